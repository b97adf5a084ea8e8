/*
 * Tests kernels that convert, mirror, rotate and dither pictures, using three kinds of evidence:
 * libyuv's output on the same random input, small pictures with known results, and guard bytes
 * that show which samples were written. Random sources come from a generator with a fixed seed and
 * go to a kernel and to its reference, whose planes are then compared. The dithering kernels fetch
 * random bytes through one replaceable function pointer; a recorder object swaps it for its
 * lifetime, which makes the noise predictable and the fetches countable. That pointer and the
 * recorder's log are shared state, so recorders should live one at a time.
 */
#include "Zel/Video/Common/ZelVideoColourKernels.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoDitherNoise.h"
#include "Zel/Video/Common/ZelVideoPackedYuvKernels.h"
#include "Zel/Video/Common/tests/ZelVideoPictureFixture.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace
{
namespace QUILO_UNITY_ID
{

/* Counts and scripts the dithering kernels' random draws. */
struct DrawRecorder_
{
    // Static because the hook is a plain function pointer and cannot carry an object; every
    // recorder therefore uses the same list.
    static std::vector<size_t>& Draws()
    {
        static std::vector<size_t> draws;
        return draws;
    }
    static uint8_t& Value()
    {
        static uint8_t value = 0;
        return value;
    }
    // Stands in for the random source: notes how many bytes were asked for and fills them with the
    // scripted value, so 0 makes a kernel's noise offsets zero.
    static ZelBool Draw(void* buffer, size_t count)
    {
        Draws().push_back(count);
        memset(buffer, Value(), count);
        return ZEL_TRUE;
    }
    // Initialised before the constructor body runs, so it holds the previous function and not
    // Draw.
    ZelBool (*saved)(void*, size_t) = ZelVideoDitherGetBytes;
    explicit DrawRecorder_(uint8_t value = 0)
    {
        Draws().clear();
        Value() = value;
        ZelVideoDitherGetBytes = Draw;
    }
    ~DrawRecorder_() { ZelVideoDitherGetBytes = saved; }
};

std::mt19937 Rng_()
{
    // A fixed seed gives the same pictures on each run, and each call starts the sequence anew.
    return std::mt19937(20261214u);
}

TEST(ZelVideoDitherNoise, HoldsItsDistribution)
{
    // Index i counts the value i - 16, so entry 16 says that 0 occurs 1600 times. The 32 counts
    // add up to 16384, which is then also the number of values examined.
    const int expected[32] = {2,    1,    5,    14,   16,   42,   65,  148, 228, 359, 506, 709, 957, 1268, 1438, 1528,
                              1600, 1578, 1478, 1267, 1004, 748, 551, 353, 205, 150, 83,  44,  23,  7,    4,    3};
    int counts[32] = {};
    long sum = 0;
    for (int i = 0; i < ZEL_VIDEO_DITHER_NOISE_SIZE; ++i)
    {
        const int v = ZelVideoDitherNoise[i];
        // Must stop the test on failure, since v + 16 indexes the 32 counters below.
        ASSERT_TRUE(v >= -16 && v <= 15) << i;
        ++counts[v + 16];
        sum += v;
    }
    for (int v = 0; v < 32; ++v)
        EXPECT_EQ(expected[v], counts[v]) << "value " << v - 16;
    EXPECT_EQ(751, sum);
    const int16_t first[16] = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(first[i], ZelVideoDitherNoise[i]);
        // The table goes on past its nominal size with a repeat of its beginning, checked here for
        // 16 values, so a short run that starts near the end can read on without wrapping.
        EXPECT_EQ(first[i], ZelVideoDitherNoise[ZEL_VIDEO_DITHER_NOISE_SIZE + i]);
    }
}

/* The packed and semi-planar layouts give libyuv's bytes on random even-sized pictures. */
TEST(ZelVideoPackedYuvKernels, MatchLibyuvAtEvenSizes)
{
    std::mt19937 rng = Rng_();
    // Widths 34 and 158 leave a remainder after steps of 16, so a vector loop would have to handle
    // both its block part and its tail.
    const uint32_t sizes[][2] = {{2, 2}, {16, 8}, {34, 18}, {640, 6}, {158, 94}};
    for (const auto& size : sizes)
    {
        const uint32_t w = size[0], h = size[1], cw = w / 2, ch = h / 2;
        ZelTestPlane packed(w, h, 2);
        packed.Fill(rng);
        ZelTestPlane uv(cw, ch, 2);
        uv.Fill(rng);
        ZelTestI420 source(w, h, cw, ch);
        source.Fill(rng);
        // Both functions take the destination as an argument and read the sources through captured
        // references, so they see identical input.
        struct Case
        {
            const char* name;
            std::function<void(ZelTestI420&)> ours, theirs;
        };
        const Case toI420[] = {
            {"YUY2",
             [&](ZelTestI420& d) {
                 ZelYUY2ToI420_(d.y.Data(), d.y.pitch, d.u.Data(), d.u.pitch, d.v.Data(), d.v.pitch, packed.Data(),
                                packed.pitch, w, h, 0);
             },
             [&](ZelTestI420& d) {
                 libyuv::YUY2ToI420(packed.Data(), packed.pitch, d.y.Data(), d.y.pitch, d.u.Data(), d.u.pitch,
                                    d.v.Data(), d.v.pitch, w, h);
             }},
            {"UYVY",
             [&](ZelTestI420& d) {
                 ZelUYVYToI420_(d.y.Data(), d.y.pitch, d.u.Data(), d.u.pitch, d.v.Data(), d.v.pitch, packed.Data(),
                                packed.pitch, w, h, 0);
             },
             [&](ZelTestI420& d) {
                 libyuv::UYVYToI420(packed.Data(), packed.pitch, d.y.Data(), d.y.pitch, d.u.Data(), d.u.pitch,
                                    d.v.Data(), d.v.pitch, w, h);
             }},
            {"NV12",
             [&](ZelTestI420& d) {
                 // The luma plane also serves as the chroma plane: NV12 chroma is h / 2 rows of w
                 // bytes, so the random luma bytes are enough for it.
                 ZelNV12ToI420_(d.y.Data(), d.y.pitch, d.u.Data(), d.u.pitch, d.v.Data(), d.v.pitch, source.y.Data(),
                                source.y.Data(), source.y.pitch, w, h, 0);
             },
             [&](ZelTestI420& d) {
                 libyuv::NV12ToI420(source.y.Data(), source.y.pitch, source.y.Data(), source.y.pitch, d.y.Data(),
                                    d.y.pitch, d.u.Data(), d.u.pitch, d.v.Data(), d.v.pitch, w, h);
             }},
            {"NV21",
             [&](ZelTestI420& d) {
                 ZelNV21ToI420_(d.y.Data(), d.y.pitch, d.u.Data(), d.u.pitch, d.v.Data(), d.v.pitch, source.y.Data(),
                                source.y.Data(), source.y.pitch, w, h, 0);
             },
             [&](ZelTestI420& d) {
                 libyuv::NV21ToI420(source.y.Data(), source.y.pitch, source.y.Data(), source.y.pitch, d.y.Data(),
                                    d.y.pitch, d.u.Data(), d.u.pitch, d.v.Data(), d.v.pitch, w, h);
             }},
            {"SplitUV",
             [&](ZelTestI420& d) {
                 // Writes just the U and V planes. Y keeps its initial bytes on both sides and so
                 // still compares equal.
                 ZelPlanarUVDeinterlace_(uv.Data(), uv.pitch, d.u.Data(), d.u.pitch, d.v.Data(), d.v.pitch, cw, ch);
             },
             [&](ZelTestI420& d) {
                 libyuv::SplitUVPlane(uv.Data(), uv.pitch, d.u.Data(), d.u.pitch, d.v.Data(), d.v.pitch, cw, ch);
             }},
            {"Mirror",
             [&](ZelTestI420& d) {
                 ZelPlanarMirror_(source.y.Data(), source.y.pitch, d.y.Data(), d.y.pitch, w, h);
                 ZelPlanarMirror_(source.u.Data(), source.u.pitch, d.u.Data(), d.u.pitch, cw, ch);
                 ZelPlanarMirror_(source.v.Data(), source.v.pitch, d.v.Data(), d.v.pitch, cw, ch);
             },
             [&](ZelTestI420& d) {
                 libyuv::I420Mirror(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                                    source.v.pitch, d.y.Data(), d.y.pitch, d.u.Data(), d.u.pitch, d.v.Data(),
                                    d.v.pitch, static_cast<int>(w), static_cast<int>(h));
             }},
        };
        for (const Case& c : toI420)
        {
            ZelTestI420 ours(w, h, cw, ch), theirs(w, h, cw, ch);
            c.ours(ours);
            c.theirs(theirs);
            EXPECT_EQ(theirs.y.bytes, ours.y.bytes) << c.name << " " << w << "x" << h;
            EXPECT_EQ(theirs.u.bytes, ours.u.bytes) << c.name << " " << w << "x" << h;
            EXPECT_EQ(theirs.v.bytes, ours.v.bytes) << c.name << " " << w << "x" << h;
        }
        for (const libyuv::RotationMode mode : {libyuv::kRotate90, libyuv::kRotate180, libyuv::kRotate270})
        {
            // A quarter turn exchanges width and height, for chroma as well; a half turn keeps
            // them.
            const bool swap = mode != libyuv::kRotate180;
            ZelTestI420 ours(swap ? h : w, swap ? w : h, swap ? ch : cw, swap ? cw : ch);
            ZelTestI420 theirs = ours;
            // libyuv's mode values are the degrees themselves, so 90, 180 and 270 can be passed on
            // as the angle.
            const int32_t angle = static_cast<int32_t>(mode);
            ZelPlanarRotation_(source.y.Data(), source.y.pitch, ours.y.Data(), ours.y.pitch, w, h, angle);
            ZelPlanarRotation_(source.u.Data(), source.u.pitch, ours.u.Data(), ours.u.pitch, cw, ch, angle);
            ZelPlanarRotation_(source.v.Data(), source.v.pitch, ours.v.Data(), ours.v.pitch, cw, ch, angle);
            libyuv::I420Rotate(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                               source.v.pitch, theirs.y.Data(), theirs.y.pitch, theirs.u.Data(), theirs.u.pitch,
                               theirs.v.Data(), theirs.v.pitch, static_cast<int>(w), static_cast<int>(h), mode);
            EXPECT_EQ(theirs.y.bytes, ours.y.bytes) << "rotate " << angle;
            EXPECT_EQ(theirs.u.bytes, ours.u.bytes) << "rotate " << angle;
        }
        ZelTestPlane ours(w, h, 2), theirs(w, h, 2);
        // The last argument in this direction is a dither level, not the bottom-up flag of the
        // conversions to I420. It has to be 0 here, or noise would spoil the exact comparison.
        ZelI420ToYUY2_(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                       source.v.pitch, ours.Data(), ours.pitch, w, h, 0);
        libyuv::I420ToYUY2(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                           source.v.pitch, theirs.Data(), theirs.pitch, static_cast<int>(w), static_cast<int>(h));
        EXPECT_EQ(theirs.bytes, ours.bytes) << "I420ToYUY2";
        ZelI420ToUYVY_(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                       source.v.pitch, ours.Data(), ours.pitch, w, h, 0);
        libyuv::I420ToUYVY(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                           source.v.pitch, theirs.Data(), theirs.pitch, static_cast<int>(w), static_cast<int>(h));
        EXPECT_EQ(theirs.bytes, ours.bytes) << "I420ToUYVY";
    }
}

/* At odd sizes exactly the samples the layouts leave out stay untouched, and nothing past the
   planes is written. */
TEST(ZelVideoPackedYuvKernels, OddSizesWriteOnlyTheirSamples)
{
    std::mt19937 rng = Rng_();
    const uint32_t w = 7, h = 5;
    ZelTestPlane packed(w, h, 2);
    packed.Fill(rng);
    // The second picture is 6 wide but reads the same rows with the same pitch, so it gives the
    // expected samples for the first six columns. Chroma is 7 / 2 = 3 wide and (5 + 1) / 2 = 3
    // high for both.
    ZelTestI420 odd(w, h, w / 2, (h + 1) / 2), even(w - 1, h, w / 2, (h + 1) / 2);
    ZelYUY2ToI420_(odd.y.Data(), odd.y.pitch, odd.u.Data(), odd.u.pitch, odd.v.Data(), odd.v.pitch, packed.Data(),
                   packed.pitch, w, h, 0);
    ZelYUY2ToI420_(even.y.Data(), even.y.pitch, even.u.Data(), even.u.pitch, even.v.Data(), even.v.pitch,
                   packed.Data(), packed.pitch, w - 1, h, 0);
    for (uint32_t y = 0; y < h; ++y)
    {
        for (uint32_t x = 0; x + 1 < w; ++x)
            EXPECT_EQ(even.y.At(x, y), odd.y.At(x, y));
        EXPECT_EQ(ZelTestPlane::kGuard, odd.y.At(w - 1, y)) << "luma column 6, row " << y;
    }
    EXPECT_EQ(0u, odd.y.TouchedOutside(w - 1, h));
    EXPECT_EQ(0u, odd.u.TouchedOutside(3, 3));
    EXPECT_EQ(even.u.bytes, odd.u.bytes);
    /* The lone last row keeps its own chroma. */
    EXPECT_EQ(packed.At(1, 4), odd.u.At(0, 2));
    // Row 4 has no partner to average with. Byte 1 of a YUY2 group is U and byte 3 is V, and
    // chroma row 4 / 2 = 2 takes them as they are.
    EXPECT_EQ(packed.At(3, 4), odd.v.At(0, 2));

    // In this direction the chroma height is rounded down, 5 / 2 = 2, since a lone last row is not
    // packed.
    ZelTestI420 source(w, h, w / 2, h / 2);
    source.Fill(rng);
    for (int layout = 0; layout < 3; ++layout)
    {
        ZelTestPlane out(w, h, 2);
        if (layout == 0)
            ZelI420ToYUY2_(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                           source.v.pitch, out.Data(), out.pitch, w, h, 0);
        else if (layout == 1)
            ZelI420ToUYVY_(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                           source.v.pitch, out.Data(), out.pitch, w, h, 0);
        else
            ZelI420toYuv2_(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                           source.v.pitch, out.Data(), out.pitch, w, h);
        // Four bytes for each of the 7 / 2 = 3 pixel pairs, 12 in a row, and 4 of the 5 rows; the
        // seventh column and the fifth row keep their guard.
        EXPECT_EQ(0u, out.TouchedOutside(4 * (w / 2), h - 1)) << "layout " << layout;
    }
}

TEST(ZelVideoPackedYuvKernels, WorkedCases)
{
    /* A YUY2 row pair, averaged chroma; a lone third row keeps its own. */
    const uint8_t yuy2[3][8] = {{10, 100, 20, 200, 1, 2, 3, 4}, {30, 101, 40, 203, 5, 6, 7, 8}, {50, 7, 60, 9, 0, 0, 0, 0}};
    ZelTestI420 out(4, 3, 2, 2);
    ZelYUY2ToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, &yuy2[0][0], 8, 4, 3,
                   0);
    EXPECT_EQ(10, out.y.At(0, 0));
    EXPECT_EQ(20, out.y.At(1, 0));
    EXPECT_EQ(30, out.y.At(0, 1));
    EXPECT_EQ(40, out.y.At(1, 1));
    // The mean rounds up: (100 + 101 + 1) >> 1 = 101 and (200 + 203 + 1) >> 1 = 202.
    EXPECT_EQ(101, out.u.At(0, 0));
    EXPECT_EQ(202, out.v.At(0, 0));
    EXPECT_EQ(7, out.u.At(0, 1));
    EXPECT_EQ(9, out.v.At(0, 1));

    /* yuv2: full-range luma and signed chroma, here on a lone row. */
    const uint8_t yuv2[] = {0, 0x80, 255, 0x7F, 128, 0, 7, 0};
    ZelTestI420 limited(4, 1, 2, 1);
    ZelYuv2ToI420_(limited.y.Data(), limited.y.pitch, limited.u.Data(), limited.u.pitch, limited.v.Data(),
                   limited.v.pitch, yuv2, 8, 4, 1, 0);
    // Full-range luma 0 and 255 shrink to 16 and 235. The chroma bytes are two's complement: 0x80
    // is -128 and gives 15, 0x7F is 127 and gives 240, and 0 is the neutral 128.
    EXPECT_EQ(16, limited.y.At(0, 0));
    EXPECT_EQ(235, limited.y.At(1, 0));
    EXPECT_EQ(15, limited.u.At(0, 0));
    EXPECT_EQ(240, limited.v.At(0, 0));
    EXPECT_EQ(128, limited.u.At(1, 0));

    // The other way 128 becomes 0, 16 becomes -127 (0x81) and 240 becomes 126 (0x7E). Luma 1 comes
    // out as 1, so it is not stretched back to full range here.
    const uint8_t luma[4] = {1, 2, 3, 4}, chroma[3] = {128, 16, 240}, signedChroma[3] = {0x00, 0x81, 0x7E};
    for (int i = 0; i < 3; ++i)
    {
        uint8_t packed[8] = {};
        ZelI420toYuv2_(luma, 2, &chroma[i], 1, &chroma[i], 1, packed, 4, 2, 2);
        EXPECT_EQ(signedChroma[i], packed[1]) << int(chroma[i]);
        EXPECT_EQ(1, packed[0]);
    }

    /* NV21 pairs are V then U. */
    const uint8_t y4[4] = {1, 2, 3, 4}, vu[2] = {200, 100};
    ZelTestI420 nv(2, 2, 1, 1);
    ZelNV21ToI420_(nv.y.Data(), nv.y.pitch, nv.u.Data(), nv.u.pitch, nv.v.Data(), nv.v.pitch, y4, vu, 2, 2, 2, 0);
    EXPECT_EQ(100, nv.u.At(0, 0));
    EXPECT_EQ(200, nv.v.At(0, 0));

    /* A 4 x 2 YUY2 picture by 90 degrees: a 2 x 4 luma plane starting (Y(0, 1), Y(0, 0)). */
    const uint8_t small[2][8] = {{1, 50, 2, 60, 3, 51, 4, 61}, {5, 52, 6, 62, 7, 53, 8, 63}};
    ZelTestI420 turned(2, 4, 1, 2);
    ZelYUY2ToI420WithRotation_(turned.y.Data(), turned.y.pitch, turned.u.Data(), turned.u.pitch, turned.v.Data(),
                               turned.v.pitch, &small[0][0], 8, 4, 2, 0, 90);
    EXPECT_EQ(5, turned.y.At(0, 0));
    EXPECT_EQ(1, turned.y.At(1, 0));
    EXPECT_EQ(0u, turned.u.TouchedOutside(1, 2));
    // Chroma is averaged over the two source rows: (50 + 52 + 1) >> 1 = 51 and (51 + 53 + 1) >> 1
    // = 52. After the turn these two samples stand one above the other.
    EXPECT_EQ(51, turned.u.At(0, 0));
    EXPECT_EQ(52, turned.u.At(0, 1));
}

