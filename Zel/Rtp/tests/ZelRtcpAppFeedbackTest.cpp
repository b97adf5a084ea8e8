#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtp.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/tests/RtcpTestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelRtcpAppFeedback : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override { ZelRtpUninitialize(); }
};

TEST_F(ZelRtcpAppFeedback, FieldsOfEveryKind)
{
    Packet p;
    ASSERT_TRUE(p.Parse(Hex("8fce000a 11111111 00000000 'Qz'0001 00000100 000009c4 00010000 00000002 00020000"
                            " fffffffe 00000010")));
    const ZelRtcpPsfbAfbAbafb& aba = p[0].psfb.afb.abafb;
    EXPECT_EQ(p[0].psfb.afb.kind, 1u);
    EXPECT_EQ(aba.timestamp, 0x100u);
    EXPECT_EQ(ZelRtcpPsfbAfbAbafbGetDelay(&p[0].psfb), 2500u);
    EXPECT_EQ(aba.rate, 0x10000u);
    EXPECT_EQ(aba.loss, 2u);
    EXPECT_EQ(aba.abaRate, 0x20000u);
    EXPECT_EQ(aba.averageDelayDifference, -2);
    EXPECT_EQ(aba.averageArrivalDifference, 16u);

    /* a trailing word after the ABA feedback is ignored */
    ASSERT_TRUE(p.Parse(Hex("8fce000b 11111111 00000000 'Qz'0001 00000100 000009c4 00010000 00000002 00020000"
                            " fffffffe 00000010 ffffffff")));
    EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(&p[0]), 44u);

    ASSERT_TRUE(p.Parse(Hex("9ecd0007 11111111 00000000 00000100 000009c4 00010000 00000002 00020000")));
    EXPECT_EQ(ZelRtcpRtpfbOldAbafbGetDelay(&p[0].rtpfb), 2500u);
    EXPECT_EQ(p[0].rtpfb.oldAbafb.abaRate, 0x20000u);

    ASSERT_TRUE(p.Parse(Hex("8fce0004 11111111 00000000 'Qz'0002 000f4240")));
    EXPECT_EQ(p[0].psfb.afb.albr.bitrate, 1000000u);

    ASSERT_TRUE(p.Parse(Hex("8fce0005 11111111 22222222 'Qz'0003 07 0801 190500 0000")));
    const ZelRtcpPsfbAfbShow& show = p[0].psfb.afb.show;
    EXPECT_EQ(show.sequenceNumber, 7);
    ASSERT_EQ(ZelVectorSize(&show.parameters), 2u);
    EXPECT_EQ(show.parameters.begin[0].type, 1u);
    EXPECT_EQ(show.parameters.begin[0].value, 1u);
    EXPECT_EQ(show.parameters.begin[1].type, 3u);
    EXPECT_EQ(show.parameters.begin[1].value, 1280u);

    /* the bytes after the sequence number of a SHOW ACK may be anything */
    ASSERT_TRUE(p.Parse(Hex("8fce0005 33333333 00000000 'Qz'0004 11111111 07abcdef")));
    EXPECT_EQ(p[0].psfb.afb.showAck.showSenderSsrc, 0x11111111u);
    EXPECT_EQ(p[0].psfb.afb.showAck.sequenceNumber, 7);

    ASSERT_TRUE(p.Parse(Hex("8fce0009 11111111 00000000 'Qz'0005 33333333 05600003 'abc'00 44444444 06610004 'defg'")));
    const ZelVector<ZelRtcpLirRequest>& lir = p[0].psfb.afb.lir.requests;
    ASSERT_EQ(ZelVectorSize(&lir), 2u);
    EXPECT_EQ(lir.begin[0].ssrc, 0x33333333u);
    EXPECT_EQ(lir.begin[0].sequenceNumber, 5);
    EXPECT_EQ(lir.begin[0].payloadType, 96);
    EXPECT_TRUE(ZelStringEqualCStr(&lir.begin[0].description, "abc"));
    EXPECT_TRUE(ZelStringEqualCStr(&lir.begin[1].description, "defg"));
}

