/*
 * Feeds RTCP feedback messages written as hex through the packet parser, checks the decoded
 * records, and in many tests writes them back to compare the bytes. Other tests build records with
 * the construct functions, put them into a packet and check what is written. The NACK tests share
 * a table of compounds and one checker, which the allocation failure test also runs once a parse
 * has succeeded. A packet keeps its own copy of a record put into it, so the test's record can be
 * destructed while the packet lives on.
 */
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtp.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/tests/RtcpTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelRtcpFeedback : public ::testing::Test
{
  protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a library that did
    // not initialise. TearDown runs even then.
    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override { ZelRtpUninitialize(); }
};

TEST_F(ZelRtcpFeedback, FieldsOfTheStandardMessages)
{
    Packet p;
    // The byte 0x81 holds version 2 and FMT 1, 0xcd is packet type 205, and a length of 3 means 3
    // + 1 words, or 16 bytes. The last word splits into PID 0x0064 = 100 and BLP 3, whose two set
    // bits also name packets 101 and 102.
    ASSERT_TRUE(p.Parse(Hex("81cd0003 11111111 22222222 00640003")));
    EXPECT_EQ(p[0].rtpfb.senderSsrc, 0x11111111u);
    EXPECT_EQ(p[0].rtpfb.mediaSsrc, 0x22222222u);
    EXPECT_EQ(p[0].rtpfb.nack.pid, 100);
    EXPECT_EQ(p[0].rtpfb.nack.blp, 3);

    // An SLI entry packs fields of 13, 13 and 6 bits, so 0x00080083 reads as first 1, number 2 and
    // picture ID 3. The second entry has every bit set but the lowest, which takes both 13-bit
    // fields to their maximum 0x1FFF and leaves 0x3E as the picture ID.
    ASSERT_TRUE(p.Parse(Hex("82ce0004 11111111 22222222 00080083 fffffffe")));
    ASSERT_EQ(ZelVectorSize(&p[0].psfb.sli.entries), 2u);
    const ZelRtcpSliEntry& sli = p[0].psfb.sli.entries.begin[0];
    EXPECT_EQ(sli.first, 1);
    EXPECT_EQ(sli.number, 2);
    EXPECT_EQ(sli.pictureId, 3);
    EXPECT_EQ(p[0].psfb.sli.entries.begin[1].first, 0x1FFF);
    EXPECT_EQ(p[0].psfb.sli.entries.begin[1].number, 0x1FFF);
    EXPECT_EQ(p[0].psfb.sli.entries.begin[1].pictureId, 0x3E);

    ASSERT_TRUE(p.Parse(Hex("84ce0006 11111111 00000000 33333333 07000000 44444444 08ffffff")));
    ASSERT_EQ(ZelVectorSize(&p[0].psfb.fir.entries), 2u);
    EXPECT_EQ(p[0].psfb.fir.entries.begin[1].ssrc, 0x44444444u);
    // The sequence number is the top byte alone: 0x08ffffff reads as 8, whatever the 24 reserved
    // bits below it hold.
    EXPECT_EQ(p[0].psfb.fir.entries.begin[1].sequenceNumber, 8);
    /* the reserved bytes are written as zero */
    EXPECT_EQ(ToHex(p.Write()), "84ce0006 11111111 00000000 33333333 07000000 44444444 08000000");

    /* an index byte of 0xFF reads as 31 */
    ASSERT_TRUE(p.Parse(Hex("85ce0004 11111111 00000000 33333333 090000ff")));
    // The index is the low five bits of its byte, 0xFF & 0x1F = 31, so stray high bits cannot push
    // it out of range.
    EXPECT_EQ(p[0].psfb.tstr.entries.begin[0].index, 31);
    EXPECT_EQ(p[0].psfb.tstr.entries.begin[0].sequenceNumber, 9);

    // The PB byte 0x0b counts 11 unused bits at the end: one whole byte and 3 bits of the byte
    // before it. The record keeps the 3 as paddingBits and leaves the whole byte out of the bit
    // string, so 20 - 12 - 2 - 1 = 5 bytes remain.
    ASSERT_TRUE(p.Parse(Hex("83ce0004 11111111 22222222 0b60 0102030405 00")));
    EXPECT_EQ(p[0].psfb.rpsi.paddingBits, 3);
    EXPECT_EQ(p[0].psfb.rpsi.payloadType, 96);
    EXPECT_EQ(p[0].psfb.rpsi.bitString.size, 5u);
}

