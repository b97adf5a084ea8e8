/*
 * Converts video pictures between packed 4:2:2, M420 or semi-planar layouts and three-plane I420,
 * with optional clockwise rotation on the way in and optional dither on the way out. Portable
 * loops set the exact result, and the SSE2, SSSE3 and AVX2 forms must reproduce it bit for bit. A
 * vector form converts as many whole blocks as fit, then finishes the picture with the portable
 * loops or with scalar loops of its own. Packed writers draw their dither starts once per picture
 * and share them between both stages, so the noise has no seam. Sources may be stored bottom-up,
 * which is handled by reversing the order in which rows are read.
 */
#include "Zel/Video/Common/ZelVideoPackedYuvKernels.h"

#include "Zel/Video/Common/ZelVideoDitherNoise.h"
#include "Zel/Video/Common/ZelVideoKernelVectors.h"

#include <immintrin.h>
#include <tmmintrin.h>

#include <stddef.h>
#include <stdint.h>

namespace
{

// Saturates to the byte range, so a dithered sample of -3 becomes 0 and one of 260 becomes 255
// instead of wrapping round.
inline uint8_t Clip_(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/* Where a sample (x, y) of a w x h plane lands after a clockwise rotation; any angle other than 0, 90
   and 180 counts as 270. */
struct Placer_
{
    // Start of the destination plane, not of the rotated picture's first source sample.
    uint8_t* plane;
    int32_t pitch;
    // Size of the plane before rotation. At 90 and 270 degrees the destination is h samples wide
    // and w rows tall, so its pitch has to cover h samples.
    uint32_t w, h;
    int32_t angle;

    // Maps one source sample to its rotated place. In a 4 x 2 plane, sample (1, 0) goes to column
    // 1, row 1 at 90 degrees, to column 2, row 1 at 180, and to column 0, row 2 at 270.
    void Put(uint32_t x, uint32_t y, uint8_t value) const
    {
        uint32_t col, row;
        switch (angle)
        {
        case 0: col = x, row = y; break;
        case 90: col = h - 1 - y, row = x; break;
        case 180: col = w - 1 - x, row = h - 1 - y; break;
        default: col = y, row = w - 1 - x; break;
        }
        // The row is made signed before the multiplication. As a 32-bit unsigned product, a
        // negative pitch or a large plane would wrap and address the wrong row.
        plane[static_cast<ptrdiff_t>(row) * pitch + col] = value;
    }
};

/* Byte offsets of Y0, U, Y1, V inside a 4:2:2 group, and the sample mappings of the layout. */
struct Packed_
{
    // In a UYVY group the bytes run U, Y0, V, Y1, which gives the offsets 1, 0, 3, 2 of kUyvy_ in
    // this field order.
    uint32_t y0, u, y1, v;
    bool yuv2;
};
constexpr Packed_ kYuy2_ = {0, 1, 2, 3, false};
constexpr Packed_ kUyvy_ = {1, 0, 3, 2, false};
constexpr Packed_ kYuv2_ = {0, 1, 2, 3, true};

// For yuv2, full-range luma is squeezed into 16 to 235: 0 gives 16, and 255 gives 56100 >> 8 =
// 219, plus 16 = 235. The result fits a byte, so callers need no clipping.
inline int32_t Luma_(const Packed_& k, uint8_t s)
{
    return k.yuv2 ? ((s * 220) >> 8) + 16 : s;
}
// For yuv2, chroma is a signed byte around 0 and is moved to an unsigned one around 128. 127 gives
// 14351 >> 7 = 112 and so 240; -128 gives -113 and so 15. The shift rounds towards minus infinity,
// which the vector form repeats.
inline int32_t Chroma_(const Packed_& k, uint8_t s)
{
    return k.yuv2 ? ((static_cast<int8_t>(s) * 113) >> 7) + 128 : s;
}

/* The plain conversion of rows [rowFrom, rowTo) (rowFrom even) and pixel pairs from groupFrom on, each
   sample handed to a placer: angle 0 is the plain layout. */
void PackedToI420_(const Placer_& py, const Placer_& pu, const Placer_& pv, const uint8_t* src,
                   int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp, const Packed_& k,
                   uint32_t rowFrom = 0, uint32_t rowTo = UINT32_MAX, uint32_t groupFrom = 0)
{
    // Only the low byte of the flag counts, so 0x100 still means top-down. The other converters
    // here test it the same way.
    const bool up = (bottomUp & 0xFFu) != 0;
    // src points at the first row in memory in both orders. For a bottom-up picture of 5 rows, row
    // 0 is read from memory row 4, so row pairs are formed from the displayed top and the unpaired
    // row is memory row 0.
    auto row = [&](uint32_t r) { return src + static_cast<ptrdiff_t>(up ? height - 1 - r : r) * srcPitch; };
    // One group is two pixels in four bytes. With an odd width the last column belongs to no group
    // and is not written.
    const uint32_t groups = width >> 1;
    // Each turn makes two luma rows and one chroma row. rowFrom has to be even because the chroma
    // row is r >> 1 and the pairing would otherwise shift by one row.
    for (uint32_t r = rowFrom; r < height && r < rowTo; r += 2)
    {
        const uint8_t* top = row(r);
        const bool pair = r + 1 < height;
        // With an odd height the last row has no partner. Pointing bottom at the same row keeps
        // the pointer valid, and the pair flag keeps a luma row from being written past the plane.
        const uint8_t* bottom = pair ? row(r + 1) : top;
        for (uint32_t g = groupFrom; g < groups; ++g)
        {
            const uint8_t* a = top + 4 * g;
            const uint8_t* b = bottom + 4 * g;
            py.Put(2 * g, r, static_cast<uint8_t>(Luma_(k, a[k.y0])));
            py.Put(2 * g + 1, r, static_cast<uint8_t>(Luma_(k, a[k.y1])));
            int32_t cu = Chroma_(k, a[k.u]), cv = Chroma_(k, a[k.v]);
            if (pair)
            {
                py.Put(2 * g, r + 1, static_cast<uint8_t>(Luma_(k, b[k.y0])));
                py.Put(2 * g + 1, r + 1, static_cast<uint8_t>(Luma_(k, b[k.y1])));
                // Vertical average that rounds halves up: 100 and 103 give 102. This is the
                // rounding of _mm_avg_epu8, which the YUY2 and UYVY vector forms depend on. For
                // yuv2 both values are already scaled here, and that order affects the result.
                cu = (cu + Chroma_(k, b[k.u]) + 1) >> 1;
                cv = (cv + Chroma_(k, b[k.v]) + 1) >> 1;
            }
            pu.Put(g, r >> 1, static_cast<uint8_t>(cu));
            pv.Put(g, r >> 1, static_cast<uint8_t>(cv));
        }
    }
}

// Builds the three placers for a whole picture. With angle 0 it is also the finishing step of the
// unrotated vector forms, which pass pointers and a width already moved past the blocks they
// converted.
void PackedToI420Rotated_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                          const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp,
                          int32_t angle, const Packed_& k)
{
    if (angle != 0 && angle != 90 && angle != 180)
        angle = 270;
    // Chroma height rounds up so that an unpaired last row still gets chroma: 5 rows give 3 chroma
    // rows. The chroma placers need these sizes of their own, since mirrored positions are counted
    // back from the plane's far edge.
    const uint32_t cw = width >> 1, ch = (height + 1) >> 1;
    PackedToI420_(Placer_{y, pitchY, width, height, angle}, Placer_{u, pitchU, cw, ch, angle},
                  Placer_{v, pitchV, cw, ch, angle}, src, srcPitch, width, height, bottomUp, k);
}

#define PACKED_TO_I420_(name, layout)                                                                                \
    void name(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV, const uint8_t* src, \
              int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)                                  \
    {                                                                                                                \
        PackedToI420Rotated_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, 0, layout);    \
    }
