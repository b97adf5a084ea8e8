#ifndef PORTAL_ZELPORTALSESSIONLOGIN_H
#define PORTAL_ZELPORTALSESSIONLOGIN_H

#include "portal/ZelPortalSessionSoap.h"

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
/* The portal's side only: the caller resets the session's own state first. */
int32_t ZelPortalSessionDoLogOut_(ZelPortalSessionRecord* session);

#endif
