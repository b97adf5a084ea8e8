/* The local conference service for tests, as a client finds it: started in this process on free
 * ports, and through its launcher both on free ports and in a network namespace of its own with
 * HTTPS on 443; checked by slixmpp and by TLS requests that trust the authority only through
 * SSL_CERT_FILE; stopped, leaving no process or port behind. */

#include "schemas/Jingle/ZelSchemaJingle.h"
#include "tests/service/TestService.h"
#include "tests/support/IsolatedTestService.h"
#include "xml/ZelXsdParser.h"
#include "xmpp/Jingle/ZelJingleTranslation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

#define ROOM_ "room1@" QUILO_TEST_SERVICE_COMPONENT

/* Whether the text holds the line. */
bool HasLine(const std::string& text, const std::string& line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

/* The rest of the line that starts with the key and the separator. */
std::string ValueOf(const std::string& text, const std::string& key, const char* separator = " ")
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + separator, 0) == 0)
            return line.substr(key.size() + strlen(separator));
    return "";
}

/* The port of "host:port", "scheme://host:port/path" or "scheme:host:port?query"; 0 when there is none. */
uint16_t PortOf(std::string text)
{
    text = text.substr(0, text.find_first_of("/?", text.find("//") == std::string::npos ? 0 : text.find("//") + 2));
    const size_t colon = text.rfind(':');
    return colon == std::string::npos ? 0 : (uint16_t)atoi(text.c_str() + colon + 1);
}

/* The identity of a process's network namespace ("net:[...]"), "" once it is gone. */
std::string NetworkOf(pid_t pid)
{
    char link[64] = "";
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, (size_t)n) : "";
}

std::vector<pid_t> ProcessesIn(const std::string& network)
{
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored))
    {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") == std::string::npos && NetworkOf(std::stoi(name)) == network)
            found.push_back(std::stoi(name));
    }
    return found;
}

/* Where the service is, as a client is told. */
struct Reach
{
    uint16_t xmppPort;
    uint16_t httpsPort;
    std::string caFile;
    std::string turnUri;
    std::vector<std::string> enter; /* the command prefix that puts a client beside the service */
};

/* Runs the slixmpp checks against the service and compares what they print with what a client
   must find; the conference they receive is checked against its schema. */
void CheckAsAClient(const Reach& reach, const std::string& workDir)
{
    const std::string out = workDir + "/check.out", conf = workDir + "/conf.xml";
    std::vector<std::string> command = reach.enter;
    command.insert(command.end(), {"env", "SSL_CERT_FILE=" + reach.caFile, "/usr/bin/python3",
                                   QUILO_SERVICE_CHECK_SCRIPT, std::to_string(reach.xmppPort),
                                   std::to_string(reach.httpsPort), ROOM_, conf,
                                   service::TestService::Login("alice") + ":" + service::TestService::Token("alice"),
                                   service::TestService::Login("bob") + ":" + service::TestService::Token("bob")});
    e2e::Process check;
    ASSERT_TRUE(check.Start(command, "/dev/null", out));
    const int status = check.Wait();
    const std::string said = e2e::ReadFile(out);
    ASSERT_EQ(0, status) << said;
    for (const char* address : {"127.0.0.1", "::1"})
    {
        EXPECT_TRUE(HasLine(said, std::string("https ") + address + " 404")) << "the latency test's list: " << said;
        EXPECT_TRUE(HasLine(said, std::string("ws ") + address + " 101")) << said;
    }
    EXPECT_TRUE(HasLine(said, "items " QUILO_TEST_SERVICE_COMPONENT)) << said;
    const std::string identities = ValueOf(said, "identities " QUILO_TEST_SERVICE_COMPONENT);
    EXPECT_NE(std::string::npos, identities.find("conference/multimedia")) << said;
    EXPECT_NE(std::string::npos, identities.find("quilo/muc")) << said;
    EXPECT_TRUE(HasLine(said, "features " QUILO_TEST_SERVICE_COMPONENT " cmcp")) << said;
    for (const char* nick : {"alice_t", "bob_t"})
        EXPECT_NE(std::string::npos, ValueOf(said, std::string("self ") + nick + " " ROOM_).find("110")) << said;
    EXPECT_TRUE(HasLine(said, "occupant alice_t " ROOM_ " bob_t")) << "the first sees the second: " << said;
    EXPECT_TRUE(HasLine(said, "started " ROOM_)) << said;
    const std::string conference = ValueOf(said, "conf");
    EXPECT_EQ(0u, conference.rfind(QUILO_TEST_SERVICE_COMPONENT " room1 ", 0)) << said;
    EXPECT_NE(std::string::npos, conference.find(" turn.0=" + reach.turnUri)) << said;
    EXPECT_EQ(0, e2e::RunCommand("xmllint --noout --schema " QUILO_MUC_MEDIA_SCHEMA " " + conf))
        << e2e::ReadFile(conf);
    EXPECT_TRUE(HasLine(said, "done")) << said;
}

/* A member's session as the reflector sees it, without a peer: its description is the test's, and the
   test's action runs where the reflector answers, before it has set its listener. An update then
   reaches the listener set at the moment, as a signaling session's does. */
struct ScriptedSession
{
    ZelSignalingSession session;
    ZelRefCounted refs;
    ZelSessionDescription current;
    ZelSignalingSessionListener* listener = nullptr;
    std::function<void()> whileAnswering;
    std::function<void()> onReadAgain; /* once, after the description's copy is taken */
    int reads = 0;

    ScriptedSession()
    {
        static const ZelSignalingSessionInterface kTable = []
        {
            ZelSignalingSessionInterface t{};
            t.SetLocalCapabilities = [](ZelSignalingSession* s, const ZelSessionDescription*)
            {
                ScriptedSession* self = Of_(s);
                if (self->whileAnswering)
                    std::exchange(self->whileAnswering, nullptr)();
                return ZEL_TRUE;
            };
            t.SetProperties = [](ZelSignalingSession*, const ZelVector<ZelSessionProperty>*)
            { return ZEL_TRUE; };
            t.GetPeer = [](ZelSignalingSession*, ZelString* peer)
            { return ZelStringAssignCStr(peer, "ann_t@example/r") != nullptr ? ZEL_TRUE : ZEL_FALSE; };
            t.GetRemoteDescription = [](ZelSignalingSession* s, ZelSessionDescription* d)
            {
                ScriptedSession* self = Of_(s);
                const bool copied = ZelSessionDescriptionAssign(d, &self->current) != nullptr;
                if (++self->reads > 1 && self->onReadAgain)
                    std::exchange(self->onReadAgain, nullptr)();
                return copied ? ZEL_TRUE : ZEL_FALSE;
            };
            t.SetListener = [](ZelSignalingSession* s, ZelSignalingSessionListener* l)
            {
                Of_(s)->listener = l;
                return ZEL_TRUE;
            };
            t.Accept = t.Stop = t.Terminate = [](ZelSignalingSession*) { return ZEL_TRUE; };
            t.AnswerUpdate = [](ZelSignalingSession*, ZelBool) { return ZEL_TRUE; };
            t.Show = [](ZelSignalingSession*, const ZelString*, const ZelViewParameters*)
            { return ZEL_TRUE; };
            return t;
        }();
        session.refs = &refs;
        session.table = &kTable;
        ZelRefCountedConstruct(&refs, [](ZelRefCounted*) {});
        ZelSessionDescriptionConstruct(&current, ZelAllocatorGetDefault());
    }
    ~ScriptedSession() { ZelSessionDescriptionDestruct(&current); }

