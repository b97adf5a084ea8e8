#include "schemas/JingleError/ZelSchemaJingleError.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "schemas/XmppReceipts/ZelSchemaXmppReceipts.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlByteSource.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

#define DISCO_INFO_ "http://jabber.org/protocol/disco#info"

#define CL_ "https://quilo.example/ns/ZelXmpp.xsd"
#define STANZAS_ "urn:ietf:params:xml:ns:xmpp-stanzas"
#define SCHEMA_ QUILO_VALIDATION_SCHEMA_DIR "/XmppClient/XmppClient.xsd"

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* As the stream reads: undeclared attributes (an "xml:lang") pass with a warning. */
ZelSharedPtr* Parse_(ZelXsdRootCell* root, const std::string& text)
{
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, root, 0, A_()) == NULL)
        return NULL;
    ZelXsdParserSetLenient(&parser, 1);
    ZelSharedPtr* value = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, text.data(), text.size()));
    ZelXsdParserDestruct(&parser);
    return value;
}

typedef ZelBool (*Write_)(const ZelSharedPtr*, uint32_t, ZelString*);

std::string Written_(Write_ write, const ZelSharedPtr* stanza)
{
    return TestWritten([&](ZelString* out) { return write(stanza, 0, out); });
}

/* Parses one stanza of any kind, answers what it writes back ("<fails>" when it does not parse). */
std::string RoundTrip_(const std::string& text)
{
    struct Kind
    {
        const char* start;
        ZelXsdRootCell* (*root)(void);
        Write_ write;
    } kinds[] = {{"<message", ZelXmppClientMessageGetRootCell, ZelXmppClientMessageWrite},
                 {"<presence", ZelXmppClientPresenceGetRootCell, ZelXmppClientPresenceWrite},
                 {"<iq", ZelXmppClientIqGetRootCell, ZelXmppClientIqWrite}};
    for (const Kind& k : kinds)
        if (text.compare(0, strlen(k.start), k.start) == 0)
        {
            ZelSharedPtr* stanza = Parse_(k.root(), text);
            if (stanza == NULL)
                return "<fails>";
            std::string written = Written_(k.write, stanza);
            ZelXsdBindingDelete(stanza);
            return written;
        }
    return "<unknown stanza>";
}

class ZelSchemaXmppClientTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppClientTest, BuiltStanzasAreWrittenInTheStreamNamespace)
{
    ZelSharedPtr iq;
    ASSERT_NE(nullptr, ZelXmppIqConstruct(&iq, "x", 3u, A_()));
    EXPECT_EQ("<iq xmlns=\"jabber:client\" id=\"x\" type=\"set\"></iq>", Written_(ZelXmppClientIqWrite, &iq));
    ZelSharedPtrDestruct(&iq);

    /* Setters in any order; attributes come out in the fixed order, the body stays in the stanza's namespace. */
    ZelSharedPtr message, body, payload;
    ASSERT_NE(nullptr, ZelXmppMessageConstruct(&message, A_()));
    EXPECT_EQ("<message xmlns=\"jabber:client\"></message>", Written_(ZelXmppClientMessageWrite, &message))
        << "no type until one is set";
    ASSERT_NE(nullptr, ZelXmppMessageSetType(&message, 0u));
    ASSERT_NE(nullptr, ZelXmppMessageSetTo(&message, "romeo@example.net"));
    ASSERT_NE(nullptr, ZelXmppMessageSetFrom(&message, "juliet@example.com/balcony"));
    ASSERT_NE(nullptr, ZelXmppBodyConstruct(&body, "a<b & c", A_()));
    ASSERT_NE(nullptr, ZelXmppMessagePayloadConstructBody(&payload, &body, A_()));
    ZelVector<ZelSharedPtr> payloads;
    ZelVectorConstructDefault(&payloads, A_());
    ZelVectorPushBack(&payloads, &payload);
    ASSERT_NE(nullptr, ZelXmppMessageSetPayloads(&message, &payloads));
    const std::string written = Written_(ZelXmppClientMessageWrite, &message);
    EXPECT_EQ("<message xmlns=\"jabber:client\" from=\"juliet@example.com/balcony\" to=\"romeo@example.net\" "
              "type=\"chat\"><body>a&lt;b &amp; c</body></message>",
              written);
    ExpectValidXml(written, SCHEMA_);
    ZelVectorDestruct(&payloads);
    ZelSharedPtrDestruct(&payload);
    ZelSharedPtrDestruct(&body);
    ZelSharedPtrDestruct(&message);
}

std::string Body_(const ZelSharedPtr* body, const char* name = "body")
{
    return TestWritten([&](ZelString* out) { return ZelXmppBodySerialize(body, name, "", "", "", 0, out); });
}

