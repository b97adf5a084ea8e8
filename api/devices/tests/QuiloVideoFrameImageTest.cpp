#include "Zel/Os/ZelBase64.h"
#include "api/devices/QuiloVideoFrameImage.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

uint32_t Le32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

TEST(VideoFrameImage, BgraFrameBecomesATopDownBmpAndItsDataUri)
{
    const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZelVideoFormatCode("BGRA"), 2, 2, pixels, sizeof pixels, NULL,
                                              ZelAllocatorGetDefault()));
    ZelDataBuffer bmp;
    ASSERT_TRUE(QuiloVideoFrameToBmp_(&bmp, &frame, ZelAllocatorGetDefault()));
    ASSERT_EQ(70u, bmp.size);
    EXPECT_EQ(0, memcmp(bmp.data, "BM", 2));
    const uint32_t expected[][2] = {{2, 70}, {10, 54}, {14, 40}, {18, 2}, {22, (uint32_t)-2}, {30, 0}, {34, 16},
                                    {38, 2835}, {42, 2835}, {46, 0}, {50, 0}};
    for (const auto& field : expected)
        EXPECT_EQ(field[1], Le32(bmp.data + field[0])) << "offset " << field[0];
    EXPECT_EQ(1, bmp.data[26] | bmp.data[27] << 8);
    EXPECT_EQ(32, bmp.data[28] | bmp.data[29] << 8);
    EXPECT_EQ(0, memcmp(bmp.data + 54, pixels, sizeof pixels));

    ZelString uri;
    ZelStringConstructDefault(&uri, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloVideoFrameToDataUri_(&frame, &uri, ZelAllocatorGetDefault()));
    const std::string text = ZelStringCStr(&uri);
    const std::string prefix = "data:image/bmp;base64,";
    ASSERT_EQ(prefix, text.substr(0, prefix.size()));
    std::vector<uint8_t> decoded(ZelBase64DecodedMaxLength(text.size() - prefix.size()) + 1);
    uint32_t count = (uint32_t)decoded.size();
    ASSERT_TRUE(ZelBase64Decode(text.c_str() + prefix.size(), decoded.data(), &count));
    ASSERT_EQ(70u, count);
    EXPECT_EQ(0, memcmp(decoded.data(), bmp.data, 70));
    ZelStringDestruct(&uri);
    ZelDataBufferDestruct(&bmp);
    ZelVideoFrameDestruct(&frame);
}

TEST(VideoFrameImage, OddSizedFrameKeepsEveryPixel)
{
    uint8_t pixels[3 * 3 * 4];
    for (size_t i = 0; i < sizeof pixels; ++i)
        pixels[i] = (uint8_t)(i + 1);
    ZelVideoFrame frame;
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZelVideoFormatCode("BGRA"), 3, 3, pixels, sizeof pixels,
                                              NULL, ZelAllocatorGetDefault()));
    ZelDataBuffer bmp;
    ASSERT_TRUE(QuiloVideoFrameToBmp_(&bmp, &frame, ZelAllocatorGetDefault()));
    ASSERT_EQ(54u + sizeof pixels, bmp.size);
    EXPECT_EQ(3u, Le32(bmp.data + 18));
    EXPECT_EQ((uint32_t)-3, Le32(bmp.data + 22));
    EXPECT_EQ(sizeof pixels, Le32(bmp.data + 34));
    EXPECT_EQ(0, memcmp(bmp.data + 54, pixels, sizeof pixels));
    ZelDataBufferDestruct(&bmp);
    ZelVideoFrameDestruct(&frame);
}

TEST(VideoFrameImage, FrameWithoutPictureGivesNoImage)
{
    ZelVideoFrame empty;
    ZelVideoFrameConstructDefault(&empty, ZelAllocatorGetDefault());
    ZelString uri;
    ZelStringConstructCStr(&uri, "kept", ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloVideoFrameToDataUri_(&empty, &uri, ZelAllocatorGetDefault()));
    EXPECT_STREQ("kept", ZelStringCStr(&uri));
    ZelStringDestruct(&uri);
    ZelVideoFrameDestruct(&empty);
}

} // namespace QUILO_UNITY_ID
} // namespace
