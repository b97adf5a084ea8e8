/*
 * Runs a chained hash map through random operations, injected failures, copying, swapping and
 * owned string keys. A central helper walks the map's single node list, checks it against the
 * bucket array and returns the content as a standard multimap, so one call both compares contents
 * and checks the structure. Maps start as raw records: a successful construct comes before use and
 * is matched by a destruct. Failures are switched on in one of two separate allocators or in a
 * global record counter, and switched off before normal steps go on.
 */
#include "Zel/Os/ZelHashMap.h"

#include "Zel/Os/ZelString.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestRecord.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelHashMap<uint32_t, TestRecord> Map;
typedef ZelHashMapNode<uint32_t, TestRecord> Node;

/* Few distinct hashes so that buckets hold several keys. */
uint32_t CollidingHash(const uint32_t* key)
{
    // Keys 0 to 3 hash to 0, 4 to 7 to 1, and so on: with 17 buckets, keys 4 and 6 both land in
    // bucket 1.
    return *key / 4;
}

/* Every structural promise of the map, plus its content as a multimap. */
std::multimap<uint32_t, int> CheckedContent(Map* map)
{
    std::multimap<uint32_t, int> content;
    size_t bucketCount = ZelVectorSize(&map->buckets);
    EXPECT_GE(bucketCount, 2u);
    std::vector<uint32_t> seen(bucketCount, 0);
    std::set<uint32_t> closedKeys;
    Node* end = ZelHashMapEnd(map);
    Node* previous = nullptr;
    uint32_t total = 0;
    for (Node* n = ZelHashMapBegin(map); n != end; n = n->next, ++total)
    {
        uint32_t key = n->element.key;
        uint32_t bucket = map->hash(&key) % bucketCount;
        // A node opens a run when it is the first or its predecessor lies in another bucket.
        // Buckets are compared and not hashes, since two hashes can share one: with 2 buckets,
        // hashes 0 and 2 do.
        if (previous == nullptr || map->hash(&previous->element.key) % bucketCount != bucket)
        {
            // The count is raised further down, so a bucket met again after a gap already has a
            // nonzero count here.
            EXPECT_EQ(seen[bucket], 0u) << "bucket " << bucket << " is not one run";
            EXPECT_EQ(map->buckets.begin[bucket].first, n) << "bucket " << bucket << " first node";
        }
        if (previous == nullptr || previous->element.key != key)
        {
            EXPECT_TRUE(closedKeys.insert(key).second) << "equal keys " << key << " not adjacent";
        }
        ++seen[bucket];
        // Equal keys keep the order of the walk in the multimap, so comparing two contents also
        // compares the order inside a group.
        content.emplace(key, *n->element.value.value);
        previous = n;
    }
    EXPECT_EQ(total, map->size);
    for (size_t b = 0; b < bucketCount; ++b)
    {
        EXPECT_EQ(map->buckets.begin[b].count, seen[b]) << "bucket " << b;
        if (seen[b] == 0)
        {
            // An empty bucket holds its own map's end, so code that moves buckets between maps has
            // to rewrite these pointers too.
            EXPECT_EQ(map->buckets.begin[b].first, end) << "empty bucket " << b;
        }
    }
    return content;
}

class ZelHashMapTest : public ::testing::Test
{
protected:
    void SetUp() override { TestRecordReset(); }
    void Construct(Map* map, uint32_t hint = 0)
    {
        // A hint of 0 gives 2 buckets, the smallest table size, so a third element already calls
        // for growth.
        ASSERT_EQ(ZelHashMapConstruct(map, CollidingHash, hint, buckets.get(), nodes.get()), map);
    }
    Node* Insert(Map* map, uint32_t key, int value, bool multi = false)
    {
        TestRecordValue r(value);
        ZelHashMapEntry<uint32_t, TestRecord> e = {key, r.record};
        if (multi)
            return ZelHashMapInsertMulti(map, &e);
        auto result = ZelHashMapInsert(map, &e);
        return result.second ? result.first : nullptr;
    }
    ZelTestAllocator buckets;
    ZelTestAllocator nodes;
};

TEST(ZelHashMapBucketCount, FirstTablePrimeNotBelowTheRequest)
{
    // A request between two table primes takes the higher one: 18 is above 17 and gives 31. Past
    // the last prime the result is that prime, so 0xFFFFFFFF yields a count smaller than the
    // request.
    struct
    {
        uint32_t n, count;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 7}, {16, 17}, {18, 31}, {8192, 16381},
                 {4294967291u, 4294967291u}, {0xFFFFFFFFu, 4294967291u}};
    for (auto c : cases)
        EXPECT_EQ(ZelHashMapGetBucketCount(c.n), c.count) << c.n;
}

