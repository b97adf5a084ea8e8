/* The same 300 lavfi frames at 1280x720 coded by our encoder and by openh264 in process.
   The first rows run the encoder as the client runs it for a 720p camera on x86: the plug-in's
   configuration (graceful degradation on, the default QP bounds) at the complexity HIGH that the
   resource manager picks, on one thread and on the thread count it picks (min(0.8 x cores, 6)); one
   layer as in AVC mode and three spatial layers as the "high" scalability operating mode gives them.
   Before timing, each layer's rate is printed against its target at four rates, and the one-layer
   stream's rate at equal luma PSNR against openh264's (BD-rate, decoded by libavcodec), both at that
   configuration. The rows named "Med" run the plug-in's default complexity MED instead.
   The rows named "NoGdQp15to51" turn degradation off and widen the QP bounds to 15-51, as the other
   encoders code every frame and may raise the QP as far as the rate needs: on one and four threads,
   one layer IPPP and two spatial by four temporal layers (openh264 as simulcast AVC, timed only);
   libx264 (zerolatency, no B-frames) as a further row; the BD-rate against openh264 for one IPPP layer
   and for one layer of four temporal layers (ours in temporal mode "4"). QUILO_BENCH_SPEED_ONLY=1
   leaves the rate comparisons out, for profiling the timed runs alone. */
#include "BenchSupport.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/h264enc/ZelH264EncoderSei.h"

#include <stdarg.h>
#include <stdint.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <wels/codec_api.h>
}
/* x264's NAL enumerators have the names openh264's use: its declarations live in a namespace of their
   own (the functions keep their C linkage). */
namespace x264
{
extern "C"
{
#include <x264.h>
}
} // namespace x264
using namespace x264;

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace
{

constexpr int kWidth_ = 1280, kHeight_ = 720, kFrames_ = 300, kFps_ = 30;
constexpr size_t kFrameBytes_ = size_t(kWidth_) * kHeight_ * 3 / 2;

const std::vector<uint8_t>& Source_()
{
    static const std::vector<uint8_t> frames = []
    {
        std::vector<uint8_t> out(kFrameBytes_ * kFrames_);
        const std::string command =
            "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " +
            std::to_string(kFrames_) + " -pix_fmt yuv420p -f rawvideo - 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == NULL || fread(out.data(), 1, out.size(), pipe) != out.size())
            out.clear();
        if (pipe != NULL)
            pclose(pipe);
        return out;
    }();
    return frames;
}

/* A coded stream and, for each picture it holds, the source frame and where its units end. */
struct Coded_
{
    std::vector<uint8_t> bytes;
    std::vector<int> frames;
    std::vector<size_t> ends;

    void Mark(int frame)
    {
        if (bytes.size() != (ends.empty() ? 0 : ends.back()))
        {
            frames.push_back(frame);
            ends.push_back(bytes.size());
        }
    }
};

typedef std::function<Coded_(int kbps, int threads)> Encoder_;

/* The encoder threads the resource manager gives a 720p camera on x86. */
int ClientThreads_()
{
    const unsigned usable = unsigned(std::max(1u, std::thread::hardware_concurrency()) * 0.8);
    return int(std::max(1u, std::min(usable, 6u)));
}

/* ---- ours ---- */

/* Slice threads deliver at once: each frame's units are kept by layer and thread (thread k codes slice k
   of each layer, its units in order) and joined in that order once the frame is coded, which is the
   order a decoder takes them in. */
struct Collect_
{
    std::vector<uint8_t>* out;
    ZelH264Encoder* encoder;
    std::mutex lock;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> frame;

    static ZelDataBuffer* Get(uint32_t, uint32_t* size, void*)
    {
        ZelDataBuffer* b = new ZelDataBuffer;
        ZelDataBufferConstruct(b, 1 << 20, ZelAllocatorGetDefault());
        *size = 1 << 20;
        return b;
    }
    static void Put(uint32_t thread, ZelDataBuffer* b, void* user)
    {
        Collect_* self = static_cast<Collect_*>(user);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            std::vector<uint8_t>& units =
                self->frame[{ZelH264EncoderGetThreadLayerIndex(self->encoder, thread), thread}];
            units.insert(units.end(), b->data, b->data + b->size);
        }
        ZelDataBufferDestruct(b);
        delete b;
    }
    void EndFrame()
    {
        for (const auto& units : frame)
            out->insert(out->end(), units.second.begin(), units.second.end());
        frame.clear();
    }
};

