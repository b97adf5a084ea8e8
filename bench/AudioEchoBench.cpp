/* Microseconds per 10 ms of audio for the block echo canceller and the capture noise suppressor at
   16 and 32 kHz, beside speexdsp's canceller and preprocessor and webrtc APM doing the same work; and
   for the whole voice processing at 16 and 48 kHz beside webrtc APM with its echo canceller, strong
   noise suppression, adaptive digital gain control and high-pass filter. */
#include "AudioEchoBenchSupport.h"
#include "BenchSupport.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioAec.h"
#include "audio/ZelAudioNS.h"
#include "audio/ZelAudioVoiceProcessing.h"
#include "Zel/Ice/ZelMediaFrame.h"

#include <math.h>
#include <random>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <string.h>
#include <vector>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace
{

typedef bench::EchoSignals Signals_;

int16_t ToInt16_(float v)
{
    // Full scale 1.0 would become 32768, one more than fits, so the clamp comes before the cast.
    // The cast truncates towards zero.
    return (int16_t)fmaxf(-32768.0f, fminf(32767.0f, v * 32768.0f));
}

/* Dual segments of the whole signal, made before timing as the chain would have made them. */
struct Segments_
{
    std::vector<ZelAudioSegment> segments;
    // Untouched copies of the spectra. AecZel_ writes them back before each near-end call, so a
    // segment met again after the wrap holds its original input.
    std::vector<std::vector<float>> spectra;
    Segments_(const std::vector<float>& x, uint32_t rate)
    {
        // Segments of 8 ms that start every 4 ms: at 16 kHz 128 samples with a hop of 64, so
        // neighbours overlap by half.
        uint32_t length = rate / 125, hop = rate / 250;
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelAudioRFFT fft;
        ZelAudioProcessingWindow window;
        ZelAudioRFFTConstruct(&fft, length, a);
        ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_SINE, length, a);
        // The subtraction is unsigned, so the signal must hold at least one segment length. The
        // last segment starts at (size() - 1) * hop and ends within x. Sizing the vector once also
        // keeps the constructed segments from being moved.
        segments.resize((x.size() - length) / hop);
        for (size_t s = 0; s < segments.size(); ++s)
        {
            ZelAudioSegment* segment = &segments[s];
            ZelAudioSegmentConstruct(segment, length, length, 0, 0, ZEL_TRUE, a);
            // The order matters: the window works on the time-domain samples, and the transform
            // then fills the spectrum that is copied below.
            ZelAudioSegmentSetTimeDomainData(segment, x.data() + s * hop, length);
            ZelAudioSegmentApplyWindow(segment, &window);
            ZelAudioSegmentForwardTransform(segment, &fft);
            segment->voice = 1;
            spectra.emplace_back(segment->spectrum, segment->spectrum + length);
        }
        ZelAudioProcessingWindowDestruct(&window);
        ZelAudioRFFTDestruct(&fft);
    }
    ~Segments_()
    {
        // The vector frees only its own storage, so what each construct call set up has to be
        // released here.
        for (ZelAudioSegment& segment : segments)
            ZelAudioSegmentDestruct(&segment);
    }
};

/* Each iteration is 10 ms; the canceller's 4 ms blocks are taken 5 per two iterations. */
void AecZel_(benchmark::State& state, uint32_t rate)
{
    Signals_ signals(rate);
    Segments_ far(signals.far, rate), near(signals.near, rate);
    ZelAudioAec aec;
    if (ZelAudioAecConstruct(&aec, rate, 1, rate, 1, ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("construction failed");
        return;
    }
    ZelAudioAecEnable(&aec);
    size_t s = 0, iteration = 0;
    for (auto _ : state)
    {
        // Iteration 0 takes 2 blocks and iteration 1 takes 3: 5 blocks of 4 ms for 20 ms of audio,
        // which averages to 10 ms per iteration.
        for (int block = 0; block < (iteration % 2 ? 3 : 2); ++block)
        {
            ZelAudioSegment* n = &near.segments[s];
            // This copy is inside the timed loop, so its cost counts towards the canceller's time.
            memcpy(n->spectrum, near.spectra[s].data(), near.spectra[s].size() * sizeof(float));
            // The far end of a block goes in before the near end of the same block, so the
            // canceller has the reference when it processes the echo.
            ZelAudioAecInsertFarEnd(&aec, &far.segments[s]);
            ZelAudioAecProcessNearEnd(&aec, n);
            // Only the signal position wraps. The canceller is not reset, so its state carries
            // over from one pass to the next.
            s = (s + 1) % near.segments.size();
        }
        ++iteration;
    }
    ZelAudioAecDestruct(&aec);
}

void AecSpeex_(benchmark::State& state, uint32_t rate)
{
    Signals_ signals(rate);
    int frame = (int)rate / 100, r = (int)rate;
    // The second argument is the echo tail in samples, 256 ms: 16000 * 256 / 1000 = 4096 at 16 kHz
    // and 8192 at 32 kHz.
    SpeexEchoState* echo = speex_echo_state_init(frame, r * 256 / 1000);
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    SpeexPreprocessState* pre = speex_preprocess_state_init(frame, r);
    // Linking the two lets the preprocessor suppress the echo the canceller leaves behind.
    // Denoising is switched off below, so that noise suppression isn't timed as echo work.
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    int off = 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &off);
    std::vector<int16_t> far(signals.far.size()), near(signals.near.size()), out(frame);
    // Speex works on 16-bit samples. Converting the whole signal here keeps that cost out of the
    // loop.
    std::transform(signals.far.begin(), signals.far.end(), far.begin(), ToInt16_);
    std::transform(signals.near.begin(), signals.near.end(), near.begin(), ToInt16_);
    size_t start = 0;
    for (auto _ : state)
    {
        // The captured signal comes before the played one in this call. Swapping them would still
        // compile, since both are int16_t pointers.
        speex_echo_cancellation(echo, near.data() + start, far.data() + start, out.data());
        speex_preprocess_run(pre, out.data());
        // Steps on only if another whole frame fits. With 480 samples and a frame of 160, start
        // goes 0, 160, 320 and back to 0, because 320 + 320 exceeds 480.
        start = start + 2 * frame <= near.size() ? start + frame : 0;
    }
    // The preprocessor goes first, since it refers to the echo state.
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
}

