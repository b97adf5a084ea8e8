/* Whole VP9 streams decoded in process, one thread each: our decoder in speed mode 0 beside libvpx's
   (vpx_codec_vp9_dx) and libavcodec's. Streams: 720p real-time and good quality from vpxenc, and the
   top layer of a three-layer scalable stream from the libvpx encoder (not for libavcodec, which
   refuses its scaled references). Every run checks that its output's MD5 equals libvpx's; the
   closing table gives frames per second, ours over libvpx's. */
#include "BenchSupport.h"
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelLog.h"
#include "codecs/VP9/ZelVp9Decoder.h"
#include "codecs/VP9/ZelVp9DecoderModule.h"
#include "codecs/VP9/tests/ZelVp9StreamMaker.h"
#include "codecs/VP9/tests/ZelVp9SvcStreamMaker.h"
#include "tests/conformance/ConformanceSupport.h"

// main builds the streams, decodes each once with Libvpx_ to fix its reference digest, and
// registers a benchmark per decoder; Run_ then times one decoder function and compares its digest
// on each iteration. The three decoder functions share a signature so that Run_ can take them as a
// pointer: they feed the coded frames in order, hash visible luma and chroma rows, store the
// picture count and return the hex digest, or an empty string when set-up fails. The timings
// therefore include creating and destroying the decoder and the hashing.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <unistd.h>

namespace
{

/* Coded frames as fed to the decoders: whole superframes for the references, and for us the
   superframe's frames each with its spatial layer. */
struct Stream_
{
    std::vector<std::vector<uint8_t>> frames;
    bool scalable = false;
    // Empty until main fills it, which must happen before any benchmark of this stream runs.
    std::string referenceMd5;
};

using Md5_ = conformance::Md5;

std::string Libvpx_(const Stream_& s, uint32_t* pictures)
{
    vpx_codec_ctx_t ctx;
    // One thread; the zero width and height leave the size to be read from the stream.
    vpx_codec_dec_cfg_t cfg = {1, 0, 0};
    if (vpx_codec_dec_init(&ctx, vpx_codec_vp9_dx(), &cfg, 0) != VPX_CODEC_OK)
        return "";
    Md5_ md5;
    *pictures = 0;
    for (const std::vector<uint8_t>& f : s.frames)
    {
        if (vpx_codec_decode(&ctx, f.data(), unsigned(f.size()), NULL, 0) != VPX_CODEC_OK)
            break;
        // The iterator starts at NULL for each decode call, so the loop collects what that call
        // produced.
        vpx_codec_iter_t iter = NULL;
        while (vpx_image_t* img = vpx_codec_get_frame(&ctx, &iter))
        {
            // Odd sizes round up, as 4:2:0 chroma does: a width of 5 gives 3 chroma columns, 1280
            // gives 640.
            const int cw = int(img->d_w + 1) / 2, ch = int(img->d_h + 1) / 2;
            // Only the visible part of each row counts, so decoders with different strides can
            // give the same digest.
            md5.Rows(img->planes[0], img->stride[0], int(img->d_w), int(img->d_h));
            md5.Rows(img->planes[1], img->stride[1], cw, ch);
            md5.Rows(img->planes[2], img->stride[2], cw, ch);
            ++*pictures;
        }
    }
    vpx_codec_destroy(&ctx);
    return md5.Hex();
}

std::string Lavc_(const Stream_& s, uint32_t* pictures)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VP9);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : NULL;
    if (ctx == NULL)
        return "";
    // Must be set before avcodec_open2, which sets up the threading.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, NULL) < 0)
    {
        avcodec_free_context(&ctx);
        return "";
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    Md5_ md5;
    *pictures = 0;
    // Takes pictures until the decoder wants more input or has ended; one packet may yield none.
    auto drain = [&]
    {
        while (avcodec_receive_frame(ctx, frame) == 0)
        {
            const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
            md5.Rows(frame->data[0], frame->linesize[0], frame->width, frame->height);
            md5.Rows(frame->data[1], frame->linesize[1], cw, ch);
            md5.Rows(frame->data[2], frame->linesize[2], cw, ch);
            ++*pictures;
        }
    };
    for (const std::vector<uint8_t>& f : s.frames)
    {
        // The packet only borrows the stream's bytes, so freeing it leaves them alone for the next
        // iteration.
        packet->data = const_cast<uint8_t*>(f.data());
        packet->size = int(f.size());
        if (avcodec_send_packet(ctx, packet) < 0)
            break;
        drain();
    }
    // A null packet signals the end of the stream, so that pictures still held back come out in
    // the last drain.
    avcodec_send_packet(ctx, NULL);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return md5.Hex();
}

