/*
 * Chooses one capture configuration for each audio source from the capabilities that source lists.
 * A capability must first pass the source's own limits, which a table pairs with the capability
 * field they bound. The survivors are ranked by sampling rate, then packet interval preference,
 * then channels, then bits per sample, and the winner is appended to the caller's vector together
 * with the source's context pointer. A source with no survivor is logged and skipped, so the
 * output can be shorter than the source list.
 */
#include "Zel/Client/ZelAudioSourceConfiguration.h"

#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/ZelLog.h"

/* Preferred packet intervals first; unlisted ones rank 0. */
static int32_t ZelAudioPacketIntervalRank_(uint32_t interval)
{
    // A higher rank wins. An unlisted interval such as 60000 is still eligible; it only loses to a
    // listed one when the sampling rates are equal.
    switch (interval)
    {
    case 20000: return 5;
    case 10000: return 4;
    case 40000: return 3;
    case 5000: return 2;
    case 2500: return 1;
    default: return 0;
    }
}

// One row of the limit table: how to ask whether the source sets the limit, how to read it, and
// which capability member it bounds.
typedef struct ZelAudioLimitCheck_
{
    ZelBool (*has)(const ZelAudioSourceConstraints*);
    uint32_t (*get)(const ZelAudioSourceConstraints*);
    uint32_t ZelAudioCapability::*field;
    ZelBool isMinimum;
    // Must hold two %u, the capability's value first and the limit second, as the log call passes
    // them in that order.
    const char* message;
} ZelAudioLimitCheck_;

// The first failing row ends the test, so a capability that breaks several limits is logged for
// the earliest one in this order.
static const ZelAudioLimitCheck_ kChecks_[] = {
    {ZelAudioSourceConstraintsHasMinSamplingRate, ZelAudioSourceConstraintsGetMinSamplingRate,
     &ZelAudioCapability::samplingRate, ZEL_TRUE, "Sampling rate (%u) < Min sampling rate(%u). Ignoring."},
    {ZelAudioSourceConstraintsHasMaxSamplingRate, ZelAudioSourceConstraintsGetMaxSamplingRate,
     &ZelAudioCapability::samplingRate, ZEL_FALSE, "Sampling rate (%u) > Max sampling rate(%u). Ignoring."},
    {ZelAudioSourceConstraintsHasMinPacketInterval, ZelAudioSourceConstraintsGetMinPacketInterval,
     &ZelAudioCapability::packetInterval, ZEL_TRUE, "Packet interval (%u) < Min packet interval(%u). Ignoring."},
    {ZelAudioSourceConstraintsHasMaxPacketInterval, ZelAudioSourceConstraintsGetMaxPacketInterval,
     &ZelAudioCapability::packetInterval, ZEL_FALSE, "Packet interval (%u) > Max packet interval(%u). Ignoring."},
    {ZelAudioSourceConstraintsHasMinChannels, ZelAudioSourceConstraintsGetMinChannels, &ZelAudioCapability::channels,
     ZEL_TRUE, "Number of channels (%u) < Min number of channels(%u). Ignoring."},
    {ZelAudioSourceConstraintsHasMaxChannels, ZelAudioSourceConstraintsGetMaxChannels, &ZelAudioCapability::channels,
     ZEL_FALSE, "Number of channels (%u) > Max number of channels(%u). Ignoring."},
    {ZelAudioSourceConstraintsHasMinBitsPerSample, ZelAudioSourceConstraintsGetMinBitsPerSample,
     &ZelAudioCapability::bitsPerSample, ZEL_TRUE, "Bits per sample (%u) < Min bits per sample(%u). Ignoring."},
    {ZelAudioSourceConstraintsHasMaxBitsPerSample, ZelAudioSourceConstraintsGetMaxBitsPerSample,
     &ZelAudioCapability::bitsPerSample, ZEL_FALSE, "Bits per sample (%u) > Max bits per sample(%u). Ignoring."},
};

static ZelBool ZelAudioCapabilityPasses_(const ZelAudioSourceConstraints* source, const ZelAudioCapability* c,
                                         int category)
{
    // A zero rate is refused even when the source sets no limits at all.
    if (c->samplingRate == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Invalid sampling rate: %u. Ignoring.", c->samplingRate);
        return ZEL_FALSE;
    }
    for (const ZelAudioLimitCheck_& check : kChecks_)
    {
        // A limit the source does not set puts no bound on the value.
        if (!check.has(source))
            continue;
        uint32_t value = c->*check.field;
        uint32_t limit = check.get(source);
        // Limits are inclusive: with a maximum of 2 channels, 2 passes because 2 > 2 is false, and
        // 3 is refused.
        if (check.isMinimum ? value < limit : value > limit)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, check.message, value, limit);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// Appends in source order and does not clear the vector first. The resource configuration takes no
// part in the choice.
ZelBool ZelResourceManagerProcessAudioSourceConstraints(const ZelResourceManagerConstraints* store,
                                                        const ZelResourceManagerConfig*, uint64_t,
                                                        ZelVector<ZelAudioSourceConfiguration>* out)
{
    int category = ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
    for (const ZelAudioSourceConstraints* source = store->audioSources.begin; source != store->audioSources.end;
         ++source)
    {
        const ZelAudioCapability* best = NULL;
        int32_t bestScore[4] = {0, 0, 0, 0};
        for (const ZelAudioCapability* c = source->capabilities.begin; c != source->capabilities.end; ++c)
        {
            if (!ZelAudioCapabilityPasses_(source, c, category))
                continue;
            // The order of these four entries is the priority order of the comparison below.
            int32_t score[4] = {(int32_t)c->samplingRate, ZelAudioPacketIntervalRank_(c->packetInterval),
                                (int32_t)c->channels, (int32_t)c->bitsPerSample};
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category, "Score = {%d, %d, %d, %d}", score[0], score[1], score[2], score[3]);
            // The first capability to pass is taken whatever its score; only later ones are
            // compared.
            bool better = best == NULL;
            // Compares entry by entry and stops at the first difference. With best {48000, 4, 2,
            // 16}, a candidate {48000, 5, 1, 16} ties on rate and wins on 5 > 4, so its fewer
            // channels don't count. A full tie leaves better false, and the capability listed
            // first stays.
            for (int i = 0; !better && i < 4 && score[i] >= bestScore[i]; ++i)
                better = score[i] > bestScore[i];
            if (better)
            {
                best = c;
                for (int i = 0; i < 4; ++i)
                    bestScore[i] = score[i];
            }
        }
        if (best == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Audio source Id %s does not have valid capability",
                    ZelStringCStr(&source->sourceId));
            continue;
        }
        // Filled by position, so the order must follow the fields of ZelAudioSourceConfiguration.
        ZelAudioSourceConfiguration config = {best->samplingRate, best->packetInterval, best->channels,
                                              best->bitsPerSample, source->sourceContext};
        ZelVectorPushBack(out, &config);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, category,
                "Selected config for audio source Id %s: SR: %u, Packet Interval: %u, Num Channels: %u, Bits per "
                "sample: %u.",
                ZelStringCStr(&source->sourceId), best->samplingRate, best->packetInterval, best->channels,
                best->bitsPerSample);
    }
    return ZEL_TRUE;
}
