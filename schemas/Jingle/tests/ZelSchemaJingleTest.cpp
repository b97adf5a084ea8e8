/*
 * Checks the Jingle elements by comparing text: published examples must survive a parse and a
 * write, received elements must write back in a fixed form, and elements built with constructors
 * and setters must write exactly what was set. Short helpers wrap the serializers and parsers, and
 * schema validation backs up the documents that were read first. Records, lists and strings given
 * to setters remain the test's own, so the locals are destructed even after another record uses
 * them. Parsed elements go to their Delete function instead, and pointers obtained from their
 * getters are used before that.
 */
#include "schemas/Jingle/ZelSchemaJingle.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

// These have to be macros: the namespace is pasted between neighbouring string literals, and the
// compiler joins only literals.
#define J_ ZEL_JINGLE_NS
#define RTP_ ZEL_JINGLE_RTP_NS
#define ICE_ ZEL_JINGLE_ICE_UDP_NS
#define DTLS_ ZEL_JINGLE_DTLS_NS
#define FB_ ZEL_JINGLE_RTP_FEEDBACK_NS
#define HX_ ZEL_JINGLE_RTP_HDREXT_NS
#define SRC_ ZEL_JINGLE_SOURCE_DESCRIPTION_NS
#define VIEW_ ZEL_JINGLE_VIEW_NS
#define COIN_ ZEL_JINGLE_COIN_NS

/* Written documents are checked against the renderings an XML Schema 1.0 validator accepts. */
const std::string kJingleSchema = QUILO_GENERATED_DIR "/schemas/Jingle/Jingle.lax.xsd";
// A description is also parsed and written as a root element of its own, and such documents are
// validated against this schema.
const std::string kRtpSchema = QUILO_GENERATED_DIR "/schemas/JingleRtp/JingleRtp.lax.xsd";

// Parsing and writing in a case happen between these two calls; if initialisation fails, gtest
// skips the body of the case.
class ZelSchemaJingleTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

// The element serializer supplies its own tag and namespace, so unlike the serializers behind
// Child_ it takes neither.
std::string Jingle_(const ZelSharedPtr* jingle)
{
    return TestWritten([&](ZelString* out) { return ZelJingleElementSerialize(jingle, 0, out); });
}

// Writes a description as a root element, the form that kRtpSchema describes.
std::string Description_(const ZelSharedPtr* description)
{
    return TestWritten([&](ZelString* out)
                       { return ZelJingleRtpDescriptionElementSerialize(description, 0, out); });
}

// No option is set, so the any-order reading of ParseReceived_ is not in force. Refused text gives
// null; any other result must be passed to ZelJingleElementDelete.
ZelSharedPtr* ParseJingle_(const char* text)
{
    return ZelJingleElementParseCStr(text, 0, ZelAllocatorGetDefault());
}

/* As the stream reads what peers send: every group in any order (peers order a description's and a
   payload type's children freely). */
ZelSharedPtr* ParseReceived_(const char* text)
{
    return ZelJingleElementParseCStr(text, ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZelAllocatorGetDefault());
}

/* Written inside an element of another namespace, as a parent would. */
template <typename F>
std::string Child_(F serialize, const ZelSharedPtr* value, const char* name, const char* ns)
{
    // The serializers given here share one argument order. jabber:client stands for the namespace
    // already in force, so an element of a Jingle namespace has to declare its own, which is why
    // those expected texts carry an xmlns.
    return TestWritten([&](ZelString* out)
                       { return serialize(value, name, NULL, ns, "jabber:client", 0, out); });
}

/* The published examples; the one jingle of XEP-0293 has its start tag's stray ">" removed, and its
   reduced-report interval of 0, which is no positive integer, is left out. */
TEST_F(ZelSchemaJingleTest, PublishedExamplesRoundTrip)
{
    // Each row names a file and the number of examples it must yield. Comparing the count catches
    // a file from which fewer examples were taken, which would otherwise pass unnoticed.
    const struct
    {
        const char* file;
        int count;
    } jingles[] = {{"xep-0166.txt", 21},
                   {"xep-0167.txt", 32},
                   {"xep-0176.txt", 9},
                   {"xep-0293.txt", 1},
                   {"xep-0320.txt", 3}};
    // The examples are read with ParseReceived_ because their children need not follow the
    // schema's order.
    for (const auto& f : jingles)
        EXPECT_EQ(f.count,
                  ExpectExamplesRoundTrip(std::string(QUILO_TEST_DATA_DIR "/") + f.file, kJingleSchema,
                                          ParseReceived_, Jingle_, ZelJingleElementDelete))
            << f.file;
    // make_pair gives both entries the type pair of const char* and int, the single type that a
    // braced list needs here.
    for (const auto& f :
         {std::make_pair("xep-0293-description.txt", 2), std::make_pair("xep-0294-description.txt", 4)})
        EXPECT_EQ(f.second, ExpectExamplesRoundTrip(
                                std::string(QUILO_TEST_DATA_DIR "/") + f.first, kRtpSchema,
                                [](const char* text)
                                {
                                    // The lambda fixes the option and the allocator, leaving the
                                    // one-argument parser that the helper calls.
                                    return ZelJingleRtpDescriptionElementParseCStr(
                                        text, ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZelAllocatorGetDefault());
                                },
                                Description_, ZelJingleRtpDescriptionElementDelete))
            << f.first;
}

/* What a received element reads as, shown by writing it again: parse-time defaults, kept and
   dropped attributes, unknown children, the order of writing. */
