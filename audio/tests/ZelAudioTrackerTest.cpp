/*
 * Checks the streaming trackers with short, hand-worked sequences: moving windows, extrema rings,
 * sorted lists, extreme queues, peak and trough detectors and a zero-crossing counter. Typically a
 * tracker is constructed on the stack with storage from a ZelTestAllocator, fed values, compared
 * with the expected state and destructed before its record is constructed again. Where old values
 * have to leave, the sequences are longer than the tracker's capacity, because that is when a
 * running result can go stale. FailAfter makes the allocator refuse, and the construction then has
 * to answer null.
 */
#include "audio/ZelAudioTracker.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudio.h"

#include <float.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioTrackerTest : public ZelAudioTest
{
};

TEST_F(ZelAudioTrackerTest, MovingWindowRecomputesTheExtremeThatLeaves)
{
    ZelTestAllocator allocator;
    ZelAudioMovingWindow window;
    ASSERT_NE(nullptr, ZelAudioMovingWindowConstruct(&window, 4, allocator.get()));
    // An empty window reports a mean of 0, so the count of zero must not reach a division.
    EXPECT_FLOAT_EQ(0.0f, ZelAudioMovingWindowGetMean(&window));
    float leaving = -1;
    const float values[] = {5, 1, 2, 3};
    for (float v : values)
        EXPECT_FALSE(ZelAudioMovingWindowInsert(&window, v, &leaving));
    EXPECT_FLOAT_EQ(5.0f, ZelAudioMovingWindowGetMaximum(&window));
    // The fifth value pushes out 5, which is also the maximum. Comparing the new 0 with the old
    // maximum cannot give the answer; the survivors 1, 2, 3 and 0 have to be searched, which gives
    // 3. Their sum is 6 and their mean 6 / 4 = 1.5.
    EXPECT_TRUE(ZelAudioMovingWindowInsert(&window, 0, &leaving));
    EXPECT_FLOAT_EQ(5.0f, leaving);
    EXPECT_FLOAT_EQ(3.0f, ZelAudioMovingWindowGetMaximum(&window));
    EXPECT_FLOAT_EQ(0.0f, ZelAudioMovingWindowGetMinimum(&window));
    EXPECT_FLOAT_EQ(6.0f, ZelAudioMovingWindowGetSum(&window));
    EXPECT_FLOAT_EQ(1.5f, ZelAudioMovingWindowGetMean(&window));
    // After the reset two values are written into four places. The mean is (2 + 4) / 2 = 3;
    // dividing by the capacity would give 1.5.
    ZelAudioMovingWindowReset(&window);
    ZelAudioMovingWindowInsert(&window, 2, &leaving);
    ZelAudioMovingWindowInsert(&window, 4, &leaving);
    EXPECT_FLOAT_EQ(3.0f, ZelAudioMovingWindowGetMean(&window)); /* over what was written */
    ZelAudioMovingWindowDestruct(&window);

    // With 0 allocations allowed, the very first request fails. The window was destructed just
    // before, so its record holds no storage when it is constructed again.
    allocator.FailAfter(0);
    EXPECT_EQ(nullptr, ZelAudioMovingWindowConstruct(&window, 4, allocator.get()));
}

