/*
 * Tests the stage that places stereo sound at an azimuth and elevation by filtering each ear with
 * a response from built-in tables. Argument checks and the choice of table angle come first, then
 * the tables themselves, and finally an impulse is sent from either side to measure the delay and
 * loudness between the ears. Samples are interleaved left and right, and lengths count both
 * channels. A position has to be set before processing changes the samples.
 */
#include "audio/ZelAudioSpatialTransformation.h"

#include "audio/ZelAudioSpatialTables.h"
#include "audio/tests/ZelAudioTestSupport.h"

#include <math.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelAudioTest ZelAudioSpatialTransformationTest;

TEST_F(ZelAudioSpatialTransformationTest, RatesAndAnglesAreChecked)
{
    ZelAudioSpatialTransformation t;
    // The unsupported rate is refused, and the same object is then constructed again without a
    // destruct between.
    EXPECT_EQ(ZelAudioSpatialTransformationConstruct(&t, 640, 16000, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelAudioSpatialTransformationConstruct(&t, 1920, 48000, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(t.leftFilter.filterLength, 218u);
    // 1920 interleaved samples are 960 for each ear, which is 20 ms at 48 kHz.
    EXPECT_EQ(t.halfFrame, 960u);
    EXPECT_FALSE(ZelAudioSpatialTransformationSetPosition(&t, 95, 0));
    EXPECT_FALSE(ZelAudioSpatialTransformationSetPosition(&t, 0, -91));
    // A NaN compares false with both limits, so a check written as below minimum or above maximum
    // would let it through.
    EXPECT_FALSE(ZelAudioSpatialTransformationSetPosition(&t, NAN, 0));

    /* 30 is as near to 25 as to 35: the first table angle wins. */
    const struct
    {
        float azimuth, elevation, azimuthInUse, elevationInUse;
    } cases[] = {{30, 10, 25, 0}, {-90, -90, -80, -45}, {0, 12, -5, 22.5f}, {72, 80, 65, 90}, {73, 79, 80, 90}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(ZelAudioSpatialTransformationSetPosition(&t, c.azimuth, c.elevation));
        EXPECT_EQ(t.azimuthInUse, c.azimuthInUse) << c.azimuth;
        EXPECT_EQ(t.elevationInUse, c.elevationInUse) << c.elevation;
    }
    ZelAudioSpatialTransformationDestruct(&t);
}

TEST_F(ZelAudioSpatialTransformationTest, SamplesPassUnchangedUntilAPositionIsSet)
{
    ZelAudioSpatialTransformation t;
    ASSERT_NE(ZelAudioSpatialTransformationConstruct(&t, 1280, 32000, ZelAllocatorGetDefault()), nullptr);
    std::vector<float> samples(1280);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = sinf((float)i);
    std::vector<float> before = samples;
    ASSERT_TRUE(ZelAudioSpatialTransformationProcess(&t, samples.data(), 1280));
    // Exact equality is meant: without a position not even rounding may touch the samples.
    EXPECT_EQ(samples, before);
    ZelAudioSpatialTransformationDestruct(&t);
}

TEST_F(ZelAudioSpatialTransformationTest, TablesHaveOneResponsePairPerEntry)
{
    for (uint32_t entry = 0; entry < 336; ++entry)
        for (ZelBool right : {ZEL_FALSE, ZEL_TRUE})
        {
            const float* response = ZelAudioSpatialTablesGetResponse(entry, right);
            ASSERT_NE(response, nullptr) << entry;
            // The energy threshold catches an entry that is present but blank.
            double energy = 0;
            for (uint32_t i = 0; i < 146; ++i)
                energy += response[i] * response[i];
            ASSERT_GT(energy, 1e-4) << entry;
        }
    // 336 is the first index past the end and must give null, not a read beyond the table.
    EXPECT_EQ(ZelAudioSpatialTablesGetResponse(336, ZEL_FALSE), nullptr);
}

/* Lag (in samples) by which the right ear's signal trails the left's, from the cross-correlation. */
int Lag(const std::vector<float>& left, const std::vector<float>& right, int maxLag)
{
    int best = 0;
    double bestValue = -1e30;
    // Each candidate pairs left[i] with right[i + lag], and the largest sum marks the best
    // overlap. With a click at 3 on the left and at 8 on the right, only lag 5 brings the two
    // together, so the result is 5. Pairs that fall outside the signal are skipped, and on equal
    // sums the smaller lag stays.
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0;
        for (int i = 0; i < (int)left.size(); ++i)
        {
            int j = i + lag;
            if (j >= 0 && j < (int)right.size())
                sum += left[i] * right[j];
        }
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

TEST_F(ZelAudioSpatialTransformationTest, ImpulseFromTheSideReachesTheNearEarFirstAndLouder)
{
    for (uint32_t rate : {32000u, 44100u, 48000u})
    {
        // One 20 ms stereo frame: 44100 / 50 * 2 = 1764 values.
        const uint32_t frameSamples = rate / 50 * 2;
        double itd[2] = {0, 0};
        for (int side = 0; side < 2; ++side)
        {
            const float azimuth = side == 0 ? 80.0f : -80.0f;
            // Built anew for each side, so no filter tail of the first impulse reaches the second
            // measurement.
            ZelAudioSpatialTransformation t;
            ASSERT_NE(ZelAudioSpatialTransformationConstruct(&t, frameSamples, rate, ZelAllocatorGetDefault()),
                      nullptr);
            ASSERT_TRUE(ZelAudioSpatialTransformationSetPosition(&t, azimuth, 0));
            std::vector<float> left, right;
            // The second frame is silent input. It collects the part of the filtered impulse that
            // spills over the end of the first.
            for (int frame = 0; frame < 2; ++frame)
            {
                std::vector<float> samples(frameSamples, 0.0f);
                // The impulse goes into both channels of the first sample pair, so any difference
                // between the ears comes from the filters.
                if (frame == 0)
                    samples[0] = samples[1] = 1.0f;
                ASSERT_TRUE(ZelAudioSpatialTransformationProcess(&t, samples.data(), frameSamples));
                for (uint32_t i = 0; i < frameSamples / 2; ++i)
                {
                    left.push_back(samples[2 * i]);
                    right.push_back(samples[2 * i + 1]);
                }
            }
            ZelAudioSpatialTransformationDestruct(&t);
            double leftEnergy = 0, rightEnergy = 0;
            for (size_t i = 0; i < left.size(); ++i)
            {
                leftEnergy += left[i] * left[i];
                rightEnergy += right[i] * right[i];
            }
            // The search covers 2 ms either way, well beyond the 0.8 ms allowed below; at 48 kHz
            // that is 96 samples.
            int lag = Lag(left, right, (int)(rate / 500));
            // Converted to milliseconds so that one pair of limits fits the three rates: at 48 kHz
            // a lag of 30 samples is 0.625 ms.
            itd[side] = lag * 1000.0 / rate;
            if (side == 0)
                EXPECT_GT(rightEnergy, 2 * leftEnergy) << rate;
            else
                EXPECT_GT(leftEnergy, 2 * rightEnergy) << rate;
        }
        /* Positive: the left ear trails, the sound is on the right. */
        EXPECT_LE(-itd[0], 0.8) << rate;
        // Side 0 is azimuth 80, on the right, where the right ear leads and the lag is negative;
        // hence the changed sign here and not for side 1.
        EXPECT_GE(-itd[0], 0.5) << rate;
        EXPECT_GE(itd[1], 0.5) << rate;
        EXPECT_LE(itd[1], 0.8) << rate;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
