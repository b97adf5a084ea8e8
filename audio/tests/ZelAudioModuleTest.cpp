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

/* A full stop empties the log's category table; the next start must not log under the numbers the
   categories had before, which by then name other categories. */
TEST(ZelAudioModuleTest, CategoriesFollowAFullRestart)
{
    ASSERT_TRUE(ZelAudioInitialize());
    ZelAudioUninitialize();
    if (ZelLogGetCategoryCount() != 0)
        GTEST_SKIP() << "the log is held by another start";
    ASSERT_TRUE(ZelLogInitialize());
    /* Takes the first numbers, where the audio categories stood before; the log keeps the texts. */
    static const char* const kOthers[] = {
        "OtherA", "OtherB", "OtherC", "OtherD", "OtherE", "OtherF", "OtherG", "OtherH", "OtherI",
        "OtherJ", "OtherK", "OtherL", "OtherM", "OtherN", "OtherO", "OtherP", "OtherQ", "OtherR",
        "OtherS", "OtherT", "OtherU", "OtherV", "OtherW", "OtherX", "OtherY", "OtherZ"};
    for (const char* name : kOthers)
        ZelLogRegisterCategory(name, "another module");
    ASSERT_TRUE(ZelAudioInitialize());
    EXPECT_STREQ("ZelAudio", ZelLogGetCategoryName(gZelAudioLogCategory));
    EXPECT_STREQ("ZelAudioFrame", ZelLogGetCategoryName(gZelAudioFrameLogCategory));
    EXPECT_STREQ("ZelAudioEchoDelayDetector", ZelLogGetCategoryName(gZelAudioEchoDelayDetectorLogCategory));
    ZelAudioUninitialize();
    ZelLogUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
