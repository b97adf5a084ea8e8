/*
 * Checks the RTP packet cache, a ring of entries looked up by sequence number, through its calls
 * and, in two tests, by reading a slot directly. The fixture builds the cache over a test
 * allocator that can be made to fail, adds packets that carry their own sequence number, and reads
 * ranges back to compare them with the expected ones. A test has to call Build before anything
 * else touches the cache. Refusals and resets are also checked by their log messages, which Log
 * captures around one piece of work.
 */
#include "Zel/Ice/ZelRtpPacketCache.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class RtpPacketCache : public ::testing::Test
{
protected:
    // The log comes up before the cache module and goes down after it, so it is there for the
    // module's whole life.
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelPacketCacheInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelPacketCacheUninitialize();
        ZelLogUninitialize();
    }

    // Runs while allocator_ is still alive, so the cache can give its memory back. built_ keeps a
    // test whose Build failed from destructing a cache that was never constructed.
    void TearDown() override
    {
        if (built_)
            ZelRtpPacketCacheDestruct(&cache_);
    }
    // A failed assertion here returns from Build only: built_ stays false, but the calling test
    // goes on.
    void Build(uint32_t size)
    {
        ASSERT_NE(ZelRtpPacketCacheConstruct(&cache_, size, allocator_.get()), nullptr);
        built_ = true;
    }

    /* The payload carries the sequence number so that a found entry shows whose it is. */
    ZelBool Add(uint16_t seq, bool start = false, bool copy = true)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator_.get());
        header.sequenceNumber = seq;
        header.timestamp = seq * 10u;
        ZelMediaPayload payload;
        ZelMediaPayloadConstruct(&payload, allocator_.get());
        ZelMediaPayloadItem item;
        // The payload is the two bytes of seq in host order, the same form that Found compares
        // with.
        ZelMediaPayloadItemConstructFromBytes(&item, ZEL_MEDIAPAYLOAD_PACKET, &seq, sizeof seq, allocator_.get());
        ZelMediaPayloadAdd(&payload, ZEL_MEDIAPAYLOAD_PACKET, &item);
        ZelMediaPayloadItemDestruct(&item);
        // AddEntry takes copy before start, the other way round from Add: Add(7, false, true)
        // passes copy = true, start = false.
        ZelBool ok = ZelRtpPacketCacheAddEntry(&cache_, &header, &payload, copy, start);
        ZelMediaPayloadDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
        return ok;
    }
    // Both ends are included. The end is tested after the add and not in the loop head, so that a
    // range can cross the wrap: AddRange(65534, 1) adds 65534, 65535, 0 and 1, where a condition s
    // <= last would add nothing.
    void AddRange(uint16_t first, uint16_t last)
    {
        for (uint16_t s = first;; ++s)
        {
            ASSERT_TRUE(Add(s)) << s;
            if (s == last)
                break;
        }
    }
    /* The sequence numbers of the range that the cache finds. */
    std::vector<uint16_t> Found(uint16_t first, uint16_t last)
    {
        std::vector<uint16_t> out;
        for (uint16_t s = first;; ++s)
        {
            // Null stands both for a number outside the window and for one inside it that was not
            // added.
            ZelRtpPacketCacheEntry* e = ZelRtpPacketCacheGetEntry(&cache_, s);
            if (e != NULL)
            {
                EXPECT_EQ(e->header.sequenceNumber, s);
                ZelMediaPayloadItem* item = ZelMediaPayloadFind(&e->payload, ZEL_MEDIAPAYLOAD_PACKET);
                // Only a cached entry has payload bytes to compare; a tracked one counts as found
                // by its header alone.
                if (e->state == ZEL_RTPPACKETCACHE_STATE_CACHED)
                {
                    EXPECT_TRUE(item && item->buffer.size == 2 && memcmp(item->buffer.data, &s, 2) == 0) << s;
                }
                out.push_back(s);
            }
            if (s == last)
                break;
        }
        return out;
    }
    // The expected side of a comparison with Found: the same inclusive, wrapping walk without a
    // lookup.
    std::vector<uint16_t> Seqs(uint16_t first, uint16_t last)
    {
        std::vector<uint16_t> out;
        for (uint16_t s = first;; ++s)
        {
            out.push_back(s);
            if (s == last)
                break;
        }
        return out;
    }
    // Captures the cache's own category at the given level, and only while work runs, so messages
    // from preparing a test do not count.
    std::vector<std::string> Log(int32_t level, std::function<void()> work)
    {
        ZelLogCapture log(ZelLogFindCategory("ZelPacketCache"), {level});
        work();
        return log.Messages();
    }

    ZelTestAllocator allocator_;
    // Raw storage until Build has constructed it.
    ZelRtpPacketCache cache_;
    bool built_ = false;
};

