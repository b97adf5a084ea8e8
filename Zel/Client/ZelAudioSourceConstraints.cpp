/*
 * Manages the lifetime of an audio source's constraint record and generates the functions that
 * read its limits. Each limit is a pair of values in the record, and whether it is set is kept
 * apart from the value, in a bit vector shared by all the limits. Copying and assigning therefore
 * move the owning members, presence included, through their own functions and the plain values
 * through one helper. Functions that can fail return NULL, otherwise the record.
 */
#include "Zel/Client/ZelAudioSourceConstraints.h"

#include <string.h>

// Copies only what needs no allocation and so cannot fail. The callers copy the presence bits
// themselves, without which the copied values would not count as set or unset correctly.
static void ZelAudioSourceConstraintsCopyValues_(ZelAudioSourceConstraints* record,
                                                 const ZelAudioSourceConstraints* other)
{
// The members are arrays, not pointers, so sizeof covers both slots: 2 * 4 = 8 bytes.
#define ZEL_COPY_PAIR_(member) memcpy(record->member, other->member, sizeof(record->member))
    ZEL_COPY_PAIR_(minSamplingRate);
    ZEL_COPY_PAIR_(maxSamplingRate);
    ZEL_COPY_PAIR_(minPacketInterval);
    ZEL_COPY_PAIR_(maxPacketInterval);
    ZEL_COPY_PAIR_(minChannels);
    ZEL_COPY_PAIR_(maxChannels);
    ZEL_COPY_PAIR_(minBitsPerSample);
    ZEL_COPY_PAIR_(maxBitsPerSample);
#undef ZEL_COPY_PAIR_
    record->sourceContext = other->sourceContext;
}

// Expects raw storage. After a NULL return no member has been built, so the record must not be
// destructed.
ZelAudioSourceConstraints* ZelAudioSourceConstraintsConstructDefault(ZelAudioSourceConstraints* record,
                                                                     void* sourceContext, ZelAllocator* allocator)
{
    if (ZelStringConstructDefault(&record->sourceId, allocator) == NULL)
        return NULL;
    ZelVectorConstructDefault(&record->capabilities, allocator);
    ZelBitVectorConstructDefault(&record->presence, allocator);
    // Each array decays to a pointer to its first slot, which lets one loop clear both slots of
    // every limit. A limit added to the record needs an entry here and in
    // ZelAudioSourceConstraintsCopyValues_.
    uint32_t* limits[] = {record->minSamplingRate, record->maxSamplingRate, record->minPacketInterval,
                          record->maxPacketInterval, record->minChannels, record->maxChannels,
                          record->minBitsPerSample, record->maxBitsPerSample};
    for (uint32_t* pair : limits)
        pair[0] = pair[1] = 0;
    record->sourceContext = sourceContext;
    return record;
}

// Expects raw storage. A failed step destructs the members built before it in reverse order, so
// after NULL the caller has nothing to release.
ZelAudioSourceConstraints* ZelAudioSourceConstraintsConstructCopy(ZelAudioSourceConstraints* record,
                                                                  const ZelAudioSourceConstraints* other)
{
    if (ZelStringConstructCopy(&record->sourceId, &other->sourceId) == NULL)
        return NULL;
    if (ZelVectorConstructCopy(&record->capabilities, &other->capabilities) != NULL)
    {
        if (ZelBitVectorConstructCopy(&record->presence, &other->presence) != NULL)
        {
            ZelAudioSourceConstraintsCopyValues_(record, other);
            return record;
        }
        ZelVectorDestruct(&record->capabilities);
    }
    ZelStringDestruct(&record->sourceId);
    return NULL;
}

// Expects a constructed record. The plain values are written last, once the three steps that can
// fail have succeeded; after NULL the members assigned before the failing one already hold the
// other record's content.
ZelAudioSourceConstraints* ZelAudioSourceConstraintsAssign(ZelAudioSourceConstraints* record,
                                                           const ZelAudioSourceConstraints* other)
{
    if (record == other)
        return record;
    if (ZelStringAssign(&record->sourceId, &other->sourceId) == NULL ||
        ZelVectorAssign(&record->capabilities, &other->capabilities) == NULL ||
        ZelBitVectorAssign(&record->presence, &other->presence) == NULL)
        return NULL;
    ZelAudioSourceConstraintsCopyValues_(record, other);
    return record;
}

// Destructs in the reverse of the construction order. The source context is left alone, as the
// record only carries the pointer.
void ZelAudioSourceConstraintsDestruct(ZelAudioSourceConstraints* record)
{
    ZelBitVectorDestruct(&record->presence);
    ZelVectorDestruct(&record->capabilities);
    ZelStringDestruct(&record->sourceId);
}

// Defines the getter and the presence query of one limit. The member and the bit must belong to
// the same limit; the macro has no check for a mismatched pair.
#define ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(Name, member, bit)                                          \
    uint32_t ZelAudioSourceConstraintsGet##Name(const ZelAudioSourceConstraints* record)           \
    {                                                                                              \
        return ZelLayeredLimitGet<uint32_t>(&record->presence, bit, record->member, 0);            \
    }                                                                                              \
    ZelBool ZelAudioSourceConstraintsHas##Name(const ZelAudioSourceConstraints* record)            \
    {                                                                                              \
        return ZelLayeredLimitIsPresent(&record->presence, bit);                                   \
    }

// This list must name the same limits as the declaration list in the header, or a declared
// function has no definition to link to.
ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(MinSamplingRate, minSamplingRate, ZEL_AUDIOSOURCE_BIT_MinSamplingRate)
ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(MaxSamplingRate, maxSamplingRate, ZEL_AUDIOSOURCE_BIT_MaxSamplingRate)
ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(MinPacketInterval, minPacketInterval, ZEL_AUDIOSOURCE_BIT_MinPacketInterval)
ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(MaxPacketInterval, maxPacketInterval, ZEL_AUDIOSOURCE_BIT_MaxPacketInterval)
ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(MinChannels, minChannels, ZEL_AUDIOSOURCE_BIT_MinChannels)
ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(MaxChannels, maxChannels, ZEL_AUDIOSOURCE_BIT_MaxChannels)
ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(MinBitsPerSample, minBitsPerSample, ZEL_AUDIOSOURCE_BIT_MinBitsPerSample)
ZEL_AUDIO_SOURCE_LIMIT_DEFINE_(MaxBitsPerSample, maxBitsPerSample, ZEL_AUDIOSOURCE_BIT_MaxBitsPerSample)
