/*
 * Checks reference-counted byte buffers: reading and writing bit fields, sharing and splitting
 * blocks, range checks and ordering. A ZelDataBuffer is a view with its own size and bit position
 * onto a block that copies and sub-buffers share, so a holder that wants to write first makes its
 * view exclusive. Bits run from the highest of each byte down, and the bit writers, the byte
 * writers and the readers move the same position. One test compares random fields with a plain
 * list of bits, and another hammers the reference count from several threads.
 */
#include "Zel/Os/ZelDataBuffer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelAllocator* Default()
{
    return ZelAllocatorGetDefault();
}

/* Refuses every request, to reach the failure paths. */
void* RefuseAllocate(ZelAllocator*, size_t)
{
    return nullptr;
}

void RefuseDeallocate(ZelAllocator*, void*, size_t)
{
}

// Used only for requests that are expected to fail, so its deallocate callback has nothing to do.
ZelAllocator gRefusing = {RefuseAllocate, RefuseDeallocate, 0xFFFFFFFFu, nullptr};

// Owns one buffer for the length of a test. Braces and parentheses differ: Buffer{8} holds a
// single byte of value 8, while Buffer(8) is empty with a capacity of 8 bytes.
struct Buffer
{
    ZelDataBuffer b;
    explicit Buffer(uint32_t capacity) { EXPECT_NE(ZelDataBufferConstruct(&b, capacity, Default()), nullptr); }
    Buffer(std::initializer_list<uint8_t> bytes) : Buffer(static_cast<uint32_t>(bytes.size()))
    {
        ZelDataBufferWriteBytes(&b, std::data(bytes), static_cast<uint32_t>(bytes.size()));
        // Writing the bytes moved the position to their end, so it is set back for tests that read
        // from the start.
        b.bitPos = 0;
    }
    ~Buffer() { ZelDataBufferDestruct(&b); }
};

TEST(ZelDataBufferTest, ReadsAndWritesAcrossAByteBoundary)
{
    // Position 6 takes the last two bits of the first byte and the top bit of the second, three
    // ones in all.
    Buffer r{0b00000011, 0b10000000};
    r.b.bitPos = 6;
    EXPECT_EQ(ZelDataBufferReadBits8(&r.b, 3), 0b111);
    EXPECT_EQ(r.b.bitPos, 9u);

    Buffer w{0b11111100, 0b01010101, 0xAA};
    w.b.bitPos = 6;
    // The six bits before the position stay. Then 1 and 0 fill the first byte, the last 1 becomes
    // the top bit of the second, and the rest of that byte is cleared.
    ZelDataBufferWriteBits8(&w.b, 0b101, 3);
    EXPECT_EQ(w.b.data[0], 0b11111110);
    EXPECT_EQ(w.b.data[1], 0b10000000);
    EXPECT_EQ(w.b.data[2], 0xAA) << "an 8-bit writer stores two bytes, no more";
    // A bit write sets the size to the end of what it wrote, (9 + 7) / 8 = 2, even though the
    // buffer held 3 bytes before.
    EXPECT_EQ(w.b.size, 2u);
    EXPECT_EQ(w.b.bitPos, 9u);

    /* A writer stores its whole word and the byte after it, cleared, even when the value ends on a byte
       boundary; the byte beyond that is left alone. */
    struct
    {
        int width;
        uint32_t bitPos, n;
    } words[] = {{8, 0, 8}, {16, 8, 3}, {32, 0, 32}, {64, 4, 60}};
    for (const auto& c : words)
    {
        Buffer z(16);
        // The fill pattern makes a cleared byte distinguishable from one that was never touched.
        memset(z.b.data, 0xAA, 16);
        z.b.bitPos = c.bitPos;
        switch (c.width)
        {
        case 8:
            ZelDataBufferWriteBits8(&z.b, 0xFF, c.n);
            break;
        case 16:
            ZelDataBufferWriteBits16(&z.b, 0xFFFF, c.n);
            break;
        case 32:
            ZelDataBufferWriteBits32(&z.b, 0xFFFFFFFF, c.n);
            break;
        default:
            ZelDataBufferWriteBits64(&z.b, ~0ull, c.n);
            break;
        }
        // Width 16 at bit 8 starts in byte 1 and stores bytes 1 and 2, so byte 3 must be cleared
        // and byte 4 still hold the pattern. The size counts only the 3 bits written: (8 + 3 + 7)
        // / 8 = 2.
        size_t last = c.bitPos / 8 + c.width / 8;
        EXPECT_EQ(z.b.data[last], 0) << "width " << c.width;
        EXPECT_EQ(z.b.data[last + 1], 0xAA) << "width " << c.width;
        EXPECT_EQ(z.b.size, (c.bitPos + c.n + 7) / 8) << "width " << c.width;
    }

    Buffer q{1, 2, 3, 4, 5, 6, 7, 8};
    // Unlike the narrower readers, the 64-bit reader leaves the position where it was, so callers
    // have to advance it themselves.
    EXPECT_EQ(ZelDataBufferReadBits64(&q.b, 64), 0x0102030405060708ull);
    EXPECT_EQ(q.b.bitPos, 0u);
    q.b.bitPos = 4;
    // Skipping 4 bits drops the leading hex digit 0. As the position does not move, the 12-bit
    // read after it starts at the same place and gets the digits 1, 0 and 2.
    EXPECT_EQ(ZelDataBufferReadBits64(&q.b, 60), 0x102030405060708ull);
    EXPECT_EQ(ZelDataBufferReadBits16(&q.b, 12), 0x102);
}

