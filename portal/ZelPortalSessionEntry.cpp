#include "portal/ZelPortalSessionEntry.h"

#include "portal/ZelPortalSessionSoap.h"

#include <string.h>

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
    if (oldPassword == NULL || strcmp(oldPassword, ZelStringCStr(&session->session->password)) != 0)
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
                               const ZelPortalEntity* invitee, int32_t value)
{
    return Code_(Post_(session, ZEL_PORTALSESSION_CMD_Invite,
                       [&](ZelPortalSessionCommand* c)
                       {
                           return ZelPortalSessionInviteCmdConstruct_(
                               c, conferenceId, invitee == NULL ? NULL : ZelStringCStr(&invitee->entityID),
                               value);
                       }));
}

ZelBool ZelPortalSessionGetEntityByRoomKey(ZelPortalSession* session, const char* roomKey,
                                           const ZelPortalEntity* entity,
                                           ZelPortalSessionEntityCallback callback)
{
    return Post_(session, ZEL_PORTALSESSION_CMD_GetEntityByRoomKey,
                 [&](ZelPortalSessionCommand* c)
                 { return ZelPortalSessionEntityCmdConstruct_(c, entity, ZEL_FALSE, roomKey, callback); });
}
