#include "Zel/Video/Common/ZelVideoFrame.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace
{
namespace QUILO_UNITY_ID
{

/* Without margins or alignment, a layout over one buffer puts every plane where libavutil's packed
   image layout (alignment 1) puts it, with the same pitch and total size. */
TEST(ZelVideoPlaneLayout, MatchesThePackedImageLayoutOfTheReference)
{
    struct Format
    {
        uint32_t code;
        AVPixelFormat reference;
    };
    const Format formats[] = {
        {ZEL_MEDIAFORMAT_I420, AV_PIX_FMT_YUV420P}, {ZEL_MEDIAFORMAT_NV12, AV_PIX_FMT_NV12},
        {ZEL_MEDIAFORMAT_NV21, AV_PIX_FMT_NV21},    {ZEL_MEDIAFORMAT_YUY2, AV_PIX_FMT_YUYV422},
        {ZEL_MEDIAFORMAT_UYVY, AV_PIX_FMT_UYVY422}, {ZEL_MEDIAFORMAT_RAW, AV_PIX_FMT_RGB24},
        {ZEL_MEDIAFORMAT_24BG, AV_PIX_FMT_BGR24},   {ZEL_MEDIAFORMAT_BGRA, AV_PIX_FMT_BGRA},
        {ZEL_MEDIAFORMAT_RGBA, AV_PIX_FMT_RGBA},    {ZEL_MEDIAFORMAT_ARGB, AV_PIX_FMT_ARGB},
    };
    const uint32_t sizes[][2] = {{2, 2}, {16, 8}, {640, 480}, {642, 362}, {1920, 1080}, {38, 4}};
    static uint8_t buffer[1920 * 1080 * 4];
    for (const Format& f : formats)
        for (const auto& size : sizes)
        {
            uint8_t* data[4] = {};
            int lines[4] = {};
            const int total = av_image_fill_arrays(data, lines, buffer, f.reference, size[0], size[1], 1);
            ASSERT_GT(total, 0);
            ZelVideoPlane planes[4];
            const uint32_t n = ZelVideoPlaneConstructArrayFromFormat(planes, 4, f.code, buffer, total, size[0],
                                                                     size[1], ZEL_FALSE);
            ASSERT_GT(n, 0u) << f.code;
            size_t sum = 0;
            for (uint32_t i = 0; i < 4; ++i)
            {
                if (i >= n)
                {
                    EXPECT_EQ(nullptr, data[i]) << f.code << " plane " << i;
                    continue;
                }
                EXPECT_EQ(data[i], planes[i].data + planes[i].offset) << f.code << " plane " << i;
                EXPECT_EQ(uint32_t(lines[i]), planes[i].pitch) << f.code << " plane " << i;
                sum += planes[i].size;
            }
            EXPECT_EQ(size_t(total), sum) << f.code << " " << size[0] << "x" << size[1];
        }
}

} // namespace QUILO_UNITY_ID
} // namespace
