#include "api/QuiloRgbaImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(QuiloRgbaImageTest, TheFrameShowsTheApplicationsPixelsInPlace)
{
    std::vector<uint8_t> pixels(3 * 2 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint8_t)i;
    const QuiloRgbaImage image = {3, 2, pixels.data()};
    ZelVideoFrame frame;
    ASSERT_NE(QuiloVideoFrameConstructFromRgbaImage(&frame, &image, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelVideoFrameGetFormat(&frame), ZEL_MEDIAFORMAT_RGBA);
    EXPECT_EQ(ZelVideoFrameGetWidth(&frame), 3u);
    EXPECT_EQ(ZelVideoFrameGetHeight(&frame), 2u);
    ASSERT_EQ(ZelVideoFrameGetPlaneCount(&frame), 1u);
    EXPECT_EQ(ZelVideoFrameGetPlaneData(&frame, 0), pixels.data()) << "not a copy";
    EXPECT_EQ(ZelVideoFrameGetPlaneSize(&frame, 0), 24u);
    EXPECT_EQ(ZelVideoFrameGetPlanePitch(&frame, 0), 12u);
    EXPECT_EQ(ZelVideoFrameGetPlanePixelStride(&frame, 0), 4u);
    /* A copy of the frame shares the same pixels; releasing both leaves them to the application. */
    ZelVideoFrame copy;
    ZelVideoFrameConstructCopy(&copy, &frame);
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(ZelVideoFrameGetPlaneData(&copy, 0)[23], 23);
    ZelVideoFrameDestruct(&copy);
    EXPECT_EQ(pixels[23], 23);
}

TEST(QuiloRgbaImageTest, ImagesNoFrameCanHoldAreRefused)
{
    uint8_t pixel[4] = {};
    const QuiloRgbaImage refused[] = {
        {1, 1, nullptr}, {0, 1, pixel}, {1, 0, pixel}, {32768, 32768, pixel}, {65536, 65536, pixel},
    };
    for (const QuiloRgbaImage& image : refused)
    {
        ZelVideoFrame frame;
        EXPECT_EQ(QuiloVideoFrameConstructFromRgbaImage(&frame, &image, ZelAllocatorGetDefault()), nullptr)
            << image.width << "x" << image.height;
    }
    ZelVideoFrame frame;
    EXPECT_EQ(QuiloVideoFrameConstructFromRgbaImage(&frame, nullptr, ZelAllocatorGetDefault()), nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
