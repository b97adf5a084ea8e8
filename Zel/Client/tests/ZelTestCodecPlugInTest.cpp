/*
 * Runs the test codecs through the function tables that a codec table hands back, with no session
 * or socket involved. Encoded packets arrive in OnPacket and decoded frames in OnFrame, and both
 * append to the one Seen record of the fixture. The audio test feeds an encoded payload back into
 * the decoder, so the whole round trip is compared byte for byte. The last test needs no fixture:
 * it calls the host functions on a zeroed encoder to see which callback answers.
 */
#include "Zel/Client/ZelCodecTable.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "tests/support/TestCodecPlugIn.h"

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using testcodec::TestCodecConfig;

/* What a delivery callback saw. */
struct Seen
{
    // Grows in step with infos, so one index reads the bytes and the flags of the same packet.
    std::vector<std::string> payloads;
    std::vector<ZelEncodedFrameInfo> infos;
    std::vector<std::string> frames;
    std::vector<uint32_t> rates;
};

/* Handed the codec context the encoder was built with. */
int32_t OnPacket(ZelMediaEncoder*, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info, void* context)
{
    // The context is the whole config and the record hangs off its user field, so config.user has
    // to be set before the first frame is sent.
    Seen* seen = static_cast<Seen*>(static_cast<TestCodecConfig*>(context)->user);
    // The bytes are copied with their size, since payloads may hold zeros and the checks run after
    // the callback has returned.
    seen->payloads.emplace_back((const char*)packet->data, packet->size);
    seen->infos.push_back(*info);
    return 0;
}

void OnFrame(ZelMediaDecoder*, const ZelSharedPtr* frame, void* user)
{
    // Here user is the record itself, not the config as in OnPacket.
    Seen* seen = static_cast<Seen*>(user);
    const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
    seen->frames.emplace_back((const char*)impl->data, impl->size);
    // Video frames add a 0, which keeps rates and frames the same length.
    seen->rates.push_back(ZelMediaFrameGetType(frame) == ZEL_MEDIATYPE_Audio ? ZelAudioFrameGetSampleRate(frame) : 0);
}

/* A frame of bytes wrapped as a decoder's packet. */
ZelSharedPtr PacketFrame(const std::string& bytes, ZelAllocator* allocator)
{
    // The frame is typed as video even for L16 bytes; the audio test passes its payload this way
    // too.
    return MediaFrameFromBytes(bytes.data(), bytes.size(), "#PKT", ZEL_MEDIATYPE_Video, allocator);
}

// The table is given the address of config, and config points at seen, so these members have to
// outlive the encoders and decoders. Each test releases its own before it ends; TearDown only
// gives back the medium and the table.
struct TestCodecPlugIn : ::testing::Test
{
    ZelTestAllocator allocator;
    ZelCodecTable table;
    TestCodecConfig config;
    Seen seen;
    ZelSharedPtr medium;
    void SetUp() override
    {
        ASSERT_NE(ZelCodecTableConstruct(&table, allocator.get()), nullptr);
        config.deliverFrame = OnFrame;
        config.user = &seen;
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&medium);
        ZelCodecTableDestruct(&table);
    }
    void Medium(uint32_t type, const char* name, uint32_t rate)
    {
        // Constructs the pointer in place, so a test calls this once, before it builds a codec
        // from the medium.
        ZelSharedPtr_ZelMediaConstruct(&medium, type, name, allocator.get());
        ZelSharedPtr_ZelMediaGet(&medium)->clockRate = rate;
    }
};