/* A rotating conversion is the plain conversion with each plane then rotated, also at odd sizes
   where the plain conversion leaves samples unwritten. */
TEST(ZelVideoPackedYuvKernels, RotatingConversionIsConversionThenRotation)
{
    std::mt19937 rng = Rng_();
    const uint32_t sizes[][2] = {{7, 5}, {6, 3}, {8, 4}, {3, 1}};
    for (const auto& size : sizes)
        for (const int32_t angle : {0, 90, 180, 270, 45})
            for (int layout = 0; layout < 2; ++layout)
            {
                const uint32_t w = size[0], h = size[1], cw = w / 2, ch = (h + 1) / 2;
                const bool swap = angle != 0 && angle != 180;
                ZelTestPlane packed(w, h, 2);
                packed.Fill(rng);
                ZelTestI420 plain(w, h, cw, ch);
                ZelPackedToI420Kernel* convert = layout == 0 ? ZelYUY2ToI420_ : ZelUYVYToI420_;
                ZelPackedToI420RotationKernel* rotating =
                    layout == 0 ? ZelYUY2ToI420WithRotation_ : ZelUYVYToI420WithRotation_;
                convert(plain.y.Data(), plain.y.pitch, plain.u.Data(), plain.u.pitch, plain.v.Data(), plain.v.pitch,
                        packed.Data(), packed.pitch, w, h, 0);
                ZelTestI420 expected(swap ? h : w, swap ? w : h, swap ? ch : cw, swap ? cw : ch);
                // Copied before anything is written, so both start from the same bytes. A sample
                // that the plain conversion skips reaches the expected picture as a rotated guard
                // byte, and the rotating kernel has to leave guard there too.
                ZelTestI420 actual = expected;
                // An angle that is none of 0, 90, 180 and 270 is expected to act as 270, which is
                // why 45 also swaps the sides above.
                const int32_t effective = angle == 45 ? 270 : angle;
                ZelPlanarRotation_(plain.y.Data(), plain.y.pitch, expected.y.Data(), expected.y.pitch, w, h, effective);
                ZelPlanarRotation_(plain.u.Data(), plain.u.pitch, expected.u.Data(), expected.u.pitch, cw, ch,
                                   effective);
                ZelPlanarRotation_(plain.v.Data(), plain.v.pitch, expected.v.Data(), expected.v.pitch, cw, ch,
                                   effective);
                rotating(actual.y.Data(), actual.y.pitch, actual.u.Data(), actual.u.pitch, actual.v.Data(),
                         actual.v.pitch, packed.Data(), packed.pitch, w, h, 0, angle);
                EXPECT_EQ(expected.y.bytes, actual.y.bytes) << w << "x" << h << " by " << angle;
                EXPECT_EQ(expected.u.bytes, actual.u.bytes) << w << "x" << h << " by " << angle;
                EXPECT_EQ(expected.v.bytes, actual.v.bytes) << w << "x" << h << " by " << angle;
            }
}