TEST_F(ZelHashMapTest, RandomOperationsMatchReference)
{
    Map map;
    Construct(&map, 16);
    EXPECT_EQ(ZelVectorSize(&map.buckets), 17u);
    std::multimap<uint32_t, int> ref;
    std::mt19937 rng(99);
    for (int step = 0; step < 4000; ++step)
    {
        uint32_t key = rng() % 64;
        int value = (int)(rng() % 1000);
        switch (rng() % 7)
        {
        case 0:
        case 1:
        {
            TestRecordValue r(value);
            ZelHashMapEntry<uint32_t, TestRecord> e = {key, r.record};
            auto result = ZelHashMapInsert(&map, &e);
            bool present = ref.count(key) != 0;
            ASSERT_EQ(result.second, !present);
            ASSERT_EQ(result.first->element.key, key);
            if (!present)
                ref.emplace(key, value);
            break;
        }
        case 2:
        {
            Node* n = Insert(&map, key, value, true);
            ASSERT_NE(n, nullptr);
            /* a new equal key goes in front of its group */
            ASSERT_EQ(ZelHashMapFind(&map, &key), n);
            // The hint puts the new pair before its equals in the reference too; a plain emplace
            // would put it behind them.
            ref.emplace_hint(ref.lower_bound(key), key, value);
            break;
        }
        case 3:
            ASSERT_EQ(ZelHashMapEraseKey(&map, &key), ref.erase(key));
            break;
        case 4:
        {
            Node* n = ZelHashMapFind(&map, &key);
            if (n == ZelHashMapEnd(&map))
            {
                ASSERT_EQ(ref.count(key), 0u);
                break;
            }
            Node* next = n->next;
            ASSERT_EQ(ZelHashMapErase(&map, n), next);
            ref.erase(ref.find(key)); /* keys are compared as multisets below */
            break;
        }
        case 5:
        {
            auto range = ZelHashMapEqualRange(&map, &key);
            uint32_t count = 0;
            for (Node* n = range.first; n != range.second; n = n->next, ++count)
                ASSERT_EQ(n->element.key, key);
            ASSERT_EQ(count, ref.count(key));
            ASSERT_EQ(ZelHashMapCount(&map, &key), ref.count(key));
            break;
        }
        case 6:
            if (rng() % 50 == 0)
            {
                ZelHashMapClear(&map);
                ref.clear();
            }
            break;
        }
        // While allocations work, growth keeps at least one bucket per element.
        ASSERT_GE(ZelVectorSize(&map.buckets), map.size);
        auto content = CheckedContent(&map);
        // Values are left out because the single erase may take a different one of several equal
        // keys from the reference than from the map.
        std::multiset<uint32_t> keys, refKeys;
        for (auto& kv : content)
            keys.insert(kv.first);
        for (auto& kv : ref)
            refKeys.insert(kv.first);
        ASSERT_EQ(keys, refKeys) << "step " << step;
        // The helper's checks do not end the test, so the loop is left here before later steps
        // report the same damage again.
        if (HasFailure())
            break;
    }
    ZelHashMapDestruct(&map);
}

TEST_F(ZelHashMapTest, InsertFailures)
{
    Map map;
    Construct(&map);
    ASSERT_NE(Insert(&map, 1, 10), nullptr);
    ASSERT_NE(Insert(&map, 2, 20), nullptr);

    /* A bucket array that cannot grow does not stop the insertion. */
    buckets.FailNow();
    // Three elements call for more than 2 buckets; the map stays at 2 and its runs get longer.
    ASSERT_NE(Insert(&map, 3, 30), nullptr);
    EXPECT_EQ(ZelVectorSize(&map.buckets), 2u);
    buckets.Heal();

    /* A node or value that cannot be made leaves the map unchanged. */
    auto before = CheckedContent(&map);
    nodes.FailNow();
    TestRecordValue r(40);
    ZelHashMapEntry<uint32_t, TestRecord> e = {4, r.record};
    auto result = ZelHashMapInsert(&map, &e);
    EXPECT_EQ(result.first, nullptr);
    EXPECT_FALSE(result.second);
    EXPECT_EQ(ZelHashMapInsertMulti(&map, &e), nullptr);
    nodes.Heal();
    // 0 makes the very next record copy fail and -1 turns that off. The allocators work again
    // here, so the value copy is the one thing that fails.
    gTestRecord.copyFailAfter = 0;
    EXPECT_EQ(ZelHashMapInsert(&map, &e).first, nullptr);
    gTestRecord.copyFailAfter = -1;
    EXPECT_EQ(CheckedContent(&map), before);

    /* A present key gives the existing node, and no allocation is left behind. */
    TestRecordValue other(99);
    ZelHashMapEntry<uint32_t, TestRecord> again = {2, other.record};
    result = ZelHashMapInsert(&map, &again);
    EXPECT_FALSE(result.second);
    EXPECT_EQ(*result.first->element.value.value, 20);
    EXPECT_EQ(map.size, 3u);
    ZelHashMapDestruct(&map);

    buckets.FailNow();
    EXPECT_EQ(ZelHashMapConstruct(&map, CollidingHash, 16, buckets.get(), nodes.get()), nullptr);
    buckets.Heal();
}

