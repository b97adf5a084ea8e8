/*
 * Registers the module's log categories from a name table and keeps the resulting numbers in an
 * array with the same index. Initialization fills the array, and lookups read it without a lock.
 */
#include "Zel/Ice/ZelMediaConnectionLog.h"

#include "Zel/Os/ZelLog.h"

#include <atomic>

static const char* const kNames_[ZEL_MEDIACONNECTION_LOG_Count][2] = {
    {"ZelMediaPayload", "RTP Payload Formatting"},
    {"ZelMediaConnection", "Media Connection Management"},
    {"ZelDelayDiffTracker", "Delay Difference Calculation"},
    {"ZelAba", "Automatic Bandwidth Adjustment Framework"},
    {"ZelAbaAlgorithm", "Automatic Bandwidth Adjustment Algorithm"},
    {"ZelTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation"},
    {"ZelRedRtp", "RED Rtp logging"},
    {"ZelEnergyRanker", "Energy Ranker logging"},
    {"ZelFec", "Forward Error Correction"},
};

// Needs one -1 per category: an entry without an initializer would start at 0 and look registered.
static std::atomic<int> categories_[ZEL_MEDIACONNECTION_LOG_Count] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};

ZelBool ZelMediaConnectionLogInitialize(void)
{
    ZelBool ok = ZEL_TRUE;
    for (int i = 0; i < ZEL_MEDIACONNECTION_LOG_Count; ++i)
    {
        int number = ZelLogRegisterCategory(kNames_[i][0], kNames_[i][1]);
        categories_[i].store(number, std::memory_order_relaxed);
        // One failure does not end the loop, so the remaining categories still get their numbers.
        if (number < 0)
            ok = ZEL_FALSE;
    }
    return ok;
}

int ZelMediaConnectionGetLogCategory(ZelMediaConnectionLogCategory which)
{
    // The unsigned cast lets one comparison reject negative values too.
    if ((unsigned)which >= ZEL_MEDIACONNECTION_LOG_Count)
        return -1;
    return categories_[which].load(std::memory_order_relaxed);
}
