/*
 * Computes HMAC-SHA1 from three SHA-1 states. Construction hashes one key-derived block into inner
 * and another into outer, then copies inner to working. Messages run through working, and Final
 * feeds its digest into a copy of outer. Reset copies inner again, so further messages under the
 * same key need no key processing. The order is Construct, any number of Update calls, Final, then
 * Reset before the next message, and Destruct at the end.
 */
#include "transport/ZelHmacSha1.h"

#include "transport/Platform/ZelCryptoPlatform.h"

#include <string.h>

namespace {

// A NULL key or data pointer means the buffer is filled by repeating keyByte or dataByte; the
// pointer decides, not the byte.
struct Rfc2202Case_
{
    uint8_t keyByte; /* 0 for the cases whose key is given as bytes */
    uint32_t keyLength;
    const char* key;
    uint8_t dataByte; /* 0 for the cases whose data is text */
    uint32_t dataLength;
    const char* data;
    uint8_t expected[ZEL_SHA1_DIGEST_SIZE];
};

const Rfc2202Case_ kRfc2202_[] = {
    {0x0b, 20, NULL, 0, 8, "Hi There",
     {0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
      0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00}},
    {0, 4, "Jefe", 0, 28, "what do ya want for nothing?",
     {0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
      0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79}},
    {0xaa, 20, NULL, 0xdd, 50, NULL,
     {0x12, 0x5d, 0x73, 0x42, 0xb9, 0xac, 0x11, 0xcd, 0x91, 0xa3,
      0x9a, 0xf4, 0x8a, 0xa1, 0x7b, 0x4f, 0x63, 0xf1, 0x75, 0xd3}},
    {0, 25, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
     0xcd, 50, NULL,
     {0x4c, 0x90, 0x07, 0xf4, 0x02, 0x62, 0x50, 0xc6, 0xbc, 0x84,
      0x14, 0xf9, 0xbf, 0x50, 0xc8, 0x6c, 0x2d, 0x72, 0x35, 0xda}},
    {0x0c, 20, NULL, 0, 20, "Test With Truncation",
     {0x4c, 0x1a, 0x03, 0x42, 0x4b, 0x55, 0xe0, 0x7f, 0xe7, 0xf2,
      0x7b, 0xe1, 0xd5, 0x8b, 0xb9, 0x32, 0x4a, 0x9a, 0x5a, 0x04}},
    {0xaa, 80, NULL, 0, 54, "Test Using Larger Than Block-Size Key - Hash Key First",
     {0xaa, 0x4a, 0xe5, 0xe1, 0x52, 0x72, 0xd0, 0x0e, 0x95, 0x70,
      0x56, 0x37, 0xce, 0x8a, 0x3b, 0x55, 0xed, 0x40, 0x21, 0x12}},
    {0xaa, 80, NULL, 0, 73, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     {0xe8, 0xe9, 0x9d, 0x0f, 0x45, 0x23, 0x7d, 0x78, 0x6d, 0x6b,
      0xba, 0xa7, 0x96, 0x5c, 0x78, 0x08, 0xbb, 0xff, 0x1a, 0x91}},
};

} // namespace

// Keys of up to 64 bytes are used as they are, padded with zeros; longer ones are replaced by
// their 20-byte digest, also zero-padded. A zero length never reads key. Returns NULL if a hash
// step fails, with inner and outer already destructed.
ZelHmacSha1* ZelHmacSha1Construct(ZelHmacSha1* context, const void* key, uint32_t keyLength)
{
    uint8_t keyBlock[ZEL_SHA1_BLOCK_SIZE] = {0};
    ZelSha1 keyHash;
    ZelSha1Construct(&keyHash);
    ZelSha1Construct(&context->inner);
    ZelSha1Construct(&context->outer);
    ZelBool ok = ZEL_TRUE;
    if (keyLength <= ZEL_SHA1_BLOCK_SIZE)
    {
        if (keyLength > 0)
            memcpy(keyBlock, key, keyLength);
    }
    else
    {
        ok = ZelSha1Update(&keyHash, key, keyLength) && ZelSha1Final(&keyHash, keyBlock);
    }
    if (ok)
    {
        for (uint8_t& byte : keyBlock)
            byte ^= 0x36;
        ok = ZelSha1Update(&context->inner, keyBlock, sizeof(keyBlock));
    }
    if (ok)
    {
        // Undoes the inner pad and applies the outer one in a single step: k ^ 0x36 ^ 0x36 ^ 0x5C
        // is k ^ 0x5C. This relies on the inner loop having run on the same block.
        for (uint8_t& byte : keyBlock)
            byte ^= 0x36 ^ 0x5C;
        ok = ZelSha1Update(&context->outer, keyBlock, sizeof(keyBlock));
    }
    ZelCryptoWipe(keyBlock, sizeof(keyBlock));
    ZelSha1Destruct(&keyHash);
    if (!ok)
    {
        ZelSha1Destruct(&context->inner);
        ZelSha1Destruct(&context->outer);
        return NULL;
    }
    // Copied last, once inner has absorbed its key block; a copy taken earlier would lack the key.
    ZelSha1ConstructCopy(&context->working, &context->inner);
    return context;
}

