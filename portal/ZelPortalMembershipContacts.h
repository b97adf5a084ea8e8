#ifndef PORTAL_ZELPORTALMEMBERSHIPCONTACTS_H
#define PORTAL_ZELPORTALMEMBERSHIPCONTACTS_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelTimer.h"
#include "model/contacts/ZelContactTable.h"
#include "portal/ZelPortalEntity.h"
#include "signaling/ZelSignalingInterfaces.h"

/* The portal user's own contact list as roster contacts with presence. A portal pushes no
   presence, so the list is polled while signed in and only changed entities are reported. */

typedef struct ZelPortalMembership ZelPortalMembership;
typedef struct ZelPortalMembershipConnection ZelPortalMembershipConnection;
typedef struct ZelPortalSession ZelPortalSession;

#define ZEL_PORTALMEMBERSHIP_REFRESH_PERIOD ((ZelTime)10 * 1000 * 1000 * 1000)
#define ZEL_PORTALMEMBERSHIP_CONTACTS_LIMIT 200

/* Its address is the ZelSignalingContacts the client holds, so the table comes first. */
typedef struct ZelPortalMembershipContacts
{
    const ZelSignalingContactsInterface* ops;
    ZelPortalMembership* owner;
    ZelBool refreshActive;
    ZelMutex lock;         /* refreshActive, contactTable, entityCache, refreshPeriod */
    ZelMutex listenerLock; /* listener; never held with lock */
    ZelCallbackGuard listenerGuard; /* the listener's calls, which setting another one waits for */
    ZelMap_ZelContact contactTable;
    ZelHashMap<ZelString, ZelPortalEntity> entityCache;
    ZelTimer refreshTimer;
    ZelTime refreshPeriod;
    ZelSignalingContactsListener* listener;
    ZelPortalMembershipConnection* connection;
    ZelAllocator* allocator;
} ZelPortalMembershipContacts;

ZelPortalMembershipContacts* ZelPortalMembershipContactsConstruct(ZelPortalMembershipContacts* contacts,
                                                                  ZelPortalMembership* owner,
                                                                  ZelPortalMembershipConnection* connection,
                                                                  ZelTimerManager* timerManager,
                                                                  ZelAllocator* allocator);
void ZelPortalMembershipContactsDestruct(ZelPortalMembershipContacts* contacts);

void ZelPortalMembershipContactsStartRefresh_(ZelPortalMembershipContacts* contacts);
void ZelPortalMembershipContactsStopRefresh_(ZelPortalMembershipContacts* contacts);
/* A copy of the last seen entity of that id into `entity` (constructed by the caller), or NULL. */
ZelPortalEntity* ZelPortalMembershipContactsFindEntity_(ZelPortalMembershipContacts* contacts,
                                                        const ZelString* entityID, ZelPortalEntity* entity);
/* The same for an id as contacts and room members name a user ("User_" + entityID), or a bare entityID. */
ZelPortalEntity* ZelPortalMembershipContactsFindMemberEntity_(ZelPortalMembershipContacts* contacts,
                                                              const char* memberId, ZelPortalEntity* entity);

/* A copy of the session's own entity into `entity` (constructed by the caller), or NULL when the
   session has none. */
ZelPortalEntity* ZelPortalMembershipSessionOwnEntity_(ZelPortalMembership* membership,
                                                      ZelPortalEntity* entity);

/* Presence of a portal entity in the contact presence states. */
int32_t ZelPortalMembershipPresenceFromEntity_(const ZelPortalEntity* entity);
/* "User_" + entityID, the display name in all three names, the e-mail when there is one. */
ZelContact* ZelPortalMembershipContactFromEntity_(ZelContact* contact, const ZelPortalEntity* entity,
                                                  ZelAllocator* allocator);

/* The session's completions, declared for tests. */
void ZelPortalMembershipContactsOnRefreshResult_(ZelPortalSession* session, const char* query, int32_t entityType,
                                                 int32_t start, int32_t limit, const ZelVector_ZelPortalEntity* entities,
                                                 uint32_t total, int32_t result, void* userData);
void ZelPortalMembershipContactsOnAddResult_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                             int32_t result, void* userData);
void ZelPortalMembershipContactsOnRemoveResult_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                                int32_t result, void* userData);

#endif
