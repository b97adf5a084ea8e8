/* The voice processing on synthetic speech: echo cancellation beside speexdsp and webrtc APM on the
   same scene, and the non-stationary noise detector on clicks between sentences. */
#include "EchoHarness.h"
#include "EchoHarnessTest.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioVoiceProcessing.h"

#include <gtest/gtest.h>

#include <math.h>
#include <random>
#include <stdio.h>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// One millisecond in nanoseconds, the unit of the frame times below.
const int64_t kMs = 1000000;

class VoiceProcessingE2eTest : public EchoHarnessTest
{
};

/* Runs x through the voice processing in 20 ms frames (with far as the played signal when given);
   returns the output and each frame's speech mark. */
struct Processed
{
    std::vector<float> out;
    std::vector<bool> speech;
    std::vector<uint32_t> delays; /* per frame, with playback */
};

// Feeds vp frame by frame: 320 samples at 16000 Hz, 960 at 48000 Hz. far, when given, must be at
// least as long as x. A partial last frame is dropped, so out can be shorter than x. The caller
// sets up vp and destructs it, and its state carries on from frame to frame.
Processed Process(ZelAudioVoiceProcessing* vp, uint32_t rate, const std::vector<float>& x, const std::vector<float>* far)
{
    Processed run;
    const size_t frame = rate / 50;
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    for (size_t start = 0; start + frame <= x.size(); start += frame)
    {
        int64_t t = (int64_t)(start / frame) * 20 * kMs;
        // Playback of time t goes in before the capture of time t, and both frames carry the same
        // timestamp.
        if (far != nullptr)
        {
            ZelAudioFrame played;
            EXPECT_NE(nullptr, ZelAudioFrameConstruct(&played, &fl32, far->data() + start, frame * sizeof(float),
                                                      frame, rate, 1, nullptr, ZelAllocatorGetDefault()));
            ZelMediaFrameSetElapsedTimeAndTimestamp(&played, t, t);
            EXPECT_TRUE(ZelAudioVoiceProcessingProcessPlaybackData(vp, &played));
            ZelAudioFrameDestruct(&played);
        }
        ZelAudioFrame captured;
        EXPECT_NE(nullptr, ZelAudioFrameConstruct(&captured, &fl32, x.data() + start, frame * sizeof(float), frame,
                                                  rate, 1, nullptr, ZelAllocatorGetDefault()));
        ZelMediaFrameSetElapsedTimeAndTimestamp(&captured, t, t);
        EXPECT_TRUE(ZelAudioVoiceProcessingProcessCaptureData(vp, &captured));
        // The processed samples are read back from the captured frame itself, so they are copied
        // to out before the frame is destructed.
        const float* p = static_cast<const float*>(ZelAudioFrameGetBuffer(&captured));
        run.out.insert(run.out.end(), p, p + frame);
        ZelBool speech = ZEL_FALSE;
        ZelAudioFrameGetSpeechDetected(&captured, &speech);
        run.speech.push_back(speech);
        // Pushed without playback too, which keeps delays as long as speech.
        run.delays.push_back(ZelAudioEchoDelayDetectorGetDelay(&vp->echoDelayDetector));
        ZelAudioFrameDestruct(&captured);
    }
    ZelMediaFormatDestruct(&fl32);
    return run;
}

/* The voice processing's output is pre-emphasised: compare it with the pre-emphasised input. */
std::vector<float> PreEmphasised(const std::vector<float>& x)
{
    std::vector<float> y(x.size());
    // The first sample has no predecessor and takes 0 for it: 0.2, 0.4 becomes 0.2, 0.3.
    for (size_t n = 0; n < x.size(); ++n)
        y[n] = x[n] - 0.5f * (n ? x[n - 1] : 0.0f);
    return y;
}

// Both figures are input level minus output level, so a larger one means more was removed. A high
// ERLE is wanted, but high double-talk attenuation means the near voice was cut as well.
void Print(const char* name, double erle, double dtLoss)
{
    printf("  %-10s ERLE %6.1f dB, double-talk attenuation %5.1f dB\n", name, erle, dtLoss);
}

