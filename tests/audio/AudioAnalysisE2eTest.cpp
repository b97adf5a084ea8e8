/* The pitch estimator beside aubio's YIN, and the voice detector and gain control on synthetic
   speech in white noise beside webrtc APM's voice detection. */
#include "EchoHarness.h"
#include "EchoHarnessTest.h"
#include "SegmentAnalyzer.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioAgc.h"
#include "audio/ZelAudioNS.h"
#include "audio/ZelAudioSegment.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The shell's "command -v" succeeds only for a name it can resolve, which lets the tests skip when
// a tool is absent instead of failing.
bool HaveProgram_(const char* name)
{
    return e2e::RunCommand("command -v " + std::string(name)) == 0;
}

// Takes the vector by value, so the sort leaves the caller's order alone. An even count averages
// the middle two: 1, 2, 3, 4 gives h = 2 and 0.5 * (2 + 3) = 2.5. An empty vector gives 0.0, which
// callers read as "no pitch found".
double Median_(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

/* Writes x as a 16-bit wave file through sox. */
bool WriteWave_(const std::string& dir, const std::string& name, const std::vector<float>& x, uint32_t rate)
{
    std::string raw = dir + "/" + name + ".raw";
    FILE* f = fopen(raw.c_str(), "wb");
    if (f == nullptr)
        return false;
    for (float v : x)
    {
        // The clamp is needed at the top, where 1.0 * 32768 = 32768 is one more than int16_t holds
        // and becomes 32767. -1.0 maps to -32768 exactly and 0.5 to 16384.
        int16_t s = (int16_t)lrintf(fmaxf(-32768.0f, fminf(32767.0f, v * 32768.0f)));
        fwrite(&s, sizeof s, 1, f);
    }
    fclose(f);
    // Raw samples carry no header, so rate, channels, width and encoding are all spelled out for
    // sox. The file is closed beforehand so that buffered samples are on disk when sox opens it.
    std::string command = "sox -r " + std::to_string(rate) + " -c 1 -b 16 -e signed-integer -t raw '" + raw +
                          "' '" + dir + "/" + name + ".wav' >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

/* Median of aubio's YIN over the frames it finds pitched within the estimator's 80 .. 500 Hz. */
double AubioPitch_(const std::string& wav)
{
    std::vector<double> pitches;
    FILE* p = popen(("aubiopitch -i '" + wav + "' -p yin -r 0 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return 0.0;
    double t, hz;
    // Each output line is a time and a pitch; reading stops at the end or at the first line that
    // is not two numbers. Values outside the range are dropped so that they cannot pull the
    // median.
    while (fscanf(p, "%lf %lf", &t, &hz) == 2)
        if (hz >= 80.0 && hz <= 500.0)
            pitches.push_back(hz);
    pclose(p);
    return Median_(pitches);
}

/* Median first-dip pitch over the periodic 8 ms segments, every 4 ms. */
double OwnPitch_(const std::vector<float>& x, uint32_t rate)
{
    ZelAudioPitchEstimator pitch;
    // At 16 kHz this is a frame of 128 samples moved on by 64, at 48 kHz 384 and 192.
    uint32_t frame = rate * 8 / 1000, advance = rate * 4 / 1000;
    if (ZelAudioPitchEstimatorConstruct(&pitch, rate, 80, 500, frame, advance, ZelAllocatorGetDefault()) ==
        nullptr)
        return 0.0;
    std::vector<double> pitches;
    // Each step reads advance samples from start, so a shorter tail is left out.
    for (size_t start = 0; start + advance <= x.size(); start += advance)
    {
        float energy = 0.0f;
        for (uint32_t i = 0; i < advance; ++i)
            energy += x[start + i] * x[start + i];
        /* The estimator is asked only on voiced input; here that is anything over -50 dBFS. */
        ZelBool voice = energy / (float)advance > 1e-5f ? ZEL_TRUE : ZEL_FALSE;
        // The estimate call stands first in the condition, so it runs for quiet blocks too and the
        // estimator sees the signal without gaps. Only blocks that are also voiced and periodic
        // add a pitch.
        if (ZelAudioPitchEstimatorEstimate(&pitch, x.data() + start, voice, advance) && voice &&
            ZelAudioPitchEstimatorIsPeriodic(&pitch))
            pitches.push_back(pitch.pitchAtFirstDip);
    }
    ZelAudioPitchEstimatorDestruct(&pitch);
    return Median_(pitches);
}

class AudioAnalysisE2eTest : public EchoHarnessTest
{
};

TEST_F(AudioAnalysisE2eTest, PitchAgreesWithYin)
{
    if (!HaveProgram_("aubiopitch") || !HaveProgram_("sox") || !HaveProgram_("espeak-ng"))
        GTEST_SKIP() << "aubiopitch, sox or espeak-ng is not installed";
    struct Case
    {
        const char* name;
        uint32_t rate;
        // Compared with 0.0 exactly further down, which holds because the table stores the literal
        // 0.
        double hz; /* 0: an espeak-ng vowel */
        bool pulses;
        const char* text;
        const char* voice = "";
    } cases[] = {
        {"sine100", 16000, 100, false, ""},
        {"sine230", 16000, 230, false, ""},
        {"sine400", 48000, 400, false, ""},
        {"sine150", 48000, 150, false, ""},
        {"pulse125", 16000, 125, true, ""},
        {"pulse320", 48000, 320, true, ""},
        {"pulse200", 48000, 200, true, ""},
        {"vowelA16", 16000, 0, false, "aaaaaah", "en"},
        {"vowelA48", 48000, 0, false, "aaaaaah", "en+f3"},
        {"vowelO48", 48000, 0, false, "ooooooh", "en"},
        {"vowelO16", 16000, 0, false, "ooooooh", "en+f3"},
        {"vowelE16", 16000, 0, false, "eeeeee", "en"},
        {"vowelE48", 48000, 0, false, "eeeeee", "en+f3"},
    };
    for (const Case& c : cases)
    {
        std::vector<float> x;
        if (c.hz == 0.0)
            /* Slow and raised, so that the voice's glide stays inside the estimator's range. */
            x = EchoHarnessSpeech(dir, c.name, c.text, c.voice, c.rate, "-s 90 -p 60");
        else
        {
            x.resize(c.rate); /* one second */
            // Pulses can sit only on whole samples. The three pulse cases divide evenly (16000 /
            // 125 = 128, 48000 / 320 = 150, 48000 / 200 = 240), so each train has exactly the
            // pitch in the table.
            uint32_t period = (uint32_t)lround(c.rate / c.hz);
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = c.pulses ? (i % period == 0 ? 0.8f : 0.0f)
                                : 0.5f * (float)sin(2.0 * M_PI * c.hz * (double)i / c.rate);
        }
        ASSERT_FALSE(x.empty()) << c.name;
        ASSERT_TRUE(WriteWave_(dir, c.name, x, c.rate)) << c.name;
        // Both estimators get the same signal, aubio as the 16-bit file and the own one as the
        // float samples.
        double yin = AubioPitch_(dir + "/" + c.name + ".wav"), own = OwnPitch_(x, c.rate);
        printf("%-9s %5u Hz: first dip %7.2f Hz, YIN %7.2f Hz\n", c.name, c.rate, own, yin);
        // Must stop the test here: the bounds below scale with yin, and with both results at 0 the
        // 3 % comparison would pass without having measured anything.
        ASSERT_GT(yin, 0.0) << c.name;
        if (c.hz != 0.0 && !c.pulses)
        {
            /* A pure tone's dip is wide: its first lag under 0.1 comes up to a tenth before the period. */
            EXPECT_GE(own, yin * 0.99) << c.name;
            // For a YIN result of 400 Hz the two bounds accept 396 Hz up to just below 440 Hz. The
            // room is on the high side because a shorter lag means a higher pitch.
            EXPECT_LT(own, yin * 1.1) << c.name;
        }
        else
            EXPECT_NEAR(yin, own, yin * 0.03) << c.name;
    }
}

/* Sentences with a second of silence before, between and after them, at 16 kHz; kind[i] is 1 for
   the 4 ms blocks of speech, 0 for those of the pauses away from speech, 2 for the rest. */
struct SpeechScene_
{
    uint32_t rate = 16000;
    std::vector<float> clean;
    std::vector<uint8_t> kind;
    // RMS over the blocks of kind 1 only, so the length of the pauses does not lower the level
    // that Mix_ scales from.
    double activeRms = 0.0;
};

// Returns false when a sentence cannot be synthesised or no block counts as speech. A true result
// therefore means activeRms is above zero, and Mix_ can divide by it.
bool MakeSpeechScene_(const std::string& dir, SpeechScene_* scene)
{
    static const char* sentences[] = {
        "The quarterly report is ready for review.",
        "Please send your comments before Friday afternoon.",
        "We will discuss the budget at the next meeting.",
        "Thank you all for joining the call today.",
    };
    // 4 ms blocks, 64 samples at 16 kHz. The tests index kind with blocks of the analyzer's hop,
    // so the two sizes have to agree.
    uint32_t rate = scene->rate, hop = rate / 250;
    std::vector<size_t> starts, ends;
    scene->clean.assign(rate, 0.0f);
    for (size_t i = 0; i < sizeof sentences / sizeof sentences[0]; ++i)
    {
        std::vector<float> s =
            EchoHarnessSpeech(dir, "sentence" + std::to_string(i), sentences[i], "en", rate);
        if (s.empty())
            return false;
        // starts is the first sample of a sentence and ends the one after its last. Quiet edges
        // inside the synthesised audio fall within these bounds, which is why block power and not
        // position decides what is speech.
        starts.push_back(scene->clean.size());
        scene->clean.insert(scene->clean.end(), s.begin(), s.end());
        ends.push_back(scene->clean.size());
        scene->clean.insert(scene->clean.end(), rate, 0.0f);
    }
    size_t blocks = scene->clean.size() / hop;
    std::vector<double> blockPower(blocks);
    double peak = 0.0;
    for (size_t b = 0; b < blocks; ++b)
    {
        double sum = 0.0;
        for (uint32_t i = 0; i < hop; ++i)
            sum += (double)scene->clean[b * hop + i] * scene->clean[b * hop + i];
        blockPower[b] = sum / hop;
        peak = std::max(peak, blockPower[b]);
    }
    /* Speech: blocks within 30 dB of the loudest; pause: silent blocks 200 ms or more from a sentence. */
    scene->kind.assign(blocks, 2);
    double activeSum = 0.0;
    size_t active = 0, margin = rate / 5;
    for (size_t b = 0; b < blocks; ++b)
    {
        size_t at = b * hop;
        bool nearSpeech = false;
        // A block is near when it overlaps a sentence widened by the margin, 3200 samples at 16
        // kHz. For a sentence starting at 16000, the block at 12736 just stays clear (12736 + 64 +
        // 3200 = 16000) and the one at 12800 is near.
        for (size_t i = 0; i < starts.size(); ++i)
            nearSpeech = nearSpeech || (at + hop + margin > starts[i] && at < ends[i] + margin);
        // These are powers, so 1e-3 is 30 dB. The comparison is strict, so an all-silent scene
        // with peak 0 yields no active block. A quiet block close to or inside a sentence keeps
        // kind 2 and counts neither as a miss nor as a false alarm.
        if (blockPower[b] > peak * 1e-3)
        {
            scene->kind[b] = 1;
            activeSum += blockPower[b];
            ++active;
        }
        else if (!nearSpeech)
            scene->kind[b] = 0;
    }
    scene->activeRms = active == 0 ? 0.0 : sqrt(activeSum / (double)active);
    return active > 0;
}

/* The clean speech scaled to an active level of levelDb dBFS, plus white noise snrDb below it. */
std::vector<float> Mix_(const std::string& dir, const SpeechScene_& scene, double levelDb, double snrDb)
{
    // The extra 0.1 s keeps rounding in the noise's length from leaving it shorter than the
    // speech. If it is shorter anyway, the result is empty and the tests stop on that.
    double seconds = (double)scene.clean.size() / scene.rate + 0.1;
    std::vector<float> noise = EchoHarnessNoise(dir, "whitenoise", scene.rate, seconds, 0.5);
    if (noise.size() < scene.clean.size())
        return {};
    double noiseRms = pow(10.0, EchoHarnessLevel(noise, 0, noise.size()) / 20.0);
    // Levels are in dB, so a division by 20 gives an amplitude. With levelDb -26 and an activeRms
    // of 0.1 the gain is 0.0501 / 0.1, about 0.5; with snrDb 20 the noise is brought to -46 dBFS.
    double speechGain = pow(10.0, levelDb / 20.0) / scene.activeRms;
    double noiseGain = pow(10.0, (levelDb - snrDb) / 20.0) / noiseRms;
    std::vector<float> out(scene.clean.size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float)(scene.clean[i] * speechGain + noise[i] * noiseGain);
    return out;
}

/* Voiced fractions of the speech and of the pause blocks. */
struct Fractions_
{
    double speech, pause;
};

class SpeechE2eTest : public AudioAnalysisE2eTest
{
  protected:
    SpeechScene_ scene;
    // The base class is set up before dir is used. A skip returns from here with the scene
    // unbuilt, and gtest then does not run the test body.
    void SetUp() override
    {
        AudioAnalysisE2eTest::SetUp();
        if (!HaveProgram_("sox") || !HaveProgram_("espeak-ng"))
            GTEST_SKIP() << "sox or espeak-ng is not installed";
        ASSERT_TRUE(MakeSpeechScene_(dir, &scene));
    }
    // Block b belongs to decision b / blocksPerDecision. Blocks of kind 2 and blocks past the last
    // decision are ignored; the rest use their kind as the index, 0 for pause and 1 for speech.
    Fractions_ Count(const std::vector<uint8_t>& voice, size_t blocksPerDecision) const
    {
        size_t counts[2] = {0, 0}, voiced[2] = {0, 0};
        for (size_t b = 0; b < scene.kind.size(); ++b)
        {
            size_t d = b / blocksPerDecision;
            if (scene.kind[b] > 1 || d >= voice.size())
                continue;
            ++counts[scene.kind[b]];
            voiced[scene.kind[b]] += voice[d] ? 1 : 0;
        }
        // If a kind has no blocks this is 0.0 / 0.0, a NaN, and the bounds in the tests then fail
        // instead of passing unnoticed.
        return {(double)voiced[1] / (double)counts[1], (double)voiced[0] / (double)counts[0]};
    }
};

TEST_F(SpeechE2eTest, VoiceDetectionInWhiteNoise)
{
    for (double snr : {20.0, 10.0})
    {
        std::vector<float> x = Mix_(dir, scene, -26.0, snr);
        ASSERT_FALSE(x.empty());
        SegmentAnalyzer analyzer(scene.rate);
        /* One decision per 4 ms block: the segment whose newest 4 ms the block is. */
        std::vector<uint8_t> own(scene.kind.size(), 0);
        // Analyse takes the position just past the newest sample, so block b ends at (b + 1) *
        // hop. Block 0 is left at 0 and lies in the silence that opens the scene.
        for (size_t b = 1; b < own.size(); ++b)
        {
            analyzer.Analyse(x, (b + 1) * analyzer.hop);
            own[b] = analyzer.segment.voice;
        }
        Fractions_ ours = Count(own, 1);
        /* Two and a half 4 ms blocks per 10 ms decision: counted by the decision the block starts in. */
        std::vector<uint8_t> apm = EchoHarnessWebrtcVad(x, scene.rate), perBlock(scene.kind.size(), 0);
        // Block 2 starts at 8 ms and takes decision 0, block 3 at 12 ms takes decision 1, block 5
        // at 20 ms takes decision 2. Decisions thus cover three and two blocks in turn; blocks
        // past the last decision count as unvoiced.
        for (size_t b = 0; b < perBlock.size(); ++b)
            perBlock[b] = b * 4 / 10 < apm.size() ? apm[b * 4 / 10] : 0;
        Fractions_ reference = Count(perBlock, 1);
        printf(
            "SNR %2.0f dB: voiced speech %5.1f %%, voiced pause %5.1f %% (webrtc APM %5.1f %%, %5.1f %%)\n",
            snr, 100.0 * ours.speech, 100.0 * ours.pause, 100.0 * reference.speech, 100.0 * reference.pause);
        // Only the 20 dB mix has limits; the 10 dB mix and the webrtc figures are printed for
        // comparison.
        if (snr == 20.0)
        {
            EXPECT_GE(ours.speech, 0.80);
            EXPECT_LE(ours.pause, 0.10);
        }
    }
}

TEST_F(SpeechE2eTest, GainControlReachesTargetAndRelaxes)
{
    for (double level : {-40.0, -10.0})
    {
        std::vector<float> x = Mix_(dir, scene, level, 20.0);
        ASSERT_FALSE(x.empty());
        SegmentAnalyzer analyzer(scene.rate);
        ZelAudioAgc agc;
        ASSERT_NE(nullptr, ZelAudioAgcConstruct(&agc, scene.rate, 4, ZelAllocatorGetDefault()));
        // The gain control changes this copy in place while the analyzer keeps reading x, so an
        // applied gain cannot influence later voice decisions.
        std::vector<float> out = x;
        std::vector<float> gains(scene.kind.size(), 1.0f);
        std::vector<uint8_t> voiced(scene.kind.size(), 0);
        float worstPeak = 0.0f;
        uint32_t hop = analyzer.hop;
        for (size_t b = 1; b < scene.kind.size(); ++b)
        {
            analyzer.Analyse(x, (b + 1) * hop);
            float* block = out.data() + b * hop;
            // Each block is adjusted with the decision and level of the segment that ends with
            // that block, so Analyse has to run first.
            ASSERT_TRUE(ZelAudioAgcAdjustVolume(&agc, block, hop, analyzer.segment.voice,
                                                analyzer.segment.voiceLevel));
            gains[b] = agc.gain;
            voiced[b] = analyzer.segment.voice;
            for (uint32_t i = 0; i < hop; ++i)
                worstPeak = std::max(worstPeak, fabsf(block[i]));
        }
        // No output sample may pass 0.9 in magnitude, even while the gain is still settling; 1e-6
        // allows for float rounding.
        EXPECT_LE(worstPeak, 0.9f + 1e-6f) << level;

        /* Over the voiced speech of the last two sentences, once the gain has settled. */
        size_t from = scene.kind.size() / 2;
        double inSum = 0.0, outSum = 0.0;
        size_t n = 0;
        for (size_t b = from; b < scene.kind.size(); ++b)
            if (scene.kind[b] == 1 && voiced[b])
                for (uint32_t i = 0; i < hop; ++i, ++n)
                {
                    inSum += (double)x[b * hop + i] * x[b * hop + i];
                    outSum += (double)out[b * hop + i] * out[b * hop + i];
                }
        // Guards the divisions below when no speech block in the second half was detected as
        // voiced.
        ASSERT_GT(n, 0u);
        double inRms = sqrt(inSum / (double)n), outRms = sqrt(outSum / (double)n);
        // The expectation allows a gain of at most 8, about 18 dB. Input at 0.01 RMS is expected
        // to reach no more than 0.08, about -22 dBFS, even if the target level is higher.
        double target = std::min((double)ZelAudioAgcGetTargetLevel(&agc), 8.0 * inRms);
        printf("speech at %3.0f dBFS: voiced output %6.1f dBFS, target %6.1f dBFS\n", level,
               20.0 * log10(outRms), 20.0 * log10(target));
        EXPECT_NEAR(20.0 * log10(target), 20.0 * log10(outRms), 3.0) << level;

        /* A gain above 1 is back at 1 within a second of the last voiced block of each pause. */
        size_t second = scene.rate / hop, relaxations = 0;
        for (size_t b = 1; b + second + 1 < scene.kind.size(); ++b)
        {
            // Leaves only the last voiced block before a pause, and only when its gain is above 1,
            // as there is nothing to relax otherwise.
            if (!voiced[b] || voiced[b + 1] || gains[b] <= 1.0f)
                continue;
            bool stillUnvoiced = true;
            // For b = 1000 blocks 1001 to 1251 must all be unvoiced, and the gain is then read at
            // 1251. A pause in which voice returns earlier is passed over, because the gain may
            // move again.
            for (size_t k = b + 1; k <= b + second + 1; ++k)
                stillUnvoiced = stillUnvoiced && !voiced[k];
            if (stillUnvoiced)
            {
                ++relaxations;
                EXPECT_NEAR(1.0f, gains[b + second + 1], 1e-4f) << level << " dBFS, block " << b;
            }
        }
        // Without this the loop could pass with no pause examined. The louder level is exempt,
        // since its gain need not exceed 1.
        if (level == -40.0)
            EXPECT_GT(relaxations, 0u);
        ZelAudioAgcDestruct(&agc);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
