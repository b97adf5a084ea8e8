#include "api/QuiloCVector.h"
#include "api/QuiloChatMessage.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloRoomInfo.h"
#include "api/QuiloUser.h"

#include "Zel/Os/ZelTime.h"
#include "model/search/ZelSearchField.h"
#include "model/search/ZelSearchOperations.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/ZelSearchService.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

QUILO_SCALAR_VECTOR_OPS_(QuiloUserSearchField)
QUILO_SCALAR_VECTOR_OPS_(QuiloRoomSearchField)
QUILO_SCALAR_VECTOR_OPS_(QuiloRoomSearchFieldRelation)

namespace
{

QuiloUserImpl* Impl_(QuiloUser* user)
{
    return user != NULL ? static_cast<QuiloUserImpl*>(user->object) : NULL;
}

/* ---- search contexts ---- */

/* What one outstanding request carries to its result; freed by the result. */
struct SearchContext_
{
    ZelWeakPtr user;
    ZelString searchText;
    ZelAllocator* allocator;
    bool basic;
    union
    {
        ZelSearchBasicRequest basicRequest;
        ZelSearchRequest request;
    };
    bool requestBuilt;
    void* provisional; /* a room creation's own context, for the conversation search */
    SearchContext_() {}
};

SearchContext_* NewContext_(QuiloUserImpl* impl, const char* searchText, bool basic)
{
    void* memory = ZelAllocatorAllocate(impl->allocator, sizeof(SearchContext_));
    if (memory == NULL)
        return NULL;
    SearchContext_* context = new (memory) SearchContext_;
    if (ZelStringConstructCStr(&context->searchText, searchText != NULL ? searchText : "", impl->allocator) == NULL)
    {
        ZelAllocatorDeallocate(impl->allocator, memory, sizeof(SearchContext_));
        return NULL;
    }
    ZelWeakPtrConstructCopy(&context->user, &impl->self);
    context->allocator = impl->allocator;
    context->basic = basic;
    context->requestBuilt = false;
    context->provisional = NULL;
    return context;
}

void FreeContext_(SearchContext_* context)
{
    if (context->requestBuilt)
    {
        if (context->basic)
            ZelSearchBasicRequestDestruct(&context->basicRequest);
        else
            ZelSearchRequestDestruct(&context->request);
    }
    ZelStringDestruct(&context->searchText);
    ZelWeakPtrDestruct(&context->user);
    ZelAllocator* allocator = context->allocator;
    context->~SearchContext_();
    ZelAllocatorDeallocate(allocator, context, sizeof(SearchContext_));
}


/* The first search service of a kind the signaling user announces; false without one. */
bool FirstService_(QuiloUserImpl* impl, int32_t kind, ZelSearchService* out)
{
    ZelSignalingUser* signaling;
    {
        ZelMutexHold hold(&impl->serviceLock);
        signaling = impl->signalingUser;
        if (signaling == NULL)
            return false;
        ZelSignalingUserAcquire(signaling);
    }
    ZelVector<ZelSearchService> services;
    ZelVectorConstructDefault(&services, impl->allocator);
    signaling->table->GetSearchServices(signaling, kind, &services);
    ZelSignalingUserRelease(signaling);
    bool found = ZelVectorSize(&services) > 0 && ZelSearchServiceConstructCopy(out, &services.begin[0]) != NULL;
    ZelVectorDestruct(&services);
    return found;
}

/* ---- result statuses ---- */

const char* SearchResultName_(QuiloUserSearchResult result)
{
    static const char* const kNames[] = {"QUILO_USERSEARCHRESULT_OK", "QUILO_USERSEARCHRESULT_NoRecords",
                                         "QUILO_USERSEARCHRESULT_NoResponse", "QUILO_USERSEARCHRESULT_MiscLocalError",
                                         "QUILO_USERSEARCHRESULT_MiscRemoteError"};
    return kNames[result];
}

QuiloUserSearchResult MapStatus_(int32_t status)
{
    switch (status)
    {
    case ZEL_SEARCH_STATUS_FOUND:
        return QUILO_USERSEARCHRESULT_OK;
    case ZEL_SEARCH_STATUS_NONE:
        return QUILO_USERSEARCHRESULT_NoRecords;
    case ZEL_SEARCH_STATUS_NO_REPLY:
        return QUILO_USERSEARCHRESULT_NoResponse;
    case ZEL_SEARCH_STATUS_ERROR:
        return QUILO_USERSEARCHRESULT_MiscRemoteError;
    default:
        return QUILO_USERSEARCHRESULT_MiscLocalError;
    }
}

QuiloUserSearchResult LogStatus_(const char* name, QuiloUserImpl* impl, const ZelSearchResult* result)
{
    QuiloUserSearchResult mapped = MapStatus_(result->status);
    if (mapped == QUILO_USERSEARCHRESULT_OK)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "%s %p Status %s Total %zu", name, (void*)impl, SearchResultName_(mapped),
                         static_cast<size_t>(result->total));
    else
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "%s %p Status %s", name, (void*)impl, SearchResultName_(mapped));
    return mapped;
}

/* ---- reading records ---- */

template <typename Body>
const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return static_cast<const Body*>(handle->object);
}

const ZelVector<ZelSharedPtr>* RecordFields_(const ZelSharedPtr* record)
{
    const ZelSearchRecordBody* body = BodyOf_<ZelSearchRecordBody>(record);
    if (body == NULL || body->content.object == NULL)
        return NULL;
    return &BodyOf_<ZelSearchRecordContentBody>(&body->content)->fields;
}

const ZelString* FieldName_(const ZelSharedPtr* field)
{
    const ZelSearchRecordFieldBody* body = BodyOf_<ZelSearchRecordFieldBody>(field);
    return body != NULL && body->attrs.object != NULL ? &BodyOf_<ZelSearchRecordFieldAttrsBody>(&body->attrs)->name
                                                      : NULL;
}

const ZelSearchRecordFieldChoiceBody* FieldValue_(const ZelSharedPtr* field)
{
    const ZelSearchRecordFieldBody* body = BodyOf_<ZelSearchRecordFieldBody>(field);
    return body != NULL ? BodyOf_<ZelSearchRecordFieldChoiceBody>(&body->value) : NULL;
}

