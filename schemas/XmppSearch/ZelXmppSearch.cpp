/*
 * Builds and edits search queries whose content is a choice, either a group of plain fields or a
 * list of items. The setters for single fields and the form go through ChangeFields_, which
 * changes a copy of the group, wraps it in a new choice and stores that in the query. They work
 * only while the query already holds fields, whereas SetFields and SetItems replace the choice
 * whatever it held. The page is kept apart from the choice and has its own copy and store path.
 */
#include "schemas/XmppSearch/ZelSchemaXmppSearch.h"

/* The plain fields live three records deep; each step is copied on write so that a query shared
   with others changes alone. */
typedef ZelString* (*FieldSetter_)(ZelSharedPtr* fields, const char* text);

// Returns a pointer borrowed from the query. A missing choice and a choice of another kind both
// give null, which keeps items from being read as fields.
static const ZelSharedPtr* Fields_(const ZelSharedPtr* query)
{
    const ZelSharedPtr* choice = ZelXmppSearchQueryGetChoice(query);
    if (choice == NULL || ZelXmppSearchChoiceGetKind(choice) != 1)
        return NULL;
    return ZelXmppSearchChoiceGetFields(choice);
}

/* Stores fields changed by change into the query; false and nothing changed on failure. */
template <typename Change>
static bool ChangeFields_(ZelSharedPtr* query, Change change)
{
    const ZelSharedPtr* current = Fields_(query);
    if (current == NULL)
        return false;
    ZelSharedPtr fields;
    // The change is applied through this second handle, so when it fails the query still has its
    // old group.
    ZelSharedPtr_ZelXmppSearchQueryContentGroupConstructCopy(&fields, current);
    bool ok = change(&fields);
    // Zeroed because the constructor below is skipped when the change fails; the test of
    // choice.object then tells whether there is anything to destruct.
    ZelSharedPtr choice = {};
    ok = ok && ZelXmppSearchChoiceConstructFields(&choice, &fields, ZelXmppSearchQueryGetAllocator(query)) != NULL;
    // The only step that touches the query, and therefore the last one.
    ok = ok && ZelXmppSearchQuerySetChoice(query, &choice) != NULL;
    if (choice.object != NULL)
        ZelSharedPtrDestruct(&choice);
    ZelSharedPtrDestruct(&fields);
    return ok;
}

static ZelString* SetField_(ZelSharedPtr* query, const char* text, FieldSetter_ set,
                            const ZelString* (*get)(const ZelSharedPtr*))
{
    // Null text is refused, so a field cannot be removed through these setters.
    if (query == NULL || text == NULL)
        return NULL;
    if (!ChangeFields_(query, [&](ZelSharedPtr* fields) { return set(fields, text) != NULL; }))
        return NULL;
    // Read again from the query, since the store put a new choice in place. Fields_ cannot give
    // null here because the stored choice is of the fields kind. Pointers obtained before the call
    // may no longer belong to the query.
    return const_cast<ZelString*>(get(Fields_(query)));
}

/* A query starts without a page; the page is set on its own. */
ZelSharedPtr* ZelXmppSearchQueryConstruct(ZelSharedPtr* handle, const ZelSharedPtr* choice,
                                          ZelAllocator* allocator)
{
    // The choice is tested first, so a null one leaves the handle untouched.
    if (choice == NULL || ZelSharedPtr_ZelXmppSearchQueryConstructDefault(handle, allocator) == NULL)
        return NULL;
    if (ZelXmppSearchQuerySetChoice(handle, choice) != NULL)
        return handle;
    ZelSharedPtrClear(handle);
    return NULL;
}

// Makes a choice with an empty group of fields. A query constructed from it is ready for the
// single field setters, which fail on a query without fields.
ZelSharedPtr* ZelXmppSearchChoiceConstructFields(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    ZelSharedPtr fields;
    if (ZelSharedPtr_ZelXmppSearchQueryContentGroupConstructDefault(&fields, allocator) == NULL)
        return NULL;
    ZelSharedPtr* result = ZelXmppSearchChoiceConstructFields(handle, &fields, allocator);
    ZelSharedPtrDestruct(&fields);
    return result;
}

ZelString* ZelXmppSearchQuerySetInstructions(ZelSharedPtr* query, const char* text)
{
    return SetField_(query, text, ZelXmppSearchQueryContentGroupSetInstructionsCStr, ZelXmppSearchQueryContentGroupGetInstructions);
}

