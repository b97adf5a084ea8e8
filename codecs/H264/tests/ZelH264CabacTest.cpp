/* CABAC: context initialisation, the arithmetic engine against the standard's encoder, the
   binarizations of mvd and coefficient levels, and the macroblock layer's I_PCM restart and intra
   coded-block-flag terms. */
#include "codecs/H264/ZelH264CabacContexts.h"
#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264Decoder.h"
#include "codecs/H264/tests/H264MbFixture.h"
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace
{
namespace QUILO_UNITY_ID
{

using h264test::Bits;
using h264test::CabacEncoder;
using h264test::LayerFixture;

/* fill is a state no initialisation gives. */
std::vector<ZelCabacCtx> Contexts(uint32_t sliceType, int32_t qp, uint32_t idc, uint8_t fill = 0x77)
{
    // Entries that the initialisation skips keep the fill, which lets a test tell them from
    // entries it has set.
    std::vector<ZelCabacCtx> c(ZEL_CABAC_CONTEXT_COUNT, ZelCabacCtx{fill, 1});
    ZelCabacInitContexts_(c.data(), sliceType, qp, idc);
    return c;
}

TEST(CabacContexts, InitialStatesFollowTheStandardFormula)
{
    struct Case
    {
        uint32_t sliceType, idc;
        int32_t qp;
        // The position in the decoder's array, which is more compact than the standard's ctxIdx:
        // ctxIdx 73 is at 16 and ctxIdx 11 at 0.
        uint32_t index;
        // The state comes from pre = ((m * qp) >> 4) + n, clipped to 1..126: 63 - pre with MPS 0
        // up to 63, and pre - 64 with MPS 1 above. For m -27, n 126 and qp 26, -702 >> 4 is -44,
        // so pre is 82 and the state 18. The shift rounds down; rounding towards zero would give
        // 19.
        uint16_t state, mps;
    } cases[] = {
        {2, 0, 26, 3, 46, 0},    /* mb_type I, ctxIdx 3: m 20, n -15 */
        {0, 0, 26, 16, 18, 1},   /* cbp luma, ctxIdx 73 P idc 0: m -27, n 126 */
        {0, 0, 26, 0, 6, 1},     /* mb_skip_flag ctxIdx 11: m 23, n 33 */
        {0, 1, 40, 0, 16, 1},    /* ctxIdx 11 idc 1: m 22, n 25 */
        {2, 0, 30, 161, 18, 0},  /* last ctxIdx 166 I: m 24, n 0 */
        {0, 2, 12, 269, 0, 1},   /* level 8x8 ctxIdx 426 idc 2: m -9, n 71 */
        {12, 0, 26, 298, 51, 1}, /* base_mode_flag EI: m -14, n 138 */
        {0, 0, 26, 303, 2, 1},   /* residual_prediction_flag: m -23, n 104 */
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.index);
        const auto c = Contexts(k.sliceType, k.qp, k.idc);
        EXPECT_EQ(c[k.index].pStateIdx, k.state);
        EXPECT_EQ(c[k.index].valMPS, k.mps);
    }
    ZelCabacCtx one;
    // Drives the clip at both ends. 51 * 40 >> 4 is 127, and with 127 added 254 is cut to 126,
    // state 62. The negative product gives -128, which is raised to 1, also state 62 but with MPS
    // 0.
    ZelCabacInitContext_(&one, 51, 40, 127);
    EXPECT_EQ(one.pStateIdx, 62);
    EXPECT_EQ(one.valMPS, 1);
    ZelCabacInitContext_(&one, 51, -40, 0);
    EXPECT_EQ(one.pStateIdx, 62);
    EXPECT_EQ(one.valMPS, 0);
}

TEST(CabacContexts, SliceTypesLeaveTheirUnusedGroupsAndIdcAboveTwoIsTwo)
{
    auto untouched = [](const std::vector<ZelCabacCtx>& c, uint32_t i) { return c[i].pStateIdx == 0x77; };
    const auto i = Contexts(2, 30, 0);
    // Several indices sit on both sides of a group border: 2 and 3, 10 and 11, 15 and 16, 42 and
    // 43, 62 and 63. A copy that is one entry too long or too short shows up here or in the next
    // loop.
    for (uint32_t k : {0u, 2u, 11u, 12u, 15u, 43u, 62u, 98u, 146u, 176u, 224u})
        EXPECT_TRUE(untouched(i, k)) << k;
    for (uint32_t k : {3u, 10u, 16u, 42u, 63u, 297u, 304u})
        EXPECT_FALSE(untouched(i, k)) << k;
    // A P slice sets 9 and 12 but skips 10 and 11 between them; the B slice below does set those.
    const auto p = Contexts(0, 30, 1);
    for (uint32_t k : {10u, 11u, 15u})
        EXPECT_TRUE(untouched(p, k)) << k;
    for (uint32_t k : {0u, 9u, 12u, 14u, 62u})
        EXPECT_FALSE(untouched(p, k)) << k;
    const auto b = Contexts(1, 30, 1);
    for (uint32_t k : {10u, 11u, 15u})
        EXPECT_FALSE(untouched(b, k)) << k;
    const auto ei = Contexts(12, 30, 0);
    // Index 304 is set for slice type 2 above but stays at the fill for type 12, which still gets
    // its own entry at 298.
    for (uint32_t k = 301; k < 305; ++k)
        EXPECT_TRUE(untouched(ei, k)) << k;
    EXPECT_FALSE(untouched(ei, 298));

    /* Only 1 and 11 are B codes and only 2 and 12 I codes: any other code, 21 and 22 among them, is P. */
    const auto pPath = Contexts(0, 30, 1);
    // The whole arrays are compared, fill included, so these codes must also skip the same groups
    // as P.
    for (uint32_t code : {3u, 5u, 13u, 21u, 22u})
        EXPECT_EQ(0, memcmp(pPath.data(), Contexts(code, 30, 1).data(), pPath.size() * sizeof(ZelCabacCtx)))
            << code;

    // Slice type 10 takes the P path, where idc selects the table; 3 must give the table of 2 and
    // not run past it.
    const auto two = Contexts(10, 33, 2), three = Contexts(10, 33, 3);
    EXPECT_EQ(0, memcmp(two.data(), three.data(), two.size() * sizeof(ZelCabacCtx)));
}

/* Bins of every kind through the encoder and back, ending with a terminating bin. */
TEST(CabacEngine, DecodesWhatTheStandardEncoderWrote)
{
    std::mt19937 random(7);
    auto start = Contexts(0, 28, 0);
    // Both sides start from equal copies and adapt them on their own, so a single difference in
    // adaptation makes later bins differ.
    auto encoderContexts = start, decoderContexts = start;
    CabacEncoder enc;
    struct Bin
    {
        uint32_t kind, ctx, value;
    };
    std::vector<Bin> bins;
    for (uint32_t n = 0; n < 4000; ++n)
    {
        // One bin in ten is a bypass bin, one in fifty of the rest a terminating bin, and the
        // others are context coded.
        const uint32_t kind = random() % 10 == 0 ? 1 : (random() % 50 == 0 ? 2 : 0);
        const uint32_t ctx = 16 + random() % 40;
        /* Skewed bins so that states move far from the middle. */
        const uint32_t value = kind == 2 ? 0 : (random() % 8 == 0 ? 1 : 0) ^ (ctx & 1);
        // The value follows the low bit of ctx seven times in eight, so neighbouring contexts
        // drift towards opposite symbols. A terminating bin is 0 here, because a 1 would end the
        // stream.
        bins.push_back({kind, ctx, value});
        if (kind == 0)
            enc.Decision(&encoderContexts[ctx], value);
        else if (kind == 1)
            enc.Bypass(value);
        else
            enc.Terminate(0);
    }
    enc.Terminate(1);
    const auto bytes = enc.out.Bytes(false);

    LayerFixture f(1, 1);
    ASSERT_TRUE(f.ok);
    f.SetBytes(bytes);
    // Has to follow SetBytes, as starting the engine already reads its first nine bits from the
    // bitstream.
    ZelCabacDecoderInit(&f.ctx.engine, &f.ctx.bs);
    for (size_t n = 0; n < bins.size(); ++n)
    {
        const Bin& b = bins[n];
        const uint32_t got = b.kind == 0
                                 ? ZelCabacDecodeDecision(&f.ctx.engine, &f.ctx.bs, &decoderContexts[b.ctx])
                             : b.kind == 1 ? ZelCabacDecodeBypass(&f.ctx.engine, &f.ctx.bs)
                                           : ZelCabacDecodeTerminate(&f.ctx.engine, &f.ctx.bs);
        // Stops at the first wrong bin, since an arithmetic decoder that has gone astray makes all
        // later bins meaningless.
        ASSERT_EQ(got, b.value) << n;
    }
    EXPECT_EQ(ZelCabacDecodeTerminate(&f.ctx.engine, &f.ctx.bs), 1u);
    /* The last bit the flush wrote is the last one the engine read. */
    EXPECT_EQ(f.ctx.bs.bitPos, enc.out.bits.size());
    // Equal bins are not enough: the states after 4000 adaptations have to agree as well.
    EXPECT_EQ(0, memcmp(encoderContexts.data(), decoderContexts.data(), start.size() * sizeof(ZelCabacCtx)));
}

/* The engine started on these bytes. */
void StartOn(LayerFixture& f, const std::vector<uint8_t>& bytes)
{
    f.SetBytes(bytes);
    ZelCabacDecoderInit(&f.ctx.engine, &f.ctx.bs);
}

/* A reader holds the coming bits in a window of its own: over random bytes, and on past the end of the
   buffer into its padding, it must leave the engine, the bitstream and its context where single bins
   would. */
TEST(CabacEngine, ReadersLeaveEngineAndBitstreamWhereSingleBinsWould)
{
    std::mt19937 random(11);
    for (uint32_t size : {2u, 5u, 9u, 31u})
    {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        // Each side has its own bitstream and engine over the same bytes, so neither moves the
        // other's position.
        LayerFixture byReader(1, 1), byBins(1, 1);
        ASSERT_TRUE(byReader.ok && byBins.ok);
        StartOn(byReader, bytes);
        StartOn(byBins, bytes);
        // States 0 to 62 are the ones an adaptive context can hold. Both contexts begin equal and
        // are compared after each read.
        ZelCabacCtx readerCtx = {uint8_t(random() % 63), uint8_t(random() & 1)}, binsCtx = readerCtx;
        for (uint32_t n = 0; n < 24 * size; ++n)
        {
            const uint32_t got = ZelCabacReadRemIntraPredMode_(&byReader.ctx.engine, &byReader.ctx.bs, &readerCtx);
            uint32_t want = 0;
            // The mode is three bins in one context, lowest bit first: bins 0, 1, 1 give 6.
            for (uint32_t i = 0; i < 3; ++i)
                want |= ZelCabacDecodeDecision(&byBins.ctx.engine, &byBins.ctx.bs, &binsCtx) << i;
            ASSERT_EQ(want, got) << n;
            ASSERT_EQ(byBins.ctx.engine.codIRange, byReader.ctx.engine.codIRange) << n;
            ASSERT_EQ(byBins.ctx.engine.codIOffset, byReader.ctx.engine.codIOffset) << n;
            // Bits that the reader has loaded ahead but not used must be given back, so the
            // position is compared after each call and not at the end alone.
            ASSERT_EQ(byBins.ctx.bs.bitPos, byReader.ctx.bs.bitPos) << n;
            ASSERT_EQ(byBins.ctx.bs.bytePos, byReader.ctx.bs.bytePos) << n;
            ASSERT_EQ(byBins.ctx.bs.bitOffset, byReader.ctx.bs.bitOffset) << n;
            ASSERT_EQ(binsCtx.pStateIdx, readerCtx.pStateIdx) << n;
            ASSERT_EQ(binsCtx.valMPS, readerCtx.valMPS) << n;
        }
        // Makes sure that the loop did run into the padding; otherwise the promise about reads
        // past the end would go untested.
        EXPECT_GT(byReader.ctx.bs.bytePos, size);
    }
}

/* The pair reader takes the x and y groups of the whole array: over random bytes it must read and leave
   everything as the single reader called for x and then y does. */
TEST(CabacEngine, MvdPairReadsAsTwoSingleReads)
{
    std::mt19937 random(31);
    for (uint32_t size : {3u, 40u})
    {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size);
        // The AND of two random values has a one in a quarter of its bits, which shapes the stream
        // differently from plain random bytes.
        for (uint8_t& b : bytes)
            b = uint8_t(random() & random());
        LayerFixture byPair(1, 1), bySingles(1, 1);
        ASSERT_TRUE(byPair.ok && bySingles.ok);
        StartOn(byPair, bytes);
        StartOn(bySingles, bytes);
        auto pairContexts = Contexts(0, 30, 1), singleContexts = pairContexts;
        for (uint32_t n = 0; n < 6 * size; ++n)
        {
            const uint32_t incX = random() % 3, incY = random() % 3;
            int32_t got[2];
            // The pair reader takes the start of the whole array and finds the groups itself,
            // while the single reader is given the start of one group.
            ZelCabacReadMvdPair_(&byPair.ctx.engine, &byPair.ctx.bs, pairContexts.data(), incX, incY, got);
            // x must be read before y, since both take their bins from one engine. Separate
            // statements keep that order.
            const int32_t x = ZelCabacReadMvd_(&bySingles.ctx.engine, &bySingles.ctx.bs,
                                               singleContexts.data() + ZEL_CABAC_CTX_MVD_X, incX);
            const int32_t y = ZelCabacReadMvd_(&bySingles.ctx.engine, &bySingles.ctx.bs,
                                               singleContexts.data() + ZEL_CABAC_CTX_MVD_Y, incY);
            ASSERT_EQ(x, got[0]) << n;
            ASSERT_EQ(y, got[1]) << n;
            ASSERT_EQ(bySingles.ctx.engine.codIRange, byPair.ctx.engine.codIRange) << n;
            ASSERT_EQ(bySingles.ctx.engine.codIOffset, byPair.ctx.engine.codIOffset) << n;
            ASSERT_EQ(bySingles.ctx.bs.bitPos, byPair.ctx.bs.bitPos) << n;
            ASSERT_EQ(0, memcmp(singleContexts.data(), pairContexts.data(), pairContexts.size()));
        }
    }
}

