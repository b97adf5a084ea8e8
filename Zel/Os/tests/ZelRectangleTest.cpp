/*
 * Checks rectangle fitting, scaling, intersection, union and subtraction, plus a few unsigned
 * integer helpers, against hand-worked numbers. Several of these functions change the rectangle
 * they are given, so the tests reset it between calls or rely on its being left alone. ExpectRect
 * compares the four edges after such a call.
 */
#include "Zel/Os/ZelRectangle.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

void ExpectRect(const ZelRectangle& r, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.right, right);
    EXPECT_EQ(r.bottom, bottom);
}

TEST(ZelRectangle, FitAspectRatioInsideAndCovering)
{
    // Inside, the height stays 1080 and the width becomes 1080*4/3 = 1440, leaving 240 on either
    // side. Covering keeps the width, so the height grows to 1440 and runs 180 past both edges.
    ZelRectangle r = {0, 0, 1920, 1080};
    ZelRectangleFitAspectRatio(&r, 4, 3, ZEL_TRUE);
    ExpectRect(r, 240, 0, 1680, 1080);
    r = {0, 0, 1920, 1080};
    ZelRectangleFitAspectRatio(&r, 4, 3, ZEL_FALSE);
    ExpectRect(r, 0, -180, 1920, 1260);
    r = {0, 0, 1080, 1920}; /* narrower than 16:9 */
    ZelRectangleFitAspectRatio(&r, 16, 9, ZEL_TRUE);
    ExpectRect(r, 0, 656, 1080, 1263);
    r = {10, 20, 170, 110};
    ZelRectangleFitAspectRatio(&r, 16, 9, ZEL_TRUE);
    ExpectRect(r, 10, 20, 170, 110);
    // A zero on either side of the ratio leaves the rectangle untouched.
    ZelRectangleFitAspectRatio(&r, 0, 9, ZEL_TRUE);
    ZelRectangleFitAspectRatio(&r, 16, 0, ZEL_FALSE);
    ExpectRect(r, 10, 20, 170, 110);
}

TEST(ZelRectangle, ScalingRoundsHalfAwayFromZero)
{
    ZelRectangle r = {0, 0, 3, 5};
    ZelRectangleScale(&r, 1.5f);
    ExpectRect(r, 0, 0, 5, 8);
    EXPECT_EQ(ZelRectangleScaleValue(-3, 0.5f), -2);
    // Adding 0.5f to this factor in float arithmetic rounds up to 1.0, so rounding by
    // add-and-truncate would give 1 here.
    EXPECT_EQ(ZelRectangleScaleValue(1, 0.49999997f), 0) << "no double rounding of 0.5 additions";
    ZelRectangle out;
    ZelRectangle source = {-4, 2, 6, 10};
    ZelRectangleScaleTo(&source, &out, 0.25f);
    ExpectRect(out, -1, 1, 2, 3);
}

TEST(ZelRectangle, IntersectionsAndUnions)
{
    ZelRectangle a = {0, 0, 10, 10}, far = {20, 20, 30, 30}, touching = {10, 0, 20, 10}, overlap = {5, 5, 15, 15};
    ZelRectangle out;
    ZelRectangleIntersect(&a, &far, &out);
    // Apart, the result is empty rather than inverted: left is max(0, 20) = 20, and right, min(10,
    // 30) = 10, is raised to it.
    ExpectRect(out, 20, 20, 20, 20);
    EXPECT_FALSE(ZelRectangleIntersects(&a, &touching));
    EXPECT_TRUE(ZelRectangleIntersects(&a, &overlap));
    ZelRectangleIntersect(&a, &overlap, &out);
    ExpectRect(out, 5, 5, 10, 10);
    ZelRectangleUnion(&a, &far, &out);
    ExpectRect(out, 0, 0, 30, 30);
}

TEST(ZelRectangle, SubtractLargestPicksTheBiggestStripWithItsTieBreaks)
{
    struct Case
    {
        ZelRectangle b;
        // False means a null result, with the first rectangle left as it was.
        bool found;
        ZelRectangle expected;
    };
    const Case cases[] = {
        {{0, 0, 100, 30}, true, {0, 30, 100, 100}},   /* bottom strip */
        {{0, 70, 100, 100}, true, {0, 0, 100, 70}},   /* top strip */
        {{60, 0, 100, 100}, true, {0, 0, 60, 100}},   /* left strip */
        {{0, 0, 40, 100}, true, {40, 0, 100, 100}},   /* right strip */
        {{25, 25, 75, 75}, true, {0, 0, 100, 25}},    /* all equal: top wins */
        {{0, 0, 100, 100}, false, {0, 0, 100, 100}},  /* covered */
        {{-10, -10, 200, 200}, false, {0, 0, 100, 100}},
        {{200, 200, 300, 300}, true, {0, 0, 100, 100}}, /* apart: all of a */
    };
    for (const Case& c : cases)
    {
        // Rebuilt for every case because the subtraction writes its result into it.
        ZelRectangle a = {0, 0, 100, 100};
        ZelRectangle* result = ZelRectangleSubtractLargest(&a, &c.b);
        EXPECT_EQ(result != nullptr, c.found) << c.b.left << "," << c.b.top;
        ExpectRect(a, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom);
    }
}

TEST(ZelRectangle, IntegerHelpers)
{
    EXPECT_EQ(ZelGreatestCommonDivisor(48000, 44100), 300u);
    // 48000 / 300 * 44100 = 7056000.
    EXPECT_EQ(ZelLeastCommonMultiple(48000, 44100), 7056000u);
    EXPECT_EQ(ZelGreatestCommonDivisor(1, 4294967295u), 1u); /* no long subtraction run */
    EXPECT_EQ(ZelGreatestCommonDivisor(7, 7), 7u);
    uint32_t x = 1, y = 2;
    ZelSwapU32(&x, &y);
    EXPECT_EQ(x, 2u);
    EXPECT_EQ(y, 1u);
}

} // namespace QUILO_UNITY_ID
} // namespace
