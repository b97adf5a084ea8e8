/* The H.264 codec-common kernels: every form of each slot beside the slot's portable form, on
   blocks of levels a conforming stream could carry. Pairs are named "<kernel> <form>/Zel" (the form)
   and ".../Ref" (the portable form). */

#include "BenchSupport.h"

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <string>

namespace
{

/* Coefficient blocks inside every form's domain, separate source and destination; a picture area
   with margins for the motion kernels, its vertical sums and an output area. */
struct Blocks_
{
    // Values step through -4 to 4 and repeat every nine entries, as 37 % 9 is 1. The zero-block
    // check reads the most as coefficients, 16 rows of 16, which is 256 of the 384 entries.
    int16_t src[8 * 16 + 16 * 16];
    // Sized for two uses. With the row stride of 16 values that the transforms pass, an 8 x 8
    // block ends at 7 * 16 + 8 = 120 of 128 entries. Seen as bytes it is 256, exactly one 16 x 16
    // prediction at stride 16.
    int16_t dst[8 * 16];
    uint8_t picture[64 * 48];
    uint8_t out[64 * 48];
    alignas(16) int16_t sums[24 * 20];
    Blocks_()
    {
        for (int i = 0; i < 8 * 16 + 16 * 16; ++i)
            src[i] = int16_t((i * 37) % 9 - 4);
        /* A smooth picture with texture, so that the deblocking conditions pass on most lines. */
        for (int i = 0; i < 64 * 48; ++i)
            picture[i] = uint8_t(100 + (i % 64) / 4 + (i * 7) % 5);
    }
    // Gives the address of a sample with (0, 0) placed 8 rows and 8 columns inside the picture, so
    // x and y may go down to -8. The margin matters because H.264's six-tap luma filter reads two
    // samples before a position and three after it. At(-3, -1) is index 64 * 7 + 5 = 453.
    uint8_t* At(int x, int y) { return picture + 64 * (8 + y) + 8 + x; }
};

// Registers two benchmarks for each variant in the table, first the form, then the portable
// function under the same name with the other suffix. Three variants give six registrations, three
// of which run the same portable function, so that each form has its own partner to be compared
// with. An empty table registers nothing. The bytes argument is the amount credited to one kernel
// call and affects only the reported rate.
template <typename Kernel, typename Call>
void RegisterForms_(const ZelVideoKernelForms<Kernel>& forms, int64_t bytes, Call call,
                    const std::string& label = "")
{
    for (uint32_t v = 0; v < forms.variantCount; ++v)
        for (bool reference : {false, true})
        {
            Kernel* kernel = reference ? forms.portable : forms.variants[v].function;
            const std::string name = std::string(forms.name) + label + " " + forms.variants[v].form +
                                     (reference ? "/Ref" : "/Zel");
            // The closure copies the kernel pointer, the call and the byte count, because it runs
            // from main long after this function has returned and its locals are gone.
            benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& state)
                                         {
                                             // Built once per run before the timed loop, so
                                             // filling the arrays is not measured. All iterations
                                             // of that run share the same blocks.
                                             Blocks_ b;
                                             for (auto _ : state)
                                             {
                                                 call(kernel, b);
                                                 // Makes the compiler assume that memory is read
                                                 // here, so the kernel's stores count as used in each
                                                 // iteration.
                                                 benchmark::ClobberMemory();
                                             }
                                             state.SetBytesProcessed(state.iterations() * bytes);
                                         });
        }
}

/* Luma at every position and partition size, chroma at its widths, and the planes of the 22 x 18
   area around a 16 x 16 block that the half-sample search covers. */