/* The shape of a stream of ours, on the default configuration: a layer structure (0 one layer IPPP,
   2 one layer in temporal mode "4", 5 two spatial layers 2:1 in temporal mode "4"), or kThreeLayers_
   for the operating mode of high scalability, as the plug-in applies it. */
constexpr uint32_t kThreeLayers_ = 100;

/* What each SQ layer coded (slice and prefix units), in bytes, and the sum over the frames of its
   target in kbit/s, which the encoder sets again at every frame. */
struct LayerRates_
{
    uint32_t layers = 0;
    uint64_t bytes[ZEL_H264ENC_MAX_SQ_LAYERS] = {};
    uint64_t targetSum[ZEL_H264ENC_MAX_SQ_LAYERS] = {};
};

/* Adds the units of an Annex B stream to the SQ layers of (dependency, quality) index d * 2 + q. */
void CountLayers_(const std::vector<uint8_t>& s, size_t from,
                  const int (&sqOf)[2 * ZEL_H264ENC_MAX_DEPENDENCY_LAYERS], LayerRates_* rates)
{
    size_t start = SIZE_MAX;
    const auto close = [&](size_t end)
    {
        if (start == SIZE_MAX || start >= end)
            return;
        const uint32_t type = s[start] & 31;
        int sq = -1;
        if (type == 1 || type == 5 || type == 14)
            sq = sqOf[0];
        else if (type == 20 && start + 2 < end)
            sq = sqOf[((s[start + 2] >> 4) & 7) * 2 + (s[start + 2] & 15 ? 1 : 0)];
        if (sq >= 0)
            rates->bytes[sq] += end - start;
    };
    for (size_t i = from; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
        {
            close(i > from && s[i - 1] == 0 ? i - 1 : i);
            start = i + 3;
            i += 2;
        }
    close(s.size());
}

/* Client: the plug-in's settings at complexity HIGH, as the client applies them; Med: the same at the
   default complexity MED; NoGd: degradation off and QP 15 to 51, at MED. */
enum class Setup_
{
    Client,
    Med,
    NoGd,
};

Coded_ OursWith_(int kbps, int threads, uint32_t shape, Setup_ setup, LayerRates_* rates = NULL)
{
    Coded_ coded;
    std::vector<uint8_t>& out = coded.bytes;
    ZelSharedPtr config = {};
    if (ZelH264EncoderConfigConstructDefault(&config, ZelAllocatorGetDefault()) == NULL)
        return coded;
    const uint32_t complexity = setup == Setup_::Client ? ZEL_OPMODE_HIGH : ZEL_OPMODE_MED;
    if (shape == kThreeLayers_ || complexity != ZEL_OPMODE_MED)
    {
        ZelSharedPtr mode = {};
        if (ZelSharedPtr_ZelVideoOperatingModeConstruct(&mode, complexity, ZEL_OPMODE_MED,
                                                        shape == kThreeLayers_ ? ZEL_OPMODE_HIGH : ZEL_OPMODE_MED,
                                                        ZEL_OPMODE_MED, ZelAllocatorGetDefault()) != NULL)
            ZelH264EncoderConfigSetOperatingMode(&config, &mode);
        ZelSharedPtrDestruct(&mode);
    }
    /* as the plug-in does in AVC mode, the layer structure after the operating mode */
    if (shape != kThreeLayers_)
        ZelH264EncoderConfigSetLayerStructure(&config, shape);
    ZelH264EncoderConfigSetResolution(&config, kWidth_, kHeight_);
    ZelH264EncoderConfigSetProfiles(&config);
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(&config);
    c->maxThreads = threads;
    /* Framing only: the plug-in takes the units without start codes. */
    c->annexB = 1;
    if (setup == Setup_::NoGd)
    {
        ZelVideoGracefulDegradationConfigContentBody* gd =
            ZelVideoGracefulDegradationConfigEdit(&c->gracefulDegradation);
        if (gd != NULL)
            gd->enable = 0;
        /* The default ceiling of 37 leaves meeting low rates to frame dropping, which is off here. */
        for (uint32_t d = 0; d < c->numDependencyLayers; ++d)
        {
            ZelVideoEncoderDependencyLayerConfigContentBody* dl =
                ZelVideoEncoderDependencyLayerConfigEdit(&c->dependencyLayerConfigs.begin[d]);
            ZelVideoEncoderQualityLayerConfigContentBody* ql =
                dl != NULL ? ZelVideoEncoderQualityLayerConfigEdit(&dl->qualityLayerConfigs.begin[0]) : NULL;
            const ZelVideoRateControllerContentBody* rc =
                ql != NULL ? ZelVideoRateControllerView(&ql->rateController) : NULL;
            if (rc != NULL)
                ZelH264EncoderConfigSetRcQpBounds(&ql->rateController, rc->qpInit, 15, 51);
        }
    }
    ZelH264Encoder* e = new ZelH264Encoder;
    if (ZelH264EncoderConstruct(e, &config, ZelAllocatorGetDefault()) != e)
    {
        delete e;
        ZelSharedPtrDestruct(&config);
        return coded;
    }
    ZelH264EncoderSetFrameRate(e, kFps_);
    ZelH264EncoderSetTargetBitrate(e, uint32_t(kbps));
    int sqOf[2 * ZEL_H264ENC_MAX_DEPENDENCY_LAYERS];
    std::fill(std::begin(sqOf), std::end(sqOf), -1);
    if (rates != NULL)
    {
        rates->layers = e->numSqLyrs;
        for (uint32_t n = 0; n < e->numSqLyrs; ++n)
            sqOf[e->sqLyr[n]->dependencyId * 2u + e->sqLyr[n]->qualityId] = int(n);
    }
    out.insert(out.end(), e->spsBuf[0].data, e->spsBuf[0].data + e->spsBuf[0].size);
    for (uint32_t k = 0; k < e->numPpsOfLyr[0]; ++k)
        out.insert(out.end(), e->ppsBuf[0][k].data, e->ppsBuf[0][k].data + e->ppsBuf[0][k].size);
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, kWidth_, kHeight_, NULL, 0, NULL,
                           ZelAllocatorGetDefault());
    Collect_ collect{&out, e, {}, {}};
    const uint8_t* src = Source_().data();
    for (int n = 0; n < kFrames_; ++n, src += kFrameBytes_)
    {
        const uint8_t* p = src;
        for (uint32_t i = 0; i < 3; ++i)
        {
            const int w = i == 0 ? kWidth_ : kWidth_ / 2, h = i == 0 ? kHeight_ : kHeight_ / 2;
            uint8_t* dst = ZelVideoFrameGetPlaneData(&frame, i);
            const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frame, i);
            for (int r = 0; r < h; ++r)
                memcpy(dst + size_t(r) * pitch, p + size_t(r) * w, size_t(w));
            p += size_t(w) * h;
        }
        int32_t requests[6] = {};
        const int32_t hints[6] = {};
        const size_t before = out.size();
        ZelH264EncoderEncodeFromVideoFrame(e, requests, &frame, Collect_::Get, Collect_::Put, &collect,
                                           hints);
        collect.EndFrame();
        if (rates != NULL)
        {
            CountLayers_(out, before, sqOf, rates);
            for (uint32_t l = 0; l < rates->layers; ++l)
                rates->targetSum[l] +=
                    e->layerTargetRate[e->sqLyr[l]->dependencyId * 2u + e->sqLyr[l]->qualityId];
        }
        coded.Mark(n);
    }
    ZelVideoFrameDestruct(&frame);
    ZelH264EncoderDestruct(e);
    delete e;
    ZelSharedPtrDestruct(&config);
    return coded;
}

