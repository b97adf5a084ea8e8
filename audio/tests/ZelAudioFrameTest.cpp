/*
 * Exercises the audio frame and the containers around it: pool, factory, ring, fifo and vector. A
 * frame variable is a handle on a reference-counted object, so copying one shares the object, and
 * each handle that was constructed is given back with ZelAudioFrameDestruct. Holding a second
 * handle makes a frame busy, and several tests use that to steer whether its buffer or object may
 * be reused. ZelTestAllocator is passed where a test has to fail or count allocations. Frames
 * fetched from the factory or the ring are borrowed pointers and are not destructed here.
 */
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioFrameFactory.h"
#include "audio/ZelAudioFramePool.h"
#include "audio/ZelAudioFrameRing.h"

#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioFrameTest : public ZelAudioTest
{
};

TEST_F(ZelAudioFrameTest, ConstructChecksShape)
{
    // The accepted in16 and fl32 rows have a size of samples * channels * bytes per sample: 160 *
    // 1 * 2 = 320 and 160 * 1 * 4 = 640, and one byte less is refused. The first row would need
    // 441 * 2 * 2 = 1764 bytes, not 2000. Zero channels with 6 bytes for 3 samples still passes,
    // so there the channel count does not scale the size.
    struct Case
    {
        const char* format;
        uint32_t size, samples, channels;
        bool built;
    } cases[] = {
        {"in16", 2000, 441, 2, false}, /* not a multiple of the channels */
        {"in16", 0, 0, 2, true},
        {"in16", 6, 3, 0, true},
        {"in16", 320, 160, 1, true},
        {"in16", 319, 160, 1, false},
        {"fl32", 640, 160, 1, true},
        {"fl32", 639, 160, 1, false},
        {"I420", 1, 160, 1, true}, /* logged, not size-checked */
    };
    ZelTestAllocator allocator;
    for (const Case& c : cases)
    {
        ZelMediaFormat format = ZelAudioTestFormat(c.format);
        ZelAudioFrame frame;
        bool built = ZelAudioFrameConstruct(&frame, &format, nullptr, c.size, c.samples, 48000, c.channels, nullptr,
                                            allocator.get()) != nullptr;
        EXPECT_EQ(c.built, built) << c.format << " " << c.size << " " << c.samples << "/" << c.channels;
        // A refused construct leaves no object behind, so only a built frame is destructed.
        if (built)
            ZelAudioFrameDestruct(&frame);
    }
}

TEST_F(ZelAudioFrameTest, AllocationFailuresLeaveNothing)
{
    ZelTestAllocator allocator;
    ZelMediaFormat format = ZelAudioTestFormat("fl32");
    // Moves the failure point one allocation further on each round, so a construct that breaks off
    // halfway must free what it had already obtained. Once the limit lies beyond what a construct
    // needs, it succeeds and the normal destruct has to bring the live count back to zero.
    for (int fail = 0; fail < 8; ++fail)
    {
        allocator.FailAfter(fail);
        ZelAudioFrame frame;
        if (ZelAudioFrameConstruct(&frame, &format, nullptr, 640, 160, 16000, 1, nullptr, allocator.get()) != nullptr)
            ZelAudioFrameDestruct(&frame);
        allocator.Heal();
        EXPECT_EQ(0u, allocator.LiveCount()) << "failing after " << fail;
    }
}

TEST_F(ZelAudioFrameTest, ExternalBufferGoesBackThroughCallback)
{
    static int released;
    // A static keeps its value when the test is repeated in one process, so it is reset by hand.
    released = 0;
    float samples[160] = {0.25f};
    ZelMediaFormat format = ZelAudioTestFormat("fl32");
    ZelAudioFrame frame;
    // The lambda captures nothing, which lets it convert to a plain function pointer; the counter
    // reaches it through the context argument instead.
    ASSERT_NE(nullptr, ZelAudioFrameConstructWithExternalBuffer(
                           &frame, &format, samples, sizeof(samples), &released,
                           [](void*, uint32_t size, void* context) { *static_cast<int*>(context) += (int)size; }, 160,
                           16000, 1, nullptr, ZelAllocatorGetDefault()));
    EXPECT_EQ(samples, ZelAudioFrameGetBuffer(&frame));
    ZelAudioFrameDestruct(&frame);
    // The callback adds the size rather than setting it, so a second release would show as 1280
    // instead of 640.
    EXPECT_EQ((int)sizeof(samples), released);
}

