/*
 * Tests SHA-1 and MD5 with known digests, with input cut into pieces and with contexts that must
 * refuse more work. SHA-1 contexts are also copied in mid-message, and its block functions are run
 * directly against the portable one. SHA-1 needs the crypto module to be initialized while MD5
 * does not, so the test that stops the module starts it again before it ends.
 */
#include "transport/ZelCrypto.h"
#include "transport/ZelMd5.h"
#include "transport/ZelSha1.h"

#include "CryptoTestUtil.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

struct DigestCase
{
    std::string message;
    // Number of times the message is fed in; the expected digest is that of the whole repeated
    // text. Ten bytes with a repeat of 100000 stand for a message of 1,000,000 bytes.
    uint32_t repeat;
    const char* sha1;
};

std::string Sha1Of(const std::string& message, uint32_t repeat = 1)
{
    ZelSha1 context;
    ZelSha1Construct(&context);
    // All repeats go into one context, so pieces that do not divide 64, such as the 10-byte one,
    // leave a partial block to carry into the next update.
    for (uint32_t i = 0; i < repeat; ++i)
        EXPECT_TRUE(ZelSha1Update(&context, message.data(), static_cast<uint32_t>(message.size())));
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    EXPECT_TRUE(ZelSha1Final(&context, digest));
    return ToHex(digest, sizeof(digest));
}

