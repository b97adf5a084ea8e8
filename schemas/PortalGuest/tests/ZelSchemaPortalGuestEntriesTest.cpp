#include "schemas/PortalGuest/tests/PortalGuestEntries.h"
#include "schemas/PortalGuest/tests/PortalGuestTestSupport.h"

#include "Zel/Os/ZelVector.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "xml/ZelXmlModule.h"
#include "xml/ZelXsdParser.h"

#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

const size_t kEntryCount_ = sizeof kPortalGuestEntries / sizeof kPortalGuestEntries[0];

const PortalGuestEntry& Entry_(const char* element)
{
    for (const PortalGuestEntry& e : kPortalGuestEntries)
        if (strcmp(e.element, element) == 0)
            return e;
    ADD_FAILURE() << element;
    return kPortalGuestEntries[0];
}

/* A second implementation writes a full and a minimal instance of every complex-typed global
   element once, for the tests below. */
struct Instances_
{
    static constexpr const char* kStem = "quilo-portal-guest-instances";
    static constexpr const auto& kEntries = kPortalGuestEntries;
    static std::string Script() { return QUILO_SCHEMA_DIR "/../../tests/support/xsd_instances.py"; }
    static std::string Schema() { return PortalGuestSchema(); }
};
class ZelSchemaPortalGuestEntries : public SchemaTestInstancesFixture<Instances_>
{
};

/* Every instance parses through its entry; what we write is valid for xmllint and xmlschema and
   canonically equal to the instance; a second round trip changes nothing. */
TEST_F(ZelSchemaPortalGuestEntries, EveryInstanceReadsAndWritesBackCanonicallyEqual)
{
    instances_->ExpectEveryInstanceWritesBack(kPortalGuestEntries);
}

/* Each entry point's forms over each element: null arguments, no text, another element's
   document, and every form giving the same value. */
TEST_F(ZelSchemaPortalGuestEntries, EveryEntryReadsItsOwnDocumentAloneThroughEveryForm)
{
    for (size_t i = 0; i < kEntryCount_; ++i)
    {
        const PortalGuestEntry& e = kPortalGuestEntries[i];
        SCOPED_TRACE(e.element);
        const std::string doc = Instance(e, "full");
        const std::string expected = SchemaTestEntryRoundTrip(e, doc);
        ASSERT_NE("<null>", expected);
        EXPECT_EQ("<null>", SchemaTestEntryRoundTrip(
                                e, Instance(kPortalGuestEntries[(i + 1) % kEntryCount_], "minimal")));
        EXPECT_EQ("<null>", SchemaTestEntryRoundTrip(e, ""));

        ExpectRootParticle(*e.root(), e.element, PG_NS_);
        ExpectEveryParseForm(e, doc, expected);
    }
}

/* A request's parser refuses the answer's document, and the other way round. */
TEST(ZelSchemaPortalGuestEntryCases, AResponseDocumentGivesARequestsParserNull)
{
    const char* answer = "<LogInAsGuestResponse" PG_DECLARE_ "><guestID>1</guestID><isLocked>false</isLocked>"
                         "<hasPin>false</hasPin><un>u</un><pak>p</pak><portal>o</portal>"
                         "<portalVersion>v</portalVersion></LogInAsGuestResponse>";
    ZelSharedPtr* value = ZelPortalGuestProtocolLogInAsGuestResponseParseCStr(answer, Default_());
    ASSERT_NE(nullptr, value);
    ZelPortalGuestProtocolLogInAsGuestResponseFree(value);
    EXPECT_EQ(nullptr, ZelPortalGuestProtocolLogInAsGuestRequestParseCStr(answer, Default_()));
    EXPECT_EQ(nullptr, ZelPortalGuestProtocolLogInAsGuestRequestParseCStrWithFlags(answer, 0, Default_()));
    EXPECT_EQ(nullptr, ZelPortalGuestProtocolRaiseHandRequestParseCStr(
                           "<RaiseHandResponse" PG_DECLARE_ "><OK>OK</OK></RaiseHandResponse>", Default_()));
}

/* The string form reads the string's text as the C-string form does: whatever the string holds
   after a NUL is not part of the document. */
