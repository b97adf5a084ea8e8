/*
 * Checks the life cycle of the counter-mode generator, with a fixture that starts the crypto
 * module for each test and supplies fixed entropy and a fixed nonce. The tests look straight into
 * the state's fields to tell a refused request, which changes nothing, from a failure that wipes
 * the whole structure to zero. A state has to be instantiated before it can generate, and a wiped
 * one gives no more output.
 */
#include "transport/ZelCrypto.h"
#include "transport/ZelCtrDrbg.h"

#include "CryptoTestUtil.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

bool IsZero(const void* data, size_t bytes)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

class ZelCtrDrbgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZelCryptoInitialize());
        // Entropy is 0x00 to 0x1f and the nonce 0x20 to 0x27, so the two inputs share no byte
        // value.
        for (int i = 0; i < 32; ++i)
            entropy_[i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 8; ++i)
            nonce_[i] = static_cast<uint8_t>(0x20 + i);
    }
    void TearDown() override { ZelCryptoUninitialize(); }

    ZelCtrDrbg* InstantiateTest(ZelCtrDrbg* state)
    {
        return ZelCtrDrbgInstantiateTest(state, NULL, 0, nonce_, 8, entropy_, 32);
    }

    uint8_t entropy_[32];
    uint8_t nonce_[8];
};

TEST_F(ZelCtrDrbgTest, KnownAnswerGroupsPass)
{
    EXPECT_TRUE(ZelCtrDrbgSelfTest());
}

TEST_F(ZelCtrDrbgTest, SystemInstantiationPrimesAndGivesDistinctStreams)
{
    ZelCtrDrbg a, b;
    ASSERT_NE(ZelCtrDrbgInstantiate(&a, NULL, 0), nullptr);
    const uint8_t personalization[] = "engine";
    ASSERT_NE(ZelCtrDrbgInstantiate(&b, personalization, sizeof(personalization)), nullptr);
    EXPECT_FALSE(ZelCtrDrbgIsUninstantiated(&a));
    // Instantiation sets the counter to 1 and a generate adds one, so 2 shows that a generate has
    // already run. That same run fills previousBlock, which the continuous test compares against.
    EXPECT_EQ(a.reseedCounter, 2u) << "one priming generate";
    EXPECT_FALSE(IsZero(a.previousBlock, 16));
    EXPECT_FALSE(a.testMode);
    uint8_t x[500], y[500];
    ASSERT_TRUE(ZelCtrDrbgGenerate(&a, x, sizeof(x)));
    ASSERT_TRUE(ZelCtrDrbgGenerate(&b, y, sizeof(y)));
    EXPECT_NE(0, memcmp(x, y, sizeof(x)));
    ZelCtrDrbgUninstantiate(&a);
    ZelCtrDrbgUninstantiate(&b);
    EXPECT_TRUE(IsZero(&a, sizeof(a)));
    EXPECT_TRUE(ZelCtrDrbgIsUninstantiated(&a));
    EXPECT_FALSE(ZelCtrDrbgGenerate(&a, x, 16));

    uint8_t tooLong[101] = {0};
    // The 0x77 fill proves that the failed instantiate zeroes the structure itself.
    memset(&a, 0x77, sizeof(a));
    EXPECT_EQ(ZelCtrDrbgInstantiate(&a, tooLong, sizeof(tooLong)), nullptr);
    EXPECT_TRUE(IsZero(&a, sizeof(a)));
    // Null with a nonzero length is refused; null with length 0, as above, is how to pass no
    // personalization.
    EXPECT_EQ(ZelCtrDrbgInstantiate(&a, NULL, 4), nullptr);
}

TEST_F(ZelCtrDrbgTest, RefusedRequestsLeaveTheStateUntouched)
{
    ZelCtrDrbg state;
    ASSERT_NE(InstantiateTest(&state), nullptr);
    ZelCtrDrbg before;
    memcpy(&before, &state, sizeof(state));
    uint8_t out[501];
    uint8_t additional[101] = {0};
    // One byte past the limit: 500 bytes are served elsewhere in these tests, 501 are not.
    EXPECT_FALSE(ZelCtrDrbgGenerate(&state, out, 501));
    EXPECT_FALSE(ZelCtrDrbgGenerateWithInput(&state, out, 16, ZEL_FALSE, additional, 101));
    EXPECT_FALSE(ZelCtrDrbgReseed(&state, additional, 101));
    EXPECT_EQ(0, memcmp(&before, &state, sizeof(state)));

    ASSERT_TRUE(ZelCtrDrbgGenerate(&state, out, 0));
    EXPECT_EQ(state.reseedCounter, 2u) << "an empty generate still updates";
    EXPECT_NE(0, memcmp(before.v, state.v, 16));
    ZelCtrDrbgUninstantiate(&state);
}

