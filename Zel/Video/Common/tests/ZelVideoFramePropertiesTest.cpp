#include "Zel/Video/Common/ZelVideoFrameProperties.h"

#include "Zel/Os/ZelProperties.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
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

TEST(ZelVideoFrameProperties, LayersGrowToTheIndexAndKeepTheirValues)
{
    Frame_ f;
    size_t w = 0, h = 0;
    ZelBool precice = ZEL_FALSE, concealed = ZEL_FALSE;
    double fps = 0;
    uint32_t qp = 0;
    EXPECT_FALSE(ZelVideoFrameGetLayerProperties(&f.frame, 0, &w, &h, &precice, &fps, &qp));
    EXPECT_FALSE(ZelVideoFrameGetLayerConcealed(&f.frame, 0, &concealed));

    /* Index 2 first: the two sets before it are there, empty. */
    ASSERT_TRUE(ZelVideoFrameSetLayerProperties(&f.frame, 2, 640, 360, ZEL_TRUE, 29.97, 31));
    const ZelVector<ZelPropertyValue>* layers = ZelPropertiesGetVectorCStr(f.Store(), "layers");
    ASSERT_NE(nullptr, layers);
    EXPECT_EQ(3u, ZelVectorSize(layers));
    EXPECT_FALSE(ZelVideoFrameGetLayerProperties(&f.frame, 0, &w, &h, &precice, &fps, &qp));
    EXPECT_FALSE(ZelVideoFrameGetLayerProperties(&f.frame, 3, &w, &h, &precice, &fps, &qp));

    ASSERT_TRUE(ZelVideoFrameSetLayerConcealed(&f.frame, 0, ZEL_TRUE));
    ASSERT_TRUE(ZelVideoFrameSetLayerConcealed(&f.frame, 2, ZEL_FALSE));
    ASSERT_TRUE(ZelVideoFrameSetLayerProperties(&f.frame, 1, 320, 180, ZEL_FALSE, 15.0, 40));
    EXPECT_EQ(3u, ZelVectorSize(ZelPropertiesGetVectorCStr(f.Store(), "layers")));

    ASSERT_TRUE(ZelVideoFrameGetLayerProperties(&f.frame, 2, &w, &h, &precice, &fps, &qp));
    EXPECT_EQ(640u, w);
    EXPECT_EQ(360u, h);
    EXPECT_TRUE(precice);
    EXPECT_DOUBLE_EQ(29.97, fps);
    EXPECT_EQ(31u, qp);
    EXPECT_TRUE(ZelVideoFrameGetLayerConcealed(&f.frame, 2, &concealed));
    EXPECT_FALSE(concealed);
    EXPECT_TRUE(ZelVideoFrameGetLayerConcealed(&f.frame, 0, &concealed));
    EXPECT_TRUE(concealed);
    ASSERT_TRUE(ZelVideoFrameGetLayerProperties(&f.frame, 1, &w, &h, &precice, &fps, &qp));
    EXPECT_EQ(180u, h);
    EXPECT_FALSE(precice);
    EXPECT_EQ(40u, qp);

    /* The stored names and types, "precice" spelled so. */
    EXPECT_NE(nullptr, ZelPropertiesGetBoolCStr(f.Store(), "layers[2].precice"));
    EXPECT_NE(nullptr, ZelPropertiesGetFloat64CStr(f.Store(), "layers[2].fps"));
    EXPECT_NE(nullptr, ZelPropertiesGetUintCStr(f.Store(), "layers[2].qp"));
}

TEST(ZelVideoFrameProperties, LayerValuesAreSetAllOrNone)
{
    Frame_ f;
    ASSERT_TRUE(ZelVideoFrameSetLayerProperties(&f.frame, 0, 640, 360, ZEL_TRUE, 30.0, 20));
    /* A "layers" of another type is not a vector to grow: nothing changes. */
    Frame_ g;
    ASSERT_TRUE(ZelPropertiesSetIntCStr(g.Store(), "layers", 7, ZEL_TRUE));
    EXPECT_FALSE(ZelVideoFrameSetLayerProperties(&g.frame, 0, 1, 1, ZEL_FALSE, 1.0, 1));
    EXPECT_NE(nullptr, ZelPropertiesGetIntCStr(g.Store(), "layers"));

    /* An element that is not a property set refuses the edit and keeps the earlier values. */
    ZelVector<ZelPropertyValue>* layers = ZelPropertiesGetVectorCStr(f.Store(), "layers");
    ASSERT_NE(nullptr, layers);
    ZelPropertyValue number;
    ASSERT_NE(nullptr, ZelPropertyValueConstructInt(&number, 5, ZEL_TRUE));
    ZelVector<ZelPropertyValue> mixed;
    ASSERT_NE(nullptr, ZelVectorConstructCopy(&mixed, layers));
    ASSERT_TRUE(ZelVectorPushBack(&mixed, &number));
    ASSERT_TRUE(ZelPropertiesSetVectorCStr(f.Store(), "layers", &mixed, ZEL_TRUE));
    ZelVectorDestruct(&mixed);
    ZelPropertyValueDestruct(&number);
    EXPECT_FALSE(ZelVideoFrameSetLayerProperties(&f.frame, 1, 2, 2, ZEL_FALSE, 2.0, 2));
    EXPECT_FALSE(ZelVideoFrameSetLayerConcealed(&f.frame, 1, ZEL_TRUE));
    size_t w = 0, h = 0;
    ZelBool precice = ZEL_FALSE;
    double fps = 0;
    uint32_t qp = 0;
    ASSERT_TRUE(ZelVideoFrameGetLayerProperties(&f.frame, 0, &w, &h, &precice, &fps, &qp));
    EXPECT_EQ(640u, w);
    EXPECT_EQ(2u, ZelVectorSize(ZelPropertiesGetVectorCStr(f.Store(), "layers")));
}

} // namespace QUILO_UNITY_ID
} // namespace
