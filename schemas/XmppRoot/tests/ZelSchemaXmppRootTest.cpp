/*
 * Drives the root schema of an XMPP session through parsing and writing: plain streams, framed
 * streams, negotiation, errors and long sessions. Document tests build XML text, parse it into a
 * handle and write it back, so the written text shows what the parser stored. Session tests keep
 * one parser open, feed it from a memory source and take stanzas out through element hooks, whose
 * user pointer carries the results. A parsed root outlives its parser and is released with
 * ZelXsdBindingDelete. Tests with a test allocator also check growth, failed allocations and
 * blocks left behind.
 */
#include "schemas/XmppRoot/ZelSchemaXmppRoot.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// These are macros rather than constants so that they join with the string literals next to them
// at compile time, both in the input texts and in the expected ones.
#define ROOT_NS_ "https://quilo.example/ns/ZelXmppRoot.xsd"
#define STREAM_NS_ "http://etherx.jabber.org/streams"
#define TLS_NS_ "urn:ietf:params:xml:ns:xmpp-tls"
#define SASL_NS_ "urn:ietf:params:xml:ns:xmpp-sasl"
#define FRAMING_NS_ "urn:ietf:params:xml:ns:xmpp-framing"
#define ERRORS_NS_ "urn:ietf:params:xml:ns:xmpp-streams"
#define SCHEMA_ QUILO_VALIDATION_SCHEMA_DIR "/XmppRoot/XmppRoot.xsd"

/* The mechanism is required, so the attribute part is {mechanism, allocator}. */
static_assert(offsetof(ZelXmppSaslAuthAttributesBody, mechanism) == 0 &&
                  sizeof(ZelXmppSaslAuthAttributesBody) ==
                      offsetof(ZelXmppSaslAuthAttributesBody, allocator) + sizeof(ZelAllocator*),
              "");

ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* The opening root tag the stream primes its parser with; it also binds the stream prefix. */
const std::string kPrime = "<root xmlns='" ROOT_NS_ "' xmlns:stream='" STREAM_NS_ "'>";

/* Whole documents, read as the stream reads: undeclared attributes pass. */
ZelSharedPtr* Parse_(const std::string& text)
{
    // The parser lives only for this call. The value it returns stays valid after the parser is
    // destructed and belongs to the caller, who releases it with ZelXsdBindingDelete; NULL means
    // that construction or parsing failed.
    ZelXsdParser parser;
    if (ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(), 0, A_()) == NULL)
        return NULL;
    // Leniency has to be set before the text is parsed. Without it, input such as the odd
    // attribute in the stream attribute test would not be passed over.
    ZelXsdParserSetLenient(&parser, 1);
    ZelSharedPtr* value = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, text.data(), text.size()));
    ZelXsdParserDestruct(&parser);
    return value;
}

/* Elements of one direction of a stream, inside a TCP stream or between framing elements. */
std::string Stream_(const std::string& inner, bool framed)
{
    // In the framed form, open and close are complete elements standing beside the inner ones,
    // directly under the root. In the plain form, the stream element encloses the inner ones and
    // makes jabber:client their default namespace, so framed input has to declare that namespace
    // itself.
    if (framed)
        return kPrime + "<open xmlns='" FRAMING_NS_ "' to='example.com' version='1.0'/>" + inner + "<close xmlns='" FRAMING_NS_
               "'/></root>";
    return kPrime + "<stream:stream xmlns='jabber:client' to='example.com' version='1.0'>" + inner +
           "</stream:stream></root>";
}

// Writes the whole document from the root down. The result is in the writer's own form, so it can
// be compared with another written text but not directly with the parsed input.
std::string Written_(const ZelSharedPtr* root)
{
    return TestWritten([&](ZelString* out) { return ZelXmppRootWrite(root, 0, out); });
}

/* The written stream of one value of the root's content: a stream, or the framed sequence. */
const ZelSharedPtr* Stream_(const ZelSharedPtr* root)
{
    // Shares its name with the text builder above and is chosen by argument type. It applies to
    // roots parsed from the plain form; the framed form is reached through ZelXmppRootGetFramed.
    return ZelXmppRootGetStream(root);
}

// The shape shared by the record writers: value, a 32-bit argument that is 0 throughout these
// tests, and the output string. Writers that take a ZelString as value, or an element name and
// namespace as well, don't fit it and go through TestWritten directly.
typedef ZelBool (*Write_)(const ZelSharedPtr*, uint32_t, ZelString*);

std::string WrittenBy_(Write_ write, const ZelSharedPtr* value)
{
    return TestWritten([&](ZelString* out) { return write(value, 0, out); });
}

// Initializes the XML module before each test and uninitializes it afterwards. A test must
// therefore release its parsers and values before its body ends, not leave them to something that
// runs after TearDown.
class ZelSchemaXmppRootTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* TLS over WebSocket belongs to the transport: a framed stream has no STARTTLS negotiation. */
bool NegotiatesTls_(const std::string& line)
{
    // The search for the TLS namespace starts at the first closing features tag. A starttls merely
    // offered inside the features comes before that point and doesn't count, while a starttls or
    // proceed element after it does. A line without features is searched from its beginning.
    const size_t features = line.find("</stream:features>");
    const size_t rest = features == std::string::npos ? 0 : features;
    return line.find(TLS_NS_, rest) != std::string::npos;
}

/* Each transcript parses in both forms of a stream; what is written is valid, reads back and writes
   the same. */
TEST_F(ZelSchemaXmppRootTest, PublishedExamplesRoundTripPlainAndFramed)
{
    int lines = 0;
    for (const char* file : {QUILO_TEST_DATA_DIR "/rfc-6120-streams.txt", QUILO_TEST_DATA_DIR "/xep-examples.txt"})
    {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
        {
            ++lines;
            // Both forms use the same inner text. Only the framed form is left out for a line that
            // negotiates TLS; its plain form is still tested.
            for (bool framed : {false, true})
            {
                if (framed && NegotiatesTls_(line))
                    continue;
                SCOPED_TRACE((framed ? "framed: " : "plain: ") + line);
                ZelSharedPtr* root = Parse_(Stream_(line, framed));
                ASSERT_NE(nullptr, root);
                // The kind number tells which alternative of the root's content was read: 1 for a
                // stream element, 2 for the framed sequence. An empty root has kind 0, as the
                // default root test shows.
                EXPECT_EQ(framed ? 2 : 1, ZelXsdGetValueKind(ZelXmppRootGetContent(root)));
                const std::string written = Written_(root);
                ExpectValidXml(written, SCHEMA_);
                ZelSharedPtr* again = Parse_(written);
                ASSERT_NE(nullptr, again);
                // Comparing the two written texts, rather than the transcript with its writing,
                // leaves quoting, prefixes and attribute order out of the check and still shows
                // any content lost in the second pass.
                EXPECT_EQ(written, Written_(again));
                ZelXsdBindingDelete(again);
                ZelXsdBindingDelete(root);
            }
        }
    }
    // Lines are counted once, before the loop over the two forms, so a skipped framed form doesn't
    // lower the number. A data file that is missing or cut short does, which keeps the test from
    // passing on no input.
    EXPECT_EQ(24 + 38, lines);
}

/* RFC 7395's opening and closing elements, the server's with its id and the redirecting close. */
TEST_F(ZelSchemaXmppRootTest, FramingElementsKeepTheirAttributes)
{
    // The features element between the two framing elements shows that the sequence keeps its
    // order. The id contains plus and equals signs, which have to come back unescaped.
    const std::string text = kPrime + "<open xmlns='" FRAMING_NS_ "' from='example.com' id='++TR84Sm6A3hnt3Q065SnAbbk3Y=' "
                                      "xml:lang='en' version='1.0'/><stream:features/><close xmlns='" FRAMING_NS_
                                      "' see-other-uri='wss://otherendpoint.example/xmpp-bind'/></root>";
    ZelSharedPtr* root = Parse_(text);
    ASSERT_NE(nullptr, root);
    const std::string written = Written_(root);
    // Attributes come out in the writer's order, not that of the input: xml:lang stood before
    // version and is written last, as a plain lang. The stream prefix disappears too, and features
    // declares its namespace as the default one instead.
    EXPECT_EQ("<root xmlns=\"" ROOT_NS_ "\"><open xmlns=\"" FRAMING_NS_ "\" from=\"example.com\" "
              "id=\"++TR84Sm6A3hnt3Q065SnAbbk3Y=\" version=\"1.0\" lang=\"en\"></open><features xmlns=\"" STREAM_NS_ "\"></features>"
              "<close xmlns=\"" FRAMING_NS_ "\" see-other-uri=\"wss://otherendpoint.example/xmpp-bind\"></close></root>",
              written);
    ExpectValidXml(written, SCHEMA_);
    ZelXsdBindingDelete(root);
}