TEST_F(ZelAudioTrackerTest, MefAndRowExtremaForgetOverwrittenExtremes)
{
    ZelTestAllocator allocator;
    ZelAudioMef mef;
    ASSERT_NE(nullptr, ZelAudioMefConstruct(&mef, 3, allocator.get()));
    const float first[] = {4, -2, 1};
    ZelAudioMefInsert(&mef, first, 3);
    EXPECT_FLOAT_EQ(4.0f, ZelAudioMefGetMaximum(&mef));
    EXPECT_FLOAT_EQ(-2.0f, ZelAudioMefGetMinimum(&mef));
    /* A block longer than the ring: the 9 it writes first is overwritten by its own tail. */
    const float second[] = {9, 0, 2, 3};
    // The ring of 3 ends up holding 0, 2 and 3. The maximum is therefore 3, neither the 4 of the
    // first block nor the 9 that was in the ring only during this insertion.
    ZelAudioMefInsert(&mef, second, 4);
    EXPECT_FLOAT_EQ(3.0f, ZelAudioMefGetMaximum(&mef));
    EXPECT_FLOAT_EQ(0.0f, ZelAudioMefGetMinimum(&mef));
    ZelAudioMefDestruct(&mef);
    EXPECT_EQ(nullptr, ZelAudioMefConstruct(nullptr, 3, allocator.get()));

    ZelAudioRowExtrema extrema;
    // ZEL_FALSE selects minima here. Each row keeps the smallest of its last two columns: after
    // the third column the first has left, so the rows give min(3, 2) = 2 and min(4, 6) = 4.
    ASSERT_NE(nullptr, ZelAudioRowExtremaConstruct(&extrema, 2, 2, ZEL_FALSE, allocator.get()));
    const float columns[][2] = {{1, 5}, {3, 4}, {2, 6}};
    const float expected[][2] = {{1, 5}, {1, 4}, {2, 4}};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(ZelAudioRowExtremaInsertColumn(&extrema, columns[i], 2));
        EXPECT_FLOAT_EQ(expected[i][0], ZelAudioRowExtremaGetExtremes(&extrema)[0]) << i;
        EXPECT_FLOAT_EQ(expected[i][1], ZelAudioRowExtremaGetExtremes(&extrema)[1]) << i;
    }
    // The column length has to equal the number of rows, so 3 values for 2 rows are refused.
    EXPECT_FALSE(ZelAudioRowExtremaInsertColumn(&extrema, columns[0], 3));
    ZelAudioRowExtremaReset(&extrema);
    // A minimum restarts from FLT_MAX so that the next ordinary value is smaller and replaces it.
    EXPECT_EQ(FLT_MAX, ZelAudioRowExtremaGetExtremes(&extrema)[0]);
    ZelAudioRowExtremaDestruct(&extrema);
    for (int fail = 0; fail < 2; ++fail)
    {
        ZelTestAllocator failing;
        // Failing at 0 and then at 1 stops the construction at its first and at its second
        // allocation, so the path that has to undo a first success is run too.
        failing.FailAfter(fail);
        EXPECT_EQ(nullptr, ZelAudioRowExtremaConstruct(&extrema, 2, 2, ZEL_TRUE, failing.get()));
    }
}

TEST_F(ZelAudioTrackerTest, SortedListKeepsTheBestFirst)
{
    ZelTestAllocator allocator;
    ZelAudioSortedList list;
    ASSERT_NE(nullptr, ZelAudioSortedListConstruct(&list, 3, ZEL_TRUE, allocator.get()));
    // Duplicates count as separate entries while there is room: the list goes 5, then 7 5, then 7
    // 5 5. The 9 pushes out the last 5, and the 1 is worse than the whole full list and is
    // dropped.
    for (float v : {5.0f, 7.0f, 5.0f, 9.0f, 1.0f})
        ZelAudioSortedListInsert(&list, v);
    EXPECT_EQ((std::vector<float>{9, 7, 5}), std::vector<float>(list.values, list.values + 3));
    ZelAudioSortedListDestruct(&list);

    ASSERT_NE(nullptr, ZelAudioSortedListConstruct(&list, 3, ZEL_FALSE, allocator.get()));
    // The ascending list keeps the smallest values: it holds 2 5 7 when 6 arrives, and 7 is the
    // one to go.
    for (float v : {5.0f, 7.0f, 2.0f, 6.0f})
        ZelAudioSortedListInsert(&list, v);
    EXPECT_EQ((std::vector<float>{2, 5, 6}), std::vector<float>(list.values, list.values + 3));
    ZelAudioSortedListDestruct(&list);
}

// The queue passes the stored value first and the newest second. The comparison is strict, so an
// equal older value does not beat the newest.
ZelBool Greater_(float older, float newer)
{
    return older > newer;
}

