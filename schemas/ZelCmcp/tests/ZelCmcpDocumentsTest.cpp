/*
 * Checks CMCP documents from text to value and back: which input is refused, what defaults a read
 * fills in, how long and short names are written, and what happens when allocations fail. Most
 * tests parse or build a value, write it and compare the text byte for byte, so the fixtures have
 * to match the writer's attribute order and escaping exactly. A small table of function pointers
 * lets commands, replies and packets share the same helpers. The last test walks the schema
 * descriptor tables instead and compares record counts. A global test environment starts the
 * module before the first test.
 */
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"

#include "schemas/ZelCmcp/tests/CmcpCommandBodyRead.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <stddef.h>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// These are macros rather than constants because the fixtures rely on the joining of adjacent
// string literals, as in "<packet" XMLNS_ " srcUri=...". XMLNS_ and P_ begin with a space, so they
// can follow an element name directly.
#define NS_ ZEL_CMCP_NAMESPACE
#define XMLNS_ " xmlns=\"" NS_ "\""
#define P_ " xmlns=\"https://quilo.example/ns/ZelProtocol.xsd\""
#define DIALOG_ "<dialogId" P_ "><local>1</local></dialogId>"

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

/* One document kind behind the same few operations. */
struct Kind_
{
    const char* root;
    // A null return means the document was refused; anything else has to go back through free of
    // the same kind.
    ZelSharedPtr* (*parse)(const void* data, size_t length, uint32_t flags, ZelAllocator* allocator);
    ZelBool (*write)(const ZelSharedPtr* value, uint32_t options, ZelString* output);
    void (*free)(ZelSharedPtr* result);
    ZelBool (*isCurrent)(const ZelSharedPtr* value);
};
const Kind_ kCommands = {"commands", ZelCmcpCommandsParse, ZelCmcpCommandsWriteDocument, ZelCmcpCommandsFree,
                         ZelCmcpCommandsIsCurrentVersion};
const Kind_ kReplies = {"replies", ZelCmcpRepliesParse, ZelCmcpRepliesWriteDocument, ZelCmcpRepliesFree,
                        ZelCmcpRepliesIsCurrentVersion};
const Kind_ kPacket = {"packet", ZelCmcpPacketParse, ZelCmcpPacketWriteDocument, ZelCmcpPacketFree,
                       ZelCmcpPacketIsCurrentVersion};

// GoogleTest calls SetUp once before the first test and TearDown once after the last. The fatal
// assertion matters: when the module does not start, the tests are not run against it.
struct ModuleStart_ : ::testing::Environment
{
    void SetUp() override { ASSERT_TRUE(ZelCmcpXsdInitialize()); }
    void TearDown() override { ZelCmcpXsdUninitialize(); }
};
// The registration happens while this variable is initialized, before main runs the tests.
// GoogleTest takes ownership of the environment, so it must not be deleted here.
const ::testing::Environment* const kModule = ::testing::AddGlobalTestEnvironment(new ModuleStart_);

std::string Write_(const Kind_& kind, const ZelSharedPtr* value, bool shortNames)
{
    // Option value 1 asks for short names and 0 for long ones, the same low-byte rule the element
    // writers follow.
    return TestWritten([&](ZelString* out) { return kind.write(value, shortNames ? 1u : 0u, out); });
}

/* A parse result freed at the end of the scope. */
struct Parsed_
{
    const Kind_& kind;
    ZelSharedPtr* value;
    // A refused document leaves value null instead of failing, so tests that expect acceptance
    // have to assert on it before they use it.
    Parsed_(const Kind_& k, const std::string& text) : kind(k), value(k.parse(text.data(), text.size(), 0, Default_()))
    {
    }
    ~Parsed_()
    {
        if (value != NULL)
            kind.free(value);
    }
};

// Wraps body in a single command after its dialogId. The attributes text must bring its own
// leading space and replaces the default completely, so a caller that passes atomic has to repeat
// version. The body is pasted in unchecked, which also lets a caller close the command and open a
// second one.
std::string Commands_(const std::string& body, const char* attributes = " version=\"5\"")
{
    return std::string("<commands") + XMLNS_ + attributes + "><from>alice</from><command>" DIALOG_ + body +
           "</command></commands>";
}

template <typename Body>
const Body* BodyOf_(const ZelSharedPtr* handle)
{
    // The cast is unchecked: Body has to be the record type this handle was built for, and a
    // handle without an object yields null.
    return static_cast<const Body*>(handle->object);
}

/* The packet holds its item list itself, optional, and so a word of its own after the allocator. */
static_assert(std::is_same_v<decltype(ZelCmcpPacketBody::presence), uint32_t> &&
              offsetof(ZelCmcpPacketBody, presence) > offsetof(ZelCmcpPacketBody, allocator) &&
              std::is_same_v<decltype(ZelCmcpPacketBody::items), ZelVector<ZelSharedPtr>>);

const ZelCmcpCommandsAttrsBody* CommandsAttrs_(const ZelSharedPtr* commands)
{
    // Takes two hops, from the handle to the commands body and from its attrs handle to the
    // attribute record. Neither hop tests for null, so this is meant for a value that has already
    // been accepted.
    return BodyOf_<ZelCmcpCommandsAttrsBody>(&BodyOf_<ZelCmcpCommandsBody>(commands)->attrs);
}

/* The reading rules, one document each: null where the document is refused, else what the
   value writes back with long names, or a check of its own. */
struct ReadCase_
{
    const char* name;
    const Kind_& kind;
    std::string text;
    // When this is false the loop stops after seeing a null result, so written and check have no
    // effect for the case.
    bool accepted;
    std::string written; /* empty: not compared */
    // An empty function means there is no check; the loop tests for that, as calling an empty
    // std::function would throw.
    std::function<void(const ZelSharedPtr*)> check;
};
const bool kRefused = false, kAccepted = true;

