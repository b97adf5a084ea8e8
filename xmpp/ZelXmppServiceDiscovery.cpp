/* Service discovery of the XMPP service: the walk of the server's entities, what they are, the
   services listeners, and the answers to the disco requests of others. */

#include "xmpp/ZelXmppService.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelStringPair.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppData/ZelSchemaXmppData.h"
#include "schemas/XmppDiscoInfo/ZelSchemaXmppDiscoInfo.h"
#include "schemas/XmppDiscoItems/ZelSchemaXmppDiscoItems.h"
#include "schemas/XmppHello/ZelSchemaXmppHello.h"
#include "schemas/XmppUpdateDisco/ZelSchemaXmppUpdateDisco.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppJid.h"
#include "xmpp/ZelXmppRoomConfig.h"

#include <string.h>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

#define NS_BASE_ "https://quilo.example/ns/"
#define CMCP_NS_ "http://quilo.example/ns/ZelCmcp.xsd"
#define MUC_NS_ "http://jabber.org/protocol/muc"
#define MUC_UNIQUE_NS_ "http://jabber.org/protocol/muc#unique"
#define CHATSTATES_NS_ "http://jabber.org/protocol/chatstates"
#define JINGLE_AUDIO_ "urn:xmpp:jingle:apps:rtp:audio"
#define JINGLE_VIDEO_ "urn:xmpp:jingle:apps:rtp:video"

typedef struct IdentityBit_
{
    const char* category;
    const char* type;
    uint32_t bit;
} IdentityBit_;

static const IdentityBit_ kIdentityBits_[] = {
    {"conference", "text", ZEL_XMPP_IDENTITY_CONFERENCE_TEXT},
    {"conference", "multimedia", ZEL_XMPP_IDENTITY_MUC},
    {"directory", "user", ZEL_XMPP_IDENTITY_USER_DIRECTORY},
    {"directory", "chatroom", ZEL_XMPP_IDENTITY_ROOM_DIRECTORY},
    {"directory", "message", ZEL_XMPP_IDENTITY_MESSAGE_DIRECTORY},
    {"quilo", "muc", ZEL_XMPP_IDENTITY_MUC},
    {"quilo", "admin", ZEL_XMPP_IDENTITY_ADMIN},
    {"quilo", "svcs", ZEL_XMPP_IDENTITY_SVCS},
};

typedef struct FeatureBit_
{
    const char* name;
    uint32_t bit;
} FeatureBit_;

static const FeatureBit_ kFeatureBits_[] = {
    {NS_BASE_ "ZelXmppMucHistory.xsd", ZEL_XMPP_FEATURE_ROOM_HISTORY},
    {MUC_UNIQUE_NS_, ZEL_XMPP_FEATURE_UNIQUE_ROOM_NAMES},
    {"urn:xmpp:receipts", ZEL_XMPP_FEATURE_RECEIPTS},
    {NS_BASE_ "ZelXmppMessageCursor.xsd", ZEL_XMPP_FEATURE_MESSAGE_CURSOR},
};

/* ---- Counting ---- */

void ZelXmppServiceStartDiscovery_(ZelXmppService* s)
{
    ZelString domain;
    ZelStringConstructDefault(&domain, s->allocator);
    ZelMutexLock(&s->discoveryLock);
    s->pendingDiscovery = 0;
    s->discoveryDone = 0;
    s->walkRequests = 0;
    s->walkBounded = 0;
    ZelMutexUnlock(&s->discoveryLock);
    ZelMutexLock(&s->connection.stateLock);
    ZelBool ok = ZelStringAssign(&domain, &s->connection.domain) != NULL;
    ZelMutexUnlock(&s->connection.stateLock);
    if (ok)
        DiscoverInfo(s, &domain);
    ZelStringDestruct(&domain);
}

void ZelXmppServiceIncrementDiscoCount(ZelXmppService* s)
{
    ZelMutexLock(&s->discoveryLock);
    const ZelBool first = s->pendingDiscovery <= 0;
    ++s->pendingDiscovery;
    ZelMutexUnlock(&s->discoveryLock);
    if (first || !ZelTimerIsActive(&s->discoveryTimer))
        ZelTimerStart(&s->discoveryTimer, s->discoveryPeriod);
}

void DecrementDiscoCount(ZelXmppService* s)
{
    ZelMutexLock(&s->discoveryLock);
    if (s->pendingDiscovery <= 0)
    {
        ZelMutexUnlock(&s->discoveryLock);
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Discovery response received after timeout");
        return;
    }
    const ZelBool complete = --s->pendingDiscovery == 0;
    ZelBool notice = ZEL_FALSE;
    if (complete)
    {
        s->discoveryDone = 1;
        notice = !s->discoveryReported;
        s->discoveryReported = 1;
    }
    ZelMutexUnlock(&s->discoveryLock);
    if (!complete)
        return;
    ZelTimerStop(&s->discoveryTimer);
    if (notice)
        ZelXmppServiceNotifyServicesListeners_(s, NULL, ZEL_FALSE);
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "Discovery complete");
}

