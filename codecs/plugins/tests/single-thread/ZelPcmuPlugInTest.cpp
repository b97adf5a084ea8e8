/*
 * Checks the PCMU encoder and decoder by calling their operation tables on an 8000 Hz mono medium.
 * Frames sent to the encoder end up as packets in its sink, and payloads given to the decoder end
 * up as frames in its sink, where sizes, sample values and timing are compared. Two things outside
 * the codec are replaced: a scripted clock drives the bit rate timeout, and a minimal receiver
 * record shows the elapsed time and loss count.
 */
#include "codecs/plugins/ZelPcmuPlugIn.h"
#include "Zel/Client/ZelClientReceiver.h"
#include "codecs/plugins/ZelAudioPlugIn.h"
#include "codecs/plugins/tests/PlugInTestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace plugintest;

// Nanoseconds, shared by the tests through ScriptedNow. Advancing it lets half a second pass
// without waiting.
ZelTime gNow = 0;
ZelTime ScriptedNow()
{
    return gNow;
}

struct PcmuPlugIn : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelSharedPtr medium;
    void SetUp() override { medium = Medium("PCMU", 8000, 1, allocator.get()); }
    // The clock is set plug-in wide, not per encoder, so it is cleared here to keep a later test
    // from running on the scripted time.
    void TearDown() override
    {
        ZelAudioPlugInSetClock(nullptr);
        ZelSharedPtrDestruct(&medium);
    }
};

