/* Calls of the client core between two SCIP users on loopback: a one-to-one call of two client users
 * and a direct call of two local participants, each placed, answered, carrying the callee's audio
 * through the tests' plug-ins and hung up; and a local participant's conference call to a router
 * whose conference control serves the participant's member. */
#include "Zel/Client/tests/ZelCallEnd.h"
#include "Zel/Client/tests/ZelLocalParticipantFixture.h"

#include "schemas/Scel/ZelSchemaScel.h"
#include "signaling/ZelSignaling.h"
#include "signaling/tests/ScipLoopback.h"
#include "tests/support/ScipConferenceRouter.h"
#include "transport/ZelStunEndpoint.h"
#include "signaling/tests/CmcpServerEnd.h"

#include <gtest/gtest.h>

#include <signal.h>

namespace
{
namespace QUILO_UNITY_ID
{

/* Alice and Bob as SCIP users over TCP on loopback, not yet logged in, with the client module and
   the UDP transport their media connections name; with the parameter set, they log in at a
   server-role registrar that relays between them and calls name the callee by its user id. */
class ScipCallTest : public ::testing::TestWithParam<bool>
{
protected:
    ScipLoopback net;
    bool modules = false;
    bool udpRegistered = false;
    testcodec::TestCodecConfig codec;
    ZelScipSignalingUser* alice = nullptr;
    ZelScipSignalingUser* bob = nullptr;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelScipSignalingInitialize());
        ASSERT_TRUE(ZelScelInitialize());
        ASSERT_TRUE(ZelClientInitialize());
        ASSERT_TRUE(ZelStunModuleInitialize());
        ASSERT_TRUE(ZelIceModuleInitialize());
        modules = true;
        ASSERT_TRUE(net.Start(true));
        if (GetParam())
            ASSERT_TRUE(net.StartRegistrar());
        ASSERT_TRUE(udpRegistered = ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), Udp()));
        DeliverToHosts(&codec);
        alice = net.User("alice", false);
        bob = net.User("bob", false);
        ASSERT_TRUE(alice != nullptr && bob != nullptr);
    }
    /* After the ends that use the users. */
    void TearDown() override
    {
        /* Calls and sessions let go of the users, some on timer threads, before the users stop. */
        for (ZelScipSignalingUser* user : {alice, bob})
        {
            if (user == nullptr)
                continue;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (user->refCount.count.load() > 1 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(user->refCount.count.load(), 1);
        }
        if (udpRegistered)
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), Udp());
        net.Stop();
        if (!modules)
            return;
        ZelIceModuleUninitialize();
        ZelStunModuleUninitialize();
        ZelClientUninitialize();
        ZelScelUninitialize();
        ZelScipSignalingUninitialize();
    }
    ZelTransport* Udp() { return ZelUdpTransportGetTransport(&net.udp); }
    std::string Callee(ZelScipSignalingUser* user, const char* name)
    {
        return GetParam() ? std::string("id-") + name : net.UriAt(name, net.PortOf(user));
    }
};

/* Two client users in a one-to-one call of the client core. */
class ScipClientCallTest : public ScipCallTest
{
protected:
    CallEnd a, b;

