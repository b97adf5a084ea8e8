/* The TLS transport over the TCP transport on a socket timer loop, as the engine runs it, against
 * `openssl s_server` on loopback with certificates made at run time. Each test starts and stops
 * its own server. */

#include "tests/support/TlsClientStack.h"
#include "tests/tls/TlsTestCertificates.h"

#include "Zel/Os/ZelThread.h"
#include "transport/ZelSha1.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpConnection.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsConnection.h"
#include "web/ZelCsTlsTransport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using Server = e2e::OpenSslServer;

/* What the user of the TLS connection sees. Callbacks come on the loop's thread. */
struct Events
{
    // This must stay the first member: Of casts the receiver pointer straight back to Events, and
    // the callbacks would otherwise write to the wrong place.
    ZelTransportReceiver head;
    // The head points at this table inside the same object, so an Events must stay where it was
    // constructed.
    ZelTransportReceiverPlugIn table;
    // Guards the results below, which the loop's thread writes while the test's thread waits for
    // them.
    std::mutex m;
    std::condition_variable cv;
    // A count rather than a flag, so that a second report for the same connection shows up.
    int connectResults = 0;
    bool connected = false;
    ZelStatusCode connectStatus = -1;
    int closes = 0;
    ZelStatusCode closedStatus = -1;
    std::string received;
    std::string callbackThread;

    static Events* Of(ZelTransportReceiver* r) { return reinterpret_cast<Events*>(r); }

    // Called with the lock held. The name stays empty if the system cannot supply it.
    void NoteThread()
    {
        char name[32] = "";
        pthread_getname_np(pthread_self(), name, sizeof name);
        callbackThread = name;
    }

    Events()
    {
        // The lambdas capture nothing, so they convert to plain function pointers and must find
        // their Events through the receiver argument. The slots given NULL are not handled here.
        ZelTransportReceiverPlugInConstruct(
            &table, NULL, NULL, NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status) {
                Events* e = Of(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->NoteThread();
                ++e->connectResults;
                e->connected = success != 0;
                e->connectStatus = status;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode status) {
                Events* e = Of(r);
                std::lock_guard<std::mutex> lock(e->m);
                ++e->closes;
                e->closedStatus = status;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t* data, size_t length, uint8_t,
               const ZelSocketPacketInfo*) {
                Events* e = Of(r);
                std::lock_guard<std::mutex> lock(e->m);
                // TLS delivers a byte stream, so one send may arrive in several calls. Tests
                // compare the joined text, not the number of calls.
                e->received.append((const char*)data, length);
                e->cv.notify_all();
            },
            NULL);
        head.plugIn = &table;
    }

    // The condition reads the guarded fields without locking, because the mutex is handed to the
    // helper with the condition variable. The result is false when the time runs out, which a test
    // can use to show that nothing more happens.
    template <typename F> bool WaitFor(F condition, int seconds = 60)
    {
        return e2e::WaitFor(m, cv, condition, seconds);
    }

    // Meant for the time between two rounds, after the old socket is dropped, so that a late
    // callback is not counted in the next round. The thread name is kept.
    void Reset()
    {
        std::lock_guard<std::mutex> lock(m);
        connectResults = closes = 0;
        connected = false;
        connectStatus = closedStatus = -1;
        received.clear();
    }
};

// Returns the raw digest bytes, not hex. Comparing digests keeps a failure message short where the
// data runs to megabytes.
std::string Sha1(const std::string& s)
{
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Digest(s.data(), (uint32_t)s.size(), digest);
    return std::string((const char*)digest, sizeof digest);
}

// The same size and seed give the same bytes, so both ends can be compared without storing a file.
// The byte comes from bits 16 to 23 because the lowest bits of such a generator repeat quickly.
// With seed 7 the first state is 3429651764 and the first byte 0x6C.
std::string Pattern(size_t n, uint32_t seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        s[i] = (char)(seed >> 16);
    }
    return s;
}

