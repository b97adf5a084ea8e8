#ifndef TESTS_SUPPORT_SCRIPTEDTURNSERVER_H
#define TESTS_SUPPORT_SCRIPTEDTURNSERVER_H

/* A TURN server on a loopback UDP port that answers Allocate requests as a test scripts it: with
   answers that cannot be read, or, in front of a real server (coturn), with each of that server's
   Allocate successes repeated many times, its ChannelBind answers dropped or held back, or every
   answer after the allocation garbled, if asked; or with a success for another transaction, or one
   granting a lifetime of 0 s.
   Everything else passes between each client and the real server unchanged, through an upstream
   socket of the client's own, so relaying still works. */
#include "tests/support/E2eSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace e2e
{

struct ScriptedTurnServer
{
    enum Mode
    {
        /* Every Allocate answered, `repeats` times, with a success that cannot be read. */
        MALFORMED_ALLOCATE_ANSWERS,
        /* Forwarded to upstreamPort; an Allocate success comes back `repeats` times. */
        REPEATED_ALLOCATE_SUCCESS,
        /* Every Allocate answered with a good success that carries another transaction ID. */
        WRONG_TRANSACTION_ID,
        /* Every Allocate answered with a success that grants a lifetime of 0 s. */
        ZERO_LIFETIME
    };

    Mode mode = MALFORMED_ALLOCATE_ANSWERS;
    uint16_t upstreamPort = 0;
    int repeats = 1;
    /* REPEATED_ALLOCATE_SUCCESS: the real server's ChannelBind answers never reach the client, which
       keeps its channels binding while the server relays on them. */
    bool dropChannelBindAnswers = false;
    /* REPEATED_ALLOCATE_SUCCESS: ChannelBind answers wait until ReleaseHeld(). */
    bool holdChannelBindAnswers = false;
    /* REPEATED_ALLOCATE_SUCCESS: once an Allocate success has reached a client, every later answer of the
       real server to it is replaced by one that cannot be read, to the same transaction. */
    bool garbleAfterAllocation = false;
    /* REPEATED_ALLOCATE_SUCCESS: while set, the real server's ChannelBind answers are replaced by ones
       that cannot be read, to the same transaction. */
    std::atomic<bool> garbleChannelBindAnswers{false};
    std::atomic<int> channelBindRequests{0};
    std::atomic<int> channelBindSuccesses{0}; /* the real server's, whatever becomes of them here */
    uint16_t port = 0;
    std::atomic<int> allocateRequests{0};
    std::atomic<int> allocateAnswers{0}; /* datagrams of Allocate answers sent to clients */

    ScriptedTurnServer() = default;
    ScriptedTurnServer(const ScriptedTurnServer&) = delete;
    ScriptedTurnServer& operator=(const ScriptedTurnServer&) = delete;
    ~ScriptedTurnServer() { Stop(); }

    bool Start()
    {
        fd_ = BindLoopback(SOCK_DGRAM, &port);
        if (fd_ < 0 || pipe(stop_) != 0)
            return false;
        thread_ = std::thread([this] { Run_(); });
        return true;
    }

    /* Sends the answers held back so far, in the order they came. */
    void ReleaseHeld()
    {
        char byte = kRelease_;
        (void)!write(stop_[1], &byte, 1);
    }

    void Stop()
    {
        if (thread_.joinable())
        {
            char byte = 0;
            (void)!write(stop_[1], &byte, 1);
            thread_.join();
        }
        for (auto& client : clients_)
            close(client.second);
        clients_.clear();
        for (int* fd : {&fd_, &stop_[0], &stop_[1]})
            if (*fd >= 0)
            {
                close(*fd);
                *fd = -1;
            }
    }

    /* The method and class bits of a STUN message's type; -1 when it is not one. */
    static int Method(const uint8_t* m, size_t n)
    {
        if (n < 20 || (m[0] & 0xC0) != 0 || memcmp(m + 4, "\x21\x12\xA4\x42", 4) != 0)
            return -1;
        const int type = (m[0] << 8) | m[1];
        return (type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2);
    }
    static int Class(const uint8_t* m) { return ((m[0] & 0x01) << 1) | ((m[1] & 0x10) >> 4); }

    /* A success to the request whose one attribute runs past the message's end. */
    static std::vector<uint8_t> UnreadableSuccess(const uint8_t* request)
    {
        std::vector<uint8_t> answer(request, request + 20);
        answer[0] = 0x01;
        answer[1] = 0x03;
        answer[2] = 0;
        answer[3] = 8;
        answer.insert(answer.end(), {0x00, 0x16, 0x00, 0x40, 1, 2, 3, 4});
        return answer;
    }

    /* A success to the request with its XOR-MAPPED-ADDRESS (the client's), an XOR-RELAYED-ADDRESS and a
       LIFETIME; the transaction ID's last byte flipped when asked. */
    static std::vector<uint8_t> AllocateSuccess(const uint8_t* request, const sockaddr_in& client,
                                                uint16_t relayedPort, uint32_t lifetime, bool otherTransaction)
    {
        std::vector<uint8_t> answer(request, request + 20);
        answer[0] = 0x01;
        answer[1] = 0x03;
        if (otherTransaction)
            answer[19] ^= 0xFF;
        auto address = [&](uint16_t type, uint32_t ip, uint16_t port)
        {
            const uint16_t xport = port ^ 0x2112;
            const uint32_t xip = ip ^ 0x2112A442u;
            answer.insert(answer.end(), {(uint8_t)(type >> 8), (uint8_t)type, 0, 8, 0, 1, (uint8_t)(xport >> 8),
                                         (uint8_t)xport, (uint8_t)(xip >> 24), (uint8_t)(xip >> 16),
                                         (uint8_t)(xip >> 8), (uint8_t)xip});
        };
        address(0x0020, ntohl(client.sin_addr.s_addr), ntohs(client.sin_port));
        address(0x0016, INADDR_LOOPBACK, relayedPort);
        answer.insert(answer.end(), {0x00, 0x0D, 0, 4, (uint8_t)(lifetime >> 24), (uint8_t)(lifetime >> 16),
                                     (uint8_t)(lifetime >> 8), (uint8_t)lifetime});
        answer[3] = (uint8_t)(answer.size() - 20);
        return answer;
    }

  private:
    static const int kAllocate_ = 0x003;
    static const int kChannelBind_ = 0x009;
    static const char kRelease_ = 'r';
    int fd_ = -1;
    std::vector<std::pair<std::vector<uint8_t>, sockaddr_in>> held_; /* the server thread's own */
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::map<std::pair<uint32_t, uint16_t>, int> clients_; /* client address → its upstream socket */
    std::map<std::pair<uint32_t, uint16_t>, bool> allocated_; /* clients an Allocate success reached */

    static std::pair<uint32_t, uint16_t> Key_(const sockaddr_in& a)
    {
        return {a.sin_addr.s_addr, a.sin_port};
    }

    int Upstream_(const sockaddr_in& client)
    {
        auto found = clients_.find(Key_(client));
        if (found != clients_.end())
            return found->second;
        uint16_t unused = 0;
        const int fd = BindLoopback(SOCK_DGRAM, &unused);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(upstreamPort);
        if (fd >= 0 && connect(fd, (sockaddr*)&to, sizeof to) != 0)
        {
            close(fd);
            return -1;
        }
        clients_[Key_(client)] = fd;
        return fd;
    }

    void ToClient_(const uint8_t* m, size_t n, const sockaddr_in& client)
    {
        const bool allocate = Method(m, n) == kAllocate_ && Class(m) != 0;
        if (((garbleAfterAllocation && allocated_[Key_(client)]) ||
             (garbleChannelBindAnswers && Method(m, n) == kChannelBind_)) &&
            Method(m, n) >= 0 && Class(m) >= 2)
        {
            const std::vector<uint8_t> garbage = UnreadableSuccess(m);
            sendto(fd_, garbage.data(), garbage.size(), 0, (const sockaddr*)&client, sizeof client);
            return;
        }
        if (allocate && Class(m) == 2)
            allocated_[Key_(client)] = true;
        if (Method(m, n) == kChannelBind_ && Class(m) == 2)
            ++channelBindSuccesses;
        if (dropChannelBindAnswers && Method(m, n) == kChannelBind_ && Class(m) != 0)
            return;
        if (holdChannelBindAnswers && Method(m, n) == kChannelBind_ && Class(m) != 0)
        {
            held_.emplace_back(std::vector<uint8_t>(m, m + n), client);
            return;
        }
        const int times = allocate && Class(m) == 2 ? repeats : 1;
        for (int i = 0; i < times; ++i)
            sendto(fd_, m, n, 0, (const sockaddr*)&client, sizeof client);
        if (allocate)
            allocateAnswers += times;
    }

    void Run_()
    {
        uint8_t buffer[65536];
        for (;;)
        {
            std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
            std::vector<sockaddr_in> owners(2);
            for (const auto& client : clients_)
            {
                fds.push_back({client.second, POLLIN, 0});
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = client.first.first;
                a.sin_port = client.first.second;
                owners.push_back(a);
            }
            if (poll(fds.data(), fds.size(), -1) < 0)
                return;
            if (fds[0].revents != 0)
            {
                char byte = 0;
                if (read(stop_[0], &byte, 1) != 1 || byte != kRelease_)
                    return;
                for (const auto& answer : held_)
                    sendto(fd_, answer.first.data(), answer.first.size(), 0, (const sockaddr*)&answer.second,
                           sizeof answer.second);
                held_.clear();
                continue;
            }
            if (fds[1].revents & POLLIN)
            {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, (sockaddr*)&from, &length);
                if (n > 0)
                {
                    const bool request = Method(buffer, n) == kAllocate_ && Class(buffer) == 0;
                    if (request)
                        ++allocateRequests;
                    if (Method(buffer, n) == kChannelBind_ && Class(buffer) == 0)
                        ++channelBindRequests;
                    if (mode == MALFORMED_ALLOCATE_ANSWERS)
                    {
                        if (request)
                        {
                            const std::vector<uint8_t> answer = UnreadableSuccess(buffer);
                            ToClient_(answer.data(), answer.size(), from);
                        }
                    }
                    else if (mode == WRONG_TRANSACTION_ID || mode == ZERO_LIFETIME)
                    {
                        if (request)
                        {
                            const std::vector<uint8_t> answer = AllocateSuccess(
                                buffer, from, port, mode == ZERO_LIFETIME ? 0 : 600, mode == WRONG_TRANSACTION_ID);
                            ToClient_(answer.data(), answer.size(), from);
                        }
                    }
                    else if (const int up = Upstream_(from); up >= 0)
                        send(up, buffer, n, 0);
                }
            }
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN)
                {
                    const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                    if (n > 0)
                        ToClient_(buffer, n, owners[i]);
                }
        }
    }
};

} // namespace e2e

#endif
