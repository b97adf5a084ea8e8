#ifndef PORTAL_ZELPORTALSESSIONENTRY_H
#define PORTAL_ZELPORTALSESSIONENTRY_H

#include "portal/ZelPortalSessionCommand.h"

/* The owner's asynchronous room, contact and conference operations: each queues one command
   whose callback later runs once on the command thread. Numeric results are 200 when queued
   and 1011 when the command could not be built or was refused. */

ZelBool ZelPortalSessionCreateRoom(ZelPortalSession* session, const char* name, const char* extension,
                                   const ZelPortalEntity* entity,
                                   ZelPortalSessionCreateRoomCallback callback);
/* 1013 when oldPassword is not the session's password. */
int32_t ZelPortalSessionUpdatePassword(ZelPortalSession* session, const char* oldPassword,
                                       const char* newPassword,
                                       ZelPortalSessionUpdatePasswordCallback callback);
ZelBool ZelPortalSessionAddToMyContacts(ZelPortalSession* session, const ZelPortalEntity* entity,
                                        ZelPortalSessionEntityCallback callback);
ZelBool ZelPortalSessionRemoveFromMyContacts(ZelPortalSession* session, const ZelPortalEntity* entity,
                                             ZelPortalSessionEntityCallback callback);
int32_t ZelPortalSessionMuteAudio(ZelPortalSession* session, const char* conferenceId,
                                  const char* participantId, ZelPortalSessionParticipantCallback callback);
int32_t ZelPortalSessionUnmuteAudio(ZelPortalSession* session, const char* conferenceId,
                                    const char* participantId, ZelPortalSessionParticipantCallback callback);
int32_t ZelPortalSessionStopVideo(ZelPortalSession* session, const char* conferenceId,
                                  const char* participantId, ZelPortalSessionParticipantCallback callback);
int32_t ZelPortalSessionStartVideo(ZelPortalSession* session, const char* conferenceId,
                                   const char* participantId, ZelPortalSessionParticipantCallback callback);
int32_t ZelPortalSessionMuteAudioServerAll(ZelPortalSession* session, const char* conferenceId,
                                           int32_t muteState, ZelPortalSessionServerAllCallback callback);
int32_t ZelPortalSessionMuteVideoServerAll(ZelPortalSession* session, const char* conferenceId,
                                           int32_t muteState, ZelPortalSessionServerAllCallback callback);
