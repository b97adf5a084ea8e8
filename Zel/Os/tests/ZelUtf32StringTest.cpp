/*
 * Checks a string of 32-bit code points: decoding from UTF-8 and UTF-16, growth, editing,
 * comparing, hashing and searching. The strings made here share the fixture's counting allocator,
 * which can be told to fail. TearDown() expects no live block, so each test must destruct what it
 * constructed, and a failed construction must clean up after itself.
 */
#include "Zel/Os/ZelUtf32String.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// base must stay the first member: the callbacks receive a ZelAllocator pointer and cast it back
// to the whole struct to reach the counter and the flag.
struct TestAllocator
{
    ZelAllocator base;
    int live = 0;
    bool fail = false;
};

void* TestAllocate(ZelAllocator* a, size_t n)
{
    TestAllocator* t = reinterpret_cast<TestAllocator*>(a);
    // Fails before counting, so live rises only for blocks that were handed out.
    if (t->fail)
        return nullptr;
    ++t->live;
    return malloc(n);
}

void TestDeallocate(ZelAllocator* a, void* p, size_t)
{
    --reinterpret_cast<TestAllocator*>(a)->live;
    free(p);
}

class ZelUtf32StringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelAllocatorConstruct(&alloc.base, TestAllocate, TestDeallocate, 0xFFFFFFFFu, nullptr);
    }
    void TearDown() override
    {
        EXPECT_EQ(alloc.live, 0);
    }
    std::vector<int32_t> Units(const ZelUtf32String* s)
    {
        return std::vector<int32_t>(ZelUtf32StringCStr(s), ZelUtf32StringCStr(s) + s->size);
    }
    TestAllocator alloc;
};

TEST_F(ZelUtf32StringTest, DecodesUtf8AndUtf16)
{
    ZelUtf32String s;
    ASSERT_NE(ZelUtf32StringConstructUtf8(&s, "a\xE2\x82\xAC\xF0\x9F\x98\x80", &alloc.base), nullptr);
    EXPECT_EQ(Units(&s), (std::vector<int32_t>{'a', 0x20AC, 0x1F600}));
    // size leaves out the terminator, which sits right behind the last unit.
    EXPECT_EQ(s.data[s.size], 0);

    const uint16_t wide[] = {'x', 0xD83D, 0xDE00, 0};
    ASSERT_NE(ZelUtf32StringAssignUtf16(&s, wide), nullptr);
    EXPECT_EQ(Units(&s), (std::vector<int32_t>{'x', 0x1F600}));

    // The length counts bytes: 3 stops before the euro sign.
    ASSERT_NE(ZelUtf32StringAssignUtf8Len(&s, "abc\xE2\x82\xAC", 3), nullptr);
    EXPECT_EQ(Units(&s), (std::vector<int32_t>{'a', 'b', 'c'}));

    /* Invalid input empties the string. */
    EXPECT_EQ(ZelUtf32StringAssignUtf8(&s, "ok\xED\xA0\x80"), nullptr);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(ZelUtf32StringCStr(&s)[0], 0);
    ZelUtf32StringAssignUtf8(&s, "a longer text than the block holds");
    // The failure before left the string usable. This refill also gives the next invalid input
    // something to empty.
    EXPECT_EQ(s.size, 34u);
    const uint16_t broken[] = {'x', 0xD83D, 'A', 0};
    EXPECT_EQ(ZelUtf32StringAssignUtf16(&s, broken), nullptr);
    EXPECT_EQ(s.size, 0u);
    ZelUtf32StringDestruct(&s);

    ZelUtf32String t;
    EXPECT_EQ(ZelUtf32StringConstructUtf16(&t, broken, &alloc.base), nullptr);
    // After a failed construction the allocator is null and the string owns nothing, so t is not
    // destructed.
    EXPECT_EQ(t.allocator, nullptr);
    EXPECT_EQ(ZelUtf32StringConstructUtf8Len(&t, "\xE2\x82\xAC", 2, &alloc.base), nullptr);
}

