#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTimerLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;

struct Loop
{
    ZelTimerLoop loop;
    Loop(const char* name, uint32_t units)
    {
        EXPECT_NE(ZelTimerLoopConstruct(&loop, name, ZelThreadGetNormalPriority(), units, ZelAllocatorGetDefault()),
                  nullptr);
    }
    ~Loop() { ZelTimerLoopDestruct(&loop); }
    ZelTimerManager* Manager() { return ZelTimerLoopGetTimerManager(&loop); }
};

/* Records what fired, where and when; the test thread waits on it with a generous limit. */
struct Recorder
{
    std::mutex mutex;
    std::condition_variable changed;
    struct Fire
    {
        int tag;
        ZelTime expiry;
        ZelTime at;
        std::string thread;
    };
    std::vector<Fire> fires;

    bool WaitForCount(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return fires.size() >= n; });
    }
};

struct RecordedTimer
{
    ZelTimer timer;
    int tag;
    ZelTime expiry;
    Recorder* recorder;
};

void Record(ZelTimer*, void* data)
{
    RecordedTimer* t = static_cast<RecordedTimer*>(data);
    ZelTime at = ZelTimeGetCurrentMonotonicTime();
    std::lock_guard<std::mutex> lock(t->recorder->mutex);
    t->recorder->fires.push_back({t->tag, t->expiry, at, ZelThreadGetName(ZelThreadGetCurrent())});
    t->recorder->changed.notify_all();
}

TEST(ZelTimerLoopTest, UnitThreadsAreNamedAfterTheLoop)
{
    Loop l("Timer", 2);
    EXPECT_STREQ(l.loop.drivers[0].thread.name, "Timer-0");
    EXPECT_STREQ(l.loop.drivers[1].thread.name, "Timer-1");
    EXPECT_EQ(static_cast<void*>(l.Manager()), static_cast<void*>(&l.loop));
}

/* Timers fire after their expiry, in expiry order, on the thread of the unit they belong to. */
TEST(ZelTimerLoopTest, TimersFireInExpiryOrderOnTheirUnitThread)
{
    const int kTimers = 200;
    Loop l("Order", 2);
    Recorder recorder;
    std::vector<RecordedTimer> timers(kTimers);
    std::mt19937 rng(7);
    ZelTime base = ZelTimeGetCurrentMonotonicTime() + 20 * kMs;
    for (int i = 0; i < kTimers; ++i)
    {
        timers[i].tag = i;
        timers[i].recorder = &recorder;
        timers[i].expiry = base + (ZelTime)(rng() % 50) * kMs;
        ZelTimerConstruct(&timers[i].timer, Record, &timers[i], l.Manager());
        ASSERT_TRUE(ZelTimerStartAt(&timers[i].timer, timers[i].expiry));
    }
    ASSERT_TRUE(recorder.WaitForCount(kTimers));
    ZelTime last[2] = {0, 0};
    for (const Recorder::Fire& f : recorder.fires)
    {
        uint32_t unit = timers[f.tag].timer.unit->index;
        EXPECT_EQ(f.thread, "Order-" + std::to_string(unit));
        EXPECT_GE(f.at, f.expiry);
        EXPECT_GE(f.expiry, last[unit]) << "unit " << unit;
        last[unit] = f.expiry;
    }
    for (RecordedTimer& t : timers)
        ZelTimerDestruct(&t.timer);
}

/* A start on an idle loop wakes the sleeping thread, which then sleeps until the expiry. */
TEST(ZelTimerLoopTest, StartWakesAnIdleLoopAndCountsSleeps)
{
    Loop l("Idle", 1);
    Recorder recorder;
    RecordedTimer t{};
    t.recorder = &recorder;
    ZelTimerConstruct(&t.timer, Record, &t, l.Manager());
    /* The thread ran once and went to sleep without limit. */
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ZelTimerLoopGetSleepCount(&l.loop) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    uint64_t sleeps = ZelTimerLoopGetSleepCount(&l.loop);
    EXPECT_EQ(sleeps, 1u);

    ZelTime started = ZelTimeGetCurrentMonotonicTime();
    t.expiry = started + 10 * kMs;
    ASSERT_TRUE(ZelTimerStart(&t.timer, 10 * kMs));
    ASSERT_TRUE(recorder.WaitForCount(1));
    EXPECT_GE(recorder.fires[0].at - started, 10 * kMs);
    /* Woken by the start, it ran the timer and went back to sleep. Whether it also slept until the
       expiry in between depends on how soon the thread woke, so only the sleep after the run is
       certain, and it comes after the callback has returned. */
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ZelTimerLoopGetSleepCount(&l.loop) < sleeps + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(ZelTimerLoopGetSleepCount(&l.loop), sleeps + 1);
    ZelTimerDestruct(&t.timer);
}

TEST(ZelTimerLoopTest, StopTwiceThenDestructJoinsOnce)
{
    Loop l("Stop", 3);
    ZelTimerLoopStop(&l.loop);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(l.loop.drivers[i].state, (uint32_t)ZEL_TIMER_LOOP_DRIVER_ENDED);
        EXPECT_EQ(l.loop.drivers[i].thread.state, (uint32_t)ZEL_THREAD_STATE_JOINED);
    }
    /* The second stop asks again, but the join finds each thread already reaped. */
    EXPECT_EQ(ZelTimerLoopStop(&l.loop), &l.loop);
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(l.loop.drivers[i].state, (uint32_t)ZEL_TIMER_LOOP_DRIVER_STOP_REQUESTED);
        EXPECT_EQ(l.loop.drivers[i].thread.state, (uint32_t)ZEL_THREAD_STATE_JOINED);
    }
}

struct Churn
{
    ZelTimer timer;
    std::atomic<int> fired{0};
    std::atomic<bool> owned{true};
};

void ChurnFire(ZelTimer* timer, void* data)
{
    Churn* c = static_cast<Churn*>(data);
    EXPECT_TRUE(c->owned.load()); /* never after its destruct */
    if (++c->fired % 3 == 0)
        ZelTimerStart(timer, 1 * kMs);
    else if (c->fired % 5 == 0)
        ZelTimerStop(timer);
}

/* Threads start, restart, stop and destroy timers while the units fire them. */
TEST(ZelTimerLoopTest, ConcurrentStartStopAndDestructAreSafe)
{
    Loop l("Churn", 2);
    const int kThreads = 4, kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            Churn timers[4];
            for (Churn& c : timers)
                ZelTimerConstruct(&c.timer, ChurnFire, &c, l.Manager());
            for (int round = 0; round < kRounds; ++round)
            {
                Churn& c = timers[rng() % 4];
                switch (rng() % 4)
                {
                case 0:
                case 1:
                    ZelTimerStart(&c.timer, (ZelTime)(rng() % 200) * 10000 + 1);
                    break;
                case 2:
                    EXPECT_TRUE(ZelTimerStop(&c.timer));
                    break;
                case 3:
                    ZelTimerDestruct(&c.timer);
                    c.owned = false;
                    c.owned = true;
                    ZelTimerConstruct(&c.timer, ChurnFire, &c, l.Manager());
                    break;
                }
            }
            for (Churn& c : timers)
            {
                ZelTimerDestruct(&c.timer);
                c.owned = false;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ZelTimerManagerGetTimerCount(l.Manager(), 0) + ZelTimerManagerGetTimerCount(l.Manager(), 1), 0u);
}

} // namespace QUILO_UNITY_ID
} // namespace
