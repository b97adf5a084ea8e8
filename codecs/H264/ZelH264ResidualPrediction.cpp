/*
 * Predicts the residual of a macroblock from the layer its own layer refers to, and moves
 * transform levels between two such layers. ZelSvcResidualPredictMb_ finds the reference
 * macroblocks, turns their levels into samples where that is still to be done, joins the residual
 * they inherit from the layer below them, and then copies or upsamples the result into the work
 * area. That order matters: rebuilding comes before inheriting, which adds to the rebuilt samples,
 * and upsampling reads the finished planes. The reference layer's planes and its per-quadrant
 * state bytes are shared between upper macroblocks, so quadrants that several of them need go
 * through a run-once helper. The last two functions work on coefficients in the slice context
 * instead of samples.
 */
#include "codecs/H264/ZelH264ResidualPrediction.h"

#include "Zel/Video/Common/ZelVideoCommonBlockKernels.h"
#include "codecs/H264/ZelH264TransformKernels.h"

#include <algorithm>
#include <string.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace
{

int32_t Clamp_(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : v > high ? high : v;
}

// Skip types are ruled out first, whatever their other fields hold. A macroblock without coded
// blocks still counts when it predicted its residual, because its samples can then hold what it
// inherited.
bool HasResidual_(const ZelH264MbData* mb)
{
    return mb->typeCode != ZEL_H264_MB_P_SKIP && mb->typeCode != ZEL_H264_MB_B_SKIP &&
           (mb->coded_block_pattern != 0 || mb->residual_prediction_flag != 0);
}

/* Two samples belong to one transform block when these agree. */
int32_t BlockId_(const ZelSvcResidualLayer* l, uint32_t component, int32_t x, int32_t y)
{
    const int32_t size = component == 0 ? 16 : 8;
    // Address of the macroblock that holds the sample; x and y must already lie inside the
    // picture.
    const uint32_t a = uint32_t(y / size) * l->widthInMbs + uint32_t(x / size);
    const int32_t ix = x % size, iy = y % size;
    // Identifiers of 8x8 blocks are odd and those of 4x4 blocks even, so the two kinds cannot
    // collide. In macroblock 3, 8x8 block 2 gives (12 + 2) * 2 + 1 = 29, while 4x4 block 5 gives
    // (48 + 5) * 2 = 106.
    if (component == 0 && l->mbs[a].transform_size_8x8_flag)
        return int32_t((a * 4 + uint32_t(2 * (iy / 8) + ix / 8)) * 2 + 1);
    // Blocks are numbered in raster order, not z-scan. Chroma comes here whatever the transform
    // size flag says, since its blocks are 4x4 in both cases. Chroma numbers overlap luma ones, so
    // identifiers compare only within one component.
    const uint32_t block = component == 0 ? uint32_t(4 * (iy / 4) + ix / 4) : uint32_t(2 * (iy / 4) + ix / 4);
    return int32_t((a * 16 + block) * 2);
}

int32_t ComponentWidth_(const ZelSvcResidualLayer* l, uint32_t plane)
{
    return int32_t(plane == 0 ? l->width : l->width / 2);
}

int32_t ComponentHeight_(const ZelSvcResidualLayer* l, uint32_t plane)
{
    return int32_t(plane == 0 ? l->height : l->height / 2);
}

int16_t SampleAt_(const ZelSvcResidualLayer* l, uint32_t plane, int32_t x, int32_t y)
{
    // Positions outside the picture read the nearest border sample, so callers may pass -1 or one
    // past the end.
    x = Clamp_(x, 0, ComponentWidth_(l, plane) - 1);
    y = Clamp_(y, 0, ComponentHeight_(l, plane) - 1);
    return l->planes[plane][y * l->strides[plane] + x];
}

int32_t IdAt_(const ZelSvcResidualLayer* l, uint32_t component, int32_t x, int32_t y)
{
    // Both chroma planes have the same size and block layout, so Cb's dimensions serve for Cr too.
    const uint32_t plane = component == 0 ? 0 : 1;
    return BlockId_(l, component, Clamp_(x, 0, ComponentWidth_(l, plane) - 1),
                    Clamp_(y, 0, ComponentHeight_(l, plane) - 1));
}

constexpr int32_t kFlat4x4_[16] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr int32_t kFlat8x8_[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                   16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                   16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                   16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// k is 0 for luma 4x4, 1 and 2 for Cb and Cr, and 3 for luma 8x8. A layer without a list for k
// gets flat, which must have as many entries as that transform has coefficients.
const int32_t* Weights_(const ZelSvcResidualLayer* l, uint32_t k, const int32_t* flat)
{
    return l->weights[k] != NULL ? l->weights[k] : flat;
}

/* The residual of quadrant (qx, qy) of macroblock (mx, my) (all four with qx = qy = 2) from its
   levels, into the layer's planes. */
void Rebuild_(ZelSvcResidualLayer* l, uint32_t mx, uint32_t my, uint32_t qx, uint32_t qy)
{
    const uint32_t a = my * l->widthInMbs + mx;
    const ZelH264MbData* mb = &l->mbs[a];
    /* An intra macroblock lends no residual: its samples stay zero. */
    if (mb->typeCode <= ZEL_H264_MB_MAX_INTRA)
        return;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t x8 = q & 1, y8 = q >> 1;
        // An index of 2 matches both halves of its direction. With qx = 1 and qy = 0 only q = 1
        // passes; with both 2 the four quadrants do.
        if ((qx < 2 && x8 != qx) || (qy < 2 && y8 != qy))
            continue;
        // Levels and samples share one layout and stride, so a single offset addresses both.
        const int32_t at = int32_t(16 * my + 8 * y8) * l->strides[0] + int32_t(16 * mx + 8 * x8);
        if (mb->transform_size_8x8_flag)
            ZelDequantSInvTrans8x8_(l->levels[0] + at, l->strides[0], l->planes[0] + at, l->strides[0],
                                    Weights_(l, 3, kFlat8x8_), mb->qp[0]);
        else
            for (uint32_t b = 0; b < 4; ++b)
            {
                const int32_t p = at + int32_t(4 * (b >> 1)) * l->strides[0] + int32_t(4 * (b & 1));
                ZelDequantSInvTrans4x4_(l->levels[0] + p, l->strides[0], l->planes[0] + p, l->strides[0],
                                        Weights_(l, 0, kFlat4x4_), mb->qp[0]);
            }
        // A luma quadrant corresponds to one 4x4 block in each chroma plane.
        for (uint32_t c = 0; c < 2; ++c)
        {
            const int32_t p = int32_t(8 * my + 4 * y8) * l->strides[1 + c] + int32_t(8 * mx + 4 * x8);
            // Chroma DC levels are kept apart from the plane of levels, four to a macroblock and
            // indexed by quadrant. Without that array the DC is taken as 0.
            const int16_t dc = l->chromaDc[c] != NULL ? int16_t(l->chromaDc[c][4 * a + q]) : 0;
            ZelDequantSInvTrans4x4NoDcDequant_(l->levels[1 + c] + p, l->strides[1 + c], l->planes[1 + c] + p,
                                               l->strides[1 + c], Weights_(l, 1 + c, kFlat4x4_),
                                               mb->qp[1 + c], dc);
        }
    }
}

/* fn once for a quadrant that upper macroblocks on several threads may all need. */
template <class Fn>
void OnceShared_(uint8_t* state, Fn fn)
{
    // The lambda captures nothing so that it can decay to a plain function pointer, and fn travels
    // as its void pointer argument. fn is a local copy, so the pointer is good only until this
    // function returns.
    ZelSvcOnceShared_(state, [](void* f) { (*static_cast<Fn*>(f))(); }, &fn);
}

uint8_t* QuadrantState_(const ZelSvcResidualLayer* l, uint32_t mx, uint32_t my, uint32_t qx, uint32_t qy)
{
    // There are four bytes per macroblock, in the order of q in Rebuild_. qx and qy must be 0 or
    // 1: the value 2 that Rebuild_ accepts would index a byte of another macroblock. A layer
    // without state bytes yields NULL.
    return l->rebuilt != NULL ? &l->rebuilt[4 * (my * l->widthInMbs + mx) + 2 * qy + qx] : NULL;
}

/* Rebuild_ of one quadrant that upper macroblocks on several threads may all ask for. */
void RebuildShared_(ZelSvcResidualLayer* l, uint32_t mx, uint32_t my, uint32_t qx, uint32_t qy)
{
    OnceShared_(QuadrantState_(l, mx, my, qx, qy), [&] { Rebuild_(l, mx, my, qx, qy); });
}

/* One direction of the 2:1 chroma rule for output k of a 4-sample block: the two source
   positions (-1..4 relative to the block) and the weight of the second. */
void DyadicChromaTaps_(const int32_t* weights, const int32_t* steps, uint32_t start, uint32_t k,
                       int32_t* first, int32_t* weight)
{
    // The two steps alternate, so the position advances unevenly. With start 0 and steps 0 and 1,
    // g is 0, 0, 1, 1, 2, 2, 3, 3 for k = 0 to 7, and the first tap runs from -1 to 2.
    int32_t g = int32_t(start);
    for (uint32_t i = 0; i < k; ++i)
        g += steps[i & 1];
    *first = g - 1;
    *weight = weights[k & 1];
}

#if defined(__x86_64__)
/* Refinement of a 16 x 16 luma block, eight coefficients at a time; every x86-64 processor has SSE2.
   (scale x level) << (d / 6) >> 12 is taken as one shift, which is exact in 32 bits for d <= 107. */
__attribute__((target("sse2"))) void RefineLumaSse2_(int16_t* cur, int32_t curStride, const int16_t* ref,
                                                     int32_t refStride, int16_t scale, uint32_t shift)
{
    const __m128i s = _mm_set1_epi16(scale);
    // One of the two counts is zero, so applying both shifts below amounts to one shift by shift -
    // 12 in either direction. For d = 54 the shift is 9, which leaves 3 to the right; with scale 8
    // the level comes out unchanged.
    const __m128i left = _mm_cvtsi32_si128(shift >= 12 ? int32_t(shift - 12) : 0);
    const __m128i right = _mm_cvtsi32_si128(shift < 12 ? int32_t(12 - shift) : 0);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; x += 8)
        {
            int16_t* c = cur + int32_t(y) * curStride + int32_t(x);
            const __m128i r =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + int32_t(y) * refStride + int32_t(x)));
            // The low and high halves of the signed 16-bit products, interleaved, form the full
            // 32-bit products.
            const __m128i lo = _mm_mullo_epi16(r, s), hi = _mm_mulhi_epi16(r, s);
            __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
            p0 = _mm_sra_epi32(_mm_sll_epi32(p0, left), right);
            p1 = _mm_sra_epi32(_mm_sll_epi32(p1, left), right);
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
            // SSE2 has no instruction that widens signed words, so the sign mask serves as the
            // upper half of each value.
            const __m128i sign = _mm_srai_epi16(v, 15);
            const __m128i sum0 = _mm_add_epi32(_mm_unpacklo_epi16(v, sign), p0);
            const __m128i sum1 = _mm_add_epi32(_mm_unpackhi_epi16(v, sign), p1);
            // The saturating pack gives the same limits, -32768 and 32767, as the scalar path in
            // ZelSvcRefineCoefficients_.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_packs_epi32(sum0, sum1));
        }
}
#endif