void ZelXmppServiceNotifyServicesListeners_(ZelXmppService* s, const ZelXmppDiscoveredService* added,
                                            ZelBool discovering)
{
    ZelVector<ZelXmppServicesListener> listeners;
    ZelMutexLock(&s->discoveryLock);
    ZelBool copied = ZelVectorConstructCopy(&listeners, &s->servicesListeners) != NULL;
    ZelMutexUnlock(&s->discoveryLock);
    if (!copied)
        return;
    ZelVector<ZelXmppDiscoveredService> one;
    ZelVectorConstructDefault(&one, s->allocator);
    if (added == NULL || ZelVectorPushBack(&one, added))
        for (size_t i = 0; i < ZelVectorSize(&listeners); ++i)
            if (listeners.begin[i].callback != NULL)
                listeners.begin[i].callback(&s->userInterface, added != NULL ? &one : NULL, NULL, discovering,
                                            listeners.begin[i].userData);
    ZelVectorDestruct(&one);
    ZelVectorDestruct(&listeners);
}

void ZelXmppServiceOnDiscoveryTimeout_(ZelTimer*, void* data)
{
    ZelXmppService* s = static_cast<ZelXmppService*>(data);
    ZelMutexLock(&s->discoveryLock);
    if (s->discoveryDone)
    {
        ZelMutexUnlock(&s->discoveryLock);
        return;
    }
    for (size_t i = 0; i < ZelVectorSize(&s->services);)
    {
        ZelXmppDiscoveredService* entry = &s->services.begin[i];
        if (entry->pending == 0)
        {
            ++i;
            continue;
        }
        for (ZelVector<ZelSearchService>& searches : s->searchServices)
            for (size_t j = 0; j < ZelVectorSize(&searches); ++j)
                if (ZelStringEqual(&searches.begin[j].address, &entry->address))
                {
                    ZelVectorErase(&searches, searches.begin + j);
                    break;
                }
        ZelVectorErase(&s->services, entry);
    }
    s->discoveryDone = 1;
    s->pendingDiscovery = 0;
    const ZelBool notice = !s->discoveryReported;
    s->discoveryReported = 1;
    ZelMutexUnlock(&s->discoveryLock);
    if (notice)
        ZelXmppServiceNotifyServicesListeners_(s, NULL, ZEL_FALSE);
}

/* ---- Requests ---- */

typedef ZelSharedPtr* (*PayloadConstruct_)(ZelSharedPtr*, const ZelSharedPtr*, ZelAllocator*);