/* The first text of a single-valued field, or NULL. */
const ZelString* FirstText_(const ZelSharedPtr* field)
{
    const ZelSearchRecordFieldChoiceBody* value = FieldValue_(field);
    if (value == NULL || value->kind != 1 || ZelVectorSize(&value->value.simple) == 0)
        return NULL;
    return &value->value.simple.begin[0];
}

/* Calls visit(name, field) for every field of a record. */
template <typename Visit>
void EachField_(const ZelSharedPtr* record, Visit visit)
{
    const ZelVector<ZelSharedPtr>* fields = RecordFields_(record);
    if (fields == NULL)
        return;
    for (const ZelSharedPtr* f = fields->begin; f != fields->end; ++f)
    {
        const ZelString* name = FieldName_(f);
        if (name != NULL)
            visit(ZelStringCStr(name), f);
    }
}

int64_t DateTime_(const ZelString* text)
{
    ZelTimeFields fields;
    if (text == NULL || ZelTimeFieldsParseIso8601(&fields, ZelStringCStr(text)) == NULL)
        return 0;
    ZelTime wall = ZelTimeFieldsGetWallTime(&fields);
    return wall == ZEL_TIME_INFINITE ? 0 : static_cast<int64_t>(wall);
}

void AssignText_(ZelString* to, const ZelString* from)
{
    if (from != NULL)
        ZelStringAssign(to, from);
}

/* ---- user searches ---- */

void QuiloUserSearchUsersQueryCallback(const ZelSearchBasicRequest*, const ZelSearchResult* result, void* data)
{
    SearchContext_* context = static_cast<SearchContext_*>(data);
    if (context == NULL)
        return;
    QuiloUserLocked_ locked(&context->user);
    QuiloUserImpl* impl = locked.impl;
    if (impl == NULL)
    {
        FreeContext_(context);
        return;
    }
    if (result == NULL)
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloUserSearchUsersQueryCallback %p No Search Results", (void*)impl);
        FreeContext_(context);
        return;
    }
    QuiloUserSearchResult status = LogStatus_("QuiloUserSearchUsersQueryCallback", impl, result);
    ZelVector_QuiloContact contacts;
    ZelVector_QuiloContactConstructN(&contacts, 0, NULL, impl->allocator);
    for (const ZelSharedPtr* r = result->records.begin; r != result->records.end; ++r)
    {
        ZelString id, nickname, name, photo;
        for (ZelString* s : {&id, &nickname, &name, &photo})
            ZelStringConstructDefault(s, impl->allocator);
        int64_t timestamp = 0;
        EachField_(r, [&](const char* field, const ZelSharedPtr* f) {
            const ZelString* text = FirstText_(f);
            if (strcmp(field, "jid") == 0)
                AssignText_(&id, text);
            else if (strcmp(field, "NICKNAME") == 0)
                AssignText_(&nickname, text);
            else if (strcmp(field, "FN") == 0)
                AssignText_(&name, text);
            else if (strcmp(field, "PHOTO") == 0 && text != NULL)
                ZelStringAssignFormatted(&photo, "data:image/jpeg;base64,%s", ZelStringCStr(text));
            else if (strcmp(field, "TIMESTAMP") == 0)
                timestamp = DateTime_(text);
        });
        QuiloContact contact;
        if (ZelStringLength(&id) != 0 && QuiloContactConstruct(&contact, &id, impl->allocator) != NULL)
        {
            ZelStringAssign(&contact.nickname, &nickname);
            ZelStringAssign(&contact.name, &name);
            ZelStringAssign(&contact.photo, &photo);
            contact.timestamp = timestamp;
            ZelVector_QuiloContactPushBack(&contacts, &contact);
            QuiloContactDestruct(&contact);
        }
        for (ZelString* s : {&id, &nickname, &name, &photo})
            ZelStringDestruct(s);
    }
    size_t built = static_cast<size_t>(contacts.end - contacts.begin);
    size_t numRecords = result->total;
    if (numRecords < built)
    {
        numRecords = built;
        status = QUILO_USERSEARCHRESULT_OK;
    }
    QuiloUserOnUserSearchResults callback = impl->onUserSearchResults;
    if (callback != NULL)
        callback(&locked.handle, &context->searchText, status, &contacts, numRecords);
    ZelVector_QuiloContactDestruct(&contacts);
    FreeContext_(context);
}

/* The value given for a user-search field name, or NULL. */
const ZelString* ValueFor_(const char* formField, const ZelVector_QuiloUserSearchField* fieldSet,
                           const ZelVector_ZelString* fieldValues)
{
    static const char* const kNames[] = {"uid", "mail", "displayName", "telephoneNumber"};
    for (int wanted = 0; wanted < 4; ++wanted)
        if (strcmp(formField, kNames[wanted]) == 0)
            for (const QuiloUserSearchField* f = fieldSet->begin; f != fieldSet->end; ++f)
                if (*f == wanted)
                    return &fieldValues->begin[f - fieldSet->begin];
    return NULL;
}

/* pairs(formField) gives the value to send for one form field, or NULL to leave it out. */
template <typename Pairs>
ZelBool SendUserSearch_(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                        QuiloUserOnUserSearchResults onUserSearchResults, Pairs pairs)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelSearchService service;
    if (!FirstService_(impl, ZEL_SEARCH_TYPE_USER, &service))
        return ZEL_FALSE;
    ZelVector<ZelSearchFieldValue> terms;
    ZelVectorConstructDefault(&terms, impl->allocator);
    bool ok = true;
    for (const ZelSearchFormField* f = service.basicFields.begin; ok && f != service.basicFields.end; ++f)
    {
        const char* value = f->type == ZEL_SEARCH_FORM_FIELD_BOOLEAN ? "1" : pairs(ZelStringCStr(&f->var));
        if (value == NULL)
            continue;
        ZelSearchFieldValue term;
        ok = ZelSearchFieldValueConstructCStr(&term, ZelStringCStr(&f->var), value, impl->allocator) != NULL;
        if (ok)
        {
            ok = ZelVectorPushBack(&terms, &term);
            ZelSearchFieldValueDestruct(&term);
        }
    }
    SearchContext_* context = ok ? NewContext_(impl, searchText, true) : NULL;
    if (context != NULL)
    {
        context->requestBuilt =
            ZelSearchBasicRequestConstructService(&context->basicRequest, &service.address, &terms,
                                                  ZEL_SEARCH_TYPE_USER, QuiloUserSearchUsersQueryCallback,
                                                  context) != NULL;
        if (!context->requestBuilt)
        {
            FreeContext_(context);
            context = NULL;
        }
    }
    ZelVectorDestruct(&terms);
    ZelSearchServiceDestruct(&service);
    if (context == NULL)
        return ZEL_FALSE;
    impl->onUserSearchResults = onUserSearchResults;
    if (ZelClientUserSearchUsers(&impl->clientUser, &context->basicRequest, index, pageSize))
        return ZEL_TRUE;
    FreeContext_(context);
    return ZEL_FALSE;
}

