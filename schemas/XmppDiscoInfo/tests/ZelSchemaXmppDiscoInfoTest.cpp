/*
 * Tests the service discovery info query: its record layout, parsing, writing, building in code
 * and copying. A query with no content part acts as a request, and one with a content part as an
 * answer holding identities, features and optional forms. The tests build identities and features
 * into lists, the lists into a content part and that part into a query, then compare the written
 * text or the presence bits. Forms can be set once the content part is there, so the order of
 * these calls matters. The fixture keeps the XML module initialized while a test runs.
 */
#include "schemas/XmppDiscoInfo/ZelSchemaXmppDiscoInfo.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <cstddef>

#include <fstream>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Empty content keeps its code ahead of the attributes, as the element's record lays it out. */
static_assert(offsetof(ZelXmppDiscoInfoIdentityBody, text) == 0 &&
                  offsetof(ZelXmppDiscoInfoIdentityBody, attributes) > 0,
              "");
static_assert(offsetof(ZelXmppDiscoInfoFeatureBody, text) == 0 &&
                  offsetof(ZelXmppDiscoInfoFeatureBody, attributes) > 0,
              "");
/* Attributes that are all required leave nothing to mark: {var, allocator}. */
static_assert(offsetof(ZelXmppDiscoInfoFeatureAttributesBody, var) == 0 &&
                  sizeof(ZelXmppDiscoInfoFeatureAttributesBody) ==
                      offsetof(ZelXmppDiscoInfoFeatureAttributesBody, allocator) + sizeof(ZelAllocator*),
              "");

/* The query's content part comes first and is optional: bit 0 of the word after the allocator. */
static_assert(offsetof(ZelXmppDiscoInfoQueryBody, content) == 0 &&
                  offsetof(ZelXmppDiscoInfoQueryBody, attributes) > 0 &&
                  offsetof(ZelXmppDiscoInfoQueryBody, presence) >
                      offsetof(ZelXmppDiscoInfoQueryBody, allocator),
              "");

// This is a macro and not a constant so that the compiler can join it with the string literals
// around it in the XML texts below.
#define NS_ "http://jabber.org/protocol/disco#info"

std::string Written_(const ZelSharedPtr* query)
{
    return TestWritten([&](ZelString* out) { return ZelXmppDiscoInfoQueryElementSerialize(query, 0, out); });
}

class ZelSchemaXmppDiscoInfoTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    // TearDown also runs when an ASSERT has ended a test body early, so a failing test does not
    // leave the module initialized for the next one.
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSchemaXmppDiscoInfoTest, PublishedExamplesRoundTrip)
{
    std::ifstream in(QUILO_TEST_DATA_DIR "/xep-0030-info.txt");
    std::string line;
    int count = 0;
    while (std::getline(in, line))
    {
        SCOPED_TRACE(line);
        ZelSharedPtr* query = ZelXmppDiscoInfoQueryElementParseCStr(line.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, query);
        // The first written form is both validated against the schema and kept as the reference
        // for the second pass, so a loss in writing or rereading shows up as a difference.
        const std::string written = Written_(query);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppDiscoInfo.xsd");
        ZelSharedPtr* again = ZelXmppDiscoInfoQueryElementParseCStr(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, Written_(again));
        ZelXmppDiscoInfoQueryElementDelete(again);
        ZelXmppDiscoInfoQueryElementDelete(query);
        ++count;
    }
    // Without this count, a missing or shortened data file would let the test pass on fewer
    // examples.
    EXPECT_EQ(7, count);
}

TEST_F(ZelSchemaXmppDiscoInfoTest, ParsedQueriesAndTheirCanonicalForm)
{
    // An empty attribute differs from an absent one: node='' comes back as node="", while the
    // first row writes no node. Identity and feature need each other, as either alone is refused.
    // The last row has both, so its xml:lang attribute is what makes it fail.
    const struct
    {
        const char* in;
        const char* out; /* NULL: refused */
    } cases[] = {
        {"<query xmlns='" NS_ "'/>", "<query xmlns=\"" NS_ "\"></query>"},
        {"<query xmlns='" NS_ "' node=''/>", "<query xmlns=\"" NS_ "\" node=\"\"></query>"},
        /* Any order in; identities, features, forms out; text inside an empty element is dropped. */
        {"<query xmlns='" NS_ "'><x xmlns='jabber:x:data' type='result'/><feature var='f'/>"
         "<identity category='c' type='t' name=''/></query>",
         "<query xmlns=\"" NS_ "\"><identity category=\"c\" name=\"\" type=\"t\"></identity><feature var=\"f\"></feature>"
         "<x xmlns=\"jabber:x:data\" type=\"result\"></x></query>"},
        {"<query xmlns='" NS_ "'><identity category='c' type='t'/></query>", NULL},
        {"<query xmlns='" NS_ "'><feature var='f'/></query>", NULL},
        {"<query xmlns='" NS_ "'><identity category='c' type='t' xml:lang='en'/><feature var='f'/></query>", NULL},
    };
    for (const auto& c : cases)
    {
        ZelSharedPtr* query = ZelXmppDiscoInfoQueryElementParseCStr(c.in, 0, ZelAllocatorGetDefault());
        if (c.out == NULL)
        {
            // EXPECT lets the remaining rows run after a failure, so a query that was accepted by
            // mistake has to be deleted here before moving on.
            EXPECT_EQ(nullptr, query) << c.in;
            if (query != NULL)
                ZelXmppDiscoInfoQueryElementDelete(query);
            continue;
        }
        ASSERT_NE(nullptr, query) << c.in;
        EXPECT_EQ(c.out, Written_(query)) << c.in;
        ZelXmppDiscoInfoQueryElementDelete(query);
    }
}

