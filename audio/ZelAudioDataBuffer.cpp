/*
 * Passes bytes from one producer to one consumer through a fixed circular array. The producer
 * copies first and then moves writePosition with a release store, so the consumer's acquire load
 * makes those bytes visible; readPosition hands cleared space back the same way. Both copy loops
 * run at most twice, the second time for the part that wraps to the start.
 */
#include "audio/ZelAudioDataBuffer.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioDataBufferLogCategory, __VA_ARGS__)

ZelAudioDataBuffer* ZelAudioDataBufferConstruct(ZelAudioDataBuffer* buffer, uint32_t length, ZelAllocator* allocator)
{
    buffer->allocator = allocator;
    buffer->length = length;
    buffer->writePosition.store(0);
    buffer->readPosition.store(0);
    buffer->data = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, length));
    if (buffer->data == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Can't allocate audio data buffer data.");
        // With length 0, writes find no room and reads see equal positions, so a failed buffer
        // transfers nothing and never touches the null data.
        buffer->allocator = NULL;
        buffer->length = 0;
        return NULL;
    }
    memset(buffer->data, 0, length);
    LOG_(ZEL_LOGLEVEL_INFO, "constructed circular data buffer, length: %u bytes", length);
    return buffer;
}

void ZelAudioDataBufferDestruct(ZelAudioDataBuffer* buffer)
{
    if (buffer->data != NULL)
        ZelAllocatorDeallocate(buffer->allocator, buffer->data, buffer->length);
    buffer->data = NULL;
    buffer->length = 0;
    buffer->allocator = NULL;
    buffer->writePosition.store(0);
    buffer->readPosition.store(0);
}

static uint32_t Held_(uint32_t write, uint32_t read, uint32_t length)
{
    // A write position below the read position means the data wraps: with length 8, write 2 and
    // read 6, the bytes 6, 7, 0 and 1 are held, 2 + 8 - 6 = 4.
    return write >= read ? write - read : write + length - read;
}

uint32_t ZelAudioDataBufferWrite(ZelAudioDataBuffer* buffer, const void* data, uint32_t n)
{
    const uint32_t r = buffer->readPosition.load(std::memory_order_acquire);
    uint32_t w = buffer->writePosition.load(std::memory_order_relaxed);
    const uint32_t length = buffer->length;
    /* One byte stays free, so that equal positions always mean empty. */
    const uint32_t room = length != 0 ? length - 1 - Held_(w, r, length) : 0;
    if (n > room)
        n = room;
    const uint8_t* source = static_cast<const uint8_t*>(data);
    uint32_t total = 0;
    while (n > 0)
    {
        // With length 8, write 6 and read 3 there is room for 4: the first piece fills bytes 6 and
        // 7, the second bytes 0 and 1.
        const uint32_t piece = (w + n < length ? w + n : length) - w;
        memcpy(buffer->data + w, source + total, piece);
        w += piece;
        total += piece;
        n -= piece;
        if (w == length)
            w = 0;
        /* The reader may take the bytes of this piece once the position covers them. */
        buffer->writePosition.store(w, std::memory_order_release);
    }
    return total;
}

uint32_t ZelAudioDataBufferRead(ZelAudioDataBuffer* buffer, void* out, uint32_t n)
{
    const uint32_t w = buffer->writePosition.load(std::memory_order_acquire);
    uint32_t r = buffer->readPosition.load(std::memory_order_relaxed);
    if (w == r)
        return 0;
    const uint32_t length = buffer->length;
    const uint32_t available = Held_(w, r, length);
    if (n > available)
        n = available;
    uint8_t* destination = static_cast<uint8_t*>(out);
    uint32_t total = 0;
    while (n > 0)
    {
        const uint32_t piece = (r + n < length ? r + n : length) - r;
        memcpy(destination + total, buffer->data + r, piece);
        // Clearing has to come before the release store below; after it the producer may already
        // be writing new data here.
        memset(buffer->data + r, 0, piece);
        r += piece;
        total += piece;
        n -= piece;
        if (r == length)
            r = 0;
        buffer->readPosition.store(r, std::memory_order_release);
    }
    return total;
}

uint32_t ZelAudioDataBufferGetFillLevel(const ZelAudioDataBuffer* buffer)
{
    // While the other side is running, the producer can only get a count that is too high, the
    // consumer only one that is too low.
    return Held_(buffer->writePosition.load(), buffer->readPosition.load(), buffer->length);
}
