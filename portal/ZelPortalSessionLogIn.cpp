/*
 * Signs the session in and out: portal login, version and feature queries, endpoint linking, the
 * gateway's lookup of the manager address, and the start of the endpoint client.
 * ZelPortalSessionLogInInternal_ drives the sequence according to the session's mode, and each
 * step leaves what it learned in the session record for the next one. The login itself has its own
 * retry logic for redirects, TLS and credentials, while the other SOAP calls share one exchange
 * helper. Fields that other threads also use, such as the state and the endpoint client pointers,
 * are changed under the session lock. Success here means a running endpoint client; the login's
 * outcome then arrives through that client's callbacks.
 */
#include "portal/ZelPortalSessionLogIn.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTokenizer.h"
#include "portal/ZelPortalSessionEpClient.h"
#include "schemas/PortalSoap/ZelSchemaPortalSoap.h"
#include "signaling/cs/ZelCsEmcp.h"
#include "signaling/cs/ZelCsEpClient.h"
#include "web/ZelJson.h"

#include <string.h>
#include <strings.h>

static int Category_(void)
{
    return ZelPortalSessionGetLogCategory();
}

static const char* Text_(const ZelString* s)
{
    return ZelStringCStr(s);
}

/* The client type of a desktop endpoint: "W", the enumeration's first value. */
#define ZEL_PORTAL_CLIENT_TYPE_W 0u

/* Stores the request value as the body's alternative and writes the body; takes the value. */
static ZelBool SetBody_(ZelHttpRequest* request, ZelSharedPtr* value,
                        ZelSharedPtr* (*set)(ZelSharedPtr*, const ZelSharedPtr*))
{
    // Value is destroyed on every path, so a caller may return the result directly and must not
    // touch the value afterwards.
    ZelAllocator* allocator = ZelHttpRequestGetAllocator(request);
    ZelSharedPtr holder;
    if (ZelSharedPtr_ZelPortalSoapBodyTypeContentConstructDefault(&holder, allocator) == NULL)
    {
        ZelSharedPtrDestruct(value);
        return ZEL_FALSE;
    }
    // The setter is passed in because the body is a choice of alternatives and each request type
    // has its own setter. Nothing is written to the request if storing the alternative fails.
    ZelBool ok = set(&holder, value) != NULL && GenerateAndSetHttpRequestBody(request, &holder, allocator);
    ZelSharedPtrDestruct(&holder);
    ZelSharedPtrDestruct(value);
    return ok;
}

