#ifndef TRANSPORT_ZELTURNDESTINATION_H
#define TRANSPORT_ZELTURNDESTINATION_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/ZelString.h"
#include "transport/ZelStunMessage.h"
#include "transport/ZelTransportAddress.h"

enum
{
    ZEL_TURN_CREDENTIALS_NONE = 0, /* no 401 seen yet */
    ZEL_TURN_CREDENTIALS_SHORT_TERM = 1,
    ZEL_TURN_CREDENTIALS_LONG_TERM = 2
};

/* What an error response to a TURN request means for it. */
enum
{
    ZEL_TURN_RESPONSE_FAILURE = 0,
    ZEL_TURN_RESPONSE_RETRY = 1,
    ZEL_TURN_RESPONSE_CREDENTIALS_NEEDED = 2
};

/* One TURN server and the credentials its allocations share. The key is the password (short-term) or
   MD5(username ":" realm ":" password) (long-term). Every change of credentials, realm or kind raises
   the generation, so a request knows whether it carried the current ones. The lock guards every field
   and is taken under an allocation's lock, never the reverse. */
typedef struct ZelTurnDestination
{
    ZelTransportAddress server;
    int32_t credentialKind;
    ZelString username;
    ZelString password;
    ZelString realm;
    ZelDataBuffer key;
    ZelBool credentialsSet;
    ZelBool realmSet;
    uint64_t generation;
    ZelList<ZelWeakPtr> allocations;
    ZelMutex lock;
    ZelAllocator* allocator;
} ZelTurnDestination;

/* destination receives the only reference; the record goes with the last one. */
ZelSharedPtr* ZelTurnDestinationConstruct(ZelSharedPtr* destination, const ZelTransportAddress* server,
                                          ZelAllocator* allocator);
/* Same username and password again: true, nothing changes. A value or key that cannot be stored clears
   the credentials and answers false. Allocations of the destination that wait for credentials send
   their Allocate again. */
ZelBool ZelTurnDestinationSetCredentials(const ZelSharedPtr* destination, const char* username,
                                         const char* password);

/* Adds USERNAME, REALM and NONCE when credentials apply, always SOFTWARE, then MESSAGE-INTEGRITY.
   nonce: the allocation's last NONCE, NULL when it holds none. Credentials apply once the kind is known
   and, for long-term ones, a nonce is held; then *key and *useIntegrity are set and *requestGeneration
   records the generation used. */
ZelBool ZelTurnDestinationAddCredentialsAndSoftware(ZelTurnDestination* destination, const ZelDataBuffer* nonce,
                                                    const char* software, ZelStunMessage* message,
                                                    uint64_t* requestGeneration, ZelDataBuffer* key,
                                                    ZelBool* useIntegrity);
/* Decides a 401 or 438 for a request built with requestGeneration, storing the response's realm and
   nonce (in *nonce and *noncePresent, the allocation's). For credentials-needed, realmText receives the
   realm (empty when none is set, or when it cannot be copied) and *realmSet whether one is set, read
   in the same hold of the lock as the decision. */
int32_t ZelTurnDestinationHandleGenericResponseErrors(ZelTurnDestination* destination, ZelDataBuffer* nonce,
                                                      ZelBool* noncePresent, uint64_t requestGeneration,
                                                      uint16_t errorCode, const ZelDataBuffer* realmValue,
                                                      const ZelDataBuffer* nonceValue, ZelString* realmText,
                                                      ZelBool* realmSet);

#endif
