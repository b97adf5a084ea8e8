/* The VP8 plug-ins at 640x360 and 1280x720 beside bare libvpx calls with the plug-ins' configuration:
   SendFrame against vpx_codec_encode, Decode of a frame's packets until its picture is delivered
   against vpx_codec_decode and vpx_codec_get_frame. Ratio above 1: the plug-in is faster. */
#include "BenchSupport.h"

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/payload/ZelVp8Payload.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "codecs/plugins/ZelVideoEncoderPlugIn.h"
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "tests/support/MediaFrameBytes.h"

#include <benchmark/benchmark.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{

const uint32_t kFrames_ = 30; /* one second, cycled */
const uint32_t kBitRate_ = 1500000;

std::vector<std::string> Pictures_(uint32_t w, uint32_t h)
{
    std::vector<std::string> out;
    for (uint32_t n = 0; n < kFrames_; ++n)
    {
        std::string bytes(w * h * 3 / 2, '\0');
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                bytes[y * w + x] = (char)((x + 2 * y + 4 * n) & 0xFF);
        for (size_t i = (size_t)w * h; i < bytes.size(); ++i)
            bytes[i] = (char)(128 + (i + n) % 32);
        out.push_back(bytes);
    }
    return out;
}

ZelSharedPtr Medium_()
{
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, "VP8", ZelAllocatorGetDefault());
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
    return medium;
}

struct Packet_
{
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    std::string bytes;
    uint32_t increment;
};

void Collect_(ZelMediaEncoder*, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info, void* context)
{
    static_cast<std::vector<Packet_>*>(context)->push_back(
        {0, 0, info->marker != 0, std::string((const char*)packet->data, packet->size), info->timestampIncrement});
}

/* An encoder of the plug-in table, encoding on the calling thread. */
ZelMediaEncoder* Encoder_(const ZelSharedPtr* medium, std::vector<Packet_>* packets)
{
    const ZelMediaEncoderOps* ops = ZelVp8EncoderPlugInGetOps();
    ZelMediaEncoder* e = ops->Construct(NULL, medium, NULL, NULL, ZelAllocatorGetDefault());
    if (e == NULL)
        return NULL;
    e->deliveryCallback = Collect_;
    e->deliveryContext = packets;
    reinterpret_cast<ZelVideoEncoderPlugIn*>(e)->encodeSynchronously = ZEL_TRUE;
    ops->SetTargetBitRate(e, kBitRate_);
    return e;
}

void SendFrame_(benchmark::State& state, uint32_t w, uint32_t h)
{
    const std::vector<std::string> pictures = Pictures_(w, h);
    ZelSharedPtr medium = Medium_();
    std::vector<Packet_> packets;
    ZelMediaEncoder* e = Encoder_(&medium, &packets);
    const ZelMediaEncoderOps* ops = ZelVp8EncoderPlugInGetOps();
    uint64_t n = 0;
    for (auto _ : state)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, (const uint8_t*)pictures[n % kFrames_].data(),
                               pictures[n % kFrames_].size(), NULL, ZelAllocatorGetDefault());
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, (ZelTime)n * 33333333, (ZelTime)n * 33333333);
        ops->SendFrame(e, &frame);
        ZelVideoFrameDestruct(&frame);
        packets.clear();
        ++n;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    ops->Stop(e);
    ZelMediaEncoderRelease(e);
    ZelSharedPtrDestruct(&medium);
}

