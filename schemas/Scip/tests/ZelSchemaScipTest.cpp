#include "schemas/Scip/ZelSchemaScip.h"
#include "schemas/Scip/ZelScipRecords.h"

#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "xml/ZelXmlModule.h"

#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

#define SCIP_ ZEL_SCIP_NAMESPACE
#define SCEL_ ZEL_SCEL_NAMESPACE
#define PROTOCOL_ ZEL_PROTOCOL_NAMESPACE

/* Contents whose members are all always there carry no presence word. */
template <typename Body>
constexpr bool kHasPresence_ = requires(Body b) { b.presence; };
static_assert(!kHasPresence_<ZelScipRepliesContentBody> && !kHasPresence_<ZelScipCommandsContentBody>);
static_assert(kHasPresence_<ZelScipReplyContentBody> && kHasPresence_<ZelScipResponseContentBody>);
/* The packet holds its item list itself, optional, and so a word of its own after the allocator. */
static_assert(kHasPresence_<ZelScipPacketBody> &&
              std::is_same_v<decltype(ZelScipPacketBody::presence), uint32_t> &&
              offsetof(ZelScipPacketBody, presence) > offsetof(ZelScipPacketBody, allocator) &&
              std::is_same_v<decltype(ZelScipPacketBody::content), ZelVector<ZelSharedPtr>>);
/* Choice kinds are unsigned codes. */
static_assert(std::is_same_v<decltype(ZelScipPacketContentBody::kind), uint32_t> &&
              std::is_same_v<decltype(ZelScipCommandContentBody::kind), uint32_t>);

const std::string kSchema = QUILO_SCHEMA_DIR "/Scip.xsd";
const std::string kShortSchema = QUILO_GENERATED_DIR "/schemas/Scip/Scip.short.xsd";

/* The short rendering imports the long schemas of the other vocabularies; short output also
   shortens their elements, so it is checked against a copy importing their short renderings. */
std::string ShortSchemaAllShort_()
{
    std::string text = e2e::ReadFile(kShortSchema);
    for (const char* name : {"Protocol", "Scel"})
    {
        std::string from = std::string("/schemas/") + name + "/" + name + ".xsd\"";
        std::string to = std::string(QUILO_GENERATED_DIR "/schemas/") + name + "/" + name + ".short.xsd\"";
        size_t at = text.find(from);
        if (at == std::string::npos)
            return "";
        size_t start = text.rfind('"', at) + 1;
        text.replace(start, at + from.size() - start, to);
    }
    return XmlLintTempFile(text, ".xsd");
}

struct Handle
{
    ZelSharedPtr h{};
    ~Handle() { ZelSharedPtrDestruct(&h); }
};

struct Handles
{
    ZelVector<ZelSharedPtr> v;
    Handles() { ZelVectorConstructN(&v, 0, (const ZelSharedPtr*)NULL, ZelAllocatorGetDefault()); }
    ~Handles() { ZelVectorDestruct(&v); }
    void Add(const ZelSharedPtr* h) { ASSERT_TRUE(ZelVectorPushBack(&v, h)); }
};

std::string PacketText_(const ZelSharedPtr* packet, bool shortNames)
{
    return TestWritten([&](ZelString* out) { return ZelScipPacketWrite(packet, shortNames ? ZEL_TRUE : ZEL_FALSE, out); });
}

class ZelSchemaScipTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelScipInitialize()); }
    void TearDown() override { ZelScipUninitialize(); }
    ZelAllocator* allocator = ZelAllocatorGetDefault();

    /* A packet holding one request whose one command carries the given message. */
    void BuildRequest_(Handle& packet, const ZelSharedPtr* choice)
    {
        Handle dialog, header, command, commands, request, item;
        ASSERT_NE(nullptr, ZelProtocolDialogIdConstruct(&dialog.h, 7, allocator));
        ASSERT_NE(nullptr, ZelProtocolHeaderInfoConstruct(&header.h, &dialog.h, allocator));
        ASSERT_NE(nullptr, ZelScipCommandConstruct(&command.h, allocator));
        ASSERT_NE(nullptr, ZelScipCommandSetHeaderInfo(&command.h, &header.h));
        ASSERT_NE(nullptr, ZelScipCommandSetContent(&command.h, choice));
        Handles list;
        list.Add(&command.h);
        ASSERT_NE(nullptr, ZelScipCommandsConstructCStr(&commands.h, "sip:a@x", &list.v, ZelScipGetVersion(), allocator));
        ASSERT_NE(nullptr, ZelScipRequestConstruct(&request.h, &commands.h, 42, allocator));
        ASSERT_NE(nullptr, ZelScipPacketContentConstructRequest(&item.h, &request.h, allocator));
        Handles items;
        items.Add(&item.h);
        ASSERT_NE(nullptr, ZelScipPacketConstructCStr(&packet.h, "src&1", "dst", 2, allocator));
        ASSERT_NE(nullptr, ZelScipPacketSetContent(&packet.h, &items.v));
    }

    /* A long-name request document validates and reads back as written, with the atomic default
       that the parser presets. */
    void ExpectValidAndReadBack_(const std::string& longText)
    {
        ExpectValidXml(longText, kSchema);
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(longText.c_str(), allocator);
        ASSERT_NE(nullptr, parsed);
        std::string withDefaults = longText;
        withDefaults.replace(withDefaults.find("<commands "), 10, "<commands atomic=\"0\" ");
        EXPECT_EQ(withDefaults, PacketText_(parsed, false));
        ZelScipPacketDelete(parsed);
    }

    /* Parses, writes back with the same names and checks both texts are the same. */
    void ExpectRoundTrip_(const std::string& document, bool shortNames)
    {
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
        ASSERT_NE(nullptr, parsed) << document;
        EXPECT_EQ(document, PacketText_(parsed, shortNames));
        ZelScipPacketDelete(parsed);
    }
};

TEST_F(ZelSchemaScipTest, RegisterRequestIsWrittenByteExactWithShortNames)
{
    Handle credentials, reg, choice, packet;
    ASSERT_NE(nullptr, ZelScipCredentialsConstruct(&credentials.h, allocator));
    ASSERT_NE(nullptr, ZelScipCredentialsSetType(&credentials.h, 1 /* accessToken */));
    ASSERT_NE(nullptr, ZelScipCredentialsSetKeyCStr(&credentials.h, "t\"<&>"));
    ASSERT_NE(nullptr, ZelScipRegisterConstruct(&reg.h, allocator));
    ASSERT_NE(nullptr, ZelScipRegisterSetCredentials(&reg.h, &credentials.h));
    ASSERT_NE(nullptr, ZelScipCommandContentConstructRegister(&choice.h, &reg.h, allocator));
    BuildRequest_(packet, &choice.h);
    ASSERT_NE(nullptr, ZelScipPacketSetViaCStr(&packet.h, "relay"));

    const std::string body = "<request transactionId=\"42\"><commands version=\"1\"><from>sip:a@x</from>"
                             "<command><dialogId xmlns=\"" PROTOCOL_ "\"><local>7</local></dialogId>";
    EXPECT_EQ("<packet xmlns=\"" SCIP_ "\" srcUri=\"src&amp;1\" dstUri=\"dst\" via=\"relay\" version=\"2\">" + body +
                  "<reg><cred type=\"accessToken\" key=\"t&quot;&lt;&amp;>\"></cred></reg></command></commands>"
                  "</request></packet>",
              PacketText_(&packet.h, true));
    std::string longText = PacketText_(&packet.h, false);
    EXPECT_NE(std::string::npos, longText.find("<register><credentials type=\"accessToken\""));
    ExpectValidAndReadBack_(longText);
}

/* Packet framing around one command or one reply, long names, with the defaults the parser presets. */
const std::string kPacketOpen = "<packet xmlns=\"" SCIP_ "\" srcUri=\"s\" dstUri=\"d\" version=\"2\">";
const std::string kDialog = "<dialogId xmlns=\"" PROTOCOL_ "\"><local>1</local></dialogId>";

std::string InCommand_(const std::string& message)
{
    return kPacketOpen + "<request transactionId=\"1\"><commands atomic=\"0\" version=\"1\"><from>f</from>"
           "<command>" + kDialog + message + "</command></commands></request></packet>";
}

std::string InReply_(const std::string& replyChildren)
{
    return kPacketOpen + "<response transactionId=\"1\"><replies version=\"1\" to=\"t\"><from>f</from>" +
           replyChildren + "</replies></response></packet>";
}

/* Every message kind, with its optional members, kept unknown children and text needing escapes. */
const std::string kMessages[] = {
    InCommand_("<sessionInitiate><displayText>a &amp; &lt;b> &quot;c&quot; 'd'</displayText>"
               "<conferenceList>c1</conferenceList><conferenceList>c2</conferenceList>"
               "<capabilities><bandwidth xmlns=\"" SCEL_ "\">100</bandwidth></capabilities>"
               "<identity><name xmlns=\"" PROTOCOL_ "\">n</name><version xmlns=\"" PROTOCOL_ "\">v</version></identity>"
               "<expires>30</expires><focusFlag>true</focusFlag><to>t</to><endpointId>e</endpointId>"
               "<o:x xmlns:o=\"urn:o\">k</o:x></sessionInitiate>"),
    InCommand_("<sessionAnswer><displayText>d</displayText><expires>0</expires><focusFlag>false</focusFlag>"
               "<endpointId>e</endpointId></sessionAnswer>"),
    InCommand_("<sessionAccept><endpointId>e</endpointId></sessionAccept>"),
    InCommand_("<sessionReject><o:r xmlns:o=\"urn:o\">1</o:r><o:r xmlns:o=\"urn:o\">2</o:r></sessionReject>"),
    InCommand_("<sessionTerminate><who>w</who><reason>404</reason></sessionTerminate>"),
    InCommand_("<sessionUpdate><capabilities></capabilities></sessionUpdate>"),
    InCommand_("<register><credentials type=\"refreshToken\" key=\"k\"></credentials></register>"),
    InCommand_("<unregister></unregister>"),
    InCommand_("<terminate><reason>3</reason></terminate>"),
    InCommand_("<subscribe suppressIfMatch=\"e1\"><resource>r1</resource><resource>r2</resource><package>p</package>"
               "<duration>60</duration><endpointId>e</endpointId></subscribe>"),
    InCommand_("<unsubscribe><resource>r</resource><package>p</package><o:u xmlns:o=\"urn:o\">u</o:u></unsubscribe>"),
    InCommand_("<notify><resource>r</resource><package>p</package><event><x:e xmlns:x=\"urn:x\">1</x:e></event>"
               "<eTag></eTag></notify>"),
    InCommand_("<genericCommand protocol=\"xmpp\"><content><m xmlns=\"urn:m\">hi</m></content></genericCommand>"),
    InCommand_("<o:custom xmlns:o=\"urn:o\">c</o:custom>"),
    InReply_("<reply result=\"200\">" + kDialog +
             "<errorInfo>e</errorInfo><duration>5</duration><registerAck><userId>u</userId><accessToken>a</accessToken>"
             "<refreshToken>r</refreshToken></registerAck></reply>"
             "<reply result=\"0\">" + kDialog + "<subscribeAck><duration>9</duration></subscribeAck></reply>"
             "<reply result=\"1\">" + kDialog + "<sessionUpdateAck><capabilities></capabilities>"
             "</sessionUpdateAck></reply>"),
    InReply_("<versionMismatch id=\"x\" currentVersion=\"1\"></versionMismatch>"),
    kPacketOpen + "<ack>17</ack><o:z xmlns:o=\"urn:o\">z</o:z></packet>",
};

TEST_F(ZelSchemaScipTest, EveryMessageKindValidatesAndWritesBackWithLongAndShortNames)
{
    std::string shortSchema = ShortSchemaAllShort_();
    ASSERT_FALSE(shortSchema.empty());
    for (const std::string& document : kMessages)
    {
        SCOPED_TRACE(document);
        ExpectValidXml(document, kSchema);
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
        ASSERT_NE(nullptr, parsed);
        EXPECT_EQ(document, PacketText_(parsed, false));
        std::string shortText = PacketText_(parsed, true);
        ZelScipPacketDelete(parsed);
        ExpectValidXml(shortText, shortSchema);
        ZelSharedPtr* again = ZelScipPacketParseCStrOnce(shortText.c_str(), allocator);
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(document, PacketText_(again, false));
        EXPECT_EQ(shortText, PacketText_(again, true));
        ZelScipPacketDelete(again);
    }
    unlink(shortSchema.c_str());
}

/* The items of a parsed packet, read from its record. */
const ZelVector<ZelSharedPtr>* Items_(const ZelSharedPtr* packet)
{
    const ZelScipPacketBody* body = ZelScipRecordOf<ZelScipPacketBody>(packet);
    return ZelScipRecordHas(body, 0) ? &body->content : NULL;
}

/* The commands of a parsed packet's first item when it is a request. */
const ZelSharedPtr* FirstCommands_(const ZelSharedPtr* packet)
{
    const ZelVector<ZelSharedPtr>* items = Items_(packet);
    const ZelScipPacketContentBody* item = items != NULL && ZelVectorSize(items) > 0
                                               ? ZelScipRecordOf<ZelScipPacketContentBody>(items->begin)
                                               : NULL;
    const ZelScipRequestContentBody* request =
        item != NULL && item->kind == 1
            ? ZelScipContentOf<ZelScipRequestContentBody, ZelScipRequestBody>(&item->value.request)
            : NULL;
    return request != NULL ? &request->commands : NULL;
}

/* The message of the only command of a parsed single-request packet. */
const ZelScipCommandContentBody* Message_(const ZelSharedPtr* packet)
{
    const ZelVector<ZelSharedPtr>* items = Items_(packet);
    if (items == NULL || ZelVectorSize(items) != 1)
        return NULL;
    const ZelScipCommandsContentBody* commands =
        ZelScipContentOf<ZelScipCommandsContentBody, ZelScipCommandsBody>(FirstCommands_(packet));
    if (commands == NULL || ZelVectorSize(&commands->command) != 1)
        return NULL;
    return ZelScipContentOf<ZelScipCommandContentBody, ZelScipCommandBody>(commands->command.begin);
}

/* A session command has no getters: its members are read from its content record. */
const ZelScipSessionInitiateContentBody* InitiateContent_(const ZelSharedPtr* initiate)
{
    return static_cast<const ZelScipSessionInitiateContentBody*>(
        static_cast<const ZelScipSessionInitiateBody*>(initiate->object)->content.object);
}

