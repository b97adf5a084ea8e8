/*
 * Checks the translation between Jingle contents and the session description in both directions,
 * and between SDES crypto elements and master keys. Most tests wrap contents in a jingle text,
 * parse and convert it, look into the resulting records, then write the description back and
 * compare the text exactly. The shared fixture starts logging, the XML module and a transport
 * manager, and registers a UDP plug-in with it before a test parses anything, because the
 * candidates point at that plug-in. The key tests call the crypto functions directly on components
 * built on the spot. Whatever a test converts it owns and destructs itself, while the fixture is
 * still up.
 */
#include "xmpp/Jingle/ZelJingleTranslation.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "schemas/Jingle/ZelSchemaJingle.h"
#include "tests/support/SchemaTestSupport.h"
#include "transport/ZelTransportManager.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

// These names must stand for string literals, since the tests paste them between adjacent literals
// and the compiler joins the pieces. A const char* variable would not compile there.
#define J_ ZEL_JINGLE_NS
#define RTP_ ZEL_JINGLE_RTP_NS
#define ICE_ ZEL_JINGLE_ICE_UDP_NS
#define FB_ ZEL_JINGLE_RTP_FEEDBACK_NS
#define HX_ ZEL_JINGLE_RTP_HDREXT_NS
#define SRC_ ZEL_JINGLE_SOURCE_DESCRIPTION_NS
// Namespace of the parameter inside a source's rc element. It differs from the source's own
// namespace, so the writer has to declare it again on that element.
#define P_ "https://quilo.example/ns/ZelProtocol.xsd"

/* RFC 4568's example key: 16 bytes of key, then 14 of salt. */
#define RFC_KEY_ "d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj"

// The name a candidate's protocol attribute is matched against, and the text the tests expect in
// that attribute when the candidate is written back.
const char* UdpType_(ZelTransport*)
{
    return "UDP";
}

/* A plug-in that only names its address type: addresses are plain socket addresses. */
struct Udp_
{
    // base points at the table in the same object, so a Udp_ must stay where it was constructed: a
    // copy's base would still point at the first object's table.
    ZelTransportPlugIn table;
    ZelTransport base;
    Udp_()
    {
        // The callbacks are told apart by position alone. UdpType_ has to land in the
        // GetAddressType slot, the one a later test overwrites by name.
        ZelTransportPlugInConstruct(&table, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, UdpType_,
                                    NULL, NULL, NULL, NULL, NULL);
        base.plugIn = &table;
    }
};

class ZelJingleTranslationTest : public ::testing::Test
{
  protected:
    // The manager comes last because it is built on top of the running log and XML modules;
    // TearDown undoes the three steps in reverse. If an assertion fails here, gtest does not run
    // the test body.
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelXmlInitialize());
        ASSERT_NE(nullptr, ZelTransportManagerConstruct(&manager, ZelAllocatorGetDefault()));
        // The manager is given a pointer to the fixture's own plug-in, and candidates read later
        // carry that same pointer, which lets a test compare addresses to see which transport was
        // picked.
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager, &udp.base));
    }
    void TearDown() override
    {
        // The manager goes while udp still exists: gtest calls TearDown before it destroys the
        // fixture and its members.
        ZelTransportManagerDestruct(&manager);
        ZelXmlUninitialize();
        ZelLogUninitialize();
    }

    /* The description of a jingle text's contents; false when the text does not parse. */
    bool ToModel(const std::string& contents, ZelSessionDescription* description)
    {
        // The contents sit inside a single-quoted jingle start tag, so callers may pass any number
        // of content elements, including elements in the writer's double-quoted form.
        const std::string text =
            "<jingle xmlns='" J_ "' action='session-initiate' sid='s'>" + contents + "</jingle>";
        ZelSharedPtr* jingle =
            ZelJingleElementParseCStr(text.c_str(), ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZelAllocatorGetDefault());
        EXPECT_NE(nullptr, jingle) << text;
        // gtest's ASSERT macros return void and cannot be used in a function returning bool, hence
        // the EXPECT above and this plain return. Callers put ASSERT_TRUE around the call, so they
        // stop before touching a description that was not constructed.
        if (jingle == nullptr)
            return false;
        EXPECT_NE(nullptr, ZelSessionDescriptionConstructFromJingle(description, ZelJingleGetContent(jingle),
                                                                    &manager, ZelAllocatorGetDefault()));
        // The parsed document is gone before the caller sees the description, so every later check
        // also shows that the description does not lean on the XML it came from.
        ZelJingleElementDelete(jingle);
        return true;
    }

    /* The contents written back inside a jingle, checked against the schemas; "<none>" for no vector. */
    static std::string ToJingle(const ZelSessionDescription* description)
    {
        ZelVector<ZelSharedPtr> contents;
        // On NULL there is no vector to destruct, so the early return leaks nothing. The marker
        // keeps this case apart from a vector that holds no contents, which comes out as an empty
        // string.
        if (ZelVector_ZelJingleContentConstructFromGeneric(&contents, description,
                                                           ZelAllocatorGetDefault()) == NULL)
            return "<none>";
        ZelSharedPtr jingle;
        // The action is passed as a number; the head compared below expects 9 to be written as
        // session-initiate.
        EXPECT_NE(nullptr, ZelJingleConstruct(&jingle, 9, "s", ZelAllocatorGetDefault()));
        // The vector is still destructed below, after the jingle, so handing it over here does not
        // end this function's duty to release it.
        EXPECT_NE(nullptr, ZelJingleSetContent(&jingle, &contents));
        std::string written =
            TestWritten([&](ZelString* out) { return ZelJingleElementSerialize(&jingle, 0, out); });
        // Every description a test writes passes through this schema check, so a test comparing a
        // mere fragment still notices output that is not valid.
        ExpectValidXml(written, QUILO_GENERATED_DIR "/schemas/Jingle/Jingle.lax.xsd");
        ZelSharedPtrDestruct(&jingle);
        ZelVectorDestruct(&contents);
        // The exact start tag in the writer's attribute order. Its length decides where the cut
        // below begins, so it must match the text character for character.
        const std::string head = "<jingle xmlns=\"" J_ "\" action=\"session-initiate\" sid=\"s\">";
        EXPECT_EQ(0u, written.find(head));
        // Drops the head and the nine characters of the end tag. For a jingle without contents the
        // two add up to the whole text and the result is empty.
        return written.substr(head.size(), written.size() - head.size() - strlen("</jingle>"));
    }

    /* Written and read again, the description settles: the second writing is the first. */
    void ExpectSettles(const ZelSessionDescription* description)
    {
        // The first writing is the reference, not the text the description was read from: reading
        // may drop or normalise things, but after one pass nothing more may change.
        const std::string written = ToJingle(description);
        ZelSessionDescription again;
        // A failure here leaves this helper and not the calling test. The caller keeps ownership
        // of its own description either way.
        ASSERT_TRUE(ToModel(written, &again));
        EXPECT_EQ(written, ToJingle(&again));
        ZelSessionDescriptionDestruct(&again);
    }

    // Lives from SetUp to TearDown and is handed to every conversion in ToModel; a test that
    // registers a further transport must take it out again before that transport goes out of
    // scope.
    ZelTransportManager manager;
    Udp_ udp;
};

std::string Text_(const ZelString* s)
{
    return TestText(s);
}

/* Multiplexed, an offer lists each candidate under both components, as this client writes it: the
   RTCP component holds it once, so what is written back is what was read. */
