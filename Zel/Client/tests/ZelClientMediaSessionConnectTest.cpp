/*
 * Drives client media sessions through their connection life cycle and checks what the owner hears
 * and which connections remain. The connecting tests follow one order: set the connections, start
 * media, wait for the owner's media-started count, take descriptions, connect, finish. Over plain
 * sockets the outcome is known when connect returns; over ICE it arrives later through
 * per-connection reports that count down the pending checks. Some tests feed those reports in by
 * hand against a silent peer, while the loopback fixture lets two sessions really reach each
 * other, directly or through a relay.
 */
#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"

#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "tests/support/CoturnServer.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/ScriptedTurnServer.h"
#include "transport/ZelTurnTransport.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// The names come in payload type order, so callers can check position as well as presence. They
// are copied into strings and do not depend on the connection afterwards.
std::vector<std::string> FormatNames(const ZelConnection* c)
{
    std::vector<std::string> names;
    for (const ZelConnectionPayloadType* p = c->payloadTypes.begin; p != c->payloadTypes.end; ++p)
        names.push_back(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&p->format)->encodingName));
    return names;
}

/* The session's current descriptions. */
struct Described
{
    ZelVector<ZelConnection> v;
    // A snapshot: later changes to the session do not show in it, so tests take a new one after a
    // connect that changes the list.
    explicit Described(ZelClientMediaSession* s)
    {
        ZelVectorConstructDefault(&v, ZelAllocatorGetDefault());
        ZelClientMediaSessionGetConnections(s, &v);
    }
    ~Described() { ZelVectorDestruct(&v); }
    // The destructor destroys the vector, so a member-wise copy would destroy the same elements
    // twice.
    Described(const Described&) = delete;
    Described& operator=(const Described&) = delete;
    // The result points into v and is good only while this object lives and v is not changed; null
    // when no connection has the id.
    const ZelConnection* Find(uint32_t id) const
    {
        for (const ZelConnection* c = v.begin; c != v.end; ++c)
            if (c->id == id)
                return c;
        return nullptr;
    }
};

/* Three connections: audio 1, video 2, application 3; on the given candidate, else on loopback. */
void AddThree(ConnectionList* list, ZelTransport* transport, const ZelTransportAddress* candidate = nullptr)
{
    // Ids follow the order of adding, so index i holds id i + 1 in the tests below. The three
    // formats differ, so the names on a surviving connection show whose media it took over.
    list->Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}}, candidate);
    list->Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}}, candidate);
    list->Add(transport, 3, ZEL_MEDIA_TYPE_Application, {{"H264", 90000}}, candidate);
}

/* New local addresses: the loopback interface. */
struct LoopbackAddresses
{
    ZelVector<ZelTransportAddress> v;
    // Holds exactly one address, which is why a test that buffers it expects a count of one.
    explicit LoopbackAddresses(ZelTransport* transport)
    {
        ZelVectorConstructDefault(&v, ZelAllocatorGetDefault());
        ZelTransportAddress loopback;
        ZelTransportAddressConstructFromString(&loopback, transport, "127.0.0.1", 0);
        ZelVector_ZelTransportAddressPushBack(&v, &loopback);
        ZelTransportAddressDestruct(&loopback);
    }
    ~LoopbackAddresses() { ZelVectorDestruct(&v); }
    LoopbackAddresses(const LoopbackAddresses&) = delete;
    LoopbackAddresses& operator=(const LoopbackAddresses&) = delete;
};

/* Slot 26 of the test encoders. */
ZelBool UsesRtx(const ZelSharedPtr*)
{
    return ZEL_TRUE;
}
ZelBool NoRtx(const ZelSharedPtr*)
{
    return ZEL_FALSE;
}

