#include "portal/ZelPortalSessionCommand.h"

#include "portal/ZelPortalSessionEpClient.h"
#include "portal/ZelPortalSessionJoin.h"
#include "portal/ZelPortalSessionLogIn.h"
#include "portal/ZelPortalSessionSearch.h"
#include "portal/ZelPortalSessionSoap.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

/* The content kinds of the command types. */
enum ContentKind_
{
    KIND_NONE_,
    KIND_LOGIN_,
    KIND_GENERIC_,
    KIND_JOIN_ASYNC_,
    KIND_ENTITY_,
    KIND_SEARCH_,
    KIND_ENTITIES_,
    KIND_CREATE_ROOM_,
    KIND_DELETE_ROOM_,
    KIND_UPDATE_PASSWORD_,
    KIND_CONFERENCE_,
    KIND_INVITE_,
    KIND_GENERATE_AUTH_TOKEN_
};

static ContentKind_ KindOf_(int32_t type)
{
    switch (type)
    {
    case ZEL_PORTALSESSION_CMD_LogIn:
        return KIND_LOGIN_;
    case ZEL_PORTALSESSION_CMD_LogOut:
    case ZEL_PORTALSESSION_CMD_Reset:
    case ZEL_PORTALSESSION_CMD_Resume:
        return KIND_GENERIC_;
    case ZEL_PORTALSESSION_CMD_JoinAsync:
        return KIND_JOIN_ASYNC_;
    case ZEL_PORTALSESSION_CMD_CallAsync:
    case ZEL_PORTALSESSION_CMD_LeaveAsync:
    case ZEL_PORTALSESSION_CMD_GetEntity:
    case ZEL_PORTALSESSION_CMD_MyContacts:
    case ZEL_PORTALSESSION_CMD_GetEntityByRoomKey:
        return KIND_ENTITY_;
    case ZEL_PORTALSESSION_CMD_Search:
    case ZEL_PORTALSESSION_CMD_SearchMyContacts:
        return KIND_SEARCH_;
    case ZEL_PORTALSESSION_CMD_GetParticipants:
    case ZEL_PORTALSESSION_CMD_GetLectureModeParticipants:
    case ZEL_PORTALSESSION_CMD_GetRooms:
        return KIND_ENTITIES_;
    case ZEL_PORTALSESSION_CMD_CreateRoom:
        return KIND_CREATE_ROOM_;
    case ZEL_PORTALSESSION_CMD_DeleteRoom:
        return KIND_DELETE_ROOM_;
    case ZEL_PORTALSESSION_CMD_UpdatePassword:
        return KIND_UPDATE_PASSWORD_;
    case ZEL_PORTALSESSION_CMD_Invite:
        return KIND_INVITE_;
    case ZEL_PORTALSESSION_CMD_GenerateAuthToken:
        return KIND_GENERATE_AUTH_TOKEN_;
    default:
        if (type >= ZEL_PORTALSESSION_CMD_MuteAudio && type <= ZEL_PORTALSESSION_CMD_MuteVideoServerAll)
            return KIND_CONFERENCE_;
        if (type >= ZEL_PORTALSESSION_CMD_GetConferenceID && type <= ZEL_PORTALSESSION_CMD_UnlockRoom)
            return KIND_GENERIC_;
        return KIND_NONE_;
    }
}

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

ZelPortalSessionCommand* ZelPortalSessionCommandConstruct_(int32_t type, ZelAllocator* allocator)
{
    ZelPortalSessionCommand* command = static_cast<ZelPortalSessionCommand*>(
        ZelAllocatorAllocate(allocator, sizeof(ZelPortalSessionCommand)));
    if (command == NULL)
        return NULL;
    memset(static_cast<void*>(command), 0, sizeof *command);
    command->type = type;
    command->filled = ZEL_FALSE;
    command->allocator = allocator;
    return command;
}

static ZelBool Text_(ZelString* s, const char* text)
{
    return ZelStringAssignCStr(s, text != NULL ? text : "") != NULL;
}

/* The copy keeps the source's allocator, as a copy construction would. */
static ZelBool Entity_(ZelPortalEntity* target, const ZelPortalEntity* source, ZelAllocator* fallback)
{
    ZelPortalEntityConstructDefault(target, source != NULL ? source->allocator : fallback);
    return source == NULL || ZelPortalEntityAssign(target, source) != NULL;
}