/* residual_block_cabac() from single bins, the standard's way, for the reader to be held against. */
uint32_t ResidualBySingleBins(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t cat,
                              uint32_t cbfInc, int16_t* dst, uint32_t stride, uint32_t start, uint32_t end,
                              uint32_t maxNumCoeff, uint8_t* coded)
{
    // Both lambdas act on the caller's engine and bitstream, so the order in which they are called
    // below is the order of the syntax.
    auto bin = [&](uint32_t ctxIdx) { return ZelCabacDecodeDecision(e, bs, &c[ctxIdx]); };
    auto bypass = [&]() { return ZelCabacDecodeBypass(e, bs); };
    *coded = 1;
    // An 8x8 block has no coded flag of its own here and counts as coded. The others have four
    // flag contexts for each category, and cbfInc picks one.
    if (maxNumCoeff != 64 && bin(ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 4 * cat + cbfInc) == 0)
    {
        *coded = 0;
        return 0;
    }
    // The context offset for a scan position. 8x8 blocks look it up, with row 0 for significance
    // and row 1 for last. Chroma DC stops at 2. Categories 1 and 4 begin at position 1, so their
    // offsets are shifted down to begin at 0.
    auto inc = [&](uint32_t pos, uint32_t row)
    {
        if (maxNumCoeff == 64)
            return uint32_t(ZelCabac8x8CtxInc[row][pos]);
        if (cat == 3)
            return pos < 2 ? pos : 2;
        return cat == 1 || cat == 4 ? pos - 1 : pos;
    };
    std::vector<uint32_t> positions;
    uint32_t pos = start;
    // Positions are walked upwards, and a last bin follows just those that are significant. The
    // position end has no bins of its own.
    for (; pos < end; ++pos)
        if (bin(ZelCabacSignificantBase[cat] + inc(pos, 0)) == 1)
        {
            positions.push_back(pos);
            if (bin(ZelCabacLastBase[cat] + inc(pos, 1)) == 1)
                break;
        }
    // The walk reached end without a last bin of 1, so the coefficient at end must be there and is
    // taken as significant without reading anything.
    if (pos == end)
        positions.push_back(end);
    const uint8_t* scan = maxNumCoeff == 64  ? ZelH264Zigzag8x8
                          : maxNumCoeff == 4 ? ZelH264ChromaDcScan
                                             : ZelH264Zigzag4x4;
    const uint32_t width = maxNumCoeff == 64 ? 8 : maxNumCoeff == 4 ? 2 : 4;
    uint32_t eq1 = 0, gt1 = 0;
    // Levels are coded from the highest position to the lowest, and eq1 and gt1 count the ones and
    // the larger levels met so far on that way.
    for (size_t i = positions.size(); i-- > 0;)
    {
        const uint32_t level = ZelCabacLevelBase[cat];
        uint32_t value = 1;
        // The first bin uses offset 1 at the start and moves up to 4 as ones are met, but offset 0
        // as soon as there has been a level above one.
        if (bin(level + (gt1 != 0 ? 0 : std::min(eq1 + 1, 4u))) == 1)
        {
            // Counts further ones in a single context until a zero or until the value is 15, which
            // means an escape suffix follows. Chroma DC has one context fewer, hence the lower
            // cap.
            for (value = 2; value < 15 && bin(level + 5 + std::min(gt1, cat == 3 ? 3u : 4u)) == 1;)
                ++value;
            if (value == 15)
            {
                /* Like the decoder, the prefix stops at 2^25 or past the end of the RBSP. */
                uint32_t k = 0;
                while (bypass() == 1)
                {
                    value += 1u << k;
                    if (++k > 24 || bs->bytePos > bs->size)
                        break;
                }
                // The suffix has as many bits as the prefix had ones, highest first. Bypass bins
                // 1, 0, 1 give 15 + 1 + 1 = 17.
                while (k-- > 0)
                    value += bypass() << k;
            }
            ++gt1;
        }
        else
            ++eq1;
        // The sign comes after the whole magnitude, as a bypass bin for each level.
        const int32_t v = bypass() ? -int32_t(value) : int32_t(value);
        const uint32_t raster = scan[positions[i]];
        // Turns the raster index inside the block into a row and a column of the destination. For
        // chroma DC the width is 2, so with a stride of 4 index 3 goes to dst[4 + 1].
        dst[(raster / width) * stride + raster % width] = int16_t(v);
    }
    return uint32_t(positions.size());
}

