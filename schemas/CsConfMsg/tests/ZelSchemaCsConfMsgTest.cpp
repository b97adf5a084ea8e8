/*
 * Tests the conference message schema in both directions: values are built or parsed, written back
 * as XML and compared with the expected text. The body of a message is a choice whose kind number
 * tells which alternative it holds, and foreign markup counts as an alternative of its own.
 * Messages share the choice they are given, so the tests also check that changing one handle
 * leaves the other as it was. Encode_ is the common end of these paths, and written text is often
 * parsed again to show that it is stable.
 */
#include "schemas/CsConfMsg/ZelSchemaCsConfMsg.h"

#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define ROOT_ "<ConfMsgMessage xmlns=\"" ZEL_CS_CONF_MSG_NS "\">"
const char* const kSchema = QUILO_SCHEMA_DIR "/CsConfMsg.xsd";

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

std::string Encode_(const ZelSharedPtr* message)
{
    return TestWritten([&](ZelString* out) { return ZelCsConfMsgParserMessageEncodeRoot(message, 0, out); });
}

// Root is null for a refused document and is otherwise destroyed with this object, so pointers
// obtained from getters must not outlive it.
struct Parsed_
{
    ZelSharedPtr* root = nullptr;
    explicit Parsed_(const std::string& text, ZelAllocator* allocator = Default_())
    {
        root = ZelCsConfMsgParserMessageCreateFromXml(text.data(), text.size(), allocator);
    }
    ~Parsed_()
    {
        if (root != nullptr)
            ZelXsdRootValueDestroy(root);
    }
};

// The fixed head uses the same form as the writer, so a body in that form makes the whole document
// comparable byte for byte.
std::string Document_(const std::string& body)
{
    return ROOT_ "<Version>1.0.2</Version><MessageId>3</MessageId>" + body + "</ConfMsgMessage>";
}

TEST(ZelSchemaCsConfMsg, MessageWithoutAlternativeWritesItsHeadAlone)
{
    ZelSharedPtr choice = {}, message = {};
    // A default choice selects nothing. The encoder must then stop after MessageId, without an
    // empty element in its place.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCsConfMsgParserMsgConstructDefault(&choice, Default_()));
    ASSERT_NE(nullptr, ZelCsConfMsgParserMessageConstruct(&message, "1.0.2", 7, &choice, Default_()));
    EXPECT_EQ(ROOT_ "<Version>1.0.2</Version><MessageId>7</MessageId></ConfMsgMessage>", Encode_(&message));
    ZelSharedPtrDestruct(&choice);
    ZelSharedPtrDestruct(&message);
}

TEST(ZelSchemaCsConfMsg, SelectingAnAlternativeReleasesTheOneBefore)
{
    ZelSharedPtr choice = {}, text = {}, message = {};
    ZelVector<ZelString> other;
    ZelVectorConstructDefault(&other, Default_());
    ZelString raw;
    ZelStringConstructCStr(&raw, "<x:a xmlns:x=\"urn:x\"></x:a>", Default_());
    // Other holds finished markup, which is written as it stands: the angle brackets appear
    // unescaped in the expected document, unlike the text of a TextMsg.
    ASSERT_TRUE(ZelVectorPushBack(&other, &raw));
    ASSERT_NE(nullptr, ZelCsConfMsgParserMsgConstructOther(&choice, &other, Default_()));
    ASSERT_NE(nullptr, ZelCsConfMsgParserMessageConstruct(&message, "1.0.2", 1, &choice, Default_()));
    EXPECT_EQ(ROOT_ "<Version>1.0.2</Version><MessageId>1</MessageId><x:a xmlns:x=\"urn:x\"></x:a></ConfMsgMessage>",
              Encode_(&message));
    ASSERT_NE(nullptr, ZelCsConfMsgParserTextMsgTypeConstructCStr(&text, "hi", Default_()));
    // The message still refers to this choice, so selecting the text has to separate the two
    // before the markup is dropped from this handle.
    ASSERT_NE(nullptr, ZelCsConfMsgParserMsgSetTextMsg(&choice, &text));
    // Kind 3 is the text message and kind 6 the foreign markup. A getter for an alternative that
    // is not selected gives null.
    EXPECT_EQ(3, ZelXsdGetValueKind(&choice));
    EXPECT_EQ(nullptr, ZelCsConfMsgParserMsgGetOther(&choice));
    /* The message shares the choice as it was. */
    EXPECT_EQ(6, ZelXsdGetValueKind(ZelCsConfMsgParserMessageGetMsg(&message)));
    for (ZelSharedPtr* h : {&choice, &text, &message})
        ZelSharedPtrDestruct(h);
    ZelVectorDestruct(&other);
    ZelStringDestruct(&raw);
}

