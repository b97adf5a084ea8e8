/*
 * Runs calls between two participants, or between one and a far end played by the test, and checks
 * what is sent, accepted and reported. Covered are the session description, named messages, limits
 * on what a peer may announce, sources and audio, ICE roles, media connections and network
 * monitoring. Some tests go through scripted signaling and sync it before checking; others call
 * the participant's internal callback tables directly, as its media or signaling session would. A
 * test that makes several calls waits for the idle state and then replaces the session pair.
 */
#include "Zel/Client/tests/ZelLocalParticipantFixture.h"

#include "Zel/Ice/ZelIceMultimediaSession.h"

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

typedef std::vector<std::string> Lines;

// Returns a shared reference taken under the session's lock, so the description stays valid for
// the test even when the session is given a newer one.
std::shared_ptr<ZelSessionDescription> LastLocal(scripted::Session* s)
{
    std::lock_guard<std::mutex> hold(s->m);
    return s->local;
}

// Notes the message in the log of the Participant passed as data and accepts it, so data must not
// be null.
ZelBool Ping(const char* name, int32_t first, int32_t second, void* data, ZelLocalParticipant*)
{
    static_cast<Participant*>(data)->log.Note(std::string("Message:") + name + "," + std::to_string(first) + "," +
                                              std::to_string(second));
    return ZEL_TRUE;
}

// Ignores its data, so it can be registered with null; its answer shows that a handler's refusal
// is passed on.
ZelBool Refuse(const char*, int32_t, int32_t, void*, ZelLocalParticipant*)
{
    return ZEL_FALSE;
}

/* Every WARNING line of the client category. */
struct Warnings
{
    ZelLogListener listener;
    std::mutex m;
    Lines lines;
    // Listens from construction to destruction, so create it before the step whose warnings are to
    // be counted.
    Warnings()
    {
        ZelLogListenerConstruct(&listener, Heard, this, ZelAllocatorGetDefault());
        ZelLogListenerSetLevelCategory(&listener, ZEL_LOGLEVEL_WARNING,
                                       ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client), ZEL_TRUE);
        ZelLogAddListener(&listener);
    }
    ~Warnings()
    {
        ZelLogRemoveListener(&listener);
        ZelLogListenerDestruct(&listener);
    }
    static void Heard(ZelLogListener* l, const ZelLogRecord* r)
    {
        // Records of other levels that reach the listener are dropped, so that Count deals with
        // warnings alone.
        if (r->level != ZEL_LOGLEVEL_WARNING)
            return;
        Warnings* self = static_cast<Warnings*>(l->userData);
        std::lock_guard<std::mutex> hold(self->m);
        self->lines.push_back(r->message);
    }
    size_t Count(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m);
        // Compares whole messages, so text must match exactly and not just occur within a line.
        return std::count(lines.begin(), lines.end(), text);
    }
};

/* A loopback UDP address list of one entry. */
struct Addresses
{
    ZelVector<ZelTransportAddress> v;
    explicit Addresses(ZelTransport* transport)
    {
        ZelVectorConstructDefault(&v, ZelAllocatorGetDefault());
        ZelSocketAddress socketAddress;
        ZelSocketAddressConstructFromString(&socketAddress, "127.0.0.1:0");
        ZelTransportAddress a;
        ZelTransportAddressConstructFromSocketAddress(&a, transport, &socketAddress);
        ZelVectorPushBack(&v, &a);
        // The vector keeps its own copy of the address, so the local one is destructed here and
        // the vector releases the other.
        ZelTransportAddressDestruct(&a);
    }
    ~Addresses() { ZelVectorDestruct(&v); }
};

