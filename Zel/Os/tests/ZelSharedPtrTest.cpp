#include "Zel/Os/ZelSharedPtr.h"

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

int gDeleted;

void CountingDeleter(void* object, ZelAllocator* allocator)
{
    ++gDeleted;
    ZelAllocatorDeallocate(allocator, object, sizeof(int));
}

ZelSharedPtr MakeInt(int value)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    int* object = static_cast<int*>(ZelAllocatorAllocate(a, sizeof(int)));
    *object = value;
    ZelSharedPtr p;
    EXPECT_NE(ZelSharedPtrConstruct(&p, object, CountingDeleter, a), nullptr);
    return p;
}

void CountingDestroy(void* object, const void* context)
{
    ++gDeleted;
    EXPECT_EQ(context, &gDeleted);
    *static_cast<int*>(object) = -1;
}

void NeverCalled(void*, ZelAllocator*)
{
    ADD_FAILURE() << "the deleter of an object that lives in its count block ran";
}

ZelSharedPtr MakeIntInPlace(int value, ZelAllocator* a = ZelAllocatorGetDefault())
{
    int* object = static_cast<int*>(ZelSharedPtrObjectAllocate(a, sizeof(int)));
    EXPECT_NE(object, nullptr);
    *object = value;
    ZelSharedPtr p;
    EXPECT_EQ(ZelSharedPtrConstructInPlace(&p, object, CountingDestroy, &gDeleted, NeverCalled, a), &p);
    return p;
}

/* An allocator that fails after a set number of successful requests. */
struct FailingAllocator
{
    ZelAllocator base;
    int remaining;
};

void* FailingAllocate(ZelAllocator* a, size_t n)
{
    FailingAllocator* f = reinterpret_cast<FailingAllocator*>(a);
    if (f->remaining-- <= 0)
        return nullptr;
    return malloc(n);
}

void FailingDeallocate(ZelAllocator*, void* p, size_t)
{
    free(p);
}

TEST(ZelSharedPtrTest, LifecycleOfBlockAndObject)
{
    gDeleted = 0;
    ZelSharedPtr a = MakeInt(7);
    ZelSharedPtr b;
    ZelSharedPtrConstructCopy(&b, &a);
    EXPECT_EQ(a.refCount->useCount, 2);
    EXPECT_EQ(a.refCount->weakCount, 1);

    ZelWeakPtr w;
    ZelWeakPtrConstructFromSharedPtr(&w, &a);
    EXPECT_EQ(a.refCount->weakCount, 2);

    /* Self-assignment and assignment between holders of one block change nothing. */
    ZelSharedPtrAssign(&a, &a);
    ZelSharedPtrAssign(&b, &a);
    EXPECT_EQ(a.refCount->useCount, 2);
    EXPECT_EQ(gDeleted, 0);

    ZelSharedPtrDestruct(&a);
    EXPECT_EQ(gDeleted, 0);
    ZelSharedPtr locked;
    ASSERT_NE(ZelSharedPtrConstructFromWeakPtr(&locked, &w), nullptr);
    EXPECT_EQ(*static_cast<int*>(locked.object), 7);
    ZelSharedPtrDestruct(&locked);

    ZelSharedPtrDestruct(&b);
    EXPECT_EQ(gDeleted, 1);
    /* The block outlives the object while a weak pointer holds it; locking then fails. */
    EXPECT_EQ(w.refCount->useCount, 0);
    EXPECT_EQ(ZelSharedPtrConstructFromWeakPtr(&locked, &w), nullptr);
    /* Empty, not holding the freed object for a caller that asks for it. */
    EXPECT_EQ(locked.refCount, nullptr);
    EXPECT_EQ(locked.object, nullptr);
    ZelSharedPtrDestruct(&locked);
    ZelWeakPtrDestruct(&w);
}

TEST(ZelSharedPtrTest, AssignOverLastReferenceRunsOldDeleter)
{
    gDeleted = 0;
    ZelSharedPtr a = MakeInt(1);
    ZelSharedPtr b = MakeInt(2);
    ZelSharedPtrAssign(&a, &b);
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(*static_cast<int*>(a.object), 2);
    EXPECT_EQ(b.refCount->useCount, 2);
    ZelSharedPtrDestruct(&a);
    ZelSharedPtrDestruct(&b);
    EXPECT_EQ(gDeleted, 2);

    ZelSharedPtr empty;
    ZelSharedPtrConstructDefault(&empty);
    ZelSharedPtrDestruct(&empty);
}