    /* The member offers its microphone with each of those SSRCs as a source of its own, one audio content. */
    bool Offer(const std::vector<uint32_t>& ssrcs)
    {
        std::string sources;
        for (uint32_t ssrc : ssrcs)
            sources += "<source xmlns='" ZEL_JINGLE_SOURCE_DESCRIPTION_NS "' name='mic" +
                       std::to_string(ssrc) + "' cname='c' content='interactive audio'><ssrc id='" +
                       std::to_string((int32_t)ssrc) + "'/></source>";
        const std::string text =
            "<jingle xmlns='" ZEL_JINGLE_NS "' action='session-initiate' sid='s'>"
            "<content creator='initiator' name='2'><description xmlns='" ZEL_JINGLE_RTP_NS "' media='audio'>"
            "<payload-type id='111' name='opus' clockrate='48000' channels='2'/>"
            "<encryption><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' tag='1' "
            "key-params='inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj'/></encryption>" +
            sources +
            "</description><transport xmlns='" ZEL_JINGLE_ICE_UDP_NS
            "' ufrag='uf' pwd='pwpwpwpwpwpwpwpwpwpwpw'>"
            "<candidate component='1' foundation='f' generation='0' id='a' ip='127.0.0.1' network='1' "
            "port='9' "
            "priority='2130706431' protocol='UDP' type='host'/>"
            "<candidate component='2' foundation='f' generation='0' id='b' ip='127.0.0.1' network='1' "
            "port='9' "
            "priority='2130706430' protocol='UDP' type='host'/></transport></content></jingle>";
        ZelSharedPtr* jingle =
            ZelJingleElementParseCStr(text.c_str(), ZEL_XSD_OPTION_SEQUENCE_AS_ALL, ZelAllocatorGetDefault());
        if (jingle == nullptr)
            return false;
        ZelSessionDescription d;
        const bool ok = ZelSessionDescriptionConstructFromJingle(&d, ZelJingleGetContent(jingle),
                                                                 ZelTransportManagerGetDefault(),
                                                                 ZelAllocatorGetDefault()) != nullptr;
        if (ok)
        {
            ZelSessionDescriptionSwap(&current, &d);
            ZelSessionDescriptionDestruct(&d);
        }
        ZelJingleElementDelete(jingle);
        return ok;
    }
    /* An update of the member's sources, told to whatever listener is set now. */
    bool Update(const std::vector<uint32_t>& ssrcs)
    {
        if (!Offer(ssrcs))
            return false;
        if (listener != nullptr)
            listener->table->RemoteUpdated(listener, &session, ZEL_FALSE);
        return true;
    }

  private:
    static ScriptedSession* Of_(ZelSignalingSession* s) { return reinterpret_cast<ScriptedSession*>(s); }
};

/* The reflector's view of what a member's session announced: an update made while it answered, with no
   listener to tell, is found by the reading after the listener is set; a reading taken before an update
   the listener was told of does not replace what that update announced. */
