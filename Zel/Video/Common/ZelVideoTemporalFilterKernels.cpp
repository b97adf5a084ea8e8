/*
 * Filters 4:2:0 macroblocks against a previous picture and tells, in one bit per plane, whether
 * the block passes as background. A macroblock kernel reads its thresholds from the configuration,
 * compares block sums to choose the background or non-background set, then blends the samples
 * while counting differences, and the counts decide the bits. That frame is written once as
 * templates into which the portable, SSE2 and SSE4.1 forms plug their plane routines; the AVX2
 * forms share the luma half and treat chroma in their own way. The AVX2 row kernel takes four
 * macroblocks a step and leaves the remainder to the macroblock kernel. The strong filter, the
 * range mapping and the black-level routines work beside it, and nothing is kept between calls.
 */
#include "Zel/Video/Common/ZelVideoTemporalFilterKernels.h"
#include "Zel/Video/Common/ZelVideoCommonBlockKernels.h"

#include "Zel/Video/Common/ZelVideoKernelVectors.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

#include <immintrin.h>
#include <stddef.h>

#include <type_traits>

/* Temporal noise filter of a 4:2:0 macroblock with background detection, the dynamic-range mapping
   of luma and its inverse, and black-level statistics. The SIMD filters saturate each difference at
   127 and compare it with a threshold's low byte as a signed byte, so they equal the portable forms
   for thresholds 0 to 126. */

#define SSE2_ __attribute__((target("sse2")))
// The byte-weighted multiply-add and the rounding multiply are SSSE3 instructions and the byte
// blend is SSE4.1, so both targets are named.
#define SSE41_ __attribute__((target("ssse3,sse4.1")))
#define AVX2_ __attribute__((target("avx2")))

namespace
{

template <typename T>
inline T* Row_(T* p, int32_t pitch, uint32_t row)
{
    // The cast comes before the multiplication because an int32_t times a uint32_t is computed
    // unsigned: a pitch of -64 at row 2 has to give -128, not a huge positive offset.
    return p + static_cast<ptrdiff_t>(pitch) * row;
}

} // namespace

// Succeeds only if every getter delivers a value. On NULL the fields read before the failing one
// are already written and the rest are untouched, so a caller must not use s then.
const ZelTFilterSettings* ZelTFilterSettingsRead(const ZelSharedPtr* config, ZelTFilterSettings* s)
{
    // Paired with the array of destinations below purely by position: entry i here goes to entry i
    // there. A new setting has to be added at the same place in both, and the loop runs over the
    // size of this one.
    const uint16_t* v[] = {ZelTemporalFilterGetMaxNonBackgroundPixelsAllowedForBackgroundY(config),
                           ZelTemporalFilterGetMaxNonBackgroundPixelsAllowedForBackgroundCb(config),
                           ZelTemporalFilterGetMaxNonBackgroundPixelsAllowedForBackgroundCr(config),
                           ZelTemporalFilterGetLumaBlockThreshold(config),
                           ZelTemporalFilterGetChromaBlockThreshold(config),
                           ZelTemporalFilterGetLumaThresholdBackground(config),
                           ZelTemporalFilterGetChromaThresholdBackground(config),
                           ZelTemporalFilterGetLumaThresholdNonBackground(config),
                           ZelTemporalFilterGetChromaThresholdNonBackground(config),
                           ZelTemporalFilterGetBackgroundDetectionThresholdBackground(config),
                           ZelTemporalFilterGetBackgroundDetectionThresholdNonBackground(config),
                           ZelTemporalFilterGetSadAllowedForBackgroundY(config)};
    uint32_t* out[] = {&s->maxY,
                       &s->maxCb,
                       &s->maxCr,
                       &s->lumaBlock,
                       &s->chromaBlock,
                       &s->lumaBackground,
                       &s->chromaBackground,
                       &s->lumaNonBackground,
                       &s->chromaNonBackground,
                       &s->countBackground,
                       &s->countNonBackground,
                       &s->sadY};
    // Values are copied out, so the kernels afterwards work on plain integers and do not go back
    // to the configuration for each plane.
    for (size_t i = 0; i < ZEL_ARRAY_SIZE(v); ++i)
    {
        if (v[i] == NULL)
            return NULL;
        *out[i] = *v[i];
    }
    return s;
}

namespace
{

/* A plane's sum of absolute differences and its count of differences above the count threshold. */
struct PlaneStats_
{
    // At most 256 x 255 = 65280 for a luma block, so 32 bits are ample.
    uint32_t sum;
    uint32_t count;
};

// Empty tags that choose at compile time what FilterPlaneC_ writes: the blended sample or the
// current one. The statistics are gathered the same way for both.
struct Blend_
{
};
struct Copy_
{
};

// Worked example: sample 200 with offset 16 and slope 110 gives 16 + 22000 / 128 = 16 + 171 = 187.
// The division truncates.
inline uint8_t MapSample_(uint32_t s, uint32_t minY, uint32_t maxY, uint32_t offsetY, uint32_t slope)
{
    // Computed in 32 bits because the result can pass a byte: 255 x 255 / 128 + 255 = 763 before
    // the limits.
    uint32_t e = offsetY + (s * slope) / 128;
    // The upper limit is applied first and the lower one last, so minY wins if the two ever cross.
    // The SIMD mapper keeps the same order.
    e = e < maxY ? e : maxY;
    return static_cast<uint8_t>(e > minY ? e : minY);
}

/* Adjusts the 16x16 source into dst, also at slope 0, and compares block sums with the reference. */
uint32_t ZelAdjustDynamicRangeAbsDiffSum16x16_(const uint8_t* src, int32_t srcPitch, const uint8_t* ref,
                                             int32_t refPitch, uint8_t* dst, int32_t dstPitch, uint8_t minY,
                                             uint8_t maxY, uint8_t offsetY, uint8_t slope)
{
    // The whole block is mapped before anything is compared, since the difference is taken on the
    // mapped samples and not on the raw source.
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c)
            Row_(dst, dstPitch, r)[c] = MapSample_(Row_(src, srcPitch, r)[c], minY, maxY, offsetY, slope);
    return ZelAbsDiffSum_(dst, dstPitch, ref, refPitch, 16, 16);
}

// Works on an n x n plane, sample by sample. Both inputs of a position are read before its output
// is written, so out may be the current plane itself when the pitches match.
template <typename Mode>
PlaneStats_ FilterPlaneC_(const uint8_t* cur, int32_t curPitch, const uint8_t* prev, int32_t prevPitch,
                          uint8_t* out, int32_t outPitch, uint32_t n, uint32_t threshold,
                          uint32_t countThreshold)
{
    PlaneStats_ stats = {0, 0};
    for (uint32_t r = 0; r < n; ++r)
    {
        const uint8_t* c = Row_(cur, curPitch, r);
        const uint8_t* p = Row_(prev, prevPitch, r);
        uint8_t* o = Row_(out, outPitch, r);
        for (uint32_t x = 0; x < n; ++x)
        {
            // The operands are ordered before subtracting, which keeps the unsigned difference
            // from wrapping.
            const uint32_t d = c[x] > p[x] ? c[x] - p[x] : p[x] - c[x];
            // A small difference is taken for noise and pulled towards the previous sample with
            // weights 9 and 7. With threshold 5, previous 100 and current 104 give (900 + 728 + 8)
            // >> 4 = 102, while a current 106 differs by 6 and is kept as it is.
            if constexpr (std::is_same_v<Mode, Blend_>)
                o[x] = d > threshold ? c[x] : static_cast<uint8_t>((9 * p[x] + 7 * c[x] + 8) >> 4);
            else
                o[x] = c[x];
            // The sum takes in each difference whatever the thresholds say; only the count depends
            // on countThreshold, and a difference equal to it is not counted.
            stats.sum += d;
            stats.count += d > countThreshold ? 1 : 0;
        }
    }
    return stats;
}