ZelBool GenerateLogInRequestHC(ZelHttpRequest* request)
{
    ZelSharedPtr value;
    if (ZelSharedPtr_ZelPortalUserProtocolLogInRequestConstructDefault(
            &value, ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    // Until SetBody_ is called the value still belongs to this function, so this failure path has
    // to destroy it itself.
    if (ZelPortalUserProtocolLogInRequestSetClientType(&value, ZEL_PORTAL_CLIENT_TYPE_W) == NULL)
    {
        ZelSharedPtrDestruct(&value);
        return ZEL_FALSE;
    }
    return SetBody_(request, &value, ZelPortalSoapBodyTypeContentSetLogInRequest);
}

ZelBool GenerateGetPortalVersionRequest(ZelHttpRequest* request)
{
    ZelSharedPtr value;
    if (ZelSharedPtr_ZelPortalUserProtocolGetPortalVersionRequestConstructDefault(
            &value, ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    return SetBody_(request, &value,
                    ZelPortalSoapBodyTypeContentSetZelPortalUserProtocolGetPortalVersionRequest);
}

ZelBool GenerateGetPortalFeaturesRequest(ZelHttpRequest* request)
{
    ZelSharedPtr value;
    if (ZelSharedPtr_ZelPortalUserProtocolGetPortalFeaturesRequestConstructDefault(
            &value, ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    return SetBody_(request, &value,
                    ZelPortalSoapBodyTypeContentSetZelPortalUserProtocolGetPortalFeaturesRequest);
}

ZelBool GenerateLinkEndpointRequest(ZelHttpRequest* request, const char* endpointId, const char* address)
{
    ZelSharedPtr value;
    if (ZelPortalUserProtocolLinkEndpointRequestConstructCStr(&value, endpointId == NULL ? "" : endpointId,
                                                              ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    // The client type is required, the address optional: NULL and an empty string both leave VrIP
    // out of the request.
    if (ZelPortalUserProtocolLinkEndpointRequestSetClientTypeCStr(&value, "W") == NULL ||
        (address != NULL && address[0] != '\0' &&
         ZelPortalUserProtocolLinkEndpointRequestSetVrIPCStr(&value, address) == NULL))
    {
        ZelSharedPtrDestruct(&value);
        return ZEL_FALSE;
    }
    return SetBody_(request, &value, ZelPortalSoapBodyTypeContentSetLinkEndpointRequest);
}

ZelBool GenerateLogOutRequest(ZelHttpRequest* request)
{
    ZelSharedPtr value;
    if (ZelSharedPtr_ZelPortalUserProtocolLogOutRequestConstructDefault(
            &value, ZelHttpRequestGetAllocator(request)) == NULL)
        return ZEL_FALSE;
    return SetBody_(request, &value, ZelPortalSoapBodyTypeContentSetLogOutRequest);
}

/* Sends again on a fresh response; `built` tells whether the response still needs destroying. */
static int32_t Resend_(ZelPortalSessionRecord* session, ZelHttpRequest* request, ZelHttpResponse* response,
                       uint32_t* status, ZelBool* built, const char* function)
{
    // The old answer has to go before the object is constructed anew in the same storage. The
    // request is reused, so headers added since the last send, such as credentials, go out with
    // this one.
    ZelHttpResponseDestruct(response);
    if (ZelHttpResponseConstruct(response, session->allocator) == NULL)
    {
        *built = ZEL_FALSE;
        // The response is now neither constructed nor to be destroyed, which the cleared flag
        // tells the caller's clean-up.
        ZEL_PORTAL_ERROR_IN_(function, "HttpResponseConstruct returned error!");
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    int32_t result = ZelPortalHttpClientSendRequestSync(session, request, response);
    if (result != 200)
        ZEL_PORTAL_ERROR_IN_(function, "ZelPortalHttpClientSendRequestSync returned error!");
    *status = ZelHttpResponseGetStatusCode(response);
    // The status is written even if the send failed; callers look at the result first and leave on
    // anything but 200.
    return result;
}

/* Whether a Location names the portal's own host: credentials and the session never follow
   a redirect elsewhere (the portal's address is what the user gave and trusts; an answer must not
   move the login and its password to a host of its choosing). */
static ZelBool SameHost_(const ZelPortalSessionRecord* session, const char* location)
{
    const char* host = strstr(location, "://");
    host = host == NULL ? location : host + 3;
    size_t length = strcspn(host, "/:?#");
    const char* portal = Text_(&session->portalHost);
    size_t portalLength = strcspn(portal, "/:");
    return length == portalLength && strncasecmp(host, portal, length) == 0;
}

static void SwitchToTls_(ZelPortalSessionRecord* session)
{
    // The TLS flag and the port change together, since a TLS handshake on the plain HTTP port
    // would fail. 443 is the standard HTTPS port.
    ZelPortalHttpClientSetTls(&session->httpClient, ZEL_TRUE);
    session->portalPort = 443;
}

static const char* BodyText_(const ZelHttpResponse* response, uint32_t* length)
{
    *length = ZelHttpResponseGetBodySize(response);
    // The pointer leads into the response, so the text must be used before the response is
    // destroyed. Its length is returned separately and passed on to the parsers.
    return reinterpret_cast<const char*>(ZelHttpResponseGetBody(response));
}

int32_t ZelPortalSessionDoLogIn_(ZelPortalSessionRecord* session, ZelString* errorText)
{
    // Starts as "the user gave a scheme". It is passed to the header step in that sense and
    // narrowed further down.
    ZelBool preAuthorized = ZelStringLength(&session->portalScheme) > 0;
    ZelBool authorized = ZEL_FALSE;
    ZelBool responseBuilt = ZEL_TRUE;
    // Builds portalUrl first, because the exchange started below depends on it. Nothing needs
    // undoing if this fails.
    if (!GeneratePortalUrl_(session, NULL))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GeneratePortalUrl_ returned error!");
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    ZelHttpRequest request;
    ZelHttpResponse response;
    if (!ZelPortalSessionStartExchange_(session, &request, &response, __func__))
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    int32_t result = 200;
    // Declared ahead of the first goto, because C++ does not allow a jump to done to pass an
    // initialization that is still in scope there.
    uint32_t status = 0;
    if (!GenerateLogInRequestHC(&request))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GenerateLogInRequestHC() returned error!");
        result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
        goto done;
    }
    if (!ZelPortalHttpRequestSetHeaders_(&request, session, "logIn", "QuiloDesktop", preAuthorized))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalHttpRequestSetHeaders_() returned error!");
        result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
        goto done;
    }
    // From here on the flag also requires TLS. Where it is true, neither the credentials step for
    // a 401 nor the switch to TLS is tried, and the first answer stands apart from a redirect.
    preAuthorized = preAuthorized && session->httpClient.secure;
    result = ZelPortalHttpClientSendRequestSync(session, &request, &response);
    // A timeout is forgiven only without pre-authorization: a portal that does not answer on the
    // first connection may still answer over TLS. It continues as status 0, while every other send
    // failure ends the login.
    if (result != 200 && !(result == ZEL_PORTALHTTP_RESULT_TIMED_OUT && !preAuthorized))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalHttpClientSendRequestSync returned error!");
        goto done;
    }
    status = result == 200 ? ZelHttpResponseGetStatusCode(&response) : 0;
    // Clears a forgiven timeout, so that from now on status alone chooses the next step.
    result = 200;

    // A 401 is the portal asking for credentials. Over TLS they are added and the request is sent
    // again. Over plain HTTP the status becomes 0, which leads to the TLS branch: 401, then 0,
    // then a switch to port 443, credentials and a second send.
    if (status == 401 && !preAuthorized)
    {
        if (!session->httpClient.secure)
            /* Credentials never cross plain HTTP: the TLS retry below carries them. */
            status = 0;
        else
        {
            if (!ZelPortalHttpRequestSetCredentials_(session, &request))
            {
                result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
                goto done;
            }
            // Remembers that the request already carries credentials, so that the redirect and TLS
            // branches do not add them a second time.
            authorized = ZEL_TRUE;
            if ((result = Resend_(session, &request, &response, &status, &responseBuilt, __func__)) != 200)
                goto done;
        }
    }
    if (status == 301 || status == 302)
    {
        // Without a Location header there is nowhere to go: the status stays 301 or 302 and the
        // login ends as failed below.
        const char* location = ZelHttpResponseGetHeader(&response, "Location");
        if (location != NULL)
        {
            if (!SameHost_(session, location))
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Login redirect to another host is not followed");
                result = ZEL_PORTALSESSION_RESULT_LOGIN_FAILED;
                goto done;
            }
            // The new address is kept in the session, so later requests that use portalUrl follow
            // the redirect too.
            if (ZelStringAssignCStr(&session->portalUrl, location) == NULL)
            {
                result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
                goto done;
            }
            if (strncmp(location, "https", 5) == 0)
                SwitchToTls_(session);
            // Credentials are added only if the connection is now secure and the request does not
            // have them yet. This covers a plain HTTP first attempt that was redirected to HTTPS.
            if (!preAuthorized && !authorized && session->httpClient.secure)
            {
                if (!ZelPortalHttpRequestSetCredentials_(session, &request))
                {
                    result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
                    goto done;
                }
                authorized = ZEL_TRUE;
            }
            // One redirect is followed. Another 301 or 302 in this answer is not examined again
            // and counts as a failed login.
            if ((result = Resend_(session, &request, &response, &status, &responseBuilt, __func__)) != 200)
                goto done;
        }
    }
    else if (!preAuthorized && (status == 503 || status == 0))
    {
        // Reached by 503, by a timeout and by a 401 over plain HTTP. It is the last attempt, so
        // whatever status it brings is judged below.
        SwitchToTls_(session);
        if (!authorized)
        {
            if (!ZelPortalHttpRequestSetCredentials_(session, &request))
            {
                result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
                goto done;
            }
            authorized = ZEL_TRUE;
        }
        if ((result = Resend_(session, &request, &response, &status, &responseBuilt, __func__)) != 200)
            goto done;
    }

    if (status == 200)
    {
        uint32_t length = 0;
        const char* text = BodyText_(&response, &length);
        // HTTP 200 is not enough: the answer must also contain a login response whose values can
        // be stored in the session.
        if (ParseLogInResponse_(session, text, length))
            result = 200;
        else
        {
            /* The answer may carry the session's keys: it goes to the caller, never to the log. */
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ParseLogInResponse() returned error!");
            // The caller gets the raw answer only in this case; on every other failure errorText
            // is not touched here.
            if (errorText != NULL && text != NULL)
                ZelStringAssignCStrLen(errorText, text, length);
            result = ZEL_PORTALSESSION_RESULT_LOGIN_FAILED;
        }
    }
    else
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Login failed, result code %u", status);
        result =
            status == 401 ? ZEL_PORTALSESSION_RESULT_UNAUTHORIZED : ZEL_PORTALSESSION_RESULT_LOGIN_FAILED;
    }
done:
    // False only after Resend_ destroyed the response and could not construct a new one;
    // destroying it again would be a double destruction.
    if (responseBuilt)
        ZelHttpResponseDestruct(&response);
    ZelHttpRequestDestruct(&request);
    return result;
}

/* vmaddress: [identity "@"] address [";" key "=" "TLS" ["&" ...]] */
static ZelBool ParseVmAddress_(ZelPortalSessionRecord* session, const ZelString* vmaddress)
{
    char text[256];
    // Longer input is cut to 255 characters so that the terminator still fits into the 256-byte
    // buffer.
    uint32_t length = ZelStringLength(vmaddress);
    if (length > 255)
        length = 255;
    memcpy(text, Text_(vmaddress), length);
    text[length] = '\0';
    ZelTokenizer tokens;
    ZelTokenizerConstruct(&tokens, text);
    // The '@' is looked for first, because a tokenizer asked for "@" in text without one would
    // hand over the address as if it were the identity. For id@host;k=TLS&x the identity is "id"
    // and the next token "host".
    const char* identity =
        strchr(text, '@') != NULL ? ZelTokenizerNext(&tokens, "@", ZEL_FALSE, ZEL_FALSE) : NULL;
    const char* address = ZelTokenizerNext(&tokens, ";", ZEL_FALSE, ZEL_FALSE);
    // An address is the one part that must be there. Without it the function fails before any
    // session field is changed, and the login fails with it.
    if (address == NULL || address[0] == '\0')
    {
        ZelTokenizerDestruct(&tokens);
        return ZEL_FALSE;
    }
    ZelBool ok = ZelStringAssignCStr(&session->managerAddress, address) != NULL;
    char* further = ZelTokenizerNext(&tokens, ";", ZEL_FALSE, ZEL_FALSE);
    if (further != NULL)
    {
        // Only the first parameter after the address counts, cut at '&': k=TLS&x becomes k=TLS,
        // and the text after '=' must be exactly TLS. The key's name is not checked.
        further[strcspn(further, "&")] = '\0';
        const char* equals = strchr(further, '=');
        if (equals != NULL && strcmp(equals + 1, "TLS") == 0)
            session->secureManager = ZEL_TRUE;
    }
    // Without an identity the old managerIdentity stays in place, so omitManagerIdentity is what
    // tells that it is not to be used.
    if (identity != NULL)
    {
        ok = ok && ZelStringAssignCStr(&session->managerIdentity, identity) != NULL;
        session->omitManagerIdentity = ZEL_FALSE;
    }
    else
        session->omitManagerIdentity = ZEL_TRUE;
    // Comes last, after the address and the identity have been copied into the session.
    ZelTokenizerDestruct(&tokens);
    return ok;
}

ZelBool ParseLogInResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length)
{
    // The envelope belongs to this function. The answer points into it, so everything needed is
    // copied into the session before the envelope is destroyed at the end.
    ZelSharedPtr* envelope = ParseResponse_(text, length, session->allocator);
    if (envelope == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ParseResponse() returned error!");
        return ZEL_FALSE;
    }
    const ZelPortalUserProtocolLogInResponseContentBody* answer =
        static_cast<const ZelPortalUserProtocolLogInResponseContentBody*>(
            ZelPortalSoapResponseContent_(envelope, ZelPortalSoapBodyTypeGetLogInResponseConst));
    ZelBool ok = answer != NULL;
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "ZelPortalSoapBodyTypeGetLogInResponseConst() returned error!");
    else
    {
        // The bind key is taken from every answer, whereas the two fields below are optional and
        // are read only if their presence bit is set.
        ok = ZelStringAssign(&session->bindKey, &answer->pak) != NULL;
        // Bit 1 marks vmaddress and bit 4 loctag. With presence 4, for example, the location tag
        // is stored and the manager fields of the session keep their values.
        if (ok && (answer->presence & 1u) != 0)
            ok = ParseVmAddress_(session, &answer->vmaddress);
        if (ok && (answer->presence & 4u) != 0)
            ok = ZelStringAssign(&session->locationTag, &answer->loctag) != NULL;
    }
    ZelPortalSoapEnvelopeDestroy(envelope);
    return ok;
}

/* One exchange of the sign-in family: POST on portalUrl with the built body and the standard
   headers. The send result, and the status and body in `response` when it is 200. `mark` ends the
   header and send failure lines ("!", or "" for the logout's). */
static int32_t Exchange_(ZelPortalSessionRecord* session, const char* function, const char* action,
                         ZelBool (*build)(ZelHttpRequest*, const ZelPortalSessionRecord*),
                         const char* buildFailure, int32_t buildCode, ZelHttpRequest* request,
                         ZelHttpResponse* response, const char* mark = "!")
{
    // The negated code is a signal of its own: request and response are not there to be destroyed.
    // Callers turn the sign back and return at once; after any other result they must call
    // Finish_.
    if (!ZelPortalSessionStartExchange_(session, request, response, function))
        return -ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    int32_t result;
    if (!build(request, session))
    {
        ZEL_PORTAL_ERROR_IN_(function, "%s", buildFailure);
        // The caller chooses this code, as building and header failures mean BAD_REQUEST for a
        // logout and NO_MEMORY for the other calls.
        result = buildCode;
    }
    else if (!ZelPortalHttpRequestSetHeaders_(request, session, action, "QuiloDesktop", ZEL_TRUE))
    {
        ZEL_PORTAL_ERROR_IN_(function, "ZelPortalHttpRequestSetHeaders_() returned error%s", mark);
        result = buildCode;
    }
    else if ((result = ZelPortalHttpClientSendRequestSync(session, request, response)) != 200)
        ZEL_PORTAL_ERROR_IN_(function, "ZelPortalHttpClientSendRequestSync returned error%s", mark);
    return result;
}

// Gives a builder that needs only the request the two-parameter form Exchange_ expects. The
// builder is a template argument because a plain function pointer has no room to carry it along.
template <ZelBool (*Build)(ZelHttpRequest*)>
static ZelBool Plain_(ZelHttpRequest* request, const ZelPortalSessionRecord*)
{
    return Build(request);
}

static void Finish_(ZelHttpRequest* request, ZelHttpResponse* response)
{
    ZelHttpResponseDestruct(response);
    ZelHttpRequestDestruct(request);
}

int32_t ZelPortalSessionDoGetPortalVersion_(ZelPortalSessionRecord* session)
{
    ZelHttpRequest request;
    ZelHttpResponse response;
    int32_t result = Exchange_(session, __func__, "getPortalVersion", Plain_<GenerateGetPortalVersionRequest>,
                               "GenerateGetPortalVersionRequest() returned error!",
                               ZEL_PORTALSESSION_RESULT_NO_MEMORY, &request, &response);
    // Returns without Finish_, since a negative result means that neither object was constructed.
    if (result < 0)
        return -result;
    if (result == 200)
    {
        uint32_t status = ZelHttpResponseGetStatusCode(&response);
        if (status == 200)
        {
            uint32_t length = 0;
            const char* text = BodyText_(&response, &length);
            // The parser's verdict is not passed on: once the portal has answered with HTTP 200
            // the result stays 200 and at most portalVersion is left unchanged.
            ParseGetPortalVersionResponse_(session, text, length);
        }
        else
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GetPortalVerison failed, result code %u", status);
            result = ZelPortalSessionStatusResult_(&response, status, session->allocator);
        }
    }
    Finish_(&request, &response);
    return result;
}

ZelBool ParseGetPortalVersionResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length)
{
    // Works like the login parser: the answer lives inside the envelope, so the version is copied
    // before the envelope is destroyed. False means no envelope, no version response in it, or a
    // failed copy.
    ZelSharedPtr* envelope = ParseResponse_(text, length, session->allocator);
    if (envelope == NULL)
        return ZEL_FALSE;
    const ZelPortalUserProtocolGetPortalVersionResponseContentBody* answer =
        static_cast<const ZelPortalUserProtocolGetPortalVersionResponseContentBody*>(
            ZelPortalSoapResponseContent_(
                envelope, ZelPortalSoapBodyTypeGetZelPortalUserProtocolGetPortalVersionResponseConst));
    ZelBool ok = answer != NULL;
    if (!ok)
        ZEL_LOG(
            ZEL_LOGLEVEL_ERROR, Category_(),
            "ZelPortalSoapBodyTypeGetZelPortalUserProtocolGetPortalVersionResponseConst() returned error!");
    else if ((ok = ZelStringAssign(&session->portalVersion, &answer->portalVersion) != NULL))
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Portal Version: %s", Text_(&session->portalVersion));
    ZelPortalSoapEnvelopeDestroy(envelope);
    return ok;
}

