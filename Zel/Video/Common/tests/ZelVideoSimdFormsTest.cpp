/*
 * Checks the picture kernels form by form, C and SIMD alike, mostly against values worked out by
 * hand, and for the packed readers also against the portable form on pseudo-random pictures. A
 * shared helper starts the module, asks for the processor's features, and hands the portable form
 * and then each runnable variant to a test's check function. One test instead compares the kernels
 * chosen at start-up with the processor flags that Linux reports. Many buffers are filled
 * beforehand with a marker value, so a write outside the permitted area is noticed.
 */
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoDitherNoise.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Keeps the module started for as long as the object lives. It is stopped again only if starting
// succeeded, so the two calls stay paired even when a test returns early.
struct Started_
{
    ZelBool ok = ZelVideoCommonInitialize();
    ~Started_()
    {
        if (ok)
            ZelVideoCommonUninitialize();
    }
};

/* Runs a check on the portable form and on every form this processor can run. The processor's
   features are known only once the module has started. */
template <typename Kernel, typename Check>
void ForEachForm_(const ZelVideoKernelForms<Kernel>& forms, Check check)
{
    // This object must outlive all the checks below. A failed ASSERT returns from this helper
    // alone and not from the test that called it; in the same way, a failed ASSERT inside a check
    // ends that form's check while the next form still runs.
    Started_ started;
    ASSERT_TRUE(started.ok);
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    check("C", forms.portable);
    // A form runs only if every feature bit it asks for is present, since its instructions would
    // fault otherwise. The others are printed as skipped, so the log shows what this machine did
    // not cover.
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            check(forms.variants[i].form, forms.variants[i].function);
        else
            printf("skipped %s %s: feature absent\n", forms.name, forms.variants[i].form);
}

TEST(ZelVideoSimdForms, StartUpPicksTheLastPresentForm)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, flags;
    // Reads up to the first line that starts with "flags", which belongs to one logical processor.
    // The added space lets the last flag be found by the same search as the others.
    while (flags.empty() && std::getline(in, line))
        if (line.rfind("flags", 0) == 0)
            flags = line.substr(line.find(':') + 1) + " ";
    if (flags.empty())
        GTEST_SKIP() << "no /proc/cpuinfo flags on this machine";
    Started_ started;
    ASSERT_TRUE(started.ok);
    // Each flag is searched for with a space on both sides, so that a name cannot match inside a
    // longer one. The 512-bit forms depend on several flags together, so those are combined into
    // one condition each.
    const bool sse2 = flags.find(" sse2 ") != std::string::npos,
               ssse3 = flags.find(" ssse3 ") != std::string::npos, avx2 = flags.find(" avx2 ") != std::string::npos,
               avx512bw = flags.find(" avx512f ") != std::string::npos && flags.find(" avx512bw ") != std::string::npos;
    const bool avx512vnni = avx512bw && flags.find(" avx512vl ") != std::string::npos &&
                            flags.find(" avx512_vnni ") != std::string::npos &&
                            flags.find(" avx512vbmi ") != std::string::npos;
    // Each expectation is a ladder from the most demanding form down to "C" and has to follow the
    // kernel's table of forms. A form added to a table needs a new step here.
    EXPECT_STREQ(ssse3 ? "SSSE3" : (sse2 ? "SSE2i" : "C"),
                 ZelVideoKernelGetFormName(&ZelYUY2ToI420_Forms, ZelYUY2ToI420_));
    EXPECT_STREQ(ssse3 ? "SSSE3" : (sse2 ? "SSE2i" : "C"),
                 ZelVideoKernelGetFormName(&ZelM420ToI420_Forms, ZelM420ToI420_));
    EXPECT_STREQ(avx2 ? "AVX2i" : (ssse3 ? "SSSE3i" : "C"),
                 ZelVideoKernelGetFormName(&ZelBGRAToI420_Forms, ZelBGRAToI420_));
    // The resamplers' 512-bit form is expected only together with AVX2 and SSSE3, and the AVX2
    // form only together with SSSE3, so a machine lacking SSSE3 falls all the way to "C".
    EXPECT_STREQ(avx512bw && avx2 && ssse3 ? "AVX512BWi" : (avx2 && ssse3 ? "AVX2i" : (ssse3 ? "SSSE3i" : "C")),
                 ZelVideoKernelGetFormName(&ZelResampleGeneralVertical_Forms, ZelResampleGeneralVertical_));
    EXPECT_STREQ(avx512bw && avx2 && ssse3 ? "AVX512BWi" : (avx2 && ssse3 ? "AVX2i" : (ssse3 ? "SSSE3i" : "C")),
                 ZelVideoKernelGetFormName(&ZelResampleGeneralHorizontal_Forms, ZelResampleGeneralHorizontal_));
    // This reducer has the longest ladder. It does not depend on SSSE3, and its top step needs the
    // three further AVX-512 flags.
    EXPECT_STREQ(avx512vnni && avx2
                     ? "AVX512VNNIi"
                     : (avx512bw && avx2 ? "AVX512BWi" : (avx2 ? "AVX2i" : (sse2 ? "SSE2i" : "C"))),
                 ZelVideoKernelGetFormName(&ZelLpfResizeBlk4To1_Forms, ZelLpfResizeBlk4To1_));
    EXPECT_STREQ(avx2 ? "AVX2i" : (ssse3 ? "SSSE3i" : (sse2 ? "SSE2i" : "C")),
                 ZelVideoKernelGetFormName(&Zel24BGToI420_Forms, Zel24BGToI420_));
    // SSE2 is the highest step for this kernel, so it is expected even on a processor with AVX2.
    EXPECT_STREQ(sse2 ? "SSE2" : "C", ZelVideoKernelGetFormName(&ZelPlanarRotation_Forms, ZelPlanarRotation_));
    EXPECT_STREQ(avx2 ? "AVX2i" : (ssse3 ? "SSSE3" : (sse2 ? "SSE2" : "C")),
                 ZelVideoKernelGetFormName(&ZelPlanarUVDeinterlace_Forms, ZelPlanarUVDeinterlace_));
    EXPECT_STREQ(sse2 ? "SSE2" : "C", ZelVideoKernelGetFormName(&ZelPlanarUVDeinterlaceRotation_Forms,
                                                                ZelPlanarUVDeinterlaceRotation_));
    EXPECT_STREQ(sse2 ? "SSE2" : "C",
                 ZelVideoKernelGetFormName(&ZelPlanarUV422To420_Forms, ZelPlanarUV422To420_));
    EXPECT_STREQ(avx2 ? "AVX2i" : (sse2 ? "SSE2i" : "C"),
                 ZelVideoKernelGetFormName(&ZelI420ToBGRA_Forms, ZelI420ToBGRA_));
    EXPECT_STREQ(sse2 ? "SSE2i" : "C", ZelVideoKernelGetFormName(&ZelI420Dither_Forms, ZelI420Dither_));
    // This is the one kernel here whose ladder uses SSE4.1, so that flag is looked up on the spot.
    EXPECT_STREQ(avx2 ? "AVX2i" : (flags.find(" sse4_1 ") != std::string::npos ? "SSE4_1i" : "C"),
                 ZelVideoKernelGetFormName(&ZelJpegDequantizeAndInverseTransform_Forms,
                                           ZelJpegDequantizeAndInverseTransform_));
    EXPECT_STREQ(sse2 ? "SSE2i" : "C",
                 ZelVideoKernelGetFormName(&ZelLpf5x5VariableStrength_Forms, ZelLpf5x5VariableStrength_));
}

