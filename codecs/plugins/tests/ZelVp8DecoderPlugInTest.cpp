#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

/* Frame n's packets and the stream they form. */
struct Stream
{
    std::vector<RtpPacket> packets;
    std::vector<std::pair<size_t, size_t>> frames; /* [first, end) per frame */
    std::vector<RtpPacket> Without(std::set<size_t> droppedFrames) const
    {
        std::vector<RtpPacket> out;
        for (size_t f = 0; f < frames.size(); ++f)
            if (!droppedFrames.count(f))
                out.insert(out.end(), packets.begin() + frames[f].first, packets.begin() + frames[f].second);
        return out;
    }
};

struct Vp8Decoder : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium;
    std::optional<ReplaySettings> replay;
    void SetUp() override
    {
        ASSERT_TRUE(ZelVp8PlugInsInitialize());
        medium = VideoMedium(allocator.get());
        ZelVideoPlugInSetClock(ScriptedNow);
        replay.emplace();
    }
    void TearDown() override
    {
        replay.reset();
        ZelVideoPlugInSetClock(nullptr);
        ZelSharedPtrDestruct(&medium);
        ZelVp8PlugInsUninitialize();
    }
    /* count frames of 320 x 180; keyAt: frames that follow an intra request. */
    Stream Encode(uint32_t count, std::set<uint32_t> keyAt = {}, uint32_t packetSize = 1200)
    {
        Stream s;
        Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
        e.Base()->maxPacketSize = packetSize;
        e.ops->SetTargetBitRate(e.object, 600000);
        for (uint32_t n = 0; n < count; ++n)
        {
            Now() += 33333333;
            if (keyAt.count(n))
            {
                Now() += 1000000000;
                e.ops->ProcessFir(e.object);
            }
            const size_t first = e.packets.size();
            EXPECT_TRUE(e.Send(TestPicture(320, 180, n), 320, 180, (ZelTime)n * 33333333, allocator.get()));
            s.frames.push_back({first, e.packets.size()});
        }
        s.packets = e.packets;
        return s;
    }
    std::vector<uint32_t> Decoded(const std::vector<RtpPacket>& packets)
    {
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
        for (const RtpPacket& p : packets)
            d.Decode(p);
        EXPECT_TRUE(d.Idle());
        std::vector<uint32_t> out;
        for (const Picture& p : d.sink.pictures)
            out.push_back(p.timestamp);
        return out;
    }
};

std::vector<uint32_t> Timestamps(const Stream& s, std::set<size_t> frames)
{
    std::vector<uint32_t> out;
    for (size_t f : frames)
        out.push_back(s.packets[s.frames[f].first].timestamp);
    return out;
}

