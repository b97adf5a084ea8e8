#include "Zel/Video/Common/ZelVideoFrameInterpolator.h"

#include "Zel/Os/ZelQueue.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Video/Common/ZelVideoFrameFifo.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A 16 x 8 I420 frame of one value in every plane. */
struct Flat_
{
    ZelVideoFrame frame;
    explicit Flat_(uint8_t value, uint32_t width = 16, uint32_t height = 8)
    {
        std::vector<uint8_t> pixels(width * height * 3 / 2, value);
        ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, width, height, pixels.data(), pixels.size(), NULL,
                               ZelAllocatorGetDefault());
    }
    ~Flat_() { ZelVideoFrameDestruct(&frame); }
};

uint8_t Luma_(const ZelVideoFrame* frame)
{
    return ZelVideoFrameGetPlaneData(frame, 0)[0];
}

struct Interpolator_
{
    ZelVideoFrameInterpolator in;
    Interpolator_() { EXPECT_NE(nullptr, ZelVideoFrameInterpolatorConstruct(&in, ZelAllocatorGetDefault(), 32, 16)); }
    ~Interpolator_() { ZelVideoFrameInterpolatorDestruct(&in); }
    void Add(const ZelVideoFrame* frame, uint32_t timestamp)
    {
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstruct(&info, timestamp, ZEL_FALSE, ZEL_FALSE, ZEL_TRUE);
        ZelVideoFrameInterpolatorAddFrame(&in, frame, &info);
    }
};