TEST_F(ZelAudioTrackerTest, ExtremeQueueCountsBackToTheOldestThatBeatsTheNewest)
{
    ZelTestAllocator allocator;
    ZelAudioExtremeQueue queue;
    EXPECT_EQ(nullptr, ZelAudioExtremeQueueConstruct(&queue, 0, Greater_, allocator.get()));
    ASSERT_NE(nullptr, ZelAudioExtremeQueueConstruct(&queue, 8, Greater_, allocator.get()));
    EXPECT_EQ(0u, ZelAudioExtremeQueueInsert(&queue, 9));
    EXPECT_EQ(1u, ZelAudioExtremeQueueInsert(&queue, 2));
    // The 2 just before does not beat 5, but the 9 two places back does. The answer 0 for the 10
    // below means that no older value beats it.
    EXPECT_EQ(2u, ZelAudioExtremeQueueInsert(&queue, 5));
    EXPECT_EQ(3u, ZelAudioExtremeQueueInsert(&queue, 7));
    EXPECT_EQ(0u, ZelAudioExtremeQueueInsert(&queue, 10));
    ZelAudioExtremeQueueDestruct(&queue);

    /* A full ring drops its oldest value even when it still beats the newest. */
    ASSERT_NE(nullptr, ZelAudioExtremeQueueConstruct(&queue, 3, Greater_, allocator.get()));
    ZelAudioExtremeQueueInsert(&queue, 9);
    ZelAudioExtremeQueueInsert(&queue, 8);
    EXPECT_EQ(2u, ZelAudioExtremeQueueInsert(&queue, 1));
    // By now the ring holds 8, 1, 1. The 9 would have been three places back, so the oldest winner
    // is the 8 at distance 2; the equal 1 does not count.
    EXPECT_EQ(2u, ZelAudioExtremeQueueInsert(&queue, 1));
    ZelAudioExtremeQueueDestruct(&queue);
}

TEST_F(ZelAudioTrackerTest, ExtremeDetectorsConfirmAfterTheThreshold)
{
    struct Case
    {
        bool peak;
        std::vector<float> values;
        // A trough is confirmed as soon as the rise reaches the threshold: after 1, the value 2 is
        // exactly 1.0 higher and is reported at index 3. In the first row 2.5 is only 0.5 below
        // the peak 3, so the report waits for 1.9, two samples after the peak.
        int foundAt; /* index of the first report, -1 for none */
        uint32_t distance;
    } cases[] = {
        {true, {0, 2, 3, 2.5f, 1.9f}, 4, 2},
        {true, {0, 1, 2, 3, 4}, -1, 0},
        {false, {5, 3, 1, 2, 2.5f}, 3, 1},
        {false, {5, 4, 6}, 2, 1},
    };
    for (const Case& c : cases)
    {
        ZelAudioExtremeDetector detector;
        ZelAudioExtremeDetectorConstruct(&detector, c.peak, 1.0f);
        int foundAt = -1;
        uint32_t distance = 0;
        // Feeding stops at the first report, so distance still belongs to that report when it is
        // compared.
        for (size_t i = 0; i < c.values.size() && foundAt < 0; ++i)
        {
            ZelBool found;
            ZelAudioExtremeDetectorInsert(&detector, c.values[i], &found, &distance);
            if (found)
                foundAt = (int)i;
        }
        EXPECT_EQ(c.foundAt, foundAt) << c.values[1];
        if (c.foundAt >= 0)
            EXPECT_EQ(c.distance, distance) << c.values[1];
    }
}

TEST_F(ZelAudioTrackerTest, TurningPointsAlternate)
{
    ZelTestAllocator allocator;
    ZelAudioTurningPointDetector detector;
    ASSERT_NE(nullptr, ZelAudioTurningPointDetectorConstruct(&detector, 16, 1.0f, allocator.get()));
    struct Step
    {
        float value;
        bool found, peak;
        // The distance reaches back to the oldest value beyond the current one, not to the extreme
        // itself. When 1.5 confirms the peak 3, the earlier 2 is also above 1.5, which gives 2.
        // When 1.6 confirms the trough 0.5, the count ends at 1.5, the first sample after that
        // peak, which gives 3.
        uint32_t distance;
    } steps[] = {
        {0, false, false, 0}, {2, false, false, 0}, {3, false, false, 0}, {1.5f, true, true, 2},
        {0.5f, false, false, 0}, {1.0f, false, false, 0}, {1.6f, true, false, 3}, {0.2f, true, true, 2},
    };
    for (const Step& s : steps)
    {
        ZelBool found = ZEL_FALSE, peak = ZEL_FALSE;
        uint32_t distance = 0;
        ZelAudioTurningPointDetectorInsert(&detector, s.value, &found, &peak, &distance);
        EXPECT_EQ(s.found, (bool)found) << s.value;
        if (s.found)
        {
            EXPECT_EQ(s.peak, (bool)peak) << s.value;
            EXPECT_EQ(s.distance, distance) << s.value;
        }
    }
    /* After a reset a falling start looks for a trough. */
    ZelAudioTurningPointDetectorReset(&detector);
    const float falling[] = {5, 3, 2, 4};
    // The flags start with the opposite of the expected answers, so the checks below show that the
    // detector wrote them.
    ZelBool found = ZEL_FALSE, peak = ZEL_TRUE;
    uint32_t distance = 0;
    for (float v : falling)
        ZelAudioTurningPointDetectorInsert(&detector, v, &found, &peak, &distance);
    EXPECT_TRUE(found);
    EXPECT_FALSE(peak);
    EXPECT_EQ(2u, distance);
    ZelAudioTurningPointDetectorDestruct(&detector);
}

