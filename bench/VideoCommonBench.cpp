/* Pixel kernels: each selected form beside its portable form, and making a shared 1080p I420 frame
   exclusive beside libyuv's plane copy of the same picture. Pairs are named ".../Zel" (ours) and
   ".../Ref" (the portable form, or libyuv). */

#include "BenchSupport.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoFrame.h"

#include <libyuv/convert.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

/* A buffer with room for any block at the given pitch. */
struct Area_
{
    std::vector<uint8_t> bytes;
    // The 64 spare bytes cover the 16 that At skips at the front and leave up to 48 for the
    // caller's offset.
    explicit Area_(size_t n) : bytes(n + 64, 7) {}
    uint8_t* At(size_t offset) { return bytes.data() + 16 + offset; }
};

const int32_t kPitch_ = 256;

// Measures only the form the library has selected, unlike a run over all forms. The slot is read
// once, at registration, so a later change to it isn't seen. Where the selected form is the
// portable one, both sides time the same function.
template <typename Kernel, typename Call>
void RegisterPair_(const ZelVideoKernelForms<Kernel>& forms, int64_t bytes, Call call)
{
    Kernel* selected = *forms.slot;
    struct Side
    {
        const char* tag;
        Kernel* kernel;
    };
    for (Side side : {Side{"Zel", selected}, Side{"Ref", forms.portable}})
        benchmark::RegisterBenchmark((std::string(forms.name) + "/" + side.tag).c_str(),
                                     [=](benchmark::State& state) {
                                         // Both buffers are made before the timed loop, so
                                         // allocating and filling them isn't counted.
                                         Area_ a(kPitch_ * 72), b(kPitch_ * 72);
                                         for (auto _ : state)
                                         {
                                             call(side.kernel, a, b);
                                             // The kernels' work is in what they write, not in a
                                             // returned value; the clobber makes the compiler
                                             // treat those writes as observed.
                                             benchmark::ClobberMemory();
                                         }
                                         state.SetBytesProcessed(state.iterations() * bytes);
                                     });
}

void RegisterKernels_()
{
    // Offsets 1 and 3 land on bytes 17 and 19 of the buffers, so the two blocks are unaligned, and
    // differently so.
    auto copy = [](ZelCopyBlockKernel* k, Area_& a, Area_& b) { k(a.At(1), kPitch_, b.At(3), kPitch_); };
    RegisterPair_(ZelCopy4x4_Forms, 16, copy);
    RegisterPair_(ZelCopy8x8_Forms, 64, copy);
    RegisterPair_(ZelCopy16x16_Forms, 256, copy);
    RegisterPair_(ZelCopy32x32_Forms, 1024, copy);
    RegisterPair_(ZelCopy64x64_Forms, 4096, copy);
    // The int16 runs use even offsets to keep two-byte alignment, and half the pitch: 128 elements
    // are the same 256 bytes. The byte count doubles too, 16 * 16 * 2 = 512.
    RegisterPair_(ZelCopy16x16Int16_Forms, 512, [](ZelCopyBlockInt16Kernel* k, Area_& a, Area_& b) {
        k(reinterpret_cast<int16_t*>(a.At(2)), kPitch_ / 2, reinterpret_cast<int16_t*>(b.At(4)), kPitch_ / 2);
    });
    RegisterPair_(ZelMemSet16x16_Forms, 256, [](ZelMemSetBlockKernel* k, Area_& a, Area_&) { k(a.At(1), kPitch_, 9); });
    RegisterPair_(ZelMemSet8x8Int16_Forms, 128, [](ZelMemSetBlockInt16Kernel* k, Area_& a, Area_&) {
        k(reinterpret_cast<int16_t*>(a.At(2)), kPitch_ / 2, 9);
    });
    RegisterPair_(ZelMemSetWxH_Forms, 256,
                  [](ZelMemSetWxHKernel* k, Area_& a, Area_&) { k(a.At(1), kPitch_, 16, 16, 9); });
    RegisterPair_(ZelMemZero64x64_Forms, 4096, [](ZelMemZeroBlockKernel* k, Area_& a, Area_&) { k(a.At(1), kPitch_); });
    RegisterPair_(ZelMemZero8x8Int16_Forms, 128, [](ZelMemZeroBlockInt16Kernel* k, Area_& a, Area_&) {
        k(reinterpret_cast<int16_t*>(a.At(2)), kPitch_ / 2);
    });
    // One unbroken run of 4000 bytes, with no pitch.
    RegisterPair_(ZelMemZero_Forms, 4000, [](ZelMemZeroKernel* k, Area_& a, Area_&) { k(a.At(1), 4000); });
    // Both pointers lie in the same buffer: the 32-byte-wide strip starts 32 bytes to the right of
    // the second pointer.
    RegisterPair_(ZelImagePadLeftOrRight_Forms, 32 * 64, [](ZelImagePadLeftOrRightKernel* k, Area_& a, Area_&) {
        k(a.At(32), a.At(0), kPitch_, 32, 64);
    });
    RegisterPair_(ZelImagePadTopOrBottom_Forms, 240 * 32, [](ZelImagePadTopOrBottomKernel* k, Area_& a, Area_& b) {
        k(a.At(0), b.At(0), kPitch_, 240, 32);
    });
}

