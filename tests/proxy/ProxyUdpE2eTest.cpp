/* The proxy UDP tunnel over real TCP links to a small tunnel server run by the test: datagrams
 * reach a real UDP peer and come back, and a link that stops answering pings is replaced while
 * the proxy's UDP socket, and so the address the peer knows, stays the same. */

#include "ProxyE2eSupport.h"

#include "tests/support/AwaitWaiter.h"
#include "transport/ZelTcpConnection.h"

#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsQuiloProxy.h"
#include "web/ZelCsQuiloProxyUdpTransport.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <atomic>
#include <map>
#include <thread>

using namespace proxytest;

namespace
{
namespace QUILO_UNITY_ID
{

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void PutBe32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back((char)(v >> shift));
}

std::string AddressText(const sockaddr_in& sa)
{
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

/* The proxy's side of the tunnel messages, on one poll thread: links are TCP connections carrying
 * framed messages, and each created UDP socket belongs to the link that created or last replaced it. */
class TunnelServer
{
  public:
    std::atomic<bool> answerPings{true};
    std::atomic<bool> refuseCreate{false};
    std::atomic<int> linksAccepted{0};
    std::atomic<int> linksClosed{0};
    std::atomic<int> replaces{0};
    std::atomic<int> pings{0};
    std::atomic<int> starts{0};
    uint16_t port = 0;

    bool Start()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, (sockaddr*)&sa, sizeof sa) != 0 || listen(listener_, 8) != 0)
            return false;
        socklen_t len = sizeof sa;
        getsockname(listener_, (sockaddr*)&sa, &len);
        port = ntohs(sa.sin_port);
        if (pipe(wake_) != 0)
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop()
    {
        if (!thread_.joinable())
            return;
        char c = 0;
        (void)!write(wake_[1], &c, 1);
        thread_.join();
        for (auto& l : links_)
            close(l.first);
        for (auto& u : udp_)
            close(u.second.fd);
        close(listener_);
        close(wake_[0]);
        close(wake_[1]);
    }

    ~TunnelServer() { Stop(); }

  private:
    struct Udp
    {
        int fd;
        int link; /* owner */
        bool started = false;
    };
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::map<int, std::string> links_; /* fd -> bytes not yet parsed */
    std::map<uint16_t, Udp> udp_;