TEST(ZelVideoSimdForms, RangeAndBlackLevelCases)
{
    ForEachForm_(ZelAdjustDynamicRange16x16_Forms,
                 [](const char* form, ZelAdjustDynamicRangeKernel* k)
                 {
                     std::vector<uint8_t> src(256, 200), dst(256, 0);
                     src[1] = 255, src[2] = 0;
                     // The last four arguments are minimum, maximum, offset and a gain in 128ths:
                     // 200 * 64 / 128 + 10 = 110.
                     k(src.data(), 16, dst.data(), 16, 0, 255, 10, 64);
                     EXPECT_EQ(110, dst[0]) << form;
                     // Full range to 16..235: 255 * 110 / 128 is 219, plus 16 gives 235, and 0
                     // gives 16. Both ends land exactly on the limits.
                     k(src.data(), 16, dst.data(), 16, 16, 235, 16, 110);
                     EXPECT_EQ(235, dst[1]) << form;
                     EXPECT_EQ(16, dst[2]) << form;
                     /* Limits given crossed: the minimum, applied last, wins. */
                     k(src.data(), 16, dst.data(), 16, 200, 100, 0, 128);
                     // A gain of 128 leaves 200 as it is. The maximum first lowers it to 100, and
                     // the minimum then raises it to 200; 0 ends at 200 as well.
                     EXPECT_EQ(200, dst[0]) << form;
                     EXPECT_EQ(200, dst[2]) << form;
                 });
    ForEachForm_(ZelReverseAdjustDynamicRange_Forms,
                 [](const char* form, ZelReverseAdjustDynamicRangeKernel* k)
                 {
                     // A width of 17 leaves one column after a step of 16, so the code for the
                     // row's rest is checked too.
                     std::vector<uint8_t> src(17 * 3, 110), dst(17 * 3, 0);
                     // The inverse takes off the offset before it divides by the gain: (110 - 10)
                     // * 128 / 64 = 200, which undoes the first case above.
                     k(src.data(), 17, dst.data(), 17, 17, 3, 0, 255, 10, 64);
                     EXPECT_EQ(std::vector<uint8_t>(17 * 3, 200), dst) << form;
                     /* The inverse clamps the other way round: with crossed limits the maximum wins. */
                     src[0] = 0, src[1] = 255;
                     k(src.data(), 17, dst.data(), 17, 17, 3, 200, 100, 0, 128);
                     EXPECT_EQ(100, dst[0]) << form;
                     EXPECT_EQ(100, dst[1]) << form;
                     // The last sample lies in column 16 of the last row, the one left after a
                     // full step of 16.
                     EXPECT_EQ(100, dst[17 * 3 - 1]) << form;
                 });
    ForEachForm_(ZelBlcDetectSection_Forms,
                 [](const char* form, ZelBlcDetectSectionKernel* k)
                 {
                     // The section is 17 x 2 samples in rows of 20 bytes. The three bytes after
                     // each row hold 200 as well, so reading them by mistake would raise all three
                     // totals.
                     std::vector<uint8_t> section(2 * 20, 200);
                     uint32_t histogram[64] = {};
                     // A count already in the histogram must survive, because the kernel adds to
                     // what it finds. Each of the 64 bins covers four values, so 200 falls into
                     // bin 50: 1 + 34 = 35.
                     histogram[50] = 1;
                     uint64_t sum = 0, count = 0;
                     k(section.data(), 17, 2, 20, &sum, &count, histogram);
                     EXPECT_EQ(35u, histogram[50]) << form;
                     EXPECT_EQ(6800u, sum) << form;
                     EXPECT_EQ(34u, count) << form;
                 });
}

