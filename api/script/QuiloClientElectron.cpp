#include "api/script/QuiloClientElectron.h"
#include "api/QuiloClientLog.h"
#include "Zel/Os/ZelString.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace
{

std::atomic<bool> gStarted_{false};

/* The system's temporary directory, "/"-terminated, as the lookup order gives it. */
size_t SystemTempPath_(char* out, size_t size)
{
    const char* dir = NULL;
    for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"})
    {
        const char* value = getenv(name);
        if (value != NULL && value[0] != '\0')
        {
            dir = value;
            break;
        }
    }
    if (dir == NULL)
        dir = "/tmp";
    size_t length = strlen(dir);
    bool slash = dir[length - 1] == '/';
    size_t needed = length + (slash ? 0 : 1);
    if (needed < size)
    {
        memcpy(out, dir, length);
        if (!slash)
            out[length] = '/';
        out[needed] = '\0';
    }
    return needed;
}

} // namespace

ZelBool QuiloClientElectronIsInitialized(void)
{
    return gStarted_.load();
}

void QuiloClientElectronMarkStarted(void)
{
    gStarted_.store(true);
}

ZelBool QuiloClientElectronViewIdConvert(const char* viewId, uintptr_t* window)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloClientElectronViewIdConvert from: %s", viewId);
    const char* underscore = strchr(viewId, '_');
    if (underscore == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloClientElectronViewIdConvert ViewID Invalid Format: %s", viewId);
        return ZEL_FALSE;
    }
    size_t digits = (size_t)(underscore - viewId);
    if (digits > 8)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_ERROR, "QuiloClientElectronViewIdConvert ViewID Invalid Window Handle: %s", viewId);
        return ZEL_FALSE;
    }
    char padded[9] = "00000000";
    memcpy(padded + 8 - digits, viewId, digits);
    if (digits < 8)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloClientElectronViewIdConvert padded hex str: %s", padded);
    /* Byte i of the handle in memory order is the i-th pair of digits. */
    uint32_t low = 0;
    for (int i = 0; i < 4; ++i)
    {
        char pair[3] = {padded[2 * i], padded[2 * i + 1], '\0'};
        low |= (uint32_t)(strtoul(pair, NULL, 16) & 0xFF) << (8 * i);
    }
    *window = (uintptr_t)low;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloClientElectronViewIdConvert new viewid: %p", (void*)*window);
    return ZEL_TRUE;
}

char* QuiloClientElectronGetTempPath(char* buffer, size_t size)
{
    if (buffer == NULL || size == 0)
        return NULL;
    char local[261];
    size_t length = SystemTempPath_(local, sizeof(local));
    if (length >= sizeof(local) || length >= size)
        return NULL;
    memcpy(buffer, local, length + 1);
    return buffer;
}
