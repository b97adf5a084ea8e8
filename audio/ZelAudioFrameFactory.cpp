/*
 * Hands out audio frames of one shape and recycles them through a circular list. A frame is free
 * when the factory's own handle is the sole reference, so callers give it back by dropping theirs.
 * A request looks at the head alone: a free head is returned and becomes the tail, a busy one
 * makes a new frame join at the tail. Changing the sample count drops the list and starts again
 * with one new frame.
 */
#include "audio/ZelAudioFrameFactory.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioFrameLogCategory, __VA_ARGS__)

// The node goes in before the head, which in a circular list is the tail. numberAllocated is a
// running total and does not drop when frames are deleted.
static ZelAudioFrame* ZelAudioFrameFactoryCreateNewFrame(ZelAudioFrameFactory* factory)
{
    ZelAudioFrame* frame = ZelAllocatorNew_<ZelAudioFrame>(factory->allocator);
    if (frame == NULL)
        return NULL;
    uint64_t size = (uint64_t)factory->samplesPerFrame * factory->bytesPerSample;
    // Tested before the cast to 32 bits: 960 samples of 4 bytes give 3840, while 2^30 of them
    // would wrap to 0.
    if (size > UINT32_MAX ||
        ZelAudioFrameConstruct(frame, &factory->format, NULL, (uint32_t)size, factory->samplesPerFrame,
                               factory->sampleRate, factory->numberOfChannels, NULL, factory->allocator) == NULL)
    {
        ZelAllocatorDeallocate(factory->allocator, frame, sizeof(ZelAudioFrame));
        return NULL;
    }
    if (ZelAudioFrameNodeInsertBefore_(&factory->head, factory->head, frame, factory->allocator) == NULL)
    {
        ZelAudioFrameHandleDelete_(frame, factory->allocator);
        return NULL;
    }
    ++factory->numberAllocated;
    LOG_(ZEL_LOGLEVEL_INFO, "Audio Frame Factory %s allocated a new frame, total allocated: %zu",
         ZelStringCStr(&factory->name), (size_t)factory->numberAllocated);
    return frame;
}

// A frame that a caller holds through its own handle lives on. The factory's handle goes first
// because unlinking frees the node that points to it.
static void ZelAudioFrameFactoryDeleteFrames_(ZelAudioFrameFactory* factory)
{
    while (factory->head != NULL)
    {
        ZelAudioFrameHandleDelete_(factory->head->frame, factory->allocator);
        ZelAudioFrameNodeUnlink_(&factory->head, factory->head, factory->allocator);
    }
}

ZelAudioFrameFactory* ZelAudioFrameFactoryConstruct(ZelAudioFrameFactory* factory, uint32_t sampleRate,
                                                    uint32_t numberOfChannels, const ZelMediaFormat* format,
                                                    uint32_t samplesPerFrame, const char* name,
                                                    ZelAllocator* allocator)
{
    uint32_t bytes = ZelAudioFormatGetBytesPerSample(format);
    if (bytes == 0)
        return NULL;
    factory->head = NULL;
    factory->numberAllocated = 0;
    factory->allocator = allocator;
    factory->sampleRate = sampleRate;
    factory->numberOfChannels = numberOfChannels;
    factory->format = *format;
    factory->samplesPerFrame = samplesPerFrame;
    factory->bytesPerSample = bytes;
    if (ZelStringConstructCStr(&factory->name, name, allocator) == NULL)
        return NULL;
    // Comes last because it reads the shape fields and logs the name. It gives the list a head
    // before the first request.
    if (ZelAudioFrameFactoryCreateNewFrame(factory) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Frame factory %s: unable to create new audio frame.", ZelStringCStr(&factory->name));
        ZelStringDestruct(&factory->name);
        return NULL;
    }
    return factory;
}

void ZelAudioFrameFactoryDestruct(ZelAudioFrameFactory* factory)
{
    ZelAudioFrameFactoryDeleteFrames_(factory);
    ZelStringDestruct(&factory->name);
}

// If the caller takes no reference of its own, the count stays at 1 and the same frame can be
// handed out again.
ZelAudioFrame* ZelAudioFrameFactoryGetFrame(ZelAudioFrameFactory* factory)
{
    if (factory->head == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Frame factory %s is empty, that should never be the case.",
             ZelStringCStr(&factory->name));
        return NULL;
    }
    ZelAudioFrame* frame = factory->head->frame;
    if (frame->refCount->useCount.load() != 1)
        return ZelAudioFrameFactoryCreateNewFrame(factory);
    // Drops the properties the previous user stored. The sample buffer is not touched and still
    // holds old audio.
    ZelProperties* store = &ZelAudioFrameGetImpl(frame)->base.properties;
    ZelPropertiesDestruct(store);
    if (ZelPropertiesConstruct(store, ZelAudioFrameGetImpl(frame)->base.allocator) == NULL)
        LOG_(ZEL_LOGLEVEL_ERROR, "Frame factory %s, unable to construct a new property object for the recycled audio frame.",
             ZelStringCStr(&factory->name));
    /* The head moves to the tail; with one node that is the same place. */
    if (factory->head->next != factory->head)
        factory->head = factory->head->next;
    return frame;
}

// A changed count frees the factory's handles, so pointers from earlier requests become invalid; a
// caller's own handle keeps its frame in the old size. The new count is stored first because
// creating a frame reads it.
ZelBool ZelAudioFrameFactorySetNumberOfSamples(ZelAudioFrameFactory* factory, uint32_t samplesPerFrame)
{
    if (samplesPerFrame == factory->samplesPerFrame)
        return ZEL_TRUE;
    ZelAudioFrameFactoryDeleteFrames_(factory);
    factory->samplesPerFrame = samplesPerFrame;
    if (ZelAudioFrameFactoryCreateNewFrame(factory) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Frame factory %s: unable to create new audio frame.", ZelStringCStr(&factory->name));
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
