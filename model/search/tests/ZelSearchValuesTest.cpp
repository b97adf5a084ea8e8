/*
 * Checks the search value types against the schema binding, first at compile time by comparing the
 * size and member offsets of paired bodies, then at run time. Builder functions make five trees
 * (find, record, return field, order-by and description), each with the XML text it must produce.
 * To get that text, a value is deep-copied into its binding counterpart and written by the
 * binding's writer, so a text comparison also exercises the shared layout. On top of this the
 * tests cover copy-on-write, deep copies, choices, allocators, vectors and failing allocations,
 * mostly by comparing body addresses and use counts.
 */
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "model/search/ZelSearchValuesRoutines.h"
#include "model/search/tests/ZelSearchTestSupport.h"
#include "model/tests/ZelModelTestSupport.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "tests/support/SchemaTestSupport.h"
#include "xml/ZelXmlModule.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

/* The search management hands search bodies to the binding and back: both must have one layout. */
#define ZEL_SAME_SIZE_(S, B) static_assert(sizeof(S##Body) == sizeof(B##Body), #S " and " #B " differ in size")
// Equal sizes would not reveal two members that changed places, so offsets are compared by name as
// well. The member may be a nested path such as value.simple, which offsetof accepts. A mismatch
// stops the build.
#define ZEL_SAME_AT_(S, B, m) static_assert(offsetof(S##Body, m) == offsetof(B##Body, m), #S "." #m " moved")
// For bodies made of a content part and an attribute part. The last assertion has no semicolon
// because the line that uses the macro supplies it.
#define ZEL_TYPE_PAIR_(S, B)                                                                                           \
    ZEL_SAME_SIZE_(S, B);                                                                                              \
    ZEL_SAME_AT_(S, B, content);                                                                                       \
    ZEL_SAME_AT_(S, B, attrs);                                                                                         \
    ZEL_SAME_AT_(S, B, allocator)
// For bodies that hold one of several alternatives: the kind code says which one, and value is
// where it is stored.
#define ZEL_CHOICE_PAIR_(S, B)                                                                                         \
    ZEL_SAME_SIZE_(S, B);                                                                                              \
    ZEL_SAME_AT_(S, B, kind);                                                                                          \
    ZEL_SAME_AT_(S, B, value);                                                                                         \
    ZEL_SAME_AT_(S, B, allocator)

ZEL_TYPE_PAIR_(ZelSearchFieldDescription, ZelXmppAdvancedSearchFieldDescriptionType);
ZEL_SAME_SIZE_(ZelSearchFieldDescriptionAttrs, ZelXmppAdvancedSearchFieldDescriptionTypeAttrs);
ZEL_SAME_AT_(ZelSearchFieldDescriptionAttrs, ZelXmppAdvancedSearchFieldDescriptionTypeAttrs, name);
ZEL_SAME_AT_(ZelSearchFieldDescriptionAttrs, ZelXmppAdvancedSearchFieldDescriptionTypeAttrs, desc);
ZEL_SAME_AT_(ZelSearchFieldDescriptionAttrs, ZelXmppAdvancedSearchFieldDescriptionTypeAttrs, type);
ZEL_SAME_AT_(ZelSearchFieldDescriptionAttrs, ZelXmppAdvancedSearchFieldDescriptionTypeAttrs, isBool);
ZEL_SAME_AT_(ZelSearchFieldDescriptionAttrs, ZelXmppAdvancedSearchFieldDescriptionTypeAttrs, multivalue);
ZEL_SAME_AT_(ZelSearchFieldDescriptionAttrs, ZelXmppAdvancedSearchFieldDescriptionTypeAttrs, allocator);
ZEL_SAME_AT_(ZelSearchFieldDescriptionAttrs, ZelXmppAdvancedSearchFieldDescriptionTypeAttrs, presence);
ZEL_SAME_SIZE_(ZelSearchFieldDescriptionContent, ZelXmppAdvancedSearchFieldDescriptionTypeContent);
ZEL_SAME_AT_(ZelSearchFieldDescriptionContent, ZelXmppAdvancedSearchFieldDescriptionTypeContent, children);
ZEL_SAME_AT_(ZelSearchFieldDescriptionContent, ZelXmppAdvancedSearchFieldDescriptionTypeContent, allocator);
ZEL_SAME_AT_(ZelSearchFieldDescriptionContent, ZelXmppAdvancedSearchFieldDescriptionTypeContent, presence);

// A record has content but no attributes, so the type-pair macro does not fit and its members are
// listed by hand. The record field below differs again: it has attributes and a value in place of
// content.
ZEL_SAME_SIZE_(ZelSearchRecord, ZelXmppAdvancedSearchRecordType);
ZEL_SAME_AT_(ZelSearchRecord, ZelXmppAdvancedSearchRecordType, content);
ZEL_SAME_AT_(ZelSearchRecord, ZelXmppAdvancedSearchRecordType, allocator);
ZEL_SAME_SIZE_(ZelSearchRecordContent, ZelXmppAdvancedSearchRecordTypeContent);
ZEL_SAME_AT_(ZelSearchRecordContent, ZelXmppAdvancedSearchRecordTypeContent, fields);
ZEL_SAME_AT_(ZelSearchRecordContent, ZelXmppAdvancedSearchRecordTypeContent, allocator);
ZEL_SAME_SIZE_(ZelSearchRecordField, ZelXmppAdvancedSearchRecordFieldType);
ZEL_SAME_AT_(ZelSearchRecordField, ZelXmppAdvancedSearchRecordFieldType, value);
ZEL_SAME_AT_(ZelSearchRecordField, ZelXmppAdvancedSearchRecordFieldType, attrs);
ZEL_SAME_AT_(ZelSearchRecordField, ZelXmppAdvancedSearchRecordFieldType, allocator);
ZEL_SAME_AT_(ZelSearchRecordField, ZelXmppAdvancedSearchRecordFieldType, presence);
ZEL_SAME_SIZE_(ZelSearchRecordFieldAttrs, ZelXmppAdvancedSearchRecordFieldTypeAttrs);
ZEL_SAME_AT_(ZelSearchRecordFieldAttrs, ZelXmppAdvancedSearchRecordFieldTypeAttrs, name);
ZEL_SAME_AT_(ZelSearchRecordFieldAttrs, ZelXmppAdvancedSearchRecordFieldTypeAttrs, count);
ZEL_SAME_AT_(ZelSearchRecordFieldAttrs, ZelXmppAdvancedSearchRecordFieldTypeAttrs, allocator);
ZEL_SAME_AT_(ZelSearchRecordFieldAttrs, ZelXmppAdvancedSearchRecordFieldTypeAttrs, presence);
ZEL_CHOICE_PAIR_(ZelSearchRecordFieldChoice, ZelXmppAdvancedSearchRecordFieldChoice);
// The pair macro checks where value starts; these two lines also pin each alternative inside it,
// so both sides find the texts or the records at the same place.
ZEL_SAME_AT_(ZelSearchRecordFieldChoice, ZelXmppAdvancedSearchRecordFieldChoice, value.simple);
ZEL_SAME_AT_(ZelSearchRecordFieldChoice, ZelXmppAdvancedSearchRecordFieldChoice, value.records);

/* The tree is the find element's choice part, not the element. */
ZEL_CHOICE_PAIR_(ZelSearchFind, ZelXmppAdvancedSearchFindTypeContent);
ZEL_SAME_SIZE_(ZelSearchField, ZelXmppAdvancedSearchFieldType);
ZEL_SAME_AT_(ZelSearchField, ZelXmppAdvancedSearchFieldType, attrs);
ZEL_SAME_AT_(ZelSearchField, ZelXmppAdvancedSearchFieldType, allocator);
ZEL_SAME_SIZE_(ZelSearchFieldAttrs, ZelXmppAdvancedSearchFieldTypeAttrs);
ZEL_SAME_AT_(ZelSearchFieldAttrs, ZelXmppAdvancedSearchFieldTypeAttrs, name);
ZEL_SAME_AT_(ZelSearchFieldAttrs, ZelXmppAdvancedSearchFieldTypeAttrs, value);
ZEL_SAME_AT_(ZelSearchFieldAttrs, ZelXmppAdvancedSearchFieldTypeAttrs, compare);
ZEL_SAME_AT_(ZelSearchFieldAttrs, ZelXmppAdvancedSearchFieldTypeAttrs, allocator);
ZEL_SAME_AT_(ZelSearchFieldAttrs, ZelXmppAdvancedSearchFieldTypeAttrs, presence);
// The two groups have the same shape, a vector of choices and an allocator. A later test relies on
// that when it reads an and group through the or body.
ZEL_SAME_SIZE_(ZelSearchAnd, ZelXmppAdvancedSearchAndType);
ZEL_SAME_AT_(ZelSearchAnd, ZelXmppAdvancedSearchAndType, choices);
ZEL_SAME_AT_(ZelSearchAnd, ZelXmppAdvancedSearchAndType, allocator);
ZEL_CHOICE_PAIR_(ZelSearchAndChoice, ZelXmppAdvancedSearchAndChoice);
ZEL_SAME_SIZE_(ZelSearchOr, ZelXmppAdvancedSearchOrType);
ZEL_SAME_AT_(ZelSearchOr, ZelXmppAdvancedSearchOrType, choices);
ZEL_SAME_AT_(ZelSearchOr, ZelXmppAdvancedSearchOrType, allocator);
ZEL_CHOICE_PAIR_(ZelSearchOrChoice, ZelXmppAdvancedSearchOrChoice);