/* ---- room search conditions ---- */

template <typename Body>
bool Wrap_(ZelSharedPtr* handle, Body* body, ZelSharedPtr* (*construct)(ZelSharedPtr*, Body*, ZelAllocator*),
           void (*destroy)(void*, ZelAllocator*), ZelAllocator* allocator)
{
    ZelSharedPtrConstructDefault(handle);
    if (body == NULL)
        return false;
    if (construct(handle, body, allocator) != NULL)
        return true;
    destroy(body, allocator);
    ZelSharedPtrConstructDefault(handle);
    return false;
}

/* One condition; equality instead of the default comparison when asked. */
bool Condition_(ZelSharedPtr* out, const char* name, const char* value, bool equality, ZelAllocator* allocator)
{
    if (ZelSharedPtr_ZelSearchFieldConstructCStr(out, name, value, allocator) == NULL)
        return false;
    if (equality)
    {
        ZelSearchFieldAttrsBody* attrs =
            static_cast<ZelSearchFieldAttrsBody*>(static_cast<ZelSearchFieldBody*>(out->object)->attrs.object);
        ZelSearchFieldCompare code = 0;
        ZelSearchFieldCompareFromString("E", &code);
        attrs->compare = code;
        attrs->presence |= 1u;
    }
    return true;
}

/* A condition group: kind 'o' (or) or 'a' (and) over conditions and groups, as Or/And choices. */
struct Node_
{
    char kind; /* 'f' a condition, 'o' or, 'a' and */
    ZelSharedPtr handle;
};

bool Group_(ZelSharedPtr* out, char kind, const Node_* const* first, const Node_* const* last, ZelAllocator* allocator)
{
    ZelVector<ZelSharedPtr> choices;
    ZelVectorConstructDefault(&choices, allocator);
    bool ok = true;
    for (const Node_* const* it = first; it != last; ++it)
    {
        const Node_* part = *it;
        ZelSharedPtr choice;
        if (kind == 'o')
            ok = Wrap_(&choice,
                       part->kind == 'f' ? ZelSearchOrChoiceAllocateField(&part->handle, allocator)
                                         : ZelSearchOrChoiceAllocateAnd(&part->handle, allocator),
                       ZelSharedPtr_ZelSearchOrChoiceConstruct, ZelSearchOrChoiceDelete, allocator);
        else
            ok = Wrap_(&choice,
                       part->kind == 'f' ? ZelSearchAndChoiceAllocateField(&part->handle, allocator)
                                         : ZelSearchAndChoiceAllocateOr(&part->handle, allocator),
                       ZelSharedPtr_ZelSearchAndChoiceConstruct, ZelSearchAndChoiceDelete, allocator);
        ok = ok && ZelVectorPushBack(&choices, &choice);
        ZelSharedPtrDestruct(&choice);
        if (!ok)
            break;
    }
    if (ok)
        ok = kind == 'o' ? Wrap_(out, ZelSearchOrAllocateChoices(&choices, allocator), ZelSharedPtr_ZelSearchOrConstruct,
                                 ZelSearchOrDelete, allocator)
                         : Wrap_(out, ZelSearchAndAllocateChoices(&choices, allocator),
                                 ZelSharedPtr_ZelSearchAndConstruct, ZelSearchAndDelete, allocator);
    ZelVectorDestruct(&choices);
    return ok;
}

bool Group_(ZelSharedPtr* out, char kind, const std::initializer_list<const Node_*>& parts, ZelAllocator* allocator)
{
    return Group_(out, kind, parts.begin(), parts.end(), allocator);
}

bool Find_(ZelSharedPtr* find, const Node_* root, ZelAllocator* allocator)
{
    ZelSearchFindBody* body = root->kind == 'f'   ? ZelSearchFindAllocateField(&root->handle, allocator)
                              : root->kind == 'a' ? ZelSearchFindAllocateAnd(&root->handle, allocator)
                                                  : ZelSearchFindAllocateOr(&root->handle, allocator);
    return Wrap_(find, body, ZelSharedPtr_ZelSearchFindConstruct, ZelSearchFindDelete, allocator);
}

void DestructNodes_(std::initializer_list<Node_*> nodes)
{
    for (Node_* n : nodes)
        ZelSharedPtrDestruct(&n->handle);
}

struct ReturnField_
{
    const char* name;
    uint32_t max;
};

/* Every room search asks for the same fields, latest activity first. */
const ReturnField_ kRoomFields_[] = {{"id", 0},     {"type", 0},   {"name", 0},    {"subject", 0},  {"public", 0},
                                     {"allow_visitor", 0}, {"num_users", 0}, {"last_activity_time", 0}, {"owner", 10},
                                     {"joined", 10}, {"online", 10}, {"messages", 3}, {"unread_messages", 3}};
/* The conversation search of room creation. */
const ReturnField_ kConversationFields_[] = {{"id", 0},     {"type", 0},          {"name", 0},  {"subject", 0},
                                             {"public", 0}, {"creation_time", 0}, {"owner", 10}, {"allow_visitor", 0}};

