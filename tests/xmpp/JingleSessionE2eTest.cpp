/* Jingle sessions between two of our services signed in to ejabberd on loopback: initiate, accept and
 * terminate from either side, re-initiates both ways, view commands, refusals and an offline peer. */

#include "tests/support/EjabberdServer.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/support/TlsClientStack.h"
#include "tests/support/XmppConnectionEvents.h"
#include "tests/support/XmppTestService.h"
#include "tests/xmpp/JingleSessionListeners.h"

#include "Zel/Client/ZelLocalParticipant.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Client/tests/ZelCallEnd.h"

#include "signaling/ZelSignaling.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTransportManager.h"
#include "transport/ZelUdpTransport.h"
#include "xmpp/ZelXmppService.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <dirent.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace jingletest;

// Runs signalling sessions and whole calls through a real ejabberd, with alice and bob both living
// in this process or bob played by a Python script. JingleSessionE2eTest shares one server per
// suite and gives each user a service; derived fixtures add a UDP transport, then the client core.
// Listeners write what they are told as lines, and tests act, wait for the line that proves the
// step arrived, then go on. Sessions, calls and participants are let go before their services
// stop, and services before the transports and the loop.
ZelAllocator* A_()
{
    return ZelAllocatorGetDefault();
}

/* One signed-in user with the listeners of its sessions. */
struct Client
{
    // Holds one reference, given back by End. It is null when the service could not be created,
    // which the tests check before they use the client.
    ZelXmppService* service = nullptr;
    e2e::XmppConnectionEvents events;
    Recorder recorder;
    Offers offers;
    // Sessions this side created, released by End before the service stops. Sessions offered by
    // the other side are kept in offers instead.
    std::vector<ZelSignalingSession*> held;

    ZelSignalingUser* User() { return ZelXmppServiceGetUserInterface(service); }
    // Asked of the connection each time and not stored, since it is wanted both before and after
    // login.
    std::string Jid()
    {
        ZelSignalingConnection* c = User()->table->GetConnection(User());
        return Text_(c->table->GetJid(c));
    }
    // Creates the session without sending anything; the caller sets the capabilities and then
    // calls Initiate. A failed creation answers null and is not held.
    ZelSignalingSession* Call(const std::string& peer)
    {
        ZelSignalingSession* s = User()->table->CreateSession(User(), peer.c_str());
        if (s != nullptr)
            held.push_back(s);
        return s;
    }
    /* The next offered session, with this client's recorder as its listener. */
    ZelSignalingSession* Offered(size_t count)
    {
        // The count is the total since the client was made, not an index: Offered(1) waits for the
        // first offer and takes At(0). Null means none came in time.
        if (!e2e::PollUntil([&] { return offers.Count() >= count; }))
            return nullptr;
        ZelSignalingSession* s = offers.At(count - 1);
        EXPECT_TRUE(s->table->SetListener(s, &recorder.head));
        return s;
    }
};

class JingleSessionE2eTest : public ::testing::Test, protected e2e::TlsClientStack
{
  protected:
    // Shared by the tests of a suite. GoogleTest treats each derived fixture as a suite of its own
    // and runs the inherited set-up and tear-down around it, so these are filled and emptied once
    // per fixture class.
    static e2e::EjabberdServer* server;
    static std::string dir;
    JingleModules modules;
    std::vector<std::unique_ptr<Client>> clients;

    static void SetUpTestSuite()
    {
        // Without root the server stays null; SetUp then skips each test before touching it.
        if (getuid() != 0)
            return;
        e2e::EjabberdOptions options;
        options.directTls = false;
        options.muc = false;
        const std::string why = e2e::StartSuiteServer(server, dir, "zeljingle", options, {"bob secret2"});
        // An empty text means the server is up. A failure is noted here, and each test then stops
        // at the server check in SetUp.
        if (!why.empty())
            ADD_FAILURE() << why;
    }