TEST(ZelVideoSimdForms, FiveByFiveKeepsWhatItMayNotFilter)
{
    // The 16 x 16 block lies inside a 20 x 20 picture with two samples to spare on each side, just
    // what a 5 x 5 filter needs when all four edges are marked as readable.
    std::vector<uint8_t> src(20 * 20);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    ForEachForm_(ZelLpf5x5VariableStrength_Forms,
                 [&](const char* form, ZelLpf5x5Kernel* k)
                 {
                     std::vector<uint8_t> dst(16 * 16, 0);
                     const uint8_t* block = src.data() + 2 * 20 + 2;
                     // With every edge readable the border is filtered too, so at strength 0 it
                     // must be an exact copy along with the inside.
                     k(block, 20, 16, 16, dst.data(), 16, NULL, ZEL_TRUE, ZEL_TRUE, ZEL_TRUE, ZEL_TRUE, 0);
                     for (int y = 0; y < 16; ++y)
                         for (int x = 0; x < 16; ++x)
                             ASSERT_EQ(block[y * 20 + x], dst[y * 16 + x])
                                 << form << " strength 0 at " << x << ", " << y;
                     // With no edge readable, a sample less than two away from the block's border
                     // lacks part of its 5 x 5 window and is copied.
                     k(block, 20, 16, 16, dst.data(), 16, NULL, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE, ZEL_FALSE,
                       6);
                     int changed = 0;
                     for (int y = 0; y < 16; ++y)
                         for (int x = 0; x < 16; ++x)
                         {
                             const bool inner = x >= 2 && x < 14 && y >= 2 && y < 14;
                             if (!inner)
                                 ASSERT_EQ(block[y * 20 + x], dst[y * 16 + x])
                                     << form << " border at " << x << ", " << y;
                             changed += inner && block[y * 20 + x] != dst[y * 16 + x];
                         }
                     // Only 12 x 12 = 144 samples may change. Some can equal their filtered value
                     // by chance, so more than 100 is asked for, which still catches a form that
                     // merely copies.
                     EXPECT_GT(changed, 100) << form;
                 });
}

