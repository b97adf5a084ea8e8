/*
 * Checks that string pairs clean up after a failed allocation, order by first string and then by
 * second, and work as vector elements. Pairs are built by a helper and must be destructed by hand,
 * since the counting allocator reports blocks still held when it goes out of scope. Failures are
 * produced by letting that allocator grant a set number of requests before it refuses.
 */
#include "Zel/Os/ZelStringPair.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace
{
namespace QUILO_UNITY_ID
{

// A failed construct is reported but does not stop the test. The caller owns the result and must
// destruct it.
ZelStringPair Pair(const char* first, const char* second, ZelAllocator* a = ZelAllocatorGetDefault())
{
    ZelStringPair p;
    EXPECT_NE(ZelStringPairConstructCStr(&p, first, second, a), nullptr);
    return p;
}

TEST(ZelStringPairTest, FailedCopyLeavesNothingConstructed)
{
    ZelTestAllocator b;
    ZelStringPair source = Pair("name", "value", b.get());
    size_t held = b.LiveCount();
    b.FailAfter(1); /* the first string copies, the second cannot */
    ZelStringPair copy;
    EXPECT_EQ(ZelStringPairConstructCopy(&copy, &source), nullptr);
    EXPECT_EQ(b.LiveCount(), held) << "the first copy was not given back";

    // The limit has been used up and stays at zero, so without this the next construct would be
    // refused too.
    b.Heal();
    ASSERT_NE(ZelStringPairConstructCopy(&copy, &source), nullptr);
    EXPECT_EQ(copy.first.allocator, b.get()) << "a copy takes its source's allocator";
    EXPECT_TRUE(ZelStringPairEqual(&copy, &source));

    // This pair uses the default allocator, yet the assign below is limited by b, because the
    // target keeps its own. Only the second string is checked afterwards.
    ZelStringPair other = Pair("longer name", "longer value");
    b.FailAfter(1); /* the name fits, the value does not */
    EXPECT_EQ(ZelStringPairAssign(&copy, &other), nullptr);
    EXPECT_TRUE(ZelStringEqualCStr(&copy.second, "value")) << "the pair stays valid";
    ZelStringPairDestruct(&other);
    ZelStringPairDestruct(&copy);
    ZelStringPairDestruct(&source);
    EXPECT_EQ(b.LiveCount(), 0u);
}

TEST(ZelStringPairTest, OrdersByNameThenValue)
{
    // The last case tells a comparison by parts from one of joined text: "ab" sorts after "a",
    // although "aba" would sort before "az".
    struct
    {
        const char *a1, *a2, *b1, *b2;
        bool less;
    } cases[] = {
        {"a", "z", "b", "a", true}, {"a", "b", "a", "c", true}, {"a", "b", "a", "b", false},
        {"b", "a", "a", "z", false}, {"a", "", "a", "b", true},  {"ab", "a", "a", "z", false},
    };
    for (const auto& c : cases)
    {
        ZelStringPair a = Pair(c.a1, c.a2), b = Pair(c.b1, c.b2);
        EXPECT_EQ(static_cast<bool>(ZelStringPairLess(&a, &b)), c.less) << c.a1 << c.a2 << " < " << c.b1 << c.b2;
        ZelStringPairDestruct(&a);
        ZelStringPairDestruct(&b);
    }
}

TEST(ZelStringPairTest, VectorsOfPairsCompareInOrder)
{
    ZelVector<ZelStringPair> x, y;
    ZelVectorConstructDefault(&x, ZelAllocatorGetDefault());
    ZelVectorConstructDefault(&y, ZelAllocatorGetDefault());
    ZelStringPair p = Pair("profile", "1"), q = Pair("level", "2");
    ASSERT_TRUE(ZelVectorPushBack(&x, &p));
    ASSERT_TRUE(ZelVectorPushBack(&x, &q));
    ASSERT_TRUE(ZelVectorPushBack(&y, &q));
    ASSERT_TRUE(ZelVectorPushBack(&y, &p));
    EXPECT_FALSE(ZelVectorEqual(&x, &y)) << "same pairs, different order";
    // The first elements decide: "level" sorts before "profile". Dropping the last element of y
    // therefore changes nothing.
    EXPECT_TRUE(ZelVectorLess(&y, &x));
    ZelVectorPopBack(&y);
    EXPECT_TRUE(ZelVectorLess(&y, &x));
    ZelVector<ZelStringPair> copy;
    ASSERT_NE(ZelVectorConstructCopy(&copy, &x), nullptr);
    EXPECT_TRUE(ZelVectorEqual(&copy, &x));
    EXPECT_FALSE(ZelVectorLess(&copy, &x));
    ZelVectorDestruct(&copy);
    // The vectors hold copies of their own, so p and q are destructed apart from them.
    ZelStringPairDestruct(&p);
    ZelStringPairDestruct(&q);
    ZelVectorDestruct(&x);
    ZelVectorDestruct(&y);
}

} // namespace QUILO_UNITY_ID
} // namespace
