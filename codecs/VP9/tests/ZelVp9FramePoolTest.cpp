/*
 * Exercises the picture pool together with the eight reference slots: handing out pictures,
 * growth, temporal patterns, retirement, refused allocations and frames shared with a reader. A
 * test takes a picture from the pool, then stores it under a slot mask, and the picture stays in
 * use until its last slot lets go. Both steps draw on one counting allocator, so a leak in either
 * shows up when the fixture is destroyed.
 */
#include "codecs/VP9/ZelVp9FramePool.h"

#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/VP9/tests/ZelVp9ToolTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string.h>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A pool with the codec's eight slots and its retired pictures. */
struct Pool_
{
    // Declared ahead of the pool because the constructor builds the pool from it, and it must
    // outlive the destructor's count.
    ZelVp9RefusingAllocator allocator;
    ZelVp9FramePool pool;
    ZelPaddedImage* slots[8] = {};
    ZelPaddedImage* retired[21] = {};
    uint32_t retiredCount = 0;
    bool ok;
    explicit Pool_(uint8_t extra, uint32_t width = 64, uint32_t height = 48)
        : ok(ZelVp9FramePoolConstruct(&pool, extra, width, height, &allocator.aligned) != NULL)
    {
    }
    // Only the pool is destructed here. A test that retires pictures has to push them out of the
    // slots first, or the outstanding count will not reach 0.
    ~Pool_()
    {
        ZelVp9FramePoolDestruct(&pool);
        EXPECT_EQ(0, allocator.outstanding);
    }
    // Bit i of the mask puts the picture in slots[i], so mask 3 fills slots 0 and 1 and leaves the
    // other six alone.
    void Store(ZelPaddedImage* picture, uint8_t mask)
    {
        ZelVp9RefSlotsUpdate(slots, picture, mask, retired, &retiredCount, &allocator.aligned);
    }
};

// Order-sensitive hash over the first plane only, which is enough here because the tests using it
// write luma alone.
uint64_t Hash_(const ZelVideoFrame* frame)
{
    const ZelVideoPlane& plane = ZelVideoFrameGetImpl(frame)->planes[0];
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < plane.size; ++i)
        h = (h ^ plane.data[i]) * 1099511628211ull;
    return h;
}

TEST(ZelVp9FramePool, DecoderPoolGrowsOnePictureAtATimeToTwentyOne)
{
    Pool_ p(2);
    ASSERT_TRUE(p.ok);
    // The pool starts with extra + 1 pictures, here 2 + 1 = 3.
    EXPECT_EQ(3, p.pool.count);
    EXPECT_EQ(96, p.pool.pictures[0]->lumaPadding);
    EXPECT_EQ(48, p.pool.pictures[0]->chromaPadding);
    std::set<ZelPaddedImage*> taken;
    for (uint32_t i = 0; i < ZEL_VP9_POOL_MAX_PICTURES; ++i)
    {
        ZelPaddedImage* picture = ZelVp9FramePoolGetDecodeFrame(&p.pool, i % 3, 1000 + i, i & 1);
        ASSERT_NE(nullptr, picture) << i;
        EXPECT_TRUE(taken.insert(picture).second);
        // The first three requests use the initial pictures, and later ones add one each: i = 3
        // makes the count 4, i = 20 makes it 21.
        EXPECT_EQ(i < 3 ? 3u : i + 1, p.pool.count);
        EXPECT_EQ(1, picture->inUse);
        EXPECT_EQ(1, picture->isReference);
        EXPECT_EQ(0, picture->refMark);
        EXPECT_EQ(int32_t(i % 3), picture->temporalClass);
        EXPECT_EQ(i % 3, picture->cyclePosition);
        EXPECT_EQ(1000 + i, picture->codecField);
        EXPECT_EQ(i & 1, picture->output);
        EXPECT_EQ(64u, picture->width);
    }
    // With all 21 in use the request fails instead of taking a picture away from its holder.
    EXPECT_EQ(nullptr, ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1));
    EXPECT_EQ(21, p.pool.count);
    /* Released pictures come back first, without growth. */
    ZelVp9FramePoolReleaseAll(&p.pool, p.pool.pictures[4]);
    // The second argument of the release names the one picture to keep, so index 0 is free again
    // while index 4 stays in use.
    EXPECT_EQ(p.pool.pictures[0], ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1));
    EXPECT_EQ(1, p.pool.pictures[4]->inUse);
}

