#include "portal/ZelPortalMembershipSearch.h"

#include "Zel/Os/ZelTime.h"
#include "model/search/ZelSearchOperations.h"
#include "portal/ZelPortalMembership.h"
#include "portal/ZelPortalMembershipContacts.h"
#include "portal/ZelPortalSessionEntry.h"

#include <inttypes.h>
#include <string.h>

static const char kServiceAddress_[] = "Portal";
enum
{
    RecordUser_ = 0,
    RecordRoom_ = 1,
    ContactsLimit_ = 200
};

/* One request waiting for its answer: the basic or the advanced form, under its query text. */
typedef struct PendingSearch_
{
    ZelString query;
    ZelBool advanced;
    ZelSearchBasicRequest basic;
    ZelSearchRequest request;
} PendingSearch_;

static ZelPortalMembershipSearch* Search_(ZelSearchManagement* handle)
{
    return reinterpret_cast<ZelPortalMembershipSearch*>(handle);
}

static ZelPortalSession* Session_(ZelPortalMembershipSearch* s)
{
    return &s->connection->session;
}

static void FreePending_(PendingSearch_* p, ZelAllocator* allocator)
{
    if (p->advanced)
        ZelSearchRequestDestruct(&p->request);
    else
        ZelSearchBasicRequestDestruct(&p->basic);
    ZelStringDestruct(&p->query);
    ZelAllocatorDeallocate(allocator, p, sizeof(PendingSearch_));
}

/* Queues a copy of the request under its text; NULL when it cannot be kept. */
static PendingSearch_* Queue_(ZelPortalMembershipSearch* s, ZelVector<void*>* queue, const char* query,
                              const ZelSearchBasicRequest* basic, const ZelSearchRequest* request)
{
    PendingSearch_* p = static_cast<PendingSearch_*>(ZelAllocatorAllocate(s->allocator, sizeof(PendingSearch_)));
    if (p == NULL)
        return NULL;
    if (ZelStringConstructCStr(&p->query, query, s->allocator) == NULL)
    {
        ZelAllocatorDeallocate(s->allocator, p, sizeof(PendingSearch_));
        return NULL;
    }
    p->advanced = request != NULL ? ZEL_TRUE : ZEL_FALSE;
    bool copied = request != NULL ? ZelSearchRequestConstructCopy(&p->request, request) != NULL
                                  : ZelSearchBasicRequestConstructCopy(&p->basic, basic) != NULL;
    if (!copied)
    {
        ZelStringDestruct(&p->query);
        ZelAllocatorDeallocate(s->allocator, p, sizeof(PendingSearch_));
        return NULL;
    }
    void* entry = p;
    ZelMutexLock(&s->lock);
    bool queued = ZelVectorPushBack(queue, &entry);
    ZelMutexUnlock(&s->lock);
    if (!queued)
    {
        FreePending_(p, s->allocator);
        return NULL;
    }
    return p;
}

/* Takes the entry out of its queue: the given one, or with p NULL the oldest of that text. */
static PendingSearch_* Take_(ZelPortalMembershipSearch* s, ZelVector<void*>* queue, PendingSearch_* p,
                             const char* query)
{
    PendingSearch_* taken = NULL;
    ZelMutexLock(&s->lock);
    for (void** e = queue->begin; e != queue->end; ++e)
    {
        PendingSearch_* candidate = static_cast<PendingSearch_*>(*e);
        if (p != NULL ? candidate == p : query != NULL && strcmp(ZelStringCStr(&candidate->query), query) == 0)
        {
            taken = candidate;
            ZelVectorErase(queue, e);
            break;
        }
    }
    ZelMutexUnlock(&s->lock);
    return taken;
}

/* ---- result records ---- */

const char* ZelPortalMembershipLanguageName_(int32_t language)
{
    static const char* const kNames[] = {"en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_CN"};
    return language >= 1 && language <= 8 ? kNames[language] : "en";
}

