/* Two 720p x264 streams of 300 pictures (baseline CAVLC; high CABAC with 8x8 transforms and weighted
   prediction) decoded by our decoder, one NAL unit a call as the plug-in passes them, and by
   libavcodec's h264 decoder on one thread. The pictures' MD5s are compared once before timing.
   Last runs (Release, clang, two pinned cores of a shared, busy machine, three runs of the program on
   each alternating with the one before, medians): baseline 1.07 of libavcodec's pictures a second
   (0.89 before in the same rounds; single runs 0.89 to 1.36), high 1.12 (1.00 before), once each
   macroblock's three planes were predicted in one call, an 8x8 quadrant's 4x4 blocks reconstructed
   in one, the CABAC residual reader chosen with BMI2, bins that read no bits settled first, empty
   CAVLC blocks taken by their token, the vertical luma edges turned once a macroblock and the tC0
   values of an edge taken all at once. Instructions (callgrind, one row): baseline 20.7% fewer,
   high 15.1% fewer. */
#include "BenchSupport.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/ZelH264DecoderDecode.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/H264/ZelH264DecoderOutput.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

constexpr int kFrames_ = 300;

struct Stream_
{
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> units; /* without start codes */
};

Stream_ Make_(const char* options)
{
    Stream_ s;
    char dir[] = "/tmp/quilo-h264-bench-XXXXXX";
    if (mkdtemp(dir) == NULL)
        return s;
    const std::string file = std::string(dir) + "/stream.h264";
    const std::string command = std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 "
                                            "-frames:v ") +
                                std::to_string(kFrames_) + " -pix_fmt yuv420p -c:v libx264 " + options + " -f h264 '" +
                                file + "'";
    if (system(command.c_str()) == 0)
    {
        std::ifstream in(file, std::ios::binary);
        s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    unlink(file.c_str());
    rmdir(dir);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.bytes.size(); ++i)
        if (s.bytes[i] == 0 && s.bytes[i + 1] == 0 && s.bytes[i + 2] == 1)
            starts.push_back(i += 3);
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.bytes.size();
        while (end > starts[k] && s.bytes[end - 1] == 0)
            --end;
        s.units.emplace_back(s.bytes.begin() + long(starts[k]), s.bytes.begin() + long(end));
    }
    return s;
}

std::string Hex_(const uint8_t* digest)
{
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

std::string Md5_(const uint8_t* const planes[3], const int pitches[3], int width, int height)
{
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (int p = 0; p < 3; ++p)
    {
        const int w = p ? width / 2 : width, h = p ? height / 2 : height;
        for (int y = 0; y < h; ++y)
            av_md5_update(md5, planes[p] + size_t(y) * pitches[p], w);
    }
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    return Hex_(digest);
}

/* Our decoder over the stream; with md5s, every picture's MD5. Returns the pictures out. */
int Ours_(const Stream_& s, std::vector<std::string>* md5s)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.maxThreads = 1;
    cfg.maxSLyrs = 1;
    cfg.decLoopMode = 1;
    ZelH264Decoder decoder;
    if (ZelH264DecoderConstruct(&decoder, &cfg, ZelMallocAllocatorGetDefault()) == NULL)
        return 0;
    int pictures = 0;
    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
    for (const std::vector<uint8_t>& unit : s.units)
    {
        ZelDataBuffer buffer;
        memset(&buffer, 0, sizeof(buffer));
        buffer.data = const_cast<uint8_t*>(unit.data());
        buffer.size = uint32_t(unit.size());
        uint32_t complete = 0;
        ZelH264DecoderDecode(&decoder, &buffer, 1, 0, &complete);
        if (complete == 0)
            continue;
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        if (ZelH264DecoderGetVideoFrame(&decoder, 0, &frame, &info, &more) != 0)
            continue;
        ++pictures;
        if (md5s != NULL)
        {
            const uint8_t* planes[3];
            int pitches[3];
            for (uint32_t p = 0; p < 3; ++p)
            {
                planes[p] = ZelVideoFrameGetPlaneData(&frame, p);
                pitches[p] = int(ZelVideoFrameGetPlanePitch(&frame, p));
            }
            md5s->push_back(
                Md5_(planes, pitches, int(ZelVideoFrameGetWidth(&frame)), int(ZelVideoFrameGetHeight(&frame))));
        }
    }
    ZelVideoFrameDestruct(&frame);
    ZelH264DecoderDestruct(&decoder);
    return pictures;
}

int Reference_(const Stream_& s, std::vector<std::string>* md5s)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    if (avcodec_open2(c, codec, NULL) < 0)
        return 0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = 0;
    auto drain = [&]()
    {
        while (avcodec_receive_frame(c, frame) == 0)
        {
            ++pictures;
            if (md5s != NULL)
            {
                const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
                const int pitches[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
                md5s->push_back(Md5_(planes, pitches, frame->width, frame->height));
            }
        }
    };
    /* One access unit a packet: the units up to each picture's first slice. */
    std::vector<uint8_t> au;
    bool sliceSeen = false;
    auto send = [&]()
    {
        if (au.empty())
            return;
        packet->data = au.data();
        packet->size = int(au.size());
        avcodec_send_packet(c, packet);
        drain();
        au.clear();
    };
    for (const std::vector<uint8_t>& unit : s.units)
    {
        const uint8_t type = unit[0] & 31;
        const bool slice = type == 1 || type == 5;
        if (sliceSeen && (!slice || (unit.size() > 1 && (unit[1] & 0x80))))
        {
            send();
            sliceSeen = false;
        }
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        au.insert(au.end(), kStart, kStart + 4);
        au.insert(au.end(), unit.begin(), unit.end());
        sliceSeen = sliceSeen || slice;
    }
    send();
    avcodec_send_packet(c, NULL);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return pictures;
}

void TimeOurs_(benchmark::State& state, const Stream_* s)
{
    int pictures = 0;
    for (auto _ : state)
        pictures += Ours_(*s, NULL);
    state.SetItemsProcessed(pictures);
}

void TimeReference_(benchmark::State& state, const Stream_* s)
{
    int pictures = 0;
    for (auto _ : state)
        pictures += Reference_(*s, NULL);
    state.SetItemsProcessed(pictures);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelH264DecoderModuleInitialize())
        return 1;
    static const Stream_ baseline = Make_("-profile:v baseline -x264-params bframes=0");
    static const Stream_ high = Make_("-profile:v high -x264-params bframes=0:8x8dct=1:cabac=1:weightp=2:ref=3");
    for (const auto& [name, stream] : {std::pair<const char*, const Stream_*>{"baseline", &baseline}, {"high", &high}})
    {
        std::vector<std::string> ours, theirs;
        Ours_(*stream, &ours);
        Reference_(*stream, &theirs);
        if (stream->units.empty() || ours != theirs)
        {
            fprintf(stderr, "%s: pictures differ from libavcodec's (%zu beside %zu)\n", name, ours.size(),
                    theirs.size());
            return 1;
        }
        fprintf(stderr, "%s: %zu pictures equal libavcodec's\n", name, ours.size());
    }
    benchmark::RegisterBenchmark("H264Decode720p/Baseline/Zel", TimeOurs_, &baseline)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("H264Decode720p/Baseline/Ref", TimeReference_, &baseline)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("H264Decode720p/High/Zel", TimeOurs_, &high)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("H264Decode720p/High/Ref", TimeReference_, &high)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Ref", "libavcodec h264, one thread", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