TEST_F(ZelRtcpAppFeedback, AbaFeedbackMeasuresItsDelayFromAReferenceTime)
{
    ZelLogCapture log(ZelRtcpFeedbackGetLogCategory(), {2});
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelRtcpSubpacket s;
    /* 2.5 ms ago; a busy machine may add a little */
    ZelRtcpPsfbAfbAbafbConstructFullWithTime(&s.psfb, 1, 2, now - 2500000, 3, 4, 5, -6, 0, NULL);
    EXPECT_GE(ZelRtcpPsfbAfbAbafbGetDelay(&s.psfb), 2500u);
    Packet p;
    ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&p.p, &s));
    std::string written = p.Write();
    ASSERT_EQ(written.size(), 44u);
    EXPECT_EQ(log.Messages(),
              std::vector<std::string>{"Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet."});
    ASSERT_TRUE(p.Parse(written));
    uint32_t delay = ZelRtcpPsfbAfbAbafbGetDelay(&p[0].psfb);
    EXPECT_GE(delay, 2500u);
    EXPECT_LT(delay, 2500u + 60u * 1000u * 1000u);
    EXPECT_EQ(p[0].psfb.afb.abafb.delayIsReferenceTime, 0);
    EXPECT_EQ(ZelRtcpPsfbAfbAbafbGetDelay(&p[0].psfb), delay); /* read from the packet it stays fixed */

    ZelRtcpRtpfbOldAbafbConstructFullWithTime(&s.rtpfb, 1, 2, now - 2500000, 3, 4, 5, NULL);
    EXPECT_GE(ZelRtcpRtpfbOldAbafbGetDelay(&s.rtpfb), 2500u);
    ZelRtcpRtpfbOldAbafbSetDelay(&s.rtpfb, 77);
    EXPECT_EQ(ZelRtcpRtpfbOldAbafbGetDelay(&s.rtpfb), 77u);
    ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&p.p, 0, &s));
    EXPECT_EQ(ToHex(p.Write()), "9ecd0007 00000001 00000000 00000002 0000004d 00000003 00000004 00000005");
}

TEST_F(ZelRtcpAppFeedback, ShowParameters)
{
    struct Case
    {
        uint32_t type;
        uint64_t value;
        bool accepted;
    } cases[] = {
        {7, 0, false},  {7, 5, false},  {2, 16, false}, {2, 15, true},  {13, 11, false}, {13, 12, true},
        {3, 0, false},  {6, 0, false},  {4, 1, true},   {1, 1, true},   {1, 2, false},   {0, 0, false},
        {14, 1, false}, {8, 0, true},   {12, ~0ull, true},
    };
    for (const Case& c : cases)
    {
        ZelRtcpShowParameter parameter = {99, 99};
        EXPECT_EQ(ZelRtcpShowParameterConstruct(&parameter, c.type, c.value) != NULL, c.accepted)
            << c.type << " " << c.value;
        EXPECT_EQ(parameter.type, c.accepted ? c.type : 99u);
    }
    ZelRtcpShowParameter parameter;
    EXPECT_EQ(ZelRtcpShowParameterConstructUnchecked(&parameter, 32, 1), nullptr);
    EXPECT_NE(ZelRtcpShowParameterConstructUnchecked(&parameter, 31, 1), nullptr);

    /* value sizes on the wire: 0 as one byte, 256 as two, the largest as eight */
    struct Size
    {
        uint64_t value;
        uint32_t bytes;
        const char* wire;
    } sizes[] = {
        {0, 1, "4000"},
        {256, 2, "410100"},
        {~0ull, 8, "47ffffffffffffffff"},
    };
    for (const Size& z : sizes)
    {
        EXPECT_EQ(ZelRtcpShowParameterValueSize(z.value), z.bytes);
        Packet p;
        ASSERT_TRUE(p.Parse(Hex("8fce0004 11111111 22222222 'Qz'0003 07000000")));
        ZelRtcpShowParameter one = {8, z.value};
        ASSERT_TRUE(ZelVector_ZelRtcpShowParameterPushBack(&p[0].psfb.afb.show.parameters, &one));
        std::string written = p.Write();
        EXPECT_EQ(ToHex(written.substr(17, 1 + z.bytes)), ToHex(Hex(z.wire)));
        EXPECT_EQ(written.size() % 4, 0u);
        ASSERT_TRUE(p.Parse(written));
        EXPECT_EQ(p[0].psfb.afb.show.parameters.begin[0].value, z.value);
    }
}

