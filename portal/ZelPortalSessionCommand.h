#ifndef PORTAL_ZELPORTALSESSIONCOMMAND_H
#define PORTAL_ZELPORTALSESSIONCOMMAND_H

#include "portal/ZelPortalSession.h"

/* Every asynchronous portal operation travels as a command: built by an entry point, queued by
   PostPortalCmd_, run on the command thread by DispatchOneCmd_ and destroyed there. */

enum
{
    ZEL_PORTALSESSION_CMD_Unsupported = 0,
    ZEL_PORTALSESSION_CMD_LogIn = 1,
    ZEL_PORTALSESSION_CMD_LogOut = 2,
    ZEL_PORTALSESSION_CMD_Reset = 3,
    ZEL_PORTALSESSION_CMD_Resume = 4,
    ZEL_PORTALSESSION_CMD_JoinAsync = 5,
    ZEL_PORTALSESSION_CMD_CallAsync = 6,
    ZEL_PORTALSESSION_CMD_LeaveAsync = 7,
    ZEL_PORTALSESSION_CMD_Search = 8,
    ZEL_PORTALSESSION_CMD_SearchMyContacts = 9,
    ZEL_PORTALSESSION_CMD_GetParticipants = 10,
    ZEL_PORTALSESSION_CMD_GetLectureModeParticipants = 11,
    ZEL_PORTALSESSION_CMD_GetRooms = 12,
    ZEL_PORTALSESSION_CMD_GetEntity = 13,
    ZEL_PORTALSESSION_CMD_CreateRoom = 14,
    ZEL_PORTALSESSION_CMD_DeleteRoom = 15,
    ZEL_PORTALSESSION_CMD_UpdatePassword = 16,
    ZEL_PORTALSESSION_CMD_MyContacts = 18,
    ZEL_PORTALSESSION_CMD_MuteAudio = 19,
    ZEL_PORTALSESSION_CMD_UnmuteAudio = 20,
    ZEL_PORTALSESSION_CMD_MuteAudioServerAll = 21,
    ZEL_PORTALSESSION_CMD_StopVideo = 22,
    ZEL_PORTALSESSION_CMD_StartVideo = 23,
    ZEL_PORTALSESSION_CMD_MuteVideoServerAll = 24,
    ZEL_PORTALSESSION_CMD_GetConferenceID = 25,
    ZEL_PORTALSESSION_CMD_DisconnectConferenceAll = 26,
    ZEL_PORTALSESSION_CMD_CreateRoomPIN = 27,
    ZEL_PORTALSESSION_CMD_CreateRoomURL = 28,
    ZEL_PORTALSESSION_CMD_CreateWebcastPIN = 29,
    ZEL_PORTALSESSION_CMD_CreateWebcastURL = 30,
    ZEL_PORTALSESSION_CMD_CreateModeratorPIN = 31,
    ZEL_PORTALSESSION_CMD_CreateModeratorURL = 32,
    ZEL_PORTALSESSION_CMD_RemoveRoomPIN = 33,
    ZEL_PORTALSESSION_CMD_RemoveRoomURL = 34,
    ZEL_PORTALSESSION_CMD_RemoveWebcastPIN = 35,
    ZEL_PORTALSESSION_CMD_RemoveWebcastURL = 36,
    ZEL_PORTALSESSION_CMD_RemoveModeratorPIN = 37,
    ZEL_PORTALSESSION_CMD_RemoveModeratorURL = 38,
    ZEL_PORTALSESSION_CMD_LockRoom = 39,
    ZEL_PORTALSESSION_CMD_UnlockRoom = 40,
    ZEL_PORTALSESSION_CMD_Invite = 41,
    ZEL_PORTALSESSION_CMD_GenerateAuthToken = 42,
    ZEL_PORTALSESSION_CMD_GetEntityByRoomKey = 43
};

/* Completion callbacks: the temporary session handle first, the session's user data last. */
typedef void (*ZelPortalSessionResultCallback)(ZelPortalSession* session, int32_t result, void* userData);
/* An invitation's answer carries the value it was posted with, which names the request. */
typedef void (*ZelPortalSessionInviteCallback)(ZelPortalSession* session, int32_t value, int32_t result,
                                               void* userData);
typedef void (*ZelPortalSessionEntityCallback)(ZelPortalSession* session, const ZelPortalEntity* entity,
                                               int32_t result, void* userData);
typedef void (*ZelPortalSessionJoinAsyncCallback)(ZelPortalSession* session, const ZelPortalEntity* entity,
                                                  const char* pin, int32_t result, void* userData);
typedef void (*ZelPortalSessionSearchCallback)(ZelPortalSession* session, const char* query,
                                               int32_t entityType, int32_t start, int32_t limit,
                                               const ZelVector_ZelPortalEntity* entities, uint32_t total,
                                               int32_t result, void* userData);
