#include "codecs/h264enc/ZelH264MotionSearch.h"

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"

#include <immintrin.h>
#include <limits.h>
#include <string.h>

namespace
{

constexpr uint32_t kNoCost = 0xFFFFFFFFu; /* a block not searched */

constexpr uint32_t UeLength_(uint32_t codeNum)
{
    uint32_t n = 0;
    for (uint32_t v = codeNum + 1; v > 1; v >>= 1)
        ++n;
    return 2 * n + 1;
}

struct MvBits_
{
    uint8_t bits[3071];
    constexpr MvBits_() : bits()
    {
        for (int32_t v = -1535; v <= 1535; ++v)
            bits[v + 1535] = uint8_t(UeLength_(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)));
    }
};

struct RefIdxBits_
{
    uint32_t bits[31];
    constexpr RefIdxBits_() : bits()
    {
        for (uint32_t r = 0; r < 31; ++r)
            bits[r] = UeLength_(r);
    }
};

constexpr MvBits_ kMvBits_;
constexpr RefIdxBits_ kRefIdxBits_;

inline int32_t Clamp_(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/* The vector bits of a difference already within the table. */
inline uint32_t MvBitsIn_(int32_t v)
{
    return kMvBits_.bits[v + 1535];
}

/* Whether every point within reach of x is a legal position [lo, hi] whose bits against ref (after
   scaling by scale) need no clamp: the searches then leave both clamps out. */
inline bool WithinReach_(int32_t x, int32_t reach, int32_t lo, int32_t hi, int32_t scale, int32_t ref)
{
    /* The four tests taken together, without a branch between them. */
    return (x - reach >= lo) & (x + reach <= hi) & (scale * (x - reach) - ref >= -1535) &
           (scale * (x + reach) - ref <= 1535);
}

/* Whether every point of a refinement's half and quarter steps from start is a legal vector whose
   bits against (refX, refY) need no clamp. */
inline bool InsideReach_(const ZelH264MeRange& r, ZelH264Mv start, int32_t refX, int32_t refY)
{
    return WithinReach_(start.x, 3, r.mvMinX, r.mvMaxX, 1, refX) &&
           WithinReach_(start.y, 3, r.mvMinY, r.mvMaxY, 1, refY);
}

/* The fewest vector bits of a point d = 0, 1 and 2 steps from x on one axis, either way, against ref
   (after scaling x by scale, a step being scale): the bits grow with the difference's magnitude and
   are the same for either sign, so the nearer of x - d and x + d has the fewer. bits[2] may hold the
   fewer of one and two steps, which is all that the searches take of it. */
template <int32_t Scale>
struct NearBits_
{
    /* Per difference v: byte 0 the bits at v, byte 1 the fewest one step away, then the fewest one or
       two steps away: byte 2 at quarter-sample steps, byte 3 at whole ones, so that a search at whole
       samples reads its own without a mask and a refinement from its start finds its own. */
    uint32_t packed[3071];
    constexpr NearBits_() : packed()
    {
        const auto bits = [](int32_t v) { return UeLength_(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); };
        for (int32_t v = -1535; v <= 1535; ++v)
        {
            const int32_t m = v < 0 ? -v : v;
            const uint32_t b1 = bits(m - Scale < 0 ? Scale - m : m - Scale);
            const uint32_t b2 = bits(m - 2 * Scale < 0 ? 2 * Scale - m : m - 2 * Scale);
            const uint32_t q1 = bits(m - 1 < 0 ? 1 - m : m - 1), q2 = bits(m - 2 < 0 ? 2 - m : m - 2);
            packed[v + 1535] =
                bits(v) | b1 << 8 | (q2 < q1 ? q2 : q1) << 16 | (Scale == 1 ? 0u : (b2 < b1 ? b2 : b1) << 24);
        }
    }
};
constexpr NearBits_<1> kNearBits1_;
constexpr NearBits_<4> kNearBits4_;

inline void AxisBits_(int32_t x, int32_t scale, int32_t ref, uint32_t (&bits)[3])
{
    const int32_t v = scale * x - ref;
    if (scale == 1 || scale == 4)
    {
        /* One look-up where the caller's reach check holds v and its steps inside the table. */
        const uint32_t p = scale == 1 ? kNearBits1_.packed[v + 1535] : kNearBits4_.packed[v + 1535];
        bits[0] = p & 0xFF, bits[1] = p >> 8 & 0xFF, bits[2] = scale == 1 ? p >> 16 : p >> 24;
        return;
    }
    const int32_t m = v < 0 ? -v : v;
    for (int32_t d = 0; d < 3; ++d)
        bits[d] = MvBitsIn_(m - d * scale < 0 ? d * scale - m : m - d * scale);
}

inline uint32_t Least_(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

/* The fewest bits of a point one or two steps from the centre along one axis, from each axis's
   AxisBits_: the axial points of a refinement's half and quarter steps. */
inline uint32_t FewestAxialBits_(const uint32_t (&bx)[3], const uint32_t (&by)[3])
{
    return Least_(Least_(bx[1], bx[2]) + by[0], bx[0] + Least_(by[1], by[2]));
}

/* The fewest bits of a point (dx, dy) with 1 <= |dx| + |dy| <= 2: the first large diamond and the
   small one around the start. */
inline uint32_t FewestRingBits_(const uint32_t (&bx)[3], const uint32_t (&by)[3])
{
    return Least_(FewestAxialBits_(bx, by), bx[1] + by[1]);
}

inline ZelH264Mv Mv_(int32_t x, int32_t y)
{
    return ZelH264Mv{int16_t(x), int16_t(y)};
}

/* Integer positions that the legal vector range allows. */
inline ZelH264Mv ClampInt_(const ZelH264MeRange* r, int32_t x, int32_t y)
{
    return Mv_(Clamp_(x, (r->mvMinX + 3) >> 2, r->mvMaxX >> 2), Clamp_(y, (r->mvMinY + 3) >> 2, r->mvMaxY >> 2));
}

inline uint32_t IntSad_(const ZelH264MeContext* ctx, int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    return ZelVideoMeBlockSad_(ctx->srcPixels, ctx->srcStride,
                               ctx->refPixels + ptrdiff_t(y) * ctx->refStride + x, ctx->refStride, width, height);
}

/* Running best of an integer search, with its cost split. */
struct Best_
{
    ZelH264Mv mv;
    uint32_t cost, sad, bits;
};

/* A candidate of an integer search, its coordinates kept apart: packing them into a vector for every
   point cost more than the point's bits. */
struct Pos_
{
    int32_t x, y;
};

/* The fixed-size SAD kernel of a block, or NULL where the size has none. */
inline ZelSadBlockKernel* SadKernelOf_(uint32_t width, uint32_t height)
{
    switch (width << 8 | height)
    {
    case 4 << 8 | 4: return ZelSad4x4_;
    case 4 << 8 | 8: return ZelSad4x8_;
    case 8 << 8 | 4: return ZelSad8x4_;
    case 8 << 8 | 8: return ZelSad8x8_;
    case 8 << 8 | 16: return ZelSad8x16_;
    case 16 << 8 | 8: return ZelSad16x8_;
    case 16 << 8 | 16: return ZelSad16x16_;
    default: return NULL;
    }
}

/* The four-candidate SAD kernel of a block, or NULL where the size has none. */
inline ZelSadX4Kernel* SadX4KernelOf_(uint32_t width, uint32_t height)
{
    return width == 16 && height == 16 ? ZelSad16x16x4_ : width == 8 && height == 8 ? ZelSad8x8x4_ : NULL;
}

/* An integer search's candidates: the kernels, the block's pixels, the legal positions and the
   predictor held in locals for the whole search. Through the context, the SAD call through a pointer
   would make every candidate reload them and pick its kernel again. Clamped false: the caller has
   made sure that no point it tries needs a clamp (WithinReach_). */
template <bool Clamped = true>
struct IntProbe_
{
    ZelSadBlockKernel* kernel;
    ZelSadX4Kernel* kernel4;
    const uint8_t* src;
    const uint8_t* ref;
    int32_t srcStride, refStride;
    uint32_t width, height, lambda;
    int32_t mvpX, mvpY;
    int32_t xMin, xMax, yMin, yMax;

    IntProbe_(const ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t w, uint32_t h, uint32_t l)
        : IntProbe_(ctx, mvp, w, h, l, SadKernelOf_(w, h), SadX4KernelOf_(w, h))
    {
    }

    /* The kernels of the size, which a caller that knows the size at compile time picks for nothing. */
    IntProbe_(const ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t w, uint32_t h, uint32_t l,
              ZelSadBlockKernel* k, ZelSadX4Kernel* k4)
        : kernel(k), kernel4(k4), src(ctx->srcPixels), ref(ctx->refPixels), srcStride(ctx->srcStride),
          refStride(ctx->refStride), width(w), height(h), lambda(l), mvpX(mvp.x), mvpY(mvp.y),
          xMin((ctx->range.mvMinX + 3) >> 2), xMax(ctx->range.mvMaxX >> 2),
          yMin((ctx->range.mvMinY + 3) >> 2), yMax(ctx->range.mvMaxY >> 2)
    {
    }

    Pos_ Clamp(int32_t x, int32_t y) const
    {
        if constexpr (Clamped)
            return Pos_{Clamp_(x, xMin, xMax), Clamp_(y, yMin, yMax)};
        else
            return Pos_{x, y};
    }

    const uint8_t* At(Pos_ p) const { return ref + ptrdiff_t(p.y) * refStride + p.x; }

    uint32_t Bits(Pos_ p) const
    {
        if constexpr (Clamped)
            return ZelH264MeMvCost_(4 * p.x - mvpX, 4 * p.y - mvpY, lambda);
        else
            return lambda * (MvBitsIn_(4 * p.x - mvpX) + MvBitsIn_(4 * p.y - mvpY));
    }

    uint32_t Sad(Pos_ p) const
    {
        const uint8_t* at = At(p);
        return kernel != NULL ? kernel(src, srcStride, at, refStride)
                              : ZelVideoMeBlockSad_(src, srcStride, at, refStride, width, height);
    }

    bool Try(Pos_ p, Best_* best) const
    {
        const uint32_t bits = Bits(p);
        if (bits >= best->cost)
            return false;
        const uint32_t sad = Sad(p);
        if (sad + bits >= best->cost)
            return false;
        *best = Best_{Mv_(p.x, p.y), sad + bits, sad, bits};
        return true;
    }

    bool Try(ZelH264Mv p, Best_* best) const { return Try(Pos_{p.x, p.y}, best); }

    /* Try on four points in order; returns the index of the last that won, or -1. Where all four
       have bits below the best cost at the start, their SADs are taken first, in one pass over the
       block; the decisions then follow Try's, which, as the best cost only falls, measure no other.
       Inlined into the searches, with the running best in registers: the call and its stores cost
       more than the four-point kernel. */
    [[gnu::always_inline]] int32_t Try4(const Pos_* p, Best_* best) const
    {
        int32_t won = -1;
        Best_ b = *best;
        const uint32_t bits[4] = {Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(p[3])};
        const uint32_t most01 = bits[0] > bits[1] ? bits[0] : bits[1];
        const uint32_t most23 = bits[2] > bits[3] ? bits[2] : bits[3];
        if (kernel4 != NULL && (most01 > most23 ? most01 : most23) < b.cost)
        {
            const uint8_t* refs[4] = {At(p[0]), At(p[1]), At(p[2]), At(p[3])};
            uint32_t sads[4];
            kernel4(src, srcStride, refs, refStride, sads);
            /* A SAD and bits below the cost have bits below it: Try's first test is implied. */
            for (uint32_t k = 0; k < 4; ++k)
                if (sads[k] + bits[k] < b.cost)
                {
                    b = Best_{Mv_(p[k].x, p[k].y), sads[k] + bits[k], sads[k], bits[k]};
                    won = int32_t(k);
                }
        }
        else
            for (uint32_t k = 0; k < 4; ++k)
                if (bits[k] < b.cost)
                {
                    const uint32_t sad = Sad(p[k]);
                    if (sad + bits[k] < b.cost)
                    {
                        b = Best_{Mv_(p[k].x, p[k].y), sad + bits[k], sad, bits[k]};
                        won = int32_t(k);
                    }
                }
        *best = b;
        return won;
    }
};

/* The two whole- or half-sample points a quarter-sample point (x, y) averages: across its odd
   coordinate, or for a diagonal the two corners that are half samples on one axis only. Vectors or
   offsets from a whole-sample start alike. */
[[gnu::always_inline]] inline void QuarterPair_(int32_t x, int32_t y, int32_t* ax, int32_t* ay, int32_t* bx,
                                                int32_t* by)
{
    *ax = *bx = x;
    *ay = *by = y;
    if ((y & 1) == 0)
        *ax = x - 1, *bx = x + 1;
    else if ((x & 1) == 0)
        *ay = y - 1, *by = y + 1;
    else if ((((x - 1) >> 1) & 1) == (((y - 1) >> 1) & 1))
        *ax = x + 1, *ay = y - 1, *bx = x - 1, *by = y + 1;
    else
        *ax = x - 1, *ay = y - 1, *bx = x + 1, *by = y + 1;
}

/* What the points of one refinement share, held in locals for the same reason as IntProbe_: the
   block's pixels and kernel, the legal vectors, and the vector (refX, refY) the bits are taken
   against. Sad is ZelH264MeSadAtMvScratch_, with the blocks at half-sample points kept: a
   quarter-sample prediction is the rounded average of its two nearest whole- or half-sample ones
   (H.264 8.4.2.2.1), which the half step has mostly made already, so a quarter point costs one
   average-then-SAD instead of an interpolation. The samples are the same either way. */
template <uint32_t W = 0, uint32_t H = 0>
struct QuarterProbe_
{
    /* Half-sample points within three half samples of the start, on each axis. */
    static constexpr int32_t kSpan = 7;
    static constexpr bool kAxialSads = false;
    static constexpr uint32_t kBlocks = 16;
    static constexpr uint16_t kNotMade = 0xFFFF;
    struct Made_
    {
        uint16_t slot[kSpan * kSpan]; /* the prediction's offset into blocks; kNotMade: not made yet */
        uint32_t used;
        /* A row more than a block, for the point below. */
        alignas(16) uint8_t blocks[kBlocks][16 * 17];
    };

    ZelSadBlockKernel* kernel;
    const uint8_t* src;
    const uint8_t* ref;
    uint8_t* scratch;
    int32_t srcStride, refStride;
    uint32_t width, height, lambda;
    int32_t refX, refY;
    int32_t anchorX, anchorY; /* even */
    ZelH264MeRange range;
    /* Every point of a half and a quarter step from the start is legal and its bits need no clamp. */
    bool inside;
    /* The block's column in its macroblock. */
    uint32_t column;
    mutable Made_ made;

    /* in: InsideReach_ of the start, which the caller has mostly taken already. */
    [[gnu::always_inline]] QuarterProbe_(ZelH264MeContext* ctx, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                         uint32_t l, ZelH264Mv start, bool in)
        : kernel(SadKernelOf_(w, h)), src(ctx->srcPixels), ref(ctx->refPixels), scratch(ctx->scratch),
          srcStride(ctx->srcStride), refStride(ctx->refStride), width(w), height(h), lambda(l), refX(x),
          refY(y), anchorX(start.x & ~1), anchorY(start.y & ~1), range(ctx->range), inside(in),
          column(w < 16 ? uint32_t((ctx->refPixels - ctx->mbRef) % ctx->refStride) : 0)
    {
        memset(made.slot, 0xFF, sizeof made.slot);
        made.used = 0;
    }

    /* The block's size, W 0: the size given. */
    uint32_t Width() const { return W != 0 ? W : width; }
    uint32_t Height() const { return W != 0 ? H : height; }

    uint32_t BlockSad(const uint8_t* p, int32_t stride) const
    {
        ZelSadBlockKernel* k = W != 0 ? SadKernelOf_(W, H) : kernel;
        return k != NULL ? k(src, srcStride, p, stride)
                         : ZelVideoMeBlockSad_(src, srcStride, p, stride, Width(), Height());
    }

    /* The prediction at a point whose coordinates are both even, made once; NULL outside the kept
       points or once they are all in use. */
    [[gnu::always_inline]] const uint8_t* HalfAt(int32_t mvX, int32_t mvY, int32_t* stride) const
    {
        if (((mvX | mvY) & 3) == 0)
        {
            *stride = refStride;
            return ref + ptrdiff_t(mvY >> 2) * refStride + (mvX >> 2);
        }
        const uint32_t i = uint32_t(((mvX - anchorX) >> 1) + kSpan / 2);
        const uint32_t j = uint32_t(((mvY - anchorY) >> 1) + kSpan / 2);
        if (i >= uint32_t(kSpan) || j >= uint32_t(kSpan))
            return NULL;
        const uint16_t* slot = &made.slot[j * kSpan + i];
        if (*slot == kNotMade && !Make(mvX, mvY, i, j))
            return NULL;
        *stride = 16;
        return reinterpret_cast<const uint8_t*>(made.blocks) + *slot;
    }

    /* The prediction of HalfAt's point (i, j) of the grid; false once the kept blocks are all in use.
       Apart from HalfAt, which every point's SAD inlines. */
    [[gnu::noinline]] bool Make(int32_t mvX, int32_t mvY, uint32_t i, uint32_t j) const
    {
        uint16_t* slot = &made.slot[j * kSpan + i];
        if (made.used == kBlocks)
            return false;
        const uint32_t b = made.used++;
        /* The point one sample right of a horizontal half sample, and one sample below a vertical
           one, differ by that sample's column or row: an interpolation a column wider (within the
           macroblock's columns, which legal vectors keep inside the padding) and a row taller
           makes them too, for little more than one block. */
        const uint32_t width = Width(), height = Height();
        const bool wide = inside && (mvX & 3) == 2 && width < 16 && i + 2 < uint32_t(kSpan);
        const bool tall = inside && (mvY & 3) == 2 && j + 2 < uint32_t(kSpan);
        const uint32_t w = wide ? 2 * width : width;
        const uint32_t a = wide ? (column < w - width - 1 ? column : w - width - 1) : 0;
        const uint8_t* at = ref + ptrdiff_t(mvY >> 2) * refStride + (mvX >> 2);
        ZelInterpolateLuma_(at - a, refStride, made.blocks[b], 16, uint32_t(mvX & 3), uint32_t(mvY & 3), w,
                            tall ? height + 1 : height);
        const uint16_t at0 = uint16_t(b * sizeof made.blocks[0] + a);
        *slot = at0;
        const auto share = [&](uint32_t k, uint32_t offset)
        {
            if (made.slot[k] == kNotMade)
                made.slot[k] = uint16_t(at0 + offset);
        };
        if (wide)
            share(j * kSpan + i + 2, 1);
        if (tall)
            share((j + 2) * kSpan + i, 16);
        if (wide && tall)
            share((j + 2) * kSpan + i + 2, 17);
        return true;
    }

    /* Inlined into the steps, where the block's size is known. */
    [[gnu::always_inline]] uint32_t Sad(int32_t mvX, int32_t mvY) const
    {
        int32_t sa = 0, sb = 0;
        if (((mvX | mvY) & 1) == 0)
        {
            if (const uint8_t* p = HalfAt(mvX, mvY, &sa))
                return BlockSad(p, sa);
        }
        else
        {
            int32_t ax, ay, bx, by;
            QuarterPair_(mvX, mvY, &ax, &ay, &bx, &by);
            const uint8_t* a = HalfAt(ax, ay, &sa);
            const uint8_t* b = a != NULL ? HalfAt(bx, by, &sb) : NULL;
            if (b != NULL)
                return ZelVideoSadAvgWxH_(a, sa, b, sb, src, srcStride, Width(), Height());
        }
        const uint8_t* at = ref + ptrdiff_t(mvY >> 2) * refStride + (mvX >> 2);
        if (((mvX | mvY) & 3) == 0)
            return BlockSad(at, refStride);
        ZelInterpolateLuma_(at, refStride, scratch, 16, uint32_t(mvX & 3), uint32_t(mvY & 3), Width(),
                            Height());
        return BlockSad(scratch, 16);
    }
};

/* The probe of a refinement from a whole-sample start whose every point is legal (InsideReach_), for
   blocks 8 or 16 wide: each kind of half-sample point (horizontal, vertical, centre) is interpolated
   once, over a window that holds every such point the two steps can reach, and the points are rows and
   columns of it. Half the bookkeeping of QuarterProbe_'s point grid is gone, and the samples are the
   same. A window is 16 wide: one serves a block 8 wide, and a block 16 wide has one per column shift. */
template <uint32_t W, uint32_t H>
struct WindowProbe_
{
    static_assert(W == 8 || W == 16, "window widths");
    /* Rows -1 .. H of the horizontal points; the vertical and centre ones need rows -1 .. H - 1. */
    static constexpr uint32_t kRows = H + 2;
    enum Kind_ : uint32_t
    {
        kHorizontal = 0,
        kVertical = 1,
        kCentre = 2,
    };

    ZelSadBlockKernel* kernel;
    const uint8_t* src;
    const uint8_t* at; /* the start's block in the reference */
    int32_t srcStride, refStride;
    uint32_t lambda;
    int32_t refX, refY;
    int32_t startX, startY;
    /* The first column of each kind's window, relative to the block (W 8 only). */
    int32_t first[3];
    mutable uint32_t made;
    /* The horizontal windows' rows beyond 0 .. H - 1, which only the points off the start's row read:
       0 none, -1 row -1, 1 row H. */
    mutable int32_t edge;
    alignas(32) mutable uint8_t windows[W == 8 ? 3 : 7][16 * kRows];

    [[gnu::always_inline]] WindowProbe_(ZelH264MeContext* ctx, int32_t x, int32_t y, uint32_t l,
                                        ZelH264Mv start)
        : kernel(SadKernelOf_(W, H)), src(ctx->srcPixels),
          at(ctx->refPixels + ptrdiff_t(start.y >> 2) * ctx->refStride + (start.x >> 2)),
          srcStride(ctx->srcStride), refStride(ctx->refStride), lambda(l), refX(x), refY(y), startX(start.x),
          startY(start.y), first(), made(0), edge(0)
    {
        if constexpr (W == 8)
        {
            /* The windows stay within the macroblock's columns and the one each side that its legal
               points read: horizontal and centre points at -1 .. 15, vertical ones at -1 .. 16. A block
               8 wide sits at column 0 or 8. */
            const int32_t column = (ctx->refPixels - ctx->mbRef) % ctx->refStride >= 8 ? 8 : 0;
            const int32_t lowest = column - 1;
            first[kHorizontal] = first[kCentre] = (lowest < 0 ? lowest : 0) - column;
            first[kVertical] = (lowest < 1 ? lowest : 1) - column;
        }
    }

    uint32_t BlockSad(const uint8_t* p, int32_t stride) const { return kernel(src, srcStride, p, stride); }

    /* The half step's four axial points from the start lie in windows of one stride: square blocks
       measure them in one pass. False: one at a time. (The quarter step's averages, four at a time,
       measured more points than the running best leaves a chance and cost more than they saved.) */
    static constexpr bool kAxialSads = true;
    [[gnu::always_inline]] bool AxialSads(int32_t step, uint32_t* sads) const
    {
        if (W != H || step != 2)
            return false;
        if constexpr (W == 16)
            if ((made & 3) == 0 && edge == 0)
                MakeHorizontalPair();
        const uint8_t* at4[4] = {Window(kHorizontal, -1, 0), Window(kHorizontal, 0, 0),
                                 Window(kVertical, 0, -1), Window(kVertical, 0, 0)};
        (W == 8 ? ZelSad8x8x4_ : ZelSad16x16x4_)(src, srcStride, at4, 16, sads);
        return true;
    }

    /* Until a step moves the best off the start's row, no point reads a horizontal window's rows -1
       and H; after a move up (down, 1) the quarter points read row -1 (H) alone. That row of the windows
       made, and of those still to make, from here on. */
    void Edge(bool down) const
    {
        edge = down ? 1 : -1;
        const uint32_t count = W == 8 ? 1 : 2;
        for (uint32_t index = 0; index < count; ++index)
            if ((made >> index & 1) != 0)
            {
                /* The kernel's pair: rows -1 and 0, or H - 1 and H, a row already made written again. */
                const uint8_t* from = at - refStride + (W == 8 ? first[kHorizontal] : int32_t(index) - 1);
                const uint32_t row = down ? H : 0;
                ZelH264MeHalfWindow_(from + ptrdiff_t(row) * refStride, refStride, windows[index] + 16 * row,
                                     0, 2);
            }
    }

    /* The block of a point of one kind whose first column is column (-1 .. 1) and first row row (-1 .. 1),
       relative to the start's block; stride 16. */
    [[gnu::always_inline]] const uint8_t* Window(Kind_ kind, int32_t column, int32_t row) const
    {
        uint32_t index = kind;
        int32_t left = column;
        if constexpr (W == 8)
            left = first[kind];
        else
            index = kind == kHorizontal ? uint32_t(column + 1)
                    : kind == kVertical ? uint32_t(column + 3)
                                        : uint32_t(column + 6);
        if ((made >> index & 1) == 0)
        {
            if (kind == kCentre)
                Make<kCentre>(index, left);
            else if (kind == kVertical)
                Make<kVertical>(index, left);
            else
                Make<kHorizontal>(index, left);
        }
        return windows[index] + (row + 1) * 16 + (column - left);
    }

    /* Apart from Window, which every point's SAD inlines: a window is made at most once a refinement. */
    template <Kind_ kind>
    [[gnu::noinline]] void Make(uint32_t index, int32_t left) const
    {
        uint8_t* window = windows[index];
        made |= 1u << index;
        const uint8_t* from = at - refStride + left;
        if constexpr (kind == kCentre)
            ZelInterpolateLuma_(from, refStride, window, 16, 2, 2, 16, H + 1);
        else if constexpr (kind == kVertical)
            ZelH264MeHalfWindow_(from, refStride, window, 1, H + 1);
        else if (edge != 0)
            /* Rows -1 .. H - 1, the odd count's repeated last row landing in row H; or all of them. */
            ZelH264MeHalfWindow_(from, refStride, window, 0, edge < 0 ? H + 1 : H + 2);
        else
            ZelH264MeHalfWindow_(from + refStride, refStride, window + 16, 0, H);
    }

    /* The two horizontal windows of a block 16 wide, a column apart, in one pass. */
    [[gnu::noinline]] void MakeHorizontalPair() const
    {
        made |= 3;
        ZelH264MeHalfWindowPair_(at - 1, refStride, windows[0] + 16, windows[1] + 16, H);
    }

    /* A whole- or half-sample point (dx, dy) from the start, both even, within 4 of it. */
    [[gnu::always_inline]] const uint8_t* PointAt(int32_t dx, int32_t dy, int32_t* stride) const
    {
        if (((dx | dy) & 3) == 0)
        {
            *stride = refStride;
            return at + ptrdiff_t(dy >> 2) * refStride + (dx >> 2);
        }
        *stride = 16;
        const Kind_ kind = (dy & 3) == 0 ? kHorizontal : (dx & 3) == 0 ? kVertical : kCentre;
        return Window(kind, dx >> 2, dy >> 2);
    }

    [[gnu::always_inline]] uint32_t Sad(int32_t mvX, int32_t mvY) const
    {
        const int32_t dx = mvX - startX, dy = mvY - startY;
        int32_t sa = 0, sb = 0;
        if (((dx | dy) & 1) == 0)
        {
            const uint8_t* p = PointAt(dx, dy, &sa);
            return BlockSad(p, sa);
        }
        int32_t ax, ay, bx, by;
        QuarterPair_(dx, dy, &ax, &ay, &bx, &by);
        const uint8_t* a = PointAt(ax, ay, &sa);
        const uint8_t* b = PointAt(bx, by, &sb);
        return ZelVideoSadAvgWxH_(a, sa, b, sb, src, srcStride, W, H);
    }
};

/* A priced point of a refinement against the running best: the SAD is taken only where the bits leave
   the point a chance. Unclamped, the steps' points are all apart from one another and from the step's
   centre, so that none can be the best. */
template <bool Clamped = true, typename Probe>
[[gnu::always_inline]] inline bool TryPriced_(const Probe& q, ZelH264Mv p, uint32_t bits, ZelH264Mv* best,
                                              uint32_t* bestCost)
{
    if ((Clamped && p.x == best->x && p.y == best->y) || bits >= *bestCost)
        return false;
    const uint32_t cost = q.Sad(p.x, p.y) + bits;
    if (cost >= *bestCost)
        return false;
    *best = p;
    *bestCost = cost;
    return true;
}

/* A point of a refinement clamped to the legal vectors, unless the probe holds it inside them. */
template <bool Clamped, typename Probe>
[[gnu::always_inline]] inline ZelH264Mv QuarterPoint_(const Probe& q, int32_t x, int32_t y)
{
    if constexpr (Clamped)
        return ZelH264MeClampMv_(&q.range, Mv_(x, y));
    else
        return Mv_(x, y);
}

/* Its MV bits against the probe's (refX, refY). */
template <bool Clamped, typename Probe>
[[gnu::always_inline]] inline uint32_t QuarterBits_(const Probe& q, ZelH264Mv p)
{
    if constexpr (Clamped)
        return ZelH264MeMvCost_(p.x - q.refX, p.y - q.refY, q.lambda);
    else
        return q.lambda * (MvBitsIn_(p.x - q.refX) + MvBitsIn_(p.y - q.refY));
}

/* A quarter-sample point of a refinement. Inlined into the steps, which call it for most points that
   their bits alone reject. */
template <bool Clamped = true, typename Probe>
[[gnu::always_inline]] inline bool TryQuarter_(const Probe& q, int32_t x, int32_t y, ZelH264Mv* best,
                                               uint32_t* bestCost)
{
    const ZelH264Mv p = QuarterPoint_<Clamped>(q, x, y);
    return TryPriced_<Clamped>(q, p, QuarterBits_<Clamped>(q, p), best, bestCost);
}

/* One half- or quarter-sample step around *v: the four axial points, then the two diagonals beside
   the axial winner. */
template <bool Clamped, typename Probe>
[[gnu::always_inline]] inline void DiamondStep_(const Probe& q, int32_t step, ZelH264Mv* v, uint32_t* cost)
{
    static const int8_t kAxial[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    /* 5 (-1,-1), 6 (+1,-1), 7 (-1,+1), 8 (+1,+1), in the pairs that follow each axial winner. */
    static const int8_t kDiagonals[4][2][2] = {
        {{-1, 1}, {-1, -1}}, {{1, 1}, {1, -1}}, {{-1, -1}, {1, -1}}, {{-1, 1}, {1, 1}}};
    const ZelH264Mv c = *v;
    /* The axial points and their bits do not depend on the running best, which only falls: priced
       together up front, and a step none of whose points the bits leave a chance ends here. */
    ZelH264Mv points[4];
    uint32_t bits[4];
    for (int32_t k = 0; k < 4; ++k)
    {
        points[k] = QuarterPoint_<Clamped>(q, c.x + step * kAxial[k][0], c.y + step * kAxial[k][1]);
        bits[k] = QuarterBits_<Clamped>(q, points[k]);
    }
    const uint32_t least01 = bits[0] < bits[1] ? bits[0] : bits[1];
    const uint32_t least23 = bits[2] < bits[3] ? bits[2] : bits[3];
    if ((least01 < least23 ? least01 : least23) >= *cost)
        return;
    int32_t winner = -1;
    bool measured = false;
    if constexpr (Probe::kAxialSads)
    {
        const uint32_t most01 = bits[0] > bits[1] ? bits[0] : bits[1];
        const uint32_t most23 = bits[2] > bits[3] ? bits[2] : bits[3];
        uint32_t sads[4];
        /* Every point has a chance: measured together, then taken in order as TryPriced_ would. */
        if ((most01 > most23 ? most01 : most23) < *cost && q.AxialSads(step, sads))
        {
            for (int32_t k = 0; k < 4; ++k)
                if (sads[k] + bits[k] < *cost)
                {
                    *v = points[k];
                    *cost = sads[k] + bits[k];
                    winner = k;
                }
            measured = true;
        }
    }
    if (!measured)
        for (int32_t k = 0; k < 4; ++k)
            if (TryPriced_<Clamped>(q, points[k], bits[k], v, cost))
                winner = k;
    if (winner < 0)
        return;
    for (int32_t d = 0; d < 2; ++d)
        TryQuarter_<Clamped>(q, c.x + step * kDiagonals[winner][d][0], c.y + step * kDiagonals[winner][d][1], v,
                             cost);
}

/* A diamond search that its early exit kept at its start, past its unclamped reach test: that test
   holds the refinement's (three quarter samples within three whole ones), and the start's look-ups in
   kNearBits4_ hold the refinement's bits too. Only the exit records it: after a search, keeping the
   look-ups cost more than it saved. */
struct Stayed_
{
    bool inside;
    uint32_t x, y;
};

/* The steps of RefineOf_ once its early exit has not been taken; apart, so that the exit, the
   common way, neither saves nor restores the steps' registers. */
template <uint32_t W, uint32_t H>
[[gnu::noinline]] uint32_t RefineFrom_(ZelH264MeContext* ctx, ZelH264Mv* v, uint32_t cost, int32_t refX,
                                       int32_t refY, uint32_t width, uint32_t height, uint32_t lambda,
                                       bool inside)
{
    if constexpr (W != 0)
        width = W, height = H;
    const int32_t half = ctx->halfPelOn, quarter = ctx->quarterPelOn;
    if constexpr (W == 8 || W == 16)
        if (inside && ((v->x | v->y) & 3) == 0)
        {
            const WindowProbe_<W, H> q(ctx, refX, refY, lambda, *v);
            const int16_t startY = v->y;
            if (half)
                DiamondStep_<false>(q, 2, v, &cost);
            if (quarter)
            {
                if (v->y != startY)
                    q.Edge(v->y > startY);
                DiamondStep_<false>(q, 1, v, &cost);
            }
            return cost;
        }
    /* Off the window's reach the block's size buys little: the sized copies share the general one. */
    if constexpr (W == 8 || W == 16)
        return RefineFrom_<0, 0>(ctx, v, cost, refX, refY, W, H, lambda, inside);
    else
    {
        const QuarterProbe_<W, H> q(ctx, refX, refY, width, height, lambda, *v, inside);
        if (q.inside)
        {
            if (half)
                DiamondStep_<false>(q, 2, v, &cost);
            if (quarter)
                DiamondStep_<false>(q, 1, v, &cost);
        }
        else
        {
            if (half)
                DiamondStep_<true>(q, 2, v, &cost);
            if (quarter)
                DiamondStep_<true>(q, 1, v, &cost);
        }
        return cost;
    }
}

/* True where every axial point of both steps is priced out by its bits alone, which ends a refinement
   from inside the legal vectors; *inside: InsideReach_ of the start. */
[[gnu::always_inline]] inline bool PricedOut_(const ZelH264MeContext* ctx, ZelH264Mv v, uint32_t cost,
                                              int32_t refX, int32_t refY, uint32_t lambda, bool* inside)
{
    *inside = InsideReach_(ctx->range, v, refX, refY);
    if (!*inside)
        return false;
    uint32_t bx[3], by[3];
    AxisBits_(v.x, 1, refX, bx);
    AxisBits_(v.y, 1, refY, by);
    return lambda * FewestAxialBits_(bx, by) >= cost;
}

/* ZelH264MeHalfQuarterRefine_ of a block size fixed at compile time (W 0: the size passed), so that the probe's
   size tests and kernel choice fold away. */
template <uint32_t W, uint32_t H>
[[gnu::always_inline]] inline uint32_t RefineOf_(ZelH264MeContext* ctx, ZelH264Mv* v, uint32_t cost,
                                                 int32_t refX, int32_t refY, uint32_t width, uint32_t height,
                                                 uint32_t lambda, const Stayed_* stayed = nullptr)
{
    if (!ctx->halfPelOn && !ctx->quarterPelOn)
        return cost;
    /* Most refinements end with every axial point of both steps priced out by its bits alone; the
       diagonals follow only an axial win. Those end here, before the probe is made. */
    if (stayed != nullptr && stayed->inside)
    {
        const uint32_t px = stayed->x, py = stayed->y;
        if (lambda * Least_((px >> 16 & 0xFF) + (py & 0xFF), (px & 0xFF) + (py >> 16 & 0xFF)) >= cost)
            return cost;
        return RefineFrom_<W, H>(ctx, v, cost, refX, refY, width, height, lambda, true);
    }
    bool inside;
    if (PricedOut_(ctx, *v, cost, refX, refY, lambda, &inside))
        return cost;
    return RefineFrom_<W, H>(ctx, v, cost, refX, refY, width, height, lambda, inside);
}

uint32_t ZelH264MeHalfQuarterRefine_(ZelH264MeContext* ctx, ZelH264Mv* v, uint32_t cost, int32_t refX, int32_t refY,
                            uint32_t width, uint32_t height, uint32_t lambda)
{
    /* RefineOf_'s exit, which no size changes, taken once before the sizes part. */
    if (!ctx->halfPelOn && !ctx->quarterPelOn)
        return cost;
    bool inside;
    if (PricedOut_(ctx, *v, cost, refX, refY, lambda, &inside))
        return cost;
    switch (width << 8 | height)
    {
    case 16 << 8 | 16:
        return RefineFrom_<16, 16>(ctx, v, cost, refX, refY, width, height, lambda, inside);
    case 16 << 8 | 8:
        return RefineFrom_<16, 8>(ctx, v, cost, refX, refY, width, height, lambda, inside);
    case 8 << 8 | 16:
        return RefineFrom_<8, 16>(ctx, v, cost, refX, refY, width, height, lambda, inside);
    case 8 << 8 | 8:
        return RefineFrom_<8, 8>(ctx, v, cost, refX, refY, width, height, lambda, inside);
    case 4 << 8 | 4:
        return RefineFrom_<4, 4>(ctx, v, cost, refX, refY, width, height, lambda, inside);
    default:
        return RefineFrom_<0, 0>(ctx, v, cost, refX, refY, width, height, lambda, inside);
    }
}

/* Steps 1 and 2 of the start selections: the zero vector, then the rounded predictor priced by
   priceRounded. */
template <typename Price>
[[gnu::always_inline]] inline uint32_t
SelectStartCommon_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t width, uint32_t height, uint32_t lambda,
                   ZelH264Mv* start, uint32_t* outSad, uint32_t* outMvBits, Price priceRounded)
{
    /* The kernel, resolved once, and the pixels in locals rather than an IntProbe_: handed to the
       candidates' tries, a probe is stored whole on every search, and most measure the start alone. */
    ZelSadBlockKernel* const kernel = SadKernelOf_(width, height);
    const uint8_t* const src = ctx->srcPixels;
    const uint8_t* const ref = ctx->refPixels;
    const int32_t srcStride = ctx->srcStride, refStride = ctx->refStride;
    const auto sadAt = [&](int32_t x, int32_t y)
    {
        const uint8_t* at = ref + ptrdiff_t(y) * refStride + x;
        return kernel != NULL ? kernel(src, srcStride, at, refStride)
                              : ZelVideoMeBlockSad_(src, srcStride, at, refStride, width, height);
    };
    Best_ best{Mv_(0, 0), 0, sadAt(0, 0), ZelH264MeMvCost_(mvp.x, mvp.y, lambda)};
    best.cost = best.sad + best.bits;
    if (mvp.x > 3 || mvp.x < -3 || mvp.y > 3 || mvp.y < -3)
    {
        const ZelH264Mv c = ZelH264MeClampMv_(&ctx->range, mvp);
        const ZelH264Mv r = ClampInt_(&ctx->range, (c.x + 2) >> 2, (c.y + 2) >> 2);
        const uint32_t bits = priceRounded(c, r);
        const uint32_t sad = sadAt(r.x, r.y);
        if (sad + bits < best.cost)
            best = Best_{r, sad + bits, sad, bits};
    }
    /* As IntProbe_::Try. */
    for (int32_t i = 0; i < ctx->candidateCount; ++i)
    {
        const ZelH264Mv p = ctx->candidates[i];
        const uint32_t bits = ZelH264MeMvCost_(4 * p.x - mvp.x, 4 * p.y - mvp.y, lambda);
        if (bits >= best.cost)
            continue;
        const uint32_t sad = sadAt(p.x, p.y);
        if (sad + bits < best.cost)
            best = Best_{p, sad + bits, sad, bits};
    }
    *start = best.mv;
    *outSad = best.sad;
    *outMvBits = best.bits;
    return best.cost;
}

/* ZelH264MeDiamondSearch_ of a block size fixed at compile time (W 0: the size passed). */
template <uint32_t W, uint32_t H>
[[gnu::always_inline]] inline uint32_t DiamondOf_(ZelH264MeContext* ctx, ZelH264Mv mvp, ZelH264Mv* outMv,
                                                  uint32_t width, uint32_t height, uint32_t lambda,
                                                  ZelH264Mv startMv, uint32_t startCost, uint32_t* outSad,
                                                  uint32_t* outMvBits, Stayed_* stayed = nullptr);

/* The partition search of one block size; (offX, offY) is the block's place in the macroblock. */
template <uint32_t W, uint32_t H>
uint32_t SearchBlock_(ZelH264MeContext* ctx, int32_t offX, int32_t offY, ZelH264Mv mvp, uint32_t lambda,
                      bool enabled, bool wholeMb, ZelH264MePart* out)
{
    ctx->srcPixels = ctx->mbSrc + ptrdiff_t(offY) * ctx->srcStride + offX;
    ctx->refPixels = ctx->mbRef + ptrdiff_t(offY) * ctx->refStride + offX;
    ZelH264Mv mv = Mv_(0, 0);
    uint32_t sad, bits, cost;
    if (!enabled)
    {
        sad = IntSad_(ctx, 0, 0, W, H);
        bits = ZelH264MeMvCost_(mvp.x, mvp.y, lambda);
        cost = sad + bits;
    }
    else
    {
        ZelH264Mv start;
        if (wholeMb && W == 16 && H == 16 && ctx->paStart != NULL)
            cost = ZelH264MeSelectStart16x16_(ctx, mvp, lambda, &start, &sad, &bits);
        else if (wholeMb)
            cost = SelectStartCommon_(ctx, mvp, W, H, lambda, &start, &sad, &bits,
                                      [&](ZelH264Mv c, ZelH264Mv r)
                                      { return ZelH264MeMvCost_(c.x - 4 * r.x, c.y - 4 * r.y, lambda); });
        else
            cost = SelectStartCommon_(ctx, mvp, W, H, lambda, &start, &sad, &bits,
                                      [&](ZelH264Mv, ZelH264Mv)
                                      { return ZelH264MeMvCost_(mvp.x & 3, mvp.y & 3, lambda); });
        int32_t xMin = -ctx->searchRangeX, xMax = ctx->searchRangeX;
        int32_t yMin = -ctx->searchRangeY, yMax = ctx->searchRangeY;
        if (ctx->integerSearch == ZelH264MeFullSearch_)
        {
            const ZelH264MeRange& r = ctx->range;
            xMin = xMin > r.posMinX - start.x ? xMin : r.posMinX - start.x;
            xMax = xMax < r.posMaxX - start.x - offX - int32_t(W) ? xMax : r.posMaxX - start.x - offX - int32_t(W);
            yMin = yMin > r.posMinY - start.y ? yMin : r.posMinY - start.y;
            yMax = yMax < r.posMaxY - start.y - offY - int32_t(H) ? yMax : r.posMaxY - start.y - offY - int32_t(H);
        }
        ZelH264Mv best;
        Stayed_ stayed{false, 0, 0};
        /* The fast searches called straight, at the block's size. */
        if (ctx->integerSearch == ZelH264MeDiamondSearch_)
            cost = DiamondOf_<W, H>(ctx, mvp, &best, W, H, lambda, start, cost, &sad, &bits, &stayed);
        else
            cost = ctx->integerSearch(ctx, mvp, &best, W, H, lambda, start, cost, xMin, xMax, yMin, yMax,
                                      &sad, &bits);
        mv = Mv_(4 * best.x, 4 * best.y);
        uint32_t refined = cost;
        if (!ctx->singleSubpel)
            refined = ctx->refineSearch == ZelH264MeSubpelRefine_
                          ? RefineOf_<W, H>(ctx, &mv, cost, mvp.x, mvp.y, W, H, lambda, &stayed)
                          : ctx->refineSearch(ctx, mv, &mv, cost, mvp.x, mvp.y, W, H, lambda);
        if (refined != cost)
        {
            cost = refined;
            bits = ZelH264MeMvDiffCost_(mv, mvp, lambda);
            sad = cost - bits;
        }
    }
    ctx->candidateCount = 0;
    *out = ZelH264MePart{mv, mvp, Mv_(mv.x - mvp.x, mv.y - mvp.y), cost, sad, bits};
    return cost;
}

} // namespace

const uint8_t (&ZelH264MeMvBits)[3071] = kMvBits_.bits;
const uint32_t (&ZelH264MeRefIdxBits)[31] = kRefIdxBits_.bits;
const uint32_t ZelH264MeLambdaTable[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
                                           2,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  8,  8,  9,  10, 12,
                                           14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};
const uint32_t ZelH264MeSkipThresholds[52] = {
    1,   1,   1,   1,   1,   2,   3,   3,   5,   7,   9,   12,  16,  16,   19,   23,   28,   35,
    43,  52,  63,  76,  86,  97,  107, 110, 116, 125, 134, 147, 167, 189,  215,  265,  310,  362,
    424, 496, 563, 639, 725, 756, 901, 1079, 1299, 1573, 1914, 2341, 2876, 5356, 6866, 8800};

void ZelH264MeSetUpSlice_(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice)
{
    ZelH264MeContext* ctx = &slice->me;
    const ZelVideoMeConfigContentBody* me = ZelVideoMeConfigView(
        ZelH264EncoderConfigGetMeConfig(layer->config, layer->dependencyId, layer->temporalId));
    const uint32_t method = me != NULL ? me->method : uint32_t(ZEL_H264_ME_FAST);
    const uint32_t accuracyMode = me != NULL ? me->accuracyMode : uint32_t(ZEL_H264_ME_QTR_PEL);
    const bool hadRanges = ctx->searchRangeX != 0 || ctx->searchRangeY != 0;
    if (method == ZEL_H264_ME_FULL)
    {
        ctx->integerSearch = ZelH264MeFullSearch_;
        ctx->refineSearch = ZelH264MeSubpelGrid_;
    }
    else
    {
        ctx->integerSearch = ZelH264MeDiamondSearch_;
        ctx->refineSearch = ZelH264MeSubpelRefine_;
    }
    ctx->subpelSearch = ZelH264MeReuseRefine_;
    ctx->try16x8 = ctx->try8x16 = ctx->try8x8 = ctx->try8x4 = ctx->try4x8 = ctx->try4x4 = ctx->try16x16 = 1;
    ctx->singleSubpel = 0;
    ctx->searchRangeX = int32_t(me != NULL ? me->searchRangeX : 16u);
    ctx->searchRangeY = int32_t(me != NULL ? me->searchRangeY : 16u);
    /* The sub-sample steps follow the previous slice's ranges: the first slice after a change of
       search window runs at integer accuracy, as the layer's set-up has always done. */
    ctx->halfPelOn = hadRanges && accuracyMode >= ZEL_H264_ME_HAL_PEL;
    ctx->quarterPelOn = hadRanges && accuracyMode == ZEL_H264_ME_QTR_PEL;
    ctx->diamondIterations = (ctx->searchRangeX + ctx->searchRangeY + 1) / 2;
    ctx->diamondIterationsRef0 = ctx->diamondIterations;
    ctx->diamondIterationsOtherRefs = 2;
    ctx->srcStride = layer->inputPic->lumaStride;
    /* An intra slice has no reference; the layer's pictures all share one stride. */
    const ZelH264Dpb* dpb = layer->refManager;
    ctx->refStride =
        dpb != NULL && dpb->listSize[0] != 0 ? dpb->list[0][0]->lumaStride : layer->curPic->lumaStride;
}

/* ---- the half-sample window kernel ---- */

namespace
{

void MeHalfWindowC_(const uint8_t* ref, int32_t refStride, uint8_t* dst, uint32_t vertical, uint32_t rows)
{
    const ptrdiff_t step = vertical ? refStride : 1;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            const uint8_t* p = ref + ptrdiff_t(y) * refStride + x;
            const int32_t sum =
                p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
            dst[16 * y + x] = uint8_t(Clamp_((sum + 16) >> 5, 0, 255));
        }
}

void MeHalfWindowPairC_(const uint8_t* ref, int32_t refStride, uint8_t* dst, uint8_t* dst1, uint32_t rows)
{
    MeHalfWindowC_(ref, refStride, dst, 0, rows);
    MeHalfWindowC_(ref + 1, refStride, dst1, 0, rows);
}

#define AVX2I_ __attribute__((target("avx2")))

/* One row's sixteen horizontal sums: columns 0 .. 7 from the 16 bytes at p - 2 in the low lane, 8 .. 15
   from those at p + 3 in the high one, so that nothing past the last tap is read; each pair of taps is
   one byte multiply-add. */
AVX2I_ inline __m256i HorizontalSums_(const uint8_t* p)
{
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3)), 1);
    const __m256i outer = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 3, 4, 4, 5, 5, 6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11);
    const __m256i two = _mm256_set1_epi8(2);
    const __m256i a =
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, outer), _mm256_set1_epi16(int16_t(0xFB01)));
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, _mm256_add_epi8(outer, two)),
                                           _mm256_set1_epi16(int16_t(0x1414)));
    const __m256i c =
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, _mm256_add_epi8(outer, _mm256_add_epi8(two, two))),
                             _mm256_set1_epi16(0x01FB));
    return _mm256_add_epi16(_mm256_add_epi16(a, b), c);
}

