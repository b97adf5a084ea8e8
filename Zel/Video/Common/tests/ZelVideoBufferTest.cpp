#include "Zel/Video/Common/ZelVideoBuffer.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const int64_t kMs_ = 1000000;
const int64_t kSecond_ = 1000000000;

/* The clock only moves when a test moves it; a sleep moves it by the time slept. */
struct Clock_
{
    std::atomic<int64_t> now{0};
    std::vector<int64_t> sleeps;
    ZelVideoBuffer* buffer = nullptr;
    bool lockHeldWhileSleeping = false;
    static ZelTime Now(void* context) { return static_cast<Clock_*>(context)->now.load(); }
    static void Sleep(void* context, ZelTime duration)
    {
        Clock_* self = static_cast<Clock_*>(context);
        self->sleeps.push_back(duration);
        self->lockHeldWhileSleeping = ZelMutexIsHeldByCurrentThread(&self->buffer->lock);
        self->now += duration;
    }
};

/* A small I420 frame at a media time. */
struct Frame_
{
    ZelVideoFrame frame;
    explicit Frame_(int64_t mediaTime)
    {
        std::vector<uint8_t> pixels(16 * 8 * 3 / 2, 0x80);
        EXPECT_NE(nullptr, ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, 16, 8, pixels.data(), pixels.size(),
                                                  NULL, ZelAllocatorGetDefault()));
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, mediaTime, mediaTime);
    }
    ~Frame_() { ZelVideoFrameDestruct(&frame); }
};

struct Buffer_
{
    Clock_ clock;
    ZelVideoBuffer b;
    ZelVideoBufferStats last;
    Buffer_()
    {
        ZelVideoBufferStatsConstruct(&last, ZelAllocatorGetDefault());
        ZelLogInitialize(); /* the category is registered with a running log */
        EXPECT_NE(nullptr, ZelVideoBufferConstruct(&b, ZelAllocatorGetDefault()));
        clock.buffer = &b;
        ZelVideoBufferSetClock(&b, Clock_::Now, Clock_::Sleep, &clock);
        ZelVideoBufferSetName(&b, "cam");
    }
    ~Buffer_()
    {
        ZelVideoBufferStatsDestruct(&last);
        ZelVideoBufferDestruct(&b);
        ZelLogUninitialize();
    }
    void Add(int64_t mediaTime)
    {
        Frame_ f(mediaTime);
        EXPECT_TRUE(ZelVideoBufferAddFrame(&b, &f.frame));
    }
    /* The media time of the frame given out, or -1. */
    int64_t Get(bool blocking = false)
    {
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        ZelBool given = blocking ? ZelVideoBufferGetFrameBlocking(&b, &out) : ZelVideoBufferGetFrame(&b, &out);
        int64_t time = given ? ZelMediaFrameGetElapsedTime(&out) : -1;
        ZelVideoFrameDestruct(&out);
        return time;
    }
    uint32_t Queued() { return (uint32_t)ZelDequeSize(&b.queue); }
    /* Only one thread at a time asks. */
    const ZelVideoBufferStats& Stats()
    {
        EXPECT_TRUE(ZelVideoBufferGetStats(&b, &last));
        return last;
    }
};

