#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelRedRtp.h"
#include "Zel/Ice/tests/FecTestSupport.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

class RedRtp : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelLogInitialize();
        ASSERT_TRUE(ZelMediaConnectionLogInitialize());
    }
    static void TearDownTestSuite() { ZelLogUninitialize(); }

    void SetUp() override { ZelRedRtpConstruct(&red_, allocator_.get()); }
    void TearDown() override { ZelRedRtpDestruct(&red_); }

    ZelBool AddBlock(uint8_t pt, uint16_t offset, const Bytes& data)
    {
        ZelDataBuffer b = BufferOf(data, allocator_.get());
        ZelBool ok = ZelRedRtpAddBlock(&red_, pt, offset, &b);
        ZelDataBufferDestruct(&b);
        return ok;
    }
    Bytes Encode(uint32_t maxBlocks)
    {
        const ZelDataBuffer* out = ZelRedRtpEncodeToBuf(&red_, maxBlocks);
        return out ? BytesOf(out) : Bytes{0xDE, 0xAD};
    }
    ZelBool Decode(const Bytes& wire)
    {
        ZelDataBuffer in = BufferOf(wire, allocator_.get());
        ZelBool ok = ZelRedRtpDecodeFromBuf(&red_, &in);
        ZelDataBufferDestruct(&in);
        return ok;
    }
    std::vector<std::string> LogOf(std::function<void()> work)
    {
        ZelLogCapture log(ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_RedRtp), {ZEL_LOGLEVEL_WARNING});
        work();
        return log.Messages();
    }

    ZelTestAllocator allocator_;
    ZelRedRtp red_;
};

TEST_F(RedRtp, EncodesTheNewestBlocksOldestFirst)
{
    Bytes hundred(100, 0x5A);
    ASSERT_TRUE(AddBlock(96, 0, hundred));
    Bytes one = Encode(3);
    ASSERT_EQ(one.size(), 101u);
    EXPECT_EQ(one[0], 0x60);
    EXPECT_EQ(Bytes(one.begin() + 1, one.end()), hundred);

    ASSERT_TRUE(AddBlock(97, 320, Bytes(7, 1)));
    ASSERT_TRUE(AddBlock(98, 0x3FFF, Bytes(10, 2))); // the largest offset the field carries
    Bytes two = Encode(2);
    Bytes expected = {0x80 | 97, 0x00 | (320 >> 6), (uint8_t)((320 & 0x3F) << 2), 7, 98};
    expected.insert(expected.end(), 7, 1);
    expected.insert(expected.end(), 10, 2);
    EXPECT_EQ(two, expected);

    const ZelDataBuffer* before = ZelRedRtpEncodeToBuf(&red_, 1);
    ASSERT_NE(before, nullptr);
    const uint8_t* storage = before->data;
    ASSERT_NE(ZelRedRtpEncodeToBuf(&red_, 1), nullptr);
    EXPECT_EQ(red_.output.data, storage); // a payload that fits reuses the buffer
}

/* A packet queued for sending may still hold the last payload; the next encode, though it fits, must
   not write into it. */
TEST_F(RedRtp, APayloadStillHeldKeepsItsBytesThroughTheNextEncode)
{
    ASSERT_TRUE(AddBlock(96, 0, Bytes(20, 0x11)));
    const ZelDataBuffer* out = ZelRedRtpEncodeToBuf(&red_, 1);
    ASSERT_NE(out, nullptr);
    ZelDataBuffer queued;
    ASSERT_NE(ZelDataBufferConstructCopy(&queued, out), nullptr);
    const Bytes sent = BytesOf(&queued);

    ZelRedRtpClearBlocks(&red_);
    ASSERT_TRUE(AddBlock(97, 0, Bytes(8, 0x22)));
    Bytes next = Encode(1);
    EXPECT_EQ(next, (Bytes{97, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22}));
    EXPECT_EQ(BytesOf(&queued), sent);
    ZelDataBufferDestruct(&queued);
}

