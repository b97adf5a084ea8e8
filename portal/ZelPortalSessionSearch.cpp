#include "portal/ZelPortalSessionSearch.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

#define ZEL_PORTAL_OWN_ROOMS_LIMIT 1000000
#define ZEL_PORTAL_LECTURE_MODE_LIMIT 20

static ZelBool Filter_(ZelSharedPtr* filter, const char* query, int32_t entityType, int32_t start,
                       int32_t limit, ZelAllocator* allocator)
{
    if (ZelPortalUserProtocolFilterConstruct(filter, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = (query == NULL || ZelPortalUserProtocolFilterSetQueryCStr(filter, query) != NULL) &&
                 ZelPortalUserProtocolFilterSetStart(filter, start) != NULL &&
                 ZelPortalUserProtocolFilterSetLimit(filter, limit) != NULL &&
                 (entityType < 0 || entityType > 2 ||
                  ZelPortalUserProtocolFilterSetEntityType(filter, (uint32_t)entityType) != NULL);
    if (!ok)
        ZelSharedPtrDestruct(filter);
    return ok;
}

static ZelBool Body_(ZelHttpRequest* request, ZelSharedPtr* value,
                     ZelSharedPtr* (*set)(ZelSharedPtr*, const ZelSharedPtr*))
{
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    ZelSharedPtr holder;
    ZelBool ok = ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(&holder, allocator) != NULL;
    if (ok)
    {
        ok = set(&holder, value) != NULL && GenerateAndSetHttpRequestBody(request, &holder, allocator);
        ZelSharedPtrDestruct(&holder);
    }
    ZelSharedPtrDestruct(value);
    return ok;
}

ZelBool GenerateSearchRequestHC(ZelHttpRequest* request, const char* query, int32_t entityType, int32_t start,
                                int32_t limit)
{
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    ZelSharedPtr filter, value;
    if (!Filter_(&filter, query, entityType, start, limit, allocator))
        return ZEL_FALSE;
    ZelBool built = ZelPortalUserProtocolSearchRequestConstruct(&value, &filter, allocator) != NULL;
    ZelSharedPtrDestruct(&filter);
    return built && Body_(request, &value, ZelPortalSoapBodyTypeContentSetSearchRequest);
}

ZelBool GenerateSearchMyContactsRequestHC(ZelHttpRequest* request, const char* query, int32_t entityType,
                                          int32_t start, int32_t limit)
{
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    ZelSharedPtr filter, value;
    if (!Filter_(&filter, query, entityType, start, limit, allocator))
        return ZEL_FALSE;
    ZelBool built = ZelPortalUserProtocolSearchMyContactsRequestConstruct(&value, allocator) != NULL;
    if (built && ZelPortalUserProtocolSearchMyContactsRequestSetFilter(&value, &filter) == NULL)
    {
        ZelSharedPtrDestruct(&value);
        built = ZEL_FALSE;
    }
    ZelSharedPtrDestruct(&filter);
    return built && Body_(request, &value, ZelPortalSoapBodyTypeContentSetSearchMyContactsRequest);
}

ZelBool GenerateGetOwnRoomsRequestHC(ZelHttpRequest* request)
{
    return GenerateSearchRequestHC(request, NULL, 1, 0, ZEL_PORTAL_OWN_ROOMS_LIMIT);
}

static ZelBool AppendEntities_(const ZelVector<ZelSharedPtr>* values, ZelVector_ZelPortalEntity* entities,
                               ZelAllocator* allocator)
{
    for (const ZelSharedPtr* v = values->begin; v != values->end; ++v)
    {
        ZelPortalEntity entity;
        /* An entity that cannot be converted is skipped. */
        if (ZelPortalEntityConstructFromUserProtocolEntity(&entity, v, allocator) == NULL)
            continue;
        ZelBool ok = ZelVectorPushBack(entities, &entity);
        ZelPortalEntityDestruct(&entity);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Search and contacts answers share their shape. */
template <typename Answer>
static ZelBool ParseEntities_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                              const ZelSharedPtr* (*get)(const ZelSharedPtr*), const char* failure,
                              const char* countFormat, ZelVector_ZelPortalEntity* entities, uint32_t* total)
{
    ZelSharedPtr* envelope = ParseResponse_(text, length, session->allocator);
    if (envelope == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ParseResponse() returned error!");
        return ZEL_FALSE;
    }
    const Answer* answer = static_cast<const Answer*>(ZelPortalSoapResponseContent_(envelope, get));
    ZelBool ok = answer != NULL;
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s", failure);
    else
    {
        if (total != NULL)
            *total = answer->total < 0 ? 0u : (uint32_t)answer->total;
        ok = (answer->presence & 1u) == 0 || AppendEntities_(&answer->Entity, entities, session->allocator);
        if (ok && countFormat != NULL)
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), countFormat, (int)ZelVectorSize(&answer->Entity));
    }
    ZelPortalSoapEnvelopeDestroy(envelope);
    return ok;
}

ZelBool ParseSearchResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                             ZelVector_ZelPortalEntity* entities, uint32_t* total)
{
    return ParseEntities_<ZelPortalUserProtocolSearchResponseContentBody>(
        session, text, length, ZelPortalSoapBodyTypeGetSearchResponseConst,
        "ZelPortalSoapBodyTypeGetSearchResponse() returned error!", "# of users in search result = %d",
        entities, total);
}