/* The vertical sums of one row from the six rows around it, widened to 16 bits. */
AVX2I_ inline __m256i VerticalSums_(__m256i r0, __m256i r1, __m256i r2, __m256i r3, __m256i r4, __m256i r5)
{
    const __m256i outer = _mm256_add_epi16(r0, r5);
    const __m256i near = _mm256_add_epi16(r1, r4);
    const __m256i centre = _mm256_add_epi16(r2, r3);
    return _mm256_add_epi16(_mm256_sub_epi16(outer, _mm256_mullo_epi16(near, _mm256_set1_epi16(5))),
                            _mm256_mullo_epi16(centre, _mm256_set1_epi16(20)));
}

AVX2I_ inline __m256i Widen_(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

/* Two rows' sums rounded, clipped and stored as 32 bytes. */
AVX2I_ inline void StorePair_(uint8_t* dst, __m256i first, __m256i second)
{
    const __m256i sixteen = _mm256_set1_epi16(16);
    const __m256i packed = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(first, sixteen), 5),
                                               _mm256_srai_epi16(_mm256_add_epi16(second, sixteen), 5));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute4x64_epi64(packed, 0xD8));
}

/* Two rows a pass, the odd last one alone; an odd count writes its last row twice, into the row that
   dst may receive beyond it. */