/* Random fields of every width written back to back at every alignment, then read back with the readers
   of several widths, against a plain bit-list model. */
TEST(ZelDataBufferTest, BitFieldsRoundTripAgainstAModel)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(42);
    for (int round = 0; round < 200; ++round)
    {
        Buffer buf(64);
        std::vector<bool> model;
        struct Field
        {
            uint32_t n;
            uint64_t value;
        };
        std::vector<Field> fields;
        while (true)
        {
            int width = 8 << (rng() % 4);
            uint32_t n = 1 + static_cast<uint32_t>(rng() % width);
            // Ends the round at the first field that would not fit into the 512 bits, so the
            // writers are never asked to pass the capacity, though a field may end exactly on it.
            if (model.size() + n > 64 * 8)
                break;
            uint64_t value = rng();
            // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own.
            uint64_t mask = n == 64 ? ~0ull : (1ull << n) - 1;
            switch (width)
            {
            case 8: ZelDataBufferWriteBits8(&buf.b, static_cast<uint8_t>(value), n); break;
            case 16: ZelDataBufferWriteBits16(&buf.b, static_cast<uint16_t>(value), n); break;
            case 32: ZelDataBufferWriteBits32(&buf.b, static_cast<uint32_t>(value), n); break;
            default: ZelDataBufferWriteBits64(&buf.b, value, n); break;
            }
            // The writers got the value with its upper bits still set and must ignore them; only
            // the low n bits go into the model.
            value &= mask & (width == 64 ? ~0ull : (1ull << width) - 1);
            fields.push_back({n, value});
            // The highest bit of the field goes first, which is the order the buffer stores.
            for (uint32_t i = n; i-- > 0;)
                model.push_back((value >> i) & 1);
            ASSERT_EQ(buf.b.bitPos, model.size());
            ASSERT_EQ(buf.b.size, (model.size() + 7) / 8);
        }
        // Bit 10, for example, lies in byte 1 and is reached by a shift of 7 - 2 = 5.
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ((buf.b.data[i / 8] >> (7 - i % 8)) & 1, model[i]) << "bit " << i;
        // With 13 bits the last index is 12, so the shift is 12 % 8 + 1 = 5 and the mask 0b111
        // covers the three unused bits. At a full byte the mask is 0.
        ASSERT_EQ(buf.b.data[(model.size() - 1) / 8] & (0xFF >> ((model.size() - 1) % 8 + 1)), 0)
            << "the rest of the last byte is cleared";

        buf.b.bitPos = 0;
        for (const Field& f : fields)
        {
            uint64_t got;
            // The coin toss lets a short field also fall through to a wider reader, so a field
            // need not be read at the width it was written with.
            if (f.n <= 8 && rng() % 2)
                got = ZelDataBufferReadBits8(&buf.b, f.n);
            else if (f.n <= 16 && rng() % 2)
                got = ZelDataBufferReadBits16(&buf.b, f.n);
            else if (f.n <= 32 && rng() % 2)
                got = ZelDataBufferReadBits32(&buf.b, f.n);
            else
            {
                got = ZelDataBufferReadBits64(&buf.b, f.n);
                // Moves past the field by hand, to match the other readers.
                buf.b.bitPos += f.n;
            }
            ASSERT_EQ(got, f.value) << "field of " << f.n << " bits";
        }
        // The unused bits of the last byte still count as readable: 500 bits fill 63 bytes, and
        // 504 - 500 leaves 4.
        EXPECT_EQ(ZelDataBufferGetRemainingReadableBitCount(&buf.b), 8 * buf.b.size - model.size());
    }
}