// A default root has content of kind 0, neither stream nor framed sequence, and must still be
// written as a complete element with its namespace.
TEST_F(ZelSchemaXmppRootTest, DefaultRootIsEmpty)
{
    ZelSharedPtr root;
    ASSERT_NE(nullptr, ZelXmppRootConstructDefault(&root, A_()));
    EXPECT_EQ(0, ZelXsdGetValueKind(ZelXmppRootGetContent(&root)));
    EXPECT_EQ("<root xmlns=\"" ROOT_NS_ "\"></root>", Written_(&root));
    ZelSharedPtrDestruct(&root);
}

TEST_F(ZelSchemaXmppRootTest, StreamAttributesAndChildrenAreWrittenInOrder)
{
    ZelSharedPtr stream;
    ASSERT_NE(nullptr, ZelXmppStreamsMessageConstructDefault(&stream, A_()));
    // The setters are called in the order version, to, id, from, while the expected text has from,
    // id, to, version. The written order thus can't come from the order of the calls.
    ASSERT_NE(nullptr, ZelXmppStreamsMessageSetVersion(&stream, "1.0"));
    ASSERT_NE(nullptr, ZelXmppStreamsMessageSetTo(&stream, "im.example.com"));
    ASSERT_NE(nullptr, ZelXmppStreamsMessageSetId(&stream, "++TR84Sm6A3hnt3Q065SnAbbk3Y="));
    ASSERT_NE(nullptr, ZelXmppStreamsMessageSetFrom(&stream, "juliet@im.example.com"));
    EXPECT_EQ("<stream xmlns=\"" STREAM_NS_ "\" from=\"juliet@im.example.com\" id=\"++TR84Sm6A3hnt3Q065SnAbbk3Y=\" "
              "to=\"im.example.com\" version=\"1.0\"></stream>",
              WrittenBy_(ZelXmppStreamsMessageWrite, &stream));
    /* The kept attribute text goes last and as it stands: it is XML already. */
    ASSERT_NE(nullptr, ZelXmppStreamsMessageSetUnparsed(&stream, "a&amp;b"));
    // Language value 0 is written as en. The parsed stream further down gives en as well, although
    // its text says fr, so the language given by a server is not kept.
    ASSERT_NE(nullptr, ZelXmppStreamsMessageSetLang(&stream, 0u));
    EXPECT_EQ("<stream xmlns=\"" STREAM_NS_ "\" from=\"juliet@im.example.com\" id=\"++TR84Sm6A3hnt3Q065SnAbbk3Y=\" "
              "to=\"im.example.com\" version=\"1.0\" lang=\"en\" unparsed=\"a&amp;b\"></stream>",
              WrittenBy_(ZelXmppStreamsMessageWrite, &stream));
    ZelSharedPtrDestruct(&stream);

    /* Received: the stream's own children declare nothing, the stanzas their stream namespace; attributes
       we do not read (one named "unparsed" too) are dropped, the language ("xml:lang" as servers write
       it) reads back as "en". */
    ZelSharedPtr* root = Parse_(kPrime + "<stream:stream xmlns='jabber:client' xml:lang='fr' odd='1' "
                                         "unparsed='u' version='1.0'><stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                                         "</stream:features><message><body>hi</body></message></stream:stream></root>");
    ASSERT_NE(nullptr, root);
    // The message had no type, yet type normal is written: the default is filled in. It also
    // declares jabber:client itself, since the writer gives the enclosing stream the streams
    // namespace as its default.
    EXPECT_EQ("<stream xmlns=\"" STREAM_NS_ "\" version=\"1.0\" lang=\"en\"><features><bind "
              "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"></bind></features><message xmlns=\"jabber:client\" "
              "type=\"normal\"><body>hi</body></message></stream>",
              WrittenBy_(ZelXmppStreamsMessageWrite, Stream_(root)));
    EXPECT_EQ(nullptr, ZelXmppStreamsMessageGetUnparsed(Stream_(root))) << "a parse never fills the kept text";
    ZelXsdBindingDelete(root);
}

TEST_F(ZelSchemaXmppRootTest, FeaturesKeepOrderAndUnknownChildren)
{
    // The unknown child is spelled exactly as the writer would write it, with double quotes and
    // separate closing tags. That is what allows the raw text kept by the parser to be compared
    // with this string directly.
    const std::string unknown = "<sm xmlns=\"urn:xmpp:sm:3\"><optional></optional></sm>";
    const std::string features = "<features xmlns=\"" STREAM_NS_ "\"><starttls xmlns=\"" TLS_NS_ "\"><required></required>"
                                 "</starttls><mechanisms xmlns=\"" SASL_NS_ "\"><mechanism>SCRAM-SHA-1</mechanism>"
                                 "<mechanism>PLAIN</mechanism><mechanism>X-OAUTH2</mechanism></mechanisms>" +
                                 unknown + "<session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"><optional></optional>"
                                           "</session></features>";
    ZelSharedPtr* root = Parse_(Stream_(features, false));
    ASSERT_NE(nullptr, root);
    // The handle belongs to the parsed root and is not released here; it must not be used after
    // the root is deleted at the end.
    const ZelSharedPtr* parsed = ZelXmppStreamsMessageGetFeatures(Stream_(root));
    ASSERT_NE(nullptr, parsed);
    const ZelVector<ZelSharedPtr>* items = ZelXmppStreamsFeaturesGetItems(parsed);
    ASSERT_EQ(4u, ZelVectorSize(items));
    // These are the kinds in input order: starttls 1, mechanisms 2, the unknown element 5, session
    // 4. Because 5 stands before 4, a list grouped by kind, or one that moved unknown children to
    // the end, would fail.
    const int32_t kinds[] = {1, 2, 5, 4};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(kinds[i], ZelXsdGetValueKind(&items->begin[i])) << i;
    // Kind 5 holds the element as raw text, tags included, so an extension the schema doesn't know
    // can be written back unchanged.
    EXPECT_EQ(unknown, TestText(ZelXmppStreamsFeaturesItemGetRaw(&items->begin[2])));
    EXPECT_EQ(features, WrittenBy_(ZelXmppStreamsFeaturesWrite, parsed));
    ZelXsdBindingDelete(root);
}

/* Features hold their list of offers, and starttls its required child, only when the element has
   children: bit 0 of each record's presence word. */
TEST_F(ZelSchemaXmppRootTest, FeaturesAndStarttlsHoldTheirChildrenOnlyWhenGiven)
{
    ZelSharedPtr features, starttls, required;
    ASSERT_NE(nullptr, ZelXmppStreamsFeaturesConstructDefault(&features, A_()));
    EXPECT_EQ(0u, ZelXmppStreamsFeaturesGetPresence(&features));
    EXPECT_EQ(nullptr, ZelXmppStreamsFeaturesGetItems(&features));
    EXPECT_EQ("<features xmlns=\"" STREAM_NS_ "\"></features>",
              WrittenBy_(ZelXmppStreamsFeaturesWrite, &features));
    ASSERT_NE(nullptr, ZelXmppTlsStarttlsConstruct(&starttls, A_()));
    EXPECT_EQ(0u, ZelXmppTlsStarttlsGetPresence(&starttls));
    // The required element has no content, and its value is a zero word passed by address. What
    // counts is that the child is there, which the presence bit shows.
    const uint32_t empty = 0;
    ASSERT_NE(nullptr, ZelXmppTlsStarttlsChoiceConstructRequired(&required, &empty, A_()));
    // Setting the content is what raises the presence word from 0 to 1. The writer relies on the
    // child being held and then writes the required element inside starttls.
    ASSERT_NE(nullptr, ZelXmppTlsStarttlsSetContent(&starttls, &required));
    EXPECT_EQ(1u, ZelXmppTlsStarttlsGetPresence(&starttls));
    ZelSharedPtr item;
    // The offer is wrapped in an item, which carries the kind, before it goes into the list; the
    // features list holds items and not bare starttls records.
    ASSERT_NE(nullptr, ZelXmppStreamsFeaturesItemConstructStarttls(&item, &starttls, A_()));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, A_());
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ASSERT_NE(nullptr, ZelXmppStreamsFeaturesSetItems(&features, &items));
    EXPECT_EQ(1u, ZelXmppStreamsFeaturesGetPresence(&features));
    // The list, the item and the records are released one by one even though features now refers
    // to them, because the local handles hold references of their own.
    ZelVectorDestruct(&items);
    ZelSharedPtrDestruct(&item);
    ZelSharedPtrDestruct(&required);
    ZelSharedPtrDestruct(&starttls);
    ZelSharedPtrDestruct(&features);

    // The rows separate three states: no children at all, with the open and the self-closing form
    // alike; a starttls without a child; and a starttls with required. The second state has
    // features presence 1 and starttls presence 0, so the two words are independent.
    const struct
    {
        const char* inner;
        uint32_t featuresPresence;
        int starttlsPresence; /* -1: no starttls offered */
    } rows[] = {
        {"<stream:features/>", 0, -1},
        {"<stream:features></stream:features>", 0, -1},
        {"<stream:features><starttls xmlns='" TLS_NS_ "'/></stream:features>", 1, 0},
        {"<stream:features><starttls xmlns='" TLS_NS_ "'><required/></starttls></stream:features>", 1, 1},
    };
    for (const auto& row : rows)
    {
        ZelSharedPtr* root = Parse_(Stream_(row.inner, false));
        ASSERT_NE(nullptr, root) << row.inner;
        const ZelSharedPtr* parsed = ZelXmppStreamsMessageGetFeatures(Stream_(root));
        ASSERT_NE(nullptr, parsed) << row.inner;
        EXPECT_EQ(row.featuresPresence, ZelXmppStreamsFeaturesGetPresence(parsed)) << row.inner;
        const ZelVector<ZelSharedPtr>* offers = ZelXmppStreamsFeaturesGetItems(parsed);
        // The marker -1 has to be handled before the cast below, which would turn it into
        // 4294967295 and compare it with a presence word. With no offers the getter returns null
        // rather than an empty list.
        if (row.starttlsPresence < 0)
            EXPECT_EQ(nullptr, offers) << row.inner;
        else
        {
            ASSERT_NE(nullptr, offers) << row.inner;
            ASSERT_EQ(1u, ZelVectorSize(offers)) << row.inner;
            const ZelSharedPtr* offered = ZelXmppStreamsFeaturesItemGetStarttls(&offers->begin[0]);
            ASSERT_NE(nullptr, offered) << row.inner;
            EXPECT_EQ((uint32_t)row.starttlsPresence, ZelXmppTlsStarttlsGetPresence(offered)) << row.inner;
            // Ties the presence word to the accessor: the required child can be fetched exactly
            // when bit 0 is set.
            EXPECT_EQ(row.starttlsPresence == 1, ZelXmppTlsStarttlsGetRequired(offered) != nullptr)
                << row.inner;
        }
        ZelXsdBindingDelete(root);
    }
}

