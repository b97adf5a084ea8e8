#include "portal/ZelPortalSessionEntry.h"

#include "portal/ZelPortalSessionEpClient.h"
#include "portal/ZelPortalSessionJoin.h"
#include "portal/ZelPortalSessionLogIn.h"
#include "portal/ZelPortalSessionSearch.h"
#include "portal/ZelPortalSessionSoap.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"

#include <string.h>

#include <string>

/* Builds a command of `type`, lets `fill` give its contents and queues it; nothing is left
   behind when either step fails. */
template <typename Fill>
static ZelBool Post_(ZelPortalSession* session, int32_t type, Fill fill)
{
    if (session == NULL || session->session == NULL)
        return ZEL_FALSE;
    ZelPortalSessionRecord* s = session->session;
    ZelPortalSessionCommand* command = ZelPortalSessionCommandConstruct_(type, s->allocator);
    if (command == NULL)
        return ZEL_FALSE;
    if (fill(command) == NULL || !PostPortalCmd_(s, command))
    {
        ZelPortalSessionCommandDestroy_(command);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

static int32_t Code_(ZelBool queued)
{
    return queued ? ZEL_PORTALSESSION_RESULT_OK : ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
}

ZelBool ZelPortalSessionCreateRoom(ZelPortalSession* session, const char* name, const char* extension,
                                   const ZelPortalEntity* entity, ZelPortalSessionCreateRoomCallback callback)
{
    return Post_(session, ZEL_PORTALSESSION_CMD_CreateRoom,
                 [&](ZelPortalSessionCommand* c)
                 { return ZelPortalSessionCreateRoomCmdConstruct_(c, name, extension, entity, callback); });
}

int32_t ZelPortalSessionUpdatePassword(ZelPortalSession* session, const char* oldPassword,
                                       const char* newPassword,
                                       ZelPortalSessionUpdatePasswordCallback callback)
{
    if (session == NULL || session->session == NULL)
        return ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    /* A copy: the command thread's login may replace the password meanwhile. */
    ZelPortalSessionRecord* record = session->session;
    ZelString current;
    ZelMutexLock(&record->lock);
    const ZelBool copied = ZelStringConstructCopy(&current, &record->password) != NULL;
    ZelMutexUnlock(&record->lock);
    ZEL_TEST_HOOK("ZelPortalSessionUpdatePassword");
    const ZelBool matches =
        copied && oldPassword != NULL && strcmp(oldPassword, ZelStringCStr(&current)) == 0;
    if (copied)
    {
        if (current.data != NULL)
            memset(current.data, 0, ZelStringLength(&current));
        ZelStringDestruct(&current);
    }
    if (!matches)
        return 1013;
    return Code_(Post_(session, ZEL_PORTALSESSION_CMD_UpdatePassword,
                       [&](ZelPortalSessionCommand* c)
                       { return ZelPortalSessionUpdatePasswordCmdConstruct_(c, newPassword, callback); }));
}

static ZelBool Contacts_(ZelPortalSession* session, const ZelPortalEntity* entity, ZelBool add,
                         ZelPortalSessionEntityCallback callback)
{
    if (callback == NULL)
        return ZEL_FALSE;
    return Post_(session, ZEL_PORTALSESSION_CMD_MyContacts,
                 [&](ZelPortalSessionCommand* c)
                 { return ZelPortalSessionEntityCmdConstruct_(c, entity, add, NULL, callback); });
}

ZelBool ZelPortalSessionAddToMyContacts(ZelPortalSession* session, const ZelPortalEntity* entity,
                                        ZelPortalSessionEntityCallback callback)
{
    return Contacts_(session, entity, ZEL_TRUE, callback);
}

ZelBool ZelPortalSessionRemoveFromMyContacts(ZelPortalSession* session, const ZelPortalEntity* entity,
                                             ZelPortalSessionEntityCallback callback)
{
    return Contacts_(session, entity, ZEL_FALSE, callback);
}

static int32_t Participant_(ZelPortalSession* session, int32_t type, const char* conferenceId,
                            const char* participantId, ZelPortalSessionParticipantCallback callback)
{
    return Code_(Post_(session, type,
                       [&](ZelPortalSessionCommand* c) {
                           return ZelPortalSessionConferenceCmdConstruct_(c, conferenceId, participantId, 0,
                                                                          callback, NULL);
                       }));
}

int32_t ZelPortalSessionMuteAudio(ZelPortalSession* session, const char* conferenceId,
                                  const char* participantId, ZelPortalSessionParticipantCallback callback)
{
    return Participant_(session, ZEL_PORTALSESSION_CMD_MuteAudio, conferenceId, participantId, callback);
}

int32_t ZelPortalSessionUnmuteAudio(ZelPortalSession* session, const char* conferenceId,
                                    const char* participantId, ZelPortalSessionParticipantCallback callback)
{
    return Participant_(session, ZEL_PORTALSESSION_CMD_UnmuteAudio, conferenceId, participantId, callback);
}

int32_t ZelPortalSessionStopVideo(ZelPortalSession* session, const char* conferenceId,
                                  const char* participantId, ZelPortalSessionParticipantCallback callback)
{
    return Participant_(session, ZEL_PORTALSESSION_CMD_StopVideo, conferenceId, participantId, callback);
}

int32_t ZelPortalSessionStartVideo(ZelPortalSession* session, const char* conferenceId,
                                   const char* participantId, ZelPortalSessionParticipantCallback callback)
{
    return Participant_(session, ZEL_PORTALSESSION_CMD_StartVideo, conferenceId, participantId, callback);
}

static int32_t ServerAll_(ZelPortalSession* session, int32_t type, const char* conferenceId,
                          int32_t muteState, ZelPortalSessionServerAllCallback callback)
{
    return Code_(Post_(session, type,
                       [&](ZelPortalSessionCommand* c) {
                           return ZelPortalSessionConferenceCmdConstruct_(c, conferenceId, NULL, muteState,
                                                                          NULL, callback);
                       }));
}

int32_t ZelPortalSessionMuteAudioServerAll(ZelPortalSession* session, const char* conferenceId,
                                           int32_t muteState, ZelPortalSessionServerAllCallback callback)
{
    return ServerAll_(session, ZEL_PORTALSESSION_CMD_MuteAudioServerAll, conferenceId, muteState, callback);
}

int32_t ZelPortalSessionMuteVideoServerAll(ZelPortalSession* session, const char* conferenceId,
                                           int32_t muteState, ZelPortalSessionServerAllCallback callback)
{
    return ServerAll_(session, ZEL_PORTALSESSION_CMD_MuteVideoServerAll, conferenceId, muteState, callback);
}

static int32_t Generic_(ZelPortalSession* session, int32_t type, const char* id, const char* pin,
                        const ZelPortalEntity* entity, ZelPortalSessionResultCallback callback)
{
    return Code_(Post_(session, type,
                       [&](ZelPortalSessionCommand* c)
                       { return ZelPortalSessionGenericCmdConstruct_(c, id, pin, entity, callback); }));
}

int32_t ZelPortalSessionGetConferenceID(ZelPortalSession* session, ZelPortalSessionResultCallback callback)
{
    return Generic_(session, ZEL_PORTALSESSION_CMD_GetConferenceID, NULL, NULL, NULL, callback);
}

int32_t ZelPortalSessionDisconnectConferenceAll(ZelPortalSession* session, const char* conferenceId,
                                                ZelPortalSessionResultCallback callback)
{
    return Generic_(session, ZEL_PORTALSESSION_CMD_DisconnectConferenceAll, conferenceId, NULL, NULL,
                    callback);
}

#define ZEL_ROOM_PIN_ENTRY_(Name, Type)                                                                      \
    int32_t ZelPortalSession##Name(ZelPortalSession* session, const char* roomId, const char* pin,           \
                                   ZelPortalSessionResultCallback callback)                                  \
    {                                                                                                        \
        return Generic_(session, Type, roomId, pin, NULL, callback);                                         \
    }
#define ZEL_ROOM_ENTRY_(Name, Type)                                                                          \
    int32_t ZelPortalSession##Name(ZelPortalSession* session, const char* roomId,                            \
                                   ZelPortalSessionResultCallback callback)                                  \
    {                                                                                                        \
        return Generic_(session, Type, roomId, NULL, NULL, callback);                                        \
    }

