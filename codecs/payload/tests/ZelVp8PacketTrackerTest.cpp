/*
 * Feeds hand-made VP8 payload descriptors to the packet tracker and checks which sequence numbers
 * it asks for again and which it gives up. The tracker reports through the callbacks Needed and
 * NotNeeded, which keep a set of open requests in the Requests object that gRequests points to.
 * SetUp has to set that pointer before a packet is processed, and it must stay valid until the
 * tracker is destroyed in TearDown, since destruction still reports withdrawals. TearDown then
 * checks for each test that no number was requested twice while open or withdrawn without a
 * request.
 */
#include "codecs/payload/ZelVp8PacketTracker.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Requests as a receiver would hold them: needed adds, not needed removes. */
struct Requests
{
    std::set<uint16_t> open;
    std::vector<uint16_t> needed;
    std::map<uint16_t, uint32_t> withdrawn; /* last reason per number */
    int duplicates = 0;
};

// The callbacks get only the tracker and no user pointer, so the current test's record is reached
// through this global.
Requests* gRequests = nullptr;

void Needed(ZelVideoPacketTracker*, uint16_t seq)
{
    gRequests->needed.push_back(seq);
    if (!gRequests->open.insert(seq).second)
        ++gRequests->duplicates;
}

void NotNeeded(ZelVideoPacketTracker*, uint16_t seq, uint32_t reason)
{
    if (gRequests->open.erase(seq) == 0)
        ++gRequests->duplicates; /* a withdrawal without a request */
    gRequests->withdrawn[seq] = reason;
}

struct Vp8Tracker : ::testing::Test
{
    ZelTestAllocator allocator;
    Requests requests;
    ZelVp8PacketTracker tracker;
    void SetUp() override
    {
        gRequests = &requests;
        // Several tests count on this ring size of 1024 when they compute indices or jump past the
        // ring.
        ASSERT_NE(nullptr, ZelVp8PacketTrackerConstruct(&tracker, 1024, Needed, NotNeeded, nullptr, allocator.get()));
    }
    void TearDown() override
    {
        ZelVp8PacketTrackerDestruct(&tracker);
        EXPECT_EQ(0, requests.duplicates);
        EXPECT_TRUE(requests.open.empty()) << "destruction withdraws every open request";
    }
    /* A packet of the pattern: tid, tl0, key index, start, marker, key frame. */
    bool Packet(uint16_t seq, uint8_t tid, uint8_t tl0, uint8_t keyIdx, bool start, bool marker, bool key = false,
                bool* known = nullptr)
    {
        ZelVp8PayloadDescriptor d;
        ZelVp8PayloadDescriptorConstructDefault(&d);
        d.hasTl0PicIdx = d.hasTid = d.hasKeyIdx = 1;
        d.startOfPartition = start;
        d.tid = tid;
        d.tl0PicIdx = tl0;
        d.keyIdx = keyIdx;
        // In VP8 the inverse key frame bit belongs to the first packet of a frame, so it stays 0
        // on continuation packets, whatever the frame is.
        d.inverseKeyFrame = start && !key;
        ZelBool alreadyKnown = ZEL_FALSE;
        bool ok = ZelVp8PacketTrackerProcessPacket(&tracker, seq, &d, marker, &alreadyKnown);
        if (known != nullptr)
            *known = alreadyKnown;
        return ok;
    }
};

TEST_F(Vp8Tracker, SequenceNumbersThatWrapKeepConsecutiveIndices)
{
    ASSERT_TRUE(Packet(65534, 0, 1, 0, true, true, true));
    ASSERT_TRUE(Packet(65535, 2, 1, 0, true, true));
    ASSERT_TRUE(Packet(0, 1, 1, 0, true, true));
    ASSERT_TRUE(Packet(1, 2, 1, 0, true, true));
    const ZelVideoPacketTracker& t = tracker.base;
    // Steps back three entries from the newest; adding the size first keeps the unsigned value
    // from going below zero. With newest 1 the result is 1022, and the four entries are 1022,
    // 1023, 0 and 1.
    const uint32_t first = (t.newest + t.size - 3) % t.size;
    for (uint32_t k = 0; k < 4; ++k)
    {
        const ZelVideoPacketTrackerEntry& e = t.entries[(first + k) % t.size];
        EXPECT_EQ(ZEL_VIDEO_PACKET_RECEIVED, e.state) << k;
        EXPECT_EQ((uint16_t)(65534 + k), e.sequenceNumber) << k;
    }
    EXPECT_TRUE(requests.needed.empty());
}

TEST_F(Vp8Tracker, GapsAreRequestedOnceAndWithdrawnByTheirArrival)
{
    ASSERT_TRUE(Packet(100, 0, 5, 3, true, false, true));
    // 100 has no marker and 103 no start, so the gap lies inside one frame and both numbers are
    // needed. 101 never arrives and is withdrawn only by the destruction in TearDown.
    ASSERT_TRUE(Packet(103, 0, 5, 3, false, true)); /* 101 and 102 of the key frame are missing */
    EXPECT_EQ((std::vector<uint16_t>{101, 102}), requests.needed);
    ASSERT_TRUE(Packet(104, 2, 5, 3, true, true));
    EXPECT_EQ(2u, requests.needed.size()) << "a request is sent once";
    bool known = true;
    ASSERT_TRUE(Packet(102, 0, 5, 3, false, false, false, &known));
    EXPECT_FALSE(known);
    EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_RECEIVED, requests.withdrawn.at(102));
    ASSERT_TRUE(Packet(102, 0, 5, 3, false, false, false, &known));
    EXPECT_TRUE(known) << "a duplicate is already known and changes nothing";
    EXPECT_EQ((std::set<uint16_t>{101}), requests.open);
}

