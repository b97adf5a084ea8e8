#ifndef BENCH_AUDIOECHOBENCHSUPPORT_H
#define BENCH_AUDIOECHOBENCHSUPPORT_H

/* What the echo benchmarks share: the far end and its echo, and webrtc APM as the reference. */

#include <benchmark/benchmark.h>

#include <random>
#include <stdint.h>
#include <vector>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace bench
{

/* Two seconds of far end and its echo (40 ms later, -6 dB) with a little noise. */
struct EchoSignals
{
    std::vector<float> far, near;
    explicit EchoSignals(uint32_t rate)
    {
        std::mt19937 random(21);
        std::normal_distribution<float> normal(0.0f, 0.1f);
        size_t n = rate * 2, delay = rate / 25;
        far.resize(n);
        near.assign(n, 0.0f);
        for (float& v : far)
            v = normal(random);
        for (size_t i = 0; i < n; ++i)
            near[i] = (i >= delay ? 0.5f * far[i - delay] : 0.0f) + 0.001f * normal(random);
    }
};

inline webrtc::AudioProcessing* EchoWebrtc(bool echo)
{
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
    if (echo)
        apm->echo_cancellation()->Enable(true);
    else
    {
        apm->noise_suppression()->Enable(true);
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    }
    return apm;
}

/* 10 ms of far and near end per iteration; full adds noise suppression, adaptive digital gain control
   and the high-pass filter, the counterpart of a whole chain. Counts blocks_per_second. */
inline void EchoWebrtcRun(benchmark::State& state, uint32_t rate, bool full)
{
    EchoSignals signals(rate);
    webrtc::AudioProcessing* apm = EchoWebrtc(true);
    if (full)
    {
        apm->noise_suppression()->Enable(true);
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
        apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        apm->gain_control()->Enable(true);
        apm->high_pass_filter()->Enable(true);
    }
    webrtc::StreamConfig stream((int)rate, 1);
    size_t frame = rate / 100, start = 0;
    std::vector<float> scratch(frame), out(frame);
    for (auto _ : state)
    {
        const float* far = signals.far.data() + start;
        float* farOut = scratch.data();
        apm->ProcessReverseStream(&far, stream, stream, &farOut);
        apm->set_stream_delay_ms(0);
        const float* near = signals.near.data() + start;
        float* dest = out.data();
        apm->ProcessStream(&near, stream, stream, &dest);
        start = start + 2 * frame <= signals.near.size() ? start + frame : 0;
    }
    state.counters["blocks_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    delete apm;
}

} // namespace bench

#endif
