/* Our ICE agent against aioice, a real ICE agent, on loopback: both roles, one and two components,
   a role conflict, and data both ways over the selected pairs; and from behind a NAT that the test
   builds of network namespaces. */
#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Ice/ZelIceMediaStreamNetwork.h"

#include "Zel/Ice/tests/IceTestAgent.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "tests/support/CoturnServer.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/ScriptedTurnServer.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTurnTransport.h"
#include "transport/ZelUdpTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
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
    // The descriptor is borrowed: the reader does not close it, so its owner has to keep it open
    // as long as lines are read.
    explicit LineReader(int fd) : fd_(fd) {}
    // Hands out one line without its newline, or false when the time is up or the stream has
    // ended. Bytes read beyond the line stay in the buffer for the next call. The buffer is looked
    // at before the clock, so a line already received is returned even when the limit has passed.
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
            // A timeout of 100 ms or an interrupted poll goes round again, and the deadline above
            // decides when to give up.
            if (poll(&p, 1, 100) != 1)
                continue;
            char chunk[4096];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            // The end of the stream or a read error ends the reading; an unfinished last line
            // stays in the buffer and is not returned.
            if (n <= 0)
                return false;
            buffer_.append(chunk, (size_t)n);
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

// What one side tells the other before checks can run: the ICE credentials and the candidates, in
// the order they were sent.
struct Description
{
    std::string ufrag, password;
    std::vector<std::string> candidates; /* SDP candidate attributes */
};

