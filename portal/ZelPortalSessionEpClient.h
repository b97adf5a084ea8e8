#ifndef PORTAL_ZELPORTALSESSIONEPCLIENT_H
#define PORTAL_ZELPORTALSESSIONEPCLIENT_H

#include "portal/ZelPortalSession.h"

/* The session's link with its endpoint client: the callbacks it hands the client, how it follows
   the client's status, rebuilds or drops it, and the client-control bind, unbind and media-control
   requests the manager sends through it. */

typedef struct ZelDataBuffer ZelDataBuffer;
typedef struct ZelSharedPtr ZelSharedPtr;

/* The byte the bind challenge's chained values are multiplied by; the manager computes the same. */
#define ZEL_PORTALSESSION_CHALLENGE_MULTIPLIER 0xA7u
/* The chained values cover this many challenge bytes; an answer byte past them is the key's. */
#define ZEL_PORTALSESSION_CHALLENGE_MAX_LENGTH 16u
/* Retries of the bind check after its first exchange, one second apart. */
#define ZEL_PORTALSESSION_BIND_CHECK_RETRIES 5u

/* The twelve callbacks, all set, with the session record as user data. */
const ZelCsEpClientCallbacks* ZelPortalSessionGetEpClientCallbacks_(void);
/* A new endpoint client on the session's callbacks, addressed to its manager and started; NULL,
   with nothing left behind, when a step fails (`notStarted` is the line for a failed start). */
ZelCsEpClient* ZelPortalSessionMakeEpClient_(ZelPortalSessionRecord* session, const char* notStarted);
/* The session's endpoint client for a call made out of the lock, or NULL; a reset or restart frees
   it only after the matching release. */
/* Ends the mark a maker set before its client started, when it is still that client. */
void ZelPortalSessionClearStarting_(ZelPortalSessionRecord* session, ZelCsEpClient* client);
ZelCsEpClient* ZelPortalSessionUseEpClient_(ZelPortalSessionRecord* session);
void ZelPortalSessionEndEpClientUse_(ZelPortalSessionRecord* session);
/* Takes the client out of the session (only when it is `only`, unless that is NULL) and waits until
   no call is using it; the caller then frees it. */
ZelCsEpClient* ZelPortalSessionTakeEpClient_(ZelPortalSessionRecord* session, ZelCsEpClient* only);

int32_t LogoutReasonFromEpClientStatus_(int32_t status);
/* Drops the current endpoint client and builds and starts a new one: 200, or 1005 (no client left). */
int32_t ZelPortalSessionRestartEpClient(ZelPortalSession* session);
/* Drops the endpoint client, the own entity, the portal version and features; the state becomes Idle. */
void ZelPortalSessionDoReset_(ZelPortalSessionRecord* session);
/* The bind-check timer's callback; data is the session record. */
void SendGenerateAuthTokenRequest(ZelTimer* timer, void* data);

/* A client-control message from the manager; answered with one AppEvent unless it is no request. */
void AppMsg_(ZelCsEpClient* client, void* user, const ZelCsEmcpClientCommand* command,
             const ZelDataBuffer* message);
void StatusChanged_(ZelCsEpClient* client, void* user, int32_t status, int32_t state);

/* 2n lower-case hex digits; `challenge` holds n bytes (at most 16), `key` is not empty. */
ZelBool PelqChallengeResponse_(const char* challenge, uint32_t length, const char* key, ZelString* answer);
/* `message` is a PELQ20 root message holding a response. */
ZelBool PelqSetBindUserChallengeResponse_(ZelSharedPtr* message, const ZelString* response);
ZelBool PelqSetUnbindUserResponse_(ZelSharedPtr* message);

/* Sets the body of a response message; `response` is what the body carries, if anything. */
typedef ZelBool (*PelqResponseFill_)(ZelSharedPtr* message, const ZelString* response);
/* The answer to request `requestId` (result OK, an empty reason) with the body `fill` sets, written
   into `out`; false, `out` untouched, when no message was written. */
ZelBool PelqBuildResponse_(uint32_t requestId, ZelAllocator* allocator, ZelDataBuffer* out, PelqResponseFill_ fill,
                           const ZelString* response);

#endif
