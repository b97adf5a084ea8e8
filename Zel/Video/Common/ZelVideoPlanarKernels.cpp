/*
 * Works on 8-bit planar pictures: it turns, flips, mirrors, dithers, blends, averages, copies and
 * scales planes, and splits or reduces interleaved chroma. Several operations have a plain C form
 * and SSE2, SSSE3 or AVX2 forms of the same arithmetic; the vector loops take whole blocks and
 * leave the rest of a row to scalar code. A plane is passed as a start pointer and a signed byte
 * pitch, and rows are mostly reached through Row_. The kernels keep no changing state of their own
 * between calls, so data goes straight from source rows to destination rows.
 */
#include "Zel/Video/Common/ZelVideoPlanarKernels.h"

#include "Zel/Video/Common/ZelPlaneResampler.h"
#include "Zel/Video/Common/ZelVideoDitherNoise.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <tmmintrin.h>

namespace
{

// Saturates to the byte range, so -3 becomes 0 and 260 becomes 255; a bare cast would wrap them to
// 253 and 4.
inline uint8_t Clip_(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The row number is widened to a signed type before the multiplication. As uint32_t times int32_t
// the product would be unsigned, and a negative pitch, which walks a picture upwards, would give a
// huge offset instead of a step back.
inline const uint8_t* Row_(const uint8_t* p, int32_t pitch, uint32_t row)
{
    return p + static_cast<ptrdiff_t>(row) * pitch;
}
inline uint8_t* Row_(uint8_t* p, int32_t pitch, uint32_t row)
{
    return p + static_cast<ptrdiff_t>(row) * pitch;
}

/* Places source sample (x, y) of a width x height plane at its rotated position; 90, 180 or 270. */
inline uint8_t* Rotated_(uint8_t* dst, int32_t pitch, uint32_t width, uint32_t height, int32_t angle, uint32_t x,
                         uint32_t y)
{
    // In a 4 x 2 source, sample (3, 0) goes to row 3, column 1 for 90, to row 1, column 0 for 180
    // and to row 0, column 0 for 270. Quarter turns swap the dimensions, so the destination is
    // then height samples wide and width rows high.
    switch (angle)
    {
    case 90: return Row_(dst, pitch, x) + (height - 1 - y);
    case 180: return Row_(dst, pitch, height - 1 - y) + (width - 1 - x);
    // Takes 270 and also whatever else is passed, so callers settle unsupported angles before they
    // get here.
    default: return Row_(dst, pitch, width - 1 - x) + y;
    }
}

// Reference form of the plane rotation, also used by RotationSse2_ for the cases it does not
// vectorize. For a real turn the source and destination must be separate, because samples are
// written to places that may not have been read yet.
void RotationC_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,
                int32_t angle)
{
    if (angle == 0)
    {
        // With angle 0 and the same start pointer the picture is already in place. Otherwise
        // memmove is used, which allows the two ranges of a row to overlap.
        if (src != dst)
            for (uint32_t y = 0; y < height; ++y)
                memmove(Row_(dst, dstPitch, y), Row_(src, srcPitch, y), width);
        return;
    }
    // An unsupported angle leaves the destination untouched. UvDeinterlaceRotationC_ differs here:
    // it treats such angles as 270.
    if (angle != 90 && angle != 180 && angle != 270)
        return;
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        for (uint32_t x = 0; x < width; ++x)
            *Rotated_(dst, dstPitch, width, height, angle, x, y) = in[x];
    }
}

/* Splits byte pairs into two planes, each row written backwards when mirrored. */
void Deinterlace_(const uint8_t* src, int32_t srcPitch, uint8_t* dstA, int32_t pitchA, uint8_t* dstB, int32_t pitchB,
                  uint32_t width, uint32_t height, bool mirror)
{
    // Width counts pairs, so each source row supplies 2 * width bytes while each destination row
    // takes width bytes.
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        uint8_t* a = Row_(dstA, pitchA, y);
        uint8_t* b = Row_(dstB, pitchB, y);
        for (uint32_t x = 0; x < width; ++x)
        {
            // Mirroring reverses the order of the pairs but not the bytes inside a pair, so the
            // first byte still goes to plane A. With width 4, pair 0 is written to column 3 of
            // both planes.
            const uint32_t col = mirror ? width - 1 - x : x;
            a[col] = in[2 * x];
            b[col] = in[2 * x + 1];
        }
    }
}

void UvDeinterlaceC_(const uint8_t* src, int32_t srcPitch, uint8_t* dstA, int32_t pitchA, uint8_t* dstB,
                     int32_t pitchB, uint32_t width, uint32_t height)
{
    Deinterlace_(src, srcPitch, dstA, pitchA, dstB, pitchB, width, height, false);
}

// Splits and turns in one pass, without an intermediate plane. Width and height describe the
// source in pairs; for quarter turns both destinations are height wide and width high.
void UvDeinterlaceRotationC_(const uint8_t* src, int32_t srcPitch, uint8_t* dstA, int32_t pitchA, uint8_t* dstB,
                             int32_t pitchB, uint32_t width, uint32_t height, int32_t angle)
{
    if (width == 0 || height == 0)
        return;
    if (angle == 0)
    {
        UvDeinterlaceC_(src, srcPitch, dstA, pitchA, dstB, pitchB, width, height);
        return;
    }
    // Any angle other than 0, 90 and 180 becomes 270, the same rule as in
    // UvDeinterlaceRotationSse2_, so both forms agree on unusual input.
    if (angle != 90 && angle != 180)
        angle = 270;
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        for (uint32_t x = 0; x < width; ++x)
        {
            *Rotated_(dstA, pitchA, width, height, angle, x, y) = in[2 * x];
            *Rotated_(dstB, pitchB, width, height, angle, x, y) = in[2 * x + 1];
        }
    }
}