AVX2I_ void MeHalfWindowAvx2i_(const uint8_t* ref, int32_t refStride, uint8_t* dst, uint32_t vertical,
                               uint32_t rows)
{
    const ptrdiff_t stride = refStride;
    const uint32_t pairs = rows / 2;
    if (vertical == 0)
    {
        for (uint32_t i = 0; i < pairs; ++i, ref += 2 * stride, dst += 32)
            StorePair_(dst, HorizontalSums_(ref), HorizontalSums_(ref + stride));
        if ((rows & 1) != 0)
        {
            const __m256i last = HorizontalSums_(ref);
            StorePair_(dst, last, last);
        }
        return;
    }
    /* Six rows in a sliding window, each row widened once; named, so that they stay in registers. */
    __m256i r0 = Widen_(ref - 2 * stride), r1 = Widen_(ref - stride), r2 = Widen_(ref);
    __m256i r3 = Widen_(ref + stride), r4 = Widen_(ref + 2 * stride);
    ref += 3 * stride;
    for (uint32_t i = 0; i < pairs; ++i, ref += 2 * stride, dst += 32)
    {
        const __m256i r5 = Widen_(ref), r6 = Widen_(ref + stride);
        StorePair_(dst, VerticalSums_(r0, r1, r2, r3, r4, r5), VerticalSums_(r1, r2, r3, r4, r5, r6));
        r0 = r2, r1 = r3, r2 = r4, r3 = r5, r4 = r6;
    }
    if ((rows & 1) != 0)
    {
        const __m256i last = VerticalSums_(r0, r1, r2, r3, r4, Widen_(ref));
        StorePair_(dst, last, last);
    }
}

