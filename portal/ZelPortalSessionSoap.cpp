#include "portal/ZelPortalSessionSoap.h"

#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelLog.h"
#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"

#include <string.h>

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

static const char* Text_(const ZelString* s)
{
    return s == NULL ? "" : ZelStringCStr(s);
}

ZelBool GeneratePortalUrl_(ZelPortalSessionRecord* session, const char* path)
{
    const char* scheme = session->httpClient.secure ? "https://" : "http://";
    const char* host = Text_(&session->portalHost);
    size_t hostLength = strlen(host);
    const char* separator = (hostLength > 0 && host[hostLength - 1] == '/') ? "" : "/";
    if (session->mode == ZEL_PORTALSESSION_MODE_PortalUser)
        return ZelStringAssignFormatted(&session->portalUrl, "%s%s%s%s%s", scheme, host, separator,
                                        "services/", "v1_1/QuiloPortalUserService") != NULL;
    return ZelStringAssignFormatted(&session->portalUrl, "%s%s%s%s", scheme, host, separator,
                                    path == NULL ? "" : path) != NULL;
}

ZelBool ZelPortalHttpRequestSetAuthorization_(ZelHttpRequest* request, const char* credentials)
{
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    size_t length = strlen(credentials);
    size_t size = (length + 2) / 3 * 4 + 1;
    char* encoded = static_cast<char*>(ZelAllocatorAllocate(allocator, size));
    if (encoded == NULL)
        return ZEL_FALSE;
    encoded[ZelBase64Encode(credentials, length, encoded, ZEL_FALSE)] = '\0';
    ZelString value;
    ZelBool ok = ZelStringConstructFormatted(&value, allocator, "Basic %s", encoded) != NULL;
    /* The encoding is as secret as the password. */
    memset(encoded, 0, size);
    ZelAllocatorDeallocate(allocator, encoded, size);
    if (!ok)
        return ZEL_FALSE;
    ok = ZelHttpRequestAddHeader(request, "Authorization", ZelStringCStr(&value)) != NULL;
    memset(value.data, 0, ZelStringLength(&value));
    ZelStringDestruct(&value);
    return ok;
}

