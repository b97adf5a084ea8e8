#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioNS.h"

#include <math.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioNSTest : public ZelAudioTest
{
};

std::vector<float> Tone_(uint32_t rate, float hz, uint32_t count, uint64_t* n)
{
    std::vector<float> samples(count);
    for (float& s : samples)
        s = 0.5f * sinf(2.0f * 3.14159265f * hz * (float)(*n)++ / (float)rate);
    return samples;
}

TEST_F(ZelAudioNSTest, PitchOfTonesAndPulseTrains)
{
    struct Case
    {
        uint32_t rate;
        float hz;
        bool pulses;
    } cases[] = {{16000, 100, false}, {16000, 200, false}, {16000, 400, false}, {48000, 150, false},
                 {48000, 320, false}, {16000, 125, true},  {48000, 250, true}};
    for (const Case& c : cases)
    {
        ZelTestAllocator allocator;
        ZelAudioPitchEstimator pitch;
        uint32_t frame = c.rate * 8 / 1000, advance = c.rate * 4 / 1000;
        ASSERT_NE(nullptr, ZelAudioPitchEstimatorConstruct(&pitch, c.rate, 80, 500, frame, advance, allocator.get()));
        uint64_t n = 0;
        for (int call = 0; call < 10; ++call)
        {
            std::vector<float> block = Tone_(c.rate, c.hz, advance, &n);
            if (c.pulses)
                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = (n - advance + i) % (uint64_t)(c.rate / c.hz) == 0 ? 1.0f : 0.0f;
            ASSERT_TRUE(ZelAudioPitchEstimatorEstimate(&pitch, block.data(), ZEL_TRUE, advance));
        }
        EXPECT_TRUE(ZelAudioPitchEstimatorIsPeriodic(&pitch)) << c.hz;
        /* The first lag under 0.1 lies at or a little before the period. */
        EXPECT_GE(pitch.pitchAtFirstDip, c.hz * 0.99f) << c.rate << " " << c.hz;
        EXPECT_LT(pitch.pitchAtFirstDip, c.hz * 1.1f) << c.rate << " " << c.hz;
        ZelAudioPitchEstimatorDestruct(&pitch);
    }
    ZelTestAllocator allocator;
    ZelAudioPitchEstimator pitch;
    EXPECT_EQ(nullptr, ZelAudioPitchEstimatorConstruct(&pitch, 16000, 80, 500, 160, 64, allocator.get()));
}

class Detector_
{
public:
    ZelTestAllocator allocator;
    ZelAudioNonStationaryNoiseDetector nsnd;
    bool built;
    Detector_()
    {
        built = ZelAudioNonStationaryNoiseDetectorConstruct(&nsnd, 10000, 16000, 8, 4, 500, 8000,
                                                            allocator.get()) != nullptr;
    }
    ~Detector_()
    {
        if (built)
            ZelAudioNonStationaryNoiseDetectorDestruct(&nsnd);
    }
};