#define PACKED_TO_I420_ROTATION_(name, layout)                                                                       \
    void name(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV, const uint8_t* src, \
              int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp, int32_t angle)                   \
    {                                                                                                                \
        PackedToI420Rotated_(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height, bottomUp, angle,         \
                             layout);                                                                                \
    }
PACKED_TO_I420_(Yuy2ToI420C_, kYuy2_)
PACKED_TO_I420_(UyvyToI420C_, kUyvy_)
PACKED_TO_I420_(Yuv2ToI420C_, kYuv2_)
PACKED_TO_I420_ROTATION_(Yuy2ToI420RotationC_, kYuy2_)
PACKED_TO_I420_ROTATION_(UyvyToI420RotationC_, kUyvy_)

void M420ToI420C_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                  const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp)
{
    // A group is two luma rows followed by one row of U, V pairs, each width bytes long with no
    // gap. srcPitch is therefore the step from one group to the next, not from one row to the
    // next. An odd last picture row belongs to no group and is not written.
    const uint32_t groups = height >> 1;
    const bool up = (bottomUp & 0xFFu) != 0;
    for (uint32_t k = 0; k < groups; ++k)
    {
        /* A bottom-up source stores its groups, and the two luma rows of each, in reverse order. */
        const uint8_t* group = src + static_cast<ptrdiff_t>(up ? groups - 1 - k : k) * srcPitch;
        // With a width of 320, a bottom-up group gives its first output row from byte 320 and its
        // second from byte 0. The chroma run stays at byte 640 in both orders.
        const uint8_t* first = group + (up ? width : 0);
        const uint8_t* second = group + (up ? 0 : width);
        const uint8_t* chroma = group + 2 * static_cast<size_t>(width);
        uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * k) * pitchY;
        for (uint32_t x = 0; x < width; ++x)
        {
            y0[x] = first[x];
            // The pitch is widened before x is added. Added to an unsigned 32-bit x, a negative
            // pitch would turn into a large positive offset on a 64-bit platform.
            y0[static_cast<ptrdiff_t>(pitchY) + x] = second[x];
        }
        for (uint32_t g = 0; g < (width >> 1); ++g)
        {
            u[static_cast<ptrdiff_t>(k) * pitchU + g] = chroma[2 * g];
            v[static_cast<ptrdiff_t>(k) * pitchV + g] = chroma[2 * g + 1];
        }
    }
}

/* Dither starts of the packed writers: twelve random bytes, drawn only for a level of 1 to 3. */
struct PackedStarts_
{
    // Start positions in the noise table for Y, U and V, in that order.
    uint32_t v[3];
};

// Each call draws new random bytes, so a writer calls it once per picture and hands the result on.
// For other levels the starts stay 0 and no random bytes are used up.
PackedStarts_ DrawPackedStarts_(int32_t level)
{
    PackedStarts_ start = {{0, 0, 0}};
    if (level >= 1 && level <= 3)
        for (uint32_t& s : start.v)
        {
            uint8_t b[4] = {};
            ZelVideoDitherGetBytes(b, 4);
            // The bytes are joined lowest first, independent of the processor's byte order. The
            // mask then clears the low three bits, so a start is a multiple of 8 no greater than
            // 16376. Bytes 0x12, 0x34, 0x56, 0x78 give 0x78563412 and, after the mask, 0x3410. The
            // vector forms fetch noise in blocks of eight from such positions.
            s = (static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                 static_cast<uint32_t>(b[3]) << 24) &
                0x3FF8u;
        }
    return start;
}

