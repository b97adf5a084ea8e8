#ifndef PORTAL_ZELPORTALSESSIONJOIN_H
#define PORTAL_ZELPORTALSESSIONJOIN_H

#include "portal/ZelPortalSessionSoap.h"
#include "web/ZelJson.h"

/* Joining a conference: a SOAP joinConference as a portal user, a JSON join through the
   gateway, nothing at all in the direct mode. */

ZelBool GenerateMakeCallRequest(ZelHttpRequest* request, const char* dialString, const char* pin);
/* The values are escaped as JSON strings. */
ZelBool GenerateGatewayMakeCallRequest(ZelPortalSessionRecord* session, ZelHttpRequest* request,
                                       const char* dialString, const char* pin);
/* Walks into objects; every string member "code" sets *code from its number. Always true. */
ZelBool ParseGatewayJoinCodeMember_(const ZelString* name, ZelJson* value, int32_t* code);
int32_t ZelPortalSessionDoJoinConference_(ZelPortalSessionRecord* session, const char* dialString,
                                          const char* pin);

/* Tells the manager, when linked, that the endpoint is in no conference; the session is Active again. */
ZelBool ZelPortalSessionDoLeave_(ZelPortalSessionRecord* session);

#endif