TEST(ZelVp9FramePool, EncoderTemporalPatterns)
{
    // Expected class and reference flag for eight successive frames. With three layers the cycle
    // is 0, 2, 1, 2 and class 2 is not a reference. Four layers behave like three, and five like
    // one.
    struct Case
    {
        uint32_t layers;
        uint8_t ids[8];
        uint8_t references[8];
    } cases[] = {
        {1, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {2, {0, 1, 0, 1, 0, 1, 0, 1}, {1, 0, 1, 0, 1, 0, 1, 0}},
        {3, {0, 2, 1, 2, 0, 2, 1, 2}, {1, 0, 1, 0, 1, 0, 1, 0}},
        {4, {0, 2, 1, 2, 0, 2, 1, 2}, {1, 0, 1, 0, 1, 0, 1, 0}},
        {5, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        Pool_ p(1);
        ASSERT_TRUE(p.ok);
        for (uint32_t i = 0; i < 8; ++i)
        {
            ZelPaddedImage* picture = ZelVp9FramePoolGetEncodeFrame(&p.pool, c.layers, ZEL_FALSE);
            ASSERT_NE(nullptr, picture);
            EXPECT_EQ(c.ids[i], picture->temporalClass) << c.layers << " frame " << i;
            EXPECT_EQ(c.references[i], picture->isReference) << c.layers << " frame " << i;
            EXPECT_EQ(1, picture->inUse);
            EXPECT_EQ(1, picture->output);
            // Makes the picture available again. Two pictures could not serve eight frames
            // otherwise, as the third request without a reset shows below.
            ZelPaddedImageResetPadding(picture);
        }
    }
    /* A restart begins the pattern again and frees every picture; encoder pools never grow. */
    Pool_ p(1);
    ASSERT_TRUE(p.ok);
    ASSERT_NE(nullptr, ZelVp9FramePoolGetEncodeFrame(&p.pool, 3, ZEL_FALSE));
    ASSERT_NE(nullptr, ZelVp9FramePoolGetEncodeFrame(&p.pool, 3, ZEL_FALSE));
    EXPECT_EQ(nullptr, ZelVp9FramePoolGetEncodeFrame(&p.pool, 3, ZEL_FALSE));
    EXPECT_EQ(2, p.pool.count);
    // The restart flag succeeds on the same exhausted pool and starts again at class 0.
    ZelPaddedImage* restarted = ZelVp9FramePoolGetEncodeFrame(&p.pool, 3, ZEL_TRUE);
    ASSERT_NE(nullptr, restarted);
    EXPECT_EQ(0, restarted->temporalClass);
}

TEST(ZelVp9FramePool, SlotsKeepAPictureWhileAnyHoldsIt)
{
    Pool_ p(3);
    ASSERT_TRUE(p.ok);
    ZelPaddedImage* a = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
    p.Store(a, 1u << 2);
    // A second store adds slots 0 and 1 without clearing slot 2, so one picture now sits in three
    // slots.
    p.Store(a, 3);
    EXPECT_EQ(a, p.slots[0]);
    EXPECT_EQ(a, p.slots[1]);
    EXPECT_EQ(a, p.slots[2]);
    EXPECT_EQ(1, a->inUse);
    EXPECT_EQ(1, a->refMark);

    ZelPaddedImage* b = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
    // Replaces the picture in slots 0 and 1 only. Slot 2 is its last holder until the next store
    // overwrites that as well.
    p.Store(b, 3);
    EXPECT_EQ(1, a->inUse) << "slot 2 still holds it";
    ZelPaddedImage* c = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
    p.Store(c, 1u << 2);
    EXPECT_EQ(0, a->inUse);
    EXPECT_EQ(0, a->refMark);

    /* Mask 0: the picture is not kept. */
    ZelPaddedImage* d = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
    p.Store(d, 0);
    EXPECT_EQ(0, d->inUse);
    for (ZelPaddedImage* slot : p.slots)
        EXPECT_NE(d, slot);
}

TEST(ZelVp9FramePool, ActiveReferencesMustBeStored)
{
    Pool_ p(2);
    ASSERT_TRUE(p.ok);
    ZelPaddedImage* stored = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
    // Mask 0x0f fills slots 0 to 3 and leaves 4 to 7 empty.
    p.Store(stored, 0x0f);
    ZelPaddedImage* active[3] = {};
    struct Case
    {
        uint8_t indices[3];
        int32_t result;
    } cases[] = {{{0, 1, 2}, 0}, {{8, 9, 11}, 0}, {{0, 1, 4}, 18}, {{5, 0, 0}, 18}};
    for (const Case& c : cases)
        EXPECT_EQ(c.result, ZelVp9RefSlotsGetActive(active, p.slots, c.indices)) << int(c.indices[2]);
    // A successful lookup also extends the picture's borders, so the sample left of the first
    // column equals the first one.
    EXPECT_EQ(1, stored->lumaPadded);
    EXPECT_EQ(stored->luma[0], stored->luma[-1]) << "margins extended";
    /* A picture handed out but not yet stored is no reference. */
    p.slots[4] = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
    const uint8_t indices[3] = {4, 0, 0};
    EXPECT_EQ(18, ZelVp9RefSlotsGetActive(active, p.slots, indices));
}

TEST(ZelVp9FramePool, RetiredPicturesLeaveWithTheirLastSlot)
{
    Pool_ p(1, 32, 32);
    ASSERT_TRUE(p.ok);
    ZelPaddedImage* kept = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
    p.Store(kept, 0x03);
    ASSERT_EQ(0, ZelVp9FramePoolCreateQuarterSize(&p.pool));
    // Empties the pool. The picture still held by slots 0 and 1 moves to the retired list, while
    // the unreferenced second one does not.
    ZelVp9FramePoolRetire(&p.pool, p.slots, p.retired, &p.retiredCount);
    EXPECT_EQ(0, p.pool.count);
    ASSERT_EQ(1u, p.retiredCount);
    EXPECT_EQ(kept, p.retired[0]);
    EXPECT_NE(nullptr, kept->next) << "its companion goes with it";

    // Rebuilds the emptied pool at a new size on the same allocator, as in a resolution change,
    // while the old picture is still referenced.
    ASSERT_TRUE(ZelVp9FramePoolConstruct(&p.pool, 0, 64, 64, &p.allocator.aligned) != NULL);
    ZelPaddedImage* larger = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
    p.Store(larger, 0x01);
    EXPECT_EQ(1u, p.retiredCount) << "slot 1 still holds it";
    // Slot 1 was the last holder, so the retired picture is released. The fixture's final count
    // then confirms that its companion went too.
    p.Store(larger, 0x02);
    EXPECT_EQ(0u, p.retiredCount);
}

TEST(ZelVp9FramePool, EveryRefusedRequestGivesItsResultAndLeaksNothing)
{
    /* Construction. */
    uint64_t needed;
    {
        Pool_ p(2);
        ASSERT_TRUE(p.ok);
        // A run without refusals measures how many requests construction makes, which bounds the
        // loop below.
        needed = p.allocator.requests;
    }
    for (uint64_t n = 1; n <= needed; ++n)
    {
        ZelVp9RefusingAllocator refusing(n);
        ZelVp9FramePool pool;
        EXPECT_EQ(nullptr, ZelVp9FramePoolConstruct(&pool, 2, 64, 48, &refusing.aligned)) << n;
        EXPECT_EQ(0, pool.count);
        EXPECT_EQ(0, refusing.outstanding) << n;
    }
    /* Growth: the pool stays as it was and the request gets nothing. */
    for (uint64_t n = 1;; ++n)
    {
        Pool_ p(0);
        ASSERT_TRUE(p.ok);
        // Takes the only picture, so the next request has to grow the pool.
        ASSERT_NE(nullptr, ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1));
        const int64_t before = p.allocator.outstanding;
        p.allocator.RefuseFromNow(n);
        ZelPaddedImage* grown = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
        if (grown != NULL)
        {
            EXPECT_EQ(2, p.pool.count);
            break;
        }
        EXPECT_EQ(1, p.pool.count) << n;
        EXPECT_EQ(before, p.allocator.outstanding) << n;
    }
    /* Companions: 4 and none left. */
    for (uint64_t n = 1;; ++n)
    {
        Pool_ p(2);
        ASSERT_TRUE(p.ok);
        const int64_t before = p.allocator.outstanding;
        p.allocator.RefuseFromNow(n);
        const int32_t result = ZelVp9FramePoolCreateQuarterSize(&p.pool);
        if (result == 0)
        {
            for (uint32_t i = 0; i < 3; ++i)
            {
                ASSERT_NE(nullptr, p.pool.pictures[i]->next);
                // A quarter of the width: 64 / 4 = 16. The companion hangs on next and points back
                // through ownBase.
                EXPECT_EQ(16u, p.pool.pictures[i]->next->width);
                EXPECT_EQ(p.pool.pictures[i], p.pool.pictures[i]->next->ownBase);
            }
            ZelVp9FramePoolDeleteQuarterSize(&p.pool);
            EXPECT_EQ(before, p.allocator.outstanding);
            break;
        }
        EXPECT_EQ(4, result) << n;
        // A failure part way must also undo the companions already made, so no picture keeps one.
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(nullptr, p.pool.pictures[i]->next) << n;
        EXPECT_EQ(before, p.allocator.outstanding) << n;
    }
}

TEST(ZelVp9FramePool, ASharedFrameIsNeverWritten)
{
    /* A full pool whose free pictures all have their frames shown elsewhere: the last resort gives
       the picture a frame of its own, or nothing when that cannot be had. */
    for (uint64_t n = 1;; ++n)
    {
        Pool_ p(20);
        ASSERT_TRUE(p.ok);
        std::vector<ZelVideoFrame> shown(21);
        for (uint32_t i = 0; i < 21; ++i)
        {
            // Gives neighbouring pictures different first rows; the shades repeat after eight.
            memset(p.pool.pictures[i]->luma, 0x11 * (i % 8), 64);
            // The copy shares the picture's frame, so the picture is unused but no longer
            // exclusive.
            ZelVideoFrameConstructCopy(&shown[i], p.pool.pictures[i]->frame);
        }
        const uint64_t before = Hash_(&shown[0]);
        p.allocator.RefuseFromNow(n);
        ZelPaddedImage* picture = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, 0, 1);
        if (picture != NULL)
        {
            EXPECT_EQ(p.pool.pictures[0], picture);
            // Writing to the returned picture must not show through in the copy taken earlier.
            memset(picture->luma, 0xAB, 64);
            EXPECT_EQ(before, Hash_(&shown[0]));
        }
        // The copies hold allocator memory, so they go before the fixture checks its count,
        // whether or not a picture was obtained.
        for (ZelVideoFrame& f : shown)
            ZelVideoFrameDestruct(&f);
        if (picture != NULL)
            break;
    }
}