TEST_F(ZelJingleTranslationTest, AMultiplexedCandidateListedUnderBothComponentsIsHeldOnce)
{
    // The tail of a candidate tag without its start, so that the same attributes can be put behind
    // component='1' and behind component='2'.
    const std::string candidate = "foundation='g' generation='0' id='1' ip='198.51.100.4' network='0' "
                                  "port='7000' priority='100' protocol='UDP' type='host'/>";
    const std::string offer = "<content creator='initiator' name='3'><description xmlns='" RTP_
                              "' media='video'><payload-type id='96' name='VP8' clockrate='90000'/>"
                              "</description><transport xmlns='" ICE_ "' usertcpmux='true'>"
                              "<candidate component='1' " +
                              candidate + "<candidate component='2' " + candidate + "</transport></content>";
    ZelSessionDescription description;
    ASSERT_TRUE(ToModel(offer, &description));
    ASSERT_EQ(1u, ZelVectorSize(&description.connections));
    // A pointer into the description's vector, valid until the description is destructed at the
    // end of the test.
    const ZelConnection* video = &description.connections.begin[0];
    ASSERT_EQ(2u, ZelVectorSize(&video->components));
    EXPECT_EQ(1u, ZelVectorSize(&video->components.begin[0].candidates));
    // With multiplexing, a component 1 candidate is given to RTCP as well, and here the offer
    // lists it for component 2 too. Counting both would make two; one is expected.
    EXPECT_EQ(1u, ZelVectorSize(&video->components.begin[1].candidates));
    ExpectSettles(&description);
    ZelSessionDescriptionDestruct(&description);
}