/* SHOW, SHOW ACK and LIR are filled field by field by their senders. */
TEST_F(ZelRtcpAppFeedback, MessagesFilledFieldByField)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    Packet p;
    ASSERT_TRUE(p.Parse(Hex("8fce0004 00000000 00000000 'Qz'0003 00000000")));
    ZelRtcpPsfb* show = &p[0].psfb;
    show->senderSsrc = 0x11111111;
    show->mediaSsrc = 0x22222222;
    show->afb.show.sequenceNumber = 7;
    ZelRtcpShowParameter parameter;
    ASSERT_TRUE(ZelVector_ZelRtcpShowParameterPushBack(&show->afb.show.parameters,
                                                       ZelRtcpShowParameterConstruct(&parameter, 1, 1)));
    ASSERT_TRUE(ZelVector_ZelRtcpShowParameterPushBack(&show->afb.show.parameters,
                                                       ZelRtcpShowParameterConstruct(&parameter, 3, 1280)));
    EXPECT_EQ(ToHex(p.Write()), ToHex(Hex("8fce0005 11111111 22222222 'Qz'0003 07 0801 190500 0000")));

    ZelRtcpSubpacket s;
    ZelRtcpPsfbAfbAlbrConstructFull(&s.psfb, 9, 64000, a);
    ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&p.p, 0, &s));
    EXPECT_EQ(ToHex(p.Write()), ToHex(Hex("8fce0004 00000009 00000000 'Qz'0002 0000fa00")));

    /* an LIR of one request: 28 bytes, length field 6 */
    ASSERT_TRUE(p.Parse(Hex("8fce0006 11111111 00000000 'Qz'0005 33333333 05600003 'abc'00")));
    ZelRtcpLirRequest request = {0x44444444, 6, 97, {a, NULL, 0, 0}};
    ZelStringAssignCStr(&request.description, "layer");
    ASSERT_TRUE(ZelVectorPushBack(&p[0].psfb.afb.lir.requests, &request));
    ZelRtcpLirRequestDestruct(&request);
    EXPECT_EQ(ToHex(p.Write()), ToHex(Hex("8fce000a 11111111 00000000 'Qz'0005 33333333 05600003 'abc'00"
                                         "44444444 06610005 'layer'000000")));
    ZelVectorClear(&p[0].psfb.afb.lir.requests);
    EXPECT_EQ(p.Write(), "(write failed)");

    Bytes five("abcde"), four("abcd");
    EXPECT_EQ(ZelRtcpPsfbAfbUnknownConstructFull(&s.psfb, 1, 2, &five.s), nullptr);
    ASSERT_NE(ZelRtcpPsfbAfbUnknownConstructFull(&s.psfb, 1, 2, &four.s), nullptr);
    EXPECT_FALSE(ZelRtcpPsfbAfbUnknownSetData(&s.psfb, &five.s));
    ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&p.p, 0, &s));
    ZelRtcpSubpacketDestruct(&s);
    EXPECT_EQ(ToHex(p.Write()), ToHex(Hex("8fce0003 00000001 00000002 'abcd'")));
}

TEST_F(ZelRtcpAppFeedback, KindChangesRebuildTheRecord)
{
    ZelTestAllocator mine, theirs;
    Packet destination(mine.get()), source(theirs.get());
    const std::string lir = Hex("8fce0006 11111111 00000000 'Qz'0005 33333333 05600003 'abc'00");
    const std::string opaque = Hex("8fce0004 11111111 22222222 'Qz'0009 01020304");
    ASSERT_TRUE(destination.Parse(opaque));
    ASSERT_TRUE(source.Parse(lir));
    ASSERT_NE(ZelRtcpPsfbAfbAssign(&destination[0].psfb, &source[0].psfb), nullptr);
    EXPECT_EQ(destination[0].psfb.afb.kind, 5u);
    EXPECT_EQ(destination[0].psfb.afb.lir.requests.allocator, mine.get());
    EXPECT_EQ(ToHex(destination.Write()), ToHex(lir));

    ASSERT_TRUE(source.Parse(opaque));
    ASSERT_NE(ZelRtcpPsfbAfbAssign(&destination[0].psfb, &source[0].psfb), nullptr);
    EXPECT_EQ(destination[0].psfb.afb.kind, 0u);
    EXPECT_EQ(ToHex(destination.Write()), ToHex(opaque));

    /* across FMTs and kinds when records are read again */
    const char* sequence[] = {
        "8fce0005 11111111 22222222 'Qz'0003 07 0801 190500 0000",
        "84ce0004 11111111 00000000 33333333 07000000",
        "8fce0004 11111111 00000000 'Qz'0002 000f4240",
        "8fce0003 11111111 22222222 41424344",
        "8fce0006 11111111 00000000 'Qz'0005 33333333 05600003 'abc'00",
        "8fce0005 33333333 00000000 'Qz'0004 11111111 07000000",
    };
    for (const char* hex : sequence)
    {
        ASSERT_TRUE(destination.Parse(Hex(hex))) << hex;
        EXPECT_EQ(ToHex(destination.Write()), ToHex(Hex(hex)));
    }
}

TEST_F(ZelRtcpAppFeedback, IdentifierReading)
{
    Bytes bytes(Hex("00000000 00000000 'Qz'0005 'Qy'0001"));
    uint32_t position = 8, kind = 0;
    EXPECT_TRUE(ZelRtcpPsfbAfbReadIdentifier(&bytes.s, &position, 16, &kind));
    EXPECT_EQ(position, 12u);
    EXPECT_EQ(kind, 5u);
    EXPECT_FALSE(ZelRtcpPsfbAfbReadIdentifier(&bytes.s, &position, 16, &kind));
    position = 8;
    EXPECT_FALSE(ZelRtcpPsfbAfbReadIdentifier(&bytes.s, &position, 11, &kind));
    EXPECT_EQ(ZelRtcpPsfbAfbPeekKind(&bytes.s, 0, 16), 5u);
    EXPECT_EQ(ZelRtcpPsfbAfbPeekKind(&bytes.s, 0, 7), 0u);
    EXPECT_EQ(ZelRtcpPsfbAfbPeekKind(&bytes.s, 4, 16), 0u);
}

} // namespace QUILO_UNITY_ID
} // namespace