// Collects "key value" lines up to "end". Without that closing line the description counts as
// incomplete and the result is false, even if fields were filled in. Unknown keys are skipped.
bool ReadDescription(LineReader* reader, Description* description)
{
    std::string line;
    while (reader->Next(&line))
    {
        if (line == "end")
            return true;
        // Splits at the first space, so a candidate keeps its inner spaces: "cand 1 1 udp ..."
        // gives the key "cand" and the value "1 1 udp ...". Without a space both key and value are
        // the whole line, because npos + 1 wraps to 0.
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
    // All eight fields must be there and the numeric ones must be numbers. Whatever follows the
    // kind, such as a related address, is left unread. The component is written straight to the
    // caller's variable, so it may have changed even when the result is false.
    if (!(in >> foundation >> *component >> transport >> priority >> ip >> port >> typ >> kind))
        return false;
    ZelSocketAddress socketAddress;
    std::string text = ip + ":" + std::to_string(port);
    // On a failure here the output address has not been constructed, so the caller destructs it
    // only after a true result.
    if (!ZelSocketAddressConstructFromString(&socketAddress, text.c_str()) ||
        !ZelTransportAddressConstructFromSocketAddress(out, udp, &socketAddress))
        return false;
    ZelTransportAddressSetFoundation(out, foundation.c_str(), Alloc());
    out->priority = priority;
    // A kind other than relay or srflx is taken as a host candidate.
    out->addressType = kind == "relay"   ? ZEL_TRANSPORT_ADDRESS_TYPE_RELAY
                       : kind == "srflx" ? ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX
                                         : ZEL_TRANSPORT_ADDRESS_TYPE_HOST;
    // Priority and type were filled in by hand, so the flags that say they are present have to be
    // set by hand too.
    out->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY | ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
    return true;
}

// The counterpart of ParseCandidate, with the "cand " key in front. A host candidate of component
// 1 reads "cand F 1 udp 2130706431 IP PORT typ host", with its own foundation, address and port.
// No related address is written, and types other than relay and srflx are written as host.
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

// Runs our agent on a loop of its own and the peer as a separate process. The members below are
// the knobs a test turns before it calls Call or CallFrom; each test gets a new fixture, so a
// changed knob does not carry over to the next one.
class IceE2eTest : public ::testing::Test
{
  protected:
    IceLoop ice;

    void SetUp() override
    {
        // Skipping here leaves the loop unstarted, but GoogleTest still calls TearDown, so Stop
        // also runs on a loop that was never started.
        if (access("/usr/lib/python3/dist-packages/aioice", F_OK) != 0)
            GTEST_SKIP() << "aioice (python3-aioice) is not installed";
        ASSERT_TRUE(ice.Start("IceE2e"));
    }
    void TearDown() override { ice.Stop(); }
    ZelTransport* Udp() { return ice.Udp(); }
    ZelTimerManager* Timers() { return ice.Timers(); }

    /* A "TURN UDP" transport over ours to the TURN server on the loopback port. */
    bool ConstructRelay(ZelTurnTransport* turn, uint16_t port)
    {
        std::string text = "127.0.0.1:" + std::to_string(port);
        ZelTransportAddress server;
        if (ZelTransportAddressConstructFromString(&server, Udp(), text.c_str(), text.size()) == nullptr)
            return false;
        // The server address is needed just for the construction and is destructed either way.
        // After a true result the caller owns the transport and has to destruct it once no agent
        // uses it.
        bool built = ZelTurnUdpTransportConstruct(turn, Udp(), NULL, &server, "alice", "secret1", Timers(),
                                                  Alloc()) != nullptr;
        ZelTransportAddressDestruct(&server);
        return built;
    }
    /* An agent of one component whose only interface is the relay's. */
    bool ConstructOnRelay(Agent& agent, ZelTurnTransport* turn)
    {
        ZelTransportAddress interface;
        if (ZelTransportAddressConstruct(&interface, ZelTurnTransportGetTransport(turn)) == nullptr)
            return false;
        // The agent gets the relay as its interface, so what it gathers and sends goes through the
        // TURN server and not straight over loopback.
        bool ok = agent.ConstructOn(Timers(), &interface, 1);
        ZelTransportAddressDestruct(&interface);
        return ok;
    }
    /* Gathers a relayed agent's candidate and tells it of the peer's credentials and of one host
       candidate of the peer's, on loopback at port; it is controlled. */
    bool GatherAndDescribeOnePeerCandidate(Agent& agent, const ZelString* ufrag, const ZelString* password,
                                           uint16_t port)
    {
        uint8_t complete = 0;
        // The order of the conditions is the order of the steps: start gathering, wait only if it
        // was not complete at once, then set the remote credentials. The first step to fail skips
        // the rest. The last ZEL_FALSE is the place where CallFrom passes weControl, so this agent
        // is controlled.
        if (!ZelIceMediaStreamStartAddressGathering(&agent.stream, &agent.handle, Agent::Gathering, NULL,
                                                    &complete) ||
            (!complete && !agent.WaitGathered()) ||
            !ZelIceMediaStreamSetRemoteIceState(&agent.stream, ufrag, password, ZEL_FALSE, ZEL_FALSE,
                                                &agent.handle))
            return false;
        ZelVector<ZelTransportAddress> remotes;
        ZelVectorConstructDefault(&remotes, Alloc());
        uint32_t of = 0;
        ZelTransportAddress remote;
        // The priority is that of an ordinary host candidate of component 1: 126 * 2^24 + 65535 *
        // 2^8 + 255 = 2130706431. The line names component 1, so the value read into "of" needs no
        // check.
        bool ok = ParseCandidate("1 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host", Udp(), &of,
                                 &remote);
        if (ok)
        {
            ZelVector_ZelTransportAddressPushBack(&remotes, &remote);
            ZelTransportAddressDestruct(&remote);
            ok = ZelIceMediaStreamSetRemoteAddresses(&agent.stream, 1, &agent.handle, &remotes);
        }
        ZelVectorDestruct(&remotes);
        return ok;
    }

    /* Which of our candidates aioice hears of, and what we hear instead of its own: by default all
       of ours and its own. */
    std::function<bool(const ZelTransportAddress&)> offered = [](const ZelTransportAddress&) { return true; };
    // When set, these lines replace the candidates aioice sent, while its credentials are still
    // used.
    std::optional<std::vector<std::string>> theirsInstead;
    /* Gather and check through the session's blocking calls instead of the stream's callbacks. */
    bool blocking = false;

    /* One call against an aioice peer started with the given arguments: descriptions traded, checks
       run to success, one datagram each way per component. */
    void Call(Agent& agent, uint32_t components, bool weControl,
              const std::vector<std::string>& peerArguments, int lateMs = 0)
    {
        // The script comes first and the caller's arguments after it, so they reach the script and
        // not the interpreter.
        std::vector<std::string> command = {"/usr/bin/python3", QUILO_ICE_PEER_SCRIPT};
        command.insert(command.end(), peerArguments.begin(), peerArguments.end());
        CallFrom(agent, command, components, weControl, lateMs);
    }
    /* lateMs: how long after aioice has our description we take its own; a controlling aioice
       nominates at its first answered check and sends its data meanwhile. */
    void CallFrom(Agent& agent, const std::vector<std::string>& command, uint32_t components = 1,
                  bool weControl = true, int lateMs = 0)
    {
        // The peer speaks first: its description is read before ours is gathered and sent. An
        // ASSERT that fails in here ends only this function and not the test, so the tests that
        // look at the selected pair afterwards check it for null first.
        e2e::Process peer;
        ASSERT_TRUE(peer.Start(command, "", ""));
        LineReader reader(peer.output);
        Description theirs;
        ASSERT_TRUE(ReadDescription(&reader, &theirs));

        uint8_t complete = 0;
        if (blocking)
            ASSERT_TRUE(ZelIceMultimediaSessionDoAddressGathering(&agent.session, INT64_MAX));
        else
            ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&agent.stream, &agent.handle, Agent::Gathering,
                                                               NULL, &complete));
        /* Host candidates are there at once; a relayed one after its allocation. */
        if (!complete && !blocking)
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
        // Components are numbered from 1 in ICE, so the loops run from 1 up to and including the
        // count.
        for (uint32_t component = 1; component <= components; ++component)
        {
            ZelVector<ZelTransportAddress> locals;
            ZelVectorConstructDefault(&locals, Alloc());
            ASSERT_TRUE(
                ZelIceMediaStreamGetLocalCandidates(&agent.stream, component, &agent.handle, &locals, 1));
            // The filter limits only what aioice is told; a candidate left out of the text still
            // exists in our agent.
            for (const ZelTransportAddress* a = locals.begin; a != locals.end; ++a)
                if (offered(*a))
                    ours += CandidateLine(*a, component) + "\n";
            ZelVectorDestruct(&locals);
        }
        // "end" closes our description as it closes the peer's. From here on aioice can send
        // checks, while our agent has no remote credentials until the delay is over.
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
            // The peer's list covers all components, so it is parsed again for each one and the
            // lines of the others are dropped. With two components, a line for component 2 is
            // parsed twice and pushed once.
            for (const std::string& sdp : theirsInstead ? *theirsInstead : theirs.candidates)
            {
                uint32_t of = 0;
                ZelTransportAddress address;
                ASSERT_TRUE(ParseCandidate(sdp, Udp(), &of, &address)) << sdp;
                if (of == component)
                    ZelVector_ZelTransportAddressPushBack(&remotes, &address);
                // Destructed on both paths, as each parsed address was constructed whether or not
                // it was pushed.
                ZelTransportAddressDestruct(&address);
            }
            ASSERT_TRUE(
                ZelIceMediaStreamSetRemoteAddresses(&agent.stream, component, &agent.handle, &remotes));
            ZelVectorDestruct(&remotes);
        }
        // Checking starts only after each component has its remote addresses. The blocking call
        // returns when checking is over; the other branch starts it and waits for the callback.
        // The limit is 60,000,000,000, more than 32 bits hold, hence the LL.
        if (blocking)
            EXPECT_TRUE(
                ZelIceMultimediaSessionDoConnectivityChecking(&agent.session, 60LL * 1000 * 1000 * 1000));
        else
        {
            ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&agent.stream, &agent.handle,
                                                                   Agent::Checking, NULL));
            ASSERT_TRUE(agent.WaitChecking());
            EXPECT_TRUE(agent.CheckingSuccess());
        }

        // The peer reports its own success before any data is tested, so a one-sided connection
        // fails here and not later as a lost datagram.
        std::string line;
        ASSERT_TRUE(reader.Next(&line));
        EXPECT_EQ(line, "connected");
        for (uint32_t component = 1; component <= components; ++component)
        {
            std::string text = "quilo to aioice on " + std::to_string(component);
            EXPECT_TRUE(ZelIceMediaStreamSend(&agent.stream, component, text.data(), (uint32_t)text.size()));
            EXPECT_TRUE(agent.WaitPacket(component, "aioice to quilo on " + std::to_string(component)));
        }
        // The peer's reports for different components can come in either order, so they are
        // collected first and then searched. The loop stops early if a line fails to arrive, and
        // the search below names the one missing.
        std::vector<std::string> got;
        for (uint32_t component = 1; component <= components && reader.Next(&line); ++component)
            got.push_back(line);
        for (uint32_t component = 1; component <= components; ++component)
        {
            // For component 1 the peer has to print "got 1 quilo to aioice on 1": the number it
            // received on, then our text, so a datagram delivered to the wrong component does not
            // match.
            std::string expected =
                "got " + std::to_string(component) + " quilo to aioice on " + std::to_string(component);
            EXPECT_NE(std::find(got.begin(), got.end(), expected), got.end()) << expected;
        }
        // The peer waits for this line before it leaves; exit status 0 shows that it ended
        // normally.
        peer.Send("bye\n");
        EXPECT_EQ(peer.Wait(), 0);
        for (ZelString* s : {&ufrag, &password, &theirUfrag, &theirPassword})
            ZelStringDestruct(s);
    }
};

