#ifndef XMPP_ZELXMPPMEMBERSHIP_H
#define XMPP_ZELXMPPMEMBERSHIP_H

#include "Zel/Os/ZelStopGuard.h"
#include "Zel/Os/ZelTimer.h"
#include "model/room/ZelRoomProperties.h"
#include "model/session/ZelParticipant.h"
#include "model/session/ZelSessionProperty.h"
#include "signaling/ZelCmcpMember.h"
#include "signaling/ZelSignalingInterfaces.h"
#include "xmpp/ZelXmppSignalingConnection.h"

/* One membership of the signed-in user in a multi-user-chat room: naming, creating and configuring
   a new room, discovering an existing one, entering and leaving, the occupants, invitations
   received and the keep-alive ping. The client room drives it through ZelSignalingMembership and
   hears back through its listener. Reference counted; the interface record's owner is the record. */

typedef struct ZelXmppService ZelXmppService;

enum
{
    ZEL_XMPP_ROOM_NONE = 0,
    ZEL_XMPP_ROOM_CREATED = 1,
    ZEL_XMPP_ROOM_WAITNAME = 2,
    ZEL_XMPP_ROOM_CREATING = 3,
    ZEL_XMPP_ROOM_CONFIGURING = 4,
    ZEL_XMPP_ROOM_SUBMITTING = 5,
    ZEL_XMPP_ROOM_READY = 6,
    ZEL_XMPP_ROOM_DISCOVERING = 7,
    ZEL_XMPP_ROOM_DISCOVERING_INVITED = 8,
    ZEL_XMPP_ROOM_DISCOVERED = 9,
    ZEL_XMPP_ROOM_AVAILABLE = 10,
    ZEL_XMPP_ROOM_ENTERING = 11,
    ZEL_XMPP_ROOM_ENTERED = 12,
    ZEL_XMPP_ROOM_EXITING = 13,
    ZEL_XMPP_ROOM_EXITED = 14
};

enum
{
    ZEL_XMPP_REQUEST_NONE = 0,
    ZEL_XMPP_REQUEST_ENTER = 1,
    ZEL_XMPP_REQUEST_ENTERED = 2,
    ZEL_XMPP_REQUEST_CANCELLED = 3,
    ZEL_XMPP_REQUEST_LEAVING = 4
};

/* States of the conference media session. */
enum
{
    ZEL_XMPP_SESSION_IDLE = 0,
    ZEL_XMPP_SESSION_WAITCONNECTED = 1, /* route asked for before the room was entered */
    ZEL_XMPP_SESSION_GETTINGCONF = 2,   /* start sent, waiting for the conference */
    ZEL_XMPP_SESSION_WAITSTART = 3,     /* route acquired, waiting for EnableMedia */
    ZEL_XMPP_SESSION_INITIATING = 4,    /* Jingle session offered to the reflector */
    ZEL_XMPP_SESSION_JOINING = 5,       /* session accepted, conference member joining */
    ZEL_XMPP_SESSION_CONNECTED = 6,
    ZEL_XMPP_SESSION_LEAVING = 7,
    ZEL_XMPP_SESSION_TERMINATING = 8
};

typedef struct ZelXmppMembership ZelXmppMembership;

/* The listener records the membership hands its Jingle session and its conference member. */
typedef struct ZelXmppMembershipSessionListener
{
    ZelSignalingSessionListener base;
    ZelXmppMembership* owner;
} ZelXmppMembershipSessionListener;

typedef struct ZelXmppMembershipMemberListener
{
    ZelCmcpMemberListener base;
    ZelXmppMembership* owner;
} ZelXmppMembershipMemberListener;

#define ZEL_XMPP_MEMBERSHIP_PING_PERIOD (14LL * 1000 * 1000 * 1000)
/* Occupants a room keeps: the room's service names them, so what it can make us hold has a bound. */
#define ZEL_XMPP_MAX_OCCUPANTS 2048