/* A received offer read into the model and written back: what each part becomes and keeps. */
TEST_F(ZelJingleTranslationTest, OfferRoundTrip)
{
    // The audio content is not multiplexed and lists candidates for both components; the video
    // content is multiplexed and lists one for component 1. The two rtx entries differ in their
    // target: 96 is in the list, 100 is not. These contrasts are what the checks below rely on.
    const std::string offer =
        "<content creator='initiator' name='7'><description xmlns='" RTP_ "' media='audio'>"
        "<payload-type id='111' name='opus' clockrate='48000' channels='2'><parameter name='minptime' "
        "value='10'/>"
        "<rtcp-fb xmlns='" FB_ "' type='transport-cc'/></payload-type>"
        "<payload-type id='0' name='PCMU' clockrate='8000'/>"
        "<payload-type id='63' name='red' clockrate='48000' channels='2'><parameter name='bindings' "
        "value='111/111'/>"
        "</payload-type>"
        "<encryption><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' tag='1' session-params='KDR=5 WSH=128' "
        "key-params='inline:" RFC_KEY_ "|2^20|1:32'/></encryption>"
        "<source xmlns='" SRC_ "' name='mic' cname='c1' content='interactive audio'><ssrc id='-2'/>"
        "<parameter name='label' value='desk'/></source>"
        "<rtp-hdrext xmlns='" HX_ "' id='1' uri='urn:x:level' senders='initiator'/>"
        "<rtcp-fb xmlns='" FB_ "' type='nack' subtype='pli'/></description>"
        "<transport xmlns='" ICE_ "' ufrag='uf' pwd='pw' usertcpmux='false'>"
        "<candidate component='1' foundation='f1' generation='0' id='a' ip='192.0.2.1' network='1' "
        "port='5000' "
        "priority='2130706431' protocol='UDP' type='host'/>"
        "<candidate component='2' foundation='f1' generation='0' id='b' ip='192.0.2.1' network='1' "
        "port='5001' "
        "priority='2130706430' protocol='UDP' type='host'/>"
        "<candidate component='1' foundation='f2' generation='0' id='c' ip='2001:db8::9' network='1' "
        "port='6000' "
        "priority='1694498815' protocol='UDP' type='srflx' rel-addr='2001:db8::1' rel-port='6001'/>"
        "</transport></content>"
        "<content creator='initiator' name='3'><description xmlns='" RTP_ "' media='video'>"
        "<payload-type id='96' name='VP8' clockrate='90000'><rtcp-fb xmlns='" FB_
        "' type='nack'/></payload-type>"
        "<payload-type id='97' name='rtx' clockrate='90000'><parameter name='apt' value='96'/></payload-type>"
        "<payload-type id='98' name='rtx' clockrate='90000'><parameter name='apt' "
        "value='100'/></payload-type>"
        "<source xmlns='" SRC_
        "' name='cam' cname='c1' content='interactive video' signal='main' dyn='false'>"
        "<ssrc id='3000000000'/><ssrc id='12'/><rc id='r'><parameter xmlns='" P_
        "' id='pan' mode='move' min='-1' "
        "max='1'/></rc></source></description>"
        "<transport xmlns='" ICE_ "' usertcpmux='true'>"
        "<candidate component='1' foundation='g' generation='0' id='d' ip='198.51.100.4' network='0' "
        "port='7000' "
        "priority='100' protocol='UDP' type='relay' rel-addr='10.0.0.2' "
        "rel-port='7001'/></transport></content>";
    ZelSessionDescription description;
    ASSERT_TRUE(ToModel(offer, &description));
    // Nothing in the offer states a bandwidth or the flag after it. The conversion sets them
    // itself, and a description made from NULL contents gets the same two values.
    EXPECT_EQ(100000000, description.bandwidth);
    EXPECT_TRUE(description.showOnRequest);
    // The counts are asserted, not just expected, because the code below indexes the elements
    // directly and would read past the end of a shorter vector.
    ASSERT_EQ(2u, ZelVectorSize(&description.connections));
    ASSERT_EQ(2u, ZelVectorSize(&description.sources));

    // Connections follow the order of the contents in the text, audio first here. Writing puts
    // video first whatever this order is.
    const ZelConnection* audio = &description.connections.begin[0];
    // The id is the content's name read as a number: name='7' gives 7, and the writer turns it
    // back into the name.
    EXPECT_EQ(7u, audio->id);
    EXPECT_EQ((uint32_t)ZEL_MEDIA_TYPE_Audio, audio->mediaType);
    EXPECT_FALSE(audio->rtcpMux);
    EXPECT_EQ("uf", Text_(&audio->iceUfrag));
    // The component attribute counts from 1 and the vector from 0: component='1' is element 0,
    // RTP, and component='2' is element 1, RTCP.
    ASSERT_EQ(2u, ZelVectorSize(&audio->components));
    EXPECT_EQ(2u, ZelVectorSize(&audio->components.begin[0].candidates)); /* host and the IPv6 srflx */
    EXPECT_EQ(1u, ZelVectorSize(&audio->components.begin[1].candidates));
    // Candidates are sorted by component and keep their text order within it. The srflx one is
    // third in the text, but the second belongs to component 2, so it is found at index 1 here.
    const ZelTransportAddress* srflx = &audio->components.begin[0].candidates.begin[1];
    EXPECT_EQ(ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, srflx->addressType);
    EXPECT_EQ(ZEL_AF_INET6, srflx->socketAddress.family);
    EXPECT_EQ(6000, srflx->socketAddress.port);
    EXPECT_EQ("f2", Text_(&srflx->foundation));
    // Set because rel-addr and rel-port are both present; with rel-addr alone the flag stays
    // clear, as the edge cases show.
    EXPECT_TRUE(srflx->flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS);
    // masterKeys is a pointer that has to be checked before the vector behind it is looked at.
    ASSERT_NE(nullptr, audio->masterKeys);
    ASSERT_EQ(1u, ZelVectorSize(&audio->masterKeys->keys));
    // Comes from KDR=5 in the session parameters and not from the key parameters; the writer needs
    // it to produce the same session-params again.
    EXPECT_EQ(5u, audio->masterKeys->keys.begin[0].keyDerivationRate);
    /* red carries opus twice */
    ASSERT_EQ(3u, ZelVectorSize(&audio->payloadTypes));
    // Payload types keep their text order: opus 0, PCMU 1, red 2. In bindings='111/111' the
    // numbers are payload type ids, so both refer to element 0.
    const ZelMedia* red = ZelSharedPtr_ZelMediaGet(&audio->payloadTypes.begin[2].format);
    ASSERT_EQ(2u, ZelVectorSize(&red->associatedFormats));
    // Compares the object addresses: the association shares the very media object of the payload
    // type and is not an equal copy. This sharing is why loops of associations have to be kept
    // out.
    EXPECT_EQ(audio->payloadTypes.begin[0].format.object, red->associatedFormats.begin[1].object);
    EXPECT_EQ(2u, ZelSharedPtr_ZelMediaGet(&audio->payloadTypes.begin[0].format)->channels);
    ASSERT_EQ(1u, ZelVectorSize(&audio->extensionHeaders));
    // The stored number for senders='initiator'; the table in SourcesAndHeaderExtensions lists all
    // four.
    EXPECT_EQ(3u, audio->extensionHeaders.begin[0].direction);

    const ZelConnection* video = &description.connections.begin[1];
    EXPECT_EQ(3u, video->id);
    EXPECT_TRUE(video->rtcpMux);
    // The video transport has no ufrag attribute. Its absence is recorded, so the writer leaves
    // the attribute out and does not write an empty one.
    EXPECT_FALSE(video->ufragPresent);
    /* multiplexed: the component-1 candidates serve RTCP too */
    ASSERT_EQ(2u, ZelVectorSize(&video->components));
    EXPECT_EQ(1u, ZelVectorSize(&video->components.begin[1].candidates));
    /* rtx to a listed payload type retransmits it; to an unlisted one, nothing */
    const ZelMedia* rtx = ZelSharedPtr_ZelMediaGet(&video->payloadTypes.begin[1].format);
    // The apt value 96 is resolved to the VP8 entry of the same content. For 98 the value 100
    // finds nothing: the payload type stays, but without an association, and its apt parameter is
    // not written back.
    ASSERT_EQ(1u, ZelVectorSize(&rtx->associatedFormats));
    EXPECT_EQ(video->payloadTypes.begin[0].format.object, rtx->associatedFormats.begin[0].object);
    EXPECT_EQ(0u, ZelVectorSize(
                      &ZelSharedPtr_ZelMediaGet(&video->payloadTypes.begin[2].format)->associatedFormats));

    // The sources of both contents end up in one list on the description, in text order, so the
    // audio content's source comes before the video content's.
    const ZelSource* mic = &description.sources.begin[0];
    // Mind the crossed names: the element's name attribute becomes the id, and its cname attribute
    // becomes the name.
    EXPECT_EQ("mic", Text_(&mic->id));
    EXPECT_EQ("c1", Text_(&mic->name));
    // The text is '-2'. Taken as an unsigned 32-bit value it is 4294967296 - 2 = 4294967294, or
    // 0xFFFFFFFE.
    EXPECT_EQ(0xFFFFFFFEu, mic->ssrcs.begin[0].ssrc);
    // The source has no dyn attribute, which reads as true; the camera below says dyn='false' and
    // gets false. The writer then puts dyn out for the camera and not for the microphone.
    EXPECT_TRUE(mic->processing);
    const ZelSource* cam = &description.sources.begin[1];
    EXPECT_EQ(ZEL_SOURCETYPE_InteractiveVideo, cam->type);
    EXPECT_EQ("main", Text_(&cam->signalType));
    EXPECT_EQ(3000000000u, cam->ssrcs.begin[0].ssrc);
    // Two ssrc elements of one source make a single entry: the first is the primary and the second
    // the secondary, not a second element of the vector.
    EXPECT_TRUE(cam->ssrcs.begin[0].hasSecondarySsrc);
    EXPECT_EQ(12u, cam->ssrcs.begin[0].secondarySsrc);
    EXPECT_FALSE(cam->processing);
    EXPECT_EQ("r", Text_(&cam->remoteControl.id));

    /* Video first; ids as names; what the model does not carry (maxptime, subtypes, tags, the
       unlisted apt) is gone, the rest comes back. */
    const std::string written = ToJingle(&description);
    // Some values are normalised on the way: candidate ids a to d all become 1, network becomes 0,
    // and the limits -1 and 1 get six decimals. SSRCs are written signed, so 3000000000 becomes
    // 3000000000 - 4294967296 = -1294967296. The multiplexed video candidate, read once, is listed
    // under both components.
    const std::string expected =
        "<content creator=\"initiator\" name=\"3\"><description xmlns=\"" RTP_ "\" media=\"video\">"
        "<payload-type clockrate=\"90000\" id=\"96\" name=\"VP8\"><rtcp-fb xmlns=\"" FB_
        "\" type=\"nack\"></rtcp-fb>"
        "</payload-type><payload-type clockrate=\"90000\" id=\"97\" name=\"rtx\"><parameter name=\"apt\" "
        "value=\"96\"></parameter></payload-type><payload-type clockrate=\"90000\" id=\"98\" name=\"rtx\">"
        "</payload-type><source xmlns=\"" SRC_ "\" name=\"cam\" cname=\"c1\" content=\"interactive video\" "
        "signal=\"main\" dyn=\"false\"><ssrc id=\"-1294967296\"></ssrc><ssrc id=\"12\"></ssrc><rc id=\"r\">"
        "<parameter xmlns=\"" P_
        "\" id=\"pan\" mode=\"move\" min=\"-1.000000\" max=\"1.000000\"></parameter></rc></source>"
        "</description>"
        "<transport xmlns=\"" ICE_ "\" usertcpmux=\"true\"><candidate component=\"1\" foundation=\"g\" "
        "generation=\"0\" id=\"1\" ip=\"198.51.100.4\" network=\"0\" port=\"7000\" priority=\"100\" "
        "protocol=\"UDP\" "
        "rel-addr=\"10.0.0.2\" rel-port=\"7001\" type=\"relay\"></candidate><candidate component=\"2\" "
        "foundation=\"g\" generation=\"0\" id=\"1\" ip=\"198.51.100.4\" network=\"0\" port=\"7000\" "
        "priority=\"100\" protocol=\"UDP\" rel-addr=\"10.0.0.2\" rel-port=\"7001\" "
        "type=\"relay\"></candidate>"
        "</transport></content>"
        "<content creator=\"initiator\" name=\"7\"><description xmlns=\"" RTP_ "\" media=\"audio\">"
        "<payload-type channels=\"2\" clockrate=\"48000\" id=\"111\" name=\"opus\"><parameter "
        "name=\"minptime\" "
        "value=\"10\"></parameter><rtcp-fb xmlns=\"" FB_ "\" type=\"transport-cc\"></rtcp-fb></payload-type>"
        "<payload-type clockrate=\"8000\" id=\"0\" name=\"PCMU\"></payload-type><payload-type channels=\"2\" "
        "clockrate=\"48000\" id=\"63\" name=\"red\"><parameter name=\"bindings\" "
        "value=\"111/111\"></parameter>"
        "</payload-type><encryption><crypto crypto-suite=\"AES_CM_128_HMAC_SHA1_80\" "
        "key-params=\"inline:" RFC_KEY_
        "|2^20|1:32\" session-params=\"KDR=5 WSH=128\" tag=\"1\"></crypto></encryption>"
        "<source xmlns=\"" SRC_
        "\" name=\"mic\" cname=\"c1\" content=\"interactive audio\"><ssrc id=\"-2\"></ssrc>"
        "<parameter name=\"label\" value=\"desk\"></parameter></source>"
        "<rtp-hdrext xmlns=\"" HX_ "\" id=\"1\" uri=\"urn:x:level\" senders=\"initiator\"></rtp-hdrext>"
        "<rtcp-fb xmlns=\"" FB_ "\" type=\"nack\"></rtcp-fb></description>"
        "<transport xmlns=\"" ICE_
        "\" pwd=\"pw\" ufrag=\"uf\" usertcpmux=\"false\"><candidate component=\"1\" "
        "foundation=\"f1\" generation=\"0\" id=\"1\" ip=\"192.0.2.1\" network=\"0\" port=\"5000\" "
        "priority=\"2130706431\" protocol=\"UDP\" type=\"host\"></candidate><candidate component=\"1\" "
        "foundation=\"f2\" generation=\"0\" id=\"1\" ip=\"2001:db8::9\" network=\"0\" port=\"6000\" "
        "priority=\"1694498815\" protocol=\"UDP\" rel-addr=\"2001:db8::1\" rel-port=\"6001\" type=\"srflx\">"
        "</candidate><candidate component=\"2\" foundation=\"f1\" generation=\"0\" id=\"1\" ip=\"192.0.2.1\" "
        "network=\"0\" port=\"5001\" priority=\"2130706430\" protocol=\"UDP\" type=\"host\"></candidate>"
        "</transport></content>";
    // One comparison of the whole text, so a change in the order of elements or attributes shows
    // up here as well as a changed value.
    EXPECT_EQ(expected, written);

    /* What was written reads back into the same model: written again, nothing changes. */
    ZelSessionDescription again;
    ASSERT_TRUE(ToModel(written, &again));
    EXPECT_EQ(written, ToJingle(&again));
    ZelSessionDescriptionDestruct(&again);
    ZelSessionDescriptionDestruct(&description);
}

