#ifndef API_QUILOUSER_H
#define API_QUILOUSER_H

#include <condition_variable>
#include <mutex>
#include "api/include/quilo/QuiloLatencyTest.h"
#include "api/include/quilo/QuiloStats.h"
#include "api/include/quilo/QuiloTransport.h"
#include "api/include/quilo/QuiloUser.h"
#include "Zel/Client/ZelClientUser.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "api/QuiloContact.h"
#include "api/QuiloRoom.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "Zel/Os/ZelTimer.h"
#include "model/login/ZelLoginCredentials.h"

#include <atomic>

#include "Zel/Os/ZelTestHook.h"

/* How the user starts and stops the signaling services of its logins. A start returns the
   service's signaling user holding one reference for the user, or NULL; a stop ends the service
   and gives that reference back. It may block: the user calls it on the endpoint's worker. */
typedef struct QuiloUserImpl QuiloUserImpl;
typedef struct SrtpPlugIn SrtpPlugIn;
typedef struct QuiloUserProvisionalRoomInfo QuiloUserProvisionalRoomInfo;
typedef struct QuiloUserServiceFactory
{
    /* Called under the user's service lock. */
    ZelSignalingUser* (*StartXmpp)(void* context, QuiloUserImpl* user, const ZelString* uri,
                                   const ZelLoginCredentials* credentials, const QuiloTlsConfig* tlsConfig,
                                   const ZelString* bindResource);
    void (*StopXmpp)(void* context, ZelSignalingUser* service);
    ZelSignalingUser* (*StartPortal)(void* context, QuiloUserImpl* user, const ZelString* host, uint32_t port,
                                     const ZelLoginCredentials* credentials, const QuiloTlsConfig* tlsConfig);
    void (*StopPortal)(void* context, ZelSignalingUser* service);
    /* The portal's id of the signed-in user; NULL or false leaves the user's id as it is. */
    ZelBool (*GetPortalUserId)(void* context, ZelSignalingUser* service, ZelString* id);
    void* context;
} QuiloUserServiceFactory;

/* Process-wide; NULL puts back the services the engine is built with. */
void QuiloUserSetServiceFactory_(const QuiloUserServiceFactory* factory);

