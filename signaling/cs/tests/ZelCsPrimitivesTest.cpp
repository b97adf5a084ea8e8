/*
 * Checks three small building blocks that the signalling code uses across threads: a guard that
 * lets callbacks enter until it is closed, a heap-allocated timer, and a thread that runs a socket
 * engine. The guard tests enter and leave from several threads and read its counters under its
 * lock. The timer and runner tests start real threads, so they wait for a condition instead of
 * assuming that something has already happened. In all three, shutting down is the main interest:
 * what it waits for, and what a second shutdown does.
 */
#include "signaling/cs/ZelCsCallbackGuard.h"
#include "signaling/cs/ZelCsSocketEngineRunner.h"

#include "Zel/Os/ZelTimerLoop.h"
#include "signaling/cs/tests/CsTestSupport.h"
#include "web/ZelCsTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace cstest;

// Takes the guard's own lock, since another thread may be closing it while the test polls the
// state.
uint32_t StateOf(ZelCsCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    uint32_t state = guard->state;
    ZelMutexUnlock(&guard->lock);
    return state;
}

// Counts entries, not threads: one thread that has entered twice adds two.
uint32_t TotalOf(ZelCsCallbackGuard* guard)
{
    ZelMutexLock(&guard->lock);
    uint32_t total = guard->total;
    ZelMutexUnlock(&guard->lock);
    return total;
}

class ZelCsCallbackGuardTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(ZelCsCallbackGuardConstruct(&guard, ZEL_TRUE, ZelMallocAllocatorGetDefault()), nullptr); }
    void TearDown() override { ZelCsCallbackGuardDestruct(&guard); }
    ZelCsCallbackGuard guard;
};

TEST_F(ZelCsCallbackGuardTest, CloseWithoutEntriesIsImmediateAndFinal)
{
    // With nobody inside, closing goes straight to CLOSED. Only the call that closed the guard
    // gets true; a later Close and every later Enter get false, and the refused Enter leaves the
    // counters at zero.
    EXPECT_TRUE(ZelCsCallbackGuardClose(&guard));
    EXPECT_EQ(StateOf(&guard), (uint32_t)ZEL_CS_CALLBACK_GUARD_CLOSED);
    EXPECT_FALSE(ZelCsCallbackGuardClose(&guard));
    EXPECT_FALSE(ZelCsCallbackGuardEnter(&guard));
    EXPECT_EQ(TotalOf(&guard), 0u);
    EXPECT_EQ(ZelCsCallbackGuardGetThreadCount(&guard), 0u);
}

TEST(ZelCsCallbackGuardConstructTest, RefusesMissingArguments)
{
    ZelCsCallbackGuard guard;
    // A refused construction returns null and leaves nothing to destruct, so the local guard is
    // simply dropped.
    EXPECT_EQ(ZelCsCallbackGuardConstruct(NULL, ZEL_TRUE, ZelMallocAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ZelCsCallbackGuardConstruct(&guard, ZEL_TRUE, NULL), nullptr);
    ZelCsCallbackGuardDestruct(NULL);
}

/* The closer is inside twice itself; it waits only for the other thread's entry, and nothing new
   gets in while it waits. */
TEST_F(ZelCsCallbackGuardTest, CloserInsideWaitsOnlyForOtherThreads)
{
    // The test's own entry is the one that the closer has to wait for. With the closer's two
    // entries the total is 3; Close returns once only those two are left.
    ASSERT_TRUE(ZelCsCallbackGuardEnter(&guard));
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        ASSERT_TRUE(ZelCsCallbackGuardEnter(&guard));
        ASSERT_TRUE(ZelCsCallbackGuardEnter(&guard));
        closed = ZelCsCallbackGuardClose(&guard);
        ZelCsCallbackGuardLeave(&guard);
        ZelCsCallbackGuardLeave(&guard);
    });
    // The late thread may try only when closing has begun; before that its Enter would succeed.
    ASSERT_TRUE(WaitFor([&] { return StateOf(&guard) == ZEL_CS_CALLBACK_GUARD_CLOSING; }));
    std::thread late([&] { EXPECT_FALSE(ZelCsCallbackGuardEnter(&guard)); });
    late.join();
    EXPECT_EQ(TotalOf(&guard), 3u);
    // A second closer is turned away at once. If it waited, both threads would hang, because the
    // first closer is waiting for the entry that this thread holds.
    EXPECT_FALSE(ZelCsCallbackGuardClose(&guard));
    EXPECT_FALSE(closed.load());
    // Releases the closer, whose Close can now return true.
    ZelCsCallbackGuardLeave(&guard);
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(StateOf(&guard), (uint32_t)ZEL_CS_CALLBACK_GUARD_CLOSED);
    EXPECT_EQ(TotalOf(&guard), 0u);
}

