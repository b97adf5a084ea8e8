#ifndef MODEL_LOGIN_ZELLOGINTOKENS_H
#define MODEL_LOGIN_ZELLOGINTOKENS_H

#include "Zel/Os/ZelString.h"

/* The tokens an authenticator issues to a registering peer, each marked present or absent.
   Both are secrets: never log them. */
enum
{
    ZEL_LOGINTOKENS_ACCESS_TOKEN = 1u,
    ZEL_LOGINTOKENS_REFRESH_TOKEN = 2u
};

typedef struct ZelLoginTokens
{
    uint32_t flags;
    ZelString accessToken;
    ZelString refreshToken;
} ZelLoginTokens;

/* A failed construct or copy leaves nothing to destroy; a failed assign leaves a valid record. */
ZelLoginTokens* ZelLoginTokensConstructDefault(ZelLoginTokens* tokens, ZelAllocator* allocator);
ZelLoginTokens* ZelLoginTokensConstructCopy(ZelLoginTokens* tokens, const ZelLoginTokens* source);
ZelLoginTokens* ZelLoginTokensAssign(ZelLoginTokens* tokens, const ZelLoginTokens* source);
void ZelLoginTokensDestruct(ZelLoginTokens* tokens);

/* The presence bits are set before the strings are assigned: a false result is a failed answer. */
ZelBool ZelLoginTokensSet(ZelLoginTokens* tokens, const ZelString* refreshToken,
                          const ZelString* accessToken);
/* Any refresh token counts as absent afterwards. */
ZelBool ZelLoginTokensSetAccessToken(ZelLoginTokens* tokens, const ZelString* accessToken);
/* NULL while the token is absent. */
const ZelString* ZelLoginTokensGetAccessToken(const ZelLoginTokens* tokens);
const ZelString* ZelLoginTokensGetRefreshToken(const ZelLoginTokens* tokens);

#endif