typedef struct QuiloUserImpl
{
    uint8_t constructed;
    ZelWeakPtr self;
    QuiloEndpoint endpoint;
    ZelAllocator* allocator;
    std::atomic<void*> userData;
    std::atomic<QuiloUserOnLoginComplete> onLoginComplete;
    std::atomic<QuiloUserOnLoggedOut> onLoggedOut;
    std::atomic<QuiloUserOnConnectionStatusChanged> onConnectionStatusChanged;
    std::atomic<QuiloUserOnTokenReceived> onTokenReceived;
    std::atomic<QuiloUserOnWebProxyCredentialsRequest> onWebProxyCredentialsRequest;
    QuiloTransport transport;
    QuiloTlsConfig tlsConfig;
    std::atomic<uint8_t> secure;
    SrtpPlugIn* srtpPlugIn; /* media protection of every room and call of the client user */
    /* Each service with its own signaling user; both may be set after logins of both kinds. */
    ZelSignalingUser* portalService;
    ZelSignalingUser* xmppService;
    ZelSignalingUser* signalingUser; /* of the latest service started */
    ZelWeakPtr* xmppServicesLink;    /* the services listener's data: a weak copy of self */
    /* Who started each service stops it, whatever the process-wide table says by then. */
    const QuiloUserServiceFactory* xmppFactory;
    const QuiloUserServiceFactory* portalFactory;
    std::atomic<uint8_t> webProxyCredentialsNeeded; /* asked of the application after the lock */
    ZelString serviceType;
    std::atomic<uint8_t> servicesReady;
    /* The endpoint's location and pool id as its services announce them (a ZelComponentProperties);
       changed and handed on under the service lock. */
    ZelSharedPtr componentProperties;
    ZelString id;
    ZelString host;
    uint32_t port;
    ZelClientUser clientUser;
    uint8_t clientUserValid;
    ZelMutex clientUserLock;
    /* Calls made on the client user outside its lock, which its destruction waits for. Its logins,
       logouts and detaches set signaling listeners, and such a setter waits for the listener calls in
       flight, which may come back for the lock through the application. */
    int32_t clientUserUses;
    ZelCondition clientUserUnused; /* bound to clientUserLock */
    ZelMutex serviceLock; /* the service fields, id, host, port and the stored texts */
    std::atomic<int32_t> state; /* a QuiloUserState */
    std::atomic<uint8_t> tenantLogin;
    ZelString applicationName;
    ZelString webProxyAddress;
    ZelString webProxyUsername;
    ZelString webProxyPassword;
    QuiloLatencyTest latencyTest;
    ZelString latencyTestUrl;
    std::atomic<uint8_t> awaitingLatencyTest; /* whoever clears it runs the client login */
    ZelTimer loginTimer;
    ZelTime loginTimeout;
    /* The contact listener: written only while its guard is disabled. */
    ZelCallbackGuard contactGuard;
    QuiloUserOnUpdateSelf onUpdateSelf;
    QuiloUserOnUpdateRosterContact onUpdateRosterContact;
    QuiloUserOnRemoveRosterContact onRemoveRosterContact;
    ZelSet_QuiloContact roster; /* the user's own contact too */
    ZelMutex rosterLock;
    /* Each request replaces its kind's callback; later results of earlier requests reach it too. */
    std::atomic<QuiloUserOnUserSearchResults> onUserSearchResults;
    std::atomic<QuiloUserOnRoomSearchResults> onRoomSearchResults;
    std::atomic<QuiloUserOnRecentRoomResults> onRecentRoomResults;
    std::atomic<QuiloUserOnFavoriteRoomResults> onFavoriteRoomResults;
    std::atomic<QuiloUserOnGetContactResult> onGetContactResult;
    /* Room creation. Under the service lock: requests waiting for a conference service, oldest
       first, and every room whose creation has not completed, by create token (kept alive there).
       Under the objects lock: the live rooms by id, held weakly. Each request replaces the one
       stored completion callback. */
    ZelVector<QuiloUserProvisionalRoomInfo*> pendingRooms;
    ZelHashMap_QuiloRoom createTokenMap;
    /* The size of createTokenMap, for a hold letting go where the service lock may not be taken.
       Stored, and read by a hold deciding whether it is the last, under pendingLock: a lock of its
       own, under which nothing else is taken, so that of holds letting go together one decides. */
    std::atomic<uint32_t> pendingCreations;
    std::mutex pendingLock;
    ZelHashMap_QuiloRoomWeakRef roomMap;
    ZelMutex objectsLock;
    std::atomic<QuiloUserOnRoomCreated> onRoomCreated;
    /* Calls: the live ones by id, held weakly, under the objects lock; the call listener, written
       only while its guard is disabled; the latest creation's callback. */
    ZelHashMap<ZelString, ZelWeakPtr> callMap;
    ZelCallbackGuard callGuard;
    QuiloUserOnCallCreatedByInvite onCallCreatedByInvite;
    std::atomic<QuiloUserOnCallCreated> onCallCreated;
    /* The room listener, written only while its guard is disabled. */
    ZelCallbackGuard roomGuard;
    QuiloUserOnRoomCreatedByInvite onRoomCreatedByInvite;
} QuiloUserImpl;

/* Last references dropped inside a report of the engine would tear their object down under the
   code still running the report on that thread: they go on a thread of their own, counted so that a
   stop can wait for them. */
struct QuiloReleases_
{
    std::mutex lock;
    std::condition_variable done;
    int pending = 0;
};
/* A holder counts itself in while it holds, and leaves by dropping its handle: when that is the last
   reference, on a thread of its own that leaves once the object is gone. */
void QuiloReleasesEnter_(QuiloReleases_* releases);
void QuiloReleasesLeave_(QuiloReleases_* releases, ZelSharedPtr* handle);
/* The same for a user's hold, which is also the last when only the user's pending rooms hold it besides. */
void QuiloUserReleasesLeave_(ZelSharedPtr* user);
/* A hold taken on one thread and given up on another (a task queued for a user): counted while it
   lasts, without the thread's own count of holds. */
void QuiloReleasesCount_(QuiloReleases_* releases);
void QuiloReleasesUncount_(QuiloReleases_* releases);
/* Waits until no holder is in. */
void QuiloReleasesAwait_(QuiloReleases_* releases);
/* The holders of users inside their reports: a user's last reference there would stop its services
   under the connection whose report is running. */
QuiloReleases_* QuiloUserReleases_(void);
/* Waits until no report holds a user and those released there are gone. */
void QuiloUserAwaitReleases_(void);

/* The user behind a weak reference (a handler's data, a request's context), held while it lives;
   impl is NULL once the user has gone. */
