#include "portal/ZelPortalSessionEpClient.h"

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelLog.h"
#include "portal/ZelPortalSessionCommand.h"
#include "portal/ZelPortalSessionSoap.h"
#include "schemas/PELQ20/ZelSchemaPELQ20.h"
#include "signaling/cs/ZelCsEpClient.h"

#include <string.h>

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

static const ZelPortalSessionEpClientCalls* Calls_(void)
{
    return ZelPortalSessionGetEpClientCalls_();
}

static ZelPortalSessionRecord* Enter_(void* user)
{
    ZelPortalSessionRecord* session = static_cast<ZelPortalSessionRecord*>(user);
    return session != NULL && ZelPortalSessionTryAddRef_(session) ? session : NULL;
}

ZelCsEpClient* ZelPortalSessionUseEpClient_(ZelPortalSessionRecord* session)
{
    ZelMutexLock(&session->lock);
    ZelCsEpClient* client = session->epClient;
    if (client != NULL)
        ++session->epClientUses;
    ZelMutexUnlock(&session->lock);
    return client;
}

void ZelPortalSessionEndEpClientUse_(ZelPortalSessionRecord* session)
{
    ZelMutexLock(&session->lock);
    if (--session->epClientUses == 0)
        ZelConditionNotifyAll(&session->epClientIdle);
    ZelMutexUnlock(&session->lock);
}

ZelCsEpClient* ZelPortalSessionTakeEpClient_(ZelPortalSessionRecord* session, ZelCsEpClient* only)
{
    ZelMutexLock(&session->lock);
    ZelCsEpClient* client = session->epClient;
    if (client != NULL && (only == NULL || client == only))
    {
        session->epClient = NULL;
        /* Uses count only the published client: none can start on this one any more. */
        while (session->epClientUses > 0)
            ZelConditionWait(&session->epClientIdle);
    }
    else
        client = NULL;
    ZelMutexUnlock(&session->lock);
    return client;
}

/* A state change that an InConference session does not take. */
static void UpdateStateUnlessInConference_(ZelPortalSessionRecord* session, ZelPortalSessionState state,
                                           int32_t reason)
{
    if (ZelPortalSessionGetState_(session) != ZEL_PORTALSESSION_STATE_InConference)
        ZelPortalSessionUpdateState(session, state, reason);
}

/* A Reset command of the session's own, without a callback. */
static void PostReset_(ZelPortalSessionRecord* session)
{
    ZelPortalSessionCommand* command =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_Reset, session->allocator);
    if (command == NULL)
        return;
    if (ZelPortalSessionGenericCmdConstruct_(command, NULL, NULL, NULL, NULL) == NULL ||
        !PostPortalCmd_(session, command))
        ZelPortalSessionCommandDestroy_(command);
}

/* Stops, destructs and frees a client the session no longer refers to: a restart tells each step,
   a reset (which exits the client first) drops it silently. */
static void DropClient_(ZelPortalSessionRecord* session, ZelCsEpClient* client, ZelBool reset)
{
    const ZelPortalSessionEpClientCalls* calls = Calls_();
    if (reset)
        calls->exit(client);
    calls->stop(client);
    if (!reset)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "EPClient stopped");
    calls->destruct(client);
    if (!reset)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "EPClient destructed");
    ZelAllocatorDeallocate(session->allocator, client, sizeof(ZelCsEpClient));
}

/* ---- the twelve callbacks ---- */

static void StartUpdates_(ZelCsEpClient*, void*)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "StartUpdates_ callback");
}

static void JoinConf_(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand* command,
                      const ZelString* conferenceId, const ZelString* displayName, ZelBool,
                      const ZelString* routerId, const ZelString* routerAddress, const ZelString*,
                      const ZelDataBuffer*)
{
    ZelPortalSessionRecord* session = Enter_(user);
    if (session == NULL)
        return;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "conf=%s routerId=%s routerUri=%s",
            conferenceId != NULL ? ZelStringCStr(conferenceId) : "",
            routerId != NULL ? ZelStringCStr(routerId) : "",
            routerAddress != NULL ? ZelStringCStr(routerAddress) : "");
    ZelPortalSessionEvent* event = ZelPortalSessionJoinEventConstruct_(
        conferenceId, displayName, routerId, routerAddress, command, session->allocator);
    if (event != NULL)
    {
        event->contents.join.client = client;
        DispatchJoinEvent_(session, event);
        ZelPortalSessionEventDestroy_(event);
    }
    ZelPortalSessionReleaseRecord_(session);
}

