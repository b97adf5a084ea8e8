#include "schemas/PortalUser/tests/PortalUserEntries.h"
#include "schemas/PortalUser/tests/PortalUserTestSupport.h"

#include "Zel/Os/ZelVector.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default_()
{
    return ZelAllocatorGetDefault();
}

std::string RoundTrip_(const PortalUserEntry& e, const std::string& text, uint32_t flags = 0)
{
    return SchemaTestEntryRoundTrip(e, text, flags);
}

std::string Replace_(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/* A second implementation writes a full and a minimal instance of every complex-typed global
   element once, for the tests below. */
struct Instances_
{
    static constexpr const char* kStem = "quilo-portal-user-instances";
    static constexpr const auto& kEntries = kPortalUserEntries;
    static std::string Script() { return QUILO_SCHEMA_DIR "/../../tests/support/xsd_instances.py"; }
    static std::string Schema() { return PortalUserSchema(); }
};
class ZelSchemaPortalUserEntries : public SchemaTestInstancesFixture<Instances_>
{
};

/* Every instance parses through its element's entry, and what we write is valid for xmllint and
   xmlschema and canonically equal to the instance; a second round trip changes nothing. */
TEST_F(ZelSchemaPortalUserEntries, EveryInstanceReadsAndWritesBackCanonicallyEqual)
{
    instances_->ExpectEveryInstanceWritesBack(kPortalUserEntries);
}

/* Each entry point's forms over each element: null arguments, no text, another element, the
   other letter case, an escaped document and the flags that change nothing. */
TEST_F(ZelSchemaPortalUserEntries, EveryEntryReadsItsOwnDocumentAlone)
{
    const size_t count = sizeof kPortalUserEntries / sizeof kPortalUserEntries[0];
    size_t withEntries = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const PortalUserEntry& e = kPortalUserEntries[i];
        SCOPED_TRACE(e.element);
        const std::string doc = Instance(e, "minimal");
        const std::string expected = RoundTrip_(e, doc);
        ASSERT_NE("<null>", expected);

        /* Another element's document, and ours under the other letter case. */
        const PortalUserEntry& other = kPortalUserEntries[(i + 1) % count];
        EXPECT_EQ("<null>", RoundTrip_(e, Instance(other, "minimal")));
        std::string flipped = e.element;
        flipped[0] = islower(flipped[0]) ? (char)toupper(flipped[0]) : (char)tolower(flipped[0]);
        EXPECT_EQ("<null>", RoundTrip_(e, Replace_(Replace_(doc, std::string("<") + e.element, "<" + flipped),
                                                   std::string("</") + e.element, "</" + flipped)));
        /* A text without a less-than sign is read as an escaped document. */
        const std::string escaped =
            Replace_(Replace_(Replace_(doc, "&", "&amp;"), "<", "&lt;"), "\"", "&quot;");
        EXPECT_EQ(expected, RoundTrip_(e, escaped));
        EXPECT_EQ(expected, RoundTrip_(e, doc, 1));
        EXPECT_EQ("<null>", RoundTrip_(e, ""));

        /* The root cell is what the envelope's body reaches too. */
        ExpectRootParticle(*e.cell, e.element, PU_NS_);
        EXPECT_EQ(ZelXsdNameHash(e.element), (*e.cell)->element->nameHash);
        if (e.root == NULL)
            continue;
        ++withEntries;
        /* The getter's record holds that very cell first, then nothing; the parser starts from the
           cell alone and reads what the entries read. */
        const ZelXsdRootDescriptor* record = e.root();
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(e.cell, &record->rootParticle);
        EXPECT_EQ(nullptr, record->reserved);
        ZelSharedPtr* viaRecord =
            ZelXsdBindingParseBuffer(&record->rootParticle, doc.data(), doc.size(), Default_());
        ASSERT_NE(nullptr, viaRecord);
        EXPECT_EQ(expected, SchemaTestEntryWritten(e, viaRecord));
        e.free(viaRecord);

        ExpectEveryParseForm(e, doc, expected);
    }
    EXPECT_EQ(164u, withEntries);
    EXPECT_EQ(184u, count);
}

/* Parsing, deep-copying and writing the fullest documents release every block whichever
   allocation fails. */
