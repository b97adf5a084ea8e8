/* The same 60 camera-like lavfi frames at 1280x720 (testsrc2 with temporal noise) coded in process by our
   VP9 encoder and by libvpx's (real time, cpu-used 8, CBR, aq-mode 3, one thread), at equal targets, one
   layer and three spatial by three temporal layers. Ours runs first as the client runs it for a 720p camera
   on x86: the plug-in's configuration (degradation on, largest q 185, temporal mode 3) at complexity HIGH
   and on the resource manager's thread count (min(0.8 x cores, 6)), against libvpx with the same rate
   freedom: frames may be dropped (whole superframes) and its largest quantiser 46 (q index 184) is ours.
   Beside it, ours with libvpx's other settings (degradation off, largest q 224 as libvpx's quantiser 56,
   one thread, and for one layer temporal mode 1) against libvpx with those bounds and no dropping.
   Before timing, each stream is decoded by our decoder: it prints the bit rate, the pictures coded and the
   top layer's luma PSNR of each (a dropped frame shows the picture before it), and each spatial layer's
   rate beside its target. The timed rows give pictures coded per second and ours over libvpx's. */
#include "BenchSupport.h"
#include "Vp9PlugInConfig.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/VP9/ZelVp9Decoder.h"
#include "codecs/VP9/ZelVp9DecoderModule.h"
#include "codecs/VP9/ZelVp9EncLayerFrame.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "codecs/VP9/tests/ZelVp9SvcStreamMaker.h"
#include "xml/ZelXmlModule.h"

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr uint32_t kWidth_ = 1280, kHeight_ = 720, kFrames_ = 60, kFps_ = 30, kKbps_ = 1500;
constexpr size_t kFrameBytes_ = size_t(kWidth_) * kHeight_ * 3 / 2;

const std::vector<uint8_t>& Source_()
{
    static const std::vector<uint8_t> frames = []
    {
        std::vector<uint8_t> out;
        if (!vp9test::ReadCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -vf "
                                  "format=yuv420p,noise=alls=12:allf=t -frames:v " +
                                      std::to_string(kFrames_) + " -f rawvideo - 2>/dev/null",
                                  &out) ||
            out.size() != kFrameBytes_ * kFrames_)
            out.clear();
        return out;
    }();
    return frames;
}

/* One superframe (or frame) per source frame, and each spatial layer's bytes and target. */
struct Coded_
{
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<bool> repeated; /* dropped: the previous picture again, not counted, not decoded again */
    uint32_t layers = 1;
    uint64_t layerBytes[3] = {};
    uint32_t layerTargetKbps[3] = {};
};

/* The targets of the spatial layers, as our encoder splits the total; libvpx is given the same. */
uint32_t gLayerKbps_[2][3];

/* ---- ours ---- */

struct Collect_
{
    std::vector<std::vector<uint8_t>> frames;
    static ZelDataBuffer* Get(uint32_t, uint32_t*, void*)
    {
        ZelDataBuffer* b = new ZelDataBuffer;
        if (ZelDataBufferConstruct(b, 1 << 21, ZelAllocatorGetDefault()) == NULL)
        {
            delete b;
            return NULL;
        }
        return b;
    }
    static void Put(uint32_t, ZelDataBuffer* b, void* user)
    {
        static_cast<Collect_*>(user)->frames.emplace_back(b->data, b->data + b->size);
        ZelDataBufferDestruct(b);
        delete b;
    }
};

/* Our settings: the plug-in's as the client runs them, or libvpx's where they differ. */
enum class Settings_
{
    Client,
    LikeLibvpx,
};

/* The encoder threads the resource manager gives a 720p camera on x86. */
int32_t ClientThreads_()
{
    const unsigned usable = unsigned(std::max(1u, std::thread::hardware_concurrency()) * 0.8);
    return int32_t(std::max(1u, std::min(usable, 6u)));
}