TEST(ZelVideoPackedYuvKernels, BottomUpSources)
{
    /* M420 bottom-up: the last group holds rows 1 then 0. */
    const uint8_t m420[2][3 * 2] = {{30, 31, 20, 21, 7, 8}, {10, 11, 0, 1, 5, 6}};
    // A group is 6 bytes here: two luma rows of 2 bytes and one UV pair. Read bottom-up, the four
    // luma rows begin with 0, 10, 20 and 30, hence the 10 * y below.
    ZelTestI420 out(2, 4, 1, 2);
    ZelM420ToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, &m420[0][0], 6, 2,
                   4, 1);
    for (uint32_t y = 0; y < 4; ++y)
        EXPECT_EQ(10 * y, out.y.At(0, y)) << y;
    // Chroma rows are reversed with their groups: the first comes from the last group (5, 6), the
    // second from the first group (7, 8).
    EXPECT_EQ(5, out.u.At(0, 0));
    EXPECT_EQ(8, out.v.At(0, 1));
    ZelM420ToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, &m420[0][0], 6, 2,
                   4, 0);
    EXPECT_EQ(30, out.y.At(0, 0));
    EXPECT_EQ(20, out.y.At(0, 1));
    EXPECT_EQ(7, out.u.At(0, 0));

    const uint8_t yPlane[2][2] = {{1, 2}, {3, 4}}, uvPlane[2] = {9, 8};
    ZelTestI420 nv(2, 2, 1, 1);
    // Bottom-up turns the two luma rows round, but the single chroma row has nothing to change
    // places with.
    ZelNV12ToI420_(nv.y.Data(), nv.y.pitch, nv.u.Data(), nv.u.pitch, nv.v.Data(), nv.v.pitch, &yPlane[0][0], uvPlane, 2,
                   2, 2, 1);
    EXPECT_EQ(3, nv.y.At(0, 0));
    EXPECT_EQ(2, nv.y.At(1, 1));
    EXPECT_EQ(9, nv.u.At(0, 0));
}