/* The plug-in's libvpx configuration and layer pattern. */
void Configure_(vpx_codec_enc_cfg_t* c, uint32_t w, uint32_t h)
{
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), c, 0);
    c->g_w = w;
    c->g_h = h;
    c->g_timebase = {1, 90000};
    c->g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    c->g_pass = VPX_RC_ONE_PASS;
    c->g_lag_in_frames = 0;
    c->rc_dropframe_thresh = 0;
    c->rc_end_usage = VPX_CBR;
    c->rc_target_bitrate = kBitRate_ / 1000;
    c->rc_min_quantizer = 10;
    c->rc_max_quantizer = 45;
    c->kf_mode = VPX_KF_DISABLED;
    c->ts_number_layers = 3;
    c->ts_target_bitrate[0] = kBitRate_ / 1000 * 6 / 10;
    c->ts_target_bitrate[1] = kBitRate_ / 1000 * 8 / 10;
    c->ts_target_bitrate[2] = kBitRate_ / 1000;
    c->ts_rate_decimator[0] = 4;
    c->ts_rate_decimator[1] = 2;
    c->ts_rate_decimator[2] = 1;
    c->ts_periodicity = 4;
    c->ts_layer_id[0] = 0;
    c->ts_layer_id[1] = 2;
    c->ts_layer_id[2] = 1;
    c->ts_layer_id[3] = 2;
}

const vpx_enc_frame_flags_t kFlags_[4] = {0xE20000, 0x660000, 0xA60000, 0x650000};

void Encode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    std::vector<std::string> pictures = Pictures_(w, h);
    vpx_codec_enc_cfg_t config;
    Configure_(&config, w, h);
    vpx_codec_ctx_t codec;
    vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &config, 0);
    vpx_image_t image;
    uint64_t n = 0;
    for (auto _ : state)
    {
        std::string& p = pictures[n % kFrames_];
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, w, h, 1, (unsigned char*)p.data());
        const uint32_t position = n % 4;
        vpx_codec_control(&codec, VP8E_SET_TEMPORAL_LAYER_ID, (int)((position & 1) ? 2 : position / 2));
        vpx_codec_encode(&codec, &image, (vpx_codec_pts_t)n * 3333, 3000, n == 0 ? 0xC00001 : kFlags_[position],
                         VPX_DL_REALTIME);
        vpx_codec_iter_t iter = NULL;
        const vpx_codec_cx_pkt_t* packet;
        while ((packet = vpx_codec_get_cx_data(&codec, &iter)) != NULL)
            benchmark::DoNotOptimize(packet->data.frame.sz);
        ++n;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    vpx_codec_destroy(&codec);
}

/* Packets of kFrames_ frames from the plug-in, numbered as a sender would. */
std::vector<Packet_> Stream_(uint32_t w, uint32_t h)
{
    const std::vector<std::string> pictures = Pictures_(w, h);
    ZelSharedPtr medium = Medium_();
    std::vector<Packet_> packets;
    ZelMediaEncoder* e = Encoder_(&medium, &packets);
    for (uint32_t n = 0; n < kFrames_; ++n)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, (const uint8_t*)pictures[n].data(),
                               pictures[n].size(), NULL, ZelAllocatorGetDefault());
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, (ZelTime)n * 33333333, (ZelTime)n * 33333333);
        ZelVp8EncoderPlugInGetOps()->SendFrame(e, &frame);
        ZelVideoFrameDestruct(&frame);
    }
    ZelVp8EncoderPlugInGetOps()->Stop(e);
    ZelMediaEncoderRelease(e);
    ZelSharedPtrDestruct(&medium);
    uint32_t timestamp = 1000;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        timestamp += packets[i].increment;
        packets[i].timestamp = timestamp;
        packets[i].sequence = (uint16_t)i;
    }
    return packets;
}

struct Shown_
{
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;
};
Shown_ gShown_;

void OnPicture_(const ZelSharedPtr*, void*)
{
    std::lock_guard<std::mutex> hold(gShown_.lock);
    ++gShown_.count;
    gShown_.changed.notify_all();
}

void NoRepair_(void*, uint32_t, uint16_t) {}

