#include "Zel/Video/Common/ZelVideoEncoderSettings.h"

#include <atomic>
#include <string.h>

/* Filled by static initialisers before anything reads it, so the table is constant-initialised and
   lock-free. */
static constexpr size_t kSlots_ = 8;
static std::atomic<const ZelVideoEncoderSettings*> gSettings_[kSlots_];

ZelBool ZelVideoEncoderSettingsRegister(const ZelVideoEncoderSettings* settings)
{
    if (settings == NULL || settings->codec == NULL)
        return ZEL_FALSE;
    for (std::atomic<const ZelVideoEncoderSettings*>& slot : gSettings_)
    {
        const ZelVideoEncoderSettings* expected = NULL;
        if (slot.compare_exchange_strong(expected, settings) || expected == settings)
            return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

const ZelVideoEncoderSettings* ZelVideoEncoderSettingsFind(const char* codec)
{
    for (const std::atomic<const ZelVideoEncoderSettings*>& slot : gSettings_)
    {
        const ZelVideoEncoderSettings* settings = slot.load();
        if (settings != NULL && strcmp(settings->codec, codec) == 0)
            return settings;
    }
    return NULL;
}