Coded_ Client_(int kbps, int threads)
{
    return OursWith_(kbps, threads, 0, Setup_::Client);
}

Coded_ ClientThreeLayers_(int kbps, int threads)
{
    return OursWith_(kbps, threads, kThreeLayers_, Setup_::Client);
}

Coded_ Med_(int kbps, int threads)
{
    return OursWith_(kbps, threads, 0, Setup_::Med);
}

Coded_ MedThreeLayers_(int kbps, int threads)
{
    return OursWith_(kbps, threads, kThreeLayers_, Setup_::Med);
}

Coded_ Ours_(int kbps, int threads)
{
    return OursWith_(kbps, threads, 0, Setup_::NoGd);
}

Coded_ OursLayered_(int kbps, int threads)
{
    return OursWith_(kbps, threads, 5, Setup_::NoGd);
}

/* One layer in the four-layer temporal mode, whose TL0 pictures are long-term references. */
Coded_ OursMode4_(int kbps, int threads)
{
    return OursWith_(kbps, threads, 2, Setup_::NoGd);
}

/* ---- openh264 ---- */

/* spatial above 1: that many spatial layers (each half the size of the next, up to 1280x720) of four
   temporal layers, as simulcast AVC; temporalLayers: the temporal layers of the one-layer stream. */
