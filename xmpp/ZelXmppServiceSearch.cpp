/* The service's answers to room searches addressed to it: the basic search form and search and the
   advanced fields and searches, with the room service behind them. */
#include "xmpp/ZelXmppService.h"

#include "Zel/Os/ZelLog.h"
#include "model/search/ZelSearchValues.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "schemas/XmppData/ZelSchemaXmppData.h"
#include "schemas/XmppRsm/ZelSchemaXmppRsm.h"
#include "schemas/XmppSearch/ZelSchemaXmppSearch.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppJid.h"

// Logs under the signaling category, so callers give just the level, the format and its arguments.
#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

// These numbers go to the schema setters or are compared with what the getters return, so they
// must stay equal to the schema's own values.
enum
{
    DATA_FIELD_BOOLEAN_ = 0,
    DATA_FIELD_HIDDEN_ = 2,
    DATA_FIELD_LIST_SINGLE_ = 6,
    DATA_FIELD_TEXT_SINGLE_ = 9,
    DATA_FORM_FORM_ = 1,
    DATA_FORM_RESULT_ = 2,
    SEARCH_CHOICE_FIELDS_ = 1,
    SEARCH_KIND_MESSAGE_ = 2
};
/* Stanza error conditions and types, as the stack's reply takes them. */
enum
{
    kBadRequest_ = 1,
    kFeatureNotImplemented_ = 3,
    kItemNotFound_ = 7,
    kNotAcceptable_ = 9,
    kNotAuthorized_ = 10,
    kServiceUnavailable_ = 20,
    kUnexpectedRequest_ = 23
};
// The replies here are of type cancel except the not-authorized one, which is of type auth.
enum
{
    kAuth_ = 0,
    kCancel_ = 1
};

// Number of records asked for when the request gives no usable maximum. The basic search uses it
// for an absent or negative max, the advanced one for an absent or zero max.
#define SEARCH_DEFAULT_MAX_ 100
/* Outside the room service's codes: feature-not-implemented. */
#define SEARCH_CODE_NOT_IMPLEMENTED_ 8

/* A room-service code that failed a search. */
static void SearchError_(ZelXmppService* s, ZelSharedPtr* response, int32_t code)
{
    // Call it with a nonzero code only: 0 would fall to the default and be answered as an error.
    // The answering functions also use 1 themselves when an address is missing or does not split,
    // so that case reads as service-unavailable. Codes outside 1 to 5, such as 8, end as
    // feature-not-implemented.
    switch (code)
    {
    case 1: ZelXmppSignalingStackReplyError(response, kServiceUnavailable_, kCancel_, s->allocator); break;
    case 2: ZelXmppSignalingStackReplyError(response, kItemNotFound_, kCancel_, s->allocator); break;
    case 3: ZelXmppSignalingStackReplyError(response, kUnexpectedRequest_, kCancel_, s->allocator); break;
    case 4: ZelXmppSignalingStackReplyError(response, kNotAuthorized_, kAuth_, s->allocator); break;
    case 5: ZelXmppSignalingStackReplyError(response, kNotAcceptable_, kCancel_, s->allocator); break;
    default: ZelXmppSignalingStackReplyError(response, kFeatureNotImplemented_, kCancel_, s->allocator); break;
    }
}

/* Clients know a room's address as "jid". */
static const char* Var_(const ZelString* var)
{
    // The result is either a literal or points into var, so it must not outlive var.
    return ZelStringEqualCStr(var, "id") ? "jid" : ZelStringCStr(var);
}

// Uses up field: the caller's handle is destructed whether or not the push worked, so a caller
// must not destruct it again.
static ZelBool PushField_(ZelVector<ZelSharedPtr>* fields, ZelSharedPtr* field)
{
    const ZelBool ok = ZelVectorPushBack(fields, field);
    ZelSharedPtrDestruct(field);
    return ok;
}