TEST_F(ZelAudioNSTest, DetectorConstructionAndDisabling)
{
    ZelTestAllocator allocator;
    ZelAudioNonStationaryNoiseDetector nsnd;
    EXPECT_EQ(nullptr, ZelAudioNonStationaryNoiseDetectorConstruct(&nsnd, 10000, 16000, 10, 4, 500, 8000,
                                                                   allocator.get()));
    for (int fail = 0; fail < 20; ++fail)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        ZelAudioNonStationaryNoiseDetector other;
        if (ZelAudioNonStationaryNoiseDetectorConstruct(&other, 10000, 16000, 8, 4, 500, 8000, failing.get()))
            ZelAudioNonStationaryNoiseDetectorDestruct(&other);
    }

    Detector_ d;
    ASSERT_TRUE(d.built);
    EXPECT_EQ(2501u, d.nsnd.historyLength);
    EXPECT_EQ(4u, d.nsnd.firstBin);
    EXPECT_EQ(64u, d.nsnd.lastBin);
    ZelAudioNonStationaryNoiseDetectorDisable(&d.nsnd);
    std::vector<float> noise(64);
    uint32_t seed = 3;
    for (float& s : noise)
        s = (float)((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    ZelBool out = ZEL_TRUE;
    ASSERT_TRUE(ZelAudioNonStationaryNoiseDetectorInsertSamples(&d.nsnd, noise.data(), 64, ZEL_TRUE, 0, &out));
    EXPECT_FALSE(out);
    EXPECT_EQ(1, d.nsnd.first); /* nothing stored */
    ZelAudioNonStationaryNoiseDetectorEnable(&d.nsnd);
    EXPECT_FALSE(ZelAudioNonStationaryNoiseDetectorInsertSamples(&d.nsnd, noise.data(), 63, ZEL_TRUE, 0, &out));
}

TEST_F(ZelAudioNSTest, VoicedToneIsSpeechRichAndNeverNoise)
{
    Detector_ d;
    ASSERT_TRUE(d.built);
    uint64_t n = 0;
    for (int segment = 0; segment < 800; ++segment)
    {
        std::vector<float> block = Tone_(16000, 200, 64, &n);
        ZelBool out = ZEL_TRUE;
        ASSERT_TRUE(ZelAudioNonStationaryNoiseDetectorInsertSamples(&d.nsnd, block.data(), 64, ZEL_TRUE, 0, &out));
        if (segment > 2)
        {
            ASSERT_FALSE(out) << segment; /* a clean tone has f < 0.1 */
            ASSERT_TRUE(d.nsnd.pitch.periodic);
        }
    }
    /* The first lag under 0.1 (75 samples), not the bottom of its dip at the period (80). */
    EXPECT_GT(d.nsnd.pitch.pitchAtFirstDip, 205.0f);
    EXPECT_LT(d.nsnd.pitch.pitchAtFirstDip, 220.0f);
    EXPECT_EQ(1, d.nsnd.pitchedFilled);
    EXPECT_EQ(1, d.nsnd.speechRich);
    EXPECT_FLOAT_EQ(0.2f, d.nsnd.threshold);
    EXPECT_EQ(4u, d.nsnd.runLimit);
}

TEST_F(ZelAudioNSTest, VoicedNoiseBurstIsReportedAndLongStillnessResets)
{
    Detector_ d;
    ASSERT_TRUE(d.built);
    uint32_t seed = 5;
    auto noise = [&](float amplitude) {
        std::vector<float> block(64);
        for (float& s : block)
            s = amplitude * ((float)((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f);
        return block;
    };
    std::vector<int> reported;
    for (int segment = 0; segment < 30; ++segment)
    {
        std::vector<float> block = noise(0.5f);
        ZelBool out = ZEL_FALSE;
        ASSERT_TRUE(ZelAudioNonStationaryNoiseDetectorInsertSamples(&d.nsnd, block.data(), 64, ZEL_TRUE, 0, &out));
        reported.push_back(out);
    }
    /* The onset of aperiodic voiced sound is noise; once its level holds, it is stationary. */
    EXPECT_EQ(1, reported[1]);
    EXPECT_EQ(std::vector<int>(10, 0), std::vector<int>(reported.end() - 10, reported.end()));

    /* A level signal without extrema for 2500 segments restarts the detector. */
    uint32_t longest = 0;
    for (int segment = 0; segment < 2600; ++segment)
    {
        std::vector<float> block = noise(0.5f);
        ZelBool out;
        ASSERT_TRUE(ZelAudioNonStationaryNoiseDetectorInsertSamples(&d.nsnd, block.data(), 64, ZEL_FALSE, 0, &out));
        longest = std::max(longest, d.nsnd.framesSinceExtremum);
    }
    EXPECT_EQ(2499u, longest);
    EXPECT_LT(d.nsnd.framesSinceExtremum, 200u);
}

} // namespace QUILO_UNITY_ID
} // namespace
