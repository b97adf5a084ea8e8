/*
 * Keeps the limits that the resource manager has to respect: source and sink records, layered CPU
 * and bit rate limits, CPU weights and lists of standard video formats. Construction copies the
 * given sources and derives the format lists from the configuration, once per store. Later calls
 * add, replace or remove records, found by source id or by sink target, and sort by descending
 * preference where the order may have changed. A set of presence bits tells which values hold; the
 * getters consult it and fall back to defaults. The code takes no lock, so calls on one store must
 * be serialised by the caller.
 */
#include "Zel/Client/ZelResourceManagerConstraints.h"

#include "Zel/Client/ZelRecordSwap.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Os/ZelLog.h"

#include <algorithm>

// Fetches the log category on each call, so every message of this code goes to the same one.
static int ZelRmLog_(void)
{
    return ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main);
}

/* One aspect ratio's standard formats; false when one cannot be appended. Leaving that one out and
   going on would build a store that quietly lacks a format: a source whose best format is the missing
   one is solved to another, with nothing to tell why. The caller fails the construction instead. */
static bool ZelResourceManagerAddStandardCapabilities_(ZelVector<ZelVideoCapability>* formats,
                                                       const ZelResourceManagerVideoConfig* video,
                                                       uint32_t aspectWidth, uint32_t aspectHeight)
{
    /* Below minHeight the unsigned maxHeight - minHeight wraps: some 4.7e7 heights at the default step. */
    if (video->heightStep == 0 || video->minFrameRate == 0 || video->maxHeight < video->minHeight)
        return true;
    // The 1 counts the lowest height too: (2160 - 180) / 90 + 1 = 23. The test above has already
    // ruled out a zero step and a range that would wrap.
    uint32_t heights = (video->maxHeight - video->minHeight) / video->heightStep + 1;
    // Whole division, so 30 / 7 gives 4 rates. If maxFrameRate is below minFrameRate the result is
    // 0 and no format is added.
    uint32_t rates = video->maxFrameRate / video->minFrameRate;
    for (uint32_t i = 0; i < heights; ++i)
    {
        uint32_t h = video->minHeight + i * video->heightStep;
        // For 16:9 the ladder jumps from 1080 straight to 2160. At the default step this leaves
        // out the 11 heights from 1170 to 2070, so 12 heights with 4 rates each give 48 formats,
        // against 92 for each of the other ratios.
        if (aspectWidth == 16 && aspectHeight == 9 && h > 1080 && h < 2160)
            continue;
        // Multiplies before dividing, because the whole quotient 16 / 9 would be 1. A height of
        // 270 gives 16 * 270 / 9 = 480, and in 4:3 it gives 360.
        uint32_t w = aspectWidth * h / aspectHeight;
        for (uint32_t r = 0; r < rates; ++r)
        {
            uint32_t divisor = video->frameRateDivisorStart + r;
            // A start of 0 makes the first divisor 0, which is caught here before the division. A
            // divisor above maxFrameRate also yields 0.
            uint32_t fps = divisor == 0 ? 0 : video->maxFrameRate / divisor;
            // A rate of 0 has to be skipped, because the next step divides by it.
            if (fps == 0)
                continue;
            // The third value is the frame interval in nanoseconds, rounded down: 33333333 for 30
            // frames per second and 142857142 for 7.
            ZelVideoCapability format = {w, h, (int64_t)(1000000000 / fps)};
            // Formats appended so far stay in the list; the caller destructs it together with the
            // rest of the store.
            if (!ZelVectorPushBack(formats, &format))
                return false;
        }
    }
    return true;
}

// Gives the scalar members neutral values and constructs the sinks, the manager-wide constraints
// and the presence bits. The source lists and the three format lists are not touched here, so each
// constructor has to construct those itself before the store may be destructed.
static void ZelResourceManagerConstraintsInitPlain_(ZelResourceManagerConstraints* store, ZelAllocator* allocator)
{
    store->maxVideoSinkCount = 0;
    store->scalability = 0;
    store->cpuDistribution[0] = store->cpuDistribution[1] = 0.0f;
    // The array members decay to pointers into the store, so the loop clears the real limits and
    // not copies of them.
    uint32_t* pairs[] = {store->maxVideoSendBitrate, store->maxVideoReceiveBitrate, store->maxAudioSendBitrate,
                         store->maxAudioReceiveBitrate};
    for (uint32_t* pair : pairs)
        pair[0] = pair[1] = 0;
    for (uint32_t& w : store->cpuWeights)
        w = 0;
    store->processor = NULL;
    store->allocator = allocator;
    ZelVectorConstructDefault(&store->videoSinks, allocator);
    ZelVectorConstructDefault(&store->constraints, allocator);
    ZelBitVectorConstructDefault(&store->presence, allocator);
}