TEST_F(RtpPacketCache, RingKeepsTheNewestWindow)
{
    // With 4 slots, 10 to 13 fill slots 2, 3, 0 and 1, and 14 comes round to slot 2 again.
    Build(4);
    AddRange(10, 13);
    EXPECT_EQ(Found(10, 13), Seqs(10, 13));
    ASSERT_TRUE(Add(14));
    EXPECT_EQ(ZelRtpPacketCacheGetFirstSeq(&cache_), 11);
    EXPECT_EQ(ZelRtpPacketCacheGetLastSeq(&cache_), 14);
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&cache_, 10), nullptr); // its slot now holds 14
    EXPECT_EQ(Found(10, 14), Seqs(11, 14));
    EXPECT_FALSE(ZelRtpPacketCacheIsInRange(&cache_, 10));
    EXPECT_TRUE(ZelRtpPacketCacheIsInRange(&cache_, 12));

    // A jump far ahead leaves only the new packet findable.
    ASSERT_TRUE(Add(100));
    // The window ends at the newest packet and spans the cache size: 100 - 4 + 1 = 97. 97 to 99
    // lie in it but were never added, and 11 to 14 have fallen behind it.
    EXPECT_EQ(ZelRtpPacketCacheGetFirstSeq(&cache_), 97);
    EXPECT_EQ(Found(0, 200), std::vector<uint16_t>{100});
}

TEST_F(RtpPacketCache, SequenceNumbersWrap)
{
    Build(4);
    // The window's first number, 65534, is larger than its last, 1, so a plain comparison cannot
    // tell what is in range.
    AddRange(65534, 1);
    EXPECT_EQ(ZelRtpPacketCacheGetFirstSeq(&cache_), 65534);
    EXPECT_EQ(Found(65530, 5), Seqs(65534, 1));
    EXPECT_FALSE(ZelRtpPacketCacheIsInRange(&cache_, 65533));
    EXPECT_FALSE(ZelRtpPacketCacheAccepts(&cache_, 65533));
    std::vector<std::string> log = Log(ZEL_LOGLEVEL_DEBUG, [&] { EXPECT_FALSE(Add(65533)); });
    EXPECT_EQ(log.size(), 1u);

    // 65536 is no multiple of 1000: taken modulo 1000, 0 would push out 65000 while it is still
    // inside the window.
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache_, 0));
    // The size 0 just before empties the cache, so the four packets from above play no part in
    // what follows.
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache_, 1000));
    // 64900 to 65535 are 636 packets and 0 to 99 another 100, so all 736 fit into 1000. Cutting
    // the size to 700 drops the oldest 36, which leaves 64936 as the first.
    AddRange(64900, 99);
    EXPECT_EQ(Found(64000, 200), Seqs(64900, 99));
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache_, 700));
    EXPECT_EQ(Found(64000, 200), Seqs(64936, 99)); // the newest 700
}

