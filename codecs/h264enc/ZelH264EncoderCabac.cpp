/*
 * Turns H.264 macroblock records into CABAC bits. ZelPutMbDataCabac walks one macroblock in syntax
 * order and hands each element to a ZelCabacPut... function, which splits it into bins and picks a
 * context for each. The bins go to the arithmetic coder, whose range, low and outstanding-bit
 * count live in ZelH264CabacEncoder and pass from macroblock to macroblock. Because contexts
 * depend on what was coded before, the neighbour cache, the macroblock record and the running QP
 * are updated along the way, and the order of the writes must match the order in which a reader
 * parses them. ZelCabacInit comes before the first bin and ZelCabacEncodeFlush after the last.
 */
#include "codecs/h264enc/ZelH264EncoderCabac.h"

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/H264/ZelH264Cabac.h"
#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderCavlc.h"

#include <stdlib.h>
#include <string.h>

namespace
{

// Column and row, in 4x4 units, of each luma block in coding order: quadrant by quadrant, raster
// order inside each. Block 6 is at column 2, row 1.
constexpr uint8_t kBlockX_[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlockY_[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

/* Partitions of mb_type 0..2: the 8x8 quadrants covered, the first block and the blocks covered. */
struct Part_
{
    uint8_t quadrants;
    uint8_t first;
    uint16_t blocks;
};
// Indexed by mb_type, then by partition. The second 8x16 partition starts at block 4 and covers
// 4-7 and 12-15, hence 0xF0F0 and quadrants 1 and 3 (0xA). The zero entry of 16x16 is a filler
// that the partition count of 1 keeps from being used.
constexpr Part_ kParts_[3][2] = {
    {{0xF, 0, 0xFFFF}, {0, 0, 0}},
    {{0x3, 0, 0x00FF}, {0xC, 8, 0xFF00}},
    {{0x5, 0, 0x0F0F}, {0xA, 4, 0xF0F0}},
};
/* Sub-partitions by sub_mb_type: count, first blocks within the quadrant, blocks each covers. */
struct SubShape_
{
    uint8_t count;
    uint8_t first[4];
    uint8_t blocks;
};
// The block masks are relative to the sub-partition's first block and are shifted into place by
// the caller. For 4x8 the mask 0x5 means the first block and the one below it, two indices later.
constexpr SubShape_ kSubShapes_[4] = {
    {1, {0, 0, 0, 0}, 0xF},
    {2, {0, 2, 0, 0}, 0x3},
    {2, {0, 1, 0, 0}, 0x5},
    {4, {0, 1, 2, 3}, 0x1},
};

// The context used is c[inc], so c must already point at the first context of the syntax element.
inline void Bin_(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t inc, uint32_t bin)
{
    ZelCabacEncodeDecision(e, bs, &c[inc], bin);
}

// Brings range back to at least 256, the precondition of the next bin, and emits the bits that low
// has settled. Expects a nonzero range, or the loop would not end.
inline void Renormalize_(ZelH264CabacEncoder* e, ZelBitstream* bs)
{
    uint32_t range = e->range, low = e->low;
    while (range < 256)
    {
        if (low < 256)
            ZelCabacPutBit(e, bs, 0);
        else if (low >= 512)
        {
            low -= 512;
            ZelCabacPutBit(e, bs, 1);
        }
        else
        {
            // Low lies in 256..511, so the next bit still depends on a later carry. It is only
            // counted here, and ZelCabacPutBit writes it once the value is known. With range 128
            // and low 300, low becomes 44, one bit is outstanding, and the doubling leaves range
            // 256 and low 88.
            low -= 256;
            ++e->bitsOutstanding;
        }
        range <<= 1;
        low <<= 1;
    }
    e->range = uint16_t(range);
    e->low = uint16_t(low);
}

/* k-th order Exp-Golomb suffix in bypass bins. */
void ExpGolombBypass_(ZelH264CabacEncoder* e, ZelBitstream* bs, uint32_t value, uint32_t k)
{
    // Each 1 bin takes 2^k off the value and widens the suffix by one bit; a 0 ends the prefix.
    // Value 5 with k = 0 gives 1, 1, 0 and then the remaining 2 in two bits, 10.
    while (value >= (1u << k))
    {
        ZelCabacEncodeBypass(e, bs, 1);
        value -= 1u << k;
        ++k;
    }
    ZelCabacEncodeBypass(e, bs, 0);
    while (k-- > 0)
        ZelCabacEncodeBypass(e, bs, (value >> k) & 1);
}

/* ctxIdxInc of mvd and ref_idx from the neighbour cache, as the reader derives them. */
uint32_t MvdInc_(const ZelH264NeighborCache* cache, uint32_t block, uint32_t component)
{
    const uint32_t x = kBlockX_[block], y = kBlockY_[block];
    // The cache has a border row and column in front of the macroblock's own blocks, so block (x,
    // y) sits at [y + 1][x + 1]. That makes [y + 1][x] the left neighbour and [y][x + 1] the one
    // above, also at the macroblock's edge.
    const ZelH264Mv a = cache->mvd[y + 1][x], b = cache->mvd[y][x + 1];
    const uint32_t sum =
        component == 0 ? uint32_t(abs(a.x)) + uint32_t(abs(b.x)) : uint32_t(abs(a.y)) + uint32_t(abs(b.y));
    // Sums of 0..2 select increment 0, 3..32 select 1, and 33 or more select 2.
    return sum < 3 ? 0 : sum <= 32 ? 1 : 2;
}

uint32_t RefInc_(const ZelH264NeighborCache* cache, uint32_t quadrant)
{
    const uint32_t row = 1 + quadrant / 2, col = 1 + quadrant % 2;
    const uint8_t(*g)[4] = cache->refIdxAboveZero;
    // The left quadrant adds 1 and the upper one 2. The mask limits the test to the low six bits,
    // so an entry with just its higher bits set counts as zero.
    return ((g[row][col - 1] & 0x3F) != 0 ? 1u : 0u) + ((g[row - 1][col] & 0x3F) != 0 ? 2u : 0u);
}

void StoreRef_(ZelH264NeighborCache* cache, uint32_t quadrants, uint8_t aboveZero)
{
    for (uint32_t q = 0; q < 4; ++q)
        if (quadrants & (1u << q))
            cache->refIdxAboveZero[1 + q / 2][1 + q % 2] = aboveZero;
}

/* The mvd of a partition, written and kept for every block it covers (the next macroblocks' contexts
   read it from the record). */
void PutVector_(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, ZelH264NeighborCache* cache,
                ZelH264MbData* mb, uint32_t first, uint32_t blocks)
{
    // Taken by value, as the loop below overwrites the record's entries. The vector difference is
    // read from the partition's first block, the one entry that has to be filled in beforehand.
    const ZelH264Mv d = mb->mvd[first];
    ZelCabacPutMvd(e, bs, c + ZEL_CABAC_CTX_MVD_X, MvdInc_(cache, first, 0), d.x);
    ZelCabacPutMvd(e, bs, c + ZEL_CABAC_CTX_MVD_Y, MvdInc_(cache, first, 1), d.y);
    for (uint32_t b = 0; b < 16; ++b)
        if (blocks & (1u << b))
        {
            mb->mvd[b] = d;
            // Later partitions of this macroblock find their left and upper mvd here, so this must
            // be done before the next partition is written.
            cache->mvd[kBlockY_[b] + 1][kBlockX_[b] + 1] = d;
        }
}

// Gives a macroblock that sends no mb_qp_delta the QP a reader will assume for it, the running
// luma QP, with both chroma QPs derived from that through the offsets of the picture parameter
// set.
void SetSkipQp_(ZelH264MbData* mb, uint32_t qp, const ZelH264Pps* pps)
{
    mb->qp[0] = uint8_t(qp);
    mb->qp[1] = uint8_t(ZelH264EncoderChromaQp(qp, pps->chroma_qp_index_offset));
    mb->qp[2] = uint8_t(ZelH264EncoderChromaQp(qp, pps->second_chroma_qp_index_offset));
}

} // namespace

// Resets the arithmetic coder but not the context states, which are kept outside this structure.
void ZelCabacInit(ZelH264CabacEncoder* e)
{
    e->range = 510;
    e->low = 0;
    e->bitsOutstanding = 0;
    // Zero marks that no bit has been put yet. The first one is dropped by ZelCabacPutBit, since
    // it comes from the start-up position of low and carries no information.
    e->firstBitSize = 0;
}

void ZelCabacPutBit(ZelH264CabacEncoder* e, ZelBitstream* bs, uint32_t bit)
{
    if (e->firstBitSize != 0)
        ZelBitWriterPutBits(bs, bit, 1);
    // Outstanding bits are the inverse of the bit that resolves them: a 1 with three outstanding
    // is written as 1000, a 0 as 0111.
    const uint32_t opposite = bit ? 0u : 0xFFFFFFFFu;
    uint32_t n = e->bitsOutstanding;
    // Whole words go first, so that n is below 32 when it is used as a shift count; shifting a
    // 32-bit value by 32 is undefined.
    for (; n >= 32; n -= 32)
        ZelBitWriterPutBits(bs, opposite, 32);
    if (n != 0)
        ZelBitWriterPutBits(bs, opposite & ((1u << n) - 1), n);
    e->bitsOutstanding = 0;
    e->firstBitSize = 1;
}

// Codes one bin with an adaptive context. The bin must be exactly 0 or 1, as it is compared with
// valMPS; another value would always be coded as the less probable symbol.
void ZelCabacEncodeDecision(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* context, uint32_t bin)
{
    const uint32_t state = context->pStateIdx;
    // Range is 256..510 here, so bits 6 and 7 pick one of four quarters, each with its own width
    // for the less probable symbol. A range of 400 gives column 2.
    const uint32_t lps = ZelCabacRangeTabLps[state][(e->range >> 6) & 3];
    e->range = uint16_t(e->range - lps);
    if (bin == context->valMPS)
        context->pStateIdx = uint16_t(state < 62 ? state + 1 : 62);
    else
    {
        // The less probable symbol owns the upper part of the interval. Low has to move up by the
        // reduced range before range itself is replaced.
        e->low = uint16_t(e->low + e->range);
        e->range = uint16_t(lps);
        // In state 0 both symbols are about equally likely, so another miss swaps which of them
        // counts as the more probable.
        if (state == 0)
            context->valMPS = uint16_t(1 - context->valMPS);
        context->pStateIdx = ZelCabacTransIdxLps[state];
    }
    Renormalize_(e, bs);
}

void ZelCabacEncodeBypass(ZelH264CabacEncoder* e, ZelBitstream* bs, uint32_t bin)
{
    // A bypass bin halves the interval. Doubling low instead leaves range as it is, so no
    // renormalization is needed, but the decision limits double too: 1024 and 512 in place of 512
    // and 256.
    uint32_t low = uint32_t(e->low) << 1;
    if (bin)
        low += e->range;
    if (low >= 1024)
    {
        ZelCabacPutBit(e, bs, 1);
        low -= 1024;
    }
    else if (low >= 512)
    {
        low -= 512;
        ++e->bitsOutstanding;
    }
    else
        ZelCabacPutBit(e, bs, 0);
    e->low = uint16_t(low);
}

void ZelCabacEncodeTerminate(ZelH264CabacEncoder* e, ZelBitstream* bs, uint32_t bin)
{
    // The terminating bin owns a fixed width of 2 at the top of the interval and has no context. A
    // 0 bin therefore costs very little, while a 1 bin leaves range 2, which renormalization
    // doubles seven times to 256.
    e->range = uint16_t(e->range - 2);
    if (bin)
    {
        e->low = uint16_t(e->low + e->range);
        e->range = 2;
    }
    Renormalize_(e, bs);
}

// Empties the coder after a terminating bin of 1. More CABAC data needs a new ZelCabacInit.
void ZelCabacEncodeFlush(ZelH264CabacEncoder* e, ZelBitstream* bs)
{
    // Bit 9 of low goes through ZelCabacPutBit so that outstanding bits are resolved with it. Bit
    // 8 follows directly, and the 1 after it doubles as the stop bit of the slice data.
    ZelCabacPutBit(e, bs, (e->low >> 9) & 1);
    ZelBitWriterPutBits(bs, ((e->low >> 7) & 2) | 1, 2);
    // Zero bits fill up the last byte; a stream already on a byte boundary gets none.
    if (bs->bitOffset != 0)
        ZelBitWriterPutBits(bs, 0, 8 - uint32_t(bs->bitOffset));
}

uint32_t ZelCabacBitCount(const ZelH264CabacEncoder* e, const ZelBitstream* bs)
{
    // Outstanding bits count as written because their number is fixed even if their value is not.
    // After renormalization range is 256..511, so the loop adds exactly one; that constant cancels
    // when two counts are subtracted, as ZelPutMbDataCabac does.
    uint32_t doublings = 0;
    for (uint32_t r = e->range; r < 512; r <<= 1)
        ++doublings;
    return bs->bitPos + e->bitsOutstanding + doublings;
}

void ZelCabacPutMbTypeI(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                        uint32_t mbType)
{
    // An increment of 0xFF means the type is the suffix of an intra macroblock in a P slice, which
    // has its own, smaller context layout and no neighbour-dependent first bin.
    const bool suffix = ctxIdxInc == 0xFF;
    Bin_(e, bs, c, suffix ? 0 : ctxIdxInc, mbType != 0);
    if (mbType == 0)
        return;
    // PCM (25) is told from the 16x16 types by the terminating bin, so nothing more of the type
    // follows it.
    ZelCabacEncodeTerminate(e, bs, mbType == 25);
    if (mbType == 25)
        return;
    // Types 1..24 pack prediction mode, chroma pattern and a luma flag. Type 18 gives v = 17: luma
    // flag 1 as 17 >= 12, chroma (17 / 4) % 3 = 1, mode 1.
    const uint32_t v = mbType - 1, chroma = (v / 4) % 3, mode = v % 4;
    Bin_(e, bs, c, suffix ? 1 : 3, v >= 12);
    Bin_(e, bs, c, suffix ? 2 : 4, chroma != 0);
    if (chroma != 0)
        Bin_(e, bs, c, suffix ? 2 : 5, chroma == 2);
    Bin_(e, bs, c, suffix ? 3 : 6, mode >> 1);
    Bin_(e, bs, c, suffix ? 3 : 7, mode & 1);
}

void ZelCabacPutMbTypeP(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t mbType)
{
    // Intra types are numbered from 5 in P slices. A prefix bin of 1 announces them, and the
    // remainder is coded with the contexts that start three further on.
    if (mbType >= 5)
    {
        Bin_(e, bs, c, 0, 1);
        ZelCabacPutMbTypeI(e, bs, c + 3, 0xFF, mbType - 5);
        return;
    }
    /* 16x16 000, 16x8 011, 8x16 010, 8x8 001. */
    Bin_(e, bs, c, 0, 0);
    Bin_(e, bs, c, 1, mbType == 1 || mbType == 2);
    // The third bin's context depends on the second bin: 3 after a 1, 2 after a 0.
    if (mbType == 1 || mbType == 2)
        Bin_(e, bs, c, 3, mbType == 1);
    else
        Bin_(e, bs, c, 2, mbType != 0);
}

void ZelCabacPutSubMbTypeP(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t subMbType)
{
    /* 8x8 1, 8x4 00, 4x8 011, 4x4 010. */
    Bin_(e, bs, c, 0, subMbType == 0);
    if (subMbType == 0)
        return;
    Bin_(e, bs, c, 1, subMbType != 1);
    if (subMbType != 1)
        Bin_(e, bs, c, 2, subMbType == 2);
}

void ZelCabacPutCbpLuma(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                        uint32_t cbpLuma)
{
    // One bin per 8x8 quadrant. ctxIdxInc packs what the neighbouring macroblocks contribute in
    // 2-bit fields for the first three; quadrants inside this macroblock add the rest.
    const uint32_t b0 = cbpLuma & 1, b1 = (cbpLuma >> 1) & 1, b2 = (cbpLuma >> 2) & 1,
                   b3 = (cbpLuma >> 3) & 1;
    Bin_(e, bs, c, ctxIdxInc & 3, b0);
    Bin_(e, bs, c, ((ctxIdxInc >> 2) & 3) + (1 - b0), b1);
    Bin_(e, bs, c, ((ctxIdxInc >> 4) & 3) + 2u * (1 - b0), b2);
    // The last quadrant has both neighbours inside: b2 to its left adds 1 and b1 above it adds 2
    // when they are not coded. For cbpLuma 2 the increment is 1.
    Bin_(e, bs, c, (1 - b2) + 2u * (1 - b1), b3);
}

void ZelCabacPutCbpChroma(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxIncBin0,
                          uint32_t ctxIdxIncBin1, uint32_t cbpChroma)
{
    // Gives 0 for no chroma, 10 for DC only and 11 for DC and AC. The second increment is used as
    // passed, so it must already include the offset of that bin's contexts.
    Bin_(e, bs, c, ctxIdxIncBin0, cbpChroma != 0);
    if (cbpChroma != 0)
        Bin_(e, bs, c, ctxIdxIncBin1, cbpChroma == 2);
}

void ZelCabacPutMbQpDelta(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                          int32_t delta)
{
    // Signed values are interleaved before the unary code: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4. A
    // delta of -1 is thus written as 1, 1, 0.
    const uint32_t k = delta > 0 ? uint32_t(2 * delta - 1) : uint32_t(-2 * delta);
    for (uint32_t i = 0; i <= k; ++i)
        Bin_(e, bs, c, i == 0 ? ctxIdxInc : i == 1 ? 2 : 3, i < k);
}

void ZelCabacPutRemIntraPredMode(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t mode)
{
    // The lowest bit goes first and all three share one context: mode 6 is written 0, 1, 1.
    for (uint32_t i = 0; i < 3; ++i)
        Bin_(e, bs, c, 0, (mode >> i) & 1);
}

void ZelCabacPutIntraChromaPredMode(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c,
                                    uint32_t ctxIdxInc, uint32_t mode)
{
    Bin_(e, bs, c, ctxIdxInc, mode != 0);
    if (mode == 0)
        return;
    // Truncated unary with a maximum of 3: mode 2 is 110, while mode 3 is 111 and needs no closing
    // zero.
    Bin_(e, bs, c, 3, mode > 1);
    if (mode > 1)
        Bin_(e, bs, c, 3, mode > 2);
}

void ZelCabacPutRefIdx(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc,
                       uint32_t refIdx)
{
    // Unary with a closing zero, where only the first bin looks at the neighbours. Index 2 gives
    // 1, 1, 0 with increments ctxIdxInc, 4 and 5.
    for (uint32_t i = 0; i <= refIdx; ++i)
        Bin_(e, bs, c, i == 0 ? ctxIdxInc : i == 1 ? 4 : 5, i < refIdx);
}

void ZelCabacPutMvd(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* c, uint32_t ctxIdxInc, int32_t mvd)
{
    const uint32_t magnitude = uint32_t(mvd < 0 ? -mvd : mvd);
    Bin_(e, bs, c, ctxIdxInc, magnitude != 0);
    if (magnitude == 0)
        return;
    /* UEG3 with uCoff 9: up to eight more prefix bins, then the suffix of magnitude - 9. */
    constexpr uint8_t kInc[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    // Bin v says whether the magnitude exceeds v, and the first 0 ends the prefix. From 9 upward
    // all nine prefix bins are 1: -11 gives nine ones, the suffix of 2 as 0 010, then sign 1.
    for (uint32_t v = 1; v < 9; ++v)
    {
        Bin_(e, bs, c, kInc[v - 1], magnitude > v);
        if (magnitude == v)
            break;
    }
    if (magnitude >= 9)
        ExpGolombBypass_(e, bs, magnitude - 9, 3);
    ZelCabacEncodeBypass(e, bs, mvd < 0);
}

uint32_t ZelPutResidualBlockCabac(ZelH264CabacEncoder* e, ZelBitstream* bs, ZelCabacCtx* codedBlockFlag,
                                  uint32_t cbfCtxIdxInc, ZelCabacCtx* significant, ZelCabacCtx* last,
                                  ZelCabacCtx* level, const int16_t* coefficients, int32_t stride,
                                  uint32_t startIdx, uint32_t endIdx, uint32_t maxNumCoeff, uint8_t* count)
{
    // maxNumCoeff serves as the kind of block, not just its size: 64 is 8x8 luma, 4 is chroma DC,
    // and the rest use the 4x4 zigzag. Blocks that start at position 1 must therefore still pass
    // 16.
    const bool is8x8 = maxNumCoeff == 64;
    const uint8_t* scan =
        is8x8 ? ZelH264Zigzag8x8 : (maxNumCoeff == 4 ? ZelH264ChromaDcScan : ZelH264Zigzag4x4);
    const uint32_t scanStride = is8x8 ? 8 : (maxNumCoeff == 4 ? 2 : 4);
    int32_t levels[64];
    uint8_t positions[64];
    uint32_t n = 0;
    for (uint32_t pos = startIdx; pos <= endIdx; ++pos)
    {
        const uint32_t raster = scan[pos];
        // The scan table counts in a tightly packed block, while the buffer may be wider. Raster 9
        // of a 4x4 block is row 2, column 1, which is index 17 at stride 8.
        const int32_t v = coefficients[int32_t(raster / scanStride) * stride + int32_t(raster % scanStride)];
        if (v != 0)
        {
            positions[n] = uint8_t(pos);
            levels[n++] = v;
        }
    }
    *count = uint8_t(n);
    // A null codedBlockFlag writes no flag, so the reader takes the block as coded; it must then
    // hold at least one level. With a flag, an empty block ends here and returns 0.
    if (codedBlockFlag != NULL)
    {
        Bin_(e, bs, codedBlockFlag, cbfCtxIdxInc, n != 0);
        if (n == 0)
            return 0;
    }
    /* The block size tells the kinds apart: only chroma DC has four coefficients, and it counts its
       positions up to 2 and earlier levels above 1 up to 3. */
    const bool chromaDc = maxNumCoeff == 4;
    // Increments follow the absolute scan position, not the distance from startIdx.
    auto inc = [is8x8, chromaDc](uint32_t pos, bool forLast)
    { return is8x8 ? ZelCabac8x8CtxInc[forLast ? 1 : 0][pos] : (chromaDc && pos > 2 ? 2 : pos); };

    /* The significance map stops at the last level; one at endIdx needs no flags. */
    const uint32_t lastPos = n != 0 ? positions[n - 1] : startIdx;
    // Each significant position is followed by a flag telling whether it was the last. Levels at 0
    // and 2 give 1 0, 0, 1 1. A last level at endIdx is implied by all earlier last flags being 0.
    for (uint32_t pos = startIdx, k = 0; pos <= lastPos && pos < endIdx; ++pos)
    {
        const bool isSignificant = k < n && positions[k] == pos;
        Bin_(e, bs, significant, inc(pos, false), isSignificant);
        if (isSignificant)
            Bin_(e, bs, last, inc(pos, true), ++k == n);
    }

    const uint32_t maxGt1 = chromaDc ? 3 : 4;
    uint32_t eq1 = 0, gt1 = 0;
    // Levels go from the highest frequency back to the lowest. The trailing ones tend to come
    // first that way, and the counts eq1 and gt1 pick the contexts.
    for (uint32_t i = n; i-- > 0;)
    {
        const uint32_t magnitude = uint32_t(levels[i] < 0 ? -levels[i] : levels[i]);
        // Until a level above 1 has been seen, the increment is one more than the number of ones
        // so far, up to 4; afterwards it stays 0. Magnitudes 1, 1, 3 in coding order use 1, 2, 3.
        Bin_(e, bs, level, gt1 != 0 ? 0 : (eq1 + 1 < 4 ? eq1 + 1 : 4), magnitude > 1);
        if (magnitude > 1)
        {
            /* coeff_abs_level_minus1: TU prefix of 14 bins (the first above), then UEG0 of the rest. */
            const uint32_t ctx = 5 + (gt1 < maxGt1 ? gt1 : maxGt1);
            // Magnitude 3 adds 1, 0 to the first bin. From 15 upward all 14 prefix bins are 1 and
            // the suffix carries magnitude - 15.
            for (uint32_t v = 2; v < 15; ++v)
            {
                Bin_(e, bs, level, ctx, magnitude > v);
                if (magnitude == v)
                    break;
            }
            if (magnitude >= 15)
                ExpGolombBypass_(e, bs, magnitude - 15, 0);
            ++gt1;
        }
        else
            ++eq1;
        ZelCabacEncodeBypass(e, bs, levels[i] < 0);
    }
    return 1;
}

// Writes one macroblock and returns its size in bits without the skip flag; a skipped one returns
// 0. residualBits receives the part after mb_qp_delta and stays 0 on the early returns. The
// record, the neighbour cache and runningQp are changed too, so a repeated call needs them
// restored first.
uint32_t ZelPutMbDataCabac(ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice, uint32_t mbAddr,
                           uint32_t* residualBits)
{
    ZelBitstream* bs = &slice->bs;
    ZelH264CabacEncoder* e = &slice->cabac;
    ZelCabacCtx* c = slice->contexts;
    ZelH264NeighborCache* cache = &slice->neighbours;
    ZelH264EncoderMbWork* work = &slice->work;
    const ZelH264SliceFields* h = &slice->header;
    ZelH264MbData* mbs = layer->mbCoding;
    ZelH264MbData* mb = &mbs[mbAddr];
    const ZelH264Pps* pps = layer->pps;
    const uint32_t flags = layer->mbNeighbours[mbAddr];
    const bool intraSlice = h->slice_type % 10 == 2;
    const bool scalable = layer->dependencyId != 0 || layer->qualityId != 0;
    *residualBits = 0;

    /* 1: the skip flag; a skipped macroblock keeps nothing its neighbours' contexts could read. */
    if (!intraSlice)
    {
        const bool skip = mb->typeCode == ZEL_H264_MB_P_SKIP;
        ZelCabacEncodeDecision(e, bs, &c[ZEL_CABAC_CTX_MB_SKIP + cache->mbSkipCtxIdxInc], skip);
        if (skip)
        {
            // The running QP is recorded but not changed, so the next macroblock's delta still
            // starts from the last QP that was really sent.
            SetSkipQp_(mb, work->runningQp, pps);
            mb->intra_chroma_pred_mode = 0;
            memset(mb->mvd, 0, sizeof(mb->mvd));
            memset(mb->ref_idx_l0, 0, sizeof(mb->ref_idx_l0));
            memset(mb->motion_prediction_flag_l0, 0, sizeof(mb->motion_prediction_flag_l0));
            memset(mb->coded_block_flag, 0, sizeof(mb->coded_block_flag));
            memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
            mb->base_mode_flag = mb->residual_prediction_flag = mb->transform_size_8x8_flag = 0;
            mb->coded_block_pattern = 0;
            mb->mb_qp_delta = 0;
            return 0;
        }
    }
    // Measured after the skip flag, which is why that bin is not part of the returned size.
    const uint32_t start = ZelCabacBitCount(e, bs);

    /* 3-4: base mode, mb_type and the prediction. */
    if (scalable && h->adaptive_base_mode_flag)
        ZelCabacEncodeDecision(e, bs, &c[ZEL_CABAC_CTX_BASE_MODE + cache->baseModeCtxIdxInc],
                               mb->base_mode_flag);
    const bool inter = mb->typeCode > ZEL_H264_MB_MAX_INTRA;
    const bool i16 = mb->typeCode == ZEL_H264_MB_I_16X16 && !mb->base_mode_flag;
    // Null stands for a neighbour that is not available, so these pointers are not to be read
    // without a check.
    const ZelH264MbData* left = (flags & ZEL_H264_AVAIL_LEFT) ? mb - 1 : NULL;
    const ZelH264MbData* upper = (flags & ZEL_H264_AVAIL_TOP) ? mb - layer->widthMbs : NULL;
    if (!mb->base_mode_flag)
    {
        if (intraSlice)
            ZelCabacPutMbTypeI(e, bs, c + ZEL_CABAC_CTX_MB_TYPE, cache->mbTypeICtxIdxInc, mb->mb_type);
        else
            ZelCabacPutMbTypeP(e, bs, c + ZEL_CABAC_CTX_MB_TYPE, mb->mb_type);
        if (mb->typeCode == ZEL_H264_MB_I_NXN_4X4 || mb->typeCode == ZEL_H264_MB_I_NXN_8X8)
        {
            if (pps->transform_8x8_mode_flag)
                ZelCabacEncodeDecision(
                    e, bs,
                    &c[ZEL_CABAC_CTX_TRANSFORM_8X8 + ZelH264CabacCtxIncTransform8x8(flags, left, upper)],
                    mb->transform_size_8x8_flag);
            // The transform flag has to precede the modes because it decides whether 4 or 16 of
            // them follow.
            const uint32_t blocks = mb->transform_size_8x8_flag ? 4 : 16;
            for (uint32_t k = 0; k < blocks; ++k)
            {
                const uint8_t code = work->intraModeCodes[k];
                // Bit 7 of the code means the predicted mode is used and the single flag is
                // enough. Otherwise the low three bits hold the remaining mode.
                ZelCabacEncodeDecision(e, bs, &c[ZEL_CABAC_CTX_INTRA_PRED_MODE], (code & 0x80) != 0);
                if (!(code & 0x80))
                    ZelCabacPutRemIntraPredMode(e, bs, c + ZEL_CABAC_CTX_INTRA_PRED_MODE + 1, code & 7);
            }
        }
        if (!inter)
            ZelCabacPutIntraChromaPredMode(e, bs, c + ZEL_CABAC_CTX_INTRA_CHROMA,
                                           cache->intraChromaPredModeCtxIdxInc, mb->intra_chroma_pred_mode);
        else
        {
            mb->intra_chroma_pred_mode = 0;
            // Holds the highest reference index. With 0 there is one reference, and no index is
            // written.
            const uint32_t range = h->num_ref_idx_l0_active_minus1;
            const bool predictionFlags = scalable && h->adaptive_motion_prediction_flag;
            uint8_t* mpf = mb->motion_prediction_flag_l0;
            if (mb->mb_type < 3)
            {
                const Part_* parts = kParts_[mb->mb_type];
                const uint32_t count = mb->mb_type == 0 ? 1 : 2;
                if (predictionFlags)
                    for (uint32_t p = 0; p < count; ++p)
                        ZelCabacEncodeDecision(e, bs, &c[ZEL_CABAC_CTX_MOTION_PRED], mpf[parts[p].first / 4]);
                // All indices come before the first vector, as the syntax demands, hence separate
                // loops. StoreRef_ runs even when nothing was written, since the next partition's
                // context reads the entry; a partition predicted from the base layer counts as
                // index 0.
                for (uint32_t p = 0; p < count; ++p)
                {
                    const uint32_t q = parts[p].first / 4;
                    const bool fromBase = predictionFlags && mpf[q];
                    if (range != 0 && !fromBase)
                        ZelCabacPutRefIdx(e, bs, c + ZEL_CABAC_CTX_REF_IDX, RefInc_(cache, q),
                                          mb->ref_idx_l0[q]);
                    StoreRef_(cache, parts[p].quadrants, fromBase ? 0 : mb->ref_idx_l0[q]);
                }
                for (uint32_t p = 0; p < count; ++p)
                    PutVector_(e, bs, c, cache, mb, parts[p].first, parts[p].blocks);
            }
            else
            {
                for (uint32_t q = 0; q < 4; ++q)
                    ZelCabacPutSubMbTypeP(e, bs, c + ZEL_CABAC_CTX_SUB_MB_TYPE, mb->sub_mb_type[q]);
                if (predictionFlags)
                    for (uint32_t q = 0; q < 4; ++q)
                        ZelCabacEncodeDecision(e, bs, &c[ZEL_CABAC_CTX_MOTION_PRED], mpf[q]);
                for (uint32_t q = 0; q < 4; ++q)
                {
                    const bool fromBase = predictionFlags && mpf[q];
                    // Type 4 implies reference 0 for all quadrants, so it sends no indices either.
                    if (range != 0 && mb->mb_type != 4 && !fromBase)
                        ZelCabacPutRefIdx(e, bs, c + ZEL_CABAC_CTX_REF_IDX, RefInc_(cache, q),
                                          mb->ref_idx_l0[q]);
                    StoreRef_(cache, 1u << q, fromBase ? 0 : mb->ref_idx_l0[q]);
                }
                for (uint32_t q = 0; q < 4; ++q)
                {
                    const SubShape_& shape = kSubShapes_[mb->sub_mb_type[q] & 3];
                    for (uint32_t s = 0; s < shape.count; ++s)
                    {
                        // For quadrant 2 split 4x8, the second half has first = 8 + 1 = 9, and the
                        // mask 0x5 << 9 selects blocks 9 and 11.
                        const uint32_t first = 4 * q + shape.first[s];
                        PutVector_(e, bs, c, cache, mb, first, uint32_t(shape.blocks) << first);
                    }
                }
            }
        }
    }

    /* 5: intra macroblocks count missing neighbours as coded. */
    uint8_t dcInc[3] = {cache->cbfDcCtxIdxInc[0], cache->cbfDcCtxIdxInc[1], cache->cbfDcCtxIdxInc[2]};
    if (!mb->base_mode_flag && !inter)
    {
        if (!(flags & ZEL_H264_AVAIL_LEFT))
        {
            // Bit 0 of a DC increment belongs to the left neighbour and bit 1 to the upper one.
            // The block flags below go to the cache's border column, where the increments of the
            // edge blocks pick them up.
            for (uint32_t k = 0; k < 3; ++k)
                dcInc[k] = uint8_t(dcInc[k] | 1);
            for (uint32_t row = 1; row < 5; ++row)
                cache->cbfLuma[row][0] = 1;
            cache->cbfCb[1][0] = cache->cbfCb[2][0] = cache->cbfCr[1][0] = cache->cbfCr[2][0] = 1;
        }
        if (!(flags & ZEL_H264_AVAIL_TOP))
        {
            for (uint32_t k = 0; k < 3; ++k)
                dcInc[k] = uint8_t(dcInc[k] | 2);
            for (uint32_t col = 1; col < 5; ++col)
                cache->cbfLuma[0][col] = 1;
            cache->cbfCb[0][1] = cache->cbfCb[0][2] = cache->cbfCr[0][1] = cache->cbfCr[0][2] = 1;
        }
    }

    /* 6: residual prediction. */
    if (h->adaptive_residual_prediction_flag && h->slice_type != 12 && (mb->base_mode_flag || inter))
        ZelCabacEncodeDecision(e, bs, &c[ZEL_CABAC_CTX_RESIDUAL_PRED + (mb->base_mode_flag ? 0 : 1)],
                               mb->residual_prediction_flag);
    const uint32_t scanStart = h->scan_idx_start, scanEnd = h->scan_idx_end;
    // An empty scan range means this slice carries no residual syntax: not even a coded block
    // pattern follows, and the running QP stays unchanged.
    if (scanEnd < scanStart)
        return ZelCabacBitCount(e, bs) - start;

    /* 7: coded_block_pattern, transform size, mb_qp_delta. */
    const uint32_t cbpLuma = mb->coded_block_pattern & 15, cbpChroma = (mb->coded_block_pattern >> 4) & 3;
    // A 16x16 intra macroblock has its pattern packed into mb_type, so it skips this part and
    // sends mb_qp_delta even if the pattern is 0.
    if (!i16)
    {
        ZelCabacPutCbpLuma(e, bs, c + ZEL_CABAC_CTX_CBP_LUMA,
                           ZelCabacCbpLumaCtxIdxInc(cache->cbpLumaCondA, cache->cbpLumaCondB), cbpLuma);
        ZelCabacPutCbpChroma(e, bs, c + ZEL_CABAC_CTX_CBP_CHROMA, cache->cbpChromaBin0, cache->cbpChromaBin1,
                             cbpChroma);
        if (mb->coded_block_pattern == 0)
        {
            // Without a pattern no mb_qp_delta is sent. The QP chosen for this macroblock is
            // replaced by the running one, the value a reader will have.
            SetSkipQp_(mb, work->runningQp, pps);
            /* An I_NxN macroblock's flag was written and stays what its neighbours' contexts read. */
            if (mb->base_mode_flag || inter)
                mb->transform_size_8x8_flag = 0;
            mb->mb_qp_delta = 0;
            memset(mb->coded_block_flag, 0, sizeof(mb->coded_block_flag));
            memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
            return ZelCabacBitCount(e, bs) - start;
        }
        // I_NxN macroblocks wrote this flag before their modes. Here it is sent only with coded
        // luma, and for inter types only when noSub8x8 is set.
        if ((inter || mb->base_mode_flag) && cbpLuma != 0 && pps->transform_8x8_mode_flag &&
            (mb->base_mode_flag || (inter && work->noSub8x8)))
            ZelCabacEncodeDecision(
                e, bs, &c[ZEL_CABAC_CTX_TRANSFORM_8X8 + ZelH264CabacCtxIncTransform8x8(flags, left, upper)],
                mb->transform_size_8x8_flag);
    }
    const int32_t delta = ZelH264EncoderMbQpDelta(mb->qp[0], work->runningQp);
    const ZelH264MbData* prev = mb - 1;
    // The first comparison also guards the reads of prev, which is outside the slice at its first
    // macroblock. The context is 1 only if the previous macroblock really sent a nonzero delta.
    const uint32_t qpInc = mbAddr > h->first_mb_in_slice && prev->mb_qp_delta != 0 &&
                           prev->typeCode != ZEL_H264_MB_I_PCM &&
                           (prev->typeCode == ZEL_H264_MB_I_16X16 || prev->coded_block_pattern != 0);
    mb->mb_qp_delta = int8_t(delta);
    ZelCabacPutMbQpDelta(e, bs, c + ZEL_CABAC_CTX_MB_QP_DELTA, qpInc, delta);
    // Updated only after the delta was taken, so that the next macroblock is coded relative to
    // this QP.
    work->runningQp = mb->qp[0];
    const uint32_t residualStart = ZelCabacBitCount(e, bs);

    /* The residual; each coded_block_flag goes to the record and to the cache for the next blocks. */
    auto block = [e, bs, c](uint32_t cat, uint32_t cbfInc, const int16_t* coefficients, int32_t stride,
                            uint32_t startIdx, uint32_t endIdx, uint32_t maxNumCoeff, uint8_t* count)
    {
        // Categories used below: 0 and 1 for 16x16 intra DC and AC, 2 for 4x4 luma, 3 and 4 for
        // chroma DC and AC, 5 for 8x8 luma.
        const ZelCabacResidualContexts r = ZelCabacResidualContextsFor(c, cat);
        return uint8_t(ZelPutResidualBlockCabac(e, bs, r.codedBlockFlag, cbfInc, r.significant, r.last,
                                                r.level, coefficients, stride, startIdx, endIdx, maxNumCoeff,
                                                count));
    };
    // Blocks not written below must read as uncoded. Entries 0-15 are luma, 16-23 chroma AC, 24
    // luma DC, 25 and 26 chroma DC.
    memset(mb->coded_block_flag, 0, sizeof(mb->coded_block_flag));
    if (i16 && scanStart == 0)
    {
        uint8_t n;
        mb->coded_block_flag[24] = block(0, dcInc[0], work->lumaDc, 4, 0, 15, 16, &n);
    }
    const bool t8 = mb->transform_size_8x8_flag && !i16;
    for (uint32_t q = 0; q < 4; ++q)
    {
        if (!(cbpLuma & (1u << q)))
        {
            memset(&mb->totalCoeff[4 * q], 0, 4);
            continue;
        }
        if (t8)
        {
            uint8_t n;
            // The scan range is given in 4x4 positions and scaled by four: 0..15 becomes 0..63,
            // and 4..7 becomes 16..31.
            block(5, 0, work->lumaLevels + 64 * q, 8, 4 * scanStart, 4 * scanEnd + 3, 64, &n);
            // The 8x8 block stands for four 4x4 blocks. Each gets the flag and the full count, so
            // that neighbours using 4x4 blocks find usable context data.
            for (uint32_t k = 0; k < 4; ++k)
            {
                const uint32_t b = 4 * q + k;
                mb->coded_block_flag[b] = 1;
                mb->totalCoeff[b] = n;
                cache->cbfLuma[kBlockY_[b] + 1][kBlockX_[b] + 1] = 1;
            }
            continue;
        }
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t b = 4 * q + k, x = kBlockX_[b], y = kBlockY_[b];
            const uint32_t inc = cache->cbfLuma[y + 1][x] + 2u * cache->cbfLuma[y][x + 1];
            // With 16x16 intra, position 0 was already sent in the DC block, so AC starts at 1 at
            // the earliest.
            const uint32_t first = i16 ? (scanStart > 1 ? scanStart : 1) : scanStart;
            mb->coded_block_flag[b] =
                block(i16 ? 1 : 2, inc, work->lumaLevels + ZelH264EncoderLumaLevelOffset(b), 8, first,
                      scanEnd, 16, &mb->totalCoeff[b]);
            cache->cbfLuma[y + 1][x + 1] = mb->coded_block_flag[b];
        }
    }
    // DC is scan position 0, so a slice starting later does not carry it. A chroma pattern of 1 or
    // 2 includes it.
    if (cbpChroma != 0 && scanStart == 0)
        for (uint32_t k = 0; k < 2; ++k)
        {
            uint8_t n;
            mb->coded_block_flag[25 + k] = block(3, dcInc[1 + k], work->chromaDc + 4 * k, 2, 0, 3, 4, &n);
        }
    for (uint32_t k = 0; k < 2; ++k)
    {
        uint8_t(*grid)[3] = k == 0 ? cache->cbfCb : cache->cbfCr;
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t index = 16 + 4 * k + b, x = b & 1, y = b >> 1;
            // Cleared first, so that a block without AC keeps a count of 0. AC is sent only with
            // pattern 2 and a scan range reaching beyond position 0.
            mb->totalCoeff[index] = 0;
            if (cbpChroma != 2 || scanEnd == 0)
                continue;
            // Same border layout as luma, on a 2x2 grid: left adds 1, above adds 2. Storing each
            // flag afterwards feeds the next block.
            const uint32_t inc = grid[y + 1][x] + 2u * grid[y][x + 1];
            mb->coded_block_flag[index] =
                block(4, inc, work->chromaLevels + 64 * k + 16 * b, 4, scanStart > 1 ? scanStart : 1, scanEnd,
                      16, &mb->totalCoeff[index]);
            grid[y + 1][x + 1] = mb->coded_block_flag[index];
        }
    }
    const uint32_t end = ZelCabacBitCount(e, bs);
    *residualBits = end - residualStart;
    return end - start;
}