ZelPortalSessionCommand* ZelPortalSessionLogInCmdConstruct_(ZelPortalSessionCommand* command,
                                                            const char* portalHost, uint32_t portalPort,
                                                            const char* userName, const char* password,
                                                            const char* caList,
                                                            ZelPortalSessionResultCallback callback)
{
    ZelPortalSessionLogInCmd* c = &command->contents.logIn;
    ZelStringConstructDefault(&c->portalHost, command->allocator);
    ZelStringConstructDefault(&c->userName, command->allocator);
    ZelStringConstructDefault(&c->password, command->allocator);
    ZelStringConstructDefault(&c->caList, command->allocator);
    c->portalPort = portalPort;
    c->callback = callback;
    command->filled = ZEL_TRUE;
    return Text_(&c->portalHost, portalHost) && Text_(&c->userName, userName) &&
                   Text_(&c->password, password) && Text_(&c->caList, caList)
               ? command
               : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionJoinAsyncCmdConstruct_(ZelPortalSessionCommand* command,
                                                                const ZelPortalEntity* entity,
                                                                const char* pin,
                                                                ZelPortalSessionJoinAsyncCallback callback)
{
    ZelPortalSessionJoinAsyncCmd* c = &command->contents.joinAsync;
    ZelStringConstructDefault(&c->pin, command->allocator);
    c->hasPIN = pin != NULL && pin[0] != '\0';
    c->callback = callback;
    ZelBool ok = Entity_(&c->entity, entity, command->allocator);
    command->filled = ZEL_TRUE;
    return ok && Text_(&c->pin, pin) ? command : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionEntityCmdConstruct_(ZelPortalSessionCommand* command,
                                                             const ZelPortalEntity* entity, ZelBool add,
                                                             const char* roomKey,
                                                             ZelPortalSessionEntityCallback callback)
{
    ZelPortalSessionEntityCmd* c = &command->contents.entity;
    ZelStringConstructDefault(&c->roomKey, command->allocator);
    c->add = add;
    c->callback = callback;
    ZelBool ok = Entity_(&c->entity, entity, command->allocator);
    command->filled = ZEL_TRUE;
    return ok && Text_(&c->roomKey, roomKey) ? command : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionSearchCmdConstruct_(ZelPortalSessionCommand* command,
                                                             const char* query, int32_t entityType,
                                                             int32_t start, int32_t limit,
                                                             ZelPortalSessionSearchCallback callback)
{
    ZelPortalSessionSearchCmd* c = &command->contents.search;
    ZelStringConstructDefault(&c->query, command->allocator);
    ZelVectorConstructDefault(&c->entities, command->allocator);
    c->entityType = entityType;
    c->start = start;
    c->limit = limit;
    c->total = 0;
    c->callback = callback;
    command->filled = ZEL_TRUE;
    return Text_(&c->query, query) ? command : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionEntitiesCmdConstruct_(
    ZelPortalSessionCommand* command, const ZelPortalEntity* entity, const char* query, int32_t start,
    ZelPortalSessionEntitiesCallback callback, ZelPortalSessionLectureModeCallback lectureModeCallback)
{
    ZelPortalSessionEntitiesCmd* c = &command->contents.entities;
    ZelStringConstructDefault(&c->query, command->allocator);
    ZelVectorConstructDefault(&c->entities, command->allocator);
    c->start = start;
    c->callback = callback;
    c->lectureModeCallback = lectureModeCallback;
    ZelBool ok = Entity_(&c->entity, entity, command->allocator);
    command->filled = ZEL_TRUE;
    return ok && Text_(&c->query, query) ? command : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionCreateRoomCmdConstruct_(ZelPortalSessionCommand* command,
                                                                 const char* name, const char* extension,
                                                                 const ZelPortalEntity* entity,
                                                                 ZelPortalSessionCreateRoomCallback callback)
{
    ZelPortalSessionCreateRoomCmd* c = &command->contents.createRoom;
    ZelStringConstructDefault(&c->name, command->allocator);
    ZelStringConstructDefault(&c->extension, command->allocator);
    c->callback = callback;
    ZelBool ok = Entity_(&c->entity, entity, command->allocator);
    command->filled = ZEL_TRUE;
    return ok && Text_(&c->name, name) && Text_(&c->extension, extension) ? command : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionDeleteRoomCmdConstruct_(ZelPortalSessionCommand* command,
                                                                 const ZelPortalEntity* entity,
                                                                 ZelPortalSessionDeleteRoomCallback callback)
{
    ZelPortalSessionDeleteRoomCmd* c = &command->contents.deleteRoom;
    c->callback = callback;
    ZelBool ok = Entity_(&c->entity, entity, command->allocator);
    command->filled = ZEL_TRUE;
    return ok ? command : NULL;
}

ZelPortalSessionCommand*
ZelPortalSessionUpdatePasswordCmdConstruct_(ZelPortalSessionCommand* command, const char* newPassword,
                                            ZelPortalSessionUpdatePasswordCallback callback)
{
    ZelPortalSessionUpdatePasswordCmd* c = &command->contents.updatePassword;
    ZelStringConstructDefault(&c->newPassword, command->allocator);
    c->callback = callback;
    command->filled = ZEL_TRUE;
    return Text_(&c->newPassword, newPassword) ? command : NULL;
}

ZelPortalSessionCommand*
ZelPortalSessionConferenceCmdConstruct_(ZelPortalSessionCommand* command, const char* conferenceId,
                                        const char* participantId, int32_t muteState,
                                        ZelPortalSessionParticipantCallback participantCallback,
                                        ZelPortalSessionServerAllCallback serverAllCallback)
{
    ZelPortalSessionConferenceCmd* c = &command->contents.conference;
    ZelStringConstructDefault(&c->conferenceId, command->allocator);
    ZelStringConstructDefault(&c->participantId, command->allocator);
    c->muteState = muteState;
    c->participantCallback = participantCallback;
    c->serverAllCallback = serverAllCallback;
    command->filled = ZEL_TRUE;
    return Text_(&c->conferenceId, conferenceId) && Text_(&c->participantId, participantId) ? command : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionGenericCmdConstruct_(ZelPortalSessionCommand* command,
                                                              const char* id, const char* pin,
                                                              const ZelPortalEntity* entity,
                                                              ZelPortalSessionResultCallback callback)
{
    ZelPortalSessionGenericCmd* c = &command->contents.generic;
    ZelStringConstructDefault(&c->id, command->allocator);
    ZelStringConstructDefault(&c->pin, command->allocator);
    c->callback = callback;
    ZelBool ok = Entity_(&c->entity, entity, command->allocator);
    command->filled = ZEL_TRUE;
    return ok && Text_(&c->id, id) && Text_(&c->pin, pin) ? command : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionInviteCmdConstruct_(ZelPortalSessionCommand* command,
                                                             const char* conferenceId, const char* inviteeId,
                                                             int32_t value,
                                                             ZelPortalSessionInviteCallback callback)
{
    ZelPortalSessionInviteCmd* c = &command->contents.invite;
    ZelStringConstructDefault(&c->conferenceId, command->allocator);
    ZelStringConstructDefault(&c->inviteeId, command->allocator);
    c->value = value;
    c->callback = callback;
    command->filled = ZEL_TRUE;
    return Text_(&c->conferenceId, conferenceId) && Text_(&c->inviteeId, inviteeId) ? command : NULL;
}

ZelPortalSessionCommand* ZelPortalSessionGenerateAuthTokenCmdConstruct_(ZelPortalSessionCommand* command,
                                                                        const ZelString* endpointId,
                                                                        int32_t validityTime)
{
    ZelPortalSessionGenerateAuthTokenCmd* c = &command->contents.generateAuthToken;
    ZelStringConstructDefault(&c->endpointId, command->allocator);
    ZelStringConstructDefault(&c->token, command->allocator);
    c->validityTime = validityTime;
    command->filled = ZEL_TRUE;
    return endpointId == NULL || ZelStringAssign(&c->endpointId, endpointId) != NULL ? command : NULL;
}

static void DestroyContents_(ZelPortalSessionCommand* command, ContentKind_ kind)
{
    switch (kind)
    {
    case KIND_LOGIN_:
    {
        ZelPortalSessionLogInCmd* c = &command->contents.logIn;
        ZelStringDestruct(&c->portalHost);
        ZelStringDestruct(&c->userName);
        if (c->password.data != NULL)
            memset(c->password.data, 0, ZelStringLength(&c->password));
        ZelStringDestruct(&c->password);
        ZelStringDestruct(&c->caList);
        break;
    }
    case KIND_GENERIC_:
        ZelStringDestruct(&command->contents.generic.id);
        ZelStringDestruct(&command->contents.generic.pin);
        ZelPortalEntityDestruct(&command->contents.generic.entity);
        break;
    case KIND_JOIN_ASYNC_:
        ZelPortalEntityDestruct(&command->contents.joinAsync.entity);
        ZelStringDestruct(&command->contents.joinAsync.pin);
        break;
    case KIND_ENTITY_:
        ZelStringDestruct(&command->contents.entity.roomKey);
        ZelPortalEntityDestruct(&command->contents.entity.entity);
        break;
    case KIND_SEARCH_:
        ZelStringDestruct(&command->contents.search.query);
        ZelVectorDestruct(&command->contents.search.entities);
        break;
    case KIND_ENTITIES_:
        ZelPortalEntityDestruct(&command->contents.entities.entity);
        ZelStringDestruct(&command->contents.entities.query);
        ZelVectorDestruct(&command->contents.entities.entities);
        break;
    case KIND_CREATE_ROOM_:
        ZelStringDestruct(&command->contents.createRoom.name);
        ZelStringDestruct(&command->contents.createRoom.extension);
        ZelPortalEntityDestruct(&command->contents.createRoom.entity);
        break;
    case KIND_DELETE_ROOM_:
        ZelPortalEntityDestruct(&command->contents.deleteRoom.entity);
        break;
    case KIND_UPDATE_PASSWORD_:
        ZelStringDestruct(&command->contents.updatePassword.newPassword);
        break;
    case KIND_CONFERENCE_:
        ZelStringDestruct(&command->contents.conference.conferenceId);
        ZelStringDestruct(&command->contents.conference.participantId);
        break;
    case KIND_INVITE_:
        ZelStringDestruct(&command->contents.invite.conferenceId);
        ZelStringDestruct(&command->contents.invite.inviteeId);
        break;
    case KIND_GENERATE_AUTH_TOKEN_:
        ZelStringDestruct(&command->contents.generateAuthToken.endpointId);
        ZelStringDestruct(&command->contents.generateAuthToken.token);
        break;
    case KIND_NONE_:
        break;
    }
}

void ZelPortalSessionCommandDestroy_(ZelPortalSessionCommand* command)
{
    if (command == NULL)
        return;
    ContentKind_ kind = KindOf_(command->type);
    if (kind == KIND_NONE_)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Commandtype %d not supported in destroy", command->type);
    else if (command->filled)
        DestroyContents_(command, kind);
    ZelAllocatorDeallocate(command->allocator, command, sizeof *command);
}

ZelBool PostPortalCmd_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command)
{
    if (command->type != ZEL_PORTALSESSION_CMD_LogIn && !IsConnectionStatusActive(session))
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Commandtype %d failed as we are in an inactive state. ",
                command->type);
        return ZEL_FALSE;
    }
    return ZelQueuePush(&session->commandQueue, command);
}

/* The types that run one directory, call or conference operation, then report to their callback. */
static ZelBool DispatchOperationCmd_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command)
{
    if (!command->filled)
        return ZEL_FALSE;
    ZelPortalSession handle = {session};
    void* userData = session->userData;
    switch (command->type)
    {
    case ZEL_PORTALSESSION_CMD_JoinAsync:
    {
        ZelPortalSessionJoinAsyncCmd* c = &command->contents.joinAsync;
        const char* pin = ZelStringCStr(&c->pin);
        int32_t result = ZelPortalSessionDoJoinConference_(session, ZelStringCStr(&c->entity.entityID),
                                                           c->hasPIN ? pin : NULL);
        if (c->callback != NULL)
            c->callback(&handle, &c->entity, pin, result, userData);
        return ZEL_TRUE;
    }
    case ZEL_PORTALSESSION_CMD_CallAsync:
    case ZEL_PORTALSESSION_CMD_LeaveAsync:
    case ZEL_PORTALSESSION_CMD_GetEntity:
    {
        ZelPortalSessionEntityCmd* c = &command->contents.entity;
        int32_t result = 200;
        if (command->type == ZEL_PORTALSESSION_CMD_CallAsync)
            result = ZelPortalSessionDoMakeCall_(session, ZelStringCStr(&c->entity.entityID));
        else if (command->type == ZEL_PORTALSESSION_CMD_GetEntity)
            result = ZelPortalSessionDoGetEntity_(session, &c->entity);
        else
            ZelPortalSessionDoLeave_(session);
        if (c->callback != NULL)
            c->callback(&handle, &c->entity, result, userData);
        return ZEL_TRUE;
    }
    case ZEL_PORTALSESSION_CMD_Search:
    case ZEL_PORTALSESSION_CMD_SearchMyContacts:
    {
        ZelPortalSessionSearchCmd* c = &command->contents.search;
        const char* query = ZelStringCStr(&c->query);
        int32_t result = command->type == ZEL_PORTALSESSION_CMD_Search
                             ? ZelPortalSessionDoSearch_(session, query, c->entityType, c->start, c->limit,
                                                         &c->entities, &c->total)
                             : ZelPortalSessionDoSearchMyContacts_(session, query, c->entityType, c->start,
                                                                   c->limit, &c->entities, &c->total);
        if (c->callback != NULL)
            c->callback(&handle, query, c->entityType, c->start, c->limit, &c->entities, c->total, result,
                        userData);
        return ZEL_TRUE;
    }
    case ZEL_PORTALSESSION_CMD_GetParticipants:
    case ZEL_PORTALSESSION_CMD_GetRooms:
    {
        ZelPortalSessionEntitiesCmd* c = &command->contents.entities;
        const ZelVector_ZelPortalEntity* entities = &c->entities;
        int32_t result;
        if (command->type == ZEL_PORTALSESSION_CMD_GetParticipants)
            result = ZelPortalSessionDoGetRoomParticipants_(session, ZelStringCStr(&c->entity.entityID),
                                                            &c->entities);
        else if (ZelPortalSessionDoGetRooms_(session, &c->entity, &c->entities))
            result = 200;
        else
        {
            entities = NULL;
            result = ZEL_PORTALSESSION_RESULT_LOGIN_FAILED;
        }
        if (c->callback != NULL)
            c->callback(&handle, &c->entity, entities, result, userData);
        return ZEL_TRUE;
    }
    case ZEL_PORTALSESSION_CMD_GetLectureModeParticipants:
    {
        ZelPortalSessionEntitiesCmd* c = &command->contents.entities;
        const char* query = ZelStringCStr(&c->query);
        uint32_t total = 0;
        int32_t result = ZelPortalSessionDoGetLectureModeParticipants_(
            session, ZelStringCStr(&c->entity.entityID), query, &total, c->start, &c->entities);
        if (c->lectureModeCallback != NULL)
            c->lectureModeCallback(&handle, &c->entity, query, total, c->start, &c->entities, result,
                                   userData);
        return ZEL_TRUE;
    }
    default:
        return ZEL_FALSE;
    }
}

static const char* NameOf_(const ZelPortalSessionCommand* command);

/* The types that run one exchange by operation name, then report to their callback. */
static ZelBool DispatchSoapCmd_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command)
{
    const char* name = NameOf_(command);
    if (name == NULL)
        return ZEL_FALSE;
    ZelPortalSession handle = {session};
    void* userData = session->userData;
    switch (command->type)
    {
    case ZEL_PORTALSESSION_CMD_MyContacts:
        /* Without a callback nobody waits for the answer: nothing is sent. */
        if (command->contents.entity.callback == NULL)
            return ZEL_TRUE;
        break;
    default:
        break;
    }
    int32_t result = ZelPortalSessionDoSoapRequest_(session, command, name);
    switch (command->type)
    {
    case ZEL_PORTALSESSION_CMD_CreateRoom:
    {
        ZelPortalSessionCreateRoomCmd* c = &command->contents.createRoom;
        if (c->callback != NULL)
            c->callback(&handle, ZelStringCStr(&c->name), ZelStringCStr(&c->extension), &c->entity, result,
                        userData);
        break;
    }
    case ZEL_PORTALSESSION_CMD_DeleteRoom:
        if (command->contents.deleteRoom.callback != NULL)
            command->contents.deleteRoom.callback(&handle, &command->contents.deleteRoom.entity, result,
                                                  userData);
        break;
    case ZEL_PORTALSESSION_CMD_UpdatePassword:
        if (command->contents.updatePassword.callback != NULL)
            command->contents.updatePassword.callback(
                &handle, ZelStringCStr(&command->contents.updatePassword.newPassword), result, userData);
        break;
    case ZEL_PORTALSESSION_CMD_MyContacts:
    case ZEL_PORTALSESSION_CMD_GetEntityByRoomKey:
        if (command->contents.entity.callback != NULL)
            command->contents.entity.callback(&handle, &command->contents.entity.entity, result, userData);
        break;
    case ZEL_PORTALSESSION_CMD_MuteAudioServerAll:
    case ZEL_PORTALSESSION_CMD_MuteVideoServerAll:
    {
        ZelPortalSessionConferenceCmd* c = &command->contents.conference;
        if (c->serverAllCallback != NULL)
            c->serverAllCallback(&handle, ZelStringCStr(&c->conferenceId), c->muteState, result, userData);
        break;
    }
    case ZEL_PORTALSESSION_CMD_Invite:
        if (command->contents.invite.callback != NULL)
            command->contents.invite.callback(&handle, command->contents.invite.value, result, userData);
        break;
    case ZEL_PORTALSESSION_CMD_MuteAudio:
    case ZEL_PORTALSESSION_CMD_UnmuteAudio:
    case ZEL_PORTALSESSION_CMD_StopVideo:
    case ZEL_PORTALSESSION_CMD_StartVideo:
    {
        ZelPortalSessionConferenceCmd* c = &command->contents.conference;
        if (c->participantCallback != NULL)
            c->participantCallback(&handle, ZelStringCStr(&c->conferenceId), ZelStringCStr(&c->participantId),
                                   result, userData);
        break;
    }
    default:
        if (command->contents.generic.callback != NULL)
            command->contents.generic.callback(&handle, result, userData);
        break;
    }
    return ZEL_TRUE;
}

/* LogIn, LogOut, Reset and Resume: the session's own sign-in and sign-out. */
static ZelBool DispatchSessionCmd_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command)
{
    if (!command->filled)
        return ZEL_FALSE;
    ZelPortalSession handle = {session};
    ZelPortalSessionResultCallback callback =
        command->type == ZEL_PORTALSESSION_CMD_LogIn ? NULL : command->contents.generic.callback;
    switch (command->type)
    {
    case ZEL_PORTALSESSION_CMD_LogIn:
    {
        ZelPortalSessionLogInCmd* c = &command->contents.logIn;
        /* The password under the lock: UpdatePassword reads it on its caller's thread. */
        ZelMutexLock(&session->lock);
        const ZelBool passwordKept = ZelStringAssign(&session->password, &c->password) != NULL;
        ZelMutexUnlock(&session->lock);
        if (ZelStringAssign(&session->portalHost, &c->portalHost) == NULL ||
            ZelStringAssign(&session->userName, &c->userName) == NULL || !passwordKept ||
            ZelStringAssign(&session->caList, &c->caList) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "LogIn: could not copy the login's values");
            if (session->callbacks.loginResult != NULL)
                session->callbacks.loginResult(&handle, ZEL_PORTALSESSION_RESULT_NO_MEMORY,
                                               session->userData);
            return ZEL_TRUE;
        }
        session->portalPort = c->portalPort;
        ZelString error;
        ZelStringConstructDefault(&error, session->allocator);
        ZelPortalSessionLogInInternal_(session, &error);
        ZelStringDestruct(&error);
        return ZEL_TRUE;
    }
    case ZEL_PORTALSESSION_CMD_LogOut:
    {
        int32_t result = ZelPortalSessionDoLogOut_(session);
        if (callback != NULL)
            callback(&handle, result, session->userData);
        return ZEL_TRUE;
    }
    case ZEL_PORTALSESSION_CMD_Reset:
        ZelPortalSessionDoReset_(session);
        if (callback != NULL)
            callback(&handle, ZEL_PORTALSESSION_RESULT_OK, session->userData);
        return ZEL_TRUE;
    case ZEL_PORTALSESSION_CMD_Resume:
    {
        int32_t result = ZelPortalSessionLogInInternal_(session, NULL);
        if (callback != NULL)
            callback(&handle, result, session->userData);
        return ZEL_TRUE;
    }
    default:
        return ZEL_FALSE;
    }
}

void DispatchOneCmd_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command)
{
    ZelPortalSessionAddRef_(session);
    switch (command->type)
    {
    case ZEL_PORTALSESSION_CMD_LogIn:
    case ZEL_PORTALSESSION_CMD_LogOut:
    case ZEL_PORTALSESSION_CMD_Reset:
    case ZEL_PORTALSESSION_CMD_Resume:
        if (!DispatchSessionCmd_(session, command))
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Dispatch Cmds: Can't dispatch %d", command->type);
        break;
    default:
        /* The types whose operations run elsewhere have no handler here. */
        if (!DispatchOperationCmd_(session, command) && !DispatchSoapCmd_(session, command))
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Dispatch Cmds: Can't dispatch %d", command->type);
        break;
    }
    ZelPortalSessionReleaseRecord_(session);
}

