#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtp.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/tests/RtcpTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Named
{
    const char* name;
    const char* hex;
    uint32_t packetType;
    uint32_t key; /* FMT for 205 and 206, subtype for unknown types */
};

/* One subpacket of every kind, each written back byte for byte. */
const Named kEveryKind[] = {
    {"SR of 28", "80c80006 11111111 aabbccdd 01020304 00000064 0000000a 000003e8", 200, 0},
    {"SR of 84", "82c80014 11111111 aabbccdd 01020304 00000064 0000000a 000003e8"
                 " 22222222 10000005 00010010 00000020 aabb0000 00001000"
                 " 33333333 ffffffff 00020020 00000030 ccdd0000 00002000"
                 " 01020304 05060708",
     200, 0},
    {"RR with one block", "81c90007 11111111 22222222 10000005 00010010 00000020 aabb0000 00001000", 201, 0},
    {"SDES of 16", "81ca0003 11111111 0102'ab' 00000000", 202, 0},
    {"SDES of two chunks", "82ca0006 11111111 0103'abc'000000 22222222 0101'x'0201'y'0000", 202, 0},
    {"SDES without chunks", "80ca0000", 202, 0},
    {"BYE with reason x", "81cb0002 11111111 01'x'0000", 203, 0},
    {"BYE of two sources", "82cb0002 11111111 22222222", 203, 0},
    {"APP", "80cc0003 11111111 'name' 01020304", 204, 0},
    {"type 199", "83c70001 deadbeef", 199, 3},
    {"type 207", "80cf0000", 207, 0},
    {"type 255", "9fff0001 01020304", 255, 31},
    {"generic NACK", "81cd0003 11111111 22222222 00640003", 205, 1},
    {"TMMBR", "82cd0004 11111111 00000000 33333333 0c0de0ff", 205, 2},
    {"RTPFB FMT 3", "83cd0003 11111111 22222222 00000005", 205, 3},
    {"TMMBN kept as unknown", "84cd0004 11111111 22222222 33333333 04000000", 205, 4},
    {"RTPFB FMT 31", "9fcd0002 11111111 22222222", 205, 31},
    {"RTPFB FMT 0", "80cd0003 11111111 22222222 abcdef01", 205, 0},
    {"old ABA feedback of 32", "9ecd0007 11111111 00000000 00000100 000009c4 00010000 00000002 00020000", 205, 30},
    {"PLI", "81ce0002 11111111 22222222", 206, 1},
    {"SLI", "82ce0003 11111111 22222222 00080083", 206, 2},
    {"SLI without entries", "82ce0002 11111111 22222222", 206, 2},
    {"RPSI of 20", "83ce0004 11111111 22222222 0b60 0102030405 00", 206, 3},
    {"RPSI without bit string", "83ce0003 11111111 22222222 1060 0000", 206, 3},
    {"FIR", "84ce0004 11111111 00000000 33333333 07000000", 206, 4},
    {"TSTR", "85ce0004 11111111 00000000 33333333 0900001f", 206, 5},
    {"TSTN", "86ce0004 11111111 00000000 33333333 0900000a", 206, 6},
    {"PSFB FMT 7", "87ce0003 11111111 22222222 cafebabe", 206, 7},
    {"ABA feedback of 44", "8fce000a 11111111 00000000 'Qz'0001 00000100 000009c4 00010000 00000002 00020000"
                           " fffffffe 00000010",
     206, 15},
    {"ALBR", "8fce0004 11111111 00000000 'Qz'0002 000f4240", 206, 15},
    {"SHOW of 24", "8fce0005 11111111 22222222 'Qz'0003 07 0801 190500 0000", 206, 15},
    {"SHOW ACK", "8fce0005 33333333 00000000 'Qz'0004 11111111 07000000", 206, 15},
    {"LIR of 28", "8fce0006 11111111 00000000 'Qz'0005 33333333 05600003 'abc'00", 206, 15},
    {"AFB without identifier", "8fce0003 11111111 22222222 41424344", 206, 15},
    {"AFB of kind 6", "8fce0004 11111111 22222222 'Qz'0006 00000000", 206, 15},
    {"AFB of kind 0", "8fce0004 11111111 22222222 'Qz'0000 00000000", 206, 15},
};

