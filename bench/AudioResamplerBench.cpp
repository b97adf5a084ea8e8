/* 10 ms mono blocks through our block interpolator and streaming repacketizer beside speexdsp's
   resampler (qualities 3 and 10) and libsamplerate (sinc fastest and medium). The closing table
   gives each reference's time over ours: above 1 we are faster. */
#include "audio/ZelAudio.h"
#include "audio/ZelAudioInterpolator.h"
#include "audio/ZelAudioRepacketizer.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <math.h>
#include <stdio.h>
#include <map>
#include <string>
#include <vector>

namespace
{

// Both rates are divided by 100 to get the block lengths, so they should be multiples of 100:
// 44100 to 48000 gives 441 samples in and 480 out. The flag picks float or 16-bit samples for
// input and output alike.
struct Case
{
    uint32_t from, to;
    bool isFloat;
};

// Gives for example 48000to16000/fl32. The name holds a slash itself, which is why the reporter
// splits at the last one.
std::string Name_(const Case& c)
{
    return std::to_string(c.from) + "to" + std::to_string(c.to) + (c.isFloat ? "/fl32" : "/in16");
}

// 10 ms hold 9.97 cycles of the tone, so a block fed again and again has a small jump at each
// seam. That is enough for timing, but the output is no measure of quality.
std::vector<float> ToneF_(uint32_t n, uint32_t rate)
{
    std::vector<float> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = 0.5f * (float)sin(2 * M_PI * 997.0 * i / rate);
    return v;
}

// The tone peaks at 0.5, so the scaled values stay near 16384 at most and fit 16 bits.
std::vector<int16_t> ToneI_(uint32_t n, uint32_t rate)
{
    std::vector<float> f = ToneF_(n, rate);
    std::vector<int16_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = (int16_t)lrintf(f[i] * 32767.0f);
    return v;
}

// The caller fixes both lengths here, e samples in and g out per call, where the speexdsp and
// libsamplerate calls report how many they produced. Buffers for both formats exist, but a case
// uses just one pair.
void Interpolator_(benchmark::State& state, Case c)
{
    const uint32_t e = c.from / 100, g = c.to / 100;
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, c.isFloat ? "fl32" : "in16");
    ZelAudioInterpolator in;
    ZelAudioInterpolatorConstruct(&in, 1, &format, ZelAllocatorGetDefault());
    auto tf = ToneF_(e, c.from);
    auto ti = ToneI_(e, c.from);
    std::vector<float> of(g);
    std::vector<int16_t> oi(g);
    for (auto _ : state)
    {
        if (c.isFloat)
            ZelAudioInterpolatorResample(&in, tf.data(), e, of.data(), g, 1, &format);
        else
            ZelAudioInterpolatorResample(&in, ti.data(), e, oi.data(), g, 1, &format);
        benchmark::DoNotOptimize(of.data());
        benchmark::DoNotOptimize(oi.data());
    }
    ZelAudioInterpolatorDestruct(&in);
}

// Receives the repacketizer's output; the buffer is only marked as used, so the time in Streaming_
// has no copying by the receiver in it.
void Packet_(ZelAudioRepacketizer*, const void* buffer, uint32_t, void*)
{
    benchmark::DoNotOptimize(buffer);
}

// Input goes in as 10 ms blocks and the output comes back through Packet_ in packets of g samples,
// so there is no output buffer here. The one repacketizer keeps its state across all iterations.
void Streaming_(benchmark::State& state, Case c)
{
    const uint32_t e = c.from / 100, g = c.to / 100;
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, c.isFloat ? "fl32" : "in16");
    ZelAudioRepacketizerFormat input, output;
    ZelAudioRepacketizerFormatConstruct(&input, c.from, 1, &format);
    ZelAudioRepacketizerFormatConstruct(&output, c.to, 1, &format);
    ZelAudioRepacketizer r;
    if (ZelAudioRepacketizerConstruct(&r, &input, &output, g, Packet_, nullptr, "bench", ZelAllocatorGetDefault()) ==
        nullptr)
    {
        state.SkipWithError("no repacketizer");
        return;
    }
    auto tf = ToneF_(e, c.from);
    auto ti = ToneI_(e, c.from);
    for (auto _ : state)
        ZelAudioRepacketizerInputData(&r, c.isFloat ? (const void*)tf.data() : (const void*)ti.data(), e);
    ZelAudioRepacketizerDestruct(&r);
}

void Speex_(benchmark::State& state, Case c, int quality)
{
    const uint32_t e = c.from / 100, g = c.to / 100;
    int error = 0;
    SpeexResamplerState* s = speex_resampler_init(1, c.from, c.to, quality, &error);
    auto tf = ToneF_(e, c.from);
    auto ti = ToneI_(e, c.from);
    // The spare samples leave room for a call that yields slightly more than g, as a streaming
    // resampler's output can vary by a sample from block to block.
    std::vector<float> of(g + 8);
    std::vector<int16_t> oi(g + 8);
    for (auto _ : state)
    {
        // Both lengths are in-out: the call replaces them with the samples consumed and written.
        // They must be set anew each time, or the next call would start from the previous results.
        spx_uint32_t inLength = e, outLength = (spx_uint32_t)of.size();
        if (c.isFloat)
            speex_resampler_process_float(s, 0, tf.data(), &inLength, of.data(), &outLength);
        else
            speex_resampler_process_int(s, 0, ti.data(), &inLength, oi.data(), &outLength);
        benchmark::DoNotOptimize(of.data());
        benchmark::DoNotOptimize(oi.data());
    }
    speex_resampler_destroy(s);
}