ZEL_TYPE_PAIR_(ZelSearchReturnField, ZelXmppAdvancedSearchReturnFieldType);
ZEL_SAME_SIZE_(ZelSearchReturnFieldAttrs, ZelXmppAdvancedSearchReturnFieldTypeAttrs);
ZEL_SAME_AT_(ZelSearchReturnFieldAttrs, ZelXmppAdvancedSearchReturnFieldTypeAttrs, name);
ZEL_SAME_AT_(ZelSearchReturnFieldAttrs, ZelXmppAdvancedSearchReturnFieldTypeAttrs, offset);
ZEL_SAME_AT_(ZelSearchReturnFieldAttrs, ZelXmppAdvancedSearchReturnFieldTypeAttrs, max);
ZEL_SAME_AT_(ZelSearchReturnFieldAttrs, ZelXmppAdvancedSearchReturnFieldTypeAttrs, allocator);
ZEL_SAME_AT_(ZelSearchReturnFieldAttrs, ZelXmppAdvancedSearchReturnFieldTypeAttrs, presence);
ZEL_SAME_SIZE_(ZelSearchReturnFieldContent, ZelXmppAdvancedSearchReturnFieldTypeContent);
ZEL_SAME_AT_(ZelSearchReturnFieldContent, ZelXmppAdvancedSearchReturnFieldTypeContent, children);
ZEL_SAME_AT_(ZelSearchReturnFieldContent, ZelXmppAdvancedSearchReturnFieldTypeContent, allocator);
ZEL_SAME_AT_(ZelSearchReturnFieldContent, ZelXmppAdvancedSearchReturnFieldTypeContent, presence);

ZEL_TYPE_PAIR_(ZelSearchOrderby, ZelXmppAdvancedSearchOrderbyType);
ZEL_SAME_SIZE_(ZelSearchOrderbyAttrs, ZelXmppAdvancedSearchOrderbyTypeAttrs);
ZEL_SAME_AT_(ZelSearchOrderbyAttrs, ZelXmppAdvancedSearchOrderbyTypeAttrs, direction);
ZEL_SAME_AT_(ZelSearchOrderbyAttrs, ZelXmppAdvancedSearchOrderbyTypeAttrs, allocator);
ZEL_SAME_AT_(ZelSearchOrderbyAttrs, ZelXmppAdvancedSearchOrderbyTypeAttrs, presence);
ZEL_SAME_SIZE_(ZelSearchOrderbyContent, ZelXmppAdvancedSearchOrderbyTypeContent);
ZEL_SAME_AT_(ZelSearchOrderbyContent, ZelXmppAdvancedSearchOrderbyTypeContent, field);
ZEL_SAME_AT_(ZelSearchOrderbyContent, ZelXmppAdvancedSearchOrderbyTypeContent, allocator);
ZEL_TYPE_PAIR_(ZelSearchOrderbyField, ZelXmppAdvancedSearchOrderbyFieldType);
ZEL_SAME_SIZE_(ZelSearchOrderbyFieldAttrs, ZelXmppAdvancedSearchOrderbyFieldTypeAttrs);
ZEL_SAME_AT_(ZelSearchOrderbyFieldAttrs, ZelXmppAdvancedSearchOrderbyFieldTypeAttrs, name);
ZEL_SAME_AT_(ZelSearchOrderbyFieldAttrs, ZelXmppAdvancedSearchOrderbyFieldTypeAttrs, allocator);
// The nested field handle sits in the content part, which is how an order-by field links to the
// next one in the chain. The presence member belongs to the optional link, and so it has to match
// too.
ZEL_SAME_SIZE_(ZelSearchOrderbyFieldContent, ZelXmppAdvancedSearchOrderbyFieldTypeContent);
ZEL_SAME_AT_(ZelSearchOrderbyFieldContent, ZelXmppAdvancedSearchOrderbyFieldTypeContent, field);
ZEL_SAME_AT_(ZelSearchOrderbyFieldContent, ZelXmppAdvancedSearchOrderbyFieldTypeContent, allocator);
ZEL_SAME_AT_(ZelSearchOrderbyFieldContent, ZelXmppAdvancedSearchOrderbyFieldTypeContent, presence);

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelTestHeld Held;
typedef ZelTestHandles Handles;

// A macro and not a constant, because Query_ joins it to the string literals on either side of it
// at compile time.
#define NS_ ZEL_XMPP_ADVANCED_SEARCH_NS

/* Every body reachable from a handle, through the unit tables (only the chosen alternative of a choice). */
void Bodies_(const ZelXsdBindingUnit* unit, const ZelSharedPtr* h, std::vector<const void*>* out)
{
    // An empty handle adds nothing to the list, and this also ends the recursion at parts that
    // were never set.
    if (h->object == nullptr)
        return;
    out->push_back(h->object);
    for (uint32_t i = 0; i < unit->memberCount; ++i)
    {
        const ZelXsdBindingMember* m = &unit->members[i];
        // Other storage kinds lie inside the body that was just recorded and lead to no further
        // one. Members with the group role are skipped as well.
        if (m->storage != ZEL_XSD_STORE_HANDLE || m->role == ZEL_XSD_ROLE_GROUP)
            continue;
        // The kind code is read from the very start of the choice body, so this depends on kind
        // being its first member. Member i stands for code i + firstKind: with a firstKind of 1,
        // code 2 selects the member at index 1. The slots of other alternatives must not be read
        // as handles, since they do not hold the current value.
        if (unit->kind == ZEL_XSD_UNIT_CHOICE && *static_cast<const int32_t*>(h->object) != (int32_t)i + unit->firstKind)
            continue;
        const char* slot = static_cast<const char*>(h->object) + m->offset;
        if (!m->repeated)
        {
            Bodies_(m->unit, reinterpret_cast<const ZelSharedPtr*>(slot), out);
            continue;
        }
        // A repeated member stores a vector of handles in the slot instead of one handle, so each
        // element is followed in turn with the same unit.
        const ZelVector<ZelSharedPtr>* v = reinterpret_cast<const ZelVector<ZelSharedPtr>*>(slot);
        for (const ZelSharedPtr* p = v->begin; p != v->end; ++p)
            Bodies_(m->unit, p, out);
    }
}

/* The deep copy has as many bodies as its source and none of them. */
void ExpectSharesNothing_(const ZelXsdBindingUnit* unit, const ZelSharedPtr* source, const ZelSharedPtr* copy)
{
    // Both trees must be alive during the call, because a freed address could be reused and look
    // like sharing. The size check catches a copy that dropped a part, which the address check
    // alone would let through.
    std::vector<const void*> a, b;
    Bodies_(unit, source, &a);
    Bodies_(unit, copy, &b);
    EXPECT_EQ(a.size(), b.size());
    std::set<const void*> seen(a.begin(), a.end());
    for (const void* p : b)
        EXPECT_EQ(0u, seen.count(p)) << "a body is shared";
}

/* ---- fixtures built through the generated operations ---- */

void Field_(ZelSharedPtr* out, const char* name, const char* value, ZelAllocator* a)
{
    // A fatal assertion leaves just this helper. The calling builder goes on, and the out handle
    // may then be empty.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldConstructCStr(out, name, value, a));
}

/* find: or(field name=x, and(field type E CONVERSATION, field owner=y)) */
void Find_(ZelSharedPtr* find, ZelAllocator* a)
{
    // The tree is built from the leaves up. These handles give back their uses on return, so that
    // afterwards the tree is held through find alone.
    Held name, type, owner, andChoice1, andChoice2, group, orChoice1, orChoice2, either;
    Field_(&name, "name", "x", a);
    Field_(&type, "type", "CONVERSATION", a);
    const uint32_t equal = 0;
    // Code 0 is written as compare="E". The name and owner fields never get a comparison, so their
    // attribute is left out of the text; a set 0 and an unset member are different things.
    ASSERT_NE(nullptr, ZelSearchFieldSetCompare(&type, equal));
    Field_(&owner, "owner", "y", a);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchAndChoiceConstructField(&andChoice1, &type, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchAndChoiceConstructField(&andChoice2, &owner, a));
    Handles andChoices(a, {&andChoice1.h, &andChoice2.h});
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchAndConstructDefault(&group, a));
    // The and group is filled through its setter and the or group below through a constructor that
    // takes the choices, so the fixture passes through both ways of building a group.
    ASSERT_NE(nullptr, ZelSearchAndSetChoices(&group, &andChoices.v));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrChoiceConstructField(&orChoice1, &name, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrChoiceConstructAnd(&orChoice2, &group, a));
    Handles orChoices(a, {&orChoice1.h, &orChoice2.h});
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrConstructChoices(&either, &orChoices.v, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstructOr(find, &either, a));
}
const char* const kFindXml_ = "<find><or><field name=\"name\" value=\"x\"></field><and><field name=\"type\" "
                              "value=\"CONVERSATION\" compare=\"E\"></field><field name=\"owner\" value=\"y\"></field>"
                              "</and></or></find>";

void SimpleRecordField_(ZelSharedPtr* out, const char* name, std::initializer_list<const char*> values, ZelAllocator* a)
{
    Held choice;
    ZelVector<ZelString> texts;
    ZelVectorConstructDefault(&texts, a);
    for (const char* t : values)
        EXPECT_TRUE(ZelVectorAppendCStr(&texts, t, ZEL_FALSE));
    EXPECT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimple(&choice, &texts, a));
    // The choice has its own copy of the texts. The vector is released before the fatal assertions
    // that follow, because one of them could return early and leak it.
    ZelVectorDestruct(&texts);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldConstructDefault(out, a));
    ASSERT_NE(nullptr, ZelSearchRecordFieldSetNameCStr(out, name));
    ASSERT_NE(nullptr, ZelSearchRecordFieldSetValue(out, &choice));
}

void Record_(ZelSharedPtr* out, std::initializer_list<const ZelSharedPtr*> fields, ZelAllocator* a)
{
    Handles v(a, fields);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructDefault(out, a));
    // The record takes its own use of each field, so the temporary vector can release its handles
    // on return.
    ASSERT_NE(nullptr, ZelSearchRecordSetFields(out, &v.v));
}

