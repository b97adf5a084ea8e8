/*
 * Checks the translation between SCEL capabilities and session descriptions in both directions,
 * first with small fixed documents and then with random descriptions. Inbound text goes through
 * the fixture's ToModel or Parse, outbound descriptions through ToScel, and Summary_ flattens a
 * description to text so that two can be compared. The tests share the fixture's transport
 * manager, with its one UDP transport, through which candidates are resolved. The log, XML and
 * SCEL modules must be initialized before a document is parsed. A description filled by these
 * helpers belongs to the test, which destructs it before using the variable again.
 */
#include "schemas/Scel/Translation/ZelScelTranslation.h"

#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Ice/ZelRtpExtensionHeader.h"
#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "schemas/Scel/ZelSchemaScel.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/SchemaTestSupport.h"
#include "transport/ZelSocketAddress.h"
#include "transport/ZelTransportManager.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <random>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// A string literal, so that it joins the literals around it at compile time, as in the xmlns
// attribute that ToModel builds.
#define SCEL_ ZEL_SCEL_NAMESPACE
#define P_ ZEL_PROTOCOL_NAMESPACE

// The name that a candidate's transport attribute has to match. Candidates marked "UDP" are kept
// in the tests below, while one marked "TCP" is dropped because no registered transport carries
// that name.
const char* UdpType_(ZelTransport*)
{
    return "UDP";
}

/* A plug-in that only names its address type: addresses are plain socket addresses. */
struct Udp_
{
    ZelTransportPlugIn table;
    ZelTransport base;
    // Wires the transport to its own table. The table is a member of the same object, so a copied
    // Udp_ would still point into the one it was copied from; keep it in place for as long as
    // addresses use it.
    Udp_()
    {
        // The type callback is the sole entry filled in. With the others null, addresses are read
        // and written as plain "host:port" text.
        ZelTransportPlugInConstruct(&table, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, UdpType_, NULL,
                                    NULL, NULL, NULL, NULL);
        base.plugIn = &table;
    }
};

std::string Text_(const ZelString* s)
{
    return TestText(s);
}

