#include "PortalSoapTestSupport.h"

#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {
namespace QUILO_UNITY_ID {

#define SOAP_ ZEL_PORTAL_SOAP_NS
#define USER_ ZEL_PORTAL_USER_NS
#define GUEST_ ZEL_PORTAL_GUEST_NS

const uint32_t kLogIn = 54;

struct Handle
{
    ZelSharedPtr h = {};
    ~Handle() { ZelSharedPtrDestruct(&h); }
};

/* A parsed envelope, given back on scope exit. */
struct Parsed
{
    ZelSharedPtr* e;
    explicit Parsed(const std::string& text, ZelAllocator* a = ZelAllocatorGetDefault())
        : e(ZelPortalSoapEnvelopeCreateFromXmlBuffer(text.data(), text.size(), 0, a))
    {
    }
    ~Parsed()
    {
        if (e != NULL)
            ZelPortalSoapEnvelopeDestroy(e);
    }
};

const ZelPortalSoapEnvelopeTypeContentBody* Content(const ZelSharedPtr* envelope)
{
    return static_cast<const ZelPortalSoapEnvelopeTypeContentBody*>(
        static_cast<const ZelPortalSoapEnvelopeTypeBody*>(envelope->object)->content.object);
}

const ZelPortalSoapEnvelopeTypeUnparsedBody* Unparsed(const ZelSharedPtr* envelope)
{
    return static_cast<const ZelPortalSoapEnvelopeTypeUnparsedBody*>(
        static_cast<const ZelPortalSoapEnvelopeTypeBody*>(envelope->object)->unparsedPart.object);
}

const ZelPortalSoapFaultTypeContentBody* FaultOf(const ZelSharedPtr* envelope)
{
    const ZelSharedPtr* fault = ZelPortalSoapBodyTypeGetFaultConst(&Content(envelope)->body);
    return fault == NULL ? NULL
                         : static_cast<const ZelPortalSoapFaultTypeContentBody*>(
                               static_cast<const ZelPortalSoapFaultTypeBody*>(fault->object)->content.object);
}

std::string Document(const ZelSharedPtr* envelope, uint32_t options = 0)
{
    return TestWritten([&](ZelString* out) { return ZelPortalSoapEnvelopeSerialize(envelope, options, out); });
}

/* An Envelope around a Body holding a default value of the alternative with this tag. */
void Envelope(uint32_t tag, ZelSharedPtr* envelope)
{
    ZelSharedPtr value, body;
    ASSERT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(tag), &value, ZelAllocatorGetDefault()));
    /* Named arrays: GCC refuses the address of a compound literal array. */
    const uint32_t codes[] = {0x10000u | (PortalSoapIndexOfTag(tag) + 1)};
    const void* const values[] = {&value};
    ASSERT_NE(nullptr,
              ZelXsdConstructWith(&kZelPortalSoapBodyTypeUnit, &body, ZelAllocatorGetDefault(), 1, codes, values, 0));
    ASSERT_NE(nullptr, ZelPortalSoapEnvelopeConstruct(envelope, &body, ZelAllocatorGetDefault()));
    EXPECT_EQ(2, PortalSoapUseCount(&body));
    ZelSharedPtrDestruct(&body);
    ZelSharedPtrDestruct(&value);
}

std::string Wrap(const std::string& body, const std::string& envelopeNs = SOAP_, const std::string& after = "")
{
    std::string ns = envelopeNs.empty() ? "" : " xmlns=\"" + envelopeNs + "\"";
    return "<Envelope" + ns + "><Body>" + body + "</Body>" + after + "</Envelope>";
}

class PortalSoapDocuments : public ::testing::Test
{
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelXmlInitialize()); }
};