TEST(ZelSchemaPortalGuestEntryCases, StringFormReadsToTheFirstNul)
{
    const std::string doc = "<RaiseHandResponse" PG_DECLARE_ "><OK>OK</OK></RaiseHandResponse>";
    for (const std::string& after : {std::string(""), std::string("<OK>OK</OK>"), std::string("junk")})
    {
        SCOPED_TRACE(after);
        const std::string held = after.empty() ? doc : doc + '\0' + after;
        ZelString text;
        ZelStringConstructDefault(&text, Default_());
        ASSERT_NE(nullptr, ZelStringAssignCStrLen(&text, held.data(), (uint32_t)held.size()));
        ZelSharedPtr* value = ZelPortalGuestProtocolRaiseHandResponseParseStringWithFlags(&text, 0, Default_());
        ZelStringDestruct(&text);
        EXPECT_NE(nullptr, value);
        ZelPortalGuestProtocolRaiseHandResponseFree(value);
    }
}

/* Free gives back every block of a parsed value; a copy taken before keeps the value alive. */
TEST(ZelSchemaPortalGuestEntryCases, FreeReturnsEveryBlockAndAKeptCopySurvivesIt)
{
    const char* doc = "<GetPortalFeaturesResponse" PG_DECLARE_ "><PortalFeature><feature>a</feature>"
                      "<enable>true</enable></PortalFeature><x:k xmlns:x=\"urn:k\">t</x:k>"
                      "</GetPortalFeaturesResponse>";
    ZelTestAllocator allocator;
    ZelSharedPtr* value = ZelPortalGuestProtocolGetPortalFeaturesResponseParseCStr(doc, allocator.get());
    ASSERT_NE(nullptr, value);
    ZelSharedPtr kept;
    ZelSharedPtrConstructCopy(&kept, value);
    ZelPortalGuestProtocolGetPortalFeaturesResponseFree(value);
    EXPECT_NE(0u, allocator.LiveCount());
    const ZelVector<ZelSharedPtr>* features =
        ZelPortalGuestProtocolGetPortalFeaturesResponseGetPortalFeature(&kept);
    ASSERT_EQ(1u, ZelVectorSize(features));
    EXPECT_EQ("a", TestText(ZelPortalGuestProtocolPortalFeatureGetFeature(&features->begin[0])));
    ZelSharedPtrDestruct(&kept);
    EXPECT_EQ(0u, allocator.LiveCount());

    value = ZelPortalGuestProtocolGetPortalFeaturesResponseParseCStr(doc, allocator.get());
    ASSERT_NE(nullptr, value);
    ZelPortalGuestProtocolGetPortalFeaturesResponseFree(value);
    EXPECT_EQ(0u, allocator.LiveCount());
}

/* Parsing, deep-copying and writing the fullest documents release every block whichever
   allocation fails, and a deep copy that completes shares no block with its source. */
TEST_F(ZelSchemaPortalGuestEntries, EveryAllocationFailureInParseCopyAndWriteLeaksNothing)
{
    const struct
    {
        const char* element;
        ZelSharedPtr* (*deepCopy)(ZelSharedPtr*, const ZelSharedPtr*);
    } cases[] = {
        {"LogInAsGuestResponse", ZelSharedPtr_ZelPortalGuestProtocolLogInAsGuestResponseConstructDeepCopy},
        {"GetPortalFeaturesResponse",
         ZelSharedPtr_ZelPortalGuestProtocolGetPortalFeaturesResponseConstructDeepCopy},
        {"FaultResponse", ZelSharedPtr_ZelPortalGuestProtocolFaultResponseConstructDeepCopy}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.element);
        const PortalGuestEntry& e = Entry_(c.element);
        const std::string doc = Instance(e, "full");
        const std::string expected = SchemaTestEntryRoundTrip(e, doc);
        SweepAllocationFailures(
            [&](ZelTestAllocator& allocator)
            {
                ZelSharedPtr* value = e.parse(doc.data(), doc.size(), 0, allocator.get());
                if (value == NULL)
                    return false;
                ZelSharedPtr deep;
                bool done = c.deepCopy(&deep, value) == &deep;
                if (done)
                {
                    EXPECT_NE(value->object, deep.object);
                    const std::string written = TestWritten(
                        [&](ZelString* out) { return e.serialize(&deep, 0, out); }, allocator.get());
                    done = written != "<failed>";
                    if (done)
                        EXPECT_EQ(expected, written);
                    ZelSharedPtrDestruct(&deep);
                }
                e.free(value);
                return done;
            },
            10);
    }
}

/* Documents carrying a room key, a PIN and pak texts, well formed or broken in the ways the
   parser reports, read with validation on while every level of the parser's log is captured:
   no line carries any of those texts. */