// Compares the whole address spans of two 16 x 16 blocks, gaps between rows included. Blocks side
// by side in one plane therefore count as overlapping even though they share no sample, which
// costs only the vector path. Strides must not be negative.
bool Overlap_(const int16_t* a, int32_t aStride, const int16_t* b, int32_t bStride)
{
    const int16_t* aEnd = a + 15 * aStride + 16;
    const int16_t* bEnd = b + 15 * bStride + 16;
    return a < bEnd && b < aEnd;
}

} // namespace

void ZelSvcRefLayerPosition_(uint32_t component, int32_t x, int32_t y, int32_t* xRef16, int32_t* yRef16,
                             const ZelSvcInterLayerCtx* ctx)
{
    // Cb and Cr share the second scaling entry. The results are in sixteenths of a reference
    // sample: the upper bits give the sample, the low four the phase.
    const ZelSvcScaling* s = &ctx->scaling[component == 0 ? 0 : 1];
    *xRef16 = ZelSvcRefPosition16_(s, 0, x);
    *yRef16 = ZelSvcRefPosition16_(s, 1, y);
}

// Upsamples by any ratio whose window fits, into residualLuma for component 0 and into both chroma
// arrays for component 1. width and height may be at most 16, the size of the position tables. The
// reference planes must be final in the whole window, which can cross macroblock borders.
void ZelSvcResidualUpsampleGeneral_(uint32_t component, uint32_t width, uint32_t height,
                                    const ZelSvcInterLayerCtx* ctx, ZelSvcWorkArea* work)
{
    const ZelSvcResidualLayer* l = ctx->ref;
    const int32_t size = component == 0 ? 16 : 8;
    const int32_t x0 = int32_t(ctx->mbX) * size, y0 = int32_t(ctx->mbY) * size;
    int32_t xRef[16], yRef[16];
    for (uint32_t k = 0; k < width || k < height; ++k)
    {
        // The horizontal and vertical positions do not depend on each other, so one call with the
        // same k fills an entry of both tables.
        int32_t xr, yr;
        ZelSvcRefLayerPosition_(component, x0 + int32_t(k), y0 + int32_t(k), &xr, &yr, ctx);
        xRef[k] = xr;
        yRef[k] = yr;
    }
    /* The window: from the first output's reference sample to one beyond the last's. */
    const int32_t wx = xRef[0] >> 4, wy = yRef[0] >> 4;
    // One of the two extra samples makes the range inclusive, the other is the right-hand or lower
    // neighbour used in interpolation. If the first output maps to sample 10 and the last to 20,
    // the window is 12 wide and covers 10 to 21.
    const int32_t ww = (xRef[width - 1] >> 4) + 2 - wx, wh = (yRef[height - 1] >> 4) + 2 - wy;
    // The window's rows are 18 entries apart. A larger window returns early and leaves the output
    // arrays as they were.
    if (ww > 18 || wh > 18)
        return;
    const uint32_t planes = component == 0 ? 1 : 2;
    for (uint32_t p = 0; p < planes; ++p)
    {
        const uint32_t plane = component == 0 ? 0 : 1 + p;
        for (int32_t r = 0; r < wh; ++r)
            for (int32_t c = 0; c < ww; ++c)
            {
                // Clamping is done while the window is filled, so the loops below need no border
                // checks.
                work->window[18 * r + c] = SampleAt_(l, plane, wx + c, wy + r);
                work->windowIds[18 * r + c] = IdAt_(l, component, wx + c, wy + r);
            }
        int16_t* out = component == 0 ? work->residualLuma : work->residualChroma[p];
        const int16_t* w = work->window;
        const int32_t* id = work->windowIds;
        for (uint32_t j = 0; j < height; ++j)
        {
            const int32_t r = (yRef[j] >> 4) - wy, yp = yRef[j] & 15;
            for (uint32_t i = 0; i < width; ++i)
            {
                const int32_t c = (xRef[i] >> 4) - wx, xp = xRef[i] & 15;
                // Returns the value of one window row at the current column, scaled by 16 in both
                // branches. With phase 4 and samples 10 and 26 of one block it is 12 * 10 + 4 * 26
                // = 224, that is 14 * 16.
                auto horizontal = [&](int32_t row)
                {
                    const int32_t k = 18 * row + c;
                    if (id[k] == id[k + 1])
                        return (16 - xp) * w[k] + xp * w[k + 1];
                    // Across a transform block edge nothing is blended: the nearer sample is taken
                    // whole, and phase 8 already goes to the right one.
                    return 16 * w[xp > 7 ? k + 1 : k];
                };
                // Whether two rows may be blended is decided in the column nearest to the output
                // position.
                const int32_t near = xp > 7 ? c + 1 : c;
                int32_t value;
                // Blending two rows brings in a second factor of 16, hence the rounding by 128 and
                // shift by 8. Otherwise only the horizontal factor is removed.
                if (id[18 * r + near] == id[18 * (r + 1) + near])
                    value = ((16 - yp) * horizontal(r) + yp * horizontal(r + 1) + 128) >> 8;
                else
                    value = (horizontal(yp > 7 ? r + 1 : r) + 8) >> 4;
                // Rows of the output are 16 or 8 apart, whatever width was asked for.
                out[int32_t(j) * size + int32_t(i)] = int16_t(value);
            }
        }
    }
}