/* An iq to the address with the payload built around element; true when it went out. */
static ZelBool SendIq_(ZelXmppService* s, uint32_t type, const ZelString* to, PayloadConstruct_ construct,
                       const ZelSharedPtr* element, ZelXmppRequestCallback callback)
{
    ZelSharedPtr payload, iq;
    if (construct(&payload, element, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool sent = ZEL_FALSE;
    /* The provisional id: the connection numbers every request it sends. */
    if (ZelXmppIqConstruct(&iq, "1", type, s->allocator) != NULL)
    {
        if (ZelXmppIqSetTo(&iq, to) != NULL && ZelXmppIqSetPayload(&iq, &payload) != NULL)
            sent = callback != NULL ? ZelXmppServiceSendRequest_(s, &iq, callback)
                                    : ZelXmppSignalingConnectionSendRequest(&s->connection, &iq, NULL, NULL) != NULL;
        ZelSharedPtrDestruct(&iq);
    }
    ZelSharedPtrDestruct(&payload);
    return sent;
}

/* False once the walk has asked as many entities as it may. */
static ZelBool WithinWalk_(ZelXmppService* s)
{
    ZelMutexLock(&s->discoveryLock);
    const ZelBool within = s->walkRequests < ZEL_XMPP_DISCOVERY_MAX_ENTITIES;
    const ZelBool warn = !within && !s->walkBounded;
    if (within)
        ++s->walkRequests;
    else
        s->walkBounded = 1;
    ZelMutexUnlock(&s->discoveryLock);
    if (warn)
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Discovery stops after %d entities", ZEL_XMPP_DISCOVERY_MAX_ENTITIES);
    return within;
}

void DiscoverInfo(ZelXmppService* s, const ZelString* address)
{
    ZelMutexLock(&s->connection.stateLock);
    const ZelBool self = ZelStringEqual(address, &s->connection.boundJid);
    ZelMutexUnlock(&s->connection.stateLock);
    if (self)
    {
        SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "Ignoring self discovering: %s", ZelStringCStr(address));
        return;
    }
    if (!WithinWalk_(s))
        return;
    ZelSharedPtr query;
    if (ZelXmppDiscoInfoQueryConstruct(&query, s->allocator) == NULL)
        return;
    ZelXmppServiceIncrementDiscoCount(s);
    if (!SendIq_(s, 1u, address, ZelXmppIqPayloadConstructDiscoInfo, &query, ProcessDiscoInfoResult))
        DecrementDiscoCount(s);
    ZelSharedPtrDestruct(&query);
}

void ZelXmppServiceDiscoverItems(ZelXmppService* s, const ZelString* address)
{
    ZelSharedPtr query;
    if (ZelXmppDiscoItemsQueryConstruct(&query, s->allocator) == NULL)
        return;
    ZelXmppServiceIncrementDiscoCount(s);
    if (!SendIq_(s, 1u, address, ZelXmppIqPayloadConstructDiscoItems, &query, ProcessDiscoItemsResult))
        DecrementDiscoCount(s);
    ZelSharedPtrDestruct(&query);
}

ZelBool ZelXmppServiceSendIdentifyRequest_(ZelXmppService* s, const ZelString* to)
{
    ZelSharedPtr identify;
    if (ZelXmppHelloIdentifyConstruct(&identify, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool sent = SendIq_(s, 1u, to, ZelXmppIqPayloadConstructIdentify, &identify, NULL);
    ZelSharedPtrDestruct(&identify);
    return sent;
}

static const char* RoleName_(int32_t role)
{
    static const char* const kNames[] = {"client", "muc", "svcs", "admin"};
    return role >= 0 && role < 4 ? kNames[role] : "other";
}

ZelBool ZelXmppServiceSendHello_(ZelXmppService* s, const ZelString* to)
{
    ZelSharedPtr properties, hello;
    ZelMutexLock(&s->discoveryLock);
    ZelSharedPtrConstructCopy(&properties, &s->componentProperties);
    ZelMutexUnlock(&s->discoveryLock);
    ZelBool sent = ZEL_FALSE;
    if (ZelXmppHelloHelloConstruct(&hello, &properties, RoleName_(s->role), s->allocator) != NULL)
    {
        sent = SendIq_(s, 3u, to, ZelXmppIqPayloadConstructHello, &hello, NULL);
        ZelSharedPtrDestruct(&hello);
    }
    ZelSharedPtrDestruct(&properties);
    return sent;
}

ZelBool ZelXmppServiceSendUpdateDisco_(ZelXmppService* s, const ZelString* to)
{
    ZelSharedPtr update;
    if (ZelXmppUpdateDiscoUpdateDiscoConstruct(&update, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool sent = SendIq_(s, 3u, to, ZelXmppIqPayloadConstructUpdateDisco, &update, NULL);
    ZelSharedPtrDestruct(&update);
    return sent;
}

/* ---- Answers to our requests ---- */

/* The payload of a result, or NULL. */
static const ZelSharedPtr* ResultPayload_(const ZelSharedPtr* result)
{
    const uint32_t* type = ZelXmppIqGetType(result);
    return type != NULL && *type == 2u ? ZelXmppIqGetPayload(result) : NULL;
}

void ProcessDiscoItemsResult(ZelTransaction*, const ZelSharedPtr* result, void* userData)
{
    ZelXmppService* s = static_cast<ZelXmppService*>(userData);
    const ZelSharedPtr* payload = result != NULL ? ResultPayload_(result) : NULL;
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetDiscoItems(payload) : NULL;
    const ZelString* from = result != NULL ? ZelXmppIqGetFrom(result) : NULL;
    if (result == NULL)
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "disco#items timeout");
    else if (from != NULL && query != NULL)
    {
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "Items for %s: {", ZelStringCStr(from));
        const ZelVector<ZelSharedPtr>* items = ZelXmppDiscoItemsQueryGetItem(query);
        for (size_t i = 0; items != NULL && i < ZelVectorSize(items); ++i)
        {
            const ZelString* jid = ZelXmppDiscoItemsItemGetJid(&items->begin[i]);
            const ZelString* name = ZelXmppDiscoItemsItemGetName(&items->begin[i]);
            const ZelString* node = ZelXmppDiscoItemsItemGetNode(&items->begin[i]);
            if (jid == NULL)
                continue;
            if (node != NULL)
            {
                if (name != NULL)
                    SIG_LOG_(ZEL_LOGLEVEL_INFO, "  %s (%s, %s)", ZelStringCStr(name), ZelStringCStr(jid),
                             ZelStringCStr(node));
                else
                    SIG_LOG_(ZEL_LOGLEVEL_INFO, "  %s, %s", ZelStringCStr(jid), ZelStringCStr(node));
                continue;
            }
            if (name != NULL)
                SIG_LOG_(ZEL_LOGLEVEL_INFO, "  %s (%s)", ZelStringCStr(name), ZelStringCStr(jid));
            else
                SIG_LOG_(ZEL_LOGLEVEL_INFO, "  %s", ZelStringCStr(jid));
            DiscoverInfo(s, jid);
        }
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "}");
    }
    DecrementDiscoCount(s);
    ZelRefCountedRelease(&s->refs);
}

/* What one disco#info answer told of its entity. */
typedef struct InfoFlags_
{
    ZelBool known;
    ZelBool basicSearch;
    ZelBool advancedSearch;
    ZelBool hello;
    ZelBool updateDisco;
} InfoFlags_;

static void ReadIdentities_(const ZelSharedPtr* query, ZelXmppDiscoveredService* entity, InfoFlags_* flags)
{
    const ZelVector<ZelSharedPtr>* identities = ZelXmppDiscoInfoQueryGetIdentity(query);
    if (identities == NULL)
        return;
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "  Identities:");
    for (size_t i = 0; i < ZelVectorSize(identities); ++i)
    {
        const ZelString* category = ZelXmppDiscoInfoIdentityGetCategory(&identities->begin[i]);
        const ZelString* type = ZelXmppDiscoInfoIdentityGetType(&identities->begin[i]);
        const ZelString* name = ZelXmppDiscoInfoIdentityGetName(&identities->begin[i]);
        if (category == NULL || type == NULL)
            continue;
        if (name != NULL)
            SIG_LOG_(ZEL_LOGLEVEL_INFO, "    %s/%s (%s)", ZelStringCStr(category), ZelStringCStr(type),
                     ZelStringCStr(name));
        else
            SIG_LOG_(ZEL_LOGLEVEL_INFO, "    %s/%s", ZelStringCStr(category), ZelStringCStr(type));
        for (const IdentityBit_& known : kIdentityBits_)
            if (ZelStringEqualCStr(category, known.category) && ZelStringEqualCStr(type, known.type))
            {
                ZelBitVectorSet(&entity->identities, known.bit);
                flags->known = ZEL_TRUE;
            }
    }
}

static void ReadFeatures_(ZelXmppService* s, const ZelSharedPtr* query, const ZelString* from,
                          ZelXmppDiscoveredService* entity, InfoFlags_* flags, ZelVector<ZelString>* names)
{
    const ZelVector<ZelSharedPtr>* features = ZelXmppDiscoInfoQueryGetFeature(query);
    if (features == NULL)
        return;
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "  Features:");
    for (size_t i = 0; i < ZelVectorSize(features); ++i)
    {
        const ZelString* var = ZelXmppDiscoInfoFeatureGetVar(&features->begin[i]);
        if (var == NULL)
            continue;
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "    %s", ZelStringCStr(var));
        ZelVectorPushBack(names, var);
        if (ZelStringEqualCStr(var, ZEL_XMPP_DISCO_ITEMS_NS))
            ZelXmppServiceDiscoverItems(s, from);
        else if (ZelStringEqualCStr(var, "jabber:iq:search"))
            flags->basicSearch = ZEL_TRUE;
        else if (ZelStringEqualCStr(var, NS_BASE_ "ZelXmppAdvancedSearch.xsd"))
            flags->advancedSearch = ZEL_TRUE;
        else if (ZelStringEqualCStr(var, ZEL_XMPP_HELLO_NS))
            flags->hello = ZEL_TRUE;
        else if (ZelStringEqualCStr(var, ZEL_XMPP_UPDATE_DISCO_NS))
            flags->updateDisco = ZEL_TRUE;
        for (const FeatureBit_& known : kFeatureBits_)
            if (ZelStringEqualCStr(var, known.name))
            {
                ZelBitVectorSet(&entity->features, known.bit);
                flags->known = ZEL_TRUE;
            }
    }
}

