#ifndef PORTAL_ZELPORTALMEMBERSHIPROOMMEMBERSHIP_H
#define PORTAL_ZELPORTALMEMBERSHIPROOMMEMBERSHIP_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelStopGuard.h"
#include "portal/ZelPortalEntity.h"
#include "signaling/ZelSignalingInterfaces.h"

/* One portal room as the client room sees it: created, entered, left, administered through the
   portal session's commands; its events reach the client room's listener. */

typedef struct ZelPortalMembership ZelPortalMembership;
typedef struct ZelPortalSession ZelPortalSession;

/* Room membership states. */
enum
{
    ZEL_PORTALROOM_Idle = 0,
    ZEL_PORTALROOM_Entering = 1,
    ZEL_PORTALROOM_InRoom = 2,
    ZEL_PORTALROOM_Joining = 5,
    ZEL_PORTALROOM_InConference = 6,
    ZEL_PORTALROOM_Leaving = 8,
    ZEL_PORTALROOM_Stopped = 9
};

typedef struct ZelPortalMembershipRoomMembership
{
    ZelRefCounted refCount;
    /* {self, ops} is the ZelSignalingMembership record callers hold; self's first member is refCount. */
    struct ZelPortalMembershipRoomMembership* self;
    const ZelSignalingMembershipInterface* ops;
    ZelSignalingMembershipListener* listener;
    ZelSignalingSession* session;
    const ZelSignalingSessionListenerTable* sessionEvents; /* its address is the session's listener */
    void* member;
    ZelAllocator* allocator;
    ZelMutex lock; /* state, the conference fields, roomId and roomEntity */
    ZelStopGuard stopGuard;
    ZelPortalMembership* owner;
    int32_t state;
    ZelString roomId;
    ZelBool roomEntityValid;
    ZelPortalEntity roomEntity;
    int32_t maxAudioSources;
    int32_t maxShownSources;
} ZelPortalMembershipRoomMembership;

/* The first argument is not read; a NULL id gives an empty one. */
ZelPortalMembershipRoomMembership* ZelPortalMembershipRoomMembershipCreate(const void* unused, const ZelString* roomId,
                                                                          ZelPortalMembership* owner,
                                                                          ZelAllocator* allocator);
ZelSignalingMembership* ZelPortalMembershipRoomMembershipGetInterface(ZelPortalMembershipRoomMembership* room);
void ZelPortalMembershipRoomMembershipRelease(ZelPortalMembershipRoomMembership* room);

/* User slots 8 and 7. */
ZelSignalingMembership* ZelPortalMembershipGetRoomMembership(ZelSignalingUser* user, const char* roomId);
ZelSignalingMembership* ZelPortalMembershipCreateRoomMembership(ZelSignalingUser* user, const char* name,
                                                                const ZelRoomProperties* properties,
                                                                const char* service);
/* For the owner's shutdown: final state, nothing more is done. */
void ZelPortalMembershipRoomMembershipStop_(ZelPortalMembershipRoomMembership* room);

/* The session's completions, declared for tests. */
void ZelPortalMembershipOnCreateRoomResult_(ZelPortalSession* session, const char* name, const char* extension,
                                            const ZelPortalEntity* entity, int32_t result, void* userData);
void ZelPortalMembershipOnFavoriteResult_(ZelPortalSession* session, const ZelPortalEntity* entity, int32_t result,
                                          void* userData);
ZelBool ZelPortalMembershipOnDeleteRoomResult_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                               int32_t result, void* userData);

extern const ZelSignalingSessionListenerTable kZelPortalMembershipSessionEvents;

#endif
