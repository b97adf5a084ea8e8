#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "codecs/plugins/tests/VideoPlugInTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace videotest;

struct Vp8PlugIn : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium;
    void SetUp() override
    {
        ASSERT_TRUE(ZelVp8PlugInsInitialize());
        medium = VideoMedium(allocator.get());
        Now() = 1000000000;
        ZelVideoPlugInSetClock(ScriptedNow);
    }
    void TearDown() override
    {
        ZelVideoPlugInSetClock(nullptr);
        ZelSharedPtrDestruct(&medium);
        ZelVp8PlugInsUninitialize();
    }
};

ZelVp8PayloadDescriptor Descriptor(const RtpPacket& p)
{
    ZelVp8PayloadDescriptor d;
    EXPECT_TRUE(ZelVp8PayloadDescriptorReadBytes(&d, (const uint8_t*)p.payload.data(), p.payload.size()));
    return d;
}

/* Frames of 33,333,333 ns at 320 x 180; answers each frame's first packet index. */
std::vector<size_t> EncodeFrames(Encoder& e, uint32_t count, ZelAllocator* a, uint32_t w = 320, uint32_t h = 180,
                                 uint32_t from = 0)
{
    std::vector<size_t> starts;
    for (uint32_t n = from; n < from + count; ++n)
    {
        starts.push_back(e.packets.size());
        Now() += 33333333;
        EXPECT_TRUE(e.Send(TestPicture(w, h, n), w, h, (ZelTime)n * 33333333, a));
    }
    return starts;
}

TEST_F(Vp8PlugIn, TheLayerPatternAndItsDescriptors)
{
    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    ASSERT_NE(nullptr, e.object);
    struct Expect
    {
        uint32_t flags, layer, y;
    };
    const Expect expected[] = {{0xC00001, 0, 0}, {0x660000, 2, 1}, {0xA60000, 1, 1}, {0x650000, 2, 0}, {0xE20000, 0, 0}};
    std::vector<size_t> starts;
    for (uint32_t n = 0; n < 5; ++n)
    {
        starts.push_back(e.packets.size());
        Now() += 33333333;
        ASSERT_TRUE(e.Send(TestPicture(320, 180, n), 320, 180, (ZelTime)n * 33333333, allocator.get()));
        ZelVp8EncoderPlugInState state;
        ZelVp8EncoderPlugInGetState(e.object, &state);
        EXPECT_EQ(expected[n].flags, state.lastFlags) << n;
        EXPECT_EQ(expected[n].layer, state.lastLayer) << n;
    }
    ASSERT_EQ(5u, starts.size());
    const uint8_t firstTl0 = Descriptor(e.packets[0]).tl0PicIdx;
    for (uint32_t n = 0; n < 5; ++n)
    {
        const RtpPacket& p = e.packets[starts[n]];
        const ZelVp8PayloadDescriptor d = Descriptor(p);
        EXPECT_EQ(4u, d.length);
        EXPECT_EQ(std::string("\x90\x70", 2), p.payload.substr(0, 2)) << n;
        EXPECT_EQ(expected[n].layer, d.tid) << n;
        EXPECT_EQ(expected[n].y, d.layerSync) << n;
        EXPECT_EQ(n == 4 ? (uint8_t)(firstTl0 + 1) : firstTl0, d.tl0PicIdx) << n;
        EXPECT_EQ(n == 0 ? 1u : 3000u, p.info.timestampIncrement) << n;
        EXPECT_EQ(n == 0, (bool)p.info.keyFrameStart);
        EXPECT_EQ(expected[n].layer == 0 ? 1 : 0, p.info.fecProtect) << n;
        EXPECT_EQ(expected[n].layer == 0 || n == 0 ? 1 : 0, p.info.cachePacket) << n;
        EXPECT_EQ(n == 0 ? 0 : expected[n].layer + 1, p.info.priority) << n;
    }
}

TEST_F(Vp8PlugIn, AFrameIsCutIntoPacketsOfAtMost1196Bytes)
{
    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    ZelVp8EncoderPlugInState state;
    e.ops->SetTargetBitRate(e.object, 4000000);
    Now() += 33333333;
    /* Noise makes a key frame of several packets. */
    std::string noise(640 * 360 * 3 / 2, '\0');
    uint32_t x = 12345;
    for (char& c : noise)
        c = (char)((x = x * 1103515245 + 12345) >> 16);
    ASSERT_TRUE(e.Send(noise, 640, 360, 0, allocator.get()));
    ZelVp8EncoderPlugInGetState(e.object, &state);
    ASSERT_GE(e.packets.size(), 3u);
    std::string frame;
    for (size_t i = 0; i < e.packets.size(); ++i)
    {
        const RtpPacket& p = e.packets[i];
        const bool last = i + 1 == e.packets.size();
        const ZelVp8PayloadDescriptor d = Descriptor(p);
        EXPECT_EQ(i == 0, (bool)d.startOfPartition) << i;
        EXPECT_EQ(last, p.marker) << i;
        EXPECT_EQ(i == 0 ? 1u : 0u, p.info.timestampIncrement) << i;
        if (!last)
            EXPECT_EQ(4u + 1196u, p.payload.size()) << i;
        frame += FrameData(p);
    }
    EXPECT_EQ(frame.size(), 1196 * (e.packets.size() - 1) + e.packets.back().payload.size() - 4);
}