TEST_F(ZelSchemaJingleTest, ReceivedElementsWriteBack)
{
    // Each row pairs a received text with the exact text of its rewriting. The written form is
    // fixed: double quotes, an end tag even for an empty parsed element, and attributes in the
    // writer's order, so the first row's sid before action comes back as action before sid.
    const struct
    {
        // In the RTP row the description's children arrive as feedback, payload type, header
        // extension, bandwidth, encryption, source. They are written as payload type, encryption,
        // bandwidth, source, header extension, feedback. The source also gains dyn with the value
        // true, which the input did not give.
        const char* in;
        // Some rows guard a value against being converted: the bandwidth keeps its blanks, the
        // ssrc id -12 its sign, and the priority 21149780477, beyond the 32-bit maximum of
        // 4294967295, comes back whole. A namespace is declared only where it changes, so the
        // parameter inside a feedback element loses the xmlns it came with.
        const char* out;
    } cases[] = {
        /* only action and sid */
        {"<jingle xmlns='" J_ "' sid='s1' action='session-info'/>",
         "<jingle xmlns=\"" J_ "\" action=\"session-info\" sid=\"s1\"></jingle>"},
        /* a content without senders and disposition reads as if both had been sent */
        {"<jingle xmlns='" J_
         "' action='content-remove' sid='s'><content creator='responder' name='v'/></jingle>",
         "<jingle xmlns=\"" J_ "\" action=\"content-remove\" sid=\"s\"><content creator=\"responder\" "
         "disposition=\"session\" name=\"v\" senders=\"both\"></content></jingle>"},
        /* unknown children of jingle, content and reason come back verbatim */
        {"<jingle xmlns='" J_ "' action='session-terminate' sid='s'>"
         "<content creator='initiator' name='a' senders='none'><security xmlns='urn:x'><m "
         "a='1'/></security></content>"
         "<reason><gone/><text>bye &amp; out</text><why xmlns='urn:x'/></reason><ringing "
         "xmlns='urn:x'/></jingle>",
         "<jingle xmlns=\"" J_ "\" action=\"session-terminate\" sid=\"s\"><content creator=\"initiator\" "
         "disposition=\"session\" name=\"a\" senders=\"none\"><security xmlns=\"urn:x\"><m "
         "a=\"1\"></m></security>"
         "</content><reason><gone></gone><text>bye &amp; out</text><why xmlns=\"urn:x\"></why></reason>"
         "<ringing xmlns=\"urn:x\"></ringing></jingle>"},
        {"<jingle xmlns='" J_
         "' action='session-terminate' sid='s'><reason><alternative-session><sid>b8</sid>"
         "</alternative-session></reason></jingle>",
         "<jingle xmlns=\"" J_
         "\" action=\"session-terminate\" sid=\"s\"><reason><alternative-session><sid>b8</sid>"
         "</alternative-session></reason></jingle>"},
        /* an unknown action never reads as one of the list (code 0 is content-accept) */
        {"<jingle xmlns='" J_ "' action='session-explode' sid='s'/>",
         "<jingle xmlns=\"" J_ "\" action=\"\" sid=\"s\"></jingle>"},
        /* the extensions, a name and identities */
        {"<jingle xmlns='" J_ "' action='session-info' sid='s'><view xmlns='" VIEW_ "' x='1'><source id='a' "
         "enable='false' y='2'><params height='360' width='640' z='3'/></source><source id='b'/></view>"
         "<conference-info xmlns='" COIN_ "' isfocus='true'/><name>room</name></jingle>",
         "<jingle xmlns=\"" J_ "\" action=\"session-info\" sid=\"s\"><view xmlns=\"" VIEW_
         "\"><source id=\"a\" "
         "enable=\"false\"><params width=\"640\" height=\"360\"></params></source><source "
         "id=\"b\"></source></view>"
         "<conference-info xmlns=\"" COIN_
         "\" isfocus=\"true\"></conference-info><name>room</name></jingle>"},
        /* RTP: payload channels 1 and header-extension senders both by default, extra attributes of the open
           elements dropped, feedback and sources under their own namespaces, bandwidth kept as text */
        {"<jingle xmlns='" J_ "' action='session-initiate' sid='s'><content creator='initiator' name='1'>"
         "<description xmlns='" RTP_ "' media='video' extra='x'>"
         "<rtcp-fb xmlns='" FB_ "' type='nack' subtype='pli'/>"
         "<payload-type id='96' name='VP8' foo='bar'><rtcp-fb-trr-int xmlns='" FB_ "' value='100'/>"
         "<parameter name='max-fs' value='12288'/><rtcp-fb xmlns='" FB_ "' type='ccm'><parameter xmlns='" FB_
         "' name='fir'/></rtcp-fb></payload-type>"
         "<rtp-hdrext xmlns='" HX_ "' id='3' uri='urn:x:toffset'/>"
         "<bandwidth type='AS'>  512 </bandwidth>"
         "<encryption required='1'><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' tag='1' KDR='1' "
         "key-params='inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32'/></encryption>"
         "<source xmlns='" SRC_ "' name='s1' cname='c' content='interactive video' signal='main' q='1'>"
         "<ssrc id='-12' w='1'><k xmlns='urn:x'/></ssrc><ssrc-group "
         "semantic='FID'><sref>a&lt;</sref><sref>b</sref>"
         "</ssrc-group><parameter name='p' value='v'/><rc "
         "id='r1'/></source></description></content></jingle>",
         "<jingle xmlns=\"" J_ "\" action=\"session-initiate\" sid=\"s\"><content creator=\"initiator\" "
         "disposition=\"session\" name=\"1\" senders=\"both\"><description xmlns=\"" RTP_
         "\" media=\"video\">"
         "<payload-type channels=\"1\" id=\"96\" name=\"VP8\"><parameter name=\"max-fs\" "
         "value=\"12288\"></parameter>"
         "<rtcp-fb xmlns=\"" FB_ "\" type=\"ccm\"><parameter name=\"fir\"></parameter></rtcp-fb>"
         "<rtcp-fb-trr-int xmlns=\"" FB_ "\" value=\"100\"></rtcp-fb-trr-int></payload-type>"
         "<encryption><crypto crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" "
         "key-params=\"inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\" "
         "tag=\"1\"></crypto></encryption>"
         "<bandwidth type=\"AS\">  512 </bandwidth>"
         "<source xmlns=\"" SRC_ "\" name=\"s1\" cname=\"c\" content=\"interactive video\" signal=\"main\" "
         "dyn=\"true\"><ssrc id=\"-12\"><k xmlns=\"urn:x\"></k></ssrc><ssrc-group "
         "semantic=\"FID\"><sref>a&lt;</sref>"
         "<sref>b</sref></ssrc-group><parameter name=\"p\" value=\"v\"></parameter><rc "
         "id=\"r1\"></rc></source>"
         "<rtp-hdrext xmlns=\"" HX_ "\" id=\"3\" uri=\"urn:x:toffset\" senders=\"both\"></rtp-hdrext>"
         "<rtcp-fb xmlns=\"" FB_
         "\" type=\"nack\" subtype=\"pli\"></rtcp-fb></description></content></jingle>"},
        /* ICE-UDP: fingerprint, twelve candidate attributes in their order, a remote candidate, unknown
           children */
        {"<jingle xmlns='" J_ "' action='transport-info' sid='s'><content creator='initiator' name='a'>"
         "<transport xmlns='" ICE_ "' usertcpmux='false' ufrag='u' pwd='p'>"
         "<fingerprint xmlns='" DTLS_ "' setup='actpass' hash='sha-256'> AB:CD </fingerprint>"
         "<candidate type='srflx' rel-port='5000' rel-addr='10.0.0.1' protocol='udp' priority='21149780477' "
         "port='9' network='0' ip='2001:db8::1' id='i' generation='0' foundation='f' component='2'/>"
         "<trickle xmlns='urn:x'/></transport></content>"
         "<content creator='initiator' name='b'><transport xmlns='" ICE_ "'><remote-candidate component='1' "
         "ip='10.0.1.2' port='9001'/></transport></content></jingle>",
         "<jingle xmlns=\"" J_ "\" action=\"transport-info\" sid=\"s\"><content creator=\"initiator\" "
         "disposition=\"session\" name=\"a\" senders=\"both\"><transport xmlns=\"" ICE_
         "\" pwd=\"p\" ufrag=\"u\" "
         "usertcpmux=\"false\"><fingerprint xmlns=\"" DTLS_ "\" hash=\"sha-256\" setup=\"actpass\"> AB:CD "
         "</fingerprint><candidate component=\"2\" foundation=\"f\" generation=\"0\" id=\"i\" "
         "ip=\"2001:db8::1\" "
         "network=\"0\" port=\"9\" priority=\"21149780477\" protocol=\"udp\" rel-addr=\"10.0.0.1\" "
         "rel-port=\"5000\" "
         "type=\"srflx\"></candidate><trickle xmlns=\"urn:x\"></trickle></transport></content>"
         "<content creator=\"initiator\" disposition=\"session\" name=\"b\" senders=\"both\"><transport "
         "xmlns=\"" ICE_
         "\"><remote-candidate component=\"1\" ip=\"10.0.1.2\" port=\"9001\"></remote-candidate></transport>"
         "</content></jingle>"},
    };
    for (const auto& c : cases)
    {
        // Adds the input to failure messages, since the rows share the checks below.
        SCOPED_TRACE(c.in);
        ZelSharedPtr* jingle = ParseReceived_(c.in);
        ASSERT_NE(nullptr, jingle);
        const std::string written = Jingle_(jingle);
        EXPECT_EQ(c.out, written);
        // The unknown action is written as an empty value, so that row is compared as text and not
        // validated against the schema.
        if (written.find("action=\"\"") == std::string::npos)
            ExpectValidXml(written, kJingleSchema);
        ZelJingleElementDelete(jingle);
    }
}