ZEL_ROOM_PIN_ENTRY_(CreateRoomPIN, ZEL_PORTALSESSION_CMD_CreateRoomPIN)
ZEL_ROOM_PIN_ENTRY_(CreateWebcastPIN, ZEL_PORTALSESSION_CMD_CreateWebcastPIN)
ZEL_ROOM_PIN_ENTRY_(CreateModeratorPIN, ZEL_PORTALSESSION_CMD_CreateModeratorPIN)
ZEL_ROOM_ENTRY_(CreateRoomURL, ZEL_PORTALSESSION_CMD_CreateRoomURL)
ZEL_ROOM_ENTRY_(CreateWebcastURL, ZEL_PORTALSESSION_CMD_CreateWebcastURL)
ZEL_ROOM_ENTRY_(CreateModeratorURL, ZEL_PORTALSESSION_CMD_CreateModeratorURL)
ZEL_ROOM_ENTRY_(RemoveRoomPIN, ZEL_PORTALSESSION_CMD_RemoveRoomPIN)
ZEL_ROOM_ENTRY_(RemoveRoomURL, ZEL_PORTALSESSION_CMD_RemoveRoomURL)
ZEL_ROOM_ENTRY_(RemoveWebcastPIN, ZEL_PORTALSESSION_CMD_RemoveWebcastPIN)
ZEL_ROOM_ENTRY_(RemoveWebcastURL, ZEL_PORTALSESSION_CMD_RemoveWebcastURL)
ZEL_ROOM_ENTRY_(RemoveModeratorPIN, ZEL_PORTALSESSION_CMD_RemoveModeratorPIN)
ZEL_ROOM_ENTRY_(RemoveModeratorURL, ZEL_PORTALSESSION_CMD_RemoveModeratorURL)