/* A body built without text is empty until its text is set, and shares nothing with its copies. */
TEST_F(ZelSchemaXmppClientTest, BodyBuiltWithoutTextTakesItLater)
{
    ZelSharedPtr body, copy;
    ASSERT_NE(nullptr, ZelXmppBodyConstruct(&body, A_()));
    const auto write = [](const ZelSharedPtr* b) { return Body_(b); };
    EXPECT_EQ("<body></body>", write(&body));
    ZelSharedPtr_ZelXmppBodyConstructCopy(&copy, &body);
    ASSERT_NE(nullptr, ZelXmppBodySetTextCStr(&body, "hi & bye"));
    EXPECT_EQ("<body>hi &amp; bye</body>", write(&body));
    EXPECT_EQ("<body></body>", write(&copy));
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&body);
}

/* However a body is built, its raw-content record is there and empty, no attribute is set, and it writes
   its text alone. */
TEST_F(ZelSchemaXmppClientTest, BuiltBodiesHoldNoRawContent)
{
    struct Case
    {
        const char* form;
        ZelSharedPtr* (*build)(ZelSharedPtr*);
        const char* written;
    } cases[] = {
        {"Construct", [](ZelSharedPtr* b) { return ZelXmppBodyConstruct(b, A_()); }, "<body></body>"},
        {"ConstructDefault", [](ZelSharedPtr* b) { return ZelXmppBodyConstructDefault(b, A_()); },
         "<body></body>"},
        {"Construct with text", [](ZelSharedPtr* b) { return ZelXmppBodyConstruct(b, "a<b", A_()); },
         "<body>a&lt;b</body>"},
    };
    for (const Case& c : cases)
    {
        ZelSharedPtr body;
        ASSERT_NE(nullptr, c.build(&body)) << c.form;
        const ZelSharedPtr* content = ZelXmppBodyGetContent(&body);
        ASSERT_TRUE(content != NULL && content->object != NULL) << c.form;
        EXPECT_EQ(0u, ZelXmppBodyContentGetPresence(content)) << c.form;
        EXPECT_EQ(nullptr, ZelXmppBodyGetRaw(&body)) << c.form;
        EXPECT_EQ(0u, ZelXmppBodyAttrsGetPresence(ZelXmppBodyGetAttributes(&body))) << c.form;
        EXPECT_EQ(c.written, Body_(&body)) << c.form;
        ZelSharedPtrDestruct(&body);
    }
}

/* Raw content goes out as it is and in its order, ahead of the escaped text; copies and clones keep it. */
TEST_F(ZelSchemaXmppClientTest, BodyWritesItsRawContentBeforeItsText)
{
    const char* fragments[] = {"<x xmlns=\"urn:example:x\">1 &amp; 2</x>", "<br></br>"};
    const auto build = [&](ZelSharedPtr* body, ZelAllocator* allocator) -> bool
    {
        if (ZelXmppBodyConstruct(body, "a<b", allocator) == NULL)
            return false;
        ZelVector<ZelString> raw;
        ZelVectorConstructDefault(&raw, allocator);
        bool ok = true;
        for (const char* f : fragments)
            ok = ok && ZelVectorAppendCStr(&raw, f, ZEL_FALSE);
        ok = ok && ZelXmppBodySetRaw(body, &raw) != NULL;
        ZelVectorDestruct(&raw);
        return ok;
    };
    ZelSharedPtr body;
    ASSERT_TRUE(build(&body, A_()));
    EXPECT_EQ(0x01u, ZelXmppBodyContentGetPresence(ZelXmppBodyGetContent(&body)));
    const std::string written = "<body><x xmlns=\"urn:example:x\">1 &amp; 2</x><br></br>a&lt;b</body>";
    EXPECT_EQ(written, Body_(&body));
    ExpectValidAsType(Body_(&body, "v"), CL_, QUILO_VALIDATION_SCHEMA_DIR "/Xmpp/Xmpp.xsd", "Body");

    ZelSharedPtr copy, clone;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelXmppBodyConstructCopy(&copy, &body));
    ASSERT_NE(nullptr, ZelXmppBodyClone(&clone, &body));
    ASSERT_NE(nullptr, ZelXmppBodySetTextCStr(&body, "c"));
    EXPECT_EQ("<body><x xmlns=\"urn:example:x\">1 &amp; 2</x><br></br>c</body>", Body_(&body));
    EXPECT_EQ(written, Body_(&copy));
    EXPECT_EQ(written, Body_(&clone));
    ZelSharedPtrDestruct(&clone);
    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&body);

    /* A clone that runs out of memory leaves nothing behind, and every block of the raw content comes back.
     */
    SweepAllocationFailures(
        [&](ZelTestAllocator& allocator)
        {
            ZelSharedPtr built = {}, cloned = {};
            bool ok = build(&built, allocator.get()) && ZelXmppBodyClone(&cloned, &built) != NULL;
            if (ok)
            {
                EXPECT_EQ(written, Body_(&cloned));
                ZelSharedPtrDestruct(&cloned);
            }
            ZelSharedPtrDestruct(&built);
            return ok;
        },
        3);
}

