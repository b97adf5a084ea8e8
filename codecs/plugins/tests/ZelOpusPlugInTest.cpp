/*
 * Drives the Opus encoder and decoder plug-ins through their operation tables and checks what
 * arrives in the collecting sinks of the Encoder and Decoder helpers: packets on one side, frames
 * on the other. Encoder tests push synthetic audio in with Send and read the packets back with
 * libopus or look directly at the plug-in's fields. Decoder tests hand over packets with chosen
 * sequence numbers and timestamps, and judge loss, reordering and jumps by the frames and log
 * lines that follow. The fixture must initialize the plug-in before a test looks up log categories
 * or creates objects, and uninitialize it last.
 */
#include "codecs/plugins/ZelOpusPlugIn.h"
#include "codecs/plugins/ZelAudioPlugIn.h"
#include "codecs/plugins/tests/PlugInTestSupport.h"

#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/ZelPropertyValue.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace plugintest;

// Nanoseconds, as the half-second limit of 500000000 in the idle test shows. The value outlives a
// test, so whoever installs ScriptedNow has to set it first.
ZelTime gNow = 0;
ZelTime ScriptedNow()
{
    return gNow;
}

// Substring match over the captured lines, so an expected text may be just the telling part of a
// longer message. It searches everything captured so far, not the latest line alone.
bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

/* 20 ms packets of 48 kHz mono speech straight from libopus. */
std::vector<std::string> OpusPackets(uint32_t count, int frameSamples = 960)
{
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    // With DTX off, each frame yields a normal packet, so index i stays tied to 20 ms steps even
    // where the voice is quiet.
    opus_encoder_ctl(encoder, OPUS_SET_DTX(0));
    // The length is in milliseconds: three frames of 2880 samples give 20 * 3 * 2880 / 960 + 20 =
    // 200 ms, or 9600 samples, of which the loop reads 8640. Multiplying before dividing keeps the
    // result exact, and the extra 20 ms keep the last read inside the buffer.
    std::vector<int16_t> voice = Voice(48000, 20 * count * frameSamples / 960 + 20);
    std::vector<std::string> packets;
    unsigned char out[4000];
    for (uint32_t i = 0; i < count; ++i)
    {
        int n = opus_encode(encoder, voice.data() + i * frameSamples, frameSamples, out, sizeof out);
        // The length is passed explicitly because packet bytes may contain zeros. A failed encode
        // gives an empty string rather than a skipped entry, which keeps the later indices in
        // place.
        packets.emplace_back((const char*)out, n > 0 ? n : 0);
    }
    opus_encoder_destroy(encoder);
    return packets;
}

// Fixture shared by the encoder and decoder tests. The allocator is a member, so it outlives
// whatever a test body creates from it.
struct OpusPlugIn : ::testing::Test
{
    ZelTestAllocator allocator;
    int encoderCategory = -1;
    int decoderCategory = -1;
    void SetUp() override
    {
        ASSERT_TRUE(ZelOpusPlugInInitialize());
        // The categories are looked up after initialization and kept as ids for ZelLogCapture;
        // they start at -1 so that an aborted SetUp does not leave a plausible id behind.
        encoderCategory = ZelLogFindCategory("ZelOpusEncoderPlugIn");
        decoderCategory = ZelLogFindCategory("ZelOpusDecoderPlugIn");
    }
    void TearDown() override
    {
        // Removes a scripted clock even if the test ended early on a failed assertion; otherwise
        // the next test would run on a frozen gNow.
        ZelAudioPlugInSetClock(nullptr);
        ZelOpusPlugInUninitialize();
    }
    // Views the opaque object behind the operation table as the concrete struct, so that tests can
    // check state the operations do not expose. Valid only for encoders made from
    // ZelOpusEncoderPlugInGetOps.
    ZelOpusEncoderPlugIn* Plug(Encoder& e) { return reinterpret_cast<ZelOpusEncoderPlugIn*>(e.object); }
};

