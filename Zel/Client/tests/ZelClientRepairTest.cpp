/*
 * Exercises how a media session that sends video reacts to RTCP feedback: lost-packet requests,
 * key frame requests, receiver reports and link bitrates. Most tests start with SendKeyFrame,
 * which yields a sender and the packets the peer read back, then build feedback from those SSRCs
 * and sequence numbers and pass it to Deliver. The results are read from the sender's statistics,
 * from the config.firs count of intra requests and from what the peer receives next. Time windows
 * are crossed by moving stored timestamps back under the sender's lock, not by sleeping. A source
 * lives on the test's stack, so it is unregistered before it is destructed.
 */
#include "Zel/Client/tests/ZelSenderFixture.h"

#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace senderfixture;

/* RTCP compounds written by the RTCP writers, parsed back and handed to the session's RTCP entry as
   the video connection's RTP session would. */
class RepairTest : public SenderTest
{
protected:
    uint32_t vp8Number = 0;
    ZelSharedPtr vp8;

    // The packet limit is in place before any sender is registered: SendKeyFrame's 2500 bytes then
    // split into three packets, and the tests index media[0] to media[2]. A cache of 64 holds all
    // three for retransmission.
    void SetUp() override
    {
        SenderTest::SetUp();
        config.maxPacket = 1000;
        config.packetCacheSize = 64;
        ConnectToPeer(true);
        vp8 = FormatNamed(2, "VP8", &vp8Number);
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&vp8);
        SenderTest::TearDown();
    }
    // Looks the connection up by its id and returns a pointer into the session's own entry, so the
    // caller releases nothing. An id without a connection gives nullptr, which Deliver passes on
    // unchecked; callers must name an existing connection.
    ZelRtpSession* Rtp(uint32_t connectionId)
    {
        for (ZelClientMediaConnectionEntry* e = s.connections.begin; e != s.connections.end; ++e)
            if (e->connection.impl->connectionId == connectionId)
                return &e->connection.impl->session;
        return nullptr;
    }
    /* Takes the subpackets' ownership. */
    void Deliver(std::vector<ZelRtcpSubpacket> subpackets, uint32_t connectionId = 2)
    {
        ZelRtcpPacket out, in;
        ZelRtcpPacketConstruct(&out, ZelAllocatorGetDefault());
        ZelRtcpPacketConstruct(&in, ZelAllocatorGetDefault());
        // An RTCP compound has to begin with a sender or receiver report, so an empty RR goes
        // ahead of the feedback. The session therefore sees this RR first in every delivery.
        ZelRtcpSubpacket rr;
        ZelRtcpRrConstructDefault(&rr.rr, ZelAllocatorGetDefault());
        rr.rr.ssrc = 0xFEED;
        ZelRtcpPacketAppendSubpacket(&out, &rr);
        ZelRtcpSubpacketDestruct(&rr);
        for (ZelRtcpSubpacket& p : subpackets)
        {
            ASSERT_TRUE(ZelRtcpPacketAppendSubpacket(&out, &p));
            // The compound is written only after this, so it does not depend on the caller's
            // subpacket. Destructing here is what makes Deliver the owner: callers must not
            // destruct what they passed in.
            ZelRtcpSubpacketDestruct(&p);
        }
        ZelString wire;
        ZelStringConstructCStr(&wire, "", ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelRtcpPacketWrite(&out, &wire));
        ASSERT_TRUE(ZelRtcpPacketAssignFromBuffer(&in, &wire));
        // The subpackets are handled in wire order on the calling thread. Handling has returned by
        // the time Deliver does, so a test can check counters right afterwards; only packets sent
        // in response may still be on their way.
        for (const ZelRtcpSubpacket* p = in.begin; p != in.end; ++p)
            ZelClientMediaSessionOnRtcpReceived(Rtp(connectionId), p);
        ZelStringDestruct(&wire);
        ZelRtcpPacketDestruct(&in);
        ZelRtcpPacketDestruct(&out);
    }
    // Asks for pid itself plus one packet for each bit set in blp, where bit n stands for pid + n
    // + 1. So blp 0 asks for one packet, and 0x0003 for three: pid, pid + 1 and pid + 2.
    static ZelRtcpSubpacket Nack(uint32_t ssrc, uint16_t pid, uint16_t blp)
    {
        ZelRtcpSubpacket p;
        ZelRtcpRtpfbNackConstructFull(&p.rtpfb, 0xFEED, ssrc, pid, blp);
        return p;
    }
    static ZelRtcpSubpacket Fir(std::vector<std::pair<uint32_t, uint8_t>> entries)
    {
        ZelRtcpSubpacket p;
        // A FIR names its targets in the entries, each an SSRC with its own command number, so the
        // media SSRC in the header stays 0.
        ZelRtcpPsfbListConstructDefault(&p.psfb, ZEL_RTCP_PSFB_FIR, 0xFEED, 0, ZelAllocatorGetDefault());
        for (auto& e : entries)
        {
            ZelRtcpFirEntry entry = {e.first, e.second};
            ZelVectorPushBack(&p.psfb.fir.entries, &entry);
        }
        return p;
    }
    // Overrides the measured round trip from which the session derives its repeat guards. The
    // session's lock is held because other threads may be using the value.
    void SetRoundTripMicroseconds(uint32_t us)
    {
        ZelMutexHold hold(&s.aba.lock);
        s.aba.roundTripTime = us;
    }
    /* A video source with its key frame sent and read back by the peer. */
    ZelClientSender* SendKeyFrame(const ZelSource* source, std::vector<ParsedRtp>* media,
                                  std::vector<uint8_t>* bytes)
    {
        ZelClientSender* sender = Register(source);
        if (sender == nullptr || !ZelClientMediaSessionSelectCodec(&s, source, &vp8, vp8Number))
            return nullptr;
        ZelClientMediaSessionEnableEncoder(&s, source, nullptr);
        bytes->resize(2500);
        // The pattern repeats only every 256 bytes, so a payload taken from the wrong place in the
        // frame is very unlikely to compare equal.
        for (size_t i = 0; i < bytes->size(); ++i)
            (*bytes)[i] = (uint8_t)(i * 7 + 1);
        ZelSharedPtr frame = VideoFrame(*bytes);
        EXPECT_EQ(ZelClientMediaSessionSendFrame(&s, source, &frame), ZEL_CLIENTSENDER_OK);
        ZelSharedPtrDestruct(&frame);
        *media = ReceiveSent(&peer, PacketsSent(sender));
        return sender;
    }
    static ZelClientSenderStats Stats(ZelClientSender* sender)
    {
        ZelClientSenderStats stats;
        ZelClientSenderGetStats(sender, &stats);
        return stats;
    }
    /* Waits for the shaper to let the retransmissions out. */
    static bool WaitRetransmitted(ZelClientSender* sender, uint32_t count)
    {
        for (int i = 0; i < 20000 && Stats(sender).packetsRetransmitted < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Stats(sender).packetsRetransmitted >= count;
    }
};