// One row of the role test. The two control flags are independent: with both true each side
// believes it controls, which is the role conflict.
struct Case
{
    uint32_t components;
    bool weControl, theyControl;
    int lateMs;
};

TEST_F(IceE2eTest, AgainstAioiceBothRolesAndARoleConflictEndWithDataBothWays)
{
    // Rows one and two give each side the control in turn, with two components. Row three makes
    // both sides control. Rows four and five have aioice control one component, first with its
    // description taken at once and then a second late, so that its nomination can arrive before
    // we know its candidates.
    for (Case c : {Case{2, true, false, 0}, Case{2, false, true, 0}, Case{1, true, true, 0}, Case{1, false, true, 0},
                   Case{1, false, true, 1000}})
    {
        SCOPED_TRACE(testing::Message() << c.components << " components, we control " << c.weControl
                                        << ", aioice controls " << c.theyControl << ", its description late by "
                                        << c.lateMs << " ms");
        // A new agent for each row, so that no credentials, pairs or roles are left from the row
        // before.
        Agent agent;
        ASSERT_TRUE(agent.Construct(Timers(), Udp(), c.components));
        std::vector<std::string> arguments = {"--components", std::to_string(c.components)};
        if (c.theyControl)
            arguments.push_back("--controlling");
        Call(agent, c.components, c.weControl, arguments, c.lateMs);
    }
}

/* A controlled peer that nominates anyway must not choose our pair: we select only what we
   nominated, and a controlled aioice connects only once our USE-CANDIDATE reaches it. */
TEST_F(IceE2eTest, AsControllingWeIgnoreAControlledPeersUseCandidateAndNominateOurselves)
{
    // Capturing starts before the call, because the warning is logged while the checks run.
    ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    Agent agent;
    ASSERT_TRUE(agent.Construct(Timers(), Udp(), 1));
    /* Late, so that aioice's checks reach us first: a controlled aioice stops checking once nominated. */
    Call(agent, 1, true, {"--nominate-while-controlled"}, 1000);
    std::vector<std::string> messages = log.Messages();
    // The whole message is compared, so a change to the wording of the log line fails this test.
    // Finding it shows that the peer did nominate; without it the last expectation would prove
    // nothing.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Received USE-CANDIDATE attribute when we're the controlling agent!"),
              messages.end());
    // Index 0 is component 1. The call has ended with success by now, so a selected pair must be
    // there.
    ZelIceCandidatePair* selected = agent.Instance()->components.begin[0].checks.selected;
    ASSERT_NE(selected, nullptr);
    EXPECT_FALSE(selected->nominatedByPeer);
}

/* A 1:1 NAT on loopback: datagrams to its public address 127.0.0.2:<port> go on to the inside host
   from the NAT's own inside socket, and the host's answers go back from the public address. */