TEST_F(ZelAudioFrameTest, ReconstructReusesOrReplacesTheBuffer)
{
    ZelTestAllocator allocator;
    ZelMediaFormat fl32 = ZelAudioTestFormat("fl32"), in16 = ZelAudioTestFormat("in16");
    ZelAudioFrame frame, other;
    ASSERT_NE(nullptr, ZelAudioFrameConstruct(&frame, &fl32, nullptr, 640, 160, 16000, 1, nullptr, allocator.get()));
    ASSERT_TRUE(ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, 5, 7));
    ASSERT_TRUE(ZelAudioFrameSetEnergy(&frame, -20));

    // A second handle makes the object shared. Reconstructing would change the shape under the
    // other holder, so it must fail and leave the old 160 samples in place.
    ZelAudioFrameConstructCopy(&other, &frame);
    EXPECT_EQ(ZEL_AUDIO_FRAME_RECONSTRUCT_FAILED, ZelAudioFrameReconstruct(&frame, &in16, 320, 32000, 2));
    EXPECT_EQ(160u, ZelAudioFrameGetNumberOfSamples(&frame));
    ZelAudioFrameDestruct(&other);

    void* buffer = ZelAudioFrameGetBuffer(&frame);
    // With the copy gone the frame has a single holder. The new shape needs 320 * 2 * 2 = 640
    // bytes, exactly what 160 * 1 * 4 took before, so the same buffer serves. The timestamp
    // survives this path, but the energy is cleared.
    EXPECT_EQ(ZEL_AUDIO_FRAME_RECONSTRUCT_REUSED, ZelAudioFrameReconstruct(&frame, &in16, 320, 32000, 2));
    EXPECT_EQ(buffer, ZelAudioFrameGetBuffer(&frame));
    EXPECT_EQ(320u, ZelAudioFrameGetNumberOfSamples(&frame));
    EXPECT_EQ(2u, ZelAudioFrameGetNumberOfChannels(&frame));
    EXPECT_EQ(16u, ZelAudioFrameGetBitsPerSample(&frame));
    EXPECT_EQ(640u, ZelAudioFrameGetDataSize(&frame));
    EXPECT_EQ(7, ZelMediaFrameGetTimestamp(&frame));
    EXPECT_FALSE(ZelAudioFrameHasEnergy(&frame));

    // 480 * 2 * 4 = 1920 bytes no longer fit into 640, so the frame is replaced, and the timestamp
    // falls back to ZEL_TIME_INFINITE.
    EXPECT_EQ(ZEL_AUDIO_FRAME_RECONSTRUCT_NEW, ZelAudioFrameReconstruct(&frame, &fl32, 480, 48000, 2));
    EXPECT_EQ(1920u, ZelAudioFrameGetDataSize(&frame));
    EXPECT_EQ(ZEL_TIME_INFINITE, ZelMediaFrameGetTimestamp(&frame));
    EXPECT_EQ(5000000, ZelAudioFrameGetDuration(&frame));
    ZelAudioFrameDestruct(&frame);
}

TEST_F(ZelAudioFrameTest, PropertiesAndDefaults)
{
    ZelAudioFrame frame;
    ASSERT_NE(nullptr, ZelAudioFrameConstructDefault(&frame, ZelAllocatorGetDefault()));
    // The default energy reads as -96 although none was set; only ZelAudioFrameHasEnergy tells the
    // two situations apart.
    EXPECT_EQ(-96, ZelAudioFrameGetEnergy(&frame));
    EXPECT_FALSE(ZelAudioFrameHasEnergy(&frame));
    // Both outputs start with values the getters would not produce by themselves. When nothing is
    // set, the speech getter overwrites its output with false, while the discontinuity getter
    // leaves the 7 untouched.
    ZelBool speech = ZEL_TRUE, marker = 7;
    EXPECT_FALSE(ZelAudioFrameGetSpeechDetected(&frame, &speech));
    EXPECT_FALSE(speech);
    EXPECT_FALSE(ZelAudioFrameGetDiscontinuityBit(&frame, &marker));
    EXPECT_EQ(7, marker);

    EXPECT_TRUE(ZelAudioFrameSetEnergy(&frame, -20));
    EXPECT_TRUE(ZelAudioFrameSetSpeechDetected(&frame, ZEL_TRUE));
    EXPECT_TRUE(ZelAudioFrameSetDiscontinuityBit(&frame, ZEL_TRUE));
    EXPECT_EQ(-20, ZelAudioFrameGetEnergy(&frame));
    EXPECT_TRUE(ZelAudioFrameHasEnergy(&frame));
    EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(&frame, &speech));
    EXPECT_TRUE(speech);
    EXPECT_TRUE(ZelAudioFrameGetDiscontinuityBit(&frame, &marker));
    EXPECT_TRUE(marker);
    EXPECT_EQ(0u, ZelAudioFrameGetBitsPerSample(&frame));
    EXPECT_EQ(0, ZelAudioFrameGetDuration(&frame));

    /* Only audio media frames convert. */
    ZelAudioFrame copy;
    EXPECT_NE(nullptr, ZelAudioFrameConstructFromMediaFrame(&copy, &frame));
    ZelAudioFrameDestruct(&copy);
    // Changes the type in the shared object directly to get a non-audio frame. The refused
    // conversion leaves copy unconstructed, so only frame is destructed afterwards.
    ZelAudioFrameGetImpl(&frame)->base.mediaType = ZEL_MEDIATYPE_Video;
    EXPECT_EQ(nullptr, ZelAudioFrameConstructFromMediaFrame(&copy, &frame));
    ZelAudioFrameDestruct(&frame);
}

