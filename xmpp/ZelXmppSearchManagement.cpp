/*
 * Asks XMPP search services which fields they accept and sends them searches, each in a legacy
 * form and an advanced form. A request is built as nested payload handles, sent by Send_ under the
 * lock and recorded in a pending map under its transaction number. The answer handler takes the
 * entry back out by that number, turns the answer into model types under the lock and then calls
 * the requester outside it. Answers to field queries also fill knownServices, which a basic search
 * reads to decide which fields go out and how; a basic search to a service without an entry there
 * fails. Advanced searches do not consult that map. Each sent request holds a reference on the
 * owner until its answer has been handled.
 */
#include "xmpp/ZelXmppSearchManagement.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "model/search/ZelSearchOperations.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppAdvancedSearch/ZelSchemaXmppAdvancedSearch.h"
#include "schemas/XmppData/ZelSchemaXmppData.h"
#include "schemas/XmppRsm/ZelSchemaXmppRsm.h"
#include "schemas/XmppSearch/ZelSchemaXmppSearch.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppService.h"

#include <stdio.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

// The iq types given to Send_: field queries go out as get, searches as set.
enum
{
    IQ_GET_ = 1,
    IQ_SET_ = 3
};
// Numbers of the data form binding. The first three are field types, while DATA_FORM_SUBMIT_ is
// the type of a whole form and goes to ZelXmppDataElementConstruct.
enum
{
    DATA_FIELD_BOOLEAN_ = 0,
    DATA_FIELD_HIDDEN_ = 2,
    DATA_FIELD_TEXT_SINGLE_ = 9,
    DATA_FORM_SUBMIT_ = 3
};
// Which alternative the choice of a search query holds: the group of fields or the list of result
// items. A missing choice is read as 0 further down, so neither value may become 0.
enum
{
    SEARCH_CHOICE_FIELDS_ = 1,
    SEARCH_CHOICE_ITEMS_ = 2
};

// Filled by position, so the order here must follow the order of the members in
// ZelSearchManagementInterface.
static const ZelSearchManagementInterface kInterface_ = {
    ZelXmppSearchManagementGetFields, ZelXmppSearchManagementSendRequest, ZelXmppSearchManagementGetFieldsAdvanced,
    ZelXmppSearchManagementSendRequestAdvanced};

static ZelXmppSearchManagement* From_(ZelSearchManagement* handle)
{
    // The cast adjusts no address: the handle must be the address of an object set up by
    // ZelXmppSearchManagementConstruct.
    return reinterpret_cast<ZelXmppSearchManagement*>(handle);
}

const ZelSearchManagementInterface* ZelXmppSearchManagementGetInterface(void)
{
    return &kInterface_;
}

static uint32_t HashString_(const ZelString* s)
{
    return ZelStringHash(s);
}

// Builds the object in the caller's storage and returns m, or NULL with everything already made
// undone in reverse order. The owner, service and connection pointers are stored but not released
// by the destructor. Each may be NULL: without an owner nothing is counted, without a service a
// search must name its own address, and without a connection every send fails.
ZelXmppSearchManagement* ZelXmppSearchManagementConstruct(ZelXmppSearchManagement* m, ZelXmppService* owner,
                                                          ZelXmppService* service,
                                                          ZelXmppSignalingConnection* connection,
                                                          ZelAllocator* allocator)
{
    m->base.table = &kInterface_;
    m->owner = owner;
    m->service = service;
    m->connection = connection;
    m->allocator = allocator;
    if (ZelMutexConstruct(&m->lock) == NULL)
        return NULL;
    if (ZelHashMapConstruct(&m->pendingFieldRequests, ZelHashMapHashUint, 0, allocator, allocator) == NULL)
    {
        ZelMutexDestruct(&m->lock);
        return NULL;
    }
    if (ZelHashMapConstruct(&m->pendingSearches, ZelHashMapHashUint, 0, allocator, allocator) == NULL)
    {
        ZelHashMapDestruct(&m->pendingFieldRequests);
        ZelMutexDestruct(&m->lock);
        return NULL;
    }
    if (ZelHashMapConstruct(&m->knownServices, HashString_, 0, allocator, allocator) == NULL)
    {
        ZelHashMapDestruct(&m->pendingSearches);
        ZelHashMapDestruct(&m->pendingFieldRequests);
        ZelMutexDestruct(&m->lock);
        return NULL;
    }
    return m;
}

// For an entry that is in no map, or whose map is about to go. The size passed back must be the
// one used in RecordFieldRequest_.
static void FieldRequestDestroy_(ZelXmppSearchManagement* m, ZelXmppSearchFieldRequest* r)
{
    ZelStringDestruct(&r->service);
    ZelAllocatorDeallocate(m->allocator, r, sizeof *r);
}

// The advanced flag says whether request or basic was constructed, so it must be set before this
// is called. Both senders set it right after their copy succeeds; when the copy fails they give
// back the bare memory instead.
static void SearchDestroy_(ZelXmppSearchManagement* m, ZelXmppSearchEntry* e)
{
    if (e->advanced)
        ZelSearchRequestDestruct(&e->request);
    else
        ZelSearchBasicRequestDestruct(&e->basic);
    ZelAllocatorDeallocate(m->allocator, e, sizeof *e);
}

// Needs both the name and the field map constructed. Remember_ therefore undoes its earlier
// failures by hand and calls this once both exist.
static void ServiceDestroy_(ZelXmppSearchManagement* m, ZelXmppSearchServiceEntry* e)
{
    ZelHashMapDestruct(&e->fields);
    ZelStringDestruct(&e->service);
    ZelAllocatorDeallocate(m->allocator, e, sizeof *e);
}

// The maps hold bare pointers, so the entries are freed before the maps. Freeing a value leaves
// its node in place, which keeps n->next valid during the walk. The callbacks of requests still
// pending are not called, and the lock is not taken, so no other thread may be using the object.
void ZelXmppSearchManagementDestruct(ZelXmppSearchManagement* m)
{
    for (auto* n = ZelHashMapBegin(&m->knownServices); n != ZelHashMapEnd(&m->knownServices); n = n->next)
        ServiceDestroy_(m, n->element.value);
    for (auto* n = ZelHashMapBegin(&m->pendingSearches); n != ZelHashMapEnd(&m->pendingSearches); n = n->next)
        SearchDestroy_(m, n->element.value);
    for (auto* n = ZelHashMapBegin(&m->pendingFieldRequests); n != ZelHashMapEnd(&m->pendingFieldRequests);
         n = n->next)
        FieldRequestDestroy_(m, n->element.value);
    ZelHashMapDestruct(&m->knownServices);
    ZelHashMapDestruct(&m->pendingSearches);
    ZelHashMapDestruct(&m->pendingFieldRequests);
    ZelMutexDestruct(&m->lock);
}

/* ---- Sending ---- */

/* Every answer we wait for keeps the service alive until it has been handled. */
static void Release_(ZelXmppSearchManagement* m)
{
    // This can be the last reference, so the answer handlers call it as their final step and do
    // not touch m afterwards.
    if (m->owner != NULL)
        ZelRefCountedRelease(&m->owner->refs);
}

/* An iq of the payload to the service; the transaction, or NULL. The caller holds the lock, so that
   an answer waits until its entry is recorded. */
static ZelTransaction* Send_(ZelXmppSearchManagement* m, uint32_t type, const ZelString* to, ZelSharedPtr* payload,
                             ZelXmppRequestCallback callback)
{
    ZelMutexAssertHeld(&m->lock);
    // Callers treat a missing connection like a failed send: they log it and return false.
    if (m->connection == NULL)
        return NULL;
    ZelSharedPtr iq;
    if (ZelXmppIqConstruct(&iq, "1", type, m->allocator) == NULL)
        return NULL;
    // Stays NULL if the address or the payload cannot be set. The payload handle remains the
    // caller's to destroy, whatever the outcome.
    ZelTransaction* t = NULL;
    if (ZelXmppIqSetTo(&iq, to) != NULL && ZelXmppIqSetPayload(&iq, payload) != NULL)
    {
        // The reference is in place before any answer can arrive. The matching release sits in the
        // answer handler, so when no transaction came back it has to be returned here.
        if (m->owner != NULL)
            ZelRefCountedAcquire(&m->owner->refs);
        t = ZelXmppSignalingConnectionSendRequest(m->connection, &iq, callback, m);
        if (t == NULL)
            Release_(m);
    }
    ZelSharedPtrDestruct(&iq);
    return t;
}