TEST_F(LocalParticipantTest, TheLocalDescriptionCarriesSourcesConnectionsNamesAndTheFixedBytes)
{
    ZelLocalSource mic;
    ASSERT_NE(ZelLocalParticipantConstructLocalSource(&a.p, &mic, 0, nullptr, "microphone", nullptr), nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    ASSERT_TRUE(ZelLocalParticipantRegisterMessageHandler(&a.p, "ping", Ping, &a));
    // The same name again takes the place of the first entry, which is why the description below
    // has one name and not two.
    ASSERT_TRUE(ZelLocalParticipantRegisterMessageHandler(&a.p, "ping", Ping, &a)); /* replaced */
    ZelLocalParticipantSetSessionBandwidth(&a.p, 512000);
    CalleeDescribes(0);
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
    // Kept as a snapshot: the answer makes the caller send a new description, which is fetched
    // separately below.
    std::shared_ptr<ZelSessionDescription> d = LastLocal(pair->caller); /* the offer */
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->hasSources, 1);
    ASSERT_EQ(ZelVectorSize(&d->sources), 1u);
    EXPECT_STREQ(ZelStringCStr(&d->sources.begin[0].id), ZelLocalSourceGetIdCStr(&mic));
    EXPECT_EQ(d->hasConnections, 1);
    EXPECT_EQ(ZelVectorSize(&d->connections), 1u);
    ASSERT_EQ(d->hasInfo, 1);
    ASSERT_EQ(ZelVectorSize(&d->info), 1u);
    EXPECT_STREQ(ZelStringCStr(&d->info.begin[0]), "ping");
    EXPECT_EQ(d->bandwidth, 512000);
    EXPECT_EQ(d->isFocus, 0);
    EXPECT_EQ(d->showOnRequest, 1);
    EXPECT_EQ(d->iceRestartSupported, 1);
    /* At set-up the far side's bandwidth word becomes the session bandwidth. */
    Answered();
    // The far side's description carries a bandwidth of 0, which has replaced the 512000 set
    // above.
    EXPECT_EQ(LastLocal(pair->caller)->bandwidth, 0);
    // The source is disabled before the last handle of the test is given up.
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);

    /* Bob's side before any source or name: both lists absent. */
    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    // Assigning destroys the old pair, so the wait for idle has to come first; the new call needs
    // sessions that haven't ended.
    pair = std::make_unique<scripted::SessionPair>("alice@test", "bob@test");
    ASSERT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
    d = LastLocal(pair->callee);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->hasSources, 0);
    EXPECT_EQ(d->hasInfo, 0);
    // The offer is refused to end bob's side, and the idle state is awaited so that teardown finds
    // no call in progress.
    ZelLocalParticipantReject(&b.p);
    ASSERT_TRUE(WaitForState(&b, ZEL_LOCALPARTICIPANT_IDLE));
}

TEST_F(LocalParticipantTest, MediaActivityResetsTheWatchdogAtMostEveryTwoSeconds)
{
    ZelClientMediaSession* s = &a.p.mediaSession;
    struct Step
    {
        // The values expected after the step, not inputs. Times are in nanoseconds, so 5000000000
        // is 5 s.
        ZelTime time;
        int64_t activity, reset;
    } steps[] = {
        {5000000000LL, 5000000000LL, 5000000000LL}, /* first activity, long after the last reset */
        {4000000000LL, 5000000000LL, 5000000000LL}, /* older: nothing */
        {5000000000LL, 5000000000LL, 5000000000LL}, /* same: nothing */
        {6000000000LL, 6000000000LL, 5000000000LL}, /* newer, within 2 s of the reset */
        {7500000000LL, 7500000000LL, 7500000000LL},
    };
    // The steps build on each other and can't be reordered. At 6 s the activity moves on, but only
    // 1 s has passed since the reset at 5 s, so that stays; at 7.5 s the gap is 2.5 s and both
    // move.
    for (const Step& step : steps)
    {
        // Called directly through the table that the media session uses to report a packet's time,
        // so no call or packet is needed.
        s->ownerCallbacks.rtpValue(s, &step.time, s->userData);
        EXPECT_EQ(a.p.lastMediaActivity.load(), step.activity) << step.time;
        EXPECT_EQ(a.p.lastWatchdogReset.load(), step.reset) << step.time;
    }
}