/* The kept children of a session command or an acknowledgement are its content's unparsed, apart from the
   unparsed attribute text of its attribute record. */
TEST_F(ZelSchemaScipTest, KeptChildrenAreTheContentsUnparsedBesideTheAttributeText)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    const std::string document =
        InCommand_("<sRej><o:x xmlns:o=\"urn:o\">1</o:x><o:y xmlns:o=\"urn:o\"/></sRej>");
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    const ZelScipCommandContentBody* message = Message_(parsed);
    ASSERT_NE(nullptr, message);
    ASSERT_EQ(4, message->kind);
    const ZelSharedPtr* reject = &message->value.sessionReject;
    const auto* body = static_cast<const ZelScipSessionRejectBody*>(reject->object);
    const auto* content = static_cast<const ZelScipSessionRejectContentBody*>(body->content.object);
    ASSERT_EQ(1u, content->presence);
    ASSERT_EQ(2u, ZelVectorSize(&content->unparsed));
    EXPECT_EQ("<o:x xmlns:o=\"urn:o\">1</o:x>", TestText(&content->unparsed.begin[0]));
    EXPECT_EQ(0u, static_cast<const ZelScipSessionRejectUnparsedBody*>(body->attributes.object)->presence);

    Handle copy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionRejectConstructCopy(&copy.h, reject));
    ASSERT_NE(nullptr, ZelScipSessionRejectSetUnparsed(&copy.h, "a=\"1\""));
    body = static_cast<const ZelScipSessionRejectBody*>(copy.h.object);
    const auto* attributes = static_cast<const ZelScipSessionRejectUnparsedBody*>(body->attributes.object);
    ASSERT_EQ(1u, attributes->presence);
    EXPECT_EQ("a=\"1\"", TestText(&attributes->unparsed));
    EXPECT_EQ(content, body->content.object);
    EXPECT_EQ(
        "<sRej unparsed=\"a=&quot;1&quot;\"><o:x xmlns:o=\"urn:o\">1</o:x><o:y "
        "xmlns:o=\"urn:o\"></o:y></sRej>",
        TestWritten(
            [&](ZelString* out)
            { return ZelScipSessionRejectSerialize(&copy.h, "sRej", "", "", ZEL_SCIP_NAMESPACE, 1, out); }));
    ZelScipPacketDelete(parsed);

    Handle ack;
    ZelVector<ZelString> texts;
    ZelVectorConstructN(&texts, 0, (const ZelString*)NULL, allocator);
    ZelString text;
    ZelStringConstructCStr(&text, "<k/>", allocator);
    ASSERT_TRUE(ZelVectorPushBack(&texts, &text));
    ZelStringDestruct(&text);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionUpdateAckConstructEmpty(&ack.h, allocator));
    ASSERT_NE(nullptr, ZelScipSessionUpdateAckSetUnparsedContent(&ack.h, &texts));
    ZelVectorDestruct(&texts);
    const auto* ackContent = static_cast<const ZelScipSessionUpdateAckContentBody*>(
        static_cast<const ZelScipSessionUpdateAckBody*>(ack.h.object)->content.object);
    ASSERT_EQ(2u, ackContent->presence);
    EXPECT_EQ("<k/>", TestText(ackContent->unparsed.begin));
}

/* The update acknowledgement's foreign children are set at the type or at its content part alike. */
TEST_F(ZelSchemaScipTest, AnUpdateAcknowledgementsForeignChildrenAreSetAtEitherLevel)
{
    using Set = std::function<ZelVector<ZelString>*(ZelSharedPtr*, const ZelVector<ZelString>*)>;
    const Set setters[] = {
        [](ZelSharedPtr* ack, const ZelVector<ZelString>* texts)
        { return ZelScipSessionUpdateAckSetAny(ack, texts); },
        [](ZelSharedPtr* ack, const ZelVector<ZelString>* texts)
        {
            return ZelScipSessionUpdateAckContentSetAny(
                &static_cast<ZelScipSessionUpdateAckBody*>(ack->object)->content, texts);
        },
    };
    for (const Set& set : setters)
    {
        Handle ack;
        ZelVector<ZelString> texts;
        ZelVectorConstructN(&texts, 0, (const ZelString*)NULL, allocator);
        ASSERT_TRUE(ZelVectorAppendCStr(&texts, "<o:k xmlns:o=\"urn:o\"/>", ZEL_FALSE));
        ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionUpdateAckConstructEmpty(&ack.h, allocator));
        const ZelVector<ZelString>* kept = set(&ack.h, &texts);
        ZelVectorDestruct(&texts);
        ASSERT_NE(nullptr, kept);
        EXPECT_TRUE(ZelScipRecordHas(
            ZelScipContentOf<ZelScipSessionUpdateAckContentBody, ZelScipSessionUpdateAckBody>(&ack.h), 1));
        EXPECT_EQ("<sUpdAck><o:k xmlns:o=\"urn:o\"/></sUpdAck>",
                  TestWritten(
                      [&](ZelString* out) {
                          return ZelScipSessionUpdateAckSerialize(&ack.h, "sUpdAck", "", "",
                                                                  ZEL_SCIP_NAMESPACE, 1, out);
                      }));
    }
}

TEST_F(ZelSchemaScipTest, ShortNamesPrefixesAndDefaultNamespacesReadAlike)
{
    const std::string canonical = InCommand_("<sessionInitiate><displayText>x</displayText><expires>3</expires>"
                                             "<endpointId>e</endpointId></sessionInitiate>");
    const std::string forms[] = {
        InCommand_("<sInit><dt>x</dt><expires>3</expires><epId>e</epId></sInit>"),
        "<s:packet xmlns:s=\"" SCIP_ "\" srcUri=\"s\" dstUri=\"d\" version=\"2\"><s:request transactionId=\"1\">"
        "<s:commands version=\"1\"><s:from>f</s:from><s:command><p:dialogId xmlns:p=\"" PROTOCOL_ "\"><p:local>1"
        "</p:local></p:dialogId><s:sInit><s:dt>x</s:dt><s:exp>3</s:exp><s:endpointId>e</s:endpointId></s:sInit>"
        "</s:command></s:commands></s:request></s:packet>",
    };
    for (const std::string& form : forms)
    {
        SCOPED_TRACE(form);
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(form.c_str(), allocator);
        ASSERT_NE(nullptr, parsed);
        const ZelScipCommandContentBody* message = Message_(parsed);
        ASSERT_NE(nullptr, message);
        EXPECT_EQ(1, message->kind);
        EXPECT_STREQ("sessionInitiate", ZelScipCommandContentGetKindName(message->kind));
        EXPECT_EQ(canonical, PacketText_(parsed, false));
        ZelScipPacketDelete(parsed);
    }
}

TEST_F(ZelSchemaScipTest, UnknownPacketItemsAreKeptOneEach)
{
    const std::string document = kPacketOpen + "<o:a xmlns:o=\"urn:o\">1</o:a><ack>4</ack><b>2</b></packet>";
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    const ZelVector<ZelSharedPtr>* items = Items_(parsed);
    ASSERT_NE(nullptr, items);
    ASSERT_EQ(3u, ZelVectorSize(items));
    EXPECT_EQ(4u, ZelScipPacketContentGetKind(&items->begin[0]));
    EXPECT_EQ(3u, ZelScipPacketContentGetKind(&items->begin[1]));
    EXPECT_EQ(4u, ZelScipRecordOf<ZelScipPacketContentBody>(&items->begin[1])->value.ack);
    EXPECT_EQ(4u, ZelScipPacketContentGetKind(&items->begin[2]));
    EXPECT_EQ("<o:a xmlns:o=\"urn:o\">1</o:a>",
              TestText(&ZelScipRecordOf<ZelScipPacketContentBody>(&items->begin[0])->value.unparsed));
    EXPECT_STREQ("unparsed", ZelScipPacketContentGetKindName(4));
    EXPECT_STREQ("Unknown enum", ZelScipPacketContentGetKindName(9));
    ZelScipPacketDelete(parsed);
}

/* Replies keep document order; an acknowledgement nobody knows is kept as its text, and a reply
   without one has no choice at all. */
TEST_F(ZelSchemaScipTest, RepliesInOrderWithUnknownAndMissingAcknowledgements)
{
    const std::string document =
        InReply_("<reply result=\"1\">" + kDialog + "<o:ack xmlns:o=\"urn:o\">a</o:ack></reply>"
                 "<reply result=\"2\">" + kDialog + "</reply>"
                 "<reply result=\"3\">" + kDialog + "<regAck><uid>u</uid></regAck></reply>");
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    const ZelVector<ZelSharedPtr>* items = Items_(parsed);
    ASSERT_NE(nullptr, items);
    ASSERT_EQ(1u, ZelVectorSize(items));
    const ZelScipPacketContentBody* item = ZelScipRecordOf<ZelScipPacketContentBody>(&items->begin[0]);
    ASSERT_EQ(2, item->kind);
    const ZelScipResponseContentBody* response =
        ZelScipContentOf<ZelScipResponseContentBody, ZelScipResponseBody>(&item->value.response);
    ASSERT_NE(nullptr, response);
    const ZelScipRepliesContentBody* replies =
        ZelScipContentOf<ZelScipRepliesContentBody, ZelScipRepliesBody>(&response->replies);
    ASSERT_NE(nullptr, replies);
    ASSERT_EQ(1u, ZelScipRepliesContentChoiceGetKind(&replies->choice));
    const ZelVector<ZelSharedPtr>* list =
        &ZelScipRecordOf<ZelScipRepliesContentChoiceBody>(&replies->choice)->value.reply;
    ASSERT_EQ(3u, ZelVectorSize(list));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(i + 1, *ZelScipReplyResultOf(&list->begin[i]));
    const ZelScipReplyContentBody* first =
        ZelScipContentOf<ZelScipReplyContentBody, ZelScipReplyBody>(&list->begin[0]);
    ASSERT_TRUE(ZelScipRecordHas(first, 2));
    EXPECT_EQ(4u, ZelScipReplyContentChoiceGetKind(&first->choice));
    EXPECT_EQ("<o:ack xmlns:o=\"urn:o\">a</o:ack>",
              TestText(&ZelScipRecordOf<ZelScipReplyContentChoiceBody>(&first->choice)->value.unparsed));
    EXPECT_FALSE(
        ZelScipRecordHas(ZelScipContentOf<ZelScipReplyContentBody, ZelScipReplyBody>(&list->begin[1]), 2));
    const ZelScipReplyContentBody* third =
        ZelScipContentOf<ZelScipReplyContentBody, ZelScipReplyBody>(&list->begin[2]);
    ASSERT_TRUE(ZelScipRecordHas(third, 2));
    EXPECT_EQ(2u, ZelScipReplyContentChoiceGetKind(&third->choice));
    EXPECT_FALSE(ZelScipRecordHas(
        ZelScipAttributesOf<ZelScipReplyAttributesBody, ZelScipReplyBody>(&list->begin[2]), 0));
    ZelScipPacketDelete(parsed);
}

/* A packet with nothing inside still keeps its attributes, the optional one included; an
   undeclared one is dropped. */
TEST_F(ZelSchemaScipTest, AnEmptyPacketKeepsItsAttributes)
{
    const std::string document = "<packet xmlns=\"" SCIP_ "\" srcUri=\"s\" dstUri=\"d\" via=\"v\" version=\"2\" x=\"1\"/>";
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    const ZelScipPacketAttributesBody* attrs =
        ZelScipAttributesOf<ZelScipPacketAttributesBody, ZelScipPacketBody>(parsed);
    ASSERT_NE(nullptr, attrs);
    EXPECT_EQ("s", TestText(&attrs->srcUri));
    EXPECT_EQ("d", TestText(&attrs->dstUri));
    ASSERT_TRUE(ZelScipRecordHas(attrs, 0));
    EXPECT_EQ("v", TestText(&attrs->via));
    EXPECT_EQ(2u, attrs->version);
    EXPECT_FALSE(ZelScipRecordHas(attrs, 1));
    ZelScipPacketDelete(parsed);
}

/* Bit 0 of the packet says whether it has an item list: a packet read or built without items
   has none, and keeps none through its copies and the copy that a change makes. */
TEST_F(ZelSchemaScipTest, APacketHasAnItemListOnlyWhenGivenOne)
{
    const std::string empty = kPacketOpen + "</packet>";
    const std::string withAck = kPacketOpen + "<ack>17</ack></packet>";
    struct Case
    {
        const char* name;
        std::function<ZelSharedPtr*(ZelSharedPtr* h)> build;
        bool items;
        std::string written;
    } cases[] = {
        {"read without items",
         [&](ZelSharedPtr*) { return ZelScipPacketParseCStrOnce(empty.c_str(), allocator); }, false, empty},
        {"read with an ack",
         [&](ZelSharedPtr*) { return ZelScipPacketParseCStrOnce(withAck.c_str(), allocator); }, true,
         withAck},
        {"built from its attributes",
         [&](ZelSharedPtr* h) { return ZelScipPacketConstructCStr(h, "s", "d", 2, allocator); }, false, ""},
        {"given an empty list",
         [&](ZelSharedPtr* h)
         {
             Handles none;
             return ZelScipPacketConstructCStr(h, "s", "d", 2, allocator) &&
                            ZelScipPacketSetContent(h, &none.v)
                        ? h
                        : NULL;
         },
         true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Handle built;
        ZelSharedPtr* packet = c.build(&built.h);
        ASSERT_NE(nullptr, packet);
        EXPECT_EQ(c.items, ZelScipRecordHas(ZelScipRecordOf<ZelScipPacketBody>(packet), 0));
        if (!c.written.empty())
            EXPECT_EQ(c.written, PacketText_(packet, false));
        Handle clone, shared;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelScipPacketConstructDeepCopy(&clone.h, packet));
        EXPECT_EQ(c.items, ZelScipRecordHas(ZelScipRecordOf<ZelScipPacketBody>(&clone.h), 0));
        ZelSharedPtrConstructCopy(&shared.h, packet);
        ASSERT_NE(nullptr, ZelScipPacketSetViaCStr(&shared.h, "v"));
        ASSERT_NE(packet->object, shared.h.object);
        EXPECT_EQ(c.items, ZelScipRecordHas(ZelScipRecordOf<ZelScipPacketBody>(&shared.h), 0));
        if (c.items)
            EXPECT_EQ(ZelVectorSize(Items_(packet)), ZelVectorSize(Items_(&shared.h)));
        if (packet != &built.h)
            ZelScipPacketDelete(packet);
    }
}

