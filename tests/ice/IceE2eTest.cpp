/* Our ICE agent against aioice, a real ICE agent, on loopback: both roles, one and two components,
   a role conflict, and data both ways over the selected pairs; and from behind a NAT that the test
   builds of network namespaces. */
#include "Zel/Ice/ZelIceMediaStreamNetwork.h"

#include "Zel/Ice/tests/IceTestAgent.h"
#include "tests/support/CoturnServer.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTurnTransport.h"
#include "transport/ZelUdpTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* Lines of a peer's stdout, read with a limit. */
class LineReader
{
  public:
    explicit LineReader(int fd) : fd_(fd) {}
    bool Next(std::string* line, int seconds = 60)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;)
        {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos)
            {
                *line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            if (std::chrono::steady_clock::now() >= limit)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            char chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer_.append(chunk, (size_t)n);
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

struct Description
{
    std::string ufrag, password;
    std::vector<std::string> candidates; /* SDP candidate attributes */
};

bool ReadDescription(LineReader* reader, Description* description)
{
    std::string line;
    while (reader->Next(&line))
    {
        if (line == "end")
            return true;
        std::string key = line.substr(0, line.find(' ')), value = line.substr(line.find(' ') + 1);
        if (key == "ufrag")
            description->ufrag = value;
        else if (key == "pwd")
            description->password = value;
        else if (key == "cand")
            description->candidates.push_back(value);
    }
    return false;
}

/* A "foundation component transport priority ip port typ kind" line as a candidate address. */
bool ParseCandidate(const std::string& sdp, ZelTransport* udp, uint32_t* component, ZelTransportAddress* out)
{
    std::istringstream in(sdp);
    std::string foundation, transport, ip, typ, kind;
    uint32_t priority = 0, port = 0;
    if (!(in >> foundation >> *component >> transport >> priority >> ip >> port >> typ >> kind))
        return false;
    ZelSocketAddress socketAddress;
    std::string text = ip + ":" + std::to_string(port);
    if (!ZelSocketAddressConstructFromString(&socketAddress, text.c_str()) ||
        !ZelTransportAddressConstructFromSocketAddress(out, udp, &socketAddress))
        return false;
    ZelTransportAddressSetFoundation(out, foundation.c_str(), Alloc());
    out->priority = priority;
    out->addressType = kind == "relay"   ? ZEL_TRANSPORT_ADDRESS_TYPE_RELAY
                       : kind == "srflx" ? ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX
                                         : ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
    out->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    return true;
}

std::string CandidateLine(const ZelTransportAddress& address, uint32_t component)
{
    char ip[64];
    ZelSocketAddressFormatIpCStr(&address.socketAddress, ip, sizeof ip);
    const char* kind = address.addressType == ZEL_TRANSPORT_ADDRESS_TYPE_RELAY   ? "relay"
                       : address.addressType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX ? "srflx"
                                                                                 : "host";
    return "cand " + std::string(ZelIceAddressFoundation(&address)) + " " + std::to_string(component) +
           " udp " + std::to_string(address.priority) + " " + ip + " " +
           std::to_string(address.socketAddress.port) + " typ " + kind;
}

class IceE2eTest : public ::testing::Test
{
  protected:
    IceLoop ice;

    void SetUp() override
    {
        if (access("/usr/lib/python3/dist-packages/aioice", F_OK) != 0)
            GTEST_SKIP() << "aioice (python3-aioice) is not installed";
        ASSERT_TRUE(ice.Start("IceE2e"));
    }
    void TearDown() override { ice.Stop(); }
    ZelTransport* Udp() { return ice.Udp(); }
    ZelTimerManager* Timers() { return ice.Timers(); }

    /* One call against an aioice peer started with the given arguments: descriptions traded, checks
       run to success, one datagram each way per component. */
    void Call(Agent& agent, uint32_t components, bool weControl,
              const std::vector<std::string>& peerArguments, int lateMs = 0)
    {
        std::vector<std::string> command = {"/usr/bin/python3", QUILO_ICE_PEER_SCRIPT};
        command.insert(command.end(), peerArguments.begin(), peerArguments.end());
        CallFrom(agent, command, components, weControl, lateMs);
    }
    /* lateMs: how long after aioice has our description we take its own; a controlling aioice
       nominates at its first answered check and sends its data meanwhile. */
    void CallFrom(Agent& agent, const std::vector<std::string>& command, uint32_t components = 1,
                  bool weControl = true, int lateMs = 0)
    {
        e2e::Process peer;
        ASSERT_TRUE(peer.Start(command, "", ""));
        LineReader reader(peer.output);
        Description theirs;
        ASSERT_TRUE(ReadDescription(&reader, &theirs));

        uint8_t complete = 0;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&agent.stream, &agent.handle, Agent::Gathering,
                                                           NULL, &complete));
        /* Host candidates are there at once; a relayed one after its allocation. */
        if (!complete)
        {
            ASSERT_TRUE(agent.WaitGathered());
        }
        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, Alloc());
        ZelStringConstructDefault(&password, Alloc());
        uint8_t lite = 0;
        ASSERT_TRUE(
            ZelIceMediaStreamGetLocalIceState(&agent.stream, &agent.handle, &ufrag, &password, &lite));
        std::string ours =
            "ufrag " + std::string(ZelStringCStr(&ufrag)) + "\npwd " + ZelStringCStr(&password) + "\n";
        for (uint32_t component = 1; component <= components; ++component)
        {
            ZelVector<ZelTransportAddress> locals;
            ZelVectorConstructDefault(&locals, Alloc());
            ASSERT_TRUE(
                ZelIceMediaStreamGetLocalCandidates(&agent.stream, component, &agent.handle, &locals, 1));
            for (const ZelTransportAddress* a = locals.begin; a != locals.end; ++a)
                ours += CandidateLine(*a, component) + "\n";
            ZelVectorDestruct(&locals);
        }
        ASSERT_TRUE(peer.Send(ours + "end\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));

        ZelString theirUfrag, theirPassword;
        ZelStringConstructCStr(&theirUfrag, theirs.ufrag.c_str(), Alloc());
        ZelStringConstructCStr(&theirPassword, theirs.password.c_str(), Alloc());
        ASSERT_TRUE(ZelIceMediaStreamSetRemoteIceState(&agent.stream, &theirUfrag, &theirPassword, ZEL_FALSE,
                                                       weControl, &agent.handle));
        for (uint32_t component = 1; component <= components; ++component)
        {
            ZelVector<ZelTransportAddress> remotes;
            ZelVectorConstructDefault(&remotes, Alloc());
            for (const std::string& sdp : theirs.candidates)
            {
                uint32_t of = 0;
                ZelTransportAddress address;
                ASSERT_TRUE(ParseCandidate(sdp, Udp(), &of, &address)) << sdp;
                if (of == component)
                    ZelVector_ZelTransportAddressPushBack(&remotes, &address);
                ZelTransportAddressDestruct(&address);
            }
            ASSERT_TRUE(
                ZelIceMediaStreamSetRemoteAddresses(&agent.stream, component, &agent.handle, &remotes));
            ZelVectorDestruct(&remotes);
        }
        ASSERT_TRUE(
            ZelIceMediaStreamStartConnectivityChecking(&agent.stream, &agent.handle, Agent::Checking, NULL));
        ASSERT_TRUE(agent.WaitChecking());
        EXPECT_TRUE(agent.CheckingSuccess());

        std::string line;
        ASSERT_TRUE(reader.Next(&line));
        EXPECT_EQ(line, "connected");
        for (uint32_t component = 1; component <= components; ++component)
        {
            std::string text = "quilo to aioice on " + std::to_string(component);
            EXPECT_TRUE(ZelIceMediaStreamSend(&agent.stream, component, text.data(), (uint32_t)text.size()));
            EXPECT_TRUE(agent.WaitPacket(component, "aioice to quilo on " + std::to_string(component)));
        }
        std::vector<std::string> got;
        for (uint32_t component = 1; component <= components && reader.Next(&line); ++component)
            got.push_back(line);
        for (uint32_t component = 1; component <= components; ++component)
        {
            std::string expected =
                "got " + std::to_string(component) + " quilo to aioice on " + std::to_string(component);
            EXPECT_NE(std::find(got.begin(), got.end(), expected), got.end()) << expected;
        }
        peer.Send("bye\n");
        EXPECT_EQ(peer.Wait(), 0);
        for (ZelString* s : {&ufrag, &password, &theirUfrag, &theirPassword})
            ZelStringDestruct(s);
    }
};

