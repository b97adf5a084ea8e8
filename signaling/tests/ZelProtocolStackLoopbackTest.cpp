/* Two protocol stacks on loopback over the engine's own UDP, TCP and TLS transports, one socket
 * timer loop underneath, and a UDP relay in the test that drops, duplicates and reorders. */
#include "signaling/tests/EnvelopeProtocol.h"

#include "Zel/Os/tests/ZelLogCapture.h"

#include "Zel/Os/ZelThread.h"
#include "signaling/ZelSignaling.h"
#include "tests/tls/TlsTestCertificates.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransportAddress.h"
#include "transport/ZelUdpTransport.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsTransport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <map>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// Times passed to the stack config are built from this factor, so one millisecond counts as
// 1,000,000 units: 30 * kMs gives 30,000,000.
constexpr ZelTime kMs = 1000LL * 1000;

/* One side: a stack whose handler answers "re:" + body and counts what it saw. */
struct Peer
{
    ZelQuiloProtocol protocol;
    ZelProtocolStack stack;
    bool built = false;
    // Guards the two maps below. The callbacks fill them while the test thread waits on cv or
    // compares counts.
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, int> handled;
    std::map<std::string, int> completed; /* by response body; "" for none */

    // The parameter m hides the member of the same name, which is why the lock is taken through
    // self->m. The count is raised before the response is sent, so by the time the asker sees a
    // completion, handled already holds the request. The lock is released before the send, so no
    // stack call runs under it.
    static void OnRequest(ZelProtocolStack*, ZelRemoteEntity* remote, ZelTransaction* t, ZelTransactionMessage* m,
                          void* user)
    {
        Peer* self = static_cast<Peer*>(user);
        std::string body = envelope::Message::Of(m)->body;
        {
            std::lock_guard<std::mutex> hold(self->m);
            ++self->handled[body];
        }
        envelope::Message response(false, "re:" + body);
        ZelRemoteEntitySendResponse(remote, &response.base, t);
    }

    // A null response is counted under the empty key instead of being ignored. A transaction that
    // ends unanswered therefore still wakes the waiter, and the test can report it at once rather
    // than wait for its time limit.
    static void OnResponse(ZelTransaction*, ZelTransactionMessage* response, void* user)
    {
        Peer* self = static_cast<Peer*>(user);
        std::lock_guard<std::mutex> hold(self->m);
        ++self->completed[response != nullptr ? envelope::Message::Of(response)->body : ""];
        self->cv.notify_all();
    }

    // The stack is given this Peer's address as callback data, so a Peer must stay where it is
    // from here until Destroy. The result is kept in built, which lets Destroy skip a stack that
    // was never constructed.
    bool Build(ZelTimerManager* timers)
    {
        ZelQuiloProtocolConstruct(&protocol, envelope::Handler(false), ZelAllocatorGetDefault());
        built = ZelProtocolStackConstruct(&stack, &protocol.base, timers, this, ZelAllocatorGetDefault()) != nullptr;
        if (built)
            stack.requestCallback = OnRequest;
        return built;
    }

    /* A listener on the address text (TLS settings added by the caller through `prepare`). */
    ZelTransportSocket* Listen(const char* name, ZelTransport* transport, const ZelProtocolStackConfig* config,
                               const char* address, const std::function<void(ZelTransportAddress*)>& prepare = {})
    {
        ZelProtocolStackAddTransport(&stack, transport, config);
        ZelTransportAddress local;
        ZelTransportAddressConstructFromString(&local, transport, address, strlen(address));
        // Runs after the address text is parsed and before the listener is added, so that whatever
        // it sets on the address is there when the listener is created from it.
        if (prepare)
            prepare(&local);
        ZelTransportSocket* socket = ZelProtocolStackAddListener(&stack, name, transport, &local);
        ZelTransportAddressDestruct(&local);
        return socket;
    }

    void Destroy()
    {
        if (built)
            ZelProtocolStackDestruct(&stack);
        built = false;
    }

    // Takes no lock, because m is not recursive and WaitCompleted runs this as the condition of a
    // wait on m. Unanswered transactions count as well: {"re:m0": 1, "": 1} gives 2.
    int Completed()
    {
        int n = 0;
        for (auto& kv : completed)
            n += kv.second;
        return n;
    }