TEST_F(ZelAudioFrameTest, CopyDataRefusesWhatDoesNotFit)
{
    ZelMediaFormat in16 = ZelAudioTestFormat("in16"), fl32 = ZelAudioTestFormat("fl32");
    ZelAudioFrame frame;
    ASSERT_NE(nullptr,
              ZelAudioFrameConstruct(&frame, &in16, nullptr, 320, 160, 16000, 1, nullptr, ZelAllocatorGetDefault()));
    // The source is longer than any count tried below, so a refusal comes from the frame's format
    // or size and not from a short source.
    std::vector<int16_t> source(400, 3);
    EXPECT_FALSE(ZelAudioFrameCopyData(&frame, source.data(), 160, &fl32));
    // One sample too few is refused just like one too many: the count has to match the frame's
    // 160. 161 samples would need 322 bytes of the 320.
    EXPECT_FALSE(ZelAudioFrameCopyData(&frame, source.data(), 159, &in16));
    EXPECT_FALSE(ZelAudioFrameCopyData(&frame, source.data(), 161, &in16)); /* past the buffer */
    EXPECT_TRUE(ZelAudioFrameCopyData(&frame, source.data(), 160, &in16));
    // Reads the last sample, which proves the copy ran to the end of the buffer.
    EXPECT_EQ(3, static_cast<int16_t*>(ZelAudioFrameGetBuffer(&frame))[159]);
    ZelAudioFrameDestruct(&frame);
}

TEST_F(ZelAudioFrameTest, PoolRecyclesAndReplacesBusyFrames)
{
    ZelTestAllocator allocator;
    ZelAudioFramePool pool;
    ASSERT_NE(nullptr, ZelAudioFramePoolConstruct(&pool, 2, allocator.get()));
    ZelAudioFramePoolSetName(&pool, "test");
    ZelMediaFormat fl32 = ZelAudioTestFormat("fl32");

    ZelAudioFrame a, b, c;
    ASSERT_NE(nullptr, ZelAudioFramePoolConstructEmptyFrame(&pool, &a, 480, 48000, 1, &fl32));
    ASSERT_NE(nullptr, ZelAudioFramePoolConstructEmptyFrame(&pool, &b, 480, 48000, 1, &fl32));
    EXPECT_NE(a.object, b.object);
    EXPECT_EQ(2u, pool.numberOfFrames);
    /* Both held: the frame at the cursor is given up to its holder and replaced. */
    ASSERT_NE(nullptr, ZelAudioFramePoolConstructEmptyFrame(&pool, &c, 480, 48000, 1, &fl32));
    EXPECT_EQ(2u, pool.numberOfFrames);
    EXPECT_NE(a.object, c.object);
    EXPECT_NE(b.object, c.object);
    EXPECT_EQ(480u, ZelAudioFrameGetNumberOfSamples(&a)); /* its holder keeps it intact */

    /* Released frames come back without a new allocation. */
    void* recycled = c.object;
    ZelAudioFrameDestruct(&b);
    ZelAudioFrameDestruct(&c);
    // The next two frames ask for 240 samples, which fit into the buffers made for 480, so the
    // allocation count must not move.
    int before = allocator.allocations;
    ZelAudioFrame d;
    ASSERT_NE(nullptr, ZelAudioFramePoolConstructEmptyFrame(&pool, &d, 240, 48000, 1, &fl32));
    ZelAudioFrame e;
    ASSERT_NE(nullptr, ZelAudioFramePoolConstructEmptyFrame(&pool, &e, 240, 48000, 1, &fl32));
    // Which of the two calls gets the object depends on where the cursor stands, so either is
    // accepted.
    EXPECT_TRUE(d.object == recycled || e.object == recycled);
    EXPECT_EQ(before, allocator.allocations);

    /* A shape whose reconstruct fails gives nothing and leaves the cursor. */
    ZelAudioFrameDestruct(&d);
    ZelAudioFrameNode* cursor = pool.cursor;
    ZelAudioFrame f;
    allocator.FailNow();
    EXPECT_EQ(nullptr, ZelAudioFramePoolConstructEmptyFrame(&pool, &f, 100000, 48000, 1, &fl32));
    allocator.Heal();
    EXPECT_EQ(cursor, pool.cursor);

    ZelAudioFrameDestruct(&e);
    // This object left the pool when it was replaced, so its last reference is this handle and not
    // one of the pool's.
    ZelAudioFrameDestruct(&a);
    ZelAudioFramePoolDestruct(&pool);
}

