#include "Zel/Os/ZelCondition.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelStackTrace.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

ZelBool TryLockFromOtherThread(ZelMutex* m)
{
    ZelBool got = ZEL_FALSE;
    std::thread t([&] {
        got = ZelPlatformMutexTryLock(&m->handle);
        if (got)
            ZelPlatformMutexUnlock(&m->handle);
    });
    t.join();
    return got;
}

TEST(ZelMutex, RecursiveLockIsFreeOnlyAfterMatchingUnlocks)
{
    ZelMutex m;
    ASSERT_EQ(ZelMutexConstruct(&m), &m);
    ZelMutexLock(&m);
    ZelMutexLock(&m);
    EXPECT_EQ(m.owner.load(), ZelPlatformThreadGetCurrentId());
    EXPECT_EQ(m.count.load(), 2u);
    EXPECT_FALSE(TryLockFromOtherThread(&m));
    ZelMutexUnlock(&m);
    EXPECT_FALSE(TryLockFromOtherThread(&m));
    ZelMutexUnlock(&m);
    EXPECT_EQ(m.owner.load(), 0u);
    EXPECT_EQ(m.count.load(), 0u);
    EXPECT_TRUE(TryLockFromOtherThread(&m));
    ZelMutexDestruct(&m);
}

TEST(ZelMutex, ExcludesConcurrentWriters)
{
    ZelMutex m;
    ASSERT_NE(ZelMutexConstruct(&m), nullptr);
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i)
        {
            ZelMutexLock(&m);
            ZelMutexLock(&m);
            ++counter;
            ZelMutexUnlock(&m);
            ZelMutexUnlock(&m);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
    ZelMutexDestruct(&m);
}

struct Fixture
{
    ZelMutex mutex;
    ZelCondition cond;
    Fixture()
    {
        EXPECT_NE(ZelMutexConstruct(&mutex), nullptr);
        EXPECT_NE(ZelConditionConstruct(&cond, &mutex), nullptr);
    }
    ~Fixture()
    {
        ZelConditionDestruct(&cond);
        ZelMutexDestruct(&mutex);
    }
};