void RegisterMotionKernels_()
{
    static const uint32_t kSizes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    // Gives 7 sizes times 15 positions, or 105 labels for each form. Position 0 is left out: both
    // fractions would be zero there, which is a plain copy with no interpolation.
    for (const auto& size : kSizes)
        for (uint32_t position = 1; position < 16; ++position)
        {
            // The low two bits of the position are the horizontal quarter-sample fraction and the
            // next two the vertical one. Position 6 gives xFrac 2 and yFrac 1, so its label ends
            // in "(2,1)".
            const uint32_t w = size[0], h = size[1], xFrac = position & 3, yFrac = position >> 2;
            RegisterForms_(
                ZelInterpolateLuma_Forms, int64_t(w * h),
                [=](ZelH264InterpolateKernel* k, Blocks_& b)
                { k(b.At(0, 0), 64, b.out, 16, xFrac, yFrac, w, h); },
                std::string(" ").append(std::to_string(w)) + "x" + std::to_string(h) + " (" +
                    std::to_string(xFrac) + "," + std::to_string(yFrac) + ")");
        }
    // The fractions stay at 3 and 5 eighths. Neither is zero, so all four neighbours count in the
    // standard's bilinear formula, with weights 15, 9, 25 and 15 that add up to 64.
    for (uint32_t w : {2u, 4u, 8u})
        RegisterForms_(
            ZelInterpolateChroma_Forms, int64_t(w * w),
            [=](ZelH264InterpolateKernel* k, Blocks_& b) { k(b.At(0, 0), 64, b.out, 16, 3, 5, w, w); },
            " " + std::to_string(w) + "x" + std::to_string(w));
    // The area starts 3 columns left of the block and 1 row above it, hence 16 + 2 * 3 = 22 by 16
    // + 2 * 1 = 18. The second output starts after 18 rows of 24 bytes, so the two images do not
    // overlap.
    RegisterForms_(ZelImageCreateHorizontalAndVerticalHalfPelImages_Forms, 22 * 18,
                   [](ZelH264HalfPelHvKernel* k, Blocks_& b)
                   { k(b.At(-3, -1), 64, b.out, b.out + 24 * 18, b.sums, 24, 22, 18); });
    RegisterForms_(ZelImageCreateHalfPelImages_Forms, 22 * 18,
                   [](ZelH264HalfPelImagesKernel* k, Blocks_& b)
                   {
                       int16_t scratch[2 * 64];
                       // The only stride passed is the picture's 64, so the outputs are laid out
                       // for rows of 64. The second and third lie side by side, 32 columns apart,
                       // which leaves room for 22 samples each. Together the three take 36 rows,
                       // 2304 of the 3072 bytes in out.
                       k(b.At(-3, -1), b.out, b.out + 64 * 18, b.out + 64 * 18 + 32, 64, 22, 18, scratch);
                   });
    // The result goes through DoNotOptimize since nothing else in the lambda uses it.
    RegisterForms_(ZelImageCreateDiagonalHalfPelImagesWithSadHorizontal_Forms, 16 * 16,
                   [](ZelH264DiagonalHalfPelSadKernel* k, Blocks_& b)
                   { benchmark::DoNotOptimize(k(b.At(0, 0), 64, b.sums + 24 + 2, 24, b.out, 24, 16, 16)); });
    RegisterForms_(ZelImageCreateDiagonalHalfPelImagesWithSadVertical_Forms, 16 * 16,
                   [](ZelH264DiagonalHalfPelSadKernel* k, Blocks_& b)
                   { benchmark::DoNotOptimize(k(b.At(0, 0), 64, b.sums + 24 + 3, 24, b.out, 24, 16, 16)); });
}