int32_t ZelPortalSessionDoGetPortalFeatures_(ZelPortalSessionRecord* session)
{
    ZelHttpRequest request;
    ZelHttpResponse response;
    int32_t result =
        Exchange_(session, __func__, "getPortalFeatures", Plain_<GenerateGetPortalFeaturesRequest>,
                  "GenerateGetPortalFeaturesRequest() returned error!", ZEL_PORTALSESSION_RESULT_NO_MEMORY,
                  &request, &response);
    if (result < 0)
        return -result;
    if (result == 200)
    {
        uint32_t status = ZelHttpResponseGetStatusCode(&response);
        if (status == 200)
        {
            uint32_t length = 0;
            const char* text = BodyText_(&response, &length);
            // As with the version, only the exchange and the HTTP status decide the result, not
            // what the parser finds.
            ParseGetPortalFeaturesResponse_(session, text, length);
        }
        else
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GetPortalFeatures failed, result code %u", status);
            // Unlike the version and link calls, this one tells apart just two failures: 401
            // becomes UNAUTHORIZED and any other status LOGIN_FAILED. The sign-in passes that code
            // to the application.
            result =
                status == 401 ? ZEL_PORTALSESSION_RESULT_UNAUTHORIZED : ZEL_PORTALSESSION_RESULT_LOGIN_FAILED;
        }
    }
    Finish_(&request, &response);
    return result;
}

ZelBool ParseGetPortalFeaturesResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length)
{
    ZelSharedPtr* envelope = ParseResponse_(text, length, session->allocator);
    if (envelope == NULL)
        return ZEL_FALSE;
    // The feature list of the session is replaced as a whole by the one in the answer, and the
    // loop after it serves only the log.
    const ZelPortalUserProtocolGetPortalFeaturesResponseContentBody* answer =
        static_cast<const ZelPortalUserProtocolGetPortalFeaturesResponseContentBody*>(
            ZelPortalSoapResponseContent_(
                envelope, ZelPortalSoapBodyTypeGetZelPortalUserProtocolGetPortalFeaturesResponseConst));
    ZelBool ok = answer != NULL;
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "The portal's answer holds no portal features");
    else if ((ok = ZelVector_ZelPortalUserProtocolPortalFeatureAssign(&session->portalFeatures,
                                                                      &answer->PortalFeature) != NULL))
        for (size_t i = 0; i < ZelVectorSize(&session->portalFeatures); ++i)
        {
            // A feature sits two pointers deep, entry to body to content, and either may be NULL.
            // Such an entry is left out of the log but stays in the list.
            const ZelSharedPtr* entry = &session->portalFeatures.begin[i];
            const ZelPortalUserProtocolPortalFeatureContentBody* feature =
                entry->object == NULL
                    ? NULL
                    : static_cast<const ZelPortalUserProtocolPortalFeatureContentBody*>(
                          static_cast<const ZelPortalUserProtocolPortalFeatureBody*>(entry->object)
                              ->content.object);
            if (feature != NULL)
                ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Portal feature %s: %s", Text_(&feature->feature),
                        feature->enable ? "enabled" : "disabled");
        }
    ZelPortalSoapEnvelopeDestroy(envelope);
    return ok;
}

