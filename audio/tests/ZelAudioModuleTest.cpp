#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelAudioModuleTest, StartsOnceAndRegistersEveryCategory)
{
    ASSERT_TRUE(ZelAudioInitialize());
    uint32_t categories = ZelLogGetCategoryCount();
    int frame = gZelAudioFrameLogCategory;
    ASSERT_TRUE(ZelAudioInitialize());
    EXPECT_EQ(categories, ZelLogGetCategoryCount());
    EXPECT_EQ(frame, gZelAudioFrameLogCategory);
    EXPECT_STREQ("ZelAudioFrame", ZelLogGetCategoryName(frame));
    EXPECT_STREQ("audio echo delay detector logging", ZelLogGetCategoryDescription(gZelAudioEchoDelayDetectorLogCategory));
    EXPECT_EQ(gZelAudioLogCategory + 24, gZelAudioEchoDelayDetectorLogCategory);

    ZelAudioUninitialize(); /* one start left: still running */
    EXPECT_EQ(frame, ZelLogFindCategory("ZelAudioFrame"));
    ZelAudioUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