uint32_t KeyOf(const ZelRtcpSubpacket& s)
{
    if (s.packetType == 205)
        return s.rtpfb.fmt;
    if (s.packetType == 206)
        return s.psfb.fmt;
    if (s.packetType >= 200 && s.packetType <= 204)
        return 0;
    return s.unknown.subtype;
}

TEST(ZelRtcpPacket, EveryKindParsesAndWritesBackByteForByte)
{
    for (const Named& n : kEveryKind)
    {
        SCOPED_TRACE(n.name);
        std::string bytes = Hex(n.hex);
        Packet packet;
        ASSERT_TRUE(packet.Parse(bytes));
        ASSERT_EQ(packet.size(), 1u);
        EXPECT_EQ(packet[0].packetType, n.packetType);
        EXPECT_EQ(KeyOf(packet[0]), n.key);
        EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(&packet[0]), bytes.size());
        EXPECT_EQ(ToHex(packet.Write()), ToHex(bytes));

        /* a copy writes the same */
        Packet copy;
        ASSERT_NE(ZelRtcpPacketAssign(&copy.p, &packet.p), nullptr);
        EXPECT_EQ(ToHex(copy.Write()), ToHex(bytes));
    }
}

TEST(ZelRtcpPacket, ReusedRecordsFollowEveryKindChange)
{
    /* One receive packet for a stream of datagrams whose kinds change at every position. */
    std::string all;
    for (const Named& n : kEveryKind)
        all += Hex(n.hex);
    Packet packet;
    ASSERT_TRUE(packet.Parse(all));
    ASSERT_EQ(packet.size(), ZEL_ARRAY_SIZE(kEveryKind));
    EXPECT_EQ(ToHex(packet.Write()), ToHex(all));

    std::string reversed;
    for (size_t i = ZEL_ARRAY_SIZE(kEveryKind); i-- > 0;)
        reversed += Hex(kEveryKind[i].hex);
    ASSERT_TRUE(packet.Parse(reversed));
    EXPECT_EQ(ToHex(packet.Write()), ToHex(reversed));

    /* shorter datagrams shrink the packet, longer ones grow it through the scratch record */
    std::string three = Hex(kEveryKind[0].hex) + Hex(kEveryKind[3].hex) + Hex(kEveryKind[6].hex);
    ASSERT_TRUE(packet.Parse(three));
    ASSERT_EQ(packet.size(), 3u);
    EXPECT_EQ(packet[0].packetType, 200u);
    EXPECT_EQ(packet[1].packetType, 202u);
    EXPECT_EQ(packet[2].packetType, 203u);
    ASSERT_TRUE(packet.Parse(reversed));
    EXPECT_EQ(ToHex(packet.Write()), ToHex(reversed));
}