// False when the number is already in the map or the insert fails. The entry then still belongs to
// the caller, who must destroy it.
template <typename Entry>
static ZelBool Record_(ZelHashMap<uint32_t, Entry*>* map, uint32_t transaction, Entry* entry)
{
    ZelHashMapEntry<uint32_t, Entry*> e = {transaction, entry};
    return ZelHashMapInsert(map, &e).second;
}

/* Takes the entry of the transaction out of the map; NULL when there is none. An answer takes its
   entry here, before its callback runs outside the lock: left in the map until the callback has
   returned, it would be found again by the time-out (or a repeated answer) of the same transaction,
   which would call the callback a second time and free the entry under the first call. */
template <typename Entry>
static Entry* Take_(ZelHashMap<uint32_t, Entry*>* map, uint32_t transaction)
{
    auto* node = ZelHashMapFind(map, &transaction);
    if (node == ZelHashMapEnd(map))
        return NULL;
    // Read before the erase, which ends the node that holds the pointer.
    Entry* entry = node->element.value;
    ZelHashMapErase(map, node);
    return entry;
}

/* ---- Answers: errors ---- */

/* Logs the error of an error answer after the subject text, under the name of the step that reads
   the answer; false when the answer carries none. */
static ZelBool LogError_(const ZelSharedPtr* response, const char* subject, const char* function)
{
    const ZelSharedPtr* error = ZelXmppIqGetError(response);
    if (error == NULL)
        return ZEL_FALSE;
    // Code and text are independent and each gets its own line. An error with code 503 and the
    // text "busy" logs two lines, one with the code alone logs one, and one with neither logs
    // "Unknown error".
    const uint16_t* code = ZelXmppStanzaErrorGetCode(error);
    const ZelSharedPtr* textElement = ZelXmppStanzaErrorGetText(error);
    const ZelString* text = textElement != NULL ? ZelXmppStanzaErrorTextGetText(textElement) : NULL;
    const int category = ZelSignalingGetLogCategory();
    if (code != NULL)
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, category, __FILE__, __LINE__, function, "%s, error code: %u",
                     subject, (unsigned)*code);
    // An empty text counts as none, so an error with no code and an empty text still leaves a line
    // in the log.
    if (text != NULL && text->size > 0)
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, category, __FILE__, __LINE__, function, "%s, reason: %s", subject,
                     ZelStringCStr(text));
    else if (code == NULL)
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, category, __FILE__, __LINE__, function, "%s, Unknown error",
                     subject);
    return ZEL_TRUE;
}

static const ZelSharedPtr* Payload_(const ZelSharedPtr* response)
{
    return ZelXmppIqGetPayload(response);
}

/* ---- Field queries ---- */

typedef ZelHashMap<ZelString, uint8_t> FieldSet_;

/* The name into the set: a form's offer (1) wins over a legacy one (0) unless keep is set. */
static void Offer_(FieldSet_* set, const ZelString* name, uint8_t form, ZelBool keep)
{
    ZelHashMapEntry<ZelString, uint8_t> e;
    if (ZelStringConstructCopy(&e.key, name) == NULL)
        return;
    e.value = form;
    auto r = ZelHashMapInsert(set, &e);
    // A failed insert means either that the name is already there, and r.first points at it, or
    // that nothing could be stored, and r.first is the end. For example, "nick" offered first as a
    // legacy element (0) and then in the form (1) ends as 1, so FillQuery_ sends it inside the
    // form.
    if (!r.second && r.first != ZelHashMapEnd(set) && !keep)
        r.first->element.value = form;
    ZelStringDestruct(&e.key);
}

static void AppendField_(ZelVector<ZelSearchFormField>* fields, const ZelString* var, const ZelString* label,
                         int32_t type, const ZelVector<ZelString>* options, ZelAllocator* allocator)
{
    // Appends one field to the list handed to the requester. A missing label becomes an empty one,
    // and NULL options leave the field as constructed. If the options cannot be assigned the whole
    // field is dropped, so that it is not shown without its choices.
    ZelSearchFormField field;
    ZelString empty;
    ZelStringConstructDefault(&empty, allocator);
    if (ZelSearchFormFieldConstruct(&field, var, label != NULL ? label : &empty, type, allocator) != NULL)
    {
        if (options == NULL || ZelVectorAssign(&field.options, options) != NULL)
            ZelVectorPushBack(fields, &field);
        ZelSearchFormFieldDestruct(&field);
    }
    ZelStringDestruct(&empty);
}

// Reads a legacy answer into two results: fields, the list for the requester, and set, which
// records for later searches how each name must be sent. The returned status goes to the requester
// unchanged.
static int32_t ProcessGetFieldsResponseForFields_(ZelXmppSearchManagement* m, const ZelString* service,
                                                  const ZelSharedPtr* response, ZelVector<ZelSearchFormField>* fields,
                                                  FieldSet_* set, uint8_t* formType)
{
    // An answer with neither payload nor error says nothing usable. The error is looked at before
    // the payload because an XMPP error answer may also carry the query it refers to, which must
    // not be read as a list of fields.
    const ZelSharedPtr* payload = Payload_(response);
    if (payload == NULL && ZelXmppIqGetError(response) == NULL)
        return ZEL_SEARCH_FIELDS_UNREADABLE;
    // A long service address is cut to fit, which shortens the log line and nothing else.
    char subject[512];
    snprintf(subject, sizeof subject, "Search field query failed for server: %s", ZelStringCStr(service));
    if (LogError_(response, subject, __func__))
        return ZEL_SEARCH_FIELDS_ERROR;
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetSearch(payload) : NULL;
    if (query == NULL)
        return ZEL_SEARCH_FIELDS_UNREADABLE;
    // The fields alternative has to be checked before its getter is used. A readable query without
    // it counts as answered, with no fields offered.
    const ZelSharedPtr* choice = ZelXmppSearchQueryGetChoice(query);
    const ZelSharedPtr* group = choice != NULL && ZelXmppSearchChoiceGetKind(choice) == SEARCH_CHOICE_FIELDS_
                                    ? ZelXmppSearchChoiceGetFields(choice)
                                    : NULL;
    if (group == NULL)
        return ZEL_SEARCH_FIELDS_ANSWERED;
    // Legacy elements are fixed by name and carry no label, so the labels come from this table.
    // The var names must match those in the table of FillQuery_, which maps them back to setters.
    static const struct
    {
        const ZelString* (*get)(const ZelSharedPtr*);
        const char* var;
        const char* label;
    } kLegacy[] = {{ZelXmppSearchQueryContentGroupGetFirst, "first", "First Name"},
                   {ZelXmppSearchQueryContentGroupGetLast, "last", "Last Name"},
                   {ZelXmppSearchQueryContentGroupGetNick, "nick", "Nick Name"},
                   {ZelXmppSearchQueryContentGroupGetEmail, "email", "Email Id"}};
    // The presence of an element is the offer; its content is not read. A field that cannot be
    // constructed is left out and the others still count.
    for (const auto& legacy : kLegacy)
        if (legacy.get(group) != NULL)
        {
            ZelSearchFormField field;
            if (ZelSearchFormFieldConstructCStr(&field, legacy.var, legacy.label, ZEL_SEARCH_FORM_FIELD_STRING,
                                                m->allocator) == NULL)
                continue;
            ZelVectorPushBack(fields, &field);
            // 0 marks the name as a legacy element. This must come before the destruct below,
            // because the name is read from the field.
            Offer_(set, &field.var, 0, ZEL_FALSE);
            ZelSearchFormFieldDestruct(&field);
        }
    // A service can offer a data form next to the legacy elements. The form is read second, so
    // that its offer replaces the legacy one in the set when a name occurs in both.
    const ZelSharedPtr* x = ZelXmppSearchQueryContentGroupGetX(group);
    const ZelVector<ZelSharedPtr>* formFields = x != NULL ? ZelXmppDataElementGetField(x) : NULL;
    for (size_t i = 0; formFields != NULL && i < ZelVectorSize(formFields); ++i)
    {
        const ZelSharedPtr* f = &formFields->begin[i];
        const ZelString* var = ZelXmppDataFieldGetVar(f);
        if (var == NULL)
            continue;
        // This field names the form and is not something to search by, so it is kept from the
        // requester. Noting that it was there makes FillQuery_ put one at the head of the form it
        // submits.
        if (ZelStringEqualCStr(var, "FORM_TYPE"))
        {
            *formType = 1;
            continue;
        }
        const uint32_t* type = ZelXmppDataFieldGetType(f);
        // Collects the values of the choices, since the model keeps plain strings. Options without
        // a value are passed over.
        ZelVector<ZelString> options;
        ZelVectorConstructDefault(&options, m->allocator);
        const ZelVector<ZelSharedPtr>* offered = ZelXmppDataFieldGetOption(f);
        for (size_t j = 0; offered != NULL && j < ZelVectorSize(offered); ++j)
        {
            const ZelString* value = ZelXmppDataOptionGetValue(&offered->begin[j]);
            if (value != NULL)
                ZelVectorPushBack(&options, value);
        }
        // Boolean is the one form type kept apart. Every other type, and a field with no type,
        // becomes a string field, with its options if it had some.
        AppendField_(fields, var, ZelXmppDataFieldGetLabel(f),
                     type != NULL && *type == DATA_FIELD_BOOLEAN_ ? ZEL_SEARCH_FORM_FIELD_BOOLEAN
                                                                  : ZEL_SEARCH_FORM_FIELD_STRING,
                     &options, m->allocator);
        ZelVectorDestruct(&options);
        Offer_(set, var, 1, ZEL_FALSE);
    }
    return ZEL_SEARCH_FIELDS_ANSWERED;
}