    void SetUp() override
    {
        ScipCallTest::SetUp();
        if (HasFatalFailure())
            return;
        LogIn(&a, "alice", alice);
        LogIn(&b, "bob", bob);
    }
    void TearDown() override
    {
        /* Logged out first: a registration left standing keeps its user. */
        for (CallEnd* e : {&a, &b})
        {
            if (!e->userBuilt || ZelClientUserLogout(&e->user) != 0)
                continue;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (ZelClientUserGetState(&e->user) != 0 && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        DropCallEnds({&a, &b});
        ScipCallTest::TearDown();
    }
    void LogIn(CallEnd* e, const char* name, ZelScipSignalingUser* user)
    {
        BuildCallEnd(e, name, net.Timers(), Udp(), &codec);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ZelClientUserLogin(&e->user, &user->userInterface), 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ZelClientUserGetState(&e->user) != ZEL_CLIENTUSER_LoggedIn && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ZelClientUserGetState(&e->user), ZEL_CLIENTUSER_LoggedIn);
    }
    /* The id of the end's peer once its call has connected; "" when it never did. */
    static std::string PeerId(CallEnd* e)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do
        {
            ZelRemoteParticipant peer;
            if (ZelCallGetPeer(&e->call, &peer) != nullptr)
            {
                const std::string id = ZelRemoteParticipantGetIdCStr(&peer);
                ZelSharedPtrDestruct(&peer);
                return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < limit);
        return "";
    }
};

TEST_P(ScipClientCallTest, ACallConnectsCarriesTheCalleesAudioAndEndsInOrder)
{
    if (HasFatalFailure())
        return;
    ASSERT_NE(ZelCallConstruct(&a.call, &a.user, Callee(bob, "bob").c_str(), nullptr, ZEL_TRUE, nullptr,
                               nullptr, ZelAllocatorGetDefault()),
              nullptr);
    /* A SCIP session takes its listener only while its offer is being decided: Bob answers from
       inside the invitation, before the incoming path has started his media. */
    b.log.hook = [this](const std::string& line) {
        if (line == "InviteToCall")
            EXPECT_TRUE(ZelCallAccept(&b.call));
    };
    ASSERT_TRUE(ZelCallInitiate(&a.call));
    ASSERT_TRUE(a.log.WaitFor("CallAnswered", 60)) << ::testing::PrintToString(a.Lines());
    const std::string bobId = PeerId(&a), aliceId = PeerId(&b);
    b.log.hook = nullptr;
    ASSERT_FALSE(bobId.empty());
    ASSERT_FALSE(aliceId.empty());
    EXPECT_TRUE(a.log.WaitFor("PeerCreated:" + bobId));
    EXPECT_TRUE(b.log.WaitFor("PeerCreated:" + aliceId));
    EXPECT_EQ(a.Lines(), (std::vector<std::string>{"CallAnswered", "PeerCreated:" + bobId}));
    EXPECT_EQ(b.Lines(), (std::vector<std::string>{"InviteToCall", "PeerCreated:" + aliceId}));
    EXPECT_EQ(ZelCallGetState(&a.call), ZEL_CALLSTATE_Connected);
    EXPECT_EQ(ZelCallGetState(&b.call), ZEL_CALLSTATE_Connected);

    ZelLocalSource mic;
    ZelSharedPtrConstructDefault(&mic);
    CalleeAudioReachesCaller(&a, &b, bobId, &mic);
    if (!HasFatalFailure())
        CallerHangsUp(&a, &b, aliceId, bobId, ZelLocalSourceGetIdCStr(&mic));
    if (mic.object != nullptr)
        ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* The first line of the log that starts with the prefix, waited for; "" when none came. */
std::string LineStarting(UpcallLog* log, const std::string& prefix)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do
    {
        for (const std::string& line : log->Lines())
            if (line.rfind(prefix, 0) == 0)
                return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < limit);
    return "";
}

/* Two local participants in a direct call. */
class ScipDirectCallTest : public ScipCallTest
{
protected:
    Participant a, b;