    static void TearDownTestSuite() { e2e::StopSuiteServer(server, dir); }

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        ASSERT_TRUE(server != nullptr && server->running);
        ASSERT_TRUE(modules.Start());
        const char* failed = Build(A_());
        ASSERT_EQ(failed, nullptr) << failed;
    }

    void TearDown() override
    {
        // GoogleTest calls this after a skipped or failed SetUp too, so clients may be empty. The
        // order matters: the services use the transports and the loop, so they end first.
        for (auto& c : clients)
            End(c.get());
        clients.clear();
        EndTransports();
        Destroy();
        modules.Stop();
    }

    /* After the clients, before the socket loop. */
    virtual void EndTransports() {}

    static void End(Client* c)
    {
        // Sessions and offers are let go first, as they belong to the service stopped below.
        ReleaseAll(&c->held);
        c->offers.Release();
        if (c->service == nullptr)
            return;
        ZelXmppServiceStop(c->service);
        // Stopping goes on after the call returns while others still hold references. At a count
        // of 1 only this client's is left, so the release below is the last one and the service
        // ends here, with the loop still running.
        EXPECT_TRUE(e2e::PollUntil([&] { return c->service->refs.count.load() == 1; }));
        ZelRefCountedRelease(&c->service->refs);
        c->service = nullptr;
    }

    // Never answers null: if creation failed, the client comes back with a null service. The
    // listeners are set before Login so that no event of the sign-in is lost.
    Client* SignIn(const char* user, const char* secret)
    {
        Client* c = Create(user, secret);
        if (c->service == nullptr)
            return c;
        ZelSignalingUser* u = c->User();
        u->table->SetSessionListener(u, &c->offers.head);
        ZelSignalingConnection* connection = u->table->GetConnection(u);
        connection->table->SetListener(connection, c->events.Listener());
        // A 0 here only says the login was started; its outcome comes later as the event "login
        // 0".
        EXPECT_EQ(0, connection->table->Login(connection));
        EXPECT_TRUE(c->events.WaitFor("login 0"));
        return c;
    }

    /* The user's service started, not yet signed in. */
    Client* Create(const char* user, const char* secret)
    {
        // The vector owns each client through a pointer, so it can grow without moving one. Tests
        // keep these pointers, and services hold the addresses of the listeners inside.
        clients.emplace_back(new Client());
        Client* c = clients.back().get();
        c->recorder.head.table = &kRecorderTable_;
        c->offers.head.table = &kOffersTable_;
        // A named string, because setup keeps just the pointer to its characters and is used
        // below.
        const std::string caFile = dir + "/ca.crt";
        e2e::XmppServiceSetup setup = {user, secret, server->starttlsPort};
        setup.caFile = caFile.c_str();
        c->service = e2e::CreateXmppService(setup, &tls.base, ZelSocketTimerLoopGetTimerManager(&loop));
        if (c->service == nullptr)
        {
            ADD_FAILURE() << "no service";
            return c;
        }
        EXPECT_TRUE(c->User()->table->Start(c->User()));
        return c;
    }

    // Fills ids even when there is no remote description, so a caller has to look at the result as
    // well. The description is destructed on both paths.
    static bool Remote(ZelSignalingSession* s, std::vector<std::string>* ids, bool* focus = nullptr)
    {
        ZelSessionDescription d;
        ZelSessionDescriptionConstruct(&d, A_());
        const bool ok = s->table->GetRemoteDescription(s, &d);
        *ids = SourceIds(&d);
        if (focus != nullptr)
            *focus = d.isFocus != 0;
        ZelSessionDescriptionDestruct(&d);
        return ok;
    }
};

e2e::EjabberdServer* JingleSessionE2eTest::server = nullptr;
std::string JingleSessionE2eTest::dir;

// Names and numbers differ between all five entries, so an id seen in a description tells which
// side and which source it came from.
const SourceEntry kMic_ = {"mic", ZEL_SOURCETYPE_InteractiveAudio, 1001};
const SourceEntry kCam_ = {"cam", ZEL_SOURCETYPE_InteractiveVideo, 1002};
const SourceEntry kShare_ = {"share", ZEL_SOURCETYPE_NoninteractiveVideo, 1003};
const SourceEntry kBobMic_ = {"bobmic", ZEL_SOURCETYPE_InteractiveAudio, 2001};
const SourceEntry kBobCam_ = {"bobcam", ZEL_SOURCETYPE_InteractiveVideo, 2002};