class UdpOneToOneNat
{
  public:
    // The thread is joined before the sockets are closed, as it polls and reads them until it sees
    // the flag. That takes at most about one poll timeout of 50 ms. After a failed Start there is
    // no thread to join, and a descriptor of -1 is skipped.
    ~UdpOneToOneNat()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {public_, inside_})
            if (fd >= 0)
                close(fd);
    }
    // Both sockets are bound to port 0, so the kernel picks free ports and getsockname reads them
    // back. The thread starts last, when sockets and addresses are final. After false the
    // destructor closes whatever was opened.
    bool Start()
    {
        public_ = Bind("127.0.0.2");
        inside_ = Bind("127.0.0.1");
        socklen_t length = sizeof publicAddress_, insideLength = sizeof insideAddress_;
        if (public_ < 0 || inside_ < 0 || getsockname(public_, (sockaddr*)&publicAddress_, &length) != 0 ||
            getsockname(inside_, (sockaddr*)&insideAddress_, &insideLength) != 0)
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    /* Set before the first datagram arrives. */
    void SetHost(const ZelSocketAddress& host)
    {
        // The address bytes are copied as they stand, since s_addr takes them in network order;
        // the port is a host-order number and needs htons. Both go into atomics because the
        // forwarding thread reads them.
        uint32_t ip;
        memcpy(&ip, host.address, 4);
        hostIp_ = ip;
        hostPort_ = htons(host.port);
    }
    uint16_t PublicPort() const { return ntohs(publicAddress_.sin_port); }
    uint16_t InsidePort() const { return ntohs(insideAddress_.sin_port); }
    // Count only datagrams that were passed on in full, so a value above 0 proves that traffic
    // crossed in that direction.
    std::atomic<int> inbound{0}, outbound{0};

  private:
    // Returns a bound UDP socket or -1. The port stays 0 from the zeroed address, which asks for
    // any free one. A socket that cannot be bound is closed before -1 is returned.
    static int Bind(const char* ip)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &address.sin_addr);
        if (fd >= 0 && bind(fd, (sockaddr*)&address, sizeof address) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;
    }
    void Run()
    {
        // Remembers a single outside peer, the latest one whose datagram reached the host. Until
        // there is one, datagrams from the host are read and dropped, as there is nowhere to send
        // them.
        sockaddr_in peer{};
        bool havePeer = false;
        while (!stop_)
        {
            pollfd fds[2] = {{public_, POLLIN, 0}, {inside_, POLLIN, 0}};
            // The timeout brings the loop back to the stop flag even when no traffic comes.
            if (poll(fds, 2, 50) <= 0)
                continue;
            char packet[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (fds[0].revents & POLLIN)
            {
                sockaddr_in host{};
                host.sin_family = AF_INET;
                host.sin_addr.s_addr = hostIp_;
                host.sin_port = hostPort_;
                ssize_t n = recvfrom(public_, packet, sizeof packet, 0, (sockaddr*)&from, &length);
                // Sent from the inside socket, so the host sees the NAT's inside address as the
                // source and not aioice's. This is why the host later reports its remote candidate
                // as peer-reflexive.
                if (n > 0 && sendto(inside_, packet, (size_t)n, 0, (sockaddr*)&host, sizeof host) == n)
                {
                    peer = from;
                    havePeer = true;
                    ++inbound;
                }
            }
            // recvfrom overwrites the length with the size of the address it stored, so it is set
            // anew before the second call.
            length = sizeof from;
            if (fds[1].revents & POLLIN)
            {
                ssize_t n = recvfrom(inside_, packet, sizeof packet, 0, (sockaddr*)&from, &length);
                // Sent from the public socket, so the peer sees the mapped address as the source,
                // the one it was told of.
                if (n > 0 && havePeer &&
                    sendto(public_, packet, (size_t)n, 0, (sockaddr*)&peer, sizeof peer) == n)
                    ++outbound;
            }
        }
    }
    // -1 marks a socket that is not open, which the destructor relies on.
    int public_ = -1, inside_ = -1;
    sockaddr_in publicAddress_{}, insideAddress_{};
    std::atomic<uint32_t> hostIp_{0};
    std::atomic<uint16_t> hostPort_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Called by the agent for a host address: it tells the NAT where to forward to and adds the NAT's
// public address as the mapping. The NAT holds one host, so a later call replaces the earlier one.
// The local address is destructed here after the push, and a failed push is passed on to the
// agent.
ZelBool MapThroughNat(const ZelTransportAddress* host, ZelVector<ZelTransportAddress>* mapped, void* userData)
{
    UdpOneToOneNat* nat = static_cast<UdpOneToOneNat*>(userData);
    nat->SetHost(host->socketAddress);
    std::string text = "127.0.0.2:" + std::to_string(nat->PublicPort());
    ZelTransportAddress address;
    if (ZelTransportAddressConstructFromString(&address, host->transport, text.c_str(), text.size()) == NULL)
        return ZEL_FALSE;
    ZelBool pushed = ZelVector_ZelTransportAddressPushBack(mapped, &address);
    ZelTransportAddressDestruct(&address);
    return pushed;
}

/* aioice hears only of the mapped address and we not of its candidates: every check and datagram
   crosses the NAT, and the call works as a 1:1 NAT's does. */
TEST_F(IceE2eTest, BehindAOneToOneNatTheStaticMappingCandidateCarriesTheCall)
{
    // Declared before the agent and so destroyed after it, because the agent's configuration holds
    // a pointer to it.
    UdpOneToOneNat nat;
    ASSERT_TRUE(nat.Start());
    Agent agent;
    ASSERT_TRUE(agent.Construct(Timers(), Udp(), 1));
    ZelIceMultimediaSessionConfig config;
    ZelIceMultimediaSessionConfigConstruct(&config, Alloc());
    config.staticMappingCallback = MapThroughNat;
    config.staticMappingUserData = &nat;
    // Has to be set before Call starts gathering, as the mapping callback provides one of the
    // candidates gathered.
    ASSERT_TRUE(ZelIceMultimediaSessionSetConfiguration(&agent.session, &config));
    ZelIceMultimediaSessionConfigDestruct(&config);
    int mappedOffered = 0;
    // Lets through the mapped candidate alone and counts it. The address, the port and the type
    // all have to match, so the host candidate is held back from aioice. The lambda refers to
    // locals of this test, which outlive the call that uses it.
    offered = [&](const ZelTransportAddress& a)
    {
        char ip[64];
        ZelSocketAddressFormatIpCStr(&a.socketAddress, ip, sizeof ip);
        bool mapped = std::string(ip) == "127.0.0.2" && a.socketAddress.port == nat.PublicPort() &&
                      a.addressType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX;
        mappedOffered += mapped ? 1 : 0;
        return mapped;
    };
    /* aioice's own candidate would be reached around the NAT: we hear of one that never answers. */
    int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in silentAddress{};
    silentAddress.sin_family = AF_INET;
    silentAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t silentLength = sizeof silentAddress;
    // The socket is bound but never read, which keeps the port taken, so nothing else can answer
    // there while the call runs. It is closed at the end of the test.
    ASSERT_EQ(bind(silent, (sockaddr*)&silentAddress, sizeof silentAddress), 0);
    ASSERT_EQ(getsockname(silent, (sockaddr*)&silentAddress, &silentLength), 0);
    theirsInstead = std::vector<std::string>{"1 1 udp 2130706431 127.0.0.1 " +
                                             std::to_string(ntohs(silentAddress.sin_port)) + " typ host"};
    Call(agent, 1, true, {});
    EXPECT_EQ(mappedOffered, 1);
    // Both counters have to move: a pair that went around the NAT would leave them at 0 although
    // the call worked.
    EXPECT_GT(nat.inbound.load(), 0);
    EXPECT_GT(nat.outbound.load(), 0);

    /* aioice saw us at the mapped address; our checks left the host and went to the NAT's inside. */
    struct Selected
    {
        // The three getters share this signature, so one loop can check them all.
        ZelBool (*get)(ZelIceMediaStream*, uint32_t, const ZelSharedPtr*, ZelTransportAddress*);
        std::string address;
        int32_t kind;
    };
    ZelVector<ZelTransportAddress> locals;
    ZelVectorConstructDefault(&locals, Alloc());
    ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&agent.stream, 1, &agent.handle, &locals, 1));
    ASSERT_GE(ZelVectorSize(&locals), 1u);
    char host[64];
    // The text is copied before the vector is destructed. The first local candidate is the host
    // address, which is compared with the base below.
    ZelSocketAddressFormatCStr(&locals.begin[0].socketAddress, host, sizeof host);
    ZelVectorDestruct(&locals);
    // The three views of the one selected pair: the local side is the mapped address, its base is
    // the host's own socket, and the remote side is the NAT's inside port. That port was never
    // described to us, so it is peer-reflexive.
    for (Selected c :
         {Selected{ZelIceMediaStreamGetSelectedLocalAddress, "127.0.0.2:" + std::to_string(nat.PublicPort()),
                   ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX},
          Selected{ZelIceMediaStreamGetSelectedBaseAddress, host, ZEL_TRANSPORT_ADDRESS_TYPE_HOST},
          Selected{ZelIceMediaStreamGetSelectedPairRemoteAddress,
                   "127.0.0.1:" + std::to_string(nat.InsidePort()), ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX}})
    {
        SCOPED_TRACE(c.address);
        ZelTransportAddress address;
        ASSERT_TRUE(c.get(&agent.stream, 1, &agent.handle, &address));
        char text[64];
        ZelSocketAddressFormatCStr(&address.socketAddress, text, sizeof text);
        EXPECT_EQ(text, c.address);
        EXPECT_EQ(address.addressType, c.kind);
        ZelTransportAddressDestruct(&address);
    }
    ZelTransportAddress none;
    // The agent has one component, so 2 is past the end and 0 lies before the first. The getters
    // must refuse both, and "none" is not destructed because nothing was constructed in it.
    EXPECT_FALSE(ZelIceMediaStreamGetSelectedBaseAddress(&agent.stream, 2, &agent.handle, &none));
    EXPECT_FALSE(ZelIceMediaStreamGetSelectedPairRemoteAddress(&agent.stream, 0, &agent.handle, &none));
    close(silent);
}

