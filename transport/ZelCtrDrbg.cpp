/*
 * Produces random bytes with the AES-128 CTR_DRBG construction, where each state holds an AES key
 * and a 16-byte counter block V. Entropy, nonce and caller strings are gathered in a seed buffer,
 * condensed to 32 bytes by Derive_ and folded into key and V by Update_. GenerateStep_ encrypts
 * successive values of V as output, then replaces key and V so that earlier output cannot be
 * recomputed from the state. A state must be instantiated first, and a failure once entropy or
 * cipher work has begun wipes it, so the caller has to instantiate again.
 */
#include "transport/ZelCtrDrbg.h"

#include "Zel/Os/ZelTestHook.h"
#include "transport/Platform/ZelCryptoPlatform.h"

#include <string.h>

#include <atomic>

namespace {

// Key and V together, 16 bytes each: the size of what Update_ takes in and of the keystream it
// makes.
constexpr uint32_t kSeedLength_ = 32;
// Room for the largest seed: 125 bytes of entropy, 8 of nonce and 100 of personalization make 233.
constexpr uint32_t kMaxSeedMaterial_ = 256;
constexpr uint32_t kMaxDerivedLength_ = 64;
// Exactly fits the padded form of a 233-byte seed: 233 + 40 = 273, rounded down to a multiple of
// 16, is 272. Inputs over 247 bytes need more and are refused, so raising the entropy or
// personalization limits may mean raising this too.
constexpr uint32_t kMaxDerivationInput_ = 272;

/* Each normal instantiation takes the next value; the last value is never handed out. */
std::atomic<uint64_t> nonceCounter_{0};

// ReseedRequired is returned before the state is touched, so the step can be repeated after a
// reseed. After Failed, key and V may be half changed and the state must be dropped.
enum class StepResult_
{
    Ok,
    ReseedRequired,
    Failed,
};

// Swapping first gives big-endian bytes on a little-endian host; memcpy lets p have any alignment.
inline void StoreBigEndian32_(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// Adds one to V as a 128-bit big-endian number. The carry moves left only while bytes wrap to
// zero: an ending of 00 FF becomes 01 00, and sixteen FF bytes become all zero.
inline void IncrementV_(uint8_t v[16])
{
    for (int i = 15; i >= 0; --i)
        if (++v[i] != 0)
            break;
}

// Writes the value taken in big-endian order, so 258 ends in the bytes 01 02. Relaxed ordering is
// enough because uniqueness rests on the atomic exchange alone and no other data is published with
// it.
ZelBool TakeNonce_(uint8_t nonce[ZEL_CTR_DRBG_NONCE_SIZE])
{
    uint64_t value = nonceCounter_.load(std::memory_order_relaxed);
    do
    {
        // A failed exchange reloads value, so the limit has to be tested again on each pass.
        if (value == UINT64_MAX)
            return ZEL_FALSE;
    } while (!nonceCounter_.compare_exchange_weak(value, value + 1, std::memory_order_relaxed));
    for (int i = 7; i >= 0; --i, value >>= 8)
        nonce[i] = static_cast<uint8_t>(value);
    return ZEL_TRUE;
}

/* Returns the number of entropy bytes written, 0 when none could be had. */
uint32_t GetEntropy_(ZelCtrDrbg* state, uint8_t* buffer, uint32_t size)
{
    // Test entropy is forgotten once copied, so a second draw without new test entropy returns 0
    // and fails its caller.
    if (state->testMode)
    {
        uint32_t length = state->testEntropyLength;
        if (state->testEntropy == NULL || size < length)
            return 0;
        memcpy(buffer, state->testEntropy, length);
        state->testEntropy = NULL;
        state->testEntropyLength = 0;
        return length;
    }
    // Sixteen bytes go to the two clock readings, so anything under 17 would leave no room for a
    // byte from the random source.
    if (size < 17)
    {
        ZelCryptoWipe(buffer, size);
        return 0;
    }
    // The clock values are added to the random bytes and do not replace them: of 125 bytes, 16 are
    // time and 109 random. If the random source fails, the whole draw fails.
    int64_t wall = ZelCryptoPlatformGetWallTime();
    int64_t counter = ZelCryptoPlatformGetCounter();
    memcpy(buffer, &wall, 8);
    memcpy(buffer + 8, &counter, 8);
    if (!ZelCryptoPlatformGetRandom(buffer + 16, size - 16))
    {
        ZelCryptoWipe(buffer, size);
        return 0;
    }
    return size;
}

/* Block_Cipher_df with AES-128. */
ZelBool Derive_(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputLength)
{
    if (outputLength > kMaxDerivedLength_)
        return ZEL_FALSE;
    // The 40 is 16 bytes for the counter block, 8 for the two lengths, 1 for the end marker and 15
    // to round up. A 72-byte input gives 112, which is seven blocks.
    uint32_t padded = (inputLength + 40) & ~15u;
    if (inputLength > kMaxSeedMaterial_ || padded > kMaxDerivationInput_)
        return ZEL_FALSE;
    alignas(16) uint8_t s[kMaxDerivationInput_] = {0};
    StoreBigEndian32_(s + 16, inputLength);
    StoreBigEndian32_(s + 20, outputLength);
    if (inputLength > 0)
        memcpy(s + 24, input, inputLength);
    s[24 + inputLength] = 0x80;

    alignas(16) uint8_t dfKeyBytes[16];
    for (int i = 0; i < 16; ++i)
        dfKeyBytes[i] = static_cast<uint8_t>(i);
    ZelAesKey dfKey;
    ZelAesKey outputKey;
    // Zeroed because the destructor below also runs when an earlier failure means this key was
    // never set.
    memset(&outputKey, 0, sizeof(outputKey));
    alignas(16) uint8_t temp[32];
    alignas(16) uint8_t chain[16];
    ZelBool ok = ZelAesSetEncryptKey(&dfKey, dfKeyBytes, 16) != NULL;
    // Two CBC-MAC passes over the same data, differing only in the pass number in the first block,
    // give 32 bytes. The first 16 become the output key and the last 16 the starting block. The
    // chain must restart from zero on each pass.
    for (uint32_t i = 0; i < 2 && ok; ++i)
    {
        memset(s, 0, 16);
        StoreBigEndian32_(s, i);
        memset(chain, 0, sizeof(chain));
        for (uint32_t offset = 0; offset < padded && ok; offset += 16)
        {
            for (int j = 0; j < 16; ++j)
                chain[j] ^= s[offset + j];
            ok = ZelAesEncryptBlock(&dfKey, chain, chain);
        }
        memcpy(temp + 16 * i, chain, 16);
    }
    ok = ok && ZelAesSetEncryptKey(&outputKey, temp, 16) != NULL;
    alignas(16) uint8_t x[16];
    memcpy(x, temp + 16, 16);
    // Each output block is the encryption of the one before it, so x carries over between rounds.
    // Only the last block may be cut short.
    for (uint32_t produced = 0; produced < outputLength && ok; produced += 16)
    {
        ok = ZelAesEncryptBlock(&outputKey, x, x);
        uint32_t n = outputLength - produced < 16 ? outputLength - produced : 16;
        memcpy(output + produced, x, n);
    }
    ZelAesKeyDestruct(&dfKey);
    ZelAesKeyDestruct(&outputKey);
    ZelCryptoWipe(s, sizeof(s));
    ZelCryptoWipe(temp, sizeof(temp));
    ZelCryptoWipe(chain, sizeof(chain));
    ZelCryptoWipe(x, sizeof(x));
    // Clears blocks already written, so a caller that ignores the result does not seed from
    // partial output.
    if (!ok)
        ZelCryptoWipe(output, outputLength);
    return ok;
}

// Encrypts the 32 provided bytes in counter mode under the current key; the first half of the
// result becomes the new key and the second half the new V. All-zero input still changes both. On
// failure the old key is already gone, so callers must discard the state.
ZelBool Update_(ZelCtrDrbg* state, const uint8_t provided[kSeedLength_])
{
    alignas(16) uint8_t counter[16];
    alignas(16) uint8_t temp[kSeedLength_];
    memcpy(counter, state->v, 16);
    // The construction starts its keystream at V + 1, not at V. It works on a copy, as V itself is
    // replaced below.
    IncrementV_(counter);
    ZelBool ok = ZelAesCtrEncrypt(&state->key, counter, provided, temp, kSeedLength_);
    // The old key may go only now, after the encryption that yields its successor.
    ZelAesKeyDestruct(&state->key);
    ok = ok && ZelAesSetEncryptKey(&state->key, temp, 16) != NULL;
    memcpy(state->v, temp + 16, 16);
    ZelCryptoWipe(temp, sizeof(temp));
    ZelCryptoWipe(counter, sizeof(counter));
    return ok;
}

// Seeds the state from entropy, then nonce, then personalization, in that order; the known answers
// depend on it. It marks the state instantiated only at the end, and leaves cleaning up after a
// failure to the caller.
ZelBool InstantiateCore_(ZelCtrDrbg* state, const uint8_t* personalization, uint32_t length,
                         const uint8_t* nonce, uint32_t nonceLength)
{
    if (length > ZEL_CTR_DRBG_MAX_PERSONALIZATION || (personalization == NULL && length > 0))
        return ZEL_FALSE;
    uint8_t seed[kMaxSeedMaterial_];
    uint32_t entropyLength = GetEntropy_(state, seed, ZEL_CTR_DRBG_ENTROPY_SIZE);
    if (entropyLength == 0)
        return ZEL_FALSE;
    uint32_t used = entropyLength;
    ZelBool ok = ZEL_TRUE;
    // Without a caller's nonce the process-wide counter supplies one, and test states may not draw
    // from it. A caller's nonce is accepted in test mode only, so normal states cannot be given a
    // repeated one.
    if (nonce == NULL)
    {
        ok = !state->testMode && TakeNonce_(seed + used);
        used += ZEL_CTR_DRBG_NONCE_SIZE;
    }
    else if (state->testMode && nonceLength <= ZEL_CTR_DRBG_NONCE_SIZE)
    {
        memcpy(seed + used, nonce, nonceLength);
        used += nonceLength;
    }
    else
    {
        ok = ZEL_FALSE;
    }
    if (ok && used + length > kMaxSeedMaterial_)
        ok = ZEL_FALSE;
    uint8_t derived[kSeedLength_];
    if (ok)
    {
        if (length > 0)
            memcpy(seed + used, personalization, length);
        used += length;
        ok = Derive_(seed, used, derived, kSeedLength_);
    }
    ZelCryptoWipe(seed, sizeof(seed));
    if (ok)
    {
        alignas(16) const uint8_t zeroKey[16] = {0};
        // The construction starts from a zero key and zero V, and the first Update_ replaces both
        // with values that depend on the seed.
        memset(state->v, 0, sizeof(state->v));
        ok = ZelAesSetEncryptKey(&state->key, zeroKey, 16) != NULL && Update_(state, derived);
    }
    ZelCryptoWipe(derived, sizeof(derived));
    if (!ok)
        return ZEL_FALSE;
    state->reseedCounter = 1;
    // Leftover test entropy is dropped so that a later reseed has to be given its own.
    state->testEntropy = NULL;
    state->testEntropyLength = 0;
    state->instantiated = ZEL_TRUE;
    return ZEL_TRUE;
}

// Makes one request's output: mixes in additional input if present, encrypts V + 1, V + 2 and so
// on, then updates key and V. A length of 0 writes nothing but still updates the state and counts
// as a request.
StepResult_ GenerateStep_(ZelCtrDrbg* state, uint8_t* output, uint32_t length, const uint8_t* additionalInput,
                          uint32_t additionalLength, ZelBool firstBlock)
{
    // The counter is 1 after seeding and grows by one per successful request, so the values 1 to
    // 100000 are served and 100001 asks for a reseed.
    if (state->reseedCounter > ZEL_CTR_DRBG_RESEED_INTERVAL)
        return StepResult_::ReseedRequired;
    // The first-block mode exists for the discarded block at instantiation: exactly one block,
    // directly after seeding.
    if (firstBlock && (length != 16 || state->reseedCounter != 1))
        return StepResult_::Failed;
    uint8_t additional[kSeedLength_] = {0};
    if (additionalLength > 0 && !Derive_(additionalInput, additionalLength, additional, kSeedLength_))
        return StepResult_::Failed;
    if (additionalLength > 0 && !Update_(state, additional))
    {
        ZelCryptoWipe(additional, sizeof(additional));
        return StepResult_::Failed;
    }
    alignas(16) uint8_t block[16];
    StepResult_ result = StepResult_::Ok;
    for (uint32_t produced = 0; produced < length; produced += 16)
    {
        IncrementV_(state->v);
        // A hook that reports failure takes the same path as a failing cipher, so tests can reach
        // the cleanup.
        if (ZEL_TEST_HOOK_FAILS("ZelCtrDrbgGenerate_Block") ||
            !ZelAesEncryptBlock(&state->key, state->v, block))
        {
            result = StepResult_::Failed;
            break;
        }
        // Two equal blocks in a row are treated as a stuck generator. previousBlock outlives the
        // call, so the first block of a request is compared with the last block of the one before.
        // The first-block mode skips this, having nothing to compare with yet.
        if (!firstBlock && memcmp(block, state->previousBlock, 16) == 0)
        {
            result = StepResult_::Failed;
            break;
        }
        memcpy(state->previousBlock, block, 16);
        uint32_t n = length - produced < 16 ? length - produced : 16;
        memcpy(output + produced, block, n);
    }
    ZelCryptoWipe(block, sizeof(block));
    // Runs even without additional input, with 32 zero bytes, so the key that made this output
    // does not stay in the state.
    if (result == StepResult_::Ok && !Update_(state, additional))
        result = StepResult_::Failed;
    ZelCryptoWipe(additional, sizeof(additional));
    if (result != StepResult_::Ok)
    {
        // Blocks copied out before the failure are erased, so the caller never keeps part of a
        // failed request.
        if (length > 0)
            ZelCryptoWipe(output, length);
        return result;
    }
    state->reseedCounter++;
    return StepResult_::Ok;
}

// The flags choose which inputs the self-test passes in; expected is compared with the second of
// two 32-byte outputs.
struct SelfTestGroup_
{
    ZelBool predictionResistance;
    ZelBool personalization;
    ZelBool additionalInput;
    uint8_t expected[32];
};

// The eight rows cover each combination of the three flags once.
const SelfTestGroup_ kSelfTestGroups_[] = {
    {ZEL_FALSE, ZEL_FALSE, ZEL_FALSE,
     {0x69, 0xcd, 0xef, 0x91, 0x2c, 0x69, 0x2d, 0x61, 0xb1, 0xda, 0x4c, 0x05, 0x14, 0x6b, 0x52, 0xeb,
      0x7b, 0x88, 0x49, 0xbd, 0x87, 0x93, 0x78, 0x35, 0x32, 0x82, 0x54, 0xec, 0x25, 0xa9, 0x18, 0x0e}},
    {ZEL_FALSE, ZEL_FALSE, ZEL_TRUE,
     {0x26, 0xb3, 0xf8, 0x23, 0xb4, 0xdb, 0xaf, 0xc2, 0x3b, 0x14, 0x13, 0x75, 0xe1, 0x0b, 0x3a, 0xeb,
      0x7a, 0x0b, 0x5d, 0xef, 0x1c, 0x7d, 0x76, 0x0b, 0x6f, 0x82, 0x7d, 0x01, 0xec, 0xd1, 0x7a, 0xc7}},
    {ZEL_FALSE, ZEL_TRUE, ZEL_FALSE,
     {0x98, 0x88, 0xf1, 0xd3, 0x8b, 0xb1, 0xcc, 0xe3, 0x1b, 0x36, 0x3a, 0xa1, 0xbd, 0x9b, 0x39, 0x61,
      0x68, 0x76, 0xc3, 0x0d, 0xee, 0x1f, 0xf0, 0xb7, 0xbd, 0x8c, 0x4c, 0x44, 0x17, 0x15, 0xc8, 0x33}},
    {ZEL_FALSE, ZEL_TRUE, ZEL_TRUE,
     {0xfd, 0xdf, 0x99, 0xa0, 0x84, 0x90, 0xff, 0x79, 0x55, 0xd7, 0x9c, 0x2f, 0x8c, 0x37, 0x24, 0x18,
      0x38, 0x81, 0x35, 0x79, 0x4c, 0x18, 0xb3, 0xd6, 0x31, 0xe3, 0x7b, 0x85, 0x0f, 0xf5, 0xeb, 0x0f}},
    {ZEL_TRUE, ZEL_FALSE, ZEL_FALSE,
     {0x9b, 0xd2, 0x63, 0x51, 0x37, 0xa5, 0x2a, 0xf7, 0xd0, 0xfc, 0xbe, 0xfe, 0xfb, 0x97, 0xea, 0x93,
      0xa0, 0xf4, 0xc4, 0x38, 0xbd, 0x98, 0x95, 0x6c, 0x0d, 0xac, 0xb0, 0x4f, 0x15, 0xee, 0x25, 0xb3}},
    {ZEL_TRUE, ZEL_FALSE, ZEL_TRUE,
     {0x99, 0xc6, 0x28, 0xcd, 0xd8, 0x7b, 0xd8, 0xc2, 0xf1, 0xfe, 0x44, 0x3a, 0xa7, 0xf7, 0x61, 0xda,
      0x16, 0x88, 0x64, 0x36, 0x32, 0x63, 0x23, 0x35, 0x4d, 0xa6, 0x31, 0x1f, 0xff, 0x5b, 0xc6, 0x78}},
    {ZEL_TRUE, ZEL_TRUE, ZEL_FALSE,
     {0x78, 0xf4, 0xc8, 0x40, 0x13, 0x4f, 0x40, 0xdc, 0x00, 0x1b, 0xfa, 0xd3, 0xa9, 0x0b, 0x5e, 0xf4,
      0xde, 0xbd, 0xbf, 0xac, 0x3c, 0xfd, 0xf0, 0xcd, 0x69, 0xa8, 0x9d, 0xc4, 0xfd, 0x34, 0x71, 0x3f}},
    {ZEL_TRUE, ZEL_TRUE, ZEL_TRUE,
     {0x2d, 0x59, 0xb8, 0x9d, 0xc7, 0x1c, 0x48, 0xd6, 0xc3, 0x27, 0xa7, 0xe2, 0xc4, 0x32, 0x8e, 0xce,
      0xaf, 0x85, 0xfb, 0x5f, 0x8e, 0xe0, 0x02, 0x26, 0x1b, 0x0f, 0xc4, 0x12, 0x90, 0xec, 0xe2, 0x9f}},
};

/* The example inputs are runs of consecutive byte values. */
void FillRun_(uint8_t* buffer, uint8_t first, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        buffer[i] = static_cast<uint8_t>(first + i);
}

ZelBool IsZero_(const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint8_t any = 0;
    for (size_t i = 0; i < bytes; ++i)
        any |= p[i];
    return any == 0;
}

} // namespace

// After seeding, one block is generated and thrown away. It only fills previousBlock, so the
// repeat check has a real value to compare with at the first request.
ZelCtrDrbg* ZelCtrDrbgInstantiate(ZelCtrDrbg* state, const uint8_t* personalization, uint32_t length)
{
    memset(state, 0, sizeof(*state));
    alignas(16) uint8_t discard[16];
    ZelBool ok = InstantiateCore_(state, personalization, length, NULL, 0) &&
                 GenerateStep_(state, discard, 16, NULL, 0, ZEL_TRUE) == StepResult_::Ok;
    ZelCryptoWipe(discard, sizeof(discard));
    if (!ok)
    {
        ZelCtrDrbgUninstantiate(state);
        return NULL;
    }
    return state;
}

// Unlike the normal path it discards no block, since an extra request would shift the output away
// from the known answers. The entropy pointer is read during this call and then cleared.
ZelCtrDrbg* ZelCtrDrbgInstantiateTest(ZelCtrDrbg* state, const uint8_t* personalization, uint32_t length,
                                      const uint8_t* nonce, uint32_t nonceLength, const uint8_t* entropy,
                                      uint32_t entropyLength)
{
    memset(state, 0, sizeof(*state));
    state->testMode = ZEL_TRUE;
    state->testEntropy = entropy;
    state->testEntropyLength = entropyLength;
    if (entropyLength > ZEL_CTR_DRBG_ENTROPY_SIZE ||
        !InstantiateCore_(state, personalization, length, nonce, nonceLength))
    {
        ZelCtrDrbgUninstantiate(state);
        return NULL;
    }
    return state;
}

// Bad arguments return false and leave the state usable. Once entropy has been requested, a
// failure wipes the state instead. Success folds the new seed into the existing key and V and
// restarts the request count at 1.
ZelBool ZelCtrDrbgReseed(ZelCtrDrbg* state, const uint8_t* additionalInput, uint32_t additionalLength)
{
    if (!state->instantiated || additionalLength > ZEL_CTR_DRBG_MAX_ADDITIONAL_INPUT ||
        (additionalInput == NULL && additionalLength > 0))
        return ZEL_FALSE;
    uint8_t seed[kMaxSeedMaterial_];
    uint8_t derived[kSeedLength_];
    uint32_t used = GetEntropy_(state, seed, ZEL_CTR_DRBG_ENTROPY_SIZE);
    ZelBool ok = used > 0 && used + additionalLength <= kMaxSeedMaterial_;
    if (ok)
    {
        if (additionalLength > 0)
            memcpy(seed + used, additionalInput, additionalLength);
        used += additionalLength;
        ok = Derive_(seed, used, derived, kSeedLength_) && Update_(state, derived);
    }
    ZelCryptoWipe(seed, sizeof(seed));
    ZelCryptoWipe(derived, sizeof(derived));
    if (!ok)
    {
        ZelCtrDrbgUninstantiate(state);
        return ZEL_FALSE;
    }
    state->reseedCounter = 1;
    return ZEL_TRUE;
}

// Arguments out of range are refused with state and output untouched; later failures uninstantiate
// the state.
ZelBool ZelCtrDrbgGenerateWithInput(ZelCtrDrbg* state, uint8_t* output, uint32_t length,
                                    ZelBool predictionResistance, const uint8_t* additionalInput,
                                    uint32_t additionalLength)
{
    if (!state->instantiated || length > ZEL_CTR_DRBG_MAX_REQUEST ||
        additionalLength > ZEL_CTR_DRBG_MAX_ADDITIONAL_INPUT || (additionalInput == NULL && additionalLength > 0))
        return ZEL_FALSE;
    if (predictionResistance)
    {
        if (!ZelCtrDrbgReseed(state, additionalInput, additionalLength))
            return ZEL_FALSE;
        // The reseed has already absorbed the additional input, so it must not be mixed in a
        // second time.
        additionalInput = NULL;
        additionalLength = 0;
    }
    StepResult_ result = GenerateStep_(state, output, length, additionalInput, additionalLength, ZEL_FALSE);
    if (result == StepResult_::ReseedRequired)
    {
        if (!ZelCtrDrbgReseed(state, additionalInput, additionalLength))
            return ZEL_FALSE;
        // Passes no additional input, for the same reason. The counter is 1 again, so this step
        // cannot ask for another reseed.
        result = GenerateStep_(state, output, length, NULL, 0, ZEL_FALSE);
    }
    if (result != StepResult_::Ok)
    {
        ZelCtrDrbgUninstantiate(state);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelCtrDrbgGenerate(ZelCtrDrbg* state, uint8_t* output, uint32_t length)
{
    return ZelCtrDrbgGenerateWithInput(state, output, length, ZEL_FALSE, NULL, 0);
}

ZelBool ZelCtrDrbgSetTestEntropy(ZelCtrDrbg* state, const uint8_t* entropy, uint32_t length)
{
    if (!state->testMode || length > ZEL_CTR_DRBG_ENTROPY_SIZE)
        return ZEL_FALSE;
    state->testEntropy = entropy;
    state->testEntropyLength = length;
    return ZEL_TRUE;
}

ZelBool ZelCtrDrbgIsUninstantiated(const ZelCtrDrbg* state)
{
    return state->instantiated ? ZEL_FALSE : ZEL_TRUE;
}

// The key is destructed while its contents are intact, then the whole structure is zeroed, which
// also clears the instantiated flag. Failed instantiations come here too, with a state that may be
// only partly filled.
void ZelCtrDrbgUninstantiate(ZelCtrDrbg* state)
{
    ZelAesKeyDestruct(&state->key);
    ZelCryptoWipe(state, sizeof(*state));
}

// Runs instantiate, generate, generate for each group and stops at the first mismatch.
ZelBool ZelCtrDrbgSelfTest(void)
{
    uint8_t entropy[32], nonce[8], personalization[32], additional1[32], additional2[32];
    uint8_t predictionEntropy1[32], predictionEntropy2[32];
    FillRun_(entropy, 0x00, 32);
    FillRun_(nonce, 0x20, 8);
    FillRun_(personalization, 0x40, 32);
    FillRun_(additional1, 0x60, 32);
    FillRun_(predictionEntropy1, 0x80, 32);
    FillRun_(additional2, 0xA0, 32);
    FillRun_(predictionEntropy2, 0xC0, 32);
    for (const SelfTestGroup_& group : kSelfTestGroups_)
    {
        ZelCtrDrbg state;
        uint8_t output[32];
        const uint32_t personalizationLength = group.personalization ? 32 : 0;
        const uint32_t additionalLength = group.additionalInput ? 32 : 0;
        ZelBool ok = ZelCtrDrbgInstantiateTest(&state, group.personalization ? personalization : NULL,
                                               personalizationLength, nonce, 8, entropy, 32) != NULL;
        // The entropy set here is consumed only when prediction resistance forces a reseed. In the
        // other groups it stays unused and the next call replaces it.
        ok = ok && ZelCtrDrbgSetTestEntropy(&state, predictionEntropy1, 32) &&
             ZelCtrDrbgGenerateWithInput(&state, output, 32, group.predictionResistance,
                                         group.additionalInput ? additional1 : NULL, additionalLength);
        ok = ok && ZelCtrDrbgSetTestEntropy(&state, predictionEntropy2, 32) &&
             ZelCtrDrbgGenerateWithInput(&state, output, 32, group.predictionResistance,
                                         group.additionalInput ? additional2 : NULL, additionalLength) &&
             memcmp(output, group.expected, 32) == 0;
        ZelCtrDrbgUninstantiate(&state);
        // Besides the answer, each round checks that uninstantiating left every byte of the state
        // zero.
        if (!ok || !IsZero_(&state, sizeof(state)))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelCtrDrbgInitialize(void)
{
    return ZelCtrDrbgSelfTest();
}

void ZelCtrDrbgUninitialize(void)
{
}
