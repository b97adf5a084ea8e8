#ifndef CODECS_SRTPCRYPTOTYPES_H
#define CODECS_SRTPCRYPTOTYPES_H

#include "Zel/Os/ZelTypes.h"

#include <srtp2/auth.h>
#include <srtp2/cipher.h>

/* The engine's AES counter mode and HMAC-SHA1 as crypto kernel types, to run SRTP on the engine's
   primitives. AES counter mode has one record per kernel id, each with its own self-test data. */
extern const srtp_cipher_type_t quilo_aes_icm;
extern const srtp_cipher_type_t quilo_aes_icm_256;
extern const srtp_auth_type_t quilo_hmac_sha1;

/* Live objects of each type, for leak checks. */
int32_t SrtpCryptoTypesGetLiveCipherCount(void);
int32_t SrtpCryptoTypesGetLiveAuthCount(void);

#endif