// Halves the vertical chroma resolution by averaging rows 2y and 2y + 1. Height counts output
// rows, so the source must hold 2 * height rows. Width counts bytes, and since each column is
// averaged on its own, interleaved chroma works as well as a single plane.
void Uv422To420C_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                  uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* a = Row_(src, srcPitch, 2 * y);
        const uint8_t* b = Row_(src, srcPitch, 2 * y + 1);
        uint8_t* out = Row_(dst, dstPitch, y);
        for (uint32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
    }
}

// Turns the plane upside down in place by swapping rows from the outside in. With an odd height
// the middle row is its own partner and stays: for 5 rows, 0 swaps with 4 and 1 with 3. Bytes in
// the pitch beyond width are not moved.
void FlipPlane_(uint8_t* plane, int32_t pitch, uint32_t width, uint32_t height)
{
    for (uint32_t i = 0; i < height / 2; ++i)
    {
        uint8_t* a = Row_(plane, pitch, i);
        uint8_t* b = Row_(plane, pitch, height - 1 - i);
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t t = a[x];
            a[x] = b[x];
            b[x] = t;
        }
    }
}

/* Luma W x H, then each chroma plane (W >> 1) x (H >> 1), with the given plane flip. */
template <void (*FlipPlane)(uint8_t*, int32_t, uint32_t, uint32_t)>
void FlipVerticalWith_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                       uint32_t width, uint32_t height)
{
    // The flip is a template argument, so the C form and both SSE2 forms share these plane sizes
    // and differ only in how they swap rows.
    FlipPlane(y, pitchY, width, height);
    FlipPlane(u, pitchU, width >> 1, height >> 1);
    FlipPlane(v, pitchV, width >> 1, height >> 1);
}

void FlipVerticalC_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                    uint32_t width, uint32_t height)
{
    FlipVerticalWith_<FlipPlane_>(y, pitchY, u, pitchU, v, pitchV, width, height);
}

/* Start offsets of the dither kernel's three planes: drawn here once, so that every form applies the
   same draws. */
struct DitherStarts_
{
    uint32_t y, u, v;
};

// Without random starts the planes use consecutive runs of the noise sequence, reduced to 14 bits.
// For 640 x 480, Y starts at 0, U at 307200 & 0x3FFF = 12288 and V at 384000 & 0x3FFF = 7168.
DitherStarts_ DrawDitherStarts_(uint32_t width, uint32_t height, uint32_t randomStart)
{
    DitherStarts_ o = {0, (width * height) & 0x3FFFu,
                       (width * height + (width >> 1) * (height >> 1)) & 0x3FFFu};
    // Only the low byte counts as the flag, so a value of 0x100 means no random start.
    if ((randomStart & 0xFFu) != 0)
    {
        // The draw order Y, U, V is part of the result: for a given byte stream, another order
        // would give the planes different noise.
        uint32_t* starts[3] = {&o.y, &o.u, &o.v};
        for (uint32_t* s : starts)
        {
            // Two bytes are joined with the low one first, giving a start from 0 to 65535: bytes
            // 0x34, 0x12 make 0x1234. The array begins as zeros, so its contents are defined
            // before the call.
            uint8_t b[2] = {};
            ZelVideoDitherGetBytes(b, 2);
            *s = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8;
        }
    }
    return o;
}

/* One row of n samples plus noise from index base on; chroma selects the chroma noise rule. */
typedef void DitherRow_(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t base, int32_t level,
                        bool chroma);

void DitherRowC_(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t base, int32_t level, bool chroma)
{
    for (uint32_t x = 0; x < n; ++x)
    {
        // The noise depends only on the index base + x, not on earlier samples, which is what lets
        // a row be cut at any point and continued by another routine.
        const int32_t noise = ZelVideoDitherNoiseAt(base + x);
        out[x] =
            Clip_(in[x] + (chroma ? ZelVideoDitherChroma(noise, level) : ZelVideoDitherLuma(noise, level)));
    }
}

// Adds noise to 8 samples at a time in 16-bit lanes, which leave room for sums outside the byte
// range until they are packed.
__attribute__((target("sse2"))) void DitherRowSse2i_(const uint8_t* in, uint8_t* out, uint32_t n,
                                                     uint32_t base, int32_t level, bool chroma)
{
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8)
    {
        const __m128i v =
            _mm_add_epi16(ZelVectorLoad8Words(in + x), ZelVectorDitherNoise8(base + x, level, chroma));
        // Packing with unsigned saturation does the work of Clip_ for all 8 lanes. Both halves of
        // the packed register hold the same 8 bytes, and one of them is stored.
        ZelVectorStore8(out + x, _mm_packus_epi16(v, v));
    }
    // The noise index moves on together with the pointers, so the tail continues the same
    // sequence. For n = 20 the loop handles 0 to 15 and this call handles 4 samples from base +
    // 16.
    DitherRowC_(in + x, out + x, n - x, base + x, level, chroma);
}