TEST_F(RedRtp, DecodesRedundantAndPrimaryBlocks)
{
    Bytes wire = {0x80 | 96, (uint8_t)(160 >> 6), (uint8_t)((160 & 0x3F) << 2), 10, 96};
    for (int i = 0; i < 30; ++i)
        wire.push_back((uint8_t)i);
    ASSERT_TRUE(Decode(wire));
    ASSERT_EQ(ZelVectorSize(&red_.blocks), 2u);
    EXPECT_EQ(red_.blocks.begin[0].payloadType, 96);
    EXPECT_EQ(red_.blocks.begin[0].timestampOffset, 160);
    EXPECT_EQ(BytesOf(&red_.blocks.begin[0].data), Bytes(wire.begin() + 5, wire.begin() + 15));
    EXPECT_EQ(red_.blocks.begin[1].timestampOffset, 0);
    EXPECT_EQ(BytesOf(&red_.blocks.begin[1].data), Bytes(wire.begin() + 15, wire.end()));
    // What decodes encodes back to the same bytes.
    EXPECT_EQ(Encode(2), wire);

    // A list that was not cleared keeps its blocks; only the new ones take this payload's bytes.
    ASSERT_TRUE(Decode({0x61, 9, 8}));
    ASSERT_EQ(ZelVectorSize(&red_.blocks), 3u);
    EXPECT_EQ(BytesOf(&red_.blocks.begin[2].data), (Bytes{9, 8}));
    EXPECT_EQ(BytesOf(&red_.blocks.begin[0].data), Bytes(wire.begin() + 5, wire.begin() + 15));
}

TEST_F(RedRtp, RefusesTruncatedPayloads)
{
    struct Case
    {
        const char* name;
        Bytes wire;
        const char* warning;
    } cases[] = {
        {"empty", {}, nullptr},
        {"primary header alone", {0x60}, nullptr},
        {"redundant header cut", {0x80 | 96, 0x00, 0x04}, nullptr},
        {"redundant length beyond the end", {0x80 | 96, 0x00, 0x00, 20, 96, 1, 2, 3},
         "RED Block payload size 20 exceeds remaining packet size 4"},
        {"no room for the primary header", {0x80 | 96, 0x00, 0x00, 2, 1, 2}, nullptr},
        {"primary header without data after a redundant block", {0x80 | 96, 0x00, 0x00, 1, 7, 96}, nullptr},
    };
    for (const Case& c : cases)
    {
        ZelRedRtpClearBlocks(&red_);
        std::vector<std::string> log = LogOf([&] { EXPECT_FALSE(Decode(c.wire)) << c.name; });
        if (c.warning)
            EXPECT_EQ(log, std::vector<std::string>{c.warning}) << c.name;
        else
            EXPECT_TRUE(log.empty()) << c.name;
    }
}

TEST_F(RedRtp, BlockSizeLimits)
{
    std::vector<std::string> log = LogOf([&] { EXPECT_FALSE(AddBlock(96, 0, Bytes(1025, 0))); });
    EXPECT_EQ(log, std::vector<std::string>{"RED Data size 1025 exceeds maximum 1024 bytes"});
    EXPECT_EQ(ZelVectorSize(&red_.blocks), 0u);

    // A block that got in some other way is still refused when encoded.
    ASSERT_TRUE(AddBlock(96, 0, Bytes(10, 0)));
    ZelDataBuffer big = BufferOf(Bytes(1025, 3), allocator_.get());
    ZelDataBufferAssign(&red_.blocks.begin[0].data, &big);
    ZelDataBufferDestruct(&big);
    log = LogOf([&] { EXPECT_EQ(ZelRedRtpEncodeToBuf(&red_, 1), nullptr); });
    EXPECT_EQ(log, std::vector<std::string>{"RED Payload size 1025 exceeds 1024 bytes"});

    // 1024 bytes go as the primary block, but not as a redundant one: its length field stops at 1023.
    ZelRedRtpClearBlocks(&red_);
    ASSERT_TRUE(AddBlock(96, 0, Bytes(1024, 4)));
    EXPECT_EQ(Encode(1).size(), 1025u);
    ASSERT_TRUE(AddBlock(96, 160, Bytes(5, 5)));
    EXPECT_EQ(ZelRedRtpEncodeToBuf(&red_, 2), nullptr);
    EXPECT_EQ(Encode(1).size(), 6u);
}

TEST_F(RedRtp, CopiesShareBlocks)
{
    ASSERT_TRUE(AddBlock(96, 80, Bytes(12, 6)));
    ZelRedRtp copy;
    ASSERT_NE(ZelRedRtpConstructCopy(&copy, &red_), nullptr);
    ASSERT_EQ(ZelVectorSize(&copy.blocks), 1u);
    EXPECT_TRUE(ZelRedRtpBlockEqual(copy.blocks.begin, red_.blocks.begin));
    EXPECT_EQ(copy.blocks.begin[0].data.block, red_.blocks.begin[0].data.block);
    ZelRedRtpDestruct(&copy);
}

} // namespace QUILO_UNITY_ID
} // namespace
