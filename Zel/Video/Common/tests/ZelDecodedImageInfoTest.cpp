/*
 * Takes one ZelDecodedImageInfo through default construction, its setters, a copy and destruction,
 * then passes NULL to several calls. The log capture starts after the default values are read, and
 * its lines are compared at the end, so adding a call in between that logs at debug level changes
 * the expected count and positions.
 */
#include "Zel/Video/Common/ZelDecodedImageInfo.h"

#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelDecodedImageInfo, DefaultsQpLayersAndDestruct)
{
    ZelDecodedImageInfo info;
    ASSERT_EQ(&info, ZelDecodedImageInfoConstructDefault(&info));
    EXPECT_TRUE(ZelDecodedImageInfoGetDisplay(&info));
    // Runs one past the last layer, 5: an index out of range reads as 255, the same as a layer
    // never set.
    for (uint32_t layer = 0; layer <= 6; ++layer)
        EXPECT_EQ(255, ZelDecodedImageInfoGetQp(&info, layer)) << layer;

    ZelLogInitialize(); /* the category is registered with a running log */
    ZelLogCapture log(ZelVideoCodecCommonGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    for (uint32_t layer = 0; layer < 6; ++layer)
        ZelDecodedImageInfoSetQp(&info, layer, uint8_t(20 + layer));
    // The write to layer 6 is refused with a log line and must leave layers 0 to 5 at 20 to 25.
    ZelDecodedImageInfoSetQp(&info, 6, 99);
    for (uint32_t layer = 0; layer < 6; ++layer)
        EXPECT_EQ(20 + layer, ZelDecodedImageInfoGetQp(&info, layer));
    EXPECT_EQ(255, ZelDecodedImageInfoGetQp(&info, 6));

    ZelDecodedImageInfoSetTimestamp(&info, 1234);
    ZelDecodedImageInfoSetInterpolated(&info, ZEL_TRUE);
    ZelDecodedImageInfoSetConcealed(&info, ZEL_TRUE);
    ZelDecodedImageInfoSetDisplay(&info, ZEL_FALSE);
    ZelDecodedImageInfo copy;
    ASSERT_EQ(&copy, ZelDecodedImageInfoConstructCopy(&copy, &info));
    EXPECT_EQ(1234u, ZelDecodedImageInfoGetTimestamp(&copy));
    EXPECT_EQ(25, ZelDecodedImageInfoGetQp(&copy, 5));
    // Destruct puts the defaults back, so the object can still be read; display returns to true,
    // not to zero.
    ZelDecodedImageInfoDestruct(&info);
    EXPECT_EQ(0u, ZelDecodedImageInfoGetTimestamp(&info));
    EXPECT_FALSE(ZelDecodedImageInfoGetInterpolated(&info));
    EXPECT_FALSE(ZelDecodedImageInfoGetConcealed(&info));
    EXPECT_TRUE(ZelDecodedImageInfoGetDisplay(&info));

    EXPECT_EQ(nullptr, ZelDecodedImageInfoGetMovementAlertData(NULL));
    EXPECT_EQ(255, ZelDecodedImageInfoGetQp(NULL, 0));
    EXPECT_EQ(nullptr, ZelDecodedImageInfoAssign(&copy, NULL));
    const std::vector<std::string> lines = log.Messages(), functions = log.Functions();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("Invalid dependency/quality layer", lines[0]);
    EXPECT_EQ("ZelDecodedImageInfoSetQp", functions[0]);
    EXPECT_EQ("Invalid decoder", lines[1]);
    // The second line already belongs to the NULL call, so reading layer 6 above logged nothing.
    EXPECT_EQ("ZelDecodedImageInfoGetMovementAlertData", functions[1]);
    ZelLogUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
