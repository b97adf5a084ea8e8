/* The CAVLC macroblock layer: the VLC code lists, restricted scan ranges with their token remapping,
   I_PCM, the QP update and P_8x8ref0 with the vectors computed while parsing. */
#include "codecs/H264/ZelH264Cavlc.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/H264/ZelH264DecoderModule.h"
#include "codecs/H264/tests/H264MbFixture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

using h264test::Bits;
using h264test::LayerFixture;

struct Block
{
    int16_t c[16] = {};
    uint8_t totalCoeff = 0;
    uint32_t bits = 0;
};

Block ReadBlock(const Bits& bits, uint32_t start, uint32_t end, uint32_t maxNumCoeff, uint32_t column,
                uint32_t nC, bool restricted)
{
    LayerFixture f(1, 1);
    f.SetBytes(bits.Bytes());
    Block b;
    const uint32_t r = end - start;
    b.bits = ZelCavlcResidualBlock_(&f.ctx.bs, b.c, maxNumCoeff == 4 ? 2 : 4, start, end, maxNumCoeff, column,
                                    nC, restricted ? r + 2 : 0, restricted ? (r + 2 < 4 ? r + 2 : 4) : 0,
                                    &b.totalCoeff, ZEL_FALSE, 0);
    return b;
}

/* The orderings of the nC 0..1, 2..3 and 4..7 columns that restricted ranges renumber, as the encoder
   must see them: (TrailingOnes, TotalCoeff). */
constexpr uint8_t kOrderings[3][61][2] = {
    {{1, 1},  {2, 2},  {3, 3},  {0, 1},  {1, 2},  {3, 4},  {2, 3},  {3, 5},  {0, 2},  {1, 3},  {2, 4},
     {3, 6},  {0, 3},  {1, 4},  {2, 5},  {3, 7},  {0, 4},  {1, 5},  {2, 6},  {3, 8},  {0, 5},  {1, 6},
     {2, 7},  {3, 9},  {0, 6},  {1, 7},  {2, 8},  {3, 10}, {0, 7},  {1, 8},  {2, 9},  {0, 8},  {0, 9},
     {1, 9},  {2, 10}, {3, 11}, {0, 10}, {1, 10}, {2, 11}, {3, 12}, {0, 11}, {1, 11}, {2, 12}, {3, 13},
     {0, 12}, {1, 12}, {2, 13}, {3, 14}, {1, 13}, {0, 13}, {1, 14}, {2, 14}, {3, 15}, {0, 14}, {1, 15},
     {2, 15}, {3, 16}, {0, 15}, {1, 16}, {2, 16}, {0, 16}},
    {{1, 1},  {2, 2},  {3, 3},  {3, 4},  {1, 2},  {3, 5},  {0, 1},  {1, 3},  {2, 3},  {3, 6},  {0, 2},
     {1, 4},  {2, 4},  {3, 7},  {0, 3},  {1, 5},  {2, 5},  {3, 8},  {0, 4},  {1, 6},  {2, 6},  {0, 5},
     {0, 6},  {1, 7},  {2, 7},  {3, 9},  {0, 7},  {1, 8},  {2, 8},  {3, 10}, {0, 8},  {1, 9},  {2, 9},
     {3, 11}, {0, 9},  {1, 10}, {2, 10}, {3, 12}, {0, 10}, {1, 11}, {2, 11}, {0, 11}, {0, 12}, {1, 12},
     {2, 12}, {3, 13}, {0, 13}, {1, 13}, {2, 13}, {3, 14}, {0, 14}, {2, 14}, {3, 15}, {1, 14}, {0, 15},
     {1, 15}, {2, 15}, {3, 16}, {0, 16}, {1, 16}, {2, 16}},
    {{1, 1},  {2, 2},  {3, 3},  {3, 4},  {3, 5},  {3, 6},  {3, 7},  {1, 2},  {2, 3},  {3, 8},  {1, 3},
     {2, 4},  {1, 4},  {2, 5},  {1, 5},  {0, 1},  {1, 6},  {2, 6},  {3, 9},  {0, 2},  {1, 7},  {2, 7},
     {0, 3},  {0, 4},  {1, 8},  {2, 8},  {3, 10}, {0, 5},  {2, 9},  {0, 6},  {0, 7},  {0, 8},  {1, 9},
     {2, 10}, {3, 11}, {0, 9},  {1, 10}, {2, 11}, {3, 12}, {0, 10}, {1, 11}, {2, 12}, {3, 13}, {0, 11},
     {1, 12}, {2, 13}, {0, 12}, {1, 13}, {0, 13}, {1, 14}, {2, 14}, {3, 14}, {0, 14}, {1, 15}, {2, 15},
     {3, 15}, {0, 15}, {1, 16}, {2, 16}, {3, 16}, {0, 16}}};

