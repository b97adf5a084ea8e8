/*
 * Checks how public video capabilities match, order, find and copy their frame-interval ranges. A
 * range runs from its longest interval, begin, to its shortest, end, and is queried by interval or
 * by rate, optionally with a format. The tests build ranges with a helper, add them to
 * capabilities that keep them ordered, and then search or compare. The last test copies, assigns
 * and swaps capabilities under two allocators and repeats a vector copy with growing allocation
 * budgets. Ranges and capabilities are destroyed by explicit calls throughout.
 */
#include "api/include/quilo/QuiloVideoCapability.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const int64_t k10Fps = 100000000;
// Intervals are in nanoseconds and rounded down. 10^9 / 33333333 is slightly above 30, so a rate
// of exactly 30.0 still lies within a range that ends at k30Fps.
const int64_t k15Fps = 66666666;
const int64_t k30Fps = 33333333;
const int64_t k60Fps = 16666666;

QuiloVideoCapabilityRange Range(int64_t begin, int64_t end, std::vector<QuiloMediaFormat> formats,
                                ZelAllocator* allocator = ZelAllocatorGetDefault())
{
    // The caller owns the returned range and must destroy it. EXPECT is used because gtest's fatal
    // assertions need a function returning void.
    QuiloVideoCapabilityRange r;
    EXPECT_NE(QuiloVideoCapabilityRangeConstruct(&r, begin, end, 1, NULL, allocator), nullptr);
    for (QuiloMediaFormat f : formats)
        EXPECT_TRUE(QuiloVideoCapabilityRangeAddFormat(&r, f));
    return r;
}

// Lists the begin and end of each range in stored order, so that a test can compare the whole
// sequence at once.
std::vector<std::pair<int64_t, int64_t>> Order(const QuiloVideoCapability* c)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const QuiloVideoCapabilityRange* p = c->ranges.begin; p != c->ranges.end; ++p)
        out.push_back({p->range.begin, p->range.end});
    return out;
}

TEST(QuiloVideoCapabilityTest, RangesMatchIntervalsRatesAndFormats)
{
    QuiloVideoCapabilityRange r = Range(k10Fps, k30Fps, {QUILO_MEDIAFORMAT_I420});
    QuiloMediaFormat i420 = QUILO_MEDIAFORMAT_I420, nv12 = QUILO_MEDIAFORMAT_NV12;
    struct
    {
        // Both bounds are inclusive and one nanosecond beyond either fails. An interval of 0
        // accepts any interval and a NULL format any listed format, but a given format is still
        // checked when the interval is 0.
        int64_t interval;
        const QuiloMediaFormat* format;
        bool matches;
    } intervals[] = {
        {k30Fps, NULL, true},      {k10Fps, NULL, true},  {k30Fps - 1, NULL, false}, {k10Fps + 1, NULL, false},
        {0, NULL, true},           {k30Fps, &i420, true}, {k30Fps, &nv12, false},    {0, &nv12, false},
    };
    for (const auto& c : intervals)
        EXPECT_EQ((bool)QuiloVideoCapabilityRangeMatchesFrameInterval(&r, c.interval, c.format), c.matches)
            << c.interval;
    struct
    {
        // The same range seen as rates: 10^9 / 100000000 = 10.0 is the lowest and about 30 the
        // highest. Here 0.0 stands for any rate.
        double rate;
        bool matches;
    } rates[] = {{10.0, true}, {30.0, true}, {9.9, false}, {30.1, false}, {0.0, true}};
    for (const auto& c : rates)
        EXPECT_EQ((bool)QuiloVideoCapabilityRangeMatchesFrameRate(&r, c.rate, NULL), c.matches) << c.rate;

    QuiloVideoCapabilityRange bare = Range(k10Fps, k30Fps, {});
    // With NULL the question is whether the range has any format at all. A range without formats
    // therefore matches nothing, even when interval and format are both left open.
    EXPECT_FALSE(QuiloVideoCapabilityRangeHasFormat(&bare, NULL));
    EXPECT_TRUE(QuiloVideoCapabilityRangeHasFormat(&r, NULL));
    EXPECT_FALSE(QuiloVideoCapabilityRangeMatchesFrameInterval(&bare, 0, NULL)) << "a range without formats";

    /* A listed format is not added twice. */
    EXPECT_TRUE(QuiloVideoCapabilityRangeAddFormat(&r, QUILO_MEDIAFORMAT_I420));
    EXPECT_EQ(r.formats.end - r.formats.begin, 1);

    QuiloVideoCapabilityRange other = Range(k10Fps + 1, k30Fps, {QUILO_MEDIAFORMAT_I420});
    EXPECT_FALSE(QuiloVideoCapabilityRangeEqual(&r, &other)) << "ranges differing only in begin";
    QuiloVideoCapabilityRangeDestruct(&r);
    QuiloVideoCapabilityRangeDestruct(&bare);
    QuiloVideoCapabilityRangeDestruct(&other);
}