TEST_F(TestCodecPlugIn, AudioSamplesGoOutAsL16AndComeBackAsFramesOfTheClockRate)
{
    ZelCodecTableSetEncoder(&table, "L16", &testcodec::kAudioEncoderOps, &config);
    ZelCodecTableSetDecoder(&table, "L16", &testcodec::kAudioDecoderOps, &config);
    Medium(ZEL_MEDIA_TYPE_Audio, "L16", 16000);
    void* context = nullptr;
    const ZelMediaEncoderOps* ops = ZelCodecTableGetEncoderByCStr(&table, "L16", &context);
    ASSERT_NE(ops, nullptr);
    ZelMediaEncoder* encoder = ops->Construct(nullptr, &medium, nullptr, context, allocator.get());
    ASSERT_NE(encoder, nullptr);
    // Must be set before the first SendFrame, or no payload reaches the record.
    encoder->deliveryCallback = OnPacket;
    EXPECT_FALSE(ops->UsesRtx(&medium));

    // The values cover sign and byte order: -2 is 0xFFFE and goes out as ff fe, 0x1234 as 12 34,
    // and -32768 as 80 00.
    const int16_t samples[4] = {1, -2, 0x1234, -32768};
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    for (int i = 0; i < 2; ++i)
    {
        ZelAudioFrame frame;
        ASSERT_NE(ZelAudioFrameConstruct(&frame, &in16, samples, sizeof samples, 4, 16000, 1, NULL, allocator.get()),
                  nullptr);
        EXPECT_TRUE(ops->SendFrame(encoder, &frame));
        ZelAudioFrameDestruct(&frame);
    }
    ASSERT_EQ(seen.payloads.size(), 2u);
    // The explicit length 8 is needed because the literal starts with a zero byte.
    EXPECT_EQ(seen.payloads[0], std::string("\x00\x01\xff\xfe\x12\x34\x80\x00", 8));
    // The increment counts samples since the previous frame, not bytes: 0 for the first frame,
    // then 4 although the payload has 8 bytes.
    EXPECT_EQ(seen.infos[0].timestampIncrement, 0u);
    EXPECT_EQ(seen.infos[1].timestampIncrement, 4u);

    const ZelMediaDecoderOps* decoderOps = ZelCodecTableGetDecoderByCStr(&table, "L16", &context);
    ZelMediaDecoder* decoder = decoderOps->Construct(nullptr, &medium, nullptr, context, allocator.get());
    ASSERT_NE(decoder, nullptr);
    ZelSharedPtr packet = PacketFrame(seen.payloads[0], allocator.get());
    EXPECT_TRUE(decoderOps->Decode(decoder, nullptr, &packet));
    ZelSharedPtrDestruct(&packet);
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0], std::string((const char*)samples, sizeof samples));
    // Neither the packet nor the null header was given a rate; 16000 is the clock rate of the
    // medium.
    EXPECT_EQ(seen.rates[0], 16000u);

    /* A holder keeps the object past its creator's release; the last release destroys it. */
    ZelMediaEncoderHold(encoder);
    ZelMediaEncoderRelease(encoder);
    // Two references exist after the hold, so the first release leaves one.
    EXPECT_EQ(config.destructed.load(), 0);
    ZelMediaEncoderRelease(encoder);
    ZelMediaDecoderRelease(decoder);
    // Encoder and decoder share the config and its counter: one destruction each makes 2.
    EXPECT_EQ(config.destructed.load(), 2);
}