static void LeaveConf_(ZelCsEpClient*, void* user)
{
    ZelPortalSessionRecord* session = Enter_(user);
    if (session == NULL)
        return;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "LeaveConf_ callback");
    if (session->callbacks.stopAlert != NULL)
    {
        ZelPortalSession handle = {session};
        session->callbacks.stopAlert(&handle, 100, session->userData);
    }
    ZelPortalSessionReleaseRecord_(session);
}

static void StartRing_(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand* command,
                       const ZelString* source, uint32_t duration, const ZelDataBuffer*)
{
    ZelPortalSessionRecord* session = Enter_(user);
    if (session == NULL)
        return;
    ZelMutexLock(&session->lock);
    session->ringing = ZEL_TRUE;
    ZelMutexUnlock(&session->lock);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "StartRing_ sourceId=%s duration=%u",
            source != NULL ? ZelStringCStr(source) : "", duration);
    ZelPortalSessionEvent* event =
        ZelPortalSessionRingEventConstruct_(source, duration, command, session->allocator);
    if (event != NULL)
    {
        /* The manager waits for the answer; the owner hears of the ring later, on the event thread. */
        Calls_()->startRingResponse(client, command, ZEL_TRUE);
        PostPortalEvent_(session, event);
    }
    ZelPortalSessionReleaseRecord_(session);
}

/* The client that asked is alive for its own callback, whichever the session holds meanwhile. */
static void StopRing_(ZelCsEpClient* client, void* user)
{
    ZelPortalSessionRecord* session = Enter_(user);
    if (session == NULL)
        return;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "StopRing_ callback");
    if (client != NULL)
        Calls_()->sendEndpointChanged(client, NULL, NULL, NULL, ZEL_FALSE, 0, ZEL_FALSE, 1);
    ZelPortalSessionReleaseRecord_(session);
}

static void StartAlert_(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand* command,
                        const ZelString* target, const ZelDataBuffer*)
{
    ZelPortalSessionRecord* session = Enter_(user);
    if (session == NULL)
        return;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "StartAlert_ target=%s",
            target != NULL ? ZelStringCStr(target) : "");
    ZelPortalSessionEvent* event =
        ZelPortalSessionStartAlertEventConstruct_(target, command, session->allocator);
    if (event != NULL)
    {
        event->contents.startAlert.client = client;
        DispatchStartAlertEvent_(session, event);
        ZelPortalSessionEventDestroy_(event);
    }
    ZelPortalSessionReleaseRecord_(session);
}

static void StopAlert_(ZelCsEpClient*, void* user, uint32_t reason)
{
    ZelPortalSessionRecord* session = Enter_(user);
    if (session == NULL)
        return;
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "StopAlert_ callback (reason %d)", (int)reason);
    int32_t mapped = reason == 1 ? 101 : reason == 2 ? 103 : reason == 3 ? 102 : 106;
    ZelPortalSessionEvent* event = ZelPortalSessionStopAlertEventConstruct_(mapped, session->allocator);
    if (event != NULL)
    {
        DispatchStopAlertEvent_(session, event);
        ZelPortalSessionEventDestroy_(event);
    }
    ZelPortalSessionReleaseRecord_(session);
}

static void EndpointStatus_(ZelCsEpClient*, void*, ZelString* conferenceId, ZelString* routerId, ZelBool*,
                            uint32_t*, ZelBool*, uint32_t*)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "EndpointStatus_ conf=%s routerId=%s",
            conferenceId != NULL ? ZelStringCStr(conferenceId) : "",
            routerId != NULL ? ZelStringCStr(routerId) : "");
}

static void EndpointChanged_(ZelCsEpClient*, void*, void*, ZelBool)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "EndpointChanged_ callback");
}

static void AppEvent_(ZelCsEpClient*, void*, void*, ZelBool, ZelBool)
{
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "AppEvent_ callback");
}

