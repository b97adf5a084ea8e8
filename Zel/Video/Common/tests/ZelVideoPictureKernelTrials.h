/*
 * Builds one random call for a kernel signature and hands two implementations of it, c and v, to
 * ZelKernelCompare. The type of the kernel pointer picks the ZelKernelTrial overload, which draws
 * sizes and parameters from rng, appends memory areas to a vector and supplies a lambda that makes
 * the call. The planes keep only a pitch and a margin; the lambda turns the areas it is given into
 * pointers through Block(), so its indices must follow the order in which the planes were
 * constructed. Some overloads also read the kernel's name to choose layout, ratio or tap count.
 * The dithering trials share one static byte buffer, which has to be rewound before a kernel runs.
 */
#ifndef ZEL_VIDEO_COMMON_TESTS_ZELVIDEOPICTUREKERNELTRIALS_H
#define ZEL_VIDEO_COMMON_TESTS_ZELVIDEOPICTUREKERNELTRIALS_H

#include "Zel/Video/Common/ZelVideoDitherNoise.h"
#include "Zel/Video/Common/tests/ZelVideoKernelHarness.h"

/* Trials of the filter, resize and conversion signatures. Pictures are 1 to 67 or 129 to 131 samples
   wide (so that every vector step meets every tail), with odd and even heights, either row order,
   and margins where a kernel may read beyond its block. Dithering kernels see the same draws in
   every form. */

inline uint32_t ZelKernelWidth_(ZelKernelRandom& rng)
{
    /* Range() includes both ends, so one draw in four takes a width of 129 to 131 and the other
       three take 1 to 67. Zero never comes out, so callers that need an empty block get it from
       the height. */
    return rng.Range(0, 3) == 0 ? rng.Range(129, 131) : rng.Range(1, 67);
}

/* A plane of rows x width samples with `margin` readable rows and columns around it; Block() is its
   top-left sample. */
struct ZelKernelPlane_
{
    /* Signed distance in bytes between rows. It covers the margins on both sides as well as the
       block. */
    int32_t pitch;
    uint32_t margin;
    /* Appends exactly one area, so the first plane built is area 0, the next area 1, and so on. No
       pointer into the vector is kept: later planes may make it reallocate, and the kernel call
       works on the areas passed to the lambda. */
    ZelKernelPlane_(ZelKernelRandom& rng, std::vector<ZelKernelArea>& areas, uint32_t rows, uint32_t width,
                    uint32_t margin_ = 0)
        : margin(margin_)
    {
        /* The pitch is at least the full readable row: a width of 10 with margin 2 gives bounds of
           14 and 54. */
        pitch = ZelKernelPitch_(rng, width + 2 * margin, width + 2 * margin + 40);
        areas.emplace_back(rng, rows + 2 * margin, pitch, width + 2 * margin, 1);
    }
    uint8_t* Block(ZelKernelArea& area) const
    {
        /* Skips `margin` rows and then `margin` columns: margin 2 and pitch 60 give 122 bytes past
           Origin(). The cast keeps the product signed, so a negative pitch yields a negative
           offset; multiplying the unsigned margin by pitch directly would wrap around in 32 bits. */
        return area.Origin() + static_cast<ptrdiff_t>(margin) * pitch + margin;
    }
};

/* The dither draws of one trial, replayed from the start for each form. */
struct ZelKernelDraws_
{
    /* Static because Get() is installed as a plain function pointer and has no object to read
       from. Two live objects would therefore share these bytes and the position. */
    static inline uint8_t bytes[16];
    static inline size_t used = 0;
    /* Stands in for the byte source of the dither code. The position carries on between calls and
       wraps after 16 bytes: a request for 12 bytes followed by one for 8 returns bytes 0 to 11,
       then 12 to 15 and 0 to 3. */
    static ZelBool Get(void* buffer, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            static_cast<uint8_t*>(buffer)[i] = bytes[(used++) % sizeof(bytes)];
        return ZEL_TRUE;
    }
    /* This initializer runs before the constructor body, so it captures the previous hook before
       Get replaces it. The destructor depends on that order to put the right function back. */
    ZelBool (*saved)(void*, size_t) = ZelVideoDitherGetBytes;
    /* Draws fresh bytes but leaves `used` where the last trial stopped, so a kernel call needs
       Replay() first. */
    explicit ZelKernelDraws_(ZelKernelRandom& rng)
    {
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(rng.Next());
        ZelVideoDitherGetBytes = Get;
    }
    /* Restores the hook when the trial's scope ends, so the object must outlive the
       ZelKernelCompare call. */
    ~ZelKernelDraws_() { ZelVideoDitherGetBytes = saved; }
    void Replay() { used = 0; }
};