/* A TCP relay on loopback between one client and the server. It forwards both ways until the
 * server has sent `cutAfter` bytes, then passes on the header and half the body of the next
 * server record and closes both sides cleanly, so that the client sees the stream end inside a
 * record. */
class CuttingRelay
{
public:
    // Holds the relay's port once Start has succeeded; the client connects here instead of to the
    // server.
    uint16_t port = 0;
    std::atomic<bool> cut{false};
    // Counts bytes passed from server to client, with record headers and the handshake included.
    // It is atomic because the test reads it while the relay's thread may be adding to it.
    std::atomic<size_t> forwardedDown{0};

    // Binding to port 0 lets the system choose, and getsockname reads the choice back. The socket
    // already listens before the thread starts, so a client may connect as soon as this returns.
    bool Start(uint16_t serverPort, size_t cutAfter)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(listener_, (sockaddr*)&sa, sizeof sa) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, (sockaddr*)&sa, &len) != 0)
            return false;
        port = ntohs(sa.sin_port);
        if (pipe(stop_) != 0)
            return false;
        thread_ = std::thread([this, serverPort, cutAfter] { Run(serverPort, cutAfter); });
        return true;
    }

    ~CuttingRelay()
    {
        // The byte written to the pipe is never read, so the pipe stays readable and any later
        // poll in the thread sees the stop as well. The thread is joined before the descriptors it
        // uses are closed.
        if (thread_.joinable())
        {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }

private:
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;

    // A stop request wins even if the descriptor is ready too. Sixty seconds without either also
    // gives false.
    bool WaitReadable(int fd)
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        return poll(p, 2, 60000) > 0 && (p[0].revents != 0) && p[1].revents == 0;
    }

    // A send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error instead of a SIGPIPE.
    static bool SendAll(int fd, const uint8_t* p, size_t n)
    {
        while (n > 0)
        {
            ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= (size_t)w;
        }
        return true;
    }

    void Run(uint16_t serverPort, size_t cutAfter)
    {
        if (!WaitReadable(listener_))
            return;
        int client = accept(listener_, nullptr, nullptr);
        int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(serverPort);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (client < 0 || connect(server, (sockaddr*)&sa, sizeof sa) != 0)
        {
            close(client);
            close(server);
            return;
        }
        // A TLS record starts with five bytes: type, two of version and two of length. These
        // counters live outside the loop because a header or body may be split over several reads.
        uint8_t header[5];
        size_t headerHave = 0, bodyLeft = 0;
        // SIZE_MAX means that the cut has no place yet; it then never limits the minimum taken
        // below.
        size_t cutLeft = SIZE_MAX; /* body bytes still to pass on once the cut is placed */
        uint8_t buffer[16384];
        for (bool open = true; open;)
        {
            pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 3, 60000) <= 0 || p[2].revents != 0)
                break;
            // Testing for any event, not just POLLIN, lets recv discover a hang-up or an error.
            if (p[0].revents != 0)
            {
                ssize_t n = recv(client, buffer, sizeof buffer, 0);
                open = n > 0 && SendAll(server, buffer, (size_t)n);
            }
            if (open && p[1].revents != 0)
            {
                ssize_t n = recv(server, buffer, sizeof buffer, 0);
                // If the server ends before the cut is placed, the relay stops with cut still
                // false, which the test can tell apart.
                if (n <= 0)
                    break;
                /* Walk the record framing to find where to stop. */
                size_t pass = 0;
                // The walk stops where the cut falls. Bytes after that point in the buffer are not
                // counted in pass and so are never sent on.
                while (pass < (size_t)n && cutLeft != 0)
                {
                    if (headerHave < sizeof header)
                    {
                        header[headerHave++] = buffer[pass++];
                        if (headerHave == sizeof header)
                        {
                            // The length is big-endian: bytes 0x40 and 0x11 give 16401.
                            bodyLeft = ((size_t)header[3] << 8) | header[4];
                            // forwardedDown covers earlier reads and pass covers this one. A body
                            // of at least 2 makes the half neither empty nor complete: of 16401
                            // bytes, 8200 go through and 8201 are withheld.
                            if (forwardedDown + pass >= cutAfter && bodyLeft >= 2)
                                cutLeft = bodyLeft / 2;
                            // A record without a body is finished with its header, so the next
                            // byte starts a new header.
                            if (bodyLeft == 0)
                                headerHave = 0;
                        }
                        continue;
                    }
                    // Takes no more than the record, the buffer and the cut allow. A partly read
                    // body goes on with the next read.
                    size_t take = std::min({bodyLeft, (size_t)n - pass, cutLeft});
                    pass += take;
                    bodyLeft -= take;
                    if (cutLeft != SIZE_MAX)
                        cutLeft -= take;
                    if (bodyLeft == 0)
                        headerHave = 0;
                }
                open = SendAll(client, buffer, pass);
                forwardedDown += pass;
                if (cutLeft == 0)
                {
                    // Set before the sockets close, so a client that has seen the stream end finds
                    // it true.
                    cut = true;
                    break;
                }
            }
        }
        /* A clean close on both sides: the client must tell a cut record from a normal end. */
        close(client);
        close(server);
    }
};