TEST_F(PortalSoapDocuments, ARequestEnvelopeDeclaresEachNamespaceOnceWithoutWhiteSpace)
{
    Handle envelope;
    Envelope(kLogIn, &envelope.h);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    std::string text = TestWritten([&](ZelString* out) {
        return ZelStringAppendCStr(out, declaration.c_str()) != NULL &&
               ZelPortalSoapEnvelopeSerialize(&envelope.h, 0, out);
    });
    const std::string head = declaration + "<Envelope xmlns=\"" SOAP_ "\"><Body><LogInRequest xmlns=\"" USER_ "\">";
    EXPECT_EQ(head, text.substr(0, head.size()));
    const std::string tail = "</LogInRequest></Body></Envelope>";
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
    EXPECT_EQ(std::string::npos, text.find_first_of(" \n\t", head.size() - 1 - sizeof(USER_)))
        << text;
    EXPECT_EQ(text, declaration + Document(&envelope.h, 1)) << "the short-names flag changes nothing";

    /* In scope already: no declaration on the Envelope. */
    EXPECT_EQ(0u, TestWritten([&](ZelString* out) {
                      return ZelPortalSoapEnvelopeSerializeInScope(&envelope.h, "", SOAP_, 0, out);
                  }).find("<Envelope><Body><LogInRequest xmlns=\"" USER_ "\">"));

    /* The envelope's own declaration does not put its members in scope: they compare with the
       namespace the caller had, so under another one each declares the envelope namespace again. */
    EXPECT_EQ(0u, TestWritten([&](ZelString* out) {
                      return ZelPortalSoapEnvelopeTypeSerialize(&envelope.h, "Envelope", "", SOAP_, "urn:other", 0,
                                                                out);
                  }).find("<Envelope xmlns=\"" SOAP_ "\"><Body xmlns=\"" SOAP_ "\"><LogInRequest xmlns=\"" USER_
                          "\">"));
}

TEST_F(PortalSoapDocuments, EveryRequestEnvelopeIsValidAndReadsBackToItsTag)
{
    std::vector<std::string> documents;
    for (uint32_t tag = 2; tag <= 98; ++tag)
    {
        Handle envelope;
        Envelope(tag, &envelope.h);
        std::string text = Document(&envelope.h);
        Parsed again(text);
        ASSERT_NE(nullptr, again.e) << text;
        EXPECT_EQ((int32_t)tag, PortalSoapBodyTag(&Content(again.e)->body)) << text;
        EXPECT_EQ(text, Document(again.e));
        documents.push_back(text);
    }
    /* Default values that the service schemas refuse: an enumeration with no literal, or a required
       choice or member not yet chosen; the session always fills these. */
    const uint32_t unfilled[] = {2, 24, 31, 48, 49, 83, 84, 96};
    for (uint32_t tag = 2; tag <= 98; ++tag)
        if (std::find(std::begin(unfilled), std::end(unfilled), tag) == std::end(unfilled))
            ExpectValidXml(documents[tag - 2], QUILO_SCHEMA_DIR "/PortalSoap.xsd");
}

TEST_F(PortalSoapDocuments, WriterNamespaceRuleTable)
{
    ZelSharedPtr request;
    ASSERT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(kLogIn), &request, ZelAllocatorGetDefault()));
    Handle fault;
    ASSERT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault.h, "soap:Server", "a < b & c", ZelAllocatorGetDefault()));
    const struct
    {
        const char* inScope;
        bool requestDeclares;
        bool faultDeclares;
    } cases[] = {
        {USER_, false, true},
        {"", true, true},
        {USER_ "/", true, true},
        {"HTTP://QUILO.EXAMPLE/user/v1_1", true, true},
        {SOAP_, true, false},
        {"http://schemas.xmlsoap.org/soap/envelope", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inScope);
        for (uint32_t options : {0u, 1u})
        {
            std::string written = TestWritten([&](ZelString* out) {
                return ZelPortalSoapBodyTypeContentSerializeLogInRequest(&request, "ignored", c.inScope, options, out);
            });
            EXPECT_EQ(c.requestDeclares ? "<LogInRequest xmlns=\"" USER_ "\">" : "<LogInRequest>",
                      written.substr(0, written.find('>') + 1));
            std::string f = TestWritten([&](ZelString* out) {
                return ZelPortalSoapBodyTypeContentSerializeFault(&fault.h, "ignored", c.inScope, options, out);
            });
            EXPECT_EQ(c.faultDeclares ? "<Fault xmlns=\"" SOAP_ "\"><faultcode>soap:Server</faultcode>"
                                        "<faultstring>a &lt; b &amp; c</faultstring></Fault>"
                                      : "<Fault><faultcode>soap:Server</faultcode>"
                                        "<faultstring>a &lt; b &amp; c</faultstring></Fault>",
                      f);
        }
    }
    ZelSharedPtrDestruct(&request);
}