// Covers three kinds of format on one connection: an encoder that wants retransmission, one that
// does not, and no encoder. Exactly one rtx entry may result, tied to the first kind.
TEST_F(MediaSessionTest, RtxReceiveMediaOnlyWhereTheEncoderAsksForIt)
{
    // Zeroed tables with a single slot filled: the update may call nothing but UsesRtx on these
    // encoders.
    ZelMediaEncoderOps withRtx = {}, withoutRtx = {};
    withRtx.UsesRtx = UsesRtx;
    withoutRtx.UsesRtx = NoRtx;
    ZelCodecTable codecs;
    ASSERT_NE(ZelCodecTableConstruct(&codecs, ZelAllocatorGetDefault()), nullptr);
    ZelCodecTableSetEncoder(&codecs, "VP8", &withRtx, nullptr);
    ZelCodecTableSetEncoder(&codecs, "OPUS", &withoutRtx, nullptr);
    ZelCodecTableSetDecoder(&codecs, "H264", nullptr, nullptr); /* no encoder at all */
    SessionOwner owner;
    ZelClientMediaSession s;
    ASSERT_TRUE(Build(&s, &owner, false, &codecs));
    ConnectionList local;
    local.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}, {"H264", 90000}, {"OPUS", 48000}});
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
    for (int round = 0; round < 2; ++round) /* a second update adds nothing */
        ZelClientMediaSessionUpdateLocalReceiveMedia(&s);
    Described d(&s);
    ASSERT_EQ(ZelVectorSize(&d.v), 1u);
    // The rtx entry is appended behind the existing formats, which keep their order; a second one
    // from the repeated update would show up here.
    EXPECT_EQ(FormatNames(d.v.begin), (std::vector<std::string>{"VP8", "H264", "OPUS", "rtx"}));
    // end[-1] is the last payload type, the rtx entry just checked by name.
    const ZelMedia* rtx = ZelSharedPtr_ZelMediaGet(&d.v.begin->payloadTypes.end[-1].format);
    // The clock rate is that of the format it repairs, 90000 for VP8, and not the 48000 of the
    // OPUS entry next to it.
    EXPECT_EQ(rtx->clockRate, 90000u);
    ASSERT_EQ(ZelVectorSize(&rtx->associatedFormats), 1u);
    EXPECT_STREQ(ZelStringCStr(&ZelSharedPtr_ZelMediaGet(rtx->associatedFormats.begin)->encodingName), "VP8");
    // The session was built with a pointer to the codec table, so it has to end before the table
    // does.
    Finish(&s);
    ZelCodecTableDestruct(&codecs);
}

// Type 3 shows the fallback chain: with audio, video and application present it finds application
// (3), without application it finds video (2), and with two audio connections it takes the first
// (1). The out-of-range types 5 and -1 also land on application, and an empty session finds
// nothing.
TEST_F(MediaSessionTest, ASenderOfEachSourceTypeFindsItsConnectionOrTheFallback)
{
    const uint32_t A = ZEL_MEDIA_TYPE_Audio, V = ZEL_MEDIA_TYPE_Video, P = ZEL_MEDIA_TYPE_Application;
    struct Case
    {
        std::vector<uint32_t> present; /* media types, connection ids 1, 2, ... */
        int32_t sourceType;
        uint32_t expectedId; /* 0: none */
    } cases[] = {
        {{A, V, P}, 3, 3}, {{A, V}, 3, 2}, {{A, A}, 3, 1},  {{V, P}, 0, 1}, {{P, A}, 2, 2},
        {{A, V, P}, 1, 1}, {{A, V, P}, 5, 3}, {{A, V, P}, -1, 3}, {{P}, 0, 1}, {{}, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "source type " << c.sourceType << " over " << c.present.size());
        SessionOwner owner;
        ZelClientMediaSession s;
        ASSERT_TRUE(Build(&s, &owner, false));
        ConnectionList local;
        // Ids come from the position, so expectedId says which entry of `present` must win, also
        // where a media type occurs twice. No formats are needed, because the search goes by media
        // type.
        for (size_t i = 0; i < c.present.size(); ++i)
            local.Add(transport, (uint32_t)i + 1, c.present[i], {});
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
        ZelMediaConnection found;
        ZelBool ok = ZelClientMediaSessionFindConnectionForSourceType_(&s, c.sourceType, &found);
        EXPECT_EQ(ok, c.expectedId != 0 ? ZEL_TRUE : ZEL_FALSE);
        if (ok)
            EXPECT_EQ(found.impl->connectionId, c.expectedId);
        // Released on both outcomes, so even a failed search has to leave a handle that can be
        // released.
        ZelMediaConnectionRelease(&found);
        Finish(&s);
    }
}

