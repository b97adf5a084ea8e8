/*
 * Pins down the behaviour of ZelString: growth, failure, positions, formatting, comparison, search
 * and conversion between encodings. Most strings draw on a counting allocator in the fixture,
 * which is set up before a test and must be back at zero blocks and bytes after it, so the tests
 * destruct by hand what they construct. Failing calls return null or false, and the tests then
 * look at the text, block and capacity left behind. Many expected capacities follow from one rule:
 * growth takes the larger of the need and a doubling.
 */
#include "Zel/Os/ZelString.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

/* Counts requests and refuses on demand; checks that every block comes back with its size. */
struct TestAllocator
{
    // Must stay the first member: the callbacks get a pointer to it and cast that to the whole
    // struct.
    ZelAllocator base;
    // Counts granted requests and never goes down, so a test can compare it before and after a
    // call. A refused request does not change it.
    int allocations = 0;
    int live = 0;
    size_t liveBytes = 0;
    bool fail = false;
};

// A refusal returns before the counters move, so a failed call leaves nothing to balance.
void* TestAllocate(ZelAllocator* a, size_t n)
{
    TestAllocator* t = reinterpret_cast<TestAllocator*>(a);
    if (t->fail)
        return nullptr;
    ++t->allocations;
    ++t->live;
    t->liveBytes += n;
    return malloc(n);
}

// The size given by the caller is subtracted unchecked. A wrong one shows up later as a byte total
// other than zero in TearDown.
void TestDeallocate(ZelAllocator* a, void* p, size_t n)
{
    TestAllocator* t = reinterpret_cast<TestAllocator*>(a);
    --t->live;
    t->liveBytes -= n;
    free(p);
}

class ZelStringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelAllocatorConstruct(&alloc.base, TestAllocate, TestDeallocate, 0xFFFFFFFFu, nullptr);
    }
    // A string left undestructed fails here, as does a block handed back twice or with the wrong
    // size.
    void TearDown() override
    {
        EXPECT_EQ(alloc.live, 0);
        EXPECT_EQ(alloc.liveBytes, 0u);
    }
    ZelAllocator* A()
    {
        return &alloc.base;
    }
    // Takes the stored length, not the first zero byte, so a wrong size shows up even when the
    // terminator is right.
    std::string Text(const ZelString* s)
    {
        return std::string(ZelStringCStr(s), ZelStringLength(s));
    }
    TestAllocator alloc;
};

TEST_F(ZelStringTest, EmptyConstructionHasNoBlock)
{
    ZelString s;
    ASSERT_NE(ZelStringConstructCStr(&s, "", A()), nullptr);
    // An empty string may have null data, so code that reads the text should go through
    // ZelStringCStr, which still gives "".
    EXPECT_EQ(s.data, nullptr);
    EXPECT_STREQ(ZelStringCStr(&s), "");
    EXPECT_EQ(ZelStringLength(&s), 0u);
    EXPECT_EQ(alloc.allocations, 0);
    ZelStringDestruct(&s);
    EXPECT_EQ(s.allocator, nullptr);
}