TEST_F(PortalSoapDocuments, EnvelopeMembersAsWritten)
{
    Handle envelope, body;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeConstructDefault(&body.h, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelPortalSoapEnvelopeConstruct(&envelope.h, &body.h, ZelAllocatorGetDefault()));
    EXPECT_EQ(Wrap(""), Document(&envelope.h)) << "tag 0 gives an empty Body";

    Handle shared;
    ZelSharedPtrConstructCopy(&shared.h, &envelope.h);
    ASSERT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetHeaderCStr(&envelope.h, "first"));
    ASSERT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetHeaderCStr(&envelope.h, "x < y & z"));
    ASSERT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetUnparsedCStr(&envelope.h, "a='1' b='&amp;'"));
    ZelVector<ZelString> more;
    ZelVectorConstructDefault(&more, ZelAllocatorGetDefault());
    for (const char* element : {"<x:a xmlns:x=\"urn:x\">1</x:a>", "<b/>"})
    {
        ZelString s;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&s, element, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelVectorPushBack(&more, &s));
        ZelStringDestruct(&s);
    }
    ASSERT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetAny(&envelope.h, &more));
    ZelVectorDestruct(&more);
    EXPECT_EQ("<Envelope xmlns=\"" SOAP_ "\" unparsed=\"a='1' b='&amp;'\"><Header>x &lt; y &amp; z</Header><Body></Body>"
              "<x:a xmlns:x=\"urn:x\">1</x:a><b/></Envelope>",
              Document(&envelope.h));
    EXPECT_EQ(Wrap(""), Document(&shared.h)) << "the copy keeps what it had";

    /* The Header writer alone, given the content record: escaped text under the namespace rule. */
    const struct
    {
        const char* inScope;
        std::string start;
    } headers[] = {{SOAP_, "<Header>"}, {"", "<Header xmlns=\"" SOAP_ "\">"}};
    for (const auto& c : headers)
        EXPECT_EQ(c.start + "x &lt; y &amp; z</Header>",
                  TestWritten(
                      [&](ZelString* out) {
                          return ZelPortalSoapEnvelopeTypeSerializeHeader(Content(&envelope.h), "ignored",
                                                                          c.inScope, 0, out);
                      }));

    /* A double quotation mark would end the attribute: it alone is escaped, so the start tag stays whole. */
    ASSERT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetUnparsedCStr(&envelope.h, "a=\"1\""));
    EXPECT_EQ(0u, Document(&envelope.h).find("<Envelope xmlns=\"" SOAP_ "\" unparsed=\"a=&quot;1&quot;\"><Header>"));

    ZelString none = {};
    ASSERT_NE(nullptr, ZelPortalSoapEnvelopeTypeSetHeader(&envelope.h, &none));
    EXPECT_NE(std::string::npos, Document(&envelope.h).find("<Header></Header>"));
    ZelSharedPtr empty = {};
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeTypeSetHeaderCStr(&empty, "x"));
}