TEST(TestReflectorMediaTest, AnnouncedSourcesFollowTheNewestDescription)
{
    e2e::TlsClientStack stack;
    ASSERT_EQ(nullptr, stack.Build(ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelSignalingInitialize());
    service::MediaTransport udp;
    ASSERT_TRUE(udp.Start(&stack.loop));
    const struct
    {
        const char* name;
        std::function<void(ScriptedSession*)> script;
        std::vector<uint32_t> announced;
    } cases[] = {
        {"an update while answering",
         [](ScriptedSession* s) { s->whileAnswering = [s] {
                                      EXPECT_TRUE(s->Update({1001, 2002}));
                                  }; },
         {1001, 2002}},
        {"an update told while the reflector reads again",
         [](ScriptedSession* s)
         {
             s->whileAnswering = [s] { EXPECT_TRUE(s->Update({1001, 2002})); };
             s->onReadAgain = [s] { EXPECT_TRUE(s->Update({1001, 2002, 3003})); };
         },
         {1001, 2002, 3003}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        service::TestReflectorMedia media;
        ASSERT_TRUE(media.Start(ZelSocketTimerLoopGetTimerManager(&stack.loop)));
        ScriptedSession member;
        ASSERT_TRUE(member.Offer({1001}));
        c.script(&member);
        ASSERT_EQ(0, media.head.table->SessionOffered(&media.head, &member.session, ZEL_FALSE));
        {
            std::lock_guard<std::mutex> hold(media.lock);
            ASSERT_EQ(1u, media.calls.size());
            std::vector<uint32_t> announced = media.calls[0]->announced;
            std::sort(announced.begin(), announced.end());
            EXPECT_EQ(c.announced, announced);
        }
        media.Stop();
    }
    udp.Stop();
    stack.Destroy();
    ZelSignalingUninitialize();
}

class TestServiceE2eTest : public ::testing::Test
{
  protected:
    std::string work;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        if (getuid() != 0)
            GTEST_SKIP() << "ejabberdctl runs as root";
        work = e2e::MakeTempDir("servicetest");
        ASSERT_FALSE(work.empty());
    }

    void TearDown() override { e2e::RemoveTempDir(work); }

    /* A bot of each name into the room, each waited for until it entered; outs[i] is its output. */
    void EnterBots(service::TestService& s, const std::vector<std::string>& names, e2e::Process* bots,
                   std::string* outs)
    {
        const std::string server = "127.0.0.1:" + std::to_string(s.xmpp.starttlsPort);
        for (size_t i = 0; i < names.size(); ++i)
        {
            outs[i] = work + "/" + names[i] + ".out";
            ASSERT_TRUE(bots[i].Start({"env", "SSL_CERT_FILE=" + s.CaFile(), QUILO_TEST_BOT, "--xmpp", server,
                                       "--name", names[i], "--room", ROOM_},
                                      "/dev/null", outs[i], work + "/" + names[i] + ".err"));
            ASSERT_TRUE(
                bots[i].WaitUntil([&] { return HasLine(e2e::ReadFile(outs[i]), "entered " ROOM_); }, 120))
                << e2e::ReadFile(outs[i]) << e2e::ReadFile(work + "/" + names[i] + ".err");
        }
    }
};

TEST_F(TestServiceE2eTest, InThisProcessOnFreePorts)
{
    service::TestService s;
    ASSERT_TRUE(s.Start()) << s.failure;
    EXPECT_TRUE(s.ComponentSignedIn()) << e2e::ReadFile(s.dir + "/logs/ejabberd.log");
    EXPECT_EQ("turn:127.0.0.1:" + std::to_string(s.turn.port) + "?transport=udp", s.TurnUri());
    ASSERT_NO_FATAL_FAILURE(CheckAsAClient({s.xmpp.starttlsPort, s.xmpp.httpsPort, s.CaFile(), s.TurnUri(), {}}, work));

    const std::string dir = s.dir;
    const std::vector<uint16_t> ports = s.TcpPorts();
    const uint16_t turnPort = s.turn.port;
    s.Stop();
    EXPECT_TRUE(e2e::PollUntil([&] { return service::ProcessesNaming(dir).empty(); }))
        << ::testing::PrintToString(service::ProcessesNaming(dir));
    for (uint16_t port : ports)
        EXPECT_TRUE(e2e::PollUntil([&] { return !e2e::PortListening(port); })) << port;
    EXPECT_TRUE(e2e::PollUntil([&] { return !e2e::PortListening(turnPort, true); })) << turnPort;
    EXPECT_FALSE(std::filesystem::exists(dir));
}

/* The launcher in each mode, stopped by a different signal. */
TEST_F(TestServiceE2eTest, LauncherInEachModeStopsCleanly)
{
    const struct
    {
        bool isolated;
        int signal;
    } cases[] = {{false, SIGINT}, {true, SIGTERM}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.isolated ? "isolated" : "free ports");
        const std::string out = work + "/launcher.out";
        std::vector<std::string> command = {QUILO_TEST_SERVICE_LAUNCHER, "--users", "alice,bob"};
        if (c.isolated)
            command.push_back("--isolated");
        e2e::Process launcher;
        ASSERT_TRUE(launcher.Start(command, "/dev/null", out, work + "/launcher.err"));
        const bool ready = launcher.WaitUntil([&] { return HasLine(e2e::ReadFile(out), "ready"); }, 120);
        std::string said = e2e::ReadFile(out);
        if (!ready && said.rfind("skipped: ", 0) == 0)
        {
            EXPECT_EQ(77, launcher.Wait());
            GTEST_SKIP() << said;
        }
        ASSERT_TRUE(ready) << said << e2e::ReadFile(work + "/launcher.err");

        const std::string dir = ValueOf(said, "dir");
        const std::string network = NetworkOf(launcher.pid);
        Reach reach = {PortOf(ValueOf(said, "xmpp")), PortOf(ValueOf(said, "wss")), ValueOf(said, "SSL_CERT_FILE", "="),
                       ValueOf(said, "turn"), {}};
        EXPECT_EQ(dir + "/ca.crt", reach.caFile);
        EXPECT_TRUE(HasLine(said, "user alice alice_t@localhost token " + service::TestService::Token("alice")));
        if (c.isolated)
        {
            EXPECT_EQ(443, reach.httpsPort);
            const std::string ns = ValueOf(said, "namespace");
            EXPECT_EQ("/proc/" + std::to_string(launcher.pid) + "/ns/net", ns);
            EXPECT_NE(NetworkOf(getpid()), network);
            reach.enter = {"nsenter", "--net=" + ns};
        }
        EXPECT_TRUE(e2e::PollUntil([&] {
            return e2e::ReadFile(dir + "/logs/ejabberd.log")
                       .find("Accepted external component handshake authentication for " QUILO_TEST_SERVICE_COMPONENT) !=
                   std::string::npos;
        })) << "the component's handshake is logged";
        ASSERT_NO_FATAL_FAILURE(CheckAsAClient(reach, work));

        /* A bot with media in a room: its legs' counts on demand while it sends, then at its
           session's end. */
        std::vector<std::string> legs;
        ASSERT_TRUE(e2e::LiveLegCounts(launcher.pid, out, 1, &legs)) << e2e::ReadFile(out);
        EXPECT_TRUE(legs.empty()) << ::testing::PrintToString(legs);
        const std::string botOut = work + "/bob.out";
        std::vector<std::string> botCommand = reach.enter;
        botCommand.insert(botCommand.end(), {"env", "SSL_CERT_FILE=" + reach.caFile, QUILO_TEST_BOT, "--xmpp",
                                             ValueOf(said, "xmpp"), "--name", "bob", "--room", ROOM_});
        e2e::Process bot;
        ASSERT_TRUE(bot.Start(botCommand, "/dev/null", botOut, work + "/bob.err"));
        EXPECT_TRUE(bot.WaitUntil([&] { return HasLine(e2e::ReadFile(botOut), "media enabled"); }, 120))
            << e2e::ReadFile(botOut) << e2e::ReadFile(work + "/bob.err");
        int requests = 1;
        const auto sent = [&](const char* media) {
            const std::string leg = e2e::LegOf(legs, "bob_t@localhost/", media);
            return e2e::LegCount(leg, "received") > 0 && e2e::LegCount(leg, "connected") == 1;
        };
        EXPECT_TRUE(e2e::PollUntil([&] {
            return e2e::LiveLegCounts(launcher.pid, out, ++requests, &legs) && sent("audio") && sent("video");
        })) << ::testing::PrintToString(legs) << "\n" << e2e::ReadFile(work + "/launcher.err");
        kill(bot.pid, SIGTERM);
        EXPECT_EQ(0, bot.Wait()) << e2e::ReadFile(botOut);
        for (const char* media : {"audio", "video"})
            EXPECT_TRUE(e2e::PollUntil([&] {
                std::istringstream lines(e2e::ReadFile(out));
                for (std::string line; std::getline(lines, line);)
                    if (line.rfind("leg bob_t@localhost/", 0) == 0 &&
                        line.find(std::string(" ") + media + " received ") != std::string::npos)
                        return true;
                return false;
            })) << media << ": " << e2e::ReadFile(out);

        kill(launcher.pid, c.signal);
        EXPECT_EQ(0, launcher.Wait());
        said = e2e::ReadFile(out);
        EXPECT_TRUE(HasLine(said, "stopped")) << said;
        EXPECT_TRUE(e2e::PollUntil([&] { return service::ProcessesNaming(dir).empty(); }))
            << ::testing::PrintToString(service::ProcessesNaming(dir));
        EXPECT_FALSE(std::filesystem::exists(dir));
        if (c.isolated)
            EXPECT_TRUE(e2e::PollUntil([&] { return ProcessesIn(network).empty(); }))
                << "left in the namespace: " << ::testing::PrintToString(ProcessesIn(network));
        else
        {
            for (uint16_t port : {reach.xmppPort, reach.httpsPort})
                EXPECT_TRUE(e2e::PollUntil([&] { return !e2e::PortListening(port); })) << port;
            EXPECT_TRUE(e2e::PollUntil([&] { return !e2e::PortListening(PortOf(reach.turnUri), true); }))
                << reach.turnUri;
        }
    }
}

