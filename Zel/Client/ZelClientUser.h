#ifndef ZEL_CLIENT_ZELCLIENTUSER_H
#define ZEL_CLIENT_ZELCLIENTUSER_H

#include "Zel/Client/ZelClientContainers.h"
#include "Zel/Client/ZelCodecTable.h"
#include "Zel/Client/ZelResourceManagerConfig.h"
#include "Zel/Ice/ZelConnection.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelLocation.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelStopGuard.h"
#include "model/session/ZelSessionProperty.h"
#include "model/source/ZelSource.h"
#include "schemas/Protocol/ZelShowParameters.h"
#include "signaling/ZelSignalingInterfaces.h"
#include "transport/ZelNetworkInterfaceManager.h"
#include "transport/ZelTransportAddress.h"

/* The signaling-neutral login of the client core: it attaches to one signed-in signaling user,
   listens to it, forwards the public user's requests to it while logged in, and keeps what every
   room and call of the user shares (codecs, media connection descriptions, display name, location,
   session properties). Every upcall goes through the callback record the public layer fills.

   A signaling user and a membership are counted objects: when their owner word is not NULL it
   points to the ZelRefCounted at the start of the object. */

typedef struct ZelClientUser ZelClientUser;
typedef struct ZelClientMediaSession ZelClientMediaSession;
typedef struct ZelSrtpFactory ZelSrtpFactory;
typedef struct ZelTimerManager ZelTimerManager;
typedef struct ZelWatchdog ZelWatchdog;
typedef struct ZelRoomSelectedEntry ZelRoomSelectedEntry;
typedef struct ZelConnectionPayloadType ZelConnectionPayloadType;
typedef struct ZelResourceManagerConstraints ZelResourceManagerConstraints;
typedef ZelSharedPtr ZelRoom;

/* The 58 upcall slots in record order, then the user data word that ends every call. A NULL slot
   is skipped. Rooms and calls are passed as temporary handles. */
