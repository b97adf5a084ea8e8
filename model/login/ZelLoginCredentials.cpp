#include "model/login/ZelLoginCredentials.h"

static ZelString* ConstructText_(ZelString* s, const char* text, ZelAllocator* allocator)
{
    return ZelStringConstructCStr(s, text != NULL ? text : "", allocator);
}

ZelLoginCredentials* ZelLoginCredentialsConstruct(ZelLoginCredentials* credentials, const char* userName,
                                                  const char* secret, int32_t kind,
                                                  const char* applicationName, ZelAllocator* allocator)
{
    credentials->kind = kind;
    if (!ConstructText_(&credentials->userName, userName, allocator))
        return NULL;
    if (!ConstructText_(&credentials->secret, secret, allocator))
    {
        ZelStringDestruct(&credentials->userName);
        return NULL;
    }
    if (!ConstructText_(&credentials->applicationName, applicationName, allocator))
    {
        ZelStringDestruct(&credentials->secret);
        ZelStringDestruct(&credentials->userName);
        return NULL;
    }
    return credentials;
}

ZelLoginCredentials* ZelLoginCredentialsConstructDefault(ZelLoginCredentials* credentials,
                                                         ZelAllocator* allocator)
{
    return ZelLoginCredentialsConstruct(credentials, NULL, NULL, ZEL_LOGINCREDENTIALSKIND_Guest, NULL,
                                        allocator);
}

ZelLoginCredentials* ZelLoginCredentialsConstructCopy(ZelLoginCredentials* credentials,
                                                      const ZelLoginCredentials* source)
{
    credentials->kind = source->kind;
    if (!ZelStringConstructCopy(&credentials->userName, &source->userName))
        return NULL;
    if (!ZelStringConstructCopy(&credentials->secret, &source->secret))
    {
        ZelStringDestruct(&credentials->userName);
        return NULL;
    }
    if (!ZelStringConstructCopy(&credentials->applicationName, &source->applicationName))
    {
        ZelStringDestruct(&credentials->secret);
        ZelStringDestruct(&credentials->userName);
        return NULL;
    }
    return credentials;
}

ZelLoginCredentials* ZelLoginCredentialsAssign(ZelLoginCredentials* credentials,
                                               const ZelLoginCredentials* source)
{
    credentials->kind = source->kind;
    if (!ZelStringAssign(&credentials->userName, &source->userName) ||
        !ZelStringAssign(&credentials->secret, &source->secret) ||
        !ZelStringAssign(&credentials->applicationName, &source->applicationName))
        return NULL;
    return credentials;
}

void ZelLoginCredentialsDestruct(ZelLoginCredentials* credentials)
{
    ZelStringDestruct(&credentials->applicationName);
    ZelStringDestruct(&credentials->secret);
    ZelStringDestruct(&credentials->userName);
}