TEST_F(PortalSoapDocuments, NamelessWritersWriteTheContentAlone)
{
    Handle envelope;
    Envelope(55, &envelope.h);
    const ZelSharedPtr* body = &Content(&envelope.h)->body;
    auto* record = static_cast<const ZelPortalSoapBodyTypeBody*>(body->object);
    std::string alone = TestWritten([&](ZelString* out) {
        return ZelPortalSoapBodyTypeSerializeContentOnly(record, "", SOAP_, 0, out);
    });
    EXPECT_EQ(0u, alone.find("<LogOutRequest xmlns=\"" USER_ "\">"));
    EXPECT_EQ(alone, TestWritten([&](ZelString* out) {
                  return ZelPortalSoapBodyTypeSerialize(body, "", "", "", SOAP_, 0, out);
              }));
    Handle fault;
    ASSERT_NE(nullptr, ZelPortalSoapFaultTypeConstructCStr(&fault.h, "c", "s", ZelAllocatorGetDefault()));
    EXPECT_EQ("<faultcode>c</faultcode><faultstring>s</faultstring>", TestWritten([&](ZelString* out) {
                  return ZelPortalSoapFaultTypeSerializeContentOnly(
                      static_cast<const ZelPortalSoapFaultTypeBody*>(fault.h.object), "", SOAP_, 0, out);
              }));
}

