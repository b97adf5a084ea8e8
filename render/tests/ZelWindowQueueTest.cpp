/*
 * Drives a window's render queue, and the ring and rectangle arithmetic beneath it, on a clock
 * that moves only by recorded sleeps. The fixture's window stays hidden; its result callback
 * counts renders and blocks on a gate, so a test can let one frame hold the render thread, pile up
 * others behind it and then let go. Outcomes are read from the result count, the recorded sleeps
 * and the captured log, where a frame is known by its width. The ring and geometry tests need no
 * render thread and call their functions directly.
 */
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "Zel/Video/Common/ZelVideoFrameProperties.h"
#include "render/ZelDirectXRenderer.h"
#include "render/ZelWindow.h"
#include "render/tests/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{
// ZelTime counts nanoseconds, so 40 * kMs is a frame time of 40 ms.
const ZelTime kMs = 1000000;

/* Time moves only when the render thread sleeps. */
struct ScriptedClock
{
    std::atomic<ZelTime> now{1000 * kMs};
    std::atomic<int> sleeps{0};
    // Guards slept, which the render thread appends to while a test may read it; the two counters
    // are atomic instead.
    std::mutex lock;
    std::vector<ZelTime> slept;

    static ZelTime Now(void* context) { return static_cast<ScriptedClock*>(context)->now.load(); }
    static void Sleep(void* context, ZelTime ns)
    {
        ScriptedClock* clock = static_cast<ScriptedClock*>(context);
        {
            // The entry is stored before sleeps goes up, so a test that has seen the count rise
            // finds the sleep already in slept.
            std::lock_guard<std::mutex> hold(clock->lock);
            clock->slept.push_back(ns);
        }
        clock->now.fetch_add(ns);
        clock->sleeps.fetch_add(1);
    }
};

/* The window is never shown, so every render answers "hidden" and reaches the result callback, where
   the test can hold the render thread. */
class WindowQueueTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(RenderTestDisplay(), nullptr);
        // Rendered gets no context pointer, so it reaches the fixture through this static, which
        // is set before the window exists.
        gate_ = this;
        ZelWindowClock clock = {ScriptedClock::Now, ScriptedClock::Sleep, &clock_};
        // The scripted clock is installed only around the construction; the tests rely on the
        // window keeping it after the reset to nullptr.
        ZelWindowSetClock(&clock);
        ASSERT_NE(ZelWindowConstruct(&window_, "Queue", 320, 240, EventLog::Callback, &events_,
                                     ZelAllocatorGetDefault()),
                  nullptr);
        ZelWindowSetClock(nullptr);
        // The log lines searched for below carry this name, not the one given at construction.
        ZelWindowSetName(&window_, "queue");
        ZelWindowSetRenderResultCallback(&window_, Rendered);
    }
    void TearDown() override
    {
        // Opening comes first because destruction has to wait for the render thread, which may be
        // held in Rendered. That callback also reads gate_, so the pointer is cleared last.
        Open();
        if (!destroyed_)
            ZelWindowDestruct(&window_);
        gate_ = nullptr;
    }

    static void Rendered(ZelWindow*, uint32_t result)
    {
        WindowQueueTest* self = gate_;
        // An answer other than hidden adds 1000, which spoils an exact comparison of the count.
        // The count rises before the wait, so RenderedCount can report a frame whose callback is
        // still held.
        self->results_.fetch_add(result == ZEL_RENDERRESULT_Hidden ? 1 : 1000);
        std::unique_lock<std::mutex> hold(self->gateLock_);
        self->cv_.wait(hold, [&] { return self->open_; });
    }
    void Close()
    {
        std::lock_guard<std::mutex> hold(gateLock_);
        open_ = false;
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(gateLock_);
        open_ = true;
        cv_.notify_all();
    }
    bool RenderedCount(int n)
    {
        // Waits for at least n results, so a surplus render passes here; tests that must exclude
        // one compare results_ itself.
        return e2e::PollUntil([&] { return results_.load() >= n; }, 30);
    }

    /* A frame whose width tells which it is; a negative time leaves the frame without one. */
    bool Queue(uint32_t id, ZelTime elapsed)
    {
        // Frame 14 is 16 + 28 = 44 wide. The step of two keeps widths even, which suits the halved
        // colour planes of I420.
        ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 16 + 2 * id, 16);
        if (elapsed >= 0)
            ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, elapsed, elapsed);
        ZelBool queued = ZelWindowRenderVideoFrame(&window_, &frame);
        ZelVideoFrameDestruct(&frame);
        return queued;
    }

    static size_t Count(const std::vector<std::string>& messages, const std::string& text)
    {
        // Counts the messages that contain the text, not the occurrences inside one message.
        size_t n = 0;
        for (const std::string& m : messages)
            n += m.find(text) != std::string::npos;
        return n;
    }
    /* Widths of the rendered frames, in order. */
    static std::vector<uint32_t> RenderedWidths(const std::vector<std::string>& messages)
    {
        std::vector<uint32_t> widths;
        for (const std::string& m : messages)
        {
            size_t at = m.find(": image ");
            // The offset of 8 skips ": image " and strtoul stops at the x, so "32x16" gives 32.
            if (m.rfind("Rendering to window", 0) == 0 && at != std::string::npos)
                widths.push_back((uint32_t)strtoul(m.c_str() + at + 8, nullptr, 10));
        }
        return widths;
    }

    static WindowQueueTest* gate_;
    ScriptedClock clock_;
    EventLog events_;
    ZelWindow window_;
    // Set by a test that has destroyed the window itself, so that TearDown does not do it a second
    // time.
    bool destroyed_ = false;
    std::atomic<int> results_{0};
    std::mutex gateLock_;
    std::condition_variable cv_;
    // Starts open, so a test that never calls Close runs without being held. It is read and
    // written under gateLock_.
    bool open_ = true;
};
WindowQueueTest* WindowQueueTest::gate_ = nullptr;