/* Codes the parser reads: the unknown action is none of the list, an absent senders reads as both. */
TEST_F(ZelSchemaJingleTest, ReceivedCodes)
{
    // The transport holds a fingerprint but no candidate, and the content has no description, so
    // present and absent children are read from one element.
    ZelSharedPtr* jingle =
        ParseJingle_("<jingle xmlns='" J_ "' action='transport-replace' sid='s'>"
                     "<content creator='responder' name='a'><transport xmlns='" ICE_ "'>"
                     "<fingerprint xmlns='" DTLS_ "' hash='h' setup='holdconn'>x</fingerprint>"
                     "</transport></content></jingle>");
    ASSERT_NE(nullptr, jingle);
    // Code 14 is the last action of the list; the conversion below turns it back into
    // transport-replace.
    EXPECT_EQ(14u, *ZelJingleGetAction(jingle));
    const ZelSharedPtr* content = &ZelJingleGetContent(jingle)->begin[0];
    // Codes belong to their own list: responder is 1 as a creator but 3 as the senders of a header
    // extension.
    EXPECT_EQ(1u, *ZelJingleContentGetCreator(content));
    // senders is absent from the input, so this 0 is the parser's default, both.
    EXPECT_EQ(0u, *ZelJingleContentGetSenders(content));
    EXPECT_STREQ("session", ZelJingleContentGetDisposition(content)->data);
    // An absent child reads as null and not as an empty record, so callers must test the pointer
    // before using it.
    EXPECT_EQ(nullptr, ZelJingleContentGetDescription(content));
    const ZelSharedPtr* fingerprint = ZelJingleTransportGetFingerprint(ZelJingleContentGetTransport(content));
    ASSERT_NE(nullptr, fingerprint);
    // holdconn is code 3. fingerprint points into jingle and is therefore read before the delete
    // below.
    EXPECT_EQ(3u, *ZelJingleDtlsFingerprintGetSetup(fingerprint));
    ZelJingleElementDelete(jingle);

    // The listed text is session-initiate in lower case. Matching depends on case, so this action
    // is unknown, but the element itself still parses.
    jingle = ParseJingle_("<jingle xmlns='" J_ "' action='Session-Initiate' sid='s'/>");
    ASSERT_NE(nullptr, jingle);
    EXPECT_EQ(ZEL_XSD_ENUM_UNKNOWN, *ZelJingleGetAction(jingle));
    ZelJingleElementDelete(jingle);

    // The starting value differs from the expected 12, so the check proves that the conversion
    // wrote its result.
    uint32_t code = 99;
    EXPECT_TRUE(ZelJingleAttrsActionConvXml2C("transport-info", &code));
    EXPECT_EQ(12u, code);
    // A failed conversion leaves the output alone: code still holds the 12 of the call before.
    // Host fails because of its capital letter.
    EXPECT_FALSE(ZelJingleCandidateAttrsTypeConvXml2C("Host", &code));
    EXPECT_EQ(12u, code);
    EXPECT_STREQ("transport-replace", ZelJingleAttrsActionToString(14));
    // Codes end at 14 for actions and at 3 for candidate types, so 15 and 4 are the first ones
    // outside. The functions answer a fixed text for them and not null.
    EXPECT_STREQ("ERROR!", ZelJingleAttrsActionToString(15));
    EXPECT_STREQ("srflx", ZelJingleCandidateAttrsTypeToString(3));
    EXPECT_STREQ("ERROR!", ZelJingleCandidateAttrsTypeToString(4));
}

