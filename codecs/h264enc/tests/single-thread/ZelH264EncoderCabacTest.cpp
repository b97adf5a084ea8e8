/* The CABAC encoder against the decoder's engine: random bins, the first bit of a slice, the mvd and
   level binarisations bin by bin, and random residual blocks of every category read back. */
#include "codecs/h264enc/ZelH264EncoderCabac.h"
#include "codecs/H264/ZelH264Cabac.h"
#include "codecs/H264/ZelH264Cavlc.h"

#include <gtest/gtest.h>

#include <random>
#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Writing half of a round trip. The bitstream writes straight into data, so data must keep its
// size and place once the constructor has run.
struct Coder_
{
    std::vector<uint8_t> data = std::vector<uint8_t>(1 << 16);
    ZelBitstream bs;
    ZelH264CabacEncoder e;
    ZelCabacCtx contexts[ZEL_CABAC_CONTEXT_COUNT];

    // A Reader_ for this stream needs the same slice type and qp. They set the starting state of
    // each context, and a different start puts the decoder out of step.
    explicit Coder_(uint32_t sliceType = 2, int32_t qp = 26)
    {
        ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size()));
        ZelCabacInit(&e);
        // Cleared first because two tests compare the whole context array with memcmp, so entries
        // or padding that the initialisation leaves alone must be equal on both sides.
        memset(contexts, 0, sizeof(contexts));
        ZelCabacInitContexts_(contexts, sliceType, qp, 0);
    }
    /* Ends the slice. */
    void Finish()
    {
        // The terminating bin of 1 comes before the flush, and each round trip reads it back last.
        // Until both have run, part of the code is still held in the encoder and a Reader_ would
        // miss it.
        ZelCabacEncodeTerminate(&e, &bs, 1);
        ZelCabacEncodeFlush(&e, &bs);
    }
};

// Reading half of a round trip, with its own copy of the finished bytes and its own contexts, so
// that decoding leaves the writer's state untouched for comparison.
struct Reader_
{
    std::vector<uint8_t> data;
    ZelBitstream bs;
    ZelCabacEngine engine;
    ZelCabacCtx contexts[ZEL_CABAC_CONTEXT_COUNT];

    // Copies whole bytes only, bitPos / 8 of them, so the coder has to be finished and byte
    // aligned beforehand.
    explicit Reader_(const Coder_& c, uint32_t sliceType = 2, int32_t qp = 26)
        : data(c.data.begin(), c.data.begin() + c.bs.bitPos / 8)
    {
        // Zero bytes after the stream leave the engine room to read ahead of the last bin. The
        // resize can move the buffer, so it has to precede the bitstream's construction.
        data.resize(data.size() + 64, 0);
        ZelBitstreamConstruct(&bs, data.data(), uint32_t(data.size()));
        memset(contexts, 0, sizeof(contexts));
        ZelCabacInitContexts_(contexts, sliceType, qp, 0);
        ZelCabacDecoderInit(&engine, &bs);
    }
    // Decoding adapts the context it uses, so bins must be asked for in the order written and with
    // the writer's context index. A wrong index can also upset bins read later.
    uint32_t Bin(uint32_t ctxIdx) { return ZelCabacDecodeDecision(&engine, &bs, &contexts[ctxIdx]); }
    uint32_t Bypass() { return ZelCabacDecodeBypass(&engine, &bs); }
};

/* A block of ctxBlockCat cat on the contexts the macroblock writer picks for it. */
uint32_t PutBlock_(Coder_& w, uint32_t cat, uint32_t cbfInc, const int16_t* levels, int32_t stride,
                   uint32_t startIdx, uint32_t endIdx, uint32_t maxNumCoeff, uint8_t* count)
{
    // The flag's context is the category's base plus cbfInc; category 2 with increment 0 is read
    // back at ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 8. The return value is the coded flag, and count
    // receives the number of nonzero levels.
    const ZelCabacResidualContexts r = ZelCabacResidualContextsFor(w.contexts, cat);
    return ZelPutResidualBlockCabac(&w.e, &w.bs, r.codedBlockFlag, cbfInc, r.significant, r.last, r.level,
                                    levels, stride, startIdx, endIdx, maxNumCoeff, count);
}