/* The rate bounds are 10^9 over the interval bounds, so a zero interval bound is an infinite rate: a
   range whose begin is 0 (a default range) admits no rate but 0.0, one whose end is 0 has no highest. */
TEST(QuiloVideoCapabilityTest, ZeroAndNegativeIntervalBoundsGiveTheirQuotientsAsRateBounds)
{
    // With begin k10Fps and end 0 the rates run from 10 to infinity, so 1000.0 fits and 9.9 does
    // not. An end of -1 gives an upper bound of -10^9, below 30. From -k30Fps to k60Fps the bounds
    // are about -30 and 60, so 30.0 fits and 60.1 does not.
    struct
    {
        int64_t begin, end;
        double rate;
        bool matches;
    } cases[] = {
        {0, 0, 30.0, false},          {0, 0, 0.0, true},          {k10Fps, 0, 1000.0, true},
        {k10Fps, 0, 9.9, false},      {k10Fps, -1, 30.0, false},  {-k30Fps, k60Fps, 30.0, true},
        {-k30Fps, k60Fps, 60.1, false},
    };
    for (const auto& c : cases)
    {
        QuiloVideoCapabilityRange r = Range(c.begin, c.end, {QUILO_MEDIAFORMAT_I420});
        EXPECT_EQ((bool)QuiloVideoCapabilityRangeMatchesFrameRate(&r, c.rate, NULL), c.matches)
            << c.begin << ".." << c.end << " at " << c.rate;
        QuiloVideoCapabilityRangeDestruct(&r);
    }
}

TEST(QuiloVideoCapabilityTest, CapabilitiesSortFindAndCompare)
{
    QuiloVideoCapability c;
    ASSERT_NE(QuiloVideoCapabilityConstructDefault(&c, ZelAllocatorGetDefault()), nullptr);
    // Without ranges the minimum is the largest possible value and the maximum 0, so callers must
    // expect a minimum above the maximum.
    EXPECT_EQ(QuiloVideoCapabilityGetMinFrameInterval(&c), INT64_MAX);
    EXPECT_EQ(QuiloVideoCapabilityGetMaxFrameInterval(&c), 0);
    // Open arguments do not help: a capability without ranges matches no request.
    EXPECT_FALSE(QuiloVideoCapabilityMatches(&c, 0, 0, 0, NULL));

    QuiloVideoCapabilityDestruct(&c);
    QuiloVideoCapabilityConstruct(&c, 1280, 720, NULL, ZelAllocatorGetDefault());
    // Deliberately not in the final order, so that the sequence checked below comes from adding
    // them.
    QuiloVideoCapabilityRange ranges[] = {Range(k15Fps, k30Fps, {QUILO_MEDIAFORMAT_NV12}),
                                          Range(k10Fps, k30Fps, {QUILO_MEDIAFORMAT_I420}),
                                          Range(k15Fps, k60Fps, {QUILO_MEDIAFORMAT_MJPG})};
    for (QuiloVideoCapabilityRange& r : ranges)
        ASSERT_TRUE(QuiloVideoCapabilityAddRange(&c, &r));
    // The longest begin comes first; for equal begins the shorter end comes first, so k15Fps to
    // k60Fps precedes k15Fps to k30Fps.
    EXPECT_EQ(Order(&c), (std::vector<std::pair<int64_t, int64_t>>{{k10Fps, k30Fps}, {k15Fps, k60Fps}, {k15Fps, k30Fps}}));
    // The minimum is the smallest end of all ranges, here in the middle one, and the maximum the
    // largest begin.
    EXPECT_EQ(QuiloVideoCapabilityGetMinFrameInterval(&c), k60Fps);
    EXPECT_EQ(QuiloVideoCapabilityGetMaxFrameInterval(&c), k10Fps);

    QuiloMediaFormat mjpg = QUILO_MEDIAFORMAT_MJPG;
    // All three ranges include k30Fps, so the stored order decides. Asking for MJPG leaves only
    // the second range.
    EXPECT_EQ(QuiloVideoCapabilityFindRangeByFrameInterval(&c, k30Fps, NULL), c.ranges.begin) << "first in order";
    EXPECT_EQ(QuiloVideoCapabilityFindRangeByFrameInterval(&c, k30Fps, &mjpg), c.ranges.begin + 1);
    // Only the second range reaches 60, since 10^9 / 16666666 is just above it; 61.0 exceeds every
    // range and gives null.
    EXPECT_EQ(QuiloVideoCapabilityFindRangeByFrameRate(&c, 60.0, NULL), c.ranges.begin + 1);
    EXPECT_EQ(QuiloVideoCapabilityFindRangeByFrameRate(&c, 61.0, NULL), nullptr);
    EXPECT_TRUE(QuiloVideoCapabilityMatches(&c, 1280, 720, k60Fps, &mjpg));
    EXPECT_FALSE(QuiloVideoCapabilityMatches(&c, 1280, 721, k60Fps, &mjpg));

    QuiloVideoCapability small, wide;
    QuiloVideoCapabilityConstruct(&small, 640, 480, NULL, ZelAllocatorGetDefault());
    QuiloVideoCapabilityConstruct(&wide, 1280, 960, NULL, ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloVideoCapabilityLess(&small, &c));
    EXPECT_TRUE(QuiloVideoCapabilityLess(&c, &wide)) << "equal widths: the smaller height first";
    EXPECT_FALSE(QuiloVideoCapabilityLess(&c, &c));
    // The array's ranges are destroyed separately from the capability they were added to.
    for (QuiloVideoCapabilityRange& r : ranges)
        QuiloVideoCapabilityRangeDestruct(&r);
    QuiloVideoCapabilityDestruct(&c);
    QuiloVideoCapabilityDestruct(&small);
    QuiloVideoCapabilityDestruct(&wide);
}