/* XEP-0176's own example: its peers write the protocol in lower case. The candidates are read through
   the "UDP" transport and written back as today, in upper case. */
TEST_F(ZelJingleTranslationTest, LowerCaseProtocolFindsItsTransport)
{
    // The namespaces are spelled out and not taken from the macros, so the parser has to know
    // these exact strings. The content's name is no number, and the content still has to give a
    // connection.
    const std::string example =
        "<content creator='initiator' name='this-is-the-audio-content'>"
        "<description xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>"
        "<payload-type id='0' name='PCMU' /></description>"
        "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' pwd='asd88fgpdd777uzjYhagZg' ufrag='8hhy'>"
        "<candidate component='1' foundation='1' generation='0' id='el0747fg11' ip='10.0.1.1' network='1' "
        "port='8998' priority='2130706431' protocol='udp' type='host'/>"
        "<candidate component='1' foundation='2' generation='0' id='y3s2b30v3r' ip='192.0.2.3' network='1' "
        "port='45664' priority='1694498815' protocol='udp' rel-addr='10.0.1.1' rel-port='8998' type='srflx'/>"
        "</transport></content>";
    ZelSessionDescription description;
    ASSERT_TRUE(ToModel(example, &description));
    ASSERT_EQ(1u, ZelVectorSize(&description.connections));
    const ZelConnection* audio = &description.connections.begin[0];
    // Both candidates name component 1 and the transport does not ask for multiplexing, so no RTCP
    // component appears, unlike in the multiplexed offers.
    ASSERT_EQ(1u, ZelVectorSize(&audio->components));
    const ZelVector<ZelTransportAddress>* candidates = &audio->components.begin[0].candidates;
    ASSERT_EQ(2u, ZelVectorSize(candidates));
    // 'udp' in the text finds the plug-in that calls itself "UDP"; comparing the address proves it
    // is the registered one.
    EXPECT_EQ(&udp.base, candidates->begin[0].transport);
    EXPECT_EQ(8998, candidates->begin[0].socketAddress.port);
    EXPECT_EQ(ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX, candidates->begin[1].addressType);
    EXPECT_EQ(45664, candidates->begin[1].socketAddress.port);
    const std::string written = ToJingle(&description);
    // Two halves of one check: no lower-case protocol is left, and the upper-case one stands next
    // to the right port and priority. The second search depends on the writer's attribute order.
    EXPECT_EQ(std::string::npos, written.find("protocol=\"udp\"")) << written;
    EXPECT_NE(std::string::npos, written.find("port=\"45664\" priority=\"1694498815\" protocol=\"UDP\""))
        << written;
    ZelSessionDescriptionDestruct(&description);

    /* A name registered in lower case is still matched exactly. */
    Udp_ other;
    // Replaces the callback the constructor put in. The lambda captures nothing, so it converts to
    // the plain function pointer the slot takes.
    other.table.GetAddressType = [](ZelTransport*) { return "udp"; };
    // Now "UDP" and "udp" are both registered, the upper-case one first. The example's 'udp' must
    // go to the exact match and not to the earlier one that fits when case is ignored.
    ASSERT_TRUE(ZelTransportManagerRegisterTransport(&manager, &other.base));
    ASSERT_TRUE(ToModel(example, &description));
    EXPECT_EQ(&other.base,
              description.connections.begin[0].components.begin[0].candidates.begin[0].transport);
    // The candidates point at the second transport, so the description goes before that transport
    // is unregistered.
    ZelSessionDescriptionDestruct(&description);
    // The second plug-in is a local of this test. Left registered, it would leave the manager with
    // a pointer to a dead object when TearDown runs.
    ZelTransportManagerUnregisterTransport(&manager, &other.base);
}

/* SRTP keys are written back as they were read: with no candidates to hold the suite, and with no
   lifetime or one that is no power of two. */
TEST_F(ZelJingleTranslationTest, KeysRoundTripByteForByte)
{
    // Ends inside the open key-params value, so a row can append its own lifetime and MKI before
    // the tail closes the quote. Everything is already in the writer's form, with its attribute
    // order and double quotes, which allows the input itself to be the expected output.
    const std::string head = "<content creator=\"initiator\" name=\"4\"><description xmlns=\"" RTP_
                             "\" media=\"audio\"><payload-type clockrate=\"8000\" id=\"0\" name=\"PCMU\">"
                             "</payload-type><encryption><crypto crypto-suite=\"AES_CM_128_HMAC_SHA1_32\" "
                             "key-params=\"inline:" RFC_KEY_;
    // The session parameters are spelled out even though both are zero, because the writer puts
    // them out every time and the comparison is exact.
    const std::string tail =
        "\" session-params=\"KDR=0 WSH=0\" tag=\"1\"></crypto></encryption></description>";
    const std::string noCandidates =
        "<transport xmlns=\"" ICE_ "\" pwd=\"pw\" ufrag=\"uf\" usertcpmux=\"false\"></transport></content>";
    const std::string oneCandidate =
        "<transport xmlns=\"" ICE_
        "\" pwd=\"pw\" ufrag=\"uf\" usertcpmux=\"false\"><candidate component=\"1\" "
        "foundation=\"f1\" generation=\"0\" id=\"1\" ip=\"192.0.2.1\" network=\"0\" port=\"5000\" "
        "priority=\"2130706431\" protocol=\"UDP\" type=\"host\"></candidate></transport></content>";
    // In "|1:32" the colon marks the part as an MKI, although it stands where a lifetime could be.
    // The last row must come back as 1000: rounding it down to a power of two would give 2^9,
    // which is 512.
    const struct
    {
        const char* name;
        std::string content;
    } cases[] = {
        {"keys without candidates", head + "|2^20|1:32" + tail + noCandidates},
        {"no lifetime", head + "|1:32" + tail + oneCandidate},
        {"no lifetime and no MKI, without candidates", head + tail + noCandidates},
        {"a lifetime that is no power of two", head + "|1000" + tail + oneCandidate},
    };
    for (const auto& c : cases)
    {
        // Adds the row's name to any failure message, since the checks in the loop look the same
        // for every row.
        SCOPED_TRACE(c.name);
        ZelSessionDescription description;
        ASSERT_TRUE(ToModel(c.content, &description));
        ASSERT_EQ(1u, ZelVectorSize(&description.connections));
        ASSERT_NE(nullptr, description.connections.begin[0].masterKeys);
        EXPECT_EQ(1u, ZelVectorSize(&description.connections.begin[0].masterKeys->keys));
        // Compared with the input and not with a second writing, so something lost during the
        // first reading cannot go unnoticed.
        EXPECT_EQ(c.content, ToJingle(&description));
        ZelSessionDescriptionDestruct(&description);
    }
}

/* Associations that lead back to their own payload type are skipped (each would be a loop of
   shared references, leaked when the description goes); the others stay. Each row: the payload
   types, then for each in order the number of associations it keeps. */
