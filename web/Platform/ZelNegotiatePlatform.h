#ifndef WEB_PLATFORM_ZELNEGOTIATEPLATFORM_H
#define WEB_PLATFORM_ZELNEGOTIATEPLATFORM_H

#include "Zel/Os/ZelString.h"

/* SPNEGO tokens from the system's security library (GSSAPI with Kerberos). Handles are opaque. */

typedef enum
{
    ZEL_NEGOTIATE_PLATFORM_OK = 0,       /* the context is complete */
    ZEL_NEGOTIATE_PLATFORM_CONTINUE = 1, /* the peer must answer */
    ZEL_NEGOTIATE_PLATFORM_FAILED = 2
} ZelNegotiatePlatformResult;

/* Failures describe their cause in message (never a token). */
typedef struct ZelNegotiatePlatformOps
{
    ZelBool (*isAvailable)(char* message, size_t messageSize);
    /* The default credentials of the current user, for outbound use. */
    ZelBool (*acquireCredentials)(void** credentials, int64_t* expiry, char* message, size_t messageSize);
    /* *context is NULL on the first call and kept by the caller after it, also after a failure. The token
       is assigned to the constructed string out. spn has the form "HTTP/host". */
    ZelNegotiatePlatformResult (*initializeContext)(void* credentials, void** context, const char* spn,
                                                    const uint8_t* input, uint32_t inputLength, ZelString* out,
                                                    char* message, size_t messageSize);
    void (*deleteContext)(void* context);
    void (*freeCredentials)(void* credentials);
} ZelNegotiatePlatformOps;

const ZelNegotiatePlatformOps* ZelNegotiatePlatformGetOps(void);
/* Tests put their own table in place of the system's; NULL restores it. */
void ZelNegotiatePlatformSetOps(const ZelNegotiatePlatformOps* ops);

#endif