TEST(ZelVideoBuffer, KeepsAtMostSixteenFramesCountingEachDropAsAnOverrun)
{
    Buffer_ k;
    ZelLogCapture log(ZelVideoBufferGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    for (int i = 0; i < 20; ++i)
        k.Add(i * 10 * kMs_);
    EXPECT_EQ(16u, k.Queued());
    EXPECT_EQ(4u, k.b.stats.overruns);
    ASSERT_EQ(4u, log.Messages().size());
    /* The size is the buffer's duration as it stood before the frame that overflowed it. */
    EXPECT_EQ(
        "Dropping frame for (cam) due to maximum buffer size limit of 16 frames. Size 150ms. 1 Overruns.",
        log.Messages()[0]);
    EXPECT_EQ(
        "Dropping frame for (cam) due to maximum buffer size limit of 16 frames. Size 150ms. 4 Overruns.",
        log.Messages()[3]);
    EXPECT_EQ(150 * kMs_, ZelVideoBufferGetDuration(&k.b));
    EXPECT_EQ(150, ZelVideoBufferGetDurationMs(&k.b));
    EXPECT_EQ(20u, k.b.queue.read[15].number);
}

TEST(ZelVideoBuffer, WaitsForTheMinimumDelayThenPlaysOutAStoppedStream)
{
    Buffer_ k;
    ZelVideoBufferSetDelays(&k.b, 100 * kMs_, 500 * kMs_);
    for (int i = 0; i < 4; ++i)
    {
        k.clock.now = i * 33 * kMs_;
        k.Add(i * 33 * kMs_);
        EXPECT_EQ(-1, k.Get()) << "only " << i * 33 << " ms buffered";
        EXPECT_EQ(1, k.b.waiting);
    }
    EXPECT_EQ(4u, k.b.stats.underruns);
    k.clock.now = 132 * kMs_;
    k.Add(132 * kMs_);
    EXPECT_EQ(0, k.Get());
    EXPECT_EQ(0, k.b.waiting);

    /* 99 ms left, nothing added for more than 3 x 100 ms: the stream has stopped, play the rest. */
    Buffer_ stopped;
    ZelVideoBufferSetDelays(&stopped.b, 100 * kMs_, 500 * kMs_);
    ZelLogCapture log(ZelVideoBufferGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
    stopped.Add(0);
    stopped.Add(33 * kMs_);
    stopped.clock.now = 300 * kMs_;
    EXPECT_EQ(-1, stopped.Get()) << "exactly 3x is not yet a stop";
    stopped.clock.now = 300 * kMs_ + 1;
    EXPECT_EQ(0, stopped.Get());
    ASSERT_FALSE(log.Messages().empty());
    EXPECT_EQ("In/Out delay 300ms exceeds minDelay 100ms by 3x for (cam) with queue size of 2 and totalDelay of 33ms. "
              "Assuming stream stopped transmitting.",
              log.Messages().back());
}

TEST(ZelVideoBuffer, CutsAQueueLongerThanTheMaximumDelayFromTheOldestEnd)
{
    Buffer_ k;
    ZelLogCapture log(ZelVideoBufferGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    for (int64_t t : {0, 33, 66, 100})
        k.Add(t * kMs_);
    k.clock.now = 2 * kSecond_;
    EXPECT_EQ(33 * kMs_, k.Get()) << "the 70 ms default leaves 33..100";
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("Dropping frame 1 for (cam) due to maximum delay limit of 70ms. Size 100ms. Overruns 1.",
              log.Messages()[0]);
    EXPECT_EQ(2u, k.Queued());

    ZelVideoBufferSetDelays(&k.b, 0, 0);
    EXPECT_EQ(1u, ZelVideoBufferResize(&k.b));
    EXPECT_EQ(1u, k.Queued());
    EXPECT_EQ(0u, ZelVideoBufferResize(&k.b)) << "a single frame spans nothing";
}

TEST(ZelVideoBuffer, PacesFramesByMediaTime)
{
    Buffer_ k;
    ZelLogCapture log(ZelVideoBufferGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    k.Add(kSecond_);
    k.Add(kSecond_ + 40 * kMs_);
    EXPECT_EQ(kSecond_, k.Get());
    k.clock.now = 1 * kMs_;
    EXPECT_EQ(-1, k.Get());
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("Frame 2 is 39ms early for (cam). Queue size: 1 Delay: 0ms Fps: 1", log.Messages()[0]);
    k.clock.now = 35 * kMs_;
    EXPECT_EQ(kSecond_ + 40 * kMs_, k.Get()) << "within 10 ms of its time";
    EXPECT_EQ(25, k.Stats().frameRate);

    /* Two seconds of media time after the last frame out: given at once. */
    k.Add(3 * kSecond_ + 40 * kMs_);
    k.clock.now = 36 * kMs_;
    EXPECT_EQ(3 * kSecond_ + 40 * kMs_, k.Get());
    EXPECT_EQ(3u, k.b.framesOut);
    EXPECT_EQ(-1, k.Get()) << "empty";
}

TEST(ZelVideoBuffer, AFrameEarlierThanTheNewestRestartsTheQueue)
{
    Buffer_ k;
    ZelLogCapture log(ZelVideoBufferGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    k.Add(5 * kSecond_ + 100 * kMs_);
    k.Add(5 * kSecond_ + 133 * kMs_);
    k.Add(5 * kSecond_ + 50 * kMs_);
    EXPECT_EQ(1u, k.Queued());
    EXPECT_EQ(3u, k.b.queue.read->number);
    EXPECT_EQ(0, ZelVideoBufferGetDuration(&k.b));
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("Added frame for (cam) has time 5.050000000 earlier then the last frame time 5.133000000 in the buffer. "
              "Clearing buffer.",
              log.Messages()[0]);
    k.Add(5 * kSecond_ + 50 * kMs_);
    EXPECT_EQ(2u, k.Queued()) << "an equal time is kept";
}

TEST(ZelVideoBuffer, StatisticsAddTheIdleTimeUpToOneSecond)
{
    Buffer_ k;
    k.clock.now = 10 * kSecond_;
    k.Add(0);
    k.Add(40 * kMs_);
    k.clock.now = 10 * kSecond_ + 500 * kMs_;
    ZelVideoBufferStats s;
    ZelVideoBufferStatsConstructCopy(&s, &k.Stats());
    EXPECT_EQ(540 * kMs_, s.currentDelay);
    EXPECT_STREQ("cam", ZelStringCStr(&s.name));
    k.clock.now = 11 * kSecond_ + 1;
    ZelVideoBufferStats later;
    ZelVideoBufferStatsConstructCopy(&later, &k.Stats());
    EXPECT_EQ(40 * kMs_, later.currentDelay);
    EXPECT_FALSE(ZelVideoBufferStatsEqual(&s, &later));
    ZelVideoBufferStatsAssign(&s, &later);
    EXPECT_TRUE(ZelVideoBufferStatsEqual(&s, &later));
    k.clock.now = 5 * kSecond_;
    EXPECT_EQ(40 * kMs_, k.Stats().currentDelay) << "a clock behind the last add counts no idle time";
    ZelVideoBufferStatsDestruct(&s);
    ZelVideoBufferStatsDestruct(&later);

    ZelVideoBuffer copy;
    ASSERT_NE(nullptr, ZelVideoBufferConstructCopy(&copy, &k.b));
    EXPECT_STREQ("cam", ZelVideoBufferGetName(&copy));
    EXPECT_EQ(0u, (uint32_t)ZelDequeSize(&copy.queue));
    EXPECT_EQ(0, ZelVideoBufferGetDuration(&copy));
    EXPECT_EQ(2u, copy.framesAdded);
    ZelVideoBufferDestruct(&copy);
}

TEST(ZelVideoBuffer, AFullQueueThatCannotGrowRefusesTheFrame)
{
    ZelTestAllocator allocator;
    {
        ZelVideoBuffer b;
        ASSERT_NE(nullptr, ZelVideoBufferConstruct(&b, allocator.get()));
        Frame_ f(0);
        allocator.FailNow();
        EXPECT_FALSE(ZelVideoBufferAddFrame(&b, &f.frame));
        EXPECT_EQ(0u, (uint32_t)ZelDequeSize(&b.queue));
        allocator.Heal();
        EXPECT_TRUE(ZelVideoBufferAddFrame(&b, &f.frame));
        ZelVideoBufferDestruct(&b);
    }
    EXPECT_EQ(0u, allocator.LiveCount());
}

TEST(ZelVideoBuffer, NamesTheStreamByItsLogSafeForm)
{
    Buffer_ k;
    ZelLogSetObscureMode(1);
    EXPECT_TRUE(ZelVideoBufferSetName(&k.b, "alice@example.com"));
    ZelLogSetObscureMode(0);
    std::string name = ZelVideoBufferGetName(&k.b);
    EXPECT_EQ(40u, name.size());
    EXPECT_EQ(std::string::npos, name.find("alice"));
    EXPECT_EQ(name, ZelStringCStr(&k.b.stats.name));

    ZelLogCapture log(ZelVideoBufferGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    k.Add(kSecond_);
    k.Add(0);
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_NE(std::string::npos, log.Messages()[0].find("(" + name + ")"));
}

TEST(ZelVideoBuffer, BlockingRequestSleepsUnlockedUntilTheFrameIsNearlyDue)
{
    Buffer_ k;
    ZelVideoBufferSetDelays(&k.b, 0, 500 * kMs_);
    ZelLogCapture log(ZelVideoBufferGetLogCategory(), {ZEL_LOGLEVEL_INFO});
    k.Add(0);
    k.Add(100 * kMs_);
    k.Add(140 * kMs_);
    EXPECT_EQ(0, k.Get(true));
    k.clock.now = 60 * kMs_;
    /* 100 ms of media after 60 ms: 40 ms early, below the 60 ms request interval. */
    EXPECT_EQ(100 * kMs_, k.Get(true)) << "given out before the sleep";
    ASSERT_EQ(1u, k.clock.sleeps.size());
    EXPECT_EQ(35 * kMs_, k.clock.sleeps[0]);
    EXPECT_FALSE(k.clock.lockHeldWhileSleeping);
    ASSERT_EQ(1u, log.Messages().size());
    EXPECT_EQ("Frame 2 is 35ms early for (cam), sleep. Queue size is 2. Delay is 0ms.", log.Messages()[0]);
    EXPECT_EQ(95 * kMs_, k.clock.now.load());

    /* Below the minimum delay it counts an underrun and gives nothing. */
    ZelVideoBufferSetDelays(&k.b, 50 * kMs_, 500 * kMs_);
    EXPECT_EQ(-1, k.Get(true));
    EXPECT_EQ(1u, k.b.stats.underruns);
    ZelVideoBufferClear(&k.b);
    EXPECT_EQ(-1, k.Get(true));
}

TEST(ZelVideoBuffer, DecoderAndRendererThreadsLoseNoFrameUnaccounted)
{
    Buffer_ k;
    ZelVideoBufferSetDelays(&k.b, 0, 10 * kSecond_);
    const uint32_t total = 300;
    std::atomic<uint32_t> received{0};
    std::thread renderer([&] {
        int64_t last = -1;
        for (long spins = 0; spins < 50000000; ++spins)
        {
            k.clock.now += 40 * kMs_;
            int64_t t = k.Get();
            if (t >= 0)
            {
                EXPECT_GT(t, last);
                last = t;
                ++received;
            }
            if (received + k.Stats().overruns == total)
                break;
            std::this_thread::yield();
        }
    });
    for (uint32_t i = 0; i < total; ++i)
        k.Add((int64_t)i * 33 * kMs_);
    renderer.join();
    EXPECT_EQ(total, received + k.Stats().overruns);
}

} // namespace QUILO_UNITY_ID
} // namespace
