#include "codecs/VP9/ZelVp9EncVarianceSplit.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* One superblock of a picture of the given size, every sample from fill(x, y). */
template <class Fill>
ZelVp9EncSplitMap Split_(uint32_t width, uint32_t height, uint32_t qIndex, Fill fill)
{
    std::vector<uint8_t> luma(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            luma[y * width + x] = fill(x, y);
    ZelVp9EncoderSLyr layer;
    memset(&layer, 0, sizeof(layer));
    layer.source.luma = luma.data();
    layer.source.lumaStride = int32_t(width);
    layer.source.width = width;
    layer.source.height = height;
    ZelVp9EncTile tile;
    memset(&tile, 0, sizeof(tile));
    ZelVp9EncTileJob job;
    memset(&job, 0, sizeof(job));
    job.tile = &tile;
    ZelVp9EncSplitMap map;
    memset(&map, 0xCC, sizeof(map));
    ZelVp9EncVarianceSplit_(&layer, &job, &map, qIndex);
    return map;
}

/* The blocks of a map as text in Z order: "32" per 32x32 block, "16" per 16x16, "8" or "4" per 8x8 cell
   (4 when it is four 4x4 blocks). */
void Describe_(const ZelVp9EncSplitMap& map, uint32_t col, uint32_t row, uint32_t cells, std::string* out)
{
    const uint32_t at = row * 8 + col;
    const uint32_t depth = cells == 4 ? 1 : cells == 2 ? 2 : 3;
    if (map.depth[at] == depth || cells == 1)
    {
        *out += cells == 4 ? "32 " : cells == 2 ? "16 " : map.sub8x8[at] ? "4 " : "8 ";
        return;
    }
    const uint32_t half = cells / 2;
    for (uint32_t k = 0; k < 4; ++k)
        Describe_(map, col + (k & 1) * half, row + (k >> 1) * half, half, out);
}

std::string Describe_(const ZelVp9EncSplitMap& map)
{
    std::string out;
    for (uint32_t k = 0; k < 4; ++k)
        Describe_(map, (k & 1) * 4, (k >> 1) * 4, 4, &out);
    return out;
}

TEST(ZelVp9EncVarianceSplit, PartitionsBySpreadOfTheMeans)
{
    const auto flat = [](uint32_t, uint32_t) { return uint8_t(128); };
    struct Case
    {
        const char* name;
        uint32_t width, height, qIndex;
        uint8_t (*fill)(uint32_t, uint32_t);
        const char* expected;
    } cases[] = {
        {"flat", 64, 64, 0, flat, "32 32 32 32 "},
        /* one 4x4 mean off in the first quadrant: its 16x16 test passes at a coarse step, the 32x32 one
           (scaled by 16384) does not */
        {"one mean off", 64, 64, 255, [](uint32_t x, uint32_t y) { return uint8_t(x < 4 && y < 4 ? 140 : 128); },
         "16 16 16 16 32 32 32 "},
        /* the same at q index 0 (step 4: T5 20, T80 320): that 16x16 block splits, and the cell holding the
           odd mean ((144 - 36) x 4 > 320) becomes four 4x4 blocks */
        {"one mean off, fine step", 64, 64, 0,
         [](uint32_t x, uint32_t y) { return uint8_t(x < 4 && y < 4 ? 140 : 128); }, "4 8 8 8 16 16 16 32 32 32 "},
        /* a smaller step off ((9 - 2) x 4 <= 320) keeps the cell whole */
        {"small mean off, fine step", 64, 64, 0,
         [](uint32_t x, uint32_t y) { return uint8_t(x < 4 && y < 4 ? 131 : 128); }, "8 8 8 8 16 16 16 32 32 32 "},
        /* a cell of strongly varied means at q index 0 becomes four 4x4 blocks */
        {"varied cell", 64, 64, 0,
         [](uint32_t x, uint32_t y) { return uint8_t(x < 8 && y < 8 && ((x ^ y) & 4) ? 250 : 128); },
         "4 8 8 8 16 16 16 32 32 32 "},
        /* the last 16x16 column reaches one sample beyond the picture's right edge: always 8x8 cells */
        {"right edge", 63, 64, 255, flat, "32 16 8 8 8 8 16 8 8 8 8 32 16 8 8 8 8 16 8 8 8 8 "},
        /* flat 16x16 blocks of far apart means: the quadrant's scaled variance passes 2^31 and still splits */
        {"far apart 16x16", 64, 64, 255,
         [](uint32_t x, uint32_t y) { return uint8_t((((x >> 4) ^ (y >> 4)) & 1) ? 255 : 0); },
         "16 16 16 16 16 16 16 16 16 16 16 16 16 16 16 16 "},
    };
    for (const Case& k : cases)
    {
        const ZelVp9EncSplitMap map = Split_(k.width, k.height, k.qIndex, k.fill);
        EXPECT_EQ(Describe_(map), k.expected) << k.name;
        for (uint32_t cell = 0; cell < 64; ++cell)
            EXPECT_NE(map.depth[cell], 0xCC) << k.name << " " << cell;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
