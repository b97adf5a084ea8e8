#ifndef PORTAL_ZELPORTALMEMBERSHIPSEARCH_H
#define PORTAL_ZELPORTALMEMBERSHIPSEARCH_H

#include "Zel/Os/ZelMutex.h"
#include "model/search/ZelSearchRequest.h"
#include "model/search/ZelSearchService.h"
#include "portal/ZelPortalEntity.h"
#include "signaling/ZelSignalingInterfaces.h"

/* The client's user and room searches answered from the portal directory. */

typedef struct ZelPortalMembership ZelPortalMembership;
typedef struct ZelPortalMembershipConnection ZelPortalMembershipConnection;
typedef struct ZelPortalSession ZelPortalSession;

/* Its address is the ZelSearchManagement the client holds, so the table comes first. */
typedef struct ZelPortalMembershipSearch
{
    const ZelSearchManagementInterface* ops;
    ZelPortalMembership* owner;
    ZelMutex lock; /* both pending queues and keptRecords */
    /* Requests waiting for their answer, oldest first: the portal answers one command at a time
       in posting order, so an answer belongs to the oldest request of its text. */
    ZelVector<void*> pendingBasic;
    ZelVector<void*> pendingAdvanced;
    ZelVector<ZelSharedPtr> keptRecords; /* the records of the last joined or favorite answer */
    ZelPortalMembershipConnection* connection;
    ZelPortalMembership* membership; /* whose own entity the joined and favorite searches need */
    ZelAllocator* allocator;
} ZelPortalMembershipSearch;

/* The owner is the interface record's; the membership (the same record here) holds the own entity. */
ZelPortalMembershipSearch* ZelPortalMembershipSearchConstruct(ZelPortalMembershipSearch* search,
                                                              ZelPortalMembership* owner,
                                                              ZelPortalMembership* membership,
                                                              ZelPortalMembershipConnection* connection,
                                                              ZelAllocator* allocator);
void ZelPortalMembershipSearchDestruct(ZelPortalMembershipSearch* search);

/* Record kinds: 0 user, 1 room. */
ZelSharedPtr* ZelPortalMembershipSearchRecordFromEntity_(ZelSharedPtr* record, const ZelPortalEntity* entity,
                                                         int32_t kind, ZelAllocator* allocator);
const char* ZelPortalMembershipLanguageName_(int32_t language);
/* User slot: the one "Portal" service for user and room searches. */
void ZelPortalMembershipGetSearchServices(ZelSignalingUser* user, int32_t kind, ZelVector<ZelSearchService>* services);

/* The session's completions, declared for tests. */
void ZelPortalMembershipSearchOnBasicResult_(ZelPortalSession* session, const char* query, int32_t entityType,
                                             int32_t start, int32_t limit, const ZelVector_ZelPortalEntity* entities,
                                             uint32_t total, int32_t result, void* userData);
void ZelPortalMembershipSearchOnAdvancedResult_(ZelPortalSession* session, const char* query, int32_t entityType,
                                                int32_t start, int32_t limit,
                                                const ZelVector_ZelPortalEntity* entities, uint32_t total,
                                                int32_t result, void* userData);
void ZelPortalMembershipSearchOnFavoriteResult_(ZelPortalSession* session, const char* query, int32_t entityType,
                                                int32_t start, int32_t limit,
                                                const ZelVector_ZelPortalEntity* entities, uint32_t total,
                                                int32_t result, void* userData);

#endif
