/*
 * Checks how ranges of frame intervals are expanded into single capabilities, queried and swapped.
 * Intervals are in nanoseconds, so the longest one stands for the lowest frame rate. Expand builds
 * a range, runs the expansion and hands back plain vectors, which the first two tests compare with
 * worked-out intervals. The other tests work on range records directly, including a swap while an
 * allocator refuses memory.
 */
#include "Zel/Client/ZelVideoCapability.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Expands one range of the given pairs at 640x480. */
std::vector<ZelVideoCapability> Expand(std::vector<ZelTimeRange> pairs, uint32_t numerator, uint32_t denominator)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelVector<ZelTimeRange> intervals;
    ZelVectorConstructDefault(&intervals, a);
    for (const ZelTimeRange& p : pairs)
        ZelVectorPushBack(&intervals, &p);
    ZelVideoCapabilityRange range;
    ZelVideoCapabilityRangeConstruct(&range, 640, 480, &intervals);
    ZelVector<ZelVideoCapabilityRange> ranges;
    ZelVectorConstructDefault(&ranges, a);
    ZelVectorPushBack(&ranges, &range);
    ZelVector<ZelVideoCapability> out;
    ZelVectorConstructDefault(&out, a);
    // The step is a frame rate, numerator over denominator in fps, not a length of time.
    ZelVideoCapabilityRangeExpand(&out, &ranges, numerator, denominator);
    // Copied out before the lists are destructed, so callers have nothing to release.
    std::vector<ZelVideoCapability> result(out.begin, out.end);
    ZelVectorDestruct(&out);
    ZelVectorDestruct(&ranges);
    ZelVideoCapabilityRangeDestruct(&range);
    ZelVectorDestruct(&intervals);
    return result;
}

// Keeps the order of the capabilities, so the comparisons check the sequence as well as the
// values.
std::vector<int64_t> Intervals(const std::vector<ZelVideoCapability>& caps)
{
    std::vector<int64_t> result;
    for (const ZelVideoCapability& c : caps)
        result.push_back(c.frameInterval);
    return result;
}

TEST(VideoCapabilityRangeExpand, StepsFromTheLowestToTheHighestFrameRate)
{
    // From 7.5 to 30 fps in steps of 1. Both ends are kept as given and the steps between them
    // fall on whole rates, 8 to 29: 22 steps and 2 ends make 24.
    std::vector<ZelVideoCapability> caps = Expand({{133333333, 33333333}}, 1, 1);
    ASSERT_EQ(caps.size(), 24u);
    EXPECT_EQ(caps.front().frameInterval, 133333333);
    EXPECT_EQ(caps[1].frameInterval, 125000000);  // 8 fps
    // 1000000000 / 29 is 34482758.6, cut to a whole number.
    EXPECT_EQ(caps[22].frameInterval, 34482758); // 29 fps
    EXPECT_EQ(caps.back().frameInterval, 33333333);
    for (const ZelVideoCapability& c : caps)
    {
        EXPECT_EQ(c.width, 640u);
        EXPECT_EQ(c.height, 480u);
    }
}