TEST_F(ZelSchemaPortalUserEntries, EveryAllocationFailureInParseCopyAndWriteLeaksNothing)
{
    for (const char* element : {"Entity", "SearchResponse", "GetLectureModeParticipantsResponse"})
    {
        SCOPED_TRACE(element);
        const PortalUserEntry* e = NULL;
        for (const PortalUserEntry& x : kPortalUserEntries)
            e = strcmp(x.element, element) == 0 ? &x : e;
        const PortalUserUnit* unit = NULL;
        for (const PortalUserUnit& u : kPortalUserUnits)
            unit = strcmp(u.name, element) == 0 ? &u : unit;
        ASSERT_TRUE(e != NULL && unit != NULL);
        const std::string doc = Instance(*e, "full");
        const std::string expected = RoundTrip_(*e, doc);
        SweepAllocationFailures(
            [&](ZelTestAllocator& allocator)
            {
                ZelSharedPtr* value = e->parse(doc.data(), doc.size(), 0, allocator.get());
                if (value == NULL)
                    return false;
                ZelVector<ZelSharedPtr> one, deep;
                ZelVectorConstructDefault(&one, allocator.get());
                ZelVectorConstructDefault(&deep, allocator.get());
                bool done =
                    ZelVectorInsert(&one, one.end, value) != NULL && unit->deepCopy(&deep, &one) == &deep;
                if (done)
                {
                    EXPECT_EQ(1u, ZelVectorSize(&deep));
                    EXPECT_NE(value->object, deep.begin[0].object);
                    const std::string written =
                        TestWritten([&](ZelString* out) { return e->serialize(&deep.begin[0], 0, out); },
                                    allocator.get());
                    done = written != "<failed>";
                    if (done)
                        EXPECT_EQ(expected, written);
                }
                ZelVectorDestruct(&deep);
                ZelVectorDestruct(&one);
                e->free(value);
                return done;
            },
            20);
    }
}

/* Flags 2 read a sequence's children in any order; flags 1 read as flags 0, which refuse it. */
TEST(ZelSchemaPortalUserEntryCases, OnlyFlagTwoReadsChildrenOutOfOrder)
{
    const char* doc = "<JoinIPCConferenceRequest" PU_DECLARE_
                      "><domain>d</domain><local-part>l</local-part></JoinIPCConferenceRequest>";
    const struct
    {
        uint32_t flags;
        bool parses;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        ZelSharedPtr* value =
            ZelPortalUserProtocolJoinIPCConferenceRequestParseCStrWithFlags(doc, c.flags, Default_());
        EXPECT_EQ(c.parses, value != NULL);
        if (value == NULL)
            continue;
        EXPECT_EQ("l", PortalUserText(ZelPortalUserProtocolJoinIPCConferenceRequestGetLocalPart(value)));
        EXPECT_EQ("d", PortalUserText(ZelPortalUserProtocolJoinIPCConferenceRequestGetDomain(value)));
        ZelPortalUserProtocolJoinIPCConferenceRequestDestroy(value);
    }
}

/* The string form reads its text as the C-string form does, to the first NUL: what a string holds
   after it is not part of the document. */
TEST(ZelSchemaPortalUserEntryCases, StringFormReadsToTheFirstNul)
{
    const std::string doc = "<LogOutRequest" PU_DECLARE_ "><dummy>d</dummy></LogOutRequest>";
    for (const std::string& after : {std::string(""), std::string("<dummy>x</dummy>"), std::string("junk")})
    {
        SCOPED_TRACE(after);
        const std::string held = after.empty() ? doc : doc + '\0' + after;
        ZelString text;
        ZelStringConstructDefault(&text, Default_());
        ASSERT_NE(nullptr, ZelStringAssignCStrLen(&text, held.data(), (uint32_t)held.size()));
        ZelSharedPtr* value = ZelPortalUserProtocolLogOutRequestParseStringWithFlags(&text, 0, Default_());
        ZelStringDestruct(&text);
        ASSERT_NE(nullptr, value);
        EXPECT_EQ("d", PortalUserText(ZelPortalUserProtocolLogOutRequestGetDummy(value)));
        ZelPortalUserProtocolLogOutRequestDestroy(value);
    }
}