/* One macroblock's edges in each direction, with strengths of an inter macroblock beside an intra one. */
void RegisterDeblockingKernels_()
{
    // Both limits lie well above the fresh picture's contrast. Neighbours in a row differ by at
    // most 3 (texture +2 or -3, ramp 0 or 1), and neighbours in a column by +3 or -2.
    static const uint8_t kAlpha[2] = {40, 36}, kBeta[2] = {9, 9};
    static const uint8_t kTc0[16] = {0, 0, 0, 0, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2, 2};
    // In the standard, 4 selects the strong filter, which takes no tc0, so the first four kTc0
    // entries are 0. Strengths 1 to 3 clip with tc0, and 0 leaves the samples alone.
    static const uint8_t kBs[16] = {4, 4, 4, 4, 2, 0, 2, 1, 2, 2, 1, 1, 0, 2, 1, 0};
    // One lambda serves all four edge kernels because they share a signature. The tables are
    // static, so it needs no captures. Starting at (8, 8) leaves 16 samples of picture above and
    // to the left of the first edge.
    auto filter = [](ZelH264DeblockFilterKernel* k, Blocks_& b)
    { k(b.At(8, 8), 64, kAlpha, kBeta, kTc0, kBs); };
    RegisterForms_(ZelDeblockFilterLumaVerticalEdge_Forms, 256, filter);
    RegisterForms_(ZelDeblockFilterLumaHorizontalEdge_Forms, 256, filter);
    RegisterForms_(ZelDeblockFilterChromaVerticalEdge_Forms, 64, filter);
    RegisterForms_(ZelDeblockFilterChromaHorizontalEdge_Forms, 64, filter);
    // The three tables must stay in step: each block number is 4 times its partition plus its
    // position. Entry 6 is 4 * 2 + 1 = 9.
    static const uint8_t kBlocks[16] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15};
    static const uint8_t kPartitions[16] = {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 3, 3, 1, 1, 3, 3};
    static const uint8_t kPositions[16] = {0, 2, 0, 2, 1, 3, 1, 3, 0, 2, 0, 2, 1, 3, 1, 3};
    RegisterForms_(ZelGetInternalEdgeBs_Forms, 12,
                   [](ZelH264InternalEdgeBsKernel* k, Blocks_& b)
                   {
                       // Built on the first call and reused afterwards. Vectors one index apart
                       // differ by 3 horizontally and those two apart by 6, which lie on either
                       // side of the standard's limit of 4 quarter samples. The single nonZero
                       // entry adds the coefficient case.
                       static ZelH264MbData mb = []
                       {
                           ZelH264MbData m{};
                           m.typeCode = ZEL_H264_MB_P_INTER;
                           m.mb_type = 3;
                           for (int i = 0; i < 16; ++i)
                               m.mv[i] = {int16_t(i * 3), int16_t(-i)};
                           m.nonZero[5] = 1;
                           return m;
                       }();
                       k(&mb, kBlocks, kPartitions, kPositions, 1, ZEL_FALSE, b.out);
                   });
}

void RegisterInterLayerKernels_()
{
    RegisterForms_(ZelInterMvFromBl1To2_Forms, 64,
                   [](ZelH264InterMvKernel* k, Blocks_& b)
                   { k(reinterpret_cast<ZelH264Mv*>(b.out), reinterpret_cast<const ZelH264Mv*>(b.src)); });
    // The byte counts here are for the doubled output in 16-bit values: 8 * 8 * 2 = 128 for a 4 x
    // 4 source, and 16 * 16 * 2 = 512 for the 8 x 8 one below.
    RegisterForms_(ZelResampleBlockResiduesLuma4x4_Forms, 128,
                   [](ZelH264ResampleResidueKernel* k, Blocks_& b)
                   { k(b.src, 16, reinterpret_cast<int16_t*>(b.out), 16); });
    RegisterForms_(ZelResampleBlockResiduesLuma8x8_Forms, 512,
                   [](ZelH264ResampleResidueKernel* k, Blocks_& b)
                   { k(b.src, 16, reinterpret_cast<int16_t*>(b.out), 16); });
    RegisterForms_(ZelResampleIntraPixels1To2Interpolate_Forms, 384,
                   [](ZelH264ResampleIntraKernel* k, Blocks_& b)
                   {
                       static const ZelH264ResampleParams params = {{1, 0}, {1, 0}, {12, 4}, {12, 4}, {1, 0},
                                                                    {1, 0}, 0,      0,       0};
                       int16_t scratch[ZEL_H264_RESAMPLE_SCRATCH_VALUES];
                       // Input and output use the same packed layout: 256 bytes of luma, then two
                       // chroma planes of 64 each. That makes the 384 bytes counted per call.
                       k(&params, scratch, b.picture, b.picture + 256, b.picture + 320, b.out, b.out + 256,
                         b.out + 320, 16, 8);
                   });
}

