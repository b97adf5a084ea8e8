/*
 * Drives local sources, their senders and the media session they belong to from outside, and
 * checks what comes out: packets at a peer, log lines, reference counts, cache and shaper state.
 * Most cases take the same path: a source record is registered and yields a sender, a selected
 * codec installs an encoder on it, enabling lets frames through, and the encoder's packets go to
 * the connection either directly or by way of the shaper. Tests at the sender level hold plain
 * source records and must unregister by record, while those with a ZelLocalSource go through its
 * handle and an owner that supplies stream numbers. Stub encoders replace entries of the codec
 * table before a codec is selected, since an encoder is built at selection. The threaded cases fix
 * one interleaving with hooks and flags, and bound each wait so that a deadlock ends as a failure.
 */
#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"
#include "Zel/Client/tests/ZelReceiveFixture.h"
#include "Zel/Client/tests/ZelSenderFixture.h"

#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Client/ZelResourceManagerReze.h"
#include "Zel/Client/ZelResourceManagerSolver.h"
#include "Zel/Client/ZelResourceManagerUpdate.h"
#include "Zel/Client/tests/ZelClientTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Video/Common/ZelRezeRecommendation.h"
#include "Zel/Video/Common/ZelVideoResolutionAndRate.h"
#include "tests/support/TestCodecPlugIn.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace senderfixture;

// Follows audio from the session's SendFrame to the datagram at the peer. Payload type, SSRC,
// sequence, byte order and the energy element are compared with values worked out separately from
// the samples, so a mistake made alike in sending and parsing has less room to hide.
TEST_F(SenderTest, AudioReachesThePeerWithItsHeadersSamplesAndEnergyElement)
{
    struct Case
    {
        bool extensions;
        bool expectEnergy;
    } cases[] = {{false, false}, {true, true}}; /* a later answer may add extensions, not take them back */
    // Both rounds run on one session and use the same SSRCs 5 and 6. The second can register them
    // only because the first unregisters its source at the end; without that step it would be
    // refused as a duplicate.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.extensions);
        ConnectToPeer(c.extensions);
        ZelSource source = MakeSource(0, "5", 5, 6, true);
        ZelClientSender* sender = Register(&source);
        ASSERT_NE(sender, nullptr);
        uint32_t pt = 0;
        // Format hands back the media handle and writes the number the connection uses for it into
        // pt. Both go into the selection together, and pt is what the parsed packets must carry
        // below.
        ZelSharedPtr l16 = Format(1, 0, &pt);
        ASSERT_TRUE(ZelClientMediaSessionSelectCodec(&s, &source, &l16, pt));
        ZelClientMediaSessionEnableEncoder(&s, &source, nullptr);
        uint8_t energyId = ZelMediaConnectionGetExtensionId(&s.connections.begin->connection,
                                                            ZEL_MEDIACONNECTION_EXT_Energy);
        // One-byte RTP header extensions have ids 1 to 14, and 15 is reserved, so an answer below
        // 15 means the element was negotiated. The same id is then used to look the element up in
        // each packet.
        EXPECT_EQ(energyId < 15, c.expectEnergy);

        /* A level below the element's 7 bits goes out as its quietest, never wrapped to a loud one. */
        std::vector<std::vector<int16_t>> frames = {{1, -2, 300, -32768}, {32767, 0, 5, 7}, {-1, -1, 2, 2}};
        // Energies are in decibels at or below zero, while the element holds the distance below
        // zero. So -20 gives 20, -200 would give 200 but stops at 127, and 5, louder than the
        // scale allows, stops at 0.
        const int energies[] = {-20, -200, 5};
        const int levels[] = {20, 127, 0};
        for (size_t i = 0; i < frames.size(); ++i)
        {
            ZelAudioFrame frame = AudioFrame(frames[i], energies[i], true);
            EXPECT_EQ(ZelClientMediaSessionSendFrame(&s, &source, &frame), ZEL_CLIENTSENDER_OK);
            ZelAudioFrameDestruct(&frame);
        }
        // Minus one marks that no packet was seen yet. The first sequence number is not
        // prescribed, so just the step from one packet to the next is checked.
        int previous = -1;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            const std::vector<int16_t>& samples = frames[i];
            ParsedRtp rtp;
            ASSERT_TRUE(Parse(peer.Receive(), &rtp));
            EXPECT_EQ(rtp.payloadType, pt);
            EXPECT_EQ(rtp.ssrc, 5u);
            // The sum is cut to 16 bits because RTP sequence numbers wrap: after 65535 the next
            // packet must carry 0, not 65536.
            if (previous >= 0)
                EXPECT_EQ(rtp.seq, (uint16_t)(previous + 1));
            previous = rtp.seq;
            std::vector<uint8_t> expected;
            for (int16_t v : samples)
            {
                // L16 is sent in network byte order, high byte first. The sample 300 becomes 1 and
                // 44, -2 becomes 255 and 254, and -32768 becomes 128 and 0. The cast to unsigned
                // comes before the shift so that the sign is not dragged along.
                expected.push_back((uint8_t)((uint16_t)v >> 8));
                expected.push_back((uint8_t)v);
            }
            EXPECT_EQ(rtp.payload, expected);
            // The frame was made with its last argument true, which is expected as the top bit of
            // the element: level 20 travels as 148. Without the negotiated element the lookup is
            // expected to answer -1.
            EXPECT_EQ(Element(rtp.extension, energyId), c.expectEnergy ? (levels[i] | 0x80) : -1);
        }
        ZelClientSenderStats stats;
        ZelClientSenderGetStats(sender, &stats);
        EXPECT_EQ(stats.packetsSent, 3u);
        // Three frames of four samples at two bytes each make 24. Headers and extension elements
        // are therefore outside this counter.
        EXPECT_EQ(stats.payloadBytesSent, 24u);
        ZelSharedPtrDestruct(&l16);
        ZelClientMediaSessionUnregisterLocalSource(&s, &source);
        ZelSourceDestruct(&source);
    }
}

// Walks through the answers a sender gives before anything can be sent, in the order it tests its
// conditions: disabled, then paused, then no encoder. It also covers codec selection and receiver
// reports, which need no peer.
TEST_F(SenderTest, EncodeStatusesAndSelectionsWithoutAPeer)
{
    ZelSource source = MakeSource(2, "7", 70, 71, true);
    ZelClientSender* sender = Register(&source);
    ASSERT_NE(sender, nullptr);
    ZelAudioFrame frame = AudioFrame({1, 2}, -10, false);
    /* Disabled wins over a missing encoder, and the frame still counts as input. */
    EXPECT_EQ(ZelClientSenderEncode(sender, &frame), ZEL_CLIENTSENDER_DISABLED);
    // The flag is set on the sender itself and not through the session, so the sender's own checks
    // are seen without the connection being enabled as well.
    sender->enabled = 1;
    EXPECT_EQ(ZelClientSenderEncode(sender, &frame), ZEL_CLIENTSENDER_NO_ENCODER);
    // Still without an encoder, so the answer PAUSED shows that the pause is tested ahead of the
    // missing encoder. It is cleared again for the rest of the test.
    sender->paused = 1;
    EXPECT_EQ(ZelClientSenderEncode(sender, &frame), ZEL_CLIENTSENDER_PAUSED);
    sender->paused = 0;
    ZelClientSenderStats stats;
    ZelClientSenderGetStats(sender, &stats);
    // Three frames were offered, one for each refusal, and all three count. The rate describes
    // what the source delivers, not what was encoded.
    EXPECT_EQ(stats.inputFramesPerSecond, 3u);
    /* Not connected: the session's own status. */
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&s, &source, &frame), ZEL_CLIENTSENDER_NOT_CONNECTED);
    // This record was never registered. Its answer differs from the one above because the session
    // reports an unknown source as such, even with no connection up.
    ZelSource unknown = MakeSource(2, "8", 80, 0, false);
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&s, &unknown, &frame), ZEL_CLIENTSENDER_NOT_REGISTERED);

    uint32_t pt = 0;
    ZelSharedPtr vp8 = Format(2, 0, &pt);
    ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &vp8, pt));
    // One construction is the baseline for the next selection. The count has to stay at 1 there,
    // since building an encoder again would lose its state for what is merely a new payload
    // number.
    EXPECT_EQ(config.constructed.load(), 1);
    /* Same name in another case and the same clock rate: the encoder stays. */
    ZelSharedPtr lower;
    ZelSharedPtr_ZelMediaConstruct(&lower, ZEL_MEDIA_TYPE_Video, "vp8", ZelAllocatorGetDefault());
    ZelSharedPtr_ZelMediaGet(&lower)->clockRate = 90000;
    EXPECT_TRUE(ZelClientSenderSelectCodec(sender, &lower, 101));
    EXPECT_EQ(config.constructed.load(), 1);
    // Keeping the encoder does not mean ignoring the call: the payload type moves to 101 while the
    // encoder stays the same.
    EXPECT_EQ(sender->payloadType, 101);
    ZelSharedPtr unregistered;
    ZelSharedPtr_ZelMediaConstruct(&unregistered, ZEL_MEDIA_TYPE_Video, "nothing", ZelAllocatorGetDefault());
    EXPECT_FALSE(ZelClientSenderSelectCodec(sender, &unregistered, 102));
    // A selection that finds no encoder must leave the old state whole. Had 102 been stored before
    // the lookup failed, the old encoder's packets would go out under a number that belongs to
    // another format.
    EXPECT_EQ(sender->payloadType, 101);
    /* The slot answers of a host without a sender, and of one with a connection that has no such format. */
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    ASSERT_NE(encoder, nullptr);
    // The expected number is the one Format read from the connection, although the sender's own
    // payloadType was changed to 101 above.
    EXPECT_EQ(ZelMediaEncoderHostGetPayloadType(encoder), pt);
    void* owner = encoder->owner;
    // The owner is taken away for a single call and put back at once, so that the release below
    // finds the encoder linked to its sender again.
    encoder->owner = nullptr;
    EXPECT_FALSE(ZelMediaEncoderHostSetPacketCacheSize(encoder, 10));
    encoder->owner = owner;
    ZelClientSenderReleaseEncoder(sender, encoder);

    /* A receiver report's 24-bit loss is signed. */
    ZelRtcpReportBlock block = {};
    // All 24 bits set is -1 in two's complement. Without extending the sign it would read as
    // 16777215 lost packets. The fraction, 12, is passed on unchanged.
    block.cumulativeLost = 0xFFFFFF;
    block.fractionLost = 12;
    ZelClientSenderProcessReceiverReport(sender, 1, &block);
    ZelClientSenderGetStats(sender, &stats);
    EXPECT_EQ((int32_t)stats.cumulativeLost, -1);
    EXPECT_EQ(stats.fractionLost, 12u);

    ZelSharedPtrDestruct(&unregistered);
    ZelSharedPtrDestruct(&lower);
    ZelSharedPtrDestruct(&vp8);
    ZelAudioFrameDestruct(&frame);
    ZelSourceDestruct(&unknown);
    ZelSourceDestruct(&source);
}

// Shows what the session keeps for each source: one entry by id and one for each SSRC, every entry
// with a reference of its own to the sender. Refusals have to leave those two maps and the counts
// untouched.
TEST_F(SenderTest, RegistrationRefusesTakenSsrcsAndCountsOneReferencePerEntry)
{
    ZelSource first = MakeSource(2, "1", 100, 101, true);
    ZelSource plain = MakeSource(0, "2", 200, 0, false);
    // Its own primary, 300, is free, yet its secondary 101 belongs to the first source. The other
    // refused record has a free SSRC and clashes by its id alone, so the two refusals come from
    // different checks.
    ZelSource sameSecondary = MakeSource(3, "3", 300, 101, true);
    ZelSource sameId = MakeSource(3, "1", 400, 0, false);
    ZelClientSender* a = Register(&first);
    ZelClientSender* b = Register(&plain);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Register(&sameSecondary, ZEL_REGISTER_DUPLICATE), nullptr);
    EXPECT_EQ(Register(&sameId, ZEL_REGISTER_DUPLICATE), nullptr);
    EXPECT_EQ(ZelHashMapSize(&s.localSources), 2u);
    // The entries are 100, 101 and 200. Neither 300 nor 400 is there, so a refused registration
    // does not leave the part that did fit behind.
    EXPECT_EQ(ZelHashMapSize(&s.localSsrcs), 3u);
    // Three is the id entry plus SSRCs 100 and 101; the plain source has the id entry and one
    // SSRC, which makes two. A registration that forgot one of these would free the sender while a
    // map still points at it.
    EXPECT_EQ(a->referenceCount.load(), 3);
    EXPECT_EQ(b->referenceCount.load(), 2);
    ZelBool secondary = ZEL_FALSE;
    // The lookup hands out a reference, which is why the found sender is released a few lines
    // further down. It also reports which of the two streams the number stands for.
    ZelClientSender* found = ZelClientMediaSessionFindSenderBySsrc_(&s, 101, &secondary);
    EXPECT_EQ(found, a);
    EXPECT_TRUE(secondary);
    ZelClientSenderRelease(found);
    ZelClientMediaSessionUnregisterLocalSource(&s, &plain);
    // Three entries less SSRC 200 leaves 100 and 101. The second unregistration of the same source
    // must then find nothing to take, or it would give up a reference twice.
    EXPECT_EQ(ZelHashMapSize(&s.localSsrcs), 2u);
    ZelClientMediaSessionUnregisterLocalSource(&s, &plain); /* warns, changes nothing */
    EXPECT_EQ(ZelHashMapSize(&s.localSources), 1u);
    for (ZelSource* x : {&first, &plain, &sameSecondary, &sameId})
        ZelSourceDestruct(x);
}

/* A record whose primary SSRC the session does not hold still takes out the secondary entry and its
   reference, and the closing line is written. */
TEST_F(SenderTest, UnregisteringWithAnUnknownPrimarySsrcStillRemovesTheSecondary)
{
    ZelSource registered = MakeSource(2, "1", 100, 101, true);
    // Same id and same secondary as the registered record, but primary 900, which no entry has.
    // That makes the id lookup and the secondary lookup succeed while the one between them fails.
    ZelSource stale = MakeSource(2, "1", 900, 101, true);
    ZelClientSender* sender = Register(&registered);
    ASSERT_NE(sender, nullptr);
    // An extra reference keeps the sender readable after the session has let go of it, so its
    // count can be checked below.
    ZelClientSenderRetain(sender);
    {
        ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client),
                          {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO});
        ZelClientMediaSessionUnregisterLocalSource(&s, &stale);
        // The list fixes the order of work as well as the wording: the id entry goes first, then
        // the primary is looked up and missed, then the secondary is removed. An early return on
        // the miss would cut the last two lines.
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Local source 1 unregistered.",
                                                            "Cannot unregister local ssrc 900. Not found.",
                                                            "Local secondary ssrc 101 unregistered.",
                                                            "Local ssrc 900 unregistered."}));
    }
    ZelBool secondary = ZEL_FALSE;
    EXPECT_EQ(ZelClientMediaSessionFindSenderBySsrc_(&s, 101, &secondary), nullptr);
    /* Ours and the primary entry's, which the stale record does not name. */
    EXPECT_EQ(sender->referenceCount.load(), 2);
    // What is left is the entry for 100. Of four references, three by the session and one by this
    // test, the stale record took back the id entry's and the one for 101.
    EXPECT_EQ(ZelHashMapSize(&s.localSsrcs), 1u);
    ZelClientSenderRelease(sender);
    ZelSourceDestruct(&registered);
    ZelSourceDestruct(&stale);
}

/* A stale record naming another sender's SSRCs leaves that sender's entries and references alone:
   taking them would lose its feedback routing and give up a reference it still counts on. */
