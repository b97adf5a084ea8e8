#include "Zel/Os/ZelTreeMap.h"

#include "Zel/Os/ZelString.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

typedef ZelSet<uint32_t> Set;
typedef ZelMultiSet<uint32_t> MultiSet;
typedef ZelTreeNode<uint32_t> Node;

/* Checks links, exact heights and balance below n; returns the subtree height. */
uint32_t CheckSubtree(const Node* n, const Node* parent, Node* const* link, std::vector<uint32_t>* keys)
{
    if (n == nullptr)
        return 0;
    EXPECT_EQ(n->parent, parent);
    EXPECT_EQ(n->link, link);
    EXPECT_EQ(*n->link, n);
    uint32_t hl = CheckSubtree(n->left, n, &n->left, keys);
    keys->push_back(n->element);
    uint32_t hr = CheckSubtree(n->right, n, &n->right, keys);
    EXPECT_LE(hl > hr ? hl - hr : hr - hl, 1u) << "unbalanced at " << n->element;
    uint32_t h = 1 + (hl > hr ? hl : hr);
    EXPECT_EQ(n->height, h) << "height of " << n->element;
    return h;
}

template <typename Kind>
std::vector<uint32_t> CheckedKeys(ZelTree<Kind>* tree)
{
    std::vector<uint32_t> keys;
    CheckSubtree(tree->header.left, &tree->header, &tree->header.left, &keys);
    EXPECT_EQ(keys.size(), tree->size);
    std::vector<uint32_t> iterated;
    for (Node* n = ZelTreeBegin(tree); n != ZelTreeEnd(tree); ZelTreeNext(&n))
        iterated.push_back(n->element);
    EXPECT_EQ(iterated, keys);
    return keys;
}

/* Random inserts and erases (by position, by key, by range), checked after every step. */
template <typename Kind, typename Reference>
void RandomAgainstReference(uint32_t seed)
{
    ZelTestAllocator alloc;
    ZelTree<Kind> tree;
    ZelTreeConstruct(&tree, alloc.get());
    Reference ref;
    std::mt19937 rng(seed);
    for (int step = 0; step < 3000 && !::testing::Test::HasFailure(); ++step)
    {
        uint32_t key = rng() % 200;
        switch (rng() % 4)
        {
        case 0:
        case 1:
        {
            auto result = ZelTreeInsert(&tree, &key);
            if constexpr (Kind::kMulti)
            {
                ASSERT_NE(result, ZelTreeEnd(&tree));
                ref.insert(key);
                /* a new equal key follows the ones present */
                ZelTreeNext(&result);
                ASSERT_TRUE(result == ZelTreeEnd(&tree) || result->element > key);
            }
            else
                ASSERT_EQ(result.second, ref.insert(key).second);
            break;
        }
        case 2:
        {
            Node* n = ZelTreeLowerBound(&tree, &key);
            auto it = ref.lower_bound(key);
            ASSERT_EQ(n == ZelTreeEnd(&tree), it == ref.end());
            if (it == ref.end())
                break;
            ASSERT_EQ(n->element, *it);
            Node* next = ZelTreeErase(&tree, n);
            it = ref.erase(it);
            ASSERT_EQ(next == ZelTreeEnd(&tree), it == ref.end());
            if (it != ref.end())
            {
                ASSERT_EQ(next->element, *it);
            }
            break;
        }
        case 3:
            ASSERT_EQ(ZelTreeCount(&tree, &key), ref.count(key));
            if (rng() % 2)
            {
                ASSERT_EQ(ZelTreeEraseKey(&tree, &key), ref.erase(key));
            }
            break;
        }
        ASSERT_EQ(CheckedKeys(&tree), std::vector<uint32_t>(ref.begin(), ref.end())) << "step " << step;
    }
    /* Erasing everything in ascending order keeps the balance at every step. */
    while (!ZelTreeEmpty(&tree))
    {
        ZelTreeErase(&tree, ZelTreeBegin(&tree));
        CheckedKeys(&tree);
    }
    ZelTreeDestruct(&tree);
}

TEST(ZelTreeMapTest, SetStaysBalancedAgainstStdSet)
{
    for (uint32_t seed : {1u, 2u, 3u})
        RandomAgainstReference<ZelSetKind<uint32_t>, std::set<uint32_t>>(seed);
}

TEST(ZelTreeMapTest, MultiSetStaysBalancedAgainstStdMultiset)
{
    for (uint32_t seed : {4u, 5u, 6u})
        RandomAgainstReference<ZelMultiSetKind<uint32_t>, std::multiset<uint32_t>>(seed);
}

