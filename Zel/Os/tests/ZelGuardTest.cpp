#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelStopGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

/* A step-by-step script for a second thread, so that the test knows where it is. */
struct Step
{
    std::mutex mutex;
    std::condition_variable changed;
    int reached = 0;
    int allowed = 0;

    void Reach(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reached = n;
        changed.notify_all();
    }
    void AwaitAllowed(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return allowed >= n; });
    }
    bool AwaitReached(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return reached >= n; });
    }
    void Allow(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        allowed = n;
        changed.notify_all();
    }
};

/* Waits for a disabler blocked inside the guard, without sleeping. */
void AwaitWaiter(ZelCallbackGuard* guard)
{
    for (;;)
    {
        ZelMutexLock(&guard->lock);
        int waiting = guard->condition.waiterCount;
        ZelMutexUnlock(&guard->lock);
        if (waiting)
            return;
        std::this_thread::yield();
    }
}

TEST(ZelCallbackGuardTest, DisableWaitsForEveryHoldOfOtherThreads)
{
    ZelCallbackGuard guard;
    ASSERT_NE(ZelCallbackGuardConstruct(&guard, ZelAllocatorGetDefault()), nullptr);
    Step holder;
    std::thread t([&] {
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        holder.Reach(1);
        holder.AwaitAllowed(1);
        EXPECT_FALSE(ZelCallbackGuardLeave(&guard)); /* one hold left: the disabler keeps waiting */
        holder.Reach(2);
        holder.AwaitAllowed(2);
        EXPECT_TRUE(ZelCallbackGuardLeave(&guard));
    });
    ASSERT_TRUE(holder.AwaitReached(1));
    EXPECT_FALSE(ZelCallbackGuardIsEnteredByCurrentThread(&guard));

    std::atomic<bool> disabled{false};
    std::thread disabler([&] {
        ZelCallbackGuardDisable(&guard);
        disabled = true;
    });
    AwaitWaiter(&guard);
    holder.Allow(1);
    ASSERT_TRUE(holder.AwaitReached(2));
    EXPECT_FALSE(disabled.load());
    holder.Allow(2);
    disabler.join();
    t.join();
    EXPECT_TRUE(disabled.load());

    EXPECT_TRUE(ZelCallbackGuardIsDisabled(&guard));
    EXPECT_FALSE(ZelCallbackGuardEnter(&guard));
    ZelCallbackGuardEnable(&guard);
    EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
    EXPECT_TRUE(ZelCallbackGuardIsEnteredByCurrentThread(&guard));
    EXPECT_FALSE(ZelCallbackGuardLeave(&guard));
    EXPECT_FALSE(ZelCallbackGuardLeave(&guard)); /* unmatched: ignored */
    EXPECT_EQ(guard.holds, 0);
    ZelCallbackGuardDestruct(&guard);
}

/* An owner that has already replaced what its callbacks read waits for the one running, and a callback
   that starts meanwhile enters instead of being refused; a caller inside a callback waits for the
   others only. */
TEST(ZelCallbackGuardTest, AwaitRunningWaitsForTheRunningCallbackAndRefusesNoNewOne)
{
    ZelCallbackGuard guard;
    ASSERT_NE(ZelCallbackGuardConstruct(&guard, ZelAllocatorGetDefault()), nullptr);
    Step running;
    std::thread t([&] {
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        running.Reach(1);
        running.AwaitAllowed(1);
        ZelCallbackGuardLeave(&guard);
    });
    ASSERT_TRUE(running.AwaitReached(1));
    std::atomic<bool> returned{false};
    std::thread owner([&] {
        ZelCallbackGuardAwaitRunning(&guard);
        returned = true;
    });
    AwaitWaiter(&guard);
    std::thread late([&] {
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard)) << "a callback that starts while the owner waits";
        ZelCallbackGuardLeave(&guard);
    });
    late.join();
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(ZelCallbackGuardIsDisabled(&guard));
    running.Allow(1);
    owner.join();
    t.join();
    EXPECT_TRUE(returned.load());

    ASSERT_TRUE(ZelCallbackGuardEnter(&guard));
    ASSERT_TRUE(ZelCallbackGuardEnter(&guard));
    ZelCallbackGuardAwaitRunning(&guard); /* its own callbacks only: no wait */
    ZelCallbackGuardLeave(&guard);
    ZelCallbackGuardLeave(&guard);
    EXPECT_EQ(guard.holds, 0);
    ZelCallbackGuardDestruct(&guard);
}

