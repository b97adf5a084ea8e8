#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTimerLoop.h"
#include "Zel/Os/ZelWatchdog.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;
const ZelTime kHour = 3600 * 1000 * kMs;

/* A single unit driven by the test thread, so that expiries happen exactly when the test says. */
struct Manual
{
    ZelTimerManager manager;
    Manual() { EXPECT_NE(ZelTimerManagerConstruct(&manager, 4, 1, ZelAllocatorGetDefault()), nullptr); }
    ~Manual() { ZelTimerManagerDestruct(&manager); }

    /* Runs the unit until something fired or the limit passed. */
    bool RunUntil(const std::atomic<int>& fired, int count)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fired < count && std::chrono::steady_clock::now() < deadline)
            ZelTimerManagerExecute(&manager, 0);
        return fired >= count;
    }
};

struct Expiries
{
    std::atomic<int> count{0};
};

void CountExpiry(ZelWatchdog*, void* data)
{
    ++static_cast<Expiries*>(data)->count;
}

ZelTime ScheduledExpiry(ZelWatchdog* w)
{
    return w->timer.block ? w->timer.block->expiry : -1;
}

TEST(ZelWatchdogTest, StartIsIdempotentAndRefusedQuietlyWhileDisabled)
{
    Manual m;
    Expiries e;
    ZelWatchdog w;
    ASSERT_NE(ZelWatchdogConstruct(&w, kHour, CountExpiry, &e, &m.manager), nullptr);
    EXPECT_TRUE(ZelWatchdogIsEnabled(&w));
    EXPECT_FALSE(ZelWatchdogIsRunning(&w));
    EXPECT_TRUE(ZelWatchdogStart(&w));
    ZelTime first = ScheduledExpiry(&w);
    EXPECT_TRUE(ZelWatchdogStartWithTimeout(&w, 2 * kHour)); /* running: nothing changes */
    EXPECT_EQ(ScheduledExpiry(&w), first);
    EXPECT_EQ(ZelWatchdogGetTimeout(&w), kHour);

    EXPECT_TRUE(ZelWatchdogDisable(&w));
    EXPECT_FALSE(ZelWatchdogIsRunning(&w));
    EXPECT_FALSE(ZelTimerIsActive(&w.timer));
    EXPECT_TRUE(ZelWatchdogStart(&w));
    EXPECT_FALSE(ZelWatchdogIsRunning(&w));
    EXPECT_FALSE(ZelTimerIsActive(&w.timer));
    EXPECT_TRUE(ZelWatchdogEnable(&w));
    EXPECT_TRUE(ZelWatchdogStart(&w));
    EXPECT_TRUE(ZelWatchdogIsRunning(&w));
    ZelWatchdogDestruct(&w);
}

