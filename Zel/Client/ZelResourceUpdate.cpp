/*
 * Manages the lifetime of sink configurations and of the update record that collects source and
 * sink configurations. Copying and assigning first handle the members that manage their own state,
 * then share one helper for the plain values.
 */
#include "Zel/Client/ZelResourceUpdate.h"

static void ZelVideoSinkConfigurationCopyValues_(ZelVideoSinkConfiguration* config,
                                                 const ZelVideoSinkConfiguration* other)
{
    // Leaves out sinkId and context, which need their own copy calls. A new plain field must be
    // added here to reach both copy and assignment.
    config->kind = other->kind;
    config->slot = other->slot;
    config->width = other->width;
    config->height = other->height;
    config->frameInterval = other->frameInterval;
    config->pixelRate = other->pixelRate;
    config->bitrate = other->bitrate;
    config->owner = other->owner;
}

ZelVideoSinkConfiguration* ZelVideoSinkConfigurationConstructCopy(ZelVideoSinkConfiguration* config,
                                                                  const ZelVideoSinkConfiguration* other)
{
    // The string comes first because its failure is the one checked: on NULL nothing else has been
    // constructed yet.
    if (ZelStringConstructCopy(&config->sinkId, &other->sinkId) == NULL)
        return NULL;
    ZelSharedPtrConstructCopy(&config->context, &other->context);
    ZelVideoSinkConfigurationCopyValues_(config, other);
    return config;
}

ZelVideoSinkConfiguration* ZelVideoSinkConfigurationAssign(ZelVideoSinkConfiguration* config,
                                                           const ZelVideoSinkConfiguration* other)
{
    if (config == other)
        return config;
    // If this fails, the plain values keep their old content, although sinkId may already have
    // been replaced.
    if (ZelStringAssign(&config->sinkId, &other->sinkId) == NULL ||
        ZelSharedPtrAssign(&config->context, &other->context) == NULL)
        return NULL;
    ZelVideoSinkConfigurationCopyValues_(config, other);
    return config;
}

void ZelVideoSinkConfigurationDestruct(ZelVideoSinkConfiguration* config)
{
    ZelSharedPtrDestruct(&config->context);
    ZelStringDestruct(&config->sinkId);
}

ZelResourceUpdate* ZelResourceUpdateConstruct(ZelResourceUpdate* update, ZelAllocator* allocator)
{
    ZelVectorConstructDefault(&update->videoSources, allocator);
    ZelVectorConstructDefault(&update->audioSources, allocator);
    ZelVectorConstructDefault(&update->videoSinks, allocator);
    // All ones stands for a count not yet known, which keeps it apart from a real count of zero.
    update->numVideoSinks = 0xFFFFFFFFu;
    update->decodePixelRate = 0;
    update->audioDecodeRate = 0;
    return update;
}

void ZelResourceUpdateDestruct(ZelResourceUpdate* update)
{
    ZelVectorDestruct(&update->videoSinks);
    ZelVectorDestruct(&update->audioSources);
    ZelVectorDestruct(&update->videoSources);
}

void ZelResourceUpdateClear(ZelResourceUpdate* update)
{
    // videoSinks and the three totals keep their content.
    ZelVectorClear(&update->videoSources);
    ZelVectorClear(&update->audioSources);
}