TEST_F(ZelRtcpFeedback, MediaSsrcWarningsOfTmmbrAndTstr)
{
    struct Case
    {
        const char* name;
        const char* in;
        const char* out;
        // The TMMBR warning goes to the general RTCP category and the TSTR one to the feedback
        // category, so each row has to listen on its own.
        int category;
        const char* warning;
    } cases[] = {
        {"TMMBR", "82cd0004 11111111 22222222 33333333 0c0de0ff", "82cd0004 11111111 00000000 33333333 0c0de0ff",
         ZelRtcpGetLogCategory(), "Non-zero SSRC of media source in RTCP TMMBR message"},
        {"TSTR", "85ce0004 11111111 22222222 33333333 0900001f", "85ce0004 11111111 00000000 33333333 0900001f",
         ZelRtcpFeedbackGetLogCategory(), "Non-zero SSRC of media source in RTCP TSTR message"},
        {"TSTN", "86ce0004 11111111 22222222 33333333 0900001f", "86ce0004 11111111 22222222 33333333 0900001f",
         ZelRtcpFeedbackGetLogCategory(), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelLogCapture log(c.category, {2});
        Packet p;
        ASSERT_TRUE(p.Parse(Hex(c.in)));
        // The media SSRC is read and then written as zero for TMMBR and TSTR, while TSTN keeps it.
        // The expected text passes through Hex and ToHex too, so the spacing of the literals does
        // not matter.
        EXPECT_EQ(ToHex(p.Write()), ToHex(Hex(c.out)));
        if (c.warning)
            EXPECT_EQ(log.Messages(), std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(log.Messages().empty());
    }
}

/* What a compound with a generic NACK of several pairs reads as: the types of its subpackets in order,
   and the PID and BLP of each NACK, all of sender 0x11111111 about media 0x22222222. */
struct NackCase
{
    const char* name;
    // Raw bytes, already converted from the hex text.
    std::string bytes;
    std::vector<uint32_t> types; /* empty: refused */
    // In wire order over the whole compound: the pairs of two NACKs stand in one list.
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
};

// One report block in 32 bytes: a length of 7 means 8 words. The last word, 0x1000, is the delay
// since the last SR, which ExpectNackCase looks for after the parse.
const std::string kRr = "81c90007 44444444 55555555 10000005 00010010 00000020 aabb0000 00001000";
// The quoted ab stands for two raw characters: with the type and length bytes they fill one word,
// and a word of zeros ends the items, giving the 16 bytes that the length 3 announces.
const std::string kSdes = "81ca0003 44444444 0102'ab' 00000000";

std::vector<NackCase> NackCases()
{
    return {
        {"two pairs after an RR", Hex((kRr + "81cd0004 11111111 22222222 00640003 00700001").c_str()),
         {201, 205, 205},
         {{100, 3}, {112, 1}}},
        {"three pairs between an RR and an SDES",
         Hex((kRr + "81cd0005 11111111 22222222 00640003 00c80000 ffff8000" + kSdes).c_str()),
         {201, 205, 205, 205, 202},
         {{100, 3}, {200, 0}, {65535, 0x8000}}},
        {"two NACKs of two pairs, the last padded",
         Hex((kRr + "81cd0004 11111111 22222222 00010001 00200002 a1cd0004 11111111 22222222 00300003 00400004"
                    "00000004")
                 .c_str()),
         {201, 205, 205, 205, 205},
         {{1, 1}, {32, 2}, {48, 3}, {64, 4}}},
        {"the datagram ends inside the last pair", Hex((kRr + "81cd0005 11111111 22222222 00640003 00c80000 ffff").c_str()),
         {},
         {}},
        {"no pair", Hex((kRr + "81cd0002 11111111 22222222").c_str()), {}, {}},
    };
}

// Parses the case into a packet that may already hold other records, so it also shows that nothing
// of the old content is left in the result. Its ASSERTs return from this function only; the
// calling test goes on.
void ExpectNackCase(const NackCase& c, Packet& p)
{
    if (c.types.empty())
    {
        EXPECT_FALSE(p.Parse(c.bytes));
        return;
    }
    ASSERT_TRUE(p.Parse(c.bytes)) << ToHex(c.bytes);
    // The sizes must match before the loop, which indexes c.types with the packet's own index.
    ASSERT_EQ(p.size(), c.types.size());
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    for (size_t i = 0; i < p.size(); ++i)
    {
        EXPECT_EQ(p[i].packetType, c.types[i]) << i;
        if (p[i].packetType != ZEL_RTCP_RTPFB)
            continue;
        EXPECT_EQ(p[i].rtpfb.fmt, (uint32_t)ZEL_RTCP_RTPFB_NACK);
        EXPECT_EQ(p[i].rtpfb.senderSsrc, 0x11111111u);
        EXPECT_EQ(p[i].rtpfb.mediaSsrc, 0x22222222u);
        // Only NACK records add to the list, so the comparison after the loop covers the number,
        // order and values of the pairs at once.
        pairs.push_back({p[i].rtpfb.nack.pid, p[i].rtpfb.nack.blp});
    }
    EXPECT_EQ(pairs, c.pairs);
    /* the reports of the compound are kept */
    EXPECT_EQ(p[0].rr.ssrc, 0x44444444u);
    // Record 0 is the RR because every accepted case starts with kRr.
    ASSERT_EQ(ZelVectorSize(&p[0].rr.reportBlocks), 1u);
    EXPECT_EQ(p[0].rr.reportBlocks.begin[0].delaySinceLastSr, 0x1000u);
    /* written back, each pair is a NACK of its own that reads the same */
    Packet again;
    // The written bytes can't be compared with c.bytes: a NACK of two pairs takes 20 bytes, but
    // two NACKs of one pair take 32. So the first output is parsed again and the two outputs are
    // compared.
    ASSERT_TRUE(again.Parse(p.Write()));
    EXPECT_EQ(ToHex(again.Write()), ToHex(p.Write()));
}

TEST_F(ZelRtcpFeedback, NackOfSeveralPairsReadsAsOneNackPerPair)
{
    /* into a fresh packet, into one whose records are of other kinds, and into one with more of them */
    std::string everything;
    for (const char* hex : kWrittenKinds)
        everything += Hex(hex);
    for (const NackCase& c : NackCases())
    {
        SCOPED_TRACE(c.name);
        // These are new for each case, so a refused compound leaves nothing behind for the next
        // one.
        Packet fresh, reused, longer;
        ExpectNackCase(c, fresh);
        ASSERT_TRUE(reused.Parse(Hex(kWrittenKinds[2]) + Hex(kWrittenKinds[9]) + Hex(kWrittenKinds[0])));
        ExpectNackCase(c, reused);
        ASSERT_TRUE(longer.Parse(everything));
        ExpectNackCase(c, longer);
    }

    /* the row alone refuses a body that is not whole pairs, which a datagram's length cannot say */
    Bytes body(Hex("11111111 22222222 00640003 00c8"));
    ZelRtcpSubpacket s;
    EXPECT_FALSE(ZelRtcpSubpacketOpsForType(ZEL_RTCP_RTPFB)
                     ->constructFromBuffer(&s, &body.s, 0, body.s.size, ZEL_RTCP_RTPFB, ZEL_RTCP_RTPFB_NACK,
                                           ZelAllocatorGetDefault()));
    // The record is destructed even though its construction was refused, so constructFromBuffer
    // must leave something destructible behind when it returns false.
    ZelRtcpSubpacketDestruct(&s);
}

TEST_F(ZelRtcpFeedback, NackPairsSurviveEveryAllocationFailure)
{
    // The case with three pairs between an RR and an SDES: one NACK has to grow into three records
    // with another record still to follow.
    const NackCase c = NackCases()[1];
    // The loop has no end condition of its own. It allows one more allocation each round until the
    // parse gets through, so each failure point on the way is tried.
    for (int n = 0;; ++n)
    {
        ZelTestAllocator allocator;
        bool done;
        {
            // The packet lives in an inner scope so that it is gone before the allocator it uses.
            Packet packet(allocator.get());
            // This parse comes before FailAfter, so its allocations are not counted, and the
            // failing parse then meets a packet that already holds a record.
            ASSERT_TRUE(packet.Parse(Hex(kWrittenKinds[2])));
            allocator.FailAfter(n);
            done = packet.Parse(c.bytes);
            // The failures must stop here, or the write and the second parse inside ExpectNackCase
            // would run into them as well.
            allocator.Heal();
            /* whatever happened, every record can be written and destructed */
            Bytes out;
            // The result is ignored because a packet left by a failed parse may or may not be
            // writable; the call only has to cope with its records.
            ZelRtcpPacketWrite(&packet.p, &out.s);
            if (done)
                ExpectNackCase(c, packet);
        }
        if (done)
            break;
        // Ends the test if the parse never succeeds, which would otherwise loop forever.
        ASSERT_LT(n, 1000);
    }
}

/* More pairs than a NACK can usefully hold: the first ones are read, the compound kept. */
TEST_F(ZelRtcpFeedback, NackPairsHaveABound)
{
    const uint32_t pairs = 5000;
    std::string nack = Hex("81cd0000 11111111 22222222");
    // The length field is the word count less one: three words of header and SSRCs plus 5000
    // pairs, less one, is 5002 = 0x138A, stored as 0x13 and 0x8A.
    nack[2] = (char)((pairs + 2) >> 8);
    nack[3] = (char)(pairs + 2);
    // Pair k has PID k and BLP 0, so a record's PID tells which pair it came from.
    for (uint32_t k = 0; k < pairs; ++k)
        nack += std::string{(char)(k >> 8), (char)k, 0, 0};
    ZelLogCapture log(ZelRtcpGetLogCategory(), {2});
    Packet p;
    ASSERT_TRUE(p.Parse(Hex(kRr.c_str()) + nack + Hex(kSdes.c_str())));
    // One RR, 4096 NACKs and one SDES. Pair k sits at index k + 1, so index 4096 holds PID 4095,
    // and the SDES right after it shows that the 904 unread pairs were stepped over.
    ASSERT_EQ(p.size(), 1u + 4096u + 1u);
    EXPECT_EQ(p[4096].rtpfb.nack.pid, 4095);
    EXPECT_EQ(p[4097].packetType, (uint32_t)ZEL_RTCP_SDES);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Generic NACK of 5000 pairs: only the first 4096 are read"});
}

TEST_F(ZelRtcpFeedback, EmptyListsParseOrWriteAsTheirMessagesAllow)
{
    Packet p;
    /* a TMMBR without entries parses but is not written */
    ASSERT_TRUE(p.Parse(Hex("82cd0002 11111111 00000000")));
    EXPECT_EQ(p.Write(), "(write failed)");
    Bytes out;
    // Calling the record's own writer shows what the packet's write hides: it fails only after the
    // header and both SSRCs, 4 + 4 + 4 = 12 bytes, are out.
    EXPECT_FALSE(ZelRtcpSubpacketGetOps(&p[0])->writePacket(&p[0], &out.s, ZEL_FALSE));
    EXPECT_EQ(out.s.size, 12u); /* the common part stays in the output */

    ZelRtcpSubpacket s;
    ZelRtcpPsfbListConstructDefault(&s.psfb, ZEL_RTCP_PSFB_SLI, 1, 2, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&p.p, 0, &s));
    // An empty SLI list is written as a bare 12-byte message, unlike the empty lists of the three
    // types in the loop below.
    EXPECT_EQ(ToHex(p.Write()), "82ce0002 00000001 00000002");
    ZelRtcpSubpacketDestruct(&s);
    for (uint32_t fmt : {ZEL_RTCP_PSFB_FIR, ZEL_RTCP_PSFB_TSTR, ZEL_RTCP_PSFB_TSTN})
    {
        ZelRtcpPsfbListConstructDefault(&s.psfb, fmt, 1, 2, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRtcpPacketSetSubpacket(&p.p, 0, &s));
        EXPECT_EQ(p.Write(), "(write failed)") << fmt;
        // The next round constructs over s, so the record of this round has to be released first.
        ZelRtcpSubpacketDestruct(&s);
    }
}

TEST_F(ZelRtcpFeedback, RpsiPaddingBits)
{
    Bytes bits(Hex("0102030405"));
    ZelRtcpSubpacket s;
    ZelRtcpPsfbRpsiConstructFull(&s.psfb, 1, 2, 96, 3, &bits.s);
    // 12 bytes of header and SSRCs, PB and payload type, then 5 bytes of bits make 19, rounded up
    // to 20. The PB byte written is therefore 8 + 3 = 11 = 0x0b.
    EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(&s), 20u);
    Packet p;
    ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&p.p, &s));
    ZelRtcpSubpacketDestruct(&s);
    EXPECT_EQ(ToHex(p.Write()), ToHex(Hex("83ce0004 00000001 00000002 0b60 0102030405 00")));

    /* without a bit string the PB byte travels whole, padding bytes included */
    for (const char* hex : {"83ce0003 11111111 22222222 1060 0000", "83ce0004 11111111 22222222 3060 0000 00000000"})
    {
        ASSERT_TRUE(p.Parse(Hex(hex)));
        // Byte 12 is the PB byte, the first after the header and the two SSRCs. Its values 0x10
        // and 0x30 are 16 and 48 bits, exactly the 2 and 6 bytes that follow the payload type, so
        // no bit string is left.
        EXPECT_EQ(p[0].psfb.rpsi.paddingBits, Hex(hex)[12]);
        EXPECT_EQ(p[0].psfb.rpsi.bitString.size, 0u);
        EXPECT_EQ(ToHex(p.Write()), ToHex(Hex(hex)));
    }
}