/* GetParticipants and GetRooms; GetRooms gives NULL entities when its lookup fails. */
typedef void (*ZelPortalSessionEntitiesCallback)(ZelPortalSession* session, const ZelPortalEntity* entity,
                                                 const ZelVector_ZelPortalEntity* entities, int32_t result,
                                                 void* userData);
typedef void (*ZelPortalSessionLectureModeCallback)(ZelPortalSession* session, const ZelPortalEntity* entity,
                                                    const char* query, uint32_t total, int32_t start,
                                                    const ZelVector_ZelPortalEntity* entities, int32_t result,
                                                    void* userData);
typedef void (*ZelPortalSessionCreateRoomCallback)(ZelPortalSession* session, const char* name,
                                                   const char* extension, const ZelPortalEntity* entity,
                                                   int32_t result, void* userData);
typedef void (*ZelPortalSessionUpdatePasswordCallback)(ZelPortalSession* session, const char* newPassword,
                                                       int32_t result, void* userData);
typedef void (*ZelPortalSessionParticipantCallback)(ZelPortalSession* session, const char* conferenceId,
                                                    const char* participantId, int32_t result,
                                                    void* userData);
typedef void (*ZelPortalSessionServerAllCallback)(ZelPortalSession* session, const char* conferenceId,
                                                  int32_t muteState, int32_t result, void* userData);

typedef struct ZelPortalSessionLogInCmd
{
    ZelString portalHost;
    uint32_t portalPort;
    ZelString userName;
    ZelString password;
    ZelString caList;
    ZelPortalSessionResultCallback callback; /* not called: loginResult reports */
} ZelPortalSessionLogInCmd;

typedef struct ZelPortalSessionJoinAsyncCmd
{
    ZelPortalEntity entity;
    ZelBool hasPIN;
    ZelString pin;
    ZelPortalSessionJoinAsyncCallback callback;
} ZelPortalSessionJoinAsyncCmd;

/* CallAsync, LeaveAsync, GetEntity, the contacts pair (with `add`) and GetEntityByRoomKey (with `roomKey`).
 */
typedef struct ZelPortalSessionEntityCmd
{
    ZelBool add;
    ZelString roomKey;
    ZelPortalEntity entity;
    ZelPortalSessionEntityCallback callback;
} ZelPortalSessionEntityCmd;

typedef struct ZelPortalSessionSearchCmd
{
    ZelString query;
    int32_t entityType;
    int32_t start;
    int32_t limit;
    ZelVector_ZelPortalEntity entities;
    uint32_t total;
    ZelPortalSessionSearchCallback callback;
} ZelPortalSessionSearchCmd;

/* GetParticipants, GetRooms and GetLectureModeParticipants (with query and start). */
typedef struct ZelPortalSessionEntitiesCmd
{
    ZelPortalEntity entity;
    ZelString query;
    int32_t start;
    ZelVector_ZelPortalEntity entities;
    ZelPortalSessionEntitiesCallback callback;
    ZelPortalSessionLectureModeCallback lectureModeCallback;
} ZelPortalSessionEntitiesCmd;

typedef struct ZelPortalSessionCreateRoomCmd
{
    ZelString name;
    ZelString extension;
    ZelPortalEntity entity;
    ZelPortalSessionCreateRoomCallback callback;
} ZelPortalSessionCreateRoomCmd;

typedef struct ZelPortalSessionDeleteRoomCmd
{
    ZelPortalEntity entity;
    ZelPortalSessionDeleteRoomCallback callback;
} ZelPortalSessionDeleteRoomCmd;

typedef struct ZelPortalSessionUpdatePasswordCmd
{
    ZelString newPassword;
    ZelPortalSessionUpdatePasswordCallback callback;
} ZelPortalSessionUpdatePasswordCmd;

/* Mute, unmute, start and stop video (participant); the two server-wide mutes (muteState). */
typedef struct ZelPortalSessionConferenceCmd
{
    ZelString conferenceId;
    ZelString participantId;
    int32_t muteState;
    ZelPortalSessionParticipantCallback participantCallback;
    ZelPortalSessionServerAllCallback serverAllCallback;
} ZelPortalSessionConferenceCmd;

/* LogOut, Reset, Resume, GetConferenceID, DisconnectConferenceAll (conference id in `id`), the
   room PIN and URL types (room id in `id`, PIN in `pin`) and LockRoom, UnlockRoom (entity). */
typedef struct ZelPortalSessionGenericCmd
{
    ZelString id;
    ZelString pin;
    ZelPortalEntity entity;
    ZelPortalSessionResultCallback callback;
} ZelPortalSessionGenericCmd;

typedef struct ZelPortalSessionInviteCmd
{
    ZelString conferenceId;
    ZelString inviteeId;
    int32_t value;
    ZelPortalSessionInviteCallback callback;
} ZelPortalSessionInviteCmd;

typedef struct ZelPortalSessionGenerateAuthTokenCmd
{
    ZelString endpointId;
    int32_t validityTime;
    ZelString token;
} ZelPortalSessionGenerateAuthTokenCmd;

