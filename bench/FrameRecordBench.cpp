/* Building the frame record a frame listener receives, for a small and a full-HD picture, beside a
   bare copy and release of the engine frame's handle. The record describes the frame's own buffer,
   so its cost must not grow with the picture: the closing table prints the copy over the record,
   which stays the same for both sizes. */
#include "BenchSupport.h"

#include "api/QuiloFrames.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

#include <vector>

namespace
{

ZelVideoFrame Frame_(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> bytes(size_t(width) * height * 3 / 2, 0x80);
    ZelVideoFrame frame;
    ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, bytes.data(), bytes.size(), nullptr,
                           ZelAllocatorGetDefault());
    return frame;
}

void Record_(benchmark::State& state, uint32_t width, uint32_t height)
{
    ZelVideoFrame frame = Frame_(width, height);
    for (auto _ : state)
    {
        QuiloVideoFrame record;
        QuiloVideoFrameConstructFromZelVideoFrame(&record, &frame, ZelAllocatorGetDefault());
        benchmark::DoNotOptimize(QuiloVideoFrameGetData(&record));
        ZelSharedPtrDestruct(&record);
    }
    state.SetItemsProcessed(state.iterations());
    ZelVideoFrameDestruct(&frame);
}

void Copy_(benchmark::State& state, uint32_t width, uint32_t height)
{
    ZelVideoFrame frame = Frame_(width, height);
    for (auto _ : state)
    {
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, &frame);
        benchmark::DoNotOptimize(copy.object);
        ZelSharedPtrDestruct(&copy);
    }
    state.SetItemsProcessed(state.iterations());
    ZelVideoFrameDestruct(&frame);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("VideoFrame/Record/176x144", [](benchmark::State& s) { Record_(s, 176, 144); });
    benchmark::RegisterBenchmark("VideoFrame/Record/1920x1080", [](benchmark::State& s) { Record_(s, 1920, 1080); });
    benchmark::RegisterBenchmark("VideoFrame/Copy/176x144", [](benchmark::State& s) { Copy_(s, 176, 144); });
    benchmark::RegisterBenchmark("VideoFrame/Copy/1920x1080", [](benchmark::State& s) { Copy_(s, 1920, 1080); });
    bench::RatioReporter reporter("Record", "Copy", "bare handle copy", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