ZelString* ZelXmppSearchQuerySetFirst(ZelSharedPtr* query, const char* text)
{
    return SetField_(query, text, ZelXmppSearchQueryContentGroupSetFirstCStr, ZelXmppSearchQueryContentGroupGetFirst);
}

ZelString* ZelXmppSearchQuerySetLast(ZelSharedPtr* query, const char* text)
{
    return SetField_(query, text, ZelXmppSearchQueryContentGroupSetLastCStr, ZelXmppSearchQueryContentGroupGetLast);
}

ZelString* ZelXmppSearchQuerySetNick(ZelSharedPtr* query, const char* text)
{
    return SetField_(query, text, ZelXmppSearchQueryContentGroupSetNickCStr, ZelXmppSearchQueryContentGroupGetNick);
}

ZelString* ZelXmppSearchQuerySetEmail(ZelSharedPtr* query, const char* text)
{
    return SetField_(query, text, ZelXmppSearchQueryContentGroupSetEmailCStr, ZelXmppSearchQueryContentGroupGetEmail);
}

// The form is stored in the same group as the text fields, so setting it keeps them, and it fails
// on a query that holds items.
ZelSharedPtr* ZelXmppSearchQuerySetForm(ZelSharedPtr* query, const ZelSharedPtr* form)
{
    if (query == NULL || form == NULL ||
        !ChangeFields_(query, [&](ZelSharedPtr* fields) { return ZelXmppSearchQueryContentGroupSetX(fields, form) != NULL; }))
        return NULL;
    return const_cast<ZelSharedPtr*>(ZelXmppSearchQueryContentGroupGetX(Fields_(query)));
}

// Replaces the whole group, so fields set earlier are lost unless the new group carries them too.
ZelSharedPtr* ZelXmppSearchQuerySetFields(ZelSharedPtr* query, const ZelSharedPtr* fields)
{
    ZelSharedPtr choice;
    if (query == NULL || fields == NULL ||
        ZelXmppSearchChoiceConstructFields(&choice, fields, ZelXmppSearchQueryGetAllocator(query)) == NULL)
        return NULL;
    ZelSharedPtr* stored = ZelXmppSearchQuerySetChoice(query, &choice);
    // Released whether or not the store worked; stored is null if it failed.
    ZelSharedPtrDestruct(&choice);
    return stored;
}

// Takes the place of any fields in the query. The single field setters then return null until a
// choice with fields is stored again.
ZelSharedPtr* ZelXmppSearchQuerySetItems(ZelSharedPtr* query, const ZelVector<ZelSharedPtr>* items)
{
    ZelSharedPtr choice;
    if (query == NULL || items == NULL ||
        ZelXmppSearchChoiceConstructItems(&choice, items, ZelXmppSearchQueryGetAllocator(query)) == NULL)
        return NULL;
    ZelSharedPtr* stored = ZelXmppSearchQuerySetChoice(query, &choice);
    ZelSharedPtrDestruct(&choice);
    return stored;
}

/* The page is a record of its own, copied on write like the fields. */
ZelSharedPtr* ZelXmppSearchQuerySetPage(ZelSharedPtr* query, const ZelSharedPtr* set)
{
    // Null arguments and a query without a page record all end up as a null current, and so share
    // one exit.
    const ZelSharedPtr* current = query != NULL && set != NULL ? ZelXmppSearchQueryGetPage(query) : NULL;
    if (current == NULL)
        return NULL;
    ZelSharedPtr page;
    ZelSharedPtr_ZelXmppSearchPageConstructCopy(&page, current);
    // The page copy is completed first, so a failure there leaves the query alone. The query must
    // be exclusive before the next step, which writes straight into its body and would otherwise
    // change it for every handle sharing that body.
    bool ok =
        ZelXmppSearchPageSetSet(&page, set) != NULL && ZelSharedPtr_ZelXmppSearchQueryMakeExclusive(query);
    // query->object is read only after the query was made exclusive, as that step may give it a
    // different object.
    ok = ok && ZelXmppSearchQueryContentSetPage(&static_cast<ZelXmppSearchQueryBody*>(query->object)->content,
                                                &page) != NULL;
    ZelSharedPtrDestruct(&page);
    return ok ? const_cast<ZelSharedPtr*>(ZelXmppSearchPageGetSet(ZelXmppSearchQueryGetPage(query))) : NULL;
}