TEST(ZelCmcpDocuments, ReadsAsTheRulesOfTheProtocolSay)
{
    // Two cases share this result: mixed and purely short input must both come back with long
    // names. Their input has no atomic attribute, yet atomic="0" is expected, because reading
    // fills in the default and marks it present.
    const std::string joinWritten = Commands_("<conferenceJoin><conference>r</conference><meshId>m</meshId>"
                                              "<displayText>t</displayText></conferenceJoin>",
                                              " atomic=\"0\" version=\"5\"");
    // Mixes known items with a foreign element and repeats ack, so that order and duplicates can
    // both be checked. The text contains no ampersand, which is why the escaping below needs no
    // step for one.
    const std::string packet = "<packet" XMLNS_ " srcUri=\"a\" dstUri=\"b\" version=\"2\"><ack>4</ack><request "
                               "transactionId=\"7\">" +
                               Commands_("<left conf=\"c\" resource=\"r\"></left>") +
                               "</request><x:k xmlns:x=\"urn:x\" a=\"1\"></x:k><ack>5</ack></packet>";
    std::string escaped, overEscaped;
    // Replaces only the opening bracket and the quote, so <ack> becomes &lt;ack> and still counts
    // as a readable document.
    for (char c : packet)
        escaped += c == '<' ? std::string("&lt;") : c == '"' ? std::string("&quot;") : std::string(1, c);
    // Works on the text that is already escaped and replaces the closing bracket as well: &lt;ack>
    // becomes &lt;ack&gt;, a form the parser is expected to refuse.
    for (char c : escaped)
        overEscaped += c == '>' ? std::string("&gt;") : std::string(1, c);
    // Parsed ahead of the table because the escaped case computes its expected text from this
    // value while the table is being built. The assertion therefore has to come before the table
    // too.
    Parsed_ plain(kPacket, packet);
    ASSERT_NE(nullptr, plain.value);
    const ReadCase_ cases[] = {
        {"long and short names mixed",
         kCommands,
         Commands_("<cJoin><conference>r</conference><mid>m</mid><dt>t</dt></cJoin>"),
         kAccepted,
         joinWritten,
         {}},
        {"short names throughout",
         kCommands,
         Commands_("<cJoin><c>r</c><mid>m</mid><dt>t</dt></cJoin>"),
         kAccepted,
         joinWritten,
         {}},
        {"an unknown child before a required first child",
         kCommands,
         Commands_("<conferenceJoin><x></x><conference>r</conference></conferenceJoin>"),
         kRefused,
         "",
         {}},
        {"an unknown child after the first keeps every later sibling", kCommands,
         Commands_(
             "<conferenceJoin><conference>r</conference><x a=\"&quot;&apos;\">1 &lt; 2</x><meshId>m</meshId>"
             "</conferenceJoin>"),
         kAccepted,
         Commands_(
             "<conferenceJoin><conference>r</conference><x a=\"&quot;&apos;\">1 &lt; 2</x><meshId>m</meshId>"
             "</conferenceJoin>",
             " atomic=\"0\" version=\"5\""),
         [](const ZelSharedPtr* v)
         {
             // The path runs from the commands handle through its content part to the vector of
             // commands; begin is the first and, for this text, the only entry.
             const ZelSharedPtr* command =
                 BodyOf_<ZelCmcpCommandsContentBody>(&BodyOf_<ZelCmcpCommandsBody>(v)->content)->command.begin;
             const ZelSharedPtr* body = &BodyOf_<ZelCmcpCommandBody>(command)->content;
             // The kind has to be confirmed before value.conferenceJoin is touched, as the
             // alternatives share one union and the member read must be the one that is set.
             ASSERT_EQ(9, ZelCmcpCommandContentGetKind(body)); /* conferenceJoin */
             const ZelSharedPtr* join = &BodyOf_<ZelCmcpCommandContentBody>(body)->value.conferenceJoin;
             // Two entries are expected although only x is unknown. Once an unknown child has
             // appeared, the known meshId after it is also kept as text, which is how both are
             // written back in their original order.
             EXPECT_EQ(2u, ZelVectorSize(&BodyOf_<ZelCmcpConferenceJoinContentBody>(
                                             &BodyOf_<ZelCmcpConferenceJoinBody>(join)->content)
                                             ->unparsed));
         }},
        {"a command whose first child is not its dialog",
         kCommands,
         "<commands" XMLNS_ " version=\"5\"><from>a</from><command><left conf=\"c\" resource=\"r\"></left>"
         "</command></commands>",
         kRefused,
         "",
         {}},
        {"a root of another name",
         kCommands,
         "<replies" XMLNS_ " version=\"5\"><from>a</from></replies>",
         kRefused,
         "",
         {}},
        {"packet items in document order", kPacket, packet, kAccepted, "",
         [](const ZelSharedPtr* v)
         {
             // Bit 0 of presence tells whether the packet has an item list at all, so it is tested
             // before the list is walked.
             ASSERT_NE(0u, BodyOf_<ZelCmcpPacketBody>(v)->presence & 1u);
             const ZelVector<ZelSharedPtr>* items = &BodyOf_<ZelCmcpPacketBody>(v)->items;
             std::vector<int32_t> kinds;
             for (const ZelSharedPtr* item = items->begin; item != items->end; ++item)
                 kinds.push_back(ZelCmcpPacketContentChoiceGetKind(item));
             // The two acks stay separate entries at the front and the back; grouping items by
             // kind would give a different sequence.
             EXPECT_EQ((std::vector<int32_t>{3, 1, 4, 3}), kinds); /* ack, request, unparsed, ack */
         }},
        {"commands without atomic read 0, present", kCommands,
         Commands_("<conferenceAccept></conferenceAccept>"), kAccepted, "",
         [](const ZelSharedPtr* v)
         {
             EXPECT_EQ(0u, CommandsAttrs_(v)->atomic);
             // The presence bit is set even though the text had no atomic attribute. A default
             // filled in by reading is thus treated like a value that was given, and it is written
             // out again.
             EXPECT_NE(0u, CommandsAttrs_(v)->presence & 1u);
         }},
        /* Read without validation, the missing commands are built as an empty element would read:
           written, they read back the same. */
        {"a request without its commands holds them with their defaults",
         kPacket,
         "<packet" XMLNS_ " srcUri=\"a\" dstUri=\"b\" version=\"0\"><request transactionId=\"1\">x</request>"
         "</packet>",
         kAccepted,
         "<packet" XMLNS_ " srcUri=\"a\" dstUri=\"b\" version=\"0\"><request transactionId=\"1\">"
         "<commands atomic=\"0\" version=\"0\"><from></from></commands></request></packet>",
         {}},
        {"atomic 2 reads as code 2", kCommands,
         Commands_("<conferenceAccept></conferenceAccept>", " atomic=\"2\" version=\"5\""), kAccepted, "",
         [](const ZelSharedPtr* v) { EXPECT_EQ(2u, CommandsAttrs_(v)->atomic); }},
        {"a packet without items has no item list, and writes none", kPacket,
         "<packet" XMLNS_ " srcUri=\"a\" dstUri=\"b\" version=\"2\"></packet>", kAccepted,
         "<packet" XMLNS_ " srcUri=\"a\" dstUri=\"b\" version=\"2\"></packet>",
         [](const ZelSharedPtr* v)
         {
             // A list that is absent is different from one that is empty, and the clone below must
             // keep that difference.
             EXPECT_EQ(0u, BodyOf_<ZelCmcpPacketBody>(v)->presence & 1u);
             ZelSharedPtr copy = {};
             ASSERT_NE(nullptr, ZelCmcpPacketClone(&copy, v));
             EXPECT_EQ(0u, BodyOf_<ZelCmcpPacketBody>(&copy)->presence & 1u);
             // The clone is a handle of its own beside the parsed value, which Parsed_ frees, so
             // it has to be released here.
             ZelSharedPtrDestruct(&copy);
         }},
        {"an escaped document", kPacket, escaped, kAccepted, Write_(kPacket, plain.value, false), {}},
        {"an escaped document with \">\" escaped too", kPacket, overEscaped, kRefused, "", {}},
        {"version 4 parses and is not current", kCommands,
         Commands_("<conferenceAccept></conferenceAccept>", " version=\"4\""), kAccepted, "",
         [](const ZelSharedPtr* v) { EXPECT_FALSE(ZelCmcpCommandsIsCurrentVersion(v)); }},
        {"version 5 is current", kReplies,
         "<replies" XMLNS_
         " version=\"5\"><from>c</from><verMis id=\"CMCP\" currentVersion=\"5\"></verMis></replies>",
         kAccepted,
         "<replies" XMLNS_ " version=\"5\"><from>c</from><versionMismatch id=\"CMCP\" currentVersion=\"5\">"
         "</versionMismatch></replies>",
         [](const ZelSharedPtr* v) { EXPECT_TRUE(ZelCmcpRepliesIsCurrentVersion(v)); }},
        {"the header's isFocus is neither kept nor written",
         kCommands,
         "<commands" XMLNS_ " version=\"5\"><from>alice</from><command isFocus=\"true\">" DIALOG_
         "<conferenceAccept></conferenceAccept></command></commands>",
         kAccepted,
         Commands_("<conferenceAccept></conferenceAccept>", " atomic=\"0\" version=\"5\""),
         {}},
    };
    for (const ReadCase_& c : cases)
    {
        // The case name is added to any failure message inside the loop, including those raised by
        // the check functions.
        SCOPED_TRACE(c.name);
        Parsed_ parsed(c.kind, c.text);
        if (!c.accepted)
        {
            EXPECT_EQ(nullptr, parsed.value) << c.text;
            continue;
        }
        ASSERT_NE(nullptr, parsed.value) << c.text;
        // Compared with long names whatever the input used, so a case written with short names
        // also proves the mapping between the two.
        if (!c.written.empty())
        {
            EXPECT_EQ(c.written, Write_(c.kind, parsed.value, false));
        }
        if (c.check)
            c.check(parsed.value);
    }
}