typedef struct ZelClientUserCallbacks
{
    void (*LoginComplete)(ZelClientUser* user, int32_t result, ZelBool secure, void* userData);          /* 0 */
    void (*LogoutComplete)(ZelClientUser* user, int32_t reason, void* userData);                          /* 1 */
    void (*TokenReceived)(ZelClientUser* user, const ZelLoginCredentials* credentials, void* userData);  /* 2 */
    void (*UserNotification)(ZelClientUser* user, void* userData);                                        /* 3 */
    void (*RosterContactUpdated)(ZelClientUser* user, const ZelContact* contact, void* userData);        /* 4 */
    void (*RosterContactRemoved)(ZelClientUser* user, const ZelString* id, void* userData);              /* 5 */
    void (*DirectMessageReceived)(ZelClientUser* user, const ZelChatMessage* message, ZelBool* sendReceipt,
                                  void* userData);                                                        /* 6 */
    void (*DirectMessageReceipt)(ZelClientUser* user, const ZelString* sender, uint64_t messageId,
                                 void* userData);                                                         /* 7 */
    void (*RemoteCameraControl)(ZelClientUser* user, const ZelSharedPtr* command, void* userData);       /* 8 */
    void (*InviteToCall)(ZelClientUser* user, const ZelSharedPtr* call, void* userData);                 /* 9 */
    void (*InviteToRoom)(ZelClientUser* user, const ZelRoom* room, const ZelRoomProperties* properties,
                         const ZelContact* inviter, const char* text, void* userData);                   /* 10 */
    void (*CallAnswered)(ZelClientUser* user, const ZelSharedPtr* call, void* userData);                 /* 11 */
    void (*CallEnded)(ZelClientUser* user, const ZelSharedPtr* call, int32_t reason, void* userData);     /* 12 */
    void (*CallWatchdogExpired)(ZelClientUser* user, const ZelSharedPtr* call, int32_t which, void* userData); /* 13 */
    void (*PeerCreated)(ZelClientUser* user, const ZelSharedPtr* call, const ZelRemoteParticipant* peer,
                        void* userData);                                                                  /* 14 */
    void (*PeerReserved)(ZelClientUser* user, void* userData);                                            /* 15 */
    void (*PeerDestroyed)(ZelClientUser* user, const ZelSharedPtr* call, const ZelRemoteParticipant* peer,
                          void* userData);                                                                /* 16 */
    void (*LocalSourceShown)(ZelClientUser* user, const ZelSharedPtr* call, const ZelLocalSource* source,
                             const ZelShowParameters* parameters, void* userData); /* 17 */
    void (*LocalSourceHidden)(ZelClientUser* user, const ZelSharedPtr* call, const ZelLocalSource* source,
                              void* userData);                                                            /* 18 */
    void (*PeerSourceAdded)(ZelClientUser* user, const ZelSharedPtr* call, const ZelRemoteParticipant* peer,
                            const ZelRemoteSource* source, void* userData);                               /* 19 */
    void (*PeerSourceUpdated)(ZelClientUser* user, const ZelSharedPtr* call, const ZelRemoteParticipant* peer,
                              const ZelRemoteSource* source, void* userData);                             /* 20 */
    void (*PeerSourceRemoved)(ZelClientUser* user, const ZelSharedPtr* call, const ZelRemoteParticipant* peer,
                              const ZelRemoteSource* source, void* userData);                             /* 21 */
    void (*PeerMediaReceived)(ZelClientUser* user, const ZelSharedPtr* call, const ZelRemoteSource* source,
                              const ZelSharedPtr* frame, void* userData);                                 /* 22 */
    void (*RoomCreated)(ZelClientUser* user, const ZelRoom* room, int32_t result, void* userData);       /* 23 */
    void (*RoomEntered)(ZelClientUser* user, const ZelRoom* room, void* userData);                       /* 24 */
    void (*RoomEnterFailed)(ZelClientUser* user, const ZelRoom* room, int32_t result, void* userData);   /* 25 */
    void (*RoomExited)(ZelClientUser* user, const ZelRoom* room, int32_t reason, void* userData);        /* 26 */
    void (*MediaReflectorAcquired)(ZelClientUser* user, const ZelRoom* room, const ZelConferenceInfo* reflector,
                                   void* userData);                                                       /* 27 */
    void (*MediaEnabled)(ZelClientUser* user, const ZelRoom* room, void* userData);                      /* 28 */
    void (*MediaEnableFailed)(ZelClientUser* user, const ZelRoom* room, int32_t reason, void* userData); /* 29 */
    void (*MediaDisabled)(ZelClientUser* user, const ZelRoom* room, int32_t reason, void* userData);     /* 30 */
    void (*RoomWatchdogExpired)(ZelClientUser* user, const ZelRoom* room, int32_t session, void* userData); /* 31 */
    void (*LocalSourceShowReceived)(ZelClientUser* user, const ZelRoom* room, const ZelLocalSource* source,
                                    const ZelShowParameters* parameters, void* userData); /* 32 */
    void (*LocalSourceHideReceived)(ZelClientUser* user, const ZelRoom* room, const ZelLocalSource* source,
                                  void* userData);                                                        /* 33 */
    void (*ParticipantAdded)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteParticipant* participant,
                             void* userData);                                                             /* 34 */
    void (*ParticipantUpdated)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteParticipant* participant,
                               void* userData);                                                           /* 35 */
    void (*ParticipantRemoved)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteParticipant* participant,
                               void* userData);                                                           /* 36 */
    void (*ParticipantClearanceChanged)(ZelClientUser* user, const ZelRoom* room,
                                        const ZelRemoteParticipant* participant, int32_t clearance,
                                        void* userData);                                                  /* 37 */
    void (*SelectedParticipantsChanged)(ZelClientUser* user, const ZelRoom* room, const ZelRoomSelectedEntry* diff,
                                        uint32_t diffCount, uint32_t generationSize, void* userData);     /* 38 */
    void (*LoudestParticipantChanged)(ZelClientUser* user, const ZelRoom* room,
                                      const ZelRemoteParticipant* participant, void* userData);           /* 39 */
    void (*RemoteMediaEnable)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteParticipant* participant,
                              void* userData);                                                            /* 40 */
    void (*RemoteMediaDisable)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteParticipant* participant,
                               void* userData);                                                           /* 41 */
    void (*ParticipantStateChanged)(ZelClientUser* user, const ZelRoom* room,
                                   const ZelRemoteParticipant* participant, void* userData);              /* 42 */
    void (*RemoteSourceAdded)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteParticipant* participant,
                              const ZelRemoteSource* source, void* userData);                             /* 43 */
    void (*RemoteSourceUpdated)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteParticipant* participant,
                                const ZelRemoteSource* source, void* userData);                           /* 44 */
    void (*RemoteSourceRemoved)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteParticipant* participant,
                                const ZelRemoteSource* source, void* userData);                           /* 45 */
    void (*MediaReceived)(ZelClientUser* user, const ZelRoom* room, const ZelRemoteSource* source,
                          const ZelSharedPtr* frame, void* userData);                                     /* 46 */
    void (*SubjectChanged)(ZelClientUser* user, const ZelRoom* room, const char* subject, void* userData); /* 47 */
    void (*MessageReceived)(ZelClientUser* user, const ZelRoom* room, const ZelChatMessage* message, ZelBool live,
                            ZelBool* handled, void* userData);                                            /* 48 */
    void (*MessageAcknowledged)(ZelClientUser* user, const ZelRoom* room, const ZelMembershipParticipant* participant,
                        uint64_t messageId, void* userData);                                              /* 49 */
    void (*MessageTypingIndication)(ZelClientUser* user, const ZelRoom* room,
                                    const ZelMembershipParticipant* participant, int32_t state,
                                    void* userData);                                                      /* 50 */
    /* The index of the entry to send with; the list's length lets the source take the first. */
    uint32_t (*SelectSendCodec)(ZelClientUser* user, const ZelLocalSource* source,
                                    const ZelVector<ZelConnectionPayloadType>* entries, void* userData);  /* 51 */
    void (*EncoderCreated)(ZelClientUser* user, const ZelSource* source, void* encoder, void* userData);  /* 52 */
    void (*EncoderDestroyed)(ZelClientUser* user, const ZelSource* source, void* encoder, void* userData); /* 53 */
    void (*DecoderCreated)(ZelClientUser* user, const ZelRemoteSource* source, void* decoder, void* userData); /* 54 */
    void (*DecoderDestroyed)(ZelClientUser* user, const ZelRemoteSource* source, void* decoder,
                             void* userData);                                                             /* 55 */
    void (*NetworkInterfacesChanged)(ZelClientUser* user, int32_t change, void* userData);                /* 56 */
    void (*ConnectionStatusChanged)(ZelClientUser* user, int32_t reason, void* userData);                 /* 57 */
    void* userData;
} ZelClientUserCallbacks;