TEST(ZelRtcpPacket, FieldsOfTheStandardKinds)
{
    Packet packet;
    ASSERT_TRUE(packet.Parse(Hex(kEveryKind[1].hex)));
    const ZelRtcpSr& sr = packet[0].sr;
    EXPECT_EQ(sr.ssrc, 0x11111111u);
    EXPECT_EQ(sr.ntpTimestamp, 0xaabbccdd01020304ull);
    EXPECT_EQ(sr.rtpTimestamp, 100u);
    EXPECT_EQ(sr.packetCount, 10u);
    EXPECT_EQ(sr.octetCount, 1000u);
    ASSERT_EQ(ZelVectorSize(&sr.reportBlocks), 2u);
    const ZelRtcpReportBlock& b = sr.reportBlocks.begin[0];
    EXPECT_EQ(b.ssrc, 0x22222222u);
    EXPECT_EQ(b.fractionLost, 0x10);
    EXPECT_EQ(b.cumulativeLost, 5);
    EXPECT_EQ(b.highestSequence, 0x10010u);
    EXPECT_EQ(b.jitter, 0x20u);
    EXPECT_EQ(b.lastSr, 0xaabb0000u);
    EXPECT_EQ(b.delaySinceLastSr, 0x1000u);
    /* all 24 bits set is a count, not -1 */
    EXPECT_EQ(sr.reportBlocks.begin[1].cumulativeLost, 16777215);
    EXPECT_EQ(sr.reportBlocks.begin[1].fractionLost, 0xff);
    EXPECT_EQ(sr.extension.size, 8u);

    ASSERT_TRUE(packet.Parse(Hex(kEveryKind[4].hex)));
    const ZelRtcpSdes& sdes = packet[0].sdes;
    ASSERT_EQ(ZelVectorSize(&sdes.chunks), 2u);
    EXPECT_EQ(sdes.chunks.begin[1].ssrc, 0x22222222u);
    ASSERT_EQ(ZelVectorSize(&sdes.chunks.begin[1].items), 2u);
    EXPECT_EQ(sdes.chunks.begin[1].items.begin[1].type, 2u);
    EXPECT_TRUE(ZelStringEqualCStr(&sdes.chunks.begin[1].items.begin[1].value, "y"));

    ASSERT_TRUE(packet.Parse(Hex(kEveryKind[6].hex)));
    ASSERT_EQ(ZelVectorSize(&packet[0].bye.sources), 1u);
    EXPECT_TRUE(ZelStringEqualCStr(&packet[0].bye.reason, "x"));

    ASSERT_TRUE(packet.Parse(Hex(kEveryKind[8].hex)));
    EXPECT_EQ(packet[0].app.ssrc, 0x11111111u);
    EXPECT_TRUE(ZelStringEqualCStr(&packet[0].app.name, "name"));
    EXPECT_EQ(packet[0].app.data.size, 4u);
}

struct Refusal
{
    const char* name;
    const char* hex;
};

const Refusal kRefusals[] = {
    {"empty buffer", ""},
    {"one byte", "80"},
    {"three bytes", "80c800"},
    {"version 1", "40c80000"},
    {"version 3", "c0c80000"},
    {"length past the buffer", "80c80006 11111111"},
    {"second subpacket cut short", "80cf0000 80cf"},
    {"padding flag without padding", "a0cf0000"},
    {"padding count disagrees", "a0cf0000 00000003"},
    {"SR body shorter than its fields", "80c80001 11111111"},
    {"SR with a missing report block", "81c80006 11111111 aabbccdd 01020304 00000064 0000000a 000003e8"},
    {"SDES chunk without items", "81ca0002 11111111 00000000"},
    {"SDES count 0 with a body", "80ca0001 11111111"},
    {"SDES item type 9", "81ca0003 11111111 0902'ab' 00000000"},
    {"SDES item type 0 after an item", "81ca0003 11111111 0101'a' 00 0000 00"},
    {"SDES item without terminator", "81ca0002 11111111 0102'ab'"},
    {"SDES bytes after the last chunk", "81ca0004 11111111 0102'ab' 00000000 00000000"},
    {"BYE without sources", "80cb0001 11111111"},
    {"BYE reason length disagrees", "81cb0002 11111111 05'x'0000"},
    {"generic NACK without a pair", "81cd0002 11111111 22222222"},
    {"RTPFB FMT 3 with two values", "83cd0004 11111111 22222222 00000005 00000006"},
    {"TMMBR of one and a half entries", "82cd0005 11111111 00000000 33333333 0c0de0ff 44444444"},
    {"FIR without entries", "84ce0002 11111111 22222222"},
    {"TSTR without entries", "85ce0002 11111111 00000000"},
    {"TSTN without entries", "86ce0002 11111111 00000000"},
    {"feedback without media SSRC", "81ce0001 11111111"},
    {"RPSI announcing more padding than it has", "83ce0003 11111111 22222222 4060 0000"},
    {"ABA feedback of 40", "8fce0009 11111111 00000000 'Qz'0001 00000100 000009c4 00010000 00000002 00020000"
                           " fffffffe"},
    {"ALBR without its rate", "8fce0003 11111111 00000000 'Qz'0002"},
    {"SHOW ending after its identifier", "8fce0003 11111111 22222222 'Qz'0003"},
    {"SHOW with a byte after its end", "8fce0005 11111111 22222222 'Qz'0003 07 0801 00 01 0000"},
    {"SHOW parameter cut short", "8fce0004 11111111 22222222 'Qz'0003 07 0f 0102"},
    {"SHOW ACK without its sequence", "8fce0004 33333333 00000000 'Qz'0004 11111111"},
    {"LIR ending after its identifier", "8fce0003 11111111 00000000 'Qz'0005"},
    {"LIR with payload type 200", "8fce0006 11111111 00000000 'Qz'0005 33333333 05c80003 'abc'00"},
    {"LIR description past the end", "8fce0006 11111111 00000000 'Qz'0005 33333333 05600005 'abc'00"},
    {"LIR request cut after its SSRC", "8fce0004 11111111 00000000 'Qz'0005 33333333"},
    {"old ABA feedback of 36", "9ecd0008 11111111 00000000 00000100 000009c4 00010000 00000002 00020000 00000000"},
};