TEST_F(SenderTest, UnregisteringARecordThatNamesAnotherSendersSsrcsLeavesThemToIt)
{
    ZelSource first = MakeSource(2, "1", 100, 101, true);
    ZelSource second = MakeSource(2, "2", 200, 201, true);
    // The id belongs to the first source and both numbers to the second. Such a record passes each
    // lookup by number alone, so the session has to compare the sender behind an entry with the
    // one the id led to.
    ZelSource stale = MakeSource(2, "1", 200, 201, true);
    ZelClientSender* a = Register(&first);
    ZelClientSender* b = Register(&second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->referenceCount.load(), 3);
    {
        ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client),
                          {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_INFO});
        ZelClientMediaSessionUnregisterLocalSource(&s, &stale);
        // SSRC 200 exists but belongs to another sender, and is reported as not found. No line
        // about 201 appears either, because the secondary is left in place as well.
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Local source 1 unregistered.",
                                                            "Cannot unregister local ssrc 200. Not found.",
                                                            "Local ssrc 200 unregistered."}));
    }
    EXPECT_EQ(b->referenceCount.load(), 3);
    for (uint32_t ssrc : {200u, 201u})
    {
        ZelBool secondary = ZEL_FALSE;
        ZelClientSender* found = ZelClientMediaSessionFindSenderBySsrc_(&s, ssrc, &secondary);
        EXPECT_EQ(found, b) << ssrc;
        // Both entries have to survive with their role intact: 200 as the primary and 201 as the
        // secondary of the same sender.
        EXPECT_EQ(secondary, ssrc == 201u ? ZEL_TRUE : ZEL_FALSE) << ssrc;
        if (found != nullptr)
            ZelClientSenderRelease(found);
    }
    // The id entry named by the stale record did go, which leaves that of source 2.
    EXPECT_EQ(ZelHashMapSize(&s.localSources), 1u);
    for (ZelSource* x : {&first, &second, &stale})
        ZelSourceDestruct(x);
}

/* An encoder acquired before its source went is still given back: looking the sender up first, and
   doing nothing when it is gone, would keep the encoder alive for good. */
TEST_F(SenderTest, AnEncoderAcquiredBeforeItsSourceWentIsStillReleased)
{
    ZelSource source = MakeSource(2, "7", 70, 0, false);
    ZelClientSender* sender = Register(&source);
    ASSERT_NE(sender, nullptr);
    uint32_t pt = 0;
    ZelSharedPtr vp8 = Format(2, 0, &pt);
    ASSERT_TRUE(ZelClientMediaSessionSelectCodec(&s, &source, &vp8, pt));
    // The encoder comes with a reference that the caller holds independently of the source's
    // registration.
    void* encoder = ZelClientMediaSessionAcquireEncoder(&s, &source);
    ASSERT_NE(encoder, nullptr);
    ZelClientMediaSessionUnregisterLocalSource(&s, &source);
    // The session has dropped the sender by now, yet the acquired reference must still keep the
    // encoder from being destructed. It goes only with the release that follows, made with a
    // source the session no longer knows.
    EXPECT_EQ(config.destructed.load(), 0);
    ZelClientMediaSessionReleaseEncoder(&s, &source, encoder);
    EXPECT_EQ(config.destructed.load(), config.constructed.load());
    ZelSharedPtrDestruct(&vp8);
    ZelSourceDestruct(&source);
}

// The connection counts the senders enabled on it and switches off when the last one leaves. Both
// sources share the video connection, so neither may switch it off under the other.
TEST_F(SenderTest, TheLastEncoderOffAConnectionDisablesIt)
{
    ZelSource one = MakeSource(2, "1", 100, 0, false);
    ZelSource two = MakeSource(2, "2", 200, 0, false);
    ASSERT_NE(Register(&one), nullptr);
    ASSERT_NE(Register(&two), nullptr);
    ZelClientMediaConnectionEntry* video = s.connections.begin + 1;
    ZelClientMediaSessionEnableEncoder(&s, &one, nullptr);
    ZelClientMediaSessionEnableEncoder(&s, &two, nullptr);
    // A count raised here would reach 3, and two disables would leave the connection running with
    // nobody sending on it.
    ZelClientMediaSessionEnableEncoder(&s, &two, nullptr); /* already enabled: no second use */
    EXPECT_EQ(video->enableCount, 2u);
    EXPECT_TRUE(video->connection.impl->enabled.load());
    EXPECT_EQ(ZelClientMediaSessionCountEnabledSenders(&s, 1), 2u);
    ZelClientMediaSessionDisableEncoder(&s, &one);
    // One sender is still enabled, so the count has gone from 2 to 1 and the connection has to
    // stay on.
    EXPECT_TRUE(video->connection.impl->enabled.load());
    ZelClientMediaSessionDisableEncoder(&s, &two);
    EXPECT_EQ(video->enableCount, 0u);
    EXPECT_FALSE(video->connection.impl->enabled.load());
    ZelSourceDestruct(&one);
    ZelSourceDestruct(&two);
}

/* An answer that drops a sender's connection moves it to what its source type finds; with nothing left
   the sender stays without one, and the log says so. */
TEST_F(SenderTest, ASenderWhoseConnectionIsRejectedMovesOrWarnsThatNoneIsLeft)
{
    ZelSource video = MakeSource(2, "1", 100, 0, false);
    ZelClientSender* sender = Register(&video);
    ASSERT_NE(sender, nullptr);
    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client), {ZEL_LOGLEVEL_WARNING});
    // The sender's connection is replaced when a new answer comes, so it is read under the
    // sender's lock. Zero stands for no connection at all, which is told apart from the ids 1, 2
    // and 7 used in this test.
    auto connectionOf = [&]
    {
        ZelMutexHold hold(&sender->lock);
        return sender->connection.impl != nullptr ? sender->connection.impl->connectionId : 0u;
    };
    EXPECT_EQ(connectionOf(), 2u);
    ConnectionList audioOnly;
    audioOnly.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
    // The new list holds the audio connection alone. The video sender is moved there instead of
    // losing its connection, and as something was found no warning may be logged.
    ZelClientMediaSessionConnect(&s, &audioOnly.v, 0);
    ASSERT_EQ(ZelVectorSize(&s.connections), 1u);
    EXPECT_EQ(connectionOf(), 1u);
    EXPECT_TRUE(log.Messages().empty());
    ConnectionList unknown;
    // Connection 7 was not part of the session before, so the answer adds nothing and drops the
    // last one it had. The session ends with an empty list and the sender with none.
    unknown.Add(transport, 7, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}});
    ZelClientMediaSessionConnect(&s, &unknown.v, 0);
    EXPECT_EQ(ZelVectorSize(&s.connections), 0u);
    EXPECT_EQ(connectionOf(), 0u);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{
                                  "No matching media connection found for source type interactive video"});
    ZelSourceDestruct(&video);
}

/* What the show listeners heard. */
struct Heard
{
    // The counts run on over all the cases of the test that uses them, so the expected numbers
    // there are totals and not counts for one case.
    int shows = 0, hides = 0;
    ZelSourceShowParameters last = {};
};
// The listener is stored as a plain function pointer without parameters, so the compiler cannot
// compare this signature with the one the session calls. The two must be kept equal by hand. The
// parameters are copied because the test reads them after the call has returned.
void OnShow(ZelClientMediaSession*, const ZelSource*, const ZelSourceShowParameters* p, void* user)
{
    Heard* h = static_cast<Heard*>(user);
    ++h->shows;
    h->last = *p;
}
void OnHide(ZelClientMediaSession*, const ZelSource*, void* user)
{
    ++static_cast<Heard*>(user)->hides;
}

// Feeds lists of numbered parameters as they come with the SHOW feedback and checks how they turn
// into a show, a hide or a refusal. Parameter 1 decides which: 1 shows, 0 hides, and a list
// without it is refused.
TEST_F(SenderTest, ShowAndHideFromThePeerReadOnlyParametersOneToTwelve)
{
    Heard heard;
    ZelClientMediaSessionListener show = {reinterpret_cast<void (*)(void)>(OnShow), &heard};
    ZelClientMediaSessionListener hide = {reinterpret_cast<void (*)(void)>(OnHide), &heard};
    ZelVectorPushBack(&s.showSourceListeners, &show);
    ZelVectorPushBack(&s.hideSourceListeners, &hide);
    ZelSource source = MakeSource(2, "1", 100, 0, false);
    struct Case
    {
        // Each pair is a parameter number and its value. In the expected presence bits, parameter
        // 5 sets 0x4, 3 and 4 together set 0x2, and 12 sets 0x100. A width without a height is
        // dropped, as a window needs both.
        std::vector<ZelRtcpShowParameter> entries;
        bool result;
        int shows, hides;
        uint32_t presence;
    } cases[] = {
        {{{2, 9}}, false, 0, 0, 0},                                     /* no enable */
        {{{1, 1}, {3, 640}, {5, 30}}, true, 1, 0, 0x4},                 /* 3 without 4: bit 1 clear */
        {{{1, 1}, {3, 640}, {4, 480}, {12, 7}}, true, 2, 0, 0x2 | 0x100},
        {{{1, 1}, {13, 5}, {0, 5}, {40, 1}}, true, 3, 0, 0},            /* outside 1 to 12: ignored */
        {{{1, 0}}, true, 3, 1, 0},
    };
    for (const Case& c : cases)
    {
        ZelVector<ZelRtcpShowParameter> entries;
        ZelVectorConstructDefault(&entries, ZelAllocatorGetDefault());
        for (const ZelRtcpShowParameter& e : c.entries)
            ZelVectorPushBack(&entries, &e);
        EXPECT_EQ(ZelClientMediaSessionProcessShowHideLocalSource(&s, &source, 100, &entries), c.result);
        EXPECT_EQ(heard.shows, c.shows);
        EXPECT_EQ(heard.hides, c.hides);
        // A hide carries no parameters, so the record still holds those of the show before it and
        // is not compared for that case.
        if (c.result && c.hides == 0)
            EXPECT_EQ(heard.last.presence, c.presence);
        ZelVectorDestruct(&entries);
    }
    // The last show came without a size. The 640 of the case before it must not linger, so each
    // list starts from empty parameters and does not build on the previous one.
    EXPECT_EQ(heard.last.windowSizeWidth, 0u);
    ZelSourceDestruct(&source);
}

/* What the far end asks of a local source reaches the resource manager whole, from the SHOW
   feedback and from a signaled show alike. */
TEST_F(SenderTest, ShowRequestsReachTheResourceManagerWithTheirPreferenceAndTradeoff)
{
    ZelSource source = MakeSource(2, "1", 100, 0, false);
    ZelClientSender* sender = Register(&source);
    ASSERT_NE(sender, nullptr);
    // These sessions run without the manager; the show path only needs it to hold the source.
    ZelResourceManager* manager = &s.resourceManager;
    manager->enabled = ZEL_TRUE;
    // The source's constraints are added under id "1", the id of the registered source, since the
    // id is what links a show request to the manager's entry.
    TestVideoSource camera("1");
    ZelResourceManagerSourceEntry entry;
    ZelResourceManagerSourceEntryConstruct(&entry, "1", nullptr, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelResourceManagerAddVideoSourceConstraints(manager, &camera.record, &entry));
    ZelResourceManagerSourceEntryDestruct(&entry);
    // The entry given to the manager has been destructed by now, so this pointer must lead to the
    // manager's own copy. It stays in use over both halves of the test to see that copy change.
    const ZelResourceManagerSourceEntry* stored = *manager->sourceEntries.begin;
    const ZelVideoSourceConstraints* record = manager->constraints.videoSources.begin;

    {
        ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main),
                          {ZEL_LOGLEVEL_INFO});
        ZelVector<ZelRtcpShowParameter> entries;
        ZelVectorConstructDefault(&entries, ZelAllocatorGetDefault());
        // The enable comes last on purpose: the values before it must be collected first and
        // judged when the whole list has been read.
        for (ZelRtcpShowParameter e :
             {ZelRtcpShowParameter{2, 9}, ZelRtcpShowParameter{5, 15}, ZelRtcpShowParameter{1, 1}})
            ZelVectorPushBack(&entries, &e);
        EXPECT_TRUE(ZelClientMediaSessionProcessShowHideLocalSource(&s, &source, 100, &entries));
        ZelVectorDestruct(&entries);
        // Just the two values that were sent are marked as present. The enable decides that this
        // is a show and is not a parameter to be stored.
        EXPECT_EQ(stored->showParameters.presence,
                  ZEL_SHOWPARAMETERS_PREFERENCE | ZEL_SHOWPARAMETERS_FRAMESPERSEC);
        EXPECT_EQ(stored->showParameters.preference, 9u);
        EXPECT_EQ(stored->showParameters.framesPerSec, 15u);
        EXPECT_EQ(record->preference[1], 9u);
        std::vector<std::string> messages = log.Messages();
        // The line has to appear exactly once for one feedback message, which shows that the new
        // preference reaches the manager through a single path and is not applied twice.
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Show param change. Setting new preference for source: 1, preference: 9"),
                  1);
    }

    // A signaled show carries a trade-off and a connection the SHOW feedback cannot.
    ZelShowParameters signaled = {};
    signaled.presence = ZEL_SHOWPARAMETERS_PREFERENCE | ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF |
                        ZEL_SHOWPARAMETERS_CONNECTIONID;
    signaled.preference = 4;
    signaled.temporalSpatialTradeoff = 12;
    signaled.connectionId = 3;
    ZelClientMediaSessionEnableEncoder(&s, &source, &signaled);
    // Compares the whole set, not single fields. The frame rate of 15 from the feedback above is
    // absent from the signaled set, so equality also means that a new show replaces the old
    // parameters and does not merge with them.
    EXPECT_TRUE(ZelShowParametersEqual(&stored->showParameters, &signaled));
    EXPECT_EQ(record->preference[1], 4u);
    // The presence bits of the second candidate sit one above those of the first, which is why 1
    // is added to match index 1 of the value array. A value stored without its bit would not count
    // as given.
    EXPECT_TRUE(ZelBitVectorIsSet(&record->presence, ZEL_VIDEOSOURCE_BIT_Tradeoff + 1));
    EXPECT_EQ(record->tradeoff[1], 12u);
    ZelClientMediaSessionDisableEncoder(&s, &source);
    ZelSourceDestruct(&source);
}

/* The owner may call the session under its own lock while the manager's callbacks take that lock (as
   the manager's owners do). A tick is held in its step, under the state lock, until it has the
   owner's lock; the owner meanwhile retires the source's encoder under it. Telling the manager of
   that must not wait for the running tick, or each thread waits for the other. */
TEST_F(SenderTest, AnEncoderRetiredUnderTheOwnersLockDoesNotWaitForTheRunningTick)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelSource source;
    uint32_t payloadType = 0;
    ZelClientSender* sender = ConnectedVideoSender(&source, &payloadType);
    ASSERT_NE(sender, nullptr);
    ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
    ASSERT_NE(encoder, nullptr);
    // The reference was taken only to prove that an encoder is installed. It has to go back here,
    // or clearing the sender would not retire the encoder and the case would not be reached.
    ZelMediaEncoderRelease(encoder);
    ZelMutex ownerLock;
    ASSERT_NE(ZelMutexConstruct(&ownerLock), nullptr);
    std::atomic<bool> ticking{false}, ownerHeld{false}, retired{false};
    {
        // Runs inside the manager's tick. It first reports that the tick is under way, then waits
        // for the owner to have its lock before asking for that lock itself. Each side raises its
        // flag before it waits for the other's, so either may arrive first.
        ZelTestHookScope tick("ZelResourceManagerRun_",
                              [&]
                              {
                                  ticking = true;
                                  EXPECT_TRUE(e2e::PollUntil([&] { return ownerHeld.load(); }, 30));
                                  ZelMutexLock(&ownerLock);
                                  ZelMutexUnlock(&ownerLock);
                              });
        ASSERT_TRUE(ZelResourceManagerStart(&s.resourceManager));
        // Takes the owner's lock, waits until the tick is inside its step and clears the encoder
        // with the lock held. If clearing waited for the manager's state lock, the tick would be
        // waiting for the owner's lock at the same time and neither could go on.
        std::thread owner(
            [&]
            {
                ZelMutexLock(&ownerLock);
                ownerHeld = true;
                EXPECT_TRUE(e2e::PollUntil([&] { return ticking.load(); }, 30));
                ZelClientSenderClearEncoder(sender);
                ZelMutexUnlock(&ownerLock);
                retired = true;
            });
        // The wait is for the flag and not for the thread, because a join has no time limit and
        // would hang where this can give up after its limit.
        if (!e2e::PollUntil([&] { return retired.load(); }, 30))
        {
            /* Both threads are stuck, and the teardown would join them. */
            std::fprintf(stderr,
                         "deadlock: the encoder's retirement waits for the tick holding the state lock\n");
            std::abort();
        }
        // The owner is joined and the manager stopped inside the hook's scope. The hook and the
        // thread use locals of this test by reference, including a lock that is destructed further
        // down.
        owner.join();
        EXPECT_TRUE(ZelResourceManagerStop(&s.resourceManager));
    }
    EXPECT_EQ(ZelClientSenderGetEncoder(sender), nullptr);
    ZelMutexDestruct(&ownerLock);
    ZelSourceDestruct(&source);
}

/* A video plug-in's Stop waits for its encoding thread, and that thread's REZE callback takes the
   manager's lock. This one's thread reports once when told, and its Stop gives up after a while so
   that a deadlock fails the test instead of hanging it. */