/* The service's entry, unless one was made before: only the first answer counts. Under the lock. */
static void Remember_(ZelXmppSearchManagement* m, const ZelString* service, FieldSet_* set, uint8_t formType)
{
    if (ZelHashMapFind(&m->knownServices, service) != ZelHashMapEnd(&m->knownServices))
        return;
    ZelXmppSearchServiceEntry* e =
        static_cast<ZelXmppSearchServiceEntry*>(ZelAllocatorAllocate(m->allocator, sizeof(ZelXmppSearchServiceEntry)));
    if (e == NULL)
        return;
    if (ZelStringConstructCopy(&e->service, service) == NULL)
    {
        ZelAllocatorDeallocate(m->allocator, e, sizeof *e);
        return;
    }
    e->formType = formType;
    // The caller destroys its set straight after this call, so the entry needs a copy of its own.
    if (ZelHashMapConstructCopy(&e->fields, set) == NULL)
    {
        ZelStringDestruct(&e->service);
        ZelAllocatorDeallocate(m->allocator, e, sizeof *e);
        return;
    }
    ZelHashMapEntry<ZelString, ZelXmppSearchServiceEntry*> entry;
    entry.value = e;
    ZelBool stored = ZelStringConstructCopy(&entry.key, service) != NULL;
    if (stored)
    {
        stored = ZelHashMapInsert(&m->knownServices, &entry).second;
        ZelStringDestruct(&entry.key);
    }
    // Without a stored entry the service stays unknown, and a later answer from it gets another
    // chance to be remembered.
    if (!stored)
        ServiceDestroy_(m, e);
}

// Declared ahead because the senders hand these to Send_, while their bodies need the processing
// functions that follow.
static void OnGetFields_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
static void OnGetFieldsAdvanced_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);

// Stores what the answer will need, for both kinds of field query. The advanced flag tells which
// of the two callbacks is set; the other is NULL. On false nothing is left behind, and the answer
// to the request already sent will find no entry and be dropped. The caller must still hold the
// lock it sent under.
static ZelBool RecordFieldRequest_(ZelXmppSearchManagement* m, uint32_t transaction, const ZelString* service,
                                   uint32_t advanced, int32_t kind, ZelSearchFieldsCallback callback,
                                   ZelSearchFieldsAdvancedCallback advancedCallback, void* userData)
{
    ZelXmppSearchFieldRequest* r =
        static_cast<ZelXmppSearchFieldRequest*>(ZelAllocatorAllocate(m->allocator, sizeof(ZelXmppSearchFieldRequest)));
    if (r == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructCopy(&r->service, service) == NULL)
    {
        ZelAllocatorDeallocate(m->allocator, r, sizeof *r);
        return ZEL_FALSE;
    }
    r->transaction = transaction;
    r->advanced = advanced;
    r->kind = kind;
    r->callback = callback;
    r->advancedCallback = advancedCallback;
    r->userData = userData;
    if (Record_(&m->pendingFieldRequests, transaction, r))
        return ZEL_TRUE;
    FieldRequestDestroy_(m, r);
    return ZEL_FALSE;
}