// Applies one row kernel to all three planes. The row kernel is the only thing that differs
// between the dither forms, so the noise index for each row is worked out in one place.
template <DitherRow_* row>
void DitherPlanes_(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,
                   const uint8_t* srcV, int32_t srcPitchV, uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU,
                   int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV, uint32_t width, uint32_t height,
                   int32_t level, const DitherStarts_& o)
{
    if (height < 2)
        return;
    // Luma is processed in whole 2 x 2 groups; a last odd column or row is not written to the
    // destination. The noise stride below still uses the full width.
    const uint32_t w = width & ~1u;
    for (uint32_t r = 0; r < (height & ~1u); ++r)
    {
        /* The bottom row of a pair shares its noise with the top row of the next pair. */
        const uint32_t base = o.y + (r >> 1) * width + ((r & 1) != 0 ? width : 0);
        row(Row_(srcY, srcPitchY, r), Row_(dstY, dstPitchY, r), w, base, level, false);
    }
    // U and V go through the same loop, with pointers, pitches and noise starts picked by p; the
    // three sets of arrays must keep the same order. The noise index advances by the full luma
    // width per chroma row although only half as many samples are used, so with width 640 rows 0,
    // 1 and 2 begin at start, start + 640 and start + 1280.
    const uint8_t* srcC[2] = {srcU, srcV};
    const int32_t srcPC[2] = {srcPitchU, srcPitchV};
    uint8_t* dstC[2] = {dstU, dstV};
    const int32_t dstPC[2] = {dstPitchU, dstPitchV};
    const uint32_t start[2] = {o.u, o.v};
    for (int p = 0; p < 2; ++p)
        for (uint32_t cy = 0; cy < (height >> 1); ++cy)
            row(Row_(srcC[p], srcPC[p], cy), Row_(dstC[p], dstPC[p], cy), width >> 1, start[p] + cy * width,
                level, true);
}

// Defines a complete dither kernel around a row routine. The starts are drawn once per call and
// before the height is looked at, so with random starts even a picture too small to dither uses up
// three draws.
#define DITHER_FORM_(name, row)                                                                              \
    void name(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,                \
              const uint8_t* srcV, int32_t srcPitchV, uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU,       \
              int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV, uint32_t width, uint32_t height,          \
              int32_t level, uint32_t randomStart)                                                           \
    {                                                                                                        \
        const DitherStarts_ starts = DrawDitherStarts_(width, height, randomStart);                          \
        DitherPlanes_<row>(srcY, srcPitchY, srcU, srcPitchU, srcV, srcPitchV, dstY, dstPitchY, dstU,         \
                           dstPitchU, dstV, dstPitchV, width, height, level, starts);                        \
    }
DITHER_FORM_(DitherC_, DitherRowC_)
DITHER_FORM_(DitherSse2i_, DitherRowSse2i_)

void AlphaBlendC_(uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU, int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV,
                  const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU, const uint8_t* srcV,
                  int32_t srcPitchV, uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t alpha)
{
    // Only the low byte of alpha is used. Without the mask a value above 255 would make 255 -
    // alpha wrap around, and the two weights would no longer add up to 255.
    alpha &= 0xFFu;
    // Chroma sizes round up here, so a 5 x 3 overlay blends 3 x 2 chroma samples and its last odd
    // column and row are covered too. The flip and dither kernels round down.
    const uint32_t cw = (width + 1) >> 1, ch = (height + 1) >> 1;
    // The position (x, y) applies to the destination only; the overlay is read from its own first
    // sample. Chroma uses the halved position, so x = 10 and x = 11 reach the same chroma column.
    // The destination has to hold the whole rectangle, since nothing is cropped here.
    ZelAlphaBlendPlane_(Row_(dstY, dstPitchY, y) + x, dstPitchY, srcY, srcPitchY, width, height, alpha, 255 - alpha);
    ZelAlphaBlendPlane_(Row_(dstU, dstPitchU, y >> 1) + (x >> 1), dstPitchU, srcU, srcPitchU, cw, ch, alpha,
                        255 - alpha);
    ZelAlphaBlendPlane_(Row_(dstV, dstPitchV, y >> 1) + (x >> 1), dstPitchV, srcV, srcPitchV, cw, ch, alpha,
                        255 - alpha);
}

// Halves round up, so 10 and 11 give 11. Each output depends only on the two inputs in the same
// column, so out may be the same row as a or b.
void AverageRowC_(const uint8_t* a, const uint8_t* b, uint8_t* out, uint32_t width)
{
    for (uint32_t x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
}

// The byte average instruction rounds exactly as the C expression does, so the vector part and the
// scalar tail cannot be told apart in the output.
__attribute__((target("sse2"))) void AverageRowSse2i_(const uint8_t* a, const uint8_t* b, uint8_t* out,
                                                      uint32_t width)
{
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))));
    AverageRowC_(a + x, b + x, out + x, width - x);
}

/* Luma in whole 2x2 pairs and the co-sited chroma; nothing unless all three frames are I420. */
template <void (*AverageRow)(const uint8_t*, const uint8_t*, uint8_t*, uint32_t)>
void FrameAverage_(const ZelSharedPtr* frameA, const ZelSharedPtr* frameB, const ZelSharedPtr* frameOut)
{
    const ZelSharedPtr* frames[3] = {frameA, frameB, frameOut};
    // All three formats are tested before anything is written, so a mismatch leaves the output
    // frame as it was; no status is returned to tell the caller.
    for (const ZelSharedPtr* f : frames)
        if (ZelVideoFrameGetFormat(f) != ZEL_MEDIAFORMAT_I420)
            return;
    // The size comes from the output frame alone, so both input frames must be at least as large.
    const uint32_t width = ZelVideoFrameGetWidth(frameOut), height = ZelVideoFrameGetHeight(frameOut);
    for (uint32_t p = 0; p < 3; ++p)
    {
        // For a 7 x 5 frame this gives 6 x 4 luma samples and 3 x 2 samples in each chroma plane.
        const uint32_t w = p == 0 ? (width & ~1u) : (width >> 1), h = p == 0 ? (height & ~1u) : (height >> 1);
        /* The plane data already starts at the first visible sample, past any margin. */
        const uint8_t* a = ZelVideoFrameGetPlaneData(frameA, p);
        const uint8_t* b = ZelVideoFrameGetPlaneData(frameB, p);
        uint8_t* out = ZelVideoFrameGetPlaneData(frameOut, p);
        // Each frame has its own pitch for each plane, so frames with different row padding can be
        // averaged together.
        const int32_t pa = static_cast<int32_t>(ZelVideoFrameGetPlanePitch(frameA, p));
        const int32_t pb = static_cast<int32_t>(ZelVideoFrameGetPlanePitch(frameB, p));
        const int32_t po = static_cast<int32_t>(ZelVideoFrameGetPlanePitch(frameOut, p));
        for (uint32_t y = 0; y < h; ++y)
            AverageRow(Row_(a, pa, y), Row_(b, pb, y), Row_(out, po, y), w);
    }
}