/* The residual reader keeps its own engine state over a block: over random bytes it must read what
   single bins read, for every block kind, and leave the engine, the bitstream and the contexts as they
   would; an offset at or above the range (no valid stream has one) must go the same way too. */
TEST(CabacEngine, ResidualReaderMatchesSingleBins)
{
    struct Kind
    {
        // The last two numbers bound the scan positions, both inclusive. The ranges 3 to 9 and 8
        // to 27 test blocks that cover a part of the scan.
        uint32_t cat, maxNumCoeff, start, end;
    } kinds[] = {{0, 16, 0, 15}, {1, 16, 1, 15}, {2, 16, 0, 15}, {2, 16, 3, 9},
                 {3, 4, 0, 3},   {4, 16, 1, 15}, {5, 64, 0, 63}, {5, 64, 8, 27}};
    std::mt19937 random(23);
    for (uint32_t round = 0; round < 40; ++round)
        for (const Kind& k : kinds)
        {
            SCOPED_TRACE(::testing::Message() << "round " << round << " cat " << k.cat << " " << k.start);
            /* Few bytes run the reader into the padding; skewed bytes give long levels and runs. */
            std::vector<uint8_t> bytes(round % 4 == 0 ? 3 + random() % 6 : 64 + random() % 64);
            // Plain random bytes, bytes with three ones in four bits, or bytes with one in four,
            // in turn.
            const uint32_t skew = round % 3;
            for (uint8_t& b : bytes)
                b = uint8_t(skew == 0 ? random() : skew == 1 ? random() | random() : random() & random());
            // Nine leading ones start the engine at offset 511, which is above its starting range
            // of 510.
            if (round % 10 == 9)
                bytes[0] = bytes[1] = 0xFF;
            auto contexts = Contexts(round % 2 == 0 ? 2 : 0, int32_t(random() % 52), random() % 3);
            auto byBinsContexts = contexts;
            LayerFixture byReader(1, 1), byBins(1, 1);
            ASSERT_TRUE(byReader.ok && byBins.ok);
            StartOn(byReader, bytes);
            StartOn(byBins, bytes);
            // Six blocks in a row on one engine, so state that one block leaves wrong is used by
            // the next.
            for (uint32_t block = 0; block < 6; ++block)
            {
                int16_t got[64] = {}, want[64] = {};
                // 9 is no flag value, so the reader has to write the flag for coded and uncoded
                // blocks alike.
                uint8_t gotCoded = 9, wantCoded = 9;
                const uint32_t cbfInc = random() % 4, stride = k.maxNumCoeff == 64 ? 8 : 4;
                const uint32_t n =
                    ZelCabacResidualBlock_(&byReader.ctx.engine, &byReader.ctx.bs, contexts.data(), k.cat,
                                           cbfInc, got, stride, k.start, k.end, k.maxNumCoeff, &gotCoded);
                const uint32_t m =
                    ResidualBySingleBins(&byBins.ctx.engine, &byBins.ctx.bs, byBinsContexts.data(), k.cat,
                                         cbfInc, want, stride, k.start, k.end, k.maxNumCoeff, &wantCoded);
                ASSERT_EQ(m, n) << block;
                ASSERT_EQ(wantCoded, gotCoded) << block;
                // All 64 entries are compared, which also catches a coefficient written outside
                // the block.
                ASSERT_EQ(0, memcmp(want, got, sizeof(got))) << block;
                ASSERT_EQ(byBins.ctx.engine.codIRange, byReader.ctx.engine.codIRange) << block;
                ASSERT_EQ(byBins.ctx.engine.codIOffset, byReader.ctx.engine.codIOffset) << block;
                ASSERT_EQ(byBins.ctx.bs.bitPos, byReader.ctx.bs.bitPos) << block;
                ASSERT_EQ(byBins.ctx.bs.bytePos, byReader.ctx.bs.bytePos) << block;
                ASSERT_EQ(byBins.ctx.bs.bitOffset, byReader.ctx.bs.bitOffset) << block;
                ASSERT_EQ(
                    0, memcmp(byBinsContexts.data(), contexts.data(), contexts.size() * sizeof(ZelCabacCtx)))
                    << block;
            }
        }
}