// Walks one session through its life. Each awaited line is new to its recorder: a line recorded
// earlier would satisfy the wait at once and let the test run ahead of the peer.
TEST_F(JingleSessionE2eTest, CallWithReinitiatesViewsAndTerminate)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    Client* bob = SignIn("bob@localhost", "secret2");
    ASSERT_TRUE(alice->service != nullptr && bob->service != nullptr);
    ZelSessionDescription aliceCaps, aliceMore, bobCaps, bobLess;
    ASSERT_NE(nullptr, Capabilities(&aliceCaps, {kMic_, kCam_}, true));
    ASSERT_NE(nullptr, Capabilities(&aliceMore, {kMic_, kCam_, kShare_}, true));
    ASSERT_NE(nullptr, Capabilities(&bobCaps, {kBobMic_, kBobCam_}));
    ASSERT_NE(nullptr, Capabilities(&bobLess, {kBobMic_}));

    ZelSignalingSession* call = alice->Call(bob->Jid());
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(call->table->SetLocalCapabilities(call, &aliceCaps));
    ASSERT_TRUE(call->table->Initiate(call, &alice->recorder.head));
    /* given during set-up: applied as a re-initiate once bob accepts */
    ASSERT_TRUE(call->table->SetLocalCapabilities(call, &aliceMore));

    ZelSignalingSession* answer = bob->Offered(1);
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(1, bob->offers.FocusAt(0));
    std::vector<std::string> ids;
    bool focus = false;
    EXPECT_TRUE(Remote(answer, &ids, &focus));
    // Bob sees the first set, without "share", although alice has already given the larger one.
    // The expected ids stand in alphabetical order, while the capabilities list the microphone
    // first.
    EXPECT_EQ((std::vector<std::string>{"cam", "mic"}), ids);
    EXPECT_TRUE(focus);
    ASSERT_TRUE(answer->table->SetLocalCapabilities(answer, &bobCaps));
    ASSERT_TRUE(answer->table->Accept(answer));

    ASSERT_TRUE(e2e::PollUntil([&] { return alice->recorder.Has("accepted"); }));
    EXPECT_TRUE(Remote(call, &ids));
    EXPECT_EQ((std::vector<std::string>{"bobcam", "bobmic"}), ids);

    /* alice's postponed capabilities reach bob as a content-add; bob accepts */
    ASSERT_TRUE(e2e::PollUntil([&] { return bob->recorder.Has("updated 1"); }));
    EXPECT_TRUE(Remote(answer, &ids));
    EXPECT_EQ((std::vector<std::string>{"cam", "mic", "share"}), ids);
    // An update is answered like an offer, with the local capabilities first and then the verdict.
    // ZEL_TRUE reaches the other side as "description 1", and the ZEL_FALSE further down as
    // "description 0".
    ASSERT_TRUE(answer->table->SetLocalCapabilities(answer, &bobCaps));
    ASSERT_TRUE(answer->table->AnswerUpdate(answer, ZEL_TRUE));
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->recorder.Has("description 1"); }));

    /* bob drops his camera; alice rejects */
    ASSERT_TRUE(answer->table->SetLocalCapabilities(answer, &bobLess));
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->recorder.Has("updated 1"); }));
    EXPECT_TRUE(Remote(call, &ids));
    EXPECT_EQ((std::vector<std::string>{"bobmic"}), ids);
    ASSERT_TRUE(call->table->SetLocalCapabilities(call, &aliceMore));
    ASSERT_TRUE(call->table->AnswerUpdate(call, ZEL_FALSE));
    ASSERT_TRUE(e2e::PollUntil([&] { return bob->recorder.Has("description 0"); }));

    /* view commands both ways */
    ZelString cam;
    ZelStringConstructCStr(&cam, "cam", A_());
    ZelViewParameters p = {};
    // The flags name the fields that are filled in: the size for width and height, the other for
    // tsto.
    p.flags = ZEL_VIEW_SIZE | ZEL_VIEW_TSTO;
    p.width = 1280;
    p.height = 720;
    p.tsto = 3;
    ASSERT_TRUE(answer->table->Show(answer, &cam, &p));
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->recorder.Has("show cam 514 1280x720 3"); }));
    ASSERT_TRUE(answer->table->Hide(answer, &cam));
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->recorder.Has("hide cam"); }));
    ZelStringDestruct(&cam);

    /* bob hangs up */
    ASSERT_TRUE(answer->table->Terminate(answer));
    // The side that hangs up hears "stopped", the other one "terminated" with a reason.
    ASSERT_TRUE(e2e::PollUntil([&] { return bob->recorder.Has("stopped"); }));
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->recorder.Has("terminated Remote terminated"); }));
    // The full lists are compared, so a callback that came twice, out of order or without cause
    // fails the test even though each single wait was met.
    EXPECT_EQ((std::vector<std::string>{"accepted", "description 1", "updated 1", "show cam 514 1280x720 3",
                                        "hide cam", "terminated Remote terminated"}),
              alice->recorder.Calls());
    EXPECT_EQ((std::vector<std::string>{"updated 1", "description 0", "stopped"}), bob->recorder.Calls());
    for (ZelSessionDescription* d : {&aliceCaps, &aliceMore, &bobCaps, &bobLess})
        ZelSessionDescriptionDestruct(d);
}

TEST_F(JingleSessionE2eTest, CallerHangsUpAndOffersAreRefused)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    Client* bob = SignIn("bob@localhost", "secret2");
    ASSERT_TRUE(alice->service != nullptr && bob->service != nullptr);
    ZelSessionDescription caps;
    ASSERT_NE(nullptr, Capabilities(&caps, {kMic_, kCam_}));

    ZelSignalingSession* call = alice->Call(bob->Jid());
    ASSERT_TRUE(call->table->SetLocalCapabilities(call, &caps));
    ASSERT_TRUE(call->table->Initiate(call, &alice->recorder.head));
    ZelSignalingSession* answer = bob->Offered(1);
    ASSERT_NE(nullptr, answer);
    ASSERT_TRUE(answer->table->Accept(answer));
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->recorder.Has("accepted"); }));
    ASSERT_TRUE(call->table->Terminate(call));
    ASSERT_TRUE(e2e::PollUntil([&] { return alice->recorder.Has("stopped"); }));
    ASSERT_TRUE(e2e::PollUntil([&] { return bob->recorder.Has("terminated Remote terminated"); }));

    // The code bob's listener refuses with, and the reason text alice must be told. Codes 5 and 6
    // lead to the same text.
    const struct
    {
        int32_t code;
        const char* reason;
    } refusals[] = {{1, "Unauthorized"},
                    {2, "Connection failure"},
                    {5, "Miscellaneous local error"},
                    {6, "Miscellaneous local error"}};
    // Starts at 1 for the call accepted above. Each round must add exactly one offer, so the count
    // goes 2, 3, 4, 5.
    size_t offered = 1;
    for (const auto& r : refusals)
    {
        SCOPED_TRACE(r.code);
        // Without clearing, the lines of the previous round would end the wait below at once.
        alice->recorder.Clear();
        bob->offers.code = r.code;
        ZelSignalingSession* refused = alice->Call(bob->Jid());
        ASSERT_TRUE(refused->table->SetLocalCapabilities(refused, &caps));
        ASSERT_TRUE(refused->table->Initiate(refused, &alice->recorder.head));
        // Waits for any line and not for the expected one, so that a wrong reason shows up in the
        // comparison instead of as a time-out.
        ASSERT_TRUE(e2e::PollUntil([&] { return !alice->recorder.Calls().empty(); }));
        EXPECT_EQ(std::vector<std::string>{std::string("terminated ") + r.reason}, alice->recorder.Calls());
        EXPECT_EQ(++offered, bob->offers.Count());
    }
    ZelSessionDescriptionDestruct(&caps);
}