/* record(owner count 2: record(jid: a@x, b@x), name: room, empty) — three levels of records. */
void RecordTree_(ZelSharedPtr* out, ZelAllocator* a)
{
    Held jid, inner, owner, choice, name, empty;
    SimpleRecordField_(&jid, "jid", {"a@x", "b@x"}, a);
    Record_(&inner, {&jid.h}, a);
    Handles records(a, {&inner.h});
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldChoiceConstructRecords(&choice, &records.v, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldConstructDefault(&owner, a));
    ASSERT_NE(nullptr, ZelSearchRecordFieldSetNameCStr(&owner, "owner"));
    const uint32_t two = 2;
    // The count is stored as given and not derived from the value: owner states 2 although it
    // holds a single record. A reader of this fixture should not expect the two to agree.
    ASSERT_NE(nullptr, ZelSearchRecordFieldSetCount(&owner, two));
    ASSERT_NE(nullptr, ZelSearchRecordFieldSetValue(&owner, &choice));
    SimpleRecordField_(&name, "name", {"room"}, a);
    // This field gets a name but neither a value nor a count, which covers the case where the
    // optional parts are missing and the element is written with nothing inside.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldConstructDefault(&empty, a));
    ASSERT_NE(nullptr, ZelSearchRecordFieldSetNameCStr(&empty, "empty"));
    Record_(out, {&owner.h, &name.h, &empty.h}, a);
}
const char* const kRecordXml_ = "<record><recordfield name=\"owner\" count=\"2\"><record><recordfield name=\"jid\">"
                                "<value>a@x</value><value>b@x</value></recordfield></record></recordfield>"
                                "<recordfield name=\"name\"><value>room</value></recordfield>"
                                "<recordfield name=\"empty\"></recordfield></record>";

void ReturnField_(ZelSharedPtr* out, const char* name, std::initializer_list<const ZelSharedPtr*> children,
                  ZelAllocator* a)
{
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchReturnFieldConstructDefault(out, a));
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetNameCStr(out, name));
    // Returning here leaves the children part unset. Setting an empty vector instead would mark it
    // as present, a difference that the text does not show but the presence bits do.
    if (children.size() == 0)
        return;
    Handles v(a, children);
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetChildren(out, &v.v));
}

/* owner max 10 > jid offset 0 > nick */
void ReturnTree_(ZelSharedPtr* out, ZelAllocator* a)
{
    Held nick, jid;
    ReturnField_(&nick, "nick", {}, a);
    ReturnField_(&jid, "jid", {&nick.h}, a);
    const uint32_t zero = 0, ten = 10;
    // The offset has to be set before owner takes the handle. Setters detach a shared body, so a
    // later change through jid would go to a new body and owner would keep the old one without an
    // offset.
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetOffset(&jid, zero));
    ReturnField_(out, "owner", {&jid.h}, a);
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetMax(out, ten));
}
const char* const kReturnXml_ = "<returnfield name=\"owner\" max=\"10\"><returnfield name=\"jid\" offset=\"0\">"
                                "<returnfield name=\"nick\"></returnfield></returnfield></returnfield>";

/* descending by a > b > c */
void Orderby_(ZelSharedPtr* out, ZelAllocator* a)
{
    Held links[3];
    const char* names[] = {"a", "b", "c"};
    // The chain is built backwards so that each link is complete before its parent takes it: i = 2
    // makes c alone, i = 1 makes b and gives it c, i = 0 makes a and gives it b.
    for (int i = 2; i >= 0; --i)
    {
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyFieldConstructDefault(&links[i], a));
        ASSERT_NE(nullptr, ZelSearchOrderbyFieldSetNameCStr(&links[i], names[i]));
        if (i < 2)
        {
            ASSERT_NE(nullptr, ZelSearchOrderbyFieldSetField(&links[i], &links[i + 1].h));
        }
    }
    const uint32_t descending = 1;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyConstructDefault(out, a));
    // A default order-by already contains a field with an empty name, which this call replaces
    // with the head of the chain.
    ASSERT_NE(nullptr, ZelSearchOrderbySetField(out, &links[0].h));
    ASSERT_NE(nullptr, ZelSearchOrderbySetDirection(out, descending));
}
const char* const kOrderbyXml_ = "<orderby direction=\"descending\"><orderbyfield name=\"a\"><orderbyfield name=\"b\">"
                                 "<orderbyfield name=\"c\"></orderbyfield></orderbyfield></orderbyfield></orderby>";

/* owner (records, multivalue) > jid (simple, isBool false) > resource (simple) */
void Description_(ZelSharedPtr* out, ZelAllocator* a)
{
    Held jid, resource;
    const uint32_t simple = 0, records = 1;
    const uint8_t no = 0, yes = 1;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionConstructDefault(&resource, a));
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetNameCStr(&resource, "resource"));
    // No description text is set for resource, yet its expected XML has desc="": that attribute is
    // written even when empty, unlike isBool and multivalue, which appear once they are set.
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetType(&resource, simple));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionConstructDefault(&jid, a));
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetNameCStr(&jid, "jid"));
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetDescCStr(&jid, "Jabber Id"));
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetType(&jid, simple));
    // Setting false explicitly makes the attribute appear as isBool="false". Owner and resource
    // never set it and their text has no such attribute.
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetIsBool(&jid, no));
    Handles inner(a, {&resource.h});
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetChildren(&jid, &inner.v));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionConstructDefault(out, a));
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetNameCStr(out, "owner"));
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetDescCStr(out, "Owner"));
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetType(out, records));
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetMultivalue(out, yes));
    // As with the other trees, the child is finished before it is put in the vector, since a later
    // setter on jid would detach it from the copy held here.
    Handles outer(a, {&jid.h});
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetChildren(out, &outer.v));
}
const char* const kDescriptionXml_ =
    "<fielddescription name=\"owner\" desc=\"Owner\" type=\"records\" multivalue=\"true\">"
    "<fielddescription name=\"jid\" desc=\"Jabber Id\" type=\"simple\" isBool=\"false\">"
    "<fielddescription name=\"resource\" desc=\"\" type=\"simple\"></fielddescription></fielddescription>"
    "</fielddescription>";

/* ---- the binding's view of a search value: a deep copy written by its writer ---- */

typedef ZelSharedPtr* (*DeepCopy)(ZelSharedPtr*, const ZelSharedPtr*);
typedef ZelBool (*Writer)(const ZelSharedPtr*, const char*, const char*, const char*, const char*, uint32_t, ZelString*);

std::string WrittenByBinding_(const ZelSharedPtr* value, DeepCopy copy, Writer write, const char* name)
{
    // The binding copy belongs to this handle and is dropped on return, so the caller keeps just
    // the text and the search value is left as it was.
    Held bound;
    EXPECT_NE(nullptr, copy(&bound, value));
    return TestWritten([&](ZelString* out) { return write(&bound, name, "", "", NS_, 0, out); });
}

/* A find element whose choice part is a copy of the tree. */
ZelSharedPtr* BoundFind_(ZelSharedPtr* find, const ZelSharedPtr* tree)
{
    // The search tree matches the element's choice part, so it cannot be copied straight into an
    // element. The part is deep-copied first and then placed in a new element on the tree's
    // allocator. The part handle releases its own use on return, on success and on failure alike,
    // and the signature fits DeepCopy so that FindXml_ can pass this function on.
    Held part;
    if (ZelSharedPtr_ZelXmppAdvancedSearchFindTypeContentConstructDeepCopy(&part, tree) == NULL ||
        ZelXmppAdvancedSearchFindTypeConstruct(find, ZelSearchFindGetAllocator(tree)) == NULL)
        return NULL;
    return ZelXmppAdvancedSearchFindTypeSetContent(find, &part) != NULL ? find : NULL;
}
std::string FindXml_(const ZelSharedPtr* v)
{
    return WrittenByBinding_(v, BoundFind_, ZelXmppAdvancedSearchFindTypeSerialize, "find");
}
std::string RecordXml_(const ZelSharedPtr* v)
{
    return WrittenByBinding_(v, ZelSharedPtr_ZelXmppAdvancedSearchRecordTypeConstructDeepCopy,
                             ZelXmppAdvancedSearchRecordTypeSerialize, "record");
}
std::string ReturnXml_(const ZelSharedPtr* v)
{
    return WrittenByBinding_(v, ZelSharedPtr_ZelXmppAdvancedSearchReturnFieldTypeConstructDeepCopy,
                             ZelXmppAdvancedSearchReturnFieldTypeSerialize, "returnfield");
}
std::string OrderbyXml_(const ZelSharedPtr* v)
{
    return WrittenByBinding_(v, ZelSharedPtr_ZelXmppAdvancedSearchOrderbyTypeConstructDeepCopy,
                             ZelXmppAdvancedSearchOrderbyTypeSerialize, "orderby");
}
std::string DescriptionXml_(const ZelSharedPtr* v)
{
    return WrittenByBinding_(v, ZelSharedPtr_ZelXmppAdvancedSearchFieldDescriptionTypeConstructDeepCopy,
                             ZelXmppAdvancedSearchFieldDescriptionTypeSerialize, "fielddescription");
}

std::string Query_(const std::string& inside)
{
    // The fragments carry no namespace of their own. Putting them inside a query element with a
    // default namespace places them in it, as the parser and the schema check need.
    return "<query xmlns=\"" NS_ "\">" + inside + "</query>";
}

class ZelSearchValuesTest : public ::testing::Test
{
protected:
    // The XML module is started for each test and stopped after it. The assertion is fatal so that
    // a test body does not run when the start failed.
    void SetUp() override { ASSERT_TRUE(ZelXmlInitialize()); }
    void TearDown() override { ZelXmlUninitialize(); }
};