/* Login states. */
enum
{
    ZEL_CLIENTUSER_LoggedOut = 0,
    ZEL_CLIENTUSER_LoggingIn = 1,
    ZEL_CLIENTUSER_LoggedIn = 2,
    ZEL_CLIENTUSER_LoggingOut = 3
};

/* Results of contact requests. */
typedef enum ZelClientUserRequestResult
{
    ZEL_CLIENTUSERREQUESTRESULT_OK = 0,
    ZEL_CLIENTUSERREQUESTRESULT_NoResponse = 1,
    ZEL_CLIENTUSERREQUESTRESULT_Unauthorized = 2,
    ZEL_CLIENTUSERREQUESTRESULT_MiscLocalError = 3,
    ZEL_CLIENTUSERREQUESTRESULT_MiscRemoteError = 4
} ZelClientUserRequestResult;

const char* ZelClientUserRequestResultToString(ZelClientUserRequestResult result);
ZelClientUserRequestResult ZelClientUserRequestResultFromSignaling(int32_t code);

/* The table-pointer members come first: the address of each is the listener object the signaling
   user is given, and every listener operation recovers the client user from it. */
struct ZelClientUser
{
    const ZelSignalingConnectionListenerTable* connectionListener;
    const ZelSignalingContactsListenerTable* contactListener;
    const ZelSignalingMessageListenerTable* eventListener;
    const ZelSignalingFeccListenerTable* cameraControlListener;
    const ZelSignalingIncomingSessionListenerTable* incomingCallListener;
    const ZelSignalingInvitationListenerTable* roomInvitationListener;
    ZelMutex lock;
    /* A ZelStopGuard every upcall of a room or a call runs inside: a room or call may outlive its user
       by the moment its last reference takes, so the destruction stops it and waits for those in
       flight. Rooms and calls keep the guard too, as their later upcalls still ask it. */
    ZelSharedPtr upcallGuard;
    ZelCondition releasesDone;  /* notified under lock as pendingReleases falls */
    int32_t pendingReleases;    /* last references of rooms and calls the timer thread still has to drop */
    int32_t state;
    ZelSignalingUser* signalingUser;
    ZelString displayName;
    ZelLocation location;
    uint8_t locationSet;
    ZelVector<ZelSessionProperty> sessionProperties;
    ZelString stunServer;
    ZelCodecTable codecTable;
    ZelNetworkInterfaceManager networkInterfaceManager;
    ZelVector<ZelConnection> mediaConnections;
    uint8_t iceEnabled;
    ZelResourceManagerConfig resourceConfig;
    ZelClientUserCallbacks callbacks;
    ZelTimerManager* timerManager;
    ZelSrtpFactory* mediaContext;
    void* userData;
    ZelAllocator* allocator;
};