typedef struct ZelXmppOccupant
{
    ZelString nickname;
    ZelString realJid;
    ZelString realBareJid;
    ZelString displayName;
    uint8_t anonymous; /* the room did not reveal the real JID */
    int32_t clearance; /* ZEL_ROOMCLEARANCE_*, -1 until the room names it */
} ZelXmppOccupant;

/* A request waiting for its answer; kinds as ZEL_XMPP_PENDING_*. */
enum
{
    ZEL_XMPP_PENDING_GET_PROPERTIES = 1,
    ZEL_XMPP_PENDING_SET_PROPERTIES = 2,
    ZEL_XMPP_PENDING_GET_USERS = 3,
    ZEL_XMPP_PENDING_SET_CLEARANCES = 4,
    ZEL_XMPP_PENDING_GET_HISTORY = 5,
    ZEL_XMPP_PENDING_GET_CURSOR = 6
};

typedef struct ZelXmppMembership ZelXmppMembership;

typedef struct ZelXmppPendingRequest
{
    uint32_t key;
    int32_t kind;
    ZelXmppMembership* membership;
    ZelSignalingMembershipCallback callback;
    void* userData;
    int32_t clearance;                   /* get users by clearance */
    ZelRoomProperties properties;        /* set room properties; constructed for that kind only */
    ZelVector_ZelRoomClearanceEntry clearances; /* set clearances; constructed for that kind only */
} ZelXmppPendingRequest;

/* The range of GetHistory: by message id (kind 0) or by time, around the apex. */
typedef struct ZelXmppHistoryRange
{
    int32_t kind;
    int64_t apex; /* a message id, or nanoseconds since 1970 */
    uint32_t before;
    uint32_t after;
} ZelXmppHistoryRange;

struct ZelXmppMembership
{
    ZelRefCounted refs;
    ZelSignalingMembership iface;
    ZelMutex lock;
    ZelVector<ZelSessionProperty> sessionProperties;
    ZelString displayName;
    ZelString nickname;
    ZelString mucService;
    uint8_t uniqueNames;
    ZelString roomJid;
    ZelString occupantJid;
    ZelString inviterJid;
    ZelString invitationReason;
    uint8_t invitationMediated;
    uint8_t hasInvitationReason;
    ZelVector<ZelString> queuedInvitees; /* pairs: user id, then the message or empty text */
    ZelHashMap<ZelString, ZelXmppOccupant*> occupants; /* at most ZEL_XMPP_MAX_OCCUPANTS */
    uint8_t occupantsFullTold;
    ZelStopGuard listenerGuard;
    int32_t roomState;
    int32_t requestState;
    int32_t sessionState;
    uint8_t created;      /* this membership made the room */
    uint8_t remade;       /* made again by a later enter: its creation was reported already */
    uint8_t fromStanza;   /* made for an incoming stanza; counted until a client room takes it */
    ZelTimer pingTimer;
    uint8_t pingAnswered;
    ZelRoomProperties roomProperties;
    ZelSharedPtr configurationQuery;
    ZelBitVector roomFeatures;
    ZelSignalingMembershipListener* listener;
    ZelXmppSignalingConnection* connection;
    ZelXmppService* service;
    ZelHashMap<uint32_t, ZelXmppPendingRequest*> pending; /* under the lock, by a key of its own */
    uint32_t nextRequest;
    /* The conference media session, under the lock. */
    uint8_t mediaRequested;
    uint8_t mediaConnected;
    int32_t mediaFailedReason;
    int32_t mediaEndedReason;
    ZelSharedPtr mediaStart; /* the prepared start element; no object until a route is asked for */
    ZelString reflectorJid;
    ZelString conferenceId;
    ZelSignalingSession* mediaSession; /* one reference while set */
    ZelCmcpMember* member;             /* one reference while set */
    ZelParticipantStateUpdate mediaState;
    uint32_t maxAudioSources;
    int32_t selfViewPolicy;
    uint8_t dynamicView;
    int32_t memberOption;
    ZelXmppMembershipSessionListener sessionListener;
    ZelXmppMembershipMemberListener memberListener;
    ZelAllocator* allocator;
};