/* A callback that disables its own guard must not wait for itself, nor for others. */
TEST(ZelCallbackGuardTest, HolderDisablesWithoutWaiting)
{
    ZelCallbackGuard guard;
    ZelCallbackGuardConstruct(&guard, ZelAllocatorGetDefault());
    Step other;
    std::thread t([&] {
        ZelCallbackGuardEnter(&guard);
        other.Reach(1);
        other.AwaitAllowed(1);
        ZelCallbackGuardLeave(&guard);
    });
    ASSERT_TRUE(other.AwaitReached(1));
    ASSERT_TRUE(ZelCallbackGuardEnter(&guard)); /* second holder: kept in the map */
    ZelCallbackGuardDisable(&guard);            /* returns although the other thread is inside */
    EXPECT_TRUE(ZelCallbackGuardIsDisabled(&guard));
    ZelCallbackGuardLeave(&guard);
    other.Allow(1);
    t.join();
    EXPECT_EQ(guard.holds, 0);
    EXPECT_EQ(ZelHashMapSize(&guard.holders), 0u);
    ZelCallbackGuardDestruct(&guard);
}

/* Retired from inside a callback: the destroy is owed to the last exit, across nesting and threads. */
TEST(ZelCallbackGuardTest, RetireInsideACallbackFinishesAtTheLastExit)
{
    ZelCallbackGuard guard;
    ASSERT_NE(ZelCallbackGuardConstruct(&guard, ZelAllocatorGetDefault()), nullptr);
    Step other;
    std::thread t([&] {
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        other.Reach(1);
        other.AwaitAllowed(1);
        EXPECT_TRUE(ZelCallbackGuardExit(&guard)); /* the last hold: this thread finishes */
    });
    ASSERT_TRUE(other.AwaitReached(1));
    EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
    EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
    EXPECT_FALSE(ZelCallbackGuardRetire(&guard)); /* deferred, without waiting for the other thread */
    EXPECT_FALSE(ZelCallbackGuardRetire(&guard)); /* asked once only */
    EXPECT_FALSE(ZelCallbackGuardEnter(&guard));
    EXPECT_FALSE(ZelCallbackGuardExit(&guard));
    EXPECT_FALSE(ZelCallbackGuardExit(&guard)); /* the other thread still holds it */
    other.Allow(1);
    t.join();
    ZelCallbackGuardDestruct(&guard);
}

/* An owner that destroys what callbacks use, from inside one of them, waits for the other threads'
 * callbacks only, across their nesting; its own exit still finishes last. */