Coded_ OpenH264With_(int kbps, int threads, int spatial, int temporalLayers = 1)
{
    Coded_ coded;
    std::vector<uint8_t>& out = coded.bytes;
    ISVCEncoder* e = NULL;
    if (WelsCreateSVCEncoder(&e) != 0 || e == NULL)
        return coded;
    SEncParamExt p;
    e->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.fMaxFrameRate = kFps_;
    p.iPicWidth = kWidth_;
    p.iPicHeight = kHeight_;
    p.iTargetBitrate = kbps * 1000;
    p.iRCMode = RC_BITRATE_MODE;
    p.bEnableFrameSkip = false;
    const bool layered = spatial > 1;
    p.iSpatialLayerNum = spatial;
    p.iTemporalLayerNum = layered ? 4 : temporalLayers;
    p.bSimulcastAVC = layered;
    p.iMultipleThreadIdc = uint16_t(threads);
    for (int l = 0; l < p.iSpatialLayerNum; ++l)
    {
        /* each lower layer a quarter of the size, with half the rate of the next */
        const int below = p.iSpatialLayerNum - 1 - l;
        SSpatialLayerConfig& layer = p.sSpatialLayers[l];
        layer.iVideoWidth = kWidth_ >> below;
        layer.iVideoHeight = kHeight_ >> below;
        layer.fFrameRate = kFps_;
        layer.iSpatialBitrate = kbps * 1000 * (1 << l) / ((1 << p.iSpatialLayerNum) - 1);
        layer.sSliceArgument.uiSliceMode = threads > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
        layer.sSliceArgument.uiSliceNum = uint32_t(threads);
    }
    if (e->InitializeExt(&p) != 0)
    {
        WelsDestroySVCEncoder(e);
        return coded;
    }
    const uint8_t* src = Source_().data();
    for (int n = 0; n < kFrames_; ++n, src += kFrameBytes_)
    {
        SSourcePicture pic;
        memset(&pic, 0, sizeof(pic));
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = kWidth_;
        pic.iPicHeight = kHeight_;
        pic.iStride[0] = kWidth_;
        pic.iStride[1] = pic.iStride[2] = kWidth_ / 2;
        pic.pData[0] = const_cast<uint8_t*>(src);
        pic.pData[1] = pic.pData[0] + kWidth_ * kHeight_;
        pic.pData[2] = pic.pData[1] + kWidth_ * kHeight_ / 4;
        pic.uiTimeStamp = int64_t(n) * 1000 / kFps_;
        SFrameBSInfo info;
        memset(&info, 0, sizeof(info));
        if (e->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip)
            continue;
        for (int l = 0; l < info.iLayerNum; ++l)
        {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            int bytes = 0;
            for (int k = 0; k < layer.iNalCount; ++k)
                bytes += layer.pNalLengthInByte[k];
            out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + bytes);
        }
        coded.Mark(n);
    }
    e->Uninitialize();
    WelsDestroySVCEncoder(e);
    return coded;
}