TEST_F(LocalParticipantTest, AddressesDuringACallWaitForTheRemoteAddressByte)
{
    Addresses addresses(transport);
    // Byte 0 stands for a far side that doesn't take new addresses during a call and byte 1 for
    // one that does.
    for (uint8_t byte : {0, 1})
    {
        CalleeDescribes(0, byte);
        ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
        EXPECT_TRUE(ZelLocalParticipantSetLocalTransportAddresses(&a.p, &addresses.v));
        // Until the answer tells which kind of far side it is, the addresses wait in the pending
        // list.
        EXPECT_EQ(ZelVectorSize(&a.p.pendingLocalAddresses), 1u);
        Answered();
        ASSERT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
        // The list is emptied on connecting in both cases, so nothing is left over for a later
        // call.
        EXPECT_EQ(ZelVectorSize(&a.p.pendingLocalAddresses), 0u) << "byte " << int(byte);
        EXPECT_EQ(a.p.remoteAddressMode, byte);
        // Once byte 0 is known, further addresses are refused for the rest of the call.
        if (byte == 0)
            EXPECT_FALSE(ZelLocalParticipantSetLocalTransportAddresses(&a.p, &addresses.v));
        ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
        ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
        // The mode goes back to -1, the value for not known, so the next call doesn't use the last
        // peer's answer.
        EXPECT_EQ(a.p.remoteAddressMode, -1);
        pair = std::make_unique<scripted::SessionPair>("alice@test", "bob@test");
    }
}

/* Names belong to the peer that announced them: the next call, to a peer that announced none,
   takes none of them. */
TEST_F(LocalParticipantTest, ANameOnlyTheLastPeerAnnouncedIsRefusedOnTheNextCall)
{
    const struct
    {
        std::vector<std::string> announced;
        int32_t result;
    } calls[] = {{{"x"}, 0}, {{}, 1}};
    // The order matters: the first peer announces "x" and the message is sent with result 0; the
    // second announces nothing, and a name kept from the first call would show as 0 instead of 1.
    for (const auto& c : calls)
    {
        SCOPED_TRACE(c.announced.size());
        CalleeDescribes(0, 1, c.announced);
        ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
        Answered();
        ASSERT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
        EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "x", 1, 2), c.result);
        ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
        ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
        // The finished session can't carry another call, so the next round gets a new pair.
        pair = std::make_unique<scripted::SessionPair>("alice@test", "bob@test");
    }
}

TEST_F(LocalParticipantTest, MessagesGoOnlyUnderNamesTheFarSideAnnounced)
{
    ASSERT_TRUE(ZelLocalParticipantRegisterMessageHandler(&b.p, "ping", Ping, &b));
    ASSERT_TRUE(ZelLocalParticipantRegisterMessageHandler(&b.p, "silent", nullptr, nullptr));
    // Result 2 before there is a call. In the lines below 0 means sent, 1 a name the far side
    // hasn't announced and 3 a message the session failed to send.
    EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "ping", 1, 2), 2);
    TwoConnected();
    // The asserts in TwoConnected leave only that helper, so the test has to stop itself when no
    // call was set up.
    if (HasFatalFailure())
        return;
    EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "ping", 1, 2), 0);
    // A name registered without a handler is announced all the same, so sending under it succeeds.
    EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "silent", 0, 0), 0);
    EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "pong", 1, 2), 1);
    EXPECT_EQ(ZelLocalParticipantSendMessage(&b.p, "ping", 1, 2), 1); /* alice announced nothing */
    // Makes the scripted session fail the send, so the message passes the name check and still
    // doesn't reach bob.
    pair->caller->recorder.SetResult("SendCommand", false);
    EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "ping", 3, 4), 3);
    // Messages are delivered through the pair; the counts below, above all the count of 0, mean
    // something only after this.
    pair->Sync();
    EXPECT_EQ(b.log.Count("Message:ping,1,2"), 1);
    EXPECT_EQ(b.log.Count("Message:ping,3,4"), 0);
    ZelVector<ZelString> names;
    ZelVectorConstructDefault(&names, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelLocalParticipantGetMessageNames(&b.p, &names));
    // Both names are listed, including the one without a handler.
    EXPECT_EQ(ZelVectorSize(&names), 2u);
    ZelVectorDestruct(&names);
}