TEST_F(ZelRtcpFeedback, UnknownLayoutsRefuseKnownFmts)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    Bytes eight(std::string(8, 'd')), six(std::string(6, 'd'));
    ZelRtcpSubpacket s;
    // Each row expects exactly one message, which fixes the order of the checks for RTPFB: a known
    // FMT is reported before a bad length, and a bad length before an FMT out of range.
    struct Case
    {
        const char* name;
        bool rtpfb;
        uint32_t fmt;
        Bytes* data;
        int category;
        const char* message;
    } cases[] = {
        {"RTPFB FMT 2 with a bad length", true, 2, &six, ZelRtcpGetLogCategory(),
         "Type field for unknown feedback is actually a known type"},
        {"RTPFB FMT 40", true, 40, &eight, ZelRtcpGetLogCategory(),
         "Unknown Transport Layer Feedback type is not in the range 0 - 31"},
        {"RTPFB FMT 40 with 6 bytes", true, 40, &six, ZelRtcpGetLogCategory(),
         "Length of unknown subpacket data is not a multiple of 4"},
        {"PSFB FMT 15", false, 15, &eight, ZelRtcpGetLogCategory(),
         "Type field for unknown feedback is actually a known type"},
        {"PSFB FMT 40", false, 40, &eight, ZelRtcpFeedbackGetLogCategory(),
         "Unknown Payload Specific Feedback type is not in the range 0 - 31"},
        {"PSFB FMT 7 with 6 bytes", false, 7, &six, ZelRtcpFeedbackGetLogCategory(),
         "Length of Payload Specific Feedback data is not a multiple of 4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ZelLogCapture log(c.category, {1});
        // Every constructor call in this loop is refused, so s holds no record afterwards and is
        // not destructed.
        if (c.rtpfb)
            EXPECT_EQ(ZelRtcpRtpfbUnknownConstructFull(&s.rtpfb, c.fmt, 1, 2, &c.data->s, a), nullptr);
        else
            EXPECT_EQ(ZelRtcpPsfbUnknownConstructFull(&s.psfb, c.fmt, 1, 2, &c.data->s, a), nullptr);
        EXPECT_EQ(log.Messages(), std::vector<std::string>{c.message});
    }

    ASSERT_NE(ZelRtcpRtpfbUnknownConstructFull(&s.rtpfb, 20, 1, 2, &eight.s, a), nullptr);
    // FMTs 1 and 30 are refused although they lie between 0 and 31, and 32 because it does not; 31
    // is accepted.
    EXPECT_FALSE(ZelRtcpRtpfbUnknownSetFeedbackMessageType(&s.rtpfb, 1));
    EXPECT_FALSE(ZelRtcpRtpfbUnknownSetFeedbackMessageType(&s.rtpfb, 30));
    EXPECT_FALSE(ZelRtcpRtpfbUnknownSetFeedbackMessageType(&s.rtpfb, 32));
    EXPECT_FALSE(ZelRtcpRtpfbUnknownSetData(&s.rtpfb, &six.s));
    EXPECT_TRUE(ZelRtcpRtpfbUnknownSetFeedbackMessageType(&s.rtpfb, 31));
    EXPECT_EQ(s.rtpfb.fmt, 31u);
    // Still 12 + 8 bytes: the refused SetData left the earlier data in place.
    EXPECT_EQ(ZelRtcpSubpacketGetPacketLength(&s), 20u);
    ZelRtcpSubpacketDestruct(&s);

    ASSERT_NE(ZelRtcpPsfbUnknownConstructFull(&s.psfb, 8, 1, 2, &eight.s, a), nullptr);
    EXPECT_FALSE(ZelRtcpPsfbUnknownSetFeedbackMessageType(&s.psfb, 4));
    EXPECT_FALSE(ZelRtcpPsfbUnknownSetData(&s.psfb, &six.s));
    EXPECT_TRUE(ZelRtcpPsfbUnknownSetFeedbackMessageType(&s.psfb, 16));
    EXPECT_EQ(s.psfb.fmt, 16u);
    ZelRtcpSubpacketDestruct(&s);
}