/* The shared frame is made exclusive and released each turn, so each turn copies the picture. */
void MakeExclusive1080p_(benchmark::State& state)
{
    ZelVideoFrame frame;
    // A NULL result means there is no frame, so the function leaves without destructing it.
    if (ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 1920, 1080, NULL, 0, NULL, ZelAllocatorGetDefault()) ==
        NULL)
    {
        state.SkipWithError("no frame");
        return;
    }
    for (uint32_t i = 0; i < 3; ++i)
        memset(ZelVideoFrameGetImpl(&frame)->planes[i].data, 0x40 + i, ZelVideoFrameGetPlaneSize(&frame, i));
    for (auto _ : state)
    {
        ZelVideoFrame copy;
        // The original keeps its hold on the pixels while the copy is made exclusive, which is
        // what forces a real copy. Allocation and release fall inside the timed loop, as they do
        // in the libyuv run.
        ZelVideoFrameConstructCopy(&copy, &frame);
        if (!ZelVideoFrameMakeExclusive(&copy))
            state.SkipWithError("copy failed");
        benchmark::DoNotOptimize(ZelVideoFrameGetPlaneData(&copy, 0));
        ZelVideoFrameDestruct(&copy);
    }
    // Counts the picture alone: 2073600 luma bytes and two chroma planes of 518400, 3110400 in
    // all, the same figure as the libyuv run's src.size().
    state.SetBytesProcessed(state.iterations() * (1920 * 1080 * 3 / 2));
    ZelVideoFrameDestruct(&frame);
}

/* The same picture into a buffer allocated each turn, as a new frame would be. */
void LibyuvI420Copy1080p_(benchmark::State& state)
{
    const int w = 1920, h = 1080, cw = w / 2, ch = h / 2;
    std::vector<uint8_t> src(w * h * 3 / 2, 0x40);
    for (auto _ : state)
    {
        // new[] leaves the bytes uninitialised, so the copy is the only pass that writes them; a
        // std::vector here would add a timed zero fill.
        std::unique_ptr<uint8_t[]> dst(new uint8_t[src.size()]);
        uint8_t* d = dst.get();
        libyuv::I420Copy(src.data(), w, src.data() + w * h, cw, src.data() + w * h + cw * ch, cw, d, w, d + w * h, cw,
                 d + w * h + cw * ch, cw, w, h);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(src.size()));
}

} // namespace

// These two register during static initialisation, before main, but run only after the library is
// initialised. Name gives them a common prefix so that they form a pair.
BENCHMARK(MakeExclusive1080p_)->Name("MakeExclusiveI420_1080p/Zel");
BENCHMARK(LibyuvI420Copy1080p_)->Name("MakeExclusiveI420_1080p/Ref");

int main(int argc, char** argv)
{
    if (!ZelVideoCommonInitialize())
        return 1;
    // Must follow the initialisation above, because RegisterPair_ reads the selected kernels right
    // here.
    RegisterKernels_();
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Ref", "C form or libyuv");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Comes after the last run, since the benchmarks use the library until then.
    ZelVideoCommonUninitialize();
    return 0;
}