/* Both return the interface record with one reference for the caller, or NULL with nothing left. */
ZelSignalingMembership* ZelXmppMembershipCreate(const char* roomName, const ZelRoomProperties* properties,
                                                const char* mucService, ZelXmppService* service,
                                                ZelXmppSignalingConnection* connection, ZelAllocator* allocator);
ZelSignalingMembership* ZelXmppMembershipCreateFromJid(const ZelString* roomJid, ZelXmppService* service,
                                                       ZelXmppSignalingConnection* connection,
                                                       ZelAllocator* allocator);
const ZelSignalingMembershipInterface* ZelXmppMembershipGetInterface(void);

ZelXmppMembership* ZelXmppMembershipFromInterface(ZelSignalingMembership* membership);
void ZelXmppMembershipAddRef(ZelXmppMembership* membership);
void ZelXmppMembershipRelease(ZelXmppMembership* membership);

ZelBool ZelXmppMembershipAttach(ZelSignalingMembership* m, ZelSignalingMembershipListener* listener);
ZelBool ZelXmppMembershipEnter(ZelSignalingMembership* m, ZelSignalingMembershipListener* listener);
ZelBool ZelXmppMembershipLeave(ZelSignalingMembership* m);
ZelBool ZelXmppMembershipStop(ZelSignalingMembership* m);
const ZelString* ZelXmppMembershipGetId(ZelSignalingMembership* m);
const char* ZelXmppMembershipGetName(ZelSignalingMembership* m);
ZelBool ZelXmppMembershipSetDisplayName(ZelSignalingMembership* m, const char* name);
ZelBool ZelXmppMembershipSetSessionProperties(ZelSignalingMembership* m,
                                              const ZelVector<ZelSessionProperty>* properties);

/* The room operations. GetHistory's range is a ZelXmppHistoryRange; SetClearances' list a
   ZelVector_ZelRoomClearanceEntry; ControlCamera's commands a handle over a ZelVector_ZelFeccCommand.
   Results reach the callback as a ZelSignalingMembershipResult: the code, then the properties (get
   properties), the vector of user JIDs (users by clearance), the vector of ZelChatMessage handles
   and the int64_t total (history), or the vectors of participants and of int64_t positions (cursor). */
ZelBool ZelXmppMembershipInvite(ZelSignalingMembership* m, const ZelString* userId, const char* message);
ZelBool ZelXmppMembershipInviteN(ZelSignalingMembership* m, const ZelVector<ZelString>* userIds, const char* message);
ZelBool ZelXmppMembershipRejectInvitation(ZelSignalingMembership* m);
ZelBool ZelXmppMembershipSetPresence(ZelSignalingMembership* m, const ZelContactPresence* presence);
ZelBool ZelXmppMembershipSetSubject(ZelSignalingMembership* m, const char* text);
ZelBool ZelXmppMembershipSendMessage(ZelSignalingMembership* m, const char* text);
ZelBool ZelXmppMembershipSendMessageAcknowledged(ZelSignalingMembership* m, uint64_t messageId);
ZelBool ZelXmppMembershipSendChatState(ZelSignalingMembership* m, int32_t state);
ZelBool ZelXmppMembershipControlCamera(ZelSignalingMembership* m, const ZelString* nickname, const ZelString* cameraId,
                                       const ZelSharedPtr* commands);
ZelBool ZelXmppMembershipSetRoomProperties(ZelSignalingMembership* m, const ZelRoomProperties* properties,
                                           ZelSignalingMembershipCallback callback, void* userData);
ZelBool ZelXmppMembershipGetRoomProperties(ZelSignalingMembership* m, ZelSignalingMembershipCallback callback,
                                           void* userData);
