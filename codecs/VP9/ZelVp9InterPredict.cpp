/*
 * Builds the motion-compensated prediction of a block's luma and chroma from one or two reference
 * pictures. For each reference the scale is worked out once, the vectors are clamped, and the
 * planes go through PredictPlane_, which has a direct route at equal size, a fixed one for a
 * half-size reference with a zero vector, and a general two-pass resize for the rest. The first
 * reference writes the destination and the second is averaged into it, so their order matters. The
 * planes share one work buffer, which holds rows between the horizontal and vertical passes and
 * carries nothing from one plane to the next.
 */
#include "codecs/VP9/ZelVp9InterPredict.h"

#include "Zel/Video/Common/ZelVideoCommonBlockKernels.h"
#include "Zel/Video/Common/ZelVideoResizeKernels.h"
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#include <string.h>

namespace
{

// Scales are reference size over current size in 14-bit fixed point, so 16384 is equal size and
// 8192 a reference of half the size.
constexpr uint32_t kUnit_ = 16384;
constexpr uint32_t kHalf_ = 8192;

/* How one plane of one reference is read: scales and start phases. */
struct Scale_
{
    uint32_t h;
    uint32_t v;
    // Phases are the sixteenths, 0 to 15, left over when the block's luma position is mapped into
    // the reference.
    uint32_t hPhase;
    uint32_t vPhase;
    // Set only on the general path. It stays 0 at half size too, where the phases remain zero.
    uint8_t scaled;
};

/* A reference plane: its samples, its size and the margin around it that holds extended edges. */
struct Plane_
{
    // Points at sample (0, 0), not at the start of the allocation: negative rows and columns reach
    // into the margin.
    const uint8_t* origin;
    int32_t width;
    int32_t height;
    int32_t margin;
};

/* Rows and columns of a scaled read window that still fits the largest reference and filter. */
constexpr int32_t kWindow_ = 160;

// Gives the scales and start phases for a block at luma position (x, y), or an error when the size
// ratio is out of range. With a current width of 1920 and a reference width of 1280 the scale is
// 1280 * 16384 / 1920 = 10922; x = 8 then maps to 87376, which is sample 5 (>> 14) and phase 85 &
// 15 = 5.
int32_t ZelVp9GetScaleFactors_(uint32_t width, uint32_t height, uint32_t referenceWidth, uint32_t referenceHeight,
                               int32_t x, int32_t y, uint32_t* hScale, uint32_t* vScale, uint32_t* hPhase,
                               uint32_t* vPhase, uint8_t* scaled)
{
    *hPhase = *vPhase = 0;
    *scaled = 0;
    if (width == referenceWidth && height == referenceHeight)
    {
        *hScale = *vScale = kUnit_;
        return 0;
    }
    // Both dimensions must be exactly double. If only one is, the general case below handles it,
    // with 8192 on that axis and the other axis's own scale.
    if (width == 2 * referenceWidth && height == 2 * referenceHeight)
    {
        *hScale = *vScale = kHalf_;
        return 0;
    }
    /* A zero current size would divide by zero below. */
    if (referenceWidth > 2 * width || referenceHeight > 2 * height || width > 16 * referenceWidth ||
        height > 16 * referenceHeight || width == 0 || height == 0)
        return ZEL_VP9_ERROR_REFERENCE_SIZE;
    *hScale = static_cast<uint32_t>(uint64_t(referenceWidth) * kUnit_ / width);
    *vScale = static_cast<uint32_t>(uint64_t(referenceHeight) * kUnit_ / height);
    *hPhase = static_cast<uint32_t>((int64_t(x) * *hScale) >> 10) & 15;
    *vPhase = static_cast<uint32_t>((int64_t(y) * *vScale) >> 10) & 15;
    *scaled = 1;
    return 0;
}

int32_t Clip_(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

/* The horizontal pass of a scaled block. At a step of half a sample, as between the layers of a
   scalable stream, the even outputs have one phase and the odd ones another: two interpolations at the
   source's spacing, interleaved, give the plain resize's values. */
void ResizeHorizontal_(const uint8_t* source, int32_t sourceStride, uint8_t* d, int32_t ds, uint32_t start,
                       uint32_t step, uint32_t w, uint32_t rows, uint32_t kind)
{
    // These bound the two stack buffers below; a wider block, an odd width or another step falls
    // back to the plain resize.
    constexpr uint32_t kMaxHalf = 32, kMaxRows = kWindow_;
    if (step != 8 || w % 2 != 0 || w / 2 > kMaxHalf || rows > kMaxRows)
        return ZelVp9ResizeBlockHorizontal(source, sourceStride, d, ds, start, step, w, rows, kind);
    uint8_t even[kMaxRows * kMaxHalf], odd[kMaxRows * kMaxHalf];
    // Output k lies at start + 8k sixteenths, so the even outputs begin at start and the odd ones
    // half a sample later, each series advancing one whole sample. With start 12, second is 20:
    // the odd series begins one sample further on, at phase 4.
    const uint32_t half = w / 2, second = start + 8;
    ZelVp9InterpolateHorizontal_(source + (start >> 4), sourceStride, even, kMaxHalf, start & 15, half, rows,
                                 kind);
    ZelVp9InterpolateHorizontal_(source + (second >> 4), sourceStride, odd, kMaxHalf, second & 15, half, rows,
                                 kind);
    for (uint32_t r = 0; r < rows; ++r)
    {
        uint8_t* line = d + static_cast<ptrdiff_t>(r) * ds;
        const uint8_t* e = even + r * kMaxHalf;
        const uint8_t* o = odd + r * kMaxHalf;
        for (uint32_t k = 0; k < half; ++k)
        {
            line[2 * k] = e[k];
            line[2 * k + 1] = o[k];
        }
    }
}

/* The vertical pass of a scaled block: every output row has one phase, so the rows go one by one
   through the interpolation kernel, which gives the plain resize's values. */
template <bool Average>
void ResizeVertical_(const uint8_t* source, int32_t sourceStride, uint8_t* d, int32_t ds, uint32_t start,
                     uint32_t step, uint32_t w, uint32_t h, uint32_t kind)
{
    for (uint32_t r = 0; r < h; ++r)
    {
        // Position of the output row in sixteenths of a source row: the upper bits choose the row,
        // the low four the filter phase. With start 5 and step 24, row 2 is at 53, which is source
        // row 3 at phase 5.
        const uint32_t q = start + r * step;
        (Average ? ZelVp9InterpolateVerticalAddUint8_ : ZelVp9InterpolateVertical_)(
            source + static_cast<ptrdiff_t>(q >> 4) * sourceStride, sourceStride,
            d + static_cast<ptrdiff_t>(r) * ds, ds, q & 15, w, 1, kind);
    }
}

/* A whole-sample block, the square shapes each through a call of its own: a block's planes alternate
   shapes, which the shape table's search and its one call for all of them would mispredict. */
void Copy_(const uint8_t* src, int32_t stride, uint8_t* d, int32_t ds, uint32_t w, uint32_t h)
{
    /* Tests, not a switch, which could become one more jump through a table. */
    if (w == 64 && h == 64)
        ZelCopy64x64_(src, stride, d, ds);
    else if (w == 32 && h == 32)
        ZelCopy32x32_(src, stride, d, ds);
    else if (w == 16 && h == 16)
        ZelCopy16x16_(src, stride, d, ds);
    else if (w == 8 && h == 8)
        ZelCopy8x8_(src, stride, d, ds);
    else
        ZelCopyWxHDispatch_(src, stride, d, ds, w, h);
}

/* One block of one plane. shift is 3 for luma (eighths, doubled into sixteenths) and 4 for chroma
   (the same numbers read as sixteenths); Average blends into the destination. */
template <bool Average>
void PredictPlane_(const Plane_& p, int32_t stride, uint8_t* work, int32_t workStride, uint32_t kind,
                   ZelVp9Mv mv, int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t hScale,
                   uint32_t vScale, uint32_t hPhase, uint32_t vPhase, uint8_t* d, int32_t ds, int32_t shift)
{
    // Mask of the vector's fractional bits: 7 for luma, 15 for chroma.
    const int32_t fraction = (1 << shift) - 1;
    if (hScale == kUnit_ && vScale == kUnit_)
    {
        // Masking and the arithmetic shift below both round towards minus infinity, so the
        // fraction is never negative. A luma mv.x of -3 gives sample offset -1 and phase (5 << 1)
        // = 10, and -1 + 10/16 is -3/8. This route has no edge check, so the vector must keep the
        // block and its filter taps inside the margins.
        const uint32_t fx = static_cast<uint32_t>(mv.x & fraction) << (4 - shift);
        const uint32_t fy = static_cast<uint32_t>(mv.y & fraction) << (4 - shift);
        const int32_t sx = x + (mv.x >> shift), sy = y + (mv.y >> shift);
        const uint8_t* src = p.origin + static_cast<ptrdiff_t>(sy) * stride + sx;
        if (fx != 0 && fy != 0)
        {
            // The vertical filter needs 3 rows above the block and 4 below, hence h + 7 rows
            // starting 3 rows early. The second pass starts at work row 3, which is the block's
            // first row, and work must have room for the extra rows.
            ZelVp9InterpolateHorizontal_(src - 3 * static_cast<ptrdiff_t>(stride), stride, work, workStride, fx,
                                         w, h + 7, kind);
            (Average ? ZelVp9InterpolateVerticalAddUint8_
                     : ZelVp9InterpolateVertical_)(work + 3 * workStride, workStride, d, ds, fy, w, h, kind);
        }
        else if (fy != 0)
            (Average ? ZelVp9InterpolateVerticalAddUint8_ : ZelVp9InterpolateVertical_)(src, stride, d, ds, fy,
                                                                                        w, h, kind);
        else if (fx != 0)
            (Average ? ZelVp9InterpolateHorizontalAddUint8_
                     : ZelVp9InterpolateHorizontal_)(src, stride, d, ds, fx, w, h, kind);
        else if (Average)
            ZelAverageWxH_(src, stride, d, ds, d, ds, w, h);
        else
            Copy_(src, stride, d, ds, w, h);
        return;
    }
    // Only a zero vector qualifies. A half-size reference with a moving block falls through to the
    // general path, which the zero phases suit equally well.
    if (hScale == kHalf_ && vScale == kHalf_ && mv.x == 0 && mv.y == 0)
    {
        const uint8_t* src = p.origin + static_cast<ptrdiff_t>(y / 2 - 3) * stride + x / 2;
        ZelVp9ResizeBlockHorizontal1to2_(src, stride, work, workStride, w, h + 7, kind);
        (Average ? ZelVp9ResizeBlockVertical1to2AddUint8
                 : ZelVp9ResizeBlockVertical1to2_)(work + 3 * workStride, workStride, d, ds, w, h, kind);
        return;
    }
    // Luma vectors are in eighths and are doubled to sixteenths; chroma reads the same numbers as
    // sixteenths already.
    const int32_t doubling = shift == 3 ? 2 : 1;
    // The start phase plus the scaled vector, in sixteenths, possibly negative. With scale 24576,
    // a luma mv.x of -3 and phase 0, px is -6 * 1.5 = -9; px >> 4 is then -1 and px & 15 is 7,
    // which together are -9/16.
    const int32_t px =
        static_cast<int32_t>(hPhase) + static_cast<int32_t>((int64_t(hScale) * mv.x * doubling) >> 14);
    const int32_t py =
        static_cast<int32_t>(vPhase) + static_cast<int32_t>((int64_t(vScale) * mv.y * doubling) >> 14);
    int32_t column = static_cast<int32_t>((int64_t(x) * hScale) >> 14) + (px >> 4);
    // The 3 filter rows above the block are already subtracted here, while column still names the
    // block's first sample; the edge test and the window copy therefore use column - 3 but plain
    // row.
    int32_t row = static_cast<int32_t>((int64_t(y) * vScale) >> 14) + (py >> 4) - 3;
    // Sixteenths of a reference sample per output sample, with the rest of the scale dropped:
    // 24576 gives 24, and 10922 gives 10.
    const uint32_t hStep = hScale >> 10, vStep = vScale >> 10;
    // Source row of the last output row, plus 8 for the filter's reach. At h = 64, step 32 and
    // phase 15 this is (2016 + 15) >> 4 = 126, plus 8 = 134 rows, which fits kWindow_.
    const uint32_t rows = ((((h - 1) * vStep) + static_cast<uint32_t>(py & 15)) >> 4) + 8;
    const int32_t columns =
        static_cast<int32_t>((((w - 1) * hStep) + static_cast<uint32_t>(px & 15)) >> 4) + 8;
    const uint8_t* src = p.origin + static_cast<ptrdiff_t>(row) * stride + column;
    int32_t srcStride = stride;
    /* A larger reference can send the window past the margins: read it with the edges replicated,
       which is what the margins hold. */
    uint8_t window[kWindow_ * kWindow_];
    if (column - 3 < -p.margin || row < -p.margin || column + columns - 3 > p.width + p.margin ||
        row + static_cast<int32_t>(rows) > p.height + p.margin)
    {
        for (int32_t r = 0; r < static_cast<int32_t>(rows) && r < kWindow_; ++r)
        {
            // Clamping goes to the picture's own edges rather than to the margin's, so the result
            // does not depend on how wide the margin is.
            const uint8_t* line = p.origin + static_cast<ptrdiff_t>(Clip_(row + r, 0, p.height - 1)) * stride;
            for (int32_t c = 0; c < columns && c < kWindow_; ++c)
                window[r * kWindow_ + c] = line[Clip_(column - 3 + c, 0, p.width - 1)];
        }
        // Window column 0 holds column - 3, so the block starts 3 samples in. No rows are skipped,
        // since row already includes the filter's lead.
        src = window + 3;
        srcStride = kWindow_;
    }
    // This fills every row the vertical filter will touch, including 3 before the block; the
    // second pass must follow it and start at work row 3.
    ResizeHorizontal_(src, srcStride, work, workStride, static_cast<uint32_t>(px & 15), hStep, w, rows, kind);
    ResizeVertical_<Average>(work + 3 * workStride, workStride, d, ds, static_cast<uint32_t>(py & 15), vStep,
                             w, h, kind);
}

Plane_ LumaPlane_(const ZelPaddedImage* r)
{
    return {r->luma, static_cast<int32_t>(r->width), static_cast<int32_t>(r->height), r->lumaPadding};
}

Plane_ ChromaPlane_(const ZelPaddedImage* r, const uint8_t* origin)
{
    // Odd luma sizes round up, so a width of 5 has 3 chroma columns.
    return {origin, static_cast<int32_t>((r->width + 1) / 2), static_cast<int32_t>((r->height + 1) / 2),
            r->chromaPadding};
}

template <bool Average>
void LumaBlock_(const Plane_& reference, int32_t referenceStride, uint8_t* work, int32_t workStride,
                uint32_t kind, ZelVp9Mv mv, int32_t x, int32_t y, uint32_t width, uint32_t height,
                uint32_t hScale, uint32_t vScale, uint32_t hPhase, uint32_t vPhase, uint8_t* destination,
                int32_t destinationStride)
{
    PredictPlane_<Average>(reference, referenceStride, work, workStride, kind, mv, x, y, width, height,
                           hScale, vScale, hPhase, vPhase, destination, destinationStride, 3);
}

/* Both chroma planes at chroma position (x, y) with the phases of the luma block. */
template <bool Average>
void ChromaBlocks_(const Plane_& u, const Plane_& v, int32_t referenceStride, uint8_t* work,
                   int32_t workStride, uint32_t kind, ZelVp9Mv mv, int32_t x, int32_t y, uint32_t width,
                   uint32_t height, uint32_t hScale, uint32_t vScale, uint32_t hPhase, uint32_t vPhase,
                   uint8_t* uDestination, uint8_t* vDestination, int32_t destinationStride)
{
    // Both planes pass through the same work buffer, so u must be finished before v overwrites it.
    PredictPlane_<Average>(u, referenceStride, work, workStride, kind, mv, x, y, width, height, hScale,
                           vScale, hPhase, vPhase, uDestination, destinationStride, 4);
    PredictPlane_<Average>(v, referenceStride, work, workStride, kind, mv, x, y, width, height, hScale,
                           vScale, hPhase, vPhase, vDestination, destinationStride, 4);
}

/* The predictors of one reference, and the averaging ones of a compound block's second reference. */
constexpr auto* ZelVp9PredictLumaBlock_ = &LumaBlock_<false>;
constexpr auto* ZelVp9PredictLumaBlockAvg_ = &LumaBlock_<true>;
constexpr auto* ZelVp9PredictChromaBlocks_ = &ChromaBlocks_<false>;
constexpr auto* ZelVp9PredictChromaBlocksAvg_ = &ChromaBlocks_<true>;

// Mean of two vector components, halves rounded away from zero: 1 and 2 give (3 + 1) / 2 = 2, and
// -1 and -2 give -2. The sum is taken in 32 bits, so it cannot overflow.
int16_t Average2_(int32_t a, int32_t b)
{
    const int32_t s = a + b;
    return static_cast<int16_t>((s < 0 ? s - 1 : s + 1) / 2);
}

// The same rounding for four components: a sum of 6 gives 8 / 4 = 2, a sum of 5 gives 7 / 4 = 1,
// and -6 gives -2.
int16_t Average4_(int32_t a, int32_t b, int32_t c, int32_t d)
{
    const int32_t s = a + b + c + d;
    return static_cast<int16_t>((s < 0 ? s - 2 : s + 2) / 4);
}

/* Every plane of the block from reference slot `which` (0 first, 1 second). */
template <bool Average>
int32_t PredictFromReference_(const ZelVp9InterPredParams& p, uint32_t which, uint32_t kind)
{
    const int8_t refFrame = p.mvInfo->refFrame[which];
    // Slots 1 to 3 index the reference array from 0. Zero and negative values are refused here,
    // before they can be used as an index; mvInfo itself is read first and must be set.
    if (refFrame < 1 || refFrame > 3 || p.references == NULL || p.references[refFrame - 1] == NULL)
        return ZEL_VP9_ERROR_MISSING_REFERENCE;
    const ZelPaddedImage* reference = p.references[refFrame - 1];
    Scale_ s;
    const int32_t result = ZelVp9GetScaleFactors_(p.frameWidth, p.frameHeight, reference->width,
                                                  reference->height, p.x, p.y, &s.h, &s.v, &s.hPhase, &s.vPhase,
                                                  &s.scaled);
    if (result != 0)
        return result;
    const int32_t fw = static_cast<int32_t>(p.frameWidth), fh = static_cast<int32_t>(p.frameHeight);
    const ZelVp9Mv(&mvs)[4][2] = p.mvInfo->mv;
    const Plane_ luma = LumaPlane_(reference), u = ChromaPlane_(reference, reference->u),
                 v = ChromaPlane_(reference, reference->v);
    // Kind 0 has one vector for the whole block, taken from entry 0; the same clamped vector
    // serves luma and chroma.
    if (p.sub8x8Kind == 0)
    {
        ZelVp9Mv mv;
        ZelVp9ClampMv(mvs[0][which], p.x, p.y, static_cast<int32_t>(p.width), static_cast<int32_t>(p.height),
                      fw, fh, &mv);
        (Average ? ZelVp9PredictLumaBlockAvg_ : ZelVp9PredictLumaBlock_)(
            luma, reference->lumaStride, p.work, p.workStride, kind, mv, p.x, p.y, p.width, p.height, s.h,
            s.v, s.hPhase, s.vPhase, p.dstY, p.lumaStride);
        (Average ? ZelVp9PredictChromaBlocksAvg_ : ZelVp9PredictChromaBlocks_)(
            u, v, reference->chromaStride, p.work, p.workStride, kind, mv, p.x / 2, p.y / 2, p.width / 2,
            p.height / 2, s.h, s.v, s.hPhase, s.vPhase, p.dstU, p.dstV, p.chromaStride);
        return 0;
    }
    // Below 8x8, chroma is one 4x4 block per plane with a vector averaged from the luma ones. The
    // average is taken before clamping, so the unclamped vectors decide it.
    ZelVp9Mv chroma;
    const ZelVp9Mv m0 = mvs[0][which], m1 = mvs[1][which], m2 = mvs[2][which], m3 = mvs[3][which];
    // Where the four vectors repeat in pairs, averaging one of each pair equals averaging all
    // four: 1, 1, 2, 2 gives (6 + 2) / 4 = 2, and 1 and 2 give (3 + 1) / 2 = 2.
    if (p.sub8x8Kind == 1)
        chroma = {Average2_(m0.x, m2.x), Average2_(m0.y, m2.y)};
    else if (p.sub8x8Kind == 2)
        chroma = {Average2_(m0.x, m1.x), Average2_(m0.y, m1.y)};
    else
        chroma = {Average4_(m0.x, m1.x, m2.x, m3.x), Average4_(m0.y, m1.y, m2.y, m3.y)};
    ZelVp9ClampMv(chroma, p.x, p.y, 8, 8, fw, fh, &chroma);
    (Average ? ZelVp9PredictChromaBlocksAvg_ : ZelVp9PredictChromaBlocks_)(
        u, v, reference->chromaStride, p.work, p.workStride, kind, chroma, p.x / 2, p.y / 2, 4, 4, s.h, s.v,
        s.hPhase, s.vPhase, p.dstU, p.dstV, p.chromaStride);
    // Luma is predicted as four 4x4 quarters in row order for every nonzero kind, so all four
    // vector entries must be filled even when pairs of them are equal.
    for (uint32_t k = 0; k < 4; ++k)
    {
        const int32_t qx = p.x + 4 * static_cast<int32_t>(k & 1), qy = p.y + 4 * static_cast<int32_t>(k >> 1);
        ZelVp9Mv mv;
        // The clamp uses the position and size of the whole 8x8 block, not of the quarter.
        ZelVp9ClampMv(mvs[k][which], p.x, p.y, 8, 8, fw, fh, &mv);
        Scale_ q = s;
        if (s.scaled)
        {
            // Each quarter starts elsewhere in the reference and needs its own phase. With scale
            // 10922, a block at x = 8 has phase 5, but its right quarters at x = 12 have (131064
            // >> 10) & 15 = 15.
            q.hPhase = static_cast<uint32_t>((int64_t(qx) * s.h) >> 10) & 15;
            q.vPhase = static_cast<uint32_t>((int64_t(qy) * s.v) >> 10) & 15;
        }
        (Average ? ZelVp9PredictLumaBlockAvg_ : ZelVp9PredictLumaBlock_)(
            luma, reference->lumaStride, p.work, p.workStride, kind, mv, qx, qy, 4, 4, q.h, q.v, q.hPhase,
            q.vPhase, p.dstY + static_cast<ptrdiff_t>(qy - p.y) * p.lumaStride + (qx - p.x), p.lumaStride);
    }
    return 0;
}

} // namespace

// Picks the filter, then predicts from the first reference and, if there is one, the second.
// Returns 0 or the first error; when the second reference fails, the first one's prediction is
// already in the destination.
int32_t ZelVp9BuildInterPredictors(const ZelVp9InterPredParams& params)
{
    // A fixed frame filter overrides the block's own. A missing header counts as switchable, and a
    // missing mode info then gives filter 1.
    uint32_t kind = params.header != NULL ? params.header->interpFilter : ZEL_VP9_FILTER_SWITCHABLE;
    if (kind == ZEL_VP9_FILTER_SWITCHABLE)
        kind = params.modeInfo != NULL ? params.modeInfo->interpFilter : 1;
    kind &= 3;
    int32_t result = PredictFromReference_<false>(params, 0, kind);
    // Any nonzero second slot counts as compound, so a negative value leads to the missing
    // reference error rather than being ignored.
    if (result == 0 && params.mvInfo->refFrame[1] != 0)
        result = PredictFromReference_<true>(params, 1, kind);
    return result;
}

// Luma prediction from a single reference with one scale for both axes and a fixed destination
// stride of 64. The size ratio is not checked and the vector is not clamped, so the caller must
// supply values that keep the reads within the margins.
void ZelVp9PredictInterLuma(const ZelPaddedImage* reference, int32_t x, int32_t y, uint32_t width,
                            uint32_t height, ZelVp9Mv mv, uint32_t scale, uint32_t kind, uint8_t* work,
                            int32_t workStride, uint8_t* destination)
{
    Scale_ s = {scale, scale, 0, 0, 0};
    // Equal and half size keep zero phases, as ZelVp9GetScaleFactors_ leaves them; other scales
    // derive them from the position in the same way.
    if (scale != kUnit_ && scale != kHalf_)
    {
        s.hPhase = static_cast<uint32_t>((int64_t(x) * scale) >> 10) & 15;
        s.vPhase = static_cast<uint32_t>((int64_t(y) * scale) >> 10) & 15;
        s.scaled = 1;
    }
    ZelVp9PredictLumaBlock_(LumaPlane_(reference), reference->lumaStride, work, workStride, kind & 3, mv, x,
                            y, width, height, s.h, s.v, s.hPhase, s.vPhase, destination, 64);
}

int32_t ZelVp9PredictInterBlock(const ZelVp9InterPredParams& params)
{
    return ZelVp9BuildInterPredictors(params);
}