TEST_F(ZelSchemaScipTest, DefaultsAndOutOfListTextsOfAtomicAndCredentialType)
{
    struct Case
    {
        const char* commandsAttributes;
        const char* credentialsAttributes;
        uint32_t atomic;
        uint32_t type;
    } cases[] = {
        {"", "", 0, 0},
        {" atomic=\"2\"", " type=\"accessToken\"", 2, 1},
        {" atomic=\"7\"", " type=\"secret\"", 0, 0},
        {" atomic=\"\"", " type=\"\"", 0, 0},
    };
    for (const Case& c : cases)
    {
        std::string document = kPacketOpen + "<request transactionId=\"1\"><commands version=\"1\"" +
                               c.commandsAttributes + "><from>f</from><command>" + kDialog + "<register><credentials" +
                               c.credentialsAttributes + "></credentials></register></command></commands></request></packet>";
        SCOPED_TRACE(document);
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
        ASSERT_NE(nullptr, parsed);
        const ZelScipCommandsAttributesBody* commands =
            ZelScipAttributesOf<ZelScipCommandsAttributesBody, ZelScipCommandsBody>(FirstCommands_(parsed));
        ASSERT_TRUE(ZelScipRecordHas(commands, 0));
        EXPECT_EQ(c.atomic, commands->atomic);
        const ZelScipCommandContentBody* message = Message_(parsed);
        ASSERT_NE(nullptr, message);
        ASSERT_EQ(7, message->kind);
        const ZelScipRegisterContentBody* reg =
            ZelScipContentOf<ZelScipRegisterContentBody, ZelScipRegisterBody>(&message->value.register_);
        ASSERT_TRUE(ZelScipRecordHas(reg, 0));
        const ZelScipCredentialsAttrsBody* credentials =
            ZelScipAttributesOf<ZelScipCredentialsAttrsBody, ZelScipCredentialsBody>(&reg->credentials);
        ASSERT_TRUE(ZelScipRecordHas(credentials, 0));
        EXPECT_EQ(c.type, credentials->type);
        ZelScipPacketDelete(parsed);
    }
}

/* Unsigned texts are read with the base their prefix names, as the stack's peers may write them. */
TEST_F(ZelSchemaScipTest, TerminateReasonsReadInTheBaseTheirTextNames)
{
    const struct
    {
        const char* text;
        uint32_t reason;
    } cases[] = {{"901", 901}, {"0x385", 901}, {"01605", 901}, {"0", 0}};
    for (const auto& c : cases)
    {
        const std::string document = InCommand_(std::string("<term><reason>") + c.text + "</reason></term>");
        SCOPED_TRACE(document);
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
        ASSERT_NE(nullptr, parsed);
        const ZelScipCommandContentBody* message = Message_(parsed);
        ASSERT_NE(nullptr, message);
        ASSERT_EQ(9, message->kind);
        const ZelScipTerminateContentBody* terminate =
            ZelScipContentOf<ZelScipTerminateContentBody, ZelScipTerminateBody>(&message->value.terminate);
        ASSERT_NE(nullptr, terminate);
        EXPECT_EQ(c.reason, terminate->reason);
        ZelScipPacketDelete(parsed);
    }
}

TEST_F(ZelSchemaScipTest, FromAttributeAndChildStayApartAndUnparsedAndIsFocusAreNeverRead)
{
    std::string document = kPacketOpen + "<request transactionId=\"1\"><commands version=\"1\" to=\"t\" from=\"attr\">"
                           "<from>child</from><command isFocus=\"true\">" + kDialog + "<unregister unparsed=\"u\" other=\"o\"></unregister></command></commands>"
                           "</request></packet>";
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    const ZelSharedPtr* commands = FirstCommands_(parsed);
    const ZelScipCommandsContentBody* content =
        ZelScipContentOf<ZelScipCommandsContentBody, ZelScipCommandsBody>(commands);
    ASSERT_NE(nullptr, content);
    EXPECT_EQ("child", TestText(&content->fromElement));
    const ZelScipCommandsAttributesBody* attrs =
        ZelScipAttributesOf<ZelScipCommandsAttributesBody, ZelScipCommandsBody>(commands);
    ASSERT_TRUE(ZelScipRecordHas(attrs, 2));
    EXPECT_EQ("attr", TestText(&attrs->from));
    EXPECT_NE(std::string::npos,
              PacketText_(parsed, false).find("<commands atomic=\"0\" version=\"1\" to=\"t\" from=\"attr\"><from>child</from>"));
    EXPECT_NE(std::string::npos, PacketText_(parsed, false).find("<command>" + kDialog + "<unregister></unregister>"));
    ZelScipPacketDelete(parsed);

    /* Built by code: the from setter sets the attribute, the from-element setter the child. */
    Handle built;
    Handles none;
    ASSERT_NE(nullptr, ZelScipCommandsConstructCStr(&built.h, "child", &none.v, 1, allocator));
    ASSERT_NE(nullptr, ZelScipCommandsSetFromCStr(&built.h, "attr"));
    EXPECT_EQ("<commands version=\"1\" from=\"attr\"><from>child</from></commands>",
              TestWritten([&](ZelString* out) { return ZelScipCommandsSerialize(&built.h, "commands", "", "", SCIP_, 0, out); }));
    ASSERT_NE(nullptr, ZelScipCommandsSetFromElementCStr(&built.h, "other"));
    EXPECT_EQ("<commands version=\"1\" from=\"attr\"><from>other</from></commands>",
              TestWritten([&](ZelString* out) { return ZelScipCommandsSerialize(&built.h, "commands", "", "", SCIP_, 0, out); }));
}

TEST_F(ZelSchemaScipTest, ChildOutOfOrderFallsToTheWildcardWithWhatFollows)
{
    std::string document = InCommand_("<subscribe><resource>r1</resource><package>p</package><resource>r2</resource>"
                                      "<duration>5</duration></subscribe>");
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    const ZelScipCommandContentBody* message = Message_(parsed);
    ASSERT_NE(nullptr, message);
    ASSERT_EQ(10, message->kind);
    const ZelScipSubscribeContentBody* subscribe =
        ZelScipContentOf<ZelScipSubscribeContentBody, ZelScipSubscribeBody>(&message->value.subscribe);
    ASSERT_NE(nullptr, subscribe);
    ASSERT_EQ(1u, ZelVectorSize(&subscribe->resource));
    EXPECT_EQ(0u, subscribe->duration);
    ASSERT_TRUE(ZelScipRecordHas(subscribe, 1));
    const ZelVector<ZelString>* any = &subscribe->any;
    ASSERT_EQ(2u, ZelVectorSize(any));
    EXPECT_NE(std::string::npos, TestText(&any->begin[0]).find(">r2</resource>"));
    EXPECT_NE(std::string::npos, TestText(&any->begin[1]).find(">5</duration>"));
    ZelScipPacketDelete(parsed);
}

TEST_F(ZelSchemaScipTest, ParseEntriesRefuseAbsentInputAndVersionIsChecked)
{
    EXPECT_EQ(nullptr, ZelScipPacketParseCStrOnce(NULL, allocator));
    EXPECT_EQ(nullptr, ZelScipPacketParseCStr(NULL, 0, allocator));
    EXPECT_EQ(nullptr, ZelScipPacketParseCStrOnce("<packet/>", NULL));
    EXPECT_EQ(1u, ZelScipGetVersion());
    for (uint32_t version : {1u, 2u})
    {
        Handle packet;
        ASSERT_NE(nullptr, ZelScipPacketConstructCStr(&packet.h, "a", "b", version, allocator));
        EXPECT_EQ(version == 1, ZelScipPacketIsCurrentVersion(&packet.h) != 0);
        EXPECT_EQ("<packet xmlns=\"" SCIP_ "\" srcUri=\"a\" dstUri=\"b\" version=\"" + std::to_string(version) +
                      "\"></packet>",
                  PacketText_(&packet.h, true));
    }
}

/* The message inside the only command of a written single-request packet. */
std::string MessageText_(const std::string& packet)
{
    size_t start = packet.find("</dialogId>");
    size_t end = packet.find("</command>");
    if (start == std::string::npos || end == std::string::npos)
        return packet;
    start += strlen("</dialogId>");
    return packet.substr(start, end - start);
}

TEST_F(ZelSchemaScipTest, MessagesBuiltByCodeWriteTheirMembersInOrder)
{
    ZelAllocator* a = allocator;
    struct Case
    {
        const char* name;
        std::function<bool(ZelSharedPtr* choice)> build;
        const char* shortText;
        const char* longText;
    } cases[] = {
        {"initiate with display text only",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             return ZelScipSessionInitiateConstructCStr(&m.h, "x", a) &&
                    ZelScipCommandContentConstructSessionInitiate(c, &m.h, a);
         },
         "<sInit><dt>x</dt></sInit>", "<sessionInitiate><displayText>x</displayText></sessionInitiate>"},
        {"initiate with conference list, to and a kept attribute",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             ZelVector<ZelString> list;
             ZelVectorConstructN(&list, 0, (const ZelString*)NULL, a);
             bool ok = ZelVectorAppendCStr(&list, "c1", ZEL_FALSE) && ZelVectorAppendCStr(&list, "c2", ZEL_FALSE) &&
                       ZelScipSessionInitiateConstructCStr(&m.h, "", a) &&
                       ZelScipSessionInitiateSetConferenceList(&m.h, &list) &&
                       ZelScipSessionInitiateSetToCStr(&m.h, "t>'") &&
                       ZelScipSessionInitiateSetUnparsedCStr(&m.h, "a'b") &&
                       ZelScipCommandContentConstructSessionInitiate(c, &m.h, a);
             ZelVectorDestruct(&list);
             return ok;
         },
         "<sInit unparsed=\"a'b\"><dt></dt><conf>c1</conf><conf>c2</conf><to>t>'</to></sInit>",
         "<sessionInitiate unparsed=\"a'b\"><displayText></displayText><conferenceList>c1</conferenceList>"
         "<conferenceList>c2</conferenceList><to>t>'</to></sessionInitiate>"},
        {"accept without endpoint",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             return ZelScipSessionAcceptConstructDefault(&m.h, a) && ZelScipCommandContentConstructSessionAccept(c, &m.h, a);
         },
         "<sAcc></sAcc>", "<sessionAccept></sessionAccept>"},
        {"default terminate keeps its reason",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             return ZelScipTerminateConstruct(&m.h, 0, a) && ZelScipCommandContentConstructTerminate(c, &m.h, a);
         },
         "<term><reason>0</reason></term>", "<terminate><reason>0</reason></terminate>"},
        {"subscribe with two resources and no endpoint",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             ZelVector<ZelString> list;
             ZelVectorConstructN(&list, 0, (const ZelString*)NULL, a);
             bool ok = ZelVectorAppendCStr(&list, "r2", ZEL_FALSE) && ZelVectorAppendCStr(&list, "r1", ZEL_FALSE) &&
                       ZelScipSubscribeConstructCStr(&m.h, &list, "p", 60, a) &&
                       ZelScipSubscribeSetSuppressIfMatchCStr(&m.h, "") && ZelScipCommandContentConstructSubscribe(c, &m.h, a);
             ZelVectorDestruct(&list);
             return ok;
         },
         "<sub suppressIfMatch=\"\"><rsrc>r2</rsrc><rsrc>r1</rsrc><pkg>p</pkg><dur>60</dur></sub>",
         "<subscribe suppressIfMatch=\"\"><resource>r2</resource><resource>r1</resource><package>p</package>"
         "<duration>60</duration></subscribe>"},
        {"unsubscribe keeps the long endpoint name and its raw children last",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             ZelVector<ZelString> list, any;
             ZelVectorConstructN(&list, 0, (const ZelString*)NULL, a);
             ZelVectorConstructN(&any, 0, (const ZelString*)NULL, a);
             bool ok = ZelVectorAppendCStr(&list, "r", ZEL_FALSE) && ZelVectorAppendCStr(&any, "<o:x xmlns:o=\"urn:o\"/>", ZEL_FALSE) &&
                       ZelScipUnsubscribeConstructCStr(&m.h, &list, "p", a) &&
                       ZelSharedPtr_ZelScipUnsubscribeSetEndpointIdCStr(&m.h, "e") &&
                       ZelSharedPtr_ZelScipUnsubscribeSetAny(&m.h, &any) &&
                       ZelScipCommandContentConstructUnsubscribe(c, &m.h, a);
             ZelVectorDestruct(&any);
             ZelVectorDestruct(&list);
             return ok;
         },
         "<unsub><rsrc>r</rsrc><pkg>p</pkg><endpointId>e</endpointId><o:x xmlns:o=\"urn:o\"/></unsub>",
         "<unsubscribe><resource>r</resource><package>p</package><endpointId>e</endpointId>"
         "<o:x xmlns:o=\"urn:o\"/></unsubscribe>"},
        {"notify keeps the event raw and escapes the rest",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             return ZelScipNotifyConstructCStr(&m.h, "a&b", "<p>", "<e x=\"1\">&amp;</e>", "", a) &&
                    ZelScipCommandContentConstructNotify(c, &m.h, a);
         },
         "<noti><rsrc>a&amp;b</rsrc><pkg>&lt;p></pkg><evt><e x=\"1\">&amp;</e></evt><et></et></noti>",
         "<notify><resource>a&amp;b</resource><package>&lt;p></package><event><e x=\"1\">&amp;</e></event>"
         "<eTag></eTag></notify>"},
        {"generic command with empty protocol and raw content",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             return ZelScipGenericCommandConstructCStr(&m.h, "<m>1 < 2</m>", "", a) &&
                    ZelScipCommandContentConstructGenericCommand(c, &m.h, a);
         },
         "<genCmd protocol=\"\"><cnt><m>1 < 2</m></cnt></genCmd>",
         "<genericCommand protocol=\"\"><content><m>1 < 2</m></content></genericCommand>"},
        /* The handle setters' other spellings: the kept text and the kept children go to their own parts. */
        {"subscribe set member by member through its handle",
         [a](ZelSharedPtr* c)
         {
             Handle m;
             ZelVector<ZelString> list, any;
             ZelVectorConstructN(&list, 0, (const ZelString*)NULL, a);
             ZelVectorConstructN(&any, 0, (const ZelString*)NULL, a);
             bool ok = ZelVectorAppendCStr(&list, "r", ZEL_FALSE) &&
                       ZelVectorAppendCStr(&any, "<x/>", ZEL_FALSE) &&
                       ZelSharedPtr_ZelScipSubscribeConstructFromValues(&m.h, &list, "p", 0, a) &&
                       ZelSharedPtr_ZelScipSubscribeSetDuration(&m.h, 60) &&
                       ZelSharedPtr_ZelScipSubscribeSetEndpointId(&m.h, "ep") &&
                       ZelSharedPtr_ZelScipSubscribeSetSuppressIfMatch(&m.h, "s") &&
                       ZelSharedPtr_ZelScipSubscribeSetUnparsed(&m.h, "u") &&
                       ZelSharedPtr_ZelScipSubscribeSetAny(&m.h, &any) &&
                       ZelScipCommandChoiceConstructSubscribe(c, &m.h, a);
             ZelVectorDestruct(&any);
             ZelVectorDestruct(&list);
             return ok;
         },
         "<sub suppressIfMatch=\"s\" "
         "unparsed=\"u\"><rsrc>r</rsrc><pkg>p</pkg><dur>60</dur><endpointId>ep</endpointId><x/></sub>",
         "<subscribe suppressIfMatch=\"s\" "
         "unparsed=\"u\"><resource>r</resource><package>p</package><duration>60</duration>"
         "<endpointId>ep</endpointId><x/></subscribe>"},
        {"subscribe given its attribute part",
         [a](ZelSharedPtr* c)
         {
             Handle m, attrs;
             ZelVector<ZelString> list;
             ZelVectorConstructN(&list, 0, (const ZelString*)NULL, a);
             bool ok = ZelSharedPtr_ZelScipSubscribeConstructFromValues(&m.h, &list, "p", 1, a) &&
                       ZelSharedPtr_ZelScipSubscribeAttrsConstructDefault(&attrs.h, a) &&
                       ZelSharedPtr_ZelScipSubscribeAttrsSetSuppressIfMatch(&attrs.h, "s") &&
                       ZelSharedPtr_ZelScipSubscribeAttrsSetUnparsed(&attrs.h, "u") &&
                       ZelScipSubscribeSetAttrs(&m.h, &attrs.h) &&
                       ZelScipCommandChoiceConstructSubscribe(c, &m.h, a);
             ZelVectorDestruct(&list);
             return ok;
         },
         "<sub suppressIfMatch=\"s\" unparsed=\"u\"><pkg>p</pkg><dur>1</dur></sub>",
         "<subscribe suppressIfMatch=\"s\" "
         "unparsed=\"u\"><package>p</package><duration>1</duration></subscribe>"},
        {"notify given its content part, set in place of a subscribe",
         [a](ZelSharedPtr* c)
         {
             Handle m, notify, content;
             ZelVector<ZelString> list;
             ZelVectorConstructN(&list, 0, (const ZelString*)NULL, a);
             bool ok =
                 ZelSharedPtr_ZelScipSubscribeConstructFromValues(&m.h, &list, "p", 1, a) &&
                 ZelScipCommandChoiceConstructSubscribe(c, &m.h, a) && ZelScipCommandChoiceGetKind(c) == 10 &&
                 ZelSharedPtr_ZelScipNotifyConstructFromValues(&notify.h, "", "", "", "", a) &&
                 ZelSharedPtr_ZelScipNotifyContentConstructFromValues(&content.h, "r", "p", "e", "t0", a) &&
                 ZelSharedPtr_ZelScipNotifyContentSetEtag(&content.h, "t1") &&
                 ZelSharedPtr_ZelScipNotifySetContent(&notify.h, &content.h) &&
                 ZelScipCommandChoiceSetNotify(c, &notify.h) && ZelScipCommandChoiceGetKind(c) == 12 &&
                 std::string("notify") == ZelScipCommandChoiceGetKindName(ZelScipCommandChoiceGetKind(c));
             ZelVectorDestruct(&list);
             return ok;
         },
         "<noti><rsrc>r</rsrc><pkg>p</pkg><evt>e</evt><et>t1</et></noti>",
         "<notify><resource>r</resource><package>p</package><event>e</event><eTag>t1</eTag></notify>"},
        {"generic command given whole parts",
         [a](ZelSharedPtr* c)
         {
             Handle m, attrs, content;
             return ZelSharedPtr_ZelScipGenericCommandConstructFromValues(&m.h, "x", "y", a) &&
                    ZelSharedPtr_ZelScipGenericCommandAttrsConstructFromValues(&attrs.h, "pr", a) &&
                    ZelSharedPtr_ZelScipGenericCommandContentConstructFromValues(&content.h, "<c/>", a) &&
                    ZelSharedPtr_ZelScipGenericCommandSetAttrs(&m.h, &attrs.h) &&
                    ZelSharedPtr_ZelScipGenericCommandSetContent(&m.h, &content.h) &&
                    ZelSharedPtr_ZelScipGenericCommandSetUnparsed(&m.h, "u") &&
                    ZelScipCommandChoiceConstructGenericCommand(c, &m.h, a);
         },
         "<genCmd protocol=\"pr\" unparsed=\"u\"><cnt><c/></cnt></genCmd>",
         "<genericCommand protocol=\"pr\" unparsed=\"u\"><content><c/></content></genericCommand>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Handle choice, packet;
        ASSERT_TRUE(c.build(&choice.h));
        BuildRequest_(packet, &choice.h);
        EXPECT_EQ(c.shortText, MessageText_(PacketText_(&packet.h, true)));
        EXPECT_EQ(c.longText, MessageText_(PacketText_(&packet.h, false)));
    }
}