TEST(VideoCapabilityRangeExpand, HandlesDegenerateRangesAndSteps)
{
    // An equal pair gives one entry, not two. An inverted pair or a step without a usable value
    // gives just the two ends. A step of 2 from 10 fps passes 12 and 14 on its way to 16, which is
    // 83333333 and 71428571 between the ends.
    struct Case
    {
        const char* name;
        std::vector<ZelTimeRange> pairs;
        uint32_t numerator, denominator;
        std::vector<int64_t> expected;
    } cases[] = {
        {"equal pair", {{33333333, 33333333}}, 1, 1, {33333333}},
        {"no pairs", {}, 1, 1, {}},
        {"step of 2", {{100000000, 62500000}}, 2, 1, {100000000, 83333333, 71428571, 62500000}},
        {"inverted pair", {{33333333, 100000000}}, 1, 1, {33333333, 100000000}},
        {"zero step", {{100000000, 62500000}}, 0, 1, {100000000, 62500000}},
        {"zero denominator", {{100000000, 62500000}}, 1, 0, {100000000, 62500000}},
        {"two pairs", {{33333333, 33333333}, {66666666, 66666666}}, 1, 1, {33333333, 66666666}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Intervals(Expand(c.pairs, c.numerator, c.denominator)), c.expected) << c.name;
    // A zero interval has no rate: the steps start from 0 fps instead of dividing by it.
    std::vector<ZelVideoCapability> fromZero = Expand({{0, 33333333}}, 1, 1);
    // The starting entry plus the rates 1 to 30; index 1 is therefore 1 fps, a full second.
    ASSERT_EQ(fromZero.size(), 31u);
    EXPECT_EQ(fromZero[1].frameInterval, 1000000000);
}

TEST(VideoCapabilityRange, AnswersIntervalQueriesAtTheEdges)
{
    ZelVideoCapabilityRange range;
    ZelVideoCapabilityRangeConstructDefault(&range, ZelAllocatorGetDefault());
    // With no intervals the minimum is above the maximum, and no interval is contained.
    EXPECT_EQ(ZelVideoCapabilityRangeGetMinFrameInterval(&range), INT64_MAX);
    EXPECT_EQ(ZelVideoCapabilityRangeGetMaxFrameInterval(&range), 0);
    EXPECT_FALSE(ZelVideoCapabilityRangeHasFrameInterval(&range, 33333333));

    // The longer interval comes first in each pair, so the second field, named maximum, holds the
    // shorter one.
    ZelTimeRange pairs[] = {{100000000, 50000000}, {40000000, 33333333}};
    for (const ZelTimeRange& p : pairs)
        ZelVectorPushBack(&range.frameIntervals, &p);
    EXPECT_EQ(ZelVideoCapabilityRangeGetMinFrameInterval(&range), 33333333);
    EXPECT_EQ(ZelVideoCapabilityRangeGetMaxFrameInterval(&range), 100000000);
    // Both ends of a pair belong to it; 70000000 lies inside the first pair.
    for (int64_t inside : {100000000, 50000000, 40000000, 33333333, 70000000})
        EXPECT_TRUE(ZelVideoCapabilityRangeHasFrameInterval(&range, inside)) << inside;
    // 45000000 falls in the gap between the pairs: it is within the overall minimum and maximum,
    // yet no pair contains it.
    for (int64_t outside : {100000001, 45000000, 33333332})
        EXPECT_FALSE(ZelVideoCapabilityRangeHasFrameInterval(&range, outside)) << outside;

    ZelVideoCapabilityRange other;
    ZelVideoCapabilityRangeConstructDefault(&other, ZelAllocatorGetDefault());
    other.width = 1280;
    ASSERT_TRUE(ZelVideoCapabilityRangeSwap(&range, &other));
    EXPECT_EQ(range.width, 1280u);
    // The intervals moved along with the width, so other now has the two pairs.
    EXPECT_EQ(ZelVectorSize(&other.frameIntervals), 2u);
    ZelVideoCapabilityRangeDestruct(&other);
    ZelVideoCapabilityRangeDestruct(&range);
}

/* The sorts of the constraint store swap records; a swap that needs memory it cannot get must
   not leave one record twice and lose the other. */
TEST(ZelVideoCapabilityRangeTest, ASwapNeedsNoMemoryAndLosesNothing)
{
    ZelTestAllocator tight;
    ZelVideoCapabilityRange wide;
    ZelVideoCapabilityRangeConstructDefault(&wide, ZelAllocatorGetDefault());
    wide.width = 1920;
    ZelVideoCapabilityRange narrow;
    // The records use different allocators, and only this one can be made to fail.
    ZelVideoCapabilityRangeConstructDefault(&narrow, tight.get());
    narrow.width = 320;
    for (int64_t i = 1; i <= 3; ++i)
    {
        // wide gets three intervals and narrow one, so copying wide's list into narrow's would
        // need more room from the failing allocator.
        ZelTimeRange interval = {i * 1000, i * 2000};
        ASSERT_TRUE(ZelVectorPushBack(&wide.frameIntervals, &interval));
        if (i == 1)
            ASSERT_TRUE(ZelVectorPushBack(&narrow.frameIntervals, &interval));
    }

    // Switched on only after the lists are filled, so that the swap alone runs without memory.
    tight.FailNow();
    ASSERT_TRUE(ZelVideoCapabilityRangeSwap(&wide, &narrow));
    tight.Heal();
    EXPECT_EQ(wide.width, 320u);
    EXPECT_EQ(ZelVectorSize(&wide.frameIntervals), 1u);
    EXPECT_EQ(narrow.width, 1920u);
    ASSERT_EQ(ZelVectorSize(&narrow.frameIntervals), 3u);
    // The third interval was {3000, 6000}; finding it shows that the list arrived complete.
    EXPECT_EQ(narrow.frameIntervals.begin[2].maximum, 6000);
    ZelVideoCapabilityRangeDestruct(&narrow);
    ZelVideoCapabilityRangeDestruct(&wide);
}

} // namespace QUILO_UNITY_ID
} // namespace
