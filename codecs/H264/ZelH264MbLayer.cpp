/*
 * Parses one macroblock of a slice, from its inter-layer flags through type, prediction data and
 * coded block pattern to the residual. One template holds the order of the syntax elements and is
 * built twice, with a reader that takes them from CAVLC codes or from the CABAC engine. Results go
 * into the macroblock's record, coefficients into the slice context or the layer's residual
 * picture. The neighbour cache and availability flags in the slice context have to be set up for
 * this macroblock beforehand. The QP in that context runs on from one macroblock to the next, so
 * macroblocks must be parsed in order.
 */
#include "codecs/H264/ZelH264MbLayer.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264CodecCommon.h"
#include "codecs/H264/ZelH264DecSliceCtx.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <stdlib.h>
#include <string.h>

namespace
{

#define ZEL_H264_MB_LOG_(...)                                                                                \
    ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, ZelH264DecoderGetLogCategory(), "ZelH264DecSyntax", __LINE__, __func__, \
                 __VA_ARGS__)

// Column and row, in 4x4 blocks, of each z-scan block: block 6 lies at column 2, row 1.
constexpr uint8_t kBlockX_[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr uint8_t kBlockY_[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

/* Where the coefficients of the macroblock go. */
struct Dest_
{
    int16_t* luma;
    // Strides count 16-bit coefficients, not bytes.
    uint32_t lumaStride;
    int16_t* chroma[2];
    uint32_t chromaStride;
};

bool IsEnhancement_(const ZelH264SLyrData* layer)
{
    return (layer->syntax.nal.dependency_id | layer->syntax.nal.quality_id) != 0;
}

bool HasRefLayer_(const ZelH264SLyrData* layer)
{
    // 255 stands for a layer without a reference layer.
    return layer->syntax.ref_layer_dq_id != 255;
}

bool InCropWindow_(const ZelH264SLyrData* layer, uint32_t x, uint32_t y)
{
    // The crop offsets count macroblocks and the right and bottom limits are exclusive: with a
    // width of 20 and cropRight of 2, column 17 is the last one inside.
    const ZelH264InterLayerGeometry& g = layer->geometry;
    return int32_t(x) >= g.cropLeft && int32_t(x) < int32_t(layer->widthInMbs) - g.cropRight &&
           int32_t(y) >= g.cropTop && int32_t(y) < int32_t(layer->heightInMbs) - g.cropBottom;
}

Dest_ Destinations_(const ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, const ZelH264MbData* mb)
{
    // With a layer above and a residual picture, coefficients are written straight into that
    // picture's 16-bit planes at the macroblock's own offsets. Otherwise they go to the context's
    // buffers, which begin at the same place for each macroblock and are therefore overwritten by
    // the next.
    if (layer->upper != NULL && layer->residual != NULL)
    {
        const ZelPaddedImage* r = layer->residual;
        return {r->luma16 + mb->lumaOffset,
                uint32_t(r->lumaStride),
                {r->u16 + mb->chromaOffset, r->v16 + mb->chromaOffset},
                uint32_t(r->chromaStride)};
    }
    return {ctx->luma, 16, {ctx->chroma[0], ctx->chroma[1]}, 8};
}

/* Sub-partitions of an 8x8 partition by sub_mb_type: count, width in blocks - 1, the z-scan offsets
   of their first blocks and the blocks each covers (a mask from the first). */
struct SubShape_
{
    uint8_t count;
    uint8_t widthMinus1;
    uint8_t first[4];
    uint8_t mask;
};
// The rows are 8x8, 8x4, 4x8 and 4x4. For 4x8 the mask 0x5 covers blocks 0 and 2; shifted by the
// second part's first block, 1, it covers blocks 1 and 3.
constexpr SubShape_ kSubShapes_[4] = {
    {1, 1, {0, 0, 0, 0}, 0xF},
    {2, 1, {0, 2, 0, 0}, 0x3},
    {2, 0, {0, 1, 0, 0}, 0x5},
    {4, 0, {0, 1, 2, 3}, 0x1},
};

/* Macroblock partitions of mb_type 0..2: the 8x8 partitions covered, the first block, the width in
   blocks - 1 and the blocks covered. */
struct Part_
{
    uint8_t mask8x8;
    uint8_t first;
    uint8_t widthMinus1;
    uint16_t blocks;
};
// The rows are 16x16, 16x8 and 8x16. The right half of 8x16 covers 8x8 partitions 1 and 3 (0xA),
// starts at block 4 and holds blocks 4 to 7 and 12 to 15 (0xF0F0).
constexpr Part_ kParts_[3][2] = {
    {{0xF, 0, 3, 0xFFFF}, {0, 0, 0, 0}},
    {{0x3, 0, 3, 0x00FF}, {0xC, 8, 3, 0xFF00}},
    {{0x5, 0, 1, 0x0F0F}, {0xA, 4, 1, 0xF0F0}},
};

/* The syntax elements, as CAVLC reads them. */
struct CavlcReader_
{
    ZelBitstream* bs;
    static constexpr bool kCabac = false;

    // The context index matters to CABAC alone; it is accepted here so that both readers can be
    // called alike.
    uint32_t Flag(uint32_t) { return ZelBitstreamReadBit(bs); }
    /* ue(v) before truncation. Codes of up to 31 bits, nearly all of them, from one window here; the
       rest through the bitstream reader. */
    __attribute__((always_inline)) bool ShortUe(uint32_t* k)
    {
        // The next unread bit is the window's highest. Sixteen leading zeros or more mean a code
        // of at least 33 bits, which is left to the caller; the same test keeps a zero window away
        // from the leading-zero count, which is undefined for it.
        const uint64_t window = ZelH264BitWindow(bs, bs->bitPos);
        if (__builtin_expect((window >> 48) == 0, 0))
            return false;
        // n leading zeros make a code of 2n + 1 bits: 00101 has two, so five bits are taken, their
        // value is 5 and k becomes 4.
        const uint32_t bits = 2 * uint32_t(__builtin_clzll(window)) + 1;
        // The three forms of the position have to move together, as later readers may start from
        // any of them; ReadPcm_ uses bitOffset.
        bs->bitPos += bits;
        bs->bytePos = bs->bitPos >> 3;
        bs->bitOffset = int32_t(bs->bitPos & 7);
        *k = uint32_t(window >> (64 - bits)) - 1;
        return true;
    }
    // Odd code numbers are positive and even ones negative or zero: 1, 2, 3, 4 give 1, -1, 2, -2.
    static int32_t Se(uint32_t k) { return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2); }
    uint32_t Ue()
    {
        uint32_t v;
        // A failed ShortUe has not moved the position, so the slow path begins at the code's first
        // bit.
        if (!ShortUe(&v))
            ZelBitstreamReadUe32(bs, &v);
        return v;
    }
    // The raw code number is returned without a limit; ParseMb_ refuses values beyond the slice's
    // types.
    uint32_t MbType(bool, const ZelH264NeighborCache&) { return Ue(); }
    uint32_t SubMbType() { return Ue(); }
    uint32_t Transform8x8(uint32_t) { return ZelBitstreamReadBit(bs); }
    uint32_t PrevIntraFlag() { return ZelBitstreamReadBit(bs); }
    uint32_t RemIntra() { return ZelBitstreamReadBits(bs, 3); }
    uint32_t ChromaPredMode(uint32_t) { return Ue(); }
    uint32_t RefIdx(uint32_t range, uint32_t)
    {
        // With just two pictures to choose from the index is a single inverted bit, 1 for index 0.
        // A longer list uses ue(v), which can exceed the range, so ReadRef_ checks the result.
        if (range > 1)
            return Ue();
        return 1 - ZelBitstreamReadBit(bs);
    }
    int32_t Mvd(uint32_t, uint32_t)
    {
        uint32_t k;
        if (ShortUe(&k))
            return Se(k);
        int16_t v;
        ZelBitstreamReadSe16(bs, &v);
        return v;
    }
    // The difference is returned as coded; ParseMb_ checks its range before using it.
    int32_t QpDelta(uint32_t)
    {
        uint32_t k;
        if (ShortUe(&k))
            return Se(k);
        int32_t v;
        ZelBitstreamReadSe32(bs, &v);
        return v;
    }
};

// Has the same methods as CavlcReader_, so that the parsing templates accept either. Each method
// selects the contexts of its element; increments that depend on neighbours are passed in by the
// caller or worked out from the cache in ctx.
struct CabacReader_
{
    ZelBitstream* bs;
    ZelCabacEngine* e;
    ZelCabacCtx* c;
    ZelH264DecSliceCtx* ctx;
    static constexpr bool kCabac = true;

    uint32_t Flag(uint32_t ctxIdx) { return ZelCabacDecodeDecision(e, bs, &c[ctxIdx]); }
    uint32_t MbType(bool isP, const ZelH264NeighborCache& cache)
    {
        return isP ? ZelCabacReadMbTypeP_(e, bs, c + ZEL_CABAC_CTX_MB_TYPE)
                   : ZelCabacReadMbTypeI_(e, bs, c + ZEL_CABAC_CTX_MB_TYPE, cache.mbTypeICtxIdxInc);
    }
    uint32_t SubMbType() { return ZelCabacReadSubMbTypeP_(e, bs, c + ZEL_CABAC_CTX_SUB_MB_TYPE); }
    uint32_t Transform8x8(uint32_t inc) { return Flag(ZEL_CABAC_CTX_TRANSFORM_8X8 + inc); }
    uint32_t PrevIntraFlag() { return Flag(ZEL_CABAC_CTX_INTRA_PRED_MODE); }
    uint32_t RemIntra()
    {
        // The remaining-mode bins use the context right after the one of the preceding flag.
        return ZelCabacReadRemIntraPredMode_(e, bs, c + ZEL_CABAC_CTX_INTRA_PRED_MODE + 1);
    }
    uint32_t ChromaPredMode(uint32_t inc)
    {
        return ZelCabacReadIntraChromaPredMode_(e, bs, c + ZEL_CABAC_CTX_INTRA_CHROMA, inc);
    }
    uint32_t RefIdx(uint32_t, uint32_t partition)
    {
        // The range is not needed to decode the index, so a value past the end of the list can
        // come back here too.
        return ZelCabacReadRefIdx_(e, bs, c + ZEL_CABAC_CTX_REF_IDX, ZelCabacRefIdxCtxInc_(ctx, partition));
    }
    int32_t Mvd(uint32_t block, uint32_t component)
    {
        return component == 0
                   ? ZelCabacReadMvd_(e, bs, c + ZEL_CABAC_CTX_MVD_X, ZelCabacMvdCtxIncX_(ctx, block))
                   : ZelCabacReadMvd_(e, bs, c + ZEL_CABAC_CTX_MVD_Y, ZelCabacMvdCtxIncY_(ctx, block));
    }
    int32_t QpDelta(uint32_t inc)
    {
        return ZelCabacReadMbQpDelta_(e, bs, c + ZEL_CABAC_CTX_MB_QP_DELTA, inc);
    }
    /* Both components with the engine in registers once. */
    void MvdPair(uint32_t block, int32_t mvd[2])
    {
        // Both increments are taken before either component is decoded, which is possible because
        // they depend on the neighbouring blocks' differences and not on this one's.
        ZelCabacReadMvdPair_(e, bs, c, ZelCabacMvdCtxIncX_(ctx, block), ZelCabacMvdCtxIncY_(ctx, block), mvd);
    }
};

typedef uint32_t Lanes4_ __attribute__((vector_size(16)));

/* value in the lanes of four vectors whose bit of mask is set, the others kept: a test per block
   would be mispredicted, as the partitions' shapes vary from one vector to the next. */
inline void SelectFour_(ZelH264Mv* dst, uint32_t mask, ZelH264Mv value)
{
    // Each lane tests its own bit, and the comparison turns it into all ones or all zeros. Mask
    // 0b0101 replaces vectors 0 and 2. Bits above the fourth are ignored, so callers may pass a
    // shifted mask without trimming it.
    const Lanes4_ bits = {1, 2, 4, 8};
    uint32_t word;
    memcpy(&word, &value, 4);
    const Lanes4_ set = Lanes4_(((Lanes4_{} + mask) & bits) != 0);
    Lanes4_ old;
    // Copying through memcpy lets dst have any alignment; the cache rows start at their second
    // column.
    memcpy(&old, dst, 16);
    old = ((Lanes4_{} + word) & set) | (old & ~set);
    memcpy(dst, &old, 16);
}

/* Writes a vector (and, for CABAC, its mvd) into the record and the caches for the blocks of the mask;
   CAVLC keeps the mvd in the first block only. */
void StoreMotion_(ZelH264MbData* mb, ZelH264NeighborCache* cache, uint32_t first, uint32_t blocks,
                  ZelH264Mv mv, ZelH264Mv mvd, bool cabac)
{
    // The record is in z-scan order, so each 8x8 partition is four vectors in a row and takes four
    // bits of the mask.
    for (uint32_t quadrant = 0; quadrant < 4; ++quadrant)
    {
        SelectFour_(&mb->mv[4 * quadrant], blocks >> (4 * quadrant), mv);
        if (cabac)
            SelectFour_(&mb->mvd[4 * quadrant], blocks >> (4 * quadrant), mvd);
    }
    /* The caches' rows in raster order: block row y holds z-scan blocks base, base + 1, base + 4 and
       base + 5. */
    for (uint32_t y = 0; y < 4; ++y)
    {
        // Rows 0 to 3 give bases 0, 2, 8 and 10. For the left half of 8x16, mask 0x0F0F, row 2
        // finds bits 8 and 9 set and 12 and 13 clear, so row is 3 and the two left columns are
        // written.
        const uint32_t base = (y & 2) * 4 + (y & 1) * 2;
        const uint32_t row = ((blocks >> base) & 3) | ((blocks >> (base + 4)) & 3) << 2;
        SelectFour_(&cache->mv[y + 1][1], row, mv);
        if (cabac)
            SelectFour_(&cache->mvd[y + 1][1], row, mvd);
    }
    // The cached differences feed the CABAC context increments, which CAVLC does without, so here
    // just the record receives the difference.
    if (!cabac)
        mb->mvd[first] = mvd;
}

// Stores a reference index for the 8x8 partitions in mask. Row 0 and column 0 of the cache belong
// to the neighbours, hence the added ones. aboveZero is passed separately because a partition with
// inter-layer motion counts as zero for the CABAC context, whatever its index.
void StoreRef_(ZelH264MbData* mb, ZelH264NeighborCache* cache, uint32_t mask, uint8_t ref, uint8_t aboveZero)
{
    for (uint32_t p = 0; p < 4; ++p)
        if (mask & (1u << p))
        {
            mb->ref_idx_l0[p] = ref;
            cache->refIdx[1 + p / 2][1 + p % 2] = ref;
            cache->refIdxAboveZero[1 + p / 2][1 + p % 2] = aboveZero;
        }
}

/* One partition's vector: the predictor (or the inter-layer vector already in the record) plus mvd. */
template <class R>
void ReadVector_(R& r, ZelH264MbData* mb, ZelH264NeighborCache* cache, uint32_t partition, uint32_t first,
                 uint32_t widthMinus1, bool is16x8, bool is8x16, bool interLayer, uint32_t blocks)
{
    ZelH264Mv mvd;
    if constexpr (R::kCabac)
    {
        int32_t both[2];
        r.MvdPair(first, both);
        mvd = {int16_t(both[0]), int16_t(both[1])};
    }
    else
    {
        mvd.x = int16_t(r.Mvd(first, 0));
        mvd.y = int16_t(r.Mvd(first, 1));
    }
    // For inter-layer motion this value is the predictor, so the record must already hold the
    // lower layer's vector when parsing starts. In the other case it is replaced below.
    ZelH264Mv pred = mb->mv[first];
    const uint8_t ref = mb->ref_idx_l0[(kBlockY_[first] / 2) * 2 + kBlockX_[first] / 2];
    // Prediction compares the cached reference indices, which is why ReadInter_ stores them for
    // the whole macroblock before it reads the first vector.
    if (!interLayer)
    {
        if (blocks == 0xFFFF)
            ZelMvPredict16x16_(cache->mv, cache->refIdx, ref, &pred);
        else
            ZelMvPredict_(cache->mv, cache->refIdx, is16x8, is8x16, ref, partition, first, widthMinus1,
                          &pred);
    }
    // The sum is cut to 16 bits, the width of a stored vector component.
    const ZelH264Mv mv = {int16_t(pred.x + mvd.x), int16_t(pred.y + mvd.y)};
    // Storing at once lets the next partition use this one as its neighbour, both for its
    // predictor and for its CABAC contexts.
    StoreMotion_(mb, cache, first, blocks, mv, mvd, R::kCabac);
}

// Settles the reference index of the partitions in mask: inter-layer motion keeps the one in the
// record, an index not sent counts as 0, and any other is read. Returns false for an index beyond
// the active list, before anything is stored.
template <class R>
bool ReadRef_(R& r, const ZelH264DecSliceCtx* ctx, ZelH264MbData* mb, ZelH264NeighborCache* cache,
              uint32_t mask, uint32_t partition8x8, bool read, bool interLayer)
{
    const uint32_t maxRef = ctx->slice.num_ref_idx_l0_active_minus1;
    uint8_t ref = 0;
    if (interLayer)
        ref = mb->ref_idx_l0[partition8x8];
    else if (read)
    {
        const uint32_t v = r.RefIdx(maxRef, partition8x8);
        if (v > maxRef)
            return false;
        ref = uint8_t(v);
    }
    StoreRef_(mb, cache, mask, ref, interLayer ? 0 : ref);
    return true;
}

/* mb_pred() and sub_mb_pred() of the P types; false refuses the macroblock. */
template <class R>
bool ReadInter_(R& r, const ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, ZelH264MbData* mb,
                uint32_t mbType, bool svc, bool* noSmallParts)
{
    const ZelH264SliceFields& s = ctx->slice;
    ZelH264NeighborCache* cache = &ctx->cache;
    const bool manyRefs = s.num_ref_idx_l0_active_minus1 > 0;
    uint8_t* mpf = mb->motion_prediction_flag_l0;
    auto readMpf = [&]() -> uint8_t
    {
        return s.adaptive_motion_prediction_flag ? uint8_t(r.Flag(ZEL_CABAC_CTX_MOTION_PRED))
                                                 : s.default_motion_prediction_flag;
    };
    // With sub-partitions the stream holds all four sub types first, then the motion prediction
    // flags, the reference indices and finally the vectors, so each group needs a loop of its own.
    if (mbType >= 3)
    {
        for (uint32_t p = 0; p < 4; ++p)
        {
            const uint32_t sub = r.SubMbType();
            if (sub > 3)
                return false;
            mb->sub_mb_type[p] = uint8_t(sub);
            // Any part smaller than 8x8 rules out the 8x8 transform; ParseMb_ then does not read
            // its flag.
            if (sub != 0)
                *noSmallParts = false;
        }
        // Flags are read or defaulted only where inter-layer prediction applies; an enhancement
        // layer elsewhere clears them. In the base layer they are used as the record holds them,
        // so they have to be zero on entry.
        if (svc)
            for (uint32_t p = 0; p < 4; ++p)
                mpf[p] = readMpf();
        else if (IsEnhancement_(layer))
            memset(mpf, 0, 4);
        // Type 4 has the same layout as type 3 but sends no reference indices, so each of them is
        // 0.
        for (uint32_t p = 0; p < 4; ++p)
            if (!ReadRef_(r, ctx, mb, cache, 1u << p, p, manyRefs && mbType != 4 && !mpf[p], mpf[p] != 0))
                return false;
        for (uint32_t p = 0; p < 4; ++p)
        {
            const SubShape_& shape = kSubShapes_[mb->sub_mb_type[p]];
            for (uint32_t j = 0; j < shape.count; ++j)
            {
                const uint32_t first = 4 * p + shape.first[j];
                ReadVector_(r, mb, cache, p, first, shape.widthMinus1, false, false, mpf[p] != 0,
                            uint32_t(shape.mask) << first);
            }
        }
        return true;
    }
    const uint32_t parts = mbType == 0 ? 1 : 2;
    const Part_* shape = kParts_[mbType];
    // Each partition has one flag, copied to the 8x8 partitions it covers. The local copy starts
    // at zero and steers the reading below; the record's flags are written in enhancement layers
    // only.
    uint8_t partMpf[2] = {0, 0};
    for (uint32_t k = 0; k < parts; ++k)
    {
        if (svc)
            partMpf[k] = readMpf();
        for (uint32_t p = 0; p < 4; ++p)
            if (shape[k].mask8x8 & (1u << p) && IsEnhancement_(layer))
                mpf[p] = partMpf[k];
    }
    // Dividing the first z-scan block by 4 gives its 8x8 partition: the lower half of 16x8 starts
    // at block 8, which is partition 2.
    for (uint32_t k = 0; k < parts; ++k)
        if (!ReadRef_(r, ctx, mb, cache, shape[k].mask8x8, shape[k].first / 4, manyRefs && !partMpf[k],
                      partMpf[k] != 0))
            return false;
    for (uint32_t k = 0; k < parts; ++k)
        ReadVector_(r, mb, cache, k, shape[k].first, shape[k].widthMinus1, mbType == 1, mbType == 2,
                    partMpf[k] != 0, shape[k].blocks);
    return true;
}

/* Intra condition terms of missing neighbours for the coded-block flags (CABAC only). */
void MarkMissingNeighbors_(ZelH264DecSliceCtx* ctx, uint8_t dcInc[3])
{
    // An intra macroblock takes a missing neighbour's blocks as coded. Bit 0 of each DC increment
    // stands for the left neighbour and bit 1 for the upper one, so with both missing an increment
    // of 0 becomes 3. The cache's border column and row get the same treatment for the luma and
    // chroma blocks.
    ZelH264NeighborCache* c = &ctx->cache;
    const uint8_t flags = ctx->lumaAvail[0];
    if (!(flags & ZEL_H264_AVAIL_LEFT))
    {
        for (uint32_t k = 0; k < 3; ++k)
            dcInc[k] = uint8_t(dcInc[k] | 1);
        for (uint32_t row = 1; row < 5; ++row)
            c->cbfLuma[row][0] = 1;
        for (uint32_t row = 1; row < 3; ++row)
            c->cbfCb[row][0] = c->cbfCr[row][0] = 1;
    }
    if (!(flags & ZEL_H264_AVAIL_TOP))
    {
        for (uint32_t k = 0; k < 3; ++k)
            dcInc[k] = uint8_t(dcInc[k] | 2);
        for (uint32_t col = 1; col < 5; ++col)
            c->cbfLuma[0][col] = 1;
        for (uint32_t col = 1; col < 3; ++col)
            c->cbfCb[0][col] = c->cbfCr[0][col] = 1;
    }
}

/* The residual of the macroblock; false refuses it. */
struct ResidualArgs_
{
    // First and last scan position, both included; 0 to 15 is the full range.
    uint32_t start, end;
    bool i16;
    bool t8;
    uint32_t cbpLuma, cbpChroma;
};

static void SetResidualBlocks_(ZelH264MbResidualBlocks& m, ZelH264DecSliceCtx* ctx, const Dest_& d,
                               const ResidualArgs_& a)
{
    // Fills the part that both entropy modes' descriptions share. The DC coefficients have their
    // own arrays in the context, even when the other coefficients go to the residual picture.
    m.luma = d.luma;
    m.chroma[0] = d.chroma[0];
    m.chroma[1] = d.chroma[1];
    m.lumaDc = ctx->lumaDc;
    m.chromaDc[0] = ctx->chromaDc[0];
    m.chromaDc[1] = ctx->chromaDc[1];
    m.lumaStride = d.lumaStride;
    m.chromaStride = d.chromaStride;
    m.start = a.start;
    m.end = a.end;
    m.cbpLuma = a.cbpLuma;
    m.cbpChroma = a.cbpChroma;
    m.i16 = a.i16 ? 1 : 0;
    m.t8 = a.t8 ? 1 : 0;
}

bool ResidualCavlc_(ZelBitstream* bs, ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, ZelH264MbData* mb,
                    uint32_t mbAddr, const Dest_& d, const ResidualArgs_& a)
{
    ZelCavlcMbResidual m;
    SetResidualBlocks_(m, ctx, d, a);
    const uint8_t mbFlags = ctx->lumaAvail[0];
    // These flags tell a missing neighbour from one whose counts are zero, as both give a row of
    // zeros below.
    m.hasLeft = (mbFlags & ZEL_H264_AVAIL_LEFT) != 0 ? 1 : 0;
    m.hasTop = (mbFlags & ZEL_H264_AVAIL_TOP) != 0 ? 1 : 0;
    /* The blocks of the neighbours' edges that nC reads: right column of the left macroblock, bottom row
       of the upper one. */
    static constexpr uint8_t kLeftColumn[8] = {5, 7, 13, 15, 17, 19, 21, 23};
    // In each table come four luma blocks, then two of Cb, whose counts start at 16, and two of Cr
    // from 20: 18 and 19 are the lower blocks of Cb.
    static constexpr uint8_t kUpperRow[8] = {10, 11, 14, 15, 18, 19, 22, 23};
    // Reduces a neighbour to its eight edge counts. I_PCM has no coded coefficients to count, so
    // each of its blocks is taken as full, with 16.
    auto edge = [](uint8_t* out, const ZelH264MbData* n, const uint8_t* blocks)
    {
        /* A skipped neighbour's record holds no counts. */
        if (n == NULL || n->typeCode == ZEL_H264_MB_P_SKIP || n->typeCode == ZEL_H264_MB_B_SKIP)
            memset(out, 0, 8);
        else if (n->typeCode == ZEL_H264_MB_I_PCM)
            memset(out, 16, 8);
        else
            for (uint32_t i = 0; i < 8; ++i)
                out[i] = n->totalCoeff[blocks[i]];
    };
    edge(m.left, m.hasLeft ? &layer->mbs[mbAddr - 1] : NULL, kLeftColumn);
    edge(m.upper, m.hasTop ? &layer->mbs[mbAddr - layer->widthInMbs] : NULL, kUpperRow);
    // The counts are written directly into the record, where the macroblocks to the right and
    // below will look them up.
    m.totalCoeff = mb->totalCoeff;
    return ZelCavlcResidualMb_(bs, &m) != ZEL_FALSE;
}

void ResidualCabac_(CabacReader_& r, ZelH264DecSliceCtx* ctx, ZelH264MbData* mb, const Dest_& d,
                    const ResidualArgs_& a, const uint8_t dcInc[3])
{
    // The coded-block flags are handed over as the cache's own arrays, with the neighbours in
    // their borders, while the record's arrays receive what later macroblocks need. Unlike the
    // CAVLC path, this one reports no failure.
    ZelH264NeighborCache* cache = &ctx->cache;
    ZelCabacMbResidual m;
    SetResidualBlocks_(m, ctx, d, a);
    memcpy(m.dcInc, dcInc, 3);
    m.cbfLuma = cache->cbfLuma;
    m.cbfChroma[0] = cache->cbfCb;
    m.cbfChroma[1] = cache->cbfCr;
    m.codedBlockFlag = mb->coded_block_flag;
    m.totalCoeff = mb->totalCoeff;
    ZelCabacResidualMb_(r.e, r.bs, r.c, &m);
}

/* The 384 samples of an I_PCM macroblock after the alignment bits; returns the alignment bits. */
uint32_t ReadPcm_(ZelBitstream* bs, ZelH264DecSliceCtx* ctx)
{
    // At bit offset 3 five bits are skipped; at offset 0 the mask turns 8 into 0.
    const uint32_t align = (8 - uint32_t(bs->bitOffset)) & 7;
    if (align != 0)
        ZelBitstreamReadBits(bs, align);
    // Samples go to the context's buffers, packed 16 and 8 to a row, whatever destination the
    // layer's coefficients have.
    for (uint32_t i = 0; i < 256; ++i)
        ctx->luma[i] = int16_t(ZelBitstreamReadBits(bs, 8));
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 64; ++i)
            ctx->chroma[c][i] = int16_t(ZelBitstreamReadBits(bs, 8));
    return align;
}