TEST_F(RepairTest, NackIsAnsweredWithRtxForEachSetBitAndIntraWhenTooOldOrNeverHeld)
{
    SetRoundTripMicroseconds(3000000); /* clamped to 1 s: no repeat gets through in this test */
    ZelSource source = MakeSource(2, "v", 100, 101, true);
    std::vector<ParsedRtp> media;
    std::vector<uint8_t> bytes;
    ZelClientSender* sender = SendKeyFrame(&source, &media, &bytes);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(media.size(), 3u);
    uint16_t first = media[0].seq;
    // Setting up may already have asked for intra frames, so the checks below compare with this
    // count and not with zero.
    int firsBefore = config.firs;

    Deliver({Nack(100, first, 0x0001)});
    std::vector<ParsedRtp> rtx = ReceiveSent(&peer, 2);
    ASSERT_EQ(rtx.size(), 2u);
    uint32_t rtxNumber = 0;
    ZelSharedPtr rtxFormat = FormatNamed(2, "rtx", &rtxNumber);
    ZelSharedPtrDestruct(&rtxFormat);
    for (size_t i = 0; i < rtx.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(rtx[i].ssrc, 101u);
        EXPECT_EQ(rtx[i].payloadType, rtxNumber);
        if (i > 0)
            EXPECT_EQ(rtx[i].seq, (uint16_t)(rtx[i - 1].seq + 1));
        ASSERT_GE(rtx[i].payload.size(), 2u);
        // An RTX payload starts with the original sequence number, two bytes with the high one
        // first; the original payload follows. The casts to uint16_t keep the comparisons right
        // when numbering wraps from 65535 to 0.
        uint16_t original = (uint16_t)(rtx[i].payload[0] << 8 | rtx[i].payload[1]);
        EXPECT_EQ(original, (uint16_t)(first + i));
        std::vector<uint8_t> body(rtx[i].payload.begin() + 2, rtx[i].payload.end());
        EXPECT_EQ(body, media[i].payload);
        /* The cached extension block goes along; its timing elements are written anew. */
        EXPECT_EQ(rtx[i].extension.size(), media[i].extension.size());
    }
    ASSERT_TRUE(WaitRetransmitted(sender, 2));

    /* Asked again within the round trip: nothing more goes out, but every NACK is counted. */
    Deliver({Nack(100, first, 0x0001)});
    ZelClientSenderStats stats = Stats(sender);
    EXPECT_EQ(stats.nacksReceived, 4u);
    EXPECT_EQ(stats.packetsNacked, 2u);
    EXPECT_EQ(stats.packetsRetransmitted, 2u);

    /* Once the round trip has passed, the same packet goes again, with the next RTX number. */
    {
        ZelMutexHold hold(&sender->lock);
        // 1.1 s back puts the last retransmission just outside the 1 s guard.
        ZelRtpPacketCacheGetEntry(&sender->packetCache, first)->retransmitTime -= 1100000000;
    }
    Deliver({Nack(100, first, 0)});
    std::vector<ParsedRtp> again = ReceiveSent(&peer, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].seq, (uint16_t)(rtx.back().seq + 1));
    EXPECT_EQ(config.firs, firsBefore);

    /* A packet first sent more than 5 s ago is repaired by an intra frame instead. */
    {
        ZelMutexHold hold(&sender->lock);
        ZelRtpPacketCacheGetEntry(&sender->packetCache, (uint16_t)(first + 2))->addedTime -= 6000000000;
    }
    Deliver({Nack(100, (uint16_t)(first + 2), 0)});
    EXPECT_EQ(config.firs, firsBefore + 1);
    // The two first repairs and the one after the guard make 3. Neither the repeat inside the
    // guard nor the packet that was too old is counted here.
    EXPECT_EQ(Stats(sender).packetsNacked, 3u);

    /* BLP 0x0005 asks for first, first + 1 and first + 3; the last was never sent and asks for an
       intra frame (the first two the encoder now declines: its key frame is on the way). */
    Deliver({Nack(100, first, 0x0005)});
    // Every requested packet counts, answered or not: 2 + 2 + 1 + 1 from the NACKs above and 3
    // from this one.
    EXPECT_EQ(Stats(sender).nacksReceived, 9u);
    EXPECT_EQ(config.firs, firsBefore + 2);

    ZelClientMediaSessionUnregisterLocalSource(&s, &source);
    ZelSourceDestruct(&source);
}