/* The signature has no size parameters; both planes are 16 x 16. lo and hi are drawn
   independently, so lo may be above hi, and a gain of 0 is forced in one draw out of six on top of
   its chance among the random bytes. */
inline void ZelKernelTrial(const char* name, const char* form, ZelAdjustDynamicRangeKernel* c,
                           ZelAdjustDynamicRangeKernel* v, ZelKernelRandom& rng)
{
    std::vector<ZelKernelArea> areas;
    /* Declarators in one declaration are initialised from left to right, so s is area 0 and d is
       area 1, as the lambda indexes them. */
    const ZelKernelPlane_ s(rng, areas, 16, 16), d(rng, areas, 16, 16);
    const uint8_t lo = static_cast<uint8_t>(rng.Next()), hi = static_cast<uint8_t>(rng.Next()),
                  off = static_cast<uint8_t>(rng.Next()),
                  gain = rng.Range(0, 5) == 0 ? 0 : static_cast<uint8_t>(rng.Next());
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({s.pitch, d.pitch, lo, hi, off, gain}),
                     [&](ZelAdjustDynamicRangeKernel* k, std::vector<ZelKernelArea>& a)
                     { k(s.Block(a[0]), s.pitch, d.Block(a[1]), d.pitch, lo, hi, off, gain); });
}

/* Takes the same parameters as the fixed 16 x 16 trial, but with a free block size. */
inline void ZelKernelTrial(const char* name, const char* form, ZelReverseAdjustDynamicRangeKernel* c,
                           ZelReverseAdjustDynamicRangeKernel* v, ZelKernelRandom& rng)
{
    /* A height of 0 is included, so a kernel must cope with a block that has no rows. */
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(0, 9);
    std::vector<ZelKernelArea> areas;
    const ZelKernelPlane_ s(rng, areas, h, w), d(rng, areas, h, w);
    const uint8_t lo = static_cast<uint8_t>(rng.Next()), hi = static_cast<uint8_t>(rng.Next()),
                  off = static_cast<uint8_t>(rng.Next()),
                  gain = rng.Range(0, 5) == 0 ? 0 : static_cast<uint8_t>(rng.Next());
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({w, h, s.pitch, d.pitch, lo, hi, off, gain}),
                     [&](ZelReverseAdjustDynamicRangeKernel* k, std::vector<ZelKernelArea>& a)
                     { k(s.Block(a[0]), s.pitch, d.Block(a[1]), d.pitch, w, h, lo, hi, off, gain); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelBlcDetectSectionKernel* c,
                           ZelBlcDetectSectionKernel* v, ZelKernelRandom& rng)
{
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(0, 9);
    std::vector<ZelKernelArea> areas;
    const ZelKernelPlane_ s(rng, areas, h, w);
    /* sum, count and the 64 counters, which the kernel adds to. */
    areas.emplace_back(rng, 1, 16 + 256, 16 + 256, 8);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, s.pitch}),
                     [&](ZelBlcDetectSectionKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         /* The area is 272 bytes: the sum at byte 0, the count at byte 8 and 64
                            32-bit counters from byte 16, which is stats + 2. Because the kernel
                            adds to them, their contents before the call are part of its input. */
                         uint64_t* stats = a[1].As<uint64_t>();
                         k(s.Block(a[0]), w, h, s.pitch, stats, stats + 1,
                           reinterpret_cast<uint32_t*>(stats + 2));
                     });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelLpf3x3Kernel* c, ZelLpf3x3Kernel* v,
                           ZelKernelRandom& rng)
{
    /* Both branches keep the width at 2 or more, hence the + 1 on a width that may be 1. Half of
       the draws stay within 2 to 10, which makes very short rows far more frequent than the usual
       width draw would. */
    const uint32_t w = rng.Coin() ? rng.Range(2, 10) : ZelKernelWidth_(rng) + 1, h = rng.Range(0, 9);
    const ZelBool top = rng.Coin(), bottom = rng.Coin();
    std::vector<ZelKernelArea> areas;
    /* The source has a margin of 1, so the 3 x 3 neighbourhood of an edge sample lies in readable
       memory whatever top and bottom say. The destination has no margin, since only the block is
       output. */
    const ZelKernelPlane_ s(rng, areas, h, w, 1), d(rng, areas, h, w);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, s.pitch, d.pitch, top, bottom}),
                     [&](ZelLpf3x3Kernel* k, std::vector<ZelKernelArea>& a)
                     { k(s.Block(a[0]), s.pitch, w, h, d.Block(a[1]), d.pitch, top, bottom); });
}