// Turns one offered search field into a data form field and appends it to out. On FALSE nothing is
// left for the caller to release.
static ZelBool FormField_(ZelVector<ZelSharedPtr>* out, const ZelSearchFormField* f, ZelAllocator* a)
{
    ZelSharedPtr field;
    if (ZelXmppDataFieldConstruct(&field, a) == NULL)
        return ZEL_FALSE;
    // Boolean wins over the options; otherwise the options decide. A text field with three options
    // goes out as list-single, the same field without options as text-single.
    const uint32_t type = f->type == ZEL_SEARCH_FORM_FIELD_BOOLEAN ? DATA_FIELD_BOOLEAN_
                          : ZelVectorSize(&f->options) == 0       ? DATA_FIELD_TEXT_SINGLE_
                                                                  : DATA_FIELD_LIST_SINGLE_;
    ZelBool ok = ZelXmppDataFieldSetVarCStr(&field, Var_(&f->var)) != NULL &&
                 ZelXmppDataFieldSetType(&field, type) != NULL && ZelXmppDataFieldSetLabel(&field, &f->label) != NULL;
    ZelVector<ZelSharedPtr> options;
    ZelVectorConstructDefault(&options, a);
    for (size_t i = 0; ok && i < ZelVectorSize(&f->options); ++i)
    {
        ZelSharedPtr option;
        // The push runs only after a successful construct, so a failed option leaves no handle
        // behind.
        ok = ZelXmppDataOptionConstructCStr(&option, ZelStringCStr(&f->options.begin[i]), a) != NULL &&
             PushField_(&options, &option);
    }
    // Options are attached whenever there are some, whatever type was chosen above.
    ok = ok && (ZelVectorSize(&options) == 0 || ZelXmppDataFieldSetOptions(&field, &options) != NULL);
    ZelVectorDestruct(&options);
    // Both branches use up field, one through the push and one by destructing it.
    return ok ? PushField_(out, &field) : (ZelSharedPtrDestruct(&field), ZEL_FALSE);
}

