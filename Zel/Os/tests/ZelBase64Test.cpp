#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/ZelHex.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

std::string Encode(const std::string& bytes, ZelBool urlSafe = ZEL_FALSE)
{
    std::string out(ZelBase64EncodedLength(bytes.size()) + 1, '#');
    size_t n = ZelBase64Encode(bytes.data(), bytes.size(), out.data(), urlSafe);
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(n, ZelBase64EncodedLength(bytes.size()));
    out.resize(n);
    return out;
}

/* Decodes into a heap block of exactly the documented bound, so that any write beyond it is caught by
   the address sanitizer. */
bool Decode(const char* text, std::string* bytes)
{
    size_t bound = ZelBase64DecodedMaxLength(strlen(text));
    std::unique_ptr<uint8_t[]> out(new uint8_t[bound == 0 ? 1 : bound]);
    uint32_t count = 0xDEADu;
    if (!ZelBase64Decode(text, out.get(), &count))
    {
        EXPECT_EQ(count, 0xDEADu) << "count stored on failure";
        return false;
    }
    EXPECT_LE(count, bound);
    bytes->assign(reinterpret_cast<char*>(out.get()), count);
    return true;
}

TEST(ZelBase64Test, EncodesWithPaddingAndBothAlphabets)
{
    EXPECT_EQ(Encode("abc"), "YWJj");
    EXPECT_EQ(Encode("ab"), "YWI=");
    EXPECT_EQ(Encode("a"), "YQ==");
    EXPECT_EQ(Encode(""), "");
    EXPECT_EQ(Encode("\xFB\xFF"), "+/8=");
    EXPECT_EQ(Encode("\xFB\xFF", ZEL_TRUE), "-_8=");
    EXPECT_EQ(Encode(std::string("\0\0\0\0", 4)), "AAAAAA==");
}

TEST(ZelBase64Test, DecodesValidText)
{
    std::string bytes;
    ASSERT_TRUE(Decode("YWI=", &bytes));
    EXPECT_EQ(bytes, "ab");
    ASSERT_TRUE(Decode("YQ==", &bytes));
    EXPECT_EQ(bytes, "a");
    ASSERT_TRUE(Decode("YWJjZA==", &bytes));
    EXPECT_EQ(bytes, "abcd");
    ASSERT_TRUE(Decode("", &bytes));
    EXPECT_EQ(bytes, "");

    uint8_t out[3];
    EXPECT_TRUE(ZelBase64Decode("YWJj", out, NULL)); /* the count is optional */
    EXPECT_EQ(memcmp(out, "abc", 3), 0);
}

TEST(ZelBase64Test, RejectsMalformedTextWithinTheOutputBound)
{
    /* Text lengths that are not a multiple of four end inside a group: these must neither read past the
       NUL nor write a byte the bound did not allow for. */
    const char* malformed[] = {
        "YQ=",  "Y===", "=AAA", "YQ==YWJj", "YWI=YWJj", "YQ=a", "-_8=", "Y",     "YW",    "YWJ",
        "YWJjY", "YWJjYQ", "YWJjYWI", "YW J", "YWJ\x80", "A=AA", "YWJj====", "YQ==\n", "YWJj=",
    };
    for (const char* text : malformed)
    {
        std::string bytes;
        EXPECT_FALSE(Decode(text, &bytes)) << text;
    }
}

TEST(ZelBase64Test, RoundTripsRandomBytes)
{
    std::mt19937 rng(1234);
    for (size_t n = 0; n < 200; ++n)
    {
        std::string bytes(n, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        std::string back;
        ASSERT_TRUE(Decode(Encode(bytes).c_str(), &back)) << n;
        EXPECT_EQ(back, bytes) << n;
    }
}

TEST(ZelHexTest, EncodesHighNibbleFirstInEitherCase)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
    char out[7];
    ZelHexEncode(bytes, 3, out, ZEL_FALSE);
    EXPECT_STREQ(out, "00ABFF");
    ZelHexEncode(bytes, 3, out, ZEL_TRUE);
    EXPECT_STREQ(out, "00abff");
    out[0] = 'x';
    ZelHexEncode(bytes, 0, out, ZEL_FALSE);
    EXPECT_STREQ(out, "");
}

TEST(ZelBase64Test, AppendsBehindExistingText)
{
    ZelString s;
    ZelStringConstructCStr(&s, "Basic ", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelBase64EncodeAppend("ab", 2, &s, ZEL_FALSE));
    EXPECT_STREQ(ZelStringCStr(&s), "Basic YWI=");
    ASSERT_TRUE(ZelHexEncodeAppend("\x00\xAB", 2, &s, ZEL_TRUE));
    EXPECT_STREQ(ZelStringCStr(&s), "Basic YWI=00ab");
    EXPECT_TRUE(ZelBase64EncodeAppend("", 0, &s, ZEL_FALSE));
    EXPECT_EQ(s.size, 14u);

    ZelString out;
    ZelStringConstructCStr(&out, ">", ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelBase64DecodeAppend("YWJjZA==", 8, &out));
    EXPECT_STREQ(ZelStringCStr(&out), ">abcd");
    /* Only the given length is read, even when more text follows it. */
    ASSERT_TRUE(ZelBase64DecodeAppend("YWJjYWJj", 4, &out));
    EXPECT_STREQ(ZelStringCStr(&out), ">abcdabc");
    EXPECT_FALSE(ZelBase64DecodeAppend("YWJjYQ", 6, &out));
    EXPECT_FALSE(ZelBase64DecodeAppend("YQ", 2, &out));
    EXPECT_STREQ(ZelStringCStr(&out), ">abcdabc") << "a failed decode leaves the text alone";
    EXPECT_EQ(out.size, 8u);

    ZelString empty;
    ZelStringConstructDefault(&empty, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelBase64DecodeAppend("", 0, &empty));
    EXPECT_TRUE(ZelHexEncodeAppend("", 0, &empty, ZEL_FALSE));
    EXPECT_EQ(empty.size, 0u);
    ZelStringDestruct(&empty);
    ZelStringDestruct(&out);
    ZelStringDestruct(&s);
}

} // namespace QUILO_UNITY_ID
} // namespace
