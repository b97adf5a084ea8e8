/*
 * Checks the audio helper functions against results worked out by hand: energy in dB, saturating
 * gain, decimation, time stamps, the spin lock, timing statistics and the vector kernels. The
 * tests mostly call a helper on a small array and compare exactly, because clamping, rounding,
 * operand order and the order of summation are part of what callers rely on. They share no state,
 * but within a test some calls work in place on the result of the call before, so their order
 * matters.
 */
#include "Zel/Os/ZelTime.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioUtils.h"
#include "audio/ZelAudioVector.h"

#include <float.h>
#include <stdlib.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioUtilsTest : public ZelAudioTest
{
};

TEST_F(ZelAudioUtilsTest, Int16EnergyFollowsTheDbTable)
{
    struct Case
    {
        std::vector<int16_t> samples;
        // Samples are interleaved. In the two-channel row the channels have powers 100 and
        // 1000000; averaging them together would give 500050, about 3 dB less than the expected
        // -36.
        uint32_t channels;
        int32_t db;
    } cases[] = {
        {{32767, -32768, 32767, -32768}, 1, -6},
        {{0, 0, 0, 0}, 1, -127},
        {{1, 1, 1, 1}, 1, -95},
        {{10, 10, 10, 10}, 1, -76}, /* power 100 = T[20] */
        {{10, 1000, 10, 1000}, 2, -36}, /* the louder channel: power 10^6 = T[60] */
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.db, ZelAudioUtilsGetEnergyInt16(c.samples.data(), (uint32_t)c.samples.size(), c.channels, ZEL_TRUE))
            << c.samples[1];
    int16_t loud[2] = {1000, -1000};
    // With ZEL_FALSE the mean power itself is returned: 1000 and -1000 both square to 1000000.
    EXPECT_EQ(1000000, ZelAudioUtilsGetEnergyInt16(loud, 2, 1, ZEL_FALSE));
    // A power of 0 converts to -96, yet the all-zero block above yields -127, so silence gets a
    // value of its own in the energy function.
    EXPECT_EQ(-96, ZelAudioUtilsPowerToDb(0));
    EXPECT_EQ(-5, ZelAudioUtilsPowerToDb(INT32_MAX));
}

TEST_F(ZelAudioUtilsTest, FloatEnergy)
{
    std::vector<float> half(8, 0.5f), silent(8, 0.0f), over(8, 1.5f), stereo = {0.5f, 0.01f, -0.5f, 0.01f};
    // A power of 0.25 is -6.02 dB and comes out as -6. Values beyond full scale are held at 0 dB:
    // 1.5 squared would otherwise be about +3.5 dB.
    EXPECT_EQ(-6, ZelAudioUtilsGetEnergyFloat(half.data(), 8, 1, ZEL_TRUE));
    EXPECT_EQ(-127, ZelAudioUtilsGetEnergyFloat(silent.data(), 8, 1, ZEL_TRUE));
    EXPECT_EQ(0, ZelAudioUtilsGetEnergyFloat(over.data(), 8, 1, ZEL_TRUE));
    EXPECT_EQ(-6, ZelAudioUtilsGetEnergyFloat(stereo.data(), 4, 2, ZEL_TRUE));
    // Linear power is scaled by 2^31, so 0.25 becomes 536870912. A power of 2.25 does not fit into
    // 32 bits, and INT_MIN is the expected answer for it.
    EXPECT_EQ(536870912, ZelAudioUtilsGetEnergyFloat(half.data(), 8, 1, ZEL_FALSE));
    EXPECT_EQ(INT_MIN, ZelAudioUtilsGetEnergyFloat(over.data(), 8, 1, ZEL_FALSE));
}