ZelBool ZelPortalHttpRequestSetCredentials_(const ZelPortalSessionRecord* session, ZelHttpRequest* request)
{
    ZelString credentials;
    if (ZelStringConstructFormatted(&credentials, ZelHttpRequestGetAllocator(request), "%s:%s",
                                    Text_(&session->userName), Text_(&session->password)) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelPortalHttpRequestSetAuthorization_(request, ZelStringCStr(&credentials));
    memset(credentials.data, 0, ZelStringLength(&credentials));
    ZelStringDestruct(&credentials);
    return ok;
}

int32_t ZelPortalSessionStatusResult_(const ZelHttpResponse* response, uint32_t status,
                                      ZelAllocator* allocator)
{
    if (status == 401)
        return ZEL_PORTALSESSION_RESULT_UNAUTHORIZED;
    int32_t result = ZEL_PORTALSESSION_RESULT_FAILED;
    uint32_t length = ZelHttpResponseGetBodySize(response);
    ZelPortalSessionParseFaultResponse_(reinterpret_cast<const char*>(ZelHttpResponseGetBody(response)),
                                        length, allocator, &result);
    return result;
}

ZelBool ZelPortalSessionStartExchange_(const ZelPortalSessionRecord* session, ZelHttpRequest* request,
                                       ZelHttpResponse* response, const char* function)
{
    if (ZelHttpRequestConstruct(request, Text_(&session->portalUrl), "POST", session->allocator) == NULL)
    {
        ZEL_PORTAL_ERROR_IN_(function, "HttpRequestConstruct returned error!");
        return ZEL_FALSE;
    }
    if (ZelHttpResponseConstruct(response, session->allocator) == NULL)
    {
        ZEL_PORTAL_ERROR_IN_(function, "HttpResponseConstruct returned error!");
        ZelHttpRequestDestruct(request);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelPortalHttpRequestSetHeaders_(ZelHttpRequest* request, ZelPortalSessionRecord* session,
                                        const char* action, const char* userAgent, ZelBool withAuthorization)
{
    if (withAuthorization && session->httpClient.secure &&
        !ZelPortalHttpRequestSetCredentials_(session, request))
        return ZEL_FALSE;
    if (userAgent != NULL && ZelHttpRequestAddHeader(request, "User-Agent", userAgent) == NULL)
        return ZEL_FALSE;
    if (action != NULL && ZelHttpRequestAddHeader(request, "SOAPAction", action) == NULL)
        return ZEL_FALSE;
    if (session->mode != ZEL_PORTALSESSION_MODE_PortalUser &&
        ZelHttpRequestAddHeader(request, "Content-Type", "application/json") == NULL)
        return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool GenerateAndSetHttpRequestBody(ZelHttpRequest* request, const ZelSharedPtr* content,
                                      ZelAllocator* allocator)
{
    ZelSharedPtr body, envelope;
    if (ZelSharedPtr_ZelPortalSoapBodyTypeConstructDefault(&body, allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error constructing the default soap Body");
        return ZEL_FALSE;
    }
    if (ZelPortalSoapBodyTypeSetChoice(&body, content) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Error setting SOAP body choice element");
        ZelSharedPtrDestruct(&body);
        return ZEL_FALSE;
    }
    if (ZelPortalSoapEnvelopeConstruct(&envelope, &body, allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "ZelPortalSoapEnvelopeConstruct failed:Error constructing the SOAP envelope from Body");
        ZelSharedPtrDestruct(&body);
        return ZEL_FALSE;
    }
    ZelString text;
    ZelBool ok =
        ZelStringConstructCStrLen(&text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 38, allocator) != NULL;
    if (ok)
    {
        ok = ZelPortalSoapEnvelopeSerialize(&envelope, 0, &text) &&
             ZelHttpRequestSetBody(request, &text) != NULL;
        char length[24];
        snprintf(length, sizeof length, "%ld", (long)ZelStringLength(&text));
        ok = ok && ZelHttpRequestAddHeader(request, "Content-Length", length) != NULL;
        ZelStringDestruct(&text);
    }
    ZelSharedPtrDestruct(&envelope);
    ZelSharedPtrDestruct(&body);
    return ok;
}

/* The request value of a command type that is sent by name; false when it cannot be built (the
   body then goes without an alternative). */
static ZelBool BuildGenericRequest_(int32_t type, const ZelPortalSessionCommand* command,
                                    ZelSharedPtr* holder, ZelAllocator* allocator)
{
    const ZelPortalSessionConferenceCmd* conference = &command->contents.conference;
    const ZelPortalSessionGenericCmd* generic = &command->contents.generic;
    const char* conferenceId = command->filled ? Text_(&conference->conferenceId) : "";
    const char* participantId = command->filled ? Text_(&conference->participantId) : "";
    uint8_t muteState = command->filled && conference->muteState != 0 ? 1 : 0;
    const char* id = command->filled ? Text_(&generic->id) : "";
    const char* pin = command->filled ? Text_(&generic->pin) : "";
    const char* entityId = command->filled ? Text_(&generic->entity.entityID) : "";
    ZelSharedPtr value;
    ZelSharedPtr* (*set)(ZelSharedPtr*, const ZelSharedPtr*) = NULL;
    ZelSharedPtr* built = NULL;

#define ZEL_PARTICIPANT_(Alt)                                                                                \
    built =                                                                                                  \
        ZelPortalUserProtocol##Alt##RequestConstructCStr(&value, conferenceId, participantId, allocator);    \
    set = ZelPortalSoapBodyTypeContentSet##Alt##Request;                                                     \
    break
#define ZEL_SERVER_ALL_(Alt)                                                                                 \
    built = ZelPortalUserProtocol##Alt##RequestConstructCStr(&value, conferenceId, muteState, allocator);    \
    set = ZelPortalSoapBodyTypeContentSet##Alt##Request;                                                     \
    break
#define ZEL_ROOM_PIN_(Alt)                                                                                   \
    built = ZelPortalUserProtocol##Alt##RequestConstructCStr(&value, id, pin, allocator);                    \
    set = ZelPortalSoapBodyTypeContentSet##Alt##Request;                                                     \
    break
#define ZEL_ROOM_(Alt, room)                                                                                 \
    built = ZelPortalUserProtocol##Alt##RequestConstructCStr(&value, room, allocator);                       \
    set = ZelPortalSoapBodyTypeContentSet##Alt##Request;                                                     \
    break

    switch (type)
    {
    case ZEL_PORTALSESSION_CMD_MuteAudio:
        ZEL_PARTICIPANT_(MuteAudio);
    case ZEL_PORTALSESSION_CMD_UnmuteAudio:
        ZEL_PARTICIPANT_(UnmuteAudio);
    case ZEL_PORTALSESSION_CMD_StopVideo:
        ZEL_PARTICIPANT_(StopVideo);
    case ZEL_PORTALSESSION_CMD_StartVideo:
        ZEL_PARTICIPANT_(StartVideo);
    case ZEL_PORTALSESSION_CMD_MuteAudioServerAll:
        ZEL_SERVER_ALL_(MuteAudioServerAll);
    case ZEL_PORTALSESSION_CMD_MuteVideoServerAll:
        ZEL_SERVER_ALL_(MuteVideoServerAll);
    case ZEL_PORTALSESSION_CMD_GetConferenceID:
        built = ZelSharedPtr_ZelPortalUserProtocolGetConferenceIDRequestConstructDefault(&value, allocator);
        set = ZelPortalSoapBodyTypeContentSetGetConferenceIDRequest;
        break;
    case ZEL_PORTALSESSION_CMD_DisconnectConferenceAll:
        ZEL_ROOM_(DisconnectConferenceAll, id);
    case ZEL_PORTALSESSION_CMD_CreateRoomPIN:
        ZEL_ROOM_PIN_(CreateRoomPIN);
    case ZEL_PORTALSESSION_CMD_CreateWebcastPIN:
        ZEL_ROOM_PIN_(CreateWebcastPIN);
    case ZEL_PORTALSESSION_CMD_CreateModeratorPIN:
        ZEL_ROOM_PIN_(CreateModeratorPIN);
    case ZEL_PORTALSESSION_CMD_CreateRoomURL:
        ZEL_ROOM_(CreateRoomURL, id);
    case ZEL_PORTALSESSION_CMD_CreateWebcastURL:
        ZEL_ROOM_(CreateWebcastURL, id);
    case ZEL_PORTALSESSION_CMD_CreateModeratorURL:
        ZEL_ROOM_(CreateModeratorURL, id);
    case ZEL_PORTALSESSION_CMD_RemoveRoomPIN:
        ZEL_ROOM_(RemoveRoomPIN, id);
    case ZEL_PORTALSESSION_CMD_RemoveRoomURL:
        ZEL_ROOM_(RemoveRoomURL, id);
    case ZEL_PORTALSESSION_CMD_RemoveWebcastPIN:
        ZEL_ROOM_(RemoveWebcastPIN, id);
    case ZEL_PORTALSESSION_CMD_RemoveWebcastURL:
        ZEL_ROOM_(RemoveWebcastURL, id);
    case ZEL_PORTALSESSION_CMD_RemoveModeratorPIN:
        ZEL_ROOM_(RemoveModeratorPIN, id);
    case ZEL_PORTALSESSION_CMD_RemoveModeratorURL:
        ZEL_ROOM_(RemoveModeratorURL, id);
    case ZEL_PORTALSESSION_CMD_CreateRoom:
        built = ZelPortalUserProtocolCreateRoomRequestConstructCStr(
            &value, command->filled ? Text_(&command->contents.createRoom.name) : "",
            command->filled ? Text_(&command->contents.createRoom.extension) : "", allocator);
        set = ZelPortalSoapBodyTypeContentSetCreateRoomRequest;
        break;
    case ZEL_PORTALSESSION_CMD_DeleteRoom:
        ZEL_ROOM_(DeleteRoom, command->filled ? Text_(&command->contents.deleteRoom.entity.entityID) : "");
    case ZEL_PORTALSESSION_CMD_UpdatePassword:
        built = ZelPortalUserProtocolUpdatePasswordRequestConstructCStr(
            &value, command->filled ? Text_(&command->contents.updatePassword.newPassword) : "", allocator);
        set = ZelPortalSoapBodyTypeContentSetUpdatePasswordRequest;
        break;
    case ZEL_PORTALSESSION_CMD_MyContacts:
    {
        const char* contact = command->filled ? Text_(&command->contents.entity.entity.entityID) : "";
        if (command->filled && command->contents.entity.add)
        {
            built = ZelPortalUserProtocolAddToMyContactsRequestConstructCStr(&value, contact, allocator);
            set = ZelPortalSoapBodyTypeContentSetAddToMyContactsRequest;
        }
        else
        {
            built = ZelPortalUserProtocolRemoveFromMyContactsRequestConstructCStr(&value, contact, allocator);
            set = ZelPortalSoapBodyTypeContentSetRemoveFromMyContactsRequest;
        }
        break;
    }
    case ZEL_PORTALSESSION_CMD_GenerateAuthToken:
        built = ZelPortalUserProtocolGenerateAuthTokenRequestConstructCStr(
            &value, command->filled ? command->contents.generateAuthToken.validityTime : 0,
            command->filled ? Text_(&command->contents.generateAuthToken.endpointId) : "", allocator);
        set = ZelPortalSoapBodyTypeContentSetGenerateAuthTokenRequest;
        break;
    case ZEL_PORTALSESSION_CMD_GetEntityByRoomKey:
        built = ZelPortalUserProtocolGetEntityByRoomKeyRequestConstructCStr(
            &value, command->filled ? Text_(&command->contents.entity.roomKey) : "", allocator);
        set = ZelPortalSoapBodyTypeContentSetGetEntityByRoomKeyRequest;
        break;
    case ZEL_PORTALSESSION_CMD_Invite:
        built = ZelPortalUserProtocolInviteToConferenceRequestConstructEntityIDCStr(
            &value, command->filled ? Text_(&command->contents.invite.conferenceId) : "",
            command->filled ? Text_(&command->contents.invite.inviteeId) : "", allocator);
        set = ZelPortalSoapBodyTypeContentSetInviteToConferenceRequest;
        break;
    case ZEL_PORTALSESSION_CMD_LockRoom:
        ZEL_ROOM_(LockRoom, entityId);
    case ZEL_PORTALSESSION_CMD_UnlockRoom:
        ZEL_ROOM_(UnlockRoom, entityId);
    default:
        return ZEL_FALSE;
    }
#undef ZEL_PARTICIPANT_
#undef ZEL_SERVER_ALL_
#undef ZEL_ROOM_PIN_
#undef ZEL_ROOM_
    if (built == NULL)
        return ZEL_FALSE;
    ZelBool ok = set(holder, &value) != NULL;
    ZelSharedPtrDestruct(&value);
    return ok;
}

ZelBool ZelPortalSessionGenerateSoapRequestBody(ZelHttpRequest* request,
                                                const ZelPortalSessionCommand* command, const char* name)
{
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    ZelSharedPtr holder;
    if (ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(&holder, allocator) == NULL)
        return ZEL_FALSE;
    int32_t type = ZelPortalSessionCommandTypeFromName_(name);
    if (type == ZEL_PORTALSESSION_CMD_Unsupported)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "unsupported SOAP request %s", name == NULL ? "" : name);
    else if (command != NULL)
        BuildGenericRequest_(type, command, &holder, allocator);
    ZelBool ok = GenerateAndSetHttpRequestBody(request, &holder, allocator);
    ZelSharedPtrDestruct(&holder);
    return ok;
}

static const char* BodyText_(const ZelHttpResponse* response, uint32_t* length)
{
    *length = ZelHttpResponseGetBodySize(response);
    return reinterpret_cast<const char*>(ZelHttpResponseGetBody(response));
}

int32_t ZelPortalSessionDoSoapRequest_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command,
                                       const char* name)
{
    ZelAllocator* allocator = session->allocator;
    ZelHttpRequest request;
    ZelHttpResponse response;
    if (ZelHttpRequestConstruct(&request, Text_(&session->portalUrl), "POST", allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "HttpRequestConstruct returned error!");
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    if (ZelHttpResponseConstruct(&response, allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "HttpResponseConstruct returned error!");
        ZelHttpRequestDestruct(&request);
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    int32_t result;
    if (!ZelPortalSessionGenerateSoapRequestBody(&request, command, name))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GenerateAndSetHttpRequest returned error!");
        result = ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    }
    else if (!ZelPortalHttpRequestSetHeaders_(&request, session, name, "QuiloDesktop", ZEL_TRUE))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalHttpRequestSetHeaders_ returned error!");
        result = ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    }
    else if ((result = ZelPortalHttpClientSendRequestSync(session, &request, &response)) != 200)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalHttpClientSendRequestSync returned error!");
    else
    {
        uint32_t status = ZelHttpResponseGetStatusCode(&response);
        uint32_t length = 0;
        const char* text = BodyText_(&response, &length);
        if (status == 200)
        {
            if (!ZelPortalSessionParseSoapResponseBody(command, name, text, length, allocator))
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ParseSoapResponse() returned error for %s!", name);
                result = ZEL_PORTALSESSION_RESULT_FAILED;
            }
        }
        else
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s failed, result code %u", name, status);
            result = ZelPortalSessionStatusResult_(&response, status, allocator);
        }
    }
    ZelHttpResponseDestruct(&response);
    ZelHttpRequestDestruct(&request);
    return result;
}

const void* ZelPortalSoapResponseContent_(const ZelSharedPtr* envelope,
                                          const ZelSharedPtr* (*get)(const ZelSharedPtr*))
{
    const ZelPortalSoapEnvelopeTypeBody* e =
        envelope == NULL ? NULL : static_cast<const ZelPortalSoapEnvelopeTypeBody*>(envelope->object);
    const ZelPortalSoapEnvelopeTypeContentBody* content =
        e == NULL ? NULL : static_cast<const ZelPortalSoapEnvelopeTypeContentBody*>(e->content.object);
    const ZelSharedPtr* value = content == NULL ? NULL : get(&content->body);
    if (value == NULL || value->object == NULL)
        return NULL;
    /* Every generated value record starts with the handle of its content. */
    return static_cast<const ZelSharedPtr*>(value->object)->object;
}

/* The entity of a createRoom or getEntityByRoomKey answer into `target`. */
static ZelBool ParseEntity_(const ZelSharedPtr* envelope, const ZelSharedPtr* (*get)(const ZelSharedPtr*),
                            const char* failure, ZelPortalEntity* target, ZelAllocator* allocator)
{
    /* Both answers hold only their Entity. */
    const ZelPortalUserProtocolCreateRoomResponseContentBody* answer =
        static_cast<const ZelPortalUserProtocolCreateRoomResponseContentBody*>(
            ZelPortalSoapResponseContent_(envelope, get));
    if (answer == NULL || answer->Entity.object == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s", failure);
        return ZEL_FALSE;
    }
    ZelPortalEntity entity;
    if (ZelPortalEntityConstructFromUserProtocolEntity(&entity, &answer->Entity, allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelPortalEntityAssign(target, &entity) != NULL;
    ZelPortalEntityDestruct(&entity);
    return ok;
}

ZelBool ParseCreateRoomResponse(const ZelSharedPtr* envelope, ZelPortalSessionCommand* command,
                                ZelAllocator* allocator)
{
    return ParseEntity_(envelope, ZelPortalSoapBodyTypeGetCreateRoomResponseConst,
                        "ZelPortalSoapBodyTypeGetCreateRoomResponseConst() returned error!",
                        &command->contents.createRoom.entity, allocator);
}

ZelBool ParseGetEntityByRoomKeyResponse(const ZelSharedPtr* envelope, ZelPortalSessionCommand* command,
                                        ZelAllocator* allocator)
{
    return ParseEntity_(envelope, ZelPortalSoapBodyTypeGetGetEntityByRoomKeyResponseConst,
                        "ZelPortalSoapBodyTypeGetGetEntityByRoomKeyResponse() returned error!",
                        &command->contents.entity.entity, allocator);
}

ZelBool ParseGenerateAuthTokenResponse(const ZelSharedPtr* envelope, ZelPortalSessionCommand* command)
{
    const ZelPortalUserProtocolGenerateAuthTokenResponseContentBody* answer =
        static_cast<const ZelPortalUserProtocolGenerateAuthTokenResponseContentBody*>(
            ZelPortalSoapResponseContent_(envelope, ZelPortalSoapBodyTypeGetGenerateAuthTokenResponseConst));
    if (answer == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "ZelPortalSoapBodyTypeGetGenerateAuthTokenResponse() returned error!");
        return ZEL_FALSE;
    }
    return ZelStringAssign(&command->contents.generateAuthToken.token, &answer->authToken) != NULL;
}

ZelBool ZelPortalSessionParseSoapResponseBody(ZelPortalSessionCommand* command, const char* name,
                                              const char* text, uint32_t length, ZelAllocator* allocator)
{
    int32_t type = ZelPortalSessionCommandTypeFromName_(name);
    /* createRoom and getEntityByRoomKey callers use the answer's entity: without it the answer
       is not a success. The other answers are accepted whatever they hold. */
    ZelBool needed =
        type == ZEL_PORTALSESSION_CMD_CreateRoom || type == ZEL_PORTALSESSION_CMD_GetEntityByRoomKey;
    ZelBool usable = command != NULL && command->filled;
    ZelSharedPtr* envelope = ZelPortalSessionParseResponse(text, length, allocator);
    ZelBool ok = ZEL_TRUE;
    switch (type)
    {
    case ZEL_PORTALSESSION_CMD_CreateRoom:
        ok = usable && envelope != NULL && ParseCreateRoomResponse(envelope, command, allocator);
        break;
    case ZEL_PORTALSESSION_CMD_GenerateAuthToken:
        if (usable && envelope != NULL)
            ParseGenerateAuthTokenResponse(envelope, command);
        break;
    case ZEL_PORTALSESSION_CMD_GetEntityByRoomKey:
        ok = usable && envelope != NULL && ParseGetEntityByRoomKeyResponse(envelope, command, allocator);
        break;
    default:
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "parsing of response unsupported for the SOAP request: %s",
                name == NULL ? "" : name);
        break;
    }
    if (envelope != NULL)
        ZelPortalSoapEnvelopeDestroy(envelope);
    return needed ? ok : ZEL_TRUE;
}

/* The answer is read as text, up to its first NUL. `copyFailure` is the line for a copy that cannot be
   made, NULL where none is logged. */
static ZelSharedPtr* Parse_(const char* text, uint32_t length, ZelAllocator* allocator, const char* failure,
                            const char* copyFailure = NULL)
{
    if (text == NULL || length == 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "no data to parse!");
        return NULL;
    }
    ZelString copy;
    if (ZelStringConstructCStrLen(&copy, text, length, allocator) == NULL)
    {
        if (copyFailure != NULL)
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s", copyFailure);
        return NULL;
    }
    ZelSharedPtr* envelope = ZelPortalSoapEnvelopeCreateFromXml(&copy, 1, allocator);
    ZelStringDestruct(&copy);
    if (envelope == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "%s", failure);
    return envelope;
}

