/* Microseconds per 10 ms of audio through the whole processing chain, in both modes, with playback
   added and voice processing and gain control on, at 16 and 32 kHz, and in the old mode with the
   non-stationary noise detector on too, as the capturer runs it; beside webrtc APM with its echo
   canceller, strong noise suppression, adaptive digital gain control and high-pass filter. */
#include "AudioEchoBenchSupport.h"
#include "BenchSupport.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioProcessing.h"

#include <string.h>
#include <vector>

namespace
{

void Count_(benchmark::State& state)
{
    state.counters["blocks_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

ZelAudioFrame Frame_(const ZelMediaFormat* format, const float* samples, size_t n, uint32_t rate, int64_t t)
{
    ZelAudioFrame frame;
    ZelAudioFrameConstruct(&frame, format, samples, (uint32_t)(n * sizeof(float)), (uint32_t)n, rate, 1, NULL,
                           ZelAllocatorGetDefault());
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, t, t);
    return frame;
}

/* The chain takes 20 ms frames: one played and one captured frame every second iteration, as the
   render and capture threads would hand them over. */
void ChainZel_(benchmark::State& state, uint32_t rate, ZelBool old, ZelBool special)
{
    bench::EchoSignals signals(rate);
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelAudioProcessing p;
    if (ZelAudioProcessingConstruct(&p, rate, 1, &fl32, 20, old, "bench", ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("construction failed");
        return;
    }
    if (!ZelAudioProcessingAddPlayback(&p) || !ZelAudioProcessingSetVoiceProcessing(&p, ZEL_TRUE) ||
        !ZelAudioProcessingSetAutoGain(&p, ZEL_TRUE) ||
        (special && !ZelAudioProcessingSetSpecialVoiceProcessing(&p, ZEL_TRUE)))
    {
        ZelAudioProcessingDestruct(&p);
        state.SkipWithError("set-up failed");
        return;
    }
    const size_t frame = rate / 50;
    ZelAudioFrame out;
    ZelAudioFrameConstructDefault(&out, ZelAllocatorGetDefault());
    size_t start = 0, iteration = 0;
    int64_t t = 0;
    for (auto _ : state)
    {
        if (iteration++ % 2)
            continue;
        /* Fresh frames: the chain keeps both until they are used. */
        ZelAudioFrame played = Frame_(&fl32, signals.far.data() + start, frame, rate, t);
        ZelAudioProcessingProcessPlaybackData(&p, &played);
        ZelAudioFrameDestruct(&played);
        ZelAudioFrame captured = Frame_(&fl32, signals.near.data() + start, frame, rate, t);
        ZelAudioProcessingInputCaptureData(&p, &captured);
        ZelAudioFrameDestruct(&captured);
        ZelBool produced = ZEL_TRUE;
        while (produced && ZelAudioProcessingOutputCaptureData(&p, &out, &produced))
        {
        }
        start = start + 2 * frame <= signals.near.size() ? start + frame : 0;
        t += 20000000;
    }
    Count_(state);
    ZelAudioFrameDestruct(&out);
    ZelAudioProcessingDestruct(&p);
}

void Register_()
{
    for (uint32_t rate : {16000u, 32000u})
        for (int mode = 0; mode < 3; ++mode)
        {
            static const char* const kNames[] = {"ChainOld/", "ChainOldSpecial/", "ChainVp/"};
            ZelBool old = mode < 2 ? ZEL_TRUE : ZEL_FALSE;
            ZelBool special = mode == 1 ? ZEL_TRUE : ZEL_FALSE;
            std::string base = kNames[mode] + std::to_string(rate);
            benchmark::RegisterBenchmark((base + "/Zel").c_str(), [rate, old, special](benchmark::State& s)
                                         { ChainZel_(s, rate, old, special); })
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((base + "/Webrtc").c_str(),
                                         [rate](benchmark::State& s) { bench::EchoWebrtcRun(s, rate, true); })
                ->Unit(benchmark::kMicrosecond);
        }
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelAudioInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    Register_();
    bench::RatioReporter reporter("Zel", "Webrtc", "webrtc APM", "blocks_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