void FrameAverageC_(const ZelSharedPtr* frameA, const ZelSharedPtr* frameB, const ZelSharedPtr* frameOut)
{
    FrameAverage_<AverageRowC_>(frameA, frameB, frameOut);
}

void FrameAverageSse2i_(const ZelSharedPtr* frameA, const ZelSharedPtr* frameB, const ZelSharedPtr* frameOut)
{
    FrameAverage_<AverageRowSse2i_>(frameA, frameB, frameOut);
}

// One entry for each possible byte, so a sample can be used as the index without a range check.
constexpr uint8_t kToneCurve_[256] = {
    0,   8,   12,  15,  17,  20,  22,  24,  27,  28,  30,  32,  34,  35,  37,  39,  40,  42,  43,  45,  46,  47,
    49,  50,  51,  53,  54,  55,  56,  57,  59,  60,  61,  62,  63,  64,  65,  66,  68,  69,  70,  71,  72,  73,
    74,  75,  76,  77,  78,  79,  80,  81,  82,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  91,  92,  93,
    94,  95,  96,  97,  97,  98,  99,  100, 101, 102, 102, 103, 104, 105, 106, 106, 107, 108, 109, 109, 110, 111,
    112, 113, 113, 114, 115, 116, 116, 117, 118, 118, 119, 120, 121, 121, 122, 123, 124, 124, 125, 126, 126, 127,
    128, 128, 129, 130, 131, 131, 132, 133, 133, 134, 135, 135, 136, 137, 137, 138, 139, 139, 140, 141, 141, 142,
    143, 143, 144, 144, 145, 146, 146, 147, 148, 148, 149, 150, 150, 151, 151, 152, 153, 153, 154, 155, 155, 156,
    156, 157, 158, 158, 159, 159, 160, 160, 160, 160, 160, 161, 161, 161, 162, 162, 162, 163, 163, 163, 164, 164,
    165, 165, 166, 166, 167, 168, 168, 169, 170, 170, 171, 172, 172, 173, 174, 175, 175, 176, 177, 178, 179, 180,
    181, 182, 182, 183, 184, 185, 186, 187, 188, 189, 190, 192, 193, 194, 195, 196, 197, 198, 199, 201, 202, 203,
    204, 205, 207, 208, 209, 210, 212, 213, 214, 216, 217, 218, 220, 221, 223, 224, 225, 227, 228, 230, 231, 233,
    234, 236, 237, 239, 240, 242, 244, 245, 247, 248, 250, 252, 253, 255};

/* Exchanges rows a and b from byte x on, 16 bytes at a time, then byte by byte. */
__attribute__((target("sse2"))) void ExchangeRowsSse2_(uint8_t* a, uint8_t* b, uint32_t x, uint32_t width)
{
    // Starts at the x it is given, so a caller that has already swapped the front of the rows in
    // larger steps can pass the position it reached.
    for (; x + 16 <= width; x += 16)
    {
        // Both blocks are loaded before either is stored; storing first would lose the bytes of
        // the row that is overwritten. The rows themselves must not overlap.
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), vb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), va);
    }
    for (; x < width; ++x)
    {
        const uint8_t t = a[x];
        a[x] = b[x];
        b[x] = t;
    }
}

// Same row pairing as FlipPlane_, with the whole row left to ExchangeRowsSse2_.
__attribute__((target("sse2"))) void FlipPlaneSse2i_(uint8_t* plane, int32_t pitch, uint32_t width,
                                                     uint32_t height)
{
    for (uint32_t i = 0; i < height / 2; ++i)
        ExchangeRowsSse2_(Row_(plane, pitch, i), Row_(plane, pitch, height - 1 - i), 0, width);
}

/* Exchanges two rows 32 bytes a step, both halves loaded before either is stored, then as above. */
__attribute__((target("sse2"))) void FlipPlaneSse2_(uint8_t* plane, int32_t pitch, uint32_t width, uint32_t height)
{
    // For a 60-byte row this takes one step of 32 here, then ExchangeRowsSse2_ takes one step of
    // 16 and 12 single bytes.
    for (uint32_t i = 0; i < height / 2; ++i)
    {
        uint8_t* a = Row_(plane, pitch, i);
        uint8_t* b = Row_(plane, pitch, height - 1 - i);
        uint32_t x = 0;
        for (; x + 32 <= width; x += 32)
        {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 16));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), b0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x + 16), b1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), a0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x + 16), a1);
        }
        // Goes on from x, so bytes already exchanged are not swapped back.
        ExchangeRowsSse2_(a, b, x, width);
    }
}

// This form and FlipVerticalSse2_ give the same picture as FlipVerticalC_; they differ only in the
// number of bytes moved per step.
void FlipVerticalSse2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                        uint32_t width, uint32_t height)
{
    FlipVerticalWith_<FlipPlaneSse2i_>(y, pitchY, u, pitchU, v, pitchV, width, height);
}

void FlipVerticalSse2_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                       uint32_t width, uint32_t height)
{
    FlipVerticalWith_<FlipPlaneSse2_>(y, pitchY, u, pitchU, v, pitchV, width, height);
}