TEST_F(ZelSchemaXmppRootTest, NegotiationElementsAreWrittenWhole)
{
    const uint32_t empty = 0;
    ZelSharedPtr starttls, required;
    ASSERT_NE(nullptr, ZelXmppTlsStarttlsConstruct(&starttls, A_()));
    // Written before any content is set, this is the optional form. The same record is then given
    // its required child and written again, so the second text differs by that child alone.
    EXPECT_EQ("<starttls xmlns=\"" TLS_NS_ "\"></starttls>", WrittenBy_(ZelXmppTlsStarttlsWrite, &starttls));
    ASSERT_NE(nullptr, ZelXmppTlsStarttlsChoiceConstructRequired(&required, &empty, A_()));
    ASSERT_NE(nullptr, ZelXmppTlsStarttlsSetContent(&starttls, &required));
    EXPECT_EQ("<starttls xmlns=\"" TLS_NS_ "\"><required></required></starttls>",
              WrittenBy_(ZelXmppTlsStarttlsWrite, &starttls));
    ZelSharedPtrDestruct(&required);
    ZelSharedPtrDestruct(&starttls);

    ZelSharedPtr auth;
    // The first text is the element's content, here empty, and the second is the mechanism
    // attribute. An auth without an initial response still has to name its mechanism.
    ASSERT_NE(nullptr, ZelXmppSaslAuthConstruct(&auth, "", "PLAIN", A_()));
    EXPECT_EQ("<auth xmlns=\"" SASL_NS_ "\" mechanism=\"PLAIN\"></auth>", WrittenBy_(ZelXmppSaslAuthWrite, &auth));
    ZelSharedPtrDestruct(&auth);

    ZelString response;
    // Response and handshake have a plain string as their value and no record, so a single
    // ZelString serves both writers in turn.
    ZelStringConstructDefault(&response, A_());
    EXPECT_EQ("<response xmlns=\"" SASL_NS_ "\"></response>",
              TestWritten([&](ZelString* out) { return ZelXmppSaslResponseWrite(&response, 0, out); }));
    // Element text is escaped too: the less-than sign between a and b must come out as an entity.
    // The handshake writer adds its own namespace, independent of the response written before from
    // the same string.
    ZelStringAssignCStr(&response, "a<b");
    EXPECT_EQ("<handshake xmlns=\"jabber:component:accept\">a&lt;b</handshake>",
              TestWritten([&](ZelString* out) { return ZelXmppComponentHandshakeWrite(&response, 0, out); }));
    ZelStringDestruct(&response);

    ZelSharedPtr open;
    ASSERT_NE(nullptr, ZelXmppFramingOpenConstructDefault(&open, A_()));
    // Version is set before to and written after it, so the order is again that of the writer and
    // not of the calls.
    ASSERT_NE(nullptr, ZelXmppFramingOpenSetVersion(&open, "1.0"));
    ASSERT_NE(nullptr, ZelXmppFramingOpenSetTo(&open, "example.com"));
    EXPECT_EQ("<open xmlns=\"" FRAMING_NS_ "\" to=\"example.com\" version=\"1.0\"></open>",
              WrittenBy_(ZelXmppFramingOpenWrite, &open));
    ZelSharedPtrDestruct(&open);
}

/* A stream error's one element of another namespace is kept as one raw text, and written back. */
TEST_F(ZelSchemaXmppRootTest, StreamErrorKeepsItsOneForeignElement)
{
    // The kept text differs from the input in its quotes: the foreign element is written anew with
    // double quotes, not copied byte for byte. The second case has no foreign element, and the
    // getter must then return null rather than an empty string.
    const struct
    {
        const char* extra;
        const char* kept; /* NULL: none */
    } cases[] = {
        {"<app xmlns='urn:example'>why</app>", "<app xmlns=\"urn:example\">why</app>"},
        {"", NULL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.extra);
        // The plain form is needed here, since the error is fetched from the stream element, which
        // a framed root doesn't have.
        ZelSharedPtr* root = Parse_(Stream_(std::string("<stream:error><conflict xmlns='" ERRORS_NS_ "'/>") +
                                                c.extra + "</stream:error>",
                                            false));
        ASSERT_NE(nullptr, root);
        const ZelSharedPtr* error = ZelXmppStreamsMessageGetError(Stream_(root));
        ASSERT_NE(nullptr, error);
        const ZelString* foreign = ZelXmppStreamsErrorGetForeign(error);
        if (c.kept == NULL)
            EXPECT_EQ(nullptr, foreign);
        else
        {
            ASSERT_NE(nullptr, foreign);
            EXPECT_EQ(c.kept, TestText(foreign));
        }
        // This call is handed the element name and namespace as arguments. The foreign element
        // must come after the condition, and with none kept the error ends right after it.
        EXPECT_EQ(
            std::string("<error xmlns=\"" STREAM_NS_ "\"><conflict xmlns=\"" ERRORS_NS_ "\"></conflict>") +
                (c.kept != NULL ? c.kept : "") + "</error>",
            TestWritten(
                [&](ZelString* out)
                { return ZelXmppStreamsErrorSerialize(error, "error", "", STREAM_NS_, "", 0, out); }));
        ZelXsdBindingDelete(root);
    }
}