struct ReportingPlugIn
{
    // A copy of the stock table, one for each instance, so that single entries can be replaced
    // without touching the encoders of other tests.
    ZelMediaEncoderOps ops = testcodec::kVideoEncoderOps;
    std::atomic<bool> installing{false}, letInstall{false}, report{false}, reported{false}, stopGaveUp{false};
    ZelResourceManager* manager = nullptr;
    std::thread encoding;
    // The entries of an operations table are plain function pointers and cannot capture an
    // instance, so they reach it through this pointer. It limits the type to one live instance at
    // a time.
    static inline ReportingPlugIn* current = nullptr;

    explicit ReportingPlugIn(ZelResourceManager* m) : manager(m)
    {
        current = this;
        // The encoder is constructed with the address of this instance's table. With the stock
        // table passed instead, the replaced Stop and SetServerParams would not be called on it.
        ops.Construct =
            [](void*, const ZelSharedPtr* media, void* owner, void* context, ZelAllocator* allocator)
        { return testcodec::EncoderConstruct_(&current->ops, media, owner, context, allocator); };
        /* Holds the codec change open: the sender's encoder is being replaced. */
        ops.SetServerParams = [](ZelMediaEncoder*, const ZelShowParameters*)
        {
            // The exchange makes only the first call wait. Later calls find the flag already set
            // and return at once, so a second delivery of parameters cannot block the test again.
            if (!current->installing.exchange(true))
                e2e::PollUntil([] { return current->letInstall.load(); }, 30);
        };
        // Asks the encoding thread for its report and waits for it, as a real Stop waits for its
        // thread to finish. If the caller holds the manager's lock, the report cannot complete;
        // the wait then ends after its limit with stopGaveUp set, and the normal stop runs in
        // either case.
        ops.Stop = [](ZelMediaEncoder* e)
        {
            current->report = true;
            if (!e2e::PollUntil([] { return current->reported.load(); }, 10))
                current->stopGaveUp = true;
            testcodec::Stop_(e);
        };
        // Stands in for the thread that encodes. It waits to be told, sends one recommendation
        // into the manager, which needs the manager's lock, and marks that as done after the
        // callback has returned.
        encoding = std::thread(
            [this]
            {
                e2e::PollUntil([this] { return report.load(); }, 60);
                ZelRezeRecommendation rec;
                ZelRezeRecommendationConstruct(&rec, ZelAllocatorGetDefault());
                rec.resolutionChange = 1;
                ZelResourceManagerProcessRezeCallback(manager, &rec);
                ZelRezeRecommendationDestruct(&rec);
                reported = true;
            });
    }
    // The flag is raised first so that a thread nobody asked for a report still leaves its wait,
    // as the join would otherwise last until that wait runs out. The static pointer is cleared
    // once nothing can use it any more.
    ~ReportingPlugIn()
    {
        report = true;
        encoding.join();
        current = nullptr;
    }
};

/* The encoder of a sender cleared during a codec change stays on it; a read of the CPU factors that
   then drops the sender's last reference stops that encoder, and must not hold the manager's lock
   while the Stop waits for the encoding thread. Both readers: the public getter and a solve. */
TEST_F(SenderTest, AFactorReadThatStopsAnEncoderDoesNotHoldTheManagerLock)
{
    ZEL_TEST_NEEDS_HOOKS();
    // Two ways to the same read of the encoders' factors. The getter asks directly, while the
    // solve works on a copy of the store and is limited to the encode subproblem by its bit mask,
    // so that no other part of the solver takes part.
    const std::pair<const char*, std::function<void(ZelResourceManager*)>> readers[] = {
        {"getter", [](ZelResourceManager* m) { ZelResourceManagerGetCurrentCpuEncodePixelRate(m); }},
        {"solve",
         [](ZelResourceManager* m)
         {
             ZelResourceManagerConstraints copy;
             ASSERT_TRUE(ZelResourceManagerCopyStore(m, &copy));
             ZelResourceUpdate update;
             ZelResourceUpdateConstruct(&update, ZelAllocatorGetDefault());
             ZelResourceManagerSolveCopy(m, &copy, 1u << ZEL_RM_SUBPROBLEM_Encode, &update);
             ZelResourceUpdateDestruct(&update);
             ZelResourceManagerConstraintsDestruct(&copy);
         }},
    };
    for (const auto& entry : readers)
    {
        SCOPED_TRACE(entry.first);
        const std::function<void(ZelResourceManager*)>& read = entry.second;
        ReportingPlugIn plugIn(&s.resourceManager);
        // The stub is entered for H264 while the source starts on another codec, so it is the
        // change of codec below that builds it and stays held open in its SetServerParams.
        ZelCodecTableSetEncoder(&table, "H264", &plugIn.ops, &config);
        ZelSource source = MakeSource(2, "9", 90, 91, true);
        uint32_t payloadType = 0;
        ASSERT_NE(RegisterSelected(&source, 2, &payloadType), nullptr);
        ZelSharedPtr h264 = FormatNamed(2, "H264", &payloadType);
        std::thread change([&] { ZelClientMediaSessionSelectCodec(&s, &source, &h264, payloadType); });
        // The change has to be inside the installation before anything else moves. From here on a
        // clear cannot remove the encoder at once, because the change is still at work on it.
        ASSERT_TRUE(e2e::PollUntil([&] { return plugIn.installing.load(); }, 30));

        std::atomic<bool> reading{false}, letGo{false}, done{false};
        std::thread reader;
        {
            // Stops the reader at the point where it already holds a reference to the sender. The
            // unregistration then takes away the session's references and leaves the reader with
            // the last one.
            ZelTestHookScope window("ZelClientMediaSessionGetVideoEncoderAverage",
                                    [&]
                                    {
                                        reading = true;
                                        e2e::PollUntil([&] { return letGo.load(); }, 30);
                                    });
            reader = std::thread(
                [&]
                {
                    read(&s.resourceManager);
                    done = true;
                });
            ASSERT_TRUE(e2e::PollUntil([&] { return reading.load(); }, 30));
            /* The reader holds the sender; its encoder is cleared while the change holds it open. */
            ZelClientMediaSessionUnregisterLocalSource(&s, &source);
            // The change is let finish first and the reader afterwards. In the other order the
            // change could still hold the sender, and the last reference would not be dropped by
            // the reader.
            plugIn.letInstall = true;
            change.join();
            letGo = true;
            ASSERT_TRUE(e2e::PollUntil([&] { return done.load(); }, 60));
            // Joined before the hook's scope ends, since the reader and the hook share the flags
            // declared above by reference.
            reader.join();
        }
        // The flag says who waited for whom: it is set when Stop ran out of time before the report
        // came through, which happens if the factor read still held the manager's lock while
        // dropping the sender.
        EXPECT_FALSE(plugIn.stopGaveUp) << "deadlock: the encoder's Stop waited for its REZE callback, which "
                                           "waited for the manager's lock the "
                                           "factor read held";
        EXPECT_TRUE(plugIn.reported);
        ZelSharedPtrDestruct(&h264);
        ZelSourceDestruct(&source);
    }
}

/* A timer marked running never starts: every packet fed stays queued until it is released. */
void HoldShaper(ZelRateShaper* shaper, bool held)
{
    // The flag is read when a packet is fed, so it is changed under the timer's lock. Clearing it
    // does not send what is queued; the timer starts with the next packet fed.
    ZelMutexHold hold(&shaper->timerLock);
    shaper->timerRunning = held ? ZEL_TRUE : ZEL_FALSE;
}

/* A packet as the shaper holds it, its real sequence number marked queued in the sender's cache. */
ZelShapedRtpPacket* QueuedPacket(ZelClientSender* sender, uint32_t ssrc, uint16_t seq, bool intra,
                                 bool retransmission = false)
{
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    header.ssrc = ssrc;
    header.sequenceNumber = seq;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 4, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, 4);
    // The sequence number goes in twice, in the header and as the last number. The two differ for
    // a real retransmission, whose header counts on the secondary stream while the other number
    // names the original packet.
    ZelShapedRtpPacket* packet = ZelMediaConnectionQueuedPacketConstruct(
        nullptr, &header, nullptr, &payload, nullptr, nullptr, ssrc, ZEL_TIME_INFINITE, 1, intra,
        retransmission, nullptr, seq, ZelAllocatorGetDefault());
    // Without a sender the packet gets no marks, which suits an SSRC the session does not know.
    if (sender != nullptr)
    {
        // The cache and the slice counter belong to the sender and are changed under its lock. The
        // entry is added before its mark is set, because the mark is kept in the entry.
        ZelMutexHold hold(&sender->lock);
        ZelRtpPacketCacheAddEntry(&sender->packetCache, &header, nullptr, ZEL_FALSE, ZEL_FALSE);
        ZelRtpPacketCacheSetQueued(&sender->packetCache, seq, 1);
        if (intra)
            ++sender->queuedIntraSlices;
    }
    // The packet lives on after both locals are gone, so it must not depend on them. Whoever
    // receives it passes it to a send or a drop, and both free it.
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    return packet;
}

// A packet in the shaper leaves two marks at its sender: the queued mark of its cache entry and,
// for an intra slice, a count. Every way out of the shaper has to take them back, or the sender
// goes on believing that the packet is still waiting.
TEST_F(SenderTest, ShapedPacketsLeavingADisabledConnectionOrDroppedClearTheirMarks)
{
    ZelSource source = MakeSource(2, "1", 100, 101, true);
    ZelClientSender* sender = Register(&source);
    ASSERT_NE(sender, nullptr);
    // The cache has to be on, as the queued marks are stored in its entries.
    ZelClientSenderSetPacketCacheSize(sender, 64);
    /* The video connection is not enabled: the packet is dropped with its marks cleared. */
    EXPECT_FALSE(ZelClientMediaSessionSendShaped(&s, QueuedPacket(sender, 100, 10, true), 1, 0));
    // Building the packet raised the count to 1. Sending fails here, but that must not keep it
    // there.
    EXPECT_EQ(sender->queuedIntraSlices, 0u);
    EXPECT_EQ(ZelRtpPacketCacheGetQueued(&sender->packetCache, 10), 0);
    ZelClientMediaSessionDropShaped(&s, QueuedPacket(sender, 100, 11, true));
    EXPECT_EQ(sender->queuedIntraSlices, 0u);
    EXPECT_EQ(ZelRtpPacketCacheGetQueued(&sender->packetCache, 11), 0);
    /* On the secondary stream a retransmission leaves its original's mark, or every later NACK of it
       would be refused as queued; a FEC packet carries a media packet's number it never marked. */
    struct Secondary
    {
        bool drop;
        bool retransmission;
        uint8_t queuedAfter;
    } secondary[] = {{false, true, 0}, {true, true, 0}, {false, false, 1}, {true, false, 1}};
    uint16_t seq = 20;
    for (const Secondary& c : secondary)
    {
        SCOPED_TRACE(testing::Message() << "drop " << c.drop << " retransmission " << c.retransmission);
        // All four packets are on secondary SSRC 101 and have the mark set for their number. A
        // retransmission has to clear it, sent or dropped. A packet that is not one, standing for
        // FEC, has to leave it at 1 because the mark belongs to the media packet of that number.
        ZelShapedRtpPacket* packet = QueuedPacket(sender, 101, seq, false, c.retransmission);
        if (c.drop)
            ZelClientMediaSessionDropShaped(&s, packet);
        else
            EXPECT_FALSE(ZelClientMediaSessionSendShaped(&s, packet, c.retransmission ? 2 : 1, 0));
        EXPECT_EQ(ZelRtpPacketCacheGetQueued(&sender->packetCache, seq), c.queuedAfter);
        // Each case gets a number of its own, so that a mark left by one cannot satisfy the next.
        ++seq;
    }
    /* Unknown SSRCs: nothing sent, the packet still freed (the leak checker watches). */
    EXPECT_FALSE(ZelClientMediaSessionSendShaped(&s, QueuedPacket(nullptr, 999, 1, false), 1, 0));
    ZelClientMediaSessionDropShaped(&s, QueuedPacket(nullptr, 999, 1, false));
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    header.ssrc = 999;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, ZelAllocatorGetDefault());
    // Zero bytes is the answer for a header whose SSRC no sender holds. The comparison further
    // down reads the same zero as nothing taken over.
    EXPECT_EQ(ZelClientMediaSessionSendRtp(&s, &s.connections.begin->connection, ZEL_TRUE, &header, nullptr, &payload,
                                           nullptr, ZEL_TIME_INFINITE, 1, ZEL_FALSE, ZEL_FALSE, 0, 1),
              0u);
    /* While the session is going, drops touch nothing but the packet. */
    ZelShapedRtpPacket* late = QueuedPacket(sender, 100, 12, true);
    s.destroying = ZEL_TRUE;
    ZelClientMediaSessionDropShaped(&s, late);
    s.destroying = ZEL_FALSE;
    // This time the marks must stay as set, 1 and 1, which shows that the drop did not look the
    // sender up while the session is being destroyed.
    EXPECT_EQ(sender->queuedIntraSlices, 1u);
    EXPECT_EQ(ZelRtpPacketCacheGetQueued(&sender->packetCache, 12), 1);
    /* Queued, a packet counts as handed over; refused by a stopped shaper, it was handed to nobody. */
    header.ssrc = 100;
    // The running shaper comes first because stopping it lasts for the rest of the test. The
    // expectation compares a zero result with the flag, so it demands bytes in the first round and
    // none in the second.
    for (const bool stopped : {false, true})
    {
        SCOPED_TRACE(stopped);
        if (stopped)
            ZelBandwidthManagerStop(&s.bandwidthManager);
        EXPECT_EQ(ZelClientMediaSessionSendRtp(&s, &s.connections.begin->connection, ZEL_TRUE, &header, nullptr,
                                               &payload, nullptr, ZEL_TIME_INFINITE, 1, ZEL_FALSE, ZEL_FALSE, 0,
                                               13) == 0,
                  stopped);
    }
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    ZelSourceDestruct(&source);
}

/* Counts encoder-created reports. */
std::atomic<int> g_created{0};
void OnEncoderCreated(ZelClientMediaSession*, const ZelSource*, uint32_t, ZelMediaEncoder*, void*, uint32_t)
{
    ++g_created;
}

// Four threads select codecs on one sender at the same time. Whatever the order, one encoder may
// be left at the end, each other one must have been destructed, and none may have been announced
// without being installed.
TEST_F(SenderTest, RacingSelectionsInstallEachEncoderOnceAndKeepTheLast)
{
    g_created = 0;
    ZelClientMediaSessionListener listener = {reinterpret_cast<void (*)(void)>(OnEncoderCreated), nullptr};
    ZelVectorPushBack(&s.encoderCreatedListeners, &listener);
    ZelSource source = MakeSource(2, "1", 100, 0, false);
    ZelClientSender* sender = Register(&source);
    ASSERT_NE(sender, nullptr);
    uint32_t vp8Number = 0, h264Number = 0;
    ZelSharedPtr vp8 = Format(2, 0, &vp8Number), h264 = Format(2, 1, &h264Number);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                // The sum of thread and step picks the codec: odd takes VP8, even takes H264. At
                // the same step neighbouring threads ask for different codecs, and each thread
                // changes its mind with every step, which gives 80 selections that keep replacing
                // one another.
                for (int i = 0; i < 20; ++i)
                    ZelClientSenderSelectCodec(sender, (t + i) % 2 ? &vp8 : &h264, (t + i) % 2 ? vp8Number : h264Number);
            });
    for (std::thread& t : threads)
        t.join();
    /* Superseded pending encoders were never installed, so never reported. */
    EXPECT_LE(g_created.load(), config.constructed.load());
    // Exactly one of the constructed encoders is alive, the installed one. A lost encoder would
    // make the left side smaller, and one destructed twice would make it larger.
    EXPECT_EQ(config.destructed.load() + 1, config.constructed.load());
    ZelSharedPtr installed;
    ZelSharedPtrConstructDefault(&installed);
    EXPECT_TRUE(ZelClientSenderGetMedia(sender, &installed));
    ZelSharedPtrDestruct(&installed);
    ZelSharedPtrDestruct(&vp8);
    ZelSharedPtrDestruct(&h264);
    ZelSourceDestruct(&source);
}

/* A plug-in that, like the video ones, hands its packets to the sender under its own lock and takes
   that lock in its setters. On the first setter call a delivery is under way: it holds the plug-in's
   lock while it enters the sender to store new show parameters. */
