/*
 * Checks the voice activity detector, which compares band power with noise power, takes the
 * maximum over a short history and measures it against a slowly moving floor. The fixture builds a
 * detector for 16 kHz and 128 samples with a history of 15 segments, and Feed hands it one segment
 * with a flat power ratio. A test that feeds segments first sets the frequency bands, since
 * without them the computation is refused. The floor and the history carry over between segments,
 * so tests that need a known start reset the detector.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioVadInternal.h"

#include <math.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioVadInternalTest : public ZelAudioTest
{
protected:
    ZelTestAllocator allocator;
    ZelAudioVadInternal vad;
    void SetUp() override
    {
        // The base class is set up first and torn down last, so the detector lives entirely within
        // its lifetime.
        ZelAudioTest::SetUp();
        ZelAudioVadInternalConstruct(&vad, 16000, 128, 15, allocator.get());
    }
    void TearDown() override
    {
        ZelAudioVadInternalDestruct(&vad);
        ZelAudioTest::TearDown();
    }
    /* One segment whose band power is ratio times a unit noise. */
    bool Feed(float ratio, ZelBool* voice, float* level)
    {
        // The 65 bins are 128 / 2 + 1. With unit noise the measure in dB is 10 log10(ratio), so a
        // ratio of 100 stands for 20 dB.
        std::vector<float> power(65, ratio), noise(65, 1.0f);
        return ZelAudioVadInternalComputeVad(&vad, power.data(), noise.data(), 128, voice, level);
    }
};

TEST_F(ZelAudioVadInternalTest, BandsMapToBinsAndBadRangesAreRefused)
{
    ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadSpeechBands, 12));
    // A bin is 16000 / 128 = 125 Hz wide. Each band starts where the previous one ends, for
    // example 7 + 3 = 10, so no bin belongs to two bands and none between them is skipped.
    const uint32_t expected[12][2] = {{0, 1},  {1, 2},  {3, 2},  {5, 2},  {7, 3},  {10, 3},
                                      {13, 4}, {17, 5}, {22, 6}, {28, 6}, {34, 9}, {43, 10}};
    for (int b = 0; b < 12; ++b)
    {
        EXPECT_EQ(expected[b][0], vad.bands[b].firstBin) << b;
        EXPECT_EQ(expected[b][1], vad.bands[b].binCount) << b;
    }
    ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadWideBand, 1));
    EXPECT_EQ(4u, vad.bands[0].firstBin);
    EXPECT_EQ(60u, vad.bands[0].binCount);

    /* Each refusal leaves the detector without bands; the line names the refusal, the log record the
       function. */
    const struct
    {
        // The first range of each pair is valid, so the check has to reach the second and discard
        // both. An empty range such as 500 to 500 counts as wrong order, and 9000 Hz lies above
        // the 8000 Hz that a 16 kHz signal can hold.
        uint32_t ranges[2][2];
        const char* line;
    } bad[] = {{{{100, 200}, {500, 500}}, "illegal order in frequency ranges"},
               {{{100, 200}, {900, 300}}, "illegal order in frequency ranges"},
               {{{100, 200}, {7000, 9000}}, "band 7000 to 9000 Hz lies outside the spectrum."}};
    for (const auto& c : bad)
    {
        // Valid bands are set again first; the count of 0 afterwards thus shows that a refusal
        // also removes the earlier setting.
        ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadWideBand, 1));
        ZelLogCapture log(gZelAudioVadInternalLogCategory, {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(ZelAudioVadInternalSetBandInfo(&vad, c.ranges, 2)) << c.ranges[1][0];
        EXPECT_EQ(0u, vad.bandCount);
        ZelBool voice;
        float level;
        EXPECT_FALSE(Feed(1.0f, &voice, &level));
        EXPECT_EQ((std::vector<std::string>{c.line, "frequency ranges haven't been set."}), log.Messages())
            << c.ranges[1][0];
    }
    ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadWideBand, 1));
    ZelBool voice;
    float level;
    std::vector<float> spectrum(65, 1.0f);
    {
        ZelLogCapture log(gZelAudioVadInternalLogCategory, {ZEL_LOGLEVEL_ERROR});
        // The length argument is the 128 samples of the transform, not the number of bins, so 64
        // is refused although bands are set.
        EXPECT_FALSE(ZelAudioVadInternalComputeVad(&vad, spectrum.data(), spectrum.data(), 64, &voice, &level));
        EXPECT_EQ(std::vector<std::string>{"wrong length in compute vad."}, log.Messages());
    }

    ZelTestAllocator failing;
    // Two allocations are granted before the failures begin. The band setup has to report the
    // shortage itself, and the record is still destructed afterwards.
    failing.FailAfter(2);
    ZelAudioVadInternal small;
    ZelAudioVadInternalConstruct(&small, 16000, 128, 15, failing.get());
    {
        ZelLogCapture log(gZelAudioVadInternalLogCategory, {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(ZelAudioVadInternalSetBandInfo(&small, kZelAudioVadWideBand, 1));
        EXPECT_EQ(std::vector<std::string>{"can't allocate necessary memory for vad.\n"}, log.Messages());
    }
    ZelAudioVadInternalDestruct(&small);
}

TEST_F(ZelAudioVadInternalTest, FloorFollowsOnlyLowMeasuresAndTheThresholdIsStrict)
{
    ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadWideBand, 1));
    ZelBool voice;
    float level;
    ASSERT_TRUE(Feed(100.0f, &voice, &level)); /* 20 dB leaves the floor */
    // The floor starts at 3 dB, and the level is the measure minus the floor: 20 - 3 = 17.
    EXPECT_FLOAT_EQ(3.0f, vad.floor);
    EXPECT_TRUE(voice);
    EXPECT_NEAR(17.0f, level, 1e-4);

    ZelAudioVadInternalReset(&vad);
    ASSERT_TRUE(Feed(0.1f, &voice, &level));
    // A measure of -10 dB moves the floor a twentieth of the way: 3 + 0.05 x (-10 - 3) = 2.35.
    EXPECT_NEAR(2.35f, vad.floor, 1e-5);
    EXPECT_NEAR(2.35f, vad.clampedFloor, 1e-5);
    EXPECT_FALSE(voice);

    struct Case
    {
        float measure;
        bool voice;
    } cases[] = {{9.1f, true}, {8.9f, false}};
    for (const Case& c : cases)
    {
        // Resetting brings the floor back to 3, so with the default threshold of 6 the decision
        // changes at a measure of 9 dB: 9.1 gives level 6.1, and 8.9 gives 5.9.
        ZelAudioVadInternalReset(&vad);
        ASSERT_TRUE(Feed(powf(10.0f, c.measure / 10.0f), &voice, &level));
        EXPECT_EQ(c.voice, (bool)voice) << c.measure;
        EXPECT_NEAR(c.measure - 3.0f, level, 1e-4);
    }
    /* A level equal to the threshold is not voice. */
    ZelAudioVadInternalReset(&vad);
    ASSERT_TRUE(Feed(powf(10.0f, 0.9f), &voice, &level));
    // Using the computed level itself as the threshold makes the two equal to the last bit, which
    // a literal 6 might not. The reset that follows makes the second feed repeat the same level.
    ZelAudioVadInternalSetThreshold(&vad, level);
    ZelAudioVadInternalReset(&vad);
    ASSERT_TRUE(Feed(powf(10.0f, 0.9f), &voice, &level));
    EXPECT_FALSE(voice);
}