TEST(ZelSchemaPortalGuestEntryCases, NoLogLineCarriesAKeyPinOrPak)
{
    const char kSecret[] = "Zq9-secret-9qZ";
#define S_ "Zq9-secret-9qZ"
    const struct
    {
        const PortalGuestEntry& entry;
        const char* doc;
    } cases[] = {
        {Entry_("LogInAsGuestRequest"), "<LogInAsGuestRequest" PG_DECLARE_ "><roomKey>" S_
                                        "</roomKey><guestName>g</guestName></LogInAsGuestRequest>"},
        {Entry_("LogInAsGuestRequest"),
         "<LogInAsGuestRequest" PG_DECLARE_ "><guestName>g</guestName><roomKey>" S_
         "</roomKey></LogInAsGuestRequest>"},
        {Entry_("LogInAsGuestRequest"), "<LogInAsGuestRequest" PG_DECLARE_ "><roomKey>" S_
                                        "</roomKey><roomKey>" S_ "</roomKey></LogInAsGuestRequest>"},
        {Entry_("LogInAsGuestRequest"), "<LogInAsGuestRequest" PG_DECLARE_ "><roomKey>" S_ "</roomKey>"},
        {Entry_("GuestJoinConferenceRequest"),
         "<GuestJoinConferenceRequest" PG_DECLARE_ "><guestID>" S_ "</guestID><pin>" S_ "</pin>"
         "</GuestJoinConferenceRequest>"},
        {Entry_("GuestJoinConferenceRequest"), "<GuestJoinConferenceRequest" PG_DECLARE_ "><pin>" S_
                                               "</pin><guestID>1</guestID></GuestJoinConferenceRequest>"},
        {Entry_("LogInAsGuestResponse"),
         "<LogInAsGuestResponse" PG_DECLARE_ "><guestID>1</guestID><isLocked>" S_
         "</isLocked><hasPin>x</hasPin>"
         "<un>u</un><pak>" S_ "</pak><portal>o</portal><portalVersion>v</portalVersion><pak2>" S_ "</pak2>"
         "</LogInAsGuestResponse>"},
        {Entry_("LogInAsGuestResponse"),
         "<LogInAsGuestResponse" PG_DECLARE_ "><pak>" S_ "</pak><pak2>" S_ "</pak2></LogInAsGuestResponse>"},
    };
#undef S_
    ASSERT_TRUE(ZelXmlInitialize());
    ZelLogCapture log(ZelXsdParserGetLogCategory(),
                      {ZEL_LOGLEVEL_FATAL, ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO,
                       ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED, ZEL_LOGLEVEL_ENTER,
                       ZEL_LOGLEVEL_LEAVE});
    for (const auto& c : cases)
        for (uint32_t options :
             {0u, ZEL_XSD_OPTION_VALIDATE, ZEL_XSD_OPTION_VALIDATE | ZEL_XSD_OPTION_STRICT})
        {
            ZelSharedPtr* value = c.entry.parse(c.doc, strlen(c.doc), options, Default_());
            if (value != NULL)
                c.entry.free(value);
        }
    const std::vector<std::string> lines = log.Messages();
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find(kSecret)) << line;
    ZelXmlUninitialize();
}

/* Every record the parser reaches from the global elements, by kind. */
struct Graph_
{
    std::set<const ZelXsdComplexTypeDescriptor*> types;
    std::set<const ZelXsdSimpleTypeDescriptor*> enumerations;
    std::set<const ZelXsdParticleDescriptor*> particles;
    std::set<const ZelXsdModelGroupDescriptor*> groups;
    std::vector<uint32_t> choiceSizes;
    size_t wildcards = 0;

    void Visit(const ZelXsdParticleDescriptor* p)
    {
        if (!particles.insert(p).second)
            return;
        switch (p->kind)
        {
        case ZEL_XSD_PARTICLE_ELEMENT:
        {
            const ZelXsdTypeReference* t = p->element->type;
            EXPECT_STREQ(PG_NS_, p->element->ns) << p->element->localName;
            EXPECT_EQ(1, p->element->qualified) << p->element->localName;
            if (t->kind == ZEL_XSD_TYPE_SIMPLE && strcmp(t->simpleType->ns, PG_NS_) == 0)
                enumerations.insert(t->simpleType);
            if (t->kind == ZEL_XSD_TYPE_COMPLEX && types.insert(t->complexType).second)
                Visit(t->complexType->content);
            break;
        }
        case ZEL_XSD_PARTICLE_ELEMENT_REF:
            Visit(*p->referencedParticle);
            break;
        case ZEL_XSD_PARTICLE_GROUP:
        {
            const ZelXsdModelGroupDescriptor* g = *p->modelGroup;
            if (!groups.insert(g).second)
                break;
            if (g->kind == ZEL_XSD_GROUP_CHOICE)
                choiceSizes.push_back(g->particleCount);
            for (uint32_t i = 0; i < g->particleCount; ++i)
                Visit(g->particles[i]);
            break;
        }
        case ZEL_XSD_PARTICLE_ANY:
            ++wildcards;
            break;
        default:
            ADD_FAILURE() << "particle kind " << p->kind;
        }
    }
};

