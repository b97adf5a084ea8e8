/* Macroblock sample copies between pictures. */
#include "codecs/H264/ZelH264MbCopy.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelPaddedImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Picture
{
    std::vector<uint8_t> y, u, v;
    ZelPaddedImage image;
    Picture(uint8_t seed)
    {
        y.resize(48 * 32);
        u.resize(24 * 16);
        v.resize(24 * 16);
        for (size_t k = 0; k < y.size(); ++k)
            y[k] = uint8_t(k * 7 + seed);
        for (size_t k = 0; k < u.size(); ++k)
        {
            u[k] = uint8_t(k * 3 + seed);
            v[k] = uint8_t(k * 5 + seed);
        }
        ZelPaddedImageInitView(&image, 48, 32);
        image.luma = y.data();
        image.u = u.data();
        image.v = v.data();
    }
};

TEST(ZelH264MbCopy, IntraMacroblocksOnly)
{
    Picture source(1), destination(99);
    std::vector<ZelH264MbData> mbs(6);
    ZelMbSampleOffsetsInit_(48, 32, mbs.data(), 48, 24);
    for (ZelH264MbData& mb : mbs)
        mb.typeCode = ZEL_H264_MB_P_INTER;
    mbs[3].typeCode = ZEL_H264_MB_P_SKIP;
    const Picture untouched(99);
    EXPECT_EQ(0u, ZelMbCopyIntraMbs_(&source.image, &destination.image, mbs.data(), 6));
    EXPECT_EQ(untouched.y, destination.y);
    EXPECT_EQ(untouched.u, destination.u);

    mbs[1].typeCode = ZEL_H264_MB_I_BL;
    mbs[5].typeCode = ZEL_H264_MB_I_NXN_4X4;
    EXPECT_EQ(0u, ZelMbCopyIntraMbs_(&source.image, &destination.image, mbs.data(), 6));
    for (uint32_t r = 0; r < 32; ++r)
        for (uint32_t c = 0; c < 48; ++c)
        {
            const uint32_t mb = 3 * (r / 16) + c / 16;
            const Picture& want = mb == 1 || mb == 5 ? source : untouched;
            ASSERT_EQ(want.y[48 * r + c], destination.y[48 * r + c]) << c << "," << r;
        }
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 24; ++c)
        {
            const uint32_t mb = 3 * (r / 8) + c / 8;
            const Picture& want = mb == 1 || mb == 5 ? source : untouched;
            ASSERT_EQ(want.u[24 * r + c], destination.u[24 * r + c]);
            ASSERT_EQ(want.v[24 * r + c], destination.v[24 * r + c]);
        }

    Picture other(50);
    ZelMbCopy_(&other.image, &destination.image, &mbs[0]);
    EXPECT_EQ(other.y[48 * 15 + 15], destination.y[48 * 15 + 15]);
    EXPECT_EQ(other.v[24 * 7 + 7], destination.v[24 * 7 + 7]);
    EXPECT_EQ(source.y[48 * 15 + 16], destination.y[48 * 15 + 16]);
    EXPECT_EQ(untouched.y[48 * 16 + 15], destination.y[48 * 16 + 15]);
}

} // namespace QUILO_UNITY_ID
} // namespace