// The client stack supplies the transports, the socket and the connection. A test creates its
// socket and starts its server in either order, but Connect needs both.
class TlsE2eTest : public ::testing::Test, protected e2e::TlsClientStack
{
protected:
    std::string dir;
    Server server;
    Events events;

    void SetUp() override
    {
        // Writing to a server that has already gone then fails with an error instead of ending the
        // whole test process.
        signal(SIGPIPE, SIG_IGN);
        // Build returns null on success and otherwise a text that names what failed.
        const char* failed = Build(ZelAllocatorGetDefault());
        ASSERT_EQ(failed, nullptr) << failed;
        dir = e2e::MakeTempDir("zeltlse2e");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(tlstest::MakeCertificates(dir));
    }

    void TearDown() override
    {
        // The socket goes before the transports beneath it, and the server stops before the
        // directory it writes to is removed. The events outlive both, being a member of the
        // fixture.
        DropSocket();
        server.Stop();
        Destroy();
        e2e::RemoveTempDir(dir);
    }

    /* A client socket: no local address, so the TCP socket beneath only connects. */
    void CreateSocket(bool trustCa, const char* psk = nullptr)
    {
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, &tls.base), nullptr);
        ZelString ca;
        ZelStringConstructCStr(&ca, (dir + "/ca.crt").c_str(), ZelAllocatorGetDefault());
        // Without this step the address carries no authority of its own, which the case with an
        // untrusted good server relies on.
        if (trustCa)
        {
            EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        }
        ZelStringDestruct(&ca);
        if (psk != nullptr)
        {
            ZelString key, identity;
            ZelStringConstructCStr(&key, psk, ZelAllocatorGetDefault());
            ZelStringConstructCStr(&identity, "Client_identity", ZelAllocatorGetDefault());
            EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&local, &key, &identity, NULL));
            ZelStringDestruct(&key);
            ZelStringDestruct(&identity);
        }
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(&tls.base, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        // Callbacks may come from here on, so the events must outlive the socket.
        ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
    }

    // The name selects a certificate and key pair made in SetUp, such as good or expired.
    void StartServer(const std::string& certificate)
    {
        ASSERT_TRUE(server.Start(dir, {"-cert", dir + "/" + certificate + ".crt", "-key",
                                       dir + "/" + certificate + ".key"}));
    }

    /* Connects and waits for the one connect result. */
    void Connect(const char* host = "localhost", uint16_t port = 0)
    {
        // Port 0 stands for the running server's port, so the server must be started first unless
        // another port is given.
        std::string text = std::string(host) + ":" + std::to_string(port != 0 ? port : server.port);
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &tls.base, text.c_str(), text.size()), nullptr);
        int32_t state = -1;
        ZelStatusCode status = -1;
        connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr) << std::hex << status;
        // Creating the connection just begins the work. Its outcome arrives later by callback, and
        // the wait below ends on success and failure alike, so callers must check connected.
        EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
        ASSERT_TRUE(events.WaitFor([&] { return events.connectResults > 0; }));
    }

    /* s_server writes what it got as it goes; waits until `size` bytes are there. */
    std::string ServerReceived(size_t size)
    {
        std::string got;
        // The whole file is read again on each poll. If the bytes never come, whatever is there is
        // returned, so callers must still compare the content.
        e2e::PollUntil([&] { return (got = server.Output()).size() >= size; });
        return got;
    }
};