static ZelBool LinkEndpointBody_(ZelHttpRequest* request, const ZelPortalSessionRecord* session)
{
    // Needs the session for the endpoint's id, which is why it does not go through Plain_. The
    // NULL address keeps VrIP out of the request.
    return GenerateLinkEndpointRequest(request, Text_(&session->endpointId), NULL);
}

int32_t ZelPortalSessionDoLinkEndpoint_(ZelPortalSessionRecord* session)
{
    ZelHttpRequest request;
    ZelHttpResponse response;
    int32_t result = Exchange_(session, __func__, "linkEndpoint", LinkEndpointBody_,
                               "GenerateLinkEndpointRequest() returned error!",
                               ZEL_PORTALSESSION_RESULT_NO_MEMORY, &request, &response);
    if (result < 0)
        return -result;
    if (result == 200)
    {
        uint32_t status = ZelHttpResponseGetStatusCode(&response);
        // The answer's body is not read: HTTP 200 by itself means that the endpoint is linked.
        if (status != 200)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Link endpoint failed, result code %u", status);
            result = ZelPortalSessionStatusResult_(&response, status, session->allocator);
        }
    }
    Finish_(&request, &response);
    return result;
}

int32_t ZelPortalSessionDoLogOut_(ZelPortalSessionRecord* session)
{
    // The reset runs before the request and does not depend on it, so the session is reset even if
    // the portal cannot be reached.
    ZelPortalSessionDoReset_(session);
    ZelHttpRequest request;
    ZelHttpResponse response;
    // The empty last argument only changes how the failure lines in the log end.
    int32_t result = Exchange_(session, __func__, "logOut", Plain_<GenerateLogOutRequest>,
                               "GenerateLogOutRequest() returned error!",
                               ZEL_PORTALSESSION_RESULT_BAD_REQUEST, &request, &response, "");
    if (result < 0)
        return -result;
    if (result == 200)
    {
        uint32_t status = ZelHttpResponseGetStatusCode(&response);
        if (status != 200)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GetStatusCode() returned HTTP code %i !", (int)status);
            result = ZelPortalSessionStatusResult_(&response, status, session->allocator);
        }
    }
    Finish_(&request, &response);
    return result;
}