// True means the query was sent and recorded, and the callback will hear of it, possibly before
// this function has returned. On false the callback is not called.
ZelBool ZelXmppSearchManagementGetFields(ZelSearchManagement* handle, const ZelString* service,
                                         ZelSearchFieldsCallback callback, void* userData)
{
    ZelXmppSearchManagement* m = From_(handle);
    if (service == NULL || callback == NULL)
        return ZEL_FALSE;
    // Built from the inside out: choice, then query, then payload. Each local handle is given up
    // as soon as the next layer has been built from it, so a failure leaves at most the current
    // one to destroy.
    ZelSharedPtr choice, query, payload;
    if (ZelXmppSearchChoiceConstructFields(&choice, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool built = ZelXmppSearchQueryConstruct(&query, &choice, m->allocator) != NULL;
    ZelSharedPtrDestruct(&choice);
    if (!built)
        return ZEL_FALSE;
    built = ZelXmppIqPayloadConstructSearch(&payload, &query, m->allocator) != NULL;
    ZelSharedPtrDestruct(&query);
    if (!built)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    ZelTransaction* t = Send_(m, IQ_GET_, service, &payload, OnGetFields_);
    // The number is read while the lock is still held. After the unlock t is merely compared with
    // NULL, because by then the answer may have been handled and the transaction ended.
    const ZelBool recorded = t != NULL && RecordFieldRequest_(m, ZelTransactionGetNumber(t), service, 0, 0, callback,
                                                              NULL, userData);
    ZelMutexUnlock(&m->lock);
    ZelSharedPtrDestruct(&payload);
    if (t == NULL)
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Sending get fields request to service: %s failed", ZelStringCStr(service));
    return recorded;
}

// Handles the answer to a legacy field query. A NULL response stands for no answer and is passed
// on as that status with an empty list, so the requester is told either way.
void ZelXmppSearchManagementGetFieldsCallback_(ZelXmppSearchManagement* m, uint32_t transaction,
                                               const ZelSharedPtr* response)
{
    ZelVector<ZelSearchFormField> fields;
    ZelVectorConstructDefault(&fields, m->allocator);
    ZelMutexLock(&m->lock);
    ZelXmppSearchFieldRequest* r = Take_(&m->pendingFieldRequests, transaction);
    // Both kinds of field query share one map. An entry of the other kind is not ours to answer,
    // so it goes back under its number, and is freed if it cannot be put back.
    if (r == NULL || r->advanced)
    {
        if (r != NULL && !Record_(&m->pendingFieldRequests, transaction, r))
            FieldRequestDestroy_(m, r);
        ZelMutexUnlock(&m->lock);
        ZelVectorDestruct(&fields);
        return;
    }
    int32_t status = ZEL_SEARCH_FIELDS_NO_ANSWER;
    if (response != NULL)
    {
        // Lives for this answer alone; Remember_ copies it if the service is new.
        FieldSet_ set;
        uint8_t formType = 0;
        if (ZelHashMapConstruct(&set, HashString_, 0, m->allocator, m->allocator) != NULL)
        {
            status = ProcessGetFieldsResponseForFields_(m, &r->service, response, &fields, &set, &formType);
            // Done before the callback runs, so the callback can send a basic search to this
            // service at once. A time-out does not get here and leaves the service unknown.
            Remember_(m, &r->service, &set, formType);
            ZelHashMapDestruct(&set);
        }
        else
            status = ZEL_SEARCH_FIELDS_UNREADABLE;
    }
    ZelMutexUnlock(&m->lock);
    // The lock is released first because the callback may well send the next request, which takes
    // the same lock. The entry is out of the map by now, so the service name passed here stays
    // valid until the call returns.
    r->callback(&r->service, &fields, status, r->userData);
    FieldRequestDestroy_(m, r);
    ZelVectorDestruct(&fields);
}

static void OnGetFields_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData)
{
    ZelXmppSearchManagement* m = static_cast<ZelXmppSearchManagement*>(userData);
    ZelXmppSearchManagementGetFieldsCallback_(m, ZelTransactionGetNumber(transaction), response);
    // Gives back the reference taken in Send_, once the entry and the callback are done with.
    Release_(m);
}

/* ---- Field queries, advanced ---- */

static uint32_t SearchKind_(int32_t kind)
{
    // The constant itself goes out as the type in the advanced query, so the model's values must
    // equal those of the binding. A kind other than room or message is sent as user.
    return kind == ZEL_SEARCH_TYPE_ROOM || kind == ZEL_SEARCH_TYPE_MESSAGE ? (uint32_t)kind : ZEL_SEARCH_TYPE_USER;
}

// Same contract as the legacy query: true means the callback will be called, false that it will
// not.
ZelBool ZelXmppSearchManagementGetFieldsAdvanced(ZelSearchManagement* handle, const ZelString* service, int32_t kind,
                                                 ZelSearchFieldsAdvancedCallback callback, void* userData)
{
    ZelXmppSearchManagement* m = From_(handle);
    if (service == NULL || callback == NULL)
        return ZEL_FALSE;
    ZelSharedPtr getfields, choice, query, payload;
    if (ZelXmppAdvancedSearchGetFieldsTypeConstruct(&getfields, SearchKind_(kind), m->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool built = ZelXmppAdvancedSearchChoiceConstructGetFields(&choice, &getfields, m->allocator) != NULL;
    if (built)
    {
        // Nested so that each handle is destroyed exactly when its own construction succeeded. The
        // getfields handle exists on every path that reaches its destruct below.
        if ((built = ZelXmppAdvancedSearchQueryConstruct(&query, &choice, m->allocator) != NULL))
        {
            built = ZelXmppIqPayloadConstructAdvancedSearch(&payload, &query, m->allocator) != NULL;
            ZelSharedPtrDestruct(&query);
        }
        ZelSharedPtrDestruct(&choice);
    }
    ZelSharedPtrDestruct(&getfields);
    if (!built)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    ZelTransaction* t = Send_(m, IQ_GET_, service, &payload, OnGetFieldsAdvanced_);
    // Records the kind as it was asked for, not as SearchKind_ mapped it. A request with an
    // unlisted kind goes out as a user query, and its callback still gets the original number.
    const ZelBool recorded = t != NULL && RecordFieldRequest_(m, ZelTransactionGetNumber(t), service, 1, kind, NULL,
                                                              callback, userData);
    ZelMutexUnlock(&m->lock);
    ZelSharedPtrDestruct(&payload);
    if (t == NULL)
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Sending get fields advanced request to service: %s failed",
                 ZelStringCStr(service));
    return recorded;
}

/* Field descriptions of the answer as the model's handles. */
static void Descriptions_(const ZelSharedPtr* list, ZelVector<ZelSharedPtr>* out)
{
    // An absent list gives no descriptions and is not an error; the return fields, order-by fields
    // and result columns all rely on that.
    const ZelVector<ZelSharedPtr>* descriptions =
        list != NULL ? ZelXmppAdvancedSearchFieldsDescriptionTypeGetFielddescription(list) : NULL;
    for (size_t i = 0; descriptions != NULL && i < ZelVectorSize(descriptions); ++i)
    {
        ZelSharedPtr copy;
        // One description that cannot be copied is passed over and the rest are kept.
        if (ZelSharedPtr_ZelSearchFieldDescriptionConstructDeepCopy(&copy, &descriptions->begin[i]) == NULL)
            continue;
        ZelVectorPushBack(out, &copy);
        ZelSharedPtrDestruct(&copy);
    }
}

// The advanced counterpart of the legacy reader. It is stricter about shape: without the form and
// its search fields the answer is unreadable, not merely empty. The return and order-by fields are
// optional.
static int32_t ProcessGetFieldsAdvancedResponseForFields_(ZelXmppSearchManagement* m, const ZelString* service,
                                                          const ZelSharedPtr* response,
                                                          ZelVector<ZelSearchFormField>* fields,
                                                          ZelVector<ZelSharedPtr>* returnFields,
                                                          ZelVector<ZelSharedPtr>* orderbyFields, FieldSet_* set)
{
    const ZelSharedPtr* payload = Payload_(response);
    if (payload == NULL && ZelXmppIqGetError(response) == NULL)
        return ZEL_SEARCH_FIELDS_UNREADABLE;
    char subject[512];
    snprintf(subject, sizeof subject, "Advanced search field query failed for server: %s", ZelStringCStr(service));
    if (LogError_(response, subject, __func__))
        return ZEL_SEARCH_FIELDS_ERROR;
    // Each step passes NULL on to the next, so a gap anywhere in the chain ends in the one check
    // on searchFields.
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetAdvancedSearch(payload) : NULL;
    const ZelSharedPtr* choice = query != NULL ? ZelXmppAdvancedSearchQueryGetChoice(query) : NULL;
    const ZelSharedPtr* form = choice != NULL ? ZelXmppAdvancedSearchChoiceGetForm(choice) : NULL;
    const ZelSharedPtr* searchFields = form != NULL ? ZelXmppAdvancedSearchFormTypeGetSearchfields(form) : NULL;
    if (searchFields == NULL)
        return ZEL_SEARCH_FIELDS_UNREADABLE;
    const ZelVector<ZelSharedPtr>* offered = ZelXmppAdvancedSearchQueryFieldsTypeGetQueryfield(searchFields);
    for (size_t i = 0; offered != NULL && i < ZelVectorSize(offered); ++i)
    {
        const ZelSharedPtr* f = &offered->begin[i];
        const ZelString* name = ZelXmppAdvancedSearchQueryFieldTypeGetName(f);
        if (name == NULL)
            continue;
        const uint32_t* type = ZelXmppAdvancedSearchQueryFieldTypeGetType(f);
        const ZelVector<ZelString>* options = ZelXmppAdvancedSearchQueryFieldTypeGetOptions(f);
        // Types 1 to 5 are passed through as the model's own numbers; a type of 0 or 6, or none at
        // all, becomes a string field. An empty options list is turned into NULL, so AppendField_
        // skips the assignment.
        AppendField_(fields, name, ZelXmppAdvancedSearchQueryFieldTypeGetDesc(f),
                     type != NULL && *type >= 1 && *type <= 5 ? (int32_t)*type : ZEL_SEARCH_FORM_FIELD_STRING,
                     options != NULL && ZelVectorSize(options) > 0 ? options : NULL, m->allocator);
        // Stored as 1, meaning that a basic search to this service sends the name inside a data
        // form even when it is called "first" or "email".
        Offer_(set, name, 1, ZEL_TRUE);
    }
    Descriptions_(ZelXmppAdvancedSearchFormTypeGetReturnfields(form), returnFields);
    Descriptions_(ZelXmppAdvancedSearchFormTypeGetOrderbyfields(form), orderbyFields);
    return ZEL_SEARCH_FIELDS_ANSWERED;
}

// Handles the answer to an advanced field query in the same order as the legacy one: take the
// entry, read the answer, remember the service, unlock, call back.
void ZelXmppSearchManagementGetFieldsAdvancedCallback_(ZelXmppSearchManagement* m, uint32_t transaction,
                                                       const ZelSharedPtr* response)
{
    ZelVector<ZelSearchFormField> fields;
    // Constructed before the entry is looked up, so every exit has to destroy them or, on the
    // normal path, swap their contents into the result.
    ZelVector<ZelSharedPtr> returnFields, orderbyFields;
    ZelVectorConstructDefault(&fields, m->allocator);
    ZelVectorConstructDefault(&returnFields, m->allocator);
    ZelVectorConstructDefault(&orderbyFields, m->allocator);
    ZelMutexLock(&m->lock);
    ZelXmppSearchFieldRequest* r = Take_(&m->pendingFieldRequests, transaction);
    // The mirror image of the check in the legacy handler: here an entry without the advanced flag
    // is put back.
    if (r == NULL || !r->advanced)
    {
        if (r != NULL && !Record_(&m->pendingFieldRequests, transaction, r))
            FieldRequestDestroy_(m, r);
        ZelMutexUnlock(&m->lock);
        ZelVectorDestruct(&orderbyFields);
        ZelVectorDestruct(&returnFields);
        ZelVectorDestruct(&fields);
        return;
    }
    int32_t status = ZEL_SEARCH_FIELDS_NO_ANSWER;
    if (response != NULL)
    {
        FieldSet_ set;
        if (ZelHashMapConstruct(&set, HashString_, 0, m->allocator, m->allocator) != NULL)
        {
            status = ProcessGetFieldsAdvancedResponseForFields_(m, &r->service, response, &fields, &returnFields,
                                                                &orderbyFields, &set);
            // This answer has no FORM_TYPE field to look for, so the flag is given as 1. A later
            // basic search to the service then opens its form with one.
            Remember_(m, &r->service, &set, 1);
            ZelHashMapDestruct(&set);
        }
        else
            status = ZEL_SEARCH_FIELDS_UNREADABLE;
    }
    ZelMutexUnlock(&m->lock);
    /* The vectors move into the result rather than being copied: on one allocator that cannot fail,
       so the caller hears of its request however short memory is. */
    ZelSearchFieldsResponse result;
    ZelSearchFieldsResponseConstruct(&result, m->allocator);
    ZelVectorSwap(&result.fields, &fields);
    ZelVectorSwap(&result.returnFields, &returnFields);
    ZelVectorSwap(&result.orderbyFields, &orderbyFields);
    result.status = status;
    // The callback gets pointers to the entry's name and to a local result. Both are destroyed
    // right after the call, so it must copy whatever it wants to keep.
    r->advancedCallback(&r->service, r->kind, &result, r->userData);
    ZelSearchFieldsResponseDestruct(&result);
    FieldRequestDestroy_(m, r);
}

static void OnGetFieldsAdvanced_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData)
{
    ZelXmppSearchManagement* m = static_cast<ZelXmppSearchManagement*>(userData);
    ZelXmppSearchManagementGetFieldsAdvancedCallback_(m, ZelTransactionGetNumber(transaction), response);
    Release_(m);
}

/* ---- Searches ---- */

/* Finds the service of a request that names none; false (logged) for a kind without one. */
static ZelBool Resolve_(ZelXmppSearchManagement* m, uint32_t id, int32_t kind, ZelString* service,
                        uint8_t* given)
{
    // An address the caller supplied is used as it stands, and the kind is not checked in that
    // case.
    if (*given)
        return ZEL_TRUE;
    if (kind != ZEL_SEARCH_TYPE_USER && kind != ZEL_SEARCH_TYPE_ROOM && kind != ZEL_SEARCH_TYPE_MESSAGE)
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Invalid type for search ID: %u, type: %u", id, (unsigned)kind);
        return ZEL_FALSE;
    }
    // The address is written into the entry's copy of the request, not into the caller's request.
    // A failed lookup is not logged here. Both senders call this before they take the lock.
    if (m->service == NULL || !ZelXmppServiceGetSearchServiceAddress(m->service, kind, service))
        return ZEL_FALSE;
    *given = ZEL_TRUE;
    return ZEL_TRUE;
}

