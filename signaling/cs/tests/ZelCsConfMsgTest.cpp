#include "signaling/cs/ZelCsConfMsg.h"

#include "schemas/CsConfMsg/ZelSchemaCsConfMsg.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXsdBinding.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define CONF_MSG_ROOT_ "<ConfMsgMessage xmlns=\"https://quilo.example/ZelCsConfMsgParser.xsd\">"

std::string SentText_(uint32_t id, const char* text, bool broadcast)
{
    ZelString in, out;
    ZelStringConstructCStr(&in, text, ZelAllocatorGetDefault());
    ZelSharedPtr message = {};
    std::string written = "<null>";
    if (ZelCsConfMsgConstructText(&message, id, &in, broadcast ? ZEL_TRUE : ZEL_FALSE) != NULL &&
        ZelCsConfMsgEncodeToXml(&out, &message) != NULL)
    {
        written = TestText(&out);
        ZelStringDestruct(&out);
    }
    ZelSharedPtrDestruct(&message);
    ZelStringDestruct(&in);
    return written;
}

TEST(ZelCsConfMsg, ChatTextsAreWrittenByteForByte)
{
    struct Case
    {
        const char* text;
        bool broadcast;
        const char* body;
    } const cases[] = {
        {"abc", true, "<Text>abc</Text><Broadcast>true</Broadcast>"},
        {"abc", false, "<Text>abc</Text>"},
        {"a<b", false, "<Text>a&lt;b</Text>"},
        {"\"&<>", true, "<Text>&quot;&amp;&lt;></Text><Broadcast>true</Broadcast>"},
        {"", false, "<Text></Text>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const std::string written = SentText_(7, c.text, c.broadcast);
        EXPECT_EQ(std::string(CONF_MSG_ROOT_ "<Version>1.0.2</Version><MessageId>7</MessageId><TextMsg>") + c.body +
                      "</TextMsg></ConfMsgMessage>",
                  written);
        ExpectValidXml(written, QUILO_CONF_MSG_SCHEMA);
        /* What is sent reads back as it was meant. */
        ZelSharedPtr* received = ZelCsConfMsgConstructFromXml(written.data(), (uint32_t)written.size());
        ASSERT_NE(nullptr, received);
        const ZelString* text = nullptr;
        ZelBool broadcast = !c.broadcast;
        ASSERT_TRUE(ZelCsConfMsgGetText(received, &text, &broadcast));
        EXPECT_EQ(c.text, TestText(text));
        EXPECT_EQ(c.broadcast, broadcast != ZEL_FALSE);
        ZelXsdRootValueDestroy(received);
    }
    ZelSharedPtr message = {};
    EXPECT_EQ(nullptr, ZelCsConfMsgConstructText(&message, 1, NULL, ZEL_TRUE));
    EXPECT_EQ(nullptr, ZelCsConfMsgConstructText(NULL, 1, NULL, ZEL_TRUE));
    ZelString out;
    EXPECT_EQ(nullptr, ZelCsConfMsgEncodeToXml(&out, NULL));
}

TEST(ZelCsConfMsg, ReadsTheKindOfWhatArrives)
{
    struct Case
    {
        const char* body;
        uint32_t type;
        bool text, broadcast;
    } const cases[] = {
        {"<Camera><CameraId>c</CameraId><Command>Stop</Command></Camera>", 1, false, false},
        {"<TextMsg><Text>x</Text></TextMsg>", 3, true, false},
        {"<TextMsg><Text>x</Text><Broadcast>TRUE</Broadcast></TextMsg>", 3, true, true},
        {"<TextMsg><Text>x</Text><Broadcast>1</Broadcast></TextMsg>", 3, true, true},
        {"<x:Poll xmlns:x=\"urn:x\"></x:Poll>", 6, false, false},
        {"", 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        const std::string document =
            std::string(CONF_MSG_ROOT_ "<Version>1.0.2</Version><MessageId>4</MessageId>") + c.body + "</ConfMsgMessage>";
        ZelSharedPtr* received = ZelCsConfMsgConstructFromXml(document.data(), (uint32_t)document.size());
        ASSERT_NE(nullptr, received);
        EXPECT_EQ(c.type, ZelCsConfMsgGetType(received));
        const ZelString* text = nullptr;
        ZelBool broadcast = ZEL_TRUE;
        EXPECT_EQ(c.text, ZelCsConfMsgGetText(received, &text, &broadcast) != ZEL_FALSE);
        if (c.text)
            EXPECT_EQ(c.broadcast, broadcast != ZEL_FALSE);
        ZelXsdRootValueDestroy(received);
    }
    const char text[] = CONF_MSG_ROOT_ "</ConfMsgMessage>";
    EXPECT_EQ(nullptr, ZelCsConfMsgConstructFromXml(text, 0));
    EXPECT_EQ(nullptr, ZelCsConfMsgConstructFromXml(NULL, 5));
    EXPECT_EQ(nullptr, ZelCsConfMsgConstructFromXml("<ConfMsgMessage", 15));
    EXPECT_EQ(0u, ZelCsConfMsgGetType(NULL));
    ZelSharedPtr empty = {};
    EXPECT_EQ(0u, ZelCsConfMsgGetType(&empty));
}

/* A text message whose handle or content holds nothing is no text: false and no pointer, never a
   success with a NULL text for the caller to read. */
TEST(ZelCsConfMsg, ATextMessageWithoutItsBodyGivesNoText)
{
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    ZelString in;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&in, "x", allocator));
    ZelSharedPtr hollow = {}, empty = {};
    ASSERT_NE(nullptr, ZelCsConfMsgParserTextMsgTypeConstructWithString_(&hollow, &in, allocator));
    ASSERT_NE(nullptr, ZelCsConfMsgParserTextMsgTypeSetContent(&hollow, &empty));
    const ZelSharedPtr* bodies[] = {&empty, &hollow};
    for (const ZelSharedPtr* body : bodies)
    {
        SCOPED_TRACE(body == &empty ? "no value" : "no content");
        ZelSharedPtr choice = {}, message = {};
        ASSERT_NE(nullptr, ZelCsConfMsgParserMsgConstructTextMsg(&choice, body, allocator));
        ASSERT_NE(nullptr, ZelCsConfMsgParserMessageConstruct(&message, "1.0.2", 1, &choice, allocator));
        EXPECT_EQ(3u, ZelCsConfMsgGetType(&message));
        const ZelString* text = &in;
        ZelBool broadcast = ZEL_TRUE;
        EXPECT_FALSE(ZelCsConfMsgGetText(&message, &text, &broadcast));
        EXPECT_EQ(nullptr, text);
        ZelSharedPtrDestruct(&message);
        ZelSharedPtrDestruct(&choice);
    }
    ZelSharedPtrDestruct(&hollow);
    ZelStringDestruct(&in);
}

} // namespace QUILO_UNITY_ID
} // namespace
