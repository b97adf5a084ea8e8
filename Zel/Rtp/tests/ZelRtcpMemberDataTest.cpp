/*
 * Checks the statistics that RTCP keeps for remote and local sources, from sequence numbers, loss
 * and jitter to reports, SDES items and round trip times. Sequence and loss handling runs packet
 * by packet beside a model of the RFC 3550 code, and both must agree after each packet. The other
 * tests use values worked out by hand, and often set member fields directly to stand for time that
 * has passed. Small wrappers pair each construct with its destruct. Taking a report block changes
 * the member, since it closes the loss interval, so the order of such calls matters.
 */
#include "Zel/Rtp/ZelRtcpMemberData.h"
#include "Zel/Os/ZelRand48.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Rtp/ZelRtp.h"
#include "tests/support/AllLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* RFC 3550 A.1 and A.3 as published, without probation. The one change the engine makes: a packet
   after a large jump that does not restart the source is still counted as received. */
struct RfcSource
{
    uint16_t max_seq = 0;
    uint32_t cycles = 0;
    uint32_t base_seq = 0;
    // Wider than a sequence number on purpose: the initial 65537 can't equal any 16-bit value, so
    // no packet matches before a jump has been seen.
    uint32_t bad_seq = 0;
    uint32_t received = 0;
    uint32_t expected_prior = 0;
    uint32_t received_prior = 0;
    // Makes the first packet set the base. It then passes through the normal path with a distance
    // of 0 and is counted there, so received becomes 1.
    bool first = true;

    void init_seq(uint16_t seq)
    {
        base_seq = seq;
        max_seq = seq;
        bad_seq = 65536 + 1;
        cycles = 0;
        received = 0;
        received_prior = 0;
        expected_prior = 0;
    }
    void update_seq(uint16_t seq)
    {
        if (first)
        {
            init_seq(seq);
            first = false;
        }
        // The distance is taken modulo 65536: 2 after 65534 gives 4, a small step forward, and
        // 65534 after 2 gives 65532, a packet 4 late.
        uint16_t udelta = seq - max_seq;
        const int MAX_DROPOUT = 3000;
        const int MAX_MISORDER = 100;
        const int RTP_SEQ_MOD = 1 << 16;
        if (udelta < MAX_DROPOUT)
        {
            // A forward step that lands on a smaller number has passed 65535, so one more cycle of
            // 65536 is added.
            if (seq < max_seq)
                cycles += RTP_SEQ_MOD;
            max_seq = seq;
        }
        else if (udelta <= RTP_SEQ_MOD - MAX_MISORDER)
        {
            // A jump is believed only when the next number follows it. After 1009, a packet 6009
            // merely sets bad_seq to 6010; a packet 6010 then restarts the source with 6010 as its
            // base.
            if (seq == bad_seq)
                init_seq(seq);
            else
                bad_seq = (seq + 1) & (RTP_SEQ_MOD - 1);
        }
        // Reached by every packet, including duplicates, late ones and jumps, so received can
        // exceed the number expected and the loss can turn negative.
        received++;
    }
    /* fraction, cumulative lost (24-bit field), extended max */
    void report(uint8_t* fraction, int64_t* lost, uint32_t* extendedMax)
    {
        uint32_t extended_max = cycles + max_seq;
        uint32_t expected = extended_max - base_seq + 1;
        *lost = (int64_t)expected - received;
        // Only what came since the last report counts for the fraction. The priors are moved on
        // here, so each call starts a new interval.
        uint32_t expected_interval = expected - expected_prior;
        expected_prior = expected;
        uint32_t received_interval = received - received_prior;
        received_prior = received;
        // Signed, because duplicates can make it negative; such an interval reports a fraction of
        // 0.
        int64_t lost_interval = (int64_t)expected_interval - received_interval;
        if (expected_interval == 0 || lost_interval <= 0)
            *fraction = 0;
        else
            *fraction = (uint8_t)((lost_interval << 8) / expected_interval);
        *extendedMax = extended_max;
    }
};