TEST_F(Vp8Decoder, LayerSyncDecidesWhichEnhancementFramesAreDecoded)
{
    /* Layers by frame: 0 (key), 2 Y, 1 Y, 2, 0, 2 Y, 1 Y, 2, 0. */
    const Stream s = Encode(9);
    struct Case
    {
        const char* name;
        std::set<size_t> dropped;
        std::set<size_t> shown;
    };
    const std::vector<Case> cases = {
        {"everything", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"a lost layer-1 frame takes the next non-sync layer-2 frame", {2}, {0, 1, 4, 5, 6, 7, 8}},
        {"a lost layer-2 sync frame is not needed by the others", {1}, {0, 2, 3, 4, 5, 6, 7, 8}},
        {"after a lost base-layer frame only a key frame helps", {4}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Timestamps(s, c.shown), Decoded(s.Without(c.dropped))) << c.name;
}

TEST_F(Vp8Decoder, PacketsWithoutLayerInformationAreLayerZero)
{
    const Stream s = Encode(6);
    std::vector<RtpPacket> plain;
    for (const RtpPacket& p : s.packets)
    {
        RtpPacket q = p;
        const bool start = p.payload[0] & 0x10;
        q.payload = std::string(1, start ? '\x10' : '\x00') + FrameData(p);
        plain.push_back(q);
    }
    EXPECT_EQ(Timestamps(s, {0, 1, 2, 3, 4, 5}), Decoded(plain));
}

/* A base-layer frame without the TL0 index leaves no index to check the next ones against: the
   older frame's index would refuse every frame after it until a key frame. */
/* The pipeline's lines are the VP8 decoder's; a packet whose descriptor does not parse is refused
   before it is queued, so no pass runs for it. */
TEST_F(Vp8Decoder, ItsLinesAreItsOwnAndAnUnreadableDescriptorIsNeverQueued)
{
    const Stream s = Encode(2);
    ZelLogCapture vp8(ZelVp8DecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_ERROR});
    ZelLogCapture common(ZelVideoDecoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
    for (const RtpPacket& p : s.Without({1}))
        ASSERT_TRUE(d.Decode(p));
    ASSERT_TRUE(d.Idle());
    const auto count = [](const std::vector<std::string>& lines, const char* prefix)
    {
        return std::count_if(lines.begin(), lines.end(),
                             [prefix](const std::string& m) { return m.rfind(prefix, 0) == 0; });
    };
    EXPECT_GE(count(vp8.Messages(), "Received RTP packet seq "), 1);
    EXPECT_EQ(0, count(common.Messages(), "Received RTP packet seq "));
    const auto wakeups = count(vp8.Messages(), "Received decoder wakeup signal");

    /* X set, but the extension byte is missing. */
    ASSERT_TRUE(d.Decode(MarkedPacket((uint16_t)(s.packets.back().sequence + 40),
                                      s.packets.back().timestamp + 6000, std::string(1, '\x90'))));
    ASSERT_TRUE(d.Idle());
    EXPECT_EQ(1, count(vp8.Messages(), "Cannot parse the RPT payload descriptor."));
    EXPECT_EQ(wakeups, count(vp8.Messages(), "Received decoder wakeup signal"));
    EXPECT_EQ(1u, d.sink.Count());
}

TEST_F(Vp8Decoder, ABaseFrameWithoutItsIndexForgetsTheOlderIndex)
{
    const Stream s = Encode(12);
    std::vector<RtpPacket> packets = s.Without({});
    for (size_t i = s.frames[4].first; i < s.frames[4].second; ++i)
    {
        std::string& payload = packets[i].payload;
        ASSERT_EQ(0x70, payload[1] & 0xF0) << "I clear, L, T and K set";
        payload[1] = (char)(payload[1] & ~0x40);
        payload.erase(2, 1); /* TL0PICIDX */
    }
    EXPECT_EQ(Timestamps(s, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), Decoded(packets));
}

TEST_F(Vp8Decoder, AKeyFrameOfALayerAboveZeroIsRefused)
{
    const Stream s = Encode(2);
    std::vector<RtpPacket> packets = s.Without({});
    for (size_t i = s.frames[0].first; i < s.frames[0].second; ++i)
        packets[i].payload[3] = (char)((packets[i].payload[3] & 0x3F) | 0x40); /* TID 1 */
    Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
    for (const RtpPacket& p : packets)
        d.Decode(p);
    ASSERT_TRUE(d.Idle());
    EXPECT_EQ(0u, d.sink.Count());
    EXPECT_GE(d.sink.Firs(), 1u);
}

TEST_F(Vp8Decoder, AHugeTimestampJumpResetsTheDecoder)
{
    const Stream s = Encode(12, {8});
    struct Case
    {
        const char* name;
        size_t jumpAt; /* frames from here on are 6,000,000 later */
        bool firAtJump;
        size_t shown;
    };
    const Case cases[] = {{"at an inter frame", 4, true, 8}, {"at a key frame", 8, false, 12}};
    for (const Case& c : cases)
    {
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
        for (size_t f = 0; f < s.frames.size(); ++f)
        {
            const size_t firsBefore = d.sink.Firs();
            for (size_t i = s.frames[f].first; i < s.frames[f].second; ++i)
            {
                RtpPacket p = s.packets[i];
                if (f >= c.jumpAt)
                    p.timestamp += 6000000;
                d.Decode(p);
            }
            ASSERT_TRUE(d.Idle());
            if (f == c.jumpAt)
                EXPECT_EQ(c.firAtJump, d.sink.Firs() > firsBefore) << c.name;
        }
        EXPECT_EQ(c.shown, d.sink.Count()) << c.name;
    }
}

/* A picture the display decision holds back still reaches the receiver's decoded-frame count. */
TEST_F(Vp8Decoder, APictureNotShownIsCountedAsNotDisplayed)
{
    const Stream s = Encode(2, {}, 120);
    ASSERT_GE(s.frames[0].second - s.frames[0].first, 2u);
    ZelVideoDecoderSettings noLag = *ZelVp8DecoderPlugInGetSettings();
    noLag.maxDisplayLagInteractive = noLag.maxDisplayLagOther = 0;
    ZelVp8DecoderPlugInSetSettings(&noLag);
    /* The key frame's last packet comes behind the next frame's first: the key frame is then older than
       the latest received and is not shown. */
    std::vector<RtpPacket> sent(s.packets.begin(), s.packets.begin() + (long)s.frames[0].second - 1);
    sent.push_back(s.packets[s.frames[1].first]);
    sent.push_back(s.packets[s.frames[0].second - 1]);
    sent.insert(sent.end(), s.packets.begin() + (long)s.frames[1].first + 1, s.packets.end());
    Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
    for (const RtpPacket& p : sent)
        d.Decode(p);
    ASSERT_TRUE(d.Idle());
    std::lock_guard<std::mutex> hold(d.sink.lock);
    ASSERT_EQ(1u, d.sink.pictures.size());
    EXPECT_EQ(Timestamps(s, {1})[0], d.sink.pictures[0].timestamp);
    const auto notShown =
        std::count(d.sink.repairs.begin(), d.sink.repairs.end(),
                   std::make_pair((uint32_t)ZEL_VIDEO_DECODER_REPAIR_NOT_DISPLAYED, (uint16_t)0));
    EXPECT_EQ(1, notShown);
}

TEST_F(Vp8Decoder, LostPacketsAreRequestedAndDecodingResumesAtTheNextKeyFrame)
{
    /* Small packets: every frame has several. */
    const Stream s = Encode(24, {16}, 120);
    ASSERT_GE(s.frames[0].second - s.frames[0].first, 3u);
    ASSERT_GE(s.frames[4].second - s.frames[4].first, 3u);
    const std::set<size_t> dropped = {s.frames[0].first + 1, s.frames[4].first + 1, s.frames[4].first + 2};
    std::vector<RtpPacket> sent;
    for (size_t i = 0; i < s.packets.size(); ++i)
        if (!dropped.count(i))
            sent.push_back(s.packets[i]);
    /* Reorder neighbours and repeat some. */
    for (size_t i = 5; i + 1 < sent.size(); i += 7)
        std::swap(sent[i], sent[i + 1]);
    for (size_t i = 3; i < sent.size(); i += 11)
        sent.insert(sent.begin() + (long)i, sent[i]);

    Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
    std::set<uint16_t> droppedNumbers, sentNumbers;
    for (size_t i : dropped)
        droppedNumbers.insert(s.packets[i].sequence);
    for (const RtpPacket& p : sent)
    {
        d.Decode(p);
        sentNumbers.insert(p.sequence);
    }
    ASSERT_TRUE(d.Idle());
    /* A reordered packet may be requested before it comes; only the dropped ones stay missing. */
    std::set<uint16_t> neverCame;
    for (uint16_t n : d.sink.EverNacked())
        if (!sentNumbers.count(n))
            neverCame.insert(n);
    EXPECT_EQ(droppedNumbers, neverCame);
    std::vector<uint32_t> shown;
    for (const Picture& p : d.sink.pictures)
        shown.push_back(p.timestamp);
    std::set<size_t> expected;
    for (size_t f = 16; f < 24; ++f)
        expected.insert(f);
    EXPECT_EQ(Timestamps(s, expected), shown) << "nothing before the second key frame was whole";
}

TEST_F(Vp8Decoder, AJumpBeyondTheTrackersRingPurgesOpenRequests)
{
    const Stream s = Encode(4, {}, 120);
    Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
    const uint16_t lost = s.packets[1].sequence;
    for (size_t i = 0; i < s.frames[2].second; ++i)
        if (i != 1)
            d.Decode(s.packets[i]);
    ASSERT_TRUE(d.Idle());
    ASSERT_EQ(std::set<uint16_t>{lost}, d.sink.Nacks());
    const size_t firs = d.sink.Firs();
    RtpPacket far = s.packets[s.frames[3].first];
    far.sequence = (uint16_t)(far.sequence + 2000);
    d.Decode(far);
    ASSERT_TRUE(d.Idle());
    EXPECT_TRUE(d.sink.Nacks().empty()) << "withdrawn as purged";
    EXPECT_GT(d.sink.Firs(), firs);
}

} // namespace QUILO_UNITY_ID
} // namespace