TEST_F(ZelAudioTrackerTest, ZeroCrossingsOverTheLastBlocks)
{
    ZelTestAllocator allocator;
    ZelAudioZeroCrossingCounter counter;
    // The window has to be a whole number of blocks: 10 is not a multiple of 4, while 8 holds two.
    EXPECT_EQ(nullptr, ZelAudioZeroCrossingCounterConstruct(&counter, 10, 4, allocator.get()));
    ASSERT_NE(nullptr, ZelAudioZeroCrossingCounterConstruct(&counter, 8, 4, allocator.get()));
    const float a[] = {1, -1, 1, -1}, b[] = {1, 1, 1, 1};
    EXPECT_FALSE(ZelAudioZeroCrossingCounterInsert(&counter, a, 3));
    ASSERT_TRUE(ZelAudioZeroCrossingCounterInsert(&counter, a, 4));
    ASSERT_TRUE(ZelAudioZeroCrossingCounterInsert(&counter, b, 4));
    // Block a changes sign three times inside itself, and the step from its last -1 to the first 1
    // of b adds one more. That last crossing is counted in b, so it remains when a leaves the
    // window.
    EXPECT_EQ(4u, ZelAudioZeroCrossingCounterGetTotal(&counter));
    ASSERT_TRUE(ZelAudioZeroCrossingCounterInsert(&counter, b, 4)); /* the first block leaves */
    EXPECT_EQ(1u, ZelAudioZeroCrossingCounterGetTotal(&counter));
    ZelAudioZeroCrossingCounterDestruct(&counter);

    float ring[3] = {};
    uint32_t position = 2;
    const float samples[] = {1, 2, 3, 4};
    // Writing starts in slot 2 and wraps: 1 goes to slot 2, 2 to slot 0, 3 to slot 1, and 4
    // overwrites the 1. The next position is (2 + 4) % 3 = 0.
    ZelAudioUtilsWriteRing(ring, 3, &position, samples, 4);
    EXPECT_EQ((std::vector<float>{2, 3, 4}), std::vector<float>(ring, ring + 3));
    EXPECT_EQ(0u, position);
}

/* Only the extremes trackers report their failures; the others answer with a null record alone. */
TEST_F(ZelAudioTrackerTest, FailedConstructionsAreQuiet)
{
    ZelTestAllocator allocator;
    ZelLogCapture errors(gZelAudioUtilsLogCategory, {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    ZelAudioMovingWindow window;
    ZelAudioSortedList list;
    ZelAudioExtremeQueue queue;
    ZelAudioTurningPointDetector detector;
    ZelAudioZeroCrossingCounter counter;
    const auto greater = [](float older, float newer) -> ZelBool
    { return older > newer ? ZEL_TRUE : ZEL_FALSE; };
    // The allocator still works at this point, so this refusal comes from the sizes alone.
    EXPECT_EQ(nullptr, ZelAudioZeroCrossingCounterConstruct(&counter, 10, 4, allocator.get()));
    // The allocator goes on failing until told otherwise, so one call serves the constructions
    // that follow.
    allocator.FailAfter(0);
    EXPECT_EQ(nullptr, ZelAudioMovingWindowConstruct(&window, 4, allocator.get()));
    EXPECT_EQ(nullptr, ZelAudioSortedListConstruct(&list, 4, ZEL_TRUE, allocator.get()));
    EXPECT_EQ(nullptr, ZelAudioExtremeQueueConstruct(&queue, 4, greater, allocator.get()));
    EXPECT_EQ(nullptr, ZelAudioTurningPointDetectorConstruct(&detector, 4, 1.0f, allocator.get()));
    EXPECT_EQ(nullptr, ZelAudioZeroCrossingCounterConstruct(&counter, 8, 4, allocator.get()));
    EXPECT_EQ(std::vector<std::string>{}, errors.Messages());
}

} // namespace QUILO_UNITY_ID
} // namespace