// Builds a store from given sources and returns NULL on failure. Whatever was already constructed
// is released before that, so after NULL the caller must not destruct the store. The processor is
// kept as a pointer and the configuration is just read, so the latter may go away afterwards.
ZelResourceManagerConstraints* ZelResourceManagerConstraintsConstructFrom(
    ZelResourceManagerConstraints* store, const ZelVector<ZelVideoSourceConstraints>* videoSources,
    const ZelVector<ZelAudioSourceConstraints>* audioSources, uint8_t scalability, const ZelProcessor* processor,
    const ZelResourceManagerConfig* config, ZelAllocator* allocator)
{
    if (ZelVectorConstructRange(&store->videoSources, videoSources->begin, videoSources->end, allocator) == NULL)
        return NULL;
    if (ZelVectorConstructRange(&store->audioSources, audioSources->begin, audioSources->end, allocator) == NULL)
    {
        // At this point the video source list is the sole constructed member, so it is released
        // alone. The full destructor would run over members that hold no valid state yet.
        ZelVectorDestruct(&store->videoSources);
        return NULL;
    }
    ZelResourceManagerConstraintsInitPlain_(store, allocator);
    // Has to follow the initialisation above, which sets scalability and processor back to 0 and
    // NULL.
    store->scalability = scalability;
    store->processor = processor;
    // All three lists are constructed before the first is filled. If filling any of them fails,
    // the full destructor then finds every member constructed.
    ZelVectorConstructDefault(&store->defaultCapabilities16x9, allocator);
    ZelVectorConstructDefault(&store->defaultCapabilities4x3, allocator);
    ZelVectorConstructDefault(&store->defaultCapabilities1x1, allocator);
    // The chain stops at the first list that cannot be completed.
    if (!ZelResourceManagerAddStandardCapabilities_(&store->defaultCapabilities16x9, &config->video, 16, 9) ||
        !ZelResourceManagerAddStandardCapabilities_(&store->defaultCapabilities4x3, &config->video, 4, 3) ||
        !ZelResourceManagerAddStandardCapabilities_(&store->defaultCapabilities1x1, &config->video, 1, 1))
    {
        ZelResourceManagerConstraintsDestruct(store);
        return NULL;
    }
    return store;
}

// An empty store takes the same path as one with sources, with empty lists, scalability 0 and no
// processor. The standard formats are therefore present here as well, and failure is again
// reported as NULL.
ZelResourceManagerConstraints* ZelResourceManagerConstraintsConstruct(ZelResourceManagerConstraints* store,
                                                                      const ZelResourceManagerConfig* config,
                                                                      ZelAllocator* allocator)
{
    ZelVector<ZelVideoSourceConstraints> noVideo;
    ZelVector<ZelAudioSourceConstraints> noAudio;
    ZelVectorConstructDefault(&noVideo, allocator);
    ZelVectorConstructDefault(&noAudio, allocator);
    return ZelResourceManagerConstraintsConstructFrom(store, &noVideo, &noAudio, 0, NULL, config, allocator);
}