    void SetUp() override
    {
        ScipCallTest::SetUp();
        if (HasFatalFailure())
            return;
        Build(&a, "Alice", alice);
        Build(&b, "Bob", bob);
    }
    void TearDown() override
    {
        /* Calls end before either side goes: the far side's events must not meet a destroyed one. */
        for (Participant* e : {&a, &b})
            if (e->built)
                ZelLocalParticipantHangUp(&e->p);
        for (Participant* e : {&a, &b})
        {
            if (!e->built)
                continue;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (e->State() != ZEL_LOCALPARTICIPANT_IDLE && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(e->State(), ZEL_LOCALPARTICIPANT_IDLE);
            /* Logged out first: a registration left standing keeps its user. */
            if (ZelLocalParticipantLogout(&e->p) == 0)
                EXPECT_TRUE(e->log.WaitFor("LoggedOut:0", 60)) << ::testing::PrintToString(e->Lines());
            e->DropSources();
            ZelLocalParticipantDestruct(&e->p);
            e->built = false;
        }
        ScipCallTest::TearDown();
    }
    void Build(Participant* e, const char* name, ZelScipSignalingUser* user)
    {
        int32_t error = -1;
        ASSERT_NE(ZelLocalParticipantConstruct(&e->p, name, ZEL_FALSE, nullptr, net.Timers(), nullptr, e,
                                               ZelAllocatorGetDefault(), &error),
                  nullptr);
        e->built = true;
        e->Install();
        ZelCodecTableSetEncoder(&e->p.codecTable, "L16", &testcodec::kAudioEncoderOps, &codec);
        ZelCodecTableSetDecoder(&e->p.codecTable, "L16", &testcodec::kAudioDecoderOps, &codec);
        ConnectionList local;
        local.Add(Udp(), 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
        local.v.begin[0].transportKind = 2;
        ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(local.v.begin, ZelAllocatorGetDefault()));
        ASSERT_EQ(ZelLocalParticipantSetMediaConnections(&e->p, &local.v), 0);
        ASSERT_EQ(ZelLocalParticipantLogin(&e->p, &user->userInterface), 0);
        ASSERT_TRUE(e->log.WaitFor("Login:0", 60)) << ::testing::PrintToString(e->Lines());
        e->log.Clear();
    }
};

TEST_P(ScipDirectCallTest, ADirectCallConnectsCarriesAudioAndTheCallersHangUpEndsTheCallee)
{
    if (HasFatalFailure())
        return;
    /* Answered while the callback runs: the participant answers once it returns. */
    b.onIncoming = [this](const ZelLocalParticipantCallInfo* info) { EXPECT_TRUE(ZelLocalParticipantAnswer(&b.p, info)); };
    ASSERT_EQ(ZelLocalParticipantCall(&a.p, Callee(bob, "bob").c_str(), nullptr), 0);
    ASSERT_TRUE(a.log.WaitFor("Connected:0", 60)) << ::testing::PrintToString(a.Lines());
    const std::string bobAdded = LineStarting(&a.log, "ParticipantAdded:");
    const std::string aliceAdded = LineStarting(&b.log, "ParticipantAdded:");
    ASSERT_FALSE(bobAdded.empty());
    ASSERT_FALSE(aliceAdded.empty());
    const std::string bobId = bobAdded.substr(bobAdded.find(':') + 1);
    const std::string aliceId = aliceAdded.substr(aliceAdded.find(':') + 1);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (b.State() != ZEL_LOCALPARTICIPANT_CONNECTED && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(b.State(), ZEL_LOCALPARTICIPANT_CONNECTED);

    /* Bob's microphone reaches Alice as a source of her peer; she asks for it and hears its audio. */
    ZelLocalSource mic;
    ASSERT_NE(ZelLocalParticipantConstructLocalSource(&b.p, &mic, 0, nullptr, "microphone", nullptr), nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    const std::string micId = ZelLocalSourceGetIdCStr(&mic);
    EXPECT_TRUE(a.log.WaitFor("SourceAdded:" + bobId + "/" + micId, 60)) << ::testing::PrintToString(a.Lines());
    /* A SCIP peer's source can be removed and added again while both sides settle their
       descriptions: Alice shows the handle she got last and listens on it. */
    std::vector<int16_t> sent;
    bool heardAll = false;
    for (int attempt = 0; attempt < 3 && !heardAll; ++attempt)
    {
        ZelRemoteSource heard;
        ZelSharedPtrConstructDefault(&heard);
        {
            std::lock_guard<std::mutex> hold(a.m);
            if (!a.sources.empty())
                ZelSharedPtrAssign(&heard, &a.sources.back());
            a.samples.clear();
        }
        if (heard.object == nullptr)
            break;
        const int shows = b.log.Count("Show:" + micId);
        EXPECT_TRUE(ZelRemoteSourceShow(&heard, nullptr));
        ZelSharedPtrDestruct(&heard);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((b.log.Count("Show:" + micId) <= shows || !HasCodec(&mic)) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sent = SendTestAudio(&mic, 25);
        std::unique_lock<std::mutex> lock(a.m);
        heardAll = a.cv.wait_for(lock, std::chrono::seconds(20), [&] { return a.samples.size() >= sent.size(); });
    }
    {
        std::lock_guard<std::mutex> hold(a.m);
        EXPECT_TRUE(heardAll) << a.samples.size() << " of " << sent.size();
        EXPECT_EQ(a.samples, sent);
    }

    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    EXPECT_TRUE(b.log.WaitFor("Ended:5", 60)) << ::testing::PrintToString(b.Lines());
    EXPECT_TRUE(a.log.WaitFor("Ended:0", 60)) << ::testing::PrintToString(a.Lines());
    /* Her peer's source, the peer, then the call end. */
    const std::vector<std::string> lines = a.Lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"Connected:0", bobAdded, "SourceAdded:" + bobId + "/" + micId}));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"SourceRemoved:" + bobId + "/" + micId, "ParticipantRemoved:" + bobId,
                                        "Ended:0"}));
    const std::vector<std::string> bobs = b.Lines();
    ASSERT_GE(bobs.size(), 5u);
    EXPECT_EQ(bobs[0].rfind("Incoming:", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(bobs.begin() + 1, bobs.begin() + 3),
              (std::vector<std::string>{aliceAdded, "Show:" + micId}));
    EXPECT_EQ(std::vector<std::string>(bobs.end() - 2, bobs.end()),
              (std::vector<std::string>{"ParticipantRemoved:" + aliceId, "Ended:5"}));
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* A local participant in a conference call whose session goes to a router on loopback. */
class ScipConferenceCallTest : public ScipDirectCallTest
{
};

/* The call opens a session to the router, the participant's conference-control member joins the
   router's conference over it, the router's roster and selection reach the participant, messages
   go both ways, and hanging up leaves the conference and ends the session. */
TEST_P(ScipConferenceCallTest, AConferenceCallJoinsTheRoutersConferenceAndLeavesOnHangUp)
{
    if (HasFatalFailure())
        return;
    ZelParticipantInfo carol = cmcptest::ParticipantRecord("scip:carol@x", "", "Carol"),
                       dave = cmcptest::ParticipantRecord("scip:dave@x", "", "Dave");
    cmcptest::ScipRouter router; /* after the records its threads read */
    router.focus = true;
    router.room.roster = [&](ZelVector<ZelParticipantInfo>* out)
    { return ZelVectorPushBack(out, &carol) && ZelVectorPushBack(out, &dave); };
    router.room.selection = [&](ZelVector<ZelParticipantInfo>* out) { return ZelVectorPushBack(out, &dave); };
    ASSERT_TRUE(router.Start(ZelTcpTransportGetTransport(&net.tcp), net.Timers()));

    ASSERT_EQ(ZelLocalParticipantCall(&a.p, router.Uri().c_str(), "conf-7"), 0);
    ZelCmcpServerMemberInterface* server = router.handler.WaitMember();
    ASSERT_NE(server, nullptr) << ::testing::PrintToString(a.Lines());
    EXPECT_EQ("conf-7", router.handler.conferences[0]);
    ASSERT_TRUE(server->ops->accept(server));
    EXPECT_TRUE(a.log.WaitFor("ConferenceJoined", 60)) << ::testing::PrintToString(a.Lines());
    EXPECT_TRUE(a.log.WaitFor("ParticipantAdded:scip:carol@x", 60)) << ::testing::PrintToString(a.Lines());
    EXPECT_TRUE(a.log.WaitFor("ParticipantAdded:scip:dave@x", 60)) << ::testing::PrintToString(a.Lines());
    EXPECT_EQ(a.log.Count("Connected:1"), 1);
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_CONNECTED);

    /* The router's selection becomes the user-selected list once a maximum is set. */
    ZelLocalParticipantSetMaxSelectedParticipants(&a.p, 2);
    EXPECT_FALSE(LineStarting(&a.log, "Selection:1 scip:dave@x,").empty()) << ::testing::PrintToString(a.Lines());
    EXPECT_EQ(ZelLocalParticipantSendConferenceMessage(&a.p, nullptr, "chat", "hi all"), 0);
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            for (const std::string& line : router.room.All())
                if (line.rfind("generic ", 0) == 0 && line.find(" chat hi all") != std::string::npos)
                    return true;
            return false;
        },
        60))
        << ::testing::PrintToString(router.room.All());

    ASSERT_TRUE(ZelLocalParticipantHangUp(&a.p));
    EXPECT_TRUE(router.Heard("terminated 3")) << ::testing::PrintToString(router.room.All());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a.State() != ZEL_LOCALPARTICIPANT_IDLE && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(a.State(), ZEL_LOCALPARTICIPANT_IDLE);
    EXPECT_TRUE(a.log.WaitFor("Ended:0", 60)) << ::testing::PrintToString(a.Lines());
    EXPECT_EQ(a.log.Count("ParticipantRemoved:scip:carol@x"), 1);
    EXPECT_EQ(a.p.inUseCount, 0);
    /* The retired conference holds its member, which holds the router's stack: it goes first. */
    a.DropSources();
    ZelLocalParticipantDestruct(&a.p);
    a.built = false;
    router.Stop();
    ZelParticipantInfoDestruct(&carol);
    ZelParticipantInfoDestruct(&dave);
}

INSTANTIATE_TEST_SUITE_P(DirectOrRelayed, ScipClientCallTest, ::testing::Bool());
INSTANTIATE_TEST_SUITE_P(DirectOrRelayed, ScipDirectCallTest, ::testing::Bool());
/* The router answers at its own address: no registrar. */
INSTANTIATE_TEST_SUITE_P(Direct, ScipConferenceCallTest, ::testing::Values(false));

} // namespace QUILO_UNITY_ID
} // namespace
