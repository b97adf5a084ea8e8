/*
 * Checks the RTP header code against packets spelled out in hex: parsing, writing back, copying,
 * adding CSRCs and extensions, and the starting values of stream headers, followed by static
 * payload types and module start and stop. The parse tests put bytes in a data buffer, parse them
 * into a header owned by a scope wrapper, then compare the fields, the payload view and the bytes
 * written back. Tests that need the module running call ZelRtpInitialize first and pair it with
 * ZelRtpUninitialize.
 */
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtp.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "Zel/Rtp/tests/RtcpTestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* A packet in a data buffer of exactly its size. */
struct RtpPacket
{
    ZelDataBuffer b;
    explicit RtpPacket(const std::string& bytes)
    {
        ZelDataBufferConstruct(&b, (uint32_t)bytes.size(), ZelAllocatorGetDefault());
        // An empty string skips the copy, because memcpy must not be given a null pointer even for
        // zero bytes.
        if (!bytes.empty())
            memcpy(b.data, bytes.data(), bytes.size());
        // The buffer was constructed with a capacity only; the size is what the parser takes as
        // the length of the packet.
        b.size = (uint32_t)bytes.size();
    }
    ~RtpPacket() { ZelDataBufferDestruct(&b); }
};

// Ties construct and destruct to a scope, so a failed ASSERT that leaves the test early still
// releases the header.
struct Header
{
    ZelRtpHeader h;
    explicit Header(ZelAllocator* allocator = ZelAllocatorGetDefault()) { ZelRtpHeaderConstruct(&h, allocator); }
    ~Header() { ZelRtpHeaderDestruct(&h); }
    std::string Write() const
    {
        // The string is as long as ZelRtpHeaderGetSize says, so the check below on the returned
        // end pointer holds the size and the write functions to the same count.
        std::string out(ZelRtpHeaderGetSize(&h), '\0');
        uint8_t* end = ZelRtpHeaderWrite(&h, (uint8_t*)&out[0]);
        EXPECT_EQ(end - (uint8_t*)&out[0], (ptrdiff_t)out.size());
        return out;
    }
};

// Gives n CSRCs of 4 bytes in network order, with the index in the last byte: entry 2 is c0000002.
// Csrcs(10) is therefore 40 bytes.
std::string Csrcs(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += Hex("c0000000").replace(3, 1, 1, (char)i);
    return out;
}

struct ParseCase
{
    const char* name;
    std::string packet;
    bool ok;
    uint32_t csrcCount;
    uint32_t headerSize; /* bytes the header takes, when ok */
    uint32_t payloadSize;
};

TEST(ZelRtpHeader, ParseTable)
{
    // 12 bytes: 0x80 is version 2 with no padding, extension or CSRCs, and 0x60 is payload type 96
    // without the marker. The cases swap the first byte to set other bits: 0x8f claims 15 CSRCs
    // (12 + 60 = 72 bytes), 0x90 an extension (12 + 4 + 12 = 28 bytes for 3 words), 0xa0 padding.
    // With padding, the last byte is the count to cut: 4 leaves 6 of 10 payload bytes, while 0 or
    // the full 10 leaves the payload whole.
    const std::string fixed = Hex("80 60 1234 00010000 deadbeef");
    const ParseCase cases[] = {
        {"11 bytes", fixed.substr(0, 11), false, 0, 0, 0},
        {"version 1", Hex("40") + fixed.substr(1), false, 0, 0, 0},
        {"version 3", Hex("c0") + fixed.substr(1), false, 0, 0, 0},
        {"fixed header alone", fixed, true, 0, 12, 0},
        {"payload", fixed + "abcdefghij", true, 0, 12, 10},
        {"15 CSRCs with 40 bytes", Hex("8f") + fixed.substr(1) + Csrcs(10), false, 0, 0, 0},
        {"15 CSRCs with 60 bytes", Hex("8f") + fixed.substr(1) + Csrcs(15), true, 15, 72, 0},
        {"extension of 3 words with 15 bytes after the CSRCs", Hex("90") + fixed.substr(1) + Hex("bede0003") + std::string(11, 'e'),
         false, 0, 0, 0},
        {"extension of 3 words", Hex("90") + fixed.substr(1) + Hex("bede0003") + std::string(12, 'e') + "pl", true, 0,
         28, 2},
        {"extension header cut", Hex("90") + fixed.substr(1) + Hex("bede00"), false, 0, 0, 0},
        {"padding byte 0 keeps the payload", Hex("a0") + fixed.substr(1) + std::string(9, 'p') + Hex("00"), true, 0,
         12, 10},
        {"padding equal to the payload keeps it", Hex("a0") + fixed.substr(1) + std::string(9, 'p') + Hex("0a"), true,
         0, 12, 10},
        {"padding of 4", Hex("a0") + fixed.substr(1) + std::string(9, 'p') + Hex("04"), true, 0, 12, 6},
        {"padding without payload", Hex("a0") + fixed.substr(1), true, 0, 12, 0},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RtpPacket packet(c.packet);
        Header header;
        ZelDataBuffer payload;
        // Starts with no storage of its own; a successful parse points it into the packet's block.
        ZelDataBufferConstruct(&payload, 0, NULL);
        EXPECT_EQ(ZelRtpHeaderParse(&header.h, &packet.b, 12345, &payload) != 0, c.ok);
        // Checked outside the branch below: the receive time is stored even when the parse fails.
        EXPECT_EQ(header.h.time, 12345);
        if (c.ok)
        {
            EXPECT_EQ(header.h.csrcCount, c.csrcCount);
            EXPECT_EQ(header.h.payloadType, 0x60);
            EXPECT_EQ(header.h.sequenceNumber, 0x1234);
            EXPECT_EQ(header.h.timestamp, 0x10000u);
            EXPECT_EQ(header.h.ssrc, 0xdeadbeefu);
            EXPECT_EQ(payload.size, c.payloadSize);
            EXPECT_EQ(payload.block, packet.b.block); /* a view, not a copy */
            /* the header writes back as it came */
            EXPECT_EQ(ToHex(header.Write()), ToHex(c.packet.substr(0, c.headerSize)));
        }
        ZelDataBufferDestruct(&payload);
    }
}