TEST_F(ZelStringTest, AppendingOneByteAtATimeDoublesCapacity)
{
    ZelString s;
    ZelStringConstructDefault(&s, A());
    // Capacity leaves out the terminator. The third append needs 3 but doubles 2 to 4, and the
    // fifth needs 5 and doubles 4 to 8.
    uint32_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (uint32_t cap : expected)
    {
        ASSERT_NE(ZelStringAppendChar(&s, 'x'), nullptr);
        EXPECT_EQ(ZelStringCapacity(&s), cap);
        EXPECT_EQ(s.data[s.size], 0);
    }
    // New blocks come at sizes 1, 2, 3, 5 and 9; the other appends fit.
    EXPECT_EQ(alloc.allocations, 5);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, AssignGrowthRule)
{
    ZelString s;
    ZelStringConstructDefault(&s, A());
    ASSERT_TRUE(ZelStringReserve(&s, 10));
    EXPECT_EQ(ZelStringCapacity(&s), 10u);
    // 15 characters do not fit in 10, and twice 10 is more than the need, so the capacity becomes
    // 20.
    ZelStringAssignCStr(&s, "123456789012345");
    EXPECT_EQ(ZelStringCapacity(&s), 20u);
    ZelStringReserve(&s, 0); /* shrinks to the size */
    EXPECT_EQ(ZelStringCapacity(&s), 15u);
    ZelStringAssignCStr(&s, "");
    // Reserve gives up the old 15 here. Doubling 10 gives 20, less than the 25 characters that
    // follow, so the exact need wins; doubling 15 would have given 30.
    ZelStringReserve(&s, 10);
    ZelStringAssignCStr(&s, "1234567890123456789012345");
    EXPECT_EQ(ZelStringCapacity(&s), 25u);
    EXPECT_EQ(Text(&s), "1234567890123456789012345");
    /* Shorter text keeps the block. */
    ZelStringAssignCStr(&s, "ab");
    EXPECT_EQ(ZelStringCapacity(&s), 25u);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, ReserveRules)
{
    ZelString s;
    ZelStringConstructCStr(&s, "abcdefghij", A()); /* size = capacity = 10 */
    // The rows run in order on one string of size 10. A request up to the size gives the size, and
    // a larger one gives the larger of the request and twice the size. So 11 becomes 20, while 33
    // stays 33 although the capacity before it was 20, which doubled would be 40.
    struct
    {
        uint32_t request, capacity;
    } cases[] = {{5, 10}, {10, 10}, {11, 20}, {19, 20}, {20, 20}, {33, 33}, {0, 10}};
    for (auto& c : cases)
    {
        int before = alloc.allocations;
        ASSERT_TRUE(ZelStringReserve(&s, c.request));
        EXPECT_EQ(ZelStringCapacity(&s), c.capacity) << c.request;
        EXPECT_EQ(alloc.allocations, before + 1) << "reserve always moves the text";
        EXPECT_EQ(Text(&s), "abcdefghij");
    }
    // With no text left, reserving 0 gives the block back altogether instead of keeping one for
    // the terminator.
    ZelStringAssignCStr(&s, "");
    ASSERT_TRUE(ZelStringReserve(&s, 0));
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(ZelStringCapacity(&s), 0u);
    // The new block must get a terminator at once, since ZelStringCStr is read before any text is
    // written.
    ASSERT_TRUE(ZelStringReserve(&s, 4));
    EXPECT_STREQ(ZelStringCStr(&s), "");
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, FailedGrowthLeavesStringUnchanged)
{
    ZelString s, other;
    // Size and capacity are both 5, so each call below needs more room and has to ask for it. Even
    // the shortest, inserting one digit, needs 6.
    ZelStringConstructCStr(&s, "hello", A());
    ZelStringConstructCStr(&other, "a longer source text", A());
    char* block = s.data;
    alloc.fail = true;

    EXPECT_EQ(ZelStringAppendCStr(&s, " world"), nullptr);
    EXPECT_EQ(ZelStringAssign(&s, &other), nullptr);
    EXPECT_EQ(ZelStringInsertCStr(&s, 2, "xyz"), nullptr);
    EXPECT_EQ(ZelStringReplaceCStr(&s, 0, 1, "xyz"), nullptr);
    EXPECT_EQ(ZelStringAppendChars(&s, 10, '-'), nullptr);
    EXPECT_EQ(ZelStringAppendFormatted(&s, "%s", "0123456789"), nullptr);
    EXPECT_EQ(ZelStringAssignFormatted(&s, "%s", "0123456789"), nullptr);
    EXPECT_EQ(ZelStringInsertFormatted(&s, 1, "%d", 7), nullptr);
    const uint16_t wide[] = {'w', 'i', 'd', 'e', ' ', 't', 'e', 'x', 't', 0};
    EXPECT_EQ(ZelStringAssignUtf16(&s, wide), nullptr);
    EXPECT_EQ(ZelStringAppendUtf16(&s, wide), nullptr);
    EXPECT_FALSE(ZelStringReserve(&s, 100));
    char fill = '.';
    EXPECT_FALSE(ZelStringResize(&s, 100, &fill));

    // The same pointer, text, terminator and capacity together show that no call changed the
    // string before it had its new block.
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(Text(&s), "hello");
    EXPECT_EQ(s.data[s.size], 0);
    EXPECT_EQ(ZelStringCapacity(&s), 5u);

    // A failed construct leaves a null allocator and no block, so t is never destructed.
    ZelString t;
    EXPECT_EQ(ZelStringConstructCStr(&t, "abc", A()), nullptr);
    EXPECT_EQ(t.allocator, nullptr);
    EXPECT_EQ(ZelStringConstructFormatted(&t, A(), "%d", 42), nullptr);
    EXPECT_EQ(t.allocator, nullptr);
    alloc.fail = false;
    ZelStringDestruct(&s);
    ZelStringDestruct(&other);
}