/* Two sessions on plain sockets: destinations are in place as soon as they are set. */
TEST_F(MediaSessionTest, OneOfThreeAcceptedKeepsTheSurvivorWithEveryReceiveMedium)
{
    SessionOwner ownerA, ownerB;
    ZelClientMediaSession a, b;
    ASSERT_TRUE(Build(&a, &ownerA, false));
    ASSERT_TRUE(Build(&b, &ownerB, false));
    ConnectionList localA, localB;
    AddThree(&localA, transport);
    // b describes only id 2, so connecting a to b's description has to drop a's ids 1 and 3.
    localB.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}});
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&a, &localA.v));
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&b, &localB.v));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&a));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&b));
    ASSERT_TRUE(ownerA.Wait([&] { return ownerA.mediaStarted == 1; }));

    /* An empty answer rejects nothing. */
    ConnectionList none;
    // The list stays at three and the owner hears nothing: no answer yet is different from an
    // answer that leaves connections out.
    ZelClientMediaSessionConnect(&a, &none.v, 0);
    EXPECT_EQ(ZelVectorSize(&a.connections), 3u);
    EXPECT_TRUE(ownerA.Complete().empty());

    Described fromB(&b);
    // The check phase is already over when this returns, which is why the owner's completions are
    // read below without a wait.
    EXPECT_TRUE(ZelClientMediaSessionConnect(&a, &fromB.v, 0));
    ASSERT_EQ(ZelVectorSize(&a.connections), 1u);
    EXPECT_EQ(a.connections.begin->connection.impl->connectionId, 2u);
    Described nowA(&a);
    std::vector<std::string> names = FormatNames(nowA.v.begin);
    // Compared as a multiset: the order of the merged formats is left open, but a format added
    // twice would still fail.
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              (std::multiset<std::string>{"PCMU", "VP8", "H264"}));
    EXPECT_EQ(ownerA.Complete(), std::vector<bool>{true});

    /* A second connect finds the destination in place and checks nothing, after a disconnect too:
       the destination it once set stays set. */
    EXPECT_TRUE(ZelClientMediaSessionConnect(&a, &fromB.v, 0));
    // Completions add up in the owner, so a single entry after a repeated connect means that no
    // second check phase was reported.
    EXPECT_EQ(ownerA.Complete(), std::vector<bool>{true});
    EXPECT_EQ(a.startup.checksPending, 0u);
    ASSERT_TRUE(ZelClientMediaSessionDisconnect(&a));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&a));
    ASSERT_TRUE(ownerA.Wait([&] { return ownerA.mediaStarted == 2; }));
    EXPECT_TRUE(ZelClientMediaSessionConnect(&a, &fromB.v, 0));
    EXPECT_EQ(ownerA.Complete(), std::vector<bool>{true});
    EXPECT_EQ(a.startup.checksPending, 0u);
    Finish(&b);
    Finish(&a);
}

/* The session's own descriptions pointed at a silent peer: their checks stay pending. */
void PointAt(Described* d, uint16_t port)
{
    // Changes only the port of each candidate and keeps its address, so the checks go to the
    // silent peer on the same host. Component and connection counts stay as they were.
    for (ZelConnection* c = d->v.begin; c != d->v.end; ++c)
        for (ZelConnectionComponent* part = c->components.begin; part != c->components.end; ++part)
            for (ZelTransportAddress* t = part->candidates.begin; t != part->candidates.end; ++t)
                t->socketAddress.port = port;
}

/* Whoever still holds a dropped connection (a queued packet, a sender not yet moved) must find it
   sending nowhere: its RTP session is stopped and has no connection to the peer. */
