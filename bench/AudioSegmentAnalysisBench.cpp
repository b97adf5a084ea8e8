/* One analysis window's work in the capture path: window, transform, power, noise tracker and voice
   detector, at 16 and 48 kHz (8 ms windows, 4 ms hop). */
#include "BenchSupport.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioSegment.h"

#include <math.h>
#include <vector>

namespace
{

// Times one pass of a single audio window through window, transform, power, noise and voice
// stages, at the sample rate given as the argument. The setup sizes the transform from the rate,
// constructs the stages once and makes a fixed test signal, so the loop times only the analysis
// calls. One segment carries the data from stage to stage, while tracker and detector live across
// iterations. The main function must initialize the audio module before the benchmarks run.
void SegmentAnalysis_(benchmark::State& state)
{
    uint32_t rate = (uint32_t)state.range(0);
    // The transform length is the first power of two not below the frame: 16000 gives 128 samples
    // and length 128, 48000 gives 384 samples and length 512.
    uint32_t frame = rate * 8 / 1000, fftLength = 1;
    while (fftLength < frame)
        fftLength *= 2;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelAudioRFFT fft;
    ZelAudioProcessingWindow window;
    ZelAudioBackgroundNoiseTracker tracker;
    ZelAudioVadInternal vad;
    ZelAudioSegment segment;
    if (!ZelAudioRFFTConstruct(&fft, fftLength, allocator) ||
        !ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_HAMMING, frame, allocator) ||
        !ZelAudioBackgroundNoiseTrackerConstruct(&tracker, rate, 3, 4, fftLength / 2 + 1, allocator) ||
        !ZelAudioVadInternalConstruct(&vad, rate, fftLength, 15, allocator) ||
        !ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadSpeechBands, 12) ||
        !ZelAudioSegmentConstruct(&segment, frame, fftLength, 0, 0, ZEL_FALSE, allocator))
    {
        state.SkipWithError("construction failed");
        return;
    }
    std::vector<float> samples(frame);
    uint32_t seed = 1;
    for (uint32_t i = 0; i < frame; ++i)
    {
        // The fixed starting seed and wrapping 32-bit arithmetic give the same noise in each run,
        // so timings compare like with like.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the seed scale to 0..1, so the noise stays within 0.005 either side
        // of the sine.
        samples[i] = 0.3f * sinf(0.05f * (float)i) + 0.01f * ((float)(seed >> 8) / 16777216.0f - 0.5f);
    }
    for (auto _ : state)
    {
        bool ok = ZelAudioSegmentSetTimeDomainData(&segment, samples.data(), frame) &&
                  ZelAudioSegmentApplyWindow(&segment, &window) && ZelAudioSegmentForwardTransform(&segment, &fft) &&
                  ZelAudioSegmentCalculatePower(&segment) && ZelAudioSegmentCalculateNoisePower(&segment, &tracker) &&
                  ZelAudioSegmentCalculateVad(&segment, &vad);
        benchmark::DoNotOptimize(ok);
    }
    ZelAudioSegmentDestruct(&segment);
    ZelAudioVadInternalDestruct(&vad);
    ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
    ZelAudioProcessingWindowDestruct(&window);
    ZelAudioRFFTDestruct(&fft);
}

} // namespace

BENCHMARK(SegmentAnalysis_)->Arg(16000)->Arg(48000);

int main(int argc, char** argv)
{
    if (!ZelAudioInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