TEST_F(ZelSchemaScipTest, ChangingOneCopyLeavesTheOtherUnchanged)
{
    Handle first, second;
    ASSERT_NE(nullptr, ZelScipGenericCommandConstructCStr(&first.h, "c", "old", allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipGenericCommandConstructCopy(&second.h, &first.h));
    ASSERT_NE(nullptr, ZelScipGenericCommandSetProtocolCStr(&second.h, "new"));
    EXPECT_EQ("old", TestText(&ZelScipAttributesOf<ZelScipGenericCommandAttrsBody, ZelScipGenericCommandBody>(
                                   &first.h)
                                   ->protocol));
    EXPECT_EQ("new", TestText(&ZelScipAttributesOf<ZelScipGenericCommandAttrsBody, ZelScipGenericCommandBody>(
                                   &second.h)
                                   ->protocol));
}

TEST_F(ZelSchemaScipTest, AllocationFailuresWhileBuildingAndParsingLeakNothing)
{
    const std::string document = InCommand_("<register><credentials type=\"password\" key=\"k\"></credentials></register>");
    SweepAllocationFailures(
        [&](ZelTestAllocator& failing) {
            ZelSharedPtr* parsed = ZelScipPacketParseCStr(document.c_str(), 0, failing.get());
            if (parsed == NULL)
                return false;
            bool same = PacketText_(parsed, false) == document;
            ZelScipPacketDelete(parsed);
            return same;
        },
        10);
}

TEST_F(ZelSchemaScipTest, FocusFlagIsTrueForTrueInAnyCaseOrOne)
{
    struct Case
    {
        const char* text;
        uint8_t value;
    } cases[] = {{"true", 1}, {"TRUE", 1}, {"True", 1}, {"false", 0}, {"FALSE", 0},
                 {"1", 1},    {"0", 0},    {"yes", 0},  {"truex", 0}};
    for (const Case& c : cases)
    {
        std::string document = InCommand_(std::string("<sInit><dt>x</dt><ff>") + c.text + "</ff></sInit>");
        SCOPED_TRACE(document);
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
        ASSERT_NE(nullptr, parsed);
        const ZelScipCommandContentBody* message = Message_(parsed);
        ASSERT_NE(nullptr, message);
        const ZelScipSessionInitiateContentBody* initiate = InitiateContent_(&message->value.sessionInitiate);
        ASSERT_NE(0u, initiate->presence & 16u);
        EXPECT_EQ(c.value, initiate->focusFlag);
        ZelScipPacketDelete(parsed);
    }
}

int32_t Uses_(const ZelSharedPtr* h)
{
    return h->refCount ? h->refCount->useCount.load() : 0;
}

/* One record written under a name, with the SCIP namespace in scope unless a namespace is declared. */
using Writer_ = ZelBool (*)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t, ZelString*);

std::string Element_(Writer_ write, const ZelSharedPtr* value, const char* name, uint32_t shortNames,
                     const char* ns = "")
{
    return TestWritten([&](ZelString* out) { return write(value, name, "", ns, *ns ? "" : SCIP_, shortNames, out); });
}

/* Writers of a whole document and of a content without a scope, called as element writers. */
ZelBool PacketDocument_(const ZelSharedPtr* value, const char*, const char*, const char*, const char*, uint32_t options,
                        ZelString* output)
{
    return ZelScipPacketWrite(value, options ? ZEL_TRUE : ZEL_FALSE, output);
}

ZelBool AnswerContentNoScope_(const ZelSharedPtr* value, const char* name, const char* prefix, const char*,
                              const char*, uint32_t options, ZelString* output)
{
    return ZelScipSessionAnswerContentSerializeNoScope(value, name, prefix, SCIP_, options, output);
}