    // n is a running total since the Peer was created, as nothing resets completed. A second wait
    // on the same Peer has to add the earlier completions to its n.
    bool WaitCompleted(int n)
    {
        return e2e::WaitFor(m, cv, [&] { return Completed() >= n; });
    }
};

// Gives the port in host byte order, ready for text or htons, and 0 when the socket can't tell its
// local address. It is needed after listening on port 0, where the system picks the number.
uint16_t LocalPort(ZelTransportSocket* socket, ZelTransport* transport)
{
    ZelTransportAddress a;
    ZelTransportAddressConstruct(&a, transport);
    uint16_t port = 0;
    if (ZelTransportSocketGetLocalAddress(socket, &a))
        port = a.socketAddress.port;
    ZelTransportAddressDestruct(&a);
    return port;
}

/* Between A (facing port) and B: what A sends reaches B from the relay's other socket and back.
 * Datagrams are dropped, duplicated and held back by a fixed pattern. */
class Relay
{
public:
    uint16_t facingA = 0;

    // Both ports must already be bound, so the listeners come first. The sockets and target
    // addresses are set before the thread starts and do not change while it runs, so Run_ reads
    // them without a lock.
    bool Start(uint16_t portA, uint16_t portB)
    {
        a_ = Open_(&facingA);
        uint16_t unused = 0;
        b_ = Open_(&unused);
        toA_ = Address_(portA);
        toB_ = Address_(portB);
        thread_ = std::thread([this] { Run_(); });
        return a_ >= 0 && b_ >= 0;
    }

    // The thread is joined before the sockets are closed, so Run_ never polls a closed descriptor.
    ~Relay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        close(a_);
        close(b_);
    }

    // Atomic because the relay thread raises them while the test may read them.
    std::atomic<int> dropped{0}, duplicated{0}, reordered{0};

