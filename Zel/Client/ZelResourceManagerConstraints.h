/*
 * Declares the store in which the resource manager keeps its constraints, and the functions that
 * work on it. Records for sources and sinks live in lists, limits in small arrays with one entry
 * per layer, and a shared set of presence bits tells which of them hold. A store has to be
 * constructed before any other call and destructed once at the end. Limits should be read through
 * the getters, since a member read directly gives 0 and not the default when its bit is clear.
 */
#ifndef ZEL_CLIENT_ZELRESOURCEMANAGERCONSTRAINTS_H
#define ZEL_CLIENT_ZELRESOURCEMANAGERCONSTRAINTS_H

#include "Zel/Client/ZelAudioSourceConstraints.h"
#include "Zel/Client/ZelResourceManagerConfig.h"
#include "Zel/Client/ZelVideoSinkConstraints.h"
#include "Zel/Client/ZelVideoSourceConstraints.h"

/* Declared without its definition, which is enough because the store just holds a pointer to it. */
typedef struct ZelProcessor ZelProcessor;

/* Presence bits of the store. */
enum
{
    /* The five limits with two layers are numbered two apart, from 0 to 8. A new bit must not take
       a number in these gaps without checking how the layered helpers use them. */
    ZEL_RMCONSTRAINTS_BIT_CpuDistribution = 0,
    ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate = 2,
    ZEL_RMCONSTRAINTS_BIT_MaxVideoReceiveBitrate = 4,
    ZEL_RMCONSTRAINTS_BIT_MaxAudioSendBitrate = 6,
    ZEL_RMCONSTRAINTS_BIT_MaxAudioReceiveBitrate = 8,
    ZEL_RMCONSTRAINTS_BIT_CpuWeights = 10,
    /* Set when a source is added and cleared when removal leaves the list empty. The sink bit is
       kept the same way. */
    ZEL_RMCONSTRAINTS_BIT_VideoSources = 11,
    ZEL_RMCONSTRAINTS_BIT_VideoSinks = 13,
    ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount = 14
};

/* The four kinds of work the CPU is shared among. */
enum
{
    /* These are indices into cpuWeights, and the default weights 45, 45, 5 and 5 are listed in the
       same order. Renumbering them means reordering that table. */
    ZEL_RM_CPU_WEIGHT_VideoEncode = 0,
    ZEL_RM_CPU_WEIGHT_VideoDecode = 1,
    ZEL_RM_CPU_WEIGHT_AudioEncode = 2,
    ZEL_RM_CPU_WEIGHT_AudioDecode = 3
};

/* Bit rates the solver takes for an absent limit. */
#define ZEL_RM_DEFAULT_MAX_BITRATE 90000000u

/* The resource manager's constraints store. Layer 1 is the configured value, layer 2 the one the
   manager sets itself. */
typedef struct ZelResourceManagerConstraints
{
    ZelVector<ZelVideoSourceConstraints> videoSources; /* descending preference */
    ZelVector<ZelAudioSourceConstraints> audioSources;
    /* The three format lists are derived from the video configuration during construction. A later
       change to the configuration does not reach them. */
    ZelVector<ZelVideoCapability> defaultCapabilities16x9;
    ZelVector<ZelVideoCapability> defaultCapabilities4x3;
    ZelVector<ZelVideoCapability> defaultCapabilities1x1;
    ZelVector<ZelVideoSinkConstraints> videoSinks; /* descending preference */
    /* Valid while its presence bit is set; otherwise the getter returns 0 whatever is stored here. */
    uint32_t maxVideoSinkCount;
    ZelConstraintList constraints; /* manager-wide */
    uint8_t scalability;
    float cpuDistribution[2]; /* percent */
    /* One entry per layer, like the other limits with two entries. Both start at 0, which does not
       mean a limit of zero as long as the presence bits are clear. */
    uint32_t maxVideoSendBitrate[2];
    uint32_t maxVideoReceiveBitrate[2];
    uint32_t maxAudioSendBitrate[2];
    uint32_t maxAudioReceiveBitrate[2];
    uint32_t cpuWeights[4];
    /* Borrowed and possibly NULL. The destructor leaves it alone and copies of the store share it,
       so it has to outlive each store that uses it. */
    const ZelProcessor* processor;
    /* Also used by every copy made from this store, so it must live until the last of them is
       destructed. */
    ZelAllocator* allocator;
    ZelBitVector presence;
} ZelResourceManagerConstraints;