/* Bots on the client core in one room of the service: each enters and sees the others, those that
   stay see the one that leaves go, and each leaves and signs out when told to stop. */
TEST_F(TestServiceE2eTest, BotsMeetInARoom)
{
    service::TestService s;
    ASSERT_TRUE(s.Start()) << s.failure;
    const std::string names[] = {"alice", "bob", "carol"};
    e2e::Process bots[3];
    std::string outs[3];
    ASSERT_NO_FATAL_FAILURE(EnterBots(s, {names[0], names[1], names[2]}, bots, outs));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(HasLine(e2e::ReadFile(outs[i]), "login 0"));
    /* A line that starts so and ends with the participant's name. */
    const auto saw = [&](int i, const std::string& start, const std::string& name) {
        return e2e::PollUntil([&] {
            std::istringstream lines(e2e::ReadFile(outs[i]));
            for (std::string line; std::getline(lines, line);)
                if (line.rfind(start, 0) == 0 && line.size() > name.size() &&
                    line.compare(line.size() - name.size() - 1, std::string::npos, " " + name) == 0)
                    return true;
            return false;
        });
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j)
                EXPECT_TRUE(saw(i, "participant + ", names[j])) << names[j] << " by " << e2e::ReadFile(outs[i]);
    EXPECT_EQ(3u, s.host->handler.Nicks(ROOM_).size());

    kill(bots[2].pid, SIGTERM);
    EXPECT_EQ(0, bots[2].Wait()) << e2e::ReadFile(outs[2]);
    const std::string last = e2e::ReadFile(outs[2]);
    EXPECT_TRUE(HasLine(last, "exited 0") && HasLine(last, "logout 0")) << last;
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(saw(i, "participant - ", "carol")) << e2e::ReadFile(outs[i]);
    for (int i = 0; i < 2; ++i)
    {
        kill(bots[i].pid, SIGINT);
        EXPECT_EQ(0, bots[i].Wait()) << e2e::ReadFile(outs[i]);
    }
    EXPECT_TRUE(e2e::PollUntil([&] { return s.host->handler.Nicks(ROOM_).empty(); }));
}

/* The service goes first, as a script that stops after a failure may do: the bots, stopped mid-call
   then, cannot leave their room and let it go with its participants still in it. They still exit 0,
   which a sanitizer's leak report would change. */
TEST_F(TestServiceE2eTest, BotsStoppedAfterTheirServiceExitCleanly)
{
    service::TestService s;
    ASSERT_TRUE(s.Start()) << s.failure;
    const std::string names[] = {"alice", "bob"};
    e2e::Process bots[2];
    std::string outs[2];
    ASSERT_NO_FATAL_FAILURE(EnterBots(s, {names[0], names[1]}, bots, outs));
    /* Mid-call: each has the other as a participant, and sends. */
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                const std::string said = e2e::ReadFile(outs[i]);
                return said.find(" " + names[1 - i] + "\n") != std::string::npos &&
                       HasLine(said, "send video status 0");
            },
            120))
            << e2e::ReadFile(outs[i]);
    s.Stop();
    for (int i = 0; i < 2; ++i)
    {
        kill(bots[i].pid, SIGTERM);
        EXPECT_EQ(0, bots[i].Wait()) << e2e::ReadFile(outs[i])
                                     << e2e::ReadFile(work + "/" + names[i] + ".err");
        const std::string said = e2e::ReadFile(outs[i]);
        EXPECT_EQ(std::string::npos, ("\n" + said).find("\nexited ")) << "its room still ended: " << said;
    }
}

/* The RTP headers tshark finds in a capture, by flow ("address:port>address:port"): each header's
   SSRC, sequence number, timestamp, marker and payload type. SRTP leaves them in the clear. */
std::map<std::string, std::set<std::string>> RtpFlows(const std::string& capture)
{
    std::map<std::string, std::set<std::string>> flows;
    const std::string command = "tshark -n -r " + capture +
                                " -o rtp.heuristic_rtp:TRUE -Y rtp -T fields -E separator=, -e ip.src -e udp.srcport"
                                " -e ip.dst -e udp.dstport -e rtp.ssrc -e rtp.seq -e rtp.timestamp -e rtp.marker"
                                " -e rtp.p_type 2>/dev/null";
    FILE* in = popen(command.c_str(), "r");
    if (in == nullptr)
        return flows;
    char line[512];
    while (fgets(line, sizeof line, in) != nullptr)
    {
        std::vector<std::string> f;
        std::istringstream fields(std::string(line, strcspn(line, "\n")));
        for (std::string v; std::getline(fields, v, ',');)
            f.push_back(v);
        if (f.size() == 9)
            flows[f[0] + ":" + f[1] + ">" + f[2] + ":" + f[3]].insert(f[4] + " " + f[5] + " " + f[6] + " " + f[7] + " " + f[8]);
    }
    pclose(in);
    return flows;
}

/* Whether a flow that touches the port (as source with `from`, else as destination) carries at
   least `least` headers that another flow carries too. */
bool ForwardedUnchanged(const std::map<std::string, std::set<std::string>>& flows, uint16_t port, bool from,
                        size_t least)
{
    const std::string end = ":" + std::to_string(port);
    for (const auto& f : flows)
    {
        const size_t arrow = f.first.find('>');
        const std::string side = from ? f.first.substr(0, arrow) : f.first.substr(arrow + 1);
        if (side.size() < end.size() || side.compare(side.size() - end.size(), end.size(), end) != 0)
            continue;
        for (const auto& g : flows)
        {
            if (g.first == f.first)
                continue;
            size_t common = 0;
            for (const std::string& h : f.second)
                common += g.second.count(h);
            if (common >= least)
                return true;
        }
    }
    return false;
}

/* A NACK and a FIR about the SSRC, as the member of `from` sends them. */
void SendFeedback(service::TestReflectorMedia* media, service::TestReflectorLeg* from, uint32_t ssrc)
{
    ZelRtcpSubpacket nack, fir;
    ASSERT_NE(nullptr, ZelRtcpRtpfbNackConstructFull(&nack.rtpfb, 0xA11CE, ssrc, 12, 0));
    ASSERT_NE(nullptr, ZelRtcpPsfbListConstructDefault(&fir.psfb, ZEL_RTCP_PSFB_FIR, 0xA11CE, 0,
                                                       ZelAllocatorGetDefault()));
    const ZelRtcpFirEntry entry = {ssrc, 1};
    EXPECT_TRUE(ZelVectorPushBack(&fir.psfb.fir.entries, &entry));
    media->Feedback(from, &nack);
    media->Feedback(from, &fir);
    ZelRtcpSubpacketDestruct(&fir);
    ZelRtcpSubpacketDestruct(&nack);
}