/* The macroblock reader's processor forms over random bytes and macroblock shapes: each must read
   what the portable form reads, macroblock after macroblock on one engine, and leave the coefficients,
   the flags, the neighbour grids, the engine, the bitstream and the contexts as it does. */
TEST(CabacEngine, EveryMacroblockResidualFormReadsAsThePortableOne)
{
    // All that one form works on and writes to. Each form gets its own, so the forms can run one
    // after another on the same input without seeing each other's results.
    struct Run
    {
        LayerFixture f{1, 1};
        std::vector<ZelCabacCtx> contexts;
        int16_t luma[256], chroma[2][64], lumaDc[16], chromaDc[2][4];
        uint8_t cbfLuma[5][5], cbfChroma[2][3][3], coded[27], total[24];
    };
    const auto forms = ZelH264AllForms(ZelCabacReadResidualMb_Forms);
    // On a processor without BMI2 the list holds the portable form alone, and the comparison loop
    // below has nothing to compare.
    ASSERT_EQ((ZelH264MachineFeatures() & ZEL_VIDEO_KERNEL_BMI2) ? 2u : 1u, forms.size());
    std::mt19937 random(41);
    for (uint32_t round = 0; round < 60; ++round)
    {
        std::vector<uint8_t> bytes(round % 5 == 0 ? 4 + random() % 16 : 200 + random() % 400);
        const uint32_t skew = round % 3;
        for (uint8_t& b : bytes)
            b = uint8_t(skew == 0 ? random() : skew == 1 ? random() | random() : random() & random());
        /* An offset at or above the range: no valid stream has one, and it takes the other engine. */
        if (round % 10 == 9)
            bytes[0] = bytes[1] = 0xFF;
        const auto contexts = Contexts(round % 2 == 0 ? 2 : 0, int32_t(random() % 52), random() % 3);
        std::vector<Run> runs(forms.size());
        for (Run& r : runs)
        {
            // The fixtures start on the same bytes and the same contexts, and are not restarted
            // between the four macroblocks.
            ASSERT_TRUE(r.f.ok);
            StartOn(r.f, bytes);
            r.contexts = contexts;
        }
        for (uint32_t mb = 0; mb < 4; ++mb)
        {
            SCOPED_TRACE(::testing::Message() << "round " << round << " macroblock " << mb);
            ZelCabacMbResidual shape = {};
            shape.i16 = uint8_t(random() % 3 == 0);
            // The 8x8 transform is not combined with I_16x16, and an I_16x16 macroblock codes all
            // or none of its luma blocks, so its cbpLuma is 15 or 0.
            shape.t8 = uint8_t(!shape.i16 && random() % 2 == 0);
            shape.cbpLuma = shape.i16 ? (random() % 2 ? 15 : 0) : random() % 16;
            shape.cbpChroma = random() % 3;
            shape.start = 0;
            shape.end = 15;
            if (random() % 4 == 0)
            {
                // A partial scan range now and then. The end is drawn from what is left, so start
                // 12 gives an end of 12 to 15, never below start or above 15.
                shape.start = random() % 16;
                shape.end = shape.start + random() % (16 - shape.start);
            }
            for (uint8_t& inc : shape.dcInc)
                inc = uint8_t(random() % 4);
            // Row 0 and column 0 hold the flags of the neighbouring blocks. The inner cells begin
            // at zero, and the grids are compared after the call.
            uint8_t cbfLuma[5][5] = {}, cbfChroma[2][3][3] = {};
            for (uint32_t k = 0; k < 5; ++k)
                cbfLuma[0][k] = uint8_t(random() % 2), cbfLuma[k][0] = uint8_t(random() % 2);
            for (auto& grid : cbfChroma)
                for (uint32_t k = 0; k < 3; ++k)
                    grid[0][k] = uint8_t(random() % 2), grid[k][0] = uint8_t(random() % 2);
            for (size_t i = 0; i < runs.size(); ++i)
            {
                Run& r = runs[i];
                memset(r.luma, 0, sizeof(r.luma));
                memset(r.chroma, 0, sizeof(r.chroma));
                memset(r.lumaDc, 0, sizeof(r.lumaDc));
                memset(r.chromaDc, 0, sizeof(r.chromaDc));
                // A marker and not zero, so a form that writes an entry which the portable one
                // leaves alone does not go unnoticed just for writing a zero.
                memset(r.total, 0x55, sizeof(r.total));
                memcpy(r.cbfLuma, cbfLuma, sizeof(cbfLuma));
                memcpy(r.cbfChroma, cbfChroma, sizeof(cbfChroma));
                // The shape is drawn once and copied, so the forms share all random choices and
                // differ just in the buffers they are pointed at.
                ZelCabacMbResidual a = shape;
                a.luma = r.luma;
                a.lumaStride = 16;
                a.chroma[0] = r.chroma[0];
                a.chroma[1] = r.chroma[1];
                a.chromaStride = 8;
                a.lumaDc = r.lumaDc;
                a.chromaDc[0] = r.chromaDc[0];
                a.chromaDc[1] = r.chromaDc[1];
                a.cbfLuma = r.cbfLuma;
                a.cbfChroma[0] = r.cbfChroma[0];
                a.cbfChroma[1] = r.cbfChroma[1];
                a.codedBlockFlag = r.coded;
                a.totalCoeff = r.total;
                forms[i].second(&r.f.ctx.engine, &r.f.ctx.bs, r.contexts.data(), &a);
            }
            // The first form is the portable one and serves as the reference for the rest.
            const Run& want = runs[0];
            for (size_t i = 1; i < runs.size(); ++i)
            {
                const Run& got = runs[i];
                SCOPED_TRACE(forms[i].first);
                ASSERT_EQ(0, memcmp(want.luma, got.luma, sizeof(want.luma)));
                ASSERT_EQ(0, memcmp(want.chroma, got.chroma, sizeof(want.chroma)));
                ASSERT_EQ(0, memcmp(want.lumaDc, got.lumaDc, sizeof(want.lumaDc)));
                ASSERT_EQ(0, memcmp(want.chromaDc, got.chromaDc, sizeof(want.chromaDc)));
                ASSERT_EQ(0, memcmp(want.coded, got.coded, sizeof(want.coded)));
                ASSERT_EQ(0, memcmp(want.total, got.total, sizeof(want.total)));
                ASSERT_EQ(0, memcmp(want.cbfLuma, got.cbfLuma, sizeof(want.cbfLuma)));
                ASSERT_EQ(0, memcmp(want.cbfChroma, got.cbfChroma, sizeof(want.cbfChroma)));
                ASSERT_EQ(want.f.ctx.engine.codIRange, got.f.ctx.engine.codIRange);
                ASSERT_EQ(want.f.ctx.engine.codIOffset, got.f.ctx.engine.codIOffset);
                ASSERT_EQ(want.f.ctx.bs.bitPos, got.f.ctx.bs.bitPos);
                ASSERT_EQ(want.f.ctx.bs.bytePos, got.f.ctx.bs.bytePos);
                ASSERT_EQ(want.f.ctx.bs.bitOffset, got.f.ctx.bs.bitOffset);
                ASSERT_EQ(0, memcmp(want.contexts.data(), got.contexts.data(),
                                    want.contexts.size() * sizeof(ZelCabacCtx)));
            }
        }
    }
}

