/*
 * Tests the expiry heap, the timer manager and the rules for stopping or destroying a timer while
 * its callback runs. ManualManager has no threads of its own: a test starts timers, then calls
 * Execute on a unit, which fires what is due and returns the next expiry. The cross-thread tests
 * run that same call on a separate driver thread and hold the callback open with atomic flags, so
 * each step happens in a known order. Timers are destroyed before their manager goes out of scope.
 */
#include "Zel/Os/ZelTimer.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Times are in nanoseconds, so one millisecond is 1,000,000.
const ZelTime kMs = 1000000;
const ZelTime kFar = 3600 * 1000 * kMs; /* never due within a test */

/* Blocks that track their slot, the same contract the timer units rely on. */
ZelTimerBlock* NewBlock(ZelTime expiry)
{
    ZelTimerBlock* b = new ZelTimerBlock();
    b->expiry = expiry;
    return b;
}

// Each block must know its own slot, because erasing takes a slot and not a pointer. A stale index
// would remove some other block. A failed assertion here leaves only this helper, and the calling
// test goes on.
void CheckSlots(ZelHeap<ZelTimerBlock*>* heap)
{
    ASSERT_TRUE(ZelHeapIsValid_(heap));
    for (size_t i = 0; i < ZelHeapSize(heap); ++i)
        ASSERT_EQ((*ZelHeapAt(heap, i))->heapIndex, i);
}

TEST(ZelHeapTest, RandomPushAndEraseKeepOrderAndSlots)
{
    // The fixed seed makes a failing sequence repeat on the next run.
    std::mt19937 rng(12345);
    ZelHeap<ZelTimerBlock*> heap;
    ASSERT_NE(ZelHeapConstruct(&heap, 0, ZelAllocatorGetDefault()), nullptr);
    std::vector<ZelTimerBlock*> live;
    for (int round = 0; round < 3000; ++round)
    {
        // Pushes about two times in three, so the heap grows over the rounds while erases still
        // hit blocks at many depths.
        if (live.empty() || rng() % 3 != 0)
        {
            ZelTimerBlock* b = NewBlock(rng() % 500); /* many equal expiries */
            // A pushed block enters behind the last one, so the current size is its first slot. If
            // it doesn't rise, this index must already be right.
            b->heapIndex = (uint32_t)ZelHeapSize(&heap);
            ASSERT_TRUE(ZelHeapPush(&heap, &b));
            live.push_back(b);
        }
        else
        {
            size_t pick = rng() % live.size();
            ZelTimerBlock* b = live[pick];
            // Two indices are in play: pick is the position in the live list, heapIndex the slot
            // in the heap. The block is freed only after both have let go of it.
            ZelHeapErase(&heap, b->heapIndex);
            live.erase(live.begin() + pick);
            delete b;
        }
        CheckSlots(&heap);
        ASSERT_EQ(ZelHeapSize(&heap), live.size());
    }
    // Expiries start at 0, so -1 lets the first block pass whatever its value.
    ZelTime last = -1;
    while (!ZelHeapEmpty(&heap))
    {
        ZelTimerBlock* b = *ZelHeapAt(&heap, 0);
        EXPECT_GE(b->expiry, last);
        last = b->expiry;
        // The pop comes before the delete, so the heap doesn't hold a freed block while it
        // reorders itself.
        ZelHeapPop(&heap);
        delete b;
        CheckSlots(&heap);
    }
    EXPECT_EQ(ZelHeapAt(&heap, 0), nullptr);
    ZelHeapErase(&heap, 5); /* beyond the size: nothing */
    ZelHeapDestruct(&heap);
}