TEST_F(PortalSoapDocuments, ParsedAnswersTable)
{
    const std::string fault = "<Fault><faultcode>soap:Server</faultcode><faultstring>no &amp; such</faultstring>";
    const struct
    {
        const char* name;
        std::string text;
        int32_t tag; /* -1: no envelope */
    } cases[] = {
        {"user logIn answer", Wrap("<LogInResponse xmlns=\"" USER_ "\"><pak>p</pak></LogInResponse>"), 152},
        {"guest version", Wrap("<GetPortalVersionResponse xmlns=\"" GUEST_ "\"><portalVersion>1</portalVersion>"
                               "</GetPortalVersionResponse>"),
         102},
        {"user version", Wrap("<GetPortalVersionResponse xmlns=\"" USER_ "\"><portalVersion>1</portalVersion>"
                              "</GetPortalVersionResponse>"),
         138},
        {"unresolved version", Wrap("<GetPortalVersionResponse><portalVersion>1</portalVersion>"
                                    "</GetPortalVersionResponse>", ""),
         102},
        {"version in the envelope's namespace", Wrap("<GetPortalVersionResponse><portalVersion>1</portalVersion>"
                                                     "</GetPortalVersionResponse>"),
         -1},
        {"envelope in another namespace", Wrap("<LogInResponse xmlns=\"" USER_ "\"><pak>p</pak></LogInResponse>",
                                               "urn:other"),
         152},
        {"envelope in no namespace", Wrap("<LogInResponse xmlns=\"" USER_ "\"><pak>p</pak></LogInResponse>", ""), 152},
        {"prefixed envelope", "<s:Envelope xmlns:s=\"" SOAP_ "\" s:encodingStyle=\"x\" other=\"1\"><s:Header>h</s:Header>"
                              "<s:Body><u:LogInResponse xmlns:u=\"" USER_ "\"><u:pak>p</u:pak></u:LogInResponse>"
                              "</s:Body></s:Envelope>",
         152},
        {"fault", Wrap(fault + "</Fault>"), PS_FAULT_TAG_},
        {"fault with actor and detail",
         Wrap(fault + "<faultactor>portal</faultactor><detail><GeneralFault xmlns=\"" USER_ "\">"
                      "<ErrorMessage>bad</ErrorMessage></GeneralFault></detail></Fault>"),
         PS_FAULT_TAG_},
        {"header with a child", "<Envelope xmlns=\"" SOAP_ "\"><Header><a/></Header><Body/></Envelope>", -1},
        {"body alone", "<Body xmlns=\"" SOAP_ "\"/>", -1},
        {"a response alone", "<LogInResponse xmlns=\"" USER_ "\"><pak>p</pak></LogInResponse>", -1},
        {"empty", "", -1},
        {"two alternatives", Wrap("<LogOutRequest xmlns=\"" USER_ "\"/><LogOutRequest xmlns=\"" USER_ "\"/>"), -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Parsed parsed(c.text);
        if (c.tag < 0)
        {
            EXPECT_EQ(nullptr, parsed.e);
            continue;
        }
        ASSERT_NE(nullptr, parsed.e);
        EXPECT_EQ(c.tag, PortalSoapBodyTag(&Content(parsed.e)->body));
        EXPECT_EQ(0u, Unparsed(parsed.e)->presence) << "Envelope attributes are not kept";
        std::string written = Document(parsed.e);
        Parsed again(written);
        ASSERT_NE(nullptr, again.e) << written;
        EXPECT_EQ(written, Document(again.e));
        EXPECT_EQ(c.tag, PortalSoapBodyTag(&Content(again.e)->body));
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/PortalSoap.xsd");
    }
}

TEST_F(PortalSoapDocuments, ParsedValuesHeaderAndFurtherElements)
{
    Parsed logIn("<s:Envelope xmlns:s=\"urn:elsewhere\"><s:Header>a &amp; b</s:Header><s:Body>"
                 "<LogInResponse xmlns=\"" USER_ "\"><pak>p1</pak><vmaddress>vm</vmaddress></LogInResponse></s:Body>"
                 "<first xmlns=\"urn:a\">1</first><second/></s:Envelope>");
    ASSERT_NE(nullptr, logIn.e);
    const ZelPortalSoapEnvelopeTypeContentBody* content = Content(logIn.e);
    EXPECT_EQ(3u, content->presence);
    EXPECT_EQ("a & b", TestText(&content->header));
    ASSERT_EQ(2u, ZelVectorSize(&content->any));
    EXPECT_NE(std::string::npos, TestText(&content->any.begin[0]).find("first"));
    EXPECT_NE(std::string::npos, TestText(&content->any.begin[1]).find("second"));
    const ZelSharedPtr* response = ZelPortalSoapBodyTypeGetLogInResponseConst(&content->body);
    ASSERT_NE(nullptr, response);
    EXPECT_EQ("p1", TestText(ZelPortalUserProtocolLogInResponseGetPak(response)));
    EXPECT_EQ("vm", TestText(ZelPortalUserProtocolLogInResponseGetVmaddress(response)));

    Parsed fault(Wrap("<Fault><faultcode>c</faultcode><faultstring>s</faultstring><faultactor>a</faultactor>"
                      "<detail><GeneralFault xmlns=\"" USER_ "\"><ErrorMessage>m</ErrorMessage></GeneralFault>"
                      "</detail></Fault>"));
    ASSERT_NE(nullptr, fault.e);
    const ZelPortalSoapFaultTypeContentBody* f = FaultOf(fault.e);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(3u, f->presence);
    EXPECT_EQ("c", TestText(&f->faultcode));
    EXPECT_EQ("s", TestText(&f->faultstring));
    EXPECT_EQ("a", TestText(&f->faultactor));
    EXPECT_EQ(1, ZelPortalUserProtocolErrorMessageDetailContentGetKind(&static_cast<const ZelPortalUserProtocolErrorMessageDetailBody*>(f->detail.object)->content));
    Parsed bare(Wrap("<Fault><faultcode>c</faultcode><faultstring>s</faultstring></Fault>"));
    ASSERT_NE(nullptr, bare.e);
    EXPECT_EQ(0u, FaultOf(bare.e)->presence);
}

TEST_F(PortalSoapDocuments, EntryPointsRefuseWhatIsNoEnvelopeAndGiveEverythingBack)
{
    const std::string text = Wrap("<LogInResponse xmlns=\"" USER_ "\"><pak>p</pak></LogInResponse>");
    ZelAllocator* a = ZelAllocatorGetDefault();
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeCreateFromXmlBuffer(text.data(), text.size() - 3, 0, a));
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeCreateFromXmlBuffer(NULL, 0, 0, a));
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeCreateFromXmlCStr(NULL, 0, a));
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeCreateFromXmlCStr(text.c_str(), 0, NULL));
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeParseCStr(NULL, a));
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeParseCStr("", a));
    ZelString none = {};
    EXPECT_EQ(nullptr, ZelPortalSoapEnvelopeCreateFromXml(&none, 0, a));
    EXPECT_EQ(&ZelPortalSoapEnvelopeRootTable, ZelPortalSoapEnvelopeGetRootTable());

    ZelTestAllocator counted;
    ZelSharedPtr* forms[] = {
        ZelPortalSoapEnvelopeCreateFromXmlBuffer(text.data(), text.size(), 0, counted.get()),
        ZelPortalSoapEnvelopeCreateFromXmlCStr(text.c_str(), 0, counted.get()),
        ZelPortalSoapEnvelopeParseBuffer(text.data(), text.size(), counted.get()),
        ZelPortalSoapEnvelopeParseCStr(text.c_str(), counted.get()),
    };
    for (ZelSharedPtr* e : forms)
    {
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(152, PortalSoapBodyTag(&Content(e)->body));
        ZelPortalSoapEnvelopeDestroy(e);
    }
    EXPECT_EQ(0u, counted.LiveCount());
}

