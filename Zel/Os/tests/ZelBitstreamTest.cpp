/*
 * Checks how a bitstream takes, keeps and replaces its byte buffer, and what becomes of its
 * positions on the way. The tests set the struct's plain fields directly, call one function and
 * look at the fields again. Reserve runs against an allocator that records live blocks with their
 * sizes, and its count of allocations tells a kept buffer from a new one.
 */
#include "Zel/Os/ZelBitstream.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
namespace QUILO_UNITY_ID
{

/* Tracks what is outstanding, so a replaced buffer must come back with the size it was taken with. */
struct TrackingAllocator
{
    // Must stay the first member: the callbacks are handed a pointer to this base and cast it back
    // to the whole tracker.
    ZelAllocator base;
    std::map<void*, size_t> live;
    size_t allocations = 0;
    bool refuse = false;
};

void* TrackAllocate(ZelAllocator* a, size_t n)
{
    TrackingAllocator* t = reinterpret_cast<TrackingAllocator*>(a);
    if (t->refuse)
        return nullptr;
    void* p = malloc(n);
    t->live[p] = n;
    ++t->allocations;
    return p;
}

void TrackDeallocate(ZelAllocator* a, void* p, size_t n)
{
    TrackingAllocator* t = reinterpret_cast<TrackingAllocator*>(a);
    // A fatal assertion returns from this function, so a block that is unknown or already returned
    // never reaches free.
    ASSERT_EQ(t->live.count(p), 1u);
    EXPECT_EQ(t->live[p], n);
    t->live.erase(p);
    free(p);
}

TrackingAllocator MakeTracking()
{
    TrackingAllocator t;
    t.base = {TrackAllocate, TrackDeallocate, 0xFFFFFFFFu, nullptr};
    return t;
}

void ExpectPositionsCleared(const ZelBitstream& bs)
{
    EXPECT_EQ(bs.bitPos, 0u);
    EXPECT_EQ(bs.bytePos, 0u);
    EXPECT_EQ(bs.bitOffset, 0);
    EXPECT_EQ(bs.zeroRun, 0);
    EXPECT_EQ(bs.preventionMark, 0u);
}

TEST(ZelBitstreamTest, ConstructAndResetKeepTheBuffer)
{
    uint8_t bytes[7] = {};
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, bytes, 7);
    EXPECT_EQ(bs.data, bytes);
    EXPECT_EQ(bs.capacity, 7u);
    EXPECT_EQ(bs.size, 7u);
    ExpectPositionsCleared(bs);

    // Nonzero values go into the position fields so that a reset that forgets one is caught.
    // Construct counts the buffer as full (size 7), while reset leaves it empty (size 0).
    bs.size = 3;
    bs.bitPos = 19;
    bs.bytePos = 2;
    bs.bitOffset = 3;
    bs.zeroRun = 2;
    bs.preventionMark = 2;
    ZelBitstreamReset(&bs);
    EXPECT_EQ(bs.data, bytes);
    EXPECT_EQ(bs.capacity, 7u);
    EXPECT_EQ(bs.size, 0u);
    ExpectPositionsCleared(bs);
}

TEST(ZelBitstreamTest, ReserveReplacesASmallBuffer)
{
    TrackingAllocator t = MakeTracking();
    ZelBitstream bs;
    ZelBitstreamConstruct(&bs, nullptr, 0);
    EXPECT_TRUE(ZelBitstreamReserve(&bs, 0, &t.base));
    EXPECT_TRUE(t.live.empty()) << "needed 0 on an empty bitstream allocates nothing";

    struct
    {
        uint32_t needed;
        // The new capacities equal needed plus 1000, rounded down to a multiple of 16: 2000 gives
        // 3000, then 2992. The second step needs exactly what is there, so the buffer is kept.
        uint32_t capacity;
    } steps[] = {{2000, 2992}, {2992, 2992}, {2993, 3984}, {5500, 6496}};
    for (const auto& s : steps)
    {
        bs.size = 10;
        bs.bitPos = 85;
        bs.bytePos = 10;
        bs.bitOffset = 5;
        /* The allocator may hand a freed block straight back: only a new allocation tells. */
        const size_t allocationsBefore = t.allocations;
        ASSERT_TRUE(ZelBitstreamReserve(&bs, s.needed, &t.base));
        EXPECT_EQ(bs.capacity, s.capacity);
        EXPECT_EQ(t.live.size(), 1u) << "the old buffer went back";
        if (t.allocations == allocationsBefore)
            EXPECT_EQ(bs.bitPos, 85u) << "a kept buffer keeps its positions";
        else
        {
            EXPECT_EQ(bs.size, s.capacity);
            ExpectPositionsCleared(bs);
        }
    }

    t.refuse = true;
    bs.bitPos = 8;
    // The old block goes back even though no new one can be had, so data, capacity and size end at
    // zero while the position stays 8.
    EXPECT_FALSE(ZelBitstreamReserve(&bs, 10000, &t.base));
    EXPECT_EQ(bs.data, nullptr);
    EXPECT_EQ(bs.capacity, 0u);
    EXPECT_EQ(bs.size, 0u);
    EXPECT_EQ(bs.bitPos, 8u);
    EXPECT_TRUE(t.live.empty());

    t.refuse = false;
    EXPECT_FALSE(ZelBitstreamReserve(&bs, UINT32_MAX - 10, &t.base)) << "the headroom would wrap";
    // A bitstream left without a buffer by the failures can be reserved again.
    ASSERT_TRUE(ZelBitstreamReserve(&bs, 2500, &t.base));
    EXPECT_EQ(bs.capacity, 3488u);
    ZelAllocatorDeallocate(&t.base, bs.data, bs.capacity);
}

} // namespace QUILO_UNITY_ID
} // namespace