/* The unique room name request is built from either form of text; both give the same payload. */
TEST_F(ZelSchemaXmppClientTest, UniqueRequestTakesEitherText)
{
    ZelString name;
    ZelStringConstructDefault(&name, A_());
    ZelStringAssignCStr(&name, "a<b");
    ZelSharedPtr fromC, fromString;
    ASSERT_NE(nullptr, ZelXmppIqPayloadConstructUnique(&fromC, "a<b", A_()));
    ASSERT_NE(nullptr, ZelXmppIqPayloadConstructUniqueString(&fromString, &name, A_()));
    ZelStringDestruct(&name);
    EXPECT_EQ(23, ZelXsdGetValueKind(&fromC));
    EXPECT_EQ(23, ZelXsdGetValueKind(&fromString));
    for (const ZelSharedPtr* payload : {&fromC, &fromString})
    {
        ZelSharedPtr iq;
        ASSERT_NE(nullptr, ZelXmppIqConstruct(&iq, "u", 3u, A_()));
        ASSERT_NE(nullptr, ZelXmppIqSetPayload(&iq, payload));
        const std::string written = Written_(ZelXmppClientIqWrite, &iq);
        EXPECT_EQ("<iq xmlns=\"jabber:client\" id=\"u\" type=\"set\"><unique "
                  "xmlns=\"http://jabber.org/protocol/muc#unique\">a&lt;b</unique></iq>",
                  written);
        ExpectValidXml(written, SCHEMA_);
        ZelSharedPtrDestruct(&iq);
    }
    ZelSharedPtrDestruct(&fromString);
    ZelSharedPtrDestruct(&fromC);
}

/* Received stanzas come back with their attributes in the fixed order; the language, read as "lang"
   or as "xml:lang", is written as "lang" with "en" whatever it was. */
