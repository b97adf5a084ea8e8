/*
 * Decides how a 64x64 superblock is divided by measuring how much its 4x4 luma means vary against
 * limits that grow with the quantiser step. Sums and squared sums are gathered per 8x8 cell, then
 * added up to 16x16 blocks and 32x32 quadrants, so the pixels are read once. Depths are written
 * from small blocks to large, and a quadrant is merged only when none of its 16x16 blocks was
 * split.
 */
#include "codecs/VP9/ZelVp9EncVarianceSplit.h"

#include "codecs/VP9/ZelVp9InvTransformKernels.h"

#include <string.h>

void ZelVp9EncVarianceSplit_(const ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9EncSplitMap* map,
                             uint32_t qIndex)
{
    const ZelPaddedImage* source = &sLyr->source;
    const int32_t q = int32_t(ZelVp9AcQLookup[qIndex & 255]);
    // These are 5q and 80q: a step of 40 gives limits of 200 and 3200.
    const int32_t t5 = (q * 20) >> 2, t80 = 80 * q;
    const uint32_t x0 = 64u * job->tile->sbCol, y0 = 64u * job->tile->sbRow;
    const uint32_t width = source->width, height = source->height;
    /* per 8x8 cell: the sums of its four 4x4 means (less 128) and of their squares */
    int32_t m8[64], p8[64];
    for (uint32_t cell = 0; cell < 64; ++cell)
    {
        m8[cell] = p8[cell] = 0;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t x = x0 + 8 * (cell & 7) + 4 * (k & 1), y = y0 + 8 * (cell >> 3) + 4 * (k >> 1);
            if (x + 3 >= width || y + 3 >= height)
                continue; /* reaching outside: a = 0 */
            int32_t sum = 0;
            for (uint32_t r = 0; r < 4; ++r)
            {
                const uint8_t* row = source->luma + ptrdiff_t(y + r) * source->lumaStride + x;
                sum += row[0] + row[1] + row[2] + row[3];
            }
            // The rounded mean less 128 lies in -128..127, which keeps the squares and their sums
            // small enough for 32 bits.
            const int32_t a = ((sum + 8) >> 4) - 128;
            m8[cell] += a;
            p8[cell] += a * a;
        }
    }
    memset(map->depth, 0, sizeof(map->depth));
    memset(map->sub8x8, 0, sizeof(map->sub8x8));
    bool split32[4] = {};
    int32_t m16[16], p16[16];
    for (uint32_t b = 0; b < 16; ++b)
    {
        // Cells are numbered in rows of eight, so block 5 (bx 1, by 1) starts at cell 18 and
        // covers 18, 19, 26 and 27.
        const uint32_t bx = b & 3, by = b >> 2, first = 16 * by + 2 * bx;
        const uint32_t cells[4] = {first, first + 1, first + 8, first + 9};
        m16[b] = p16[b] = 0;
        for (uint32_t c : cells)
        {
            m16[b] += m8[c];
            p16[b] += p8[c];
        }
        // A block that crosses the picture's edge is split whatever its variance.
        const bool inside = x0 + 16 * bx + 15 < width && y0 + 16 * by + 15 < height;
        // Sixteen means are involved, so the squared sum is divided by 16. With a limit of 200, a
        // squared deviation of 12 passes (192) and 13 does not (208).
        if (inside && (p16[b] - ((m16[b] * m16[b]) >> 4)) * 16 <= t5)
        {
            map->depth[first] = 2;
            continue;
        }
        // One split block is enough to rule out a 32x32 block for its quadrant.
        split32[(by >> 1) * 2 + (bx >> 1)] = true;
        for (uint32_t c : cells)
        {
            map->depth[c] = 3;
            // Four means here: with a limit of 3200 the cell stays whole up to a squared deviation
            // of 800, and above that it is marked 2.
            map->sub8x8[c] = (p8[c] - ((m8[c] * m8[c]) >> 2)) * 4 <= t80 ? 0 : 2;
        }
    }
    for (uint32_t quadrant = 0; quadrant < 4; ++quadrant)
    {
        if (split32[quadrant])
            continue;
        const uint32_t qx = quadrant & 1, qy = quadrant >> 1;
        int32_t m32 = 0, p32 = 0;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t b = (2 * qy + (k >> 1)) * 4 + 2 * qx + (k & 1);
            m32 += m16[b];
            p32 += p16[b];
        }
        /* 64-bit: a varied quadrant's scaled variance passes 2^31 and must not wrap to a small one; else
           the 16x16 entries of the blocks stand */
        if (int64_t(p32 - ((m32 * m32) >> 6)) * 16384 <= t5)
            map->depth[32 * qy + 4 * qx] = 1;
    }
}
