/*
 * Checks planar picture kernels against hand-worked samples, the dither noise table, other kernels
 * and libyuv. The kernel tests write into planes surrounded by guard bytes, so stray writes show
 * up beside wrong samples. The frame tests go through Frame_ or frames built with margins, and
 * declare Started_ first so that the library is initialised before a frame exists and shut down
 * after the last one is destroyed.
 */
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoDitherNoise.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "Zel/Video/Common/ZelVideoPlanarKernels.h"
#include "Zel/Video/Common/tests/ZelVideoPictureFixture.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstring>

// Turns a 3 x 2 picture of letters and reads the result back row by row as a string, which makes
// the expected orders easy to check by eye.
TEST(ZelVideoPlanarKernels, RotationWorkedCases)
{
    const uint8_t src[2][3] = {{'a', 'b', 'c'}, {'d', 'e', 'f'}};
    struct Case
    {
        int32_t angle;
        uint32_t w, h;
        const char* rows;
    };
    // w and h are the output's size. At 90 the left column, read upwards, becomes the top row:
    // "da", "eb", "fc". At 270 the right column, read downwards, does: "cf", "be", "ad".
    const Case cases[] = {{90, 2, 3, "daebfc"}, {270, 2, 3, "cfbead"}, {180, 3, 2, "fedcba"}, {0, 3, 2, "abcdef"}};
    for (const Case& c : cases)
    {
        ZelTestPlane out(c.w, c.h);
        ZelPlanarRotation_(&src[0][0], 3, out.Data(), out.pitch, 3, 2, c.angle);
        std::string got;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                got += static_cast<char>(out.At(x, y));
        EXPECT_EQ(c.rows, got) << c.angle;
        // A matching string only proves the samples inside; this also catches writes into the row
        // padding or the guard rows.
        EXPECT_EQ(0u, out.TouchedOutside(c.w, c.h));
    }
    // The planar form ignores angles it does not know. An inside area of 0 x 0 makes every byte
    // count as outside, so a single write fails the check.
    for (const int32_t angle : {45, 360, -90})
    {
        ZelTestPlane out(3, 3);
        ZelPlanarRotation_(&src[0][0], 3, out.Data(), out.pitch, 3, 2, angle);
        EXPECT_EQ(0u, out.TouchedOutside(0, 0)) << angle;
    }
    uint8_t same[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // At angle 0 the source and destination may be the same memory with the same pitch; the
    // picture must survive.
    ZelPlanarRotation_(&same[0][0], 3, &same[0][0], 3, 3, 2, 0);
    EXPECT_EQ(6, same[1][2]);

    /* The interleaved form treats every angle it does not know as 270. */
    const uint8_t pairs[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    // The pairs split into 1 3 / 5 7 and 2 4 / 6 8. Turned by 270 they become 3 7 / 1 5 and 4 8 /
    // 2 6, whichever of the three angles is passed.
    for (const int32_t angle : {45, 360, 270})
    {
        ZelTestPlane a(2, 2), b(2, 2);
        ZelPlanarUVDeinterlaceRotation_(&pairs[0][0], 4, a.Data(), a.pitch, b.Data(), b.pitch, 2, 2, angle);
        EXPECT_EQ(3, a.At(0, 0)) << angle;
        EXPECT_EQ(7, a.At(1, 0)) << angle;
        EXPECT_EQ(1, a.At(0, 1)) << angle;
        EXPECT_EQ(8, b.At(1, 0)) << angle;
    }
}

TEST(ZelVideoPlanarKernels, DeinterlaceFlipAndChroma)
{
    const uint8_t row[6] = {1, 2, 3, 4, 5, 6};
    uint8_t a[3], b[3];
    // The width of 3 counts pairs, not bytes, so six source bytes fill three samples in each
    // plane.
    ZelPlanarUVDeinterlace_(row, 6, a, 3, b, 3, 3, 1);
    EXPECT_EQ((std::vector<uint8_t>{1, 3, 5}), std::vector<uint8_t>(a, a + 3));
    EXPECT_EQ((std::vector<uint8_t>{2, 4, 6}), std::vector<uint8_t>(b, b + 3));
    // Mirroring reverses the order of the pairs but not the two bytes within one, so odd values
    // stay in a and even ones in b.
    ZelPlanarUVDeinterlaceMirror_(row, 6, a, 3, b, 3, 3, 1);
    EXPECT_EQ((std::vector<uint8_t>{5, 3, 1}), std::vector<uint8_t>(a, a + 3));
    EXPECT_EQ((std::vector<uint8_t>{6, 4, 2}), std::vector<uint8_t>(b, b + 3));

    // A width of 7 has 4 chroma columns, while 7 >> 1 is 3. The values are chosen to reveal that
    // gap: luma holds its row number, and chroma holds 10 * row + column.
    ZelTestI420 pic(7, 6, 4, 3);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 7; ++x)
            pic.y.At(x, y) = static_cast<uint8_t>(y);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            pic.u.At(x, y) = static_cast<uint8_t>(10 * y + x);
    ZelI420FlipVertical_(pic.y.Data(), pic.y.pitch, pic.u.Data(), pic.u.pitch, pic.v.Data(), pic.v.pitch, 7, 6);
    // Column 6 is the last one of an odd width, which shows that luma rows are swapped in full.
    for (uint32_t y = 0; y < 6; ++y)
        EXPECT_EQ(5 - y, pic.y.At(6, y));
    // Chroma row 2 held 20 at its start and is now on top. Column 3 below still reads 3; had it
    // moved, it would read 23.
    EXPECT_EQ(20, pic.u.At(0, 0));
    EXPECT_EQ(12, pic.u.At(2, 1)) << "the middle row stays";
    EXPECT_EQ(2, pic.u.At(2, 2));
    EXPECT_EQ(3, pic.u.At(3, 0)) << "only W >> 1 chroma columns move";

    const uint8_t tall[2] = {10, 13};
    uint8_t half = 0;
    ZelPlanarUV422To420_(tall, 1, &half, 1, 1, 1);
    // The mean of 10 and 13 is 11.5, which must round up.
    EXPECT_EQ(12, half);

    const uint8_t curve[4] = {0, 1, 128, 255};
    uint8_t mapped[4];
    ZelPlanarToneCurve_(curve, 4, mapped, 4, 4, 1);
    EXPECT_EQ((std::vector<uint8_t>{0, 8, 140, 255}), std::vector<uint8_t>(mapped, mapped + 4));
}

TEST(ZelVideoPlanarKernels, AlphaBlend)
{
    // The third argument weights the second value and the fourth weights the first. A full weight
    // of 255 has to return its value exactly, without losing one to rounding.
    EXPECT_EQ(128u, ZelAlphaBlendValue_(127, 128, 255, 0));
    EXPECT_EQ(127u, ZelAlphaBlendValue_(127, 128, 0, 255));
    /* A 3 x 3 source at (2, 2) covers chroma (1, 1) to (2, 2) of the destination. */
    ZelTestI420 dst(8, 8, 4, 4), src(3, 3, 2, 2);
    // Fills the guard bytes as well, so this test relies on the samples next to the blended block
    // and not on TouchedOutside().
    for (ZelTestPlane* p : {&dst.y, &dst.u, &dst.v})
        memset(p->bytes.data(), 0, p->bytes.size());
    for (ZelTestPlane* p : {&src.y, &src.u, &src.v})
        memset(p->bytes.data(), 255, p->bytes.size());
    // Only the low byte of alpha counts: 0x180 acts as 0x80, so 255 over 0 gives 128. Clamping to
    // 255 instead would give 255.
    ZelI420AlphaBlend_(dst.y.Data(), dst.y.pitch, dst.u.Data(), dst.u.pitch, dst.v.Data(), dst.v.pitch, src.y.Data(),
                       src.y.pitch, src.u.Data(), src.u.pitch, src.v.Data(), src.v.pitch, 3, 3, 2, 2, 0x180);
    EXPECT_EQ(0, dst.y.At(1, 2));
    // Luma is covered from 2 to 4 on both axes, which is why columns 1 and 5 are expected to stay
    // 0.
    EXPECT_EQ(128, dst.y.At(2, 2));
    EXPECT_EQ(128, dst.y.At(4, 4));
    EXPECT_EQ(0, dst.y.At(5, 4));
    EXPECT_EQ(128, dst.u.At(2, 2));
    EXPECT_EQ(0, dst.u.At(3, 2));
    EXPECT_EQ(0, dst.u.At(0, 1));
}

TEST(ZelVideoPlanarKernels, I420DitherNoiseFollowsRowPairs)
{
    const uint32_t w = 6, h = 5;
    ZelTestI420 src(w, h, 3, 2), dst(w, h, 3, 2);
    // With every source sample at 100, whatever the output holds above or below 100 is the noise
    // itself.
    for (ZelTestPlane* p : {&src.y, &src.u, &src.v})
        memset(p->bytes.data(), 100, p->bytes.size());
    ZelI420Dither_(src.y.Data(), src.y.pitch, src.u.Data(), src.u.pitch, src.v.Data(), src.v.pitch, dst.y.Data(),
                   dst.y.pitch, dst.u.Data(), dst.u.pitch, dst.v.Data(), dst.v.pitch, w, h, 3, 0);
    // At level 3 luma takes the table's values unscaled. Row pair n uses noise rows n and n + 1,
    // so picture rows 1 and 2 both get noise row 1. The fifth row has no partner and is not
    // written.
    for (uint32_t x = 0; x < w; ++x)
    {
        EXPECT_EQ(100 + ZelVideoDitherNoise[x], dst.y.At(x, 0));
        EXPECT_EQ(100 + ZelVideoDitherNoise[w + x], dst.y.At(x, 1));
        EXPECT_EQ(100 + ZelVideoDitherNoise[w + x], dst.y.At(x, 2))
            << "the next pair's top row shares the noise";
        EXPECT_EQ(100 + ZelVideoDitherNoise[2 * w + x], dst.y.At(x, 3));
        EXPECT_EQ(ZelTestPlane::kGuard, dst.y.At(x, 4)) << "odd last row";
    }
    /* Chroma rows advance by the luma width; U starts at W x H. */
    EXPECT_EQ(100 + ZelVideoDitherChroma(ZelVideoDitherNoise[w * h + w + 1], 3), dst.u.At(1, 1));
    EXPECT_EQ(0u, dst.u.TouchedOutside(3, 2));

    /* Level 0 still adds the weakest noise; a single row writes nothing. */
    ZelTestI420 weak(w, h, 3, 2);
    // Runs before the full-size call because it needs `weak` to be still all guard bytes.
    ZelI420Dither_(src.y.Data(), src.y.pitch, src.u.Data(), src.u.pitch, src.v.Data(), src.v.pitch, weak.y.Data(),
                   weak.y.pitch, weak.u.Data(), weak.u.pitch, weak.v.Data(), weak.v.pitch, w, 1, 0, 0);
    EXPECT_EQ(0u, weak.y.TouchedOutside(0, 0));
    ZelI420Dither_(src.y.Data(), src.y.pitch, src.u.Data(), src.u.pitch, src.v.Data(), src.v.pitch, weak.y.Data(),
                   weak.y.pitch, weak.u.Data(), weak.u.pitch, weak.v.Data(), weak.v.pitch, w, h, 0, 0);
    // Level 0 divides the noise by 8 with rounding: a table value of 12 would add (12 + 4) >> 3 =
    // 2.
    EXPECT_EQ(100 + ((ZelVideoDitherNoise[4] + 4) >> 3), weak.y.At(4, 0));
}

namespace
{
namespace QUILO_UNITY_ID
{

// Ties a ZelVideoFrame to a scope. The constructor checks with EXPECT because gtest's ASSERT
// macros return from the function and cannot be used in a constructor.
struct Frame_
{
    ZelVideoFrame frame;
    explicit Frame_(uint32_t format, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes)
    {
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, format, w, h, bytes.data(), bytes.size(), NULL,
                                                  ZelAllocatorGetDefault()));
    }
    ~Frame_() { ZelVideoFrameDestruct(&frame); }
    uint8_t* Plane(uint32_t i) { return ZelVideoFrameGetPlaneData(&frame, i); }
    int Pitch(uint32_t i) { return static_cast<int>(ZelVideoFrameGetPlanePitch(&frame, i)); }
};

// Pairs initialise with uninitialise. As the first local of a test it is destroyed last, after the
// frames declared below it.
struct Started_
{
    Started_() { EXPECT_TRUE(ZelVideoCommonInitialize()); }
    ~Started_() { ZelVideoCommonUninitialize(); }
};

TEST(ZelVideoPlanarKernels, FrameAverageMatchesLibyuvInterpolate)
{
    Started_ started;
    std::mt19937 rng(7);
    // 34 x 18 has 612 luma bytes and two chroma planes of 17 x 9 = 153, together 918. Neither 34
    // nor 17 is a multiple of 16.
    const uint32_t w = 34, h = 18, size = w * h * 3 / 2;
    std::vector<uint8_t> a(size), b(size), zero(size, 0);
    for (uint8_t& v : a)
        v = static_cast<uint8_t>(rng());
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(rng());
    // Set after the random fill so the two cases are certain to occur: 0.5 must become 1, and
    // 254.5 must become 255 without overflowing 8 bits.
    a[0] = 0, b[0] = 1, a[1] = 254, b[1] = 255;
    Frame_ fa(ZEL_MEDIAFORMAT_I420, w, h, a), fb(ZEL_MEDIAFORMAT_I420, w, h, b), out(ZEL_MEDIAFORMAT_I420, w, h, zero);
    ZelVideoFrameAverageI420Frames_(&fa.frame, &fb.frame, &out.frame);
    EXPECT_EQ(1, out.Plane(0)[0]);
    EXPECT_EQ(255, out.Plane(0)[1]);
    std::vector<uint8_t> theirs(size);
    // 128 is libyuv's half-and-half weight, the one that matches a plain average. Its output is
    // packed tightly, with U at 612 and V at 765.
    libyuv::I420Interpolate(fa.Plane(0), fa.Pitch(0), fa.Plane(1), fa.Pitch(1), fa.Plane(2), fa.Pitch(2), fb.Plane(0),
                            fb.Pitch(0), fb.Plane(1), fb.Pitch(1), fb.Plane(2), fb.Pitch(2), theirs.data(),
                            static_cast<int>(w), theirs.data() + w * h, static_cast<int>(w / 2),
                            theirs.data() + w * h * 5 / 4, static_cast<int>(w / 2), static_cast<int>(w),
                            static_cast<int>(h), 128);
    for (uint32_t p = 0; p < 3; ++p)
    {
        // Rows are compared one at a time because the frame's pitch may be larger than the packed
        // width.
        const uint32_t pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
        const uint8_t* t = theirs.data() + (p == 0 ? 0 : (p == 1 ? w * h : w * h * 5 / 4));
        for (uint32_t y = 0; y < ph; ++y)
            ASSERT_EQ(0, memcmp(t + y * pw, out.Plane(p) + y * out.Pitch(p), pw)) << "plane " << p << " row " << y;
    }
    /* A frame of another format leaves the output alone. */
    std::vector<uint8_t> nv12(size, 9);
    Frame_ other(ZEL_MEDIAFORMAT_NV12, w, h, nv12), untouched(ZEL_MEDIAFORMAT_I420, w, h, zero);
    // If the NV12 frame were averaged anyway, the first sample would be (0 + 9 + 1) / 2 = 5
    // instead of the 0 it starts with.
    ZelVideoFrameAverageI420Frames_(&fa.frame, &other.frame, &untouched.frame);
    EXPECT_EQ(0, untouched.Plane(0)[0]);
}

/* Decoded pictures carry margins: the average starts at each plane's first visible sample. The margins
   of the sources hold values that a read of them would show, and the output's must stay as they were. */
TEST(ZelVideoPlanarKernels, FrameAverageTakesTheVisibleSamplesOfFramesWithMargins)
{
    Started_ started;
    const uint32_t w = 40, h = 6;
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    // Collects the implementations to call directly, so that every form this processor can run is
    // tested and not just the one a dispatcher would pick.
    std::vector<std::pair<std::string, ZelVideoFrameAverageKernel*>> forms = {
        {"C", ZelVideoFrameAverageI420Frames_Forms.portable}};
    for (uint32_t i = 0; i < ZelVideoFrameAverageI420Frames_Forms.variantCount; ++i)
    {
        const auto& v = ZelVideoFrameAverageI420Frames_Forms.variants[i];
        // A variant needs all its feature bits: one that requires 6 is skipped when only 4 is
        // present, as its instructions could not run.
        if ((v.features & features) == v.features)
            forms.push_back({v.form, v.function});
    }
    for (const auto& form : forms)
    {
        ZelVideoFrame frames[3];
        // Visible samples average to (100 + 201 + 1) / 2 = 151, while two margin samples would
        // give 15, so reading from the wrong place changes the result.
        const uint8_t margin[3] = {10, 20, 0}, visible[3] = {100, 201, 0};
        for (uint32_t f = 0; f < 3; ++f)
        {
            ZelVideoPlane planes[4];
            ASSERT_EQ(3u, ZelVideoPlaneConstructArrayFromFormatWithMargins(planes, 4, ZEL_MEDIAFORMAT_I420, NULL, 0,
                                                                           w, h, 16, 16, 4, 4, ZEL_TRUE));
            ASSERT_NE(nullptr, ZelVideoFrameConstructWithPlanes(&frames[f], ZEL_MEDIAFORMAT_I420, w, h, planes, 3,
                                                                NULL, ZelAllocatorGetDefault()));
            for (uint32_t p = 0; p < 3; ++p)
            {
                uint8_t* first = ZelVideoFrameGetPlaneData(&frames[f], p);
                const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frames[f], p);
                // Without a nonzero offset there would be no margin before the first sample, and
                // the test would prove nothing.
                ASSERT_NE(0u, ZelVideoFrameGetPlaneOffset(&frames[f], p));
                // Fills the plane's whole storage from its start, then the loop writes the visible
                // rows over it. In the opposite order the margin value would erase the picture.
                memset(first - ZelVideoFrameGetPlaneOffset(&frames[f], p), margin[f],
                       ZelVideoFrameGetPlaneSize(&frames[f], p));
                for (uint32_t y = 0; y < ZelVideoFrameGetPlaneHeight(&frames[f], p); ++y)
                    memset(first + y * pitch, visible[f], ZelVideoFrameGetPlaneWidth(&frames[f], p));
            }
        }
        form.second(&frames[0], &frames[1], &frames[2]);
        for (uint32_t p = 0; p < 3; ++p)
        {
            const uint8_t* first = ZelVideoFrameGetPlaneData(&frames[2], p);
            const uint8_t* storage = first - ZelVideoFrameGetPlaneOffset(&frames[2], p);
            const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frames[2], p);
            const uint32_t pw = ZelVideoFrameGetPlaneWidth(&frames[2], p);
            size_t wrong = 0, firstWrong = 0;
            for (size_t i = 0; i < ZelVideoFrameGetPlaneSize(&frames[2], p); ++i)
            {
                // For bytes before the first visible sample the difference is negative and wraps
                // to a huge size_t. The comparison with `first` comes first in the condition below
                // and rejects them.
                const size_t at = static_cast<size_t>(storage + i - first);
                const bool inside = storage + i >= first && at / pitch < ZelVideoFrameGetPlaneHeight(&frames[2], p) &&
                                    at % pitch < pw;
                // `wrong` is incremented only on a mismatch, and its old value is 0 just once, so
                // firstWrong keeps the position of the first bad byte.
                if (storage[i] != (inside ? 151 : 0) && wrong++ == 0)
                    firstWrong = i;
            }
            EXPECT_EQ(0u, wrong) << form.first << " plane " << p << ", first at byte " << firstWrong;
        }
        // These frames have no guard object, so they are destroyed here before the next form
        // builds its own.
        for (ZelVideoFrame& f : frames)
            ZelVideoFrameDestruct(&f);
    }
}

