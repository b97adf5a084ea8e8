/*
 * Checks a byte ring that one thread writes and another reads. Both calls move as much as they can
 * and return the count, so a caller must handle short writes and reads; one byte stays free, which
 * limits a ring of length n to n - 1 bytes. The tests cover wrapping, clearing, destroyed and
 * failed buffers, and the byte order between two threads.
 */
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioDataBuffer.h"

#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioDataBufferTest : public ZelAudioTest
{
};

TEST_F(ZelAudioDataBufferTest, WrapsAndClearsWhatWasRead)
{
    ZelTestAllocator allocator;
    ZelAudioDataBuffer buffer;
    ASSERT_NE(nullptr, ZelAudioDataBufferConstruct(&buffer, 8, allocator.get()));
    const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint8_t out[10] = {0};

    EXPECT_EQ(0u, ZelAudioDataBufferRead(&buffer, out, 4));
    // Length 8 holds 7 bytes, so 7 of the 10 are taken and the next write gets none in.
    EXPECT_EQ(7u, ZelAudioDataBufferWrite(&buffer, bytes, 10));
    EXPECT_EQ(0u, ZelAudioDataBufferWrite(&buffer, bytes, 1));
    EXPECT_EQ(3u, ZelAudioDataBufferRead(&buffer, out, 3));
    EXPECT_EQ(3u, ZelAudioDataBufferWrite(&buffer, bytes + 7, 3)); /* wraps */
    EXPECT_EQ(7u, ZelAudioDataBufferGetFillLevel(&buffer));
    EXPECT_EQ(7u, ZelAudioDataBufferGetSize(&buffer));
    // More is asked for than is there: the 4 to 7 left from the first write come out, then the 8
    // to 10 that went in across the end.
    EXPECT_EQ(7u, ZelAudioDataBufferRead(&buffer, out, 10));
    EXPECT_EQ((std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10}), std::vector<uint8_t>(out, out + 7));
    // Reading sets the bytes it has passed back to zero, so no old audio stays in the storage.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(0, buffer.data[i]) << i;

    ZelAudioDataBufferWrite(&buffer, bytes, 2);
    EXPECT_EQ(2u, ZelAudioDataBufferRead(&buffer, out, 4));
    ZelAudioDataBufferDestruct(&buffer);
    /* A destroyed buffer holds nothing and takes nothing; the destination stays as it was. */
    EXPECT_EQ(0u, ZelAudioDataBufferWrite(&buffer, bytes, 2));
    out[0] = 9;
    EXPECT_EQ(0u, ZelAudioDataBufferRead(&buffer, out, 4));
    EXPECT_EQ(9, out[0]);

    // After a failed construction the fields must be null and 0, not what the earlier use of this
    // struct left there.
    allocator.FailNow();
    EXPECT_EQ(nullptr, ZelAudioDataBufferConstruct(&buffer, 8, allocator.get()));
    EXPECT_EQ(nullptr, buffer.data);
    EXPECT_EQ(0u, buffer.length);
}

/* One byte always stays free, so these hold nothing, yet they are built like any other. */
TEST_F(ZelAudioDataBufferTest, BuffersOfLengthZeroAndOneHoldNothing)
{
    for (uint32_t length : {0u, 1u})
    {
        ZelTestAllocator allocator;
        ZelAudioDataBuffer buffer;
        ASSERT_NE(nullptr, ZelAudioDataBufferConstruct(&buffer, length, allocator.get())) << length;
        const uint8_t bytes[2] = {1, 2};
        uint8_t out[2] = {7, 7};
        EXPECT_EQ(0u, ZelAudioDataBufferWrite(&buffer, bytes, 2)) << length;
        EXPECT_EQ(0u, ZelAudioDataBufferGetFillLevel(&buffer)) << length;
        EXPECT_EQ(0u, ZelAudioDataBufferRead(&buffer, out, 2)) << length;
        EXPECT_EQ(7, out[0]);
        ZelAudioDataBufferDestruct(&buffer);
        // A second Destruct must do nothing; the live count of 0 shows that the storage was given
        // back.
        ZelAudioDataBufferDestruct(&buffer);
        EXPECT_EQ(0u, allocator.LiveCount()) << length;
    }
}

TEST_F(ZelAudioDataBufferTest, ProducerAndConsumerThreadsKeepTheOrder)
{
    ZelAudioDataBuffer buffer;
    // 97, the chunk of 37 and the block of 53 have no common factor, so the wrap falls at changing
    // places within the chunks and blocks.
    ASSERT_NE(nullptr, ZelAudioDataBufferConstruct(&buffer, 97, ZelAllocatorGetDefault()));
    const uint32_t total = 200000;
    std::thread producer([&] {
        uint8_t chunk[37];
        for (uint32_t sent = 0; sent < total;)
        {
            uint32_t n = std::min<uint32_t>(sizeof(chunk), total - sent);
            for (uint32_t i = 0; i < n; ++i)
                chunk[i] = (uint8_t)((sent + i) * 31);
            uint32_t written = ZelAudioDataBufferWrite(&buffer, chunk, n);
            if (written == 0)
                std::this_thread::yield();
            sent += written;
            /* Unwritten bytes are offered again from the same position. */
        }
    });
    uint8_t block[53];
    for (uint32_t received = 0; received < total;)
    {
        uint32_t n = ZelAudioDataBufferRead(&buffer, block, sizeof(block));
        if (n == 0)
            std::this_thread::yield();
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ((uint8_t)((received + i) * 31), block[i]) << received + i;
        // Advances by what was really read, which keeps the expected values in step with the
        // producer's positions.
        received += n;
    }
    producer.join();
    ZelAudioDataBufferDestruct(&buffer);
}

} // namespace QUILO_UNITY_ID
} // namespace