TEST(ZelHeapTest, EqualExpiryStaysBelowEarlierPush)
{
    ZelHeap<ZelTimerBlock*> heap;
    ZelHeapConstructDefault(&heap, ZelAllocatorGetDefault());
    ZelTimerBlock* a = NewBlock(7);
    ZelTimerBlock* b = NewBlock(7);
    a->heapIndex = 0;
    ZelHeapPush(&heap, &a);
    b->heapIndex = 1;
    ZelHeapPush(&heap, &b);
    // A block rises only past a strictly later one, so timers with the same expiry here leave in
    // the order they were pushed.
    EXPECT_EQ(*ZelHeapAt(&heap, 0), a);
    EXPECT_EQ(ZelVectorCapacity(&heap.vector), 2); /* first growth: 2 slots */
    ZelHeapPop(&heap);
    EXPECT_EQ(*ZelHeapAt(&heap, 0), b);
    EXPECT_EQ(b->heapIndex, 0u);
    ZelHeapDestruct(&heap);
    delete a;
    delete b;
}

/* A manager whose units the test drives by hand, recording wake requests. */
struct ManualManager
{
    ZelTimerManager manager;
    std::vector<ZelTime> wakes;

    explicit ManualManager(uint32_t units = 1)
    {
        EXPECT_NE(ZelTimerManagerConstruct(&manager, 16, units, ZelAllocatorGetDefault()), nullptr);
        // The callback receives this object's address, so a ManualManager must stay where it was
        // built.
        for (uint32_t i = 0; i < units; ++i)
            ZelTimerManagerSetWakeCallback(&manager, i, OnWake, this);
    }
    ~ManualManager() { ZelTimerManagerDestruct(&manager); }

    static void OnWake(ZelTimerManager*, void* data, ZelTime expiry)
    {
        // Units share one list, and the unit that asked is not recorded.
        static_cast<ManualManager*>(data)->wakes.push_back(expiry);
    }
};

struct Fired
{
    std::vector<int> order;
};

struct TaggedTimer
{
    // This must stay the first member: RecordFire gets only the timer's address and casts it back
    // to the whole struct.
    ZelTimer timer;
    int tag;
    Fired* fired;
};

void RecordFire(ZelTimer* timer, void*)
{
    TaggedTimer* t = reinterpret_cast<TaggedTimer*>(timer);
    t->fired->order.push_back(t->tag);
}

TEST(ZelTimerManagerTest, FiresDueTimersInExpiryOrderAndReportsNextExpiry)
{
    ManualManager m;
    Fired fired;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // The four past expiries fire as 0, 3, 4, 1: first now - 30, then the two at now - 20 in the
    // order they were started, then now - 10. The two far ones stay queued, and the nearer is the
    // value Execute returns.
    const ZelTime expiries[] = {now - 30, now - 10, now + kFar, now - 20, now - 20, now + 2 * kFar};
    TaggedTimer timers[6];
    for (int i = 0; i < 6; ++i)
    {
        timers[i].tag = i;
        timers[i].fired = &fired;
        ZelTimerConstruct(&timers[i].timer, RecordFire, nullptr, &m.manager);
        ASSERT_TRUE(ZelTimerStartAt(&timers[i].timer, expiries[i]));
    }
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&m.manager, 0), 6u);
    EXPECT_EQ(ZelTimerManagerExecute(&m.manager, 0), now + kFar);
    EXPECT_EQ(fired.order, (std::vector<int>{0, 3, 4, 1}));
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&m.manager, 0), 2u);
    EXPECT_EQ(timers[0].timer.state, (uint32_t)ZEL_TIMER_STATE_STOPPED);
    EXPECT_FALSE(ZelTimerIsActive(&timers[0].timer));
    EXPECT_TRUE(ZelTimerIsActive(&timers[2].timer));

    EXPECT_TRUE(ZelTimerStop(&timers[2].timer));
    EXPECT_TRUE(ZelTimerStop(&timers[5].timer));
    // With both far timers stopped nothing is queued, so the driver is told to sleep without
    // limit.
    EXPECT_EQ(ZelTimerManagerExecute(&m.manager, 0), ZEL_TIME_INFINITE);
    for (TaggedTimer& t : timers)
        ZelTimerDestruct(&t.timer);
}

