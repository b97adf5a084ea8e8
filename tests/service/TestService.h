#ifndef TESTS_SERVICE_TESTSERVICE_H
#define TESTS_SERVICE_TESTSERVICE_H

/* The local conference service for tests, all on loopback in a temporary directory: ejabberd for the
   host "localhost" (client streams with STARTTLS, HTTPS with WebSocket at /ws-xmpp on 127.0.0.1 and
   ::1), the room host attached to it as the component media.localhost, and coturn without
   credentials, whose URI the room host's media answers carry as "turn.0". A throwaway authority signs
   the server certificate; clients trust it through SSL_CERT_FILE. Each user's password is its token,
   Base64 of "t\0name@t\0", and its login is name_t@localhost.

   Isolated, the service runs in a network namespace the process entered before (EnterIsolatedNetwork),
   where HTTPS takes port 443 as the connector dials it; otherwise every port is a free one. */
#include "tests/service/MediaTransport.h"
#include "tests/service/TestRoomHost.h"
#include "tests/support/CoturnServer.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/EjabberdServer.h"
#include "tests/support/TlsClientStack.h"

#include "Zel/Os/ZelBase64.h"

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>

#include <memory>
#include <string>
#include <vector>

namespace service
{

#define QUILO_TEST_SERVICE_COMPONENT "media.localhost"

struct TestServiceOptions
{
    bool isolated = false; /* the process is in a network namespace of its own: HTTPS on port 443 */
    bool muc = false;      /* ejabberd's own rooms; without them clients take the component as room host */
    std::vector<std::string> users = {"alice", "bob", "carol"};
};

inline bool Refused_(std::string* why, const std::string& text)
{
    if (why != nullptr)
        *why = text;
    return false;
}

/* The same ids inside as outside, over the ranges the parent namespace maps. */
inline std::string IdentityMap_(const std::string& parentMap)
{
    std::string map;
    unsigned long inside, outside, count;
    for (const char* p = parentMap.c_str(); sscanf(p, "%lu %lu %lu", &inside, &outside, &count) == 3;)
    {
        map += std::to_string(inside) + " " + std::to_string(inside) + " " + std::to_string(count) + "\n";
        p = strchr(p, '\n');
        if (p == nullptr)
            break;
        ++p;
    }
    return map;
}

/* Moves the process into a network namespace of its own with loopback up and every port open to
   every user (Debian's ejabberd runs as its own user and binds 443 there), and checks both. A process
   without the right to make one makes a user namespace beside it that maps every id as before. Call
   it before any thread starts; false, with the reason, when the system refuses. */
inline bool EnterIsolatedNetwork(std::string* why)
{
    if (unshare(CLONE_NEWNET) != 0)
    {
        const std::string refused = strerror(errno);
        const std::string uids = e2e::ReadFile("/proc/self/uid_map"), gids = e2e::ReadFile("/proc/self/gid_map");
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return Refused_(why, "no network namespace (" + refused + "), nor with a user namespace (" +
                                     strerror(errno) + ")");
        /* Every id as before: ejabberd runs as a user of its own, which a namespace mapping only
           this process's user could not switch to. */
        if (!e2e::WriteFile("/proc/self/uid_map", IdentityMap_(uids)) ||
            !e2e::WriteFile("/proc/self/gid_map", IdentityMap_(gids)))
            return Refused_(why, "no network namespace (" + refused + "), and a user namespace may not map every id (" +
                                     strerror(errno) + ")");
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Refused_(why, "no socket in the namespace: " + std::string(strerror(errno)));
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up)
    {
        request.ifr_flags |= IFF_UP;
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
             (request.ifr_flags & IFF_UP) != 0;
    }
    const std::string cause = strerror(errno);
    close(fd);
    if (!up)
        return Refused_(why, "loopback not up: " + cause);
    const char* sysctl = "/proc/sys/net/ipv4/ip_unprivileged_port_start";
    if (!e2e::WriteFile(sysctl, "0\n") || e2e::ReadFile(sysctl) != "0\n")
        return Refused_(why, std::string("ip_unprivileged_port_start is not 0: ") + strerror(errno));
    return true;
}

/* The processes whose command line names the text (the service's directory), other than this one. */
inline std::vector<pid_t> ProcessesNaming(const std::string& text)
{
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored))
    {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stol(name) == getpid())
            continue;
        if (e2e::ReadFile(entry.path().string() + "/cmdline").find(text) != std::string::npos)
            found.push_back((pid_t)std::stol(name));
    }
    return found;
}