// Makes a copy that uses the allocator of the original. All lists are constructed empty first and
// assigned afterwards, so that a failed assignment at any point can be answered with the full
// destructor. On NULL the caller has nothing to release.
ZelResourceManagerConstraints* ZelResourceManagerConstraintsConstructCopy(ZelResourceManagerConstraints* store,
                                                                          const ZelResourceManagerConstraints* other)
{
    ZelAllocator* allocator = other->allocator;
    ZelResourceManagerConstraintsInitPlain_(store, allocator);
    ZelVectorConstructDefault(&store->videoSources, allocator);
    ZelVectorConstructDefault(&store->audioSources, allocator);
    ZelVectorConstructDefault(&store->defaultCapabilities16x9, allocator);
    ZelVectorConstructDefault(&store->defaultCapabilities4x3, allocator);
    ZelVectorConstructDefault(&store->defaultCapabilities1x1, allocator);
    if (ZelVectorAssign(&store->videoSources, &other->videoSources) == NULL ||
        ZelVectorAssign(&store->audioSources, &other->audioSources) == NULL ||
        ZelVectorAssign(&store->defaultCapabilities16x9, &other->defaultCapabilities16x9) == NULL ||
        ZelVectorAssign(&store->defaultCapabilities4x3, &other->defaultCapabilities4x3) == NULL ||
        ZelVectorAssign(&store->defaultCapabilities1x1, &other->defaultCapabilities1x1) == NULL ||
        ZelVectorAssign(&store->videoSinks, &other->videoSinks) == NULL ||
        ZelVectorAssign(&store->constraints, &other->constraints) == NULL ||
        ZelBitVectorAssign(&store->presence, &other->presence) == NULL)
    {
        ZelResourceManagerConstraintsDestruct(store);
        return NULL;
    }
    // The scalar members follow once nothing can fail any more. They replace the neutral values
    // written at the start.
    store->maxVideoSinkCount = other->maxVideoSinkCount;
    store->scalability = other->scalability;
    // Both layers are copied, along with the presence bits above; without those bits the values
    // would read as absent.
    std::copy(other->cpuDistribution, other->cpuDistribution + 2, store->cpuDistribution);
    std::copy(other->maxVideoSendBitrate, other->maxVideoSendBitrate + 2, store->maxVideoSendBitrate);
    std::copy(other->maxVideoReceiveBitrate, other->maxVideoReceiveBitrate + 2, store->maxVideoReceiveBitrate);
    std::copy(other->maxAudioSendBitrate, other->maxAudioSendBitrate + 2, store->maxAudioSendBitrate);
    std::copy(other->maxAudioReceiveBitrate, other->maxAudioReceiveBitrate + 2, store->maxAudioReceiveBitrate);
    std::copy(other->cpuWeights, other->cpuWeights + 4, store->cpuWeights);
    // Copy and original share the processor, which neither of them releases.
    store->processor = other->processor;
    return store;
}

// Releases what the lists and the presence bits hold. The memory of the store, the processor and
// the allocator remain with their owners. Every list must have been constructed before, even if it
// is empty.
void ZelResourceManagerConstraintsDestruct(ZelResourceManagerConstraints* store)
{
    ZelBitVectorDestruct(&store->presence);
    ZelVectorDestruct(&store->constraints);
    ZelVectorDestruct(&store->videoSinks);
    ZelVectorDestruct(&store->defaultCapabilities1x1);
    ZelVectorDestruct(&store->defaultCapabilities4x3);
    ZelVectorDestruct(&store->defaultCapabilities16x9);
    ZelVectorDestruct(&store->audioSources);
    ZelVectorDestruct(&store->videoSources);
}

// Searches from the front and returns a pointer into the list itself, or NULL. The pointer should
// not be kept across adding, erasing or sorting, since these can move the records.
static ZelVideoSourceConstraints* ZelResourceManagerConstraintsFindSource_(ZelResourceManagerConstraints* store,
                                                                           const ZelString* sourceId)
{
    for (ZelVideoSourceConstraints* p = store->videoSources.begin; p != store->videoSources.end; ++p)
        if (ZelStringEqual(&p->sourceId, sourceId))
            return p;
    return NULL;
}


/* Stable, so that records of equal preference keep their order of adding. */
template <typename T, typename Key>
static void ZelResourceManagerSortDescending_(ZelVector<T>* v, Key key)
{
    // An insertion sort that moves each record forward while the one before it has a strictly
    // smaller preference. With 5, 2, 2 and a new 3 at the end, the 3 passes both 2s and stops
    // behind the 5. Starting at the second record assumes a list that is not empty, which the
    // callers check.
    for (T* i = v->begin + 1; i < v->end; ++i)
    {
        for (T* j = i; j != v->begin && key(j - 1) < key(j); --j)
        {
            // A refused swap ends the whole sort, not just the move of this record.
            if (!ZelRecordSwap(j - 1, j))
                return;
        }
    }
}