struct Case
{
    uint32_t components;
    bool weControl, theyControl;
    int lateMs;
};

TEST_F(IceE2eTest, AgainstAioiceBothRolesAndARoleConflictEndWithDataBothWays)
{
    for (Case c : {Case{2, true, false, 0}, Case{2, false, true, 0}, Case{1, true, true, 0}, Case{1, false, true, 0},
                   Case{1, false, true, 1000}})
    {
        SCOPED_TRACE(testing::Message() << c.components << " components, we control " << c.weControl
                                        << ", aioice controls " << c.theyControl << ", its description late by "
                                        << c.lateMs << " ms");
        Agent agent;
        ASSERT_TRUE(agent.Construct(Timers(), Udp(), c.components));
        std::vector<std::string> arguments = {"--components", std::to_string(c.components)};
        if (c.theyControl)
            arguments.push_back("--controlling");
        Call(agent, c.components, c.weControl, arguments, c.lateMs);
    }
}

TEST_F(IceE2eTest, ThroughCoturnBothSidesRelayedSelectARelayedPair)
{
    std::string dir = e2e::MakeTempDir("quilo-ice-turn");
    e2e::TurnServer server;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(ZelTurnModuleInitialize());
    std::string text = "127.0.0.1:" + std::to_string(server.port);
    ZelTransportAddress serverAddress;
    ASSERT_NE(ZelTransportAddressConstructFromString(&serverAddress, Udp(), text.c_str(), text.size()),
              nullptr);
    ZelTurnTransport turn;
    ASSERT_NE(ZelTurnUdpTransportConstruct(&turn, Udp(), NULL, &serverAddress, "alice", "secret1", Timers(),
                                           Alloc()),
              nullptr);
    ZelTransportAddressDestruct(&serverAddress);
    {
        ZelTransportAddress interface;
        ASSERT_NE(ZelTransportAddressConstruct(&interface, ZelTurnTransportGetTransport(&turn)), nullptr);
        Agent agent;
        ASSERT_TRUE(agent.ConstructOn(Timers(), &interface, 1));
        ZelTransportAddressDestruct(&interface);
        Call(agent, 1, true, {"--turn", text, "--turn-user", "alice", "--turn-password", "secret1"});
        ZelIceCandidatePair* selected = agent.Instance()->components[0].checks.selected;
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->valid->local->addressType, ZEL_TRANSPORT_ADDRESS_TYPE_RELAY);
        EXPECT_EQ(selected->remote->addressType, ZEL_TRANSPORT_ADDRESS_TYPE_RELAY);
        EXPECT_STREQ(ZelTransportGetPlugInName(selected->local->transport),
                     ZelTransportGetPlugInName(ZelTurnTransportGetTransport(&turn)));
    }
    ZelTurnUdpTransportDestruct(&turn);
    ZelTurnModuleUninitialize();
    server.Stop();
    e2e::RemoveTempDir(dir);
}