/* What the translation carries of a description, one line per record, for comparing descriptions. */
std::string Summary_(const ZelSessionDescription* d)
{
    // Flags are printed as numbers beside the lists, so "present but empty" and "absent" give
    // different text. hasSources is not printed, so a test that cares about it has to read the
    // field itself.
    std::string out = "bw=" + std::to_string(d->bandwidth) + " ice=" + std::to_string(d->iceRestartSupported) +
                      " conns=" + std::to_string(d->hasConnections) + " info=" + std::to_string(d->hasInfo) + "\n";
    for (const ZelString* s = d->info.begin; s != d->info.end; ++s)
        out += " info " + Text_(s) + "\n";
    for (const ZelSource* s = d->sources.begin; s != d->sources.end; ++s)
        out += " source " + Text_(&s->id) + " " + std::to_string(s->type) + "\n";
    for (const ZelConnection* c = d->connections.begin; c != d->connections.end; ++c)
    {
        // A missing ufrag or password prints as "-", which keeps it apart from one that is present
        // and empty. A video connection with id 1 and profile AVP starts "conn 1 m1 p1".
        out += "conn " + std::to_string(c->id) + " m" + std::to_string(c->mediaType) + " p" +
               std::to_string(c->profile) + " mux" + std::to_string(c->rtcpMux) + " opt" + std::to_string(c->optional) +
               " u" + (c->ufragPresent ? Text_(&c->iceUfrag) : "-") + " pw" +
               (c->passwordPresent ? Text_(&c->icePassword) : "-") + "\n";
        for (const ZelConnectionComponent* k = c->components.begin; k != c->components.end; ++k)
        {
            out += " comp " + std::to_string(k->id);
            // Authentication and encryption are pointers that may be null; a component without
            // them prints its id alone. Inside them the mode is optional too and prints "-" when
            // it is not set.
            if (k->authentication)
                out += " auth " + Text_(&k->authentication->algorithm) + "/" +
                       (k->authentication->modePresent ? Text_(&k->authentication->mode) : "-") + "/" +
                       std::to_string(k->authentication->keyLength) + "/" + std::to_string(k->authentication->tagLength);
            if (k->encryption)
                out += " enc " + Text_(&k->encryption->algorithm) + "/" +
                       (k->encryption->modePresent ? Text_(&k->encryption->mode) : "-") + "/" +
                       std::to_string(k->encryption->keyLength);
            out += "\n";
            for (const ZelTransportAddress* a = k->candidates.begin; a != k->candidates.end; ++a)
            {
                char text[256];
                ZelTransportAddressGetAddressAsStr(a, text, sizeof text);
                out += "  cand " + std::string(text) + " f" +
                       ((a->flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION) ? Text_(&a->foundation) : "-") + " pr" +
                       ((a->flags & ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY) ? std::to_string(a->priority) : "-") + " t" +
                       ((a->flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE) ? std::to_string(a->addressType) : "-") +
                       " m" +
                       ((a->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? std::to_string(a->connectionMode)
                                                                                  : "-") +
                       " def" + std::to_string((a->flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG) != 0);
                if (a->flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS)
                {
                    // The buffer is used a second time here. That works because the candidate's
                    // own text has already been copied into the output.
                    ZelSocketAddressFormatCStr(&a->relatedAddress, text, sizeof text);
                    out += " rel " + std::string(text);
                }
                out += "\n";
            }
        }
        for (const ZelConnectionPayloadType* p = c->payloadTypes.begin; p != c->payloadTypes.end; ++p)
        {
            const ZelMedia* m = ZelSharedPtr_ZelMediaGet(&p->format);
            out += " pt " + std::to_string(p->number) + " " + Text_(&m->encodingName) + " t" +
                   std::to_string(m->mediaType) + " cr" + std::to_string(m->clockRate) + " ch" +
                   std::to_string(m->channels);
            // Prints the associated format's name and does not descend into it. Two associations
            // to formats of the same name therefore look alike; the identity of the media is
            // checked by pointer in the audio test.
            for (const ZelSharedPtr* a = m->associatedFormats.begin; a != m->associatedFormats.end; ++a)
                out += " assoc " + Text_(&ZelSharedPtr_ZelMediaGet(a)->encodingName);
            for (const ZelStringPair* q = m->parameters.begin; q != m->parameters.end; ++q)
                out += " " + Text_(&q->first) + "=" + Text_(&q->second);
            // For a format's feedback messages the number of parameters is printed, not their
            // text.
            for (const ZelFeedbackMessage* f = m->feedbackMessages.begin; f != m->feedbackMessages.end; ++f)
                out += " fb " + Text_(&f->type) + "(" + std::to_string(ZelVectorSize(&f->parameters)) + ")";
            out += "\n";
        }
        out += " fb" + std::to_string(c->feedbackPresent);
        for (const ZelFeedbackMessage* f = c->feedbackMessages.begin; f != c->feedbackMessages.end; ++f)
            out += " " + Text_(&f->type);
        // Each extension reads as uri#id/direction. The direction numbers seen in the tests are 0
        // for both ways, 1 inactive, 2 recvonly and 3 sendonly, so "s#2/3" is extension 2,
        // sendonly.
        out += " eh" + std::to_string(c->extensionHeadersPresent);
        for (const ZelExtensionHeaderDescription* e = c->extensionHeaders.begin; e != c->extensionHeaders.end; ++e)
            out += " " + Text_(&e->uri) + "#" + std::to_string(e->id) + "/" + std::to_string(e->direction);
        out += "\n";
        // A connection without keys has a null list rather than an empty one, hence the test
        // before the loop.
        if (c->masterKeys != NULL)
            for (const ZelMasterKey* k = c->masterKeys->keys.begin; k != c->masterKeys->keys.end; ++k)
                out += " key " + std::to_string(ZelStringLength(&k->key)) + "/" +
                       std::to_string(ZelStringLength(&k->salt)) + " mki" +
                       (k->mkiPresent ? Text_(&k->mki) + ":" + std::to_string(k->mkiLength) : "-") + " kdr" +
                       std::to_string(k->keyDerivationRate) + " w" + std::to_string(k->windowSizeHint) + " l" +
                       std::to_string(k->lifetime) + " same" +
                       std::to_string(ZelStringLength(&k->key) > 0 && k->key.data[0] == k->salt.data[0]) + "\n";
    }
    return out;
}

// Gives every test initialized modules and a manager that knows the UDP transport. GoogleTest
// builds a new fixture object for each test, so nothing registered here carries over to the next
// one.
class ZelScelTranslationTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Modules come up in the order log, XML, SCEL, and TearDown takes them down in reverse.
        // The manager is made last and goes first.
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelXmlInitialize());
        ASSERT_TRUE(ZelScelInitialize());
        ASSERT_NE(nullptr, ZelTransportManagerConstruct(&manager, ZelAllocatorGetDefault()));
        // The manager is given the address of the fixture's own transport. TearDown destructs the
        // manager while that member still exists.
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager, &udp.base));
    }
    void TearDown() override
    {
        ZelTransportManagerDestruct(&manager);
        ZelScelUninitialize();
        ZelXmlUninitialize();
        ZelLogUninitialize();
    }

    /* The description of a capabilities document holding the children given. */
    bool ToModel(const std::string& children, ZelSessionDescription* description, uint32_t options = 0)
    {
        // The SCEL namespace is declared as the default one, so the children can be written
        // without a prefix.
        const std::string text = "<capabilities xmlns=\"" SCEL_ "\">" + children + "</capabilities>";
        return Parse(text, description, options);
    }

    bool Parse(const std::string& text, ZelSessionDescription* description, uint32_t options = 0)
    {
        // Returns false when the text does not parse, and the description is then left
        // unconstructed; callers wrap the call in ASSERT_TRUE so as not to read or destruct it.
        // After true the caller owns the description.
        ZelSharedPtr* parsed = ZelScelCapabilitiesParseCStr(text.c_str(), options, ZelAllocatorGetDefault());
        // EXPECT is used because the fatal ASSERT macros return without a value and so compile
        // only in functions returning void. The explicit return below does their work.
        EXPECT_NE(nullptr, parsed) << text;
        if (parsed == nullptr)
            return false;
        EXPECT_NE(nullptr,
                  ZelSessionDescriptionConstructFromScel(description, parsed, &manager, ZelAllocatorGetDefault()));
        // The parsed document goes away before the caller looks at the description, so the tests
        // also show that the description holds what it needs without it.
        ZelScelCapabilitiesDelete(parsed);
        return true;
    }

    /* The document written for a description, long or short names, checked against the schema. */
    static std::string ToScel(const ZelSessionDescription* description, uint32_t options = 0)
    {
        // This handle lives on the stack and is built by the translation, so it is released with
        // Destruct. The parser in Parse hands out a heap handle instead, which needs Delete.
        ZelSharedPtr capabilities;
        EXPECT_NE(nullptr,
                  ZelScelCapabilitiesConstructFromGeneric(&capabilities, description, ZelAllocatorGetDefault()));
        // The options go to the serializer: 0 writes long names and 1 short ones. The schema check
        // below is made for the long form.
        std::string written = TestWritten(
            [&](ZelString* out) { return ZelScelCapabilitiesSerialize(&capabilities, "capabilities", "", SCEL_, "",
                                                                      options, out); });
        ZelSharedPtrDestruct(&capabilities);
        /* The schema's extensions element holds one item or more; the one written for an empty string
           list holds none, and only our reader is asked to take it. */
        if (options == 0 && !(description->hasInfo && ZelVectorSize(&description->info) == 0))
            ExpectValidXml(written, QUILO_SCEL_SCHEMA);
        // Some callers ignore the text and call this for its checks alone: that the description
        // translates, and that the result fits the schema.
        return written;
    }

    ZelTransportManager manager;
    Udp_ udp;
};

// One RTP component with a host candidate, and two formats. The bindings of red name payload type
// 100, so the reader has to turn a number into a link between two formats. Neither receiveMedia
// gives a type, which lets the test see what is filled in.
const std::string kAudio =
    "<connections id=\"3\" type=\"audio\" profile=\"AVPF\">"
    "<component type=\"RTP\"><address transport=\"UDP\" type=\"host\" priority=\"7\" foundation=\"f\">"
    "<value>192.0.2.1:5000</value></address></component>"
    "<receiveMedia id=\"100\" name=\"opus\"><clockRate>48000</clockRate><channels>2</channels></receiveMedia>"
    "<receiveMedia id=\"101\" name=\"red\"><bindings>100</bindings></receiveMedia></connections>";

