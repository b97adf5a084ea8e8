#include "audio/ZelAudioRingBuffer.h"

#include "audio/tests/ZelAudioTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioRingBufferTest : public ZelAudioTest
{
protected:
    ZelAudioRingBuffer ring;
    bool built = false;
    void Build(uint32_t interval, uint32_t duration)
    {
        ZelMediaFormat f = ZelAudioTestFormat("in16");
        ASSERT_NE(ZelAudioRingBufferConstruct(&ring, 48000, 1, &f, interval, duration, "test",
                                              ZelAllocatorGetDefault()),
                  nullptr);
        built = true;
    }
    void TearDown() override
    {
        if (built)
            ZelAudioRingBufferDestruct(&ring);
        ZelAudioTest::TearDown();
    }
};

ZelAudioFrame MakeFrame(const char* format, uint32_t samples, uint32_t rate, int16_t value)
{
    ZelMediaFormat f = ZelAudioTestFormat(format);
    uint32_t bytes = ZelAudioFormatGetBytesPerSample(&f);
    std::vector<int16_t> data(samples * bytes / 2, value);
    ZelAudioFrame frame;
    EXPECT_NE(ZelAudioFrameConstruct(&frame, &f, data.data(), samples * bytes, samples, rate, 1, nullptr,
                                     ZelAllocatorGetDefault()),
              nullptr);
    return frame;
}

TEST_F(ZelAudioRingBufferTest, CapacityFollowsDurationAndIntervalAndRefusesOtherFormats)
{
    const struct
    {
        uint32_t interval, duration, capacity;
    } cases[] = {{20, 10000, 500}, {30, 2000, 67}};
    for (const auto& c : cases)
    {
        Build(c.interval, c.duration);
        EXPECT_EQ(ring.capacity, c.capacity);
        ZelAudioRingBufferDestruct(&ring);
        built = false;
    }
    ZelMediaFormat i420 = ZelAudioTestFormat("I420");
    EXPECT_EQ(ZelAudioRingBufferConstruct(&ring, 48000, 1, &i420, 20, 1000, "x", ZelAllocatorGetDefault()), nullptr);
}

TEST_F(ZelAudioRingBufferTest, FullRingKeepsTheOlderFramesAndReadsConvert)
{
    /* A capacity of four frames holds three: the ring keeps one slot free. */
    Build(10, 40);
    ZelBool full = ZEL_TRUE;
    for (int16_t i = 1; i <= 5; ++i)
    {
        ZelAudioFrame frame = MakeFrame("in16", 480, 48000, i);
        ASSERT_TRUE(ZelAudioRingBufferInsertAudioFrame(&ring, &frame, &full));
        EXPECT_EQ(full, i >= 4);
        ZelAudioFrameDestruct(&frame);
    }
    EXPECT_EQ(ZelAudioRingBufferGetBufferedDuration(&ring), 30000000);
    ZelAudioFrame wrong = MakeFrame("in16", 441, 48000, 0);
    EXPECT_FALSE(ZelAudioRingBufferInsertAudioFrame(&ring, &wrong, &full));
    ZelAudioFrameDestruct(&wrong);

    ZelAudioFrame same = MakeFrame("in16", 480, 48000, 0);
    ZelAudioFrame other = MakeFrame("fl32", 160, 16000, 0);
    ZelBool empty = ZEL_TRUE;
    ASSERT_TRUE(ZelAudioRingBufferReadAudioFrame(&ring, &same, &empty));
    EXPECT_FALSE(empty);
    EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(&same))[0], 1);
    ASSERT_TRUE(ZelAudioRingBufferReadAudioFrame(&ring, &other, &empty));
    EXPECT_EQ(ZelAudioFrameGetNumberOfSamples(&other), 160u);
    ASSERT_TRUE(ZelAudioRingBufferReadAudioFrame(&ring, &same, &empty));
    EXPECT_EQ(static_cast<const int16_t*>(ZelAudioFrameGetBuffer(&same))[0], 3);
    ASSERT_TRUE(ZelAudioRingBufferReadAudioFrame(&ring, &same, &empty));
    EXPECT_TRUE(empty);
    EXPECT_TRUE(ZelAudioRingBufferIsEmpty(&ring));

    /* A reader finds the lock held by another and gives up at once. */
    ASSERT_TRUE(ZelAudioSpinLockTryLock(&ring.readerLock));
    EXPECT_FALSE(ZelAudioRingBufferReadAudioFrame(&ring, &same, &empty));
    ZelAudioSpinLockUnlock(&ring.readerLock);
    ZelAudioFrameDestruct(&same);
    ZelAudioFrameDestruct(&other);
}

TEST_F(ZelAudioRingBufferTest, ProducerReaderAndEmptierShareTheRing)
{
    Build(10, 100);
    const int total = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> read{0};
    std::thread producer([&] {
        for (int i = 0; i < total; ++i)
        {
            ZelAudioFrame frame = MakeFrame("in16", 480, 48000, (int16_t)i);
            ZelBool full = ZEL_FALSE;
            EXPECT_TRUE(ZelAudioRingBufferInsertAudioFrame(&ring, &frame, &full));
            ZelAudioFrameDestruct(&frame);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
        done = true;
    });
    std::thread reader([&] {
        ZelAudioFrame out = MakeFrame("fl32", 160, 16000, 0);
        ZelBool empty = ZEL_FALSE;
        while (!done || !ZelAudioRingBufferIsEmpty(&ring))
            if (ZelAudioRingBufferReadAudioFrame(&ring, &out, &empty) && !empty)
                ++read;
        ZelAudioFrameDestruct(&out);
    });
    std::thread emptier([&] {
        while (!done)
            EXPECT_TRUE(ZelAudioRingBufferEmpty(&ring));
    });
    producer.join();
    emptier.join();
    reader.join();
    EXPECT_TRUE(ZelAudioRingBufferEmpty(&ring));
    EXPECT_TRUE(ZelAudioRingBufferIsEmpty(&ring));
    EXPECT_LE(read.load(), total);
}

} // namespace QUILO_UNITY_ID
} // namespace
