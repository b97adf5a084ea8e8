/*
 * Converts pictures between planar YUV and packed RGB, and turns a Bayer mosaic into I420 by way
 * of a temporary BGRA picture. The portable loops set the arithmetic; the SSE2, SSSE3 and AVX2
 * forms repeat it on whole steps of a row, then hand the leftover columns to the same portable
 * loops, so a change to a weight, offset or rounding has to be made in both. Byte orders and
 * weights are passed in as small tables, which lets one loop serve several pixel formats. No state
 * is kept here between calls; dithering draws its random start offsets once per picture and shares
 * them between vector and leftover columns.
 */
#include "Zel/Video/Common/ZelVideoColourKernels.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoDitherNoise.h"
#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <immintrin.h>

namespace
{

// Saturates to a byte: -1 becomes 0 and 260 becomes 255. The vector forms get the same effect from
// the unsigned saturating packs.
inline uint8_t Clip_(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/* Byte positions of R, G, B and A in a 4-byte pixel. */
struct Layout_
{
    // Each member is an index into the pixel, not a shift, so the tables do not depend on the
    // machine's byte order. The vector forms also use them as indices into a four-element channel
    // array, so the four values of a layout that is written must be a permutation of 0 to 3.
    uint32_t r, g, b, a;
};
// Read as memory order, the name gives the bytes from first to last: here alpha is byte 0 and red
// byte 3.
constexpr Layout_ kAbgr_ = {3, 2, 1, 0};
constexpr Layout_ kArgb_ = {1, 2, 3, 0};
constexpr Layout_ kBgra_ = {2, 1, 0, 3};
constexpr Layout_ kRgba_ = {0, 1, 2, 3};

// A converted colour before saturation. Channels may lie below 0 or above 255 until StorePixel_
// clips them, so they must not be narrowed earlier.
struct Rgb_
{
    int32_t r, g, b;
};

// Fixed-point conversion of video-range YUV, with the chroma centring, the black level and the
// rounding folded into one constant per channel. With neutral chroma (128, 128) each channel comes
// to l - 19: black, y = 16, has l = 2384 >> 7 = 18 and gives -1, clipped to 0; white, y = 235, has
// l = 35015 >> 7 = 273 and gives 254. StoreRgb8_ and the AVX2 form hold the same constants and
// must change along with these.
Rgb_ Yuv601_(int32_t y, int32_t u, int32_t v, const int32_t*)
{
    const int32_t l = (y * 149) >> 7;
    return {l + ((v * 204) >> 7) - 223, l + 135 - ((v * 52 + u * 25) >> 6), l + ((u * 129) >> 6) - 277};
}

// The same scheme with the BT.709 weights. With neutral chroma red and blue come to l - 19 and
// green to l - 18, so y = 235 gives 254, 255, 254. The matrix argument is ignored here as in
// Yuv601_; it is there to fit the common function type.
Rgb_ Yuv709_(int32_t y, int32_t u, int32_t v, const int32_t*)
{
    const int32_t l = (y * 149) >> 7;
    return {l + ((v * 229) >> 7) - 248, l + 78 - ((v * 34 + u * 14) >> 6), l + ((u * 135) >> 6) - 289};
}

// One channel from weights scaled by 256. The bracket gathers the constant parts: 128 rounds the
// shift, -128 * kU and -128 * kV centre the chroma, and -16 * kY removes the black level. With u =
// v = 128 the chroma parts cancel and l + ((128 - 16 * kY) >> 8) remains; the right shift rounds a
// negative bracket down.
int32_t MatrixChannel_(int32_t l, int32_t kY, int32_t kU, int32_t kV, int32_t u, int32_t v)
{
    return l + ((128 - 128 * kU - 128 * kV - 16 * kY + kU * u + kV * v) >> 8);
}

// The matrix holds nine values in rows for R, G and B, each row in the order Y, U, V. One luma
// product, taken with m[0], serves the three channels; m[3] and m[6] enter just the black-level
// offset of their channel.
Rgb_ YuvMatrix_(int32_t y, int32_t u, int32_t v, const int32_t* m)
{
    const int32_t l = (y * m[0]) >> 8;
    return {MatrixChannel_(l, m[0], m[1], m[2], u, v), MatrixChannel_(l, m[3], m[4], m[5], u, v),
            MatrixChannel_(l, m[6], m[7], m[8], u, v)};
}

// The converters are passed as template arguments of this type, so the choice is fixed at compile
// time and costs no indirect call per pixel. Only YuvMatrix_ reads the matrix; the two fixed ones
// may be given NULL.
typedef Rgb_ YuvToRgb_(int32_t y, int32_t u, int32_t v, const int32_t* matrix);

/* Dither offsets of the RGB writers: twelve random bytes, drawn only for a level of 1 to 3. */
struct DitherStart_
{
    // Start positions in the noise sequence, one per plane, so that the three planes do not have
    // to share a pattern.
    uint32_t y, u, v;
};

// Builds each number from four bytes, lowest first, whatever the machine's byte order, and keeps
// 14 bits of it. The luma mask also clears the low three bits: as the row stride of the luma noise
// and the vector step are multiples of 8 too, the indices the SSE2 form uses for luma are
// multiples of 8.
DitherStart_ DrawDitherStart_()
{
    uint8_t bytes[12] = {};
    uint32_t r[3];
    for (int i = 0; i < 3; ++i)
    {
        ZelVideoDitherGetBytes(bytes + 4 * i, 4);
        r[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
    }
    return {r[0] & 0x3FF8u, r[1] & 0x3FFFu, r[2] & 0x3FFFu};
}

// The single place where the portable writers clip. Alpha is set to 255, as the YUV source carries
// none.
void StorePixel_(uint8_t* p, const Layout_& layout, const Rgb_& c)
{
    p[layout.r] = Clip_(c.r);
    p[layout.g] = Clip_(c.g);
    p[layout.b] = Clip_(c.b);
    p[layout.a] = 255;
}

/* I420 (chroma shift 1) or I444 (0) to a 4-byte layout, columns from `from` on, with dither starts
   drawn by the caller. */
template <YuvToRgb_* convert>
void YuvToPackedColumns_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                         int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,
                         int32_t level, const Layout_& layout, const int32_t* matrix, uint32_t chromaShift,
                         const DitherStart_& start, uint32_t from)
{
    // A level outside 1 to 3 means no dithering, and start is then not read.
    const bool dither = level >= 1 && level <= 3;
    // With halved chroma just whole 2 x 2 blocks are written: a width of 21 converts columns 0 to
    // 19, and the last odd column and row of the destination keep what they held. With full chroma
    // each column and row is converted.
    const uint32_t w = chromaShift != 0 ? (width & ~1u) : width;
    const uint32_t h = chromaShift != 0 ? (height & ~1u) : height;
    // Lengths of one row in the noise sequence: luma rows are rounded up to 8, halved chroma rows
    // are not. For a width of 20, s is 24 and chromaRow 10, so row 1, column 3 reads the noise at
    // start.y + 27. The SSE2 form works out the same two numbers; if they differed, the pattern
    // would jump where the leftover columns begin.
    const uint32_t s = (width + 7) & ~7u;
    const uint32_t chromaRow = chromaShift != 0 ? (width >> 1) : s;
    for (uint32_t row = 0; row < h; ++row)
    {
        const uint32_t cy = row >> chromaShift;
        // The row is widened before the multiply because uint32_t times int32_t is unsigned: a
        // negative pitch would otherwise become a huge positive offset.
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(row) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(cy) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(cy) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(row) * dstPitch;
        for (uint32_t x = from; x < w; ++x)
        {
            const uint32_t cx = x >> chromaShift;
            int32_t ys = yRow[x], us = uRow[cx], vs = vRow[cx];
            if (dither)
            {
                // Noise is added to the YUV samples, not to the finished colours, and the sums are
                // clipped back to a byte so that the converter sees its usual input range. The
                // chroma index depends on cx and cy alone, so the pixels of a block share one
                // dithered chroma pair.
                ys = Clip_(ys + ZelVideoDitherLuma(ZelVideoDitherNoiseAt(start.y + row * s + x), level));
                us = Clip_(us + ZelVideoDitherChroma(ZelVideoDitherNoiseAt(start.u + cy * chromaRow + cx), level));
                vs = Clip_(vs + ZelVideoDitherChroma(ZelVideoDitherNoiseAt(start.v + cy * chromaRow + cx), level));
            }
            StorePixel_(out + 4 * x, layout, convert(ys, us, vs, matrix));
        }
    }
}

// Called once per picture, before the first row. The result has to be handed on to whatever else
// converts part of the same picture; a second draw would give the leftover columns a pattern of
// their own. The zeros for an undithered level are placeholders that are not read.
inline DitherStart_ DitherStartFor_(int32_t level)
{
    return level >= 1 && level <= 3 ? DrawDitherStart_() : DitherStart_{0, 0, 0};
}

// Portable conversion of a whole picture: the column loop started at column 0, with its own dither
// draw. Forms that have done part of the picture call YuvToPackedColumns_ directly instead, with
// their starts and first open column.
template <YuvToRgb_* convert>
void YuvToPacked_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                  int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,
                  int32_t level, const Layout_& layout, const int32_t* matrix, uint32_t chromaShift)
{
    YuvToPackedColumns_<convert>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, level, layout,
                                 matrix, chromaShift, DitherStartFor_(level), 0);
}

// Gives each layout and matrix a plain function with one common signature. NULL can stand for the
// matrix because the converters used with this macro do not read it.
#define I420_TO_PACKED_(name, layout, convert, shift)                                                               \
    void name(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v, int32_t pitchV, \
              uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height, int32_t ditherLevel)                 \
    {                                                                                                               \
        YuvToPacked_<convert>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, ditherLevel, layout,   \
                              NULL, shift);                                                                         \
    }