void PlugInDecode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    const std::vector<Packet_> stream = Stream_(w, h);
    ZelSharedPtr medium = Medium_();
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    const ZelVideoDecoderSettings live = *ZelVp8DecoderPlugInGetSettings();
    ZelVideoDecoderSettings replay = live;
    replay.clockRateCheck = 0;
    replay.maxDisplayLagInteractive = replay.maxDisplayLagOther = replay.maxPacketAge = INT64_MAX;
    ZelVp8DecoderPlugInSetSettings(&replay);
    const ZelMediaDecoderOps* ops = ZelVp8DecoderPlugInGetOps();
    ZelMediaDecoder* d = NULL;
    size_t at = 0;
    uint32_t round = 0;
    for (auto _ : state)
    {
        if (at == 0)
        {
            /* The stream again from its key frame, in a new decoder. */
            state.PauseTiming();
            if (d != NULL)
                ZelMediaDecoderRelease(d);
            d = ops->Construct(NULL, &medium, NULL, NULL, allocator);
            d->deliveryCallback = OnPicture_;
            ZelVideoDecoderSetRepairListener(reinterpret_cast<ZelVideoDecoderPlugIn*>(d), NoRepair_, NULL);
            ++round;
            state.ResumeTiming();
        }
        uint64_t before;
        {
            std::lock_guard<std::mutex> hold(gShown_.lock);
            before = gShown_.count;
        }
        do
        {
            const Packet_& p = stream[at];
            ZelRtpHeader header;
            ZelRtpHeaderConstruct(&header, allocator);
            header.sequenceNumber = (uint16_t)(p.sequence + round * 5000);
            header.timestamp = p.timestamp;
            header.marker = p.marker;
            ZelSharedPtr frame =
                MediaFrameFromBytes(p.bytes.data(), p.bytes.size(), "#PKT", ZEL_MEDIATYPE_Video, allocator);
            ops->Decode(d, &header, &frame);
            ZelSharedPtrDestruct(&frame);
            ZelRtpHeaderDestruct(&header);
        } while (!stream[at++].marker);
        if (at == stream.size())
            at = 0;
        std::unique_lock<std::mutex> hold(gShown_.lock);
        gShown_.changed.wait_for(hold, std::chrono::seconds(10), [&] { return gShown_.count > before; });
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    if (d != NULL)
        ZelMediaDecoderRelease(d);
    ZelVp8DecoderPlugInSetSettings(&live);
    ZelSharedPtrDestruct(&medium);
}

void Decode_(benchmark::State& state, uint32_t w, uint32_t h)
{
    const std::vector<Packet_> stream = Stream_(w, h);
    std::vector<std::string> frames(1);
    for (const Packet_& p : stream)
    {
        ZelVp8PayloadDescriptor d;
        ZelVp8PayloadDescriptorReadBytes(&d, (const uint8_t*)p.bytes.data(), p.bytes.size());
        frames.back() += p.bytes.substr(d.length);
        if (p.marker)
            frames.emplace_back();
    }
    frames.pop_back();
    vpx_codec_ctx_t codec;
    vpx_codec_dec_init(&codec, vpx_codec_vp8_dx(), NULL, 0);
    size_t n = 0;
    for (auto _ : state)
    {
        const std::string& f = frames[n++ % frames.size()];
        vpx_codec_decode(&codec, (const uint8_t*)f.data(), (unsigned)f.size(), NULL, 0);
        vpx_codec_iter_t iter = NULL;
        while (vpx_image_t* image = vpx_codec_get_frame(&codec, &iter))
            benchmark::DoNotOptimize(image->planes[0]);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    vpx_codec_destroy(&codec);
}

void Register_()
{
    const std::pair<uint32_t, uint32_t> sizes[] = {{640, 360}, {1280, 720}};
    for (auto [w, h] : sizes)
    {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        benchmark::RegisterBenchmark(("Vp8/SendFrame/Zel/" + size).c_str(),
                                     [w = w, h = h](benchmark::State& s) { SendFrame_(s, w, h); })
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Vp8/SendFrame/Lib/" + size).c_str(),
                                     [w = w, h = h](benchmark::State& s) { Encode_(s, w, h); })
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Vp8/Decode/Zel/" + size).c_str(),
                                     [w = w, h = h](benchmark::State& s) { PlugInDecode_(s, w, h); })
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Vp8/Decode/Lib/" + size).c_str(),
                                     [w = w, h = h](benchmark::State& s) { Decode_(s, w, h); })
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVp8PlugInsInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    Register_();
    bench::RatioReporter reporter("Zel", "Lib", "libvpx", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVp8PlugInsUninitialize();
    return 0;
}