/* ---- the whole sign-in ---- */

ZelBool ParseVmConnectMember_(const ZelString* name, ZelJson* value, void* data)
{
    ZelPortalSessionRecord* session = static_cast<ZelPortalSessionRecord*>(data);
    // Every member of the answer comes through here, so other names and values that are not
    // strings are passed over. The result is true in all cases, even when nothing was stored.
    if (name == NULL || strcmp(ZelStringCStr(name), "vmConnect") != 0 || !ZelJsonIsString(value))
        return ZEL_TRUE;
    ZelString text;
    ZelStringConstructDefault(&text, session->allocator);
    // Works on the serialized form, so the first and last characters are the quotes. The length
    // test makes sure that both are there before positions are computed from them.
    if (ZelJsonSerialize(value, &text) && ZelStringLength(&text) >= 2)
    {
        /* "identity@address[;...]" with its quotes. */
        const char* quoted = ZelStringCStr(&text);
        const char* close = quoted + ZelStringLength(&text) - 1;
        // Traced with "id@host;x" including its quotes, 11 characters: close is at index 10, '@'
        // at 3 and ';' at 8. The address gets 8 - 3 - 1 = 4 characters, "host", and the identity 3
        // - 0 - 1 = 2, "id".
        const char* at = strchr(quoted + 1, '@');
        if (at != NULL && at < close)
        {
            const char* end = strchr(at + 1, ';');
            // Without a ';' the address runs up to the closing quote.
            if (end == NULL || end > close)
                end = close;
            ZelStringAssignCStrLen(&session->managerAddress, at + 1, (uint32_t)(end - at - 1));
            ZelStringAssignCStrLen(&session->managerIdentity, quoted + 1, (uint32_t)(at - quoted - 1));
        }
    }
    ZelStringDestruct(&text);
    return ZEL_TRUE;
}