TEST_F(ZelJingleTranslationTest, AssociationLoopsAreSkipped)
{
    struct Row
    {
        const char* name;
        std::string payloads;
        // One number per payload type, in text order: how many associations remain after the
        // skipped ones are taken out.
        std::vector<size_t> kept;
        // The number of warnings expected while reading the row; an association that is skipped
        // logs one.
        size_t warnings;
    };
    // Builds one payload type. With a null parameter name the parameter element is left out, and
    // the value is then not looked at.
    const auto pt = [](const char* id, const char* name, const char* parameter, const char* value)
    {
        std::string text = std::string("<payload-type id='") + id + "' name='" + name + "'>";
        if (parameter != nullptr)
            text += std::string("<parameter name='") + parameter + "' value='" + value + "'/>";
        return text + "</payload-type>";
    };
    // Associations are taken in text order and the one that would close a loop is dropped. In the
    // row of three, 1 to 2 and 2 to 3 are kept, then 3 to 1 would lead 3, 1, 2, 3 and is skipped:
    // {1, 1, 0}. Naming a payload type twice is no loop, so "2/1/2" keeps three. The parameter
    // makes the association, not the codec's name: "a" with apt gets one too.
    const Row rows[] = {
        {"rtx naming itself", pt("97", "rtx", "apt", "97"), {0}, 1},
        {"red binding itself and opus",
         pt("111", "opus", nullptr, nullptr) + pt("63", "red", "bindings", "111/63/111"),
         {0, 2},
         1},
        {"two naming each other",
         pt("111", "opus", "bindings", "97") + pt("97", "rtx", "apt", "111"),
         {1, 0},
         1},
        {"a loop of three closed by the last",
         pt("1", "a", "apt", "2") + pt("2", "b", "apt", "3") + pt("3", "c", "apt", "1"),
         {1, 1, 0},
         1},
        {"shared but no loop",
         pt("1", "a", nullptr, nullptr) + pt("2", "b", "bindings", "1/1") + pt("3", "c", "bindings", "2/1/2"),
         {0, 2, 3},
         0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Constructed anew for every row, so the count below starts from nothing and does not
        // include the warnings of earlier rows.
        ZelLogCapture log(ZelLogRegisterCategory("ZelSignaling", "Signaling"), {ZEL_LOGLEVEL_WARNING});
        ZelSessionDescription description;
        // There is no transport element here: payload types alone are enough for the content to
        // give a connection.
        ASSERT_TRUE(ToModel(std::string("<content creator='initiator' name='1'><description xmlns='" RTP_
                                        "' media='audio'>") +
                                row.payloads + "</description></content>",
                            &description));
        ASSERT_EQ(1u, ZelVectorSize(&description.connections));
        const ZelConnection* connection = &description.connections.begin[0];
        ASSERT_EQ(row.kept.size(), ZelVectorSize(&connection->payloadTypes));
        for (size_t i = 0; i < row.kept.size(); ++i)
            EXPECT_EQ(
                row.kept[i],
                ZelVectorSize(
                    &ZelSharedPtr_ZelMediaGet(&connection->payloadTypes.begin[i].format)->associatedFormats))
                << i;
        // Counted before ExpectSettles, which reads a second text while the capture is still
        // active and might add messages of its own.
        EXPECT_EQ(row.warnings, log.Messages().size());
        // A skipped association must not come back through the written text, and the kept ones
        // must survive it.
        ExpectSettles(&description);
        ZelSessionDescriptionDestruct(&description);
    }
}

/* Received contents that convert in part: what is left out and what stays. */
TEST_F(ZelJingleTranslationTest, ReceivedEdgeCases)
{
    // Left open for candidates to follow. The ufrag is what makes an otherwise empty content count
    // as a connection; compare the rows with and without it.
    const std::string transport = "<transport xmlns='" ICE_ "' ufrag='u'>";
    // Stops before the protocol, so that each row finishes the tag with its own protocol, type and
    // related address.
    const std::string candidate =
        "<candidate component='1' foundation='f' generation='0' id='i' ip='192.0.2.1' "
        "network='0' port='9' priority='1' ";
    const std::string audio = "<description xmlns='" RTP_ "' media='audio'>";
    // Failures stay local. A bad candidate costs itself and not its neighbour: 'hostile' followed
    // by 'host' leaves one. A content that gives no connection can still give its sources, as the
    // 'hologram' row shows with 0 and 1. The content type of a source is matched without regard to
    // case, so the upper-case row is kept while 'x' is left out.
    const struct
    {
        const char* name;
        std::string contents;
        size_t connections;
        size_t sources;
        size_t candidates; /* of the first connection's first component */
        // Compared when the first component holds a candidate at all; in the other rows the value
        // has no effect.
        bool related;
    } cases[] = {
        {"an unknown media leaves the content out, not its sources",
         "<content creator='initiator' name='1'><description xmlns='" RTP_ "' media='hologram'>"
         "<payload-type id='96' name='x'/><source xmlns='" SRC_
         "' name='a' cname='c' content='interactive other'/>"
         "</description>" +
             transport + "</transport></content>",
         0, 1, 0, false},
        {"neither payload types nor credentials",
         "<content creator='initiator' name='1'>" + audio +
             "</description><transport xmlns='" ICE_ "'/></content>",
         0, 0, 0, false},
        {"credentials alone are enough",
         "<content creator='initiator' name='1'>" + audio + "</description>" + transport +
             "</transport></content>",
         1, 0, 0, false},
        {"a content of another application",
         "<content creator='initiator' name='1'><description xmlns='urn:x'/>" + transport +
             "</transport></content>",
         0, 0, 0, false},
        {"an unknown candidate type fails the candidate",
         "<content creator='initiator' name='1'>" + audio + "</description>" + transport + candidate +
             "protocol='UDP' type='hostile'/>" + candidate +
             "protocol='UDP' type='host'/></transport></content>",
         1, 0, 1, false},
        {"an unknown protocol fails the candidate",
         "<content creator='initiator' name='1'>" + audio + "</description>" + transport + candidate +
             "protocol='SCTP' type='host'/></transport></content>",
         1, 0, 0, false},
        {"rel-addr without rel-port sets no related address",
         "<content creator='initiator' name='1'>" + audio + "</description>" + transport + candidate +
             "protocol='UDP' type='srflx' rel-addr='10.0.0.1'/></transport></content>",
         1, 0, 1, false},
        {"a related address that does not parse fails the candidate",
         "<content creator='initiator' name='1'>" + audio + "</description>" + transport + candidate +
             "protocol='UDP' type='srflx' rel-addr='nowhere' rel-port='1'/></transport></content>",
         1, 0, 0, false},
        {"a remote candidate is not read",
         "<content creator='initiator' name='1'>" + audio + "</description>" + transport +
             "<remote-candidate component='1' ip='192.0.2.1' port='9'/></transport></content>",
         1, 0, 0, false},
        {"a source of unknown type is left out",
         "<content creator='initiator' name='1'>" + audio +
             "<source xmlns='" SRC_ "' name='a' cname='c' content='x'/>"
             "<source xmlns='" SRC_ "' name='b' cname='c' content='NON-INTERACTIVE AUDIO'/></description>" +
             transport + "</transport></content>",
         1, 1, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelSessionDescription description;
        ASSERT_TRUE(ToModel(c.contents, &description));
        EXPECT_EQ(c.connections, ZelVectorSize(&description.connections));
        EXPECT_EQ(c.sources, ZelVectorSize(&description.sources));
        if (c.connections != 0)
        {
            const ZelConnection* connection = &description.connections.begin[0];
            // A connection whose candidates all failed, or that had none, may have no component
            // either. The missing component is counted as zero candidates and not indexed.
            const ZelConnectionComponent* rtp =
                ZelVectorSize(&connection->components) != 0 ? &connection->components.begin[0] : NULL;
            EXPECT_EQ(c.candidates, rtp ? ZelVectorSize(&rtp->candidates) : 0u);
            if (rtp != NULL && ZelVectorSize(&rtp->candidates) != 0)
            {
                EXPECT_EQ(c.related,
                          (rtp->candidates.begin[0].flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS) != 0);
            }
        }
        ZelSessionDescriptionDestruct(&description);
    }

    ZelSessionDescription empty;
    // No contents is a valid input and gives a constructed description, which therefore has to be
    // destructed like any other.
    ASSERT_NE(nullptr,
              ZelSessionDescriptionConstructFromJingle(&empty, NULL, &manager, ZelAllocatorGetDefault()));
    EXPECT_FALSE(empty.hasConnections);
    EXPECT_EQ(100000000, empty.bandwidth);
    EXPECT_TRUE(empty.showOnRequest);
    // With neither connections nor sources there is no vector to write, which ToJingle reports
    // with its marker.
    EXPECT_EQ("<none>", ToJingle(&empty));
    ZelSessionDescriptionDestruct(&empty);
}

/* Source SSRCs: the signed and unsigned texts of one value alike; a source without any keeps the
   primary entry its construction gives; header-extension senders both ways. */
TEST_F(ZelJingleTranslationTest, SourcesAndHeaderExtensions)
{
    // Both spellings are brought to the same 32 bits: -1 and 4294967295 give 0xFFFFFFFF, and
    // -2147483648 gives 0x80000000. A value one past the range and a number with trailing text are
    // not cut down to fit: they count as no SSRC, and the primary stays 0.
    const struct
    {
        const char* ssrcs;
        uint32_t primary;
    } ssrcCases[] = {
        {"<ssrc id='-1'/>", 0xFFFFFFFFu},
        {"<ssrc id='4294967295'/>", 0xFFFFFFFFu},
        {"<ssrc id='-2147483648'/>", 0x80000000u},
        {"<ssrc id='4294967296'/>", 0u},
        {"<ssrc id='12x'/>", 0u},
        {"", 0u},
    };
    for (const auto& c : ssrcCases)
    {
        SCOPED_TRACE(c.ssrcs);
        ZelSessionDescription description;
        // Without payload types or credentials this content gives no connection; its source is
        // read all the same, and the test needs nothing more.
        ASSERT_TRUE(ToModel(std::string("<content creator='initiator' name='1'><description xmlns='" RTP_
                                        "' media='audio'><source xmlns='" SRC_
                                        "' name='a' cname='c' content='interactive audio'>") +
                                c.ssrcs + "</source></description></content>",
                            &description));
        ASSERT_EQ(1u, ZelVectorSize(&description.sources));
        // One entry in every row, even for unreadable or missing SSRCs, because the source is
        // constructed with a primary entry that a valid SSRC then fills.
        ASSERT_EQ(1u, ZelVectorSize(&description.sources.begin[0].ssrcs));
        EXPECT_EQ(c.primary, description.sources.begin[0].ssrcs.begin[0].ssrc);
        ZelSessionDescriptionDestruct(&description);
    }

    // A missing senders attribute and 'both' share the value 0, so the difference is lost on
    // reading and the writer states "both" for either.
    const struct
    {
        const char* senders;
        uint32_t direction;
        const char* writtenBack;
    } senderCases[] = {
        {"", 0, "both"},
        {"senders='both'", 0, "both"},
        {"senders='none'", 1, "none"},
        {"senders='responder'", 2, "responder"},
        {"senders='initiator'", 3, "initiator"},
    };
    for (const auto& c : senderCases)
    {
        SCOPED_TRACE(c.senders);
        ZelSessionDescription description;
        // The transport carries no credentials, so the PCMU payload type is needed: without it the
        // content would give no connection to hold the header extension.
        ASSERT_TRUE(
            ToModel(std::string("<content creator='initiator' name='1'><description xmlns='" RTP_
                                "' media='audio'><payload-type id='0' name='PCMU'/><rtp-hdrext xmlns='" HX_
                                "' id='4' uri='urn:x' ") +
                        c.senders + "/></description><transport xmlns='" ICE_ "'/></content>",
                    &description));
        ASSERT_EQ(1u, ZelVectorSize(&description.connections));
        const ZelConnection* connection = &description.connections.begin[0];
        ASSERT_EQ(1u, ZelVectorSize(&connection->extensionHeaders));
        EXPECT_EQ(c.direction, connection->extensionHeaders.begin[0].direction);
        EXPECT_NE(std::string::npos,
                  ToJingle(&description).find(std::string("senders=\"") + c.writtenBack + "\""));
        ZelSessionDescriptionDestruct(&description);
    }
}

/* Without connections, one content per kind of source; with only one kind of connection, every
   source goes to it. */
TEST_F(ZelJingleTranslationTest, ContentsFromTheModel)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSessionDescription description;
    ASSERT_NE(nullptr, ZelSessionDescriptionConstruct(&description, a));
    EXPECT_EQ("<none>", ToJingle(&description));
    /* Connections other than the first audio and the first video one are not sent. */
    ZelConnection other;
    ASSERT_NE(nullptr,
              ZelConnectionConstruct(&other, 9, ZEL_MEDIA_TYPE_Application, ZEL_CONNECTION_PROFILE_AVPF, a));
    // The local connection is destructed straight after the push while the description stays in
    // use, so the element in the vector must stand on its own.
    ASSERT_TRUE(ZelVectorPushBack(&description.connections, &other));
    ZelConnectionDestruct(&other);
    // The flag is kept apart from the vector. Pushing an element does not set it, so the test sets
    // it here and clears it again below together with the vector.
    description.hasConnections = 1;
    // Here a vector does exist but nothing goes into it, since the one connection is neither audio
    // nor video. That gives an empty text and not the marker for no vector.
    EXPECT_EQ("", ToJingle(&description));
    ZelVectorClear(&description.connections);
    description.hasConnections = 0;

    ZelString id;
    ZelSource source;
    const struct
    {
        const char* id;
        ZelSourceType type;
        // The first value, 2147483648, is just past the signed range and must appear in the
        // written text as -2147483648.
        uint32_t ssrc;
    } sources[] = {{"mic", ZEL_SOURCETYPE_InteractiveAudio, 2147483648u},
                   {"cam", ZEL_SOURCETYPE_NoninteractiveVideo, 5}};
    for (const auto& s : sources)
    {
        ASSERT_NE(nullptr, ZelStringConstructCStr(&id, s.id, a));
        // Only the id is given, not a name, which is why the expected text has an empty cname.
        ASSERT_NE(nullptr, ZelSourceConstruct(&source, s.type, &id, a));
        ZelSourceSetSsrc(&source, s.ssrc);
        ASSERT_TRUE(ZelVectorPushBack(&description.sources, &source));
        ZelSourceDestruct(&source);
        ZelStringDestruct(&id);
    }
    description.hasSources = 1;
    // The microphone was added first, yet the video content leads. With no connection to supply an
    // id, the contents are named after their media, and their transports carry no attributes.
    EXPECT_EQ("<content creator=\"initiator\" name=\"video\"><description xmlns=\"" RTP_ "\" media=\"video\">"
              "<source xmlns=\"" SRC_
              "\" name=\"cam\" cname=\"\" content=\"non-interactive video\"><ssrc id=\"5\">"
              "</ssrc></source></description><transport xmlns=\"" ICE_ "\"></transport></content>"
              "<content creator=\"initiator\" name=\"audio\"><description xmlns=\"" RTP_ "\" media=\"audio\">"
              "<source xmlns=\"" SRC_ "\" name=\"mic\" cname=\"\" content=\"interactive audio\"><ssrc "
              "id=\"-2147483648\"></ssrc></source></description><transport xmlns=\"" ICE_
              "\"></transport></content>",
              ToJingle(&description));

    ZelConnection video;
    ASSERT_NE(nullptr,
              ZelConnectionConstruct(&video, 2, ZEL_MEDIA_TYPE_Video, ZEL_CONNECTION_PROFILE_AVPF, a));
    ASSERT_TRUE(ZelVectorPushBack(&description.connections, &video));
    ZelConnectionDestruct(&video);
    description.hasConnections = 1;
    // The audio source has no audio connection to go to now, so it travels in the video content
    // next to the camera. No separate content named "audio" may appear beside it.
    const std::string written = ToJingle(&description);
    EXPECT_EQ(0u, written.find("<content creator=\"initiator\" name=\"2\">"));
    EXPECT_NE(std::string::npos, written.find("name=\"mic\""));
    EXPECT_NE(std::string::npos, written.find("name=\"cam\""));
    EXPECT_EQ(std::string::npos, written.find("name=\"audio\""));
    ZelSessionDescriptionDestruct(&description);
}

/* RFC 4568 key parameters: key, salt, lifetime and MKI; the session parameters' effect on the
   components; keys that are refused. Nothing logged holds key material. */
TEST_F(ZelJingleTranslationTest, SdesKeys)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // After the key, a part with a colon is the MKI and one without is the lifetime: "|7:4" gives
    // MKI "7" of length 4 and lifetime 0. The 40 base64 characters of the example key make 30
    // bytes, 16 of key and 14 of salt; the suite with a 256-bit key needs 32 + 14 = 46 and refuses
    // it. KDR=24 is taken, while KDR=30 leaves the rate at 0.
    const struct
    {
        const char* suite;
        const char* keyParams;
        const char* sessionParams;
        bool accepted;
        uint64_t lifetime;
        const char* mki;
        uint32_t mkiLength;
        uint32_t kdr;
        // What the components hold afterwards, checked for refused keys too. A known suite has
        // already set its parts when the key turns out too short or malformed; an unsupported
        // suite sets none. Each session parameter removes exactly the part it names.
        bool rtpCipher, rtcpCipher, rtpAuth;
        // The one message expected, or NULL for silence. Bad base64 and a missing "inline:" are
        // refused without a message.
        const char* log;
    } cases[] = {
        {"AES_CM_128_HMAC_SHA1_80", "inline:" RFC_KEY_ "|2^20|1:32", NULL, true, 1u << 20, "1", 32, 0, true,
         true, true, NULL},
        {"AES_CM_128_HMAC_SHA1_32", "inline:" RFC_KEY_, "UNENCRYPTED_SRTCP KDR=30", true, 0, NULL, 0, 0, true,
         false, true, NULL},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" RFC_KEY_ "|1048576",
         "KDR=24 UNENCRYPTED_SRTP UNAUTHENTICATED_SRTP", true, 1048576, NULL, 0, 24, false, true, false,
         NULL},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" RFC_KEY_ "|7:4", NULL, true, 0, "7", 4, 0, true, true, true,
         NULL},
        {"AES_CM_128_HMAC_SHA1_80", "inline:" RFC_KEY_ "|2^52", NULL, true, 1ull << 52, NULL, 0, 0, true,
         true, true, NULL},
        /* 28 bytes: two short of key and salt */
        {"AES_CM_128_HMAC_SHA1_80", "inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJS==", NULL, false, 0, NULL,
         0, 0, true, true, true, "Crypto key of AES_CM_128_HMAC_SHA1_80 too short: 28 bytes for 30"},
        {"AES_256_CM_HMAC_SHA1_80", "inline:" RFC_KEY_, NULL, false, 0, NULL, 0, 0, true, true, true,
         "Crypto key of AES_256_CM_HMAC_SHA1_80 too short: 30 bytes for 46"},
        {"F8_128_HMAC_SHA1_80", "inline:" RFC_KEY_, NULL, false, 0, NULL, 0, 0, false, false, false,
         "Unsupported crypto suite: F8_128_HMAC_SHA1_80"},
        {"AES_CM_128_HMAC_SHA1_80", "inline:not*base64", NULL, false, 0, NULL, 0, 0, true, true, true, NULL},
        {"AES_CM_128_HMAC_SHA1_80", RFC_KEY_, NULL, false, 0, NULL, 0, 0, true, true, true, NULL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.suite) + " " + c.keyParams);
        ZelSharedPtr crypto;
        ASSERT_NE(nullptr, ZelJingleRtpCryptoElementTypeConstruct(&crypto, 0, c.suite, c.keyParams, "1", a));
        // The attribute is optional, so a row without session parameters leaves it unset and does
        // not set it to an empty text.
        if (c.sessionParams)
        {
            ASSERT_NE(nullptr, ZelJingleRtpCryptoElementTypeSetSessionParams(&crypto, c.sessionParams));
        }
        ZelConnectionComponent rtp, rtcp;
        ASSERT_NE(nullptr, ZelConnectionComponentConstruct(&rtp, 0, NULL, a));
        ASSERT_NE(nullptr, ZelConnectionComponentConstruct(&rtcp, 1, NULL, a));
        ZelMasterKey key;
        // Declared outside the block below because the capture ends with that block, while its
        // messages are checked after it.
        std::vector<std::string> logged;
        {
            ZelLogCapture log(ZelLogRegisterCategory("ZelSignaling", "Signaling"),
                              {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
            EXPECT_EQ(c.accepted, ZelMasterKeyConstructFromJingle(&key, &crypto, &rtp, &rtcp, a) != NULL);
            logged = log.Messages();
        }
        // Compares the whole list, so an additional message fails the row just as a missing one
        // does.
        EXPECT_EQ(c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{}, logged);
        // The example key's text begins with these four characters. The messages may give lengths
        // and the suite's name, but no part of the key.
        for (const std::string& line : logged)
            EXPECT_EQ(std::string::npos, line.find("d0Rm"));
        EXPECT_EQ(c.rtpCipher, rtp.encryption != NULL);
        EXPECT_EQ(c.rtcpCipher, rtcp.encryption != NULL);
        EXPECT_EQ(c.rtpAuth, rtp.authentication != NULL);
        // Of the suites in the table, those beginning with 'A' are the supported ones. RTCP keeps
        // its authentication even under UNAUTHENTICATED_SRTP, which concerns RTP alone.
        EXPECT_EQ(c.suite[0] == 'A', rtcp.authentication != NULL);
        // A refused key was not constructed, so it may neither be read nor destructed.
        if (c.accepted)
        {
            EXPECT_EQ(16u, key.keyLength);
            EXPECT_EQ(14u, key.saltLength);
            EXPECT_EQ(16u, ZelStringLength(&key.key));
            EXPECT_EQ(14u, ZelStringLength(&key.salt));
            EXPECT_EQ((uint8_t)0x77, (uint8_t)key.key.data[0]); /* "d0Rm" */
            EXPECT_EQ(c.lifetime, key.lifetime);
            EXPECT_EQ(c.mki != NULL, key.mkiPresent != 0);
            EXPECT_EQ(c.mki ? c.mki : "", Text_(&key.mki));
            EXPECT_EQ(c.mkiLength, key.mkiLength);
            EXPECT_EQ(c.kdr, key.keyDerivationRate);
            // The suite is found through the RTP component's cipher and authentication. With
            // either one removed by the session parameters there is no suite to write.
            if (c.rtpCipher && c.rtpAuth)
            {
                ZelSharedPtr written;
                ASSERT_NE(nullptr,
                          ZelJingleRtpCryptoElementTypeConstructFromGeneric(&written, &key, &rtp, &rtcp, a));
                EXPECT_STREQ(c.suite, ZelStringCStr(ZelJingleRtpCryptoElementTypeGetCryptoSuite(&written)));
                EXPECT_STREQ("1", ZelStringCStr(ZelJingleRtpCryptoElementTypeGetTag(&written)));
                // The full text is compared here for the first row; lifetimes in their other forms
                // have a test of their own below.
                if (c.lifetime == 1u << 20 && c.mki != NULL)
                {
                    EXPECT_STREQ(c.keyParams,
                                 ZelStringCStr(ZelJingleRtpCryptoElementTypeGetKeyParams(&written)));
                }
                ZelSharedPtrDestruct(&written);
            }
            ZelMasterKeyDestruct(&key);
        }
        ZelConnectionComponentDestruct(&rtp);
        ZelConnectionComponentDestruct(&rtcp);
        ZelSharedPtrDestruct(&crypto);
    }
}

