#ifndef PORTAL_ZELPORTALMEMBERSHIPROOMMEMBERSHIP_H
#define PORTAL_ZELPORTALMEMBERSHIPROOMMEMBERSHIP_H

#include "Zel/Os/ZelHashMap.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelStopGuard.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/ZelUri.h"
#include "model/room/ZelRoomProperties.h"
#include "model/source/ZelSource.h"
#include "model/session/ZelSessionDescription.h"
#include "portal/ZelPortalEntity.h"
#include "signaling/cs/ZelCsConfData.h"
#include "signaling/ZelSignalingInterfaces.h"

/* One portal room as the client room sees it: created, entered, left, administered through the
   portal session's commands; its events reach the client room's listener. */

typedef struct ZelPortalMembership ZelPortalMembership;
typedef struct ZelPortalSession ZelPortalSession;
typedef struct ZelPortalSessionJoinEvent ZelPortalSessionJoinEvent;
typedef struct ZelCmcpMember ZelCmcpMember;
/* The member interface record's operation table, under the name the room code knows it by. */
typedef struct ZelCmcpMemberOps ZelCmcpMemberInterface;
typedef struct ZelCmcpMemberListenerOps ZelCmcpMemberListenerOps;
typedef struct ZelCmcpMemberListener ZelCmcpMemberListener;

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

/* One member of the room's conference, keyed by id ("User_" + entity id, or "Guest_" + participant id). */
typedef struct ZelPortalMembershipMember
{
    ZelString id;
    ZelString name;
    ZelString uri;
    ZelString participantId;
    ZelBool anonymous;
    ZelBool audioMuted;
    ZelBool videoMuted;
    ZelVector<ZelSource> sources; /* from the conference's last roster event */
} ZelPortalMembershipMember;

ZelPortalMembershipMember* ZelPortalMembershipMemberConstruct(ZelPortalMembershipMember* member,
                                                              const char* id, const char* name,
                                                              const char* uri, const char* participantId,
                                                              ZelAllocator* allocator);
ZelPortalMembershipMember* ZelPortalMembershipMemberConstructCopy(ZelPortalMembershipMember* member,
                                                                  const ZelPortalMembershipMember* source);
ZelPortalMembershipMember* ZelPortalMembershipMemberAssign(ZelPortalMembershipMember* member,
                                                           const ZelPortalMembershipMember* source);
void ZelPortalMembershipMemberDestruct(ZelPortalMembershipMember* member);

template <>
struct ZelElementTraits<ZelPortalMembershipMember>
    : ZelRecordElementTraits<ZelPortalMembershipMember, ZelPortalMembershipMemberConstructCopy,
                             ZelPortalMembershipMemberAssign, ZelPortalMembershipMemberDestruct>
{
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
    ZelCmcpMember* member;                                 /* one reference while held */
    const ZelCmcpMemberListenerOps* memberEvents;          /* its address is the member's listener */
    ZelAllocator* allocator;
    ZelMutex lock; /* state, the conference fields, roomId, roomEntity, members and roomProperties; never
                      held across a listener or client callback */
    ZelStopGuard stopGuard;
    ZelPortalMembership* owner;
    int32_t state;
    ZelString roomId;
    ZelBool roomEntityValid;
    ZelPortalEntity roomEntity;
    int32_t maxAudioSources;
    int32_t maxShownSources;
    ZelHashMap<ZelString, ZelPortalMembershipMember> members;
    ZelRoomProperties roomProperties;
    ZelTimer joinTimer; /* on the owner's timer manager */
    ZelSessionDescription localDescription;
    ZelString conferenceName; /* the conference fields: the last join request's, under lock */
    ZelUri conferenceUri;
    ZelString participantUri;
    ZelString conferenceId;
    ZelCsConfData confData; /* the conference's data as its router's notifications left it */
    ZelSignalingMembershipCallback getPropertiesCallback; /* under lock, with its user data */
    void* getPropertiesUserData;
    uint32_t messageSequence; /* under lock */
    ZelSignalingMembershipCallback setPropertiesCallback;
    void* setPropertiesUserData;
} ZelPortalMembershipRoomMembership;

/* The first argument is not read; a NULL id gives an empty one. Construct leaves the storage to its
   caller when it fails; the record's last release returns it to the allocator. */
ZelPortalMembershipRoomMembership* ZelPortalMembershipRoomMembershipConstruct(ZelPortalMembershipRoomMembership* room,
                                                                              const void* unused,
                                                                              const ZelString* roomId,
                                                                              ZelPortalMembership* owner,
                                                                              ZelAllocator* allocator);
ZelPortalMembershipRoomMembership* ZelPortalMembershipRoomMembershipCreate(const void* unused,
                                                                           const ZelString* roomId,
                                                                           ZelPortalMembership* owner,
                                                                           ZelAllocator* allocator);