/* Every code of a column, found by decoding all 16-bit patterns: prefix-free, and complete but for the
   all-zero code of the 2..3 and 4..7 columns, which is refused. */
TEST(CavlcCodes, EveryColumnIsACompletePrefixCode)
{
    for (uint32_t column = 0; column < 5; ++column)
    {
        double kraft = 0;
        uint32_t codes = 0;
        std::vector<bool> seen(68);
        for (uint32_t pattern = 0; pattern < 65536; ++pattern)
        {
            uint8_t data[3] = {uint8_t(pattern >> 8), uint8_t(pattern), 0x80};
            ZelBitstream bs;
            ZelBitstreamConstruct(&bs, data, 3);
            uint32_t tc, t1;
            const uint32_t length = ZelCavlcCoeffToken_(&bs, column, &tc, &t1);
            if (length == 0)
            {
                EXPECT_TRUE((column == 1 && pattern < 8) || (column == 2 && pattern < 64))
                    << column << " " << pattern;
                continue;
            }
            if ((pattern & ((1u << (16 - length)) - 1)) != 0)
                continue;
            kraft += 1.0 / double(1u << length);
            if (!seen[tc * 4 + t1])
                ++codes;
            seen[tc * 4 + t1] = true;
        }
        SCOPED_TRACE(column);
        EXPECT_DOUBLE_EQ(kraft, 1.0 - (column == 1 ? 1.0 / 8192 : column == 2 ? 1.0 / 1024 : 0));
        EXPECT_EQ(codes, column == 4 ? 14u : 62u);
    }
}

/* The remapped token of a one-coefficient range: 01 stays (1, 1), 001 becomes (0, 1); without the
   restriction 001 is (2, 2). */
TEST(CavlcResidual, SingleCoefficientRangeRemapsTheTokens)
{
    const Block one = ReadBlock(Bits() << "01"
                                       << "0",
                                5, 5, 16, 0, 1, true);
    EXPECT_EQ(one.totalCoeff, 1);
    EXPECT_EQ(one.c[ZelH264Zigzag4x4[5]], 1);
    const Block two = ReadBlock(Bits() << "001"
                                       << "1",
                                5, 5, 16, 0, 1, true);
    EXPECT_EQ(two.totalCoeff, 1);
    EXPECT_EQ(two.c[ZelH264Zigzag4x4[5]], 2);
    EXPECT_EQ(two.bits, 4u);
    const Block plain = ReadBlock(Bits() << "001"
                                         << "01"
                                         << "111",
                                  0, 15, 16, 0, 1, false);
    EXPECT_EQ(plain.totalCoeff, 2);
    EXPECT_EQ(plain.c[0], -1);
    EXPECT_EQ(plain.c[1], 1);
}

/* The code of a pair in a coeff_token column, found by decoding. */
Bits CodeOf(uint32_t tc, uint32_t t1, uint32_t column = 0)
{
    for (uint32_t length = 1; length <= 16; ++length)
        for (uint32_t v = 0; v < (1u << length); ++v)
        {
            Bits b;
            b.Put(v, length);
            std::vector<uint8_t> data = b.Bytes(false);
            ZelBitstream bs;
            ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size()));
            uint32_t gotTc, gotT1;
            if (ZelCavlcCoeffToken_(&bs, column, &gotTc, &gotT1) == length && gotTc == tc && gotT1 == t1)
                return b;
        }
    return Bits();
}