// Adds one form field with a single value. A NULL type leaves the type unset. The chain stops at
// the first failure, and the local handles are given up on both outcomes.
static ZelBool AppendFormField_(ZelVector<ZelSharedPtr>* fields, const char* var, const ZelString* value,
                                const uint32_t* type, ZelAllocator* allocator)
{
    ZelSharedPtr field;
    if (ZelXmppDataFieldConstruct(&field, allocator) == NULL)
        return ZEL_FALSE;
    ZelVector<ZelString> values;
    ZelVectorConstructDefault(&values, allocator);
    ZelBool ok = ZelXmppDataFieldSetVarCStr(&field, var) != NULL && (type == NULL || ZelXmppDataFieldSetType(&field, *type) != NULL) &&
                 ZelVectorPushBack(&values, value) && ZelXmppDataFieldSetValues(&field, &values) != NULL &&
                 ZelVectorPushBack(fields, &field);
    ZelVectorDestruct(&values);
    ZelSharedPtrDestruct(&field);
    return ok;
}

/* The query of a basic request, from what the service offered; false when the service never answered
   a field query or the query could not be built. Under the lock. */
static ZelBool ZelXmppSearchManagementFillQuery_(ZelXmppSearchManagement* m, const ZelSearchBasicRequest* request,
                                                 ZelSharedPtr* query)
{
    // The answer to an earlier field query decides how each field is sent, so a service without an
    // entry cannot be searched this way.
    auto* node = ZelHashMapFind(&m->knownServices, &request->service);
    if (node == ZelHashMapEnd(&m->knownServices))
    {
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Unknown search service: %s", ZelStringCStr(&request->service));
        return ZEL_FALSE;
    }
    const ZelXmppSearchServiceEntry* service = node->element.value;
    ZelSharedPtr choice;
    if (ZelXmppSearchChoiceConstructFields(&choice, m->allocator) == NULL)
        return ZEL_FALSE;
    // From here on query is constructed. Each failure below must destroy it, because a caller that
    // gets false does not touch it.
    ZelBool ok = ZelXmppSearchQueryConstruct(query, &choice, m->allocator) != NULL;
    ZelSharedPtrDestruct(&choice);
    if (!ok)
        return ZEL_FALSE;
    // The same four names as in the legacy table of the field answer, here with the setters that
    // write them into the query.
    static const struct
    {
        const char* name;
        ZelString* (*set)(ZelSharedPtr*, const char*);
    } kLegacy[] = {{"first", ZelXmppSearchQuerySetFirst},
                   {"last", ZelXmppSearchQuerySetLast},
                   {"nick", ZelXmppSearchQuerySetNick},
                   {"email", ZelXmppSearchQuerySetEmail}};
    ZelVector<ZelSharedPtr> formFields;
    ZelVectorConstructDefault(&formFields, m->allocator);
    // Sorts each requested field into a legacy element or the form. Take a service that offered
    // "first" as 0 and "city" as 1, with formType set: a request for both sets the first element
    // directly and collects two form fields, FORM_TYPE and then "city".
    for (size_t i = 0; ok && i < ZelVectorSize(&request->fields); ++i)
    {
        const ZelSearchFieldValue* pair = &request->fields.begin[i];
        const auto* offered = ZelHashMapFind(&service->fields, &pair->field);
        // A field the service did not offer is left out and the search goes on with the others.
        if (offered == ZelHashMapEnd(&service->fields))
            continue;
        ZelBool legacy = ZEL_FALSE;
        // A name marked 1 skips the table even if it is one of the four, since the form's offer
        // takes precedence.
        if (offered->element.value == 0)
            for (const auto& l : kLegacy)
                if (ZelStringEqualCStr(&pair->field, l.name))
                {
                    ok = l.set(query, ZelStringCStr(&pair->value)) != NULL;
                    legacy = ZEL_TRUE;
                }
        if (legacy)
            continue;
        // Added once, just ahead of the first real form field. A query made up of legacy elements
        // alone therefore gets no form at all.
        if (ZelVectorSize(&formFields) == 0 && service->formType)
        {
            ZelString type;
            const uint32_t hidden = DATA_FIELD_HIDDEN_;
            ok = ZelStringConstructCStr(&type, "jabber:iq:search", m->allocator) != NULL;
            if (ok)
            {
                ok = AppendFormField_(&formFields, "FORM_TYPE", &type, &hidden, m->allocator);
                ZelStringDestruct(&type);
            }
        }
        // Skipped when the FORM_TYPE field failed, so a form is not sent without its head. The
        // submitted fields carry no type.
        ok = ok && AppendFormField_(&formFields, ZelStringCStr(&pair->field), &pair->value, NULL, m->allocator);
    }
    // The form is attached after the loop, when its fields are complete, and is marked as a
    // submission.
    if (ok && ZelVectorSize(&formFields) > 0)
    {
        ZelSharedPtr x;
        ok = ZelXmppDataElementConstruct(&x, DATA_FORM_SUBMIT_, m->allocator) != NULL;
        if (ok)
        {
            ok = ZelXmppDataElementSetFields(&x, &formFields) != NULL && ZelXmppSearchQuerySetForm(query, &x) != NULL;
            ZelSharedPtrDestruct(&x);
        }
    }
    ZelVectorDestruct(&formFields);
    // Keeps the contract with the caller: true hands over a constructed query, false leaves
    // nothing to destroy.
    if (!ok)
        ZelSharedPtrDestruct(query);
    return ok;
}

static void OnSendRequest_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
static void OnSendRequestAdvanced_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);

// Allocates and sets nothing. The caller has to fill in the request copy, the id and the advanced
// flag before SearchDestroy_ may see the entry.
static ZelXmppSearchEntry* NewSearch_(ZelXmppSearchManagement* m)
{
    return static_cast<ZelXmppSearchEntry*>(ZelAllocatorAllocate(m->allocator, sizeof(ZelXmppSearchEntry)));
}

