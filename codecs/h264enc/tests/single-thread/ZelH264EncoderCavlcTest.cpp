/* The CAVLC residual writer: the pinned bit strings, and random blocks of every kind read back through
   the decoder's residual reader, restricted scan ranges and the interleaved 8x8 sub-blocks included. */
#include "codecs/h264enc/ZelH264EncoderCavlc.h"
#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264Cavlc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

std::string BitText_(const ZelBitstream& bs)
{
    std::string text;
    for (uint32_t i = 0; i < bs.bitPos; ++i)
        text += (bs.data[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return text;
}

/* A 4x4 block (stride 4) with the given levels at the given scan positions, written with nC 0. */
std::string Written_(std::vector<std::pair<uint32_t, int16_t>> levels)
{
    static const uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    int16_t block[16] = {};
    for (const auto& [scan, v] : levels)
        block[kZigzag[scan]] = v;
    uint8_t data[64] = {};
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, data, sizeof(data));
    uint8_t total;
    const uint32_t bits =
        ZelPutResidualBlockCavlc(&bs, block, 4, 0, 15, 16, 0, 0, 0, 0, &total, ZEL_FALSE, 0);
    EXPECT_EQ(bits, bs.bitPos);
    EXPECT_EQ(levels.size(), total);
    return BitText_(bs);
}

TEST(ZelH264EncoderCavlc, PinnedBlocks)
{
    EXPECT_EQ("0101", Written_({{0, 1}}));
    EXPECT_EQ("011010", Written_({{2, -1}}));
    const std::string six = Written_({{0, 5}, {1, 3}, {2, -2}, {3, 1}, {4, 1}, {5, 1}});
    EXPECT_EQ(31u, six.size());
    EXPECT_EQ("00000100"
              "000"
              "0001"
              "0010"
              "000010"
              "000001",
              six);
    /* 40 alone: coeff_token 000101, prefix 15, suffix 46 in 12 bits, total_zeros 1. */
    EXPECT_EQ("000101"
              "0000000000000001"
              "000000101110"
              "1",
              Written_({{0, 40}}));
    /* 3000 alone: level_prefix 16 and the 13-bit suffix 1870. */
    EXPECT_EQ("000101"
              "00000000000000001"
              "0011101001110"
              "1",
              Written_({{0, 3000}}));
}

/* A block written after any number of bits keeps them, is the same bit string as alone, and leaves the
   rest of its last byte 0 over whatever the buffer held. */
TEST(ZelH264EncoderCavlc, BlocksAfterAnyBitOffset)
{
    static const uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    int16_t dense[16], empty[16] = {};
    for (uint32_t i = 0; i < 16; ++i)
        dense[kZigzag[i]] = int16_t(i % 3 == 0 ? 3000 - 7 * int32_t(i) : i % 2 ? -1 : 40);
    for (const int16_t* block : {static_cast<const int16_t*>(dense), static_cast<const int16_t*>(empty)})
    {
        uint8_t data[128] = {};
        ZelBitstream alone;
        ZelBitstreamConstruct(&alone, data, sizeof(data));
        uint8_t total;
        ZelPutResidualBlockCavlc(&alone, block, 4, 0, 15, 16, 1, 0, 0, 0, &total, ZEL_FALSE, 0);
        const std::string text = BitText_(alone);
        for (uint32_t offset = 0; offset < 8; ++offset)
        {
            uint8_t buffer[128];
            memset(buffer, 0xFF, sizeof(buffer));
            ZelBitstream bs;
            ZelBitstreamConstruct(&bs, buffer, sizeof(buffer));
            ZelBitWriterPutBits(&bs, 0x55u >> (8 - offset), offset);
            const std::string prefix = BitText_(bs);
            const uint32_t bits =
                ZelPutResidualBlockCavlc(&bs, block, 4, 0, 15, 16, 1, 0, 0, 0, &total, ZEL_FALSE, 0);
            EXPECT_EQ(text.size(), bits) << offset;
            EXPECT_EQ(prefix + text, BitText_(bs)) << offset;
            EXPECT_EQ(bs.bitPos / 8, bs.bytePos);
            EXPECT_EQ(int32_t(bs.bitPos % 8), bs.bitOffset);
            if (bs.bitOffset != 0)
                EXPECT_EQ(0, buffer[bs.bytePos] & (0xFF >> bs.bitOffset)) << offset;
        }
    }
}

/* Codes the reader accepts but the standard leaves unassigned are never sent: an empty block at nC >= 8
   is 000011, and 13 levels with one trailing one at nC 0 start with fourteen zeros and a 1. */
TEST(ZelH264EncoderCavlc, OnlyAssignedCoeffTokens)
{
    uint8_t data[64] = {};
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, data, sizeof(data));
    int16_t block[16] = {};
    uint8_t total;
    ZelPutResidualBlockCavlc(&bs, block, 4, 0, 15, 16, 3, 0, 0, 0, &total, ZEL_FALSE, 0);
    EXPECT_EQ("000011", BitText_(bs));
    for (int16_t& v : block)
        v = 5;
    block[15] = 1;
    block[14] = block[13] = block[12] = 0;
    ZelBitstreamConstruct(&bs, data, sizeof(data));
    ZelPutResidualBlockCavlc(&bs, block, 4, 0, 15, 16, 0, 0, 0, 0, &total, ZEL_FALSE, 0);
    EXPECT_EQ(13, total);
    EXPECT_EQ("000000000000001", BitText_(bs).substr(0, 15));
}