/* What alice's video leg does with packets of the safe form's cases and with feedback, while the
   bots' own traffic goes on: a drop is counted on the leg, and feedback reaches the leg of the
   member whose session announced the SSRC it names. `cameras` are alice's and bob's cameras' SSRCs. */
void CheckRouting(service::TestReflectorMedia* media, const uint32_t cameras[2])
{
    const uint32_t camera = cameras[0];
    service::TestReflectorLeg* alice = media->Leg("alice_t@", ZEL_MEDIA_TYPE_Video);
    service::TestReflectorLeg* bob = media->Leg("bob_t@", ZEL_MEDIA_TYPE_Video);
    service::TestReflectorLeg* bobAudio = media->Leg("bob_t@", ZEL_MEDIA_TYPE_Audio);
    ASSERT_TRUE(alice != nullptr && bob != nullptr && bobAudio != nullptr);
    ZelTransportAddress selected;
    ASSERT_TRUE(service::TestReflectorMedia::SelectedRemote(alice, &selected));
    ZelTransportAddress stray;
    ZelTransportAddressConstructCopy(&stray, &selected);
    stray.socketAddress.port = htons(ntohs(selected.socketAddress.port) ^ 1);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 16, ZelAllocatorGetDefault());
    ZelDataBufferSetSize(&payload, 16);
    memset(payload.data, 0x5A, 16);
    const struct
    {
        const char* what;
        uint32_t ssrc;
        const ZelTransportAddress* source;
        bool kept;
    } cases[] = {{"announced, on the pair", camera, &selected, true},
                 {"unannounced", camera ^ 0x5EED5EED, &selected, false},
                 {"off the selected pair", camera, &stray, false},
                 {"no source", camera, nullptr, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.ssrc = c.ssrc;
        h.sequenceNumber = 7;
        h.payloadType = 96;
        const uint64_t dropped = alice->dropped, received = alice->received;
        media->Relay(alice, &h, &payload, c.source);
        EXPECT_EQ(dropped + (c.kept ? 0 : 1), alice->dropped.load());
        if (c.kept)
            EXPECT_GT(alice->received.load(), received);
        ZelRtpHeaderDestruct(&h);
    }
    /* All lost on the way: taken from alice, counted as dropped on bob's leg, not forwarded there. A
       packet of the bots' own already past the choice may still be forwarded. */
    {
        media->dropPercent = 100;
        const uint64_t received = alice->received, dropped = bob->dropped, forwarded = bob->forwarded;
        ZelRtpHeader h;
        ZelRtpHeaderConstruct(&h, ZelAllocatorGetDefault());
        h.ssrc = camera;
        h.payloadType = 96;
        for (uint16_t n = 0; n < 20; ++n)
        {
            h.sequenceNumber = (uint16_t)(100 + n);
            media->Relay(alice, &h, &payload, &selected);
        }
        media->dropPercent = 0;
        EXPECT_GE(alice->received.load(), received + 20);
        EXPECT_GE(bob->dropped.load(), dropped + 20);
        EXPECT_LT(bob->forwarded.load(), forwarded + 20);
        ZelRtpHeaderDestruct(&h);
    }
    ZelDataBufferDestruct(&payload);
    ZelTransportAddressDestruct(&stray);
    ZelTransportAddressDestruct(&selected);

    /* A NACK and a FIR about bob's camera go to bob's video leg alone. */
    const uint64_t toBob = bob->feedback, toBobAudio = bobAudio->feedback, toAlice = alice->feedback;
    SendFeedback(media, alice, cameras[1]);
    EXPECT_GE(bob->feedback.load(), toBob + 2);
    EXPECT_EQ(toBobAudio, bobAudio->feedback.load());
    EXPECT_EQ(toAlice, alice->feedback.load());
}

/* What a bot printed of one remote source's decoded video: its per-second lines and the frame numbers
   it saw go backwards. */
struct DecodedVideo
{
    struct Line
    {
        uint64_t frames;
        int64_t last, delay;
        uint32_t width, height;
    };
    std::vector<Line> lines;
    std::vector<std::string> reordered;

    DecodedVideo(const std::string& out, const std::string& source)
    {
        std::istringstream text(out);
        const std::string start = "decoded video " + source + " ";
        for (std::string line; std::getline(text, line);)
        {
            if (line.rfind(start, 0) != 0)
                continue;
            Line l = {};
            unsigned long long frames = 0;
            long long last = 0, delay = 0;
            if (sscanf(line.c_str() + start.size(), "frames %llu last %lld delay %lld ms size %ux%u", &frames, &last,
                       &delay, &l.width, &l.height) == 5)
            {
                l.frames = frames;
                l.last = last;
                l.delay = delay;
                lines.push_back(l);
            }
            else if (line.compare(start.size(), 10, "reordered ") == 0)
                reordered.push_back(line);
        }
    }
};

/* The frequencies and levels a bot heard from one remote source, a second each. */
std::vector<std::pair<double, double>> HeardTones(const std::string& out, const std::string& source)
{
    std::vector<std::pair<double, double>> heard;
    std::istringstream text(out);
    const std::string start = "decoded audio " + source + " tone ";
    for (std::string line; std::getline(text, line);)
    {
        double hz = 0, level = 0;
        if (line.rfind(start, 0) == 0 && sscanf(line.c_str() + start.size(), "%lf Hz level %lf dBFS", &hz, &level) == 2)
            heard.push_back({hz, level});
    }
    return heard;
}

/* Bots that send tones and numbered pictures to each other through the reflector: each decodes the
   other's pictures in order, with their frame numbers and capture times read back, at the size sent
   or a layer of it, and hears the other's tone. `outs` are the bots' output files, `tones` what each
   one sends. */