TEST_F(ZelSchemaXmppRootTest, SaslFailureAndStreamErrorConditions)
{
    // The framed form places the SASL element in a list of the root's framed group instead of in a
    // stream element, so this part covers the other way to reach it.
    ZelSharedPtr* root = Parse_(Stream_("<failure xmlns='" SASL_NS_ "'><not-authorized/><text>Wrong</text></failure>", true));
    ASSERT_NE(nullptr, root);
    const ZelSharedPtr* framed = ZelXmppRootGetFramed(root);
    ASSERT_NE(nullptr, framed);
    const ZelVector<ZelSharedPtr>* sasl = ZelXmppRootContentGroupGetSasl(framed);
    ASSERT_EQ(1u, ZelVectorSize(sasl));
    // Kind 7 marks the failure among the SASL elements, and kind 10 of its condition is
    // not-authorized. The table below gives the same number its name: code 10 is notAuthorized for
    // SASL.
    EXPECT_EQ(7, ZelXsdGetValueKind(&sasl->begin[0]));
    const ZelSharedPtr* failure = ZelXmppRootSaslGetFailure(&sasl->begin[0]);
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ(10, ZelXsdGetValueKind(ZelXmppSaslFailureGetCondition(failure)));
    EXPECT_NE(nullptr, ZelXmppSaslFailureGetText(failure));
    ZelXsdBindingDelete(root);

    // The two condition sets number their names separately, so one code means different things: 10
    // is notAuthorized for SASL and invalidId for a stream, where notAuthorized is 13. The rows
    // also sit at the edges: 12 is a SASL name and 13 is not, 25 is a stream name and 26 is not.
    // Codes outside a set give a fixed text and never null.
    const struct
    {
        int32_t code;
        const char* sasl;
        const char* stream;
    } names[] = {{0, "Unknown enum", "Unknown enum"},      {3, "credentialsExpired", "conflict"},
                 {10, "notAuthorized", "invalidId"},         {12, "transitionNeeded", "invalidXml"},
                 {13, "Unknown enum", "notAuthorized"},      {19, "Unknown enum", "seeOtherHost"},
                 {25, "Unknown enum", "xmlNotWellFormed"},   {26, "Unknown enum", "Unknown enum"}};
    for (const auto& n : names)
    {
        EXPECT_STREQ(n.sasl, ZelXmppSaslFailureConditionToString(n.code)) << n.code;
        EXPECT_STREQ(n.stream, ZelXmppStreamErrorConditionToString(n.code)) << n.code;
    }

    // The first root was released above, so the variable can be used again without losing a value.
    root = Parse_(Stream_("<stream:error><see-other-host xmlns='" ERRORS_NS_ "'>other.example.com:5222</see-other-host>"
                          "<text xmlns='" ERRORS_NS_ "' lang='en'>moved</text></stream:error>",
                          false));
    ASSERT_NE(nullptr, root);
    const ZelSharedPtr* error = ZelXmppStreamsMessageGetError(Stream_(root));
    ASSERT_NE(nullptr, error);
    const ZelSharedPtr* condition = ZelXmppStreamsErrorGetCondition(error);
    // Kind 19 agrees with seeOtherHost in the table above. This condition carries text, the host
    // and port to go to, which is why it has a getter of its own.
    EXPECT_EQ(19, ZelXsdGetValueKind(condition));
    EXPECT_EQ("other.example.com:5222", TestText(ZelXmppStreamErrorConditionGetSeeOtherHost(condition)));
    EXPECT_EQ("<error xmlns=\"" STREAM_NS_ "\"><see-other-host xmlns=\"" ERRORS_NS_ "\">other.example.com:5222"
              "</see-other-host><text xmlns=\"" ERRORS_NS_ "\" lang=\"en\">moved</text></error>",
              TestWritten([&](ZelString* out)
                          { return ZelXmppStreamsErrorSerialize(error, "error", "", STREAM_NS_, "", 0, out); }));
    ZelXsdBindingDelete(root);
}

// Mechanisms are written here as an element of their own, with name and namespace supplied by the
// caller. The same text appears inside features, so it can be used to build the expected features
// text below.
std::string WrittenMechanisms_(const ZelSharedPtr* mechanisms)
{
    return TestWritten([&](ZelString* out)
                       { return ZelXmppSaslMechanismsSerialize(mechanisms, "mechanisms", "", SASL_NS_, "", 0, out); });
}

/* A copy that grows its list in place first takes a list of its own: the record it was copied from
   keeps what it had, and a failed copy leaves the handle sharing. The test allocator also checks that
   the copied record is freed with the size it was made with. */