/* The kernel's arguments, gathered once so that the portable and SIMD forms share the frame of the
   algorithm and differ only in their plane routine and luma mapping. */
struct Block_
{
    // Planes are indexed Y, Cb, Cr, the same order as the class bits.
    const uint8_t* cur[3];
    const uint8_t* prev[3];
    uint8_t* out[3];
    // Index 0 is the luma pitch and index 1 the pitch shared by both chroma planes.
    int32_t curPitch[2], prevPitch[2], outPitch[2];
};

// The routines are passed as template arguments, not as run-time pointers, so their signatures
// must match these types exactly and the compiler can resolve the calls.
typedef PlaneStats_ PlaneFilter_(const uint8_t* cur, int32_t curPitch, const uint8_t* prev, int32_t prevPitch,
                                 uint8_t* out, int32_t outPitch, uint32_t n, uint32_t threshold,
                                 uint32_t countThreshold);
/* Maps the current luma block into scratch (pitch 16) and returns the block-sum difference to prev. */
typedef uint32_t LumaMapper_(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch,
                             uint8_t* scratch, uint8_t minY, uint8_t maxY, uint8_t offsetY, uint8_t slope);

// Scratch must hold 256 bytes, 16 rows at a pitch of 16.
uint32_t MapLumaC_(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch,
                   uint8_t* scratch, uint8_t minY, uint8_t maxY, uint8_t offsetY, uint8_t slope)
{
    return ZelAdjustDynamicRangeAbsDiffSum16x16_(src, srcPitch, ref, refPitch, scratch, 16, minY, maxY, offsetY,
                                               slope);
}

/* The luma half of the frame below: its class bit (bit 0). */
template <PlaneFilter_* Filter, LumaMapper_* Map, ZelSadWxHKernel* BlockDiff>
inline uint32_t TFilterLuma_(const ZelTFilterSettings& s, const Block_& b, uint32_t* blockDiff, uint8_t minY,
                             uint8_t maxY, uint8_t offsetY, uint8_t slope, uint8_t* scratch)
{
    const uint8_t* curY = b.cur[0];
    int32_t curPitchY = b.curPitch[0];
    uint32_t d;
    // Slope 0 stands for no mapping: the source is then filtered directly and scratch is never
    // touched, which is what lets the row form pass NULL for it.
    if (slope != 0)
    {
        d = Map(b.cur[0], b.curPitch[0], b.prev[0], b.prevPitch[0], scratch, minY, maxY, offsetY, slope);
        // From here the filter reads the mapped samples, so the output luma is in the mapped range
        // and is compared with a previous picture taken as being in that range too.
        curY = scratch;
        curPitchY = 16;
    }
    else
        d = BlockDiff(b.cur[0], b.curPitch[0], b.prev[0], b.prevPitch[0], 16, 16);
    *blockDiff = d;
    // One decision for the whole block, taken before any sample is filtered, picks both the blend
    // threshold and the count threshold. The test is strict: a difference equal to lumaBlock still
    // selects the background pair.
    const ZelBool lumaMoving = d > s.lumaBlock;
    const PlaneStats_ luma = Filter(curY, curPitchY, b.prev[0], b.prevPitch[0], b.out[0], b.outPitch[0], 16,
                                    lumaMoving ? s.lumaNonBackground : s.lumaBackground,
                                    lumaMoving ? s.countNonBackground : s.countBackground);
    // Both tests have to pass. The sum test catches what the block-sum difference cannot see: if
    // half the samples rise by 10 and half fall by 10, the block sums agree, but the absolute
    // differences add up to 2560.
    return luma.count <= s.maxY && luma.sum <= s.sadY ? 1u : 0u;
}

// Without complete settings it returns 0 and leaves the output planes and blockDiff unwritten,
// which a caller cannot tell from a filtered block with no background plane.
template <PlaneFilter_* Filter, LumaMapper_* Map, ZelSadWxHKernel* BlockDiff>
uint32_t TFilterFrame_(const ZelSharedPtr* config, const Block_& b, uint32_t* blockDiff, uint8_t minY,
                       uint8_t maxY, uint8_t offsetY, uint8_t slope, uint8_t* scratch)
{
    ZelTFilterSettings s;
    if (ZelTFilterSettingsRead(config, &s) == NULL)
        return 0;
    uint32_t result =
        TFilterLuma_<Filter, Map, BlockDiff>(s, b, blockDiff, minY, maxY, offsetY, slope, scratch);
    // Cb and Cr have their own count limits but share all the other chroma thresholds.
    const uint32_t chromaLimit[2] = {s.maxCb, s.maxCr};
    // Each chroma plane makes its own moving decision, so Cb may use the background thresholds
    // while Cr uses the others. Only the luma difference is reported through blockDiff.
    for (uint32_t p = 1; p < 3; ++p)
    {
        const ZelBool moving =
            BlockDiff(b.cur[p], b.curPitch[1], b.prev[p], b.prevPitch[1], 8, 8) > s.chromaBlock;
        const PlaneStats_ chroma =
            Filter(b.cur[p], b.curPitch[1], b.prev[p], b.prevPitch[1], b.out[p], b.outPitch[1], 8,
                   moving ? s.chromaNonBackground : s.chromaBackground,
                   moving ? s.countNonBackground : s.countBackground);
        // Chroma is judged by its count alone, with no sum test. If Y and Cr pass and Cb fails,
        // the result is 1 | 4 = 5.
        result |= chroma.count <= chromaLimit[p - 1] ? 1u << p : 0u;
    }
    return result;
}

// One list for the portable, SSE2, SSE4.1 and AVX2 macroblock forms, which keeps their signatures
// identical so that each fits the same kernel type.
#define TFILTER_PARAMETERS_                                                                                  \
    const ZelSharedPtr *config, const uint8_t *curY, const uint8_t *curU, const uint8_t *curV,               \
        int32_t curPitchY, int32_t curPitchC, const uint8_t *prevY, const uint8_t *prevU,                    \
        const uint8_t *prevV, int32_t prevPitchY, int32_t prevPitchC, uint8_t *outY, uint8_t *outU,          \
        uint8_t *outV, int32_t outPitchY, int32_t outPitchC, uint32_t *blockDiff, uint8_t minY,              \
        uint8_t maxY, uint8_t offsetY, uint8_t base128SlopeY, uint8_t *scratch
// Relies on the parameter names of the list above, so the two macros must be changed together.
#define TFILTER_BLOCK_                                                                                       \
    const Block_ block = {{curY, curU, curV},     {prevY, prevU, prevV},    {outY, outU, outV},              \
                          {curPitchY, curPitchC}, {prevPitchY, prevPitchC}, {outPitchY, outPitchC}};

// With Copy_ the macroblock is classified without being filtered; out still receives the current
// samples, the mapped ones for luma when the slope is not 0.
template <typename Mode>
uint32_t TFilterC_(TFILTER_PARAMETERS_)
{
    TFILTER_BLOCK_
    return TFilterFrame_<FilterPlaneC_<Mode>, MapLumaC_, ZelAbsDiffSum_>(config, block, blockDiff, minY, maxY,
                                                                         offsetY, base128SlopeY, scratch);
}

// The plane pointers address macroblock 0 of the row. The arrays blockDiffs and results need count
// entries each.
#define TFILTER_ROW_PARAMETERS_                                                                              \
    const ZelSharedPtr *config, const uint8_t *curY, const uint8_t *curU, const uint8_t *curV,               \
        int32_t curPitchY, int32_t curPitchC, const uint8_t *prevY, const uint8_t *prevU,                    \
        const uint8_t *prevV, int32_t prevPitchY, int32_t prevPitchC, uint8_t *outY, uint8_t *outU,          \
        uint8_t *outV, int32_t outPitchY, int32_t outPitchC, uint32_t count, uint32_t *blockDiffs,           \
        uint32_t *results