ZelSharedPtr* ParseResponse_(const char* text, uint32_t length, ZelAllocator* allocator)
{
    return Parse_(text, length, allocator, "ZelPortalSoapEnvelopeConstructFromXml() returned error!");
}

ZelSharedPtr* ZelPortalSessionParseResponse(const char* text, uint32_t length, ZelAllocator* allocator)
{
    return Parse_(text, length, allocator, "ZelPortalSoapEnvelopeCreateFromXml() returned error!");
}

void ZelPortalSessionParseFaultResponse_(const char* text, uint32_t length, ZelAllocator* allocator,
                                         int32_t* result)
{
    ZelSharedPtr* envelope =
        Parse_(text, length, allocator, "ZelPortalSoapEnvelopeCreateFromXml() returned error!",
               "Failed to construct responseStr");
    if (envelope == NULL)
        return;
    const ZelPortalSoapEnvelopeTypeBody* e =
        static_cast<const ZelPortalSoapEnvelopeTypeBody*>(envelope->object);
    const ZelPortalSoapEnvelopeTypeContentBody* content =
        e == NULL ? NULL : static_cast<const ZelPortalSoapEnvelopeTypeContentBody*>(e->content.object);
    const ZelSharedPtr* fault = content == NULL ? NULL : ZelPortalSoapBodyTypeGetFaultConst(&content->body);
    if (fault != NULL && fault->object != NULL)
        ZelPortalSessionGetErrorcodeFromFault_(fault, result);
    ZelPortalSoapEnvelopeDestroy(envelope);
}