/* Pixel pairs from `fromGroup` on. */
void I420ToPackedGroups_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                         int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,
                         int32_t level, const Packed_& k, const PackedStarts_& starts, uint32_t fromGroup)
{
    // The dither shifts are made for levels 1 to 3 only; any other level copies the samples
    // unchanged.
    const bool dither = level >= 1 && level <= 3;
    const uint32_t* start = starts.v;
    // The noise step from row to row is the plane width rounded up to a multiple of 8, so each row
    // starts on a block of eight as the starts do. A width of 50 gives a step of 56 for luma and,
    // from 25 chroma samples, 32 for chroma.
    const uint32_t groups = width >> 1, s = (width + 7) & ~7u, sc = (groups + 7) & ~7u;
    // Rows are written in pairs that share a chroma row, so an odd last row is left untouched. The
    // readers of packed layouts differ here: they do convert an odd last row.
    for (uint32_t r = 0; r < (height & ~1u); ++r)
    {
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(r) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(r >> 1) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(r >> 1) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        // A fromGroup equal to the number of groups makes this loop do nothing, which is the case
        // when a vector form has covered the full row.
        for (uint32_t g = fromGroup; g < groups; ++g)
        {
            int32_t y0 = yRow[2 * g], y1 = yRow[2 * g + 1], cu = uRow[g], cv = vRow[g];
            if (dither)
            {
                y0 = Clip_(y0 + ZelVideoDitherLuma(ZelVideoDitherNoiseAt(start[0] + r * s + 2 * g), level));
                y1 = Clip_(y1 + ZelVideoDitherLuma(ZelVideoDitherNoiseAt(start[0] + r * s + 2 * g + 1), level));
                // The chroma noise index uses r >> 1, so both rows of a pair carry the same
                // dithered U and V. Using r would give the two rows different chroma from one
                // source sample.
                cu = Clip_(cu + ZelVideoDitherChroma(ZelVideoDitherNoiseAt(start[1] + (r >> 1) * sc + g), level));
                cv = Clip_(cv + ZelVideoDitherChroma(ZelVideoDitherNoiseAt(start[2] + (r >> 1) * sc + g), level));
            }
            uint8_t* p = out + 4 * g;
            p[k.y0] = static_cast<uint8_t>(y0);
            p[k.y1] = static_cast<uint8_t>(y1);
            p[k.u] = static_cast<uint8_t>(cu);
            p[k.v] = static_cast<uint8_t>(cv);
        }
    }
}

void I420ToPacked_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                   int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,
                   int32_t level, const Packed_& k)
{
    I420ToPackedGroups_(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, level, k,
                        DrawPackedStarts_(level), 0);
}

void I420ToYuy2C_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v, int32_t pitchV,
                  uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height, int32_t ditherLevel)
{
    I420ToPacked_(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, ditherLevel, kYuy2_);
}

void I420ToUyvyC_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v, int32_t pitchV,
                  uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height, int32_t ditherLevel)
{
    I420ToPacked_(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, ditherLevel, kUyvy_);
}

// Handles both chroma orders, with or without rotation, for sources whose luma and chroma planes
// share one pitch. The chroma height is rounded down here, so an odd last row has luma but no
// chroma of its own.
void SemiPlanar_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                 const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch, uint32_t width, uint32_t height,
                 uint32_t bottomUp, bool rotate, int32_t angle, bool swap)
{
    if ((bottomUp & 0xFFu) != 0)
    {
        // A bottom-up source is read by starting at its last row and stepping backwards. For 480
        // rows with a pitch of 640, luma starts 479 * 640 = 306560 bytes in, and chroma starts at
        // its row 239. Both pointers have to move before the pitch changes sign.
        srcY += static_cast<ptrdiff_t>(height - 1) * srcPitch;
        srcUV += static_cast<ptrdiff_t>((height >> 1) - 1) * srcPitch;
        srcPitch = -srcPitch;
    }
    // a takes the first byte of each chroma pair and b the second. NV21 stores V first, so the
    // destinations trade places, and their pitches must trade with them because U and V may have
    // different ones.
    uint8_t* a = swap ? v : u;
    uint8_t* b = swap ? u : v;
    const int32_t pa = swap ? pitchV : pitchU, pb = swap ? pitchU : pitchV;
    if (rotate)
    {
        // The angle is passed on as given; unlike the packed converters, this function does not
        // turn other values into 270.
        ZelPlanarRotation_(srcY, srcPitch, y, pitchY, width, height, angle);
        ZelPlanarUVDeinterlaceRotation_(srcUV, srcPitch, a, pa, b, pb, width >> 1, height >> 1, angle);
    }
    else
    {
        ZelCopyWxH_(srcY, srcPitch, y, pitchY, width, height);
        ZelPlanarUVDeinterlace_(srcUV, srcPitch, a, pa, b, pb, width >> 1, height >> 1);
    }
}

/* SIMD forms. */
#define SSE2_ __attribute__((target("sse2")))
// A function with a target attribute may use that instruction set even when the rest of the
// program is built without it. It must therefore run only on processors that have the feature.
#define SSSE3_ __attribute__((target("ssse3")))
/* The bodies shared by forms of several instruction sets carry no target of their own: they inline
   into each form and take its target, so that a form never runs instructions its feature lacks. */
#define SHARED_ __attribute__((always_inline)) inline

// Lane counterpart of Clip_ for signed 16-bit values, so a dithered vector sample saturates
// exactly where the portable one does.
SSE2_ inline __m128i Clamp255_(__m128i v)
{
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

/* Eight samples plus their dither noise, as bytes in the low half. */
SSE2_ inline __m128i Dithered8_(const uint8_t* p, uint32_t index, int32_t level, bool chroma)
{
    // Samples are widened first because adding signed noise to bytes would wrap. index has to be
    // the position the portable loop would use for the first of the eight samples.
    const __m128i v =
        Clamp255_(_mm_add_epi16(ZelVectorLoad8Words(p), ZelVectorDitherNoise8(index, level, chroma)));
    // Packing v with itself fills both halves with the same bytes; callers use only the low one.
    return _mm_packus_epi16(v, v);
}

/* 16 pixels of a row a step, with the same dither starts as the portable loop that finishes the row. */
template <bool uyvy>
SSE2_ void I420ToPackedSse2i_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU,
                              const uint8_t* v, int32_t pitchV, uint8_t* dst, int32_t dstPitch,
                              uint32_t width, uint32_t height, int32_t level)
{
    // Drawn once and used by both the vector loop and the portable finish. A second draw would
    // give the last pixels of each row a different noise pattern.
    const PackedStarts_ starts = DrawPackedStarts_(level);
    const bool dither = level >= 1 && level <= 3;
    // For a width of 50 there are 25 groups, of which 24 go through the vector loop and one
    // through the portable loop. The noise steps s and sc are computed from the full width, just
    // as in I420ToPackedGroups_, and have to stay the same in both places.
    const uint32_t vectorGroups = (width >> 1) & ~7u, s = (width + 7) & ~7u, sc = ((width >> 1) + 7) & ~7u;
    for (uint32_t r = 0; r < (height & ~1u); ++r)
    {
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(r) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(r >> 1) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(r >> 1) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        for (uint32_t g = 0; g < vectorGroups; g += 8)
        {
            __m128i ys, us, vs;
            if (dither)
            {
                // The same index formulas as in the portable loop, with the common chroma part
                // kept apart from the U and V starts. The terms are multiples of 8, so each fetch
                // of eight values begins on a block boundary.
                const uint32_t at = starts.v[0] + r * s + 2 * g, atC = (r >> 1) * sc + g;
                ys = _mm_unpacklo_epi64(Dithered8_(yRow + 2 * g, at, level, false),
                                        Dithered8_(yRow + 2 * g + 8, at + 8, level, false));
                us = Dithered8_(uRow + g, starts.v[1] + atC, level, true);
                vs = Dithered8_(vRow + g, starts.v[2] + atC, level, true);
            }
            else
            {
                ys = ZelVectorLoad16(yRow + 2 * g);
                us = ZelVectorLoad8(uRow + g);
                vs = ZelVectorLoad8(vRow + g);
            }
            // U and V alternate here, and interleaving them with luma gives Y0, U, Y1, V. Putting
            // chroma first in that second step gives U, Y0, V, Y1. The low half makes pixels 0 to
            // 7 and the high half pixels 8 to 15.
            const __m128i uv = _mm_unpacklo_epi8(us, vs);
            ZelVectorStore16(out + 4 * g, uyvy ? _mm_unpacklo_epi8(uv, ys) : _mm_unpacklo_epi8(ys, uv));
            ZelVectorStore16(out + 4 * g + 16, uyvy ? _mm_unpackhi_epi8(uv, ys) : _mm_unpackhi_epi8(ys, uv));
        }
    }
    // Covers the groups to the right of the vector blocks in each row, or whole rows when the
    // picture is narrower than 16 pixels.
    I420ToPackedGroups_(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, level,
                        uyvy ? kUyvy_ : kYuy2_, starts, vectorGroups);
}

