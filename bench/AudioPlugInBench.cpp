/* The audio plug-ins per 20 ms of speech beside bare libopus and libspeex calls with the plug-ins'
   settings: SendFrame against the encode call, Decode against the decode call. Ratio above 1: the
   plug-in is faster. */
#include "BenchSupport.h"

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "audio/ZelAudioFrame.h"
#include "codecs/plugins/ZelOpusPlugIn.h"
#include "codecs/plugins/ZelSpeexPlugIn.h"

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <speex/speex.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

const uint32_t kFrames_ = 100; /* 2 s of speech, cycled */

// The three sines sum to at most 1 and the envelope peaks at 1, so samples stay within 0.3 *
// 32767, about 9830, and the cast cannot overflow. The pitch swings between 110 and 170 Hz. At
// 48000 Hz a frame is 960 samples and the whole signal 96000.
std::vector<int16_t> Voice_(uint32_t rate)
{
    uint32_t n = rate / 50 * kFrames_;
    std::vector<int16_t> out(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        double t = (double)i / rate;
        double f0 = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
        double v = 0.5 * std::sin(2 * M_PI * f0 * t) + 0.3 * std::sin(2 * M_PI * 2.3 * f0 * t) +
                   0.2 * std::sin(2 * M_PI * 5.1 * f0 * t);
        out[i] = (int16_t)(0.3 * (0.55 + 0.45 * std::sin(2 * M_PI * 3.1 * t)) * v * 32767);
    }
    return out;
}

// The caller owns the returned pointer and must destruct it, which the callers here do after
// releasing the encoder or decoder made from it.
ZelSharedPtr Medium_(const char* name, uint32_t rate)
{
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Audio, name, ZelAllocatorGetDefault());
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = rate;
    ZelSharedPtr_ZelMediaGet(&medium)->channels = 1;
    return medium;
}

// Each frame covers rate / 50 samples, and its byte size is twice that for 16-bit mono: 960
// samples and 1920 bytes at 48000 Hz. The vector does not destruct what ZelAudioFrameConstruct set
// up, so the caller must call ZelAudioFrameDestruct on each element.
std::vector<ZelAudioFrame> Frames_(uint32_t rate)
{
    std::vector<int16_t> voice = Voice_(rate);
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    std::vector<ZelAudioFrame> frames(kFrames_);
    uint32_t step = rate / 50;
    for (uint32_t i = 0; i < kFrames_; ++i)
        ZelAudioFrameConstruct(&frames[i], &in16, voice.data() + i * step, step * 2, step, rate, 1, NULL,
                               ZelAllocatorGetDefault());
    return frames;
}

// Discards the packet, so that SendFrame_ does not time any storing of the output.
int32_t DropPacket_(ZelMediaEncoder*, const ZelDataBuffer*, const ZelEncodedFrameInfo*, void*) { return 0; }
ZelBool DropFrame_(const ZelSharedPtr*, void*)
{
    return ZEL_TRUE;
}

/* Packets of the plug-in's encoder, one per 20 ms. */
std::vector<std::string>* gCollect_ = nullptr;
// Copies the payload by pointer and size, so zero bytes inside a packet are kept and the copy
// outlives the callback. gCollect_ must point to a live vector whenever this runs.
int32_t KeepPacket_(ZelMediaEncoder*, const ZelDataBuffer* packet, const ZelEncodedFrameInfo*, void*)
{
    gCollect_->emplace_back((const char*)packet->data, packet->size);
    return 0;
}

// Sends the whole test signal through a fresh encoder and gathers what KeepPacket_ receives. Both
// the plug-in and the library decode benchmarks take their input from here, so they decode the
// same kind of stream.
std::vector<std::string> Packets_(const ZelMediaEncoderOps* ops, const char* name, uint32_t rate)
{
    ZelSharedPtr medium = Medium_(name, rate);
    ZelMediaEncoder* encoder = ops->Construct(NULL, &medium, NULL, NULL, ZelAllocatorGetDefault());
    ops->SetPacketInterval(encoder, 20);
    encoder->deliveryCallback = KeepPacket_;
    std::vector<std::string> packets;
    // Must be set before the first SendFrame, since KeepPacket_ has no other way to reach the
    // vector. It points to a local, so it is of use only during this call.
    gCollect_ = &packets;
    std::vector<ZelAudioFrame> frames = Frames_(rate);
    for (ZelAudioFrame& f : frames)
    {
        ops->SendFrame(encoder, &f);
        ZelAudioFrameDestruct(&f);
    }
    ZelMediaEncoderRelease(encoder);
    ZelSharedPtrDestruct(&medium);
    return packets;
}