TEST(ZelVideoPlanarKernels, ScaleAndCopyPlanes)
{
    ZelTestAllocator allocator;
    std::mt19937 rng(3);
    ZelTestI420 src(640, 480, 320, 240);
    src.Fill(rng);
    // Sized for the widest request, 322 x 240. The 320-wide calls reuse it and leave the last
    // columns alone.
    ZelTestI420 dst(322, 240, 161, 120);
    auto scale = [&](uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
        return ZelI420ScalePlanes_(src.y.Data(), src.y.pitch, src.u.Data(), src.u.pitch, src.v.Data(), src.v.pitch, sw,
                                   sh, dst.y.Data(), dst.y.pitch, dst.u.Data(), dst.u.pitch, dst.v.Data(), dst.v.pitch,
                                   dw, dh, allocator.get());
    };
    // An odd output width and a height of zero are both refused.
    EXPECT_FALSE(scale(640, 480, 321, 240));
    EXPECT_FALSE(scale(640, 0, 320, 240));
    EXPECT_TRUE(scale(640, 480, 320, 240));
    /* 2:1 goes through the low-pass reducer. */
    ZelTestPlane reduced(320, 240);
    // The same reduction done directly, with neither edge flag set; an interior sample must agree
    // with the scaler's result.
    ZelLpfResizeBlk4To1_(src.y.Data(), src.y.pitch, reduced.Data(), reduced.pitch, 320, 240, ZEL_FALSE, ZEL_FALSE);
    EXPECT_EQ(reduced.At(100, 100), dst.y.At(100, 100));
    // 640 to 322 is not exactly 2:1, so the shortcut does not apply and the general path runs.
    EXPECT_TRUE(scale(640, 480, 322, 240));
    EXPECT_EQ(0u, dst.y.TouchedOutside(322, 240));
    EXPECT_EQ(0u, dst.u.TouchedOutside(161, 120));
    allocator.FailNow();
    // The call that just succeeded must return false once allocation fails, so this ratio depends
    // on memory from the allocator.
    EXPECT_FALSE(scale(640, 480, 322, 240));
    allocator.Heal();

    /* Upside-down copy. */
    const uint8_t ys[2][2] = {{1, 2}, {3, 4}}, us = 5, vs = 6;
    ZelTestI420 copy(2, 2, 1, 1);
    // The last argument asks for the rows in reverse: 3 4 comes out above 1 2. Each chroma plane
    // has one row and so keeps its value.
    ZelI420CopyPlanes_(&ys[0][0], 2, &us, 1, &vs, 1, copy.y.Data(), copy.y.pitch, copy.u.Data(), copy.u.pitch,
                       copy.v.Data(), copy.v.pitch, 2, 2, 1);
    EXPECT_EQ(3, copy.y.At(0, 0));
    EXPECT_EQ(2, copy.y.At(1, 1));
    EXPECT_EQ(6, copy.v.At(0, 0));
}

} // namespace QUILO_UNITY_ID
} // namespace