TEST(ZelRtcpPacket, RefusedDatagrams)
{
    for (const Refusal& r : kRefusals)
    {
        SCOPED_TRACE(r.name);
        Packet packet;
        EXPECT_FALSE(packet.Parse(Hex(r.hex)));
        /* a refusal after records were reused leaves them valid and writable */
        Packet reused;
        ASSERT_TRUE(reused.Parse(Hex(kEveryKind[0].hex) + Hex(kEveryKind[33].hex) + Hex(kEveryKind[24].hex)));
        EXPECT_FALSE(reused.Parse(Hex(r.hex)));
        EXPECT_EQ(reused.size(), 3u);
        Bytes out;
        ZelRtcpPacketWrite(&reused.p, &out.s);
    }
}

TEST(ZelRtcpPacket, PaddingEndsTheCompound)
{
    Packet packet;
    /* P set on the last subpacket, followed by 4 bytes whose last says 4 */
    ASSERT_TRUE(packet.Parse(Hex("80cf0000 a0c70001 deadbeef 00000004")));
    ASSERT_EQ(packet.size(), 2u);
    EXPECT_EQ(packet[1].packetType, 199u);
    EXPECT_EQ(ToHex(packet.Write()), ToHex(Hex("80cf0000 80c70001 deadbeef")));
    /* what follows the padded subpacket is padding, whatever it looks like */
    ASSERT_TRUE(packet.Parse(Hex("a0cf0000 80cf0004")));
    EXPECT_EQ(packet.size(), 1u);
}