TEST_F(IceE2eTest, TheSessionsBlockingGatheringAndCheckingCarryACallInBothRoles)
{
    // Switches CallFrom to the session's blocking functions for gathering and checking; the rest
    // of the call is the same as elsewhere.
    blocking = true;
    for (bool weControl : {true, false})
    {
        SCOPED_TRACE(weControl ? "we control" : "aioice controls");
        Agent agent;
        ASSERT_TRUE(agent.Construct(Timers(), Udp(), 2));
        std::vector<std::string> arguments = {"--components", "2"};
        if (!weControl)
            arguments.push_back("--controlling");
        Call(agent, 2, weControl, arguments);
        EXPECT_EQ(agent.CheckingCalls(), 0) << "the session's tracker, not the stream's owner, heard the end";
    }
}

TEST_F(IceE2eTest, ThroughCoturnBothSidesRelayedSelectARelayedPair)
{
    std::string dir = e2e::MakeTempDir("quilo-ice-turn");
    e2e::TurnServer server;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(ZelTurnModuleInitialize());
    std::string text = "127.0.0.1:" + std::to_string(server.port);
    ZelTurnTransport turn;
    // The relay is constructed outside the agent's block. The agent is therefore gone before the
    // transport is destructed, and after that the module and then the server are shut down.
    ASSERT_TRUE(ConstructRelay(&turn, server.port));
    {
        Agent agent;
        ASSERT_TRUE(ConstructOnRelay(agent, &turn));
        Call(agent, 1, true, {"--turn", text, "--turn-user", "alice", "--turn-password", "secret1"});
        ZelIceCandidatePair* selected = agent.Instance()->components.begin[0].checks.selected;
        ASSERT_NE(selected, nullptr);
        /* Our relayed candidate is a host of the relaying transport inside, with a relay's priority,
           and relayed to whoever asks; aioice's is a plain relay. */
        EXPECT_EQ(selected->valid->local->addressType, ZEL_TRANSPORT_ADDRESS_TYPE_HOST);
        // The top byte of an ICE priority is the type preference: 0 for a relay, whereas an
        // ordinary host priority such as 2130706431 gives 126.
        EXPECT_EQ(selected->valid->local->priority >> 24, 0u);
        ZelTransportAddress reported;
        // The address reported to the outside is compared separately, because it must say relay
        // although the stored candidate says host.
        ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&agent.stream, 1, &agent.handle, &reported));
        EXPECT_EQ(reported.addressType, ZEL_TRANSPORT_ADDRESS_TYPE_RELAY);
        ZelTransportAddressDestruct(&reported);
        /* aioice's checks reach our relay from its relayed candidate and from a port of its own: the
           pair is to the first, or to the second, learned from its check, at a higher priority. */
        EXPECT_TRUE(selected->remote->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_RELAY ||
                    selected->remote->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX)
            << selected->remote->addressType;
        // The local side of the pair has to run over the TURN transport; a pair on plain UDP would
        // fail here even with working data.
        EXPECT_STREQ(ZelTransportGetPlugInName(selected->local->transport),
                     ZelTransportGetPlugInName(ZelTurnTransportGetTransport(&turn)));
    }
    ZelTurnUdpTransportDestruct(&turn);
    ZelTurnModuleUninitialize();
    server.Stop();
    e2e::RemoveTempDir(dir);
}