// libsamplerate processes floats only, so for 16-bit cases the conversions before and after are
// inside the timed loop as part of its cost.
void Src_(benchmark::State& state, Case c, int converter)
{
    const uint32_t e = c.from / 100, g = c.to / 100;
    int error = 0;
    SRC_STATE* s = src_new(converter, 1, &error);
    auto tf = ToneF_(e, c.from);
    auto ti = ToneI_(e, c.from);
    std::vector<float> inF(e), of(g + 8);
    std::vector<int16_t> oi(g + 8);
    // Zeroing leaves end_of_input at 0, so the library treats every block as part of a continuing
    // stream.
    SRC_DATA data = {};
    // The ratio is output over input, about 1.088 for 44100 to 48000.
    data.src_ratio = (double)c.to / c.from;
    for (auto _ : state)
    {
        if (!c.isFloat)
            src_short_to_float_array(ti.data(), inF.data(), (int)e);
        data.data_in = c.isFloat ? tf.data() : inF.data();
        data.input_frames = e;
        data.data_out = of.data();
        data.output_frames = (long)of.size();
        src_process(s, &data);
        // Converts only the frames this call generated, which may be fewer than the buffer holds.
        if (!c.isFloat)
            src_float_to_short_array(of.data(), oi.data(), (int)data.output_frames_gen);
        benchmark::DoNotOptimize(of.data());
        benchmark::DoNotOptimize(oi.data());
    }
    src_delete(s);
}

/* Keeps each run's time per block by name and prints the references over ours at the end. */
class Reporter : public benchmark::ConsoleReporter
{
  public:
    // Failed runs and aggregates such as means are left out. With repetitions each run overwrites
    // the one before, so the last one counts. The times are in nanoseconds, as the table's heading
    // says, because Register_ sets no other unit.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-20s %-14s %10s %10s %10s\n", "case", "reference", "ours ns", "ref ns", "ref/ours");
        for (const auto& [name, time] : times_)
        {
            // 48000to16000/fl32/SpeexQ3 splits into the case 48000to16000/fl32 and the reference
            // SpeexQ3.
            size_t slash = name.rfind('/');
            std::string which = name.substr(slash + 1), base = name.substr(0, slash);
            // Our own entries are what the references are divided by, so they get no rows of their
            // own.
            if (which.rfind("Zel", 0) == 0)
                continue;
            for (const char* ours : {"ZelInterpolator", "ZelStreaming"})
            {
                // A reference gets one row for each of our two resamplers. If ours was filtered
                // out or failed, the row is dropped. With ours at 300 ns and the reference at 900
                // the ratio prints as 3.00x.
                auto it = times_.find(base + "/" + ours);
                if (it != times_.end())
                    printf("%-20s %-14s %10.0f %10.0f %9.2fx  (%s)\n", base.c_str(), which.c_str(), it->second, time,
                           time / it->second, ours);
            }
        }
    }

  private:
    std::map<std::string, double> times_;
};

// Each of the six cases gets six benchmarks under a common prefix, which the reporter relies on to
// match them. The lambdas copy c, since the cases array is gone by the time they run.
void Register_()
{
    const Case cases[] = {{48000, 16000, true}, {16000, 48000, true}, {44100, 48000, true},
                          {48000, 16000, false}, {16000, 48000, false}, {44100, 48000, false}};
    for (const Case& c : cases)
    {
        std::string base = Name_(c) + "/";
        benchmark::RegisterBenchmark((base + "ZelInterpolator").c_str(),
                                     [c](benchmark::State& s) { Interpolator_(s, c); });
        benchmark::RegisterBenchmark((base + "ZelStreaming").c_str(), [c](benchmark::State& s) { Streaming_(s, c); });
        benchmark::RegisterBenchmark((base + "SpeexQ3").c_str(), [c](benchmark::State& s) { Speex_(s, c, 3); });
        benchmark::RegisterBenchmark((base + "SpeexQ10").c_str(), [c](benchmark::State& s) { Speex_(s, c, 10); });
        benchmark::RegisterBenchmark((base + "SrcSincFastest").c_str(),
                                     [c](benchmark::State& s) { Src_(s, c, SRC_SINC_FASTEST); });
        benchmark::RegisterBenchmark((base + "SrcSincMedium").c_str(),
                                     [c](benchmark::State& s) { Src_(s, c, SRC_SINC_MEDIUM_QUALITY); });
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!ZelAudioInitialize())
        return 1;
    benchmark::Initialize(&argc, argv);
    Register_();
    Reporter reporter;
    // Runs everything and calls Finalize at the end, so the ratio table follows the usual console
    // output.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ZelAudioUninitialize();
    return 0;
}
