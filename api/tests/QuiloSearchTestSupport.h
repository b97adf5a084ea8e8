/*
 * Builds search services and results from plain C++ values and prints search requests as short
 * strings, so that a test can compare a whole request in one assertion. On the request side Find_
 * picks the root of the condition tree, and Tree_ and Condition_ print what hangs below it. On the
 * result side Field_ and Entries_ make fields, Record_ gathers fields into a record and Result_
 * holds the records. Entries_, Record_ and Result_ release the handles they are given, so a handle
 * is passed on once and then left alone.
 */
#ifndef API_TESTS_QUILOSEARCHTESTSUPPORT_H
#define API_TESTS_QUILOSEARCHTESTSUPPORT_H

/* Search services, requests and results as the tests of the user's searches build and read them. */

#include "Zel/Os/ZelSharedPtr.h"
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/ZelSearchService.h"

#include <string>
#include <utility>
#include <vector>

namespace quilo_search_test
{

// The temporary strings, fields and form are destructed here once they have been handed over, but
// the service is returned alive, so the caller must destruct it.
inline ZelSearchService Service_(const char* address, std::vector<std::pair<const char*, int32_t>> fields)
{
    ZelString a;
    ZelStringConstructCStr(&a, address, ZelAllocatorGetDefault());
    ZelSearchService service;
    ZelSearchServiceConstruct(&service, &a, ZelAllocatorGetDefault());
    ZelVector<ZelSearchFormField> form;
    ZelVectorConstructDefault(&form, ZelAllocatorGetDefault());
    for (const auto& [var, type] : fields)
    {
        ZelSearchFormField f;
        ZelSearchFormFieldConstructCStr(&f, var, var, type, ZelAllocatorGetDefault());
        ZelVectorPushBack(&form, &f);
        ZelSearchFormFieldDestruct(&f);
    }
    ZelSearchServiceSetBasicFields(&service, &form);
    ZelVectorDestruct(&form);
    ZelStringDestruct(&a);
    return service;
}

inline std::string Terms_(const ZelSearchBasicRequest* r)
{
    std::string out;
    // Fields id=7 and name=x come out as "id=7 name=x": the separator depends on whether out is
    // still empty, so the first term gets none. A request without fields gives an empty string.
    for (const ZelSearchFieldValue* t = r->fields.begin; t != r->fields.end; ++t)
        out += std::string(out.empty() ? "" : " ") + ZelStringCStr(&t->field) + "=" + ZelStringCStr(&t->value);
    return out;
}

/* The condition tree as text: (a OR b), (a AND b), name=value, with "==" for equality. */
inline std::string Condition_(const ZelSharedPtr* field)
{
    const auto* attrs = static_cast<const ZelSearchFieldAttrsBody*>(
        static_cast<const ZelSearchFieldBody*>(field->object)->attrs.object);
    // The comparison is looked at only when bit 0 of presence is set. A field without it, or with
    // a comparison not named "E", prints with a single "=".
    bool equality = (attrs->presence & 1u) != 0 && std::string(ZelSearchFieldCompareGetName(attrs->compare)) == "E";
    return std::string(ZelStringCStr(&attrs->name)) + (equality ? "==" : "=") + ZelStringCStr(&attrs->value);
}
// Calls itself with isAnd flipped, since a choice of an AND group is either a field (kind 1) or an
// OR group, and the other way round. The casts are unchecked, so isAnd must match the group. An
// AND of a=1 with an OR of b=2 and c=3 gives "(a=1 AND (b=2 OR c=3))"; an empty group gives "()".
inline std::string Tree_(const ZelSharedPtr* group, bool isAnd)
{
    const ZelVector<ZelSharedPtr>* choices =
        isAnd ? &static_cast<const ZelSearchAndBody*>(group->object)->choices
              : &static_cast<const ZelSearchOrBody*>(group->object)->choices;
    std::string out = "(";
    for (const ZelSharedPtr* c = choices->begin; c != choices->end; ++c)
    {
        if (c != choices->begin)
            out += isAnd ? " AND " : " OR ";
        if (isAnd)
        {
            const auto* b = static_cast<const ZelSearchAndChoiceBody*>(c->object);
            out += b->kind == 1 ? Condition_(&b->value.field) : Tree_(&b->value.or_, false);
        }
        else
        {
            const auto* b = static_cast<const ZelSearchOrChoiceBody*>(c->object);
            out += b->kind == 1 ? Condition_(&b->value.field) : Tree_(&b->value.and_, true);
        }
    }
    return out + ")";
}
inline std::string Find_(const ZelSearchRequest* r)
{
    const auto* f = static_cast<const ZelSearchFindBody*>(r->find.object);
    // A lone condition is printed without parentheses; a kind other than 1 and 2 is read as an OR
    // group.
    return f->kind == 1 ? Condition_(&f->value.field) : Tree_(f->kind == 2 ? &f->value.and_ : &f->value.or_, f->kind == 2);
}

/* A result record from (name, values) fields; a value list starting with "@" holds sub-records. */
inline ZelSharedPtr Field_(const char* name, const std::vector<std::string>& values)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr field;
    ZelSharedPtr_ZelSearchRecordFieldConstructCStr(&field, name, a);
    auto* body = static_cast<ZelSearchRecordFieldBody*>(field.object);
    ZelSearchRecordFieldChoiceBody* choice = ZelSearchRecordFieldChoiceAllocateDefault(a);
    choice->kind = 1;
    ZelVectorConstructDefault(&choice->value.simple, a);
    for (const std::string& v : values)
    {
        ZelString text;
        ZelStringConstructCStr(&text, v.c_str(), a);
        ZelVectorPushBack(&choice->value.simple, &text);
        ZelStringDestruct(&text);
    }
    // Whatever handle the constructor left in value is released before the new one is constructed
    // in its place.
    ZelSharedPtrDestruct(&body->value);
    ZelSharedPtr_ZelSearchRecordFieldChoiceConstruct(&body->value, choice, a);
    body->presence |= 1u;
    return field;
}
inline ZelSharedPtr Record_(const std::vector<ZelSharedPtr>& fields)
{
    ZelVector<ZelSharedPtr> v;
    ZelVectorConstructDefault(&v, ZelAllocatorGetDefault());
    for (const ZelSharedPtr& f : fields)
        ZelVectorPushBack(&v, &f);
    // f is a copy of the handle struct, so destructing it gives up the caller's reference, while
    // the one pushed into v keeps the field alive.
    for (ZelSharedPtr f : fields)
        ZelSharedPtrDestruct(&f);
    ZelSharedPtr record;
    ZelSharedPtr_ZelSearchRecordConstructFields(&record, &v, ZelAllocatorGetDefault());
    ZelVectorDestruct(&v);
    return record;
}
inline ZelSharedPtr Entries_(const char* name, const std::vector<ZelSharedPtr>& records)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr field;
    ZelSharedPtr_ZelSearchRecordFieldConstructCStr(&field, name, a);
    auto* body = static_cast<ZelSearchRecordFieldBody*>(field.object);
    ZelSearchRecordFieldChoiceBody* choice = ZelSearchRecordFieldChoiceAllocateDefault(a);
    // Kind 2 goes with value.records, where Field_ pairs kind 1 with value.simple; the kind and
    // the list that is constructed must agree.
    choice->kind = 2;
    ZelVectorConstructDefault(&choice->value.records, a);
    for (const ZelSharedPtr& r : records)
        ZelVectorPushBack(&choice->value.records, &r);
    for (ZelSharedPtr r : records)
        ZelSharedPtrDestruct(&r);
    ZelSharedPtrDestruct(&body->value);
    ZelSharedPtr_ZelSearchRecordFieldChoiceConstruct(&body->value, choice, a);
    body->presence |= 1u;
    return field;
}
struct Result_
{
    ZelSearchResult r;
    Result_(int32_t status, uint32_t total, const std::vector<ZelSharedPtr>& records)
    {
        ZelSearchResultConstruct(&r, ZelAllocatorGetDefault());
        r.status = status;
        // The total is stored as given and not taken from records, so a result can report 40
        // matches while carrying 2.
        r.total = total;
        for (const ZelSharedPtr& rec : records)
            ZelVectorPushBack(&r.records, &rec);
        for (ZelSharedPtr rec : records)
            ZelSharedPtrDestruct(&rec);
    }
    ~Result_() { ZelSearchResultDestruct(&r); }
};

} // namespace quilo_search_test

#endif
