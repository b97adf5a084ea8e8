/*
 * Serializes hand-built user-profile, DSCP, bitrate-limit and media-channel values and compares
 * the entire text, so member order, escaping and namespace placement are checked in one go. The
 * first test starts from default values, fills them through their setters and writes the same
 * profile under different namespace arguments, with Dscp_ supplying the expected DSCP block. The
 * second test turns enumeration texts into numbers and numbers back into texts. Handles and
 * strings are constructed and destructed by hand, so an added value needs a matching destruct at
 * the end of its test.
 */
#include "schemas/PELQ20/ZelSchemaPELQ20.h"

#include "tests/support/SchemaTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* The five DSCP values at 0; startTag is the wrapper's start tag without its brackets when it carries more
 * than the name. */
std::string Dscp_(const char* wrapper, const char* startTag = NULL)
{
    // Only the start tag can carry attributes, so the end tag is built from wrapper even when
    // startTag is given.
    std::string s = std::string("<") + (startTag ? startTag : wrapper) + ">";
    // The order of this list is the order the writer has to produce, since the result is compared
    // as one string.
    for (const char* name : {"Signaling", "MediaVideo", "MediaAudio", "MediaData", "OAM"})
        s += std::string("<") + name + ">0</" + name + ">";
    return s + "</" + wrapper + ">";
}

/* Defaults write what the schema requires of them (an empty limit list too), optional members only once
   set; the display name is escaped, the wildcard strings are not. */
TEST(ZelSchemaPELQ20Profile, DefaultsAndSetMembersAreWrittenInSchemaOrder)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr profile, dscp, limit, set, channel;
    ASSERT_TRUE(ZelSharedPtr_PELQ20UserProfileTypeConstructDefault(&profile, a));
    ASSERT_TRUE(ZelSharedPtr_PELQ20DSCPValueSetConstructDefault(&dscp, a));
    ASSERT_TRUE(ZelSharedPtr_PELQ20BitrateLimitTypeConstructDefault(&limit, a));
    ASSERT_TRUE(ZelSharedPtr_PELQ20BirrateLimitSetConstructDefault(&set, a));
    ASSERT_TRUE(ZelSharedPtr_PELQ20MediaChannelTypeConstructDefault(&channel, a));
    // ns is the namespace given to the profile element itself, and inScope is what its children
    // are compared with. Keeping them apart lets the cases below change one without the other.
    auto profileText = [&](const char* ns, const char* inScope) {
        return TestWritten([&](ZelString* o) { return PELQ20UserProfileTypeSerialize(&profile, "UserProfile", "", ns, inScope, 0, o); });
    };
    EXPECT_EQ("<UserProfile></UserProfile>", profileText("", PELQ20_NS));
    EXPECT_EQ(Dscp_("DSCPValues"), TestWritten([&](ZelString* o) {
                  return PELQ20DSCPValueSetSerialize(&dscp, "DSCPValues", "", "", PELQ20_NS, 0, o);
              }));
    EXPECT_EQ("<BitrateLimits></BitrateLimits>", TestWritten([&](ZelString* o) {
                  return PELQ20BirrateLimitSetSerialize(&set, "BitrateLimits", "", "", PELQ20_NS, 0, o);
              }));
    // The channel is filled before it goes into the limit. Code 1 appears in the expected text as
    // Audio for the type and as Local for the source.
    ASSERT_NE(PELQ20MediaChannelTypeSetMediaType(&channel, 1), nullptr);
    ASSERT_NE(PELQ20MediaChannelTypeSetMediaSource(&channel, 1), nullptr);
    ASSERT_NE(PELQ20BitrateLimitTypeSetMediaChannel(&limit, &channel), nullptr);
    EXPECT_EQ("<BitrateLimit><MediaChannel><MediaType>Audio</MediaType><MediaSource>Local</MediaSource></MediaChannel>"
              "</BitrateLimit>",
              TestWritten([&](ZelString* o) {
                  return PELQ20BitrateLimitTypeSerialize(&limit, "BitrateLimit", "", "", PELQ20_NS, 0, o);
              }));

    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, a);
    // The entry is already markup, so it must come out byte for byte. Escaping it again would turn
    // "&amp;" into "&amp;amp;".
    ASSERT_TRUE(ZelVectorAppendCStr(&any, "<x>1&amp;</x>", ZEL_FALSE));
    // The members are set roughly in reverse, foreign elements first and display name last, so the
    // expected order can only come from the writer.
    ASSERT_NE(PELQ20UserProfileTypeSetAny(&profile, &any), nullptr);
    ASSERT_NE(PELQ20UserProfileTypeSetDSCPValues(&profile, &dscp), nullptr);
    ASSERT_NE(PELQ20UserProfileTypeSetBitrateLimits(&profile, &set), nullptr);
    ASSERT_NE(PELQ20UserProfileTypeSetDisplayNameCStr(&profile, "a<b&c"), nullptr);
    const std::string children =
        "<DisplayName>a&lt;b&amp;c</DisplayName><BitrateLimits></BitrateLimits>" + Dscp_("DSCPValues") + "<x>1&amp;</x>";
    EXPECT_EQ("<UserProfile>" + children + "</UserProfile>", profileText("", PELQ20_NS));
    /* The element's own declaration does not change what its children compare with: the namespace in
       effect is handed on as the caller gave it. */
    const std::string declared = "<DisplayName xmlns=\"" PELQ20_NS "\">a&lt;b&amp;c</DisplayName>"
                                 "<BitrateLimits xmlns=\"" PELQ20_NS "\"></BitrateLimits>" +
                                 Dscp_("DSCPValues", "DSCPValues xmlns=\"" PELQ20_NS "\"") + "<x>1&amp;</x>";
    // inScope does not match the schema's namespace here, so each of the three typed children
    // repeats the declaration although the parent just made it. The foreign element is copied
    // without one.
    EXPECT_EQ("<UserProfile xmlns=\"" PELQ20_NS "\">" + declared + "</UserProfile>",
              profileText(PELQ20_NS, ""));
    // This is the opposite case: inScope already is the schema's namespace, so the children
    // declare nothing even though their parent declares "urn:other".
    EXPECT_EQ("<UserProfile xmlns=\"urn:other\">" + children + "</UserProfile>",
              profileText("urn:other", PELQ20_NS));
    ZelVectorDestruct(&any);
    for (ZelSharedPtr* h : {&profile, &dscp, &limit, &set, &channel})
        ZelSharedPtrDestruct(h);
}