/* The relay's server binds the channel but its answer never comes back: the check's pair, waiting for
   its connection, hears the bind time out and fails, and checking ends failed instead of waiting on. */
TEST_F(IceE2eTest, ARelayedPairWhoseChannelBindIsNeverAnsweredFailsWhenTheBindTimesOut)
{
    std::string dir = e2e::MakeTempDir("quilo-ice-turn-unbound");
    e2e::TurnServer server;
    ASSERT_TRUE(server.Start(dir));
    e2e::ScriptedTurnServer front;
    // The scripted server stands between our relay and coturn: it passes traffic on to the real
    // server's port and drops just the answers to channel binds. Our transport is therefore
    // pointed at front.port and not at server.port.
    front.mode = e2e::ScriptedTurnServer::REPEATED_ALLOCATE_SUCCESS;
    front.upstreamPort = server.port;
    front.dropChannelBindAnswers = true;
    ASSERT_TRUE(front.Start());
    ASSERT_TRUE(ZelTurnModuleInitialize());
    ZelTurnTransport turn;
    ASSERT_TRUE(ConstructRelay(&turn, front.port));
    uint16_t silentPort = 0;
    // A bound port that nobody reads: the peer's candidate has a real address, but no check sent
    // to it is ever answered.
    int silent = e2e::BindLoopback(SOCK_DGRAM, &silentPort);
    ASSERT_GE(silent, 0);
    {
        Agent agent;
        ASSERT_TRUE(ConstructOnRelay(agent, &turn));
        ZelString ufrag, password;
        // There is no peer behind these credentials. They have just the least lengths ICE allows:
        // 4 characters for the fragment and 22 for the password.
        ZelStringConstructCStr(&ufrag, "peer", Alloc());
        ZelStringConstructCStr(&password, "peerpassword0123456789", Alloc());
        ASSERT_TRUE(GatherAndDescribeOnePeerCandidate(agent, &ufrag, &password, silentPort));
        ZelStringDestruct(&ufrag);
        ZelStringDestruct(&password);

        // Capturing starts after gathering, so the lines searched below come from the checking
        // alone. The level has to be debug for the line to be caught.
        ZelLogCapture log(ZelIceGetLogCategory(), {ZEL_LOGLEVEL_DEBUG});
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&agent.stream, &agent.handle, Agent::Checking, NULL));
        // The wait itself must end: a pair that waited for its connection without limit would time
        // out here. Success is then expected to be false.
        ASSERT_TRUE(agent.WaitChecking());
        EXPECT_FALSE(agent.CheckingSuccess());
        std::vector<std::string> lines = log.Messages();
        // find returning 0 means that the line begins with this text; whatever details follow it
        // are left open.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& line)
                                { return line.find("Connection failed to ICE Peer for connectivity check") == 0; }));
        // Reads the first pair's state under the agent's lock. With an empty list it returns
        // frozen, so the comparison fails cleanly and the end node is not read as a pair.
        EXPECT_EQ(agent.Locked(
                      [](ZelIceInstanceState* i)
                      {
                          ZelList<ZelIceCandidatePair>* pairs = &i->components.begin[0].checks.checkList;
                          return ZelListBegin(pairs) != ZelListEnd(pairs) ? ZelListBegin(pairs)->element.state
                                                                          : ZEL_ICECHECKSTATE_FROZEN;
                      }),
                  ZEL_ICECHECKSTATE_FAILED);
    }
    close(silent);
    ZelTurnUdpTransportDestruct(&turn);
    ZelTurnModuleUninitialize();
    front.Stop();
    server.Stop();
    e2e::RemoveTempDir(dir);
}

/* The relayed side knows only a silent candidate of the peer, on the peer's IP, so its server lets the
   peer's checks through; the first one comes from an address it has not paired and, while that
   datagram is being answered, starts a triggered check there. The check's connection gets the
   channel the answer opened and must still hear its bind: checking succeeds on both sides. */