TEST_F(ZelStringTest, RequestsAboveAllocatorMaximumFailWithoutAllocating)
{
    alloc.base.maxAllocationSize = 16;
    ZelString s;
    ZelStringConstructCStr(&s, "0123456789", A());
    int before = alloc.allocations;
    // This needs 20 characters, above the maximum of 16. Since fail is off, a request that reached
    // TestAllocate would be counted, so the unchanged count shows that the limit is applied before
    // the callback.
    EXPECT_EQ(ZelStringAppendCStr(&s, "0123456789"), nullptr);
    EXPECT_FALSE(ZelStringReserve(&s, 17));
    EXPECT_EQ(alloc.allocations, before);
    /* A need that fits the maximum still grows by doubling, and the doubled block is refused: the
       string stays as it was. */
    EXPECT_EQ(ZelStringAppendCStr(&s, "abcde"), nullptr);
    EXPECT_STREQ(ZelStringCStr(&s), "0123456789");
    EXPECT_EQ(ZelStringCapacity(&s), 10u);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, WithoutAnAllocatorEveryGrowthFails)
{
    ZelString s;
    // Such a string can still be read and destructed; it just can never get a block.
    ZelStringConstructDefault(&s, nullptr);
    EXPECT_EQ(ZelStringAssignCStr(&s, "text"), nullptr);
    EXPECT_EQ(ZelStringAppendCStr(&s, "text"), nullptr);
    EXPECT_EQ(ZelStringInsertCStr(&s, 0, "text"), nullptr);
    EXPECT_EQ(ZelStringAppendFormatted(&s, "%d", 42), nullptr);
    EXPECT_FALSE(ZelStringReserve(&s, 8));
    char fill = '.';
    EXPECT_FALSE(ZelStringResize(&s, 8, &fill));
    EXPECT_EQ(Text(&s), "");
    EXPECT_EQ(s.data, nullptr);
    ZelStringDestruct(&s);
    EXPECT_EQ(ZelStringConstructCStr(&s, "abc", nullptr), nullptr);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, SelfReferencingSourcesBehaveAsCopies)
{
    /* Each case runs once in a roomy block (in place) and once in a tight one (new block). */
    for (uint32_t reserve : {0u, 64u})
    {
        ZelString s;
        ZelStringConstructCStr(&s, "abcdef", A());
        // Reserving 0 cuts the capacity to the 6 characters of the text, so growth needs a new
        // block and the source must be read before the old one goes. With 64 there is room, and
        // the source can be overwritten while the text moves.
        ZelStringReserve(&s, reserve);
        ZelStringAppend(&s, &s);
        EXPECT_EQ(Text(&s), "abcdefabcdef");

        ZelStringAssignCStr(&s, "abcdef");
        ZelStringReserve(&s, reserve);
        ZelStringInsert(&s, 3, &s);
        EXPECT_EQ(Text(&s), "abcabcdefdef");

        // Each row replaces n characters at pos with on characters from opos of the same string.
        // In the first, "b" gives way to the whole text. Done in place, the tail "cdef" moves from
        // 2 to 7, so the source is then split into "ab" at the front and "cdef" at its new place.
        struct
        {
            uint32_t pos, n, opos, on;
            const char* expected;
        } cases[] = {
            {1, 1, 0, 6, "aabcdefcdef"}, /* grow, source straddles the moved tail */
            {0, 2, 3, 3, "defcdef"},     /* shrink, source after the range */
            {4, 2, 0, 3, "abcdabc"},     /* source before the range */
            {1, 2, 4, 2, "aefdef"},      /* same size */
            {2, 0, 3, 3, "abdefcdef"},   /* insert from the tail */
            {1, 1, 3, 3, "adefcdef"},    /* grow, source after the range */
            {4, 0, 0, 3, "abcdabcef"},   /* grow, source before the range */
        };
        for (auto& c : cases)
        {
            // Text and capacity are set again for each row. Otherwise a block grown by one row
            // would leave room for the next, and the tight case would no longer be tested.
            ZelStringAssignCStr(&s, "abcdef");
            ZelStringReserve(&s, reserve);
            ASSERT_NE(ZelStringReplaceSubstring(&s, c.pos, c.n, &s, c.opos, c.on), nullptr);
            EXPECT_EQ(Text(&s), c.expected) << c.pos << " " << c.n << " " << c.opos << " " << reserve;
        }
        ZelStringDestruct(&s);
    }
}