TEST(ZelSharedPtrTest, ConstructFailureLeavesObjectToCaller)
{
    FailingAllocator f;
    ZelAllocatorConstruct(&f.base, FailingAllocate, FailingDeallocate, 0xFFFFFFFFu, nullptr);
    f.remaining = 0;
    int object = 3;
    /* A holder reused after its release still names the old block; a failed wrap must not leave
       that for a later release to free again. */
    ZelSharedPtrRefCount stale;
    ZelSharedPtr p;
    p.refCount = &stale;
    EXPECT_EQ(ZelSharedPtrConstruct(&p, &object, nullptr, &f.base), nullptr);
    EXPECT_EQ(p.refCount, nullptr);
    EXPECT_EQ(object, 3);
    ZelSharedPtrDestruct(&p);
}

TEST(ZelSharedPtrTest, InPlaceObjectLivesInItsCountBlock)
{
    gDeleted = 0;
    ZelTestAllocator allocator;
    ZelSharedPtr a = MakeIntInPlace(7, allocator.get());
    EXPECT_EQ(allocator.allocations, 1);
    EXPECT_EQ(a.allocator, allocator.get());
    EXPECT_EQ(a.refCount->useCount, 1);
    EXPECT_EQ(a.refCount->weakCount, 1);

    /* An aliasing handle released last still destroys the block's own object. */
    ZelSharedPtr alias;
    ZelSharedPtrConstructCopy(&alias, &a);
    int other = 5;
    alias.object = &other;
    ZelWeakPtr w;
    ZelWeakPtrConstructFromSharedPtr(&w, &a);
    int* object = static_cast<int*>(a.object);
    ZelSharedPtrDestruct(&a);
    EXPECT_EQ(gDeleted, 0);
    ZelSharedPtrDestruct(&alias);
    EXPECT_EQ(gDeleted, 1);
    EXPECT_EQ(other, 5);

    /* The storage stays with the counts while the weak pointer holds them: it reads as destroyed. */
    EXPECT_EQ(*object, -1);
    EXPECT_EQ(allocator.LiveCount(), 1u);
    ZelSharedPtr locked;
    EXPECT_EQ(ZelSharedPtrConstructFromWeakPtr(&locked, &w), nullptr);
    ZelWeakPtrDestruct(&w);
    EXPECT_EQ(allocator.LiveCount(), 0u); /* and the block went back with the size it was given out with */
}

TEST(ZelSharedPtrTest, InPlaceStorageThatCannotBeHadOrIsNeverUsed)
{
    ZelTestAllocator allocator;
    allocator.FailNow();
    EXPECT_EQ(ZelSharedPtrObjectAllocate(allocator.get(), 16), nullptr);
    allocator.Heal();
    EXPECT_EQ(ZelSharedPtrObjectAllocate(allocator.get(), 0), nullptr);
    EXPECT_EQ(ZelSharedPtrObjectAllocate(allocator.get(), (size_t)UINT32_MAX), nullptr);
    EXPECT_EQ(allocator.allocations, 0);

    /* A constructor that fails before wrapping gives the storage back alone. */
    void* object = ZelSharedPtrObjectAllocate(allocator.get(), 40);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % alignof(max_align_t), 0u);
    ZelSharedPtrObjectDeallocate(allocator.get(), object);
    EXPECT_EQ(allocator.LiveCount(), 0u);
}

