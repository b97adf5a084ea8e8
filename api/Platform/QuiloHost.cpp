#include "api/Platform/QuiloHost.h"

#include "Zel/Os/ZelHex.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

static ZelBool QuiloHostMakeDirectory_(const char* path)
{
    return mkdir(path, 0700) == 0 || errno == EEXIST;
}

/* Every missing part of the path, as the state directory's base may not exist yet on a new account. */
static ZelBool QuiloHostMakeDirectories_(char* path)
{
    for (char* slash = strchr(path + 1, '/'); slash; slash = strchr(slash + 1, '/'))
    {
        *slash = '\0';
        ZelBool made = QuiloHostMakeDirectory_(path);
        *slash = '/';
        if (!made)
            return ZEL_FALSE;
    }
    return QuiloHostMakeDirectory_(path);
}

ZelBool QuiloHostGetStateDirectory(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return ZEL_FALSE;
    const char* state = getenv("XDG_STATE_HOME");
    int length;
    if (state && state[0] == '/')
        length = snprintf(buffer, size, "%s/quilo", state);
    else
    {
        const char* home = getenv("HOME");
        struct passwd entry;
        struct passwd* found = NULL;
        char text[4096];
        if ((!home || home[0] != '/') && getpwuid_r(geteuid(), &entry, text, sizeof(text), &found) == 0 && found)
            home = found->pw_dir;
        if (!home || home[0] != '/')
            return ZEL_FALSE;
        length = snprintf(buffer, size, "%s/.local/state/quilo", home);
    }
    if (length < 0 || (size_t)length >= size || !QuiloHostMakeDirectories_(buffer))
        return ZEL_FALSE;
    /* A directory someone else made or reaches, or a link in its place, is not ours to write in. */
    struct stat info;
    if (lstat(buffer, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return ZEL_FALSE;
    return (info.st_mode & 077) == 0 || chmod(buffer, 0700) == 0;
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