TEST(ZelSha1, KnownAnswersIncludingPaddingBoundaries)
{
    // Padding adds a 0x80 byte and an 8-byte length. At 55 bytes that makes exactly 64; at 56 (the
    // "abcdbcde..." case) and 63 the length moves to a second block; at 64 the whole padding does.
    const DigestCase cases[] = {
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         1, "a49b2446a02c645bf419f995b67091253a04a259"},
        {"aaaaaaaaaa", 100000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(55, 'a'), 1, "c1c8bbdc22796e28c0e15163d20899b65621d65a"}, /* 0x80 and length fit one block */
        {std::string(63, 'a'), 1, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), 1, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const DigestCase& c : cases)
        EXPECT_EQ(Sha1Of(c.message, c.repeat), c.sha1) << c.message.size() << " bytes x " << c.repeat;

    // The table runs only through the context calls, so the one-shot function gets a check of its
    // own.
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ASSERT_TRUE(ZelSha1Digest("abc", 3, digest));
    EXPECT_EQ(ToHex(digest, sizeof(digest)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(ZelSha1, SplitUpdatesMatchOneShotAndForkedContextsContinueIndependently)
{
    std::mt19937 engine(1);
    std::vector<uint8_t> message = RandomBytes(engine, 1000);
    uint8_t expected[ZEL_SHA1_DIGEST_SIZE];
    ASSERT_TRUE(ZelSha1Digest(message.data(), 1000, expected));
    // Pieces of 1 and 7 have to be gathered into blocks, 63 and 65 shift the block boundary with
    // each call, 64 stays aligned, and 200 brings three whole blocks and a remainder.
    for (uint32_t piece : {1u, 7u, 63u, 64u, 65u, 200u})
    {
        ZelSha1 context;
        ZelSha1Construct(&context);
        // The minimum trims the last piece: with pieces of 7, offset 994 leaves 6 bytes.
        for (uint32_t offset = 0; offset < 1000; offset += piece)
            ASSERT_TRUE(ZelSha1Update(&context, message.data() + offset, std::min(piece, 1000 - offset)));
        // An empty update must succeed and leave the digest as it was.
        ASSERT_TRUE(ZelSha1Update(&context, message.data(), 0));
        uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
        ASSERT_TRUE(ZelSha1Final(&context, digest));
        EXPECT_EQ(0, memcmp(digest, expected, sizeof(digest))) << "pieces of " << piece;
    }

    ZelSha1 first, fork;
    ZelSha1Construct(&first);
    ASSERT_TRUE(ZelSha1Update(&first, "ab", 2));
    // The copy is taken with two bytes of an unfinished block pending. Both contexts then go on
    // from "ab", so any state shared between them would spoil the digests of "abc" or "abd".
    ZelSha1ConstructCopy(&fork, &first);
    ASSERT_TRUE(ZelSha1Update(&first, "c", 1));
    ASSERT_TRUE(ZelSha1Update(&fork, "d", 1));
    uint8_t a[ZEL_SHA1_DIGEST_SIZE], b[ZEL_SHA1_DIGEST_SIZE], d[ZEL_SHA1_DIGEST_SIZE];
    ASSERT_TRUE(ZelSha1Final(&first, a));
    ASSERT_TRUE(ZelSha1Final(&fork, b));
    ASSERT_TRUE(ZelSha1Digest("abd", 3, d));
    EXPECT_EQ(ToHex(a, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(0, memcmp(b, d, 20));
}

TEST(ZelSha1, FinishedAndWipedContextsRefuseWork)
{
    ZelSha1 context;
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Construct(&context);
    ASSERT_TRUE(ZelSha1Final(&context, digest));
    // Final ends the context: further updates and a second final fail until it is constructed
    // again.
    EXPECT_FALSE(ZelSha1Update(&context, "x", 1));
    EXPECT_FALSE(ZelSha1Final(&context, digest));

    ZelSha1Construct(&context);
    ASSERT_TRUE(ZelSha1Update(&context, "secret", 6));
    ZelSha1Destruct(&context);
    // The context is inspected after its destruct on purpose, to see that no trace of the input
    // stays in it.
    EXPECT_TRUE(ZelSha1IsWiped(&context));
    EXPECT_FALSE(ZelSha1Update(&context, "x", 1));
    EXPECT_FALSE(ZelSha1Final(&context, digest));
}

TEST(ZelSha1, MessageLongerThanTheBitCounterIsRefused)
{
    ZelSha1 context;
    ZelSha1Construct(&context);
    context.bitCountHigh = 0xFFFFFFFFu;
    // The length is a 64-bit count of bits in two halves, here 2^64 - 16. Two bytes add 16 and
    // would wrap it to 0, so they are refused; one byte adds 8 and still fits.
    context.bitCountLow = 0xFFFFFFFFu - 15; /* room for 15 more bits */
    ZelSha1 before = context;
    EXPECT_FALSE(ZelSha1Update(&context, "ab", 2));
    // A refused update must change nothing, which is why the shorter one can still succeed on the
    // same context.
    EXPECT_EQ(0, memcmp(&before, &context, sizeof(context)));
    EXPECT_TRUE(ZelSha1Update(&context, "a", 1));
}

TEST(ZelSha1, EveryBlockFunctionMatchesThePortableOne)
{
    size_t count = 0;
    const ZelSha1BlockVariant* variants = ZelSha1GetBlockVariants(&count);
    // With the portable function alone the loop below, which starts at 1, would compare nothing
    // and still pass.
    ASSERT_GE(count, 2u);
    ASSERT_STREQ(variants[0].name, "portable");
    std::mt19937 engine(2);
    for (size_t v = 1; v < count; ++v)
    {
        if (!variants[v].isSupported())
        {
            printf("skipping %s: not supported here\n", variants[v].name);
            continue;
        }
        for (int round = 0; round < 200; ++round)
        {
            // Block functions take whole blocks only, so the data is 1 to 8 of them, 64 to 512
            // bytes.
            std::vector<uint8_t> data = RandomBytes(engine, 64 * (1 + engine() % 8));
            ZelSha1 reference, candidate;
            ZelSha1Construct(&reference);
            // Random chaining values replace the standard starting state, so the functions are
            // compared as if in mid-message. The candidate is copied afterwards so that both start
            // equal.
            for (uint32_t& word : reference.state)
                word = engine();
            candidate = reference;
            variants[0].block(&reference, data.data(), data.size());
            variants[v].block(&candidate, data.data(), data.size());
            ASSERT_EQ(0, memcmp(reference.state, candidate.state, sizeof(reference.state)))
                << variants[v].name << " round " << round;
        }
    }
}

TEST(ZelSha1, StoppedModuleRefusesToHashButMd5DoesNotDependOnIt)
{
    ASSERT_TRUE(ZelCryptoInitialize());
    // One uninitialize may not be enough to stop the module, so the loop goes by its reported
    // state.
    while (ZelCryptoIsInitialized())
        ZelCryptoUninitialize();
    ZelSha1 context;
    ZelSha1Construct(&context);
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    EXPECT_FALSE(ZelSha1Update(&context, "abc", 3));
    EXPECT_FALSE(ZelSha1Final(&context, digest));
    EXPECT_FALSE(ZelSha1IsAccelerated());
    uint8_t md5[ZEL_MD5_DIGEST_SIZE];
    EXPECT_TRUE(ZelMd5Digest("abc", 3, md5));
    // Hashing must work again after a restart, and later tests in the process rely on the module
    // being up.
    ASSERT_TRUE(ZelCryptoInitialize());
    EXPECT_TRUE(ZelSha1Digest("abc", 3, digest));
}

TEST(ZelMd5, Rfc1321SuiteAndPaddingBoundaries)
{
    // MD5 pads to the same sizes: 55 bytes fill one block exactly, and 56 need a second.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    };
    for (const auto& [message, expected] : cases)
    {
        uint8_t digest[ZEL_MD5_DIGEST_SIZE];
        ASSERT_TRUE(ZelMd5Digest(message.data(), static_cast<uint32_t>(message.size()), digest));
        EXPECT_EQ(ToHex(digest, sizeof(digest)), expected) << message;

        /* Byte-at-a-time feeding runs the buffering path. */
        ZelMd5 context;
        ZelMd5Construct(&context);
        // For the empty message this loop does not run, so final is called on a freshly
        // constructed context.
        for (char c : message)
            ASSERT_TRUE(ZelMd5Update(&context, &c, 1));
        ASSERT_TRUE(ZelMd5Final(&context, digest));
        EXPECT_EQ(ToHex(digest, sizeof(digest)), expected) << message;
        EXPECT_FALSE(ZelMd5Update(&context, "a", 1));
        EXPECT_FALSE(ZelMd5Final(&context, digest));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
