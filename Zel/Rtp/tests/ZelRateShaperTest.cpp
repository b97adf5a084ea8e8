#include "Zel/Rtp/ZelRateShaper.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Os/ZelTimerLoop.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "Zel/Rtp/ZelRtp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string.h>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMs = 1000000;
const ZelTime kLimit = 20000 * kMs; /* generous: sanitizer builds on a loaded machine */

/* The shaper's time in the tests that drive its timer by hand. */
std::atomic<ZelTime> gNow{1000 * kMs};
ZelTime Clock()
{
    return gNow.load();
}

ZelRateShaperConfig Config(uint32_t capacity, ZelBool dropByDelay)
{
    ZelRateShaperConfig c = {};
    c.capacity = capacity;
    for (uint32_t& t : c.dropThresholds)
        t = 0xFFFFFFFFu;
    c.dropByDelay = dropByDelay;
    c.minimumFrames = 2;
    c.thinningDelay = 2000;
    c.statistics = ZEL_TRUE;
    c.clock = Clock;
    return c;
}

bool WaitFor(const std::function<bool()>& condition)
{
    ZelTime end = ZelTimeGetCurrentMonotonicTime() + kLimit;
    while (!condition())
    {
        if (ZelTimeGetCurrentMonotonicTime() > end)
            return false;
        ZelThreadSleep(kMs);
    }
    return true;
}

/* What reached the callbacks, by packet number (the packet pointer is the number plus one). A test
   may hook either callback to act from inside it. */
struct Outcome
{
    std::mutex lock;
    std::vector<uintptr_t> sent;
    std::vector<uint32_t> sentQueues;
    std::vector<ZelTime> sentTimes;
    std::vector<uintptr_t> dropped;
    std::function<void()> onSend, onDrop;

    static ZelBool Send(void* data, void* packet, uint32_t queue, uint32_t)
    {
        Outcome* self = static_cast<Outcome*>(data);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            self->sent.push_back((uintptr_t)packet - 1);
            self->sentQueues.push_back(queue);
            self->sentTimes.push_back(Clock());
        }
        if (self->onSend)
            self->onSend();
        return ZEL_TRUE;
    }
    static void Drop(void* data, void* packet)
    {
        Outcome* self = static_cast<Outcome*>(data);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            self->dropped.push_back((uintptr_t)packet - 1);
        }
        if (self->onDrop)
            self->onDrop();
    }
    size_t Sent()
    {
        std::lock_guard<std::mutex> hold(lock);
        return sent.size();
    }
    size_t Dropped()
    {
        std::lock_guard<std::mutex> hold(lock);
        return dropped.size();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        sent.clear();
        sentQueues.clear();
        sentTimes.clear();
        dropped.clear();
    }
};

void* Packet(uintptr_t n)
{
    return (void*)(n + 1);
}

/* A shaper on the test clock and a timer manager nobody drives: the test fires the timer itself at
   the time it was set for, so that seconds of pacing take no real time. */
class ZelRateShaperTest : public ::testing::Test
{
  protected:
    ZelTimerManager timers;
    Outcome outcome;
    ZelRateShaper shaper;