// A remote member and a header for its packets, released together at the end of the scope, also
// when a failed ASSERT leaves the test early.
struct Remote
{
    ZelRtcpRemoteMember m;
    ZelRtpHeader h;
    explicit Remote(uint32_t rate = 90000)
    {
        // A constructor cannot use ASSERT, which returns from the function, so a failure here is
        // recorded and the test goes on.
        EXPECT_NE(ZelRtcpRemoteMemberConstruct(&m, 0xabc, rate, ZelAllocatorGetDefault()), nullptr);
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    }
    ~Remote()
    {
        ZelRtpHeaderDestruct(&h);
        ZelRtcpRemoteMemberDestruct(&m);
    }
    void Receive(uint16_t seq, uint32_t timestamp = 0)
    {
        h.sequenceNumber = seq;
        h.timestamp = timestamp;
        EXPECT_TRUE(ZelRtcpRemoteMemberRtpReceived(&m, &h, nullptr, 0));
    }
    // Not a plain getter: it ends the current loss interval, and a second block is refused until
    // another packet arrives.
    ZelRtcpReportBlock Block()
    {
        ZelRtcpReportBlock b = {};
        EXPECT_TRUE(ZelRtcpRemoteMemberPopulateReportBlock(&m, &b));
        return b;
    }
};

// Reads the 24-bit loss field as a signed number: 0xFFFFFB has bit 23 set and becomes 0xFFFFFB -
// 0x1000000 = -5.
int64_t Field24(int32_t stored)
{
    return (stored & 0x800000) ? (int64_t)(stored & 0xFFFFFF) - 0x1000000 : stored;
}

// Runs one script of sequence numbers through the member and the model and compares their state
// after each packet. The name and index in the messages tell which script broke and where.
void ExpectSameAsRfc(const std::vector<uint16_t>& script, const char* name)
{
    Remote r;
    RfcSource model;
    for (size_t i = 0; i < script.size(); ++i)
    {
        r.Receive(script[i]);
        model.update_seq(script[i]);
        ASSERT_EQ(r.m.maxSeq, model.max_seq) << name << " packet " << i;
        ASSERT_EQ(r.m.cycles, model.cycles) << name << " packet " << i;
        ASSERT_EQ(r.m.baseSeq, model.base_seq) << name << " packet " << i;
        ASSERT_EQ(r.m.badSeq, model.bad_seq) << name << " packet " << i;
        ASSERT_EQ(r.m.received, model.received) << name << " packet " << i;
        // Reports are taken after every seventh packet and after the last. Both sides must report
        // at the same points, because each report resets the interval that the next fraction is
        // based on.
        if (i % 7 == 6 || i + 1 == script.size())
        {
            uint8_t fraction;
            int64_t lost;
            uint32_t extendedMax;
            model.report(&fraction, &lost, &extendedMax);
            ZelRtcpReportBlock b = r.Block();
            ASSERT_EQ(b.fractionLost, fraction) << name << " packet " << i;
            // The model's loss is unlimited, while the field holds 24 signed bits, so the expected
            // value is clamped to -8388608 and 8388607 first.
            ASSERT_EQ(Field24(b.cumulativeLost), lost < -8388608   ? -8388608
                                                 : lost > 0x7FFFFF ? 0x7FFFFF
                                                                   : lost)
                << name << " packet " << i;
            ASSERT_EQ(b.highestSequence, extendedMax) << name << " packet " << i;
        }
    }
}

class ZelRtcpMemberDataTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(ZelRtpInitialize()); }
    void TearDown() override { ZelRtpUninitialize(); }
};

