/* The VP9 encoder's forward kernels (transforms, quantisers, fused difference-transform-quantise):
   every slot's SSE2 form, when this processor runs it, beside its portable form. Pairs are named
   "<slot>/<form>/Zel" (the SSE2 form) and "<slot>/<form>/Ref" (the portable form); the rate is in
   blocks per second. The reference encoder does not export its kernels, so the comparison with it
   is at the encoder level. */

#include "BenchSupport.h"

#include "Zel/Os/ZelProcessor.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"
#include "codecs/VP9/ZelVp9FwdTransformKernels.h"

#include <random>
#include <string>
#include <vector>

namespace
{

/* A residual of camera-like detail, its coefficients and two pictures that differ by it. */
struct Blocks_
{
    std::vector<int16_t> residual = std::vector<int16_t>(32 * 32);
    std::vector<int16_t> coefficients = std::vector<int16_t>(32 * 32);
    std::vector<int16_t> out = std::vector<int16_t>(32 * 32);
    std::vector<uint8_t> source = std::vector<uint8_t>(32 * 32), prediction = std::vector<uint8_t>(32 * 32);
    Blocks_()
    {
        std::mt19937 rng(1);
        for (int i = 0; i < 32 * 32; ++i)
        {
            prediction[i] = static_cast<uint8_t>(60 + rng() % 120);
            source[i] = static_cast<uint8_t>(prediction[i] + rng() % 41 - 20);
            residual[i] = static_cast<int16_t>(source[i] - prediction[i]);
            coefficients[i] = static_cast<int16_t>(i % 32 + i / 32 < 8 ? static_cast<int>(rng() % 2001) - 1000
                                                                       : rng() % 21 - 10);
        }
    }
};

Blocks_& Blocks()
{
    static Blocks_ blocks;
    return blocks;
}

/* A typical quantiser index of a conference call. */
constexpr int32_t kIndex_ = 120;

template <typename Kernel, typename Call>
void RegisterForms_(const ZelVideoKernelForms<Kernel>& forms, Call call)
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
            benchmark::RegisterBenchmark((std::string(forms.name) + "/" + v.form + "/" + side.first).c_str(),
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

void Register_(const ZelVideoKernelForms<ZelVp9FwdKernel>& forms)
{
    RegisterForms_(forms,
                   [](ZelVp9FwdKernel* k) { k(Blocks().residual.data(), 32, Blocks().out.data(), 32); });
}

/* The quantisers and the fused transform-quantise kernels share a signature. */
void Register_(const ZelVideoKernelForms<ZelVp9QuantKernel>& forms)
{
    const bool quantiser = std::string(forms.name).rfind("ZelVp9Quant", 0) == 0;
    RegisterForms_(forms,
                   [=](ZelVp9QuantKernel* k)
                   {
                       uint32_t count;
                       k(quantiser ? Blocks().coefficients.data() : Blocks().residual.data(), 32,
                         Blocks().out.data(), 32, kIndex_, kIndex_, &count);
                       benchmark::DoNotOptimize(count);
                   });
}

void Register_(const ZelVideoKernelForms<ZelVp9DiffFwdQuantKernel>& forms)
{
    RegisterForms_(forms,
                   [](ZelVp9DiffFwdQuantKernel* k)
                   {
                       uint32_t count;
                       k(Blocks().source.data(), 32, Blocks().prediction.data(), 32, Blocks().out.data(), 32,
                         kIndex_, kIndex_, &count);
                       benchmark::DoNotOptimize(count);
                   });
}

#define REGISTER_(name, ...) Register_(name##_Forms);
#define IGNORE_(...)

} // namespace

int main(int argc, char** argv)
{
    if (!ZelVp9CodecCommonInitialize())
        return 1;
    ZEL_VP9_ENCODER_KERNELS(REGISTER_, IGNORE_)
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "Ref", "C form", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelVp9CodecCommonUninitialize();
    return 0;
}