/* In place as well, as the frame sharpening runs it; shifts over the whole range the kernel takes. */
inline void ZelKernelTrial(const char* name, const char* form, ZelSharpenKernel* c, ZelSharpenKernel* v,
                           ZelKernelRandom& rng)
{
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(0, 9);
    const int32_t shift = static_cast<int32_t>(rng.Range(0, 15));
    const bool inPlace = rng.Coin();
    std::vector<ZelKernelArea> areas;
    /* t is the work plane between source and output. d is built even for in-place runs, so the
       area indices and the sequence of random draws don't depend on inPlace. */
    const ZelKernelPlane_ s(rng, areas, h, w), t(rng, areas, h, w), d(rng, areas, h, w);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, s.pitch, d.pitch, shift, inPlace}),
                     [&](ZelSharpenKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         /* In place, the output takes both the pointer and the pitch of the
                            source. The two must change together: d has its own random pitch, and
                            mixing them would put rows in the wrong place. */
                         uint8_t* out = inPlace ? s.Block(a[0]) : d.Block(a[2]);
                         k(s.Block(a[0]), s.pitch, w, h, t.Block(a[1]), t.pitch, out,
                           inPlace ? s.pitch : d.pitch, shift);
                     });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelLpf5x5Kernel* c, ZelLpf5x5Kernel* v,
                           ZelKernelRandom& rng)
{
    /* The height starts at 2 here, not at 0, and goes up to 20. */
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(2, 20);
    const ZelBool left = rng.Coin(), right = rng.Coin(), top = rng.Coin(), bottom = rng.Coin();
    const int32_t strength = static_cast<int32_t>(rng.Range(0, 10));
    std::vector<ZelKernelArea> areas;
    /* A margin of 2 covers the reach of a 5 x 5 window from a corner sample. The four edge flags
       are drawn independently of the block, so readable samples surround it under any combination. */
    const ZelKernelPlane_ s(rng, areas, h, w, 2), d(rng, areas, h, w);
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({w, h, s.pitch, d.pitch, left, right, top, bottom, strength}),
                     [&](ZelLpf5x5Kernel* k, std::vector<ZelKernelArea>& a) {
                         k(s.Block(a[0]), s.pitch, w, h, d.Block(a[1]), d.pitch, NULL, left, right, top,
                           bottom, strength);
                     });
}

/* 4:2:0 planes: luma w x h, chroma half size rounded up. */
struct ZelKernelI420_
{
    ZelKernelPlane_ y, u, v;
    /* Members are initialised in the order they are declared, so this adds the y, u and v areas in
       that order. A 5 x 3 picture gets chroma planes of 3 x 2. Constructing two pictures takes six
       consecutive indices, the first one built holding 0 to 2. */
    ZelKernelI420_(ZelKernelRandom& rng, std::vector<ZelKernelArea>& areas, uint32_t w, uint32_t h)
        : y(rng, areas, h, w), u(rng, areas, (h + 1) / 2, (w + 1) / 2),
          v(rng, areas, (h + 1) / 2, (w + 1) / 2)
    {
    }
};