TEST_F(ZelSearchValuesTest, EnumerationAndKindNames)
{
    // The rows sit on the edges of each range. Compare codes run from 0, so 12 has a name and 13
    // has not. Kind codes begin at 1, with 0 for no alternative. The same kind code can differ by
    // type: 2 is "and" in a find or an or-choice but "or" in an and-choice.
    const struct
    {
        const char* (*name)(int32_t);
        int32_t value;
        const char* expected;
    } cases[] = {
        {ZelSearchFieldCompareGetName, 0, "E"},
        {ZelSearchFieldCompareGetName, 10, "WM"},
        {ZelSearchFieldCompareGetName, 12, "NI"},
        {ZelSearchFieldCompareGetName, 13, "ERROR!"},
        {ZelSearchFieldCompareGetName, -1, "ERROR!"},
        {ZelSearchOrderbyDirectionGetName, 0, "ascending"},
        {ZelSearchOrderbyDirectionGetName, 1, "descending"},
        {ZelSearchOrderbyDirectionGetName, 2, "ERROR!"},
        {ZelSearchOrderbyDirectionGetName, -1, "ERROR!"},
        {ZelSearchFieldDescriptionTypeGetName, 0, "simple"},
        {ZelSearchFieldDescriptionTypeGetName, 1, "records"},
        {ZelSearchFieldDescriptionTypeGetName, 2, "ERROR!"},
        {ZelSearchFieldDescriptionTypeGetName, -1, "ERROR!"},
        {ZelSearchFindKindGetName, 0, "Unknown enum"},
        {ZelSearchFindKindGetName, 1, "field"},
        {ZelSearchFindKindGetName, 2, "and"},
        {ZelSearchFindKindGetName, 3, "or"},
        {ZelSearchFindKindGetName, 4, "Unknown enum"},
        {ZelSearchOrChoiceKindGetName, 2, "and"},
        {ZelSearchOrChoiceKindGetName, 3, "Unknown enum"},
        {ZelSearchAndChoiceKindGetName, 1, "field"},
        {ZelSearchAndChoiceKindGetName, 2, "or"},
        {ZelSearchAndChoiceKindGetName, -1, "Unknown enum"},
        {ZelSearchRecordFieldChoiceKindGetName, 0, "Unknown enum"},
        {ZelSearchRecordFieldChoiceKindGetName, 1, "simple"},
        {ZelSearchRecordFieldChoiceKindGetName, 2, "records"},
        {ZelSearchRecordFieldChoiceKindGetName, 3, "Unknown enum"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.expected, c.name(c.value)) << c.value;

    /* The value operations of an enumeration copy the code and build nothing. */
    ZelSearchOrderbyDirection v = 7, w = 3;
    // Default construction leaves the 7 that was already there, so a variable of this type must be
    // given a value before it is read. The null allocator is accepted because nothing is
    // allocated.
    EXPECT_EQ(&v, ZelSearchOrderbyDirectionConstructDefault(&v, nullptr));
    EXPECT_EQ(7, v);
    EXPECT_EQ(3, *ZelSearchOrderbyDirectionConstructDeepCopy(&v, &w));
    EXPECT_TRUE(ZelSearchOrderbyDirectionMakeExclusive(&v));
}

/* Search enumerations are signed codes, the members that hold them and their operations alike. */
static_assert(std::is_same<ZelSearchFieldDescriptionType, int32_t>::value, "");
static_assert(std::is_same<ZelSearchFieldCompare, int32_t>::value, "");
static_assert(std::is_same<ZelSearchOrderbyDirection, int32_t>::value, "");
static_assert(
    std::is_same<decltype(ZelSearchFieldDescriptionAttrsBody::type), ZelSearchFieldDescriptionType>::value,
    "");
static_assert(std::is_same<decltype(ZelSearchFieldAttrsBody::compare), ZelSearchFieldCompare>::value, "");
static_assert(std::is_same<decltype(ZelSearchOrderbyAttrsBody::direction), ZelSearchOrderbyDirection>::value,
              "");
// Comparing the function pointer types pins the signatures too. If one of these took an unsigned
// pointer, a negative code could change its meaning on the way in or out although the members
// themselves are signed.
static_assert(std::is_same<decltype(&ZelSearchFieldDescriptionTypeAssign),
                           int32_t* (*)(int32_t*, const int32_t*)>::value,
              "");
static_assert(std::is_same<decltype(&ZelSearchFieldDescriptionTypeFromString),
                           ZelBool (*)(const char*, int32_t*)>::value,
              "");

TEST_F(ZelSearchValuesTest, EnumerationCodesKeepTheirSign)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr d;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionConstructCStr(&d, "n", "d", -1, a));
    // Two steps lead to the code: the handle's body holds a handle to the attributes, whose body
    // holds the type.
    const auto* attrs = static_cast<const ZelSearchFieldDescriptionAttrsBody*>(
        static_cast<const ZelSearchFieldDescriptionBody*>(d.object)->attrs.object);
    EXPECT_LT(attrs->type, 0) << "a code below 0 reads back below 0";
    EXPECT_STREQ("ERROR!", ZelSearchFieldDescriptionTypeGetName(attrs->type));
    ZelSearchFieldDescriptionType t = -2;
    // A name that is not found must leave the output alone. The starting -2 is neither of the
    // valid codes 0 and 1, so a stray write would show.
    EXPECT_FALSE(ZelSearchFieldDescriptionTypeFromString("none", &t));
    EXPECT_EQ(-2, t);
    EXPECT_TRUE(ZelSearchFieldDescriptionTypeFromString("records", &t));
    EXPECT_EQ(1, t);
    ZelSharedPtrDestruct(&d);
}

/* Defaults and the hand-written constructors; a deep copy into the binding writes every field. */
TEST_F(ZelSearchValuesTest, DefaultsAndFieldConstructorsWrittenThroughTheBinding)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Held record, field, returnField, orderby, description, attrs, fromStrings, find;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructDefault(&record, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordFieldConstructDefault(&field, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchReturnFieldConstructDefault(&returnField, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyConstructDefault(&orderby, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldDescriptionConstructDefault(&description, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstructDefault(&find, a));
    // Kind 0 means that no alternative has been chosen, and presence 0 means that the optional
    // value is not set. Both cases must be writable, which the texts below check.
    EXPECT_EQ(0, ZelSearchFindGetKind(&find));
    EXPECT_EQ(0u, ZelSearchRecordFieldGetPresence(&field));

    EXPECT_EQ("<record></record>", RecordXml_(&record));
    // Name is written even when it is empty, while count is left out because it was never set.
    EXPECT_EQ("<recordfield name=\"\"></recordfield>",
              WrittenByBinding_(&field, ZelSharedPtr_ZelXmppAdvancedSearchRecordFieldTypeConstructDeepCopy,
                                ZelXmppAdvancedSearchRecordFieldTypeSerialize, "recordfield"));
    EXPECT_EQ("<returnfield name=\"\"></returnfield>", ReturnXml_(&returnField));
    EXPECT_EQ("<orderby><orderbyfield name=\"\"></orderbyfield></orderby>", OrderbyXml_(&orderby));
    EXPECT_EQ("<find></find>", FindXml_(&find));

    /* Present members written as present even at 0 or empty: count 0, offset 0, no children. */
    const uint32_t zero = 0;
    ZelVector<ZelSharedPtr> noChildren;
    ZelVectorConstructDefault(&noChildren, a);
    ASSERT_NE(nullptr, ZelSearchRecordFieldSetCount(&field, zero));
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetOffset(&returnField, zero));
    // Unlike the early return in ReturnField_, this stores an empty vector on purpose, which marks
    // the children as present.
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetChildren(&returnField, &noChildren));
    ZelVectorDestruct(&noChildren);
    Held returnCopy;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchReturnFieldConstructDeepCopy(&returnCopy, &returnField));
    // The bit has to be read directly, because the XML of a field with an empty children list
    // looks the same as that of a field without one. The value 1 shows that the deep copy kept the
    // bit.
    EXPECT_EQ(1u, ZelSearchReturnFieldContentGetPresence(
                      &static_cast<const ZelSearchReturnFieldBody*>(returnCopy.h.object)->content));
    EXPECT_EQ("<returnfield name=\"\" offset=\"0\"></returnfield>", ReturnXml_(&returnCopy));
    EXPECT_EQ("<recordfield name=\"\" count=\"0\"></recordfield>",
              WrittenByBinding_(&field, ZelSharedPtr_ZelXmppAdvancedSearchRecordFieldTypeConstructDeepCopy,
                                ZelXmppAdvancedSearchRecordFieldTypeSerialize, "recordfield"));

    /* Make-exclusive: an empty handle has nothing to own; a sole user keeps its body and allocates nothing. */
    Held nothing;
    EXPECT_FALSE(ZelSharedPtr_ZelSearchRecordMakeExclusive(&nothing));
    const void* body0 = record.h.object;
    const int allocated = allocator.allocations;
    EXPECT_TRUE(ZelSharedPtr_ZelSearchRecordMakeExclusive(&record));
    EXPECT_EQ(body0, record.h.object);
    EXPECT_EQ(allocated, allocator.allocations);

    /* NULL and a string without text count as empty; no comparison until one is set. */
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldAttrsConstructCStr(&attrs, "name", nullptr, a));
    const ZelSearchFieldAttrsBody* body = static_cast<const ZelSearchFieldAttrsBody*>(attrs.h.object);
    EXPECT_EQ("name", ZelTestText(&body->name));
    EXPECT_EQ("", ZelTestText(&body->value));
    EXPECT_EQ(0u, body->presence);
    const uint32_t equal = 0;
    ZelSearchFieldAttrsSetCompare(&attrs, equal);
    // The body is fetched again from the handle, because a setter works on the handle and may give
    // it a different body.
    body = static_cast<const ZelSearchFieldAttrsBody*>(attrs.h.object);
    // Code 0 is a real comparison, so the code itself cannot say whether one was set. The presence
    // bit does: 0 before the call and 1 after it, with compare at 0.
    EXPECT_EQ(1u, body->presence);
    EXPECT_EQ(0u, body->compare);

    ZelTestString name("subject", a);
    ZelString noText = {};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldConstructString(&fromStrings, name.get(), &noText, a));
    Held find2;
    // The find shares the field's body, so the text also shows what the string constructor stored:
    // the given name, and an empty value for the string without text.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstructField(&find2, &fromStrings.h, a));
    EXPECT_EQ("<find><field name=\"subject\" value=\"\"></field></find>", FindXml_(&find2));

    /* A setter on an empty field handle gives null and allocates nothing. */
    Held none;
    const int allocations = allocator.allocations;
    EXPECT_EQ(nullptr, ZelSearchFieldSetNameCStr(&none, "x"));
    EXPECT_EQ(allocations, allocator.allocations);
}

