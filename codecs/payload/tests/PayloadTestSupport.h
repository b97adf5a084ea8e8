#ifndef CODECS_PAYLOAD_TESTS_PAYLOADTESTSUPPORT_H
#define CODECS_PAYLOAD_TESTS_PAYLOADTESTSUPPORT_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelVector.h"
#include "codecs/payload/ZelVideoPacketTracker.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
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

/* Drops, repeats and swaps neighbours of a packet stream, then feeds it through receive(packet) and
   checks what the requests show: no abandoned packet is asked for again, no received one is asked for,
   a recovery follows an arrival, and nothing is requested or withdrawn twice. */
template <typename Packet, typename Receive>
void FeedImpaired(std::mt19937& random, const std::vector<Packet>& stream, TrackerReports& reports, Receive receive)
{
    std::vector<Packet> sent;
    for (const Packet& p : stream)
    {
        const uint32_t r = random() % 100;
        if (r < 8)
            continue;
        sent.push_back(p);
        if (r >= 95)
            sent.push_back(p);
        if (r >= 90 && r < 95 && sent.size() >= 2)
            std::swap(sent[sent.size() - 1], sent[sent.size() - 2]);
    }
    std::set<uint16_t> abandoned;
    std::set<uint16_t> received;
    for (const Packet& p : sent)
    {
        const size_t neededBefore = reports.needed.size();
        receive(p);
        received.insert(p.seq);
        for (size_t k = neededBefore; k < reports.needed.size(); ++k)
        {
            EXPECT_EQ(0u, abandoned.count(reports.needed[k])) << "an abandoned packet is missing again";
            EXPECT_EQ(0u, received.count(reports.needed[k])) << "a received packet is asked for";
        }
        for (const auto& w : reports.withdrawn)
            if (w.second == ZEL_VIDEO_PACKET_REASON_NOT_NEEDED)
                abandoned.insert(w.first);
            else if (w.second == ZEL_VIDEO_PACKET_REASON_RECEIVED)
                EXPECT_EQ(1u, received.count(w.first)) << "recovered without arriving";
    }
    EXPECT_EQ(std::vector<std::string>(), reports.faults);
}

/* The NAL units of an Annex B byte stream. */
inline std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
        {
            starts.push_back(i + 3);
            i += 2;
        }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0)
            --end;
        units.push_back(std::vector<uint8_t>(stream.begin() + starts[k], stream.begin() + end));
    }
    return units;
}

#endif
