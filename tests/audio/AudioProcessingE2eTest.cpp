/* The processing chain as the capturer drives it: a render thread feeds the played far end, the capture
   thread puts captured frames in and takes processed ones out, in both modes, measured beside
   speexdsp and webrtc APM on the same scene. */
#include "EchoHarness.h"
#include "EchoHarnessTest.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioProcessing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <math.h>
#include <stdio.h>
#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

const int64_t kMs = 1000000;

class AudioProcessingE2eTest : public EchoHarnessTest
{
};

ZelAudioFrame MakeFrame(const float* samples, size_t n, uint32_t rate, int64_t t)
{
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelAudioFrame frame;
    EXPECT_NE(nullptr, ZelAudioFrameConstruct(&frame, &fl32, samples, n * sizeof(float), n, rate, 1, nullptr,
                                              ZelAllocatorGetDefault()));
    ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, t, t);
    return frame;
}

/* Runs near through the chain with far played on its own thread; output samples land where their
   frame's timestamp says (frames never produced stay zero). */
std::vector<float> RunChain(ZelBool old, uint32_t rate, const std::vector<float>& near, const std::vector<float>& far)
{
    ZelAudioProcessing p;
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    EXPECT_NE(nullptr, ZelAudioProcessingConstruct(&p, rate, 1, &fl32, 20, old, "e2e", ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelAudioProcessingAddPlayback(&p));
    EXPECT_TRUE(ZelAudioProcessingSetSpecialVoiceProcessing(&p, ZEL_FALSE));
    EXPECT_TRUE(ZelAudioProcessingSetVoiceProcessing(&p, ZEL_TRUE));
    EXPECT_TRUE(ZelAudioProcessingSetAutoGain(&p, ZEL_FALSE));
    const size_t frame = rate / 50;
    const int frames = (int)(near.size() / frame);
    std::vector<float> out(near.size(), 0.0f);
    std::atomic<int> played{0}, captured{0};
    int producedFrames = 0;
    /* The render side stays a little ahead, as a device's play-out does. */
    std::thread render([&] {
        for (int i = 0; i < frames; ++i)
        {
            while (captured.load() + 10 < i)
                std::this_thread::yield();
            ZelAudioFrame f = MakeFrame(far.data() + (size_t)i * frame, frame, rate, i * 20 * kMs);
            EXPECT_TRUE(ZelAudioProcessingProcessPlaybackData(&p, &f));
            ZelAudioFrameDestruct(&f);
            played.store(i + 1);
        }
    });
    std::thread capture([&] {
        ZelAudioFrame result;
        ZelAudioFrameConstructDefault(&result, ZelAllocatorGetDefault());
        for (int i = 0; i < frames; ++i)
        {
            while (played.load() < std::min(i + 2, frames))
                std::this_thread::yield();
            ZelAudioFrame f = MakeFrame(near.data() + (size_t)i * frame, frame, rate, i * 20 * kMs);
            EXPECT_TRUE(ZelAudioProcessingInputCaptureData(&p, &f));
            ZelAudioFrameDestruct(&f);
            captured.store(i + 1);
            ZelBool produced = ZEL_TRUE;
            while (ZelAudioProcessingOutputCaptureData(&p, &result, &produced) && produced)
            {
                size_t at = (size_t)(ZelMediaFrameGetTimestamp(&result) / (20 * kMs)) * frame;
                const float* s = static_cast<const float*>(ZelAudioFrameGetBuffer(&result));
                std::copy(s, s + frame, out.begin() + (ptrdiff_t)at);
                ++producedFrames;
            }
        }
        ZelAudioFrameDestruct(&result);
    });
    render.join();
    capture.join();
    /* Only the newest frames wait for a reference that never comes (whole played frames are the
       reference of voice processing, so two of them); nothing else may be lost. */
    EXPECT_GE(producedFrames, frames - 2);
    ZelAudioProcessingDestruct(&p);
    return out;
}

/* The chain's output lags by one 4 ms hop and passes y[n] = x[n] - 0.5 x[n - 1]. */
std::vector<float> Expected(const std::vector<float>& x, uint32_t rate)
{
    size_t lag = rate / 250;
    std::vector<float> y(x.size(), 0.0f);
    for (size_t n = lag + 1; n < x.size(); ++n)
        y[n] = x[n - lag] - 0.5f * x[n - lag - 1];
    return y;
}

void Print(const char* name, const std::vector<float>& reference, const std::vector<float>& out, size_t from,
           size_t dtFrom, size_t dtTo, double* erle = nullptr)
{
    double e = EchoHarnessLevel(reference, from, dtFrom) - EchoHarnessLevel(out, from, dtFrom);
    double dt = EchoHarnessLevel(reference, dtFrom, dtTo) - EchoHarnessLevel(out, dtFrom, dtTo);
    printf("  %-22s ERLE %6.1f dB, double-talk attenuation %5.1f dB\n", name, e, dt);
    if (erle != nullptr)
        *erle = e;
}

TEST_F(AudioProcessingE2eTest, CancelsEchoInBothModesBesideReferences)
{
    const uint32_t rate = 16000;
    EchoScene scene;
    ASSERT_TRUE(EchoHarnessMakeScene(dir, rate, &scene)) << "espeak-ng and sox make the speech";
    const size_t from = (size_t)rate * 3;
    std::vector<float> reference = Expected(scene.near, rate);
    for (ZelBool old : {ZEL_TRUE, ZEL_FALSE})
    {
        std::vector<float> out = RunChain(old, rate, scene.near, scene.far);
        double erle = 0.0;
        Print(old ? "ours (old pipeline)" : "ours (voice processing)", reference, out, from, scene.doubleTalkStart,
              scene.doubleTalkEnd, &erle);
        EXPECT_GE(erle, 20.0) << (old ? "old pipeline" : "voice processing");
    }
    std::vector<float> speex = EchoHarnessSpeexDenoise(EchoHarnessSpeexAec(scene), rate);
    std::vector<float> webrtc = EchoHarnessWebrtcNs(EchoHarnessWebrtcAec(scene), rate);
    Print("speexdsp AEC + denoise", scene.near, speex, from, scene.doubleTalkStart, scene.doubleTalkEnd);
    Print("webrtc AEC + NS", scene.near, webrtc, from, scene.doubleTalkStart, scene.doubleTalkEnd);
}

/* A minute of far-end speech whose echo path runs 0.1 % fast: the echo drifts 60 ms over the run. */
TEST_F(AudioProcessingE2eTest, FollowsADriftingEchoPath)
{
    const uint32_t rate = 16000;
    EchoScene scene;
    ASSERT_TRUE(EchoHarnessMakeScene(dir, rate, &scene)) << "espeak-ng and sox make the speech";
    const size_t total = (size_t)rate * 60;
    std::vector<float> far(total);
    for (size_t n = 0; n < total; ++n)
        far[n] = scene.far[n % scene.doubleTalkStart];
    std::vector<float> noise = EchoHarnessNoise(dir, "whitenoise", rate, 60.0, 0.0006);
    ASSERT_GE(noise.size(), total);
    std::vector<float> near(total, 0.0f);
    const double delay = 0.120 * rate;
    for (size_t n = 0; n < total; ++n)
    {
        double at = (double)n * 1.001 - delay;
        if (at >= 0.0 && at + 1.0 < (double)total)
        {
            size_t i = (size_t)at;
            double f = at - (double)i;
            near[n] = (float)(0.5 * ((1.0 - f) * far[i] + f * far[i + 1]));
        }
        near[n] += noise[n];
    }
    std::vector<float> reference = Expected(near, rate);
    for (ZelBool old : {ZEL_TRUE, ZEL_FALSE})
    {
        std::vector<float> out = RunChain(old, rate, near, far);
        printf("  %s:", old ? "old pipeline" : "voice processing");
        for (size_t s = 0; s < 60; s += 10)
            printf(" %5.1f", EchoHarnessLevel(reference, s * rate, (s + 10) * rate) -
                                 EchoHarnessLevel(out, s * rate, (s + 10) * rate));
        printf(" dB ERLE per 10 s\n");
    }
}

/* The microphone drops out to digital silence for 700 ms while the far end plays on, as a sound
   server short of processor time does: the canceller must pick the echo up where the times say it
   is, not where the reference it skipped over would put it (beyond the delay it can search). */
TEST_F(AudioProcessingE2eTest, KeepsTheEchoInStepThroughADropOut)
{
    const uint32_t rate = 16000;
    EchoScene scene;
    ASSERT_TRUE(EchoHarnessMakeScene(dir, rate, &scene)) << "espeak-ng and sox make the speech";
    std::vector<float> near = scene.near;
    std::fill(near.begin() + (ptrdiff_t)rate * 3, near.begin() + (ptrdiff_t)(rate * 37 / 10), 0.0f);
    std::vector<float> out = RunChain(ZEL_TRUE, rate, near, scene.far);
    double erle = 0.0;
    Print("after the drop-out", Expected(near, rate), out, (size_t)rate * 5, scene.doubleTalkStart,
          scene.doubleTalkEnd, &erle);
    EXPECT_GE(erle, 20.0);
}

} // namespace QUILO_UNITY_ID
} // namespace