/* 8 samples a step in 16-bit lanes: the weighted sum reaches 65025 and the rounding sum 65280. */
__attribute__((target("sse2"))) void AlphaBlendPlaneSse2i_(uint8_t* dst, int32_t dstPitch, const uint8_t* src,
                                                           int32_t srcPitch, uint32_t width, uint32_t height,
                                                           uint32_t alpha)
{
    // Alpha must already be in 0 to 255. The two weights then add up to 255, which is what keeps
    // the sums below within 16 bits.
    const __m128i a = _mm_set1_epi16(static_cast<int16_t>(alpha)),
                  b = _mm_set1_epi16(static_cast<int16_t>(255 - alpha));
    const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        uint8_t* out = Row_(dst, dstPitch, y);
        uint32_t x = 0;
        for (; x + 8 <= width; x += 8)
        {
            // Interleaving with zero widens 8 bytes to 16-bit lanes without sign extension.
            const __m128i s =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)), zero);
            const __m128i d =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x)), zero);
            // The low half of the product is the same for signed and unsigned lanes, so sums above
            // 32767 are still right when read as unsigned. That is also why the shifts that follow
            // must be logical.
            const __m128i g = _mm_add_epi16(_mm_mullo_epi16(d, b), _mm_mullo_epi16(s, a));
            // Divides by 255 as ZelAlphaBlendValue_ does. With source 200, destination 100 and
            // alpha 64, g = 100 * 191 + 200 * 64 = 31900, then (31900 + 124 + 1) >> 8 = 125.
            const __m128i r = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(g, _mm_srli_epi16(g, 8)), one), 8);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(r, r));
        }
        // The remaining samples are blended as a plane one row high, so the pitches have no
        // effect. The scalar arithmetic has to match the vector step, or the right edge would show
        // a seam.
        ZelAlphaBlendPlane_(out + x, dstPitch, in + x, srcPitch, width - x, 1, alpha, 255 - alpha);
    }
}

void AlphaBlendSse2i_(uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU, int32_t dstPitchU, uint8_t* dstV,
                      int32_t dstPitchV, const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU,
                      int32_t srcPitchU, const uint8_t* srcV, int32_t srcPitchV, uint32_t width,
                      uint32_t height, uint32_t x, uint32_t y, uint32_t alpha)
{
    // Masks, rounds and positions the planes in the same way as AlphaBlendC_; a change to one has
    // to be made in both.
    alpha &= 0xFFu;
    const uint32_t cw = (width + 1) >> 1, ch = (height + 1) >> 1;
    AlphaBlendPlaneSse2i_(Row_(dstY, dstPitchY, y) + x, dstPitchY, srcY, srcPitchY, width, height, alpha);
    AlphaBlendPlaneSse2i_(Row_(dstU, dstPitchU, y >> 1) + (x >> 1), dstPitchU, srcU, srcPitchU, cw, ch,
                          alpha);
    AlphaBlendPlaneSse2i_(Row_(dstV, dstPitchV, y >> 1) + (x >> 1), dstPitchV, srcV, srcPitchV, cw, ch,
                          alpha);
}

/* 16 pairs a step: the even bytes by masking, the odd ones by shifting. */
__attribute__((target("ssse3"))) void UvDeinterlaceSsse3_(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                                          int32_t pitchA, uint8_t* dstB, int32_t pitchB,
                                                          uint32_t width, uint32_t height)
{
    // Within 16 bytes, gathers those at even offsets in the low 8 bytes and those at odd offsets
    // in the high 8.
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        uint8_t* a = Row_(dstA, pitchA, y);
        uint8_t* b = Row_(dstB, pitchB, y);
        uint32_t x = 0;
        for (; x + 16 <= width; x += 16)
        {
            const __m128i lo =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x)), split);
            const __m128i hi =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16)), split);
            // Each register now holds 8 bytes for A followed by 8 for B. Joining the two low
            // halves gives 16 bytes for A in source order, and joining the two high halves gives
            // the same for B.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), _mm_unpacklo_epi64(lo, hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), _mm_unpackhi_epi64(lo, hi));
        }
        // The leftover pairs go through the scalar splitter as a single row; when width is a
        // multiple of 16 the call has nothing to do.
        Deinterlace_(in + 2 * x, srcPitch, a + x, pitchA, b + x, pitchB, width - x, 1, false);
    }
}

/* 32 pairs a step: each 128-bit half splits its pairs, the 64-bit groups of the two loads are
   gathered by plane within the halves, and one cross-lane permute per plane puts them in order. */
__attribute__((target("avx2"))) void UvDeinterlaceAvx2i_(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                                         int32_t pitchA, uint8_t* dstB, int32_t pitchB,
                                                         uint32_t width, uint32_t height)
{
    /* Rows back to back in all three planes are one long row. */
    if (height > 1 && int64_t{srcPitch} == 2 * int64_t{width} && pitchA == srcPitch / 2 && pitchB == pitchA &&
        uint64_t{width} * height <= UINT32_MAX / 2)
    {
        // With 320 pairs by 240 rows, a source pitch of 640 and destination pitches of 320, this
        // becomes one row of 76800 pairs and the scalar tail is needed at most once. It is correct
        // only without padding, as gaps would otherwise be split as picture data. The tests are
        // done in 64 bits so they cannot overflow, and the limit on the product keeps 2 * x within
        // 32 bits.
        width *= height;
        height = 1;
    }
    // The byte shuffle works inside each 128-bit half and cannot cross between them, so the
    // 16-byte pattern is written twice.
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                                           12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        uint8_t* a = Row_(dstA, pitchA, y);
        uint8_t* b = Row_(dstB, pitchB, y);
        uint32_t x = 0;
        for (; x + 32 <= width; x += 32)
        {
            const __m256i lo =
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x)), split);
            const __m256i hi =
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x + 32)), split);
            // Numbering the 8-byte groups of plane A in source order, the unpack leaves them as 0,
            // 2, 1, 3, because it too works within halves. The permute 0xD8 swaps the middle two
            // to give 0, 1, 2, 3. Plane B below follows the same path.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + x),
                                _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(lo, hi), 0xD8));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + x),
                                _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(lo, hi), 0xD8));
        }
        if (x < width)
            Deinterlace_(in + 2 * x, srcPitch, a + x, pitchA, b + x, pitchB, width - x, 1, false);
    }
}

