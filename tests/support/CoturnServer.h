#ifndef TESTS_SUPPORT_COTURNSERVER_H
#define TESTS_SUPPORT_COTURNSERVER_H

/* A coturn TURN server on a free loopback port, with its own configuration in a test's directory:
   long-term credentials alice/secret1 in realm test.local (or none with noAuth), loopback peers allowed. */
#include "tests/support/E2eSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace e2e
{

/* True once a binding request to the port gets any STUN answer. */
inline bool AnswersBinding(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                           3,    4,    5,    6,    7,    8,    9,    10,   11, 12};
    sendto(fd, request, sizeof request, 0, (sockaddr*)&to, sizeof to);
    pollfd p{fd, POLLIN, 0};
    bool answered = false;
    if (poll(&p, 1, 100) == 1)
    {
        uint8_t reply[1500];
        ssize_t n = recv(fd, reply, sizeof reply, 0);
        answered = n >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
    }
    close(fd);
    return answered;
}

/* True when every port of [base, base + count) binds on loopback for UDP and for TCP. The sockets stay
   bound until all are checked, so one range is tested as a whole. */
inline bool RangeBinds(uint16_t base, uint16_t count)
{
    std::vector<int> bound;
    bool free = true;
    for (uint32_t p = base; free && p < (uint32_t)base + count; ++p)
    {
        for (int type : {SOCK_DGRAM, SOCK_STREAM})
        {
            int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons((uint16_t)p);
            free = fd >= 0 && bind(fd, (sockaddr*)&sa, sizeof sa) == 0;
            if (fd >= 0)
                bound.push_back(fd);
            if (!free)
                break;
        }
    }
    for (int fd : bound)
        close(fd);
    return free;
}

/* A relay range the server can have to itself, chosen by binding it: below the ephemeral ports that
   port-0 binds draw from, and never holding the listening port, whose datagrams and connections a relay
   port would take for the server's own. 0 when none is free. */
inline uint16_t FreeRelayRange(uint16_t listening, int attempt)
{
    const uint16_t count = 200, low = 10000, high = 32000;
    uint16_t slots = (high - low) / count;
    for (uint16_t i = 0; i < slots; ++i)
    {
        /* Spread by the listening port, so that servers started side by side start apart. */
        uint16_t base = (uint16_t)(low + ((listening + attempt * 37 + i) % slots) * count);
        if ((listening < base || listening >= base + count) && RangeBinds(base, count))
            return base;
    }
    return 0;
}

struct TurnServer
{
    Process process;
    uint16_t port = 0;
    std::string dir;
    bool noAuth = false; /* allocations without credentials */

    bool Start(const std::string& directory)
    {
        dir = directory;
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            port = FreePort(SOCK_DGRAM);
            uint16_t relayBase = FreeRelayRange(port, attempt);
            if (relayBase == 0)
                continue;
            std::ofstream conf(dir + "/turnserver.conf");
            conf << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" << port << "\n"
                 << "min-port=" << relayBase << "\nmax-port=" << relayBase + 199 << "\n"
                 << (noAuth ? "no-auth\n" : "realm=test.local\nlt-cred-mech\nuser=alice:secret1\n")
                 << "fingerprint\nno-tls\nno-dtls\nno-cli\n"
                 << "allow-loopback-peers\nmax-allocate-lifetime=4\n"
                 << "pidfile=" << dir << "/turnserver.pid\nlog-file=" << dir
                 << "/turn.log\nsimple-log\nverbose\n"
                 << "userdb=" << dir << "/turndb\n";
            conf.close();
            if (process.Start({"turnserver", "-c", dir + "/turnserver.conf"}, "/dev/null",
                              dir + "/turnserver.out") &&
                process.WaitUntil([&] { return AnswersBinding(port); }, 20))
                return true;
            Stop();
        }
        return false;
    }

    void Stop() { process.Stop(); }
};

} // namespace e2e

#endif