TEST(ZelVideoSimdForms, ConversionValues)
{
    ForEachForm_(ZelResizeBlk4To1_Forms,
                 [](const char* form, ZelResizeKernel* k)
                 {
                     const uint8_t src[4] = {1, 2, 3, 4};
                     uint8_t dst = 0;
                     // A single output is less than a vector step, so each form's handling of the
                     // rest is used. The mean rounds half up: (1 + 2 + 3 + 4 + 2) >> 2 = 3, where
                     // truncation would give 2.
                     k(src, 2, &dst, 1, 1, 1);
                     EXPECT_EQ(3, dst) << form;
                 });
    /* 17 x 5 writes 16 columns of 4 rows; white is 254 in each channel. */
    ForEachForm_(ZelI420ToBGRA_Forms,
                 [](const char* form, ZelI420ToPackedKernel* k)
                 {
                     // The output starts as 7 throughout, a value that neither the colour channels
                     // (254) nor the fourth byte (255) take, so unwritten pixels can be told
                     // apart.
                     std::vector<uint8_t> y(17 * 5, 235), u(9 * 3, 128), v(9 * 3, 128), dst(68 * 5, 7);
                     k(y.data(), 17, u.data(), 9, v.data(), 9, dst.data(), 68, 17, 5, 0);
                     for (int r = 0; r < 5; ++r)
                         for (int x = 0; x < 17; ++x)
                         {
                             const bool written = r < 4 && x < 16;
                             for (int c = 0; c < 4; ++c)
                                 ASSERT_EQ(written ? (c == 3 ? 255 : 254) : 7, dst[r * 68 + 4 * x + c])
                                     << form << " " << x << ", " << r;
                         }
                 });
    ForEachForm_(ZelI420ToYUY2_Forms,
                 [](const char* form, ZelI420ToPackedKernel* k)
                 {
                     std::vector<uint8_t> y(17 * 5), u(9 * 3, 10), v(9 * 3, 30), dst(34 * 5, 7);
                     // Luma counts 1 to 17 along each row, so a sample put in the wrong column
                     // shows up.
                     for (size_t i = 0; i < y.size(); ++i)
                         y[i] = static_cast<uint8_t>(i % 17 + 1);
                     k(y.data(), 17, u.data(), 9, v.data(), 9, dst.data(), 34, 17, 5, 0);
                     for (int r = 0; r < 5; ++r)
                         for (int x = 0; x < 34; ++x)
                         {
                             // Two output bytes make a pixel and four make a pair. Byte 5 belongs
                             // to pixel 2 and, as 5 % 4 is 1, carries U; byte 7 carries V. The odd
                             // last column, from byte 32 on, and the odd last row stay at 7.
                             const int pixel = x / 2;
                             const int want =
                                 r == 4 || x >= 32 ? 7 : (x % 2 == 0 ? pixel + 1 : (x % 4 == 1 ? 10 : 30));
                             ASSERT_EQ(want, dst[r * 34 + x]) << form << " " << x << ", " << r;
                         }
                 });
    /* M420 with three rows converts the first group only. */
    ForEachForm_(ZelM420ToI420_Forms,
                 [](const char* form, ZelPackedToI420Kernel* k)
                 {
                     // One group is two luma rows followed by one row of interleaved chroma, 40
                     // bytes each. The source values run from 0 to 119, so each one names its own
                     // position.
                     std::vector<uint8_t> src(3 * 40);
                     for (size_t i = 0; i < src.size(); ++i)
                         src[i] = static_cast<uint8_t>(i);
                     // 0xEE is 238, which the source does not contain, so it marks samples that
                     // were not written.
                     std::vector<uint8_t> y(40 * 3, 0xEE), u(20 * 2, 0xEE), v(20 * 2, 0xEE);
                     // The source pitch of 120 spans a whole group of three rows and not a single
                     // row.
                     k(y.data(), 40, u.data(), 20, v.data(), 20, src.data(), 120, 40, 3, 0);
                     for (int x = 0; x < 40; ++x)
                     {
                         ASSERT_EQ(x, y[x]) << form;
                         ASSERT_EQ(40 + x, y[40 + x]) << form;
                         ASSERT_EQ(0xEE, y[80 + x]) << form;
                     }
                     for (int g = 0; g < 20; ++g)
                     {
                         // The chroma row starts at byte 80 and alternates, with U on even bytes
                         // and V on odd ones. The second chroma row would belong to the group that
                         // is not converted.
                         ASSERT_EQ(80 + 2 * g, u[g]) << form;
                         ASSERT_EQ(81 + 2 * g, v[g]) << form;
                         ASSERT_EQ(0xEE, u[20 + g]) << form;
                     }
                 });
}

TEST(ZelVideoSimdForms, GreyDitherFollowsTheTable)
{
    ForEachForm_(ZelI420Dither_Forms,
                 [](const char* form, ZelI420DitherKernel* k)
                 {
                     std::vector<uint8_t> y(16 * 8, 128), u(8 * 4, 128), v(8 * 4, 128);
                     std::vector<uint8_t> dy(16 * 8), du(8 * 4), dv(8 * 4);
                     // On a flat grey picture the output minus 128 is the noise itself. With 3 and
                     // 0 as the last two arguments, it is added unscaled from the start of the
                     // table.
                     k(y.data(), 16, u.data(), 8, v.data(), 8, dy.data(), 16, du.data(), 8, dv.data(), 8, 16,
                       8, 3, 0);
                     for (int x = 0; x < 16; ++x)
                     {
                         // Each luma row takes the next 16 table entries.
                         ASSERT_EQ(128 + ZelVideoDitherNoise[x], dy[x]) << form;
                         ASSERT_EQ(128 + ZelVideoDitherNoise[16 + x], dy[16 + x]) << form;
                     }
                     for (int x = 0; x < 8; ++x)
                     {
                         // Chroma gets half the noise, rounded up: an entry of 3 adds (3 + 1) >> 1
                         // = 2. The U entries begin at 128, after eight luma rows of 16, and the V
                         // entries 32 further on, after four U rows of 8.
                         ASSERT_EQ(128 + ((ZelVideoDitherNoise[128 + x] + 1) >> 1), du[x]) << form;
                         ASSERT_EQ(128 + ((ZelVideoDitherNoise[160 + x] + 1) >> 1), dv[x]) << form;
                     }
                 });
}