/* Macroblocks first..count - 1 of a row through a macroblock kernel, at slope 0. */
template <ZelTFilterKernel* Kernel>
inline void TFilterRowFrom_(TFILTER_ROW_PARAMETERS_, uint32_t first)
{
    // Macroblock k starts 16 x k luma and 8 x k chroma samples into the row. If first has already
    // reached count, nothing is done. The zeros at the end are the range arguments, and the NULL
    // scratch is allowed only because the slope is 0.
    for (uint32_t k = first; k < count; ++k)
        results[k] =
            Kernel(config, curY + 16 * k, curU + 8 * k, curV + 8 * k, curPitchY, curPitchC, prevY + 16 * k,
                   prevU + 8 * k, prevV + 8 * k, prevPitchY, prevPitchC, outY + 16 * k, outU + 8 * k,
                   outV + 8 * k, outPitchY, outPitchC, &blockDiffs[k], 0, 0, 0, 0, NULL);
}

// Must list the names in the order of the row parameters; the index of the first macroblock is
// appended after it in the calls.
#define TFILTER_ROW_ARGUMENTS_                                                                               \
    config, curY, curU, curV, curPitchY, curPitchC, prevY, prevU, prevV, prevPitchY, prevPitchC, outY, outU, \
        outV, outPitchY, outPitchC, count, blockDiffs, results

void TFilterRowC_(TFILTER_ROW_PARAMETERS_)
{
    TFilterRowFrom_<TFilterC_<Blend_>>(TFILTER_ROW_ARGUMENTS_, 0);
}

// Bits 0, 1 and 2 of planeMask select Y, Cb and Cr, the same layout as the class bits that the
// temporal filter returns.
#define STRONG_PARAMETERS_                                                                                   \
    uint32_t threshold, const uint8_t *curY, const uint8_t *curU, const uint8_t *curV, int32_t curPitchY,    \
        int32_t curPitchC, const uint8_t *prevY, const uint8_t *prevU, const uint8_t *prevV,                 \
        int32_t prevPitchY, int32_t prevPitchC, uint8_t *outY, uint8_t *outU, uint8_t *outV,                 \
        int32_t outPitchY, int32_t outPitchC, uint32_t planeMask

/* Calls planeFilter(cur, curPitch, prev, prevPitch, out, outPitch, size) for each plane of the mask. */
template <typename PlaneFilter>
inline void ForEachMaskedPlane_(STRONG_PARAMETERS_, PlaneFilter planeFilter)
{
    (void)threshold;
    const uint8_t* cur[3] = {curY, curU, curV};
    const uint8_t* prev[3] = {prevY, prevU, prevV};
    uint8_t* out[3] = {outY, outU, outV};
    // A plane whose bit is clear is neither read nor written, so its output keeps what it held.
    // Mask 5, for instance, treats Y and Cr only.
    for (uint32_t p = 0; p < 3; ++p)
        if ((planeMask & (1u << p)) != 0)
            planeFilter(cur[p], p == 0 ? curPitchY : curPitchC, prev[p], p == 0 ? prevPitchY : prevPitchC,
                        out[p], p == 0 ? outPitchY : outPitchC, p == 0 ? 16u : 8u);
}

// The threshold is passed along only because it belongs to the shared list. The plane loops get it
// through the lambda's capture.
#define STRONG_ARGUMENTS_                                                                                    \
    threshold, curY, curU, curV, curPitchY, curPitchC, prevY, prevU, prevV, prevPitchY, prevPitchC, outY,    \
        outU, outV, outPitchY, outPitchC, planeMask

// Replaces samples where the temporal filter averages them, so a still area repeats the previous
// picture exactly.
void StrongFilterC_(STRONG_PARAMETERS_)
{
    ForEachMaskedPlane_(STRONG_ARGUMENTS_,
                        [threshold](const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                                    int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n)
                        {
                            for (uint32_t r = 0; r < n; ++r)
                            {
                                const uint8_t* c = Row_(cur, curPitch, r);
                                const uint8_t* q = Row_(prev, prevPitch, r);
                                uint8_t* o = Row_(out, outPitch, r);
                                for (uint32_t x = 0; x < n; ++x)
                                {
                                    const uint32_t d = c[x] > q[x] ? c[x] - q[x] : q[x] - c[x];
                                    // With threshold 4 and previous 50, a current 53 becomes 50
                                    // and a current 55 stays 55. Both samples are read before the
                                    // write, so filtering in place works.
                                    o[x] = d > threshold ? c[x] : q[x];
                                }
                            }
                        });
}

void AdjustDynamicRangeC_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint8_t minY,
                          uint8_t maxY, uint8_t offsetY, uint8_t base128SlopeY)
{
    // Slope 0 means an unchanged copy, with offset and limits ignored. Running the formula instead
    // would turn the block into one flat value, because each sample would map to the offset.
    if (base128SlopeY == 0)
    {
        ZelCopyWxHDispatch_(src, srcPitch, dst, dstPitch, 16, 16);
        return;
    }
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 16; ++c)
            Row_(dst, dstPitch, r)[c] =
                MapSample_(Row_(src, srcPitch, r)[c], minY, maxY, offsetY, base128SlopeY);
}

void ReverseAdjustDynamicRangeC_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                 uint32_t width, uint32_t height, uint8_t minY, uint8_t maxY, uint8_t offsetY,
                                 uint8_t base128SlopeY)
{
    // Besides meaning a plain copy, this test keeps the division below from having a zero divisor.
    if (base128SlopeY == 0)
    {
        ZelCopyWxHDispatch_(src, srcPitch, dst, dstPitch, width, height);
        return;
    }
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
        {
            // Undoes the forward mapping only approximately, since both directions truncate: with
            // offset 16 and slope 110, 200 maps to 187, and 187 comes back as 171 x 128 / 110 =
            // 198. A sample below the offset counts as 0 so that the unsigned subtraction does not
            // wrap.
            const uint32_t s = Row_(src, srcPitch, r)[c];
            /* The opposite order of the forward mapping's clamp. */
            uint32_t h = (s > offsetY ? s - offsetY : 0) * 128 / base128SlopeY;
            // The limits are applied in 32 bits before the narrowing: with slope 1 the quotient
            // can reach 32640. If the limits cross, maxY wins here.
            h = h > minY ? h : minY;
            Row_(dst, dstPitch, r)[c] = static_cast<uint8_t>(h < maxY ? h : maxY);
        }
}

// Overwrites sum and count but only adds to the histogram, so several sections can be gathered
// into one set of bins. The caller has to clear the bins before the first.
void BlcDetectSectionC_(const uint8_t* plane, uint32_t width, uint32_t height, int32_t stride, uint64_t* sum,
                        uint64_t* count, uint32_t* histogram)
{
    uint64_t total = 0;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
        {
            const uint8_t s = Row_(plane, stride, r)[c];
            total += s;
            // Four neighbouring levels share a bin, which makes 64 bins: sample 17 falls into bin
            // 4.
            ++histogram[s >> 2];
        }
    *sum = total;
    *count = static_cast<uint64_t>(width) * height;
}

/* SSE2 forms. */

/* 16 samples: one luma row, or two chroma rows side by side. */
SSE2_ inline __m128i LoadRows_(const uint8_t* p, int32_t pitch, uint32_t r, uint32_t n)
{
    // In the chroma case rows r and r + 1 are both consumed, so loops over 8x8 blocks have to
    // advance by two.
    return n == 16
               ? ZelVectorLoad16(Row_(p, pitch, r))
               : _mm_unpacklo_epi64(ZelVectorLoad8(Row_(p, pitch, r)), ZelVectorLoad8(Row_(p, pitch, r + 1)));
}