ZelClientUser* ZelClientUserConstruct(ZelClientUser* user, ZelTimerManager* timerManager, ZelSrtpFactory* mediaContext,
                                      const ZelResourceManagerConfig* resourceConfig, void* userData,
                                      ZelAllocator* allocator);
void ZelClientUserDestruct(ZelClientUser* user);
/* The whole record, under the lock: the interface manager's thread reads it from construction on. */
void ZelClientUserSetCallbacks(ZelClientUser* user, const ZelClientUserCallbacks* callbacks);

ZelBool ZelClientUserAddSessionProperty(ZelClientUser* user, const char* name, const char* value);
ZelVector<ZelSessionProperty>* ZelClientUserGetSessionProperties(ZelClientUser* user, ZelVector<ZelSessionProperty>* out);
void ZelClientUserSetDisplayName(ZelClientUser* user, const char* name);
/* NULL or empty clears it. */
void ZelClientUserSetStunServer(ZelClientUser* user, const char* name);
void ZelClientUserSetIceEnabled(ZelClientUser* user, ZelBool enabled);
void ZelClientUserSetLocation(ZelClientUser* user, const ZelLocation* location);
void ZelClientUserClearLocation(ZelClientUser* user);
/* NULL when no location is set. */
ZelLocation* ZelClientUserGetLocation(ZelClientUser* user, ZelLocation* out);
const ZelResourceManagerConfig* ZelClientUserGetResourceManagerConfig(ZelClientUser* user);
int32_t ZelClientUserGetState(ZelClientUser* user);

/* Media connection descriptions: stored prepared (transport kind 2, every component with candidates). */
ZelBool ZelClientUserAddMediaConnection(ZelClientUser* user, const ZelConnection* connection);
void ZelClientUserClearMediaConnections(ZelClientUser* user);
ZelBool ZelClientUserSetMediaConnections(ZelClientUser* user, const ZelVector<ZelConnection>* connections);
/* The stored descriptions, copied under the lock. */
ZelBool ZelClientUserGetMediaConnections(ZelClientUser* user, ZelVector<ZelConnection>* out);
/* NULL builds the list from the usable interfaces. */
ZelBool ZelClientUserSetLocalAddresses(ZelClientUser* user, const ZelVector<ZelTransportAddress>* addresses);
/* Up interfaces that are not loopback; NULL when the manager is not started. */
ZelVector<ZelNetworkInterface>* ZelClientUserGetNetworkInterfaces(ZelClientUser* user,
                                                                  ZelVector<ZelNetworkInterface>* out);