static void StatusChangedCallback_(ZelCsEpClient* client, void* user, ZelCsEpClientStatus status,
                                   ZelCsEpClientState state)
{
    StatusChanged_(client, user, status, state);
}

static const ZelCsEpClientCallbacks kCallbacks_ = {
    StartUpdates_, JoinConf_,       LeaveConf_, StartRing_,       StopRing_, StartAlert_,
    StopAlert_,    EndpointStatus_, AppMsg_,    EndpointChanged_, AppEvent_, StatusChangedCallback_};

const ZelCsEpClientCallbacks* ZelPortalSessionGetEpClientCallbacks_(void)
{
    return &kCallbacks_;
}

/* ---- status ---- */

int32_t LogoutReasonFromEpClientStatus_(int32_t status)
{
    switch (status)
    {
    case ZELCSEPCLIENT_Status_BadConnect:
        return 3;
    case ZELCSEPCLIENT_Status_BadVersion:
        return 4;
    case ZELCSEPCLIENT_Status_BadSessionId:
        return 5;
    case ZELCSEPCLIENT_Status_BadComms:
        return 6;
    case ZELCSEPCLIENT_Status_RebootRequested:
        return 7;
    case ZELCSEPCLIENT_Status_ShutdownRequested:
        return 8;
    case ZELCSEPCLIENT_Status_RestartRequested:
        return 9;
    default:
        return 11;
    }
}

static const char kRestartText_[] =
    "PortalSession will restart epclient.We did not find a successful path or our network interface "
    "changed.PortalSession state: ZEL_PORTALSESSION_STATE_Connecting";

void StatusChanged_(ZelCsEpClient*, void* user, int32_t status, int32_t state)
{
    ZelPortalSessionRecord* session = Enter_(user);
    if (session == NULL)
        return;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
            " epClient StatusChanged_ callback recieved with status = %s and state =%s",
            ZelCsEpClientStatusGetName(status), ZelCsEpClientStateGetName(state));
    switch (status)
    {
    case ZELCSEPCLIENT_Status_OK:
    {
        ZelMutexLock(&session->lock);
        ZelBool first = session->firstConnectPending;
        session->firstConnectPending = ZEL_FALSE;
        ZelMutexUnlock(&session->lock);
        if (first)
        {
            UpdateStateUnlessInConference_(session, ZEL_PORTALSESSION_STATE_Connected, 0);
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                    " epclient connection established successfully, Wait for BIND "
                    "ZEL_PORTALSESSION_STATE_Connected");
        }
        else
        {
            UpdateStateUnlessInConference_(session, ZEL_PORTALSESSION_STATE_Active, 0);
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                    " epclient connection restored successfully, PortalSession state: "
                    "ZEL_PORTALSESSION_STATE_Active");
        }
        break;
    }
    case ZELCSEPCLIENT_Status_ContactLost:
    case ZELCSEPCLIENT_Status_QmSysErr:
        UpdateStateUnlessInConference_(session, ZEL_PORTALSESSION_STATE_Connecting, 1);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                " epclient is trying to restablish connection with VM.PortalSession state: "
                "ZEL_PORTALSESSION_STATE_Connecting ");
        break;
    case ZELCSEPCLIENT_Status_NoComms:
    {
        UpdateStateUnlessInConference_(session, ZEL_PORTALSESSION_STATE_Connecting, 2);
        ZelMutexLock(&session->lock);
        ZelBool running = session->epClientRunning;
        ZelMutexUnlock(&session->lock);
        if (!running)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "%s", kRestartText_);
            PostRestartEpClientEvent_(session, ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication);
        }
        else if (state == ZELCSEPCLIENT_State_Joining)
        {
            ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                    "PortalSession will restart epclient.We recieved a ZELCSEPCLIENT_Status_NoComms in the "
                    "ZELCSEPCLIENT_State_Joining phase");
            PostRestartEpClientEvent_(session, ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication);
        }
        break;
    }
    case ZELCSEPCLIENT_Status_ClearRequested:
        UpdateStateUnlessInConference_(session, ZEL_PORTALSESSION_STATE_Connecting, 2);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "%s", kRestartText_);
        PostRestartEpClientEvent_(session, ZEL_PORTALSESSION_EPCLIENTRESTARTREASON_NoCommunication);
        break;
    case ZELCSEPCLIENT_Status_BadConnect:
    case ZELCSEPCLIENT_Status_BadVersion:
    case ZELCSEPCLIENT_Status_BadSessionId:
    case ZELCSEPCLIENT_Status_BadComms:
    case ZELCSEPCLIENT_Status_RebootRequested:
    case ZELCSEPCLIENT_Status_ShutdownRequested:
    case ZELCSEPCLIENT_Status_RestartRequested:
    case ZELCSEPCLIENT_Status_InternalError:
        ZelMutexLock(&session->lock);
        session->epClientRunning = ZEL_FALSE;
        ZelMutexUnlock(&session->lock);
        ZelPortalSessionUpdateState(session, ZEL_PORTALSESSION_STATE_Idle, 6);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "Errors on connectiong to QuiloManager.PortalSession will logout the user.Connect to VM with "
                "new address.PortalSession state: ZEL_PORTALSESSION_STATE_Connecting");
        NotifyLoggedOut_(session, LogoutReasonFromEpClientStatus_(status));
        PostReset_(session);
        break;
    default:
        break;
    }
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "StatusChanged_ callback");
    ZelPortalSessionReleaseRecord_(session);
}