TEST_F(MediaSessionTest, ConnectionsThePeerDropsLaterStopSendingThoughAHandleOutlivesThem)
{
    // First connects all three, then repeats the connect with a shorter list, so the drop hits
    // connections that already had a peer.
    SessionOwner ownerA, ownerB;
    ZelClientMediaSession a, b;
    ASSERT_TRUE(Build(&a, &ownerA, false));
    ASSERT_TRUE(Build(&b, &ownerB, false));
    ConnectionList localA, localB;
    AddThree(&localA, transport);
    AddThree(&localB, transport);
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&a, &localA.v));
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&b, &localB.v));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&a));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&b));
    ASSERT_TRUE(ownerA.Wait([&] { return ownerA.mediaStarted == 1; }));
    Described fromB(&b);
    ASSERT_TRUE(ZelClientMediaSessionConnect(&a, &fromB.v, 0));
    ASSERT_EQ(ZelVectorSize(&a.connections), 3u);
    // Handles on ids 1 and 3, the two that will be dropped, stand in for a late user and keep
    // their implementations readable after the session has let go of them.
    ZelMediaConnection held[2];
    ZelMediaConnectionConstructCopy(&held[0], &a.connections.begin[0].connection);
    ZelMediaConnectionConstructCopy(&held[1], &a.connections.begin[2].connection);
    // Both must have a connection to the peer beforehand, or finding none after the drop would
    // prove nothing.
    for (ZelMediaConnection& c : held)
        ASSERT_NE(c.impl->session.sockets.rtpConnection, nullptr) << c.impl->connectionId;

    /* The peer now keeps only video. */
    ConnectionList videoOnly;
    ASSERT_TRUE(ZelVectorPushBack(&videoOnly.v, fromB.Find(2)));
    ASSERT_TRUE(ZelClientMediaSessionConnect(&a, &videoOnly.v, 0));
    ASSERT_EQ(ZelVectorSize(&a.connections), 1u);
    for (ZelMediaConnection& c : held)
    {
        ZelRtpSession* rtp = &c.impl->session;
        // The started flag and the sockets are read under the RTP session's own lock, since its
        // other threads may still be using them.
        ZelMutexHold hold(&rtp->lock);
        EXPECT_FALSE(rtp->started) << c.impl->connectionId;
        EXPECT_EQ(rtp->sockets.rtpConnection, nullptr) << c.impl->connectionId;
        EXPECT_FALSE(c.impl->enabled.load()) << c.impl->connectionId;
    }
    // The survivor keeps its connection to the peer: the teardown must touch only the dropped
    // ones.
    EXPECT_NE(a.connections.begin->connection.impl->session.sockets.rtpConnection, nullptr);
    // The extra handles go before the sessions are finished, so none outlives its session.
    for (ZelMediaConnection& c : held)
        ZelMediaConnectionRelease(&c);
    Finish(&b);
    Finish(&a);
}

/* A connection that cannot connect never reports: the owner hears of the failure at once instead of
   waiting for it, and only once. */
TEST_F(MediaSessionTest, AConnectionThatCannotConnectEndsTheCheckPhaseFailed)
{
    // Runs with both transports because the other two connections behave differently: over sockets
    // they are settled inside the connect, over ICE they would still be pending when the video
    // connection fails.
    for (bool ice : {false, true})
    {
        SCOPED_TRACE(ice ? "ICE" : "sockets");
        SessionOwner owner;
        ZelClientMediaSession s;
        ASSERT_TRUE(Build(&s, &owner, ice));
        ConnectionList local;
        AddThree(&local, transport);
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
        ASSERT_TRUE(ZelClientMediaSessionStartMedia(&s));
        ASSERT_TRUE(owner.Wait([&] { return owner.mediaStarted == 1; }));
        SilentPeer silent;
        // The session's own description serves as the peer's, so ids and formats match without
        // building a second session.
        Described remote(&s);
        if (ice)
        {
            // With the port of a silent peer and another user fragment, the description passes for
            // a different agent that never answers, so no real report can interfere.
            PointAt(&remote, silent.port);
            ZelStringAssignCStr(&remote.v.begin->iceUfrag, "peerUfrag");
        }
        /* Without an RTP component the video connection's connect fails. */
        ZelVectorClear(&remote.v.begin[1].components);
        // The connect itself still returns true; the failure reaches the owner only through its
        // completion callback.
        EXPECT_TRUE(ZelClientMediaSessionConnect(&s, &remote.v, 0));
        EXPECT_EQ(owner.Complete(), std::vector<bool>{false});
        EXPECT_FALSE(s.startup.checking);
        EXPECT_EQ(s.startup.checksPending, 0u);
        if (ice) /* the others' reports come too late to be heard */
            for (int i : {0, 2})
                ZelClientMediaSessionOnSetDestinationComplete(
                    &s.connections.begin[i].connection.impl->session, nullptr, ZEL_TRUE);
        // Still one entry: successes that arrive after the phase has ended must not add a second
        // result.
        EXPECT_EQ(owner.Complete(), std::vector<bool>{false});
        Finish(&s);
    }
}