class TestService
{
  public:
    TestServiceOptions options;
    std::string dir;
    e2e::EjabberdServer xmpp;
    e2e::TurnServer turn;
    std::unique_ptr<TestRoomHost> host;
    std::string failure; /* why Start answered false */

    ~TestService() { Stop(); }

    /* The user's token: Base64 of "t\0name@t\0". */
    static std::string Token(const std::string& name)
    {
        const std::string raw = std::string("t\0", 2) + name + std::string("@t\0", 3);
        std::string out(ZelBase64EncodedLength(raw.size()) + 1, '\0');
        out.resize(ZelBase64Encode(raw.data(), raw.size(), out.data(), ZEL_FALSE));
        return out;
    }

    /* The login a tenant token of the user gives on this host. */
    static std::string Login(const std::string& name) { return name + "_t@localhost"; }

    std::string CaFile() const { return dir + "/ca.crt"; }
    std::string TurnUri() const { return "turn:127.0.0.1:" + std::to_string(turn.port) + "?transport=udp"; }
    std::string WebSocketUrl() const { return "wss://localhost:" + std::to_string(xmpp.httpsPort) + "/ws-xmpp"; }

    /* The ports the service listens on, TCP first; for checks that nothing is left behind. */
    std::vector<uint16_t> TcpPorts() const { return {xmpp.starttlsPort, xmpp.httpsPort, xmpp.componentPort}; }

    /* True once ejabberd has logged the component's accepted handshake. */
    bool ComponentSignedIn() const
    {
        return e2e::PollUntil([&] {
            return e2e::ReadFile(dir + "/logs/ejabberd.log")
                       .find("Accepted external component handshake authentication for " QUILO_TEST_SERVICE_COMPONENT) !=
                   std::string::npos;
        });
    }

    bool Start(const TestServiceOptions& wanted = TestServiceOptions())
    {
        options = wanted;
        dir = e2e::MakeTempDir("quilo-service");
        if (dir.empty())
            return Failed_("no temporary directory");
        std::string secret;
        if (!RandomHex_(16, &secret))
            return Failed_("no component secret");
        e2e::EjabberdOptions x;
        x.directTls = false;
        x.https = true;
        x.httpsFixedPort = options.isolated ? 443 : 0;
        x.httpsBothFamilies = true;
        x.componentName = QUILO_TEST_SERVICE_COMPONENT;
        x.componentSecret = secret;
        x.extraDomains = {QUILO_TEST_SERVICE_COMPONENT};
        x.muc = options.muc;
        if (!xmpp.Start(dir, x))
            return Failed_("ejabberd: " + xmpp.failure);
        for (const std::string& name : options.users)
            if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos ||
                !xmpp.Register(name + "_t", Token(name)))
                return Failed_("user not registered: " + name);
        turn.noAuth = true;
        if (!turn.Start(dir))
            return Failed_("coturn: " + e2e::ReadFile(dir + "/turnserver.out"));
        if (!(signaling_ = ZelSignalingInitialize()))
            return Failed_("no signaling");
        const char* failed = stack_.Build(ZelAllocatorGetDefault());
        if (failed != nullptr)
            return Failed_(std::string("no transports: ") + failed);
        if (!media_.Start(&stack_.loop))
            return Failed_("no media transport");
        host.reset(new TestRoomHost());
        host->handler.startProperties = {{"turn.0", TurnUri()}};
        std::string why;
        if (!host->Start(QUILO_TEST_SERVICE_COMPONENT, secret, xmpp.componentPort, CaFile(), &stack_.tls.base,
                         ZelSocketTimerLoopGetTimerManager(&stack_.loop), &why))
            return Failed_("room host: " + why);
        return true;
    }

    void Stop()
    {
        host.reset();
        media_.Stop();
        stack_.Destroy();
        if (signaling_)
            ZelSignalingUninitialize();
        signaling_ = false;
        turn.Stop();
        xmpp.Stop();
        e2e::RemoveTempDir(dir);
    }

  private:
    e2e::TlsClientStack stack_;
    MediaTransport media_;
    bool signaling_ = false;

    bool Failed_(const std::string& why)
    {
        failure = why;
        return false;
    }

    static bool RandomHex_(size_t bytes, std::string* out)
    {
        std::vector<unsigned char> raw(bytes);
        if (getrandom(raw.data(), raw.size(), 0) != (ssize_t)raw.size())
            return false;
        static const char digits[] = "0123456789abcdef";
        for (unsigned char b : raw)
            *out += {digits[b >> 4], digits[b & 15]};
        return true;
    }
};

} // namespace service

#endif