TEST(ZelCallbackGuardTest, AwaitOthersAfterARetireFromInsideWaitsForOtherThreadsOnly)
{
    ZelCallbackGuard guard;
    ASSERT_NE(ZelCallbackGuardConstruct(&guard, ZelAllocatorGetDefault()), nullptr);
    Step other;
    std::thread t([&] {
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        other.Reach(1);
        other.AwaitAllowed(1);
        EXPECT_FALSE(ZelCallbackGuardExit(&guard));
        other.Reach(2);
        other.AwaitAllowed(2);
        EXPECT_FALSE(ZelCallbackGuardExit(&guard)); /* the retirer is still inside */
    });
    ASSERT_TRUE(other.AwaitReached(1));
    std::atomic<int> stage{0};
    std::thread owner([&] {
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        EXPECT_FALSE(ZelCallbackGuardRetire(&guard));
        stage = 1;
        ZelCallbackGuardAwaitOthers(&guard);
        stage = 2;
        EXPECT_FALSE(ZelCallbackGuardExit(&guard));
        EXPECT_TRUE(ZelCallbackGuardExit(&guard)); /* the last hold finishes the destroy */
    });
    AwaitWaiter(&guard);
    EXPECT_EQ(stage.load(), 1);
    other.Allow(1);
    ASSERT_TRUE(other.AwaitReached(2));
    AwaitWaiter(&guard); /* woken by the first exit, and waiting again */
    EXPECT_EQ(stage.load(), 1);
    other.Allow(2);
    owner.join();
    t.join();
    EXPECT_EQ(stage.load(), 2);
    ZelCallbackGuardDestruct(&guard);
}