I420_TO_PACKED_(I420ToAbgrC_, kAbgr_, Yuv601_, 1)
I420_TO_PACKED_(I420ToArgbC_, kArgb_, Yuv601_, 1)
I420_TO_PACKED_(I420ToBgraC_, kBgra_, Yuv601_, 1)
I420_TO_PACKED_(I420ToRgbaC_, kRgba_, Yuv601_, 1)
I420_TO_PACKED_(I420ToBgraBt709C_, kBgra_, Yuv709_, 1)

/* RGB-to-YUV weights: R, G, B of Y, U and V, the shift, and the luma offset. */
struct Weights_
{
    // Each row is in the order R, G, B whatever the pixel's byte order; the layout is applied when
    // the pixel is read.
    int32_t y[3], u[3], v[3];
    // Right shift that removes the scale of the weights. The offsets, 16 for luma and 128 for
    // chroma, are added by the users of the table.
    int32_t shift;
};
// Weights scaled by 128. Luma weights sum to 110, so white gives 28050 >> 7 = 219, or 235 with the
// offset; each chroma row sums to 0, so greys give 128. Each weight fits a signed byte and the
// sums fit 16 signed bits, which the SSSE3 and AVX2 byte multiply-adds depend on.
constexpr Weights_ k601_ = {{33, 64, 13}, {-19, -37, 56}, {56, -47, -9}, 7};
// Weights scaled by 256. White gives 220 * 255 = 56100, and 56100 >> 8 = 219, or 235 with the
// offset. The 157 does not fit a signed byte and 56100 does not fit a signed 16-bit lane, so this
// table cannot go through the byte multiply-add route of k601_.
constexpr Weights_ k709_ = {{47, 157, 16}, {-26, -87, 112}, {112, -102, -10}, 8};

// The shift rounds towards minus infinity and adds no half, which matters for the negative chroma
// sums: -1 >> 8 is -1, not 0. The arithmetic shifts of the vector forms round the same way.
inline int32_t Dot_(const int32_t* k, int32_t r, int32_t g, int32_t b, int32_t shift)
{
    return (k[0] * r + k[1] * g + k[2] * b) >> shift;
}

// Maps an output row to the stored row that feeds it. In a picture of 4 rows stored bottom up,
// output row 0 reads stored row 3. Only the low byte of bottomUp counts, so a value of 256 reads
// as top down. The row must be below height, or the subtraction wraps.
inline const uint8_t* SourceRow_(const uint8_t* src, int32_t pitch, uint32_t height, uint32_t row, uint32_t bottomUp)
{
    const uint32_t stored = (bottomUp & 0xFFu) != 0 ? height - 1 - row : row;
    return src + static_cast<ptrdiff_t>(stored) * pitch;
}

// Rounds halves up, so 1 and 2 give 2. This is exactly what the byte average instructions of the
// vector forms compute.
inline int32_t Mean_(int32_t a, int32_t b)
{
    return (a + b + 1) >> 1;
}

/* 4-byte pixels to I420 from luma column `from` and chroma column `fromC` on: the chroma of a block
   comes from the rounded means of its RGB values. */
void FourByteToI420Columns_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                            int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                            uint32_t height, uint32_t bottomUp, const Layout_& layout, const Weights_& k,
                            uint32_t from, uint32_t fromC)
{
    // Flipping is done on the source side alone, through SourceRow_, so the planes are written
    // from the top down in both cases.
    for (uint32_t row = 0; row < height; ++row)
    {
        const uint8_t* in = SourceRow_(src, srcPitch, height, row, bottomUp);
        uint8_t* out = y + static_cast<ptrdiff_t>(row) * pitchY;
        for (uint32_t x = from; x < width; ++x)
        {
            const uint8_t* p = in + 4 * x;
            // There is no clipping: the cast keeps the low byte, and with k601_ and k709_ the
            // value is within 16 to 235 to begin with.
            out[x] = static_cast<uint8_t>(Dot_(k.y, p[layout.r], p[layout.g], p[layout.b], k.shift) + 16);
        }
    }
    // Chroma sizes round up, so a picture of 5 x 5 has 3 x 3 chroma samples, and the planes must
    // have room for them.
    for (uint32_t cy = 0; cy < (height + 1) / 2; ++cy)
    {
        const uint8_t* top = SourceRow_(src, srcPitch, height, 2 * cy, bottomUp);
        // The last row of an odd height is paired with itself; the mean of two equal values is
        // that value, so the block takes its colour from the one row. The last column of an odd
        // width is treated alike through x1.
        const uint8_t* bottom = 2 * cy + 1 < height ? SourceRow_(src, srcPitch, height, 2 * cy + 1, bottomUp) : top;
        for (uint32_t cx = fromC; cx < (width + 1) / 2; ++cx)
        {
            const uint32_t x0 = 4 * (2 * cx);
            const uint32_t x1 = 2 * cx + 1 < width ? x0 + 4 : x0;
            int32_t m[3];
            const uint32_t index[3] = {layout.r, layout.g, layout.b};
            // Rows are averaged first, then columns, with a rounding in each stage. The result can
            // differ from one division by four: the values 1, 0, 0, 0 give 1 here, while (1 + 2)
            // >> 2 is 0. The vector forms average in this same order, and must, for their columns
            // to match these.
            for (int c = 0; c < 3; ++c)
                m[c] = Mean_(Mean_(top[x0 + index[c]], bottom[x0 + index[c]]),
                             Mean_(top[x1 + index[c]], bottom[x1 + index[c]]));
            u[static_cast<ptrdiff_t>(cy) * pitchU + cx] = static_cast<uint8_t>(Dot_(k.u, m[0], m[1], m[2], k.shift) + 128);
            v[static_cast<ptrdiff_t>(cy) * pitchV + cx] = static_cast<uint8_t>(Dot_(k.v, m[0], m[1], m[2], k.shift) + 128);
        }
    }
}

// Portable conversion of a whole picture, starting at luma and chroma column 0.
void FourByteToI420_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                     const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp,
                     const Layout_& layout, const Weights_& k)
{
    FourByteToI420Columns_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, layout, k,
                           0, 0);
}

#define FOUR_BYTE_TO_I420_(name, layout, weights)                                                                  \
    void name(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,                 \
              const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)            \
    {                                                                                                              \
        FourByteToI420_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, layout, weights); \
    }
// These share one loop and differ in layout and weights. The BT.709 weights are paired with the
// BGRA layout alone.
FOUR_BYTE_TO_I420_(AbgrToI420C_, kAbgr_, k601_)
FOUR_BYTE_TO_I420_(ArgbToI420C_, kArgb_, k601_)
FOUR_BYTE_TO_I420_(BgraToI420C_, kBgra_, k601_)
FOUR_BYTE_TO_I420_(RgbaToI420C_, kRgba_, k601_)
FOUR_BYTE_TO_I420_(BgraToI420Bt709C_, kBgra_, k709_)

/* 24-bit pixels to I420: chroma per pixel, then averaged. */
/* Samples that a vector form already wrote are skipped: luma columns below `from` and chroma columns
   below `fromC` of every whole row pair. */
void ThreeByteToI420_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                      const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height,
                      uint32_t bottomUp, uint32_t rIndex, uint32_t bIndex, uint32_t from = 0,
                      uint32_t fromC = 0)
{
    // Set when both sizes are odd and above 1, so that the last pixel has a row above it and a
    // column to its left. For a size of 1 there is no such neighbour and the pixel is converted in
    // the ordinary way.
    const bool corner = (width & 1) != 0 && (height & 1) != 0 && width > 1 && height > 1;
    // Converts one pixel: luma is the return value, chroma goes through the pointers. Green is
    // byte 1 in both 24-bit orders, so only the positions of red and blue are parameters.
    auto pixel = [&](uint32_t x, uint32_t row, int32_t* cu, int32_t* cv) {
        const uint8_t* p = SourceRow_(src, srcPitch, height, row, bottomUp) + 3 * x;
        const int32_t r = p[rIndex], g = p[1], b = p[bIndex];
        *cu = ((112 * b - 38 * r - 74 * g) >> 8) + 128;
        *cv = ((112 * r - 94 * g - 18 * b) >> 8) + 128;
        // The luma weights sum to 220, so white gives 56100 >> 8 = 219, or 235 with the offset.
        // The result lies within 16 to 235 and the cast loses nothing.
        return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b) >> 8) + 16);
    };
    int32_t cu, cv;
    // The vector forms work on whole row pairs and leave an unpaired last row untouched, so that
    // row must start at column 0 here. With a height of 5 and from = 16, rows 0 to 3 start at
    // column 16 and row 4 at column 0.
    const uint32_t pairedRows = height & ~1u;
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t x = row < pairedRows ? from : 0; x < width; ++x)
            y[static_cast<ptrdiff_t>(row) * pitchY + x] = pixel(x, row, &cu, &cv);
    // Averages the chroma of the finished pixels, where the 4-byte loop averages the RGB values
    // first. The two ways round differently and are not interchangeable.
    for (uint32_t cy = 0; cy < (height + 1) / 2; ++cy)
        for (uint32_t cx = 2 * cy < pairedRows ? fromC : 0; cx < (width + 1) / 2; ++cx)
        {
            // Number of source columns and rows in this block; the last block of an odd width or
            // height has just one.
            const uint32_t xs = 2 * cx + 1 < width ? 2u : 1u, ys = 2 * cy + 1 < height ? 2u : 1u;
            // The corner sample is filled in after the loops, from neighbours that must be
            // finished by then.
            if (corner && xs == 1 && ys == 1)
                continue;
            int32_t su = 0, sv = 0;
            for (uint32_t j = 0; j < ys; ++j)
                for (uint32_t i = 0; i < xs; ++i)
                {
                    // The luma returned here is dropped; the call is made for the two chroma
                    // terms.
                    pixel(2 * cx + i, 2 * cy + j, &cu, &cv);
                    su += cu;
                    sv += cv;
                }
            const uint32_t n = xs * ys;
            // Division by 4, 2 or 1 with rounding: four terms summing to 514 give (514 + 2) >> 2 =
            // 129. A block of one pixel that gets this far occurs when width or height is 1 and
            // the other is odd.
            const int32_t round = n == 4 ? 2 : (n == 2 ? 1 : 0), shift = n == 4 ? 2 : (n == 2 ? 1 : 0);
            u[static_cast<ptrdiff_t>(cy) * pitchU + cx] = Clip_((su + round) >> shift);
            v[static_cast<ptrdiff_t>(cy) * pitchV + cx] = Clip_((sv + round) >> shift);
        }
    if (corner)
    {
        /* The odd corner repeats its neighbours rather than converting its own pixel. */
        const uint32_t cx = width >> 1, cy = height >> 1;
        // Has to follow both loops, as it replaces the luma written above and reads finished
        // chroma. In a picture of 5 x 5 the luma at column 4, row 4 becomes that of column 4, row
        // 3, and the chroma at (2, 2) becomes the rounded mean of its left neighbour (1, 2) and
        // upper neighbour (2, 1).
        y[static_cast<ptrdiff_t>(height - 1) * pitchY + width - 1] =
            y[static_cast<ptrdiff_t>(height - 2) * pitchY + width - 1];
        uint8_t* planes[2] = {u, v};
        const int32_t pitches[2] = {pitchU, pitchV};
        for (int p = 0; p < 2; ++p)
        {
            uint8_t* c = planes[p] + static_cast<ptrdiff_t>(cy) * pitches[p] + cx;
            *c = static_cast<uint8_t>(Mean_(c[-1], *(c - pitches[p])));
        }
    }
}