void ExpectEachDecodesTheOther(e2e::Process* bots, const std::string* outs, const double* tones)
{
    const auto said = [&](int i, const std::string& start) {
        std::istringstream lines(e2e::ReadFile(outs[i]));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(start, 0) == 0)
                return line.substr(start.size());
        return std::string();
    };
    for (int i = 0; i < 2; ++i)
    {
        const std::string video = said(1 - i, "sending video "), audio = said(1 - i, "sending audio ");
        ASSERT_FALSE(video.empty() || audio.empty()) << e2e::ReadFile(outs[1 - i]);
        /* Three seconds of the camera's 15 pictures a second, numbered as sent. */
        EXPECT_TRUE(bots[i].WaitUntil(
            [&]
            {
                const DecodedVideo v(e2e::ReadFile(outs[i]), video);
                return !v.lines.empty() && v.lines.back().frames >= 45 && v.lines.back().last >= 45;
            },
            90))
            << "decoded video of " << video << ":\n"
            << e2e::ReadFile(outs[i]) << "its sender's output:\n"
            << e2e::ReadFile(outs[1 - i]);
        EXPECT_TRUE(bots[i].WaitUntil(
            [&] {
                for (const auto& [hz, level] : HeardTones(e2e::ReadFile(outs[i]), audio))
                    if (fabs(hz - tones[1 - i]) <= 5 && level > -30)
                        return true;
                return false;
            },
            60))
            << "the tone of " << audio << ":\n" << e2e::ReadFile(outs[i]);
        const DecodedVideo v(e2e::ReadFile(outs[i]), video);
        EXPECT_TRUE(v.reordered.empty()) << ::testing::PrintToString(v.reordered);
        for (size_t k = 1; k < v.lines.size(); ++k)
        {
            EXPECT_GE(v.lines[k].frames, v.lines[k - 1].frames);
            EXPECT_GE(v.lines[k].last, v.lines[k - 1].last) << "frame numbers go forward";
        }
        bool timed = false;
        for (const DecodedVideo::Line& l : v.lines)
        {
            /* The size sent, or a lower layer of it when the encoder saves its processor. */
            EXPECT_TRUE(l.width <= 320 && l.width > 0 && l.width * 9 == l.height * 16) << l.width << "x" << l.height;
            /* Capture to decoding on one machine: a clock read back wrong lands anywhere in its 24 bits,
               hours away; a loaded machine only adds seconds. */
            if (l.delay >= 0)
            {
                timed = true;
                EXPECT_LT(l.delay, 60000);
            }
        }
        EXPECT_TRUE(timed) << e2e::ReadFile(outs[i]);
    }
}

/* Two bots with media in one room, alice relayed only through coturn, bob on host candidates: each
   one's numbered audio and video frames reach the other intact through the reflector's legs, which
   count what they took and forwarded. */
TEST_F(TestServiceE2eTest, BotsExchangeMediaThroughTheReflector)
{
    service::TestService s;
    ASSERT_TRUE(s.Start()) << s.failure;
    const std::string server = "127.0.0.1:" + std::to_string(s.xmpp.starttlsPort);
    /* The loopback's UDP, for what the legs carry on the wire. */
    e2e::Process capture;
    const std::string pcap = work + "/media.pcap", captureLog = work + "/tshark.err";
    const bool capturing =
        system("command -v tshark > /dev/null 2>&1") == 0 &&
        capture.Start({"tshark", "-n", "-q", "-i", "lo", "-f", "udp", "-w", pcap}, "/dev/null", work + "/tshark.out",
                      captureLog) &&
        capture.WaitUntil([&] { return e2e::ReadFile(captureLog).find("Capturing on") != std::string::npos; }, 30);
    const std::string names[] = {"alice", "bob"};
    const double tones[] = {440, 660};
    e2e::Process bots[2];
    std::string outs[2];
    for (int i = 0; i < 2; ++i)
    {
        outs[i] = work + "/" + names[i] + ".out";
        std::vector<std::string> command = {"env", "SSL_CERT_FILE=" + s.CaFile(), QUILO_TEST_BOT, "--xmpp", server,
                                            "--name", names[i], "--room", ROOM_, "--tone",
                                            std::to_string((int)tones[i])};
        if (i == 0)
            command.push_back("--relay-only");
        else
            command.insert(command.end(), {"--display-name", "Bob B."});
        ASSERT_TRUE(bots[i].Start(command, "/dev/null", outs[i], work + "/" + names[i] + ".err"));
    }
    const auto said = [&](int i, const std::string& start) {
        std::istringstream lines(e2e::ReadFile(outs[i]));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(start, 0) == 0)
                return line;
        return std::string();
    };
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(bots[i].WaitUntil([&] { return !said(i, "sending video ").empty(); }, 120))
            << e2e::ReadFile(outs[i]) << e2e::ReadFile(work + "/" + names[i] + ".err");
    ExpectEachDecodesTheOther(bots, outs, tones);
    if (HasFailure())
        fprintf(stderr, "%s\n", ::testing::PrintToString(s.host->reflector.media.Counts()).c_str());
    EXPECT_TRUE(HasLine(e2e::ReadFile(outs[0]), "relay " + s.TurnUri())) << e2e::ReadFile(outs[0]);
    EXPECT_NE(std::string::npos, e2e::ReadFile(s.dir + "/turn.log").find("ALLOCATE processed, success"))
        << "the relayed bot's allocation";
    const uint32_t cameras[2] = {(uint32_t)std::stoul(said(0, "sending video ").substr(14)),
                                 (uint32_t)std::stoul(said(1, "sending video ").substr(14))};
    ASSERT_NO_FATAL_FAILURE(CheckRouting(&s.host->reflector.media, cameras));
    /* The FIR about bob's camera reached his encoder. */
    EXPECT_TRUE(bots[1].WaitUntil([&] { return !said(1, "key frame requests ").empty(); }, 30)) << e2e::ReadFile(outs[1]);

    /* Each bot's receiver reports reach the reflector on both its legs. */
    service::TestReflectorMedia* media = &s.host->reflector.media;
    for (const char* jid : {"alice_t@", "bob_t@"})
        for (uint32_t type : {ZEL_MEDIA_TYPE_Audio, ZEL_MEDIA_TYPE_Video})
            EXPECT_TRUE(e2e::PollUntil([&] { return media->Leg(jid, type)->reports.load() > 0; }, 30))
                << jid << " " << service::MediaName_(type) << ::testing::PrintToString(media->Counts());

    /* On the wire, bob's legs carry the RTP headers of the other side unchanged: what leaves his
       sockets reaches the relay's hop, and what reaches them left alice's relay. */
    if (capturing)
    {
        ZelTransportAddress bobAudio, bobVideo;
        ASSERT_TRUE(service::TestReflectorMedia::SelectedRemote(media->Leg("bob_t@", ZEL_MEDIA_TYPE_Audio), &bobAudio));
        ASSERT_TRUE(service::TestReflectorMedia::SelectedRemote(media->Leg("bob_t@", ZEL_MEDIA_TYPE_Video), &bobVideo));
        const uint16_t ports[] = {bobAudio.socketAddress.port, bobVideo.socketAddress.port};
        ZelTransportAddressDestruct(&bobVideo);
        ZelTransportAddressDestruct(&bobAudio);
        /* The capture goes on until both legs have carried enough packets each way on the pairs
           just read: on a loaded machine a pair chosen late may have carried few so far. */
        service::TestReflectorLeg* legs[] = {media->Leg("bob_t@", ZEL_MEDIA_TYPE_Audio),
                                             media->Leg("bob_t@", ZEL_MEDIA_TYPE_Video)};
        uint64_t start[2][2];
        for (int i = 0; i < 2; ++i)
        {
            start[i][0] = legs[i]->received.load();
            start[i][1] = legs[i]->forwarded.load();
        }
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                for (int i = 0; i < 2; ++i)
                    if (legs[i]->received.load() < start[i][0] + 60 ||
                        legs[i]->forwarded.load() < start[i][1] + 60)
                        return false;
                return true;
            },
            60))
            << ::testing::PrintToString(media->Counts());
        kill(capture.pid, SIGINT);
        capture.Wait();
        const auto flows = RtpFlows(pcap);
        for (uint16_t port : ports)
            for (bool from : {true, false})
                EXPECT_TRUE(ForwardedUnchanged(flows, port, from, 20))
                    << "port " << port << (from ? " sending" : " receiving") << ", flows " << flows.size();
    }
    else
        fprintf(stderr, "no capture: %s\n", e2e::ReadFile(captureLog).c_str());
    {
        /* The roster's label is each member's display name, from its join: its user name unless
           it gave one. */
        std::lock_guard<std::mutex> hold(s.host->reflector.lock);
        std::vector<std::string> labels;
        for (const service::TestReflectorMember& e : s.host->reflector.accepted)
            labels.push_back(e.jid.substr(0, e.jid.find('_')) + "=" + e.name);
        std::sort(labels.begin(), labels.end());
        EXPECT_EQ((std::vector<std::string>{"alice=alice", "bob=Bob B."}), labels);
    }
    for (int i = 0; i < 2; ++i)
    {
        const std::string all = e2e::ReadFile(outs[i]);
        EXPECT_TRUE(HasLine(all, "send audio status 0") && HasLine(all, "send video status 0")) << all;
    }
    kill(bots[0].pid, SIGTERM);
    EXPECT_EQ(0, bots[0].Wait()) << e2e::ReadFile(outs[0]);

    /* bob vanishes without a word: when the room loses its occupant, the conference loses its
       member and the reflector its legs, without waiting for the member to time out */
    kill(bots[1].pid, SIGKILL);
    bots[1].Wait();
    EXPECT_TRUE(e2e::PollUntil([&] {
        std::lock_guard<std::mutex> hold(s.host->reflector.lock);
        for (const service::TestReflectorMember& e : s.host->reflector.accepted)
            if (e.jid.rfind("bob_t@", 0) == 0)
                return false;
        return true;
    })) << "bob's membership";
    EXPECT_TRUE(e2e::PollUntil([&] { return s.host->reflector.media.Leg("bob_t@", ZEL_MEDIA_TYPE_Video) == nullptr; }))
        << ::testing::PrintToString(s.host->reflector.media.Counts());
}

