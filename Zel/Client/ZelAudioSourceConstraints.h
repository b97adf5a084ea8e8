/*
 * Declares the record that holds what an audio source can capture and which limits apply to it.
 * The capabilities are a plain list; each limit has two value slots and a place in one presence
 * bit vector, read through a generated getter and presence query. The record owns its string and
 * vectors, so it must be copied and destroyed through its own functions.
 */
#ifndef ZEL_CLIENT_ZELAUDIOSOURCECONSTRAINTS_H
#define ZEL_CLIENT_ZELAUDIOSOURCECONSTRAINTS_H

#include "Zel/Client/ZelLayeredLimit.h"
#include "Zel/Os/ZelString.h"

/* One combination the source offers; the four values are accepted or refused together. */
typedef struct ZelAudioCapability
{
    uint32_t samplingRate;
    uint32_t packetInterval; /* in the capture layer's unit */
    uint32_t channels;
    uint32_t bitsPerSample;
} ZelAudioCapability;

/* First presence bit of each limit. The numbers step by 2 to match the two value slots, so
   MaxChannels starts at 10 and the next limit at 12. A new limit would start at 16. */
enum
{
    ZEL_AUDIOSOURCE_BIT_MinSamplingRate = 0,
    ZEL_AUDIOSOURCE_BIT_MaxSamplingRate = 2,
    ZEL_AUDIOSOURCE_BIT_MinPacketInterval = 4,
    ZEL_AUDIOSOURCE_BIT_MaxPacketInterval = 6,
    ZEL_AUDIOSOURCE_BIT_MinChannels = 8,
    ZEL_AUDIOSOURCE_BIT_MaxChannels = 10,
    ZEL_AUDIOSOURCE_BIT_MinBitsPerSample = 12,
    ZEL_AUDIOSOURCE_BIT_MaxBitsPerSample = 14
};

typedef struct ZelAudioSourceConstraints
{
    ZelString sourceId;
    ZelVector<ZelAudioCapability> capabilities;
    /* A stored 0 does not mean that the limit is unset; the presence bits decide that. */
    uint32_t minSamplingRate[2];
    uint32_t maxSamplingRate[2];
    uint32_t minPacketInterval[2];
    uint32_t maxPacketInterval[2];
    uint32_t minChannels[2];
    uint32_t maxChannels[2];
    uint32_t minBitsPerSample[2];
    uint32_t maxBitsPerSample[2];
    /* Carried through to the chosen configuration. Copies share the pointer and the destructor
       does not free it. */
    void* sourceContext;
    ZelBitVector presence;
} ZelAudioSourceConstraints;

/* Empty id, no capabilities, no limits. */
ZelAudioSourceConstraints* ZelAudioSourceConstraintsConstructDefault(ZelAudioSourceConstraints* record,
                                                                     void* sourceContext, ZelAllocator* allocator);
ZelAudioSourceConstraints* ZelAudioSourceConstraintsConstructCopy(ZelAudioSourceConstraints* record,
                                                                  const ZelAudioSourceConstraints* other);
ZelAudioSourceConstraints* ZelAudioSourceConstraintsAssign(ZelAudioSourceConstraints* record,
                                                           const ZelAudioSourceConstraints* other);
void ZelAudioSourceConstraintsDestruct(ZelAudioSourceConstraints* record);

/* Hands the record's own copy, assign and destruct functions to the element traits, since a
   bytewise copy would share its string and vectors. */
template <>
struct ZelElementTraits<ZelAudioSourceConstraints>
    : ZelRecordElementTraits<ZelAudioSourceConstraints, ZelAudioSourceConstraintsConstructCopy,
                             ZelAudioSourceConstraintsAssign, ZelAudioSourceConstraintsDestruct>
{
};

/* Each use ends in its own semicolon, so the lines below have none. */
#define ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(Name)                                                  \
    uint32_t ZelAudioSourceConstraintsGet##Name(const ZelAudioSourceConstraints* record);      \
    ZelBool ZelAudioSourceConstraintsHas##Name(const ZelAudioSourceConstraints* record);

ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(MinSamplingRate)
ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(MaxSamplingRate)
ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(MinPacketInterval)
ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(MaxPacketInterval)
ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(MinChannels)
ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(MaxChannels)
ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(MinBitsPerSample)
ZEL_AUDIO_SOURCE_LIMIT_DECLARE_(MaxBitsPerSample)

#endif