/* The flip works in place, so one picture is both input and output. Odd and even heights, and the
   empty one, all occur. */
inline void ZelKernelTrial(const char* name, const char* form, ZelI420FlipVerticalKernel* c,
                           ZelI420FlipVerticalKernel* v, ZelKernelRandom& rng)
{
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(0, 11);
    std::vector<ZelKernelArea> areas;
    const ZelKernelI420_ p(rng, areas, w, h);
    ZelKernelCompare(
        name, form, areas, c, v, ZelKernelArguments_({w, h, p.y.pitch, p.u.pitch, p.v.pitch}),
        [&](ZelI420FlipVerticalKernel* k, std::vector<ZelKernelArea>& a)
        { k(p.y.Block(a[0]), p.y.pitch, p.u.Block(a[1]), p.u.pitch, p.v.Block(a[2]), p.v.pitch, w, h); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelI420AlphaBlendKernel* c,
                           ZelI420AlphaBlendKernel* v, ZelKernelRandom& rng)
{
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(0, 9), x = rng.Range(0, 9), y = rng.Range(0, 5);
    /* One draw in four forces an end value, 0 or 255. The others are not narrowed to 8 bits, so
       the kernel also receives values above 255. */
    const uint32_t alpha = rng.Range(0, 3) == 0 ? (rng.Coin() ? 0 : 255) : rng.Next();
    std::vector<ZelKernelArea> areas;
    /* The destination comes first and takes areas 0 to 2; the source takes 3 to 5. The extra row
       and column leave room for chroma rounding: w = 3 at x = 3 may need chroma columns up to 2 +
       2 = 4, and a width of 3 + 3 + 1 = 7 gives exactly 4. */
    const ZelKernelI420_ d(rng, areas, w + x + 1, h + y + 1);
    const ZelKernelI420_ s(rng, areas, w, h);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, x, y, alpha}),
                     [&](ZelI420AlphaBlendKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         k(d.y.Block(a[0]), d.y.pitch, d.u.Block(a[1]), d.u.pitch, d.v.Block(a[2]), d.v.pitch,
                           s.y.Block(a[3]), s.y.pitch, s.u.Block(a[4]), s.u.pitch, s.v.Block(a[5]), s.v.pitch,
                           w, h, x, y, alpha);
                     });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelPlanarUVDeinterlaceKernel* c,
                           ZelPlanarUVDeinterlaceKernel* v, ZelKernelRandom& rng)
{
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(0, 6);
    std::vector<ZelKernelArea> areas;
    /* w counts pairs, so a source row is 2 * w bytes while each output row is w. The lambda calls
       its areas r because a is one of the planes here. */
    const ZelKernelPlane_ s(rng, areas, h, 2 * w), a(rng, areas, h, w), b(rng, areas, h, w);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, s.pitch, a.pitch, b.pitch}),
                     [&](ZelPlanarUVDeinterlaceKernel* k, std::vector<ZelKernelArea>& r)
                     { k(s.Block(r[0]), s.pitch, a.Block(r[1]), a.pitch, b.Block(r[2]), b.pitch, w, h); });
}

/* Pairs split and turned by 0, 90, 180 or 270 degrees or an angle counted as 270, tall enough for
   whole tiles and their edges. */