    static void Send(int fd, uint32_t type, uint32_t parameter, const std::string& payload = "")
    {
        std::string message;
        PutBe32(message, type);
        PutBe32(message, parameter);
        message.append(8, '\0');
        message += payload;
        std::string frame = "ZE";
        frame.push_back(0);
        frame.push_back(0);
        PutBe32(frame, (uint32_t)message.size());
        frame += message;
        (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    void Handle(int link, const std::string& m)
    {
        uint32_t type = Be32((const uint8_t*)m.data());
        uint32_t parameter = Be32((const uint8_t*)m.data() + 4);
        std::string payload = m.substr(16);
        switch (type)
        {
        case ZEL_CSQUILOPROXY_CREATE_UDP:
        {
            if (refuseCreate)
            {
                Send(link, ZEL_CSQUILOPROXY_CREATE_UDP_FAILED, 0);
                return;
            }
            int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons((uint16_t)atoi(payload.c_str()));
            if (bind(fd, (sockaddr*)&sa, sizeof sa) != 0)
            {
                close(fd);
                Send(link, ZEL_CSQUILOPROXY_CREATE_UDP_FAILED, 0);
                return;
            }
            socklen_t len = sizeof sa;
            getsockname(fd, (sockaddr*)&sa, &len);
            udp_[ntohs(sa.sin_port)] = Udp{fd, link};
            Send(link, ZEL_CSQUILOPROXY_CREATE_UDP_SUCCEEDED, 0, AddressText(sa));
            return;
        }
        case ZEL_CSQUILOPROXY_START_UDP:
            for (auto& u : udp_)
                if (u.second.link == link)
                    u.second.started = true;
            ++starts;
            Send(link, ZEL_CSQUILOPROXY_START_UDP_SUCCEEDED, 0);
            return;
        case ZEL_CSQUILOPROXY_UDP_DATA:
        {
            std::string address = payload.substr(0, parameter), datagram = payload.substr(parameter);
            size_t colon = address.rfind(':');
            sockaddr_in to{};
            to.sin_family = AF_INET;
            inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
            to.sin_port = htons((uint16_t)atoi(address.c_str() + colon + 1));
            for (auto& u : udp_)
                if (u.second.link == link)
                    sendto(u.second.fd, datagram.data(), datagram.size(), 0, (sockaddr*)&to, sizeof to);
            return;
        }
        case ZEL_CSQUILOPROXY_REPLACE_UDP:
        {
            ++replaces;
            auto u = udp_.find((uint16_t)parameter);
            if (u == udp_.end())
            {
                Send(link, ZEL_CSQUILOPROXY_REPLACE_UDP_FAILED, 0);
                return;
            }
            u->second.link = link;
            Send(link, ZEL_CSQUILOPROXY_REPLACE_UDP_SUCCEEDED, 0);
            return;
        }
        case ZEL_CSQUILOPROXY_PING:
            ++pings;
            if (answerPings)
                Send(link, ZEL_CSQUILOPROXY_PING_RESPONSE, parameter);
            return;
        default:
            return;
        }
    }

    void Run()
    {
        for (;;)
        {
            std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (auto& l : links_)
                fds.push_back({l.first, POLLIN, 0});
            for (auto& u : udp_)
                fds.push_back({u.second.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN)
            {
                int fd = accept(listener_, nullptr, nullptr);
                if (fd >= 0)
                {
                    links_[fd] = "";
                    ++linksAccepted;
                }
            }
            for (size_t i = 2; i < fds.size(); ++i)
            {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                int fd = fds[i].fd;
                auto link = links_.find(fd);
                if (link != links_.end())
                    ReadLink(fd);
                else
                    ReadUdp(fd);
            }
        }
    }

    void ReadLink(int fd)
    {
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            close(fd);
            links_.erase(fd);
            ++linksClosed;
            return;
        }
        std::string& pending = links_[fd];
        pending.append(buffer, (size_t)n);
        while (pending.size() >= 8)
        {
            uint32_t length = Be32((const uint8_t*)pending.data() + 4);
            if (pending.size() < 8 + length)
                break;
            std::string message = pending.substr(8, length);
            pending.erase(0, 8 + length);
            if (message.size() >= 16)
                Handle(fd, message);
        }
    }

    void ReadUdp(int fd)
    {
        char buffer[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (sockaddr*)&from, &len);
        if (n <= 0)
            return;
        for (auto& u : udp_)
            if (u.second.fd == fd && u.second.started && links_.count(u.second.link))
            {
                /* Receivers keep only the text before the first blank. */
                std::string source = AddressText(from) + " via-proxy";
                Send(u.second.link, ZEL_CSQUILOPROXY_UDP_DATA, (uint32_t)source.size(),
                     source + std::string(buffer, (size_t)n));
            }
    }
};

/* A UDP peer on loopback that the tunnel talks to. */
struct Peer
{
    int fd = -1;
    uint16_t port = 0;
    Peer()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&sa, sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr*)&sa, &len);
        port = ntohs(sa.sin_port);
    }
    ~Peer() { close(fd); }
    /* The datagram and the port it came from, or "" after the limit. */
    std::string Receive(uint16_t* from, int seconds = 20)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) <= 0)
            return "";
        char buffer[2048];
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (sockaddr*)&sa, &len);
        *from = ntohs(sa.sin_port);
        return n > 0 ? std::string(buffer, (size_t)n) : "";
    }
    void SendTo(uint16_t port, const std::string& data)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(port);
        sendto(fd, data.data(), data.size(), 0, (sockaddr*)&sa, sizeof sa);
    }
};