TEST_F(ZelSchemaXmppClientTest, AttributesAreWrittenInTheirFixedOrder)
{
    struct Case
    {
        const char* received;
        const char* written;
    } cases[] = {
        {"<message lang='en' subtype='mediastart' type='chat' to='b' id='i' from='a' xmlns='jabber:client'/>",
         "<message xmlns=\"jabber:client\" from=\"a\" id=\"i\" to=\"b\" type=\"chat\" subtype=\"mediastart\" "
         "lang=\"en\"></message>"},
        {"<message xmlns='jabber:client' odd='1' to='b'/>",
         "<message xmlns=\"jabber:client\" to=\"b\" type=\"normal\"></message>"},
        {"<presence type='unavailable' to='t' id='p' from='f' xmlns='jabber:client'/>",
         "<presence xmlns=\"jabber:client\" from=\"f\" id=\"p\" to=\"t\" type=\"unavailable\"></presence>"},
        {"<iq lang='en' type='get' to='t' id='1' from='f' xmlns='jabber:client'/>",
         "<iq xmlns=\"jabber:client\" from=\"f\" id=\"1\" to=\"t\" type=\"get\" lang=\"en\"></iq>"},
        {"<presence xmlns='jabber:client' lang='fr'/>", "<presence xmlns=\"jabber:client\" lang=\"en\"></presence>"},
        {"<presence xmlns='jabber:client' xml:lang='en'/>",
         "<presence xmlns=\"jabber:client\" lang=\"en\"></presence>"},
        {"<message xmlns='jabber:client' type='chat' xml:lang='fr'><body xml:lang='fr' lang='de'>x</body></message>",
         "<message xmlns=\"jabber:client\" type=\"chat\" lang=\"en\"><body lang=\"en\">x</body></message>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.written, RoundTrip_(c.received)) << c.received;
}

/* Stanzas as ejabberd writes them, with the language as "xml:lang": it is each stanza's language,
   and the parser has nothing to say about it. */
TEST_F(ZelSchemaXmppClientTest, PrefixedLanguageIsTheStanzasLanguage)
{
    ZelLogCapture warnings(ZelXsdParserGetLogCategory(), {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_ERROR});
    ZelSharedPtr* presence =
        Parse_(ZelXmppClientPresenceGetRootCell(),
               "<presence xmlns='jabber:client' xml:lang='fr' from='bob@localhost/x' to='alice@localhost/r1'>"
               "<show>away</show><status xml:lang='fr'>au d\xC3\xA9jeuner</status><priority>1</priority></presence>");
    ASSERT_NE(nullptr, presence);
    EXPECT_NE(nullptr, ZelXmppPresenceGetLang(presence));
    ZelXsdBindingDelete(presence);
    ZelSharedPtr* iq = Parse_(ZelXmppClientIqGetRootCell(), "<iq xmlns='jabber:client' xml:lang='fr' id='1' "
                                                            "type='result' from='localhost' to='alice@localhost/r1'/>");
    ASSERT_NE(nullptr, iq);
    EXPECT_NE(nullptr, ZelXmppIqGetLang(iq));
    ZelXsdBindingDelete(iq);
    ZelSharedPtr* message = Parse_(ZelXmppClientMessageGetRootCell(),
                                   "<message xmlns='jabber:client' xml:lang='fr' type='groupchat' from='r@muc/bob'>"
                                   "<subject xml:lang='fr'>plan</subject><body xml:lang='fr'>salut</body></message>");
    ASSERT_NE(nullptr, message);
    EXPECT_NE(nullptr, ZelXmppMessageGetLang(message));
    ZelXsdBindingDelete(message);
    EXPECT_EQ(std::vector<std::string>{}, warnings.Messages());
}

/* A type text outside the list never reads as "error" or "auth". */
TEST_F(ZelSchemaXmppClientTest, UnknownTypeTextsReadAsNoKnownType)
{
    ZelSharedPtr* iq = Parse_(ZelXmppClientIqGetRootCell(), "<iq xmlns='jabber:client' id='1' type='bogus'>"
                                                            "<error type='bogus'><conflict xmlns='" STANZAS_
                                                            "'/></error></iq>");
    ASSERT_NE(nullptr, iq);
    EXPECT_NE(0u, *ZelXmppIqGetType(iq));
    EXPECT_NE(3u, *ZelXmppIqGetType(iq));
    const ZelSharedPtr* error = ZelXmppIqGetError(iq);
    ASSERT_NE(nullptr, error);
    EXPECT_NE(0u, *ZelXmppStanzaErrorGetType(error));
    EXPECT_EQ(2, ZelXsdGetValueKind(ZelXmppStanzaErrorGetCondition(error)));
    EXPECT_EQ("<iq xmlns=\"jabber:client\" id=\"1\" type=\"\"><error type=\"\"><conflict xmlns=\"" STANZAS_
              "\"></conflict></error></iq>",
              Written_(ZelXmppClientIqWrite, iq));
    ZelXsdBindingDelete(iq);

    ZelSharedPtr* presence = Parse_(ZelXmppClientPresenceGetRootCell(), "<presence xmlns='jabber:client' type='bogus'/>");
    ASSERT_NE(nullptr, presence);
    EXPECT_EQ(nullptr, ZelXmppPresenceGetType(presence));
    ZelXsdBindingDelete(presence);

    ZelSharedPtr* message = Parse_(ZelXmppClientMessageGetRootCell(), "<message xmlns='jabber:client'/>");
    ASSERT_NE(nullptr, message);
    ASSERT_NE(nullptr, ZelXmppMessageGetType(message));
    EXPECT_EQ(4u, *ZelXmppMessageGetType(message)) << "a received message without a type is normal";
    ZelXsdBindingDelete(message);
}

TEST_F(ZelSchemaXmppClientTest, StanzaErrorIsBuiltAndNamed)
{
    const uint32_t empty = 0;
    ZelSharedPtr condition, error, iq;
    ASSERT_NE(nullptr, ZelXmppStanzaErrorConditionConstructItemNotFound(&condition, &empty, A_()));
    ASSERT_NE(nullptr, ZelXmppStanzaErrorConstruct(&error, &condition, 1u, A_()));
    ASSERT_NE(nullptr, ZelXmppIqConstruct(&iq, "x", 0u, A_()));
    ASSERT_NE(nullptr, ZelXmppIqSetError(&iq, &error));
    std::string written = Written_(ZelXmppClientIqWrite, &iq);
    EXPECT_EQ("<iq xmlns=\"jabber:client\" id=\"x\" type=\"error\"><error type=\"cancel\">"
              "<item-not-found xmlns=\"" STANZAS_ "\"></item-not-found></error></iq>",
              written);
    ExpectValidXml(written, SCHEMA_);

    /* A Jingle condition follows the defined one; the error holds the condition itself. */
    ZelSharedPtr jingle;
    ASSERT_NE(nullptr, ZelJingleErrorConditionConstructTieBreak(&jingle, &empty, A_()));
    ASSERT_NE(nullptr, ZelXmppStanzaErrorSetApplicationCondition(&error, &jingle));
    EXPECT_EQ(jingle.object, ZelXmppStanzaErrorGetApplicationCondition(&error)->object);
    ASSERT_NE(nullptr, ZelXmppIqSetError(&iq, &error));
    written = Written_(ZelXmppClientIqWrite, &iq);
    EXPECT_NE(std::string::npos, written.find("</item-not-found><tie-break xmlns=\"urn:xmpp:jingle:errors:1\">"
                                              "</tie-break></error>"))
        << written;
    ExpectValidXml(written, SCHEMA_);
    /* A condition of kind 0 writes no Jingle element at all. */
    ZelSharedPtrDestruct(&jingle);
    ASSERT_NE(nullptr, ZelJingleErrorConditionConstructDefault(&jingle, A_()));
    ASSERT_NE(nullptr, ZelXmppStanzaErrorSetApplicationCondition(&error, &jingle));
    ASSERT_NE(nullptr, ZelXmppIqSetError(&iq, &error));
    EXPECT_NE(std::string::npos, Written_(ZelXmppClientIqWrite, &iq).find("</item-not-found></error>"));
    ZelSharedPtrDestruct(&jingle);
    ZelSharedPtrDestruct(&iq);
    ZelSharedPtrDestruct(&error);
    ZelSharedPtrDestruct(&condition);

    ASSERT_NE(nullptr, ZelXmppStanzaErrorConditionConstructPaymentRequired(&condition, &empty, A_()));
    EXPECT_EQ(12, ZelXsdGetValueKind(&condition));
    EXPECT_EQ("<payment-required xmlns=\"" STANZAS_ "\"></payment-required>",
              TestWritten([&](ZelString* out)
                          { return ZelXmppStanzaErrorConditionSerialize(&condition, "", "", "", CL_, 0, out); }));
    ZelSharedPtrDestruct(&condition);

    const struct
    {
        int32_t kind;
        const char* name;
    } names[] = {{1, "badRequest"},     {5, "gone"},         {10, "notAuthorized"},      {11, "notAllowed"},
                 {12, "paymentRequired"}, {23, "unexpectedRequest"}, {0, "Unknown enum"}, {24, "Unknown enum"}};
    for (const auto& n : names)
        EXPECT_STREQ(n.name, ZelXmppStanzaErrorConditionName(n.kind)) << n.kind;
}

/* What a peer sends comes back as it was, texts re-escaped; a Jingle condition and a text keep their places. */
TEST_F(ZelSchemaXmppClientTest, ReceivedErrorsRoundTrip)
{
    const char* cases[] = {
        "<iq xmlns=\"jabber:client\" id=\"1\" type=\"error\"><error type=\"cancel\"><gone xmlns=\"" STANZAS_
        "\">xmpp:a@b?x=1&amp;y=&lt;2</gone></error></iq>",
        "<message xmlns=\"jabber:client\" type=\"error\"><body>hi</body><error"
        " by=\"b\" code=\"404\" type=\"modify\"><redirect xmlns=\"" STANZAS_ "\">xmpp:c@d</redirect><text xmlns=\"" STANZAS_
        "\" lang=\"en\">moved</text><out-of-order xmlns=\"urn:xmpp:jingle:errors:1\"></out-of-order></error></message>",
        "<presence xmlns=\"jabber:client\" type=\"error\"><error type=\"auth\"><forbidden xmlns=\"" STANZAS_
        "\"></forbidden></error></presence>",
    };
    for (const char* text : cases)
    {
        EXPECT_EQ(text, RoundTrip_(text));
        ExpectValidXml(text, SCHEMA_);
    }

    /* A received Jingle condition is read as the Jingle vocabulary's own value. */
    ZelSharedPtr* iq =
        Parse_(ZelXmppClientIqGetRootCell(),
               "<iq xmlns='jabber:client' id='1' type='error'><error type='cancel'><item-not-found"
               " xmlns='" STANZAS_ "'/><unknown-session xmlns='urn:xmpp:jingle:errors:1'/></error></iq>");
    ASSERT_NE(nullptr, iq);
    const ZelSharedPtr* condition = ZelXmppStanzaErrorGetApplicationCondition(ZelXmppIqGetError(iq));
    ASSERT_NE(nullptr, condition);
    EXPECT_EQ(&ZelSharedPtr_ZelJingleErrorConditionDeleter_, condition->deleter);
    EXPECT_EQ(3, ZelJingleErrorConditionGetKind(condition));
    ZelXsdBindingDelete(iq);
}

TEST_F(ZelSchemaXmppClientTest, IqPayloadIsChosenByNameAndNamespace)
{
    struct Case
    {
        const char* payload;
        int32_t kind;
    } cases[] = {
        {"<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>r</resource></bind>", 2},
        {"<query xmlns='http://jabber.org/protocol/disco#info'/>", 8},
        {"<query xmlns='http://jabber.org/protocol/disco#items'/>", 9},
        {"<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='a73sjjvkla37jfea'><reason><success/>"
         "</reason></jingle>",
         12},
        {"<query xmlns='jabber:iq:search'/>", 13},
        {"<query xmlns='http://jabber.org/protocol/muc#admin'/>", 15},
        {"<query xmlns='http://jabber.org/protocol/muc#owner'/>", 21},
        {"<unique xmlns='http://jabber.org/protocol/muc#unique'>6d9423a55f499b29ad20bf7b2bdea4f4b885ead1</unique>", 23},
        {"<ping xmlns='urn:xmpp:ping'/>", 24},
        {"<query xmlns='jabber:iq:roster'/>", 25},
        {"<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>", 26},
        {"<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>", 26},
        {"<vCard xmlns='vcard-temp'/>", 30},
        {"<query xmlns='jabber:iq:version'/>", 31},
        {"<ping xmlns='urn:xmpp:other'/>", 31},
        {"<foo/>", 31},
        {"<commands xmlns='urn:other'/>", 3},
        {"<replies/>", 4},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        const std::string text = std::string("<iq xmlns='jabber:client' id='1' type='get'>") + c.payload + "</iq>";
        ZelSharedPtr* iq = Parse_(ZelXmppClientIqGetRootCell(), text);
        ASSERT_NE(nullptr, iq) << c.payload;
        const ZelSharedPtr* payload = ZelXmppIqGetPayload(iq);
        EXPECT_EQ(c.kind, payload != nullptr ? ZelXsdGetValueKind(payload) : 0) << c.payload;
        const std::string written = Written_(ZelXmppClientIqWrite, iq);
        EXPECT_EQ(written, RoundTrip_(written)) << c.payload;
        ZelXsdBindingDelete(iq);
    }
}

/* A discovery answer missing its identities or its features fails as a whole: a stanza whose
   query reads back with nothing in it would look like a request. */
TEST_F(ZelSchemaXmppClientTest, DiscoveryAnswerWithoutFeaturesIsRefused)
{
    const std::string head = "<iq xmlns='jabber:client' id='1' type='result'><query xmlns='" DISCO_INFO_ "'>";
    for (const char* children :
         {"<identity category='c' type='t'/><identity category='d' type='u'/>", "<feature var='f'/>"})
    {
        SCOPED_TRACE(children);
        EXPECT_EQ(nullptr, Parse_(ZelXmppClientIqGetRootCell(), head + children + "</query></iq>"));
    }
    ZelSharedPtr* iq = Parse_(ZelXmppClientIqGetRootCell(),
                              head + "<identity category='c' type='t'/><feature var='f'/></query></iq>");
    ASSERT_NE(nullptr, iq);
    const ZelVector<ZelSharedPtr>* identities =
        ZelXmppDiscoInfoQueryGetIdentity(ZelXmppIqPayloadGetDiscoInfo(ZelXmppIqGetPayload(iq)));
    ASSERT_NE(nullptr, identities);
    EXPECT_EQ(1u, ZelVectorSize(identities));
    ZelXsdBindingDelete(iq);
}

/* Answers as servers write them read whole: an identity with its language, identities and features
   in any order, and a data form after them. */
TEST_F(ZelSchemaXmppClientTest, DiscoveryAnswersReadWholeInTheShapesServersWrite)
{
    const std::string head = "<iq xmlns='jabber:client' from='conference.localhost' id='1' "
                             "type='result'><query xmlns='" DISCO_INFO_ "'>";
    const struct
    {
        const char* children;
        size_t identities;
    } shapes[] = {
        {"<identity category='c' type='t' xml:lang='en' name='n'/><feature var='f'/>", 1},
        {"<identity category='conference' type='text' name='Rooms'/><feature var='f'/><identity category='x' "
         "type='y'/>",
         2},
        {"<feature var='f'/><identity category='c' type='t'/>", 1},
        {"<identity category='c' type='t'/><feature var='f'/><x xmlns='jabber:x:data' type='result'><field "
         "var='FORM_TYPE' "
         "type='hidden'><value>http://jabber.org/protocol/muc#roominfo</value></field><field "
         "var='muc#roominfo_description' label='Room description'><value/></field></x>",
         1},
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(shape.children);
        ZelSharedPtr* iq = Parse_(ZelXmppClientIqGetRootCell(), head + shape.children + "</query></iq>");
        ASSERT_NE(nullptr, iq);
        const ZelVector<ZelSharedPtr>* identities =
            ZelXmppDiscoInfoQueryGetIdentity(ZelXmppIqPayloadGetDiscoInfo(ZelXmppIqGetPayload(iq)));
        ASSERT_NE(nullptr, identities);
        EXPECT_EQ(shape.identities, ZelVectorSize(identities));
        ZelXsdBindingDelete(iq);
    }
}

/* Payloads nobody names are kept as they were written, byte for byte, and an error after them is still
   the error. */
TEST_F(ZelSchemaXmppClientTest, UnknownChildrenAreKeptRaw)
{
    const char* version = "<query xmlns=\"jabber:iq:version\"><name a=\"1\">Q &amp; A</name><os></os></query>";
    std::string text = std::string("<iq xmlns=\"jabber:client\" id=\"v\" type=\"result\">") + version + "</iq>";
    ZelSharedPtr* iq = Parse_(ZelXmppClientIqGetRootCell(), text);
    ASSERT_NE(nullptr, iq);
    EXPECT_STREQ(version, ZelStringCStr(ZelXmppIqPayloadGetRaw(ZelXmppIqGetPayload(iq))));
    ZelXsdBindingDelete(iq);

    text = "<iq xmlns='jabber:client' id='1' type='error'><error type='wait'><resource-constraint xmlns='" STANZAS_
           "'/></error></iq>";
    iq = Parse_(ZelXmppClientIqGetRootCell(), text);
    ASSERT_NE(nullptr, iq);
    EXPECT_EQ(nullptr, ZelXmppIqGetPayload(iq)) << "an error alone is no payload";
    ASSERT_NE(nullptr, ZelXmppIqGetError(iq));
    EXPECT_EQ(19, ZelXsdGetValueKind(ZelXmppStanzaErrorGetCondition(ZelXmppIqGetError(iq))));
    ZelXsdBindingDelete(iq);

    text = std::string("<message xmlns=\"jabber:client\" type=\"error\"><body>hi</body>") +
           "<x xmlns=\"urn:example:unknown\"><y>1</y></x><delay xmlns=\"urn:xmpp:delay\" stamp=\"2002-09-10T23:08:25Z\">"
           "</delay><error type=\"cancel\"><conflict xmlns=\"" STANZAS_ "\"></conflict></error></message>";
    ZelSharedPtr* message = Parse_(ZelXmppClientMessageGetRootCell(), text);
    ASSERT_NE(nullptr, message);
    const ZelVector<ZelSharedPtr>* extensions = ZelXmppMessageGetExtensions(message);
    ASSERT_NE(nullptr, extensions);
    ASSERT_EQ(2u, ZelVectorSize(extensions));
    EXPECT_EQ(5, ZelXsdGetValueKind(&extensions->begin[0]));
    EXPECT_EQ(3, ZelXsdGetValueKind(&extensions->begin[1]));
    EXPECT_NE(nullptr, ZelXmppMessageGetError(message));
    EXPECT_EQ(text, Written_(ZelXmppClientMessageWrite, message));
    ZelXsdBindingDelete(message);
}

TEST_F(ZelSchemaXmppClientTest, PayloadListsKeepTheirOrder)
{
    const uint32_t empty = 0;
    ZelSharedPtr body, items[3];
    ASSERT_NE(nullptr, ZelXmppBodyConstruct(&body, "hi", A_()));
    ASSERT_NE(nullptr, ZelXmppMessagePayloadConstructBody(&items[0], &body, A_()));
    ASSERT_NE(nullptr, ZelXmppMessagePayloadConstructReceiptRequest(&items[1], &empty, A_()));
    ASSERT_NE(nullptr, ZelXmppMessagePayloadConstructActive(&items[2], &empty, A_()));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, A_());
    for (ZelSharedPtr& item : items)
        ZelVectorPushBack(&list, &item);
    ZelSharedPtr message;
    ASSERT_NE(nullptr, ZelXmppMessageConstruct(&message, A_()));
    ASSERT_NE(nullptr, ZelXmppMessageSetType(&message, 2u));
    ASSERT_NE(nullptr, ZelXmppMessageSetPayloads(&message, &list));
    const std::string written = Written_(ZelXmppClientMessageWrite, &message);
    EXPECT_EQ("<message xmlns=\"jabber:client\" type=\"groupchat\"><body>hi</body>"
              "<request xmlns=\"urn:xmpp:receipts\"></request>"
              "<active xmlns=\"http://jabber.org/protocol/chatstates\"></active></message>",
              written);
    ExpectValidXml(written, SCHEMA_);
    EXPECT_EQ(written, RoundTrip_(written));
    ZelSharedPtrDestruct(&message);
    ZelVectorDestruct(&list);
    for (ZelSharedPtr& item : items)
        ZelSharedPtrDestruct(&item);
    ZelSharedPtrDestruct(&body);

    /* show as built, as its text; a priority arises only from parsing, and goes back signed. */
    const uint32_t dnd = 2;
    ZelSharedPtr show, presence;
    ASSERT_NE(nullptr, ZelXmppPresencePayloadConstructShow(&show, &dnd, A_()));
    ZelVectorConstructDefault(&list, A_());
    ZelVectorPushBack(&list, &show);
    ASSERT_NE(nullptr, ZelXmppPresenceConstruct(&presence, A_()));
    ASSERT_NE(nullptr, ZelXmppPresenceSetPayloads(&presence, &list));
    EXPECT_EQ("<presence xmlns=\"jabber:client\"><show>dnd</show></presence>",
              Written_(ZelXmppClientPresenceWrite, &presence));
    ZelSharedPtrDestruct(&presence);
    ZelVectorDestruct(&list);
    ZelSharedPtrDestruct(&show);
    const std::string prioritised = "<presence xmlns=\"jabber:client\"><show>dnd</show><priority"
                                    ">-5</priority></presence>";
    ZelSharedPtr* read = Parse_(ZelXmppClientPresenceGetRootCell(), prioritised);
    ASSERT_NE(nullptr, read);
    ASSERT_EQ(2u, ZelVectorSize(ZelXmppPresenceGetPayloads(read)));
    EXPECT_EQ(4, ZelXsdGetValueKind(&ZelXmppPresenceGetPayloads(read)->begin[1]));
    EXPECT_EQ(prioritised, Written_(ZelXmppClientPresenceWrite, read));
    ZelXsdBindingDelete(read);

    /* A received list in its own order, not the choice's. */

    const std::string received = "<presence xmlns=\"jabber:client\"><x xmlns=\"http://jabber.org/protocol/muc#user\">"
                                 "<item affiliation=\"member\" role=\"participant\"></item></x><status"
                                 ">away</status><show>xa</show></presence>";
    ZelSharedPtr* parsed = Parse_(ZelXmppClientPresenceGetRootCell(), received);
    ASSERT_NE(nullptr, parsed);
    const ZelVector<ZelSharedPtr>* payloads = ZelXmppPresenceGetPayloads(parsed);
    ASSERT_EQ(3u, ZelVectorSize(payloads));
    EXPECT_EQ(6, ZelXsdGetValueKind(&payloads->begin[0]));
    EXPECT_EQ(3, ZelXsdGetValueKind(&payloads->begin[1]));
    EXPECT_EQ(2, ZelXsdGetValueKind(&payloads->begin[2]));
    EXPECT_EQ(received, Written_(ZelXmppClientPresenceWrite, parsed));
    ExpectValidXml(received, SCHEMA_);
    ZelXsdBindingDelete(parsed);
}

/* A presence read in chunks of `chunk` bytes, as written back, or "<fails>" and the parser's error
   lines. */
std::string ReadInChunks_(const std::string& text, size_t chunk, std::vector<std::string>* errors)
{
    ZelLogListener listener;
    ZelLogListenerConstruct(
        &listener,
        [](ZelLogListener* l, const ZelLogRecord* record)
        {
            if (record->level == ZEL_LOGLEVEL_ERROR)
                static_cast<std::vector<std::string>*>(l->userData)->push_back(record->message);
        },
        errors, A_());
    ZelLogListenerSetLevelsForCategory(&listener, 0x7, ZelXsdParserGetLogCategory());
    ZelLogAddListener(&listener);
    ZelXsdParser parser;
    ZelXsdParserConstruct(&parser, ZelXmppClientPresenceGetRootCell(), 0, A_());
    ZelXsdParserSetLenient(&parser, 1);
    ZelXmlMemorySource source;
    ZelXmlMemorySourceConstruct(&source, text.data(), 0, ZEL_TRUE);
    bool ok = true;
    for (size_t at = 0; at < text.size(); at += chunk)
    {
        ZelXmlMemorySourceSetData(&source, text.data() + at, std::min(chunk, text.size() - at));
        ok = ZelXsdParserParseMore(&parser, &source.source) && ok;
    }
    auto* stanza = static_cast<ZelSharedPtr*>(parser.result);
    parser.result = NULL;
    ZelXsdParserDestruct(&parser);
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    std::string written = stanza != NULL && ok ? Written_(ZelXmppClientPresenceWrite, stanza) : "<fails>";
    if (stanza != NULL)
        ZelXsdBindingDelete(stanza);
    return written;
}

/* The values of a presence's repeated choice read the same in any chunks; an element inside one
   fails the stanza with the stack listing the value's element where its frame stands. */
TEST_F(ZelSchemaXmppClientTest, PayloadValuesReadTheSameInAnyChunks)
{
    for (const std::string text :
         {"<presence xmlns=\"jabber:client\"><show>away</show><status>out &amp; about</status><priority"
          ">-5</priority></presence>",
          "<presence "
          "xmlns=\"jabber:client\"><priority>127</priority><show>dnd</show><show>xa</show></presence>"})
    {
        SCOPED_TRACE(text);
        std::vector<std::string> errors;
        EXPECT_EQ(text, ReadInChunks_(text, text.size(), &errors));
        for (size_t chunk : {1, 2, 5})
            EXPECT_EQ(text, ReadInChunks_(text, chunk, &errors)) << chunk << " bytes a chunk";
        EXPECT_TRUE(errors.empty());
    }
    const std::string inside = "<presence xmlns='jabber:client'><show>away<b/></show></presence>";
    for (size_t chunk : {inside.size(), (size_t)3})
    {
        std::vector<std::string> errors;
        EXPECT_EQ("<fails>", ReadInChunks_(inside, chunk, &errors));
        /* Read in chunks, the text after the failure meets the parser in error and logs lines of its own. */
        errors.resize(std::min(errors.size(), (size_t)5));
        EXPECT_EQ(errors, (std::vector<std::string>{"Parsing failed on <b> at line 1 column 46",
                                                    "Stack Dump\n\t<show.1>\n\t<CHOICE.1>\n\t<presence.1>\n",
                                                    "Recovering from parsing failure...",
                                                    "Cannot recover parser from error",
                                                    "End<b>:Parser is in error."}))
            << chunk << " bytes a chunk";
    }
}

/* Text children and the error come from servers in the stream's namespace: matched by local name. */
TEST_F(ZelSchemaXmppClientTest, ClientChildrenMatchInAnyNamespace)
{
    const std::string text = "<message xmlns='jabber:client' type='chat'><subject>s</subject><body>b</body>"
                             "<thread parent='p'>t</thread></message>";
    EXPECT_EQ("<message xmlns=\"jabber:client\" type=\"chat\"><subject>s</subject><body"
              ">b</body><thread parent=\"p\">t</thread></message>",
              RoundTrip_(text));
}

/* A received body reads and goes back as it came: markup inside it is kept as raw content, written
   before the text. */
TEST_F(ZelSchemaXmppClientTest, ReceivedBodiesRoundTrip)
{
    const char* cases[] = {
        "<message xmlns=\"jabber:client\" type=\"chat\"><body>a&lt;b &amp; c</body></message>",
        "<message xmlns=\"jabber:client\" type=\"chat\"><body lang=\"en\"></body></message>",
        ("<message xmlns=\"jabber:client\" type=\"chat\"><body><html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<p a=\"1\">x</p></html><br></br>see &lt;this</body></message>"),
    };
    for (const char* text : cases)
    {
        EXPECT_EQ(text, RoundTrip_(text)) << text;
        ExpectValidXml(text, SCHEMA_);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
