/*
 * Checks the search query's shared-handle tree: its memory layout, its parsing and writing, and
 * its construction in code. Compile-time assertions fix the body layouts, and the Held helpers
 * then read those bodies directly, so that the public getters can be compared with what is really
 * stored. The tests compare written text for content and object pointers for sharing. Trees are
 * built from the leaves up, because each constructor takes handles that already exist.
 */
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"

#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace
{
namespace QUILO_UNITY_ID
{

#define NS_ ZEL_XMPP_ADVANCED_SEARCH_NS
// Opens a query in the search namespace. Each document that starts with it has to close the
// element itself with "</query>".
#define Q_ "<query xmlns=\"" NS_ "\">"

/* The query holds a content part, and the content part the choice: {content {choice {kind, value}}}. */
static_assert(std::is_same_v<decltype(ZelXmppAdvancedSearchQueryBody::content), ZelSharedPtr> &&
                  offsetof(ZelXmppAdvancedSearchQueryBody, content) == 0 &&
                  offsetof(ZelXmppAdvancedSearchQueryBody, allocator) == sizeof(ZelSharedPtr) &&
                  sizeof(ZelXmppAdvancedSearchQueryBody) == sizeof(ZelSharedPtr) + sizeof(ZelAllocator*),
              "query body: content handle, allocator");
// The two offsets and the total size together leave no room for another member: the handle is at
// 0, the allocator follows directly, and the body ends there.
static_assert(std::is_same_v<decltype(ZelXmppAdvancedSearchQueryContentBody::choice), ZelSharedPtr> &&
                  offsetof(ZelXmppAdvancedSearchQueryContentBody, choice) == 0 &&
                  offsetof(ZelXmppAdvancedSearchQueryContentBody, allocator) == sizeof(ZelSharedPtr) &&
                  sizeof(ZelXmppAdvancedSearchQueryContentBody) ==
                      sizeof(ZelSharedPtr) + sizeof(ZelAllocator*),
              "query content body: choice handle, allocator, no presence word");
// Only the order of value is fixed, not its exact offset, since alignment may leave a gap after
// the 4-byte kind. The size check makes the allocator the last member.
static_assert(std::is_same_v<decltype(ZelXmppAdvancedSearchChoiceBody::kind), int32_t> &&
                  offsetof(ZelXmppAdvancedSearchChoiceBody, kind) == 0 &&
                  offsetof(ZelXmppAdvancedSearchChoiceBody, value) <
                      offsetof(ZelXmppAdvancedSearchChoiceBody, allocator) &&
                  sizeof(ZelXmppAdvancedSearchChoiceBody) ==
                      offsetof(ZelXmppAdvancedSearchChoiceBody, allocator) + sizeof(ZelAllocator*),
              "choice body: kind, value, allocator");

/* A find holds its choice as a part of its own: {choice part {kind, value, allocator}, allocator}. */
static_assert(std::is_same_v<decltype(ZelXmppAdvancedSearchFindTypeBody::content), ZelSharedPtr> &&
                  offsetof(ZelXmppAdvancedSearchFindTypeBody, content) == 0 &&
                  offsetof(ZelXmppAdvancedSearchFindTypeBody, allocator) == sizeof(ZelSharedPtr) &&
                  sizeof(ZelXmppAdvancedSearchFindTypeBody) == sizeof(ZelSharedPtr) + sizeof(ZelAllocator*),
              "find body: choice handle, allocator");
// field and or_ must start at the same offset, because the alternatives share one storage area.
// Which of them may be read therefore depends on kind.
static_assert(std::is_same_v<decltype(ZelXmppAdvancedSearchFindTypeContentBody::kind), int32_t> &&
                  offsetof(ZelXmppAdvancedSearchFindTypeContentBody, kind) == 0 &&
                  offsetof(ZelXmppAdvancedSearchFindTypeContentBody, value.field) ==
                      offsetof(ZelXmppAdvancedSearchFindTypeContentBody, value.or_) &&
                  offsetof(ZelXmppAdvancedSearchFindTypeContentBody, value) <
                      offsetof(ZelXmppAdvancedSearchFindTypeContentBody, allocator) &&
                  sizeof(ZelXmppAdvancedSearchFindTypeContentBody) ==
                      offsetof(ZelXmppAdvancedSearchFindTypeContentBody, allocator) + sizeof(ZelAllocator*),
              "find choice body: kind, value, allocator");

/* The choice handle that a find holds, read through the body. */
const ZelXmppAdvancedSearchFindTypeContentBody* HeldFindChoice_(const ZelSharedPtr* find)
{
    // Gives NULL both for a find without a body and for a body whose content handle is empty, so
    // callers assert the result before they read kind or value.
    const auto* body = static_cast<const ZelXmppAdvancedSearchFindTypeBody*>(find->object);
    return body != NULL ? static_cast<const ZelXmppAdvancedSearchFindTypeContentBody*>(body->content.object)
                        : NULL;
}

/* The choice handle that a query's content part holds, read through the bodies. */
const ZelSharedPtr* HeldChoice_(const ZelSharedPtr* query)
{
    // Two levels are followed, query body and then content body, and either object may be missing.
    const auto* body = static_cast<const ZelXmppAdvancedSearchQueryBody*>(query->object);
    if (body == NULL || body->content.object == NULL)
        return NULL;
    // Returns the address of the stored handle and not a copy, so a test can compare it with the
    // pointer a getter returns. It is valid only while the query keeps this content body.
    return &static_cast<const ZelXmppAdvancedSearchQueryContentBody*>(body->content.object)->choice;
}

std::string Written_(const ZelSharedPtr* query)
{
    // The lambda captures the query by reference, which is enough because it is used before this
    // call returns.
    return TestWritten([&](ZelString* out) { return ZelXmppAdvancedSearchQueryElementSerialize(query, 0, out); });
}

class ZelSchemaXmppAdvancedSearchTest : public ::testing::Test
{
protected:
    // Runs before each test; if it fails, gtest skips the body and reports the failure here.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

/* Each document parses and writes the expected canonical form (defaults of parsed elements
   included), which validates and writes back the same; NULL: refused. */
TEST_F(ZelSchemaXmppAdvancedSearchTest, DocumentsRoundTripInCanonicalForm)
{
    const struct
    {
        // Children may come in another order than they are written: the result row gives its
        // record before reported, and the search row gives return before find.
        const char* in;
        // Holds the full text with the parse defaults spelled out, such as count="1", compare="SE"
        // and offset="0", in the order the writer uses.
        const char* out;
    } cases[] = {
        {Q_ "<getfields searchtype=\"room\"></getfields></query>", Q_ "<getfields searchtype=\"room\"></getfields></query>"},
        /* Records nest; a parsed recordfield without count reads count 1. */
        {Q_ "<result count=\"2\"><record><recordfield name=\"a\"><value>1</value><value>2</value></recordfield>"
            "<recordfield name=\"r\" count=\"3\"><record><recordfield name=\"b\"></recordfield></record></recordfield></record>"
            "<reported><fielddescription name=\"a\" desc=\"d\" type=\"simple\"></fielddescription></reported></result></query>",
         Q_ "<result count=\"2\"><reported><fielddescription name=\"a\" desc=\"d\" type=\"simple\" isBool=\"false\" multivalue=\"false\">"
            "</fielddescription></reported><record><recordfield name=\"a\" count=\"1\"><value>1</value><value>2</value></recordfield>"
            "<recordfield name=\"r\" count=\"3\"><record><recordfield name=\"b\" count=\"1\"></recordfield></record></recordfield>"
            "</record></result></query>"},
        /* A form always carries all three lists. */
        {Q_ "<form><orderbyfields><fielddescription name=\"o\" desc=\"\" type=\"records\" isBool=\"true\">"
            "<fielddescription name=\"m\" desc=\"\" type=\"simple\"/></fielddescription></orderbyfields>"
            "<searchfields><queryfield name=\"jid\" desc=\"J\"><options>x</options></queryfield></searchfields>"
            "<returnfields><fielddescription name=\"r\" desc=\"\" type=\"simple\"/></returnfields></form></query>",
         Q_ "<form><searchfields><queryfield name=\"jid\" desc=\"J\" type=\"string\"><options>x</options></queryfield></searchfields>"
            "<returnfields><fielddescription name=\"r\" desc=\"\" type=\"simple\" isBool=\"false\" multivalue=\"false\"></fielddescription>"
            "</returnfields><orderbyfields><fielddescription name=\"o\" desc=\"\" type=\"records\" isBool=\"true\" multivalue=\"false\">"
            "<fielddescription name=\"m\" desc=\"\" type=\"simple\" isBool=\"false\" multivalue=\"false\"></fielddescription>"
            "</fielddescription></orderbyfields></form></query>"},
        /* and inside or inside and, members in order; compare "SE", offset 0 and ascending preset on parse. */
        {Q_ "<search searchtype=\"user\"><return offset=\"0\" max=\"0\"><orderby><orderbyfield name=\"a\"><orderbyfield name=\"b\">"
            "<orderbyfield name=\"c\"/></orderbyfield></orderbyfield></orderby><returnfield name=\"f\" max=\"5\"/></return>"
            "<find><and><field name=\"a\" value=\"1\"/><or><field name=\"b\" value=\"2\" compare=\"NE\"/><and>"
            "<field name=\"c\" value=\"3\"/><field name=\"d\" value=\"4\"/></and></or></and></find></search></query>",
         Q_ "<search searchtype=\"user\"><find><and><field name=\"a\" value=\"1\" compare=\"SE\"></field><or>"
            "<field name=\"b\" value=\"2\" compare=\"NE\"></field><and><field name=\"c\" value=\"3\" compare=\"SE\"></field>"
            "<field name=\"d\" value=\"4\" compare=\"SE\"></field></and></or></and></find><return offset=\"0\" max=\"0\">"
            "<returnfield name=\"f\" offset=\"0\" max=\"5\"></returnfield><orderby direction=\"ascending\"><orderbyfield name=\"a\">"
            "<orderbyfield name=\"b\"><orderbyfield name=\"c\"></orderbyfield></orderbyfield></orderbyfield></orderby></return>"
            "</search></query>"},
        {Q_ "<form><searchfields><queryfield name=\"a\" desc=\"\"/></searchfields><returnfields>"
            "<fielddescription name=\"r\" desc=\"\" type=\"simple\"/></returnfields></form></query>", NULL},
        {Q_ "<search searchtype=\"user\"><find><field name=\"a\" value=\"1\"/></find></search></query>", NULL},
    };
    for (const auto& c : cases)
    {
        // Adds the input document to any failure message of this round, as the checks below are
        // the same for each row.
        SCOPED_TRACE(c.in);
        ZelSharedPtr* query = ZelXmppAdvancedSearchQueryElementParseCStr(c.in, 0, ZelAllocatorGetDefault());
        // The two refused rows each lack one required child: the form has no orderbyfields, and
        // the search has no return.
        if (c.out == NULL)
        {
            // EXPECT and not ASSERT, so that a query which was parsed against expectation is still
            // deleted and the remaining rows still run.
            EXPECT_EQ(nullptr, query);
            if (query != NULL)
                ZelXmppAdvancedSearchQueryElementDelete(query);
            continue;
        }
        ASSERT_NE(nullptr, query);
        const std::string written = Written_(query);
        EXPECT_EQ(c.out, written);
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppAdvancedSearch.xsd");
        // The written text already names its defaults, so a second pass has nothing left to add
        // and must give back exactly the same text.
        ZelSharedPtr* again = ZelXmppAdvancedSearchQueryElementParseCStr(written.c_str(), 0, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, again);
        EXPECT_EQ(written, Written_(again));
        ZelXmppAdvancedSearchQueryElementDelete(again);
        ZelXmppAdvancedSearchQueryElementDelete(query);
    }
}

/* Parsed or built around a choice of each kind, the query holds the choice in its content part; the choice
   built by its constructor is held as it is, and writes the document it was read from. */
TEST_F(ZelSchemaXmppAdvancedSearchTest, QueryHoldsItsChoiceInAContentPart)
{
    // These two pointer types let a single loop cover all four kinds. A getter or constructor put
    // in the table must have exactly this signature.
    typedef const ZelSharedPtr* (*Get)(const ZelSharedPtr*);
    typedef ZelSharedPtr* (*Construct)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);
    const struct
    {
        // The choice kinds run from 1 to 4: getfields, form, search, result. Kind 0, nothing
        // chosen, is checked after the loop.
        int32_t kind;
        const char* doc;
        Get get;
        Construct construct;
    } cases[] = {
        {1, Q_ "<getfields searchtype=\"message\"></getfields></query>",
         ZelXmppAdvancedSearchChoiceGetGetfields, ZelXmppAdvancedSearchChoiceConstructGetFields},
        {2,
         Q_ "<form><searchfields><queryfield name=\"a\" desc=\"\"/></searchfields><returnfields>"
            "<fielddescription name=\"r\" desc=\"\" type=\"simple\"/></returnfields><orderbyfields>"
            "<fielddescription name=\"o\" desc=\"\" type=\"simple\"/></orderbyfields></form></query>",
         ZelXmppAdvancedSearchChoiceGetForm, ZelXmppAdvancedSearchChoiceConstructForm},
        {3,
         Q_ "<search searchtype=\"room\"><find><field name=\"a\" value=\"1\"/></find>"
            "<return offset=\"0\" max=\"9\"/></search></query>",
         ZelXmppAdvancedSearchChoiceGetSearch, ZelXmppAdvancedSearchChoiceConstructSearch},
        {4, Q_ "<result count=\"0\"></result></query>", ZelXmppAdvancedSearchChoiceGetResult,
         ZelXmppAdvancedSearchChoiceConstructResult},
    };
    // Both the parsed and the built objects of this test take their memory from this local
    // allocator, so all of them have to be released before it goes out of scope.
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.doc);
        ZelSharedPtr* parsed = ZelXmppAdvancedSearchQueryElementParseCStr(c.doc, 0, a);
        ASSERT_NE(nullptr, parsed);
        const ZelSharedPtr* choice = ZelXmppAdvancedSearchQueryGetChoice(parsed);
        ASSERT_NE(nullptr, choice);
        // Compares addresses and not contents: the getter must return the very handle inside the
        // content part.
        EXPECT_EQ(HeldChoice_(parsed), choice);
        EXPECT_EQ(c.kind, ZelXmppAdvancedSearchChoiceGetKind(choice));
        EXPECT_EQ(c.kind, static_cast<const ZelXmppAdvancedSearchChoiceBody*>(choice->object)->kind);
        // Points into the parsed tree. That tree is therefore deleted last in the round, after the
        // final use of child.
        const ZelSharedPtr* child = c.get(choice);
        ASSERT_NE(nullptr, child);
        // Taken from the parsed query before anything is built, as the reference for the text of
        // the built one.
        const std::string written = Written_(parsed);

        ZelSharedPtr built, query;
        // The new choice is made around the parsed child, so defaults that the parser preset come
        // along. The search row, given without compare, is written with compare="SE" from both
        // queries.
        ASSERT_NE(nullptr, c.construct(&built, child, a));
        EXPECT_EQ(c.kind, ZelXmppAdvancedSearchChoiceGetKind(&built));
        ASSERT_NE(nullptr, ZelXmppAdvancedSearchQueryConstruct(&query, &built, a));
        ASSERT_NE(nullptr, HeldChoice_(&query));
        // Equal object pointers prove that the query shares the body of the choice and did not
        // make a deep copy of it.
        EXPECT_EQ(built.object, HeldChoice_(&query)->object);
        // The same holds one level down: the child reached through the built query is still the
        // parsed one.
        EXPECT_EQ(child->object, c.get(HeldChoice_(&query))->object);
        EXPECT_EQ(written, Written_(&query));
        ExpectValidXml(written, QUILO_SCHEMA_DIR "/XmppAdvancedSearch.xsd");
        // The query goes before the choice it was built from. Each of the two handles needs its
        // own destruct, although they share a body.
        ZelSharedPtrDestruct(&query);
        ZelSharedPtrDestruct(&built);
        ZelXmppAdvancedSearchQueryElementDelete(parsed);
    }

    /* Nothing chosen: an empty query. */
    ZelSharedPtr empty;
    // Even a default query has its content part and a choice handle in it; what marks it as empty
    // is kind 0, not a missing object.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelXmppAdvancedSearchQueryConstructDefault(&empty, a));
    ASSERT_NE(nullptr, HeldChoice_(&empty));
    EXPECT_EQ(0, ZelXmppAdvancedSearchChoiceGetKind(HeldChoice_(&empty)));
    EXPECT_EQ(Q_ "</query>", Written_(&empty));
    ZelSharedPtrDestruct(&empty);
}