struct LockingPlugIn
{
    // Recursive, because a delivery holds it while it calls the sender, and the sender may call
    // the setter back on that same thread.
    std::recursive_mutex lock;
    ZelClientSender* sender = nullptr;
    ZelShowParameters wanted = {};
    ZelShowParameters last = {};
    std::thread delivery;
    int calls = 0;
    bool stalled = false;
};
LockingPlugIn* g_plugIn = nullptr;

void LockingSetServerParams(ZelMediaEncoder*, const ZelShowParameters* parameters)
{
    LockingPlugIn* p = g_plugIn;
    // The delivery is started on the first call alone. The call that brings its parameters later
    // must not start another one.
    if (p->calls++ == 0)
    {
        // Waiting for the promise makes sure that the new thread has the plug-in's lock before
        // this one tries for it. Otherwise this thread could win the lock and the conflict would
        // not come about.
        std::promise<void> holding;
        p->delivery = std::thread(
            [p, &holding]
            {
                std::lock_guard<std::recursive_mutex> hold(p->lock);
                holding.set_value();
                ZelClientSenderSetServerParameters(p->sender, &p->wanted);
            });
        holding.get_future().wait();
    }
    /* Called under the sender's lock, this waits on a delivery that waits on that lock. Polled: the
       thread checker does not follow the timed locks of the standard library. */
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The lock becomes free when the delivery gets through the sender. If the installer calls this
    // with the sender's lock held, the delivery cannot finish; after the deadline the stall is
    // noted and the call returns without the lock, so that the test ends.
    while (!p->lock.try_lock())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            p->stalled = true;
            return;
        }
        std::this_thread::yield();
    }
    p->last = *parameters;
    p->lock.unlock();
}

// Declared ahead because the table below needs this function and the function in turn hands out
// the table's address.
ZelMediaEncoder* LockingConstruct(void*, const ZelSharedPtr* media, void* owner, void* context, ZelAllocator* allocator);
const ZelMediaEncoderOps kLockingOps = []
{
    ZelMediaEncoderOps ops = testcodec::kVideoEncoderOps;
    ops.Construct = LockingConstruct;
    ops.SetServerParams = LockingSetServerParams;
    return ops;
}();
ZelMediaEncoder* LockingConstruct(void*, const ZelSharedPtr* media, void* owner, void* context, ZelAllocator* allocator)
{
    return testcodec::EncoderConstruct_(&kLockingOps, media, owner, context, allocator);
}

TEST_F(SenderTest, InstallingAnEncoderLeavesTheSenderFreeForItsDeliveriesAndKeepsTheirParameters)
{
    LockingPlugIn plugIn;
    // The setter has no argument that leads to the test's object, so it is reached through this
    // global. It is set before the table can produce an encoder.
    g_plugIn = &plugIn;
    ZelCodecTableSetEncoder(&table, "VP8", &kLockingOps, &config);
    ZelSource source = MakeSource(2, "1", 100, 0, false);
    plugIn.sender = Register(&source);
    ASSERT_NE(plugIn.sender, nullptr);
    plugIn.wanted.presence = ZEL_SHOWPARAMETERS_BANDWIDTH;
    plugIn.wanted.bandwidth = 384000;
    uint32_t number = 0;
    ZelSharedPtr vp8 = Format(2, 0, &number);
    // The selection builds the encoder and calls its setter once, during which the delivery stores
    // a bandwidth of 384000 in the sender. When the encoder is published, the sender has to notice
    // that its parameters have changed since and call the setter again.
    EXPECT_TRUE(ZelClientSenderSelectCodec(plugIn.sender, &vp8, number));
    plugIn.delivery.join();
    EXPECT_FALSE(plugIn.stalled);
    /* The delivery stored its parameters before the encoder was published: they are given again. */
    EXPECT_EQ(plugIn.calls, 2);
    // The second call is the one that counts. Keeping what the first was given would leave the
    // encoder without the bandwidth that had been stored in the meantime.
    EXPECT_EQ(plugIn.last.presence, ZEL_SHOWPARAMETERS_BANDWIDTH);
    EXPECT_EQ(plugIn.last.bandwidth, 384000u);
    ZelMediaEncoder* installed = ZelClientSenderGetEncoder(plugIn.sender);
    EXPECT_NE(installed, nullptr);
    ZelClientSenderReleaseEncoder(plugIn.sender, installed);
    // The encoder is cleared while the plug-in object and the global still exist, since both are
    // used by its setter and the object lives on this test's stack.
    ZelClientSenderClearEncoder(plugIn.sender);
    g_plugIn = nullptr;
    ZelSharedPtrDestruct(&vp8);
    ZelSourceDestruct(&source);
}

/* An owner that numbers its sources from a list and picks the codec it is told to. */
struct Owner
{
    std::vector<uint32_t> numbers;
    size_t next = 0;
    int asked = 0, added = 0, removed = 0, updated = 0;
    uint32_t answer = 0;
    std::vector<std::string> offered;
    static Owner* Of(void* o) { return static_cast<Owner*>(o); }
    static uint32_t GetNumber(void* o, const ZelLocalSource*)
    {
        // A source asks twice when it is enabled, for its primary and then for its secondary
        // number, and the list is handed out in that order. Once it is used up the answer is 0.
        Owner* x = Of(o);
        ++x->asked;
        return x->next < x->numbers.size() ? x->numbers[x->next++] : 0;
    }
    std::function<void(ZelLocalSource*)> onAdd;
    // The owner's callback gets a const source, but a test may want to act on it as the far side
    // would, hence the cast before onAdd.
    static void Add(void* o, const ZelLocalSource* source)
    {
        ++Of(o)->added;
        if (Of(o)->onAdd)
            Of(o)->onAdd(const_cast<ZelLocalSource*>(source));
    }
    static void Remove(void* o, const ZelLocalSource*) { ++Of(o)->removed; }
    static void Update(void* o, const ZelLocalSource*) { ++Of(o)->updated; }
    // Records the names it is offered, replacing those of the last call, and returns a prepared
    // index. The index counts within the offered list and not within all that was negotiated.
    static uint32_t Choose(void* o, const ZelLocalSource*, const ZelVector<ZelConnectionPayloadType>* entries)
    {
        Owner* x = Of(o);
        x->offered.clear();
        for (const ZelConnectionPayloadType* e = entries->begin; e != entries->end; ++e)
            x->offered.push_back(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&e->format)->encodingName));
        return x->answer;
    }
    // The callbacks are filled in by position, so their order must match the fields of
    // ZelLocalSourceHost. The last field is this object, which has to outlive every source built
    // with the host.
    ZelLocalSourceHost Host() { return {GetNumber, Add, Remove, Update, Choose, this}; }
};

/* A camera of the session, enabled with the owner's numbers. */
void EnableCamera(ZelClientMediaSession* session, ZelLocalSourceHost* host, ZelLocalSource* source)
{
    // An ASSERT leaves only the function it stands in. Callers therefore wrap this helper in
    // ASSERT_NO_FATAL_FAILURE, without which they would go on with a source that was not built.
    ASSERT_NE(ZelLocalSourceConstruct(source, 2, nullptr, "camera", nullptr, session, host, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(source), 0u);
}

/* A disable without memory for its copy of the description still unregisters the source, once. */
TEST_F(SenderTest, ADisableWithoutMemoryStillUnregistersTheSource)
{
    Owner owner;
    // The same pair is listed twice so that the second enable asks for exactly the numbers of the
    // first. It can succeed only if the disable really took both out of the session.
    owner.numbers = {5, 6, 5, 6};
    ZelLocalSourceHost host = owner.Host();
    // This allocator serves the source alone, so the failure hits the source's copy of its
    // description and not the session's own memory.
    ZelTestAllocator tight;
    ZelLocalSource source;
    ASSERT_NE(ZelLocalSourceConstruct(&source, 0, nullptr, "microphone", nullptr, &s, &host, tight.get()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&source), 0u);
    tight.FailNow();
    ZelLocalSourceDisable(&source);
    // Memory is back before the checks, because the second enable needs it.
    tight.Heal();
    EXPECT_EQ(owner.removed, 1);
    /* Its numbers are free again: the session let it go. */
    EXPECT_EQ(ZelLocalSourceEnable(&source), 0u);
    ZelLocalSourceDisable(&source);
    ZelSharedPtrDestruct(&source);
}

// Takes one source through its whole life: enable, codec, show, send, hide, disable. After that a
// second source competes for its numbers. The handle's use count shows whether the session still
// keeps the source.
TEST_F(SenderTest, ALocalSourceTakesItsNumbersOnceAndSendsThroughItsSender)
{
    Owner owner;
    owner.numbers = {5, 6, 7, 8};
    ZelLocalSourceHost host = owner.Host();
    ZelLocalSource source;
    ASSERT_NE(ZelLocalSourceConstruct(&source, 0, nullptr, "microphone", nullptr, &s, &host,
                                      ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(ZelLocalSourceEnable(&source), 0u);
    // The id is the primary number written as text, 5 here, with 6 as the secondary stream.
    EXPECT_STREQ(ZelLocalSourceGetIdCStr(&source), "5");
    EXPECT_EQ(ZelLocalSourceGetFirstNumber(&source), 5u);
    EXPECT_EQ(ZelLocalSourceGetSource(&source)->ssrcs.begin->secondarySsrc, 6u);
    EXPECT_EQ(owner.added, 1);
    /* Enabled already: 4, and the owner is not asked again. */
    EXPECT_EQ(ZelLocalSourceEnable(&source), 4u);
    EXPECT_EQ(owner.asked, 2);

    // The peer comes after the source was enabled, so the sender has to take up a connection it
    // did not have at its registration.
    ConnectToPeer(true);
    uint32_t pt = 0;
    ZelSharedPtr l16 = Format(1, 0, &pt);
    ASSERT_TRUE(ZelLocalSourceSelectCodec(&source, &l16, pt));
    // Showing enables the encoder; frames before that would be refused as disabled, as they are
    // again after the hide. No parameters are given with it.
    ZelLocalSourceShow_(&source, nullptr);
    ZelAudioFrame frame = AudioFrame({10, 20}, -3, false);
    EXPECT_EQ(ZelLocalSourceEncodeFrame(&source, &frame), ZEL_CLIENTSENDER_OK);
    ParsedRtp rtp;
    ASSERT_TRUE(Parse(peer.Receive(), &rtp));
    EXPECT_EQ(rtp.ssrc, 5u);
    // The samples 10 and 20 fit into one byte each, so each is preceded by a zero high byte.
    EXPECT_EQ(rtp.payload, (std::vector<uint8_t>{0, 10, 0, 20}));
    ZelClientSenderStats stats;
    EXPECT_TRUE(ZelLocalSourceGetStats(&source, &stats));
    EXPECT_EQ(stats.packetsSent, 1u);

    ZelLocalSourceHide_(&source);
    EXPECT_EQ(ZelLocalSourceEncodeFrame(&source, &frame), ZEL_CLIENTSENDER_DISABLED);
    ZelLocalSourceDisable(&source);
    EXPECT_EQ(owner.removed, 1);
    EXPECT_FALSE(ZelLocalSourceGetStats(&source, &stats));
    /* The registration's copy of the handle went with it. */
    EXPECT_EQ(source.refCount->useCount.load(), 1);

    /* A second source whose numbers are taken: the session's status, back to idle, no copy kept. */
    ZelLocalSource clash;
    owner.numbers = {5, 6, 5, 9, 6, 10}; /* the second source's primary, then its secondary, clash */
    owner.next = 0;
    // The first source takes 5 and 6 again. The second gets 5 and 9, then 6 and 10 on its next
    // try, so its primary meets first the other's primary and then the other's secondary. Both
    // must be refused.
    ASSERT_NE(ZelLocalSourceEnable(&source), 4u);
    ASSERT_NE(ZelLocalSourceConstruct(&clash, 0, nullptr, "second", nullptr, &s, &host, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(ZelLocalSourceEnable(&clash), ZEL_REGISTER_DUPLICATE);
    // A refused enable has already made a copy of the handle for the registration. The count of 1
    // shows that the copy was given back.
    EXPECT_EQ(clash.refCount->useCount.load(), 1);
    EXPECT_EQ(ZelLocalSourceEnable(&clash), ZEL_REGISTER_DUPLICATE); /* idle again, so it may try again */
    ZelLocalSourceDisable(&source);
    ZelSharedPtrDestruct(&clash);
    ZelAudioFrameDestruct(&frame);
    ZelSharedPtrDestruct(&l16);
    ZelSharedPtrDestruct(&source);
}

/* A description left without its stream-number entry (as one built short of memory would be) gets
   the entry when the source is enabled; short of memory there, the enable fails, keeps nothing and
   can be tried again. Each run fails one more of the enable's allocations. */
TEST_F(SenderTest, EnablingASourceWithoutAStreamNumberEntryAddsItOrFailsCleanly)
{
    Owner owner;
    ZelLocalSourceHost host = owner.Host();
    int failures = 0;
    // Each run lets n allocations of the enable succeed and fails from there, so the failure moves
    // one step further every time. The limit is there to end the loop if no run succeeds.
    for (int n = 0; n < 1000; ++n)
    {
        SCOPED_TRACE(n);
        ZelTestAllocator allocator;
        ZelLocalSource source;
        ASSERT_NE(ZelLocalSourceConstruct(&source, 0, nullptr, "microphone", nullptr, &s, &host, allocator.get()),
                  nullptr);
        // The constructor creates the entry, so the list is emptied by hand to get a source
        // without one. It is rebuilt on the same allocator, which the leak check at the end of the
        // run depends on.
        ZelVector<ZelSourceSsrcMap>* ssrcs = &const_cast<ZelSource*>(ZelLocalSourceGetSource(&source))->ssrcs;
        ZelVectorDestruct(ssrcs);
        ZelVectorConstructEmpty(ssrcs, allocator.get());
        // Without an entry there is no number to tell, and 0 is the answer.
        EXPECT_EQ(ZelLocalSourceGetFirstNumber(&source), 0u);

        owner.numbers = {5, 6, 7, 8};
        owner.next = 0;
        allocator.FailAfter(n);
        const uint32_t status = ZelLocalSourceEnable(&source);
        allocator.Heal();
        const bool enabled = status == ZEL_REGISTER_OK;
        if (!enabled)
        {
            ++failures;
            EXPECT_EQ(source.refCount->useCount.load(), 1) << "a failed enable keeps no copy of the handle";
            // With memory restored the second enable must succeed, which it would not if the
            // failed one had left the source marked as enabled or its numbers in the session.
            EXPECT_EQ(ZelLocalSourceEnable(&source), (uint32_t)ZEL_REGISTER_OK) << "idle again after " << status;
        }
        // A failed first try has used up 5 and 6 from the owner's list, so the retry gets 7 and 8.
        // If the first try succeeds, 5 and 6 are in use.
        const uint32_t primary = enabled ? 5 : 7;
        ASSERT_EQ(ZelVectorSize(ssrcs), 1u);
        EXPECT_EQ(ZelLocalSourceGetFirstNumber(&source), primary);
        EXPECT_EQ(ssrcs->begin->secondarySsrc, primary + 1);
        EXPECT_EQ(std::string(ZelLocalSourceGetIdCStr(&source)), std::to_string(primary));
        ZelLocalSourceDisable(&source);
        ZelSharedPtrDestruct(&source);
        // Nothing of this run's allocator may be alive once the handle is gone. That covers what
        // the failed enable had built before it gave up.
        EXPECT_EQ(allocator.LiveCount(), 0u);
        // The first run in which the enable succeeds at once means that n has passed its last
        // allocation, and larger values would add nothing.
        if (enabled)
            break;
    }
    // Guards the loop itself: if the allocator were not used by the enable, run 0 would succeed
    // and no failure would have been tried.
    EXPECT_GE(failures, 2) << "the handle copy and the entry at least";
}

// Negotiated formats are filtered by the source's kind and by whether they carry media themselves,
// then the owner chooses among the rest. If nothing is left, a codec selected earlier has to be
// taken away again.
TEST_F(SenderTest, NegotiatedMediaSelectsAnEntryOfTheSourcesKindOrStopsTheSender)
{
    Owner owner;
    owner.numbers = {20, 21};
    ZelLocalSourceHost host = owner.Host();
    ZelLocalSource source;
    ASSERT_NO_FATAL_FAILURE(EnableCamera(&s, &host, &source));
    struct Case
    {
        std::vector<SessionFormat> formats;
        uint32_t answer;
        std::vector<std::string> offered;
        const char* encoding; /* nullptr: the sender is stopped */
    } cases[] = {
        {{{"L16", 8000}, {"H264", 90000}, {"VP8", 90000}}, 1, {"H264", "VP8"}, "VP8"},
        {{{"VP8", 90000}, {"H264", 90000}}, 2, {"VP8", "H264"}, "VP8"}, /* answer past the end: the first */
        {{{"ulpfec", 90000}, {"rtx", 90000}}, 0, {}, nullptr},
    };
    for (const Case& c : cases)
    {
        owner.answer = c.answer;
        // In the last case the owner may not be asked at all, so the names of the case before have
        // to be cleared or they would be taken for its own.
        owner.offered.clear();
        ConnectionList negotiated;
        negotiated.Add(transport, 2, ZEL_MEDIA_TYPE_Video, c.formats);
        /* The audio entry of the first case is of the audio kind whatever connection it sits on. */
        for (ZelConnectionPayloadType* e = negotiated.v.begin->payloadTypes.begin;
             e != negotiated.v.begin->payloadTypes.end; ++e)
            if (ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&e->format)->encodingName) == std::string("L16"))
                ZelSharedPtr_ZelMediaGet(&e->format)->mediaType = ZEL_MEDIA_TYPE_Audio;
        ZelLocalSourceApplyNegotiatedMedia(&source, &negotiated.v);
        EXPECT_EQ(owner.offered, c.offered);
        ZelSharedPtr media;
        ZelSharedPtrConstructDefault(&media);
        ZelBool has = ZelLocalSourceGetMedia(&source, &media);
        // For the last case this demands that no media is installed although VP8 was in use before
        // it. The repair formats cannot be sent on their own.
        EXPECT_EQ(has != 0, c.encoding != nullptr);
        if (has && c.encoding != nullptr)
            EXPECT_STREQ(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&media)->encodingName), c.encoding);
        ZelSharedPtrDestruct(&media);
    }
    ZelLocalSourceDisable(&source);
    ZelSharedPtrDestruct(&source);
}

/* The FEC flag is the application's: a negotiation, with or without "ulpfec", leaves it as set. */
TEST_F(SenderTest, NegotiationLeavesTheFecFlagAsTheApplicationSetIt)
{
    Owner owner;
    owner.numbers = {30, 31};
    ZelLocalSourceHost host = owner.Host();
    ZelLocalSource source;
    ASSERT_NO_FATAL_FAILURE(EnableCamera(&s, &host, &source));
    const struct
    {
        // The flag is combined with and without ulpfec in the list, and also with ulpfec in front,
        // so that neither its presence nor its place can switch the flag in either direction.
        std::vector<SessionFormat> formats;
        uint8_t fec;
    } cases[] = {
        {{{"VP8", 90000}, {"ulpfec", 90000}}, 0},
        {{{"VP8", 90000}}, 1},
        {{{"ulpfec", 90000}, {"VP8", 90000}}, 0},
        {{{"VP8", 90000}, {"ulpfec", 90000}}, 1},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(ZelLocalSourceSetFecEnabled(&source, c.fec));
        ConnectionList negotiated;
        negotiated.Add(transport, 2, ZEL_MEDIA_TYPE_Video, c.formats);
        ZelLocalSourceApplyNegotiatedMedia(&source, &negotiated.v);
        // Two is a value no case expects, so a getter that reports success without writing its
        // result is noticed.
        uint8_t fec = 2;
        ASSERT_TRUE(ZelLocalSourceGetFecEnabled(&source, &fec));
        EXPECT_EQ((int)fec, (int)c.fec) << c.formats.size() << " formats, the first " << c.formats[0].name;
    }
    ZelLocalSourceDisable(&source);
    ZelSharedPtrDestruct(&source);
}

/* A room that ends stops its media session while its camera stays shared, and the statistics window
   goes on reading the camera's sender through the source. The stop lets the session's references go;
   the reader, held until the stop is inside the sender's destruction, must find a sender that is
   still the source's, or none, never one on its way out (whose second destruction freed its FEC
   format's handle again). */
TEST_F(SenderTest, AStatisticsReadDuringTheSessionsStopFindsTheSourcesSenderAlive)
{
    ZEL_TEST_NEEDS_HOOKS();
    Owner owner;
    owner.numbers = {50, 51};
    ZelLocalSourceHost host = owner.Host();
    ZelLocalSource source;
    ASSERT_NO_FATAL_FAILURE(EnableCamera(&s, &host, &source));
    {
        /* With "ulpfec" taken the selection stores the FEC format in a handle of the sender's own. */
        ConnectionList negotiated;
        negotiated.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}, {"ulpfec", 90000}});
        ZelLocalSourceApplyNegotiatedMedia(&source, &negotiated.v);
    }
    ZelClientSenderStats stats;
    ASSERT_TRUE(ZelLocalSourceGetStats(&source, &stats));

    std::promise<void> inDestruct, readDone;
    // Shared so that the hook can wait for the read through a copy of its own, with a time limit
    // that lets the stop go on if this thread fails.
    std::shared_future<void> readDoneFuture = readDone.get_future().share();
    std::future<void> inDestructFuture = inDestruct.get_future();
    {
        // Runs at the start of a sender's destruction. It reports that point and holds the
        // destruction open until the read is done, which is the moment when a dying sender could
        // still be found through the source.
        ZelTestHookScope hook("ZelClientSenderDestruct",
                              [&]
                              {
                                  inDestruct.set_value();
                                  readDoneFuture.wait_for(std::chrono::seconds(30));
                              });
        std::future<void> stopped = std::async(std::launch::async, [&] { ZelClientMediaSessionStop(&s); });
        /* Either the stop destroys the sender, and the read falls into that window, or it leaves the
           sender to the source. */
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Ends on whichever comes first: the destruction was entered, the stop finished without
        // one, or the time is up. Waiting for the destruction alone would use up the whole minute
        // in the good case, where it does not happen.
        while (inDestructFuture.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
               stopped.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
        {
        }
        EXPECT_TRUE(ZelLocalSourceGetStats(&source, &stats)) << "the source lost its sender to the session's stop";
        // Releases the hook before the stop is waited for. The other way round the stop could be
        // standing in the hook, waiting for this very promise.
        readDone.set_value();
        stopped.get();
        EXPECT_FALSE(hook.Reached()) << "the session's stop destroyed the sender of a source still enabled";
    }
    // The source itself holds the last reference that matters, so the sender goes with the disable
    // and the statistics are refused from then on.
    ZelLocalSourceDisable(&source);
    EXPECT_FALSE(ZelLocalSourceGetStats(&source, &stats));
    ZelSharedPtrDestruct(&source);
}

