#ifndef AUDIO_ZELAUDIORINGBUFFER_H
#define AUDIO_ZELAUDIORINGBUFFER_H

#include "audio/ZelAudioFrameConverter.h"
#include "audio/ZelAudioFrameRing.h"
#include "audio/ZelAudioUtils.h"

/* Frames of one shape from one producer to consumers serialised by a try-lock; reads convert. */
typedef struct ZelAudioRingBuffer
{
    ZelAllocator* allocator;
    ZelAudioFrameConverter converter;
    ZelBool hasConverter; /* false only after a failed rebuild for a reader */
    uint32_t sampleRate;
    uint32_t numberOfChannels;
    ZelMediaFormat format;
    uint32_t interval; /* ms */
    ZelTime intervalNs;
    uint32_t samplesPerFrame;
    uint32_t capacity; /* frames */
    ZelAudioFrameRing ring;
    ZelAudioSpinLock readerLock;
    ZelString name;
} ZelAudioRingBuffer;

/* Only "in16" and "fl32"; duration and interval in ms. */
ZelAudioRingBuffer* ZelAudioRingBufferConstruct(ZelAudioRingBuffer* ring, uint32_t sampleRate,
                                                uint32_t numberOfChannels, const ZelMediaFormat* format,
                                                uint32_t interval, uint32_t duration, const char* name,
                                                ZelAllocator* allocator);
void ZelAudioRingBufferDestruct(ZelAudioRingBuffer* ring);
/* A full ring drops the frame, sets full and still succeeds. */
ZelBool ZelAudioRingBufferInsertAudioFrame(ZelAudioRingBuffer* ring, const ZelAudioFrame* frame, ZelBool* full);
/* False at once when another reader holds the lock; frame's own shape is the target. */
ZelBool ZelAudioRingBufferReadAudioFrame(ZelAudioRingBuffer* ring, ZelAudioFrame* frame, ZelBool* empty);
/* The capturer's name for the same read: the oldest frame copied into frame and removed. */
ZelBool ZelAudioRingBufferFillAudioFrame(ZelAudioRingBuffer* ring, ZelAudioFrame* frame, ZelBool* empty);
ZelBool ZelAudioRingBufferEmpty(ZelAudioRingBuffer* ring);
ZelBool ZelAudioRingBufferIsEmpty(const ZelAudioRingBuffer* ring);
ZelTime ZelAudioRingBufferGetBufferedDuration(const ZelAudioRingBuffer* ring);

#endif