/* (0, 0) first, then the ordering, keeping the pairs under the limits. */
std::vector<std::pair<uint32_t, uint32_t>> Eligible(uint32_t tcLimit, uint32_t t1Limit, uint32_t column = 0)
{
    std::vector<std::pair<uint32_t, uint32_t>> out = {{0, 0}};
    for (const auto& p : kOrderings[column])
        if (p[1] < tcLimit && p[0] < t1Limit)
            out.push_back({p[1], p[0]});
    return out;
}

TEST(CavlcResidual, RestrictedRangesTakeTheRankAmongTheAllowedPairs)
{
    /* nC 1, 3 and 5 read the first three columns and renumber by their orderings. */
    for (uint32_t column = 0; column < 3; ++column)
        for (uint32_t range : {0u, 1u, 3u, 7u})
        {
            const uint32_t tcLimit = range + 2, t1Limit = range + 2 < 4 ? range + 2 : 4;
            const auto allowed = Eligible(tcLimit, t1Limit, column);
            const uint8_t(*ordering)[2] = kOrderings[column];
            for (uint32_t rank = 0; rank < allowed.size(); ++rank)
            {
                SCOPED_TRACE(testing::Message() << column << " " << range << " " << rank);
                const uint32_t tc = rank == 0 ? 0 : ordering[rank - 1][1],
                               t1 = rank == 0 ? 0 : ordering[rank - 1][0];
                Bits code = CodeOf(tc, t1, column);
                LayerFixture f(1, 1);
                /* Level and run bits enough for any count. */
                for (uint32_t k = 0; k < 20; ++k)
                    code << "1";
                f.SetBytes(code.Bytes());
                Block b;
                ZelCavlcResidualBlock_(&f.ctx.bs, b.c, 4, 0, range, 16, column, 2 * column + 1, tcLimit,
                                       t1Limit, &b.totalCoeff, ZEL_FALSE, 0);
                EXPECT_EQ(b.totalCoeff, allowed[rank].first);
                EXPECT_LE(b.totalCoeff, range + 1);
            }
        }
}

/* Scan positions 3 to 10: eight coefficients read no total_zeros and start at zig-zag position 3. */
TEST(CavlcResidual, RangeThreeToTenPlacesEightCoefficientsFromPositionThree)
{
    const auto allowed = Eligible(9, 4);
    uint32_t rank = 0;
    while (allowed[rank] != std::make_pair(8u, 0u))
        ++rank;
    Bits bits = CodeOf(kOrderings[0][rank - 1][1], kOrderings[0][rank - 1][0]);
    const uint32_t codeLength = uint32_t(bits.bits.size());
    bits << "1"; /* first level: code 0 + 2 gives 2 */
    for (uint32_t k = 0; k < 7; ++k)
        bits << "10"; /* then 1 with suffixLength 1 */
    const Block b = ReadBlock(bits, 3, 10, 16, 0, 1, true);
    EXPECT_EQ(b.totalCoeff, 8);
    EXPECT_EQ(b.bits, codeLength + 15);
    for (uint32_t pos = 0; pos < 16; ++pos)
        EXPECT_EQ(b.c[ZelH264Zigzag4x4[pos]], pos < 3 || pos > 10 ? 0 : (pos == 10 ? 2 : 1)) << pos;
}

/* total_zeros or run_before that would place a coefficient past the end refuse the block. */
TEST(CavlcResidual, CountsBeyondTheRangeAreRefused)
{
    /* An AC block (positions 1..15): one coefficient with total_zeros 15 would land on position 16. */
    EXPECT_EQ(ReadBlock(Bits() << "01"
                               << "0"
                               << "000000001",
                        1, 15, 16, 0, 1, false)
                  .bits,
              0u);
    EXPECT_GT(ReadBlock(Bits() << "01"
                               << "0"
                               << "000000010",
                        1, 15, 16, 0, 1, false)
                  .bits,
              0u);
    /* Two coefficients, seven zeros: run_before 10 is more than is left, 7 is not. The refused block
       keeps none of the coefficient placed before the run was read. */
    const Block refused = ReadBlock(Bits() << "001"
                                           << "00"
                                           << "0011"
                                           << "0000001",
                                    0, 15, 16, 0, 1, false);
    EXPECT_EQ(refused.bits, 0u);
    for (int16_t c : refused.c)
        EXPECT_EQ(c, 0);
    EXPECT_EQ(ReadBlock(Bits() << "001"
                               << "00"
                               << "0011"
                               << "0001",
                        0, 15, 16, 0, 1, false)
                  .bits,
              13u);
    /* Three coefficients (3, 3) in a range of two. */
    EXPECT_EQ(ReadBlock(Bits() << "00011"
                               << "000",
                        0, 1, 16, 0, 1, false)
                  .bits,
              0u);
    /* Nine zero bits as total_zeros of one coefficient. */
    EXPECT_EQ(ReadBlock(Bits() << "01"
                               << "0"
                               << "000000000",
                        0, 15, 16, 0, 1, false)
                  .bits,
              0u);
}

