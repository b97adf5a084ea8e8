/*
 * Checks the tile pattern table and the layouts computed from it. One test walks the patterns for
 * 1 to 32 tiles and proves their geometry cell by cell; the others call the compute functions and
 * compare the rectangles with known ones or with general rules such as staying inside the window
 * and not overlapping. MakeLayout gives most of them a 16:9 layout, and Overlap is the shared test
 * for tiles that collide. No state passes from one test to the next.
 */
#include "Zel/Os/ZelTileLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The one tolerance value fills two neighbouring arguments, so a test can't set them apart through
// this helper.
ZelTileLayout MakeLayout(uint32_t tolerance, ZelBool orientation = ZEL_FALSE)
{
    ZelTileLayout layout;
    ZelTileLayoutConstruct(&layout, 16, 9, tolerance, tolerance, ZEL_TRUE, orientation, ZEL_TRUE,
                           ZelAllocatorGetDefault());
    return layout;
}

// Right and bottom edges are exclusive, so tiles that share an edge don't overlap: with {0, 0,
// 800, 450} and {800, 0, 1600, 450} the test 800 < 800 fails.
bool Overlap(const ZelRectangle& a, const ZelRectangle& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

TEST(TileLayoutTest, PatternTableKeepsItsRules)
{
    // Entry n - 1 is the number of patterns for n tiles. The entries add up to 517, the total
    // checked at the end, so a change to the table needs both updated.
    const uint32_t expected[] = {1, 1, 3, 5, 12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 32,
                                 13, 12, 9,  6,  6,  7,  10, 8, 6,  9,  7,  12, 9,  5,  6,  8};
    uint32_t total = 0, full = 0, asIsOnlyNotFull = 0, bothNotFull = 0, asIsOnlyFull = 0;
    for (uint32_t n = 1; n <= 32; ++n)
    {
        uint32_t count;
        const ZelTileLayoutPattern* patterns = ZelTileLayoutGetPatterns(n, &count);
        ASSERT_EQ(count, expected[n - 1]) << n;
        for (uint32_t i = 0; i < count; ++i)
        {
            const ZelTileLayoutPattern& pt = patterns[i];
            // One counter per grid cell. A tile raises each cell it covers and expects to find 0
            // there, so a second tile on the same cell fails at that cell.
            std::vector<int> grid(pt.columns * pt.rows, 0);
            uint32_t area = 0;
            for (uint32_t k = 0; k < n; ++k)
            {
                const ZelTileLayoutCell& c = pt.cells[k];
                ASSERT_LE(c.x + c.size, pt.columns) << n << "/" << i;
                ASSERT_LE(c.y + c.size, pt.rows) << n << "/" << i;
                if (k > 0)
                {
                    // Sizes may stay equal or fall along the list but not rise, so the first cells
                    // of a pattern are its largest.
                    ASSERT_LE(c.size, pt.cells[k - 1].size) << n << "/" << i;
                }
                for (uint32_t y = c.y; y < c.y + c.size; ++y)
                    for (uint32_t x = c.x; x < c.x + c.size; ++x)
                        ASSERT_EQ(grid[y * pt.columns + x]++, 0) << "overlap in " << n << "/" << i;
                area += c.size * c.size;
            }
            // Overlaps are ruled out by now, so the summed tile area equals the grid area exactly
            // when no cell is left empty. The flag has to agree in both directions.
            EXPECT_EQ(area == pt.columns * pt.rows, pt.fullGrid != 0) << n << "/" << i;
            // This adds the flag itself, so the total below holds only if the flag is stored as 1
            // and not as some other non-zero value.
            full += pt.fullGrid;
            asIsOnlyNotFull += !pt.fullGrid && pt.allowedAsIs && !pt.allowedTransposed;
            bothNotFull += !pt.fullGrid && pt.allowedAsIs && pt.allowedTransposed;
            asIsOnlyFull += pt.fullGrid && pt.allowedAsIs && !pt.allowedTransposed;
            ++total;
        }
    }
    EXPECT_EQ(total, 517u);
    EXPECT_EQ(full, 478u);
    EXPECT_EQ(asIsOnlyNotFull, 10u);
    // 478 full patterns plus these 10 and 29 make 517, which means that each pattern with empty
    // cells is allowed as it is.
    EXPECT_EQ(bothNotFull, 29u);
    EXPECT_EQ(asIsOnlyFull, 1u);
}

struct LayoutCase
{
    // The primary count covers leading tiles: with n = 3 and primary = 1 the first tile is the
    // large one.
    uint32_t n, primary, width, height;
    std::vector<ZelRectangle> tiles;
    // Tiles of equal size share a group number in these cases: the large tile gets 0 and the two
    // small ones 1.
    std::vector<uint32_t> groups;
};

TEST(TileLayoutTest, ComputesTheKnownLayouts)
{
    const LayoutCase cases[] = {
        {1, 0, 1600, 900, {{0, 0, 1600, 900}}, {0}},
        {1, 0, 1600, 1200, {{0, 150, 1600, 1050}}, {0}}, /* letterboxed */
        {2, 0, 1600, 450, {{0, 0, 800, 450}, {800, 0, 1600, 450}}, {0, 0}},
        /* one primary: the large tile with two small ones beats the row of three */
        {3, 1, 1200, 450, {{0, 0, 800, 450}, {800, 0, 1200, 225}, {800, 225, 1200, 450}}, {0, 1, 1}},
        {4, 0, 1600, 900, {{0, 0, 800, 450}, {800, 0, 1600, 450}, {0, 450, 800, 900}, {800, 450, 1600, 900}},
         {0, 0, 0, 0}},
    };
    ZelTileLayout layout = MakeLayout(0);
    for (const LayoutCase& c : cases)
    {
        std::vector<ZelRectangle> tiles(c.n);
        std::vector<uint32_t> groups(c.n);
        // The assertion ends the test on a refusal, so the loop below doesn't compare rectangles
        // that were not filled in.
        ASSERT_TRUE(ZelTileLayoutCompute(&layout, c.n, c.primary, c.width, c.height, tiles.data(), groups.data()));
        for (uint32_t i = 0; i < c.n; ++i)
        {
            EXPECT_EQ(tiles[i].left, c.tiles[i].left) << c.n << " tile " << i;
            EXPECT_EQ(tiles[i].top, c.tiles[i].top) << c.n << " tile " << i;
            EXPECT_EQ(tiles[i].right, c.tiles[i].right) << c.n << " tile " << i;
            EXPECT_EQ(tiles[i].bottom, c.tiles[i].bottom) << c.n << " tile " << i;
        }
        EXPECT_EQ(groups, c.groups) << c.n;
    }
}

TEST(TileLayoutTest, EveryCountFitsWithoutOverlapInWideAndTallWindows)
{
    const uint32_t sizes[][2] = {{1920, 1080}, {720, 1280}, {3840, 1000}, {333, 777}};
    for (ZelBool orientation : {ZEL_FALSE, ZEL_TRUE})
    {
        ZelTileLayout layout = MakeLayout(20, orientation);
        for (auto& size : sizes)
            for (uint32_t n = 1; n <= 32; ++n)
                for (uint32_t primary : {0u, 1u, 2u, n})
                {
                    // For small n the list includes primary counts above the tile count, such as 2
                    // for one tile, and the call must still succeed.
                    std::vector<ZelRectangle> tiles(n);
                    // The group output is optional: null is passed here and the call must still
                    // return true.
                    ASSERT_TRUE(ZelTileLayoutCompute(&layout, n, primary, size[0], size[1], tiles.data(), nullptr));
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        EXPECT_GE(tiles[i].left, 0);
                        EXPECT_GE(tiles[i].top, 0);
                        EXPECT_LE(tiles[i].right, (int32_t)size[0]);
                        EXPECT_LE(tiles[i].bottom, (int32_t)size[1]);
                        EXPECT_LT(tiles[i].left, tiles[i].right) << n;
                        for (uint32_t j = 0; j < i; ++j)
                            EXPECT_FALSE(Overlap(tiles[i], tiles[j])) << n << ": " << i << " and " << j;
                    }
                }
    }
}