TEST_F(ZelRtcpMemberDataTest, SequenceAndLossFollowTheRfcReferenceCode)
{
    std::vector<uint16_t> inOrder, lossy, duplicates, reordered, wrap, restart, stray;
    for (uint16_t s = 0; s < 50; ++s)
        inOrder.push_back(s);
    // Every fifth packet is missing, the first one included, so this source starts at 101.
    for (uint16_t s = 100; s < 300; ++s)
        if (s % 5 != 0)
            lossy.push_back(s);
    for (uint16_t s = 10; s < 40; ++s)
    {
        duplicates.push_back(s);
        if (s % 3 == 0)
            duplicates.push_back(s);
    }
    // Yields 2, 0, 1, 5, 3, 4 and so on. The source starts at 2, so packets 0 and 1 are older than
    // its base.
    for (uint16_t s = 0; s < 60; s += 3)
    {
        reordered.push_back(s + 2);
        reordered.push_back(s);
        reordered.push_back(s + 1);
    }
    // The counter has 32 bits so that it can run past 65535; the cast then gives 65500 to 65535
    // followed by 0 to 63.
    for (uint32_t s = 65500; s < 65600; ++s)
        wrap.push_back((uint16_t)s);
    for (uint16_t s = 1000; s < 1010; ++s)
        restart.push_back(s);
    // A jump of 5000 exceeds the dropout limit of 3000. 6010 confirms it and restarts the source,
    // and 6011 is then an ordinary next packet.
    restart.push_back(6009);
    restart.push_back(6010);
    restart.push_back(6011);
    // Here no jump is confirmed: 5502 is followed by 503, and 65535 by 506, so the source carries
    // on from 502 and from 505.
    stray = {500, 501, 502, 5502, 503, 504, 505, 65535, 506};
    ExpectSameAsRfc(inOrder, "in order");
    ExpectSameAsRfc(lossy, "lossy");
    ExpectSameAsRfc(duplicates, "duplicates");
    ExpectSameAsRfc(reordered, "reordered");
    ExpectSameAsRfc(wrap, "wrap");
    ExpectSameAsRfc(restart, "restart");
    ExpectSameAsRfc(stray, "stray");

    ZelRand48 rng;
    // The fixed seed makes every run produce the same scripts, so a failing packet index can be
    // found again.
    ZelRand48Construct(&rng, 77, 0);
    for (int run = 0; run < 20; ++run)
    {
        std::vector<uint16_t> random;
        uint16_t seq = (uint16_t)ZelRand48Next(&rng);
        for (int i = 0; i < 3000; ++i)
        {
            // Of 1000 values, 700 step to the next packet, 150 skip ahead by 2 to 21, 100 go back
            // by 0 to 49, 40 repeat the current number and 10 jump ahead by 9930 to 9993, beyond
            // the dropout limit.
            uint32_t r = ZelRand48Next(&rng) % 1000;
            uint16_t next = r < 700   ? seq + 1
                            : r < 850 ? seq + 2 + r % 20
                            : r < 950 ? seq - r % 50
                            : r < 990 ? seq
                                      : seq + 3000 + r * 7;
            random.push_back(next);
            // Late and repeated packets leave the position alone. A jump moves it, so a plain next
            // step afterwards confirms the jump and restarts the source.
            if (r < 850 || r >= 990)
                seq = next;
        }
        ExpectSameAsRfc(random, "random");
    }
}