// Red is byte 0 and blue byte 2 of a pixel.
void RawToI420C_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                 const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    ThreeByteToI420_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 0, 2);
}

// Blue is byte 0 and red byte 2, the reverse of RawToI420C_.
void Bgr24ToI420C_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                   const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    ThreeByteToI420_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 2, 0);
}

// Each pixel keeps its own chroma, so nothing is averaged, odd sizes need no special case, and the
// three planes must each hold width x height samples. Alpha is not read.
void FourByteToI444_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                     const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp,
                     const Layout_& layout, const Weights_& k)
{
    for (uint32_t row = 0; row < height; ++row)
    {
        const uint8_t* in = SourceRow_(src, srcPitch, height, row, bottomUp);
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* p = in + 4 * x;
            const int32_t r = p[layout.r], g = p[layout.g], b = p[layout.b];
            y[static_cast<ptrdiff_t>(row) * pitchY + x] = static_cast<uint8_t>(Dot_(k.y, r, g, b, k.shift) + 16);
            u[static_cast<ptrdiff_t>(row) * pitchU + x] = static_cast<uint8_t>(Dot_(k.u, r, g, b, k.shift) + 128);
            v[static_cast<ptrdiff_t>(row) * pitchV + x] = static_cast<uint8_t>(Dot_(k.v, r, g, b, k.shift) + 128);
        }
    }
}

// Reads a sample with coordinates clamped to the picture, so a neighbour beyond an edge is
// replaced by the nearest sample inside: at column 0, a request for column -1 returns column 0.
// The coordinates are 64-bit and signed so that -1 stays negative when compared with the unsigned
// sizes. Width and height must not be 0.
inline uint8_t BayerAt_(const uint8_t* src, int32_t pitch, uint32_t width, uint32_t height, int64_t x, int64_t y)
{
    x = x < 0 ? 0 : (x >= width ? width - 1 : x);
    y = y < 0 ? 0 : (y >= height ? height - 1 : y);
    return src[y * pitch + x];
}

/* SIMD forms. */
#define SSE2_ __attribute__((target("sse2")))
// A target on the function lets it use these instructions while the rest is built for a lower
// baseline. Such a function must be reached only on a processor that has the instructions; nothing
// in the function itself tests for them.
#define SSSE3_ __attribute__((target("ssse3")))
#define AVX2_ __attribute__((target("avx2")))

/* Eight pixels of one row: luma words and the chroma words of their blocks (each repeated for its two
   pixels), as 16-bit lanes in which every product below fits. */
template <bool bt709>
SSE2_ void StoreRgb8_(uint8_t* out, const Layout_& layout, __m128i ys, __m128i us, __m128i vs)
{
    // The product reaches 255 * 149 = 37995, which fits 16 bits unsigned but not signed. The shift
    // therefore has to be the logical one; an arithmetic shift would treat bright samples as
    // negative.
    const __m128i l = _mm_srli_epi16(_mm_mullo_epi16(ys, _mm_set1_epi16(149)), 7);
    __m128i r, g, b;
    if (bt709)
    {
        // The constants and the order of operations are those of Yuv709_. The largest product is
        // 255 * 229 = 58395, again unsigned. The offset is subtracted after the shift, and from
        // there on the lanes are signed.
        r = _mm_add_epi16(l, _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(vs, _mm_set1_epi16(229)), 7),
                                           _mm_set1_epi16(248)));
        g = _mm_sub_epi16(_mm_add_epi16(l, _mm_set1_epi16(78)),
                          _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(vs, _mm_set1_epi16(34)),
                                                       _mm_mullo_epi16(us, _mm_set1_epi16(14))),
                                         6));
        b = _mm_add_epi16(l, _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(us, _mm_set1_epi16(135)), 6),
                                           _mm_set1_epi16(289)));
    }
    else
    {
        // The constants of Yuv601_, handled in the same way.
        r = _mm_add_epi16(l, _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(vs, _mm_set1_epi16(204)), 7),
                                           _mm_set1_epi16(223)));
        g = _mm_sub_epi16(_mm_add_epi16(l, _mm_set1_epi16(135)),
                          _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(vs, _mm_set1_epi16(52)),
                                                       _mm_mullo_epi16(us, _mm_set1_epi16(25))),
                                         6));
        b = _mm_add_epi16(l, _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(us, _mm_set1_epi16(129)), 6),
                                           _mm_set1_epi16(277)));
    }
    // Indexed by byte position, so the interleaving below puts the channels in order for whichever
    // layout is given.
    __m128i channel[4];
    // The pack saturates signed words to 0 to 255 and so does the work of Clip_. Just its low
    // eight bytes are used.
    channel[layout.r] = _mm_packus_epi16(r, r);
    channel[layout.g] = _mm_packus_epi16(g, g);
    channel[layout.b] = _mm_packus_epi16(b, b);
    channel[layout.a] = _mm_set1_epi8(-1);
    const __m128i low = _mm_unpacklo_epi8(channel[0], channel[1]),
                  high = _mm_unpacklo_epi8(channel[2], channel[3]);
    // Words of two bytes each are joined to whole pixels: pixels 0 to 3 go to the first 16 bytes
    // and 4 to 7 to the next, 32 bytes in all.
    ZelVectorStore16(out, _mm_unpacklo_epi16(low, high));
    ZelVectorStore16(out + 16, _mm_unpackhi_epi16(low, high));
}

SSE2_ inline __m128i Clamp255_(__m128i v)
{
    // Signed comparisons, since a sample plus its noise may be below 0.
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

/* Four chroma samples, dithered when asked, each repeated for the two pixels of its block. */
SSE2_ inline __m128i Chroma4_(const uint8_t* p, bool dither, uint32_t index, int32_t level)
{
    // Noise is added before the samples are doubled, so both pixels of a block get the same
    // dithered chroma, as in the portable loop. The noise vector has eight lanes; the upper four
    // are dropped by the unpack that follows.
    __m128i c = _mm_unpacklo_epi8(ZelVectorLoad4(p), _mm_setzero_si128());
    if (dither)
        c = Clamp255_(_mm_add_epi16(c, ZelVectorDitherNoise8(index, level, true)));
    return _mm_unpacklo_epi16(c, c);
}

/* 8 pixels of each row a step over the even part of the picture; the columns past the last whole
   step go through the portable loop with the same dither starts. */
template <bool bt709>
SSE2_ void YuvToPackedSse2i_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU,
                             const uint8_t* v, int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width,
                             uint32_t height, int32_t level, const Layout_& layout)
{
    // Drawn once and passed to the portable call at the end as well, so that the noise runs on
    // across the boundary between the two.
    const DitherStart_ start = DitherStartFor_(level);
    const bool dither = level >= 1 && level <= 3;
    // s and chromaRow must equal those in YuvToPackedColumns_. With a width of 21, vectorWidth is
    // 16; the portable loop then converts columns 16 to 19, and column 20 is left alone.
    const uint32_t vectorWidth = width & ~7u, s = (width + 7) & ~7u, chromaRow = width >> 1;
    for (uint32_t row = 0; row < (height & ~1u); ++row)
    {
        const uint32_t cy = row >> 1;
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(row) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(cy) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(cy) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(row) * dstPitch;
        for (uint32_t x = 0; x < vectorWidth; x += 8)
        {
            __m128i ys = ZelVectorLoad8Words(yRow + x);
            if (dither)
                ys = Clamp255_(_mm_add_epi16(ys, ZelVectorDitherNoise8(start.y + row * s + x, level, false)));
            // x is a multiple of 8, so cx is a multiple of 4 and each step starts on a whole
            // chroma sample.
            const uint32_t cx = x >> 1;
            StoreRgb8_<bt709>(out + 4 * x, layout, ys,
                              Chroma4_(uRow + cx, dither, start.u + cy * chromaRow + cx, level),
                              Chroma4_(vRow + cx, dither, start.v + cy * chromaRow + cx, level));
        }
    }
    // When the even width is a multiple of 8 there are no columns left and this call writes
    // nothing. The converter is chosen by the same bt709 flag, which keeps both parts of a row on
    // one matrix.
    YuvToPackedColumns_<bt709 ? Yuv709_ : Yuv601_>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width,
                                                   height, level, layout, NULL, 1, start, vectorWidth);
}

#define I420_TO_PACKED_SSE2I_(name, layout, bt709)                                                           \
    void name(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,          \
              int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,               \
              int32_t ditherLevel)                                                                           \
    {                                                                                                        \
        YuvToPackedSse2i_<bt709>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, ditherLevel, \
                                 layout);                                                                    \
    }