struct QuiloUserLocked_
{
    ZelSharedPtr handle;
    QuiloUserImpl* impl = NULL;
    explicit QuiloUserLocked_(const void* weakSelf)
    {
        if (weakSelf == NULL)
            return;
        /* Counted in before the user is taken: a stop that finds no holder must not miss one that
           holds the user already and is about to count itself. */
        QuiloReleasesEnter_(QuiloUserReleases_());
        entered = true;
        if (ZelSharedPtrConstructFromWeakPtr(&handle, static_cast<const ZelWeakPtr*>(weakSelf)) != NULL)
            impl = static_cast<QuiloUserImpl*>(handle.object);
    }
    /* A copy of a handle that holds the user already (a room's or a call's): it too may be the last
       hold besides the user's pending rooms by the time it goes. */
    explicit QuiloUserLocked_(const ZelSharedPtr* user)
    {
        QuiloReleasesEnter_(QuiloUserReleases_());
        entered = true;
        if (user != NULL && user->object != NULL && ZelSharedPtrConstructCopy(&handle, user) != NULL)
            impl = static_cast<QuiloUserImpl*>(handle.object);
        else
            handle = ZelSharedPtr{};
    }
    ~QuiloUserLocked_()
    {
        ZEL_TEST_HOOK("QuiloUserLocked_Leave");
        if (entered)
            QuiloUserReleasesLeave_(&handle);
    }
    QuiloUserLocked_(const QuiloUserLocked_&) = delete;
    QuiloUserLocked_& operator=(const QuiloUserLocked_&) = delete;

  private:
    bool entered = false;
};

/* The user id a login token carries: the token is Base64 of NUL-terminated fields and the id is
   the second. False, with userId unchanged, for text that is not Base64, decodes to nothing, or
   whose second field is empty or does not end within the decoded bytes. */
ZelBool QuiloUserGetUserIdFromToken_(const char* token, ZelString* userId);

const ZelWeakPtr* QuiloUserGetWeakRef_(QuiloUser* user);
ZelClientUser* QuiloUserGetClientUser_(QuiloUser* user);
ZelBool QuiloUserIsTenantLogin_(QuiloUser* user);
QuiloUserState QuiloUserGetState_(QuiloUser* user);
/* Destroys the client user at once, if it is still there; a later logout then does nothing at the
   client layer. */
void QuiloUserTerminateClientUser_(QuiloUser* user);
/* 30 s unless a test wants a login to time out sooner. */
void QuiloUserSetLoginTimeout_(QuiloUser* user, ZelTime timeout);
/* The bind resource of the latest XMPP start: the endpoint id, "_" and 16 upper-case hex digits. */
ZelBool QuiloUserSetXmppResource_(QuiloUserImpl* impl, ZelString* resource);
ZelBool QuiloUserStartXmppService_(QuiloUserImpl* impl, const ZelLoginCredentials* credentials, const ZelString* uri,
                                   const QuiloTlsConfig* tlsConfig);
ZelBool QuiloUserStartPortalService_(QuiloUserImpl* impl, const ZelString* host, uint32_t port,
                                     const ZelLoginCredentials* credentials, const QuiloTlsConfig* tlsConfig);
void QuiloUserStopXmppService_(QuiloUserImpl* impl);
/* Registered with the XMPP service: services become ready once a conference service is listed. */
void QuiloUserServicesChangedCallback(ZelSignalingUser* services, const ZelVector<ZelXmppDiscoveredService>* added,
                                      const ZelVector<ZelXmppDiscoveredService>* removed, ZelBool discovering,
                                      void* userData);
/* Contacts and searches: the listener guard, roster and lock, and the client-user slots 4 and 5. */
ZelBool QuiloUserContactsConstruct_(QuiloUserImpl* impl);
void QuiloUserContactsDestruct_(QuiloUserImpl* impl);
void QuiloUserUpdateRosterContactCallback(ZelClientUser* clientUser, const ZelContact* contact, void* userData);
void QuiloUserRemoveRosterContactCallback(ZelClientUser* clientUser, const ZelString* id, void* userData);
/* Calls onWebProxyCredentialsRequest when an XMPP start asked for it; never under the service lock. */
void QuiloUserRequestWebProxyCredentials_(QuiloUserImpl* impl);
void QuiloUserStopPortalService_(QuiloUserImpl* impl);

/* Room creation: the containers above and the client-user slot 23. */
ZelBool QuiloUserRoomsConstruct_(QuiloUserImpl* impl);
void QuiloUserRoomsDestruct_(QuiloUserImpl* impl);
/* Lets go of one hold on a user; when only its pending room creations still hold it, they go too. */
void QuiloUserReleaseHeld_(ZelSharedPtr* user);
void QuiloUserRoomCreatedCallback(ZelClientUser* clientUser, const ZelRoom* clientRoom, int32_t result,
                                  void* userData);