TEST_F(LocalParticipantTest, AReceivedMessageIsAnsweredByItsEntry)
{
    ASSERT_TRUE(ZelLocalParticipantRegisterMessageHandler(&a.p, "ping", Ping, &a));
    ASSERT_TRUE(ZelLocalParticipantRegisterMessageHandler(&a.p, "silent", nullptr, nullptr));
    ASSERT_TRUE(ZelLocalParticipantRegisterMessageHandler(&a.p, "refused", Refuse, nullptr));
    struct Case
    {
        const char* name;
        ZelBool answer;
    } cases[] = {
        {"pong", ZEL_FALSE},    /* no entry */
        {nullptr, ZEL_FALSE},   /* no name */
        {"silent", ZEL_TRUE},   /* an entry without a handler */
        {"ping", ZEL_TRUE},     /* the handler's answer */
        {"refused", ZEL_FALSE}, /* the handler's answer */
    };
    // The sessionEvents field holds a pointer to the function table, and the address of that field
    // serves as the listener object. This calls the participant just as its signaling session
    // would.
    ZelSignalingSessionListener* l = reinterpret_cast<ZelSignalingSessionListener*>(&a.p.sessionEvents);
    for (const Case& c : cases)
        EXPECT_EQ(a.p.sessionEvents->SessionNotify(l, nullptr, 7, 8, c.name, ""), c.answer)
            << (c.name ? c.name : "(null)");
    // Just one line: "ping" is the only entry whose handler notes anything, and it got the numbers
    // 7 and 8 unchanged.
    EXPECT_EQ(a.log.Lines(), Lines{"Message:ping,7,8"});
}

TEST_F(LocalParticipantTest, AnnouncedMessageNamesStopAtTheBoundWithOneWarning)
{
    const std::string warning = "The remote side announced more than 256 message names";
    Warnings warnings;
    std::vector<std::string> names;
    // Makes n0 to n256, which is 257 names and one more than the bound of 256.
    for (int i = 0; i < 257; ++i)
        names.push_back("n" + std::to_string(i));
    CalleeDescribes(0, 1, names);
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
    Answered();
    ASSERT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    EXPECT_EQ(ZelHashMapSize(&a.p.remoteMessageNames), 256u);
    // Names are taken in the order announced, so n255 is the last one kept and n256 the first left
    // out. Sending under the latter gives 1, as for a name that was never announced.
    EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "n255", 0, 0), 0);
    EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "n256", 0, 0), 1);
    EXPECT_EQ(warnings.Count(warning), 1u);

    /* An update naming more neither grows the set nor warns again. */
    names.push_back("n257");
    CalleeDescribes(0, 1, names);
    // Raises a change of the callee's description at the caller, which makes alice read the 258
    // names; Sync waits until she has.
    pair->caller->DescriptionChanged(false);
    pair->Sync();
    EXPECT_EQ(ZelHashMapSize(&a.p.remoteMessageNames), 256u);
    EXPECT_EQ(ZelLocalParticipantSendMessage(&a.p, "n257", 0, 0), 1);
    EXPECT_EQ(warnings.Count(warning), 1u);
}

TEST_F(LocalParticipantTest, SessionPropertiesTakeOnlyPlainTokens)
{
    struct Case
    {
        const char* name;
        const char* value;
        bool taken;
    } cases[] = {
        {"Client_Name.v+1-2", "Value.9", true}, {"with blank", "v", false}, {"a", "with blank", false},
        {"a=b", "v", false},                     {"a", "x=y", false},        {nullptr, "v", false},
    };
    // Letters, digits and the characters _ . + - are accepted in the cases below, while a blank or
    // an equals sign in either part, or a null name, is refused.
    for (const Case& c : cases)
        EXPECT_EQ(ZelLocalParticipantAddSessionProperty(&a.p, c.name, c.value), c.taken ? ZEL_TRUE : ZEL_FALSE)
            << (c.name ? c.name : "(null)") << "=" << c.value;
    // One property is there before the test adds any, and of the six cases one is taken, which
    // makes two. The existing one stays first.
    ASSERT_EQ(ZelVectorSize(&a.p.sessionProperties), 2u);
    EXPECT_STREQ(ZelSessionPropertyGetNameCStr(&a.p.sessionProperties.begin[0]), "QuiloTechnology");
}

TEST_F(LocalParticipantTest, LocalSourceNumbersAreNonZeroSsrcsThatDifferFromTheLast)
{
    ZelLocalSourceHost* h = &a.p.localSourceList;
    // Called through the host table, the way a local source asks for its number.
    uint32_t first = h->getNumber(h->object, nullptr);
    uint32_t second = h->getNumber(h->object, nullptr);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    // Only two successive numbers are compared; this doesn't show that numbers are unique over a
    // longer run.
    EXPECT_NE(first, second);
}