/* Mode 1: the manager's address from the gateway; 200, or the code the login goes on with. */
static int32_t GatewayConnectInfo_(ZelPortalSessionRecord* session, ZelBool* fatal)
{
    *fatal = ZEL_TRUE;
    // The caller reads fatal together with the result. It starts as true, so each early return
    // stops the login; it is cleared only once the gateway has answered in a way the login can
    // continue from.
    if (!GeneratePortalUrl_(session, "/gatewayService/getVMConnectInfo.json"))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GeneratePortalUrl_ returned error!");
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    ZelHttpRequest request;
    ZelHttpResponse response;
    if (ZelHttpRequestConstruct(&request, ZelStringCStr(&session->portalUrl), "GET", session->allocator) ==
        NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "HttpRequestConstruct returned error!");
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    if (ZelHttpResponseConstruct(&response, session->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "HttpResponseConstruct returned error!");
        ZelHttpRequestDestruct(&request);
        return ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    int32_t result = 200;
    // The NULL action and the other client name set this request apart from the SOAP calls; it is
    // also a GET without a body.
    if (!ZelPortalHttpRequestSetHeaders_(&request, session, NULL, "QuiloGateway", ZEL_TRUE))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalHttpRequestSetHeaders_() returned error!");
        result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
    }
    else if ((result = ZelPortalHttpClientSendRequestSync(session, &request, &response)) != 200)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelPortalHttpClientSendRequestSync returned error!");
    else if (uint32_t status = ZelHttpResponseGetStatusCode(&response); status != 200)
    {
        // An HTTP error is reported but does not stop the login. The endpoint client is still
        // started, with the manager address the session already holds.
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "HTTP request failed, result code %u", status);
        result =
            status == 401 ? ZEL_PORTALSESSION_RESULT_UNAUTHORIZED : ZEL_PORTALSESSION_RESULT_LOGIN_FAILED;
        *fatal = ZEL_FALSE;
    }
    else
    {
        uint32_t length = 0;
        const char* text = BodyText_(&response, &length);
        ZelJson json;
        if (text == NULL || ZelJsonConstructCStrLen(&json, text, length, session->allocator) == NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "ZelJsonConstruct returned error!");
            result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
        }
        else
        {
            *fatal = ZEL_FALSE;
            // Both fields are emptied first. Otherwise values from an earlier login would pass the
            // check below although this answer contained none.
            ZelStringAssignCStr(&session->managerAddress, "");
            ZelStringAssignCStr(&session->managerIdentity, "");
            if (ZelJsonIsObject(&json))
                ZelJsonObjectForEach(&json, ParseVmConnectMember_, session);
            ZelJsonDestruct(&json);
            if (ZelStringLength(&session->managerAddress) == 0 ||
                ZelStringLength(&session->managerIdentity) == 0)
            {
                // Fatal is already false here, so a missing address changes the returned code but
                // does not keep the endpoint client from being started.
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Cannot find VM address in HTTP response");
                result = ZEL_PORTALSESSION_RESULT_NO_MEMORY;
            }
        }
    }
    ZelHttpResponseDestruct(&response);
    ZelHttpRequestDestruct(&request);
    return result;
}

/* Step E: build, address and start the endpoint client and wait until it runs. 200, or 1005 with
   everything the step built undone. */
static int32_t StartEpClient_(ZelPortalSessionRecord* session)
{
    const ZelPortalSessionEpClientCalls* calls = ZelPortalSessionGetEpClientCalls_();
    ZelCsEmcpSetCompatibilityMode(214);
    // Until the client runs, this function is responsible for it: it either becomes the session's
    // client or is stopped, destructed and freed below.
    ZelCsEpClient* client = ZelPortalSessionMakeEpClient_(session, "EP client did not start");
    if (client == NULL)
        return ZEL_PORTALSESSION_RESULT_EP_CLIENT_FAILED;
    // State and flag change under one lock, so other threads never see Connecting without
    // firstConnectPending.
    ZelMutexLock(&session->lock);
    session->state = ZEL_PORTALSESSION_STATE_Connecting;
    session->firstConnectPending = ZEL_TRUE;
    ZelMutexUnlock(&session->lock);
    /* The client's own state decides; a stop of the session ends the wait too, which its
       command thread would otherwise never leave. */
    int32_t state = ZELCSEPCLIENT_State_NotStarted;
    int32_t error = 0;
    for (;;)
    {
        // Waits as long as the state lies between WaitConnect and WaitStartUpdating, so the order
        // of those enumerators matters. An error or a state outside the range ends the loop, and
        // only Running without an error counts as success.
        error = calls->getState(client, &state);
        if (error != 0 || state < ZELCSEPCLIENT_State_WaitConnect ||
            state > ZELCSEPCLIENT_State_WaitStartUpdating)
            break;
        if (ZelPortalSessionGetState_(session) == ZEL_PORTALSESSION_STATE_Stopped)
        {
            // Any nonzero error leads to the clean-up path, even if the client happens to reach
            // Running at this moment.
            error = -1;
            break;
        }
        ZelThreadSleep(10000000ll);
    }
    if (error == 0 && state == ZELCSEPCLIENT_State_Running)
    {
        ZelMutexLock(&session->lock);
        // The session may have become Active, or been stopped, while the loop slept. Setting
        // Connected then would take it a step back or undo the stop.
        if (session->state != ZEL_PORTALSESSION_STATE_Active &&
            session->state != ZEL_PORTALSESSION_STATE_Stopped)
            session->state = ZEL_PORTALSESSION_STATE_Connected;
        ZelMutexUnlock(&session->lock);
        /* A restart during the wait may have made a client of its own: the running one stays. */
        ZelCsEpClient* other = ZelPortalSessionTakeEpClient_(session, NULL);
        // The client taken out may be the very one started here. It must then not be torn down as
        // a leftover, so other is cleared.
        if (other == client)
            other = NULL;
        // The pointer, the starting mark and both flags are switched in one locked step, so that
        // no thread sees a running client that is still listed as starting.
        ZelMutexLock(&session->lock);
        session->epClient = client;
        if (session->epClientStarting == client)
            session->epClientStarting = NULL;
        session->firstConnectPending = ZEL_FALSE;
        session->epClientRunning = ZEL_TRUE;
        ZelMutexUnlock(&session->lock);
        if (other != NULL)
        {
            // The replaced client is torn down after the lock is released, in a fixed order: stop,
            // destruct, then free its memory.
            calls->stop(other);
            calls->destruct(other);
            ZelAllocatorDeallocate(session->allocator, other, sizeof(ZelCsEpClient));
        }
        return ZEL_PORTALSESSION_RESULT_OK;
    }
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "DoLogin_ failed in ZelCsEpClientStart: status=%s",
            ZelCsEpClientStateGetName(state));
    // Back to Idle so that a new login can be tried, except after a stop, which must stay visible.
    ZelMutexLock(&session->lock);
    if (session->state != ZEL_PORTALSESSION_STATE_Stopped)
        session->state = ZEL_PORTALSESSION_STATE_Idle;
    session->firstConnectPending = ZEL_FALSE;
    ZelMutexUnlock(&session->lock);
    // The session has to let go of the client before it is freed. Both places that may point to it
    // are cleared, the starting mark here and the session's own client next; otherwise one would
    // keep a dangling pointer.
    ZelPortalSessionClearStarting_(session, client);
    /* A bind that arrived meanwhile may have handed the session this client. */
    ZelPortalSessionTakeEpClient_(session, client);
    calls->stop(client);
    calls->destruct(client);
    ZelAllocatorDeallocate(session->allocator, client, sizeof(ZelCsEpClient));
    return ZEL_PORTALSESSION_RESULT_EP_CLIENT_FAILED;
}