TEST_F(TlsE2eTest, GoodServerCarriesLargeTransfersBothWays)
{
    CreateSocket(true);
    StartServer("good");
    Connect();
    ASSERT_TRUE(events.connected) << std::hex << events.connectStatus;
    EXPECT_EQ(events.callbackThread, "Sockets-0");

    // The sizes are uneven on purpose for the pieces: 4194304 bytes go up as 41 sends of 100000
    // and one of 94304, and 3146505 come down. Different seeds keep one direction's data from
    // passing for the other's.
    std::string up = Pattern(4 << 20, 7), down = Pattern((3 << 20) + 777, 9);
    /* Both directions at once: our sends race the loop thread's reads on the same session. */
    std::thread feeder([&] { server.Send(down); });
    for (size_t at = 0; at < up.size(); at += 100000)
        ASSERT_TRUE(ZelTransportConnectionSend(connection, up.data() + at, std::min<size_t>(100000, up.size() - at)));
    feeder.join();
    // The wait accepts too many bytes as well; the exact size check after it catches a surplus.
    ASSERT_TRUE(events.WaitFor([&] { return events.received.size() >= down.size(); }));
    EXPECT_EQ(events.received.size(), down.size());
    EXPECT_EQ(Sha1(events.received), Sha1(down));
    std::string got = ServerReceived(up.size());
    EXPECT_EQ(got.size(), up.size());
    EXPECT_EQ(Sha1(got), Sha1(up));
    EXPECT_EQ(events.closes, 0);
}

TEST_F(TlsE2eTest, AddressHostsCheckAgainstAddressEntries)
{
    CreateSocket(true);
    StartServer("good");
    /* Only the counted part of the text is the address: the port must not run on into "99". */
    std::string text = "127.0.0.1:" + std::to_string(server.port), longer = text + "99";
    ZelTransportAddress remote;
    ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &tls.base, longer.c_str(), text.size()), nullptr);
    int32_t state = -1;
    ZelStatusCode status = -1;
    connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
    ZelTransportAddressDestruct(&remote);
    ASSERT_NE(connection, nullptr) << std::hex << status;
    ASSERT_TRUE(events.WaitFor([&] { return events.connectResults > 0; }));
    EXPECT_TRUE(events.connected) << std::hex << events.connectStatus;
}

TEST_F(TlsE2eTest, BadServersFailWithTheirStatus)
{
    struct Case
    {
        const char* certificate;
        bool trustCa;
        // A wrong host name has its own status because the chain itself verifies; an expired or
        // unknown certificate fails the handshake.
        ZelStatusCode status;
    } cases[] = {
        {"expired", true, ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED},
        {"self", true, ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED},
        {"wronghost", true, ZEL_CS_TLS_STATUS_HOST_NAME_MISMATCH},
        /* Without a CA of its own the client trusts only the system's authorities. */
        {"good", false, ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.certificate);
        // Trust is set on the socket's local address, so each case needs a new socket.
        CreateSocket(c.trustCa);
        StartServer(c.certificate);
        Connect();
        EXPECT_FALSE(events.connected);
        EXPECT_EQ(events.connectStatus, c.status);
        /* Exactly one report, and a failed handshake is never followed by a close. */
        EXPECT_FALSE(events.WaitFor([&] { return events.connectResults > 1 || events.closes > 0; }, 1));
        // The socket is dropped before the reset, so that this case's callbacks cannot leak into
        // the next.
        DropSocket();
        server.Stop();
        events.Reset();
    }
}

