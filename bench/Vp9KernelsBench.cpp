/* The VP9 kernels (inverse transforms, deblocking, intra prediction, sub-pixel interpolation and
   1-to-2 resizing): every slot's SIMD form, when this processor runs it, beside its portable form. Pairs are
   named "<slot>/<form>/Zel" (the SIMD form) and
   "<slot>/<form>/Ref" (the portable form); the rate is in blocks (or edge segments) per second. */

#include "BenchSupport.h"

#include "Zel/Os/ZelProcessor.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9DeblockKernels.h"
#include "codecs/VP9/ZelVp9InterpolationKernels.h"
#include "codecs/VP9/ZelVp9IntraKernels.h"
#include "codecs/VP9/ZelVp9InvTransformKernels.h"

#include <random>
#include <string>
#include <vector>

namespace
{

/* Coefficients of a typical block: small values, denser at low frequencies. Levels for the
   dequantising kernels are the same values. */
struct Blocks_
{
    // The arrays are 32 x 32 in row order, and 32 is the stride handed to each inverse transform
    // kernel below, so changing one means changing the other.
    std::vector<int16_t> coefficients = std::vector<int16_t>(32 * 32);
    std::vector<int16_t> residual = std::vector<int16_t>(32 * 32);
    std::vector<uint8_t> picture = std::vector<uint8_t>(32 * 32);
    Blocks_()
    {
        // The seed is fixed, so the data is the same in every run and both forms of a slot work on
        // the same coefficients.
        std::mt19937 rng(1);
        // Only the 36 positions with r + c < 8 draw from the generator; the rest stay 0. The draw
        // is cast to int before 60 is taken away, because the generator's result is unsigned and a
        // small draw would otherwise wrap: 0 becomes -60 and 120 becomes 60.
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c)
                coefficients[r * 32 + c] =
                    static_cast<int16_t>(r + c < 8 ? static_cast<int>(rng() % 121) - 60 : 0);
        // Samples start between 60 and 179, which leaves room on both sides before the add kernels
        // reach the limits of a byte.
        for (uint8_t& p : picture)
            p = static_cast<uint8_t>(60 + rng() % 120);
    }
};

// One instance serves all the transform benchmarks. It is built on the first call, and what a
// kernel writes into it stays there for the benchmarks that follow.
Blocks_& Blocks()
{
    static Blocks_ blocks;
    return blocks;
}

// Registers a Zel and Ref pair for each variant the processor can run. The portable form is
// registered again beside each variant, so every Zel name has a Ref name that differs only in its
// last part. The call argument hides the kernel's own signature: it takes the kernel pointer and
// supplies fixed arguments.
template <typename Kernel, typename Call>
void RegisterForms_(const ZelVideoKernelForms<Kernel>& forms, const std::string& suffix, Call call)
{
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        const ZelVideoKernelVariant<Kernel>& v = forms.variants[i];
        // All the bits a variant asks for must be present. With needs 0b011 and a processor
        // offering 0b001, the AND gives 0b001, which differs from 0b011, so the variant is left
        // out. A variant that needs no bits is always kept.
        if ((v.features & features) != v.features)
            continue;
        for (const auto& side : {std::make_pair("Zel", v.function), std::make_pair("Ref", forms.portable)})
        {
            Kernel* kernel = side.second;
            // Nothing runs here: the lambda is stored and called later from
            // RunSpecifiedBenchmarks. It must therefore capture kernel and call by value, since
            // both are gone by then. The suffix has to be unique within a slot, or two
            // registrations would share a name.
            benchmark::RegisterBenchmark(
                (std::string(forms.name) + suffix + "/" + v.form + "/" + side.first).c_str(),
                [=](benchmark::State& state)
                {
                    for (auto _ : state)
                    {
                        // The clobber after the call makes the compiler treat memory as read, so
                        // the kernel's stores count as used.
                        call(kernel);
                        benchmark::ClobberMemory();
                    }
                    // One call counts as one item whatever the block size, so rates compare within
                    // a pair but not between sizes.
                    state.SetItemsProcessed(state.iterations());
                });
        }
    }
}

/* The add forms write over the prediction: a fresh copy per call would time the copy, so the
   picture accumulates; the clip keeps it in range. */
