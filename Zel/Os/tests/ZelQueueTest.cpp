/*
 * Exercises two bounded containers shared between threads: ZelQueue, which carries raw pointers,
 * and ZelFifo, which carries counted shared pointers. A stop refuses further pushes but still lets
 * queued items out, and the stopped-and-empty status is what ends a consumer loop. The threaded
 * tests therefore stop a container only after its producers have finished, or to release blocked
 * threads, and join the threads before the container is destructed. In the fifo tests each queued
 * entry holds its own reference, so use counts and gFramesAlive show whether entries are released.
 */
#include "Zel/Os/ZelFifo.h"
#include "Zel/Os/ZelQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Ties the queue's life to a scope. The constructor uses EXPECT because gtest's ASSERT macros
// return from the function, which a constructor does not allow. Threads using q must be joined
// before the scope ends.
struct Queue
{
    ZelQueue q;
    explicit Queue(uint32_t capacity) { EXPECT_NE(ZelQueueConstruct(&q, capacity, ZelAllocatorGetDefault()), nullptr); }
    ~Queue() { ZelQueueDestruct(&q); }
};

// Turns a number into a pointer that is only compared or cast back, never dereferenced, so the
// items need no memory.
void* Item(uintptr_t n)
{
    return reinterpret_cast<void*>(n);
}

TEST(ZelQueueTest, StatusTexts)
{
    // The status 4 lies past the last valid one and checks the fallback text. Both enums must
    // share the same numbering, since one table serves them both.
    const struct
    {
        int status;
        const char* text;
    } cases[] = {{0, "OK"}, {1, "Stopped"}, {2, "Empty"}, {3, "Stopped and empty"}, {4, "Invalid queue status"}};
    for (const auto& c : cases)
    {
        EXPECT_STREQ(ZelQueueStatusToString(static_cast<ZelQueueStatus>(c.status)), c.text);
        EXPECT_STREQ(ZelFifoStatusToString(static_cast<ZelFifoStatus>(c.status)), c.text);
    }
}

TEST(ZelQueueTest, BoundsWrapAroundAndPeek)
{
    Queue queue(3);
    ZelQueue* q = &queue.q;
    EXPECT_EQ(ZelQueueGetCapacity(q), 3u);
    void* item = Item(99);
    EXPECT_EQ(ZelQueueTryPop(q, &item), ZEL_QUEUE_STATUS_EMPTY);
    EXPECT_FALSE(ZelQueuePeek(q, &item));
    EXPECT_EQ(item, Item(99)); /* not written when there is nothing */

    // Round 0 pushes 1, 2, 3 and pops 1, 2; each later round finds one item left, adds two and
    // pops two. Round 4 thus pushes 10 and 11 and pops 9 and 10. A refused push does not advance
    // next, so that number is offered again in the next round.
    uintptr_t next = 1, expected = 1;
    for (int round = 0; round < 5; ++round) /* enough to wrap the 4-slot ring several times */
    {
        while (ZelQueueTryPush(q, Item(next)))
            ++next;
        EXPECT_EQ(ZelQueueGetSize(q), 3u);
        EXPECT_TRUE(ZelQueueIsFull(q));
        ASSERT_TRUE(ZelQueuePeek(q, &item));
        EXPECT_EQ(item, Item(expected));
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_EQ(ZelQueuePop(q, &item), ZEL_QUEUE_STATUS_OK);
            EXPECT_EQ(item, Item(expected++));
        }
        EXPECT_EQ(ZelQueueGetSize(q), 1u);
    }
}