TEST(ZelRtcpPacket, SdesPrivItemsSplitAndJoin)
{
    struct Case
    {
        const char* name;
        const char* value;
        bool ok;
        const char* prefix;
        const char* rest;
    } cases[] = {
        {"prefix and value", "03'abc''value'", true, "abc", "value"},
        {"empty prefix", "00'v'", true, "", "v"},
        {"prefix takes everything", "02'ab'", true, "ab", ""},
        {"one byte", "00", false, "", ""},
        {"prefix longer than the value", "05'abc'", false, "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelRtcpSdesItem item;
        item.type = ZEL_RTCP_SDES_PRIV;
        std::string value = Hex(c.value);
        ZelStringConstructCStrLen(&item.value, value.data(), (uint32_t)value.size(), ZelAllocatorGetDefault());
        ZelRtcpSdesPrivItem priv;
        ASSERT_EQ(ZelRtcpSdesPrivItemConstructFromItem(&priv, &item) != NULL, c.ok);
        if (c.ok)
        {
            EXPECT_TRUE(ZelStringEqualCStr(&priv.prefix, c.prefix));
            EXPECT_TRUE(ZelStringEqualCStr(&priv.value, c.rest));
            ZelRtcpSdesItem back;
            back.type = ZEL_RTCP_SDES_PRIV;
            ZelStringConstructDefault(&back.value, ZelAllocatorGetDefault());
            ASSERT_TRUE(ZelRtcpSdesPrivItemToItem(&priv, &back));
            EXPECT_TRUE(ZelStringEqual(&back.value, &item.value));
            ZelRtcpSdesItemDestruct(&back);
            ZelRtcpSdesPrivItemDestruct(&priv);
        }
        ZelRtcpSdesItemDestruct(&item);
    }
}

TEST(ZelRtcpPacket, ConstructorsRefuseWhatCannotTravel)
{
    ZelRtpInitialize();
    ZelLogCapture log(ZelRtcpGetLogCategory(), {1, 2});
    ZelAllocator* a = ZelAllocatorGetDefault();
    Bytes four("abcd"), five("abcde"), three("abc"), none;
    ZelRtcpUnknown unknown;
    EXPECT_EQ(ZelRtcpUnknownConstructFull(&unknown, 202, 0, &five.s, a), nullptr);
    EXPECT_EQ(ZelRtcpUnknownConstructFull(&unknown, 199, 0, &five.s, a), nullptr);
    EXPECT_EQ(ZelRtcpUnknownConstructFull(&unknown, 199, 32, &four.s, a), nullptr);
    ASSERT_NE(ZelRtcpUnknownConstructFull(&unknown, 199, 31, &four.s, a), nullptr);
    EXPECT_FALSE(ZelRtcpUnknownSetSubtype(&unknown, 32));
    EXPECT_FALSE(ZelRtcpUnknownSetData(&unknown, &five.s));
    EXPECT_EQ(unknown.subtype, 31);
    EXPECT_EQ(unknown.data.size, 4u);
    ZelRtcpUnknownDestruct(&unknown);

    ZelRtcpApp app;
    EXPECT_EQ(ZelRtcpAppConstructFull(&app, 1, &three.s, &none.s, a), nullptr);
    EXPECT_EQ(ZelRtcpAppConstructFull(&app, 1, &five.s, &none.s, a), nullptr);

    ZelVector<uint32_t> sources;
    ZelVectorConstructDefault(&sources, a);
    std::string longReason(256, 'r');
    Bytes reason255(longReason.substr(0, 255)), reason256(longReason);
    ZelRtcpBye bye;
    EXPECT_EQ(ZelRtcpByeConstructFull(&bye, &sources, &none.s, a), nullptr);
    for (uint32_t i = 0; i < 31; ++i)
        ZelVectorPushBack(&sources, &i);
    ASSERT_NE(ZelRtcpByeConstructFull(&bye, &sources, &reason255.s, a), nullptr);
    EXPECT_FALSE(ZelRtcpByeSetReason(&bye, &reason256.s));
    ZelVectorPushBack(&sources, &sources.begin[0]);
    EXPECT_FALSE(ZelRtcpByeSetSources(&bye, &sources));
    EXPECT_EQ(ZelVectorSize(&bye.sources), 31u);
    EXPECT_EQ(ZelRtcpByeGetPacketLength(&bye), 4u + 124u + 256u);
    ZelVectorClear(&bye.sources);
    Bytes out;
    EXPECT_EQ(ZelRtcpByeGetPacketLength(&bye), 0u);
    EXPECT_FALSE(ZelRtcpByeWritePacket(&bye, &out.s, ZEL_FALSE));
    ZelRtcpByeDestruct(&bye);
    ZelVectorDestruct(&sources);

    std::vector<std::string> expected = {
        "Type field for unknown subpacket is actually a known type",
        "Length of unknown subpacket data is not a multiple of 4",
        "Unknown subpacket subtype is not in the range 0 - 31",
        "Unknown subpacket subtype is not in the range 0 - 31",
        "Length of unknown subpacket data is not a multiple of 4",
        "Length of application name is not equal to 4",
        "Length of application name is not equal to 4",
        "Number of sources for bye subpacket is not in the range 1 -- 31.",
        "Length of bye subpacket reason is greater than 255",
        "Number of sources for bye subpacket is not in the range 1 -- 31.",
        "Number of sources for bye subpacket is not in the range 1 -- 31.",
        "Number of sources for bye subpacket is not in the range 1 -- 31.",
    };
    EXPECT_EQ(log.Messages(), expected);
    /* Each goodbye refusal is told under the operation that refused. */
    const std::vector<std::string> functions = log.Functions();
    ASSERT_EQ(functions.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(functions.end() - 5, functions.end()),
        (std::vector<std::string>{"ZelRtcpByeConstructFull", "ZelRtcpByeSetReason", "ZelRtcpByeSetSources",
                                  "ZelRtcpByeGetPacketLength", "ZelRtcpByeWritePacket"}));
    ZelRtpUninitialize();
}

TEST(ZelRtcpPacket, BuiltSubpacketsHaveTheirWireLengths)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    Packet packet;
    ZelRtcpSubpacket s;
    ZelRtcpSrConstructDefault(&s.sr, a);
    EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(&s), 28u);
    ZelRtcpReportBlock block = {1, 2, -1, 3, 4, 5, 6};
    ZelVectorPushBack(&s.sr.reportBlocks, &block);
    ZelVectorPushBack(&s.sr.reportBlocks, &block);
    ZelStringAssignCStrLen(&s.sr.extension, "12345678", 8);
    EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(&s), 84u);
    ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&packet.p, &s));
    std::string written = packet.Write();
    ASSERT_EQ(written.size(), 84u);
    EXPECT_EQ(ToHex(written.substr(0, 4)), "82c80014");
    EXPECT_EQ(ToHex(written.substr(32, 4)), "02ffffff"); /* -1 travels as its low 24 bits */
    ZelRtcpSubpacketDestruct(&s);

    /* APP data of 5 bytes is padded to 8 and reads back as 8 */
    Bytes name("name"), data("abcde");
    ZelRtcpAppConstructFull(&s.app, 7, &name.s, &data.s, a);
    ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&packet.p, 0, &s));
    written = packet.Write();
    EXPECT_EQ(ToHex(written), ToHex(Hex("80cc0004 00000007 'name' 'abcde'000000")));
    ASSERT_TRUE(packet.Parse(written));
    EXPECT_EQ(packet[0].app.data.size, 8u);
    ZelRtcpSubpacketDestruct(&s);

    /* a chunk without items writes its SSRC and 4 zero bytes, which do not parse */
    ZelRtcpSdesConstructDefault(&s.sdes, a);
    ZelRtcpSdesChunk chunk = {9, {a, NULL, NULL, NULL}};
    ZelVectorPushBack(&s.sdes.chunks, &chunk);
    ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&packet.p, 0, &s));
    written = packet.Write();
    EXPECT_EQ(ToHex(written), ToHex(Hex("81ca0002 00000009 00000000")));
    EXPECT_FALSE(packet.Parse(written));
    ZelRtcpSubpacketDestruct(&s);

    EXPECT_FALSE(ZelRtcpPacketSetSubpacket(&packet.p, 5, &packet[0]));
}

