#include "Zel/Video/Common/ZelVideoPackedYuvKernels.h"

#include "Zel/Video/Common/ZelVideoDitherNoise.h"

#include <stddef.h>

namespace
{

inline uint8_t Clip_(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/* Where a sample (x, y) of a w x h plane lands after a clockwise rotation; any angle other than 0, 90
   and 180 counts as 270. */
struct Placer_
{
    uint8_t* plane;
    int32_t pitch;
    uint32_t w, h;
    int32_t angle;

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
        plane[static_cast<ptrdiff_t>(row) * pitch + col] = value;
    }
};

/* Byte offsets of Y0, U, Y1, V inside a 4:2:2 group, and the sample mappings of the layout. */
struct Packed_
{
    uint32_t y0, u, y1, v;
    bool yuv2;
};
constexpr Packed_ kYuy2_ = {0, 1, 2, 3, false};
constexpr Packed_ kUyvy_ = {1, 0, 3, 2, false};
constexpr Packed_ kYuv2_ = {0, 1, 2, 3, true};

inline int32_t Luma_(const Packed_& k, uint8_t s)
{
    return k.yuv2 ? ((s * 220) >> 8) + 16 : s;
}
inline int32_t Chroma_(const Packed_& k, uint8_t s)
{
    return k.yuv2 ? ((static_cast<int8_t>(s) * 113) >> 7) + 128 : s;
}

/* The plain conversion, each sample handed to a placer: angle 0 is the plain layout. */
void PackedToI420_(const Placer_& py, const Placer_& pu, const Placer_& pv, const uint8_t* src, int32_t srcPitch,
                   uint32_t width, uint32_t height, uint32_t bottomUp, const Packed_& k)
{
    const bool up = (bottomUp & 0xFFu) != 0;
    auto row = [&](uint32_t r) { return src + static_cast<ptrdiff_t>(up ? height - 1 - r : r) * srcPitch; };
    const uint32_t groups = width >> 1;
    for (uint32_t r = 0; r < height; r += 2)
    {
        const uint8_t* top = row(r);
        const bool pair = r + 1 < height;
        const uint8_t* bottom = pair ? row(r + 1) : top;
        for (uint32_t g = 0; g < groups; ++g)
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
                cu = (cu + Chroma_(k, b[k.u]) + 1) >> 1;
                cv = (cv + Chroma_(k, b[k.v]) + 1) >> 1;
            }
            pu.Put(g, r >> 1, static_cast<uint8_t>(cu));
            pv.Put(g, r >> 1, static_cast<uint8_t>(cv));
        }
    }
}

void PackedToI420Rotated_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                          const uint8_t* src, int32_t srcPitch, uint32_t width, uint32_t height, uint32_t bottomUp,
                          int32_t angle, const Packed_& k)
{
    if (angle != 0 && angle != 90 && angle != 180)
        angle = 270;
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
    const uint32_t groups = height >> 1;
    const bool up = (bottomUp & 0xFFu) != 0;
    for (uint32_t k = 0; k < groups; ++k)
    {
        /* A bottom-up source stores its groups, and the two luma rows of each, in reverse order. */
        const uint8_t* group = src + static_cast<ptrdiff_t>(up ? groups - 1 - k : k) * srcPitch;
        const uint8_t* first = group + (up ? width : 0);
        const uint8_t* second = group + (up ? 0 : width);
        const uint8_t* chroma = group + 2 * static_cast<size_t>(width);
        uint8_t* y0 = y + static_cast<ptrdiff_t>(2 * k) * pitchY;
        for (uint32_t x = 0; x < width; ++x)
        {
            y0[x] = first[x];
            y0[pitchY + x] = second[x];
        }
        for (uint32_t g = 0; g < (width >> 1); ++g)
        {
            u[static_cast<ptrdiff_t>(k) * pitchU + g] = chroma[2 * g];
            v[static_cast<ptrdiff_t>(k) * pitchV + g] = chroma[2 * g + 1];
        }
    }
}

