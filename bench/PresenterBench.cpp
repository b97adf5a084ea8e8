/* Frames per second of 1280×720 I420 frames presented in a 1920×1080 window, beside libswscale's
   scale-and-convert of the same frame to 1920×1080 BGRA (which presents nothing). */
#include "bench/BenchSupport.h"
#include "render/ZelDirectXRenderer.h"
#include "render/ZelUi.h"
#include "render/ZelWindow.h"
#include "tests/support/XvfbServer.h"

#include <benchmark/benchmark.h>

// The libswscale header does not declare C linkage itself, so without this wrapper the linker
// would look for C++ mangled names.
extern "C"
{
#include <libswscale/swscale.h>
}

#include <vector>

static XvfbServer* gServer_ = NULL;
static std::string gDir_;
static const uint32_t kFrameWidth_ = 1280, kFrameHeight_ = 720, kWindowWidth_ = 1920, kWindowHeight_ = 1080;

static std::vector<uint8_t> Pattern_()
{
    // I420 takes one and a half bytes per pixel: 1280 * 720 * 3 / 2 is 1382400.
    std::vector<uint8_t> bytes(kFrameWidth_ * kFrameHeight_ * 3 / 2);
    // The row number is added because 1280 * 7 is a multiple of 256, and without it every luma row
    // would be the same.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)(i * 7 + i / kFrameWidth_);
    return bytes;
}

// backBuffer goes straight to ZelWindowSetCpuColorConversion, so the two registered variants
// differ in that setting alone.
static void Ours_(benchmark::State& state, ZelBool backBuffer)
{
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    std::vector<uint8_t> bytes = Pattern_();
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, kFrameWidth_, kFrameHeight_, bytes.data(), bytes.size(),
                           NULL, allocator);
    ZelWindow window;
    if (ZelWindowConstruct(&window, "Bench", kWindowWidth_, kWindowHeight_, NULL, NULL, allocator) == NULL)
    {
        state.SkipWithError("no window");
        // Only the frame is released here, as the window was not constructed.
        ZelVideoFrameDestruct(&frame);
        return;
    }
    ZelWindowSetCpuColorConversion(&window, backBuffer);
    ZelWindowSetScalingMode(&window, 2);
    ZelWindowShow(&window);
    /* The first frame waits for the device. */
    while (ZelWindowRenderVideoFrameSync(&window, &frame) != ZEL_RENDERRESULT_Presented)
    {
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ZelWindowRenderVideoFrameSync(&window, &frame));
    state.counters["frames_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    // The window goes before the frame it was showing, and the pixel vector, declared earlier,
    // outlives both.
    ZelWindowDestruct(&window);
    ZelVideoFrameDestruct(&frame);
}

static void SwScale_(benchmark::State& state)
{
    std::vector<uint8_t> bytes = Pattern_();
    std::vector<uint8_t> out((size_t)kWindowWidth_ * kWindowHeight_ * 4);
    // The context and its filter tables are prepared once, outside the timing, so the loop
    // measures scaling and conversion alone.
    SwsContext* sws = sws_getContext((int)kFrameWidth_, (int)kFrameHeight_, AV_PIX_FMT_YUV420P, (int)kWindowWidth_,
                                     (int)kWindowHeight_, AV_PIX_FMT_BGRA, SWS_BILINEAR, NULL, NULL, NULL);
    // The planes lie one after another: U starts at 921600, and V at 921600 * 5 / 4 = 1152000,
    // which is 230400 bytes later.
    const uint8_t* planes[3] = {bytes.data(), bytes.data() + kFrameWidth_ * kFrameHeight_,
                                bytes.data() + kFrameWidth_ * kFrameHeight_ * 5 / 4};
    int pitches[3] = {(int)kFrameWidth_, (int)kFrameWidth_ / 2, (int)kFrameWidth_ / 2};
    uint8_t* target[1] = {out.data()};
    int targetPitch[1] = {(int)kWindowWidth_ * 4};
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(sws, planes, pitches, 0, (int)kFrameHeight_, target, targetPitch));
    state.counters["frames_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    sws_freeContext(sws);
}

int main(int argc, char** argv)
{
    gDir_ = e2e::MakeTempDir("zelpresenterbench");
    gServer_ = new XvfbServer();
    if (!gServer_->Start(gDir_))
        return 1;
    // The virtual display is running and exported before the user interface starts, so that it
    // comes up on that display and needs no real screen.
    gServer_->Export();
    if (!ZelUiInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    /* Wall time: the work happens on the window's render thread, not the timing one. */
    benchmark::RegisterBenchmark("Present720pIn1080p/Zel", Ours_, ZEL_TRUE)->UseRealTime();
    benchmark::RegisterBenchmark("Present720pIn1080p/ZelSurface", Ours_, ZEL_FALSE)->UseRealTime();
    // The reference is timed by the wall clock as well, since a ratio of rates from different
    // clocks would mean nothing.
    benchmark::RegisterBenchmark("Present720pIn1080p/SwScale", SwScale_)->UseRealTime();
    bench::RatioReporter reporter("Zel", "SwScale", "libswscale", "frames_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The user interface closes while its display still exists, then the server goes, and last the
    // directory the server was started with.
    ZelUiUninitialize();
    delete gServer_;
    e2e::RemoveTempDir(gDir_);
    return 0;
}