// Uses ICE, where gathering could report later; the count is therefore read directly after the
// call and not waited for.
TEST_F(MediaSessionTest, NewLocalAddressesStartingAtOnceReportMediaStartedBeforeReturning)
{
    SessionOwner owner;
    ZelClientMediaSession s;
    ASSERT_TRUE(Build(&s, &owner, true));
    ConnectionList local;
    AddThree(&local, transport);
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&s));
    ASSERT_TRUE(owner.Wait([&] { return owner.mediaStarted == 1; }));
    LoopbackAddresses addresses(transport);
    /* Host addresses only: every stream gathers at once. */
    EXPECT_TRUE(ZelClientMediaSessionSetLocalTransportAddresses(&s, &addresses.v));
    // One start from the first gathering and one from the new addresses.
    EXPECT_EQ(owner.MediaStarted(), 2);
    EXPECT_FALSE(s.startup.starting);
    Finish(&s);
}

// Follows the pending count from 3 down to 0: the first report fails and ends the phase for the
// owner, the second changes nothing visible, and the third releases the buffered addresses.
TEST_F(MediaSessionTest, AFailedCheckEndsThePhaseOnceAndBufferedAddressesWaitForTheLastReport)
{
    SilentPeer silent;
    SessionOwner owner;
    ZelClientMediaSession s;
    ASSERT_TRUE(Build(&s, &owner, true));
    ConnectionList local;
    AddThree(&local, transport);
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&s));
    ASSERT_TRUE(owner.Wait([&] { return owner.mediaStarted == 1; }));
    Described remote(&s);
    PointAt(&remote, silent.port);
    ZelStringAssignCStr(&remote.v.begin->iceUfrag, "peerUfrag"); /* any credentials of another agent */
    ZelClientMediaSessionConnect(&s, &remote.v, 0);
    // One pending check for every connection. Since the peer is silent, the count moves only
    // through the reports given by hand below.
    ASSERT_EQ(s.startup.checksPending, 3u);
    EXPECT_TRUE(ZelClientMediaSessionIsIceActivityPending_(&s));

    /* New local addresses wait while checks are pending. */
    LoopbackAddresses addresses(transport);
    EXPECT_TRUE(ZelClientMediaSessionSetLocalTransportAddresses(&s, &addresses.v));
    EXPECT_EQ(ZelVectorSize(&s.startup.bufferedAddresses), 1u);
    // The baseline for later: this number must hold until the last report, then rise.
    int startedBefore = owner.MediaStarted();

    /* The reports as the RTP sessions give them: one failure, then successes. */
    ZelRtpSession* rtp[3];
    for (int i = 0; i < 3; ++i)
        rtp[i] = &s.connections.begin[i].connection.impl->session;
    // The failure comes first, from the middle connection, while two checks are still open. The
    // owner has to hear of it at once and not after the remaining reports.
    ZelClientMediaSessionOnSetDestinationComplete(rtp[1], nullptr, ZEL_FALSE);
    EXPECT_EQ(owner.Complete(), std::vector<bool>{false});
    ZelClientMediaSessionOnSetDestinationComplete(rtp[0], nullptr, ZEL_TRUE);
    // One check is still pending here, so the addresses stay buffered even though the owner
    // already has its result.
    EXPECT_EQ(ZelVectorSize(&s.startup.bufferedAddresses), 1u);
    EXPECT_EQ(owner.MediaStarted(), startedBefore);
    ZelClientMediaSessionOnSetDestinationComplete(rtp[2], nullptr, ZEL_TRUE);
    EXPECT_EQ(owner.Complete(), std::vector<bool>{false});
    /* The last report applied the buffered addresses: a fresh start-up of every connection. */
    EXPECT_EQ(ZelVectorSize(&s.startup.bufferedAddresses), 0u);
    EXPECT_TRUE(owner.Wait([&] { return owner.mediaStarted > startedBefore; }));
    Finish(&s);
}

/* Both sides of a call over ICE on loopback: a offers, b answers as an accepted call does. */
class MediaSessionLoopbackTest : public MediaSessionTest
{
protected:
    SessionOwner ownerA, ownerB;
    // Built by the individual tests, not by the fixture, so a test has to finish every session it
    // has built.
    ZelClientMediaSession a, b;