void ZelPortalSessionGetErrorcodeFromFault_(const ZelSharedPtr* fault, int32_t* result)
{
    const ZelPortalSoapFaultTypeBody* f = static_cast<const ZelPortalSoapFaultTypeBody*>(fault->object);
    const ZelPortalSoapFaultTypeContentBody* content =
        f == NULL ? NULL : static_cast<const ZelPortalSoapFaultTypeContentBody*>(f->content.object);
    if (content == NULL || (content->presence & 2u) == 0 || content->detail.object == NULL)
        return;
    const ZelPortalUserProtocolErrorMessageDetailBody* detail =
        static_cast<const ZelPortalUserProtocolErrorMessageDetailBody*>(content->detail.object);
    const ZelPortalUserProtocolErrorMessageDetailContentBody* choice =
        static_cast<const ZelPortalUserProtocolErrorMessageDetailContentBody*>(detail->content.object);
    /* By the detail's element; the fault numbers leave gaps, so each is named. */
    static const struct
    {
        ZelPortalUserProtocolErrorMessageDetailKind kind;
        int32_t code;
    } kCodes[] = {
        {ZEL_PORTALUSERPROTOCOL_FAULT_GeneralFault, 1030},
        {ZEL_PORTALUSERPROTOCOL_FAULT_InvalidArgumentFault, 1031},
        {ZEL_PORTALUSERPROTOCOL_FAULT_WrongPINFault, 1016},
        {ZEL_PORTALUSERPROTOCOL_FAULT_ConferenceLockedFault, 1017},
        {ZEL_PORTALUSERPROTOCOL_FAULT_ResourceNotAvailableFault, 1019},
        {ZEL_PORTALUSERPROTOCOL_FAULT_AccessRestrictedFault, 1020},
        {ZEL_PORTALUSERPROTOCOL_FAULT_InvalidModeratorPINFormatFault, 1021},
        {ZEL_PORTALUSERPROTOCOL_FAULT_ControlMeetingFault, 1022},
        {ZEL_PORTALUSERPROTOCOL_FAULT_ScheduledRoomCreationFault, 1023},
        {ZEL_PORTALUSERPROTOCOL_FAULT_EndpointNotBoundFault, 1024},
        {ZEL_PORTALUSERPROTOCOL_FAULT_InPointToPointCallFault, 1025},
        {ZEL_PORTALUSERPROTOCOL_FAULT_PrefixNotConfiguredException, 1026},
        {ZEL_PORTALUSERPROTOCOL_FAULT_FeatureNotAvailableFault, 1027},
        {ZEL_PORTALUSERPROTOCOL_FAULT_QuiloReplayNotAvailableFault, 1028},
        {ZEL_PORTALUSERPROTOCOL_FAULT_PrefixNotConfiguredFault, 1029},
    };
    int32_t kind = choice == NULL ? 0 : choice->kind;
    int32_t code = ZEL_PORTALSESSION_RESULT_UNKNOWN_FAULT;
    for (const auto& row : kCodes)
        if (row.kind == kind)
            code = row.code;
    *result = code;
    if (code == 1030 || code == 1031 || code == ZEL_PORTALSESSION_RESULT_UNKNOWN_FAULT)
        ZelPortalSessionGetErrorcodeFromFromFaultString_(Text_(&content->faultstring), result);
}