void I420ToPacked_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                   int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height, int32_t level,
                   const Packed_& k)
{
    const bool dither = level >= 1 && level <= 3;
    uint32_t start[3] = {0, 0, 0};
    if (dither)
        for (uint32_t& s : start)
        {
            uint8_t b[4] = {};
            ZelVideoDitherGetBytes(b, 4);
            s = (static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
                 static_cast<uint32_t>(b[3]) << 24) &
                0x3FF8u;
        }
    const uint32_t groups = width >> 1, s = (width + 7) & ~7u, sc = (groups + 7) & ~7u;
    for (uint32_t r = 0; r < (height & ~1u); ++r)
    {
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(r) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(r >> 1) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(r >> 1) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        for (uint32_t g = 0; g < groups; ++g)
        {
            int32_t y0 = yRow[2 * g], y1 = yRow[2 * g + 1], cu = uRow[g], cv = vRow[g];
            if (dither)
            {
                y0 = Clip_(y0 + ZelVideoDitherLuma(ZelVideoDitherNoiseAt(start[0] + r * s + 2 * g), level));
                y1 = Clip_(y1 + ZelVideoDitherLuma(ZelVideoDitherNoiseAt(start[0] + r * s + 2 * g + 1), level));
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

void SemiPlanar_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                 const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch, uint32_t width, uint32_t height,
                 uint32_t bottomUp, bool rotate, int32_t angle, bool swap)
{
    if ((bottomUp & 0xFFu) != 0)
    {
        srcY += static_cast<ptrdiff_t>(height - 1) * srcPitch;
        srcUV += static_cast<ptrdiff_t>((height >> 1) - 1) * srcPitch;
        srcPitch = -srcPitch;
    }
    uint8_t* a = swap ? v : u;
    uint8_t* b = swap ? u : v;
    const int32_t pa = swap ? pitchV : pitchU, pb = swap ? pitchU : pitchV;
    if (rotate)
    {
        ZelPlanarRotation_(srcY, srcPitch, y, pitchY, width, height, angle);
        ZelPlanarUVDeinterlaceRotation_(srcUV, srcPitch, a, pa, b, pb, width >> 1, height >> 1, angle);
    }
    else
    {
        ZelCopyWxH_(srcY, srcPitch, y, pitchY, width, height);
        ZelPlanarUVDeinterlace_(srcUV, srcPitch, a, pa, b, pb, width >> 1, height >> 1);
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_VIDEO_KERNELS_PACKED_YUV)

void ZelI420toYuv2_(const uint8_t* y, int32_t pitchY, const uint8_t* u, int32_t pitchU, const uint8_t* v,
                    int32_t pitchV, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height)
{
    for (uint32_t r = 0; r < (height & ~1u); ++r)
    {
        const uint8_t* yRow = y + static_cast<ptrdiff_t>(r) * pitchY;
        const uint8_t* uRow = u + static_cast<ptrdiff_t>(r >> 1) * pitchU;
        const uint8_t* vRow = v + static_cast<ptrdiff_t>(r >> 1) * pitchV;
        uint8_t* out = dst + static_cast<ptrdiff_t>(r) * dstPitch;
        for (uint32_t g = 0; g < (width >> 1); ++g)
        {
            out[4 * g] = yRow[2 * g];
            out[4 * g + 1] = static_cast<uint8_t>((uRow[g] * 145 - 18560) >> 7);
            out[4 * g + 2] = yRow[2 * g + 1];
            out[4 * g + 3] = static_cast<uint8_t>((vRow[g] * 145 - 18560) >> 7);
        }
    }
}

void ZelNV12ToI420_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                    const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch, uint32_t width, uint32_t height,
                    uint32_t bottomUp)
{
    SemiPlanar_(y, pitchY, u, pitchU, v, pitchV, srcY, srcUV, srcPitch, width, height, bottomUp, false, 0, false);
}

void ZelNV21ToI420_(uint8_t* y, int32_t pitchY, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                    const uint8_t* srcY, const uint8_t* srcUV, int32_t srcPitch, uint32_t width, uint32_t height,
                    uint32_t bottomUp)
{
    SemiPlanar_(y, pitchY, u, pitchU, v, pitchV, srcY, srcUV, srcPitch, width, height, bottomUp, false, 0, true);
}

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