static void AddField_(ZelVector<ZelSharedPtr>* fields, const char* name, const char* value, ZelAllocator* allocator)
{
    ZelString text;
    if (ZelStringConstructCStr(&text, value, allocator) == NULL)
        return;
    ZelSharedPtr field, choice;
    if (ZelSharedPtr_ZelSearchRecordFieldConstructCStr(&field, name, allocator) != NULL)
    {
        if (ZelSharedPtr_ZelSearchRecordFieldChoiceConstructSimpleValue(&choice, &text, allocator) != NULL)
        {
            if (ZelSearchRecordFieldSetValue(&field, &choice) != NULL)
                ZelVectorPushBack(fields, &field);
            ZelSharedPtrDestruct(&choice);
        }
        ZelSharedPtrDestruct(&field);
    }
    ZelStringDestruct(&text);
}

ZelSharedPtr* ZelPortalMembershipSearchRecordFromEntity_(ZelSharedPtr* record, const ZelPortalEntity* entity,
                                                         int32_t kind, ZelAllocator* allocator)
{
    ZelVector<ZelSharedPtr> fields;
    ZelVectorConstructEmpty(&fields, allocator);
    char number[32];
    ZelString prefixed;
    if (ZelStringConstructFormatted(&prefixed, allocator, "User_%s",
                                    ZelStringCStr(kind == RecordUser_ ? &entity->entityID : &entity->ownerID)) == NULL)
    {
        ZelVectorDestruct(&fields);
        return NULL;
    }
    if (kind == RecordUser_)
    {
        AddField_(&fields, "jid", ZelStringCStr(&prefixed), allocator);
        AddField_(&fields, "FN", ZelStringCStr(&entity->displayName), allocator);
        AddField_(&fields, "NICKNAME", ZelStringCStr(&entity->displayName), allocator);
        if (ZelStringLength(&entity->emailAddress) != 0)
            AddField_(&fields, "EMAIL", ZelStringCStr(&entity->emailAddress), allocator);
        AddField_(&fields, "TEL", ZelStringCStr(&entity->extension), allocator);
        snprintf(number, sizeof number, "%d", (int)ZelPortalMembershipPresenceFromEntity_(entity));
        AddField_(&fields, "PRESENCE", number, allocator);
        snprintf(number, sizeof number, "%lld", (long long)ZelTimeGetCurrentWallTime());
        AddField_(&fields, "TIMESTAMP", number, allocator);
    }
    else
    {
        AddField_(&fields, "id", ZelStringCStr(&entity->entityID), allocator);
        AddField_(&fields, "name", ZelStringCStr(&entity->displayName), allocator);
        AddField_(&fields, "language", ZelPortalMembershipLanguageName_(entity->language), allocator);
        AddField_(&fields, "subject", ZelStringCStr(&entity->description), allocator);
        AddField_(&fields, "public", "1", allocator);
        AddField_(&fields, "favorite", entity->isInMyContacts ? "1" : "0", allocator);
        AddField_(&fields, "type", "SCHEDULED", allocator);
        AddField_(&fields, "owner", ZelStringCStr(&prefixed), allocator);
    }
    ZelStringDestruct(&prefixed);
    ZelSharedPtr* built = ZelSharedPtr_ZelSearchRecordConstructFields(record, &fields, allocator);
    ZelVectorDestruct(&fields);
    return built;
}

static void BuildResult_(ZelSearchResult* result, const ZelVector_ZelPortalEntity* entities, int32_t entityType,
                         uint32_t total, ZelAllocator* allocator)
{
    const int32_t kind = entityType != 0 ? RecordRoom_ : RecordUser_;
    if (entities != NULL)
        for (const ZelPortalEntity* e = entities->begin; e != entities->end; ++e)
        {
            ZelSharedPtr record;
            if (ZelPortalMembershipSearchRecordFromEntity_(&record, e, kind, allocator) == NULL)
                continue;
            ZelVectorPushBack(&result->records, &record);
            ZelSharedPtrDestruct(&record);
        }
    result->total = total;
    result->status = ZEL_SEARCH_STATUS_FOUND;
}