TEST_F(ZelStringTest, EmptyReplaceOnStringWithoutBlockUsesSharedEmpty)
{
    ZelString s;
    ZelStringConstructDefault(&s, A());
    ASSERT_NE(ZelStringReplaceCStr(&s, 0, 0, ""), nullptr);
    // This is a second form of the empty string: data is set, yet the capacity is 0 and no block
    // is owned. Data that is not null is therefore no proof of a block to write to or give back.
    ASSERT_NE(s.data, nullptr);
    const char* shared = s.data;
    EXPECT_EQ(ZelStringCapacity(&s), 0u);
    /* None of these may write into the shared text. */
    ZelStringErase(&s, 0, 5);
    ZelStringAssignCStr(&s, "");
    ZelStringClear(&s);
    char fill = 'x';
    ZelStringResize(&s, 0, &fill);
    ZelStringAppendFormatted(&s, "%s", "");
    EXPECT_EQ(s.data, shared);
    // The first real character needs a block, so the string must leave the shared text. Handing
    // that text to the allocator would take the live count below zero in TearDown.
    ZelStringAppendChar(&s, 'q');
    EXPECT_NE(s.data, shared);
    EXPECT_STREQ(shared, "");
    EXPECT_EQ(Text(&s), "q");
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, PositionErrors)
{
    ZelString s, t;
    ZelStringConstructCStr(&s, "abc", A());
    // The size is 3, so 4 is the first bad position. Position 3 is valid and reads the terminator.
    EXPECT_EQ(ZelStringConstructSubstring(&t, &s, 4, 1, A()), nullptr);
    EXPECT_EQ(t.allocator, nullptr);
    EXPECT_EQ(ZelStringAssignSubstring(&s, &s, 4, 1), nullptr);
    EXPECT_EQ(ZelStringAppendSubstring(&s, &s, 4, 1), nullptr);
    EXPECT_EQ(ZelStringInsertCStr(&s, 4, "x"), nullptr);
    EXPECT_EQ(ZelStringReplaceCStr(&s, 4, 0, "x"), nullptr);
    EXPECT_EQ(ZelStringErase(&s, 4, 1), nullptr);
    EXPECT_EQ(ZelStringAt(&s, 4), nullptr);
    EXPECT_EQ(*ZelStringAt(&s, 3), 0);
    EXPECT_EQ(Text(&s), "abc");
    /* pos == size appends; counts are cut. */
    ZelStringInsertCStr(&s, 3, "d");
    // "abcd" has two characters from position 2 on, so the count of 100 is cut to 2 and "cd"
    // becomes "XY".
    ZelStringReplaceCStr(&s, 2, 100, "XY");
    EXPECT_EQ(Text(&s), "abXY");
    ZelStringConstructSubstring(&t, &s, 1, 100, A());
    EXPECT_EQ(Text(&t), "bXY");
    ZelStringErase(&s, 1, 100);
    EXPECT_EQ(Text(&s), "a");
    ZelStringDestruct(&s);
    ZelStringDestruct(&t);
}