TEST(ZelTimerManagerTest, StartRulesAndRoundRobinUnits)
{
    ManualManager m(3);
    ZelTimer t[4];
    for (int i = 0; i < 4; ++i)
        ZelTimerConstruct(&t[i], nullptr, nullptr, &m.manager);
    // Timers are dealt to the units in turn as they are constructed, and the fourth wraps round to
    // unit 0.
    EXPECT_EQ(t[0].unit->index, 0u);
    EXPECT_EQ(t[1].unit->index, 1u);
    EXPECT_EQ(t[2].unit->index, 2u);
    EXPECT_EQ(t[3].unit->index, 0u);

    // A delay or an expiry of zero is refused, and the timer keeps its constructed state as if
    // start had not been called.
    EXPECT_FALSE(ZelTimerStart(&t[0], 0));
    EXPECT_FALSE(ZelTimerStartAt(&t[0], 0));
    EXPECT_FALSE(ZelTimerIsActive(&t[0]));
    EXPECT_EQ(t[0].state, (uint32_t)ZEL_TIMER_STATE_CONSTRUCTED);
    EXPECT_TRUE(ZelTimerStop(&t[0])); /* not started: nothing to do */

    /* A restart of a queued timer reuses its block. */
    ASSERT_TRUE(ZelTimerStart(&t[0], kFar));
    // The same block is moved to the new expiry, so the unit still counts one timer and not two.
    ZelTimerBlock* block = t[0].block;
    ASSERT_TRUE(ZelTimerStart(&t[0], 2 * kFar));
    EXPECT_EQ(t[0].block, block);
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&m.manager, 0), 1u);
    for (ZelTimer& timer : t)
        ZelTimerDestruct(&timer);
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&m.manager, 0), 0u);
}

TEST(ZelTimerManagerTest, WakeCallbackOnlyForNewEarliestOrAfterUnboundedSleep)
{
    ManualManager m;
    ZelTimer t[4];
    for (ZelTimer& timer : t)
        ZelTimerConstruct(&timer, nullptr, nullptr, &m.manager);
    ZelTime base = ZelTimeGetCurrentMonotonicTime() + kFar;

    ZelTimerStartAt(&t[0], base + 100);
    // Until Execute has reported an expiry, the unit can't assume its driver will wake in time, so
    // this start asks again, and with base + 100, not its own later time.
    ZelTimerStartAt(&t[1], base + 200); /* later, but the driver has not run yet: wake with the earliest */
    EXPECT_EQ(m.wakes, (std::vector<ZelTime>{base + 100, base + 100}));

    // From here the driver knows to wake at base + 100. A start at base + 300 changes nothing for
    // it, while base + 50 comes earlier and needs a wake.
    EXPECT_EQ(ZelTimerManagerExecute(&m.manager, 0), base + 100);
    m.wakes.clear();
    ZelTimerStartAt(&t[2], base + 300);
    EXPECT_TRUE(m.wakes.empty());
    ZelTimerStartAt(&t[3], base + 50);
    EXPECT_EQ(m.wakes, (std::vector<ZelTime>{base + 50}));
    for (ZelTimer& timer : t)
        ZelTimerDestruct(&timer);
}

// The results begin as the opposite of what the tests expect, so a callback that never ran can't
// pass by accident.
struct SelfStopping
{
    ZelTimer timer;
    int fired = 0;
    int restarts = 0;
    ZelBool stopResult = ZEL_TRUE;
    ZelBool startResult = ZEL_FALSE;
    ZelBool firingHere = ZEL_FALSE;
};

void RestartTwice(ZelTimer* timer, void* data)
{
    SelfStopping* s = static_cast<SelfStopping*>(data);
    ++s->fired;
    s->firingHere = ZelTimerIsFiringOnCurrentThread(timer);
    // The count is tested before it drops: with 2, the first and second fire restart the timer and
    // the third doesn't, which makes three fires in all.
    if (s->restarts-- > 0)
        s->startResult = ZelTimerStartAt(timer, ZelTimeGetCurrentMonotonicTime() - 1);
}