// Fails after Final until Reset, because the finished state refuses more data.
ZelBool ZelHmacSha1Update(ZelHmacSha1* context, const void* data, uint32_t length)
{
    return ZelSha1Update(&context->working, data, length);
}

// A request for more than 20 bytes is refused before anything changes, so the message can still be
// finished. Every other call ends the message, even with n of 0, where output is not touched.
ZelBool ZelHmacSha1Final(ZelHmacSha1* context, uint8_t* output, uint32_t n)
{
    if (n > ZEL_SHA1_DIGEST_SIZE)
        return ZEL_FALSE;
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ZelBool ok = ZelSha1Final(&context->working, digest);
    if (ok)
    {
        // Overwrites the finished inner state with the keyed outer one, so outer itself stays
        // ready for the next message. The inner digest is absorbed before the same buffer receives
        // the MAC.
        ZelSha1Assign(&context->working, &context->outer);
        ok = ZelSha1Update(&context->working, digest, sizeof(digest)) && ZelSha1Final(&context->working, digest);
    }
    /* The working state must read as finished whichever step failed. */
    context->working.buffered = -1;
    if (ok && n > 0)
        memcpy(output, digest, n);
    ZelCryptoWipe(digest, sizeof(digest));
    return ok;
}

// Also abandons a message in progress, since working is overwritten whatever its state.
void ZelHmacSha1Reset(ZelHmacSha1* context)
{
    ZelSha1Assign(&context->working, &context->inner);
}

void ZelHmacSha1Destruct(ZelHmacSha1* context)
{
    ZelSha1Destruct(&context->working);
    ZelSha1Destruct(&context->outer);
    ZelSha1Destruct(&context->inner);
}

// Passes only if the MAC matches and destruction left all three hash states wiped, so it tests the
// cleanup as well as the arithmetic.
ZelBool ZelHmacSha1KnownAnswerTest(const ZelHmacSha1TestCase* test)
{
    ZelHmacSha1 context;
    uint8_t mac[ZEL_SHA1_DIGEST_SIZE];
    ZelBool ok = ZelHmacSha1Construct(&context, test->key, test->keyLength) != NULL;
    ok = ok && ZelHmacSha1Update(&context, test->data, test->dataLength) &&
         ZelHmacSha1Final(&context, mac, sizeof(mac)) && memcmp(mac, test->expected, sizeof(mac)) == 0;
    ZelHmacSha1Destruct(&context);
    return ok && ZelSha1IsWiped(&context.working) && ZelSha1IsWiped(&context.inner) &&
           ZelSha1IsWiped(&context.outer);
}

ZelBool ZelHmacSha1SelfTest(void)
{
    for (const Rfc2202Case_& rfc : kRfc2202_)
    {
        // Both buffers must hold the longest case: 80 bytes of key and 73 of data.
        uint8_t key[80];
        uint8_t data[80];
        if (rfc.key != NULL)
            memcpy(key, rfc.key, rfc.keyLength);
        else
            memset(key, rfc.keyByte, rfc.keyLength);
        if (rfc.data != NULL)
            memcpy(data, rfc.data, rfc.dataLength);
        else
            memset(data, rfc.dataByte, rfc.dataLength);
        ZelHmacSha1TestCase test = {key, rfc.keyLength, data, rfc.dataLength, {0}};
        // An array member cannot be initialised from another array, so the digest is copied
        // separately.
        memcpy(test.expected, rfc.expected, sizeof(test.expected));
        if (!ZelHmacSha1KnownAnswerTest(&test))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}