/* Encodes with fresh P contexts, decodes with another copy. */
struct BinStream
{
    // dec is copied from enc, so enc has to be declared first. After that each side adapts its own
    // copy.
    std::vector<ZelCabacCtx> enc = Contexts(0, 26, 0), dec = enc;
    CabacEncoder e;
    LayerFixture f{1, 1};

    // Call once, when all bins are in. The closing terminating bin flushes the encoder, and a test
    // reads it back as proof that the decoder took exactly the bins written before it.
    void Finish()
    {
        e.Terminate(1);
        f.SetBytes(e.out.Bytes(false));
        ZelCabacDecoderInit(&f.ctx.engine, &f.ctx.bs);
    }
};

TEST(CabacBinarization, MvdOfNineAndMoreTakesTheBypassSuffix)
{
    struct Case
    {
        int32_t value;
        // The bypass bins for what exceeds 9, in Exp-Golomb of order 3. 9 leaves 0, written as 0
        // and 000. 17 leaves 8, written as 1 for the first group of eight, then 0 and 0000.
        std::vector<uint32_t> suffix;
    } cases[] = {{9, {0, 0, 0, 0}}, {-17, {1, 0, 0, 0, 0, 0}}, {8, {}}, {-1, {}}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.value);
        BinStream s;
        ZelCabacCtx* c = s.enc.data() + ZEL_CABAC_CTX_MVD_X;
        const uint32_t magnitude = uint32_t(abs(k.value));
        // Context offsets of the prefix bins. The first is the 1 that is passed to the reader
        // below; the others are fixed by the bin's place.
        const uint8_t inc[9] = {1, 3, 4, 5, 6, 6, 6, 6, 6};
        // Ones up to the magnitude and then a zero, except that nine ones need no zero: 8 gives
        // eight ones and a zero, 9 and above give nine ones.
        for (uint32_t b = 0; b < 9 && b <= magnitude; ++b)
            s.e.Decision(&c[inc[b]], b < magnitude ? 1 : 0);
        for (uint32_t bin : k.suffix)
            s.e.Bypass(bin);
        s.e.Bypass(k.value < 0);
        s.Finish();
        EXPECT_EQ(ZelCabacReadMvd_(&s.f.ctx.engine, &s.f.ctx.bs, s.dec.data() + ZEL_CABAC_CTX_MVD_X, 1),
                  k.value);
        EXPECT_EQ(ZelCabacDecodeTerminate(&s.f.ctx.engine, &s.f.ctx.bs), 1u);
    }
}