// Sends a basic search for at most max results starting at index. True means an answer or a
// time-out will reach the request's callback if it has one; on false the callback is not called. A
// request without fields is refused.
ZelBool ZelXmppSearchManagementSendRequest(ZelSearchManagement* handle, const ZelSearchBasicRequest* request,
                                           uint32_t index, uint32_t max)
{
    ZelXmppSearchManagement* m = From_(handle);
    if (request == NULL || ZelVectorSize(&request->fields) == 0)
        return ZEL_FALSE;
    ZelXmppSearchEntry* e = NewSearch_(m);
    if (e == NULL)
        return ZEL_FALSE;
    // The entry needs its own copy: the answer arrives after this function has returned, and
    // Resolve_ may write the service address into it.
    if (ZelSearchBasicRequestConstructCopy(&e->basic, request) == NULL)
    {
        ZelAllocatorDeallocate(m->allocator, e, sizeof *e);
        return ZEL_FALSE;
    }
    e->id = request->id;
    e->advanced = 0;
    // An address can be found and still be empty; without a receiver the search is given up here,
    // before anything is built.
    if (!Resolve_(m, e->id, e->basic.searchType, &e->basic.service, &e->basic.serviceGiven) ||
        e->basic.service.size == 0)
    {
        SearchDestroy_(m, e);
        return ZEL_FALSE;
    }
    ZelSharedPtr set, query, payload;
    if (ZelXmppResultSetManagementSetConstruct(&set, m->allocator) == NULL)
    {
        SearchDestroy_(m, e);
        return ZEL_FALSE;
    }
    // The page size is sent each time, the start when it is not 0. Index 40 with max 20 asks for
    // the results from 40 on, while index 0 leaves the element out and so asks for the first page.
    ZelBool ok = ZelXmppResultSetManagementSetSetMax(&set, (int32_t)max) != NULL &&
                 (index == 0 || ZelXmppResultSetManagementSetSetIndex(&set, (int32_t)index) != NULL);
    ZelBool recorded = ZEL_FALSE;
    ZelTransaction* t = NULL;
    // Taken before the query is built, because FillQuery_ reads knownServices, and held until the
    // entry is recorded.
    ZelMutexLock(&m->lock);
    if (ok && ZelXmppSearchManagementFillQuery_(m, &e->basic, &query))
    {
        // The paging set goes into the query before the query goes into the payload. The query is
        // destroyed below whichever of the two steps fails.
        if (ZelXmppSearchQuerySetPage(&query, &set) != NULL &&
            ZelXmppIqPayloadConstructSearch(&payload, &query, m->allocator) != NULL)
        {
            t = Send_(m, IQ_SET_, &e->basic.service, &payload, OnSendRequest_);
            if (t == NULL)
                SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Sending search request to service: %s failed",
                         ZelStringCStr(&e->basic.service));
            else
            {
                // Set before the entry enters the map, after which an answer may use and free it.
                e->transaction = ZelTransactionGetNumber(t);
                recorded = Record_(&m->pendingSearches, e->transaction, e);
            }
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&query);
    }
    ZelMutexUnlock(&m->lock);
    ZelSharedPtrDestruct(&set);
    // A recorded entry belongs to the map, and after the unlock its answer may already have freed
    // it. It is touched here only when it was not recorded.
    if (!recorded)
        SearchDestroy_(m, e);
    return recorded;
}

// Adds one column description to the result. If it cannot be made the column is missing and the
// result is otherwise kept.
static void AddResultField_(ZelSearchResult* result, const ZelString* name, const ZelString* label, uint32_t type,
                            ZelAllocator* allocator)
{
    ZelSharedPtr field;
    if (ZelSharedPtr_ZelSearchFieldDescriptionConstructString(&field, name, label, type, allocator) == NULL)
        return;
    ZelVectorPushBack(&result->fields, &field);
    ZelSharedPtrDestruct(&field);
}

// Adds one name with its values to the fields of a record. The pair goes in complete or not at
// all: without its value set, the field is not pushed.
static void AddPair_(ZelVector<ZelSharedPtr>* pairs, const ZelString* name, const ZelVector<ZelString>* values,
                     ZelAllocator* allocator)
{
    ZelSharedPtr field, choice;
    if (ZelSharedPtr_ZelSearchRecordFieldConstructString(&field, name, allocator) == NULL)
        return;
    if (ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimple(&choice, values, allocator) != NULL)
    {
        if (ZelSearchRecordFieldSetValue(&field, &choice) != NULL)
            ZelVectorPushBack(pairs, &field);
        ZelSharedPtrDestruct(&choice);
    }
    ZelSharedPtrDestruct(&field);
}

// An empty list of pairs still makes a record, so an item without usable fields keeps its place
// among the results.
static void AddRecord_(ZelSearchResult* result, const ZelVector<ZelSharedPtr>* pairs, ZelAllocator* allocator)
{
    ZelSharedPtr record;
    if (ZelSharedPtr_ZelSearchRecordConstructFields(&record, pairs, allocator) == NULL)
        return;
    ZelVectorPushBack(&result->records, &record);
    ZelSharedPtrDestruct(&record);
}

/* ("jid", [jid]), ("first", [text]) and the rest, those present and not empty, in that order. */
static void ZelXmppSearchManagementItemToRecord_(const ZelSharedPtr* item, ZelSearchResult* result,
                                                 ZelAllocator* allocator)
{
    // An item with a jid, an empty last name and a nick gives two pairs, "jid" and "nick"; records
    // of the same result can therefore have different fields.
    const struct
    {
        const char* name;
        const ZelString* value;
    } parts[] = {{"jid", ZelXmppSearchItemTypeGetJid(item)},
                 {"first", ZelXmppSearchItemTypeGetFirst(item)},
                 {"last", ZelXmppSearchItemTypeGetLast(item)},
                 {"nick", ZelXmppSearchItemTypeGetNick(item)},
                 {"email", ZelXmppSearchItemTypeGetEmail(item)}};
    ZelVector<ZelSharedPtr> pairs;
    ZelVectorConstructDefault(&pairs, allocator);
    for (const auto& p : parts)
    {
        if (p.value == NULL || p.value->size == 0)
            continue;
        ZelString name;
        ZelVector<ZelString> values;
        // The model stores a list of values for each field, so the single text is wrapped in a
        // vector of one.
        ZelVectorConstructDefault(&values, allocator);
        if (ZelStringConstructCStr(&name, p.name, allocator) != NULL)
        {
            if (ZelVectorPushBack(&values, p.value))
                AddPair_(&pairs, &name, &values, allocator);
            ZelStringDestruct(&name);
        }
        ZelVectorDestruct(&values);
    }
    AddRecord_(result, &pairs, allocator);
    ZelVectorDestruct(&pairs);
}

// Legacy items come without column descriptions, so the columns are derived from an item. The jid
// is listed in any case, the others when the element exists, even if it is empty.
static void ItemFields_(const ZelSharedPtr* item, ZelSearchResult* result, ZelAllocator* allocator)
{
    const struct
    {
        const char* name;
        const char* label;
        bool present;
    } parts[] = {{"jid", "Jabber Id", true},
                 {"first", "First Name", ZelXmppSearchItemTypeGetFirst(item) != NULL},
                 {"last", "Last Name", ZelXmppSearchItemTypeGetLast(item) != NULL},
                 {"nick", "Nick Name", ZelXmppSearchItemTypeGetNick(item) != NULL},
                 {"email", "Email Id", ZelXmppSearchItemTypeGetEmail(item) != NULL}};
    for (const auto& p : parts)
    {
        if (!p.present)
            continue;
        ZelString name, label;
        ZelStringConstructCStr(&name, p.name, allocator);
        ZelStringConstructCStr(&label, p.label, allocator);
        AddResultField_(result, &name, &label, 0, allocator);
        ZelStringDestruct(&label);
        ZelStringDestruct(&name);
    }
}