/* The portal's result code is not looked at: a failed search answers with no records. */
static void Answer_(ZelPortalMembershipSearch* s, PendingSearch_* p, const ZelSearchResult* result)
{
    if (p->advanced)
    {
        if (p->request.callback != NULL)
            p->request.callback(&p->request, result, p->request.userData);
    }
    else if (p->basic.callback != NULL)
        p->basic.callback(&p->basic, result, p->basic.userData);
    FreePending_(p, s->allocator);
}

static void Complete_(ZelPortalMembershipSearch* s, ZelVector<void*>* queue, const char* query, int32_t entityType,
                      const ZelVector_ZelPortalEntity* entities, uint32_t total)
{
    PendingSearch_* p = Take_(s, queue, NULL, query != NULL ? query : "");
    if (p == NULL)
        return;
    ZelSearchResult result;
    if (ZelSearchResultConstruct(&result, s->allocator) == NULL)
        return FreePending_(p, s->allocator);
    BuildResult_(&result, entities, entityType, total, s->allocator);
    Answer_(s, p, &result);
    ZelSearchResultDestruct(&result);
}

void ZelPortalMembershipSearchOnBasicResult_(ZelPortalSession*, const char* query, int32_t entityType, int32_t,
                                             int32_t, const ZelVector_ZelPortalEntity* entities, uint32_t total,
                                             int32_t, void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    if (!in.entered)
        return;
    ZelPortalMembershipSearch* s = &in.membership->search;
    Complete_(s, &s->pendingBasic, query, entityType, entities, total);
}

void ZelPortalMembershipSearchOnAdvancedResult_(ZelPortalSession*, const char* query, int32_t entityType, int32_t,
                                                int32_t, const ZelVector_ZelPortalEntity* entities, uint32_t total,
                                                int32_t, void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    if (!in.entered)
        return;
    ZelPortalMembershipSearch* s = &in.membership->search;
    Complete_(s, &s->pendingAdvanced, query, entityType, entities, total);
}

void ZelPortalMembershipSearchOnFavoriteResult_(ZelPortalSession*, const char*, int32_t entityType, int32_t, int32_t,
                                                const ZelVector_ZelPortalEntity* entities, uint32_t total, int32_t,
                                                void* userData)
{
    ZelPortalMembershipEntered_ in(static_cast<ZelPortalMembership*>(userData));
    if (!in.entered)
        return;
    ZelPortalMembershipSearch* s = &in.membership->search;
    PendingSearch_* p = Take_(s, &s->pendingAdvanced, NULL, "");
    if (p == NULL)
        return;
    ZelSearchResult result;
    if (ZelSearchResultConstruct(&result, s->allocator) == NULL)
        return FreePending_(p, s->allocator);
    BuildResult_(&result, entities, entityType, total, s->allocator);
    ZelMutexLock(&s->lock);
    ZelVectorAssign(&s->keptRecords, &result.records);
    ZelMutexUnlock(&s->lock);
    Answer_(s, p, &result);
    ZelSearchResultDestruct(&result);
}

/* ---- the search table ---- */

static ZelBool NameHintField_(ZelVector<ZelSearchFormField>* fields, ZelAllocator* allocator)
{
    ZelSearchFormField field;
    if (ZelSearchFormFieldConstructCStr(&field, "nameHint", "Name Hint", ZEL_SEARCH_FORM_FIELD_STRING, allocator) ==
        NULL)
        return ZEL_FALSE;
    ZelBool pushed = ZelVectorPushBack(fields, &field);
    ZelSearchFormFieldDestruct(&field);
    return pushed;
}