/* level_prefix is counted up to 25 zeros, with up to 22 suffix bits; a 26th zero refuses the block. */
TEST(CavlcResidual, LevelPrefixesUpToTwentyFiveAreReadAndLongerOnesRefused)
{
    struct Case
    {
        uint32_t prefix;
        uint32_t bits; /* 0: refused */
        int16_t level;
    } cases[] = {
        {0, 6 + 1 + 1, 2},            /* levelCode 0 + 2 */
        {14, 6 + 15 + 4 + 1, 9},      /* 14 + 0 + 2: the 4-bit suffix of prefix 14 */
        {16, 6 + 17 + 13 + 1, 2065},  /* 15 + 15 + 2^13 - 4096 + 2 */
        {25, 6 + 26 + 22 + 1, -2031}, /* 2095121 in 16 bits */
        {26, 0, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.prefix);
        Bits bits;
        bits << "000101"; /* one coefficient, no trailing ones */
        bits.Put(0, k.prefix).Put(1, 1);
        const uint32_t suffix = k.prefix == 14 ? 4 : k.prefix >= 15 ? k.prefix - 3 : 0;
        bits.Put(0, suffix) << "1"; /* total_zeros 0 */
        const Block b = ReadBlock(bits, 0, 15, 16, 0, 0, false);
        EXPECT_EQ(b.bits, k.bits);
        if (k.bits != 0)
            EXPECT_EQ(b.c[0], k.level);
    }
}

TEST(CavlcMacroblock, PcmSkipsToTheByteBoundaryWhereverItStarts)
{
    for (uint32_t offset = 0; offset < 8; ++offset)
    {
        SCOPED_TRACE(offset);
        LayerFixture f(1, 1);
        f.ctx.slice.slice_type = 2;
        Bits bits;
        bits.Put(0, offset).Ue(25);
        const uint32_t align = uint32_t((8 - bits.bits.size() % 8) % 8);
        bits.Put(0, align);
        for (uint32_t k = 0; k < 384; ++k)
            bits.Put(k & 0xFF, 8);
        f.SetBytes(bits.Bytes());
        for (uint32_t k = 0; k < offset; ++k)
            ZelBitstreamReadBit(&f.ctx.bs);
        f.Prepare(0, false);
        EXPECT_EQ(ZelGetMbDataCavlc(&f.layer, &f.ctx, 0), 3072u + align);
        EXPECT_EQ(f.Mb(0).typeCode, ZEL_H264_MB_I_PCM);
        EXPECT_EQ(f.ctx.luma[255], 255);
        EXPECT_EQ(f.ctx.chroma[0][0], 0);
        EXPECT_EQ(f.ctx.chroma[1][63], 127);
    }
}

/* I_16x16_0_0_0 with its DC block of no coefficients, after a given mb_qp_delta. */
TEST(CavlcMacroblock, QpDeltaWrapsWithinTheStandardRangeAndRefusesTheRest)
{
    struct Case
    {
        int32_t qp, delta;
        uint32_t expected; /* 255: refused */
    } cases[] = {{0, -26, 26}, {51, 25, 24}, {26, 0, 26}, {30, -27, 255}, {30, 26, 255}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.delta);
        LayerFixture f(1, 1);
        f.ctx.slice.slice_type = 2;
        f.ctx.qp = uint8_t(k.qp);
        f.SetBytes((Bits().Ue(1).Ue(0).Se(k.delta) << "1").Bytes());
        f.Prepare(0, false);
        const uint32_t bits = ZelGetMbDataCavlc(&f.layer, &f.ctx, 0);
        if (k.expected == 255)
            EXPECT_EQ(bits, 0u);
        else
        {
            EXPECT_GT(bits, 0u);
            EXPECT_EQ(f.ctx.qp, k.expected);
            EXPECT_EQ(f.Mb(0).typeCode, ZEL_H264_MB_I_16X16);
        }
    }
}