/* A filter built in code, set on the find or given to it as a built choice part, is written as the search
   request always was; read back, the find holds the same choice in its part. */
TEST_F(ZelSchemaXmppAdvancedSearchTest, BuiltFindHoldsItsChoiceInAPart)
{
    const std::string expected =
        Q_ "<search searchtype=\"room\"><find><or><field name=\"a\" value=\"1\"></field><and>"
           "<field name=\"b\" value=\"2\" compare=\"NE\"></field><field name=\"c\" "
           "value=\"3\"></field></and></or>"
           "</find><return offset=\"0\" max=\"0\"></return></search></query>";
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    // The filter to build is a=1 or (b=2 and c=3). The fields come first, then the inner group,
    // then the outer one.
    ZelSharedPtr fa, fb, fc;
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFieldTypeConstructCStr(&fa, "a", "1", a));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFieldTypeConstructCStr(&fb, "b", "2", a));
    // Compare code 3 is written as "NE". The fields a and c get no compare, and the expected text
    // shows none for them.
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFieldTypeSetCompare(&fb, 3));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFieldTypeConstructCStr(&fc, "c", "3", a));
    // The trailing underscores are needed because "and" and "or" are operator tokens in C++ and
    // cannot be names.
    ZelSharedPtr andChoices[2], and_, orChoices[2], or_;
    // A group does not hold fields directly. Each member is first wrapped in a choice of that
    // group's own type, so the And and Or groups use different constructors.
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchAndChoiceConstructField(&andChoices[0], &fb, a));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchAndChoiceConstructField(&andChoices[1], &fc, a));
    ZelVector<ZelSharedPtr> members;
    ZelVectorConstructDefault(&members, a);
    ASSERT_TRUE(ZelVectorPushBack(&members, &andChoices[0]) && ZelVectorPushBack(&members, &andChoices[1]));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchAndTypeConstruct(&and_, a));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchAndTypeSetChoices(&and_, &members));
    // The vector is reused for the outer group. Clearing it leaves and_ intact, as the expected
    // text still contains both b and c; without the clear, the outer list would start with the
    // inner members.
    ZelVectorClear(&members);
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchOrChoiceConstructField(&orChoices[0], &fa, a));
    // The finished inner group becomes the second member of the outer one, which gives the nesting
    // of the expected text.
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchOrChoiceConstructAnd(&orChoices[1], &and_, a));
    ASSERT_TRUE(ZelVectorPushBack(&members, &orChoices[0]) && ZelVectorPushBack(&members, &orChoices[1]));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchOrTypeConstruct(&or_, a));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchOrTypeSetChoices(&or_, &members));
    ZelVectorDestruct(&members);

    ZelSharedPtr set, part, given;
    // A new find already has its choice part, with kind 0, before any setter is called.
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFindTypeConstruct(&set, a));
    ASSERT_NE(nullptr, HeldFindChoice_(&set));
    EXPECT_EQ(0, HeldFindChoice_(&set)->kind);
    // Chosen first only to be replaced: the next call must switch the same find from field to or,
    // leaving nothing of the field to be read.
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFindTypeSetField(&set, &fa));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFindTypeSetOr(&set, &or_));
    // The second way to the same result: the choice part is built on its own and then handed to
    // the find as a whole.
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFindTypeContentConstructOr(&part, &or_, a));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFindTypeConstruct(&given, a));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFindTypeSetContent(&given, &part));
    // The find must hold the part itself, not a new part with equal content.
    EXPECT_EQ(part.object, HeldFindChoice_(&given));

    // From here on both finds have to behave alike, whichever way their choice was made.
    for (ZelSharedPtr* find : {&set, &given})
    {
        ASSERT_NE(nullptr, HeldFindChoice_(find));
        // In a find, 3 stands for or. This numbering is separate from that of the query's choice,
        // where 3 is a search.
        EXPECT_EQ(3, HeldFindChoice_(find)->kind);
        // Reading value.or_ is valid only since kind has just been checked, as the alternatives
        // share their storage.
        EXPECT_EQ(or_.object, HeldFindChoice_(find)->value.or_.object);
        EXPECT_EQ(or_.object, ZelXmppAdvancedSearchFindTypeGetOr(find)->object);
        // The getter goes by kind and returns NULL for an alternative that is not chosen, even
        // though the storage is occupied by or_.
        EXPECT_EQ(nullptr, ZelXmppAdvancedSearchFindTypeGetField(find));

        ZelSharedPtr ret, search, choice, query;
        // The two zeros appear in the text as offset="0" and max="0".
        ASSERT_NE(nullptr, ZelXmppAdvancedSearchReturnTypeConstruct(&ret, 0, 0, a));
        // The 1 is the search type that is written as "room".
        ASSERT_NE(nullptr, ZelXmppAdvancedSearchSearchTypeConstruct(&search, find, &ret, 1, a));
        ASSERT_NE(nullptr, ZelXmppAdvancedSearchChoiceConstructSearch(&choice, &search, a));
        ASSERT_NE(nullptr, ZelXmppAdvancedSearchQueryConstruct(&query, &choice, a));
        EXPECT_EQ(expected, Written_(&query));

        // Parsing presets compare on fields a and c, so writing this tree again would not give the
        // expected text. Only the held choice is checked here.
        ZelSharedPtr* parsed = ZelXmppAdvancedSearchQueryElementParseCStr(expected.c_str(), 0, a);
        ASSERT_NE(nullptr, parsed);
        // Each getter returns a pointer into the tree of the one inside it, so read must not be
        // used after parsed is deleted.
        const ZelSharedPtr* read = ZelXmppAdvancedSearchSearchTypeGetFind(
            ZelXmppAdvancedSearchChoiceGetSearch(ZelXmppAdvancedSearchQueryGetChoice(parsed)));
        ASSERT_NE(nullptr, read);
        ASSERT_NE(nullptr, HeldFindChoice_(read));
        EXPECT_EQ(3, HeldFindChoice_(read)->kind);
        EXPECT_EQ(HeldFindChoice_(read)->value.or_.object, ZelXmppAdvancedSearchFindTypeGetOr(read)->object);
        ZelXmppAdvancedSearchQueryElementDelete(parsed);
        // These four are constructed anew in each round, so they are released in each round too,
        // from the outermost container inwards.
        for (ZelSharedPtr* h : {&query, &choice, &search, &ret})
            ZelSharedPtrDestruct(h);
    }
    // The handles shared by both rounds are released once, after the loop, again with containers
    // before their members.
    for (ZelSharedPtr* h : {&given, &part, &set, &or_, &orChoices[1], &orChoices[0], &and_, &andChoices[1],
                            &andChoices[0], &fc, &fb, &fa})
        ZelSharedPtrDestruct(h);
}