TEST(ZelSchemaPortalGuestDescriptors, CountsMatchTheWholeVocabulary)
{
    Graph_ graph;
    std::set<const ZelXsdParticleDescriptor*> roots;
    for (const PortalGuestEntry& e : kPortalGuestEntries)
        roots.insert(*e.root());
    for (ZelXsdRootCell* cell :
         {ZelPortalGuestProtocolOKGetRootTable(), ZelPortalGuestProtocolClientTypeGetRootTable()})
    {
        roots.insert(*cell);
        EXPECT_EQ(ZEL_XSD_TYPE_SIMPLE, (int)(*cell)->element->type->kind);
    }
    for (const ZelXsdParticleDescriptor* p : roots)
        graph.Visit(p);
    EXPECT_EQ(27u, roots.size());
    EXPECT_EQ(26u, graph.types.size());
    EXPECT_EQ(2u, graph.enumerations.size());
    EXPECT_EQ(11u, graph.wildcards);
    ASSERT_EQ(1u, graph.choiceSizes.size());
    EXPECT_EQ(19u, graph.choiceSizes[0]);
    EXPECT_STREQ("OK", (*ZelPortalGuestProtocolOKGetRootTable())->element->localName);
    EXPECT_STREQ("ClientType", (*ZelPortalGuestProtocolClientTypeGetRootTable())->element->localName);
}

/* "OK" and "ClientType" inside a content are references to the global element's own particle, as
   "PortalFeature" and "EndpointFeature" are, not local elements of the enumeration's type. */
TEST(ZelSchemaPortalGuestDescriptors, EnumerationChildrenReferToTheirGlobalElement)
{
    struct Case_
    {
        const char* element;
        uint32_t child;
        ZelXsdRootCell* global;
    };
    for (const Case_& c : {Case_{"RaiseHandResponse", 0, ZelPortalGuestProtocolOKGetRootTable()},
                           Case_{"GuestJoinConferenceResponse", 0, ZelPortalGuestProtocolOKGetRootTable()},
                           Case_{"ClientVersionRequest", 0, ZelPortalGuestProtocolClientTypeGetRootTable()}})
    {
        const ZelXsdComplexTypeDescriptor* type = (*Entry_(c.element).root())->element->type->complexType;
        const ZelXsdModelGroupDescriptor* content = *type->content->modelGroup;
        ASSERT_LT(c.child, content->particleCount) << c.element;
        const ZelXsdParticleDescriptor* p = content->particles[c.child];
        ASSERT_EQ(ZEL_XSD_PARTICLE_ELEMENT_REF, (int)p->kind) << c.element;
        EXPECT_EQ(nullptr, p->element) << c.element;
        ASSERT_NE(nullptr, p->referencedParticle) << c.element;
        EXPECT_EQ(*c.global, *p->referencedParticle) << c.element;
        EXPECT_STREQ(PG_NS_, p->ns);
        EXPECT_EQ(1u, p->minOccurs);
        EXPECT_EQ(1u, p->maxOccurs);
        EXPECT_EQ(0, (int)p->hookPoint);
    }
    /* The feature lists refer to the features' own global particles, which their parses start from. */
    for (const Case_& c :
         {Case_{"SetEndpointDetailsRequest", 0, ZelPortalGuestProtocolEndpointFeatureGetRootTable()},
          Case_{"GetPortalFeaturesResponse", 0, ZelPortalGuestProtocolPortalFeatureGetRootTable()}})
    {
        const ZelXsdComplexTypeDescriptor* type = (*Entry_(c.element).root())->element->type->complexType;
        const ZelXsdModelGroupDescriptor* content = *type->content->modelGroup;
        bool found = false;
        for (uint32_t i = 0; i < content->particleCount; ++i)
        {
            const ZelXsdParticleDescriptor* p = content->particles[i];
            found = found || (p->kind == ZEL_XSD_PARTICLE_ELEMENT_REF && p->referencedParticle != nullptr &&
                              *p->referencedParticle == *c.global);
        }
        EXPECT_TRUE(found) << c.element;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