Coded_ OpenH264_(int kbps, int threads)
{
    return OpenH264With_(kbps, threads, 1);
}

Coded_ OpenH264Layered_(int kbps, int threads)
{
    return OpenH264With_(kbps, threads, 2);
}

Coded_ OpenH264ThreeLayers_(int kbps, int threads)
{
    return OpenH264With_(kbps, threads, 3);
}

Coded_ OpenH264Temporal4_(int kbps, int threads)
{
    return OpenH264With_(kbps, threads, 1, 4);
}

/* ---- x264 ---- */

Coded_ X264_(int kbps, int threads)
{
    Coded_ coded;
    std::vector<uint8_t>& out = coded.bytes;
    x264_param_t p;
    if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0)
        return coded;
    p.i_width = kWidth_;
    p.i_height = kHeight_;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = kFps_;
    p.i_fps_den = 1;
    p.i_threads = threads;
    p.i_bframe = 0;
    p.b_annexb = 1;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = kbps;
    x264_param_apply_profile(&p, "high");
    x264_t* h = x264_encoder_open(&p);
    if (h == NULL)
        return coded;
    x264_picture_t in, coded_;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    const uint8_t* src = Source_().data();
    x264_nal_t* nals;
    int count;
    for (int n = 0; n < kFrames_; ++n, src += kFrameBytes_)
    {
        in.img.plane[0] = const_cast<uint8_t*>(src);
        in.img.plane[1] = in.img.plane[0] + kWidth_ * kHeight_;
        in.img.plane[2] = in.img.plane[1] + kWidth_ * kHeight_ / 4;
        in.img.i_stride[0] = kWidth_;
        in.img.i_stride[1] = in.img.i_stride[2] = kWidth_ / 2;
        in.i_pts = n;
        const int bytes = x264_encoder_encode(h, &nals, &count, &in, &coded_);
        if (bytes > 0)
        {
            out.insert(out.end(), nals[0].p_payload, nals[0].p_payload + bytes);
            coded.Mark(int(coded_.i_pts));
        }
    }
    while (x264_encoder_delayed_frames(h) > 0)
    {
        const int bytes = x264_encoder_encode(h, &nals, &count, NULL, &coded_);
        if (bytes <= 0)
            break;
        out.insert(out.end(), nals[0].p_payload, nals[0].p_payload + bytes);
        coded.Mark(int(coded_.i_pts));
    }
    x264_encoder_close(h);
    return coded;
}

/* ---- rate and quality ---- */

struct Point_
{
    double kbps, psnr;
};

/* Luma PSNR over every source frame: each picture goes to the decoder as its own packet stamped with
   its source frame, and a frame that gave no picture is compared with the picture shown before it. */