ZelBool ZelXmppMembershipSetClearances(ZelSignalingMembership* m, const void* clearances,
                                       ZelSignalingMembershipCallback callback, void* userData);
ZelBool ZelXmppMembershipGetUsersByClearance(ZelSignalingMembership* m, int32_t clearance,
                                             ZelSignalingMembershipCallback callback, void* userData);
ZelBool ZelXmppMembershipKick(ZelSignalingMembership* m, const char* nickname, const char* reason);
ZelBool ZelXmppMembershipGetHistory(ZelSignalingMembership* m, const void* range, ZelSignalingMembershipCallback callback,
                                    void* userData);
ZelBool ZelXmppMembershipGetMessageCursor(ZelSignalingMembership* m, const ZelString* participants,
                                          ZelSignalingMembershipCallback callback, void* userData);
ZelBool ZelXmppMembershipIsHistorySupported(ZelSignalingMembership* m);
ZelBool ZelXmppMembershipIsReceiptSupported(ZelSignalingMembership* m);
ZelBool ZelXmppMembershipIsMessageCursorSupported(ZelSignalingMembership* m);
/* The texts of the result codes; "Unknown" outside them. */
const char* ZelXmppMembershipGetResultName(int32_t result);
const char* ZelXmppMembershipSetResultName(int32_t result);

/* Shared by the membership's sources. */
ZelBool ZelXmppMembershipParticipant_(ZelXmppMembership* m, ZelMembershipParticipant* p, const char* id,
                                      const ZelString* name, const ZelString* userId, ZelBool local);
ZelBool ZelXmppMembershipOccupantParticipant_(ZelXmppMembership* m, const ZelXmppOccupant* o,
                                              ZelMembershipParticipant* p);
ZelBool ZelXmppMembershipLocalParticipant_(ZelXmppMembership* m, ZelMembershipParticipant* p);
/* The listener inside its guard, or NULL; a non-NULL result is left with ZelStopGuardLeave. */
ZelSignalingMembershipListener* ZelXmppMembershipEnterListener_(ZelXmppMembership* m);
/* call(listener, table) inside the listener guard, out of the lock; nothing once stopped. */
template <typename Call>
void ZelXmppMembershipNotify_(ZelXmppMembership* m, Call call)
{
    ZelSignalingMembershipListener* listener = ZelXmppMembershipEnterListener_(m);
    if (listener == NULL)
        return;
    call(listener, listener->table);
    ZelStopGuardLeave(&m->listenerGuard);
}
/* The owner query submitting these properties, filtered by what the room's form offered. */
ZelBool ZelXmppMembershipBuildSubmit_(ZelXmppMembership* m, const ZelRoomProperties* properties, ZelSharedPtr* payload);
/* Marks the configuration fields a form of the room offers in the room feature set; the caller holds the lock. */
void ZelXmppMembershipNoteOfferedFields_(ZelXmppMembership* m, const ZelVector<ZelSharedPtr>* fields);
/* Sends the queued invitations once the room is made; the queue is emptied. */
void ZelXmppMembershipSendQueuedInvitations_(ZelXmppMembership* m);
/* The answer of the pending request of that key (NULL: none came in time): its callback once, then
   the entry goes; nothing when the key is no longer pending. */
void ZelXmppMembershipAnswerPending_(ZelXmppMembership* m, uint32_t key, const ZelSharedPtr* response);
/* Frees what is still pending when the membership goes. */
void ZelXmppMembershipClearPending_(ZelXmppMembership* m);

/* The conference media session (its own source file). */
ZelBool ZelXmppMembershipAcquireMediaRoute(ZelSignalingMembership* m, const ZelNetworkInterfaces* interfaces,
                                           const ZelLocation* location);
ZelBool ZelXmppMembershipEnableMedia(ZelSignalingMembership* m, const ZelSessionDescription* capabilities, void* unused);
ZelBool ZelXmppMembershipDisableMedia(ZelSignalingMembership* m);
ZelBool ZelXmppMembershipGetRemoteSessionProperties(ZelSignalingMembership* m,
                                                    ZelVector<ZelSessionProperty>* properties);