/* Lifetimes as RFC 4568 writes them, up to 2^64 packets, each written back as it came: a count as a
   count, a power as a power. */
TEST_F(ZelJingleTranslationTest, KeyLifetimesReadInFullAndWriteBackAsTheyCame)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // 2^64 does not fit in 64 bits and is held as UINT64_MAX, the same number that
    // 18446744073709551615 gives. Both must still come back in their own spelling, as must
    // 1048576, which is also 2^20, so the number alone is not enough to write the key. 2^65 and
    // 18446744073709551616 are out of range and refused, and so are "2^" and "3^4".
    const struct
    {
        const char* text; /* NULL: none */
        bool accepted;
        uint64_t lifetime;
    } cases[] = {
        {"2^31", true, 1ull << 31},
        {"2^48", true, 1ull << 48},
        {"2^52", true, 1ull << 52},
        {"2^64", true, UINT64_MAX},
        {"2^65", false, 0},
        {"1000", true, 1000},
        {"1048576", true, 1048576},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"2^", false, 0},
        {"3^4", false, 0},
        {NULL, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "none");
        // The MKI is there in every row. Without a lifetime it follows the key directly, so the
        // reader must not take it for one.
        const std::string params = std::string("inline:" RFC_KEY_) + (c.text ? std::string("|") + c.text : "") +
                                   "|1:32";
        ZelSharedPtr crypto;
        ASSERT_NE(nullptr, ZelJingleRtpCryptoElementTypeConstruct(&crypto, 0, "AES_CM_128_HMAC_SHA1_80",
                                                                  params.c_str(), "1", a));
        ZelConnectionComponent rtp;
        ASSERT_NE(nullptr, ZelConnectionComponentConstruct(&rtp, 0, NULL, a));
        ZelMasterKey key;
        std::vector<std::string> logged;
        bool read;
        {
            ZelLogCapture log(ZelLogRegisterCategory("ZelSignaling", "Signaling"), {ZEL_LOGLEVEL_ERROR});
            // No RTCP component is passed here; the key is read the same way without it.
            read = ZelMasterKeyConstructFromJingle(&key, &crypto, &rtp, NULL, a) != NULL;
            logged = log.Messages();
        }
        EXPECT_EQ(c.accepted, read);
        // The message repeats the lifetime as it was written and nothing else of the key
        // parameters. The row without a lifetime is accepted, so the text is not NULL here.
        if (!c.accepted)
            EXPECT_EQ(std::vector<std::string>{std::string("Crypto key lifetime out of range: ") + c.text}, logged);
        if (read)
        {
            EXPECT_EQ(c.lifetime, key.lifetime);
            // The element is written from a copy, so copying a key has to carry over the way its
            // lifetime was spelled and not just the number.
            ZelMasterKey copy;
            ASSERT_NE(nullptr, ZelMasterKeyConstructCopy(&copy, &key));
            ZelSharedPtr written;
            ASSERT_NE(nullptr, ZelJingleRtpCryptoElementTypeConstructFromGeneric(&written, &copy, &rtp, NULL, a));
            EXPECT_EQ(params, ZelStringCStr(ZelJingleRtpCryptoElementTypeGetKeyParams(&written)));
            ZelSharedPtrDestruct(&written);
            ZelMasterKeyDestruct(&copy);
            ZelMasterKeyDestruct(&key);
        }
        ZelConnectionComponentDestruct(&rtp);
        ZelSharedPtrDestruct(&crypto);
    }
}

