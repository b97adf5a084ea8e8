/* The H.264 codec-common kernels: every form of each slot beside the slot's portable form, on
   blocks of levels a conforming stream could carry. Pairs are named "<kernel> <form>/Zel" (the form)
   and ".../Ref" (the portable form). */

#include "BenchSupport.h"

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"

#include <string>

namespace
{

/* Coefficient blocks inside every form's domain, separate source and destination. */
struct Blocks_
{
    int16_t src[8 * 16 + 16 * 16];
    int16_t dst[8 * 16];
    Blocks_()
    {
        for (int i = 0; i < 8 * 16 + 16 * 16; ++i)
            src[i] = int16_t((i * 37) % 9 - 4);
    }
};

template <typename Kernel, typename Call>
void RegisterForms_(const ZelVideoKernelForms<Kernel>& forms, int64_t bytes, Call call)
{
    for (uint32_t v = 0; v < forms.variantCount; ++v)
        for (bool reference : {false, true})
        {
            Kernel* kernel = reference ? forms.portable : forms.variants[v].function;
            const std::string name =
                std::string(forms.name) + " " + forms.variants[v].form + (reference ? "/Ref" : "/Zel");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [=](benchmark::State& state)
                                         {
                                             Blocks_ b;
                                             for (auto _ : state)
                                             {
                                                 call(kernel, b);
                                                 benchmark::ClobberMemory();
                                             }
                                             state.SetBytesProcessed(state.iterations() * bytes);
                                         });
        }
}

void RegisterKernels_()
{
    auto dequant4 = [](ZelH264DequantKernel* k, Blocks_& b) { k(b.src, 16, b.dst, 16, 28); };
    auto dequant8 = [](ZelH264DequantKernel* k, Blocks_& b) { k(b.src, 16, b.dst, 16, 28); };
    RegisterForms_(ZelDequant4x4_Forms, 32, dequant4);
    RegisterForms_(ZelDequant8x8_Forms, 128, dequant8);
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
    RegisterForms_(ZelSliceNeighborInit_Forms, ZEL_H264_NEIGHBOR_CACHE_CLEARED_BYTES,
                   [](ZelH264SliceNeighborInitKernel* k, Blocks_&)
                   {
                       static ZelH264NeighborCache cache;
                       k(&cache);
                       benchmark::DoNotOptimize(&cache);
                   });
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelH264CodecCommonModuleInitialize())
        return 1;
    RegisterKernels_();
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Ref", "the portable form");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelH264CodecCommonModuleUninitialize();
    return 0;
}