// Returns 0 to refuse the macroblock. On success CAVLC returns the bits read and CABAC 1, because
// an arithmetic-coded macroblock may take less than a whole bit. I_PCM returns its alignment and
// sample bits in both modes. A refused macroblock may leave its record partly written.
template <class R>
uint32_t ParseMb_(R& r, ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t mbAddr)
{
    ZelBitstream* bs = &ctx->bs;
    const uint32_t startBits = bs->bitPos;
    ZelH264MbData* mb = &layer->mbs[mbAddr];
    const ZelH264SliceFields& s = ctx->slice;
    const ZelH264Pps* pps = layer->syntax.activePps;
    ZelH264NeighborCache* cache = &ctx->cache;
    const uint32_t sliceKind = s.slice_type % 10;
    const bool isP = sliceKind == 0 || sliceKind == 5;
    const bool isEi = s.slice_type == 12;

    // These elements are not present in every macroblock, and later ones read some of them for
    // their contexts, so values left in the record have to go first.
    mb->base_mode_flag = 0;
    mb->transform_size_8x8_flag = 0;
    mb->residual_prediction_flag = 0;
    mb->mb_qp_delta = 0;
    const Dest_ d = Destinations_(layer, ctx, mb);
    const bool enhancement = IsEnhancement_(layer);
    // Inter-layer elements are in the stream only for an enhancement layer that allows such
    // prediction, and only inside the area the lower layer covers. Reading them elsewhere would
    // put the parser out of step.
    const bool svc = enhancement && !layer->syntax.nal.no_inter_layer_pred_flag &&
                     InCropWindow_(layer, ctx->mbX, ctx->mbY);
    if (svc)
        mb->base_mode_flag = s.adaptive_base_mode_flag
                                 ? uint8_t(r.Flag(ZEL_CABAC_CTX_BASE_MODE + cache->baseModeCtxIdxInc))
                                 : s.default_base_mode_flag;

    bool noSmallParts = true;
    bool i16 = false;
    uint32_t cbpLuma = 0, cbpChroma = 0;
    // With base_mode_flag no type is read: typeCode stays as the record held it on entry, and the
    // tests below rely on that inferred value.
    if (mb->base_mode_flag)
    {
        if (!HasRefLayer_(layer))
        {
            ZEL_H264_MB_LOG_("Invalid set of base_mode_flag when there is no base layer");
            return 0;
        }
        memset(mb->motion_prediction_flag_l0, 1, 4);
    }
    else
    {
        const uint32_t mbType = r.MbType(isP, *cache);
        if (mbType > (isP ? 30u : 25u))
            return 0;
        mb->mb_type = uint8_t(mbType);
        if (isP && mbType < 5)
        {
            mb->typeCode = ZEL_H264_MB_P_INTER;
            if (!ReadInter_(r, layer, ctx, mb, mbType, svc, &noSmallParts))
                return 0;
        }
        else
        {
            // Intra types in a P slice follow the inter ones, so 5 becomes 0.
            const uint32_t iv = isP ? mbType - 5 : mbType;
            // Marks all four partitions as intra, so that no neighbour takes them for a usable
            // reference.
            memset(mb->ref_idx_l0, ZEL_H264_REF_INTRA, 4);
            if (iv == 25)
            {
                mb->typeCode = ZEL_H264_MB_I_PCM;
                // Reads as everything coded, luma 15 and chroma 2, to the neighbours that derive
                // their contexts from it.
                mb->coded_block_pattern = 0x2F;
                mb->qp[0] = ctx->qp;
                const uint32_t align = ReadPcm_(bs, ctx);
                // The samples lie outside the arithmetic code, so the engine has to be started
                // afresh behind them before the next element is decoded.
                if constexpr (R::kCabac)
                    ZelCabacDecoderInit(r.e, bs);
                // 384 samples of 8 bits make 3072.
                return 3072 + align;
            }
            if (iv == 0)
            {
                if (pps->transform_8x8_mode_flag)
                    mb->transform_size_8x8_flag = uint8_t(r.Transform8x8(ZelCabacTransform8x8CtxInc_(
                        ctx->lumaAvail[0] & ZEL_H264_AVAIL_LEFT ? mb - 1 : NULL,
                        ctx->lumaAvail[0] & ZEL_H264_AVAIL_TOP ? mb - layer->widthInMbs : NULL)));
                // The transform flag comes before the modes because it decides how many there are.
                const uint32_t blocks = mb->transform_size_8x8_flag ? 4 : 16;
                mb->typeCode = mb->transform_size_8x8_flag ? ZEL_H264_MB_I_NXN_8X8 : ZEL_H264_MB_I_NXN_4X4;
                // 0x80 means that the predicted mode applies; it cannot be confused with a
                // remaining mode, which is 0 to 7.
                for (uint32_t b = 0; b < blocks; ++b)
                    mb->intraPredModes[b] = r.PrevIntraFlag() ? 0x80 : uint8_t(r.RemIntra());
            }
            else
            {
                i16 = true;
                mb->typeCode = ZEL_H264_MB_I_16X16;
                // The type carries prediction mode and coded block pattern together: 18 gives mode
                // 17 % 4 = 1, luma 15 and chroma (18 - 13) / 4 = 1.
                mb->intraPredModes[0] = uint8_t((iv - 1) % 4);
                cbpLuma = iv >= 13 ? 15 : 0;
                cbpChroma = iv < 13 ? (iv - 1) / 4 : (iv - 13) / 4;
            }
            const uint32_t chromaMode = r.ChromaPredMode(cache->intraChromaPredModeCtxIdxInc);
            if (chromaMode > 3)
                return 0;
            mb->intra_chroma_pred_mode = uint8_t(chromaMode);
        }
    }

    if (enhancement && !isEi && svc && (mb->base_mode_flag || mb->typeCode == ZEL_H264_MB_P_INTER))
    {
        mb->residual_prediction_flag =
            s.adaptive_residual_prediction_flag
                ? uint8_t(r.Flag(ZEL_CABAC_CTX_RESIDUAL_PRED + (mb->base_mode_flag ? 0 : 1)))
                : s.default_residual_prediction_flag;
        // The flag is in the stream for any base-mode macroblock and has to be read to keep in
        // step, but it has no effect when the inferred type is intra.
        if (mb->typeCode < ZEL_H264_MB_P_INTER)
            mb->residual_prediction_flag = 0;
        if (mb->residual_prediction_flag && !HasRefLayer_(layer))
        {
            ZEL_H264_MB_LOG_("Invalid set residual_prediction_flag when there is no base layer");
            return 0;
        }
    }

    // An empty scan range carries neither pattern nor residual, so parsing ends here and the
    // record keeps its pattern, counts and QP.
    if (s.scan_idx_end < s.scan_idx_start)
        return R::kCabac ? 1 : bs->bitPos - startBits;

    const bool intraMb = !mb->base_mode_flag && mb->typeCode <= ZEL_H264_MB_I_16X16;
    // A copy, since the terms for missing neighbours apply to an intra macroblock only.
    uint8_t dcInc[3] = {cache->cbfDcCtxIdxInc[0], cache->cbfDcCtxIdxInc[1], cache->cbfDcCtxIdxInc[2]};
    if constexpr (R::kCabac)
        if (intraMb)
            MarkMissingNeighbors_(ctx, dcInc);

    // I_16x16 has already received its pattern from mb_type; the others read it here.
    if (!i16 || mb->base_mode_flag)
    {
        const uint8_t flags = ctx->lumaAvail[0];
        const ZelH264MbData* left = flags & ZEL_H264_AVAIL_LEFT ? mb - 1 : NULL;
        const ZelH264MbData* upper = flags & ZEL_H264_AVAIL_TOP ? mb - layer->widthInMbs : NULL;
        if constexpr (R::kCabac)
        {
            cbpLuma = ZelCabacReadCbpLuma_(r.e, bs, r.c + ZEL_CABAC_CTX_CBP_LUMA, cache->cbpLumaCondA,
                                           cache->cbpLumaCondB);
            cbpChroma = ZelCabacReadCbpChroma_(r.e, bs, r.c + ZEL_CABAC_CTX_CBP_CHROMA, cache->cbpChromaBin0,
                                               cache->cbpChromaBin1);
        }
        else
        {
            uint32_t code = r.Ue();
            const bool intraTable = mb->typeCode <= ZEL_H264_MB_I_NXN_8X8 && !mb->base_mode_flag;
            uint32_t cbp;
            // With a reference layer and a partial scan range, code 0 means the pattern of the
            // left macroblock, or else of the upper one, or else 0. The table's codes then move up
            // by one: code 5 selects entry 4, and 48 becomes the highest valid code.
            if (HasRefLayer_(layer) && s.scan_idx_end - s.scan_idx_start < 15)
            {
                if (code > 48)
                {
                    ZEL_H264_MB_LOG_("Invalid cbp code num");
                    return 0;
                }
                cbp = code == 0 ? (left    ? left->coded_block_pattern
                                   : upper ? upper->coded_block_pattern
                                           : 0)
                                : ZelH264CbpOfCodeNum[intraTable ? 0 : 1][code - 1];
            }
            else
            {
                if (code > 47)
                {
                    ZEL_H264_MB_LOG_("Invalid cbp code num");
                    return 0;
                }
                cbp = ZelH264CbpOfCodeNum[intraTable ? 0 : 1][code];
            }
            cbpLuma = cbp & 15;
            cbpChroma = (cbp >> 4) & 3;
        }
        // I_NxN read its transform flag before its modes. Inter and base-mode macroblocks get it
        // only now, because it is sent only when there are luma coefficients to transform.
        const bool interLike = mb->base_mode_flag || (mb->typeCode == ZEL_H264_MB_P_INTER && noSmallParts);
        if (cbpLuma != 0 && pps->transform_8x8_mode_flag && interLike)
            mb->transform_size_8x8_flag = uint8_t(r.Transform8x8(ZelCabacTransform8x8CtxInc_(left, upper)));
    }
    ctx->cbpLuma = uint8_t(cbpLuma);
    ctx->cbpChroma = uint8_t(cbpChroma);
    mb->coded_block_pattern = uint8_t(cbpLuma | (cbpChroma << 4));

    const bool i16Mb = i16 && !mb->base_mode_flag;
    // I_16x16 has a QP difference and a residual even with an empty pattern, as its luma DC
    // coefficients are not covered by the pattern.
    if (cbpLuma != 0 || cbpChroma != 0 || i16Mb)
    {
        uint32_t inc = 0;
        if constexpr (R::kCabac)
        {
            const ZelH264MbData* prev = mb - 1;
            // The increment is 1 if the preceding macroblock of this slice changed the QP. The
            // address test comes first, so that the first macroblock does not read a record from
            // before the slice.
            inc = mbAddr > s.first_mb_in_slice && prev->mb_qp_delta != 0 &&
                  prev->typeCode != ZEL_H264_MB_I_PCM &&
                  (prev->typeCode == ZEL_H264_MB_I_16X16 || prev->coded_block_pattern != 0);
        }
        const int32_t delta = r.QpDelta(inc);
        /* Outside the standard's range the QP arithmetic below would leave 0..51. */
        if (delta < -26 || delta > 25)
            return 0;
        mb->mb_qp_delta = int8_t(delta);
        // The QP wraps around within 0..51: 50 with a difference of 5 gives 107 % 52 = 3. The new
        // value stays in the context as the base for the next difference.
        ctx->qp = uint8_t((int32_t(ctx->qp) + delta + 52) % 52);
        const ResidualArgs_ a = {s.scan_idx_start, s.scan_idx_end, i16Mb, mb->transform_size_8x8_flag != 0,
                                 cbpLuma,          cbpChroma};
        if constexpr (R::kCabac)
            ResidualCabac_(r, ctx, mb, d, a, dcInc);
        else if (!ResidualCavlc_(bs, layer, ctx, mb, mbAddr, d, a))
        {
            ZEL_H264_MB_LOG_("Invalid coefficient bits");
            return 0;
        }
    }
    else
    {
        // Later macroblocks read these counts and flags as neighbours, so a macroblock without
        // residual must clear what the record held.
        memset(mb->totalCoeff, 0, sizeof(mb->totalCoeff));
        if constexpr (R::kCabac)
            memset(mb->coded_block_flag, 0, sizeof(mb->coded_block_flag));
    }
    // Without a difference the macroblock inherits the QP of the one before it.
    mb->qp[0] = ctx->qp;
    return R::kCabac ? 1 : bs->bitPos - startBits;
}

} // namespace

