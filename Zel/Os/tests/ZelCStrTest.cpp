/*
 * Pins down the return values and edge cases of the C string helpers for narrow, UTF-16 and UTF-32
 * text. Functions that write take the room in units, terminator included, and report the length
 * the full result would have had, so a caller can detect truncation by comparing the two. The
 * comparison checks fix exact values or signs, and with them whether units count as signed or
 * unsigned.
 */
#include "Zel/Os/ZelCStr.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

TEST(ZelCStrTest, BoundedCopyAndConcat)
{
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    // The room of 4 holds three characters and the terminator, yet the result is the source length
    // 6. With room 0 not even a terminator is written.
    EXPECT_EQ(ZelCStrCopy(buffer, "abcdef", 4), 6u);
    EXPECT_STREQ(buffer, "abc");
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(ZelCStrCopy(buffer, "abcdef", 0), 6u);
    EXPECT_EQ(buffer[0], '#');

    strcpy(buffer, "abc");
    // 3 + 3 = 6 is the full length. Room 5 leaves space for one more character, 'd', before the
    // terminator.
    EXPECT_EQ(ZelCStrConcat(buffer, "def", 5), 6u);
    EXPECT_STREQ(buffer, "abcd");
    /* No terminator within room: nothing written. */
    memcpy(buffer, "abcdefgh", 8);
    // With no terminator in the first 4 bytes the old length counts as the room itself, so the
    // result is 4 + 2 = 6.
    EXPECT_EQ(ZelCStrConcat(buffer, "xy", 4), 6u);
    EXPECT_EQ(memcmp(buffer, "abcdefgh", 8), 0);

    const uint16_t wide[] = {'h', 'i', 0xE9, '!', 0};
    ZelCStrCopyFromWide(buffer, wide, 4);
    // 0xE9 must take exactly one byte, whatever that byte is. The '!' no longer fits beside the
    // terminator.
    EXPECT_EQ(strlen(buffer), 3u);
    EXPECT_EQ(memcmp(buffer, "hi", 2), 0);
}

TEST(ZelCStrTest, CompareNoCaseAndMemCompare)
{
    EXPECT_EQ(ZelCStrCompareNoCase("ABC", "abd"), -1);
    EXPECT_EQ(ZelCStrCompareNoCase("a", ""), 97);
    EXPECT_EQ(ZelCStrCompareNoCase("QuiloClient", "quiloclient"), 0);
    EXPECT_GT(ZelCStrCompareNoCase("\xe9", "z"), 0); /* unsigned bytes */
    // '[' is 91 and 'a' is 97, which gives -6. Folding to upper case instead would compare 91 with
    // 65 and turn the sign.
    EXPECT_EQ(ZelCStrCompareNoCase("[", "a"), '[' - 'a'); /* only A-Z fold */

    EXPECT_EQ(ZelMemCompare("ab\x01", "ab\x02", 3), -1);
    EXPECT_EQ(ZelMemCompare("\x80", "\x7f", 1), 1);
    EXPECT_EQ(ZelMemCompare("xyz", "xyq", 2), 0);

    const char hay[] = "abcabd";
    EXPECT_EQ(ZelMemFind(hay, 6, "abd", 3), hay + 3);
    EXPECT_EQ(ZelMemFind(hay, 6, "", 0), hay);
    EXPECT_EQ(ZelMemFind(hay, 2, "abc", 3), nullptr);
}

TEST(ZelCStrTest, PrintfKeepsTerminatedPrefixAndReturnsFullLength)
{
    char buffer[16];
    EXPECT_EQ(ZelCStrPrintf(buffer, 4, "%zu-%s", (size_t)12345, "x"), 7);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(ZelCStrPrintf(buffer, 8, "%zu-%s", (size_t)12345, "x"), 7);
    EXPECT_STREQ(buffer, "12345-x");
    // The text needs 8 bytes with its terminator, so room 7 loses the last character while the
    // result stays 7.
    EXPECT_EQ(ZelCStrPrintf(buffer, 7, "%zu-%s", (size_t)12345, "x"), 7);
    EXPECT_STREQ(buffer, "12345-");
    // A null buffer with room 0 only measures: 15 padded columns, the bar and one digit make 17.
    EXPECT_EQ(ZelCStrPrintf(nullptr, 0, "%-15.15s|%zu", "abc", (size_t)1), 17);
    EXPECT_EQ(ZelCStrPrintf(buffer, 16, "size z: %d", 3), 9);
    EXPECT_STREQ(buffer, "size z: 3");
}