// A stop from inside the callback can't wait for that same callback to end, so it takes effect but
// returns false.
void StopSelf(ZelTimer* timer, void* data)
{
    SelfStopping* s = static_cast<SelfStopping*>(data);
    ++s->fired;
    s->stopResult = ZelTimerStop(timer);
}

TEST(ZelTimerManagerTest, CallbackRestartingOrStoppingItsOwnTimer)
{
    ManualManager m;
    ZelTime past = ZelTimeGetCurrentMonotonicTime() - 1;

    SelfStopping a;
    a.restarts = 2;
    ZelTimerConstruct(&a.timer, RestartTwice, &a, &m.manager);
    ZelTimerStartAt(&a.timer, past);
    size_t wakesBefore = m.wakes.size();
    /* A block restarted inside the pass is due after the pass started: one fire per pass. */
    ZelTime next = ZelTimerManagerExecute(&m.manager, 0);
    EXPECT_EQ(a.fired, 1);
    EXPECT_TRUE(a.firingHere);
    EXPECT_TRUE(a.startResult);
    EXPECT_EQ(m.wakes.size(), wakesBefore); /* the running pass computes the next expiry itself */
    EXPECT_EQ(a.timer.state, (uint32_t)ZEL_TIMER_STATE_STARTED);
    // The restarted timer is already due, so the driver has to run again at once and not sleep.
    EXPECT_LE(next, ZelTimeGetCurrentMonotonicTime());
    ZelTimerManagerExecute(&m.manager, 0);
    ZelTimerManagerExecute(&m.manager, 0);
    EXPECT_EQ(a.fired, 3);
    EXPECT_EQ(a.timer.state, (uint32_t)ZEL_TIMER_STATE_STOPPED);
    EXPECT_FALSE(ZelTimerIsFiringOnCurrentThread(&a.timer));

    SelfStopping b;
    ZelTimerConstruct(&b.timer, StopSelf, &b, &m.manager);
    ZelTimerStartAt(&b.timer, past);
    EXPECT_EQ(ZelTimerManagerExecute(&m.manager, 0), ZEL_TIME_INFINITE);
    EXPECT_EQ(b.fired, 1);
    EXPECT_FALSE(b.stopResult);
    EXPECT_EQ(b.timer.state, (uint32_t)ZEL_TIMER_STATE_STOPPED);
    EXPECT_FALSE(ZelTimerIsActive(&b.timer));

    ZelTimerDestruct(&a.timer);
    ZelTimerDestruct(&b.timer);
}

// The timer is freed before the callback returns, so the manager must not touch it afterwards.
void DestroySelf(ZelTimer* timer, void* data)
{
    if (data)
        ZelTimerStart(timer, kFar); /* a queued block the destruct must take away */
    ZelTimerDestruct(timer);
    delete timer;
}

TEST(ZelTimerManagerTest, CallbackDestroyingAndFreeingItsOwnTimer)
{
    ManualManager m;
    // The manager's address serves only as a non-null flag that selects the restart; the callback
    // never reads through it.
    for (void* restartFirst : {static_cast<void*>(nullptr), static_cast<void*>(&m)})
    {
        ZelTimer* timer = new ZelTimer;
        ZelTimerConstruct(timer, DestroySelf, restartFirst, &m.manager);
        ZelTimerStartAt(timer, ZelTimeGetCurrentMonotonicTime() - 1);
        // An infinite result in the restart case shows that the destruct also took away the block
        // queued an hour ahead.
        EXPECT_EQ(ZelTimerManagerExecute(&m.manager, 0), ZEL_TIME_INFINITE);
        EXPECT_EQ(ZelTimerManagerGetTimerCount(&m.manager, 0), 0u);
    }
}

/* A callback that holds its unit's driver until the test lets it go. */
struct Blocking
{
    ZelTimer timer;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> returned{false};
    // -1 means that no start was tried, 0 that it was refused.
    std::atomic<int> startDuringStop{-1};
    // A plain int without a lock: it relies on the stop or destruct waiting for the callback
    // before the owner frees it.
    int* owned = nullptr;
};