void RegisterKernels_()
{
    auto dequant4 = [](ZelH264DequantKernel* k, Blocks_& b) { k(b.src, 16, b.dst, 16, 28); };
    auto dequant8 = [](ZelH264DequantKernel* k, Blocks_& b) { k(b.src, 16, b.dst, 16, 28); };
    RegisterForms_(ZelDequant4x4_Forms, 32, dequant4);
    RegisterForms_(ZelDequant8x8_Forms, 128, dequant8);
    // Takes the same arguments as the plain 4 x 4 dequantiser, so the same lambda drives it.
    RegisterForms_(ZelDequantInvTrans4x4_Forms, 32, dequant4);
    RegisterForms_(ZelDequantInvTrans4x4NoDcDequant_Forms, 32,
                   [](ZelH264DequantNoDcKernel* k, Blocks_& b) { k(b.src, 16, b.dst, 16, 28, 40); });
    RegisterForms_(ZelInvTrans4x4_Forms, 32,
                   [](ZelH264InvTransKernel* k, Blocks_& b) { k(b.src, 16, b.dst, 16); });
    RegisterForms_(ZelInvTrans8x8_Forms, 128,
                   [](ZelH264InvTransKernel* k, Blocks_& b) { k(b.src, 16, b.dst, 16); });
    /* The blocks' bytes as a picture: neighbours above and left of a block one row and column in. */
    auto plane = [](ZelH264IntraPlaneKernel* k, Blocks_& b)
    { k(reinterpret_cast<const uint8_t*>(b.src) + 33, 32, reinterpret_cast<uint8_t*>(b.dst), 16); };
    // Offset 33 is one 32-byte row plus one column. The last sample of a 16 x 16 block is at 33 +
    // 15 * 32 + 15 = 528, inside the 768 bytes of src.
    RegisterForms_(ZelIntraLuma16x16Compensate_Mode3PLANE_Forms, 256, plane);
    RegisterForms_(ZelIntraChroma8x8Compensate_Mode3PLANE_Forms, 64, plane);
    RegisterForms_(ZelWpGetPred_Forms, 256,
                   [](ZelH264WpKernel* k, Blocks_& b)
                   { k(5, 40, -3, reinterpret_cast<uint8_t*>(b.dst), 16, 16, 16); });
    RegisterForms_(ZelCheckZeroBlksInAnMbInt16_Forms, 512,
                   [](ZelH264ZeroBlocksKernel* k, Blocks_& b)
                   {
                       uint8_t map[16];
                       k(b.src, 16, map, ZEL_FALSE);
                       benchmark::DoNotOptimize(map);
                   });
    RegisterMotionKernels_();
    RegisterDeblockingKernels_();
    RegisterInterLayerKernels_();
    RegisterForms_(ZelSliceNeighborInit_Forms, ZEL_H264_NEIGHBOR_CACHE_CLEARED_BYTES,
                   [](ZelH264SliceNeighborInitKernel* k, Blocks_&)
                   {
                       // Static, so one cache is reused by every call and its own set-up stays out
                       // of the timing after the first.
                       static ZelH264NeighborCache cache;
                       k(&cache);
                       benchmark::DoNotOptimize(&cache);
                   });
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before registration, because RegisterForms_ reads the form tables while registering,
    // not when the benchmarks run.
    if (!ZelH264CodecCommonModuleInitialize())
        return 1;
    RegisterKernels_();
    benchmark::Initialize(&argc, argv);
    // The two tags are the name suffixes that RegisterForms_ appends, so a change to one side has
    // to be made on the other.
    bench::RatioReporter reporter("Zel", "Ref", "the portable form");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Comes after the last benchmark, when no kernel will be called any more.
    ZelH264CodecCommonModuleUninitialize();
    return 0;
}
