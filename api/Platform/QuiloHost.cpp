#include "api/Platform/QuiloHost.h"

#include "Zel/Os/ZelHex.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

const char* QuiloHostGetTempDirectory(void)
{
    const char* names[] = {"TMPDIR", "XDG_RUNTIME_DIR"};
    for (const char* name : names)
    {
        const char* value = getenv(name);
        if (value && value[0])
            return value;
    }
    return "/tmp";
}

static ZelBool QuiloHostReadMachineId_(uint8_t out[16])
{
    FILE* file = fopen("/etc/machine-id", "r");
    if (!file)
        return ZEL_FALSE;
    char text[33];
    size_t got = fread(text, 1, 32, file);
    fclose(file);
    if (got != 32)
        return ZEL_FALSE;
    for (int i = 0; i < 16; ++i)
    {
        int high = ZelHexDigitValue(text[2 * i]);
        int low = ZelHexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return ZEL_FALSE;
        out[i] = (uint8_t)(high * 16 + low);
    }
    return ZEL_TRUE;
}

ZelBool QuiloHostGetAppSpecificMachineId(const uint8_t appId[16], uint8_t out[16])
{
    uint8_t machine[16];
    if (!QuiloHostReadMachineId_(machine))
        return ZEL_FALSE;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ZelBool ok =
        HMAC(EVP_sha256(), machine, sizeof(machine), appId, 16, digest, &length) != NULL && length >= 16;
    memset(machine, 0, sizeof(machine));
    if (!ok)
        return ZEL_FALSE;
    memcpy(out, digest, 16);
    out[6] = (uint8_t)((out[6] & 0x0F) | 0x40);
    out[8] = (uint8_t)((out[8] & 0x3F) | 0x80);
    return ZEL_TRUE;
}