bool ReturnFields_(ZelVector<ZelSharedPtr>* fields, ZelVector<ZelSharedPtr>* orderby, ZelAllocator* allocator,
                   const ReturnField_* table = kRoomFields_, size_t count = ZEL_ARRAY_SIZE(kRoomFields_))
{
    for (const ReturnField_* f = table; f != table + count; ++f)
    {
        ZelSharedPtr field;
        if (ZelSharedPtr_ZelSearchReturnFieldConstructCStr(&field, f->name, allocator) == NULL)
            return false;
        if (f->max != 0)
        {
            ZelSearchReturnFieldAttrsBody* attrs = static_cast<ZelSearchReturnFieldAttrsBody*>(
                static_cast<ZelSearchReturnFieldBody*>(field.object)->attrs.object);
            attrs->max = f->max;
            attrs->presence |= 2u;
        }
        bool kept = ZelVectorPushBack(fields, &field);
        ZelSharedPtrDestruct(&field);
        if (!kept)
            return false;
    }
    ZelSharedPtr orderField, order;
    if (ZelSharedPtr_ZelSearchOrderbyFieldConstructCStr(&orderField, "last_activity_time", allocator) == NULL)
        return false;
    bool ok = ZelSharedPtr_ZelSearchOrderbyConstructField(&order, &orderField, allocator) != NULL;
    ZelSharedPtrDestruct(&orderField);
    if (!ok)
        return false;
    ZelSearchOrderbyBody* body = static_cast<ZelSearchOrderbyBody*>(order.object);
    if (body->attrs.object == NULL)
        ok = ZelSharedPtrConstructDefault(&body->attrs) != NULL &&
             Wrap_(&body->attrs, ZelSearchOrderbyAttrsAllocateDefault(allocator),
                   ZelSharedPtr_ZelSearchOrderbyAttrsConstruct, ZelSearchOrderbyAttrsDelete, allocator);
    if (ok)
    {
        ZelSearchOrderbyAttrsBody* attrs = static_cast<ZelSearchOrderbyAttrsBody*>(body->attrs.object);
        ZelSearchOrderbyDirection descending = 1;
        ZelSearchOrderbyDirectionFromString("descending", &descending);
        attrs->direction = descending;
        attrs->presence |= 1u;
        ok = ZelVectorPushBack(orderby, &order);
    }
    ZelSharedPtrDestruct(&order);
    return ok;
}

/* ---- room results ---- */

int32_t RoomType_(const ZelString* text)
{
    if (text == NULL)
        return QUILO_ROOMTYPE_Unknown;
    if (ZelStringEqualCStr(text, "CONVERSATION"))
        return QUILO_ROOMTYPE_Conversation;
    if (ZelStringEqualCStr(text, "TOPIC"))
        return QUILO_ROOMTYPE_Topic;
    if (ZelStringEqualCStr(text, "SCHEDULED"))
        return QUILO_ROOMTYPE_Scheduled;
    return QUILO_ROOMTYPE_Unknown;
}

/* Calls visit(subRecord) for each entry of a multi-valued field. */
template <typename Visit>
void EachEntry_(const ZelSharedPtr* field, Visit visit)
{
    const ZelSearchRecordFieldChoiceBody* value = FieldValue_(field);
    if (value == NULL || value->kind != 2)
        return;
    for (const ZelSharedPtr* r = value->value.records.begin; r != value->value.records.end; ++r)
        visit(r);
}

void AppendMessages_(const ZelSharedPtr* field, ZelVector_QuiloChatMessage* messages, ZelAllocator* allocator)
{
    int32_t type = 0;
    EachEntry_(field, [&](const ZelSharedPtr* entry) {
        const ZelString *userId = NULL, *text = NULL, *time = NULL;
        uint64_t messageId = 0;
        EachField_(entry, [&](const char* name, const ZelSharedPtr* f) {
            const ZelString* value = FirstText_(f);
            if (strcmp(name, "userId") == 0)
                userId = value;
            else if (strcmp(name, "messageId") == 0 && value != NULL)
                messageId = strtoull(ZelStringCStr(value), NULL, 10);
            else if (strcmp(name, "text") == 0)
                text = value;
            else if (strcmp(name, "type") == 0 && value != NULL)
            {
                long parsed = strtol(ZelStringCStr(value), NULL, 10);
                if (parsed >= 0 && parsed <= 2)
                    type = static_cast<int32_t>(parsed);
            }
            else if (strcmp(name, "time") == 0)
                time = value;
        });
        ZelString empty;
        ZelStringConstructDefault(&empty, allocator);
        QuiloChatMessage message;
        bool built = QuiloChatMessageConstruct(&message, userId, QUILO_CHATMESSAGESENDERTYPE_User,
                                               static_cast<int64_t>(messageId), text != NULL ? text : &empty,
                                               static_cast<QuiloChatMessageType>(type), DateTime_(time),
                                               allocator) != NULL;
        ZelStringDestruct(&empty);
        if (!built)
            return;
        ZelVector_QuiloChatMessagePushBack(messages, &message);
        QuiloChatMessageDestruct(&message);
    });
}

/* Shared by the three room results: the mapped status, and the rooms appended. */
QuiloUserSearchResult AppendRoomInfoFromSearchResults(const char* name, QuiloUserImpl* impl,
                                                      const ZelSearchResult* result, ZelVector_QuiloRoomInfo* rooms)
{
    QuiloUserSearchResult status = LogStatus_(name, impl, result);
    for (const ZelSharedPtr* r = result->records.begin; r != result->records.end; ++r)
    {
        QuiloRoomInfo info;
        if (QuiloRoomInfoConstructDefault(&info, impl->allocator) == NULL)
            continue;
        info.type = QUILO_ROOMTYPE_Unknown;
        EachField_(r, [&](const char* field, const ZelSharedPtr* f) {
            const ZelString* text = FirstText_(f);
            if (strcmp(field, "id") == 0)
                AssignText_(&info.id, text);
            else if (strcmp(field, "name") == 0)
                AssignText_(&info.name, text);
            else if (strcmp(field, "language") == 0)
                AssignText_(&info.language, text);
            else if (strcmp(field, "subject") == 0)
                AssignText_(&info.description, text);
            else if (strcmp(field, "type") == 0)
                info.type = static_cast<QuiloRoomType>(RoomType_(text));
            else if (strcmp(field, "public") == 0)
                info.isPublic = text == NULL || !ZelStringEqualCStr(text, "0");
            else if (strcmp(field, "favorite") == 0)
                info.isFavorite = text == NULL || !ZelStringEqualCStr(text, "0");
            else if (strcmp(field, "num_users") == 0 && text != NULL)
                info.numUsers = static_cast<uint32_t>(strtoul(ZelStringCStr(text), NULL, 10));
            else if (strcmp(field, "last_activity_time") == 0)
                info.creationTime = DateTime_(text);
            else if (strcmp(field, "owner") == 0)
            {
                const ZelSearchRecordFieldChoiceBody* value = FieldValue_(f);
                if (value != NULL && value->kind == 1)
                    for (const ZelString* s = value->value.simple.begin; s != value->value.simple.end; ++s)
                        ZelVectorPushBack(QuiloStringVector(&info.ownerList), s);
            }
            else if (strcmp(field, "joined") == 0)
                EachEntry_(f, [&](const ZelSharedPtr* entry) {
                    EachField_(entry, [&](const char* inner, const ZelSharedPtr* g) {
                        const ZelString* id = FirstText_(g);
                        if (strcmp(inner, "userId") == 0 && id != NULL)
                            ZelVectorPushBack(QuiloStringVector(&info.userList), id);
                    });
                });
            else if (strcmp(field, "messages") == 0)
                AppendMessages_(f, &info.messageList, impl->allocator);
        });
        if (ZelStringLength(&info.id) != 0)
            ZelVector_QuiloRoomInfoPushBack(rooms, &info);
        QuiloRoomInfoDestruct(&info);
    }
    return status;
}