/* Retired from another thread during a callback: the retirer waits and finishes; the exit does not. */
TEST(ZelCallbackGuardTest, RetireFromAnotherThreadWaitsAndFinishesItself)
{
    ZelCallbackGuard guard;
    ASSERT_NE(ZelCallbackGuardConstruct(&guard, ZelAllocatorGetDefault()), nullptr);
    Step holder;
    std::atomic<int> exitFinished{-1};
    std::thread t([&] {
        EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
        holder.Reach(1);
        holder.AwaitAllowed(1);
        exitFinished = ZelCallbackGuardExit(&guard);
    });
    ASSERT_TRUE(holder.AwaitReached(1));
    std::atomic<int> retired{-1};
    std::thread retirer([&] { retired = ZelCallbackGuardRetire(&guard); });
    AwaitWaiter(&guard);
    EXPECT_EQ(retired.load(), -1);
    holder.Allow(1);
    retirer.join();
    t.join();
    EXPECT_EQ(retired.load(), 1);
    EXPECT_EQ(exitFinished.load(), 0);
    /* Without any callback running the retire is immediate. */
    ZelCallbackGuard idle;
    ASSERT_NE(ZelCallbackGuardConstruct(&idle, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelCallbackGuardRetire(&idle));
    ZelCallbackGuardDestruct(&idle);
    ZelCallbackGuardDestruct(&guard);
}

/* Ordered: a second thread waits for the holder to leave, nesting on the holder's thread does not;
 * a retire from inside refuses the waiting enter, and the finishing exit comes after it gave up. */
TEST(ZelCallbackGuardTest, OrderedGuardLetsOneThreadInAtATime)
{
    ZelCallbackGuard guard;
    ASSERT_NE(ZelCallbackGuardConstructOrdered(&guard, ZelAllocatorGetDefault()), nullptr);
    std::atomic<int> order{0};
    std::atomic<int> enteredAt{-1};
    ASSERT_TRUE(ZelCallbackGuardEnter(&guard));
    std::thread second([&] {
        if (ZelCallbackGuardEnter(&guard))
        {
            enteredAt = ++order;
            ZelCallbackGuardLeave(&guard);
        }
    });
    AwaitWaiter(&guard);
    EXPECT_TRUE(ZelCallbackGuardEnter(&guard));
    EXPECT_FALSE(ZelCallbackGuardLeave(&guard));
    int leftAt = ++order;
    ZelCallbackGuardLeave(&guard);
    second.join();
    EXPECT_EQ(leftAt, 1);
    EXPECT_EQ(enteredAt.load(), 2) << "the second thread entered only after the holder left";

    ASSERT_TRUE(ZelCallbackGuardEnter(&guard));
    std::atomic<int> refused{-1};
    std::thread late([&] { refused = !ZelCallbackGuardEnter(&guard); });
    AwaitWaiter(&guard);
    EXPECT_FALSE(ZelCallbackGuardRetire(&guard));
    EXPECT_TRUE(ZelCallbackGuardExit(&guard));
    EXPECT_EQ(ZelCallbackGuardGetWaiterCount(&guard), 0);
    late.join();
    EXPECT_EQ(refused.load(), 1);
    ZelCallbackGuardDestruct(&guard);
}

TEST(ZelStopGuardTest, StopWaitsForOtherHoldersOnlyAndIsFinal)
{
    for (ZelBool eraseAtZero : {ZEL_FALSE, ZEL_TRUE})
    {
        ZelStopGuard guard;
        EXPECT_EQ(ZelStopGuardConstruct(nullptr, eraseAtZero, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(ZelStopGuardConstruct(&guard, eraseAtZero, nullptr), nullptr);
        ASSERT_NE(ZelStopGuardConstruct(&guard, eraseAtZero, ZelAllocatorGetDefault()), nullptr);
        Step other;
        std::thread t([&] {
            EXPECT_TRUE(ZelStopGuardEnter(&guard));
            EXPECT_TRUE(ZelStopGuardEnter(&guard));
            other.Reach(1);
            other.AwaitAllowed(1);
            ZelStopGuardLeave(&guard);
            other.Reach(2);
            other.AwaitAllowed(2);
            ZelStopGuardLeave(&guard);
        });
        ASSERT_TRUE(other.AwaitReached(1));
        ASSERT_TRUE(ZelStopGuardEnter(&guard)); /* the stopper holds it once itself */

        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            /* Another thread's stop while ours runs must refuse, not wait. */
            EXPECT_TRUE(ZelStopGuardStop(&guard));
            stopped = true;
        });
        /* The stopper thread holds nothing, so it waits for all three holds... */
        for (;;)
        {
            ZelMutexLock(&guard.lock);
            uint32_t state = guard.state;
            ZelMutexUnlock(&guard.lock);
            if (state == ZEL_STOP_GUARD_STOPPING)
                break;
            std::this_thread::yield();
        }
        EXPECT_FALSE(ZelStopGuardStop(&guard));
        EXPECT_FALSE(ZelStopGuardEnter(&guard));
        other.Allow(1);
        ASSERT_TRUE(other.AwaitReached(2));
        ZelStopGuardLeave(&guard);
        EXPECT_FALSE(stopped.load());
        other.Allow(2);
        stopper.join();
        t.join();
        EXPECT_TRUE(stopped.load());
        EXPECT_EQ(guard.state, (uint32_t)ZEL_STOP_GUARD_STOPPED);
        EXPECT_FALSE(ZelStopGuardEnter(&guard));
        EXPECT_EQ(ZelHashMapSize(&guard.holders), eraseAtZero ? 1u : 3u); /* the stopper's 0 entry stays */
        ZelStopGuardDestruct(&guard);
    }
}

TEST(ZelStopGuardTest, StopperHoldingTheGuardReturnsOnceOthersLeft)
{
    ZelStopGuard guard;
    ZelStopGuardConstruct(&guard, ZEL_TRUE, ZelAllocatorGetDefault());
    Step other;
    std::thread t([&] {
        ZelStopGuardEnter(&guard);
        other.Reach(1);
        other.AwaitAllowed(1);
        ZelStopGuardLeave(&guard);
    });
    ASSERT_TRUE(other.AwaitReached(1));
    ASSERT_TRUE(ZelStopGuardEnter(&guard));
    std::thread releaser([&] {
        for (;;)
        {
            ZelMutexLock(&guard.lock);
            uint32_t state = guard.state;
            ZelMutexUnlock(&guard.lock);
            if (state == ZEL_STOP_GUARD_STOPPING)
                break;
            std::this_thread::yield();
        }
        other.Allow(1);
    });
    EXPECT_TRUE(ZelStopGuardStop(&guard)); /* our own hold does not count */
    releaser.join();
    t.join();
    ZelStopGuardLeave(&guard);
    EXPECT_EQ(guard.holds, 0);
    ZelStopGuardDestruct(&guard);
}

} // namespace QUILO_UNITY_ID
} // namespace