/* A wall of displays: the fit's and the score's products pass 32 bits beyond about 64,000 pixels. A
   window a hundred times a small one offers every small layout scaled, so its best primary tile is no
   smaller than the small best's scaled, and its tiles stay inside and apart. */
TEST(TileLayoutTest, AHugeWindowGetsAtLeastTheSmallLayoutScaled)
{
    ZelTileLayout layout = MakeLayout(20, ZEL_FALSE);
    // The sides are converted before they are multiplied, because 192000 x 108000 is about 2.07e10
    // and doesn't fit in 32 bits.
    const auto area = [](const ZelRectangle& r)
    { return double(r.right - r.left) * double(r.bottom - r.top); };
    // Rates a layout by its last primary tile plus a tenth of the last tile. For 1200 x 450 with
    // three tiles and one primary that is 360000 + 90000 / 10 = 369000. With no primary, or a
    // count beyond the tiles, the last tile alone counts.
    const auto worth = [&](const std::vector<ZelRectangle>& tiles, uint32_t primary)
    {
        const size_t p = primary != 0 && primary <= tiles.size() ? primary - 1 : tiles.size() - 1;
        return area(tiles[p]) + (p + 1 < tiles.size() ? area(tiles.back()) / 10 : 0);
    };
    for (auto size : {std::pair<int32_t, int32_t>{1920, 1080}, {1080, 1920}})
        for (uint32_t n = 1; n <= 32; ++n)
            for (uint32_t primary : {0u, 1u})
            {
                std::vector<ZelRectangle> small(n), huge(n);
                ASSERT_TRUE(ZelTileLayoutCompute(&layout, n, primary, size.first, size.second, small.data(),
                                                 nullptr));
                ASSERT_TRUE(ZelTileLayoutCompute(&layout, n, primary, 100 * size.first, 100 * size.second,
                                                 huge.data(), nullptr));
                // Sides a hundred times longer give 10,000 times the area. The one percent below
                // that leaves room for rounding to whole pixels.
                EXPECT_GE(worth(huge, primary), 0.99e4 * worth(small, primary)) << n << " " << primary;
                for (uint32_t i = 0; i < n; ++i)
                {
                    EXPECT_GE(huge[i].left, 0);
                    EXPECT_GE(huge[i].top, 0);
                    EXPECT_LE(huge[i].right, 100 * size.first);
                    EXPECT_LE(huge[i].bottom, 100 * size.second);
                    for (uint32_t j = 0; j < i; ++j)
                        EXPECT_FALSE(Overlap(huge[i], huge[j])) << n << ": " << i << " and " << j;
                }
            }
}