TEST_F(IceE2eTest, CoturnAsStunServerOnLoopbackMakesTheServerReflexiveCandidateDuplicate)
{
    std::string dir = e2e::MakeTempDir("quilo-ice-stun");
    e2e::TurnServer server;
    ASSERT_TRUE(server.Start(dir));
    {
        Agent agent;
        ASSERT_TRUE(agent.Construct(Timers(), Udp(), 1, server.port));
        uint8_t complete = 1;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&agent.stream, &agent.handle, Agent::Gathering,
                                                           NULL, &complete));
        EXPECT_EQ(complete, 0);
        ASSERT_TRUE(agent.WaitGathered());
        EXPECT_TRUE(agent.gatheringSuccess);
        /* The server sees our own address: the server-reflexive candidate adds nothing. */
        ZelVector<ZelTransportAddress> all;
        ZelVectorConstructDefault(&all, Alloc());
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&agent.stream, 1, &agent.handle, &all, ZEL_FALSE));
        ASSERT_EQ(ZelVectorSize(&all), 2u);
        EXPECT_EQ(all.begin[1].addressType, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
        EXPECT_TRUE(ZelSocketAddressEqual(&all.begin[1].socketAddress, &all.begin[0].socketAddress));
        EXPECT_EQ(agent.Locked([](ZelIceInstanceState* i)
                               { return i->components[0].localCandidates.last->element.state; }),
                  ZEL_TRANSPORT_ADDRESS_STATE_DUPLICATE);
        ZelVectorDestruct(&all);
    }
    server.Stop();
    e2e::RemoveTempDir(dir);
}

/* Three network namespaces: ours behind a masquerading router, and a public one where coturn and
   aioice run. Made with ip(8) and nft(8); a machine that refuses them skips the test. */
class NatLab
{
  public:
    static constexpr const char* kPrivate = "10.77.0.2";
    static constexpr const char* kMapped = "198.51.100.1";
    static constexpr const char* kPublic = "198.51.100.2";