TEST_F(ZelAudioUtilsTest, ArrayOperations)
{
    int16_t gain[3] = {20000, -20000, 100};
    // The gain is in percent: 200 doubles the samples. 20000 would become 40000 and is held at
    // 32767 instead of wrapping to a negative number.
    ZelAudioUtilsApplyGainInt16(gain, 200, 3);
    EXPECT_EQ(32767, gain[0]);
    EXPECT_EQ(-32768, gain[1]);
    EXPECT_EQ(200, gain[2]);

    EXPECT_EQ(512u, ZelAudioUtilsNextPowerOfTwo(257));
    EXPECT_EQ(256u, ZelAudioUtilsNextPowerOfTwo(256));
    EXPECT_EQ(0u, ZelAudioUtilsNextPowerOfTwo(0));

    int16_t stereo[8] = {1, 10, 3, 30, 5, 50, 7, 70}, out[4];
    // Each output is the mean of two neighbouring samples of the same channel: (1 + 3) / 2 = 2 and
    // (10 + 30) / 2 = 20. The returned 4 counts samples over both channels.
    EXPECT_EQ(4u, ZelAudioUtilsDecimateInt16(stereo, out, 4, 2, 2));
    EXPECT_EQ((std::vector<int16_t>{2, 20, 6, 60}), std::vector<int16_t>(out, out + 4));

    float shift[5] = {1, 2, 3, 4, 5};
    ZelAudioUtilsShiftLeft(shift, 2, 5);
    EXPECT_EQ((std::vector<float>{3, 4, 5, 0, 0}), std::vector<float>(shift, shift + 5));

    int16_t a[5] = {30000, 30000, -30000, 2, 1}, b[5] = {30000, 30000, 30000, 3, 1};
    int64_t dot = 0;
    ZelAudioUtilsDotProductInt16(a, b, &dot, 5);
    EXPECT_EQ(900000000LL + 7, dot); /* no 32-bit overflow */
}

TEST_F(ZelAudioUtilsTest, TimeStampReadsYyMmDdHhMmSs)
{
    ZelTimeFields fields;
    ZelTimeFieldsConstruct(&fields, 2024, 3, 2, 9, 5, 7, 0);
    ZelTime utc = ZelTimeFieldsGetWallTime(&fields);
    /* Shift by the local offset so that the local fields are the ones constructed. */
    ZelTimeFields local;
    ZelTimeFieldsSetFromWallLocal(&local, utc);
    // The local fields read back as plain wall time differ from utc by the zone offset. In a zone
    // two hours ahead, 09:05:07 reads as 11:05:07 locally; formatting 07:05:07 then prints
    // 09:05:07, so the expected string does not depend on the machine's zone.
    ZelTime offset = ZelTimeFieldsGetWallTime(&local) - utc;
    ZelAudioTimeStamp stamp;
    ASSERT_NE(nullptr, ZelAudioTimeStampConstruct(&stamp, ZelAllocatorGetDefault()));
    EXPECT_STREQ("240302_090507", ZelStringCStr(ZelAudioTimeStampFormat_(&stamp, utc - offset)));
    // The current time varies, so only the length is compared: 6 digits, an underscore and 6
    // digits.
    EXPECT_EQ(13u, ZelStringLength(ZelAudioTimeStampGetTimeStamp(&stamp)));
    ZelAudioTimeStampDestruct(&stamp);
}

TEST_F(ZelAudioUtilsTest, SpinLockAndTimingAnalysis)
{
    ZelAudioSpinLock lock;
    EXPECT_EQ(nullptr, ZelAudioSpinLockConstruct(&lock, 0));
    ASSERT_NE(nullptr, ZelAudioSpinLockConstruct(&lock, 1000));
    EXPECT_TRUE(ZelAudioSpinLockTryLock(&lock));
    // The lock is not recursive: a second attempt fails even on the thread that holds it.
    // Unlocking a lock that is not held answers false.
    EXPECT_FALSE(ZelAudioSpinLockTryLock(&lock));
    EXPECT_TRUE(ZelAudioSpinLockUnlock(&lock));
    EXPECT_FALSE(ZelAudioSpinLockUnlock(&lock));

    ZelAudioTimingAnalysis analysis;
    ASSERT_NE(nullptr, ZelAudioTimingAnalysisConstruct(&analysis, "t", ZelAllocatorGetDefault()));
    for (ZelTime t : {3000, 1000, 5000})
        ZelAudioTimingAnalysisAddTime(&analysis, t);
    // Times are added in units a thousand times smaller than the statistics: 3000, 1000 and 5000
    // become 3, 1 and 5. The first value is neither extreme, so both must be updated later.
    EXPECT_FLOAT_EQ(1.0f, analysis.minimum);
    EXPECT_FLOAT_EQ(5.0f, analysis.maximum);
    EXPECT_FLOAT_EQ(9.0f, analysis.sum);
    EXPECT_EQ(3u, analysis.count);
    ZelAudioTimingAnalysisDestruct(&analysis);
}