TEST_F(Vp8Tracker, ALostEnhancementFrameBetweenWholeFramesIsNotRequested)
{
    ASSERT_TRUE(Packet(10, 0, 1, 0, true, true, true));
    /* 11 (layer 2, one packet) is lost; 12 (layer 1) has the same TL0PICIDX. */
    ASSERT_TRUE(Packet(12, 1, 1, 0, true, true));
    EXPECT_TRUE(requests.needed.empty());
    // Adding 1023 modulo 1024 steps back one entry, to the one for 11.
    EXPECT_EQ(ZEL_VIDEO_PACKET_NOT_NEEDED, tracker.base.entries[(tracker.base.newest + 1023) % 1024].state);
}

TEST_F(Vp8Tracker, PacketsOfDifferentPicturesAreNotJoinedAcrossALoss)
{
    /* A sender that numbers its pictures and sends no key index: the picture id tells the frames apart. */
    const auto packet = [this](uint16_t seq, uint8_t tid, uint16_t pictureId, bool key)
    {
        ZelVp8PayloadDescriptor d;
        ZelVp8PayloadDescriptorConstructDefault(&d);
        d.hasPictureId = d.hasTl0PicIdx = d.hasTid = 1;
        d.startOfPartition = 1;
        d.tid = tid;
        d.tl0PicIdx = 1;
        d.pictureId = pictureId;
        d.inverseKeyFrame = !key;
        ZelBool known = ZEL_FALSE;
        return ZelVp8PacketTrackerProcessPacket(&tracker, seq, &d, ZEL_TRUE, &known);
    };
    ASSERT_TRUE(packet(30, 0, 5, true));
    // Here the lost packet is requested although TL0PICIDX is unchanged, because the picture id
    // goes from 5 to 7.
    ASSERT_TRUE(packet(32, 1, 7, false)); /* 31, picture 6, is lost */
    EXPECT_EQ((std::vector<uint16_t>{31}), requests.needed);
}

TEST_F(Vp8Tracker, AKeyFrameAbandonsWhatCameBefore)
{
    ASSERT_TRUE(Packet(10, 0, 1, 0, true, false, true));
    ASSERT_TRUE(Packet(13, 0, 1, 0, false, true)); /* 11 and 12 of the key frame missing */
    EXPECT_EQ(2u, requests.open.size());
    // A key frame refers to nothing before it, so the two open requests are dropped with the
    // reason "not needed" and not "received".
    ASSERT_TRUE(Packet(14, 0, 2, 1, true, true, true));
    EXPECT_TRUE(requests.open.empty());
    for (uint16_t s : {11, 12})
        EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_NOT_NEEDED, requests.withdrawn.at(s)) << s;
}

TEST_F(Vp8Tracker, AJumpBeyondTheRingPurgesEveryOpenRequest)
{
    ASSERT_TRUE(Packet(10, 0, 1, 0, true, false, true));
    ASSERT_TRUE(Packet(13, 0, 1, 0, false, true));
    ASSERT_EQ(2u, requests.open.size());
    bool known = true;
    // With 1037 as the newest number the ring reaches back to 14, so 11 and 12 no longer have an
    // entry and their requests are purged.
    ASSERT_TRUE(Packet(13 + 1024, 0, 9, 0, true, true, true, &known));
    EXPECT_FALSE(known);
    EXPECT_TRUE(requests.open.empty());
    EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_PURGED, requests.withdrawn.at(11));
    EXPECT_EQ(ZEL_VIDEO_PACKET_REASON_PURGED, requests.withdrawn.at(12));
    // A packet from before the ring still counts as processed; it is reported as known and causes
    // no callback.
    ASSERT_TRUE(Packet(13, 0, 1, 0, false, true, false, &known));
    EXPECT_TRUE(known) << "older than the ring";
}

TEST_F(Vp8Tracker, ContradictoryBaseLayerIndicesAreReported)
{
    ASSERT_TRUE(Packet(10, 0, 1, 0, true, true, true));
    // The step from TL0PICIDX 1 to 5 is still possible here, since 11 is missing in between.
    ASSERT_TRUE(Packet(12, 0, 5, 0, true, true)); /* 11 missing */
    /* 11 arrives as a layer-0 packet with TL0PICIDX 3: 12 has 5 with nothing missing between. */
    EXPECT_FALSE(Packet(11, 0, 3, 0, true, true));
    // The failure is confined to that call: the tracker accepts the next packet in sequence.
    EXPECT_TRUE(Packet(13, 0, 6, 0, true, true));
}

} // namespace QUILO_UNITY_ID
} // namespace