TEST(ZelRtpHeader, FieldsAndExtensionOfAParsedPacket)
{
    // 0xb2 is version 2 with padding, extension and 2 CSRCs; 0xe0 is the marker plus type 0x60.
    // After the one-word extension come 8 bytes, "payload" and 03, so cutting 3 leaves "paylo".
    RtpPacket packet(Hex("b2 e0 ffff 01020304 05060708 11111111 22222222 abcd0001 01020304 'payload'03"));
    Header header;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, NULL);
    ASSERT_TRUE(ZelRtpHeaderParse(&header.h, &packet.b, 1, &payload));
    EXPECT_TRUE(header.h.padding);
    EXPECT_TRUE(header.h.extension);
    EXPECT_TRUE(header.h.marker);
    EXPECT_EQ(header.h.payloadType, 0x60);
    EXPECT_EQ(header.h.csrcs[1], 0x22222222u);
    EXPECT_EQ(header.h.extensionProfile, 0xabcd);
    EXPECT_EQ(header.h.extensionData.size, 4u);
    EXPECT_EQ(header.h.extensionData.block, packet.b.block);
    EXPECT_EQ(std::string((char*)payload.data, payload.size), "paylo");

    /* copies share the extension and own their CSRCs */
    ZelRtpHeader copy;
    ASSERT_NE(ZelRtpHeaderConstructCopy(&copy, &header.h), nullptr);
    EXPECT_EQ(copy.extensionData.block, packet.b.block);
    EXPECT_NE(copy.csrcs, header.h.csrcs);
    Header assigned;
    ASSERT_NE(ZelRtpHeaderAssign(&assigned.h, &copy), nullptr);
    // Destroyed before the assigned header is written, which shows that the assignment does not
    // lean on its source staying alive.
    ZelRtpHeaderDestruct(&copy);
    EXPECT_EQ(ToHex(assigned.Write()), ToHex(header.Write()));
    Header plain;
    // Assigning a header without CSRCs over one that has them must drop the old array, not leave
    // it behind a zero count.
    ASSERT_NE(ZelRtpHeaderAssign(&assigned.h, &plain.h), nullptr);
    EXPECT_EQ(assigned.h.csrcs, nullptr);
    ZelDataBufferDestruct(&payload);
}

TEST(ZelRtpHeader, CsrcsAndExtensionBodies)
{
    ZelTestAllocator allocator;
    Header header(allocator.get());
    // The append that fails for lack of memory must leave the header usable and the count
    // unchanged: the 15 appends after Heal succeed and the size comes to exactly 12 + 15 * 4 = 72.
    allocator.FailNow();
    EXPECT_FALSE(ZelRtpHeaderAppendCsrc(&header.h, 1));
    allocator.Heal();
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_TRUE(ZelRtpHeaderAppendCsrc(&header.h, i));
    // Memory is available again here, so this refusal comes from the limit: the count field in the
    // header has 4 bits and holds at most 15.
    EXPECT_FALSE(ZelRtpHeaderAppendCsrc(&header.h, 15));
    EXPECT_EQ(ZelRtpHeaderGetSize(&header.h), 72u);

    Header small(allocator.get());
    ZelDataBuffer body;
    ZelDataBufferConstruct(&body, 5, allocator.get());
    memcpy(body.data, "abcde", 5);
    body.size = 5;
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&small.h, 0xbede, &body));
    // Extensions are counted in 32-bit words, so 5 bytes grow to 8 with zeros. The body's block
    // has room for 5 only, and the padded bytes live in another one.
    EXPECT_EQ(small.h.extensionData.size, 8u);
    EXPECT_EQ(std::string((char*)small.h.extensionData.data, 8), std::string("abcde\0\0\0", 8));
    EXPECT_NE(small.h.extensionData.block, body.block);
    EXPECT_EQ(ZelRtpHeaderGetSize(&small.h), 12u + 4u + 8u);

    /* a body of whole words is shared */
    body.size = 4;
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&small.h, 0x1000, &body));
    EXPECT_EQ(small.h.extensionData.block, body.block);
    // Skipping the 12 fixed bytes leaves the profile 1000, the length 0001 in words, and "abcd".
    EXPECT_EQ(ToHex(small.Write().substr(12)), "10000001 61626364");

    /* a body with room after it is padded in an exclusive copy */
    ZelDataBuffer roomy;
    ZelDataBufferConstruct(&roomy, 16, allocator.get());
    memcpy(roomy.data, "xyz", 3);
    roomy.size = 3;
    // The one zero byte would fit in the 16-byte block, yet the header must not write into storage
    // the caller still holds.
    ASSERT_TRUE(ZelRtpHeaderSetExtension(&small.h, 1, &roomy));
    EXPECT_NE(small.h.extensionData.block, roomy.block);
    EXPECT_EQ(std::string((char*)small.h.extensionData.data, 4), std::string("xyz\0", 4));
    ZelDataBufferDestruct(&roomy);
    ZelDataBufferDestruct(&body);
}