/* Three bots with media in one room: their sources' SSRCs are all different, and feedback about
   each one's camera or microphone reaches that bot's leg alone, whoever sends it. */
TEST_F(TestServiceE2eTest, ThreeBotsGetOnlyTheFeedbackAboutTheirOwnSources)
{
    service::TestService s;
    ASSERT_TRUE(s.Start()) << s.failure;
    const std::string server = "127.0.0.1:" + std::to_string(s.xmpp.starttlsPort);
    const std::string names[] = {"alice", "bob", "carol"};
    e2e::Process bots[3];
    std::string outs[3];
    for (int i = 0; i < 3; ++i)
    {
        outs[i] = work + "/" + names[i] + ".out";
        ASSERT_TRUE(bots[i].Start({"env", "SSL_CERT_FILE=" + s.CaFile(), QUILO_TEST_BOT, "--xmpp", server,
                                   "--name", names[i], "--room", ROOM_},
                                  "/dev/null", outs[i], work + "/" + names[i] + ".err"));
    }
    const auto said = [&](int i, const std::string& start)
    {
        std::istringstream lines(e2e::ReadFile(outs[i]));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(start, 0) == 0)
                return line.substr(start.size());
        return std::string();
    };
    /* ssrcs[i][0] the microphone's, [1] the camera's */
    uint32_t ssrcs[3][2];
    std::set<uint32_t> distinct;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(bots[i].WaitUntil([&] { return !said(i, "sending video ").empty(); }, 120))
            << e2e::ReadFile(outs[i]) << e2e::ReadFile(work + "/" + names[i] + ".err");
        ssrcs[i][0] = (uint32_t)std::stoul(said(i, "sending audio "));
        ssrcs[i][1] = (uint32_t)std::stoul(said(i, "sending video "));
        distinct.insert({ssrcs[i][0], ssrcs[i][1]});
    }
    EXPECT_EQ(6u, distinct.size()) << "every source of the room has an SSRC of its own";

    /* Each one's media reaches both others: every leg is up before feedback is routed. */
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (i != j)
                for (const std::string& wanted : {"decoded video " + std::to_string(ssrcs[j][1]) + " ",
                                                  "decoded audio " + std::to_string(ssrcs[j][0]) + " "})
                    EXPECT_TRUE(bots[i].WaitUntil([&] { return !said(i, wanted).empty(); }, 60))
                        << names[i] << " waits for " << wanted << ":\n"
                        << e2e::ReadFile(outs[i]);
    if (HasFailure())
        return;

    service::TestReflectorMedia* media = &s.host->reflector.media;
    const uint32_t types[] = {ZEL_MEDIA_TYPE_Audio, ZEL_MEDIA_TYPE_Video};
    service::TestReflectorLeg* legs[3][2];
    const std::string jids[] = {"alice_t@", "bob_t@", "carol_t@"};
    for (int i = 0; i < 3; ++i)
        for (int t = 0; t < 2; ++t)
            ASSERT_NE(nullptr, legs[i][t] = media->Leg(jids[i], types[t])) << jids[i] << " " << t;
    for (int from = 0; from < 3; ++from)
        for (int to = 0; to < 3; ++to)
        {
            if (from == to)
                continue;
            for (int t = 0; t < 2; ++t)
            {
                SCOPED_TRACE(names[from] + " about " + names[to] + "'s " + service::MediaName_(types[t]));
                uint64_t before[3][2];
                for (int i = 0; i < 3; ++i)
                    for (int u = 0; u < 2; ++u)
                        before[i][u] = legs[i][u]->feedback.load();
                SendFeedback(media, legs[from][t], ssrcs[to][t]);
                /* The bots' own feedback may add to any leg meanwhile, but never less than ours to the
                   owner; the others' legs must not take ours. */
                EXPECT_GE(legs[to][t]->feedback.load(), before[to][t] + 2);
                const int other = 3 - from - to;
                EXPECT_LT(legs[other][t]->feedback.load(), before[other][t] + 2)
                    << ::testing::PrintToString(media->Counts());
                EXPECT_LT(legs[from][t]->feedback.load(), before[from][t] + 2);
            }
        }
    /* One FIR asking for both others' key frames reaches each of them, not the first named alone: the
       other would never hear of it, and its receiver would ask again in every report. Sent often enough
       that the bots' own feedback cannot make up for a copy that went elsewhere. */
    {
        uint64_t before[3];
        for (int i = 0; i < 3; ++i)
            before[i] = legs[i][1]->feedback.load();
        ZelRtcpSubpacket fir;
        ASSERT_NE(nullptr, ZelRtcpPsfbListConstructDefault(&fir.psfb, ZEL_RTCP_PSFB_FIR, 0xA11CE, 0,
                                                           ZelAllocatorGetDefault()));
        for (int to : {1, 2})
        {
            const ZelRtcpFirEntry entry = {ssrcs[to][1], 1};
            EXPECT_TRUE(ZelVectorPushBack(&fir.psfb.fir.entries, &entry));
        }
        const uint64_t copies = 20;
        for (uint64_t n = 0; n < copies; ++n)
            media->Feedback(legs[0][1], &fir);
        ZelRtcpSubpacketDestruct(&fir);
        for (int to : {1, 2})
            EXPECT_GE(legs[to][1]->feedback.load(), before[to] + copies) << names[to];
        EXPECT_LT(legs[0][1]->feedback.load(), before[0] + copies);
    }
    for (int i = 0; i < 3; ++i)
    {
        kill(bots[i].pid, SIGTERM);
        EXPECT_EQ(0, bots[i].Wait()) << e2e::ReadFile(outs[i]);
    }
}

