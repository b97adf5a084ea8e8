/*
 * Checks that the receipt element of XEP-0184 survives parsing and writing, that its id is
 * optional and escaped, and that text inside it is dropped. The fixture brings the XML module up
 * before a test and down after it, so parsing and writing happen between the two. A value returned
 * by a parse call is released with the matching Delete, while a handle constructed on the stack is
 * released with ZelSharedPtrDestruct.
 */
#include "schemas/XmppReceipts/ZelSchemaXmppReceipts.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ "urn:xmpp:receipts"

class ZelSchemaXmppReceiptsTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppReceiptsTest, PublishedExamplesRoundTrip)
{
    // A file that can't be opened gives no lines, so the loop does nothing and the count at the
    // end fails with 0 against 2.
    std::ifstream in(QUILO_TEST_DATA_DIR "/xep-0184.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line))
    {
        SCOPED_TRACE(line);
        ZelAllocator* a = ZelAllocatorGetDefault();
        /* A request is an empty value, read and written only inside a message. */
        if (line.rfind("<request", 0) == 0)
            continue;
        auto parse = [&](const std::string& text)
        { return ZelXmppMessageReceiptsReceivedElementParseCStr(text.c_str(), 0, a); };
        auto write = [&](const ZelSharedPtr* value)
        {
            return TestWritten([&](ZelString* out)
                               { return ZelXmppMessageReceiptsReceivedElementSerialize(value, 0, out); });
        };
        ZelSharedPtr* value = parse(line);
        ASSERT_NE(nullptr, value);
        // The second writing is compared with the first one, not with the line from the file,
        // because the writer has its own form: double quotes and a separate closing tag even for
        // an empty element.
        const std::string written = write(value);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppReceipts.xsd");
        ZelSharedPtr* again = parse(written);
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, write(again));
        ZelXmppMessageReceiptsReceivedElementDelete(again);
        ZelXmppMessageReceiptsReceivedElementDelete(value);
        ++count;
    }
    EXPECT_EQ(2, count); /* the two received lines */
}

/* A received without an id carries only the namespace; with one, the id is escaped. */
TEST_F(ZelSchemaXmppReceiptsTest, ReceivedIsWrittenWithAndWithoutId)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr received;
    ASSERT_NE(nullptr, ZelXmppMessageReceiptsReceivedConstruct(&received, 0, a));
    auto write = [&]
    {
        return TestWritten([&](ZelString* out)
                           { return ZelXmppMessageReceiptsReceivedElementSerialize(&received, 0, out); });
    };
    EXPECT_EQ("<received xmlns=\"" NS_ "\"></received>", write());
    // The quote needs escaping as well, since the writer puts attribute values between double
    // quotes and a bare one would end the value early.
    ASSERT_NE(nullptr, ZelXmppMessageReceiptsReceivedSetIdCStr(&received, "a\"<&"));
    EXPECT_EQ("<received xmlns=\"" NS_ "\" id=\"a&quot;&lt;&amp;\"></received>", write());

    ZelSharedPtrDestruct(&received);
}

/* A receipt's content is empty whatever text a peer put inside it. */
TEST_F(ZelSchemaXmppReceiptsTest, TextInsideReceivedIsIgnored)
{
    // The empty string is the control case: both documents must give the same empty value and the
    // same written text.
    for (const char* inside : {"", "junk"})
    {
        SCOPED_TRACE(inside);
        const std::string doc = std::string("<received xmlns='" NS_ "' id='m1'>") + inside + "</received>";
        ZelSharedPtr* received =
            ZelXmppMessageReceiptsReceivedElementParseCStr(doc.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, received);
        ASSERT_NE(nullptr, ZelXmppMessageReceiptsReceivedGetText(received));
        EXPECT_EQ(ZEL_XSD_EMPTY, *ZelXmppMessageReceiptsReceivedGetText(received));
        EXPECT_EQ("<received xmlns=\"" NS_ "\" id=\"m1\"></received>",
                  TestWritten([&](ZelString* out)
                              { return ZelXmppMessageReceiptsReceivedElementSerialize(received, 0, out); }));
        ZelXmppMessageReceiptsReceivedElementDelete(received);
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