/* Random blocks through the decoder's reader: what it reads must be what was written. */
TEST(ZelH264EncoderCavlc, RandomBlocksReadBack)
{
    std::mt19937 rng(5);
    uint8_t data[512];
    for (int t = 0; t < 20000; ++t)
    {
        /* 0 4x4, 1 AC, 2 chroma DC, 3 8x8 sub-block, 4 a 4x4 block in an 8-wide quadrant */
        const uint32_t kind = rng() % 5;
        uint32_t start = kind == 1 ? 1 : 0, end = kind == 2 ? 3 : 15;
        const bool restrict = kind != 2 && rng() % 3 == 0;
        if (restrict)
        {
            start = rng() % 16;
            end = start + rng() % (16 - start);
            if (kind == 1 && start == 0)
                start = 1;
        }
        const uint32_t nC = kind == 2 ? 0 : uint32_t(rng() % 17);
        const uint32_t column = kind == 2 ? 4 : nC < 2 ? 0 : nC < 4 ? 1 : nC < 8 ? 2 : 3;
        const uint32_t n = kind == 3 ? 64 : kind == 4 ? 32 : 16;
        const int32_t stride = kind == 3 || kind == 4 ? 8 : kind == 2 ? 2 : 4;
        std::vector<int16_t> block(size_t(n), 0);
        const uint32_t density = rng() % 4, spread = rng() % 5 == 0 ? 4000 : rng() % 2 ? 3 : 40;
        for (int16_t& v : block)
            if (rng() % 4 < density)
                v = int16_t(int32_t(rng() % (2 * spread + 1)) - int32_t(spread));
        const uint32_t sub = rng() % 4;
        /* What the range carries: the written block with everything outside it cleared. */
        std::vector<int16_t> expected(size_t(n), 0);
        for (uint32_t i = start; i <= end && i < (kind == 2 ? 4u : 16u); ++i)
        {
            uint32_t raster;
            if (kind == 3)
                raster = ZelH264Zigzag8x8[4 * i + sub];
            else if (kind == 2)
                raster = i;
            else if (kind == 4)
                raster = ZelH264Zigzag4x4[i] / 4 * 8 + ZelH264Zigzag4x4[i] % 4;
            else
                raster = ZelH264Zigzag4x4[i];
            expected[raster] = block[raster];
        }
        const uint32_t remapMax = restrict ? end - start + 2 : 0,
                       remapT1 = restrict ? std::min(remapMax, 4u) : 0;
        memset(data, 0, sizeof(data));
        ZelBitstream w;
        ZelBitstreamConstruct(&w, data, sizeof(data));
        uint8_t written = 0, read = 0;
        const uint32_t bits = ZelPutResidualBlockCavlc(
            &w, block.data(), stride, start, end, kind == 2 ? 4 : 16, column, restrict ? std::min(nC, 7u) : 0,
            remapMax, remapT1, &written, kind == 3, sub);
        ZelBitstream r;
        ZelBitstreamConstruct(&r, data, sizeof(data));
        std::vector<int16_t> got(size_t(n), 0);
        const uint32_t consumed =
            ZelCavlcResidualBlock_(&r, got.data(), uint32_t(stride), start, end, kind == 2 ? 4 : 16, column,
                                   restrict ? std::min(nC, 7u) : 0, remapMax, remapT1, &read, kind == 3, sub);
        ASSERT_EQ(bits, consumed) << t << " kind " << kind << " range " << start << ".." << end << " nC "
                                  << nC;
        ASSERT_EQ(written, read) << t;
        ASSERT_EQ(expected, got) << t << " kind " << kind << " range " << start << ".." << end;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