TEST_F(RtpPacketCache, BehindTheWindowAndStartPackets)
{
    Build(11); // the window spans the cache size: [100, 110]
    AddRange(100, 110);
    std::vector<std::string> log = Log(ZEL_LOGLEVEL_DEBUG, [&] { EXPECT_FALSE(Add(90)); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("seq=90: not in range from seq=100 to seq=110"), std::string::npos);
    EXPECT_FALSE(ZelRtpPacketCacheAccepts(&cache_, 90));
    EXPECT_TRUE(ZelRtpPacketCacheAccepts(&cache_, 105));
    EXPECT_TRUE(ZelRtpPacketCacheAccepts(&cache_, 111));

    // A start packet inside the window drops everything older.
    ASSERT_TRUE(Add(105, true));
    EXPECT_EQ(ZelRtpPacketCacheGetFirstSeq(&cache_), 105);
    EXPECT_EQ(Found(100, 110), Seqs(105, 110));
    EXPECT_TRUE(ZelRtpPacketCacheGetEntry(&cache_, 105)->start);
    // The stream start stays where it was while the window slides past it.
    AddRange(111, 120);
    // 120 - 11 + 1 = 110, five past the stream start.
    EXPECT_EQ(ZelRtpPacketCacheGetFirstSeq(&cache_), 110);
    EXPECT_EQ(ZelRtpPacketCacheGetStreamStartSeq(&cache_), 105);

    // A start packet behind the window resets the cache around it.
    log = Log(ZEL_LOGLEVEL_DEBUG, [&] { EXPECT_TRUE(Add(90, true)); });
    ASSERT_GE(log.size(), 1u);
    EXPECT_NE(log[0].find("Resetting cache: start entry"), std::string::npos);
    EXPECT_EQ(ZelRtpPacketCacheGetFirstSeq(&cache_), 90);
    EXPECT_EQ(ZelRtpPacketCacheGetLastSeq(&cache_), 90);
    EXPECT_EQ(ZelRtpPacketCacheGetStreamStartSeq(&cache_), 90);
    EXPECT_EQ(Found(80, 120), std::vector<uint16_t>{90});
}

TEST_F(RtpPacketCache, RepeatedAddRefreshesTheEntry)
{
    Build(8);
    ASSERT_TRUE(Add(7));
    // Gives the per-packet fields values that differ from those of a new entry, so that the second
    // add can be seen to reset them.
    ASSERT_TRUE(ZelRtpPacketCacheSetRetransmitTime(&cache_, 7, 1234));
    ASSERT_TRUE(ZelRtpPacketCacheSetQueued(&cache_, 7, 1));
    ASSERT_TRUE(ZelRtpPacketCacheSetNacked(&cache_, 7, 1));
    ZelTime added = ZelRtpPacketCacheGetAddedTime(&cache_, 7);
    EXPECT_EQ(ZelRtpPacketCacheGetRetransmitTime(&cache_, 7), 1234);
    EXPECT_EQ(ZelRtpPacketCacheGetQueued(&cache_, 7), 1);
    // Same number, but with copy off: the repeated add turns the cached entry into a tracked one.
    std::vector<std::string> log = Log(ZEL_LOGLEVEL_DEBUG, [&] { ASSERT_TRUE(Add(7, false, false)); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Updating repeated entry"), std::string::npos);
    // Not strictly greater, as the clock may read the same at both adds.
    EXPECT_GE(ZelRtpPacketCacheGetAddedTime(&cache_, 7), added);
    EXPECT_EQ(ZelRtpPacketCacheGetRetransmitTime(&cache_, 7), ZEL_TIME_INFINITE);
    EXPECT_EQ(ZelRtpPacketCacheGetQueued(&cache_, 7), 0);
    EXPECT_EQ(ZelRtpPacketCacheGetNacked(&cache_, 7), 0);
    const ZelRtpPacketCacheEntry* e = ZelRtpPacketCacheGetEntry(&cache_, 7);
    EXPECT_EQ(e->state, ZEL_RTPPACKETCACHE_STATE_TRACKED); // tracked only: the payload went
    EXPECT_EQ(ZelMediaPayloadCount(&cache_.entries.begin[7].payload, ZEL_MEDIAPAYLOAD_PACKET), 0u);
    EXPECT_EQ(e->header.time, ZEL_TIME_INFINITE);

    // Accessors answer only for an entry that is there.
    ASSERT_TRUE(ZelRtpPacketCacheRemoveEntry(&cache_, 7));
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&cache_, 7), nullptr);
    EXPECT_FALSE(ZelRtpPacketCacheSetQueued(&cache_, 7, 1));
    EXPECT_FALSE(ZelRtpPacketCacheSetNacked(&cache_, 7, 1));
    EXPECT_FALSE(ZelRtpPacketCacheSetRetransmitTime(&cache_, 7, 1));
    EXPECT_EQ(ZelRtpPacketCacheGetAddedTime(&cache_, 7), ZEL_TIME_INFINITE);
}

TEST_F(RtpPacketCache, SizesAndResizes)
{
    // An oversized request is clamped with one warning and not refused, so Build still gets its
    // cache.
    std::vector<std::string> log = Log(ZEL_LOGLEVEL_WARNING, [&] { Build(40000); });
    EXPECT_EQ(ZelRtpPacketCacheGetSize(&cache_), 32767u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Requested packet cache size 40000 too big, setting to 32767"), std::string::npos);
    // The request is clamped and warned about again, although the size is already 32767.
    log = Log(ZEL_LOGLEVEL_WARNING, [&] { EXPECT_TRUE(ZelRtpPacketCacheSetSize(&cache_, 40000)); });
    EXPECT_EQ(log.size(), 1u);

    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache_, 8));
    AddRange(1, 8);
    // Shrinking keeps the newest four, 5 to 8. Growing back does not revive 1 to 4 but makes room,
    // so 9 to 12 join without pushing out 5.
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache_, 4));
    EXPECT_EQ(Found(0, 20), Seqs(5, 8));
    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache_, 8));
    EXPECT_EQ(Found(0, 20), Seqs(5, 8));
    AddRange(9, 12);
    EXPECT_EQ(Found(0, 20), Seqs(5, 12));

    // A failed resize keeps what was there.
    allocator_.FailNow();
    EXPECT_FALSE(ZelRtpPacketCacheSetSize(&cache_, 16));
    allocator_.Heal();
    EXPECT_EQ(Found(0, 20), Seqs(5, 12));

    ASSERT_TRUE(ZelRtpPacketCacheSetSize(&cache_, 0));
    log = Log(ZEL_LOGLEVEL_DEBUG, [&] { EXPECT_FALSE(Add(13)); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("seq=13: cacheSize == 0"), std::string::npos);
    EXPECT_FALSE(ZelRtpPacketCacheAccepts(&cache_, 13));
}

