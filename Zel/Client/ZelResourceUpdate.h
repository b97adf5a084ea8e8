#ifndef ZEL_CLIENT_ZELRESOURCEUPDATE_H
#define ZEL_CLIENT_ZELRESOURCEUPDATE_H

#include "Zel/Client/ZelAudioSourceConfiguration.h"
#include "Zel/Client/ZelVideoSourceConfiguration.h"

/* What one decoded video sink may cost. */
typedef struct ZelVideoSinkConfiguration
{
    uint32_t kind;
    ZelString sinkId;
    uint32_t slot;
    ZelSharedPtr context; /* ZelVideoSinkContext */
    uint32_t width;       /* the sink's maximum width, 0 when absent */
    uint32_t height;
    int64_t frameInterval; /* the sink's minimum frame interval, INT64_MAX when absent */
    uint64_t pixelRate;    /* its share of the decode pixel rate */
    uint64_t bitrate;      /* all ones: none assigned */
    void* owner;
} ZelVideoSinkConfiguration;

ZelVideoSinkConfiguration* ZelVideoSinkConfigurationConstructCopy(ZelVideoSinkConfiguration* config,
                                                                  const ZelVideoSinkConfiguration* other);
ZelVideoSinkConfiguration* ZelVideoSinkConfigurationAssign(ZelVideoSinkConfiguration* config,
                                                           const ZelVideoSinkConfiguration* other);
void ZelVideoSinkConfigurationDestruct(ZelVideoSinkConfiguration* config);

template <>
struct ZelElementTraits<ZelVideoSinkConfiguration>
    : ZelRecordElementTraits<ZelVideoSinkConfiguration, ZelVideoSinkConfigurationConstructCopy,
                             ZelVideoSinkConfigurationAssign, ZelVideoSinkConfigurationDestruct>
{
};

/* The configurations a solve produces. */
typedef struct ZelResourceUpdate
{
    ZelVector<ZelVideoSourceConfiguration> videoSources;
    ZelVector<ZelAudioSourceConfiguration> audioSources;
    ZelVector<ZelVideoSinkConfiguration> videoSinks;
    uint32_t numVideoSinks; /* all ones until known */
    uint64_t decodePixelRate;
    uint64_t audioDecodeRate;
} ZelResourceUpdate;

ZelResourceUpdate* ZelResourceUpdateConstruct(ZelResourceUpdate* update, ZelAllocator* allocator);
void ZelResourceUpdateDestruct(ZelResourceUpdate* update);
/* Empties the video and audio source configurations. */
void ZelResourceUpdateClear(ZelResourceUpdate* update);

#endif