int UiCategory()
{
    return ZelLogFindCategory("ZelUi");
}

TEST_F(WindowQueueTest, QueueLimitsRefuseAndTrimFrames)
{
    ZelLogCapture log(UiCategory(), {ZEL_LOGLEVEL_DEBUG});
    Close();
    // Frame 0 leaves the queue and is held in the callback, so the frames after it stay queued and
    // the limits can be counted exactly.
    ASSERT_TRUE(Queue(0, -1));
    ASSERT_TRUE(RenderedCount(1));
    /* Without a delay three may wait. */
    for (uint32_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(Queue(i, -1));
    EXPECT_FALSE(Queue(4, -1));
    EXPECT_EQ(Count(log.Messages(), "Dropping frame for (queue) due to queue limit of 3. Delay is 0ms."), 1u);
    /* With one, sixteen. */
    ZelWindowSetRenderDelay(&window_, 100);
    // Three frames are waiting already; thirteen more, 4 to 16, fill the queue to sixteen.
    for (uint32_t i = 4; i <= 16; ++i)
        EXPECT_TRUE(Queue(i, -1)) << i;
    EXPECT_FALSE(Queue(17, -1));
    EXPECT_EQ(Count(log.Messages(), "Dropping frame for (queue) due to queue limit of 16. Delay is 100ms."), 1u);
    /* Back to no delay: the oldest go unrendered down to three. */
    ZelWindowSetRenderDelay(&window_, 0);
    Open();
    ASSERT_TRUE(RenderedCount(4));
    ASSERT_TRUE(e2e::PollUntil([&] { return RenderedWidths(log.Messages()).size() == 4; }, 30));
    // Sixteen waiting less the three allowed makes 13 removals, frames 1 to 13. Frame 0 and then
    // 14, 15 and 16 are rendered, hence widths 16, 44, 46 and 48.
    EXPECT_EQ(Count(log.Messages(), "Removing frame for (queue) due to queue limit. queue size is 16 "), 13u);
    EXPECT_EQ(RenderedWidths(log.Messages()), (std::vector<uint32_t>{16, 44, 46, 48}));
}

/* The rendering line gives the picture as shown, its pixel aspect applied. */
TEST_F(WindowQueueTest, RenderingLineGivesThePictureSizeWithItsPixelAspect)
{
    ZelLogCapture log(UiCategory(), {ZEL_LOGLEVEL_DEBUG});
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 16, 16);
    // A pixel aspect of 2:1 turns 16 stored columns into 32 shown ones, while the height stays 16.
    ASSERT_TRUE(ZelVideoFrameSetProperties(&frame, 2, 1, 0, ZEL_FALSE, 0, ZEL_FALSE));
    ASSERT_TRUE(ZelWindowRenderVideoFrame(&window_, &frame));
    ZelVideoFrameDestruct(&frame);
    ASSERT_TRUE(RenderedCount(1));
    ASSERT_TRUE(e2e::PollUntil([&] { return RenderedWidths(log.Messages()).size() == 1; }, 30));
    EXPECT_EQ(Count(log.Messages(), ": image 32x16: rect"), 1u);
}