Point_ Measure_(const Coded_& coded)
{
    Point_ point{double(coded.bytes.size()) * 8 * kFps_ / kFrames_ / 1000, 0};
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (c == NULL || avcodec_open2(c, codec, NULL) < 0)
    {
        avcodec_free_context(&c);
        return point;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> shown(size_t(kWidth_) * kHeight_, 0);
    double mse = 0;
    int next = 0; /* the first source frame not yet compared */
    const auto compareUpTo = [&](int end)
    {
        for (; next < end && next < kFrames_; ++next)
        {
            const uint8_t* src = Source_().data() + kFrameBytes_ * size_t(next);
            double sum = 0;
            for (size_t i = 0; i < shown.size(); ++i)
            {
                const double d = double(shown[i]) - src[i];
                sum += d * d;
            }
            mse += sum / double(shown.size());
        }
    };
    const auto drain = [&]
    {
        while (avcodec_receive_frame(c, frame) == 0)
        {
            const int64_t at =
                frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            if (at < next || at >= kFrames_ || frame->width != kWidth_ || frame->height != kHeight_)
                continue;
            compareUpTo(int(at));
            for (int y = 0; y < kHeight_; ++y)
                memcpy(shown.data() + size_t(y) * kWidth_, frame->data[0] + ptrdiff_t(y) * frame->linesize[0],
                       kWidth_);
            compareUpTo(int(at) + 1);
        }
    };
    std::vector<uint8_t> padded;
    size_t begin = 0;
    for (size_t k = 0; k < coded.ends.size(); ++k)
    {
        padded.assign(coded.bytes.begin() + ptrdiff_t(begin), coded.bytes.begin() + ptrdiff_t(coded.ends[k]));
        const size_t size = padded.size();
        padded.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        begin = coded.ends[k];
        packet->data = padded.data();
        packet->size = int(size);
        packet->pts = packet->dts = coded.frames[k];
        if (avcodec_send_packet(c, packet) == 0)
            drain();
    }
    avcodec_send_packet(c, NULL);
    drain();
    compareUpTo(kFrames_);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    point.psnr = 10 * log10(255.0 * 255.0 / std::max(mse / kFrames_, 1e-9));
    return point;
}

/* Mean difference of log rate at equal PSNR over the common PSNR range, piecewise linear. */
double BdRate_(std::vector<Point_> a, std::vector<Point_> b)
{
    const auto order = [](const Point_& x, const Point_& y) { return x.psnr < y.psnr; };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    const auto at = [](const std::vector<Point_>& v, double q)
    {
        for (size_t i = 1; i < v.size(); ++i)
            if (q <= v[i].psnr)
            {
                const double t = (q - v[i - 1].psnr) / std::max(v[i].psnr - v[i - 1].psnr, 1e-9);
                return log(v[i - 1].kbps) + t * (log(v[i].kbps) - log(v[i - 1].kbps));
            }
        return log(v.back().kbps);
    };
    const double low = std::max(a.front().psnr, b.front().psnr),
                 high = std::min(a.back().psnr, b.back().psnr);
    if (high <= low)
        return NAN;
    double sum = 0;
    const int steps = 64;
    for (int i = 0; i <= steps; ++i)
    {
        const double q = low + (high - low) * i / steps;
        sum += at(a, q) - at(b, q);
    }
    return (exp(sum / (steps + 1)) - 1) * 100;
}

/* Items are the pictures in the stream, so that a frame an encoder drops is not counted as coded. */
void Time_(benchmark::State& state, const Encoder_* encoder, int threads)
{
    int64_t pictures = 0;
    for (auto _ : state)
    {
        const Coded_ coded = (*encoder)(2000, threads);
        benchmark::DoNotOptimize(coded.bytes.data());
        pictures += int64_t(coded.frames.size());
    }
    state.SetItemsProcessed(pictures);
}

} // namespace