    // startsBefore is the number of starts the owner has already heard of: 0 for the first call, 1
    // after a disconnect. The wait ends when exactly one more has arrived.
    void Start(ZelClientMediaSession* s, SessionOwner* owner, int startsBefore)
    {
        ZelClientMediaSessionUpdateLocalReceiveMedia(s);
        ASSERT_TRUE(ZelClientMediaSessionStartMedia(s));
        ASSERT_TRUE(owner->Wait([&] { return owner->mediaStarted == startsBefore + 1; }));
    }
    /* The selected sockets keep at least the session's minimum buffers; a's minimum is raised above
       the system's default so that only the session can have grown them. */
    void ExpectSocketBuffers()
    {
        for (ZelClientMediaSession* s : {&a, &b})
            for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
            {
                // Component 1 is the RTP component of the ICE stream. A null socket means that no
                // pair was selected, and there is no size to read.
                ZelTransportSocket* socket = ZelIceMediaStreamGetSelectedSocket(e->connection.impl->session.ice, 1);
                ASSERT_NE(socket, nullptr);
                int32_t receive = 0, send = 0;
                // Polled, so buffers that grow shortly after the connect was reported still pass.
                // The last sizes read are printed if they never get there.
                EXPECT_TRUE(e2e::PollUntil(
                    [&]
                    {
                        return ZelTransportSocketGetReceiveBufferSize(socket, &receive) &&
                               ZelTransportSocketGetSendBufferSize(socket, &send) &&
                               receive >= (int32_t)s->minReceiveBuffer && send >= (int32_t)s->minSendBuffer;
                    }))
                    << receive << " " << send;
            }
    }
    // `round` is the number of completions expected in total, not in this call: the owners keep
    // their history, so round 2 wants {true, true}.
    void Exchange(int round)
    {
        // Both descriptions are taken before either side connects, so neither shows changes made
        // by the other's connect.
        Described fromA(&a), fromB(&b);
        ASSERT_EQ(ZelVectorSize(&fromA.v), 3u);
        ASSERT_TRUE(ZelClientMediaSessionConnect(&a, &fromB.v, 1));
        ASSERT_TRUE(ZelClientMediaSessionConnect(&b, &fromA.v, 1));
        // Waiting for at least `round` entries lets a surplus completion end the wait too; the
        // exact comparison below then reports it.
        ASSERT_TRUE(ownerA.Wait([&] { return (int)ownerA.complete.size() >= round; }));
        ASSERT_TRUE(ownerB.Wait([&] { return (int)ownerB.complete.size() >= round; }));
        EXPECT_EQ(ownerA.Complete(), std::vector<bool>(round, true));
        EXPECT_EQ(ownerB.Complete(), std::vector<bool>(round, true));
    }
    /* Both sessions over ICE with three loopback connections each, a answering first, connected
       once; `beforeConnections` may adjust them between construction and their connections. */
    void ConnectOnce(ConnectionList* localA, ConnectionList* localB,
                     const std::function<void()>& beforeConnections = [] {})
    {
        ASSERT_TRUE(Build(&a, &ownerA, true));
        ASSERT_TRUE(Build(&b, &ownerB, true));
        // Only b's role is set; a keeps the one it was built with. The two sides must not both act
        // as offerer.
        ASSERT_TRUE(ZelIceMultimediaSessionSetOfferer(&b.iceSession, ZEL_FALSE));
        // The last point at which a changed session setting still applies to the connections
        // created next.
        beforeConnections();
        AddThree(localA, transport);
        AddThree(localB, transport);
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&a, &localA->v));
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&b, &localB->v));
        // A fatal assertion leaves only the helper it is in, so the wrapper is what stops this
        // function after a failed start.
        ASSERT_NO_FATAL_FAILURE(Start(&a, &ownerA, 0));
        ASSERT_NO_FATAL_FAILURE(Start(&b, &ownerB, 0));
        ASSERT_NO_FATAL_FAILURE(Exchange(1));
    }
};