bool Config_(ZelSharedPtr* config, bool layered, Settings_ settings)
{
    const uint32_t scalability = layered ? ZEL_OPMODE_HIGH : ZEL_OPMODE_LOW;
    if (settings == Settings_::Client)
        return Vp9PlugInConfig(config, {ZEL_OPMODE_HIGH, ZEL_OPMODE_MED, scalability, ZEL_OPMODE_MED},
                               ClientThreads_(), int32_t(kWidth_), int32_t(kHeight_));
    const bool ok = Vp9PlugInConfig(config, {ZEL_OPMODE_HIGH, ZEL_OPMODE_HIGH, scalability, ZEL_OPMODE_MED}, 1,
                                    int32_t(kWidth_), int32_t(kHeight_));
    ZelVp9EncoderConfigContentBody* c = ok ? ZelVp9EncoderConfigEdit(config) : NULL;
    if (c != NULL)
    {
        c->temporalMode = layered ? 3 : 1;
        /* libvpx codes every frame here: so do we */
        ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation)->enable = 0;
        /* libvpx stops at its quantiser 56, q index 224 */
        for (uint32_t d = 0; d < c->numDependencyLayers; ++d)
        {
            ZelVp9EncoderDependencyLayerConfigContentBody* layer =
                ZelVp9EncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
            ZelVideoEncoderDependencyLayerConfigContentBody* basic =
                ZelVideoEncoderDependencyLayerConfigEdit(&layer->basicDLyrCfg);
            ZelVideoEncoderQualityLayerConfigContentBody* quality =
                ZelVideoEncoderQualityLayerConfigEdit(&basic->qualityLayerConfigs.begin[0]);
            ZelVideoRateControllerEdit(&quality->rateController)->qpMax = 224;
        }
    }
    return c != NULL;
}

Coded_ Ours_(bool layered, Settings_ settings)
{
    Coded_ coded;
    ZelSharedPtr config = {};
    if (!Config_(&config, layered, settings))
        return coded;
    ZelVp9Encoder* e = new ZelVp9Encoder;
    if (ZelVp9EncoderConstruct(e, &config, ZelAllocatorGetDefault()) == NULL)
    {
        delete e;
        ZelSharedPtrDestruct(&config);
        return coded;
    }
    coded.layers = e->numSLyrs;
    ZelVp9EncoderSetFrameRate(e, kFps_);
    ZelVp9EncoderSetBitrate(e, kKbps_);
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, kWidth_, kHeight_, NULL, 0, NULL, ZelAllocatorGetDefault());
    const uint8_t* src = Source_().data();
    for (uint32_t n = 0; n < kFrames_; ++n, src += kFrameBytes_)
    {
        const uint8_t* p = src;
        for (uint32_t i = 0; i < 3; ++i)
        {
            const uint32_t w = i == 0 ? kWidth_ : kWidth_ / 2, h = i == 0 ? kHeight_ : kHeight_ / 2;
            uint8_t* dst = ZelVideoFrameGetPlaneData(&frame, i);
            const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frame, i);
            for (uint32_t r = 0; r < h; ++r)
                memcpy(dst + size_t(r) * pitch, p + size_t(r) * w, w);
            p += size_t(w) * h;
        }
        Collect_ collect;
        const uint32_t requests[3] = {}, hints[3] = {};
        if (ZelVp9EncoderEncodeFromVideoFrame(e, requests, &frame, Collect_::Get, Collect_::Put, &collect,
                                              hints) != ZEL_VP9_RESULT_OK)
        {
            coded.pictures.clear();
            break;
        }
        /* a frame degradation skips is the previous one shown again */
        if (collect.frames.empty() && !coded.pictures.empty())
        {
            coded.pictures.push_back(coded.pictures.back());
            coded.repeated.push_back(true);
            continue;
        }
        if (collect.frames.size() != coded.layers)
        {
            coded.pictures.clear();
            break;
        }
        coded.repeated.push_back(false);
        std::vector<uint8_t> picture;
        for (uint32_t l = 0; l < coded.layers; ++l)
        {
            picture.insert(picture.end(), collect.frames[l].begin(), collect.frames[l].end());
            coded.layerBytes[l] += collect.frames[l].size();
        }
        if (coded.layers > 1)
        {
            const uint8_t marker = uint8_t(0xC0 | 3 << 3 | (coded.layers - 1));
            picture.push_back(marker);
            for (const std::vector<uint8_t>& f : collect.frames)
                vp9test::PutLe_(picture, f.size(), 4);
            picture.push_back(marker);
        }
        coded.pictures.push_back(std::move(picture));
    }
    for (uint32_t l = 0; l < coded.layers; ++l)
        coded.layerTargetKbps[l] = gLayerKbps_[layered][l] = e->layerKbps[l][0];
    ZelVideoFrameDestruct(&frame);
    ZelVp9EncoderDestruct(e);
    delete e;
    ZelSharedPtrDestruct(&config);
    return coded;
}