TEST_F(ZelSchemaScipTest, RecordsBuiltByTheirConstructorsWriteTheirSkeletons)
{
    ZelAllocator* a = allocator;
    const auto initiate = [a](ZelSharedPtr* h) { return ZelSharedPtr_ZelScipSessionInitiateConstructWithValues(h, "abc", a); };
    struct Case
    {
        const char* name;
        std::function<ZelSharedPtr*(ZelSharedPtr* h)> build;
        Writer_ write;
        const char* element;
        uint32_t shortNames;
        const char* ns; /* declared by the element; else the SCIP namespace is in scope */
        std::string expected;
    } cases[] = {
        {"default packet", [a](ZelSharedPtr* h) { return ZelSharedPtr_ZelScipPacketConstructDefault(h, a); },
         PacketDocument_, "", 0, "",
         "<packet xmlns=\"" SCIP_ "\" srcUri=\"\" dstUri=\"\" version=\"0\"></packet>"},
        {"packet with an empty content vector",
         [a](ZelSharedPtr* h)
         {
             Handles none;
             return ZelSharedPtr_ZelScipPacketConstructEmpty(h, a) && ZelScipPacketSetContent(h, &none.v) ? h : NULL;
         },
         PacketDocument_, "", 1, "",
         "<packet xmlns=\"" SCIP_ "\" srcUri=\"\" dstUri=\"\" version=\"0\"></packet>"},
        {"default commands",
         [a](ZelSharedPtr* h) { return ZelSharedPtr_ZelScipCommandsConstructDefault(h, a); },
         ZelScipCommandsSerialize, "commands", 0, SCIP_,
         "<commands xmlns=\"" SCIP_ "\" version=\"0\"><from></from></commands>"},
        {"default response",
         [a](ZelSharedPtr* h) { return ZelSharedPtr_ZelScipResponseConstructDefault(h, a); },
         ZelScipResponseSerialize, "response", 1, SCIP_,
         "<response xmlns=\"" SCIP_
         "\" transactionId=\"0\"><replies version=\"0\"><from></from></replies></response>"},
        {"reply from a header and a result",
         [a](ZelSharedPtr* h)
         {
             Handle dialog, header;
             return ZelProtocolDialogIdConstruct(&dialog.h, 1, a) &&
                            ZelProtocolHeaderInfoConstruct(&header.h, &dialog.h, a)
                        ? ZelScipReplyConstruct(h, &header.h, 200, a)
                        : NULL;
         },
         ZelScipReplySerialize, "reply", 1, "", "<reply result=\"200\">" + kDialog + "</reply>"},
        {"default registerAck",
         [a](ZelSharedPtr* h) { return ZelSharedPtr_ZelScipRegisterAckConstructDefault(h, a); },
         ZelScipRegisterAckSerialize, "registerAck", 0, "", "<registerAck><userId></userId></registerAck>"},
        {"default subscribeAck",
         [a](ZelSharedPtr* h) { return ZelSharedPtr_ZelScipSubscribeAckConstructDefault(h, a); },
         ZelScipSubscribeAckSerialize, "subscribeAck", 0, "",
         "<subscribeAck><duration>0</duration></subscribeAck>"},
        {"empty sessionUpdateAck",
         [a](ZelSharedPtr* h) { return ZelSharedPtr_ZelScipSessionUpdateAckConstructEmpty(h, a); },
         ZelScipSessionUpdateAckSerialize, "sessionUpdateAck", 1, "",
         "<sessionUpdateAck></sessionUpdateAck>"},
        {"empty sessionReject",
         [a](ZelSharedPtr* h) { return ZelSharedPtr_ZelScipSessionRejectConstructEmpty(h, a); },
         ZelScipSessionRejectSerialize, "sessionReject", 1, "", "<sessionReject></sessionReject>"},
        {"sessionInitiate from its display text", initiate, ZelScipSessionInitiateSerialize,
         "sessionInitiate", 0, "", "<sessionInitiate><displayText>abc</displayText></sessionInitiate>"},
        {"short names inside the name the caller gives", initiate, ZelScipSessionInitiateSerialize,
         "sessionInitiate", 1, "", "<sessionInitiate><dt>abc</dt></sessionInitiate>"},
        {"answer content from a string without storage, written without a scope of its own",
         [a](ZelSharedPtr* h)
         {
             ZelString none = {};
             return ZelSharedPtr_ZelScipSessionAnswerContentConstructWithValuesFromString(h, &none, a);
         },
         AnswerContentNoScope_, "", 0, "", "<displayText></displayText>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Handle h;
        ASSERT_EQ(&h.h, c.build(&h.h));
        EXPECT_EQ(c.expected, Element_(c.write, &h.h, c.element, c.shortNames, c.ns));
    }
}

TEST_F(ZelSchemaScipTest, MembersTakeShortNamesOnlyWhereTheyHaveThemAndEscapeOnlyTheirTexts)
{
    ZelAllocator* a = allocator;
    struct Case
    {
        const char* name;
        std::function<bool(ZelSharedPtr* h)> build;
        Writer_ write;
        const char* element;
        std::string longText;
        std::string shortText;
    } cases[] = {
        {"initiate: to has no short name, a false focus flag is written",
         [a](ZelSharedPtr* h) {
             return ZelSharedPtr_ZelScipSessionInitiateConstructWithValues(h, "d", a) && ZelScipSessionInitiateSetTo(h, "t") &&
                    ZelScipSessionInitiateSetFocusFlag(h, ZEL_FALSE);
         },
         ZelScipSessionInitiateSerialize, "sessionInitiate",
         "<sessionInitiate><displayText>d</displayText><focusFlag>false</focusFlag><to>t</to></sessionInitiate>",
         "<sessionInitiate><dt>d</dt><ff>false</ff><to>t</to></sessionInitiate>"},
        {"answer: two identities, shortened with their own children, an endpoint",
         [a](ZelSharedPtr* h) {
             Handle i1, i2;
             Handles ids;
             if (!ZelProtocolIdentityConstructCStr(&i1.h, "n1", "v1", a) || !ZelProtocolIdentityConstructCStr(&i2.h, "n2", "v2", a))
                 return false;
             ids.Add(&i1.h);
             ids.Add(&i2.h);
             return ZelSharedPtr_ZelScipSessionAnswerConstructWithValues(h, "d", a) && ZelScipSessionAnswerSetIdentity(h, &ids.v) &&
                    ZelScipSessionAnswerSetEndpointId(h, "e");
         },
         ZelScipSessionAnswerSerialize, "sessionAnswer",
         "<sessionAnswer><displayText>d</displayText><identity><name xmlns=\"" PROTOCOL_ "\">n1</name><version xmlns=\"" PROTOCOL_
         "\">v1</version></identity><identity><name xmlns=\"" PROTOCOL_ "\">n2</name><version xmlns=\"" PROTOCOL_
         "\">v2</version></identity><endpointId>e</endpointId></sessionAnswer>",
         "<sessionAnswer><dt>d</dt><id><n xmlns=\"" PROTOCOL_ "\">n1</n><v xmlns=\"" PROTOCOL_ "\">v1</v></id><id><n xmlns=\"" PROTOCOL_
         "\">n2</n><v xmlns=\"" PROTOCOL_ "\">v2</v></id><epId>e</epId></sessionAnswer>"},
        {"terminate: who keeps its name, reason is rsn; texts escaped, kept texts not but for a quote closing the attribute",
         [a](ZelSharedPtr* h) {
             ZelVector<ZelString> texts;
             ZelVectorConstructN(&texts, 0, (const ZelString*)NULL, a);
             bool ok = ZelVectorAppendCStr(&texts, "<k a=\"&amp;\"/>", ZEL_FALSE) && ZelSharedPtr_ZelScipSessionTerminateConstructEmpty(h, a) &&
                  ZelScipSessionTerminateSetWho(h, "a\"&<b") && ZelScipSessionTerminateSetReason(h, 5) &&
                  ZelScipSessionTerminateSetUnparsedContent(h, &texts) && ZelScipSessionTerminateSetUnparsed(h, "x=\"&amp;\"");
             ZelVectorDestruct(&texts);
             return ok;
         },
         ZelScipSessionTerminateSerialize, "sessionTerminate",
         "<sessionTerminate unparsed=\"x=&quot;&amp;&quot;\"><who>a&quot;&amp;&lt;b</who><reason>5</reason><k a=\"&amp;\"/></sessionTerminate>",
         "<sessionTerminate unparsed=\"x=&quot;&amp;&quot;\"><who>a&quot;&amp;&lt;b</who><rsn>5</rsn><k a=\"&amp;\"/></sessionTerminate>"},
        {"registerAck: tokens escaped, short names uid, atoken, rtoken",
         [a](ZelSharedPtr* h) {
             return ZelSharedPtr_ZelScipRegisterAckConstructWithValues(h, "u", a) && ZelScipRegisterAckSetAccessToken(h, "\"&<") &&
                    ZelScipRegisterAckSetRefreshToken(h, "r");
         },
         ZelScipRegisterAckSerialize, "registerAck",
         "<registerAck><userId>u</userId><accessToken>&quot;&amp;&lt;</accessToken><refreshToken>r</refreshToken></registerAck>",
         "<registerAck><uid>u</uid><atoken>&quot;&amp;&lt;</atoken><rtoken>r</rtoken></registerAck>"},
        {"subscribeAck and sessionUpdateAck: dur and caps",
         [a](ZelSharedPtr* h) {
             Handle caps;
             return ZelSharedPtr_ZelScelCapabilitiesConstructDefault(&caps.h, a) &&
                    ZelSharedPtr_ZelScipSessionUpdateAckConstructEmpty(h, a) && ZelScipSessionUpdateAckSetCapabilities(h, &caps.h);
         },
         ZelScipSessionUpdateAckSerialize, "sessionUpdateAck",
         "<sessionUpdateAck><capabilities></capabilities></sessionUpdateAck>", "<sessionUpdateAck><caps></caps></sessionUpdateAck>"},
        {"replies: a version mismatch is verMis; an empty to is written, a quote in it escaped elsewhere",
         [a](ZelSharedPtr* h) {
             Handle mismatch, choice;
             return ZelProtocolVersionMismatchConstructCStr(&mismatch.h, "x", 1, a) &&
                    ZelSharedPtr_ZelScipRepliesContentChoiceConstructWithVersionMismatch(&choice.h, &mismatch.h, a) &&
                    ZelSharedPtr_ZelScipRepliesConstructWithValues(h, "f", &choice.h, 1, a) && ZelScipRepliesSetTo(h, "");
         },
         ZelScipRepliesSerialize, "replies",
         "<replies version=\"1\" to=\"\"><from>f</from><versionMismatch id=\"x\" currentVersion=\"1\"></versionMismatch></replies>",
         "<replies version=\"1\" to=\"\"><from>f</from><verMis id=\"x\" currentVersion=\"1\"></verMis></replies>"},
        {"replies: kind 1 of no reply writes none; to escaped",
         [a](ZelSharedPtr* h) {
             Handles none;
             Handle choice;
             return ZelSharedPtr_ZelScipRepliesContentChoiceConstructWithReplies(&choice.h, &none.v, a) &&
                    ZelSharedPtr_ZelScipRepliesConstructWithValues(h, "f", &choice.h, 1, a) && ZelScipRepliesSetTo(h, "a\"b");
         },
         ZelScipRepliesSerialize, "replies", "<replies version=\"1\" to=\"a&quot;b\"><from>f</from></replies>",
         "<replies version=\"1\" to=\"a&quot;b\"><from>f</from></replies>"},
        {"reply: the header's isFocus is not written, errorInfo and duration keep their names, acks shorten",
         [a](ZelSharedPtr* h) {
             Handle dialog, header, ack, choice;
             return ZelProtocolDialogIdConstruct(&dialog.h, 1, a) && ZelProtocolHeaderInfoConstruct(&header.h, &dialog.h, a) &&
                    ZelProtocolHeaderInfoSetIsFocus(&header.h, ZEL_TRUE) &&
                    ZelSharedPtr_ZelScipSubscribeAckConstructWithValues(&ack.h, 9, a) &&
                    ZelSharedPtr_ZelScipReplyContentChoiceConstructWithSubscribeAck(&choice.h, &ack.h, a) &&
                    ZelSharedPtr_ZelScipReplyConstructWithValues(h, &header.h, 200, a) && ZelScipReplySetErrorInfo(h, "e") &&
                    ZelScipReplySetDuration(h, 3) && ZelScipReplySetChoice(h, &choice.h);
         },
         ZelScipReplySerialize, "reply",
         "<reply result=\"200\">" + kDialog + "<errorInfo>e</errorInfo><duration>3</duration><subscribeAck><duration>9</duration>"
         "</subscribeAck></reply>",
         "<reply result=\"200\">" + kDialog + "<errorInfo>e</errorInfo><duration>3</duration><subAck><dur>9</dur></subAck></reply>"},
        {"reply: a kept alternative is written as it stands",
         [a](ZelSharedPtr* h) {
             Handle dialog, header, choice;
             return ZelProtocolDialogIdConstruct(&dialog.h, 1, a) &&
                    ZelProtocolHeaderInfoConstruct(&header.h, &dialog.h, a) &&
                    ZelSharedPtr_ZelScipReplyContentChoiceConstructWithUnparsed(&choice.h, "<x>&amp;</x>",
                                                                                a) &&
                    ZelSharedPtr_ZelScipReplyConstructWithValues(h, &header.h, 1, a) &&
                    ZelScipReplySetAck(h, &choice.h);
         },
         ZelScipReplySerialize, "reply", "<reply result=\"1\">" + kDialog + "<x>&amp;</x></reply>",
         "<reply result=\"1\">" + kDialog + "<x>&amp;</x></reply>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Handle h;
        ASSERT_TRUE(c.build(&h.h));
        EXPECT_EQ(c.longText, Element_(c.write, &h.h, c.element, 0));
        EXPECT_EQ(c.shortText, Element_(c.write, &h.h, c.element, 1));
    }
}

/* A terminate and an unsubscribe: a present reason of 0 is written, an absent one is not, and a
   change through one of two copies reaches only that copy once it has its own content. */
TEST_F(ZelSchemaScipTest, TerminateReasonsAndCopiesOfTerminateAndUnsubscribe)
{
    Handle terminate;
    ASSERT_NE(nullptr, ZelScipSessionTerminateConstructDefault(&terminate.h, allocator));
    EXPECT_EQ("<sessionTerminate></sessionTerminate>",
              Element_(ZelScipSessionTerminateSerialize, &terminate.h, "sessionTerminate", 0));
    Handle copy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionTerminateConstructCopy(&copy.h, &terminate.h));
    ASSERT_NE(nullptr, ZelScipSessionTerminateSetReason(&terminate.h, 0));
    ASSERT_NE(nullptr, ZelScipSessionTerminateSetWhoCStr(&terminate.h, "w"));
    const struct
    {
        const ZelSharedPtr* value;
        uint32_t shortNames;
        const char* expected;
    } cases[] = {{&terminate.h, 0, "<sTerm><who>w</who><reason>0</reason></sTerm>"},
                 {&terminate.h, 1, "<sTerm><who>w</who><rsn>0</rsn></sTerm>"},
                 {&copy.h, 1, "<sTerm></sTerm>"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Element_(ZelScipSessionTerminateSerialize, c.value, "sTerm", c.shortNames));

    Handle unsubscribe, shared;
    ZelVector<ZelString> list;
    ZelVectorConstructN(&list, 0, (const ZelString*)NULL, allocator);
    ASSERT_TRUE(ZelVectorAppendCStr(&list, "r", ZEL_FALSE));
    ASSERT_NE(nullptr, ZelScipUnsubscribeConstructCStr(&unsubscribe.h, &list, "old", allocator));
    ZelVectorDestruct(&list);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipUnsubscribeConstructCopy(&shared.h, &unsubscribe.h));
    EXPECT_TRUE(ZelSharedPtr_ZelScipUnsubscribeContentEqual(
        &ZelScipRecordOf<ZelScipUnsubscribeBody>(&unsubscribe.h)->content,
        &ZelScipRecordOf<ZelScipUnsubscribeBody>(&shared.h)->content));
    ASSERT_NE(nullptr, ZelScipUnsubscribeSetPackageCStr(&shared.h, "new"));
    EXPECT_EQ("old", TestText(&ZelScipContentOf<ZelScipUnsubscribeContentBody, ZelScipUnsubscribeBody>(
                                   &unsubscribe.h)
                                   ->package));
    EXPECT_EQ(
        "new",
        TestText(
            &ZelScipContentOf<ZelScipUnsubscribeContentBody, ZelScipUnsubscribeBody>(&shared.h)->package));
    EXPECT_EQ("<unsub><rsrc>r</rsrc><pkg>new</pkg></unsub>",
              Element_(ZelScipUnsubscribeSerialize, &shared.h, "unsub", 1));
}

TEST_F(ZelSchemaScipTest, PacketItemsKeepTheirOrderAndKeptTextsStandAsKept)
{
    /* A command of a kept alternative writes it between the header and its end tag. */
    Handle choice, command, dialog, header;
    ASSERT_NE(nullptr, ZelProtocolDialogIdConstruct(&dialog.h, 1, allocator));
    ASSERT_NE(nullptr, ZelProtocolHeaderInfoConstruct(&header.h, &dialog.h, allocator));
    ASSERT_NE(nullptr, ZelScipCommandContentConstructUnparsedCStr(&choice.h, "<o:x xmlns:o=\"urn:o\">&lt;</o:x>", allocator));
    ASSERT_NE(nullptr, ZelScipCommandConstruct(&command.h, &header.h, &choice.h, allocator));
    const std::string commandText = "<command>" + kDialog + "<o:x xmlns:o=\"urn:o\">&lt;</o:x></command>";
    EXPECT_EQ(commandText, Element_(ZelScipCommandSerialize, &command.h, "command", 1));

    Handle commands, request, mismatch, repliesChoice, replies, response, packet;
    Handles list;
    list.Add(&command.h);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipCommandsConstructWithValues(&commands.h, "f", &list.v, 1, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRequestConstructWithValues(&request.h, &commands.h, 3, allocator));
    ZelVector<ZelString> kept;
    ZelVectorConstructN(&kept, 0, (const ZelString*)NULL, allocator);
    ASSERT_TRUE(ZelVectorAppendCStr(&kept, "<o:a xmlns:o=\"urn:o\"></o:a>", ZEL_FALSE));
    ASSERT_TRUE(ZelVectorAppendCStr(&kept, "<o:b xmlns:o=\"urn:o\">&amp;</o:b>", ZEL_FALSE));
    EXPECT_NE(nullptr, ZelScipRequestSetUnparsedContent(&request.h, &kept));
    ZelVectorDestruct(&kept);
    ASSERT_NE(nullptr, ZelProtocolVersionMismatchConstructCStr(&mismatch.h, "i", 1, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRepliesContentChoiceConstructWithVersionMismatch(&repliesChoice.h, &mismatch.h, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRepliesConstructWithValues(&replies.h, "r", &repliesChoice.h, 1, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipResponseConstructWithValues(&response.h, &replies.h, 4, allocator));
    Handle items5[5];
    const uint32_t ack = 7;
    ASSERT_NE(nullptr, ZelScipPacketContentConstructRequest(&items5[0].h, &request.h, allocator));
    ASSERT_NE(nullptr, ZelScipPacketContentConstructAck(&items5[1].h, &ack, allocator));
    /* An item never given an alternative stands in the list and writes nothing. */
    ASSERT_NE(nullptr, ZelScipPacketContentConstructDefault(&items5[2].h, allocator));
    EXPECT_EQ(0u, ZelScipPacketContentGetKind(&items5[2].h));
    ASSERT_NE(nullptr, ZelScipPacketContentConstructResponse(&items5[3].h, &response.h, allocator));
    ASSERT_NE(nullptr, ZelScipPacketContentConstructUnparsedCStr(
                           &items5[4].h, "<o:k xmlns:o=\"urn:o\">1</o:k>", allocator));
    Handles items;
    for (const Handle& item : items5)
        items.Add(&item.h);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipPacketConstructWithValues(&packet.h, "s", "d", 2, allocator));
    ASSERT_NE(nullptr, ZelScipPacketSetContent(&packet.h, &items.v));
    const std::string head = kPacketOpen + "<request transactionId=\"3\"><commands version=\"1\"><from>f</from>" + commandText +
                             "</commands><o:a xmlns:o=\"urn:o\"></o:a><o:b xmlns:o=\"urn:o\">&amp;</o:b></request><ack>7</ack>"
                             "<response transactionId=\"4\"><replies version=\"1\"><from>r</from>";
    const std::string tail = "</replies></response><o:k xmlns:o=\"urn:o\">1</o:k></packet>";
    const std::string longText = head + "<versionMismatch id=\"i\" currentVersion=\"1\"></versionMismatch>" + tail;
    /* Only the version mismatch has a short form here. */
    EXPECT_EQ(longText, PacketText_(&packet.h, false));
    EXPECT_EQ(head + "<verMis id=\"i\" currentVersion=\"1\"></verMis>" + tail, PacketText_(&packet.h, true));
    ExpectValidAndReadBack_(longText);
}

TEST_F(ZelSchemaScipTest, ChangesReachOnlyTheHolderThatMadeItsRecordsExclusive)
{
    /* Replacing an alternative releases exactly the one reference the choice held. */
    Handle initiate, reg, choice;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionInitiateConstructWithValues(&initiate.h, "d", allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRegisterConstructEmpty(&reg.h, allocator));
    ASSERT_NE(nullptr, ZelScipCommandContentConstructSessionInitiate(&choice.h, &initiate.h, allocator));
    EXPECT_EQ(2, Uses_(&initiate.h));
    ASSERT_NE(nullptr, ZelScipCommandContentSetRegister(&choice.h, &reg.h));
    EXPECT_EQ(1, Uses_(&initiate.h));
    EXPECT_EQ(2, Uses_(&reg.h));
    ASSERT_NE(nullptr, ZelScipCommandContentSetUnparsed(&choice.h, "<u/>"));
    EXPECT_EQ(1, Uses_(&reg.h));
    EXPECT_STREQ("unparsed", ZelScipCommandContentKindToString(ZelScipCommandContentGetKind(&choice.h)));

    /* A copied command shares header and choice; its attribute change stays its own. */
    Handle dialog, header, first, second;
    ASSERT_NE(nullptr, ZelProtocolDialogIdConstruct(&dialog.h, 1, allocator));
    ASSERT_NE(nullptr, ZelProtocolHeaderInfoConstruct(&header.h, &dialog.h, allocator));
    ZelScipCommandBody* body = ZelScipCommandConstructFrom(&header.h, &choice.h, allocator);
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipCommandConstruct(&first.h, body, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipCommandConstructCopy(&second.h, &first.h));
    ASSERT_NE(nullptr, ZelScipCommandSetUnparsed(&second.h, "k=\"v\""));
    EXPECT_FALSE(
        ZelScipRecordHas(ZelScipAttributesOf<ZelScipCommandAttrsBody, ZelScipCommandBody>(&first.h), 0));
    const ZelScipCommandBody* a = static_cast<const ZelScipCommandBody*>(first.h.object);
    const ZelScipCommandBody* b = static_cast<const ZelScipCommandBody*>(second.h.object);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->base.object, b->base.object);
    EXPECT_EQ(a->content.object, b->content.object);
    EXPECT_NE(a->attributes.object, b->attributes.object);

    /* A number set through a shared initiate copies the type record, then its content. */
    Handle shared;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionInitiateConstructCopy(&shared.h, &initiate.h));
    ASSERT_NE(nullptr, ZelScipSessionInitiateSetExpires(&shared.h, 30));
    EXPECT_EQ(0u, InitiateContent_(&initiate.h)->presence);
    ASSERT_NE(0u, InitiateContent_(&shared.h)->presence & 8u);
    EXPECT_EQ(30u, InitiateContent_(&shared.h)->expires);

    /* A shared reply: the copy shares all three parts until one of them is changed. */
    Handle reply, other;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipReplyConstructWithValues(&reply.h, &header.h, 200, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipReplyConstructCopy(&other.h, &reply.h));
    EXPECT_TRUE(ZelSharedPtr_ZelScipReplyEqual(&reply.h, &other.h));
    ASSERT_TRUE(ZelSharedPtr_ZelScipReplyMakeExclusive(&other.h));
    EXPECT_FALSE(ZelSharedPtr_ZelScipReplyEqual(&reply.h, &other.h));
    const ZelScipReplyBody* r1 = static_cast<const ZelScipReplyBody*>(reply.h.object);
    const ZelScipReplyBody* r2 = static_cast<const ZelScipReplyBody*>(other.h.object);
    EXPECT_EQ(r1->attributes.object, r2->attributes.object);
    ASSERT_NE(nullptr, ZelScipReplySetResult(&other.h, 404));
    EXPECT_EQ(200u, *ZelScipReplyResultOf(&reply.h));
    EXPECT_EQ(404u, *ZelScipReplyResultOf(&other.h));
    EXPECT_EQ(r1->base.object, r2->base.object);
    EXPECT_EQ(header.h.object, r1->base.object);
    EXPECT_EQ(r1->content.object, r2->content.object);

    /* A registerAck shared by two holders: a token set by one is not seen by the other. */
    Handle ack, ackCopy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRegisterAckConstructWithValues(&ack.h, "u", allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRegisterAckConstructCopy(&ackCopy.h, &ack.h));
    ASSERT_NE(nullptr, ZelScipRegisterAckSetAccessToken(&ackCopy.h, "t"));
    const auto ackContent = [](const Handle& h)
    {
        return static_cast<const ZelScipRegisterAckContentBody*>(
            static_cast<const ZelScipRegisterAckBody*>(h.h.object)->content.object);
    };
    EXPECT_EQ(0u, ackContent(ack)->presence & 1u);
    ASSERT_NE(0u, ackContent(ackCopy)->presence & 1u);
    EXPECT_EQ("t", TestText(&ackContent(ackCopy)->accessToken));
}

TEST_F(ZelSchemaScipTest, MemberCopiesShareChildRecordsAndDeepCopiesShareNothing)
{
    Handle caps, i1, i2, content;
    Handles ids;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelCapabilitiesConstructDefault(&caps.h, allocator));
    ASSERT_NE(nullptr, ZelProtocolIdentityConstructCStr(&i1.h, "n1", "v1", allocator));
    ASSERT_NE(nullptr, ZelProtocolIdentityConstructCStr(&i2.h, "n2", "v2", allocator));
    ids.Add(&i1.h);
    ids.Add(&i2.h);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionAnswerContentConstructWithValues(&content.h, "d", allocator));
    ASSERT_NE(nullptr, ZelScipSessionAnswerContentSetCapabilities(&content.h, &caps.h));
    ASSERT_NE(nullptr, ZelScipSessionAnswerContentSetIdentity(&content.h, &ids.v));
    const int32_t capsUses = Uses_(&caps.h), idUses = Uses_(&i1.h);

    ZelScipSessionAnswerContentBody copy;
    ASSERT_NE(nullptr, ZelScipSessionAnswerContentConstructCopy(
                           &copy, static_cast<const ZelScipSessionAnswerContentBody*>(content.h.object)));
    EXPECT_EQ(capsUses + 1, Uses_(&caps.h));
    EXPECT_EQ(idUses + 1, Uses_(&i1.h));
    EXPECT_EQ(idUses + 1, Uses_(&i2.h));
    ZelScipSessionAnswerContentDestruct(&copy);
    EXPECT_EQ(capsUses, Uses_(&caps.h));

    Handle deep;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionAnswerContentConstructDeepCopy(&deep.h, &content.h));
    EXPECT_EQ(capsUses, Uses_(&caps.h));
    EXPECT_EQ(idUses, Uses_(&i1.h));
    EXPECT_NE(caps.h.object, static_cast<const ZelScipSessionAnswerContentBody*>(deep.h.object)->capabilities.object);
    EXPECT_EQ(Element_(ZelScipSessionAnswerContentSerialize, &content.h, "", 0),
              Element_(ZelScipSessionAnswerContentSerialize, &deep.h, "", 0));

    /* A sessionUpdateAck content made exclusive keeps sharing its description. */
    Handle ackContent, ackShared;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionUpdateAckContentConstructEmpty(&ackContent.h, allocator));
    ASSERT_NE(nullptr, ZelScipSessionUpdateAckContentSetCapabilities(&ackContent.h, &caps.h));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionUpdateAckContentConstructCopy(&ackShared.h, &ackContent.h));
    const int32_t before = Uses_(&caps.h);
    ASSERT_TRUE(ZelSharedPtr_ZelScipSessionUpdateAckContentMakeExclusive(&ackShared.h));
    EXPECT_EQ(before + 1, Uses_(&caps.h));
    EXPECT_EQ(caps.h.object, static_cast<const ZelScipSessionUpdateAckContentBody*>(ackShared.h.object)->capabilities.object);

    /* The deep copy of a replies choice of two replies builds every record anew. */
    Handle dialog, header, subscribeAck, ackChoice, reply1, reply2, choice, deepChoice;
    ASSERT_NE(nullptr, ZelProtocolDialogIdConstruct(&dialog.h, 1, allocator));
    ASSERT_NE(nullptr, ZelProtocolHeaderInfoConstruct(&header.h, &dialog.h, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSubscribeAckConstructWithValues(&subscribeAck.h, 9, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipReplyContentChoiceConstructWithSubscribeAck(&ackChoice.h, &subscribeAck.h, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipReplyConstructWithValues(&reply1.h, &header.h, 200, allocator));
    ASSERT_NE(nullptr, ZelScipReplySetChoice(&reply1.h, &ackChoice.h));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipReplyConstructWithValues(&reply2.h, &header.h, 201, allocator));
    Handles replies;
    replies.Add(&reply1.h);
    replies.Add(&reply2.h);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRepliesContentChoiceConstructWithReplies(&choice.h, &replies.v, allocator));
    const int32_t headerUses = Uses_(&header.h), ackUses = Uses_(&subscribeAck.h), replyUses = Uses_(&reply1.h);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRepliesContentChoiceConstructDeepCopy(&deepChoice.h, &choice.h));
    EXPECT_EQ(headerUses, Uses_(&header.h));
    EXPECT_EQ(ackUses, Uses_(&subscribeAck.h));
    EXPECT_EQ(replyUses, Uses_(&reply1.h));
    const ZelScipRepliesContentChoiceBody* copiedChoice =
        ZelScipRecordOf<ZelScipRepliesContentChoiceBody>(&deepChoice.h);
    ASSERT_EQ(1, copiedChoice->kind);
    const ZelVector<ZelSharedPtr>* copied = &copiedChoice->value.reply;
    ASSERT_EQ(2u, ZelVectorSize(copied));
    EXPECT_FALSE(ZelSharedPtr_ZelScipReplyEqual(&copied->begin[0], &reply1.h));
    EXPECT_NE(header.h.object, static_cast<const ZelScipReplyBody*>(copied->begin[0].object)->base.object);
    EXPECT_EQ(Element_(ZelScipReplySerialize, &reply1.h, "reply", 1), Element_(ZelScipReplySerialize, &copied->begin[0], "reply", 1));

    /* Equal members do not make equal records. */
    Handle twin;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipReplyConstructWithValues(&twin.h, &header.h, 201, allocator));
    EXPECT_FALSE(ZelSharedPtr_ZelScipReplyEqual(&twin.h, &reply2.h));
}