#define I420_TO_PACKED_SSE2I_(name, uyvy)                                                                    \
    void name(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,          \
              int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,               \
              int32_t ditherLevel)                                                                           \
    {                                                                                                        \
        I420ToPackedSse2i_<uyvy>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height,              \
                                 ditherLevel);                                                               \
    }
I420_TO_PACKED_SSE2I_(I420ToYuy2Sse2i_, false)
I420_TO_PACKED_SSE2I_(I420ToUyvySse2i_, true)

/* 32 pixels of a row a step. Dithered pictures take the SSE2 form, whose draws they share. */
template <bool uyvy>
__attribute__((target("avx2"))) void I420ToPackedAvx2i_(const uint8_t* y, int32_t pitchY, const uint8_t* u,
                                                        int32_t pitchU, const uint8_t* v, int32_t pitchV,
                                                        uint8_t* dst, int32_t dstPitch, uint32_t width,
                                                        uint32_t height, int32_t level)
{
    // Returning before any draw matters: the SSE2 form draws the starts itself, so one picture
    // uses one set of random bytes whichever form runs.
    if (level >= 1 && level <= 3)
    {
        I420ToPackedSse2i_<uyvy>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, level);
        return;
    }
    // A step is 16 groups, so a width of 50 leaves 9 of its 25 groups to the portable loop.
    const uint32_t vectorGroups = (width >> 1) & ~15u;
    for (uint32_t r = 0; r < (height & ~1u); ++r)
    {
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(r) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(r >> 1) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(r >> 1) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        for (uint32_t g = 0; g < vectorGroups; g += 16)
        {
            const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yRow + 2 * g));
            const __m128i us = ZelVectorLoad16(uRow + g), vs = ZelVectorLoad16(vRow + g);
            /* Chroma pairs of groups 0-7 in the low half and 8-15 in the high half, beside their luma. */
            const __m256i uv = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(us, vs)),
                                                       _mm_unpackhi_epi8(us, vs), 1);
            // AVX2 interleaves inside each 128-bit lane, not across the register. first therefore
            // holds pixels 0-7 and 16-23, and second holds 8-15 and 24-31.
            const __m256i first = uyvy ? _mm256_unpacklo_epi8(uv, ys) : _mm256_unpacklo_epi8(ys, uv);
            const __m256i second = uyvy ? _mm256_unpackhi_epi8(uv, ys) : _mm256_unpackhi_epi8(ys, uv);
            // Restores pixel order: 0x20 joins the two low lanes into pixels 0-15, and 0x31 below
            // joins the two high lanes into pixels 16-31. Storing first and second directly would
            // swap pixels 8-15 with 16-23.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g), _mm256_permute2x128_si256(first, second, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * g + 32),
                                _mm256_permute2x128_si256(first, second, 0x31));
        }
    }
    // Reached only when no dither applies, so this call returns zero starts without drawing random
    // bytes.
    I420ToPackedGroups_(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height, level,
                        uyvy ? kUyvy_ : kYuy2_, DrawPackedStarts_(level), vectorGroups);
}

#define I420_TO_PACKED_AVX2I_(name, uyvy)                                                                    \
    void name(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,          \
              int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height,               \
              int32_t ditherLevel)                                                                           \
    {                                                                                                        \
        I420ToPackedAvx2i_<uyvy>(y, pitchY, u, pitchU, v, pitchV, dst, dstPitch, width, height,              \
                                 ditherLevel);                                                               \
    }
I420_TO_PACKED_AVX2I_(I420ToYuy2Avx2i_, false)
I420_TO_PACKED_AVX2I_(I420ToUyvyAvx2i_, true)

/* How a form splits 16 packed bytes (8 pixels) into 8 luma bytes (low half) and 8 chroma bytes
   (high half): masks and packs, or one byte shuffle. */
enum class Split_
{
    // Needs only SSE2, while Shuffle needs the byte shuffle of SSSE3. The results are the same.
    Masks,
    Shuffle,
};

/* Even bytes to the low half, odd bytes to the high half. */
SSSE3_ inline __m128i Deal_(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
}

// Sorts 32 bytes into 16 even-placed and 16 odd-placed ones, those of a before those of b.
SSE2_ inline void Split16_(__m128i a, __m128i b, __m128i* evens, __m128i* odds)
{
    // Packing saturates signed words, so the upper byte has to be cleared first: 0x1234 would
    // otherwise pack to 255 instead of 0x34. The odd bytes come down with a logical shift for the
    // same reason, because a sign-extended byte of 0x80 or more would pack to 0.
    const __m128i mask = _mm_set1_epi16(0x00FF);
    *evens = _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask));
    *odds = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
}