TEST(ZelQueueTest, StoppedQueueHandsOutItsItemsThenReportsStoppedAndEmpty)
{
    Queue queue(4);
    ZelQueue* q = &queue.q;
    ZelQueuePush(q, Item(1));
    ZelQueuePush(q, Item(2));
    ZelQueueStop(q);
    EXPECT_TRUE(ZelQueueIsStopped(q));
    EXPECT_FALSE(ZelQueuePush(q, Item(3)));
    EXPECT_FALSE(ZelQueueTryPush(q, Item(3)));
    void* item = nullptr;
    // STOPPED still delivers an item, so a caller must use the result; only STOPPED_AND_EMPTY
    // leaves the output untouched, as the 99 below shows.
    EXPECT_EQ(ZelQueuePop(q, &item), ZEL_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(item, Item(1));
    EXPECT_EQ(ZelQueueTryPop(q, &item), ZEL_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(item, Item(2));
    item = Item(99);
    EXPECT_EQ(ZelQueuePop(q, &item), ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY);
    EXPECT_EQ(ZelQueueTryPop(q, &item), ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY);
    EXPECT_EQ(item, Item(99));
}

/* Blocked pushers and poppers alike leave their wait on a stop. */
TEST(ZelQueueTest, StopWakesEveryWaiter)
{
    // With one slot taken, a push on full has to wait, and a pop on empty has nothing to take.
    // Four threads of each kind make the eight waiters.
    Queue full(1), empty(1);
    ZelQueuePush(&full.q, Item(1));
    std::atomic<int> left{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
    {
        waiters.emplace_back([&] {
            EXPECT_FALSE(ZelQueuePush(&full.q, Item(2)));
            ++left;
        });
        waiters.emplace_back([&] {
            void* item;
            EXPECT_EQ(ZelQueuePop(&empty.q, &item), ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY);
            ++left;
        });
    }
    /* Wait until all eight are blocked, so that the stop is what releases them. */
    for (;;)
    {
        // The waiter counts are read under each queue's own lock because the waiting threads
        // change them. Nothing pops from full or pushes into empty before the stop, so the two
        // counts can be taken one after the other.
        ZelMutexLock(&full.q.lock);
        int blocked = full.q.notFull.waiterCount;
        ZelMutexUnlock(&full.q.lock);
        ZelMutexLock(&empty.q.lock);
        blocked += empty.q.notEmpty.waiterCount;
        ZelMutexUnlock(&empty.q.lock);
        if (blocked == 8)
            break;
        std::this_thread::yield();
    }
    // No thread has returned yet, so the eight returns counted at the end can only come from the
    // stops.
    EXPECT_EQ(left.load(), 0);
    ZelQueueStop(&full.q);
    ZelQueueStop(&empty.q);
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(left.load(), 8);
}

/* Several producers and consumers through a small queue: every item arrives exactly once. */
TEST(ZelQueueTest, ProducersAndConsumersLoseAndDuplicateNothing)
{
    const int kProducers = 4, kConsumers = 4, kPerProducer = 5000;
    Queue queue(8);
    // Items are numbered from 1 to 20000, so the extra slot 0 stays unused and no item is a null
    // pointer.
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer + 1);
    std::vector<std::thread> threads;
    // p is captured by value because the loop changes it while the thread is already running.
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 1; i <= kPerProducer; ++i)
            {
                // Gives each producer its own range: producer 0 sends 1 to 5000, producer 3 sends
                // 15001 to 20000. Odd i goes straight to the blocking push; even i tries first and
                // blocks only if the queue is full.
                uintptr_t n = (uintptr_t)(p * kPerProducer + i);
                /* Mix blocking and non-blocking pushes. */
                if (i % 2 || !ZelQueueTryPush(&queue.q, Item(n)))
                {
                    ASSERT_TRUE(ZelQueuePush(&queue.q, Item(n)));
                }
            }
        });
    std::atomic<int> consumed{0};
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&] {
            void* item;
            ZelQueueStatus status;
            // Every status but STOPPED_AND_EMPTY carries an item here, so items popped after the
            // stop are counted too.
            while ((status = ZelQueuePop(&queue.q, &item)) != ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
            {
                ++seen[reinterpret_cast<uintptr_t>(item)];
                ++consumed;
            }
        });
    // The producers fill the first four places in threads. They are joined before the stop, since
    // a push after it fails and would lose items.
    for (int p = 0; p < kProducers; ++p)
        threads[p].join();
    ZelQueueStop(&queue.q); /* consumers drain what is left, then end */
    for (size_t i = kProducers; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_EQ(consumed.load(), kProducers * kPerProducer);
    for (size_t i = 1; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].load(), 1) << "item " << i;
}

} // namespace QUILO_UNITY_ID
} // namespace

/* The element type's name traits must be declared at global scope. */
struct ZelQueueTestFrame
{
    int value;
};

ZEL_FIFO_DECLARE(ZelQueueTestFrame);