TEST_F(ZelStringTest, IteratorForms)
{
    ZelString s;
    ZelStringConstructCStr(&s, "abcd", A());
    const char c = 'X';
    // Positions are worked out from s.data anew for each call, because an insert may move the text
    // to another block and leave old pointers dangling.
    char* p = ZelStringInsertCharIter(&s, s.data + 2, &c);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 'X');
    EXPECT_EQ(Text(&s), "abXcd");
    /* The character may come from the string itself. */
    p = ZelStringInsertCharIter(&s, s.data, s.data + 4);
    EXPECT_EQ(Text(&s), "dabXcd");
    const char twelve[] = "12";
    EXPECT_TRUE(ZelStringInsertRangeIter(&s, s.data + 6, twelve, twelve + 2));
    EXPECT_EQ(Text(&s), "dabXcd12");
    // Erasing returns the place where the following text now starts. The "X" at index 3 goes, and
    // "c" takes its index.
    p = ZelStringEraseIter(&s, s.data + 3);
    EXPECT_EQ(*p, 'c');
    p = ZelStringEraseRangeIter(&s, s.data + 1, s.data + 3);
    EXPECT_EQ(p - s.data, 1);
    EXPECT_EQ(Text(&s), "dcd12");
    const char dashes[] = "---";
    ZelStringReplaceRangeIter(&s, s.data + 1, s.data + 2, dashes, dashes + 3);
    EXPECT_EQ(Text(&s), "d---d12");
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, ResizeIncreaseSizeAndSwap)
{
    ZelString s, t;
    ZelStringConstructCStr(&s, "abc", A());
    char fill = '-';
    EXPECT_TRUE(ZelStringResize(&s, 6, &fill));
    EXPECT_EQ(Text(&s), "abc---");
    EXPECT_TRUE(ZelStringResize(&s, 2, &fill));
    EXPECT_EQ(Text(&s), "ab");
    EXPECT_EQ(ZelStringCapacity(&s), 6u);
    ZelStringReserve(&s, 10);
    // Writes straight into the spare capacity, over the old terminator. ZelStringIncreaseSize then
    // takes the bytes in and must set a new terminator, or the comparison below would run on past
    // the text. The added count has to stay within the capacity.
    memcpy(s.data + s.size, "xyz", 3);
    ZelStringIncreaseSize(&s, 3);
    EXPECT_STREQ(ZelStringCStr(&s), "abxyz");

    TestAllocator other;
    ZelAllocatorConstruct(&other.base, TestAllocate, TestDeallocate, 0xFFFFFFFFu, nullptr);
    ZelStringConstructCStr(&t, "other", &other.base);
    // The allocators change places along with the texts, so each block still goes back to where it
    // came from. TearDown looks at alloc alone, hence the separate check of other at the end.
    EXPECT_TRUE(ZelStringSwap(&s, &t));
    EXPECT_EQ(s.allocator, &other.base);
    EXPECT_EQ(Text(&s), "other");
    EXPECT_EQ(Text(&t), "abxyz");
    ZelStringDestruct(&s);
    ZelStringDestruct(&t);
    EXPECT_EQ(other.live, 0);
}

TEST_F(ZelStringTest, ConstructInBufferAdoptsTheBlock)
{
    // The block comes from the string's own allocator, because the string will give it back there.
    char* buffer = static_cast<char*>(TestAllocate(A(), 8));
    memcpy(buffer, "abcdefgh", 8);
    ZelString s;
    // The length of 3 puts the terminator over the "d". One of the 8 bytes is kept for it, which
    // leaves a capacity of 7.
    ASSERT_NE(ZelStringConstructInBuffer(&s, buffer, 3, 8, A()), nullptr);
    EXPECT_STREQ(ZelStringCStr(&s), "abc");
    EXPECT_EQ(ZelStringCapacity(&s), 7u);
    ZelStringAppendCStr(&s, "0123456"); /* grows: the buffer goes back with 8 bytes */
    EXPECT_EQ(Text(&s), "abc0123456");
    ZelStringDestruct(&s);

    char small[2] = {'a', 'b'};
    // Two characters fill both bytes and leave no room for a terminator, so the block is not
    // adopted.
    EXPECT_EQ(ZelStringConstructInBuffer(&s, small, 2, 2, A()), nullptr);
}

