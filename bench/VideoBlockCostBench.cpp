/* Block-cost kernels of the encoders: SAD, SSD and Hadamard of every size, the motion searches'
   four-candidate SADs and the temporal filter of one macroblock, each SIMD form this processor runs
   beside the portable form, and a 16x16 SSD beside libyuv's. Pairs are named ".../Zel" (the SIMD form, or our selected SSD) and ".../Ref"
   (the portable form, or libyuv). */

#include "BenchSupport.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterKernels.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

#include <libyuv/compare.h>

#include <random>
#include <string>
#include <vector>

namespace
{

// Registers timed pairs with Google Benchmark and reports one side's speed against the other's.
// main initialises the video library, lets RegisterKernels_ fill the benchmark list and only then
// runs it; registering stores closures and calls no kernel. The closures read two shared pictures,
// built once on first use and laid out at this pitch of 128 bytes, and the filter runs also share
// one static Macroblock_. Whatever a closure refers to must therefore outlive the function that
// registered it.
const int32_t kPitch_ = 128;

/* Two pictures of nearby samples, as consecutive frames are. */
struct Pictures_
{
    std::vector<uint8_t> a, b;
    // 80 rows of 128 bytes make 10240. The largest block, 64x64 from offset 5, ends at byte 63 *
    // 128 + 5 + 63 = 8132, so it fits; check this again before adding a larger block or offset.
    Pictures_() : a(kPitch_ * 80), b(kPitch_ * 80)
    {
        // The fixed seed gives the same samples on every run of the program, so results can be
        // compared between runs.
        std::mt19937 rng(1);
        for (size_t i = 0; i < a.size(); ++i)
        {
            a[i] = static_cast<uint8_t>(40 + rng() % 160);
            // The remainder less 4 is -4 to 4 and a holds 40 to 199, so b stays within 36 to 203
            // and never wraps: 40 with a remainder of 0 gives 36.
            b[i] = static_cast<uint8_t>(a[i] + rng() % 9 - 4);
        }
    }
};

const Pictures_& Pictures()
{
    static const Pictures_ pictures;
    return pictures;
}

/* One pair per SIMD form present: "<kernel>/<form>/Zel" against "<kernel>/<form>/Ref". */
template <typename Kernel, typename Call>
void RegisterForms_(const ZelVideoKernelForms<Kernel>& forms, int64_t bytes, Call call)
{
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        const ZelVideoKernelVariant<Kernel>& v = forms.variants[i];
        // A form needs all of its feature bits. With 0b011 required and 0b101 present the AND
        // leaves 0b001, so the form is skipped. If no form passes, the kernel gets no benchmark,
        // not even its portable one.
        if ((v.features & features) != v.features)
            continue;
        // The portable form is registered again for each SIMD form, under that form's name, so
        // that both names of a pair differ only in their last part.
        for (const auto& side : {std::make_pair("Zel", v.function), std::make_pair("Ref", forms.portable)})
        {
            // The pair lives only as long as this loop, while the closure runs much later; it
            // captures this copy of the pointer by value.
            Kernel* kernel = side.second;
            benchmark::RegisterBenchmark((std::string(forms.name) + "/" + v.form + "/" + side.first).c_str(),
                                         [=](benchmark::State& state)
                                         {
                                             // The kernel's result is handed to DoNotOptimize so
                                             // that the compiler can't drop the call as unused.
                                             for (auto _ : state)
                                                 benchmark::DoNotOptimize(call(kernel));
                                             state.SetBytesProcessed(state.iterations() * bytes);
                                         });
        }
    }
}

// W and H only set the byte count. All block sizes share one kernel type, so the compiler won't
// notice a size that doesn't match the table passed in; the throughput would just be wrong.
template <uint32_t W, uint32_t H>
void RegisterBlock_(const ZelVideoKernelForms<ZelSadBlockKernel>& forms)
{
    // Offsets 3 and 5 start the two blocks off any 16-byte boundary of the pitch and two samples
    // apart. The samples compared are thus not the nearby ones: they can differ by up to 203 - 40
    // = 163, not 4.
    RegisterForms_(forms, W * H,
                   [](ZelSadBlockKernel* k)
                   { return k(Pictures().a.data() + 3, kPitch_, Pictures().b.data() + 5, kPitch_); });
}

/* Four candidates around one point, as a diamond step measures them (bytes: the block's, four times). */
template <uint32_t W, uint32_t H>
void RegisterX4_(const ZelVideoKernelForms<ZelSadX4Kernel>& forms)
{
    RegisterForms_(forms, 4 * W * H,
                   [](ZelSadX4Kernel* k)
                   {
                       // Starting 8 rows and 8 columns in leaves room for the candidates, which
                       // reach two rows up and two samples left.
                       const uint8_t* at = Pictures().b.data() + 8 * kPitch_ + 8;
                       const uint8_t* const candidates[4] = {at - 2 * kPitch_, at - kPitch_ - 1, at - kPitch_ + 1,
                                                             at - 2};
                       uint32_t sads[4];
                       k(Pictures().a.data() + 8 * kPitch_ + 8, kPitch_, candidates, kPitch_, sads);
                       // Summing the four results makes each of them count as used.
                       return sads[0] + sads[1] + sads[2] + sads[3];
                   });
}