TEST(ZelCondition, WaiterSeesPredicateAndCountsItself)
{
    Fixture f;
    int ready = 0;
    std::atomic<int> seenWaiters{-1};
    std::thread waiter([&] {
        ZelMutexLock(&f.mutex);
        while (!ready)
            ZelConditionWait(&f.cond);
        // The wait hands the lock back with its bookkeeping intact.
        EXPECT_EQ(f.mutex.owner.load(), ZelPlatformThreadGetCurrentId());
        EXPECT_EQ(f.mutex.count.load(), 1u);
        ZelMutexUnlock(&f.mutex);
    });
    // Only announce once the waiter is really inside the wait.
    for (;;)
    {
        ZelMutexLock(&f.mutex);
        if (f.cond.waiterCount == 1)
        {
            seenWaiters = f.cond.waiterCount;
            ready = 1;
            ZelConditionNotify(&f.cond);
            ZelMutexUnlock(&f.mutex);
            break;
        }
        ZelMutexUnlock(&f.mutex);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(seenWaiters.load(), 1);
    EXPECT_EQ(f.cond.waiterCount, 0);
}

TEST(ZelCondition, NotifyAllWakesEveryWaiter)
{
    Fixture f;
    int go = 0;
    std::atomic<int> done{0};
    std::thread ts[4];
    for (auto& t : ts)
        t = std::thread([&] {
            ZelMutexLock(&f.mutex);
            while (!go)
                ZelConditionWait(&f.cond);
            ZelMutexUnlock(&f.mutex);
            ++done;
        });
    ZelMutexLock(&f.mutex);
    go = 1;
    ZelConditionNotifyAll(&f.cond);
    ZelMutexUnlock(&f.mutex);
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(done.load(), 4);
}

TEST(ZelCondition, TimedWaitEndsAtMonotonicDeadline)
{
    Fixture f;
    ZelMutexLock(&f.mutex);
    ZelTime start = ZelPlatformGetMonotonicTime();
    ZelTime deadline = start + 20 * 1000000;
    ZelBool woken = ZEL_TRUE;
    // Spurious wakes are allowed; loop as every caller does.
    while (woken && ZelPlatformGetMonotonicTime() < deadline)
        woken = ZelConditionWaitUntil(&f.cond, deadline);
    EXPECT_FALSE(woken);
    EXPECT_GE(ZelPlatformGetMonotonicTime(), deadline);
    EXPECT_EQ(f.mutex.count.load(), 1u);
    // A deadline already past returns at once.
    EXPECT_FALSE(ZelConditionWaitUntil(&f.cond, start));
    ZelMutexUnlock(&f.mutex);
}

TEST(ZelCondition, TimedWaitWokenByNotify)
{
    Fixture f;
    int flag = 0;
    std::thread t([&] {
        ZelMutexLock(&f.mutex);
        flag = 1;
        ZelConditionNotify(&f.cond);
        ZelMutexUnlock(&f.mutex);
    });
    ZelMutexLock(&f.mutex);
    ZelTime deadline = ZelPlatformGetMonotonicTime() + INT64_C(30) * 1000000000;
    while (!flag)
        ASSERT_TRUE(ZelConditionWaitUntil(&f.cond, deadline));
    ZelMutexUnlock(&f.mutex);
    t.join();
}

std::string Hex(const void* p)
{
    char text[32];
    snprintf(text, sizeof(text), "%p", p);
    return text;
}

TEST(ZelMutexLog, DebugFormsLogOwnerCountAndStackOnlyWhenWanted)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelMutexInitialize());
    ASSERT_TRUE(ZelStackTraceInitialize());
    ZelMutex m;
    ASSERT_NE(ZelMutexConstruct(&m), nullptr);
    const std::string self = std::to_string(ZelPlatformThreadGetCurrentId());
    {
        // Nothing wanted: nothing logged, and the lock still works.
        ZelLogCapture none(ZelMutexGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        ZelMutexLockDebug_(&m, 4);
        EXPECT_EQ(m.count.load(), 1u);
        ZelMutexUnlockDebug_(&m, 4);
        EXPECT_EQ(m.count.load(), 0u);
        EXPECT_TRUE(none.Messages().empty());
    }
    {
        ZelLogCapture debug(ZelMutexGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ZelMutexLock(&m);
        ZelMutexLockDebug_(&m, 0);
        ZelMutexUnlockDebug_(&m, 3);
        ZelMutexUnlock(&m);
        auto msgs = debug.Messages();
        ASSERT_EQ(msgs.size(), 3u);
        const std::string x = Hex(&m);
        EXPECT_EQ(msgs[0], "Locking mutex " + x + ": owner: " + self + " count: 1 stack: ");
        EXPECT_EQ(msgs[1].rfind("Locked mutex " + x + ": time: ", 0), 0u) << msgs[1];
        EXPECT_NE(msgs[1].find(" ms owner: " + self + " count: 2 stack: "), std::string::npos) << msgs[1];
        EXPECT_EQ(msgs[2].rfind("Unlocking mutex " + x + ": owner: " + self + " count: 2 stack: ", 0), 0u);
        // A depth asks for the caller's frames.
        EXPECT_GT(msgs[2].size(), msgs[0].size() + 2) << msgs[2];
        EXPECT_EQ(debug.Sources(), (std::vector<std::string>{"ZelMutex:95", "ZelMutex:108", "ZelMutex:122"}));
    }
    {
        ZelLogCapture debug(ZelMutexGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ZelCondition c;
        ASSERT_NE(ZelConditionConstruct(&c, &m), nullptr);
        ZelMutexLock(&m);
        ZelConditionNotify(&c);
        ZelConditionNotifyAll(&c);
        ZelConditionWaitUntil(&c, ZelPlatformGetMonotonicTime() - 1);
        ZelMutexUnlock(&m);
        ZelConditionDestruct(&c);
        const std::string text = "x=" + Hex(&c) + ", waiterCount=0";
        EXPECT_EQ(debug.Messages(), (std::vector<std::string>{text, text, text}));
        EXPECT_EQ(debug.Functions(),
                  (std::vector<std::string>{"ZelConditionNotify", "ZelConditionNotifyAll", "ZelConditionWait"}));
        EXPECT_EQ(debug.Sources(), (std::vector<std::string>{"ZelConditionInline:204", "ZelConditionInline:224",
                                                             "ZelConditionInline:194"}));
    }
    ZelMutexDestruct(&m);
    ZelStackTraceUninitialize();
    ZelLogUninitialize();
}

TEST(ZelBinarySemaphore, PostsBeforeAWaitCollapseToOne)
{
    ZelBinarySemaphore s;
    ASSERT_EQ(ZelBinarySemaphoreConstruct(&s), &s);
    EXPECT_TRUE(ZelBinarySemaphorePost(&s));
    EXPECT_TRUE(ZelBinarySemaphorePost(&s));
    EXPECT_TRUE(ZelBinarySemaphoreWait(&s, 0));
    EXPECT_FALSE(ZelBinarySemaphoreWait(&s, 0));
    // A past deadline polls: true only with a pending post.
    ZelTime past = ZelPlatformGetMonotonicTime() - 1000000;
    EXPECT_FALSE(ZelBinarySemaphoreWaitUntil(&s, past));
    ZelBinarySemaphorePost(&s);
    EXPECT_TRUE(ZelBinarySemaphoreWaitUntil(&s, past));
    EXPECT_FALSE(ZelBinarySemaphoreWaitUntil(&s, 0));
    ZelBinarySemaphoreDestruct(&s);
}

TEST(ZelBinarySemaphore, TimeoutsRoundUpToWholeMilliseconds)
{
    ZelBinarySemaphore s;
    ASSERT_NE(ZelBinarySemaphoreConstruct(&s), nullptr);
    const struct
    {
        ZelTime timeout;
        ZelTime atLeast;
    } cases[] = {{1, 1000000}, {1500000, 2000000}, {1000000, 1000000}};
    for (const auto& c : cases)
    {
        ZelTime start = ZelPlatformGetMonotonicTime();
        EXPECT_FALSE(ZelBinarySemaphoreWait(&s, c.timeout));
        EXPECT_GE(ZelPlatformGetMonotonicTime() - start, c.atLeast) << c.timeout;
    }
    // A deadline is never returned from early.
    ZelTime deadline = ZelPlatformGetMonotonicTime() + 3500000;
    EXPECT_FALSE(ZelBinarySemaphoreWaitUntil(&s, deadline));
    EXPECT_GE(ZelPlatformGetMonotonicTime(), deadline);
    ZelBinarySemaphoreDestruct(&s);
}

TEST(ZelBinarySemaphore, UnlimitedWaitsReturnOnPost)
{
    // Both the infinite value and anything above the millisecond limit wait for the post.
    for (ZelTime timeout : {ZEL_TIME_INFINITE, INT64_C(4294967295000001)})
    {
        ZelBinarySemaphore s;
        ASSERT_NE(ZelBinarySemaphoreConstruct(&s), nullptr);
        std::thread t([&] { ZelBinarySemaphorePost(&s); });
        EXPECT_TRUE(ZelBinarySemaphoreWait(&s, timeout));
        t.join();
        ZelBinarySemaphoreDestruct(&s);
    }
}

TEST(ZelSemaphore, CountsReleasesAndWaits)
{
    ZelSemaphore s;
    ASSERT_EQ(ZelSemaphoreConstruct(&s, 2), &s);
    ZelSemaphoreWait(&s);
    ZelSemaphoreWait(&s);
    std::thread t([&] { ZelSemaphoreRelease_(&s); });
    ZelSemaphoreWait(&s);
    t.join();
    ZelSemaphoreDestruct(&s);

    ZelSemaphore big;
    EXPECT_EQ(ZelSemaphoreConstruct(&big, ZEL_SEMAPHORE_MAX_COUNT + 1), nullptr);
}

TEST(ZelSemaphoreDeathTest, ReleaseBeyondMaximumFailsAssertion)
{
    ZelSemaphore s;
    ASSERT_NE(ZelSemaphoreConstruct(&s, ZEL_SEMAPHORE_MAX_COUNT), nullptr);
    EXPECT_DEATH(ZelSemaphoreRelease_(&s),
                 "Assertion failed: \\(ret\\), function ZelSemaphoreRelease_, file ZelSemaphoreInline, line 86");
    ZelSemaphoreDestruct(&s);
}

TEST(ZelMutex, HoldReleasesAtScopeEndOrWhenAskedAndHoldsNothingForNull)
{
    ZelMutex m;
    ASSERT_NE(ZelMutexConstruct(&m), nullptr);
    {
        ZelMutexHold hold(&m);
        EXPECT_TRUE(ZelMutexIsHeldByCurrentThread(&m));
        hold.Release();
        EXPECT_FALSE(ZelMutexIsHeldByCurrentThread(&m));
        hold.Release(); // a second release leaves the lock alone
    }
    EXPECT_EQ(m.count.load(), 0u);
    {
        ZelMutexHold hold(&m);
        ZelMutexHold nested(&m);
        EXPECT_EQ(m.count.load(), 2u);
    }
    EXPECT_TRUE(TryLockFromOtherThread(&m));
    ZelMutexHold none(static_cast<ZelMutex*>(NULL));
    ZelMutexDestruct(&m);
}

#if ZEL_ASSERTS_ENABLED
/* The deadlock it guards against: a recursive lock taken twice and released once is still held. */
void StopThatWaits_(ZelMutex* sessionLock)
{
    ZelMutexAssertNotHeld(sessionLock);
}

TEST(ZelConditionDeathTest, WaitWithoutTheLockFailsAssertion)
{
    // Releasing a system lock the caller does not hold is undefined; the wait refuses first.
    Fixture f;
    EXPECT_DEATH(ZelConditionWaitUntil(&f.cond, ZelPlatformGetMonotonicTime()), "ZelMutexIsHeldByCurrentThread");
}

TEST(ZelMutexDeathTest, NotHeldAssertionNamesTheLockStillHeldOnce)
{
    ZelMutex m;
    ASSERT_NE(ZelMutexConstruct(&m), nullptr);
    StopThatWaits_(&m);
    EXPECT_DEATH(
        {
            ZelMutexLock(&m);
            ZelMutexLock(&m);
            ZelMutexUnlock(&m);
            StopThatWaits_(&m);
        },
        "lock not held: sessionLock");
    ZelMutexDestruct(&m);
}
#endif

} // namespace QUILO_UNITY_ID
} // namespace