/* ---- restart and reset ---- */

void ZelPortalSessionClearStarting_(ZelPortalSessionRecord* session, ZelCsEpClient* client)
{
    ZelMutexLock(&session->lock);
    if (session->epClientStarting == client)
        session->epClientStarting = NULL;
    ZelMutexUnlock(&session->lock);
}

ZelCsEpClient* ZelPortalSessionMakeEpClient_(ZelPortalSessionRecord* session, const char* notStarted)
{
    const ZelPortalSessionEpClientCalls* calls = Calls_();
    ZelCsEpClient* client =
        static_cast<ZelCsEpClient*>(ZelAllocatorAllocate(session->allocator, sizeof(ZelCsEpClient)));
    if (client == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "EP Client allocation failed");
        return NULL;
    }
    if (calls->construct(client, &session->endpointId, &session->userName, &session->locationTag,
                         &kCallbacks_, session) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "Could not construct the EP client %s [userName=%s, epId=%s]",
                ZelStringCStr(&session->portalUrl), ZelStringCStr(&session->userName),
                ZelStringCStr(&session->endpointId));
        ZelAllocatorDeallocate(session->allocator, client, sizeof(ZelCsEpClient));
        return NULL;
    }
    const ZelString* identity = session->omitManagerIdentity ? NULL : &session->managerIdentity;
    ZelBool addressed =
        session->secureManager
            ? calls->changeAddressSecure(client, identity, &session->managerAddress, &session->caList)
            : calls->changeAddress(client, identity, &session->managerAddress);
    ZelMutexLock(&session->lock);
    session->epClientStarting = client;
    ZelMutexUnlock(&session->lock);
    if (addressed && calls->start(client))
        return client;
    ZelPortalSessionClearStarting_(session, client);
    if (addressed)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s", notStarted);
    calls->destruct(client);
    ZelAllocatorDeallocate(session->allocator, client, sizeof(ZelCsEpClient));
    return NULL;
}

int32_t ZelPortalSessionRestartEpClient(ZelPortalSession* handle)
{
    ZelPortalSessionRecord* session = handle->session;
    ZelCsEpClient* old = ZelPortalSessionTakeEpClient_(session, NULL);
    if (old != NULL)
        DropClient_(session, old, ZEL_FALSE);

    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "PortalSession will construct and start EPClient");
    ZelCsEpClient* client = ZelPortalSessionMakeEpClient_(session, "ERROR!!EP client did not start");
    if (client == NULL)
        return ZEL_PORTALSESSION_RESULT_EP_CLIENT_FAILED;
    ZelMutexLock(&session->lock);
    session->epClient = client;
    if (session->epClientStarting == client)
        session->epClientStarting = NULL;
    ZelMutexUnlock(&session->lock);
    return ZEL_PORTALSESSION_RESULT_OK;
}