/* Every tree moved into the binding by deep copy writes its members in order and validates. */
TEST_F(ZelSearchValuesTest, TreesMovedIntoTheBindingValidate)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Held find, record, returnTree, orderby, description;
    Find_(&find, a);
    RecordTree_(&record, a);
    ReturnTree_(&returnTree, a);
    Orderby_(&orderby, a);
    Description_(&description, a);
    // Comparing exact text comes first because it pins the order of members and the omitted
    // attributes, which schema validation by itself would report less directly.
    EXPECT_EQ(kFindXml_, FindXml_(&find));
    EXPECT_EQ(kRecordXml_, RecordXml_(&record));
    EXPECT_EQ(kReturnXml_, ReturnXml_(&returnTree));
    EXPECT_EQ(kOrderbyXml_, OrderbyXml_(&orderby));
    EXPECT_EQ(kDescriptionXml_, DescriptionXml_(&description));

    const std::string schema = QUILO_SCHEMA_DIR "/XmppAdvancedSearch.xsd";
    // The schema is checked on a whole query, so the separate fragments are put together in one
    // document: the condition first, then the return part with its fields and ordering.
    ExpectValidXml(Query_("<search searchtype=\"room\">" + FindXml_(&find) + "<return offset=\"0\" max=\"10\">" +
                          ReturnXml_(&returnTree) + OrderbyXml_(&orderby) + "</return></search>"),
                   schema);
    ExpectValidXml(Query_("<result count=\"1\"><reported>" + DescriptionXml_(&description) + "</reported>" +
                          RecordXml_(&record) + "</result>"),
                   schema);
}

/* Records parsed by the binding and deep-copied into search records keep every field, count and
   nesting, and share nothing with the parsed tree. */
TEST_F(ZelSearchValuesTest, ParsedRecordsDeepCopiedIntoSearchRecords)
{
    // The input includes a few edge cases: an empty value element, a field with a count of 7 and
    // no value, and an escaped ampersand. It is laid out just as the writer lays it out, with no
    // white space between elements, since the end of the test compares the two texts byte for
    // byte.
    const std::string records =
        "<record><recordfield name=\"owner\" count=\"2\"><record><recordfield name=\"jid\" count=\"1\"><value>a@x</value>"
        "<value></value></recordfield><recordfield name=\"nick\" count=\"7\"></recordfield></record><record>"
        "<recordfield name=\"jid\" count=\"1\"><value>c@x</value></recordfield></record></recordfield></record>"
        "<record><recordfield name=\"name\" count=\"1\"><value>r &amp; d</value></recordfield></record>";
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    ZelSharedPtr* query = ZelXmppAdvancedSearchQueryElementParseCStr(
        Query_("<result count=\"2\">" + records + "</result>").c_str(), 0, a);
    ASSERT_NE(nullptr, query);
    // These pointers step down from query to choice, result and record list. They lead into the
    // parsed tree and must not be used once the query has been deleted.
    const ZelSharedPtr* choice = ZelXmppAdvancedSearchQueryGetChoice(query);
    ASSERT_NE(nullptr, choice);
    const ZelSharedPtr* result = ZelXmppAdvancedSearchChoiceGetResult(choice);
    ASSERT_NE(nullptr, result);
    const ZelVector<ZelSharedPtr>* parsed = ZelXmppAdvancedSearchResultTypeGetRecord(result);
    ASSERT_NE(nullptr, parsed);
    ASSERT_EQ(2u, ZelVectorSize(parsed));

    ZelVector<ZelSharedPtr> copies;
    ZelVectorConstructDefault(&copies, a);
    for (const ZelSharedPtr* p = parsed->begin; p != parsed->end; ++p)
    {
        Held copy;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructDeepCopy(&copy, p));
        // The comparison has to happen here, while the parsed record and its copy are both alive,
        // because it works on body addresses.
        ExpectSharesNothing_(&kZelSearchRecordUnit, p, &copy.h);
        ASSERT_TRUE(ZelVectorPushBack(&copies, &copy.h));
    }
    // The parsed tree is deleted before the copies are read. If a copy still depended on it, the
    // checks below would run into released memory.
    ZelXmppAdvancedSearchQueryElementDelete(query);

    /* Read through the search bodies: the first record's owner holds two records, the first of
       which has two fields. */
    const ZelSearchRecordContentBody* content = static_cast<const ZelSearchRecordContentBody*>(
        static_cast<const ZelSearchRecordBody*>(copies.begin[0].object)->content.object);
    ASSERT_EQ(1u, ZelVectorSize(&content->fields));
    const ZelSearchRecordFieldBody* owner = static_cast<const ZelSearchRecordFieldBody*>(content->fields.begin[0].object);
    EXPECT_EQ(1u, owner->presence);
    EXPECT_EQ(2u, static_cast<const ZelSearchRecordFieldAttrsBody*>(owner->attrs.object)->count);
    const ZelSearchRecordFieldChoiceBody* value = static_cast<const ZelSearchRecordFieldChoiceBody*>(owner->value.object);
    // The kind is asserted before the records are read, because value holds just the chosen
    // alternative and code 2 is the one for records.
    ASSERT_EQ(2, value->kind);
    EXPECT_EQ(2u, ZelVectorSize(&value->value.records));

    std::string written;
    for (const ZelSharedPtr* p = copies.begin; p != copies.end; ++p)
        written += RecordXml_(p);
    // Writing both copies one after the other must give back the input, including the empty value,
    // the count of 7 and the ampersand escaped again.
    EXPECT_EQ(records, written);
    ZelVectorDestruct(&copies);
}

/* A change through a copy detaches each level on its way and no other; a handle copy allocates nothing. */
TEST_F(ZelSearchValuesTest, LayeredCopyOnWrite)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Held record, copy;
    RecordTree_(&record, a);
    const int before = allocator.allocations;
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructCopy(&copy, &record));
    // Copying a handle adds a use to the same body, so the allocation count stays put and the use
    // count becomes two.
    EXPECT_EQ(before, allocator.allocations);
    EXPECT_TRUE(ZelSharedPtr_ZelSearchRecordEqual(&record, &copy));
    EXPECT_EQ(2, record.uses());

    /* Rename the copy's second field: record, content, field and attributes become its own. */
    ASSERT_TRUE(ZelSharedPtr_ZelSearchRecordMakeExclusive(&copy));
    // Detaching goes from the outside in. After the record alone has its own body, both records
    // still share the content part, so writing into its fields without detaching that as well
    // would change the original.
    ZelSharedPtr* content = &static_cast<ZelSearchRecordBody*>(copy.h.object)->content;
    ASSERT_TRUE(ZelSharedPtr_ZelSearchRecordContentMakeExclusive(content));
    ZelVector<ZelSharedPtr>* fields = &static_cast<ZelSearchRecordContentBody*>(content->object)->fields;
    // From here the setter does the rest: it detaches the field and its attributes by itself
    // before it stores the new name.
    ASSERT_NE(nullptr, ZelSearchRecordFieldSetNameCStr(&fields->begin[1], "title"));

    EXPECT_EQ(kRecordXml_, RecordXml_(&record));
    EXPECT_NE(std::string::npos, RecordXml_(&copy.h).find("<recordfield name=\"title\">"));
    const ZelVector<ZelSharedPtr>* original = &static_cast<const ZelSearchRecordContentBody*>(
        static_cast<const ZelSearchRecordBody*>(record.h.object)->content.object)->fields;
    /* The untouched fields stay shared between the two records; the renamed one does not. */
    EXPECT_TRUE(ZelSharedPtr_ZelSearchRecordFieldEqual(&original->begin[0], &fields->begin[0]));
    EXPECT_TRUE(ZelSharedPtr_ZelSearchRecordFieldEqual(&original->begin[2], &fields->begin[2]));
    EXPECT_FALSE(ZelSharedPtr_ZelSearchRecordFieldEqual(&original->begin[1], &fields->begin[1]));
    // Detaching the content part gave each field a second use, one from each vector. Field 0 still
    // has both, while renaming field 1 moved the copy to a new body and left the original with
    // one.
    EXPECT_EQ(2, original->begin[0].refCount->useCount.load());
    EXPECT_EQ(1, original->begin[1].refCount->useCount.load());
    /* The renamed field's value is still the original's. */
    EXPECT_TRUE(ZelSharedPtr_ZelSearchRecordFieldChoiceEqual(
        &static_cast<const ZelSearchRecordFieldBody*>(original->begin[1].object)->value,
        &static_cast<const ZelSearchRecordFieldBody*>(fields->begin[1].object)->value));

    /* The same through the other trees' setters: the copy changes, the original keeps its text. */
    Held returnTree, returnCopy, orderby, orderbyCopy, description, descriptionCopy;
    ReturnTree_(&returnTree, a);
    ZelSharedPtr_ZelSearchReturnFieldConstructCopy(&returnCopy, &returnTree);
    const uint32_t three = 3;
    // The offset lives in the attributes, so those are detached while the content part with the
    // nested fields stays shared between the two trees.
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetOffset(&returnCopy, three));
    EXPECT_EQ(kReturnXml_, ReturnXml_(&returnTree));
    EXPECT_TRUE(ZelSharedPtr_ZelSearchReturnFieldContentEqual(
        &static_cast<const ZelSearchReturnFieldBody*>(returnTree.h.object)->content,
        &static_cast<const ZelSearchReturnFieldBody*>(returnCopy.h.object)->content));

    Orderby_(&orderby, a);
    ZelSharedPtr_ZelSearchOrderbyConstructCopy(&orderbyCopy, &orderby);
    const uint32_t ascending = 0;
    // Direction is an attribute as well, so the chain of fields below stays shared and the
    // original still writes "descending".
    ASSERT_NE(nullptr, ZelSearchOrderbySetDirection(&orderbyCopy, ascending));
    EXPECT_EQ(kOrderbyXml_, OrderbyXml_(&orderby));
    EXPECT_TRUE(ZelSharedPtr_ZelSearchOrderbyContentEqual(
        &static_cast<const ZelSearchOrderbyBody*>(orderby.h.object)->content,
        &static_cast<const ZelSearchOrderbyBody*>(orderbyCopy.h.object)->content));

    Description_(&description, a);
    ZelSharedPtr_ZelSearchFieldDescriptionConstructCopy(&descriptionCopy, &description);
    ASSERT_NE(nullptr, ZelSearchFieldDescriptionSetDescCStr(&descriptionCopy, "Owners"));
    EXPECT_EQ(kDescriptionXml_, DescriptionXml_(&description));
}