TEST(CabacBinarization, LevelFifteenNeedsASuffixAndFourteenDoesNot)
{
    for (int32_t level : {14, 15, 16, 1})
    {
        SCOPED_TRACE(level);
        BinStream s;
        ZelCabacCtx* c = s.enc.data();
        s.e.Decision(&c[ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 4 * 2 + 0], 1);
        // The coefficient at scan position 0 is significant and also the last one, so no further
        // position is coded and one level follows.
        s.e.Decision(&c[ZelCabacSignificantBase[2] + 0], 1);
        s.e.Decision(&c[ZelCabacLastBase[2] + 0], 1);
        const uint32_t minus1 = uint32_t(level - 1);
        ZelCabacCtx* lv = c + ZelCabacLevelBase[2];
        // No level has been read before this one, which is why the first bin uses offset 1 and the
        // following ones offset 5.
        s.e.Decision(&lv[1], minus1 > 0);
        // Level 14 has minus1 = 13 and ends in a zero after 13 ones. Level 15 reaches 14 ones,
        // which is the limit, and has no zero.
        for (uint32_t b = 1; b < 14 && b <= minus1; ++b)
            s.e.Decision(&lv[5], b < minus1 ? 1 : 0);
        if (minus1 >= 14)
        {
            /* Exp-Golomb order 0 of minus1 - 14. */
            const uint32_t v = minus1 - 14;
            // For level 15, v is 0 and the suffix is a single 0. For 16, v is 1 and the suffix is
            // 1, 0, 0. The branch covers v up to 2, which is enough for the levels tested.
            s.e.Bypass(v > 0);
            if (v > 0)
            {
                s.e.Bypass(0);
                s.e.Bypass(v - 1);
            }
        }
        s.e.Bypass(0);
        s.Finish();
        int16_t block[16] = {};
        uint8_t coded = 0;
        EXPECT_EQ(ZelCabacResidualBlock_(&s.f.ctx.engine, &s.f.ctx.bs, s.dec.data(), 2, 0, block, 4, 0, 15,
                                         16, &coded),
                  1u);
        EXPECT_EQ(coded, 1);
        EXPECT_EQ(block[0], level);
        EXPECT_EQ(ZelCabacDecodeTerminate(&s.f.ctx.engine, &s.f.ctx.bs), 1u);
    }
}