TEST(ZelCmcpDocuments, ValidatesOnlyWhenAskedAndFailsOnlyWhenStrict)
{
    // The version is deliberately not a number, which gives validation something to object to
    // while the document stays well formed.
    const std::string text = Commands_("<conferenceLeave><conference>r</conference><reason>soon</reason>"
                                       "</conferenceLeave>",
                                       " version=\"five\"");
    // Each pair holds the parser flags and whether a value is expected. Only validation together
    // with strictness refuses the text; validation alone still returns a value, and so does
    // reading without any check.
    const std::pair<uint32_t, bool> cases[] = {
        {0, true},
        {ZEL_XSD_PARSER_FLAG_VALIDATE, true},
        {ZEL_XSD_PARSER_FLAG_VALIDATE | ZEL_XSD_PARSER_FLAG_STRICT, false},
        {ZEL_XSD_PARSER_FLAG_UNORDERED, true},
    };
    for (const auto& c : cases)
    {
        ZelSharedPtr* value = ZelCmcpCommandsParse(text.data(), text.size(), c.first, Default_());
        // The flags are printed on a mismatch because every round parses the same text and only
        // they tell the rounds apart.
        EXPECT_EQ(c.second, value != NULL) << "flags " << c.first;
        if (value != NULL)
            ZelCmcpCommandsFree(value);
    }
    /* Out of order, children are taken only when sequences are read as all-groups. */
    const std::string unordered = Commands_("<conferenceLeave><reason>3</reason><conference>r</conference>"
                                            "</conferenceLeave>");
    // The same text is read twice, with reason ahead of conference. Without flags the wrong order
    // is refused, so strict is expected to be null and only loose needs freeing at the end.
    ZelSharedPtr* strict = ZelCmcpCommandsParseCStr(unordered.c_str(), 0, Default_());
    ZelSharedPtr* loose = ZelCmcpCommandsParseCStr(unordered.c_str(), ZEL_XSD_PARSER_FLAG_UNORDERED, Default_());
    EXPECT_EQ(nullptr, strict);
    ASSERT_NE(nullptr, loose);
    // Accepting another order does not preserve it: the writer puts conference back in front of
    // reason.
    EXPECT_NE(std::string::npos, Write_(kCommands, loose, false).find("<conference>r</conference><reason>3</reason>"));
    ZelCmcpCommandsFree(loose);
}