TEST_F(ZelStringTest, CompareAndEqual)
{
    // The first differing byte gives -1 or 1, whatever the distance. If one text is the start of
    // the other, the result is the difference in length: "a" against "abcd" is 1 - 4 = -3. Bytes
    // compare as unsigned, so 0xE9 sorts after "z".
    struct
    {
        const char* a;
        const char* b;
        int32_t expected;
    } cases[] = {
        {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", 1},   {"abc", "abc", 0},
        {"a", "abcd", -3},  {"", "", 0},       {"\xe9", "z", 1},   {"Z", "a", -1},
    };
    for (auto& c : cases)
    {
        ZelString a, b;
        ZelStringConstructCStr(&a, c.a, A());
        ZelStringConstructCStr(&b, c.b, A());
        EXPECT_EQ(ZelStringCompare(&a, &b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(ZelStringCompareCStr(&a, c.b), c.expected);
        EXPECT_EQ(ZelStringEqual(&a, &b), c.expected == 0);
        EXPECT_EQ(ZelStringEqualCStr(&a, c.b), c.expected == 0);
        ZelStringDestruct(&a);
        ZelStringDestruct(&b);
    }
    ZelString a;
    // The explicit length keeps the zero byte as part of the text, so the string has size 3 and
    // differs from "a".
    ZelStringConstructCStrLen(&a, "a\0b", 3, A());
    EXPECT_TRUE(ZelStringEqualCStrLen(&a, "a\0b", 3));
    EXPECT_FALSE(ZelStringEqualCStr(&a, "a"));
    EXPECT_EQ(ZelStringCompareCStrLen(&a, "a\0c", 3), -1);
    ZelStringDestruct(&a);
}

TEST_F(ZelStringTest, Hash)
{
    // Each step multiplies by 33 and adds the byte as a signed value: "ab" is 97 * 33 + 98 = 3299.
    // 0xE9 counts as -23, unlike in comparisons, where bytes are unsigned.
    struct
    {
        const char* text;
        uint32_t expected;
    } cases[] = {{"", 0}, {"a", 97}, {"ab", 3299}, {"\xe9", 0xFFFFFFE9u}, {"\xe9\xe9", 0xFFFFFFE9u * 33 - 23}};
    for (auto& c : cases)
    {
        ZelString s;
        ZelStringConstructCStr(&s, c.text, A());
        EXPECT_EQ(ZelStringHash(&s), c.expected) << c.text;
        ZelStringDestruct(&s);
    }
    /* Wraps at 32 bits. */
    ZelString s;
    ZelStringConstructCStr(&s, "the quick brown fox jumps over the lazy dog", A());
    uint32_t h = 0;
    // The cast through signed char gives the same sum whether plain char is signed or not.
    for (const char* p = ZelStringCStr(&s); *p; ++p)
        h = h * 33u + (uint32_t)(int)(signed char)*p;
    EXPECT_EQ(ZelStringHash(&s), h);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, Find)
{
    ZelString s, empty;
    // The indexes are a 0, comma 1, b 2, semicolon 3, c 4, commas 5 and 6, d 7.
    ZelStringConstructCStr(&s, "a,b;c,,d", A());
    ZelStringConstructDefault(&empty, A());
    EXPECT_EQ(ZelStringFindCStr(&s, ",,"), 5u);
    EXPECT_EQ(ZelStringFindCStr(&s, "a,b;c,,d!"), ZEL_STRING_NPOS);
    EXPECT_EQ(ZelStringFindCStr(&s, ""), 0u);
    EXPECT_EQ(ZelStringFindCStr(&empty, "a"), ZEL_STRING_NPOS);
    EXPECT_EQ(ZelStringFindFirstOfChar(&s, 2, ','), 5u);
    EXPECT_EQ(ZelStringFindFirstOfChar(&s, 8, 'd'), ZEL_STRING_NPOS);
    EXPECT_EQ(ZelStringFindFirstNotOfChar(&s, 0, 'a'), 1u);
    EXPECT_EQ(ZelStringFindFirstOfCStrLen(&s, 0, ";,", 2), 1u);
    // No character is in an empty set, so this search fails, while the opposite search below stops
    // right at its start.
    EXPECT_EQ(ZelStringFindFirstOfCStrLen(&s, 0, "", 0), ZEL_STRING_NPOS);
    EXPECT_EQ(ZelStringFindFirstNotOfCStrLen(&s, 3, "", 0), 3u);
    EXPECT_EQ(ZelStringFindFirstNotOfCStrLen(&s, 5, ",", 1), 7u);
    // Backward searches include the start position, and one past the end is cut to the last
    // character. From 4 the search passes "c", ";" and "b" and stops at 1.
    EXPECT_EQ(ZelStringFindLastOfChar(&s, ZEL_STRING_NPOS, ','), 6u);
    EXPECT_EQ(ZelStringFindLastOfChar(&s, 4, ','), 1u);
    EXPECT_EQ(ZelStringFindLastOfChar(&s, 0, ','), ZEL_STRING_NPOS);
    EXPECT_EQ(ZelStringFindLastOfChar(&empty, ZEL_STRING_NPOS, ','), ZEL_STRING_NPOS);
    EXPECT_EQ(ZelStringFindLastNotOfChar(&s, 6, ','), 4u);
    EXPECT_EQ(ZelStringFindLastOfCStrLen(&s, 100, "ab", 2), 2u);
    EXPECT_EQ(ZelStringFindLastNotOfCStrLen(&s, 100, "d,", 2), 4u);
    ZelStringDestruct(&s);
    ZelStringDestruct(&empty);
}

TEST_F(ZelStringTest, Formatted)
{
    ZelString s;
    ASSERT_NE(ZelStringConstructFormatted(&s, A(), "%s-%zu", "id", (size_t)42), nullptr);
    EXPECT_EQ(Text(&s), "id-42");
    EXPECT_EQ(ZelStringCapacity(&s), 5u);

    /* Fits the free capacity: formats in place without allocating. */
    ZelStringReserve(&s, 32);
    int before = alloc.allocations;
    char* block = s.data;
    ZelStringAppendFormatted(&s, "/%d", 7);
    EXPECT_EQ(alloc.allocations, before);
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(Text(&s), "id-42/7");

    /* Does not fit: doubles. */
    ZelStringAppendFormatted(&s, "%030d", 1);
    EXPECT_EQ(ZelStringLength(&s), 37u);
    EXPECT_EQ(ZelStringCapacity(&s), 64u);

    ZelStringAssignFormatted(&s, "<%s>", "x");
    EXPECT_EQ(Text(&s), "<x>");
    EXPECT_EQ(ZelStringCapacity(&s), 64u);

    /* Inside the text a new block is always built. */
    ZelStringInsertFormatted(&s, 1, "%d", 12);
    EXPECT_EQ(Text(&s), "<12x>");
    ZelStringReplaceFormatted(&s, 1, 2, "%s", "");
    EXPECT_EQ(Text(&s), "<x>");
    ZelStringReplaceFormatted(&s, 1, 100, "%c%c", 'a', 'b');
    EXPECT_EQ(Text(&s), "<ab");
    ZelStringDestruct(&s);

    // An empty result takes no block, just as with an empty C string.
    ZelStringConstructFormatted(&s, A(), "%s", "");
    EXPECT_EQ(s.data, nullptr);
    ZelStringDestruct(&s);
}

TEST_F(ZelStringTest, CopyUsesTheSourceAllocatorAndSelfAssignIsNoOp)
{
    TestAllocator other;
    ZelAllocatorConstruct(&other.base, TestAllocate, TestDeallocate, 0xFFFFFFFFu, nullptr);
    ZelString s, t;
    ZelStringConstructCStr(&s, "source", &other.base);
    ASSERT_NE(ZelStringConstructCopy(&t, &s), nullptr);
    EXPECT_EQ(t.allocator, &other.base);
    EXPECT_NE(t.data, s.data);
    char* block = s.data;
    // Assigning a string to itself must keep the block, since source and target are the same
    // memory.
    EXPECT_EQ(ZelStringAssign(&s, &s), &s);
    EXPECT_EQ(s.data, block);
    ZelStringDestruct(&s);
    ZelStringDestruct(&t);
    EXPECT_EQ(other.live, 0);
}

TEST_F(ZelStringTest, Utf16AndUtf32Sources)
{
    // The euro sign takes three bytes in UTF-8 and the surrogate pair four, so with "a" the text
    // has 8 bytes, and 16 once it is appended again.
    const uint16_t good[] = {'a', 0x20AC, 0xD83D, 0xDE00, 0};
    // 0xD83D opens a surrogate pair, but "A" cannot close it.
    const uint16_t broken[] = {'x', 0xD83D, 'A', 0};
    ZelString s;
    ASSERT_NE(ZelStringConstructUtf16(&s, good, A()), nullptr);
    EXPECT_EQ(Text(&s), "a\xE2\x82\xAC\xF0\x9F\x98\x80");

    /* An invalid append keeps the text; an invalid assign empties it. */
    EXPECT_EQ(ZelStringAppendUtf16(&s, broken), nullptr);
    EXPECT_EQ(Text(&s), "a\xE2\x82\xAC\xF0\x9F\x98\x80");
    ASSERT_NE(ZelStringAppendUtf16(&s, good), nullptr);
    EXPECT_EQ(ZelStringLength(&s), 16u);
    // Bad input empties the target here, whereas an assign that fails for lack of memory keeps the
    // old text.
    EXPECT_EQ(ZelStringAssignUtf16(&s, broken), nullptr);
    EXPECT_EQ(Text(&s), "");

    const int32_t cps[] = {0x48, 0x10FFFF, 0};
    // Surrogate values are not valid code points on their own, so UTF-32 input may not hold them.
    const int32_t bad[] = {0x48, 0xD800, 0};
    ASSERT_NE(ZelStringAssignUtf32(&s, cps), nullptr);
    EXPECT_EQ(Text(&s), "H\xF4\x8F\xBF\xBF");
    EXPECT_EQ(ZelStringAppendUtf32(&s, bad), nullptr);
    EXPECT_EQ(Text(&s), "H\xF4\x8F\xBF\xBF");
    ASSERT_NE(ZelStringAppendUtf32(&s, cps), nullptr);
    EXPECT_EQ(Text(&s), "H\xF4\x8F\xBF\xBFH\xF4\x8F\xBF\xBF");

    uint16_t out[16];
    uint32_t needed = 0;
    ZelStringAssignCStr(&s, "a\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Without an output buffer the call just measures. The count is in 16-bit units without the
    // terminator: 1 + 1 + 2 = 4.
    EXPECT_TRUE(ZelStringToUtf16(&s, nullptr, 0, &needed));
    EXPECT_EQ(needed, 4u);
    ASSERT_TRUE(ZelStringToUtf16(&s, out, 16, &needed));
    // The compared size takes in the final zero of good, so the output must be terminated too.
    EXPECT_EQ(memcmp(out, good, sizeof(good)), 0);
    // These two bytes are an overlong form of the zero character, which is not valid UTF-8.
    ZelStringAssignCStr(&s, "\xC0\x80");
    EXPECT_FALSE(ZelStringToUtf16(&s, out, 16, &needed));
    ZelStringDestruct(&s);

    ZelString t;
    EXPECT_EQ(ZelStringConstructUtf16(&t, broken, A()), nullptr);
    EXPECT_EQ(t.allocator, nullptr);
}

TEST_F(ZelStringTest, NullStringOrTextFailsTheConstruct)
{
    EXPECT_EQ(ZelStringConstructCStr(nullptr, "x", ZelAllocatorGetDefault()), nullptr);
    ZelString s;
    // Fills the string with garbage first, so that the null allocator and zero size below can only
    // come from the failed construct.
    memset(&s, 0xA5, sizeof(s));
    EXPECT_EQ(ZelStringConstructCStr(&s, nullptr, ZelAllocatorGetDefault()), nullptr);
    /* Failed constructs need no destruct, but one must still be harmless. */
    EXPECT_EQ(s.allocator, nullptr);
    EXPECT_EQ(s.size, 0u);
    ZelStringDestruct(&s);
    ZelStringDestruct(nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