/* What a bot reported of its camera's rate control, a second each: the estimate it sends at and the
   encoders' target, bits a second. */
std::vector<std::pair<uint64_t, uint64_t>> CameraRates(const std::string& out)
{
    std::vector<std::pair<uint64_t, uint64_t>> rates;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);)
    {
        unsigned long long available = 0, target = 0;
        if (sscanf(line.c_str(), "bandwidth video available %llu target %llu", &available, &target) == 2)
            rates.push_back({available, target});
    }
    return rates;
}

/* A bot behind a bottleneck on its way into the reflector, narrower than its camera would send: the
   reflector's estimator of that uplink tells the bot, whose estimate and encoders' target come under
   the bottleneck's rate, and rise above it again once the bottleneck is gone. */
TEST_F(TestServiceE2eTest, ASendersEstimateFollowsItsUplink)
{
    service::TestService s;
    ASSERT_TRUE(s.Start()) << s.failure;
    const std::string server = "127.0.0.1:" + std::to_string(s.xmpp.starttlsPort);
    const std::string out = work + "/alice.out";
    e2e::Process bot;
    ASSERT_TRUE(bot.Start({"env", "SSL_CERT_FILE=" + s.CaFile(), QUILO_TEST_BOT, "--xmpp", server, "--name",
                           "alice", "--room", ROOM_, "--video-size", "640x360", "--fps", "15"},
                          "/dev/null", out, work + "/alice.err"));
    ASSERT_TRUE(
        bot.WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(out), "sending video "); }, 120))
        << e2e::ReadFile(out) << e2e::ReadFile(work + "/alice.err");
    service::TestReflectorMedia* media = &s.host->reflector.media;
    ASSERT_TRUE(e2e::PollUntil([&] { return media->Leg("alice_t@", ZEL_MEDIA_TYPE_Video) != nullptr; }, 30));
    const uint64_t narrow = 200000;
    media->ShapeUplink("alice_t@", narrow / 1000);
    size_t mark = CameraRates(e2e::ReadFile(out)).size();
    /* Three reports in a row under the rate: one could be a single congested decision. */
    const auto held = [&](bool under)
    {
        const auto rates = CameraRates(e2e::ReadFile(out));
        size_t run = 0;
        for (size_t i = mark; i < rates.size(); ++i)
        {
            const bool below = rates[i].first <= narrow && rates[i].second <= narrow;
            run = below == under ? run + 1 : 0;
            if (run == 3)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(bot.WaitUntil([&] { return held(true); }, 60))
        << e2e::ReadFile(out) << ::testing::PrintToString(media->Counts());
    EXPECT_GT(media->Leg("alice_t@", ZEL_MEDIA_TYPE_Video)->estimates.load(), 0u);
    media->ShapeUplink("alice_t@", 0);
    mark = CameraRates(e2e::ReadFile(out)).size();
    EXPECT_TRUE(bot.WaitUntil([&] { return held(false); }, 60)) << e2e::ReadFile(out);
    kill(bot.pid, SIGTERM);
    EXPECT_EQ(0, bot.Wait()) << e2e::ReadFile(out);
}

/* The same exchange with the cameras on VP9: both bots pick that format from the list they offer,
   which numbers it as the application does. A third that comes in long after their first key frames
   decodes their pictures once its own request for a key frame reached their encoders. */
TEST_F(TestServiceE2eTest, BotsExchangeVp9AndOpus)
{
    service::TestService s;
    ASSERT_TRUE(s.Start()) << s.failure;
    const std::string server = "127.0.0.1:" + std::to_string(s.xmpp.starttlsPort);
    const std::string names[] = {"alice", "bob", "carol"};
    const double tones[] = {440, 660, 550};
    e2e::Process bots[3];
    std::string outs[3];
    const auto start = [&](int i) {
        outs[i] = work + "/" + names[i] + ".out";
        ASSERT_TRUE(bots[i].Start({"env", "SSL_CERT_FILE=" + s.CaFile(), QUILO_TEST_BOT, "--xmpp", server, "--name",
                                   names[i], "--room", ROOM_, "--video-codec", "vp9", "--tone",
                                   std::to_string((int)tones[i])},
                                  "/dev/null", outs[i], work + "/" + names[i] + ".err"));
        ASSERT_TRUE(bots[i].WaitUntil([&] { return e2e::HasLineStarting(e2e::ReadFile(outs[i]), "sending video "); }, 120))
            << e2e::ReadFile(outs[i]) << e2e::ReadFile(work + "/" + names[i] + ".err");
    };
    for (int i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(start(i));
    ExpectEachDecodesTheOther(bots, outs, tones);

    ASSERT_NO_FATAL_FAILURE(start(2));
    for (int i = 0; i < 2; ++i)
    {
        const std::string video = ValueOf(e2e::ReadFile(outs[i]), "sending video");
        EXPECT_TRUE(bots[2].WaitUntil(
            [&] {
                const DecodedVideo v(e2e::ReadFile(outs[2]), video);
                return !v.lines.empty() && v.lines.back().last >= 0;
            },
            60))
            << names[i] << "'s camera " << video << ":\n" << e2e::ReadFile(outs[2]);
    }
    for (int i = 0; i < 3; ++i)
    {
        kill(bots[i].pid, SIGTERM);
        EXPECT_EQ(0, bots[i].Wait()) << e2e::ReadFile(outs[i]);
        EXPECT_TRUE(e2e::HasLineStarting(e2e::ReadFile(outs[i]), "sent audio ")) << e2e::ReadFile(outs[i]);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