TEST_F(ZelRtcpMemberDataTest, ReportBlockEdgeCases)
{
    {
        Remote r;
        r.Receive(0);
        ZelRtcpReportBlock b = r.Block();
        EXPECT_EQ(b.highestSequence, 0u);
        EXPECT_EQ(b.cumulativeLost, 0);
        ZelRtcpReportBlock none;
        // No packet has arrived since the last block, so there is nothing to report.
        EXPECT_FALSE(ZelRtcpRemoteMemberPopulateReportBlock(&r.m, &none));
    }
    {
        Remote r;
        r.Receive(65535);
        r.Receive(0);
        // Passing from 65535 to 0 adds a full cycle, and the extended number is 65536 + 0.
        EXPECT_EQ(r.m.cycles, 65536u);
        EXPECT_EQ(r.Block().highestSequence, 65536u);
    }
    {
        Remote r;
        r.Receive(10);
        r.Receive(5010);
        EXPECT_EQ(r.m.badSeq, 5011u);
        // The packet that jumps is still counted. The next one, 5011, matches badSeq and starts
        // the count again from 1.
        EXPECT_EQ(r.m.received, 2u);
        r.Receive(5011);
        EXPECT_EQ(r.m.baseSeq, 5011u);
        EXPECT_EQ(r.m.received, 1u);
    }
    {
        /* 100 expected, 90 received in the interval: 2560 / 100. */
        Remote r;
        r.Receive(0);
        // Closes the interval holding packet 0, so that the next block covers exactly the packets
        // 1 to 100.
        r.Block();
        for (uint16_t s = 1; s <= 100; ++s)
            if (s % 10 != 5)
                r.Receive(s);
        ZelRtcpReportBlock b = r.Block();
        EXPECT_EQ(b.fractionLost, 25);
        EXPECT_EQ(b.cumulativeLost, 10);
        // The same 10 of 100 as a 32-bit fraction: 2^32 / 10, rounded down to 429496729. It is
        // much finer than the 8-bit 25 in the block.
        EXPECT_EQ(r.m.lossFraction, (uint32_t)((10ull << 32) / 100));
    }
    {
        Remote r;
        // Six copies of one packet: 1 expected less 6 received is -5, stored in 24 bits as
        // 0xFFFFFB.
        for (int i = 0; i < 6; ++i)
            r.Receive(7);
        EXPECT_EQ((uint32_t)r.Block().cumulativeLost, 0xFFFFFBu);
    }
    // Losses beyond the 24-bit signed range stick at its ends instead of wrapping: 9000000 becomes
    // 0x7FFFFF and -9000000 becomes 0x800000.
    const struct
    {
        int64_t lost;
        uint32_t field;
    } clamps[] = {{-5, 0xFFFFFB},       {9000000, 0x7FFFFF},  {0x7FFFFF, 0x7FFFFF},
                  {-8388608, 0x800000}, {-9000000, 0x800000}, {0, 0}};
    for (const auto& c : clamps)
    {
        ZelRtcpReportBlock b = {};
        ZelRtcpReportBlockSetCumulativeLost(&b, c.lost);
        EXPECT_EQ((uint32_t)b.cumulativeLost, c.field) << c.lost;
    }
}

TEST_F(ZelRtcpMemberDataTest, ReportBlockEchoesTheLastSr)
{
    Remote r;
    r.Receive(1);
    r.m.lastSrNtp = 0x1122334455667788ull;
    // Moves the arrival of the SR half a second into the past instead of waiting.
    r.m.lastSrTime = ZelTimeGetCurrentMonotonicTime() - 500000000;
    ZelRtcpReportBlock b = r.Block();
    // The middle 32 bits of the NTP time: the lower half of the seconds and the upper half of the
    // fraction.
    EXPECT_EQ(b.lastSr, 0x33445566u);
    // The delay counts 1/65536 s, so half a second is 32768. The upper bound leaves a minute for a
    // slow machine.
    EXPECT_GE(b.delaySinceLastSr, 32768u);
    EXPECT_LT(b.delaySinceLastSr, 32768u + 65536u * 60);
}

TEST_F(ZelRtcpMemberDataTest, JitterSkipsTheInitialisingPacket)
{
    /* At 1 Hz the arrival clock stays at 0 during the test, so transit follows the timestamps. */
    Remote r(1);
    r.Receive(1, 12345);
    EXPECT_EQ(r.m.jitter, 0u);
    r.Receive(2, 12345 + 1000);
    // The transit time changed by 1000. The field holds the scaled form of RFC 3550 A.8, 0 + 1000
    // - ((0 + 8) >> 4) = 1000, where a plain estimate would be 1000 / 16 = 62.
    EXPECT_EQ(r.m.jitter, 1000u);
}

struct Local
{
    ZelRtcpLocalMember m;
    ZelRtpHeader h;
    Local()
    {
        EXPECT_NE(ZelRtcpLocalMemberConstruct(&m, 0x5555, ZelAllocatorGetDefault()), nullptr);
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
    }
    ~Local()
    {
        ZelRtpHeaderDestruct(&h);
        ZelRtcpLocalMemberDestruct(&m);
    }
    // Counts one sent packet of the given size. A wall time of ZEL_TIME_INFINITE leaves the RTP
    // timestamps without an association to NTP time.
    void Send(uint32_t timestamp, ZelTime wall, uint32_t rate = 90000, uint32_t size = 100)
    {
        h.timestamp = timestamp;
        EXPECT_TRUE(ZelRtcpLocalMemberUpdateFromRtp(&m, &h, nullptr, size, wall, rate));
    }
};