// Enlarges one quadrant of refMb, 8x8 luma and 4x4 chroma samples, to a full macroblock in the
// work area. It reads the planes as they stand, so rebuilding and inheriting must be finished for
// that quadrant.
void ZelSvcResidualUpsample2To1_(const ZelH264InterLayerGeometry* g, const ZelSvcResidualLayer* l,
                                 const ZelH264MbData* refMb, uint32_t qx, uint32_t qy, ZelSvcWorkArea* work)
{
    // The macroblock address comes from the pointer difference, so refMb must point into l->mbs.
    const uint32_t a = uint32_t(refMb - l->mbs);
    const int32_t mx = int32_t(a % l->widthInMbs), my = int32_t(a / l->widthInMbs);
    const int16_t* luma =
        l->planes[0] + (16 * my + 8 * int32_t(qy)) * l->strides[0] + 16 * mx + 8 * int32_t(qx);
    // Interpolation stays within a transform block. With the 8x8 transform the quadrant is one
    // block; otherwise its four 4x4 blocks are enlarged separately, each to 8x8.
    if (refMb->transform_size_8x8_flag)
        ZelResampleBlockResiduesLuma8x8_(luma, l->strides[0], work->residualLuma, 16);
    else
        for (uint32_t b = 0; b < 4; ++b)
            ZelResampleBlockResiduesLuma4x4_(
                luma + int32_t(4 * (b >> 1)) * l->strides[0] + int32_t(4 * (b & 1)), l->strides[0],
                work->residualLuma + 8 * 16 * (b >> 1) + 8 * (b & 1), 16);
    const int32_t cx = 8 * mx + 4 * int32_t(qx), cy = 8 * my + 4 * int32_t(qy);
    // With no chroma phase in either layer, a chroma block is enlarged by the same 4x4 kernel as
    // luma, and the sample loop below is not needed.
    const bool plain = g->phaseX == 0 && g->phaseY == 0 && g->refPhaseX == 0 && g->refPhaseY == 0;
    for (uint32_t c = 0; c < 2; ++c)
    {
        const uint32_t plane = 1 + c;
        if (plain)
        {
            ZelResampleBlockResiduesLuma4x4_(l->planes[plane] + cy * l->strides[plane] + cx,
                                             l->strides[plane], work->residualChroma[c], 8);
            continue;
        }
        /* Outside the 4x4 block lies another transform block: the nearer sample alone counts. */
        auto sample = [&](int32_t x, int32_t y) { return int32_t(SampleAt_(l, plane, cx + x, cy + y)); };
        // The first tap can be -1 and the second 4, both just outside the block; those are the
        // pairs that straddle its edge.
        auto inside = [](int32_t v) { return v >= 0 && v < 4; };
        for (uint32_t j = 0; j < 8; ++j)
        {
            int32_t r0, yw;
            DyadicChromaTaps_(g->chromaWeights[1], g->chromaSteps[1], g->chromaStartRow, j, &r0, &yw);
            for (uint32_t i = 0; i < 8; ++i)
            {
                int32_t c0, xw;
                DyadicChromaTaps_(g->chromaWeights[0], g->chromaSteps[0], g->chromaStartColumn, i, &c0, &xw);
                auto horizontal = [&](int32_t row)
                {
                    // For the taps 0 to 3 both samples belong to the block and are blended; for
                    // the pairs -1, 0 and 3, 4 one is foreign.
                    if (inside(c0) == inside(c0 + 1))
                        return (16 - xw) * sample(c0, row) + xw * sample(c0 + 1, row);
                    return 16 * sample(xw > 7 ? c0 + 1 : c0, row);
                };
                int32_t value;
                // The same scaling as in the general upsampling: 256 after two blends, 16 after a
                // horizontal one alone.
                if (inside(r0) == inside(r0 + 1))
                    value = ((16 - yw) * horizontal(r0) + yw * horizontal(r0 + 1) + 128) >> 8;
                else
                    value = (horizontal(yw > 7 ? r0 + 1 : r0) + 8) >> 4;
                work->residualChroma[c][8 * j + i] = int16_t(value);
            }
        }
    }
}

