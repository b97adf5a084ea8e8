#ifndef XMPP_ZELXMPPMEMBERSHIP_H
#define XMPP_ZELXMPPMEMBERSHIP_H

#include "Zel/Os/ZelStopGuard.h"
#include "Zel/Os/ZelTimer.h"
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

typedef struct ZelXmppMembership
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
    ZelVector<ZelString> queuedInvitees;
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
    ZelAllocator* allocator;
} ZelXmppMembership;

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
