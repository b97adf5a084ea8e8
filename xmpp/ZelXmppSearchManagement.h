#ifndef XMPP_ZELXMPPSEARCHMANAGEMENT_H
#define XMPP_ZELXMPPSEARCHMANAGEMENT_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/ZelSearchService.h"
#include "signaling/ZelSignalingInterfaces.h"

/* Directory searches of users, rooms and room messages against XMPP search services, in the basic
   dialect (a form of legacy fields or a data form, paged by result set management) and the advanced
   one (typed fields, a condition tree, records). A member of the XMPP service; the client layer
   reaches it through ZelSearchManagementInterface. Every accepted request calls back exactly once,
   never under the module's lock; a request still waiting when the module is destroyed never does. */

struct ZelXmppService;
struct ZelXmppSignalingConnection;

typedef struct ZelXmppSearchFieldRequest
{
    uint32_t transaction;
    ZelString service;
    uint32_t advanced;
    int32_t kind;
    ZelSearchFieldsCallback callback;                 /* basic */
    ZelSearchFieldsAdvancedCallback advancedCallback; /* advanced */
    void* userData;
} ZelXmppSearchFieldRequest;

typedef struct ZelXmppSearchEntry
{
    uint32_t transaction;
    uint32_t id;
    uint8_t advanced;
    ZelSearchBasicRequest basic; /* the copy of the request, by advanced */
    ZelSearchRequest request;
} ZelXmppSearchEntry;

/* What a service offered: field name to 1 (data form or advanced) or 0 (legacy element). */
typedef struct ZelXmppSearchServiceEntry
{
    ZelString service;
    uint8_t formType;
    ZelHashMap<ZelString, uint8_t> fields;
} ZelXmppSearchServiceEntry;

typedef struct ZelXmppSearchManagement
{
    ZelSearchManagement base; /* the interface table */
    struct ZelXmppService* owner; /* NULL outside a service: then no reference is held for answers */
    ZelMutex lock;
    ZelHashMap<uint32_t, ZelXmppSearchFieldRequest*> pendingFieldRequests;
    ZelHashMap<uint32_t, ZelXmppSearchEntry*> pendingSearches;
    ZelHashMap<ZelString, ZelXmppSearchServiceEntry*> knownServices;
    struct ZelXmppSignalingConnection* connection;
    struct ZelXmppService* service;
    ZelAllocator* allocator;
} ZelXmppSearchManagement;

ZelXmppSearchManagement* ZelXmppSearchManagementConstruct(ZelXmppSearchManagement* module,
                                                          struct ZelXmppService* owner,
                                                          struct ZelXmppService* service,
                                                          struct ZelXmppSignalingConnection* connection,
                                                          ZelAllocator* allocator);
void ZelXmppSearchManagementDestruct(ZelXmppSearchManagement* module);
const ZelSearchManagementInterface* ZelXmppSearchManagementGetInterface(void);

ZelBool ZelXmppSearchManagementGetFields(ZelSearchManagement* module, const ZelString* service,
                                         ZelSearchFieldsCallback callback, void* userData);
ZelBool ZelXmppSearchManagementSendRequest(ZelSearchManagement* module, const ZelSearchBasicRequest* request,
                                           uint32_t index, uint32_t max);
ZelBool ZelXmppSearchManagementGetFieldsAdvanced(ZelSearchManagement* module, const ZelString* service, int32_t kind,
                                                 ZelSearchFieldsAdvancedCallback callback, void* userData);
ZelBool ZelXmppSearchManagementSendRequestAdvanced(ZelSearchManagement* module, const ZelSearchRequest* request,
                                                   uint32_t offset, uint32_t max);

/* The answer processing by transaction number, reachable for tests and fuzzing without a stream:
   response may be NULL (no answer). */
void ZelXmppSearchManagementGetFieldsCallback_(ZelXmppSearchManagement* module, uint32_t transaction,
                                               const ZelSharedPtr* response);
void ZelXmppSearchManagementGetFieldsAdvancedCallback_(ZelXmppSearchManagement* module, uint32_t transaction,
                                                       const ZelSharedPtr* response);
void ZelXmppSearchManagementSendRequestCallback_(ZelXmppSearchManagement* module, uint32_t transaction,
                                                 const ZelSharedPtr* response);
void ZelXmppSearchManagementSendRequestAdvancedCallback_(ZelXmppSearchManagement* module, uint32_t transaction,
                                                         const ZelSharedPtr* response);

#endif