/* A caller's deleter, which notes each body it is given and then releases it as the type's own does. */
std::vector<const void*> gDeletedRecords_;
void NotingRecordDelete_(void* body, ZelAllocator* allocator)
{
    // A deleter is a plain function with no context argument, so the addresses go into a list at
    // file scope. They are noted before the body is released and are later compared but never
    // followed.
    gDeletedRecords_.push_back(body);
    ZelSearchRecordDelete(body, allocator);
}

/* A record wrapped with its own deleter over a body that holds the tree's parts. */
void RecordWithDeleter_(ZelSharedPtr* out, const ZelSharedPtr* tree, ZelAllocator* a)
{
    // The body is allocated bare, then built as a copy that takes uses of the tree's parts, and
    // last put behind a handle with the noting deleter. The tree keeps its own body and its usual
    // deleter, so releasing the tree adds nothing to the list.
    ZelSearchRecordBody* body = ZelSearchRecordAlloc(a);
    ASSERT_NE(nullptr, body);
    ASSERT_NE(nullptr,
              ZelSearchRecordConstructCopy(body, static_cast<const ZelSearchRecordBody*>(tree->object)));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchRecordConstructWithDeleter(out, body, NotingRecordDelete_, a));
}

/* The copy made on write of a handle with a caller's deleter is released through that deleter, as the
   original is; when any step of the copy fails, the handle keeps the shared body and nothing stays out. */
TEST_F(ZelSearchValuesTest, ACopyMadeOnWriteKeepsTheHandlesDeleter)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    // The list is shared by the whole program, so leftovers from an earlier run of these checks
    // must go before addresses are compared.
    gDeletedRecords_.clear();
    {
        Held tree, record, copy;
        RecordTree_(&tree, a);
        RecordWithDeleter_(&record, &tree, a);
        ZelSharedPtr_ZelSearchRecordConstructCopy(&copy, &record);
        ASSERT_TRUE(ZelSharedPtr_ZelSearchRecordMakeExclusive(&copy));
        // The address is kept because the handle is about to be cleared, and the list must then
        // contain exactly this body.
        const void* copied = copy.h.object;
        EXPECT_NE(record.h.object, copied);
        EXPECT_EQ(&NotingRecordDelete_, copy.h.deleter);
        EXPECT_EQ(a, copy.h.allocator);
        EXPECT_EQ(kRecordXml_, RecordXml_(&copy));
        ZelSharedPtrClear(&copy);
        EXPECT_EQ(std::vector<const void*>{copied}, gDeletedRecords_) << "the copy bypassed its deleter";
        const void* original = record.h.object;
        EXPECT_EQ(kRecordXml_, RecordXml_(&record));
        // Clearing the copy and then the record fixes the order of the notes: first the copied
        // body, then the original.
        ZelSharedPtrClear(&record);
        EXPECT_EQ((std::vector<const void*>{copied, original}), gDeletedRecords_);
    }

    ZelSweepAllocations(
        [&](ZelSweepRound& round)
        {
            Held tree, record, copy;
            RecordTree_(&tree, round.get());
            RecordWithDeleter_(&record, &tree, round.get());
            ZelSharedPtr_ZelSearchRecordConstructCopy(&copy, &record);
            // A plain assignment of the handle structure takes no use, so the counts checked below
            // are not affected. It just remembers which body the copy had.
            const ZelSharedPtr before = copy.h;
            gDeletedRecords_.clear();
            round.fail();
            const bool ok = ZelSharedPtr_ZelSearchRecordMakeExclusive(&copy);
            round.heal();
            EXPECT_EQ(ok, before.object != copy.h.object);
            // On success the copy has left the shared body and the record is its one user. On
            // failure both still hold it, so there are two uses.
            EXPECT_EQ(ok ? 1 : 2, record.uses());
            EXPECT_TRUE(gDeletedRecords_.empty()) << "a failed copy never went behind a handle";
            // Writing allocates, so the text is compared after the heal call. It must be complete
            // either way, from the new body or from the old one.
            EXPECT_EQ(kRecordXml_, RecordXml_(&copy));
            return ok;
        });
}

/* Deep copies share no body, outlive their source and take the source's allocator. */
TEST_F(ZelSearchValuesTest, DeepCopiesShareNothingAndOutliveTheSource)
{
    ZelTestAllocator healthy, other;
    // Each row joins a builder, the deep copy for that type, the unit that describes its bodies,
    // and the function and text used to read the result, so that one loop can run the same checks
    // on all five trees.
    const struct
    {
        const char* what;
        void (*build)(ZelSharedPtr*, ZelAllocator*);
        DeepCopy copy;
        const ZelXsdBindingUnit* unit;
        std::string (*xml)(const ZelSharedPtr*);
        const char* expected;
    } cases[] = {
        {"find", Find_, ZelSharedPtr_ZelSearchFindConstructDeepCopy, &kZelSearchFindUnit, FindXml_, kFindXml_},
        {"record", RecordTree_, ZelSharedPtr_ZelSearchRecordConstructDeepCopy, &kZelSearchRecordUnit, RecordXml_,
         kRecordXml_},
        {"return field", ReturnTree_, ZelSharedPtr_ZelSearchReturnFieldConstructDeepCopy, &kZelSearchReturnFieldUnit,
         ReturnXml_, kReturnXml_},
        {"order-by", Orderby_, ZelSharedPtr_ZelSearchOrderbyConstructDeepCopy, &kZelSearchOrderbyUnit, OrderbyXml_,
         kOrderbyXml_},
        {"description", Description_, ZelSharedPtr_ZelSearchFieldDescriptionConstructDeepCopy,
         &kZelSearchFieldDescriptionUnit, DescriptionXml_, kDescriptionXml_},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Declared outside the inner block so that the source is released first and the checks
        // after the block see the copy on its own.
        Held copy;
        {
            Held source;
            c.build(&source, other.get());
            // Deep copying takes no allocator argument. The source is built on the second
            // allocator so that the copy's handle shows where its own came from.
            ASSERT_NE(nullptr, c.copy(&copy, &source));
            EXPECT_FALSE(ZelXsdHandleEqual(&source.h, &copy.h));
            ExpectSharesNothing_(c.unit, &source.h, &copy.h);
        }
        /* The source is gone; the copy's bodies come from the source's allocator. */
        EXPECT_EQ(other.get(), copy.h.allocator);
        EXPECT_EQ(c.expected, c.xml(&copy.h));
    }
    /* A copy of the deep copy's innermost link renamed leaves the source's chain as it was. */
    Held orderby, copy;
    Orderby_(&orderby, healthy.get());
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrderbyConstructDeepCopy(&copy, &orderby));
    ZelSharedPtr* link = &static_cast<ZelSearchOrderbyContentBody*>(
                              static_cast<ZelSearchOrderbyBody*>(copy.h.object)->content.object)->field;
    // The content part points to a; the first pass moves on to b and the second to c, the
    // innermost. Walking through the bodies without detaching them is right here because a deep
    // copy is the sole owner of each one.
    for (int i = 0; i < 2; ++i)
        link = &static_cast<ZelSearchOrderbyFieldContentBody*>(
                    static_cast<ZelSearchOrderbyFieldBody*>(link->object)->content.object)->field;
    ASSERT_NE(nullptr, ZelSearchOrderbyFieldSetNameCStr(link, "z"));
    EXPECT_EQ(kOrderbyXml_, OrderbyXml_(&orderby));
    EXPECT_NE(std::string::npos, OrderbyXml_(&copy.h).find("name=\"z\""));
}

/* A choice holds one alternative: setting another releases the one it held. */
TEST_F(ZelSearchValuesTest, SettingAChoiceReleasesTheOldAlternative)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Held field, group, choice, find;
    Field_(&field, "name", "x", a);
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchAndConstructDefault(&group, a));
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrChoiceConstructField(&choice, &field, a));
    // The test holds one use and the choice the other. After the and group takes its place the
    // field is back to one and the group is at two.
    EXPECT_EQ(2, field.uses());
    ASSERT_NE(nullptr, ZelSearchOrChoiceSetAnd(&choice, &group));
    EXPECT_EQ(1, field.uses());
    EXPECT_EQ(2, group.uses());
    EXPECT_EQ(2, ZelSearchOrChoiceGetKind(&choice));

    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstructField(&find, &field, a));
    ASSERT_NE(nullptr, ZelSearchFindSetAnd(&find, &group));
    EXPECT_EQ(1, field.uses());
    EXPECT_EQ(2, ZelSearchFindGetKind(&find));

    /* Two finds built alike are different values; a copy is the same one. */
    Held other, same;
    // Both finds hold the same group under the same kind and still compare as different, because
    // equality here asks whether two handles share one body and not whether their contents match.
    ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFindConstructAnd(&other, &group, a));
    ZelSharedPtr_ZelSearchFindConstructCopy(&same, &find);
    EXPECT_FALSE(ZelSharedPtr_ZelSearchFindEqual(&find, &other));
    EXPECT_TRUE(ZelSharedPtr_ZelSearchFindEqual(&find, &same));
}

/* A constructor's copies of given strings and vectors keep the given one's allocator; the body and
   its count block come from the allocator argument, and every block goes back where it came from. */
