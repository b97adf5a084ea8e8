#ifndef TRANSPORT_ZELMD5_H
#define TRANSPORT_ZELMD5_H

#include "Zel/Os/ZelTypes.h"

#define ZEL_MD5_DIGEST_SIZE 16
#define ZEL_MD5_BLOCK_SIZE 64

/* buffered is -1 once the context is finished or wiped. */
typedef struct ZelMd5
{
    uint32_t bitCountLow;
    uint32_t bitCountHigh;
    uint32_t state[4];
    uint8_t block[ZEL_MD5_BLOCK_SIZE];
    int32_t buffered;
} ZelMd5;

ZelMd5* ZelMd5Construct(ZelMd5* context);
ZelMd5* ZelMd5ConstructCopy(ZelMd5* destination, const ZelMd5* source);
ZelMd5* ZelMd5Assign(ZelMd5* destination, const ZelMd5* source);
void ZelMd5Destruct(ZelMd5* context);
ZelBool ZelMd5Update(ZelMd5* context, const void* data, uint32_t length);
ZelBool ZelMd5Final(ZelMd5* context, uint8_t digest[ZEL_MD5_DIGEST_SIZE]);
ZelBool ZelMd5Digest(const void* data, uint32_t length, uint8_t digest[ZEL_MD5_DIGEST_SIZE]);

#endif