TEST(ZelH264EncoderCabac, RandomBinsDecode)
{
    std::mt19937 rng(150);
    for (uint32_t trial = 0; trial < 50; ++trial)
    {
        Coder_ w;
        struct Bin
        {
            uint8_t kind; /* 0 decision, 1 bypass, 2 terminate 0 */
            uint16_t ctx;
            uint8_t value;
        };
        std::vector<Bin> bins;
        // One skew holds for a whole trial: a decision or bypass bin is 1 with probability skew /
        // 8. Skew 0 gives only zeros and 7 mostly ones, which drives the contexts towards strongly
        // biased states.
        const uint32_t skew = rng() % 8;
        for (uint32_t i = 0; i < 5000; ++i)
        {
            const uint32_t r = rng() % 20;
            // Of 20 draws, 16 give a decision, 3 a bypass and 1 a terminate bin. The terminate bin
            // is always 0 here, since a 1 would end the slice. Only contexts 60 to 67 are used, so
            // each adapts over roughly 500 bins.
            const Bin b = {uint8_t(r < 16   ? 0
                                   : r < 19 ? 1
                                            : 2),
                           uint16_t(60 + rng() % 8),
                           uint8_t(r >= 19            ? 0
                                   : rng() % 8 < skew ? 1
                                                      : 0)};
            bins.push_back(b);
            if (b.kind == 0)
                ZelCabacEncodeDecision(&w.e, &w.bs, &w.contexts[b.ctx], b.value);
            else if (b.kind == 1)
                ZelCabacEncodeBypass(&w.e, &w.bs, b.value);
            else
                ZelCabacEncodeTerminate(&w.e, &w.bs, 0);
        }
        w.Finish();
        ASSERT_EQ(0, w.bs.bitOffset);
        /* The flush ends with the stop bit. */
        ASSERT_NE(0, w.data[w.bs.bitPos / 8 - 1]);
        Reader_ r(w);
        for (size_t i = 0; i < bins.size(); ++i)
        {
            const Bin& b = bins[i];
            const uint32_t got = b.kind == 0   ? r.Bin(b.ctx)
                                 : b.kind == 1 ? r.Bypass()
                                               : ZelCabacDecodeTerminate(&r.engine, &r.bs);
            ASSERT_EQ(b.value, got) << "trial " << trial << " bin " << i;
        }
        EXPECT_EQ(1u, ZelCabacDecodeTerminate(&r.engine, &r.bs));
        // Having coded the same bins, both sides must have adapted their contexts to identical
        // states.
        EXPECT_EQ(0, memcmp(w.contexts, r.contexts, sizeof(w.contexts)));
    }
}

/* The first PutBit of a slice drops its own bit but writes the outstanding ones before it. */
TEST(ZelH264EncoderCabac, FirstPutBit)
{
    Coder_ w;
    // The outstanding count is set by hand, so PutBit is tested apart from the arithmetic coder's
    // interval.
    w.e.bitsOutstanding = 3;
    ZelCabacPutBit(&w.e, &w.bs, 1);
    // Outstanding bits are written as the inverse of the bit passed in: the 1 itself is dropped
    // and three 0 bits remain.
    EXPECT_EQ(3u, w.bs.bitPos);
    EXPECT_EQ(0x00, w.data[0]);
    w.e.bitsOutstanding = 2;
    ZelCabacPutBit(&w.e, &w.bs, 0);
    // From the second call on the bit itself is written too: 3 + 1 + 2 = 6 bits.
    EXPECT_EQ(6u, w.bs.bitPos);
    EXPECT_EQ(0x0C, w.data[0]); /* 000 0 11 */
    // A run longer than 32 bits, which one 32-bit write could not carry: 6 + 1 + 40 = 47.
    w.e.bitsOutstanding = 40;
    ZelCabacPutBit(&w.e, &w.bs, 0);
    EXPECT_EQ(47u, w.bs.bitPos);
    EXPECT_EQ(0u, w.e.bitsOutstanding);
}

/* The bins the standard gives: mvd 8 stays in the prefix, 9 adds the third-order suffix of 0; a level of
   15 is fourteen 1 bins and the zeroth-order suffix of 0; a last level at endIdx has no flags. */