/* A query read without attributes holds an empty attribute part, as a built one does, read alone and
   with content, so that accessors and writers find it. */
TEST_F(ZelSchemaXmppDiscoInfoTest, QueryWithoutAttributesHoldsAnEmptyAttributePart)
{
    for (const char* in :
         {"<query xmlns='" NS_ "'/>",
          "<query xmlns='" NS_ "'><identity category='c' type='t'/><feature var='f'/></query>"})
    {
        ZelSharedPtr* query = ZelXmppDiscoInfoQueryElementParseCStr(in, 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, query) << in;
        const ZelSharedPtr* attributes = ZelXmppDiscoInfoQueryGetAttributes(query);
        ASSERT_NE(nullptr, attributes) << in;
        // The part has to exist and yet mark nothing: the handle holds an object while its
        // presence word is 0.
        ASSERT_NE(nullptr, attributes->object) << in;
        EXPECT_EQ(0u, ZelXsdHandleGetPresence(&kZelXmppDiscoInfoQueryAttributesUnit, attributes)) << in;
        EXPECT_EQ(nullptr, ZelXmppDiscoInfoQueryGetNode(query)) << in;
        // Position 0 means the text begins with this tag, and the closing bracket right after the
        // namespace shows that no other attribute was written.
        EXPECT_EQ(0u, Written_(query).find("<query xmlns=\"" NS_ "\">")) << in;
        ZelXmppDiscoInfoQueryElementDelete(query);
    }
}

/* The discovery answer as the client builds it; a copy changed later leaves the original. */
TEST_F(ZelSchemaXmppDiscoInfoTest, BuiltAnswerAndCopies)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr query, identity, feature, copy, x, form;
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryConstruct(&query, a));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"></query>", Written_(&query));
    // A form reaches a query in steps: the data element is wrapped in a form handle, the handle is
    // pushed onto a list, and the setter takes the list.
    ASSERT_NE(nullptr, ZelXmppDataElementConstruct(&x, 2, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoFormConstruct(&form, &x, a));
    ZelVector<ZelSharedPtr> forms;
    ZelVectorConstructDefault(&forms, a);
    ASSERT_TRUE(ZelVectorPushBack(&forms, &form));
    // The query has no content yet, so bit 0 of its presence word is clear and
    // ZelXmppDiscoInfoQuerySetForms returns NULL before it tries to store the list.
    EXPECT_EQ(nullptr, ZelXmppDiscoInfoQuerySetForms(&query, &forms)) << "a request takes no forms";
    ASSERT_NE(nullptr, ZelXmppDiscoInfoIdentityConstructCStr(&identity, ZEL_XSD_EMPTY, "client", "pc", a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoFeatureConstructCStr(&feature, ZEL_XSD_EMPTY, NS_, a));
    ZelVector<ZelSharedPtr> identities, features;
    ZelVectorConstructDefault(&identities, a);
    ZelVectorConstructDefault(&features, a);
    ASSERT_TRUE(ZelVectorPushBack(&identities, &identity) && ZelVectorPushBack(&features, &feature));
    // A filled list does not help either. Identities live inside the content part, so they first
    // enter the query through ZelXmppDiscoInfoQuerySetContent below.
    EXPECT_EQ(nullptr, ZelXmppDiscoInfoQuerySetIdentity(&query, &identities))
        << "a request has no content part";
    ZelSharedPtr content;
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryContentConstruct(&content, &identities, &features, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQuerySetContent(&query, &content));
    // The test gives up its own handle before the query is written. The full answer must still
    // come out, so the query cannot depend on this handle staying alive.
    ZelSharedPtrDestruct(&content);
    const std::string answer = "<query xmlns=\"" NS_ "\"><identity category=\"client\" type=\"pc\"></identity>"
                               "<feature var=\"" NS_ "\"></feature></query>";
    EXPECT_EQ(answer, Written_(&query));
    ZelSharedPtr withForm;
    // The forms go into a copy, and query is compared with the same answer text again further
    // down, which also shows that they did not reach the original.
    ZelSharedPtr_ZelXmppDiscoInfoQueryConstructCopy(&withForm, &query);
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQuerySetForms(&withForm, &forms));
    // The searched text ends with the closing query tag, so the form has to be the last child,
    // after the identity and the feature.
    EXPECT_NE(std::string::npos, Written_(&withForm).find("<x xmlns=\"jabber:x:data\" type=\"result\"></x></query>"));
    ZelSharedPtrDestruct(&withForm);
    ZelVectorDestruct(&forms);

    ZelSharedPtr_ZelXmppDiscoInfoQueryConstructCopy(&copy, &query);
    // Two changes are made after the copy: a node on the copy, and a name on the identity handle
    // that was pushed onto the list. Neither may show in the text of query.
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQuerySetNodeCStr(&copy, "n"));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoIdentitySetNameCStr(&identity, "Quilo"));
    EXPECT_EQ(answer, Written_(&query)) << "the stored identity is shared until changed through the query";
    EXPECT_NE(std::string::npos, Written_(&copy).find("node=\"n\""));
    ZelVectorDestruct(&identities);
    ZelVectorDestruct(&features);
    // Pushing a handle onto a list does not end the caller's own, so identity, feature and form
    // are destructed here in addition to their lists.
    for (ZelSharedPtr* h : {&query, &identity, &feature, &copy, &x, &form})
        ZelSharedPtrDestruct(h);
}