inline void ZelKernelTrial(const char* name, const char* form, ZelPlanarUVDeinterlaceRotationKernel* c,
                           ZelPlanarUVDeinterlaceRotationKernel* v, ZelKernelRandom& rng)
{
    /* Half the draws take small heights, including 0; the rest take 14 to 40. */
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Coin() ? rng.Range(0, 9) : rng.Range(14, 40);
    const int32_t angles[6] = {0, 90, 180, 270, 45, 360};
    const int32_t angle = angles[rng.Range(0, 5)];
    /* Tests for "not 0 and not 180" so that 45 and 360, which the kernel handles like 270, also
       get a turned destination. */
    const bool turned = angle != 0 && angle != 180;
    std::vector<ZelKernelArea> areas;
    /* A turned destination has w rows of h samples: 5 pairs by 3 rows become two planes of 5 rows
       by 3 samples. With the sizes left unswapped, the kernel would write beyond the planes. */
    const ZelKernelPlane_ s(rng, areas, h, 2 * w), a(rng, areas, turned ? w : h, turned ? h : w),
        b(rng, areas, turned ? w : h, turned ? h : w);
    ZelKernelCompare(
        name, form, areas, c, v, ZelKernelArguments_({w, h, angle, s.pitch, a.pitch, b.pitch}),
        [&](ZelPlanarUVDeinterlaceRotationKernel* k, std::vector<ZelKernelArea>& r)
        { k(s.Block(r[0]), s.pitch, a.Block(r[1]), a.pitch, b.Block(r[2]), b.pitch, w, h, angle); });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelI420DitherKernel* c, ZelI420DitherKernel* v,
                           ZelKernelRandom& rng)
{
    /* At least one row is drawn; with exactly one there is no full row pair to dither. */
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(1, 9);
    const int32_t level = static_cast<int32_t>(rng.Range(0, 3));
    const uint32_t randomise = rng.Coin() ? 1 : 0;
    std::vector<ZelKernelArea> areas;
    const ZelKernelI420_ s(rng, areas, w, h), d(rng, areas, w, h);
    /* Installed before the comparison and captured by reference, so the kernels inside the lambda
       draw from this trial's bytes. */
    ZelKernelDraws_ draws(rng);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, level, randomise}),
                     [&](ZelI420DitherKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         /* Rewinds before each kernel call. Without it the second form would
                            continue where the first stopped and differ through its noise alone. */
                         draws.Replay();
                         k(s.y.Block(a[0]), s.y.pitch, s.u.Block(a[1]), s.u.pitch, s.v.Block(a[2]), s.v.pitch,
                           d.y.Block(a[3]), d.y.pitch, d.u.Block(a[4]), d.u.pitch, d.v.Block(a[5]), d.v.pitch,
                           w, h, level, randomise);
                     });
}

inline void ZelKernelTrial(const char* name, const char* form, ZelResizeKernel* c, ZelResizeKernel* v,
                           ZelKernelRandom& rng)
{
    /* 4:3 takes whole 3 x 3 output blocks, with a rest of columns that no block covers; the 4:2:2
       chroma halving shares the signature and halves the rows only. */
    const bool fourToThree = strstr(name, "16To9") != NULL;
    /* Here only the rows are reduced, so the source keeps the output's width and has 2 * h rows. */
    const bool rowsOnly = strstr(name, "UV422To420") != NULL;
    /* Reduction per axis: 4 for names containing "16To1", otherwise 2. The 4:3 case does not use
       it. */
    const uint32_t factor = strstr(name, "16To1") != NULL ? 4 : 2;
    /* In the 4:3 case the width is a multiple of 3 plus 0 to 2 leftover columns, from 0 up to 74.
       The height is always a multiple of 3. */
    const uint32_t w = fourToThree ? 3 * rng.Range(0, 24) + rng.Range(0, 2) : ZelKernelWidth_(rng);
    const uint32_t h = fourToThree ? 3 * rng.Range(0, 3) : rng.Range(0, 7);
    std::vector<ZelKernelArea> areas;
    /* For 4:3, an output of 17 x 6 has five whole blocks across, so the source is 4 * (17 / 3) =
       20 samples wide and 4 * 6 / 3 = 8 rows high; the last two output columns have no source
       samples. With factor 4, an output of 10 x 3 needs 40 x 12. */
    const ZelKernelPlane_ s(rng, areas, fourToThree ? 4 * h / 3 : factor * h,
                            fourToThree ? 4 * (w / 3) : (rowsOnly ? w : factor * w)),
        d(rng, areas, h, w);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, s.pitch, d.pitch}),
                     [&](ZelResizeKernel* k, std::vector<ZelKernelArea>& a)
                     { k(s.Block(a[0]), s.pitch, d.Block(a[1]), d.pitch, w, h); });
}