// Adds a source whose id is not yet known. A duplicate is logged and refused, and the stored
// record stays as it is; a changed record goes through the update function instead. This keeps ids
// unique among added sources, on which the search by first match relies.
ZelBool ZelResourceManagerConstraintsAddVideoSourceConstraints(ZelResourceManagerConstraints* store,
                                                               const ZelVideoSourceConstraints* record)
{
    if (ZelResourceManagerConstraintsFindSource_(store, &record->sourceId) != NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelRmLog_(), "Duplicate video source constraint for source %s",
                ZelStringCStr(&record->sourceId));
        return ZEL_FALSE;
    }
    ZelVectorPushBack(&store->videoSources, record);
    // A single record needs no sorting.
    if (ZelVectorSize(&store->videoSources) > 1)
        ZelResourceManagerSortDescending_(&store->videoSources, [](const ZelVideoSourceConstraints* r) {
            return ZelVideoSourceConstraintsGetPreference(r);
        });
    ZelBitVectorSet(&store->presence, ZEL_RMCONSTRAINTS_BIT_VideoSources);
    return ZEL_TRUE;
}

// Replaces the stored record that has the same source id. An unknown id is refused with a warning
// and not added, in contrast to the sink update below.
ZelBool ZelResourceManagerConstraintsUpdateVideoSourceConstraints(ZelResourceManagerConstraints* store,
                                                                  const ZelVideoSourceConstraints* record)
{
    ZelVideoSourceConstraints* found = ZelResourceManagerConstraintsFindSource_(store, &record->sourceId);
    if (found == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelRmLog_(), "Video source constraint for source %s not found when updating",
                ZelStringCStr(&record->sourceId));
        return ZEL_FALSE;
    }
    ZelVideoSourceConstraintsAssign(found, record);
    return ZEL_TRUE;
}

ZelBool ZelResourceManagerConstraintsRemoveVideoSourceConstraints(ZelResourceManagerConstraints* store,
                                                                  const ZelString* sourceId)
{
    ZelVideoSourceConstraints* found = ZelResourceManagerConstraintsFindSource_(store, sourceId);
    ZelBool result = found != NULL;
    if (found == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelRmLog_(), "Video source constraint for source %s not found when removing",
                ZelStringCStr(sourceId));
    else
        ZelVectorErase(&store->videoSources, found);
    // The bit goes with the last record, so that it never claims sources for an empty list. The
    // test also runs when nothing was found, where it changes nothing for a list that still has
    // records.
    if (ZelVectorSize(&store->videoSources) == 0)
        ZelBitVectorUnset(&store->presence, ZEL_RMCONSTRAINTS_BIT_VideoSources);
    return result;
}

// A sink is identified by kind, name and slot together. Update and removal both search through
// this function, so they agree on what counts as the same sink.
static ZelVideoSinkConstraints* ZelResourceManagerConstraintsFindSink_(ZelResourceManagerConstraints* store,
                                                                       uint32_t kind, const ZelString* name,
                                                                       uint32_t slot)
{
    for (ZelVideoSinkConstraints* p = store->videoSinks.begin; p != store->videoSinks.end; ++p)
        if (ZelVideoSinkTargetMatches(p->kind, &p->name, p->slot, kind, name, slot))
            return p;
    return NULL;
}

// Replaces the sink with the same target or adds it if there is none, so an unknown sink is no
// error. Through added the caller learns which of the two happened; it may be NULL.
ZelBool ZelResourceManagerConstraintsUpdateVideoSinkConstraints(ZelResourceManagerConstraints* store,
                                                                const ZelVideoSinkConstraints* sink, ZelBool* added)
{
    ZelVideoSinkConstraints* found = ZelResourceManagerConstraintsFindSink_(store, sink->kind, &sink->name, sink->slot);
    if (found != NULL)
    {
        // Has to be read before the assignment below, which overwrites the stored record and with
        // it the old preference.
        float oldPreference = ZelVideoSinkConstraintsGetPreference(found);
        float newPreference = ZelVideoSinkConstraintsGetPreference(sink);
        ZelVideoSinkConstraintsAssign(found, sink);
        // An unchanged preference leaves the order valid, so the sort is skipped and the sink
        // keeps its place.
        if (oldPreference == newPreference)
        {
            if (added != NULL)
                *added = ZEL_FALSE;
            return ZEL_TRUE;
        }
    }
    else
    {
        ZelVectorPushBack(&store->videoSinks, sink);
        ZelBitVectorSet(&store->presence, ZEL_RMCONSTRAINTS_BIT_VideoSinks);
    }
    // Reached for a new sink or a changed preference. One sink alone is already in order.
    if (ZelVectorSize(&store->videoSinks) >= 2)
        ZelResourceManagerSortDescending_(&store->videoSinks, [](const ZelVideoSinkConstraints* s) {
            return ZelVideoSinkConstraintsGetPreference(s);
        });
    if (added != NULL)
        *added = found == NULL;
    return ZEL_TRUE;
}