ZelBool ParseSearchMyContactsResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                       ZelVector_ZelPortalEntity* entities, uint32_t* total)
{
    return ParseEntities_<ZelPortalUserProtocolSearchMyContactsResponseContentBody>(
        session, text, length, ZelPortalSoapBodyTypeGetSearchMyContactsResponseConst,
        "ZelPortalSoapBodyTypeGetSearchResponse() returned error!", NULL, entities, total);
}

/* The common shape of a directory exchange: build, headers, send, parse or map the fault. */
template <typename Build, typename Parse>
static int32_t Run_(ZelPortalSessionRecord* session, const char* function, const char* action, Build build,
                    const char* buildText, const char* statusText, const char* parseText, Parse parse)
{
    ZelHttpRequest request;
    ZelHttpResponse response;
    if (!ZelPortalSessionStartExchange_(session, &request, &response, function))
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    int32_t result;
    if (!build(&request))
    {
        ZEL_PORTAL_ERROR_IN_(function, "%s", buildText);
        result = ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    }
    else if (!ZelPortalHttpRequestSetHeaders_(&request, session, action, "QuiloDesktop", ZEL_TRUE))
    {
        ZEL_PORTAL_ERROR_IN_(function, "ZelPortalHttpRequestSetHeaders_() returned error!");
        result = ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    }
    else if ((result = ZelPortalHttpClientSendRequestSync(session, &request, &response)) != 200)
        ZEL_PORTAL_ERROR_IN_(function, "ZelPortalHttpClientSendRequestSync() returned error!");
    else
    {
        uint32_t status = ZelHttpResponseGetStatusCode(&response);
        uint32_t length = ZelHttpResponseGetBodySize(&response);
        const char* text = reinterpret_cast<const char*>(ZelHttpResponseGetBody(&response));
        if (status == 200)
        {
            if (!parse(text, length))
            {
                ZEL_PORTAL_ERROR_IN_(function, "%s", parseText);
                result = ZEL_PORTALSESSION_RESULT_LOGIN_FAILED;
            }
        }
        else
        {
            ZEL_PORTAL_ERROR_IN_(function, statusText, status);
            result = ZelPortalSessionStatusResult_(&response, status, session->allocator);
        }
    }
    ZelHttpResponseDestruct(&response);
    ZelHttpRequestDestruct(&request);
    return result;
}

int32_t ZelPortalSessionDoSearch_(ZelPortalSessionRecord* session, const char* query, int32_t entityType,
                                  int32_t start, int32_t limit, ZelVector_ZelPortalEntity* entities,
                                  uint32_t* total)
{
    return Run_(
        session, __func__, "search",
        [&](ZelHttpRequest* r) { return GenerateSearchRequestHC(r, query, entityType, start, limit); },
        "GenerateSearchRequestHC() returned error!", "Search failed, result code %u",
        "ParseSearchResponse_() returned error!",
        [&](const char* text, uint32_t length)
        { return ParseSearchResponse_(session, text, length, entities, total); });
}