std::string Zel_(const Stream_& s, uint32_t* pictures)
{
    ZelVp9DecCfg cfg;
    ZelVp9DecCfgConstruct(&cfg);
    cfg.speedMode = 0;
    cfg.maxSLyrs = 3;
    ZelVp9Decoder decoder;
    if (ZelVp9DecoderConstruct(&decoder, &cfg, NULL, ZelAllocatorGetDefault()) == NULL)
        return "";
    Md5_ md5;
    *pictures = 0;
    uint32_t timestamp = 0;
    for (const std::vector<uint8_t>& f : s.frames)
    {
        // In the scalable stream a frame's place in its superframe is its spatial layer, passed as
        // k below. Other streams go in whole as layer 0, even where a superframe also carries a
        // hidden frame.
        const std::vector<std::vector<uint8_t>> layers =
            s.scalable ? vp9test::SplitSuperframe(f) : std::vector<std::vector<uint8_t>>{f};
        bool ok = true;
        for (uint32_t k = 0; k < layers.size() && ok; ++k)
        {
            ZelDataBuffer data = {};
            data.data = const_cast<uint8_t*>(layers[k].data());
            data.size = uint32_t(layers[k].size());
            uint32_t decoded = 0;
            ok = ZelVp9DecoderDecode(&decoder, &data, timestamp, 0, k, 0, &decoded) == 0;
        }
        timestamp += 3000;
        const uint32_t top = uint32_t(layers.size()) - 1;
        const ZelVp9FrameHeader& h = decoder.header;
        // Hidden frames add nothing to the digest. A failed layer leaves its picture out, which
        // Run_ then sees as a mismatch.
        if (!ok || (!h.showFrame && !h.showExistingFrame))
            continue;
        const ZelPaddedImage* p = ZelVp9DecoderGetCurrentPicture(&decoder, top);
        const int w = int(ZelVp9DecoderGetSLyrWidth(&decoder, top)),
                  ht = int(ZelVp9DecoderGetSLyrHeight(&decoder, top));
        md5.Rows(p->luma, p->lumaStride, w, ht);
        md5.Rows(p->u, p->chromaStride, (w + 1) / 2, (ht + 1) / 2);
        md5.Rows(p->v, p->chromaStride, (w + 1) / 2, (ht + 1) / 2);
        ++*pictures;
        // Comes after the hashing, which still reads the picture through p.
        ZelVp9DecoderFrameReset(&decoder);
    }
    ZelVp9DecoderDestruct(&decoder);
    return md5.Hex();
}

void Run_(benchmark::State& state, const Stream_* s, std::string (*decode)(const Stream_&, uint32_t*))
{
    uint32_t pictures = 0;
    for (auto _ : state)
        if (decode(*s, &pictures) != s->referenceMd5)
        {
            state.SkipWithError("output differs from libvpx's");
            return;
        }
    // kIsRate divides by the elapsed time: 60 pictures over 10 iterations in 2 seconds give 300.
    // The count is that of the last decode, the same for each iteration.
    state.counters["frames_per_second"] =
        benchmark::Counter(double(pictures) * double(state.iterations()), benchmark::Counter::kIsRate);
}

Stream_ Vpxenc_(const std::string& options)
{
    Stream_ s;
    s.frames = vp9test::MakeVpxencStream(1280, 720, 60, "--passes=1 " + options);
    return s;
}

Stream_ Scalable_()
{
    Stream_ s;
    vp9test::SvcOptions o;
    o.width = 1280;
    o.height = 720;
    o.frames = 60;
    o.bitrate = 1500;
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/vp9bench_XXXXXX";
    const int fd = mkstemp(path);
    // The empty stream returned here makes main stop with its message.
    if (fd < 0)
        return s;
    close(fd);
    s.frames = vp9test::MakeSvcStream(o, path);
    unlink(path);
    s.scalable = true;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVp9DecoderModuleInitialize())
        return 1;
    av_log_set_level(AV_LOG_QUIET);
    // The benchmarks keep pointers to these elements, so all are added before the loop takes an
    // address; a later emplace_back could move them.
    static std::vector<std::pair<std::string, Stream_>> streams;
    streams.emplace_back("Rt720p", Vpxenc_("--rt --cpu-used=8 --target-bitrate=1500 --lag-in-frames=0"));
    streams.emplace_back("Good720p", Vpxenc_("--good --cpu-used=4 --auto-alt-ref=1 --lag-in-frames=16 "
                                             "--target-bitrate=1500"));
    streams.emplace_back("SvcTop720p", Scalable_());
    for (auto& [name, stream] : streams)
    {
        uint32_t pictures = 0;
        stream.referenceMd5 = Libvpx_(stream, &pictures);
        if (stream.frames.empty() || stream.referenceMd5.empty() || pictures == 0)
        {
            fprintf(stderr, "%s: no stream (vpxenc, ffmpeg or libvpx failed)\n", name.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark(("Vp9Decode/" + name + "/Zel").c_str(), Run_, &stream, Zel_)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Vp9Decode/" + name + "/Libvpx").c_str(), Run_, &stream, Libvpx_)
            ->UseRealTime();
        /* libavcodec refuses the references of another size that the upper layers predict from. */
        if (!stream.scalable)
            benchmark::RegisterBenchmark(("Vp9Decode/" + name + "/Lavc").c_str(), Run_, &stream, Lavc_)
                ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    // The names must match the last part of the registered names and the counter set in Run_.
    bench::RatioReporter reporter("Zel", "Libvpx", "libvpx (vpx_codec_vp9_dx)", "frames_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVp9DecoderModuleUninitialize();
    return 0;
}