/* The three room results differ only in their name and the callback they call. */
template <typename Deliver>
void RoomResult_(const char* name, const ZelSearchResult* result, void* data, Deliver deliver)
{
    SearchContext_* context = static_cast<SearchContext_*>(data);
    if (context == NULL)
        return;
    {
        QuiloUserLocked_ locked(&context->user);
        QuiloUserImpl* impl = locked.impl;
        if (impl != NULL && result == NULL)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "%s %p No Search Results", name, (void*)impl);
        else if (impl != NULL)
        {
            ZelVector_QuiloRoomInfo rooms;
            ZelVector_QuiloRoomInfoConstructN(&rooms, 0, NULL, impl->allocator);
            QuiloUserSearchResult status = AppendRoomInfoFromSearchResults(name, impl, result, &rooms);
            deliver(&locked.handle, impl, context, status, &rooms, static_cast<size_t>(result->total));
            ZelVector_QuiloRoomInfoDestruct(&rooms);
        }
    }
    FreeContext_(context);
}

void QuiloUserSearchRoomsQueryCallback(const ZelSearchRequest*, const ZelSearchResult* result, void* data)
{
    RoomResult_("QuiloUserSearchRoomsQueryCallback", result, data,
                [](QuiloUser* user, QuiloUserImpl* impl, SearchContext_* context, QuiloUserSearchResult status,
                   const ZelVector_QuiloRoomInfo* rooms, size_t total) {
                    QuiloUserOnRoomSearchResults callback = impl->onRoomSearchResults;
                    if (callback != NULL)
                        callback(user, &context->searchText, status, rooms, total);
                });
}

void QuiloUserRecentRoomsQueryCallback(const ZelSearchRequest*, const ZelSearchResult* result, void* data)
{
    RoomResult_("QuiloUserRecentRoomsQueryCallback", result, data,
                [](QuiloUser* user, QuiloUserImpl* impl, SearchContext_*, QuiloUserSearchResult status,
                   const ZelVector_QuiloRoomInfo* rooms, size_t) {
                    QuiloUserOnRecentRoomResults callback = impl->onRecentRoomResults;
                    if (callback != NULL)
                        callback(user, status, rooms);
                });
}

void QuiloUserFavoriteRoomsQueryCallback(const ZelSearchRequest*, const ZelSearchResult* result, void* data)
{
    RoomResult_("QuiloUserFavoriteRoomsQueryCallback", result, data,
                [](QuiloUser* user, QuiloUserImpl* impl, SearchContext_*, QuiloUserSearchResult status,
                   const ZelVector_QuiloRoomInfo* rooms, size_t) {
                    QuiloUserOnFavoriteRoomResults callback = impl->onFavoriteRoomResults;
                    if (callback != NULL)
                        callback(user, status, rooms);
                });
}

/* The common room step: the tree (consumed), the return fields and ordering, sent to the first room
   search service. */
ZelBool SendRoomSearch_(QuiloUserImpl* impl, Node_* root, const char* searchText, uint32_t index, uint32_t pageSize,
                        ZelSearchRequestCallback callback, const ReturnField_* table = kRoomFields_,
                        size_t count = ZEL_ARRAY_SIZE(kRoomFields_), void* provisional = NULL)
{
    ZelSearchService service;
    if (!FirstService_(impl, ZEL_SEARCH_TYPE_ROOM, &service))
    {
        DestructNodes_({root});
        return ZEL_FALSE;
    }
    ZelSharedPtr find;
    ZelVector<ZelSharedPtr> fields, orderby;
    ZelVectorConstructDefault(&fields, impl->allocator);
    ZelVectorConstructDefault(&orderby, impl->allocator);
    bool ok = Find_(&find, root, impl->allocator) && ReturnFields_(&fields, &orderby, impl->allocator, table, count);
    DestructNodes_({root});
    SearchContext_* context = ok ? NewContext_(impl, searchText, false) : NULL;
    if (context != NULL)
    {
        context->provisional = provisional;
        context->requestBuilt = ZelSearchRequestConstructService(&context->request, &service.address, &find, &fields,
                                                                 &orderby, ZEL_SEARCH_TYPE_ROOM, callback, context,
                                                                 impl->allocator) != NULL;
        if (!context->requestBuilt)
        {
            FreeContext_(context);
            context = NULL;
        }
    }
    ZelSharedPtrDestruct(&find);
    ZelVectorDestruct(&fields);
    ZelVectorDestruct(&orderby);
    ZelSearchServiceDestruct(&service);
    if (context == NULL)
        return ZEL_FALSE;
    if (ZelClientUserSendSearchQuery(&impl->clientUser, &context->request, index, pageSize))
        return ZEL_TRUE;
    FreeContext_(context);
    return ZEL_FALSE;
}