/* The filter's standard thresholds over a macroblock of nearby samples. */
struct Macroblock_
{
    ZelSharedPtr config;
    std::vector<uint8_t> out;
    uint8_t scratch[256];
    uint32_t difference = 0;
    Macroblock_() : out(kPitch_ * 16)
    {
        ZelTemporalFilterConstructStandard(&config, ZelAllocatorGetDefault());
    }
    ~Macroblock_() { ZelSharedPtr_ZelTemporalFilterDestruct(&config); }
    // The sources hold the planes one below another: luma in rows 0 to 15, then 8 rows for each
    // chroma plane, from rows 16 and 24. The output puts them side by side, at columns 0, 16 and
    // 24, which is why 16 rows are enough for it.
    uint32_t Run(ZelTFilterKernel* k)
    {
        const uint8_t* c = Pictures().a.data();
        const uint8_t* p = Pictures().b.data();
        return k(&config, c, c + 16 * kPitch_, c + 24 * kPitch_, kPitch_, kPitch_, p, p + 16 * kPitch_,
                 p + 24 * kPitch_, kPitch_, kPitch_, out.data(), out.data() + 16, out.data() + 24, kPitch_,
                 kPitch_, &difference, 16, 235, 16, 0, scratch);
    }
};

void RegisterKernels_()
{
    RegisterBlock_<4, 4>(ZelSad4x4_Forms);
    RegisterBlock_<4, 8>(ZelSad4x8_Forms);
    RegisterBlock_<8, 4>(ZelSad8x4_Forms);
    RegisterBlock_<8, 8>(ZelSad8x8_Forms);
    RegisterBlock_<8, 16>(ZelSad8x16_Forms);
    RegisterBlock_<16, 8>(ZelSad16x8_Forms);
    RegisterBlock_<16, 16>(ZelSad16x16_Forms);
    RegisterBlock_<16, 32>(ZelSad16x32_Forms);
    RegisterBlock_<32, 16>(ZelSad32x16_Forms);
    RegisterBlock_<32, 32>(ZelSad32x32_Forms);
    RegisterBlock_<32, 64>(ZelSad32x64_Forms);
    RegisterBlock_<64, 32>(ZelSad64x32_Forms);
    RegisterBlock_<64, 64>(ZelSad64x64_Forms);
    RegisterBlock_<4, 4>(ZelSsd4x4_Forms);
    RegisterBlock_<4, 8>(ZelSsd4x8_Forms);
    RegisterBlock_<8, 4>(ZelSsd8x4_Forms);
    RegisterBlock_<8, 8>(ZelSsd8x8_Forms);
    RegisterBlock_<8, 16>(ZelSsd8x16_Forms);
    RegisterBlock_<16, 8>(ZelSsd16x8_Forms);
    RegisterBlock_<16, 16>(ZelSsd16x16_Forms);
    RegisterBlock_<16, 32>(ZelSsd16x32_Forms);
    RegisterBlock_<32, 16>(ZelSsd32x16_Forms);
    RegisterBlock_<32, 32>(ZelSsd32x32_Forms);
    RegisterBlock_<32, 64>(ZelSsd32x64_Forms);
    RegisterBlock_<64, 32>(ZelSsd64x32_Forms);
    RegisterBlock_<64, 64>(ZelSsd64x64_Forms);
    RegisterBlock_<4, 4>(ZelHad4x4_Forms);
    RegisterBlock_<8, 8>(ZelHad8x8_Forms);
    RegisterX4_<16, 16>(ZelSad16x16x4_Forms);
    RegisterX4_<8, 8>(ZelSad8x8x4_Forms);
    // Static because the closures run after this function has returned; it also lets the lambda
    // below use it without a capture.
    static Macroblock_ macroblock;
    // 384 bytes are one macroblock in 4:2:0: 256 of luma and 64 for each chroma plane.
    for (const auto* forms :
         {&ZelTFilterProcessYuv420Blk16x16_Forms, &ZelTFilterProcessYuv420Blk16x16BkgDetectionOnly_Forms})
        RegisterForms_(*forms, 384, [](ZelTFilterKernel* k) { return macroblock.Run(k); });
    /* A packed 16x16 block: libyuv's SSD of 256 contiguous bytes beside ours at pitch 16. */
    benchmark::RegisterBenchmark("Ssd16x16Packed/libyuv/Zel",
                                 [](benchmark::State& state)
                                 {
                                     // A pitch equal to the width leaves no gap between rows, so
                                     // these 16 rows are the same 256 bytes that the libyuv run
                                     // reads.
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(
                                             ZelSsd16x16_(Pictures().a.data(), 16, Pictures().b.data(), 16));
                                     state.SetBytesProcessed(state.iterations() * 256);
                                 });
    benchmark::RegisterBenchmark("Ssd16x16Packed/libyuv/Ref",
                                 [](benchmark::State& state)
                                 {
                                     for (auto _ : state)
                                         benchmark::DoNotOptimize(libyuv::ComputeSumSquareError(
                                             Pictures().a.data(), Pictures().b.data(), 256));
                                     state.SetBytesProcessed(state.iterations() * 256);
                                 });
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before registration and the runs; on failure nothing is registered and the program
    // exits with 1.
    if (!ZelVideoCommonInitialize())
        return 1;
    RegisterKernels_();
    benchmark::Initialize(&argc, argv);
    // The two tags must match the name endings used at registration.
    bench::RatioReporter reporter("Zel", "Ref", "C form or libyuv");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVideoCommonUninitialize();
    return 0;
}