int32_t ZelPortalSessionLockRoom(ZelPortalSession* session, const ZelPortalEntity* entity,
                                 ZelPortalSessionResultCallback callback)
{
    return Generic_(session, ZEL_PORTALSESSION_CMD_LockRoom, NULL, NULL, entity, callback);
}

int32_t ZelPortalSessionUnlockRoom(ZelPortalSession* session, const ZelPortalEntity* entity,
                                   ZelPortalSessionResultCallback callback)
{
    return Generic_(session, ZEL_PORTALSESSION_CMD_UnlockRoom, NULL, NULL, entity, callback);
}

int32_t ZelPortalSessionInvite(ZelPortalSession* session, const char* conferenceId,
                               const ZelPortalEntity* invitee, int32_t value,
                               ZelPortalSessionInviteCallback callback)
{
    if (invitee == NULL)
        return ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    const char* inviteeId = ZelStringCStr(&invitee->entityID);
    return Code_(
        Post_(session, ZEL_PORTALSESSION_CMD_Invite,
              [&](ZelPortalSessionCommand* c)
              { return ZelPortalSessionInviteCmdConstruct_(c, conferenceId, inviteeId, value, callback); }));
}

ZelBool ZelPortalSessionGetEntityByRoomKey(ZelPortalSession* session, const char* roomKey,
                                           const ZelPortalEntity* entity,
                                           ZelPortalSessionEntityCallback callback)
{
    return Post_(session, ZEL_PORTALSESSION_CMD_GetEntityByRoomKey,
                 [&](ZelPortalSessionCommand* c)
                 { return ZelPortalSessionEntityCmdConstruct_(c, entity, ZEL_FALSE, roomKey, callback); });
}