/* Writes the transpose of a 16 x 16 block: four rounds of interleaving, each doubling the run of
   bytes that belong to one source column. */
__attribute__((target("sse2"))) void Transpose16x16Sse2_(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst,
                                                         ptrdiff_t dstPitch)
{
    // The rounds alternate between the two arrays, each reading one and writing the other, so no
    // round overwrites a register it still needs.
    __m128i a[16], b[16];
    // The index and pitch are both signed, so a negative pitch reads the block from the bottom row
    // upwards; the rotation by 90 relies on this.
    for (int i = 0; i < 16; ++i)
        a[i] = ZelVectorLoad16(src + i * srcPitch);
    // After this round each register holds 2-byte runs from a pair of neighbouring rows, the first
    // 8 columns in the even registers and the last 8 in the odd ones.
    for (int i = 0; i < 8; ++i)
    {
        b[2 * i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    // Joins rows in groups of four, so each register now covers 4 columns.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j)
        {
            a[4 * i + j] = _mm_unpacklo_epi16(b[4 * i + j], b[4 * i + j + 2]);
            a[4 * i + j + 2] = _mm_unpackhi_epi16(b[4 * i + j], b[4 * i + j + 2]);
        }
    // Joins rows in groups of eight, leaving 2 columns in each register.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j)
        {
            b[8 * i + j] = _mm_unpacklo_epi32(a[8 * i + j], a[8 * i + j + 4]);
            b[8 * i + j + 4] = _mm_unpackhi_epi32(a[8 * i + j], a[8 * i + j + 4]);
        }
    // The last round joins the upper and lower 8 rows, after which each register is one complete
    // source column of 16 bytes.
    for (int j = 0; j < 8; ++j)
    {
        a[j] = _mm_unpacklo_epi64(b[j], b[j + 8]);
        a[j + 8] = _mm_unpackhi_epi64(b[j], b[j + 8]);
    }
    /* The rounds leave the columns in bit-reversed order. */
    static constexpr int kColumn[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // Column 1, for example, ended up in a[8] and column 3 in a[12]. Each is stored as one
    // destination row.
    for (int c = 0; c < 16; ++c)
        ZelVectorStore16(dst + c * dstPitch, a[kColumn[c]]);
}

/* dst[x][y] = src[y][x] for a width x height source: 16 x 16 blocks, the remaining edges sample by
   sample. */
__attribute__((target("sse2"))) void TransposeSse2_(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst,
                                                    ptrdiff_t dstPitch, uint32_t width, uint32_t height)
{
    // Only full blocks go through the vector routine. For a 20 x 18 source that is one block at
    // the origin.
    const uint32_t w16 = width & ~15u, h16 = height & ~15u;
    for (uint32_t y = 0; y < h16; y += 16)
        for (uint32_t x = 0; x < w16; x += 16)
            Transpose16x16Sse2_(src + y * srcPitch + x, srcPitch, dst + x * dstPitch + y, dstPitch);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = y < h16 ? w16 : 0; x < width; ++x)
            dst[x * dstPitch + y] = src[y * srcPitch + x];
}

/* 16 bytes in reverse order. */
__attribute__((target("sse2"))) inline __m128i Reverse16Sse2_(__m128i v)
{
    // Reverses in three levels: the four 32-bit groups, then the two words in each group, then the
    // two bytes in each word. SSE2 has no general byte shuffle to do this in one step.
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

/* Quarter turns are transposes of the picture read upwards (90) or written upwards (270); the half
   turn reverses rows 16 bytes a step. */
__attribute__((target("sse2"))) void RotationSse2_(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                                   int32_t dstPitch, uint32_t width, uint32_t height,
                                                   int32_t angle)
{
    // Empty planes must be caught here because height - 1 or width - 1 would wrap around below.
    // Angle 0 and unsupported angles also go to RotationC_, which copies for the former and does
    // nothing for the latter.
    if (width == 0 || height == 0 || (angle != 90 && angle != 180 && angle != 270))
    {
        RotationC_(src, srcPitch, dst, dstPitch, width, height, angle);
        return;
    }
    // Starting at the last source row with a negative pitch makes source row y the transposed row
    // height - 1 - y, which is the column a 90 degree turn needs. For 270 the destination is
    // walked upwards instead, so source column x lands in row width - 1 - x. The pitch is widened
    // before it is negated.
    if (angle == 90)
        TransposeSse2_(Row_(src, srcPitch, height - 1), -ptrdiff_t{srcPitch}, dst, dstPitch, width, height);
    else if (angle == 270)
        TransposeSse2_(src, srcPitch, Row_(dst, dstPitch, width - 1), -ptrdiff_t{dstPitch}, width, height);
    else
        for (uint32_t y = 0; y < height; ++y)
        {
            const uint8_t* in = Row_(src, srcPitch, y);
            uint8_t* out = Row_(dst, dstPitch, height - 1 - y);
            uint32_t x = 0;
            for (; x + 16 <= width; x += 16)
                ZelVectorStore16(out + width - 16 - x, Reverse16Sse2_(ZelVectorLoad16(in + x)));
            for (; x < width; ++x)
                out[width - 1 - x] = in[x];
        }
}

/* 16 pairs a step: the even bytes by masking, the odd ones by shifting, both packed back to bytes. */
__attribute__((target("sse2"))) void UvDeinterlaceSse2_(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                                        int32_t pitchA, uint8_t* dstB, int32_t pitchB,
                                                        uint32_t width, uint32_t height)
{
    // On x86 the first byte of a pair is the low byte of its 16-bit lane, so this mask keeps plane
    // A and a right shift by 8 keeps plane B.
    const __m128i even = _mm_set1_epi16(0x00FF);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        uint8_t* a = Row_(dstA, pitchA, y);
        uint8_t* b = Row_(dstB, pitchB, y);
        uint32_t x = 0;
        for (; x + 16 <= width; x += 16)
        {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16));
            // After masking or shifting, each lane is at most 255, so the saturating pack changes
            // no value. Passing lo before hi keeps the samples in order.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x),
                             _mm_packus_epi16(_mm_and_si128(lo, even), _mm_and_si128(hi, even)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x),
                             _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
        }
        Deinterlace_(in + 2 * x, srcPitch, a + x, pitchA, b + x, pitchB, width - x, 1, false);
    }
}