TEST_F(ZelSchemaXmppRootTest, GrowingACopiedListLeavesTheOriginal)
{
    // Everything below is allocated from this one allocator, so its failure switch reaches the
    // copies being tested and its checks cover their release.
    ZelTestAllocator allocator;
    ZelSharedPtr features, copy, item, mechanisms;
    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, allocator.get());
    ZelString name;
    ZelStringConstructDefault(&name, allocator.get());
    // One string is assigned anew and pushed twice. The list has to hold copies, or both entries
    // would end up as PLAIN.
    for (const char* text : {"SCRAM-SHA-1", "PLAIN"})
    {
        ZelStringAssignCStr(&name, text);
        ASSERT_TRUE(ZelVectorPushBack(&names, &name));
    }
    ASSERT_NE(nullptr, ZelXmppSaslMechanismsConstruct(&mechanisms, &names, allocator.get()));
    ASSERT_NE(nullptr, ZelXmppStreamsFeaturesConstructDefault(&features, allocator.get()));
    ASSERT_NE(nullptr, ZelXmppStreamsFeaturesItemConstructMechanisms(&item, &mechanisms, allocator.get()));
    ZelVector<ZelSharedPtr> items;
    ZelVectorConstructDefault(&items, allocator.get());
    ASSERT_TRUE(ZelVectorPushBack(&items, &item));
    ASSERT_NE(nullptr, ZelXmppStreamsFeaturesSetItems(&features, &items));
    // The local list is destructed before features is written on the next line, which shows that
    // the record doesn't depend on the caller's list.
    ZelVectorDestruct(&items);
    const std::string before = WrittenBy_(ZelXmppStreamsFeaturesWrite, &features);

    /* The features record. */
    ZelSharedPtrConstructDefault(&copy);
    EXPECT_FALSE(ZelXsdHandleVectorMakeExclusive(&copy)) << "an empty handle has nothing to copy";
    ZelSharedPtrConstructCopy(&copy, &features);
    // From here to Heal, allocations fail. The copy must give up without touching the handle, so
    // it still points to the shared record; Heal has to come before the call that is expected to
    // succeed.
    allocator.FailNow();
    EXPECT_FALSE(ZelXsdHandleVectorMakeExclusive(&copy));
    EXPECT_EQ(features.object, copy.object) << "still shared after a failed copy";
    allocator.Heal();
    ASSERT_TRUE(ZelXsdHandleVectorMakeExclusive(&copy));
    ASSERT_NE(features.object, copy.object);
    // The pointer is remembered to show that a second call on a handle with a single owner returns
    // true and keeps the same record, with no further copy.
    void* exclusive = copy.object;
    ASSERT_TRUE(ZelXsdHandleVectorMakeExclusive(&copy));
    EXPECT_EQ(exclusive, copy.object) << "already exclusive: nothing to copy";
    // Pushing straight into the record's list is allowed only now that the handle is exclusive. On
    // a shared record the push would show up in features too, and the comparison with the earlier
    // text would fail.
    ASSERT_TRUE(ZelVectorPushBack(&static_cast<ZelXmppStreamsFeaturesBody*>(copy.object)->items, &item));
    EXPECT_EQ(before, WrittenBy_(ZelXmppStreamsFeaturesWrite, &features));
    const std::string once = WrittenMechanisms_(&mechanisms);
    // The same item is now in the copied list twice, so the mechanisms text appears twice, while
    // the original still has it once.
    EXPECT_EQ("<features xmlns=\"" STREAM_NS_ "\">" + once + once + "</features>",
              WrittenBy_(ZelXmppStreamsFeaturesWrite, &copy));
    // The handle is constructed again from another record below, so its reference to the features
    // copy has to be given up first.
    ZelSharedPtrDestruct(&copy);

    /* The name sequence of a mechanisms record whose outer record was made exclusive alone. */
    ZelSharedPtrConstructCopy(&copy, &mechanisms);
    // A mechanisms record holds its names one level down, in a sequence record behind the content
    // handle. This call separates only the outer record, so both outer records still share one
    // sequence.
    ASSERT_TRUE(ZelSharedPtr_ZelXmppSaslMechanismsMakeExclusive(&copy));
    ZelSharedPtr* sequence = &static_cast<ZelXmppSaslMechanismsBody*>(copy.object)->content;
    allocator.FailNow();
    EXPECT_FALSE(ZelXmppSaslMechanismsMakeExclusive(sequence));
    allocator.Heal();
    // This second step gives the copy a sequence of its own. Without it, the name pushed below
    // would appear in the original mechanisms as well.
    ASSERT_TRUE(ZelXmppSaslMechanismsMakeExclusive(sequence));
    ZelStringAssignCStr(&name, "X-OAUTH2");
    ASSERT_TRUE(ZelVectorPushBack(&static_cast<ZelXmppSaslMechanismsContentBody*>(sequence->object)->mechanism,
                                         &name));
    EXPECT_EQ(once, WrittenMechanisms_(&mechanisms));
    EXPECT_EQ("<mechanisms xmlns=\"" SASL_NS_ "\"><mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism>"
              "<mechanism>X-OAUTH2</mechanism></mechanisms>",
              WrittenMechanisms_(&copy));
    // Mechanisms written alone are checked against the SASL schema, since the root schema
    // describes a whole document.
    ExpectValidXml(WrittenMechanisms_(&copy), QUILO_VALIDATION_SCHEMA_DIR "/XmppSasl/XmppSasl.xsd");

    ZelSharedPtrDestruct(&copy);
    ZelSharedPtrDestruct(&item);
    ZelSharedPtrDestruct(&features);
    ZelSharedPtrDestruct(&mechanisms);
    ZelStringDestruct(&name);
    ZelVectorDestruct(&names);
}

/* A client's stream lives as long as its session: each stanza goes to its hook and out of the stream's
   value, so that what the parser holds after a hundred thousand stanzas is what it held after a
   thousand. */
void TakeStanza_(ZelXsdParser*, const char*, const char*, const char*, void*, ZelBool* store, void* user)
{
    // The counter arrives through the parser's user data, so two parsers running side by side
    // count separately. Clearing store tells the parser not to add the value to the stream's
    // content, which would otherwise grow with each stanza.
    ++*static_cast<size_t*>(user);
    *store = ZEL_FALSE;
}

TEST_F(ZelSchemaXmppRootTest, ALongStreamHoldsNoMoreAfterEachHookedStanza)
{
    const char* const stanzas[] = {
        "<message from='juliet@capulet.lit/balcony' to='romeo@montague.lit' type='chat' id='m1'><body>Wherefore "
        "art thou</body><active xmlns='http://jabber.org/protocol/chatstates'/></message>",
        "<presence from='nurse@capulet.lit/chamber' id='p2'><show>away</show><status>with the lady</status>"
        "<priority>5</priority></presence>",
        "<iq from='capulet.lit' to='romeo@montague.lit/orchard' id='r3' type='result'><query "
        "xmlns='jabber:iq:roster'><item jid='juliet@capulet.lit' name='Juliet' subscription='both'><group>Capulets"
        "</group></item></query></iq>",
        "<iq from='capulet.lit' to='romeo@montague.lit/orchard' id='s4' type='get'><ping xmlns='urn:xmpp:ping'/></iq>",
        "<presence from='room@conference.capulet.lit/nurse' to='romeo@montague.lit/orchard'><x "
        "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' role='participant'/></x></presence>",
    };
    /* The stream element's content and the framed root's sequence hold the stanzas in different
       groups; a whitespace keep-alive between stanzas is text at the stream's level. */
    const struct
    {
        const char* name;
        std::string start;
        const char* stanzaNs; /* declared on each stanza of a framed stream */
        const char* between;
        uint32_t options;
        size_t last; /* stanzas fed in all: growth per stanza shows within the shorter runs too */
    } cases[] = {
        {"stream", kPrime + "<stream:stream xmlns='jabber:client' from='capulet.lit' id='s1' version='1.0'>", "", "",
         ZEL_XSD_OPTION_SEQUENCE_AS_ALL, 100000},
        {"stream in order with keep-alives",
         kPrime + "<stream:stream xmlns='jabber:client' from='capulet.lit' id='s1' version='1.0'>", "", " \n", 0, 20000},
        {"framed", kPrime + "<open xmlns='" FRAMING_NS_ "' from='capulet.lit' id='s1' version='1.0'/>",
         " xmlns='jabber:client'", " ", ZEL_XSD_OPTION_SEQUENCE_AS_ALL, 20000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The texts are prepared once per case, since the framed form needs a namespace on each
        // stanza and two cases need white space after it.
        std::vector<std::string> texts;
        for (const char* stanza : stanzas)
        {
            std::string text = stanza;
            // The first space follows the element name, so the declaration lands right after it:
            // message from becomes message xmlns from. The listed stanzas all have an attribute
            // there; a stanza without a space would make find return npos and insert throw.
            text.insert(text.find(' '), c.stanzaNs);
            texts.push_back(text + c.between);
        }
        ZelTestAllocator allocator;
        ZelXsdParser parser;
        ASSERT_NE(nullptr, ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(), c.options, allocator.get()));
        size_t taken = 0;
        ZelXsdParserSetLenient(&parser, 1);
        // The parser keeps this address and passes it to the hook, so the counter has to live as
        // long as the parser does.
        ZelXsdParserSetUserData(&parser, &taken);
        for (const char* name : {"message", "presence", "iq"})
            ASSERT_TRUE(ZelXsdParserSetElementHook(&parser, name, "jabber:client", TakeStanza_));
        /* Over the default allocator the values come from arena chunks, which must go back as the
           stanzas do. */
        ZelXsdParser arenaParser;
        size_t arenaTaken = 0;
        ASSERT_NE(nullptr, ZelXsdParserConstruct(&arenaParser, ZelXmppRootGetSchema(), c.options,
                                                 ZelAllocatorGetDefault()));
        // Makes sure that this parser really draws on the arena. Otherwise the chunk counts below
        // would say nothing about it.
        ASSERT_EQ(ZelXsdArenaAllocator(), arenaParser.allocator);
        ZelXsdParserSetLenient(&arenaParser, 1);
        ZelXsdParserSetUserData(&arenaParser, &arenaTaken);
        for (const char* name : {"message", "presence", "iq"})
            ASSERT_TRUE(ZelXsdParserSetElementHook(&arenaParser, name, "jabber:client", TakeStanza_));
        ZelXmlMemorySource source;
        ZelXmlMemorySourceConstruct(&source, c.start.data(), c.start.size(), ZEL_TRUE);
        ASSERT_TRUE(ZelXsdParserParseMore(&parser, &source.source));
        // The first parser has read the source to its end, so the same bytes are set again for the
        // second parser. The loop below does this for each stanza too.
        ZelXmlMemorySourceSetData(&source, c.start.data(), c.start.size());
        ASSERT_TRUE(ZelXsdParserParseMore(&arenaParser, &source.source));
        size_t fed = 0, warmBlocks = 0, warmBytes = 0;
        uint64_t warmChunks = 0;
        // The counter fed is not reset between the two rounds: the first feeds stanzas 0 to 999,
        // the second goes on from 1000 to the case's last. Both belong to one unbroken session.
        for (size_t total : {(size_t)1000, c.last})
        {
            for (; fed < total; ++fed)
            {
                /* Both counts are whole rounds of the stanzas, so the parser's kept records match. */
                const std::string& text = texts[fed % texts.size()];
                ZelXmlMemorySourceSetData(&source, text.data(), text.size());
                ASSERT_TRUE(ZelXsdParserParseMore(&parser, &source.source)) << "stanza " << fed;
                ZelXmlMemorySourceSetData(&source, text.data(), text.size());
                ASSERT_TRUE(ZelXsdParserParseMore(&arenaParser, &source.source)) << "stanza " << fed;
            }
            if (total == 1000)
            {
                // The baseline is taken after 1,000 stanzas rather than at the start, so that
                // buffers and records the parser keeps for reuse are already there and don't look
                // like growth.
                warmBlocks = allocator.LiveCount();
                warmBytes = allocator.LiveBytes();
                warmChunks = ZelXsdArenaGetChunkCount();
            }
        }
        // Equal counts show that the hooks saw each stanza exactly once. A hook that was never
        // called would leave the values in the stream, and the memory checks would fail for
        // another reason.
        EXPECT_EQ(fed, taken);
        EXPECT_EQ(fed, arenaTaken);
        // Blocks and bytes must match exactly, as even one byte kept per stanza would add up to
        // 99,000 in the longest case. Arena chunks are coarser, so one more than the baseline is
        // allowed there.
        EXPECT_EQ(warmBlocks, allocator.LiveCount()) << "blocks held after 1,000 and after " << c.last << " stanzas";
        EXPECT_EQ(warmBytes, allocator.LiveBytes()) << "bytes held after 1,000 and after " << c.last << " stanzas";
        EXPECT_GE(warmChunks + 1, ZelXsdArenaGetChunkCount())
            << "arena chunks held after 1,000 and after " << c.last << " stanzas";
        // The stream is never closed, so the parsers are destructed in the middle of a document
        // and must release what is still open.
        ZelXsdParserDestruct(&parser);
        ZelXsdParserDestruct(&arenaParser);
    }
}