I420_TO_PACKED_SSE2I_(I420ToAbgrSse2i_, kAbgr_, false)
I420_TO_PACKED_SSE2I_(I420ToArgbSse2i_, kArgb_, false)
I420_TO_PACKED_SSE2I_(I420ToBgraSse2i_, kBgra_, false)
I420_TO_PACKED_SSE2I_(I420ToRgbaSse2i_, kRgba_, false)
I420_TO_PACKED_SSE2I_(I420ToBgraBt709Sse2i_, kBgra_, true)

/* 32 pixels of one row a step. Unpacking bytes within each 128-bit half takes pixels 0-7 and 16-23
   into one vector and 8-15 and 24-31 into another, which is also how unpacking the chroma words
   repeats them; packing both puts the pixels back in order. The chroma terms are worked out once per
   chroma sample, and a sample placed in a word's high byte makes each (s * k) >> n one high multiply.
   Dithered pictures take the SSE2 form. */
template <bool bt709>
AVX2_ void YuvToPackedAvx2i_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU,
                             const uint8_t* v, int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width,
                             uint32_t height, int32_t level, const Layout_& layout)
{
    // Has to come before any row is written, as the SSE2 form converts the whole picture and draws
    // its own starts.
    if (level >= 1 && level <= 3)
    {
        YuvToPackedSse2i_<bt709>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, level, layout);
        return;
    }
    /* Yuv601_ and Yuv709_: (s * k) >> 7 is the high half of (s << 8) * 2k, and >> 6 of (s << 8) * 4k. */
    const __m256i kY = _mm256_set1_epi16(2 * 149), kRv = _mm256_set1_epi16(bt709 ? 2 * 229 : 2 * 204);
    // With u = 128 and k = 129 the portable form has 16512 >> 6 = 258; here the high half of 32768
    // * 516 is 258 as well. No bits are lost, because the sample's low byte in the word is zero.
    const __m256i kBu = _mm256_set1_epi16(bt709 ? 4 * 135 : 4 * 129);
    // Green needs both chroma samples, so its two weights sit in one word: U's in the low byte and
    // V's in the high byte, matching a word that holds u below and v above. The sum is at most 255
    // * 77 = 19635, below the point where the byte multiply-add would saturate.
    const __m256i kGuv = _mm256_set1_epi16(bt709 ? (14 | 34 << 8) : (25 | 52 << 8));
    const __m256i rOffset = _mm256_set1_epi16(bt709 ? 248 : 223), gOffset = _mm256_set1_epi16(bt709 ? 78 : 135),
                  bOffset = _mm256_set1_epi16(bt709 ? 289 : 277);
    const __m256i zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi8(-1);
    // For a width of 70 this is 64, and the portable loop takes columns 64 to 69.
    const uint32_t vectorWidth = width & ~31u;
    for (uint32_t row = 0; row < (height & ~1u); ++row)
    {
        const uint32_t cy = row >> 1;
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(row) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(cy) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(cy) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(row) * dstPitch;
        for (uint32_t x = 0; x < vectorWidth; x += 32)
        {
            const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yRow + x));
            const __m256i us = _mm256_cvtepu8_epi16(ZelVectorLoad16(uRow + (x >> 1)));
            const __m256i vHigh = _mm256_slli_epi16(_mm256_cvtepu8_epi16(ZelVectorLoad16(vRow + (x >> 1))), 8);
            /* Per chroma sample: R's, G's and B's chroma terms with their offsets. */
            const __m256i rv = _mm256_sub_epi16(_mm256_mulhi_epu16(vHigh, kRv), rOffset);
            // vHigh has an empty low byte and us an empty high byte, so the OR puts the two
            // samples side by side for one multiply-add.
            const __m256i gv = _mm256_sub_epi16(
                gOffset, _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_or_si256(us, vHigh), kGuv), 6));
            const __m256i bu = _mm256_sub_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(us, 8), kBu), bOffset);
            __m256i r[2], g[2], b[2];
            for (int half = 0; half < 2; ++half)
            {
                // Zero is the first operand so that each luma byte lands in the high byte of its
                // word, which is y << 8. With the operands swapped the high multiply would return
                // little more than zero. The high half of (y << 8) * 298 equals (y * 149) >> 7.
                const __m256i yHigh = half == 0 ? _mm256_unpacklo_epi8(zero, ys) : _mm256_unpackhi_epi8(zero, ys);
                const __m256i l = _mm256_mulhi_epu16(yHigh, kY);
                r[half] = _mm256_add_epi16(l, half == 0 ? _mm256_unpacklo_epi16(rv, rv) : _mm256_unpackhi_epi16(rv, rv));
                g[half] = _mm256_add_epi16(l, half == 0 ? _mm256_unpacklo_epi16(gv, gv) : _mm256_unpackhi_epi16(gv, gv));
                b[half] = _mm256_add_epi16(l, half == 0 ? _mm256_unpacklo_epi16(bu, bu) : _mm256_unpackhi_epi16(bu, bu));
            }
            __m256i channel[4];
            // Packing works within each 128-bit half. r[0] holds pixels 0-7 and 16-23 and r[1]
            // holds 8-15 and 24-31, so the packed bytes come out in order from 0 to 31.
            channel[layout.r] = _mm256_packus_epi16(r[0], r[1]);
            channel[layout.g] = _mm256_packus_epi16(g[0], g[1]);
            channel[layout.b] = _mm256_packus_epi16(b[0], b[1]);
            channel[layout.a] = alpha;
            /* Halves: pixels 0-15 and 16-31; interleaving within them leaves 4-pixel groups to reorder. */
            const __m256i low0 = _mm256_unpacklo_epi8(channel[0], channel[1]),
                          low1 = _mm256_unpackhi_epi8(channel[0], channel[1]);
            const __m256i high0 = _mm256_unpacklo_epi8(channel[2], channel[3]),
                          high1 = _mm256_unpackhi_epi8(channel[2], channel[3]);
            // Each of these holds two separate groups of 4 pixels: p0 has 0-3 and 16-19, p1 has
            // 4-7 and 20-23, p2 has 8-11 and 24-27, p3 has 12-15 and 28-31.
            const __m256i p0 = _mm256_unpacklo_epi16(low0, high0), p1 = _mm256_unpackhi_epi16(low0, high0);
            const __m256i p2 = _mm256_unpacklo_epi16(low1, high1), p3 = _mm256_unpackhi_epi16(low1, high1);
            __m256i* o = reinterpret_cast<__m256i*>(out + 4 * x);
            // Selector 0x20 joins the low halves of two vectors and 0x31 the high halves, so the
            // four stores write pixels 0-7, 8-15, 16-23 and 24-31.
            _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
            _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
            _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
            _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
        }
    }
    // The zero starts are not read, since dithered levels have already returned above.
    YuvToPackedColumns_<bt709 ? Yuv709_ : Yuv601_>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width,
                                                   height, level, layout, NULL, 1, DitherStart_{0, 0, 0},
                                                   vectorWidth);
}

#define I420_TO_PACKED_AVX2I_(name, layout, bt709)                                                           \
    void name(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,          \
              int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,               \
              int32_t ditherLevel)                                                                           \
    {                                                                                                        \
        YuvToPackedAvx2i_<bt709>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, ditherLevel, \
                                 layout);                                                                    \
    }
I420_TO_PACKED_AVX2I_(I420ToAbgrAvx2i_, kAbgr_, false)
I420_TO_PACKED_AVX2I_(I420ToArgbAvx2i_, kArgb_, false)
I420_TO_PACKED_AVX2I_(I420ToBgraAvx2i_, kBgra_, false)
I420_TO_PACKED_AVX2I_(I420ToRgbaAvx2i_, kRgba_, false)
I420_TO_PACKED_AVX2I_(I420ToBgraBt709Avx2i_, kBgra_, true)

/* Coefficients of one 4-byte layout, each 16-byte table holding one pixel's four byte weights four
   times (7-bit BT.601). */
struct FourByteTables_
{
    // Signed bytes, one per source byte, used as the second operand of a byte multiply-add whose
    // first operand is the unsigned pixel data.
    __m128i y, u, v;
};

SSSE3_ FourByteTables_ FourByteTablesFor_(const Layout_& layout)
{
    // Zero filling gives the alpha byte a weight of 0. For BGRA the luma table repeats 13, 64, 33,
    // 0 and the U table 56, -37, -19, 0.
    alignas(16) int8_t t[3][16] = {};
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c)
        {
            const uint32_t index[3] = {layout.r, layout.g, layout.b};
            t[0][4 * p + index[c]] = static_cast<int8_t>(k601_.y[c]);
            t[1][4 * p + index[c]] = static_cast<int8_t>(k601_.u[c]);
            t[2][4 * p + index[c]] = static_cast<int8_t>(k601_.v[c]);
        }
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(t[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(t[1])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(t[2]))};
}

/* Weighted sums of 8 pixels (two vectors of 4), shifted by 7 and offset. */
SSSE3_ inline __m128i Weigh8_(__m128i a, __m128i b, __m128i table, int16_t offset)
{
    // The multiply-add leaves two partial sums per pixel, and the horizontal add joins them into
    // one word per pixel, a's four pixels first. Luma reaches 28050 at most, so neither step
    // saturates or wraps. The arithmetic shift keeps the sign of chroma and rounds down, as Dot_
    // does.
    const __m128i sums = _mm_hadd_epi16(_mm_maddubs_epi16(a, table), _mm_maddubs_epi16(b, table));
    return _mm_add_epi16(_mm_srai_epi16(sums, 7), _mm_set1_epi16(offset));
}

/* Rows of 16 pixels a step give 16 luma samples per row and 8 chroma samples of the pair; the rest of
   the picture, odd columns and rows included, is the portable loop. */
