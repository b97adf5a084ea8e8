#include "model/login/ZelLoginTokens.h"

static const uint32_t kBoth_ = ZEL_LOGINTOKENS_ACCESS_TOKEN | ZEL_LOGINTOKENS_REFRESH_TOKEN;

ZelLoginTokens* ZelLoginTokensConstructDefault(ZelLoginTokens* tokens, ZelAllocator* allocator)
{
    tokens->flags = 0;
    ZelStringConstructDefault(&tokens->accessToken, allocator);
    ZelStringConstructDefault(&tokens->refreshToken, allocator);
    return tokens;
}

ZelLoginTokens* ZelLoginTokensConstructCopy(ZelLoginTokens* tokens, const ZelLoginTokens* source)
{
    tokens->flags = source->flags & kBoth_;
    if (!ZelStringConstructCopy(&tokens->refreshToken, &source->refreshToken))
        return NULL;
    if (!ZelStringConstructCopy(&tokens->accessToken, &source->accessToken))
    {
        ZelStringDestruct(&tokens->refreshToken);
        return NULL;
    }
    return tokens;
}

ZelLoginTokens* ZelLoginTokensAssign(ZelLoginTokens* tokens, const ZelLoginTokens* source)
{
    tokens->flags = (tokens->flags & ~kBoth_) | (source->flags & kBoth_);
    if (!ZelStringAssign(&tokens->refreshToken, &source->refreshToken) ||
        !ZelStringAssign(&tokens->accessToken, &source->accessToken))
        return NULL;
    return tokens;
}

void ZelLoginTokensDestruct(ZelLoginTokens* tokens)
{
    ZelStringDestruct(&tokens->refreshToken);
    ZelStringDestruct(&tokens->accessToken);
}

ZelBool ZelLoginTokensSet(ZelLoginTokens* tokens, const ZelString* refreshToken, const ZelString* accessToken)
{
    tokens->flags |= kBoth_;
    return ZelStringAssign(&tokens->refreshToken, refreshToken) != NULL &&
           ZelStringAssign(&tokens->accessToken, accessToken) != NULL;
}

ZelBool ZelLoginTokensSetAccessToken(ZelLoginTokens* tokens, const ZelString* accessToken)
{
    tokens->flags = (tokens->flags | ZEL_LOGINTOKENS_ACCESS_TOKEN) & ~(uint32_t)ZEL_LOGINTOKENS_REFRESH_TOKEN;
    return ZelStringAssign(&tokens->accessToken, accessToken) != NULL;
}

const ZelString* ZelLoginTokensGetAccessToken(const ZelLoginTokens* tokens)
{
    return (tokens->flags & ZEL_LOGINTOKENS_ACCESS_TOKEN) ? &tokens->accessToken : NULL;
}

const ZelString* ZelLoginTokensGetRefreshToken(const ZelLoginTokens* tokens)
{
    return (tokens->flags & ZEL_LOGINTOKENS_REFRESH_TOKEN) ? &tokens->refreshToken : NULL;
}