TEST_F(ZelSearchValuesTest, ConstructorCopiesKeepTheGivenValuesAllocator)
{
    // Two allocators keep the sources apart: one is passed as an argument for the bodies, the
    // other made the strings and vectors that are handed in.
    ZelTestAllocator bodies, given;
    ZelAllocator* a = bodies.get();
    ZelAllocator* g = given.get();
    {
        /* Field strings: the String forms keep the strings' allocator, the CStr forms and a string
           without an allocator take the argument. */
        ZelTestString name("subject", g), value("x", g);
        ZelString bare = {};
        Held attrs, field, fromTexts, fromBare;
        ASSERT_NE(nullptr,
                  ZelSharedPtr_ZelSearchFieldAttrsConstructString(&attrs, name.get(), value.get(), a));
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldConstructString(&field, name.get(), value.get(), a));
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldConstructCStr(&fromTexts, "subject", "x", a));
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchFieldAttrsConstructString(&fromBare, &bare, value.get(), a));
        const auto* own = static_cast<const ZelSearchFieldAttrsBody*>(attrs.h.object);
        const ZelSharedPtr* part = &static_cast<const ZelSearchFieldBody*>(field.h.object)->attrs;
        const auto* inField = static_cast<const ZelSearchFieldAttrsBody*>(part->object);
        const auto* texts = static_cast<const ZelSearchFieldAttrsBody*>(
            static_cast<const ZelSearchFieldBody*>(fromTexts.h.object)->attrs.object);
        const auto* withBare = static_cast<const ZelSearchFieldAttrsBody*>(fromBare.h.object);
        for (const ZelSharedPtr* h : std::initializer_list<const ZelSharedPtr*>{&attrs.h, &field.h, part})
            EXPECT_EQ(a, h->allocator);
        EXPECT_EQ(a, own->allocator);
        EXPECT_EQ(a, inField->allocator);
        // These five strings were copied from ones on the second allocator and so stay on it.
        // Their data must still be their own, since the source strings are released separately.
        for (const ZelString* s :
             {&own->name, &own->value, &inField->name, &inField->value, &withBare->value})
        {
            EXPECT_EQ(g, s->allocator);
            EXPECT_NE(name.get()->data, s->data);
        }
        // The two texts given as C strings have no allocator to keep and neither does the bare
        // string, so all three fall back to the constructor's argument.
        for (const ZelString* s : {&texts->name, &texts->value, &withBare->name})
            EXPECT_EQ(a, s->allocator);
        EXPECT_EQ("subject", ZelTestText(&inField->name));
        EXPECT_EQ("x", ZelTestText(&inField->value));
        EXPECT_EQ("", ZelTestText(&withBare->name));

        /* Groups: choices is a copy of the given vector in its allocator, its handles shared. */
        Held orChoice, andChoice, orGroup, andGroup;
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchOrChoiceConstructField(&orChoice, &field.h, a));
        ASSERT_NE(nullptr, ZelSharedPtr_ZelSearchAndChoiceConstructField(&andChoice, &field.h, a));
        // The or list contains the same choice twice and the and list contains its choice once, so
        // the use counts below also show that each entry is counted and duplicates are not merged.
        Handles orChoices(g, {&orChoice.h, &orChoice.h}), andChoices(g, {&andChoice.h});
        const struct
        {
            const char* what;
            ZelSharedPtr* (*construct)(ZelSharedPtr*, const ZelVector<ZelSharedPtr>*, ZelAllocator*);
            // The held handle type overloads the address operator to give its inner handle, so the
            // rows use std::addressof to get a pointer to the holder itself.
            Held* group;
            Handles* choices;
            Held* choice;
        } groups[] = {
            {"or", ZelSharedPtr_ZelSearchOrConstructChoices, std::addressof(orGroup), &orChoices,
             std::addressof(orChoice)},
            {"and", ZelSharedPtr_ZelSearchAndConstructChoices, std::addressof(andGroup), &andChoices,
             std::addressof(andChoice)},
        };
        // The loop reads either group through the or body. That is correct only while both members
        // used there have the same offsets in the and body, which this asserts.
        static_assert(offsetof(ZelSearchOrBody, choices) == offsetof(ZelSearchAndBody, choices) &&
                          offsetof(ZelSearchOrBody, allocator) == offsetof(ZelSearchAndBody, allocator),
                      "one reading serves both groups");
        for (const auto& c : groups)
        {
            SCOPED_TRACE(c.what);
            const int uses = c.choice->uses();
            ASSERT_NE(nullptr, c.construct(&c.group->h, &c.choices->v, a));
            const auto* body = static_cast<const ZelSearchOrBody*>(c.group->h.object);
            EXPECT_EQ(a, c.group->h.allocator);
            EXPECT_EQ(a, body->allocator);
            EXPECT_EQ(g, body->choices.allocator);
            EXPECT_NE(c.choices->v.begin, body->choices.begin);
            ASSERT_EQ(ZelVectorSize(&c.choices->v), ZelVectorSize(&body->choices));
            EXPECT_EQ(c.choice->h.object, body->choices.begin[0].object);
            // Each entry of the copied vector adds one use. The or choice goes from three (the
            // test and two list entries) to five, and the and choice from two to three.
            EXPECT_EQ(uses + (int)ZelVectorSize(&c.choices->v), c.choice->uses());
        }

        /* A shared group and field changed on write, then everything dropped in a mixed order. */
        Held sharedGroup, sharedField;
        ZelSharedPtr_ZelSearchOrConstructCopy(&sharedGroup, &orGroup);
        ZelSharedPtr_ZelSearchFieldConstructCopy(&sharedField, &field);
        ASSERT_TRUE(ZelSharedPtr_ZelSearchOrMakeExclusive(&sharedGroup));
        // Renaming through the second handle detaches it, so the pointer taken earlier into the
        // first field must still read the old name.
        ASSERT_NE(nullptr, ZelSearchFieldSetNameCStr(&sharedField, "owner"));
        EXPECT_EQ("subject", ZelTestText(&inField->name));
        EXPECT_GT(given.LiveCount(), 2u);
    }
    // Counted after the inner block has ended, when the handles, strings and vectors in it have
    // been released. Both allocators must come out at zero, which would fail if a block went back
    // to the wrong one.
    EXPECT_EQ(0u, bodies.LiveCount());
    EXPECT_EQ(0u, given.LiveCount());
}

/* The vector of handles: growth, resizing, swapping across allocators and the empty deep copy. */
TEST_F(ZelSearchValuesTest, VectorsOfHandles)
{
    ZelTestAllocator first, second;
    Held field;
    Field_(&field, "a", "1", first.get());
    ZelVector<ZelSharedPtr> v;
    ZelVectorConstructDefault(&v, first.get());
    ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &field.h));
    // The first insert makes room for two. The second fills that, the reserve call raises it to
    // exactly three, and the third fills it again, so the insert at the front has to grow the
    // vector and doubles it to six.
    EXPECT_EQ(2u, ZelVectorCapacity(&v));
    ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &field.h));
    ASSERT_TRUE(ZelVectorReserve(&v, 3));
    ASSERT_NE(nullptr, ZelVectorInsert(&v, v.end, &field.h));
    ASSERT_EQ(3u, ZelVectorCapacity(&v));
    ASSERT_NE(nullptr, ZelVectorInsert(&v, v.begin, &field.h));
    EXPECT_EQ(6u, ZelVectorCapacity(&v));
    // One use belongs to the test and four to the elements; growing the storage moved the handles
    // without leaving extra uses behind.
    EXPECT_EQ(5, field.uses());

    ZelVector<ZelSharedPtr> two;
    ASSERT_NE(nullptr, ZelVectorConstructN(&two, 2, &field.h, first.get()));
    ASSERT_TRUE(ZelVectorResize(&two, 5, &field.h));
    EXPECT_GE(ZelVectorCapacity(&two), 7u);

    ZelVector<ZelSharedPtr> elsewhere;
    ZelVectorConstructDefault(&elsewhere, second.get());
    // The vectors keep their own allocators, so their storage cannot just change hands. The four
    // elements end up in the second vector on its allocator, and the first is empty.
    ASSERT_TRUE(ZelVectorSwap(&v, &elsewhere));
    EXPECT_EQ(first.get(), v.allocator);
    EXPECT_EQ(second.get(), elsewhere.allocator);
    EXPECT_EQ(0u, ZelVectorSize(&v));
    EXPECT_EQ(4u, ZelVectorSize(&elsewhere));

    ZelVector<ZelSharedPtr> empty, copy;
    ZelVectorConstructDefault(&empty, second.get());
    // An empty source still passes on its allocator, but no storage is made for it: begin stays
    // null and the capacity is zero.
    ASSERT_NE(nullptr, ZelVector_ZelSearchFieldConstructDeepCopy(&copy, &empty));
    EXPECT_EQ(second.get(), copy.allocator);
    EXPECT_EQ(nullptr, copy.begin);
    EXPECT_EQ(0u, ZelVectorCapacity(&copy));

    for (ZelVector<ZelSharedPtr>* p : {&v, &two, &elsewhere, &empty, &copy})
        ZelVectorDestruct(p);
    EXPECT_EQ(1, field.uses());
}

/* Every allocation of a construct, a deep copy and a make-exclusive fails in turn: the failure
   leaves the handle empty (or, for make-exclusive, as it was with its body unchanged) and keeps nothing. */