SSSE3_ void FourByteToI420Ssse3i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                  int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                  uint32_t height, uint32_t bottomUp, const Layout_& layout)
{
    const FourByteTables_ k = FourByteTablesFor_(layout);
    // For a width of 37 this is 32; the portable call takes luma columns 32 to 36 and chroma
    // columns 16 to 18.
    const uint32_t vectorWidth = width & ~15u;
    // Moves pixels 0 and 2 of four to the low 8 bytes, while the next table moves pixels 1 and 3
    // there. Averaging the two results then averages horizontal neighbours; -1 clears a byte.
    const __m128i evens = _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i odds = _mm_setr_epi8(4, 5, 6, 7, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    // Runs over an unpaired last row too. The top row then stands in for the missing one, and
    // averaging a row with itself leaves it unchanged, which gives the portable result for that
    // edge.
    for (uint32_t row = 0; row < height; row += 2)
    {
        const uint8_t* top = SourceRow_(src, srcPitch, height, row, bottomUp);
        const bool pair = row + 1 < height;
        const uint8_t* bottom = pair ? SourceRow_(src, srcPitch, height, row + 1, bottomUp) : top;
        uint8_t* yTop = y + static_cast<ptrdiff_t>(row) * pitchY;
        uint8_t* uRow = u + static_cast<ptrdiff_t>(row >> 1) * pitchU;
        uint8_t* vRow = v + static_cast<ptrdiff_t>(row >> 1) * pitchV;
        for (uint32_t x = 0; x < vectorWidth; x += 16)
        {
            __m128i t[4], b[4], mean[4];
            for (int i = 0; i < 4; ++i)
            {
                t[i] = ZelVectorLoad16(top + 4 * (x + 4 * i));
                b[i] = ZelVectorLoad16(bottom + 4 * (x + 4 * i));
                // Rows first, then neighbouring columns, each with rounding: the order of the
                // portable loop.
                const __m128i rows = _mm_avg_epu8(t[i], b[i]);
                mean[i] = _mm_avg_epu8(_mm_shuffle_epi8(rows, evens), _mm_shuffle_epi8(rows, odds));
            }
            ZelVectorStore16(yTop + x,
                             _mm_packus_epi16(Weigh8_(t[0], t[1], k.y, 16), Weigh8_(t[2], t[3], k.y, 16)));
            // Without a partner row there is no second luma row to write, and the store would land
            // past the plane.
            if (pair)
                ZelVectorStore16(yTop + pitchY + x, _mm_packus_epi16(Weigh8_(b[0], b[1], k.y, 16),
                                                                     Weigh8_(b[2], b[3], k.y, 16)));
            // Each mean holds two blocks in its low half, so m0 collects blocks 0 to 3 and m1
            // blocks 4 to 7.
            const __m128i m0 = _mm_unpacklo_epi64(mean[0], mean[1]),
                          m1 = _mm_unpacklo_epi64(mean[2], mean[3]);
            const __m128i cu = Weigh8_(m0, m1, k.u, 128), cv = Weigh8_(m0, m1, k.v, 128);
            ZelVectorStore8(uRow + (x >> 1), _mm_packus_epi16(cu, cu));
            ZelVectorStore8(vRow + (x >> 1), _mm_packus_epi16(cv, cv));
        }
    }
    // The loop above covered each row up to vectorWidth, so just columns remain. vectorWidth is a
    // multiple of 16, so half of it is the exact chroma column where the vector part stopped.
    FourByteToI420Columns_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, layout,
                           k601_, vectorWidth, vectorWidth >> 1);
}

/* Weigh8_ on each 128-bit half. */
AVX2_ inline __m256i Weigh16_(__m256i a, __m256i b, __m256i table, __m256i offset)
{
    // The horizontal add works per half, so the words come out as a's first four pixels, b's first
    // four, a's last four, b's last four. The callers have to undo this order.
    const __m256i sums = _mm256_hadd_epi16(_mm256_maddubs_epi16(a, table), _mm256_maddubs_epi16(b, table));
    return _mm256_add_epi16(_mm256_srai_epi16(sums, 7), offset);
}

/* The SSSE3 step on 32 pixels. The byte multiply-adds and pairwise adds stay within each 128-bit half,
   which leaves 4-pixel groups (and chroma block pairs) interleaved between the halves; one
   permutation puts the luma back in order and an unpack the chroma. */
AVX2_ void FourByteToI420Avx2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                uint32_t height, uint32_t bottomUp, const Layout_& layout)
{
    // The 128-bit tables hold one pixel's weights four times over, so copying them to both halves
    // gives the pattern for eight pixels.
    const FourByteTables_ t128 = FourByteTablesFor_(layout);
    const __m256i ky = _mm256_broadcastsi128_si256(t128.y), ku = _mm256_broadcastsi128_si256(t128.u),
                  kv = _mm256_broadcastsi128_si256(t128.v);
    const __m256i evens = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3,
                                           8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i odds = _mm256_setr_epi8(4, 5, 6, 7, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 6, 7,
                                          12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    // After weighing and packing, the eight groups of 4 luma samples start at pixels 0, 8, 16, 24,
    // 4, 12, 20, 28. Taking groups 0, 4, 1, 5, 2, 6, 3, 7 puts them in rising order.
    const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i lumaOffset = _mm256_set1_epi16(16), chromaOffset = _mm256_set1_epi16(128);
    const uint32_t vectorWidth = width & ~31u;
    for (uint32_t row = 0; row < height; row += 2)
    {
        const uint8_t* top = SourceRow_(src, srcPitch, height, row, bottomUp);
        const bool pair = row + 1 < height;
        const uint8_t* bottom = pair ? SourceRow_(src, srcPitch, height, row + 1, bottomUp) : top;
        uint8_t* yTop = y + static_cast<ptrdiff_t>(row) * pitchY;
        uint8_t* uRow = u + static_cast<ptrdiff_t>(row >> 1) * pitchU;
        uint8_t* vRow = v + static_cast<ptrdiff_t>(row >> 1) * pitchV;
        for (uint32_t x = 0; x < vectorWidth; x += 32)
        {
            __m256i t[4], b[4], mean[4];
            for (int i = 0; i < 4; ++i)
            {
                t[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * (x + 8 * i)));
                b[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * (x + 8 * i)));
                const __m256i rows = _mm256_avg_epu8(t[i], b[i]);
                mean[i] = _mm256_avg_epu8(_mm256_shuffle_epi8(rows, evens), _mm256_shuffle_epi8(rows, odds));
            }
            const __m256i yt = _mm256_packus_epi16(Weigh16_(t[0], t[1], ky, lumaOffset), Weigh16_(t[2], t[3], ky, lumaOffset));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(yTop + x), _mm256_permutevar8x32_epi32(yt, lumaOrder));
            if (pair)
            {
                const __m256i yb =
                    _mm256_packus_epi16(Weigh16_(b[0], b[1], ky, lumaOffset), Weigh16_(b[2], b[3], ky, lumaOffset));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(yTop + pitchY + x),
                                    _mm256_permutevar8x32_epi32(yb, lumaOrder));
            }
            // m0 has blocks 0, 1, 4, 5 in its low half and 2, 3, 6, 7 in its high half; m1 has the
            // same pattern from block 8 on.
            const __m256i m0 = _mm256_unpacklo_epi64(mean[0], mean[1]), m1 = _mm256_unpacklo_epi64(mean[2], mean[3]);
            const __m256i cu = Weigh16_(m0, m1, ku, chromaOffset), cv = Weigh16_(m0, m1, kv, chromaOffset);
            const __m256i pu = _mm256_packus_epi16(cu, cu), pv = _mm256_packus_epi16(cv, cv);
            // After packing, the low half begins with blocks 0, 1, 4, 5, 8, 9, 12, 13 and the high
            // half with 2, 3, 6, 7, 10, 11, 14, 15. Interleaving them in units of two bytes
            // restores 0 to 15.
            ZelVectorStore16(uRow + (x >> 1),
                             _mm_unpacklo_epi16(_mm256_castsi256_si128(pu), _mm256_extracti128_si256(pu, 1)));
            ZelVectorStore16(vRow + (x >> 1),
                             _mm_unpacklo_epi16(_mm256_castsi256_si128(pv), _mm256_extracti128_si256(pv, 1)));
        }
    }
    FourByteToI420Columns_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, layout,
                           k601_, vectorWidth, vectorWidth >> 1);
}

#define FOUR_BYTE_TO_I420_AVX2I_(name, layout)                                                               \
    void name(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,            \
              const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)      \
    {                                                                                                        \
        FourByteToI420Avx2i_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp,        \
                             layout);                                                                        \
    }
// BT.601 alone: the signed byte tables behind this form cannot hold the 157 of k709_.
FOUR_BYTE_TO_I420_AVX2I_(AbgrToI420Avx2i_, kAbgr_)
FOUR_BYTE_TO_I420_AVX2I_(ArgbToI420Avx2i_, kArgb_)
FOUR_BYTE_TO_I420_AVX2I_(BgraToI420Avx2i_, kBgra_)
FOUR_BYTE_TO_I420_AVX2I_(RgbaToI420Avx2i_, kRgba_)

#define FOUR_BYTE_TO_I420_SSSE3I_(name, layout)                                                              \
    void name(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,            \
              const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)      \
    {                                                                                                        \
        FourByteToI420Ssse3i_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp,       \
                              layout);                                                                       \
    }
FOUR_BYTE_TO_I420_SSSE3I_(AbgrToI420Ssse3i_, kAbgr_)
FOUR_BYTE_TO_I420_SSSE3I_(ArgbToI420Ssse3i_, kArgb_)
FOUR_BYTE_TO_I420_SSSE3I_(BgraToI420Ssse3i_, kBgra_)
FOUR_BYTE_TO_I420_SSSE3I_(RgbaToI420Ssse3i_, kRgba_)

/* Dot products of 4 pixels of 4 bytes (16 bytes) with per-byte weights in 16-bit lanes, one 32-bit
   sum per pixel; the 8-bit-precision kernels' sums pass 32767, so they are summed in 32 bits. */
SSE2_ inline __m128i Dot4_(__m128i pixels, __m128i weights)
{
    // Bytes are widened to words, then multiplied and added in pairs, which leaves two 32-bit
    // partial sums per pixel. The shuffles gather the first partial sums of the four pixels in one
    // vector and the second ones in another, in pixel order, to be added. The float casts only
    // relabel bits; no value is converted.
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(pixels, zero), weights);
    const __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(pixels, zero), weights);
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