/* U, V, U, V... bytes into 8 U and 8 V bytes. */
template <Split_ split>
SHARED_ void SplitChroma_(__m128i c, __m128i* us, __m128i* vs)
{
    // The branch not chosen is discarded at compile time. An ordinary if would leave the SSSE3
    // shuffle in the body that is inlined into SSE2 forms.
    if constexpr (split == Split_::Shuffle)
    {
        // The high half of *us still holds the V bytes here, whereas the mask variant leaves
        // zeros. Callers may rely only on the low 8 bytes of either output.
        const __m128i d = Deal_(c);
        *us = d;
        *vs = _mm_unpackhi_epi64(d, d);
        return;
    }
    const __m128i mask = _mm_set1_epi16(0x00FF);
    *us = _mm_packus_epi16(_mm_and_si128(c, mask), _mm_setzero_si128());
    *vs = _mm_packus_epi16(_mm_srli_epi16(c, 8), _mm_setzero_si128());
}

/* Luma and chroma bytes of 16 pixels of one row. */
template <Split_ split, bool uyvy>
SHARED_ void Load16Pixels_(const uint8_t* p, __m128i* luma, __m128i* chroma)
{
    // Reads 32 bytes, so the caller must have 16 whole pixels left in the row.
    const __m128i a = ZelVectorLoad16(p), b = ZelVectorLoad16(p + 16);
    __m128i evens, odds;
    if constexpr (split == Split_::Shuffle)
    {
        // Each register is sorted into 8 even and 8 odd bytes; joining the low halves and then the
        // high halves gives the order that Split16_ produces.
        const __m128i da = Deal_(a), db = Deal_(b);
        evens = _mm_unpacklo_epi64(da, db);
        odds = _mm_unpackhi_epi64(da, db);
    }
    else
        Split16_(a, b, &evens, &odds);
    *luma = uyvy ? odds : evens;
    *chroma = uyvy ? evens : odds;
}

/* 16 pixels of each row of a pair a step; the pairs past the last whole step go through the portable
   loop. Forms differ only in how they split bytes. */
template <Split_ split, bool uyvy, uint32_t step>
SHARED_ void PackedToI420Vector_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                 int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                 uint32_t height, uint32_t bottomUp)
{
    const bool up = (bottomUp & 0xFFu) != 0;
    auto row = [&](uint32_t r) { return src + static_cast<ptrdiff_t>(up ? height - 1 - r : r) * srcPitch; };
    // step has to be a multiple of 8, since the loop below advances by 8 groups. A width of 100
    // has 50 groups, and both a step of 8 and one of 16 convert 48 of them here, while a width of
    // 50 gives 24 groups for 8 but only 16 for 16.
    const uint32_t vectorGroups = (width >> 1) / step * step;
    for (uint32_t r = 0; r < height; r += 2)
    {
        const uint8_t* top = row(r);
        const bool pair = r + 1 < height;
        // For an unpaired last row both loads read the same bytes. Averaging chroma with itself
        // leaves it unchanged, so only the second luma store needs a test.
        const uint8_t* bottom = pair ? row(r + 1) : top;
        uint8_t* yTop = y + static_cast<ptrdiff_t>(r) * pitchY;
        uint8_t* uRow = u + static_cast<ptrdiff_t>(r >> 1) * pitchU;
        uint8_t* vRow = v + static_cast<ptrdiff_t>(r >> 1) * pitchV;
        for (uint32_t g = 0; g < vectorGroups; g += 8)
        {
            /* A step of 16 groups is two of these. */
            __m128i lt, ct, lb, cb;
            Load16Pixels_<split, uyvy>(top + 4 * g, &lt, &ct);
            Load16Pixels_<split, uyvy>(bottom + 4 * g, &lb, &cb);
            ZelVectorStore16(yTop + 2 * g, lt);
            if (pair)
                ZelVectorStore16(yTop + pitchY + 2 * g, lb);
            __m128i us, vs;
            // Averaging before the split handles U and V in one operation. It rounds halves up, as
            // the portable loop does for these layouts.
            SplitChroma_<split>(_mm_avg_epu8(ct, cb), &us, &vs);
            ZelVectorStore8(uRow + g, us);
            ZelVectorStore8(vRow + g, vs);
        }
    }
    // Finishes the right-hand strip. For a width of 50 and a step of 8, x is 48: luma moves on by
    // 48 bytes, each chroma plane by 24 and the source by 96, leaving a width of 2. Moving the
    // pointers works because nothing is rotated, and a remaining width of 0 or 1 writes nothing.
    const uint32_t x = 2 * vectorGroups;
    PackedToI420Rotated_(y + x, pitchY, u + vectorGroups, pitchU, v + vectorGroups, pitchV, src + 2 * x,
                         srcPitch, width - x, height, bottomUp, 0, uyvy ? kUyvy_ : kYuy2_);
}

// The target attribute sits on the named function, and the shared body takes it on by being
// inlined there.
#define PACKED_TO_I420_VECTOR_(name, target, split, uyvy, step)                                              \
    target void name(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,     \
                     const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height,                  \
                     uint32_t bottomUp)                                                                      \
    {                                                                                                        \
        PackedToI420Vector_<split, uyvy, step>(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width,        \
                                               height, bottomUp);                                            \
    }
PACKED_TO_I420_VECTOR_(Yuy2ToI420Sse2i_, SSE2_, Split_::Masks, false, 8)
PACKED_TO_I420_VECTOR_(UyvyToI420Sse2i_, SSE2_, Split_::Masks, true, 8)
PACKED_TO_I420_VECTOR_(Yuy2ToI420Ssse3i_, SSSE3_, Split_::Shuffle, false, 8)
PACKED_TO_I420_VECTOR_(UyvyToI420Ssse3i_, SSSE3_, Split_::Shuffle, true, 8)
/* The SSSE3 forms take 32 pixels a step. */
PACKED_TO_I420_VECTOR_(Yuy2ToI420Ssse3_, SSSE3_, Split_::Shuffle, false, 16)
PACKED_TO_I420_VECTOR_(UyvyToI420Ssse3_, SSSE3_, Split_::Shuffle, true, 16)