TEST_F(ZelSearchValuesTest, AllocationFailureSweep)
{
    typedef ZelSharedPtr* (*Default)(ZelSharedPtr*, ZelAllocator*);
    // The list covers whole values as well as parts such as attributes and content. The functions
    // share one signature, so a single sweep body can run each in turn.
    const Default defaults[] = {
        ZelSharedPtr_ZelSearchFieldAttrsConstructDefault, ZelSharedPtr_ZelSearchFieldConstructDefault,
        ZelSharedPtr_ZelSearchOrChoiceConstructDefault, ZelSharedPtr_ZelSearchOrConstructDefault,
        ZelSharedPtr_ZelSearchAndChoiceConstructDefault, ZelSharedPtr_ZelSearchAndConstructDefault,
        ZelSharedPtr_ZelSearchFindConstructDefault, ZelSharedPtr_ZelSearchOrderbyConstructDefault,
        ZelSharedPtr_ZelSearchOrderbyContentConstructDefault, ZelSharedPtr_ZelSearchOrderbyAttrsConstructDefault,
        ZelSharedPtr_ZelSearchOrderbyFieldConstructDefault, ZelSharedPtr_ZelSearchFieldDescriptionConstructDefault,
        ZelSharedPtr_ZelSearchRecordConstructDefault, ZelSharedPtr_ZelSearchRecordFieldConstructDefault,
        ZelSharedPtr_ZelSearchReturnFieldConstructDefault,
    };
    for (Default construct : defaults)
        ZelSweepAllocations([&](ZelSweepRound& round) {
            Held h;
            round.fail();
            bool ok = construct(&h, round.get()) != nullptr;
            round.heal();
            // The handle must hold a body exactly when the call reported success. A failed one is
            // left empty, so its holder has nothing to release when the round ends.
            EXPECT_EQ(ok, h.h.object != nullptr);
            return ok;
        });
    ZelSweepAllocations([&](ZelSweepRound& round) {
        Held h;
        round.fail();
        bool ok = ZelSharedPtr_ZelSearchFieldConstructCStr(&h, "name", "value", round.get()) != nullptr;
        round.heal();
        EXPECT_EQ(ok, h.h.object != nullptr);
        return ok;
    });

    const struct
    {
        void (*build)(ZelSharedPtr*, ZelAllocator*);
        DeepCopy copy;
        std::string (*xml)(const ZelSharedPtr*);
    } trees[] = {
        {Find_, ZelSharedPtr_ZelSearchFindConstructDeepCopy, FindXml_},
        {RecordTree_, ZelSharedPtr_ZelSearchRecordConstructDeepCopy, RecordXml_},
        {ReturnTree_, ZelSharedPtr_ZelSearchReturnFieldConstructDeepCopy, ReturnXml_},
        {Orderby_, ZelSharedPtr_ZelSearchOrderbyConstructDeepCopy, OrderbyXml_},
        {Description_, ZelSharedPtr_ZelSearchFieldDescriptionConstructDeepCopy, DescriptionXml_},
    };
    for (const auto& t : trees)
        ZelSweepAllocations([&](ZelSweepRound& round) {
            Held source, copy;
            // The source is built before failures begin, so a round tests the deep copy alone and
            // a failing step cannot be confused with a half-built source.
            t.build(&source, round.get());
            round.fail();
            bool ok = t.copy(&copy, &source) != nullptr;
            round.heal();
            EXPECT_EQ(ok, copy.h.object != nullptr);
            if (ok)
            {
                // The texts are compared after healing because writing allocates, and just on
                // success because a failed copy has no body to write.
                EXPECT_EQ(t.xml(&source), t.xml(&copy.h));
            }
            return ok;
        });

    /* Make-exclusive of a shared record: on failure the handle keeps the shared body, unchanged. */
    ZelSweepAllocations([&](ZelSweepRound& round) {
        Held record, copy;
        RecordTree_(&record, round.get());
        ZelSharedPtr_ZelSearchRecordConstructCopy(&copy, &record);
        // This remembers the body and the count block without taking a use, so the expected two
        // uses on failure are those of the record and its copy.
        const ZelSharedPtr before = copy.h;
        round.fail();
        bool ok = ZelSharedPtr_ZelSearchRecordMakeExclusive(&copy);
        round.heal();
        if (!ok)
        {
            EXPECT_EQ(before.object, copy.h.object);
            EXPECT_EQ(before.refCount, copy.h.refCount);
            EXPECT_EQ(2, record.uses());
        }
        else
        {
            EXPECT_NE(before.object, copy.h.object);
        }
        // The original must read the same in both outcomes: after a success it has its body to
        // itself, and after a failure the copy still shares it.
        EXPECT_EQ(kRecordXml_, RecordXml_(&record));
        return ok;
    });
}
/* The user layer builds its return-field lists through the vector operations named after the type:
   element copies share bodies, a deep copy shares none, and every release gives its use back. */
TEST_F(ZelSearchValuesTest, ReturnFieldListsShareTheirFieldsThroughTheNamedVectorOperations)
{
    ZelTestAllocator allocator;
    ZelAllocator* a = allocator.get();
    Held owner, joined;
    ReturnField_(&owner, "owner", {}, a);
    ReturnField_(&joined, "joined", {}, a);
    const uint32_t ten = 10;
    // The maximum gives this field a text of its own, so that the deep copy can be recognised by
    // its XML further down.
    ASSERT_NE(nullptr, ZelSearchReturnFieldSetMax(&joined, ten));

    ZelVector_ZelSearchReturnField list;
    // The list starts as owner, owner, which with the test's own handle makes three uses.
    ASSERT_NE(nullptr, ZelVector_ZelSearchReturnFieldConstructN(&list, 2, &owner, a));
    EXPECT_EQ(3, owner.uses());
    ASSERT_TRUE(ZelVector_ZelSearchReturnFieldReserve(&list, 8));
    ASSERT_NE(nullptr, ZelVector_ZelSearchReturnFieldInsert(&list, list.begin + 1, &joined));
    // After this the list reads owner, joined, owner, joined, joined. That is three entries of
    // joined plus the test's handle, or four uses.
    ASSERT_TRUE(ZelVector_ZelSearchReturnFieldInsertN(&list, list.end, 2, &joined));
    ASSERT_EQ(5u, ZelVectorSize(&list));
    EXPECT_EQ(4, joined.uses());
    ZelVector_ZelSearchReturnFieldErase(&list, list.begin);
    /* The range erase answers the position it was given as its end, which the tail moved past. */
    ZelSharedPtr* rangeEnd = list.begin + 3;
    // The list is now joined, owner, joined, joined, and this removes the entry at index 2. The
    // returned pointer is not the place where the next element landed, as it would be with a
    // standard vector, so it must not be used to continue a loop over the list.
    EXPECT_EQ(rangeEnd, ZelVector_ZelSearchReturnFieldEraseRange(&list, list.begin + 2, rangeEnd));
    ASSERT_EQ(3u, ZelVectorSize(&list));
    // The end is saved first because the erase moves it. The call returns the saved value, which
    // then lies past the new end of the two remaining elements.
    ZelSharedPtr* oldEnd = list.end;
    EXPECT_EQ(oldEnd, ZelVector_ZelSearchReturnFieldEraseRange(&list, list.begin + 2, oldEnd));
    ASSERT_EQ(2u, ZelVectorSize(&list));
    EXPECT_TRUE(ZelSharedPtr_ZelSearchReturnFieldEqual(&list.begin[0], &joined));
    EXPECT_TRUE(ZelSharedPtr_ZelSearchReturnFieldEqual(&list.begin[1], &owner));
    EXPECT_EQ(2, owner.uses());
    EXPECT_EQ(2, joined.uses());

    ZelVector_ZelSearchReturnField kept, deep;
    ASSERT_NE(nullptr, ZelVector_ZelSearchReturnFieldConstructCopy(&kept, &list));
    EXPECT_EQ(3, joined.uses());
    // A deep copy takes no use of the originals, so joined stays at three: the test, the list and
    // the shared copy.
    ASSERT_NE(nullptr, ZelVector_ZelSearchReturnFieldConstructDeepCopy(&deep, &list));
    EXPECT_EQ(3, joined.uses());
    EXPECT_FALSE(ZelSharedPtr_ZelSearchReturnFieldEqual(&deep.begin[0], &joined));
    EXPECT_EQ("<returnfield name=\"joined\" max=\"10\"></returnfield>", ReturnXml_(&deep.begin[0]));

    // Growing from two to three elements fills the new place with owner. Its uses are then the
    // test, one in list and two in kept, which makes four.
    ASSERT_TRUE(ZelVector_ZelSearchReturnFieldResize(&kept, 3, &owner));
    EXPECT_EQ(4, owner.uses());
    // The swap gives list the three elements and kept the two. Clearing list then drops two uses
    // of owner and leaves the test and kept.
    ASSERT_TRUE(ZelVector_ZelSearchReturnFieldSwap(&kept, &list));
    EXPECT_EQ(3u, ZelVectorSize(&list));
    ZelVector_ZelSearchReturnFieldClear(&list);
    EXPECT_EQ(2, owner.uses());
    // Assigning to the cleared list shares the elements of kept again, so joined rises from two to
    // three.
    ASSERT_NE(nullptr, ZelVector_ZelSearchReturnFieldAssign(&list, &kept));
    EXPECT_EQ(3, joined.uses());
    ZelVector_ZelSearchReturnFieldDestruct(&deep);
    ZelVector_ZelSearchReturnFieldDestruct(&kept);
    ZelVector_ZelSearchReturnFieldDestruct(&list);
    EXPECT_EQ(1, owner.uses());
    EXPECT_EQ(1, joined.uses());

    /* The parts' vectors carry the same set under their own names. */
    ZelVector_ZelSearchReturnFieldAttrs attrs;
    ZelVector_ZelSearchReturnFieldContent contents;
    const ZelSearchReturnFieldBody* body = static_cast<const ZelSearchReturnFieldBody*>(joined.h.object);
    ASSERT_NE(nullptr, ZelVector_ZelSearchReturnFieldAttrsConstructN(&attrs, 1, &body->attrs, a));
    // A single part is passed as a range from its address to one past it, which is a valid range
    // of one element.
    ASSERT_NE(nullptr, ZelVector_ZelSearchReturnFieldContentConstructRange(&contents, &body->content,
                                                                           &body->content + 1, a));
    EXPECT_TRUE(ZelSharedPtr_ZelSearchReturnFieldAttrsEqual(&attrs.begin[0], &body->attrs));
    // One use belongs to the field that owns the attributes and one to the vector. Once the vector
    // is destructed, the field's own use is the one left.
    EXPECT_EQ(2, attrs.begin[0].refCount->useCount.load());
    ZelVector_ZelSearchReturnFieldAttrsDestruct(&attrs);
    ZelVector_ZelSearchReturnFieldContentDestruct(&contents);
    EXPECT_EQ(1, body->attrs.refCount->useCount.load());
}
} // namespace QUILO_UNITY_ID
} // namespace
