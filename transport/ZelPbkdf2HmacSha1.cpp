#include "transport/ZelPbkdf2HmacSha1.h"

#include "transport/Platform/ZelCryptoPlatform.h"
#include "transport/ZelHmacSha1.h"

#include <string.h>

ZelBool ZelPbkdf2HmacSha1(const void* password, uint32_t passwordLength, const void* salt, uint32_t saltLength,
                          uint32_t iterations, uint8_t* output, uint32_t outputLength)
{
    if (iterations == 0)
        return ZEL_FALSE;
    ZelHmacSha1 hmac;
    if (ZelHmacSha1Construct(&hmac, password, passwordLength) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    uint8_t u[ZEL_SHA1_DIGEST_SIZE];
    uint8_t t[ZEL_SHA1_DIGEST_SIZE];
    for (uint32_t block = 1, done = 0; ok && done < outputLength; ++block)
    {
        const uint8_t index[4] = {(uint8_t)(block >> 24), (uint8_t)(block >> 16), (uint8_t)(block >> 8),
                                  (uint8_t)block};
        ZelHmacSha1Reset(&hmac);
        ok = ZelHmacSha1Update(&hmac, salt, saltLength) && ZelHmacSha1Update(&hmac, index, sizeof index) &&
             ZelHmacSha1Final(&hmac, u, sizeof u);
        memcpy(t, u, sizeof t);
        for (uint32_t i = 1; ok && i < iterations; ++i)
        {
            ZelHmacSha1Reset(&hmac);
            ok = ZelHmacSha1Update(&hmac, u, sizeof u) && ZelHmacSha1Final(&hmac, u, sizeof u);
            for (size_t k = 0; k < sizeof t; ++k)
                t[k] ^= u[k];
        }
        uint32_t n = outputLength - done < sizeof t ? outputLength - done : (uint32_t)sizeof t;
        memcpy(output + done, t, n);
        done += n;
    }
    ZelCryptoWipe(u, sizeof u);
    ZelCryptoWipe(t, sizeof t);
    ZelHmacSha1Destruct(&hmac);
    if (!ok)
        ZelCryptoWipe(output, outputLength);
    return ok;
}