/* A plug-in hands its packets over from a thread of its own, holding nothing of the sender, while a
   codec change or a clear retires the encoder on another: the send path's log lines must still read
   the name of the encoder that was current. The format is the encoder's alone, so its retirement
   frees the name. */
TEST_F(SenderTest, AnEncoderRetiredWhileItsPacketIsLoggedLeavesTheLineItsName)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelSource source = MakeSource(2, "9", 90, 91, true);
    ZelClientSender* sender = Register(&source);
    ASSERT_NE(sender, nullptr);
    uint32_t pt = 0;
    // Only the payload number is wanted. The connection's own format handle is dropped, because an
    // encoder built on a shared format would not free the name when it is retired.
    ZelSharedPtr listed = FormatNamed(2, "VP8", &pt);
    ZelSharedPtrDestruct(&listed);
    // The capture time decides which of the two log lines the send path writes, and each of them
    // prints the encoder's name. Both are tried, since either could read the name too late.
    const struct
    {
        ZelTime captureTime;
        const char* line;
    } cases[] = {
        {ZEL_TIME_INFINITE, "VP8 packet (ssrc=90, "},
        {1, "Sent 4 byte VP8 payload, ssrc=90, "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        ZelSharedPtr own;
        ZelSharedPtr_ZelMediaConstruct(&own, ZEL_MEDIA_TYPE_Video, "VP8", ZelAllocatorGetDefault());
        ZelSharedPtr_ZelMediaGet(&own)->clockRate = 90000;
        ASSERT_TRUE(ZelClientSenderSelectCodec(sender, &own, pt));
        // After this the encoder alone holds the format. A handle kept here would keep the name
        // alive and hide a late read of it.
        ZelSharedPtrDestruct(&own);
        int destructed = config.destructed.load();

        ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Sender),
                          {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_DEBUG});
        ZelDataBuffer payload;
        ASSERT_NE(ZelDataBufferConstruct(&payload, 4, ZelAllocatorGetDefault()), nullptr);
        ZelDataBufferSetSize(&payload, 4);
        memset(payload.data, 7, 4);
        ZelClientSenderFrameInfo info = {};
        info.captureTime = c.captureTime;
        info.marker = 1;
        {
            // Clears the encoder at the point where the send path fetches its name, on the same
            // thread, so no timing is involved. What has been fetched must still be readable when
            // the line is written.
            ZelTestHookScope hook("EncodingName_", [&] { ZelClientSenderClearEncoder(sender); });
            ZelClientSenderSendEncodedFrame(sender, &payload, &info, nullptr, ZEL_FALSE);
            EXPECT_TRUE(hook.Reached());
        }
        ZelDataBufferDestruct(&payload);
        // Exactly one more destruction shows that the clear really freed the encoder in the middle
        // of the send. If something still held it, the log line would prove nothing.
        EXPECT_EQ(config.destructed.load(), destructed + 1) << "the encoder outlived its retirement";
        std::vector<std::string> messages = log.Messages();
        // Compares just the start of each line, as what follows the SSRC varies. One match means
        // that the name came out whole.
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [&](const std::string& m) { return m.rfind(c.line, 0) == 0; }),
                  1);
    }
    ZelSourceDestruct(&source);
}

/* The owner announces the source from inside the enable, and the far side may answer at once: the
   answer finds the sender and gives the source its codec. */
TEST_F(SenderTest, AnAnswerThatComesWhileTheSourceIsBeingAddedSelectsItsCodec)
{
    Owner owner;
    owner.numbers = {40, 41};
    bool selected = false;
    // Called from within ZelLocalSourceEnable, before it returns. The source must already have its
    // sender by then, and must not hold a lock that applying the answer needs.
    owner.onAdd = [&](ZelLocalSource* added)
    {
        ConnectionList negotiated;
        negotiated.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}});
        ZelLocalSourceApplyNegotiatedMedia(added, &negotiated.v);
        ZelSharedPtr media;
        ZelSharedPtrConstructDefault(&media);
        selected = ZelLocalSourceGetMedia(added, &media);
        ZelSharedPtrDestruct(&media);
    };
    ZelLocalSourceHost host = owner.Host();
    ZelLocalSource source;
    ASSERT_NO_FATAL_FAILURE(EnableCamera(&s, &host, &source));
    EXPECT_EQ(owner.added, 1);
    EXPECT_TRUE(selected);
    ZelLocalSourceDisable(&source);
    ZelSharedPtrDestruct(&source);
}

/* Slot 21 as the encoder sees it. */
std::atomic<int> g_crossed{-1};
void RecordThreshold(ZelMediaEncoder*, ZelBool crossed)
{
    // The flag is stored as 1 or 0, which leaves -1 to mean that no call has come through.
    g_crossed = crossed ? 1 : 0;
}

TEST_F(SenderTest, VideoThroughTheShaperArrivesInOrderAndThresholdsReachTheEncoder)
{
    // Static, because encoders keep a pointer to this table and may still be alive when the body
    // of the test has ended. The construct entry passes its address so that the replaced threshold
    // entry is used.
    static ZelMediaEncoderOps ops = testcodec::kVideoEncoderOps;
    ops.SetThresholdCrossed = RecordThreshold;
    ops.Construct = [](void*, const ZelSharedPtr* media, void* owner, void* context, ZelAllocator* allocator)
    { return testcodec::EncoderConstruct_(&ops, media, owner, context, allocator); };
    ZelCodecTableSetEncoder(&table, "VP8", &ops, &config);
    // With packets of at most 1000 bytes the frame of 2500 goes out as 1000, 1000 and 500, the
    // three packets received below.
    config.maxPacket = 1000;
    ZelSource source;
    uint32_t pt = 0;
    ZelClientSender* sender = ConnectedVideoSender(&source, &pt);
    ASSERT_NE(sender, nullptr);
    std::vector<uint8_t> bytes(2500);
    // The pattern repeats every 256 bytes, which does not divide 1000, so the packets start at
    // different places in it: the first with 0, the second with 88. Swapped packets would
    // therefore show up in the joined bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)(i * 7);
    ZelSharedPtr frame = VideoFrame(bytes);
    EXPECT_EQ(ZelClientMediaSessionSendFrame(&s, &source, &frame), ZEL_CLIENTSENDER_OK);
    std::vector<uint8_t> joined;
    int previous = -1;
    for (int i = 0; i < 3; ++i)
    {
        ParsedRtp rtp;
        ASSERT_TRUE(Parse(peer.Receive(), &rtp));
        EXPECT_EQ(rtp.ssrc, 90u);
        EXPECT_EQ(rtp.payloadType, pt);
        if (previous >= 0)
            EXPECT_EQ(rtp.seq, (uint16_t)(previous + 1));
        previous = rtp.seq;
        joined.insert(joined.end(), rtp.payload.begin(), rtp.payload.end());
    }
    EXPECT_EQ(joined, bytes);
    /* Only senders whose encoder is active hear of their class's threshold. Delivering made it
       active; an enable would clear that again. */
    EXPECT_EQ(sender->encoderActive.load(), 1);
    // Set back by hand to try the inactive state, in which the crossing must not reach the
    // encoder.
    sender->encoderActive = 0;
    g_crossed = -1;
    ZelClientMediaSessionOnShaperThreshold_(&s, 1, 1, ZEL_TRUE);
    EXPECT_EQ(g_crossed.load(), -1);
    sender->encoderActive = 1;
    ZelClientMediaSessionOnShaperThreshold_(&s, 1, 2, ZEL_TRUE); /* another class */
    EXPECT_EQ(g_crossed.load(), -1);
    ZelClientMediaSessionOnShaperThreshold_(&s, 1, 1, ZEL_TRUE);
    EXPECT_EQ(g_crossed.load(), 1);
    // Falling back below the threshold has to be told too, or the encoder would hold back for good
    // after one crossing.
    ZelClientMediaSessionOnShaperThreshold_(&s, 1, 1, ZEL_FALSE);
    EXPECT_EQ(g_crossed.load(), 0);
    ZelSharedPtrDestruct(&frame);
    ZelSourceDestruct(&source);
}

/* The shaper paces by what it is charged: each packet must cost it what leaves, the header elements
   the connection adds on the way out and a retransmission's original number included, or a sender
   held to its estimate sends more than it. */