// The second pass reuses the same sessions and connections, so state left over from the first call
// would show as a missing start or a missing completion.
TEST_F(MediaSessionLoopbackTest, OfferAndAnswerConnectEveryConnectionAndConnectAgainAfterADisconnect)
{
    ConnectionList localA, localB;
    // Set before the connections exist, so their sockets are created under the raised minimum of
    // 1000000 bytes. b keeps its own minimum and is measured against that.
    ASSERT_NO_FATAL_FAILURE(ConnectOnce(&localA, &localB, [&] { a.minReceiveBuffer = a.minSendBuffer = 1000000; }));
    EXPECT_EQ(ownerA.MediaStarted(), 1);
    EXPECT_EQ(ownerB.MediaStarted(), 1);
    ExpectSocketBuffers();
    ASSERT_TRUE(ZelClientMediaSessionDisconnect(&a));
    ASSERT_TRUE(ZelClientMediaSessionDisconnect(&b));
    /* New credentials forget the roles: the owners set them again, as before the first call. */
    ASSERT_TRUE(ZelIceMultimediaSessionSetOfferer(&a.iceSession, ZEL_TRUE));
    ASSERT_TRUE(ZelIceMultimediaSessionSetOfferer(&b.iceSession, ZEL_FALSE));
    Start(&a, &ownerA, 1);
    Start(&b, &ownerB, 1);
    Exchange(2);
    Finish(&b);
    Finish(&a);
}

/* A stop does not wait for a timer callback that has restarted its timer, as the regular RTCP one
   does before it sends: the session's end waits for that send over ICE before the stream goes. The
   hook holds the send until the end has returned, or a second has passed while it waits. */
TEST_F(MediaSessionLoopbackTest, AnRtcpSendOverIceInFlightHoldsOffTheEndOfItsSession)
{
    ZEL_TEST_NEEDS_HOOKS();
    ConnectionList localA, localB;
    ASSERT_NO_FATAL_FAILURE(ConnectOnce(&localA, &localB));
    // `armed` lets only the first send stop in the hook, `held` tells the test that it is there,
    // and `ended` lets it go.
    std::atomic<bool> armed{true}, held{false}, ended{false};
    // The hook refers to the three flags, so it is declared after them and goes away first.
    ZelTestHookScope hook({{"ZelRtpSessionSendRtcpOverIce_", [&] {
                                if (!armed.exchange(false))
                                    return;
                                held = true;
                                // A correct end waits for this very send, so `ended` cannot be set
                                // in the meantime; without the limit of a second the two would
                                // wait for each other forever.
                                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                                while (!ended && std::chrono::steady_clock::now() < until)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            }}});
    // Regular RTCP is sent at intervals, so the first send may take a while to come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!held && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(held.load()) << "no RTCP went over ICE";
    // The held send may belong to either session, so `ended` is set only after both have returned.
    Finish(&a);
    Finish(&b);
    ended = true;
}

/* b's connections have only the relay's candidate: every one comes up on a relayed pair. */
TEST_F(MediaSessionLoopbackTest, ARelayOnlySideConnectsThroughCoturnOnARelayedPair)
{
    std::string dir = e2e::MakeTempDir("quilo-session-turn");
    e2e::TurnServer server;
    ASSERT_TRUE(server.Start(dir));
    {
        // The inner block makes the relay transport and the sessions' connection lists go away
        // before the server is stopped.
        RelayTransport relay;
        ASSERT_TRUE(relay.Start(transport, server.port, Timers()));
        ASSERT_TRUE(Build(&a, &ownerA, true));
        ASSERT_TRUE(Build(&b, &ownerB, true));
        ASSERT_TRUE(ZelIceMultimediaSessionSetOfferer(&b.iceSession, ZEL_FALSE));
        ConnectionList localA, localB;
        AddThree(&localA, transport);
        // Only b is limited to the relay; a offers its loopback address, so relaying has to come
        // from b's side.
        AddThree(&localB, transport, &relay.candidate);
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&a, &localA.v));
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&b, &localB.v));
        Start(&a, &ownerA, 0);
        Start(&b, &ownerB, 0); /* after the allocations: start-up reports in */
        Exchange(1);
        EXPECT_EQ(ownerB.MediaStarted(), 1);
        for (ZelClientMediaConnectionEntry* e = b.connections.begin; e != b.connections.end; ++e)
        {
            ZelMediaConnectionImpl* impl = e->connection.impl;
            ZelTransportAddress selected;
            // Asks for the local end of the selected pair. Coming up is not enough: the type has
            // to show that the relayed candidate was the one chosen.
            ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(impl->session.ice, 1, &impl->iceInstance, &selected));
            EXPECT_EQ(selected.addressType, ZEL_TRANSPORT_ADDRESS_TYPE_RELAY) << impl->connectionId;
            ZelTransportAddressDestruct(&selected);
        }
        Finish(&b);
        Finish(&a);
    }
    server.Stop();
    e2e::RemoveTempDir(dir);
}