TEST(ZelTreeMapTest, ShapesOfSmallTrees)
{
    ZelTestAllocator alloc;
    Set tree;
    ZelTreeConstruct(&tree, alloc.get());
    EXPECT_EQ(ZelTreeBegin(&tree), ZelTreeEnd(&tree));
    EXPECT_EQ(ZelTreeFirst(&tree), nullptr);
    EXPECT_EQ(ZelTreeLast(&tree), nullptr);
    EXPECT_EQ(ZelTreeMaxSize(&tree), 0xFFFFFFFFu);
    for (uint32_t k : {1u, 2u, 3u})
        ASSERT_TRUE(ZelTreeInsert(&tree, &k).second);
    Node* root = tree.header.left;
    EXPECT_EQ(root->element, 2u);
    EXPECT_EQ(root->height, 2u);
    EXPECT_EQ(root->left->height, 1u);
    EXPECT_EQ(root->right->height, 1u);
    Node* last = ZelTreeLast(&tree);
    EXPECT_EQ(*ZelTreeNext(&last), ZelTreeEnd(&tree));

    /* A present key: the existing node, and the node made for it given back. */
    uint32_t two = 2;
    int before = alloc.allocations;
    auto again = ZelTreeInsert(&tree, &two);
    EXPECT_EQ(again.first, root);
    EXPECT_FALSE(again.second);
    EXPECT_EQ(alloc.live.size(), 3u);
    EXPECT_EQ(alloc.allocations, before + 1);
    /* The node comes first: without memory even a present key is refused. */
    alloc.FailNow();
    auto refused = ZelTreeInsert(&tree, &two);
    alloc.Heal();
    EXPECT_EQ(refused.first, ZelTreeEnd(&tree));
    EXPECT_FALSE(refused.second);

    uint32_t nine = 9;
    alloc.FailNow();
    auto failed = ZelTreeInsert(&tree, &nine);
    alloc.Heal();
    EXPECT_EQ(failed.first, ZelTreeEnd(&tree));
    EXPECT_FALSE(failed.second);
    EXPECT_EQ(ZelTreeSize(&tree), 3u);
    EXPECT_EQ(ZelTreeEraseKey(&tree, &nine), 0u);

    /* Erasing the root: the greatest node of its left subtree replaces it. */
    EXPECT_EQ(ZelTreeErase(&tree, root)->element, 3u);
    EXPECT_EQ(tree.header.left->element, 1u);
    EXPECT_EQ(CheckedKeys(&tree), (std::vector<uint32_t>{1, 3}));
    /* With no left child the replacement comes from the right, and the successor is returned. */
    EXPECT_EQ(ZelTreeErase(&tree, tree.header.left)->element, 3u);
    ZelTreeDestruct(&tree);
}

TEST(ZelTreeMapTest, MultiSetEqualRange)
{
    ZelTestAllocator alloc;
    MultiSet tree;
    ZelTreeConstruct(&tree, alloc.get());
    for (uint32_t k : {1u, 2u, 2u, 3u})
        ASSERT_NE(ZelTreeInsert(&tree, &k), nullptr);
    uint32_t two = 2;
    EXPECT_EQ(ZelTreeCount(&tree, &two), 2u);
    auto range = ZelTreeEqualRange(&tree, &two);
    EXPECT_EQ(range.first, ZelTreeLowerBound(&tree, &two));
    EXPECT_EQ(range.second, ZelTreeUpperBound(&tree, &two));
    Node* third = ZelTreeInsert(&tree, &two);
    Node* n = third;
    EXPECT_EQ((*ZelTreeNext(&n))->element, 3u) << "the third 2 lands after the others";
    uint32_t absent = 7;
    range = ZelTreeEqualRange(&tree, &absent);
    EXPECT_EQ(range.first, ZelTreeEnd(&tree));
    EXPECT_EQ(range.second, ZelTreeEnd(&tree));
    EXPECT_EQ(ZelTreeEraseKey(&tree, &two), 3u);
    EXPECT_EQ(CheckedKeys(&tree), (std::vector<uint32_t>{1, 3}));
    ZelTreeDestruct(&tree);

    /* Only equal keys: the range runs past the found node to the end, however the tree turned them. */
    for (uint32_t copies : {2u, 3u, 7u})
    {
        SCOPED_TRACE(copies);
        ZelTreeConstruct(&tree, alloc.get());
        uint32_t five = 5;
        for (uint32_t i = 0; i < copies; ++i)
            ASSERT_NE(ZelTreeInsert(&tree, &five), nullptr);
        range = ZelTreeEqualRange(&tree, &five);
        EXPECT_EQ(range.first, ZelTreeBegin(&tree));
        EXPECT_EQ(range.second, ZelTreeEnd(&tree));
        uint32_t inRange = 0;
        for (Node* at = range.first; at != range.second; ZelTreeNext(&at))
            ++inRange;
        EXPECT_EQ(inRange, copies);
        EXPECT_EQ(ZelTreeEraseKey(&tree, &five), copies);
        ZelTreeDestruct(&tree);
    }
}