/* One address per usable interface address on "UDP", then on "TCP"; true when any was made. */
ZelBool ZelClientUserBuildLocalAddresses(ZelClientUser* user, ZelVector<ZelTransportAddress>* out);
ZelBool ZelClientUserPrepareConnection(ZelClientUser* user, ZelConnection* connection);
/* Hands the stored descriptions to the session and starts its media. */
ZelBool ZelClientUserApplyMediaConnections(ZelClientUser* user, ZelClientMediaSession* session);
ZelClientMediaSession* ZelClientUserCreateMediaSession(ZelClientUser* user, ZelClientMediaSession* session,
                                                       ZelBool resourceFlag,
                                                       const ZelResourceManagerConfig* resourceConfig,
                                                       const ZelResourceManagerConstraints* record, void* owner);

/* 0 started, 1 when not logged out, else the connection's error. */
int32_t ZelClientUserLogin(ZelClientUser* user, ZelSignalingUser* signalingUser);
/* 0 started, 2 when not logged in, else the connection's error. */
int32_t ZelClientUserLogout(ZelClientUser* user);
void ZelClientUserDetachSignalingUser(ZelClientUser* user);

/* Forwarders: false or NULL unless logged in. */
ZelBool ZelClientUserUpdatePresence(ZelClientUser* user, const ZelContactPresence* presence);
ZelBool ZelClientUserAllowSubscriber(ZelClientUser* user, const ZelString* id);
ZelBool ZelClientUserBlockSubscriber(ZelClientUser* user, const ZelString* id);
ZelBool ZelClientUserAddRosterContact(ZelClientUser* user, const ZelContact* contact);
ZelBool ZelClientUserRemoveRosterContact(ZelClientUser* user, const ZelString* id);
ZelContact* ZelClientUserGetRosterContact(ZelClientUser* user, const ZelString* id, ZelContact* out);
typedef void (*ZelClientUserContactCallback)(ZelClientUser* user, const ZelContact* contact,
                                             ZelClientUserRequestResult result, void* data);
ZelBool ZelClientUserGetContact(ZelClientUser* user, const ZelString* id, ZelClientUserContactCallback callback,
                                void* data);
ZelBool ZelClientUserSendMessage(ZelClientUser* user, const ZelString* recipient, uint64_t messageId, const char* text);
ZelBool ZelClientUserGetSearchFields(ZelClientUser* user, const ZelString* service, ZelSearchFieldsCallback callback,
                                     void* data);
ZelBool ZelClientUserSearchUsers(ZelClientUser* user, const ZelSearchBasicRequest* request, uint32_t index,
                                 uint32_t max);
ZelBool ZelClientUserGetAdvancedSearchFields(ZelClientUser* user, const ZelString* service, int32_t kind,
                                             ZelSearchFieldsAdvancedCallback callback, void* data);
ZelBool ZelClientUserSendSearchQuery(ZelClientUser* user, const ZelSearchRequest* request, uint32_t offset,
                                     uint32_t max);
/* A session with one reference for the caller, or NULL. */
ZelSignalingSession* ZelClientUserCreateSession(ZelClientUser* user, const char* callee);
ZelSignalingSession* ZelClientUserFindSession(ZelClientUser* user, const ZelString* sessionId);
/* A configured membership with the caller's reference, or NULL. */
ZelSignalingMembership* ZelClientUserCreateMembership(ZelClientUser* user, const char* roomId,
                                                      const ZelRoomProperties* properties, const char* service);
ZelSignalingMembership* ZelClientUserCreateMembershipFromInvite(ZelClientUser* user, const char* room);
/* Display name and session properties, given under the lock. */
void ZelClientUserConfigureMembership(ZelClientUser* user, ZelSignalingMembership* membership);

/* Counting of the signaling objects (nothing when the owner word is NULL). */
void ZelSignalingMembershipAcquire(ZelSignalingMembership* membership);
void ZelSignalingMembershipRelease(ZelSignalingMembership* membership);
void ZelSignalingSessionAcquire(ZelSignalingSession* session);
void ZelSignalingSessionRelease(ZelSignalingSession* session);
/* A strong handle of the object behind self, false once it is gone. */
ZelBool ZelClientLockSelf_(const ZelWeakPtr* self, ZelSharedPtr* out);
/* Waits until every release handed to a timer thread has run (at once on such a thread). */
void ZelClientAwaitDeferredReleases(void);
/* Drops a temporary handle of a room or call taken inside a callback of something the room or call
   owns (its media session, membership or signaling session): the last one goes on the timer thread,
   through the room's or call's own timer manager and allocator, so that nothing it owns is freed
   under that callback. */
