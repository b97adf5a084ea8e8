/*
 * Checks the constant VP9 tables: scan orders with their context neighbours, the choice of scan by
 * transform size and type, coefficient bands and default probabilities. Structural rules are
 * tested over whole tables, and single entries are then compared with known values. ZelVp9GetScan
 * is called both with and without its two output pointers, and both ways have to agree.
 */
#include "codecs/VP9/ZelVp9Tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Every scan visits each position once, and a position's context neighbours are decoded before it. */
TEST(ZelVp9Tables, ScansArePermutationsWithEarlierNeighbours)
{
    for (uint32_t size = 0; size < 4; ++size)
        for (uint32_t type = 0; type < 10; ++type)
        {
            const ZelVp9ScanOrder* order = ZelVp9GetScan(size, type, NULL, NULL);
            const int n = 4 << size;
            // Inverse of the scan: raster position to decode index, with -1 for a position not yet
            // visited. The range checks come before the lookup because scan[c] is used as an index
            // here.
            std::vector<int> position(n * n, -1);
            for (int c = 0; c < n * n; ++c)
            {
                ASSERT_GE(order->scan[c], 0);
                ASSERT_LT(order->scan[c], n * n);
                ASSERT_EQ(position[order->scan[c]], -1) << size << " " << type << " " << c;
                position[order->scan[c]] = c;
            }
            // Index 0 is left out since nothing is decoded before it. Entries 2c and 2c + 1 are
            // the two neighbours of index c, and the strict comparison also rejects a coefficient
            // that names itself.
            for (int c = 1; c < n * n; ++c)
                for (int k = 0; k < 2; ++k)
                    ASSERT_LT(position[order->neighbors[2 * c + k]], c) << size << " " << type << " " << c;
        }
}

TEST(ZelVp9Tables, ScanChoiceAndSpotValues)
{
    /* By intra mode: V, D117 and D63 scan by rows, H, D153 and D207 by columns, the others (and every
       32x32 block) by the default scan. */
    enum
    {
        kDefault,
        kRow,
        kColumn
    };
    const int kByMode[10] = {kDefault, kRow,    kColumn, kDefault, kDefault,
                             kRow,     kColumn, kColumn, kRow,     kDefault};
    for (uint32_t size = 0; size < 4; ++size)
    {
        const ZelVp9ScanOrder* dct = ZelVp9GetScan(size, 0, NULL, NULL);
        const ZelVp9ScanOrder* row = ZelVp9GetScan(size, 1, NULL, NULL);
        const ZelVp9ScanOrder* column = ZelVp9GetScan(size, 2, NULL, NULL);
        // At 32x32 the three types share one scan, so the pointers differ for the smaller sizes
        // only.
        if (size < 3)
        {
            EXPECT_NE(dct->scan, row->scan);
            EXPECT_NE(dct->scan, column->scan);
            EXPECT_NE(row->scan, column->scan);
        }
        for (uint32_t mode = 0; mode < 10; ++mode)
        {
            const int16_t* scan = NULL;
            const int16_t* neighbors = NULL;
            const ZelVp9ScanOrder* order = ZelVp9GetScan(size, mode, &scan, &neighbors);
            // The size test comes first because 32x32 overrides the mode. Pointers are compared,
            // not contents, so a mode has to return the shared table itself.
            const ZelVp9ScanOrder* want = size == 3 || kByMode[mode] == kDefault ? dct
                                          : kByMode[mode] == kRow                ? row
                                                                                 : column;
            EXPECT_EQ(want->scan, order->scan) << size << " " << mode;
            EXPECT_EQ(want->steps, order->steps) << size << " " << mode;
            EXPECT_EQ(want->scan, scan) << size << " " << mode;
            EXPECT_EQ(want->neighbors, neighbors) << size << " " << mode;
        }
    }
    // Raster positions in a 4x4 block, row x 4 + column: the column scan starts down the first
    // column (0, 4, 8), the row scan along the first row (0, 1).
    const int16_t default4x4[4] = {0, 4, 1, 5}, column4x4[4] = {0, 4, 8, 1}, row4x4[4] = {0, 1, 4, 2};
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_EQ(ZelVp9GetScan(0, 0, NULL, NULL)->scan[c], default4x4[c]);
        EXPECT_EQ(ZelVp9GetScan(0, 1, NULL, NULL)->scan[c], row4x4[c]);
        EXPECT_EQ(ZelVp9GetScan(0, 2, NULL, NULL)->scan[c], column4x4[c]);
        EXPECT_EQ(ZelVp9GetScan(0, 3, NULL, NULL)->scan[c], default4x4[c]);
    }
    for (uint32_t type = 1; type < 4; ++type)
        EXPECT_EQ(ZelVp9GetScan(3, type, NULL, NULL)->scan, ZelVp9GetScan(3, 0, NULL, NULL)->scan);
    EXPECT_EQ(ZelVp9GetScan(3, 0, NULL, NULL)->scan[1023], 1023);
    /* 4x4 default position 3 is raster 5: its neighbours are the one above (1) and to the left (4). */
    EXPECT_EQ(ZelVp9GetScan(0, 0, NULL, NULL)->neighbors[6], 1);
    EXPECT_EQ(ZelVp9GetScan(0, 0, NULL, NULL)->neighbors[7], 4);
    // Band 4 ends at scan index 20; from 21 up to the last index of a 32x32 block the band is 5.
    EXPECT_EQ(ZelVp9CoefBand8x8Plus[20], 4);
    EXPECT_EQ(ZelVp9CoefBand8x8Plus[21], 5);
    EXPECT_EQ(ZelVp9CoefBand8x8Plus[1023], 5);
}

TEST(ZelVp9Tables, ProbabilitiesInRange)
{
    const ZelVp9ProbContext& p = ZelVp9DefaultProbContext;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&p);
    const size_t coefBytes = sizeof(p.coef);
    // Starts behind the coefficients, which relies on coef being the first member. They are
    // checked separately below because band 0 uses three of its six contexts. A probability of 0
    // is not valid for the VP9 arithmetic decoder.
    for (size_t i = coefBytes; i < sizeof(p); ++i)
        EXPECT_NE(bytes[i], 0) << i;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 2; ++i)
            for (int r = 0; r < 2; ++r)
                for (int b = 0; b < 6; ++b)
                    for (int c = 0; c < (b == 0 ? 3 : 6); ++c)
                        for (int n = 0; n < 3; ++n)
                            EXPECT_NE(p.coef[t][i][r][b][c][n], 0);
    EXPECT_EQ(p.coef[0][0][0][0][0][0], 195);
    EXPECT_EQ(p.coef[3][1][1][5][5][2], 6);
    /* The model's rows grow with their first node's probability. */
    for (int row = 1; row < 255; ++row)
        EXPECT_GE(ZelVp9ParetoTable[row][0], ZelVp9ParetoTable[row - 1][0]);
    EXPECT_EQ(ZelVp9ParetoTable[254][7], 255);
    EXPECT_EQ(ZelVp9KfYModeProbs[9][9][8], 72);
    EXPECT_EQ(ZelVp9KfPartitionProbs[15][2], 3);
    EXPECT_EQ(ZelVp9CatProbs[5][13], 129);
}

} // namespace QUILO_UNITY_ID
} // namespace