/* The coded frame is copied out of the codec's buffer before it is cut; a copy that cannot be made
   drops the frame with its own line, whichever of its two allocations fails. Failing the n-th
   request of the frame, n counting up, reaches both. */
TEST_F(Vp8PlugIn, AFrameWhoseCopyCannotBeAllocatedIsDropped)
{
    const std::string lines[] = {"Cannot allocate packet buffer", "Cannot construct packet buffer"};
    bool seen[2] = {false, false};
    bool delivered = false;
    for (int n = 0; n < 64 && !delivered; ++n)
    {
        ZelTestAllocator pictures;
        Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
        ASSERT_NE(nullptr, e.object);
        ZelLogCapture log(ZelVp8EncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        Now() += 33333333;
        allocator.FailAfter(n);
        e.Send(TestPicture(320, 180, 0), 320, 180, 0, pictures.get());
        allocator.Heal();
        const std::vector<std::string> got = log.Messages();
        for (int k = 0; k < 2; ++k)
            if (std::find(got.begin(), got.end(), lines[k]) != got.end())
            {
                seen[k] = true;
                EXPECT_TRUE(e.packets.empty()) << n << ": " << lines[k];
            }
        delivered = !e.packets.empty();
    }
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(seen[0]);
    EXPECT_TRUE(seen[1]);
}

TEST_F(Vp8PlugIn, TargetBitRateAndResolutionChanges)
{
    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    e.ops->SetTargetBitRate(e.object, 500000);
    ZelVp8EncoderPlugInState state;
    ZelVp8EncoderPlugInGetState(e.object, &state);
    EXPECT_EQ(500u, state.targetBitrate);
    EXPECT_EQ(300u, state.layerBitrate[0]);
    EXPECT_EQ(400u, state.layerBitrate[1]);
    EXPECT_EQ(500u, state.layerBitrate[2]);
    const uint32_t created = state.codecCreations;

    struct Step
    {
        uint32_t w, h;
        uint32_t creations; /* added since construction */
    };
    const Step steps[] = {{640, 360, 0}, {1280, 720, 1}, {640, 360, 1}, {1280, 720, 2}};
    uint32_t n = 0;
    for (const Step& s : steps)
    {
        EncodeFrames(e, 1, allocator.get(), s.w, s.h, n++);
        ZelVp8EncoderPlugInGetState(e.object, &state);
        EXPECT_EQ(s.w, state.width);
        EXPECT_EQ(created + s.creations, state.codecCreations) << s.w << "x" << s.h;
    }
    EXPECT_TRUE(ZelVp8EncoderPlugInSetMaxThreads(e.object, 2));
    ZelVp8EncoderPlugInGetState(e.object, &state);
    EXPECT_EQ(2u, state.threads);
}

/* A size the codec cannot be created for leaves the encoder at its old size, with the codec's own reason
   in the line, and drops the frame; the next frame of the old size is coded. */
TEST_F(Vp8PlugIn, AResolutionTheCodecRefusesKeepsTheOldSize)
{
    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    ASSERT_NE(nullptr, e.object);
    EncodeFrames(e, 1, allocator.get());
    const size_t before = e.packets.size();
    {
        ZelLogCapture log(ZelVp8EncoderPlugInGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
        EncodeFrames(e, 1, allocator.get(), 20000, 16, 1);
        const std::vector<std::string> got = log.Messages();
        EXPECT_NE(std::find(got.begin(), got.end(),
                            "Error reinitializing encoder with different input resolution: Invalid parameter"),
                  got.end());
        EXPECT_NE(std::find(got.begin(), got.end(), "Failed to automagically change resolution to 20000 x 16"),
                  got.end());
    }
    EXPECT_EQ(before, e.packets.size());
    ZelVp8EncoderPlugInState state;
    ZelVp8EncoderPlugInGetState(e.object, &state);
    EXPECT_EQ(320u, state.width);
    EncodeFrames(e, 1, allocator.get(), 320, 180, 2);
    EXPECT_LT(before, e.packets.size());
}

TEST_F(Vp8PlugIn, EqualElapsedTimesGiveAnIncrementOfOne)
{
    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    Now() += 33333333;
    ASSERT_TRUE(e.Send(TestPicture(320, 180, 0), 320, 180, 1000, allocator.get()));
    const size_t second = e.packets.size();
    ASSERT_TRUE(e.Send(TestPicture(320, 180, 1), 320, 180, 1000, allocator.get()));
    ASSERT_LT(second, e.packets.size());
    EXPECT_EQ(1u, e.packets[second].info.timestampIncrement);
}

TEST_F(Vp8PlugIn, IntraRequestsAreLimitedAndKeyIndexWraps)
{
    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    std::vector<size_t> starts = EncodeFrames(e, 2, allocator.get(), 64, 64);
    uint8_t keyIdx = Descriptor(e.packets[starts[0]]).keyIdx;
    /* Two requests within the second after the first key frame: nothing. */
    e.ops->ProcessFir(e.object);
    e.ops->ProcessFir(e.object);
    starts = EncodeFrames(e, 1, allocator.get(), 64, 64, 2);
    EXPECT_FALSE(e.packets[starts[0]].info.keyFrame);
    bool wrapped = false;
    for (uint32_t round = 0; round < 33; ++round)
    {
        Now() += 1100000000;
        e.ops->ProcessFir(e.object);
        e.ops->ProcessFir(e.object); /* absorbed while the first is pending */
        starts = EncodeFrames(e, 2, allocator.get(), 64, 64, 3 + 2 * round);
        const RtpPacket& key = e.packets[starts[0]];
        ASSERT_TRUE(key.info.keyFrame) << round;
        EXPECT_FALSE(e.packets[starts[1]].info.keyFrame) << round;
        ZelVp8EncoderPlugInState state;
        ZelVp8EncoderPlugInGetState(e.object, &state);
        EXPECT_EQ(2u, state.lastLayer) << "the pattern restarted at the key frame";
        const uint8_t next = Descriptor(key).keyIdx;
        EXPECT_EQ((keyIdx + 1) % 32, next) << round;
        wrapped = wrapped || next == 0;
        keyIdx = next;
    }
    EXPECT_TRUE(wrapped);
}

/* A receiver that lost the key frame asks again at once: the answer comes when the second is up, and a
   decoder that starts there shows pictures, without a second request. */
TEST_F(Vp8PlugIn, AnIntraRequestWithinTheSecondIsServedWhenItIsUp)
{
    ReplaySettings replay;
    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    std::vector<size_t> starts = EncodeFrames(e, 3, allocator.get(), 64, 64);
    ASSERT_TRUE(e.packets[starts[0]].info.keyFrame);
    const ZelTime key = Now() - 2 * 33333333;
    e.ops->ProcessFir(e.object);
    starts = EncodeFrames(e, 45, allocator.get(), 64, 64, 3);
    size_t next = 0;
    while (next < starts.size() && !e.packets[starts[next]].info.keyFrame)
        ++next;
    ASSERT_LT(next, starts.size()) << "the request was dropped";
    const ZelTime at = key + (ZelTime)(next + 3) * 33333333;
    EXPECT_GE(at - key, 1000000000);
    EXPECT_LT(at - key, 1000000000 + 33333334) << "the first frame after the second";
    for (size_t n = next + 1; n < starts.size(); ++n)
        EXPECT_FALSE(e.packets[starts[n]].info.keyFrame) << n;
    const std::vector<RtpPacket> late(e.packets.begin() + (long)starts[next], e.packets.end());
    const std::vector<Picture> shown = DecodeAll(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get(), late);
    ASSERT_EQ(starts.size() - next, shown.size());
    EXPECT_GT(Psnr(TestPicture(64, 64, (uint32_t)(3 + next)), shown.front().bytes), 30.0);
}

TEST_F(Vp8PlugIn, OurPacketsDecodeInAnyOrderOfAFrame)
{
    Encoder e(ZelVp8EncoderPlugInGetOps(), &medium, allocator.get());
    EncodeFrames(e, 8, allocator.get());
    /* The key frame again in three packets with 1-byte descriptors, as short descriptors come from
       other senders. */
    std::string key;
    size_t keyPackets = 0;
    while (!e.packets[keyPackets].marker)
        key += FrameData(e.packets[keyPackets++]);
    key += FrameData(e.packets[keyPackets++]);
    std::vector<RtpPacket> stream;
    const size_t third = key.size() / 3 + 1;
    for (size_t i = 0; i < 3; ++i)
    {
        RtpPacket p;
        p.sequence = (uint16_t)(65534 + i); /* the numbers wrap inside the frame */
        p.timestamp = e.packets[0].timestamp;
        p.marker = i == 2;
        p.payload = std::string(1, i == 0 ? '\x10' : '\x00') + key.substr(i * third, third);
        stream.push_back(p);
    }
    for (size_t order : {0u, 1u, 2u})
    {
        std::vector<RtpPacket> shuffled = stream;
        std::rotate(shuffled.begin(), shuffled.begin() + order, shuffled.end());
        if (order == 2)
            std::swap(shuffled[0], shuffled[1]);
        Decoder d(ZelVp8DecoderPlugInGetOps(), &medium, allocator.get());
        ASSERT_NE(nullptr, d.object);
        for (const RtpPacket& p : shuffled)
            ASSERT_TRUE(d.Decode(p));
        ASSERT_TRUE(d.Idle());
        ASSERT_EQ(1u, d.sink.Count()) << order;
        EXPECT_EQ(320u, d.sink.pictures[0].width);
        EXPECT_EQ(180u, d.sink.pictures[0].height);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