TEST_F(IceE2eTest, ARelayedSidesTriggeredCheckToAPeerItLearnsFromTheRelayConnects)
{
    std::string dir = e2e::MakeTempDir("quilo-ice-turn-learned");
    e2e::TurnServer server;
    ASSERT_TRUE(server.Start(dir));
    ASSERT_TRUE(ZelTurnModuleInitialize());
    ZelTurnTransport turn;
    ASSERT_TRUE(ConstructRelay(&turn, server.port));
    uint16_t silentPort = 0;
    int silent = e2e::BindLoopback(SOCK_DGRAM, &silentPort);
    ASSERT_GE(silent, 0);
    {
        // Both agents run in this process on the same loop, one over the relay and one on plain
        // UDP, so each side's result can be examined directly.
        Agent relayed, host;
        ASSERT_TRUE(ConstructOnRelay(relayed, &turn));
        ASSERT_TRUE(host.Construct(Timers(), Udp(), 1));
        uint8_t complete = 0;
        // No callback is given, so gathering must be complete when the call returns, as it is for
        // an agent with host candidates alone.
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&host.stream, &host.handle, NULL, NULL, &complete));
        ASSERT_EQ(complete, 1);
        ZelString ufrag, password;
        ZelStringConstructDefault(&ufrag, Alloc());
        ZelStringConstructDefault(&password, Alloc());
        uint8_t lite = 1;
        ASSERT_TRUE(ZelIceMediaStreamGetLocalIceState(&host.stream, &host.handle, &ufrag, &password, &lite));
        // The credentials are the host agent's real ones but the port is the silent one. Checks
        // from the host therefore authenticate, while the relayed side cannot reach it by the
        // candidate it was told.
        ASSERT_TRUE(GatherAndDescribeOnePeerCandidate(relayed, &ufrag, &password, silentPort));
        ZelStringDestruct(&ufrag);
        ZelStringDestruct(&password);
        ASSERT_TRUE(DescribeAgent(relayed, host, 1, true));

        // Checking is started on both sides before either is waited for, because each needs the
        // other's answers to finish.
        ASSERT_TRUE(
            ZelIceMediaStreamStartConnectivityChecking(&relayed.stream, &relayed.handle, Agent::Checking, NULL));
        ASSERT_TRUE(ZelIceMediaStreamStartConnectivityChecking(&host.stream, &host.handle, Agent::Checking, NULL));
        ASSERT_TRUE(host.WaitChecking());
        EXPECT_TRUE(host.CheckingSuccess());
        ASSERT_TRUE(relayed.WaitChecking());
        EXPECT_TRUE(relayed.CheckingSuccess());
        ZelTransportAddress selected;
        ASSERT_TRUE(ZelIceMediaStreamGetSelectedPairRemoteAddress(&relayed.stream, 1, &relayed.handle, &selected));
        // A port other than the silent one, together with the peer-reflexive type, shows that the
        // pair came from the address learned through the relay.
        EXPECT_NE(selected.socketAddress.port, silentPort);
        EXPECT_EQ(selected.addressType, ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX);
        ZelTransportAddressDestruct(&selected);
    }
    close(silent);
    ZelTurnUdpTransportDestruct(&turn);
    ZelTurnModuleUninitialize();
    server.Stop();
    e2e::RemoveTempDir(dir);
}

