/*
 * Checks HMAC-SHA1 against known answers and pins down the life of one context: construct with a
 * key, update in one or more pieces, final once, then reset before the next message. A helper runs
 * that cycle once per key and message for the table-driven checks. The last test keeps a single
 * context across several messages and then looks into its three SHA-1 states after the destruct.
 */
#include "transport/ZelHmacSha1.h"

#include "CryptoTestUtil.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

// Uses EXPECT throughout because ASSERT returns without a value and cannot be used in a function
// that returns one.
std::string Mac(const std::vector<uint8_t>& key, const std::string& data)
{
    ZelHmacSha1 context;
    EXPECT_NE(ZelHmacSha1Construct(&context, key.data(), static_cast<uint32_t>(key.size())), nullptr);
    EXPECT_TRUE(ZelHmacSha1Update(&context, data.data(), static_cast<uint32_t>(data.size())));
    uint8_t mac[20];
    EXPECT_TRUE(ZelHmacSha1Final(&context, mac, 20));
    ZelHmacSha1Destruct(&context);
    return ToHex(mac, 20);
}

TEST(ZelHmacSha1, Rfc2202CasesAndTheSelfTest)
{
    struct Case
    {
        std::vector<uint8_t> key;
        std::string data;
        const char* mac;
    };
    // The 80-byte keys exceed SHA-1's 64-byte block and take the path that hashes the key first.
    // The truncation case is compared here at its full 20 bytes; the cut to 12 is tested further
    // down.
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<uint8_t>(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Mac(c.key, c.data), c.mac) << c.data;
    EXPECT_TRUE(ZelHmacSha1SelfTest());

    std::vector<uint8_t> key(20, 0x0b);
    ZelHmacSha1TestCase test = {key.data(), 20, reinterpret_cast<const uint8_t*>("Hi There"), 8, {0}};
    std::vector<uint8_t> expected = FromHex("b617318655057264e28bc0b6fb378c8ef146be00");
    memcpy(test.expected, expected.data(), 20);
    EXPECT_TRUE(ZelHmacSha1KnownAnswerTest(&test));
    // Flips the lowest bit of the last byte, 0x00 to 0x01, so the comparison has to reach the
    // twentieth byte to notice.
    test.expected[19] ^= 1;
    EXPECT_FALSE(ZelHmacSha1KnownAnswerTest(&test));
}

TEST(ZelHmacSha1, KeyOfOneBlockIsUsedAsItIsAndLongerKeysAreHashed)
{
    // The keys agree in their first 64 bytes. 64 bytes fill one block exactly and go in directly,
    // while 65 are first hashed down to 20, so a wrong boundary check changes one of the two MACs.
    std::vector<uint8_t> key64(64), key65(65);
    for (size_t i = 0; i < key65.size(); ++i)
        key65[i] = static_cast<uint8_t>(i);
    memcpy(key64.data(), key65.data(), 64);
    EXPECT_EQ(Mac(key64, "message"), "437e7c82521bb99a2bebd62addf020eadacac8be");
    EXPECT_EQ(Mac(key65, "message"), "56ec09225c6275397e8ffcc196036a53fb708542");
}

TEST(ZelHmacSha1, FinalLengthsResetAndReuseOfOneContext)
{
    std::vector<uint8_t> key(20, 0x0c);
    ZelHmacSha1 context;
    ASSERT_NE(ZelHmacSha1Construct(&context, key.data(), 20), nullptr);
    ASSERT_TRUE(ZelHmacSha1Update(&context, "Test With ", 10));
    ASSERT_TRUE(ZelHmacSha1Update(&context, "Truncation", 10));

    // One byte more than a full MAC, so the refused 21-byte request would still fit the buffer,
    // and the 0xEE fill shows how far a call wrote.
    uint8_t out[21];
    memset(out, 0xEE, sizeof(out));
    EXPECT_FALSE(ZelHmacSha1Final(&context, out, 21));
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE) << "a refused Final wrote output";

    // The refused call did not use up the context: this one succeeds and gives the first 12 bytes
    // of the MAC.
    ASSERT_TRUE(ZelHmacSha1Final(&context, out, 12));
    EXPECT_EQ(ToHex(out, 12), "4c1a03424b55e07fe7f27be1");
    EXPECT_EQ(out[12], 0xEE);
    EXPECT_FALSE(ZelHmacSha1Final(&context, out, 20)) << "second Final without Reset";

    for (int message = 0; message < 3; ++message)
    {
        // Reset brings back the keyed start state, so the key is not passed again.
        ZelHmacSha1Reset(&context);
        ASSERT_TRUE(ZelHmacSha1Update(&context, "Test With Truncation", 20));
        ASSERT_TRUE(ZelHmacSha1Final(&context, out, 20));
        EXPECT_EQ(ToHex(out, 20), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04");
    }
    ZelHmacSha1Reset(&context);
    EXPECT_TRUE(ZelHmacSha1Final(&context, out, 0));

    ZelHmacSha1Destruct(&context);
    EXPECT_TRUE(ZelSha1IsWiped(&context.working));
    EXPECT_TRUE(ZelSha1IsWiped(&context.inner));
    EXPECT_TRUE(ZelSha1IsWiped(&context.outer));
    /* A reset after the destruct copies a wiped state: the context stays unusable. */
    ZelHmacSha1Reset(&context);
    EXPECT_FALSE(ZelHmacSha1Update(&context, "x", 1));
    EXPECT_FALSE(ZelHmacSha1Final(&context, out, 20));
}

} // namespace QUILO_UNITY_ID
} // namespace