void ZelPortalSessionGetErrorcodeFromFromFaultString_(const char* text, int32_t* result)
{
    static const struct
    {
        const char* texts[3];
        int32_t code;
    } kRows[] = {
        {{"WrongPinFault", "Wrong PIN"}, 1007},
        {{"ConferenceLockedFault"}, 1017},
        {{"GeneralFault"}, 1030},
        {{"Operation not found"}, 1032},
        {{"InvalidArgumentFault"}, 1031},
        {{"Extension is invalid"}, 1033},
        {{"Status of invited member is not Online"}, 1034},
        {{"You are not an owner of room"}, 1045},
        {{"Unexpected subelement"}, 1035},
        {{"RoomDisabledFault"}, 1036},
        {{"The endpoint reference (EPR) for the operation not found"}, 1037},
        {{"Failed to place Direct Call"}, 1038},
        {{"UserNotFoundFaultException", "User not found"}, 1039},
        {{"Federation not allowed for this tenant"}, 1040},
        {{"All Lines in use", "All Ports in use, please try later"}, 1041},
        {{"EndpointNotBoundFault", "Endpoint not bound to the user requesting the operation"}, 1042},
        {{"Room is full", "Room capacity has been reached"}, 1043},
        {{"invalid.room", "invalid room", "Invalid room"}, 1044},
        {{"Room exist for name = "}, 1008},
    };
    if (text == NULL)
        text = "";
    for (const auto& row : kRows)
        for (const char* needle : row.texts)
            if (needle != NULL && strstr(text, needle) != NULL)
            {
                *result = row.code;
                return;
            }
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "FaultString from portal: '%s' ", text);
}