// A STUN server on loopback sees the address the agent really has, so the reflexive candidate
// equals the host one. It must be found and then marked as a duplicate, so that it gets no pairs
// of its own.
TEST_F(IceE2eTest, CoturnAsStunServerOnLoopbackMakesTheServerReflexiveCandidateDuplicate)
{
    std::string dir = e2e::MakeTempDir("quilo-ice-stun");
    e2e::TurnServer server;
    ASSERT_TRUE(server.Start(dir));
    {
        Agent agent;
        ASSERT_TRUE(agent.Construct(Timers(), Udp(), 1, server.port));
        // Starts as 1 so that the expectation of 0 below proves the call wrote it: the answer of
        // the STUN server is still outstanding.
        uint8_t complete = 1;
        ASSERT_TRUE(ZelIceMediaStreamStartAddressGathering(&agent.stream, &agent.handle, Agent::Gathering,
                                                           NULL, &complete));
        EXPECT_EQ(complete, 0);
        ASSERT_TRUE(agent.WaitGathered());
        EXPECT_TRUE(agent.gatheringSuccess);
        /* The server sees our own address: the server-reflexive candidate adds nothing. */
        ZelVector<ZelTransportAddress> all;
        ZelVectorConstructDefault(&all, Alloc());
        // With ZEL_FALSE the list still contains the duplicate: the host candidate first, then the
        // reflexive one at the same address and port.
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&agent.stream, 1, &agent.handle, &all, ZEL_FALSE));
        ASSERT_EQ(ZelVectorSize(&all), 2u);
        EXPECT_EQ(all.begin[1].addressType, ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX);
        EXPECT_TRUE(ZelSocketAddressEqual(&all.begin[1].socketAddress, &all.begin[0].socketAddress));
        // The state is read from the agent's own list under its lock; the reflexive candidate is
        // the last one there.
        EXPECT_EQ(agent.Locked([](ZelIceInstanceState* i)
                               { return i->components.begin[0].localCandidates.last->element.state; }),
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

    // The process id in the names keeps test runs at the same time on one machine from using each
    // other's namespaces.
    NatLab()
    {
        std::string tag = std::to_string(getpid());
        inside_ = "quilo-nat-in-" + tag;
        router_ = "quilo-nat-rt-" + tag;
        outside_ = "quilo-nat-out-" + tag;
    }
    // Leaves first, so that the thread is not inside a namespace that is being deleted. Deleting a
    // name that was never added just fails, so this also clears up after a Build that stopped
    // halfway.
    ~NatLab()
    {
        Leave();
        for (const std::string* ns : {&inside_, &router_, &outside_})
            e2e::RunCommand("ip netns del " + *ns);
    }
    /* Empty on success, else the step that failed. */
    std::string Build()
    {
        // The steps depend on their order: namespaces, then the cable pairs between them, then
        // addresses, and the default route once its link is up. The public side gets no route to
        // the private network, so it can answer only through the masquerading rule, which replaces
        // the source by the router's address on r1, kMapped.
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
        // Stops at the first command that fails and returns its text, which the test shows as the
        // reason for skipping.
        for (const std::string& step : steps)
            if (e2e::RunCommand(step) != 0)
                return step;
        return "";
    }
    std::vector<std::string> Outside(const std::vector<std::string>& command) const
    {
        // Wraps a command so that it runs in the public namespace, wherever the calling thread is
        // at that moment.
        std::vector<std::string> wrapped = {"ip", "netns", "exec", outside_};
        wrapped.insert(wrapped.end(), command.begin(), command.end());
        return wrapped;
    }
    bool StunAnswersInside() const
    {
        // Asks from the private side, so success proves the cables, the forwarding, the
        // translation and the server together. The limit of one second keeps a lost answer from
        // blocking the caller's retries.
        return e2e::RunCommand("ip netns exec " + inside_ + " timeout 1 turnutils_stunclient -p 3478 " +
                               kPublic) == 0;
    }
    /* Sockets this thread makes from now on are behind the NAT. */
    bool Enter()
    {
        // setns moves only the calling thread. Its own namespace is opened first, since that
        // descriptor is the way back; it stays open even if entering fails, and Leave closes it.
        home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int fd = open(("/run/netns/" + inside_).c_str(), O_RDONLY | O_CLOEXEC);
        bool entered = home_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            close(fd);
        return entered;
    }
    void Leave()
    {
        // Does nothing if the thread never entered or has already left, so the test can leave
        // early and the destructor can still call this again.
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
    // Declared after the lab and so destroyed before it: the server process is gone by the time
    // its namespace is deleted.
    e2e::Process stun;
    ASSERT_TRUE(stun.Start(lab.Outside({"turnserver", "-n", "-S", "--listening-ip", NatLab::kPublic,
                                        "--listening-port", "3478", "--no-cli", "--no-tls", "--no-dtls",
                                        "--log-file", "stdout", "--pidfile", "/dev/null"}),
                           "", "/dev/null"));
    // Gathering must not start before the server answers, or the reflexive candidate could be
    // missing because the server was slow to start.
    ASSERT_TRUE(stun.WaitUntil([&] { return lab.StunAnswersInside(); }));
    ASSERT_TRUE(lab.Enter());
    {
        ZelTransportAddress interface;
        // 9 is the number of characters in kPrivate; no port is given.
        ASSERT_NE(ZelTransportAddressConstructFromString(&interface, Udp(), NatLab::kPrivate, 9), nullptr);
        Agent agent;
        ASSERT_TRUE(agent.ConstructOn(Timers(), &interface, 1, 3478, 1, NatLab::kPublic));
        ZelTransportAddressDestruct(&interface);
        // The thread is inside the NAT by now, and a child process inherits its namespace; the
        // wrapper from Outside moves aioice to the public side.
        CallFrom(agent, lab.Outside({"/usr/bin/python3", QUILO_ICE_PEER_SCRIPT, "--host", NatLab::kPublic}));

        char ip[64];
        ZelVector<ZelTransportAddress> locals;
        ZelVectorConstructDefault(&locals, Alloc());
        ASSERT_TRUE(ZelIceMediaStreamGetLocalCandidates(&agent.stream, 1, &agent.handle, &locals, ZEL_TRUE));
        // Set in the loop so that a list without any reflexive candidate fails, where otherwise
        // the checks inside would simply not run.
        bool reflexive = false;
        for (const ZelTransportAddress* a = locals.begin; a != locals.end; ++a)
            if (a->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX)
            {
                reflexive = true;
                ZelSocketAddressFormatIpCStr(&a->socketAddress, ip, sizeof ip);
                EXPECT_STREQ(ip, NatLab::kMapped);
                // The related address of a reflexive candidate is its base, the address behind the
                // NAT from which the STUN request was sent.
                ZelSocketAddressFormatIpCStr(&a->relatedAddress, ip, sizeof ip);
                EXPECT_STREQ(ip, NatLab::kPrivate);
            }
        EXPECT_TRUE(reflexive);
        ZelVectorDestruct(&locals);
        ZelTransportAddress selected;
        // The call's own result is compared too: the address reported for the selected pair is the
        // mapped one, although the packets leave from the private one.
        ASSERT_TRUE(ZelIceMediaStreamGetSelectedLocalAddress(&agent.stream, 1, &agent.handle, &selected));
        ZelSocketAddressFormatIpCStr(&selected.socketAddress, ip, sizeof ip);
        EXPECT_STREQ(ip, NatLab::kMapped);
        ZelTransportAddressDestruct(&selected);
        // The pointer is taken under the agent's lock and used after it, while the agent is still
        // alive in this block.
        ZelIceCandidatePair* pair =
            agent.Locked([](ZelIceInstanceState* i) { return i->components.begin[0].checks.selected; });
        ASSERT_NE(pair, nullptr);
        ZelSocketAddressFormatIpCStr(&pair->local->socketAddress, ip, sizeof ip);
        EXPECT_STREQ(ip, NatLab::kPrivate); /* the base */
    }
    // Runs after the agent's block has ended, so the thread returns to its own namespace once the
    // agent is gone.
    lab.Leave();
}

} // namespace QUILO_UNITY_ID
} // namespace
