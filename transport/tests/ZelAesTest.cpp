#include "transport/ZelAes.h"
#include "transport/ZelCrypto.h"

#include "CryptoTestUtil.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

std::vector<const ZelAesImplementation*> SupportedImplementations()
{
    size_t count = 0;
    const ZelAesImplementation* all = ZelAesGetImplementations(&count);
    std::vector<const ZelAesImplementation*> supported;
    for (size_t i = 0; i < count; ++i)
    {
        if (all[i].isSupported())
            supported.push_back(&all[i]);
        else
            printf("skipping %s: not supported here\n", all[i].name);
    }
    return supported;
}

/* Keystream by single-block encryption of successive counters: the reference for counter mode. */
std::vector<uint8_t> CtrByBlocks(const ZelAesImplementation* aes, const ZelAesKey* key, const uint8_t* counter,
                                 const std::vector<uint8_t>& input)
{
    std::vector<uint8_t> output(input.size());
    alignas(16) uint8_t block[16], stream[16];
    memcpy(block, counter, 16);
    for (size_t offset = 0; offset < input.size(); offset += 16)
    {
        EXPECT_TRUE(aes->encryptBlock(key, block, stream));
        for (size_t i = 0; i < 16 && offset + i < input.size(); ++i)
            output[offset + i] = input[offset + i] ^ stream[i];
        for (int i = 15; i >= 0 && ++block[i] == 0; --i)
        {
        }
    }
    return output;
}

TEST(ZelAes, Fips197AndSp80038aVectorsOnEveryImplementation)
{
    const std::vector<uint8_t> plaintext = FromHex("00112233445566778899aabbccddeeff");
    const std::pair<const char*, const char*> ecb[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const std::vector<uint8_t> counter = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const std::vector<uint8_t> ctrPlain =
        FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::pair<const char*, const char*> ctr[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
         "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
         "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
    };
    for (const ZelAesImplementation* aes : SupportedImplementations())
    {
        SCOPED_TRACE(aes->name);
        for (const auto& [keyHex, cipherHex] : ecb)
        {
            std::vector<uint8_t> key = FromHex(keyHex);
            ZelAesKey encryptKey, decryptKey;
            ASSERT_NE(aes->setEncryptKey(&encryptKey, key.data(), static_cast<uint32_t>(key.size())), nullptr);
            EXPECT_EQ(encryptKey.roundKeyCount, key.size() / 4 + 7);
            alignas(16) uint8_t block[16];
            ASSERT_TRUE(aes->encryptBlock(&encryptKey, plaintext.data(), block));
            EXPECT_EQ(ToHex(block, 16), cipherHex);
            ASSERT_NE(aes->setDecryptKey(&decryptKey, &encryptKey), nullptr);
            ASSERT_TRUE(aes->decryptBlock(&decryptKey, block, block));
            EXPECT_EQ(0, memcmp(block, plaintext.data(), 16));
        }
        for (const auto& [keyHex, cipherHex] : ctr)
        {
            std::vector<uint8_t> key = FromHex(keyHex);
            ZelAesKey encryptKey;
            ASSERT_NE(aes->setEncryptKey(&encryptKey, key.data(), static_cast<uint32_t>(key.size())), nullptr);
            std::vector<uint8_t> buffer = ctrPlain;
            ASSERT_TRUE(aes->ctrEncrypt(&encryptKey, counter.data(), buffer.data(), buffer.data(), 64));
            EXPECT_EQ(ToHex(buffer.data(), 64), cipherHex);
            ASSERT_TRUE(aes->ctrEncrypt(&encryptKey, counter.data(), buffer.data(), buffer.data(), 64));
            EXPECT_EQ(buffer, ctrPlain);
        }
    }
}

TEST(ZelAes, KeyLengthsAndUnusableRecords)
{
    for (const ZelAesImplementation* aes : SupportedImplementations())
    {
        SCOPED_TRACE(aes->name);
        uint8_t key[32] = {0};
        ZelAesKey record;
        EXPECT_EQ(aes->setEncryptKey(&record, key, 20), nullptr);
        EXPECT_EQ(aes->setEncryptKey(&record, key, 0), nullptr);
        ASSERT_NE(aes->setEncryptKey(&record, key, 16), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(record.roundKeys) % 16, 0u);

        alignas(16) uint8_t block[16] = {0};
        alignas(16) uint8_t out[16];
        memset(out, 0x5A, sizeof(out));
        ZelAesKey copy;
        memcpy(&copy, &record, sizeof(copy)); /* still points into the source */
        EXPECT_FALSE(aes->encryptBlock(&copy, block, out));

        ZelAesKeyDestruct(&record);
        EXPECT_EQ(record.roundKeyCount, 0u);
        EXPECT_FALSE(aes->encryptBlock(&record, block, out));
        EXPECT_FALSE(aes->decryptBlock(&record, block, out));
        EXPECT_FALSE(aes->ctrEncrypt(&record, block, block, out, 16));
        EXPECT_EQ(out[0], 0x5A);
    }
}

TEST(ZelAes, CounterModeMatchesBlockByBlockAcrossLengthsAndCarries)
{
    std::mt19937 engine(3);
    const char* counters[] = {
        "000102030405060708090a0b0c0d0e0f",
        "0001020304050607fffffffffffffffe", /* low half wraps inside a pass */
        "00010203040506ffffffffffffffffff", /* carry runs into the high half */
        "fffffffffffffffffffffffffffffffd", /* whole counter wraps modulo 2^128 */
    };
    for (const ZelAesImplementation* aes : SupportedImplementations())
    {
        SCOPED_TRACE(aes->name);
        for (uint32_t keyLength : {16u, 24u, 32u})
        {
            std::vector<uint8_t> keyBytes = RandomBytes(engine, keyLength);
            ZelAesKey key;
            ASSERT_NE(aes->setEncryptKey(&key, keyBytes.data(), keyLength), nullptr);
            for (const char* counterHex : counters)
            {
                std::vector<uint8_t> counter = FromHex(counterHex);
                for (uint32_t length : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 200u})
                {
                    std::vector<uint8_t> input = RandomBytes(engine, length);
                    std::vector<uint8_t> expected = CtrByBlocks(aes, &key, counter.data(), input);
                    std::vector<uint8_t> output(length + 1, 0xCC);
                    ASSERT_TRUE(aes->ctrEncrypt(&key, counter.data(), input.data(), output.data(), length));
                    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + length), expected)
                        << "key " << keyLength << " counter " << counterHex << " length " << length;
                    EXPECT_EQ(output[length], 0xCC) << "wrote past the end";
                    EXPECT_EQ(ToHex(counter.data(), 16), counterHex) << "caller's counter changed";
                }
            }
        }
    }
}