uint32_t ZelCabacMvdCtxIncX_(const ZelH264DecSliceCtx* ctx, uint32_t block)
{
    const uint32_t x = kBlockX_[block & 15], y = kBlockY_[block & 15];
    // The cache has a border row and column, so the left block is at [y + 1][x] and the upper one
    // at [y][x + 1]. Absolute differences of 20 and 12 sum to 32 and give 1; 33 would give 2, and
    // anything below 3 gives 0.
    const uint32_t sum =
        uint32_t(abs(ctx->cache.mvd[y + 1][x].x)) + uint32_t(abs(ctx->cache.mvd[y][x + 1].x));
    return sum < 3 ? 0 : sum <= 32 ? 1 : 2;
}

uint32_t ZelCabacMvdCtxIncY_(const ZelH264DecSliceCtx* ctx, uint32_t block)
{
    const uint32_t x = kBlockX_[block & 15], y = kBlockY_[block & 15];
    const uint32_t sum =
        uint32_t(abs(ctx->cache.mvd[y + 1][x].y)) + uint32_t(abs(ctx->cache.mvd[y][x + 1].y));
    return sum < 3 ? 0 : sum <= 32 ? 1 : 2;
}

uint32_t ZelCabacRefIdxCtxInc_(const ZelH264DecSliceCtx* ctx, uint32_t partition)
{
    const uint32_t row = 1 + partition / 2, col = 1 + partition % 2;
    const uint8_t(*g)[4] = ctx->cache.refIdxAboveZero;
    // The mask removes the markers 64 and 128, so a neighbour without list 0 or an intra one
    // counts as index 0. The left partition adds 1 and the upper one 2.
    return ((g[row][col - 1] & 0x3F) != 0 ? 1u : 0u) + ((g[row - 1][col] & 0x3F) != 0 ? 2u : 0u);
}