/* ---- libvpx ---- */

/* dropping: libvpx may drop frames and stops at our shipped ceiling, as our degradation does; otherwise
   it codes every frame up to its quantiser 56. */
Coded_ Libvpx_(bool layered, bool dropping)
{
    const uint32_t maxQuantiser = dropping ? 46 : 56;
    Coded_ coded;
    coded.layers = layered ? 3 : 1;
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK)
        return coded;
    cfg.g_w = kWidth_;
    cfg.g_h = kHeight_;
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = int(kFps_);
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = layered ? 1 : 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = kKbps_;
    cfg.rc_dropframe_thresh = dropping ? 30 : 0;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = maxQuantiser;
    cfg.kf_max_dist = 3000;
    if (layered)
    {
        cfg.ss_number_layers = 3;
        cfg.ts_number_layers = 3;
        cfg.temporal_layering_mode = VP9E_TEMPORAL_LAYERING_MODE_0212;
        cfg.ts_rate_decimator[0] = 4;
        cfg.ts_rate_decimator[1] = 2;
        cfg.ts_rate_decimator[2] = 1;
        uint32_t total = 0;
        for (uint32_t s = 0; s < 3; ++s)
        {
            coded.layerTargetKbps[s] = gLayerKbps_[1][s];
            total += gLayerKbps_[1][s];
            /* cumulative over the temporal layers, as libvpx takes them */
            static constexpr uint32_t kShare[3] = {50, 70, 100};
            for (uint32_t t = 0; t < 3; ++t)
                cfg.layer_target_bitrate[s * 3 + t] = gLayerKbps_[1][s] * kShare[t] / 100;
        }
        cfg.rc_target_bitrate = total;
    }
    else
        coded.layerTargetKbps[0] = kKbps_;
    vpx_codec_ctx_t codec;
    if (vpx_codec_enc_init(&codec, vpx_codec_vp9_cx(), &cfg, 0) != VPX_CODEC_OK)
        return coded;
    if (layered)
    {
        vpx_svc_extra_cfg_t svc;
        memset(&svc, 0, sizeof(svc));
        /* the quantiser bounds are per layer (spatial x temporal), the scaling per spatial layer */
        for (uint32_t l = 0; l < 9; ++l)
        {
            svc.max_quantizers[l] = int(maxQuantiser);
            svc.min_quantizers[l] = 2;
        }
        for (uint32_t s = 0; s < 3; ++s)
        {
            svc.scaling_factor_num[s] = 1;
            svc.scaling_factor_den[s] = 4 >> s;
        }
        vpx_codec_control(&codec, VP9E_SET_SVC, 1);
        vpx_codec_control(&codec, VP9E_SET_SVC_PARAMETERS, &svc);
        /* whole pictures only, as ours drops them */
        vpx_svc_frame_drop_t drop;
        memset(&drop, 0, sizeof(drop));
        for (uint32_t s = 0; s < 3; ++s)
            drop.framedrop_thresh[s] = int(cfg.rc_dropframe_thresh);
        drop.framedrop_mode = FULL_SUPERFRAME_DROP;
        /* our degradation drops at most three frames of four */
        drop.max_consec_drop = 3;
        vpx_codec_control(&codec, VP9E_SET_SVC_FRAME_DROP_LAYER, &drop);
    }
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, 8);
    vpx_codec_control(&codec, VP9E_SET_AQ_MODE, 3);
    vpx_codec_control(&codec, VP9E_SET_TUNE_CONTENT, VP9E_CONTENT_DEFAULT);
    vpx_image_t image;
    for (uint32_t n = 0; n <= kFrames_; ++n)
    {
        const bool flush = n == kFrames_;
        if (!flush)
            vpx_img_wrap(&image, VPX_IMG_FMT_I420, kWidth_, kHeight_, 1,
                         const_cast<uint8_t*>(Source_().data()) + n * kFrameBytes_);
        if (vpx_codec_encode(&codec, flush ? NULL : &image, n, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK)
            break;
        vpx_codec_iter_t iter = NULL;
        bool got = false;
        while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iter))
            if (packet->kind == VPX_CODEC_CX_FRAME_PKT)
            {
                const uint8_t* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
                coded.pictures.emplace_back(bytes, bytes + packet->data.frame.sz);
                coded.repeated.push_back(false);
                got = true;
                const std::vector<std::vector<uint8_t>> frames = vp9test::SplitSuperframe(coded.pictures.back());
                for (size_t l = 0; l < frames.size() && l < 3; ++l)
                    coded.layerBytes[l] += frames[l].size();
            }
        /* without lag every frame gives its packet at once, or was dropped */
        if (!flush && !got && !coded.pictures.empty())
        {
            coded.pictures.push_back(coded.pictures.back());
            coded.repeated.push_back(true);
        }
    }
    vpx_codec_destroy(&codec);
    return coded;
}