/* Destroy gives back the handle it returned; a copy keeps the body until it goes, and each
   value goes back to the allocator it was parsed with. */
TEST(ZelSchemaPortalUserEntryCases, DestroyReleasesTheReturnedHandleToItsOwnAllocator)
{
    const char* doc =
        "<CreateRoomRequest" PU_DECLARE_ "><name>room</name><extension>7</extension></CreateRoomRequest>";
    ZelTestAllocator a, b;
    ZelSharedPtr* first = ZelPortalUserProtocolCreateRoomRequestParseCStr(doc, a.get());
    ZelSharedPtr* second = ZelPortalUserProtocolCreateRoomRequestParseCStr(doc, b.get());
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_GT(a.LiveCount(), 1u);
    EXPECT_EQ(a.LiveCount(), b.LiveCount());
    ZelSharedPtr copy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestConstructCopy(&copy, first));
    const size_t live = a.LiveCount();
    ZelPortalUserProtocolCreateRoomRequestDestroy(first);
    EXPECT_EQ(live - 1, a.LiveCount());
    EXPECT_EQ("room", PortalUserText(ZelPortalUserProtocolCreateRoomRequestGetName(&copy)));
    ZelSharedPtr_ZelPortalUserProtocolCreateRoomRequestDestruct(&copy);
    EXPECT_EQ(0u, a.LiveCount());
    EXPECT_GT(b.LiveCount(), 1u);
    ZelPortalUserProtocolCreateRoomRequestDestroy(second);
    EXPECT_EQ(0u, b.LiveCount());
}