TEST(CavlcMacroblock, EmptyScanRangeReadsNoPatternAndNoQpDelta)
{
    LayerFixture f(1, 1);
    f.ctx.slice.slice_type = 2;
    f.ctx.slice.scan_idx_start = 4;
    f.ctx.slice.scan_idx_end = 3;
    Bits bits;
    bits.Ue(0);
    for (uint32_t b = 0; b < 16; ++b)
        bits << "1";
    bits.Ue(0);
    f.SetBytes(bits.Bytes());
    f.Prepare(0, false);
    EXPECT_EQ(ZelGetMbDataCavlc(&f.layer, &f.ctx, 0), 18u);
    EXPECT_EQ(f.ctx.qp, 26);
    EXPECT_EQ(f.Mb(0).typeCode, ZEL_H264_MB_I_NXN_4X4);
    EXPECT_EQ(f.Mb(0).intraPredModes[15], 0x80);
}

/* P_8x8ref0 with four references reads no ref_idx; each 8x8 vector is its predictor plus mvd. */
TEST(CavlcMacroblock, P8x8Ref0UsesIndexZeroAndPredictsEachPartition)
{
    LayerFixture f(1, 1);
    f.ctx.slice.slice_type = 0;
    f.ctx.slice.num_ref_idx_l0_active_minus1 = 3;
    Bits bits;
    bits.Ue(4).Ue(0).Ue(0).Ue(0).Ue(0);
    const int16_t mvd[4][2] = {{4, -2}, {1, 1}, {-3, 0}, {2, 5}};
    for (const auto& d : mvd)
        bits.Se(d[0]).Se(d[1]);
    bits.Ue(0); /* inter cbp 0 */
    f.SetBytes(bits.Bytes());
    f.Prepare(0, false);
    EXPECT_EQ(ZelGetMbDataCavlc(&f.layer, &f.ctx, 0), uint32_t(bits.bits.size()));
    const ZelH264MbData& mb = f.Mb(0);
    EXPECT_EQ(mb.typeCode, ZEL_H264_MB_P_INTER);
    for (uint32_t p = 0; p < 4; ++p)
        EXPECT_EQ(mb.ref_idx_l0[p], 0) << p;
    /* No neighbours: partition 0 predicts 0; partition 1 has only A (partition 0) with its index. */
    EXPECT_EQ(mb.mv[0].x, 4);
    EXPECT_EQ(mb.mv[3].y, -2);
    EXPECT_EQ(mb.mv[4].x, 5);
    EXPECT_EQ(mb.mv[7].y, -1);
    EXPECT_EQ(mb.mvd[8].x, -3);
    EXPECT_EQ(mb.mvd[12].y, 5);
}

/* A DC-only scan: the I_16x16 DC block keeps its full range, AC blocks of a luma pattern of 15 are
   read but may hold nothing. */
TEST(CavlcMacroblock, DcOnlyScanReadsAcBlocksThatMustBeEmpty)
{
    for (const char* acToken : {"1", "01"})
    {
        SCOPED_TRACE(acToken);
        LayerFixture f(1, 1);
        f.ctx.slice.slice_type = 2;
        f.ctx.slice.scan_idx_end = 0;
        Bits bits;
        bits.Ue(13).Ue(0).Se(0) << "1"; /* I_16x16_0_0_1, chroma DC mode, no QP change, empty DC */
        for (uint32_t b = 0; b < 16; ++b)
            bits << (b == 5 ? acToken : "1");
        f.SetBytes(bits.Bytes());
        f.Prepare(0, false);
        const uint32_t consumed = ZelGetMbDataCavlc(&f.layer, &f.ctx, 0);
        if (acToken[0] == '1')
            EXPECT_EQ(consumed, uint32_t(bits.bits.size()));
        else
            EXPECT_EQ(consumed, 0u);
    }
}

