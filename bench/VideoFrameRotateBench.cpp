/* A 720p YUY2 camera picture turned by 90 degrees into I420 through the combined conversion (which
   turns while it converts) beside libyuv's YUY2ToI420 followed by I420Rotate. */
#include "BenchSupport.h"

#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoFrameConvert.h"

#include <libyuv.h>

#include <memory>
#include <vector>

namespace
{

// Times two ways of getting from one synthetic YUY2 picture to a turned I420 picture. Yuy2_ fills
// the source ahead of the timed loops, while Zel_ and Yuv_ make and release their output on each
// pass, so that work counts on both sides. Both report the source bytes as processed, which keeps
// their rates comparable in the ratio main's reporter prints.
constexpr uint32_t kWidth_ = 1280, kHeight_ = 720;

std::vector<uint8_t> Yuy2_()
{
    std::vector<uint8_t> bytes(size_t(kWidth_) * 2 * kHeight_);
    // 2560 is the length of a row in bytes, and 2560 * 7 is a multiple of 256, so without the row
    // term all rows would be equal. With it row 0 starts with 0 and row 1 with 3.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i * 7 + i / 2560 * 3) & 0xFF);
    return bytes;
}

void Zel_(benchmark::State& state)
{
    std::vector<uint8_t> yuy2 = Yuy2_();
    ZelVideoFrame src;
    if (ZelVideoFrameConstruct(&src, ZEL_MEDIAFORMAT_YUY2, kWidth_, kHeight_, yuy2.data(), yuy2.size(), NULL,
                               ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("no source frame");
        return;
    }
    ZelVideoFrameConvertOptions options;
    ZelVideoFrameConvertOptionsConstructDefault(&options);
    options.rotation = 90;
    for (auto _ : state)
    {
        ZelVideoFrame turned;
        if (ZelVideoFrameConstructConverted(&turned, ZEL_MEDIAFORMAT_I420, &options, &src,
                                            ZelAllocatorGetDefault()) == NULL)
        {
            // The loop has to be left after SkipWithError. The frame was not built, so it is not
            // destructed.
            state.SkipWithError("conversion failed");
            break;
        }
        ZelVideoFrameDestruct(&turned);
    }
    ZelVideoFrameDestruct(&src);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth_ * kHeight_ * 2);
}

/* The reference makes its two pictures each time too, as a caller without a frame pool would. */
void Yuv_(benchmark::State& state)
{
    const std::vector<uint8_t> yuy2 = Yuy2_();
    const size_t luma = size_t(kWidth_) * kHeight_, chroma = luma / 4;
    for (auto _ : state)
    {
        /* Left unfilled, as a new frame's pixels are. */
        std::unique_ptr<uint8_t[]> plainBytes(new uint8_t[luma + 2 * chroma]),
            turnedBytes(new uint8_t[luma + 2 * chroma]);
        uint8_t *plain = plainBytes.get(), *turned = turnedBytes.get();
        libyuv::YUY2ToI420(yuy2.data(), int(kWidth_ * 2), plain, int(kWidth_), plain + luma, int(kWidth_ / 2),
                           plain + luma + chroma, int(kWidth_ / 2), int(kWidth_), int(kHeight_));
        // A quarter turn swaps the sides: the output rows are 720 and 360 bytes long, against 1280
        // and 640 in the input. The planes keep their sizes of 921600 and 230400 bytes, so the
        // same offsets serve both pictures.
        libyuv::I420Rotate(plain, int(kWidth_), plain + luma, int(kWidth_ / 2), plain + luma + chroma,
                           int(kWidth_ / 2), turned, int(kHeight_), turned + luma, int(kHeight_ / 2),
                           turned + luma + chroma, int(kHeight_ / 2), int(kWidth_), int(kHeight_),
                           libyuv::kRotate90);
        benchmark::DoNotOptimize(turned);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth_ * kHeight_ * 2);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVideoCommonInitialize())
        return 1;
    benchmark::RegisterBenchmark("YUY2ToI420Rotate90_720p/Zel", Zel_);
    benchmark::RegisterBenchmark("YUY2ToI420Rotate90_720p/Yuv", Yuv_);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Yuv", "libyuv");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVideoCommonUninitialize();
    return 0;
}
