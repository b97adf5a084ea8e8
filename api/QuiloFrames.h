#ifndef API_QUILOFRAMES_H
#define API_QUILOFRAMES_H

/* The records behind the frame handles: the description of one engine frame and a reference that
   keeps its buffer alive. */

#include "Zel/Os/ZelString.h"
#include "api/include/quilo/QuiloFrames.h"

typedef ZelSharedPtr ZelVideoFrame;
typedef ZelSharedPtr ZelAudioFrame;

typedef struct QuiloVideoFramePlane
{
    uint32_t offset;
    uint32_t size;
    uint32_t pitch;
    uint32_t width;
    uint32_t height;
} QuiloVideoFramePlane;

typedef struct QuiloVideoFrameImpl
{
    ZelAllocator* allocator;
    void* userData;
    uint8_t* data;
    uint32_t size;
    uint32_t width;
    uint32_t height;
    ZelString format;
    QuiloVideoFramePlane y;
    QuiloVideoFramePlane cb;
    QuiloVideoFramePlane cr;
    int64_t elapsedTime;
    int64_t timestamp;
    ZelVideoFrame frame;
} QuiloVideoFrameImpl;

typedef struct QuiloAudioFrameImpl
{
    ZelAllocator* allocator;
    void* userData;
    uint8_t* data;
    uint32_t size;
    uint32_t sampleRate;
    uint32_t numberOfChannels;
    uint32_t numberOfSamples;
    uint32_t bitsPerSample;
    ZelString format;
    int64_t elapsedTime;
    int64_t timestamp;
    uint8_t energyBitPresent;
    int32_t energy;
    uint8_t speechBitPresent;
    uint8_t speech;
    uint8_t discontinuityBitPresent;
    uint8_t discontinuity;
    ZelAudioFrame frame;
} QuiloAudioFrameImpl;

/* The handle (both counts 1) over a record of the engine frame, or NULL with nothing kept. */
QuiloVideoFrame* QuiloVideoFrameConstructFromZelVideoFrame(QuiloVideoFrame* frame, const ZelVideoFrame* videoFrame,
                                                           ZelAllocator* allocator);
QuiloAudioFrame* QuiloAudioFrameConstructFromZelAudioFrame(QuiloAudioFrame* frame, const ZelAudioFrame* audioFrame,
                                                           ZelAllocator* allocator);

#endif
