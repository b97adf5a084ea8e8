/* The block echo canceller and the capture noise suppressor on synthetic speech, measured beside
   speexdsp and webrtc APM on the same signals. */
#include "EchoHarness.h"
#include "EchoHarnessTest.h"
#include "SegmentAnalyzer.h"
#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioAec.h"
#include "audio/ZelAudioNS.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace
{
namespace QUILO_UNITY_ID
{

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class BlockAecE2eTest : public EchoHarnessTest
{
};

/* Time-domain ERLE of a reference over the far-end-only stretch, and its double-talk loss. */
void Reference(const char* name, const EchoScene& scene, const std::vector<float>& out, double* erle, double* dtLoss)
{
    // The first 3 s are left out as settling time, the same stretch the test leaves out for the
    // own canceller. Levels are in dB, so a difference is a ratio: -30 in and -55 out is an ERLE
    // of 25 dB.
    size_t from = (size_t)scene.rate * 3;
    *erle = EchoHarnessLevel(scene.near, from, scene.doubleTalkStart) - EchoHarnessLevel(out, from, scene.doubleTalkStart);
    *dtLoss = EchoHarnessLevel(scene.near, scene.doubleTalkStart, scene.doubleTalkEnd) -
              EchoHarnessLevel(out, scene.doubleTalkStart, scene.doubleTalkEnd);
    printf("  %-10s ERLE %6.1f dB, double-talk loss %5.1f dB\n", name, *erle, *dtLoss);
}

TEST_F(BlockAecE2eTest, CancelsSpeechEchoBesideReferences)
{
    for (uint32_t rate : {16000u, 32000u})
    {
        EchoScene scene;
        ASSERT_TRUE(EchoHarnessMakeScene(dir, rate, &scene)) << "espeak-ng and sox make the speech";
        ZelAudioAec aec;
        ASSERT_NE(nullptr, ZelAudioAecConstruct(&aec, rate, 1, rate, 1, ZelAllocatorGetDefault()));
        ZelAudioAecEnable(&aec);
        // One analyzer for each direction, because each holds the segment of its own stream and
        // the canceller works on the near one in place.
        SegmentAnalyzer far(rate), near(rate);
        const size_t hop = far.hop, length = far.length;
        const size_t erleFrom = (size_t)rate * 3;
        double before = 0.0, after = 0.0, dtBefore = 0.0, dtAfter = 0.0;
        int32_t settledDelay = -1;
        for (size_t end = length; end <= scene.near.size(); end += hop)
        {
            // The order matters: the far end up to this moment goes in before the near end that
            // contains its echo. Analyse returns the near power before cancellation, and
            // near.Power() reads the same segment again afterwards.
            far.Analyse(scene.far, end);
            ZelAudioAecInsertFarEnd(&aec, &far.segment);
            double in = near.Analyse(scene.near, end);
            ZelAudioAecProcessNearEnd(&aec, &near.segment);
            double out = near.Power();
            // Segments that end by the start of double talk hold only echo and noise, so the loss
            // of power here is echo removed. The next range measures how much of the near talker
            // is lost.
            if (end >= erleFrom && end <= scene.doubleTalkStart)
            {
                before += in;
                after += out;
            }
            if (end > scene.doubleTalkStart && end <= scene.doubleTalkEnd)
            {
                dtBefore += in;
                dtAfter += out;
            }
            // The equality is met only if the steps of hop from length land on the 3 s mark. If
            // they do not, settledDelay stays -1 and the delay check fails.
            if (end == erleFrom)
                settledDelay = aec.core.estimator.delay + (int32_t)ZelAudioAecCoreGetBufferedBlocks(&aec.core);
        }
        // The sums are powers, hence the factor 10: before / after = 100 gives the 20 dB required
        // below.
        double erle = 10.0 * log10(before / after), dtLoss = 10.0 * log10(dtBefore / dtAfter);
        printf("%u Hz: far-end delay %d blocks after 3 s (estimator %d + %u buffered)\n", rate, settledDelay,
               aec.core.estimator.delay, ZelAudioAecCoreGetBufferedBlocks(&aec.core));
        printf("  %-10s ERLE %6.1f dB, double-talk loss %5.1f dB\n", "ours", erle, dtLoss);
        double speexErle, speexLoss, webrtcErle, webrtcLoss;
        Reference("speexdsp", scene, EchoHarnessSpeexAec(scene), &speexErle, &speexLoss);
        Reference("webrtc", scene, EchoHarnessWebrtcAec(scene), &webrtcErle, &webrtcLoss);
        // The total of estimated delay and buffered blocks is what is checked, within one block.
        // At 4 ms a block, 30 blocks are 120 ms.
        EXPECT_NEAR(30, settledDelay, 1) << rate;
        EXPECT_GE(erle, 20.0) << rate;
        ZelAudioAecDestruct(&aec);
    }
}

/* Speech in white and pink noise: noise-only stretches after 2 s at least 10 dB down, less at level 0. */
TEST_F(BlockAecE2eTest, SuppressesNoiseBesideReferences)
{
    const uint32_t rate = 16000;
    std::vector<float> speech = EchoHarnessSpeech(
        dir, "speech", "The meeting starts at nine. Please bring the reports and your questions.", "en", rate);
    ASSERT_FALSE(speech.empty());
    for (const char* kind : {"whitenoise", "pinknoise"})
    {
        std::vector<float> noise = EchoHarnessNoise(dir, kind, rate, 10.0, 0.03);
        ASSERT_GE(noise.size(), (size_t)rate * 10);
        /* Speech from 3 s; noise-only where the clean speech is at least 50 dB below its peak. */
        std::vector<float> clean(noise.size(), 0.0f), noisy = noise;
        // Speech that would run past the 10 s of noise is cut off.
        for (size_t n = 0; n < speech.size() && 3 * rate + n < clean.size(); ++n)
            clean[3 * rate + n] = speech[n];
        for (size_t n = 0; n < noisy.size(); ++n)
            noisy[n] += clean[n];
        const size_t frame = rate / 100;
        std::vector<bool> noiseOnly(noisy.size() / frame, false);
        // Frames are 10 ms, so counting from 200 leaves the first 2 s out while the suppressor
        // settles.
        for (size_t f = 200; f < noiseOnly.size(); ++f)
            noiseOnly[f] = EchoHarnessLevel(clean, f * frame, (f + 1) * frame) < -70.0;
        // Compares input and output power over the same noise-only samples, so out must be lined
        // up with noisy and at least as long. A tenth of the power left gives 10 dB.
        auto reduction = [&](const std::vector<float>& out) {
            double in = 0.0, left = 0.0;
            for (size_t f = 0; f < noiseOnly.size(); ++f)
                if (noiseOnly[f])
                    for (size_t n = f * frame; n < (f + 1) * frame; ++n)
                    {
                        in += (double)noisy[n] * noisy[n];
                        left += (double)out[n] * out[n];
                    }
            return 10.0 * log10(in / left);
        };
        double ours[2];
        // Each level gets a new suppressor and analyzer, so nothing learned at level 0 carries
        // over into level 1.
        for (int level = 0; level < 2; ++level)
        {
            ZelAudioNS ns;
            ASSERT_NE(nullptr, ZelAudioNSConstruct(&ns, frame, rate, ZelAllocatorGetDefault()));
            ZelAudioNSSetNsLevel(&ns, (float)level);
            SegmentAnalyzer analyzer(rate);
            std::vector<float> out(noisy.size(), 0.0f);
            for (size_t start = 0; start + frame <= noisy.size(); start += frame)
            {
                int32_t voice = 0;
                // A frame counts as voiced if any segment in its reach is. With a hop of 64 and a
                // frame of 160 the ends lie 0, 64 and 128 samples past the first, three segments.
                // Near the end of the signal fewer fit, and voice may stay 0.
                for (size_t end = start + analyzer.length; end <= start + frame + analyzer.length && end <= noisy.size();
                     end += analyzer.hop)
                {
                    analyzer.Analyse(noisy, end);
                    voice = voice || analyzer.segment.voice;
                }
                ZelAudioNSProcessFloat(&ns, noisy.data() + start, &voice, out.data() + start);
            }
            /* The suppressor's output lags by one frame. */
            out.erase(out.begin(), out.begin() + frame);
            // Dropping the first frame lines the output up with the input; the zeros restore the
            // length that reduction indexes.
            out.resize(noisy.size(), 0.0f);
            ours[level] = reduction(out);
            ZelAudioNSDestruct(&ns);
        }
        printf("%s: noise-only reduction ours level 0 %.1f dB, level 1 %.1f dB, speexdsp %.1f dB, webrtc high %.1f dB\n",
               kind, ours[0], ours[1], reduction(EchoHarnessSpeexDenoise(noisy, rate)),
               reduction(EchoHarnessWebrtcNs(noisy, rate)));
        // Level 0 has to reach 10 dB by itself and level 1 has to remove more. The speexdsp and
        // webrtc figures are printed but set no limit.
        EXPECT_GE(ours[0], 10.0) << kind;
        EXPECT_LT(ours[0], ours[1]) << kind;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