TEST_F(JingleSessionE2eTest, InitiateToAnOfflineResourceFails)
{
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    ZelSessionDescription caps;
    ASSERT_NE(nullptr, Capabilities(&caps, {kMic_}));
    // Bob does not sign in during this test, so nothing can take the request. The caller must hear
    // of it as a failed connection, with the same text as refusal code 2 above, and not wait
    // without end.
    ZelSignalingSession* call = alice->Call("bob@localhost/nowhere");
    ASSERT_TRUE(call->table->SetLocalCapabilities(call, &caps));
    ASSERT_TRUE(call->table->Initiate(call, &alice->recorder.head));
    ASSERT_TRUE(e2e::PollUntil([&] { return !alice->recorder.Calls().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"terminated Connection failure"}, alice->recorder.Calls());
    ZelSessionDescriptionDestruct(&caps);
}

/* ---- The published exchanges, played by a slixmpp peer ---- */

size_t Candidates_(const ZelSessionDescription* d)
{
    // Adds up the candidates of every component of every connection: two connections with two
    // components of three candidates each give 12.
    size_t n = 0;
    for (const ZelConnection* c = d->connections.begin; c != d->connections.end; ++c)
        for (const ZelConnectionComponent* k = c->components.begin; k != c->components.end; ++k)
            n += ZelVectorSize(&k->candidates);
    return n;
}

size_t RemoteCandidates_(ZelSignalingSession* s)
{
    ZelSessionDescription d;
    ZelSessionDescriptionConstruct(&d, A_());
    // A session that has no remote description counts as 0.
    const size_t n = s->table->GetRemoteDescription(s, &d) ? Candidates_(&d) : 0;
    ZelSessionDescriptionDestruct(&d);
    return n;
}

/* With the UDP transport that media candidates name, registered as an endpoint registers it. */
class JingleUdpE2eTest : public JingleSessionE2eTest
{
  protected:
    ZelUdpTransport udp;
    bool udpBuilt = false;

    void SetUp() override
    {
        JingleSessionE2eTest::SetUp();
        // A skip or a failed assertion leaves only the base's SetUp, not this one, so it has to be
        // asked for here.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Stores the outcome of the comparison, since != binds tighter than =. It is set before
        // the registration is tried, so EndTransports destructs the transport even if that step
        // fails.
        ASSERT_TRUE(udpBuilt = ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), A_()) != NULL);
        ASSERT_TRUE(ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(), ZelUdpTransportGetTransport(&udp)));
    }

    void EndTransports() override
    {
        if (udpBuilt)
        {
            // The default manager outlives the test, so it must drop the transport before that is
            // destructed; otherwise it would keep a pointer to a dead object.
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), ZelUdpTransportGetTransport(&udp));
            ZelUdpTransportDestruct(&udp);
        }
        udpBuilt = false;
    }
};

class JingleReplayE2eTest : public JingleUdpE2eTest, public ::testing::WithParamInterface<std::tuple<const char*, const char*>>
{
  protected:

    /* Plays the file in the mode; answers the script's output. */
    std::string Replay(Client* alice, const char* fixture, const char* mode, std::vector<ZelSignalingSession*>* calls)
    {
        const std::string me = alice->Jid();
        // The script stores here each jingle it received from our side, for the schema check
        // further down.
        const std::string sent = e2e::MakeTempDir("zeljinglesent");
        // Fixture and mode are both in the name, as in "replay-xep-0166.txt-initiator.out", so the
        // runs of one suite do not overwrite each other in the shared directory.
        const std::string output = dir + "/replay-" + fixture + "-" + mode + ".out";
        e2e::Process bob;
        EXPECT_TRUE(bob.Start({"/usr/bin/python3", QUILO_XMPP_TEST_DATA_DIR "/slixmpp_jingle.py", "bob@localhost",
                               "secret2", me, dir + "/ca.crt", std::to_string(server->starttlsPort), mode,
                               std::string(QUILO_SOURCE_DIR "/schemas/Jingle/tests/data/") + fixture, sent},
                              "/dev/null", output, output + ".err"));
        ZelSessionDescription caps;
        Capabilities(&caps, {kMic_});
        std::string bobJid;
        size_t called = 0;
        // The condition is the test's half of the exchange and not just a check: on each poll it
        // reads the whole output again and does what the script has asked for since.
        const bool done = bob.WaitUntil(
            [&] {
                const std::string text = e2e::ReadFile(output);
                const size_t at = text.find("jid ");
                // The newline must be there, or half an address could be taken. With "jid
                // bob@localhost/x" at the start, at is 0, the newline is at 19 and 19 - 0 - 4 = 15
                // characters are cut out.
                if (bobJid.empty() && at != std::string::npos && text.find('\n', at) != std::string::npos)
                    bobJid = text.substr(at + 4, text.find('\n', at) - at - 4);
                /* each "call <n>" asks for a session of ours */
                while (text.find("call " + std::to_string(called + 1) + "\n") != std::string::npos)
                {
                    ZelSignalingSession* s = alice->Call(bobJid);
                    if (s == nullptr)
                        return true;
                    s->table->SetLocalCapabilities(s, &caps);
                    s->table->Initiate(s, &alice->recorder.head);
                    calls->push_back(s);
                    // Moves the search on to the next number, so each request is served once
                    // although the old lines stay in the file. The newline in the search text
                    // keeps "call 1" from matching "call 12", and several requests seen in one
                    // poll are all served.
                    ++called;
                }
                return text.find("done\n") != std::string::npos;
            },
            120);
        EXPECT_TRUE(done) << e2e::ReadFile(output) << e2e::ReadFile(output + ".err");
        bob.Stop();
        ZelSessionDescriptionDestruct(&caps);
        /* every jingle we sent is valid */
        size_t files = 0;
        // If the directory can't be opened, files stays 0 and the check below fails.
        if (DIR* d = opendir(sent.c_str()))
        {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                {
                    ++files;
                    // Adds the file's name to a validation failure, which would not tell otherwise
                    // which of the messages was at fault.
                    SCOPED_TRACE(e->d_name);
                    ExpectValidXml(e2e::ReadFile(sent + "/" + e->d_name),
                                   QUILO_GENERATED_DIR "/schemas/Jingle/Jingle.lax.xsd");
                }
            closedir(d);
        }
        // With no files the loop would check nothing and still pass.
        EXPECT_GT(files, 0u);
        e2e::RemoveTempDir(sent);
        return e2e::ReadFile(output);
    }
};