private:
    int a_ = -1, b_ = -1;
    sockaddr_in toA_{}, toB_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;

    static sockaddr_in Address_(uint16_t port)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sa;
    }

    static int Open_(uint16_t* port)
    {
        int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa = Address_(0);
        bind(fd, (sockaddr*)&sa, sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr*)&sa, &len);
        *port = ntohs(sa.sin_port);
        return fd;
    }

    // n numbers the packets of both directions together, starting at 1. Packets 1, 6, 11 are
    // dropped, 3, 10, 17 are held back, and 2, 14, 18 are sent twice. A drop wins over the other
    // rules, so 6 is not duplicated although 6 % 4 is 2.
    void Run_()
    {
        std::string held[2];
        int heldTo = -1;
        unsigned n = 0;
        char buffer[65536];
        while (!stop_)
        {
            pollfd fds[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
            // The 20 ms limit makes the loop look at stop_ again even when no traffic arrives, so
            // the destructor's join does not hang.
            if (poll(fds, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i)
            {
                if (!(fds[i].revents & POLLIN))
                    continue;
                ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    continue;
                // What arrives on one socket leaves through the other. B thus sees b_ as the
                // sender and answers there, and that answer reaches A from a_, the very address A
                // sent to.
                int out = i == 0 ? b_ : a_;
                const sockaddr_in& to = i == 0 ? toB_ : toA_;
                std::string packet(buffer, (size_t)got);
                ++n;
                if (n % 5 == 1)
                {
                    ++dropped;
                    continue;
                }
                if (n % 7 == 3 && heldTo < 0)
                {
                    held[0] = packet;
                    heldTo = i;
                    ++reordered;
                    continue;
                }
                sendto(out, packet.data(), packet.size(), 0, (const sockaddr*)&to, sizeof to);
                if (n % 4 == 2)
                {
                    sendto(out, packet.data(), packet.size(), 0, (const sockaddr*)&to, sizeof to);
                    ++duplicated;
                }
                // A held packet leaves right after the next forwarded one, in whichever direction
                // that goes. Packet 3 follows 4. Packet 10 waits for 12, because 11 is dropped and
                // never gets here.
                if (heldTo >= 0)
                {
                    int heldOut = heldTo == 0 ? b_ : a_;
                    const sockaddr_in& heldAddress = heldTo == 0 ? toB_ : toA_;
                    sendto(heldOut, held[0].data(), held[0].size(), 0, (const sockaddr*)&heldAddress,
                           sizeof heldAddress);
                    heldTo = -1;
                }
            }
        }
    }
};

// Both peers share one loop and one set of transports, so traffic between them passes through real
// sockets but is served by the same engine. Tests choose a transport, make the peers listen, start
// the stacks, and release their remotes before TearDown destroys the stacks.
class ProtocolStackLoopbackTest : public ::testing::Test
{
protected:
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTcpTransport tcp;
    ZelCsTlsTransport tls;
    bool ready = false;
    Peer a, b;
    std::string dir;
    std::unique_ptr<ZelLogCapture> log;

    void SetUp() override
    {
        // Without this, a write to a connection the other end has closed would kill the whole test
        // process instead of returning an error.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelSignalingInitialize());
        ASSERT_TRUE(ZelCsTlsInitialize());
        ZelAllocator* allocator = ZelAllocatorGetDefault();
        // The loop comes first because UDP and TCP are built on its socket engine. TLS comes last
        // because it is layered on the TCP transport and uses the loop's timers.
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-0", ZelThreadGetNormalPriority(), allocator), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator), nullptr);
        ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), allocator), nullptr);
        ASSERT_NE(ZelCsTlsTransportConstruct(&tls, NULL, ZelTcpTransportGetTransport(&tcp),
                                             ZelSocketTimerLoopGetTimerManager(&loop), allocator),
                  nullptr);
        // Set once all four objects exist. TearDown runs even when an assertion above has ended
        // SetUp early, and uses this flag to leave half-built objects alone.
        ready = true;
        log = std::make_unique<ZelLogCapture>(ZelSignalingGetLogCategory(),
                                              std::initializer_list<int32_t>{ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING,
                                                                             ZEL_LOGLEVEL_INFO});
        ASSERT_TRUE(a.Build(ZelSocketTimerLoopGetTimerManager(&loop)));
        ASSERT_TRUE(b.Build(ZelSocketTimerLoopGetTimerManager(&loop)));
    }

    void TearDown() override
    {
        if (HasFailure() && log)
            for (const std::string& line : log->Messages())
                printf("LOG %s\n", line.c_str());
        // Teardown runs against the order of construction: the stacks go before the transports and
        // timers they use, and TLS before the TCP beneath it. The loop is stopped before TCP and
        // UDP are destructed, but is itself destructed after them because they were built on its
        // engine.
        a.Destroy();
        b.Destroy();
        if (ready)
        {
            ZelCsTlsTransportDestruct(&tls);
            ZelSocketTimerLoopStop(&loop);
            ZelTcpTransportDestruct(&tcp);
            ZelUdpTransportDestruct(&udp);
            ZelSocketTimerLoopDestruct(&loop);
        }
        e2e::RemoveTempDir(dir);
        ZelCsTlsUninitialize();
        ZelSignalingUninitialize();
    }

    /* Both stacks listening on loopback ports of their own, started. */
    void StartBoth(ZelTransport* transport, const ZelProtocolStackConfig* config, ZelTransportSocket** sa,
                   ZelTransportSocket** sb)
    {
        *sa = a.Listen("test:a", transport, config, "127.0.0.1:0");
        *sb = b.Listen("test:b", transport, config, "127.0.0.1:0");
        // Port 0 above lets the system choose, so callers learn the real ports through LocalPort.
        // A failed ASSERT leaves this helper but not its caller, hence the ASSERT_NO_FATAL_FAILURE
        // around the calls.
        ASSERT_NE(*sa, nullptr);
        ASSERT_NE(*sb, nullptr);
        ASSERT_TRUE(ZelProtocolStackStart(&a.stack));
        ASSERT_TRUE(ZelProtocolStackStart(&b.stack));
    }

    /* A's remote for B at the loopback port. */
    ZelRemoteEntity* RemoteOfB(ZelTransport* transport, uint16_t port, const char* uri = "test:b")
    {
        std::string text = "127.0.0.1:" + std::to_string(port);
        ZelTransportAddress address;
        ZelTransportAddressConstructFromString(&address, transport, text.c_str(), text.size());
        ZelRemoteEntity* remote = ZelProtocolStackGetRemote(&a.stack, uri, transport, &address);
        ZelTransportAddressDestruct(&address);
        return remote;
    }

    /* n requests from A to B, each answered once and completed once. */
    void Exchange(ZelRemoteEntity* remote, int n)
    {
        // All n requests are sent before any wait, so several can be under way together. Answers
        // may come in any order, since they are matched by body: "m3" must come back as "re:m3".
        for (int i = 0; i < n; ++i)
        {
            envelope::Message request(true, "m" + std::to_string(i));
            ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Peer::OnResponse, &a), nullptr);
        }
        ASSERT_TRUE(a.WaitCompleted(n));
        // Both locks are held together from here on. This can't deadlock with the callbacks, as
        // each of them takes just its own Peer's lock.
        std::lock_guard<std::mutex> hold(a.m);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(a.completed["re:m" + std::to_string(i)], 1) << i;
        EXPECT_EQ(a.completed.count(""), 0u);
        std::lock_guard<std::mutex> holdB(b.m);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(b.handled["m" + std::to_string(i)], 1) << i;
    }
};