/* ---- measuring ---- */

double Mse_(const uint8_t* luma, size_t stride, const uint8_t* src)
{
    double sum = 0;
    for (uint32_t r = 0; r < kHeight_; ++r)
        for (uint32_t c = 0; c < kWidth_; ++c)
        {
            const double d = double(luma[r * stride + c]) - src[size_t(r) * kWidth_ + c];
            sum += d * d;
        }
    return sum / (double(kWidth_) * kHeight_);
}

/* Luma PSNR of the top layer against the source, decoded by our decoder (every layer of each picture in
   turn); a negative value when a picture does not decode. */
double TopPsnr_(const Coded_& coded)
{
    ZelVp9DecCfg cfg;
    ZelVp9DecCfgConstruct(&cfg);
    cfg.speedMode = 0;
    cfg.maxSLyrs = 3;
    ZelVp9Decoder decoder;
    if (coded.pictures.size() != kFrames_ || ZelVp9DecoderConstruct(&decoder, &cfg, NULL, ZelAllocatorGetDefault()) == NULL)
        return -1;
    double mse = 0;
    uint32_t timestamp = 0;
    bool ok = true;
    std::vector<uint8_t> shown(size_t(kWidth_) * kHeight_);
    for (size_t n = 0; n < coded.pictures.size() && ok; ++n, timestamp += 3000)
    {
        const uint8_t* src = Source_().data() + n * kFrameBytes_;
        if (n < coded.repeated.size() && coded.repeated[n])
        {
            mse += Mse_(shown.data(), kWidth_, src);
            continue;
        }
        const std::vector<std::vector<uint8_t>> layers = coded.layers > 1
                                                             ? vp9test::SplitSuperframe(coded.pictures[n])
                                                             : std::vector<std::vector<uint8_t>>{coded.pictures[n]};
        ok = layers.size() == coded.layers;
        for (uint32_t k = 0; k < layers.size() && ok; ++k)
        {
            ZelDataBuffer data = {};
            data.data = const_cast<uint8_t*>(layers[k].data());
            data.size = uint32_t(layers[k].size());
            uint32_t decoded = 0;
            ok = ZelVp9DecoderDecode(&decoder, &data, timestamp, 0, k, 0, &decoded) == 0;
        }
        const ZelPaddedImage* p = ok ? ZelVp9DecoderGetCurrentPicture(&decoder, coded.layers - 1) : NULL;
        ok = p != NULL && ZelVp9DecoderGetSLyrWidth(&decoder, coded.layers - 1) == kWidth_;
        if (!ok)
            break;
        for (uint32_t r = 0; r < kHeight_; ++r)
            memcpy(&shown[size_t(r) * kWidth_], p->luma + ptrdiff_t(r) * p->lumaStride, kWidth_);
        mse += Mse_(shown.data(), kWidth_, src);
        ZelVp9DecoderFrameReset(&decoder);
    }
    ZelVp9DecoderDestruct(&decoder);
    return ok ? 10 * log10(255.0 * 255.0 / std::max(mse / kFrames_, 1e-9)) : -1;
}

/* The pictures an encoder coded, its dropped frames left out. */
int64_t CodedPictures_(const Coded_& coded)
{
    return int64_t(coded.pictures.size()) - std::count(coded.repeated.begin(), coded.repeated.end(), true);
}