TEST(ZelCStrTest, CaseAndFloats)
{
    char text[] = "MiXeD-09";
    EXPECT_STREQ(ZelCStrToUpper(text), "MIXED-09");
    EXPECT_STREQ(ZelCStrToLower(text), "mixed-09");
    EXPECT_EQ(ZelCharToUpper('q'), 'Q');
    EXPECT_EQ(ZelCharToLower('@'), '@');

    char* end = nullptr;
    // Starts as true to show that a conversion in range clears it.
    ZelBool range = ZEL_TRUE;
    EXPECT_DOUBLE_EQ(ZelCStrToFloat64("2.5x", &end, &range), 2.5);
    EXPECT_EQ(*end, 'x');
    EXPECT_FALSE(range);
    ZelCStrToFloat64("1e999", &end, &range);
    EXPECT_TRUE(range);
    // The overflow is reported through the flag alone and does not leave an error in errno.
    EXPECT_EQ(errno, 0);
    // 1e50 fits a double but not a float, so the range check has to be made for the narrower type.
    EXPECT_TRUE(isinf(ZelCStrToFloat32("1e50", &end, &range)));
    EXPECT_TRUE(range);
    EXPECT_FLOAT_EQ(ZelCStrToFloat32("-0.25", nullptr, nullptr), -0.25f);
}

TEST(ZelCStrTest, PutHelpersCountBeyondRoom)
{
    char buffer[2];
    uint32_t position = 0;
    for (char c : {'a', 'b', 'c'})
        ZelCStrPutChar_(buffer, 2, &position, c);
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(buffer[1], 'b');
    uint16_t units[1];
    position = 0;
    ZelUtf16PutUnit_(units, 1, &position, 7);
    ZelUtf16PutUnit_(units, 1, &position, 8);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(units[0], 7);
}

TEST(ZelCStrTest, Utf32Strings)
{
    const int32_t abc[] = {'a', 'b', 'c', 0};
    const int32_t ab[] = {'a', 'b', 0};
    const int32_t neg[] = {'a', -5, 0};
    EXPECT_EQ(ZelUtf32CStrLength(abc), 3u);
    EXPECT_EQ(ZelUtf32CStrCompare(abc, ab), 1);
    EXPECT_EQ(ZelUtf32CStrCompare(ab, abc), -1);
    EXPECT_EQ(ZelUtf32CStrCompare(ab, neg), 1);
    EXPECT_EQ(ZelUtf32CStrCompare(ab, ab), 0);
    EXPECT_EQ(ZelUtf32CStrCompare(abc, neg), 1); /* signed units */
    const int32_t a[] = {'a', 0};
    // A plain signed comparison of 0 with -5 would give 1, so the end of a string has to be
    // handled before its value is compared.
    EXPECT_EQ(ZelUtf32CStrCompare(a, neg), -1); /* shorter ends first */

    int32_t buffer[4];
    EXPECT_EQ(ZelUtf32CStrCopy(buffer, abc, 3), 3u);
    EXPECT_EQ(ZelUtf32CStrCompare(buffer, ab), 0);
    // The buffer holds two units, so the full length is 2 + 3 = 5, and room 4 takes only one more
    // unit before the terminator.
    EXPECT_EQ(ZelUtf32CStrConcat(buffer, abc, 4), 5u);
    EXPECT_EQ(buffer[2], 'a');
    EXPECT_EQ(buffer[3], 0);
}

} // namespace QUILO_UNITY_ID
} // namespace
