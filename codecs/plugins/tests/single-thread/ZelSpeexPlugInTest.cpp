#include "codecs/plugins/ZelSpeexPlugIn.h"
#include "codecs/plugins/ZelAudioPlugIn.h"
#include "codecs/plugins/tests/PlugInTestSupport.h"

#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace plugintest;

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

/* Codec frames in a packet by libspeex's own frame loop; -1 when the stream is corrupt. */
int CodecFrames(const std::string& packet, int modeId)
{
    void* decoder = speex_decoder_init(speex_lib_get_mode(modeId));
    SpeexBits bits;
    speex_bits_init(&bits);
    speex_bits_read_from(&bits, packet.data(), (int)packet.size());
    spx_int16_t out[640];
    int frames = 0;
    for (;;)
    {
        int r = speex_decode_int(decoder, &bits, out);
        if (r == -1)
            break;
        if (r == -2)
        {
            frames = -1;
            break;
        }
        ++frames;
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
    return frames;
}

/* libspeex's own frame loop over a packet stream, from one decoder state. */
std::vector<int16_t> LibspeexDecode(const std::vector<Packet>& packets, int modeId)
{
    void* decoder = speex_decoder_init(speex_lib_get_mode(modeId));
    spx_int32_t frameSize = 0;
    speex_decoder_ctl(decoder, SPEEX_GET_FRAME_SIZE, &frameSize);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> out;
    std::vector<spx_int16_t> frame((size_t)frameSize);
    for (const Packet& p : packets)
    {
        speex_bits_read_from(&bits, p.bytes.data(), (int)p.bytes.size());
        while (speex_decode_int(decoder, &bits, frame.data()) == 0)
            out.insert(out.end(), frame.begin(), frame.end());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
    return out;
}

/* One narrowband codec frame per packet, from libspeex. */
std::vector<std::string> SpeexPackets(uint32_t count)
{
    void* encoder = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> voice = Voice(8000, 20 * count);
    std::vector<std::string> packets;
    char out[200];
    for (uint32_t i = 0; i < count; ++i)
    {
        speex_bits_reset(&bits);
        speex_encode_int(encoder, voice.data() + 160 * i, &bits);
        int n = speex_bits_write(&bits, out, sizeof out);
        packets.emplace_back(out, n);
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    return packets;
}

struct SpeexPlugIn : ::testing::Test
{
    ZelTestAllocator allocator;
    int encoderCategory = -1;
    int decoderCategory = -1;
    void SetUp() override
    {
        ASSERT_TRUE(ZelSpeexPlugInInitialize());
        encoderCategory = ZelLogFindCategory("ZelSpeexEncoderPlugIn");
        decoderCategory = ZelLogFindCategory("ZelSpeexDecoderPlugIn");
    }
    void TearDown() override { ZelSpeexPlugInUninitialize(); }
    static ZelSpeexEncoderPlugIn* Plug(Encoder& e)
    {
        return reinterpret_cast<ZelSpeexEncoderPlugIn*>(e.object);
    }
};

TEST_F(SpeexPlugIn, EachModeSendsTwoCodecFramesAPacketAndDecodesThemBack)
{
    struct Case
    {
        uint32_t rate;
        int modeId;
    } cases[] = {{8000, SPEEX_MODEID_NB}, {16000, SPEEX_MODEID_WB}, {32000, SPEEX_MODEID_UWB}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ZelSharedPtr medium = Medium("SPEEX", c.rate, 1, allocator.get());
        Encoder encoder(ZelSpeexEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
        ASSERT_NE(encoder.object, nullptr);
        ASSERT_TRUE(encoder.Send(Voice(c.rate, 200), c.rate, 1, 10, allocator.get()));
        ASSERT_EQ(encoder.sink.packets.size(), 5u);
        uint32_t perPacket = c.rate * 40 / 1000;
        EXPECT_EQ(encoder.sink.packets[0].info.timestampIncrement, 0u);
        for (size_t i = 1; i < 5; ++i)
            EXPECT_EQ(encoder.sink.packets[i].info.timestampIncrement, perPacket);
        for (const Packet& p : encoder.sink.packets)
            EXPECT_EQ(CodecFrames(p.bytes, c.modeId), 2);

        Decoder decoder(ZelSpeexDecoderPlugInGetOps(), &medium, nullptr, allocator.get());
        ASSERT_NE(decoder.object, nullptr);
        for (size_t i = 0; i < 5; ++i)
            ASSERT_TRUE(
                decoder.Decode(encoder.sink.packets[i].bytes, (uint16_t)(7 + i), 1000 + perPacket * i));
        ASSERT_EQ(decoder.sink.frames.size(), 10u);
        EXPECT_EQ(decoder.sink.frames[0].in16.size(), c.rate / 50);
        std::vector<int16_t> ours;
        for (const Frame& f : decoder.sink.frames)
            ours.insert(ours.end(), f.in16.begin(), f.in16.end());
        EXPECT_EQ(ours, LibspeexDecode(encoder.sink.packets, c.modeId));
        EXPECT_EQ(decoder.sink.frames[0].mime, "SPEEX");
        /* Packets of several codec frames never pass the one-frame timing test. */
        EXPECT_FALSE(decoder.sink.frames[0].discontinuous);
        EXPECT_TRUE(decoder.sink.frames[2].discontinuous);
        ZelSharedPtrDestruct(&medium);
    }
}

TEST_F(SpeexPlugIn, PacketIntervalsAndBitRates)
{
    ZelSharedPtr medium = Medium("SPEEX", 8000, 1, allocator.get());
    Encoder encoder(ZelSpeexEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    uint32_t low = 1, high = 1;
    encoder.ops->GetBitRateRange(encoder.object, &low, &high);
    EXPECT_EQ(encoder.ops->GetNominalBitRate(encoder.object), 0u);
    EXPECT_EQ(low + high, 0u);
    ASSERT_TRUE(encoder.Send(Voice(8000, 80), 8000, 1, 20, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 2u);
    EXPECT_EQ(Plug(encoder)->currentBitRate, 15000);
    EXPECT_EQ(encoder.ops->GetNominalBitRate(encoder.object), 27200u);
    EXPECT_EQ(encoder.ops->GetPreferredBitRate(encoder.object), 27200u);
    encoder.ops->GetBitRateRange(encoder.object, &low, &high);
    EXPECT_EQ(low, 27200u);
    EXPECT_EQ(high, 27200u);
    encoder.ops->SetTargetBitRate(encoder.object, 5000);
    EXPECT_EQ(Plug(encoder)->targetBitRate, 5000u);
    EXPECT_EQ(encoder.ops->GetNominalBitRate(encoder.object), 27200u);

    {
        ZelLogCapture errors(encoderCategory, {ZEL_LOGLEVEL_ERROR});
        for (uint32_t refused : {10u, 30u, 100u})
            EXPECT_FALSE(ZelSpeexEncoderPlugInSetPacketInterval(Plug(encoder), refused));
        EXPECT_TRUE(Contains(errors.Messages(), "Accepted packetization rates are 20, 40, 60, 80ms."));
    }
    encoder.ops->SetPacketInterval(encoder.object, 80);
    ASSERT_TRUE(encoder.Send(Voice(8000, 160), 8000, 1, 20, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 4u);
    EXPECT_EQ(CodecFrames(encoder.sink.packets[3].bytes, SPEEX_MODEID_NB), 4);
    Decoder decoder(ZelSpeexDecoderPlugInGetOps(), &medium, nullptr, allocator.get());
    for (size_t i = 0; i < encoder.sink.packets.size(); ++i)
        ASSERT_TRUE(decoder.Decode(encoder.sink.packets[i].bytes, (uint16_t)i, 320 * (uint32_t)i));
    std::vector<int16_t> ours;
    for (const Frame& f : decoder.sink.frames)
        ours.insert(ours.end(), f.in16.begin(), f.in16.end());
    EXPECT_EQ(ours, LibspeexDecode(encoder.sink.packets, SPEEX_MODEID_NB));
    EXPECT_EQ(encoder.sink.packets[3].info.timestampIncrement, 640u);
    ZelSharedPtrDestruct(&medium);
}

TEST_F(SpeexPlugIn, SignalTypePropertiesSetQualityTuningAndRateButAnswerFalse)
{
    ZelSharedPtr medium = Medium("SPEEX", 16000, 1, allocator.get());
    Encoder encoder(ZelSpeexEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ZelSpeexEncoderPlugIn* plug = Plug(encoder);
    ZelProperties properties;
    ZelPropertiesConstruct(&properties, allocator.get());
    EXPECT_FALSE(ZelSpeexEncoderPlugInSetProperties(plug, &properties));
    struct Case
    {
        const char* value;
        int32_t quality;
        spx_int32_t tuning;
    } cases[] = {{"other", 10, 0}, {"speech", 10, 0}, {"voice", 8, 20}};
    ZelLogCapture log(encoderCategory, {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO});
    for (const Case& c : cases)
    {
        ZelPropertyValue value;
        ZelPropertyValueConstructCStr(&value, c.value, ZEL_TRUE, allocator.get());
        ZelPropertiesSetValueCStr(&properties, "audio-signalType", &value);
        ZelPropertyValueDestruct(&value);
        EXPECT_FALSE(ZelSpeexEncoderPlugInSetProperties(plug, &properties)) << c.value;
        spx_int32_t tuning = -1;
        speex_encoder_ctl(plug->encoder, SPEEX_GET_PLC_TUNING, &tuning);
        EXPECT_EQ(plug->quality, c.quality) << c.value;
        EXPECT_EQ(tuning, c.tuning) << c.value;
    }
    EXPECT_TRUE(Contains(log.Messages(), "unrecognized signalType property speech"));
    EXPECT_TRUE(Contains(log.Messages(), "signalType property set to voice."));
    ZelPropertiesDestruct(&properties);
    ZelSharedPtrDestruct(&medium);
}

TEST_F(SpeexPlugIn, SilenceHeldBackUnderDtxNeverOverflowsAPacketAndKeepsTheClock)
{
    ZelSharedPtr medium = Medium("SPEEX", 8000, 1, allocator.get());
    Encoder encoder(ZelSpeexEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ZelSpeexEncoderPlugIn* plug = Plug(encoder);
    ASSERT_TRUE(encoder.Send(Voice(8000, 40), 8000, 1, 20, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 1u);
    /* A long silence: 6500 held-back silent frames (5 bits each, 4063 bytes) and their samples. */
    for (int i = 0; i < 6500; ++i)
    {
        speex_bits_pack(&plug->bits, 0, 1);
        speex_bits_pack(&plug->bits, 0, 4);
    }
    plug->pendingSamples += 6500 * 160;
    ASSERT_TRUE(encoder.Send(Voice(8000, 80), 8000, 1, 20, allocator.get()));
    const std::vector<Packet>& packets = encoder.sink.packets;
    ASSERT_EQ(packets.size(), 3u);
    for (const Packet& p : packets)
    {
        EXPECT_LE(p.bytes.size(), 4000u);
        EXPECT_EQ(CodecFrames(p.bytes, SPEEX_MODEID_NB), 2);
    }
    /* The dropped silence still moves the clock on, after the packet that replaced it. */
    EXPECT_EQ(packets[1].info.timestampIncrement, 320u);
    EXPECT_EQ(packets[2].info.timestampIncrement, 6500u * 160 + 320);
    ZelSharedPtrDestruct(&medium);
}

TEST_F(SpeexPlugIn, DtxAnswersWhetherTheCodecTookIt)
{
    ZelSharedPtr medium = Medium("SPEEX", 8000, 1, allocator.get());
    Encoder encoder(ZelSpeexEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    EXPECT_TRUE(ZelSpeexEncoderPlugInSetDiscontinuousTransmission(Plug(encoder), ZEL_TRUE));
    spx_int32_t dtx = 0;
    speex_encoder_ctl(Plug(encoder)->encoder, SPEEX_GET_DTX, &dtx);
    EXPECT_EQ(dtx, 1);
    ZelSharedPtrDestruct(&medium);
}

struct SpeexReceive : SpeexPlugIn
{
    ZelSharedPtr medium;
    std::unique_ptr<Decoder> decoder;
    std::vector<std::string> packets = SpeexPackets(20);
    void SetUp() override
    {
        SpeexPlugIn::SetUp();
        medium = Medium("SPEEX", 8000, 1, allocator.get());
        decoder.reset(new Decoder(ZelSpeexDecoderPlugInGetOps(), &medium, nullptr, allocator.get()));
        ASSERT_NE(decoder->object, nullptr);
    }
    void TearDown() override
    {
        decoder.reset();
        ZelSharedPtrDestruct(&medium);
        SpeexPlugIn::TearDown();
    }
    bool Receive(uint32_t i, bool marker = false)
    {
        return decoder->Decode(packets[i], (uint16_t)(300 + i), 160 * i, marker);
    }
};

TEST_F(SpeexReceive, UpToFourLostFramesAreConcealed)
{
    struct Case
    {
        uint32_t lost;
        size_t concealed;
    } cases[] = {{1, 1}, {3, 3}, {4, 4}, {5, 0}, {9, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lost);
        decoder.reset(new Decoder(ZelSpeexDecoderPlugInGetOps(), &medium, nullptr, allocator.get()));
        ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_WARNING});
        ASSERT_TRUE(Receive(0));
        ASSERT_TRUE(Receive(1 + c.lost));
        EXPECT_EQ(decoder->sink.frames.size(), 2 + c.concealed);
        EXPECT_FALSE(decoder->sink.frames.back().discontinuous);
        EXPECT_TRUE(Contains(log.Messages(), "Missing " + std::to_string(c.lost) + " packets"))
            << log.Messages()[0];
    }
}

TEST_F(SpeexReceive, LateAndMarkedPackets)
{
    ASSERT_TRUE(Receive(0));
    ASSERT_TRUE(Receive(1));
    {
        ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_WARNING});
        EXPECT_FALSE(Receive(0));
        EXPECT_TRUE(Contains(log.Messages(),
                             "speex decoder plugin Dropping an out of order packet, current/last: 300/302"));
    }
    /* A marked packet after a loss conceals nothing. */
    ASSERT_TRUE(Receive(4, true));
    EXPECT_EQ(decoder->sink.frames.size(), 3u);
    EXPECT_TRUE(decoder->sink.frames.back().discontinuous);
}

/* The timing test compares RTP timestamps as serial numbers: near the 32-bit wrap a packet that is ahead
   of the expected timestamp is still ahead, and one that is not ahead never counts as a loss. */
TEST_F(SpeexReceive, TheTimestampTestHoldsAcrossTheWrap)
{
    struct Case
    {
        uint32_t first, second;
        bool discontinuous;
    } cases[] = {
        {0xFFFFFF00u, 0x00000040u, true},  /* one frame skipped, the timestamp wraps */
        {0xFFFFFF60u, 0xFFFFFFF0u, false}, /* the expected timestamp wraps, this one does not pass it */
        {0xFFFFFF60u, 0x00000000u, false}, /* exactly as expected, at the wrap */
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.second);
        decoder.reset(new Decoder(ZelSpeexDecoderPlugInGetOps(), &medium, nullptr, allocator.get()));
        ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_DEBUG});
        ASSERT_TRUE(decoder->Decode(packets[0], 300, c.first));
        ASSERT_TRUE(decoder->Decode(packets[1], 301, c.second));
        ASSERT_EQ(decoder->sink.frames.size(), 2u);
        EXPECT_EQ(decoder->sink.frames.back().discontinuous, c.discontinuous);
        EXPECT_EQ(Contains(log.Messages(), "is missing 1 packets not reflected in the sequence numbers"),
                  c.discontinuous);
    }
}

TEST_F(SpeexReceive, ACorruptSecondFrameStopsThePacketAfterTheFirst)
{
    void* encoder = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> voice = Voice(8000, 20);
    speex_encode_int(encoder, voice.data(), &bits);
    speex_bits_pack(&bits, 0, 1); /* narrowband */
    speex_bits_pack(&bits, 9, 4); /* no such mode */
    char out[200];
    int n = speex_bits_write(&bits, out, sizeof out);
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);

    ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_WARNING});
    EXPECT_FALSE(decoder->Decode(std::string(out, n), 1, 0));
    EXPECT_EQ(decoder->sink.frames.size(), 1u);
    EXPECT_TRUE(Contains(log.Messages(), "speex decoder plugin Corrupt Stream"));
}

} // namespace QUILO_UNITY_ID
} // namespace