TEST(ZelSharedPtrTest, ConcurrentCopyReleaseAndLock)
{
    for (bool inPlace : {false, true})
    {
        SCOPED_TRACE(inPlace ? "in place" : "apart");
        gDeleted = 0;
        ZelSharedPtr root = inPlace ? MakeIntInPlace(42) : MakeInt(42);
        ZelWeakPtr weak;
        ZelWeakPtrConstructFromSharedPtr(&weak, &root);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
        {
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i)
                {
                    ZelSharedPtr copy;
                    ZelSharedPtrConstructCopy(&copy, &root);
                    ZelWeakPtr w2;
                    ZelWeakPtrConstructCopy(&w2, &weak);
                    ZelSharedPtr locked;
                    if (ZelSharedPtrConstructFromWeakPtr(&locked, &w2))
                        ZelSharedPtrDestruct(&locked);
                    ZelWeakPtrDestruct(&w2);
                    ZelSharedPtrDestruct(&copy);
                }
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(root.refCount->useCount, 1);
        EXPECT_EQ(root.refCount->weakCount, 2);
        ZelSharedPtrDestruct(&root);
        EXPECT_EQ(gDeleted, 1);
        ZelWeakPtrDestruct(&weak);
    }
}

/* Owners without weak pointers releasing at once: whichever is last, by decrement or as the only
   owner left, runs the one destroy and frees the block once (the sanitizers see any second free). */
TEST(ZelSharedPtrTest, ConcurrentLastReleasesWithoutWeakPointers)
{
    for (bool inPlace : {false, true})
    {
        SCOPED_TRACE(inPlace ? "in place" : "apart");
        gDeleted = 0;
        const int rounds = 300;
        for (int round = 0; round < rounds; ++round)
        {
            ZelSharedPtr root = inPlace ? MakeIntInPlace(round) : MakeInt(round);
            ZelSharedPtr copies[4];
            for (ZelSharedPtr& c : copies)
                ZelSharedPtrConstructCopy(&c, &root);
            ZelSharedPtrDestruct(&root);
            std::vector<std::thread> threads;
            for (ZelSharedPtr& c : copies)
                threads.emplace_back([&c] { ZelSharedPtrDestruct(&c); });
            for (auto& t : threads)
                t.join();
        }
        EXPECT_EQ(gDeleted, rounds);
    }
}

/* An in-place record's handle and, beside it, nothing, a copy or a weak pointer (Empty: nothing,
   for a case that releases the empty copy handle). */
enum class Other
{
    None,
    Copy,
    Weak,
    Empty
};
struct Holders_
{
    ZelSharedPtr root;
    ZelSharedPtr copy;
    ZelWeakPtr weak;
    Holders_(Other other, int value, ZelAllocator* allocator) : root(MakeIntInPlace(value, allocator))
    {
        ZelSharedPtrConstructDefault(&copy);
        ZelWeakPtrConstructDefault(&weak);
        if (other == Other::Copy)
            ZelSharedPtrConstructCopy(&copy, &root);
        if (other == Other::Weak)
            ZelWeakPtrConstructFromSharedPtr(&weak, &root);
    }
};

/* A caller's own release of an in-place record: only the sole owner gets the block, a weak pointer
   left over fails to lock from then on and frees the block when it goes. */
TEST(ZelSharedPtrTest, SoleInPlaceTakesOnlyTheLastOwnersReference)
{
    for (Other other : {Other::None, Other::Copy, Other::Weak})
    {
        SCOPED_TRACE(static_cast<int>(other));
        gDeleted = 0;
        ZelTestAllocator allocator;
        Holders_ holders(other, 5, allocator.get());
        ZelSharedPtr& root = holders.root;
        ZelSharedPtr& copy = holders.copy;
        ZelWeakPtr& weak = holders.weak;
        ZelSharedPtrInPlaceHead* head = ZelSharedPtrSoleInPlace(&root);
        if (other == Other::Copy)
        {
            ASSERT_EQ(head, nullptr);
            EXPECT_EQ(root.refCount->useCount, 2);
            ZelSharedPtrDestruct(&root);
            ZelSharedPtrDestruct(&copy);
            EXPECT_EQ(gDeleted, 1);
            EXPECT_EQ(allocator.LiveCount(), 0u);
            continue;
        }
        ASSERT_NE(head, nullptr);
        ZelSharedPtr locked;
        EXPECT_EQ(other == Other::Weak ? ZelSharedPtrConstructFromWeakPtr(&locked, &weak) : nullptr, nullptr);
        head->destroy(reinterpret_cast<char*>(head) + kZelSharedPtrObjectOffset, head->context);
        ZelSharedPtrSoleInPlaceFree(&root, head);
        EXPECT_EQ(gDeleted, 1);
        EXPECT_EQ(allocator.LiveCount(), other == Other::Weak ? 1u : 0u);
        ZelWeakPtrDestruct(&weak);
        EXPECT_EQ(allocator.LiveCount(), 0u);
    }
}