// Checks single fields on the way in, then pieces of the text on the way out.
TEST_F(ZelScelTranslationTest, AudioConnectionReadsAndWritesBack)
{
    ZelSessionDescription d;
    ASSERT_TRUE(ToModel(kAudio, &d));
    ASSERT_EQ(1u, ZelVectorSize(&d.connections));
    const ZelConnection* c = d.connections.begin;
    EXPECT_EQ(3u, c->id);
    // Audio is media type 0, and the profile AVPF on the next line is 2. AVP is 1, as the "p1" in
    // the table of the next test shows.
    EXPECT_EQ(0u, c->mediaType);
    EXPECT_EQ(2, c->profile);
    EXPECT_EQ(0, c->rtcpMux);
    ASSERT_EQ(1u, ZelVectorSize(&c->components));
    EXPECT_EQ(0u, c->components.begin->id);
    ASSERT_EQ(1u, ZelVectorSize(&c->components.begin->candidates));
    EXPECT_EQ(1, c->components.begin->candidates.begin->addressType);
    ASSERT_EQ(2u, ZelVectorSize(&c->payloadTypes));
    const ZelMedia* red = ZelSharedPtr_ZelMediaGet(&c->payloadTypes.begin[1].format);
    ASSERT_EQ(1u, ZelVectorSize(&red->associatedFormats));
    // Compares the object pointers, not the contents: red has to share the very media that payload
    // type 100 holds, not a copy of it.
    EXPECT_EQ(c->payloadTypes.begin[0].format.object, red->associatedFormats.begin->object);
    std::string back = ToScel(&d);
    // The input gave no type for red. It comes from the connection's media type while reading and
    // is written out in full.
    EXPECT_NE(std::string::npos, back.find("<receiveMedia id=\"101\" name=\"red\" type=\"audio\">")) << back;
    EXPECT_NE(std::string::npos, back.find("<bindings>100</bindings>")) << back;
    EXPECT_NE(std::string::npos, back.find("type=\"audio\" profile=\"AVPF\"")) << back;
    // A false rtcpMux is expressed by leaving the element out.
    EXPECT_EQ(std::string::npos, back.find("rtcpMux")) << back;
    ZelSessionDescriptionDestruct(&d);
}

/* Inbound records the translation leaves out, and what it keeps beside them. */
TEST_F(ZelScelTranslationTest, RecordsThatDoNotTranslateAreLeftOut)
{
    // A candidate that translates, reused in rows that are about something else, such as the
    // component's type.
    const std::string cand = "<address transport=\"UDP\"><value>192.0.2.1:1</value></address>";
    struct Case
    {
        // Printed with a failure, since the rows share one test body.
        const char* what;
        std::string children;
        std::string expected; /* lines of the summary that must be there */
        // Text that must not occur in the summary. Rows with nothing to rule out use "xx", which
        // none of their summaries contains.
        std::string absent;
    } cases[] = {
        {"type case does not matter, other is left out",
         "<connections id=\"1\" type=\"Video\" profile=\"AVP\"/><connections id=\"2\" type=\"other\" profile=\"AVP\"/>"
         "<connections id=\"4\" type=\"streaming audio\" profile=\"AVP\"/>"
         "<connections id=\"5\" type=\"application\" profile=\"AVP\"><receiveMedia id=\"9\" name=\"h\"/></connections>",
         "conn 1 m1 p1", "conn 2 "},
        {"streaming audio is audio", "<connections id=\"4\" type=\"streaming audio\" profile=\"AVP\"/>", "conn 4 m0 p1",
         "conn 2"},
        {"application receives video by default",
         "<connections id=\"5\" type=\"application\" profile=\"AVP\"><receiveMedia id=\"9\" name=\"h\"/></connections>",
         " pt 9 h t1", "xx"},
        {"lower-case component type",
         "<connections id=\"1\" type=\"audio\" profile=\"AVP\"><component type=\"rtp\">" + cand +
             "</component><component type=\"RTCP/AVPF\">" + cand + "</component></connections>",
         " comp 1", " comp 0"},
        {"candidate without transport, of an unknown transport, type or related address",
         "<connections id=\"1\" type=\"audio\" profile=\"AVP\"><component type=\"RTP\">"
         "<address><value>192.0.2.9:9</value></address>"
         "<address transport=\"TCP\"><value>192.0.2.8:9</value></address>"
         "<address transport=\"UDP\" type=\"bogus\"><value>192.0.2.7:9</value></address>"
         "<address transport=\"UDP\" related=\"nowhere\"><value>192.0.2.6:9</value></address>"
         "<address transport=\"UDP\" type=\"RELAY\" connectionMode=\"Passive\" related=\"[2001:db8::1]:7\""
         " defaultAddr=\"true\"><value>192.0.2.1:1</value></address></component></connections>",
         "  cand 192.0.2.1:1 f- pr- t4 m2 def1 rel [2001:db8::1]:7", "192.0.2.9"},
        {"unknown receive media type; media type names",
         "<connections id=\"1\" type=\"audio\" profile=\"AVP\"><receiveMedia id=\"1\" name=\"a\" type=\"bogus\"/>"
         "<receiveMedia id=\"2\" name=\"b\" type=\"TEXT\"/><receiveMedia id=\"3\" name=\"c\" type=\"message\"/>"
         "</connections>",
         " pt 2 b t4 cr0 ch1\n pt 3 c t3", " pt 1 "},
        {"bindings naming an unknown type pass it over",
         "<connections id=\"1\" type=\"audio\" profile=\"AVP\"><receiveMedia id=\"100\" name=\"opus\"/>"
         "<receiveMedia id=\"101\" name=\"red\"><bindings>7</bindings><bindings>100</bindings></receiveMedia>"
         "</connections>",
         " pt 101 red t0 cr0 ch1 assoc opus\n", "xx"},
        {"associations that lead back are skipped",
         "<connections id=\"1\" type=\"audio\" profile=\"AVP\"><receiveMedia id=\"97\" name=\"rtx\"><apt>111</apt>"
         "</receiveMedia><receiveMedia id=\"111\" name=\"red\"><bindings>111</bindings><bindings>97</bindings>"
         "</receiveMedia></connections>",
         " pt 97 rtx t0 cr0 ch1 assoc red\n pt 111 red t0 cr0 ch1\n", "xx"},
        {"master key that is not Base64",
         "<connections id=\"1\" type=\"audio\" profile=\"AVP\"><srtp><keys><salt>!!</salt><key>AAAA</key></keys>"
         "<keys><salt>AAAA</salt><key>AAAA</key><lifeTime>9</lifeTime><mki>7</mki><length>4</length></keys>"
         "</srtp></connections>",
         " key 3/3 mki7:4 kdr0 w0 l9", "xx"},
        {"header extension directions",
         "<connections id=\"1\" type=\"audio\" profile=\"AVP\"><extHeaders><uri>u</uri><id>1</id></extHeaders>"
         "<extHeaders direction=\"sendonly\"><uri>s</uri><id>2</id></extHeaders>"
         "<extHeaders direction=\"recvonly\"><uri>r</uri><id>3</id></extHeaders>"
         "<extHeaders direction=\"inactive\"><uri>i</uri><id>4</id></extHeaders></connections>",
         " eh1 u#1/0 s#2/3 r#3/2 i#4/1", "xx"},
    };
    // The row on associations that lead back shows the rule best. Format 97 takes 111 through its
    // apt. When 111 then names itself and 97, both links are refused, because 97 already leads to
    // 111 and the reference-counted handles would keep each other alive. So 97 prints "assoc red"
    // and 111 prints no association.
    for (const Case& c : cases)
    {
        ZelSessionDescription d;
        ASSERT_TRUE(ToModel(c.children, &d)) << c.what;
        std::string summary = Summary_(&d);
        // The expected text is searched for, not compared with the whole summary, so a row states
        // just the part it is about. In the master key row four Base64 characters give three
        // bytes, hence "key 3/3", while the keys element with the unreadable salt leaves no line.
        EXPECT_NE(std::string::npos, summary.find(c.expected)) << c.what << "\n" << summary;
        EXPECT_EQ(std::string::npos, summary.find(c.absent)) << c.what << "\n" << summary;
        // Run for its checks: whatever was left out on reading, the remainder must still write a
        // valid document.
        ToScel(&d);
        ZelSessionDescriptionDestruct(&d);
    }
}