// Polls for up to 30 seconds and then returns false, so a lost wake-up or a deadlock fails the
// test and doesn't hang it.
bool WaitFor(const std::function<bool()>& predicate)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The count of waiting stops is guarded by the unit's lock, which is why it is read under it.
ZelBool StopIsWaiting(ZelTimer* timer)
{
    ZelMutexLock(&timer->unit->lock);
    ZelBool waiting = timer->stopCount != 0;
    ZelMutexUnlock(&timer->unit->lock);
    return waiting;
}

// Runs on the driver thread. The flag returned is set last, so anyone who sees it knows the
// callback is done with the owned int.
void BlockUntilReleased(ZelTimer* timer, void* data)
{
    Blocking* b = static_cast<Blocking*>(data);
    b->entered = true;
    WaitFor([&] { return b->release.load(); });
    if (StopIsWaiting(timer))
        b->startDuringStop = ZelTimerStart(timer, kMs);
    if (b->owned)
        ++*b->owned; /* freed by the owner once the timer is gone */
    b->returned = true;
}

/* Starts b's timer as due and fires it on a driver thread of its own. */
std::thread FireOnDriver(ManualManager* m, Blocking* b, ZelTimerCallback callback)
{
    // The thread keeps using the manager and the Blocking object, so the caller must join it
    // before either goes out of scope.
    ZelTimerConstruct(&b->timer, callback, b, &m->manager);
    ZelTimerStartAt(&b->timer, ZelTimeGetCurrentMonotonicTime() - 1);
    return std::thread([m] { ZelTimerManagerExecute(&m->manager, 0); });
}

TEST(ZelTimerManagerTest, StopAndDestructFromAnotherThreadWaitForTheCallback)
{
    for (bool destruct : {false, true})
    {
        ManualManager m;
        Blocking b;
        b.owned = new int(0);
        std::thread driver = FireOnDriver(&m, &b, BlockUntilReleased);
        // The callback has to be running before the stop begins. Otherwise the stop could simply
        // remove the queued timer and have nothing to wait for.
        ASSERT_TRUE(WaitFor([&] { return b.entered.load(); }));

        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            if (destruct)
                ZelTimerDestruct(&b.timer);
            else
                EXPECT_TRUE(ZelTimerStop(&b.timer));
            EXPECT_TRUE(b.returned.load());
            stopped = true;
        });
        // Releasing only after the stop is seen waiting makes sure that the callback finds a stop
        // in progress and tries its start then.
        ASSERT_TRUE(WaitFor([&] { return StopIsWaiting(&b.timer) != 0; }));
        EXPECT_FALSE(stopped.load());
        b.release = true;
        stopper.join();
        driver.join();
        delete b.owned;
        // The start made by the callback was refused. Had it been accepted, the timer would be
        // queued again behind the back of a caller told that it had stopped.
        EXPECT_EQ(b.startDuringStop.load(), 0);
        if (!destruct)
        {
            EXPECT_EQ(b.timer.state, (uint32_t)ZEL_TIMER_STATE_STOPPED);
            EXPECT_TRUE(ZelTimerStart(&b.timer, kFar)); /* the stop is over: starts work again */
            ZelTimerDestruct(&b.timer);
        }
        EXPECT_EQ(ZelTimerManagerGetTimerCount(&m.manager, 0), 0u);
    }
}

void RestartThenBlock(ZelTimer* timer, void* data)
{
    // The restart happens before the callback reports that it was entered, so the test's stop is
    // sure to come after it.
    ZelTimerStart(timer, kFar);
    BlockUntilReleased(timer, data);
}

void StopThenBlock(ZelTimer* timer, void* data)
{
    ZelTimerStop(timer);
    BlockUntilReleased(timer, data);
}

/* Once the callback has restarted or stopped its own timer, a stop from elsewhere returns at once:
   the callback may be waiting for that stop's caller. */