TEST_F(WindowQueueTest, LipSyncHoldsFramesUntilTheQueueCoversTheDelay)
{
    ZelLogCapture log(UiCategory(), {ZEL_LOGLEVEL_DEBUG});
    Close();
    ASSERT_TRUE(Queue(9, -1));
    ASSERT_TRUE(RenderedCount(1));
    ZelWindowSetRenderDelay(&window_, 100);
    // Times 0, 40 and 80 span 80 ms, short of the delay of 100, so none of these may be rendered
    // yet.
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(Queue(i, (ZelTime)i * 40 * kMs));
    Open();
    /* Held: the thread polls every 5 ms of its clock and renders nothing. */
    ASSERT_TRUE(e2e::PollUntil([&] { return clock_.sleeps.load() >= 20; }, 30));
    EXPECT_EQ(results_.load(), 1);
    // The span is now 120 ms and frame 0 goes out. What is left, 40 to 120, spans 80 ms again, so
    // the rest must stay held through another 20 polls.
    ASSERT_TRUE(Queue(3, 120 * kMs));
    ASSERT_TRUE(RenderedCount(2));
    int sleeps = clock_.sleeps.load();
    ASSERT_TRUE(e2e::PollUntil([&] { return clock_.sleeps.load() >= sleeps + 20; }, 30));
    EXPECT_EQ(results_.load(), 2);
    EXPECT_EQ(Count(log.Messages(), "Adding Lip Sync delay for (queue) of 100ms. queue size is 4"), 1u);
    EXPECT_EQ(RenderedWidths(log.Messages()), (std::vector<uint32_t>{34, 16}));
    {
        std::lock_guard<std::mutex> hold(clock_.lock);
        for (ZelTime slept : clock_.slept)
            EXPECT_EQ(slept, 5 * kMs);
    }
}

TEST_F(WindowQueueTest, LoweringTheDelayDropsOlderFrames)
{
    ZelLogCapture log(UiCategory(), {ZEL_LOGLEVEL_DEBUG});
    Close();
    ASSERT_TRUE(Queue(0, 0));
    ASSERT_TRUE(RenderedCount(1));
    ZelWindowSetRenderDelay(&window_, 100);
    // The times are 40, 80, 120 and 160. Measured from the newest, the first two lie 120 and 80 ms
    // back, beyond the new delay of 50, while the third lies only 40 ms back and stays.
    for (uint32_t i = 1; i <= 4; ++i)
        ASSERT_TRUE(Queue(i, (ZelTime)i * 40 * kMs));
    ZelWindowSetRenderDelay(&window_, 50);
    EXPECT_EQ(Count(log.Messages(), "Dropping frame for (queue) due to decreased delay of 50ms."), 2u);
    Open();
    ASSERT_TRUE(Queue(5, 260 * kMs));
    ASSERT_TRUE(e2e::PollUntil([&] { return RenderedWidths(log.Messages()).size() == 4; }, 30));
    /* 40 and 80 went unrendered; 120 waits for 160's span, then each covers 50 ms. */
    EXPECT_EQ(RenderedWidths(log.Messages()), (std::vector<uint32_t>{16, 22, 24, 26}));
}

TEST_F(WindowQueueTest, SmoothnessSleepsWhenFramesRunAheadOfTheClock)
{
    ZelLogCapture log(UiCategory(), {ZEL_LOGLEVEL_DEBUG});
    struct Step
    {
        ZelTime elapsed;
        ZelTime sleep;
    };
    /* 30 ms ahead sleeps 25; a gap of a second or more never sleeps. */
    const Step steps[] = {{5000 * kMs, 0}, {5030 * kMs, 25 * kMs}, {6200 * kMs, 0}, {6210 * kMs, 0}};
    for (const Step& step : steps)
    {
        ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 16, 16);
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, step.elapsed, step.elapsed);
        // The call below is synchronous, so the rise in sleeps belongs to this step alone.
        int before = clock_.sleeps.load();
        EXPECT_EQ(ZelWindowRenderVideoFrameSync(&window_, &frame), (uint32_t)ZEL_RENDERRESULT_Hidden);
        ZelVideoFrameDestruct(&frame);
        std::lock_guard<std::mutex> hold(clock_.lock);
        EXPECT_EQ(clock_.sleeps.load() - before, step.sleep != 0 ? 1 : 0) << step.elapsed;
        if (step.sleep != 0)
            EXPECT_EQ(clock_.slept.back(), step.sleep);
    }
    EXPECT_EQ(Count(log.Messages(), "Adding Smoothness delay for (queue) of 25ms queue size is 1 delay 0ms)"), 1u);
}