TEST(ZelCmcpDocuments, NamesResultCodesAndChoiceKinds)
{
    // The last three codes are not in the table. 406 lies in the gap between 405 and 407, 0 lies
    // below every entry and 999 above them.
    const std::pair<uint32_t, const char*> codes[] = {
        {200, "OK"}, {402, "Protocol violation"}, {405, "Dialog terminating"}, {407, "Invalid state"},
        {472, "Unknown resource"}, {504, "No cryptographic support"}, {561, "Conference locked"},
        {406, "Unknown error"}, {0, "Unknown error"}, {999, "Unknown error"},
    };
    for (const auto& c : codes)
        EXPECT_STREQ(c.second, ZelCmcpResultCodeToString(c.first)) << c.first;
    EXPECT_STREQ("conferenceCreate", ZelCmcpCommandContentGetKindName(1));
    EXPECT_STREQ("genericCommand", ZelCmcpCommandContentGetKindName(19));
    EXPECT_STREQ("unparsed", ZelCmcpCommandContentGetKindName(20));
    // Tries a number below the kinds, one above them and a negative one. 21 is just past the 20
    // kinds of command content; the other choices have fewer, so 21 is swapped for a number beyond
    // their own range, such as 5 for the packet, whose last kind is 4.
    for (int32_t unknown : {0, 21, -1})
    {
        EXPECT_STREQ("Unknown enum", ZelCmcpCommandContentGetKindName(unknown));
        EXPECT_STREQ("Unknown enum", ZelCmcpPacketContentChoiceGetKindName(unknown == 21 ? 5 : unknown));
        EXPECT_STREQ("Unknown enum", ZelCmcpRepliesContentChoiceGetKindName(unknown == 21 ? 3 : unknown));
        EXPECT_STREQ("Unknown enum", ZelCmcpReplyContentChoiceGetKindName(unknown == 21 ? 4 : unknown));
    }
    EXPECT_STREQ("ack", ZelCmcpPacketContentChoiceGetKindName(3));
    EXPECT_STREQ("versionMismatch", ZelCmcpRepliesContentChoiceGetKindName(2));
    EXPECT_STREQ("conferenceCreateAck", ZelCmcpReplyContentChoiceGetKindName(2));
    EXPECT_EQ(5u, ZelCmcpCommandsGetCurrentVersion());
    EXPECT_EQ(5u, ZelCmcpPacketGetCurrentVersion());
    EXPECT_EQ(5u, ZelCmcpRepliesGetCurrentVersion());
    // The enumeration converters answer an unknown number with "ERROR!", unlike the kind names
    // with "Unknown enum" and the result codes with "Unknown error". For the self view policy 2 is
    // still a name and 3 is not.
    EXPECT_STREQ("ERROR!", ZelCmcpSelfViewPolicyGetName(3));
    EXPECT_STREQ("Show Self If No Other", ZelCmcpSelfViewPolicyGetName(2));
    EXPECT_STREQ("ERROR!", ZelCmcpDynamicViewPolicyGetName(2));
    EXPECT_STREQ("ERROR!", ZelCmcpDynamicAudioStreamSelectionPolicyGetName(1));
    EXPECT_STREQ("ERROR!", ZelCmcpCommandsAttrsAtomicGetName(4));
}

/* Every command body, a kept body, and answers with both acknowledgements, an error text and a
   version mismatch, as the writer gives them with long names. */
const char* const kBodies[] = {
    "<conferenceCreate><name>Weekly</name><id>c-1</id><user conf=\"c-1\" resource=\"r1\" id=\"ann\"></user>"
    "</conferenceCreate>",
    "<conferenceModify><id>c-1</id><name>W2</name></conferenceModify>",
    "<conferenceDestroy><id>c-1</id></conferenceDestroy>",
    "<mesh><source><conf>a</conf><node>na</node></source><dest><conf>b</conf><node>nb</node></dest>"
    "<meshId>m-9</meshId></mesh>",
    "<unmesh><source><conf>a</conf><node>na</node></source><dest><conf>b</conf><node>nb</node></dest>"
    "<meshId>m-9</meshId></unmesh>",
    "<addUsers><user conf=\"c-1\" resource=\"r1\" id=\"ann\"></user></addUsers>",
    "<joined conf=\"c-1\" resource=\"r1\"></joined>",
    "<left conf=\"c-1\" resource=\"r1\"></left>",
    "<conferenceJoin gm=\"noGen\" hidden=\"true\"><conference>room</conference><meshId>m</meshId>"
    "<displayText>A &lt; B > C</displayText></conferenceJoin>",
    "<conferenceAccept></conferenceAccept>",
    "<conferenceReject></conferenceReject>",
    "<conferenceLeave><conference>room</conference><reason>903</reason></conferenceLeave>",
    "<conferenceUpdate recording=\"true\"></conferenceUpdate>",
    "<conferenceShow><sourceId>cam</sourceId><state>auto</state></conferenceShow>",
    "<conferenceShowSelected><video policy=\"Show Self If No Other\" dynamicViewPolicy=\"Show Even If Statically "
    "Viewed\"><generation id=\"0\" state=\"on\"></generation><generation id=\"95\" state=\"off\"></generation>"
    "<block id=\"p1\" on=\"true\"></block><block id=\"p2\" on=\"false\"></block></video><application></application>"
    "<audio><count>3</count><policy>loudestSpeaker</policy></audio></conferenceShowSelected>",
    "<subscribe suppressIfMatch=\"e&quot;1&amp;\"><resource>r1</resource><resource>r2</resource>"
    "<package>participant</package><duration>3600</duration></subscribe>",
    "<unsubscribe><resource>r1</resource><package>participant</package></unsubscribe>",
    "<notify><resource>r1</resource><package>participant</package><event><r:roster n=\"1\" xmlns:r=\"urn:r\">"
    "<r:p>a &amp; b</r:p></r:roster></event><eTag>dummyEtag</eTag></notify>",
    "<genericCommand protocol=\"chat\" source=\"s\" destination=\"d\"><content><g:m xmlns:g=\"urn:g\">hi</g:m>"
    "</content></genericCommand>",
    "<x:ext xmlns:x=\"urn:x\"><x:a>1</x:a></x:ext>",
};

// Puts each body into its own command, followed by responses that cover both acknowledgements, an
// error text, a foreign element and a version mismatch. The text is compared with the writer's
// output, so it keeps the writer's habits: atomic before version before from, and a closing
// bracket left unescaped in character data.
std::string FullPacket_()
{
    std::string commands;
    for (const char* body : kBodies)
        commands.append("<command>" DIALOG_).append(body).append("</command>");
    return "<packet" XMLNS_ " srcUri=\"sip:a\" dstUri=\"sip:b\" via=\"v\" version=\"2\">"
           "<request transactionId=\"1\"><commands atomic=\"2\" version=\"5\" from=\"alice@x\"><from>alice</from>" +
           commands +
           "</commands></request>"
           "<response transactionId=\"1\"><replies version=\"5\"><from>conf</from>"
           "<reply result=\"200\"><dialogId" P_ "><local>1</local><remote>2</remote></dialogId><duration>3600</duration>"
           "<subscribeAck><duration>3600</duration></subscribeAck></reply>"
           "<reply result=\"200\">" DIALOG_ "<conferenceCreateAck><conference>c-1</conference></conferenceCreateAck>"
           "</reply>"
           "<reply result=\"460\">" DIALOG_ "<errorInfo>no &lt;room> &amp; no &quot;c&quot;</errorInfo></reply>"
           "<reply result=\"500\">" DIALOG_ "<y:why xmlns:y=\"urn:y\"></y:why></reply>"
           "</replies></response>"
           "<response transactionId=\"2\"><replies version=\"5\"><from>conf</from>"
           "<versionMismatch id=\"CMCP\" currentVersion=\"5\"></versionMismatch></replies></response>"
           "<ack>1</ack></packet>";
}

