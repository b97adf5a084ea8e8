#include "Zel/Os/ZelBitVector.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class BitVectorTest : public ::testing::Test
{
protected:
    ZelBitVector* Make(std::initializer_list<uint64_t> words)
    {
        vectors.emplace_back();
        ZelBitVector* v = &vectors.back();
        ZelBitVectorConstructDefault(v, alloc.get());
        for (uint64_t w : words)
            EXPECT_TRUE(ZelVectorPushBack(v, &w));
        return v;
    }
    static std::vector<uint64_t> Words(const ZelBitVector* v) { return std::vector<uint64_t>(v->begin, v->end); }
    void TearDown() override
    {
        for (ZelBitVector& v : vectors)
            ZelBitVectorDestruct(&v);
    }

    ZelTestAllocator alloc;
    std::deque<ZelBitVector> vectors;
};

TEST_F(BitVectorTest, SetGrowsWithZeroWordsAndUnsetNeverGrows)
{
    ZelBitVector* v = Make({});
    ASSERT_TRUE(ZelBitVectorSet(v, 64));
    EXPECT_EQ(Words(v), (std::vector<uint64_t>{0, 1}));

    ZelBitVector* w = Make({});
    ASSERT_TRUE(ZelBitVectorReserve(w, 1));
    uint64_t zero = 0;
    ASSERT_TRUE(ZelVectorPushBack(w, &zero));
    ASSERT_TRUE(ZelBitVectorSet(w, 200));
    EXPECT_EQ(ZelBitVectorGetNumWords(w), 4u);
    EXPECT_EQ(ZelVectorCapacity(w), 5u); /* the resize rule: 4 words plus the former 1 */
    EXPECT_TRUE(ZelBitVectorIsSet(w, 200));
    EXPECT_FALSE(ZelBitVectorIsSet(w, 199));

    EXPECT_TRUE(ZelBitVectorUnset(w, 1000));
    EXPECT_EQ(ZelBitVectorGetNumWords(w), 4u);
    EXPECT_FALSE(ZelBitVectorIsSet(w, 1000));
    EXPECT_TRUE(ZelBitVectorUnset(w, 200));
    EXPECT_TRUE(ZelBitVectorIsEmpty(w));

    EXPECT_EQ(ZelBitVectorGetWordConst(w, 4), nullptr);
    EXPECT_EQ(ZelBitVectorGetWordConst(w, 3), w->begin + 3);
    uint64_t* word = ZelBitVectorGetWord(w, 6);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(ZelBitVectorGetNumWords(w), 7u);
}

TEST_F(BitVectorTest, FailedGrowthKeepsTheBitsSetBefore)
{
    ZelBitVector* v = Make({});
    ASSERT_TRUE(ZelBitVectorSet(v, 5));
    alloc.FailNow();
    EXPECT_FALSE(ZelBitVectorSet(v, 500));
    EXPECT_EQ(ZelBitVectorGetWord(v, 20), nullptr);
    EXPECT_FALSE(ZelBitVectorReserveBits(v, 1000));
    EXPECT_TRUE(ZelBitVectorReserveBits(v, 0));
    alloc.Heal();
    EXPECT_EQ(Words(v), (std::vector<uint64_t>{1u << 5}));
}

TEST_F(BitVectorTest, SetRange)
{
    ZelBitVector* v = Make({});
    ASSERT_TRUE(ZelBitVectorSetRange(v, 3, 130));
    EXPECT_EQ(Words(v), (std::vector<uint64_t>{~uint64_t(0) << 3, ~uint64_t(0), 3}));

    ZelBitVector* e = Make({});
    EXPECT_TRUE(ZelBitVectorSetRange(e, 0, 0));
    EXPECT_EQ(e->begin, nullptr);
    EXPECT_TRUE(ZelBitVectorSetRange(e, 70, 70)); /* reserves, sets nothing */
    EXPECT_EQ(ZelBitVectorGetNumWords(e), 0u);
    EXPECT_EQ(ZelVectorCapacity(e), 2u);

    ZelBitVector* w = Make({});
    ASSERT_TRUE(ZelBitVectorSetRange(w, 64, 128));
    EXPECT_EQ(Words(w), (std::vector<uint64_t>{0, ~uint64_t(0)}));
}

TEST_F(BitVectorTest, WordwiseOperations)
{
    const uint64_t all = ~uint64_t(0);
    ZelBitVector* d = Make({0xF0});
    ASSERT_TRUE(ZelBitVectorOr(d, Make({0x0F, 0, 0x1, 0, 0})));
    EXPECT_EQ(Words(d), (std::vector<uint64_t>{0xFF, 0, 0x1})) << "zero source words never grow";

    ZelBitVector* a = Make({0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(ZelBitVectorAnd(a, Make({0x0F})));
    EXPECT_EQ(Words(a), (std::vector<uint64_t>{0x0F, 0, 0}));
    ASSERT_TRUE(ZelBitVectorAnd(a, Make({})));
    EXPECT_EQ(Words(a), (std::vector<uint64_t>{0, 0, 0}));
    EXPECT_TRUE(ZelBitVectorIsEmpty(a));

    ZelBitVector* n = Make({all, 0xFF});
    ASSERT_TRUE(ZelBitVectorAndNot(n, Make({0x0F, 0x0F, all, all})));
    EXPECT_EQ(Words(n), (std::vector<uint64_t>{all << 4, 0xF0}));

    ZelBitVector* x = Make({0x3, 0x4});
    EXPECT_TRUE(ZelBitVectorContains(x, Make({})));
    EXPECT_TRUE(ZelBitVectorContains(x, Make({0x3, 0x4, 0, 0})));
    EXPECT_TRUE(ZelBitVectorContains(x, Make({0x1})));
    EXPECT_FALSE(ZelBitVectorContains(x, Make({0x1, 0, 0x1})));
    EXPECT_FALSE(ZelBitVectorContains(Make({}), Make({0x8})));

    ZelBitVectorClearAll(x);
    EXPECT_EQ(ZelBitVectorGetNumWords(x), 0u);
    EXPECT_EQ(ZelVectorCapacity(x), 2u);
}

TEST_F(BitVectorTest, IsUniformOutside)
{
    const uint64_t all = ~uint64_t(0);
    ZelBitVector* mask = Make({0x0F, 0, 0x1, all});
    struct Case
    {
        const char* name;
        ZelBitVector* v;
        ZelBitVector* mask;
        size_t n;
        bool expected;
    } cases[] = {
        {"all 512 bits set", Make({all, all, all, all, all, all, all, all}), mask, 512, true},
        {"equal to the mask", Make({0x0F, 0, 0x1, all}), mask, 512, true},
        {"one bit set outside the mask", Make({0x1F}), mask, 512, false},
        {"set in whole words, clear in the tail", Make({all, all, all, all}), mask, 300, false},
        {"partial count inside the first word", Make({0xF0}), Make({}), 8, false},
        {"partial count, all set", Make({0xFF}), Make({}), 8, true},
        {"every position masked", Make({0x5}), Make({all}), 64, true},
        {"no position", Make({0x5}), Make({}), 0, true},
        {"differs only beyond n", Make({0, 0, 1}), Make({}), 128, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZelBitVectorIsUniformOutside(c.v, c.mask, c.n), c.expected) << c.name;
}

} // namespace QUILO_UNITY_ID
} // namespace