TEST(ZelWatchdogTest, RestartsPostponeTheExpiryWhichThenComesOnce)
{
    Manual m;
    Expiries e;
    ZelWatchdog w;
    ZelWatchdogConstruct(&w, 50 * kMs, CountExpiry, &e, &m.manager);
    ASSERT_TRUE(ZelWatchdogStart(&w));
    for (int i = 0; i < 5; ++i)
    {
        ZelTime before = ScheduledExpiry(&w);
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ASSERT_TRUE(ZelWatchdogRestart(&w));
        EXPECT_GE(ScheduledExpiry(&w), now + 50 * kMs); /* a full timeout from now */
        EXPECT_GE(ScheduledExpiry(&w), before);
        EXPECT_EQ(ZelTimerManagerGetTimerCount(&m.manager, 0), 1u);
    }
    ASSERT_TRUE(m.RunUntil(e.count, 1));
    EXPECT_FALSE(ZelWatchdogIsRunning(&w));
    EXPECT_TRUE(ZelWatchdogRestart(&w)); /* not running: a restart does not start it */
    EXPECT_FALSE(ZelWatchdogIsRunning(&w));
    EXPECT_EQ(ZelTimerManagerExecute(&m.manager, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(e.count.load(), 1);

    /* A restart with new values uses them. */
    Expiries other;
    ASSERT_TRUE(ZelWatchdogStartWithTimeout(&w, kHour));
    ASSERT_TRUE(ZelWatchdogRestartWithCallback(&w, 1, CountExpiry, &other));
    EXPECT_EQ(ZelWatchdogGetTimeout(&w), 1);
    EXPECT_EQ(ZelWatchdogGetData(&w), &other);
    ASSERT_TRUE(m.RunUntil(other.count, 1));
    EXPECT_EQ(e.count.load(), 1);
    ZelWatchdogDestruct(&w);
}

/* An expiry that fires while a start or restart is still arming the timer: one that ends the period
 * being replaced is dropped, one that ends the period just armed is the watchdog's expiry. */
TEST(ZelWatchdogTest, AnExpiryDuringAnArmingIsDroppedOnlyWhenItEndsTheReplacedPeriod)
{
    ZEL_TEST_NEEDS_HOOKS();
    struct Case
    {
        const char* point; /* where the timer fires, before or after it is re-armed */
        ZelTime before, after;
        int expiries;
    };
    const Case cases[] = {
        {"ZelWatchdogArm_.starting", 1, kHour, 0},
        {"ZelWatchdogArm_.started", kHour, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.point);
        Manual m;
        Expiries e;
        ZelWatchdog w;
        ASSERT_NE(ZelWatchdogConstruct(&w, c.before, CountExpiry, &e, &m.manager), nullptr);
        ASSERT_TRUE(ZelWatchdogStart(&w));
        {
            /* The due block fires on this thread, inside the arming's window. */
            ZelTestHookScope window(c.point, [&] {
                ZelTime due = ScheduledExpiry(&w);
                while (ZelTimeGetCurrentMonotonicTime() < due)
                    std::this_thread::yield();
                ZelTimerManagerExecute(&m.manager, 0);
            });
            ASSERT_TRUE(ZelWatchdogRestartWithCallback(&w, c.after, nullptr, nullptr));
            ASSERT_TRUE(window.Reached());
        }
        EXPECT_EQ(e.count.load(), c.expiries);
        /* Running exactly while an expiry is still to come. */
        EXPECT_EQ(ZelWatchdogIsRunning(&w), c.expiries == 0);
        EXPECT_EQ(ZelTimerIsActive(&w.timer), c.expiries == 0);
        ZelWatchdogDestruct(&w);
    }
}

void DestroyOnExpiry(ZelWatchdog* watchdog, void* data)
{
    ZelWatchdogDestruct(watchdog);
    delete watchdog;
    ++static_cast<Expiries*>(data)->count;
}

TEST(ZelWatchdogTest, ExpiryCallbackMayDestroyTheWatchdog)
{
    Manual m;
    Expiries e;
    ZelWatchdog* w = new ZelWatchdog;
    ZelWatchdogConstruct(w, 1, DestroyOnExpiry, &e, &m.manager);
    ZelWatchdogStart(w);
    ASSERT_TRUE(m.RunUntil(e.count, 1));
}

/* Restarts, stops and disables race the expiries of a real loop; the sanitizer builds check
 * that no lock is missing and nothing runs after the watchdog is gone. */
TEST(ZelWatchdogTest, RestartAndExpiryNeverOverlap)
{
    ZelTimerLoop loop;
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "Watchdog", ZelThreadGetNormalPriority(), 1, ZelAllocatorGetDefault()),
              nullptr);
    Expiries e;
    ZelWatchdog w;
    ZelWatchdogConstruct(&w, 200000, CountExpiry, &e, ZelTimerLoopGetTimerManager(&loop));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int i = 0; i < 2000; ++i)
            {
                switch (rng() % 6)
                {
                case 0:
                case 1:
                    /* False when another thread's stop is under way: the stop wins. */
                    ZelWatchdogStart(&w);
                    break;
                case 2:
                case 3:
                    ZelWatchdogRestart(&w);
                    break;
                case 4:
                    ZelWatchdogStop(&w);
                    break;
                case 5:
                    ZelWatchdogDisable(&w);
                    ZelWatchdogEnable(&w);
                    break;
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    /* An expiry may still be running on the loop thread: stop waits it out, and the fields are read
       under the watchdog's lock. */
    ZelWatchdogStop(&w);
    ZelMutexLock(&w.lock);
    EXPECT_FALSE(w.delivering);
    EXPECT_EQ(w.restarting, 0);
    ZelMutexUnlock(&w.lock);
    ZelWatchdogDestruct(&w);
    ZelTimerLoopDestruct(&loop);
}

} // namespace QUILO_UNITY_ID
} // namespace