// A retransmission format may name a payload type that the connection does not list. The format
// stays, the link is dropped and an error is logged.
TEST_F(ZelScelTranslationTest, AptWithoutItsMediaIsLogged)
{
    // Has to exist before the document is translated in order to catch the message. It listens to
    // the SCEL category at error level.
    ZelLogCapture log(ZelScelGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelSessionDescription d;
    ASSERT_TRUE(ToModel("<connections id=\"1\" type=\"video\" profile=\"AVP\"><receiveMedia id=\"97\" name=\"rtx\">"
                        "<clockRate>90000</clockRate><apt>96</apt></receiveMedia></connections>",
                        &d));
    // Compares the complete list, so a second error would fail the test as well. The message is
    // made of the missing number 96, the format's name and its clock rate.
    EXPECT_EQ(std::vector<std::string>{"No media found for associated PT 96 with media rtx/90000"}, log.Messages());
    ASSERT_EQ(1u, ZelVectorSize(&d.connections));
    EXPECT_EQ(0u, ZelVectorSize(&ZelSharedPtr_ZelMediaGet(&d.connections.begin->payloadTypes.begin->format)->associatedFormats));
    ZelSessionDescriptionDestruct(&d);
}

/* A media associated with itself would hold itself for ever: the association is refused and logged. */
TEST_F(ZelScelTranslationTest, AMediaAssociatedWithItselfIsRefused)
{
    ZelLogCapture log(ZelScelGetLogCategory(), {ZEL_LOGLEVEL_ERROR});
    ZelSessionDescription d;
    ASSERT_TRUE(
        ToModel("<connections id=\"1\" type=\"video\" profile=\"AVP\"><receiveMedia id=\"97\" name=\"rtx\">"
                "<clockRate>90000</clockRate><apt>97</apt></receiveMedia></connections>",
                &d));
    // A link to itself is reported in the same words as a missing format, here with the format's
    // own number, 97.
    EXPECT_EQ(std::vector<std::string>{"No media found for associated PT 97 with media rtx/90000"},
              log.Messages());
    ASSERT_EQ(1u, ZelVectorSize(&d.connections));
    EXPECT_EQ(
        0u,
        ZelVectorSize(
            &ZelSharedPtr_ZelMediaGet(&d.connections.begin->payloadTypes.begin->format)->associatedFormats));
    ZelSessionDescriptionDestruct(&d);
}

// Covers the values that belong to the description as a whole, using one variable for three
// descriptions in turn.
TEST_F(ZelScelTranslationTest, SessionWideValues)
{
    ZelSessionDescription d;
    ASSERT_TRUE(ToModel("", &d));
    EXPECT_EQ(0, d.bandwidth);
    EXPECT_EQ(0, d.iceRestartSupported);
    // An empty capabilities element still sets hasSources, while hasConnections needs a connection
    // to be there. The round-trip test adjusts its originals to match this.
    EXPECT_EQ(1, d.hasSources);
    EXPECT_EQ(0, d.hasConnections);
    // Destructed before the next ToModel call, which constructs into the same storage without
    // releasing what was there.
    ZelSessionDescriptionDestruct(&d);

    ASSERT_TRUE(ToModel("<extensions><command id=\"c\"/><body id=\"abc\"><command>x</command></body></extensions>"
                        "<bandwidth>5</bandwidth><iceRestartSupported>true</iceRestartSupported>",
                        &d));
    // Two children go in and one string comes out: the command item is passed over, and the body
    // item contributes its id, "abc".
    ASSERT_EQ(1u, ZelVectorSize(&d.info));
    EXPECT_EQ("abc", Text_(d.info.begin));
    EXPECT_EQ(5, d.bandwidth);
    EXPECT_EQ(1, d.iceRestartSupported);
    std::string back = ToScel(&d);
    // The text "x" inside the body was not kept on reading. The writer puts the fixed command
    // "info" there, so an info string survives by its id.
    EXPECT_NE(std::string::npos, back.find("<extensions><body id=\"abc\"><command>info</command></body></extensions>"))
        << back;
    EXPECT_NE(std::string::npos, back.find("<iceRestartSupported>true</iceRestartSupported>")) << back;
    /* An empty string list still says that strings are carried: the element is written without items
       and reads back as present and empty. */
    ZelVectorClear(&d.info);
    // Since hasInfo is still set and the list is empty, this is the one shape for which ToScel
    // leaves out the schema check.
    back = ToScel(&d);
    EXPECT_NE(std::string::npos, back.find("<extensions></extensions>")) << back;
    ZelSessionDescriptionDestruct(&d);
    ASSERT_TRUE(Parse(back, &d));
    // Presence is a flag of its own, so it must not be worked out from the size of the list.
    EXPECT_EQ(1, d.hasInfo);
    EXPECT_EQ(0u, ZelVectorSize(&d.info));
    ZelSessionDescriptionDestruct(&d);
}

// Adds a connection with profile 2 to the description and returns the stored one for further
// filling.
ZelConnection* NewConnection_(ZelSessionDescription* d, uint32_t id, uint32_t mediaType)
{
    ZelConnection c;
    EXPECT_NE(nullptr, ZelConnectionConstruct(&c, id, mediaType, 2, ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelVectorPushBack(&d->connections, &c));
    // The list keeps its own connection, so the local one is released here. Changes made to the
    // local after the push would not reach the description.
    ZelConnectionDestruct(&c);
    // The flag is separate from the list and has to be set by hand.
    d->hasConnections = 1;
    // Points into the list's storage. Use it before adding another connection, since growth may
    // move the elements.
    return ZelVectorBack(&d->connections);
}

// Builds a video connection by hand and looks for exact pieces of the written text, covering keys,
// retransmission links and the candidate's address.
TEST_F(ZelScelTranslationTest, OutboundKeysRtxAndLongCandidates)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSessionDescription d;
    ASSERT_NE(nullptr, ZelSessionDescriptionConstruct(&d, a));
    ZelConnection* c = NewConnection_(&d, 1, 1);
    ZelMasterKeyList keys;
    ZelMasterKeyListConstruct(&keys, a);
    ZelMasterKey key;
    const uint8_t bytes[16] = {1, 2, 3};
    // The salt comes before the key in this call: 14 bytes of salt, then 16 bytes of key, both
    // read from the start of the same array.
    ASSERT_NE(nullptr, ZelMasterKeyConstruct(&key, bytes, 14, bytes, 16, a));
    ASSERT_TRUE(ZelMasterKeyListPushBack(&keys, &key));
    ZelMasterKeyDestruct(&key);
    ASSERT_TRUE(ZelConnectionSetMasterKeys(c, &keys));
    // The local list can go once it has been set, as the connection holds on to what it needs. The
    // same pattern is used for the payload types below.
    ZelMasterKeyListDestruct(&keys);
    ZelVector<ZelConnectionPayloadType> pairs;
    ZelVectorConstructDefault(&pairs, a);
    // Three cases side by side: a plain format, an rtx tied to it, and an RTX tied to nothing.
    ZelConnectionPayloadType vp8 = {96, {}}, rtx = {97, {}}, lone = {98, {}};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelMediaConstruct(&vp8.format, 1, "VP8", a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelMediaConstruct(&rtx.format, 1, "rtx", a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelMediaConstruct(&lone.format, 1, "RTX", a));
    ZelSharedPtr_ZelMediaGet(&lone.format)->clockRate = 1;
    // The link is a handle to the media and carries no payload number. The 96 expected in the apt
    // element is the number of the payload type that holds the same media.
    ASSERT_TRUE(ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&rtx.format)->associatedFormats, &vp8.format));
    for (ZelConnectionPayloadType* p : {&vp8, &rtx, &lone})
    {
        ASSERT_TRUE(ZelVectorPushBack(&pairs, p));
        ZelConnectionPayloadTypeDestruct(p);
    }
    ASSERT_TRUE(ZelConnectionSetPayloadTypes(c, &pairs));
    ZelVectorDestruct(&pairs);
    ZelConnectionComponent component;
    ASSERT_NE(nullptr, ZelConnectionComponentConstruct(&component, 0, NULL, a));
    ZelTransportAddress address;
    // The length is passed explicitly: nine characters of address and two for the port part make
    // 11.
    ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&address, &udp.base, "192.0.2.1:4", 11));
    ASSERT_TRUE(ZelVectorPushBack(&component.candidates, &address));
    ASSERT_TRUE(ZelTransportAddressSetFoundation(&address, std::string(300, 'f').c_str(), a));
    ZelTransportAddressDestruct(&address);
    ASSERT_TRUE(ZelVectorPushBack(&c->components, &component));
    ZelConnectionComponentDestruct(&component);

    std::string written = ToScel(&d);
    // Salt is written before key, with padding. Fourteen bytes make 20 characters ending in one
    // "=", and sixteen bytes make 24 ending in two.
    EXPECT_NE(std::string::npos, written.find("<keys><salt>AQIDAAAAAAAAAAAAAAA=</salt><key>AQIDAAAAAAAAAAAAAAAAAA==</key></keys>"))
        << written;
    EXPECT_NE(std::string::npos, written.find("name=\"rtx\" type=\"video\"><apt>96</apt>")) << written;
    // Without an associated format no apt element is written, and the name keeps its capitals.
    EXPECT_NE(std::string::npos, written.find("name=\"RTX\" type=\"video\"><clockRate>1</clockRate></receiveMedia>"))
        << written;
    EXPECT_NE(std::string::npos, written.find("<value>192.0.2.1:4</value>")) << written;
    ZelSessionDescriptionDestruct(&d);
}