TEST_P(JingleReplayE2eTest, PublishedExchanges)
{
    const char* fixture = std::get<0>(GetParam());
    const char* mode = std::get<1>(GetParam());
    Client* alice = SignIn("alice@localhost", "secret1");
    ASSERT_NE(nullptr, alice->service);
    // Offers are taken by the listener itself, as this test only waits for the script and answers
    // no session by hand.
    alice->offers.accept = true;
    /* the remote descriptions while the sessions last: offered, and accepted by the peer */
    std::atomic<size_t> candidates{0};
    // Adds the candidates of one session to the total. The hooks run from the session listeners,
    // which need not be on the test's thread, hence the atomic. They look while a session lasts,
    // because it may be over by the time Replay returns.
    auto count = [&](ZelSignalingSession* s) { candidates += RemoteCandidates_(s); };
    alice->offers.Inspect(count);
    alice->recorder.During(count);
    std::vector<ZelSignalingSession*> calls;
    const std::string output = Replay(alice, fixture, mode, &calls);
    /* the peer's own requests are all answered, none with a time-out */
    EXPECT_EQ(std::string::npos, output.find("timeout")) << output;
    EXPECT_NE(std::string::npos, output.find("answer session-terminate result")) << output;
    // The mode is the script's role, not ours: as "initiator" it calls alice and her offers are
    // checked, as "responder" it asks her to call and the sessions in calls are.
    const bool peerInitiates = std::string(mode) == "initiator";
    if (peerInitiates)
    {
        ASSERT_GT(alice->offers.Count(), 0u);
        EXPECT_EQ(std::string::npos, output.find("answer session-initiate error")) << output;
        EXPECT_NE(std::string::npos, output.find("received session-accept")) << output;
    }
    else
    {
        ASSERT_GT(calls.size(), 0u);
        EXPECT_NE(std::string::npos, output.find("received session-initiate")) << output;
        EXPECT_NE(std::string::npos, output.find("answer session-accept result")) << output;
        EXPECT_TRUE(alice->recorder.Has("accepted"));
    }
    /* the published candidates ("udp") reach the remote description of an RTP session */
    if (std::string(fixture) == "xep-0167.txt")
        EXPECT_GT(candidates.load(), 0u);
    // The hooks refer to variables of this function, while alice's listeners live on until
    // TearDown, so they are taken out before the function returns.
    alice->offers.Inspect(nullptr);
    alice->recorder.During(nullptr);
}

// Two fixtures in two modes give four runs.
INSTANTIATE_TEST_SUITE_P(Xeps, JingleReplayE2eTest,
                         ::testing::Combine(::testing::Values("xep-0166.txt", "xep-0167.txt"),
                                            ::testing::Values("initiator", "responder")));

/* A microphone encodes once the far side's answer to its announcement gave it a codec. */
bool HasCodec_(ZelLocalSource* mic)
{
    // Constructed first, so it can be destructed whether or not the source filled it in. Tests
    // poll this before they send audio: the comparison is exact, so samples sent before there is a
    // codec would be missed.
    ZelSharedPtr media;
    ZelSharedPtrConstructDefault(&media);
    const bool has = ZelLocalSourceGetMedia(mic, &media);
    ZelSharedPtrDestruct(&media);
    return has;
}

/* Two client users, each logged in through its own service on ejabberd, in a call of the client core:
   placed and accepted, the callee's microphone heard by the caller sample for sample, hung up. */
class CallE2eTest : public JingleUdpE2eTest
{
  protected:
    bool clientModule = false;
    testcodec::TestCodecConfig codec;
    CallEnd alice, bob;