/* Every so many stanzas of a stream kept by their hook, the rest let go. */
struct KeptStanzas_
{
    // The divisor of the modulo in the hook below, so it must not be 0. The default of 1 keeps
    // every stanza.
    size_t every = 1;
    size_t seen = 0;
    std::vector<ZelSharedPtr> kept;
};

void KeepStanza_(ZelXsdParser*, const char*, const char*, const char*, void* value, ZelBool* store,
                 void* user)
{
    KeptStanzas_* k = static_cast<KeptStanzas_*>(user);
    // The counter is raised after the test, so the first stanza is always kept. With every at 20
    // and 4,000 stanzas, numbers 0, 20 and so on up to 3980 are kept, 200 in all.
    if (k->seen++ % k->every == 0)
    {
        // The value is the parser's, so the hook takes a reference of its own. That reference
        // passes into the vector with the handle and is released by the test's loop over kept, not
        // here.
        ZelSharedPtr copy;
        ZelSharedPtrConstructCopy(&copy, static_cast<const ZelSharedPtr*>(value));
        k->kept.push_back(copy);
    }
    *store = ZEL_FALSE;
}

/* A stanza kept from a stream (a room's last presence of each occupant, say) holds about its own
   size, not the space of the stanzas that came and went around it. */
TEST_F(ZelSchemaXmppRootTest, StanzasKeptFromAStreamHoldMemoryInProportionToThemselves)
{
    const std::string stanzas[] = {
        "<message from='juliet@capulet.lit/balcony' to='romeo@montague.lit' type='chat' "
        "id='m1'><body>Wherefore "
        "art thou</body></message>",
        "<presence from='room@conference.capulet.lit/nurse' to='romeo@montague.lit/orchard'><x "
        "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
        "role='participant'/></x></presence>",
    };
    const std::string start =
        kPrime + "<stream:stream xmlns='jabber:client' from='capulet.lit' id='s1' version='1.0'>";
    uint64_t held[2] = {};
    // The first run keeps all 4,000 stanzas, the second 200 of them. Both read the same input, so
    // a difference in memory comes from what was kept.
    const size_t everies[2] = {1, 20};
    for (int i = 0; i < 2; ++i)
    {
        // The arena's byte count covers more than this parser, so each run is measured as a
        // difference from its own starting point.
        const uint64_t before = ZelXsdArenaGetChunkBytes();
        ZelXsdParser parser;
        ASSERT_NE(nullptr, ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(),
                                                 ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZelAllocatorGetDefault()));
        ASSERT_EQ(ZelXsdArenaAllocator(), parser.allocator);
        KeptStanzas_ keeper;
        keeper.every = everies[i];
        ZelXsdParserSetUserData(&parser, &keeper);
        for (const char* name : {"message", "presence"})
            ASSERT_TRUE(ZelXsdParserSetElementHook(&parser, name, "jabber:client", KeepStanza_));
        ZelXmlMemorySource source;
        ZelXmlMemorySourceConstruct(&source, start.data(), start.size(), ZEL_TRUE);
        ASSERT_TRUE(ZelXsdParserParseMore(&parser, &source.source));
        for (size_t n = 0; n < 4000; ++n)
        {
            ZelXmlMemorySourceSetData(&source, stanzas[n % 2].data(), stanzas[n % 2].size());
            ASSERT_TRUE(ZelXsdParserParseMore(&parser, &source.source)) << "stanza " << n;
        }
        EXPECT_EQ(4000u, keeper.seen);
        // The parser has to go before the measurement so that its own memory isn't counted, and
        // the kept stanzas have to stay until after it, since they are what is measured.
        ZelXsdParserDestruct(&parser);
        held[i] = ZelXsdArenaGetChunkBytes() - before;
        for (ZelSharedPtr& p : keeper.kept)
            ZelSharedPtrDestruct(&p);
    }
    // A twentieth of the stanzas must hold less than a fifth of the memory. The wide margin leaves
    // room for partly filled chunks: if the full run held 1,000,000 bytes, the sparse one would
    // have to stay under 200,000.
    EXPECT_LT(held[1] * 5, held[0]) << "every stanza kept: " << held[0] << " bytes; one in 20: " << held[1];
}

/* What a hooked stanza holds, written back, so that cut reads compare with the whole read. */
void WriteStanza_(ZelXsdParser*, const char* localName, const char*, const char*, void* value, ZelBool* store,
                  void* user)
{
    // The stanza is turned into text inside the hook, so nothing has to be kept of the value
    // itself. The local name picks the writer; the tests register this hook for message, presence
    // and iq, so the last branch is iq.
    const ZelSharedPtr* stanza = static_cast<const ZelSharedPtr*>(value);
    const std::string name = localName;
    std::string text = name == "presence"  ? WrittenBy_(ZelXmppClientPresenceWrite, stanza)
                       : name == "message" ? WrittenBy_(ZelXmppClientMessageWrite, stanza)
                                           : WrittenBy_(ZelXmppClientIqWrite, stanza);
    static_cast<std::vector<std::string>*>(user)->push_back(text);
    *store = ZEL_FALSE;
}

/* A server's stanzas arrive cut wherever the network cut them, and one parser reads a whole session:
   every cut of a stanza into two reads, one byte a read, and long runs of stanzas in reads of random
   sizes through one parser give what each stanza read whole by a fresh parser gives. */