TEST(ZelVideoSimdForms, BlendAndFlipAreas)
{
    ForEachForm_(ZelI420AlphaBlend_Forms,
                 [](const char* form, ZelI420AlphaBlendKernel* k)
                 {
                     std::vector<uint8_t> dy(16 * 6, 0), du(8 * 3, 0), dv(8 * 3, 0);
                     std::vector<uint8_t> sy(9 * 3, 255), su(5 * 2, 255), sv(5 * 2, 255);
                     // A white 9 x 3 picture is laid over black at column 3, row 1, with alpha
                     // 128, so covered samples become about half of 255, here 128.
                     k(dy.data(), 16, du.data(), 8, dv.data(), 8, sy.data(), 9, su.data(), 5, sv.data(), 5, 9,
                       3, 3, 1, 128);
                     for (int r = 0; r < 6; ++r)
                         for (int x = 0; x < 16; ++x)
                             ASSERT_EQ(r >= 1 && r <= 3 && x >= 3 && x <= 11 ? 128 : 0, dy[r * 16 + x])
                                 << form << x << "," << r;
                     // The position is halved and rounded down for chroma, (3, 1) becoming (1, 0),
                     // while the odd size is rounded up to 5 x 2. Covered chroma is therefore
                     // columns 1 to 5 of rows 0 and 1.
                     for (int r = 0; r < 3; ++r)
                         for (int x = 0; x < 8; ++x)
                             ASSERT_EQ(r <= 1 && x >= 1 && x <= 5 ? 128 : 0, du[r * 8 + x])
                                 << form << x << "," << r;
                 });
    ForEachForm_(ZelI420FlipVertical_Forms,
                 [](const char* form, ZelI420FlipVerticalKernel* k)
                 {
                     std::vector<uint8_t> y(6 * 5), u(3 * 3), v(3 * 3);
                     // Each sample holds its own row number, so after the flip the planes spell
                     // out the order of their rows.
                     for (size_t i = 0; i < y.size(); ++i)
                         y[i] = static_cast<uint8_t>(i / 6);
                     for (size_t i = 0; i < u.size(); ++i)
                         u[i] = v[i] = static_cast<uint8_t>(i / 3);
                     k(y.data(), 6, u.data(), 3, v.data(), 3, 6, 5);
                     // The flip works in place. With five luma rows the middle one stays, and only
                     // 5 / 2 = 2 chroma rows change places, so the third chroma row remains where
                     // it was.
                     const int lumaRows[5] = {4, 3, 2, 1, 0}, chromaRows[3] = {1, 0, 2};
                     for (size_t i = 0; i < y.size(); ++i)
                         ASSERT_EQ(lumaRows[i / 6], y[i]) << form;
                     for (size_t i = 0; i < u.size(); ++i)
                         ASSERT_EQ(chromaRows[i / 3], u[i]) << form;
                 });
}

/* Planes whose rows lie back to back, which a form may walk as one row: every pair lands where its
   own row puts it, and nothing past the planes is written. */
TEST(ZelVideoSimdForms, ChromaSplitOfRowsBackToBack)
{
    for (uint32_t w : {1u, 16u, 31u, 32u, 33u, 100u})
        for (uint32_t h : {1u, 2u, 3u, 7u})
            ForEachForm_(ZelPlanarUVDeinterlace_Forms,
                         [w, h](const char* form, ZelPlanarUVDeinterlaceKernel* k)
                         {
                             // The source pitch is exactly 2 * w and each output pitch exactly w,
                             // so there are no gaps. The 32 marker bytes after each output catch a
                             // vector store that runs past the end.
                             std::vector<uint8_t> src(2 * w * h), a(w * h + 32, 0xEE), b(w * h + 32, 0xEE);
                             for (size_t i = 0; i < src.size(); ++i)
                                 src[i] = static_cast<uint8_t>(i * 7 + i / 5);
                             k(src.data(), int32_t(2 * w), a.data(), int32_t(w), b.data(), int32_t(w), w, h);
                             // Without gaps, pair i of the source belongs to byte i of each
                             // output, across all rows.
                             for (size_t i = 0; i < size_t{w} * h; ++i)
                             {
                                 ASSERT_EQ(src[2 * i], a[i]) << form << " " << w << "x" << h << " at " << i;
                                 ASSERT_EQ(src[2 * i + 1], b[i]) << form << " " << w << "x" << h << " at " << i;
                             }
                             for (size_t i = size_t{w} * h; i < a.size(); ++i)
                                 ASSERT_TRUE(a[i] == 0xEE && b[i] == 0xEE) << form << " " << w << "x" << h;
                         });
}