TEST_F(TestCodecPlugIn, VideoFramesGoOutInPacketsWithAKeyFrameFirstAndOnRequest)
{
    // Forces splitting: the 10 bytes of the first frame become packets of 4, 4 and 2.
    config.maxPacket = 4;
    ZelCodecTableSetEncoder(&table, "VP8", &testcodec::kVideoEncoderOps, &config);
    ZelCodecTableSetDecoder(&table, "VP8", &testcodec::kVideoDecoderOps, &config);
    Medium(ZEL_MEDIA_TYPE_Video, "VP8", 90000);
    void* context = nullptr;
    const ZelMediaEncoderOps* ops = ZelCodecTableGetEncoderByCStr(&table, "VP8", &context);
    ZelMediaEncoder* encoder = ops->Construct(nullptr, &medium, nullptr, context, allocator.get());
    ASSERT_NE(encoder, nullptr);
    encoder->deliveryCallback = OnPacket;
    EXPECT_TRUE(ops->UsesRtx(&medium));

    // One encoder takes these rows in order, so the order matters: the first frame is a key frame
    // because nothing came before it, the second is not, and the third is one only because of the
    // request.
    struct Frame
    {
        std::string bytes;
        bool requestKey; /* a FIR before the frame */
        std::vector<std::string> packets;
        bool key;
    } frames[] = {
        {"abcdefghij", false, {"abcd", "efgh", "ij"}, true},
        {"klmn", false, {"klmn"}, false},
        {"opqrs", true, {"opqr", "s"}, true},
    };
    for (const Frame& f : frames)
    {
        SCOPED_TRACE(f.bytes);
        // Cleared for each row, so that index 0 is the first packet of this frame.
        seen.payloads.clear();
        seen.infos.clear();
        if (f.requestKey)
            ops->ProcessFir(encoder);
        ZelSharedPtr frame = PacketFrame(f.bytes, allocator.get());
        EXPECT_TRUE(ops->SendFrame(encoder, &frame));
        ZelSharedPtrDestruct(&frame);
        EXPECT_EQ(seen.payloads, f.packets);
        for (size_t i = 0; i < seen.infos.size(); ++i)
        {
            // Only the last packet of a frame carries the marker: index 2 of the three for
            // "abcdefghij".
            EXPECT_EQ(seen.infos[i].marker != 0, i + 1 == seen.infos.size());
            EXPECT_EQ(seen.infos[i].keyFrame != 0, f.key);
            // keyFrame is set on each packet of a key frame, keyFrameStart only on its first.
            EXPECT_EQ(seen.infos[i].keyFrameStart != 0, f.key && i == 0);
        }
    }
    EXPECT_EQ(config.firs.load(), 1);

    /* The decoder joins the packets up to the marker. */
    const ZelMediaDecoderOps* decoderOps = ZelCodecTableGetDecoderByCStr(&table, "VP8", &context);
    // By now context holds what was registered for the decoder; the lookup above overwrote the
    // encoder's.
    ZelMediaDecoder* decoder = decoderOps->Construct(nullptr, &medium, nullptr, context, allocator.get());
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator.get());
    for (const char* part : {"ab", "cd", "e"})
    {
        // Set for "e" alone, so "ab" and "cd" have to be kept until it arrives.
        header.marker = strcmp(part, "e") == 0;
        ZelSharedPtr packet = PacketFrame(part, allocator.get());
        EXPECT_TRUE(decoderOps->Decode(decoder, &header, &packet));
        ZelSharedPtrDestruct(&packet);
    }
    ZelRtpHeaderDestruct(&header);
    // Comparing the whole list also proves that no partial frame was delivered.
    EXPECT_EQ(seen.frames, std::vector<std::string>{"abcde"});
    ZelMediaDecoderRelease(decoder);
    ZelMediaEncoderRelease(encoder);
}

/* An application's own callbacks on an encoder answer for the host: its delivery's result, handed the
   context the encoder delivered with, and its rate. */
TEST(MediaEncoderHost, TheApplicationsCallbacksAnswerInsteadOfTheSender)
{
    // Zeroed, so it starts with neither a sender nor callbacks.
    ZelMediaEncoder encoder{};
    const ZelDataBuffer packet{};
    const ZelEncodedFrameInfo info{};
    int32_t answer = 7, other = 3;
    EXPECT_EQ(ZelMediaEncoderHostDeliverFrame(&encoder, &packet, &info, &answer, 0), 0) << "no sender, no callback";
    EXPECT_EQ(ZelMediaEncoderHostGetSendRate(&encoder), 0u);
    // Returns the number its context points to, so the result shows which context was passed: 7
    // for answer, 3 for other.
    encoder.deliveryCallback = [](ZelMediaEncoder*, const ZelDataBuffer*, const ZelEncodedFrameInfo*, void* context) {
        return *static_cast<int32_t*>(context);
    };
    EXPECT_EQ(ZelMediaEncoderHostDeliverFrame(&encoder, &packet, &info, &answer, 0), 7);
    EXPECT_EQ(ZelMediaEncoderHostDeliverFrame(&encoder, &packet, &info, &other, 1), 3);
    // A negative result has to come back unchanged too.
    answer = -1;
    EXPECT_EQ(ZelMediaEncoderHostDeliverFrame(&encoder, &packet, &info, &answer, 0), -1);
    encoder.sendRateCallback = [](ZelMediaEncoder*, void* context) { return *static_cast<uint32_t*>(context); };
    uint32_t rate = 123456;
    // The rate callback takes its context from the encoder, while delivery gets one with each
    // call.
    encoder.sendRateContext = &rate;
    EXPECT_EQ(ZelMediaEncoderHostGetSendRate(&encoder), 123456u);
}

} // namespace QUILO_UNITY_ID
} // namespace