// Removes the sink with the given target. An unknown target gives a warning and false, and the
// list stays as it was.
ZelBool ZelResourceManagerConstraintsRemoveVideoSinkConstraints(ZelResourceManagerConstraints* store,
                                                                const ZelVideoSinkTarget* target)
{
    ZelVideoSinkConstraints* found =
        ZelResourceManagerConstraintsFindSink_(store, target->kind, &target->name, target->slot);
    ZelBool result = found != NULL;
    if (found == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelRmLog_(), "Video sink constraint for source %s not found when removing",
                ZelStringCStr(&target->name));
    }
    else
    {
        // Must run while the record is still in the list, because the context is part of it.
        ZelVideoSinkContextStop(&found->context);
        ZelVectorErase(&store->videoSinks, found);
        // Takes the name from the target, since the found record is gone after the erase.
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelRmLog_(), "Removed video sink constraint for source %s",
                ZelStringCStr(&target->name));
    }
    if (ZelVectorSize(&store->videoSinks) == 0)
        ZelBitVectorUnset(&store->presence, ZEL_RMCONSTRAINTS_BIT_VideoSinks);
    return result;
}

// Hands the pair of layers and its first presence bit to the shared helper, with 100 percent as
// the value for an absent limit.
float ZelResourceManagerConstraintsGetCpuDistribution(const ZelResourceManagerConstraints* store)
{
    return ZelLayeredLimitGet<float>(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution, store->cpuDistribution,
                                     100.0f);
}

ZelBool ZelResourceManagerConstraintsHasCpuDistribution(const ZelResourceManagerConstraints* store)
{
    return ZelLayeredLimitIsPresent(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution);
}

// Generates the getter and the presence test of one bit rate limit, so that the four limits cannot
// drift apart. Another such limit needs a two-entry member, its presence bit, a line below and two
// declarations in the header.
#define ZEL_STORE_BITRATE_(Name, member, bit)                                                                  \
    uint32_t ZelResourceManagerConstraintsGet##Name(const ZelResourceManagerConstraints* store)                \
    {                                                                                                          \
        return ZelLayeredLimitGet<uint32_t>(&store->presence, bit, store->member, ZEL_RM_DEFAULT_MAX_BITRATE); \
    }                                                                                                          \
    ZelBool ZelResourceManagerConstraintsHas##Name(const ZelResourceManagerConstraints* store)                 \
    {                                                                                                          \
        return ZelLayeredLimitIsPresent(&store->presence, bit);                                                \
    }

// Expands to ZelResourceManagerConstraintsGetMaxVideoSendBitrate and
// ZelResourceManagerConstraintsHasMaxVideoSendBitrate. The lines need no semicolon, as each one
// becomes two complete function definitions.
ZEL_STORE_BITRATE_(MaxVideoSendBitrate, maxVideoSendBitrate, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate)
ZEL_STORE_BITRATE_(MaxVideoReceiveBitrate, maxVideoReceiveBitrate, ZEL_RMCONSTRAINTS_BIT_MaxVideoReceiveBitrate)
ZEL_STORE_BITRATE_(MaxAudioSendBitrate, maxAudioSendBitrate, ZEL_RMCONSTRAINTS_BIT_MaxAudioSendBitrate)
ZEL_STORE_BITRATE_(MaxAudioReceiveBitrate, maxAudioReceiveBitrate, ZEL_RMCONSTRAINTS_BIT_MaxAudioReceiveBitrate)

void ZelResourceManagerConstraintsGetCpuWeights(const ZelResourceManagerConstraints* store, uint32_t weights[4])
{
    // The order follows the weight indices: video encode, video decode, audio encode, audio
    // decode. The four add up to 100.
    static const uint32_t kDefault_[4] = {45, 45, 5, 5};
    // The weights are taken as a set, either all stored or all default. Without the bit the stored
    // zeros are never handed out.
    const uint32_t* source =
        ZelBitVectorIsSet(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuWeights) ? store->cpuWeights : kDefault_;
    std::copy(source, source + 4, weights);
}

uint32_t ZelResourceManagerConstraintsGetMaxVideoSinkCount(const ZelResourceManagerConstraints* store)
{
    // A result of 0 can mean an absent limit or a stored 0; the presence bit alone tells them
    // apart.
    return ZelBitVectorIsSet(&store->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount) ? store->maxVideoSinkCount : 0;
}