/* A session update: empty it is its two tags under either name; its capabilities are "caps" with short
   names; copies share the capabilities value until one is given new ones, and a deep copy shares nothing. */
TEST_F(ZelSchemaScipTest, SessionUpdateSharesItsCapabilitiesAcrossCopiesButNotDeepCopies)
{
    Handle update;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionUpdateConstructDefault(&update.h, allocator));
    EXPECT_EQ("<sessionUpdate></sessionUpdate>",
              Element_(ZelScipSessionUpdateSerialize, &update.h, "sessionUpdate", 0));
    EXPECT_EQ("<sUpd></sUpd>", Element_(ZelScipSessionUpdateSerialize, &update.h, "sUpd", 1));

    Handle caps;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelCapabilitiesConstructDefault(&caps.h, allocator));
    ASSERT_NE(nullptr, ZelScipSessionUpdateSetCapabilities(&update.h, &caps.h));
    EXPECT_EQ("<sessionUpdate><capabilities></capabilities></sessionUpdate>",
              Element_(ZelScipSessionUpdateSerialize, &update.h, "sessionUpdate", 0));
    EXPECT_EQ("<sUpd><caps></caps></sUpd>", Element_(ZelScipSessionUpdateSerialize, &update.h, "sUpd", 1));

    const auto capabilitiesOf = [](const ZelSharedPtr* h)
    {
        const auto* body = static_cast<const ZelScipSessionUpdateBody*>(h->object);
        return static_cast<const ZelScipSessionUpdateContentBody*>(body->content.object)->capabilities.object;
    };
    Handle copy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionUpdateConstructCopy(&copy.h, &update.h));
    EXPECT_EQ(caps.h.object, capabilitiesOf(&copy.h));
    Handle other;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScelCapabilitiesConstructDefault(&other.h, allocator));
    ASSERT_NE(nullptr, ZelScipSessionUpdateSetCapabilities(&copy.h, &other.h));
    EXPECT_EQ(other.h.object, capabilitiesOf(&copy.h));
    EXPECT_EQ(caps.h.object, capabilitiesOf(&update.h));

    const int32_t uses = Uses_(&caps.h);
    Handle deep;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionUpdateConstructDeepCopy(&deep.h, &update.h));
    EXPECT_EQ(uses, Uses_(&caps.h));
    EXPECT_NE(nullptr, capabilitiesOf(&deep.h));
    EXPECT_NE(caps.h.object, capabilitiesOf(&deep.h));
    EXPECT_EQ(Element_(ZelScipSessionUpdateSerialize, &update.h, "sUpd", 1),
              Element_(ZelScipSessionUpdateSerialize, &deep.h, "sUpd", 1));
}