TEST_F(SenderTest, TheShaperIsChargedWhatEachPacketPutsOnTheWire)
{
    ZelSource source;
    uint32_t pt = 0;
    ZelClientSender* sender = ConnectedVideoSender(&source, &pt);
    ASSERT_NE(sender, nullptr);
    ZelClientSenderSetPacketCacheSize(sender, 64);
    ZelRateShaper* shaper = ZelBandwidthManagerGetShaper(&s.bandwidthManager, 1);
    ASSERT_NE(shaper, nullptr);
    // Keeps the packets in their queues, so the whole charge can be read before any of them
    // leaves.
    HoldShaper(shaper, true);
    struct Case
    {
        uint32_t ssrc;
        uint16_t seq;
        uint32_t size;
        bool retransmission;
    } cases[] = {
        {90, 10, 900, false},
        {90, 11, 40, false},
        {91, 5, 900, true}, /* on the secondary stream: the original number goes before the payload */
    };
    for (const Case& c : cases)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
        header.ssrc = c.ssrc;
        header.sequenceNumber = c.seq;
        header.payloadType = (uint8_t)pt;
        ZelDataBuffer payload;
        ZelDataBufferConstruct(&payload, c.size, ZelAllocatorGetDefault());
        ZelDataBufferSetSize(&payload, c.size);
        EXPECT_NE(ZelClientMediaSessionSendRtp(&s, &sender->connection, ZEL_TRUE, &header, nullptr, &payload,
                                               nullptr, ZEL_TIME_INFINITE, 1, c.retransmission, ZEL_FALSE, 0,
                                               c.seq),
                  0u);
        ZelDataBufferDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    // The fill is read now, with three packets queued. The bytes are all that matters, so the
    // other result is passed as null.
    uint32_t normal = 0, high = 0;
    ZelRateShaperGetQueueFill(shaper, ZEL_RATE_SHAPER_QUEUE_NORMAL, nullptr, &normal);
    ZelRateShaperGetQueueFill(shaper, ZEL_RATE_SHAPER_QUEUE_HIGH, nullptr, &high);
    HoldShaper(shaper, false);
    /* One more packet starts the timer, which lets all of them out. */
    ZelRtpHeader last;
    ZelRtpHeaderConstruct(&last, ZelAllocatorGetDefault());
    last.ssrc = 90;
    last.sequenceNumber = 12;
    ZelDataBuffer empty;
    ZelDataBufferConstruct(&empty, 0, ZelAllocatorGetDefault());
    // An empty packet suffices to start the timer. It was not queued when the fill was read, so it
    // is left out of the comparison by its number, 12.
    EXPECT_NE(ZelClientMediaSessionSendRtp(&s, &sender->connection, ZEL_TRUE, &last, nullptr, &empty, nullptr,
                                           ZEL_TIME_INFINITE, 1, ZEL_FALSE, ZEL_FALSE, 0, 12),
              0u);
    uint32_t wire[2] = {0, 0};
    // Four datagrams come out, the three measured ones and the starter. Retransmissions are served
    // from the high queue and may overtake, so packets are sorted by SSRC and not by arrival.
    for (int i = 0; i < 4; ++i)
    {
        std::vector<uint8_t> datagram = peer.Receive();
        ParsedRtp rtp;
        ASSERT_TRUE(Parse(datagram, &rtp));
        // Without header elements the charge would match even if the shaper ignored them, so their
        // presence is a condition for the test to mean anything.
        EXPECT_FALSE(rtp.extension.empty());
        // The socket delivers the RTP datagram without its outer headers, while the shaper is
        // charged for those as well. Hence the constant is added for each packet.
        if (rtp.seq != 12 || rtp.ssrc != 90)
            wire[rtp.ssrc == 91 ? 1 : 0] += (uint32_t)datagram.size() + ZEL_MEDIACONNECTION_IP_UDP_OVERHEAD;
    }
    EXPECT_EQ(normal, wire[0]);
    EXPECT_EQ(high, wire[1]);
    ZelDataBufferDestruct(&empty);
    ZelRtpHeaderDestruct(&last);
    ZelSourceDestruct(&source);
}

/* The sender's byte counter takes each packet's RTP bytes, IP and UDP headers left out: a direct send
   its size as handed over, a shaped one what left. A packet with no earlier send time stamps its
   cache entry as it leaves; a retransmission never does, or a packet NACKed again and again would
   never grow too old to repair. */
TEST_F(SenderTest, SentPacketsCountTheirBytesAndOnlyAFirstSendingStampsItsEntry)
{
    ZelSource source;
    uint32_t pt = 0;
    ZelClientSender* sender = ConnectedVideoSender(&source, &pt);
    ASSERT_NE(sender, nullptr);
    ZelClientSenderSetPacketCacheSize(sender, 64);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    header.payloadType = (uint8_t)pt;
    header.ssrc = 90;
    header.sequenceNumber = 19;
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 100, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, 100);
    // The false argument sends directly, past the shaper. The counter then takes 100 payload bytes
    // plus the header as it stands in this record.
    EXPECT_NE(ZelClientMediaSessionSendRtp(&s, &sender->connection, ZEL_FALSE, &header, nullptr, &payload,
                                           nullptr, ZEL_TIME_INFINITE, 1, ZEL_FALSE, ZEL_FALSE, 0, 19),
              0u);
    EXPECT_FALSE(peer.Receive().empty());
    EXPECT_EQ(sender->bytesSent, 100u + ZelRtpHeaderGetSize(&header));
    // A time far from any clock reading. If the entry still shows it after the send, nothing has
    // stamped it.
    const ZelTime kStamp = 1;
    struct Case
    {
        uint32_t ssrc;
        uint16_t seq;
        ZelTime wallTime;
        bool retransmission;
        bool stamped;
    } cases[] = {
        {90, 20, ZEL_TIME_INFINITE, false, true},
        {90, 21, 1700000000000000000, false, false}, /* an earlier send time rides along */
        {90, 22, ZEL_TIME_INFINITE, true, false},    /* resent on the primary stream */
        {91, 23, ZEL_TIME_INFINITE, true, false},    /* resent as RTX */
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seq);
        ZelRtpHeader original;
        ZelRtpHeaderConstructCopy(&original, &header);
        original.sequenceNumber = c.seq;
        {
            ZelMutexHold hold(&sender->lock);
            ASSERT_TRUE(
                ZelRtpPacketCacheAddEntry(&sender->packetCache, &original, nullptr, ZEL_FALSE, ZEL_FALSE));
            ZelRtpPacketCacheGetEntry(&sender->packetCache, c.seq)->addedTime = kStamp;
        }
        ZelRtpHeader sent;
        ZelRtpHeaderConstructCopy(&sent, &original);
        // Only the copy that goes out changes its SSRC. The cache entry stays under the original
        // header, and the packet carries the original number beside it.
        sent.ssrc = c.ssrc;
        ZelShapedRtpPacket* packet = ZelMediaConnectionQueuedPacketConstruct(
            nullptr, &sent, nullptr, &payload, nullptr, nullptr, c.ssrc, c.wallTime, 1, ZEL_FALSE,
            c.retransmission, nullptr, c.seq, ZelAllocatorGetDefault());
        ASSERT_NE(packet, nullptr);
        // The difference is taken for each packet, as the counter runs on from the direct send and
        // from the cases before.
        uint64_t before = sender->bytesSent;
        EXPECT_TRUE(ZelClientMediaSessionSendShaped(&s, packet, c.retransmission ? 2 : 1, 0));
        std::vector<uint8_t> datagram = peer.Receive();
        EXPECT_EQ(sender->bytesSent - before, datagram.size());
        // Reads as changed or not changed, compared with the expectation. Of the four cases just
        // the first, a fresh packet on the primary stream without an earlier time, may move the
        // stamp.
        EXPECT_EQ(ZelRtpPacketCacheGetAddedTime(&sender->packetCache, c.seq) != kStamp, c.stamped);
        ZelRtpHeaderDestruct(&sent);
        ZelRtpHeaderDestruct(&original);
    }
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    ZelSourceDestruct(&source);
}

/* A media packet leaving the shaper hands its protection list on, so that its FEC packets take the
   header elements it really went out with: what FEC rebuilds is what was sent. */
TEST_F(SenderTest, AShapedMediaPacketsFecRebuildsItAsSent)
{
    ZelSource source;
    uint32_t pt = 0;
    ZelClientSender* sender = ConnectedVideoSender(&source, &pt);
    ASSERT_NE(sender, nullptr);
    {
        ZelMutexHold hold(&s.aba.lock);
        s.aba.roundTripTime = 777;
    }
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    header.payloadType = (uint8_t)pt;
    header.ssrc = 90;
    header.sequenceNumber = 40;
    // Puts the elements in place with filler values before the protection is computed. The real
    // values are written when the packet leaves, so protection taken at this point alone would
    // rebuild the filler.
    ASSERT_TRUE(ZelMediaConnectionAddDummyExtensionHeaders(&sender->connection, &header, nullptr));
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 4, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, 4);
    memcpy(payload.data, "abcd", 4);
    ZelUlpFecEncoder encoder;
    ZelUlpFecEncoderConstruct(&encoder, ZelAllocatorGetDefault());
    ZelList<ZelSharedPtr> protecting, completed;
    ZelListConstructDefault(&protecting, ZelAllocatorGetDefault());
    ZelListConstructDefault(&completed, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelUlpFecEncoderAddPacket(&encoder, &header, &payload, ZEL_FALSE, &protecting, &completed));
    // One media packet is expected to be covered by exactly one FEC packet. With a single packet
    // in it, that FEC packet is enough to rebuild the original.
    ASSERT_TRUE(!ZelListEmpty(&protecting) && protecting.first == protecting.last);
    // The list travels with the packet, which gives the send path the FEC packets it has to update
    // once the final header is known.
    ZelShapedRtpPacket* packet = ZelMediaConnectionQueuedPacketConstruct(
        nullptr, &header, nullptr, &payload, nullptr, nullptr, 90, ZEL_TIME_INFINITE, 1, ZEL_FALSE, ZEL_FALSE,
        &protecting, 40, ZelAllocatorGetDefault());
    ASSERT_NE(packet, nullptr);
    EXPECT_TRUE(ZelClientMediaSessionSendShaped(&s, packet, 1, 0));
    std::vector<uint8_t> wire = peer.Receive();
    ZelRtpHeader recovered;
    ZelDataBuffer recoveredPayload;
    // Rebuilds the packet for SSRC 90 from the FEC data alone. On success it constructs both
    // results, which is why they are destructed at the end.
    ASSERT_TRUE(ZelUlpFecPacketRecover(static_cast<ZelUlpFecPacket*>(protecting.first->element.object), 90,
                                       &recovered, &recoveredPayload));
    std::vector<uint8_t> rebuilt(ZelRtpHeaderGetSize(&recovered));
    // The header is written out again and the payload appended, so the comparison covers every
    // byte of the datagram, extension block included.
    ZelRtpHeaderWrite(&recovered, rebuilt.data());
    rebuilt.insert(rebuilt.end(), recoveredPayload.data, recoveredPayload.data + recoveredPayload.size);
    EXPECT_EQ(rebuilt, wire);
    ZelDataBufferDestruct(&recoveredPayload);
    ZelRtpHeaderDestruct(&recovered);
    ZelListClear(&completed);
    ZelListClear(&protecting);
    ZelUlpFecEncoderDestruct(&encoder);
    ZelDataBufferDestruct(&payload);
    ZelRtpHeaderDestruct(&header);
    ZelSourceDestruct(&source);
}

/* The encoder is built for the source it codes: a shared screen must not be coded as a camera. */
TEST_F(SenderTest, TheEncoderIsBuiltForTheSourceItCodes)
{
    static ZelMediaEncoderOps ops = testcodec::kVideoEncoderOps;
    static std::atomic<int> hostType{-1};
    ops.Construct =
        [](void* host, const ZelSharedPtr* media, void* owner, void* context, ZelAllocator* allocator)
    {
        // Tells three outcomes apart: -1 if no encoder was built, -2 if one was built without a
        // source, and otherwise the type of the source it was given.
        hostType = host != nullptr ? static_cast<const ZelSource*>(host)->type : -2;
        return testcodec::EncoderConstruct_(&ops, media, owner, context, allocator);
    };
    ZelCodecTableSetEncoder(&table, "VP8", &ops, &config);
    ConnectToPeer(true);
    ZelSource source = MakeSource(ZEL_SOURCETYPE_NoninteractiveVideo, "9", 90, 91, true);
    uint32_t pt = 0;
    ASSERT_NE(RegisterSelected(&source, 2, &pt), nullptr);
    EXPECT_EQ(hostType.load(), (int)ZEL_SOURCETYPE_NoninteractiveVideo);
    ZelSourceDestruct(&source);
}

// Sends key and delta frames from sources with and without a secondary stream. FEC may appear for
// a protected frame with a secondary stream and nowhere else. RTX and FEC then have to draw from
// one sequence, as the receiver sees a single stream.
TEST_F(SenderTest, FecGoesOnTheSecondaryStreamOnlyForProtectedPacketsAndSharesItsNumbersWithRtx)
{
    config.maxPacket = 1000;
    config.packetCacheSize = 64;
    ConnectToPeer(true);
    uint32_t vp8Number = 0, fecNumber = 0, rtxNumber = 0;
    ZelSharedPtr vp8 = FormatNamed(2, "VP8", &vp8Number);
    ZelSharedPtr fec = FormatNamed(2, "ulpfec", &fecNumber);
    ZelSharedPtr rtx = FormatNamed(2, "rtx", &rtxNumber);
    // Names ulpfec as the format attached to connection 2, the video one, ahead of the selections
    // that make use of it.
    ZelClientMediaSessionSetConnectionAttachment(&s, 2, &fec);
    struct Case
    {
        const char* id;
        uint32_t ssrc, secondary;
        bool hasSecondary, keyFrame;
        size_t fecPackets; /* 0 or at least one */
    } cases[] = {
        {"1", 100, 101, true, true, 1},
        {"2", 200, 201, true, false, 0}, /* a delta frame asks for no protection */
        {"3", 300, 0, false, true, 0},   /* nowhere to put it */
    };
    std::vector<uint8_t> bytes(2500);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)(i * 13);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        ZelSource source = MakeSource(2, c.id, c.ssrc, c.secondary, c.hasSecondary);
        ZelClientSender* sender = Register(&source);
        ASSERT_NE(sender, nullptr);
        ASSERT_TRUE(ZelClientMediaSessionSelectCodec(&s, &source, &vp8, vp8Number));
        ZelClientMediaSessionEnableEncoder(&s, &source, nullptr);
        {
            // The flag is set straight on the sender under its lock, so each case depends on the
            // frame and the streams and not on how FEC gets switched on.
            ZelMutexHold hold(&sender->lock);
            sender->fecOn = 1;
        }
        if (!c.keyFrame)
        {
            /* The first frame is always a key frame: send it and leave its packets behind. */
            ZelSharedPtr first = VideoFrame(bytes);
            ASSERT_EQ(ZelClientMediaSessionSendFrame(&s, &source, &first), ZEL_CLIENTSENDER_OK);
            // Reads away as many datagrams as the sender has counted. Left in the socket, they
            // would be taken for those of the delta frame.
            ReceiveSent(&peer, PacketsSent(sender));
            ZelSharedPtrDestruct(&first);
        }
        uint32_t before = PacketsSent(sender);
        ZelSharedPtr frame = VideoFrame(bytes);
        ASSERT_EQ(ZelClientMediaSessionSendFrame(&s, &source, &frame), ZEL_CLIENTSENDER_OK);
        std::vector<ParsedRtp> got = ReceiveSent(&peer, PacketsSent(sender) - before);
        std::vector<ParsedRtp> media = OfSsrc(got, c.ssrc);
        std::vector<ParsedRtp> repair = OfSsrc(got, c.secondary);
        ASSERT_EQ(media.size(), 3u);
        // Media and repair together must make up all that arrived, so nothing may go out under a
        // third SSRC. For the source without a secondary this means three media packets and
        // nothing more.
        EXPECT_EQ(media.size() + repair.size(), got.size());
        EXPECT_EQ(repair.size() != 0, c.fecPackets != 0);
        std::vector<uint8_t> joined;
        for (const ParsedRtp& p : media)
            joined.insert(joined.end(), p.payload.begin(), p.payload.end());
        EXPECT_EQ(joined, bytes);

        /* Every cached packet keeps the extension block it went out with. */
        {
            ZelMutexHold hold(&sender->lock);
            for (const ParsedRtp& p : media)
            {
                // An entry that was only tracked would have no payload to resend. The extension
                // block is needed because the retransmission has to repeat it.
                ZelRtpPacketCacheEntry* entry = ZelRtpPacketCacheGetEntry(&sender->packetCache, p.seq);
                ASSERT_NE(entry, nullptr);
                EXPECT_EQ(entry->state, ZEL_RTPPACKETCACHE_STATE_CACHED);
                EXPECT_NE(ZelMediaPayloadFind(&entry->payload, ZEL_MEDIAPAYLOAD_EXTENSION_BLOCK), nullptr);
            }
        }
        if (!repair.empty())
        {
            for (size_t i = 0; i < repair.size(); ++i)
            {
                EXPECT_EQ(repair[i].payloadType, fecNumber);
                if (i > 0)
                    EXPECT_EQ(repair[i].seq, (uint16_t)(repair[i - 1].seq + 1));
            }
            /* A retransmission takes the next number of the same stream, the next FEC packet the one after. */
            ZelRtpHeader original, header;
            ZelRtpHeaderConstruct(&original, ZelAllocatorGetDefault());
            original.timestamp = 4242;
            original.marker = 1;
            // If the last FEC packet had number n, this header takes n + 1 and the next FEC packet
            // n + 2. Timestamp and marker come from the original, while SSRC and payload type are
            // those of the repair stream.
            ASSERT_TRUE(ZelClientSenderNextRtxHeader(sender, &header, &original));
            EXPECT_EQ(header.ssrc, c.secondary);
            EXPECT_EQ(header.sequenceNumber, (uint16_t)(repair.back().seq + 1));
            EXPECT_EQ(header.payloadType, rtxNumber);
            EXPECT_EQ(header.timestamp, 4242u);
            EXPECT_EQ(header.marker, 1);
            uint16_t rtxSeq = header.sequenceNumber;
            ZelRtpHeaderDestruct(&header);
            ZelRtpHeaderDestruct(&original);
            ZelMediaEncoder* encoder = ZelClientSenderGetEncoder(sender);
            // Asks the encoder for a key frame, since a delta frame would bring no FEC packet and
            // the number after the retransmission could not be seen.
            encoder->ops->ProcessFir(encoder);
            ZelMediaEncoderRelease(encoder);
            before = PacketsSent(sender);
            ASSERT_EQ(ZelClientMediaSessionSendFrame(&s, &source, &frame), ZEL_CLIENTSENDER_OK);
            std::vector<ParsedRtp> next = OfSsrc(ReceiveSent(&peer, PacketsSent(sender) - before), c.secondary);
            ASSERT_FALSE(next.empty());
            EXPECT_EQ(next.front().seq, (uint16_t)(rtxSeq + 1));
        }
        ZelSharedPtrDestruct(&frame);
        ZelClientMediaSessionUnregisterLocalSource(&s, &source);
        ZelSourceDestruct(&source);
    }
    ZelSharedPtrDestruct(&rtx);
    ZelSharedPtrDestruct(&fec);
    ZelSharedPtrDestruct(&vp8);
}

