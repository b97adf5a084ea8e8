#ifndef TRANSPORT_ZELHMACSHA1_H
#define TRANSPORT_ZELHMACSHA1_H

#include "transport/ZelSha1.h"

/* inner and outer hold the keyed states and are never finished; working cycles per message. */
typedef struct ZelHmacSha1
{
    ZelSha1 working;
    ZelSha1 inner;
    ZelSha1 outer;
} ZelHmacSha1;

typedef struct ZelHmacSha1TestCase
{
    const uint8_t* key;
    uint32_t keyLength;
    const uint8_t* data;
    uint32_t dataLength;
    uint8_t expected[ZEL_SHA1_DIGEST_SIZE];
} ZelHmacSha1TestCase;

ZelHmacSha1* ZelHmacSha1Construct(ZelHmacSha1* context, const void* key, uint32_t keyLength);
ZelBool ZelHmacSha1Update(ZelHmacSha1* context, const void* data, uint32_t length);
/* Writes the first n (at most 20) bytes of the MAC; Reset before the next message. */
ZelBool ZelHmacSha1Final(ZelHmacSha1* context, uint8_t* output, uint32_t n);
void ZelHmacSha1Reset(ZelHmacSha1* context);
void ZelHmacSha1Destruct(ZelHmacSha1* context);
ZelBool ZelHmacSha1SelfTest(void);
ZelBool ZelHmacSha1KnownAnswerTest(const ZelHmacSha1TestCase* test);

#endif