TEST(ZelDataBufferTest, BitsBeyondTheViewReadAsZero)
{
    Buffer buf{0xFF, 0xFF, 0xFF, 0xFF};
    ZelDataBuffer view;
    // The view covers only byte 1. Its neighbours in the block are all ones, so a read that strays
    // beyond the view shows up as bits that should be 0.
    ASSERT_NE(ZelDataBufferConstructSubBuffer(&view, &buf.b, 1, 1), nullptr);
    view.bitPos = 4;
    // Four ones from the view are followed by eight zeros. The position is then 16, beyond the
    // view's 8 bits, and the remaining count must stop at 0 and not wrap around.
    EXPECT_EQ(ZelDataBufferReadBits16(&view, 12), 0xF00);
    EXPECT_EQ(ZelDataBufferGetRemainingReadableBitCount(&view), 0u);
    view.bitPos = 4;
    // The position moves by the full 32 bits, from 4 to 36, although only four of them lay inside
    // the view.
    EXPECT_EQ(ZelDataBufferReadBits32(&view, 32), 0xF0000000u);
    EXPECT_EQ(view.bitPos, 36u);
    view.bitPos = 1000; /* far past the block: must not reach outside it */
    EXPECT_EQ(ZelDataBufferReadBits64(&view, 64), 0u);
    ZelDataBufferDestruct(&view);
}

TEST(ZelDataBufferTest, MakeExclusiveNeverChangesWhatAnotherHolderSees)
{
    Buffer first{1, 2, 3, 4};
    ZelDataBuffer copy;
    ZelDataBufferConstructCopy(&copy, &first.b);
    EXPECT_EQ(first.b.block, copy.block);
    EXPECT_EQ(first.b.block->refCount, 2);
    EXPECT_FALSE(ZelDataBufferIsExclusive(&first.b));

    // A position away from 0 shows that the split carries it over along with the size.
    copy.bitPos = 8;
    ASSERT_TRUE(ZelDataBufferMakeExclusive(&copy));
    EXPECT_NE(copy.block, first.b.block);
    EXPECT_EQ(copy.size, 4u);
    EXPECT_EQ(copy.bitPos, 8u);
    ZelDataBufferWriteBits8(&copy, 0xEE, 8);
    EXPECT_EQ(copy.data[1], 0xEE);
    EXPECT_EQ(memcmp(first.b.data, "\x01\x02\x03\x04", 4), 0);
    // The split gave up the copy's hold on the old block, which makes the first buffer exclusive
    // again without a copy of its own.
    EXPECT_EQ(first.b.block->refCount, 1);
    EXPECT_TRUE(ZelDataBufferIsExclusive(&first.b));
    EXPECT_TRUE(ZelDataBufferMakeExclusive(&first.b)); /* already exclusive: nothing to do */

    /* A sub-view made exclusive copies from its own start and keeps the rest of the block. */
    ZelDataBuffer tail;
    ASSERT_NE(ZelDataBufferConstructSubBuffer(&tail, &first.b, 2, 1), nullptr);
    ASSERT_TRUE(ZelDataBufferMakeExclusive(&tail));
    // The view starts at byte 2 of a 4-byte block, so 2 bytes of capacity remain. The second of
    // them lies past the view's size of 1 and is carried over all the same.
    EXPECT_EQ(ZelDataBufferGetCapacity(&tail), 2u);
    EXPECT_EQ(tail.data[0], 3);
    EXPECT_EQ(tail.data[1], 4);
    ZelDataBufferDestruct(&tail);
    ZelDataBufferDestruct(&copy);
}

