/*
 * Checks ZelPbkdf2HmacSha1 against fixed vectors, against OpenSSL on generated inputs and for its
 * refusal of zero iterations, with both comparisons made on the hex text that Derive returns.
 */
#include "transport/ZelPbkdf2HmacSha1.h"

#include "CryptoTestUtil.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Derive(const std::string& password, const std::string& salt, uint32_t iterations, uint32_t length)
{
    std::vector<uint8_t> out(length);
    // A failed derivation is recorded but does not stop the helper, which still returns the hex of
    // whatever the buffer holds.
    EXPECT_TRUE(ZelPbkdf2HmacSha1(password.data(), (uint32_t)password.size(), salt.data(), (uint32_t)salt.size(),
                                  iterations, out.data(), length));
    return ToHex(out.data(), out.size());
}

/* RFC 6070, without its case of 2^24 iterations. */
TEST(ZelPbkdf2HmacSha1, Rfc6070Vectors)
{
    struct Case
    {
        std::string password, salt;
        uint32_t iterations, length;
        const char* expected;
    };
    // SHA-1 gives 20 bytes a block, so the 25-byte case needs a second block and keeps 5 bytes of
    // it. The last case passes explicit lengths of 9 and 5 because a plain literal would end at
    // its NUL, after 4 and 2 bytes.
    const Case cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Derive(c.password, c.salt, c.iterations, c.length)) << c.password << " " << c.iterations;
}

/* Lengths that cut a block, span several, keys longer than a block, empty password and salt. */
TEST(ZelPbkdf2HmacSha1, AgreesWithOpenSsl)
{
    // The fixed seed repeats the same inputs each run, so a reported round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round)
    {
        std::string password(random() % 100, 0), salt(random() % 70, 0);
        for (char& c : password)
            c = (char)random();
        for (char& c : salt)
            c = (char)random();
        // The added 1 keeps both values off zero. A length of 70 takes three full blocks and 10
        // bytes of a fourth.
        uint32_t iterations = 1 + random() % 50, length = 1 + random() % 70;
        std::vector<uint8_t> expected(length);
        ASSERT_EQ(1, PKCS5_PBKDF2_HMAC(password.data(), (int)password.size(), (const unsigned char*)salt.data(),
                                       (int)salt.size(), (int)iterations, EVP_sha1(), (int)length, expected.data()));
        EXPECT_EQ(ToHex(expected.data(), length), Derive(password, salt, iterations, length)) << round;
    }
}

TEST(ZelPbkdf2HmacSha1, ZeroIterationsFail)
{
    uint8_t out[20];
    EXPECT_FALSE(ZelPbkdf2HmacSha1("p", 1, "s", 1, 0, out, sizeof out));
}

} // namespace QUILO_UNITY_ID
} // namespace