class ProxyUdpE2eTest : public ::testing::Test
{
  protected:
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelCsQuiloProxyUdpTransport udp;
    TunnelServer server;
    Events events;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelCsQuiloProxyInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-1", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop),
                                           ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(server.Start());
        ZelString proxyText;
        std::string text = "127.0.0.1:" + std::to_string(server.port);
        ZelStringConstructCStr(&proxyText, text.c_str(), ZelAllocatorGetDefault());
        ZelCsQuiloProxyUdpTransport* made = ZelCsQuiloProxyUdpTransportConstruct(
            &udp, "PROXY", ZelTcpTransportGetTransport(&tcp), ZEL_FALSE, ZEL_FALSE, NULL, &proxyText,
            ZelSocketTimerLoopGetTimerManager(&loop), ZelAllocatorGetDefault());
        ZelStringDestruct(&proxyText);
        ASSERT_NE(made, nullptr);
    }

    void TearDown() override
    {
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        if (socket != nullptr)
            ZelTransportDestroySocket(&udp.head.transport, socket);
        ZelCsQuiloProxyUdpTransportDestruct(&udp);
        ZelSocketTimerLoopStop(&loop);
        ZelTcpTransportDestruct(&tcp);
        ZelSocketTimerLoopDestruct(&loop);
        server.Stop();
        ZelCsQuiloProxyUninitialize();
    }

    ZelTransportSocket* CreateSocket(ZelStatusCode* status)
    {
        ZelTransportAddress local;
        EXPECT_NE(ZelTransportAddressConstruct(&local, &udp.head.transport), nullptr);
        ZelTransportSocket* s = ZelTransportCreateSocket(&udp.head.transport, &local, status);
        ZelTransportAddressDestruct(&local);
        return s;
    }

    uint16_t AllocatedPort()
    {
        ZelTransportAddress local;
        ZelTransportAddressConstruct(&local, &udp.head.transport);
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(socket, &local));
        uint16_t port = local.socketAddress.port;
        ZelTransportAddressDestruct(&local);
        return port;
    }

    /* One datagram each way between the tunnel and the peer. */
    void RoundTrip(Peer& peer, uint16_t allocated, const std::string& tag)
    {
        ASSERT_TRUE(ZelTransportConnectionSend(connection, ("out " + tag).data(), 4 + tag.size()));
        uint16_t from = 0;
        EXPECT_EQ(peer.Receive(&from), "out " + tag);
        EXPECT_EQ(from, allocated);
        size_t before;
        {
            std::lock_guard<std::mutex> lock(events.m);
            before = events.packets.size();
        }
        peer.SendTo(allocated, "in " + tag);
        ASSERT_TRUE(events.WaitFor([&] { return events.packets.size() > before; }, 20));
        std::lock_guard<std::mutex> lock(events.m);
        EXPECT_EQ(events.packets.back().first, "127.0.0.1:" + std::to_string(peer.port));
        EXPECT_EQ(events.packets.back().second, "in " + tag);
    }

    /* Set under the lock: the network's thread reads it there. */
    void SetOnPacket(std::function<void()> call)
    {
        std::lock_guard<std::mutex> lock(events.m);
        events.onPacket = std::move(call);
    }

    /* A started socket and the proxy port a peer sends to. */
    uint16_t StartSocket()
    {
        ZelStatusCode status = -1;
        socket = CreateSocket(&status);
        EXPECT_NE(socket, nullptr) << std::hex << status;
        if (socket == nullptr || !ZelTransportSocketStart(socket, &events.head, &status))
            return 0;
        /* The proxy drops what reaches the port before the start. */
        if (!e2e::PollUntil([&] { return server.starts.load() >= 1; }, 30))
            return 0;
        return AllocatedPort();
    }
};

TEST_F(ProxyUdpE2eTest, DatagramsTravelThroughTheProxySocketBothWays)
{
    ZelStatusCode status = -1;
    socket = CreateSocket(&status);
    ASSERT_NE(socket, nullptr) << std::hex << status;
    ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
    uint16_t allocated = AllocatedPort();
    ASSERT_NE(allocated, 0);

    Peer peer;
    std::string text = "127.0.0.1:" + std::to_string(peer.port);
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &udp.head.transport, text.c_str(), text.size()),
              nullptr);
    int32_t state = -1;
    connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
    RoundTrip(peer, allocated, "first");

    /* A gathered send leaves as one datagram. */
    ZelTransportBuffer parts[3] = {{"ab", 2}, {nullptr, 0}, {"cd", 2}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(connection, parts, 3));
    uint16_t from = 0;
    EXPECT_EQ(peer.Receive(&from), "abcd");
}

TEST_F(ProxyUdpE2eTest, SilentLinkIsReplacedAndTheProxySocketSurvives)
{
    ZelStatusCode status = -1;
    socket = CreateSocket(&status);
    ASSERT_NE(socket, nullptr) << std::hex << status;
    ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
    uint16_t allocated = AllocatedPort();
    Peer peer;
    std::string text = "127.0.0.1:" + std::to_string(peer.port);
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &udp.head.transport, text.c_str(), text.size()),
              nullptr);
    int32_t state = -1;
    connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(connection, nullptr);
    RoundTrip(peer, allocated, "before");

    /* Answered pings keep the link. */
    ASSERT_TRUE(e2e::PollUntil([&] { return server.pings.load() >= 2; }, 30));
    EXPECT_EQ(server.linksAccepted.load(), 1);

    /* The proxy falls silent: the next tick finds the ping unanswered, opens a second link and
     * moves the socket there; the proxy's confirmation closes the first link. */
    server.answerPings = false;
    ASSERT_TRUE(
        e2e::PollUntil([&] { return server.replaces.load() >= 1 && server.linksClosed.load() >= 1; }, 30));
    server.answerPings = true;
    EXPECT_EQ(server.linksAccepted.load(), 2);

    /* Same proxy port, same peer, over the new link. */
    EXPECT_EQ(AllocatedPort(), allocated);
    RoundTrip(peer, allocated, "after");
    int pingsNow = server.pings.load();
    ASSERT_TRUE(e2e::PollUntil([&] { return server.pings.load() >= pingsNow + 2; }, 30));
    EXPECT_EQ(server.replaces.load(), 1) << "an answering link is kept";
}