TEST(ZelTimerManagerTest, StopDoesNotWaitForACallbackThatRestartedOrStoppedItsTimer)
{
    for (ZelTimerCallback callback : {RestartThenBlock, StopThenBlock})
    {
        const bool restarts = callback == RestartThenBlock;
        ManualManager m;
        Blocking b;
        std::thread driver = FireOnDriver(&m, &b, callback);
        ASSERT_TRUE(WaitFor([&] { return b.entered.load(); }));
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            EXPECT_TRUE(ZelTimerStop(&b.timer));
            stopped = true;
        });
        // The callback is still held here, so a stop that waited for it would run into the time
        // limit. This is an expectation and not an assertion because the code below must still
        // release and join both threads.
        EXPECT_TRUE(WaitFor([&] { return stopped.load(); })) << (restarts ? "restarted" : "stopped");
        EXPECT_FALSE(b.returned.load());
        if (restarts)
            EXPECT_FALSE(ZelTimerIsActive(&b.timer)) << "the restart's block went with the stop";
        // For the restarted timer the stop removed the block queued an hour ahead; for the stopped
        // one there was none.
        EXPECT_EQ(ZelTimerManagerGetTimerCount(&m.manager, 0), 0u);
        b.release = true;
        stopper.join();
        driver.join();
        // The end of the callback must not change the state that the stop has set.
        EXPECT_EQ(b.timer.state, (uint32_t)ZEL_TIMER_STATE_STOPPED);
        ZelTimerDestruct(&b.timer);
    }
}

TEST(ZelTimerManagerTest, ADestroyedTimerIsNeitherActiveNorFiring)
{
    ManualManager m;
    ZelTimer timer;
    ZelTimerConstruct(&timer, nullptr, nullptr, &m.manager);
    ZelTimerStart(&timer, kFar);
    // The timer is still queued at this point, so the destruct also has to take its block out of
    // the unit.
    ZelTimerDestruct(&timer);
    EXPECT_FALSE(ZelTimerIsActive(&timer));
    EXPECT_FALSE(ZelTimerIsFiringOnCurrentThread(&timer));
}

struct TimingRecords
{
    std::vector<int32_t> levels;
};

void CaptureTiming(ZelLogListener* listener, const ZelLogRecord* record)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test,
    // and other messages from the same source are not counted.
    if (std::string(record->message).rfind("Timer execution took", 0) == 0)
        static_cast<TimingRecords*>(listener->userData)->levels.push_back(record->level);
}

void Sleep60ms(ZelTimer*, void*)
{
    ZelThreadSleep(60 * kMs); /* stands for a callback doing slow work */
}

TEST(ZelTimerManagerTest, SlowCallbackIsLoggedAsWarning)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelTimerInitialize());
    TimingRecords records;
    ZelLogListener listener;
    ZelLogListenerConstruct(&listener, CaptureTiming, &records, ZelAllocatorGetDefault());
    // Debug records have to be let through, or the fast timer's entry would not arrive.
    ASSERT_TRUE(ZelLogListenerApplyFilter(&listener, "debug@ZelTimer", ZEL_FALSE));
    ASSERT_TRUE(ZelLogAddListener(&listener));
    {
        // The inner scope ends the manager before the listener is removed and logging shuts down.
        ManualManager m;
        ZelTimer fast, slow;
        ZelTimerConstruct(&fast, nullptr, nullptr, &m.manager);
        ZelTimerConstruct(&slow, Sleep60ms, nullptr, &m.manager);
        ZelTime past = ZelTimeGetCurrentMonotonicTime() - 1;
        // One nanosecond earlier than the slow timer, so it fires first and the levels arrive as
        // debug, then warning.
        ZelTimerStartAt(&fast, past - 1);
        ZelTimerStartAt(&slow, past);
        ZelTimerManagerExecute(&m.manager, 0);
        ZelTimerDestruct(&fast);
        ZelTimerDestruct(&slow);
    }
    ZelLogRemoveListener(&listener);
    ZelLogListenerDestruct(&listener);
    ZelLogUninitialize();
    EXPECT_EQ(records.levels, (std::vector<int32_t>{ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_WARNING}));
}

} // namespace QUILO_UNITY_ID
} // namespace