// Content counts as present when there is a handle and it holds an object. Testing both gives
// false for a null handle as well as for an empty one, and avoids reading through null.
bool HasContent_(const ZelSharedPtr* query)
{
    const ZelSharedPtr* content = ZelXmppDiscoInfoQueryGetContent(query);
    return content != nullptr && content->object != nullptr;
}

/* A request holds no content part; forms need one, however empty its identities and features are. */
TEST_F(ZelSchemaXmppDiscoInfoTest, ContentPartOnlyWhenGiven)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr request, answer, content, x, form;
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryConstructDefault(&request, a));
    EXPECT_FALSE(HasContent_(&request));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"></query>", Written_(&request));
    // A request that was read must behave like one that was built, so both go through the same
    // checks.
    ZelSharedPtr* parsed = ZelXmppDiscoInfoQueryElementParseCStr("<query xmlns='" NS_ "'/>", 0, a);
    ASSERT_NE(nullptr, parsed);
    EXPECT_FALSE(HasContent_(parsed));

    ASSERT_NE(nullptr, ZelXmppDataElementConstruct(&x, 2, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoFormConstruct(&form, &x, a));
    ZelVector<ZelSharedPtr> forms;
    ZelVectorConstructDefault(&forms, a);
    ASSERT_TRUE(ZelVectorPushBack(&forms, &form));
    EXPECT_EQ(nullptr, ZelXmppDiscoInfoQuerySetForms(&request, &forms));
    EXPECT_EQ(nullptr, ZelXmppDiscoInfoQuerySetForms(parsed, &forms));
    // A refused call must leave no trace: the request gains no content part and its text stays the
    // same.
    EXPECT_FALSE(HasContent_(&request));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"></query>", Written_(&request));

    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryContentConstructDefault(&content, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryConstructDefault(&answer, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQuerySetContent(&answer, &content));
    // An empty content part is enough to turn the query into an answer. The written text below
    // equals that of a request, so this check, and not the text, tells the two apart.
    EXPECT_TRUE(HasContent_(&answer));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"></query>", Written_(&answer));
    // This is the same list that both requests refused; the content part is what makes the
    // difference.
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQuerySetForms(&answer, &forms));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"><x xmlns=\"jabber:x:data\" type=\"result\"></x></query>",
              Written_(&answer));

    ZelVectorDestruct(&forms);
    ZelXmppDiscoInfoQueryElementDelete(parsed);
    for (ZelSharedPtr* h : {&request, &answer, &content, &x, &form})
        ZelSharedPtrDestruct(h);
}

// Reads the word of the content part, not that of the query. Each has its own bit 0: in the query
// it marks the content, in the content it marks the forms. Callers pass a query that has content.
uint32_t ContentPresence_(const ZelSharedPtr* query)
{
    return ZelXmppDiscoInfoQueryContentGetPresence(ZelXmppDiscoInfoQueryGetContent(query));
}

