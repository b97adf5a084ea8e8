#include "codecs/VP9/ZelVp9DeblockKernels.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"
#include "codecs/VP9/ZelVp9CodecCommon.h"

#include "codecs/VP9/tests/ZelVp9KernelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using Line_ = std::vector<int>; /* p7 .. p0, q0 .. q7 */

/* A 16 x 16 plane with an odd stride whose positions all hold one line across the edge, and a
   pointer to the first sample beyond the edge: below row 7 for a horizontal edge, right of column 7
   for a vertical one. */
struct Plane_
{
    static constexpr int32_t kStride = 19;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16 * kStride, 0xEE);
    bool vertical;

    Plane_(bool isVertical, const Line_& line) : vertical(isVertical)
    {
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 16; ++k)
                At(i, k) = static_cast<uint8_t>(line[k]);
    }
    /* Sample k of the line at position i. */
    uint8_t& At(int i, int k) { return vertical ? bytes[i * kStride + k] : bytes[k * kStride + i]; }
    uint8_t* Edge() { return vertical ? bytes.data() + 8 : bytes.data() + 8 * kStride; }
    Line_ LineAt(int i)
    {
        Line_ line;
        for (int k = 0; k < 16; ++k)
            line.push_back(At(i, k));
        return line;
    }
};

Line_ Flat_(int before, int after)
{
    Line_ line(8, before);
    line.resize(16, after);
    return line;
}

TEST(ZelVp9Deblock, LinesOfEachFilter)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    struct Case
    {
        const char* name;
        Line_ line;
        int32_t filterSize;
        uint32_t limit, blimit, thresh;
        Line_ expected;
    };
    const Line_ steps = {60, 60, 60, 60, 60, 60, 62, 64, 80, 82, 84, 84, 84, 84, 84, 84};
    const Line_ hevLine = {60, 60, 60, 60, 60, 60, 60, 64, 80, 84, 84, 84, 84, 84, 84, 84};
    const Case cases[] = {
        {"16-wide",
         Flat_(100, 102),
         3,
         1,
         5,
         0,
         {100, 100, 100, 100, 101, 101, 101, 101, 101, 101, 101, 102, 102, 102, 102, 102}},
        {"8-wide",
         Flat_(100, 102),
         2,
         1,
         5,
         0,
         {100, 100, 100, 100, 100, 100, 101, 101, 101, 102, 102, 102, 102, 102, 102, 102}},
        {"narrow",
         Flat_(100, 102),
         1,
         1,
         5,
         0,
         {100, 100, 100, 100, 100, 100, 101, 101, 101, 101, 102, 102, 102, 102, 102, 102}},
        {"activity 5 over blimit 4", Flat_(100, 102), 3, 1, 4, 0, Flat_(100, 102)},
        {"narrow without hev",
         steps,
         1,
         4,
         44,
         3,
         {60, 60, 60, 60, 60, 60, 65, 70, 74, 79, 84, 84, 84, 84, 84, 84}},
        {"narrow with hev",
         steps,
         1,
         4,
         44,
         1,
         {60, 60, 60, 60, 60, 60, 62, 67, 76, 82, 84, 84, 84, 84, 84, 84}},
        {"activity at blimit",
         hevLine,
         1,
         4,
         44,
         3,
         {60, 60, 60, 60, 60, 60, 60, 67, 77, 84, 84, 84, 84, 84, 84, 84}},
        {"activity over blimit", hevLine, 1, 4, 43, 3, hevLine},
        {"flat but not flat2",
         {50, 50, 50, 50, 60, 60, 60, 60, 62, 62, 62, 62, 90, 90, 90, 90},
         3,
         2,
         10,
         0,
         {50, 50, 50, 50, 60, 60, 61, 61, 61, 62, 62, 62, 90, 90, 90, 90}},
        {"upper bits ignored",
         Flat_(100, 102),
         2,
         0xAB000001u,
         0x12345605u,
         0xFFFFFF00u,
         {100, 100, 100, 100, 100, 100, 101, 101, 101, 102, 102, 102, 102, 102, 102, 102}},
    };
    for (bool vertical : {false, true})
    {
        const auto& forms = vertical ? ZelVp9DeblockVerticalEdge_Forms : ZelVp9DeblockHorizontalEdge_Forms;
        for (const Case& c : cases)
            ZelVp9ForEachForm(
                forms,
                [&](const char* form, ZelVp9DeblockEdgeKernel* k)
                {
                    Plane_ plane(vertical, c.line);
                    k(8, plane.Edge(), Plane_::kStride, c.filterSize, c.limit, c.blimit, c.thresh, 0, 0, 0);
                    for (int i = 0; i < 8; ++i)
                        EXPECT_EQ(c.expected, plane.LineAt(i))
                            << forms.name << " " << form << " " << c.name << " at " << i;
                    EXPECT_EQ(c.line, plane.LineAt(8)) << forms.name << " " << form << " " << c.name;
                });
    }
}

