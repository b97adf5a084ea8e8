/*
 * Checks conversions between single code points, UTF-8, UTF-16 and UTF-32 against tables of known
 * encodings. The one-code-point functions come first, then the converters for zero-terminated
 * texts and for inputs with a given length, often with one result fed into the converter for the
 * way back. Two contracts run through the tests: the count reports the full length even when the
 * output had to be cut, and malformed input makes the call return false. Where a written zero must
 * be told from an untouched buffer, the buffer is first filled with a marker.
 */
#include "Zel/Os/ZelUnicode.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelUnicodeTest, EncodeCodePoint)
{
    struct
    {
        // Signed, so the table can hold -1, which is refused like a surrogate or a value above
        // 0x10FFFF; refusal shows as length 0, hence the empty expectations. For a pair, 0x1F600 -
        // 0x10000 = 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200, give
        // 0xDE00.
        int32_t cp;
        const char* utf8;
        std::vector<uint16_t> utf16;
    } cases[] = {
        {0x41, "A", {0x41}},
        {0x7FF, "\xDF\xBF", {0x7FF}},
        {0x20AC, "\xE2\x82\xAC", {0x20AC}},
        {0xFFFF, "\xEF\xBF\xBF", {0xFFFF}},
        {0x1F600, "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {0x10FFFF, "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {-1, "", {}},
        {0xD800, "", {}},
        {0xDFFF, "", {}},
        {0x110000, "", {}},
    };
    for (auto& c : cases)
    {
        char bytes[4] = {};
        EXPECT_EQ(ZelUtf8EncodeCodePoint(c.cp, bytes, 4), strlen(c.utf8)) << std::hex << c.cp;
        // The expected length bounds the comparison, so a refused code point compares zero bytes.
        EXPECT_EQ(memcmp(bytes, c.utf8, strlen(c.utf8)), 0);
        uint16_t units[2] = {};
        EXPECT_EQ(ZelUtf16EncodeCodePoint(c.cp, units, 2), c.utf16.size());
        for (size_t i = 0; i < c.utf16.size(); ++i)
            EXPECT_EQ(units[i], c.utf16[i]);
    }
    /* Partial room writes what fits and still reports the full length. */
    char two[2] = {};
    // U+20AC is E2 82 AC: with room for two, the first two bytes are stored with no terminator,
    // and the result is still 3.
    EXPECT_EQ(ZelUtf8EncodeCodePoint(0x20AC, two, 2), 3u);
    EXPECT_EQ(memcmp(two, "\xE2\x82", 2), 0);
}

/* UTF-8 validity, through the decoder and the whole-text converters. */
TEST(ZelUnicodeTest, Utf8Validity)
{
    struct
    {
        const char* bytes;
        bool valid;
        int32_t cp;
    } cases[] = {
        {"\x7F", true, 0x7F},
        {"\xC2\x80", true, 0x80},
        {"\xC1\xBF", false, 0},         /* overlong lead */
        {"\xC0\x80", false, 0},
        {"\xE0\x80\x80", false, 0},     /* overlong */
        {"\xE0\xA0\x80", true, 0x800},
        {"\xED\xA0\x80", false, 0},     /* surrogate */
        {"\xED\x9F\xBF", true, 0xD7FF},
        {"\xF0\x8F\xBF\xBF", false, 0}, /* overlong */
        {"\xF0\x90\x80\x80", true, 0x10000},
        {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},
        {"\xF4\x90\x80\x80", false, 0}, /* above U+10FFFF */
        {"\xF5\x80\x80\x80", false, 0},
        {"\x80", false, 0},             /* stray continuation */
        {"\xE2\x82", false, 0},         /* truncated */
        {"\xE2\x28\xAC", false, 0},     /* bad continuation */
    };
    for (auto& c : cases)
    {
        const char* cursor = c.bytes;
        int32_t cp = -1;
        EXPECT_EQ(ZelUtf8DecodeCodePoint(&cursor, (uint32_t)strlen(c.bytes), &cp), c.valid) << c.bytes;
        if (c.valid)
        {
            EXPECT_EQ(cp, c.cp);
            // Each row is a single sequence, so a successful decode must leave the cursor on the
            // terminator.
            EXPECT_EQ(cursor, c.bytes + strlen(c.bytes));
        }
        uint16_t out16[8];
        int32_t out32[8];
        uint32_t n = 0;
        EXPECT_EQ(ZelUtf8ToUtf16(c.bytes, out16, 8, &n), c.valid);
        EXPECT_EQ(ZelUtf8ToUtf32(c.bytes, out32, 8, &n), c.valid);
        EXPECT_EQ(ZelUtf8LenToUtf32(c.bytes, (uint32_t)strlen(c.bytes), out32, 8, &n), c.valid);
    }
    const char* cursor = "A";
    int32_t cp;
    // The limit is the given length, not the terminator: 'A' is readable but lies outside a length
    // of 0, and below, two of the euro sign's three bytes are a truncated sequence.
    EXPECT_FALSE(ZelUtf8DecodeCodePoint(&cursor, 0, &cp));
    cursor = "\xE2\x82\xAC";
    EXPECT_FALSE(ZelUtf8DecodeCodePoint(&cursor, 2, &cp));
}

/* UTF-16 inputs: to UTF-8 and UTF-32, round trips and the surrogate rules. */
TEST(ZelUnicodeTest, Utf16Conversions)
{
    struct
    {
        std::vector<uint16_t> units;
        bool toUtf8;
        const char* utf8;
        bool toUtf32;
        std::vector<int32_t> utf32;
    } cases[] = {
        {{0x41, 0x20AC}, true, "A\xE2\x82\xAC", true, {0x41, 0x20AC}},
        {{0xD83D, 0xDE00}, true, "\xF0\x9F\x98\x80", true, {0x1F600}},
        {{0xD83D, 0x41}, false, "", false, {}},         /* high then non-low */
        {{0x41, 0xDE00}, false, "", false, {}},         /* low after a non-high */
        {{0xD83D}, false, "", false, {}},               /* high at the end */
        {{0xDE00}, false, "", true, {0xDE00}},          /* a leading low stands alone */
        {{0xD83D, 0xDE00, 0xDE01}, false, "", true, {0x1F600, 0xDE01}}, /* low after a pair */
        {{}, true, "", true, {}},
    };
    for (auto& c : cases)
    {
        std::vector<uint16_t> input = c.units;
        // The converters without a length stop at a zero unit. c.units stays without one, for the
        // comparisons and for the call that takes a length.
        input.push_back(0);
        char utf8[16];
        // With '#' everywhere, a zero in utf8[0] after a failure can only have been written by the
        // converter.
        memset(utf8, '#', sizeof(utf8));
        uint32_t n = 99;
        ASSERT_EQ(ZelUtf16ToUtf8(input.data(), utf8, sizeof(utf8), &n), c.toUtf8) << c.units.size();
        if (c.toUtf8)
        {
            EXPECT_EQ(n, strlen(c.utf8));
            EXPECT_STREQ(utf8, c.utf8);
            /* And back. */
            uint16_t back[16];
            ASSERT_TRUE(ZelUtf8ToUtf16(utf8, back, 16, &n));
            EXPECT_EQ(std::vector<uint16_t>(back, back + n), c.units);
        }
        else
            EXPECT_EQ(utf8[0], 0) << "terminated at the start";

        int32_t utf32[16];
        // Unlike the UTF-8 output, a failed UTF-32 conversion must not touch the buffer, not even
        // to terminate it.
        utf32[0] = 0x7777;
        ASSERT_EQ(ZelUtf16ToUtf32(input.data(), utf32, 16, &n), c.toUtf32);
        if (c.toUtf32)
        {
            EXPECT_EQ(std::vector<int32_t>(utf32, utf32 + n), c.utf32);
            EXPECT_EQ(utf32[n], 0);
            // These units have no terminator, so reading past the size would go out of bounds. For
            // the empty row data() may be null, and the call must still succeed with a count of 0.
            EXPECT_EQ(ZelUtf16LenToUtf32(c.units.data(), (uint32_t)c.units.size(), utf32, 16, &n), ZEL_TRUE);
            EXPECT_EQ(n, c.utf32.size());
        }
        else
            EXPECT_EQ(utf32[0], 0x7777) << "untouched";
    }
}

TEST(ZelUnicodeTest, Utf32Conversions)
{
    const int32_t text[] = {0x48, 0x20AC, 0x1F600, 0};
    char utf8[16];
    uint32_t n = 0;
    ASSERT_TRUE(ZelUtf32ToUtf8(text, utf8, 16, &n));
    // One byte for 'H', three for U+20AC and four for U+1F600; the terminator is not counted.
    EXPECT_EQ(n, 8u);
    EXPECT_STREQ(utf8, "H\xE2\x82\xAC\xF0\x9F\x98\x80");
    int32_t back[8];
    ASSERT_TRUE(ZelUtf8ToUtf32(utf8, back, 8, &n));
    EXPECT_EQ(n, 3u);
    // sizeof(text) covers four values, so the terminator is compared along with the three code
    // points.
    EXPECT_EQ(memcmp(back, text, sizeof(text)), 0);

    uint16_t utf16[8];
    ASSERT_TRUE(ZelUtf32ToUtf16(text, utf16, 8, &n));
    // Two single units plus one surrogate pair make four, which puts the terminator at index 4.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(utf16[2], 0xD83D);
    EXPECT_EQ(utf16[4], 0);

    for (int32_t bad : {-1, 0xD800, 0xDFFF, 0x110000})
    {
        const int32_t invalid[] = {0x41, bad, 0};
        memset(utf8, '#', sizeof(utf8));
        EXPECT_FALSE(ZelUtf32ToUtf8(invalid, utf8, 16, &n));
        // The valid 0x41 ahead of the bad value must not survive: the output is terminated at its
        // start.
        EXPECT_EQ(utf8[0], 0);
        EXPECT_FALSE(ZelUtf32ToUtf16(invalid, utf16, 8, &n));
        EXPECT_FALSE(ZelUtf8Encode(invalid, utf8, 16, nullptr));
    }
}

TEST(ZelUnicodeTest, RoomCutsAndMeasuring)
{
    /* Cut inside a multi-byte sequence; the full length is still reported. */
    const int32_t euro[] = {0x20AC, 0};
    // The room includes the terminator, so three bytes hold two bytes of the sequence and a zero.
    char out[3];
    uint32_t n = 0;
    ASSERT_TRUE(ZelUtf32ToUtf8(euro, out, 3, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(memcmp(out, "\xE2\x82\0", 3), 0);

    // A null output with room 0 only measures: 'a' is one unit and U+1F600 two.
    EXPECT_TRUE(ZelUtf8ToUtf16("a\xF0\x9F\x98\x80", nullptr, 0, &n));
    EXPECT_EQ(n, 3u);
    uint16_t units[2];
    EXPECT_TRUE(ZelUtf8ToUtf16("a\xF0\x9F\x98\x80", units, 2, &n));
    EXPECT_EQ(units[0], 'a');
    EXPECT_EQ(units[1], 0);

    int32_t cps[2];
    EXPECT_TRUE(ZelUtf8ToUtf32("abc", cps, 2, &n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(cps[0], 'a');
    EXPECT_EQ(cps[1], 0);

    /* Length-given inputs stop at the length and refuse a sequence running past it. */
    EXPECT_TRUE(ZelUtf8LenToUtf32("ab\xE2\x82\xAC", 2, cps, 2, &n));
    // The count covers both letters although cps, with its terminator, can store just one.
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(ZelUtf8LenToUtf32("\xE2\x82\xAC", 2, cps, 2, &n));
    const uint16_t pair[] = {0xD83D, 0xDE00};
    // The matching low surrogate follows in memory but lies beyond the length of 1, so the high
    // one counts as unpaired.
    EXPECT_FALSE(ZelUtf16LenToUtf32(pair, 1, cps, 2, &n));
}

} // namespace QUILO_UNITY_ID
} // namespace