void ZelClientReleaseSelf_(ZelSharedPtr* handle, const ZelSharedPtr* upcallGuard, ZelTimerManager* timerManager,
                           ZelAllocator* allocator);
/* A room's or a call's application callbacks are set on the application's thread while network
   threads raise them. A raise reads its slot under the lock and runs inside the guard; a setter
   stores under the lock, then waits for the raises other threads have already begun, so that what
   the replaced data names may go once the setter returns. A raise that begins while the setter waits
   is not refused: it reads the new slot. */
template <typename Store>
inline void ZelClientSetCallback_(ZelMutex* lock, ZelCallbackGuard* guard, Store store)
{
    {
        ZelMutexHold hold(lock);
        store();
    }
    ZelCallbackGuardAwaitRunning(guard);
}
template <typename Callback, typename Raise>
inline void ZelClientRaiseCallback_(ZelMutex* lock, ZelCallbackGuard* guard, const Callback* slot,
                                    void* const* data, Raise raise)
{
    if (!ZelCallbackGuardEnter(guard))
        return;
    Callback callback;
    void* callbackData;
    {
        ZelMutexHold hold(lock);
        callback = *slot;
        callbackData = data != NULL ? *data : NULL;
    }
    if (callback != NULL)
        raise(callback, callbackData);
    ZelCallbackGuardLeave(guard);
}
/* Runs raise(user, temporary handle, user data, context) while the room or call behind self and the
   user live, between the DEBUG lines "Enter <name> callback" and "Leave <name> callback" when a name is given. */
typedef void (*ZelClientUserUpcallFunc_)(ZelClientUser* user, const ZelSharedPtr* handle, void* userData,
                                         void* context);
void ZelClientUserUpcallWith_(ZelClientUser* user, const ZelSharedPtr* upcallGuard, const ZelWeakPtr* self,
                              const char* name, ZelClientUserUpcallFunc_ raise, void* context);
/* Runs use(user) inside the user's upcall guard, which a room or a call keeps: false, without the
   call, once the user has gone. */
template <typename Use>
inline ZelBool ZelClientUserWith_(ZelClientUser* user, const ZelSharedPtr* upcallGuard, Use use)
{
    ZelStopGuard* guard = static_cast<ZelStopGuard*>(upcallGuard->object);
    if (!ZelStopGuardEnter(guard))
        return ZEL_FALSE;
    use(user);
    ZelStopGuardLeave(guard);
    return ZEL_TRUE;
}
/* Media activity at time (the largest value meaning now) of a room or a call: newer times only, and
   the watchdog restarted at most once per kick interval; both times are kept under lock. */
void ZelClientOnMediaActivity_(ZelMutex* lock, std::atomic<int64_t>* lastActivity, std::atomic<int64_t>* lastKick,
                               ZelWatchdog* watchdog, const ZelTime* time);
/* Takes the address byte of a remote description: addresses waiting go to the media session when
   it takes updates, and are dropped otherwise. */
void ZelClientSetAddressMode_(ZelMutex* lock, int32_t* addressMode, ZelVector<ZelTransportAddress>* pending,
                              ZelClientMediaSession* session, uint8_t mode);
/* One address per interface address on UDP, then the same on TCP; false without both transports. */
ZelBool ZelClientAppendLocalAddresses_(const ZelVector<ZelNetworkInterface>* interfaces,
                                       ZelVector<ZelTransportAddress>* out);
/* The encoder and decoder upcalls of a room's or a call's media session, through the upcall guard
   the room or call keeps: the session may report after the user has gone. */
void ZelClientUserAddCodecListeners_(const ZelSharedPtr* upcallGuard, ZelClientMediaSession* session);
void ZelSignalingUserAcquire(ZelSignalingUser* user);
void ZelSignalingUserRelease(ZelSignalingUser* user);

#endif