TEST(ZelVideoSimdForms, PackedReaderValues)
{
    /* BT.709 white and black, 16 pixels wide so that vector steps take part. */
    ForEachForm_(ZelBGRAToI420UsingBT709_Forms,
                 [](const char* form, ZelPackedToI420Kernel* k)
                 {
                     // The level fills all four bytes of each pixel, the fourth one included.
                     for (const uint8_t level : {uint8_t{255}, uint8_t{0}})
                     {
                         std::vector<uint8_t> src(16 * 4 * 2, level), y(16 * 2), u(8), v(8);
                         k(y.data(), 16, u.data(), 8, v.data(), 8, src.data(), 64, 16, 2, 0);
                         EXPECT_EQ(std::vector<uint8_t>(32, level == 255 ? 235 : 16), y) << form;
                         // White gives a U of 127 rather than the neutral 128. The forms must
                         // agree on this rounding, so the exact value is asked for.
                         EXPECT_EQ(std::vector<uint8_t>(8, level == 255 ? 127 : 128), u) << form;
                         EXPECT_EQ(std::vector<uint8_t>(8, 128), v) << form;
                     }
                 });
    /* UYVY 34 x 3 bottom-up: memory row 2 becomes the first luma row, and nothing lands in row 3. */
    ForEachForm_(ZelUYVYToI420_Forms,
                 [](const char* form, ZelPackedToI420Kernel* k)
                 {
                     std::vector<uint8_t> src(68 * 3);
                     // Both bytes of a two-byte pixel hold 50 * row + column, so a luma sample
                     // tells where it came from. The largest value is 2 * 50 + 33 = 133 and does
                     // not wrap.
                     for (size_t i = 0; i < src.size(); ++i)
                         src[i] = static_cast<uint8_t>(i / 68 * 50 + (i % 68) / 2);
                     // Luma has a fourth row that must stay untouched, although the height is odd.
                     std::vector<uint8_t> y(34 * 4, 0xEE), u(17 * 2), v(17 * 2);
                     k(y.data(), 34, u.data(), 17, v.data(), 17, src.data(), 68, 34, 3, 1);
                     for (int x = 0; x < 34; ++x)
                     {
                         // In UYVY the luma is the second byte of each pixel, hence the + 1. With
                         // the last argument at 1 the rows come out in reverse: memory row 2 goes
                         // to row 0 and memory row 0 to row 2.
                         ASSERT_EQ(src[2 * 68 + 2 * x + 1], y[x]) << form << " " << x;
                         ASSERT_EQ(src[2 * x + 1], y[2 * 34 + x]) << form << " " << x;
                         ASSERT_EQ(0xEE, y[3 * 34 + x]) << form << " " << x;
                     }
                 });
    /* yuv2 extremes: full-range luma to 16..235, signed chroma to 15..240. */
    ForEachForm_(
        ZelYuv2ToI420_Forms,
        [](const char* form, ZelPackedToI420Kernel* k)
        {
            struct Case
            {
                uint8_t luma, chroma, y, u;
            };
            // Chroma bytes are signed here: 0x80 is -128 and gives 15, 0x7F is 127 and gives 240,
            // and 0 is neutral and gives 128. Luma 128 scales to 16 + 128 * 219 / 255, about 126.
            for (const Case c : {Case{255, 0x80, 235, 15}, Case{0, 0x7F, 16, 240}, Case{128, 0, 126, 128}})
            {
                std::vector<uint8_t> src(32 * 2 * 2), y(32 * 2), u(16), v(16);
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = i % 2 == 0 ? c.luma : c.chroma;
                k(y.data(), 32, u.data(), 16, v.data(), 16, src.data(), 64, 32, 2, 0);
                EXPECT_EQ(std::vector<uint8_t>(64, c.y), y) << form << " " << int{c.luma};
                EXPECT_EQ(std::vector<uint8_t>(16, c.u), u) << form << " " << int{c.chroma};
            }
        });
}