/* Two rows a pass: the first window's rows as MeHalfWindowAvx2i_ makes them, and the second's from them
   shifted a column, with the one column it adds (columns 9 .. 16 of both rows from one more sum). */
AVX2I_ void MeHalfWindowPairAvx2i_(const uint8_t* ref, int32_t refStride, uint8_t* dst, uint8_t* dst1,
                                   uint32_t rows)
{
    const ptrdiff_t stride = refStride;
    const __m256i outer = _mm256_setr_epi8(3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 3, 4, 4, 5, 5,
                                           6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11);
    const __m256i two = _mm256_set1_epi8(2);
    const __m256i sixteen = _mm256_set1_epi16(16);
    for (uint32_t i = 0; i < rows / 2; ++i, ref += 2 * stride, dst += 32, dst1 += 32)
    {
        const __m256i first = HorizontalSums_(ref), second = HorizontalSums_(ref + stride);
        const __m256i packed = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(first, sixteen), 5),
                                _mm256_srai_epi16(_mm256_add_epi16(second, sixteen), 5)),
            0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), packed);
        /* Columns 9 .. 16 of the first row in the low lane and of the second in the high one, as
           HorizontalSums_'s high lane makes 8 .. 15 from a column further. */
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + 4))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + stride + 4)), 1);
        const __m256i a =
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, outer), _mm256_set1_epi16(int16_t(0xFB01)));
        const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, _mm256_add_epi8(outer, two)),
                                               _mm256_set1_epi16(int16_t(0x1414)));
        const __m256i c = _mm256_maddubs_epi16(
            _mm256_shuffle_epi8(bytes, _mm256_add_epi8(outer, _mm256_add_epi8(two, two))),
            _mm256_set1_epi16(0x01FB));
        const __m256i late =
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), c), sixteen), 5);
        /* Each lane's byte 7 is its row's column 16; moved to byte 0, it follows the row's 1 .. 15. */
        const __m256i column16 = _mm256_srli_si256(_mm256_packus_epi16(late, late), 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst1), _mm256_alignr_epi8(column16, packed, 1));
    }
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_ENCODER_REFINE_KERNELS)