/* Releasing unless last: a copy goes and empties its handle; an empty handle, or the only owner
   (weak pointers own nothing), stays as it was. */
TEST(ZelSharedPtrTest, ReleaseUnlessLastLeavesTheOnlyOwnerAlone)
{
    for (Other other : {Other::None, Other::Copy, Other::Weak, Other::Empty})
    {
        SCOPED_TRACE(static_cast<int>(other));
        gDeleted = 0;
        ZelTestAllocator allocator;
        Holders_ holders(other, 7, allocator.get());
        ZelSharedPtr& root = holders.root;
        ZelSharedPtr& copy = holders.copy;
        ZelWeakPtr& weak = holders.weak;
        if (other == Other::Empty)
        {
            EXPECT_FALSE(ZelSharedPtrReleaseUnlessLast(&copy));
            EXPECT_EQ(copy.refCount, nullptr);
        }
        const bool released = ZelSharedPtrReleaseUnlessLast(other == Other::Copy ? &copy : &root);
        EXPECT_EQ(released, other == Other::Copy);
        EXPECT_EQ(copy.refCount, nullptr);
        EXPECT_EQ(copy.object, nullptr);
        ASSERT_NE(root.refCount, nullptr);
        EXPECT_EQ(root.refCount->useCount, 1);
        EXPECT_EQ(gDeleted, 0);
        ZelSharedPtrDestruct(&root);
        EXPECT_EQ(gDeleted, 1);
        ZelWeakPtrDestruct(&weak);
        EXPECT_EQ(allocator.LiveCount(), 0u);
    }
}

/* Holders that count as last together (two that let go at once, beside a third that they keep
   alive): of the two, exactly one keeps its reference, whichever order the exchanges run in. */
TEST(ZelSharedPtrTest, ReleaseUnlessAtMostLeavesExactlyOneOfTwoAtOnce)
{
    for (int round = 0; round < 500; ++round)
    {
        gDeleted = 0;
        ZelSharedPtr kept = MakeIntInPlace(round);
        ZelSharedPtr holders[2];
        for (ZelSharedPtr& h : holders)
            ZelSharedPtrConstructCopy(&h, &kept);
        std::atomic<int> ready{0};
        bool released[2] = {};
        auto leave = [&](int i)
        {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            released[i] = ZelSharedPtrReleaseUnlessAtMost(&holders[i], 2) != 0;
        };
        std::thread other(leave, 1);
        leave(0);
        other.join();
        ASSERT_NE(released[0], released[1]) << "round " << round;
        const ZelSharedPtr& last = holders[released[0] ? 1 : 0];
        ASSERT_NE(last.refCount, nullptr);
        EXPECT_EQ(last.refCount->useCount, 2);
        EXPECT_EQ(holders[released[0] ? 0 : 1].refCount, nullptr);
        for (ZelSharedPtr& h : holders)
            ZelSharedPtrDestruct(&h);
        ZelSharedPtrDestruct(&kept);
        EXPECT_EQ(gDeleted, 1);
    }
}

/* The last owner's release and its in-place shortcut, with another thread locking a weak pointer and
   dropping that weak pointer in the middle: the lock that won keeps the object alive, and whoever
   frees the block does it once (AddressSanitizer sees a read of a freed object or a second free). */