/* Peers order a description's and a payload type's children freely; the stream reads every group in
   any order: repeated ones read apart from each other are all kept, and an unknown child does not
   swallow the known ones after it. */
TEST_F(ZelSchemaJingleTest, ChildrenInAnyOrder)
{
    // The input scatters payload types 96 and 97 between feedback and unknown children. The output
    // gathers each kind and keeps its order of arrival: 96 and 97, feedback a and d, then foo, bar
    // and baz. Inside payload type 97, feedback b and c are likewise joined, behind the parameter
    // that stood between them.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<description xmlns='" RTP_
         "' media='video'><foo xmlns='urn:x'/><payload-type id='96'/><bar xmlns='urn:x'/>"
         "<rtcp-fb xmlns='" FB_ "' type='a'/><payload-type id='97'><rtcp-fb xmlns='" FB_ "' type='b'/>"
         "<parameter name='x' value='1'/><rtcp-fb xmlns='" FB_
         "' type='c'/></payload-type><baz xmlns='urn:x'/>"
         "<rtcp-fb xmlns='" FB_ "' type='d'/></description>",
         "<description xmlns=\"" RTP_
         "\" media=\"video\"><payload-type channels=\"1\" id=\"96\"></payload-type>"
         "<payload-type channels=\"1\" id=\"97\"><parameter name=\"x\" value=\"1\"></parameter><rtcp-fb "
         "xmlns=\"" FB_ "\" type=\"b\"></rtcp-fb><rtcp-fb xmlns=\"" FB_
         "\" type=\"c\"></rtcp-fb></payload-type><rtcp-fb xmlns=\"" FB_
         "\" type=\"a\"></rtcp-fb><rtcp-fb xmlns=\"" FB_ "\" type=\"d\"></rtcp-fb><foo xmlns=\"urn:x\"></foo>"
         "<bar xmlns=\"urn:x\"></bar><baz xmlns=\"urn:x\"></baz></description>"},
    };
    for (const auto& c : cases)
    {
        // The description is the root here, so it needs its own parser, schema and delete
        // function.
        ZelSharedPtr* description = ZelJingleRtpDescriptionElementParseCStr(
            c.in, ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, description);
        const std::string written = Description_(description);
        EXPECT_EQ(c.out, written);
        ExpectValidXml(written, kRtpSchema);
        ZelJingleRtpDescriptionElementDelete(description);
    }
}

/* Elements whose attribute list is closed refuse another attribute; the open ones skip it. */
TEST_F(ZelSchemaJingleTest, UndeclaredAttributes)
{
    // The attribute x is placed on the jingle, a content, a feedback element and a remote
    // candidate. On a description or a payload type an extra attribute is only dropped, as the
    // rows of ReceivedElementsWriteBack show.
    const char* refused[] = {
        "<jingle xmlns='" J_ "' action='session-info' sid='s' x='1'/>",
        "<jingle xmlns='" J_
        "' action='session-info' sid='s'><content creator='initiator' name='a' x='1'/></jingle>",
        "<jingle xmlns='" J_
        "' action='session-info' sid='s'><content creator='initiator' name='a'><description "
        "xmlns='" RTP_ "' media='audio'><rtcp-fb xmlns='" FB_
        "' type='nack' x='1'/></description></content></jingle>",
        "<jingle xmlns='" J_
        "' action='session-info' sid='s'><content creator='initiator' name='a'><transport "
        "xmlns='" ICE_
        "'><remote-candidate component='1' ip='a' port='1' x='1'/></transport></content></jingle>",
    };
    for (const char* in : refused)
    {
        SCOPED_TRACE(in);
        // One refused attribute deep inside fails the whole parse, so null is expected for the
        // complete jingle and there is nothing to delete.
        EXPECT_EQ(nullptr, ParseJingle_(in));
    }
}