ZelBool ZelPortalSessionLogIn(ZelPortalSession* session, const char* portalHost, uint32_t portalPort,
                              const char* userName, const char* password, const char* caList,
                              ZelPortalSessionResultCallback callback)
{
    if (session == NULL || session->session == NULL)
        return ZEL_FALSE;
    /* The password's length only. */
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelPortalSessionGetLogCategory(), "Login portal=%s user=%s pw=<%u bytes>",
            portalHost == NULL ? "" : portalHost, userName == NULL ? "" : userName,
            password == NULL ? 0u : (unsigned)strlen(password));
    const char* at = userName == NULL ? NULL : strrchr(userName, '@');
    std::string name = userName == NULL
                           ? std::string()
                           : std::string(userName, at != NULL ? at : userName + strlen(userName));
    return Post_(session, ZEL_PORTALSESSION_CMD_LogIn,
                 [&](ZelPortalSessionCommand* c)
                 {
                     return ZelPortalSessionLogInCmdConstruct_(c, portalHost, portalPort, name.c_str(),
                                                               password, caList, callback);
                 });
}

void ZelPortalSessionLogOutAsync(ZelPortalSession* session, ZelPortalSessionResultCallback callback)
{
    Generic_(session, ZEL_PORTALSESSION_CMD_LogOut, NULL, NULL, NULL, callback);
}

void ZelPortalSessionReset(ZelPortalSession* session, ZelPortalSessionResultCallback callback)
{
    Generic_(session, ZEL_PORTALSESSION_CMD_Reset, NULL, NULL, NULL, callback);
}

int32_t ZelPortalSessionResume(ZelPortalSession* session, ZelPortalSessionResultCallback callback)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelPortalSessionGetLogCategory(), "Executing Resume");
    return Generic_(session, ZEL_PORTALSESSION_CMD_Resume, NULL, NULL, NULL, callback);
}

const char* GetEntityPin_(const ZelPortalEntity* entity)
{
    if (entity == NULL || !entity->hasPIN || ZelStringLength(&entity->roomPIN) == 0)
        return NULL;
    return ZelStringCStr(&entity->roomPIN);
}

/* Counts as not sent without a running endpoint client. */
static ZelBool SendEndpointChanged_(ZelPortalSessionRecord* s, uint32_t lastRing, uint32_t lastAlert)
{
    ZelCsEpClient* client = ZelPortalSessionUseEpClient_(s);
    if (client == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&s->lock);
    const ZelBool running = s->epClientRunning;
    ZelMutexUnlock(&s->lock);
    ZEL_TEST_HOOK("SendEndpointChanged_");
    const ZelBool sent = running && ZelPortalSessionGetEpClientCalls_()->sendEndpointChanged(
                                        client, NULL, NULL, NULL, ZEL_FALSE, lastRing, ZEL_FALSE, lastAlert);
    ZelPortalSessionEndEpClientUse_(s);
    return sent;
}

/* The PIN is never logged, only its length. */
static void LogPinMismatch_(const char* pin)
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelPortalSessionGetLogCategory(),
            "Given pin of length %u does not match the real pin", pin == NULL ? 0u : (unsigned)strlen(pin));
}

int32_t ZelPortalSessionJoinAsync(ZelPortalSession* session, const ZelPortalEntity* entity, const char* pin,
                                  ZelPortalSessionJoinAsyncCallback callback)
{
    if (session == NULL || session->session == NULL || entity == NULL)
        return ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    ZelPortalSessionRecord* s = session->session;
    const char* real = GetEntityPin_(entity);
    if (real != NULL && pin != NULL && strcmp(real, pin) != 0)
    {
        LogPinMismatch_(pin);
        return ZEL_PORTALSESSION_RESULT_WRONG_PIN;
    }
    ZelBool copied = ZEL_TRUE;
    ZelMutexLock(&s->lock);
    if (s->state == ZEL_PORTALSESSION_STATE_Active)
    {
        s->state = ZEL_PORTALSESSION_STATE_WaitJoinResponse;
        copied = ZelPortalEntityAssign(&s->joinEntity, entity) != NULL;
    }
    ZelMutexUnlock(&s->lock);
    if (!copied)
        return ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    return Code_(Post_(session, ZEL_PORTALSESSION_CMD_JoinAsync,
                       [&](ZelPortalSessionCommand* c)
                       { return ZelPortalSessionJoinAsyncCmdConstruct_(c, entity, pin, callback); }));
}