TEST_F(ZelHashMapTest, CopyAssignAndSwapRepointBuckets)
{
    Map source, copy, target, other;
    Construct(&source);
    // Keys 0, 3, ... 57 get the values 0 to 19. The second key 0 added below goes in front of the
    // first, so its group reads 100, 0.
    for (uint32_t k = 0; k < 20; ++k)
        ASSERT_NE(Insert(&source, k * 3, (int)k, k % 5 == 0), nullptr);
    ASSERT_NE(Insert(&source, 0, 100, true), nullptr);
    auto expected = CheckedContent(&source);

    ASSERT_EQ(ZelHashMapConstructCopy(&copy, &source), &copy);
    EXPECT_EQ(CheckedContent(&copy), expected);

    Construct(&target);
    // 7 is no multiple of 3, so it would show up if the assignment left old content behind.
    ASSERT_NE(Insert(&target, 7, 7), nullptr);
    ASSERT_EQ(ZelHashMapAssign(&target, &source), &target);
    EXPECT_EQ(CheckedContent(&target), expected);
    ASSERT_EQ(ZelHashMapAssign(&target, &target), &target);
    EXPECT_EQ(CheckedContent(&target), expected);

    /* A copy that fails halfway leaves a valid, empty map. */
    Map small;
    Construct(&small);
    ASSERT_NE(Insert(&small, 1, 1), nullptr);
    // The source has 21 elements, so limits of 3 and 5 copies both strike midway. A failed copy
    // construction leaves nothing to destruct, which is why the last loop skips that map.
    gTestRecord.copyFailAfter = 3;
    EXPECT_EQ(ZelHashMapAssign(&small, &source), nullptr);
    gTestRecord.copyFailAfter = 5;
    EXPECT_EQ(ZelHashMapConstructCopy(&other, &source), nullptr);
    gTestRecord.copyFailAfter = -1;
    EXPECT_TRUE(CheckedContent(&small).empty());
    ASSERT_NE(Insert(&small, 2, 2), nullptr);

    /* Swap: whole lists and arrays change hands; empty buckets point at their own map. */
    ASSERT_TRUE(ZelHashMapSwap(&small, &copy));
    EXPECT_EQ(CheckedContent(&small), expected);
    EXPECT_EQ(CheckedContent(&copy), (std::multimap<uint32_t, int>{{2, 2}}));

    ZelTestAllocator foreign;
    Map elsewhere;
    // Shares the bucket allocator and differs in the node allocator alone, which is enough for the
    // swap to be refused.
    ASSERT_EQ(ZelHashMapConstruct(&elsewhere, CollidingHash, 0, buckets.get(), foreign.get()), &elsewhere);
    EXPECT_FALSE(ZelHashMapSwap(&elsewhere, &copy));

    ZelHashMapClear(&small);
    EXPECT_EQ(ZelVectorSize(&small.buckets), ZelVectorSize(&source.buckets)) << "clear keeps the buckets";
    CheckedContent(&small);

    ZelPair<uint32_t, uint32_t> stats;
    ZelHashMapGetBucketStats(&source, &stats);
    // The pair holds the smallest and the largest bucket count. The 21 elements have 15 distinct
    // hashes and at least 21 buckets, so some bucket is empty.
    EXPECT_EQ(stats.first, 0u);
    EXPECT_GE(stats.second, 3u); /* 0 twice and 3 share one hash */

    for (Map* m : {&source, &copy, &target, &small, &elsewhere})
        ZelHashMapDestruct(m);
}

TEST_F(ZelHashMapTest, StringKeysAreOwnedByTheMap)
{
    ZelHashMap<ZelString, void*> map;
    ASSERT_EQ(ZelHashMapConstruct(&map, ZelStringHash, 16, buckets.get(), nodes.get()), &map);
    int targets[3];
    const char* names[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i)
    {
        ZelHashMapEntry<ZelString, void*> e;
        ASSERT_NE(ZelStringConstructCStr(&e.key, names[i], nodes.get()), nullptr);
        e.value = &targets[i];
        ASSERT_TRUE(ZelHashMapInsert(&map, &e).second);
        ZelStringDestruct(&e.key); /* the map holds its own copy */
    }
    // A separate string with the same text, so the lookup has to match by content and not by
    // address.
    ZelString key;
    ASSERT_NE(ZelStringConstructCStr(&key, "two", nodes.get()), nullptr);
    auto found = ZelHashMapFind(&map, &key);
    ASSERT_NE(found, ZelHashMapEnd(&map));
    EXPECT_EQ(found->element.value, &targets[1]);
    EXPECT_EQ(ZelHashMapEraseKey(&map, &key), 1u);
    EXPECT_EQ(ZelHashMapFind(&map, &key), ZelHashMapEnd(&map));
    EXPECT_EQ(ZelHashMapSize(&map), 2u);
    // The erase destroyed the map's copy of the key; this one still belongs to the test.
    ZelStringDestruct(&key);
    ZelHashMapDestruct(&map);
}

} // namespace QUILO_UNITY_ID
} // namespace