TEST_F(ZelSchemaXmppRootTest, StanzasCutAcrossReadsHoldWhatTheWholeReadHolds)
{
    // The stanzas mix repeated children, nested namespaces, an entity, a time stamp and a data
    // form, so the cuts below fall inside names, attribute values, text and the entity itself.
    const char* const stanzas[] = {
        "<presence from='hist@conference.localhost/bob' to='carol@localhost/r1' "
        "id='p1'><priority>0</priority>"
        "<c xmlns='http://jabber.org/protocol/caps' node='n' ver='v' hash='sha-1'/><x "
        "xmlns='http://jabber.org/protocol/muc#user'><item jid='bob@localhost/slix' affiliation='none' "
        "role='participant'/><status code='100'/></x></presence>",
        "<presence from='hist@conference.localhost/carol' to='carol@localhost/r1'><x "
        "xmlns='http://jabber.org/protocol/muc#user'><status code='100'/><item jid='carol@localhost/r1' "
        "affiliation='none' role='participant'/><status code='110'/></x></presence>",
        "<message xml:lang='en' to='carol@localhost/r1' from='hist@conference.localhost/bob' "
        "type='groupchat' "
        "id='302'><body>before you came</body><delay xmlns='urn:xmpp:delay' from='hist@conference.localhost' "
        "stamp='2026-12-19T10:00:00.123Z'/><addresses xmlns='http://jabber.org/protocol/address'><address "
        "type='ofrom' jid='bob@localhost'/></addresses></message>",
        "<iq from='localhost' to='carol@localhost/r1' id='r3' type='result'><query "
        "xmlns='jabber:iq:roster'><item "
        "jid='juliet@capulet.lit' name='Juliet &amp; co' "
        "subscription='both'><group>Capulets</group></item></query>"
        "</iq>",
        "<iq from='conference.localhost' to='carol@localhost/r1' id='d1' type='result'><query "
        "xmlns='http://jabber.org/protocol/disco#items'><item jid='hist@conference.localhost' name='Room "
        "hist'/>"
        "<item jid='cams@conference.localhost'/></query></iq>",
        "<iq from='hist@conference.localhost' to='carol@localhost/r1' id='d2' type='result'><query "
        "xmlns='http://jabber.org/protocol/disco#info'><identity category='conference' type='text' "
        "name='Room'/>"
        "<feature var='muc_nonanonymous'/><x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE' "
        "type='hidden'><value>http://jabber.org/protocol/muc#roominfo</value></field></x></query></iq>",
        "<presence from='hist@conference.localhost/bob' to='carol@localhost/r1' type='unavailable'><x "
        "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='none' role='none' "
        "jid='bob@localhost/slix'/></x></presence>",
    };
    const std::string start =
        kPrime + "<stream:stream xmlns='jabber:client' from='localhost' id='s1' version='1.0'>";
    /* text read in reads that end at the given offsets */
    const auto read = [&](const std::string& text, const std::vector<size_t>& ends)
    {
        std::vector<std::string> written;
        ZelXsdParser parser;
        // These are EXPECT checks because the lambda returns a value, and the fatal ASSERT macros
        // can only be used in functions returning void.
        EXPECT_NE(nullptr, ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(),
                                                 ZEL_XSD_OPTION_SEQUENCE_AS_ALL, A_()));
        ZelXsdParserSetLenient(&parser, 1);
        ZelXsdParserSetUserData(&parser, &written);
        for (const char* name : {"message", "presence", "iq"})
            EXPECT_TRUE(ZelXsdParserSetElementHook(&parser, name, "jabber:client", WriteStanza_));
        ZelXmlMemorySource source;
        ZelXmlMemorySourceConstruct(&source, start.data(), start.size(), ZEL_TRUE);
        EXPECT_TRUE(ZelXsdParserParseMore(&parser, &source.source));
        size_t at = 0;
        for (size_t end : ends)
        {
            // Offsets in ends count from the start of text and must rise, with the last equal to
            // its size. For ends 3 and 10, the first read takes bytes 0 to 2 and the second bytes
            // 3 to 9.
            ZelXmlMemorySourceSetData(&source, text.data() + at, end - at);
            EXPECT_TRUE(ZelXsdParserParseMore(&parser, &source.source)) << "read ending at " << end;
            at = end;
        }
        ZelXsdParserDestruct(&parser);
        return written;
    };
    std::vector<std::string> whole;
    for (const char* stanza : stanzas)
    {
        const std::string text = stanza;
        SCOPED_TRACE(text);
        const std::vector<std::string> one = read(text, {text.size()});
        ASSERT_EQ(1u, one.size());
        // Guards the reference text itself: if stanzas lost their content however they were read,
        // the comparisons below would still agree with each other.
        EXPECT_NE(std::string::npos, one[0].find(" from=\"")) << one[0];
        whole.push_back(one[0]);
        // The offsets 1, 2, 3 and so on up to the size make each read one byte long.
        std::vector<size_t> bytes;
        for (size_t i = 1; i <= text.size(); ++i)
            bytes.push_back(i);
        EXPECT_EQ(one, read(text, bytes)) << "one byte a read";
        // The cut runs from 1 to one less than the size, so both parts hold at least one byte. A
        // fresh parser is used for each cut, which keeps a failure tied to its own position.
        for (size_t cut = 1; cut < text.size(); ++cut)
            EXPECT_EQ(one, read(text, {cut, text.size()})) << "cut after " << text.substr(0, cut);
    }
    // The seed is fixed, and the standard defines the sequence of this generator, so a failing run
    // number can be reproduced.
    std::mt19937 random(7);
    for (int run = 0; run < 40; ++run)
    {
        std::string text;
        std::vector<std::string> expected;
        for (int i = 0; i < 60; ++i)
        {
            // The index is used for both stanzas and whole, which match because the loop above
            // pushes one result for each stanza and stops the test when there isn't exactly one.
            const size_t k = random() % whole.size();
            text += stanzas[k];
            // About one stanza in three is followed by a space, which is text at the stream's
            // level and must not change the stanzas around it.
            if (random() % 3 == 0)
                text += " ";
            expected.push_back(whole[k]);
        }
        std::vector<size_t> ends;
        // Each step moves at least one byte, so the loop ends, and min makes the last offset the
        // size of the text. Runs 0, 4, 8 and so on take reads of 1 to 7 bytes, the others of 1 to
        // 700. The assignment inside the call both records the offset and advances the loop.
        for (size_t at = 0; at < text.size();)
            ends.push_back(at = std::min(text.size(), at + 1 + random() % (run % 4 == 0 ? 7 : 700)));
        EXPECT_EQ(expected, read(text, ends)) << "run " << run;
    }
}

/* A stanza that goes astray is given up to its end, listed with the frames it stood in: one whose
   start tag failed is dropped, one whose end tag failed keeps what it read. Hooked or kept in the
   stream's value, the stanzas after it read as before, and the log says the same. */