int32_t ZelPortalSessionDoSearchMyContacts_(ZelPortalSessionRecord* session, const char* query,
                                            int32_t entityType, int32_t start, int32_t limit,
                                            ZelVector_ZelPortalEntity* entities, uint32_t* total)
{
    if (session->mode != ZEL_PORTALSESSION_MODE_PortalUser)
        return 1;
    return Run_(
        session, __func__, "searchMyContacts",
        [&](ZelHttpRequest* r)
        { return GenerateSearchMyContactsRequestHC(r, query, entityType, start, limit); },
        "GenerateSearchRequestHC() returned error!", "searchMyContacts failed, result code %u",
        "ParseLogInResponse() returned error!",
        [&](const char* text, uint32_t length)
        { return ParseSearchMyContactsResponse_(session, text, length, entities, total); });
}

void PruneOwnedRooms(ZelVector_ZelPortalEntity* entities)
{
    size_t before = ZelVectorSize(entities);
    for (size_t i = 0; i < ZelVectorSize(entities);)
        if (!entities->begin[i].canControl)
            ZelVectorErase(entities, entities->begin + i);
        else
            ++i;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Number of rooms before pruning = %lu, # pruned = %lu",
            (unsigned long)before, (unsigned long)(before - ZelVectorSize(entities)));
}

int32_t ZelPortalSessionDoGetOwnRooms_(ZelPortalSessionRecord* session, ZelVector_ZelPortalEntity* entities,
                                       uint32_t* total)
{
    int32_t result = Run_(
        session, __func__, "getOwnRoom", [&](ZelHttpRequest* r) { return GenerateGetOwnRoomsRequestHC(r); },
        "GenerateSearchRequestHC() returned error!", "Get Own Room failed, result code %u",
        "ParseLogInResponse() returned error!",
        [&](const char* text, uint32_t length)
        { return ParseSearchResponse_(session, text, length, entities, total); });
    PruneOwnedRooms(entities);
    return result;
}