TEST(ZelVideoPackedYuvKernels, DitherDrawsAndNoise)
{
    const uint32_t w = 4, h = 2;
    ZelTestI420 flat(w, h, 2, 1);
    memset(flat.y.bytes.data(), 100, flat.y.bytes.size());
    memset(flat.u.bytes.data(), 100, flat.u.bytes.size());
    memset(flat.v.bytes.data(), 100, flat.v.bytes.size());
    ZelTestPlane out(w, h, 2);
    {
        DrawRecorder_ recorder;
        ZelI420ToYUY2_(flat.y.Data(), flat.y.pitch, flat.u.Data(), flat.u.pitch, flat.v.Data(), flat.v.pitch,
                       out.Data(), out.pitch, w, h, 0);
        EXPECT_TRUE(DrawRecorder_::Draws().empty());
        EXPECT_EQ(100, out.At(0, 0));
    }
    {
        /* Zero draws start every plane at index 0; level 3 adds the table itself to luma. */
        DrawRecorder_ recorder;
        ZelI420ToYUY2_(flat.y.Data(), flat.y.pitch, flat.u.Data(), flat.u.pitch, flat.v.Data(), flat.v.pitch,
                       out.Data(), out.pitch, w, h, 3);
        // One fetch of four bytes for each of the three planes.
        EXPECT_EQ((std::vector<size_t>{4, 4, 4}), DrawRecorder_::Draws());
        EXPECT_EQ(100 - 2, out.At(0, 0));
        EXPECT_EQ(100 - 1, out.At(2, 0));
        // Chroma gets half the noise: (-2 + 1) >> 1 is -1 because the shift rounds down, so the
        // byte becomes 99.
        EXPECT_EQ(100 + ((-2 + 1) >> 1), out.At(1, 0));
        /* Luma rows are S = 8 noise values apart. */
        EXPECT_EQ(100 + ZelVideoDitherNoise[8], out.At(0, 1));
    }
}