namespace
{

/* The residual that the reference macroblock (rx, ry) inherits from its own reference layer at 2:1
   when it predicted its residual, joined to quadrant (ox, oy) of the reference layer's planes: copied
   where the macroblock has no levels of its own, else added. */
void InheritQuadrant_(const ZelSvcInterLayerCtx* ctx, ZelSvcWorkArea* work, bool reconstructRef, uint32_t rx,
                      uint32_t ry, uint32_t ox, uint32_t oy)
{
    ZelSvcResidualLayer* ref = ctx->ref;
    ZelSvcResidualLayer* lower = ctx->lower;
    // Without a layer below, or where that layer has no macroblock at this place, there is nothing
    // to inherit.
    if (lower == NULL || rx / 2 >= lower->widthInMbs || ry / 2 >= lower->heightInMbs)
        return;
    /* Only a macroblock that predicted its own residual carries its reference's: one that did not
       holds just its own levels. */
    const ZelH264MbData* refMb = &ref->mbs[ry * ref->widthInMbs + rx];
    if (refMb->typeCode <= ZEL_H264_MB_MAX_INTRA || !refMb->residual_prediction_flag)
        return;
    const ZelH264MbData* lowerMb = &lower->mbs[(ry / 2) * lower->widthInMbs + rx / 2];
    if (!HasResidual_(lowerMb))
        return;
    // The quadrants of one reference macroblock all draw on the same quadrant of the lower one, so
    // its rebuilding must run only once. Reference macroblock (5, 2) uses quadrant (1, 0) of lower
    // macroblock (2, 1).
    if (reconstructRef && lower->levels[0] != NULL)
        RebuildShared_(lower, rx / 2, ry / 2, rx & 1, ry & 1);
    // The work area serves as scratch space here, so the caller may write its own prediction there
    // only after this call.
    ZelSvcResidualUpsample2To1_(ctx->geometry, lower, lowerMb, rx & 1, ry & 1, work);
    // Without levels of its own the macroblock's samples are simply replaced. With levels, the sum
    // is formed in place, so a second call for the same quadrant would add the inherited part
    // twice.
    const bool own = refMb->coded_block_pattern != 0;
    const bool clip = ctx->accumulation >= 4;
    int16_t* y = ref->planes[0] + int32_t(16 * ry + 8 * oy) * ref->strides[0] + int32_t(16 * rx + 8 * ox);
    // The upsampled block covers the whole reference macroblock; only the part for quadrant (ox,
    // oy) is used.
    const int16_t* up = work->residualLuma + 8 * 16 * oy + 8 * ox;
    if (!own)
        ZelCopyWxHInt16Dispatch_(up, 16, y, ref->strides[0], 8, 8);
    else
        (clip ? ZelAdd8x8Int16Clip_ : ZelAdd8x8Int16_)(y, ref->strides[0], up, 16, y, ref->strides[0]);
    for (uint32_t c = 0; c < 2; ++c)
    {
        int16_t* p =
            ref->planes[1 + c] + int32_t(8 * ry + 4 * oy) * ref->strides[1 + c] + int32_t(8 * rx + 4 * ox);
        const int16_t* cu = work->residualChroma[c] + 4 * 8 * oy + 4 * ox;
        if (!own)
            ZelCopyWxHInt16Dispatch_(cu, 8, p, ref->strides[1 + c], 4, 4);
        else
            (clip ? ZelAdd4x4Int16Clip_ : ZelAdd4x4Int16_)(p, ref->strides[1 + c], cu, 8, p,
                                                           ref->strides[1 + c]);
    }
}

/* The reference macroblocks that the general upsampling of the macroblock reads, as a range of
   macroblock columns (direction 0) or rows (1), positions clamped to the picture as it clamps them. */
void WindowMbs_(const ZelSvcInterLayerCtx* ctx, uint32_t direction, uint32_t* first, uint32_t* last)
{
    const ZelSvcResidualLayer* l = ctx->ref;
    const int32_t mb = int32_t(direction == 0 ? ctx->mbX : ctx->mbY);
    const int32_t mbs = int32_t(direction == 0 ? l->widthInMbs : l->heightInMbs);
    // The start values are reversed so that the first component sets both ends. The range returned
    // is inclusive.
    int32_t low = mbs - 1, high = 0;
    for (uint32_t component = 0; component < 2; ++component)
    {
        const int32_t size = component == 0 ? 16 : 8;
        const ZelSvcScaling* s = &ctx->scaling[component];
        const int32_t a = ZelSvcRefPosition16_(s, direction, mb * size) >> 4;
        // The extra sample is the second tap of the interpolation. If the luma outputs map to
        // samples 10 to 20, the range reaches 21 and covers macroblocks 0 and 1.
        const int32_t b = (ZelSvcRefPosition16_(s, direction, mb * size + size - 1) >> 4) + 1;
        // Luma and chroma can have different phases and so reach different macroblocks; the range
        // is the union of both.
        low = std::min(low, Clamp_(a, 0, mbs * size - 1) / size);
        high = std::max(high, Clamp_(b, 0, mbs * size - 1) / size);
    }
    *first = uint32_t(low);
    *last = uint32_t(high);
}

} // namespace