    void SetUp() override
    {
        JingleUdpE2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The flag is stored before the assertion judges it, so TearDown undoes the initialisation
        // only if it took place.
        ASSERT_TRUE(clientModule = ZelClientInitialize());
        DeliverToHosts(&codec);
    }

    void TearDown() override
    {
        /* The calls hold their users' sessions: they go before the services stop. */
        DropCallEnds({&alice, &bob});
        // The base stops the services first; the client module is given back only when nothing
        // built on it is left.
        JingleUdpE2eTest::TearDown();
        if (clientModule)
            ZelClientUninitialize();
    }

    void LogIn(CallEnd* e, Client* client)
    {
        BuildCallEnd(e, client->Jid().c_str(), ZelSocketTimerLoopGetTimerManager(&loop), ZelUdpTransportGetTransport(&udp),
                     &codec);
        // BuildCallEnd can fail with an assertion of its own, which leaves only that function.
        // Without this check the login would run on a user that was not fully built.
        if (HasFatalFailure())
            return;
        // As with the service's own login, 0 means started; being logged in shows in the state
        // that is polled next.
        ASSERT_EQ(ZelClientUserLogin(&e->user, client->User()), 0);
        ASSERT_TRUE(e2e::PollUntil([&] { return ZelClientUserGetState(&e->user) == ZEL_CLIENTUSER_LoggedIn; }));
    }
};

TEST_F(CallE2eTest, ACallConnectsCarriesTheCalleesAudioAndEndsInOrder)
{
    // Create and not SignIn: the client user logs the service in itself, in LogIn.
    Client* a = Create("alice@localhost", "secret1");
    Client* b = Create("bob@localhost", "secret2");
    ASSERT_TRUE(a->service != nullptr && b->service != nullptr);
    LogIn(&alice, a);
    LogIn(&bob, b);
    if (HasFatalFailure())
        return;
    const std::string aliceJid = a->Jid(), bobJid = b->Jid();
    ASSERT_NE(
        ZelCallConstruct(&alice.call, &alice.user, bobJid.c_str(), nullptr, ZEL_TRUE, nullptr, nullptr, A_()),
        nullptr);
    ASSERT_TRUE(ZelCallInitiate(&alice.call));
    // Bob's call must not be used before this line, since it comes about through alice's
    // invitation.
    ASSERT_TRUE(bob.log.WaitFor("InviteToCall", 60)) << ::testing::PrintToString(bob.Lines());
    ASSERT_TRUE(ZelCallAccept(&bob.call));
    ASSERT_TRUE(alice.log.WaitFor("PeerCreated:" + bobJid, 60)) << ::testing::PrintToString(alice.Lines());
    ASSERT_TRUE(bob.log.WaitFor("PeerCreated:" + aliceJid, 60)) << ::testing::PrintToString(bob.Lines());
    /* Both connected once each has raised its peer. */
    EXPECT_TRUE(e2e::PollUntil([&] { return ZelCallGetState(&alice.call) == ZEL_CALLSTATE_Connected; }));
    EXPECT_EQ(ZelCallGetState(&bob.call), ZEL_CALLSTATE_Connected);

    ZelLocalSource mic;
    // Valid to destruct from here on, even if the helper below fails before it fills it in.
    ZelSharedPtrConstructDefault(&mic);
    CalleeAudioReachesCaller(&alice, &bob, bobJid, &mic);
    // The failure is tested without returning, so the microphone is still disabled and released
    // below.
    if (!HasFatalFailure())
        CallerHangsUp(&alice, &bob, aliceJid, bobJid, ZelLocalSourceGetIdCStr(&mic));
    if (mic.object != nullptr)
        ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* One local participant of the client core and what its callbacks told, one line each. */
struct Participant
{
    ZelLocalParticipant p;
    bool built = false;
    // Guards heard, sources and samples, which callbacks fill while the test reads them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> heard;
    std::vector<ZelRemoteSource> sources; /* the peer's, as they were added */
    std::vector<int16_t> samples;         /* every audio sample the peer's media carried, in order */

    // The vector does not give back the references its entries hold, so that is done by hand.
    // TearDown empties the list for a participant that was built, so nothing is released twice.
    ~Participant()
    {
        for (ZelRemoteSource& s : sources)
            ZelSharedPtrDestruct(&s);
    }
    // The pointer handed to each callback is the one given to ZelLocalParticipantConstruct, the
    // Participant itself.
    static Participant* Of(void* d) { return static_cast<Participant*>(d); }
    void Note(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        heard.push_back(line);
        cv.notify_all();
    }
    bool WaitFor(const std::string& line)
    {
        // Looks through everything heard so far for the whole line, so one that came before the
        // call counts too. False after 60 seconds.
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60),
                           [&] { return std::find(heard.begin(), heard.end(), line) != heard.end(); });
    }
    std::vector<std::string> Heard()
    {
        std::lock_guard<std::mutex> hold(m);
        return heard;
    }
    int32_t State() { return ZelLocalParticipantGetCallState(&p); }
};

/* Two local participants, each logged in through its own service on ejabberd: a direct call placed,
   answered from the incoming-call callback, audio from the callee's microphone heard by the caller
   through the test plug-ins, and hung up. */