// The caller owns the result: NsWebrtc_ deletes it after its loop.
webrtc::AudioProcessing* Webrtc_(bool echo)
{
    return bench::EchoWebrtc(echo);
}

/* full: the voice processing's counterpart, with noise suppression, gain control and high-pass filter too. */
void AecWebrtc_(benchmark::State& state, uint32_t rate, bool full = false)
{
    bench::EchoWebrtcRun(state, rate, full);
}

void NsZel_(benchmark::State& state, uint32_t rate)
{
    Signals_ signals(rate);
    size_t frame = rate / 100, start = 0;
    ZelAudioNS ns;
    if (ZelAudioNSConstruct(&ns, (uint32_t)frame, rate, ZelAllocatorGetDefault()) == NULL)
    {
        state.SkipWithError("construction failed");
        return;
    }
    std::vector<float> out(frame);
    int32_t voice = 0;
    for (auto _ : state)
    {
        // Reads the signal and writes to a separate buffer, so the input needs no restoring
        // between passes.
        ZelAudioNSProcessFloat(&ns, signals.near.data() + start, &voice, out.data());
        start = start + 2 * frame <= signals.near.size() ? start + frame : 0;
    }
    ZelAudioNSDestruct(&ns);
}

void NsSpeex_(benchmark::State& state, uint32_t rate)
{
    Signals_ signals(rate);
    int frame = (int)rate / 100;
    SpeexPreprocessState* pre = speex_preprocess_state_init(frame, (int)rate);
    int on = 1;
    // No echo state is attached here, unlike in AecSpeex_, so the preprocessor is timed as a noise
    // suppressor alone.
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    std::vector<int16_t> near(signals.near.size()), buffer(frame);
    std::transform(signals.near.begin(), signals.near.end(), near.begin(), ToInt16_);
    size_t start = 0;
    for (auto _ : state)
    {
        // The preprocessor overwrites its buffer, so it gets a copy. Run directly on near, it
        // would be fed already cleaned audio after the wrap.
        memcpy(buffer.data(), near.data() + start, frame * sizeof(int16_t));
        speex_preprocess_run(pre, buffer.data());
        start = start + 2 * frame <= near.size() ? start + frame : 0;
    }
    speex_preprocess_state_destroy(pre);
}

void NsWebrtc_(benchmark::State& state, uint32_t rate)
{
    Signals_ signals(rate);
    webrtc::AudioProcessing* apm = Webrtc_(false);
    webrtc::StreamConfig stream((int)rate, 1);
    size_t frame = rate / 100, start = 0;
    std::vector<float> out(frame);
    for (auto _ : state)
    {
        const float* near = signals.near.data() + start;
        float* dest = out.data();
        // The call takes arrays of channel pointers. With a single channel, the address of one
        // pointer serves as such an array.
        apm->ProcessStream(&near, stream, stream, &dest);
        start = start + 2 * frame <= signals.near.size() ? start + frame : 0;
    }
    delete apm;
}