// Wraps the form x in a search query, the query in a payload, and sets that on response. A NULL
// set or NULL instructions leaves that part out. x and set stay the caller's to destruct, and TRUE
// means the payload was set.
static ZelBool SearchAnswer_(ZelXmppService* s, ZelSharedPtr* x, ZelSharedPtr* set, const char* instructions,
                             ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    ZelSharedPtr choice, query, payload;
    if (ZelXmppSearchChoiceConstructFields(&choice, a) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppSearchQueryConstruct(&query, &choice, a) != NULL;
    // The choice is needed only while the query is constructed, so it goes before the result is
    // tested.
    ZelSharedPtrDestruct(&choice);
    if (!ok)
        return ZEL_FALSE;
    // The payload construct stands last in the chain: when ok is TRUE the payload exists and must
    // be destructed, when FALSE there is none.
    ok = (instructions == NULL || ZelXmppSearchQuerySetInstructions(&query, instructions) != NULL) &&
         ZelXmppSearchQuerySetForm(&query, x) != NULL && (set == NULL || ZelXmppSearchQuerySetPage(&query, set) != NULL) &&
         ZelXmppIqPayloadConstructSearch(&payload, &query, a) != NULL;
    ZelSharedPtrDestruct(&query);
    if (ok)
    {
        ok = ZelXmppIqSetPayload(response, &payload) != NULL;
        ZelSharedPtrDestruct(&payload);
    }
    return ok;
}

// Builds the form from the fields the room service offers to the requester. If the sender's
// address is missing or does not split, the service returns nonzero, or it offers no field,
// response is left as it was passed in.
void ZelXmppServiceAnswerRoomSearchForm_(ZelXmppService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    ZelString requester;
    if (ZelStringConstructDefault(&requester, a) == NULL)
        return;
    ZelVector<ZelSearchFormField> offered;
    ZelVectorConstructDefault(&offered, a);
    const ZelString* from = ZelXmppIqGetFrom(request);
    // The order of the tests matters: the split fills requester before the service is asked with
    // it, and offered is looked at only after the service returned 0.
    if (from != NULL && ZelXmppJidSplit(from, &requester, NULL, NULL, NULL) &&
        ZelXmppRoomServiceGetSearchFields(&s->roomService, &requester, &offered) == 0 && ZelVectorSize(&offered) != 0)
    {
        ZelVector<ZelSharedPtr> fields;
        ZelVectorConstructDefault(&fields, a);
        ZelSharedPtr field, x;
        ZelVector<ZelString> values;
        ZelVectorConstructDefault(&values, a);
        ZelString formType;
        ZelBool ok = ZelStringConstructCStr(&formType, "jabber:iq:search", a) != NULL;
        if (ok)
        {
            // The field is constructed last, so it exists exactly when ok is TRUE, which the next
            // step relies on.
            ok = ZelVectorPushBack(&values, &formType) && ZelXmppDataFieldConstruct(&field, a) != NULL;
            ZelStringDestruct(&formType);
        }
        // The conditional operator binds looser than &&, so the whole chain of setters is its
        // condition. Either the field is pushed, or it is destructed and ok becomes FALSE. The
        // hidden FORM_TYPE field comes first in the form and names its namespace.
        if (ok)
            ok = ZelXmppDataFieldSetVarCStr(&field, "FORM_TYPE") != NULL &&
                 ZelXmppDataFieldSetType(&field, DATA_FIELD_HIDDEN_) != NULL &&
                 ZelXmppDataFieldSetValues(&field, &values) != NULL ? PushField_(&fields, &field)
                                                                   : (ZelSharedPtrDestruct(&field), ZEL_FALSE);
        for (size_t i = 0; ok && i < ZelVectorSize(&offered); ++i)
            ok = FormField_(&fields, &offered.begin[i], a);
        // The form element is made only when each offered field was converted, so a form with gaps
        // is not sent.
        if (ok && ZelXmppDataElementConstruct(&x, DATA_FORM_FORM_, a) != NULL)
        {
            ZelVector<ZelString> lines;
            ZelVectorConstructDefault(&lines, a);
            ZelString line;
            if (ZelStringConstructCStr(&line, "Fill in one or more fields to search for any matching rooms.", a) != NULL)
            {
                // The answer is the last step, run only after title, instructions and fields are
                // all set on x.
                if (ZelVectorPushBack(&lines, &line) && ZelXmppDataElementSetTitleCStr(&x, "Room Search") != NULL &&
                    ZelXmppDataElementSetInstructions(&x, &lines) != NULL &&
                    ZelXmppDataElementSetFields(&x, &fields) != NULL)
                    SearchAnswer_(s, &x, NULL, "Use the enclosed form to search for rooms.", response);
                ZelStringDestruct(&line);
            }
            ZelVectorDestruct(&lines);
            ZelSharedPtrDestruct(&x);
        }
        ZelVectorDestruct(&values);
        ZelVectorDestruct(&fields);
    }
    ZelVectorDestruct(&offered);
    ZelStringDestruct(&requester);
}

// Gives the values of a record field of the simple kind, else NULL. The pointer leads into the
// record and holds only as long as the record does. value.simple is touched only after kind was
// found to be 1.
static const ZelVector<ZelString>* SimpleValues_(const ZelSharedPtr* recordField)
{
    const auto* body = static_cast<const ZelSearchRecordFieldBody*>(recordField->object);
    if (body == NULL || body->value.object == NULL)
        return NULL;
    const auto* choice = static_cast<const ZelSearchRecordFieldChoiceBody*>(body->value.object);
    return choice->kind == 1 ? &choice->value.simple : NULL;
}

// Borrowed from the record like the values above; NULL when the body or its attributes are
// missing.
static const ZelString* RecordFieldName_(const ZelSharedPtr* recordField)
{
    const auto* body = static_cast<const ZelSearchRecordFieldBody*>(recordField->object);
    const auto* attrs = body != NULL ? static_cast<const ZelSearchRecordFieldAttrsBody*>(body->attrs.object) : NULL;
    return attrs != NULL ? &attrs->name : NULL;
}

/* The result form: reported fields, one item per record. */
static ZelBool ResultForm_(const ZelSearchResult* result, ZelSharedPtr* x, ZelAllocator* a)
{
    // Contract for x: on TRUE it is constructed and the caller destructs it, on FALSE there is
    // nothing to destruct.
    ZelVector<ZelSharedPtr> columns, items;
    ZelVectorConstructDefault(&columns, a);
    ZelVectorConstructDefault(&items, a);
    ZelBool ok = ZEL_TRUE;
    for (size_t i = 0; ok && i < ZelVectorSize(&result->fields); ++i)
    {
        const auto* d = static_cast<const ZelSearchFieldDescriptionBody*>(result->fields.begin[i].object);
        const auto* attrs = d != NULL ? static_cast<const ZelSearchFieldDescriptionAttrsBody*>(d->attrs.object) : NULL;
        // A description without attributes has no name to report, so it gives no column and does
        // not fail the form.
        if (attrs == NULL)
            continue;
        ZelSharedPtr field;
        // isBool counts only when the lowest bit of presence is set: presence 1 with isBool gives
        // a boolean column, presence 2 with isBool gives a text one.
        const uint32_t type = (attrs->presence & 1u) != 0 && attrs->isBool ? DATA_FIELD_BOOLEAN_ : DATA_FIELD_TEXT_SINGLE_;
        ok = ZelXmppDataFieldConstruct(&field, a) != NULL;
        if (ok)
            ok = ZelXmppDataFieldSetVarCStr(&field, Var_(&attrs->name)) != NULL &&
                         ZelXmppDataFieldSetType(&field, type) != NULL &&
                         ZelXmppDataFieldSetLabel(&field, &attrs->desc) != NULL
                     ? PushField_(&columns, &field)
                     : (ZelSharedPtrDestruct(&field), ZEL_FALSE);
    }
    for (size_t i = 0; ok && i < ZelVectorSize(&result->records); ++i)
    {
        const auto* r = static_cast<const ZelSearchRecordBody*>(result->records.begin[i].object);
        // A record without content skips the field loop but still gets an item with no fields, so
        // the form holds one item for each record.
        const auto* content = r != NULL ? static_cast<const ZelSearchRecordContentBody*>(r->content.object) : NULL;
        ZelVector<ZelSharedPtr> fields;
        ZelVectorConstructDefault(&fields, a);
        for (size_t j = 0; ok && content != NULL && j < ZelVectorSize(&content->fields); ++j)
        {
            const ZelString* name = RecordFieldName_(&content->fields.begin[j]);
            const ZelVector<ZelString>* values = SimpleValues_(&content->fields.begin[j]);
            // Fields without a name or without simple values are left out of the item; the rest of
            // the record is kept.
            if (name == NULL || values == NULL)
                continue;
            ZelSharedPtr field;
            ok = ZelXmppDataFieldConstruct(&field, a) != NULL;
            // No type or label is set here: the reported columns carry those for the items.
            if (ok)
                ok = ZelXmppDataFieldSetVarCStr(&field, Var_(name)) != NULL &&
                             ZelXmppDataFieldSetValues(&field, values) != NULL
                         ? PushField_(&fields, &field)
                         : (ZelSharedPtrDestruct(&field), ZEL_FALSE);
        }
        ZelSharedPtr item;
        // The assignment inside the condition carries a failed construct into ok, which ends the
        // outer loop. The push then uses up item.
        if (ok && (ok = ZelXmppDataItemConstruct(&item, &fields, a) != NULL))
            ok = PushField_(&items, &item);
        ZelVectorDestruct(&fields);
    }
    ZelSharedPtr reported;
    // The first point at which x is constructed, so a failure in the loops above leaves it
    // untouched.
    if (ok && (ok = ZelXmppDataElementConstruct(x, DATA_FORM_RESULT_, a) != NULL))
    {
        // Without columns the assignment is not reached, ok stays TRUE and the form simply has no
        // reported part.
        if (ZelVectorSize(&columns) != 0 && (ok = ZelXmppDataReportedConstruct(&reported, &columns, a) != NULL))
        {
            ok = ZelXmppDataElementSetReported(x, &reported) != NULL;
            ZelSharedPtrDestruct(&reported);
        }
        ok = ok && (ZelVectorSize(&items) == 0 || ZelXmppDataElementSetItems(x, &items) != NULL);
        // Undoes the construct above, so that callers destruct x only after TRUE.
        if (!ok)
            ZelSharedPtrDestruct(x);
    }
    ZelVectorDestruct(&items);
    ZelVectorDestruct(&columns);
    return ok;
}

// Runs a basic search: form fields become criteria, the page gives the window, and the room
// service fills the result. A nonzero code is answered as an error, a result as a form with the
// total beside it.
void ZelXmppServiceAnswerRoomSearch_(ZelXmppService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    const ZelSharedPtr* query = ZelXmppIqPayloadGetSearch(ZelXmppIqGetPayload(request));
    const ZelSharedPtr* choice = query != NULL ? ZelXmppSearchQueryGetChoice(query) : NULL;
    // The group is read only when the choice is of the fields kind. A missing query, another kind
    // or a group without a form all end in the bad-request reply below.
    const ZelSharedPtr* group = choice != NULL && ZelXmppSearchChoiceGetKind(choice) == SEARCH_CHOICE_FIELDS_
                                    ? ZelXmppSearchChoiceGetFields(choice)
                                    : NULL;
    const ZelSharedPtr* form = group != NULL ? ZelXmppSearchQueryContentGroupGetX(group) : NULL;
    if (form == NULL)
    {
        ZelXmppSignalingStackReplyError(response, kBadRequest_, kCancel_, a);
        return;
    }
    const ZelSharedPtr* pageRecord = ZelXmppSearchQueryGetPage(query);
    const ZelSharedPtr* page = pageRecord != NULL ? ZelXmppSearchPageGetSet(pageRecord) : NULL;
    const int32_t* index = page != NULL ? ZelXmppResultSetManagementSetGetIndex(page) : NULL;
    const int32_t* max = page != NULL ? ZelXmppResultSetManagementSetGetMax(page) : NULL;
    // An absent or negative index starts at 0, so the cast does not turn -5 into a huge offset.
    const uint32_t first = index != NULL && *index > 0 ? (uint32_t)*index : 0;
    // An absent max or one of -1 gives 100, 25 gives 25, and 0 is passed on as 0, unlike in the
    // advanced search.
    const uint32_t count = max != NULL && *max >= 0 ? (uint32_t)*max : SEARCH_DEFAULT_MAX_;
    ZelVector<ZelSearchFieldValue> criteria;
    ZelVectorConstructDefault(&criteria, a);
    /* A criterion left out would widen the search: one that cannot be kept ends it. */
    ZelBool ok = ZEL_TRUE;
    const ZelVector<ZelSharedPtr>* fields = ZelXmppDataElementGetField(form);
    for (size_t i = 0; ok && fields != NULL && i < ZelVectorSize(fields); ++i)
    {
        const ZelString* var = ZelXmppDataFieldGetVar(&fields->begin[i]);
        const ZelVector<ZelString>* values = ZelXmppDataFieldGetValue(&fields->begin[i]);
        // These fields carry no condition: unnamed ones, the form's own FORM_TYPE, and fields
        // without a value.
        if (var == NULL || ZelStringEqualCStr(var, "FORM_TYPE") || values == NULL || ZelVectorSize(values) == 0)
            continue;
        ZelSearchFieldValue term;
        // Only the first value of a field counts: one sent with "a" and "b" searches for "a".
        ok = ZelSearchFieldValueConstructCStr(&term, ZelStringCStr(var), ZelStringCStr(&values->begin[0]),
                                              a) != NULL;
        if (ok)
        {
            // The local term is destructed after the push in either case; a failed push ends the
            // loop through ok.
            ok = ZelVectorPushBack(&criteria, &term);
            ZelSearchFieldValueDestruct(&term);
        }
    }
    ZelString requester;
    ZelStringConstructDefault(&requester, a);
    ZelSearchResult result;
    if (ok && ZelSearchResultConstruct(&result, a) != NULL)
    {
        const ZelString* from = ZelXmppIqGetFrom(request);
        // A sender address that is missing or does not split gives 1 without asking the service,
        // and SearchError_ then replies service-unavailable.
        const int32_t code = from != NULL && ZelXmppJidSplit(from, &requester, NULL, NULL, NULL)
                                 ? ZelXmppRoomServiceSearch(&s->roomService, &requester, &criteria, first, count, &result)
                                 : 1;
        ZelSharedPtr x, set;
        if (code != 0)
            SearchError_(s, response, code);
        else if (ResultForm_(&result, &x, a))
        {
            if (ZelXmppResultSetManagementSetConstruct(&set, a) != NULL)
            {
                // The count sent is the result's total, not the number of items in the form. With
                // a total of 250 and 100 records returned, the asker reads 250.
                if (ZelXmppResultSetManagementSetSetCount(&set, (int32_t)result.total) != NULL)
                    SearchAnswer_(s, &x, &set, NULL, response);
                ZelSharedPtrDestruct(&set);
            }
            ZelSharedPtrDestruct(&x);
        }
        ZelSearchResultDestruct(&result);
    }
    ZelStringDestruct(&requester);
    ZelVectorDestruct(&criteria);
}

/* ---- Advanced search ---- */

static const ZelSharedPtr* AdvancedQuery_(const ZelSharedPtr* request)
{
    // Borrowed from the request; both advanced answers test it for NULL before going further.
    return ZelXmppIqPayloadGetAdvancedSearch(ZelXmppIqGetPayload(request));
}

// Puts a finished query on response as its payload. The query stays the caller's, while the
// payload made here is destructed once it was offered to the response.
static ZelBool AdvancedAnswer_(ZelXmppService* s, ZelSharedPtr* query, ZelSharedPtr* response)
{
    ZelSharedPtr payload;
    if (ZelXmppIqPayloadConstructAdvancedSearch(&payload, query, s->allocator) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelXmppIqSetPayload(response, &payload) != NULL;
    ZelSharedPtrDestruct(&payload);
    return ok;
}

// The advanced counterpart of FormField_, appending to out. On FALSE nothing is left to release.
static ZelBool QueryField_(ZelVector<ZelSharedPtr>* out, const ZelSearchFormField* f, ZelAllocator* a)
{
    ZelString name;
    if (ZelStringConstructCStr(&name, Var_(&f->var), a) == NULL)
        return ZEL_FALSE;
    ZelSharedPtr field;
    ZelBool ok = ZelXmppAdvancedSearchQueryFieldTypeConstruct(&field, &name, &f->label, a) != NULL;
    ZelStringDestruct(&name);
    if (!ok)
        return ZEL_FALSE;
    // A type from TEXT to SET goes out as it is and another one as 0. Options do not change the
    // type here, unlike in the basic form.
    const uint32_t type =
        f->type >= ZEL_SEARCH_FORM_FIELD_TEXT && f->type <= ZEL_SEARCH_FORM_FIELD_SET ? (uint32_t)f->type : 0;
    ok = ZelXmppAdvancedSearchQueryFieldTypeSetType(&field, type) != NULL &&
         (ZelVectorSize(&f->options) == 0 ||
          ZelXmppAdvancedSearchQueryFieldTypeSetOptions(&field, &f->options) != NULL);
    return ok ? PushField_(out, &field) : (ZelSharedPtrDestruct(&field), ZEL_FALSE);
}

/* A fielddescription list from the model's descriptions; an empty list is left out (NULL handle). */
static ZelBool DescriptionList_(const ZelVector<ZelSharedPtr>* descriptions, ZelSharedPtr* list,
                                ZelAllocator* a)
{
    // The handle is made empty before anything can fail, so callers may destruct list after TRUE
    // and FALSE alike.
    ZelSharedPtrConstructDefault(list);
    if (ZelVectorSize(descriptions) == 0)
        return ZEL_TRUE;
    ZelVector<ZelSharedPtr> copies;
    // The list is built from a deep copy, which is destructed here, and the model's own vector
    // stays unchanged.
    if (ZelVector_ZelXmppAdvancedSearchFieldDescriptionTypeConstructDeepCopy(&copies, descriptions) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelXmppAdvancedSearchFieldsDescriptionTypeConstruct(list, &copies, a) != NULL;
    ZelVectorDestruct(&copies);
    return ok;
}

// Gathers the three lists of the advanced form: fields to search, to return and to order by. form
// is constructed only when the result is TRUE.
static ZelBool FieldsForm_(const ZelSearchFieldsResponse* offered, ZelSharedPtr* form, ZelAllocator* a)
{
    ZelVector<ZelSharedPtr> fields;
    ZelVectorConstructDefault(&fields, a);
    ZelBool ok = ZEL_TRUE;
    for (size_t i = 0; ok && i < ZelVectorSize(&offered->fields); ++i)
        ok = QueryField_(&fields, &offered->fields.begin[i], a);
    ZelSharedPtr searchFields, returnFields, orderbyFields;
    // All three handles start empty because the steps below are skipped after a failure, while the
    // destructs at the end run in any case.
    ZelSharedPtrConstructDefault(&searchFields);
    ZelSharedPtrConstructDefault(&returnFields);
    ZelSharedPtrConstructDefault(&orderbyFields);
    ok = ok && ZelXmppAdvancedSearchQueryFieldsTypeConstruct(&searchFields, &fields, a) != NULL;
    ok = ok && DescriptionList_(&offered->returnFields, &returnFields, a) &&
         DescriptionList_(&offered->orderbyFields, &orderbyFields, a);
    ok = ok && ZelXmppAdvancedSearchFormTypeConstruct(form, &searchFields, &returnFields, &orderbyFields,
                                                      a) != NULL;
    ZelSharedPtrDestruct(&orderbyFields);
    ZelSharedPtrDestruct(&returnFields);
    ZelSharedPtrDestruct(&searchFields);
    ZelVectorDestruct(&fields);
    return ok;
}

// Asks the split for its first part only; the NULLs decline the others. A missing jid is FALSE, so
// getters' results can be passed in untested.
static ZelBool BareAddress_(const ZelString* jid, ZelString* bare)
{
    return jid != NULL && ZelXmppJidSplit(jid, bare, NULL, NULL, NULL);
}

// Answers which fields an advanced search may use. For message searches the room is taken from the
// request's to address; for other kinds the service is asked with the requester alone.
void ZelXmppServiceAnswerAdvancedSearchFields_(ZelXmppService* s, const ZelSharedPtr* request,
                                               ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    const ZelSharedPtr* query = AdvancedQuery_(request);
    const ZelSharedPtr* choice = query != NULL ? ZelXmppAdvancedSearchQueryGetChoice(query) : NULL;
    const ZelSharedPtr* getfields = choice != NULL ? ZelXmppAdvancedSearchChoiceGetGetfields(choice) : NULL;
    const uint32_t* kind =
        getfields != NULL ? ZelXmppAdvancedSearchGetFieldsTypeGetSearchtype(getfields) : NULL;
    // kind is NULL when some link is missing on the way from query to choice to getfields, so this
    // one test covers them all.
    if (kind == NULL)
    {
        ZelXmppSignalingStackReplyError(response, kBadRequest_, kCancel_, a);
        return;
    }
    ZelString requester, room;
    ZelStringConstructDefault(&requester, a);
    ZelStringConstructDefault(&room, a);
    ZelSearchFieldsResponse offered;
    if (ZelSearchFieldsResponseConstruct(&offered, a) != NULL)
    {
        // Starts as a failure, so that a sender address that cannot be used is refused as
        // service-unavailable.
        int32_t code = 1;
        if (BareAddress_(ZelXmppIqGetFrom(request), &requester))
            code = *kind == SEARCH_KIND_MESSAGE_
                       ? BareAddress_(ZelXmppIqGetTo(request), &room)
                             ? ZelXmppRoomServiceGetAdvancedMessageFields(&s->roomService, &room, &requester,
                                                                          &offered)
                             : 1
                       : ZelXmppRoomServiceGetAdvancedFields(&s->roomService, &requester, &offered);
        // From here choice is the one being built for the answer and hides the request's choice
        // outside this block. kind still points into the request.
        ZelSharedPtr form, choice, answer;
        /* The form holds each of its three lists with one field at least: without one, the answer
           could not be read, and the asker would wait for nothing. */
        const ZelBool complete = ZelVectorSize(&offered.fields) != 0 && ZelVectorSize(&offered.returnFields) != 0 &&
                                 ZelVectorSize(&offered.orderbyFields) != 0;
        // Tested only for code 0, so an error given by the service keeps its own reply.
        if (code == 0 && !complete)
        {
            SIG_LOG_(ZEL_LOGLEVEL_WARNING,
                     "Advanced search fields for %s lack search, return or order-by fields: the request is refused",
                     ZelStringCStr(&requester));
            // This value has no case in SearchError_ and so takes its default reply.
            code = SEARCH_CODE_NOT_IMPLEMENTED_;
        }
        if (code != 0)
            SearchError_(s, response, code);
        else if (FieldsForm_(&offered, &form, a))
        {
            // Form, choice and query are built from the inside out, and each is destructed only
            // inside the branch where its construct worked.
            if (ZelXmppAdvancedSearchChoiceConstructForm(&choice, &form, a) != NULL)
            {
                if (ZelXmppAdvancedSearchQueryConstruct(&answer, &choice, a) != NULL)
                {
                    AdvancedAnswer_(s, &answer, response);
                    ZelSharedPtrDestruct(&answer);
                }
                ZelSharedPtrDestruct(&choice);
            }
            ZelSharedPtrDestruct(&form);
        }
        ZelSearchFieldsResponseDestruct(&offered);
    }
    ZelStringDestruct(&room);
    ZelStringDestruct(&requester);
}

// Makes the advanced result element from what the service found, with the total always set. On
// FALSE result is already destructed, on TRUE it is the caller's.
static ZelBool ResultElement_(const ZelSearchResult* found, ZelSharedPtr* result, ZelAllocator* a)
{
    if (ZelXmppAdvancedSearchResultTypeConstruct(result, found->total, a) == NULL)
        return ZEL_FALSE;
    ZelSharedPtr reported;
    ZelBool ok = DescriptionList_(&found->fields, &reported, a);
    // An empty handle here means there were no descriptions, which is no failure: the reported
    // part is just left out.
    if (ok && reported.object != NULL)
        ok = ZelXmppAdvancedSearchResultTypeSetReported(result, &reported) != NULL;
    ZelSharedPtrDestruct(&reported);
    if (ok && ZelVectorSize(&found->records) != 0)
    {
        ZelVector<ZelSharedPtr> records;
        // As with the descriptions, a deep copy is set on the element and then destructed. With no
        // records the whole step is skipped.
        ok = ZelVector_ZelXmppAdvancedSearchRecordTypeConstructDeepCopy(&records, &found->records) != NULL;
        if (ok)
        {
            ok = ZelXmppAdvancedSearchResultTypeSetRecord(result, &records) != NULL;
            ZelVectorDestruct(&records);
        }
    }
    if (!ok)
        ZelSharedPtrDestruct(result);
    return ok;
}

// Runs an advanced search. The find part and the search type are required, and without them the
// reply is bad-request; the return part with maximum, order and fields is optional.
void ZelXmppServiceAnswerAdvancedSearch_(ZelXmppService* s, const ZelSharedPtr* request,
                                         ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    const ZelSharedPtr* query = AdvancedQuery_(request);
    const ZelSharedPtr* choice = query != NULL ? ZelXmppAdvancedSearchQueryGetChoice(query) : NULL;
    const ZelSharedPtr* search = choice != NULL ? ZelXmppAdvancedSearchChoiceGetSearch(choice) : NULL;
    const ZelSharedPtr* find = search != NULL ? ZelXmppAdvancedSearchSearchTypeGetFind(search) : NULL;
    const uint32_t* kind = search != NULL ? ZelXmppAdvancedSearchSearchTypeGetSearchtype(search) : NULL;
    if (find == NULL || kind == NULL)
    {
        ZelXmppSignalingStackReplyError(response, kBadRequest_, kCancel_, a);
        return;
    }
    const ZelSharedPtr* ret = ZelXmppAdvancedSearchSearchTypeGetReturn(search);
    const uint32_t* max = ret != NULL ? ZelXmppAdvancedSearchReturnTypeGetMax(ret) : NULL;
    const ZelVector<ZelSharedPtr>* orderby =
        ret != NULL ? ZelXmppAdvancedSearchReturnTypeGetOrderby(ret) : NULL;
    const ZelVector<ZelSharedPtr>* returnFields =
        ret != NULL ? ZelXmppAdvancedSearchReturnTypeGetReturnfield(ret) : NULL;
    // Serves as the empty list when the request names no order or no return fields, so the service
    // gets a vector in both places.
    ZelVector<ZelSharedPtr> none;
    ZelVectorConstructDefault(&none, a);
    ZelString requester, room, searchType;
    ZelStringConstructDefault(&requester, a);
    ZelStringConstructDefault(&room, a);
    // The lookup may give NULL for a kind without a name; the service then gets an empty search
    // type.
    const char* kindName = ZelXmppAdvancedSearchSearchTypeAttrsSearchtypeGetName(*kind);
    ZelSearchResult found;
    if (ZelStringConstructCStr(&searchType, kindName != NULL ? kindName : "", a) != NULL)
    {
        if (ZelSearchResultConstruct(&found, a) != NULL)
        {
            int32_t code = 1;
            /* The binding reads an absent max as 0, and a search for no records means none: both get the default. */
            const uint32_t count = max != NULL && *max != 0 ? *max : SEARCH_DEFAULT_MAX_;
            orderby = orderby != NULL ? orderby : &none;
            returnFields = returnFields != NULL ? returnFields : &none;
            // Same choice as for the fields: a message search needs the room from the to address,
            // and when that does not split the code is 1 and the service is not asked.
            if (BareAddress_(ZelXmppIqGetFrom(request), &requester))
                code = *kind == SEARCH_KIND_MESSAGE_
                           ? BareAddress_(ZelXmppIqGetTo(request), &room)
                                 ? ZelXmppRoomServiceAdvancedMessageSearch(&s->roomService, &room, &requester,
                                                                           find, orderby, returnFields,
                                                                           &searchType, count, &found)
                                 : 1
                           : ZelXmppRoomServiceAdvancedSearch(&s->roomService, &requester, find, orderby,
                                                              returnFields, &searchType, count, &found);
            // These handles hold nothing yet; each is constructed in the condition that guards its
            // use and destructed inside that branch.
            ZelSharedPtr result, answered, answer;
            // found is turned into an answer only after the service returned 0.
            if (code != 0)
                SearchError_(s, response, code);
            else if (ResultElement_(&found, &result, a))
            {
                if (ZelXmppAdvancedSearchChoiceConstructResult(&answered, &result, a) != NULL)
                {
                    if (ZelXmppAdvancedSearchQueryConstruct(&answer, &answered, a) != NULL)
                    {
                        AdvancedAnswer_(s, &answer, response);
                        ZelSharedPtrDestruct(&answer);
                    }
                    ZelSharedPtrDestruct(&answered);
                }
                ZelSharedPtrDestruct(&result);
            }
            ZelSearchResultDestruct(&found);
        }
        ZelStringDestruct(&searchType);
    }
    ZelStringDestruct(&room);
    ZelStringDestruct(&requester);
    // Goes last because orderby and returnFields may point to it during the search.
    ZelVectorDestruct(&none);
}