/* Elements built in code carry only what was set: no parse-time defaults, nothing self-closed. */
TEST_F(ZelSchemaJingleTest, BuiltElements)
{
    ZelAllocator* a = ZelAllocatorGetDefault();

    ZelSharedPtr jingle;
    // Action code 9 is session-initiate. The sid is given as plain text; its ampersand is escaped
    // when written.
    ASSERT_NE(nullptr, ZelJingleConstruct(&jingle, 9, "a&b", a));
    EXPECT_EQ("<jingle xmlns=\"" J_ "\" action=\"session-initiate\" sid=\"a&amp;b\"></jingle>",
              Jingle_(&jingle));

    /* a reason with no condition writes only what else it holds */
    ZelSharedPtr condition, success, reason;
    // The default condition names none of the choices, so the reason is valid to write but has no
    // condition element in front of its text.
    ASSERT_NE(nullptr, ZelJingleReasonConditionConstructDefault(&condition, a));
    ASSERT_NE(nullptr, ZelJingleReasonElementConstruct(&reason, &condition, a));
    ASSERT_NE(nullptr, ZelJingleReasonElementSetText(&reason, "t"));
    EXPECT_EQ(
        "<reason><text>t</text></reason>",
        TestWritten([&](ZelString* out)
                    { return ZelJingleReasonElementSerialize(&reason, "reason", NULL, "", J_, 0, out); }));
    // The condition takes its value by address, and 0 leaves nothing between the success tags.
    const uint32_t empty = 0;
    ASSERT_NE(nullptr, ZelJingleReasonConditionConstructSuccess(&success, &empty, a));
    // Replacing the condition leaves the rest of the reason alone: the text set earlier is still
    // written after success.
    ASSERT_NE(nullptr, ZelJingleReasonElementSetCondition(&reason, &success));
    // The reason is given to the jingle after its last change, so the jingle writes the success
    // condition and not the empty one.
    ASSERT_NE(nullptr, ZelJingleSetReason(&jingle, &reason));
    EXPECT_EQ("<jingle xmlns=\"" J_
              "\" action=\"session-initiate\" sid=\"a&amp;b\"><reason><success></success>"
              "<text>t</text></reason></jingle>",
              Jingle_(&jingle));
    // Handing a record to a setter does not give up the local handle, so each one is destructed
    // here although the jingle uses the reason.
    for (ZelSharedPtr* h : {&condition, &success, &reason})
        ZelSharedPtrDestruct(h);
    ZelSharedPtrDestruct(&jingle);

    /* a transport: no attribute until set, false written as such; candidates with ten and twelve
       attributes; a choice over no candidates writes none; a type outside the list writes empty */
    ZelSharedPtr transport;
    // A new transport has no credentials and no choice, so only its namespace is written.
    ASSERT_NE(nullptr, ZelJingleTransportConstruct(&transport, a));
    EXPECT_EQ("<transport xmlns=\"" ICE_ "\"></transport>",
              Child_(ZelJingleTransportSerialize, &transport, "transport", ICE_));
    ASSERT_NE(nullptr, ZelJingleTransportSetUsertcpmux(&transport, ZEL_FALSE));
    ZelSharedPtr plain, related, odd, candidates, choice, noCandidates, nothing;
    // After the leading 0 the arguments stand in the order in which the attributes are written:
    // component 1, foundation f, generation 0, id 1, ip, network 0, port 3478, priority, protocol
    // udp, and type 0, which is host.
    ASSERT_NE(nullptr, ZelJingleCandidateConstruct(&plain, 0, 1, "f", 0, "1", "192.0.2.1", 0, 3478,
                                                   2130706431u, "udp", 0, a));
    ASSERT_NE(nullptr,
              ZelJingleCandidateConstruct(&related, 0, 2, "g", 1, "2", "192.0.2.2", 1, 3479, 1, "tcp", 2, a));
    // The related address and port are no constructor arguments. Setting them turns ten attributes
    // into twelve, and they are written between protocol and type.
    ASSERT_NE(nullptr, ZelJingleCandidateSetRelAddr(&related, "10.0.0.1"));
    ASSERT_NE(nullptr, ZelJingleCandidateSetRelPort(&related, 9));
    // This replaces the 1 given to the constructor. Five billion does not fit in 32 bits, so the
    // whole path from setter to writer has to be 64 bits wide.
    ASSERT_NE(nullptr, ZelJingleCandidateSetPriority(&related, 5000000000ull));
    // Type codes end at 3. For 4 the serializer writes an empty value, while the conversion
    // function would answer ERROR!.
    ASSERT_NE(nullptr, ZelJingleCandidateConstruct(&odd, 0, 1, "h", 0, "3", "h", 0, 1, 1, "udp", 4, a));
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, a);
    // Built while the list is still empty; the same list is filled later for the second record.
    ASSERT_NE(nullptr, ZelJingleTransportCandidatesConstruct(&noCandidates, &list, a));
    ASSERT_NE(nullptr, ZelJingleTransportChoiceConstructCandidates(&nothing, &noCandidates, a));
    // A choice is now set, yet the expected text has no child: the candidates alternative writes
    // one element for each entry and nothing around them.
    ASSERT_NE(nullptr, ZelJingleTransportSetChoice(&transport, &nothing));
    EXPECT_EQ("<transport xmlns=\"" ICE_ "\" usertcpmux=\"false\"></transport>",
              Child_(ZelJingleTransportSerialize, &transport, "transport", ICE_));
    // The order of pushing is the order in which the candidates are written.
    for (ZelSharedPtr* c : {&plain, &related, &odd})
        ASSERT_TRUE(ZelVectorPushBack(&list, c));
    ASSERT_NE(nullptr, ZelJingleTransportCandidatesConstruct(&candidates, &list, a));
    ASSERT_NE(nullptr, ZelJingleTransportChoiceConstructCandidates(&choice, &candidates, a));
    // Takes the place of the empty choice set before, while usertcpmux stays as it was.
    ASSERT_NE(nullptr, ZelJingleTransportSetChoice(&transport, &choice));
    EXPECT_EQ(
        "<transport xmlns=\"" ICE_ "\" usertcpmux=\"false\"><candidate component=\"1\" foundation=\"f\" "
        "generation=\"0\" id=\"1\" ip=\"192.0.2.1\" network=\"0\" port=\"3478\" priority=\"2130706431\" "
        "protocol=\"udp\" type=\"host\"></candidate><candidate component=\"2\" foundation=\"g\" "
        "generation=\"1\" "
        "id=\"2\" ip=\"192.0.2.2\" network=\"1\" port=\"3479\" priority=\"5000000000\" protocol=\"tcp\" "
        "rel-addr=\"10.0.0.1\" rel-port=\"9\" type=\"relay\"></candidate><candidate component=\"1\" "
        "foundation=\"h\" generation=\"0\" id=\"3\" ip=\"h\" network=\"0\" port=\"1\" priority=\"1\" "
        "protocol=\"udp\" type=\"\"></candidate></transport>",
        Child_(ZelJingleTransportSerialize, &transport, "transport", ICE_));
    // The list holds handles of its own, so destructing it does not replace destructing plain,
    // related and odd below.
    ZelVectorDestruct(&list);
    for (ZelSharedPtr* h :
         {&plain, &related, &odd, &candidates, &choice, &noCandidates, &nothing, &transport})
        ZelSharedPtrDestruct(h);

    /* RTP pieces as the translation builds them */
    ZelSharedPtr payload, hdrext, source, params, encryption, conference;
    // No channels attribute is expected, although a payload type read from text gets 1: that
    // default belongs to parsing.
    ASSERT_NE(nullptr, ZelJingleRtpPayloadElementTypeConstruct(&payload, 111, a));
    ASSERT_NE(nullptr, ZelJingleRtpPayloadElementTypeSetName(&payload, "opus"));
    EXPECT_EQ("<payload-type id=\"111\" name=\"opus\"></payload-type>",
              Child_(ZelJingleRtpPayloadElementTypeSerialize, &payload, "payload-type", ""));
    // The senders attribute is likewise missing until it is set, where a parsed header extension
    // would read both.
    ASSERT_NE(nullptr, ZelJingleRtpHdrExtRtpHdrextConstruct(&hdrext, 2, "urn:x", a));
    EXPECT_EQ("<rtp-hdrext xmlns=\"" HX_ "\" id=\"2\" uri=\"urn:x\"></rtp-hdrext>",
              Child_(ZelJingleRtpHdrExtRtpHdrextSerialize, &hdrext, "rtp-hdrext", HX_));
    // Code 3 is responder, and the attribute is added behind the two from the constructor.
    ASSERT_NE(nullptr, ZelJingleRtpHdrExtRtpHdrextSetSenders(&hdrext, 3));
    EXPECT_EQ("<rtp-hdrext xmlns=\"" HX_ "\" id=\"2\" uri=\"urn:x\" senders=\"responder\"></rtp-hdrext>",
              Child_(ZelJingleRtpHdrExtRtpHdrextSerialize, &hdrext, "rtp-hdrext", HX_));
    // Neither signal nor dyn is set, so neither is written; a parsed source would show dyn as
    // true.
    ASSERT_NE(nullptr, ZelJingleSourceConstruct(&source, "n", "c", "interactive audio", a));
    EXPECT_EQ("<source xmlns=\"" SRC_ "\" name=\"n\" cname=\"c\" content=\"interactive audio\"></source>",
              Child_(ZelJingleSourceSerialize, &source, "source", SRC_));
    ASSERT_NE(nullptr, ZelJingleViewParametersConstruct(&params, 0, a));
    // Height is set before width, but width is written first: the writer fixes the order, not the
    // calls.
    ASSERT_NE(nullptr, ZelJingleViewParametersSetHeight(&params, 720));
    ASSERT_NE(nullptr, ZelJingleViewParametersSetWidth(&params, 1280));
    EXPECT_EQ("<params xmlns=\"" VIEW_ "\" width=\"1280\" height=\"720\"></params>",
              Child_(ZelJingleViewParametersSerialize, &params, "params", VIEW_));
    ASSERT_NE(nullptr, ZelJingleRtpEncryptionElementTypeConstruct(&encryption, a));
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, a);
    // An empty list is accepted, and the encryption element is still written, with no child.
    ASSERT_NE(nullptr, ZelJingleRtpEncryptionElementTypeSetCrypto(&encryption, &none));
    EXPECT_EQ("<encryption xmlns=\"" RTP_ "\"></encryption>",
              Child_(ZelJingleRtpEncryptionElementTypeSerialize, &encryption, "encryption", RTP_));
    ASSERT_NE(nullptr, ZelJingleConferenceInfoConstructDefault(&conference, a));
    // The default constructor takes no flag, so it is set separately before writing.
    ASSERT_NE(nullptr, ZelJingleConferenceInfoSetIsFocus(&conference, ZEL_TRUE));
    EXPECT_EQ("<conference-info xmlns=\"" COIN_ "\" isfocus=\"true\"></conference-info>",
              Child_(ZelJingleConferenceInfoSerialize, &conference, "conference-info", COIN_));
    ZelVectorDestruct(&none);
    // The empty list is already gone; the six records are separate from it and from each other, so
    // their order does not matter.
    for (ZelSharedPtr* h : {&payload, &hdrext, &source, &params, &encryption, &conference})
        ZelSharedPtrDestruct(h);
}