/* Our own offered extensions go both ways; an answer to a peer's turns its one-way ones round
   and keeps the rest as the peer gave them. */
TEST_F(ZelScelTranslationTest, OwnAndAnsweredHeaderExtensionsKeepTheirDirections)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSessionDescription own;
    ASSERT_NE(nullptr, ZelSessionDescriptionConstruct(&own, a));
    ZelConnection* offer = NewConnection_(&own, 1, 0);
    offer->ownExtensionHeadersWanted = 1;
    ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(offer, a));
    std::string written = ToScel(&own);
    // Counts the occurrences of the attribute by searching on from one past the last hit. Five are
    // expected for an audio connection, so adding or removing an own audio extension means
    // changing this number.
    size_t both = 0;
    for (size_t at = written.find("direction=\"sendrecv\""); at != std::string::npos;
         at = written.find("direction=\"sendrecv\"", at + 1))
        ++both;
    EXPECT_EQ(5u, both) << written;
    EXPECT_EQ(std::string::npos, written.find("inactive")) << written;
    ZelSessionDescriptionDestruct(&own);

    // The direction is seen from the side that writes it, so an offered sendonly is answered with
    // recvonly. Inactive stays as it is, and an offer without the attribute means both ways and is
    // answered with sendrecv.
    const struct
    {
        const char* uri;
        const char* offered;
        const char* answered;
    } rows[] = {
        {ZelRtpExtensionTfrcGetUri(), " direction=\"sendonly\"", "recvonly"},
        {ZelRtpExtensionSessionSeqGetUri(), " direction=\"inactive\"", "inactive"},
        {ZelRtpExtensionEnergyGetUri(), "", "sendrecv"},
    };
    // The three extensions share the id 6. The checks go by URI and direction and say nothing
    // about how the answer numbers them.
    std::string children = "<connections id=\"1\" type=\"audio\" profile=\"AVP\">";
    for (const auto& r : rows)
        children += std::string("<extHeaders") + r.offered + "><uri>" + r.uri + "</uri><id>6</id></extHeaders>";
    ZelSessionDescription remote;
    ASSERT_TRUE(ToModel(children + "</connections>", &remote));
    ASSERT_EQ(1u, ZelVectorSize(&remote.connections));
    ZelSessionDescription answer;
    ASSERT_NE(nullptr, ZelSessionDescriptionConstruct(&answer, a));
    // The answer is built from the remote connection, so the remote description has to live at
    // least until this call.
    ASSERT_TRUE(ZelMediaConnectionAnswerExtensionHeaders(NewConnection_(&answer, 1, 0), remote.connections.begin));
    written = ToScel(&answer);
    // The search text spans the direction attribute and the URI after it, which ties each
    // direction to its own extension instead of finding the two apart.
    for (const auto& r : rows)
        EXPECT_NE(std::string::npos, written.find(std::string("<extHeaders direction=\"") + r.answered +
                                                  "\"><uri>" + r.uri + "</uri>"))
            << r.uri << "\n" << written;
    ZelSessionDescriptionDestruct(&answer);
    ZelSessionDescriptionDestruct(&remote);
}