TEST_F(TlsE2eTest, PreSharedKeyAgainstServerWithoutCertificate)
{
    /* 16 bytes 00..0f, as Base64 for us and as hex for the server. */
    CreateSocket(false, "AAECAwQFBgcICQoLDA0ODw==");
    // The server has no certificate, so the shared key is the sole proof of identity. TLS 1.2 is
    // pinned because its handshake has suites keyed by the shared key alone.
    ASSERT_TRUE(server.Start(dir, {"-psk", "000102030405060708090a0b0c0d0e0f", "-nocert", "-tls1_2"}));
    Connect();
    ASSERT_TRUE(events.connected) << std::hex << events.connectStatus;
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "ping\n", 5));
    server.Send("pong\n");
    ASSERT_TRUE(events.WaitFor([&] { return events.received == "pong\n"; }));
    EXPECT_EQ(ServerReceived(5), "ping\n");
}

TEST_F(TlsE2eTest, ServerWithoutCertificateFailsWhileVerifying)
{
    /* An anonymous suite lets the server send no certificate at all: only the switched-off checks
     * may accept that. */
    for (bool verify : {true, false})
    {
        SCOPED_TRACE(verify ? "verifying" : "not verifying");
        // Built by hand rather than through CreateSocket, which sets no cipher list.
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, &tls.base), nullptr);
        ZelString ciphers;
        // OpenSSL refuses anonymous suites above security level 0, so both sides lower it. The
        // server is also held to TLS 1.2, as TLS 1.3 has no such suites.
        ZelStringConstructCStr(&ciphers, "aNULL:@SECLEVEL=0", ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsCipherList(&local, &ciphers));
        ZelStringDestruct(&ciphers);
        if (!verify)
        {
            EXPECT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, NULL, NULL, ZEL_FALSE, ZEL_FALSE));
            // The host name check is switched off separately, since without a certificate there is
            // no name to compare.
            EXPECT_TRUE(ZelCsTlsTransportAddressSetRemoteHostName(&local, NULL, 0, ZEL_FALSE));
        }
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(&tls.base, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
        ASSERT_TRUE(server.Start(dir, {"-nocert", "-cipher", "aNULL:@SECLEVEL=0", "-tls1_2"}));
        Connect();
        // Both rounds face the same kind of server, so the outcome depends on the checks alone.
        EXPECT_EQ(events.connected, !verify) << std::hex << events.connectStatus;
        if (verify)
        {
            EXPECT_EQ(events.connectStatus, ZEL_CS_TLS_STATUS_HANDSHAKE_FAILED);
        }
        DropSocket();
        server.Stop();
        events.Reset();
    }
}

TEST_F(TlsE2eTest, NoServerFailsTheConnect)
{
    CreateSocket(true);
    // The port was free a moment ago and nothing listens on it, so the TCP connect beneath TLS
    // fails. The status comes from below, hence the loose check for non-zero.
    Connect("localhost", e2e::FreePort());
    EXPECT_FALSE(events.connected);
    EXPECT_NE(events.connectStatus, 0);
}

TEST_F(TlsE2eTest, ServerGoingAwayIsReported)
{
    CreateSocket(true);
    StartServer("good");
    Connect();
    ASSERT_TRUE(events.connected);
    server.Stop();
    ASSERT_TRUE(events.WaitFor([&] { return events.closes > 0; }));
    EXPECT_EQ(events.closes, 1);
    // The connection object is still there after the close was reported, but it must refuse data.
    EXPECT_FALSE(ZelTransportConnectionSend(connection, "late", 4));
}

