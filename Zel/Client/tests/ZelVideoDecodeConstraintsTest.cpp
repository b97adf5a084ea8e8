/*
 * Creates shared lists of video sink configurations, one empty and one from a given vector, then
 * assigns the vector to the empty one and checks sizes and contents.
 */
#include "Zel/Client/ZelVideoDecodeConstraints.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(VideoSinkConfigurationList, CreatesEmptyOrFromACopyAndAssigns)
{
    ZelSharedPtr empty, copy;
    // A null source is allowed and gives an empty list.
    ASSERT_NE(ZelVideoSinkConfigurationListCreate(&empty, nullptr, ZelAllocatorGetDefault()), nullptr);
    ZelVector<ZelVideoSinkConfiguration> configurations;
    ZelVectorConstructDefault(&configurations, ZelAllocatorGetDefault());
    ZelVideoSinkConfiguration one = {};
    ZelStringConstructCStr(&one.sinkId, "one", ZelAllocatorGetDefault());
    ZelSharedPtrConstructDefault(&one.context);
    ZelVectorPushBack(&configurations, &one);
    ASSERT_NE(ZelVideoSinkConfigurationListCreate(&copy, &configurations, ZelAllocatorGetDefault()), nullptr);
    // Reaches the vector behind a handle; the cast holds only for handles filled by the create
    // function.
    auto list = [](const ZelSharedPtr& h)
    { return &static_cast<ZelVideoSinkConfigurationList*>(h.object)->configurations; };
    EXPECT_EQ(ZelVectorSize(list(empty)), 0u);
    ASSERT_EQ(ZelVectorSize(list(copy)), 1u);
    EXPECT_STREQ(ZelStringCStr(&list(copy)->begin[0].sinkId), "one");
    // Fills the existing list in place, through the same handle.
    ASSERT_TRUE(ZelVideoSinkConfigurationListAssign(&empty, &configurations));
    EXPECT_EQ(ZelVectorSize(list(empty)), 1u);
    ZelVideoSinkConfigurationDestruct(&one);
    ZelVectorDestruct(&configurations);
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&empty);
}

} // namespace QUILO_UNITY_ID
} // namespace