TEST(ZelRtpHeader, StreamHeadersStartAtRandomValuesBelowTheWrap)
{
    ASSERT_TRUE(ZelRtpInitialize());
    bool differ = false;
    uint32_t firstSsrc = 0;
    for (int i = 0; i < 200; ++i)
    {
        ZelRtpStreamHeader stream;
        ASSERT_NE(ZelRtpStreamHeaderConstruct(&stream, ZelAllocatorGetDefault()), nullptr);
        // Half the 16-bit range at most, so at least 32768 packets go out before the sequence
        // number wraps. If the start came from the full range, 200 draws would almost surely break
        // this.
        EXPECT_LE(stream.initialSequenceNumber, 32767);
        EXPECT_EQ(stream.header.sequenceNumber, stream.initialSequenceNumber);
        EXPECT_EQ(stream.header.timestamp, stream.initialTimestamp);
        if (i == 0)
            firstSsrc = stream.header.ssrc;
        else
            differ = differ || stream.header.ssrc != firstSsrc;
        ASSERT_TRUE(ZelRtpStreamHeaderSetSsrc(&stream, 0x12345678, 0xFFFFFFFF));
        EXPECT_EQ(stream.header.ssrc, 0x12345678u);
        // Bits set in the mask are taken from the value. Here that is the upper half, so the test
        // pins 0x1234 and says nothing about the lower 16 bits.
        ASSERT_TRUE(ZelRtpStreamHeaderSetSsrc(&stream, 0x12345678, 0xFFFF0000));
        EXPECT_EQ(stream.header.ssrc >> 16, 0x1234u);
        ZelRtpStreamHeaderDestruct(&stream);
    }
    EXPECT_TRUE(differ);
    ZelRtpUninitialize();
}

// Names match without regard to case, and rate and channels take part in the choice: L16 at 44100
// is 10 in stereo and 11 in mono, while PCMA at 16000 has no static number and gives -1.
TEST(ZelRtp, StaticPayloadTypes)
{
    struct Case
    {
        const char* name;
        uint32_t rate, channels;
        int32_t expected;
    } cases[] = {
        {"pcmu", 8000, 0, 0},   {"L16", 44100, 2, 10}, {"L16", 44100, 1, 11}, {"VP8", 90000, 1, -1},
        {"dvi4", 11025, 1, 16}, {"H263", 90000, 0, 34}, {"PCMA", 16000, 1, -1}, {"celb", 90000, 1, 25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZelRtpGetStaticPayloadType(c.name, c.rate, c.channels), c.expected) << c.name << " " << c.rate;
}

TEST(ZelRtp, ModuleRegistersItsCategoriesAndCounts)
{
    ASSERT_TRUE(ZelRtpInitialize());
    // The module counts its starts, so the second one must succeed too, and the two stops at the
    // end balance them.
    ASSERT_TRUE(ZelRtpInitialize());
    const char* names[] = {"ZelRtp", "ZelRtcp", "ZelRtcpFeedback", "ZelRtpNack"};
    int numbers[] = {ZelRtpGetLogCategory(), ZelRtcpGetLogCategory(), ZelRtcpFeedbackGetLogCategory(),
                     ZelRtpNackGetLogCategory()};
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_GE(numbers[i], 0);
        EXPECT_STREQ(ZelLogGetCategoryName(numbers[i]), names[i]);
        EXPECT_EQ(ZelLogFindCategory(names[i]), numbers[i]);
    }
    EXPECT_STREQ(ZelLogGetCategoryDescription(numbers[1]),
                 "The Real-Time Tranpsort Control Protocol (RTCP), ordinary traffic");
    /* The ICE module starts with RTP: its start registers its category, which nothing else here uses. */
    EXPECT_GE(ZelLogFindCategory("ZelIce"), 0);
    // Shows that the random source works once RTP has started. It overwrites numbers[0], so it has
    // to stay after the checks that read the category numbers.
    EXPECT_TRUE(ZelRandomGetBytes(numbers, sizeof(numbers[0])));
    ZelRtpUninitialize();
    ZelRtpUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