/* A key written back: lifetime as a power of two, the MKI after it, session parameters always; a
   component whose parts name no suite gives no element. */
TEST_F(ZelJingleTranslationTest, MasterKeyToCrypto)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // Rising values make all 30 bytes different, so a swapped or shifted key and salt would change
    // the base64 text expected below.
    uint8_t bytes[30];
    for (int i = 0; i < 30; ++i)
        bytes[i] = (uint8_t)i;
    ZelMasterKey key;
    // The salt and its length come before the key in this call: the salt is bytes 16 to 29 and the
    // key bytes 0 to 15. In the written text the order is the reverse, key first.
    ASSERT_NE(nullptr, ZelMasterKeyConstruct(&key, bytes + 16, 14, bytes, 16, a));
    // Set as a number and not read from a text, so no spelling has to be preserved and the writer
    // uses the power form: 1048576 becomes 2^20.
    key.lifetime = 1048576;
    key.mkiPresent = 1;
    ASSERT_NE(nullptr, ZelStringAssignCStr(&key.mki, "1"));
    key.mkiLength = 4;
    ZelConnectionComponent rtp;
    ASSERT_NE(nullptr, ZelConnectionComponentConstruct(&rtp, 0, NULL, a));
    ASSERT_TRUE(ZelConnectionComponentSetEncryption(&rtp, "AES", "CM", 128));
    // The last number is the tag length in bits and picks the suite: 32 gives the name ending in
    // _32.
    ASSERT_TRUE(ZelConnectionComponentSetAuthentication(&rtp, "SHA-1", "HMAC", 160, 32));
    ZelSharedPtr crypto;
    ASSERT_NE(nullptr, ZelJingleRtpCryptoElementTypeConstructFromGeneric(&crypto, &key, &rtp, NULL, a));
    EXPECT_STREQ("AES_CM_128_HMAC_SHA1_32",
                 ZelStringCStr(ZelJingleRtpCryptoElementTypeGetCryptoSuite(&crypto)));
    EXPECT_STREQ("inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|2^20|1:4",
                 ZelStringCStr(ZelJingleRtpCryptoElementTypeGetKeyParams(&crypto)));
    // Neither value was set on this key, and the parameters are written all the same, as zeros.
    EXPECT_STREQ("KDR=0 WSH=0", ZelStringCStr(ZelJingleRtpCryptoElementTypeGetSessionParams(&crypto)));
    ZelSharedPtrDestruct(&crypto);

    /* a lifetime of our own that is no power of two is announced as the power at or below it */
    key.lifetime = 1000000;
    ASSERT_NE(nullptr, ZelJingleRtpCryptoElementTypeConstructFromGeneric(&crypto, &key, &rtp, NULL, a));
    EXPECT_STREQ("inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd|2^19|1:4",
                 ZelStringCStr(ZelJingleRtpCryptoElementTypeGetKeyParams(&crypto)));
    ZelSharedPtrDestruct(&crypto);
    // Back to the earlier value, so that the refusal below can come from the suite alone.
    key.lifetime = 1048576;

    // Replaces the CM mode set before, while the authentication stays as it was. AES with F8
    // matches no suite.
    ASSERT_TRUE(ZelConnectionComponentSetEncryption(&rtp, "AES", "F8", 128));
    {
        ZelLogCapture log(ZelLogRegisterCategory("ZelSignaling", "Signaling"), {ZEL_LOGLEVEL_ERROR});
        // The element from the previous call was already destructed, and a failed call constructs
        // nothing, so crypto needs no further release. The message lists the component's parts,
        // since there is no suite name to give.
        EXPECT_EQ(nullptr, ZelJingleRtpCryptoElementTypeConstructFromGeneric(&crypto, &key, &rtp, NULL, a));
        EXPECT_EQ(std::vector<std::string>{"Unsupported crypto suite: AES/F8/128, SHA-1/HMAC/32"},
                  log.Messages());
    }
    ZelConnectionComponentDestruct(&rtp);
    ZelMasterKeyDestruct(&key);
}

} // namespace QUILO_UNITY_ID
} // namespace