TEST_F(ZelAudioFrameTest, FactoryHandsOutOneShape)
{
    ZelTestAllocator allocator;
    ZelMediaFormat in16 = ZelAudioTestFormat("in16"), null = ZelAudioTestFormat("NULL");
    ZelAudioFrameFactory factory;
    // A format without a usable sample layout is refused at construction, so there is no factory
    // to destruct before the next line reuses the variable.
    EXPECT_EQ(nullptr, ZelAudioFrameFactoryConstruct(&factory, 16000, 1, &null, 160, "bad", allocator.get()));
    ASSERT_NE(nullptr, ZelAudioFrameFactoryConstruct(&factory, 16000, 1, &in16, 160, "mic", allocator.get()));

    ZelAudioFrame held;
    // The extra handle keeps the factory's first frame busy, so the next request has to allocate a
    // second one.
    ZelAudioFrameConstructCopy(&held, ZelAudioFrameFactoryGetFrame(&factory));
    ZelAudioFrameSetEnergy(&held, -3);
    void* first = held.object;
    ZelAudioFrame* second = ZelAudioFrameFactoryGetFrame(&factory);
    EXPECT_NE(first, second->object);
    EXPECT_EQ(2u, factory.numberAllocated);
    // Dropping the handle leaves the factory as sole holder, which makes the first frame available
    // again.
    ZelAudioFrameDestruct(&held);

    ZelAudioFrame* again = ZelAudioFrameFactoryGetFrame(&factory);
    EXPECT_EQ(first, again->object);
    // The -3 was set through the shared object; a recycled frame must not carry it over to its
    // next user.
    EXPECT_FALSE(ZelAudioFrameHasEnergy(again));
    EXPECT_EQ(320u, ZelAudioFrameGetDataSize(again));

    // Setting the count already in use succeeds without allocating. Changing it to 320 gives
    // frames of 320 * 1 * 2 = 640 bytes.
    EXPECT_TRUE(ZelAudioFrameFactorySetNumberOfSamples(&factory, 160));
    EXPECT_EQ(2u, factory.numberAllocated);
    EXPECT_TRUE(ZelAudioFrameFactorySetNumberOfSamples(&factory, 320));
    EXPECT_EQ(640u, ZelAudioFrameGetDataSize(ZelAudioFrameFactoryGetFrame(&factory)));
    ZelAudioFrameFactoryDestruct(&factory);
}

TEST_F(ZelAudioFrameTest, RingHoldsCapacityMinusOne)
{
    ZelTestAllocator allocator;
    ZelAudioFrameRing ring;
    EXPECT_EQ(nullptr, ZelAudioFrameRingConstruct(&ring, 0, "zero", allocator.get()));
    ASSERT_NE(nullptr, ZelAudioFrameRingConstruct(&ring, 4, "ring", allocator.get()));
    ZelAudioFrame frames[4];
    ZelBool full = ZEL_TRUE, empty = ZEL_FALSE;
    // An empty ring answers with a null frame and sets the flag; the flag starts out false to show
    // that Pop writes it.
    EXPECT_EQ(nullptr, ZelAudioFrameRingPop(&ring, &empty));
    EXPECT_TRUE(empty);
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_NE(nullptr, ZelAudioFrameConstructDefault(&frames[i], allocator.get()));
        // Push returns true even when there is no room; the full flag is what says that the frame
        // was not stored. With a capacity of 4 this happens at i = 3, and the size stays 3.
        EXPECT_TRUE(ZelAudioFrameRingPush(&ring, &frames[i], &full));
        EXPECT_EQ(i == 3, (bool)full) << i;
    }
    EXPECT_EQ(3u, ZelAudioFrameRingGetSize(&ring));
    EXPECT_EQ(frames[0].object, ZelAudioFrameRingFront(&ring, &empty)->object);
    EXPECT_EQ(frames[2].object, ZelAudioFrameRingBack(&ring, &empty)->object);
    EXPECT_EQ(frames[0].object, ZelAudioFrameRingPop(&ring, &empty)->object);
    /* Wraps: the freed slot takes the fourth frame. */
    EXPECT_TRUE(ZelAudioFrameRingPush(&ring, &frames[3], &full));
    EXPECT_FALSE(full);
    EXPECT_EQ(frames[3].object, ZelAudioFrameRingBack(&ring, &empty)->object);
    EXPECT_EQ(3u, ZelAudioFrameRingGetSize(&ring));
    // The ring holds references of its own, so the test's handles can go first.
    for (ZelAudioFrame& f : frames)
        ZelAudioFrameDestruct(&f);
    ZelAudioFrameRingDestruct(&ring); /* releases the three it holds */
}