SSE2_ inline __m128i Yuv2Luma_(__m128i words)
{
    // Vector counterpart of Luma_ for the even bytes. The product can exceed 32767, so the shift
    // has to be logical: 56100 >> 8 is 219, but as a signed word the same bits would give -37.
    return _mm_add_epi16(
        _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(words, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(220)), 8),
        _mm_set1_epi16(16));
}

/* Signed chroma bytes (the odd ones) scaled: (c * 113) >> 7, plus 128. */
SSE2_ inline __m128i Yuv2Chroma_(__m128i words)
{
    // Vector counterpart of Chroma_. The first arithmetic shift brings down the odd byte with its
    // sign, and products from -14464 to 14351 fit a signed word, so the second shift rounds as the
    // portable code does.
    return _mm_add_epi16(_mm_srai_epi16(_mm_mullo_epi16(_mm_srai_epi16(words, 8), _mm_set1_epi16(113)), 7),
                         _mm_set1_epi16(128));
}

/* yuv2: 8 pixels of each row a step; luma products reach 56100 (unsigned lanes), chroma products
   are signed. */
SSE2_ void Yuv2ToI420Sse2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                            int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                            uint32_t height, uint32_t bottomUp)
{
    const bool up = (bottomUp & 0xFFu) != 0;
    // A step is 4 groups, the 16 bytes of one load, and gives 8 luma and 4 samples of each chroma
    // plane per row.
    const uint32_t vectorGroups = (width >> 1) & ~3u;
    const __m128i mask = _mm_set1_epi16(0x00FF);
    for (uint32_t r = 0; r < height; r += 2)
    {
        const uint8_t* top = src + static_cast<ptrdiff_t>(up ? height - 1 - r : r) * srcPitch;
        const bool pair = r + 1 < height;
        const uint8_t* bottom =
            pair ? src + static_cast<ptrdiff_t>(up ? height - 2 - r : r + 1) * srcPitch : top;
        uint8_t* yTop = y + static_cast<ptrdiff_t>(r) * pitchY;
        for (uint32_t g = 0; g < vectorGroups; g += 4)
        {
            const __m128i t = ZelVectorLoad16(top + 4 * g), b = ZelVectorLoad16(bottom + 4 * g);
            const __m128i lt = Yuv2Luma_(t), lb = Yuv2Luma_(b);
            ZelVectorStore8(yTop + 2 * g, _mm_packus_epi16(lt, lt));
            if (pair)
                ZelVectorStore8(yTop + pitchY + 2 * g, _mm_packus_epi16(lb, lb));
            const __m128i ct = Yuv2Chroma_(t);
            // Scaling comes before averaging, as in the portable loop. Chroma bytes 0 and 2 scale
            // to 128 and 129 and average to 129; averaging them first would give 1, which scales
            // to 128.
            const __m128i c =
                pair ? _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(ct, Yuv2Chroma_(b)), _mm_set1_epi16(1)), 1)
                     : ct;
            /* Lanes hold U, V, U, V... */
            const __m128i bytes = _mm_packus_epi16(c, c);
            // The even bytes are U and the odd ones V. The mask used as second operand only fills
            // the upper half, which is dropped because just the low 4 bytes are stored.
            const __m128i us = _mm_packus_epi16(_mm_and_si128(bytes, mask), mask);
            const __m128i vs = _mm_packus_epi16(_mm_srli_epi16(bytes, 8), mask);
            ZelVectorStore4(u + static_cast<ptrdiff_t>(r >> 1) * pitchU + g, us);
            ZelVectorStore4(v + static_cast<ptrdiff_t>(r >> 1) * pitchV + g, vs);
        }
    }
    // The strip is finished with the yuv2 mappings, so its samples are scaled exactly like those
    // of the vector blocks.
    const uint32_t x = 2 * vectorGroups;
    PackedToI420Rotated_(y + x, pitchY, u + vectorGroups, pitchU, v + vectorGroups, pitchV, src + 2 * x,
                         srcPitch, width - x, height, bottomUp, 0, kYuv2_);
}

/* M420: 16 samples a step (or 32 in the SSSE3 form) of both luma rows and the chroma run of each
   group, groups in the portable order; the rest of each run is scalar. */
template <Split_ split, uint32_t step>
SHARED_ void M420ToI420Vector_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                               int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                               uint32_t height, uint32_t bottomUp)
{
    const uint32_t groups = height >> 1;
    const bool up = (bottomUp & 0xFFu) != 0;
    for (uint32_t k = 0; k < groups; ++k)
    {
        const uint8_t* group = src + static_cast<ptrdiff_t>(up ? groups - 1 - k : k) * srcPitch;
        // The two luma runs of a group in output order: a bottom-up group stores the lower picture
        // row first.
        const uint8_t* rows[2] = {group + (up ? width : 0), group + (up ? 0 : width)};
        const uint8_t* chroma = group + 2 * static_cast<size_t>(width);
        for (int i = 0; i < 2; ++i)
        {
            uint8_t* out = y + static_cast<ptrdiff_t>(2 * k + i) * pitchY;
            uint32_t x = 0;
            // The bound on a whole step keeps loads and stores inside the row. A width of 50 is
            // copied as 48 bytes plus 2 single ones with a step of 16, and as 32 plus 18 with a
            // step of 32.
            for (; x + step <= width; x += step)
                for (uint32_t j = 0; j < step; j += 16)
                    ZelVectorStore16(out + x + j, ZelVectorLoad16(rows[i] + x + j));
            for (; x < width; ++x)
                out[x] = rows[i][x];
        }
        uint8_t* uRow = u + static_cast<ptrdiff_t>(k) * pitchU;
        uint8_t* vRow = v + static_cast<ptrdiff_t>(k) * pitchV;
        uint32_t g = 0;
        // Chroma advances by 8 pairs, or 16 source bytes, whatever the luma step is.
        for (; g + 8 <= (width >> 1); g += 8)
        {
            __m128i us, vs;
            SplitChroma_<split>(ZelVectorLoad16(chroma + 2 * g), &us, &vs);
            ZelVectorStore8(uRow + g, us);
            ZelVectorStore8(vRow + g, vs);
        }
        // Finishes the pairs that fill no block of eight; a width of 50 has 25 pairs, so one is
        // left.
        for (; g < (width >> 1); ++g)
        {
            uRow[g] = chroma[2 * g];
            vRow[g] = chroma[2 * g + 1];
        }
    }
}