TEST_F(ZelUtf32StringTest, GrowthEditsAndFailure)
{
    ZelUtf32String s;
    ZelUtf32StringConstructDefault(&s, &alloc.base);
    for (uint32_t cap : {1u, 2u, 4u, 4u, 8u})
    {
        ZelUtf32StringAppendChar(&s, 'a');
        // Appending one unit at a time doubles the capacity when it is full: the third needs 4,
        // the fourth still fits and the fifth needs 8.
        EXPECT_EQ(s.capacity, cap);
    }
    const int32_t xyz[] = {'x', 'y', 'z', 0};
    ZelUtf32StringInsertCStr(&s, 1, xyz);
    EXPECT_EQ(Units(&s), (std::vector<int32_t>{'a', 'x', 'y', 'z', 'a', 'a', 'a', 'a'}));
    // The count of 100 is cut to what the source has from index 2, "yzaaaa". That replaces "ax" in
    // front of the same six units, giving twelve. The source must be read as it was before the
    // edit.
    ZelUtf32StringReplaceSubstring(&s, 0, 2, &s, 2, 100); /* own text as the source */
    EXPECT_EQ(Units(&s), (std::vector<int32_t>{'y', 'z', 'a', 'a', 'a', 'a', 'y', 'z', 'a', 'a', 'a', 'a'}));
    ZelUtf32StringErase(&s, 2, 8);
    EXPECT_EQ(Units(&s), (std::vector<int32_t>{'y', 'z', 'a', 'a'}));
    // Position 5 lies beyond the size of 4 and is refused.
    EXPECT_EQ(ZelUtf32StringErase(&s, 5, 1), nullptr);

    int32_t* block = s.data;
    alloc.fail = true;
    // Running out of memory keeps the old block and content, unlike invalid input, which empties
    // the string.
    EXPECT_EQ(ZelUtf32StringAppendChars(&s, 100, '-'), nullptr);
    EXPECT_EQ(ZelUtf32StringAssignUtf8(&s, "a text longer than sixteen units"), nullptr);
    EXPECT_FALSE(ZelUtf32StringReserve(&s, 64));
    EXPECT_EQ(s.data, block);
    EXPECT_EQ(Units(&s), (std::vector<int32_t>{'y', 'z', 'a', 'a'}));
    alloc.fail = false;

    ZelUtf32String t;
    ASSERT_NE(ZelUtf32StringConstructCopy(&t, &s), nullptr);
    EXPECT_TRUE(ZelUtf32StringEqual(&t, &s));
    ZelUtf32StringDestruct(&s);
    ZelUtf32StringDestruct(&t);
}

TEST_F(ZelUtf32StringTest, CompareHashAndFind)
{
    ZelUtf32String a, b;
    const int32_t abc[] = {'a', 'b', 'c', 0};
    const int32_t ab[] = {'a', 'b', 0};
    const int32_t high[] = {0x100, 0};
    const int32_t low[] = {0xFF, 0};
    ZelUtf32StringConstructCStr(&a, abc, &alloc.base);
    ZelUtf32StringConstructCStr(&b, ab, &alloc.base);
    // "ab" is a prefix of "abc", so the longer one is greater.
    EXPECT_EQ(ZelUtf32StringCompare(&a, &b), 1);
    EXPECT_EQ(ZelUtf32StringCompare(&b, &a), -1);
    EXPECT_EQ(ZelUtf32StringCompareCStr(&a, abc), 0);
    /* Bytes in memory order: 0x100 (00 01 ..) sorts before 0xFF (FF 00 ..). */
    ZelUtf32StringAssignCStr(&b, high);
    EXPECT_EQ(ZelUtf32StringCompareCStr(&b, low), -1);

    // From 0, each unit does hash = hash * 33 + unit: 97, then 3299, then 108966.
    EXPECT_EQ(ZelUtf32StringHash(&a), ('a' * 33u + 'b') * 33u + 'c');
    const int32_t neg[] = {-1, -1, 0};
    ZelUtf32StringAssignCStr(&b, neg);
    // Units enter the hash as unsigned 32-bit values and the arithmetic wraps.
    EXPECT_EQ(ZelUtf32StringHash(&b), 0xFFFFFFFFu * 33u + 0xFFFFFFFFu);

    const int32_t set[] = {'c', 'b'};
    // The position in the text decides, not the order of the set: 'b' at 1 comes before 'c' at 2.
    EXPECT_EQ(ZelUtf32StringFindFirstOfCStrLen(&a, 0, set, 2), 1u);
    EXPECT_EQ(ZelUtf32StringFindFirstNotOfChar(&a, 0, 'a'), 1u);
    // A start beyond the end is taken as the last unit. The same number returned from a search, as
    // below, means nothing was found.
    EXPECT_EQ(ZelUtf32StringFindLastOfChar(&a, 0xFFFFFFFFu, 'a'), 0u);
    EXPECT_EQ(ZelUtf32StringFindLastOfCStrLen(&a, 1, set, 2), 1u);
    EXPECT_EQ(ZelUtf32StringFindFirstOfChar(&a, 3, 'c'), 0xFFFFFFFFu);
    // The index equal to the size gives the terminator; one further gives null.
    EXPECT_EQ(*ZelUtf32StringAt(&a, 3), 0);
    EXPECT_EQ(ZelUtf32StringAt(&a, 4), nullptr);
    ZelUtf32StringDestruct(&a);
    ZelUtf32StringDestruct(&b);
}

} // namespace QUILO_UNITY_ID
} // namespace