/* Whole text, case-sensitive; no match leaves the value as it was. */
TEST(ZelSchemaPELQ20Profile, ChannelEnumerationTexts)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    struct Case
    {
        bool source;
        const char* text;
        uint32_t expected;
    } cases[] = {
        {false, "Video", 2}, {false, "Recording", 4}, {false, "video", 9}, {false, " Video", 9},
        {false, "", 9},      {true, "Remote", 2},     {true, "Local ", 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelString text;
        ASSERT_NE(ZelStringConstructCStr(&text, c.text, a), nullptr);
        // 9 is in neither list, so finding it afterwards shows that the conversion left the cell
        // alone. "Local " with its trailing space ends at 9, while "Remote" ends at 2.
        uint32_t value = 9;
        if (c.source)
            PELQ20MediaSourceTypeFromString(&value, &text);
        else
            PELQ20MediaTypeFromString(&value, &text);
        EXPECT_EQ(value, c.expected);
        ZelStringDestruct(&text);
    }
    // Recording is 4, so 5 is the first media type without a name; a source of 3 is likewise
    // answered with the error text, not a null pointer.
    EXPECT_STREQ("ERROR!", PELQ20MediaTypeToString(5));
    EXPECT_STREQ("ERROR!", PELQ20MediaSourceTypeToString(3));
    EXPECT_STREQ("Recording", PELQ20MediaTypeToString(4));
}

} // namespace QUILO_UNITY_ID
} // namespace