TEST(CabacMacroblock, PcmInAPSliceIsThirtyAndTheEngineRestartsAtTheNextByte)
{
    LayerFixture f(2, 1);
    ASSERT_TRUE(f.ok);
    f.ctx.slice.slice_type = 0;
    auto enc = Contexts(0, 26, 0);
    ZelCabacInitContexts_(f.ctx.contexts, 0, 26, 0);
    CabacEncoder e;
    e.Decision(&enc[ZEL_CABAC_CTX_MB_TYPE + 0], 1); /* prefix: intra */
    e.Decision(&enc[ZEL_CABAC_CTX_MB_TYPE + 3], 1); /* suffix bin 0 */
    // In the intra macroblock type a terminating bin of 1 stands for I_PCM, and the flush that
    // comes with it ends this run of the engine.
    e.Terminate(1);
    Bits bits = e.out;
    // Fills up to the byte where the samples start. The outer % 8 turns a full 8 into 0 when the
    // bits already end on a boundary.
    const uint32_t align = (8 - bits.bits.size() % 8) % 8;
    bits.Put(0, align);
    // 256 luma samples and then 64 for each chroma plane, each byte telling its place, so a plane
    // read from the wrong offset gives other values.
    for (uint32_t k = 0; k < 384; ++k)
        bits.Put((k * 7) & 0xFF, 8);
    bits << "101100111"; /* the first 9 bits after the samples */
    f.SetBytes(bits.Bytes());
    ZelCabacDecoderInit(&f.ctx.engine, &f.ctx.bs);
    f.Prepare(0, true);
    // Counts the alignment bits and 384 * 8 = 3072 sample bits.
    EXPECT_EQ(ZelGetMbDataCabac(&f.layer, &f.ctx, 0), 3072u + align);
    EXPECT_EQ(f.Mb(0).mb_type, 30);
    EXPECT_EQ(f.Mb(0).typeCode, ZEL_H264_MB_I_PCM);
    EXPECT_EQ(f.ctx.luma[1], 7);
    EXPECT_EQ(f.ctx.chroma[1][63], ((256 + 64 + 63) * 7) & 0xFF);
    EXPECT_EQ(f.ctx.engine.codIRange, 510);
    // The nine bits 101100111 placed behind the samples. With the range back at 510 this shows
    // that the engine was started anew and did not go on with its old offset.
    EXPECT_EQ(f.ctx.engine.codIOffset, 0x167);
}

