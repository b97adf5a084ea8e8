#ifndef TRANSPORT_TESTS_STUNTESTUTIL_H
#define TRANSPORT_TESTS_STUNTESTUTIL_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"

#include <string.h>

#include <string>
#include <vector>

/* A data buffer owning a copy of the bytes, as a packet arrives from a socket. */
struct TestPacket
{
    ZelDataBuffer buffer;

    explicit TestPacket(const std::vector<uint8_t>& bytes)
    {
        ZelDataBufferConstruct(&buffer, static_cast<uint32_t>(bytes.size()), ZelAllocatorGetDefault());
        if (!bytes.empty())
            memcpy(buffer.data, bytes.data(), bytes.size());
        buffer.size = static_cast<uint32_t>(bytes.size());
    }
    ~TestPacket() { ZelDataBufferDestruct(&buffer); }
    TestPacket(const TestPacket&) = delete;
    TestPacket& operator=(const TestPacket&) = delete;
};

inline std::vector<uint8_t> BufferBytes(const ZelDataBuffer* b)
{
    return b->size ? std::vector<uint8_t>(b->data, b->data + b->size) : std::vector<uint8_t>();
}

inline std::string BufferText(const ZelDataBuffer* b)
{
    return b->size ? std::string(reinterpret_cast<const char*>(b->data), b->size) : std::string();
}

#endif