#define M420_TO_I420_VECTOR_(name, target, split, step)                                                      \
    target void name(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,     \
                     const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height,                  \
                     uint32_t bottomUp)                                                                      \
    {                                                                                                        \
        M420ToI420Vector_<split, step>(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height,        \
                                       bottomUp);                                                            \
    }
M420_TO_I420_VECTOR_(M420ToI420Sse2i_, SSE2_, Split_::Masks, 16)
M420_TO_I420_VECTOR_(M420ToI420Ssse3i_, SSSE3_, Split_::Shuffle, 16)
M420_TO_I420_VECTOR_(M420ToI420Ssse3_, SSSE3_, Split_::Shuffle, 32)

/* Rotating forms: tiles of 16 source rows by 16 pixels are converted in registers and placed by 8 x 8
   byte transposes (90 and 270 degrees) or byte reversals (180 degrees); the rows and pixel pairs that
   fill no tile go through the portable placement. */

/* Columns of 8 rows of 8 bytes: out[k] holds column 2k in its low and column 2k + 1 in its high half. */
SSE2_ inline void Transpose8x8_(const __m128i* a, __m128i* out)
{
    // Three rounds of interleaving, by bytes, words and double words, gather first 2, then 4, then
    // 8 rows of each column. Only the low 8 bytes of each input are read, so callers may pass
    // registers whose upper half holds other samples.
    const __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
    const __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    out[0] = _mm_unpacklo_epi32(u0, u2);
    out[1] = _mm_unpackhi_epi32(u0, u2);
    out[2] = _mm_unpacklo_epi32(u1, u3);
    out[3] = _mm_unpackhi_epi32(u1, u3);
}

// Reverses 16 bytes using SSE2 alone, so that byte 0 ends up as byte 15.
SSE2_ inline __m128i Reverse16_(__m128i v)
{
    // Reverses the four double words; the next line swaps the words within each, and the last
    // swaps the bytes within each word.
    v = _mm_shuffle_epi32(v, 0x1B);
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

inline uint8_t* At_(uint8_t* plane, int32_t pitch, uint32_t col, uint32_t row)
{
    return plane + static_cast<ptrdiff_t>(row) * pitch + col;
}

/* Places an 8 x 8 block whose rows are a[0..7] (8 bytes each) at source position (x, y) of a w x h
   plane rotated by 90 or 270 degrees. */
SSE2_ void PlaceTransposed_(uint8_t* plane, int32_t pitch, uint32_t w, uint32_t h, int32_t angle, uint32_t x,
                            uint32_t y, const __m128i* a)
{
    // At 90 degrees a lower source row lands further left, so the rows enter the transpose in
    // reverse. With h = 16 and y = 0, the block fills columns 8 to 15 and column 8 comes from row
    // 7. Any angle but 90 is placed as 270 here, so 0 and 180 must be handled by the caller.
    __m128i rows[8], columns[4];
    for (int i = 0; i < 8; ++i)
        rows[i] = angle == 90 ? a[7 - i] : a[i];
    Transpose8x8_(rows, columns);
    for (uint32_t c = 0; c < 8; ++c)
    {
        // The store writes the low 8 bytes, so an odd column has to be moved down from the high
        // half first.
        const __m128i column =
            (c & 1) != 0 ? _mm_unpackhi_epi64(columns[c >> 1], columns[c >> 1]) : columns[c >> 1];
        // Source column x + c becomes one destination row, counted from the top at 90 degrees and
        // from the bottom at 270. The expressions are those of Placer_::Put for the leftmost byte
        // of that row.
        uint8_t* out =
            angle == 90 ? At_(plane, pitch, h - 8 - y, x + c) : At_(plane, pitch, y, w - 1 - (x + c));
        ZelVectorStore8(out, column);
    }
}

// Expects an angle of 90, 180 or 270. It places whole tiles first and then the remaining strips
// through placers with the same plane sizes, so both meet without a gap or an overlap.
template <Split_ split, bool uyvy>
SHARED_ void PackedToI420RotatedVector_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                        int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                        uint32_t height, uint32_t bottomUp, int32_t angle)
{
    const bool up = (bottomUp & 0xFFu) != 0;
    const uint32_t groups = width >> 1, cw = groups, ch = (height + 1) >> 1;
    // A 50 x 41 picture has 32 tile rows and 24 tile groups, which is 48 pixels. Since tileRows is
    // a multiple of 16 it is also even, as PackedToI420_ requires of its first row.
    const uint32_t tileRows = height & ~15u, tileGroups = groups & ~7u;
    for (uint32_t r0 = 0; r0 < tileRows; r0 += 16)
        for (uint32_t g0 = 0; g0 < tileGroups; g0 += 8)
        {
            __m128i luma[16], cu[8], cv[8];
            // Eight row pairs give 16 luma rows and 8 chroma rows. A tile lies within tileRows, so
            // both rows of each pair exist and the odd-height case does not arise.
            for (uint32_t p = 0; p < 8; ++p)
            {
                const uint32_t r = r0 + 2 * p;
                const uint8_t* top =
                    src + static_cast<ptrdiff_t>(up ? height - 1 - r : r) * srcPitch + 4 * g0;
                const uint8_t* bottom =
                    src + static_cast<ptrdiff_t>(up ? height - 2 - r : r + 1) * srcPitch + 4 * g0;
                __m128i ct, cb;
                Load16Pixels_<split, uyvy>(top, &luma[2 * p], &ct);
                Load16Pixels_<split, uyvy>(bottom, &luma[2 * p + 1], &cb);
                SplitChroma_<split>(_mm_avg_epu8(ct, cb), &cu[p], &cv[p]);
            }
            const uint32_t x0 = 2 * g0, q0 = r0 >> 1;
            if (angle == 180)
            {
                // The 16 pixels from x0 on land in the 16 columns that end at width - 1 - x0. With
                // a width of 50 and x0 = 0 these are columns 34 to 49, filled in reverse order.
                for (uint32_t i = 0; i < 16; ++i)
                    ZelVectorStore16(At_(y, pitchY, width - 16 - x0, height - 1 - (r0 + i)),
                                     Reverse16_(luma[i]));
                for (uint32_t i = 0; i < 8; ++i)
                {
                    // Only 8 chroma bytes are meaningful and reversal moves them to the high half,
                    // so they are shifted down for the 8-byte store. Positions count from cw and
                    // ch, because ch rounds up and is not always half the luma height.
                    ZelVectorStore8(At_(u, pitchU, cw - 8 - g0, ch - 1 - (q0 + i)),
                                    _mm_srli_si128(Reverse16_(cu[i]), 8));
                    ZelVectorStore8(At_(v, pitchV, cw - 8 - g0, ch - 1 - (q0 + i)),
                                    _mm_srli_si128(Reverse16_(cv[i]), 8));
                }
                continue;
            }
            // The 16 x 16 luma tile is placed as four 8 x 8 blocks, while U and V need one block
            // each. For the right-hand blocks the upper 8 bytes are moved down, where the
            // transpose reads them.
            for (uint32_t rb = 0; rb < 2; ++rb)
                for (uint32_t cb = 0; cb < 2; ++cb)
                {
                    __m128i block[8];
                    for (int i = 0; i < 8; ++i)
                        block[i] = cb != 0 ? _mm_unpackhi_epi64(luma[8 * rb + i], luma[8 * rb + i])
                                           : luma[8 * rb + i];
                    PlaceTransposed_(y, pitchY, width, height, angle, x0 + 8 * cb, r0 + 8 * rb, block);
                }
            PlaceTransposed_(u, pitchU, cw, ch, angle, g0, q0, cu);
            PlaceTransposed_(v, pitchV, cw, ch, angle, g0, q0, cv);
        }
    const Packed_& k = uyvy ? kUyvy_ : kYuy2_;
    const Placer_ py{y, pitchY, width, height, angle}, pu{u, pitchU, cw, ch, angle},
        pv{v, pitchV, cw, ch, angle};
    // Fills the strip to the right of the tiles; the next call then takes full-width rows from
    // tileRows on, including an unpaired last one. For 50 x 41 these are pixels 48 and 49 of rows
    // 0 to 31, then rows 32 to 40. Each converted sample is written once.
    PackedToI420_(py, pu, pv, src, srcPitch, width, height, bottomUp, k, 0, tileRows, tileGroups);
    PackedToI420_(py, pu, pv, src, srcPitch, width, height, bottomUp, k, tileRows);
}