/* "name", "subject" or "owner" equal to the text, optionally AND "type" equal to a room type. */
ZelBool SearchRoomsByText_(QuiloUser* user, const char* logName, const char* searchText, const char* type,
                           uint32_t index, uint32_t pageSize, QuiloUserOnRoomSearchResults onRoomSearchResults)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "%s %p", logName, (void*)impl);
    if (impl == NULL)
        return ZEL_FALSE;
    impl->onRoomSearchResults = onRoomSearchResults;
    if (searchText == NULL)
        return ZEL_FALSE;
    ZelAllocator* a = impl->allocator;
    Node_ name{'f', {}}, subject{'f', {}}, owner{'f', {}}, any{'o', {}}, typed{'f', {}}, root{'a', {}};
    bool ok = Condition_(&name.handle, "name", searchText, false, a) &&
              Condition_(&subject.handle, "subject", searchText, false, a) &&
              Condition_(&owner.handle, "owner", searchText, false, a) &&
              Group_(&any.handle, 'o', {&name, &subject, &owner}, a);
    if (ok && type != NULL)
        ok = Condition_(&typed.handle, "type", type, true, a) && Group_(&root.handle, 'a', {&any, &typed}, a);
    DestructNodes_({&name, &subject, &owner, &typed});
    if (!ok)
    {
        DestructNodes_({&any, &root});
        return ZEL_FALSE;
    }
    if (type == NULL)
        return SendRoomSearch_(impl, &any, searchText, index, pageSize, QuiloUserSearchRoomsQueryCallback);
    ZelSharedPtrDestruct(&any.handle);
    return SendRoomSearch_(impl, &root, searchText, index, pageSize, QuiloUserSearchRoomsQueryCallback);
}

/* One room field as its search condition. */
bool RoomCondition_(ZelSharedPtr* out, QuiloRoomSearchField field, const ZelString* value, ZelAllocator* a)
{
    static const char* const kNames[] = {"owner", "admin", "moderator", "member", "joined",
                                         "name",  "subject", "type",    "is_public", "numMembers"};
    if (field < QUILO_ROOMSEARCHFIELD_Owner || field > QUILO_ROOMSEARCHFIELD_NonMembers)
        return false;
    const char* text = ZelStringCStr(value);
    if (field == QUILO_ROOMSEARCHFIELD_Type)
        text = strcmp(text, "QUILO_ROOMTYPE_Conversation") == 0 ? "CONVERSATION"
               : strcmp(text, "QUILO_ROOMTYPE_Topic") == 0       ? "TOPIC"
               : strcmp(text, "QUILO_ROOMTYPE_Scheduled") == 0   ? "SCHEDULED"
                                                                 : "DEFAULT";
    else if (field == QUILO_ROOMSEARCHFIELD_Public)
        text = strcmp(text, "true") == 0 ? "1" : "0";
    return Condition_(out, kNames[field], text, field >= QUILO_ROOMSEARCHFIELD_Type, a);
}

} // namespace

/* ---- user searches ---- */

ZelBool QuiloUserSearchUsers(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                             QuiloUserOnUserSearchResults onUserSearchResults)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserSearchUsers %p", (void*)Impl_(user));
    if (searchText == NULL)
        return ZEL_FALSE;
    return SendUserSearch_(user, searchText, index, pageSize, onUserSearchResults,
                           [&](const char*) { return searchText; });
}

ZelBool QuiloUserAdvancedSearchUsers(QuiloUser* user, const ZelVector_QuiloUserSearchField* fieldSet,
                                     const ZelVector_ZelString* fieldValues, const char* searchToken, uint32_t index,
                                     uint32_t pageSize, QuiloUserOnUserSearchResults onUserSearchResults)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserAdvancedSearchUsers %p", (void*)Impl_(user));
    if (fieldSet == NULL || fieldValues == NULL || fieldSet->begin == fieldSet->end ||
        fieldSet->end - fieldSet->begin != fieldValues->end - fieldValues->begin)
        return ZEL_FALSE;
    return SendUserSearch_(user, searchToken, index, pageSize, onUserSearchResults, [&](const char* formField) {
        const ZelString* value = ValueFor_(formField, fieldSet, fieldValues);
        return value != NULL ? ZelStringCStr(value) : static_cast<const char*>(NULL);
    });
}

/* ---- room searches ---- */

ZelBool QuiloUserSearchRooms(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                             QuiloUserOnRoomSearchResults onRoomSearchResults)
{
    return SearchRoomsByText_(user, "QuiloUserSearchRooms", searchText, NULL, index, pageSize, onRoomSearchResults);
}

ZelBool QuiloUserSearchConversationRooms(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                         QuiloUserOnRoomSearchResults onRoomSearchResults)
{
    return SearchRoomsByText_(user, "QuiloUserSearchConversationRooms", searchText, "CONVERSATION", index, pageSize,
                              onRoomSearchResults);
}

ZelBool QuiloUserSearchTopicRooms(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                  QuiloUserOnRoomSearchResults onRoomSearchResults)
{
    return SearchRoomsByText_(user, "QuiloUserSearchTopicRooms", searchText, "TOPIC", index, pageSize,
                              onRoomSearchResults);
}

static ZelBool SearchRoomsWithField_(QuiloUser* user, const char* logName, QuiloRoomSearchField field,
                                     const char* searchText, uint32_t index, uint32_t pageSize,
                                     QuiloUserOnRoomSearchResults callback)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "%s %p", logName, (void*)impl);
    if (impl == NULL)
        return ZEL_FALSE;
    if (searchText == NULL)
    {
        impl->onRoomSearchResults = callback;
        return ZEL_FALSE;
    }
    ZelVector_QuiloRoomSearchField fields;
    ZelVector_QuiloRoomSearchFieldRelation relations;
    ZelVector_ZelString values;
    ZelString value;
    ZelVector_QuiloRoomSearchFieldConstructN(&fields, 1, &field, impl->allocator);
    ZelVector_QuiloRoomSearchFieldRelationConstructN(&relations, 0, NULL, impl->allocator);
    ZelStringConstructCStr(&value, searchText, impl->allocator);
    ZelVectorConstructN(QuiloStringVector(&values), 1, &value, impl->allocator);
    ZelBool sent = QuiloUserAdvancedSearchRooms(user, &fields, &relations, &values, searchText, index, pageSize,
                                                callback);
    ZelVectorDestruct(QuiloStringVector(&values));
    ZelStringDestruct(&value);
    ZelVector_QuiloRoomSearchFieldRelationDestruct(&relations);
    ZelVector_QuiloRoomSearchFieldDestruct(&fields);
    return sent;
}