TEST(ZelDataBufferTest, EnsureExclusiveCapacityKeepsOrDiscardsBytes)
{
    Buffer first{9, 8, 7};
    ZelDataBuffer copy;
    ZelDataBufferConstructCopy(&copy, &first.b);
    copy.bitPos = 5;
    uint8_t* before = copy.data;
    // The block is shared and holds just 3 bytes, so a new one is needed on both counts. Bytes,
    // size and position move along with it.
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacity(&copy, 16, Default()));
    EXPECT_NE(copy.data, before);
    EXPECT_EQ(ZelDataBufferGetCapacity(&copy), 16u);
    EXPECT_EQ(copy.size, 3u);
    EXPECT_EQ(copy.bitPos, 5u);
    EXPECT_EQ(memcmp(copy.data, "\x09\x08\x07", 3), 0);
    before = copy.data;
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacity(&copy, 10, Default()));
    EXPECT_EQ(copy.data, before) << "exclusive and large enough: kept";
    /* A request below the size would lose bytes: it is raised to the size. */
    ZelDataBuffer again;
    ZelDataBufferConstructCopy(&again, &copy);
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacity(&again, 1, Default()));
    EXPECT_EQ(again.size, 3u);
    EXPECT_GE(ZelDataBufferGetCapacity(&again), 3u);
    ZelDataBufferDestruct(&again);

    ZelDataBufferConstructCopy(&again, &copy);
    // The discarding form saves the copy: nothing is carried over, so size and position restart at
    // 0 and the capacity is just the 4 bytes asked for.
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacityDiscard(&again, 4, Default()));
    EXPECT_EQ(again.size, 0u);
    EXPECT_EQ(again.bitPos, 0u);
    EXPECT_EQ(ZelDataBufferGetCapacity(&again), 4u);
    // The discarded view has let go of the shared block, whose only holder is now copy.
    EXPECT_EQ(copy.block->refCount, 1);

    ZelDataBuffer empty;
    ZelDataBufferConstruct(&empty, 0, Default());
    // Asking for nothing succeeds without allocating, so an empty buffer may have no block even
    // after success.
    EXPECT_TRUE(ZelDataBufferEnsureExclusiveCapacity(&empty, 0, Default()));
    EXPECT_EQ(empty.block, nullptr);

    /* Allocation failures leave the buffer as it was. */
    ZelDataBuffer shared;
    ZelDataBufferConstructCopy(&shared, &first.b);
    // Both calls must allocate, since the block is shared, and they have to do so before releasing
    // their hold on the old one.
    EXPECT_FALSE(ZelDataBufferEnsureExclusiveCapacity(&shared, 64, &gRefusing));
    EXPECT_FALSE(ZelDataBufferEnsureExclusiveCapacityDiscard(&shared, 64, &gRefusing));
    EXPECT_EQ(shared.block, first.b.block);
    EXPECT_EQ(shared.size, 3u);
    ZelDataBuffer refused;
    EXPECT_EQ(ZelDataBufferConstruct(&refused, 4, &gRefusing), nullptr);

    ZelDataBufferDestruct(&shared);
    ZelDataBufferDestruct(&empty);
    ZelDataBufferDestruct(&again);
    ZelDataBufferDestruct(&copy);
}

