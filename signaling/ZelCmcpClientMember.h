#ifndef SIGNALING_ZELCMCPCLIENTMEMBER_H
#define SIGNALING_ZELCMCPCLIENTMEMBER_H

#include "Zel/Os/ZelDeque.h"
#include "Zel/Os/ZelMutex.h"
#include "model/session/ZelParticipant.h"
#include "schemas/ZelMeshPackage/ZelFocusInfo.h"
#include "signaling/ZelCmcpClientSubscriber.h"
#include "signaling/ZelCmcpMember.h"

/* Member states. */
enum ZelCmcpClientMemberState : uint32_t
{
    ZEL_CMCP_MEMBER_IDLE = 0,
    ZEL_CMCP_MEMBER_JOINING = 1,
    ZEL_CMCP_MEMBER_JOIN_ANSWERED = 2, /* OK to the join; the server's Accept is still to come */
    ZEL_CMCP_MEMBER_LEAVE_WHILE_JOINING = 3,
    ZEL_CMCP_MEMBER_IN_CONFERENCE = 4,
    ZEL_CMCP_MEMBER_LEAVING = 5,
    ZEL_CMCP_MEMBER_TERMINATED = 6,
};

/* One listener event; its type is the listener slot it goes to. Every member is built (empty) with
   the event, whatever its type. */
typedef struct ZelCmcpMemberEvent
{
    int32_t type;
    int32_t value;                                 /* join result, clean flag or removed reason */
    ZelVector<ZelParticipantInfo> participants[3]; /* joined (the roster), updated, left */
    ZelVector<ZelString> ids;                      /* selection, or removed foci */
    ZelVector<ZelFocusInfo> foci[2];               /* added (the mesh roster), updated */
    ZelString texts[4];                            /* generic data: source, destination, protocol, content */
    ZelAllocator* allocator;
} ZelCmcpMemberEvent;

/* NULL when no memory is left. */
ZelCmcpMemberEvent* ZelCmcpMemberEventCreate(int32_t type, ZelAllocator* allocator);
void ZelCmcpMemberEventFree(ZelCmcpMemberEvent* event);

/* The participant side of one conference membership. */
typedef struct ZelCmcpClientMember
{
    ZelMutex stateLock;    /* state, flags, counters and the queue */
    ZelMutex listenerLock; /* held while the listener runs */
    ZelRefCounted refCount;
    ZelCmcpMember iface;
    ZelCmcpDialog dialog;
    ZelCmcpClientSubscriberListener subscriberListener;
    ZelString conference;
    ZelString meshId;
    ZelString session;
    ZelString localConferenceId;
    ZelString displayText;
    uint8_t meshEnabled;
    ZelRingBuffer_Ptr events; /* of ZelCmcpMemberEvent, waiting for the deliverer */
    ZelMemberFlags pendingFlags;
    uint8_t updating;
    ZelCmcpClientSubscriberInterface* participantSubscriber;
    ZelCmcpClientSubscriberInterface* selectedSubscriber;
    ZelCmcpClientSubscriberInterface* meshSubscriber; /* NULL without a mesh id */
    uint32_t state;
    uint8_t delivering;
    uint32_t leaveSteps;
    uint8_t cleanLeave;
    uint32_t ghostMode;
    ZelCmcpMemberListener* listener; /* written under both locks */
    ZelRefCounted* user;
    ZelAllocator* allocator;
} ZelCmcpClientMember;

/* Builds the record (its count at 1, freed to the allocator at 0) and its subscribers; NULL, with
   nothing left, on failure. The dialog is not registered here. */
ZelCmcpClientMember* ZelCmcpClientMemberConstruct(ZelCmcpClientMember* member, const char* name,
                                                  uint32_t number, const char* conference, const char* meshId,
                                                  ZelCmcpMemberUser* user, ZelCmcpPeerTransport* peer,
                                                  ZelCmcpManager* manager, ZelAllocator* allocator);

/* The interface operations, in slot order. */
ZelBool ZelCmcpClientMemberJoin(ZelCmcpMember* member, ZelCmcpMemberListener* listener);
ZelBool ZelCmcpClientMemberLeave(ZelCmcpMember* member);
void ZelCmcpClientMemberTerminate(ZelCmcpMember* member);
ZelBool ZelCmcpClientMemberShow(ZelCmcpMember* member, const ZelString* sourceId,
                                const ZelShowParameters* parameters);
ZelBool ZelCmcpClientMemberShowAuto(ZelCmcpMember* member, const ZelString* sourceId);
ZelBool ZelCmcpClientMemberShowOff(ZelCmcpMember* member, const ZelString* sourceId);
ZelBool ZelCmcpClientMemberSelectLoudest(ZelCmcpMember* member, uint32_t count);
ZelBool ZelCmcpClientMemberSelect(ZelCmcpMember* member, const uint32_t* order, const uint8_t* flags,
                                  uint8_t defaultFlag, const ZelShowParameters* parameters, uint32_t count,
                                  ZelBool force);
ZelBool ZelCmcpClientMemberSetSelfView(ZelCmcpMember* member, int32_t policy);
ZelBool ZelCmcpClientMemberSetDynamicView(ZelCmcpMember* member, ZelBool flag);
ZelBool ZelCmcpClientMemberSetVisibility(ZelCmcpMember* member, const ZelVector<ZelString>* shown,
                                         const ZelVector<ZelString>* hidden);
ZelBool ZelCmcpClientMemberSendGenericData(ZelCmcpMember* member, const char* source, const char* destination,
                                           const char* protocol, const char* content);
ZelBool ZelCmcpClientMemberSetDisplayText(ZelCmcpMember* member, const char* text);
ZelBool ZelCmcpClientMemberSetGhostMode(ZelCmcpMember* member, uint32_t mode);
ZelBool ZelCmcpClientMemberUpdate(ZelCmcpMember* member, const ZelMemberFlags* flags);
ZelBool ZelCmcpClientMemberSetLocalConferenceId(ZelCmcpMember* member, const char* id);
ZelRefCounted* ZelCmcpClientMemberGetUser(ZelCmcpMember* member);

void ZelCmcpClientMemberRelease(ZelCmcpMember* member);

/* The record behind an interface the manager made. */
ZelCmcpClientMember* ZelCmcpClientMemberFromInterface(ZelCmcpMember* member);

/* Hands the event to the listener, or to the thread already delivering; it is freed either way.
   With inConferenceOnly it is freed unseen unless the member is in the conference. */
void ZelCmcpClientMemberQueueEvent(ZelCmcpClientMember* member, ZelCmcpMemberEvent* event,
                                   ZelBool inConferenceOnly);

#endif