typedef struct ZelPortalSessionCommand
{
    int32_t type;
    union
    {
        ZelPortalSessionLogInCmd logIn;
        ZelPortalSessionJoinAsyncCmd joinAsync;
        ZelPortalSessionEntityCmd entity;
        ZelPortalSessionSearchCmd search;
        ZelPortalSessionEntitiesCmd entities;
        ZelPortalSessionCreateRoomCmd createRoom;
        ZelPortalSessionDeleteRoomCmd deleteRoom;
        ZelPortalSessionUpdatePasswordCmd updatePassword;
        ZelPortalSessionConferenceCmd conference;
        ZelPortalSessionGenericCmd generic;
        ZelPortalSessionInviteCmd invite;
        ZelPortalSessionGenerateAuthTokenCmd generateAuthToken;
    } contents;
    ZelBool filled; /* the contents exist and must be destroyed */
    ZelAllocator* allocator;
} ZelPortalSessionCommand;

ZelPortalSessionCommand* ZelPortalSessionCommandConstruct_(int32_t type, ZelAllocator* allocator);

/* Content constructors, one per content kind, on a command of a matching type: NULL when a copy
   fails; the contents are then still destroyable and the caller destroys the command. NULL
   texts give empty strings. */
ZelPortalSessionCommand* ZelPortalSessionLogInCmdConstruct_(ZelPortalSessionCommand* command,
                                                            const char* portalHost, uint32_t portalPort,
                                                            const char* userName, const char* password,
                                                            const char* caList,
                                                            ZelPortalSessionResultCallback callback);
ZelPortalSessionCommand* ZelPortalSessionJoinAsyncCmdConstruct_(ZelPortalSessionCommand* command,
                                                                const ZelPortalEntity* entity,
                                                                const char* pin,
                                                                ZelPortalSessionJoinAsyncCallback callback);
ZelPortalSessionCommand* ZelPortalSessionEntityCmdConstruct_(ZelPortalSessionCommand* command,
                                                             const ZelPortalEntity* entity, ZelBool add,
                                                             const char* roomKey,
                                                             ZelPortalSessionEntityCallback callback);
ZelPortalSessionCommand* ZelPortalSessionSearchCmdConstruct_(ZelPortalSessionCommand* command,
                                                             const char* query, int32_t entityType,
                                                             int32_t start, int32_t limit,
                                                             ZelPortalSessionSearchCallback callback);
ZelPortalSessionCommand* ZelPortalSessionEntitiesCmdConstruct_(
    ZelPortalSessionCommand* command, const ZelPortalEntity* entity, const char* query, int32_t start,
    ZelPortalSessionEntitiesCallback callback, ZelPortalSessionLectureModeCallback lectureModeCallback);
ZelPortalSessionCommand* ZelPortalSessionCreateRoomCmdConstruct_(ZelPortalSessionCommand* command,
                                                                 const char* name, const char* extension,
                                                                 const ZelPortalEntity* entity,
                                                                 ZelPortalSessionCreateRoomCallback callback);
ZelPortalSessionCommand* ZelPortalSessionDeleteRoomCmdConstruct_(ZelPortalSessionCommand* command,
                                                                 const ZelPortalEntity* entity,
                                                                 ZelPortalSessionDeleteRoomCallback callback);
ZelPortalSessionCommand*
ZelPortalSessionUpdatePasswordCmdConstruct_(ZelPortalSessionCommand* command, const char* newPassword,
                                            ZelPortalSessionUpdatePasswordCallback callback);
ZelPortalSessionCommand*
ZelPortalSessionConferenceCmdConstruct_(ZelPortalSessionCommand* command, const char* conferenceId,
                                        const char* participantId, int32_t muteState,
                                        ZelPortalSessionParticipantCallback participantCallback,
                                        ZelPortalSessionServerAllCallback serverAllCallback);
ZelPortalSessionCommand* ZelPortalSessionGenericCmdConstruct_(ZelPortalSessionCommand* command,
                                                              const char* id, const char* pin,
                                                              const ZelPortalEntity* entity,
                                                              ZelPortalSessionResultCallback callback);
ZelPortalSessionCommand* ZelPortalSessionInviteCmdConstruct_(ZelPortalSessionCommand* command,
                                                             const char* conferenceId, const char* inviteeId,
                                                             int32_t value,
                                                             ZelPortalSessionInviteCallback callback);
ZelPortalSessionCommand* ZelPortalSessionGenerateAuthTokenCmdConstruct_(ZelPortalSessionCommand* command,
                                                                        const ZelString* endpointId,
                                                                        int32_t validityTime);

void ZelPortalSessionCommandDestroy_(ZelPortalSessionCommand* command);
ZelBool PostPortalCmd_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command);
void DispatchOneCmd_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command);
int32_t ZelPortalSessionCommandTypeFromName_(const char* name);

#endif