void Register_(const ZelVideoKernelForms<ZelVp9InvResidualKernel>& forms)
{
    RegisterForms_(forms, "",
                   [](ZelVp9InvResidualKernel* k)
                   { k(Blocks().coefficients.data(), 32, Blocks().residual.data(), 32); });
}

void Register_(const ZelVideoKernelForms<ZelVp9InvAddKernel>& forms)
{
    RegisterForms_(forms, "",
                   [](ZelVp9InvAddKernel* k)
                   { k(Blocks().coefficients.data(), 32, Blocks().picture.data(), 32); });
}

void Register_(const ZelVideoKernelForms<ZelVp9InvQuantKernel>& forms)
{
    RegisterForms_(forms, "",
                   [](ZelVp9InvQuantKernel* k)
                   { k(Blocks().coefficients.data(), 32, Blocks().residual.data(), 32, 40, 60); });
}

void Register_(const ZelVideoKernelForms<ZelVp9InvQuantAddKernel>& forms)
{
    // The arguments match the residual form above, 40 and 60 included; only the destination
    // changes, to the accumulating picture.
    RegisterForms_(forms, "",
                   [](ZelVp9InvQuantAddKernel* k)
                   { k(Blocks().coefficients.data(), 32, Blocks().picture.data(), 32, 40, 60); });
}

/* A plane of mildly blocky content: 8 x 8 blocks of nearby levels with a little noise, so that the
   mask passes on most lines and flat lines are common. Each call filters a fresh copy's edge. */
struct Plane_
{
    static constexpr int32_t kStride = 64;
    // The order matters, since work is initialised from source. At that point source is still all
    // zeros, so the copy only fixes the size; the samples arrive with the first call to Edge().
    std::vector<uint8_t> source = std::vector<uint8_t>(kStride * 48), work = source;
    Plane_()
    {
        std::mt19937 rng(2);
        // Levels are 100, 102 or 104 plus 0 or 1 of noise. At row 16, column 16 the block index
        // sum is 4, 4 % 3 is 1, and the level is 102; the block to its left has sum 3 and level
        // 100.
        for (int r = 0; r < 48; ++r)
            for (int c = 0; c < kStride; ++c)
                source[r * kStride + c] = static_cast<uint8_t>(100 + (r / 8 + c / 8) % 3 * 2 + rng() % 2);
    }
    uint8_t* Edge()
    {
        // Filtering smooths the edge, so without this copy later calls would measure already
        // filtered samples. The sizes are equal, so the assignment reuses the buffer and does not
        // allocate. The copy falls inside the timed call for both forms alike.
        work = source;
        // Row 16, column 16 lies on a corner of the 8 x 8 blocks, with 16 samples before it in
        // both directions, so a filter can read across the edge and stay inside the plane.
        return work.data() + 16 * kStride + 16;
    }
};

Plane_& Plane()
{
    static Plane_ plane;
    return plane;
}

void Register_(const ZelVideoKernelForms<ZelVp9DeblockEdgeKernel>& forms)
{
    // Three sizes by two counts give six suffixes, such as "/size2/count16". Both loop variables
    // are captured by value because the kernels run after the loops have ended.
    for (int32_t size = 1; size <= 3; ++size)
        for (uint32_t count : {16u, 8u})
            RegisterForms_(forms, "/size" + std::to_string(size) + "/count" + std::to_string(count),
                           [=](ZelVp9DeblockEdgeKernel* k)
                           { k(count, Plane().Edge(), Plane_::kStride, size, 3, 20, 1, 4, 24, 2); });
}

void Register_(const ZelVideoKernelForms<ZelVp9DeblockDual8Kernel>& forms)
{
    for (int32_t size = 1; size <= 3; ++size)
        RegisterForms_(forms, "/size" + std::to_string(size),
                       [=](ZelVp9DeblockDual8Kernel* k)
                       {
                           // The pointer is taken once because each call to Edge() copies the
                           // whole plane again. The second edge is at column 32 of the same rows,
                           // still well within the stride of 64.
                           uint8_t* edge = Plane().Edge();
                           k(size, edge, edge + 16, Plane_::kStride, 3, 20, 1);
                       });
}

/* A picture of smooth content with noise, wide enough for a 64 x 64 block and its filter margins;
   Block() is the sample at (8, 8). Predictions go to a destination of the same stride. */
