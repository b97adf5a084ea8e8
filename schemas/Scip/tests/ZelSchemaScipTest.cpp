#include "schemas/Scip/ZelSchemaScip.h"

#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string.h>

namespace
{
#define SCIP_ ZEL_SCIP_NAMESPACE
#define SCEL_ ZEL_SCEL_NAMESPACE
#define PROTOCOL_ ZEL_PROTOCOL_NAMESPACE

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
        ASSERT_NE(nullptr, ZelScipCommandSetBase(&command.h, &header.h));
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
    ExpectValidXml(longText, kSchema);
    /* The parser presets the schema defaults, which are then written. */
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(longText.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    std::string withDefaults = longText;
    withDefaults.replace(withDefaults.find("<commands "), 10, "<commands atomic=\"0\" ");
    withDefaults.replace(withDefaults.find("<command>"), 9, "<command isFocus=\"false\">");
    EXPECT_EQ(withDefaults, PacketText_(parsed, false));
    ZelScipPacketDelete(parsed);
}

/* Packet framing around one command or one reply, long names, with the defaults the parser presets. */
const std::string kPacketOpen = "<packet xmlns=\"" SCIP_ "\" srcUri=\"s\" dstUri=\"d\" version=\"2\">";
const std::string kDialog = "<dialogId xmlns=\"" PROTOCOL_ "\"><local>1</local></dialogId>";

std::string InCommand_(const std::string& message)
{
    return kPacketOpen + "<request transactionId=\"1\"><commands atomic=\"0\" version=\"1\"><from>f</from>"
           "<command isFocus=\"false\">" + kDialog + message + "</command></commands></request></packet>";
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
    InReply_("<reply result=\"200\" isFocus=\"false\">" + kDialog +
             "<errorInfo>e</errorInfo><duration>5</duration><registerAck><userId>u</userId><accessToken>a</accessToken>"
             "<refreshToken>r</refreshToken></registerAck></reply>"
             "<reply result=\"0\" isFocus=\"true\">" + kDialog + "<subscribeAck><duration>9</duration></subscribeAck></reply>"
             "<reply result=\"1\" isFocus=\"false\">" + kDialog + "<sessionUpdateAck><capabilities></capabilities>"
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

/* The message of the only command of a parsed single-request packet. */
const ZelScipCommandContentBody* Message_(const ZelSharedPtr* packet)
{
    const ZelVector<ZelSharedPtr>* items = ZelScipPacketGetContent(packet);
    if (items == NULL || ZelVectorSize(items) != 1)
        return NULL;
    const ZelSharedPtr* commands = ZelScipRequestGetCommands(ZelScipPacketContentGetRequest(items->begin));
    const ZelVector<ZelSharedPtr>* list = ZelScipCommandsGetCommand(commands);
    if (list == NULL || ZelVectorSize(list) != 1)
        return NULL;
    return static_cast<const ZelScipCommandContentBody*>(ZelScipCommandGetContent(list->begin)->object);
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
    const ZelVector<ZelSharedPtr>* items = ZelScipPacketGetContent(parsed);
    ASSERT_NE(nullptr, items);
    ASSERT_EQ(3u, ZelVectorSize(items));
    EXPECT_EQ(4, ZelScipPacketContentGetKind(&items->begin[0]));
    EXPECT_EQ(3, ZelScipPacketContentGetKind(&items->begin[1]));
    EXPECT_EQ(4u, *ZelScipPacketContentGetAck(&items->begin[1]));
    EXPECT_EQ(4, ZelScipPacketContentGetKind(&items->begin[2]));
    EXPECT_EQ("<o:a xmlns:o=\"urn:o\">1</o:a>", TestText(ZelScipPacketContentGetUnparsed(&items->begin[0])));
    EXPECT_STREQ("unparsed", ZelScipPacketContentGetKindName(4));
    EXPECT_STREQ("Unknown enum", ZelScipPacketContentGetKindName(9));
    ZelScipPacketDelete(parsed);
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
        const ZelSharedPtr* commands =
            ZelScipRequestGetCommands(ZelScipPacketContentGetRequest(ZelScipPacketGetContent(parsed)->begin));
        ASSERT_NE(nullptr, ZelScipCommandsGetAtomic(commands));
        EXPECT_EQ(c.atomic, *ZelScipCommandsGetAtomic(commands));
        const ZelScipCommandContentBody* message = Message_(parsed);
        ASSERT_NE(nullptr, message);
        ASSERT_EQ(7, message->kind);
        const uint32_t* type = ZelScipCredentialsGetType(ZelScipRegisterGetCredentials(&message->value.register_));
        ASSERT_NE(nullptr, type);
        EXPECT_EQ(c.type, *type);
        ZelScipPacketDelete(parsed);
    }
}

TEST_F(ZelSchemaScipTest, FromAttributeAndChildStayApartAndUnparsedIsNeverRead)
{
    std::string document = kPacketOpen + "<request transactionId=\"1\"><commands version=\"1\" to=\"t\" from=\"attr\">"
                           "<from>child</from><command>" + kDialog + "<unregister unparsed=\"u\" other=\"o\"></unregister></command></commands>"
                           "</request></packet>";
    ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
    ASSERT_NE(nullptr, parsed);
    const ZelSharedPtr* commands =
        ZelScipRequestGetCommands(ZelScipPacketContentGetRequest(ZelScipPacketGetContent(parsed)->begin));
    EXPECT_EQ("child", TestText(ZelScipCommandsGetFrom(commands)));
    ASSERT_NE(nullptr, ZelScipCommandsGetFrom2(commands));
    EXPECT_EQ("attr", TestText(ZelScipCommandsGetFrom2(commands)));
    EXPECT_NE(std::string::npos,
              PacketText_(parsed, false).find("<commands atomic=\"0\" version=\"1\" to=\"t\" from=\"attr\"><from>child</from>"));
    EXPECT_NE(std::string::npos, PacketText_(parsed, false).find("<unregister></unregister>"));
    ZelScipPacketDelete(parsed);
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
    const ZelSharedPtr* subscribe = &message->value.subscribe;
    ASSERT_EQ(1u, ZelVectorSize(ZelScipSubscribeGetResource(subscribe)));
    EXPECT_EQ(0u, *ZelScipSubscribeGetDuration(subscribe));
    const ZelVector<ZelString>* any = ZelScipSubscribeGetAny(subscribe);
    ASSERT_NE(nullptr, any);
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
         [a](ZelSharedPtr* c) {
             Handle m;
             return ZelScipSessionInitiateConstructCStr(&m.h, "x", a) &&
                    ZelScipCommandContentConstructSessionInitiate(c, &m.h, a);
         },
         "<sInit><dt>x</dt></sInit>", "<sessionInitiate><displayText>x</displayText></sessionInitiate>"},
        {"initiate with conference list, to and a kept attribute",
         [a](ZelSharedPtr* c) {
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
         [a](ZelSharedPtr* c) {
             Handle m;
             return ZelScipSessionAcceptConstructDefault(&m.h, a) && ZelScipCommandContentConstructSessionAccept(c, &m.h, a);
         },
         "<sAcc></sAcc>", "<sessionAccept></sessionAccept>"},
        {"default terminate keeps its reason",
         [a](ZelSharedPtr* c) {
             Handle m;
             return ZelScipTerminateConstruct(&m.h, 0, a) && ZelScipCommandContentConstructTerminate(c, &m.h, a);
         },
         "<term><reason>0</reason></term>", "<terminate><reason>0</reason></terminate>"},
        {"subscribe with two resources and no endpoint",
         [a](ZelSharedPtr* c) {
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
        {"notify keeps the event raw and escapes the rest",
         [a](ZelSharedPtr* c) {
             Handle m;
             return ZelScipNotifyConstructCStr(&m.h, "a&b", "<p>", "<e x=\"1\">&amp;</e>", "", a) &&
                    ZelScipCommandContentConstructNotify(c, &m.h, a);
         },
         "<noti><rsrc>a&amp;b</rsrc><pkg>&lt;p></pkg><evt><e x=\"1\">&amp;</e></evt><et></et></noti>",
         "<notify><resource>a&amp;b</resource><package>&lt;p></package><event><e x=\"1\">&amp;</e></event>"
         "<eTag></eTag></notify>"},
        {"generic command with empty protocol and raw content",
         [a](ZelSharedPtr* c) {
             Handle m;
             return ZelScipGenericCommandConstructCStr(&m.h, "<m>1 < 2</m>", "", a) &&
                    ZelScipCommandContentConstructGenericCommand(c, &m.h, a);
         },
         "<genCmd protocol=\"\"><cnt><m>1 < 2</m></cnt></genCmd>",
         "<genericCommand protocol=\"\"><content><m>1 < 2</m></content></genericCommand>"},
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
    EXPECT_EQ("old", TestText(ZelScipGenericCommandGetProtocol(&first.h)));
    EXPECT_EQ("new", TestText(ZelScipGenericCommandGetProtocol(&second.h)));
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

TEST_F(ZelSchemaScipTest, FocusFlagIsTrueOnlyForTrueInAnyCase)
{
    struct Case
    {
        const char* text;
        uint8_t value;
    } cases[] = {{"true", 1}, {"TRUE", 1}, {"True", 1}, {"false", 0}, {"FALSE", 0}, {"1", 0}, {"yes", 0}, {"truex", 0}};
    for (const Case& c : cases)
    {
        std::string document = InCommand_(std::string("<sInit><dt>x</dt><ff>") + c.text + "</ff></sInit>");
        SCOPED_TRACE(document);
        ZelSharedPtr* parsed = ZelScipPacketParseCStrOnce(document.c_str(), allocator);
        ASSERT_NE(nullptr, parsed);
        const ZelScipCommandContentBody* message = Message_(parsed);
        ASSERT_NE(nullptr, message);
        const uint8_t* flag = ZelScipSessionInitiateGetFocusFlag(&message->value.sessionInitiate);
        ASSERT_NE(nullptr, flag);
        EXPECT_EQ(c.value, *flag);
        ZelScipPacketDelete(parsed);
    }
}

} // namespace