TEST_F(LocalParticipantTest, ADirectCallFindsOnlyItsPeerAndBoundsUnannouncedSources)
{
    ZelString id;
    ZelStringConstructCStr(&id, "bob@test", ZelAllocatorGetDefault());
    ZelRemoteParticipant found;
    // Before the call there is no peer, so even the right id finds nothing.
    EXPECT_EQ(ZelLocalParticipantFindParticipant(&a.p, &found, &id), nullptr);
    Connected();
    ASSERT_NE(ZelLocalParticipantFindParticipant(&a.p, &found, &id), nullptr);
    EXPECT_STREQ(ZelRemoteParticipantGetIdCStr(&found), "bob@test");
    // A successful find fills in a counted handle that the caller must give back. The failed ones
    // before and after leave nothing to release.
    ZelSharedPtrDestruct(&found);
    ZelStringAssignCStr(&id, "carol@test");
    EXPECT_EQ(ZelLocalParticipantFindParticipant(&a.p, &found, &id), nullptr);
    ZelStringDestruct(&id);

    ZelClientMediaSession* s = &a.p.mediaSession;
    int made = 0;
    // Offers 20 unknown SSRCs, 1000 to 1019, of which the first 16 become sources. So 1015 is the
    // last accepted and 1016 the first refused, which keeps a peer from creating sources without
    // limit.
    for (uint32_t ssrc = 1000; ssrc < 1020; ++ssrc)
        made += s->ownerCallbacks.unknownSsrc(s, ssrc, nullptr, 0, s->userData) ? 1 : 0;
    EXPECT_EQ(made, 16);
    EXPECT_EQ(a.log.Count("SourceAdded:bob@test/1000"), 1);
    EXPECT_EQ(a.log.Count("SourceAdded:bob@test/1016"), 0);

    a.log.Clear();
    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.log.Count("SourceRemoved:bob@test/1000"), 1);
    // The sources are removed before the end is reported, so "Ended" is the last line a client
    // gets for the call.
    EXPECT_EQ(a.Lines().back(), "Ended:0");
    // With the call over there is no peer to give a source to, so an unknown SSRC is refused
    // whatever the count.
    EXPECT_FALSE(s->ownerCallbacks.unknownSsrc(s, 2000, nullptr, 0, s->userData));
}

/* Alice calls bob; bob's microphone reaches alice as a source of her peer, she asks for it, bob is
   told to show it, and its audio arrives through the test codec. */