// The prediction is left in work->residualLuma and work->residualChroma, and the result is
// ZEL_TRUE on every path. A ratio other than 3:2 and 2:1 is handled as equal size.
ZelBool ZelSvcResidualPredictMb_(ZelSvcInterLayerCtx* ctx, ZelSvcWorkArea* work,
                                 const ZelH264DecSliceCtx* slice, ZelBool reconstructRef,
                                 ZelBool residualPresent, uint32_t ratioType)
{
    /* Levels are scaled with the lists of the layer they belong to (ref->weights), not this slice's. */
    (void)slice;
    ZelSvcResidualLayer* ref = ctx->ref;
    // A region that starts outside the picture, with a negative offset, counts as starting at 0.
    const int32_t left = ctx->region.left > 0 ? ctx->region.left : 0,
                  top = ctx->region.top > 0 ? ctx->region.top : 0;
    const int32_t ex = int32_t(ctx->mbX) - left, ey = int32_t(ctx->mbY) - top;
    const bool dyadic = ratioType == ZEL_SVC_RATIO_2TO1;
    // Levels are turned into samples only if the caller wants it, the planes do not hold the
    // residual yet and the layer has levels.
    const bool rebuild = reconstructRef && !residualPresent && ref->levels[0] != NULL;

    if (ratioType == ZEL_SVC_RATIO_3TO2)
    {
        /* Several macroblocks read each reference quadrant: it is rebuilt, and given its inherited
           residual, once. */
        if (rebuild || (reconstructRef && ctx->lower != NULL))
        {
            // The quadrants have to be finished in the whole window before upsampling, since
            // interpolation and block identifiers look across macroblock borders.
            uint32_t x0, x1, y0, y1;
            WindowMbs_(ctx, 0, &x0, &x1);
            WindowMbs_(ctx, 1, &y0, &y1);
            for (uint32_t my = y0; my <= y1; ++my)
                for (uint32_t mx = x0; mx <= x1; ++mx)
                    for (uint32_t q = 0; q < 4; ++q)
                        OnceShared_(QuadrantState_(ref, mx, my, q & 1, q >> 1),
                                    [&]
                                    {
                                        // Both steps share one state byte. The transform writes
                                        // the samples first and the inherited residual is joined
                                        // after; in the other order the samples would not yet be
                                        // there to add to.
                                        if (rebuild)
                                            Rebuild_(ref, mx, my, q & 1, q >> 1);
                                        InheritQuadrant_(ctx, work, reconstructRef != 0, mx, my, q & 1,
                                                         q >> 1);
                                    });
        }
        ZelSvcResidualUpsampleGeneral_(0, 16, 16, ctx, work);
        ZelSvcResidualUpsampleGeneral_(1, 8, 8, ctx, work);
        return ZEL_TRUE;
    }

    // At 2:1 two macroblocks in each direction share a reference macroblock: ex = 5 gives column 2
    // and quadrant column 1. Positions outside the reference layer use its nearest edge
    // macroblock.
    const uint32_t rx = uint32_t(Clamp_(dyadic ? ex / 2 : ex, 0, int32_t(ref->widthInMbs) - 1));
    const uint32_t ry = uint32_t(Clamp_(dyadic ? ey / 2 : ey, 0, int32_t(ref->heightInMbs) - 1));
    // At equal size the value 2 makes Rebuild_ handle the whole macroblock.
    const uint32_t qx = dyadic ? uint32_t(ex & 1) : 2, qy = dyadic ? uint32_t(ey & 1) : 2;
    const ZelH264MbData* refMb = &ref->mbs[ry * ref->widthInMbs + rx];

    /* A quadrant its own macroblock left whole (with what that one accumulated from an equal-size layer
       below) counts as rebuilt. */
    if (rebuild && dyadic)
        RebuildShared_(ref, rx, ry, qx, qy);
    else if (rebuild)
        Rebuild_(ref, rx, ry, qx, qy);
    /* Residual that the reference layer inherits from its own reference, at this quadrant. */
    if (dyadic)
        InheritQuadrant_(ctx, work, reconstructRef != 0, rx, ry, qx, qy);

    if (dyadic)
        ZelSvcResidualUpsample2To1_(ctx->geometry, ref, refMb, qx, qy, work);
    else
    {
        ZelCopyWxHInt16Dispatch_(ref->planes[0] + int32_t(16 * ry) * ref->strides[0] + int32_t(16 * rx),
                                 ref->strides[0], work->residualLuma, 16, 16, 16);
        for (uint32_t c = 0; c < 2; ++c)
            ZelCopyWxHInt16Dispatch_(ref->planes[1 + c] + int32_t(8 * ry) * ref->strides[1 + c] +
                                         int32_t(8 * rx),
                                     ref->strides[1 + c], work->residualChroma[c], 8, 8, 8);
    }
    return ZEL_TRUE;
}