// Construction and frame building stay outside the timed loop. One encoder serves all iterations,
// so its state carries over from frame to frame as in a running call.
void SendFrame_(benchmark::State& state, const ZelMediaEncoderOps* ops, const char* name, uint32_t rate)
{
    ZelSharedPtr medium = Medium_(name, rate);
    ZelMediaEncoder* encoder = ops->Construct(NULL, &medium, NULL, NULL, ZelAllocatorGetDefault());
    ops->SetPacketInterval(encoder, 20);
    encoder->deliveryCallback = DropPacket_;
    std::vector<ZelAudioFrame> frames = Frames_(rate);
    size_t i = 0;
    for (auto _ : state)
    {
        ops->SendFrame(encoder, &frames[i]);
        // Goes back to frame 0 after the last one, so the 100 frames serve any number of
        // iterations.
        i = (i + 1) % frames.size();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    for (ZelAudioFrame& f : frames)
        ZelAudioFrameDestruct(&f);
    ZelMediaEncoderRelease(encoder);
    ZelSharedPtrDestruct(&medium);
}

// Encodes the packets first, wraps each as a media frame behind a shared pointer, and then times
// only the header update and Decode. The parameter rate sets up the medium and the test signal,
// while clock drives the RTP timestamps.
void Decode_(benchmark::State& state, const ZelMediaDecoderOps* ops, const ZelMediaEncoderOps* encoderOps,
             const char* name, uint32_t rate, uint32_t clock)
{
    std::vector<std::string> packets = Packets_(encoderOps, name, rate);
    ZelSharedPtr medium = Medium_(name, rate);
    ZelMediaDecoder* decoder = ops->Construct(NULL, &medium, NULL, NULL, ZelAllocatorGetDefault());
    decoder->deliveryCallback = DropFrame_;
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, "#PKT");
    std::vector<ZelSharedPtr> frames(packets.size());
    // Sized once and never resized, because the shared pointers made below hold the addresses of
    // these elements.
    std::vector<ZelMediaFrameImpl> records(packets.size());
    for (size_t k = 0; k < packets.size(); ++k)
    {
        ZelMediaFrameImplConstruct(&records[k], packets[k].data(), (uint32_t)packets[k].size(), &format,
                                   ZEL_MEDIATYPE_Audio, NULL, ZelAllocatorGetDefault());
        // The deleter does nothing because the records vector owns the storage; the clean-up loop
        // destructs each record itself.
        ZelSharedPtr_ZelMediaFrameImplConstruct(
            &frames[k], &records[k], [](void*, ZelAllocator*) {}, ZelAllocatorGetDefault());
    }
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    size_t i = 0;
    for (auto _ : state)
    {
        // The header moves on by one packet and 20 ms per iteration, 960 ticks at a 48000 Hz clock
        // or 320 at 16000. It does not go back when i wraps, so the first packet follows the last
        // as the next one in the stream.
        ++header.sequenceNumber;
        header.timestamp += clock / 50;
        ops->Decode(decoder, &header, &frames[i]);
        i = (i + 1) % frames.size();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    ZelRtpHeaderDestruct(&header);
    for (size_t k = 0; k < packets.size(); ++k)
    {
        // The pointer goes before the record it refers to.
        ZelSharedPtrDestruct(&frames[k]);
        ZelMediaFrameImplDestruct(&records[k]);
    }
    ZelMediaDecoderRelease(decoder);
    ZelSharedPtrDestruct(&medium);
}

// These settings have to stay equal to the plug-in's, otherwise the ratio would also measure a
// different encoding job. At 24000 bit/s a 20 ms packet averages about 60 bytes, and the
// constrained variable rate lets single packets differ. The caller destroys the encoder.
OpusEncoder* OpusEncoder_()
{
    int error = 0;
    OpusEncoder* e = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(e, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(e, OPUS_SET_VBR(1));
    opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(1));
    opus_encoder_ctl(e, OPUS_SET_DTX(1));
    return e;
}

void OpusEncode_(benchmark::State& state)
{
    OpusEncoder* e = OpusEncoder_();
    std::vector<int16_t> voice = Voice_(48000);
    // The samples are converted to floats before the loop, so this side's time covers the encode
    // call alone. Dividing by 32768 maps the 16-bit range into -1 to 1.
    std::vector<float> pcm(voice.begin(), voice.end());
    for (float& s : pcm)
        s /= 32768.0f;
    unsigned char out[4000];
    size_t i = 0;
    for (auto _ : state)
    {
        // The offset counts whole frames of 960 samples: the last, i = 99, starts at 95040 and
        // ends exactly at the 96000 samples of the signal.
        benchmark::DoNotOptimize(opus_encode_float(e, pcm.data() + 960 * i, 960, out, sizeof out));
        i = (i + 1) % kFrames_;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    opus_encoder_destroy(e);
}

void OpusDecode_(benchmark::State& state)
{
    std::vector<std::string> packets = Packets_(ZelOpusEncoderPlugInGetOps(), "OPUS", 48000);
    int error = 0;
    OpusDecoder* d = opus_decoder_create(48000, 1, &error);
    // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last, so a packet of any
    // duration fits.
    std::vector<float> pcm(5760);
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& p = packets[i];
        benchmark::DoNotOptimize(
            opus_decode_float(d, (const unsigned char*)p.data(), (opus_int32)p.size(), pcm.data(), 5760, 0));
        i = (i + 1) % packets.size();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    opus_decoder_destroy(d);
}

// A wideband frame is 320 samples, 20 ms at 16 kHz, so each iteration encodes one frame and writes
// it out as one packet.
void SpeexEncode_(benchmark::State& state)
{
    void* e = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    spx_int32_t quality = 8, tuning = 20;
    speex_encoder_ctl(e, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(e, SPEEX_SET_PLC_TUNING, &tuning);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> voice = Voice_(16000);
    char out[4000];
    size_t i = 0;
    for (auto _ : state)
    {
        speex_encode_int(e, voice.data() + 320 * i, &bits);
        benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof out));
        // Without the reset the next frame would be appended to this one, and the packets would
        // grow with each iteration.
        speex_bits_reset(&bits);
        i = (i + 1) % kFrames_;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    speex_bits_destroy(&bits);
    speex_encoder_destroy(e);
}

// Reading a packet replaces the former contents of bits, so no reset is needed between iterations.
void SpeexDecode_(benchmark::State& state)
{
    std::vector<std::string> packets = Packets_(ZelSpeexEncoderPlugInGetOps(), "SPEEX", 16000);
    void* d = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    SpeexBits bits;
    speex_bits_init(&bits);
    spx_int16_t out[640];
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& p = packets[i];
        speex_bits_read_from(&bits, p.data(), (int)p.size());
        // Decodes until the call reports the end of the stream or an error, so a packet holding
        // several frames is decoded whole. Each frame overwrites out from its start.
        while (speex_decode_int(d, &bits, out) == 0)
            benchmark::DoNotOptimize(out);
        i = (i + 1) % packets.size();
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    speex_bits_destroy(&bits);
    speex_decoder_destroy(d);
}

// The two names of a pair differ only in the last part, Zel or Lib, the same words main gives to
// the reporter.
void Register_()
{
    benchmark::RegisterBenchmark("Opus/SendFrame/Zel", [](benchmark::State& s)
                                 { SendFrame_(s, ZelOpusEncoderPlugInGetOps(), "OPUS", 48000); });
    benchmark::RegisterBenchmark("Opus/SendFrame/Lib", OpusEncode_);
    benchmark::RegisterBenchmark(
        "Opus/Decode/Zel", [](benchmark::State& s)
        { Decode_(s, ZelOpusDecoderPlugInGetOps(), ZelOpusEncoderPlugInGetOps(), "OPUS", 48000, 48000); });
    benchmark::RegisterBenchmark("Opus/Decode/Lib", OpusDecode_);
    benchmark::RegisterBenchmark("Speex/SendFrame/Zel", [](benchmark::State& s)
                                 { SendFrame_(s, ZelSpeexEncoderPlugInGetOps(), "SPEEX", 16000); });
    benchmark::RegisterBenchmark("Speex/SendFrame/Lib", SpeexEncode_);
    benchmark::RegisterBenchmark(
        "Speex/Decode/Zel", [](benchmark::State& s)
        { Decode_(s, ZelSpeexDecoderPlugInGetOps(), ZelSpeexEncoderPlugInGetOps(), "SPEEX", 16000, 16000); });
    benchmark::RegisterBenchmark("Speex/Decode/Lib", SpeexDecode_);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelOpusPlugInInitialize() || !ZelSpeexPlugInInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    Register_();
    // items_per_second is the rate that SetItemsProcessed yields. An item is one 20 ms frame or
    // packet on both sides, so the rates compare directly.
    bench::RatioReporter reporter("Zel", "Lib", "lib", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Shuts down in the reverse order of the start, after the last benchmark has released its
    // encoders and decoders.
    ZelSpeexPlugInUninitialize();
    ZelOpusPlugInUninitialize();
    return 0;
}
