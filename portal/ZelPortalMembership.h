#ifndef PORTAL_ZELPORTALMEMBERSHIP_H
#define PORTAL_ZELPORTALMEMBERSHIP_H

#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelStopGuard.h"
#include "Zel/Os/ZelUri.h"
#include "model/login/ZelLoginCredentials.h"
#include "portal/ZelPortalMembershipContacts.h"
#include "portal/ZelPortalMembershipRoomMembership.h"
#include "portal/ZelPortalMembershipSearch.h"
#include "portal/ZelPortalSession.h"
#include "signaling/ZelSignalingInterfaces.h"

/* The engine's signaling service for a conferencing portal: the signaling user the client core
   holds in place of the XMPP service, over one portal session that it alone owns. */

typedef struct ZelPortalMembership ZelPortalMembership;
typedef struct ZelScipSignalingUser ZelScipSignalingUser;
typedef struct ZelTransportAddress ZelTransportAddress;

typedef struct ZelPortalMembershipInternalHandlers
{
    void (*onLoggedIn)(ZelPortalMembership* membership);
    void (*unused)(ZelPortalMembership* membership);
    int32_t (*zero)(ZelPortalMembership* membership);
} ZelPortalMembershipInternalHandlers;

/* Connection states. */
enum
{
    ZEL_PORTALMEMBERSHIP_SignedOut = 0,
    ZEL_PORTALMEMBERSHIP_SigningIn = 1,
    ZEL_PORTALMEMBERSHIP_SignedIn = 2,
    ZEL_PORTALMEMBERSHIP_SignOutWhileSigningIn = 3,
    ZEL_PORTALMEMBERSHIP_SigningOut = 4
};

/* Its address is the ZelSignalingConnection the client holds, so the table comes first. */
typedef struct ZelPortalMembershipConnection
{
    const ZelSignalingConnectionInterface* ops;
    ZelPortalMembership* owner;
    ZelPortalSession session; /* a reference of the connection's own */
    ZelMutex stateLock;
    ZelMutex listenerLock; /* also the state changes of a sign-in result */
    ZelCallbackGuard listenerGuard; /* the listener's calls, which setting another one waits for */
    ZelString portalHost;
    int32_t port;
    ZelLoginCredentials credentials;
    ZelString caList;
    int32_t state;
    ZelSignalingConnectionListener* listener;
    const ZelPortalMembershipInternalHandlers* const* internalHandlers;
    ZelAllocator* allocator;
} ZelPortalMembershipConnection;

/* A room invitation waiting for the portal's answer: the caller's own record, listed while it waits. */
typedef struct ZelPortalMembershipInvite_
{
    int32_t value;  /* names the request to the session, which gives it back with the answer */
    int32_t result; /* ZEL_PORTALMEMBERSHIP_INVITE_Pending until answered */
    struct ZelPortalMembershipInvite_* next;
} ZelPortalMembershipInvite_;

enum
{
    ZEL_PORTALMEMBERSHIP_INVITE_Pending = -1
};

struct ZelPortalMembership
{
    ZelRefCounted refCount;
    /* {self, ops} is the ZelSignalingUser record callers hold; self's first member is refCount. */
    ZelPortalMembership* self;
    const ZelSignalingUserInterface* ops;
    const ZelPortalMembershipInternalHandlers* internalHandlers;
    ZelSignalingIncomingSessionListener* callInvitationListener; /* under lock */
    ZelSignalingInvitationListener* roomInvitationListener;      /* under lock */
    ZelPortalEntity ownEntity;                                   /* under lock */
    ZelUri portalUri;
    ZelMutex membershipsLock;
    ZelHashMap<ZelString, void*> memberships; /* room id -> room membership, one reference each */
    ZelPortalSession session;
    ZelPortalMembershipConnection connection;
    ZelPortalMembershipContacts contacts;
    ZelPortalMembershipSearch search;
    ZelMutex lock;
    ZelTimerManager* timerManager;
    ZelTransportAddress* listenAddress1;
    ZelTransportAddress* listenAddress2;
    ZelScipSignalingUser* signalingStack; /* under lock; made at the first conference join */
    /* Room invitations waiting for the portal's answers, each matched by its value. An answer that
       comes while the shutdown closes the stop guard still counts, so these live with the block. */
    ZelMutex inviteLock;
    ZelCondition inviteAnswered;
    int32_t nextInvite;                  /* under inviteLock */
    ZelPortalMembershipInvite_* invites; /* under inviteLock */
    ZelTime inviteWait;                  /* the longest a caller waits for an answer */
    ZelAllocator* allocator;
    /* Every session callback runs inside it; the shutdown closes it. The session may still call
       after the last release, so the block (with the guard) is freed when both the count and the
       session have let go. */
    ZelStopGuard stopGuard;
    std::atomic<int32_t> blockHolds;
};