TEST_F(ZelAudioVadInternalTest, BandMaximumCoversTheLastHistorySegments)
{
    ASSERT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadWideBand, 1));
    ZelBool voice;
    float level;
    // The burst is segment 0 at 30 dB. A history of 15 still contains it at segment 14 and has
    // lost it at segment 15.
    ASSERT_TRUE(Feed(1000.0f, &voice, &level));
    EXPECT_TRUE(voice);
    for (int segment = 1; segment < 40; ++segment)
    {
        ASSERT_TRUE(Feed(1.0f, &voice, &level));
        /* The burst stays in the maximum for 15 segments, then quiet ones decide. */
        EXPECT_EQ(segment < 15, (bool)voice) << segment;
    }
}

TEST_F(ZelAudioVadInternalTest, ThresholdParameterFile)
{
    ZelAudioTempDir dir;
    std::string path = dir.path + "/vad.txt";
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    // 4.5 differs from the default of 6, so a successful read is visible in the reader.
    ZelAudioVadInternalSetThreshold(&vad, 4.5f);
    ASSERT_TRUE(ZelAudioVadInternalWriteParameter(&vad, file));
    fprintf(file, "%s 1.0\nother 2.0\nvad_thold x\n", std::string(4000, 'a').c_str());
    fclose(file);

    ZelAudioVadInternal reader;
    ZelAudioVadInternalConstruct(&reader, 16000, 128, 15, allocator.get());
    file = fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, file);
    float threshold = 0;
    ZelAudioVadInternalGetThreshold(&reader, &threshold);
    EXPECT_FLOAT_EQ(6.0f, threshold);
    EXPECT_TRUE(ZelAudioVadInternalReadParameter(&reader, file));
    ZelAudioVadInternalGetThreshold(&reader, &threshold);
    EXPECT_FLOAT_EQ(4.5f, threshold);
    int refused = 0;
    // The bound of 200 refusals ends the loop if a refused read stops advancing through the file.
    while (!feof(file) && refused < 200)
        refused += !ZelAudioVadInternalReadParameter(&reader, file);
    EXPECT_LT(refused, 200);
    ZelAudioVadInternalGetThreshold(&reader, &threshold);
    EXPECT_FLOAT_EQ(4.5f, threshold); /* a long token or a bad value changes nothing */
    fclose(file);
    ZelAudioVadInternalDestruct(&reader);
}

} // namespace QUILO_UNITY_ID
} // namespace
