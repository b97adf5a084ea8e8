#ifndef PORTAL_ZELPORTALSESSIONSOAP_H
#define PORTAL_ZELPORTALSESSIONSOAP_H

#include "portal/ZelPortalSessionCommand.h"
#include "web/ZelHttpRequest.h"
#include "web/ZelHttpResponse.h"

/* One portal operation as one synchronous SOAP exchange on the caller's thread, and the
   mapping of HTTP status and SOAP faults to the session's result codes. */

enum
{
    ZEL_PORTALSESSION_RESULT_OK = 200,
    ZEL_PORTALSESSION_RESULT_NO_MEMORY = 1001,
    ZEL_PORTALSESSION_RESULT_SEND_FAILED = 1002,
    ZEL_PORTALSESSION_RESULT_TIMED_OUT = 1003,
    ZEL_PORTALSESSION_RESULT_LOGIN_FAILED = 1004,
    ZEL_PORTALSESSION_RESULT_EP_CLIENT_FAILED = 1005,
    ZEL_PORTALSESSION_RESULT_UNAUTHORIZED = 1006,
    ZEL_PORTALSESSION_RESULT_WRONG_PIN = 1007,
    ZEL_PORTALSESSION_RESULT_ROOM_EXISTS = 1008,
    ZEL_PORTALSESSION_RESULT_NOT_FOUND = 1009,
    ZEL_PORTALSESSION_RESULT_BAD_REQUEST = 1011,
    ZEL_PORTALSESSION_RESULT_FAILED = 1012,
    ZEL_PORTALSESSION_RESULT_UNKNOWN_FAULT = 1014
};

typedef struct ZelSharedPtr ZelSharedPtr;

/* Rewrites portalUrl: the service path in mode 0, `path` in the other modes. */
ZelBool GeneratePortalUrl_(ZelPortalSessionRecord* session, const char* path);
ZelBool ZelPortalHttpRequestSetAuthorization_(ZelHttpRequest* request, const char* credentials);
/* An ERROR line of a step several exchanges share, logged under the exchange that called it, in the
   category of the file that uses it. */
#define ZEL_PORTAL_ERROR_IN_(function, ...) \
    ZelLogPrintf(ZEL_LOGLEVEL_ERROR, Category_(), __FILE__, __LINE__, (function), __VA_ARGS__)

/* A POST on portalUrl and an empty response, or neither (logged). */
ZelBool ZelPortalSessionStartExchange_(const ZelPortalSessionRecord* session, ZelHttpRequest* request,
                                       ZelHttpResponse* response, const char* function);
/* Authorization from the session's user name and password, whatever the transport. */
ZelBool ZelPortalHttpRequestSetCredentials_(const ZelPortalSessionRecord* session, ZelHttpRequest* request);
/* A status other than 200: 1006 for 401, else the answer's fault mapped from 1012. */
int32_t ZelPortalSessionStatusResult_(const ZelHttpResponse* response, uint32_t status,
                                      ZelAllocator* allocator);
/* Authorization is added only when the client speaks TLS: credentials never cross plain HTTP. */
ZelBool ZelPortalHttpRequestSetHeaders_(ZelHttpRequest* request, ZelPortalSessionRecord* session,
                                        const char* action, const char* userAgent, ZelBool withAuthorization);
/* The XML declaration and an envelope around `content` (a body content holder, possibly empty). */
ZelBool GenerateAndSetHttpRequestBody(ZelHttpRequest* request, const ZelSharedPtr* content,
                                      ZelAllocator* allocator);
ZelBool ZelPortalSessionGenerateSoapRequestBody(ZelHttpRequest* request,
                                                const ZelPortalSessionCommand* command, const char* name);
int32_t ZelPortalSessionDoSoapRequest_(ZelPortalSessionRecord* session, ZelPortalSessionCommand* command,
                                       const char* name);

ZelBool ZelPortalSessionParseSoapResponseBody(ZelPortalSessionCommand* command, const char* name,
                                              const char* text, uint32_t length, ZelAllocator* allocator);
/* The content record of the Body's alternative that `get` reads, or NULL. */
const void* ZelPortalSoapResponseContent_(const ZelSharedPtr* envelope,
                                          const ZelSharedPtr* (*get)(const ZelSharedPtr*));
/* Answers read into the command: false without the expected alternative. */
ZelBool ParseCreateRoomResponse(const ZelSharedPtr* envelope, ZelPortalSessionCommand* command,
                                ZelAllocator* allocator);
ZelBool ParseGetEntityByRoomKeyResponse(const ZelSharedPtr* envelope, ZelPortalSessionCommand* command,
                                        ZelAllocator* allocator);
ZelBool ParseGenerateAuthTokenResponse(const ZelSharedPtr* envelope, ZelPortalSessionCommand* command);
/* A parsed envelope for ZelPortalSoapEnvelopeDestroy, or NULL. */
ZelSharedPtr* ParseResponse_(const char* text, uint32_t length, ZelAllocator* allocator);
ZelSharedPtr* ZelPortalSessionParseResponse(const char* text, uint32_t length, ZelAllocator* allocator);
void ZelPortalSessionParseFaultResponse_(const char* text, uint32_t length, ZelAllocator* allocator,
                                         int32_t* result);
/* `fault` is a SOAP Fault handle. */
void ZelPortalSessionGetErrorcodeFromFault_(const ZelSharedPtr* fault, int32_t* result);
void ZelPortalSessionGetErrorcodeFromFromFaultString_(const char* text, int32_t* result);

#endif