/* The three nested choices select the alternative their document holds. */
TEST(ZelSchemaPortalUserEntryCases, NestedChoicesSelectTheAlternativeRead)
{
    typedef std::pair<int32_t, std::string> Read;
    const struct
    {
        const char* doc;
        Read (*read)(const char* doc);
        Read expected;
    } cases[] = {
        {"<InviteToConferenceRequest" PU_DECLARE_ "><conferenceID>c</conferenceID><entityID>e</entityID>"
         "</InviteToConferenceRequest>",
         [](const char* doc)
         {
             ZelSharedPtr* v = ZelPortalUserProtocolInviteToConferenceRequestParseCStr(doc, Default_());
             const ZelSharedPtr* c = ZelPortalUserProtocolInviteToConferenceRequestGetChoice(v);
             Read r(
                 ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(c),
                 PortalUserText(ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetEntityID(c)));
             ZelPortalUserProtocolInviteToConferenceRequestDestroy(v);
             return r;
         },
         Read(1, "e")},
        {"<InviteToConferenceRequest" PU_DECLARE_ "><conferenceID>c</conferenceID><invite>i</invite>"
         "<moderatorPIN>1</moderatorPIN></InviteToConferenceRequest>",
         [](const char* doc)
         {
             ZelSharedPtr* v = ZelPortalUserProtocolInviteToConferenceRequestParseCStr(doc, Default_());
             const ZelSharedPtr* c = ZelPortalUserProtocolInviteToConferenceRequestGetChoice(v);
             Read r(ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetKind(c),
                    PortalUserText(ZelPortalUserProtocolInviteToConferenceRequestContentChoiceGetInvite(c)));
             ZelPortalUserProtocolInviteToConferenceRequestDestroy(v);
             return r;
         },
         Read(2, "i")},
        {"<DirectCallRequest" PU_DECLARE_ "><invite>i</invite></DirectCallRequest>",
         [](const char* doc)
         {
             ZelSharedPtr* v = ZelPortalUserProtocolDirectCallRequestParseCStr(doc, Default_());
             const ZelSharedPtr* c = ZelPortalUserProtocolDirectCallRequestGetChoice(v);
             Read r(ZelPortalUserProtocolDirectCallRequestContentChoiceGetKind(c),
                    PortalUserText(ZelPortalUserProtocolDirectCallRequestContentChoiceGetInvite(c)));
             ZelPortalUserProtocolDirectCallRequestDestroy(v);
             return r;
         },
         Read(2, "i")},
        {"<JoinConferenceRequest" PU_DECLARE_ "><extension>x</extension><PIN>1</PIN></JoinConferenceRequest>",
         [](const char* doc)
         {
             ZelSharedPtr* v = ZelXsdBindingParse(&kZelPortalUserProtocolJoinConferenceRequestRootCell, doc,
                                                  strlen(doc), 0, Default_());
             const ZelSharedPtr* c = ZelPortalUserProtocolJoinConferenceRequestGetChoice(v);
             Read r(ZelPortalUserProtocolJoinConferenceRequestContentChoiceGetKind(c),
                    PortalUserText(ZelPortalUserProtocolJoinConferenceRequestContentChoiceGetExtension(c)));
             EXPECT_EQ("1", PortalUserText(ZelPortalUserProtocolJoinConferenceRequestGetPIN(v)));
             EXPECT_EQ(nullptr, ZelPortalUserProtocolJoinConferenceRequestGetReferenceNumber(v));
             ZelXsdBindingDelete(v);
             return r;
         },
         Read(2, "x")},
        {"<FaultResponse" PU_DECLARE_
         "><faultcode>c</faultcode><faultstring>s</faultstring><detail><WrongPINFault>"
         "<ErrorMessage>wrong</ErrorMessage></WrongPINFault></detail></FaultResponse>",
         [](const char* doc)
         {
             ZelSharedPtr* v = ZelPortalUserProtocolFaultResponseParseCStr(doc, Default_());
             const ZelSharedPtr* detail = ZelPortalUserProtocolFaultResponseGetDetail(v);
             const ZelSharedPtr* fault = ZelPortalUserProtocolErrorMessageDetailGetWrongPINFault(detail);
             Read r(ZelPortalUserProtocolErrorMessageDetailContentGetKind(
                        ZelPortalUserProtocolErrorMessageDetailGetContent(detail)),
                    PortalUserText(ZelPortalUserProtocolErrorMessageParamGetErrorMessage(fault)));
             ZelPortalUserProtocolFaultResponseDestroy(v);
             return r;
         },
         Read(4, "wrong")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(c.expected, c.read(c.doc));
    }
}

/* Enumerations by their code, an unlisted text as the unknown code written empty, integers in
   base 10 whatever their leading zeros. */
TEST(ZelSchemaPortalUserEntryCases, ValuesReadAsTheirCodesAndNumbers)
{
    ZelSharedPtr* login = ZelPortalUserProtocolLogInRequestParseCStr(
        "<LogInRequest" PU_DECLARE_ "><ClientType>V</ClientType></LogInRequest>", Default_());
    ASSERT_NE(nullptr, login);
    EXPECT_EQ(2u, *ZelPortalUserProtocolLogInRequestGetClientType(login));
    ZelPortalUserProtocolLogInRequestDestroy(login);

    ZelSharedPtr* option = ZelPortalUserProtocolRoomAccessOptionParseCStr(
        "<RoomAccessOption" PU_DECLARE_ "><accessOption>dial-in-number</accessOption><value>v</value>"
        "</RoomAccessOption>",
        Default_());
    ASSERT_NE(nullptr, option);
    EXPECT_EQ((uint32_t)ZEL_XSD_ENUM_UNKNOWN, *ZelPortalUserProtocolRoomAccessOptionGetAccessOption(option));
    EXPECT_EQ("<RoomAccessOption" PU_DECLARE_
              "><accessOption></accessOption><value>v</value></RoomAccessOption>",
              TestWritten([&](ZelString* out)
                          { return ZelPortalUserProtocolRoomAccessOptionSerialize(option, 0, out); }));
    ZelPortalUserProtocolRoomAccessOptionDestroy(option);

    ZelSharedPtr* search = ZelPortalUserProtocolSearchResponseParseCStr(
        "<SearchResponse" PU_DECLARE_ "><total>010</total></SearchResponse>", Default_());
    ASSERT_NE(nullptr, search);
    EXPECT_EQ(10, *ZelPortalUserProtocolSearchResponseGetTotal(search));
    EXPECT_EQ(nullptr, ZelPortalUserProtocolSearchResponseGetEntity(search));
    ZelPortalUserProtocolSearchResponseDestroy(search);
}

/* Every record the parser reaches from the global elements, by kind. */
struct Graph_
{
    std::set<const ZelXsdComplexTypeDescriptor*> types;
    std::set<const ZelXsdModelGroupDescriptor*> groups;
    std::set<const ZelXsdParticleDescriptor*> particles;
    std::set<const ZelXsdElementDescriptor*> declarations;
    std::set<const ZelXsdSimpleTypeDescriptor*> enumerations;
    size_t choices = 0, wildcards = 0, references = 0, locals = 0;

    void Visit(const ZelXsdParticleDescriptor* p, bool global)
    {
        if (!particles.insert(p).second)
            return;
        switch (p->kind)
        {
        case ZEL_XSD_PARTICLE_ELEMENT:
        {
            locals += global ? 0 : 1;
            declarations.insert(p->element);
            const ZelXsdTypeReference* t = p->element->type;
            if (t->kind == ZEL_XSD_TYPE_SIMPLE && strcmp(t->simpleType->ns, PU_NS_) == 0)
                enumerations.insert(t->simpleType);
            if (t->kind == ZEL_XSD_TYPE_COMPLEX && types.insert(t->complexType).second)
                Visit(t->complexType->content, false);
            break;
        }
        case ZEL_XSD_PARTICLE_ELEMENT_REF:
            ++references;
            Visit(*p->referencedParticle, true);
            break;
        case ZEL_XSD_PARTICLE_GROUP:
        {
            const ZelXsdModelGroupDescriptor* g = *p->modelGroup;
            if (!groups.insert(g).second)
                break;
            choices += g->kind == ZEL_XSD_GROUP_CHOICE ? 1 : 0;
            for (uint32_t i = 0; i < g->particleCount; ++i)
                Visit(g->particles[i], false);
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

/* The whole vocabulary is reachable from its global elements, and every reference leads to the
   particle its element's parses start from. */
TEST(ZelSchemaPortalUserDescriptors, CountsMatchTheWholeVocabulary)
{
    const std::pair<const char*, const ZelXsdRootDescriptor*> enumerationRoots[] = {
        {"ClientType", ZelPortalUserProtocolClientTypeGetRootDescriptor()},
        {"EntityType", ZelPortalUserProtocolEntityTypeGetRootDescriptor()},
        {"Language", ZelPortalUserProtocolLanguageGetRootDescriptor()},
        {"MemberMode", ZelPortalUserProtocolMemberModeGetRootDescriptor()},
        {"MemberStatus", ZelPortalUserProtocolMemberStatusGetRootDescriptor()},
        {"OK", ZelPortalUserProtocolOKGetRootDescriptor()},
        {"RoomStatus", ZelPortalUserProtocolRoomStatusGetRootDescriptor()}};
    Graph_ graph;
    std::set<const ZelXsdParticleDescriptor*> roots;
    for (const PortalUserEntry& e : kPortalUserEntries)
        roots.insert(*e.cell);
    for (const auto& [element, record] : enumerationRoots)
    {
        SCOPED_TRACE(element);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(nullptr, record->reserved);
        const ZelXsdParticleDescriptor* cell = record->rootParticle;
        ExpectRootParticle(cell, element, PU_NS_);
        roots.insert(cell);
        EXPECT_EQ(ZEL_XSD_TYPE_SIMPLE, (int)cell->element->type->kind);
        EXPECT_STREQ(PU_NS_, cell->element->type->simpleType->ns);
    }
    for (const ZelXsdParticleDescriptor* p : roots)
        graph.Visit(p, true);
    EXPECT_EQ(191u, roots.size());
    EXPECT_EQ(188u, graph.types.size());
    EXPECT_EQ(191u, graph.groups.size());
    EXPECT_EQ(4u, graph.choices);
    EXPECT_EQ(10u, graph.wildcards);
    EXPECT_EQ(9u, graph.enumerations.size());
    EXPECT_EQ(86u, graph.references);
    EXPECT_EQ(269u, graph.locals);
    EXPECT_EQ(460u, graph.declarations.size());
    for (const ZelXsdParticleDescriptor* p : graph.particles)
        if (p->kind == ZEL_XSD_PARTICLE_ELEMENT_REF)
            EXPECT_EQ(1u, roots.count(*p->referencedParticle))
                << (*p->referencedParticle)->element->localName;
    EXPECT_EQ(747u, graph.particles.size());
}

} // namespace QUILO_UNITY_ID
} // namespace