// Reads a search result given as a data form: the reported part becomes the columns, the items
// become the records. Either part may be missing.
static void FormResult_(const ZelSharedPtr* x, ZelSearchResult* result, ZelAllocator* allocator)
{
    // A column needs both a name and a label to be listed. The records below are built without
    // looking at the columns, so leaving one out does not remove its values.
    const ZelSharedPtr* reported = ZelXmppDataElementGetReported(x);
    const ZelVector<ZelSharedPtr>* columns = reported != NULL ? ZelXmppDataReportedGetField(reported) : NULL;
    for (size_t i = 0; columns != NULL && i < ZelVectorSize(columns); ++i)
    {
        const ZelString* var = ZelXmppDataFieldGetVar(&columns->begin[i]);
        const ZelString* label = ZelXmppDataFieldGetLabel(&columns->begin[i]);
        const uint32_t* type = ZelXmppDataFieldGetType(&columns->begin[i]);
        /* A column without a type is text-single, the form's default. */
        if (var != NULL && label != NULL)
            AddResultField_(result, var, label, type != NULL ? *type : (uint32_t)DATA_FIELD_TEXT_SINGLE_, allocator);
    }
    const ZelVector<ZelSharedPtr>* items = ZelXmppDataElementGetItem(x);
    for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
    {
        ZelVector<ZelSharedPtr> pairs;
        ZelVectorConstructDefault(&pairs, allocator);
        const ZelVector<ZelSharedPtr>* fields = ZelXmppDataItemGetField(&items->begin[i]);
        for (size_t j = 0; fields != NULL && j < ZelVectorSize(fields); ++j)
        {
            const ZelString* var = ZelXmppDataFieldGetVar(&fields->begin[j]);
            const ZelVector<ZelString>* values = ZelXmppDataFieldGetValue(&fields->begin[j]);
            // A field without values is left out of the record, and one with several keeps them
            // all in one pair.
            if (var != NULL && values != NULL && ZelVectorSize(values) > 0)
                AddPair_(&pairs, var, values, allocator);
        }
        AddRecord_(result, &pairs, allocator);
        ZelVectorDestruct(&pairs);
    }
}

// Fills the result from a basic answer: status, total, columns and records. An error or unreadable
// answer returns early with nothing but the status set.
static void ProcessSendRequestResponseInternal_(ZelXmppSearchManagement* m, uint32_t id, const ZelSharedPtr* response,
                                                ZelSearchResult* result)
{
    // Wide enough for each id: 30 characters of text, up to 10 digits and the end mark make 41.
    char subject[64];
    snprintf(subject, sizeof subject, "Search request failed for ID: %u", id);
    if (LogError_(response, subject, __func__))
    {
        result->status = ZEL_SEARCH_STATUS_ERROR;
        return;
    }
    const ZelSharedPtr* payload = Payload_(response);
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetSearch(payload) : NULL;
    if (query == NULL)
    {
        result->status = ZEL_SEARCH_STATUS_UNREADABLE;
        return;
    }
    const ZelSharedPtr* page = ZelXmppSearchQueryGetPage(query);
    const ZelSharedPtr* set = page != NULL ? ZelXmppSearchPageGetSet(page) : NULL;
    const int32_t* count = set != NULL ? ZelXmppResultSetManagementSetGetCount(set) : NULL;
    // The count is signed on the wire and the total is not. Without this check a count of -1 would
    // become a huge total.
    if (count != NULL && *count > 0)
        result->total = (uint32_t)*count;
    const ZelSharedPtr* choice = ZelXmppSearchQueryGetChoice(query);
    // 0 matches neither alternative, so an answer without a choice yields no columns and no
    // records.
    const int32_t kind = choice != NULL ? ZelXmppSearchChoiceGetKind(choice) : 0;
    if (kind == SEARCH_CHOICE_ITEMS_)
    {
        const ZelVector<ZelSharedPtr>* items = ZelXmppSearchChoiceGetItems(choice);
        for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
        {
            // The columns are taken from the first item alone; adding them for each item would
            // repeat them.
            if (i == 0)
                ItemFields_(&items->begin[0], result, m->allocator);
            ZelXmppSearchManagementItemToRecord_(&items->begin[i], result, m->allocator);
        }
    }
    else if (kind == SEARCH_CHOICE_FIELDS_)
    {
        const ZelSharedPtr* x = ZelXmppSearchQueryContentGroupGetX(ZelXmppSearchChoiceGetFields(choice));
        if (x != NULL)
            FormResult_(x, result, m->allocator);
    }
    // Goes by the total the service reported, not by the records in this answer. A page past the
    // end, with a count of 40 and no items, is still FOUND.
    result->status = result->total == 0 ? ZEL_SEARCH_STATUS_NONE : ZEL_SEARCH_STATUS_FOUND;
}

/* The frame of both search answers: the entry taken under the lock, the answer processed there, the
   request's callback outside it. */
template <typename Process, typename Call>
static void SearchAnswered_(ZelXmppSearchManagement* m, uint32_t transaction, const ZelSharedPtr* response,
                            uint8_t advanced, Process process, Call call)
{
    ZelMutexLock(&m->lock);
    ZelXmppSearchEntry* e = Take_(&m->pendingSearches, transaction);
    // Basic and advanced searches share the pending map. An entry of the other kind is put back
    // under its number, or freed if that fails.
    if (e == NULL || e->advanced != advanced)
    {
        if (e != NULL && !Record_(&m->pendingSearches, transaction, e))
            SearchDestroy_(m, e);
        ZelMutexUnlock(&m->lock);
        return;
    }
    ZelSearchResult result;
    ZelSearchResultConstruct(&result, m->allocator);
    // A NULL response is the time-out; the request's callback is still called, with a status that
    // says so.
    if (response != NULL)
        process(e->id, response, &result);
    else
        result.status = ZEL_SEARCH_STATUS_NO_REPLY;
    ZelMutexUnlock(&m->lock);
    // Marks the moment when the entry is out of the map and the lock is free but the callback has
    // not run, so a test can bring in a second answer for the same transaction here.
    ZEL_TEST_HOOK("SearchAnswered_");
    call(e, &result);
    ZelSearchResultDestruct(&result);
    // Has to follow the call, because the callback is given the request that lives inside this
    // entry.
    SearchDestroy_(m, e);
}

void ZelXmppSearchManagementSendRequestCallback_(ZelXmppSearchManagement* m, uint32_t transaction,
                                                 const ZelSharedPtr* response)
{
    // The 0 must agree with the flag set in the basic sender; it is also what makes e->basic the
    // member to use in the callback.
    SearchAnswered_(
        m, transaction, response, 0,
        [m](uint32_t id, const ZelSharedPtr* r, ZelSearchResult* result) {
            ProcessSendRequestResponseInternal_(m, id, r, result);
        },
        [](ZelXmppSearchEntry* e, const ZelSearchResult* result) {
            // Sending does not insist on a callback for searches, unlike for field queries, so it
            // is checked here.
            if (e->basic.callback != NULL)
                e->basic.callback(&e->basic, result, e->basic.userData);
        });
}

static void OnSendRequest_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData)
{
    ZelXmppSearchManagement* m = static_cast<ZelXmppSearchManagement*>(userData);
    ZelXmppSearchManagementSendRequestCallback_(m, ZelTransactionGetNumber(transaction), response);
    Release_(m);
}

/* ---- Searches, advanced ---- */