/* A renderer on its own thread holds up to four output frames at a time and checks, when it lets
   one go, that nothing changed it meanwhile. */
TEST(ZelVp9FramePool, OutputFramesHeldByAnotherThreadStayIntact)
{
    Pool_ p(2);
    ASSERT_TRUE(p.ok);
    struct Held
    {
        ZelVideoFrame frame;
        uint64_t hash;
    };
    // Guards queue and done. The corrupted counter needs no lock: only the renderer writes it, and
    // it is read after the join.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Held*> queue;
    bool done = false;
    uint32_t corrupted = 0;
    std::thread renderer(
        [&]
        {
            std::deque<Held*> holding;
            for (;;)
            {
                Held* next = NULL;
                {
                    std::unique_lock<std::mutex> guard(lock);
                    changed.wait(guard, [&] { return done || !queue.empty(); });
                    // An empty queue after the wait means done is set, so frames still queued at
                    // the end are taken first.
                    if (queue.empty())
                        break;
                    next = queue.front();
                    queue.pop_front();
                }
                holding.push_back(next);
                // The fifth frame pushes out the oldest, which is compared with its hash before
                // its reference is dropped.
                if (holding.size() > 4)
                {
                    Held* old = holding.front();
                    holding.pop_front();
                    corrupted += Hash_(&old->frame) != old->hash;
                    ZelVideoFrameDestruct(&old->frame);
                    delete old;
                }
            }
            for (Held* old : holding)
            {
                corrupted += Hash_(&old->frame) != old->hash;
                ZelVideoFrameDestruct(&old->frame);
                delete old;
            }
        });
    uint32_t got = 0;
    for (uint32_t i = 0; i < 200; ++i)
    {
        ZelPaddedImage* picture = ZelVp9FramePoolGetDecodeFrame(&p.pool, 0, i, 1);
        if (picture == NULL)
            continue;
        ++got;
        for (uint32_t r = 0; r < 48; ++r)
            memset(picture->luma + r * picture->lumaStride, static_cast<int>(i), 64);
        Held* held = new Held;
        ZelVideoFrameConstructCopy(&held->frame, picture->frame);
        // Hashed before queueing, because from then on the renderer owns the object and may delete
        // it.
        held->hash = Hash_(&held->frame);
        {
            std::lock_guard<std::mutex> guard(lock);
            queue.push_back(held);
        }
        changed.notify_one();
        // Rotates through slots 0, 1 and 2, so a picture loses its slot three frames later,
        // possibly while the renderer still shows it.
        p.Store(picture, static_cast<uint8_t>(1u << (i % 3)));
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    changed.notify_one();
    renderer.join();
    EXPECT_EQ(200u, got);
    EXPECT_EQ(0u, corrupted);
    EXPECT_LE(p.pool.count, 21);
    /* Once the renderer let go, everything but the three slots' pictures is free again. */
    uint32_t free = 0;
    // Slots 0 to 2 keep the last three pictures, so the rest must be both unused and exclusive.
    for (uint32_t i = 0; i < p.pool.count; ++i)
        free += p.pool.pictures[i]->inUse == 0 && ZelPaddedImageIsExclusive(p.pool.pictures[i]);
    EXPECT_EQ(p.pool.count - 3u, free);
}

} // namespace QUILO_UNITY_ID
} // namespace
