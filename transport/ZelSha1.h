#ifndef TRANSPORT_ZELSHA1_H
#define TRANSPORT_ZELSHA1_H

#include "Zel/Os/ZelTypes.h"

#define ZEL_SHA1_DIGEST_SIZE 20
#define ZEL_SHA1_BLOCK_SIZE 64

/* buffered is -1 once the context is finished or wiped: Update and Final then fail. */
typedef struct ZelSha1
{
    uint32_t bitCountLow;
    uint32_t bitCountHigh;
    uint32_t state[5];
    uint8_t block[ZEL_SHA1_BLOCK_SIZE];
    int32_t buffered;
} ZelSha1;

/* Compresses floor(length / 64) whole blocks into the context's state; a remainder is ignored. */
typedef void (*ZelSha1BlockFunction)(ZelSha1* context, const uint8_t* data, size_t length);

ZelSha1* ZelSha1Construct(ZelSha1* context);
ZelSha1* ZelSha1ConstructCopy(ZelSha1* destination, const ZelSha1* source);
ZelSha1* ZelSha1Assign(ZelSha1* destination, const ZelSha1* source);
void ZelSha1Destruct(ZelSha1* context);
ZelBool ZelSha1Update(ZelSha1* context, const void* data, uint32_t length);
ZelBool ZelSha1Final(ZelSha1* context, uint8_t digest[ZEL_SHA1_DIGEST_SIZE]);
ZelBool ZelSha1Digest(const void* data, uint32_t length, uint8_t digest[ZEL_SHA1_DIGEST_SIZE]);
/* True when every field but the finished marker reads zero and the marker is -1. */
ZelBool ZelSha1IsWiped(const ZelSha1* context);

/* Start-up and shut-down of the crypto module only. */
ZelBool ZelSha1Initialize(void);
void ZelSha1Uninitialize(void);
ZelBool ZelSha1IsAccelerated(void);
ZelBool ZelSha1SelfTest(void);

/* Every block function this build carries, portable first, in rising order of preference.
 * Tests call each supported one directly against the portable one. */
typedef struct ZelSha1BlockVariant
{
    const char* name;
    ZelBool (*isSupported)(void);
    ZelSha1BlockFunction block;
} ZelSha1BlockVariant;

const ZelSha1BlockVariant* ZelSha1GetBlockVariants(size_t* count);
/* The selected block function, NULL while the module is stopped. */
ZelSha1BlockFunction ZelSha1GetBlockFunction(void);

#endif