// The source has no RTX SSRC, so the repair must carry the original SSRC, sequence number and
// payload type; the peer cannot tell it from the first sending.
TEST_F(RepairTest, WithoutRtxThePacketIsResentAsItWas)
{
    SetRoundTripMicroseconds(10000);
    ZelSource source = MakeSource(2, "plain", 300, 0, false);
    std::vector<ParsedRtp> media;
    std::vector<uint8_t> bytes;
    ZelClientSender* sender = SendKeyFrame(&source, &media, &bytes);
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(media.size(), 3u);
    Deliver({Nack(300, media[1].seq, 0)});
    std::vector<ParsedRtp> resent = ReceiveSent(&peer, 1);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].ssrc, 300u);
    EXPECT_EQ(resent[0].seq, media[1].seq);
    EXPECT_EQ(resent[0].payloadType, media[1].payloadType);
    EXPECT_EQ(resent[0].payload, media[1].payload);
    ASSERT_TRUE(WaitRetransmitted(sender, 1));

    /* A round trip of 10 ms still guards 50 ms. */
    auto resentAgo = [&](ZelTime ns)
    {
        ZelMutexHold hold(&sender->lock);
        ZelRtpPacketCacheGetEntry(&sender->packetCache, media[1].seq)->retransmitTime =
            ZelTimeGetCurrentMonotonicTime() - ns;
    };
    resentAgo(20000000);
    Deliver({Nack(300, media[1].seq, 0)});
    EXPECT_EQ(Stats(sender).packetsRetransmitted, 1u);
    resentAgo(60000000);
    Deliver({Nack(300, media[1].seq, 0)});
    EXPECT_EQ(ReceiveSent(&peer, 1).size(), 1u);
    ZelClientMediaSessionUnregisterLocalSource(&s, &source);
    ZelSourceDestruct(&source);
}