TEST(ZelVideoColourKernels, YuvToRgbValues)
{
    struct Case
    {
        ZelI420ToPackedKernel* kernel;
        uint8_t y, expectR, expectG, expectB;
        // Byte offsets of the channels within a packed pixel; BGRA has red at 2, green at 1 and
        // blue at 0.
        int r, g, b;
    };
    const Case cases[] = {
        {ZelI420ToBGRA_, 16, 0, 0, 0, 2, 1, 0},    {ZelI420ToBGRA_, 235, 254, 254, 254, 2, 1, 0},
        {ZelI420ToRGBA_, 16, 0, 0, 0, 0, 1, 2},    {ZelI420ToARGB_, 235, 254, 254, 254, 1, 2, 3},
        {ZelI420ToABGR_, 235, 254, 254, 254, 3, 2, 1}, {ZelI420ToBGRAUsingBT709_, 235, 254, 255, 254, 2, 1, 0},
    };
    for (const Case& c : cases)
    {
        const uint8_t y[4] = {c.y, c.y, c.y, c.y}, u = 128, v = 128;
        uint8_t out[16] = {};
        c.kernel(y, 2, &u, 1, &v, 1, out, 8, 2, 2, 0);
        EXPECT_EQ(c.expectR, out[c.r]) << int(c.y);
        EXPECT_EQ(c.expectG, out[c.g]) << int(c.y);
        EXPECT_EQ(c.expectB, out[c.b]) << int(c.y);
        // The four offsets 0 to 3 add up to 6, so what is left is the alpha byte: 6 - 2 - 1 - 0 =
        // 3 for BGRA and 6 - 1 - 2 - 3 = 0 for ARGB.
        EXPECT_EQ(255, out[6 - c.r - c.g - c.b]);
    }
    /* I444 writes every pixel, also at odd sizes. */
    const uint8_t y3[3] = {235, 235, 235}, c3[3] = {128, 128, 128};
    uint8_t bgra[12] = {};
    ZelI444ToBGRA_(y3, 3, c3, 3, c3, 3, bgra, 12, 3, 1, 0);
    // Byte 8 is the blue of the third pixel, which has no partner in a row of 3.
    EXPECT_EQ(254, bgra[8]);
}