TEST_F(ZelSchemaXmppRootTest, AStanzaGoneAstrayIsListedAndTheStreamReadsOn)
{
    // Two stanzas go wrong: m2 has an element inside its subject, and i4 has an item inside an
    // item. The text is a single line, and the logged columns count from its start, opening root
    // tag included: 251 characters stand before the stray b. A change to anything earlier moves
    // the expected columns.
    const std::string text = kPrime +
                             "<stream:stream xmlns='jabber:client' from='localhost' id='s1' version='1.0'>" +
                             "<message id='m1'><body>one</body></message>"
                             "<message id='m2'><subject>two<b/></subject></message>"
                             "<presence id='p3'><show>away</show></presence>"
                             "<iq id='i4' type='result'><query xmlns='jabber:iq:roster'><item jid='a@b'>"
                             "<group>g</group><item/></item></query></iq>"
                             "<message id='m5'><body>five</body></message></stream:stream></root>";
    // The message m2 is missing because its failure came at a start tag. The iq i4 stays, and its
    // inner item is written beside the first one under query, with an empty jid and the default
    // subscription.
    const std::vector<std::string> stanzas = {
        "<message xmlns=\"jabber:client\" id=\"m1\" type=\"normal\"><body>one</body></message>",
        "<presence xmlns=\"jabber:client\" id=\"p3\"><show>away</show></presence>",
        "<iq xmlns=\"jabber:client\" id=\"i4\" type=\"result\"><query xmlns=\"jabber:iq:roster\">"
        "<item jid=\"a@b\" subscription=\"none\"><group>g</group></item>"
        "<item jid=\"\" subscription=\"none\"></item></query></iq>",
        "<message xmlns=\"jabber:client\" id=\"m5\" type=\"normal\"><body>five</body></message>",
    };
    // Frames are listed from the innermost outwards, so the part shared by both dumps, from the
    // stream to the root, stands at their end.
    const std::string outer = "\t<CHOICE.1>\n\t<SEQUENCE.1>\n\t<stream.1>\n\t<stream.1>\n\t<CHOICE.1>\n"
                              "\t<root.1>\n";
    /* An element a group member refers to is listed twice: as the element and as the member. */
    const std::vector<std::string> logged = {
        "Parsing failed on <b> at line 1 column 255",
        "Stack Dump\n\t<subject.1>\n\t<CHOICE.1>\n\t<SEQUENCE.1>\n\t<message.1>\n\t<message.1>\n"
        "\t<CHOICE.2>\n" +
            outer,
        "Recovering from parsing failure...",
        "Recovery complete, ready to parse elements",
        "Parsing failed on </item> at line 1 column 426",
        "Stack Dump\n\t<query.1>\n\t<query.1>\n\t<CHOICE.1>\n\t<SEQUENCE.1>\n\t<iq.1>\n\t<iq.1>\n"
        "\t<CHOICE.4>\n" +
            outer,
        "Recovering from parsing failure...",
        "Recovery complete, ready to parse elements",
    };
    for (const bool hooked : {true, false})
    {
        SCOPED_TRACE(hooked ? "hooked" : "kept");
        // The capture is created anew for each pass, so the messages of the hooked pass don't
        // count in the other. It takes errors and warnings of the parser's own category.
        ZelLogCapture log(ZelXsdParserGetLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
        std::vector<std::string> written;
        ZelXsdParser parser;
        ASSERT_NE(nullptr, ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(), 0, A_()));
        ZelXsdParserSetUserData(&parser, &written);
        // In the second pass no hook is registered, so stanzas stay in the stream's value and are
        // seen by writing the root at the end.
        for (const char* name : {"message", "presence", "iq"})
            if (hooked)
            {
                ASSERT_TRUE(ZelXsdParserSetElementHook(&parser, name, "jabber:client", WriteStanza_));
            }
        ZelSharedPtr* root = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, text.data(), text.size()));
        ZelXsdParserDestruct(&parser);
        ASSERT_NE(nullptr, root);
        if (!hooked)
        {
            // Without hooks, written is still empty here, so it ends up with one text, the whole
            // document. It must hold the same stanzas in the same order as the hooked pass.
            written.push_back(Written_(root));
            std::string stream = "<root xmlns=\"" ROOT_NS_ "\"><stream xmlns=\"" STREAM_NS_
                                 "\" from=\"localhost\" id=\"s1\" version=\"1.0\">";
            for (const std::string& stanza : stanzas)
                stream += stanza;
            EXPECT_EQ(written, std::vector<std::string>{stream + "</stream></root>"});
        }
        else
        {
            EXPECT_EQ(written, stanzas);
        }
        EXPECT_EQ(log.Messages(), logged);
        // A root is returned in the hooked pass as well, since the stream around the stanzas is
        // still parsed, and has to be released in both.
        ZelXsdBindingDelete(root);
    }
}

/* Stanzas whose children sit in repeated choices, refer to global elements or extend a simple type,
   read with and without the hooks: a failed allocation at any step leaves no block behind, and a
   read that meets none gives what the default allocator gives. */
TEST_F(ZelSchemaXmppRootTest, AStreamThatRunsOutOfMemoryLeavesNothingBehind)
{
    const std::string text =
        kPrime + "<stream:stream xmlns='jabber:client' from='localhost' id='s1' version='1.0'>" +
        "<message id='m1' type='chat'><body>one</body><active xmlns='http://jabber.org/protocol/chatstates'/>"
        "<request xmlns='urn:xmpp:receipts'/></message>"
        "<presence id='p2'><show>away</show><status>out</status><x "
        "xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
        "role='participant'/></x></presence>"
        "<iq id='i3' type='result'><query xmlns='jabber:iq:roster'><item jid='a@b' subscription='both'>"
        "<group>g</group></item></query></iq></stream:stream></root>";
    // Returns false as soon as a step fails, and before that releases what was already made: the
    // parser when a hook can't be registered, nothing when the parser itself could not be
    // constructed.
    auto read = [&](ZelAllocator* allocator, bool hooked, std::vector<std::string>* written)
    {
        ZelXsdParser parser;
        if (ZelXsdParserConstruct(&parser, ZelXmppRootGetSchema(), 0, allocator) == NULL)
            return false;
        ZelXsdParserSetUserData(&parser, written);
        for (const char* name : {"message", "presence", "iq"})
            if (hooked && !ZelXsdParserSetElementHook(&parser, name, "jabber:client", WriteStanza_))
            {
                ZelXsdParserDestruct(&parser);
                return false;
            }
        ZelSharedPtr* root = static_cast<ZelSharedPtr*>(ZelXsdParserParse(&parser, text.data(), text.size()));
        // Destructed before the result is looked at, so the parser is released on the failing path
        // as well as on the good one.
        ZelXsdParserDestruct(&parser);
        if (root == NULL)
            return false;
        written->push_back(Written_(root));
        ZelXsdBindingDelete(root);
        return true;
    };
    for (const bool hooked : {true, false})
    {
        SCOPED_TRACE(hooked ? "hooked" : "kept");
        std::vector<std::string> expected;
        // The reference comes from the default allocator, with no failures forced. With hooks it
        // holds four texts, three stanzas and then the root without them; without hooks it holds
        // the root alone.
        ASSERT_TRUE(read(A_(), hooked, &expected));
        ASSERT_EQ(hooked ? 4u : 1u, expected.size());
        // The callback reports success only if the read finished and its texts equal the
        // reference. A read that went on past a failed allocation and lost a stanza therefore
        // doesn't pass as a complete one.
        SweepAllocationFailures(
            [&](ZelTestAllocator& allocator)
            {
                std::vector<std::string> written;
                return read(allocator.get(), hooked, &written) && written == expected;
            },
            20);
    }
}

TEST_F(ZelSchemaXmppRootTest, StreamVersionReadsTwoNumbers)
{
    const struct
    {
        const char* text;
        uint32_t major;
        // When no leading number can be read, as with an empty text or a1.0, major becomes 9 and
        // minor keeps what it had. Once major is read, a missing or unreadable minor becomes 0, as
        // for 1, 1. and 3.x.
        uint32_t minor;
    } cases[] = {{"1.0", 1, 0}, {"1", 1, 0}, {"2.5", 2, 5}, {"1.", 1, 0}, {"", 9, 77}, {"a1.0", 9, 77}, {"3.x", 3, 0}};
    for (const auto& c : cases)
    {
        // Minor starts at 77, a value no input here contains, so the test can tell a minor that
        // was set to 0 from one that was left alone.
        ZelXmppStreamVersion version = {0, 77};
        ZelXmppStreamVersionFromString(&version, c.text);
        EXPECT_EQ(c.major, version.major) << c.text;
        EXPECT_EQ(c.minor, version.minor) << c.text;
    }
    ZelXmppStreamVersion version = {1, 0};
    char buffer[8];
    // The returned length leaves out the terminator: three characters for 1.0.
    EXPECT_EQ(3u, ZelXmppStreamVersionToString(&version, buffer, sizeof buffer));
    EXPECT_STREQ("1.0", buffer);
    version = {4294967295u, 12};
    // The return value is the length of the full text, 10 digits, a point and 2 digits, even
    // though it doesn't fit. The buffer of 8 takes the first 7 characters and the terminator, so a
    // result of 8 or more tells the caller that the text was cut.
    EXPECT_EQ(13u, ZelXmppStreamVersionToString(&version, buffer, sizeof buffer));
    EXPECT_STREQ("4294967", buffer) << "cut to the buffer and terminated";
}

} // namespace QUILO_UNITY_ID
} // namespace