/* A 6 x 4 YUY2 picture whose luma is 16 y + x, and 6 x 3 with its odd height left unpadded. */
TEST(ZelVideoSimdForms, RotatedLuma)
{
    struct Case
    {
        uint32_t height;
        int32_t angle;
        std::vector<uint8_t> firstRow;
    };
    // A sample's high digit is its row and its low digit its column. At 90 the first output row is
    // the left column read upwards, at 270 the right column read downwards, and at 180 the last
    // row read backwards.
    const Case cases[] = {
        {4, 90, {0x30, 0x20, 0x10, 0x00}},
        {4, 270, {0x05, 0x15, 0x25, 0x35}},
        {4, 180, {0x35, 0x34, 0x33, 0x32, 0x31, 0x30}},
        {3, 90, {0x20, 0x10, 0x00}},
    };
    ForEachForm_(ZelYUY2ToI420WithRotation_Forms,
                 [&](const char* form, ZelPackedToI420RotationKernel* k)
                 {
                     for (const Case& c : cases)
                     {
                         // Chroma is 128 throughout; only the luma bytes are overwritten, at every
                         // second position.
                         std::vector<uint8_t> src(12 * c.height, 128);
                         for (uint32_t r = 0; r < c.height; ++r)
                             for (uint32_t x = 0; x < 6; ++x)
                                 src[r * 12 + 2 * x] = static_cast<uint8_t>(16 * r + x);
                         // A quarter turn swaps width and height, so the output row is as long as
                         // the source is high; a half turn keeps the 6 columns.
                         const bool turned = c.angle != 180;
                         const uint32_t dw = turned ? c.height : 6;
                         // The sizes hold for either orientation: 6 chroma samples are 2 x 3 after
                         // a quarter turn and 3 x 2 otherwise. A height of 3 rounds up to 2 chroma
                         // rows.
                         std::vector<uint8_t> y(6 * c.height), u(3 * 2), v(3 * 2);
                         k(y.data(), static_cast<int32_t>(dw), u.data(), turned ? 2 : 3, v.data(),
                           turned ? 2 : 3, src.data(), 12, 6, c.height, 0, c.angle);
                         EXPECT_EQ(c.firstRow, std::vector<uint8_t>(y.begin(), y.begin() + dw))
                             << form << " " << c.angle;
                     }
                 });
}

/* 4 samples to 3 read positions 0, 2 and 3; 3 to 4 read 0, 1, 2 and 3 (a single tap of 64 copies). */
TEST(ZelVideoSimdForms, ResamplerPositions)
{
    // Index 4 of the taps reads the output's position in the source rounded up: for 4 to 3, the
    // positions 0, 1.33 and 2.67 become 0, 2 and 3.
    const int8_t tap[8] = {0, 0, 0, 0, 64, 0, 0, 0};
    ForEachForm_(
        ZelResampleGeneralHorizontal_Forms,
        [&](const char* form, ZelResampleKernel* k)
        {
            const uint8_t four[4] = {10, 20, 30, 40}, three[3] = {10, 20, 30};
            uint8_t out[4] = {};
            k(four, 4, 4, 1, out, 3, 3, tap, 1, 32, 6);
            EXPECT_EQ((std::vector<uint8_t>{10, 30, 40}), std::vector<uint8_t>(out, out + 3)) << form;
            // Enlarging gives positions 0, 0.75, 1.5 and 2.25, which become 0, 1, 2 and 3. There
            // is no sample 3 in a row of three, so the last one, 30, is repeated.
            k(three, 3, 3, 1, out, 4, 4, tap, 1, 32, 6);
            EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 30}), std::vector<uint8_t>(out, out + 4)) << form;
        });
}

/* Every form of the packed readers gives the portable form's picture on random data, at every size
   around the vector steps, from misaligned memory, in both orientations; past the padding the
   portable form may write (column W, row H) none writes anything. */