    void SetUp() override
    {
        ASSERT_TRUE(ZelRtpInitialize());
        ASSERT_NE(ZelTimerManagerConstruct(&timers, 8, 1, ZelAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        ZelTimerManagerDestruct(&timers);
        ZelRtpUninitialize();
    }
    ZelRateShaper* Build(const ZelRateShaperConfig& config, ZelTimerManager* manager = nullptr)
    {
        return ZelRateShaperConstruct(&shaper, &config, manager != nullptr ? manager : &timers, &outcome,
                                      Outcome::Send, Outcome::Drop, ZelAllocatorGetDefault());
    }
    bool Feed(uintptr_t n, uint32_t queue, uint32_t category, uint32_t length = 100, uint32_t source = 1)
    {
        return ZelRateShaperFeed(&shaper, Packet(n), length, (uint32_t)n, (uint16_t)n, queue, category,
                                 source);
    }
    void Fire() { shaper.timer.callback(&shaper.timer, shaper.timer.data); }
    /* Fires the timer at each time it sets until it stops itself, at most `limit` times. */
    void Run(int limit = 100000)
    {
        for (int i = 0; i < limit && shaper.timerRunning; ++i)
        {
            /* A real clock has moved on by the time the timer runs. */
            if (gNow.load() <= shaper.scheduledExpiry)
                gNow.store(shaper.scheduledExpiry + 1);
            Fire();
        }
    }
    /* Brings the drop level down the way congestion does: with every category late after a
       millisecond, the most important category fed is dropped at release for over a quarter second
       per step. The thresholds are restored and the callbacks' record cleared after. */
    void LowerDropLevelTo(uint32_t target)
    {
        uint32_t before = ZelRateShaperGetAvailableBandwidth(&shaper);
        ZelRateShaperSetAvailableBandwidth(&shaper, 1000000000);
        ZelRateShaperScaleDropThresholds(&shaper, 1);
        uintptr_t n = 1000000;
        for (int step = 0; step < 20 && shaper.dropLevel.load() > target; ++step)
        {
            uint32_t category = shaper.dropLevel.load() - 1;
            for (int i = 0; i < 4; ++i)
                ASSERT_TRUE(Feed(n++, 1, category));
            gNow += 300 * kMs;
            Fire();
            gNow += 300 * kMs;
            Fire();
            Run();
        }
        ASSERT_EQ(shaper.dropLevel.load(), target);
        ZelRateShaperScaleDropThresholds(&shaper, 0xFFFFFFFFu);
        ZelRateShaperSetAvailableBandwidth(&shaper, before);
        outcome.Clear();
    }
};

TEST_F(ZelRateShaperTest, ZeroCapacityIsNotShaped)
{
    ZelRateShaperConfig config = Config(0, ZEL_FALSE);
    ASSERT_EQ(Build(config), &shaper);
    EXPECT_FALSE(ZelRateShaperIsRunning(&shaper));
    EXPECT_FALSE(Feed(1, 1, 0));
    EXPECT_EQ(ZelRateShaperGetQueueLength(&shaper, 1), 0u);
    EXPECT_EQ(ZelRateShaperGetQueueFill(&shaper, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(ZelRateShaperGetQueueDelay(&shaper, 1, 0, 0, 0), 0u);
    ZelRateShaperDestruct(&shaper);
}

TEST_F(ZelRateShaperTest, ReleasesHighBeforeNormalBeforeLow)
{
    ASSERT_NE(Build(Config(100, ZEL_FALSE)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 0);
    for (uintptr_t i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(Feed(100 + i, 0, i % 2));
        ASSERT_TRUE(Feed(200 + i, 1, i % 2));
        ASSERT_TRUE(Feed(300 + i, 2, i % 2));
    }
    EXPECT_EQ(outcome.Sent(), 0u);
    ZelRateShaperSetAvailableBandwidth(&shaper, 1000000000);
    Run();
    ASSERT_EQ(outcome.Sent(), 60u);
    for (size_t i = 0; i < 60; ++i)
    {
        EXPECT_EQ(outcome.sent[i], (uintptr_t)(300 - 100 * (i / 20) + i % 20)) << i;
        EXPECT_EQ(outcome.sentQueues[i], 2 - i / 20);
    }
    EXPECT_EQ(outcome.Dropped(), 0u);
    ZelRateShaperDestruct(&shaper);
}

/* A packet fed from another thread just after a run found the queues empty, before it stopped the
   timer: that feed saw the timer running and left it alone, so the run itself must send it on. Only
   the run that really finds nothing says the timer is not reset. */
TEST_F(ZelRateShaperTest, APacketFedAsTheRunEndsIsStillSentByTheTimer)
{
    ZEL_TEST_NEEDS_HOOKS();
    ASSERT_NE(Build(Config(10, ZEL_FALSE)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 1000000000);
    ZelLogCapture log(ZelRateShaperGetLogCategory(ZEL_RATE_SHAPER_LOG_TIMER), {4});
    bool fedInWindow = false;
    {
        ZelTestHookScope late("StopRun_",
                              [&]
                              {
                                  std::thread feeder([&] { fedInWindow = Feed(2, 1, 0); });
                                  feeder.join();
                              });
        ASSERT_TRUE(Feed(1, 1, 0));
        Run();
        EXPECT_TRUE(late.Reached());
    }
    EXPECT_TRUE(fedInWindow);
    ASSERT_EQ(outcome.Sent(), 2u) << "the late packet waits for a feed that may never come";
    EXPECT_EQ(outcome.sent[1], 2u);
    EXPECT_EQ(ZelRateShaperGetQueueLength(&shaper, 1), 0u);
    EXPECT_FALSE(shaper.timerRunning);
    size_t stops = 0;
    for (const std::string& m : log.Messages())
        stops += m.find("Timer not reset: no more packets to send") != std::string::npos;
    EXPECT_EQ(stops, 1u);
    ZelRateShaperDestruct(&shaper);
    EXPECT_EQ(outcome.Dropped(), 0u);
}

/* 8 x 1000 bytes at 130 kbit/s, an estimate that follows what its sender sends: they would take
   430 ms to leave. Past the owner's delay target a key frame (one RTP timestamp, its start of
   category 0) leaves at twice the rate, no faster; a backlog of other frames keeps to the rate, as
   on a narrow link it is the link's. */
TEST_F(ZelRateShaperTest, AKeyFramePastTheDelayTargetLeavesAtTwiceTheRate)
{
    struct Case
    {
        uint32_t target;
        bool keyFrame;
        double lastMs;
    } cases[] = {
        {0, true, 7000 * 8 / 130.0},   /* no target */
        {200, true, 7000 * 8 / 260.0}, /* 492 ms at the available rate: twice it */
        {600, true, 7000 * 8 / 130.0}, /* within the target */
        {200, false, 7000 * 8 / 130.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.target);
        SCOPED_TRACE(c.keyFrame);
        outcome.Clear();
        ASSERT_NE(Build(Config(100, ZEL_FALSE)), nullptr);
        ZelRateShaperSetAvailableBandwidth(&shaper, 130000);
        ZelRateShaperSetDelayTarget(&shaper, c.target);
        for (uintptr_t i = 0; i < 8; ++i)
            ASSERT_TRUE(ZelRateShaperFeed(&shaper, Packet(i), 1000, c.keyFrame ? 9000 : 9000 + (uint32_t)i * 3000,
                                          (uint16_t)i, 1, c.keyFrame && i == 0 ? 0 : 1, 1));
        Run();
        ASSERT_EQ(outcome.Sent(), 8u);
        EXPECT_NEAR((double)(outcome.sentTimes[7] - outcome.sentTimes[0]) / kMs, c.lastMs, 2.0);
        ZelRateShaperDestruct(&shaper);
    }
}

/* A timer that fires late pays back what it owes at once only up to a timer delay (50 ms): a
   stall's whole debt would leave in one burst, above the rate the link was estimated to take. */
TEST_F(ZelRateShaperTest, ALateTimerCatchesUpAtMostATimerDelayOfItsDebt)
{
    struct Case
    {
        ZelTime late;
        size_t burst; /* packets of 10 ms each sent at the late wake-up */
    } cases[] = {
        {30 * kMs, 3},  /* within a timer delay: its whole debt */
        {200 * kMs, 5}, /* a stall: a timer delay's worth only */
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.late / kMs);
        outcome.Clear();
        ASSERT_NE(Build(Config(200, ZEL_FALSE)), nullptr);
        /* 1250 bytes at 1 Mbit/s: 10 ms a packet. */
        ZelRateShaperSetAvailableBandwidth(&shaper, 1000000);
        for (uintptr_t i = 0; i < 100; ++i)
            ASSERT_TRUE(Feed(i, 1, 1, 1250));
        for (int i = 0; i < 10; ++i)
        {
            gNow.store(std::max(gNow.load(), shaper.scheduledExpiry));
            Fire();
        }
        const size_t before = outcome.Sent();
        const ZelTime stalled = shaper.scheduledExpiry + c.late;
        gNow.store(stalled);
        Fire();
        EXPECT_EQ(outcome.Sent() - before, c.burst);
        /* From then on it keeps to the rate: 100 ms more take ten packets more. */
        while (shaper.timerRunning && shaper.scheduledExpiry <= stalled + 100 * kMs)
        {
            gNow.store(std::max(gNow.load(), shaper.scheduledExpiry));
            Fire();
        }
        size_t window = 0;
        {
            std::lock_guard<std::mutex> hold(outcome.lock);
            for (ZelTime t : outcome.sentTimes)
                window += t >= stalled && t <= stalled + 100 * kMs;
        }
        EXPECT_LE(window, c.burst + 10);
        ZelRateShaperDestruct(&shaper);
    }
}

TEST_F(ZelRateShaperTest, FillThresholdAndOverflow)
{
    struct Calls
    {
        std::mutex lock;
        std::vector<int> crossed;
        static void On(void* data, uint32_t type, uint32_t, ZelBool crossed)
        {
            Calls* self = static_cast<Calls*>(data);
            std::lock_guard<std::mutex> hold(self->lock);
            self->crossed.push_back(type == ZEL_RATE_SHAPER_THRESHOLD_FILL ? (int)crossed : -1);
        }
        std::vector<int> Get()
        {
            std::lock_guard<std::mutex> hold(lock);
            return crossed;
        }
    } calls;
    ASSERT_NE(Build(Config(2000, ZEL_FALSE)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 0);
    ASSERT_TRUE(
        ZelRateShaperRegisterThreshold(&shaper, ZEL_RATE_SHAPER_THRESHOLD_FILL, 50, Calls::On, &calls));
    for (uintptr_t i = 0; i < 999; ++i)
        ASSERT_TRUE(Feed(i, 1, 0));
    EXPECT_TRUE(calls.Get().empty());
    EXPECT_FALSE(ZelRateShaperIsThresholdReached(&shaper, ZEL_RATE_SHAPER_THRESHOLD_FILL, 50));
    ASSERT_TRUE(Feed(999, 1, 0));
    EXPECT_EQ(calls.Get(), std::vector<int>{1});
    EXPECT_TRUE(ZelRateShaperIsThresholdReached(&shaper, ZEL_RATE_SHAPER_THRESHOLD_FILL, 50));
    for (uintptr_t i = 1000; i < 2000; ++i)
        ASSERT_TRUE(Feed(i, 1, 0));
    {
        ZelLogCapture log(ZelRateShaperGetLogCategory(ZEL_RATE_SHAPER_LOG_DROP), {4});
        EXPECT_FALSE(Feed(2000, 1, 0));
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_NE(log.Messages()[0].find("Drop (overflow): len  100, seq# 2000"), std::string::npos);
    }
    EXPECT_EQ(ZelRateShaperGetQueueLength(&shaper, 1), 2000u);
    uint32_t perMille = 0, bytes = 0;
    EXPECT_EQ(ZelRateShaperGetQueueFill(&shaper, 1, &perMille, &bytes), 100u);
    EXPECT_EQ(perMille, 1000u);
    EXPECT_EQ(bytes, 200000u);
    EXPECT_EQ(calls.Get(), std::vector<int>{1});

    ZelRateShaperSetAvailableBandwidth(&shaper, 1000000000);
    Run();
    ASSERT_EQ(outcome.Sent(), 2000u);
    EXPECT_EQ(calls.Get(), (std::vector<int>{1, 0, 0}));
    ZelRateShaperDestruct(&shaper);
}

/* A listener still being told that the queue filled while another thread drains it: it ends up told
   the state the queue is in, and never from two threads at once. The listener takes its time and keeps
   what it was told only when done, as a thread preempted on its way into the callback would. */
TEST_F(ZelRateShaperTest, AListenerEndsWithTheStateTheQueueIsIn)
{
    using Fixture = std::remove_pointer_t<decltype(this)>;
    struct Listener
    {
        Fixture* test;
        std::mutex lock;
        std::vector<int> told;
        std::atomic<int> inside{0}, mostInside{0};
        bool drained = false;
        static void On(void* data, uint32_t, uint32_t, ZelBool crossed)
        {
            Listener* self = static_cast<Listener*>(data);
            const int now = ++self->inside;
            self->mostInside = std::max(self->mostInside.load(), now);
            if (crossed && !self->drained)
            {
                /* The shaper's timer sends everything on another thread meanwhile. */
                self->drained = true;
                ZelRateShaperSetAvailableBandwidth(&self->test->shaper, 1000000000);
                std::thread drain([self] { self->test->Run(); });
                drain.join();
            }
            {
                std::lock_guard<std::mutex> hold(self->lock);
                self->told.push_back((int)crossed);
            }
            --self->inside;
        }
    } listener;
    listener.test = this;
    ASSERT_NE(Build(Config(100, ZEL_FALSE)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 0);
    ASSERT_TRUE(
        ZelRateShaperRegisterThreshold(&shaper, ZEL_RATE_SHAPER_THRESHOLD_FRAMES, 2, Listener::On, &listener));
    ASSERT_TRUE(Feed(0, 1, 0));
    ASSERT_TRUE(Feed(1, 1, 0));
    EXPECT_EQ(outcome.Sent(), 2u);
    EXPECT_EQ(ZelRateShaperGetQueueLength(&shaper, 1), 0u);
    EXPECT_FALSE(ZelRateShaperIsThresholdReached(&shaper, ZEL_RATE_SHAPER_THRESHOLD_FRAMES, 2));
    {
        std::lock_guard<std::mutex> hold(listener.lock);
        ASSERT_FALSE(listener.told.empty());
        EXPECT_EQ(listener.told.front(), 1);
        EXPECT_EQ(listener.told.back(), 0) << ::testing::PrintToString(listener.told);
    }
    EXPECT_EQ(listener.mostInside.load(), 1);
    ZelRateShaperDestruct(&shaper);
}

TEST_F(ZelRateShaperTest, FeedDropRulesAndThinning)
{
    ASSERT_NE(Build(Config(10, ZEL_TRUE)), nullptr);
    LowerDropLevelTo(5);
    ZelRateShaperSetAvailableBandwidth(&shaper, 0);
    const struct
    {
        uint32_t queue;
        uint32_t category;
        bool queued;
    } rules[] = {
        {1, 5, false}, {1, 7, false}, {1, 4, true}, {0, 6, false}, {0, 4, true}, {2, 7, true}, {1, 8, false},
    };
    uintptr_t n = 0;
    for (const auto& r : rules)
        EXPECT_EQ(Feed(n++, r.queue, r.category), r.queued) << r.queue << " " << r.category;

    /* The feed that finds the high queue over 80 % full erases its packets of category 2 and
       above; they leave through the drop callback. */
    for (uint32_t i = 0; i < 8; ++i)
        ASSERT_TRUE(Feed(100 + i, 2, i % 2 ? 3 : 0));
    EXPECT_EQ(ZelRateShaperGetQueueLength(&shaper, 2), 9u);
    ASSERT_TRUE(Feed(108, 2, 0));
    uint32_t bytes = 0;
    ZelRateShaperGetQueueFill(&shaper, 2, nullptr, &bytes);
    EXPECT_EQ(ZelRateShaperGetQueueLength(&shaper, 2), 10u);
    EXPECT_EQ(bytes, 5u * 100);
    EXPECT_EQ(outcome.Dropped(), 0u);

    ZelRateShaperSetAvailableBandwidth(&shaper, 1000000000);
    Run();
    ASSERT_EQ(outcome.Sent() + outcome.Dropped(), 12u);
    std::sort(outcome.dropped.begin(), outcome.dropped.end());
    EXPECT_EQ(outcome.dropped, (std::vector<uintptr_t>{5, 101, 103, 105, 107}));

    ZelRateShaperStop(&shaper);
    EXPECT_FALSE(Feed(200, 1, 0));
    ZelRateShaperDestruct(&shaper);
    EXPECT_FALSE(Feed(201, 1, 0));
}

TEST_F(ZelRateShaperTest, DropLevelRisesOneStepPerQuarterSecondUpToEight)
{
    ASSERT_NE(Build(Config(4000, ZEL_TRUE)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 1000000000);
    LowerDropLevelTo(6);
    ZelTime start = gNow.load();
    ZelTime raised[2] = {0, 0};
    uintptr_t n = 0;
    /* A packet every 10 ms, the timer firing when due. */
    for (int i = 0; i < 1000 && shaper.dropLevel.load() < 8; ++i)
    {
        Feed(n++, 1, 2);
        uint32_t level = shaper.dropLevel.load();
        if (level >= 7 && raised[0] == 0)
            raised[0] = gNow.load();
        if (level >= 8 && raised[1] == 0)
            raised[1] = gNow.load();
        gNow += 10 * kMs;
        if (shaper.timerRunning && gNow.load() >= shaper.scheduledExpiry)
            Fire();
    }
    ASSERT_EQ(shaper.dropLevel.load(), 8u);
    EXPECT_GT(raised[0] - start, 250 * kMs);
    EXPECT_GT(raised[1] - raised[0], 250 * kMs);
    for (int i = 0; i < 20; ++i)
        Feed(n++, 1, 2);
    EXPECT_EQ(shaper.dropLevel.load(), 8u);
    ZelRateShaperDestruct(&shaper);
    EXPECT_EQ(outcome.Sent() + outcome.Dropped(), (size_t)n);
}

TEST_F(ZelRateShaperTest, ZeroBandwidthPollsAndSendsNothing)
{
    ZelRateShaperEnableDelayStats(ZEL_TRUE);
    ZelRateShaperResetDelayStats();
    ASSERT_NE(Build(Config(10, ZEL_FALSE)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 0);
    ASSERT_TRUE(Feed(1, 1, 0));
    ZelRateShaperDelayStats stats;
    Run(5);
    ASSERT_TRUE(ZelRateShaperGetDelayStats(&stats));
    EXPECT_GE(stats.timerSkew.total, 5u);
    /* Every start of the module clears the histograms, a nested one too. */
    ASSERT_TRUE(ZelRateShaperInitialize());
    ASSERT_TRUE(ZelRateShaperGetDelayStats(&stats));
    EXPECT_EQ(stats.timerSkew.total, 0u);
    ZelRateShaperUninitialize();
    EXPECT_EQ(outcome.Sent(), 0u);
    EXPECT_EQ(ZelRateShaperGetQueueLength(&shaper, 1), 1u);
    ZelRateShaperDestruct(&shaper);
    EXPECT_EQ(outcome.Dropped(), 1u);
    ZelRateShaperEnableDelayStats(ZEL_FALSE);
    EXPECT_FALSE(ZelRateShaperGetDelayStats(&stats));
    EXPECT_EQ(ZelRateShaperGetMaxTimerSkew(), 0u);
}

/* The delay tables are printed only while the statistics gather them. */
TEST_F(ZelRateShaperTest, DelayTablesArePrintedOnlyWithStatisticsOn)
{
    for (bool on : {false, true})
    {
        SCOPED_TRACE(on ? "statistics on" : "statistics off");
        ZelRateShaperEnableDelayStats(on ? ZEL_TRUE : ZEL_FALSE);
        ZelRateShaperResetDelayStats();
        ZelRateShaperSetDelayStatsInterval(1);
        ZelLogCapture log(ZelRateShaperGetLogCategory(ZEL_RATE_SHAPER_LOG_DELAY_STATS), {4});
        ASSERT_NE(Build(Config(10, ZEL_FALSE)), nullptr);
        for (uintptr_t i = 0; i < 3; ++i)
            ASSERT_TRUE(Feed(i, 1, 0));
        Run();
        ASSERT_EQ(outcome.Sent(), 3u);
        size_t tables = 0;
        for (const std::string& m : log.Messages())
            tables += m.find("txQueue") != std::string::npos;
        EXPECT_EQ(tables != 0, on);
        ZelRateShaperDestruct(&shaper);
        outcome.Clear();
    }
    ZelRateShaperSetDelayStatsInterval(10000);
    ZelRateShaperEnableDelayStats(ZEL_FALSE);
}

TEST_F(ZelRateShaperTest, SlowLinkWatchesUntilTheNextSendIsDue)
{
    ZelLogCapture log(ZelRateShaperGetLogCategory(ZEL_RATE_SHAPER_LOG_WATCH), {4});
    ASSERT_NE(Build(Config(10, ZEL_FALSE)), nullptr);
    /* 1000 bytes at 8000 bit/s: one packet a second. */
    ZelRateShaperSetAvailableBandwidth(&shaper, 8000);
    ASSERT_TRUE(Feed(1, 1, 0, 1000));
    ASSERT_TRUE(Feed(2, 1, 0, 1000));
    Run();
    ASSERT_EQ(outcome.Sent(), 2u);
    EXPECT_GE(outcome.sentTimes[1] - outcome.sentTimes[0], 950 * kMs);
    size_t continued = 0;
    for (const std::string& m : log.Messages())
        continued += m.find("WATCH CONT") != std::string::npos;
    EXPECT_GE(continued, 10u);
    ZelRateShaperDestruct(&shaper);
}

/* A timer that runs at the revised time itself still watches; the next send waits for it to pass. */
TEST_F(ZelRateShaperTest, WatchingLastsUpToAndIncludingTheRevisedTime)
{
    ZelLogCapture log(ZelRateShaperGetLogCategory(ZEL_RATE_SHAPER_LOG_WATCH), {4});
    ASSERT_NE(Build(Config(10, ZEL_FALSE)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 8000);
    ASSERT_TRUE(Feed(1, 1, 0, 1000));
    ASSERT_TRUE(Feed(2, 1, 0, 1000));
    for (int i = 0; i < 1000 && outcome.Sent() < 1; ++i)
    {
        gNow.store(std::max(gNow.load(), shaper.scheduledExpiry + 1));
        Fire();
    }
    ASSERT_EQ(outcome.Sent(), 1u);
    const ZelTime revised = outcome.sentTimes[0] + 1000 * kMs;
    for (int i = 0; i < 1000 && shaper.scheduledExpiry != revised; ++i)
    {
        gNow.store(shaper.scheduledExpiry + 1);
        Fire();
    }
    ASSERT_EQ(shaper.scheduledExpiry, revised);
    gNow.store(revised);
    const size_t before = log.Messages().size();
    Fire();
    EXPECT_EQ(outcome.Sent(), 1u);
    ASSERT_GT(log.Messages().size(), before);
    EXPECT_NE(log.Messages().back().find("WATCH CONT"), std::string::npos) << log.Messages().back();
    gNow.store(revised + 1);
    Fire();
    EXPECT_EQ(outcome.Sent(), 2u);
    ZelRateShaperDestruct(&shaper);
}

TEST_F(ZelRateShaperTest, RemovingPacketsOfASourceOrASequenceNumber)
{
    ASSERT_NE(Build(Config(50, ZEL_FALSE)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 0);
    for (uintptr_t i = 0; i < 10; ++i)
        ASSERT_TRUE(Feed(i, 1, i % 3, 100, i < 5 ? 5 : 6));
    /* Source 5, categories above 0. */
    EXPECT_EQ(ZelRateShaperRemoveSourcePackets(&shaper, ZEL_RATE_SHAPER_QUEUE_ALL, 5, 0, 0, 0), 3u);
    /* Source 6 with timestamp 9 protected: numbers before 9 of other timestamps (5, 7 and 8). */
    EXPECT_EQ(ZelRateShaperRemoveSourcePackets(&shaper, 1, 6, 9, 9, 0), 3u);
    EXPECT_EQ(ZelRateShaperRemoveSequence(&shaper, 1, 6), 1u);
    {
        /* A removal that finds nothing is reported too. */
        ZelLogCapture log(ZelRateShaperGetLogCategory(ZEL_RATE_SHAPER_LOG_CLEAN), {4});
        EXPECT_EQ(ZelRateShaperRemoveSequence(&shaper, 1, 6), 0u);
        EXPECT_EQ(ZelRateShaperRemoveSourcePackets(&shaper, 1, 7, 0, 0, 0), 0u);
        std::vector<std::string> lines = log.Messages();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(": 0 duplicated seq# 6 removed from queue 1."), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(" 0 packets (src 7) removed from queue 1."), std::string::npos) << lines[1];
    }
    uint32_t bytes = 0;
    ZelRateShaperGetQueueFill(&shaper, 1, nullptr, &bytes);
    EXPECT_EQ(bytes, 3u * 100);
    ZelRateShaperSetAvailableBandwidth(&shaper, 1000000000);
    Run();
    ASSERT_EQ(outcome.Sent() + outcome.Dropped(), 10u);
    std::sort(outcome.sent.begin(), outcome.sent.end());
    EXPECT_EQ(outcome.sent, (std::vector<uintptr_t>{0, 3, 9}));
    ZelRateShaperDestruct(&shaper);
}

TEST_F(ZelRateShaperTest, SettingsNamesAndHistogramBuckets)
{
    EXPECT_FALSE(ZelRateShaperSetTimerJitter(5, 3));
    EXPECT_FALSE(ZelRateShaperSetTimerJitter(0, 256));
    EXPECT_TRUE(ZelRateShaperSetTimerJitter(0, 255));
    EXPECT_TRUE(ZelRateShaperSetTimerJitter(0, 0));

    const uint32_t buckets[][2] = {{0, 0}, {3, 0},     {4, 1},     {7, 1},
                                   {8, 2}, {2048, 10}, {4096, 11}, {100000, 11}};
    for (const auto& b : buckets)
        EXPECT_EQ(ZelRateShaperGetHistogramBucket(b[0]), b[1]) << b[0];

    ZelRateShaperConfig config = Config(10, ZEL_FALSE);
    const uint32_t video[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 200, 150, 120, 100, 80, 60};
    memcpy(config.dropThresholds, video, sizeof(video));
    ASSERT_NE(Build(config), nullptr);
    ZelRateShaperScaleDropThresholds(&shaper, 120);
    EXPECT_EQ(ZelRateShaperGetDropThreshold(&shaper, 2), 120u * 333 / 100);
    EXPECT_EQ(ZelRateShaperGetDropThreshold(&shaper, 7), 120u);
    EXPECT_EQ(ZelRateShaperGetDropThreshold(&shaper, 0), 0xFFFFFFFFu);
    EXPECT_STREQ(ZelRateShaperGetName(&shaper), "");
    ZelRateShaperSetName(&shaper, "camera", 1);
    EXPECT_STREQ(ZelRateShaperGetName(&shaper), "[L] camera : ");
    EXPECT_TRUE(ZelRateShaperIsNamed(&shaper));
    ZelRateShaperSetName(&shaper, "", 7);
    EXPECT_STREQ(ZelRateShaperGetName(&shaper), "[Unsupported]");
    ZelRateShaperDestruct(&shaper);

    /* Without a category-7 threshold there is no scale: nothing divides by it. */
    config.dropThresholds[7] = 0;
    ASSERT_NE(Build(config), nullptr);
    ZelRateShaperScaleDropThresholds(&shaper, 120);
    EXPECT_EQ(ZelRateShaperGetDropThreshold(&shaper, 2), 200u);
    ZelRateShaperDestruct(&shaper);
}

/* Four feeders and the timer thread releasing on the real clock, then a destruct from a fifth thread
   while the timer still sends: every packet the shaper took reaches exactly one callback, and no
   refused packet reaches any. No call may start once the destruct has begun, so the feeders stop
   first. */
TEST_F(ZelRateShaperTest, EveryAcceptedPacketEndsInExactlyOneCallback)
{
    ZelTimerLoop loop;
    ASSERT_NE(ZelTimerLoopConstruct(&loop, "ShaperTest", ZelThreadGetNormalPriority(), 1, ZelAllocatorGetDefault()),
              nullptr);
    const uintptr_t perThread = 3000;
    std::vector<std::atomic<int>> accepted(4 * perThread);
    ZelRateShaperConfig config = Config(500, ZEL_TRUE);
    config.clock = nullptr;
    ASSERT_NE(Build(config, ZelTimerLoopGetTimerManager(&loop)), nullptr);
    ZelRateShaperSetAvailableBandwidth(&shaper, 50000000);
    std::atomic<uintptr_t> fed{0};
    std::atomic<bool> stop{false};
    bool sentBeforeDestroy = false;
    std::vector<std::thread> feeders;
    for (uintptr_t t = 0; t < 4; ++t)
        feeders.emplace_back(
            [&, t]
            {
                for (uintptr_t i = 0; i < perThread && !stop.load(); ++i)
                {
                    uintptr_t n = t * perThread + i;
                    accepted[n] = ZelRateShaperFeed(&shaper, Packet(n), 200, (uint32_t)(n / 3), (uint16_t)n,
                                                    (uint32_t)(n % 3), (uint32_t)(n % 8), (uint32_t)t)
                                      ? 1
                                      : 0;
                    fed++;
                }
            });
    std::thread destructor(
        [&]
        {
            while (fed.load() < 4 * perThread / 3)
                std::this_thread::yield();
            /* On a loaded machine the send thread may not have run yet: destroy once it has sent, so
               that the destroy meets packets on both paths. */
            sentBeforeDestroy = WaitFor([&] { return outcome.Sent() > 0; });
            stop.store(true);
            for (std::thread& t : feeders)
                t.join();
            ZelRateShaperDestruct(&shaper);
        });
    destructor.join();
    ZelTimerLoopDestruct(&loop);
    std::vector<int> seen(4 * perThread, 0);
    for (uintptr_t n : outcome.sent)
        seen[n]++;
    for (uintptr_t n : outcome.dropped)
        seen[n]++;
    size_t taken = 0;
    for (size_t n = 0; n < seen.size(); ++n)
    {
        taken += accepted[n].load();
        ASSERT_EQ(seen[n], accepted[n].load()) << n;
    }
    EXPECT_GT(taken, 0u);
    EXPECT_TRUE(sentBeforeDestroy);
}

/* A destroy from inside the shaper's own callback returns at once; the call that ran the callback
   finishes it, handing every packet still queued to the drop callback once. */
TEST_F(ZelRateShaperTest, DestroyFromInsideItsOwnCallbackReturns)
{
    for (bool fromSend : {false, true})
    {
        SCOPED_TRACE(fromSend ? "send callback, timer" : "drop callback, flush");
        outcome.Clear();
        ASSERT_NE(Build(Config(10, ZEL_FALSE)), nullptr);
        ZelRateShaperSetAvailableBandwidth(&shaper, 0);
        for (uintptr_t i = 0; i < 5; ++i)
            ASSERT_TRUE(Feed(i, 1, 0));
        int destroys = 0;
        std::function<void()> destroy = [&]
        {
            if (destroys++ == 0)
                ZelRateShaperDestruct(&shaper);
        };
        (fromSend ? outcome.onSend : outcome.onDrop) = destroy;
        if (fromSend)
        {
            ZelRateShaperSetAvailableBandwidth(&shaper, 1000000000);
            Fire();
        }
        else
            ZelRateShaperFlush(&shaper);
        outcome.onSend = outcome.onDrop = nullptr;
        EXPECT_EQ(destroys, fromSend ? 1 : 5);
        EXPECT_EQ(outcome.Sent() + outcome.Dropped(), 5u);
        EXPECT_EQ(outcome.Sent(), fromSend ? 1u : 0u);
        EXPECT_FALSE(ZelRateShaperIsRunning(&shaper));
        EXPECT_FALSE(Feed(9, 1, 0));
        ZelRateShaperDestruct(&shaper); /* a second destroy is harmless */
    }
}

/* A destroy from another thread while a callback runs waits for it to return, then frees everything
   (the sanitizer build checks the frees). */
TEST_F(ZelRateShaperTest, DestroyFromAnotherThreadWaitsForTheCallbackInside)
{
    for (bool fromSend : {false, true})
    {
        SCOPED_TRACE(fromSend ? "send callback, timer" : "drop callback, flush");
        outcome.Clear();
        ASSERT_NE(Build(Config(10, ZEL_FALSE)), nullptr);
        ZelRateShaperSetAvailableBandwidth(&shaper, fromSend ? 1000000000 : 0);
        for (uintptr_t i = 0; i < 5; ++i)
            ASSERT_TRUE(Feed(i, 1, 0));
        std::atomic<bool> inside{false}, destroyWaited{false}, destroyed{false};
        std::function<void()> block = [&]
        {
            if (inside.exchange(true))
                return;
            destroyWaited = WaitFor([&] { return ZelCallbackGuardGetWaiterCount(&shaper.guard) > 0; });
            EXPECT_FALSE(destroyed.load());
        };
        (fromSend ? outcome.onSend : outcome.onDrop) = block;
        std::thread caller(
            [&]
            {
                if (fromSend)
                    Fire();
                else
                    ZelRateShaperFlush(&shaper);
            });
        ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
        std::thread destroyer(
            [&]
            {
                ZelRateShaperDestruct(&shaper);
                destroyed = true;
            });
        destroyer.join();
        caller.join();
        outcome.onSend = outcome.onDrop = nullptr;
        EXPECT_TRUE(destroyWaited.load());
        EXPECT_TRUE(destroyed.load());
        EXPECT_EQ(outcome.Sent() + outcome.Dropped(), 5u);
        EXPECT_FALSE(ZelRateShaperIsRunning(&shaper));
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
