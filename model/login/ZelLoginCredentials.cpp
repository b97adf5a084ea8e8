#include "model/login/ZelLoginCredentials.h"

#include "model/ZelRecordMembers.h"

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

typedef ZelRecordMembers<ZelLoginCredentials, &ZelLoginCredentials::kind, &ZelLoginCredentials::userName,
                         &ZelLoginCredentials::secret, &ZelLoginCredentials::applicationName>
    CredentialsMembers_;

ZelLoginCredentials* ZelLoginCredentialsConstructCopy(ZelLoginCredentials* credentials,
                                                      const ZelLoginCredentials* source)
{
    return CredentialsMembers_::ConstructCopy(credentials, source);
}

ZelLoginCredentials* ZelLoginCredentialsAssign(ZelLoginCredentials* credentials,
                                               const ZelLoginCredentials* source)
{
    return CredentialsMembers_::Assign(credentials, source);
}

void ZelLoginCredentialsDestruct(ZelLoginCredentials* credentials)
{
    CredentialsMembers_::Destruct(credentials);
}