/* The string form reads its text as the C-string form does, to the first NUL. */
TEST_F(PortalSoapDocuments, StringFormReadsToTheFirstNul)
{
    const std::string doc = Wrap("<LogInResponse xmlns=\"" USER_ "\"><pak>p</pak></LogInResponse>");
    for (const std::string& after : {std::string(""), std::string("<Envelope/>"), std::string("junk")})
    {
        SCOPED_TRACE(after);
        const std::string held = after.empty() ? doc : doc + '\0' + after;
        ZelString text;
        ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, ZelStringAssignCStrLen(&text, held.data(), (uint32_t)held.size()));
        ZelSharedPtr* e = ZelPortalSoapEnvelopeCreateFromXml(&text, 0, ZelAllocatorGetDefault());
        ZelStringDestruct(&text);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(152, PortalSoapBodyTag(&Content(e)->body));
        ZelPortalSoapEnvelopeDestroy(e);
    }
}

TEST_F(PortalSoapDocuments, ChoiceSetAndFurtherElementCallbacks)
{
    ZelSharedPtr content, logIn, logOut;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(&content, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(kLogIn), &logIn, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, PortalSoapDefaultValue(PortalSoapIndexOfTag(55), &logOut, ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelPortalSoapBodyTypeChoiceSet(&content, &logIn, &ZelPortalSoapBodyTypeLogInRequestParticle));
    EXPECT_EQ((int32_t)kLogIn, ZelPortalSoapBodyTypeContentGetTag(&content));
    EXPECT_TRUE(ZelPortalSoapBodyTypeChoiceSet(&content, &logOut, &ZelPortalSoapBodyTypeLogOutRequestParticle));
    EXPECT_EQ(55, ZelPortalSoapBodyTypeContentGetTag(&content));
    EXPECT_EQ(1, PortalSoapUseCount(&logIn));
    EXPECT_EQ(2, PortalSoapUseCount(&logOut));
    /* A particle that is not the choice's own changes nothing. */
    EXPECT_FALSE(ZelPortalSoapBodyTypeChoiceSet(&content, &logIn, &kZelPortalSoapEnvelopeType_anyParticle));
    EXPECT_FALSE(ZelPortalSoapBodyTypeChoiceSet(&content, &logIn, &kZelPortalSoapEnvelopeType_headerParticle));
    EXPECT_EQ(55, ZelPortalSoapBodyTypeContentGetTag(&content));
    EXPECT_EQ(1, PortalSoapUseCount(&logIn));
    for (ZelSharedPtr* h : {&content, &logIn, &logOut})
        ZelSharedPtrDestruct(h);

    ZelVector<ZelString> any;
    ZelVectorConstructDefault(&any, ZelAllocatorGetDefault());
    const char* texts[] = {"<a/>", "<b/>", "<c/>"};
    size_t capacities[] = {2, 2, 4};
    for (int i = 0; i < 3; ++i)
    {
        ZelString s;
        ASSERT_NE(nullptr, ZelStringConstructCStr(&s, texts[i], ZelAllocatorGetDefault()));
        EXPECT_TRUE(ZelPortalSoapEnvelopeTypeAnyParticleSet(&any, &s));
        ZelStringDestruct(&s);
        EXPECT_EQ(capacities[i], ZelVectorCapacity(&any));
    }
    ASSERT_EQ(3u, ZelVectorSize(&any));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(texts[i], TestText(&any.begin[i]));
    ZelVectorDestruct(&any);
}

} // namespace QUILO_UNITY_ID
} // namespace