ZelBool QuiloUserSearchRoomsWithName(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                     QuiloUserOnRoomSearchResults onRoomSearchResults)
{
    return SearchRoomsWithField_(user, "QuiloUserSearchRoomsWithName", QUILO_ROOMSEARCHFIELD_Name, searchText, index,
                                 pageSize, onRoomSearchResults);
}

ZelBool QuiloUserSearchRoomsWithSubject(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                        QuiloUserOnRoomSearchResults onRoomSearchResults)
{
    return SearchRoomsWithField_(user, "QuiloUserSearchRoomsWithSubject", QUILO_ROOMSEARCHFIELD_Subject, searchText,
                                 index, pageSize, onRoomSearchResults);
}

ZelBool QuiloUserSearchRoomsWithOwner(QuiloUser* user, const char* searchText, uint32_t index, uint32_t pageSize,
                                      QuiloUserOnRoomSearchResults onRoomSearchResults)
{
    return SearchRoomsWithField_(user, "QuiloUserSearchRoomsWithOwner", QUILO_ROOMSEARCHFIELD_Owner, searchText, index,
                                 pageSize, onRoomSearchResults);
}

ZelBool QuiloUserAdvancedSearchRooms(QuiloUser* user, const ZelVector_QuiloRoomSearchField* fieldSet,
                                     const ZelVector_QuiloRoomSearchFieldRelation* fieldRelations,
                                     const ZelVector_ZelString* fieldValues, const char* searchToken, uint32_t index,
                                     uint32_t pageSize, QuiloUserOnRoomSearchResults onRoomSearchResults)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloUserAdvancedSearchRooms %p", (void*)impl);
    if (impl == NULL)
        return ZEL_FALSE;
    impl->onRoomSearchResults = onRoomSearchResults;
    if (fieldSet == NULL || fieldValues == NULL)
        return ZEL_FALSE;
    ZelAllocator* a = impl->allocator;
    const size_t count = static_cast<size_t>(fieldSet->end - fieldSet->begin);
    const size_t valueCount = static_cast<size_t>(fieldValues->end - fieldValues->begin);
    const size_t relationCount =
        fieldRelations != NULL ? static_cast<size_t>(fieldRelations->end - fieldRelations->begin) : 0;
    auto relationAt = [&](size_t k) {
        return k < relationCount ? fieldRelations->begin[k] : QUILO_ROOMSEARCHFIELDRELATION_OR;
    };
    /* Alternatives and AND groups, each a node; conditions without a value are skipped. */
    std::vector<Node_> alternatives, groups;
    bool ok = true;
    size_t conditions = 0;
    for (size_t k = 0; ok && k < count;)
    {
        if (relationAt(k) == QUILO_ROOMSEARCHFIELDRELATION_AND)
        {
            size_t last = k;
            while (last < count && relationAt(last) == QUILO_ROOMSEARCHFIELDRELATION_AND)
                ++last;
            if (last >= count)
                last = count - 1;
            std::vector<Node_> run;
            for (size_t j = k; ok && j <= last; ++j)
                if (j < valueCount)
                {
                    run.push_back(Node_{'f', {}});
                    ok = RoomCondition_(&run.back().handle, fieldSet->begin[j], &fieldValues->begin[j], a);
                }
            if (ok && run.size() >= 2)
            {
                ZelVector<ZelSharedPtr> choices;
                ZelVectorConstructDefault(&choices, a);
                for (Node_& n : run)
                {
                    ZelSharedPtr choice;
                    ok = ok && Wrap_(&choice, ZelSearchAndChoiceAllocateField(&n.handle, a),
                                     ZelSharedPtr_ZelSearchAndChoiceConstruct, ZelSearchAndChoiceDelete, a) &&
                         ZelVectorPushBack(&choices, &choice);
                    ZelSharedPtrDestruct(&choice);
                }
                groups.push_back(Node_{'a', {}});
                ok = ok && Wrap_(&groups.back().handle, ZelSearchAndAllocateChoices(&choices, a),
                                 ZelSharedPtr_ZelSearchAndConstruct, ZelSearchAndDelete, a);
                ZelVectorDestruct(&choices);
                conditions += run.size();
            }
            else if (ok && run.size() == 1)
            {
                alternatives.push_back(run.back());
                ZelSharedPtrConstructDefault(&run.back().handle);
                ++conditions;
            }
            for (Node_& n : run)
                ZelSharedPtrDestruct(&n.handle);
            k = last + 1;
            continue;
        }
        if (k < valueCount)
        {
            alternatives.push_back(Node_{'f', {}});
            ok = RoomCondition_(&alternatives.back().handle, fieldSet->begin[k], &fieldValues->begin[k], a);
            ++conditions;
        }
        ++k;
    }
    Node_ root{'o', {}};
    bool rootBuilt = false;
    if (ok && conditions > 0)
    {
        if (groups.size() >= 2 || !alternatives.empty())
        {
            if (groups.empty() && alternatives.size() == 1)
            {
                root = alternatives[0];
                ZelSharedPtrConstructCopy(&root.handle, &alternatives[0].handle);
                rootBuilt = true;
            }
            else
            {
                ZelVector<ZelSharedPtr> choices;
                ZelVectorConstructDefault(&choices, a);
                for (std::vector<Node_>* list : {&alternatives, &groups})
                    for (Node_& n : *list)
                    {
                        ZelSharedPtr choice;
                        ok = ok &&
                             Wrap_(&choice,
                                   n.kind == 'f' ? ZelSearchOrChoiceAllocateField(&n.handle, a)
                                                 : ZelSearchOrChoiceAllocateAnd(&n.handle, a),
                                   ZelSharedPtr_ZelSearchOrChoiceConstruct, ZelSearchOrChoiceDelete, a) &&
                             ZelVectorPushBack(&choices, &choice);
                        ZelSharedPtrDestruct(&choice);
                    }
                ok = ok && Wrap_(&root.handle, ZelSearchOrAllocateChoices(&choices, a),
                                 ZelSharedPtr_ZelSearchOrConstruct, ZelSearchOrDelete, a);
                ZelVectorDestruct(&choices);
                root.kind = 'o';
                rootBuilt = ok;
            }
        }
        else
        {
            root.kind = 'a';
            ZelSharedPtrConstructCopy(&root.handle, &groups[0].handle);
            rootBuilt = true;
        }
    }
    for (std::vector<Node_>* list : {&alternatives, &groups})
        for (Node_& n : *list)
            ZelSharedPtrDestruct(&n.handle);
    if (!rootBuilt)
    {
        if (ok && conditions == 0)
            QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloUserAdvancedSearchRooms %p no condition", (void*)impl);
        return ZEL_FALSE;
    }
    return SendRoomSearch_(impl, &root, searchToken, index, pageSize, QuiloUserSearchRoomsQueryCallback);
}