int32_t ZelPortalSessionGetConferenceID(ZelPortalSession* session, ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionDisconnectConferenceAll(ZelPortalSession* session, const char* conferenceId,
                                                ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionCreateRoomPIN(ZelPortalSession* session, const char* roomId, const char* pin,
                                      ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionCreateWebcastPIN(ZelPortalSession* session, const char* roomId, const char* pin,
                                         ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionCreateModeratorPIN(ZelPortalSession* session, const char* roomId, const char* pin,
                                           ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionCreateRoomURL(ZelPortalSession* session, const char* roomId,
                                      ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionCreateWebcastURL(ZelPortalSession* session, const char* roomId,
                                         ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionCreateModeratorURL(ZelPortalSession* session, const char* roomId,
                                           ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionRemoveRoomPIN(ZelPortalSession* session, const char* roomId,
                                      ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionRemoveRoomURL(ZelPortalSession* session, const char* roomId,
                                      ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionRemoveWebcastPIN(ZelPortalSession* session, const char* roomId,
                                         ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionRemoveWebcastURL(ZelPortalSession* session, const char* roomId,
                                         ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionRemoveModeratorPIN(ZelPortalSession* session, const char* roomId,
                                           ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionRemoveModeratorURL(ZelPortalSession* session, const char* roomId,
                                           ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionLockRoom(ZelPortalSession* session, const ZelPortalEntity* entity,
                                 ZelPortalSessionResultCallback callback);
int32_t ZelPortalSessionUnlockRoom(ZelPortalSession* session, const ZelPortalEntity* entity,
                                   ZelPortalSessionResultCallback callback);
/* Sends the user service's invitation to the conference; the exchange's result goes to the
   callback (may be NULL) with the value, which the portal never sees. 1011 at once when either id is
   missing. */
int32_t ZelPortalSessionInvite(ZelPortalSession* session, const char* conferenceId,
                               const ZelPortalEntity* invitee, int32_t value,
                               ZelPortalSessionInviteCallback callback);
ZelBool ZelPortalSessionGetEntityByRoomKey(ZelPortalSession* session, const char* roomKey,
                                           const ZelPortalEntity* entity,
                                           ZelPortalSessionEntityCallback callback);

/* Queues the sign-in (accepted whatever the state); a user name is cut at its last at sign. The
   outcome reaches the session's loginResult callback, not `callback`. */
ZelBool ZelPortalSessionLogIn(ZelPortalSession* session, const char* portalHost, uint32_t portalPort,
                              const char* userName, const char* password, const char* caList,
                              ZelPortalSessionResultCallback callback);
void ZelPortalSessionLogOutAsync(ZelPortalSession* session, ZelPortalSessionResultCallback callback);
/* Drops the endpoint client and the signed-in data on the command thread. */
void ZelPortalSessionReset(ZelPortalSession* session, ZelPortalSessionResultCallback callback);
/* Signs in again after a Pause: 200 when queued, else 1011. */
int32_t ZelPortalSessionResume(ZelPortalSession* session, ZelPortalSessionResultCallback callback);

/* The entity's room PIN when it has a non-empty one, else NULL. */
const char* GetEntityPin_(const ZelPortalEntity* entity);
/* 1007 when the entity has a PIN and a different one is given; a join of an Active session waits
   for its answer and remembers the entity. */
int32_t ZelPortalSessionJoinAsync(ZelPortalSession* session, const ZelPortalEntity* entity, const char* pin,
                                  ZelPortalSessionJoinAsyncCallback callback);
/* Tells a running manager link first that no call is ringing. */
ZelBool ZelPortalSessionCallAsync(ZelPortalSession* session, const ZelPortalEntity* entity,
                                  ZelPortalSessionEntityCallback callback);
/* The callback gets the entity that was joined. */
ZelBool ZelPortalSessionLeaveAsync(ZelPortalSession* session, ZelPortalSessionEntityCallback callback);
ZelBool ZelPortalSessionSearch(ZelPortalSession* session, const char* query, int32_t entityType,
                               int32_t start, int32_t limit, ZelPortalSessionSearchCallback callback);
/* Without a callback the search runs on the caller's thread into `entities` and `total` and its
   result code is returned; with one, true when queued. */
int32_t ZelPortalSessionSearchMyContacts(ZelPortalSession* session, const char* query, int32_t entityType,
                                         int32_t start, int32_t limit, ZelVector_ZelPortalEntity* entities,
                                         uint32_t* total, ZelPortalSessionSearchCallback callback);
ZelBool ZelPortalSessionGetParticipants(ZelPortalSession* session, const ZelPortalEntity* entity,
                                        ZelPortalSessionEntitiesCallback callback);
ZelBool ZelPortalSessionGetLectureModeParticipants(ZelPortalSession* session, const ZelPortalEntity* entity,
                                                   const char* query, int32_t start,
                                                   ZelPortalSessionLectureModeCallback callback);
ZelBool ZelPortalSessionGetRooms(ZelPortalSession* session, const ZelPortalEntity* entity,
                                 ZelPortalSessionEntitiesCallback callback);
/* True without queueing outside the portal-user mode. */
ZelBool ZelPortalSessionGetEntity(ZelPortalSession* session, const ZelPortalEntity* entity,
                                  ZelPortalSessionEntityCallback callback);

/* Run on the caller's thread; refused, with an ERROR line, without connectivity to the portal. */
void ZelPortalSessionLogOut(ZelPortalSession* session);
/* Logs out and leaves the session Paused: 200, or 1011. */
int32_t ZelPortalSessionPause(ZelPortalSession* session);
/* An entity with a PIN needs that PIN given; it is then not sent. */
ZelBool ZelPortalSessionJoin(ZelPortalSession* session, const ZelPortalEntity* entity, const char* pin);
ZelBool ZelPortalSessionJoinMyRoom(ZelPortalSession* session);
/* NULL outside the portal-user mode or on failure. */
ZelPortalEntity* ZelPortalSessionGetMyEntity(ZelPortalSession* session, ZelPortalEntity* entity);
ZelBool ZelPortalSessionLeave(ZelPortalSession* session);
/* The call's result code, or 600 without connectivity. */
int32_t ZelPortalSessionCall(ZelPortalSession* session, const ZelPortalEntity* entity);
/* The manager notifications of a ring's answer: true when sent through a running manager link. */
ZelBool ZelPortalSessionAcceptCall(ZelPortalSession* session);
ZelBool ZelPortalSessionRejectCall(ZelPortalSession* session);
ZelBool ZelPortalSessionCancelCall(ZelPortalSession* session);
ZelBool ZelPortalSessionCancelJoin(ZelPortalSession* session);

#endif