TEST(ZelCmcpDocuments, PacketsRoundTripUnderEitherNameAndValidate)
{
    const std::string fixture = FullPacket_();
    Parsed_ parsed(kPacket, fixture);
    ASSERT_NE(nullptr, parsed.value);
    // Establishes that the fixture is already in the writer's own form; without that, the
    // comparisons with it in the loop would prove nothing.
    EXPECT_EQ(fixture, Write_(kPacket, parsed.value, false));
    for (bool shortNames : {false, true})
    {
        SCOPED_TRACE(shortNames ? "short names" : "long names");
        // Each round writes the value, reads that text and writes it twice more. The same naming
        // must reproduce the text exactly, and long names must reproduce the fixture, so a detail
        // lost by the short form would show up in the second comparison.
        std::string first = Write_(kPacket, parsed.value, shortNames);
        Parsed_ again(kPacket, first);
        ASSERT_NE(nullptr, again.value) << first;
        EXPECT_EQ(first, Write_(kPacket, again.value, shortNames));
        EXPECT_EQ(fixture, Write_(kPacket, again.value, false));
        // Short names are not part of the ordinary schema, so that form is validated against the
        // generated one.
        ExpectValidXml(first, shortNames ? QUILO_GENERATED_DIR "/schemas/ZelCmcp/ZelCmcp.short.xsd"
                                         : QUILO_SCHEMA_DIR "/ZelCmcp.xsd");
    }
    std::string shortText = Write_(kPacket, parsed.value, true);
    // The last fragment shows that short names belong to particular elements rather than to
    // spellings: the duration directly in the reply stays long, while the one inside subAck is
    // written as dur.
    for (const char* name : {"<cShowSel>", "<vid ", "<gen ", "<aud><ct>3</ct><pl>", "<sub ", "<rsrc>", "<dur>3600",
                             "<cUnsub>", "<noti>", "<evt>", "<et>", "<genc ", "<cnt>", "<subAck>",
                             "<confCreateAck><c>", "<verMis ", "<duration>3600</duration><subAck>"})
        EXPECT_NE(std::string::npos, shortText.find(name)) << name;
}

TEST(ZelCmcpDocuments, BuildsAndWritesTheFramingFromValues)
{
    // The handles start zeroed and are then filled from the innermost value outwards, because each
    // constructor takes parts that must already exist: dialog, header and body before the command,
    // the command before the list, the list before the commands.
    ZelSharedPtr dialog = {}, header = {}, leave = {}, body = {}, command = {}, commands = {}, request = {},
                 ack = {}, subAck = {}, payload = {}, reply = {}, mismatch = {}, choice = {}, replies = {},
                 response = {}, packet = {};
    ZelSharedPtr items[3] = {};
    ZelVector<ZelSharedPtr> commandList, replyList, itemList;
    // A vector has to be constructed with its allocator before the first push.
    ZelVectorConstructDefault(&commandList, Default_());
    ZelVectorConstructDefault(&replyList, Default_());
    ZelVectorConstructDefault(&itemList, Default_());
    ASSERT_NE(nullptr, ZelProtocolDialogIdConstruct(&dialog, 1, Default_()));
    ASSERT_NE(nullptr, ZelProtocolHeaderInfoConstruct(&header, &dialog, Default_()));
    ASSERT_NE(nullptr, ZelCmcpConferenceLeaveConstruct(&leave, "room", Default_()));
    ASSERT_NE(nullptr, ZelCmcpCommandContentConstructConferenceLeave(&body, &leave, Default_()));
    ASSERT_NE(nullptr, ZelCmcpCommandConstruct(&command, &header, &body, Default_()));
    ASSERT_TRUE(ZelVectorPushBack(&commandList, &command));
    // No atomic value is set here, and the expected text has no atomic attribute. The default seen
    // in the reading test comes from the parser, not from this constructor.
    ASSERT_NE(nullptr, ZelCmcpCommandsConstruct(&commands, "alice", &commandList, 5, Default_()));
    ASSERT_NE(nullptr, ZelCmcpCommandsSetAttrsFrom(&commands, "a@x"));
    ASSERT_NE(nullptr, ZelCmcpRequestConstruct(&request, &commands, 9, Default_()));
    ASSERT_NE(nullptr, ZelCmcpSubscribeAckConstruct(&subAck, 60, Default_()));
    ASSERT_NE(nullptr, ZelCmcpReplyContentChoiceConstructSubscribeAck(&payload, &subAck, Default_()));
    ASSERT_NE(nullptr, ZelCmcpReplyConstruct(&reply, &header, 200, Default_()));
    // The choice is set before the error text, yet the expected reply has errorInfo in front of
    // subAck. The writer follows the order of the schema, not the order of the setter calls.
    ASSERT_NE(nullptr, ZelCmcpReplySetChoice(&reply, &payload));
    ASSERT_NE(nullptr, ZelCmcpReplySetErrorInfo(&reply, "fine"));
    ASSERT_TRUE(ZelVectorPushBack(&replyList, &reply));
    ASSERT_NE(nullptr, ZelCmcpRepliesContentChoiceConstructReply(&choice, &replyList, Default_()));
    ASSERT_NE(nullptr, ZelCmcpRepliesConstruct(&replies, "conf", &choice, 5, Default_()));
    ASSERT_NE(nullptr, ZelCmcpResponseConstruct(&response, &replies, 9, Default_()));
    // The ack constructor takes its number by pointer, so it needs a named variable.
    const uint32_t acked = 9;
    ASSERT_NE(nullptr, ZelCmcpPacketContentChoiceConstructRequest(&items[0], &request, Default_()));
    ASSERT_NE(nullptr, ZelCmcpPacketContentChoiceConstructResponse(&items[1], &response, Default_()));
    ASSERT_NE(nullptr, ZelCmcpPacketContentChoiceConstructAck(&items[2], &acked, Default_()));
    for (const ZelSharedPtr& item : items)
        ASSERT_TRUE(ZelVectorPushBack(&itemList, &item));
    ASSERT_NE(nullptr, ZelCmcpPacketConstruct(&packet, "a", "b", 2, Default_()));
    // A new packet has no item list, and it is written as an element without children. The list,
    // and with it presence bit 0, only arrives with ZelCmcpPacketSetItems.
    EXPECT_EQ(0u, BodyOf_<ZelCmcpPacketBody>(&packet)->presence & 1u);
    EXPECT_EQ("<packet" XMLNS_ " srcUri=\"a\" dstUri=\"b\" version=\"2\"></packet>", Write_(kPacket, &packet, true));
    ASSERT_NE(nullptr, ZelCmcpPacketSetItems(&packet, &itemList));
    EXPECT_NE(0u, BodyOf_<ZelCmcpPacketBody>(&packet)->presence & 1u);
    const std::string expected =
        "<packet" XMLNS_ " srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"9\">"
        "<commands version=\"5\" from=\"a@x\"><from>alice</from><command>" DIALOG_
        "<cLeave><c>room</c></cLeave></command></commands></request><response transactionId=\"9\">"
        "<replies version=\"5\"><from>conf</from><reply result=\"200\">" DIALOG_
        "<errorInfo>fine</errorInfo><subAck><dur>60</dur></subAck></reply></replies></response><ack>9</ack></packet>";
    EXPECT_EQ(expected, Write_(kPacket, &packet, true));
    /* The commands alone, as the XMPP road carries them, and a packet element inside a CMCP parent. */
    EXPECT_EQ("<commands" XMLNS_ " version=\"5\" from=\"a@x\"><from>alice</from><command>" DIALOG_
              "<conferenceLeave><conference>room</conference></conferenceLeave></command></commands>",
              Write_(kCommands, &commands, false));
    // With the CMCP namespace already in scope the start tag must carry no xmlns. Finding the text
    // at position 0 shows that srcUri directly follows the element name.
    std::string inScope = TestWritten([&](ZelString* out) { return ZelCmcpPacketWriteElement(&packet, "", NS_, 0, out); });
    EXPECT_EQ(0u, inScope.find("<packet srcUri="));
    // Passing a handle to a constructor, a setter or a push does not relieve the test of its own
    // one, so all of them are destructed here, and the vectors after them.
    for (ZelSharedPtr* h : {&dialog, &header, &leave, &body, &command, &commands, &request, &ack, &subAck, &payload,
                            &reply, &mismatch, &choice, &replies, &response, &packet, &items[0], &items[1], &items[2]})
        ZelSharedPtrDestruct(h);
    ZelVectorDestruct(&commandList);
    ZelVectorDestruct(&replyList);
    ZelVectorDestruct(&itemList);
}