/* Values built in code carry no default; an unknown search type never reads as "user". */
TEST_F(ZelSchemaXmppAdvancedSearchTest, BuiltValuesHaveNoDefaultsAndUnknownTextsStayUnknown)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr recordfield, field;
    // Built without a count. A parsed recordfield would have been written with count="1", so the
    // expected text shows that this default belongs to the parser.
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchRecordFieldTypeConstructCStr(&recordfield, "n", a));
    // The element name and namespace come from the caller here, and the fragment carries its own
    // xmlns because no query surrounds it.
    EXPECT_EQ("<recordfield xmlns=\"" NS_ "\" name=\"n\"></recordfield>",
              TestWritten([&](ZelString* out) { return ZelXmppAdvancedSearchRecordFieldTypeSerializeNs(&recordfield, "recordfield", "", NS_, 0, out); }));
    ASSERT_NE(nullptr, ZelXmppAdvancedSearchFieldTypeConstructCStr(&field, "a", "1", a));
    EXPECT_EQ("<field xmlns=\"" NS_ "\" name=\"a\" value=\"1\"></field>",
              TestWritten([&](ZelString* out) { return ZelXmppAdvancedSearchFieldTypeSerializeNs(&field, "field", "", NS_, 0, out); }));
    ZelSharedPtrDestruct(&recordfield);
    ZelSharedPtrDestruct(&field);

    // One document has a known word in the wrong case, the other no searchtype at all. Both must
    // parse, and both must read as unknown.
    for (const char* doc : {Q_ "<getfields searchtype=\"Room\"></getfields></query>", Q_ "<getfields></getfields></query>"})
    {
        ZelSharedPtr* query = ZelXmppAdvancedSearchQueryElementParseCStr(doc, 0, a);
        ASSERT_NE(nullptr, query) << doc;
        const ZelSharedPtr* choice = ZelXmppAdvancedSearchQueryGetChoice(query);
        ASSERT_NE(nullptr, choice) << doc;
        const ZelSharedPtr* getfields = ZelXmppAdvancedSearchChoiceGetGetfields(choice);
        ASSERT_NE(nullptr, getfields) << doc;
        // The getter still returns a pointer for a missing attribute; it is the value behind it
        // that says unknown.
        EXPECT_EQ(ZEL_XSD_ENUM_UNKNOWN, *ZelXmppAdvancedSearchGetFieldsTypeGetSearchtype(getfields)) << doc;
        // Searches for the quoted word only, so the check does not depend on what is written in
        // place of the unknown type.
        EXPECT_EQ(std::string::npos, Written_(query).find("\"user\"")) << doc;
        ZelXmppAdvancedSearchQueryElementDelete(query);
    }
}
} // namespace QUILO_UNITY_ID
} // namespace
