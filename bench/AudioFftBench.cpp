/* The packed real FFT beside FFTW's planned real transforms (FFTW_MEASURE), forward and inverse, at the
   sizes the voice processing uses. Ratio above 1: ours is faster. */
#include "BenchSupport.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioRFFT.h"

#include <fftw3.h>

#include <random>
#include <vector>

namespace
{

// The fixed seed makes each call give the same samples for a given n, so Ours_ and Fftw_ transform
// equal input and repeated runs can be compared.
std::vector<float> Signal_(uint32_t n)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = uniform(random);
    return x;
}

// The transform reads in and writes out, so the input is ready again for the next iteration. For
// the inverse the same n random floats stand in as the packed spectrum.
void Ours_(benchmark::State& state, bool inverse)
{
    uint32_t n = (uint32_t)state.range(0);
    ZelAudioRFFT rfft;
    if (ZelAudioRFFTConstruct(&rfft, n, ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("no transform");
        return;
    }
    std::vector<float> in = Signal_(n), out(n);
    for (auto _ : state)
    {
        if (inverse)
            ZelAudioRFFTInverseTransform(&rfft, in.data(), n, out.data());
        else
            ZelAudioRFFTForwardTransform(&rfft, in.data(), n, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Both sides count n floats per iteration, 2048 bytes at n = 512, although FFTW's spectrum has
    // n + 2 floats; the byte rates therefore compare directly.
    state.SetBytesProcessed((int64_t)state.iterations() * n * (int64_t)sizeof(float));
    ZelAudioRFFTDestruct(&rfft);
}

void Fftw_(benchmark::State& state, bool inverse)
{
    int n = (int)state.range(0);
    float* real = fftwf_alloc_real(n);
    fftwf_complex* bins = fftwf_alloc_complex(n / 2 + 1);
    // Planning with FFTW_MEASURE runs trial transforms that overwrite both arrays, so real and
    // bins may be filled only after this call.
    fftwf_plan plan = inverse ? fftwf_plan_dft_c2r_1d(n, bins, real, FFTW_MEASURE)
                              : fftwf_plan_dft_r2c_1d(n, real, bins, FFTW_MEASURE);
    std::vector<float> x = Signal_((uint32_t)n);
    std::copy(x.begin(), x.end(), real);
    // A real signal of n samples has n / 2 + 1 bins, 65 at n = 128, so the loop includes k = n /
    // 2. The zero imaginary parts keep the first and last bins real, as a real output requires.
    for (int k = 0; k <= n / 2; ++k)
        bins[k][0] = x[k], bins[k][1] = 0.0f;
    for (auto _ : state)
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(real);
        benchmark::DoNotOptimize(bins);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * n * (int64_t)sizeof(float));
    fftwf_destroy_plan(plan);
    fftwf_free(real);
    fftwf_free(bins);
}

void Register_()
{
    // The lambdas capture inverse by value because they run after this loop has ended.
    for (bool inverse : {false, true})
    {
        const char* direction = inverse ? "Inverse" : "Forward";
        benchmark::RegisterBenchmark((std::string(direction) + "/Zel").c_str(),
                                     [inverse](benchmark::State& s) { Ours_(s, inverse); })
            ->Arg(128)->Arg(256)->Arg(512);
        benchmark::RegisterBenchmark((std::string(direction) + "/FFTW").c_str(),
                                     [inverse](benchmark::State& s) { Fftw_(s, inverse); })
            ->Arg(128)->Arg(256)->Arg(512);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelAudioInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    Register_();
    bench::RatioReporter reporter("Zel", "FFTW");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
