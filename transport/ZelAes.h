#ifndef TRANSPORT_ZELAES_H
#define TRANSPORT_ZELAES_H

#include "Zel/Os/ZelTypes.h"

#define ZEL_AES_BLOCK_SIZE 16
#define ZEL_AES_MAX_ROUND_KEYS 15

/* roundKeys points into storage, 16-byte aligned: never copy or move a record once its key is set.
 * Round keys are the byte sequence of the standard key schedule, shared by every implementation. */
typedef struct ZelAesKey
{
    uint8_t* roundKeys;
    uint32_t roundKeyCount; /* 11, 13 or 15; 0 when wiped */
    uint8_t storage[ZEL_AES_MAX_ROUND_KEYS * ZEL_AES_BLOCK_SIZE + 16];
} ZelAesKey;

typedef struct ZelAesImplementation
{
    const char* name;
    ZelBool (*isSupported)(void);
    ZelAesKey* (*setEncryptKey)(ZelAesKey* key, const uint8_t* bytes, uint32_t length);
    ZelBool (*encryptBlock)(const ZelAesKey* key, const uint8_t* input, uint8_t* output);
    ZelAesKey* (*setDecryptKey)(ZelAesKey* decryptKey, const ZelAesKey* encryptKey);
    ZelBool (*decryptBlock)(const ZelAesKey* key, const uint8_t* input, uint8_t* output);
    ZelBool (*ctrEncrypt)(const ZelAesKey* key, const uint8_t* counter, const uint8_t* input, uint8_t* output,
                          uint32_t length);
} ZelAesImplementation;

ZelAesKey* ZelAesSetEncryptKey(ZelAesKey* key, const uint8_t* bytes, uint32_t length);
/* Single blocks on the accelerated path must be 16-byte aligned. */
ZelBool ZelAesEncryptBlock(const ZelAesKey* key, const uint8_t* input, uint8_t* output);
ZelAesKey* ZelAesSetDecryptKey(ZelAesKey* decryptKey, const ZelAesKey* encryptKey);
ZelBool ZelAesDecryptBlock(const ZelAesKey* key, const uint8_t* input, uint8_t* output);
/* output := input XOR keystream of the 128-bit big-endian counter; in place is fine, the counter is kept. */
ZelBool ZelAesCtrEncrypt(const ZelAesKey* key, const uint8_t* counter, const uint8_t* input, uint8_t* output,
                         uint32_t length);
void ZelAesKeyDestruct(ZelAesKey* key);
void ZelAesDecryptKeyDestruct(ZelAesKey* key);

ZelBool ZelAesInitialize(void);
void ZelAesUninitialize(void);
ZelBool ZelAesSelfTest(void);
ZelBool ZelAesIsAccelerated(void);

/* Every implementation this build carries, portable first; tests run each supported one directly. */
const ZelAesImplementation* ZelAesGetImplementations(size_t* count);

#endif