TEST(ZelAes, AcceleratedPathGivesThePortableBytesAndSchedulesInterchange)
{
    std::vector<const ZelAesImplementation*> supported = SupportedImplementations();
    const ZelAesImplementation* portable = supported[0];
    std::mt19937 engine(4);
    for (size_t i = 1; i < supported.size(); ++i)
    {
        const ZelAesImplementation* fast = supported[i];
        SCOPED_TRACE(fast->name);
        for (int round = 0; round < 100; ++round)
        {
            uint32_t keyLength = 16 + 8 * (round % 3);
            std::vector<uint8_t> keyBytes = RandomBytes(engine, keyLength);
            ZelAesKey slowKey, fastKey, slowDecrypt, fastDecrypt;
            ASSERT_NE(portable->setEncryptKey(&slowKey, keyBytes.data(), keyLength), nullptr);
            ASSERT_NE(fast->setEncryptKey(&fastKey, keyBytes.data(), keyLength), nullptr);
            ASSERT_EQ(0, memcmp(slowKey.roundKeys, fastKey.roundKeys, 16 * slowKey.roundKeyCount));
            ASSERT_NE(portable->setDecryptKey(&slowDecrypt, &slowKey), nullptr);
            ASSERT_NE(fast->setDecryptKey(&fastDecrypt, &fastKey), nullptr);
            ASSERT_EQ(0, memcmp(slowDecrypt.roundKeys, fastDecrypt.roundKeys, 16 * slowKey.roundKeyCount));

            alignas(16) uint8_t plain[16], a[16], b[16];
            std::vector<uint8_t> random = RandomBytes(engine, 16);
            memcpy(plain, random.data(), 16);
            ASSERT_TRUE(portable->encryptBlock(&slowKey, plain, a));
            ASSERT_TRUE(fast->encryptBlock(&fastKey, plain, b));
            ASSERT_EQ(0, memcmp(a, b, 16));
            ASSERT_TRUE(fast->decryptBlock(&fastDecrypt, a, b));
            ASSERT_EQ(0, memcmp(b, plain, 16));

            std::vector<uint8_t> counter = RandomBytes(engine, 16);
            if (round % 4 == 0)
                memset(counter.data() + 8, 0xFF, 8);
            uint32_t length = engine() % 1100;
            std::vector<uint8_t> input = RandomBytes(engine, length);
            std::vector<uint8_t> slowOut(length), fastOut(length);
            ASSERT_TRUE(portable->ctrEncrypt(&slowKey, counter.data(), input.data(), slowOut.data(), length));
            ASSERT_TRUE(fast->ctrEncrypt(&fastKey, counter.data(), input.data(), fastOut.data(), length));
            ASSERT_EQ(slowOut, fastOut) << "length " << length;
        }
    }
}

TEST(ZelAes, ModuleTableFollowsStartAndStop)
{
    ASSERT_TRUE(ZelCryptoInitialize());
    uint8_t keyBytes[16] = {0};
    ZelAesKey key;
    ASSERT_NE(ZelAesSetEncryptKey(&key, keyBytes, 16), nullptr);
    EXPECT_EQ(ZelAesIsAccelerated(), SupportedImplementations().size() > 1);
    while (ZelCryptoIsInitialized())
        ZelCryptoUninitialize();
    alignas(16) uint8_t block[16] = {0};
    EXPECT_FALSE(ZelAesEncryptBlock(&key, block, block));
    EXPECT_FALSE(ZelAesCtrEncrypt(&key, block, block, block, 16));
    EXPECT_EQ(ZelAesSetEncryptKey(&key, keyBytes, 16), nullptr);
    EXPECT_FALSE(ZelAesIsAccelerated());
    ASSERT_TRUE(ZelCryptoInitialize());
    EXPECT_TRUE(ZelAesSelfTest());
    ZelAesKeyDestruct(&key);
}

} // namespace QUILO_UNITY_ID
} // namespace
