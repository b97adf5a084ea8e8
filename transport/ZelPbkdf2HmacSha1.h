#ifndef TRANSPORT_ZELPBKDF2HMACSHA1_H
#define TRANSPORT_ZELPBKDF2HMACSHA1_H

#include "Zel/Os/ZelTypes.h"

/* PBKDF2 (RFC 2898) with HMAC-SHA1: outputLength bytes derived from the password and salt.
   False for zero iterations or when a hash step fails; the output is then wiped. */
ZelBool ZelPbkdf2HmacSha1(const void* password, uint32_t passwordLength, const void* salt, uint32_t saltLength,
                          uint32_t iterations, uint8_t* output, uint32_t outputLength);

#endif