TEST(ZelH264EncoderCabac, MvdAndLevelBins)
{
    for (const int32_t mvd : {8, 9, -9, 100})
    {
        SCOPED_TRACE(mvd);
        Coder_ w(0);
        // The 1 is the context increment of the first prefix bin, which the reader expects as
        // incs[0].
        ZelCabacPutMvd(&w.e, &w.bs, w.contexts + ZEL_CABAC_CTX_MVD_X, 1, mvd);
        w.Finish();
        Reader_ r(w, 0);
        const uint32_t magnitude = uint32_t(mvd < 0 ? -mvd : mvd);
        const uint32_t incs[9] = {1, 3, 4, 5, 6, 6, 6, 6, 6};
        // The prefix is cut off at nine bins. A magnitude of 8 gives eight 1 bins and a 0; from 9
        // on all nine are 1. A magnitude below 8 would end its prefix earlier, and this loop would
        // read past it.
        for (uint32_t i = 0; i < 9; ++i)
            ASSERT_EQ(i < magnitude ? 1u : 0u, r.Bin(ZEL_CABAC_CTX_MVD_X + incs[i])) << i;
        if (magnitude >= 9)
        {
            // Exponential-Golomb suffix of order 3. For 100, v starts at 91; three 1 bins take off
            // 8, 16 and 32, leaving 35 with k = 6. Then come a 0 bin and the six bits 100011.
            uint32_t v = magnitude - 9, k = 3;
            while (v >= (1u << k))
            {
                ASSERT_EQ(1u, r.Bypass());
                v -= 1u << k++;
            }
            ASSERT_EQ(0u, r.Bypass());
            for (; k-- > 0;)
                ASSERT_EQ((v >> k) & 1, r.Bypass());
        }
        EXPECT_EQ(mvd < 0 ? 1u : 0u, r.Bypass());
        EXPECT_EQ(1u, ZelCabacDecodeTerminate(&r.engine, &r.bs));
    }

    Coder_ w;
    int16_t block[16] = {15};
    uint8_t count;
    EXPECT_EQ(1u, PutBlock_(w, 2, 0, block, 4, 0, 15, 16, &count));
    EXPECT_EQ(1u, count);
    w.Finish();
    Reader_ r(w);
    EXPECT_EQ(1u, r.Bin(ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 8));
    EXPECT_EQ(1u, r.Bin(ZelCabacSignificantBase[2]));
    EXPECT_EQ(1u, r.Bin(ZelCabacLastBase[2]));
    // The first bin of the level takes increment 1 and the thirteen after it share increment 5, as
    // no level greater than 1 has been coded before this one.
    EXPECT_EQ(1u, r.Bin(ZelCabacLevelBase[2] + 1));
    for (uint32_t i = 0; i < 13; ++i)
        EXPECT_EQ(1u, r.Bin(ZelCabacLevelBase[2] + 5));
    EXPECT_EQ(0u, r.Bypass()); /* suffix of 0 */
    EXPECT_EQ(0u, r.Bypass()); /* sign */
    EXPECT_EQ(1u, ZelCabacDecodeTerminate(&r.engine, &r.bs));

    /* A lone -1 at endIdx: fifteen 0 significance flags and nothing for its own position. */
    Coder_ z;
    int16_t last[16] = {};
    last[15] = -1;
    EXPECT_EQ(1u, PutBlock_(z, 2, 0, last, 4, 0, 15, 16, &count));
    z.Finish();
    Reader_ q(z);
    EXPECT_EQ(1u, q.Bin(ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 8));
    for (uint32_t pos = 0; pos < 15; ++pos)
        EXPECT_EQ(0u, q.Bin(ZelCabacSignificantBase[2] + pos)) << pos;
    // Magnitude 1 is a single 0 bin, followed by the sign bin, which is 1 for a negative level.
    EXPECT_EQ(0u, q.Bin(ZelCabacLevelBase[2] + 1));
    EXPECT_EQ(1u, q.Bypass());
    EXPECT_EQ(1u, ZelCabacDecodeTerminate(&q.engine, &q.bs));
}

/* A lone 1 at scan position pos of a block starting at start: the significance flags up to it take
   the category's contexts by the standard's list index, which for the AC blocks (1 and 4, whose list
   starts at position 1) is the position less one. */