TEST(ZelDataBufferTest, RangesAreCheckedBeforeUse)
{
    Buffer buf(10);
    ZelDataBuffer view;
    ZelDataBufferConstruct(&view, 0, Default());
    // Ranges are measured against the capacity, not the size: nothing has been written yet. An
    // empty range right at the end is still valid.
    ASSERT_NE(ZelDataBufferAssignRange(&view, &buf.b, 10, 0), nullptr);
    EXPECT_EQ(view.size, 0u);
    EXPECT_EQ(ZelDataBufferGetCapacity(&view), 0u);
    EXPECT_EQ(ZelDataBufferAssignRange(&view, &buf.b, 11, 0), nullptr);
    EXPECT_EQ(ZelDataBufferAssignRange(&view, &buf.b, 4, 7), nullptr);
    // In 32 bits 4 + 0xFFFFFFFF wraps to 3, so a check that adds start and length first would
    // accept this range.
    EXPECT_EQ(ZelDataBufferAssignRange(&view, &buf.b, 4, 0xFFFFFFFFu), nullptr);
    ASSERT_NE(ZelDataBufferAssignRange(&view, &buf.b, 4, 6), nullptr);
    EXPECT_EQ(view.data, buf.b.data + 4);
    // The view starts at byte 4 of 10, which leaves it a capacity of 6.
    EXPECT_FALSE(ZelDataBufferSetSize(&view, 7));
    EXPECT_TRUE(ZelDataBufferSetSize(&view, 6));
    ZelDataBufferDestruct(&view);

    EXPECT_EQ(48u, ZelDataBufferWriteBytes(&buf.b, "abcdef", 6)) << "the bits written";
    buf.b.bitPos = 4;
    ZelDataBuffer part;
    EXPECT_EQ(ZelDataBufferReadBuffer(&part, &buf.b, 1), nullptr) << "not at a byte boundary";
    buf.b.bitPos = 16;
    EXPECT_EQ(ZelDataBufferReadBuffer(&part, &buf.b, 5), nullptr) << "only 4 bytes remain";
    EXPECT_EQ(buf.b.bitPos, 16u);
    // The part shares the block instead of copying it, hence the count of 2, and the reader moves
    // on from bit 16 to 16 + 32 = 48.
    ASSERT_NE(ZelDataBufferReadSubBuffer(&part, &buf.b, 4), nullptr);
    EXPECT_EQ(memcmp(part.data, "cdef", 4), 0);
    EXPECT_EQ(part.bitPos, 0u);
    EXPECT_EQ(buf.b.bitPos, 48u);
    EXPECT_EQ(buf.b.block->refCount, 2);

    /* Into a view that already holds bytes: on failure both stay as they were. */
    buf.b.bitPos = 16;
    EXPECT_EQ(ZelDataBufferTakeBytes(&part, &buf.b, 5), nullptr);
    EXPECT_EQ(buf.b.bitPos, 16u);
    EXPECT_EQ(memcmp(part.data, "cdef", 4), 0);
    EXPECT_EQ(ZelDataBufferTakeBytes(&buf.b, &buf.b, 1), nullptr) << "a reader is not its own view";
    // The old content of the view is replaced by 2 bytes from byte 2 onward, and the reader moves
    // from 16 to 32.
    ASSERT_EQ(ZelDataBufferTakeBytes(&part, &buf.b, 2), &part);
    EXPECT_EQ(memcmp(part.data, "cd", 2), 0);
    EXPECT_EQ(part.size, 2u);
    EXPECT_EQ(buf.b.bitPos, 32u);
    ZelDataBufferDestruct(&part);
}

TEST(ZelDataBufferTest, OrdersAndComparesViews)
{
    // The bytes decide first and the length only when one view is a prefix of the other: {1, 2}
    // sorts before {1, 2, 3}, but {1, 3} sorts after it despite being shorter.
    Buffer a{1, 2}, b{1, 2, 3}, c{1, 3};
    EXPECT_TRUE(ZelDataBufferLess(&a.b, &b.b));
    EXPECT_FALSE(ZelDataBufferLess(&b.b, &a.b));
    EXPECT_FALSE(ZelDataBufferLess(&c.b, &b.b));
    EXPECT_TRUE(ZelDataBufferLess(&b.b, &c.b));
    EXPECT_FALSE(ZelDataBufferEqual(&a.b, &b.b));

    Buffer hi{0x80}, lo{0x7F};
    EXPECT_TRUE(ZelDataBufferLess(&lo.b, &hi.b)) << "bytes compare unsigned";

    ZelDataBuffer head;
    ASSERT_NE(ZelDataBufferConstructSubBuffer(&head, &b.b, 0, 2), nullptr);
    // Equality goes by content: the two views lie in different blocks.
    EXPECT_TRUE(ZelDataBufferEqual(&head, &a.b));
    EXPECT_TRUE(ZelDataBufferLess(&head, &b.b)) << "same start: by size";
    EXPECT_FALSE(ZelDataBufferLess(&head, &head));
    ZelDataBufferDestruct(&head);
}

