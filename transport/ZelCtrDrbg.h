#ifndef TRANSPORT_ZELCTRDRBG_H
#define TRANSPORT_ZELCTRDRBG_H

#include "transport/ZelAes.h"

#define ZEL_CTR_DRBG_MAX_PERSONALIZATION 100
#define ZEL_CTR_DRBG_MAX_ADDITIONAL_INPUT 100
#define ZEL_CTR_DRBG_MAX_REQUEST 500
#define ZEL_CTR_DRBG_ENTROPY_SIZE 125
#define ZEL_CTR_DRBG_NONCE_SIZE 8
#define ZEL_CTR_DRBG_RESEED_INTERVAL 100000u

/* AES-128 counter-mode generator with the derivation function. A wiped state (all zero) is
 * uninstantiated. Not locked: its user serialises access. */
typedef struct ZelCtrDrbg
{
    ZelAesKey key;
    alignas(16) uint8_t v[16];
    uint32_t reseedCounter;
    alignas(16) uint8_t previousBlock[16];
    const uint8_t* testEntropy;
    uint32_t testEntropyLength;
    ZelBool instantiated;
    ZelBool testMode;
} ZelCtrDrbg;

ZelCtrDrbg* ZelCtrDrbgInstantiate(ZelCtrDrbg* state, const uint8_t* personalization, uint32_t length);
ZelCtrDrbg* ZelCtrDrbgInstantiateTest(ZelCtrDrbg* state, const uint8_t* personalization, uint32_t length,
                                      const uint8_t* nonce, uint32_t nonceLength, const uint8_t* entropy,
                                      uint32_t entropyLength);
ZelBool ZelCtrDrbgGenerate(ZelCtrDrbg* state, uint8_t* output, uint32_t length);
ZelBool ZelCtrDrbgGenerateWithInput(ZelCtrDrbg* state, uint8_t* output, uint32_t length,
                                    ZelBool predictionResistance, const uint8_t* additionalInput,
                                    uint32_t additionalLength);
ZelBool ZelCtrDrbgReseed(ZelCtrDrbg* state, const uint8_t* additionalInput, uint32_t additionalLength);
/* Entropy for the next instantiation or reseed of a test-mode state; consumed by one use. */
ZelBool ZelCtrDrbgSetTestEntropy(ZelCtrDrbg* state, const uint8_t* entropy, uint32_t length);
ZelBool ZelCtrDrbgIsUninstantiated(const ZelCtrDrbg* state);
void ZelCtrDrbgUninstantiate(ZelCtrDrbg* state);

/* Module lock and known-answer tests; part of the crypto module's start. */
ZelBool ZelCtrDrbgInitialize(void);
void ZelCtrDrbgUninitialize(void);
ZelBool ZelCtrDrbgSelfTest(void);

/* The random bit generator as the core layer sees it. */
typedef ZelCtrDrbg ZelRandomBitGenerator;

inline ZelRandomBitGenerator* ZelRandomBitGeneratorConstruct(ZelRandomBitGenerator* state,
                                                             const uint8_t* personalization, uint32_t length)
{
    return ZelCtrDrbgInstantiate(state, personalization, length);
}

inline ZelBool ZelRandomBitGeneratorGenerate(ZelRandomBitGenerator* state, uint8_t* output, uint32_t length)
{
    return ZelCtrDrbgGenerate(state, output, length);
}

inline void ZelRandomBitGeneratorDestruct(ZelRandomBitGenerator* state)
{
    ZelCtrDrbgUninstantiate(state);
}

#endif