// The estimator's start rate is worked out once, from a sender's first packet, and again when a
// packet asks for a restart. The steps share one sender and build on each other, so their order
// matters.
TEST_F(SenderTest, ARestartRedoesTheStartUpAccountingOfTheEstimator)
{
    ConnectToPeer(false);
    ZelSource source = MakeSource(0, "5", 5, 6, true);
    uint32_t pt = 0;
    ZelClientSender* sender = RegisterSelected(&source, 1, &pt);
    ASSERT_NE(sender, nullptr);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 4, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, 4);
    memset(payload.data, 0, 4);
    ZelClientSenderFrameInfo info = {};
    // Four bytes of 16-bit mono are two samples, which is how far the timestamp moves.
    info.timestampIncrement = 2;
    info.captureTime = ZelTimeGetCurrentWallTime();
    struct Step
    {
        uint32_t nominal;
        bool restart;
        int valid; /* -1: leave the estimator's flag */
        // In the fourth step the sender's 100000 is added to the 100000 already accounted, and
        // 200000 beats the given 50000. In the last the same sum loses to 300000, which therefore
        // stays.
        uint32_t given, expected;
    } steps[] = {
        {64000, false, -1, 0, 64000},        /* the first packet: this sender's own rate */
        {100000, false, -1, 0, 64000},       /* accounted: a changed rate changes nothing */
        {100000, true, 0, 0, 0xFFFFFFFFu},   /* others sent, no valid start: unknown */
        {100000, true, 1, 50000, 200000},    /* the sum with itself beats a lower start */
        {100000, true, 1, 300000, 300000},   /* a higher start stays */
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.expected);
        config.nominalBitRate = step.nominal;
        // The lock is released at the end of this block, before the send, which updates the same
        // fields.
        if (step.valid >= 0)
        {
            ZelMutexHold hold(&s.aba.lock);
            s.aba.startBitRateValid = (uint8_t)step.valid;
            s.aba.startBitRate = step.given;
        }
        ZelClientSenderSendEncodedFrame(sender, &payload, &info, NULL, step.restart);
        ZelMutexHold hold(&s.aba.lock);
        EXPECT_EQ(s.aba.startBitRate, step.expected);
    }
    ZelDataBufferDestruct(&payload);
    ZelSourceDestruct(&source);
}

// A packet marked as not to be cached is still noted in the cache, so that a later request for it
// can be recognised, provided the cache is on. The three log lines stand for cache off, noted, and
// already there.
TEST_F(SenderTest, APacketNotKeptForRepairIsTrackedOnlyWhenTheCacheIsOn)
{
    ConnectToPeer(false);
    ZelSource source = MakeSource(0, "5", 5, 6, true);
    uint32_t pt = 0;
    ZelClientSender* sender = RegisterSelected(&source, 1, &pt);
    ASSERT_NE(sender, nullptr);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 4, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, 4);
    memset(payload.data, 0, 4);
    ZelClientSenderFrameInfo info = {};
    info.timestampIncrement = 160;
    info.captureTime = ZelTimeGetCurrentWallTime();
    info.cachePacket = 0;
    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Sender),
                      {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_ERROR});
    auto cacheLines = [&]
    {
        std::vector<std::string> lines;
        for (const std::string& m : log.Messages())
            if (m.find("sender cache") != std::string::npos)
                lines.push_back(m);
        return lines;
    };
    /* The last header the primary stream gave out. */
    ZelRtpHeader sent;
    // Copies the stream's header under the sender's lock to learn which number and timestamp the
    // packet got. It constructs the copy anew each time, so the old one must be destructed before
    // the next call.
    auto last = [&]
    {
        ZelMutexHold hold(&sender->lock);
        return ZelRtpHeaderConstructCopy(&sent, &sender->primaryStream.header) != nullptr;
    };

    ASSERT_TRUE(ZelClientSenderSetPacketCacheSize(sender, 0));
    uint32_t before = PacketsSent(sender);
    ASSERT_GT(ZelClientSenderSendEncodedFrame(sender, &payload, &info, NULL, ZEL_FALSE), 0u);
    EXPECT_EQ(PacketsSent(sender), before + 1);
    ASSERT_TRUE(last());
    EXPECT_EQ(cacheLines(),
              std::vector<std::string>{"Not tracking packet " + std::to_string(sent.sequenceNumber) +
                                       " (ts " + std::to_string(sent.timestamp) +
                                       ") in sender cache for ssrc 5: cache not enabled"});

    ASSERT_TRUE(ZelClientSenderSetPacketCacheSize(sender, 16));
    ZelRtpHeaderDestruct(&sent);
    ZelClientSenderSendEncodedFrame(sender, &payload, &info, NULL, ZEL_FALSE);
    ASSERT_TRUE(last());
    const std::string where =
        std::to_string(sent.sequenceNumber) + " (ts " + std::to_string(sent.timestamp) + ")";
    EXPECT_EQ(cacheLines().back(),
              "Tracked non-cached packet " + where + " in sender cache for ssrc 5, start=false");
    {
        ZelMutexHold hold(&sender->lock);
        ZelRtpPacketCacheEntry* entry = ZelRtpPacketCacheGetEntry(&sender->packetCache, sent.sequenceNumber);
        ASSERT_NE(entry, nullptr);
        // Tracked means that the number is known but nothing is kept to resend, as opposed to a
        // cached entry.
        EXPECT_EQ(entry->state, ZEL_RTPPACKETCACHE_STATE_TRACKED);
    }

    /* The same number again (a resend of a tracked packet) leaves the entry as it is. */
    ZelClientSenderSend(sender, &sent, NULL, &payload, NULL, info.captureTime, ZEL_FALSE, ZEL_FALSE,
                        ZEL_FALSE, ZEL_FALSE, 0, 0, sent.sequenceNumber, ZEL_FALSE);
    EXPECT_EQ(cacheLines().back(),
              "Not tracking non-cached packet " + where + ": already in in sender cache for ssrc 5");
    // One packet with the cache off, one tracked and one resent make three. The resend is counted
    // although its entry was left alone.
    EXPECT_EQ(PacketsSent(sender), before + 3);
    ZelRtpHeaderDestruct(&sent);
    ZelDataBufferDestruct(&payload);
    ZelSourceDestruct(&source);
}

/* An encoder whose SendFrame takes as long as it is told, and which notes pauses and REZE inputs. */
std::atomic<int> g_encodeMs{0};
std::atomic<int> g_pauses{0};
// Keeps the pointer and not a copy. The test compares addresses, and so sees that the caller's own
// record was handed through.
const ZelVideoResolutionAndRate* g_rezeCurrent = nullptr;
ZelBool SlowSendFrame(ZelMediaEncoder* encoder, const ZelSharedPtr* frame)
{
    // The delay is read on each call, so a test can switch it on for one frame and off again.
    if (g_encodeMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_encodeMs.load()));
    return testcodec::VideoSendFrame_(encoder, frame);
}
void CountPause(ZelMediaEncoder*)
{
    ++g_pauses;
}
void NoteReze(ZelMediaEncoder*, const ZelString*, ZelMediaEncoderRezeCallback, ZelResourceManager*,
              const ZelVideoResolutionAndRate* current, const ZelVector<ZelVideoResolutionAndRate>*)
{
    g_rezeCurrent = current;
}
// The table is static, so encoders can refer to it for as long as they live. Repeated calls write
// the same entries again and return the same table.
ZelMediaEncoderOps* NotingOps()
{
    static ZelMediaEncoderOps ops = testcodec::kVideoEncoderOps;
    ops.SendFrame = SlowSendFrame;
    ops.Pause = CountPause;
    ops.SetRezeInput = NoteReze;
    ops.Construct = [](void*, const ZelSharedPtr* media, void* owner, void* context, ZelAllocator* allocator)
    { return testcodec::EncoderConstruct_(&ops, media, owner, context, allocator); };
    return &ops;
}

TEST_F(SenderTest, AnEncodeSlowerThanTwoInputFramesIsReported)
{
    ZelCodecTableSetEncoder(&table, "VP8", NotingOps(), &config);
    ZelSource source = MakeSource(2, "1", 100, 0, false);
    uint32_t pt = 0;
    ZelClientSender* sender = RegisterSelected(&source, 2, &pt);
    ASSERT_NE(sender, nullptr);
    // Enabled on the sender alone, as the frames go to it directly and no connection is needed.
    sender->enabled = 1;
    ZelSharedPtr frame = VideoFrame({1, 2, 3});
    /* 80 ms is more than two frames at 300 fps; at 1 fps the limit is two seconds. */
    struct Case
    {
        uint32_t framesBefore;
        bool warned;
    } cases[] = {{299, true}, {0, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.framesBefore);
        // Replaced by a fresh tracker so that frames of the case before do not add to the rate.
        ZelRateTrackerDestruct(&sender->inputFrames);
        ZelRateTrackerConstruct(&sender->inputFrames, 1000000000, ZelAllocatorGetDefault());
        // With 299 frames put in and the encoded one added, the rate is 300, and two frames take
        // under 7 ms, which 80 ms exceeds. With none put in the rate is 1 and two frames take 2
        // seconds.
        if (c.framesBefore != 0)
            ZelRateTrackerUpdateWithTime(&sender->inputFrames, c.framesBefore, ZelTimeGetCurrentMonotonicTime());
        ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Sender), {ZEL_LOGLEVEL_WARNING});
        g_encodeMs = 80;
        EXPECT_EQ(ZelClientSenderEncode(sender, &frame), ZEL_CLIENTSENDER_OK);
        g_encodeMs = 0;
        bool warned = false;
        // The prefix is tested first, so the number is parsed only from a line that has one. On
        // other text std::stoll would throw.
        for (const std::string& m : log.Messages())
            /* At least the 80 ms slept; a loaded machine adds to it. */
            warned |= m.rfind("Encode of VP8 frame for source 1 took ", 0) == 0 &&
                      std::stoll(m.substr(strlen("Encode of VP8 frame for source 1 took "))) >= 80 &&
                      m.find("; input frame rate is 300 fps") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }
    ZelSharedPtrDestruct(&frame);
    ZelSourceDestruct(&source);
}

TEST_F(SenderTest, EncoderForwardersReachOnlyActiveEncodersAndPauseSparesAudio)
{
    ZelCodecTableSetEncoder(&table, "VP8", NotingOps(), &config);
    ZelCodecTableSetEncoder(&table, "L16", NotingOps(), &config);
    g_pauses = 0;
    ZelSource video = MakeSource(2, "v", 100, 0, false), audio = MakeSource(0, "a", 200, 0, false);
    ZelClientSender* v = Register(&video);
    ZelClientSender* a = Register(&audio);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(a, nullptr);
    uint32_t vp8Number = 0, l16Number = 0;
    ZelSharedPtr vp8 = Format(2, 0, &vp8Number), l16 = Format(1, 0, &l16Number);
    ASSERT_TRUE(ZelClientSenderSelectCodec(v, &vp8, vp8Number));
    ASSERT_TRUE(ZelClientSenderSelectCodec(a, &l16, l16Number));

    ZelMediaEncoderVideoFormat format = {640, 360, 30};
    // Both ends start at 7, a value the encoder would not report, so a refused call that still
    // wrote to the range would be noticed.
    ZelMediaEncoderBitRateRange range = {7, 7};
    EXPECT_FALSE(ZelClientMediaSessionSetEncoderResolutionRange(&s, "v", &format, 1, &range)); /* not active */
    EXPECT_EQ(range.high, 7u);
    v->encoderActive = 1;
    a->encoderActive = 1;
    // An unknown id and a null id are refused even though both encoders are active by now.
    EXPECT_FALSE(ZelClientMediaSessionSetEncoderResolutionRange(&s, "nobody", &format, 1, &range));
    EXPECT_FALSE(ZelClientMediaSessionSetEncoderResolutionRange(&s, nullptr, &format, 1, &range));
    EXPECT_TRUE(ZelClientMediaSessionSetEncoderResolutionRange(&s, "v", &format, 1, &range));
    // The configuration holds bits per second and the range is given in thousands of them.
    EXPECT_EQ(range.high, config.maxBitRate / 1000);
    EXPECT_EQ(range.low, config.minBitRate / 1000);

    ZelVideoResolutionAndRate point = {};
    g_rezeCurrent = nullptr;
    ZelSource unknown = MakeSource(2, "nobody", 999, 0, false);
    // The record decides which sender is meant. The id passed beside it names a real source, yet
    // nothing may reach an encoder through a record that is not registered.
    ZelClientMediaSessionSetEncoderRezeInput(&s, &unknown, &video.id, nullptr, nullptr, &point, nullptr);
    EXPECT_EQ(g_rezeCurrent, nullptr);
    ZelClientMediaSessionSetEncoderRezeInput(&s, &video, &video.id, nullptr, nullptr, &point, nullptr);
    EXPECT_EQ(g_rezeCurrent, &point);

    /* Audio is never paused; video only with an active encoder. */
    ZelClientMediaSessionPauseEncoder_(a);
    EXPECT_FALSE(a->paused.load());
    v->encoderActive = 0;
    ZelClientMediaSessionPauseEncoder_(v);
    EXPECT_FALSE(v->paused.load());
    // The refused pauses must not reach the encoder either. A flag that stays off while the
    // encoder was paused would leave it stopped with nothing to resume it.
    EXPECT_EQ(g_pauses.load(), 0);
    v->encoderActive = 1;
    ZelClientMediaSessionPauseEncoder_(v);
    EXPECT_TRUE(v->paused.load());
    EXPECT_EQ(g_pauses.load(), 1);
    ZelSharedPtrDestruct(&vp8);
    ZelSharedPtrDestruct(&l16);
    for (ZelSource* x : {&video, &audio, &unknown})
        ZelSourceDestruct(x);
}