/* An intra macroblock without a left neighbour counts the missing one as coded: the luma DC flag
   of an I_16x16 macroblock at the left edge below a macroblock with no DC takes ctxIdxInc 1. */
TEST(CabacMacroblock, IntraAtTheLeftEdgeCountsTheMissingNeighbourAsCoded)
{
    // One column and two rows, so macroblock 1 has macroblock 0 above it and nothing to its left.
    LayerFixture f(1, 2);
    ASSERT_TRUE(f.ok);
    f.ctx.slice.slice_type = 2;
    f.Mb(0).typeCode = ZEL_H264_MB_I_16X16;
    ZelCabacInitContexts_(f.ctx.contexts, 2, 26, 0);
    auto enc = Contexts(2, 26, 0);
    CabacEncoder e;
    /* I_16x16_0_0_0: bin 0 (inc 1: the upper neighbour is I_16x16), not PCM, no luma, no chroma, mode 0. */
    e.Decision(&enc[ZEL_CABAC_CTX_MB_TYPE + 1], 1);
    e.Terminate(0);
    e.Decision(&enc[ZEL_CABAC_CTX_MB_TYPE + 3], 0);
    e.Decision(&enc[ZEL_CABAC_CTX_MB_TYPE + 4], 0);
    e.Decision(&enc[ZEL_CABAC_CTX_MB_TYPE + 6], 0);
    e.Decision(&enc[ZEL_CABAC_CTX_MB_TYPE + 7], 0);
    e.Decision(&enc[ZEL_CABAC_CTX_INTRA_CHROMA + 0], 0);
    e.Decision(&enc[ZEL_CABAC_CTX_MB_QP_DELTA + 0], 0);
    // The flag offset is left + 2 * above. The missing left neighbour counts as 1 and the
    // macroblock above has no DC, which gives 1 + 2 * 0 = 1.
    e.Decision(&enc[ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 1], 0);
    e.Terminate(1);
    f.SetBytes(e.out.Bytes(false));
    ZelCabacDecoderInit(&f.ctx.engine, &f.ctx.bs);
    f.Prepare(0, true);
    // Set again between the two Prepare calls, so that the type is in place when macroblock 1 is
    // prepared and decoded.
    f.Mb(0).typeCode = ZEL_H264_MB_I_16X16;
    f.Prepare(1, true, 0);
    // Decoding adapts the contexts in place, so a copy is taken to find out afterwards which ones
    // were used.
    const auto before = std::vector<ZelCabacCtx>(f.ctx.contexts, f.ctx.contexts + ZEL_CABAC_CONTEXT_COUNT);
    ASSERT_EQ(ZelGetMbDataCabac(&f.layer, &f.ctx, 1), 1u);
    EXPECT_EQ(f.Mb(1).typeCode, ZEL_H264_MB_I_16X16);
    // Of the four luma DC flag contexts, the one at offset 1 must have changed and the others must
    // not, which shows directly which offset the decoder chose.
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(memcmp(&before[ZEL_CABAC_CTX_CODED_BLOCK_FLAG + k],
                         &f.ctx.contexts[ZEL_CABAC_CTX_CODED_BLOCK_FLAG + k], sizeof(ZelCabacCtx)) != 0,
                  k == 1)
            << k;
    EXPECT_EQ(ZelCabacDecodeTerminate(&f.ctx.engine, &f.ctx.bs), 1u);
}

} // namespace QUILO_UNITY_ID
} // namespace
