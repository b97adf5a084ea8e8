#ifndef CODECS_PAYLOAD_TESTS_PAYLOADTESTSUPPORT_H
#define CODECS_PAYLOAD_TESTS_PAYLOADTESTSUPPORT_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelVector.h"
#include "codecs/payload/ZelVideoPacketTracker.h"

#include <map>
#include <set>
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

/* What a tracker asked for, as a receiver holding its retransmission requests sees it; the tracker's
   owner points here. */
struct TrackerReports
{
    std::set<uint16_t> open;
    std::vector<uint16_t> needed;
    std::map<uint16_t, uint32_t> withdrawn; /* last reason per number */
    std::vector<std::string> faults;        /* a request made twice, a withdrawal of nothing */

    static void Needed(ZelVideoPacketTracker* tracker, uint16_t seq)
    {
        TrackerReports* self = static_cast<TrackerReports*>(tracker->owner);
        self->needed.push_back(seq);
        if (!self->open.insert(seq).second)
            self->faults.push_back("needed twice: " + std::to_string(seq));
    }
    static void NotNeeded(ZelVideoPacketTracker* tracker, uint16_t seq, uint32_t reason)
    {
        TrackerReports* self = static_cast<TrackerReports*>(tracker->owner);
        if (self->open.erase(seq) == 0)
            self->faults.push_back("withdrawn without a request: " + std::to_string(seq));
        self->withdrawn[seq] = reason;
    }
};

#endif