// The mirror of LoadRows_: with the same r and n the bytes go back to the positions they were
// loaded from.
SSE2_ inline void StoreRows_(uint8_t* p, int32_t pitch, uint32_t r, uint32_t n, __m128i v)
{
    if (n == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Row_(p, pitch, r)), v);
    else
    {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Row_(p, pitch, r)), v);
        // The upper eight bytes belong to the second chroma row; they are moved down because the
        // store writes the low half of a register.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Row_(p, pitch, r + 1)), _mm_unpackhi_epi64(v, v));
    }
}

// A byte SAD leaves one sum in each 64-bit half. Adding the halves and reading the low 32 bits is
// enough, as a block's sum is at most 65280.
SSE2_ inline uint32_t SumHalves_(__m128i v)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v))));
}

/* |c - p| saturated at 127, and whether it exceeds a threshold's low byte read as a signed byte. */
SSE2_ inline __m128i Difference_(__m128i c, __m128i p)
{
    // One of the two saturating subtractions is 0 in each byte, so their OR is the absolute
    // difference. The limit of 127 matters because the compare that follows is signed: a
    // difference of 200 would otherwise read as -56 and look small.
    return _mm_min_epu8(_mm_or_si128(_mm_subs_epu8(c, p), _mm_subs_epu8(p, c)), _mm_set1_epi8(127));
}

SSE2_ inline __m128i Above_(__m128i d, uint32_t threshold)
{
    // SSE2 compares bytes for greater-than only as signed values. The result is 0xFF in each byte
    // where d is larger and 0 elsewhere, and serves both as a select mask and as a count of -1.
    return _mm_cmpgt_epi8(d, _mm_set1_epi8(static_cast<char>(threshold & 0xFF)));
}

/* (7c + 9q + 8) >> 4 with q the current sample where it differs too much, else the previous. */
SSE2_ inline __m128i BlendSse2_(__m128i c, __m128i p, __m128i keep)
{
    const __m128i zero = _mm_setzero_si128();
    // Selecting before the weighting saves a second select afterwards: where the current sample is
    // kept, q = c and (7c + 9c + 8) >> 4 is c again.
    const __m128i q = _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(keep, p));
    const __m128i seven = _mm_set1_epi16(7), nine = _mm_set1_epi16(9), eight = _mm_set1_epi16(8);
    // The bytes are widened to 16 bits first. The largest value is 16 x 255 + 8 = 4088, so nothing
    // overflows.
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), seven),
                                                   _mm_mullo_epi16(_mm_unpacklo_epi8(q, zero), nine)),
                                     eight);
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), seven),
                                                   _mm_mullo_epi16(_mm_unpackhi_epi8(q, zero), nine)),
                                     eight);
    return _mm_packus_epi16(_mm_srli_epi16(lo, 4), _mm_srli_epi16(hi, 4));
}

/* The rounding multiply's (x * 2048 + 2^14) >> 15: (x + 8) >> 4 in one step. */
constexpr int16_t kRoundShift4_ = 2048;

SSE41_ inline __m128i BlendSse41_(__m128i c, __m128i p, __m128i keep)
{
    const __m128i q = _mm_blendv_epi8(p, c, keep);
    // After interleaving c before q, the low byte 7 weighs c and the high byte 9 weighs q;
    // swapping the unpack operands would swap the weights. The sums stay at or below 4080, far
    // from the multiply-add's signed saturation.
    const __m128i weights = _mm_set1_epi16(0x0907), round = _mm_set1_epi16(kRoundShift4_);
    // For c = 104 and q = 100 the multiply-add gives 1628, and the rounding multiply gives (1628 +
    // 8) >> 4 = 102, the portable result.
    const __m128i lo = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(c, q), weights), round);
    const __m128i hi = _mm_mulhrs_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(c, q), weights), round);
    return _mm_packus_epi16(lo, hi);
}

/* Kind: 0 copy, 1 SSE2 blend, 2 SSE4.1 blend. Counts stay per byte lane (at most 16 each). */
template <int Kind>
SSE2_ inline PlaneStats_ FilterPlaneBody_(const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                                          int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n,
                                          uint32_t threshold, uint32_t countThreshold)
{
    __m128i sad = _mm_setzero_si128(), counts = _mm_setzero_si128();
    // A register holds one luma row or two chroma rows, so a block takes 16 steps or 4.
    const uint32_t step = n == 16 ? 1 : 2;
    for (uint32_t r = 0; r < n; r += step)
    {
        const __m128i c = LoadRows_(cur, curPitch, r, n);
        const __m128i p = LoadRows_(prev, prevPitch, r, n);
        const __m128i d = Difference_(c, p);
        // Taken from the samples themselves and not from d, whose values stop at 127; the sum is
        // therefore exact, as in the portable form.
        sad = _mm_add_epi32(sad, _mm_sad_epu8(c, p));
        // The mask is -1 where the difference is above the threshold, so subtracting it adds one
        // to that byte's count.
        counts = _mm_sub_epi8(counts, Above_(d, countThreshold));
        __m128i o = c;
        if constexpr (Kind == 1)
            o = BlendSse2_(c, p, Above_(d, threshold));
        else if constexpr (Kind == 2)
            o = BlendSse41_(c, p, Above_(d, threshold));
        // Written only after both inputs of these rows have been loaded, so out may be the current
        // plane.
        StoreRows_(out, outPitch, r, n, o);
    }
    // A SAD against zero adds up the sixteen byte counters, giving the block's count in the same
    // two-halves layout as the sum.
    return {SumHalves_(sad), SumHalves_(_mm_sad_epu8(counts, _mm_setzero_si128()))};
}

// The blend threshold has no effect here, since the samples pass through unchanged; the count and
// the sum are the same as when blending.
SSE2_ PlaneStats_ FilterPlaneCopySse2i_(const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                                        int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n,
                                        uint32_t threshold, uint32_t countThreshold)
{
    return FilterPlaneBody_<0>(cur, curPitch, prev, prevPitch, out, outPitch, n, threshold, countThreshold);
}

// Fixes the kind and so gives the template a plain function with the signature that the shared
// frame expects.
SSE2_ PlaneStats_ FilterPlaneBlendSse2i_(const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                                         int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n,
                                         uint32_t threshold, uint32_t countThreshold)
{
    return FilterPlaneBody_<1>(cur, curPitch, prev, prevPitch, out, outPitch, n, threshold, countThreshold);
}

// Differs from the SSE2 blend only in how the weighted average is computed, so samples, counts and
// sums come out equal.
SSE41_ PlaneStats_ FilterPlaneBlendSse41i_(const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                                           int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n,
                                           uint32_t threshold, uint32_t countThreshold)
{
    return FilterPlaneBody_<2>(cur, curPitch, prev, prevPitch, out, outPitch, n, threshold, countThreshold);
}

SSE2_ inline uint32_t SumRowsSse2_(const uint8_t* block, int32_t stride, uint32_t n)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    // A SAD against zero is the sum of the bytes themselves, so this totals the samples of the
    // block.
    for (uint32_t r = 0; r < n; r += n == 16 ? 1 : 2)
        sum = _mm_add_epi32(sum, _mm_sad_epu8(LoadRows_(block, stride, r, n), zero));
    return SumHalves_(sum);
}

SSE2_ uint32_t ZelSum16x16_(const uint8_t* block, int32_t stride)
{
    return SumRowsSse2_(block, stride, 16);
}

SSE2_ uint32_t ZelSum8x8_(const uint8_t* block, int32_t stride)
{
    return SumRowsSse2_(block, stride, 8);
}