/* A master key read from SCEL keys libsrtp2 as the original key does. */
TEST_F(ZelScelTranslationTest, InboundMasterKeyUnprotectsWhatTheOriginalProtected)
{
    // Laid out as libsrtp takes it for AES-128: 16 bytes of key followed by 14 of salt, 30 in all.
    uint8_t original[30];
    // The bytes run from 3 to 29 * 7 + 3 = 206 without wrapping, so all are different, and a
    // shifted or swapped byte cannot go unnoticed.
    for (int i = 0; i < 30; ++i)
        original[i] = (uint8_t)(i * 7 + 3);
    char key64[64], salt64[64];
    // The encoder returns the number of characters written, and that position gets the terminator.
    // Sixteen bytes need at most 24 characters, well within the buffer.
    key64[ZelBase64Encode(original, 16, key64, ZEL_FALSE)] = 0;
    salt64[ZelBase64Encode(original + 16, 14, salt64, ZEL_FALSE)] = 0;
    ZelSessionDescription d;
    ASSERT_TRUE(ToModel(std::string("<connections id=\"1\" type=\"audio\" profile=\"AVP\"><srtp><keys><salt>") + salt64 +
                            "</salt><key>" + key64 + "</key></keys></srtp></connections>",
                        &d));
    ASSERT_EQ(1u, ZelVectorSize(&d.connections));
    const ZelMasterKeyList* keys = d.connections.begin->masterKeys;
    ASSERT_NE(nullptr, keys);
    ASSERT_EQ(1u, ZelVectorSize(&keys->keys));
    const ZelMasterKey* k = keys->keys.begin;
    ASSERT_EQ(16u, ZelStringLength(&k->key));
    ASSERT_EQ(14u, ZelStringLength(&k->salt));
    uint8_t translated[30];
    // The document carries the salt first and the key second; libsrtp wants them the other way
    // round in one block.
    memcpy(translated, k->key.data, 16);
    memcpy(translated + 16, k->salt.data, 14);
    // The bytes were copied out first, because k points into the description and is not usable
    // after this line.
    ZelSessionDescriptionDestruct(&d);

    // Has to come before the other libsrtp calls; srtp_shutdown at the end is its counterpart.
    ASSERT_EQ(srtp_err_status_ok, srtp_init());
    auto make = [](srtp_t* session, uint8_t* keyBytes, srtp_ssrc_type_t direction) {
        srtp_policy_t policy;
        // Clears the fields that are not set below. Among them is the next pointer, whose null
        // value ends the list of policies for srtp_create.
        memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        // A wildcard for the direction, so the session accepts whatever SSRC the packet has and
        // none needs to be configured.
        policy.ssrc.type = direction;
        policy.key = keyBytes;
        policy.window_size = 128;
        return srtp_create(session, &policy);
    };
    srtp_t sender, receiver;
    ASSERT_EQ(srtp_err_status_ok, make(&sender, original, ssrc_any_outbound));
    ASSERT_EQ(srtp_err_status_ok, make(&receiver, translated, ssrc_any_inbound));
    // A 12-byte RTP header and 52 bytes of payload: version 2, payload type 96, sequence number 1,
    // timestamp 1 and SSRC 0x12345678. The extra room is required because srtp_protect works in
    // place and appends its authentication tag.
    uint8_t packet[64 + SRTP_MAX_TRAILER_LEN] = {0x80, 96, 0, 1, 0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78};
    for (int i = 12; i < 64; ++i)
        packet[i] = (uint8_t)i;
    uint8_t plain[64];
    // Kept aside for the comparison, as the packet itself is about to be overwritten.
    memcpy(plain, packet, 64);
    int length = 64;
    ASSERT_EQ(srtp_err_status_ok, srtp_protect(sender, packet, &length));
    // The default policy adds a tag of 10 bytes, which makes 74.
    EXPECT_GT(length, 64);
    // Compared from byte 12 on, since SRTP leaves the header readable and encrypts the payload.
    EXPECT_NE(0, memcmp(plain + 12, packet + 12, 52));
    // The real check of the translated key: the tag is verified here, so a wrong key or salt gives
    // an error status instead of wrong plaintext.
    ASSERT_EQ(srtp_err_status_ok, srtp_unprotect(receiver, packet, &length));
    ASSERT_EQ(64, length);
    EXPECT_EQ(0, memcmp(plain, packet, 64));
    srtp_dealloc(sender);
    srtp_dealloc(receiver);
    srtp_shutdown();
}

/* ---- random descriptions ---- */

struct Random_
{
    // The standard fixes the output of this generator for a given seed, so a failing seed can be
    // run again.
    std::mt19937 rng;
    explicit Random_(uint32_t seed) : rng(seed) {}
    // Gives 0 to n - 1; n must not be zero.
    uint32_t Below(uint32_t n) { return (uint32_t)(rng() % n); }
    bool Coin() { return (rng() & 1) != 0; }
    std::string Word()
    {
        // One to six lower-case letters, so a word is not empty and needs no escaping in XML. The
        // length is drawn once, before the letters.
        std::string w;
        for (uint32_t i = 0, n = 1 + Below(6); i < n; ++i)
            w += (char)('a' + Below(26));
        return w;
    }
};

// Adds one component with random security settings and up to three candidates. A failing ASSERT in
// these helpers leaves the helper itself, and the calling code goes on.
void RandomComponent_(Random_& r, ZelConnection* c, uint32_t id, ZelTransport* udp)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelConnectionComponent k;
    ASSERT_NE(nullptr, ZelConnectionComponentConstruct(&k, id, NULL, a));
    // A null mode stands for "not given" and must come back as absent. The tag length is 80 or 0,
    // and the summary prints it as a number in both cases.
    if (r.Coin())
        ASSERT_TRUE(ZelConnectionComponentSetAuthentication(&k, "SHA-1", r.Coin() ? "HMAC" : NULL, 160, r.Coin() ? 80 : 0));
    if (r.Coin())
        ASSERT_TRUE(ZelConnectionComponentSetEncryption(&k, "AES", r.Coin() ? "CM" : NULL, r.Coin() ? 128 : 0));
    for (uint32_t i = 0, n = r.Below(4); i < n; ++i)
    {
        char text[64];
        // Both formats take the same three numbers. The port is 1 to 65000, so zero does not
        // occur. C++ leaves the order in which the arguments are drawn to the compiler, so the
        // same seed may give other addresses elsewhere.
        snprintf(text, sizeof text, r.Coin() ? "10.%u.0.%u:%u" : "[2001:db8::%x:%x]:%u", r.Below(250), r.Below(250),
                 1 + r.Below(65000));
        ZelTransportAddress t;
        ASSERT_NE(nullptr, ZelTransportAddressConstructFromString(&t, udp, text, strlen(text)));
        if (r.Coin())
            ASSERT_TRUE(ZelTransportAddressSetFoundation(&t, r.Word().c_str(), a));
        if (r.Coin())
        {
            // Value and flag go together: without the flag the priority counts as absent, whatever
            // number is stored.
            t.priority = (uint32_t)r.rng();
            t.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        }
        if (r.Coin())
        {
            // Values 1 to 4, from host at 1 to relay at 4. Zero is left out, as absence is
            // expressed by the missing flag.
            t.addressType = 1 + (int32_t)r.Below(4);
            t.flags |= ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        }
        if (r.Coin())
        {
            t.connectionMode = 1 + (int32_t)r.Below(3);
            t.flags |= ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
        }
        // This flag is itself the value, the default-address mark, and has no field beside it.
        if (r.Coin())
            t.flags |= ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
        if (r.Coin())
        {
            ZelSocketAddress related;
            ASSERT_NE(nullptr, ZelSocketAddressConstructFromString(&related, "192.0.2.200:77"));
            // The setter is the only step here; unlike for the priority, no flag is set by hand.
            ASSERT_TRUE(ZelTransportAddressSetRelatedAddress(&t, &related));
        }
        ASSERT_TRUE(ZelVectorPushBack(&k.candidates, &t));
        ZelTransportAddressDestruct(&t);
    }
    ASSERT_TRUE(ZelVectorPushBack(&c->components, &k));
    ZelConnectionComponentDestruct(&k);
}

