#include "Zel/Os/ZelMediaFormat.h"
#include "Zel/Os/ZelSourceType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelMediaFormatTest, TextAndCodeRoundTrip)
{
    struct
    {
        const char* text;
        uint32_t code;
        const char* back;
    } cases[] = {
        {"I420", 0x30323449u, "I420"}, {"in16", 0x36316E69u, "in16"}, {"7", 7, "7"},
        {"39", 39, "39"},             {"40", 0x3034u, "40"},         {"0", 0x30u, "0"},
        {"ab", 0x6261u, "ab"},         {"NV12x", 0x3231564Eu, "NV12"}, {"007", 7, "7"},
        {"", 0, "0"},                  {"7a", 0x6137u, "7a"},         {"123456", 0x34333231u, "1234"},
    };
    for (const auto& c : cases)
    {
        ZelMediaFormat f;
        ZelMediaFormatConstructCStr(&f, c.text);
        EXPECT_EQ(ZelMediaFormatGetCode(&f), c.code) << c.text;
        char buffer[5];
        EXPECT_STREQ(ZelMediaFormatGetCStr(&f, buffer), c.back) << c.text;
    }
}

TEST(ZelMediaFormatTest, LessIsAStrictOrderAgreeingWithEqual)
{
    const char* texts[] = {"I420", "NV12", "in16", "fl32", "7", "39", "ab", "a", "YUY2", "1"};
    std::vector<ZelMediaFormat> formats;
    for (const char* t : texts)
    {
        ZelMediaFormat f;
        formats.push_back(*ZelMediaFormatConstructCStr(&f, t));
    }
    for (const ZelMediaFormat& a : formats)
        for (const ZelMediaFormat& b : formats)
        {
            bool equivalent = !ZelMediaFormatLess(&a, &b) && !ZelMediaFormatLess(&b, &a);
            EXPECT_EQ(equivalent, static_cast<bool>(ZelMediaFormatEqual(&a, &b)));
        }
    std::sort(formats.begin(), formats.end(),
              [](const ZelMediaFormat& a, const ZelMediaFormat& b) { return ZelMediaFormatLess(&a, &b); });
    std::vector<std::string> order;
    for (const ZelMediaFormat& f : formats)
    {
        char buffer[5];
        order.push_back(ZelMediaFormatGetCStr(&f, buffer));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1", "7", "39", "I420", "NV12", "YUY2", "a", "ab", "fl32", "in16"}));
}

TEST(ZelSourceTypeTest, NamesLookUpIgnoringCase)
{
    ZelSourceType t = ZEL_SOURCETYPE_InteractiveAudio;
    EXPECT_TRUE(ZelSourceTypeFromShortName("Streaming Audio", &t));
    EXPECT_EQ(t, ZEL_SOURCETYPE_NoninteractiveAudio);
    EXPECT_FALSE(ZelSourceTypeFromName("interactive", &t));
    EXPECT_FALSE(ZelSourceTypeFromName("audio", &t));
    EXPECT_TRUE(ZelSourceTypeFromEnumName("zel_sourcetype_noninteractiveother", &t));
    EXPECT_EQ(t, ZEL_SOURCETYPE_NoninteractiveOther);
    for (int v = 0; v < 6; ++v)
    {
        ZelSourceType back;
        ASSERT_TRUE(ZelSourceTypeFromName(ZelSourceTypeGetName((ZelSourceType)v), &back));
        EXPECT_EQ(back, v);
        ASSERT_TRUE(ZelSourceTypeFromShortName(ZelSourceTypeGetShortName((ZelSourceType)v), &back));
        EXPECT_EQ(back, v);
    }
    EXPECT_STREQ(ZelSourceTypeGetShortName(ZEL_SOURCETYPE_NoninteractiveVideo), "application");
    EXPECT_EQ(ZelSourceTypeGetName((ZelSourceType)6), nullptr);

    ZelMediaType m = ZEL_MEDIATYPE_Text;
    EXPECT_TRUE(ZelSourceTypeGetMediaType(ZEL_SOURCETYPE_NoninteractiveVideo, &m));
    EXPECT_EQ(m, ZEL_MEDIATYPE_Video);
    EXPECT_FALSE(ZelSourceTypeGetMediaType(ZEL_SOURCETYPE_InteractiveOther, &m));
    EXPECT_TRUE(ZelMediaTypeFromString("TEXT", &m));
    EXPECT_EQ(m, ZEL_MEDIATYPE_Text);
    EXPECT_FALSE(ZelMediaTypeFromString("texts", &m));
    EXPECT_STREQ(ZelMediaTypeGetString(ZEL_MEDIATYPE_Application), "application");
}

} // namespace QUILO_UNITY_ID
} // namespace