/* Tiles of up to 16 x 16 pairs: each is split into two small planes, which are turned into their
   places in the two destinations. */
__attribute__((target("sse2"))) void UvDeinterlaceRotationSse2_(const uint8_t* src, int32_t srcPitch,
                                                                uint8_t* dstA, int32_t pitchA, uint8_t* dstB,
                                                                int32_t pitchB, uint32_t width,
                                                                uint32_t height, int32_t angle)
{
    if (width == 0 || height == 0)
        return;
    // With no turn, the split can write straight to the destinations without going through tiles.
    if (angle == 0)
    {
        UvDeinterlaceSse2_(src, srcPitch, dstA, pitchA, dstB, pitchB, width, height);
        return;
    }
    // This is needed before the tiles are turned: RotationSse2_ would pass an unsupported angle on
    // to RotationC_, which writes nothing.
    if (angle != 90 && angle != 180)
        angle = 270;
    // One tile for each plane, with a fixed pitch of 16 whatever the tile's real width. Smaller
    // tiles at the right and bottom edges leave old bytes in the unused part, but only tw x th
    // samples are read back.
    alignas(16) uint8_t tileA[16 * 16], tileB[16 * 16];
    for (uint32_t y0 = 0; y0 < height; y0 += 16)
        for (uint32_t x0 = 0; x0 < width; x0 += 16)
        {
            const uint32_t tw = width - x0 < 16 ? width - x0 : 16, th = height - y0 < 16 ? height - y0 : 16;
            // The column is doubled because x0 counts pairs, not bytes.
            UvDeinterlaceSse2_(Row_(src, srcPitch, y0) + 2 * x0, srcPitch, tileA, 16, tileB, 16, tw, th);
            /* Where the tile's own top-left lands once turned. */
            uint32_t col, row;
            switch (angle)
            {
            case 90:
                // For 40 x 20 pairs, the tile at x0 = 32, y0 = 16 is 8 x 4 and goes to column 20 -
                // 16 - 4 = 0, row 32, filling 4 columns and 8 rows. Subtracting th rather than 16
                // is what places the short edge tiles correctly.
                col = height - y0 - th, row = x0;
                break;
            case 180:
                col = width - x0 - tw, row = height - y0 - th;
                break;
            default:
                col = y0, row = width - x0 - tw;
                break;
            }
            // For quarter turns a full tile is exactly one 16 x 16 transpose, while a smaller edge
            // tile is moved sample by sample. Both planes use the same place, each with its own
            // pitch.
            RotationSse2_(tileA, 16, Row_(dstA, pitchA, row) + col, pitchA, tw, th, angle);
            RotationSse2_(tileB, 16, Row_(dstB, pitchB, row) + col, pitchB, tw, th, angle);
        }
}

/* 16 samples a step: the rounded average of two bytes is exactly (a + b + 1) >> 1. */
__attribute__((target("sse2"))) void Uv422To420Sse2_(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                                     int32_t dstPitch, uint32_t width, uint32_t height)
{
    // Height counts output rows, as in Uv422To420C_, and the scalar tail uses the same rounding as
    // the vector step.
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* a = Row_(src, srcPitch, 2 * y);
        const uint8_t* b = Row_(src, srcPitch, 2 * y + 1);
        uint8_t* out = Row_(dst, dstPitch, y);
        uint32_t x = 0;
        for (; x + 16 <= width; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                             _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))));
        for (; x < width; ++x)
            out[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_PLANAR)

void ZelPlanarMirror_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                      uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        uint8_t* out = Row_(dst, dstPitch, y);
        // Source and destination must be separate: written in place, the second half of a row
        // would be read after it had been overwritten.
        for (uint32_t x = 0; x < width; ++x)
            out[width - 1 - x] = in[x];
    }
}

// Splits the pairs and mirrors both planes left to right in one pass, keeping the row order.
void ZelPlanarUVDeinterlaceMirror_(const uint8_t* src, int32_t srcPitch, uint8_t* dstA, int32_t pitchA, uint8_t* dstB,
                                   int32_t pitchB, uint32_t width, uint32_t height)
{
    Deinterlace_(src, srcPitch, dstA, pitchA, dstB, pitchB, width, height, true);
}

// Weights d by a and c by b, then divides by 255 without a division. The result is the exact
// truncated quotient for sums up to 65025, the largest possible for byte samples when the weights
// add up to 255. A full weight returns the sample itself: 100 * 255 = 25500, and (99 + 25500 + 1)
// >> 8 = 100.
uint32_t ZelAlphaBlendValue_(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    const uint32_t v = a * d + b * c;
    return ((v >> 8) + v + 1) >> 8;
}