TEST(ZelCsCallbackGuardEraseTest, MapHoldsOnlyThreadsInsideWhenErasing)
{
    for (ZelBool erase : {ZEL_TRUE, ZEL_FALSE})
    {
        ZelCsCallbackGuard guard;
        ASSERT_NE(ZelCsCallbackGuardConstruct(&guard, erase, ZelMallocAllocatorGetDefault()), nullptr);
        std::thread other([&] {
            ASSERT_TRUE(ZelCsCallbackGuardEnter(&guard));
            ZelCsCallbackGuardLeave(&guard);
        });
        other.join();
        ASSERT_TRUE(ZelCsCallbackGuardEnter(&guard));
        // The other thread has been in and out, and this one is inside. With erasing only this
        // thread has a record, hence 1; without it the record of the departed thread stays, hence
        // 2.
        EXPECT_EQ(ZelCsCallbackGuardGetThreadCount(&guard), erase ? 1u : 2u) << "erase " << erase;
        ZelCsCallbackGuardLeave(&guard);
        EXPECT_EQ(ZelCsCallbackGuardGetThreadCount(&guard), erase ? 0u : 2u) << "erase " << erase;
        /* A stray leave does not take another thread's hold. */
        ZelCsCallbackGuardLeave(&guard);
        // The total stays at 0 instead of wrapping below zero, and the guard can still be closed.
        EXPECT_EQ(TotalOf(&guard), 0u);
        EXPECT_TRUE(ZelCsCallbackGuardClose(&guard));
        ZelCsCallbackGuardDestruct(&guard);
    }
}

class ZelCsTimerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelTimerLoopConstruct(&loop, "CsTimerTest", ZelThreadGetNormalPriority(), 1,
                                        ZelMallocAllocatorGetDefault()),
                  nullptr);
        built = true;
    }
    void TearDown() override
    {
        if (built)
            ZelTimerLoopDestruct(&loop);
    }
    // Runs on the timer loop's thread, which is why the counter it is given must be atomic.
    static void Count(ZelTimer*, void* data) { ++*static_cast<std::atomic<int>*>(data); }
    ZelTimerLoop loop;
    bool built = false;
    std::atomic<int> fired{0};
};

TEST_F(ZelCsTimerTest, CreateRefusesMissingPartsAndDeleteStopsTheTimer)
{
    ZelTimerManager* manager = ZelTimerLoopGetTimerManager(&loop);
    ZelAllocator* allocator = ZelMallocAllocatorGetDefault();
    // Allocator, callback and manager are each left out in turn; each is required.
    EXPECT_EQ(ZelCsTimerCreate(Count, &fired, manager, NULL), nullptr);
    EXPECT_EQ(ZelCsTimerCreate(NULL, &fired, manager, allocator), nullptr);
    EXPECT_EQ(ZelCsTimerCreate(Count, &fired, NULL, allocator), nullptr);

    ZelCsTimer* once = ZelCsTimerCreate(Count, &fired, manager, allocator);
    ASSERT_NE(once, nullptr);
    EXPECT_TRUE(ZelTimerStart(&once->timer, 1));
    EXPECT_TRUE(WaitFor([&] { return fired.load() == 1; }));
    ZelCsTimerDelete(once);

    ZelCsTimer* never = ZelCsTimerCreate(Count, &fired, manager, allocator);
    ASSERT_NE(never, nullptr);
    // This delay is far longer than the test runs, so the timer is still pending when it is
    // deleted. The count of 1 at the end comes from the first timer alone.
    EXPECT_TRUE(ZelTimerStart(&never->timer, 3600ll * 1000000000ll));
    ZelCsTimerDelete(never);
    ZelCsTimerDelete(NULL);
    EXPECT_EQ(fired.load(), 1);
}

/* The datum is the caller's business: a timer that needs none is made all the same. */
static std::atomic<int> gFiredWithoutData_{0};

TEST_F(ZelCsTimerTest, ATimerWithoutADatumIsMadeAndFiresWithNone)
{
    // Adds 1 for a null datum and 100 for anything else, so the final value of exactly 1 proves
    // both a single firing and a null argument.
    ZelCsTimer* timer = ZelCsTimerCreate(
        [](ZelTimer*, void* data) { gFiredWithoutData_ += data == NULL ? 1 : 100; }, NULL,
        ZelTimerLoopGetTimerManager(&loop), ZelMallocAllocatorGetDefault());
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(ZelTimerStart(&timer->timer, 1));
    EXPECT_TRUE(WaitFor([&] { return gFiredWithoutData_.load() != 0; }));
    ZelCsTimerDelete(timer);
    EXPECT_EQ(gFiredWithoutData_.load(), 1);
}

TEST(ZelCsSocketEngineRunnerTest, RunsUntilStoppedAndStopsOnce)
{
    ZelCsSocketEngineRunner runner;
    ASSERT_TRUE(ZelCsSocketEngineRunnerConstruct(&runner, "Socket Engine", ZelThreadGetNormalPriority()));
    /* The thread serves the engine: its passes go on while it runs. */
    uint64_t first = ZelSocketEngineGetExecutionNumber(&runner.engine);
    // Wakes the engine so that it makes a further pass soon; the pass number rising above the one
    // noted before shows that the runner's thread is serving it.
    ZelSocketEngineUserWakeup(&runner.engine);
    EXPECT_TRUE(WaitFor([&] { return ZelSocketEngineGetExecutionNumber(&runner.engine) > first; }));
    ZelCsSocketEngineRunnerStop(&runner);
    // Stop returns only after the thread has been joined. The second Stop then finds nothing left
    // to do.
    EXPECT_EQ(runner.thread.state, (uint32_t)ZEL_THREAD_STATE_JOINED);
    ZelCsSocketEngineRunnerStop(&runner);
    ZelCsSocketEngineRunnerDestruct(&runner);

    /* Destruct alone stops a running one. */
    ASSERT_TRUE(ZelCsSocketEngineRunnerConstruct(&runner, "Socket Engine", ZelThreadGetNormalPriority()));
    ZelCsSocketEngineRunnerDestruct(&runner);
}

} // namespace QUILO_UNITY_ID
} // namespace
