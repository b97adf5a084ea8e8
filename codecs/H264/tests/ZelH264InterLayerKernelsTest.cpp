/* The dyadic inter-layer kernels: pinned results in every form. */
#include "codecs/H264/tests/ZelH264KernelTrials.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Each of the four source vectors is doubled and written to four consecutive entries, hence want[i
// / 4].
TEST(ZelH264InterLayerKernels, VectorsDoubleIntoTheirPartition)
{
    for (const auto& f : ZelH264AllForms(ZelInterMvFromBl1To2_Forms))
    {
        const ZelH264Mv src[4] = {{3, -5}, {20000, 0}, {-16384, 16383}, {0, -1}};
        ZelH264Mv dst[16];
        // An entry that a form leaves unwritten reads as 0xA5A5, -23131, which matches none of the
        // expected values.
        memset(dst, 0xA5, sizeof(dst));
        f.second(dst, src);
        // Doubling wraps to 16 bits and does not saturate: 40000 becomes -25536. The third vector
        // reaches -32768 and 32766, which still fit.
        const ZelH264Mv want[4] = {{6, -10}, {int16_t(40000 - 65536), 0}, {-32768, 32766}, {0, -2}};
        for (uint32_t i = 0; i < 16; ++i)
        {
            EXPECT_EQ(want[i / 4].x, dst[i].x) << f.first << " " << i;
            EXPECT_EQ(want[i / 4].y, dst[i].y) << f.first << " " << i;
        }
    }
}

TEST(ZelH264InterLayerKernels, ConstantWindowsStayConstant)
{
    ZelKernelRandom rng;
    SCOPED_TRACE(testing::Message() << "QUILO_KERNEL_SEED=" << rng.Seed());
    for (const auto& f : ZelH264AllForms(ZelResampleIntraPixels1To2Interpolate_Forms))
        for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(255)})
            for (int t = 0; t < 8; ++t)
            {
                const ZelH264ResampleParams params = ZelH264DrawDyadicParams(rng);
                // Cr holds the complement of Cb, so a form that mixes up the two planes fails.
                std::vector<uint8_t> luma(256, v), cb(64, v), cr(64, uint8_t(255 - v));
                uint8_t y[16 * 16], u[8 * 8], w[8 * 8];
                // Scratch starts uninitialised, so a form must write a value there before reading
                // it.
                int16_t scratch[ZEL_H264_RESAMPLE_SCRATCH_VALUES];
                f.second(&params, scratch, luma.data(), cb.data(), cr.data(), y, u, w, 16, 8);
                for (uint32_t k = 0; k < 256; ++k)
                    ASSERT_EQ(v, y[k]) << f.first;
                for (uint32_t k = 0; k < 64; ++k)
                {
                    ASSERT_EQ(v, u[k]) << f.first;
                    ASSERT_EQ(255 - v, w[k]) << f.first;
                }
            }
}

TEST(ZelH264InterLayerKernels, ResidualUpsampling)
{
    for (uint32_t n : {4u, 8u})
    {
        const auto& forms =
            n == 4 ? ZelResampleBlockResiduesLuma4x4_Forms : ZelResampleBlockResiduesLuma8x8_Forms;
        for (const auto& f : ZelH264AllForms(forms))
        {
            // Negative values test the rounding: for -7, (-112 + 8) >> 4 = -6.5 rounded down,
            // which is -7 again.
            for (int16_t value : {int16_t(-2048), int16_t(-7), int16_t(2047)})
            {
                std::vector<int16_t> src(n * n, value), dst(4 * n * n, 0);
                f.second(src.data(), int32_t(n), dst.data(), int32_t(2 * n));
                for (int16_t d : dst)
                    ASSERT_EQ(value, d) << f.first << " " << n;
            }
            // The 99 fill exposes any output that is not written, since the expected values are 0
            // and 1. Two samples away from the impulse the weight is 4, and (4 + 8) >> 4 = 0, so
            // the response ends after two columns and two rows.
            std::vector<int16_t> src(n * n, 0), dst(4 * n * n, 99);
            src[0] = 1;
            f.second(src.data(), int32_t(n), dst.data(), int32_t(2 * n));
            /* 1 at (0, 0), (12 + 8) >> 4 = 1 beside it, (144 + 128) >> 8 = 1 at (1, 1); the rest 0. */
            for (uint32_t y = 0; y < 2 * n; ++y)
                for (uint32_t x = 0; x < 2 * n; ++x)
                    EXPECT_EQ(x < 2 && y < 2 ? 1 : 0, dst[y * 2 * n + x])
                        << f.first << " " << n << " at " << x << ", " << y;
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