ZelSignalingMembership*
ZelPortalMembershipRoomMembershipGetInterface(ZelPortalMembershipRoomMembership* room);
void ZelPortalMembershipRoomMembershipRelease(ZelPortalMembershipRoomMembership* room);

/* User slots 8 and 7. */
ZelSignalingMembership* ZelPortalMembershipGetRoomMembership(ZelSignalingUser* user, const char* roomId);
ZelSignalingMembership* ZelPortalMembershipCreateRoomMembership(ZelSignalingUser* user, const char* name,
                                                                const ZelRoomProperties* properties,
                                                                const char* service);
/* For the owner's shutdown: final state, nothing more is done. */
void ZelPortalMembershipRoomMembershipStop_(ZelPortalMembershipRoomMembership* room);
/* Ends and lets go of the conference's member and session at once, without telling the listener: the
   signaling stack that carries them is about to go. */
void ZelPortalMembershipRoomMembershipEndConference_(ZelPortalMembershipRoomMembership* room);

/* The session's completions, declared for tests. */
void ZelPortalMembershipOnCreateRoomResult_(ZelPortalSession* session, const char* name,
                                            const char* extension, const ZelPortalEntity* entity,
                                            int32_t result, void* userData);
void ZelPortalMembershipOnFavoriteResult_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                          int32_t result, void* userData);
void ZelPortalMembershipOnUnfavoriteResult_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                            int32_t result, void* userData);
ZelBool ZelPortalMembershipOnDeleteRoomResult_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                               int32_t result, void* userData);

/* Room properties and moderation: membership slots 32 and 33 and the portal's answers. */
ZelBool ZelPortalMembershipRoomMembershipSetProperties(ZelSignalingMembership* handle,
                                                       const ZelRoomProperties* properties,
                                                       ZelSignalingMembershipCallback callback,
                                                       void* userData);
ZelBool ZelPortalMembershipRoomMembershipGetProperties(ZelSignalingMembership* handle,
                                                       ZelSignalingMembershipCallback callback,
                                                       void* userData);
int32_t ZelPortalMembershipPropertiesResult_(int32_t result);
void ZelPortalMembershipOnRoomEntity_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                      int32_t result, void* userData);
void ZelPortalMembershipOnLectureParticipants_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                               const char* query, uint32_t total, int32_t start,
                                               const ZelVector_ZelPortalEntity* entities, int32_t result,
                                               void* userData);
void ZelPortalMembershipOnModerationRefresh_(ZelPortalSession* session, const ZelPortalEntity* entity,
                                             const char* query, uint32_t total, int32_t start,
                                             const ZelVector_ZelPortalEntity* entities, int32_t result,
                                             void* userData);
void ZelPortalMembershipOnMediaControl_(ZelPortalSession* session, int32_t command, int32_t mediaType,
                                        void* userData);
/* Inserts the signed-in user as a member when absent. */
void ZelPortalMembershipAddOwnMember_(ZelPortalMembershipRoomMembership* room);
void dumpMembers(ZelPortalMembershipRoomMembership* room);
/* The member records of all members, reported to the client room as joined. */
void ZelPortalMembershipRosterOnEnter_(ZelPortalMembershipRoomMembership* room);

/* The portal's join and leave requests (the session's join and stopAlert callbacks). */
ZelBool ZelPortalMembershipJoinRequestFromPortal_(ZelPortalSession* session, const ZelUri* conferenceUri,
                                                  const ZelPortalSessionJoinEvent* event,
                                                  const ZelUri* participantUri, const ZelString* displayName,
                                                  ZelBool secure, void* userData);
void ZelPortalMembershipLeaveRequestFromPortal_(ZelPortalSession* session, int32_t reason, void* userData);
void joinRoomTimerExpired_(ZelTimer* timer, void* data);
/* The session's answer to an invitation, named by the value it was posted with; declared for tests. */
void ZelPortalMembershipOnInviteResult_(ZelPortalSession* session, int32_t value, int32_t result, void* userData);
extern const ZelCmcpMemberListenerOps kZelPortalMembershipMemberEvents;

/* Chat over the conference: membership slot 11 and the conference messages received. */
ZelBool ZelPortalMembershipRoomMembershipSendMessage(ZelSignalingMembership* handle, const char* text);
void ZelPortalMembershipGenericDataReceived(ZelCmcpMemberListener* events, ZelCmcpMember* member,
                                            const ZelString* from, const ZelString* to, const ZelString* type,
                                            const ZelString* payload);
void ZelPortalMembershipConfDataReceived(ZelPortalMembershipRoomMembership* room, const char* from,
                                         const char* payload);
void ZelPortalMembershipConfMessageReceived(ZelPortalMembershipRoomMembership* room, const char* from,
                                            const char* payload);
ZelBool ZelPortalMembershipConfMsgRecvdText(ZelPortalMembershipRoomMembership* room, const char* from,
                                            const ZelSharedPtr* message);

extern const ZelSignalingSessionListenerTable kZelPortalMembershipSessionEvents;

#endif