TEST_F(ZelAudioUtilsTest, VectorOperations)
{
    /* n = 0 touches nothing. */
    float untouched = 42.0f;
    EXPECT_TRUE(ZelAudioVectorScale(&untouched, 2.0f, &untouched, 0));
    EXPECT_TRUE(ZelAudioVectorMean(&untouched, &untouched, 0));
    EXPECT_EQ(42.0f, untouched);

    // 1301 is 20 rows of 65 bins plus one extra value, which serves the refused length further
    // down.
    std::vector<float> rows(1301);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = (float)((i * 7919) % 1000);
    std::vector<float> minimum(65);
    EXPECT_TRUE(ZelAudioVectorColumnMinimum(rows.data(), minimum.data(), 65, 1300));
    for (uint32_t bin = 0; bin < 65; ++bin)
    {
        float expected = FLT_MAX;
        for (uint32_t row = 0; row < 20; ++row)
            expected = std::min(expected, rows[row * 65 + bin]);
        EXPECT_EQ(expected, minimum[bin]) << bin;
    }
    EXPECT_FALSE(ZelAudioVectorColumnMinimum(rows.data(), minimum.data(), 65, 1301));
    // The refused call still overwrites the output with FLT_MAX, so earlier minima are lost.
    EXPECT_EQ(FLT_MAX, minimum[0]);

    /* The summation order is fixed: four at a time from the left. */
    float values[6] = {1e8f, 1.0f, 1.0f, 1.0f, 1.0f, -1e8f};
    float mean = 0, squares = 0;
    // Near 1e8 neighbouring floats are 8 apart, so each added 1 is rounded away and the final -1e8
    // leaves 0. Cancelling the two large values first would give 4 / 6 instead.
    ZelAudioVectorMean(values, &mean, 6);
    EXPECT_EQ(((((0.0f + 1e8f) + 1.0f) + 1.0f) + 1.0f + 1.0f - 1e8f) / 6.0f, mean);
    ZelAudioProcessingSumOfSquares_(values, &squares, 5);
    EXPECT_EQ(1e16f + 4.0f, squares);

    float a[3] = {1, 5, 3}, b[3] = {2, 4, 3}, dst[3] = {9, 9, 9};
    uint8_t mask[3], other[3] = {1, 0, 1};
    // The mask is set where the second operand exceeds the first: 2 > 1 gives 1, while 4 > 5 and 3
    // > 3 give 0.
    ZelAudioVectorGreater(a, b, mask, 3);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0}), std::vector<uint8_t>(mask, mask + 3));
    // Where the mask is 0 the destination keeps its old 9.
    ZelAudioVectorSelect(a, mask, dst, 3);
    EXPECT_EQ((std::vector<float>{1, 9, 9}), std::vector<float>(dst, dst + 3));
    ZelAudioVectorAndMask(mask, other, 3);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0}), std::vector<uint8_t>(other, other + 3));
    ZelAudioVectorMinimumInPlace(a, b, 3);
    EXPECT_EQ((std::vector<float>{1, 4, 3}), std::vector<float>(b, b + 3));
    // The result replaces the second operand, and b is the divisor. It already holds the minima 1,
    // 4, 3, so the middle element is 5 / 4 = 1.25.
    ZelAudioVectorDivideInPlace(a, b, 3);
    EXPECT_EQ((std::vector<float>{1, 1.25f, 1}), std::vector<float>(b, b + 3));
    float m = 0;
    float signedValues[3] = {-7, 3, 5};
    ZelAudioProcessingMaxAbs_(signedValues, &m, 3);
    EXPECT_EQ(7.0f, m);
}

} // namespace QUILO_UNITY_ID
} // namespace