TEST(ZelSchemaCsConfMsg, ReadsEveryKindAndWritesItBack)
{
    // Where the text changes on the way through, rewritten holds the changed part. 0x10 comes back
    // as 16, lower-case start becomes an empty Command while the Pan after it is kept, and in text
    // a quote is escaped but > is written plainly. In the last case the foreign element after
    // TextMsg leaves the kind at 3, since it extends the message and is not the choice.
    struct Case
    {
        const char* body;
        int32_t kind;
        const char* rewritten; /* "" when the document writes back as it came */
    } const cases[] = {
        {"<Camera><CameraId>c</CameraId><Command>Start</Command><Zoom>In</Zoom><Focus>Out</Focus>"
         "<Timeout>0x10</Timeout></Camera>",
         1, "<Timeout>16</Timeout>"},
        {"<Camera><CameraId>c</CameraId><Command>start</Command><Pan>Left</Pan></Camera>", 1,
         "<Command></Command><Pan>Left</Pan>"},
        {"<Visca><CameraId>c</CameraId><MsgType>Custom</MsgType><Msg>AQID</Msg></Visca>", 2, ""},
        {"<TextMsg><Text>a&lt;b&amp;\"c\"&gt;</Text><Broadcast>TRUE</Broadcast></TextMsg>", 3,
         "<Text>a&lt;b&amp;&quot;c&quot;></Text><Broadcast>true</Broadcast>"},
        {"<BlockMedia><Stream>Share</Stream><Block>true</Block></BlockMedia>", 4, ""},
        {"<MediaOff><Stream>Audio</Stream><Off>false</Off><Broadcast>false</Broadcast></MediaOff>", 5, ""},
        {"<x:Poll xmlns:x=\"urn:x\"><q>1</q></x:Poll>", 6, ""},
        {"<TextMsg><Text>t</Text><x:e xmlns:x=\"urn:x\"></x:e></TextMsg><x:f xmlns:x=\"urn:x\"></x:f>", 3, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        const std::string text = Document_(c.body);
        Parsed_ p(text);
        ASSERT_NE(nullptr, p.root);
        EXPECT_EQ(c.kind, ZelXsdGetValueKind(ZelCsConfMsgParserMessageGetMsg(p.root)));
        const std::string written = Encode_(p.root);
        if (*c.rewritten == '\0')
            EXPECT_EQ(text, written);
        else
            EXPECT_NE(std::string::npos, written.find(c.rewritten)) << written;
        // An unmatched enumeration is written as an empty element, so that one case skips the
        // schema check. The search is case-sensitive: bodies with Start are still checked.
        if (std::string(c.body).find("start") == std::string::npos)
            ExpectValidXml(written, kSchema);
        // A second round must change nothing more: 0x10 was written as 16, and 16 stays 16.
        Parsed_ again(written);
        ASSERT_NE(nullptr, again.root);
        EXPECT_EQ(written, Encode_(again.root));
    }
    Parsed_ p(Document_(cases[0].body));
    const ZelSharedPtr* camera = ZelCsConfMsgParserMsgGetCamera(ZelCsConfMsgParserMessageGetMsg(p.root));
    // Code 0 is a real value here, reached through a non-null pointer; an absent member such as
    // Pan is told apart by its null pointer alone.
    EXPECT_EQ(0u, *ZelCsConfMsgParserCameraMsgTypeGetZoom(camera));
    EXPECT_EQ(1u, *ZelCsConfMsgParserCameraMsgTypeGetFocus(camera));
    EXPECT_EQ(nullptr, ZelCsConfMsgParserCameraMsgTypeGetPan(camera));
}

TEST(ZelSchemaCsConfMsg, FailingAllocationsLeaveNothingBehind)
{
    const std::string text = Document_("<TextMsg><Text>hello</Text><Broadcast>true</Broadcast></TextMsg>"
                                       "<x:f xmlns:x=\"urn:x\"></x:f>");
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            Parsed_ p(text, allocator.get());
            // Comparing the full text catches a parse that succeeds but has silently lost a member
            // or the trailing extension.
            return p.root != nullptr && Encode_(p.root) == text;
        },
        10);
    SweepAllocationFailures(
        [](ZelTestAllocator& allocator) {
            // Zeroed so that the loop below can release all three, even when the first constructor
            // fails and the others never run.
            ZelSharedPtr body = {}, choice = {}, message = {};
            bool ok = ZelCsConfMsgParserTextMsgTypeConstructCStr(&body, "hello", allocator.get()) &&
                      ZelCsConfMsgParserTextMsgTypeSetBroadcast(&body, 1) &&
                      ZelCsConfMsgParserMsgConstructTextMsg(&choice, &body, allocator.get()) &&
                      ZelCsConfMsgParserMessageConstruct(&message, "1.0.2", 1, &choice, allocator.get());
            for (ZelSharedPtr* h : {&body, &choice, &message})
                ZelSharedPtrDestruct(h);
            return ok;
        },
        3);
}

} // namespace QUILO_UNITY_ID
} // namespace