// Owns an SR for one scope, so that its extension is released even when a test stops at an ASSERT.
struct Sr
{
    ZelRtcpSr sr;
    Sr() { ZelRtcpSrConstructDefault(&sr, ZelAllocatorGetDefault()); }
    ~Sr() { ZelRtcpSrDestruct(&sr); }
};

TEST_F(ZelRtcpMemberDataTest, SenderReportsExtrapolateTheAssociation)
{
    {
        Local l;
        Sr none;
        // Nothing has been sent yet, so there is no sender to report on.
        EXPECT_FALSE(ZelRtcpLocalMemberPopulateSr(&l.m, &none.sr));
        l.Send(1000, ZEL_TIME_INFINITE);
        l.Send(4000, ZEL_TIME_INFINITE);
        Sr s;
        ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&l.m, &s.sr));
        EXPECT_EQ(s.sr.ntpTimestamp, 0u);
        EXPECT_EQ(s.sr.rtpTimestamp, 4000u); /* unassociated: the latest packet's */
        EXPECT_EQ(s.sr.packetCount, 2u);
        EXPECT_EQ(s.sr.octetCount, 200u);
        EXPECT_EQ(s.sr.ssrc, 0x5555u);
        // A report that succeeds clears the flag; a failed one leaves it set, as the extension
        // test checks.
        EXPECT_FALSE(l.m.isSender);
    }
    /* 1 Jan 2020 plus half a second: NTP seconds 3786825600, fraction 2^31. */
    const ZelTime wall = 1577836800LL * 1000000000LL + 500000000;
    // The two ages differ in size: 1.5 s in nanoseconds times 2^32 still fits a signed 64-bit
    // integer, 3 hours do not.
    for (ZelTime back : {(ZelTime)1500000000, (ZelTime)(3LL * 3600 * 1000000000LL)})
    {
        Local l;
        l.Send(7777, wall);
        EXPECT_EQ(l.m.recentNtp, (3786825600ull << 32) | 0x80000000u);
        // Ages the association without waiting, so the report has to extrapolate from it by at
        // least this much.
        l.m.recentTime -= back;
        Sr s;
        ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&l.m, &s.sr));
        uint64_t ntpDelta = s.sr.ntpTimestamp - l.m.recentNtp;
        uint32_t rtpDelta = s.sr.rtpTimestamp - 7777u;
        EXPECT_GE(ntpDelta, (uint64_t)((double)back / 1e9 * 4294967296.0));
        // Time goes on between the send and the report, so only a lower bound is exact; the upper
        // one allows a minute more.
        EXPECT_LT(ntpDelta, (uint64_t)((double)(back + 60000000000LL) / 1e9 * 4294967296.0));
        /* RTP moves by the sample rate times the NTP advance. */
        EXPECT_NEAR((double)rtpDelta, (double)(uint32_t)(90000.0 * (double)ntpDelta / 4294967296.0), 1.0)
            << back;
    }
}