/* The voice processing takes 20 ms frames: one played and one captured frame every second iteration. */
void VpZel_(benchmark::State& state, uint32_t rate)
{
    Signals_ signals(rate);
    ZelAudioVoiceProcessing vp;
    // Playback is added only if construction succeeded, as the || stops at the first failure.
    if (ZelAudioVoiceProcessingConstruct(&vp, 20, rate, ZelAllocatorGetDefault()) == NULL ||
        !ZelAudioVoiceProcessingAddPlayback(&vp))
    {
        state.SkipWithError("construction failed");
        return;
    }
    ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE);
    ZelAudioVoiceProcessingSetAgc(&vp, ZEL_TRUE);
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    const size_t frame = rate / 50;
    ZelAudioFrame captured;
    // This one frame is reused for the whole run, with its buffer refilled before each capture
    // call.
    ZelAudioFrameConstruct(&captured, &fl32, NULL, frame * sizeof(float), frame, rate, 1, NULL,
                           ZelAllocatorGetDefault());
    size_t start = 0, iteration = 0;
    int64_t t = 0;
    for (auto _ : state)
    {
        // Even iterations do the work for 20 ms and odd ones do nothing, so the mean over many
        // iterations is the cost of 10 ms, comparable with the other benchmarks.
        if (iteration++ % 2)
            continue;
        /* The ring keeps the played frame: give it a fresh one each time. */
        ZelAudioFrame far;
        ZelAudioFrameConstruct(&far, &fl32, signals.far.data() + start, frame * sizeof(float), frame, rate, 1, NULL,
                               ZelAllocatorGetDefault());
        // The played and the captured frame of a round carry the same time, so they are presented
        // as simultaneous.
        ZelMediaFrameSetElapsedTimeAndTimestamp(&far, t, t);
        ZelAudioVoiceProcessingProcessPlaybackData(&vp, &far);
        ZelAudioFrameDestruct(&far);
        memcpy(ZelAudioFrameGetBuffer(&captured), signals.near.data() + start, frame * sizeof(float));
        ZelMediaFrameSetElapsedTimeAndTimestamp(&captured, t, t);
        ZelAudioVoiceProcessingProcessCaptureData(&vp, &captured);
        start = start + 2 * frame <= signals.near.size() ? start + frame : 0;
        // 20 ms in nanoseconds. Time keeps rising when start wraps to 0, so the voice processing
        // sees one continuous stream.
        t += 20000000;
    }
    ZelAudioFrameDestruct(&captured);
    ZelMediaFormatDestruct(&fl32);
    ZelAudioVoiceProcessingDestruct(&vp);
}

/* Prints µs per 10 ms of every run and each reference's time over ours (above 1: we are faster). */
class Reporter_ : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The base class still prints its usual table; the comparison is added after it.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime(); /* in the runs' unit, µs */
    }
    // The comparison has to wait until here, because a reference can only be set against our time
    // once both have been reported.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-12s %-8s %14s %14s %10s\n", "work", "ref", "ours us/10ms", "ref us/10ms", "ref/ours");
        for (const auto& [name, time] : times_)
        {
            // Splits at the last slash: "Aec/16000/Speex" gives the base "Aec/16000" and the
            // reference "Speex", which is compared with "Aec/16000/Zel".
            size_t slash = name.rfind('/');
            std::string base = name.substr(0, slash), which = name.substr(slash + 1);
            auto ours = times_.find(base + "/Zel");
            // Our own entry is no reference, and without our time, after a filter or a failed
            // construction, there is nothing to divide by.
            if (which == "Zel" || ours == times_.end())
                continue;
            // With 20 us for ours and 30 us for the reference, the last column shows 1.50.
            printf("%-12s %-8s %14.2f %14.2f %10.2f\n", base.c_str(), which.c_str(), ours->second, time,
                   time / ours->second);
        }
    }

  private:
    // Microseconds per iteration by full benchmark name. The map is sorted, so the rows of one
    // base come out together.
    std::map<std::string, double> times_;
};

// Names must keep the form work/rate/implementation with "Zel" for ours, since Reporter_ pairs
// results by them. The unit has to be microseconds for each entry, as the reporter prints the
// times under that heading without converting. The lambdas capture rate by value because they run
// after this function has returned.
void Register_()
{
    for (uint32_t rate : {16000u, 48000u})
    {
        std::string r = std::to_string(rate);
        benchmark::RegisterBenchmark(("Vp/" + r + "/Zel").c_str(), [rate](benchmark::State& s) { VpZel_(s, rate); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Vp/" + r + "/Webrtc").c_str(), [rate](benchmark::State& s) { AecWebrtc_(s, rate, true); })
            ->Unit(benchmark::kMicrosecond);
    }
    for (uint32_t rate : {16000u, 32000u})
    {
        std::string r = std::to_string(rate);
        benchmark::RegisterBenchmark(("Aec/" + r + "/Zel").c_str(), [rate](benchmark::State& s) { AecZel_(s, rate); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Aec/" + r + "/Speex").c_str(),
                                     [rate](benchmark::State& s) { AecSpeex_(s, rate); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Aec/" + r + "/Webrtc").c_str(),
                                     [rate](benchmark::State& s) { AecWebrtc_(s, rate); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Ns/" + r + "/Zel").c_str(), [rate](benchmark::State& s) { NsZel_(s, rate); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Ns/" + r + "/Speex").c_str(), [rate](benchmark::State& s) { NsSpeex_(s, rate); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("Ns/" + r + "/Webrtc").c_str(),
                                     [rate](benchmark::State& s) { NsWebrtc_(s, rate); })
            ->Unit(benchmark::kMicrosecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The audio library is set up before any benchmark runs and taken down after the last one.
    if (!ZelAudioInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    // Registration has to come before the run call, which picks from the benchmarks known by then.
    Register_();
    Reporter_ reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