    NatLab()
    {
        std::string tag = std::to_string(getpid());
        inside_ = "quilo-nat-in-" + tag;
        router_ = "quilo-nat-rt-" + tag;
        outside_ = "quilo-nat-out-" + tag;
    }
    ~NatLab()
    {
        Leave();
        for (const std::string* ns : {&inside_, &router_, &outside_})
            e2e::RunCommand("ip netns del " + *ns);
    }
    /* Empty on success, else the step that failed. */
    std::string Build()
    {
        const std::string in = "ip -n " + inside_ + " ", rt = "ip -n " + router_ + " ",
                          out = "ip -n " + outside_ + " ";
        const std::vector<std::string> steps = {
            "ip netns add " + inside_, "ip netns add " + router_, "ip netns add " + outside_,
            "ip link add a0 netns " + inside_ + " type veth peer name r0 netns " + router_,
            "ip link add r1 netns " + router_ + " type veth peer name p0 netns " + outside_,
            in + "addr add " + kPrivate + "/24 dev a0", in + "link set a0 up", in + "link set lo up",
            in + "route add default via 10.77.0.1", rt + "addr add 10.77.0.1/24 dev r0", rt + "link set r0 up",
            rt + "addr add " + kMapped + "/24 dev r1", rt + "link set r1 up",
            "ip netns exec " + router_ + " sysctl -qw net.ipv4.ip_forward=1",
            "echo 'table ip nat { chain post { type nat hook postrouting priority srcnat; oifname \"r1\" "
            "masquerade; }; }' | ip netns exec " + router_ + " nft -f -",
            out + "addr add " + kPublic + "/24 dev p0", out + "link set p0 up", out + "link set lo up"};
        for (const std::string& step : steps)
            if (e2e::RunCommand(step) != 0)
                return step;
        return "";
    }
    std::vector<std::string> Outside(const std::vector<std::string>& command) const
    {
        std::vector<std::string> wrapped = {"ip", "netns", "exec", outside_};
        wrapped.insert(wrapped.end(), command.begin(), command.end());
        return wrapped;
    }
    bool StunAnswersInside() const
    {
        return e2e::RunCommand("ip netns exec " + inside_ + " timeout 1 turnutils_stunclient -p 3478 " +
                               kPublic) == 0;
    }
    /* Sockets this thread makes from now on are behind the NAT. */
    bool Enter()
    {
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int fd = open(("/run/netns/" + inside_).c_str(), O_RDONLY | O_CLOEXEC);
        bool entered = home_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        return entered;
    }
    void Leave()
    {
        if (home_ < 0)
            return;
        setns(home_, CLONE_NEWNET);
        close(home_);
        home_ = -1;
    }

  private:
    std::string inside_, router_, outside_;
    int home_ = -1;
};

TEST_F(IceE2eTest, BehindANatTheServerReflexiveCandidateIsTheMappedAddressOfTheSelectedPair)
{
    NatLab lab;
    std::string failed = lab.Build();
    if (!failed.empty())
        GTEST_SKIP() << "network namespaces cannot be made here: " << failed;
    e2e::Process stun;
    ASSERT_TRUE(stun.Start(lab.Outside({"turnserver", "-n", "-S", "--listening-ip", NatLab::kPublic,
                                        "--listening-port", "3478", "--no-cli", "--no-tls", "--no-dtls",
                                        "--log-file", "stdout", "--pidfile", "/dev/null"}),
                           "", "/dev/null"));
    ASSERT_TRUE(stun.WaitUntil([&] { return lab.StunAnswersInside(); }));
    ASSERT_TRUE(lab.Enter());
    {
        ZelTransportAddress interface;
        ASSERT_NE(ZelTransportAddressConstructFromString(&interface, Udp(), NatLab::kPrivate, 9), nullptr);
        Agent agent;
        ASSERT_TRUE(agent.ConstructOn(Timers(), &interface, 1, 3478, 1, NatLab::kPublic));
        ZelTransportAddressDestruct(&interface);
        CallFrom(agent, lab.Outside({"/usr/bin/python3", QUILO_ICE_PEER_SCRIPT, "--host", NatLab::kPublic}));

        char ip[64];
        ZelVector<ZelTransportAddress> locals;
        ZelVectorConstructDefault(&locals, Alloc());
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&agent.stream, 1, &agent.handle, &locals, ZEL_TRUE));
        bool reflexive = false;
        for (const ZelTransportAddress* a = locals.begin; a != locals.end; ++a)
            if (a->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX)
            {
                reflexive = true;
                ZelSocketAddressFormatIpCStr(&a->socketAddress, ip, sizeof ip);
                EXPECT_STREQ(ip, NatLab::kMapped);
                ZelSocketAddressFormatIpCStr(&a->relatedAddress, ip, sizeof ip);
                EXPECT_STREQ(ip, NatLab::kPrivate);
            }
        EXPECT_TRUE(reflexive);
        ZelVectorDestruct(&locals);
        ZelTransportAddress selected;
        ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&agent.stream, 1, &agent.handle, &selected));
        ZelSocketAddressFormatIpCStr(&selected.socketAddress, ip, sizeof ip);
        EXPECT_STREQ(ip, NatLab::kMapped);
        ZelTransportAddressDestruct(&selected);
        ZelIceCandidatePair* pair = agent.Locked([](ZelIceInstanceState* i) { return i->components[0].checks.selected; });
        ASSERT_NE(pair, nullptr);
        ZelSocketAddressFormatIpCStr(&pair->local->socketAddress, ip, sizeof ip);
        EXPECT_STREQ(ip, NatLab::kPrivate); /* the base */
    }
    lab.Leave();
}

} // namespace QUILO_UNITY_ID
} // namespace