class LocalParticipantE2eTest : public JingleUdpE2eTest
{
  protected:
    bool clientModule = false;
    testcodec::TestCodecConfig codec;
    Participant alice, bob;

    void SetUp() override
    {
        JingleUdpE2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(clientModule = ZelClientInitialize());
        DeliverToHosts(&codec);
    }

    void TearDown() override
    {
        /* The participants hold their users: they go before the services stop. */
        for (Participant* e : {&alice, &bob})
            if (e->built)
                ZelLocalParticipantHangUp(&e->p);
        // Both were told to hang up in the loop above before either is waited for, so the two ends
        // can finish side by side. Destruction waits until the participant is idle.
        for (Participant* e : {&alice, &bob})
            if (e->built)
            {
                EXPECT_TRUE(e2e::PollUntil([&] { return e->State() == ZEL_LOCALPARTICIPANT_IDLE; }));
                {
                    // The block gives up the mutex before the participant is destructed, as a
                    // callback that wants it would otherwise be stuck.
                    std::lock_guard<std::mutex> hold(e->m);
                    for (ZelRemoteSource& s : e->sources)
                        ZelSharedPtrDestruct(&s);
                    e->sources.clear();
                }
                ZelLocalParticipantDestruct(&e->p);
                e->built = false;
            }
        JingleUdpE2eTest::TearDown();
        if (clientModule)
            ZelClientUninitialize();
    }

    /* Built with one audio connection on loopback and logged in through the client's user. */
    void Build(Participant* e, const char* name, Client* client)
    {
        // Shares its name with the Build that the base SetUp calls; that call is bound in the base
        // class and is not affected by this one.
        int32_t error = -1;
        ASSERT_NE(ZelLocalParticipantConstruct(&e->p, name, ZEL_FALSE, nullptr, ZelSocketTimerLoopGetTimerManager(&loop),
                                               nullptr, e, A_(), &error),
                  nullptr);
        // Set as soon as construction succeeded, so TearDown cleans up even if a later assertion
        // in here fails.
        e->built = true;
        // The braces zero the table, so callbacks not set below are null.
        ZelLocalParticipantCallbacks c{};
        c.LoginCompleted = [](ZelLocalParticipant*, int32_t r, void* d) { Participant::Of(d)->Note("login " + std::to_string(r)); };
        c.IncomingCall = [](ZelLocalParticipant* p, const ZelLocalParticipantCallInfo* info, uint8_t conference, void* d) {
            Participant::Of(d)->Note("incoming " + std::to_string(conference));
            /* Answered while the callback runs: the participant answers once it returns. */
            EXPECT_TRUE(ZelLocalParticipantAnswer(p, info));
        };
        c.CallConnected = [](ZelLocalParticipant*, uint8_t conference, void* d) {
            Participant::Of(d)->Note("connected " + std::to_string(conference));
        };
        c.CallEnded = [](ZelLocalParticipant*, int32_t, int32_t reason, void* d) {
            Participant::Of(d)->Note("ended " + std::to_string(reason));
        };
        c.ParticipantAdded = [](ZelLocalParticipant*, const ZelRemoteParticipant*, void* d) {
            Participant::Of(d)->Note("peer added");
        };
        c.ParticipantRemoved = [](ZelLocalParticipant*, const ZelRemoteParticipant*, void* d) {
            Participant::Of(d)->Note("peer removed");
        };
        // The source is stored before the line is noted, so a test that has waited for the line
        // finds it in sources. The inner block must end first: Note locks the same mutex, which is
        // not recursive, and would block for good.
        c.SourceAdded = [](ZelLocalParticipant*, const ZelRemoteParticipant*, const ZelRemoteSource* s, void* d) {
            Participant* e = Participant::Of(d);
            {
                std::lock_guard<std::mutex> hold(e->m);
                e->sources.emplace_back();
                // Takes a reference of its own, so the source stays valid after the callback
                // returns. It is given back in TearDown or the destructor.
                ZelSharedPtrConstructCopy(&e->sources.back(), s);
            }
            e->Note(std::string("source added ") + ZelRemoteSourceGetIdCStr(s));
        };
        c.LocalSourceShowRequested = [](ZelLocalParticipant*, const ZelLocalSource* s, const ZelShowParameters*,
                                        void* d) -> ZelBool {
            Participant::Of(d)->Note(std::string("show ") + ZelLocalSourceGetIdCStr(s));
            return ZEL_TRUE;
        };
        c.PeerMediaReceived = [](ZelLocalParticipant*, const ZelRemoteSource*, const ZelSharedPtr* frame, void* d) {
            Participant* e = Participant::Of(d);
            const ZelMediaFrameImpl* impl = ZelMediaFrameGetImpl(frame);
            const int16_t* samples = static_cast<const int16_t*>(impl->data);
            std::lock_guard<std::mutex> hold(e->m);
            // The size is in bytes and a sample takes two, so 320 bytes add 160 samples. They are
            // copied inside the callback, and no line is noted, because the tests compare the
            // noted lines exactly.
            e->samples.insert(e->samples.end(), samples, samples + impl->size / 2);
            e->cv.notify_all();
        };
        // In place before the login below, whose result is heard through one of them.
        ZelLocalParticipantSetCallbacks(&e->p, &c);
        ZelCodecTableSetEncoder(&e->p.codecTable, "L16", &testcodec::kAudioEncoderOps, &codec);
        ZelCodecTableSetDecoder(&e->p.codecTable, "L16", &testcodec::kAudioDecoderOps, &codec);
        ConnectionList local;
        local.Add(ZelUdpTransportGetTransport(&udp), 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
        local.v.begin[0].transportKind = 2;
        ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(local.v.begin, A_()));
        ASSERT_EQ(ZelLocalParticipantSetMediaConnections(&e->p, &local.v), 0);
        ASSERT_EQ(ZelLocalParticipantLogin(&e->p, client->User()), 0);
        ASSERT_TRUE(e->WaitFor("login 0")) << ::testing::PrintToString(e->Heard());
    }
};