/* ---- Search forms ---- */

/* What a search-form answer needs to place its service. */
typedef struct SearchFormRequest_
{
    ZelXmppService* service;
    int32_t type;
    ZelBool muc; /* the entity was a multi-user-chat service when asked */
} SearchFormRequest_;

static void SearchFormAnswered_(SearchFormRequest_* request, const ZelString* address,
                                const ZelVector<ZelSearchFormField>* basic, const ZelSearchFieldsResponse* advanced,
                                int32_t status);

static void OnSearchForm_(const ZelString* address, const ZelVector<ZelSearchFormField>* fields, int32_t status,
                          void* userData)
{
    SearchFormAnswered_(static_cast<SearchFormRequest_*>(userData), address, fields, NULL, status);
}

static void OnSearchFormAdvanced_(const ZelString* address, int32_t, const ZelSearchFieldsResponse* fields,
                                  void* userData)
{
    SearchFormAnswered_(static_cast<SearchFormRequest_*>(userData), address, NULL, fields, fields->status);
}

/* Asks the entity for the form of one search type; counted in the walk while it is out. */
static ZelBool RequestSearchForm_(ZelXmppService* s, const ZelXmppDiscoveredService* entity, int32_t type,
                                  ZelBool advanced)
{
    SearchFormRequest_* r = static_cast<SearchFormRequest_*>(ZelAllocatorAllocate(s->allocator, sizeof *r));
    if (r == NULL)
        return ZEL_FALSE;
    r->service = s;
    r->type = type;
    r->muc = ZelBitVectorIsSet(&entity->identities, ZEL_XMPP_IDENTITY_MUC);
    ZelXmppServiceIncrementDiscoCount(s);
    ZelSearchManagement* m = &s->searchManagement.base;
    const ZelBool sent = advanced ? m->table->GetFieldsAdvanced(m, &entity->address, type, OnSearchFormAdvanced_, r)
                                  : m->table->GetFields(m, &entity->address, OnSearchForm_, r);
    if (!sent)
    {
        DecrementDiscoCount(s);
        ZelAllocatorDeallocate(s->allocator, r, sizeof *r);
    }
    return sent;
}

/* The search-form requests of a new entity, under the discovery lock; how many went out. */
static uint32_t RequestSearchForms_(ZelXmppService* s, const ZelXmppDiscoveredService* entity, const InfoFlags_* flags)
{
    static const uint32_t kBits[] = {ZEL_XMPP_IDENTITY_USER_DIRECTORY, ZEL_XMPP_IDENTITY_ROOM_DIRECTORY,
                                     ZEL_XMPP_IDENTITY_MESSAGE_DIRECTORY};
    uint32_t sent = 0;
    for (int32_t type = 0; flags->basicSearch && type < 3; ++type)
        if (ZelBitVectorIsSet(&entity->identities, kBits[type]) && RequestSearchForm_(s, entity, type, ZEL_FALSE))
        {
            ++sent;
            break;
        }
    for (int32_t type = 0; flags->advancedSearch && type < 3; ++type)
        if (ZelBitVectorIsSet(&entity->identities, kBits[type]) && RequestSearchForm_(s, entity, type, ZEL_TRUE))
            ++sent;
    return sent;
}

/* A new search service in its place among those of its type. Under the discovery lock. */
static void PlaceSearchService_(ZelXmppService* s, ZelXmppDiscoveredService* entity, const ZelSearchService* found,
                                const SearchFormRequest_* request)
{
    static const uint32_t kBits[] = {ZEL_XMPP_IDENTITY_USER_DIRECTORY, ZEL_XMPP_IDENTITY_ROOM_DIRECTORY,
                                     ZEL_XMPP_IDENTITY_MESSAGE_DIRECTORY};
    ZelVector<ZelSearchService>* v = &s->searchServices[request->type];
    ZelBitVectorSet(&entity->identities, kBits[request->type]);
    size_t at = ZelVectorSize(v);
    if (request->type != 0 && ZelVectorSize(v) > 0)
    {
        const ZelString* first = ZelVectorSize(&s->services) > 0 ? &s->services.begin[0].address : NULL;
        if (request->muc || (s->mucOverride && first != NULL && ZelStringEqual(first, &entity->address)))
            at = 0;
        if (at == 0 && s->mucOverride && first != NULL && !ZelStringEqual(first, &entity->address) &&
            ZelStringEqual(&v->begin[0].address, first))
            at = 1;
    }
    ZelVectorInsert(v, v->begin + at, found);
}