// Only our own figures are asserted; those of speexdsp and webrtc are printed for comparison. Each
// rate gets its own scene and a new vp, so nothing adapted at 16000 Hz carries into 48000 Hz.
TEST_F(VoiceProcessingE2eTest, CancelsSpeechEchoBesideReferences)
{
    for (uint32_t rate : {16000u, 48000u})
    {
        EchoScene scene;
        ASSERT_TRUE(EchoHarnessMakeScene(dir, rate, &scene)) << "espeak-ng and sox make the speech";
        ZelAudioVoiceProcessing vp;
        ASSERT_NE(nullptr, ZelAudioVoiceProcessingConstruct(&vp, 20, rate, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelAudioVoiceProcessingAddPlayback(&vp));
        ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE));
        // Gain control would change the output level, and the attenuation figures are level
        // differences.
        ASSERT_TRUE(ZelAudioVoiceProcessingSetAgc(&vp, ZEL_FALSE));
        ASSERT_TRUE(ZelAudioVoiceProcessingSetSpecialVP(&vp, ZEL_FALSE));
        Processed run = Process(&vp, rate, scene.near, &scene.far);
        std::vector<float> reference = PreEmphasised(scene.near);
        // The first 3 s are left for adaptation. ERLE is measured from 3 s to 9 s, where near
        // holds just echo and noise, and the double-talk loss from 9 s to 12 s.
        const size_t from = (size_t)rate * 3, dtFrom = scene.doubleTalkStart, dtTo = scene.doubleTalkEnd;
        double erle = EchoHarnessLevel(reference, from, dtFrom) - EchoHarnessLevel(run.out, from, dtFrom);
        double dtLoss = EchoHarnessLevel(reference, dtFrom, dtTo) - EchoHarnessLevel(run.out, dtFrom, dtTo);
        /* From 3 s on, the frames whose delay is not within one segment of the echo's 30. */
        size_t unsettled = 0;
        // Frame 150 starts at 150 * 20 ms = 3 s. The echo's 120 ms are 30 segments of 4 ms, so 29,
        // 30 and 31 pass while 28 and 32 count as unsettled. The 13 s scene gives 650 frames, so
        // index 150 exists and the double-talk stretch is checked too.
        for (size_t f = 150; f < run.delays.size(); ++f)
            unsettled += run.delays[f] + 1 < 30 || run.delays[f] > 31;
        printf("%u Hz: echo delay %u segments after 3 s, %zu later frames off by more than one\n", rate,
               run.delays[150], unsettled);
        Print("ours", erle, dtLoss);
        std::vector<float> speex = EchoHarnessSpeexAec(scene), webrtc = EchoHarnessWebrtcAec(scene);
        // The references are compared with the plain near signal, since they add no pre-emphasis
        // of ours.
        Print("speexdsp", EchoHarnessLevel(scene.near, from, dtFrom) - EchoHarnessLevel(speex, from, dtFrom),
              EchoHarnessLevel(scene.near, dtFrom, dtTo) - EchoHarnessLevel(speex, dtFrom, dtTo));
        Print("webrtc", EchoHarnessLevel(scene.near, from, dtFrom) - EchoHarnessLevel(webrtc, from, dtFrom),
              EchoHarnessLevel(scene.near, dtFrom, dtTo) - EchoHarnessLevel(webrtc, dtFrom, dtTo));
        EXPECT_NEAR(30.0, (double)run.delays[150], 1.0) << rate;
        EXPECT_EQ(0u, unsettled) << rate;
        EXPECT_GE(erle, 20.0) << rate;
        ZelAudioVoiceProcessingDestruct(&vp);
    }
}