// Adds up to three plain formats and, if there is at least one, a red and an rtx that refer to
// them.
void RandomMedia_(Random_& r, ZelConnection* c)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelVector<ZelConnectionPayloadType> pairs;
    ZelVectorConstructDefault(&pairs, a);
    static const char* const kNames[] = {"opus", "VP8", "H264", "PCMU", "speex"};
    uint32_t n = r.Below(4);
    // With n = 3 the numbers 96 to 98 are plain, 99 is red and 100 is rtx. With n = 0 nothing is
    // added, because rtx needs a first format to point to.
    for (uint32_t i = 0; i < n + (n > 0 ? 2 : 0); ++i)
    {
        ZelConnectionPayloadType p;
        p.number = 96 + i;
        /* The last two, when there are plain formats: red over some of them, then rtx of the first. */
        const char* name = i < n ? kNames[r.Below(5)] : i == n ? "red" : "rtx";
        ASSERT_NE(nullptr, ZelSharedPtr_ZelMediaConstruct(&p.format, r.Below(5), name, a));
        ZelMedia* m = ZelSharedPtr_ZelMediaGet(&p.format);
        // Zero, or a multiple of 8000 up to 96000.
        m->clockRate = r.Coin() ? 8000 * (1 + r.Below(12)) : 0;
        m->channels = 1 + r.Below(2);
        // Two formats may draw the same name and base rate; adding the index still separates them,
        // as in 8000 for the first and 8001 for the second.
        if (i < n)
            m->clockRate += i; /* formats of a connection differ */
        // The plain formats are already in the list when red is made, so the index stays within
        // it. What is stored is the media handle, which remains good when the list grows and moves
        // its elements. Red may also end up with no association.
        if (i == n)
            for (uint32_t j = 0; j < n; ++j)
                if (r.Coin())
                    ASSERT_TRUE(ZelVectorPushBack(&m->associatedFormats, &pairs.begin[j].format));
        if (i == n + 1)
            ASSERT_TRUE(ZelVectorPushBack(&m->associatedFormats, &pairs.begin[0].format));
        for (uint32_t j = 0, q = r.Below(3); j < q; ++j)
        {
            ZelStringPair pair;
            ASSERT_NE(nullptr, ZelStringPairConstructCStr(&pair, r.Word().c_str(), r.Word().c_str(), a));
            ASSERT_TRUE(ZelVectorPushBack(&m->parameters, &pair));
            ZelStringPairDestruct(&pair);
        }
        for (uint32_t j = 0, q = r.Below(3); j < q; ++j)
        {
            ZelFeedbackMessage f;
            ASSERT_NE(nullptr, ZelFeedbackMessageConstruct(&f, r.Word().c_str(), a));
            ASSERT_TRUE(ZelVectorPushBack(&m->feedbackMessages, &f));
            ZelFeedbackMessageDestruct(&f);
        }
        ASSERT_TRUE(ZelVectorPushBack(&pairs, &p));
        ZelConnectionPayloadTypeDestruct(&p);
    }
    ASSERT_TRUE(ZelConnectionSetPayloadTypes(c, &pairs));
    ZelVectorDestruct(&pairs);
}