int32_t ZelPortalSessionLogInInternal_(ZelPortalSessionRecord* session, ZelString* errorText)
{
    // Three modes lead to the same last step. A portal user goes through login, version, features
    // and linking, the gateway mode asks for the manager's address, and any other mode goes
    // straight to the endpoint client. The result is returned and, on failure, also given to the
    // loginResult callback.
    int32_t result = ZEL_PORTALSESSION_RESULT_OK;
    ZelBool logOut = ZEL_FALSE;
    ZelBool failed = ZEL_FALSE;
    if (session->mode == ZEL_PORTALSESSION_MODE_PortalUser)
    {
        // Marks that the login's final word is still owed. It is cleared below if a step fails,
        // and is still set when this function returns with a running client.
        ZelMutexLock(&session->lock);
        session->loginPending = ZEL_TRUE;
        ZelMutexUnlock(&session->lock);
        if ((result = ZelPortalSessionDoLogIn_(session, errorText)) != ZEL_PORTALSESSION_RESULT_OK)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "DoLogin_ failed");
            // The portal did not accept the login, so there is nothing to log out from and logOut
            // stays false.
            failed = ZEL_TRUE;
        }
        else
        {
            // The version is not needed by the later steps, so a failure is logged and the login
            // goes on without touching result.
            if (ZelPortalSessionDoGetPortalVersion_(session) != ZEL_PORTALSESSION_RESULT_OK)
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GetPortalVersion_ failed");
            if ((result = ZelPortalSessionDoGetPortalFeatures_(session)) != ZEL_PORTALSESSION_RESULT_OK)
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "GetPortalFeatures_ failed");
                // The portal login has already succeeded at this point, so giving up now requires
                // a logout. The same holds if linking fails.
                failed = logOut = ZEL_TRUE;
            }
            else if ((result = ZelPortalSessionDoLinkEndpoint_(session)) != ZEL_PORTALSESSION_RESULT_OK)
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "DoLinkEndpoint_ failed");
                failed = logOut = ZEL_TRUE;
            }
        }
    }
    else if (session->mode == ZEL_PORTALSESSION_MODE_Gateway)
    {
        ZelBool fatal = ZEL_FALSE;
        result = GatewayConnectInfo_(session, &fatal);
        // The code and the decision to stop are separate: with a failure that is not fatal, result
        // keeps its code while the endpoint client is started all the same.
        failed = fatal;
    }
    if (!failed)
    {
        // Kept apart from result, so that a code from the gateway lookup is still the return value
        // when the client starts. If the client fails to start, its code replaces the earlier one.
        int32_t started = StartEpClient_(session);
        if (started == ZEL_PORTALSESSION_RESULT_OK)
            /* The final word comes through the endpoint client's callbacks. */
            return result;
        result = started;
        failed = logOut = ZEL_TRUE;
    }
    // The logout's own result is dropped, so the caller learns the failure that caused it and not
    // how the clean-up went.
    if (logOut)
        ZelPortalSessionDoLogOut_(session);
    /* This result is the login's last word: a later bind check reports a logout instead. */
    ZelMutexLock(&session->lock);
    session->loginPending = ZEL_FALSE;
    ZelMutexUnlock(&session->lock);
    if (session->callbacks.loginResult != NULL)
    {
        // The handle lives on this stack frame, so its address is valid only until the callback
        // returns. The lock is not held during the call.
        ZelPortalSession handle = {session};
        session->callbacks.loginResult(&handle, result, session->userData);
    }
    return result;
}