/* Slot 10: a room the user was invited to goes to the room listener, which keeps it by copying it. */
void QuiloUserInviteToRoomCallback(ZelClientUser* clientUser, const ZelRoom* clientRoom,
                                   const ZelRoomProperties* properties, const ZelContact* inviter, const char* text,
                                   void* userData);
/* Replays the pending requests once a conference service is known; under the service lock. */
void QuiloUserReplayPendingRooms_(QuiloUser* user, QuiloUserImpl* impl, const ZelString* conferenceService);
/* Appends a strong handle of every live room of the room map. */
ZelBool QuiloUserGetRooms_(QuiloUser* user, ZelVector_QuiloRoom* rooms);
/* A new create token: 15 random bytes in standard Base64. */
ZelBool QuiloUserMakeCreateToken_(ZelString* token);
/* The conversation search's end: picks the earliest non-public room of the records, or creates one. */
typedef struct ZelSearchRequest ZelSearchRequest;
typedef struct ZelSearchResult ZelSearchResult;
void QuiloUserRoomConstructQueryCallback(const ZelSearchRequest* request, const ZelSearchResult* result, void* data);
/* Whether the signaling user offers a room search service, which the conversation search needs. */
ZelBool QuiloUserHasRoomSearchService_(QuiloUserImpl* impl);
/* Sends the conversation search of the members to the first room search service with the info as
   context; false (the info left to the caller) when it cannot go out. */
ZelBool QuiloUserSendConversationQuery_(QuiloUserImpl* impl, const ZelVector<ZelString>* members,
                                        QuiloUserProvisionalRoomInfo* info);
/* Walks the records of a conversation search: (id, public, creation time) of each. */
typedef void (*QuiloUserConversationRecordVisit_)(const ZelString* id, const ZelString* isPublic,
                                                  int64_t creationTime, void* context);
void QuiloUserEachConversationRecord_(const ZelSearchResult* result, QuiloUserConversationRecordVisit_ visit,
                                      void* context);

/* Calls: the call map, the call listener and the client-user slot 9. */
ZelBool QuiloUserCallsConstruct_(QuiloUserImpl* impl);
void QuiloUserCallsDestruct_(QuiloUserImpl* impl);
void QuiloUserInviteToCallCallback(ZelClientUser* clientUser, const ZelSharedPtr* zelCall, void* userData);
/* Slots 52 and 54: an encoder of a local source and a decoder of a remote source were built. */
void QuiloUserOnEncoderCreated(ZelClientUser* clientUser, const ZelSource* source, void* encoder, void* userData);
void QuiloUserOnDecoderCreated(ZelClientUser* clientUser, const ZelRemoteSource* source, void* decoder,
                               void* userData);
/* A call enters the map at its construction and leaves it at its destruction; the entry goes only
   when it still names that call. */
void QuiloUserOnCallAdded(QuiloUser* user, const ZelWeakPtr* call, const ZelString* callId);
void QuiloUserOnCallRemoved_(QuiloUser* user, const ZelWeakPtr* call, const ZelString* callId);
/* Appends a strong handle of every live call of the call map. */
ZelBool QuiloUserGetCalls_(QuiloUser* user, ZelVector<ZelSharedPtr>* calls);
/* The live public call around that client call, as a strong handle in found. */
ZelBool QuiloUserFindCall_(QuiloUser* user, const ZelSharedPtr* zelCall, ZelSharedPtr* found);

/* The endpoint's location (a ZelGeoCoords) and pool id: kept in the component properties and handed
   to the latest service, if any. False when the properties cannot be changed. */
ZelBool QuiloUserSetLocation_(QuiloUser* user, const ZelSharedPtr* location);
ZelBool QuiloUserSetPoolId_(QuiloUser* user, const ZelString* poolId);
/* Hands the properties to the latest service: a start does so before the service runs. */
void QuiloUserHandOnComponentProperties_(QuiloUserImpl* impl);

/* Statistics: the user's record with one record per live room, and a named statistics text handed
   to the signaling user (false when it offers no way to send one). */
extern "C" ZelBool QuiloUserGetStats(QuiloUser* user, QuiloUserStats* stats);
/* The room's own record; the user appends those that answer true. */
extern "C" ZelBool QuiloRoomGetStats(QuiloRoom* room, QuiloRoomStats* stats);
ZelBool QuiloUserSendStatistics_(QuiloUser* user, const ZelString* roomAddress, const char* name, const char* text);

#endif
