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
    return write >= read ? write - read : write + length - read;
}

uint32_t ZelAudioDataBufferWrite(ZelAudioDataBuffer* buffer, const void* data, uint32_t n)
{
    if (buffer->length == 0)
        return 0;
    uint32_t write = buffer->writePosition.load(std::memory_order_relaxed);
    uint32_t read = buffer->readPosition.load(std::memory_order_acquire);
    uint32_t room = buffer->length - 1 - Held_(write, read, buffer->length);
    if (n > room)
        n = room;
    uint32_t first = buffer->length - write < n ? buffer->length - write : n;
    memcpy(buffer->data + write, data, first);
    memcpy(buffer->data, static_cast<const uint8_t*>(data) + first, n - first);
    write += n;
    if (write >= buffer->length)
        write -= buffer->length;
    buffer->writePosition.store(write, std::memory_order_release);
    return n;
}

uint32_t ZelAudioDataBufferRead(ZelAudioDataBuffer* buffer, void* out, uint32_t n)
{
    uint32_t read = buffer->readPosition.load(std::memory_order_relaxed);
    uint32_t write = buffer->writePosition.load(std::memory_order_acquire);
    uint32_t held = Held_(write, read, buffer->length);
    if (n > held)
        n = held;
    uint32_t first = buffer->length - read < n ? buffer->length - read : n;
    memcpy(out, buffer->data + read, first);
    memset(buffer->data + read, 0, first);
    memcpy(static_cast<uint8_t*>(out) + first, buffer->data, n - first);
    memset(buffer->data, 0, n - first);
    read += n;
    if (read >= buffer->length)
        read -= buffer->length;
    buffer->readPosition.store(read, std::memory_order_release);
    return n;
}

uint32_t ZelAudioDataBufferGetFillLevel(const ZelAudioDataBuffer* buffer)
{
    return Held_(buffer->writePosition.load(), buffer->readPosition.load(), buffer->length);
}
