#ifndef AUDIO_ZELAUDIODATABUFFER_H
#define AUDIO_ZELAUDIODATABUFFER_H

#include "Zel/Os/ZelAllocator.h"

#include <atomic>

/* Circular byte buffer between one producer and one consumer, without a lock; holds at most
   length - 1 bytes. Bytes read are cleared. */
typedef struct ZelAudioDataBuffer
{
    uint8_t* data;
    uint32_t length;
    std::atomic<uint32_t> writePosition; /* changed by the producer only */
    std::atomic<uint32_t> readPosition;  /* changed by the consumer only */
    ZelAllocator* allocator;
} ZelAudioDataBuffer;

ZelAudioDataBuffer* ZelAudioDataBufferConstruct(ZelAudioDataBuffer* buffer, uint32_t length, ZelAllocator* allocator);
void ZelAudioDataBufferDestruct(ZelAudioDataBuffer* buffer);
/* As many of the n bytes as fit; 0 when full. */
uint32_t ZelAudioDataBufferWrite(ZelAudioDataBuffer* buffer, const void* data, uint32_t n);
/* Up to n held bytes in order; 0 when empty. */
uint32_t ZelAudioDataBufferRead(ZelAudioDataBuffer* buffer, void* out, uint32_t n);
uint32_t ZelAudioDataBufferGetFillLevel(const ZelAudioDataBuffer* buffer);

/* The held bytes, the same count as the fill level. */
inline uint32_t ZelAudioDataBufferGetSize(const ZelAudioDataBuffer* buffer)
{
    return ZelAudioDataBufferGetFillLevel(buffer);
}

#endif