uint32_t ZelVideoMeBlockSad_(const uint8_t* src, int32_t srcStride, const uint8_t* ref, int32_t refStride,
                             uint32_t width, uint32_t height)
{
    ZelSadBlockKernel* kernel = nullptr;
    switch (width << 8 | height)
    {
    case 4 << 8 | 4: kernel = ZelSad4x4_; break;
    case 4 << 8 | 8: kernel = ZelSad4x8_; break;
    case 8 << 8 | 4: kernel = ZelSad8x4_; break;
    case 8 << 8 | 8: kernel = ZelSad8x8_; break;
    case 8 << 8 | 16: kernel = ZelSad8x16_; break;
    case 16 << 8 | 8: kernel = ZelSad16x8_; break;
    case 16 << 8 | 16: kernel = ZelSad16x16_; break;
    case 16 << 8 | 32: kernel = ZelSad16x32_; break;
    case 32 << 8 | 16: kernel = ZelSad32x16_; break;
    case 32 << 8 | 32: kernel = ZelSad32x32_; break;
    case 32 << 8 | 64: kernel = ZelSad32x64_; break;
    case 64 << 8 | 32: kernel = ZelSad64x32_; break;
    case 64 << 8 | 64: kernel = ZelSad64x64_; break;
    case 4 << 8 | 1: return ZelSad4x1_(src, ref);
    default: return ZelSadWxH_(src, srcStride, ref, refStride, width, height);
    }
    return kernel(src, srcStride, ref, refStride);
}