// Writes the 2:1 prediction to the work area and returns ZEL_TRUE only where the reference
// macroblock has residual; on ZEL_FALSE the work area is untouched. Nothing is rebuilt or
// inherited here, so the planes of ref must already be complete.
ZelBool ZelSvcResidualHasBase_(const ZelSvcScaledRegion* region, const ZelSvcResidualLayer* ref,
                               const ZelH264InterLayerGeometry* geometry, uint32_t mbX, uint32_t mbY,
                               ZelSvcWorkArea* work)
{
    const int32_t left = region->left > 0 ? region->left : 0, top = region->top > 0 ? region->top : 0;
    const int32_t ex = int32_t(mbX) - left, ey = int32_t(mbY) - top;
    // Must come before the division: -1 / 2 is 0 and would pass for the first macroblock. Outside
    // the region there is no base, where ZelSvcResidualPredictMb_ would clamp instead.
    if (ex < 0 || ey < 0)
        return ZEL_FALSE;
    const uint32_t rx = uint32_t(ex / 2), ry = uint32_t(ey / 2);
    if (rx >= ref->widthInMbs || ry >= ref->heightInMbs)
        return ZEL_FALSE;
    const ZelH264MbData* refMb = &ref->mbs[ry * ref->widthInMbs + rx];
    if (!HasResidual_(refMb))
        return ZEL_FALSE;
    ZelSvcResidualUpsample2To1_(geometry, ref, refMb, uint32_t(ex & 1), uint32_t(ey & 1), work);
    return ZEL_TRUE;
}