/* Count 16 splits the positions between the two sets; any other count uses set A for all. */
TEST(ZelVp9Deblock, CountsAndParameterSets)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    const Line_ line = Flat_(100, 102);
    Line_ filtered = line;
    filtered[6] = filtered[7] = 101; /* the narrow filter of that line */
    filtered[8] = filtered[9] = 101;
    struct Case
    {
        uint32_t count;
        int filteredUpTo;
    };
    for (bool vertical : {false, true})
    {
        const auto& forms = vertical ? ZelVp9DeblockVerticalEdge_Forms : ZelVp9DeblockHorizontalEdge_Forms;
        for (Case c : {Case{16, 8}, Case{12, 12}, Case{13, 13}, Case{3, 3}, Case{0, 0}})
            ZelVp9ForEachForm(forms,
                              [&](const char* form, ZelVp9DeblockEdgeKernel* k)
                              {
                                  Plane_ plane(vertical, line);
                                  /* Set A passes the mask, set B (blimit 4) does not. */
                                  k(c.count, plane.Edge(), Plane_::kStride, 1, 1, 5, 0, 1, 4, 0);
                                  for (int i = 0; i < 16; ++i)
                                      EXPECT_EQ(i < c.filteredUpTo ? filtered : line, plane.LineAt(i))
                                          << forms.name << " " << form << " count " << c.count << " at " << i;
                              });
    }
}

TEST(ZelVp9Deblock, Dual8IsTwoEightPositionCalls)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    const Line_ first = {60, 61, 60, 60, 60, 60, 62, 64, 80, 82, 84, 84, 85, 84, 84, 84};
    const Line_ second = {50, 50, 50, 50, 60, 60, 60, 60, 61, 62, 62, 62, 90, 90, 90, 90};
    for (bool vertical : {false, true})
        for (int32_t filterSize : {1, 2, 3})
        {
            Plane_ a(vertical, first), b(vertical, second), singleA(vertical, first),
                singleB(vertical, second);
            ZelVp9DeblockEdgeKernel* single =
                vertical ? ZelVp9DeblockVerticalEdge_C : ZelVp9DeblockHorizontalEdge_C;
            single(8, singleA.Edge(), Plane_::kStride, filterSize, 4, 60, 2, 0, 0, 0);
            single(8, singleB.Edge(), Plane_::kStride, filterSize, 4, 60, 2, 0, 0, 0);
            const auto& forms =
                vertical ? ZelVp9DeblockVerticalEdgeDual8_Forms : ZelVp9DeblockHorizontalEdgeDual8_Forms;
            ZelVp9ForEachForm(forms,
                              [&](const char* form, ZelVp9DeblockDual8Kernel* k)
                              {
                                  Plane_ x = a, y = b;
                                  k(filterSize, x.Edge(), y.Edge(), Plane_::kStride, 4, 60, 2);
                                  EXPECT_EQ(singleA.bytes, x.bytes)
                                      << forms.name << " " << form << " size " << filterSize;
                                  EXPECT_EQ(singleB.bytes, y.bytes)
                                      << forms.name << " " << form << " size " << filterSize;
                              });
        }
}

/* Thresholds within the ranges where the forms agree, mostly at the driver's values, with random
   upper bits. */
struct Thresholds_
{
    uint32_t limit, blimit, thresh;
};

Thresholds_ RandomThresholds_(ZelKernelRandom& rng)
{
    const bool driver = rng.Range(0, 3) != 0;
    return {driver ? rng.Range(1, 63) : rng.Range(0, 126), driver ? rng.Range(0, 193) : rng.Range(0, 254),
            driver ? rng.Range(0, 3) : rng.Range(0, 127)};
}

uint32_t UpperBits_(ZelKernelRandom& rng, uint32_t value)
{
    return value | (rng.Next() << 8);
}

/* A line whose steps lie near the thresholds, so that the mask, hev, flat and flat2 go both ways. */
void WriteLine_(ZelKernelRandom& rng, const Thresholds_& t, uint8_t* s, ptrdiff_t step)
{
    auto signedStep = [&](int magnitude) { return rng.Coin() ? magnitude : -magnitude; };
    auto near = [&](int limit)
    {
        switch (rng.Range(0, 7))
        {
        case 0:
        case 1:
            return 0;
        case 2:
            return signedStep(1);
        case 3:
            return signedStep(limit);
        case 4:
            return signedStep(limit + 1);
        case 5:
            return signedStep(static_cast<int>(t.thresh) + static_cast<int>(rng.Range(0, 1)));
        default:
            return signedStep(static_cast<int>(rng.Range(0, limit)));
        }
    };
    auto clip = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    int line[16];
    line[7] = static_cast<int>(rng.Range(0, 255));
    const int jump = rng.Coin() ? static_cast<int>(t.blimit) / 2 + static_cast<int>(rng.Range(0, 4)) - 2
                                : static_cast<int>(rng.Range(0, 3));
    line[8] = clip(line[7] + signedStep(jump));
    for (int k = 1; k < 8; ++k)
    {
        const int limit = k < 4 ? static_cast<int>(t.limit) : 1;
        line[7 - k] = clip(line[8 - k] + near(limit));
        line[8 + k] = clip(line[7 + k] + near(limit));
    }
    for (int k = 0; k < 16; ++k)
        s[(k - 8) * step] = static_cast<uint8_t>(line[k]);
}