std::map<std::string, int> Content(ZelMap<ZelString, int>* map)
{
    std::map<std::string, int> out;
    for (auto* n = ZelTreeBegin(map); n != ZelTreeEnd(map); ZelTreeNext(&n))
        out[n->element.key.data ? n->element.key.data : ""] = n->element.value;
    return out;
}

TEST(ZelTreeMapTest, StringMapCopyAssignAndSwap)
{
    ZelTestAllocator alloc, other;
    ZelMap<ZelString, int> map, copy, target, foreign;
    ZelTreeConstruct(&map, alloc.get());
    const char* names[] = {"delta", "alpha", "echo", "bravo", "charlie"};
    for (int i = 0; i < 5; ++i)
    {
        ZelKeyValue<ZelString, int> e;
        ASSERT_NE(ZelStringConstructCStr(&e.key, names[i], alloc.get()), nullptr);
        e.value = i;
        ASSERT_TRUE(ZelTreeInsert(&map, &e).second);
        ZelStringDestruct(&e.key);
    }
    ZelString key;
    ASSERT_NE(ZelStringConstructCStr(&key, "bravo", alloc.get()), nullptr);
    ASSERT_NE(ZelTreeFind(&map, &key), ZelTreeEnd(&map));
    EXPECT_EQ(ZelTreeFind(&map, &key)->element.value, 3);
    auto expected = Content(&map);

    ASSERT_EQ(ZelTreeConstructCopy(&copy, &map), &copy);
    EXPECT_EQ(Content(&copy), expected);
    EXPECT_EQ(copy.header.left->height, map.header.left->height);

    ZelTreeConstruct(&target, other.get());
    ASSERT_EQ(ZelTreeAssign(&target, &map), &target);
    EXPECT_EQ(Content(&target), expected);
    ASSERT_EQ(ZelTreeAssign(&target, &target), &target);
    EXPECT_EQ(Content(&target), expected);

    /* A failed copy leaves the destination as it was and nothing allocated. */
    ZelTreeConstruct(&foreign, other.get());
    ZelKeyValue<ZelString, int> e;
    ASSERT_NE(ZelStringConstructCStr(&e.key, "zulu", other.get()), nullptr);
    e.value = 26;
    ASSERT_TRUE(ZelTreeInsert(&foreign, &e).second);
    ZelStringDestruct(&e.key);
    size_t live = other.live.size();
    other.FailAfter(4);
    EXPECT_EQ(ZelTreeAssign(&foreign, &map), nullptr);
    EXPECT_FALSE(ZelTreeSwap(&foreign, &copy));
    other.Heal();
    EXPECT_EQ(other.live.size(), live);
    EXPECT_EQ(Content(&foreign), (std::map<std::string, int>{{"zulu", 26}}));

    /* Across allocators Swap copies; with one allocator it moves the roots. */
    ASSERT_TRUE(ZelTreeSwap(&foreign, &copy));
    EXPECT_EQ(Content(&foreign), expected);
    EXPECT_EQ(Content(&copy), (std::map<std::string, int>{{"zulu", 26}}));
    auto* root = map.header.left;
    ASSERT_TRUE(ZelTreeSwap(&map, &copy));
    EXPECT_EQ(copy.header.left, root);
    EXPECT_EQ(root->parent, &copy.header);
    EXPECT_EQ(Content(&copy), expected);

    /* Exchange needs no memory: with the other allocator out of it, the nodes change hands with
       their allocators, and each tree still finds its nodes and gives them back where they came from. */
    other.FailNow();
    auto* foreignRoot = foreign.header.left;
    ZelTreeExchange(&foreign, &map);
    other.Heal();
    EXPECT_EQ(foreign.allocator, alloc.get());
    EXPECT_EQ(map.allocator, other.get());
    EXPECT_EQ(map.header.left, foreignRoot);
    EXPECT_EQ(foreignRoot->parent, &map.header);
    EXPECT_EQ(Content(&map), expected);
    EXPECT_EQ(Content(&foreign), (std::map<std::string, int>{{"zulu", 26}}));
    EXPECT_NE(ZelTreeFind(&map, &key), ZelTreeEnd(&map));

    ZelStringDestruct(&key);
    for (auto* t : {&map, &copy, &target, &foreign})
        ZelTreeDestruct(t);
}

} // namespace QUILO_UNITY_ID
} // namespace