/* The view's kept-unparsed text goes out last among the attributes and as it is (already escaped); a source's
   enable is written when set, false included, and never filled in on reading; the focus flag's dummy child
   carries its boolean as text. */
TEST_F(ZelSchemaJingleTest, ViewAndConferenceExtensionsWrite)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr view, on, off, params;
    ASSERT_NE(nullptr, ZelJingleViewConstructDefault(&view, a));
    // The first source gets nothing beyond its id, to show that an enable that was not set is left
    // out.
    ASSERT_NE(nullptr, ZelJingleViewSourceConstruct(&on, "a", a));
    ASSERT_NE(nullptr, ZelJingleViewSourceConstruct(&off, "b", a));
    ASSERT_NE(nullptr, ZelJingleViewSourceSetEnable(&off, ZEL_FALSE));
    // The text is given already escaped and must come out unchanged; escaping it again would turn
    // its ampersand into a second entity.
    ASSERT_NE(nullptr, ZelJingleViewSourceSetUnparsed(&off, "1&lt;2"));
    ASSERT_NE(nullptr, ZelJingleViewParametersConstruct(&params, 0, a));
    // The bandwidth is set before tsto but written after it, and the unparsed text follows both.
    ASSERT_NE(nullptr, ZelJingleViewParametersSetMinBandwidth(&params, 64));
    ASSERT_NE(nullptr, ZelJingleViewParametersSetTsto(&params, 2));
    ASSERT_NE(nullptr, ZelJingleViewParametersSetUnparsed(&params, "u"));
    // Records are completed from the inside out: params before it goes into off, and off before it
    // is pushed to the list, so the view gets the finished state.
    ASSERT_NE(nullptr, ZelJingleViewSourceSetParams(&off, &params));
    ZelVector<ZelSharedPtr> sources;
    ZelVectorConstructDefault(&sources, a);
    ASSERT_TRUE(ZelVectorPushBack(&sources, &on));
    ASSERT_TRUE(ZelVectorPushBack(&sources, &off));
    // The view takes the list with both sources, the one without enable first, and they are
    // written in that order.
    ASSERT_NE(nullptr, ZelJingleViewSetSource(&view, &sources));
    ASSERT_NE(nullptr, ZelJingleViewSetUnparsed(&view, "a&amp;b"));
    EXPECT_EQ("<view xmlns=\"" VIEW_ "\" unparsed=\"a&amp;b\"><source id=\"a\"></source><source id=\"b\" "
              "enable=\"false\" unparsed=\"1&lt;2\"><params tsto=\"2\" minBandwidth=\"64\" "
              "unparsed=\"u\"></params></source></view>",
              Child_(ZelJingleViewSerialize, &view, "view", VIEW_));
    ZelVectorDestruct(&sources);
    for (ZelSharedPtr* h : {&view, &on, &off, &params})
        ZelSharedPtrDestruct(h);

    // The other direction: a source read without enable must not gain a value, unlike attributes
    // that have a default when parsed.
    ZelSharedPtr* jingle =
        ParseJingle_("<jingle xmlns='" J_ "' action='session-info' sid='s'><view xmlns='" VIEW_
                     "'><source id='a'/></view></jingle>");
    ASSERT_NE(nullptr, jingle);
    const ZelSharedPtr* source = &ZelJingleViewGetSource(ZelJingleGetView(jingle))->begin[0];
    // Null says that the attribute was absent, which stays distinct from a stored false.
    EXPECT_EQ(nullptr, ZelJingleViewSourceGetEnable(source));
    ZelJingleElementDelete(jingle);

    ZelSharedPtr conference;
    ASSERT_NE(nullptr, ZelJingleConferenceInfoConstructDefault(&conference, a));
    ASSERT_NE(nullptr, ZelJingleConferenceInfoSetIsFocus(&conference, ZEL_FALSE));
    // The attribute and the child get opposite values, so a mix-up of the two fields would show in
    // the text.
    ASSERT_NE(nullptr, ZelJingleConferenceInfoSetDummy(&conference, ZEL_TRUE));
    EXPECT_EQ("<conference-info xmlns=\"" COIN_ "\" isfocus=\"false\"><dummy>true</dummy></conference-info>",
              Child_(ZelJingleConferenceInfoSerialize, &conference, "conference-info", COIN_));
    ZelSharedPtrDestruct(&conference);
}