TEST_F(TlsE2eTest, SendTheTcpSenderRefusesEndsTheSession)
{
    /* The sender takes all of a send or none of it; one large send is refused outright. */
    ZelTcpTransportSetMaxSendBufferSize(&tcp, 64 << 10);
    CreateSocket(true);
    StartServer("good");
    Connect();
    ASSERT_TRUE(events.connected) << std::hex << events.connectStatus;
    /* A round trip, so that nothing the server sent after its handshake is still on its way. */
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "hello\n", 6));
    server.Send("ack\n");
    ASSERT_TRUE(events.WaitFor([&] { return events.received == "ack\n"; }));

    // One mebibyte against a limit of 64 KiB: the sender cannot hold it, whatever it has already
    // drained.
    std::string large = Pattern(1 << 20, 5);
    EXPECT_FALSE(ZelTransportConnectionSend(connection, large.data(), large.size()));
    /* Even once the sender would take it, what the user was told failed never goes out. */
    ZelTransportConnection* base = reinterpret_cast<ZelCsTlsTransportConnection*>(connection)->baseConnection;
    // The TCP connection embeds the base connection as a member, so subtracting that member's
    // offset leads back to the whole object and its sender.
    ZelAsyncSenderSetMaxBufferSize(
        &reinterpret_cast<ZelTcpConnection*>((char*)base - offsetof(ZelTcpConnection, connection))->sender,
        ZEL_ASYNCSENDER_DEFAULT_MAX_BUFFER_SIZE);
    // Five bytes would now fit easily, so a refusal here comes from the ended session and not from
    // the buffer limit.
    EXPECT_FALSE(ZelTransportConnectionSend(connection, "more\n", 5));
    ASSERT_TRUE(events.WaitFor([&] { return events.closes > 0; }));
    EXPECT_EQ(events.closedStatus, ZEL_CS_TLS_STATUS_SEND_FAILED);
    // The server's exit is awaited first, so its output file can no longer grow when it is
    // compared.
    e2e::PollUntil([&] { return server.child.Exited(); });
    EXPECT_EQ(server.Output(), "hello\n");
}

TEST_F(TlsE2eTest, PeerCutInsideARecordIsReportedAsAReadFailure)
{
    CreateSocket(true);
    StartServer("good");
    CuttingRelay relay;
    /* Well past the handshake and into the application data. */
    ASSERT_TRUE(relay.Start(server.port, 256 << 10));
    // The relay changes the port but not the host name, so the certificate still matches.
    Connect("localhost", relay.port);
    ASSERT_TRUE(events.connected) << std::hex << events.connectStatus;

    // Two mebibytes is well above the cut at 262144 bytes, so the server still has data to send
    // when the cut comes.
    std::string down = Pattern(2 << 20, 3);
    std::thread feeder([&] { server.Send(down); });
    bool reported = events.WaitFor([&] { return events.closes > 0; }, 60);
    server.child.Kill(); /* unblocks the feeder once nobody reads any more */
    feeder.join();
    // Stop follows the join, so the feeder is no longer writing when the server's pipe is closed.
    server.Stop();
    ASSERT_TRUE(reported) << "no close after " << relay.forwardedDown << " bytes";
    EXPECT_TRUE(relay.cut);
    // The TCP stream ends normally here, so the status must come from the incomplete record.
    EXPECT_EQ(events.closedStatus, ZEL_CS_TLS_STATUS_READ_FAILED);
    EXPECT_EQ(events.closes, 1);
    /* Whatever came through whole is the start of what was sent. */
    std::lock_guard<std::mutex> lock(events.m);
    // Less than everything must have arrived, and the comparison below would expose any bytes
    // delivered from the cut record that differ from what was sent.
    EXPECT_LT(events.received.size(), down.size());
    EXPECT_EQ(events.received, down.substr(0, events.received.size()));
}

} // namespace QUILO_UNITY_ID
} // namespace