static void SearchFormAnswered_(SearchFormRequest_* request, const ZelString* address,
                                const ZelVector<ZelSearchFormField>* basic, const ZelSearchFieldsResponse* advanced,
                                int32_t status)
{
    ZelXmppService* s = request->service;
    ZelBool notice = ZEL_FALSE, discovering = ZEL_FALSE;
    ZelXmppDiscoveredService announced;
    ZelMutexLock(&s->discoveryLock);
    ZelXmppDiscoveredService* entity = status == ZEL_SEARCH_FIELDS_ANSWERED
                                           ? ZelXmppServiceFindDiscoveredService(s, address)
                                           : NULL;
    if (entity != NULL)
    {
        if (entity->pending > 0)
            --entity->pending;
        ZelVector<ZelSearchService>* v = &s->searchServices[request->type];
        ZelSearchService* existing = NULL;
        for (size_t i = 0; i < ZelVectorSize(v) && existing == NULL; ++i)
            if (ZelStringEqual(&v->begin[i].address, address))
                existing = &v->begin[i];
        ZelSearchService made;
        ZelSearchService* target = existing;
        if (target == NULL && ZelSearchServiceConstruct(&made, address, s->allocator) != NULL)
            target = &made;
        if (target != NULL)
        {
            if (basic != NULL)
                ZelSearchServiceSetBasicFields(target, basic);
            else
                ZelSearchServiceSetAdvancedForm(target, advanced);
        }
        if (target == &made)
        {
            PlaceSearchService_(s, entity, &made, request);
            ZelSearchServiceDestruct(&made);
        }
        if (entity->pending == 0)
        {
            notice = ZelXmppDiscoveredServiceConstructCopy(&announced, entity) != NULL;
            discovering = s->pendingDiscovery != 1;
            if (s->pendingDiscovery == 1)
                s->discoveryReported = 1;
        }
    }
    const ZelBool walking = !s->discoveryDone;
    ZelMutexUnlock(&s->discoveryLock);
    if (notice)
    {
        ZelXmppServiceNotifyServicesListeners_(s, &announced, discovering);
        ZelXmppDiscoveredServiceDestruct(&announced);
    }
    if (walking)
        DecrementDiscoCount(s);
    ZelAllocatorDeallocate(s->allocator, request, sizeof *request);
}

/* The entity joins the services in its place, its search forms asked for; the notice that is due
   comes back through notice. */
static void Record_(ZelXmppService* s, ZelXmppDiscoveredService* entity, const InfoFlags_* flags, ZelBool* notice,
                    ZelBool* discovering)
{
    ZelMutexLock(&s->discoveryLock);
    entity->pending = RequestSearchForms_(s, entity, flags);
    ZelXmppDiscoveredService* existing = ZelXmppServiceFindDiscoveredService(s, &entity->address);
    if (existing != NULL)
        ZelXmppDiscoveredServiceAssign(existing, entity);
    else if (ZelBitVectorIsSet(&entity->identities, ZEL_XMPP_IDENTITY_MUC))
    {
        const size_t at = s->mucOverride && ZelVectorSize(&s->services) > 0 ? 1 : 0;
        ZelVectorInsert(&s->services, s->services.begin + at, entity);
    }
    else
        ZelVectorPushBack(&s->services, entity);
    *notice = entity->pending == 0;
    *discovering = s->pendingDiscovery != 1;
    if (*notice && s->pendingDiscovery == 1)
        s->discoveryReported = 1;
    ZelMutexUnlock(&s->discoveryLock);
}

/* The remote-component record of an entity that announced features; false when none could be made. */
static ZelBool StoreComponent_(ZelXmppService* s, const ZelString* from, const ZelVector<ZelString>* names)
{
    if (ZelVectorSize(names) == 0)
        return ZEL_TRUE;
    ZelSharedPtr record;
    if (ZelXmppRemoteComponentConstruct(&record, from, names, &s->componentManagement, &s->connection, s->timerManager,
                                        s->allocator) == NULL)
        return ZEL_FALSE;
    ZelSharedPtr existing;
    ZelBool same = ZEL_FALSE;
    /* An unchanged record keeps its monitor, so that monitoring survives a new walk. */
    if (ZelComponentRegistryFindComponent(&s->componentManagement.base, from, &existing) != NULL)
    {
        same = ZelComponentDescriptionEqual(&existing, &record);
        ZelSharedPtrDestruct(&existing);
    }
    ZelBool stored = same || ZelComponentRegistryUpdateComponent(&s->componentManagement.base, &record);
    ZelSharedPtrDestruct(&record);
    return stored;
}