TEST_F(RtpPacketCache, FailedAddLeavesTheSlotEmpty)
{
    Build(4);
    ASSERT_TRUE(Add(1));
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, allocator_.get());
    header.sequenceNumber = 5; // slot 1, over packet 1
    // Appended while the allocator still works. With the payload left empty, the CSRC is what a
    // copy has to allocate for.
    ASSERT_TRUE(ZelRtpHeaderAppendCsrc(&header, 7));
    ZelMediaPayload payload;
    ZelMediaPayloadConstruct(&payload, allocator_.get());
    // The cache is called directly from here and not through Add, which builds its payload from
    // the same allocator and would meet the failure before the cache does.
    allocator_.FailNow();
    std::vector<std::string> log =
        Log(ZEL_LOGLEVEL_ERROR, [&] { EXPECT_FALSE(ZelRtpPacketCacheAddEntry(&cache_, &header, &payload, ZEL_TRUE, ZEL_FALSE)); });
    allocator_.Heal();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&cache_, 5), nullptr);
    // Packet 1 is lost too, as its slot was being reused; neither number may lead to a half-filled
    // entry.
    EXPECT_EQ(ZelRtpPacketCacheGetEntry(&cache_, 1), nullptr);
    EXPECT_EQ(cache_.entries.begin[1].state, ZEL_RTPPACKETCACHE_STATE_EMPTY);
    ZelMediaPayloadDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
}

} // namespace QUILO_UNITY_ID
} // namespace