TEST_F(ZelRtcpMemberDataTest, ReportExtensionsTravelOnceInWholeWords)
{
    Local l;
    // An extension must be a multiple of 4 bytes, so 6 are refused and nothing of them shows up in
    // the report below.
    EXPECT_FALSE(ZelRtcpLocalMemberSetReportExtensionBytes(&l.m, "abcdef", 6, ZEL_FALSE));
    ASSERT_TRUE(ZelRtcpLocalMemberSetReportExtensionBytes(&l.m, "abcd", 4, ZEL_FALSE));
    // The last argument makes this call append to the stored bytes instead of replacing them.
    ASSERT_TRUE(ZelRtcpLocalMemberSetReportExtensionBytes(&l.m, "efgh", 4, ZEL_TRUE));
    l.Send(1, ZEL_TIME_INFINITE);
    Sr s;
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&l.m, &s.sr));
    EXPECT_EQ(std::string(s.sr.extension.data, s.sr.extension.size), "abcdefgh");
    l.Send(2, ZEL_TIME_INFINITE);
    Sr again;
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSr(&l.m, &again.sr));
    // The first report took the extension with it, so the second carries none.
    EXPECT_EQ(again.sr.extension.size, 0u);

    /* A broken extension (written past the setters) stops both reports; the SR is told of first. */
    ZelStringAssignCStr(&l.m.reportExtension, "xyzxyz");
    l.Send(3, ZEL_TIME_INFINITE);
    Sr broken;
    {
        e2e::AllLog log;
        EXPECT_FALSE(ZelRtcpLocalMemberPopulateSr(&l.m, &broken.sr));
        // The timestamp warning appears although the report is then refused, so it comes before
        // the check of the extension. Source 21845 is 0x5555.
        EXPECT_EQ(1u, log.Containing("Sending SR for source 21845: never associated timestamps."));
    }
    EXPECT_TRUE(l.m.isSender);
    ZelRtcpRr rr;
    ZelRtcpRrConstructDefault(&rr, ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelRtcpLocalMemberPopulateRr(&l.m, &rr));
    ZelStringAssignCStr(&l.m.reportExtension, "wxyz");
    // Once the length is a multiple of 4 again the receiver report succeeds, and it empties the
    // member's extension just as a sender report does.
    EXPECT_TRUE(ZelRtcpLocalMemberPopulateRr(&l.m, &rr));
    EXPECT_EQ(rr.ssrc, 0x5555u);
    EXPECT_EQ(rr.extension.size, 4u);
    EXPECT_EQ(l.m.reportExtension.size, 0u);
    ZelRtcpRrDestruct(&rr);
}

TEST_F(ZelRtcpMemberDataTest, SdesItemsSetReplaceAndRemove)
{
    Local l;
    ZelBool changed = ZEL_FALSE;
    // The steps build on each other, so their order matters. Setting the same text again or
    // removing an absent item succeeds without a change, and an empty text removes an item just as
    // a null one would.
    const struct
    {
        uint32_t type;
        const char* text;
        bool ok;
        bool changed;
    } steps[] = {
        {2, "name", true, true},   {1, "cname", true, true},  {1, "cname", true, false},
        {1, "other", true, true},  {3, nullptr, true, false}, {2, "", true, true},
        {4, nullptr, true, false},
    };
    for (const auto& s : steps)
    {
        EXPECT_EQ(ZelRtcpLocalMemberSetSdesItem(&l.m, s.type, s.text, &changed), s.ok);
        EXPECT_EQ(changed, s.changed) << s.type << " " << (s.text ? s.text : "(null)");
    }
    EXPECT_EQ(ZelRtcpLocalMemberGetSdesItem(&l.m, 2), nullptr);
    EXPECT_STREQ(ZelRtcpLocalMemberGetSdesItem(&l.m, 1), "other");
    // An SDES item stores its length in one byte, so 255 characters is the most it can hold.
    std::string longest(255, 'x'), tooLong(256, 'y');
    EXPECT_TRUE(ZelRtcpLocalMemberSetSdesItem(&l.m, 5, longest.c_str(), &changed));
    // Neither true nor false, so the check below shows that a refused call leaves the output
    // untouched.
    changed = 7;
    EXPECT_FALSE(ZelRtcpLocalMemberSetSdesItem(&l.m, 5, tooLong.c_str(), &changed));
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(ZelRtcpLocalMemberGetSdesItem(&l.m, 5), longest);

    ZelRtcpSdesChunk chunk;
    chunk.ssrc = 0;
    ZelVectorConstructDefault(&chunk.items, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateSdesChunk(&l.m, &chunk));
    // The CNAME and the 255-character item of type 5; item 2 was removed by its empty text.
    EXPECT_EQ(ZelVectorSize(&chunk.items), 2u);
    ASSERT_TRUE(ZelRtcpLocalMemberPopulateMinimalSdesChunk(&l.m, &chunk));
    // The chunk still held two items, so filling it replaces the old content instead of adding to
    // it.
    ASSERT_EQ(ZelVectorSize(&chunk.items), 1u);
    EXPECT_EQ(chunk.items.begin[0].type, 1u);
    EXPECT_EQ(chunk.ssrc, 0x5555u);
    // Removes the CNAME, this time without asking whether anything changed. Even a minimal chunk
    // needs it, so the next call is refused.
    ZelRtcpLocalMemberSetSdesItem(&l.m, 1, nullptr, nullptr);
    EXPECT_FALSE(ZelRtcpLocalMemberPopulateMinimalSdesChunk(&l.m, &chunk));
    ZelRtcpSdesChunkDestruct(&chunk);
}