namespace
{
namespace QUILO_UNITY_ID
{

// A typedef names the same type, so the declaration above also serves ZelFifo<TestFrame>.
typedef ZelQueueTestFrame TestFrame;

// Atomic because the last reference to a frame may be dropped on the producer's or the consumer's
// thread.
std::atomic<int> gFramesAlive;

// The size must match the one MakeFrame allocates. The frame is a plain struct, so its memory is
// returned without a destructor call.
void FrameDeleter(void* object, ZelAllocator* allocator)
{
    --gFramesAlive;
    ZelAllocatorDeallocate(allocator, object, sizeof(TestFrame));
}

// Returns a pointer with a use count of 1. The caller owns that reference and must end it with
// ZelSharedPtrDestruct; returning the struct by value adds none.
ZelSharedPtr MakeFrame(int value)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    TestFrame* frame = static_cast<TestFrame*>(ZelAllocatorAllocate(a, sizeof(TestFrame)));
    frame->value = value;
    ++gFramesAlive;
    ZelSharedPtr p;
    ZelSharedPtrConstruct(&p, frame, FrameDeleter, a);
    return p;
}

int FrameValue(const ZelSharedPtr* p)
{
    return static_cast<TestFrame*>(p->object)->value;
}

TEST(ZelFifoTest, ForcePushDropsTheOldestAndReleasesIt)
{
    // The counter is global, so frames made by another test must not carry over into this one.
    gFramesAlive = 0;
    ZelFifo<TestFrame> fifo;
    EXPECT_EQ(ZelFifoConstruct(&fifo, 0, ZelAllocatorGetDefault()), nullptr);
    ASSERT_NE(ZelFifoConstruct(&fifo, 2, ZelAllocatorGetDefault()), nullptr);
    ZelSharedPtr frames[3] = {MakeFrame(1), MakeFrame(2), MakeFrame(3)};
    EXPECT_TRUE(ZelFifoPush(&fifo, &frames[0]));
    EXPECT_TRUE(ZelFifoTryPush(&fifo, &frames[1])); /* grows the 2-slot ring: the limit is the count */
    EXPECT_TRUE(ZelFifoIsFull(&fifo));
    EXPECT_FALSE(ZelFifoTryPush(&fifo, &frames[2]));
    EXPECT_EQ(frames[0].refCount->useCount, 2);
    // The fifo holds frames 1 and 2 and is full; frame 1 gives way, leaving 2 and 3.
    EXPECT_TRUE(ZelFifoForcePush(&fifo, &frames[2]));
    EXPECT_EQ(frames[0].refCount->useCount, 1); /* the dropped copy was released */
    EXPECT_EQ(ZelFifoGetSize(&fifo), 2u);

    ZelSharedPtr out;
    ZelSharedPtrConstructDefault(&out);
    // Peek gives out a reference of its own while the ring keeps frame 2, so the pop then writes
    // over a pointer that already holds the same frame. Had the earlier reference not been
    // released, the count below would be 3.
    ASSERT_TRUE(ZelFifoPeek(&fifo, &out));
    EXPECT_EQ(FrameValue(&out), 2);
    EXPECT_EQ(ZelFifoPop(&fifo, &out), ZEL_QUEUE_STATUS_OK);
    EXPECT_EQ(FrameValue(&out), 2);
    EXPECT_EQ(frames[1].refCount->useCount, 2); /* ours and out's; the ring let go */
    ZelFifoStop(&fifo);
    EXPECT_FALSE(ZelFifoForcePush(&fifo, &frames[0]));
    EXPECT_EQ(ZelFifoTryPop(&fifo, &out), ZEL_QUEUE_STATUS_STOPPED);
    EXPECT_EQ(FrameValue(&out), 3);
    EXPECT_EQ(ZelFifoPop(&fifo, &out), ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY);
    ZelSharedPtrDestruct(&out);

    /* Destruct releases what is still queued. */
    ZelFifo<TestFrame> other;
    // The 40 pushes spread as 14, 13 and 13 over the three frames, so their use counts stand at
    // 15, 14 and 14 until the destruct brings each back to 1.
    ZelFifoConstruct(&other, 40, ZelAllocatorGetDefault());
    for (int i = 0; i < 40; ++i) /* past the first growth to 32 and beyond */
        ZelFifoPush(&other, &frames[i % 3]);
    EXPECT_EQ(ZelFifoGetSize(&other), 40u);
    ZelFifoDestruct(&other);
    ZelFifoDestruct(&fifo);
    for (ZelSharedPtr& f : frames)
    {
        EXPECT_EQ(f.refCount->useCount, 1);
        ZelSharedPtrDestruct(&f);
    }
    EXPECT_EQ(gFramesAlive, 0);
}

TEST(ZelFifoTest, BlockingPushWaitsForRoomAcrossThreads)
{
    ZelFifo<TestFrame> fifo;
    // With room for a single frame, the producer can go on only after the consumer has popped.
    ZelFifoConstruct(&fifo, 1, ZelAllocatorGetDefault());
    const int kCount = 2000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i)
        {
            ZelSharedPtr f = MakeFrame(i);
            ASSERT_TRUE(ZelFifoPush(&fifo, &f));
            // Drops the producer's reference only; the fifo's own keeps the frame alive until it
            // is popped.
            ZelSharedPtrDestruct(&f);
        }
        // Lets the consumer loop end. A frame still queued at this point comes out first, with the
        // stopped status.
        ZelFifoStop(&fifo);
    });
    ZelSharedPtr out;
    ZelSharedPtrConstructDefault(&out);
    int expected = 0;
    // Each pop replaces the frame in out, which releases the one before. The counter checks the
    // order and, at the end, the number received.
    while (ZelFifoPop(&fifo, &out) != ZEL_QUEUE_STATUS_STOPPED_AND_EMPTY)
        ASSERT_EQ(FrameValue(&out), expected++);
    producer.join();
    EXPECT_EQ(expected, kCount);
    ZelSharedPtrDestruct(&out);
    ZelFifoDestruct(&fifo);
}

} // namespace QUILO_UNITY_ID
} // namespace