/* Both filtering downscalers need 2 output rows; the SSSE3 phase-0 form filters 2 or 3 rows that
   the portable form subsamples, so it is compared from 4 rows on. */
inline void ZelKernelTrial(const char* name, const char* form, ZelLpfResizeKernel* c, ZelLpfResizeKernel* v,
                           ZelKernelRandom& rng)
{
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(strstr(name, "Phase0") != NULL ? 4 : 2, 8);
    const ZelBool top = rng.Coin(), bottom = rng.Coin();
    std::vector<ZelKernelArea> areas;
    /* The source is twice the output on both axes plus a margin of 2 for the filter's reach: an
       output of 5 x 4 reads from an 8-row block of 10 samples, inside rows with 14 readable ones. */
    const ZelKernelPlane_ s(rng, areas, 2 * h, 2 * w, 2), d(rng, areas, h, w);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, s.pitch, d.pitch, top, bottom}),
                     [&](ZelLpfResizeKernel* k, std::vector<ZelKernelArea>& a)
                     { k(s.Block(a[0]), s.pitch, d.Block(a[1]), d.pitch, w, h, top, bottom); });
}

/* Tap sets whose positive taps sum to at most 128 and negative ones to at least -128. */
inline void ZelKernelTrial(const char* name, const char* form, ZelResampleKernel* c, ZelResampleKernel* v,
                           ZelKernelRandom& rng)
{
    /* One signature serves both directions; the kernel's name decides which axis is resampled and,
       through "Vertical4", whether a set has 4 taps or 8. */
    const bool vertical = strstr(name, "Vertical") != NULL;
    const uint32_t taps = strstr(name, "Vertical4") != NULL ? 4 : 8;
    /* Long rows too, which the horizontal SIMD form walks in bands. */
    uint32_t srcLength = rng.Range(1, 150);
    /* Half the lengths are 1 to 20, a quarter 60 to 150 and a quarter 250 to 700. Against a source
       of 1 to 150 that gives strong enlargement as well as strong reduction. */
    uint32_t dstLength =
        rng.Coin() ? rng.Range(1, 20) : (rng.Coin() ? rng.Range(60, 150) : rng.Range(250, 700));
    /* Row downscales about 4:3 to 3:1, around where the horizontal forms change strategy (near 2:1). */
    if (!vertical && rng.Coin())
    {
        /* Source lengths in eighths of the output, from 11/8 = 1.375 to 24/8 = 3, with 15, 16 and
           17 close around 2:1. */
        static const uint32_t kEighths[] = {11, 12, 14, 15, 16, 17, 18, 24};
        dstLength = rng.Range(64, 200);
        /* Multiplies before dividing so the ratio keeps its fraction: 100 * 17 / 8 is 212, while
           100 / 8 * 17 would be 204. The 0 to 2 extra samples move the ratio slightly off the
           exact eighth. */
        srcLength = dstLength * kEighths[rng.Range(0, 7)] / 8 + rng.Range(0, 2);
    }
    /* The size on the axis that is not resampled: columns for a vertical kernel, rows for a
       horizontal one, where 0 rows is possible. */
    const uint32_t across = vertical ? ZelKernelWidth_(rng) : rng.Range(0, 4);
    const uint32_t setCount = rng.Range(1, 4);
    std::vector<int8_t> sets(setCount * taps);
    /* Each tap lies in -16 to 16, so eight of them sum to at most 8 * 16 = 128 and at least -128.
       A wider range would break the limit stated above for 8-tap sets. */
    for (int8_t& t : sets)
        t = static_cast<int8_t>(static_cast<int32_t>(rng.Range(0, 32)) - 16);
    /* Short filters: some taps of each set zero, as the end taps of a mild downscale are. */
    if (rng.Range(0, 3) == 0)
        for (int8_t& t : sets)
            if (rng.Coin())
                t = 0;
    if (rng.Range(0, 3) == 0)
    {
        /* Clears all the sets before placing one extreme tap, 127 or -128. Keeping the other taps
           would push that set's sum over the limit. */
        std::fill(sets.begin(), sets.end(), 0);
        sets[rng.Range(0, static_cast<uint32_t>(sets.size() - 1))] =
            static_cast<int8_t>(rng.Coin() ? 127 : -128);
    }
    /* Half of the trials use a shift of 6, the others anything from 0 to 15. */
    const int32_t shift = rng.Coin() ? 6 : static_cast<int32_t>(rng.Range(0, 15));
    std::vector<ZelKernelArea> areas;
    /* Rows come before width in the constructor, so the vertical case has srcLength rows of
       `across` samples and the horizontal case the reverse. The destination follows the same
       pattern with dstLength. */
    const ZelKernelPlane_ s(rng, areas, vertical ? srcLength : across, vertical ? across : srcLength);
    const ZelKernelPlane_ d(rng, areas, vertical ? dstLength : across, vertical ? across : dstLength);
    ZelKernelCompare(name, form, areas, c, v,
                     ZelKernelArguments_({srcLength, dstLength, across, setCount, shift, s.pitch, d.pitch}),
                     [&](ZelResampleKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         /* The kernel takes the source's width before its height, the opposite of
                            the plane constructor's order. Both forms read the same tap vector,
                            captured by reference. */
                         k(s.Block(a[0]), s.pitch, vertical ? across : srcLength,
                           vertical ? srcLength : across, d.Block(a[1]), d.pitch, dstLength, sets.data(),
                           setCount, 32, shift);
                     });
}

