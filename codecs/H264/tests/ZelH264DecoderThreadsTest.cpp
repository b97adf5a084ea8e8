/* Callers' threads sharing one decoder: slices of a picture decoded at once, and what the decoder
   does while a slice is in progress (held there by a test kernel in the coefficient-clearing slot). */
#include "codecs/H264/tests/H264DecoderDriver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace h264test;

// Several threads call into one decoder, and the tests check both the pictures that come out and
// the calls that are turned away meanwhile. The first test gives each slice of a picture its own
// thread and joins them before output; the second parks one slice inside the ZelSliceResetBuf_
// slot and probes the decoder from the main thread. The kernel gets only a slice context, so it
// reaches the test through the globals hold_ and original_. Both must be set before the slot is
// swapped, and the slot goes back only after the slice's thread is joined.
TEST(H264DecoderThreads, FourThreadsDecodeTheFourSlicesOfEachPicture)
{
    TempDir dir;
    std::vector<std::string> reference;
    const std::vector<uint8_t> stream =
        MakeX264(dir, "176x144", 10, "-profile:v main -x264-params bframes=0:slices=4:ref=2:cabac=1", &reference);
    ASSERT_FALSE(stream.empty());
    DecoderDriver driver(1, 1);
    ASSERT_TRUE(driver.ok);
    for (const std::vector<NalUnit>& au : GroupAccessUnits(SplitAnnexB(stream)))
    {
        std::vector<const NalUnit*> slices;
        // Units other than slices are decoded here on the test's own thread, so they are finished
        // before the first slice thread starts.
        for (const NalUnit& u : au)
            if (u.type == 1 || u.type == 5)
                slices.push_back(&u);
            else
                driver.Decode(u.bytes.data(), u.bytes.size(), 1, 0);
        ASSERT_EQ(slices.size(), 4u);
        // 99 stands for "no answer yet": an element its thread never wrote cannot pass for the
        // expected 0.
        std::vector<uint32_t> results(4, 99);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop moves on while the threads run. Each
        // thread writes its own element of results, so no lock is needed.
        for (size_t i = 0; i < 4; ++i)
            threads.emplace_back(
                [&, i]()
                {
                    ZelDataBuffer buffer;
                    memset(&buffer, 0, sizeof(buffer));
                    buffer.data = const_cast<uint8_t*>(slices[i]->bytes.data());
                    buffer.size = uint32_t(slices[i]->bytes.size());
                    uint32_t complete = 0;
                    results[i] = ZelH264DecoderDecode(&driver.decoder, &buffer, 1, 0, &complete);
                });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(results, std::vector<uint32_t>(4, 0u));
        driver.Drain();
    }
    EXPECT_EQ(driver.md5s, reference);
}

/* The slot's kernel, which stops the first slice that reaches it until the test lets it go. */
struct Hold
{
    std::mutex mutex;
    std::condition_variable changed;
    // The test sets armed and released, the kernel sets holding; all three are touched from two
    // threads once the slice runs, hence the mutex.
    bool armed = false, holding = false, released = false;
};
Hold* hold_ = NULL;
ZelSliceResetBufKernel* original_ = NULL;

void HoldingReset_(ZelH264DecSliceCtx* ctx)
{
    {
        std::unique_lock<std::mutex> lock(hold_->mutex);
        if (hold_->armed)
        {
            // Disarming at the first stop lets later calls, from the same slice or another, go
            // straight to the original kernel.
            hold_->armed = false;
            hold_->holding = true;
            hold_->changed.notify_all();
            // Waiting gives up the mutex, which lets the test see holding and set released; the
            // predicate keeps a spurious wake-up from letting the slice go early.
            hold_->changed.wait(lock, [] { return hold_->released; });
        }
    }
    original_(ctx);
}

TEST(H264DecoderThreads, WhileASliceIsInProgress)
{
    TempDir dir;
    std::vector<std::string> reference;
    const std::vector<uint8_t> stream = MakeX264(dir, "176x144", 10, "-profile:v baseline -x264-params bframes=0", &reference);
    ASSERT_FALSE(stream.empty());
    const std::vector<std::vector<NalUnit>> aus = GroupAccessUnits(SplitAnnexB(stream));
    ASSERT_GE(aus.size(), 2u);
    for (uint32_t threads : {16u, 1u})
    {
        SCOPED_TRACE(threads);
        DecoderDriver driver(2, 1, false, threads);
        ASSERT_TRUE(driver.ok);
        // Starting from one layer in mode 1 makes the later request for two layers in mode 2
        // visible in both fields.
        ASSERT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&driver.decoder, 1, 1), 0u);
        driver.topLayer = 0;
        // This picture is decoded before the slot is swapped, so the stop falls on a slice of the
        // second access unit.
        driver.DecodeAccessUnit(aus[0]);
        ASSERT_EQ(driver.md5s.size(), 1u);
        Hold hold;
        hold_ = &hold;
        original_ = ZelSliceResetBuf_;
        ZelSliceResetBuf_ = HoldingReset_;
        hold.armed = true;
        const NalUnit* slice = NULL;
        for (const NalUnit& u : aus[1])
            if (u.type == 1)
                slice = &u;
        ASSERT_NE(slice, nullptr);
        uint32_t sliceResult = 99;
        std::thread caller([&]() { sliceResult = driver.Decode(slice->bytes.data(), slice->bytes.size(), 1, 3000); });
        {
            std::unique_lock<std::mutex> lock(hold.mutex);
            // The predicate is tested before sleeping, so a notification sent before this thread
            // got here is not lost.
            ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold.holding; }));
        }
        /* The layer request waits for the slice; output and, with one context, a second caller are refused. */
        EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&driver.decoder, 2, 2), 0u);
        // The request returned 0 but has not taken effect; the new values are expected only after
        // the slice has ended.
        EXPECT_EQ(driver.decoder.numSLyrsToDecode, 1u);
        ZelVideoFrame frame;
        ZelVideoFrameConstructDefault(&frame, ZelMallocAllocatorGetDefault());
        ZelDecodedImageInfo info;
        ZelDecodedImageInfoConstructDefault(&info);
        uint8_t more = 0;
        EXPECT_EQ(ZelH264DecoderGetVideoFrame(&driver.decoder, 0, &frame, &info, &more), 53u);
        ZelVideoFrameDestruct(&frame);
        EXPECT_EQ(ZelH264DecoderResetAccessUnit(&driver.decoder), 53u);
        if (threads == 1)
        {
            const NalUnit& sps = aus[0][0];
            EXPECT_EQ(driver.Decode(sps.bytes.data(), sps.bytes.size(), 1, 0), 53u);
        }
        {
            std::lock_guard<std::mutex> lock(hold.mutex);
            hold.released = true;
            hold.changed.notify_all();
        }
        caller.join();
        // original_ is still read by the kernel after its release, so the slot is restored only
        // once the thread has been joined.
        ZelSliceResetBuf_ = original_;
        EXPECT_EQ(sliceResult, 0u);
        EXPECT_EQ(driver.decoder.numSLyrsToDecode, 2u);
        EXPECT_EQ(driver.decoder.decLoopMode, 2u);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