/* A relay-only session whose relay refuses every allocation (its answers cannot be read): start-up
   ends failed, and the owner hears that instead of media started. */
TEST_F(MediaSessionLoopbackTest, ARelayOnlySessionWhoseRelayIsRefusedReportsItsStartFailed)
{
    // The loopback fixture supplies b and its owner; a is never built here and so is not finished.
    e2e::ScriptedTurnServer refusing;
    refusing.repeats = 3; /* refused at the first request */
    ASSERT_TRUE(refusing.Start());
    RelayTransport relay;
    ASSERT_TRUE(relay.Start(transport, refusing.port, Timers()));
    ASSERT_TRUE(Build(&b, &ownerB, true));
    // Installed after the build but before media starts, so a refusal that comes quickly is not
    // missed.
    b.ownerCallbacks.mediaStartFailed = SessionOwner::OnMediaStartFailed;
    ConnectionList local;
    AddThree(&local, transport, &relay.candidate);
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&b, &local.v));
    ZelClientMediaSessionUpdateLocalReceiveMedia(&b);
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&b));
    EXPECT_TRUE(ownerB.Wait([&] { return ownerB.mediaStartFailed == 1; }));
    // Read after the failure has been reported: the two notifications exclude each other for one
    // start.
    EXPECT_EQ(ownerB.MediaStarted(), 0);
    // Shows that the relay was really asked, so the failure does not come from something earlier.
    EXPECT_GE(refusing.allocateRequests.load(), 1);
    Finish(&b);
}

/* Source selection goes by the connection's own description, whatever the peer offered. */
TEST_F(MediaSessionTest, SourceSelectionIsSupportedWhenAConnectionsOwnDescriptionNamesShow)
{
    // Adds the message and also sets the presence flag, so the description is marked as carrying
    // feedback messages. Used for b's offered copy and for a's own description alike.
    auto addShow = [](ZelConnection* c)
    {
        ZelFeedbackMessage show;
        ZelFeedbackMessageConstruct(&show, "show", ZelAllocatorGetDefault());
        ZelVectorPushBack(&c->feedbackMessages, &show);
        ZelFeedbackMessageDestruct(&show);
        c->feedbackPresent = 1;
    };
    struct Case
    {
        // The expected value equals localShow in all four rows. The telling ones are the middle
        // two, where the sides differ: remote only gives false, local only gives true.
        bool localShow, remoteShow, expected;
    } cases[] = {{false, false, false}, {false, true, false}, {true, false, true}, {true, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "local " << c.localShow << " remote " << c.remoteShow);
        SessionOwner ownerA, ownerB;
        ZelClientMediaSession a, b;
        ASSERT_TRUE(Build(&a, &ownerA, false));
        ASSERT_TRUE(Build(&b, &ownerB, false));
        ConnectionList localA, localB;
        localA.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}});
        localB.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}});
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&a, &localA.v));
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&b, &localB.v));
        ASSERT_TRUE(ZelClientMediaSessionStartMedia(&a));
        ASSERT_TRUE(ZelClientMediaSessionStartMedia(&b));
        ASSERT_TRUE(ownerA.Wait([&] { return ownerA.mediaStarted == 1; }));
        Described fromB(&b);
        // Changes only the snapshot handed to a, not b itself.
        if (c.remoteShow)
            addShow(fromB.v.begin);
        ASSERT_TRUE(ZelClientMediaSessionConnect(&a, &fromB.v, 0));
        ZelMediaConnectionImpl* impl = a.connections.begin->connection.impl;
        {
            // The lock covers both the look at the remote description and the change to the local
            // one, and is given up again before the session is asked.
            ZelMutexHold hold(&impl->lock);
            ASSERT_NE(impl->remote, nullptr);
            // Confirms that the peer's message really reached a, without which the remote-only row
            // would pass for the wrong reason.
            ASSERT_EQ(ZelConnectionFindFeedbackMessage(impl->remote, "show") != nullptr, c.remoteShow);
            if (c.localShow)
                addShow(&impl->local);
        }
        EXPECT_EQ(ZelClientMediaSessionIsSourceSelectionSupported(&a) != 0, c.expected);
        Finish(&b);
        Finish(&a);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