/* A session callback's stay in the membership; `entered` is false once it shut down, and the
   callback must then touch nothing else of it. */
struct ZelPortalMembershipEntered_
{
    explicit ZelPortalMembershipEntered_(ZelPortalMembership* m)
        : membership(m), entered(ZelStopGuardEnter(&m->stopGuard))
    {
    }
    ~ZelPortalMembershipEntered_()
    {
        if (entered)
            ZelStopGuardLeave(&membership->stopGuard);
    }
    ZelPortalMembershipEntered_(const ZelPortalMembershipEntered_&) = delete;
    ZelPortalMembershipEntered_& operator=(const ZelPortalMembershipEntered_&) = delete;
    ZelPortalMembership* membership;
    ZelBool entered;
};

/* The allocating form; the caller holds the returned record's reference and uses
   ZelPortalMembershipGetUser as its signaling user. The value argument is not read. */
ZelPortalMembership* ZelPortalMembershipCreate(const char* portalUrl, int32_t port,
                                               const ZelLoginCredentials* credentials,
                                               const ZelTransportAddress* sessionLocalAddress,
                                               const ZelTransportAddress* listenAddress1,
                                               const ZelTransportAddress* listenAddress2, const char* caList,
                                               ZelTimerManager* timerManager, uint32_t unused, int32_t mode,
                                               const char* userAtHost, const char* configuration,
                                               ZelAllocator* allocator);
/* The caller's text is never written to. NULL, with nothing left behind, on failure. */
ZelPortalMembership* ZelPortalMembershipConstruct(ZelPortalMembership* membership, const char* portalUrl,
                                                  int32_t port, const ZelLoginCredentials* credentials,
                                                  const ZelTransportAddress* sessionLocalAddress,
                                                  const ZelTransportAddress* listenAddress1,
                                                  const ZelTransportAddress* listenAddress2,
                                                  const char* caList, ZelTimerManager* timerManager,
                                                  uint32_t unused, int32_t mode, const char* userAtHost,
                                                  const char* configuration, ZelAllocator* allocator);
/* The public API's names: the allocating construct is ZelPortalMembershipCreate (the API passes
   0, mode 0 and no texts), the stop its shutdown. */
ZelPortalMembership* ZelPortalMembershipConstruct(const char* portalUrl, int32_t port,
                                                  const ZelLoginCredentials* credentials,
                                                  const ZelTransportAddress* sessionLocalAddress,
                                                  const ZelTransportAddress* listenAddress1,
                                                  const ZelTransportAddress* listenAddress2,
                                                  const char* caList, ZelTimerManager* timerManager,
                                                  uint32_t unused, int32_t mode, const char* userAtHost,
                                                  const char* configuration, ZelAllocator* allocator);
void ZelPortalMembershipStop(ZelPortalMembership* membership);

/* Stops the session and waits for its callbacks in progress; none runs afterwards. The user calls
   it before releasing its reference. */
void ZelPortalMembershipShutdown(ZelPortalMembership* membership);
void ZelPortalMembershipDestruct(ZelPortalMembership* membership);

ZelSignalingUser* ZelPortalMembershipGetUser(ZelPortalMembership* membership);
/* The signed-in user's entity id (empty before the sign-in completes). */
ZelBool ZelPortalMembershipGetUserId(ZelPortalMembership* membership, ZelString* id);
/* Asks the portal to call the cached contact entity of that id; the call is the portal's own, so no
   signaling session comes of it and the result is always NULL. */
ZelSignalingSession* ZelPortalMembershipCallUser(ZelSignalingUser* user, const char* userId);

/* The room memberships by room id. Add takes a reference unless the id is already present; Find
   gives one to the caller; Remove drops the map's. */
void ZelPortalMembershipAddRoomMembership_(ZelPortalMembership* membership,
                                           ZelPortalMembershipRoomMembership* room);
ZelPortalMembershipRoomMembership* ZelPortalMembershipFindRoomMembership_(ZelPortalMembership* membership,
                                                                          const ZelString* roomId);
void ZelPortalMembershipRemoveRoomMembership_(ZelPortalMembership* membership,
                                              ZelPortalMembershipRoomMembership* room);

/* A fresh SCIP signaling stack for this endpoint's URI, listening on TCP loopback and on the listen
   addresses (a TLS one only with a certificate), started and signed in; the previous one is stopped
   first. */
ZelBool ZelPortalMembershipStartSignalingStack_(ZelPortalMembership* membership, const ZelUri* uri);

/* The session callbacks, declared for tests. */
void ZelPortalMembershipOnLoginResult_(ZelPortalSession* session, int32_t result, void* userData);
void ZelPortalMembershipOnLoggedOut_(ZelPortalSession* session, int32_t reason, void* userData);
void ZelPortalMembershipOnConnectionStatus_(ZelPortalSession* session, int32_t reason, void* userData);

#endif