TEST(ZelVideoSimdForms, PackedReadersAgreeWithThePortableForm)
{
    struct Reader
    {
        const ZelVideoKernelForms<ZelPackedToI420Kernel>* forms;
        uint32_t bytesPerPixel; /* 0: M420 groups of three rows of W bytes */
        bool bottomUp;
    };
    const Reader readers[] = {
        {&ZelRawToI420_Forms, 3, true},
        {&Zel24BGToI420_Forms, 3, true},
        {&ZelRGBAToI420_Forms, 4, true},
        {&ZelBGRAToI420_Forms, 4, true},
        {&ZelARGBToI420_Forms, 4, true},
        {&ZelABGRToI420_Forms, 4, true},
        {&ZelBGRAToI420UsingBT709_Forms, 4, true},
        {&ZelYUY2ToI420_Forms, 2, true},
        {&ZelUYVYToI420_Forms, 2, true},
        {&ZelYuv2ToI420_Forms, 2, true},
        /* Which groups a bottom-up M420 picture reads is not settled; top-down only. */
        {&ZelM420ToI420_Forms, 0, false},
    };
    // The widths lie on and next to 8, 16, 32 and 64, where a vector loop hands over to its rest,
    // and go down to 1, where no full step fits.
    const uint32_t widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 47, 64, 65, 100};
    const uint32_t heights[] = {1, 2, 3, 4, 5, 7};
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed start, so each run uses the same pictures. The
    // byte is taken from bit 16 upwards because the low bits of such a generator repeat after very
    // few steps. The unsigned product may wrap.
    auto next = [&seed]() { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
    struct Out
    {
        // The pitches and row counts must be declared before the vectors, whose initialisers use
        // them. Each plane has three spare columns and two spare rows, all set to 0xEE.
        uint32_t pitchY, pitchC, rowsY, rowsC;
        std::vector<uint8_t> y, u, v;
        Out(uint32_t w, uint32_t h)
            : pitchY(w + 3), pitchC((w + 1) / 2 + 3), rowsY(h + 2), rowsC((h + 1) / 2 + 2),
              y(pitchY * rowsY, 0xEE), u(pitchC * rowsC, 0xEE), v(pitchC * rowsC, 0xEE)
        {
        }
    };
    for (const Reader& reader : readers)
        for (const uint32_t w : widths)
            for (const uint32_t h : heights)
            {
                const uint32_t rowBytes = reader.bytesPerPixel ? reader.bytesPerPixel * w : 3 * w;
                // An M420 group holds two luma rows, so a height of 5 needs three groups, and the
                // stride then covers one whole group.
                const uint32_t rows = reader.bytesPerPixel ? h : (h + 1) / 2;
                const int32_t stride = static_cast<int32_t>(rowBytes + 5);
                // The picture starts one byte into the buffer, and the stride is 5 more than the
                // row needs, so loads cannot count on alignment.
                std::vector<uint8_t> source(1 + static_cast<size_t>(stride) * rows);
                for (uint8_t& b : source)
                    b = next();
                for (const uint32_t flip : {0u, 1u})
                {
                    if (flip && !reader.bottomUp)
                        continue;
                    Out want(w, h);
                    // The expected picture is made once per size and orientation, before the
                    // helper starts the module. The portable form is called straight from the
                    // table of forms and not through the pointer chosen at start-up.
                    reader.forms->portable(want.y.data(), want.pitchY, want.u.data(), want.pitchC,
                                           want.v.data(), want.pitchC, source.data() + 1, stride, w, h, flip);
                    ForEachForm_(*reader.forms,
                                 [&](const char* form, ZelPackedToI420Kernel* k)
                                 {
                                     // Each form writes to a fresh output, so one form's bytes
                                     // cannot hide what the next one fails to write.
                                     Out got(w, h);
                                     k(got.y.data(), got.pitchY, got.u.data(), got.pitchC, got.v.data(),
                                       got.pitchC, source.data() + 1, stride, w, h, flip);
                                     const std::string where = std::string(reader.forms->name) + " " + form +
                                                               " " + std::to_string(w) + "x" +
                                                               std::to_string(h) + (flip ? " bottom-up" : "");
                                     for (uint32_t r = 0; r < want.rowsY; ++r)
                                         for (uint32_t x = 0; x < want.pitchY; ++x)
                                         {
                                             const size_t i = static_cast<size_t>(r) * want.pitchY + x;
                                             // There are three zones. Inside the picture the forms
                                             // must agree; beyond column w or row h nothing may be
                                             // written; and column w and row h themselves are not
                                             // compared. At width 3, column 3 is free while
                                             // columns 4 and 5 must keep the marker.
                                             if (x < w && r < h)
                                                 ASSERT_EQ(want.y[i], got.y[i])
                                                     << where << " luma " << x << ", " << r;
                                             else if (x > w || r > h)
                                                 ASSERT_EQ(0xEE, got.y[i])
                                                     << where << " luma " << x << ", " << r;
                                         }
                                     for (uint32_t r = 0; r < want.rowsC; ++r)
                                         for (uint32_t x = 0; x < want.pitchC; ++x)
                                         {
                                             const size_t i = static_cast<size_t>(r) * want.pitchC + x;
                                             // Chroma sizes round up, so a width of 3 has two
                                             // columns. Here no padding is allowed: from the first
                                             // column or row outside on, the marker must remain.
                                             const bool inside = x < (w + 1) / 2 && r < (h + 1) / 2;
                                             ASSERT_EQ(inside ? want.u[i] : 0xEE, got.u[i])
                                                 << where << " U " << x << ", " << r;
                                             ASSERT_EQ(inside ? want.v[i] : 0xEE, got.v[i])
                                                 << where << " V " << x << ", " << r;
                                         }
                                 });
                }
            }
}

} // namespace QUILO_UNITY_ID
} // namespace