ZelBool ZelPortalSessionCallAsync(ZelPortalSession* session, const ZelPortalEntity* entity,
                                  ZelPortalSessionEntityCallback callback)
{
    if (session == NULL || session->session == NULL || entity == NULL)
        return ZEL_FALSE;
    SendEndpointChanged_(session->session, 0, 0);
    return Post_(session, ZEL_PORTALSESSION_CMD_CallAsync,
                 [&](ZelPortalSessionCommand* c)
                 { return ZelPortalSessionEntityCmdConstruct_(c, entity, ZEL_FALSE, NULL, callback); });
}

ZelBool ZelPortalSessionLeaveAsync(ZelPortalSession* session, ZelPortalSessionEntityCallback callback)
{
    if (session == NULL || session->session == NULL)
        return ZEL_FALSE;
    ZelPortalSessionRecord* s = session->session;
    ZelPortalEntity joined;
    ZelMutexLock(&s->lock);
    ZelBool copied = ZelPortalEntityConstructCopy(&joined, &s->joinEntity) != NULL;
    ZelMutexUnlock(&s->lock);
    if (!copied)
        return ZEL_FALSE;
    ZelBool queued =
        Post_(session, ZEL_PORTALSESSION_CMD_LeaveAsync,
              [&](ZelPortalSessionCommand* c)
              { return ZelPortalSessionEntityCmdConstruct_(c, &joined, ZEL_FALSE, NULL, callback); });
    ZelPortalEntityDestruct(&joined);
    return queued;
}

ZelBool ZelPortalSessionSearch(ZelPortalSession* session, const char* query, int32_t entityType,
                               int32_t start, int32_t limit, ZelPortalSessionSearchCallback callback)
{
    return Post_(session, ZEL_PORTALSESSION_CMD_Search,
                 [&](ZelPortalSessionCommand* c) {
                     return ZelPortalSessionSearchCmdConstruct_(c, query, entityType, start, limit, callback);
                 });
}

int32_t ZelPortalSessionSearchMyContacts(ZelPortalSession* session, const char* query, int32_t entityType,
                                         int32_t start, int32_t limit, ZelVector_ZelPortalEntity* entities,
                                         uint32_t* total, ZelPortalSessionSearchCallback callback)
{
    if (session == NULL || session->session == NULL)
        return ZEL_FALSE;
    if (callback == NULL)
        return ZelPortalSessionDoSearchMyContacts_(session->session, query, entityType, start, limit,
                                                   entities, total);
    return Post_(session, ZEL_PORTALSESSION_CMD_SearchMyContacts,
                 [&](ZelPortalSessionCommand* c) {
                     return ZelPortalSessionSearchCmdConstruct_(c, query, entityType, start, limit, callback);
                 });
}

static ZelBool Entities_(ZelPortalSession* session, int32_t type, const ZelPortalEntity* entity,
                         ZelPortalSessionEntitiesCallback callback)
{
    return entity != NULL &&
           Post_(session, type,
                 [&](ZelPortalSessionCommand* c)
                 { return ZelPortalSessionEntitiesCmdConstruct_(c, entity, NULL, 0, callback, NULL); });
}

ZelBool ZelPortalSessionGetParticipants(ZelPortalSession* session, const ZelPortalEntity* entity,
                                        ZelPortalSessionEntitiesCallback callback)
{
    return Entities_(session, ZEL_PORTALSESSION_CMD_GetParticipants, entity, callback);
}