TEST(ZelDataBufferTest, WritesBytesAndBuffersAtTheBytePosition)
{
    Buffer src{7, 8, 9};
    Buffer dst(8);
    // Leaves the position at bit 8, so the buffer that follows starts at byte 1. 1 + 3 + 2 bytes
    // make the size 6.
    ZelDataBufferWriteBits8(&dst.b, 0xA, 8);
    ZelDataBufferWriteBuffer(&dst.b, &src.b);
    ZelDataBufferWriteBytes(&dst.b, "\x01\x02", 2);
    EXPECT_EQ(dst.b.size, 6u);
    EXPECT_EQ(dst.b.bitPos, 48u);
    EXPECT_EQ(memcmp(dst.b.data, "\x0A\x07\x08\x09\x01\x02", 6), 0);
    EXPECT_EQ(ZelDataBufferGetRemainingWritableBitCount(&dst.b), 16u);

    /* Bytes written again from the start grow the size by their count, but never past the capacity: a
       view longer than its block would have its readers and copies run off the block. */
    dst.b.bitPos = 0;
    // The size grows by the count and not to the end of the write: 6 + 4 = 10 is cut to the
    // capacity of 8, while the position is 4 * 8 = 32.
    ZelDataBufferWriteBytes(&dst.b, "\x0B\x0C\x0D\x0E", 4);
    EXPECT_EQ(dst.b.size, 8u);
    EXPECT_EQ(dst.b.bitPos, 32u);
    ZelDataBuffer copy;
    ASSERT_NE(ZelDataBufferConstructCopy(&copy, &dst.b), nullptr);
    // The block is shared, so this moves all 8 bytes that the size claims and would read past the
    // old block if the size had become 10.
    ASSERT_TRUE(ZelDataBufferEnsureExclusiveCapacity(&copy, copy.size, Default()));
    EXPECT_EQ(memcmp(copy.data, "\x0B\x0C\x0D\x0E\x01\x02", 6), 0);
    ZelDataBufferDestruct(&copy);
}

TEST(ZelDataBufferDeathTest, WritingPastTheCapacityAborts)
{
    // The threadsafe style runs the dying statement in a newly started process instead of a bare
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Buffer buf(2);
    buf.b.bitPos = 12;
    // 12 + 5 = 17 bits, one more than the 16 there are. The byte write below fails likewise, with
    // 1 + 2 = 3 bytes against 2.
    EXPECT_DEATH(ZelDataBufferWriteBits8(&buf.b, 0x1F, 5), "Assertion failed");
    buf.b.bitPos = 8;
    EXPECT_DEATH(ZelDataBufferWriteBytes(&buf.b, "ab", 2), "Assertion failed");
}

TEST(ZelDataBufferTest, SharedBlockSurvivesCopiesOnManyThreads)
{
    Buffer origin{1, 2, 3};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&origin] {
            for (int i = 0; i < 10000; ++i)
            {
                ZelDataBuffer c;
                ZelDataBufferConstructCopy(&c, &origin.b);
                ZelDataBuffer d;
                ZelDataBufferConstructCopy(&d, &c);
                // The first copy goes before the one made from it, so the block has to be held by
                // the count and not by the view it was copied through.
                ZelDataBufferDestruct(&c);
                ZelDataBufferDestruct(&d);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Valid only after the joins. A lost or doubled update among the concurrent copies and
    // destructs would leave another number here, or free the block while it is still in use.
    EXPECT_EQ(origin.b.block->refCount, 1);
}

} // namespace QUILO_UNITY_ID
} // namespace