// Counts the requests that the filters below take. They reach it through the session's userData,
// which must point here for as long as they are installed.
struct Filtered
{
    std::atomic<int> nacks{0};
    std::atomic<int> firs{0};
};

// Called once for each requested packet, not once per NACK. Returning ZEL_TRUE takes the request
// from the session, so the sender neither counts nor answers it.
ZelBool TakeNack(ZelClientMediaSession* session, const ZelSource*, uint32_t, uint16_t, void*)
{
    ++static_cast<Filtered*>(session->userData)->nacks;
    return ZEL_TRUE;
}

ZelBool TakeFir(ZelClientMediaSession* session, const ZelSource*, uint32_t, void*)
{
    ++static_cast<Filtered*>(session->userData)->firs;
    return ZEL_TRUE;
}

TEST_F(RepairTest, UnknownSsrcsAreLoggedAndTheOwnerMayTakeRequests)
{
    ZelSource source = MakeSource(2, "v", 100, 101, true);
    std::vector<ParsedRtp> media;
    std::vector<uint8_t> bytes;
    ZelClientSender* sender = SendKeyFrame(&source, &media, &bytes);
    ASSERT_NE(sender, nullptr);
    int firsBefore = config.firs;
    {
        ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client), {ZEL_LOGLEVEL_WARNING});
        /* The FIR's known entry is served, its unknown one logged. */
        Deliver({Nack(555, 1, 0xFFFF), Fir({{777, 1}, {100, 1}})});
        std::vector<std::string> messages = log.Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Received RTP FB NACK for unknown source 555"),
                  messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Received PSFB FIR for unknown ssrc 777"),
                  messages.end());
    }
    EXPECT_EQ(config.firs, firsBefore + 1);
    EXPECT_EQ(Stats(sender).firsAccepted, 1u);
    EXPECT_EQ(Stats(sender).nacksReceived, 0u);

    Filtered filtered;
    void* ownerData = s.userData;
    // userData is switched before the filters are installed and restored after they are removed.
    // In any other order a filter could cast the fixture's own owner data to Filtered.
    s.userData = &filtered;
    s.ownerCallbacks.nackFilter = TakeNack;
    s.ownerCallbacks.firFilter = TakeFir;
    // The NACK asks for three packets, hence three filter calls. FIR number 2 is new and would be
    // served without the filter, so the unchanged config.firs shows that the filter took it.
    Deliver({Nack(100, media[0].seq, 0x0003), Fir({{100, 2}})});
    s.ownerCallbacks.nackFilter = nullptr;
    s.ownerCallbacks.firFilter = nullptr;
    s.userData = ownerData;
    EXPECT_EQ(filtered.nacks, 3);
    EXPECT_EQ(filtered.firs, 1);
    EXPECT_EQ(Stats(sender).nacksReceived, 0u);
    EXPECT_EQ(config.firs, firsBefore + 1);
    ZelClientMediaSessionUnregisterLocalSource(&s, &source);
    ZelSourceDestruct(&source);
}