TEST_F(ZelRtcpMemberDataTest, RoundTripTimes)
{
    Local l;
    // Without an association there is nothing to measure against; a last SR or a delay of 0 gives
    // no round trip time either.
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&l.m, 0x12345678, 100), ZEL_TIME_INFINITE);
    l.Send(1, 1577836800LL * 1000000000LL);
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&l.m, 0, 100), ZEL_TIME_INFINITE);
    EXPECT_EQ(ZelRtcpLocalMemberCalculateRoundTripTime(&l.m, 0x12345678, 0), ZEL_TIME_INFINITE);

    /* The echoed SR left 2 s before the association, across a change of the upper 16 bits of the
       seconds; the peer held it 0.5 s; the association is 0.1 s old. */
    l.m.recentNtp = 0x1235000100000000ull;
    l.m.recentTime = ZelTimeGetCurrentMonotonicTime() - 100000000;
    // The upper 16 bits are seconds: 0xFFFF is 2 s before the association's 0x0001 across the
    // wrap. The result is 2 + 0.1 - 0.5 = 1.6 s, with 1 ns of slack for rounding.
    uint32_t lsr = 0xFFFF0000u;
    int64_t rtt = ZelRtcpLocalMemberCalculateRoundTripTime(&l.m, lsr, 0x8000);
    EXPECT_GE(rtt, 1600000000 - 1);
    EXPECT_LT(rtt, 1600000000 + 60000000000LL);

    /* The SR is newer than the recent association's upper half: the other direction. */
    l.m.recentNtp = 0x1234FFFF00000000ull;
    // Now the SR's 0x0001 lies 2 s after the association's 0xFFFF, and the peer held it for 1 s:
    // -2 + 0.1 - 1 = -2.9 s. The negative result is returned as it is, not clamped.
    rtt = ZelRtcpLocalMemberCalculateRoundTripTime(&l.m, 0x00010000u, 0x10000);
    EXPECT_GE(rtt, -2000000000LL + 100000000 - 1000000000 - 1);
    EXPECT_LT(rtt, 0);

    Remote r;
    // An unknown round trip time is accepted but leaves the estimate unset, so the next real
    // sample becomes the first one.
    EXPECT_TRUE(ZelRtcpRemoteMemberUpdateRoundTripTime(&r.m, ZEL_TIME_INFINITE));
    EXPECT_EQ(r.m.rttEstimate, ZEL_TIME_INFINITE);
    EXPECT_TRUE(ZelRtcpRemoteMemberUpdateRoundTripTime(&r.m, 80000000));
    // The estimate is stored times 8. The first sample is taken whole; later ones count for an
    // eighth, so 160 ms after 80 ms gives 80 + 80 / 8 = 90 ms.
    EXPECT_EQ(r.m.rttEstimate / 8, 80000000);
    EXPECT_TRUE(ZelRtcpRemoteMemberUpdateRoundTripTime(&r.m, 160000000));
    EXPECT_EQ(r.m.rttEstimate / 8, 90000000);
}