/* A content part's number and flag setters answer nothing; they still make the part exclusive and set the
 * bit. */
TEST_F(ZelSchemaScipTest, ContentNumberAndFlagSettersSetTheirBitAndAnswerNothing)
{
    static_assert(std::is_void_v<decltype(ZelScipSessionInitiateContentSetExpires(nullptr, 0u))> &&
                  std::is_void_v<decltype(ZelScipSessionAnswerContentSetFocusFlag(nullptr, 0))> &&
                  std::is_void_v<decltype(ZelScipSessionTerminateContentSetReason(nullptr, 0u))> &&
                  std::is_void_v<decltype(ZelScipSubscribeAckContentSetDuration(nullptr, 0u))>);
    Handle content, shared;
    ASSERT_NE(nullptr,
              ZelSharedPtr_ZelScipSessionInitiateContentConstructWithValues(&content.h, "abc", allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionInitiateContentConstructCopy(&shared.h, &content.h));
    ZelScipSessionInitiateContentSetExpires(&content.h, 0);
    ZelScipSessionInitiateContentSetFocusFlag(&content.h, 0);
    EXPECT_EQ("<dt>abc</dt><exp>0</exp><ff>false</ff>",
              Element_(ZelScipSessionInitiateContentSerialize, &content.h, "", 1));
    EXPECT_EQ("<dt>abc</dt>", Element_(ZelScipSessionInitiateContentSerialize, &shared.h, "", 1));
    /* Through the type the setter still answers the stored value. */
    Handle message;
    ASSERT_NE(nullptr, ZelScipSessionTerminateConstructDefault(&message.h, allocator));
    const uint32_t* reason = ZelScipSessionTerminateSetReason(&message.h, 7);
    ASSERT_NE(nullptr, reason);
    EXPECT_EQ(7u, *reason);
}

/* A code outside its list is written as no text, attribute or element alike; only its name says "ERROR!". */
TEST_F(ZelSchemaScipTest, CodesOutsideTheListsAreWrittenAsNoText)
{
    for (uint32_t code : {4u, UINT32_MAX})
    {
        SCOPED_TRACE(code);
        Handle credentials, commands;
        ASSERT_NE(nullptr, ZelScipCredentialsConstruct(&credentials.h, allocator));
        ASSERT_NE(nullptr, ZelScipCredentialsSetType(&credentials.h, code));
        EXPECT_EQ("<cred type=\"\"></cred>", Element_(ZelScipCredentialsSerialize, &credentials.h, "cred", 1));
        Handles none;
        ASSERT_NE(nullptr, ZelScipCommandsConstructCStr(&commands.h, "f", &none.v, ZelScipGetVersion(), allocator));
        ASSERT_NE(nullptr, ZelScipCommandsSetAtomic(&commands.h, code));
        const std::string written = Element_(ZelScipCommandsSerialize, &commands.h, "commands", 0);
        EXPECT_NE(std::string::npos, written.find("<commands atomic=\"\" ")) << written;
        EXPECT_EQ(std::string::npos, written.find("ERROR!")) << written;
        EXPECT_STREQ("ERROR!", ZelScipCommandsAttrsAtomicToString(code));
    }
}

/* Credentials are attributes only: without a name nothing at all is written, with one the element
   closes at once; the type's own writer puts tags round its text only when it has a name. */
TEST_F(ZelSchemaScipTest, CredentialsAndTheirTypeWriteTagsOnlyUnderAName)
{
    Handle credentials;
    ASSERT_NE(nullptr, ZelScipCredentialsConstruct(&credentials.h, allocator));
    ASSERT_NE(nullptr, ZelScipCredentialsSetType(&credentials.h, 2));
    ASSERT_NE(nullptr, ZelScipCredentialsSetKeyCStr(&credentials.h, "k"));
    EXPECT_EQ("", Element_(ZelScipCredentialsSerialize, &credentials.h, "", 0));
    EXPECT_EQ("<credentials type=\"refreshToken\" key=\"k\"></credentials>",
              Element_(ZelScipCredentialsSerialize, &credentials.h, "credentials", 0));
    const struct
    {
        uint32_t code;
        const char* name;
        const char* expected;
    } types[] = {
        {0, "", "password"}, {1, "", "accessToken"}, {2, "t", "<t>refreshToken</t>"}, {3, "t", "<t></t>"}, {3, "", ""},
    };
    for (const auto& c : types)
        EXPECT_EQ(c.expected, TestWritten([&](ZelString* out) {
                      return ZelScipCredentialsTypeSerialize(&c.code, c.name, "", "", SCIP_, 0, out);
                  })) << c.code << " " << c.name;
}

/* A deep copy of credentials shares nothing with the source: a later change to one leaves the other. */
TEST_F(ZelSchemaScipTest, CredentialsDeepCopyOwnsItsAttributes)
{
    Handle source;
    ASSERT_NE(nullptr, ZelScipCredentialsConstruct(&source.h, allocator));
    ASSERT_NE(nullptr, ZelScipCredentialsSetType(&source.h, 1));
    ASSERT_NE(nullptr, ZelScipCredentialsSetKeyCStr(&source.h, "k1"));
    const ZelScipCredentialsBody* from = static_cast<const ZelScipCredentialsBody*>(source.h.object);
    ZelScipCredentialsBody copy = {};
    copy.allocator = allocator;
    ASSERT_EQ(&copy, ZelScipCredentialsConstructDeepCopy(&copy, from));
    EXPECT_FALSE(ZelSharedPtr_ZelScipCredentialsAttrsEqual(&copy.attributes, &from->attributes));
    ASSERT_NE(nullptr, ZelScipCredentialsSetKeyCStr(&source.h, "k2"));
    std::string written = TestWritten([&](ZelString* out) { return ZelScipCredentialsWriteAttributes(&copy, out); });
    EXPECT_EQ(" type=\"accessToken\" key=\"k1\"", written);
    ZelScipCredentialsDestruct(&copy);
}

/* What the embedding writers put on a start tag they opened: each present attribute with its blank,
   texts escaped, the kept one raw but for a quote that would close it, and nothing of the tag. */
TEST_F(ZelSchemaScipTest, AttributeWritersAppendThePresentAttributesAlone)
{
    Handle subscribe, generic, credentials;
    ZelBool (*const writeCredentials)(const ZelSharedPtr*, ZelString*) =
        [](const ZelSharedPtr* h, ZelString* out)
    { return ZelScipCredentialsWriteAttributes(static_cast<const ZelScipCredentialsBody*>(h->object), out); };
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSubscribeAttrsConstructDefault(&subscribe.h, allocator));
    ASSERT_NE(nullptr, ZelScipGenericCommandAttrsConstruct(&generic.h, "", allocator));
    ASSERT_NE(nullptr, ZelScipCredentialsConstruct(&credentials.h, allocator));
    const struct
    {
        ZelBool (*write)(const ZelSharedPtr*, ZelString*);
        const ZelSharedPtr* value;
        std::function<bool()> change; /* before the write; empty for none */
        const char* written;
    } cases[] = {
        {ZelScipSubscribeWriteAttributes, &subscribe.h, {}, ""},
        {ZelScipSubscribeWriteAttributes, &subscribe.h,
         [&] { return ZelScipSubscribeAttrsSetSuppressIfMatch(&subscribe.h, "") != nullptr; },
         " suppressIfMatch=\"\""},
        {ZelScipSubscribeWriteAttributes, &subscribe.h,
         [&]
         {
             return ZelScipSubscribeAttrsSetSuppressIfMatch(&subscribe.h, "e\"&<>'") != nullptr &&
                    ZelScipSubscribeAttrsSetUnparsed(&subscribe.h, "x=\"&amp;\"") != nullptr;
         },
         " suppressIfMatch=\"e&quot;&amp;&lt;>'\" unparsed=\"x=&quot;&amp;&quot;\""},
        /* the protocol is required: written also when empty */
        {ZelScipGenericCommandWriteAttributes, &generic.h, {}, " protocol=\"\""},
        {ZelScipGenericCommandWriteAttributes, &generic.h,
         [&] { return ZelScipGenericCommandAttrsSetUnparsed(&generic.h, "u") != nullptr; },
         " protocol=\"\" unparsed=\"u\""},
        {writeCredentials, &credentials.h, {}, ""},
        {writeCredentials, &credentials.h,
         [&] { return ZelScipCredentialsSetKey(&credentials.h, "k&\"") != nullptr; },
         " key=\"k&amp;&quot;\""},
        {writeCredentials, &credentials.h,
         [&] { return ZelScipCredentialsSetType(&credentials.h, 1) != nullptr; },
         " type=\"accessToken\" key=\"k&amp;&quot;\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.written);
        if (c.change)
            ASSERT_TRUE(c.change());
        EXPECT_EQ(c.written, TestWritten([&](ZelString* out) { return c.write(c.value, out); }));
    }
}

/* A default record is built into a handle; its kept attribute text is set on the type, on its part,
   or by handing the type a whole part, which a type holding only that text takes under its name. */
TEST_F(ZelSchemaScipTest, HandleConstructorsAndTheKeptAttributeTextOnTheTypeOnItsPartOrAsAWholePart)
{
    Handle reg, unparsed, request, attrs, commands;
    ZelString text;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&text, "s", allocator));
    auto written = [](const ZelSharedPtr* h, const char* name,
                      ZelBool (*write)(const ZelSharedPtr*, const char*, const char*, const char*,
                                       const char*, uint32_t, ZelString*))
    { return TestWritten([&](ZelString* out) { return write(h, name, "", SCIP_, SCIP_, 0, out); }); };
    ASSERT_NE(nullptr, ZelScipRegisterConstructDefault(&reg.h, allocator));
    EXPECT_EQ("<register xmlns=\"" SCIP_ "\"></register>",
              written(&reg.h, "register", ZelScipRegisterSerialize));
    ASSERT_NE(nullptr, ZelScipRegisterUnparsedConstructDefault(&unparsed.h, allocator));
    ASSERT_NE(nullptr, ZelScipRegisterUnparsedSetTextCStr(&unparsed.h, "a"));
    ASSERT_NE(nullptr, ZelScipRegisterSetUnparsed(&reg.h, &unparsed.h));
    EXPECT_EQ("<register xmlns=\"" SCIP_ "\" unparsed=\"a\"></register>",
              written(&reg.h, "register", ZelScipRegisterSerialize));
    ASSERT_NE(nullptr, ZelScipRegisterSetUnparsedTextCStr(&reg.h, "b"));
    EXPECT_EQ("<register xmlns=\"" SCIP_ "\" unparsed=\"b\"></register>",
              written(&reg.h, "register", ZelScipRegisterSerialize));
    ASSERT_NE(nullptr, ZelScipRegisterUnparsedSetText(&unparsed.h, &text));
    EXPECT_EQ("<register xmlns=\"" SCIP_ "\" unparsed=\"b\"></register>",
              written(&reg.h, "register", ZelScipRegisterSerialize))
        << "the part handed over was copied before the type changed it";
    ASSERT_NE(nullptr, ZelScipRegisterSetUnparsedText(&reg.h, &text));
    EXPECT_EQ("<register xmlns=\"" SCIP_ "\" unparsed=\"s\"></register>",
              written(&reg.h, "register", ZelScipRegisterSerialize));

    ASSERT_NE(nullptr, ZelScipCommandsConstructDefault(&commands.h, allocator));
    ASSERT_NE(nullptr, ZelScipRequestConstruct(&request.h, &commands.h, 5, allocator));
    ASSERT_NE(nullptr, ZelScipRequestAttrsConstruct(&attrs.h, 9, allocator));
    ASSERT_NE(nullptr, ZelScipRequestAttrsSetUnparsedTextCStr(&attrs.h, "c"));
    ASSERT_NE(nullptr, ZelScipRequestSetAttrs(&request.h, &attrs.h));
    EXPECT_NE(
        std::string::npos,
        written(&request.h, "request", ZelScipRequestSerialize).find("transactionId=\"9\" unparsed=\"c\">"));
    ZelStringDestruct(&text);

    /* A content part written with a namespace takes it as the one in effect for its children. */
    Handle content, credentials;
    ASSERT_NE(nullptr, ZelScipRegisterContentConstructDefault(&content.h, allocator));
    ASSERT_NE(nullptr, ZelScipCredentialsConstructDefault(&credentials.h, allocator));
    ASSERT_NE(nullptr, ZelScipCredentialsSetType(&credentials.h, 1));
    ASSERT_NE(nullptr, ZelScipRegisterContentSetCredentials(&content.h, &credentials.h));
    const auto contentIn = [&](const char* ns)
    {
        return TestWritten(
            [&](ZelString* out)
            { return ZelScipRegisterContentSerializeWithNamespace(&content.h, "", "", ns, 0, out); });
    };
    EXPECT_EQ("<credentials type=\"accessToken\"></credentials>", contentIn(SCIP_));
    EXPECT_EQ("<credentials xmlns=\"" SCIP_ "\" type=\"accessToken\"></credentials>", contentIn("urn:other"));
}

/* The one namespace is declared and taken as the one in effect: with none the request declares
   nothing and its commands child declares the vocabulary's; with it the request declares it and the
   child does not repeat it. */
TEST_F(ZelSchemaScipTest, SerializeWithNamespaceTakesTheNamespaceAsTheOneInEffect)
{
    Handle commands, request;
    Handles none;
    ASSERT_NE(nullptr,
              ZelScipCommandsConstructCStr(&commands.h, "f", &none.v, ZelScipGetVersion(), allocator));
    ASSERT_NE(nullptr, ZelScipRequestConstruct(&request.h, &commands.h, 42, allocator));
    const std::string commandsText =
        "version=\"" + std::to_string(ZelScipGetVersion()) + "\"><from>f</from></commands>";
    EXPECT_EQ(
        "<request transactionId=\"42\"><commands xmlns=\"" SCIP_ "\" " + commandsText + "</request>",
        TestWritten([&](ZelString* out)
                    { return ZelScipRequestSerializeWithNamespace(&request.h, "request", "", "", 0, out); }));
    EXPECT_EQ("<request xmlns=\"" SCIP_ "\" transactionId=\"42\"><commands " + commandsText + "</request>",
              TestWritten(
                  [&](ZelString* out) {
                      return ZelScipRequestSerializeWithNamespace(&request.h, "request", "", SCIP_, 0, out);
                  }));
}

