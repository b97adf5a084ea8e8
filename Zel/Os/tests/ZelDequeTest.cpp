#include "Zel/Os/ZelDeque.h"

#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace
{
namespace QUILO_UNITY_ID
{

void* Ptr(uintptr_t i)
{
    return reinterpret_cast<void*>(i);
}

void* TakeFront(ZelDeque<void*>* d)
{
    void* value = *d->read;
    if (++d->read == d->end)
        d->read = d->begin;
    return value;
}

size_t Slots(const ZelDeque<void*>* d)
{
    return (size_t)(d->end - d->begin);
}

TEST(ZelDequeTest, GrowsFrom32ByDoublingAndKeepsOrder)
{
    ZelTestAllocator alloc;
    ZelDeque<void*> d;
    ZelDequeConstruct(&d, alloc.get());
    void* v = Ptr(1);
    ASSERT_TRUE(ZelDequePushBack(&d, &v));
    EXPECT_EQ(Slots(&d), 32u);
    for (uintptr_t i = 2; i <= 31; ++i)
    {
        v = Ptr(i);
        ASSERT_TRUE(ZelDequePushBack(&d, &v));
    }
    EXPECT_EQ(Slots(&d), 32u) << "31 elements fill 32 slots";
    v = Ptr(32);
    ASSERT_TRUE(ZelDequePushBack(&d, &v));
    EXPECT_EQ(Slots(&d), 64u);
    for (uintptr_t i = 1; i <= 32; ++i)
        ASSERT_EQ(TakeFront(&d), Ptr(i));
    EXPECT_TRUE(ZelDequeEmpty(&d));
    ZelDequeDestruct(&d);
}

TEST(ZelDequeTest, WrapsAndGrowsWhenWriteMeetsRead)
{
    ZelTestAllocator alloc;
    ZelDeque<void*> d;
    ZelDequeConstruct(&d, alloc.get());
    std::deque<void*> ref;
    std::mt19937 rng(5);
    uintptr_t next = 1;
    bool wrapped = false;
    for (int step = 0; step < 2000; ++step)
    {
        if (!ref.empty() && rng() % 3 == 0)
        {
            ASSERT_EQ(TakeFront(&d), ref.front());
            ref.pop_front();
            continue;
        }
        void* v = Ptr(next++);
        ASSERT_TRUE(ZelDequePushBack(&d, &v));
        ref.push_back(v);
        wrapped = wrapped || d.write < d.read;
        ASSERT_EQ(ZelDequeSize(&d), ref.size());
    }
    EXPECT_TRUE(wrapped);

    /* A failed growth leaves the ring as it was. */
    while (d.write + 1 != d.read && !(d.write + 1 == d.end && d.read == d.begin))
    {
        void* v = Ptr(next++);
        ASSERT_TRUE(ZelDequePushBack(&d, &v));
        ref.push_back(v);
    }
    void** begin = d.begin;
    alloc.FailNow();
    void* v = Ptr(next);
    EXPECT_FALSE(ZelDequePushBack(&d, &v));
    alloc.Heal();
    EXPECT_EQ(d.begin, begin);
    while (!ref.empty())
    {
        ASSERT_EQ(TakeFront(&d), ref.front());
        ref.pop_front();
    }
    ZelDequeDestruct(&d);
}

TEST(ZelDequeTest, CopyHasOneFreeSlot)
{
    ZelTestAllocator alloc;
    ZelDeque<void*> d, copy;
    ZelDequeConstruct(&d, alloc.get());
    ASSERT_EQ(ZelDequeConstructCopy(&copy, &d), &copy);
    EXPECT_EQ(copy.begin, nullptr);
    ZelDequeDestruct(&copy);
    EXPECT_EQ(alloc.allocations, 0) << "an empty ring holds no storage";

    for (uintptr_t i = 1; i <= 7; ++i)
    {
        void* v = Ptr(i);
        ASSERT_TRUE(ZelDequePushBack(&d, &v));
    }
    TakeFront(&d);
    TakeFront(&d);
    ASSERT_EQ(ZelDequeConstructCopy(&copy, &d), &copy);
    EXPECT_EQ(Slots(&copy), 6u);
    void* v = Ptr(8);
    ASSERT_TRUE(ZelDequePushBack(&copy, &v));
    EXPECT_EQ(Slots(&copy), 12u);
    for (uintptr_t i = 3; i <= 8; ++i)
        ASSERT_EQ(TakeFront(&copy), Ptr(i));
    ZelDequeDestruct(&copy);
    alloc.FailNow();
    EXPECT_EQ(ZelDequeConstructCopy(&copy, &d), nullptr);
    alloc.Heal();
    ZelDequeDestruct(&d);
}

} // namespace QUILO_UNITY_ID
} // namespace