TEST_F(LocalParticipantE2eTest, ADirectCallConnectsCarriesAudioAndTheCallersHangUpEndsTheCallee)
{
    Client* a = Create("alice@localhost", "secret1");
    Client* b = Create("bob@localhost", "secret2");
    ASSERT_TRUE(a->service != nullptr && b->service != nullptr);
    Build(&alice, "Alice", a);
    Build(&bob, "Bob", b);
    if (HasFatalFailure())
        return;
    // Bob needs no step here: his incoming-call callback answers.
    ASSERT_EQ(ZelLocalParticipantCall(&alice.p, b->Jid().c_str(), nullptr), 0);
    /* Only the caller hears that the call connected; the callee is connected once it answered. */
    ASSERT_TRUE(alice.WaitFor("connected 0")) << ::testing::PrintToString(alice.Heard());
    EXPECT_EQ(alice.State(), ZEL_LOCALPARTICIPANT_CONNECTED);
    EXPECT_TRUE(e2e::PollUntil([&] { return bob.State() == ZEL_LOCALPARTICIPANT_CONNECTED; }));
    EXPECT_TRUE(alice.WaitFor("peer added"));
    EXPECT_TRUE(bob.WaitFor("peer added"));

    /* Bob's microphone reaches Alice as a source of her peer; she asks for it and hears its audio. */
    ZelLocalSource mic;
    ASSERT_NE(ZelLocalParticipantConstructLocalSource(&bob.p, &mic, 0, nullptr, "microphone", nullptr), nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    const std::string micId = ZelLocalSourceGetIdCStr(&mic);
    EXPECT_TRUE(alice.WaitFor("source added " + micId)) << ::testing::PrintToString(alice.Heard());
    ZelRemoteSource heard;
    ZelSharedPtrConstructDefault(&heard);
    {
        // Takes a reference under the lock and uses it without: the steps below wait for
        // callbacks, and alice's need this mutex to record.
        std::lock_guard<std::mutex> hold(alice.m);
        if (!alice.sources.empty())
            ZelSharedPtrAssign(&heard, &alice.sources[0]);
    }
    if (heard.object != nullptr)
    {
        EXPECT_TRUE(ZelRemoteSourceShow(&heard, nullptr));
        EXPECT_TRUE(bob.WaitFor("show " + micId)) << ::testing::PrintToString(bob.Heard());
        // The order is needed: her request reaches bob, his source gets a codec, and only then is
        // audio sent, so that the first sample is not lost.
        EXPECT_TRUE(e2e::PollUntil([&] { return HasCodec_(&mic); }));
        std::vector<int16_t> sent = SendTestAudio(&mic, 25);
        std::unique_lock<std::mutex> lock(alice.m);
        EXPECT_TRUE(alice.cv.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return alice.samples.size() >= sent.size(); }))
            << alice.samples.size() << " of " << sent.size();
        // Compared with the lock still held, so no callback can add samples meanwhile. Equality
        // also rules out repeated, reordered or extra ones among those received so far.
        EXPECT_EQ(alice.samples, sent);
    }
    ZelSharedPtrDestruct(&heard);

    ASSERT_TRUE(ZelLocalParticipantHangUp(&alice.p));
    // The two ends are told different reasons: 5 for the side that was hung up on, 0 for the one
    // that did it.
    EXPECT_TRUE(bob.WaitFor("ended 5")) << ::testing::PrintToString(bob.Heard());
    EXPECT_TRUE(e2e::PollUntil([&] { return alice.State() == ZEL_LOCALPARTICIPANT_IDLE; }));
    EXPECT_TRUE(e2e::PollUntil([&] { return bob.State() == ZEL_LOCALPARTICIPANT_IDLE; }));
    EXPECT_TRUE(alice.WaitFor("ended 0"));
    // Both participants are idle and their last lines have been waited for, so the lists are
    // complete. Only alice has "connected", only bob "incoming", and each peer is removed before
    // the end is told.
    EXPECT_EQ(std::vector<std::string>(
                  {"login 0", "connected 0", "peer added", "source added " + micId, "peer removed", "ended 0"}),
              alice.Heard());
    EXPECT_EQ(std::vector<std::string>({"login 0", "incoming 0", "peer added", "show " + micId, "peer removed", "ended 5"}),
              bob.Heard());
    // The microphone was built from bob's participant, so it is let go before TearDown destructs
    // him.
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

} // namespace QUILO_UNITY_ID
} // namespace