TEST_F(WindowQueueTest, SynchronousCallsAnswerEvenWhenRefusedOrDropped)
{
    /* With nothing given yet, the last frame is the empty one. */
    EXPECT_EQ(ZelWindowRenderVideoFrameSync(&window_, nullptr), (uint32_t)ZEL_RENDERRESULT_Hidden);
    EXPECT_EQ(ZelWindowClearSync(&window_), (uint32_t)ZEL_RENDERRESULT_Hidden);

    /* The result callback runs after a synchronous caller is answered. */
    ASSERT_TRUE(RenderedCount(2));
    Close();
    int rendered = 2;
    ASSERT_TRUE(Queue(0, -1));
    ASSERT_TRUE(RenderedCount(rendered + 1));
    for (uint32_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(Queue(i, -1));
    /* Refused at admission: answered at once. */
    ZelVideoFrame frame = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 16, 16);
    // Zero is the answer for a frame that was not rendered. One held and three waiting frames have
    // used up the limit without a delay.
    EXPECT_EQ(ZelWindowRenderVideoFrameSync(&window_, &frame), 0u);
    ZelVideoFrameDestruct(&frame);

    /* Dropped by a lowered delay after admission: answered when it is discarded. */
    Open();
    ASSERT_TRUE(e2e::PollUntil([&] { return results_.load() >= rendered + 4; }, 30));
    Close();
    ASSERT_TRUE(Queue(10, 0));
    ASSERT_TRUE(RenderedCount(rendered + 5));
    ZelWindowSetRenderDelay(&window_, 1000);
    // No call here is expected to answer 99, so a zero read later must have come from the waiter.
    std::atomic<uint32_t> answer{99};
    std::thread waiter(
        [&]
        {
            ZelVideoFrame sync = MakePatternFrame(ZEL_MEDIAFORMAT_I420, 16, 16);
            ZelMediaFrameSetElapsedTimeAndTimestamp(&sync, 10 * kMs, 10 * kMs);
            answer.store(ZelWindowRenderVideoFrameSync(&window_, &sync));
            ZelVideoFrameDestruct(&sync);
        });
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            // The waiter's frame has to be queued before the delay is lowered. The size is read
            // under the window's own lock, because the render thread uses the same queue.
            ZelMutexHold hold(&window_.queueLock);
            return ZelWindowFrameQueueSize(&window_.frameQueue) == 1;
        },
        30));
    // At 2000 ms this frame leaves the waiter's, at 10 ms, 1990 ms behind. Lowering the delay to
    // 100 therefore discards the waiter's frame.
    ASSERT_TRUE(Queue(11, 2000 * kMs));
    ZelWindowSetRenderDelay(&window_, 100);
    Open();
    waiter.join();
    EXPECT_EQ(answer.load(), 0u);
}