/* Packed sources of every layout: M420 groups, 4:2:2 pairs, or 3- and 4-byte pixels. */
inline void ZelKernelTrial(const char* name, const char* form, ZelPackedToI420Kernel* c,
                           ZelPackedToI420Kernel* v, ZelKernelRandom& rng)
{
    /* Zero in half of the draws, otherwise 1 to 255, so the flag is also tested with nonzero
       values other than 1. */
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(0, 9),
                   bottomUp = rng.Coin() ? rng.Range(1, 255) : 0;
    const bool m420 = strstr(name, "M420") != NULL;
    /* An M420 "row" is a group of two luma rows and one chroma row, 3 * w bytes for two picture
       rows. For 4:2:2 the rule is 2 * w, so an odd width ends in half a pair: 5 pixels have 10
       bytes. */
    const uint32_t rowBytes =
        m420                                                                                           ? 3 * w
        : strstr(name, "YUY2") != NULL || strstr(name, "UYVY") != NULL || strstr(name, "Yuv2") != NULL ? 2 * w
        : strstr(name, "24BG") != NULL || strstr(name, "Raw") != NULL                                  ? 3 * w
                                                                      : 4 * w;
    std::vector<ZelKernelArea> areas;
    const ZelKernelI420_ d(rng, areas, w, h);
    /* M420 has one group per two rows, rounded down: with h = 5 the source holds two groups, or
       four luma rows, though the call still passes 5. Built after the three destination planes, it
       is area 3. */
    const ZelKernelPlane_ s(rng, areas, m420 ? h / 2 : h, rowBytes);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, bottomUp, s.pitch}),
                     [&](ZelPackedToI420Kernel* k, std::vector<ZelKernelArea>& a)
                     {
                         k(d.y.Block(a[0]), d.y.pitch, d.u.Block(a[1]), d.u.pitch, d.v.Block(a[2]), d.v.pitch,
                           s.Block(a[3]), s.pitch, w, h, bottomUp);
                     });
}