// Rescales the reference levels from their quantizer to the current one and adds them to the
// current levels in place. The DC levels that the slice context keeps in separate arrays are
// updated there.
void ZelSvcRefineCoefficients_(ZelH264DecSliceCtx* slice, int16_t* curY, int32_t curYStride, int16_t* curCb,
                               int16_t* curCr, int32_t curCStride, const int16_t* refY, int32_t refYStride,
                               const int16_t* refCb, const int16_t* refCr, int32_t refCStride, uint32_t qpY,
                               uint32_t qpCb, uint32_t qpCr, uint32_t refQpY, uint32_t refQpCb,
                               uint32_t refQpCr, ZelBool intra16x16)
{
    static constexpr int64_t kScale[6] = {8, 9, 10, 11, 13, 14};
    auto refined = [](int32_t cur, int32_t refLevel, uint32_t d)
    {
        // Equal quantizers give d = 54 and a factor of (8 << 9) >> 12 = 1. A d of 60 doubles the
        // level; a d of 48 halves it, rounding down, so 5 becomes 2 and -5 becomes -3. The 64-bit
        // type leaves room for the shift by d / 6 before the 12 bits are dropped.
        const int64_t add = ((kScale[d % 6] * refLevel) << (d / 6)) >> 12;
        const int64_t sum = cur + add;
        return int16_t(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
    };
    struct Plane
    {
        int16_t* cur;
        int32_t curStride;
        const int16_t* ref;
        int32_t refStride;
        uint32_t size;
        uint32_t d;
    };
    // The offset of 54 keeps the unsigned difference from wrapping and is a multiple of 6, so it
    // does not disturb the table index. With quantizers from 0 to 51, d lies between 3 and 105.
    const Plane planes[3] = {{curY, curYStride, refY, refYStride, 16, refQpY + 54 - qpY},
                             {curCb, curCStride, refCb, refCStride, 8, refQpCb + 54 - qpCb},
                             {curCr, curCStride, refCr, refCStride, 8, refQpCr + 54 - qpCr}};
    for (uint32_t p = 0; p < 3; ++p)
    {
        const Plane& pl = planes[p];
#if defined(__x86_64__)
        // The vector path treats the 256 positions alike, so it cannot be used when luma DC goes
        // elsewhere. It also loads eight values before storing any, which could differ from the
        // scalar order when the blocks overlap.
        if (p == 0 && !intra16x16 && pl.d < 108 && !Overlap_(pl.cur, pl.curStride, pl.ref, pl.refStride))
        {
            RefineLumaSse2_(pl.cur, pl.curStride, pl.ref, pl.refStride, int16_t(kScale[pl.d % 6]), pl.d / 6);
            continue;
        }
#endif
        for (uint32_t y = 0; y < pl.size; ++y)
            for (uint32_t x = 0; x < pl.size; ++x)
            {
                int16_t& c = pl.cur[int32_t(y) * pl.curStride + int32_t(x)];
                const int16_t r = pl.ref[int32_t(y) * pl.refStride + int32_t(x)];
                const bool dc = (x & 3) == 0 && (y & 3) == 0;
                if (dc && p == 0 && intra16x16)
                {
                    // The DC array is indexed by 4x4 block in raster order: x = 4, y = 8 is entry
                    // 9. What stood at the DC position of the plane is merged into it and then
                    // cleared, so that it is not counted twice.
                    int16_t& target = slice->lumaDc[4 * (y / 4) + x / 4];
                    target = refined(target + c, r, pl.d);
                    c = 0;
                }
                else if (dc && p > 0)
                {
                    // Chroma DC takes this route for any macroblock type; x = 4, y = 4 is entry 3.
                    int16_t& target = slice->chromaDc[p - 1][2 * (y / 4) + x / 4];
                    target = refined(target + c, r, pl.d);
                    c = 0;
                }
                else
                    c = refined(c, r, pl.d);
            }
    }
}

// Takes the contents of the reference planes at refMb's position, weighted by coefficient
// position, away from the current levels in the slice context. refMb must point into ref->mbs.
void ZelSvcSubtractRefCoefficients_(const ZelSvcResidualLayer* ref, const ZelH264MbData* refMb,
                                    ZelH264DecSliceCtx* slice)
{
    const uint32_t a = uint32_t(refMb - ref->mbs);
    const int32_t mx = int32_t(a % ref->widthInMbs), my = int32_t(a / ref->widthInMbs);
    // The weight depends only on whether row and column are odd: 16 for neither, 20 for one and 25
    // for both, to be divided by 64.
    auto weight = [](uint32_t i, uint32_t j) {
        return (i & 1) == 0 && (j & 1) == 0 ? 16 : (i & 1) && (j & 1) ? 25 : 20;
    };
    auto subtract = [&](int16_t* cur, int32_t curStride, const int16_t* r, int32_t refStride, uint32_t size)
    {
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
            {
                const int32_t v = r[int32_t(y) * refStride + int32_t(x)];
                int16_t& c = cur[int32_t(y) * curStride + int32_t(x)];
                // The added 32 rounds to nearest. A value of 10 takes away 3 at position (0, 0),
                // where (160 + 32) >> 6 = 3, and 4 at (1, 1), where 282 >> 6 = 4.
                c = int16_t(c - ((v * weight(y & 3, x & 3) + 32) >> 6));
            }
    };
    subtract(slice->luma, 16, ref->planes[0] + 16 * my * ref->strides[0] + 16 * mx, ref->strides[0], 16);
    for (uint32_t c = 0; c < 2; ++c)
    {
        subtract(slice->chroma[c], 8, ref->planes[1 + c] + 8 * my * ref->strides[1 + c] + 8 * mx,
                 ref->strides[1 + c], 8);
        // Separately kept DC values are halved with rounding instead of weighted: 5 takes away 3,
        // and -5 takes away -2. Without a reference DC array the slice's values stay as they are.
        if (ref->chromaDc[c] != NULL)
            for (uint32_t k = 0; k < 4; ++k)
                slice->chromaDc[c][k] =
                    int16_t(slice->chromaDc[c][k] - ((ref->chromaDc[c][4 * a + k] + 1) >> 1));
    }
}