TEST(ZelCmcpDocuments, ParticleWritersChooseTheNameAndDeclareTheNamespaceWhereItStarts)
{
    ZelString room, kept;
    ZelVector<ZelString> keptList;
    ZelStringConstructDefault(&room, Default_());
    ZelStringConstructDefault(&kept, Default_());
    ZelVectorConstructDefault(&keptList, Default_());
    // The text holds both brackets because only one is escaped: a<b> is expected as a&lt;b>.
    ASSERT_TRUE(ZelStringAssignCStr(&room, "a<b>"));
    // Kept markup is written as it stands, without escaping. The same string is pushed twice so
    // that the list writers have to show they emit every entry, one directly after the other.
    ASSERT_TRUE(ZelStringAssignCStr(&kept, "<o:x xmlns:o=\"urn:o\"></o:x>"));
    ASSERT_TRUE(ZelVectorPushBack(&keptList, &kept));
    ASSERT_TRUE(ZelVectorPushBack(&keptList, &kept));
    const uint32_t count = 0, policy = 0, acked = 12;
    ZelSharedPtr request, subscribed, created;
    // A request built by default still writes its required parts: transactionId 0 and commands
    // with version 0 and an empty from.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpRequestConstructDefault(&request, Default_()));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpSubscribeAckConstructDefault(&subscribed, Default_()));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelCmcpConferenceCreateAckConstructWithConference(&created, "a<b>", Default_()));
    // Each case pairs a writer call with its exact output. The declaration appears whenever the
    // scope is anything but the CMCP namespace, be it empty, null or urn:other. Option 1 picks
    // short names, but localConferenceId and ack read the same under it, as they have none.
    const struct
    {
        std::function<ZelBool(ZelString*)> write;
        const char* written;
    } cases[] = {
        {[&](ZelString* o) { return ZelCmcpConferenceJoinContentWriteConference(&room, "", "", 0, o); },
         "<conference" XMLNS_ ">a&lt;b></conference>"},
        {[&](ZelString* o) { return ZelCmcpConferenceJoinContentWriteConference(&room, "", NS_, 1, o); },
         "<c>a&lt;b></c>"},
        {[&](ZelString* o) { return ZelCmcpConferenceJoinContentWriteLocalConferenceId(&room, "", NS_, 1, o); },
         "<localConferenceId>a&lt;b></localConferenceId>"},
        {[&](ZelString* o) { return ZelCmcpDynamicAudioContentWriteCount(&count, "", "urn:other", 1, o); },
         "<ct" XMLNS_ ">0</ct>"},
        {[&](ZelString* o) { return ZelCmcpDynamicAudioContentWritePolicy(&policy, "", NS_, 0, o); },
         "<policy>loudestSpeaker</policy>"},
        {[&](ZelString* o) { return ZelCmcpPacketContentWriteAck(&acked, "", NS_, 1, o); }, "<ack>12</ack>"},
        {[&](ZelString* o) { return ZelCmcpNotifyContentWriteEvent(&kept, "", NS_, 1, o); },
         "<evt><o:x xmlns:o=\"urn:o\"></o:x></evt>"},
        {[&](ZelString* o) { return ZelCmcpConferenceJoinContentWriteAny(&keptList, "", "", 0, o); },
         "<o:x xmlns:o=\"urn:o\"></o:x><o:x xmlns:o=\"urn:o\"></o:x>"},
        {[&](ZelString* o) { return ZelCmcpConferenceJoinContentDisplayTextSerialize(&room, "", NS_, 1, o); },
         "<dt>a&lt;b></dt>"},
        {[&](ZelString* o)
         { return ZelCmcpConferenceJoinContentDisplayTextSerialize(&room, "", "urn:other", 0, o); },
         "<displayText" XMLNS_ ">a&lt;b></displayText>"},
        {[&](ZelString* o) { return ZelCmcpConferenceJoinContentUnparsedSerialize(&keptList, "", NS_, 1, o); },
         "<o:x xmlns:o=\"urn:o\"></o:x><o:x xmlns:o=\"urn:o\"></o:x>"},
        {[&](ZelString* o) { return ZelCmcpCommandContentWriteAny(&kept, "", "", 0, o); },
         "<o:x xmlns:o=\"urn:o\"></o:x>"},
        {[&](ZelString* o) { return ZelCmcpRequestElementWrite(&request, "", 1, o); },
         "<request" XMLNS_ " transactionId=\"0\"><commands version=\"0\"><from></from></commands></request>"},
        {[&](ZelString* o) { return ZelCmcpRequestElementWrite(&request, NS_, 0, o); },
         "<request transactionId=\"0\"><commands version=\"0\"><from></from></commands></request>"},
        {[&](ZelString* o) { return ZelCmcpSubscribeAckElementWrite(&subscribed, "urn:other", 1, o); },
         "<subAck" XMLNS_ "><dur>0</dur></subAck>"},
        {[&](ZelString* o) { return ZelCmcpSubscribeAckElementWrite(&subscribed, NS_, 0, o); },
         "<subscribeAck><duration>0</duration></subscribeAck>"},
        {[&](ZelString* o) { return ZelCmcpConferenceCreateAckElementWrite(&created, NULL, 1, o); },
         "<confCreateAck" XMLNS_ "><c>a&lt;b></c></confCreateAck>"},
        {[&](ZelString* o) { return ZelCmcpConferenceCreateAckElementWrite(&created, NS_, 0, o); },
         "<conferenceCreateAck><conference>a&lt;b></conference></conferenceCreateAck>"},
    };
    // The lambdas hold references to the local strings, lists and handles, so they have to run
    // before the cleanup below.
    for (const auto& c : cases)
        EXPECT_EQ(c.written, TestWritten(c.write));
    for (ZelSharedPtr* h : {&request, &subscribed, &created})
        ZelSharedPtrDestruct(h);
    ZelVectorDestruct(&keptList);
    ZelStringDestruct(&kept);
    ZelStringDestruct(&room);
}