/* Callers written against the other spelling of a record hold the same body. */
#define SAME_RECORD_(unit, alias)                                                                            \
    static_assert(std::is_same_v<unit##Body, alias##Body> && &k##unit##Unit == &k##alias##Unit)
SAME_RECORD_(ZelScipCommandContent, ZelScipCommandChoice);
SAME_RECORD_(ZelScipCommandsAttributes, ZelScipCommandsAttrs);
SAME_RECORD_(ZelScipPacketAttributes, ZelScipPacketAttrs);
SAME_RECORD_(ZelScipPacketContent, ZelScipPacketChoice);
SAME_RECORD_(ZelScipRepliesAttributes, ZelScipRepliesAttrs);
SAME_RECORD_(ZelScipRepliesContentChoice, ZelScipRepliesChoice);
SAME_RECORD_(ZelScipReplyAttributes, ZelScipReplyAttrs);
SAME_RECORD_(ZelScipReplyContentChoice, ZelScipReplyChoice);
SAME_RECORD_(ZelScipRequestAttributes, ZelScipRequestAttrs);
SAME_RECORD_(ZelScipResponseAttributes, ZelScipResponseAttrs);
SAME_RECORD_(ZelScipRegisterAckAttributes, ZelScipRegisterAckUnparsed);
SAME_RECORD_(ZelScipSessionUpdateAckAttributes, ZelScipSessionUpdateAckUnparsed);
SAME_RECORD_(ZelScipSubscribeAckAttributes, ZelScipSubscribeAckUnparsed);
#undef SAME_RECORD_

/* A part's setter of a required number has no presence to report, and a session message's content
   setters answer nothing at all; the type's setter answers the member. */
static_assert(std::is_void_v<decltype(ZelScipRequestAttrsSetTransactionId(nullptr, 0u))> &&
              std::is_void_v<decltype(ZelScipSubscribeAckContentSetDuration(nullptr, 0u))> &&
              std::is_same_v<decltype(ZelScipRequestSetTransactionId(nullptr, 0u)), uint32_t*> &&
              std::is_void_v<decltype(ZelScipSessionTerminateContentSetReason(nullptr, 0u))>);

TEST_F(ZelSchemaScipTest, SettersOfAnEmptyHandleChangeNothingAndEnumerationsNameTheirValues)
{
    Handle empty, content, attributes;
    ZelString none = {};
    Handles list;
    EXPECT_EQ(nullptr, ZelScipSessionInitiateSetDisplayText(&empty.h, "x"));
    EXPECT_EQ(nullptr, ZelScipSessionInitiateSetExpires(&empty.h, 1));
    EXPECT_EQ(nullptr, ZelScipSessionInitiateSetUnparsed(&empty.h, "u"));
    EXPECT_EQ(nullptr, ZelScipSessionInitiateSetUnparsedContent(&empty.h, (const ZelVector<ZelString>*)NULL));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionInitiateContentConstructWithValues(&content.h, "x", allocator));
    EXPECT_EQ(nullptr, ZelScipSessionInitiateSetContent(&empty.h, &content.h));
    EXPECT_EQ(nullptr, empty.h.object);

    /* A string without storage sets the empty text; the kept attribute text is written as set. */
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipCommandAttributesConstructEmpty(&attributes.h, allocator));
    EXPECT_EQ("", TestWritten([&](ZelString* out) { return ZelScipCommandAttributesSerialize(&attributes.h, out); }));
    ASSERT_NE(nullptr, ZelScipCommandAttributesSetUnparsedFromString(&attributes.h, &none));
    EXPECT_EQ(" unparsed=\"\"", TestWritten([&](ZelString* out) { return ZelScipCommandAttributesSerialize(&attributes.h, out); }));
    ASSERT_NE(nullptr, ZelScipCommandAttributesSetUnparsed(&attributes.h, "a b"));
    EXPECT_EQ(" unparsed=\"a b\"", TestWritten([&](ZelString* out) { return ZelScipCommandAttributesSerialize(&attributes.h, out); }));
    Handle unparsed;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionInitiateUnparsedConstructEmpty(&unparsed.h, allocator));
    ASSERT_NE(nullptr, ZelScipSessionInitiateUnparsedSetUnparsed(&unparsed.h, "k"));
    EXPECT_EQ(" unparsed=\"k\"", TestWritten([&](ZelString* out) { return ZelScipSessionInitiateUnparsedSerialize(&unparsed.h, out); }));

    struct Case
    {
        uint32_t value;
        const char* atomic;
        const char* credentials; /* NULL: nothing appended */
    } cases[] = {{0, "0", "password"}, {1, "1", "accessToken"}, {2, "2", "refreshToken"},
                 {3, "3", NULL},       {4, "ERROR!", NULL},     {UINT32_MAX, "ERROR!", NULL}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(c.atomic, ZelScipCommandsAttrsAtomicToString(c.value));
        ZelString out;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&out, ">", allocator));
        ZelString* appended = ZelScipCredentialsTypeAppendToString(&c.value, &out);
        EXPECT_EQ(c.credentials ? &out : nullptr, appended);
        EXPECT_EQ(std::string(">") + (c.credentials ? c.credentials : ""), TestText(&out));
        const bool listed = strcmp(c.atomic, "ERROR!") != 0;
        EXPECT_EQ(listed ? &out : nullptr, ZelScipCommandsAttrsAtomicAppendText(&c.value, &out));
        EXPECT_EQ(std::string(">") + (c.credentials ? c.credentials : "") + (listed ? c.atomic : ""),
                  TestText(&out));
        ZelStringDestruct(&out);
    }
    uint32_t atomic = 2;
    EXPECT_FALSE(ZelScipCommandsAttrsAtomicFromString("4", &atomic));
    EXPECT_EQ(2u, atomic);

    const char* commandKinds[] = {"Unknown enum", "sessionInitiate", "sessionAnswer", "sessionAccept", "sessionReject",
                                  "sessionTerminate", "sessionUpdate", "register", "unregister", "terminate",
                                  "subscribe", "unsubscribe", "notify", "genericCommand", "unparsed", "Unknown enum"};
    for (int32_t kind = 0; kind < 16; ++kind)
        EXPECT_STREQ(commandKinds[kind], ZelScipCommandContentKindToString(kind)) << kind;
    const char* packetKinds[] = {"Unknown enum", "request", "response", "ack", "unparsed", "Unknown enum"};
    for (int32_t kind = 0; kind < 6; ++kind)
        EXPECT_STREQ(packetKinds[kind], ZelScipPacketContentKindToString(kind)) << kind;
    EXPECT_STREQ("versionMismatch", ZelScipRepliesContentChoiceKindToString(2));
    EXPECT_STREQ("subscribeAck", ZelScipReplyContentChoiceKindToString(3));
}

/* Made exclusive, a choice copies its raw element text but keeps sharing the chosen command; a record
   with no alternative or an unknown kind owns nothing else to release. */
TEST_F(ZelSchemaScipTest, CommandChoiceCopiesRawTextButSharesTheChosenCommand)
{
    static_assert(std::is_same_v<decltype(ZelScipCommandContentBody::kind), uint32_t>,
                  "the kind is unsigned");
    /* The body of a copy of the choice once the copy is made exclusive. */
    auto exclusive = [](const Handle& from, Handle& copy) -> const ZelScipCommandContentBody*
    {
        if (ZelSharedPtr_ZelScipCommandContentConstructCopy(&copy.h, &from.h) == NULL ||
            !ZelSharedPtr_ZelScipCommandContentMakeExclusive(&copy.h) || copy.h.object == from.h.object)
            return NULL;
        return static_cast<const ZelScipCommandContentBody*>(copy.h.object);
    };

    Handle raw, rawCopy;
    ASSERT_NE(nullptr, ZelScipCommandContentConstructUnparsedCStr(&raw.h, "<x:other/>", allocator));
    const ZelScipCommandContentBody* copied = exclusive(raw, rawCopy);
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(14, copied->kind);
    EXPECT_STREQ("<x:other/>", ZelStringCStr(&copied->value.unparsed));
    EXPECT_NE(ZelStringCStr(&static_cast<const ZelScipCommandContentBody*>(raw.h.object)->value.unparsed),
              ZelStringCStr(&copied->value.unparsed));

    Handle subscribe, chosen, chosenCopy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSubscribeConstructDefault(&subscribe.h, allocator));
    ASSERT_NE(nullptr, ZelScipCommandContentConstructSubscribe(&chosen.h, &subscribe.h, allocator));
    copied = exclusive(chosen, chosenCopy);
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(10, copied->kind);
    EXPECT_EQ(subscribe.h.object, copied->value.subscribe.object);
    EXPECT_EQ(subscribe.h.object,
              static_cast<const ZelScipCommandContentBody*>(chosen.h.object)->value.subscribe.object);

    for (int32_t kind : {0, 20})
    {
        Handle none;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelScipCommandContentConstructDefault(&none.h, allocator));
        auto* body = static_cast<ZelScipCommandContentBody*>(none.h.object);
        EXPECT_EQ(0, body->kind);
        body->kind = kind; /* the value slot holds nothing to release either way */
    }
}

TEST_F(ZelSchemaScipTest, EnumerationTextsStoreOnlyAnExactNameAndEveryTextPassesTheCheck)
{
    struct Case
    {
        const char* text;
        uint32_t credentials; // 7: left as it was
        uint32_t atomic;
    } cases[] = {
        {"password", 0, 7},     {"accessToken", 1, 7}, {"refreshToken", 2, 7}, {"Password", 7, 7},
        {"accesstoken", 7, 7},  {"refreshToken ", 7, 7}, {"0", 7, 0},          {"3", 7, 3},
        {"4", 7, 7},            {"", 7, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelString text;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&text, c.text, allocator));
        uint32_t credentials = 7;
        uint32_t atomic = 7;
        ZelScipCredentialsTypeFromString(&credentials, &text);
        ZelScipCommandsAttrsAtomicFromString(&atomic, &text);
        EXPECT_EQ(c.credentials, credentials);
        EXPECT_EQ(c.atomic, atomic);
        EXPECT_TRUE(ZelXsdSimpleType_ZelScipCredentialsType.converter->validate(nullptr, &text));
        EXPECT_TRUE(ZelXsdSimpleType_ZelScipCommandsAttrsAtomic.converter->validate(nullptr, &text));
        ZelStringDestruct(&text);
    }
    ZelString missing;
    ASSERT_NE(nullptr, ZelStringConstructDefault(&missing, allocator));
    uint32_t credentials = 1;
    ZelScipCredentialsTypeFromString(&credentials, &missing);
    EXPECT_EQ(1u, credentials) << "a missing text counts as empty";
    ZelStringDestruct(&missing);
    uint32_t cell = 9;
    EXPECT_EQ(&cell, ZelScipCredentialsTypeConstructDefault(&cell));
    EXPECT_EQ(&cell, ZelScipCommandsAttrsAtomicConstructDefault(&cell));
    EXPECT_EQ(9u, cell) << "a default construction stores nothing";
}

/* Vectors of acknowledgements: each element whole under the given name; vectors of their contents
   write the members of each record only, whatever name they are handed. */
TEST_F(ZelSchemaScipTest, AcknowledgementVectorsWriteElementsAndContentVectorsWriteMembersOnly)
{
    Handle first, second, sub, update;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRegisterAckConstructWithValues(&first.h, "a", allocator));
    ASSERT_NE(nullptr, ZelScipRegisterAckSetRefreshToken(&first.h, "r"));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipRegisterAckConstructWithValues(&second.h, "b", allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSubscribeAckConstructWithValues(&sub.h, 7, allocator));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelScipSessionUpdateAckConstructEmpty(&update.h, allocator));
    Handles acks, subs, updates;
    acks.Add(&first.h);
    acks.Add(&second.h);
    subs.Add(&sub.h);
    updates.Add(&update.h);
    updates.Add(&update.h);

    using VectorWriter_ = ZelBool (*)(const ZelVector<ZelSharedPtr>*, const char*, const char*, const char*,
                                      const char*, uint32_t, ZelString*);
    const auto written = [](VectorWriter_ write, const Handles& v, const char* name, uint32_t shortNames) {
        return TestWritten([&](ZelString* out) { return write(&v.v, name, "", "", SCIP_, shortNames, out); });
    };

    EXPECT_EQ("<regAck><uid>a</uid><rtoken>r</rtoken></regAck><regAck><uid>b</uid></regAck>",
              written(ZelVector_ZelScipRegisterAckSerialize, acks, "regAck", 1));
    EXPECT_EQ("<subscribeAck><duration>7</duration></subscribeAck>",
              written(ZelVector_ZelScipSubscribeAckSerialize, subs, "subscribeAck", 0));
    EXPECT_EQ("<sUpdAck></sUpdAck><sUpdAck></sUpdAck>",
              written(ZelVector_ZelScipSessionUpdateAckSerialize, updates, "sUpdAck", 1));

    Handles contents, subContents;
    contents.Add(&static_cast<const ZelScipRegisterAckBody*>(first.h.object)->content);
    contents.Add(&static_cast<const ZelScipRegisterAckBody*>(second.h.object)->content);
    subContents.Add(&static_cast<const ZelScipSubscribeAckBody*>(sub.h.object)->content);
    EXPECT_EQ("<userId>a</userId><refreshToken>r</refreshToken><userId>b</userId>",
              written(ZelVector_ZelScipRegisterAckContentSerialize, contents, "registerAck", 0));
    EXPECT_EQ("<dur>7</dur>",
              written(ZelVector_ZelScipSubscribeAckContentSerialize, subContents, "subAck", 1));
}

TEST(ZelScipModule, StartsTheCoreOsXmlAndMediaDescriptionModulesInOrder)
{
    const ZelModuleTableEntry expected[] = {{ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
                                            {ZelOsInitialize, ZelOsUninitialize},
                                            {ZelXmlInitialize, ZelXmlUninitialize},
                                            {ZelScelInitialize, ZelScelUninitialize}};
    size_t count = 0;
    const ZelModuleTableEntry* table = ZelScipGetModuleTable(&count);
    ASSERT_EQ(ZEL_ARRAY_SIZE(expected), count);
    for (size_t i = 0; i < count; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].init, table[i].init);
        EXPECT_EQ(expected[i].uninit, table[i].uninit);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