TEST(ZelSharedPtrTest, WeakLockInsideTheLastReleaseKeepsTheObject)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    struct Case
    {
        const char* point;
        bool inPlace;
    };
    for (const Case& c : {Case{"ZelSharedPtrRelease", false}, Case{"ZelSharedPtrRelease", true},
                          Case{"ZelSharedPtrSoleInPlace", true}})
    {
        SCOPED_TRACE(std::string(c.point) + (c.inPlace ? " in place" : " apart"));
        gDeleted = 0;
        ZelSharedPtr root = c.inPlace ? MakeIntInPlace(42) : MakeInt(42);
        ZelWeakPtr weak;
        ZelWeakPtrConstructFromSharedPtr(&weak, &root);
        ZelSharedPtr locked;
        ZelSharedPtrConstructDefault(&locked);
        bool lockedOk = false;
        {
            ZelTestHookScope hook(c.point,
                                  [&]
                                  {
                                      std::thread(
                                          [&]
                                          {
                                              lockedOk =
                                                  ZelSharedPtrConstructFromWeakPtr(&locked, &weak) != nullptr;
                                              ZelWeakPtrDestruct(&weak);
                                          })
                                          .join();
                                  });
            if (std::strcmp(c.point, "ZelSharedPtrSoleInPlace") == 0)
            {
                /* As a caller that releases its records itself does. */
                ZelSharedPtrInPlaceHead* head = ZelSharedPtrSoleInPlace(&root);
                if (head != nullptr)
                {
                    head->destroy(reinterpret_cast<char*>(head) + kZelSharedPtrObjectOffset, head->context);
                    ZelSharedPtrSoleInPlaceFree(&root, head);
                }
                else
                    ZelSharedPtrDestruct(&root);
            }
            else
                ZelSharedPtrDestruct(&root);
            ASSERT_TRUE(hook.Reached());
        }
        ASSERT_TRUE(lockedOk);
        EXPECT_EQ(gDeleted, 0);
        EXPECT_EQ(*static_cast<int*>(locked.object), 42);
        ZelSharedPtrDestruct(&locked);
        EXPECT_EQ(gDeleted, 1);
    }
#endif
}

TEST(ZelRefCountedTest, ReleaseRunsOnceAtZero)
{
    static int released;
    released = 0;
    ZelRefCounted r;
    ZelRefCountedConstruct(&r, [](ZelRefCounted*) { ++released; });
    ZelRefCountedAcquire(&r);
    ZelRefCountedRelease(&r);
    EXPECT_EQ(released, 0);
    ZelRefCountedRelease(&r);
    EXPECT_EQ(released, 1);
}

TEST(ZelAlignedAllocatorTest, AlignsAndReturnsTheRawBlock)
{
    struct Recording
    {
        ZelAllocator base;
        void* lastRaw;
        size_t lastSize;
        void* freedRaw;
        size_t freedSize;
    } rec{};
    ZelAllocatorConstruct(
        &rec.base,
        [](ZelAllocator* a, size_t n) -> void* {
            Recording* r = reinterpret_cast<Recording*>(a);
            r->lastRaw = malloc(n);
            r->lastSize = n;
            return r->lastRaw;
        },
        [](ZelAllocator* a, void* p, size_t n) {
            Recording* r = reinterpret_cast<Recording*>(a);
            r->freedRaw = p;
            r->freedSize = n;
            free(p);
        },
        0xFFFFFFFFu, nullptr);

    for (uint8_t alignment : {0, 8, 32, 64})
    {
        ZelAlignedAllocator aligned;
        ZelAlignedAllocatorConstruct(&aligned, alignment, &rec.base);
        unsigned expect = alignment ? alignment : 16;
        EXPECT_EQ(aligned.alignment, expect);
        for (size_t n : {1u, 13u, 100u, 4096u})
        {
            uint8_t* q = static_cast<uint8_t*>(ZelAllocatorAllocate(&aligned.allocator, n));
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % expect, 0u);
            EXPECT_GE(q, static_cast<uint8_t*>(rec.lastRaw) + 5);
            EXPECT_LE(q, static_cast<uint8_t*>(rec.lastRaw) + 4 + expect);
            EXPECT_EQ(rec.lastSize, n + expect + 4);
            void* raw = rec.lastRaw;
            ZelAllocatorDeallocate(&aligned.allocator, q, n);
            EXPECT_EQ(rec.freedRaw, raw);
            EXPECT_EQ(rec.freedSize, n + expect + 4);
        }
        ZelAlignedAllocatorDestruct(&aligned);
    }
}

TEST(ZelAllocatorTest, RequestAboveMaximumFailsWithoutCallingAllocate)
{
    FailingAllocator f;
    ZelAllocatorConstruct(&f.base, FailingAllocate, FailingDeallocate, 100, nullptr);
    f.remaining = 5;
    EXPECT_EQ(ZelAllocatorAllocate(&f.base, 101), nullptr);
    EXPECT_EQ(f.remaining, 5);
    void* p = ZelAllocatorAllocate(&f.base, 100);
    EXPECT_NE(p, nullptr);
    ZelAllocatorDeallocate(&f.base, p, 100);
}