TEST_F(ZelCtrDrbgTest, TestInstantiationNeedsAShortNonce)
{
    ZelCtrDrbg state;
    uint8_t longNonce[9] = {0};
    // Each refused call breaks one condition: no nonce, a nonce of 9 bytes where 8 pass, or no
    // entropy.
    EXPECT_EQ(ZelCtrDrbgInstantiateTest(&state, NULL, 0, NULL, 0, entropy_, 32), nullptr);
    EXPECT_TRUE(IsZero(&state, sizeof(state)));
    EXPECT_EQ(ZelCtrDrbgInstantiateTest(&state, NULL, 0, longNonce, 9, entropy_, 32), nullptr);
    EXPECT_TRUE(IsZero(&state, sizeof(state)));
    EXPECT_EQ(ZelCtrDrbgInstantiateTest(&state, NULL, 0, nonce_, 8, NULL, 0), nullptr);
    EXPECT_TRUE(IsZero(&state, sizeof(state)));

    ZelCtrDrbg normal;
    ASSERT_NE(ZelCtrDrbgInstantiate(&normal, NULL, 0), nullptr);
    EXPECT_FALSE(ZelCtrDrbgSetTestEntropy(&normal, entropy_, 32)) << "only a test-mode state takes entropy";
    ZelCtrDrbgUninstantiate(&normal);
    ASSERT_NE(InstantiateTest(&state), nullptr);
    uint8_t big[126] = {0};
    EXPECT_FALSE(ZelCtrDrbgSetTestEntropy(&state, big, 126));
    EXPECT_TRUE(ZelCtrDrbgSetTestEntropy(&state, big, 125));
    ZelCtrDrbgUninstantiate(&state);
}

TEST_F(ZelCtrDrbgTest, ReseedsByItselfAfterTheIntervalAndWipesWhenEntropyFails)
{
    ZelCtrDrbg state;
    uint8_t out[16];
    ASSERT_NE(InstantiateTest(&state), nullptr);
    // Empty generates still advance the counter, so the interval is used up without output. From 1
    // it ends at the interval plus 1, and the next generate has to reseed first.
    for (uint32_t i = 0; i < ZEL_CTR_DRBG_RESEED_INTERVAL; ++i)
        ASSERT_TRUE(ZelCtrDrbgGenerate(&state, out, 0)) << i;
    EXPECT_EQ(state.reseedCounter, ZEL_CTR_DRBG_RESEED_INTERVAL + 1);

    uint8_t fresh[32];
    memset(fresh, 0x42, sizeof(fresh));
    ASSERT_TRUE(ZelCtrDrbgSetTestEntropy(&state, fresh, 32));
    ASSERT_TRUE(ZelCtrDrbgGenerate(&state, out, 16));
    // The reseed put the counter back to 1 and the generate that triggered it made it 2.
    EXPECT_EQ(state.reseedCounter, 2u);
    ZelCtrDrbgUninstantiate(&state);

    /* An exhausted state with no entropy to reseed with. */
    ZelCtrDrbg again;
    ASSERT_NE(InstantiateTest(&again), nullptr);
    again.reseedCounter = ZEL_CTR_DRBG_RESEED_INTERVAL + 1;
    EXPECT_FALSE(ZelCtrDrbgGenerate(&again, out, 16));
    EXPECT_TRUE(IsZero(&again, sizeof(again)));
    EXPECT_FALSE(ZelCtrDrbgGenerate(&again, out, 16));
}

TEST_F(ZelCtrDrbgTest, ContinuousTestFailureWipesAndZeroesOutput)
{
    ZelCtrDrbg state;
    ASSERT_NE(InstantiateTest(&state), nullptr);
    uint8_t out[16];
    ASSERT_TRUE(ZelCtrDrbgGenerate(&state, out, 16));
    /* Force a repeat: previous block := AES(K, V + 1), the next block the generator makes. */
    alignas(16) uint8_t block[16];
    alignas(16) uint8_t next[16];
    memcpy(next, state.v, 16);
    // Adds one to a 16-byte big-endian number: the loop moves to the next higher byte only when
    // the current one wraps to zero, so a tail of 01 ff becomes 02 00.
    for (int i = 15; i >= 0 && ++next[i] == 0; --i)
    {
    }
    ASSERT_TRUE(ZelAesEncryptBlock(&state.key, next, block));
    memcpy(state.previousBlock, block, 16);
    // The fill makes sure the zeros checked below were written by the failing call.
    memset(out, 0x33, sizeof(out));
    EXPECT_FALSE(ZelCtrDrbgGenerate(&state, out, 16));
    EXPECT_TRUE(IsZero(out, sizeof(out)));
    EXPECT_TRUE(IsZero(&state, sizeof(state)));
}

TEST_F(ZelCtrDrbgTest, CoreLayerNamesReachTheSameGenerator)
{
    ZelRandomBitGenerator generator;
    ASSERT_NE(ZelRandomBitGeneratorConstruct(&generator, NULL, 0), nullptr);
    uint8_t out[500];
    EXPECT_TRUE(ZelRandomBitGeneratorGenerate(&generator, out, 500));
    EXPECT_FALSE(ZelRandomBitGeneratorGenerate(&generator, out, 501));
    ZelRandomBitGeneratorDestruct(&generator);
    EXPECT_TRUE(IsZero(&generator, sizeof(generator)));
}

} // namespace QUILO_UNITY_ID
} // namespace