/* The block-sum difference of a 16x16 luma or an 8x8 chroma block. */
SSE2_ uint32_t BlockSumDiffSse2i_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch,
                                  uint32_t width, uint32_t)
{
    // Any width other than 16 is treated as 8, and the height is ignored: the blocks are taken to
    // be square.
    const uint32_t x = width == 16 ? ZelSum16x16_(a, aPitch) : ZelSum8x8_(a, aPitch);
    const uint32_t y = width == 16 ? ZelSum16x16_(b, bPitch) : ZelSum8x8_(b, bPitch);
    // This is the difference of two totals and not a SAD. Opposite changes cancel, so it reacts to
    // a shift in a block's brightness but hardly to noise.
    return x > y ? x - y : y - x;
}

/* offset + (s x slope) / 128 on 16 bits (s x slope <= 65025), saturated, then limited to [minY, maxY]. */
SSE2_ uint32_t MapLumaSse2i_(const uint8_t* src, int32_t srcPitch, const uint8_t* ref, int32_t refPitch,
                             uint8_t* scratch, uint8_t minY, uint8_t maxY, uint8_t offsetY, uint8_t slope)
{
    const __m128i zero = _mm_setzero_si128();
    // The gain is spread over 16-bit lanes because the product is needed in 16 bits.
    const __m128i gain = _mm_set1_epi16(slope), offset = _mm_set1_epi16(offsetY);
    const __m128i low = _mm_set1_epi8(static_cast<char>(minY)), high = _mm_set1_epi8(static_cast<char>(maxY));
    for (uint32_t r = 0; r < 16; ++r)
    {
        const __m128i s = ZelVectorLoad16(Row_(src, srcPitch, r));
        // The product can exceed 32767, so the shift has to be the logical one; an arithmetic
        // shift would make bright samples negative. Shifting by 7 is the truncating division by
        // 128.
        const __m128i lo =
            _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), gain), 7), offset);
        const __m128i hi =
            _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), gain), 7), offset);
        // The lanes reach at most 763 and packing saturates them to 255, which changes nothing in
        // the result because maxY is a byte. The limits follow in the order of MapSample_.
        const __m128i e = _mm_max_epu8(_mm_min_epu8(_mm_packus_epi16(lo, hi), high), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scratch + 16 * r), e);
    }
    // Compares the mapped block in scratch, which holds the samples the filter will read next.
    return BlockSumDiffSse2i_(scratch, 16, ref, refPitch, 16, 16);
}

template <typename Mode>
SSE2_ uint32_t TFilterSse2i_(TFILTER_PARAMETERS_)
{
    TFILTER_BLOCK_
    constexpr PlaneFilter_* filter =
        std::is_same_v<Mode, Blend_> ? FilterPlaneBlendSse2i_ : FilterPlaneCopySse2i_;
    return TFilterFrame_<filter, MapLumaSse2i_, BlockSumDiffSse2i_>(config, block, blockDiff, minY, maxY,
                                                                    offsetY, base128SlopeY, scratch);
}

// Only the plane filter has an SSE4.1 variant; the luma mapping and the block sums are the SSE2
// routines.
SSE41_ uint32_t TFilterSse41i_(TFILTER_PARAMETERS_)
{
    TFILTER_BLOCK_
    return TFilterFrame_<FilterPlaneBlendSse41i_, MapLumaSse2i_, BlockSumDiffSse2i_>(
        config, block, blockDiff, minY, maxY, offsetY, base128SlopeY, scratch);
}

/* AVX2 forms: two luma rows or four chroma rows a register. */

AVX2_ inline __m256i LoadRows256_(const uint8_t* p, int32_t pitch, uint32_t r, uint32_t n)
{
    // Luma takes rows r and r + 1, one per 128-bit half. Chroma takes rows r to r + 3, two per
    // half, so callers step by 2 or by 4.
    if (n == 16)
        return _mm256_inserti128_si256(_mm256_castsi128_si256(ZelVectorLoad16(Row_(p, pitch, r))),
                                       ZelVectorLoad16(Row_(p, pitch, r + 1)), 1);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRows_(p, pitch, r, 8)),
                                   LoadRows_(p, pitch, r + 2, 8), 1);
}

AVX2_ inline void StoreRows256_(uint8_t* p, int32_t pitch, uint32_t r, uint32_t n, __m256i v)
{
    // The number of rows in one 128-bit half, and so the distance from the first half's row to the
    // second's.
    const uint32_t next = n == 16 ? 1 : 2;
    StoreRows_(p, pitch, r, n, _mm256_castsi256_si128(v));
    StoreRows_(p, pitch, r + next, n, _mm256_extracti128_si256(v, 1));
}

AVX2_ inline uint32_t SumQuarters_(__m256i v)
{
    // The halves are folded onto each other first, after which the SSE2 helper finishes the sum.
    return SumHalves_(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

AVX2_ PlaneStats_ FilterPlaneBlendAvx2i_(const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                                         int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n,
                                         uint32_t threshold, uint32_t countThreshold)
{
    const __m256i zero = _mm256_setzero_si256(), limit = _mm256_set1_epi8(127);
    // Same low-byte reading of the thresholds as in Above_, so the AVX2 and SSE2 forms agree.
    const __m256i above = _mm256_set1_epi8(static_cast<char>(threshold & 0xFF)),
                  counted = _mm256_set1_epi8(static_cast<char>(countThreshold & 0xFF));
    const __m256i weights = _mm256_set1_epi16(0x0907), round = _mm256_set1_epi16(kRoundShift4_);
    __m256i sad = zero, counts = zero;
    const uint32_t step = n == 16 ? 2 : 4;
    for (uint32_t r = 0; r < n; r += step)
    {
        const __m256i c = LoadRows256_(cur, curPitch, r, n);
        const __m256i p = LoadRows256_(prev, prevPitch, r, n);
        const __m256i d =
            _mm256_min_epu8(_mm256_or_si256(_mm256_subs_epu8(c, p), _mm256_subs_epu8(p, c)), limit);
        sad = _mm256_add_epi32(sad, _mm256_sad_epu8(c, p));
        // With two luma rows or four chroma rows a step, a byte counter rises to 8 or 2 at most
        // and cannot wrap.
        counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(d, counted));
        const __m256i q = _mm256_blendv_epi8(p, c, _mm256_cmpgt_epi8(d, above));
        // The unpacks and the pack below all work within 128-bit halves, so the bytes return to
        // their own places without a permute across the halves.
        const __m256i lo =
            _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, q), weights), round);
        const __m256i hi =
            _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, q), weights), round);
        StoreRows256_(out, outPitch, r, n, _mm256_packus_epi16(lo, hi));
    }
    return {SumQuarters_(sad), SumQuarters_(_mm256_sad_epu8(counts, zero))};
}

AVX2_ uint32_t BlockSumDiffAvx2i_(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch,
                                  uint32_t width, uint32_t)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i sa = zero, sb = zero;
    // The width also bounds the rows, so only square blocks of 16 or 8 are meant. The step matches
    // the rows that one load covers.
    for (uint32_t r = 0; r < width; r += width == 16 ? 2 : 4)
    {
        sa = _mm256_add_epi32(sa, _mm256_sad_epu8(LoadRows256_(a, aPitch, r, width), zero));
        sb = _mm256_add_epi32(sb, _mm256_sad_epu8(LoadRows256_(b, bPitch, r, width), zero));
    }
    const uint32_t x = SumQuarters_(sa), y = SumQuarters_(sb);
    return x > y ? x - y : y - x;
}

/* Two rows of Cb in the low half, the same two of Cr in the high half. */
AVX2_ inline __m256i LoadChromaRows_(const uint8_t* const* planes, int32_t pitch, uint32_t r)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadRows_(planes[1], pitch, r, 8)),
                                   LoadRows_(planes[2], pitch, r, 8), 1);
}