TEST_F(RepairTest, FirRepeatsWithinTwoRoundTripsAreIgnored)
{
    SetRoundTripMicroseconds(20000); /* clamped to 50 ms: repeats within 100 ms are ignored */
    ZelSource source = MakeSource(2, "v", 100, 101, true);
    std::vector<ParsedRtp> media;
    std::vector<uint8_t> bytes;
    ZelClientSender* sender = SendKeyFrame(&source, &media, &bytes);
    ASSERT_NE(sender, nullptr);
    // Ages the last served FIR by shifting its stored time. The shifts add up over the steps until
    // another FIR is served and sets the time afresh.
    auto moveLastFirBack = [&](ZelTime ns)
    {
        ZelMutexHold hold(&sender->lock);
        sender->lastFirTime -= ns;
    };
    // The third step also shows that an ignored repeat does not restart the window. Its 30 + 90 ms
    // count from the first FIR and exceed 100 ms; counted from the repeat, 90 ms would still be
    // too soon.
    struct Step
    {
        uint8_t seq;
        ZelTime movedBack; /* how long ago the last served FIR now lies, beyond the test's own time */
        uint32_t accepted; /* afterwards */
    } steps[] = {
        {7, 0, 1},
        {7, 30000000, 1},  /* 30 ms later: a repeat */
        {7, 90000000, 2},  /* 120 ms after the first: served */
        {8, 0, 3},         /* a new number is always served */
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE((int)step.seq);
        moveLastFirBack(step.movedBack);
        Deliver({Fir({{100, step.seq}})});
        EXPECT_EQ(Stats(sender).firsAccepted, step.accepted);
    }
    /* A disabled source serves none. */
    ZelClientMediaSessionDisableEncoder(&s, &source);
    Deliver({Fir({{100, 9}})});
    EXPECT_EQ(Stats(sender).firsAccepted, 3u);
    ZelClientMediaSessionUnregisterLocalSource(&s, &source);
    ZelSourceDestruct(&source);
}

struct Heard
{
    std::vector<uint32_t> bandwidths;
};

void OnAvailable(ZelClientMediaSession*, uint32_t bandwidth, void* user)
{
    static_cast<Heard*>(user)->bandwidths.push_back(bandwidth);
}

// Covers the two kinds of feedback that ask for no repair: loss figures, kept per sender, and the
// link bitrate, kept for the whole session.
TEST_F(RepairTest, ReportsReachTheSendersAndLinkBitrateReachesTheListeners)
{
    ZelSource source = MakeSource(2, "v", 100, 101, true);
    std::vector<ParsedRtp> media;
    std::vector<uint8_t> bytes;
    ZelClientSender* sender = SendKeyFrame(&source, &media, &bytes);
    ASSERT_NE(sender, nullptr);
    /* A report block about our secondary SSRC reaches the sender too. */
    ZelRtcpSubpacket rr;
    ZelRtcpRrConstructDefault(&rr.rr, ZelAllocatorGetDefault());
    rr.rr.ssrc = 0xBEEF;
    // Reports 5 packets lost in total and a loss fraction of 64, in units of 1/256, so 25 %. SSRC
    // 101 is the source's RTX stream, yet the figures must show up on the one sender that owns
    // both SSRCs.
    ZelRtcpReportBlock block = {101, 64, 5, 1000, 0, 0, 0};
    ZelVectorPushBack(&rr.rr.reportBlocks, &block);
    Deliver({rr});
    EXPECT_EQ(Stats(sender).cumulativeLost, 5u);
    EXPECT_EQ(Stats(sender).fractionLost, 64u);

    Heard heard;
    // The listener is stored as a plain function pointer, so nothing checks its signature:
    // OnAvailable must have exactly the parameters the session calls it with.
    ZelClientMediaSessionListener listener = {reinterpret_cast<void (*)(void)>(OnAvailable), &heard};
    ZelVectorPushBack(&s.availableBandwidthListeners, &listener);
    // Until a link bitrate arrives, the available bandwidth reads as the largest uint32_t value,
    // meaning no limit is known.
    EXPECT_EQ(ZelClientMediaSessionGetAvailableBandwidth(&s), 4294967295u);
    ZelRtcpSubpacket albr;
    ZelRtcpPsfbAfbAlbrConstructFull(&albr.psfb, 0xFEED, 750000, ZelAllocatorGetDefault());
    Deliver({albr});
    EXPECT_EQ(ZelClientMediaSessionGetAvailableBandwidth(&s), 750000u);
    EXPECT_EQ(heard.bandwidths, std::vector<uint32_t>{750000});
    // The listener points to heard on this test's stack, while the session lives on until
    // TearDown.
    ZelVectorClear(&s.availableBandwidthListeners);
    ZelClientMediaSessionUnregisterLocalSource(&s, &source);
    ZelSourceDestruct(&source);
}