/* The selection policy has one value on the wire, whatever a record holds. */
TEST(ZelCmcpDocuments, DynamicAudioAlwaysWritesTheLoudestSpeakerPolicy)
{
    // 0 is the one number with a name; 1 and 7 have none, and a writer that looked up the stored
    // number would give a different text for them.
    for (uint32_t stored : {0u, 1u, 7u})
    {
        ZelSharedPtr audio;
        ASSERT_NE(nullptr, ZelCmcpDynamicAudioConstruct(&audio, 2, stored, Default_()));
        EXPECT_EQ("<audio><count>2</count><policy>loudestSpeaker</policy></audio>",
                  TestWritten([&](ZelString* o) { return ZelCmcpDynamicAudioWrite(&audio, "audio", "", "", NS_, 0, o); }))
            << stored;
        ZelSharedPtrDestruct(&audio);
    }
    EXPECT_EQ("<pl>loudestSpeaker</pl>",
              TestWritten([&](ZelString* o) { return ZelCmcpDynamicAudioPolicyElementWrite(NULL, NS_, 1, o); }));
    EXPECT_EQ("<policy" XMLNS_ ">loudestSpeaker</policy>",
              TestWritten([&](ZelString* o) { return ZelCmcpDynamicAudioPolicyElementWrite(NULL, "urn:other", 0, o); }));
}

/* The fuzz target's seeds are documents that parse, so that it starts from real ones: their first byte
   picks the kind as the target does, and a seed of one command body reads as that body. */
TEST(ZelCmcpDocuments, SeedsOfTheFuzzerParse)
{
    // The position in this array is the remainder of the seed's first byte divided by 3. A seed
    // that starts with the character '1', which is 49, has remainder 1 and means replies.
    // Reordering the entries would change the meaning of the stored seeds.
    const Kind_* const kinds[] = {&kCommands, &kReplies, &kPacket};
    const struct
    {
        const char* file;
        const Kind_* kind;
        int32_t body; /* the command's alternative; 0: not one body */
    } seeds[] = {
        {"commands.xml", &kCommands, 0},      {"replies.xml", &kReplies, 0},  {"mismatch.xml", &kReplies, 0},
        {"packet.xml", &kPacket, 0},          {"create.xml", &kCommands, 1},  {"mesh.xml", &kCommands, 4},
        {"addusers.xml", &kCommands, 6},      {"joined.xml", &kCommands, 7},  {"join.xml", &kCommands, 9},
        {"leave.xml", &kCommands, 12},        {"update.xml", &kCommands, 13}, {"show.xml", &kCommands, 14},
        {"showselected.xml", &kCommands, 15}, {"notify.xml", &kCommands, 18},
    };
    for (const auto& seed : seeds)
    {
        SCOPED_TRACE(seed.file);
        // Opened in binary so that the bytes arrive unaltered, the leading one that picks the kind
        // included.
        std::ifstream in(std::string(QUILO_SCHEMA_DIR "/tests/corpus/") + seed.file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string bytes = text.str();
        // A file that cannot be opened also ends up as empty text, so this catches a wrong path
        // and guards the access to the first byte below.
        ASSERT_FALSE(bytes.empty());
        // The cast to an unsigned byte keeps the remainder from turning negative where char is
        // signed.
        EXPECT_EQ(seed.kind, kinds[static_cast<uint8_t>(bytes[0]) % 3]);
        // The first byte only picks the kind and is not part of the document, so it is cut off
        // before parsing.
        Parsed_ parsed(*seed.kind, bytes.substr(1));
        EXPECT_NE(nullptr, parsed.value);
        if (seed.body != 0)
        {
            // Parses the document a second time through the helper, whose kind is 0 unless there
            // is exactly one command. A seed with two commands would therefore fail here.
            EXPECT_EQ(seed.body, CmcpCommandBodyRead(bytes.substr(1)).kind());
        }
    }
}

// Repeats reading and building with allocations that fail. The fixture stays short but reaches
// far: its commands text closes the first command after conferenceShowSelected and opens a second
// one around notify, and it adds a response, an ack and an unknown element.
TEST(ZelCmcpDocuments, LeavesNothingBehindWhenAnAllocationFailsWhileReading)
{
    /* Small, as the sweep parses it once per allocation. */
    const std::string fixture = std::string("<packet" XMLNS_ " srcUri=\"a\" dstUri=\"b\" version=\"2\"><request "
                                            "transactionId=\"1\">") +
                                Commands_(std::string(kBodies[14]) + "</command><command>" DIALOG_ + kBodies[17]) +
                                "</request><response transactionId=\"1\"><replies version=\"5\"><from>c</from>"
                                "<reply result=\"200\">" DIALOG_ "<subscribeAck><duration>1</duration></subscribeAck>"
                                "</reply></replies></response><ack>1</ack><k></k></packet>";
    {
        // Confirms with the ordinary allocator that the fixture is accepted. Otherwise every null
        // in the sweep could come from a refused document rather than from a failed allocation.
        Parsed_ parsed(kPacket, fixture);
        ASSERT_NE(nullptr, parsed.value);
    }
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelSharedPtr* value = ZelCmcpPacketParse(fixture.data(), fixture.size(), 0, allocator.get());
            // Null is the expected outcome of a failed allocation and is reported as false; there
            // is no value to free in that case.
            if (value == NULL)
                return false;
            ZelCmcpPacketFree(value);
            return true;
        },
        100);
    /* The framing built from values. */
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator) {
            ZelAllocator* a = allocator.get();
            // All handles are zeroed up front because the chain below stops at the first failure,
            // and the ones it never reached must still be recognizable as empty.
            ZelSharedPtr dialog = {}, header = {}, accept = {}, body = {}, command = {}, reply = {};
            bool ok = ZelProtocolDialogIdConstruct(&dialog, 1, a) != NULL &&
                      ZelProtocolHeaderInfoConstruct(&header, &dialog, a) != NULL &&
                      ZelCmcpConferenceAcceptConstruct(&accept, a) != NULL &&
                      ZelCmcpCommandContentConstructConferenceAccept(&body, &accept, a) != NULL &&
                      ZelCmcpCommandConstruct(&command, &header, &body, a) != NULL &&
                      ZelCmcpReplyConstruct(&reply, &header, 200, a) != NULL;
            // Whatever was built before the failure is released here. The test on object skips
            // handles that were never reached, and it relies on a failed constructor leaving its
            // own handle empty.
            for (ZelSharedPtr* h : {&dialog, &header, &accept, &body, &command, &reply})
                if (h->object != NULL)
                    ZelSharedPtrDestruct(h);
            return ok;
        },
        5);
}