/* A byte threshold for Cb in the low half and one for Cr in the high half. */
AVX2_ inline __m256i HalfThresholds_(uint32_t cb, uint32_t cr)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi8(static_cast<char>(cb & 0xFF))),
                                   _mm_set1_epi8(static_cast<char>(cr & 0xFF)), 1);
}

/* Both chroma planes at once: their blocks fit in eight registers, so the block sums and the filter
   read them once, and each step serves both planes. */
AVX2_ uint32_t TFilterChromaAvx2i_(const ZelTFilterSettings& s, const Block_& b)
{
    const __m256i zero = _mm256_setzero_si256(), limit = _mm256_set1_epi8(127);
    // The loaded rows are kept for the filter loop below, because the thresholds are known only
    // once the sums of the whole block are complete.
    __m256i c[4], p[4];
    __m256i sumC = zero, sumP = zero;
    for (uint32_t k = 0; k < 4; ++k)
    {
        c[k] = LoadChromaRows_(b.cur, b.curPitch[1], 2 * k);
        p[k] = LoadChromaRows_(b.prev, b.prevPitch[1], 2 * k);
        sumC = _mm256_add_epi64(sumC, _mm256_sad_epu8(c[k], zero));
        sumP = _mm256_add_epi64(sumP, _mm256_sad_epu8(p[k], zero));
    }
    /* Each half's two 64-bit sums added: Cb's difference in lane 0, Cr's in lane 2. */
    const __m256i diff = _mm256_sub_epi64(sumC, sumP);
    // The unpack brings the upper 64-bit sum of each half down onto the lower one; the values are
    // signed, as the current block may be the darker.
    const __m256i total = _mm256_add_epi64(diff, _mm256_unpackhi_epi64(diff, diff));
    const int64_t cbDiff = _mm_cvtsi128_si64(_mm256_castsi256_si128(total));
    const int64_t crDiff = _mm_cvtsi128_si64(_mm256_extracti128_si256(total, 1));
    // The sign is removed before the conversion to unsigned; a negative difference converted
    // directly would pass as an enormous one and always count as moving.
    const bool cbMoving = uint64_t(cbDiff < 0 ? -cbDiff : cbDiff) > s.chromaBlock;
    const bool crMoving = uint64_t(crDiff < 0 ? -crDiff : crDiff) > s.chromaBlock;
    // Cb and Cr each pick their own thresholds, and the low and high halves of the register carry
    // the two choices through the shared steps.
    const __m256i above = HalfThresholds_(cbMoving ? s.chromaNonBackground : s.chromaBackground,
                                          crMoving ? s.chromaNonBackground : s.chromaBackground);
    const __m256i counted = HalfThresholds_(cbMoving ? s.countNonBackground : s.countBackground,
                                            crMoving ? s.countNonBackground : s.countBackground);
    const __m256i weights = _mm256_set1_epi16(0x0907), round = _mm256_set1_epi16(kRoundShift4_);
    // Four steps fill these counters, so a byte reaches at most 4.
    __m256i counts = zero;
    for (uint32_t k = 0; k < 4; ++k)
    {
        const __m256i d = _mm256_min_epu8(
            _mm256_or_si256(_mm256_subs_epu8(c[k], p[k]), _mm256_subs_epu8(p[k], c[k])), limit);
        counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(d, counted));
        const __m256i q = _mm256_blendv_epi8(p[k], c[k], _mm256_cmpgt_epi8(d, above));
        const __m256i lo =
            _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c[k], q), weights), round);
        const __m256i hi =
            _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c[k], q), weights), round);
        const __m256i o = _mm256_packus_epi16(lo, hi);
        // Step k writes rows 2k and 2k + 1 of both planes, the low half to Cb and the high half to
        // Cr, matching LoadChromaRows_.
        StoreRows_(b.out[1], b.outPitch[1], 2 * k, 8, _mm256_castsi256_si128(o));
        StoreRows_(b.out[2], b.outPitch[1], 2 * k, 8, _mm256_extracti128_si256(o, 1));
    }
    const __m256i n = _mm256_sad_epu8(counts, zero);
    const uint32_t cbCount = SumHalves_(_mm256_castsi256_si128(n));
    const uint32_t crCount = SumHalves_(_mm256_extracti128_si256(n, 1));
    // Bits 1 and 2, laid out as in TFilterFrame_, so the caller can simply OR the luma bit in.
    return (cbCount <= s.maxCb ? 2u : 0u) | (crCount <= s.maxCr ? 4u : 0u);
}

AVX2_ uint32_t TFilterAvx2i_(TFILTER_PARAMETERS_)
{
    TFILTER_BLOCK_
    ZelTFilterSettings s;
    // The settings are read once for luma and chroma. A missing value ends the call with 0 before
    // any output is written, as in the shared frame.
    if (ZelTFilterSettingsRead(config, &s) == NULL)
        return 0;
    return TFilterLuma_<FilterPlaneBlendAvx2i_, MapLumaSse2i_, BlockSumDiffAvx2i_>(
               s, block, blockDiff, minY, maxY, offsetY, base128SlopeY, scratch) |
           TFilterChromaAvx2i_(s, block);
}

/* The AVX2 row form: four macroblocks at a time, each register a whole row of two luma blocks or of
   four chroma blocks, so that the loads are plain and every block's sums, thresholds and tests come
   out of the same vector steps. The rest of a row goes through the macroblock form. The row loops are
   unrolled: with a few steps a row, their counters took about an eighth of the instructions. */

/* Each 128-bit half's two 64-bit values added into both. */
AVX2_ inline __m256i AddPairs_(__m256i v)
{
    // The shuffle exchanges the two 64-bit values of each half, so after the addition both hold
    // the half's total.
    return _mm256_add_epi64(v, _mm256_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
}

/* The filter's sample step on one register: blends into out and counts differences above counted. */
AVX2_ inline __m256i BlendRow_(__m256i c, __m256i p, __m256i above, __m256i counted, __m256i* counts)
{
    // The same arithmetic as the macroblock form. The row and macroblock forms can both serve one
    // row, so a change to weights or rounding has to be made in each blend routine or neighbouring
    // macroblocks would differ.
    const __m256i d = _mm256_min_epu8(_mm256_or_si256(_mm256_subs_epu8(c, p), _mm256_subs_epu8(p, c)),
                                      _mm256_set1_epi8(127));
    *counts = _mm256_sub_epi8(*counts, _mm256_cmpgt_epi8(d, counted));
    const __m256i q = _mm256_blendv_epi8(p, c, _mm256_cmpgt_epi8(d, above));
    const __m256i weights = _mm256_set1_epi16(0x0907), round = _mm256_set1_epi16(kRoundShift4_);
    const __m256i lo = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, q), weights), round);
    const __m256i hi = _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, q), weights), round);
    return _mm256_packus_epi16(lo, hi);
}

/* The per-byte threshold of each block: the non-background one where its mask is set. */
AVX2_ inline __m256i Thresholds_(__m256i moving, uint32_t background, uint32_t nonBackground)
{
    // The blend looks at the top bit of each byte, so the mask must be spread over all bytes of a
    // block and not just the lane in which the compare was made.
    return _mm256_blendv_epi8(_mm256_set1_epi8(static_cast<char>(background & 0xFF)),
                              _mm256_set1_epi8(static_cast<char>(nonBackground & 0xFF)), moving);
}

AVX2_ inline __m256i Load32_(const uint8_t* p, int32_t pitch, uint32_t r)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Row_(p, pitch, r)));
}