// A successful pick hands out a reference that has to be released, while a failed one leaves
// nothing to release. The second session is asked once with no connections and once with the
// application connection listed ahead of audio, so the choice must go by media type and not by
// position.
TEST_F(RepairTest, FeedbackGoesOutOnVideoElseAudio)
{
    ZelMediaConnection picked;
    ASSERT_TRUE(ZelClientMediaSessionPickFeedbackConnection_(&s, &picked));
    EXPECT_EQ(picked.impl->mediaType, (uint32_t)ZEL_MEDIA_TYPE_Video);
    ZelMediaConnectionRelease(&picked);

    SessionOwner otherOwner;
    ZelClientMediaSession other;
    ASSERT_TRUE(Build(&other, &otherOwner, false, &table));
    EXPECT_FALSE(ZelClientMediaSessionPickFeedbackConnection_(&other, &picked));
    ConnectionList local;
    local.Add(transport, 3, ZEL_MEDIA_TYPE_Application, {{"H224", 4800}});
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&other, &local.v));
    ASSERT_TRUE(ZelClientMediaSessionPickFeedbackConnection_(&other, &picked));
    EXPECT_EQ(picked.impl->mediaType, (uint32_t)ZEL_MEDIA_TYPE_Audio);
    ZelMediaConnectionRelease(&picked);
    Finish(&other);
}

// The feedback thread and the owner loop both change what the allocation is computed from, with no
// lock of the test's own between them. Bitrates, limits and targets vary by round, so successive
// reallocations have different inputs.
TEST_F(RepairTest, ReallocationsFromTheTickRtcpAndOwnerThreadsRace)
{
    /* The tick runs every 100 ms; RTCP feedback and the owner reallocate beside it. */
    ZelSource source = MakeSource(2, "v", 100, 101, true);
    std::vector<ParsedRtp> media;
    std::vector<uint8_t> bytes;
    ZelClientSender* sender = SendKeyFrame(&source, &media, &bytes);
    ASSERT_NE(sender, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> delivered{0};
    std::thread rtcp(
        [&]
        {
            for (uint32_t i = 0; !stop; ++i)
            {
                ZelRtcpSubpacket albr;
                ZelRtcpPsfbAfbAlbrConstructFull(&albr.psfb, 0xFEED, 200000 + 1000 * (i % 500),
                                                ZelAllocatorGetDefault());
                // The FIR number wraps after 255 but differs from the one before in every round,
                // so it is never taken for a repeat. The NACK cycles through the three packets of
                // the key frame.
                Deliver({albr, Nack(100, media[i % 3].seq, 0), Fir({{100, (uint8_t)i}})});
                delivered++;
            }
        });
    /* On a loaded machine the feedback thread may not have run at all by the owner's 200th round:
       the owner goes on until feedback has come beside it. */
    for (uint32_t i = 0; i < 200 || delivered.load() < 3; ++i)
    {
        ZelClientMediaSessionSetMaxSendBandwidth(&s, 300000 + 1000 * (i % 7));
        ZelClientMediaSessionSetTargetEncodeBitRate(&s, 1, 100000 * (i % 4));
        ZelClientMediaSessionReallocateBandwidth(&s);
    }
    stop = true;
    // Joined before the source is unregistered, since the thread's feedback still names its SSRC
    // and reads media.
    rtcp.join();
    // Which bitrate came last depends on how many rounds the thread managed, so the check is only
    // that one was taken at all.
    EXPECT_NE(ZelClientMediaSessionGetAvailableBandwidth(&s), 4294967295u);
    ZelClientMediaSessionUnregisterLocalSource(&s, &source);
    ZelSourceDestruct(&source);
}

} // namespace QUILO_UNITY_ID
} // namespace