uint32_t ZelH264MeMvBits_(int32_t v)
{
    /* Nearly every difference is within the table: one test instead of both clamps. */
    if (uint32_t(v + 1535) <= 3070u)
        return ZelH264MeMvBits[v + 1535];
    return ZelH264MeMvBits[Clamp_(v, -1535, 1535) + 1535];
}

uint32_t ZelH264MeMvCost_(int32_t dx, int32_t dy, uint32_t lambda)
{
    return lambda * (ZelH264MeMvBits_(dx) + ZelH264MeMvBits_(dy));
}

uint32_t ZelH264MeMvDiffCost_(ZelH264Mv mv, ZelH264Mv mvp, uint32_t lambda)
{
    return ZelH264MeMvCost_(mv.x - mvp.x, mv.y - mvp.y, lambda);
}

ZelH264Mv ZelH264MeClampMv_(const ZelH264MeRange* range, ZelH264Mv mv)
{
    return Mv_(Clamp_(mv.x, range->mvMinX, range->mvMaxX), Clamp_(mv.y, range->mvMinY, range->mvMaxY));
}

uint32_t ZelH264MeSadAtMv_(const uint8_t* src, int32_t srcStride, const uint8_t* ref, int32_t refStride,
                           uint8_t* scratch, int32_t scratchStride, int32_t mvX, int32_t mvY, uint32_t width,
                           uint32_t height)
{
    const uint8_t* at = ref + ptrdiff_t(mvY >> 2) * refStride + (mvX >> 2);
    if (((mvX | mvY) & 3) == 0)
        return ZelVideoMeBlockSad_(src, srcStride, at, refStride, width, height);
    ZelInterpolateLuma_(at, refStride, scratch, scratchStride, uint32_t(mvX & 3), uint32_t(mvY & 3), width, height);
    return ZelVideoMeBlockSad_(src, srcStride, scratch, scratchStride, width, height);
}

uint32_t ZelH264MeSadAtMvScratch_(ZelH264MeContext* ctx, int32_t mvX, int32_t mvY, uint32_t width,
                                  uint32_t height)
{
    return ZelH264MeSadAtMv_(ctx->srcPixels, ctx->srcStride, ctx->refPixels, ctx->refStride, ctx->scratch, 16, mvX,
                             mvY, width, height);
}

void ZelH264MeAddCandidate_(ZelH264MeContext* ctx, ZelH264Mv mv, ZelH264Mv mvp)
{
    if ((mv.x == 0 && mv.y == 0) || (mv.x == mvp.x && mv.y == mvp.y))
        return;
    const ZelH264Mv c = ZelH264MeClampMv_(&ctx->range, mv);
    const ZelH264Mv v = Mv_(c.x >> 2, c.y >> 2);
    for (int32_t i = 0; i < ctx->candidateCount; ++i)
        if (ctx->candidates[i].x == v.x && ctx->candidates[i].y == v.y)
            return;
    if (ctx->candidateCount < int32_t(sizeof ctx->candidates / sizeof ctx->candidates[0]))
        ctx->candidates[ctx->candidateCount++] = v;
}

uint32_t ZelH264MeSelectStart_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t width, uint32_t height,
                               uint32_t lambda, ZelH264Mv* start, uint32_t* outSad, uint32_t* outMvBits)
{
    return SelectStartCommon_(ctx, mvp, width, height, lambda, start, outSad, outMvBits,
                              [&](ZelH264Mv c, ZelH264Mv r) { return ZelH264MeMvCost_(c.x - 4 * r.x, c.y - 4 * r.y, lambda); });
}

uint32_t ZelH264MeSelectStartSub_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t width, uint32_t height,
                                  uint32_t lambda, ZelH264Mv* start, uint32_t* outSad, uint32_t* outMvBits)
{
    return SelectStartCommon_(ctx, mvp, width, height, lambda, start, outSad, outMvBits,
                              [&](ZelH264Mv, ZelH264Mv) { return ZelH264MeMvCost_(mvp.x & 3, mvp.y & 3, lambda); });
}

uint32_t ZelH264MeSelectStart16x16_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t lambda, ZelH264Mv* start,
                                    uint32_t* outSad, uint32_t* outMvBits)
{
    const ZelH264MePaStart* pa = ctx->paStart;
    Best_ best{Mv_(0, 0), 0, pa->zeroSad, ZelH264MeMvCost_(mvp.x, mvp.y, lambda)};
    best.cost = best.sad + best.bits;
    if (mvp.x > 3 || mvp.x < -3 || mvp.y > 3 || mvp.y < -3)
    {
        const ZelH264Mv c = ZelH264MeClampMv_(&ctx->range, mvp);
        const ZelH264Mv r = ClampInt_(&ctx->range, (c.x + 2) >> 2, (c.y + 2) >> 2);
        const uint32_t bits = ZelH264MeMvCost_(mvp.x & 3, mvp.y & 3, lambda);
        const uint32_t sad = IntSad_(ctx, r.x, r.y, 16, 16);
        if (sad + bits < best.cost)
            best = Best_{r, sad + bits, sad, bits};
    }
    for (uint32_t k = 0; k < pa->candidateCount && k < 4; ++k)
    {
        const ZelH264Mv v = pa->candidates[k];
        if (v.x == 0 && v.y == 0)
            continue;
        const ZelH264Mv c = ZelH264MeClampMv_(&ctx->range, v);
        const ZelH264Mv r = ClampInt_(&ctx->range, c.x >> 2, c.y >> 2);
        const uint32_t sad = IntSad_(ctx, r.x, r.y, 16, 16);
        const uint32_t bits = ZelH264MeMvCost_(c.x - mvp.x, c.y - mvp.y, lambda);
        if (sad + bits < best.cost)
            best = Best_{r, sad + bits, sad, bits};
    }
    if (pa->vectorFound)
    {
        const ZelH264Mv c = ZelH264MeClampMv_(&ctx->range, pa->vector);
        const ZelH264Mv r = ClampInt_(&ctx->range, c.x >> 2, c.y >> 2);
        /* The stored SAD holds only where the clamps left the position alone. */
        const uint32_t sad =
            r.x == pa->vector.x >> 2 && r.y == pa->vector.y >> 2 ? pa->vectorSad : IntSad_(ctx, r.x, r.y, 16, 16);
        const uint32_t bits = ZelH264MeMvCost_(4 * r.x - mvp.x, 4 * r.y - mvp.y, lambda);
        if (sad + bits < best.cost)
            best = Best_{r, sad + bits, sad, bits};
    }
    const IntProbe_<> probe(ctx, mvp, 16, 16, lambda);
    for (int32_t i = 0; i < ctx->candidateCount; ++i)
        probe.Try(ctx->candidates[i], &best);
    *start = best.mv;
    *outSad = best.sad;
    *outMvBits = best.bits;
    return best.cost;
}

