/*
 * Joins a conference and leaves it again, in the way the session's mode asks for. A join builds
 * one HTTP request, as SOAP for a portal user or as JSON for the gateway, sends it synchronously
 * and turns the HTTP status or the code inside the gateway's JSON into a session result. In the
 * direct mode no request is made and only the state changes. The state is written under the
 * session lock, and a failed join gives back the waiting state so that another attempt can follow.
 * Leaving tells the manager through the endpoint client and then makes the session Active.
 */
#include "portal/ZelPortalSessionJoin.h"

#include "portal/ZelPortalSessionEpClient.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"

#include <stdlib.h>
#include <string.h>

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

ZelBool GenerateMakeCallRequest(ZelHttpRequest* request, const char* dialString, const char* pin)
{
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    ZelSharedPtr value, holder;
    if (ZelPortalUserProtocolJoinConferenceRequestConstruct(&value, dialString == NULL ? "" : dialString,
                                                            allocator) == NULL)
        return ZEL_FALSE;
    // A NULL pin leaves the element out altogether, while an empty one is still set as an empty
    // value.
    ZelBool ok = pin == NULL || ZelPortalUserProtocolJoinConferenceRequestSetPINCStr(&value, pin) != NULL;
    if (ok && ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(&holder, allocator) != NULL)
    {
        ok = ZelPortalSoapBodyTypeContentSetJoinConferenceRequest(&holder, &value) != NULL &&
             GenerateAndSetHttpRequestBody(request, &holder, allocator);
        ZelSharedPtrDestruct(&holder);
    }
    else
        ok = ZEL_FALSE;
    ZelSharedPtrDestruct(&value);
    return ok;
}