/* Luma of four macroblocks, two a register: returns their class bit 0s (bit k for macroblock k). */
AVX2_ uint32_t LumaFourAvx2i_(const ZelTFilterSettings& s, const uint8_t* cur, int32_t curPitch,
                              const uint8_t* prev, int32_t prevPitch, uint8_t* out, int32_t outPitch,
                              uint32_t* blockDiffs)
{
    const __m256i zero = _mm256_setzero_si256();
    // Signed sums of current minus previous. Register h covers macroblocks 2h and 2h + 1, one in
    // each 128-bit half.
    __m256i sums[2] = {zero, zero};
#pragma GCC unroll 16
    for (uint32_t r = 0; r < 16; ++r)
    {
        /* The next four macroblocks' rows, which the row's sweep reads next. */
        _mm_prefetch(reinterpret_cast<const char*>(Row_(cur, curPitch, r) + 64), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(Row_(prev, prevPitch, r) + 64), _MM_HINT_T0);
        for (uint32_t h = 0; h < 2; ++h)
            sums[h] = _mm256_add_epi64(
                sums[h], _mm256_sub_epi64(_mm256_sad_epu8(Load32_(cur + 32 * h, curPitch, r), zero),
                                          _mm256_sad_epu8(Load32_(prev + 32 * h, prevPitch, r), zero)));
    }
    /* A block's sum difference in every dword pair of its half; a block sum fits in 32 bits. */
    __m256i above[2], counted[2], diff[2];
    for (uint32_t h = 0; h < 2; ++h)
    {
        // The absolute value is taken per 32-bit lane, which is right only for the low one: a
        // difference of -5 becomes 5 there, but its upper lane, all ones, becomes 1.
        diff[h] = _mm256_abs_epi32(AddPairs_(sums[h]));
        // Copies the result of each half's lowest lane over the whole half. That drops the
        // meaningless upper lane and gives all 16 bytes of a row of the block the same mask. The
        // compare is signed, so it equals the portable test for limits up to 2147483647.
        const __m256i moving = _mm256_shuffle_epi32(
            _mm256_cmpgt_epi32(diff[h], _mm256_set1_epi32(static_cast<int32_t>(s.lumaBlock))), 0);
        above[h] = Thresholds_(moving, s.lumaBackground, s.lumaNonBackground);
        counted[h] = Thresholds_(moving, s.countBackground, s.countNonBackground);
    }
    /* Dwords 0 and 4 of each half are its blocks' differences: in block order. */
    const __m256i order = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(diff[0], diff[1]),
                                                      _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
    // After the unpack, lanes 0, 2, 4 and 6 hold macroblocks 0, 2, 1 and 3, so the indices 0, 4,
    // 2, 6 put them in sequence. Exactly four entries of blockDiffs are written.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blockDiffs), _mm256_castsi256_si128(order));
    __m256i sad[2] = {zero, zero}, counts[2] = {zero, zero};
#pragma GCC unroll 16
    // A second pass over the rows is needed because the thresholds depend on the sums of all 16
    // rows. The output is first written here, after the sums are done, so filtering in place does
    // not disturb them.
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t h = 0; h < 2; ++h)
        {
            const __m256i c = Load32_(cur + 32 * h, curPitch, r), p = Load32_(prev + 32 * h, prevPitch, r);
            sad[h] = _mm256_add_epi64(sad[h], _mm256_sad_epu8(c, p));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(Row_(out + 32 * h, outPitch, r)),
                                BlendRow_(c, p, above[h], counted[h], &counts[h]));
        }
    uint32_t bits = 0;
    for (uint32_t h = 0; h < 2; ++h)
    {
        // The folding leaves each macroblock's count and sum in the lowest lane of its own half.
        const __m256i n = AddPairs_(_mm256_sad_epu8(counts[h], zero)), sum = AddPairs_(sad[h]);
        // A block fails if either its count or its sum is above the limit; equality passes, as in
        // TFilterLuma_.
        const __m256i fail =
            _mm256_or_si256(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(static_cast<int32_t>(s.maxY))),
                            _mm256_cmpgt_epi32(sum, _mm256_set1_epi32(static_cast<int32_t>(s.sadY))));
        // One bit per 32-bit lane: bit 0 speaks for the first macroblock of the register and bit 4
        // for the second. The other bits are ignored.
        const uint32_t m = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fail)));
        // For h = 1 the two results go to bits 2 and 3, the places of macroblocks 2 and 3.
        bits |= ((m & 1) == 0 ? 1u : 0u) << (2 * h);
        bits |= ((m & 0x10) == 0 ? 1u : 0u) << (2 * h + 1);
    }
    return bits;
}

/* One chroma plane of four macroblocks, a register a row: returns their passing counts (bit k for
   macroblock k). */
AVX2_ uint32_t ChromaFourAvx2i_(const ZelTFilterSettings& s, const uint8_t* cur, int32_t curPitch,
                                const uint8_t* prev, int32_t prevPitch, uint8_t* out, int32_t outPitch,
                                uint32_t limit)
{
    const __m256i zero = _mm256_setzero_si256();
    // Eight rows of 32 bytes, the chroma of four macroblocks, are kept so that the second loop
    // need not load them again.
    __m256i c[8], p[8];
    __m256i sum = zero;
#pragma GCC unroll 16
    for (uint32_t r = 0; r < 8; ++r)
    {
        /* As in the luma form: the rows of the macroblocks after the next four. */
        _mm_prefetch(reinterpret_cast<const char*>(Row_(cur, curPitch, r) + 64), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(Row_(prev, prevPitch, r) + 64), _MM_HINT_T0);
        c[r] = Load32_(cur, curPitch, r);
        p[r] = Load32_(prev, prevPitch, r);
        // A chroma block is 8 samples wide, just the width over which a SAD adds, so each 64-bit
        // lane is one macroblock's sum and needs no folding.
        sum =
            _mm256_add_epi64(sum, _mm256_sub_epi64(_mm256_sad_epu8(c[r], zero), _mm256_sad_epu8(p[r], zero)));
    }
    /* One block a 64-bit lane. */
    const __m256i moving = _mm256_shuffle_epi32(
        _mm256_cmpgt_epi32(_mm256_abs_epi32(sum), _mm256_set1_epi32(static_cast<int32_t>(s.chromaBlock))),
        _MM_SHUFFLE(2, 2, 0, 0));
    // The mask was copied from the low half of each 64-bit lane over the upper one, because the
    // 32-bit absolute value of a negative sum leaves a stray 1 there. All eight bytes of a block
    // thus choose the same threshold.
    const __m256i above = Thresholds_(moving, s.chromaBackground, s.chromaNonBackground);
    const __m256i counted = Thresholds_(moving, s.countBackground, s.countNonBackground);
    __m256i counts = zero;
#pragma GCC unroll 16
    for (uint32_t r = 0; r < 8; ++r)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Row_(out, outPitch, r)),
                            BlendRow_(c[r], p[r], above, counted, &counts));
    // At most 64 samples are counted per block, so the count lies in the low 32 bits of its lane
    // and the upper bits are 0.
    const __m256i fail =
        _mm256_cmpgt_epi32(_mm256_sad_epu8(counts, zero), _mm256_set1_epi32(static_cast<int32_t>(limit)));
    const uint32_t m = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fail)));
    uint32_t bits = 0;
    // Macroblock j is found at bit 2j. If only macroblock 1 fails, m has bit 2 set and the result
    // is binary 1101.
    for (uint32_t j = 0; j < 4; ++j)
        bits |= ((m >> (2 * j)) & 1) == 0 ? 1u << j : 0u;
    return bits;
}