void Report_(const char* name, const Coded_& coded)
{
    uint64_t bytes = 0;
    for (uint32_t l = 0; l < coded.layers; ++l)
        bytes += coded.layerBytes[l];
    fprintf(stderr, "%-40s %7.0f kbps  %2lld of %u pictures coded  top-layer Y-PSNR %.2f dB\n", name,
            double(bytes) * 8 * kFps_ / kFrames_ / 1000, (long long)CodedPictures_(coded), kFrames_,
            TopPsnr_(coded));
    for (uint32_t l = 0; l < coded.layers; ++l)
    {
        const double kbps = double(coded.layerBytes[l]) * 8 * kFps_ / kFrames_ / 1000;
        fprintf(stderr, "%-40s   spatial layer %u: %7.0f kbps, target %u (%+.0f%%)\n", "", l, kbps,
                coded.layerTargetKbps[l],
                coded.layerTargetKbps[l] != 0 ? 100 * (kbps / coded.layerTargetKbps[l] - 1) : 0.0);
    }
}

/* Items are the pictures coded: a dropped frame is work not done. */
template <typename Encode>
void Time_(benchmark::State& state, Encode encode)
{
    int64_t pictures = 0;
    for (auto _ : state)
    {
        const Coded_ coded = encode();
        if (coded.pictures.size() != kFrames_)
        {
            state.SkipWithError("the encoder failed");
            return;
        }
        pictures += CodedPictures_(coded);
    }
    state.SetItemsProcessed(pictures);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelOsInitialize() || !ZelLogInitialize() || !ZelXmlInitialize() || !ZelVp9EncoderInitialize() ||
        !ZelVp9DecoderModuleInitialize() || Source_().empty())
    {
        fprintf(stderr, "the encoder or the source frames could not be set up\n");
        return 1;
    }
    for (const bool layered : {false, true})
    {
        const char* layout = layered ? "3x3" : "1x1";
        /* ours first: libvpx takes its layer targets */
        const Coded_ client = Ours_(layered, Settings_::Client),
                     like = Ours_(layered, Settings_::LikeLibvpx), libvpxDropping = Libvpx_(layered, true),
                     libvpx = Libvpx_(layered, false);
        if (client.pictures.size() != kFrames_ || like.pictures.size() != kFrames_ ||
            libvpxDropping.pictures.size() != kFrames_ || libvpx.pictures.size() != kFrames_)
        {
            fprintf(stderr, "%s: an encoder failed (ours %zu and %zu, libvpx %zu and %zu pictures)\n", layout,
                    client.pictures.size(), like.pictures.size(), libvpxDropping.pictures.size(),
                    libvpx.pictures.size());
            return 1;
        }
        /* the row beside the client's is named for what it changes; the client's threads make wall time
           the measure */
        const std::string changes = layered ? "NoDegradationQ224OneThread" : "NoDegradationQ224Tl1OneThread";
        Report_((std::string(layout) + " ours").c_str(), client);
        Report_((std::string(layout) + " libvpx, dropping, q 184").c_str(), libvpxDropping);
        Report_((std::string(layout) + " ours " + changes).c_str(), like);
        Report_((std::string(layout) + " libvpx").c_str(), libvpx);
        const std::string name = std::string("Vp9Encode720p/") + layout;
        const auto libvpxDroppingRun = [layered] { return Libvpx_(layered, true); };
        const auto libvpxRun = [layered] { return Libvpx_(layered, false); };
        benchmark::RegisterBenchmark((name + "/Zel").c_str(), Time_<Coded_ (*)()>,
                                     layered ? +[] { return Ours_(true, Settings_::Client); }
                                             : +[] { return Ours_(false, Settings_::Client); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "/Libvpx").c_str(), Time_<decltype(libvpxDroppingRun)>,
                                     libvpxDroppingRun)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "/" + changes + "/Zel").c_str(), Time_<Coded_ (*)()>,
                                     layered ? +[] { return Ours_(true, Settings_::LikeLibvpx); }
                                             : +[] { return Ours_(false, Settings_::LikeLibvpx); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((name + "/" + changes + "/Libvpx").c_str(), Time_<decltype(libvpxRun)>,
                                     libvpxRun)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Libvpx", "libvpx rt cpu-used 8", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVp9DecoderModuleUninitialize();
    ZelVp9EncoderUninitialize();
    ZelXmlUninitialize();
    ZelLogUninitialize();
    ZelOsUninitialize();
    return 0;
}
