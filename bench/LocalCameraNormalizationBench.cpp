/* A local camera's normalization of 1080p and 2160p YUY2 camera pictures (cut to 16:9, which keeps
   them whole, no digital zoom) beside libyuv's YUY2ToI420 of the same picture. */
#include "BenchSupport.h"

#include "Zel/Video/Common/ZelVideoCommon.h"
#include "api/devices/QuiloLocalCameraImpl.h"

#include <libyuv.h>

#include <memory>
#include <vector>

namespace
{

std::vector<uint8_t> Yuy2_(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> bytes(size_t(width) * 2 * height);
    // The second term adds 3 per row. At width 1920 a row is 3840 bytes and 3840 * 7 is a multiple
    // of 256, so without that term all rows would be identical. With it, row 1 starts at 3.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i * 7 + i / (width * 2) * 3) & 0xFF);
    return bytes;
}

/* Only what the normalization reads of a camera: its allocator, aspect and pan-tilt-zoom. */
struct Camera_
{
    // The braces value-initialize the struct, so fields the constructor does not assign start from
    // zero instead of holding leftover stack contents.
    QuiloLocalCameraImpl impl{};
    Camera_()
    {
        impl.device.allocator = ZelAllocatorGetDefault();
        // 1920 * 9 equals 1080 * 16, and 3840 * 9 equals 2160 * 16, so this aspect removes no
        // pixels from either picture size.
        impl.aspectWidth = 16;
        impl.aspectHeight = 9;
        ZelMutexConstruct(&impl.normalizeLock);
        ZelDigitalPtzConstruct(&impl.ptz);
    }
    ~Camera_() { ZelMutexDestruct(&impl.normalizeLock); }
};

void Zel_(benchmark::State& state, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> yuy2 = Yuy2_(width, height);
    ZelVideoFrame src;
    if (ZelVideoFrameConstruct(&src, ZEL_MEDIAFORMAT_YUY2, width, height, yuy2.data(), yuy2.size(), NULL,
                               ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("no source frame");
        return;
    }
    Camera_ camera;
    for (auto _ : state)
    {
        // The output frame is made and released in each pass, so both costs are timed. It is
        // destructed only after a successful normalization.
        ZelVideoFrame out;
        if (!QuiloLocalCameraNormalizeFrame_(&camera.impl, &src, &out))
        {
            state.SkipWithError("normalization failed");
            break;
        }
        ZelVideoFrameDestruct(&out);
    }
    ZelVideoFrameDestruct(&src);
    // The cast comes first so that the whole product is computed in 64 bits. A 2160p picture is
    // 16588800 bytes, and 259 of them already exceed 32 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 2);
}

/* The reference makes its picture each time too, as the normalization does. */
void Yuv_(benchmark::State& state, uint32_t width, uint32_t height)
{
    const std::vector<uint8_t> yuy2 = Yuy2_(width, height);
    // I420 stores each chroma plane at half width and half height. For 1080p that is 2073600 luma
    // bytes and 518400 per chroma plane, 3110400 in all.
    const size_t luma = size_t(width) * height, chroma = luma / 4;
    for (auto _ : state)
    {
        // Plain new[] leaves the bytes uninitialized. std::make_unique would clear them first and
        // charge the reference for that extra work.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[luma + 2 * chroma]);
        uint8_t* out = bytes.get();
        libyuv::YUY2ToI420(yuy2.data(), int(width * 2), out, int(width), out + luma, int(width / 2),
                           out + luma + chroma, int(width / 2), int(width), int(height));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 2);
}

} // namespace

int main(int argc, char** argv)
{
    // The library is set up before any benchmark can run and is shut down only after the last one.
    // If setup fails, the program exits with 1 and measures nothing.
    if (!ZelVideoCommonInitialize())
        return 1;
    benchmark::RegisterBenchmark("Normalize_1080p/Zel", Zel_, 1920u, 1080u);
    benchmark::RegisterBenchmark("Normalize_1080p/Yuv", Yuv_, 1920u, 1080u);
    benchmark::RegisterBenchmark("Normalize_2160p/Zel", Zel_, 3840u, 2160u);
    benchmark::RegisterBenchmark("Normalize_2160p/Yuv", Yuv_, 3840u, 2160u);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Yuv", "libyuv");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVideoCommonUninitialize();
    return 0;
}