TEST_F(LocalParticipantTest, TwoParticipantsCallShowASourceAndExchangeAudio)
{
    TwoConnected();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(a.log.Count("ParticipantAdded:bob@test"), 1);
    EXPECT_EQ(b.log.Count("ParticipantAdded:alice@test"), 1);
    ZelLocalSource mic;
    ASSERT_NE(ZelLocalParticipantConstructLocalSource(&b.p, &mic, 0, nullptr, "microphone", nullptr), nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    const std::string micId = ZelLocalSourceGetIdCStr(&mic);
    // Bob's new source reaches alice through signaling, so the test waits for the line. By then
    // the handle has been stored in a.sources.
    ASSERT_TRUE(a.log.WaitFor("SourceAdded:bob@test/" + micId));
    pair->callee->DescriptionChanged(false); /* alice's side again: the microphone takes its codec */
    pair->Sync();
    ZelRemoteSource heard;
    {
        std::lock_guard<std::mutex> hold(a.m);
        ASSERT_EQ(a.sources.size(), 1u);
        // Takes a reference of its own under the lock, as the callback may add to the vector from
        // another thread.
        ZelSharedPtrConstructCopy(&heard, &a.sources[0]);
    }
    EXPECT_FALSE(ZelRemoteSourceShowAuto(&heard)); /* no conference */
    ASSERT_TRUE(ZelRemoteSourceShow(&heard, nullptr));
    // Lets the request travel to bob, whose callback notes the line checked next.
    pair->Sync();
    EXPECT_EQ(b.log.Count("Show:" + micId), 1);

    std::vector<int16_t> sent = SendTestAudio(&mic, 25);
    {
        std::unique_lock<std::mutex> lock(a.m);
        // The wait releases the lock while it sleeps, so the audio callback can add samples; it
        // ends when as many have come as were sent.
        ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(30), [&] { return a.samples.size() >= sent.size(); }))
            << a.samples.size() << " of " << sent.size();
        // Exact equality is possible because the test codec gives back the samples unchanged; a
        // lost, repeated or reordered frame would fail here.
        EXPECT_EQ(a.samples, sent);
    }
    ASSERT_TRUE(ZelRemoteSourceHide(&heard));
    pair->Sync();
    EXPECT_EQ(b.log.Count("Hide:" + micId), 1);
    ZelSharedPtrDestruct(&heard);

    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    ASSERT_TRUE(WaitForState(&b, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(a.log.Count("SourceRemoved:bob@test/" + micId), 1);
    // The side that is hung up on gets reason 5, whereas the side that hangs up itself gets 0.
    EXPECT_EQ(b.log.Count("Ended:5"), 1);
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

class LocalParticipantIceTest : public LocalParticipantTest
{
public:
    // Set in the constructor because SetUp, which runs later, reads it when it constructs the
    // participants.
    LocalParticipantIceTest() { useIce = true; }
};

/* The caller takes the offering role and the callee the answering one, whatever their sessions held
   before, and both finish their checks on loopback. */
TEST_F(LocalParticipantIceTest, TheCallerOffersTheCalleeAnswersAndBothFinishTheirChecks)
{
    // Both roles are set to the opposite of what the call should give, so the checks below can
    // pass only if the call assigns them.
    ASSERT_TRUE(ZelIceMultimediaSessionSetOfferer(&a.p.mediaSession.iceSession, ZEL_FALSE));
    ASSERT_TRUE(ZelIceMultimediaSessionSetOfferer(&b.p.mediaSession.iceSession, ZEL_TRUE));
    for (Participant* e : {&a, &b})
    {
        // Starts from the callbacks already installed and adds one, since setting a new table
        // replaces the old one as a whole.
        ZelLocalParticipantCallbacks c = e->p.callbacks;
        c.ConnectivityComplete = [](ZelLocalParticipant*, uint8_t success, void* d) {
            Participant::Of(d)->log.Note("Connectivity:" + std::to_string(success));
        };
        ZelLocalParticipantSetCallbacks(&e->p, &c);
    }
    // The callbacks above must be in place by now, because the checks may finish soon after the
    // call connects.
    TwoConnected();
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(ZelIceMultimediaSessionGetOfferer(&a.p.mediaSession.iceSession));
    EXPECT_FALSE(ZelIceMultimediaSessionGetOfferer(&b.p.mediaSession.iceSession));
    // Connecting the call doesn't wait for the ICE checks, so their result is awaited and not just
    // counted.
    EXPECT_TRUE(a.log.WaitFor("Connectivity:1"));
    EXPECT_TRUE(b.log.WaitFor("Connectivity:1"));
    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    ASSERT_TRUE(WaitForState(&a, ZEL_LOCALPARTICIPANT_IDLE));
    ASSERT_TRUE(WaitForState(&b, ZEL_LOCALPARTICIPANT_IDLE));
    EXPECT_EQ(b.log.Count("Ended:5"), 1);
}

TEST_F(LocalParticipantTest, AFarSideThatShowsOnItsOwnGetsEveryLocalSourceShown)
{
    ZelLocalSource mic;
    ASSERT_NE(ZelLocalParticipantConstructLocalSource(&a.p, &mic, 0, nullptr, "microphone", nullptr), nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    CalleeDescribes(0);
    // Overrides the 1 that CalleeDescribes sets, so it has to come after that call and before the
    // answer.
    pair->callee->local->showOnRequest = 0;
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, "bob@test", nullptr), 0);
    Answered();
    // No show request was sent by the far side; the answer alone makes alice show her enabled
    // source, and just once.
    EXPECT_EQ(a.log.Count(std::string("Show:") + ZelLocalSourceGetIdCStr(&mic)), 1);
    /* Connectivity results are reported and the description goes out again. */
    int before = pair->caller->recorder.Count("SetLocalCapabilities");
    ZelClientMediaSession* s = &a.p.mediaSession;
    // Reports the end of the connectivity checks directly, as the media session would, so the test
    // needs no ICE. One more description must go out for it.
    s->ownerCallbacks.connectivityComplete(s, ZEL_TRUE, s->userData);
    EXPECT_EQ(pair->caller->recorder.Count("SetLocalCapabilities"), before + 1);
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

TEST_F(LocalParticipantTest, MediaConnectionsNeedTheirTransportKindAndAnInterfaceForEmptyComponents)
{
    ConnectionList list;
    list.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
    // A wrong transport kind gives result 2, although the rest of the entry is fine.
    list.v.begin[0].transportKind = 1;
    EXPECT_EQ(ZelLocalParticipantSetMediaConnections(&a.p, &list.v), 2);
    list.v.begin[0].transportKind = 2;
    // With its candidates removed, a component depends on addresses taken from the machine's
    // interfaces.
    for (ZelConnectionComponent* c = list.v.begin[0].components.begin; c != list.v.begin[0].components.end; ++c)
        ZelVectorClear(&c->candidates);
    // With no interface there is nothing to fill the empty components from, and the result is 3.
    machine->Set({});
    EXPECT_EQ(ZelLocalParticipantSetMediaConnections(&a.p, &list.v), 3);
    EXPECT_FALSE(ZelLocalParticipantSetLocalTransportAddresses(&a.p, nullptr));
    /* Every interface's address counts: one that is down and the loopback too. */
    machine->Set({"down 127.0.0.2", "loopback 127.0.0.1"});
    ASSERT_EQ(ZelLocalParticipantSetMediaConnections(&a.p, &list.v), 0);
    ZelVector<ZelConnection> now;
    ZelVectorConstructDefault(&now, ZelAllocatorGetDefault());
    ZelClientMediaSessionGetConnections(&a.p.mediaSession, &now);
    ASSERT_EQ(ZelVectorSize(&now), 1u);
    // The list went in without candidates, so those found here were added from the interfaces set
    // above.
    EXPECT_NE(ZelVectorSize(&now.begin[0].components.begin[0].candidates), 0u);
    /* Completed as the client user's connections are: the peer learns our extensions and feedback. */
    const ZelVector<ZelExtensionHeaderDescription>* extensions = ZelConnectionGetExtensionHeaders(&now.begin[0]);
    EXPECT_TRUE(extensions != nullptr && ZelVectorSize(extensions) != 0);
    EXPECT_TRUE(now.begin[0].feedbackPresent);
    EXPECT_NE(ZelVectorSize(&now.begin[0].feedbackMessages), 0u);
    ZelVectorDestruct(&now);
}

struct NetworkHeard
{
    std::mutex m;
    std::condition_variable cv;
    size_t last = 0;
    int calls = 0;
} networkHeard;

TEST_F(LocalParticipantTest, TheNetworkMonitorRunsWhileACallbackIsSet)
{
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, ZelAllocatorGetDefault());
    // Without a callback the monitor isn't running and there is no list to give.
    EXPECT_FALSE(ZelLocalParticipantGetNetworkInterfaces(&a.p, &interfaces));
    ASSERT_TRUE(ZelLocalParticipantSetNetworkCallback(
        &a.p, [](ZelLocalParticipant*, const ZelVector<ZelNetworkInterface>* list, void*) {
            std::lock_guard<std::mutex> hold(networkHeard.m);
            networkHeard.last = ZelVectorSize(list);
            ++networkHeard.calls;
            networkHeard.cv.notify_all();
        }));
    machine->Set({"127.0.0.1", "10.0.0.5"});
    ASSERT_TRUE(machine->Settle());
    {
        std::unique_lock<std::mutex> lock(networkHeard.m);
        // Waits for the count of 2 and not for the first report, which may still describe the
        // interfaces as they were before.
        ASSERT_TRUE(networkHeard.cv.wait_for(lock, std::chrono::seconds(30), [] { return networkHeard.last == 2; }));
    }
    EXPECT_TRUE(ZelLocalParticipantGetNetworkInterfaces(&a.p, &interfaces));
    EXPECT_EQ(ZelVectorSize(&interfaces), 2u);
    // A null callback is accepted and stops the monitor, so the query below fails again as it did
    // at the start.
    ASSERT_TRUE(ZelLocalParticipantSetNetworkCallback(&a.p, nullptr));
    // Emptied first, so the last query doesn't start with the two entries from before.
    ZelVectorClear(&interfaces);
    EXPECT_FALSE(ZelLocalParticipantGetNetworkInterfaces(&a.p, &interfaces));
    ZelVectorDestruct(&interfaces);
}

} // namespace QUILO_UNITY_ID
} // namespace