void ProcessDiscoInfoResult(ZelTransaction*, const ZelSharedPtr* result, void* userData)
{
    ZelXmppService* s = static_cast<ZelXmppService*>(userData);
    const ZelSharedPtr* payload = result != NULL ? ResultPayload_(result) : NULL;
    const ZelSharedPtr* query = payload != NULL ? ZelXmppIqPayloadGetDiscoInfo(payload) : NULL;
    const ZelString* from = result != NULL ? ZelXmppIqGetFrom(result) : NULL;
    if (result == NULL)
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "disco#info timeout");
    if (from == NULL || query == NULL)
    {
        DecrementDiscoCount(s);
        ZelRefCountedRelease(&s->refs);
        return;
    }
    ZelXmppDiscoveredService entity;
    if (ZelXmppDiscoveredServiceConstruct(&entity, from, s->allocator) == NULL)
    {
        DecrementDiscoCount(s);
        ZelRefCountedRelease(&s->refs);
        return;
    }
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "Info for %s: {", ZelStringCStr(from));
    InfoFlags_ flags = {};
    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, s->allocator);
    ReadIdentities_(query, &entity, &flags);
    ReadFeatures_(s, query, from, &entity, &flags, &names);
    const ZelBool stored = StoreComponent_(s, from, &names);
    ZelVectorDestruct(&names);
    if (stored)
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "}");
    if (stored && flags.known)
    {
        ZelBool notice = ZEL_FALSE, discovering = ZEL_FALSE;
        Record_(s, &entity, &flags, &notice, &discovering);
        if (notice)
            ZelXmppServiceNotifyServicesListeners_(s, &entity, discovering);
        ZelMutexLock(&s->discoveryLock);
        const ZelBool walking = !s->discoveryDone;
        ZelMutexUnlock(&s->discoveryLock);
        if (walking && flags.hello)
        {
            if (s->role == ZEL_XMPP_ROLE_MUC && ZelBitVectorIsSet(&entity.identities, ZEL_XMPP_IDENTITY_SVCS))
                ZelXmppServiceSendIdentifyRequest_(s, from);
            else if (s->role == ZEL_XMPP_ROLE_SVCS && ZelBitVectorIsSet(&entity.identities, ZEL_XMPP_IDENTITY_MUC))
                ZelXmppServiceSendHello_(s, from);
        }
        if (walking && flags.updateDisco && s->role != ZEL_XMPP_ROLE_CLIENT)
            ZelXmppServiceSendUpdateDisco_(s, from);
    }
    ZelXmppDiscoveredServiceDestruct(&entity);
    DecrementDiscoCount(s);
    ZelRefCountedRelease(&s->refs);
}

/* ---- Update-disco ---- */

/* The server's domain or one under it: a contact must not pass itself off as one of its services. */
static ZelBool IsServerEntity_(ZelXmppService* s, const ZelString* from)
{
    ZelString domain;
    ZelStringConstructDefault(&domain, s->allocator);
    ZelMutexLock(&s->connection.stateLock);
    ZelBool ok = ZelStringAssign(&domain, &s->connection.domain) != NULL;
    ZelMutexUnlock(&s->connection.stateLock);
    ZelBool server = ZEL_FALSE;
    if (ok && domain.size > 0 && memchr(ZelStringCStr(from), '@', from->size) == NULL &&
        memchr(ZelStringCStr(from), '/', from->size) == NULL)
    {
        const char* f = ZelStringCStr(from);
        const char* d = ZelStringCStr(&domain);
        server = ZelStringEqual(from, &domain) ||
                 (from->size > domain.size + 1 && f[from->size - domain.size - 1] == '.' &&
                  memcmp(f + from->size - domain.size, d, domain.size) == 0);
    }
    ZelStringDestruct(&domain);
    return server;
}

void ZelXmppServiceProcessUpdateDisco_(ZelXmppService* s, const ZelSharedPtr* request)
{
    const ZelString* from = ZelXmppIqGetFrom(request);
    if (from == NULL)
        return;
    ZelMutexLock(&s->discoveryLock);
    const ZelBool running = s->discoveryDone || s->pendingDiscovery != 0;
    ZelMutexUnlock(&s->discoveryLock);
    if (!running)
        return;
    if (!IsServerEntity_(s, from))
    {
        SIG_LOG_(ZEL_LOGLEVEL_WARNING, "Ignoring update-disco from %s", ZelStringCStr(from));
        return;
    }
    DiscoverInfo(s, from);
}

/* ---- Our answers ---- */

typedef struct RoleTable_
{
    const char* const* identities; /* category, type pairs, NULL-ended */
    const char* const* features;   /* NULL-ended */
} RoleTable_;

static const char* const kClientIdentities_[] = {"client", "pc", NULL};
static const char* const kClientFeatures_[] = {
    ZEL_XMPP_DISCO_INFO_NS, "vcard-temp", JINGLE_AUDIO_, JINGLE_VIDEO_, MUC_NS_, "urn:xmpp:ping", CMCP_NS_,
    "urn:xmpp:receipts", CHATSTATES_NS_, NS_BASE_ "ZelXmppMessageCursor.xsd", ZEL_XMPP_HELLO_NS, NULL};
static const char* const kMucIdentities_[] = {"conference", "text",     "conference", "multimedia", "component",
                                              "generic",    "directory", "chatroom",  "directory",  "message",
                                              "quilo",      "muc",       NULL};
static const char* const kMucFeatures_[] = {ZEL_XMPP_DISCO_INFO_NS,
                                            MUC_NS_,
                                            MUC_UNIQUE_NS_,
                                            "urn:xmpp:ping",
                                            CMCP_NS_,
                                            "jabber:iq:search",
                                            NS_BASE_ "ZelXmppAdvancedSearch.xsd",
                                            NS_BASE_ "ZelXmppMucHistory.xsd",
                                            "urn:xmpp:receipts",
                                            CHATSTATES_NS_,
                                            NS_BASE_ "ZelXmppMessageCursor.xsd",
                                            ZEL_XMPP_HELLO_NS,
                                            ZEL_XMPP_UPDATE_DISCO_NS,
                                            NS_BASE_ "ZelXmppComponentMessage.xsd",
                                            NULL};