TEST_F(PcmuPlugIn, EveryFrameIsOnePacketOfOneBytePerSample)
{
    Encoder encoder(ZelPcmuEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ASSERT_NE(encoder.object, nullptr);
    std::vector<int16_t> samples(160, 0);
    // The extremes pin the mu-law codes: 0 becomes 0xFF, 32767 becomes 0x80 and -32768 becomes
    // 0x00.
    samples[1] = 32767;
    samples[2] = -32768;
    samples[3] = 1000;
    ZelAudioFrame frame = In16Frame(samples.data(), 160, 8000, 1, allocator.get(), 123456);
    ASSERT_TRUE(encoder.ops->SendFrame(encoder.object, &frame));
    // The same frame goes in twice to show that nothing is gathered up: 160 samples give a
    // 160-byte packet per call.
    ASSERT_TRUE(encoder.ops->SendFrame(encoder.object, &frame));
    ZelAudioFrameDestruct(&frame);
    ASSERT_EQ(encoder.sink.packets.size(), 2u);
    for (const Packet& p : encoder.sink.packets)
    {
        ASSERT_EQ(p.bytes.size(), 160u);
        EXPECT_EQ((uint8_t)p.bytes[0], 0xFF);
        EXPECT_EQ((uint8_t)p.bytes[1], 0x80);
        EXPECT_EQ((uint8_t)p.bytes[2], 0x00);
        EXPECT_EQ(p.info.timestampIncrement, 160u); /* the first packet too */
        EXPECT_EQ(p.info.marker, 0);
        EXPECT_EQ(p.info.captureTime, 123456);
        EXPECT_EQ(p.info.protectionClass, 1u);
    }

    /* Only "in16" is taken; an empty frame sends nothing. */
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    float floats[160] = {};
    ZelAudioFrame other;
    ZelAudioFrameConstruct(&other, &fl32, floats, sizeof floats, 160, 8000, 1, NULL, allocator.get());
    EXPECT_FALSE(encoder.ops->SendFrame(encoder.object, &other));
    ZelAudioFrameDestruct(&other);
    ZelAudioFrame empty = In16Frame(nullptr, 0, 8000, 1, allocator.get());
    // An empty frame is a success, unlike the wrong format above, yet the packet count must stay
    // at 2.
    EXPECT_TRUE(encoder.ops->SendFrame(encoder.object, &empty));
    ZelAudioFrameDestruct(&empty);
    EXPECT_EQ(encoder.sink.packets.size(), 2u);
}

// The frame is sent at 5.0 s. At 5.4 s the range still stands at 89600, and at 5.6 s, 0.6 s after
// the last frame, both ends drop to 0. Before the first frame the full range is reported too.
TEST_F(PcmuPlugIn, TheRangeIsFixedUntilFramesStopForHalfASecond)
{
    ZelAudioPlugInSetClock(ScriptedNow);
    gNow = 5000000000;
    Encoder encoder(ZelPcmuEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    uint32_t low = 0, high = 0;
    encoder.ops->GetBitRateRange(encoder.object, &low, &high);
    EXPECT_EQ(low, 89600u);
    EXPECT_EQ(high, 89600u);
    ASSERT_TRUE(encoder.Send(std::vector<int16_t>(160), 8000, 1, 20, allocator.get()));
    gNow += 400000000;
    encoder.ops->GetBitRateRange(encoder.object, &low, &high);
    EXPECT_EQ(high, 89600u);
    gNow += 200000000;
    encoder.ops->GetBitRateRange(encoder.object, &low, &high);
    EXPECT_EQ(low + high, 0u);
}

TEST_F(PcmuPlugIn, PayloadsDecodeToFramesAndLatePacketsAreDropped)
{
    Decoder decoder(ZelPcmuDecoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ASSERT_NE(decoder.object, nullptr);
    // 0xff decodes to 0, and 0x80 and 0x00 to the largest mu-law magnitudes, 32124 and -32124. The
    // round trip is lossy: 32767 encodes to 0x80 but comes back as 32124.
    std::string payload(160, '\xff');
    payload[1] = '\x80';
    payload[2] = '\x00';
    struct Case
    {
        uint16_t sequence;
        // Gaps forward are accepted (5 to 10, 11 to 36), while an older number (4) or a repeat
        // (10) is refused. Sequence numbers wrap at 16 bits, so 65535 lies 37 behind 36 and counts
        // as late, not as far ahead.
        bool decoded;
    } cases[] = {{5, true}, {10, true}, {4, false}, {10, false}, {11, true}, {36, true}, {65535, false}};
    size_t frames = 0;
    for (const Case& c : cases)
    {
        EXPECT_EQ(decoder.Decode(payload, c.sequence, 160u * c.sequence), c.decoded) << c.sequence;
        // The bool adds 0 or 1, giving 4 expected frames here; refused packets must leave none in
        // the sink.
        frames += c.decoded;
    }
    ASSERT_EQ(decoder.sink.frames.size(), frames);
    const Frame& f = decoder.sink.frames[0];
    ASSERT_EQ(f.in16.size(), 160u);
    EXPECT_EQ(f.rate, 8000u);
    EXPECT_EQ(f.channels, 1u);
    EXPECT_EQ(f.mime, "PCMU");
    EXPECT_EQ(f.in16[0], 0);
    EXPECT_EQ(f.in16[1], 32124);
    EXPECT_EQ(f.in16[2], -32124);
    // Sequence 37 would be next in order, so it is the empty payload that causes the refusal.
    EXPECT_FALSE(decoder.Decode("", 37, 0));
}

/* Only the receiver's clock and loss counter are read by this decoder: a record with those set up is
   the receiver it talks to. */
TEST_F(PcmuPlugIn, AReceiversElapsedClockStartsAtTheFirstPacketEvenARefusedOne)
{
    ZelClientReceiver receiver{};
    ASSERT_NE(ZelMutexConstruct(&receiver.lock), nullptr);
    // Infinite stands for "not set yet" in both times, so the decoder has to start the elapsed
    // clock itself.
    receiver.senderReportTime = ZEL_TIME_INFINITE;
    receiver.elapsedTime = ZEL_TIME_INFINITE;
    {
        // The inner scope destroys the decoder before the receiver's lock is destructed below.
        Decoder decoder(ZelPcmuDecoderPlugInGetOps(), &medium, nullptr, allocator.get(), &receiver);
        ASSERT_NE(decoder.object, nullptr);
        const std::string payload(160, '\xff');
        EXPECT_FALSE(decoder.Decode("", 5, 800));
        struct Case
        {
            uint16_t sequence;
            uint32_t timestamp;
            ZelTime elapsed;
            // Elapsed time counts from timestamp 800 of the refused packet: (960 - 800) / 8000 is
            // 20 ms, 1600 gives 100 ms and 5760 gives 620 ms. Going from 6 to 10 loses 7, 8 and 9,
            // so the counter reads 3; the larger jump from 10 to 36 adds nothing to it.
            uint32_t lost;
        } cases[] = {{6, 960, 20000000, 0}, {10, 1600, 100000000, 3}, {36, 5760, 620000000, 3}};
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        {
            const Case& c = cases[i];
            ASSERT_TRUE(decoder.Decode(payload, c.sequence, c.timestamp)) << c.sequence;
            ASSERT_EQ(decoder.sink.frames.size(), i + 1);
            EXPECT_EQ(decoder.sink.frames[i].elapsed, c.elapsed) << c.sequence;
            EXPECT_EQ(receiver.packetsLost.load(), c.lost) << c.sequence;
        }
    }
    ZelMutexDestruct(&receiver.lock);
}

} // namespace QUILO_UNITY_ID
} // namespace