TEST_F(ZelAudioFrameTest, RingCarriesFramesAcrossThreadsInOrder)
{
    ZelAudioFrameRing ring;
    ASSERT_NE(nullptr, ZelAudioFrameRingConstruct(&ring, 8, "threads", ZelAllocatorGetDefault()));
    const int count = 2000;
    std::thread producer([&] {
        // The counter advances only after a push that found room. On a full ring the same number
        // is sent again in a new frame, so the consumer sees no gap.
        for (int i = 0; i < count;)
        {
            ZelAudioFrame frame;
            ZelAudioFrameConstructDefault(&frame, ZelAllocatorGetDefault());
            // The sample rate field carries the sequence number that the consumer checks.
            ZelAudioFrameGetImpl(&frame)->sampleRate = (uint32_t)i;
            ZelBool full = ZEL_FALSE;
            ASSERT_TRUE(ZelAudioFrameRingPush(&ring, &frame, &full));
            // Gives up the producer's own handle; a stored frame lives on through the ring's
            // reference.
            ZelAudioFrameDestruct(&frame);
            if (full)
                std::this_thread::yield();
            else
                ++i;
        }
    });
    for (int expected = 0; expected < count;)
    {
        ZelBool empty = ZEL_FALSE;
        ZelAudioFrame* frame = ZelAudioFrameRingPop(&ring, &empty);
        if (frame == nullptr)
        {
            ASSERT_TRUE(empty);
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ((uint32_t)expected, ZelAudioFrameGetSampleRate(frame));
        ++expected;
    }
    // The thread uses the ring by reference, so it has to finish before the ring is destructed.
    producer.join();
    ZelAudioFrameRingDestruct(&ring);
}

TEST_F(ZelAudioFrameTest, FifoAndVectorInstancesShareFrames)
{
    ZelFifo_ZelAudioFrame fifo;
    ASSERT_NE(nullptr, ZelFifoConstruct(&fifo, 2, ZelAllocatorGetDefault()));
    ZelAudioFrame a, b, c, out;
    ZelAudioFrameConstructDefault(&a, ZelAllocatorGetDefault());
    ZelAudioFrameConstructDefault(&b, ZelAllocatorGetDefault());
    ZelAudioFrameConstructDefault(&c, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelFifoTryPush(&fifo, &a));
    EXPECT_TRUE(ZelFifoTryPush(&fifo, &b));
    EXPECT_FALSE(ZelFifoTryPush(&fifo, &c));
    EXPECT_TRUE(ZelFifoForcePush(&fifo, &c)); /* drops a */
    // Pop writes into an existing handle, so out must be a valid empty one first.
    ZelSharedPtrConstructDefault(&out);
    EXPECT_EQ(ZEL_QUEUE_STATUS_OK, ZelFifoPop(&fifo, &out));
    EXPECT_EQ(b.object, out.object);
    ZelFifoDestruct(&fifo);

    ZelVector_ZelAudioFrame frames;
    ASSERT_NE(nullptr, ZelVectorConstructN(&frames, 3, &a, ZelAllocatorGetDefault()));
    // Three elements plus the handle a itself make 4. The sum also shows that the fifo gave up its
    // reference when it dropped a.
    EXPECT_EQ(4, a.refCount->useCount.load());
    ZelVectorDestruct(&frames);
    EXPECT_EQ(1, a.refCount->useCount.load());
    // out is a second handle on b's object, so both are destructed.
    for (ZelAudioFrame* f : {&a, &b, &c, &out})
        ZelAudioFrameDestruct(f);
}

} // namespace QUILO_UNITY_ID
} // namespace