/* Records may be built with no allocator: their first allocation fails as any other does. */
TEST(ZelAllocatorTest, WithoutAnAllocatorAllocationFailsAndFreeingDoesNothing)
{
    EXPECT_EQ(ZelAllocatorAllocate(nullptr, 16), nullptr);
    EXPECT_EQ(ZelAllocatorAllocate(nullptr, 0), nullptr);
    EXPECT_EQ(ZelAllocatorNew_<int>(nullptr), nullptr);
    int kept = 7;
    ZelAllocatorDeallocate(nullptr, &kept, sizeof(kept));
    EXPECT_EQ(kept, 7);
}

/* Blocks outlive the allocator module's runs: one taken while it is stopped, and one taken while
   it ran and freed after its last stop (a late release on a detached thread), both go back
   through the default allocator without a crash or a leak. */
TEST(ZelAllocatorTest, DefaultAllocatorTakesBlocksBackAfterTheLastStop)
{
    /* The module holds the memory module, which holds the logger: with the logger down, nothing
       holds the allocator module, so the stops below include its last. */
    if (ZelLogFindCategory("ZelUnknown") >= 0)
        GTEST_SKIP() << "another test keeps the logger up, so the last stop cannot be reached here";
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    void* early = ZelAllocatorAllocate(allocator, 24);
    ASSERT_NE(early, nullptr);
    memset(early, 0x5A, 24);

    ASSERT_TRUE(ZelMallocAllocatorInitialize());
    ASSERT_TRUE(ZelMallocAllocatorInitialize());
    void* late = ZelAllocatorAllocate(allocator, 40);
    ASSERT_NE(late, nullptr);
    memset(late, 0xA5, 40);
    ZelMallocAllocatorUninitialize();
    EXPECT_GE(ZelLogFindCategory("ZelMemory"), 0) << "one stop of two leaves the module running";
    ZelMallocAllocatorUninitialize();
    ASSERT_LT(ZelLogFindCategory("ZelUnknown"), 0) << "the last stop takes the memory module down";

    ZelAllocatorDeallocate(allocator, late, 40);
    ZelAllocatorDeallocate(allocator, early, 24);
}

TEST(ZelSharedPtrTest, ClearReleasesAndEmptiesTheHandle)
{
    gDeleted = 0;
    ZelSharedPtr p = MakeInt(7);
    ZelSharedPtr q;
    ZelSharedPtrConstructCopy(&q, &p);
    ZelSharedPtrClear(&p);
    EXPECT_EQ(p.refCount, nullptr);
    EXPECT_EQ(p.object, nullptr);
    EXPECT_EQ(gDeleted, 0); /* q still holds it */
    ZelSharedPtrClear(&p);  /* an empty handle clears to empty */
    ZelSharedPtrClear(&q);
    EXPECT_EQ(gDeleted, 1);
    ZelSharedPtrDestruct(&q);
    EXPECT_EQ(gDeleted, 1);
}

/* Public callers can hand these NULL; each call must then fail or do nothing, never fault, and a
   live pointer passed beside the NULL one must keep its count. */
