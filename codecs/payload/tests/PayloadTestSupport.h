#ifndef CODECS_PAYLOAD_TESTS_PAYLOADTESTSUPPORT_H
#define CODECS_PAYLOAD_TESTS_PAYLOADTESTSUPPORT_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelVector.h"

#include <string>
#include <vector>

/* A data buffer holding given bytes, released with the holder. */
struct PayloadBytes
{
    ZelDataBuffer buffer;
    explicit PayloadBytes(const std::vector<uint8_t>& bytes, ZelAllocator* allocator = ZelMallocAllocatorGetDefault())
    {
        ZelDataBufferConstruct(&buffer, (uint32_t)bytes.size(), allocator);
        if (!bytes.empty())
            ZelDataBufferWriteBytes(&buffer, bytes.data(), (uint32_t)bytes.size());
        buffer.bitPos = 0;
    }
    PayloadBytes(const PayloadBytes&) = delete;
    PayloadBytes& operator=(const PayloadBytes&) = delete;
    ~PayloadBytes() { ZelDataBufferDestruct(&buffer); }
};

inline std::vector<uint8_t> BytesOf(const ZelDataBuffer* buffer)
{
    return std::vector<uint8_t>(buffer->data, buffer->data + buffer->size);
}

/* A vector of data buffers, released with the holder. */
struct NalList
{
    ZelVector<ZelDataBuffer> nals;
    NalList() { ZelVectorConstructEmpty(&nals, ZelMallocAllocatorGetDefault()); }
    explicit NalList(const std::vector<std::vector<uint8_t>>& units) : NalList()
    {
        for (const auto& u : units)
        {
            PayloadBytes b(u);
            ZelVectorPushBack(&nals, &b.buffer);
        }
    }
    NalList(const NalList&) = delete;
    NalList& operator=(const NalList&) = delete;
    ~NalList() { ZelVectorDestruct(&nals); }
    std::vector<std::vector<uint8_t>> Units() const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const ZelDataBuffer* b = nals.begin; b != nals.end; ++b)
            out.push_back(BytesOf(b));
        return out;
    }
};

#endif
