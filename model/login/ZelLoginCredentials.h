#ifndef MODEL_LOGIN_ZELLOGINCREDENTIALS_H
#define MODEL_LOGIN_ZELLOGINCREDENTIALS_H

#include "Zel/Os/ZelString.h"

/* A login request as the public user hands it to a signaling user, and the record in which
   pushed tokens travel back. The secret is a password or a token: never log it. */
typedef enum ZelLoginCredentialsKind
{
    ZEL_LOGINCREDENTIALSKIND_Guest = 0,
    ZEL_LOGINCREDENTIALSKIND_Password = 1,
    ZEL_LOGINCREDENTIALSKIND_RefreshToken = 2,
    ZEL_LOGINCREDENTIALSKIND_AccessToken = 3,
    ZEL_LOGINCREDENTIALSKIND_Token = 4,
    ZEL_LOGINCREDENTIALSKIND_PlatformToken = 5
} ZelLoginCredentialsKind;

typedef struct ZelLoginCredentials
{
    int32_t kind; /* a ZelLoginCredentialsKind; larger values are kept as given */
    ZelString userName;
    ZelString secret;
    ZelString applicationName;
} ZelLoginCredentials;

/* Null texts give empty strings. A failed construct or copy leaves nothing to destroy. */
ZelLoginCredentials* ZelLoginCredentialsConstruct(ZelLoginCredentials* credentials, const char* userName,
                                                  const char* secret, int32_t kind,
                                                  const char* applicationName, ZelAllocator* allocator);
ZelLoginCredentials* ZelLoginCredentialsConstructDefault(ZelLoginCredentials* credentials,
                                                         ZelAllocator* allocator);
ZelLoginCredentials* ZelLoginCredentialsConstructCopy(ZelLoginCredentials* credentials,
                                                      const ZelLoginCredentials* source);
/* On failure the record stays valid, the members before the failing one already replaced. */
ZelLoginCredentials* ZelLoginCredentialsAssign(ZelLoginCredentials* credentials,
                                               const ZelLoginCredentials* source);
void ZelLoginCredentialsDestruct(ZelLoginCredentials* credentials);

#endif