TEST_F(ProtocolStackLoopbackTest, DatagramsThroughALossyRelayCompleteEveryRequestOnce)
{
    ZelProtocolStackConfig config;
    ZelProtocolStackConfigConstructDatagram(&config);
    config.packetDelay = 0;
    config.initialRoundTrip = 30 * kMs;
    config.maxRetransTimeout = 100 * kMs;
    /* Enough resends that the relay's pattern cannot eat every copy of one request. */
    config.retransLimit = 40;
    ZelTransport* transport = ZelUdpTransportGetTransport(&udp);
    ZelTransportSocket* sa = nullptr;
    ZelTransportSocket* sb = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartBoth(transport, &config, &sa, &sb));

    Relay relay;
    ASSERT_TRUE(relay.Start(LocalPort(sa, transport), LocalPort(sb, transport)));
    ZelRemoteEntity* relayed = RemoteOfB(transport, relay.facingA);
    Exchange(relayed, 20);
    // The first three packets through the relay are enough for these checks: 1 is dropped, 2 is
    // sent twice and 3 is held back.
    EXPECT_GT(relay.dropped.load(), 0);
    EXPECT_GT(relay.duplicated.load(), 0);
    EXPECT_GT(relay.reordered.load(), 0);
    ZelRemoteEntityDelete(relayed);
}

TEST_F(ProtocolStackLoopbackTest, StreamsCarryRequestsBothWays)
{
    ZelProtocolStackConfig config;
    ZelProtocolStackConfigConstructStream(&config);
    config.packetDelay = 0;
    ZelTransport* transport = ZelTcpTransportGetTransport(&tcp);
    ZelTransportSocket* sa = nullptr;
    ZelTransportSocket* sb = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartBoth(transport, &config, &sa, &sb));
    ZelRemoteEntity* remote = RemoteOfB(transport, LocalPort(sb, transport));
    Exchange(remote, 10);
    /* B answers on the connection A opened, and may ask A on it too. */
    ZelRemoteEntity* back = ZelProtocolStackLookupRemote(&b.stack, "test:a", ZEL_FALSE, NULL, NULL, NULL);
    ASSERT_NE(back, nullptr);
    envelope::Message request(true, "from-b");
    ASSERT_NE(ZelRemoteEntitySendRequest(back, &request.base, Peer::OnResponse, &b), nullptr);
    // Waiting for 1 is right although ten requests have already passed: those completions were
    // counted in A, not in B.
    ASSERT_TRUE(b.WaitCompleted(1));
    EXPECT_EQ(b.completed["re:from-b"], 1);
    EXPECT_FALSE(ZelRemoteEntityIsSecure(back));
    ZelRemoteEntityDelete(back);
    ZelRemoteEntityDelete(remote);
}