TEST(TileLayoutTest, NoTilesOrTooManyIsRefused)
{
    ZelTileLayout layout = MakeLayout(0);
    // Recognisable values, so that a refused call that still writes to its output is noticed.
    ZelRectangle sentinel = {1, 2, 3, 4};
    EXPECT_FALSE(ZelTileLayoutCompute(&layout, 0, 0, 100, 100, &sentinel, nullptr));
    EXPECT_EQ(sentinel.left, 1);
    EXPECT_EQ(sentinel.bottom, 4);
    // The array has room for all 33 tiles, so the refusal must come from the count and not from
    // the buffer.
    std::vector<ZelRectangle> tiles(33);
    EXPECT_FALSE(ZelTileLayoutCompute(&layout, 33, 0, 100, 100, tiles.data(), nullptr));
}

TEST(TileLayoutTest, InRectMovesOrMirrorsTheTiles)
{
    ZelTileLayout layout = MakeLayout(0);
    const ZelRectangle area = {10, 20, 210, 120}; /* 200 x 100: one 16:9 tile of 177 x 100 */
    ZelRectangle down, up, plain;
    uint32_t group;
    ASSERT_TRUE(ZelTileLayoutCompute(&layout, 1, 0, 200, 100, &plain, &group));
    ASSERT_TRUE(ZelTileLayoutComputeInRect(&layout, 1, 0, &area, ZEL_FALSE, &down, &group));
    ASSERT_TRUE(ZelTileLayoutComputeInRect(&layout, 1, 0, &area, ZEL_TRUE, &up, &group));
    EXPECT_EQ(down.left, plain.left + 10);
    EXPECT_EQ(down.top, plain.top + 20);
    EXPECT_EQ(up.left, down.left);
    // Mirroring measures from the area's bottom edge at 120: the tile's old bottom becomes its top
    // and its old top becomes its bottom. Left and right only shift by 10.
    EXPECT_EQ(up.top, 120 - plain.bottom);
    EXPECT_EQ(up.bottom, 120 - plain.top);

    /* a 2:1 tile shape so that the tile is {0, 0, 100, 50} in the 200 x 100 area's upper half */
    ZelTileLayoutConstruct(&layout, 2, 1, 0, 0, ZEL_TRUE, ZEL_FALSE, ZEL_TRUE, ZelAllocatorGetDefault());
    ZelRectangle two[2];
    // 200 x 50 holds two 100 x 50 tiles in a single row, so mirroring leaves them in place and the
    // first tile must still come out on the left.
    const ZelRectangle wide = {10, 20, 210, 70};
    ASSERT_TRUE(ZelTileLayoutComputeInRect(&layout, 2, 0, &wide, ZEL_TRUE, two, nullptr));
    EXPECT_EQ(two[0].left, 10);
    EXPECT_EQ(two[0].top, 20);
    EXPECT_EQ(two[0].right, 110);
    EXPECT_EQ(two[0].bottom, 70);
}

} // namespace QUILO_UNITY_ID
} // namespace