/* Identities and features exist whenever the content does; bit 0 of the content's word is the forms'. */
TEST_F(ZelSchemaXmppDiscoInfoTest, OnlyFormsMarkTheirPresenceInTheContent)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    // The second row puts the form first and the identity last, so the bit must follow from what
    // is there and not from the order of reading.
    const struct
    {
        const char* in;
        uint32_t presence;
    } parsed[] = {
        {"<query xmlns='" NS_ "'><identity category='c' type='t'/><feature var='f'/></query>", 0u},
        {"<query xmlns='" NS_ "'><x xmlns='jabber:x:data' type='result'/><feature var='f'/>"
         "<identity category='c' type='t'/></query>",
         1u},
    };
    for (const auto& c : parsed)
    {
        ZelSharedPtr* query = ZelXmppDiscoInfoQueryElementParseCStr(c.in, 0, a);
        ASSERT_NE(nullptr, query) << c.in;
        EXPECT_EQ(c.presence, ContentPresence_(query)) << c.in;
        ZelXmppDiscoInfoQueryElementDelete(query);
    }

    ZelSharedPtr query, content, identity, feature, x, form;
    ZelVector<ZelSharedPtr> identities, features, forms;
    // The lists must be constructed before anything is pushed onto them; the matching loop at the
    // end destructs the same three.
    for (ZelVector<ZelSharedPtr>* v : {&identities, &features, &forms})
        ZelVectorConstructDefault(v, a);
    ASSERT_NE(nullptr, ZelXmppDiscoInfoIdentityConstructCStr(&identity, ZEL_XSD_EMPTY, "client", "pc", a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoFeatureConstructCStr(&feature, ZEL_XSD_EMPTY, NS_, a));
    ASSERT_TRUE(ZelVectorPushBack(&identities, &identity) && ZelVectorPushBack(&features, &feature));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryContentConstruct(&content, &identities, &features, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryConstructDefault(&query, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQuerySetContent(&query, &content));
    // One identity and one feature are stored by now, and still the word is 0, the same as for the
    // parsed query without a form.
    EXPECT_EQ(0u, ContentPresence_(&query));
    ASSERT_NE(nullptr, ZelXmppDataElementConstruct(&x, 2, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoFormConstruct(&form, &x, a));
    ASSERT_TRUE(ZelVectorPushBack(&forms, &form));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQuerySetForms(&query, &forms));
    EXPECT_EQ(1u, ContentPresence_(&query));
    // The query's content reads 1 while this handle reads 0, so after the forms are set the two no
    // longer share one record.
    EXPECT_EQ(0u, ZelXmppDiscoInfoQueryContentGetPresence(&content)) << "the content given stays as it was";

    for (ZelVector<ZelSharedPtr>* v : {&identities, &features, &forms})
        ZelVectorDestruct(v);
    for (ZelSharedPtr* h : {&query, &content, &identity, &feature, &x, &form})
        ZelSharedPtrDestruct(h);
}

/* The answer built the way the service builds it: identity and feature with their empty code, then the
   content from both lists. */
TEST_F(ZelSchemaXmppDiscoInfoTest, AnswerContentFromItsLists)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelString category, type, var;
    // The lengths leave out the terminating NUL: 6 for client, 2 for pc and 5 for urn:x.
    ZelStringConstructCStrLen(&category, "client", 6, a);
    ZelStringConstructCStrLen(&type, "pc", 2, a);
    ZelStringConstructCStrLen(&var, "urn:x", 5, a);
    // The empty braces zero the handles, so none of them holds an indeterminate pointer before its
    // construct call.
    ZelSharedPtr query = {}, content = {}, identity = {}, feature = {};
    // This variant takes ZelString pointers, and the 0 sits where the CStr variant in the other
    // tests gets ZEL_XSD_EMPTY.
    ASSERT_NE(nullptr, ZelXmppDiscoInfoIdentityConstruct(&identity, 0, &category, &type, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoFeatureConstruct(&feature, 0, &var, a));
    ZelVector<ZelSharedPtr> identities, features;
    ZelVectorConstructDefault(&identities, a);
    ZelVectorConstructDefault(&features, a);
    ASSERT_TRUE(ZelVectorPushBack(&identities, &identity) && ZelVectorPushBack(&features, &feature));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryContentConstruct(&content, &identities, &features, a));
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQueryConstruct(&query, a));
    // The query starts without content, so the identity and the feature appear in the text only
    // after this call.
    ASSERT_NE(nullptr, ZelXmppDiscoInfoQuerySetContent(&query, &content));
    EXPECT_EQ("<query xmlns=\"" NS_ "\"><identity category=\"client\" type=\"pc\"></identity>"
              "<feature var=\"urn:x\"></feature></query>",
              Written_(&query));
    ZelVectorDestruct(&identities);
    ZelVectorDestruct(&features);
    // The strings remain the test's to destruct, apart from the identity and feature that were
    // built from them.
    for (ZelString* s : {&category, &type, &var})
        ZelStringDestruct(s);
    for (ZelSharedPtr* h : {&query, &content, &identity, &feature})
        ZelSharedPtrDestruct(h);
}
} // namespace QUILO_UNITY_ID
} // namespace