static ZelBool ZelPortalMembershipSearchGetFields(ZelSearchManagement* handle, const ZelString* service,
                                                  ZelSearchFieldsCallback callback, void* userData)
{
    ZelPortalMembershipSearch* s = Search_(handle);
    ZelVector<ZelSearchFormField> fields;
    ZelVectorConstructEmpty(&fields, s->allocator);
    NameHintField_(&fields, s->allocator);
    if (callback != NULL)
        callback(service, &fields, ZEL_SEARCH_FIELDS_ANSWERED, userData);
    ZelVectorDestruct(&fields);
    return ZEL_TRUE;
}

static ZelBool ZelPortalMembershipSearchBasic(ZelSearchManagement* handle, const ZelSearchBasicRequest* request,
                                              uint32_t start, uint32_t limit)
{
    ZelPortalMembershipSearch* s = Search_(handle);
    if (request == NULL || ZelVectorSize(&request->fields) == 0 || request->searchType == ZEL_SEARCH_TYPE_MESSAGE)
        return ZEL_FALSE;
    const int32_t entityType = request->searchType == ZEL_SEARCH_TYPE_USER ? 0 : 3;
    const char* query = ZelStringCStr(&request->fields.begin[0].value);
    PendingSearch_* p = Queue_(s, &s->pendingBasic, query, request, NULL);
    if (p == NULL)
        return ZEL_FALSE;
    if (ZelPortalSessionSearch(Session_(s), query, entityType, (int32_t)start, (int32_t)limit,
                               ZelPortalMembershipSearchOnBasicResult_))
        return ZEL_TRUE;
    if (Take_(s, &s->pendingBasic, p, NULL) != NULL)
        FreePending_(p, s->allocator);
    return ZEL_FALSE;
}

static ZelBool GetFieldsAdvanced_(ZelSearchManagement*, const ZelString*, int32_t, ZelSearchFieldsAdvancedCallback,
                                  void*)
{
    return ZEL_FALSE;
}

/* The value of a field condition, or NULL. */
static const ZelString* FieldValue_(const ZelSharedPtr* field)
{
    const ZelSearchFieldBody* body = static_cast<const ZelSearchFieldBody*>(field->object);
    const ZelSearchFieldAttrsBody* attrs =
        body != NULL ? static_cast<const ZelSearchFieldAttrsBody*>(body->attrs.object) : NULL;
    return attrs != NULL ? &attrs->value : NULL;
}

static ZelBool HasOwnEntity_(ZelPortalMembership* m)
{
    ZelPortalEntity own;
    if (ZelPortalEntityConstructDefault(&own, m->allocator) == NULL)
        return ZEL_FALSE;
    bool known = ZelPortalMembershipSessionOwnEntity_(m, &own) != NULL;
    ZelPortalEntityDestruct(&own);
    return known;
}