static const struct
{
    const char* name;
    int32_t type;
} kOperationNames_[] = {
    {"muteAudio", 19},          {"unmuteAudio", 20},        {"muteAudioServerAll", 21},
    {"muteVideoServerAll", 24}, {"startVideo", 23},         {"stopVideo", 22},
    {"createRoomPIN", 27},      {"createWebcastPIN", 29},   {"createModeratorPIN", 31},
    {"createRoomURL", 28},      {"createWebcastURL", 30},   {"createModeratorURL", 32},
    {"removeRoomPIN", 33},      {"removeWebcastPIN", 35},   {"removeModeratorPIN", 37},
    {"removeRoomURL", 34},      {"removeWebcastURL", 36},   {"removeModeratorURL", 38},
    {"lockRoom", 39},           {"unlockRoom", 40},         {"disconnectConferenceAll", 26},
    {"getConferenceID", 25},    {"addToMyContacts", 18},    {"removeFromMyContacts", 18},
    {"createRoom", 14},         {"deleteRoom", 15},         {"updatePassword", 16},
    {"generateAuthToken", 42},  {"getEntityByRoomKey", 43}, {"inviteToConference", 41}};

/* The operation name of a command that runs by name; NULL for the others. */
static const char* NameOf_(const ZelPortalSessionCommand* command)
{
    if (!command->filled || command->type == ZEL_PORTALSESSION_CMD_GenerateAuthToken)
        return NULL;
    if (command->type == ZEL_PORTALSESSION_CMD_MyContacts)
        return command->contents.entity.add ? "addToMyContacts" : "removeFromMyContacts";
    for (const auto& entry : kOperationNames_)
        if (entry.type == command->type)
            return entry.name;
    return NULL;
}

int32_t ZelPortalSessionCommandTypeFromName_(const char* name)
{
    if (name == NULL)
        return ZEL_PORTALSESSION_CMD_Unsupported;
    for (const auto& entry : kOperationNames_)
        if (strcmp(entry.name, name) == 0)
            return entry.type;
    return ZEL_PORTALSESSION_CMD_Unsupported;
}

ZelBool ZelPortalSessionDeleteRoom(ZelPortalSession* session, const ZelPortalEntity* entity,
                                   ZelPortalSessionDeleteRoomCallback callback)
{
    if (session == NULL || session->session == NULL || entity == NULL || callback == NULL)
        return ZEL_FALSE;
    ZelPortalSessionRecord* s = session->session;
    ZelPortalSessionCommand* command =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_DeleteRoom, s->allocator);
    if (command == NULL)
        return ZEL_FALSE;
    if (ZelPortalSessionDeleteRoomCmdConstruct_(command, entity, callback) == NULL ||
        !PostPortalCmd_(s, command))
    {
        ZelPortalSessionCommandDestroy_(command);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