TEST(QuiloVideoCapabilityTest, DeepCopiesAcrossAllocatorsAndFailures)
{
    ZelTestAllocator one, two;
    QuiloVideoCapability c, copy, other;
    QuiloVideoCapabilityConstruct(&c, 640, 360, NULL, one.get());
    QuiloVideoCapabilityRange r = Range(k10Fps, k30Fps, {QUILO_MEDIAFORMAT_I420, QUILO_MEDIAFORMAT_NV12}, one.get());
    ASSERT_TRUE(QuiloVideoCapabilityAddRange(&c, &r));
    QuiloVideoCapabilityRangeDestruct(&r);

    ASSERT_NE(QuiloVideoCapabilityConstructCopy(&copy, &c), nullptr);
    QuiloVideoCapabilityConstruct(&other, 1, 1, NULL, two.get());
    ASSERT_NE(QuiloVideoCapabilityAssign(&other, &c), nullptr);
    EXPECT_TRUE(QuiloVideoCapabilityEqual(&copy, &c));
    EXPECT_TRUE(QuiloVideoCapabilityEqual(&other, &c));
    EXPECT_NE(copy.ranges.begin->formats.begin, c.ranges.begin->formats.begin) << "deep";
    // Assignment takes over the values but not the allocator: other was constructed with two and
    // keeps it, though c uses one.
    EXPECT_EQ(other.ranges.allocator, two.get());

    /* Swapping across allocators: each keeps its allocator and takes the other's values. */
    QuiloVideoCapability plain;
    QuiloVideoCapabilityConstruct(&plain, 320, 240, NULL, two.get());
    ASSERT_TRUE(QuiloVideoCapabilitySwap(&copy, &plain));
    EXPECT_EQ(copy.width, 320u);
    EXPECT_EQ(plain.width, 640u);
    EXPECT_EQ(plain.ranges.allocator, two.get());
    EXPECT_TRUE(QuiloVideoCapabilityEqual(&plain, &c));

    /* Copies under an allocator that fails: NULL, and nothing leaks. */
    ZelVector_QuiloVideoCapability list;
    // Makes two elements from c, so that an allocation can also fail after the first element has
    // been copied.
    ZelVector_QuiloVideoCapabilityConstructN(&list, 2, &c, one.get());
    for (int budget = 0;; ++budget)
    {
        one.FailAfter(budget);
        ZelVector_QuiloVideoCapability again;
        bool ok = ZelVector_QuiloVideoCapabilityConstructCopy(&again, &list) != nullptr;
        // Lifts the limit before comparing and destroying, so that only the copy itself runs under
        // it.
        one.Heal();
        if (ok)
        {
            // Looks at the second element, which shows that the copy went beyond the first.
            EXPECT_TRUE(QuiloVideoCapabilityEqual(again.begin + 1, &c));
            ZelVector_QuiloVideoCapabilityDestruct(&again);
            break;
        }
        // After a failure the vector holds no storage, so this path goes on without destroying it.
        EXPECT_EQ(again.begin, nullptr);
        ASSERT_LT(budget, 50);
    }
    ZelVector_QuiloVideoCapabilityDestruct(&list);
    // Includes both swapped capabilities: each still has to be destroyed once, whichever values it
    // now holds.
    for (QuiloVideoCapability* x : {&c, &copy, &other, &plain})
        QuiloVideoCapabilityDestruct(x);
}

} // namespace QUILO_UNITY_ID
} // namespace