/* Weights of R, G and B placed at their byte positions, twice (a 16-bit lane per byte of 2 pixels). */
SSE2_ inline __m128i Weights8_(const Layout_& layout, const int32_t* k)
{
    // The lane of the fourth byte stays 0, so alpha or a cleared byte adds nothing to the sums.
    alignas(16) int16_t w[8] = {};
    for (int p = 0; p < 2; ++p)
    {
        w[4 * p + layout.r] = static_cast<int16_t>(k[0]);
        w[4 * p + layout.g] = static_cast<int16_t>(k[1]);
        w[4 * p + layout.b] = static_cast<int16_t>(k[2]);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(w));
}

/* Sums shifted arithmetically by 8 and offset, packed to bytes (8 pixels from two vectors of 4). */
SSE2_ inline __m128i Pack8_(__m128i a, __m128i b, int32_t offset)
{
    // The offset is added after the shift, as in the portable loops. The eight result bytes appear
    // twice in the returned vector, and callers store the low 8 or the low 4.
    const __m128i o = _mm_set1_epi32(offset);
    const __m128i words =
        _mm_packs_epi32(_mm_add_epi32(_mm_srai_epi32(a, 8), o), _mm_add_epi32(_mm_srai_epi32(b, 8), o));
    return _mm_packus_epi16(words, words);
}

/* BT.709: 8 pixels of each row of a pair a step; chroma from the rounded means of each 2 x 2 block. */
SSE2_ void BgraToI420Bt709Sse2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                 int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                 uint32_t height, uint32_t bottomUp)
{
    const __m128i ky = Weights8_(kBgra_, k709_.y), ku = Weights8_(kBgra_, k709_.u),
                  kv = Weights8_(kBgra_, k709_.v);
    // The loop takes each row, an unpaired last one included, up to this column. With a width of
    // 21 it stops at 16, and the portable call goes on from luma column 16 and chroma column 8.
    const uint32_t vectorWidth = width & ~7u;
    for (uint32_t row = 0; row < height; row += 2)
    {
        const uint8_t* top = SourceRow_(src, srcPitch, height, row, bottomUp);
        const bool pair = row + 1 < height;
        const uint8_t* bottom = pair ? SourceRow_(src, srcPitch, height, row + 1, bottomUp) : top;
        uint8_t* yTop = y + static_cast<ptrdiff_t>(row) * pitchY;
        for (uint32_t x = 0; x < vectorWidth; x += 8)
        {
            const __m128i t0 = ZelVectorLoad16(top + 4 * x), t1 = ZelVectorLoad16(top + 4 * x + 16);
            const __m128i b0 = ZelVectorLoad16(bottom + 4 * x), b1 = ZelVectorLoad16(bottom + 4 * x + 16);
            ZelVectorStore8(yTop + x, Pack8_(Dot4_(t0, ky), Dot4_(t1, ky), 16));
            if (pair)
                ZelVectorStore8(yTop + pitchY + x, Pack8_(Dot4_(b0, ky), Dot4_(b1, ky), 16));
            const __m128i m0 = _mm_avg_epu8(t0, b0), m1 = _mm_avg_epu8(t1, b1);
            /* Pixels 0 and 2, then 1 and 3, of each half; their means are the blocks' colours. */
            const __m128i evens =
                _mm_unpacklo_epi64(_mm_shuffle_epi32(m0, 0x08), _mm_shuffle_epi32(m1, 0x08));
            const __m128i odds = _mm_unpacklo_epi64(_mm_shuffle_epi32(m0, 0x0D), _mm_shuffle_epi32(m1, 0x0D));
            // m0 and m1 are means of two rows, so this second average gives four block colours
            // with the same two roundings as the portable loop.
            const __m128i blocks = _mm_avg_epu8(evens, odds);
            // A step has just four chroma samples. The same sums are given to both halves of the
            // pack, and its low four bytes are stored.
            ZelVectorStore4(u + static_cast<ptrdiff_t>(row >> 1) * pitchU + (x >> 1),
                            Pack8_(Dot4_(blocks, ku), Dot4_(blocks, ku), 128));
            ZelVectorStore4(v + static_cast<ptrdiff_t>(row >> 1) * pitchV + (x >> 1),
                            Pack8_(Dot4_(blocks, kv), Dot4_(blocks, kv), 128));
        }
    }
    FourByteToI420Columns_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, kBgra_,
                           k709_, vectorWidth, vectorWidth >> 1);
}

/* 8 pixels of 3 bytes (read as two 16-byte loads at offsets 0 and 8) spread to 4 bytes each; the
   fourth byte is cleared. */
SSE2_ inline void Spread24_(const uint8_t* p, __m128i* first, __m128i* second)
{
    // The two loads cover bytes 0 to 23, which is exactly eight pixels, so nothing is read past
    // the last pixel of a step. Pixels 0 to 3 are cut from the first load; pixels 4 to 7 start at
    // bytes 12, 15, 18 and 21, which are offsets 4, 7, 10 and 13 of the second.
    const __m128i a = ZelVectorLoad16(p), b = ZelVectorLoad16(p + 8);
    const __m128i p01 = _mm_unpacklo_epi32(a, _mm_srli_si128(a, 3));
    const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(a, 6), _mm_srli_si128(a, 9));
    const __m128i p45 = _mm_unpacklo_epi32(_mm_srli_si128(b, 4), _mm_srli_si128(b, 7));
    const __m128i p67 = _mm_unpacklo_epi32(_mm_srli_si128(b, 10), _mm_srli_si128(b, 13));
    // Each 32-bit lane still carries the first byte of the following pixel on top; the mask
    // removes it.
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    *first = _mm_and_si128(_mm_unpacklo_epi64(p01, p23), mask);
    *second = _mm_and_si128(_mm_unpacklo_epi64(p45, p67), mask);
}

/* Per-pixel chroma terms u + 128 of 4 pixels, 32 bits each. */
SSE2_ inline __m128i Term4_(__m128i pixels, __m128i weights)
{
    // The shift is applied to each pixel before the terms are added up, as in the portable loop.
    // Adding four sums first and shifting once would round differently.
    return _mm_add_epi32(_mm_srai_epi32(Dot4_(pixels, weights), 8), _mm_set1_epi32(128));
}

/* 24-bit BT.601: 8 pixels of each row of a whole row pair a step, then everything else through the
   portable loops (remaining columns, the odd column and row, and the corner). */
SSE2_ void ThreeByteToI420Sse2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                 int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                 uint32_t height, uint32_t bottomUp, uint32_t rIndex, uint32_t bIndex)
{
    // Position 3 is the byte that Spread24_ cleared; its weight is 0 as well.
    const Layout_ layout = {rIndex, 1, bIndex, 3};
    // The same weights as in the pixel lambda of ThreeByteToI420_, which converts the leftover
    // samples. A change in one place alone would show as a seam in the picture.
    static constexpr int32_t kY[3] = {66, 129, 25}, kU[3] = {-38, -74, 112}, kV[3] = {112, -94, -18};
    const __m128i ky = Weights8_(layout, kY), ku = Weights8_(layout, kU), kv = Weights8_(layout, kV);
    const uint32_t vectorWidth = width & ~7u;
    // Stops before an unpaired last row, unlike the 4-byte forms. ThreeByteToI420_ counts on this
    // and converts that row from column 0.
    for (uint32_t row = 0; row + 1 < height; row += 2)
    {
        const uint8_t* rows[2] = {SourceRow_(src, srcPitch, height, row, bottomUp),
                                  SourceRow_(src, srcPitch, height, row + 1, bottomUp)};
        uint8_t* yTop = y + static_cast<ptrdiff_t>(row) * pitchY;
        for (uint32_t x = 0; x < vectorWidth; x += 8)
        {
            __m128i su = _mm_setzero_si128(), sv = _mm_setzero_si128();
            for (int i = 0; i < 2; ++i)
            {
                __m128i p0, p1;
                Spread24_(rows[i] + 3 * x, &p0, &p1);
                ZelVectorStore8(yTop + i * static_cast<ptrdiff_t>(pitchY) + x,
                                Pack8_(Dot4_(p0, ky), Dot4_(p1, ky), 16));
                /* Terms of pixel pairs side by side: add each pair's two terms. */
                const __m128i u0 = Term4_(p0, ku), u1 = Term4_(p1, ku), v0 = Term4_(p0, kv),
                              v1 = Term4_(p1, kv);
                const __m128 fu0 = _mm_castsi128_ps(u0), fu1 = _mm_castsi128_ps(u1);
                const __m128 fv0 = _mm_castsi128_ps(v0), fv1 = _mm_castsi128_ps(v1);
                // The first shuffle takes the terms of pixels 0, 2, 4, 6 and the second those of
                // 1, 3, 5, 7, so their sum has one horizontal pair per block. The second pass of
                // the loop adds the pair from the row below.
                su = _mm_add_epi32(
                    su, _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fu0, fu1, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _mm_castps_si128(_mm_shuffle_ps(fu0, fu1, _MM_SHUFFLE(3, 1, 3, 1)))));
                sv = _mm_add_epi32(
                    sv, _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fv0, fv1, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _mm_castps_si128(_mm_shuffle_ps(fv0, fv1, _MM_SHUFFLE(3, 1, 3, 1)))));
            }
            // Half the divisor, for rounding: each full block is a sum of four terms divided by 4,
            // as with n == 4 in the portable loop.
            const __m128i two = _mm_set1_epi32(2);
            const __m128i us = _mm_srai_epi32(_mm_add_epi32(su, two), 2),
                          vs = _mm_srai_epi32(_mm_add_epi32(sv, two), 2);
            const __m128i uw = _mm_packs_epi32(us, us), vw = _mm_packs_epi32(vs, vs);
            ZelVectorStore4(u + static_cast<ptrdiff_t>(row >> 1) * pitchU + (x >> 1),
                            _mm_packus_epi16(uw, uw));
            ZelVectorStore4(v + static_cast<ptrdiff_t>(row >> 1) * pitchV + (x >> 1),
                            _mm_packus_epi16(vw, vw));
        }
    }
    // Finishes the columns from vectorWidth on, the unpaired row and the odd corner. It must come
    // last, because the corner reads finished samples around it, which the vector loop may have
    // written.
    ThreeByteToI420_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, rIndex, bIndex,
                     vectorWidth, vectorWidth >> 1);
}