/* An enhancement layer of two macroblocks whose reference layer covers the first one only. */
struct SvcLayer : LayerFixture
{
    SvcLayer(uint8_t sliceType, uint8_t refLayer) : LayerFixture(2, 1)
    {
        layer.syntax.nal.dependency_id = 1;
        layer.syntax.ref_layer_dq_id = refLayer;
        layer.geometry.cropRight = 1;
        ctx.slice.slice_type = sliceType;
        ctx.slice.adaptive_base_mode_flag = 1;
        ctx.slice.adaptive_residual_prediction_flag = 1;
        ctx.slice.adaptive_motion_prediction_flag = 1;
    }
};

TEST(CavlcMacroblock, SvcFlagsInsideTheReferenceLayerOnly)
{
    {
        /* base_mode_flag without a reference layer. */
        ASSERT_TRUE(ZelH264DecoderModuleInitialize());
        SvcLayer f(10, 255);
        ZelLogCapture log(ZelH264DecoderGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        f.SetBytes((Bits() << "1").Bytes());
        f.Prepare(0, false);
        EXPECT_EQ(ZelGetMbDataCavlc(&f.layer, &f.ctx, 0), 0u);
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0], "Invalid set of base_mode_flag when there is no base layer");
        ZelH264DecoderModuleUninitialize();
    }
    {
        /* base_mode_flag, residual_prediction_flag, then an inter pattern of 0; the type is the one
           inter-layer prediction left in the record. */
        SvcLayer f(10, 0);
        f.Mb(0).typeCode = ZEL_H264_MB_P_INTER | ZEL_H264_MB_FROM_BASE;
        f.SetBytes((Bits() << "1"
                           << "1")
                       .Ue(0)
                       .Bytes());
        f.Prepare(0, false);
        EXPECT_EQ(ZelGetMbDataCavlc(&f.layer, &f.ctx, 0), 3u);
        EXPECT_EQ(f.Mb(0).base_mode_flag, 1);
        EXPECT_EQ(f.Mb(0).residual_prediction_flag, 1);
        EXPECT_EQ(f.Mb(0).motion_prediction_flag_l0[3], 1);
    }
    {
        /* Outside the window: P_L0_16x16 with a zero mvd and no SVC flag read. */
        SvcLayer f(10, 0);
        f.SetBytes(Bits().Ue(0).Se(0).Se(0).Ue(0).Bytes());
        f.Prepare(0, false);
        f.Prepare(1, false);
        EXPECT_EQ(ZelGetMbDataCavlc(&f.layer, &f.ctx, 1), 4u);
        EXPECT_EQ(f.Mb(1).base_mode_flag, 0);
        EXPECT_EQ(f.Mb(1).typeCode, ZEL_H264_MB_P_INTER);
        EXPECT_EQ(f.Mb(1).motion_prediction_flag_l0[0], 0);
    }
}

/* A restricted range in a layer with a reference layer: pattern code 0 repeats the left pattern. */
TEST(CavlcMacroblock, RestrictedRangeCodeZeroTakesTheLeftPattern)
{
    SvcLayer f(12, 0);
    f.ctx.slice.scan_idx_end = 3;
    f.Mb(0).coded_block_pattern = 0x21;
    Bits bits;
    bits.Ue(0);
    for (uint32_t b = 0; b < 16; ++b)
        bits << "1";
    bits.Ue(0).Ue(0).Se(0); /* chroma mode, pattern code 0, QP */
    for (uint32_t b = 0; b < 4; ++b)
        bits << "1"; /* luma blocks of 8x8 block 0 */
    bits << "01"
         << "01"; /* chroma DC */
    for (uint32_t b = 0; b < 8; ++b)
        bits << "1"; /* chroma AC */
    f.SetBytes(bits.Bytes());
    f.Prepare(0, false);
    f.Prepare(1, false);
    EXPECT_EQ(ZelGetMbDataCavlc(&f.layer, &f.ctx, 1), uint32_t(bits.bits.size()));
    EXPECT_EQ(f.ctx.cbpLuma, 1);
    EXPECT_EQ(f.ctx.cbpChroma, 2);
}

} // namespace QUILO_UNITY_ID
} // namespace
