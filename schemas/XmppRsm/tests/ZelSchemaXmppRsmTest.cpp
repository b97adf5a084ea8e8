/*
 * Checks how result set elements are parsed under strict and relaxed child order, and how they are
 * written. The example and order tests parse the same kind of text with and without
 * ZEL_XSD_OPTION_SEQUENCE_AS_ALL, while the last test builds sets through setters and then looks
 * into a parsed one. Written_ supplies the text for comparison, always in the writer's own order.
 * Parsed sets are released with Delete and stack handles with ZelSharedPtrDestruct, before the
 * fixture uninitializes the XML module.
 */
#include "schemas/XmppRsm/ZelSchemaXmppRsm.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "http://jabber.org/protocol/rsm"

std::string Written_(const ZelSharedPtr* set)
{
    return TestWritten([&](ZelString* out) { return ZelXmppResultSetManagementSetElementSerialize(set, 0, out); });
}

class ZelSchemaXmppRsmTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* The published pages list the children out of order: they parse only as the stream parser reads them, with
   sequences in any order, and write back valid, in the writer's order, which parses strictly too. */
TEST_F(ZelSchemaXmppRsmTest, PublishedExamplesRoundTrip)
{
    // A file that cannot be opened gives no lines and so no failure in the loop; the count at the
    // end is what catches it.
    std::ifstream in(QUILO_TEST_DATA_DIR "/xep-0059-sets.txt");
    std::string line;
    int count = 0;
    // Each line has to hold one complete set element. Blank lines are not skipped and would be
    // parsed like the others.
    while (std::getline(in, line))
    {
        SCOPED_TRACE(line);
        ZelSharedPtr* set = ZelXmppResultSetManagementSetElementParseCStr(
            line.c_str(), ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, set);
        const std::string written = Written_(set);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppRsm.xsd");
        ZelSharedPtr* again = ZelXmppResultSetManagementSetElementParseCStr(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again);
        // Compared with the first written text and not with the line read, whose children may
        // stand in another order.
        EXPECT_EQ(written, Written_(again));
        ZelXmppResultSetManagementSetElementDelete(again);
        ZelXmppResultSetManagementSetElementDelete(set);
        ++count;
    }
    EXPECT_EQ(14, count);
}

/* "set" is a sequence: children out of the order after, before, count, first, index, last, max are refused
   unless the parser lets sequences match in any order. */
TEST_F(ZelSchemaXmppRsmTest, ChildOrder)
{
    const struct
    {
        const char* children;
        // Expected outcome with no options. For example, max followed by after is refused because
        // after comes first in the sequence, and count following last is refused because count
        // belongs before first.
        bool strict;
    } cases[] = {
        {"<after>a</after><count>3</count><max>10</max>", true},
        {"<first index='0'>a</first><last>b</last>", true},
        {"<max>10</max><after>a</after>", false},
        {"<first index='0'>a</first><last>b</last><count>800</count>", false},
        {"<max>10</max><index>371</index>", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.children);
        const std::string text = std::string("<set xmlns='" NS_ "'>") + c.children + "</set>";
        ZelSharedPtr* strict =
            ZelXmppResultSetManagementSetElementParseCStr(text.c_str(), 0, ZelAllocatorGetDefault());
        EXPECT_EQ(c.strict, strict != nullptr);
        // Refused rows arrive here with a null pointer, so this relies on Delete accepting null.
        ZelXmppResultSetManagementSetElementDelete(strict);
        ZelSharedPtr* any = ZelXmppResultSetManagementSetElementParseCStr(
            text.c_str(), ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZelAllocatorGetDefault());
        EXPECT_NE(nullptr, any);
        ZelXmppResultSetManagementSetElementDelete(any);
    }
}

TEST_F(ZelSchemaXmppRsmTest, BuiltPagesAndFirstIndex)
{
    const struct
    {
        // A zero index or count means that its setter is not called, so the first row writes max
        // alone. The second row shows that negative numbers are stored and written unchanged, and
        // that calling the setters as max, index, count does not affect the written order.
        int32_t max, index, count;
        const char* written;
    } cases[] = {
        {20, 0, 0, "<set xmlns=\"" NS_ "\"><max>20</max></set>"},
        {-1, -5, -7, "<set xmlns=\"" NS_ "\"><count>-7</count><index>-5</index><max>-1</max></set>"},
    };
    for (const auto& c : cases)
    {
        ZelSharedPtr set;
        ASSERT_NE(nullptr, ZelXmppResultSetManagementSetConstruct(&set, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, ZelXmppResultSetManagementSetSetMax(&set, c.max));
        if (c.index != 0)
        {
            ASSERT_NE(nullptr, ZelXmppResultSetManagementSetSetIndex(&set, c.index));
        }
        if (c.count != 0)
        {
            ASSERT_NE(nullptr, ZelXmppResultSetManagementSetSetCount(&set, c.count));
        }
        EXPECT_EQ(c.written, Written_(&set));
        ZelSharedPtrDestruct(&set);
    }

    // The option is needed because first stands ahead of before in this text.
    ZelSharedPtr* set = ZelXmppResultSetManagementSetElementParseCStr(
        "<set xmlns='" NS_ "'><first>a</first><before/></set>", ZEL_XSD_OPTION_SEQUENCE_AS_ALL,
        ZelAllocatorGetDefault());
    ASSERT_NE(nullptr, set);
    const ZelSharedPtr* first = ZelXmppResultSetManagementSetGetFirst(set);
    ASSERT_NE(nullptr, first);
    // The getter returns a pointer, which lets a missing index be told apart from an index of 0.
    EXPECT_EQ(nullptr, ZelXmppResultSetManagementFirstGetIndex(first));
    EXPECT_STREQ("a", ZelXsdGetContentCStr(first));
    // A zeroed handle has no object and yields null content, whereas one constructed from ""
    // yields an empty string. Only the constructed one needs destructing.
    ZelSharedPtr empty = {}, blank;
    EXPECT_EQ(nullptr, ZelXsdGetContentCStr(&empty));
    ASSERT_NE(nullptr, ZelXmppResultSetManagementFirstConstructCStr(&blank, "", ZelAllocatorGetDefault()));
    EXPECT_STREQ("", ZelXsdGetContentCStr(&blank));
    ZelSharedPtrDestruct(&blank);
    // The empty before element is kept and written as a start and end tag, ahead of first.
    EXPECT_EQ("<set xmlns=\"" NS_ "\"><before></before><first>a</first></set>", Written_(set));
    // Also ends the life of first, which was borrowed from the set and is not released separately.
    ZelXmppResultSetManagementSetElementDelete(set);
}
} // namespace QUILO_UNITY_ID
} // namespace