void ZelPortalSessionDoReset_(ZelPortalSessionRecord* session)
{
    ZelCsEpClient* client = ZelPortalSessionTakeEpClient_(session, NULL);
    ZelMutexLock(&session->lock);
    ZelPortalEntity* entity = session->ownEntity;
    session->ownEntity = NULL;
    session->state = ZEL_PORTALSESSION_STATE_Idle;
    ZelStringAssignCStr(&session->portalVersion, "");
    ZelVectorClear(&session->portalFeatures);
    ZelMutexUnlock(&session->lock);
    if (entity != NULL)
    {
        ZelPortalEntityDestruct(entity);
        ZelAllocatorDeallocate(session->allocator, entity, sizeof(ZelPortalEntity));
    }
    if (client != NULL)
        DropClient_(session, client, ZEL_TRUE);
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "The session has been logged out already.");
}

/* ---- client control ---- */

ZelBool PelqChallengeResponse_(const char* challenge, uint32_t length, const char* key, ZelString* answer)
{
    if (key == NULL || key[0] == '\0')
        return ZEL_FALSE;
    size_t keyLength = strlen(key);
    uint32_t chainedLength =
        length < ZEL_PORTALSESSION_CHALLENGE_MAX_LENGTH ? length : ZEL_PORTALSESSION_CHALLENGE_MAX_LENGTH;
    uint8_t chained[ZEL_PORTALSESSION_CHALLENGE_MAX_LENGTH] = {0};
    if (chainedLength > 0)
    {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < chainedLength; ++i)
            sum += (uint8_t)challenge[i];
        chained[0] = (uint8_t)(sum * ZEL_PORTALSESSION_CHALLENGE_MULTIPLIER);
        for (uint32_t i = 1; i < chainedLength; ++i)
            chained[i] =
                (uint8_t)(((uint8_t)challenge[i] + chained[i - 1]) * ZEL_PORTALSESSION_CHALLENGE_MULTIPLIER);
    }
    ZelStringClear(answer);
    /* Room for the whole answer first: no block holding part of it is given back unwiped. */
    ZelBool ok = length <= UINT32_MAX / 2 && ZelStringReserve(answer, 2 * length);
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < length && ok; ++i)
    {
        uint8_t byte = (i < chainedLength ? chained[i] : 0) ^ (uint8_t)key[i % keyLength];
        const char digits[2] = {kHex[byte >> 4], kHex[byte & 15]};
        ok = ZelStringAppendCStrLen(answer, digits, 2) != NULL;
    }
    memset(chained, 0, sizeof chained);
    return ok;
}

/* The response selection of a root message that holds a response. */
static ZelBool SetSelection_(ZelSharedPtr* message, const ZelSharedPtr* choice)
{
    PELQ20MessageBody* m = static_cast<PELQ20MessageBody*>(message->object);
    if (m == NULL || PELQ20MessageContentGetKind(&m->content) != 2 ||
        !PELQ20MessageContentMakeExclusive(&m->content))
        return ZEL_FALSE;
    PELQ20MessageContentBody* c = static_cast<PELQ20MessageContentBody*>(m->content.object);
    return PELQ20ResponseMessageSetChoice(&c->value.response, choice) != NULL;
}

static ZelBool SetResponse_(ZelSharedPtr* message, ZelSharedPtr* body, const char* name)
{
    ZelSharedPtr choice;
    ZelAllocator* allocator = static_cast<PELQ20MessageBody*>(message->object)->allocator;
    ZelBool ok = ZEL_FALSE;
    if ((strcmp(name, "BindUser") == 0
             ? PELQ20ResponseMessageChoiceConstructBindUser(&choice, body, allocator)
             : PELQ20ResponseMessageChoiceConstructUnbindUser(&choice, body, allocator)) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed to construct %s selection", name);
        return ZEL_FALSE;
    }
    if (!(ok = SetSelection_(message, &choice)))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed to set %s selection", name);
    ZelSharedPtrDestruct(&choice);
    return ok;
}