void RawToI420Sse2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                     const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    ThreeByteToI420Sse2i_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 0, 2);
}

void Bgr24ToI420Sse2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                       const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height,
                       uint32_t bottomUp)
{
    ThreeByteToI420Sse2i_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 2, 0);
}

/* Shuffles that turn 8 pixels of 3 bytes, read as 16 bytes at offsets 0 and 8, into R and B byte
   pairs (one R,B pair per pixel) and G words. Pixels 0 to 4 come from the first read, 5 to 7 from the
   second; -1 clears a byte. */
struct ThreeByteShuffles_
{
    // For each pixel just one of the two tables of a kind holds an index and the other clears the
    // bytes, so the two shuffled reads can be joined with an OR.
    __m128i rbFirst, rbSecond, gFirst, gSecond;
};

SSSE3_ ThreeByteShuffles_ ThreeByteShufflesFor_(uint32_t rIndex, uint32_t bIndex)
{
    alignas(16) int8_t t[4][16];
    // Sets each entry to -1, whose top bit makes the shuffle write a zero. Entries left so, such
    // as the upper bytes of the G words, act as zero extension.
    memset(t, -1, sizeof(t));
    for (int p = 0; p < 8; ++p)
    {
        // Pixel 4 takes bytes 12 to 14 and is still whole in the first read; pixel 5 starts at
        // byte 15 and would be cut off, so it comes from the second read at offset 15 - 8 = 7.
        const int table = p < 5 ? 0 : 1;
        const int base = p < 5 ? 3 * p : 3 * p - 8;
        t[table][2 * p] = static_cast<int8_t>(base + rIndex);
        t[table][2 * p + 1] = static_cast<int8_t>(base + bIndex);
        t[2 + table][2 * p] = static_cast<int8_t>(base + 1);
    }
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(t[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(t[1])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(t[2])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(t[3]))};
}

/* Pair weights of R and B for one byte multiply-add. */
SSSE3_ inline __m128i RbWeights_(int32_t r, int32_t b)
{
    // Red's weight goes in the low byte and blue's in the high byte, in the order of the shuffled
    // pairs. The masks keep the sign bits of a negative red weight out of blue's byte: -38 and 112
    // give 0x70DA.
    return _mm_set1_epi16(static_cast<int16_t>((r & 0xFF) | (b & 0xFF) << 8));
}

/* 24-bit BT.601, 8 pixels of each row of a whole row pair a step: every per-pixel sum fits a 16-bit
   lane (luma unsigned, at most 56100; chroma within +-28560), so one byte multiply-add takes R and B
   and G is added apart. Everything else goes through the portable loops as in the SSE2 form. */
SSSE3_ void ThreeByteToI420Ssse3i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                   int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                   uint32_t height, uint32_t bottomUp, uint32_t rIndex, uint32_t bIndex)
{
    const ThreeByteShuffles_ k = ThreeByteShufflesFor_(rIndex, bIndex);
    // The weights of the portable lambda without green, whose luma weight of 129 does not fit a
    // signed byte.
    const __m128i yRb = RbWeights_(66, 25), uRb = RbWeights_(-38, 112), vRb = RbWeights_(112, -18);
    const __m128i uG = _mm_set1_epi16(-74), vG = _mm_set1_epi16(-94);
    const __m128i lumaOffset = _mm_set1_epi16(16), chromaOffset = _mm_set1_epi16(128), two = _mm_set1_epi16(2);
    const uint32_t vectorWidth = width & ~7u;
    for (uint32_t row = 0; row + 1 < height; row += 2)
    {
        const uint8_t* rows[2] = {SourceRow_(src, srcPitch, height, row, bottomUp),
                                  SourceRow_(src, srcPitch, height, row + 1, bottomUp)};
        uint8_t* yTop = y + static_cast<ptrdiff_t>(row) * pitchY;
        for (uint32_t x = 0; x < vectorWidth; x += 8)
        {
            __m128i su = _mm_setzero_si128(), sv = _mm_setzero_si128();
            for (int i = 0; i < 2; ++i)
            {
                const uint8_t* p = rows[i] + 3 * x;
                const __m128i a = ZelVectorLoad16(p), b = ZelVectorLoad16(p + 8);
                const __m128i rb = _mm_or_si128(_mm_shuffle_epi8(a, k.rbFirst), _mm_shuffle_epi8(b, k.rbSecond));
                const __m128i g = _mm_or_si128(_mm_shuffle_epi8(a, k.gFirst), _mm_shuffle_epi8(b, k.gSecond));
                // (g << 7) + g is 129 * g. The R and B part is at most 91 * 255 = 23205, so it
                // does not saturate; the full sum may pass 32767 and is to be read as unsigned
                // from here on.
                const __m128i luma = _mm_add_epi16(_mm_maddubs_epi16(rb, yRb),
                                                   _mm_add_epi16(_mm_slli_epi16(g, 7), g));
                // A logical shift, since the sum is unsigned; white gives 56100 >> 8 = 219 and 235
                // after the offset.
                const __m128i ys = _mm_add_epi16(_mm_srli_epi16(luma, 8), lumaOffset);
                ZelVectorStore8(yTop + i * static_cast<ptrdiff_t>(pitchY) + x, _mm_packus_epi16(ys, ys));
                // Chroma sums are signed, so this shift is arithmetic. It is applied per pixel and
                // before the rows are added, which keeps the rounding of the portable loop.
                su = _mm_add_epi16(su, _mm_srai_epi16(_mm_add_epi16(_mm_maddubs_epi16(rb, uRb),
                                                                    _mm_mullo_epi16(g, uG)),
                                                      8));
                sv = _mm_add_epi16(sv, _mm_srai_epi16(_mm_add_epi16(_mm_maddubs_epi16(rb, vRb),
                                                                    _mm_mullo_epi16(g, vG)),
                                                      8));
            }
            /* Each pixel's term carries its own +128; a block adds four of them. */
            const __m128i four = _mm_slli_epi16(chromaOffset, 2);
            // The horizontal add joins neighbouring pixels, which gives the four terms of each
            // block; 4 * 128 = 512 is then added once. Leaving the offset until after the
            // per-pixel shift does not change the result, as it is a whole number there.
            const __m128i bu = _mm_add_epi16(_mm_hadd_epi16(su, su), four),
                          bv = _mm_add_epi16(_mm_hadd_epi16(sv, sv), four);
            const __m128i us = _mm_srai_epi16(_mm_add_epi16(bu, two), 2), vs = _mm_srai_epi16(_mm_add_epi16(bv, two), 2);
            ZelVectorStore4(u + static_cast<ptrdiff_t>(row >> 1) * pitchU + (x >> 1), _mm_packus_epi16(us, us));
            ZelVectorStore4(v + static_cast<ptrdiff_t>(row >> 1) * pitchV + (x >> 1), _mm_packus_epi16(vs, vs));
        }
    }
    // As in the SSE2 form, this must run after the vector loop, for the sake of the odd corner.
    ThreeByteToI420_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, rIndex, bIndex,
                     vectorWidth, vectorWidth >> 1);
}

/* Shuffles that turn 8 pixels of 3 bytes, read as 16 bytes at offsets 0 and 8, into byte pairs of
   two channels (byte positions i and j of a pixel); pixels 0 to 4 come from the first read. */
struct PairShuffles_
{
    __m128i first, second;
};

SSSE3_ PairShuffles_ PairShufflesFor_(uint32_t i, uint32_t j)
{
    // Works like ThreeByteShufflesFor_, but fills both bytes of each pair with channels: i goes in
    // the low byte and j in the high byte.
    alignas(16) int8_t t[2][16];
    memset(t, -1, sizeof(t));
    for (int p = 0; p < 8; ++p)
    {
        const int table = p < 5 ? 0 : 1;
        const int base = p < 5 ? 3 * p : 3 * p - 8;
        t[table][2 * p] = static_cast<int8_t>(base + i);
        t[table][2 * p + 1] = static_cast<int8_t>(base + j);
    }
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(t[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(t[1]))};
}

AVX2_ inline __m256i PairWeights256_(int32_t a, int32_t b)
{
    // a weighs the low byte of a pair and b the high byte; the mask keeps a negative a from
    // spilling into b.
    return _mm256_set1_epi16(static_cast<int16_t>((a & 0xFF) | (b & 0xFF) << 8));
}

/* 16 pixels of each row of a whole row pair a step, each 128-bit half on 8 of them. R and B each
   come paired with G, and G's weight is split between the two byte multiply-adds so that each stays
   within 16 bits: luma 66 R + 40 G and 25 B + 89 G (their unsigned sum at most 56100), chroma within
   +-28560. Everything else goes through the portable loops as in the SSE2 form. */