// Puts an 8-byte header before the text, ending in the text's length, high byte first and without
// the header itself. A text of 300 bytes gets 0, 0, 1, 44 and makes 308 bytes in all.
std::string Framed(const std::string& text)
{
    uint32_t n = (uint32_t)text.size();
    std::string header = {'Z', 'E', 0, 0, (char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    return header + text;
}

// The body goes in unescaped, which is what lets a caller break the XML on purpose.
std::string Packet(uint32_t id, const std::string& body)
{
    return "<packet xmlns=\"" ZEL_ENV_NAMESPACE "\" srcUri=\"test:raw\" dstUri=\"test:b\"><request id=\"" +
           std::to_string(id) + "\">" + body + "</request></packet>";
}

TEST_F(ProtocolStackLoopbackTest, RawTcpPeerMayCutAndJoinPacketsAnyhow)
{
    ZelProtocolStackConfig config;
    ZelProtocolStackConfigConstructStream(&config);
    config.packetDelay = 0;
    ZelTransport* transport = ZelTcpTransportGetTransport(&tcp);
    ZelTransportSocket* sb = b.Listen("test:b", transport, &config, "127.0.0.1:0");
    ASSERT_NE(sb, nullptr);
    ASSERT_TRUE(ZelProtocolStackStart(&b.stack));

    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Turns off the merging of small writes, so the single-byte writes below tend to travel apart
    // and B has to piece together even the header.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(LocalPort(sb, transport));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (sockaddr*)&sa, sizeof sa), 0);
    /* One packet a byte per write, two in one write, then a malformed one before a good one. */
    for (char byte : Framed(Packet(1, "a")))
        ASSERT_EQ(write(fd, &byte, 1), 1);
    ASSERT_TRUE(e2e::WriteAll(fd, Framed(Packet(2, "b")) + Framed(Packet(3, "c"))));
    // The fourth packet has a correct length but broken XML. B can step over it by that length and
    // must still find the start of the fifth on the same connection.
    ASSERT_TRUE(e2e::WriteAll(fd, Framed(Packet(4, "d</wrong>")) + Framed(Packet(5, "e"))));
    /* Four answers come back framed. */
    std::string answers;
    char buffer[4096];
    // Searches all the text gathered so far, because one read may end in the middle of an answer.
    // The fifth request is the last sent, so the earlier answers are expected to have arrived by
    // then.
    while (answers.find("re:e") == std::string::npos)
    {
        pollfd p = {fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 60000), 0);
        ssize_t got = read(fd, buffer, sizeof buffer);
        // A result of 0 means B closed the connection, so this also fails if the malformed packet
        // costs the peer its connection.
        ASSERT_GT(got, 0);
        answers.append(buffer, (size_t)got);
    }
    close(fd);
    for (const char* body : {"re:a", "re:b", "re:c", "re:e"})
        EXPECT_NE(answers.find(body), std::string::npos) << body;
    std::lock_guard<std::mutex> hold(b.m);
    // Comparing the whole map also proves that the malformed request never reached the handler and
    // that no request was handled twice.
    EXPECT_EQ(b.handled, (std::map<std::string, int>{{"a", 1}, {"b", 1}, {"c", 1}, {"e", 1}}));
}

TEST_F(ProtocolStackLoopbackTest, TlsCarriesRequestsAndIsSecure)
{
    // Kept in the fixture so that TearDown removes the directory even when an assertion ends the
    // test early.
    dir = e2e::MakeTempDir("zelsignalingtls");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(tlstest::MakeCertificates(dir));
    ZelProtocolStackConfig config;
    ZelProtocolStackConfigConstructStream(&config);
    config.packetDelay = 0;
    ZelTransport* transport = &tls.base;
    auto text = [](const std::string& s) {
        ZelString z;
        ZelStringConstructCStr(&z, s.c_str(), ZelAllocatorGetDefault());
        return z;
    };
    /* The TLS socket reports no bound port of its own: B listens on one picked here. */
    uint16_t port = e2e::FreePort();
    std::string listen = "127.0.0.1:" + std::to_string(port);
    // StartBoth does not fit here, since the two sides need different TLS settings: B brings a
    // certificate and its key, while A brings just the CA file.
    ZelTransportSocket* sb = b.Listen("test:b", transport, &config, listen.c_str(), [&](ZelTransportAddress* local) {
        ZelString cert = text(dir + "/good.crt"), key = text(dir + "/good.key");
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(local, &cert, &key, NULL, NULL, NULL, ZEL_FALSE, ZEL_FALSE));
        ZelStringDestruct(&cert);
        ZelStringDestruct(&key);
    });
    ZelTransportSocket* sa = a.Listen("test:a", transport, &config, "127.0.0.1:0", [&](ZelTransportAddress* local) {
        ZelString ca = text(dir + "/ca.crt");
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        ZelStringDestruct(&ca);
    });
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    ASSERT_TRUE(ZelProtocolStackStart(&a.stack));
    ASSERT_TRUE(ZelProtocolStackStart(&b.stack));
    ZelRemoteEntity* remote = RemoteOfB(transport, port);
    Exchange(remote, 5);
    EXPECT_TRUE(ZelRemoteEntityIsSecure(remote));
    ZelRemoteEntityDelete(remote);
}

} // namespace QUILO_UNITY_ID
} // namespace