uint32_t ZelH264MeFullSearch_(ZelH264MeContext* ctx, ZelH264Mv mvp, ZelH264Mv* outMv, uint32_t width,
                              uint32_t height, uint32_t lambda, ZelH264Mv startMv, uint32_t startCost, int32_t xMin,
                              int32_t xMax, int32_t yMin, int32_t yMax, uint32_t* outSad, uint32_t* outMvBits)
{
    Best_ best{startMv, startCost, *outSad, *outMvBits};
    const IntProbe_<> probe(ctx, mvp, width, height, lambda);
    for (int32_t dx = xMin; dx <= xMax; ++dx)
        for (int32_t dy = yMin; dy <= yMax; ++dy)
            probe.Try(Pos_{startMv.x + dx, startMv.y + dy}, &best);
    *outMv = best.mv;
    *outSad = best.sad;
    *outMvBits = best.bits;
    return best.cost;
}

namespace
{

constexpr int8_t kLarge_[8][2] = {{0, -2}, {-1, -1}, {1, -1}, {-2, 0}, {2, 0}, {-1, 1}, {1, 1}, {0, 2}};

/* The ring that follows a win at large-diamond point d: the points k whose mask holds d, in order (five
   after an axial win, three after a diagonal one). The best is always one point's win, so the ring is
   looked up rather than gathered from the masks on every step. */
struct DiamondRings_
{
    uint8_t point[8][5];
    uint8_t count[8];
    constexpr DiamondRings_() : point(), count()
    {
        constexpr uint8_t masks[8] = {0x1F, 0x0B, 0x15, 0xAB, 0xD5, 0xA8, 0xD0, 0xF8};
        for (uint32_t d = 0; d < 8; ++d)
            for (uint32_t k = 0; k < 8; ++k)
                if ((masks[k] >> d & 1) != 0)
                    point[d][count[d]++] = uint8_t(k);
    }
};
constexpr DiamondRings_ kRings_;

template <bool Clamped>
[[gnu::always_inline]] inline void DiamondSearchFrom_(const IntProbe_<Clamped>& probe, int32_t iterations,
                                                      ZelH264Mv startMv, Best_& best)
{
    static const int8_t kSmall[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    /* The large-diamond point of the last win, 8 for none. */
    uint32_t direction = 8;
    Pos_ points[4];
    /* Unrolled, the first diamond's offsets are constants rather than table reads. */
#pragma GCC unroll 2
    for (uint32_t g = 0; g < 8; g += 4)
    {
        for (uint32_t k = 0; k < 4; ++k)
            points[k] = probe.Clamp(startMv.x + kLarge_[g + k][0], startMv.y + kLarge_[g + k][1]);
        const int32_t won = probe.Try4(points, &best);
        if (won >= 0)
            direction = g + uint32_t(won);
    }
    for (int32_t i = 1; direction != 8 && i < iterations; ++i)
    {
        const Pos_ c{best.mv.x, best.mv.y};
        /* The ring's points in order: its first four (of five) measured together. */
        const uint8_t* ring = kRings_.point[direction];
        const uint32_t n = kRings_.count[direction];
        uint32_t j = 0;
        if (n >= 4)
        {
            for (uint32_t k = 0; k < 4; ++k)
                points[k] = probe.Clamp(c.x + kLarge_[ring[k]][0], c.y + kLarge_[ring[k]][1]);
            const int32_t won = probe.Try4(points, &best);
            if (won >= 0)
                direction = ring[won];
            j = 4;
        }
        for (; j < n; ++j)
            if (probe.Try(probe.Clamp(c.x + kLarge_[ring[j]][0], c.y + kLarge_[ring[j]][1]), &best))
                direction = ring[j];
        if (best.mv.x == c.x && best.mv.y == c.y)
            break;
    }
    const Pos_ c{best.mv.x, best.mv.y};
    for (uint32_t k = 0; k < 4; ++k)
        points[k] = probe.Clamp(c.x + kSmall[k][0], c.y + kSmall[k][1]);
    probe.Try4(points, &best);
}

} // namespace

namespace
{

/* The search of DiamondOf_ past its early exit, apart for the same reason as RefineFrom_. The sizes
   share the copy of the size passed (W 0): the probe's kernels are slots read at run time whichever
   the size, and one copy stays in the instruction cache where five pushed one another out. */
template <uint32_t W, uint32_t H, bool Clamped>
[[gnu::noinline]] void DiamondFrom_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t width, uint32_t height,
                                    uint32_t lambda, int32_t iterations, ZelH264Mv startMv, Best_* best,
                                    ZelSadBlockKernel* kernel, ZelSadX4Kernel* kernel4)
{
    if constexpr (W != 0)
        width = W, height = H;
    Best_ b = *best;
    DiamondSearchFrom_(IntProbe_<Clamped>(ctx, mvp, width, height, lambda, kernel, kernel4), iterations,
                       startMv, b);
    *best = b;
}

template <uint32_t W, uint32_t H>
[[gnu::always_inline]] inline uint32_t DiamondOf_(ZelH264MeContext* ctx, ZelH264Mv mvp, ZelH264Mv* outMv,
                                                  uint32_t width, uint32_t height, uint32_t lambda,
                                                  ZelH264Mv startMv, uint32_t startCost, uint32_t* outSad,
                                                  uint32_t* outMvBits, Stayed_* stayed)
{
    Best_ best{startMv, startCost, *outSad, *outMvBits};
    const int32_t iterations = ctx->diamondIterations;
    if (iterations > 0)
    {
        /* Each ring moves the best by at most 2 on an axis, and the last small step looks 1 further. */
        const int32_t reach = 2 * iterations + 1;
        const ZelH264MeRange& r = ctx->range;
        if (WithinReach_(startMv.x, reach, (r.mvMinX + 3) >> 2, r.mvMaxX >> 2, 4, mvp.x) &&
            WithinReach_(startMv.y, reach, (r.mvMinY + 3) >> 2, r.mvMaxY >> 2, 4, mvp.y))
        {
            /* A search whose first diamonds, large and small, the bits alone price out moves nowhere
               and measures nothing: most of the sub-block searches. */
            const uint32_t px = kNearBits4_.packed[4 * startMv.x - mvp.x + 1535];
            const uint32_t py = kNearBits4_.packed[4 * startMv.y - mvp.y + 1535];
            const uint32_t bx[3] = {px & 0xFF, px >> 8 & 0xFF, px >> 24};
            const uint32_t by[3] = {py & 0xFF, py >> 8 & 0xFF, py >> 24};
            if (lambda * FewestRingBits_(bx, by) < best.cost)
                DiamondFrom_<0, 0, false>(ctx, mvp, width, height, lambda, iterations, startMv, &best,
                                          SadKernelOf_(width, height), SadX4KernelOf_(width, height));
            else if (stayed != nullptr)
                *stayed = Stayed_{true, px, py}; /* a reach of at least 3 whole samples */
        }
        else
            DiamondFrom_<0, 0, true>(ctx, mvp, width, height, lambda, iterations, startMv, &best,
                                     SadKernelOf_(width, height), SadX4KernelOf_(width, height));
    }
    *outMv = best.mv;
    *outSad = best.sad;
    *outMvBits = best.bits;
    return best.cost;
}

} // namespace

uint32_t ZelH264MeDiamondSearch_(ZelH264MeContext* ctx, ZelH264Mv mvp, ZelH264Mv* outMv, uint32_t width,
                                 uint32_t height, uint32_t lambda, ZelH264Mv startMv, uint32_t startCost,
                                 int32_t, int32_t, int32_t, int32_t, uint32_t* outSad, uint32_t* outMvBits)
{
    switch (width << 8 | height)
    {
    case 16 << 8 | 16:
        return DiamondOf_<16, 16>(ctx, mvp, outMv, width, height, lambda, startMv, startCost, outSad,
                                  outMvBits);
    case 16 << 8 | 8:
        return DiamondOf_<16, 8>(ctx, mvp, outMv, width, height, lambda, startMv, startCost, outSad,
                                 outMvBits);
    case 8 << 8 | 16:
        return DiamondOf_<8, 16>(ctx, mvp, outMv, width, height, lambda, startMv, startCost, outSad,
                                 outMvBits);
    case 8 << 8 | 8:
        return DiamondOf_<8, 8>(ctx, mvp, outMv, width, height, lambda, startMv, startCost, outSad,
                                outMvBits);
    case 4 << 8 | 4:
        return DiamondOf_<4, 4>(ctx, mvp, outMv, width, height, lambda, startMv, startCost, outSad,
                                outMvBits);
    default:
        return DiamondOf_<0, 0>(ctx, mvp, outMv, width, height, lambda, startMv, startCost, outSad,
                                outMvBits);
    }
}

uint32_t ZelH264MeSubpelGrid_(ZelH264MeContext* ctx, ZelH264Mv mvIn, ZelH264Mv* mvOut, uint32_t cost, int32_t mvpX,
                              int32_t mvpY, uint32_t width, uint32_t height, uint32_t lambda)
{
    ZelH264Mv best = mvIn;
    const QuarterProbe_<> q(ctx, mvpX, mvpY, width, height, lambda, mvIn,
                            InsideReach_(ctx->range, mvIn, mvpX, mvpY));
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        const int32_t step = pass == 0 ? 2 * ctx->halfPelOn : ctx->quarterPelOn;
        if (step == 0)
            continue;
        const ZelH264Mv c = best;
        for (int32_t i = -1; i <= 1; ++i)
            for (int32_t j = -1; j <= 1; ++j)
                TryQuarter_(q, c.x + i * step, c.y + j * step, &best, &cost);
    }
    *mvOut = best;
    return cost;
}