static ZelBool RoomsOfUser_(QuiloUser* user, const char* logName, const char* field, uint32_t index,
                            uint32_t pageSize, ZelSearchRequestCallback callback)
{
    QuiloUserImpl* impl = Impl_(user);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "%s %p", logName, (void*)impl);
    if (impl == NULL)
        return ZEL_FALSE;
    ZelString id;
    {
        ZelMutexHold hold(&impl->serviceLock);
        if (ZelStringConstructCopy(&id, &impl->id) == NULL)
            return ZEL_FALSE;
    }
    Node_ root{'f', {}};
    bool ok = Condition_(&root.handle, field, ZelStringCStr(&id), false, impl->allocator);
    ZelStringDestruct(&id);
    if (!ok)
        return ZEL_FALSE;
    return SendRoomSearch_(impl, &root, "", index, pageSize, callback);
}

ZelBool QuiloUserGetRecentRooms(QuiloUser* user, uint32_t index, uint32_t pageSize,
                                QuiloUserOnRecentRoomResults onRecentRoomResults)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    impl->onRecentRoomResults = onRecentRoomResults;
    return RoomsOfUser_(user, "QuiloUserGetRecentRooms", "joined", index, pageSize, QuiloUserRecentRoomsQueryCallback);
}

ZelBool QuiloUserGetFavoriteRooms(QuiloUser* user, uint32_t index, uint32_t pageSize,
                                  QuiloUserOnFavoriteRoomResults onFavoriteRoomResults)
{
    QuiloUserImpl* impl = Impl_(user);
    if (impl == NULL)
        return ZEL_FALSE;
    impl->onFavoriteRoomResults = onFavoriteRoomResults;
    return RoomsOfUser_(user, "QuiloUserGetFavoriteRooms", "favorite", index, pageSize,
                        QuiloUserFavoriteRoomsQueryCallback);
}

/* ---- the conversation search of room creation ---- */

static void ConversationQueryCallback_(const ZelSearchRequest* request, const ZelSearchResult* result, void* data)
{
    SearchContext_* context = static_cast<SearchContext_*>(data);
    QuiloUserRoomConstructQueryCallback(request, result, context->provisional);
    FreeContext_(context);
}

ZelBool QuiloUserHasRoomSearchService_(QuiloUserImpl* impl)
{
    ZelSearchService service;
    if (!FirstService_(impl, ZEL_SEARCH_TYPE_ROOM, &service))
        return ZEL_FALSE;
    ZelSearchServiceDestruct(&service);
    return ZEL_TRUE;
}

ZelBool QuiloUserSendConversationQuery_(QuiloUserImpl* impl, const ZelVector<ZelString>* members,
                                        QuiloUserProvisionalRoomInfo* info)
{
    ZelAllocator* a = impl->allocator;
    size_t count = ZelVectorSize(members) + 3;
    Node_* nodes = static_cast<Node_*>(ZelAllocatorAllocate(a, count * sizeof(Node_)));
    const Node_** parts = static_cast<const Node_**>(ZelAllocatorAllocate(a, count * sizeof(Node_*)));
    bool ok = nodes != NULL && parts != NULL;
    size_t built = 0;
    char memberCount[24];
    snprintf(memberCount, sizeof memberCount, "%lld", static_cast<long long>(ZelVectorSize(members)));
    for (size_t i = 0; ok && i < count; ++i, ++built)
    {
        size_t m = ZelVectorSize(members);
        const char* name = i < m ? "owner" : i == m ? "type" : i == m + 1 ? "is_public" : "numMembers";
        const char* value = i < m ? ZelStringCStr(&members->begin[i]) : i == m ? "CONVERSATION" : i == m + 1 ? "0"
                                                                                                           : memberCount;
        new (&nodes[i]) Node_{'f', {}};
        parts[i] = &nodes[i];
        ok = Condition_(&nodes[i].handle, name, value, true, a);
    }
    Node_ root{'a', {}};
    ok = ok && Group_(&root.handle, 'a', parts, parts + count, a);
    for (size_t i = 0; i < built; ++i)
        ZelSharedPtrDestruct(&nodes[i].handle);
    ZelAllocatorDeallocate(a, nodes, count * sizeof(Node_));
    ZelAllocatorDeallocate(a, parts, count * sizeof(Node_*));
    if (!ok)
    {
        ZelSharedPtrDestruct(&root.handle);
        return ZEL_FALSE;
    }
    return SendRoomSearch_(impl, &root, "", 0, 10, ConversationQueryCallback_, kConversationFields_,
                           ZEL_ARRAY_SIZE(kConversationFields_), info);
}

void QuiloUserEachConversationRecord_(const ZelSearchResult* result, QuiloUserConversationRecordVisit_ visit,
                                      void* context)
{
    for (const ZelSharedPtr* record = result->records.begin; record != result->records.end; ++record)
    {
        const ZelString *id = NULL, *isPublic = NULL, *created = NULL;
        EachField_(record, [&](const char* name, const ZelSharedPtr* field) {
            if (strcmp(name, "id") == 0)
                id = FirstText_(field);
            else if (strcmp(name, "public") == 0)
                isPublic = FirstText_(field);
            else if (strcmp(name, "creation_time") == 0)
                created = FirstText_(field);
        });
        visit(id, isPublic, created != NULL ? DateTime_(created) : INT64_MAX, context);
    }
}