/* An outgoing source in the translation's order: the RTP parameter constructor builds its
   parameters too, and the rc goes after them. */
TEST_F(ZelSchemaJingleTest, SourceBuiltWithTheRtpParameter)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr source, ssrc, parameter, rc;
    // The constructor covers name, cname and content; signal and dyn are optional and come from
    // setters.
    ASSERT_NE(nullptr, ZelJingleSourceConstruct(&source, "n", "c", "main video", a));
    ASSERT_NE(nullptr, ZelJingleSourceSetSignal(&source, "s"));
    ASSERT_NE(nullptr, ZelJingleSsrcConstruct(&ssrc, "7", a));
    // The value is plain text, and its less-than sign is escaped only when written.
    ASSERT_NE(nullptr, ZelJingleRtpParameterElementTypeConstruct(&parameter, 0, "k", "a<b", a));
    // The rc record comes from a protocol constructor; its C text becomes the id attribute.
    ASSERT_NE(nullptr, ZelProtocolRemoteControlConstructCStr(&rc, "r", a));
    ZelVector<ZelSharedPtr> ssrcs, parameters;
    ZelVectorConstructDefault(&ssrcs, a);
    ZelVectorConstructDefault(&parameters, a);
    // Repeated children are handed over as vectors, so even a single ssrc or parameter needs a
    // list.
    ASSERT_TRUE(ZelVectorPushBack(&ssrcs, &ssrc));
    ASSERT_TRUE(ZelVectorPushBack(&parameters, &parameter));
    ASSERT_NE(nullptr, ZelJingleSourceSetSsrc(&source, &ssrcs));
    ASSERT_NE(nullptr, ZelJingleSourceSetParameter(&source, &parameters));
    ASSERT_NE(nullptr, ZelJingleSourceSetRc(&source, &rc));
    // dyn is set last, yet it is an attribute and must appear in the start tag before the
    // children: the order of calls does not decide the order of writing.
    ASSERT_NE(nullptr, ZelJingleSourceSetDyn(&source, ZEL_FALSE));
    EXPECT_EQ("<source xmlns=\"" SRC_ "\" name=\"n\" cname=\"c\" content=\"main video\" signal=\"s\" "
              "dyn=\"false\"><ssrc id=\"7\"></ssrc><parameter name=\"k\" value=\"a&lt;b\"></parameter><rc "
              "id=\"r\"></rc></source>",
              Child_(ZelJingleSourceSerialize, &source, "source", SRC_));
    // The vectors can go as soon as the text is compared; the handles pushed into them are still
    // destructed one by one below.
    ZelVectorDestruct(&parameters);
    ZelVectorDestruct(&ssrcs);
    for (ZelSharedPtr* h : {&source, &ssrc, &parameter, &rc})
        ZelSharedPtrDestruct(h);
}

/* A reason holds at most one unknown element: one raw string, not a list. */
static_assert(std::is_same<decltype(ZelJingleReasonElementContentBody::any), ZelString>::value, "");
// The getter answers a pointer, so an absent element can be told from an empty text by null.
static_assert(std::is_same<decltype(ZelJingleReasonElementGetAny(nullptr)), const ZelString*>::value, "");

// The namespace in force is Jingle's own here, where Child_ uses jabber:client, so the reason is
// written as inside a jingle and declares no namespace.
std::string Reason_(const ZelSharedPtr* reason)
{
    return TestWritten([&](ZelString* out)
                       { return ZelJingleReasonElementSerialize(reason, "reason", NULL, "", J_, 0, out); });
}