TEST(ZelH264EncoderCabac, SignificanceContextsFollowTheListIndex)
{
    struct Case_
    {
        uint32_t cat, start, pos;
    };
    // The cases with a later start show that the index does not restart there: category 1 from
    // position 3 begins at offset 2, and category 2 from position 1 at offset 1.
    const Case_ cases[] = {{1, 1, 1}, {1, 1, 5}, {1, 3, 14}, {4, 1, 1}, {4, 2, 6}, {2, 0, 3}, {2, 1, 3}};
    for (const Case_& k : cases)
    {
        SCOPED_TRACE(testing::Message() << "cat " << k.cat << " start " << k.start << " position " << k.pos);
        Coder_ w;
        int16_t block[16] = {};
        // Levels lie in raster order, so the scan table turns the position into an array index.
        block[ZelH264Zigzag4x4[k.pos]] = 1;
        uint8_t count;
        EXPECT_EQ(1u, PutBlock_(w, k.cat, 2, block, 4, k.start, 15, 16, &count));
        w.Finish();
        Reader_ r(w);
        const uint32_t listStart = k.cat == 1 || k.cat == 4 ? 1 : 0;
        EXPECT_EQ(1u, r.Bin(ZEL_CABAC_CTX_CODED_BLOCK_FLAG + 4 * k.cat + 2));
        for (uint32_t pos = k.start; pos < k.pos; ++pos)
            ASSERT_EQ(0u, r.Bin(ZelCabacSignificantBase[k.cat] + pos - listStart)) << pos;
        EXPECT_EQ(1u, r.Bin(ZelCabacSignificantBase[k.cat] + k.pos - listStart));
        EXPECT_EQ(1u, r.Bin(ZelCabacLastBase[k.cat] + k.pos - listStart));
        EXPECT_EQ(0u, r.Bin(ZelCabacLevelBase[k.cat] + 1));
        EXPECT_EQ(0u, r.Bypass());
        EXPECT_EQ(1u, ZelCabacDecodeTerminate(&r.engine, &r.bs));
    }
}

/* The luma coded_block_pattern of every pattern under every combination of the neighbours' terms,
   written with the one increment and read back by the decoder from the terms themselves. */
TEST(ZelH264EncoderCabac, CodedBlockPatternLumaReadsBackUnderEveryNeighbourhood)
{
    Coder_ w(0);
    for (uint32_t terms = 0; terms < 16; ++terms)
        for (uint32_t cbp = 0; cbp < 16; ++cbp)
        {
            // Bits 0 and 1 of terms go to condA, bits 2 and 3 to condB: terms 6 gives condA {0, 1}
            // and condB {1, 0}. The reading loop must unpack them the same way.
            const uint8_t condA[2] = {uint8_t(terms & 1), uint8_t((terms >> 1) & 1)};
            const uint8_t condB[2] = {uint8_t((terms >> 2) & 1), uint8_t((terms >> 3) & 1)};
            ZelCabacPutCbpLuma(&w.e, &w.bs, w.contexts + ZEL_CABAC_CTX_CBP_LUMA,
                               ZelCabacCbpLumaCtxIdxInc(condA, condB), cbp);
        }
    w.Finish();
    Reader_ r(w, 0);
    for (uint32_t terms = 0; terms < 16; ++terms)
        for (uint32_t cbp = 0; cbp < 16; ++cbp)
        {
            const uint8_t condA[2] = {uint8_t(terms & 1), uint8_t((terms >> 1) & 1)};
            const uint8_t condB[2] = {uint8_t((terms >> 2) & 1), uint8_t((terms >> 3) & 1)};
            // All 256 patterns share one stream and one set of contexts, so nothing after a first
            // mismatch would mean anything, and the test stops there.
            ASSERT_EQ(cbp, ZelCabacReadCbpLuma_(&r.engine, &r.bs, r.contexts + ZEL_CABAC_CTX_CBP_LUMA, condA,
                                                condB))
                << "terms " << terms;
        }
    EXPECT_EQ(1u, ZelCabacDecodeTerminate(&r.engine, &r.bs));
    EXPECT_EQ(0, memcmp(w.contexts, r.contexts, sizeof(w.contexts)));
}

/* Random blocks of every category and range through the decoder's residual reader, with levels at
   endIdx (no flags there), large levels and empty blocks. */