/* Rotation 0 is the plain SSE2 conversion; like the portable form, any rotation other than 0, 90 and
   180 turns by 270 degrees, so that every form gives one picture for one call. */
template <bool uyvy>
SSE2_ void PackedToI420RotationSse2i_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v,
                                      int32_t pitchV, const uint8_t* src, int32_t srcPitch, uint32_t width,
                                      uint32_t height, uint32_t bottomUp, int32_t angle)
{
    // Angle 0 has to be kept out of the tiled path, whose block placement would turn it by 270
    // degrees.
    if (angle == 0)
        PackedToI420Vector_<Split_::Masks, uyvy, 8>(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width,
                                                    height, bottomUp);
    else
        PackedToI420RotatedVector_<Split_::Masks, uyvy>(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width,
                                                        height, bottomUp,
                                                        angle == 90 || angle == 180 ? angle : 270);
}

#define PACKED_TO_I420_ROTATION_SSE2I_(name, uyvy)                                                           \
    void name(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,            \
              const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp,      \
              int32_t angle)                                                                                 \
    {                                                                                                        \
        PackedToI420RotationSse2i_<uyvy>(y, pitchY, u, pitchU, v, pitchV, src, srcPitch, width, height,      \
                                         bottomUp, angle);                                                   \
    }
PACKED_TO_I420_ROTATION_SSE2I_(Yuy2ToI420RotationSse2i_, false)
PACKED_TO_I420_ROTATION_SSE2I_(UyvyToI420RotationSse2i_, true)

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_PACKED_YUV)

void ZelI420toYuv2_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                    int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height)
{
    // As in the other packed writers, an odd last row or column is left unwritten, and both rows
    // of a pair use one chroma row.
    for (uint32_t r = 0; r < (height & ~1u); ++r)
    {
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(r) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(r >> 1) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(r >> 1) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        for (uint32_t g = 0; g < (width >> 1); ++g)
        {
            out[4 * g] = yRow[2 * g];
            // Computes (c - 128) * 145 / 128, since 18560 is 128 * 145, and stores it as a signed
            // byte. 128 gives 0, 240 gives 16240 >> 7 = 126, and 16 gives -127, stored as 0x81.
            // Luma bytes are copied without scaling.
            out[4 * g + 1] = static_cast<uint8_t>((uRow[g] * 145 - 18560) >> 7);
            out[4 * g + 2] = yRow[2 * g + 1];
            out[4 * g + 3] = static_cast<uint8_t>((vRow[g] * 145 - 18560) >> 7);
        }
    }
}

// NV12 stores U before V, so the pairs go to the planes in the order given; the angle of 0 is not
// used without rotation.
void ZelNV12ToI420_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                    const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch, uint32_t width, uint32_t height,
                    uint32_t bottomUp)
{
    SemiPlanar_(y, pitchY, u, pitchU, v, pitchV, srcY, srcUV, srcPitch, width, height, bottomUp, false, 0, false);
}

// NV21 stores V before U, which the last argument corrects by swapping the chroma destinations.
void ZelNV21ToI420_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                    const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch, uint32_t width, uint32_t height,
                    uint32_t bottomUp)
{
    SemiPlanar_(y, pitchY, u, pitchU, v, pitchV, srcY, srcUV, srcPitch, width, height, bottomUp, false, 0, true);
}

// Takes the rotating path even for an angle of 0. The caller's planes must be laid out for the
// rotated size.
void ZelNV12ToI420WithRotation_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                                const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch, uint32_t width,
                                uint32_t height, uint32_t bottomUp, int32_t angle)
{
    SemiPlanar_(y, pitchY, u, pitchU, v, pitchV, srcY, srcUV, srcPitch, width, height, bottomUp, true, angle, false);
}

void ZelNV21ToI420WithRotation_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                                const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch, uint32_t width,
                                uint32_t height, uint32_t bottomUp, int32_t angle)
{
    SemiPlanar_(y, pitchY, u, pitchU, v, pitchV, srcY, srcUV, srcPitch, width, height, bottomUp, true, angle, true);
}