/* The request's handles in the binding's types. */
template <typename Copy>
static ZelBool Converted_(const ZelVector<ZelSharedPtr>* from, ZelVector<ZelSharedPtr>* to, Copy copy)
{
    // All or nothing, unlike Descriptions_: a request with a missing part would ask for something
    // else, so the first failure ends it. The target may then hold some handles, which the caller
    // destroys with the vector.
    for (size_t i = 0; i < ZelVectorSize(from); ++i)
    {
        ZelSharedPtr converted;
        if (copy(&converted, &from->begin[i]) == NULL)
            return ZEL_FALSE;
        const ZelBool pushed = ZelVectorPushBack(to, &converted);
        ZelSharedPtrDestruct(&converted);
        if (!pushed)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* The request's tree is laid out as the find element's choice part, so a copy of it becomes that part of a
   new find. */
static ZelSharedPtr* FindConstruct_(ZelSharedPtr* find, const ZelSharedPtr* tree, ZelAllocator* allocator)
{
    ZelSharedPtr part;
    if (ZelSharedPtr_ZelXmppAdvancedSearchFindTypeContentConstructDeepCopy(&part, tree) == NULL)
        return NULL;
    ZelSharedPtr* built = ZelXmppAdvancedSearchFindTypeConstruct(find, allocator);
    // On this failure the new find is destroyed here, so a caller that gets NULL has nothing to
    // give up.
    if (built != NULL && ZelXmppAdvancedSearchFindTypeSetContent(find, &part) == NULL)
    {
        ZelSharedPtrDestruct(find);
        built = NULL;
    }
    ZelSharedPtrDestruct(&part);
    return built;
}

// Builds the complete payload of an advanced search: the find tree plus a return part with paging,
// wanted fields and sort order, wrapped in search, choice and query. The payload is constructed
// only when this returns true. It reads no pending or known entries, so the sender calls it
// without the lock.
static ZelBool AdvancedPayload_(ZelXmppSearchManagement* m, const ZelSearchRequest* request, uint32_t offset,
                                uint32_t max, ZelSharedPtr* payload)
{
    // Without a find tree there is nothing to search for, and FindConstruct_ would have nothing to
    // copy.
    if (request->find.object == NULL)
        return ZEL_FALSE;
    ZelSharedPtr find, ret, search, choice, query;
    if (FindConstruct_(&find, &request->find, m->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_FALSE;
    if (ZelXmppAdvancedSearchReturnTypeConstruct(&ret, offset, max, m->allocator) != NULL)
    {
        ZelVector<ZelSharedPtr> returnFields, orderby;
        ZelVectorConstructDefault(&returnFields, m->allocator);
        ZelVectorConstructDefault(&orderby, m->allocator);
        // Both lists are converted before either is set. An empty list is not set at all, so the
        // request leaves that element out instead of sending it empty.
        ok = Converted_(&request->returnFields, &returnFields, ZelSharedPtr_ZelXmppAdvancedSearchReturnFieldTypeConstructDeepCopy) &&
             Converted_(&request->orderby, &orderby, ZelSharedPtr_ZelXmppAdvancedSearchOrderbyTypeConstructDeepCopy) &&
             (ZelVectorSize(&returnFields) == 0 || ZelXmppAdvancedSearchReturnTypeSetReturnfield(&ret, &returnFields) != NULL) &&
             (ZelVectorSize(&orderby) == 0 || ZelXmppAdvancedSearchReturnTypeSetOrderby(&ret, &orderby) != NULL);
        ZelVectorDestruct(&orderby);
        ZelVectorDestruct(&returnFields);
        // Each level opens when the one before it succeeded and destroys its own handle on the way
        // out, while ok carries the outcome of the deepest step reached.
        if (ok && (ok = ZelXmppAdvancedSearchSearchTypeConstruct(&search, &find, &ret, SearchKind_(request->searchType),
                                                                 m->allocator) != NULL))
        {
            if ((ok = ZelXmppAdvancedSearchChoiceConstructSearch(&choice, &search, m->allocator) != NULL))
            {
                if ((ok = ZelXmppAdvancedSearchQueryConstruct(&query, &choice, m->allocator) != NULL))
                {
                    ok = ZelXmppIqPayloadConstructAdvancedSearch(payload, &query, m->allocator) != NULL;
                    ZelSharedPtrDestruct(&query);
                }
                ZelSharedPtrDestruct(&choice);
            }
            ZelSharedPtrDestruct(&search);
        }
        ZelSharedPtrDestruct(&ret);
    }
    ZelSharedPtrDestruct(&find);
    return ok;
}

// Sends an advanced search, with the same meaning of the return value as the basic one. No earlier
// field query is needed, and the offset is passed on even when it is 0.
ZelBool ZelXmppSearchManagementSendRequestAdvanced(ZelSearchManagement* handle, const ZelSearchRequest* request,
                                                   uint32_t offset, uint32_t max)
{
    ZelXmppSearchManagement* m = From_(handle);
    if (request == NULL)
        return ZEL_FALSE;
    ZelXmppSearchEntry* e = NewSearch_(m);
    if (e == NULL)
        return ZEL_FALSE;
    if (ZelSearchRequestConstructCopy(&e->request, request) == NULL)
    {
        ZelAllocatorDeallocate(m->allocator, e, sizeof *e);
        return ZEL_FALSE;
    }
    e->id = request->id;
    // Must be set before the first SearchDestroy_ below, which otherwise could not tell which
    // request to destruct.
    e->advanced = 1;
    ZelSharedPtr payload;
    // The payload comes last in this chain, so when any part fails there is no payload to destroy,
    // just the entry.
    if (!Resolve_(m, e->id, e->request.searchType, &e->request.service, &e->request.serviceGiven) ||
        e->request.service.size == 0 || !AdvancedPayload_(m, &e->request, offset, max, &payload))
    {
        SearchDestroy_(m, e);
        return ZEL_FALSE;
    }
    ZelMutexLock(&m->lock);
    ZelTransaction* t = Send_(m, IQ_SET_, &e->request.service, &payload, OnSendRequestAdvanced_);
    ZelBool recorded = ZEL_FALSE;
    if (t != NULL)
    {
        // Written before the entry is recorded, while the lock still keeps the answer waiting.
        e->transaction = ZelTransactionGetNumber(t);
        recorded = Record_(&m->pendingSearches, e->transaction, e);
    }
    ZelMutexUnlock(&m->lock);
    ZelSharedPtrDestruct(&payload);
    // The entry can still be read here because a request that was not sent was not recorded
    // either, and so no answer can have freed it.
    if (t == NULL)
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Sending advanced search request to service: %s failed",
                 ZelStringCStr(&e->request.service));
    if (!recorded)
        SearchDestroy_(m, e);
    return recorded;
}

// Fills the result from an advanced answer. The columns and records already have the layout of the
// model, so they are copied over and not assembled field by field as in the basic case.
static void ProcessSendRequestAdvancedResponseInternal_(uint32_t id, const ZelSharedPtr* response,
                                                        ZelSearchResult* result)
{
    // The text takes 39 characters, so even a 10-digit id fits with the end mark.
    char subject[64];
    snprintf(subject, sizeof subject, "Advanced search request failed for ID: %u", id);
    if (LogError_(response, subject, __func__))
    {
        result->status = ZEL_SEARCH_STATUS_ERROR;
        return;
    }
    const ZelSharedPtr* payload = Payload_(response);
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetAdvancedSearch(payload) : NULL;
    // A gap at any level leaves found NULL, so an answer of the wrong shape is reported as
    // unreadable.
    const ZelSharedPtr* choice = query != NULL ? ZelXmppAdvancedSearchQueryGetChoice(query) : NULL;
    const ZelSharedPtr* found = choice != NULL ? ZelXmppAdvancedSearchChoiceGetResult(choice) : NULL;
    if (found == NULL)
    {
        result->status = ZEL_SEARCH_STATUS_UNREADABLE;
        return;
    }
    const uint32_t* count = ZelXmppAdvancedSearchResultTypeGetCount(found);
    // The count is unsigned here and needs no sign check. An answer without one has a total of 0
    // and ends as NONE.
    result->total = count != NULL ? *count : 0;
    Descriptions_(ZelXmppAdvancedSearchResultTypeGetReported(found), &result->fields);
    const ZelVector<ZelSharedPtr>* records = ZelXmppAdvancedSearchResultTypeGetRecord(found);
    for (size_t i = 0; records != NULL && i < ZelVectorSize(records); ++i)
    {
        ZelSharedPtr record;
        // A record that cannot be copied is passed over, so the list can be shorter than the page
        // the service sent. The total is not changed by that.
        if (ZelSharedPtr_ZelSearchRecordConstructDeepCopy(&record, &records->begin[i]) == NULL)
            continue;
        ZelVectorPushBack(&result->records, &record);
        ZelSharedPtrDestruct(&record);
    }
    result->status = result->total == 0 ? ZEL_SEARCH_STATUS_NONE : ZEL_SEARCH_STATUS_FOUND;
}

void ZelXmppSearchManagementSendRequestAdvancedCallback_(ZelXmppSearchManagement* m, uint32_t transaction,
                                                         const ZelSharedPtr* response)
{
    // The 1 matches the flag set by the advanced sender and makes e->request the member that the
    // callback may read.
    SearchAnswered_(m, transaction, response, 1, ProcessSendRequestAdvancedResponseInternal_,
                    [](ZelXmppSearchEntry* e, const ZelSearchResult* result) {
                        if (e->request.callback != NULL)
                            e->request.callback(&e->request, result, e->request.userData);
                    });
}

static void OnSendRequestAdvanced_(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData)
{
    ZelXmppSearchManagement* m = static_cast<ZelXmppSearchManagement*>(userData);
    ZelXmppSearchManagementSendRequestAdvancedCallback_(m, ZelTransactionGetNumber(transaction), response);
    // After the callback has returned, as in the other handlers; the reference from Send_ has kept
    // the owner alive until now.
    Release_(m);
}