TEST_F(ProxyUdpE2eTest, RefusedCreateFailsWithItsStatus)
{
    server.refuseCreate = true;
    ZelStatusCode status = -1;
    socket = CreateSocket(&status);
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(status, ZEL_CS_QUILO_PROXY_UDP_STATUS_CREATE_REFUSED);
}

TEST_F(ProxyUdpE2eTest, PairAsksForThePortAboveTheFirst)
{
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, &udp.head.transport), nullptr);
    ZelTransportSocket* second = nullptr;
    ZelStatusCode status1 = -1, status2 = -1;
    bool made = false;
    /* The port above may be taken by someone else; a few tries find a free pair. */
    for (int attempt = 0; attempt < 5 && !made; ++attempt)
        made = ZelTransportCreateSocketPair(&udp.head.transport, &local, nullptr, &socket, &second, &status1,
                                            &status2);
    ZelTransportAddressDestruct(&local);
    ASSERT_TRUE(made) << std::hex << status1 << " " << status2;
    uint16_t first = AllocatedPort();
    ZelTransportAddress address;
    ZelTransportAddressConstruct(&address, &udp.head.transport);
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(second, &address));
    EXPECT_EQ(address.socketAddress.port, first + 1);
    ZelTransportAddressDestruct(&address);
    ZelTransportDestroySocket(&udp.head.transport, second);
}

/* Destroyed from inside the packet call, the socket goes once the call is over: nothing of it is
 * touched afterwards (the sanitizers watch) and its link to the proxy closes. */
TEST_F(ProxyUdpE2eTest, SocketDestroyedFromInsideItsPacketCallback)
{
    uint16_t allocated = StartSocket();
    ASSERT_NE(allocated, 0);
    bool destroyed = false;
    SetOnPacket([&] {
        ZelTransportDestroySocket(&udp.head.transport, socket);
        std::lock_guard<std::mutex> lock(events.m);
        socket = nullptr;
        destroyed = true;
        events.cv.notify_all();
    });
    Peer peer;
    peer.SendTo(allocated, "bye");
    ASSERT_TRUE(events.WaitFor([&] { return destroyed; }, 30));
    EXPECT_TRUE(e2e::PollUntil([&] { return server.linksClosed.load() >= 1; }, 30));
    std::lock_guard<std::mutex> lock(events.m);
    EXPECT_EQ(events.packets.size(), 1u);
}

/* A destroy on another thread returns only once the packet call under way on the network's thread
 * is over. */
TEST_F(ProxyUdpE2eTest, DestroyFromAnotherThreadWaitsForThePacketCallback)
{
    uint16_t allocated = StartSocket();
    ASSERT_NE(allocated, 0);
    ZelCsQuiloProxyUdpTransportSocket* proxy = reinterpret_cast<ZelCsQuiloProxyUdpTransportSocket*>(socket);
    ZelTransportConnection* link = proxy->linkConnection;
    ASSERT_NE(link, nullptr);
    ZelTcpConnection* tcpLink = (ZelTcpConnection*)((char*)link - offsetof(ZelTcpConnection, connection));
    CallbackRendezvous meeting;
    /* The destroy waits in the socket's guard or in its link's, whichever holds the call. */
    SetOnPacket([&] {
        meeting.Inside([&] {
            return ZelCallbackGuardGetWaiterCount(&proxy->guard) +
                   ZelCallbackGuardGetWaiterCount(&tcpLink->guard);
        });
    });
    Peer peer;
    peer.SendTo(allocated, "during");
    ASSERT_TRUE(meeting.AwaitEntered(30));
    ZelTransportDestroySocket(&udp.head.transport, socket);
    socket = nullptr;
    EXPECT_TRUE(meeting.Returned()) << "the destroy returned while the call was running";
    EXPECT_TRUE(meeting.SawWaiter());
}

} // namespace QUILO_UNITY_ID
} // namespace