// Blends into dst, which is both the second input and the output. The weights are expected to add
// up to 255; a larger total could push the result past a byte, and the cast would cut it off. The
// SSE2 form also calls this for the end of each row.
void ZelAlphaBlendPlane_(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                         uint32_t height, uint32_t srcWeight, uint32_t dstWeight)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        uint8_t* out = Row_(dst, dstPitch, y);
        for (uint32_t x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>(ZelAlphaBlendValue_(dstWeight, srcWeight, in[x], out[x]));
    }
}

void ZelI420CopyPlanes_(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,
                        const uint8_t* srcV, int32_t srcPitchV, uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU,
                        int32_t dstPitchU, uint8_t* dstV, int32_t dstPitchV, uint32_t width, uint32_t height,
                        uint32_t bottomUp)
{
    const uint32_t cw = width >> 1, ch = height >> 1;
    // Only the low byte is tested, as with the other flags. A bottom-up source is read from its
    // last row with a negated pitch, so the destination is written top-down in either case.
    if ((bottomUp & 0xFFu) != 0)
    {
        // With no rows, height - 1 would wrap around and move the pointer far outside the plane.
        if (height == 0)
            return;
        // The start must be computed before the pitch changes sign. For height 480 it lies 479
        // rows after the original pointer.
        srcY = Row_(srcY, srcPitchY, height - 1), srcPitchY = -srcPitchY;
        // A picture one row high has no chroma rows here, so the chroma pointers stay as they are
        // and the copies below get a height of 0.
        if (ch != 0)
        {
            srcU = Row_(srcU, srcPitchU, ch - 1), srcPitchU = -srcPitchU;
            srcV = Row_(srcV, srcPitchV, ch - 1), srcPitchV = -srcPitchV;
        }
    }
    ZelCopyWxH_(srcY, srcPitchY, dstY, dstPitchY, width, height);
    ZelCopyWxH_(srcU, srcPitchU, dstU, dstPitchU, cw, ch);
    ZelCopyWxH_(srcV, srcPitchV, dstV, dstPitchV, cw, ch);
}

ZelBool ZelI420ScalePlanes_(const uint8_t* srcY, int32_t srcPitchY, const uint8_t* srcU, int32_t srcPitchU,
                            const uint8_t* srcV, int32_t srcPitchV, uint32_t srcWidth, uint32_t srcHeight,
                            uint8_t* dstY, int32_t dstPitchY, uint8_t* dstU, int32_t dstPitchU, uint8_t* dstV,
                            int32_t dstPitchV, uint32_t dstWidth, uint32_t dstHeight, ZelAllocator* allocator)
{
    const uint32_t sizes[4] = {srcWidth, srcHeight, dstWidth, dstHeight};
    // All four sizes must be even and not zero, since chroma is exactly half of luma in both
    // directions. The check comes before any write.
    for (uint32_t s : sizes)
        if (s == 0 || (s & 1) != 0)
            return ZEL_FALSE;
    const uint32_t cw = dstWidth >> 1, ch = dstHeight >> 1;
    // Exact halving in both directions has its own filter: 1280 x 720 to 640 x 360 comes here,
    // while 1280 x 720 to 640 x 480 goes on to the resampler. This path and the plain copy below
    // do not use the allocator.
    if (srcWidth == 2 * dstWidth && srcHeight == 2 * dstHeight)
    {
        ZelLpfResizeBlk4To1_(srcY, srcPitchY, dstY, dstPitchY, dstWidth, dstHeight, ZEL_FALSE, ZEL_FALSE);
        ZelLpfResizeBlk4To1_(srcU, srcPitchU, dstU, dstPitchU, cw, ch, ZEL_FALSE, ZEL_FALSE);
        ZelLpfResizeBlk4To1_(srcV, srcPitchV, dstV, dstPitchV, cw, ch, ZEL_FALSE, ZEL_FALSE);
        return ZEL_TRUE;
    }
    if (srcWidth == dstWidth && srcHeight == dstHeight)
    {
        ZelCopyWxH_(srcY, srcPitchY, dstY, dstPitchY, dstWidth, dstHeight);
        ZelCopyWxH_(srcU, srcPitchU, dstU, dstPitchU, cw, ch);
        ZelCopyWxH_(srcV, srcPitchV, dstV, dstPitchV, cw, ch);
        return ZEL_TRUE;
    }
    ZelPlaneResampler resampler;
    // If construction fails, nothing has been written and there is no resampler to destruct, so
    // the function can return at once.
    if (ZelPlaneResamplerConstruct(&resampler, srcWidth, srcHeight, dstWidth, dstHeight, allocator) == NULL)
        return ZEL_FALSE;
    // One resampler, constructed with the luma sizes, handles all three planes, the chroma ones at
    // half size. The chain stops at the first plane that fails, so on failure some planes may
    // already have been written.
    const ZelBool done =
        ZelPlaneResamplerResample(&resampler, srcY, srcPitchY, srcWidth, srcHeight, dstY, dstPitchY, dstWidth,
                                  dstHeight) &&
        ZelPlaneResamplerResample(&resampler, srcU, srcPitchU, srcWidth >> 1, srcHeight >> 1, dstU, dstPitchU, cw, ch) &&
        ZelPlaneResamplerResample(&resampler, srcV, srcPitchV, srcWidth >> 1, srcHeight >> 1, dstV, dstPitchV, cw, ch);
    // Runs whether or not the planes succeeded, which is why the result is held in a variable
    // rather than returned directly.
    ZelPlaneResamplerDestruct(&resampler);
    return done;
}

void ZelPlanarToneCurve_(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                         uint32_t height)
{
    // Each output depends only on the sample in the same place, so the curve can be applied in
    // place when src and dst share start and pitch.
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = Row_(src, srcPitch, y);
        uint8_t* out = Row_(dst, dstPitch, y);
        for (uint32_t x = 0; x < width; ++x)
            out[x] = kToneCurve_[in[x]];
    }
}