/* Sentences with short broadband clicks in the pauses between them, over a faint noise. */
TEST_F(VoiceProcessingE2eTest, ClicksBetweenSentencesAreMarkedLessWithSpecialProcessing)
{
    const uint32_t rate = 16000;
    const char* sentences[] = {"The meeting starts at nine.", "Please bring the reports.",
                               "We will go through the numbers together."};
    // Starts with 1 s without speech, and inSentence grows in step with x so that each sample has
    // its label.
    std::vector<float> x((size_t)rate, 0.0f);
    std::vector<bool> inSentence(x.size(), false);
    std::mt19937 random(99);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    int index = 0;
    for (const char* text : sentences)
    {
        std::vector<float> s = EchoHarnessSpeech(dir, "s" + std::to_string(index++), text, "en", rate);
        ASSERT_FALSE(s.empty()) << "espeak-ng and sox make the speech";
        size_t at = x.size();
        x.insert(x.end(), s.begin(), s.end());
        inSentence.resize(x.size(), false);
        for (size_t n = at; n < x.size(); ++n)
            inSentence[n] = true;
        /* 2 s of pause: a 3 ms burst every 150 ms from 300 ms in, the edges left quiet. */
        size_t pause = x.size();
        x.resize(pause + 2 * rate, 0.0f);
        inSentence.resize(x.size(), false);
        // At 16000 Hz the bursts are 48 samples long and start 4800, 7200 and so on up to 26400
        // samples into the pause, ten per pause. The last 200 ms stay free of them.
        for (size_t c = pause + rate * 3 / 10; c + rate / 5 < x.size(); c += rate * 15 / 100)
            for (size_t n = c; n < c + rate * 3 / 1000; ++n)
                x[n] = 0.4f * normal(random);
    }
    
    // Added last and over the whole signal, so the pauses and the opening second are not exact
    // zeros.
    for (size_t n = 0; n < x.size(); ++n)
        x[n] += 0.0003f * normal(random);
    const size_t frame = rate / 50;
    // Counts marked frames as (clicks, sentence). A marked frame outside a sentence counts as a
    // click only if both neighbours are outside too, so a mark spilling over a sentence's edge
    // lands in neither count. The bounds on f leave out the first and last frame, which lack a
    // neighbour.
    auto count = [&](const Processed& run, const std::vector<bool>& speechFrames) {
        size_t clicks = 0, sentence = 0;
        for (size_t f = 0; f < run.speech.size(); ++f)
        {
            if (!run.speech[f])
                continue;
            if (speechFrames[f])
                ++sentence;
            else if (f > 0 && !speechFrames[f - 1] && f + 1 < speechFrames.size() && !speechFrames[f + 1])
                ++clicks;
        }
        return std::pair<size_t, size_t>(clicks, sentence);
    };
    // A frame is a sentence frame if even one of its samples is. The size matches the number of
    // frames Process returns for x, so count can use one index for both.
    std::vector<bool> speechFrames(x.size() / frame, false);
    for (size_t f = 0; f < speechFrames.size(); ++f)
        for (size_t n = f * frame; n < (f + 1) * frame && !speechFrames[f]; ++n)
            speechFrames[f] = inSentence[n];
    // Index 0 is special processing off, index 1 on. Each run constructs its own vp and gets the
    // same x, so the setting is the only difference between them.
    std::pair<size_t, size_t> marks[2];
    for (int on = 0; on < 2; ++on)
    {
        ZelAudioVoiceProcessing vp;
        ASSERT_NE(nullptr, ZelAudioVoiceProcessingConstruct(&vp, 20, rate, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelAudioVoiceProcessingSetVP(&vp, ZEL_TRUE));
        ASSERT_TRUE(ZelAudioVoiceProcessingSetAgc(&vp, ZEL_FALSE));
        ASSERT_TRUE(ZelAudioVoiceProcessingSetSpecialVP(&vp, on ? ZEL_TRUE : ZEL_FALSE));
        marks[on] = count(Process(&vp, rate, x, nullptr), speechFrames);
        printf("special processing %s: %zu click frames and %zu sentence frames marked speech\n", on ? "on" : "off",
               marks[on].first, marks[on].second);
        ZelAudioVoiceProcessingDestruct(&vp);
    }
    // The unprocessed case must mark some clicks, or there would be nothing for the next check to
    // reduce.
    EXPECT_GT(marks[0].first, 0u);
    EXPECT_LT(marks[1].first, marks[0].first);
    // Guards against fewer click marks being won by marking less of everything: with 200 sentence
    // frames marked when off, at least 180 must remain when on.
    EXPECT_GE((double)marks[1].second, 0.9 * (double)marks[0].second);
}

} // namespace QUILO_UNITY_ID
} // namespace