void EdgeTrial_(const char* name, const char* form, ZelVp9DeblockEdgeKernel* c, ZelVp9DeblockEdgeKernel* v,
                bool vertical, int32_t filterSize, uint32_t count, ZelKernelRandom& rng)
{
    const int32_t stride = vertical ? static_cast<int32_t>(rng.Range(16, 40)) : ZelKernelPitch_(rng, 16, 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16, stride, 16, 1)};
    const Thresholds_ a = RandomThresholds_(rng), b = rng.Coin() ? a : RandomThresholds_(rng);
    const ptrdiff_t edge = vertical ? 8 : 8 * static_cast<ptrdiff_t>(stride);
    for (int i = 0; i < 16; ++i)
        WriteLine_(rng, i >= 8 && count == 16 ? b : a,
                   areas[0].Origin() + edge + (vertical ? i * static_cast<ptrdiff_t>(stride) : i),
                   vertical ? 1 : stride);
    const uint32_t la = UpperBits_(rng, a.limit), ba = UpperBits_(rng, a.blimit),
                   ta = UpperBits_(rng, a.thresh);
    const uint32_t lb = UpperBits_(rng, b.limit), bb = UpperBits_(rng, b.blimit),
                   tb = UpperBits_(rng, b.thresh);
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({count, stride, filterSize, a.limit, a.blimit, a.thresh, b.limit,
                                          b.blimit, b.thresh}),
                     [&](ZelVp9DeblockEdgeKernel* k, std::vector<ZelKernelArea>& x)
                     { k(count, x[0].Origin() + edge, stride, filterSize, la, ba, ta, lb, bb, tb); });
}

void DualTrial_(const char* name, const char* form, ZelVp9DeblockDual8Kernel* c, ZelVp9DeblockDual8Kernel* v,
                bool vertical, int32_t filterSize, ZelKernelRandom& rng)
{
    const int32_t stride = vertical ? static_cast<int32_t>(rng.Range(16, 40)) : ZelKernelPitch_(rng, 8, 40);
    std::vector<ZelKernelArea> areas = {ZelKernelArea(rng, 16, stride, 16, 1),
                                        ZelKernelArea(rng, 16, stride, 16, 1)};
    const Thresholds_ t = RandomThresholds_(rng);
    const ptrdiff_t edge = vertical ? 8 : 8 * static_cast<ptrdiff_t>(stride);
    for (ZelKernelArea& area : areas)
        for (int i = 0; i < 8; ++i)
            WriteLine_(rng, t, area.Origin() + edge + (vertical ? i * static_cast<ptrdiff_t>(stride) : i),
                       vertical ? 1 : stride);
    ZelKernelCompare(
        name, form, areas, c, v, ZelKernelArguments_({stride, filterSize, t.limit, t.blimit, t.thresh}),
        [&](ZelVp9DeblockDual8Kernel* k, std::vector<ZelKernelArea>& x)
        { k(filterSize, x[0].Origin() + edge, x[1].Origin() + edge, stride, t.limit, t.blimit, t.thresh); });
}

/* Every form, every filter size and count 0 to 16 (13 runs an 8- and a 4-position piece and the
   portable form for the last position, 3 only the portable form, 16 one piece: the AVX2 form's own). */
TEST(ZelVp9Deblock, SimdFormsEqualThePortableForms)
{
    ZelVp9KernelsStarted started;
    ASSERT_TRUE(started.ok);
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    if ((features & ZEL_VIDEO_KERNEL_SSE41) == 0)
        GTEST_SKIP() << "no SSE4.1";
    ZelKernelRandom rng;
    SCOPED_TRACE("QUILO_KERNEL_SEED=" + std::to_string(rng.Seed()));
    for (bool vertical : {false, true})
    {
        const auto& edge = vertical ? ZelVp9DeblockVerticalEdge_Forms : ZelVp9DeblockHorizontalEdge_Forms;
        const auto& dual =
            vertical ? ZelVp9DeblockVerticalEdgeDual8_Forms : ZelVp9DeblockHorizontalEdgeDual8_Forms;
        for (int32_t filterSize = 1; filterSize <= 3; ++filterSize)
        {
            for (uint32_t v = 0; v < edge.variantCount; ++v)
            {
                if ((edge.variants[v].features & features) != edge.variants[v].features)
                    continue;
                for (uint32_t count = 0; count <= 16; ++count)
                    for (int t = 0; t < (count == 16 ? 96 : 24) && !HasFatalFailure(); ++t)
                        EdgeTrial_(edge.name, edge.variants[v].form, edge.portable, edge.variants[v].function,
                                   vertical, filterSize, count, rng);
            }
            for (int t = 0; t < 96 && !HasFatalFailure(); ++t)
                DualTrial_(dual.name, dual.variants[0].form, dual.portable, dual.variants[0].function,
                           vertical, filterSize, rng);
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