static const char* const kSvcsIdentities_[] = {"component", "generic", "quilo", "svcs", NULL};
static const char* const kSvcsFeatures_[] = {ZEL_XMPP_DISCO_INFO_NS,
                                             JINGLE_AUDIO_,
                                             JINGLE_VIDEO_,
                                             "urn:xmpp:ping",
                                             CMCP_NS_,
                                             ZEL_XMPP_HELLO_NS,
                                             ZEL_XMPP_UPDATE_DISCO_NS,
                                             NS_BASE_ "ZelXmppComponentMessage.xsd",
                                             NULL};
static const char* const kAdminIdentities_[] = {"component", "generic", "quilo", "admin", NULL};
static const char* const kAdminFeatures_[] = {ZEL_XMPP_DISCO_INFO_NS,
                                              ZEL_XMPP_DISCO_ITEMS_NS,
                                              "urn:xmpp:ping",
                                              ZEL_XMPP_HELLO_NS,
                                              ZEL_XMPP_UPDATE_DISCO_NS,
                                              NS_BASE_ "ZelXmppComponentMessage.xsd",
                                              NULL};
static const char* const kOtherIdentities_[] = {"component", "generic", NULL};
static const char* const kOtherFeatures_[] = {ZEL_XMPP_DISCO_INFO_NS, ZEL_XMPP_DISCO_ITEMS_NS, "urn:xmpp:ping", NULL};

static const RoleTable_ kRoleTables_[] = {
    {kClientIdentities_, kClientFeatures_}, {kMucIdentities_, kMucFeatures_},     {kSvcsIdentities_, kSvcsFeatures_},
    {kAdminIdentities_, kAdminFeatures_},   {kOtherIdentities_, kOtherFeatures_},
};