ZelBool ZelPortalSessionGetLectureModeParticipants(ZelPortalSession* session, const ZelPortalEntity* entity,
                                                   const char* query, int32_t start,
                                                   ZelPortalSessionLectureModeCallback callback)
{
    return entity != NULL &&
           Post_(session, ZEL_PORTALSESSION_CMD_GetLectureModeParticipants,
                 [&](ZelPortalSessionCommand* c)
                 { return ZelPortalSessionEntitiesCmdConstruct_(c, entity, query, start, NULL, callback); });
}

ZelBool ZelPortalSessionGetRooms(ZelPortalSession* session, const ZelPortalEntity* entity,
                                 ZelPortalSessionEntitiesCallback callback)
{
    return Entities_(session, ZEL_PORTALSESSION_CMD_GetRooms, entity, callback);
}

ZelBool ZelPortalSessionGetEntity(ZelPortalSession* session, const ZelPortalEntity* entity,
                                  ZelPortalSessionEntityCallback callback)
{
    if (session == NULL || session->session == NULL || entity == NULL)
        return ZEL_FALSE;
    /* Only portal users may look entities up; the others are told it went through. */
    if (session->session->mode != ZEL_PORTALSESSION_MODE_PortalUser)
        return ZEL_TRUE;
    return Post_(session, ZEL_PORTALSESSION_CMD_GetEntity,
                 [&](ZelPortalSessionCommand* c)
                 { return ZelPortalSessionEntityCmdConstruct_(c, entity, ZEL_FALSE, NULL, callback); });
}

static ZelPortalSessionRecord* Record_(ZelPortalSession* session)
{
    return session == NULL ? NULL : session->session;
}

/* The record of a session that reaches the portal; NULL, with the refusal's line, otherwise. */
static ZelPortalSessionRecord* Connected_(ZelPortalSession* session, const char* refusal)
{
    ZelPortalSessionRecord* s = Record_(session);
    if (s != NULL && IsConnectionStatusActive(s))
        return s;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelPortalSessionGetLogCategory(), "%s", refusal);
    return NULL;
}

static void SetState_(ZelPortalSessionRecord* s, ZelPortalSessionState state)
{
    ZelMutexLock(&s->lock);
    s->state = state;
    ZelMutexUnlock(&s->lock);
}

void ZelPortalSessionLogOut(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = Record_(session);
    if (s == NULL)
        return;
    if (!IsConnectionStatusActive(s))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelPortalSessionGetLogCategory(),
                "PortalSession rejected LogOut command as there is no connectivity to the backend.");
    else if (ZelPortalSessionDoLogOut_(s) != ZEL_PORTALSESSION_RESULT_OK)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelPortalSessionGetLogCategory(), "DoLogOut_ failed");
}

int32_t ZelPortalSessionPause(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = Record_(session);
    if (s == NULL || ZelPortalSessionDoLogOut_(s) != ZEL_PORTALSESSION_RESULT_OK)
        return ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    SetState_(s, ZEL_PORTALSESSION_STATE_Paused);
    return ZEL_PORTALSESSION_RESULT_OK;
}

ZelBool ZelPortalSessionJoin(ZelPortalSession* session, const ZelPortalEntity* entity, const char* pin)
{
    ZelPortalSessionRecord* s = Connected_(
        session, "Join request rejected at portal session as we have lost connection to the backend");
    if (s == NULL || entity == NULL)
        return ZEL_FALSE;
    const char* real = GetEntityPin_(entity);
    if (real != NULL)
    {
        if (pin == NULL || strcmp(real, pin) != 0)
        {
            LogPinMismatch_(pin);
            return ZEL_FALSE;
        }
        /* The portal knows the room's PIN: a matching one is not sent again. */
        pin = NULL;
    }
    ZelBool copied = ZEL_TRUE;
    ZelMutexLock(&s->lock);
    if (s->state == ZEL_PORTALSESSION_STATE_Active)
    {
        s->state = ZEL_PORTALSESSION_STATE_WaitJoinResponse;
        copied = ZelPortalEntityAssign(&s->joinEntity, entity) != NULL;
    }
    ZelMutexUnlock(&s->lock);
    if (copied && ZelPortalSessionDoJoinConference_(s, ZelStringCStr(&entity->entityID), pin) == 200)
        return ZEL_TRUE;
    ZelMutexLock(&s->lock);
    if (s->state == ZEL_PORTALSESSION_STATE_WaitJoinResponse)
        s->state = ZEL_PORTALSESSION_STATE_Active;
    ZelMutexUnlock(&s->lock);
    return ZEL_FALSE;
}