/* The text as the inside of a JSON string: plain text stays as it is. */
static ZelBool Escaped_(const char* text, ZelString* out, ZelAllocator* allocator)
{
    // Gets the escaping from the JSON serializer and then strips the quotes it adds. For example
    // a"b is serialized as "a\"b", 6 characters, and the 4 between the outer quotes go to out,
    // which the caller must have constructed.
    ZelString raw;
    ZelJson json;
    if (ZelStringConstructCStrLen(&raw, text == NULL ? "" : text, (uint32_t)(text == NULL ? 0 : strlen(text)),
                                  allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelJsonConstructString(&json, &raw, allocator) != NULL;
    ZelStringDestruct(&raw);
    if (!ok)
        return ZEL_FALSE;
    ZelString quoted;
    ZelStringConstructDefault(&quoted, allocator);
    // The length test guards the subtraction: below 2 there would be no pair of quotes to drop and
    // the unsigned length would wrap.
    ok = ZelJsonSerialize(&json, &quoted) && ZelStringLength(&quoted) >= 2 &&
         ZelStringAssignCStrLen(out, ZelStringCStr(&quoted) + 1, ZelStringLength(&quoted) - 2) != NULL;
    ZelStringDestruct(&quoted);
    ZelJsonDestruct(&json);
    return ok;
}

ZelBool GenerateGatewayMakeCallRequest(ZelPortalSessionRecord* session, ZelHttpRequest* request,
                                       const char* dialString, const char* pin)
{
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    // The order here is the order of values[0] to values[5] in the format call below, so the two
    // must change together. A NULL dialString is turned into an empty string by Escaped_.
    const char* sources[] = {dialString,
                             pin == NULL ? "" : pin,
                             ZelStringCStr(&session->endpointId),
                             ZelStringCStr(&session->displayName),
                             ZelStringCStr(&session->endpointModel),
                             ZelStringCStr(&session->sourceIp)};
    ZelString values[6];
    size_t built = 0;
    ZelBool ok = ZEL_TRUE;
    // The increment runs before ok is tested again, so built also counts the string whose escaping
    // failed. If index 2 fails, built ends as 3 and the clean-up loop destroys strings 0 to 2,
    // exactly those constructed.
    for (; built < 6 && ok; ++built)
    {
        ZelStringConstructDefault(&values[built], allocator);
        ok = Escaped_(sources[built], &values[built], allocator);
    }
    ZelString body;
    if (ok)
        ok = ZelStringConstructFormatted(
                 &body, allocator,
                 "{ \"dialString\":\"%s\", \"pin\": \"%s\",  \"prefix\": \"%s\", \"directCallFlag\": %s,  "
                 "\"endpointGuid\" : \"%s\", \"fromDisplayName\":\"%s\", \"deviceModel\":\"%s\", "
                 "\"endpointPublicIpAddress\":\"%s\"}",
                 ZelStringCStr(&values[0]), ZelStringCStr(&values[1]), "", "false", ZelStringCStr(&values[2]),
                 ZelStringCStr(&values[3]), ZelStringCStr(&values[4]), ZelStringCStr(&values[5])) != NULL;
    for (size_t i = 0; i < built; ++i)
    {
        /* The PIN is secret: no copy of it stays behind. */
        if (values[i].data != NULL)
            memset(values[i].data, 0, ZelStringLength(&values[i]));
        ZelStringDestruct(&values[i]);
    }
    if (!ok)
        return ZEL_FALSE;
    // 24 bytes hold any 64-bit long: at most 20 characters with the sign, plus the terminator.
    char length[24];
    snprintf(length, sizeof length, "%ld", (long)ZelStringLength(&body));
    ok = ZelHttpRequestSetBody(request, &body) != NULL &&
         ZelHttpRequestAddHeader(request, "Content-Length", length) != NULL;
    // The finished body contains the PIN as well, so it is overwritten like the single values
    // before its storage is released.
    memset(body.data, 0, ZelStringLength(&body));
    ZelStringDestruct(&body);
    return ok;
}

static int32_t CodeOf_(long number)
{
    // Maps the gateway's own code to a session result. Several codes may share one result, as 404
    // and 427 do, and whatever is not listed, including text that strtol reads as 0, becomes 1030.
    switch (number)
    {
    case 200:
        return 200;
    case 401:
    case 403:
        return ZEL_PORTALSESSION_RESULT_WRONG_PIN;
    case 404:
    case 427:
        return ZEL_PORTALSESSION_RESULT_NOT_FOUND;
    case 423:
        return 1017;
    case 425:
        return 1043;
    default:
        return 1030;
    }
}

static ZelBool Member_(const ZelString* name, ZelJson* value, void* code)
{
    // Adapts the typed parser to the untyped callback of ZelJsonObjectForEach. The two functions
    // call each other, which is how nested objects are walked.
    return ParseGatewayJoinCodeMember_(name, value, static_cast<int32_t*>(code));
}

ZelBool ParseGatewayJoinCodeMember_(const ZelString* name, ZelJson* value, int32_t* code)
{
    // Objects are entered whatever their name, so {"result":{"code":"404"}} yields the not-found
    // result. A code counts only when its value is a JSON string. If there are several, the last
    // one visited wins, since each overwrites *code.
    if (ZelJsonIsObject(value))
        ZelJsonObjectForEach(value, Member_, code);
    else if (ZelJsonIsString(value) && strcmp(ZelStringCStr(name), "code") == 0)
        *code = CodeOf_(strtol(ZelStringCStr(value->text), NULL, 10));
    return ZEL_TRUE;
}

static void SetState_(ZelPortalSessionRecord* session, ZelPortalSessionState state)
{
    ZelMutexLock(&session->lock);
    session->state = state;
    ZelMutexUnlock(&session->lock);
}

int32_t ZelPortalSessionDoJoinConference_(ZelPortalSessionRecord* session, const char* dialString,
                                          const char* pin)
{
    int32_t result = 200;
    // The direct mode has no portal to ask, so it returns before any request or response object
    // exists.
    if (session->mode == ZEL_PORTALSESSION_MODE_Direct)
    {
        SetState_(session, ZEL_PORTALSESSION_STATE_InConference);
        return 200;
    }
    ZelBool gateway = session->mode == ZEL_PORTALSESSION_MODE_Gateway;
    ZelHttpRequest request;
    ZelHttpResponse response;
    // The steps form one else-if chain in which the first failure sets result and skips the rest.
    // These flags record which objects were constructed, so that the shared tail destroys those
    // and no others.
    ZelBool requestBuilt = ZEL_FALSE, responseBuilt = ZEL_FALSE;
    // Only the gateway needs its own path put into portalUrl. The SOAP join posts to the URL the
    // session already holds.
    if (gateway && !GeneratePortalUrl_(session, "/gatewayService/joinFromLegacy.json"))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GeneratePortalUrl_ failed!");
        result = ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    }
    else if (!(requestBuilt = ZelHttpRequestConstruct(&request, ZelStringCStr(&session->portalUrl), "POST",
                                                      session->allocator) != NULL))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "HttpRequestConstruct returned error!");
        result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    else if (!(responseBuilt = ZelHttpResponseConstruct(&response, session->allocator) != NULL))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "HttpResponseConstruct returned error!");
        result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    else if (gateway ? !GenerateGatewayMakeCallRequest(session, &request, dialString, pin)
                     : !GenerateMakeCallRequest(&request, dialString, pin))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                gateway ? "GenerateGatewayMakeCallRequest returned error!"
                        : "GenerateMakeCallRequest() returned error!");
        result = ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    }
    else if (!ZelPortalHttpRequestSetHeaders_(&request, session, gateway ? NULL : "joinConference",
                                              gateway ? "QuiloGateway" : "QuiloDesktop", ZEL_TRUE))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalHttpRequestSetHeaders_() returned error!");
        result = ZEL_PORTALSESSION_RESULT_BAD_REQUEST;
    }
    else if ((result = ZelPortalHttpClientSendRequestSync(session, &request, &response)) != 200)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalHttpClientSendRequestSync() returned error!");
    else
    {
        uint32_t status = ZelHttpResponseGetStatusCode(&response);
        uint32_t length = ZelHttpResponseGetBodySize(&response);
        const char* text = reinterpret_cast<const char*>(ZelHttpResponseGetBody(&response));
        if (status != 200)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "JoinConference failed, result code %u", status);
            result = ZelPortalSessionStatusResult_(&response, status, session->allocator);
        }
        else
        {
            if (gateway)
            {
                // A pessimistic start value: it stays if the body is missing, is not JSON or holds
                // no usable code. Only a code of "200" in the answer turns the join into a
                // success.
                result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
                ZelJson json;
                if (text == NULL || ZelJsonConstructCStrLen(&json, text, length, session->allocator) == NULL)
                    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelJsonConstruct returned error!");
                else
                {
                    if (ZelJsonIsObject(&json))
                        ZelJsonObjectForEach(&json, Member_, &result);
                    ZelJsonDestruct(&json);
                }
            }
            // For a portal user result is still the 200 of the send, so HTTP status 200 alone
            // decides. For the gateway the code from the JSON must agree as well.
            if (result == 200)
            {
                /* The answer may carry the conference's keys: its length only. */
                ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "JoinConference response: %u bytes", length);
                SetState_(session, ZEL_PORTALSESSION_STATE_InConference);
            }
            else
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "gateway join returned error: %d", result);
        }
    }
    if (responseBuilt)
        ZelHttpResponseDestruct(&response);
    if (requestBuilt)
        ZelHttpRequestDestruct(&request);
    ZelMutexLock(&session->lock);
    // Gives up the waiting state after a failure. A successful join has already moved to
    // InConference, and a state set meanwhile by someone else is left alone because only
    // WaitJoinResponse is replaced.
    if (session->state == ZEL_PORTALSESSION_STATE_WaitJoinResponse)
        session->state = ZEL_PORTALSESSION_STATE_Active;
    ZelMutexUnlock(&session->lock);
    return result;
}

ZelBool ZelPortalSessionDoLeave_(ZelPortalSessionRecord* session)
{
    /* The manager learns of the leave from an endpoint that is in no conference any more. */
    if (ZelCsEpClient* client = ZelPortalSessionUseEpClient_(session))
    {
        // The use taken above must be ended once for every client obtained, so both calls stay
        // inside this branch. Without a client there is nobody to tell and the leave still
        // succeeds.
        ZelPortalSessionGetEpClientCalls_()->sendEndpointChanged(client, NULL, NULL, NULL, ZEL_FALSE, 0,
                                                                 ZEL_FALSE, 0);
        ZelPortalSessionEndEpClientUse_(session);
    }
    SetState_(session, ZEL_PORTALSESSION_STATE_Active);
    return ZEL_TRUE;
}