uint32_t ZelCabacTransform8x8CtxInc_(const ZelH264MbData* left, const ZelH264MbData* upper)
{
    // A null neighbour adds nothing, so the result is 0 to 2.
    return (left && left->transform_size_8x8_flag ? 1u : 0u) +
           (upper && upper->transform_size_8x8_flag ? 1u : 0u);
}

uint32_t ZelH264CabacCtxIncTransform8x8(uint32_t flags, const ZelH264MbData* left, const ZelH264MbData* upper)
{
    // A neighbour that the flags rule out is replaced by NULL, so its record is not read.
    return ZelCabacTransform8x8CtxInc_((flags & ZEL_H264_AVAIL_LEFT) ? left : NULL,
                                       (flags & ZEL_H264_AVAIL_TOP) ? upper : NULL);
}

uint32_t ZelGetMbDataCavlc(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t mbAddr)
{
    CavlcReader_ r = {&ctx->bs};
    return ParseMb_(r, layer, ctx, mbAddr);
}

uint32_t ZelGetMbDataCabac(ZelH264SLyrData* layer, ZelH264DecSliceCtx* ctx, uint32_t mbAddr)
{
    // The engine and the contexts belong to the slice context and carry their state from one
    // macroblock to the next; they must have been initialised for the slice.
    CabacReader_ r = {&ctx->bs, &ctx->engine, ctx->contexts, ctx};
    return ParseMb_(r, layer, ctx, mbAddr);
}