// Feeds rates into several classes and checks which of them each output reads. The amounts are
// chosen so that every mix-up changes a ratio.
TEST_F(SenderTest, ShaperStatsAreThoseOfTheSourceTypesClass)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelBandwidthManagerUpdateRate(&s.bandwidthManager, 1, 1, 8000, now);
    ZelBandwidthManagerUpdateRate(&s.bandwidthManager, 1, 5, 16000, now);
    ZelBandwidthManagerUpdateRate(&s.bandwidthManager, 1, 2, 4000, now);
    // A much larger amount under the other first index. If it were mixed in, the ratios below
    // would be far off.
    ZelBandwidthManagerUpdateRate(&s.bandwidthManager, 0, 1, 1000000, now);
    {
        ZelMutexHold hold(&s.localSourcesLock);
        s.targetBitRates[1] = 512000;
    }
    const uint32_t untouched = 77;
    uint32_t v[6];
    std::fill(v, v + 6, untouched);
    // Source type 4 has no class here, so all six outputs must keep the value they had before the
    // call.
    ZelClientMediaSessionGetShaperStats(&s, 4, 1, 1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_TRUE(std::all_of(v, v + 6, [&](uint32_t x) { return x == untouched; }));
    ZelClientMediaSessionGetShaperStats(&s, 2, 1, 1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    /* Rates over the tracker's window: their ratios are what the classes were given. */
    EXPECT_GT(v[0], 0u);
    // The amounts 16000, 8000 and 4000 give steps of two. Ratios are compared because the absolute
    // rate depends on the tracker's window.
    EXPECT_EQ(v[3], 2 * v[0]);
    EXPECT_EQ(v[0], 2 * v[4]);
    EXPECT_EQ(v[1], ZelBandwidthManagerGetAvailableBandwidth(&s.bandwidthManager, 1));
    EXPECT_EQ(v[2], 512000u);
    EXPECT_EQ(v[5], 0u); /* nothing queued */
}

// Fills the queues of both video classes with known sizes while the timers are held, then reads
// them back as delay, packet count and drops for one kind of queue at a time.
TEST_F(SenderTest, ShaperPacketStatsReadTheGivenQueueOfBothVideoClasses)
{
    ZelSource interactive = MakeSource(2, "1", 100, 101, true);
    ZelSource screen = MakeSource(3, "2", 200, 201, true);
    ZelClientSender* interactiveSender = Register(&interactive);
    ZelClientSender* screenSender = Register(&screen);
    ASSERT_NE(interactiveSender, nullptr);
    ASSERT_NE(screenSender, nullptr);
    struct Fed
    {
        uint32_t delayClass;
        uint32_t queue;
        uint32_t bytes;
    };
    /* Int-Video: 3 x 1000 normal, 2 x 500 high; Non-int Video: 800 normal, 400 high. */
    const Fed fed[] = {{1, 1, 1000}, {1, 1, 1000}, {1, 1, 1000}, {1, 2, 500}, {1, 2, 500}, {2, 1, 800}, {2, 2, 400}};
    for (uint32_t delayClass : {1u, 2u})
    {
        HoldShaper(ZelBandwidthManagerGetShaper(&s.bandwidthManager, delayClass), true);
        // At 80000 bits per second one byte takes a tenth of a millisecond, which turns the queued
        // bytes easily into the expected delays.
        ZelBandwidthManagerSetAvailableBandwidth(&s.bandwidthManager, delayClass, 80000);
    }
    uint16_t seq = 0;
    for (const Fed& f : fed)
    {
        ++seq;
        ZelClientSender* sender = f.delayClass == 1 ? interactiveSender : screenSender;
        uint32_t ssrc = f.delayClass == 1 ? 100 : 200;
        ASSERT_TRUE(ZelBandwidthManagerFeed(&s.bandwidthManager, f.delayClass, QueuedPacket(sender, ssrc, seq, false),
                                            f.bytes, seq, seq, f.queue, 0, ssrc));
    }
    // The two counts differ so that it shows whose are reported. The 4 of the first class appears
    // in each row, and the 9 of the second in none.
    ZelBandwidthManagerGetShaper(&s.bandwidthManager, 1)->dropped = 4;
    ZelBandwidthManagerGetShaper(&s.bandwidthManager, 2)->dropped = 9;
    struct Case
    {
        uint32_t streamKind;
        // Kind 1 in the first class has 3000 normal and 1000 high bytes: 4000 bytes are 32000
        // bits, or 400 ms, with 3 packets. In the second class 800 and 400 bytes give 120 ms and 1
        // packet. Kind 2 counts the high queues alone, 100 and 40 ms.
        uint32_t expected[5];
    } cases[] = {
        /* Queue delay at 80 kbit/s counts the bytes of the queue and those above it. */
        {1, {400, 3, 4, 120, 1}},
        {2, {100, 2, 4, 40, 1}},
        {0, {0, 0, 4, 0, 0}}, /* the low queues hold nothing; drops are told all the same */
        {3, {0, 0, 4, 0, 0}}, /* no such queue */
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.streamKind);
        uint32_t v[5];
        std::fill(v, v + 5, 77u);
        ZelClientMediaSessionGetShaperPacketStats(&s, c.streamKind, &v[0], &v[1], &v[2], &v[3], &v[4]);
        EXPECT_EQ(std::vector<uint32_t>(v, v + 5), std::vector<uint32_t>(c.expected, c.expected + 5));
    }
    // The timers are given back their normal state before the test ends, with the fed packets
    // still in the queues.
    for (uint32_t delayClass : {1u, 2u})
        HoldShaper(ZelBandwidthManagerGetShaper(&s.bandwidthManager, delayClass), false);
    ZelSourceDestruct(&interactive);
    ZelSourceDestruct(&screen);
}

// Covers what a local source holds besides its stream: properties, signal type, remote control,
// constraints, and the way to its sender and encoder. Most checks ask whether a value was copied
// or shared.
TEST_F(SenderTest, ALocalSourcesDescriptionConstraintsAndEncoderAccess)
{
    Owner owner;
    owner.numbers = {30, 31};
    ZelLocalSourceHost host = owner.Host();
    ZelLocalSource source;
    ASSERT_NE(ZelLocalSourceConstruct(&source, 2, nullptr, "screen", &owner, &s, &host, ZelAllocatorGetDefault()),
              nullptr);
    /* Properties keep one value per name. */
    EXPECT_TRUE(ZelLocalSourceSetProperty(&source, "codec", "a"));
    EXPECT_TRUE(ZelLocalSourceSetProperty(&source, "size", "big"));
    EXPECT_TRUE(ZelLocalSourceSetProperty(&source, "codec", "b"));
    ZelVector<ZelStringPair> properties;
    ZelVectorConstructDefault(&properties, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelLocalSourceGetProperties(&source, &properties));
    ASSERT_EQ(ZelVectorSize(&properties), 2u);
    // The second value for "codec" replaced the first in place, so it is still the first of the
    // two pairs.
    EXPECT_STREQ(ZelStringCStr(&properties.begin[0].second), "b");
    ZelVectorErase(&properties, properties.begin);
    // Setting the whole list replaces the old one. Merging by name would bring the erased "codec"
    // back and leave two.
    ASSERT_TRUE(ZelLocalSourceSetProperties(&source, &properties));
    EXPECT_EQ(ZelVectorSize(&ZelLocalSourceGetSource(&source)->properties), 1u);
    EXPECT_TRUE(ZelLocalSourceSetSignalType(&source, "unprocessed"));
    ZelLocalSourceSetProcessingFlag(&source, 0);
    ZelRemoteControl control;
    ZelRemoteControlConstructCStr(&control, "ptz", ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelLocalSourceSetControl(&source, &control));
    ZelVector<ZelSource> published;
    ZelVectorConstructDefault(&published, ZelAllocatorGetDefault());
    // The description is taken with the control still set and the control is cleared right after.
    // The published copy must keep "ptz" while the source itself has lost it, so the two share
    // nothing.
    ASSERT_TRUE(ZelLocalSourceAppendDescription(&source, &published));
    EXPECT_TRUE(ZelLocalSourceSetControl(&source, nullptr));
    const ZelSource* copy = published.begin;
    EXPECT_STREQ(ZelStringCStr(&copy->signalType), "unprocessed");
    EXPECT_EQ(copy->processing, 0);
    EXPECT_STREQ(ZelStringCStr(&copy->remoteControl.id), "ptz");
    EXPECT_STREQ(ZelStringCStr(&ZelLocalSourceGetSource(&source)->remoteControl.id), "");
    ZelLocalSourceUpdate(&source);
    EXPECT_EQ(owner.updated, 1);

    /* Constraints change kind both ways; each payload is a copy. An audio source's are another
       source's, built around its device data. */
    const ZelLocalSourceConstraints* constraints = ZelLocalSourceGetConstraints(&source);
    EXPECT_EQ(constraints->kind, 0u);
    EXPECT_EQ(constraints->video.sourceContext, &owner);
    {
        ZelLocalSource microphone;
        int device = 0;
        ASSERT_NE(ZelLocalSourceConstruct(&microphone, 0, nullptr, "mic", &device, &s, &host,
                                          ZelAllocatorGetDefault()),
                  nullptr);
        const ZelLocalSourceConstraints* held = ZelLocalSourceGetConstraints(&microphone);
        EXPECT_EQ(held->kind, 1u);
        EXPECT_EQ(held->other.sourceContext, &device);
        ZelSharedPtrDestruct(&microphone);
    }
    {
        /* Given constraints of either kind are copied, whatever the type, and point at the device. */
        int device = 0, caller = 0;
        ZelLocalSourceConstraints given[2];
        // The kind tells which of the payloads has been constructed, and so which destructor has
        // to run for it at the end.
        given[0].kind = 0;
        ASSERT_NE(ZelVideoSourceConstraintsConstructDefault(&given[0].video, ZelAllocatorGetDefault()),
                  nullptr);
        given[0].video.sourceContext = &caller;
        ASSERT_TRUE(ZelStringAssignCStr(&given[0].video.sourceId, "camera 1"));
        given[1].kind = 1;
        ASSERT_NE(
            ZelAudioSourceConstraintsConstructDefault(&given[1].other, &caller, ZelAllocatorGetDefault()),
            nullptr);
        ASSERT_TRUE(ZelStringAssignCStr(&given[1].other.sourceId, "mic 1"));
        const struct
        {
            int32_t type;
            const ZelLocalSourceConstraints* constraints;
            // The last case gives constraints of kind 1 to a source of type 3. The kind must
            // follow what was given and not what the type would have picked.
            const char* id;
        } cases[] = {{2, &given[0], "camera 1"}, {0, &given[1], "mic 1"}, {3, &given[1], "mic 1"}};
        for (const auto& c : cases)
        {
            ZelLocalSource made;
            ASSERT_NE(ZelLocalSourceConstruct(&made, c.type, c.constraints, "given", &device, &s, &host,
                                              ZelAllocatorGetDefault()),
                      nullptr);
            const ZelLocalSourceConstraints* held = ZelLocalSourceGetConstraints(&made);
            EXPECT_EQ(held->kind, c.constraints->kind) << c.id;
            const ZelString* id = held->kind == 0 ? &held->video.sourceId : &held->other.sourceId;
            EXPECT_STREQ(ZelStringCStr(id), c.id);
            // The context is the device passed to the constructor, which overrides the caller's
            // own pointer found in the given record.
            EXPECT_EQ(held->kind == 0 ? held->video.sourceContext : held->other.sourceContext, &device)
                << c.id;
            ZelSharedPtrDestruct(&made);
        }
        EXPECT_EQ(given[0].video.sourceContext, &caller) << "the caller's record is left as it was";
        ZelVideoSourceConstraintsDestruct(&given[0].video);
        ZelAudioSourceConstraintsDestruct(&given[1].other);
    }
    ZelLocalSourceConstraints other;
    other.kind = 1;
    int context = 0;
    ASSERT_NE(ZelAudioSourceConstraintsConstructDefault(&other.other, &context, ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_TRUE(ZelLocalSourceSetConstraints(&source, &other));
    EXPECT_EQ(constraints->kind, 1u);
    EXPECT_EQ(constraints->other.sourceContext, &context);
    // Changes the caller's record before setting it again. The new pointer must arrive, so setting
    // the same kind over itself may not be skipped as if nothing had changed.
    other.other.sourceContext = &other;
    EXPECT_TRUE(ZelLocalSourceSetConstraints(&source, &other)); /* kind 1 onto kind 1 */
    EXPECT_EQ(constraints->other.sourceContext, &other);
    ZelAudioSourceConstraintsDestruct(&other.other);
    ZelLocalSourceConstraints video;
    video.kind = 0;
    ASSERT_NE(ZelVideoSourceConstraintsConstructDefault(&video.video, ZelAllocatorGetDefault()), nullptr);
    video.video.sourceContext = &video;
    EXPECT_TRUE(ZelLocalSourceSetConstraints(&source, &video));
    EXPECT_TRUE(ZelLocalSourceSetConstraints(&source, &video)); /* kind 0 onto kind 0 */
    EXPECT_EQ(constraints->kind, 0u);
    EXPECT_EQ(constraints->video.sourceContext, &video);
    ZelVideoSourceConstraintsDestruct(&video.video);

    /* Sender access needs a sender. */
    EXPECT_EQ(ZelLocalSourceGetEncoder(&source), nullptr);
    // Before the enable there is no sender, so both calls have to answer for that and not touch
    // one.
    EXPECT_FALSE(ZelLocalSourceSetSenderConnection(&source, &s.connections.begin->connection));
    ASSERT_EQ(ZelLocalSourceEnable(&source), 0u);
    EXPECT_EQ(ZelLocalSourceGetEncoder(&source), nullptr); /* no codec yet */
    uint32_t pt = 0;
    ZelSharedPtr vp8 = Format(2, 0, &pt);
    ASSERT_TRUE(ZelLocalSourceSelectCodec(&source, &vp8, pt));
    ZelMediaEncoder* encoder = ZelLocalSourceGetEncoder(&source);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(ZelClientSenderGetSourceOwner(encoder), &owner) << "the encoder leads back to the source's owner";
    ZelLocalSourceReleaseEncoder(&source, encoder);
    ZelClientSender* sender = ZelLocalSourceGetSender(&source);
    ASSERT_NE(sender, nullptr);
    // A source of type 2 is placed on the second connection, the video one, when it is enabled.
    // The override to the first and back again shows that the sender follows the call.
    EXPECT_EQ(sender->connection.impl, s.connections.begin[1].connection.impl);
    EXPECT_TRUE(ZelLocalSourceSetSenderConnection(&source, &s.connections.begin->connection));
    EXPECT_EQ(sender->connection.impl, s.connections.begin->connection.impl);
    EXPECT_TRUE(ZelLocalSourceSetSenderConnection(&source, &s.connections.begin[1].connection));
    // Getting the sender came with a reference, which is given back before the source is disabled
    // below.
    ZelClientSenderRelease(sender);
    /* An encoder taken before a disable is still given back after it. */
    encoder = ZelLocalSourceGetEncoder(&source);
    ZelLocalSourceDisable(&source);
    ZelLocalSourceReleaseEncoder(&source, encoder);

    ZelSharedPtrDestruct(&vp8);
    ZelVectorDestruct(&published);
    ZelRemoteControlDestruct(&control);
    ZelVectorDestruct(&properties);
    ZelSharedPtrDestruct(&source);
}

// Checks the one log line that lists what was negotiated, including the format an rtx entry
// repairs. The payload numbers are not known in advance, so the expected text has places for them.
TEST_F(SenderTest, TheReceivedCodecLineListsEachEntryAndWhatRepairsIt)
{
    Owner owner;
    owner.numbers = {40, 41, 42, 43};
    ZelLocalSourceHost host = owner.Host();
    struct Case
    {
        int32_t type;
        uint32_t connectionId, mediaType;
        std::vector<SessionFormat> formats;
        std::string expected; /* {N} stands for the number of the entry at index N */
    } cases[] = {
        {0, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}, {"rtx", 8000}, {"red", 8000}},
         "List of interactive audio codecs received: {0}/L16/1/8000Hz, {1}/rtx/1/8000Hz b:{0}, {2}/red/1/8000Hz, "},
        {2, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}, {"rtx", 90000}},
         "List of interactive video codecs received: {0}/VP8, {1}/rtx, "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        ZelLocalSource source;
        ASSERT_NE(ZelLocalSourceConstruct(&source, c.type, nullptr, "x", nullptr, &s, &host, ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_EQ(ZelLocalSourceEnable(&source), 0u);
        ConnectionList negotiated;
        // The connection is added without formats and filled by the receive fixture's helper,
        // which is what links the audio rtx entry to the format it repairs.
        negotiated.Add(transport, c.connectionId, c.mediaType, {});
        receivefixture::AddFormats(negotiated.v.begin, c.mediaType, c.formats);
        /* red carries the first format: its list is not printed. */
        ZelVector<ZelConnectionPayloadType> entries;
        ZelVectorConstructDefault(&entries, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelConnectionGetPayloadTypes(negotiated.v.begin, &entries));
        // The red entry is given an associated format by hand. The expected line shows nothing for
        // it, so the association is printed for rtx and not for whatever has one.
        for (ZelConnectionPayloadType* e = entries.begin; e != entries.end; ++e)
            if (ZelStringEqualCStr(&ZelSharedPtr_ZelMediaGet(&e->format)->encodingName, "red"))
                ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&e->format)->associatedFormats, &entries.begin[0].format);
        std::string expected = c.expected;
        // Fills each {N} with the number of entry N. Entry 0 occurs twice in the audio line, hence
        // the inner loop. It ends because the digits put in contain no braces. Three characters
        // are replaced, which holds for indexes of one digit.
        for (size_t i = 0; i < ZelVectorSize(&entries); ++i)
            for (size_t at; (at = expected.find("{" + std::to_string(i) + "}")) != std::string::npos;)
                expected.replace(at, 3, std::to_string(entries.begin[i].number));
        ZelVectorDestruct(&entries);
        ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_CodecNegotiation), {ZEL_LOGLEVEL_INFO});
        ZelLocalSourceApplyNegotiatedMedia(&source, &negotiated.v);
        std::vector<std::string> lines = log.Messages();
        // Exactly one line in this category is allowed, so an entry may not be reported on a line
        // of its own.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], expected);
        ZelLocalSourceDisable(&source);
        ZelSharedPtrDestruct(&source);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