TEST_F(ZelRtcpFeedback, AssignAndReadAcrossFmts)
{
    // Declared before the packets, so both allocators outlive them.
    ZelTestAllocator mine, theirs;
    Packet destination(mine.get()), source(theirs.get());

    /* FIR onto TSTR: rebuilt as FIR with the TSTR record's allocator */
    ASSERT_TRUE(destination.Parse(Hex("85ce0004 11111111 00000000 33333333 0900001f")));
    ASSERT_TRUE(source.Parse(Hex("84ce0004 11111111 00000000 33333333 07000000")));
    ASSERT_NE(ZelRtcpPsfbAssign(&destination[0].psfb, &source[0].psfb), nullptr);
    EXPECT_EQ(destination[0].psfb.fmt, 4u);
    EXPECT_EQ(destination[0].psfb.fir.entries.allocator, mine.get());
    EXPECT_EQ(ToHex(destination.Write()), "84ce0004 11111111 00000000 33333333 07000000");

    /* unknown FMT 20 onto unknown FMT 21: a plain assignment keeping the allocator */
    ASSERT_TRUE(destination.Parse(Hex("95cd0003 11111111 22222222 abcdabcd")));
    ASSERT_TRUE(source.Parse(Hex("94cd0003 11111111 22222222 01010101")));
    // This pointer goes into the record itself and is read again after the assignment, which must
    // therefore work in place and not replace the record.
    ZelRtcpFeedbackUnknown* data = &destination[0].rtpfb.unknown;
    EXPECT_EQ(data->data.allocator, mine.get());
    ASSERT_NE(ZelRtcpRtpfbAssign(&destination[0].rtpfb, &source[0].rtpfb), nullptr);
    EXPECT_EQ(destination[0].rtpfb.fmt, 20u);
    EXPECT_EQ(data->data.allocator, mine.get());

    /* a FIR read into a record holding an SLI takes the buffer's allocator */
    ASSERT_TRUE(destination.Parse(Hex("82ce0003 11111111 22222222 00080083")));
    Bytes fir(Hex("84ce0004 11111111 00000000 33333333 07000000"), theirs.get());
    ASSERT_TRUE(ZelRtcpPacketAssignFromBuffer(&destination.p, &fir.s));
    // Differs from the assignments above, which kept the destination's allocator: reading from a
    // buffer across FMTs rebuilds the record with the buffer's one.
    EXPECT_EQ(destination[0].psfb.fir.entries.allocator, theirs.get());
    destination.Parse(Hex("80cf0000")); /* nothing of theirs left when they go */
}