static ZelBool AddIdentity_(ZelVector<ZelSharedPtr>* out, const ZelString* category, const ZelString* type,
                            const ZelString* name, ZelAllocator* allocator)
{
    ZelSharedPtr identity;
    if (ZelXmppDiscoInfoIdentityConstruct(&identity, ZEL_XSD_EMPTY, category, type, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelXmppDiscoInfoIdentitySetName(&identity, name) != NULL && ZelVectorPushBack(out, &identity);
    ZelSharedPtrDestruct(&identity);
    return ok;
}

static ZelBool AddIdentityCStr_(ZelVector<ZelSharedPtr>* out, const char* category, const char* type,
                                const ZelString* name, ZelAllocator* allocator)
{
    ZelString c, t;
    ZelStringConstructCStr(&c, category, allocator);
    ZelStringConstructCStr(&t, type, allocator);
    ZelBool ok = AddIdentity_(out, &c, &t, name, allocator);
    ZelStringDestruct(&t);
    ZelStringDestruct(&c);
    return ok;
}

static ZelBool AddFeature_(ZelVector<ZelSharedPtr>* out, const ZelString* var, ZelAllocator* allocator)
{
    ZelSharedPtr feature;
    if (ZelXmppDiscoInfoFeatureConstruct(&feature, ZEL_XSD_EMPTY, var, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelVectorPushBack(out, &feature);
    ZelSharedPtrDestruct(&feature);
    return ok;
}

static ZelBool AddFeatureCStr_(ZelVector<ZelSharedPtr>* out, const char* var, ZelAllocator* allocator)
{
    ZelString v;
    ZelStringConstructCStr(&v, var, allocator);
    ZelBool ok = AddFeature_(out, &v, allocator);
    ZelStringDestruct(&v);
    return ok;
}

/* A room of ours: its name, the two features and its information as a result form; false when
   the room service has no answer for it. */
static ZelBool ZelXmppServiceAnswerRoomDiscoInfo_(ZelXmppService* s, const ZelSharedPtr* request, const ZelString* to,
                               ZelSharedPtr* response)
{
    ZelAllocator* a = s->allocator;
    ZelString room, requester;
    ZelStringConstructDefault(&room, a);
    ZelStringConstructDefault(&requester, a);
    ZelRoomProperties properties;
    if (ZelRoomPropertiesConstruct(&properties, a) == NULL)
    {
        ZelStringDestruct(&requester);
        ZelStringDestruct(&room);
        return ZEL_FALSE;
    }
    ZelBool ok;
    const ZelString* from = ZelXmppIqGetFrom(request);
    const ZelBool answered = from != NULL && ZelXmppJidSplit(to, &room, NULL, NULL, NULL) &&
                       ZelXmppJidSplit(from, &requester, NULL, NULL, NULL) &&
                       ZelXmppRoomServiceGetRoomProperties(&s->roomService, &room, &requester, &properties);
    ZelVector<ZelSharedPtr> identities, features, fields, forms;
    ZelVectorConstructDefault(&identities, a);
    ZelVectorConstructDefault(&features, a);
    ZelVectorConstructDefault(&fields, a);
    ZelVectorConstructDefault(&forms, a);
    ZelSharedPtr form, query, content = {}, payload;
    ok = answered && AddIdentityCStr_(&identities, "conference", "text", &properties.name, a) &&
         AddFeatureCStr_(&features, "http://jabber.org/protocol/disco#info", a) &&
         AddFeatureCStr_(&features, "http://jabber.org/protocol/muc", a) &&
         ZelRoomConfigurationFormWrite(&properties, &fields, ZEL_FALSE, NULL, a);
    if (ok && (ok = ZelXmppDataElementConstruct(&form, 2u /* result */, a) != NULL))
    {
        ok = ZelXmppDataElementSetFields(&form, &fields) != NULL && ZelVectorPushBack(&forms, &form);
        ZelSharedPtrDestruct(&form);
    }
    if (ok && (ok = ZelXmppDiscoInfoQueryConstruct(&query, a) != NULL))
    {
        // A built query has no content part until it is given one.
        ok = ZelXmppDiscoInfoQueryContentConstruct(&content, &identities, &features, a) != NULL &&
             ZelXmppDiscoInfoQuerySetContent(&query, &content) != NULL &&
             ZelXmppDiscoInfoQuerySetForms(&query, &forms) != NULL &&
             ZelXmppIqPayloadConstructDiscoInfo(&payload, &query, a) != NULL;
        ZelSharedPtrDestruct(&content);
        ZelSharedPtrDestruct(&query);
        if (ok)
        {
            ZelXmppIqSetPayload(response, &payload);
            ZelSharedPtrDestruct(&payload);
        }
    }
    ZelVectorDestruct(&forms);
    ZelVectorDestruct(&fields);
    ZelVectorDestruct(&features);
    ZelVectorDestruct(&identities);
    ZelRoomPropertiesDestruct(&properties);
    ZelStringDestruct(&requester);
    ZelStringDestruct(&room);
    return ok;
}

void ZelXmppServiceAnswerDiscoInfo_(ZelXmppService* s, const ZelSharedPtr* request, ZelSharedPtr* response)
{
    const ZelString* to = ZelXmppIqGetTo(request);
    /* A room of ours is the room service's to describe; an occupant is nobody's. */
    if (s->role == ZEL_XMPP_ROLE_MUC && to != NULL)
    {
        const char* text = ZelStringCStr(to);
        const char* at = static_cast<const char*>(memchr(text, '@', to->size));
        const char* slash = static_cast<const char*>(memchr(text, '/', to->size));
        if (at != NULL && (slash == NULL || at < slash))
        {
            if (slash != NULL || !ZelXmppServiceAnswerRoomDiscoInfo_(s, request, to, response))
                ZelXmppSignalingStackReplyError(response, 20, 1u, s->allocator);
            return;
        }
    }
    const int32_t role = s->role >= 0 && s->role <= ZEL_XMPP_ROLE_OTHER ? s->role : ZEL_XMPP_ROLE_OTHER;
    const RoleTable_* table = &kRoleTables_[role];
    ZelVector<ZelStringPair> extraIdentities;
    ZelVector<ZelString> extraFeatures;
    ZelVectorConstructDefault(&extraIdentities, s->allocator);
    ZelVectorConstructDefault(&extraFeatures, s->allocator);
    ZelComponentRegistryGetLocalInfo(&s->componentManagement.base, &extraIdentities, &extraFeatures);
    ZelVector<ZelSharedPtr> identities, features;
    ZelVectorConstructDefault(&identities, s->allocator);
    ZelVectorConstructDefault(&features, s->allocator);
    ZelBool ok = ZEL_TRUE;
    for (const char* const* i = table->identities; ok && *i != NULL; i += 2)
        ok = AddIdentityCStr_(&identities, i[0], i[1], &s->identityName, s->allocator);
    for (size_t i = 0; ok && role == ZEL_XMPP_ROLE_OTHER && i < ZelVectorSize(&extraIdentities); ++i)
        ok = AddIdentity_(&identities, &extraIdentities.begin[i].first, &extraIdentities.begin[i].second,
                          &s->identityName, s->allocator);
    for (const char* const* f = table->features; ok && *f != NULL; ++f)
        ok = AddFeatureCStr_(&features, *f, s->allocator);
    for (size_t i = 0; ok && i < ZelVectorSize(&extraFeatures); ++i)
        ok = AddFeature_(&features, &extraFeatures.begin[i], s->allocator);
    ZelSharedPtr query, content = {}, payload;
    if (ok && ZelXmppDiscoInfoQueryConstruct(&query, s->allocator) != NULL)
    {
        ok = ZelXmppDiscoInfoQueryContentConstruct(&content, &identities, &features, s->allocator) != NULL &&
             ZelXmppDiscoInfoQuerySetContent(&query, &content) != NULL &&
             ZelXmppIqPayloadConstructDiscoInfo(&payload, &query, s->allocator) != NULL;
        ZelSharedPtrDestruct(&content);
        if (ok)
        {
            ok = ZelXmppIqSetPayload(response, &payload) != NULL;
            ZelSharedPtrDestruct(&payload);
        }
        ZelSharedPtrDestruct(&query);
    }
    else
        ok = ZEL_FALSE;
    if (!ok)
        ZelXmppSignalingStackReplyError(response, 6, 1u, s->allocator);
    ZelVectorDestruct(&features);
    ZelVectorDestruct(&identities);
    ZelVectorDestruct(&extraFeatures);
    ZelVectorDestruct(&extraIdentities);
}

void ZelXmppServiceAnswerDiscoItems_(ZelXmppService* s, const ZelSharedPtr*, ZelSharedPtr* response)
{
    ZelSharedPtr query, payload;
    if (ZelXmppDiscoItemsQueryConstruct(&query, s->allocator) == NULL)
        return;
    if (ZelXmppIqPayloadConstructDiscoItems(&payload, &query, s->allocator) != NULL)
    {
        ZelXmppIqSetPayload(response, &payload);
        ZelSharedPtrDestruct(&payload);
    }
    ZelSharedPtrDestruct(&query);
}