TEST_F(ZelRtcpMemberDataTest, RemoteCnameReportsChanges)
{
    Remote r;
    ZelString old;
    ZelStringConstructDefault(&old, ZelAllocatorGetDefault());
    // Starts as true to show that the call writes it: the first CNAME of a source does not count
    // as a change.
    ZelBool changed = ZEL_TRUE;
    ASSERT_TRUE(ZelRtcpRemoteMemberSetCname(&r.m, "a@host", &changed, &old));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(ZelRtcpRemoteMemberSetCname(&r.m, "a@host", &changed, &old));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(ZelRtcpRemoteMemberSetCname(&r.m, "b@host", &changed, &old));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(ZelStringEqualCStr(&old, "a@host"));
    EXPECT_TRUE(ZelStringEqualCStr(&r.m.cname, "b@host"));
    // Both outputs may be null when the caller does not want them.
    ASSERT_TRUE(ZelRtcpRemoteMemberSetCname(&r.m, "c@host", nullptr, nullptr));
    ZelStringDestruct(&old);
}

TEST_F(ZelRtcpMemberDataTest, NackWindowSwitchAndCopies)
{
    ZelTestAllocator allocator;
    {
        ZelRtcpRemoteMember m;
        ASSERT_NE(ZelRtcpRemoteMemberConstruct(&m, 1, 8000, allocator.get()), nullptr);
        EXPECT_EQ(m.requestSeq, 255);
        // 65537 lies outside the 16-bit range, so no packet can look like the confirmation of a
        // jump yet.
        EXPECT_EQ(m.badSeq, 65537u);
        EXPECT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&m, 0));
        EXPECT_FALSE(m.nackEnabled);
        ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&m, 32));
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, allocator.get());
        h.sequenceNumber = 40;
        ZelRtcpRemoteMemberRtpReceived(&m, &h, nullptr, 0);
        EXPECT_EQ(m.nackTracker.latest, 40);
        // Marks packet 38, two behind the latest, as requested. This mark is what the copy and the
        // change of window below must keep.
        ZelNackTrackerSendNack(&m.nackTracker, 38);
        ZelRtcpLirEntry entry = {3, 1, 96, {}};
        ZelStringConstructCStr(&entry.description, "layer", allocator.get());
        ZelKeyValue<uint32_t, ZelRtcpLirEntry> kv = {3, entry};
        ASSERT_TRUE(ZelHashMapInsert(&m.lirRequests, &kv).second);
        // The entry is released right after the insert and the map is copied later, so the map has
        // to hold a description of its own.
        ZelStringDestruct(&entry.description);

        ZelRtcpRemoteMember copy;
        ASSERT_NE(ZelRtcpRemoteMemberConstructCopy(&copy, &m), nullptr);
        EXPECT_TRUE(copy.nackEnabled);
        EXPECT_TRUE(ZelNackTrackerIsNackPending(&copy.nackTracker, 38));
        EXPECT_EQ(ZelHashMapSize(&copy.lirRequests), 1u);
        // Changing the size from 32 to 64 keeps the pending requests; a size of 0 turns the
        // tracking off.
        ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&m, 64));
        EXPECT_TRUE(ZelNackTrackerIsNackPending(&m.nackTracker, 38));
        ASSERT_TRUE(ZelRtcpRemoteMemberSetNackWindow(&m, 0));
        EXPECT_FALSE(m.nackEnabled);
        // Assigning a member without tracking over one that has it must switch it off there as
        // well.
        ASSERT_NE(ZelRtcpRemoteMemberAssign(&copy, &m), nullptr);
        EXPECT_FALSE(copy.nackEnabled);
        ZelRtcpRemoteMemberDestruct(&copy);
        ZelRtpHeaderDestruct(&h);
        ZelRtcpRemoteMemberDestruct(&m);
    }
    for (int fail = 0; fail < 3; ++fail)
    {
        // Set once a round, so the local member draws on the allowed allocations before the remote
        // one does.
        allocator.FailAfter(fail);
        ZelRtcpLocalMember l;
        // Either result is accepted. A member that failed to construct is not destructed, so the
        // constructor itself has to give back what it had already allocated.
        if (ZelRtcpLocalMemberConstruct(&l, 1, allocator.get()) != NULL)
            ZelRtcpLocalMemberDestruct(&l);
        ZelRtcpRemoteMember m;
        if (ZelRtcpRemoteMemberConstruct(&m, 1, 1, allocator.get()) != NULL)
            ZelRtcpRemoteMemberDestruct(&m);
        allocator.Heal();
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