/* The count field has 5 bits: a 32nd block or chunk would spill into the padding flag. */
TEST(ZelRtcpPacket, CountsAboveTheFieldAreNotWritten)
{
    ZelRtpInitialize();
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelRtcpReportBlock block = {1, 2, 3, 4, 5, 6, 7};
    ZelRtcpSubpacket sr, rr, sdes;
    ZelRtcpSrConstructDefault(&sr.sr, a);
    ZelRtcpRrConstructDefault(&rr.rr, a);
    ZelRtcpSdesConstructDefault(&sdes.sdes, a);
    ZelRtcpSdesChunk chunk = {9, {a, NULL, NULL, NULL}};
    for (int i = 0; i < 31; ++i)
    {
        ZelVectorPushBack(&sr.sr.reportBlocks, &block);
        ZelVectorPushBack(&rr.rr.reportBlocks, &block);
        ZelVectorPushBack(&sdes.sdes.chunks, &chunk);
    }
    for (ZelRtcpSubpacket* s : {&sr, &rr, &sdes})
    {
        SCOPED_TRACE(s->packetType);
        Bytes out;
        ASSERT_NE(ZelRtcpSubpacketGetPacketLength(s), 0u);
        ASSERT_TRUE(ZelRtcpSubpacketGetOps(s)->writePacket(s, &out.s, ZEL_FALSE));
        EXPECT_EQ((uint8_t)out.str()[0], 0x9f);
    }
    ZelVectorPushBack(&sr.sr.reportBlocks, &block);
    ZelVectorPushBack(&rr.rr.reportBlocks, &block);
    ZelVectorPushBack(&sdes.sdes.chunks, &chunk);
    ZelLogCapture log(ZelRtcpGetLogCategory(), {1});
    for (ZelRtcpSubpacket* s : {&sr, &rr, &sdes})
    {
        SCOPED_TRACE(s->packetType);
        Bytes out;
        EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(s), 0u);
        EXPECT_FALSE(ZelRtcpSubpacketGetOps(s)->writePacket(s, &out.s, ZEL_FALSE));
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_EQ(log.Messages().size(), 6u);
    for (ZelRtcpSubpacket* s : {&sr, &rr, &sdes})
        ZelRtcpSubpacketDestruct(s);
    ZelRtpUninitialize();
}