struct Picture_
{
    // From (8, 8) there are 88 rows and columns left, so the largest size used, 64 x 64, fits with
    // 24 to spare after it. A larger block size would need a larger picture.
    static constexpr int32_t kStride = 96;
    // The copy is made before the constructor body fills samples, so destination has the right
    // size but starts as zeros.
    std::vector<uint8_t> samples = std::vector<uint8_t>(kStride * 96), destination = samples;
    Picture_()
    {
        std::mt19937 rng(3);
        // The values run from 80 to 150, so the cast to a byte loses nothing. At (8, 8) the ramp
        // gives 24, hence 104 to 111.
        for (int r = 0; r < 96; ++r)
            for (int c = 0; c < kStride; ++c)
                samples[r * kStride + c] = static_cast<uint8_t>(80 + (r + 2 * c) % 64 + rng() % 8);
    }
    // The source is handed out as const and the kernels write through Out(), so unlike Plane_ it
    // needs no fresh copy per call.
    const uint8_t* Block() const { return samples.data() + 8 * kStride + 8; }
    uint8_t* Out() { return destination.data() + 8 * kStride + 8; }
};

Picture_& Picture()
{
    static Picture_ picture;
    return picture;
}

constexpr uint32_t kIntraSizes_[] = {4, 8, 16, 32};

void Register_(const ZelVideoKernelForms<ZelVp9IntraPredKernel>& forms)
{
    for (uint32_t n : kIntraSizes_)
        RegisterForms_(forms, std::string("/").append(std::to_string(n)),
                       [=](ZelVp9IntraPredKernel* k)
                       {
                           const uint8_t* b = Picture().Block();
                           // The neighbours are the row above the block and the column to its
                           // left. The left column is passed with the picture's stride, so
                           // stepping by it walks down the column. Both come from samples, not
                           // from the destination, so a prediction never feeds the next one.
                           k(Picture().Out(), Picture_::kStride, n, b - Picture_::kStride, b - 1,
                             Picture_::kStride);
                       });
}

void Register_(const ZelVideoKernelForms<ZelVp9IntraPredAboveKernel>& forms)
{
    for (uint32_t n : kIntraSizes_)
        RegisterForms_(forms, std::string("/").append(std::to_string(n)),
                       [=](ZelVp9IntraPredAboveKernel* k)
                       { k(Picture().Out(), Picture_::kStride, n, Picture().Block() - Picture_::kStride); });
}

void Register_(const ZelVideoKernelForms<ZelVp9IntraPredLeftKernel>& forms)
{
    for (uint32_t n : kIntraSizes_)
        RegisterForms_(forms, std::string("/").append(std::to_string(n)),
                       [=](ZelVp9IntraPredLeftKernel* k) {
                           k(Picture().Out(), Picture_::kStride, n, Picture().Block() - 1, Picture_::kStride);
                       });
}

void Register_(const ZelVideoKernelForms<ZelVp9IntraPred4x4ArKernel>& forms)
{
    RegisterForms_(forms, "/4",
                   [](ZelVp9IntraPred4x4ArKernel* k)
                   { k(Picture().Out(), Picture_::kStride, Picture().Block() - Picture_::kStride); });
}

void Register_(const ZelVideoKernelForms<ZelVp9IntraMultiPredSadKernel>& forms)
{
    RegisterForms_(forms, "/4",
                   [](ZelVp9IntraMultiPredSadKernel* k)
                   {
                       uint32_t sads[10];
                       const uint8_t* b = Picture().Block();
                       k(sads, b + 4, Picture_::kStride, b - Picture_::kStride, 1, b - 1, Picture_::kStride);
                       benchmark::DoNotOptimize(sads);
                   });
}

void Register_(const ZelVideoKernelForms<ZelVp9IntraMultiPredWithSadKernel>& forms)
{
    RegisterForms_(forms, "/4",
                   [](ZelVp9IntraMultiPredWithSadKernel* k)
                   {
                       // 160 bytes are ten 4 x 4 predictions of 16 bytes, matching the ten sums.
                       uint8_t predictions[160];
                       uint32_t sads[10];
                       const uint8_t* b = Picture().Block();
                       k(predictions, sads, b + 4, Picture_::kStride, b - Picture_::kStride, 1, b - 1,
                         Picture_::kStride);
                       benchmark::DoNotOptimize(sads);
                   });
}

