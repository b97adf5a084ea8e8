#ifndef PORTAL_ZELPORTALSESSIONLOGIN_H
#define PORTAL_ZELPORTALSESSIONLOGIN_H

#include "portal/ZelPortalSessionSoap.h"

typedef struct ZelJson ZelJson;

/* The portal exchanges of signing in and out: logIn with its authorization, redirect and TLS
   retries, the portal's version and features, linking the endpoint, and logOut. */

ZelBool GenerateLogInRequestHC(ZelHttpRequest* request);
ZelBool GenerateGetPortalVersionRequest(ZelHttpRequest* request);
ZelBool GenerateGetPortalFeaturesRequest(ZelHttpRequest* request);
/* address: set on the request only when not empty. */
ZelBool GenerateLinkEndpointRequest(ZelHttpRequest* request, const char* endpointId, const char* address);
ZelBool GenerateLogOutRequest(ZelHttpRequest* request);

/* errorText, when given, receives the body of a logIn answer that cannot be used. */
int32_t ZelPortalSessionDoLogIn_(ZelPortalSessionRecord* session, ZelString* errorText);
ZelBool ParseLogInResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length);
int32_t ZelPortalSessionDoGetPortalVersion_(ZelPortalSessionRecord* session);
ZelBool ParseGetPortalVersionResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length);
int32_t ZelPortalSessionDoGetPortalFeatures_(ZelPortalSessionRecord* session);
ZelBool ParseGetPortalFeaturesResponse_(ZelPortalSessionRecord* session, const char* text, uint32_t length);
int32_t ZelPortalSessionDoLinkEndpoint_(ZelPortalSessionRecord* session);
/* Resets the session, then tells the portal. */
int32_t ZelPortalSessionDoLogOut_(ZelPortalSessionRecord* session);

/* The whole sign-in of the session's mode, ending with its endpoint client running; a failure is
   also reported to loginResult. errorText, when given, receives an unusable logIn answer. */
int32_t ZelPortalSessionLogInInternal_(ZelPortalSessionRecord* session, ZelString* errorText);
/* The gateway answer's "vmConnect" member: identity "@" address [";" ...]. Always true. */
ZelBool ParseVmConnectMember_(const ZelString* name, ZelJson* value, void* session);

#endif