TEST(ZelRtcpPacket, EmptyPacketIsNotWritten)
{
    Packet packet;
    Bytes out("keep");
    EXPECT_FALSE(ZelRtcpPacketWrite(&packet.p, &out.s));
    EXPECT_EQ(out.str(), "keep");
    EXPECT_EQ(ZelRtcpPacketGetLength(&packet.p), 0u);
    Packet copy;
    EXPECT_FALSE(ZelRtcpPacketAssignNonEmpty(&copy.p, &packet.p));
}

TEST(ZelRtcpPacket, PartialNetworkPacketsCutAtTheMaximumSize)
{
    ZelRtpInitialize();
    ZelLogCapture log(ZelRtcpGetLogCategory(), {2});
    Packet packet, prefix;
    /* RR of 8, SDES of 16, BYE of 12, SR of 84 */
    ASSERT_TRUE(packet.Parse(Hex("80c90001 11111111") + Hex(kEveryKind[3].hex) + Hex(kEveryKind[6].hex) +
                             Hex(kEveryKind[1].hex)));
    ASSERT_TRUE(prefix.Parse(Hex("80c90001 11111111")));
    Bytes out;
    uint32_t next = 0;
    EXPECT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out.s, 0, 36, NULL, &next));
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(out.s.size, 36u);
    /* the prefix counts against the maximum for what follows it */
    EXPECT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out.s, 1, 36, &prefix.p, &next));
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(out.s.size, 36u);
    EXPECT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out.s, 1, 35, &prefix.p, &next));
    EXPECT_EQ(next, 2u);
    EXPECT_TRUE(log.Messages().empty());
    /* a subpacket larger than the maximum goes alone, with a warning */
    EXPECT_TRUE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out.s, 3, 40, &prefix.p, &next));
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(out.s.size, 92u);
    ASSERT_EQ(log.Messages().size(), 1u);
    EXPECT_EQ(log.Messages()[0], "Partial network packet must violate maxSize 40: first subpacket 3 (type 200) is 84 "
                                 "bytes (after 8 byte prefix)");
    EXPECT_FALSE(ZelRtcpPacketGetPartialNetworkPacket(&packet.p, &out.s, 4, 1000, NULL, &next));
    ZelRtpUninitialize();
}

