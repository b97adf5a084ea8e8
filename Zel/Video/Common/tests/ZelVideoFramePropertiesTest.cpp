#include "Zel/Video/Common/ZelVideoFrameProperties.h"

#include "Zel/Os/ZelProperties.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct Frame_
{
    ZelVideoFrame frame;
    Frame_()
    {
        std::vector<uint8_t> pixels(16 * 8 * 3 / 2, 0);
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 16, 8, pixels.data(), pixels.size(),
                                                  NULL, ZelAllocatorGetDefault()));
    }
    ~Frame_() { ZelVideoFrameDestruct(&frame); }
    ZelProperties* Store() { return &ZelVideoFrameGetImpl(&frame)->media.properties; }
};

TEST(ZelVideoFrameProperties, SetAndGetByTheirNames)
{
    Frame_ f;
    EXPECT_EQ(0u, ZelVideoFrameGetRotation(&f.frame));
    size_t w = 0, h = 0;
    EXPECT_FALSE(ZelVideoFrameGetPixelAspectRatio(&f.frame, &w, &h));
    ZelBool concealed = ZEL_TRUE;
    EXPECT_FALSE(ZelVideoFrameGetConcealed(&f.frame, &concealed));

    ASSERT_TRUE(ZelVideoFrameSetProperties(&f.frame, 4, 3, 90, ZEL_TRUE, 3, ZEL_FALSE));
    ASSERT_TRUE(ZelVideoFrameSetRotation(&f.frame, 270)); /* replaces */
    ASSERT_TRUE(ZelVideoFrameSetRotationRelativeToApp(&f.frame, 180));
    ASSERT_TRUE(ZelVideoFrameSetConcealed(&f.frame, ZEL_TRUE));
    ASSERT_TRUE(ZelVideoFrameSetGeneration(&f.frame, 1, 2, 3));
    ASSERT_TRUE(ZelVideoFrameSetLayerInfo(&f.frame, 2, 3, 1));

    EXPECT_TRUE(ZelVideoFrameGetPixelAspectRatio(&f.frame, &w, &h));
    EXPECT_EQ(4u, w);
    EXPECT_EQ(3u, h);
    EXPECT_EQ(270u, ZelVideoFrameGetRotation(&f.frame));
    EXPECT_EQ(180u, ZelVideoFrameGetRotationRelativeToApp(&f.frame));
    EXPECT_TRUE(ZelVideoFrameGetMirrored(&f.frame));
    EXPECT_EQ(3, ZelVideoFrameGetQuality(&f.frame));
    EXPECT_FALSE(ZelVideoFrameGetInterpolated(&f.frame));
    EXPECT_TRUE(ZelVideoFrameGetConcealed(&f.frame, &concealed));
    EXPECT_TRUE(concealed);
    uint32_t round = 0, rank = 0, size = 0;
    EXPECT_TRUE(ZelVideoFrameGetGeneration(&f.frame, &round, &rank, &size));
    EXPECT_EQ(3u, size);
    size_t active = 0, max = 0, temporal = 0;
    EXPECT_TRUE(ZelVideoFrameGetLayerInfo(&f.frame, &active, &max, &temporal));
    EXPECT_EQ(3u, max);

    /* The names are the stored ones, with their types. */
    ASSERT_NE(nullptr, ZelPropertiesGetSizeTCStr(f.Store(), "pixelWidth"));
    ASSERT_NE(nullptr, ZelPropertiesGetUintCStr(f.Store(), "generationRank"));
    ASSERT_NE(nullptr, ZelPropertiesGetSizeTCStr(f.Store(), "temporalLayer"));

    /* A value of another type reads as missing. */
    ASSERT_TRUE(ZelPropertiesSetIntCStr(f.Store(), "rotation", 90, ZEL_TRUE));
    EXPECT_EQ(0u, ZelVideoFrameGetRotation(&f.frame));
    ASSERT_TRUE(ZelPropertiesSetIntCStr(f.Store(), "generationSize", 3, ZEL_TRUE));
    EXPECT_FALSE(ZelVideoFrameGetGeneration(&f.frame, &round, &rank, &size));
}

TEST(ZelVideoFrameProperties, SeveralValuesAreSetAllOrNone)
{
    Frame_ f;
    /* A fixed "quality" makes the fifth value fail; the four before it are taken back. */
    ASSERT_TRUE(ZelPropertiesSetIntCStr(f.Store(), "quality", 1, ZEL_FALSE));
    if (ZelPropertiesSetIntCStr(f.Store(), "quality", 2, ZEL_TRUE))
        GTEST_SKIP() << "the store lets a fixed value change";
    EXPECT_FALSE(ZelVideoFrameSetProperties(&f.frame, 4, 3, 90, ZEL_TRUE, 3, ZEL_FALSE));
    for (const char* name : {"pixelWidth", "pixelHeight", "rotation", "mirrored", "interpolated"})
        EXPECT_EQ(nullptr, ZelPropertiesGetValueConstCStr(f.Store(), name)) << name;
    EXPECT_EQ(1, ZelVideoFrameGetQuality(&f.frame));
}

} // namespace