TEST(ZelSharedPtrTest, NullArgumentsFailWithoutTouchingTheOtherPointer)
{
    gDeleted = 0;
    ZelSharedPtr live = MakeInt(5);
    ZelWeakPtr liveWeak;
    ZelWeakPtrConstructFromSharedPtr(&liveWeak, &live);
    ZelSharedPtr out;
    ZelWeakPtr outWeak;

    struct Row
    {
        const char* call;
        void* (*run)(ZelSharedPtr* live, ZelWeakPtr* liveWeak, ZelSharedPtr* out, ZelWeakPtr* outWeak);
    };
    const Row rows[] = {
        {"SharedConstructDefault(NULL)",
         [](ZelSharedPtr*, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelSharedPtrConstructDefault(nullptr); }},
        {"SharedConstructCopy(NULL, live)",
         [](ZelSharedPtr* l, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelSharedPtrConstructCopy(nullptr, l); }},
        {"SharedConstructCopy(out, NULL)",
         [](ZelSharedPtr*, ZelWeakPtr*, ZelSharedPtr* o, ZelWeakPtr*) -> void*
         { return ZelSharedPtrConstructCopy(o, nullptr); }},
        {"SharedConstructFromWeakPtr(NULL, weak)",
         [](ZelSharedPtr*, ZelWeakPtr* w, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelSharedPtrConstructFromWeakPtr(nullptr, w); }},
        {"SharedConstructFromWeakPtr(out, NULL)",
         [](ZelSharedPtr*, ZelWeakPtr*, ZelSharedPtr* o, ZelWeakPtr*) -> void*
         { return ZelSharedPtrConstructFromWeakPtr(o, nullptr); }},
        {"SharedAssign(NULL, live)",
         [](ZelSharedPtr* l, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelSharedPtrAssign(nullptr, l); }},
        {"SharedAssign(live, NULL)",
         [](ZelSharedPtr* l, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelSharedPtrAssign(l, nullptr); }},
        {"WeakConstructDefault(NULL)",
         [](ZelSharedPtr*, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelWeakPtrConstructDefault(nullptr); }},
        {"WeakConstructFromSharedPtr(NULL, live)",
         [](ZelSharedPtr* l, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelWeakPtrConstructFromSharedPtr(nullptr, l); }},
        {"WeakConstructFromSharedPtr(out, NULL)",
         [](ZelSharedPtr*, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr* o) -> void*
         { return ZelWeakPtrConstructFromSharedPtr(o, nullptr); }},
        {"WeakConstructCopy(NULL, weak)",
         [](ZelSharedPtr*, ZelWeakPtr* w, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelWeakPtrConstructCopy(nullptr, w); }},
        {"WeakConstructCopy(out, NULL)",
         [](ZelSharedPtr*, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr* o) -> void*
         { return ZelWeakPtrConstructCopy(o, nullptr); }},
        {"WeakAssign(NULL, weak)",
         [](ZelSharedPtr*, ZelWeakPtr* w, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelWeakPtrAssign(nullptr, w); }},
        {"WeakAssign(weak, NULL)",
         [](ZelSharedPtr*, ZelWeakPtr* w, ZelSharedPtr*, ZelWeakPtr*) -> void*
         { return ZelWeakPtrAssign(w, nullptr); }},
        {"SharedDestruct(NULL)",
         [](ZelSharedPtr*, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr*) -> void*
         {
             ZelSharedPtrDestruct(nullptr);
             ZelSharedPtrClear(nullptr);
             return nullptr;
         }},
        {"WeakDestruct(NULL)",
         [](ZelSharedPtr*, ZelWeakPtr*, ZelSharedPtr*, ZelWeakPtr*) -> void*
         {
             ZelWeakPtrDestruct(nullptr);
             return nullptr;
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.call);
        memset(&out, 0xA5, sizeof(out));
        memset(&outWeak, 0xA5, sizeof(outWeak));
        EXPECT_EQ(row.run(&live, &liveWeak, &out, &outWeak), nullptr);
        EXPECT_EQ(live.refCount->useCount.load(), 1);
        EXPECT_EQ(live.refCount->weakCount.load(), 2);
        EXPECT_EQ(*static_cast<int*>(live.object), 5);
        EXPECT_EQ(gDeleted, 0);
    }
    /* A construct that failed leaves its target empty, so destructing it is harmless. */
    ZelSharedPtrConstructCopy(&out, nullptr);
    EXPECT_EQ(out.refCount, nullptr);
    ZelSharedPtrDestruct(&out);
    ZelWeakPtrConstructCopy(&outWeak, nullptr);
    EXPECT_EQ(outWeak.refCount, nullptr);
    ZelWeakPtrDestruct(&outWeak);

    int kept = 0;
    EXPECT_EQ(ZelSharedPtrConstruct(nullptr, &kept, NeverCalled, ZelAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelSharedPtrSwap(&live, nullptr), ZEL_FALSE);
    EXPECT_EQ(ZelSharedPtrReleaseUnlessLast(nullptr), ZEL_FALSE);

    ZelWeakPtrDestruct(&liveWeak);
    ZelSharedPtrDestruct(&live);
    EXPECT_EQ(gDeleted, 1);
}

} // namespace QUILO_UNITY_ID
} // namespace