TEST(ZelVideoColourKernels, YuvToRgbCoverageAndDither)
{
    ZelTestI420 source(5, 3, 3, 2);
    std::mt19937 rng = Rng_();
    source.Fill(rng);
    ZelTestPlane out(5, 3, 4);
    {
        DrawRecorder_ recorder;
        ZelI420ToBGRA_(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(),
                       source.v.pitch, out.Data(), out.pitch, 5, 3, 0);
        EXPECT_TRUE(DrawRecorder_::Draws().empty());
    }
    // Pixels are converted in 2 x 2 blocks, so 5 x 3 yields 4 x 2: 16 bytes in each of two rows.
    // The fifth column and third row stay as they were.
    EXPECT_EQ(0u, out.TouchedOutside(16, 2));
    EXPECT_EQ(255, out.At(3, 0));
    EXPECT_EQ(255, out.At(4 * 3 + 3, 1));
    ZelTestPlane thin(1, 4, 4);
    ZelI420ToBGRA_(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(), source.v.pitch,
                   thin.Data(), thin.pitch, 1, 4, 0);
    // With a width of 1 there is no complete block and nothing is written.
    EXPECT_EQ(0u, thin.TouchedOutside(0, 0));
    // The fetches do not depend on the level: 1, 2 and 3 each ask for four bytes three times, in
    // the I444 kernel too.
    for (ZelI420ToPackedKernel* kernel : {ZelI420ToBGRA_, ZelI420ToARGB_, ZelI420ToBGRAUsingBT709_, ZelI444ToBGRA_})
        for (int32_t level = 1; level <= 3; ++level)
        {
            DrawRecorder_ recorder;
            kernel(source.y.Data(), source.y.pitch, source.u.Data(), source.u.pitch, source.v.Data(), source.v.pitch,
                   out.Data(), out.pitch, 2, 2, level);
            EXPECT_EQ((std::vector<size_t>{4, 4, 4}), DrawRecorder_::Draws());
        }
    /* Level 3 with zero offsets: the first pixel's luma moves by the table's first value. */
    const uint8_t y[4] = {100, 100, 100, 100}, u = 128, v = 128;
    uint8_t plain[16], dithered[16];
    {
        DrawRecorder_ recorder;
        ZelI420ToBGRA_(y, 2, &u, 1, &v, 1, plain, 8, 2, 2, 0);
        ZelI420ToBGRA_(y, 2, &u, 1, &v, 1, dithered, 8, 2, 2, 3);
    }
    const uint8_t y98[4] = {98, 98, 98, 98};
    uint8_t shifted[16];
    const uint8_t u127 = 127, v127 = 127; /* chroma noise (-2 + 1) >> 1 = -1 */
    ZelI420ToBGRA_(y98, 2, &u127, 1, &v127, 1, shifted, 8, 2, 2, 0);
    // Only the first pixel is compared, as the later ones take other values from the table. Its
    // luma is 100 - 2 = 98 and its chroma 128 - 1 = 127.
    EXPECT_EQ(0, memcmp(shifted, dithered, 4));
    EXPECT_NE(0, memcmp(plain, dithered, 4));
}