ZelBool GenerateSearchRoomsByIdRequestHC(ZelHttpRequest* request, const char* entityId)
{
    ZelSharedPtr value;
    if (ZelPortalUserProtocolSearchByEntityIDRequestConstructCStr(
            &value, entityId, ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    return Body_(request, &value, ZelPortalSoapBodyTypeContentSetSearchByEntityIDRequest);
}

ZelBool GenerateGetEntityByEntityIdRequest(ZelHttpRequest* request, const ZelString* entityId)
{
    ZelVector<ZelString> ids;
    if (ZelVectorConstructRange(&ids, entityId, entityId + 1, ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    ZelSharedPtr value;
    ZelBool built = ZelPortalUserProtocolGetEntityByEntityIDRequestConstruct(
                        &value, &ids, ZelHttpRequestGetAllocator(request)) != NULL;
    ZelVectorDestruct(&ids);
    return built && Body_(request, &value, ZelPortalSoapBodyTypeContentSetGetEntityByEntityIDRequest);
}

ZelBool GenerateMakeCallRequestHC(ZelHttpRequest* request, const char* entityId)
{
    ZelSharedPtr value;
    if (ZelPortalUserProtocolDirectCallRequestConstruct(&value, entityId,
                                                        ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    return Body_(request, &value, ZelPortalSoapBodyTypeContentSetDirectCallRequest);
}

ZelBool GenerateGetParticipantsRequest(ZelHttpRequest* request, const char* conferenceId)
{
    ZelSharedPtr value;
    if (ZelPortalUserProtocolGetParticipantsRequestConstructCStr(&value, conferenceId,
                                                                 ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    return Body_(request, &value, ZelPortalSoapBodyTypeContentSetGetParticipantsRequest);
}

ZelBool ParseSearchByEntityIdResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                       ZelVector_ZelPortalEntity* entities)
{
    return ParseEntities_<ZelPortalUserProtocolSearchByEntityIDResponseContentBody>(
        session, text, length, ZelPortalSoapBodyTypeGetSearchByEntityIDResponseConst,
        "ZelPortalSoapBodyTypeGetSearchByEntityIdResponse() returned error!",
        "# of rooms in search result = %d", entities, NULL);
}

ZelBool ParseGetEntityByEntityIdResponse(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                         ZelVector_ZelPortalEntity* entities, uint32_t* total)
{
    return ParseEntities_<ZelPortalUserProtocolGetEntityByEntityIDResponseContentBody>(
        session, text, length, ZelPortalSoapBodyTypeGetGetEntityByEntityIDResponseConst,
        "ZelPortalSoapBodyTypeGetEntityByEntityIDResponseConst() returned error!",
        "# of users in search result = %d", entities, total);
}

ZelBool ParseGetParticipantsResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                      ZelVector_ZelPortalEntity* entities)
{
    ZelSharedPtr* envelope = ParseResponse_(text, length, session->allocator);
    if (envelope == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ParseResponse() returned error!");
        return ZEL_FALSE;
    }
    const auto* answer = static_cast<const ZelPortalUserProtocolGetParticipantsResponseContentBody*>(
        ZelPortalSoapResponseContent_(envelope, ZelPortalSoapBodyTypeGetGetParticipantsResponseConst));
    ZelBool ok = answer != NULL;
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalSoapBodyTypeGetSearchResponse() returned error!");
    else if ((answer->presence & (1u << 4)) != 0)
        /* Unlike the searches, a participant that cannot be converted fails the whole list. */
        for (const ZelSharedPtr* v = answer->Entity.begin; ok && v != answer->Entity.end; ++v)
        {
            ZelPortalEntity entity;
            ok = ZelPortalEntityConstructFromUserProtocolEntity(&entity, v, session->allocator) != NULL;
            if (ok)
            {
                ok = ZelVectorPushBack(entities, &entity);
                ZelPortalEntityDestruct(&entity);
            }
        }
    ZelPortalSoapEnvelopeDestroy(envelope);
    return ok;
}

int32_t ZelPortalSessionDoGetEntity_(ZelPortalSessionRecord* session, ZelPortalEntity* entity)
{
    ZelVector_ZelPortalEntity found;
    if (ZelVectorConstructDefault(&found, session->allocator) == NULL)
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    uint32_t total = 0;
    int32_t result = Run_(
        session, __func__, "getEntityByEntityId",
        [&](ZelHttpRequest* r) { return GenerateGetEntityByEntityIdRequest(r, &entity->entityID); },
        "GenerateGetEntityByEntityIdRequest() returned error!", "GetEntityByEntityId failed, result code %u",
        "ParseGetEntityByEntityIdResponse returned error!",
        [&](const char* text, uint32_t length)
        { return ParseGetEntityByEntityIdResponse(session, text, length, &found, &total); });
    if (result == 200)
    {
        if (total == 1 && ZelVectorSize(&found) > 0)
        {
            if (ZelPortalEntityAssign(entity, found.begin) == NULL)
                result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
        }
        else
            result = ZEL_PORTALSESSION_RESULT_NOT_FOUND;
    }
    ZelVectorDestruct(&found);
    return result;
}

ZelBool ZelPortalSessionDoGetRooms_(ZelPortalSessionRecord* session, const ZelPortalEntity* entity,
                                    ZelVector_ZelPortalEntity* rooms)
{
    if (session->omitManagerIdentity)
    {
        /* Without a manager identity the portal has no room list: the entity itself is the room. */
        ZelPortalEntity copy;
        if (ZelPortalEntityConstructCopy(&copy, entity) == NULL)
            return ZEL_FALSE;
        ZelBool ok = ZelPortalSessionDoGetEntity_(session, &copy) == 200;
        if (ok)
        {
            copy.type = ZEL_PORTALENTITY_TYPE_Room;
            ok = ZelVectorPushBack(rooms, &copy);
        }
        ZelPortalEntityDestruct(&copy);
        return ok;
    }
    return Run_(
               session, __func__, "searchByEntityID",
               [&](ZelHttpRequest* r)
               { return GenerateSearchRoomsByIdRequestHC(r, ZelStringCStr(&entity->entityID)); },
               "GenerateSearchRoomsByIdRequestHC() returned error!",
               "searchByEntityID failed, result code %u", "ParseLogInResponse() returned error!",
               [&](const char* text, uint32_t length)
               { return ParseSearchByEntityIdResponse_(session, text, length, rooms); }) == 200;
}

int32_t ZelPortalSessionDoMakeCall_(ZelPortalSessionRecord* session, const char* entityId)
{
    return Run_(
        session, __func__, "directCall",
        [&](ZelHttpRequest* r) { return GenerateMakeCallRequestHC(r, entityId); },
        "GenerateMakeCallRequestHC() returned error!", "directCall failed, result code %u", "",
        [](const char*, uint32_t) { return ZEL_TRUE; });
}

int32_t ZelPortalSessionDoGetRoomParticipants_(ZelPortalSessionRecord* session, const char* conferenceId,
                                               ZelVector_ZelPortalEntity* entities)
{
    return Run_(
        session, __func__, "getParticipants",
        [&](ZelHttpRequest* r) { return GenerateGetParticipantsRequest(r, conferenceId); },
        "GenerateGetParticipantsRequest() returned error!", "GetStatusCode() returned HTTP code %i !",
        "ParseGetParticipantsResponse_() returned error!",
        [&](const char* text, uint32_t length)
        { return ParseGetParticipantsResponse_(session, text, length, entities); });
}

ZelBool GetMyEntityHC(ZelHttpRequest* request)
{
    ZelSharedPtr value;
    if (ZelPortalUserProtocolMyAccountRequestConstruct(&value, ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    return Body_(request, &value, ZelPortalSoapBodyTypeContentSetMyAccountRequest);
}

ZelBool GenerateGetLectureModeParticipantsRequest(ZelHttpRequest* request, const char* conferenceId,
                                                  const char* query, int32_t start)
{
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    ZelSharedPtr filter, content, value;
    if (!Filter_(&filter, query, -1, start, ZEL_PORTAL_LECTURE_MODE_LIMIT, allocator))
        return ZEL_FALSE;
    /* The filter is a member of the request's content, which is built first. */
    ZelBool built = ZelPortalUserProtocolGetLectureModeParticipantsRequestContentConstructCStr(
                        &content, conferenceId, allocator) != NULL;
    if (built)
    {
        built = ZelPortalUserProtocolGetLectureModeParticipantsRequestContentSetFilter(&content, &filter) !=
                    NULL &&
                ZelSharedPtr_ZelPortalUserProtocolGetLectureModeParticipantsRequestConstructDefault(
                    &value, allocator) != NULL;
        if (built &&
            ZelPortalUserProtocolGetLectureModeParticipantsRequestSetContent(&value, &content) == NULL)
        {
            ZelSharedPtrDestruct(&value);
            built = ZEL_FALSE;
        }
        ZelSharedPtrDestruct(&content);
    }
    ZelSharedPtrDestruct(&filter);
    return built && Body_(request, &value, ZelPortalSoapBodyTypeContentSetGetLectureModeParticipantsRequest);
}

ZelBool ParseGetMyEntityResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length,
                                  ZelPortalEntity* entity)
{
    ZelSharedPtr* envelope = ParseResponse_(text, length, session->allocator);
    if (envelope == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ParseResponse() returned error!");
        return ZEL_FALSE;
    }
    const auto* answer = static_cast<const ZelPortalUserProtocolMyAccountResponseContentBody*>(
        ZelPortalSoapResponseContent_(envelope, ZelPortalSoapBodyTypeGetMyAccountResponseConst));
    ZelBool ok = answer != NULL;
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "ZelPortalSoapBodyTypeGetMyAccountResponse() returned error!");
    else
    {
        ZelPortalEntity found;
        ok = ZelPortalEntityConstructFromUserProtocolEntity(&found, &answer->Entity, session->allocator) !=
             NULL;
        if (ok)
        {
            ok = ZelPortalEntityAssign(entity, &found) != NULL;
            ZelPortalEntityDestruct(&found);
        }
    }
    ZelPortalSoapEnvelopeDestroy(envelope);
    return ok;
}

ZelBool ParseGetLectureModeParticipantsResponse_(ZelPortalSessionRecord* session, const char* text,
                                                 uint32_t length, ZelVector_ZelPortalEntity* entities,
                                                 uint32_t* total)
{
    ZelSharedPtr* envelope = ParseResponse_(text, length, session->allocator);
    if (envelope == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ParseResponse() returned error!");
        return ZEL_FALSE;
    }
    const auto* answer =
        static_cast<const ZelPortalUserProtocolGetLectureModeParticipantsResponseContentBody*>(
            ZelPortalSoapResponseContent_(envelope,
                                          ZelPortalSoapBodyTypeGetGetLectureModeParticipantsResponseConst));
    ZelBool ok = answer != NULL;
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "ZelPortalSoapBodyTypeGetLectureModePargetticipantsResponseConst() returned error!");
    else
    {
        *total = answer->total < 0 ? 0u : (uint32_t)answer->total;
        if ((answer->presence & (1u << 5)) != 0)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "# of users in getLectureModeParticipants result = %d",
                    (int)ZelVectorSize(&answer->LectureModeParticipant));
            for (const ZelSharedPtr* v = answer->LectureModeParticipant.begin;
                 ok && v != answer->LectureModeParticipant.end; ++v)
            {
                ZelPortalEntity entity;
                if (ZelPortalEntityConstructFromLectureModeParticipant(&entity, v, session->allocator) ==
                    NULL)
                    continue;
                ok = ZelVectorPushBack(entities, &entity);
                ZelPortalEntityDestruct(&entity);
            }
        }
    }
    ZelPortalSoapEnvelopeDestroy(envelope);
    return ok;
}

ZelBool ZelPortalSessionDoGetMyEntity_(ZelPortalSessionRecord* session, ZelPortalEntity* entity)
{
    /* The caller chose the entity's type; the account answer does not override it. */
    int32_t type = entity->type;
    if (Run_(
            session, __func__, "myAccount", [](ZelHttpRequest* r) { return GetMyEntityHC(r); },
            "GetMyEntityHC() returned error!", "Login failed, result code %u",
            "ParseGetMyEntityResponse_() returned error!",
            [&](const char* text, uint32_t length)
            { return ParseGetMyEntityResponse_(session, text, length, entity); }) != 200)
        return ZEL_FALSE;
    /* The session keeps the account as the portal gave it, its type included. */
    ZelPortalEntity* own =
        static_cast<ZelPortalEntity*>(ZelAllocatorAllocate(session->allocator, sizeof(ZelPortalEntity)));
    ZelBool copied = own != NULL && ZelPortalEntityConstructCopy(own, entity) != NULL;
    entity->type = type;
    if (!copied)
    {
        if (own != NULL)
            ZelAllocatorDeallocate(session->allocator, own, sizeof(ZelPortalEntity));
        return ZEL_FALSE;
    }
    ZelMutexLock(&session->lock);
    ZelPortalEntity* old = session->ownEntity;
    session->ownEntity = own;
    ZelMutexUnlock(&session->lock);
    if (old != NULL)
    {
        ZelPortalEntityDestruct(old);
        ZelAllocatorDeallocate(session->allocator, old, sizeof(ZelPortalEntity));
    }
    return ZEL_TRUE;
}

int32_t ZelPortalSessionDoGetLectureModeParticipants_(ZelPortalSessionRecord* session,
                                                      const char* conferenceId, const char* query,
                                                      uint32_t* total, int32_t start,
                                                      ZelVector_ZelPortalEntity* entities)
{
    return Run_(
        session, __func__, "getLectureModeParticipants",
        [&](ZelHttpRequest* r)
        { return GenerateGetLectureModeParticipantsRequest(r, conferenceId, query, start); },
        "GenerateGetLectureModeParticipantsRequest() returned error!",
        "GetLectureModeParticipants failed, result code %u", "ParseSearchResponse_() returned error!",
        [&](const char* text, uint32_t length)
        { return ParseGetLectureModeParticipantsResponse_(session, text, length, entities, total); });
}