/* I420 to 4:2:2 pairs or 4-byte pixels, at every dither level with the same draws. */
inline void ZelKernelTrial(const char* name, const char* form, ZelI420ToPackedKernel* c,
                           ZelI420ToPackedKernel* v, ZelKernelRandom& rng)
{
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Range(0, 9);
    const int32_t level = static_cast<int32_t>(rng.Range(0, 3));
    /* Bytes per pixel in the packed output, 2 for the 4:2:2 names and 4 for all others. */
    const uint32_t bytes = strstr(name, "YUY2") != NULL || strstr(name, "UYVY") != NULL ? 2 : 4;
    std::vector<ZelKernelArea> areas;
    const ZelKernelI420_ s(rng, areas, w, h);
    const ZelKernelPlane_ d(rng, areas, h, bytes * w);
    ZelKernelDraws_ draws(rng);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, level, d.pitch}),
                     [&](ZelI420ToPackedKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         /* Needed before either form runs, so that the two add the same noise. */
                         draws.Replay();
                         k(s.y.Block(a[0]), s.y.pitch, s.u.Block(a[1]), s.u.pitch, s.v.Block(a[2]), s.v.pitch,
                           d.Block(a[3]), d.pitch, w, h, level);
                     });
}

/* Rotations of 0, 90, 180 and 270 degrees; the destination is the source's size turned, without
   padding an odd height. */
inline void ZelKernelTrial(const char* name, const char* form, ZelPackedToI420RotationKernel* c,
                           ZelPackedToI420RotationKernel* v, ZelKernelRandom& rng)
{
    /* Heights of 14 to 40 give the turned cases long output rows; the small range keeps 0 and
       single rows in play. */
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Coin() ? rng.Range(0, 9) : rng.Range(14, 40);
    const uint32_t bottomUp = rng.Coin() ? 1 : 0;
    const int32_t angle = static_cast<int32_t>(90 * rng.Range(0, 3));
    const bool turned = angle == 90 || angle == 270;
    /* Chroma width rounds down but chroma height rounds up, unlike ZelKernelI420_, which is why
       the planes are built one by one here. */
    const uint32_t cw = w / 2, ch = (h + 1) / 2;
    std::vector<ZelKernelArea> areas;
    const ZelKernelPlane_ y(rng, areas, turned ? w : h, turned ? h : w);
    /* A 5 x 3 source turned by 90 gives luma of 5 rows by 3 and chroma of 2 rows by 2. The third
       plane is called vp because v is already the kernel parameter. */
    const ZelKernelPlane_ u(rng, areas, turned ? cw : ch, turned ? ch : cw),
        vp(rng, areas, turned ? cw : ch, turned ? ch : cw);
    const ZelKernelPlane_ s(rng, areas, h, 2 * w);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, bottomUp, angle, s.pitch}),
                     [&](ZelPackedToI420RotationKernel* k, std::vector<ZelKernelArea>& a)
                     {
                         k(y.Block(a[0]), y.pitch, u.Block(a[1]), u.pitch, vp.Block(a[2]), vp.pitch,
                           s.Block(a[3]), s.pitch, w, h, bottomUp, angle);
                     });
}

/* Planes turned by 0, 90, 180 or 270 degrees, tall enough for whole 16 x 16 blocks and their edges. */
inline void ZelKernelTrial(const char* name, const char* form, ZelPlanarRotationKernel* c,
                           ZelPlanarRotationKernel* v, ZelKernelRandom& rng)
{
    /* The taller range holds no whole 16-row block at 14 and 15, one from 16 to 31 and two from 32
       to 40, with most heights leaving a remainder. */
    const uint32_t w = ZelKernelWidth_(rng), h = rng.Coin() ? rng.Range(0, 9) : rng.Range(14, 40);
    const int32_t angle = static_cast<int32_t>(90 * rng.Range(0, 3));
    const bool turned = angle == 90 || angle == 270;
    std::vector<ZelKernelArea> areas;
    /* Only the quarter turns swap the destination's sizes; 0 and 180 keep h rows of w samples. */
    const ZelKernelPlane_ s(rng, areas, h, w), d(rng, areas, turned ? w : h, turned ? h : w);
    ZelKernelCompare(name, form, areas, c, v, ZelKernelArguments_({w, h, angle, s.pitch, d.pitch}),
                     [&](ZelPlanarRotationKernel* k, std::vector<ZelKernelArea>& a)
                     { k(s.Block(a[0]), s.pitch, d.Block(a[1]), d.pitch, w, h, angle); });
}

#endif