/* The VP9 block sizes, at the half-sample position of the regular filter (bilinear apart). */
constexpr uint32_t kBlockSizes_[][2] = {{4, 4},   {4, 8},   {8, 4},   {8, 8},   {8, 16},  {16, 8}, {16, 16},
                                        {16, 32}, {32, 16}, {32, 32}, {32, 64}, {64, 32}, {64, 64}};

// Only bilinear adds text: 16 by 8 gives "/16x8/bilinear", while any other kind gives "/16x8". A
// third kind would need its own text here to keep the names distinct.
std::string SizeName_(uint32_t w, uint32_t h, uint32_t kind)
{
    return std::string("/").append(std::to_string(w)) + "x" + std::to_string(h) +
           (kind == ZEL_VP9_FILTER_BILINEAR ? "/bilinear" : "");
}

void Register_(const ZelVideoKernelForms<ZelVp9InterpolateKernel>& forms)
{
    // The [=] capture copies the two-element array behind size, not the reference.
    for (const auto& size : kBlockSizes_)
        for (uint32_t kind : {uint32_t(ZEL_VP9_FILTER_REGULAR), uint32_t(ZEL_VP9_FILTER_BILINEAR)})
            RegisterForms_(forms, SizeName_(size[0], size[1], kind),
                           [=](ZelVp9InterpolateKernel* k) {
                               k(Picture().Block(), Picture_::kStride, Picture().Out(), Picture_::kStride, 8,
                                 size[0], size[1], kind);
                           });
}

void Register_(const ZelVideoKernelForms<ZelVp9InterpolateSadKernel>& forms)
{
    for (const auto& size : kBlockSizes_)
        RegisterForms_(forms, SizeName_(size[0], size[1], ZEL_VP9_FILTER_REGULAR),
                       [=](ZelVp9InterpolateSadKernel* k)
                       {
                           benchmark::DoNotOptimize(k(Picture().Block(), Picture_::kStride, Picture().Out(),
                                                      Picture_::kStride, 8, size[0], size[1],
                                                      ZEL_VP9_FILTER_REGULAR));
                       });
}

void Register_(const ZelVideoKernelForms<ZelVp9HalfPelMultiSadKernel>& forms)
{
    for (uint32_t kind : {uint32_t(ZEL_VP9_FILTER_REGULAR), uint32_t(ZEL_VP9_FILTER_BILINEAR)})
        RegisterForms_(forms, kind == ZEL_VP9_FILTER_BILINEAR ? "/bilinear" : "/regular",
                       [=](ZelVp9HalfPelMultiSadKernel* k)
                       {
                           uint32_t sads[8];
                           // The picture arguments are the other way round from the interpolation
                           // calls: Out() comes first, then Block().
                           k(sads, Picture().Out(), Picture_::kStride, Picture().Block(), Picture_::kStride,
                             kind);
                           benchmark::DoNotOptimize(sads);
                       });
}

void Register_(const ZelVideoKernelForms<ZelVp9Resize1to2Kernel>& forms)
{
    for (const auto& size : kBlockSizes_)
        for (uint32_t kind : {uint32_t(ZEL_VP9_FILTER_REGULAR), uint32_t(ZEL_VP9_FILTER_BILINEAR)})
            RegisterForms_(forms, SizeName_(size[0], size[1], kind),
                           [=](ZelVp9Resize1to2Kernel* k) {
                               k(Picture().Block(), Picture_::kStride, Picture().Out(), Picture_::kStride,
                                 size[0], size[1], kind);
                           });
}

// For a list entry X this expands to Register_(X_Forms); and the type of the forms object picks
// the overload, so a new kernel type in the list needs an overload above. Entries given to IGNORE_
// expand to nothing.
#define REGISTER_(name, ...) Register_(name##_Forms);
#define IGNORE_(...)

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVp9CodecCommonInitialize())
        return 1;
    // Registration has to come before RunSpecifiedBenchmarks, which only sees what is registered
    // by then.
    ZEL_VP9_CODEC_COMMON_KERNELS(REGISTER_, IGNORE_)
    benchmark::Initialize(&argc, argv);
    // "Zel" and "Ref" must match the last name part set in RegisterForms_, and the compared
    // counter exists only because that function sets the items processed.
    bench::RatioReporter reporter("Zel", "Ref", "C form", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVp9CodecCommonUninitialize();
    return 0;
}