/* Walks the tables from the packet root and counts the records of this vocabulary. */
struct Census_
{
    // The sets hold addresses, so a record reached by several paths counts once, while two records
    // with equal content count twice.
    std::set<const void*> types, attributeParticles, uses, groupParticles, choices, sequences, elements, anys, bases,
        enums;
    void Type(const ZelXsdComplexTypeDescriptor* t)
    {
        // Types of other namespaces are left out together with everything below them. Inserting
        // before descending also marks the type as visited, which ends the walk when a type
        // contains itself or is used by many elements.
        if (strcmp(t->ns, NS_) != 0 || !types.insert(t).second)
            return;
        if (t->attributes != NULL)
        {
            attributeParticles.insert(t->attributes);
            // The attribute set, like the model group further down, is reached through one more
            // pointer, hence the extra dereference.
            const ZelXsdAttributeSetDescriptor* set = *t->attributes->attributeSet;
            for (uint32_t i = 0; i < set->useCount; ++i)
            {
                uses.insert(set->uses[i]);
                Simple_(set->uses[i]->declaration->type);
            }
        }
        // The base is recorded but not walked; its own content is counted only if an element leads
        // to it.
        if (t->base != NULL)
            bases.insert(t->base);
        if (t->content != NULL)
            Particle(t->content);
    }
    void Simple_(const ZelXsdTypeReference* ref)
    {
        // The kind is tested first because simpleType is only meaningful for a simple type. Simple
        // types of other namespaces, such as the built-in ones, are not counted.
        if (ref->kind == ZEL_XSD_TYPE_SIMPLE && strcmp(ref->simpleType->ns, NS_) == 0)
            enums.insert(ref->simpleType);
    }
    // Keeps no visited check of its own: repeated particles are absorbed by the sets, and
    // recursion through nested elements ends in Type.
    void Particle(const ZelXsdParticleDescriptor* p)
    {
        switch (p->kind)
        {
        case ZEL_XSD_PARTICLE_ELEMENT:
            // The element counts even when its type belongs to another namespace; dialogId is such
            // a case, where only the inside is left out.
            elements.insert(p);
            if (p->element->type->kind == ZEL_XSD_TYPE_COMPLEX)
                Type(p->element->type->complexType);
            else
                Simple_(p->element->type);
            break;
        case ZEL_XSD_PARTICLE_ANY:
            anys.insert(p);
            break;
        case ZEL_XSD_PARTICLE_GROUP:
        {
            groupParticles.insert(p);
            const ZelXsdModelGroupDescriptor* g = *p->modelGroup;
            (g->kind == ZEL_XSD_GROUP_CHOICE ? choices : sequences).insert(g);
            for (uint32_t i = 0; i < g->particleCount; ++i)
                Particle(g->particles[i]);
            break;
        }
        default:
            // An unexpected kind is reported without stopping the walk, so the counts that follow
            // are still compared.
            ADD_FAILURE() << "particle kind " << p->kind;
        }
    }
};

TEST(ZelCmcpDocuments, TablesHoldTheCountsOfTheVocabulary)
{
    Census_ census;
    // One census serves all three roots, so a record that can be reached from more than one of
    // them is still counted once.
    ZelXsdRootCell* roots[] = {ZelCmcpCommandsGetRootDescriptor(), ZelCmcpRepliesGetRootDescriptor(),
                               ZelCmcpPacketGetRootDescriptor()};
    for (ZelXsdRootCell* root : roots)
    {
        EXPECT_EQ(1u, (*root)->minOccurs);
        EXPECT_EQ(1u, (*root)->maxOccurs);
        census.Particle(*root);
    }
    EXPECT_EQ(37u, census.types.size());
    // As many attribute particles as types means that each type has one of its own, since a type
    // adds at most one.
    EXPECT_EQ(37u, census.attributeParticles.size());
    EXPECT_EQ(41u, census.uses.size());
    // The 39 group particles match 4 choices plus 35 sequences, so no two particles share a model
    // group.
    EXPECT_EQ(39u, census.groupParticles.size());
    EXPECT_EQ(4u, census.choices.size());
    EXPECT_EQ(35u, census.sequences.size());
    EXPECT_EQ(89u, census.elements.size());
    EXPECT_EQ(35u, census.anys.size());
    EXPECT_EQ(2u, census.bases.size());
    EXPECT_EQ(7u, census.enums.size());
    /* Each enumeration is labelled with its type's name, its converter too. */
    for (const auto* e : census.enums)
    {
        const ZelXsdSimpleTypeDescriptor* type = static_cast<const ZelXsdSimpleTypeDescriptor*>(e);
        // 7 is the length of "ZelCmcp", so only the prefix of the type name is compared.
        EXPECT_EQ(0, strncmp(type->typeName, "ZelCmcp", 7)) << type->typeName;
        EXPECT_STREQ(type->typeName, type->converter->xmlTypeName);
    }
    size_t shortNamed = 0;
    // Adds 1 when the first character of the alternative name is not the terminator. An element
    // without a short name has an empty string here, not a null pointer, which the dereference
    // depends on.
    for (const void* p : census.elements)
        shortNamed += *static_cast<const ZelXsdParticleDescriptor*>(p)->element->alternativeName != '\0';
    // 46 of the 89 elements have a short name; the other 43 are written the same way under either
    // option.
    EXPECT_EQ(46u, shortNamed);
}

} // namespace QUILO_UNITY_ID
} // namespace