TEST(ZelVideoColourKernels, RgbToYuvValues)
{
    /* White and pure red, as BGRA. */
    const uint8_t white[4 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    const uint8_t red[4 * 4] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    ZelTestI420 out(2, 2, 1, 1);
    ZelBGRAToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, white, 8, 2, 2, 0);
    EXPECT_EQ(235, out.y.At(0, 0));
    EXPECT_EQ(128, out.u.At(0, 0));
    EXPECT_EQ(128, out.v.At(0, 0));
    ZelBGRAToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, red, 8, 2, 2, 0);
    EXPECT_EQ(81, out.y.At(1, 1));
    // Red gives U = ((-19 * 255) >> 7) + 128 = -38 + 128 = 90 with the weights used further down.
    EXPECT_EQ(90, out.u.At(0, 0));
    EXPECT_EQ(239, out.v.At(0, 0));

    /* Bottom-up: the stored bottom row is the picture's top. */
    const uint8_t split[2][8] = {{0, 0, 0, 255, 0, 0, 0, 255}, {255, 255, 255, 255, 255, 255, 255, 255}};
    ZelBGRAToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, &split[0][0], 8, 2,
                   2, 1);
    EXPECT_EQ(235, out.y.At(0, 0));
    EXPECT_EQ(16, out.y.At(0, 1));
    ZelBGRAToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, &split[0][0], 8, 2,
                   2, 0x100);
    EXPECT_EQ(16, out.y.At(0, 0)) << "only the flag's low 8 bits count";

    /* 3 x 3: the right column, bottom row and corner come from the pixels they cover. */
    std::mt19937 rng = Rng_();
    ZelTestPlane bgra(3, 3, 4);
    bgra.Fill(rng);
    ZelTestI420 odd(3, 3, 2, 2);
    ZelBGRAToI420_(odd.y.Data(), odd.y.pitch, odd.u.Data(), odd.u.pitch, odd.v.Data(), odd.v.pitch, bgra.Data(),
                   bgra.pitch, 3, 3, 0);
    auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
    // The weights 56 - 37 - 19 cancel, so a grey pixel gives exactly 128. The shift of a negative
    // sum rounds down.
    auto uOf = [](int b, int g, int r) { return ((56 * b - 37 * g - 19 * r) >> 7) + 128; };
    auto px = [&](uint32_t x, uint32_t y, int c) { return static_cast<int>(bgra.At(4 * x + c, y)); };
    int m[3];
    // Chroma (1, 0) covers just pixels (2, 0) and (2, 1). Channels are averaged first and
    // converted afterwards; the other order could round differently.
    for (int c = 0; c < 3; ++c)
        m[c] = mean(px(2, 0, c), px(2, 1, c));
    EXPECT_EQ(uOf(m[0], m[1], m[2]), odd.u.At(1, 0));
    for (int c = 0; c < 3; ++c)
        m[c] = mean(px(0, 2, c), px(1, 2, c));
    EXPECT_EQ(uOf(m[0], m[1], m[2]), odd.u.At(0, 1));
    // The corner stands alone and is converted without any averaging.
    EXPECT_EQ(uOf(px(2, 2, 0), px(2, 2, 1), px(2, 2, 2)), odd.u.At(1, 1));
    EXPECT_EQ(0u, odd.y.TouchedOutside(3, 3));
    EXPECT_EQ(0u, odd.u.TouchedOutside(2, 2));

    /* BT.709 white. */
    ZelBGRAToI420UsingBT709_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, white, 8,
                             2, 2, 0);
    // 220 * 255 = 56100, and 56100 >> 8 = 219, so luma is 235.
    EXPECT_EQ(((47 + 157 + 16) * 255 >> 8) + 16, out.y.At(0, 0));
    // A weight sum of -1 turns white into a small negative number, which the shift rounds down to
    // -1, hence 127 instead of 128.
    EXPECT_EQ(127, out.u.At(0, 0)) << "the U weights sum to -1";
    EXPECT_EQ(128, out.v.At(0, 0));
}

TEST(ZelVideoColourKernels, TwentyFourBitCorners)
{
    std::mt19937 rng = Rng_();
    ZelTestPlane raw(3, 3, 3);
    raw.Fill(rng);
    ZelTestI420 out(3, 3, 2, 2);
    ZelRawToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, raw.Data(),
                  raw.pitch, 3, 3, 0);
    // Here the corner is not converted from its own pixel as in the BGRA kernel: luma repeats the
    // sample above, and chroma is the rounded mean of the samples to its left and above.
    EXPECT_EQ(out.y.At(2, 1), out.y.At(2, 2));
    EXPECT_EQ((out.u.At(0, 1) + out.u.At(1, 0) + 1) >> 1, out.u.At(1, 1));
    EXPECT_EQ((out.v.At(0, 1) + out.v.At(1, 0) + 1) >> 1, out.v.At(1, 1));
    EXPECT_EQ(0u, out.y.TouchedOutside(3, 3));
    EXPECT_EQ(0u, out.u.TouchedOutside(2, 2));

    /* One pixel wide: the corner has nothing to its left and is converted from its own pixel. */
    for (ZelPackedToI420Kernel* kernel : {ZelRawToI420_, Zel24BGToI420_})
    {
        // Pixel (0, 2) holds 200, 100, 50, which the raw kernel reads as R, G, B and the other
        // kernel as B, G, R.
        const uint8_t column[3][3] = {{10, 20, 30}, {40, 50, 60}, {200, 100, 50}};
        ZelTestI420 thin(1, 3, 1, 2);
        kernel(thin.y.Data(), thin.y.pitch, thin.u.Data(), thin.u.pitch, thin.v.Data(), thin.v.pitch, &column[0][0], 3,
               1, 3, 0);
        const bool isRaw = kernel == ZelRawToI420_;
        const int r = isRaw ? 200 : 50, g = 100, b = isRaw ? 50 : 200;
        // Raw: (13200 + 12900 + 1250) >> 8 = 106, so luma is 122. The other kernel: (3300 + 12900
        // + 5000) >> 8 = 82, so luma is 98.
        EXPECT_EQ(((66 * r + 129 * g + 25 * b) >> 8) + 16, thin.y.At(0, 2));
        EXPECT_EQ(((112 * b - 38 * r - 74 * g) >> 8) + 128, thin.u.At(0, 1));
        EXPECT_EQ(0u, thin.u.TouchedOutside(1, 2));
    }
}