static ZelBool ZelPortalMembershipSearchAdvanced(ZelSearchManagement* handle, const ZelSearchRequest* request,
                                                 uint32_t start, uint32_t limit)
{
    ZelPortalMembershipSearch* s = Search_(handle);
    if (request == NULL || request->searchType != ZEL_SEARCH_TYPE_ROOM)
        return ZEL_FALSE;
    const ZelSearchFindBody* find = static_cast<const ZelSearchFindBody*>(request->find.object);
    if (find == NULL)
        return ZEL_FALSE;
    if (find->kind == 1)
    {
        const ZelString* value = FieldValue_(&find->value.field);
        if (value == NULL || !(ZelStringEqualCStr(value, "joined") || ZelStringEqualCStr(value, "favorite")) ||
            !HasOwnEntity_(s->membership))
            return ZEL_FALSE;
        PendingSearch_* p = Queue_(s, &s->pendingAdvanced, "", NULL, request);
        if (p == NULL)
            return ZEL_FALSE;
        if (ZelPortalSessionSearchMyContacts(Session_(s), "", ZEL_PORTALENTITY_TYPE_Room, 0, ContactsLimit_, NULL,
                                             NULL, ZelPortalMembershipSearchOnFavoriteResult_))
            return ZEL_TRUE;
        if (Take_(s, &s->pendingAdvanced, p, NULL) != NULL)
            FreePending_(p, s->allocator);
        return ZEL_FALSE;
    }
    if (find->kind != 3)
        return ZEL_FALSE;
    const ZelSearchOrBody* group = static_cast<const ZelSearchOrBody*>(find->value.or_.object);
    if (group == NULL || ZelVectorSize(&group->choices) == 0)
        return ZEL_FALSE;
    const ZelSearchOrChoiceBody* first = static_cast<const ZelSearchOrChoiceBody*>(group->choices.begin[0].object);
    const ZelString* value = first != NULL && first->kind == 1 ? FieldValue_(&first->value.field) : NULL;
    if (value == NULL)
        return ZEL_FALSE;
    PendingSearch_* p = Queue_(s, &s->pendingAdvanced, ZelStringCStr(value), NULL, request);
    if (p == NULL)
        return ZEL_FALSE;
    if (ZelPortalSessionSearch(Session_(s), ZelStringCStr(value), ZEL_PORTALENTITY_TYPE_Room, (int32_t)start,
                               (int32_t)limit, ZelPortalMembershipSearchOnAdvancedResult_))
        return ZEL_TRUE;
    if (Take_(s, &s->pendingAdvanced, p, NULL) != NULL)
        FreePending_(p, s->allocator);
    return ZEL_FALSE;
}

static const ZelSearchManagementInterface kSearchOps_ = {ZelPortalMembershipSearchGetFields,
                                                         ZelPortalMembershipSearchBasic, GetFieldsAdvanced_,
                                                         ZelPortalMembershipSearchAdvanced};

void ZelPortalMembershipGetSearchServices(ZelSignalingUser* user, int32_t kind, ZelVector<ZelSearchService>* services)
{
    if (kind != ZEL_SEARCH_TYPE_USER && kind != ZEL_SEARCH_TYPE_ROOM)
        return;
    ZelAllocator* allocator = static_cast<ZelPortalMembership*>(user->owner)->allocator;
    ZelString address;
    if (ZelStringConstructCStr(&address, kServiceAddress_, allocator) == NULL)
        return;
    ZelSearchService service;
    if (ZelSearchServiceConstruct(&service, &address, allocator) != NULL)
    {
        ZelVector<ZelSearchFormField> fields;
        ZelVectorConstructEmpty(&fields, allocator);
        if (NameHintField_(&fields, allocator) && ZelSearchServiceSetBasicFields(&service, &fields))
            ZelVector_ZelSearchServicePushBack(services, &service);
        ZelVectorDestruct(&fields);
        ZelSearchServiceDestruct(&service);
    }
    ZelStringDestruct(&address);
}

/* ---- life ---- */

ZelPortalMembershipSearch* ZelPortalMembershipSearchConstruct(ZelPortalMembershipSearch* s, ZelPortalMembership* owner,
                                                              ZelPortalMembership* membership,
                                                              ZelPortalMembershipConnection* connection,
                                                              ZelAllocator* allocator)
{
    s->ops = &kSearchOps_;
    s->owner = owner;
    s->membership = membership;
    s->connection = connection;
    s->allocator = allocator;
    ZelVectorConstructEmpty(&s->pendingBasic, allocator);
    ZelVectorConstructEmpty(&s->pendingAdvanced, allocator);
    ZelVectorConstructEmpty(&s->keptRecords, allocator);
    ZelMutexConstruct(&s->lock);
    return s;
}

void ZelPortalMembershipSearchDestruct(ZelPortalMembershipSearch* s)
{
    for (ZelVector<void*>* queue : {&s->pendingBasic, &s->pendingAdvanced})
    {
        for (void** e = queue->begin; e != queue->end; ++e)
            FreePending_(static_cast<PendingSearch_*>(*e), s->allocator);
        ZelVectorDestruct(queue);
    }
    ZelVectorDestruct(&s->keptRecords);
    ZelMutexDestruct(&s->lock);
}