TEST_F(WindowQueueTest, DestroyedWithFramesQueuedRendersNoneAndSendsNoEvent)
{
    Close();
    ASSERT_TRUE(Queue(0, -1));
    ASSERT_TRUE(RenderedCount(1));
    for (uint32_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(Queue(i, -1));
    /* Only what the destruction sends counts: the creation was told already. */
    events_.Clear();
    // Destruction runs on a thread of its own because it cannot finish while the callback is held.
    // The gate opens only after stopping is set, so the released render thread meets the stop
    // before the three waiting frames.
    std::thread destroyer([&] { ZelWindowDestruct(&window_); });
    ASSERT_TRUE(e2e::PollUntil([&] { return window_.stopping.load() != 0; }, 30));
    Open();
    destroyer.join();
    destroyed_ = true;
    EXPECT_EQ(results_.load(), 1);
    EXPECT_TRUE(events_.Events().empty());
}

TEST(WindowFrameQueueTest, RingGrowsKeepingOrderAndOneSlotFree)
{
    ZelWindowFrameQueue queue;
    ZelWindowFrameQueueConstruct(&queue, ZelAllocatorGetDefault());
    ZelVideoFrame empty;
    ZelVideoFrameConstructDefault(&empty, ZelAllocatorGetDefault());
    ZelWindowFrameEntry entry;
    ZelWindowFrameEntryConstruct(&entry, &empty, 0, 1, 1, ZEL_FALSE);
    /* Wrap the ring before it must grow. */
    for (int i = 0; i < 20; ++i)
    {
        entry.elapsedTime = -1;
        ASSERT_TRUE(ZelWindowFrameQueuePush(&queue, &entry));
        ZelWindowFrameQueuePop(&queue);
    }
    for (ZelTime t = 0; t < 40; ++t)
    {
        // One entry object is pushed again and again with a new time, so the pops below also show
        // that the queue keeps a copy.
        entry.elapsedTime = t;
        ASSERT_TRUE(ZelWindowFrameQueuePush(&queue, &entry));
    }
    // With one slot kept free, 32 slots hold 31 entries, so 40 entries need 64.
    EXPECT_EQ(ZelWindowFrameQueueCapacity(&queue), 64u);
    ASSERT_EQ(ZelWindowFrameQueueSize(&queue), 40u);
    for (ZelTime t = 0; t < 40; ++t)
    {
        EXPECT_EQ(queue.head->elapsedTime, t);
        ZelWindowFrameQueuePop(&queue);
    }
    EXPECT_EQ(ZelWindowFrameQueueSize(&queue), 0u);
    ZelWindowFrameEntryDestruct(&entry);
    ZelVideoFrameDestruct(&empty);
    ZelWindowFrameQueueDestruct(&queue);
}

// One client size and one frame, with the rectangle expected for them; left or top is negative
// where the picture overflows the client.
struct GeometryCase
{
    uint32_t scalingMode;
    int32_t clientWidth, clientHeight;
    uint32_t frameWidth, frameHeight, pixelWidth, pixelHeight;
    ZelRectangle expected;
};

class WindowGeometryTest : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(WindowGeometryTest, VideoRectangleFollowsTheScalingMode)
{
    const GeometryCase& c = GetParam();
    ZelWindow window;
    // The window is zeroed rather than constructed, so no render thread runs and only the fields
    // set below differ from zero.
    memset(static_cast<void*>(&window), 0, sizeof(window));
    window.clientRect = {0, 0, c.clientWidth, c.clientHeight};
    window.scalingMode = c.scalingMode;
    window.panningEnabled = 1;
    window.horizontalAlignment = window.verticalAlignment = 1;
    // Starts true, so the false expected below shows that the function wrote it.
    ZelBool fit = ZEL_TRUE;
    ZelWindowUpdateVideoGeometry_(&window, c.frameWidth, c.frameHeight, c.pixelWidth, c.pixelHeight, &fit);
    EXPECT_FALSE(fit);
    EXPECT_EQ(window.videoRect.left, c.expected.left);
    EXPECT_EQ(window.videoRect.top, c.expected.top);
    EXPECT_EQ(window.videoRect.right, c.expected.right);
    EXPECT_EQ(window.videoRect.bottom, c.expected.bottom);
}

// Mode 3 takes whole multiples: 640x360 doubles to 1280x720 in 1300x800, with margins of 10 and
// 40, and stays single where 600 is too narrow, giving -20. Mode 0 keeps the size. Mode 2 fits
// inside, 320x180 with 30 above and below. Mode 1 covers the client, 426x240 with 53 cut off at
// the left.
INSTANTIATE_TEST_SUITE_P(
    Modes, WindowGeometryTest,
    ::testing::Values(GeometryCase{3, 1300, 800, 640, 360, 1, 1, {10, 40, 1290, 760}},
                      GeometryCase{3, 600, 400, 640, 360, 1, 1, {-20, 20, 620, 380}},
                      GeometryCase{0, 800, 600, 640, 360, 1, 1, {80, 120, 720, 480}},
                      GeometryCase{2, 320, 240, 640, 360, 1, 1, {0, 30, 320, 210}},
                      GeometryCase{1, 320, 240, 640, 360, 1, 1, {-53, 0, 373, 240}},
                      /* Pixel aspect 2:1 doubles the picture's width. */
                      GeometryCase{2, 320, 240, 320, 360, 2, 1, {0, 30, 320, 210}}));

TEST(WindowPanTest, FillModeClampsItsPanIntoTheExcess)
{
    ZelWindow window;
    memset(static_cast<void*>(&window), 0, sizeof(window));
    window.clientRect = {0, 0, 320, 240};
    window.scalingMode = 1;
    window.panningEnabled = 1;
    window.horizontalAlignment = 0;
    ZelBool fit;
    ZelWindowUpdateVideoGeometry_(&window, 640, 360, 1, 1, &fit);
    EXPECT_EQ(window.panOffsetX, 0); /* aligned to the start when the size first changes */
    // Filling a height of 240 makes 640x360 426 wide, 106 more than the client, so the pan may run
    // from -106 to 0. An offset of -500 stops at -106, 40 stops at 0 and -30 is kept.
    const int32_t offsets[][2] = {{-500, -106}, {40, 0}, {-30, -30}};
    for (const auto& o : offsets)
    {
        window.panOffsetX = o[0];
        ZelWindowUpdateVideoGeometry_(&window, 640, 360, 1, 1, &fit);
        EXPECT_EQ(window.panOffsetX, o[1]);
        EXPECT_EQ(window.videoRect.left, o[1]);
        EXPECT_EQ(window.videoRect.right - window.videoRect.left, 426);
    }
}
}
}