AVX2_ void TFilterRowAvx2i_(TFILTER_ROW_PARAMETERS_)
{
    uint32_t k = 0;
    ZelTFilterSettings s;
    // If the settings cannot be read, k stays 0 and the whole row goes to the macroblock form,
    // which reads them again and returns 0 for each macroblock it cannot filter.
    if (ZelTFilterSettingsRead(config, &s) != NULL)
        for (; k + 4 <= count; k += 4)
        {
            // The group loads 64 luma and 32 chroma bytes a row, exactly four macroblocks, so the
            // loads and stores stay within the row's count.
            const uint32_t luma = LumaFourAvx2i_(s, curY + 16 * k, curPitchY, prevY + 16 * k, prevPitchY,
                                                 outY + 16 * k, outPitchY, blockDiffs + k);
            const uint32_t cb = ChromaFourAvx2i_(s, curU + 8 * k, curPitchC, prevU + 8 * k, prevPitchC,
                                                 outU + 8 * k, outPitchC, s.maxCb);
            const uint32_t cr = ChromaFourAvx2i_(s, curV + 8 * k, curPitchC, prevV + 8 * k, prevPitchC,
                                                 outV + 8 * k, outPitchC, s.maxCr);
            // The helpers return one bit per macroblock for one plane; here they are regrouped
            // into one value per macroblock with the planes as bits 0 to 2.
            for (uint32_t j = 0; j < 4; ++j)
                results[k + j] = (luma >> j & 1) | (cb >> j & 1) << 1 | (cr >> j & 1) << 2;
        }
    // Takes what is left over: of 11 macroblocks, two groups cover 0 to 7 and this call covers 8
    // to 10.
    TFilterRowFrom_<TFilterAvx2i_>(TFILTER_ROW_ARGUMENTS_, k);
}

SSE2_ void StrongRowsSse2i_(uint32_t threshold, const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                            int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n)
{
    // One luma row or two chroma rows a step, as LoadRows_ delivers them.
    for (uint32_t r = 0; r < n; r += n == 16 ? 1 : 2)
    {
        const __m128i c = LoadRows_(cur, curPitch, r, n);
        const __m128i q = LoadRows_(prev, prevPitch, r, n);
        const __m128i keep = Above_(Difference_(c, q), threshold);
        // The current sample stays where the difference is above the threshold, otherwise the
        // previous one replaces it; no averaging takes place.
        StoreRows_(out, outPitch, r, n, _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(keep, q)));
    }
}

void StrongFilterSse2i_(STRONG_PARAMETERS_)
{
    ForEachMaskedPlane_(STRONG_ARGUMENTS_,
                        [threshold](const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                                    int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n)
                        { StrongRowsSse2i_(threshold, cur, curPitch, prev, prevPitch, out, outPitch, n); });
}

AVX2_ void StrongRowsAvx2i_(uint32_t threshold, const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                            int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n)
{
    const __m256i limit = _mm256_set1_epi8(127),
                  above = _mm256_set1_epi8(static_cast<char>(threshold & 0xFF));
    // Two luma rows or four chroma rows a step, the amount that LoadRows256_ and StoreRows256_
    // handle.
    for (uint32_t r = 0; r < n; r += n == 16 ? 2 : 4)
    {
        const __m256i c = LoadRows256_(cur, curPitch, r, n);
        const __m256i q = LoadRows256_(prev, prevPitch, r, n);
        const __m256i d =
            _mm256_min_epu8(_mm256_or_si256(_mm256_subs_epu8(c, q), _mm256_subs_epu8(q, c)), limit);
        // The blend takes its second operand where the mask is set, so a changed sample keeps the
        // current value.
        StoreRows256_(out, outPitch, r, n, _mm256_blendv_epi8(q, c, _mm256_cmpgt_epi8(d, above)));
    }
}

AVX2_ void StrongFilterAvx2i_(STRONG_PARAMETERS_)
{
    // The lambda's call operator is a function of its own, so it is given the target attribute as
    // well as the function around it.
    ForEachMaskedPlane_(STRONG_ARGUMENTS_,
                        [threshold](const uint8_t* cur, int32_t curPitch, const uint8_t* prev,
                                    int32_t prevPitch, uint8_t* out, int32_t outPitch, uint32_t n) AVX2_
                        { StrongRowsAvx2i_(threshold, cur, curPitch, prev, prevPitch, out, outPitch, n); });
}

/* The range pair gains nothing from vectors at 16 samples a row; their SSE2 forms are the portable
   loops built for SSE2. */
SSE2_ void AdjustDynamicRangeSse2i_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                                    uint8_t minY, uint8_t maxY, uint8_t offsetY, uint8_t base128SlopeY)
{
    AdjustDynamicRangeC_(src, srcPitch, dst, dstPitch, minY, maxY, offsetY, base128SlopeY);
}

SSE2_ void ReverseAdjustDynamicRangeSse2i_(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                           int32_t dstPitch, uint32_t width, uint32_t height, uint8_t minY,
                                           uint8_t maxY, uint8_t offsetY, uint8_t base128SlopeY)
{
    ReverseAdjustDynamicRangeC_(src, srcPitch, dst, dstPitch, width, height, minY, maxY, offsetY,
                                base128SlopeY);
}

/* Sums 16 columns a step; the columns past the last whole step go through the portable form. */
SSE2_ void BlcDetectSectionSse2i_(const uint8_t* plane, uint32_t width, uint32_t height, int32_t stride,
                                  uint64_t* sum, uint64_t* count, uint32_t* histogram)
{
    // Rounded down to a multiple of 16: a width of 37 gives 32, and the portable form then handles
    // the last 5 columns. A width below 16 goes there entirely.
    const uint32_t vectorWidth = width & ~15u;
    uint64_t total = 0;
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* row = Row_(plane, stride, r);
        // Started anew for each row and added to the 64-bit total at the row's end.
        __m128i acc = _mm_setzero_si128();
        for (uint32_t c = 0; c < vectorWidth; c += 16)
        {
            const __m128i v = ZelVectorLoad16(row + c);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(v, _mm_setzero_si128()));
            alignas(16) uint8_t bins[16];
            // SSE2 has no byte shift, so 16-bit lanes are shifted. Clearing the two low bits of
            // each byte first keeps those of the upper byte from sliding into the lower one, where
            // they would give an index beyond 63.
            _mm_store_si128(reinterpret_cast<__m128i*>(bins),
                            _mm_srli_epi16(_mm_and_si128(v, _mm_set1_epi8(-4)), 2));
            // The bins are raised one at a time, because several of the 16 samples may fall into
            // the same one.
            for (uint8_t b : bins)
                ++histogram[b];
        }
        // The SAD leaves a sum in each 64-bit half, and both have to be added.
        total += static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    }
    if (vectorWidth < width)
    {
        uint64_t rest = 0, restCount = 0;
        // Adds to the same histogram but writes its sum to a local, which is then added: passing
        // the caller's sum would overwrite it. The local count goes unused, as the final count is
        // worked out from the full width.
        BlcDetectSectionC_(plane + vectorWidth, width - vectorWidth, height, stride, &rest, &restCount,
                           histogram);
        total += rest;
    }
    *sum = total;
    *count = static_cast<uint64_t>(width) * height;
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_TEMPORAL_FILTER)

void ZelBlcCompensate_(uint8_t* plane, uint32_t width, uint32_t height, int32_t stride, uint8_t blackLevel)
{
    // Works in place on the given rectangle; bytes between width and stride are left alone.
    for (uint32_t r = 0; r < height; ++r)
    {
        // Each sample is lowered by the black level and stops at 0 instead of wrapping: with level
        // 16, a sample of 20 becomes 4 and one of 10 becomes 0. The range is shifted, not
        // stretched, so level 0 changes nothing.
        uint8_t* row = Row_(plane, stride, r);
        for (uint32_t c = 0; c < width; ++c)
            row[c] = static_cast<uint8_t>(row[c] > blackLevel ? row[c] - blackLevel : 0);
    }
}
