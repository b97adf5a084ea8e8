/*
 * Puts a doubly linked list through assignment, range edits, swapping, copying and
 * reference-counted elements, with attention to what a failure leaves behind. The list record
 * itself closes the chain at both ends, so an empty list points at itself. Helpers fill a list,
 * read its values in both directions or collect node addresses, while global counters log
 * assignments and destroyed values and can make a copy fail. The counters are reset before each
 * test, and clearing a list is its whole teardown.
 */
#include "Zel/Os/ZelList.h"

#include "Zel/Os/ZelDeque.h"
#include "Zel/Os/ZelTreeMap.h"

#include "Zel/Os/ZelSharedPtr.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestRecord.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Walks both directions and checks that the chain closes on the record itself. */
std::vector<int> Values(ZelList<TestRecord>* list)
{
    // Values met going backward are put in front, so the two vectors match when the previous links
    // mirror the next links.
    std::vector<int> forward, backward;
    for (ZelListNode<TestRecord>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
    {
        // For the last node, next is the list record, so this also checks the record's own link to
        // that node.
        EXPECT_EQ(n->next->previous, n);
        forward.push_back(*n->element.value);
    }
    for (ZelListNode<TestRecord>* n = list->last; n != ZelListEnd(list); n = n->previous)
        backward.insert(backward.begin(), *n->element.value);
    EXPECT_EQ(forward, backward);
    return forward;
}

// Addresses tell a reused node from a new one that holds the same value.
std::vector<ZelListNode<TestRecord>*> Nodes(ZelList<TestRecord>* list)
{
    std::vector<ZelListNode<TestRecord>*> nodes;
    for (ZelListNode<TestRecord>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        nodes.push_back(n);
    return nodes;
}

class ZelListTest : public ::testing::Test
{
protected:
    void SetUp() override { TestRecordReset(); }
    void Fill(ZelList<TestRecord>* list, std::vector<int> values)
    {
        for (int v : values)
        {
            TestRecordValue r(v);
            ASSERT_TRUE(ZelListPushBack(list, r.get()));
        }
    }
    ZelTestAllocator alloc;
};

/* A node larger than the allocator's maximum is refused without asking the allocator, as by every
   container that allocates one block at a time. */
TEST_F(ZelListTest, ANodeAboveTheAllocatorsMaximumIsRefusedWithoutAskingIt)
{
    // A list node holds two links and an element, which is more than 8 bytes on 32-bit and 64-bit
    // platforms alike.
    alloc.base.maxAllocationSize = 8;
    ZelList<TestRecord> list;
    ZelListConstructDefault(&list, alloc.get());
    TestRecordValue r(1);
    EXPECT_FALSE(ZelListPushBack(&list, r.get()));
    EXPECT_EQ(ZelListBegin(&list), ZelListEnd(&list));

    ZelDeque<void*> deque;
    ZelDequeConstruct(&deque, alloc.get());
    void* v = &list;
    EXPECT_FALSE(ZelDequePushBack(&deque, &v));
    ZelDequeDestruct(&deque);

    ZelSet<uint32_t> tree;
    ZelTreeConstruct(&tree, alloc.get());
    const uint32_t key = 1;
    // False would also mean a key already present; the tree is empty, so here it means the refused
    // node.
    EXPECT_FALSE(ZelTreeInsert(&tree, &key).second);
    ZelTreeDestruct(&tree);

    EXPECT_EQ(alloc.lastRequest, 0u) << "the allocator was asked";
    EXPECT_EQ(alloc.allocations, 0);
}

TEST_F(ZelListTest, AssignReusesNodesAndAdjustsTheTail)
{
    ZelList<TestRecord> list, longer, shorter;
    ZelListConstructDefault(&list, alloc.get());
    ZelListConstructDefault(&longer, alloc.get());
    ZelListConstructDefault(&shorter, alloc.get());
    Fill(&list, {1, 2});
    Fill(&longer, {5, 6, 7, 8});
    Fill(&shorter, {9});
    auto before = Nodes(&list);

    ASSERT_EQ(ZelListAssign(&list, &longer), &list);
    EXPECT_EQ(Values(&list), (std::vector<int>{5, 6, 7, 8}));
    auto after = Nodes(&list);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    // 5 and 6 are assigned into the two existing nodes; 7 and 8 are copied into new ones, which
    // does not count as assigning.
    EXPECT_EQ(gTestRecord.assigns, 2);

    ASSERT_EQ(ZelListAssign(&list, &list), &list);
    EXPECT_EQ(Values(&list), (std::vector<int>{5, 6, 7, 8}));

    gTestRecord.destroyed.clear();
    ASSERT_EQ(ZelListAssign(&list, &shorter), &list);
    EXPECT_EQ(Values(&list), (std::vector<int>{9}));
    EXPECT_EQ(Nodes(&list)[0], before[0]);
    EXPECT_EQ(gTestRecord.destroyed, (std::vector<int>{6, 7, 8})) << "surplus erased from the front of the tail";

    // The list holds 9 in one node. 5 is assigned into it, which uses up no copy; 6 is the one
    // copy allowed and 7 fails. Nothing is rolled back, so after a null result the old content is
    // gone and the list is shorter than the source.
    gTestRecord.copyFailAfter = 1;
    EXPECT_EQ(ZelListAssign(&list, &longer), nullptr);
    gTestRecord.copyFailAfter = -1;
    EXPECT_EQ(Values(&list), (std::vector<int>{5, 6})) << "the node made before the failure stays";

    for (ZelList<TestRecord>* l : {&list, &longer, &shorter})
        ZelListClear(l);
}

TEST_F(ZelListTest, InsertRangeAndEraseRange)
{
    ZelList<TestRecord> list, source;
    ZelListConstructDefault(&list, alloc.get());
    ZelListConstructDefault(&source, alloc.get());
    Fill(&list, {1, 4});
    Fill(&source, {2, 3});
    // Ranges go in before the given node, so 2 and 3 land between 1 and 4; passing the end
    // appends.
    ZelListNode<TestRecord>* four = list.last;
    EXPECT_TRUE(ZelListInsertRange(&list, four, source.first, source.first)); /* empty range */
    ASSERT_TRUE(ZelListInsertRange(&list, four, ZelListBegin(&source), ZelListEnd(&source)));
    EXPECT_EQ(Values(&list), (std::vector<int>{1, 2, 3, 4}));

    // One node can be made, so 2 is appended and stays although 3 fails.
    alloc.FailAfter(1);
    EXPECT_FALSE(ZelListInsertRange(&list, ZelListEnd(&list), ZelListBegin(&source), ZelListEnd(&source)));
    alloc.Heal();
    EXPECT_EQ(Values(&list), (std::vector<int>{1, 2, 3, 4, 2}));

    // Looked up before the erase, which frees the node that leads to it.
    ZelListNode<TestRecord>* third = list.first->next->next;
    EXPECT_EQ(ZelListErase(&list, list.first->next), third);
    EXPECT_EQ(Values(&list), (std::vector<int>{1, 3, 4, 2}));

    EXPECT_EQ(ZelListEraseRange(&list, ZelListBegin(&list), ZelListEnd(&list)), ZelListEnd(&list));
    EXPECT_TRUE(ZelListEmpty(&list));
    EXPECT_EQ(list.first, ZelListEnd(&list));
    EXPECT_EQ(list.last, ZelListEnd(&list));
    ZelListClear(&source);
}

TEST_F(ZelListTest, SwapRelinksChainsAndAllocators)
{
    ZelTestAllocator other;
    ZelList<TestRecord> a, b;
    ZelListConstructDefault(&a, alloc.get());
    ZelListConstructDefault(&b, other.get());
    Fill(&b, {1, 2, 3});
    // The outer nodes link to the record that owns them, so the swap has to point them at the
    // other record and the emptied side at itself.
    ASSERT_TRUE(ZelListSwap(&a, &b));
    EXPECT_EQ(Values(&a), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ZelListEmpty(&b));
    EXPECT_EQ(b.last, ZelListEnd(&b));
    // The allocators travel with the nodes, so a later clear gives each node back to the allocator
    // that made it.
    EXPECT_EQ(a.allocator, other.get());
    EXPECT_EQ(b.allocator, alloc.get());

    Fill(&b, {7});
    ASSERT_TRUE(ZelListSwap(&a, &b));
    EXPECT_EQ(Values(&a), (std::vector<int>{7}));
    EXPECT_EQ(Values(&b), (std::vector<int>{1, 2, 3}));
    ZelListClear(&a);
    ASSERT_TRUE(ZelListSwap(&b, &a)); /* the mirror case: the first holds nodes, the second none */
    EXPECT_EQ(Values(&a), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ZelListEmpty(&b));
    ZelList<TestRecord> c, d;
    ZelListConstructDefault(&c, alloc.get());
    ZelListConstructDefault(&d, other.get());
    ASSERT_TRUE(ZelListSwap(&c, &d)); /* both empty: only the allocators move */
    EXPECT_TRUE(ZelListEmpty(&c));
    EXPECT_EQ(c.allocator, other.get());
    ZelListClear(&a);
    ZelListClear(&b);
}

TEST_F(ZelListTest, ConstructCopy)
{
    ZelTestAllocator other;
    ZelList<TestRecord> source, copy;
    ZelListConstructDefault(&source, other.get());
    // The copy takes over the source's allocator. While empty it owns no node, so the same record
    // can be constructed again below without a clear.
    ASSERT_EQ(ZelListConstructCopy(&copy, &source), &copy);
    EXPECT_TRUE(ZelListEmpty(&copy));
    EXPECT_EQ(copy.allocator, other.get());

    Fill(&source, {1, 2, 3});
    // 1 and 2 are copied and 3 fails. Unlike an assignment, which keeps a partial result, a failed
    // construction destroys what it made, front first.
    gTestRecord.copyFailAfter = 2;
    EXPECT_EQ(ZelListConstructCopy(&copy, &source), nullptr);
    gTestRecord.copyFailAfter = -1;
    EXPECT_EQ(gTestRecord.destroyed, (std::vector<int>{1, 2})) << "the nodes made are freed";
    ASSERT_EQ(ZelListConstructCopy(&copy, &source), &copy);
    EXPECT_EQ(Values(&copy), (std::vector<int>{1, 2, 3}));
    ZelListClear(&copy);
    ZelListClear(&source);
}

void DeleteInt(void* object, ZelAllocator* allocator)
{
    // The size has to match the one asked for when the object was allocated.
    ZelAllocatorDeallocate(allocator, object, sizeof(int));
}

TEST_F(ZelListTest, HandleListsCountReferences)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr p;
    ASSERT_NE(ZelSharedPtrConstruct(&p, ZelAllocatorAllocate(a, sizeof(int)), DeleteInt, a), nullptr);
    ZelList<ZelSharedPtr> shared;
    ZelList<ZelWeakPtr> weak;
    ZelListConstructDefault(&shared, alloc.get());
    ZelListConstructDefault(&weak, alloc.get());
    ASSERT_TRUE(ZelListPushBack(&shared, &p));
    ASSERT_TRUE(ZelListPushBack(&shared, &p));
    EXPECT_EQ(p.refCount->useCount.load(), 3);

    ASSERT_NE(ZelListInsert(&weak, ZelListEnd(&weak), &p), nullptr); /* a weak copy of a shared handle */
    ASSERT_TRUE(ZelListInsertRange(&weak, ZelListBegin(&weak), ZelListBegin(&shared), ZelListEnd(&shared)));
    EXPECT_EQ(p.refCount->useCount.load(), 3);
    // Three weak handles plus one count that the shared handles hold jointly, which is why 1
    // remains once both lists are cleared.
    EXPECT_EQ(p.refCount->weakCount.load(), 4);

    EXPECT_EQ(ZelListErase(&shared, ZelListBegin(&shared)), shared.last);
    EXPECT_EQ(p.refCount->useCount.load(), 2);
    ZelListClear(&shared);
    ZelListClear(&weak);
    EXPECT_EQ(p.refCount->useCount.load(), 1);
    EXPECT_EQ(p.refCount->weakCount.load(), 1);
    ZelSharedPtrDestruct(&p);
}

/* Unlike the plain range insert, the handle-list one takes back what it copied before a failure:
   the nodes that were there stay, linked as they were, and the shares come back. */
TEST_F(ZelListTest, HandleRangeInsertTakesBackAPartialCopy)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr p, q;
    ASSERT_NE(ZelSharedPtrConstruct(&p, ZelAllocatorAllocate(a, sizeof(int)), DeleteInt, a), nullptr);
    ASSERT_NE(ZelSharedPtrConstruct(&q, ZelAllocatorAllocate(a, sizeof(int)), DeleteInt, a), nullptr);
    ZelList<ZelSharedPtr> source, list;
    // The source's nodes come from the default allocator, so the failure set below strikes only
    // the list that receives the copies.
    ZelListConstructDefault(&source, a);
    ZelListConstructDefault(&list, alloc.get());
    ASSERT_TRUE(ZelListPushBack(&source, &p));
    ASSERT_TRUE(ZelListPushBack(&source, &q));
    ASSERT_TRUE(ZelListPushBack(&list, &q));
    ASSERT_TRUE(ZelListPushBack(&list, &q));
    ZelListNode<ZelSharedPtr>* second = list.last;
    auto objects = [&]
    {
        std::vector<void*> v;
        for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&list); n != ZelListEnd(&list); n = n->next)
        {
            EXPECT_EQ(n->next->previous, n);
            v.push_back(n->element.object);
        }
        return v;
    };

    // The copy of p is made and that of q fails. If the first copy stayed, p would count 3 and the
    // list would hold three objects.
    alloc.FailAfter(1);
    EXPECT_FALSE(ZelList_ZelSharedPtrInsertRange(&list, second, ZelListBegin(&source), ZelListEnd(&source)));
    alloc.Heal();
    EXPECT_EQ(objects(), (std::vector<void*>{q.object, q.object}));
    EXPECT_EQ(list.last, second);
    EXPECT_EQ(p.refCount->useCount.load(), 2);
    // The local handle, one node in the source and two in the list: 1 + 1 + 2 = 4, as before the
    // call.
    EXPECT_EQ(q.refCount->useCount.load(), 4);

    // With allocations working, the same call puts p and q before the second node and brings p to
    // 3: the local handle and one node in each list.
    ASSERT_TRUE(ZelList_ZelSharedPtrInsertRange(&list, second, ZelListBegin(&source), ZelListEnd(&source)));
    EXPECT_EQ(objects(), (std::vector<void*>{q.object, p.object, q.object, q.object}));
    EXPECT_EQ(p.refCount->useCount.load(), 3);
    ZelListClear(&list);
    ZelListClear(&source);
    // Each object is back to its local handle alone, so the destructs below release the last
    // share.
    EXPECT_EQ(p.refCount->useCount.load(), 1);
    EXPECT_EQ(q.refCount->useCount.load(), 1);
    ZelSharedPtrDestruct(&q);
    ZelSharedPtrDestruct(&p);
}

} // namespace QUILO_UNITY_ID
} // namespace