int main(int argc, char** argv)
{
    /* The module start selects the processor's kernel forms, as the codec plug-in's start does;
       without it every kernel runs its portable form. */
    if (!ZelH264EncoderModuleInitialize() || Source_().empty())
    {
        fprintf(stderr, "the source frames could not be made\n");
        return 1;
    }
    static const Encoder_ ours = Ours_, openh264 = OpenH264_, libx264 = X264_, oursLayered = OursLayered_,
                          openh264Layered = OpenH264Layered_, oursMode4 = OursMode4_,
                          openh264Temporal4 = OpenH264Temporal4_, client = Client_,
                          clientThree = ClientThreeLayers_, med = Med_, medThree = MedThreeLayers_,
                          openh264Three = OpenH264ThreeLayers_;
    const int clientThreads = ClientThreads_();
    const char* speedOnly = getenv("QUILO_BENCH_SPEED_ONLY");
    if (speedOnly == NULL || strcmp(speedOnly, "1") != 0)
    {
        const int rates[4] = {500, 1000, 2000, 4000};
        /* As the client runs it: each layer's rate against its target; the one-layer stream's PSNR. */
        std::vector<Point_> clientPoints;
        for (const uint32_t shape : {0u, kThreeLayers_})
            for (const int kbps : rates)
            {
                LayerRates_ layers;
                const Coded_ coded = OursWith_(kbps, clientThreads, shape, Setup_::Client, &layers);
                const char* name = shape == 0 ? "client, one layer" : "client, three layers";
                for (uint32_t n = 0; n < layers.layers; ++n)
                {
                    const double got = double(layers.bytes[n]) * 8 * kFps_ / kFrames_ / 1000,
                                 target = double(layers.targetSum[n]) / kFrames_;
                    const double off = target > 0 ? (got / target - 1) * 100 : NAN;
                    fprintf(stderr, "%s at %d kbps: layer %u %.0f kbps against its target %.0f (%+.1f%%)%s\n",
                            name, kbps, n, got, target, off, fabs(off) <= 15 ? "" : ", outside 15%");
                }
                if (shape == 0)
                {
                    clientPoints.push_back(Measure_(coded));
                    fprintf(stderr, "%s at %d kbps: %.0f kbps, %.2f dB\n", name, kbps,
                            clientPoints.back().kbps, clientPoints.back().psnr);
                }
            }

        std::vector<Point_> points[5];
        const Encoder_* encoders[5] = {&ours, &openh264, &libx264, &oursMode4, &openh264Temporal4};
        const char* names[5] = {"ours, NoGdQp15to51", "openh264", "x264",
                                "ours, NoGdQp15to51, temporal mode 4", "openh264, 4 temporal layers"};
        for (int k = 0; k < 5; ++k)
            for (const int kbps : rates)
            {
                points[k].push_back(Measure_((*encoders[k])(kbps, 1)));
                fprintf(stderr, "%s at %d kbps: %.0f kbps, %.2f dB\n", names[k], kbps, points[k].back().kbps,
                        points[k].back().psnr);
            }
        fprintf(stderr, "BD-rate against openh264: client, one layer %+.1f%%\n",
                BdRate_(clientPoints, points[1]));
        fprintf(
            stderr,
            "BD-rate against openh264, NoGdQp15to51: ours %+.1f%%, x264 %+.1f%%; one layer of four temporal "
            "layers: ours %+.1f%%\n",
            BdRate_(points[0], points[1]), BdRate_(points[2], points[1]), BdRate_(points[3], points[4]));
    }

    /* Frames per second by the clock: the encoders' own threads do the work on four threads, and the
       calling thread's processor time would leave theirs out. As the client runs it first, on one
       thread and on the client's count: one layer against openh264's one, three spatial layers
       against its three as simulcast AVC; then the same at MED. */
    const auto add = [](const std::string& name, const Encoder_* encoder, int threads)
    {
        benchmark::RegisterBenchmark(name.c_str(), Time_, encoder, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    for (const int threads : {1, clientThreads})
    {
        const std::string t = "/T" + std::to_string(threads);
        add("H264Encode720p/Client1L" + t + "/Zel", &client, threads);
        add("H264Encode720p/Client1L" + t + "/Ref", &openh264, threads);
        add("H264Encode720p/Client3L" + t + "/Zel", &clientThree, threads);
        add("H264Encode720p/Client3L" + t + "/Ref", &openh264Three, threads);
    }
    for (const int threads : {1, 4})
    {
        const std::string t = "/T" + std::to_string(threads);
        add("H264Encode720p/Med1L" + t + "/Zel", &med, threads);
        add("H264Encode720p/Med1L" + t + "/Ref", &openh264, threads);
        add("H264Encode720p/Med3L" + t + "/Zel", &medThree, threads);
        add("H264Encode720p/Med3L" + t + "/Ref", &openh264Three, threads);
    }
    for (const int threads : {1, 4})
    {
        const std::string t = "/T" + std::to_string(threads);
        add("H264Encode720p/IPPP/NoGdQp15to51" + t + "/Zel", &ours, threads);
        add("H264Encode720p/IPPP/NoGdQp15to51" + t + "/Ref", &openh264, threads);
        add("H264Encode720p/IPPP/NoGdQp15to51" + t + "/X264", &libx264, threads);
        /* Two spatial by four temporal layers: our SVC stream against openh264's simulcast AVC. */
        add("H264Encode720p/2x4/NoGdQp15to51" + t + "/Zel", &oursLayered, threads);
        add("H264Encode720p/2x4/NoGdQp15to51" + t + "/Ref", &openh264Layered, threads);
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Ref", "openh264 in process", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelH264EncoderModuleUninitialize();
    return 0;
}
