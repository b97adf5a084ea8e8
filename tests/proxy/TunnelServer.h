#ifndef TESTS_PROXY_TUNNELSERVER_H
#define TESTS_PROXY_TUNNELSERVER_H

/* The proxy tunnel's server side as the end-to-end tests play it: UDP sockets created, started,
 * replaced and pinged over a link, and TCP targets opened and carried as TcpData. */

#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "web/ZelCsQuiloProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace proxytest
{

inline uint32_t Be32(const uint8_t* p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void PutBe32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back((char)(v >> shift));
}

inline std::string AddressText(const sockaddr_in& sa)
{
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &sa.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(sa.sin_port));
}

/* The proxy's side of the tunnel messages, on one poll thread: links are TCP connections carrying
 * framed messages; each created UDP socket belongs to the link that created or last replaced it,
 * and each opened TCP target to the link that opened it. */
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
    std::atomic<bool> refuseOpen{false};
    std::atomic<int> opens{0};
    std::atomic<int> targetsClosed{0};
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
        for (auto& t : tcp_)
            close(t.first);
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
    std::map<int, int> tcp_; /* target fd -> link fd */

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
        case ZEL_CSQUILOPROXY_OPEN_TCP:
        {
            ++opens;
            int fd = refuseOpen ? -1 : ConnectTarget(payload);
            if (fd < 0)
            {
                Send(link, ZEL_CSQUILOPROXY_OPEN_TCP_FAILED, 0);
                return;
            }
            tcp_[fd] = link;
            Send(link, ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED, 0);
            return;
        }
        case ZEL_CSQUILOPROXY_TCP_DATA_CLIENT:
            for (auto& t : tcp_)
                if (t.second == link)
                    (void)!::send(t.first, payload.data(), payload.size(), MSG_NOSIGNAL);
            return;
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
            for (auto& t : tcp_)
                fds.push_back({t.first, POLLIN, 0});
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
                if (links_.count(fd))
                    ReadLink(fd);
                else if (tcp_.count(fd))
                    ReadTarget(fd);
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
            /* A tunnel's target goes with its link. */
            for (auto t = tcp_.begin(); t != tcp_.end();)
            {
                if (t->second != fd)
                {
                    ++t;
                    continue;
                }
                close(t->first);
                t = tcp_.erase(t);
            }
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

    /* host:port, the host a dotted address or "localhost"; a blocking connect is quick on loopback. */
    static int ConnectTarget(const std::string& target)
    {
        size_t colon = target.rfind(':');
        if (colon == std::string::npos)
            return -1;
        std::string host = target.substr(0, colon);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons((uint16_t)atoi(target.c_str() + colon + 1));
        if (host == "localhost")
            host = "127.0.0.1";
        if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
            return -1;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, (sockaddr*)&to, sizeof to) != 0)
        {
            close(fd);
            fd = -1;
        }
        return fd;
    }

    /* What the target sends goes back as TcpData; its close as TcpClosed. */
    void ReadTarget(int fd)
    {
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        int link = tcp_[fd];
        if (n <= 0)
        {
            close(fd);
            tcp_.erase(fd);
            ++targetsClosed;
            Send(link, ZEL_CSQUILOPROXY_TCP_CLOSED, 0);
            return;
        }
        Send(link, ZEL_CSQUILOPROXY_TCP_DATA_PROXY, 0, std::string(buffer, (size_t)n));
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

/* What a tunnel transport under test stands on: the proxy module, a socket engine with TCP over it,
 * and the tunnel server. Stop after the transports built on it are gone. */
struct TunnelNetwork
{
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    TunnelServer server;
    bool loopBuilt = false, tcpBuilt = false, initialized = false;

    bool Start()
    {
        signal(SIGPIPE, SIG_IGN);
        initialized = ZelCsQuiloProxyInitialize();
        loopBuilt = initialized &&
                    ZelSocketTimerLoopConstruct(&loop, "Sockets-1", 0, ZelAllocatorGetDefault()) != NULL;
        tcpBuilt = loopBuilt && ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop),
                                                         ZelAllocatorGetDefault()) != NULL;
        return tcpBuilt && server.Start();
    }
    ZelTransport* Tcp() { return ZelTcpTransportGetTransport(&tcp); }
    std::string ProxyAddress() const { return "127.0.0.1:" + std::to_string(server.port); }
    void Stop()
    {
        if (loopBuilt)
            ZelSocketTimerLoopStop(&loop);
        if (tcpBuilt)
            ZelTcpTransportDestruct(&tcp);
        if (loopBuilt)
            ZelSocketTimerLoopDestruct(&loop);
        server.Stop();
        if (initialized)
            ZelCsQuiloProxyUninitialize();
        loopBuilt = tcpBuilt = initialized = false;
    }
};

} // namespace proxytest

#endif