TEST(ZelVideoColourKernels, BayerTwoByTwo)
{
    const uint8_t bayer[2][2] = {{40, 100}, {120, 200}};
    ZelTestI420 out(2, 2, 1, 1);
    ZelBYR1ToI420_(out.y.Data(), out.y.pitch, out.u.Data(), out.u.pitch, out.v.Data(), out.v.pitch, &bayer[0][0], 2, 2,
                   2, 0);
    /* Pixel (0, 0): B 40, G (2 x 40 + 100 + 120) >> 2, R (40 + 100 + 120 + 200) >> 2. */
    const int b = 40, g = (2 * 40 + 100 + 120) >> 2, r = (40 + 100 + 120 + 200) >> 2;
    // The green cross reaches outside the picture at two sides and is clamped, which counts 40
    // twice. With B 40, G 75 and R 115: (3795 + 4800 + 520) >> 7 = 71, so luma is 87.
    EXPECT_EQ(((33 * r + 64 * g + 13 * b) >> 7) + 16, out.y.At(0, 0));
    /* Pixel (1, 1): R 200; its clamped diagonals are the four samples, its cross 120, 200, 100, 200. */
    const int r11 = 200, b11 = (40 + 100 + 120 + 200) >> 2, g11 = (120 + 200 + 100 + 200) >> 2;
    EXPECT_EQ(((33 * r11 + 64 * g11 + 13 * b11) >> 7) + 16, out.y.At(1, 1));
}

/* Within stated bounds of libyuv's BT.601 conversions, on random pictures. */
TEST(ZelVideoColourKernels, StayNearLibyuv)
{
    std::mt19937 rng = Rng_();
    const uint32_t w = 64, h = 48;
    ZelTestPlane bgra(w, h, 4), rgb(w, h, 3);
    bgra.Fill(rng);
    rgb.Fill(rng);
    // Largest difference over the whole buffers. The bytes are promoted to int before the
    // subtraction, so it cannot wrap; both planes need the same size, as the loop runs by the
    // first one alone.
    auto maxDiff = [](const ZelTestPlane& a, const ZelTestPlane& b) {
        int most = 0;
        for (size_t i = 0; i < a.bytes.size(); ++i)
            most = std::max(most, std::abs(a.bytes[i] - b.bytes[i]));
        return most;
    };
    struct Case
    {
        const char* name;
        ZelPackedToI420Kernel* ours;
        // libyuv takes the source first and the planes after it, the reverse of the kernels here.
        int (*theirs)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
        ZelTestPlane* source;
    };
    // libyuv names ARGB and RGB24 with the lowest byte last: ARGB lies in memory as B, G, R, A and
    // RGB24 as B, G, R, while its RAW is R, G, B.
    const Case cases[] = {{"BGRA", ZelBGRAToI420_, libyuv::ARGBToI420, &bgra},
                          {"raw", ZelRawToI420_, libyuv::RAWToI420, &rgb},
                          {"24BG", Zel24BGToI420_, libyuv::RGB24ToI420, &rgb}};
    for (const Case& c : cases)
    {
        ZelTestI420 ours(w, h, w / 2, h / 2), theirs(w, h, w / 2, h / 2);
        c.ours(ours.y.Data(), ours.y.pitch, ours.u.Data(), ours.u.pitch, ours.v.Data(), ours.v.pitch, c.source->Data(),
               c.source->pitch, w, h, 0);
        c.theirs(c.source->Data(), c.source->pitch, theirs.y.Data(), theirs.y.pitch, theirs.u.Data(), theirs.u.pitch,
                 theirs.v.Data(), theirs.v.pitch, static_cast<int>(w), static_cast<int>(h));
        EXPECT_LE(maxDiff(ours.y, theirs.y), 2) << c.name;
        EXPECT_LE(maxDiff(ours.u, theirs.u), 2) << c.name;
        EXPECT_LE(maxDiff(ours.v, theirs.v), 2) << c.name;
    }
    ZelTestI420 yuv(w, h, w / 2, h / 2);
    yuv.Fill(rng);
    ZelTestPlane ours(w, h, 4), theirs(w, h, 4);
    ZelI420ToBGRA_(yuv.y.Data(), yuv.y.pitch, yuv.u.Data(), yuv.u.pitch, yuv.v.Data(), yuv.v.pitch, ours.Data(),
                   ours.pitch, w, h, 0);
    libyuv::I420ToARGB(yuv.y.Data(), yuv.y.pitch, yuv.u.Data(), yuv.u.pitch, yuv.v.Data(), yuv.v.pitch, theirs.Data(),
                       theirs.pitch, static_cast<int>(w), static_cast<int>(h));
    EXPECT_LE(maxDiff(ours, theirs), 4) << "I420 to BGRA";
}

} // namespace QUILO_UNITY_ID
} // namespace
