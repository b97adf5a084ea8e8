#ifndef XMPP_ZELXMPPMEMBERSHIP_H
#define XMPP_ZELXMPPMEMBERSHIP_H

#include "Zel/Os/ZelStopGuard.h"
#include "Zel/Os/ZelTimer.h"
#include "model/room/ZelParticipant.h"
#include "model/room/ZelRoomProperties.h"
#include "model/session/ZelSessionProperty.h"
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

#define ZEL_XMPP_MEMBERSHIP_PING_PERIOD (14LL * 1000 * 1000 * 1000)

typedef struct ZelXmppOccupant
{
    ZelString nickname;
    ZelString realJid;
    ZelString realBareJid;
    ZelString displayName;
    uint8_t anonymous; /* the room did not reveal the real JID */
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
    ZelHashMap<ZelString, ZelXmppOccupant*> occupants;
    ZelStopGuard listenerGuard;
    int32_t roomState;
    int32_t requestState;
    int32_t sessionState;
    uint8_t created;      /* this membership made the room */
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
/* The owner query submitting these properties, filtered by what the room's form offered. */
ZelBool ZelXmppMembershipBuildSubmit_(ZelXmppMembership* m, const ZelRoomProperties* properties, ZelSharedPtr* payload);
/* Sends the queued invitations once the room is made; the queue is emptied. */
void ZelXmppMembershipSendQueuedInvitations_(ZelXmppMembership* m);
/* The answer of the pending request of that key (NULL: none came in time): its callback once, then
   the entry goes; nothing when the key is no longer pending. */
void ZelXmppMembershipAnswerPending_(ZelXmppMembership* m, uint32_t key, const ZelSharedPtr* response);
/* Frees what is still pending when the membership goes. */
void ZelXmppMembershipClearPending_(ZelXmppMembership* m);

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
void ZelXmppMembershipOnPingResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
void ZelXmppMembershipOnPingTimer(ZelTimer* timer, void* data);

#endif