ZelBool PelqSetBindUserChallengeResponse_(ZelSharedPtr* message, const ZelString* response)
{
    if (message == NULL || message->object == NULL)
        return ZEL_FALSE;
    ZelSharedPtr body;
    if (PELQ20BindUserResponseConstructWithValues(&body,
                                                  static_cast<PELQ20MessageBody*>(message->object)->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed to construct BindUser response");
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_FALSE;
    /* The answer is hex text: its C text is all of it. */
    if (response != NULL && PELQ20BindUserResponseSetChallengeResponseCStr(&body, ZelStringCStr(response)) == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not set challenge response");
    else
        ok = SetResponse_(message, &body, "BindUser");
    PELQ20BindUserResponseDestruct(&body);
    return ok;
}

ZelBool PelqSetUnbindUserResponse_(ZelSharedPtr* message)
{
    if (message == NULL || message->object == NULL)
        return ZEL_FALSE;
    ZelSharedPtr body;
    if (PELQ20UnbindUserResponseConstructWithValues(
            &body, static_cast<PELQ20MessageBody*>(message->object)->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Failed to construct UnbindUser response");
        return ZEL_FALSE;
    }
    ZelBool ok = SetResponse_(message, &body, "UnbindUser");
    PELQ20UnbindUserResponseDestruct(&body);
    return ok;
}

ZelBool PelqBuildResponse_(uint32_t requestId, ZelAllocator* allocator, ZelDataBuffer* out, PelqResponseFill_ fill,
                           const ZelString* response)
{
    ZelSharedPtr envelope, content, message;
    ZelBool ok = ZEL_FALSE;
    if (PELQ20ResponseMessageConstructWithValues(&envelope, requestId, 0, allocator) == NULL)
        return ZEL_FALSE;
    PELQ20ResponseMessageSetReasonCodeCStr(&envelope, "");
    if (PELQ20MessageContentConstructResponse(&content, &envelope, allocator) != NULL)
    {
        if (PELQ20MessageConstructWithValues(&message, &content, allocator) != NULL)
        {
            ZelString text;
            ZelStringConstructDefault(&text, allocator);
            /* A body that cannot be set is given up (its step logged why): the envelope still
               answers the request. */
            fill(&message, response);
            if (PELQ20RootSerialize(&message, 0, &text))
            {
                ZelDataBuffer bytes;
                uint32_t length = ZelStringLength(&text);
                if (ZelDataBufferConstruct(&bytes, length, allocator) != NULL)
                {
                    ZelDataBufferWriteBytes(&bytes, ZelStringCStr(&text), length);
                    ok = ZelDataBufferAssign(out, &bytes) != NULL;
                    ZelDataBufferDestruct(&bytes);
                }
            }
            /* The text may carry the challenge's answer. */
            if (text.data != NULL)
                memset(text.data, 0, ZelStringLength(&text));
            ZelStringDestruct(&text);
            ZelSharedPtrDestruct(&message);
        }
        ZelSharedPtrDestruct(&content);
    }
    ZelSharedPtrDestruct(&envelope);
    return ok;
}

static void ProcessPelqBindUserRequest_(ZelPortalSessionRecord* session, ZelCsEpClient* client,
                                        const ZelSharedPtr* request, uint32_t requestId,
                                        ZelDataBuffer* response)
{
    const PELQ20BindUserRequestBody* body =
        request == NULL ? NULL : static_cast<const PELQ20BindUserRequestBody*>(request->object);
    const PELQ20BindUserRequestContentBody* content =
        body == NULL ? NULL : static_cast<const PELQ20BindUserRequestContentBody*>(body->content.object);
    if (content == NULL || (content->presence & 2u) == 0 || ZelStringLength(&session->bindKey) == 0)
        return;
    uint32_t length = ZelStringLength(&content->Challenge);
    ZelString answer;
    ZelStringConstructDefault(&answer, session->allocator);
    ZelBool ok = PelqChallengeResponse_(ZelStringCStr(&content->Challenge), length,
                                        ZelStringCStr(&session->bindKey), &answer);
    /* The challenge and its answer prove the binding: their lengths only. */
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Challenge: <%u bytes> Resp: <%u bytes>", length,
            ZelStringLength(&answer));
    ok = ok && PelqBuildResponse_(requestId, session->allocator, response, PelqSetBindUserChallengeResponse_, &answer);
    if (answer.data != NULL)
        memset(answer.data, 0, ZelStringLength(&answer));
    ZelStringDestruct(&answer);
    if (!ok)
        return;
    ZelMutexLock(&session->lock);
    /* Only the client being made: an old one's late bind would publish what is about to be freed. */
    if (session->epClient == NULL && client == session->epClientStarting)
        session->epClient = client;
    ZelMutexUnlock(&session->lock);
    ZelTimerStart(&session->bindCheckTimer, 1000000000ll);
}

static void ProcessPelqUnbindUserRequest_(ZelPortalSessionRecord* session, ZelCsEpClient*,
                                          const ZelSharedPtr*, uint32_t requestId, ZelDataBuffer* response)
{
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, Category_(), "Unbind request received from EP Client. Logging out...");
    if (ZelPortalSessionGetState_(session) != ZEL_PORTALSESSION_STATE_Idle)
    {
        NotifyLoggedOut_(session, 0);
        PostReset_(session);
    }
    PelqBuildResponse_(
        requestId, session->allocator, response,
        [](ZelSharedPtr* message, const ZelString*) { return PelqSetUnbindUserResponse_(message); }, NULL);
}

static void MediaControl_(ZelPortalSessionRecord* session, const ZelSharedPtr* request)
{
    const PELQ20MediaControlRequestBody* body =
        request == NULL ? NULL : static_cast<const PELQ20MediaControlRequestBody*>(request->object);
    const PELQ20MediaControlRequestContentBody* content =
        body == NULL ? NULL : static_cast<const PELQ20MediaControlRequestContentBody*>(body->content.object);
    if (content == NULL)
        return;
    for (const ZelSharedPtr* channel = content->MediaChannel.begin; channel != content->MediaChannel.end;
         ++channel)
    {
        const PELQ20MediaChannelTypeBody* c = static_cast<const PELQ20MediaChannelTypeBody*>(channel->object);
        const PELQ20MediaChannelTypeContentBody* media =
            c == NULL ? NULL : static_cast<const PELQ20MediaChannelTypeContentBody*>(c->content.object);
        ZelPortalSessionEvent* event = ZelPortalSessionMediaControlEventConstruct_(
            (int32_t)content->Command, media == NULL ? 0 : (int32_t)media->MediaType, session->allocator);
        if (event != NULL)
        {
            DispatchMediaControlEvent_(session, event);
            ZelPortalSessionEventDestroy_(event);
        }
    }
}

void AppMsg_(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand*, const ZelDataBuffer* message)
{
    ZelPortalSessionRecord* session = Enter_(user);
    if (session == NULL)
        return;
    ZelDataBuffer response;
    if (ZelDataBufferConstruct(&response, 0, session->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error constructing data buffer.");
        ZelPortalSessionReleaseRecord_(session);
        return;
    }
    ZelSharedPtr* document = message == NULL || message->size == 0
                                 ? NULL
                                 : PELQ20RootParseBuffer(message->data, message->size, session->allocator);
    const PELQ20MessageBody* root =
        document == NULL ? NULL : static_cast<const PELQ20MessageBody*>(document->object);
    const ZelSharedPtr* request = NULL;
    if (root == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error parsing appMsg");
    else if (PELQ20MessageContentGetKind(&root->content) != 1)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Don't know how to handle message type %d",
                PELQ20MessageContentGetKind(&root->content));
    else if ((request = &static_cast<const PELQ20MessageContentBody*>(root->content.object)->value.request)
                 ->object == NULL)
    {
        request = NULL;
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error getting request from appMsg");
    }
    if (request != NULL)
    {
        const PELQ20RequestMessageContentBody* content = static_cast<const PELQ20RequestMessageContentBody*>(
            static_cast<const PELQ20RequestMessageBody*>(request->object)->content.object);
        int32_t kind = content == NULL ? 0 : PELQ20RequestMessageChoiceGetKind(&content->choice);
        switch (kind)
        {
        case 1:
            ProcessPelqBindUserRequest_(session, client,
                                        PELQ20RequestMessageChoiceGetBindUser(&content->choice),
                                        content->RequestID, &response);
            break;
        case 2:
            ProcessPelqUnbindUserRequest_(session, client,
                                          PELQ20RequestMessageChoiceGetUnbindUser(&content->choice),
                                          content->RequestID, &response);
            break;
        case 3:
            MediaControl_(session, PELQ20RequestMessageChoiceGetMediaControl(&content->choice));
            break;
        default:
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Not handling request type %d", kind);
            break;
        }
        Calls_()->sendAppEvent(client, NULL, &response);
    }
    if (document != NULL)
        PELQ20RootDestroy(document);
    ZelDataBufferDestruct(&response);
    ZelPortalSessionReleaseRecord_(session);
}

/* ---- the bind check ---- */

static void StopBindCheck_(ZelPortalSessionRecord* session)
{
    ZelTimerStop(&session->bindCheckTimer);
    ZelMutexLock(&session->lock);
    session->bindCheckRetries = 0;
    ZelMutexUnlock(&session->lock);
}

void SendGenerateAuthTokenRequest(ZelTimer* timer, void* data)
{
    ZelPortalSessionRecord* session = Enter_(data);
    if (session == NULL)
        return;
    ZelPortalSessionCommand* command =
        ZelPortalSessionCommandConstruct_(ZEL_PORTALSESSION_CMD_GenerateAuthToken, session->allocator);
    if (command != NULL &&
        ZelPortalSessionGenerateAuthTokenCmdConstruct_(command, &session->endpointId, 0) == NULL)
    {
        ZelPortalSessionCommandDestroy_(command);
        command = NULL;
    }
    if (command == NULL)
    {
        ZelPortalSessionReleaseRecord_(session);
        return;
    }
    ZelMutexLock(&session->lock);
    uint32_t retries = session->bindCheckRetries;
    ZelMutexUnlock(&session->lock);
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "timer expired. %d", (int)retries);
    int32_t result = ZelPortalSessionDoSoapRequest_(session, command, "generateAuthToken");
    ZelPortalSession handle = {session};
    if (result == ZEL_PORTALSESSION_RESULT_OK)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Endpoint is bound. Stopping Bind check timer.");
        ZelPortalSessionUpdateState(session, ZEL_PORTALSESSION_STATE_Active, 0);
        ZelStringAssign(&session->authToken, &command->contents.generateAuthToken.token);
        if (session->callbacks.loginResult != NULL)
            session->callbacks.loginResult(&handle, ZEL_PORTALSESSION_RESULT_OK, session->userData);
        ZelMutexLock(&session->lock);
        session->loginPending = ZEL_FALSE;
        ZelMutexUnlock(&session->lock);
        StopBindCheck_(session);
    }
    else if (result == 1024 && ZelPortalSessionGetState_(session) == ZEL_PORTALSESSION_STATE_Idle)
        StopBindCheck_(session);
    else if (result == 1024 && retries < ZEL_PORTALSESSION_BIND_CHECK_RETRIES)
    {
        ZelMutexLock(&session->lock);
        session->bindCheckRetries = retries + 1;
        ZelMutexUnlock(&session->lock);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Waiting for endpoint to be bound.");
        ZelTimerStart(timer, 1000000000ll);
    }
    else if (result == 1024)
    {
        ZEL_LOG(
            ZEL_LOGLEVEL_ERROR, Category_(),
            "We have exceeded the maximum retries of the endpoint bound check.User Login will fail or user "
            "will be logged out.");
        StopBindCheck_(session);
        ZelPortalSessionUpdateState(session, ZEL_PORTALSESSION_STATE_Idle, 6);
        ZelMutexLock(&session->lock);
        ZelBool pending = session->loginPending;
        session->loginPending = ZEL_FALSE;
        ZelMutexUnlock(&session->lock);
        if (pending && session->callbacks.loginResult != NULL)
            session->callbacks.loginResult(&handle, 1024, session->userData);
        else if (!pending)
            NotifyLoggedOut_(session, 12);
    }
    else
        StopBindCheck_(session);
    ZelPortalSessionCommandDestroy_(command);
    ZelPortalSessionReleaseRecord_(session);
}