TEST(ZelRtcpPacket, AssignAcrossKindsRebuildsWithTheElementsAllocator)
{
    ZelTestAllocator mine, theirs;
    Packet packet(mine.get()), source(theirs.get());
    ASSERT_TRUE(packet.Parse(Hex(kEveryKind[1].hex)));
    ASSERT_TRUE(source.Parse(Hex(kEveryKind[6].hex)));
    ASSERT_NE(ZelRtcpSubpacketAssign(&packet[0], &source[0]), nullptr);
    EXPECT_EQ(packet[0].packetType, 203u);
    EXPECT_EQ(packet[0].bye.reason.allocator, mine.get());
    EXPECT_EQ(ToHex(packet.Write()), ToHex(Hex(kEveryKind[6].hex)));
    /* a failed rebuild leaves the element as it was */
    ASSERT_TRUE(source.Parse(Hex(kEveryKind[8].hex)));
    mine.FailNow();
    EXPECT_EQ(ZelRtcpSubpacketAssign(&packet[0], &source[0]), nullptr);
    mine.Heal();
    EXPECT_EQ(ToHex(packet.Write()), ToHex(Hex(kEveryKind[6].hex)));

    Packet copy(mine.get());
    ASSERT_NE(ZelRtcpPacketConstructCopyWithAllocator(&copy.p, &source.p, theirs.get()) , nullptr);
    ZelRtcpPacketDestruct(&copy.p);
    Packet empty(theirs.get());
    EXPECT_EQ(ZelRtcpPacketConstructCopyWithAllocator(&copy.p, &empty.p, mine.get()), nullptr);
    ASSERT_NE(ZelRtcpPacketConstructCopyWithAllocator(&copy.p, &source.p, mine.get()), nullptr);
    EXPECT_EQ(copy.p.allocator, mine.get());
    EXPECT_EQ(ToHex(copy.Write()), ToHex(Hex(kEveryKind[8].hex)));
}

TEST(ZelRtcpPacket, ParseSurvivesEveryAllocationFailure)
{
    std::string all;
    for (const Named& n : kEveryKind)
        all += Hex(n.hex);
    std::string other = Hex(kEveryKind[33].hex) + Hex(kEveryKind[2].hex);
    for (int n = 0;; ++n)
    {
        ZelTestAllocator allocator;
        bool done;
        {
            Packet packet(allocator.get());
            ASSERT_TRUE(packet.Parse(other));
            allocator.FailAfter(n);
            done = packet.Parse(all);
            allocator.Heal();
            /* whatever happened, every record can be written and destructed */
            Bytes out;
            ZelRtcpPacketWrite(&packet.p, &out.s);
            if (done)
            {
                EXPECT_EQ(ToHex(packet.Write()), ToHex(all));
            }
        }
        if (done)
            break;
        ASSERT_LT(n, 10000);
    }
}

TEST(ZelRtcpPacket, TruncateAndAppendPacket)
{
    Packet packet, more;
    ASSERT_TRUE(packet.Parse(Hex(kEveryKind[0].hex) + Hex(kEveryKind[3].hex)));
    ASSERT_TRUE(more.Parse(Hex(kEveryKind[6].hex)));
    ASSERT_TRUE(ZelRtcpPacketAppendPacket(&packet.p, &more.p));
    EXPECT_EQ(ToHex(packet.Write()), ToHex(Hex(kEveryKind[0].hex) + Hex(kEveryKind[3].hex) + Hex(kEveryKind[6].hex)));
    ASSERT_TRUE(ZelRtcpPacketTruncate(&packet.p, 1));
    EXPECT_EQ(ToHex(packet.Write()), ToHex(Hex(kEveryKind[0].hex)));
    /* onto itself: the copies are taken before its storage grows */
    ASSERT_TRUE(ZelRtcpPacketAppendPacket(&packet.p, &packet.p));
    ASSERT_TRUE(ZelRtcpPacketAppendPacket(&packet.p, &packet.p));
    EXPECT_EQ(ToHex(packet.Write()), ToHex(Hex(kEveryKind[0].hex) + Hex(kEveryKind[0].hex) +
                                           Hex(kEveryKind[0].hex) + Hex(kEveryKind[0].hex)));
    ASSERT_TRUE(ZelRtcpPacketTruncate(&packet.p, 1));
    ASSERT_TRUE(ZelRtcpPacketTruncate(&packet.p, 10));
    EXPECT_EQ(packet.size(), 1u);
    EXPECT_GE(ZelVectorCapacity(&packet.p), 10u);
}

TEST(ZelRtcpPacket, NtpTimestampsBecomeWallTimes)
{
    EXPECT_EQ(ZelNtpToWallTime({0, 2208988800u}), 0);
    EXPECT_EQ(ZelNtpToWallTime({0x80000000u, 2208988801u}), 1500000000);
    EXPECT_EQ(ZelNtpToWallTime({0, 0}), -2208988800LL * 1000000000LL);
}

} // namespace QUILO_UNITY_ID
} // namespace