TEST(ZelH264EncoderCabac, RandomBlocksReadBack)
{
    std::mt19937 rng(15);
    for (uint32_t trial = 0; trial < 400; ++trial)
    {
        const uint32_t sliceType = trial % 2 ? 0 : 2;
        const int32_t qp = int32_t(rng() % 52);
        Coder_ w(sliceType, qp);
        struct Block
        {
            uint32_t cat, inc, start, end, max;
            std::vector<int16_t> levels;
        };
        std::vector<Block> blocks;
        for (uint32_t n = 0; n < 30; ++n)
        {
            Block b;
            b.cat = rng() % 6;
            b.inc = rng() % 4;
            // Coefficients per category: 4 for chroma DC, 64 for the 8x8 block and 16 for the
            // others. The AC categories keep 16 entries too but start at position 1.
            b.max = b.cat == 3 ? 4 : b.cat == 5 ? 64 : 16;
            b.start = b.cat == 1 || b.cat == 4 ? 1 : 0;
            b.end = b.max - 1;
            if (b.cat != 3 && rng() % 3 == 0)
            {
                /* A restricted range, in 4x4 positions (times four for the 8x8 block). */
                const uint32_t lo = b.start + rng() % (16 - b.start), hi = lo + rng() % (16 - lo);
                // For the 8x8 block each 4x4 position covers four scan positions: lo 2 and hi 5
                // become the range 8 to 23.
                b.start = b.cat == 5 ? 4 * lo : lo;
                b.end = b.cat == 5 ? 4 * hi + 3 : hi;
            }
            b.levels.assign(b.max, 0);
            const uint8_t* scan = b.max == 64  ? ZelH264Zigzag8x8
                                  : b.max == 4 ? ZelH264ChromaDcScan
                                               : ZelH264Zigzag4x4;
            // Each position is filled with probability density / 4, from 0 (nothing) to 4
            // (everything). The last position gets a further one in three chance, which exercises
            // the case without flags at endIdx.
            const uint32_t density = rng() % 5;
            bool any = false;
            for (uint32_t pos = b.start; pos <= b.end; ++pos)
                if (rng() % 4 < density || (pos == b.end && rng() % 3 == 0))
                {
                    // Six draws in ten give magnitudes 1 or 2, three give up to 30 and one up to
                    // 20000, which still fits int16_t with either sign.
                    const uint32_t r = rng() % 10;
                    int32_t v = r < 6   ? 1 + int32_t(rng() % 2)
                                : r < 9 ? 1 + int32_t(rng() % 30)
                                        : 1 + int32_t(rng() % 20000);
                    b.levels[scan[pos]] = int16_t(rng() % 2 ? -v : v);
                    any = true;
                }
            // Category 5 is never left empty. Outside 4:4:4, H.264 sends no coded_block_flag for
            // an 8x8 luma block, so an empty one could not be signalled at this level.
            if (b.cat == 5 && !any)
                b.levels[scan[b.end]] = 1;
            const uint32_t stride = b.max == 64 ? 8 : b.max == 4 ? 2 : 4;
            uint8_t count;
            const uint32_t coded =
                PutBlock_(w, b.cat, b.inc, b.levels.data(), int32_t(stride), b.start, b.end, b.max, &count);
            // Counting over the whole array is enough, since levels were placed only inside start
            // to end.
            uint32_t expected = 0;
            for (const int16_t v : b.levels)
                expected += v != 0;
            ASSERT_EQ(expected, count);
            ASSERT_EQ(expected != 0 ? 1u : 0u, coded);
            blocks.push_back(b);
        }
        w.Finish();
        Reader_ r(w, sliceType, qp);
        for (size_t n = 0; n < blocks.size(); ++n)
        {
            const Block& b = blocks[n];
            // Starts at zero so that the comparison also covers positions outside the coded range,
            // which the reader must leave alone.
            std::vector<int16_t> got(b.max, 0);
            uint8_t coded;
            const uint32_t stride = b.max == 64 ? 8 : b.max == 4 ? 2 : 4;
            ZelCabacResidualBlock_(&r.engine, &r.bs, r.contexts, b.cat, b.inc, got.data(), stride, b.start,
                                   b.end, b.max, &coded);
            ASSERT_EQ(b.levels, got) << "trial " << trial << " block " << n << " cat " << b.cat << " range "
                                     << b.start << ".." << b.end;
        }
        EXPECT_EQ(1u, ZelCabacDecodeTerminate(&r.engine, &r.bs));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