ZelBool ZelPortalSessionJoinMyRoom(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = Record_(session);
    ZelPortalEntity own;
    if (s == NULL || ZelPortalEntityConstructDefault(&own, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool joined =
        ZelPortalSessionDoGetMyEntity_(s, &own) && ZelPortalSessionJoin(session, &own, GetEntityPin_(&own));
    ZelPortalEntityDestruct(&own);
    return joined;
}

ZelPortalEntity* ZelPortalSessionGetMyEntity(ZelPortalSession* session, ZelPortalEntity* entity)
{
    ZelPortalSessionRecord* s = Record_(session);
    if (s == NULL || entity == NULL || s->mode != ZEL_PORTALSESSION_MODE_PortalUser)
        return NULL;
    return ZelPortalSessionDoGetMyEntity_(s, entity) ? entity : NULL;
}

ZelBool ZelPortalSessionLeave(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = Connected_(
        session, "PortalSession rejected leave command as we have lost connectivity to the backend");
    if (s == NULL)
        return ZEL_FALSE;
    SendEndpointChanged_(s, 0, 0);
    SetState_(s, ZEL_PORTALSESSION_STATE_Active);
    return ZEL_TRUE;
}

int32_t ZelPortalSessionCall(ZelPortalSession* session, const ZelPortalEntity* entity)
{
    ZelPortalSessionRecord* s = Connected_(
        session, "PortalSession rejected Call command as there is no connectivity to the backend.");
    if (s == NULL || entity == NULL)
        return 600;
    SendEndpointChanged_(s, 0, 0);
    return ZelPortalSessionDoMakeCall_(s, ZelStringCStr(&entity->entityID));
}

ZelBool ZelPortalSessionAcceptCall(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = Connected_(
        session, "PortalSession rejected call accept command as we have lost connectivity to the backend");
    if (s == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&s->lock);
    uint32_t lastRing = s->ringing ? 1u : 0u;
    ZelMutexUnlock(&s->lock);
    return SendEndpointChanged_(s, lastRing, 0);
}

/* A reason, then the endpoint back at rest. */
static ZelBool SendEndpointChangedPair_(ZelPortalSessionRecord* s, uint32_t lastRing, uint32_t lastAlert)
{
    ZelBool sent = SendEndpointChanged_(s, lastRing, lastAlert);
    return SendEndpointChanged_(s, 0, 0) && sent;
}

ZelBool ZelPortalSessionRejectCall(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = Connected_(
        session, "PortalSession rejected call reject command as we have lost connectivity to the backend");
    if (s == NULL)
        return ZEL_FALSE;
    return SendEndpointChangedPair_(s, 4, 0);
}

ZelBool ZelPortalSessionCancelCall(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = Connected_(
        session,
        "PortalSession rejected cancelling the call command as we have lost connectivity to the backend");
    if (s == NULL)
        return ZEL_FALSE;
    return SendEndpointChangedPair_(s, 0, 1);
}

ZelBool ZelPortalSessionCancelJoin(ZelPortalSession* session)
{
    ZelPortalSessionRecord* s = Connected_(
        session, "PortalSession rejected leave command as we have lost connectivity to the backend");
    if (s == NULL)
        return ZEL_FALSE;
    return ZelPortalSessionCancelCall(session);
}