uint32_t ZelH264MeSubpelRefine_(ZelH264MeContext* ctx, ZelH264Mv mvIn, ZelH264Mv* mvOut, uint32_t cost, int32_t mvpX,
                                int32_t mvpY, uint32_t width, uint32_t height, uint32_t lambda)
{
    ZelH264Mv v = mvIn;
    cost = ZelH264MeHalfQuarterRefine_(ctx, &v, cost, mvpX, mvpY, width, height, lambda);
    *mvOut = v;
    return cost;
}

uint32_t ZelH264MeReuseRefine_(ZelH264MeContext* ctx, ZelH264Mv* mv, uint32_t cost, uint32_t width, uint32_t height,
                               uint32_t lambda)
{
    const ZelH264Mv v = *mv;
    const int32_t ix = v.x / 4, iy = v.y / 4;
    const int32_t sx = v.x < 0 ? -1 : 1, sy = v.y < 0 ? -1 : 1;
    const int32_t k = ((v.x >> 1) & 1) | ((v.y >> 1) & 1) << 1;
    int32_t points[6][2];
    int32_t n = 0;
    auto add = [&](int32_t x, int32_t y) { points[n][0] = x, points[n][1] = y, ++n; };
    if (k == 0)
        add(ix + 1, iy), add(ix - 1, iy), add(ix, iy + 1), add(ix, iy - 1);
    else if (k == 1)
        add(ix, iy), add(ix + sx, iy), add(ix, iy - 1), add(ix + sx, iy - 1), add(ix, iy + 1), add(ix + sx, iy + 1);
    else if (k == 2)
        add(ix, iy), add(ix, iy + sy), add(ix - 1, iy), add(ix - 1, iy + sy), add(ix + 1, iy), add(ix + 1, iy + sy);
    else
        add(ix, iy), add(ix, iy + sy), add(ix + sx, iy), add(ix + sx, iy + sy);
    ZelH264Mv best = v;
    uint32_t bestCost = k == 0 ? cost : kNoCost;
    for (int32_t i = 0; i < n; ++i)
    {
        const ZelH264Mv p = ZelH264MeClampMv_(&ctx->range, Mv_(4 * points[i][0], 4 * points[i][1]));
        const uint32_t c = ZelH264MeSadAtMvScratch_(ctx, p.x, p.y, width, height) +
                           ZelH264MeMvCost_(p.x - v.x, p.y - v.y, lambda);
        if (c < bestCost)
            best = p, bestCost = c;
    }
    ZelH264Mv start = v;
    if (bestCost < cost)
        start = best, cost = bestCost;
    cost = ZelH264MeHalfQuarterRefine_(ctx, &start, cost, v.x, v.y, width, height, lambda);
    *mv = start;
    return cost;
}

uint32_t ZelH264MeSkipCost_(ZelH264MeContext* ctx, const ZelH264EncoderSqLyr* layer,
                            const ZelH264EncoderSlice* slice, const ZelH264MbData* mb,
                            const ZelH264Dpb* refList, ZelBool withChroma, uint32_t* outChromaSad)
{
    const ZelH264Mv mv = ZelH264MeClampMv_(&ctx->range, ctx->skipMv);
    ctx->skipMv = mv;
    for (ZelH264Mv& q : ctx->mv16x16)
        q = mv;
    /* The predictions are kept for the macroblock's own prediction, should the skip or its vector win. */
    const uint8_t* luma = ctx->mbRef + ptrdiff_t(mv.y >> 2) * ctx->refStride + (mv.x >> 2);
    int32_t lumaStride = ctx->refStride;
    if (((mv.x | mv.y) & 3) != 0)
    {
        ZelInterpolateLuma_(luma, ctx->refStride, ctx->skipPred, 16, uint32_t(mv.x & 3), uint32_t(mv.y & 3),
                            16, 16);
        luma = ctx->skipPred, lumaStride = 16;
    }
    ctx->skipPredMv = mv;
    ctx->skipPredRef[0] = ctx->mbRef;
    ctx->skipPredAt[0] = luma;
    ctx->skipPredStride[0] = lumaStride;
    ctx->skipPredRef[1] = ctx->skipPredRef[2] = NULL;
    /* Where the pre-analysis measured reference 0, its zero-vector SAD is this one: the lines it read
       are long out of the cache. */
    const uint32_t sad = (mv.x | mv.y) == 0 && ctx->paStart != NULL
                             ? ctx->paStart->zeroSad
                             : ZelSad16x16_(ctx->mbSrc, ctx->srcStride, luma, lumaStride);
    if (withChroma)
    {
        const ZelPaddedImage* in = layer->inputPic;
        const int32_t srcChromaStride = in->chromaStride;
        const ptrdiff_t srcAt = ptrdiff_t(8 * slice->work.mbY) * srcChromaStride + 8 * slice->work.mbX;
        const uint8_t* src[2] = {in->u + srcAt, in->v + srcAt};
        /* P_Skip predicts from the list's first picture. */
        const ZelPaddedImage* first = refList->list[0][0];
        const int32_t refChromaStride = first->chromaStride;
        const uint8_t* ref[2] = {first->u + mb->chromaOffset, first->v + mb->chromaOffset};
        /* Quarter luma samples are eighth chroma samples. */
        const ptrdiff_t at = ptrdiff_t(mv.y >> 3) * refChromaStride + (mv.x >> 3);
        for (int32_t p = 0; p < 2; ++p)
        {
            const uint8_t* pred = ref[p] + at;
            int32_t predStride = refChromaStride;
            if (((mv.x | mv.y) & 7) != 0)
            {
                uint8_t* kept = ctx->skipPred + 16 * 16 + 8 * 8 * p;
                ZelInterpolateChroma_(pred, refChromaStride, kept, 8, uint32_t(mv.x & 7), uint32_t(mv.y & 7),
                                      8, 8);
                pred = kept, predStride = 8;
            }
            ctx->skipPredRef[1 + p] = ref[p];
            ctx->skipPredAt[1 + p] = pred;
            ctx->skipPredStride[1 + p] = predStride;
            *outChromaSad += ZelSad8x8_(src[p], srcChromaStride, pred, predStride);
        }
    }
    return sad;
}

uint32_t ZelH264MeSearch16x16_(ZelH264MeContext* ctx, ZelH264Mv mvp, uint32_t lambda, ZelBool isStatic)
{
    ctx->mvp16x16 = mvp;
    ZelH264MePart part;
    uint32_t cost;
    if (ctx->try16x16)
        cost = SearchBlock_<16, 16>(ctx, 0, 0, mvp, lambda, true, true, &part);
    else if (isStatic)
        cost = SearchBlock_<16, 16>(ctx, 0, 0, mvp, lambda, false, true, &part);
    else
    {
        ctx->candidateCount = 0;
        part = ZelH264MePart{Mv_(0, 0), mvp, Mv_(-mvp.x, -mvp.y), kNoCost, kNoCost, 0};
        cost = kNoCost;
    }
    for (ZelH264Mv& q : ctx->mv16x16)
        q = part.mv;
    ctx->cost16x16 = cost;
    return cost;
}

uint32_t ZelH264MeSearch16x8_(ZelH264MeContext* ctx, uint32_t index, ZelH264Mv mvp, uint32_t lambda)
{
    return SearchBlock_<16, 8>(ctx, 0, index == 0 ? 0 : 8, mvp, lambda, ctx->try16x8, false,
                               &ctx->mv16x8[index == 0 ? 0 : 1]);
}

uint32_t ZelH264MeSearch8x16_(ZelH264MeContext* ctx, uint32_t index, ZelH264Mv mvp, uint32_t lambda)
{
    return SearchBlock_<8, 16>(ctx, index == 0 ? 0 : 8, 0, mvp, lambda, ctx->try8x16, false, &ctx->mv8x16[index & 1]);
}

uint32_t ZelH264MeSearch8x8_(ZelH264MeContext* ctx, uint32_t index, ZelH264Mv mvp, uint32_t lambda)
{
    return SearchBlock_<8, 8>(ctx, int32_t(index & 1) * 8, int32_t(index >> 1) * 8, mvp, lambda, ctx->try8x8, false,
                              &ctx->mv8x8[index & 3]);
}

uint32_t ZelH264MeSearch4x4_(ZelH264MeContext* ctx, uint32_t index8x8, uint32_t index4x4, ZelH264Mv mvp,
                             uint32_t lambda)
{
    const int32_t x = int32_t(index8x8 & 1) * 8 + int32_t(index4x4 & 1) * 4;
    const int32_t y = int32_t(index8x8 >> 1) * 8 + int32_t(index4x4 >> 1) * 4;
    return SearchBlock_<4, 4>(ctx, x, y, mvp, lambda, ctx->try4x4, false, &ctx->mvSub[(index8x8 & 3) * 4 + (index4x4 & 3)]);
}

uint32_t ZelH264MeSearch16x16Ref_(ZelH264MeContext* ctx, const uint8_t* ref, int32_t refStride, ZelH264Mv mvp,
                                  uint32_t lambda, ZelBool isStatic)
{
    ctx->mbRef = ref;
    ctx->refStride = refStride;
    return ZelH264MeSearch16x16_(ctx, mvp, lambda, isStatic);
}

uint32_t ZelH264MeSearch8x8Ref_(ZelH264MeContext* ctx, const uint8_t* ref, int32_t refStride, uint32_t index,
                                ZelH264Mv mvp, uint32_t lambda)
{
    ctx->mbRef = ref;
    ctx->refStride = refStride;
    return ZelH264MeSearch8x8_(ctx, index, mvp, lambda);
}

uint32_t ZelH264MeSearchSubBlock_(ZelH264MeContext* ctx, uint32_t index8x8, uint32_t shape, uint32_t half,
                                  ZelH264Mv mvp, uint32_t lambda, ZelBool enabled, ZelH264MePart* out)
{
    const int32_t x = int32_t(index8x8 & 1) * 8, y = int32_t((index8x8 >> 1) & 1) * 8;
    const int32_t step = int32_t(half & 1) * 4;
    if (shape == 1)
        return SearchBlock_<8, 4>(ctx, x, y + step, mvp, lambda, enabled != 0, false, out);
    return SearchBlock_<4, 8>(ctx, x + step, y, mvp, lambda, enabled != 0, false, out);
}