void ZelXmppMembershipUpdateLocalCapabilities(ZelSignalingMembership* m, const ZelSessionDescription* capabilities);
ZelBool ZelXmppMembershipSetSourceOn(ZelSignalingMembership* m, const ZelString* sourceId,
                                     const ZelViewParameters* parameters);
ZelBool ZelXmppMembershipSetSourceOff(ZelSignalingMembership* m, const ZelString* sourceId);
ZelBool ZelXmppMembershipSetSourceAuto(ZelSignalingMembership* m, const ZelString* sourceId);
ZelBool ZelXmppMembershipSetMaxAudioSources(ZelSignalingMembership* m, uint32_t count);
ZelBool ZelXmppMembershipSetViewSlots(ZelSignalingMembership* m, const void* slots, uint32_t slotCount,
                                      const void* data, uint32_t dataSize, uint32_t first, uint32_t second);
ZelBool ZelXmppMembershipSetSelfViewPolicy(ZelSignalingMembership* m, int32_t policy);
ZelBool ZelXmppMembershipSetDynamicViewPolicy(ZelSignalingMembership* m, ZelBool flag);
ZelBool ZelXmppMembershipSetMemberOption(ZelSignalingMembership* m, int32_t value);
ZelBool ZelXmppMembershipSetStaticSources(ZelSignalingMembership* m, const ZelVector<ZelString>* shown,
                                          const ZelVector<ZelString>* hidden);
ZelBool ZelXmppMembershipSetMediaState(ZelSignalingMembership* m, const ZelMediaState* state);
/* "?" outside the states. */
const char* ZelXmppMembershipSessionStateName(int32_t state);
/* For the service: the room's conference element and media state element. */
void ZelXmppMembershipProcessConference(ZelXmppMembership* m, const ZelSharedPtr* conference);
void ZelXmppMembershipProcessMediaState(ZelXmppMembership* m, const ZelSharedPtr* state);
/* True for the room's own address and for our occupant address in it. */
ZelBool ZelXmppMembershipIsRoomSender(ZelXmppMembership* m, const ZelString* from);
void OnStartResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
/* For the membership's sources: set-up and teardown of the media members, the room entered (a route
   asked for early is due: moved under the lock, true when it was, and asked for once the room has
   heard of the entry), and Leave ending the media session. */
void ZelXmppMembershipMediaConstruct_(ZelXmppMembership* m);
void ZelXmppMembershipMediaDestruct_(ZelXmppMembership* m);
ZelBool ZelXmppMembershipMediaRoomEntered_(ZelXmppMembership* m);
void ZelXmppMembershipMediaRequestDueRoute_(ZelXmppMembership* m);
void ZelXmppMembershipMediaLeave_(ZelXmppMembership* m);

/* For the service: a presence from the room, and a room message (invitations here). */
void ZelXmppMembershipProcessPresence(ZelXmppMembership* m, const ZelSharedPtr* presence);
void ZelXmppMembershipProcessMessage(ZelXmppMembership* m, const ZelSharedPtr* message);
/* An invitation to this room: the inviter's JID, the reason or NULL, whether the room mediated it. */
void ZelXmppMembershipProcessInvitation(ZelXmppMembership* m, const ZelString* inviter, const ZelString* reason,
                                        ZelBool mediated);
/* True while no client room has attached or entered it. */
ZelBool ZelXmppMembershipIsUnclaimed(ZelXmppMembership* m);

/* The answers of its requests and the ping timer; response NULL is a time-out. Each ends the
   reference its request held. */
void OnUniqueNameResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
void OnConfigurationForm(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
void OnConfigurationSubmitted(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
void ProcessRoomDisco(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
void ZelXmppMembershipOnPingTimer(ZelTimer* timer, void* data);

#endif
