#include "codecs/VP9/ZelVp9DecoderModule.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "codecs/VP9/ZelVp9CodecResult.h"
#include "codecs/VP9/ZelVp9DecCfg.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelVp9CodecResult, Texts)
{
    struct Case
    {
        ZelVp9CodecResult code;
        const char* text;
    } cases[] = {
        {0, "Ok"},
        {11, "Invalid resolution for the ref pic"},
        {23, "The bitstream is invalid"},
        {26, "Unknown error"},
        {34, "Invalid VP9 header"},
        {35, "Unsupported VP9 header"},
        {36, "Unknown error"},
        {0xFFFFFFFFu, "Unknown error"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ZelVp9CodecErrorToString(c.code), c.text) << c.code;
}

TEST(ZelVp9DecoderModule, StartsOnceAndRegistersItsCategories)
{
    ASSERT_TRUE(ZelVp9DecoderModuleInitialize());
    const int decoder = ZelLogFindCategory("ZelVp9Decoder");
    const int common = ZelLogFindCategory("ZelVp9Common");
    ASSERT_GE(decoder, 0);
    ASSERT_GE(common, 0);
    EXPECT_EQ(std::string(ZelLogGetCategoryDescription(decoder)), "VP9 decoder related log");
    EXPECT_EQ(std::string(ZelLogGetCategoryDescription(common)), "Vp9 high-level syntax related log");
    EXPECT_EQ(ZelVp9DecoderGetLogCategory(), decoder);
    const uint32_t categories = ZelLogGetCategoryCount();
    ASSERT_TRUE(ZelVp9DecoderModuleInitialize());
    ASSERT_TRUE(ZelVp9CommonInitialize());
    EXPECT_EQ(ZelLogGetCategoryCount(), categories);
    ZelVp9CommonUninitialize();
    ZelVp9DecoderModuleUninitialize();
    /* One start still counts: the log is up. */
    EXPECT_EQ(ZelLogFindCategory("ZelVp9Decoder"), decoder);
    ZelVp9DecoderModuleUninitialize();
}

TEST(ZelVp9DecCfg, DefaultsLimitsAndNullPointers)
{
    ASSERT_TRUE(ZelVp9DecoderModuleInitialize());
    {
        ZelLogCapture log(ZelVp9DecoderGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ZelVp9DecCfg cfg, copy;
        ASSERT_EQ(ZelVp9DecCfgConstruct(&cfg), &cfg);
        EXPECT_EQ(ZelVp9DecCfgGetMaxThreads(&cfg), 1u);
        EXPECT_EQ(ZelVp9DecCfgGetMaxSLyrs(&cfg), 8u);
        EXPECT_EQ(cfg.speedMode, 1u);
        EXPECT_EQ(ZelVp9DecCfgGetInterpolationType(&cfg), 0u);
        ZelVp9DecCfgSetMaxThreads(&cfg, 0); /* refused later, by the decoder */
        ZelVp9DecCfgSetMaxThreads(&cfg, 17);
        ZelVp9DecCfgSetMaxSLyrs(&cfg, 3);
        ZelVp9DecCfgSetMaxSLyrs(&cfg, 9);
        ZelVp9DecCfgSetEncoderVersionToSupport(&cfg, 77);
        EXPECT_EQ(ZelVp9DecCfgGetMaxThreads(&cfg), 0u);
        EXPECT_EQ(ZelVp9DecCfgGetMaxSLyrs(&cfg), 3u);
        ASSERT_EQ(ZelVp9DecCfgConstructCopy(&copy, &cfg), &copy);
        EXPECT_EQ(ZelVp9DecCfgGetEncoderVersionToSupport(&copy), 77u);
        EXPECT_EQ(ZelVp9DecCfgAssign(&copy, NULL), nullptr);
        EXPECT_EQ(ZelVp9DecCfgGetMaxSLyrs(NULL), 0u);
        const std::vector<std::string> expected = {
            "Unsupported number of threads 17", "Unsupported number of spatial layers 9",
            "Invalid decoder config pointer", "Invalid decoder config pointer"};
        EXPECT_EQ(log.Messages(), expected);
    }
    ZelVp9DecoderModuleUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