TEST_F(ZelRtcpFeedback, BuiltMessagesWrite)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    Packet p;
    // One record is reused for four messages. It is destructed after the PLI and the TMMBR, whose
    // constructors take an allocator; those of the NACK and the value message take none.
    ZelRtcpSubpacket s;
    ZelRtcpRtpfbNackConstructFull(&s.rtpfb, 1, 2, 7, 0);
    // The setters replace the 7 and 0 given to the constructor: 500 is the 0x01f4 of the expected
    // bytes.
    ZelRtcpRtpfbNackSetPid(&s.rtpfb, 500);
    ZelRtcpRtpfbNackSetBlp(&s.rtpfb, 0x8001);
    ZelRtcpPacketAppendSubpacket(&p.p, &s);
    ZelRtcpRtpfbValueConstructFull(&s.rtpfb, 1, 2, 99);
    ZelRtcpPacketAppendSubpacket(&p.p, &s);
    ZelRtcpPsfbPliConstructFull(&s.psfb, 1, 2, a);
    ZelRtcpPacketAppendSubpacket(&p.p, &s);
    ZelRtcpSubpacketDestruct(&s);
    // Only the sender SSRC is given, and the media SSRC goes out as zero.
    ZelRtcpRtpfbTmmbrConstructDefault(&s.rtpfb, 1, a);
    ZelRtcpTmmbrEntry t = {3, 0x04000000};
    ZelVectorPushBack(&s.rtpfb.tmmbr.entries, &t);
    ZelRtcpPacketAppendSubpacket(&p.p, &s);
    ZelRtcpSubpacketDestruct(&s);
    EXPECT_EQ(ToHex(p.Write()), ToHex(Hex("81cd0003 00000001 00000002 01f48001"
                                         "83cd0003 00000001 00000002 00000063"
                                         "81ce0002 00000001 00000002"
                                         "82cd0004 00000001 00000000 00000003 04000000")));
}

} // namespace QUILO_UNITY_ID
} // namespace
