/* The VP9 inverse-transform and deblocking kernels: every slot's SIMD form, when this processor runs
   it, beside its portable form. Pairs are named "<slot>/<form>/Zel" (the SIMD form) and
   "<slot>/<form>/Ref" (the portable form); the rate is in blocks (or edge segments) per second. */

#include "BenchSupport.h"

#include "Zel/Os/ZelProcessor.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9DeblockKernels.h"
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
    std::vector<int16_t> coefficients = std::vector<int16_t>(32 * 32);
    std::vector<int16_t> residual = std::vector<int16_t>(32 * 32);
    std::vector<uint8_t> picture = std::vector<uint8_t>(32 * 32);
    Blocks_()
    {
        std::mt19937 rng(1);
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c)
                coefficients[r * 32 + c] =
                    static_cast<int16_t>(r + c < 8 ? static_cast<int>(rng() % 121) - 60 : 0);
        for (uint8_t& p : picture)
            p = static_cast<uint8_t>(60 + rng() % 120);
    }
};

Blocks_& Blocks()
{
    static Blocks_ blocks;
    return blocks;
}

template <typename Kernel, typename Call>
void RegisterForms_(const ZelVideoKernelForms<Kernel>& forms, const std::string& suffix, Call call)
{
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    for (uint32_t i = 0; i < forms.variantCount; ++i)
    {
        const ZelVideoKernelVariant<Kernel>& v = forms.variants[i];
        if ((v.features & features) != v.features)
            continue;
        for (const auto& side : {std::make_pair("Zel", v.function), std::make_pair("Ref", forms.portable)})
        {
            Kernel* kernel = side.second;
            benchmark::RegisterBenchmark(
                (std::string(forms.name) + suffix + "/" + v.form + "/" + side.first).c_str(),
                [=](benchmark::State& state)
                {
                    for (auto _ : state)
                    {
                        call(kernel);
                        benchmark::ClobberMemory();
                    }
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
    RegisterForms_(forms, "",
                   [](ZelVp9InvQuantAddKernel* k)
                   { k(Blocks().coefficients.data(), 32, Blocks().picture.data(), 32, 40, 60); });
}

/* A plane of mildly blocky content: 8 x 8 blocks of nearby levels with a little noise, so that the
   mask passes on most lines and flat lines are common. Each call filters a fresh copy's edge. */
struct Plane_
{
    static constexpr int32_t kStride = 64;
    std::vector<uint8_t> source = std::vector<uint8_t>(kStride * 48), work = source;
    Plane_()
    {
        std::mt19937 rng(2);
        for (int r = 0; r < 48; ++r)
            for (int c = 0; c < kStride; ++c)
                source[r * kStride + c] = static_cast<uint8_t>(100 + (r / 8 + c / 8) % 3 * 2 + rng() % 2);
    }
    uint8_t* Edge()
    {
        work = source;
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
                           uint8_t* edge = Plane().Edge();
                           k(size, edge, edge + 16, Plane_::kStride, 3, 20, 1);
                       });
}

#define REGISTER_(name, ...) Register_(name##_Forms);
#define IGNORE_(...)

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVp9CodecCommonInitialize())
        return 1;
    ZEL_VP9_CODEC_COMMON_KERNELS(REGISTER_, IGNORE_)
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Ref", "C form", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVp9CodecCommonUninitialize();
    return 0;
}