TEST_F(OpusPlugIn, SpeechRoundTripsInFortyMillisecondPacketsWithTheRtpClockAtFortyEightKilohertz)
{
    ZelSharedPtr medium = Medium("OPUS", 16000, 1, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ASSERT_NE(encoder.object, nullptr);
    std::vector<int16_t> voice = Voice(16000, 400);
    // The voice goes in as 10 ms frames while packets hold 40 ms by default, so four frames fill a
    // packet and 400 ms make ten packets.
    ASSERT_TRUE(encoder.Send(voice, 16000, 1, 10, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 10u);
    // The increment is the distance from the start of the previous packet. The first has none, so
    // it carries 0 and the marker.
    EXPECT_EQ(encoder.sink.packets[0].info.timestampIncrement, 0u);
    EXPECT_TRUE(encoder.sink.packets[0].info.marker);
    for (size_t i = 1; i < encoder.sink.packets.size(); ++i)
    {
        // 40 ms at 48 kHz is 1920 ticks, although the same 40 ms are 640 samples at the 16 kHz
        // input rate.
        EXPECT_EQ(encoder.sink.packets[i].info.timestampIncrement, 1920u) << i;
        EXPECT_FALSE(encoder.sink.packets[i].info.marker) << i;
        EXPECT_EQ(encoder.sink.packets[i].info.protectionClass, 1u);
        EXPECT_EQ(encoder.sink.packets[i].info.captureTime, (ZelTime)i * 40000000) << i;
    }

    Decoder decoder(ZelOpusDecoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ASSERT_NE(decoder.object, nullptr);
    // An arbitrary start shows that the decoder's elapsed time follows the received timestamp and
    // not a count from zero. The increments are summed here to recreate the RTP timestamps a
    // sender would write.
    uint32_t timestamp = 5000;
    std::vector<uint32_t> timestamps;
    for (size_t i = 0; i < encoder.sink.packets.size(); ++i)
    {
        timestamp += encoder.sink.packets[i].info.timestampIncrement;
        timestamps.push_back(timestamp);
        // Sequence numbers start at 65530, so the cast wraps to 0 at i = 6. If the wrap were taken
        // for a gap or a late packet, the frame count or the discontinuity flags below would
        // differ.
        ASSERT_TRUE(decoder.Decode(encoder.sink.packets[i].bytes, (uint16_t)(65530 + i), timestamp));
    }
    ASSERT_EQ(decoder.sink.frames.size(), 10u);
    double energy = 0;
    for (size_t i = 0; i < decoder.sink.frames.size(); ++i)
    {
        const Frame& f = decoder.sink.frames[i];
        /* Without a receiver the elapsed time comes from the RTP timestamp, which counts at 48 kHz
           whatever rate the medium decodes at. */
        EXPECT_EQ(f.elapsed, (ZelTime)((uint64_t)timestamps[i] * 1000000000u / 48000)) << i;
        // 40 ms at the medium's 16 kHz. The first frame's elapsed time is 5000 * 1000000000 /
        // 48000 = 104166666 ns, worked out in 64 bits because the product does not fit in 32.
        EXPECT_EQ(f.samples.size(), 640u);
        EXPECT_EQ(f.rate, 16000u);
        EXPECT_EQ(f.mime, "OPUS");
        EXPECT_FALSE(f.discontinuous);
        for (float s : f.samples)
            energy += s * s;
    }
    // Mean square over 10 * 640 samples. Sizes and times alone would also pass for a decoder that
    // put out silence.
    EXPECT_GT(energy / 6400, 0.001);
    ZelSharedPtrDestruct(&medium);
}

TEST_F(OpusPlugIn, StereoFramesRebuildTheMonoEncoderForTwoChannels)
{
    ZelSharedPtr medium = Medium("OPUS", 48000, 2, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ASSERT_NE(encoder.object, nullptr);
    // The medium already says two channels, but the encoder stays mono until a stereo frame
    // arrives.
    EXPECT_EQ(Plug(encoder)->channels, 1u);
    EXPECT_EQ(encoder.ops->GetPreferredBitRate(encoder.object), 15000u + 24000u);
    // Rates passed through the operations include the header overhead, 15000 bps at the default
    // interval. The plug-in keeps the 64000 left for the codec, and that target has to survive the
    // rebuild for two channels.
    encoder.ops->SetTargetBitRate(encoder.object, 15000 + 64000);
    ASSERT_TRUE(encoder.Send(Voice(48000, 120, 2), 48000, 2, 20, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 3u);
    for (const Packet& p : encoder.sink.packets)
        EXPECT_EQ(opus_packet_get_nb_channels((const unsigned char*)p.bytes.data()), 2);
    EXPECT_EQ(Plug(encoder)->channels, 2u);
    EXPECT_EQ(Plug(encoder)->targetBitRate, 64000u);
    opus_int32 rate = 0;
    opus_encoder_ctl(Plug(encoder)->encoder, OPUS_GET_BITRATE(&rate));
    EXPECT_EQ(rate, 64000);

    /* Three channels cannot be encoded: the plug-in gives up for good. */
    ZelLogCapture errors(encoderCategory, {ZEL_LOGLEVEL_ERROR});
    EXPECT_FALSE(encoder.Send(Voice(48000, 20, 3), 48000, 3, 20, allocator.get()));
    // A valid stereo frame is refused now as well, because the failure before it set the invalid
    // flag.
    EXPECT_FALSE(encoder.Send(Voice(48000, 20, 2), 48000, 2, 20, allocator.get()));
    EXPECT_TRUE(Contains(errors.Messages(), "opus can only encode 1 or 2 channel data."));
    EXPECT_TRUE(Contains(errors.Messages(), "invalid object flag is set on the OPUS plugin"));
    ZelSharedPtrDestruct(&medium);
}

/* 20 ms set while mono is 960 samples; the first stereo frame makes it 1920, the size of the 40 ms mono
   wire frame: the wire frame must still be rebuilt for two channels, or the stereo encoder reads past it. */
TEST_F(OpusPlugIn, AnIntervalSetWhileMonoIsRebuiltForTheFirstStereoFrames)
{
    ZelSharedPtr medium = Medium("OPUS", 48000, 2, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ASSERT_NE(encoder.object, nullptr);
    // The interval is set before any audio, while the encoder is still mono; setting it after the
    // first stereo frame would not reach the case described above.
    encoder.ops->SetPacketInterval(encoder.object, 20);
    ASSERT_TRUE(encoder.Send(Voice(48000, 60, 2), 48000, 2, 20, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 3u);
    for (const Packet& p : encoder.sink.packets)
    {
        const unsigned char* bytes = (const unsigned char*)p.bytes.data();
        EXPECT_EQ(opus_packet_get_nb_channels(bytes), 2);
        // libopus counts samples per channel, so a 20 ms stereo packet reports 960 and not 1920.
        EXPECT_EQ(opus_packet_get_nb_samples(bytes, (opus_int32)p.bytes.size(), 48000), 960);
    }
    ZelSharedPtrDestruct(&medium);
}

TEST_F(OpusPlugIn, PacketIntervalChangesTakeEffectAtTheNextFrame)
{
    ZelSharedPtr medium = Medium("OPUS", 48000, 1, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ZelOpusEncoderPlugIn* plug = Plug(encoder);
    {
        ZelLogCapture errors(encoderCategory, {ZEL_LOGLEVEL_ERROR});
        // None of these is an accepted interval, and a refusal must leave the current 40 ms in
        // force, as the check after this block confirms.
        for (uint32_t refused : {0u, 5u, 30u, 80u})
            EXPECT_FALSE(ZelOpusEncoderPlugInSetPacketInterval(plug, refused)) << refused;
        EXPECT_TRUE(Contains(errors.Messages(), "Accepted packetization rates are 10, 20, 40, 60ms."));
    }
    EXPECT_EQ(plug->packetInterval, 40u);
    /* 20 ms held in the 40 ms repacketizer go out as the first 20 ms packet. */
    ASSERT_TRUE(encoder.Send(Voice(48000, 20), 48000, 1, 20, allocator.get()));
    EXPECT_TRUE(encoder.sink.packets.empty());
    encoder.ops->SetPacketInterval(encoder.object, 20);
    ASSERT_TRUE(encoder.Send(Voice(48000, 60), 48000, 1, 20, allocator.get()));
    // The 20 ms held back plus the 60 ms just sent make four packets of 20 ms. Losing the held
    // audio at the switch would leave three.
    ASSERT_EQ(encoder.sink.packets.size(), 4u);
    for (const Packet& p : encoder.sink.packets)
        EXPECT_EQ(opus_packet_get_nb_samples((const unsigned char*)p.bytes.data(), (opus_int32)p.bytes.size(),
                                             48000),
                  960);
    encoder.ops->SetPacketInterval(encoder.object, 60);
    ASSERT_TRUE(encoder.Send(Voice(48000, 120), 48000, 1, 20, allocator.get()));
    ASSERT_EQ(encoder.sink.packets.size(), 6u);
    EXPECT_EQ(opus_packet_get_nb_samples((const unsigned char*)encoder.sink.packets[5].bytes.data(),
                                         (opus_int32)encoder.sink.packets[5].bytes.size(), 48000),
              2880);
    // Packet 4 is the first 60 ms packet, so packet 5 starts 60 * 48 = 2880 ticks after it. Packet
    // 4 itself follows a 20 ms packet, which is why the longer increment is checked on packet 5.
    EXPECT_EQ(encoder.sink.packets[5].info.timestampIncrement, 2880u);
    ZelSharedPtrDestruct(&medium);
}

TEST_F(OpusPlugIn, SilenceUnderDtxIsNotSentAndTheNextPacketCarriesTheMarkerAndTheElapsedTime)
{
    ZelSharedPtr medium = Medium("OPUS", 48000, 1, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    encoder.ops->SetPacketInterval(encoder.object, 20);
    std::vector<int16_t> signal = Voice(48000, 400);
    // The signal is mono, so its size is also its length in 48 kHz ticks: 19200 + 96000 + 19200 =
    // 134400, or 140 frames of 20 ms.
    signal.resize(signal.size() + 48000 * 2, 0); /* 2 s of digital silence */
    std::vector<int16_t> more = Voice(48000, 400);
    signal.insert(signal.end(), more.begin(), more.end());
    ASSERT_TRUE(encoder.Send(signal, 48000, 1, 20, allocator.get()));
    const std::vector<Packet>& packets = encoder.sink.packets;
    ASSERT_LT(packets.size(), signal.size() / 960);
    uint32_t total = 0;
    int markers = 0;
    for (const Packet& p : packets)
    {
        // When libopus has nothing to send under DTX it returns a packet of at most two bytes.
        // Those must be held back by the plug-in.
        EXPECT_GT(p.bytes.size(), 2u);
        total += p.info.timestampIncrement;
        markers += p.info.marker;
    }
    // One marker for the first packet and at least one for the packet that resumes after the
    // silence.
    EXPECT_GE(markers, 2);
    /* The RTP clock covers the silence too: the last packet starts 20 ms before the end. */
    EXPECT_EQ(total, (uint32_t)signal.size() - 960);
    ZelSharedPtrDestruct(&medium);
}

TEST_F(OpusPlugIn, TargetBitRatesMustLeaveRoomForHeadersAndStayInTheCodecsRange)
{
    ZelSharedPtr medium = Medium("OPUS", 48000, 1, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ZelOpusEncoderPlugIn* plug = Plug(encoder);
    uint32_t low = 0, high = 0;
    encoder.ops->GetBitRateRange(encoder.object, &low, &high);
    // At the default 40 ms interval, 15000 bps of overhead are added to the codec's own figures:
    // 6000 + 15000 at the bottom, 512000 + 15000 at the top, and 24000 + 15000 for the nominal
    // rate.
    EXPECT_EQ(low, 21000u);
    EXPECT_EQ(high, 527000u);
    EXPECT_EQ(encoder.ops->GetNominalBitRate(encoder.object), 39000u);

    encoder.ops->SetPacketInterval(encoder.object, 20);
    ASSERT_TRUE(encoder.Send(Voice(48000, 60), 48000, 1, 20, allocator.get()));
    // The overhead estimate depends on the packet duration. Shorter packets mean more headers per
    // second, so the 24400 in the cases below holds only once 20 ms packets have been sent.
    ASSERT_EQ(plug->lastPacketSamples, 960u);
    ZelLogCapture log(encoderCategory, {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO});
    // One request per row. A target of 0 means the stored target is not checked for that row, and
    // a null message means the call must log nothing.
    struct Case
    {
        // Total rate including headers, so 64400 leaves 64400 - 24400 = 40000 for the codec.
        // 600000 leaves 575600, above the 512000 limit.
        uint32_t bits;
        uint32_t target; /* after the call */
        const char* message;
    } cases[] = {
        {0, 0, nullptr},
        {20000, 0, "Invalid target Opus bitrate: 20000, less than header overhead estimated at 24400 bps"},
        {600000, 0, "Invalid target Opus bitrate: 575600 (600000 including 24400 header overhead)"},
        {24400 + 499, 0, "Invalid target Opus bitrate: 499 (24899 including 24400 header overhead)"},
        {64400, 40000,
         "Opus plug-in target bit rate set to 40000 (64400 including 24400 header overhead) (bps)"},
        {24400 + 512000, 512000, "Opus plug-in target bit rate set to 512000"},
    };
    for (const Case& c : cases)
    {
        // The capture keeps growing over the rows, so silence is shown by an unchanged count and
        // not by an empty list.
        size_t before = log.Messages().size();
        encoder.ops->SetTargetBitRate(encoder.object, c.bits);
        if (c.target != 0)
            EXPECT_EQ(plug->targetBitRate, c.target) << c.bits;
        if (c.message == nullptr)
            EXPECT_EQ(log.Messages().size(), before) << c.bits;
        else
            EXPECT_TRUE(Contains(log.Messages(), c.message)) << c.bits;
    }
    EXPECT_EQ(plug->targetBitRate, 512000u);
    ZelSharedPtrDestruct(&medium);
}

TEST_F(OpusPlugIn, TheRangeIsEmptyHalfASecondAfterTheLastFrame)
{
    // Installed before the encoder is created, so that the time of its last frame comes from gNow.
    ZelAudioPlugInSetClock(ScriptedNow);
    gNow = 1000000000;
    ZelSharedPtr medium = Medium("OPUS", 48000, 1, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ASSERT_TRUE(encoder.Send(Voice(48000, 20), 48000, 1, 20, allocator.get()));
    // Offsets from the frame sent at one second. The limit is exclusive: exactly 500000000 ns
    // still counts as active and one nanosecond more is idle. A clock that steps back 5 ms must
    // not look like a huge unsigned age.
    struct Case
    {
        ZelTime after;
        bool idle;
    } cases[] = {{-5000000, false}, {0, false}, {500000000, false}, {500000001, true}, {2000000000, true}};
    for (const Case& c : cases)
    {
        gNow = 1000000000 + c.after;
        // Started at 1 so that an idle result has to be written by the call.
        uint32_t low = 1, high = 1;
        encoder.ops->GetBitRateRange(encoder.object, &low, &high);
        EXPECT_EQ(low == 0 && high == 0, c.idle) << c.after;
    }
    ZelSharedPtrDestruct(&medium);
}

/* The resource manager reads the rates on its own thread while the sender encodes, mono then stereo:
   what the getters read is what encoding writes (the thread checker's stage sees the two meet). */
TEST_F(OpusPlugIn, RateGettersRunBesideEncoding)
{
    ZelSharedPtr medium = Medium("OPUS", 48000, 2, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    std::atomic<bool> done{false};
    std::atomic<uint32_t> reads{0};
    std::thread manager([&] {
        // Each round calls the three getters once and counts itself only when finished, which the
        // wait further down relies on.
        while (!done.load())
        {
            uint32_t low = 0, high = 0;
            encoder.ops->GetBitRateRange(encoder.object, &low, &high);
            EXPECT_GE(encoder.ops->GetNominalBitRate(encoder.object), 6000u);
            EXPECT_GE(encoder.ops->GetPreferredBitRate(encoder.object), 24000u);
            ++reads;
            std::this_thread::yield();
        }
    });
    // Going from mono to stereo and back makes the channel count change twice while the getters
    // run.
    for (uint32_t channels : {1u, 2u, 1u})
        ASSERT_TRUE(encoder.Send(Voice(48000, 200, channels), 48000, channels, 20, allocator.get()));
    /* At least one round of reads after the last frame, so that the two overlap however they are
       scheduled. */
    const uint32_t before = reads.load();
    // Waiting for two more rounds is deliberate. The first to finish may have begun before the
    // count was read, but the second must have started after it, and so after the last frame.
    while (reads.load() < before + 2)
        std::this_thread::yield();
    // Must come before the join, since the manager leaves its loop only when it sees the flag.
    done = true;
    manager.join();
    ZelSharedPtrDestruct(&medium);
}

// The return value says nothing about whether a property was applied, so the result is read back
// from libopus instead.
TEST_F(OpusPlugIn, SignalTypePropertiesSwitchVoiceAndMusicButAlwaysAnswerFalse)
{
    ZelSharedPtr medium = Medium("OPUS", 48000, 1, allocator.get());
    Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
    ZelOpusEncoderPlugIn* plug = Plug(encoder);
    ZelProperties properties;
    ZelPropertiesConstruct(&properties, allocator.get());
    EXPECT_FALSE(ZelOpusEncoderPlugInSetProperties(plug, &properties));
    // The match is case sensitive: "Voice" is handled like an unknown value, with music and no
    // DTX. The lower-case row comes last, so it has to switch an encoder that is on music back to
    // voice.
    struct Case
    {
        const char* value;
        opus_int32 signal;
        opus_int32 dtx;
    } cases[] = {
        {"other", OPUS_SIGNAL_MUSIC, 0}, {"Voice", OPUS_SIGNAL_MUSIC, 0}, {"voice", OPUS_SIGNAL_VOICE, 1}};
    ZelLogCapture log(encoderCategory, {ZEL_LOGLEVEL_WARNING});
    for (const Case& c : cases)
    {
        ZelPropertyValue value;
        ZelPropertyValueConstructCStr(&value, c.value, ZEL_TRUE, allocator.get());
        ZelPropertiesSetValueCStr(&properties, "audio-signalType", &value);
        ZelPropertyValueDestruct(&value);
        EXPECT_FALSE(ZelOpusEncoderPlugInSetProperties(plug, &properties)) << c.value;
        // Neither start value is one the table expects, so a query that wrote nothing could not
        // pass.
        opus_int32 signal = 0, dtx = -1;
        opus_encoder_ctl(plug->encoder, OPUS_GET_SIGNAL(&signal));
        opus_encoder_ctl(plug->encoder, OPUS_GET_DTX(&dtx));
        EXPECT_EQ(signal, c.signal) << c.value;
        EXPECT_EQ(dtx, c.dtx) << c.value;
    }
    EXPECT_TRUE(Contains(log.Messages(), "unrecognized signalType property Voice"));
    ZelPropertiesDestruct(&properties);
    ZelSharedPtrDestruct(&medium);
}

// Adds a 48 kHz mono decoder and 60 ready-made packets of 20 ms to the base fixture. Packets come
// straight from libopus, so these tests do not depend on the encoder plug-in.
struct OpusReceive : OpusPlugIn
{
    ZelSharedPtr medium;
    std::unique_ptr<Decoder> decoder;
    std::vector<std::string> packets = OpusPackets(60);
    void SetUp() override
    {
        // The base part runs first because the decoder can be created only after the plug-in is
        // initialized.
        OpusPlugIn::SetUp();
        medium = Medium("OPUS", 48000, 1, allocator.get());
        decoder.reset(new Decoder(ZelOpusDecoderPlugInGetOps(), &medium, nullptr, allocator.get()));
        ASSERT_NE(decoder->object, nullptr);
    }
    void TearDown() override
    {
        // Torn down in the reverse order of SetUp: the decoder goes before its medium, and both
        // before the plug-in is uninitialized.
        decoder.reset();
        ZelSharedPtrDestruct(&medium);
        OpusPlugIn::TearDown();
    }
    /* Packet i as sequence 100 + i and timestamp 960 i. */
    bool Receive(uint32_t i, bool marker = false)
    {
        // Only the payload index wraps around; the sequence number and timestamp keep counting, so
        // any i describes a consistent stream position.
        return decoder->Decode(packets[i % packets.size()], (uint16_t)(100 + i), 960 * i, marker);
    }
};

TEST_F(OpusReceive, ALostPacketIsRebuiltFromTheNextOnesRedundancy)
{
    ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(Receive(0));
    ASSERT_TRUE(Receive(1));
    ASSERT_TRUE(Receive(3)); /* 2 lost */
    // Three packets give four frames: the gap between sequence 101 and 103 is filled by one frame
    // at timestamp 2 * 960 = 1920, delivered before packet 3 and not flagged as a break.
    ASSERT_EQ(decoder->sink.frames.size(), 4u);
    for (const Frame& f : decoder->sink.frames)
    {
        EXPECT_EQ(f.samples.size(), 960u);
        EXPECT_FALSE(f.discontinuous);
    }
    EXPECT_TRUE(Contains(log.Messages(), "opus decoder plugin Concealing 960 samples with timestamp:1920"));
    EXPECT_TRUE(
        Contains(log.Messages(), "1 packets missing, attempted to conceal 1, successfully concealed 1."));
}

TEST_F(OpusReceive, AtMostHalfASecondIsConcealed)
{
    ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(Receive(0));
    ASSERT_TRUE(Receive(41)); /* 40 lost */
    // Sequence 100 is followed by 141, so 40 are missing. Concealment stops at 25 frames of 20 ms,
    // which is 500 ms, leaving 1 + 25 + 1 = 27 frames.
    EXPECT_EQ(decoder->sink.frames.size(), 1u + 25u + 1u);
    EXPECT_TRUE(
        Contains(log.Messages(), "40 packets missing, attempted to conceal 25, successfully concealed 25."));
}

TEST_F(OpusReceive, ATimestampJumpWithoutASequenceGapIsADiscontinuity)
{
    ASSERT_TRUE(Receive(0));
    // Sequence 101 is the expected one, but its timestamp is 5760 where 960 would follow: a jump
    // of 4800 ticks, or 100 ms, with no lost packet to explain it.
    ASSERT_TRUE(decoder->Decode(packets[1], 101, 960 * 6));
    ASSERT_EQ(decoder->sink.frames.size(), 2u);
    EXPECT_TRUE(decoder->sink.frames[1].discontinuous);
    /* The jump resynchronised the timing: the next packet follows on. */
    ASSERT_TRUE(decoder->Decode(packets[2], 102, 960 * 7));
    ASSERT_EQ(decoder->sink.frames.size(), 3u);
    EXPECT_FALSE(decoder->sink.frames[2].discontinuous);
}

/* Timestamps start anywhere and wrap at 2^32: a jump is judged by its distance, not by which side of the
   wrap each timestamp lies. */
TEST_F(OpusReceive, TimestampJumpsAcrossTheWrapAreDiscontinuities)
{
    // The first packet is at 0xFFFFF880, and adding 960 (0x3C0) gives 0xFFFFFC40, the expected
    // second timestamp. The other row, 960, lies 1920 ticks beyond that once the subtraction
    // wraps, yet it is far smaller as a plain number.
    const struct
    {
        uint32_t second;
        bool discontinuous;
    } cases[] = {
        {0xFFFFFC40u, false},       /* the next packet, still before the wrap */
        {0x00000000u + 960u, true}, /* two packets' worth later, past the wrap */
    };
    for (const auto& c : cases)
    {
        // A new decoder for each row, because the timing learned from the previous row would make
        // the first packet itself look like a jump.
        decoder.reset(new Decoder(ZelOpusDecoderPlugInGetOps(), &medium, nullptr, allocator.get()));
        ASSERT_TRUE(decoder->Decode(packets[0], 100, 0xFFFFF880u));
        ASSERT_TRUE(decoder->Decode(packets[1], 101, c.second));
        ASSERT_EQ(decoder->sink.frames.size(), 2u);
        EXPECT_EQ(decoder->sink.frames[1].discontinuous, c.discontinuous) << std::hex << c.second;
    }
}

TEST_F(OpusReceive, LatePacketsAreDroppedAndLeaveTheTrackingAsItWas)
{
    ASSERT_TRUE(Receive(0));
    ASSERT_TRUE(Receive(1));
    ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_WARNING});
    EXPECT_FALSE(Receive(0));
    EXPECT_TRUE(Contains(log.Messages(), "expected next RTP sequence number 102, received 100"));
    // Passes as the next in order only if the refused packet did not move the expected sequence
    // number back from 102.
    ASSERT_TRUE(Receive(2));
    EXPECT_EQ(decoder->sink.frames.size(), 3u);
    /* A marked packet resynchronises wherever it lands. */
    ASSERT_TRUE(decoder->Decode(packets[3], 7, 90000, true));
    EXPECT_TRUE(decoder->sink.frames.back().discontinuous);
    ASSERT_TRUE(decoder->Decode(packets[4], 8, 90960));
    EXPECT_EQ(decoder->sink.frames.size(), 5u);
}

TEST_F(OpusReceive, PacketsWithoutAReadableDurationAreRefusedBeforeTheTimingUsesThem)
{
    ASSERT_TRUE(Receive(0));
    ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_WARNING});
    // Lengths are given explicitly because a string built from a plain literal would end at the
    // first zero byte.
    const std::string unreadable[] = {std::string(), std::string("\x03", 1), std::string("\x03\x00", 2),
                                      std::string("\xff\xff\xff", 3)};
    for (const std::string& bytes : unreadable)
        EXPECT_FALSE(decoder->Decode(bytes, 101, 960)) << bytes.size();
    // One warning for each of the four refusals.
    EXPECT_EQ(log.Messages().size(), 4u);
    /* Nothing moved: 101 is still the next packet, with no gap to conceal. */
    ASSERT_TRUE(Receive(1));
    EXPECT_EQ(decoder->sink.frames.size(), 2u);
}

/* A packet that carries no payload still counts in the sequence: its number is not taken for a loss. */
TEST_F(OpusReceive, APacketWithoutPayloadIsRefusedButItsNumberIsTracked)
{
    ASSERT_TRUE(Receive(0));
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator.get());
    header.sequenceNumber = 101;
    header.timestamp = 960;
    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    // Called through the operation table so that the header can be paired with an empty buffer
    // pointer. Unlike a packet with an unreadable duration, this one does advance the expected
    // sequence number to 102.
    EXPECT_FALSE(decoder->ops->Decode(decoder->object, &header, &empty));
    ZelRtpHeaderDestruct(&header);
    // Capture starts after the refusal, so the empty log speaks only for the next packet: any
    // concealment for 101 would show here and as a third frame.
    ZelLogCapture log(decoderCategory, {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(Receive(2));
    EXPECT_EQ(decoder->sink.frames.size(), 2u);
    EXPECT_TRUE(log.Messages().empty());
}

TEST_F(OpusReceive, ChangingPacketDurationsDecodeAtTheirOwnSize)
{
    std::vector<std::string> longer = OpusPackets(3, 2880);
    ASSERT_TRUE(Receive(0));
    // Each timestamp advances by the duration of the packet before it: 960 after the 20 ms packet,
    // then 2880 after each 60 ms one, giving 960, 3840 and 6720. The decoder therefore has to take
    // the size from each packet rather than from the first.
    ASSERT_TRUE(decoder->Decode(longer[0], 101, 960));
    ASSERT_TRUE(decoder->Decode(longer[1], 102, 960 + 2880));
    ASSERT_TRUE(decoder->Decode(packets[0], 103, 960 + 2 * 2880));
    ASSERT_EQ(decoder->sink.frames.size(), 4u);
    EXPECT_EQ(decoder->sink.frames[0].samples.size(), 960u);
    EXPECT_EQ(decoder->sink.frames[1].samples.size(), 2880u);
    EXPECT_EQ(decoder->sink.frames[2].samples.size(), 2880u);
    EXPECT_EQ(decoder->sink.frames[3].samples.size(), 960u);
}

/* Ten seconds of a 440 Hz tone at -13 dBFS, steady or in syllable-like bursts (280 ms of every 500). */
std::vector<int16_t> Tone(bool bursts)
{
    std::vector<int16_t> signal(48000 * 10);
    for (size_t i = 0; i < signal.size(); ++i)
    {
        // Position within the 500 ms cycle. The level rises over 20 ms, holds until 280 ms, falls
        // until 300 ms and is zero for the last 200 ms; at t = 0.005 the envelope is 0.25.
        double t = fmod(i / 48000.0, 0.5);
        double envelope = !bursts ? 1 : t < 0.02 ? t / 0.02 : t < 0.28 ? 1 : t < 0.3 ? (0.3 - t) / 0.02 : 0;
        // The phase runs on i rather than t, so the tone is continuous across cycles. A peak of
        // 0.3 is about 0.21 RMS, which is where the -13 dBFS comes from.
        signal[i] = (int16_t)(0.3 * 32767 * envelope * sin(2 * M_PI * 440.0 * i / 48000.0));
    }
    return signal;
}

/* Under the voice setting's DTX a steady tone is background noise, sent only as rare comfort-noise
   updates, while the same tone in bursts, or steady under the other signal type, is sent whole. */
TEST_F(OpusPlugIn, DtxKeepsBackASteadyToneOnlyUnderTheVoiceSetting)
{
    struct Case
    {
        const char* signalType;
        bool bursts;
        // True when every 20 ms frame after the first second must arrive as a packet, including
        // those in the 200 ms gaps of the bursts.
        bool whole;
    } cases[] = {{"voice", false, false}, {"voice", true, true}, {"other", false, true}};
    for (const Case& c : cases)
    {
        // Names the row in any failure message, as the checks inside the loop are the same for all
        // three.
        SCOPED_TRACE(std::string(c.signalType) + (c.bursts ? " bursts" : " steady"));
        ZelSharedPtr medium = Medium("OPUS", 48000, 1, allocator.get());
        Encoder encoder(ZelOpusEncoderPlugInGetOps(), &medium, nullptr, allocator.get());
        encoder.ops->SetPacketInterval(encoder.object, 20);
        ZelProperties properties;
        ZelPropertiesConstruct(&properties, allocator.get());
        ZelPropertyValue value;
        ZelPropertyValueConstructCStr(&value, c.signalType, ZEL_TRUE, allocator.get());
        ZelPropertiesSetValueCStr(&properties, "audio-signalType", &value);
        ZelPropertyValueDestruct(&value);
        // The result is ignored on purpose: it is false even when the signal type is applied.
        ZelOpusEncoderPlugInSetProperties(Plug(encoder), &properties);
        ZelPropertiesDestruct(&properties);
        ASSERT_TRUE(encoder.Send(Tone(c.bursts), 48000, 1, 20, allocator.get()));
        /* The first second is spent on the encoder's own start and hangover. */
        int packets = 0;
        // Capture times are in nanoseconds from the start of the signal, so this counts packets
        // from the remaining nine seconds. At 50 packets a second a whole signal gives 450, while
        // the held-back tone may give at most 45.
        for (const Packet& p : encoder.sink.packets)
            packets += p.info.captureTime >= 1000000000 ? 1 : 0;
        if (c.whole)
            EXPECT_EQ(packets, 9 * 50);
        else
            EXPECT_LE(packets, 9 * 5);
        ZelSharedPtrDestruct(&medium);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