AVX2_ void ThreeByteToI420Avx2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                 int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                 uint32_t height, uint32_t bottomUp, uint32_t rIndex, uint32_t bIndex)
{
    // Green is paired with both red and blue, so each pixel byte is covered by two multiply-adds
    // and no separate multiply for green is needed.
    const PairShuffles_ rg = PairShufflesFor_(rIndex, 1), bg = PairShufflesFor_(bIndex, 1);
    const __m256i rgFirst = _mm256_broadcastsi128_si256(rg.first), rgSecond = _mm256_broadcastsi128_si256(rg.second);
    const __m256i bgFirst = _mm256_broadcastsi128_si256(bg.first), bgSecond = _mm256_broadcastsi128_si256(bg.second);
    // 129 does not fit a signed byte, so green's weight is split as 40 + 89. The two sums reach at
    // most 106 * 255 = 27030 and 114 * 255 = 29070, both below 32767.
    const __m256i yRg = PairWeights256_(66, 40), yBg = PairWeights256_(25, 89);
    // Green's -74 is split as -37 and -37, and the -94 of V in the next line as -47 and -47.
    const __m256i uRg = PairWeights256_(-38, -37), uBg = PairWeights256_(112, -37);
    const __m256i vRg = PairWeights256_(112, -47), vBg = PairWeights256_(-18, -47);
    /* 16 << 8 before the shift is 16 after it: the sum stays below 65536. */
    const __m256i lumaOffset = _mm256_set1_epi16(16 << 8), blockOffset = _mm256_set1_epi16(4 * 128 + 2);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const uint32_t vectorWidth = width & ~15u;
    for (uint32_t row = 0; row + 1 < height; row += 2)
    {
        const uint8_t* rows[2] = {SourceRow_(src, srcPitch, height, row, bottomUp),
                                  SourceRow_(src, srcPitch, height, row + 1, bottomUp)};
        uint8_t* yTop = y + static_cast<ptrdiff_t>(row) * pitchY;
        for (uint32_t x = 0; x < vectorWidth; x += 16)
        {
            __m256i su = _mm256_setzero_si256(), sv = _mm256_setzero_si256();
            for (int i = 0; i < 2; ++i)
            {
                const uint8_t* p = rows[i] + 3 * x;
                // The low half holds pixels 0 to 7 and the high half 8 to 15, which start 24 bytes
                // later. The last load ends at byte 47, so exactly the 48 bytes of the step's 16
                // pixels are read.
                const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(ZelVectorLoad16(p)),
                                                          ZelVectorLoad16(p + 24), 1);
                const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(ZelVectorLoad16(p + 8)),
                                                          ZelVectorLoad16(p + 32), 1);
                const __m256i rgs = _mm256_or_si256(_mm256_shuffle_epi8(a, rgFirst), _mm256_shuffle_epi8(b, rgSecond));
                const __m256i bgs = _mm256_or_si256(_mm256_shuffle_epi8(a, bgFirst), _mm256_shuffle_epi8(b, bgSecond));
                const __m256i luma = _mm256_add_epi16(_mm256_maddubs_epi16(rgs, yRg), _mm256_maddubs_epi16(bgs, yBg));
                const __m256i ys = _mm256_srli_epi16(_mm256_add_epi16(luma, lumaOffset), 8);
                // Each half was packed with itself, so the wanted bytes are in 64-bit parts 0 and
                // 2; selector 0x08 brings these two together at the bottom.
                const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(ys, ys), 0x08);
                ZelVectorStore16(yTop + i * static_cast<ptrdiff_t>(pitchY) + x, _mm256_castsi256_si128(packed));
                su = _mm256_add_epi16(su, _mm256_srai_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rgs, uRg),
                                                                             _mm256_maddubs_epi16(bgs, uBg)),
                                                            8));
                sv = _mm256_add_epi16(sv, _mm256_srai_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(rgs, vRg),
                                                                             _mm256_maddubs_epi16(bgs, vBg)),
                                                            8));
            }
            /* Block sums of the terms (each +128 of its own), rounded and divided by four: U and V of
               blocks 0-3 in the low half, 4-7 in the high half, then gathered U first. */
            const __m256i blocks = _mm256_srai_epi16(_mm256_add_epi16(_mm256_hadd_epi16(su, sv), blockOffset), 2);
            // The 4-byte groups after packing are U 0-3 and V 0-3 in the low half, U 4-7 and V 4-7
            // in the high half. Taking groups 0, 4, 1, 5 puts the eight U samples in the low 8
            // bytes and the eight V samples in the next 8.
            const __m128i uv =
                _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_packus_epi16(blocks, blocks), order));
            ZelVectorStore8(u + static_cast<ptrdiff_t>(row >> 1) * pitchU + (x >> 1), uv);
            ZelVectorStore8(v + static_cast<ptrdiff_t>(row >> 1) * pitchV + (x >> 1), _mm_srli_si128(uv, 8));
        }
    }
    // Converts what the 16-pixel steps left: up to 15 columns, an unpaired row and the odd corner.
    ThreeByteToI420_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, rIndex, bIndex,
                     vectorWidth, vectorWidth >> 1);
}

void RawToI420Avx2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                     const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    ThreeByteToI420Avx2i_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 0, 2);
}

void Bgr24ToI420Avx2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                       const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    ThreeByteToI420Avx2i_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 2, 0);
}

void RawToI420Ssse3i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                      const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    ThreeByteToI420Ssse3i_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 0, 2);
}

void Bgr24ToI420Ssse3i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                        const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height,
                        uint32_t bottomUp)
{
    ThreeByteToI420Ssse3i_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 2, 0);
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_COLOUR)

void ZelARGBToI420General_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                           const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp,
                           uint32_t rIndex, uint32_t gIndex, uint32_t bIndex)
{
    // The masks keep each channel index inside the 4-byte pixel, so an index of 5 reads byte 1.
    // The alpha position of 0 is a filler, since reading a picture does not use it.
    FourByteToI420_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp,
                    Layout_{rIndex & 3u, gIndex & 3u, bIndex & 3u, 0}, k601_);
}

void ZelBGRAToI420WithMatrix_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                              const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height,
                              uint32_t bottomUp, const int32_t* matrix)
{
    // The matrix is read as three rows for Y, U and V, each in the order R, G, B and scaled by
    // 256. The offsets 16 and 128 are added as usual and are not part of the matrix. Results are
    // not clipped, so the weights must keep them within a byte.
    const Weights_ k = {{matrix[0], matrix[1], matrix[2]}, {matrix[3], matrix[4], matrix[5]},
                        {matrix[6], matrix[7], matrix[8]}, 8};
    FourByteToI420_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, kBgra_, k);
}

void ZelARGBToI444General_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                           const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp,
                           uint32_t rIndex, uint32_t gIndex, uint32_t bIndex)
{
    // Full-size chroma with the BT.601 weights; the index masks work as in ZelARGBToI420General_.
    FourByteToI444_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp,
                    Layout_{rIndex & 3u, gIndex & 3u, bIndex & 3u, 0}, k601_);
}

void ZelBGRAToI444_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                    const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    FourByteToI444_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, kBgra_, k601_);
}

void ZelBGRAToI444UsingBT709_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                              const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    FourByteToI444_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, kBgra_, k709_);
}

void ZelI420ToBGRAGeneral_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                           int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,
                           const int32_t* matrix, int32_t ditherLevel)
{
    // The matrix must point to nine values, as YuvMatrix_ reads them for each pixel. As with the
    // other I420 sources, an odd last column or row is not written.
    YuvToPacked_<YuvMatrix_>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, ditherLevel, kBgra_,
                             matrix, 1);
}

void ZelI444ToBGRA_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                    int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,
                    int32_t ditherLevel)
{
    // A chroma shift of 0 gives each pixel its own U and V, so odd widths and heights are
    // converted in full.
    YuvToPacked_<Yuv601_>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, ditherLevel, kBgra_, NULL, 0);
}

void ZelI444ToBGRAUsingBT709_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                              int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,
                              int32_t ditherLevel)
{
    YuvToPacked_<Yuv709_>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, ditherLevel, kBgra_, NULL, 0);
}

void ZelBYR1ToI420_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                    const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    // Widened before multiplying, so that the product is formed in size_t and not in 32 bits. An
    // empty picture returns before anything is allocated, which also keeps BayerAt_ from clamping
    // to a size of 0.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    if (bytes == 0)
        return;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    uint8_t* bgra = static_cast<uint8_t*>(ZelAllocatorAllocate(allocator, bytes));
    // On failure the planes stay as they were. The function returns nothing, so the log entry is
    // the only sign of it.
    if (bgra == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelVideoCommonGetLogCategory(), "no memory for a %ux%u demosaic picture", width,
                height);
        return;
    }
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t x = 0; x < width; ++x)
        {
            // Reads relative to the current pixel; the position is widened to signed 64 bits
            // first, so that column 0 minus 1 is -1 and gets clamped.
            auto at = [&](int64_t dx, int64_t dy) {
                return static_cast<int32_t>(BayerAt_(src, srcPitch, width, height, int64_t{x} + dx, int64_t{row} + dy));
            };
            const int32_t self = at(0, 0);
            // Means of four are rounded down: 10, 20, 30 and 41 sum to 101 and give 25.
            const int32_t cross = (at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1)) >> 2;
            const int32_t diagonal = (at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1)) >> 2;
            const int32_t across = (at(-1, 0) + at(1, 0)) >> 1, upDown = (at(0, -1) + at(0, 1)) >> 1;
            int32_t r, g, b;
            // The parity of column and row tells which colour the site sampled: both even is blue,
            // both odd is red, the rest green. At a blue or red site, green comes from the four
            // direct neighbours and the opposite colour from the diagonals. At a green site on an
            // even row, blue lies to the sides and red above and below; on an odd row it is the
            // reverse.
            const bool evenX = (x & 1) == 0, evenY = (row & 1) == 0;
            if (evenX && evenY)
                b = self, g = cross, r = diagonal;
            else if (!evenX && !evenY)
                r = self, g = cross, b = diagonal;
            else if (evenY)
                g = self, b = across, r = upDown;
            else
                g = self, r = across, b = upDown;
            // Written in stored row order without flipping, because the colour of a site depends
            // on the parity of its stored row. bottomUp is left to the final conversion.
            uint8_t* p = bgra + (static_cast<size_t>(row) * width + x) * 4;
            p[0] = static_cast<uint8_t>(b);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(r);
            p[3] = 255;
        }
    // The temporary picture has no padding, so its pitch is 4 * width. This call must finish
    // before the buffer is given back; the size passed on release is the one that was allocated.
    ZelBGRAToI420_(y, pitchY, u, pitchU, v, pitchV, bgra, static_cast<int32_t>(4 * width), width, height, bottomUp);
    ZelAllocatorDeallocate(allocator, bgra, bytes);
}