/* The constructors return NULL on failure and have then released everything themselves. Calling
   the destructor after that would release the lists twice. */
ZelResourceManagerConstraints* ZelResourceManagerConstraintsConstruct(ZelResourceManagerConstraints* store,
                                                                      const ZelResourceManagerConfig* config,
                                                                      ZelAllocator* allocator);
ZelResourceManagerConstraints* ZelResourceManagerConstraintsConstructFrom(
    ZelResourceManagerConstraints* store, const ZelVector<ZelVideoSourceConstraints>* videoSources,
    const ZelVector<ZelAudioSourceConstraints>* audioSources, uint8_t scalability, const ZelProcessor* processor,
    const ZelResourceManagerConfig* config, ZelAllocator* allocator);
ZelResourceManagerConstraints* ZelResourceManagerConstraintsConstructCopy(ZelResourceManagerConstraints* store,
                                                                          const ZelResourceManagerConstraints* other);
void ZelResourceManagerConstraintsDestruct(ZelResourceManagerConstraints* store);

/* Returns false for a source id that is already stored. */
ZelBool ZelResourceManagerConstraintsAddVideoSourceConstraints(ZelResourceManagerConstraints* store,
                                                               const ZelVideoSourceConstraints* record);
/* Returns false if no source has the id of the record. */
ZelBool ZelResourceManagerConstraintsUpdateVideoSourceConstraints(ZelResourceManagerConstraints* store,
                                                                  const ZelVideoSourceConstraints* record);
ZelBool ZelResourceManagerConstraintsRemoveVideoSourceConstraints(ZelResourceManagerConstraints* store,
                                                                  const ZelString* sourceId);
/* Returns true both for a replaced and for a new sink; added tells them apart and may be NULL. */
ZelBool ZelResourceManagerConstraintsUpdateVideoSinkConstraints(ZelResourceManagerConstraints* store,
                                                                const ZelVideoSinkConstraints* sink, ZelBool* added);
/* Stops the sink's context first, so no call into its owner still runs when it goes. */
ZelBool ZelResourceManagerConstraintsRemoveVideoSinkConstraints(ZelResourceManagerConstraints* store,
                                                                const ZelVideoSinkTarget* target);

/* Effective values; absent ones read as the solver's defaults (100 %, 90000000 bit/s). */
float ZelResourceManagerConstraintsGetCpuDistribution(const ZelResourceManagerConstraints* store);
/* Needed where a set limit has to be told from a default, because the getter returns 100 for an
   absent value and for a stored 100 alike. The bit rate limits have such a test for the same
   reason. */
ZelBool ZelResourceManagerConstraintsHasCpuDistribution(const ZelResourceManagerConstraints* store);
uint32_t ZelResourceManagerConstraintsGetMaxVideoSendBitrate(const ZelResourceManagerConstraints* store);
ZelBool ZelResourceManagerConstraintsHasMaxVideoSendBitrate(const ZelResourceManagerConstraints* store);
uint32_t ZelResourceManagerConstraintsGetMaxVideoReceiveBitrate(const ZelResourceManagerConstraints* store);
ZelBool ZelResourceManagerConstraintsHasMaxVideoReceiveBitrate(const ZelResourceManagerConstraints* store);
uint32_t ZelResourceManagerConstraintsGetMaxAudioSendBitrate(const ZelResourceManagerConstraints* store);
ZelBool ZelResourceManagerConstraintsHasMaxAudioSendBitrate(const ZelResourceManagerConstraints* store);
uint32_t ZelResourceManagerConstraintsGetMaxAudioReceiveBitrate(const ZelResourceManagerConstraints* store);
ZelBool ZelResourceManagerConstraintsHasMaxAudioReceiveBitrate(const ZelResourceManagerConstraints* store);
/* The four weights, or 45, 45, 5 and 5 without bit 10. */
void ZelResourceManagerConstraintsGetCpuWeights(const ZelResourceManagerConstraints* store, uint32_t weights[4]);
/* The maximum sink count, 0 without bit 14. */
uint32_t ZelResourceManagerConstraintsGetMaxVideoSinkCount(const ZelResourceManagerConstraints* store);

#endif