// Constructs the description and fills it with values that SCEL can carry, so that a difference
// after the round trip points to the translation.
void RandomDescription_(Random_& r, ZelSessionDescription* d, ZelTransport* udp)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ASSERT_NE(nullptr, ZelSessionDescriptionConstruct(d, a));
    d->bandwidth = (int32_t)r.Below(100000000);
    d->iceRestartSupported = r.Coin();
    d->hasConnections = r.Coin();
    d->hasInfo = r.Coin();
    // The list may stay empty although hasInfo is set, which exercises the empty extensions
    // element.
    for (uint32_t i = 0, n = d->hasInfo ? r.Below(3) : 0; i < n; ++i)
    {
        ZelString s;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&s, r.Word().c_str(), a));
        ASSERT_TRUE(ZelVectorPushBack(&d->info, &s));
        ZelStringDestruct(&s);
    }
    for (uint32_t i = 0, n = r.Below(3); i < n; ++i)
    {
        ZelString id;
        // Ids are "1" and "2", so two sources of one description do not collide.
        ASSERT_NE(nullptr, ZelStringConstructCStr(&id, std::to_string(i + 1).c_str(), a));
        ZelSource s;
        ASSERT_NE(nullptr, ZelSourceConstruct(&s, (int32_t)r.Below(4), &id, a));
        ASSERT_TRUE(ZelVectorPushBack(&d->sources, &s));
        ZelSourceDestruct(&s);
        ZelStringDestruct(&id);
    }
    for (uint32_t i = 0, n = d->hasConnections ? r.Below(3) : 0; i < n; ++i)
    {
        ZelConnection c;
        // The index serves as id, which keeps connections distinct. The profile is 1 or 2, that is
        // AVP or AVPF.
        ASSERT_NE(nullptr, ZelConnectionConstruct(&c, i, r.Below(3), r.Coin() ? 2 : 1, a));
        c.rtcpMux = r.Coin();
        c.optional = r.Coin();
        if (r.Coin())
        {
            ASSERT_NE(nullptr, ZelStringAssignCStr(&c.iceUfrag, r.Word().c_str()));
            c.ufragPresent = 1;
        }
        if (r.Coin())
        {
            ASSERT_NE(nullptr, ZelStringAssignCStr(&c.icePassword, r.Word().c_str()));
            c.passwordPresent = 1;
        }
        // The first component has id 0 for RTP and the second id 1 for RTCP, so RTCP does not
        // appear without RTP.
        for (uint32_t k = 0, m = r.Below(3); k < m; ++k)
            RandomComponent_(r, &c, k == 0 ? 0 : 1, udp);
        RandomMedia_(r, &c);
        if (r.Coin())
        {
            // The flag is set together with one message; presence with an empty list is not
            // generated here.
            c.feedbackPresent = 1;
            ZelFeedbackMessage f;
            ASSERT_NE(nullptr, ZelFeedbackMessageConstruct(&f, "nack", a));
            ASSERT_TRUE(ZelVectorPushBack(&c.feedbackMessages, &f));
            ZelFeedbackMessageDestruct(&f);
        }
        if (r.Coin())
        {
            ZelVector<ZelExtensionHeaderDescription> list;
            ZelVectorConstructDefault(&list, a);
            for (uint32_t k = 0, m = 1 + r.Below(2); k < m; ++k)
            {
                ZelExtensionHeaderDescription e;
                ASSERT_NE(nullptr, ZelExtensionHeaderDescriptionConstruct(&e, r.Word().c_str(), 1 + (int32_t)k, a));
                // Covers the four directions, 0 to 3, on one or two extensions with the ids 1 and
                // 2.
                ZelExtensionHeaderDescriptionSetDirection(&e, r.Below(4));
                ASSERT_TRUE(ZelVectorPushBack(&list, &e));
                ZelExtensionHeaderDescriptionDestruct(&e);
            }
            ASSERT_TRUE(ZelConnectionSetExtensionHeaders(&c, &list));
            ZelVectorDestruct(&list);
        }
        if (r.Coin())
        {
            ZelMasterKeyList keys;
            ZelMasterKeyListConstruct(&keys, a);
            for (uint32_t k = 0, m = 1 + r.Below(2); k < m; ++k)
            {
                uint8_t bytes[32];
                for (uint8_t& b : bytes)
                    b = (uint8_t)r.rng();
                ZelMasterKey key;
                // The 14 bytes of salt and the 16 or 32 bytes of key start at the same place,
                // which is what the "same" entry of the summary relies on.
                ASSERT_NE(nullptr, ZelMasterKeyConstruct(&key, bytes, 14, bytes, 16 + 16 * r.Below(2), a));
                key.keyDerivationRate = r.Below(3);
                key.windowSizeHint = r.Coin() ? 128 : 0;
                // Either value fits the 32 bits of the lifetime element. Longer lifetimes are cut
                // to the maximum and would not survive the comparison, so they have a test of
                // their own.
                key.lifetime = r.Coin() ? 1u << 20 : 0;
                // A number from 0 to 98 as text, with a length of 4 given separately. The summary
                // prints both.
                if (r.Coin())
                    ASSERT_TRUE(ZelMasterKeySetMki(&key, std::to_string(r.Below(99)).c_str(), 4));
                ASSERT_TRUE(ZelMasterKeyListPushBack(&keys, &key));
                ZelMasterKeyDestruct(&key);
            }
            ASSERT_TRUE(ZelConnectionSetMasterKeys(&c, &keys));
            ZelMasterKeyListDestruct(&keys);
        }
        ASSERT_TRUE(ZelVectorPushBack(&d->connections, &c));
        ZelConnectionDestruct(&c);
    }
}

/* The lifetime element holds 32 bits: a longer key lifetime is written as the most it can say, never
   as its low bits (2^40 + 5 packets would read as 5, and the key would be changed at once). */
TEST_F(ZelScelTranslationTest, AKeyLifetimeBeyond32BitsIsWrittenAsTheLargestItCanSay)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSessionDescription d;
    ASSERT_NE(nullptr, ZelSessionDescriptionConstruct(&d, a));
    d.hasConnections = 1;
    ZelConnection c;
    ASSERT_NE(nullptr, ZelConnectionConstruct(&c, 0, 1, 1, a));
    ZelMasterKeyList keys;
    ZelMasterKeyListConstruct(&keys, a);
    uint8_t bytes[30] = {};
    ZelMasterKey key;
    ASSERT_NE(nullptr, ZelMasterKeyConstruct(&key, bytes, 14, bytes, 16, a));
    // The constant has to be 64 bits wide, since an int could not be shifted by 40.
    key.lifetime = (1ull << 40) + 5;
    ASSERT_TRUE(ZelMasterKeyListPushBack(&keys, &key));
    ZelMasterKeyDestruct(&key);
    ASSERT_TRUE(ZelConnectionSetMasterKeys(&c, &keys));
    ZelMasterKeyListDestruct(&keys);
    ASSERT_TRUE(ZelVectorPushBack(&d.connections, &c));
    ZelConnectionDestruct(&c);
    const std::string text = ToScel(&d);
    // 4294967295 is 2^32 - 1. The angle brackets make sure that it is the whole content of an
    // element and not part of a longer number.
    EXPECT_NE(std::string::npos, text.find(">4294967295<")) << text;
    ZelSessionDescriptionDestruct(&d);
}

/* Description -> SCEL -> text (long or short names) -> parse -> description keeps what SCEL carries. */
TEST_F(ZelScelTranslationTest, RandomDescriptionsSurviveTheRoundTrip)
{
    // Fixed seeds make every run test the same 40 descriptions, and the failure text names the
    // seed.
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        Random_ r(seed);
        ZelSessionDescription original;
        RandomDescription_(r, &original, &udp.base);
        /* What SCEL does not carry of a description: the reader's defaults. */
        original.hasSources = 1;
        // The random flag may be set with no connection in the list. Such a list writes no
        // elements and reads back as absent, so the flag is brought into line with the list first.
        original.hasConnections = ZelVectorSize(&original.connections) > 0;
        // Long names, then short ones. Writer and reader have to be given the same option.
        for (uint32_t options : {0u, 1u})
        {
            /* The first round keeps what SCEL carries; the source conversion adds its defaults once, so
               the text settles from the second round on. */
            std::string text = ToScel(&original, options);
            ZelSessionDescription back, again;
            ASSERT_TRUE(Parse(text, &back, options)) << text;
            EXPECT_EQ(Summary_(&original), Summary_(&back)) << "seed " << seed << " options " << options << "\n" << text;
            std::string second = ToScel(&back, options);
            ASSERT_TRUE(Parse(second, &again, options)) << second;
            // Compares the documents themselves, which also covers values that the summary does
            // not print.
            EXPECT_EQ(second, ToScel(&again, options)) << "seed " << seed;
            // Both are constructed anew for each option, so they are released inside the loop,
            // while the original serves both passes.
            ZelSessionDescriptionDestruct(&again);
            ZelSessionDescriptionDestruct(&back);
        }
        ZelSessionDescriptionDestruct(&original);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