TEST_F(ZelSchemaJingleTest, ReasonKeepsOneUnknownElement)
{
    // This is the rewritten form with double quotes. The inputs use single quotes, so a match
    // shows that the parser stores the element in written form and not as received.
    const char* const kExtra = "<extra xmlns=\"urn:example\">y</extra>";
    // Two rows are enough, one with the unknown element and one without; the text and the
    // condition stay the same, so only the third child differs.
    const struct
    {
        const char* in;
        const char* any; /* NULL: bit 1 clear */
        const char* out;
    } cases[] = {
        {"<reason><busy/><text>x</text><extra xmlns='urn:example'>y</extra></reason>", kExtra,
         "<reason><busy></busy><text>x</text><extra xmlns=\"urn:example\">y</extra></reason>"},
        {"<reason><busy/><text>x</text></reason>", NULL, "<reason><busy></busy><text>x</text></reason>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        // The reason is parsed inside a jingle, where it takes over the Jingle namespace from its
        // parent.
        const std::string document =
            std::string("<jingle xmlns='" J_ "' action='session-terminate' sid='s'>") + c.in + "</jingle>";
        ZelSharedPtr* jingle = ParseJingle_(document.c_str());
        ASSERT_NE(nullptr, jingle);
        const ZelSharedPtr* reason = ZelJingleGetReason(jingle);
        ASSERT_NE(nullptr, reason);
        // The presence word is read from the content record; the bit with value 2 belongs to the
        // unknown element and must agree with what the getter answers.
        const uint32_t presence =
            ZelJingleReasonElementContentGetPresence(ZelJingleReasonElementGetContent(reason));
        const ZelString* any = ZelJingleReasonElementGetAny(reason);
        if (c.any == NULL)
        {
            EXPECT_EQ(0u, presence & 2u);
            // With the bit clear the getter gives null, not an empty string.
            EXPECT_EQ(nullptr, any);
        }
        else
        {
            EXPECT_EQ(2u, presence & 2u);
            ASSERT_NE(nullptr, any);
            // The stored size is used for the comparison, so a length that does not match the text
            // would be noticed.
            EXPECT_EQ(c.any, std::string(ZelStringCStr(any), any->size));
        }
        EXPECT_EQ(c.out, Reason_(reason));
        ZelJingleElementDelete(jingle);
    }

    /* a second unknown element has no place and fails the parse rather than replacing the first */
    EXPECT_EQ(nullptr,
              ParseJingle_("<jingle xmlns='" J_ "' action='session-terminate' sid='s'><reason><busy/>"
                           "<e xmlns='urn:example'/><f xmlns='urn:example'/></reason></jingle>"));

    /* built by the setter, from C text and from a string, it writes what the parsed one wrote */
    ZelAllocator* a = ZelAllocatorGetDefault();
    // The value behind the busy condition, 0, so busy is written with nothing between its tags.
    const uint32_t empty = 0;
    ZelSharedPtr busy, reason, copy;
    ASSERT_NE(nullptr, ZelJingleReasonConditionConstructBusy(&busy, &empty, a));
    ASSERT_NE(nullptr, ZelJingleReasonElementConstruct(&reason, &busy, a));
    ASSERT_NE(nullptr, ZelJingleReasonElementSetText(&reason, "x"));
    // The text goes in already in its written form, since the reason keeps the element raw.
    ASSERT_NE(nullptr, ZelJingleReasonElementSetAny(&reason, kExtra));
    EXPECT_EQ(cases[0].out, Reason_(&reason));

    /* a copy shares until it changes; the original keeps its element */
    ZelSharedPtr_ZelJingleReasonElementConstructCopy(&copy, &reason);
    ZelString other;
    // The second element is made as a ZelString so that the Str form of the setter is covered as
    // well.
    ASSERT_NE(nullptr, ZelStringConstructCStr(&other, "<o xmlns=\"urn:example\"/>", a));
    ASSERT_NE(nullptr, ZelJingleReasonElementSetAnyStr(&copy, &other));
    // The string is destructed before the copy is written, so the copy must not depend on the
    // caller's string.
    ZelStringDestruct(&other);
    // The setter was called on the copy while it shared with this reason, so unchanged text here
    // shows that the copy separated first.
    EXPECT_EQ(cases[0].out, Reason_(&reason));
    // Text from a setter goes out as given: this element stays self-closed, while a parsed one
    // comes back with an end tag.
    EXPECT_EQ("<reason><busy></busy><text>x</text><o xmlns=\"urn:example\"/></reason>", Reason_(&copy));
    for (ZelSharedPtr* h : {&busy, &reason, &copy})
        ZelSharedPtrDestruct(h);
}

/* The transport's and the candidate's text setters take the C text under their plain names (one
   form, so that taking their address is not ambiguous); a ZelString goes through the Str form. */
using TextSetter_ = ZelString* (*)(ZelSharedPtr*, const char*);
using StringSetter_ = ZelString* (*)(ZelSharedPtr*, const ZelString*);
// The address of an overloaded name has no single type for decltype, so these lines would also
// stop compiling if a second form were added under the same name.
static_assert(std::is_same<decltype(&ZelJingleTransportSetPwd), TextSetter_>::value, "");
static_assert(std::is_same<decltype(&ZelJingleTransportSetUfrag), TextSetter_>::value, "");
static_assert(std::is_same<decltype(&ZelJingleCandidateSetRelAddr), TextSetter_>::value, "");
static_assert(std::is_same<decltype(&ZelJingleCandidateSetFoundation), TextSetter_>::value, "");
static_assert(std::is_same<decltype(&ZelJingleCandidateSetIp), TextSetter_>::value, "");
static_assert(std::is_same<decltype(&ZelJingleDtlsFingerprintSetHash), TextSetter_>::value, "");
// The Str form differs only in taking a ZelString; it answers the stored string in the same way.
static_assert(std::is_same<decltype(&ZelJingleTransportSetPwdStr), StringSetter_>::value, "");

TEST_F(ZelSchemaJingleTest, TransportCredentialsFromCTextAndFromAString)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr transport;
    ASSERT_NE(nullptr, ZelJingleTransportConstruct(&transport, a));
    // The user fragment is set first but written after pwd, because the writer fixes the order of
    // the attributes.
    ASSERT_NE(nullptr, ZelJingleTransportSetUfrag(&transport, "u<1"));
    ZelString pwd;
    ASSERT_NE(nullptr, ZelStringConstructCStr(&pwd, "p&w", a));
    ZelString* stored = ZelJingleTransportSetPwdStr(&transport, &pwd);
    ASSERT_NE(nullptr, stored);
    // The setter answers the address of the string held by the transport, which must not be the
    // one passed in.
    EXPECT_NE(&pwd, stored);
    // The caller's string goes before the transport is written, so the expected pwd can only come
    // from the transport's own string.
    ZelStringDestruct(&pwd);
    EXPECT_EQ("<transport xmlns=\"" ICE_ "\" pwd=\"p&amp;w\" ufrag=\"u&lt;1\"></transport>",
              Child_(ZelJingleTransportSerialize, &transport, "transport", ICE_));
    ZelSharedPtrDestruct(&transport);
}

} // namespace QUILO_UNITY_ID
} // namespace