TEST(ZelVideoFrameInterpolator, MakesTheMidPictureOnlyBetween26And39Ms)
{
    const struct
    {
        uint32_t first, second;
        bool made;
    } cases[] = {{1000, 3970, true},  {1000, 3340, true},  {1000, 4599, true}, {1000, 4600, false},
                 {1000, 3250, false}, {1000, 3339, false}, {10000, 7030, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        Interpolator_ t;
        Flat_ a(10), b(21);
        t.Add(&a.frame, c.first);
        EXPECT_EQ(0u, ZelVideoFrameInterpolatorGetNumPending(&t.in));
        t.Add(&b.frame, c.second);
        ASSERT_EQ(c.made ? 1u : 0u, ZelVideoFrameInterpolatorGetNumPending(&t.in));
        ZelVideoFrame out;
        ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstruct(&info, 77, ZEL_FALSE, ZEL_TRUE, ZEL_FALSE);
        ZelVideoFrameInterpolatorGetFrame(&t.in, &out, &info);
        if (c.made)
        {
            EXPECT_EQ(c.first + (c.second - c.first + 1) / 2, ZelDecodedImageInfoGetTimestamp(&info));
            EXPECT_TRUE(ZelDecodedImageInfoGetInterpolated(&info));
            EXPECT_FALSE(ZelDecodedImageInfoGetConcealed(&info));
            EXPECT_EQ(16, Luma_(&out));
            EXPECT_EQ(16u, ZelVideoFrameGetWidth(&out));
        }
        else
        {
            /* Nothing pending: the outputs are left alone. */
            EXPECT_EQ(77u, ZelDecodedImageInfoGetTimestamp(&info));
            EXPECT_EQ(0u, ZelVideoFrameGetWidth(&out));
        }
        EXPECT_EQ(0u, ZelVideoFrameInterpolatorGetNumPending(&t.in));
        ZelVideoFrameDestruct(&out);
    }
}

TEST(ZelVideoFrameInterpolator, OnePendingResetAndSizeChangesForgetThePrevious)
{
    Interpolator_ t;
    Flat_ a(10), b(20), c(30), big(40, 32, 16);
    t.Add(&a.frame, 0);
    t.Add(&b.frame, 2970);
    t.Add(&c.frame, 5940);
    EXPECT_EQ(1u, ZelVideoFrameInterpolatorGetNumPending(&t.in));
    ZelVideoFrame out;
    ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
    ZelDecodedImageInfo info;
    ZelDecodedImageInfoConstructDefault(&info);
    ZelVideoFrameInterpolatorGetFrame(&t.in, &out, &info);
    EXPECT_EQ(25, Luma_(&out)); /* the later picture replaced the first */
    EXPECT_EQ(4455u, ZelDecodedImageInfoGetTimestamp(&info));

    ZelVideoFrameInterpolatorReset(&t.in);
    t.Add(&a.frame, 8910);
    EXPECT_EQ(0u, ZelVideoFrameInterpolatorGetNumPending(&t.in));
    t.Add(&big.frame, 11880);
    EXPECT_EQ(0u, ZelVideoFrameInterpolatorGetNumPending(&t.in));
    ZelVideoFrameDestruct(&out);
}

TEST(ZelVideoFrameInterpolator, HeldPicturesAreNeverWritten)
{
    Interpolator_ t;
    Flat_ dark(0), light(200);
    std::vector<ZelVideoFrame> held(14);
    std::vector<uint8_t> expected;
    uint32_t timestamp = 0;
    t.Add(&dark.frame, timestamp);
    /* More held pictures than there are slots, so the oldest slot is taken back from its holder. */
    for (size_t i = 0; i < held.size(); ++i)
    {
        timestamp += 2970;
        t.Add(i % 2 ? &dark.frame : &light.frame, timestamp);
        ZelVideoFrameConstructDefault(&held[i], ZelAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        ZelVideoFrameInterpolatorGetFrame(&t.in, &held[i], &info);
        expected.push_back(Luma_(&held[i]));
    }
    EXPECT_EQ(ZEL_VIDEO_FRAME_INTERPOLATOR_MAX_SLOTS, t.in.slotCount);
    for (size_t i = 0; i < held.size(); ++i)
    {
        EXPECT_EQ(100, expected[i]) << i;
        EXPECT_EQ(expected[i], Luma_(&held[i])) << i;
        ZelVideoFrameDestruct(&held[i]);
    }
}

struct VideoFifo_
{
    ZelFifo_ZelVideoFrame fifo;
    explicit VideoFifo_(uint32_t capacity)
    {
        EXPECT_NE(nullptr, ZelFifoConstruct(&fifo, capacity, ZelAllocatorGetDefault()));
    }
    ~VideoFifo_() { ZelFifoDestruct(&fifo); }
};

TEST(ZelFifo_ZelVideoFrame, CapacityTwo)
{
    ZelLogInitialize(); /* the category is registered with a running log */
    ASSERT_TRUE(ZelQueueInitialize());
    ZelLogCapture log(ZelFifoGetLogCategory_(), {ZEL_LOGLEVEL_DEBUG});
    VideoFifo_ f(2);
    Flat_ a(1), b(2), c(3);
    ZelVideoFrame out;
    ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelFifoPeek(&f.fifo, &out));
    EXPECT_TRUE(ZelFifoPush(&f.fifo, &a.frame));
    EXPECT_TRUE(ZelFifoTryPush(&f.fifo, &b.frame));
    EXPECT_TRUE(ZelFifoIsFull(&f.fifo));
    EXPECT_FALSE(ZelFifoTryPush(&f.fifo, &c.frame));
    EXPECT_TRUE(ZelFifoForcePush(&f.fifo, &c.frame));
    EXPECT_EQ(2u, ZelFifoGetSize(&f.fifo));
    EXPECT_EQ(1, a.frame.refCount->useCount.load()); /* the dropped frame is released */
    EXPECT_TRUE(ZelFifoPeek(&f.fifo, &out));
    EXPECT_EQ(2, Luma_(&out));
    EXPECT_EQ(ZEL_QUEUE_STATUS_OK, ZelFifoPop(&f.fifo, &out));
    EXPECT_EQ(2, Luma_(&out));
    ZelFifoStop(&f.fifo);
    EXPECT_FALSE(ZelFifoPush(&f.fifo, &a.frame));
    EXPECT_EQ(ZEL_QUEUE_STATUS_STOPPED, ZelFifoTryPop(&f.fifo, &out));
    EXPECT_EQ(3, Luma_(&out));
    EXPECT_EQ(ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY, ZelFifoPop(&f.fifo, &out));
    ZelVideoFrameDestruct(&out);

    const std::vector<std::string> functions = log.Functions(), lines = log.Messages();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("ZelFifo_ZelVideoFramePeek", functions[0]);
    EXPECT_NE(std::string::npos, lines[0].find(": no item; *item="));
    EXPECT_EQ("ZelFifo_ZelVideoFramePush", functions[1]);
    EXPECT_EQ("ZelFifo_ZelVideoFrameTryPush", functions[2]);
    ZelLogUninitialize();
}

TEST(ZelFifo_ZelVideoFrame, ProducerAndConsumerAndStopWakesEveryWaiter)
{
    VideoFifo_ f(2);
    Flat_ frames[3] = {Flat_(1), Flat_(2), Flat_(3)};
    const int kCount = 300;
    std::vector<int> seen;
    std::thread consumer(
        [&]
        {
            ZelVideoFrame out;
            ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
            for (;;)
            {
                const ZelQueueStatus status = ZelFifoPop(&f.fifo, &out);
                if (status == ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
                    break;
                seen.push_back(Luma_(&out));
            }
            ZelVideoFrameDestruct(&out);
        });
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(ZelFifoPush(&f.fifo, &frames[i % 3].frame));
    ZelFifoStop(&f.fifo);
    consumer.join();
    ASSERT_EQ(size_t(kCount), seen.size());
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(i % 3 + 1, seen[size_t(i)]);

    /* Poppers of an empty FIFO and pushers of a full one all return once it stops. */
    VideoFifo_ empty(1), full(1);
    ASSERT_TRUE(ZelFifoPush(&full.fifo, &frames[0].frame));
    std::vector<std::thread> waiters;
    std::atomic<int> returned{0};
    for (int i = 0; i < 3; ++i)
    {
        waiters.emplace_back(
            [&]
            {
                ZelVideoFrame out;
                ZelVideoFrameConstructDefault(&out, ZelAllocatorGetDefault());
                EXPECT_EQ(ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY, ZelFifoPop(&empty.fifo, &out));
                ZelVideoFrameDestruct(&out);
                ++returned;
            });
        waiters.emplace_back(
            [&]
            {
                EXPECT_FALSE(ZelFifoPush(&full.fifo, &frames[1].frame));
                ++returned;
            });
    }
    ZelFifoStop(&empty.fifo);
    ZelFifoStop(&full.fifo);
    for (std::thread& w : waiters)
        w.join();
    EXPECT_EQ(6, returned.load());
}

} // namespace QUILO_UNITY_ID
} // namespace
