/* The TLS transport against `openssl s_server` on loopback, with certificates made by the
 * openssl command at run time. Each test starts and stops its own server. */

#include "transport/ZelSha1.h"
#include "transport/ZelTransport.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace
{

/* ---- a plain blocking TCP stream transport: one reader thread per connection ---- */

struct TcpConnection
{
    ZelTransportConnection head;
    int fd = -1;
    void* userData = nullptr;
    ZelTransportReceiver* receiver = nullptr;
    std::thread reader;
    std::mutex sendLock;
};

struct TcpTransport
{
    ZelTransport head;
    ZelTransportPlugIn table;
    ZelTransportSocketPlugIn socketTable;
    ZelTransportConnectionPlugIn connectionTable;
};

struct TcpSocket
{
    ZelTransportSocket head;
    TcpTransport* transport;
    ZelTransportReceiver* receiver = nullptr;
};

void ReadLoop_(TcpConnection* c)
{
    uint8_t buffer[16384];
    for (;;)
    {
        ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            c->receiver->plugIn->ConnectionClosed(c->receiver, &c->head, c->userData, n == 0 ? 0 : errno);
            return;
        }
        c->receiver->plugIn->ProcessData(c->receiver, &c->head, c->userData, buffer, (size_t)n, 0, NULL);
    }
}

ZelTransportSocket* TcpCreateSocket_(ZelTransport* t, const ZelTransportAddress*, ZelStatusCode* status)
{
    TcpSocket* s = new TcpSocket;
    s->transport = reinterpret_cast<TcpTransport*>(t);
    ZelTransportSocketConstructBase(&s->head, &s->transport->socketTable);
    if (status)
        *status = 0;
    return &s->head;
}

void TcpDestroySocket_(ZelTransport*, ZelTransportSocket* socket)
{
    ZelTransportSocketDestructBase(socket);
    delete reinterpret_cast<TcpSocket*>(socket);
}

ZelBool TcpStart_(ZelTransportSocket* socket, ZelTransportReceiver* receiver, ZelStatusCode* status)
{
    reinterpret_cast<TcpSocket*>(socket)->receiver = receiver;
    if (status)
        *status = 0;
    return ZEL_TRUE;
}

void TcpStop_(ZelTransportSocket*) {}

/* Connects at once, so the TLS handshake starts from the TLS layer's create call. */
ZelTransportConnection* TcpCreateConnection_(ZelTransportSocket* socket, const ZelTransportAddress* remote,
                                             void* userData, int32_t* state, ZelStatusCode* status)
{
    TcpSocket* s = reinterpret_cast<TcpSocket*>(socket);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(remote->socketAddress.port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&sa, sizeof sa) != 0)
    {
        *status = errno;
        *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
        close(fd);
        return NULL;
    }
    TcpConnection* c = new TcpConnection;
    c->head.plugIn = &s->transport->connectionTable;
    c->fd = fd;
    c->userData = userData;
    c->receiver = s->receiver;
    *state = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    *status = 0;
    /* The reader starts once the TLS layer has the connection in hand. */
    std::thread([c] { ReadLoop_(c); }).swap(c->reader);
    return &c->head;
}

void TcpDestroyConnection_(ZelTransportSocket*, ZelTransportConnection* connection)
{
    TcpConnection* c = reinterpret_cast<TcpConnection*>(connection);
    shutdown(c->fd, SHUT_RDWR);
    if (c->reader.get_id() == std::this_thread::get_id())
        c->reader.detach();
    else if (c->reader.joinable())
        c->reader.join();
    close(c->fd);
    delete c;
}

ZelBool TcpSend_(ZelTransportConnection* connection, const void* data, size_t length)
{
    TcpConnection* c = reinterpret_cast<TcpConnection*>(connection);
    std::lock_guard<std::mutex> lock(c->sendLock);
    const char* p = static_cast<const char*>(data);
    while (length > 0)
    {
        ssize_t n = send(c->fd, p, length, MSG_NOSIGNAL);
        if (n <= 0)
            return ZEL_FALSE;
        p += n;
        length -= (size_t)n;
    }
    return ZEL_TRUE;
}

ZelTransportAddress* TcpFromString_(ZelTransport*, ZelTransportAddress* address, const char* text, size_t length)
{
    std::string t(text, length);
    ZelSocketAddress sa{};
    sa.family = ZEL_AF_INET;
    sa.address[0] = 127;
    sa.address[3] = 1;
    size_t colon = t.rfind(':');
    sa.port = colon == std::string::npos ? 0 : (uint16_t)atoi(t.c_str() + colon + 1);
    ZelTransportAddressSetSocketAddress(address, &sa);
    return address;
}

const char* TcpName_(ZelTransport*)
{
    return "TestTcp";
}

/* ---- what the user of the TLS connection sees ---- */

struct Events
{
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::mutex m;
    std::condition_variable cv;
    int connectResults = 0;
    bool connected = false;
    ZelStatusCode connectStatus = -1;
    bool closed = false;
    ZelStatusCode closedStatus = -1;
    std::string received;

    Events()
    {
        ZelTransportReceiverPlugInConstruct(
            &table, NULL, NULL, NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status) {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                ++e->connectResults;
                e->connected = success != 0;
                e->connectStatus = status;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode status) {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->closed = true;
                e->closedStatus = status;
                e->cv.notify_all();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t* data, size_t length, uint8_t,
               const ZelSocketPacketInfo*) {
                Events* e = reinterpret_cast<Events*>(r);
                std::lock_guard<std::mutex> lock(e->m);
                e->received.append((const char*)data, length);
                e->cv.notify_all();
            },
            NULL);
        head.plugIn = &table;
    }

    template <typename F> bool WaitFor(F condition, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(seconds), condition);
    }
};

std::string Sha1(const std::string& s)
{
    uint8_t digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Digest(s.data(), (uint32_t)s.size(), digest);
    return std::string((const char*)digest, sizeof digest);
}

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

/* ---- the openssl command ---- */

int RunCommand(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str());
}

uint16_t FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&sa, sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr*)&sa, &len);
    close(fd);
    return ntohs(sa.sin_port);
}

/* One s_server: its stdin feeds what it sends, its stdout collects what it received. */
struct Server
{
    pid_t pid = -1;
    int input = -1;
    std::string outputPath;
    uint16_t port = 0;

    bool Start(const std::string& dir, const std::vector<std::string>& arguments)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            port = FreePort();
            outputPath = dir + "/server.out";
            int pipeFds[2];
            if (pipe(pipeFds) != 0)
                return false;
            pid = fork();
            if (pid == 0)
            {
                dup2(pipeFds[0], 0);
                int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(out, 1);
                int err = open((dir + "/server.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(err, 2);
                close(pipeFds[1]);
                std::vector<std::string> all = {"openssl", "s_server", "-quiet", "-accept",
                                                "127.0.0.1:" + std::to_string(port), "-naccept", "1"};
                all.insert(all.end(), arguments.begin(), arguments.end());
                std::vector<char*> argv;
                for (auto& a : all)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                execvp("openssl", argv.data());
                _exit(127);
            }
            close(pipeFds[0]);
            input = pipeFds[1];
            if (WaitListening())
                return true;
            Stop();
        }
        return false;
    }

    /* Ready once a probe connection is refused no more; the probe is not accepted as the one
     * connection, since s_server counts only completed handshakes toward -naccept. */
    bool WaitListening()
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return false; /* port taken, or bad arguments */
            }
            FILE* ss = popen(("ss -Hltn sport = :" + std::to_string(port)).c_str(), "r");
            char line[256] = "";
            bool listening = ss != nullptr && fgets(line, sizeof line, ss) != nullptr;
            if (ss != nullptr)
                pclose(ss);
            if (listening)
                return true;
            poll(nullptr, 0, 10);
        }
        return false;
    }

    void Send(const std::string& data)
    {
        const char* p = data.data();
        size_t left = data.size();
        while (left > 0)
        {
            ssize_t n = write(input, p, left);
            if (n <= 0)
                return;
            p += n;
            left -= (size_t)n;
        }
    }

    std::string Output() const
    {
        std::string s;
        FILE* f = fopen(outputPath.c_str(), "rb");
        if (f == nullptr)
            return s;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            s.append(buffer, n);
        fclose(f);
        return s;
    }

    void Stop()
    {
        if (input >= 0)
            close(input);
        input = -1;
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    ~Server() { Stop(); }
};

class TlsE2eTest : public ::testing::Test
{
protected:
    TcpTransport tcp;
    ZelCsTlsTransport tls;
    std::string dir;
    Server server;
    Events events;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;

    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(ZelCsTlsInitialize());
        ZelTransportPlugInConstruct(&tcp.table, TcpCreateSocket_, NULL, TcpDestroySocket_, NULL, NULL, TcpFromString_,
                                    NULL, NULL, NULL, TcpName_, TcpName_, NULL, NULL, NULL, NULL);
        ZelTransportSocketPlugInConstruct(&tcp.socketTable, TcpStart_, NULL, TcpStop_, TcpCreateConnection_,
                                          TcpDestroyConnection_, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
        ZelTransportConnectionPlugInConstruct(&tcp.connectionTable, NULL, NULL, TcpSend_, NULL, NULL, NULL, NULL,
                                              NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
        tcp.head.plugIn = &tcp.table;
        ASSERT_NE(ZelCsTlsTransportConstruct(&tls, NULL, &tcp.head, NULL, ZelAllocatorGetDefault()), nullptr);
        char pattern[] = "/tmp/zeltlse2eXXXXXX";
        dir = mkdtemp(pattern);
        MakeCertificates();
    }

    void TearDown() override
    {
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        if (socket != nullptr)
            ZelTransportDestroySocket(&tls.base, socket);
        server.Stop();
        ZelCsTlsTransportDestruct(&tls);
        ZelCsTlsUninitialize();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    void MakeCertificates()
    {
        std::string d = dir + "/";
        auto leaf = [&](const std::string& name, const std::string& ca, const std::string& san,
                        const std::string& dates) {
            ASSERT_EQ(RunCommand("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" + name +
                          " -keyout " + d + name + ".key -out " + d + name + ".csr"),
                      0);
            std::string ext = d + name + ".ext";
            FILE* f = fopen(ext.c_str(), "w");
            fprintf(f, "subjectAltName=%s\n", san.c_str());
            fclose(f);
            ASSERT_EQ(RunCommand("openssl x509 -req -in " + d + name + ".csr -CA " + d + ca + ".crt -CAkey " + d + ca +
                          ".key -CAcreateserial -extfile " + ext + " " + dates + " -out " + d + name + ".crt"),
                      0);
        };
        ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=TestCA "
                      "-keyout " + d + "ca.key -out " + d + "ca.crt"),
                  0);
        leaf("good", "ca", "DNS:localhost,IP:127.0.0.1", "-days 30");
        leaf("wronghost", "ca", "DNS:elsewhere.test", "-days 30");
        /* Expired: its validity ended a day before it began. */
        leaf("expired", "ca", "DNS:localhost", "-days -1");
        ASSERT_EQ(RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost "
                      "-addext subjectAltName=DNS:localhost -keyout " + d + "self.key -out " + d + "self.crt"),
                  0);
    }

    void CreateSocket(bool trustCa, const char* psk = nullptr)
    {
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstructFromString(&local, &tls.base, "127.0.0.1:0", 11), nullptr);
        ZelString ca;
        ZelStringConstructCStr(&ca, (dir + "/ca.crt").c_str(), ZelAllocatorGetDefault());
        if (trustCa)
        {
            ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsInfo(&local, NULL, NULL, NULL, &ca, NULL, ZEL_FALSE, ZEL_TRUE));
        }
        if (psk != nullptr)
        {
            ZelString key, identity;
            ZelStringConstructCStr(&key, psk, ZelAllocatorGetDefault());
            ZelStringConstructCStr(&identity, "Client_identity", ZelAllocatorGetDefault());
            ASSERT_TRUE(ZelCsTlsTransportAddressSetTlsPreSharedKey(&local, &key, &identity, NULL));
            ZelStringDestruct(&key);
            ZelStringDestruct(&identity);
        }
        ZelStringDestruct(&ca);
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(&tls.base, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &events.head, &status));
    }

    void StartServer(const std::string& certificate)
    {
        ASSERT_TRUE(server.Start(dir, {"-cert", dir + "/" + certificate + ".crt", "-key",
                                       dir + "/" + certificate + ".key"}));
    }

    void Connect(const char* host = "localhost")
    {
        std::string text = std::string(host) + ":" + std::to_string(server.port);
        ZelTransportAddress remote;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, &tls.base, text.c_str(), text.size()), nullptr);
        int32_t state = -1;
        ZelStatusCode status = -1;
        connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr) << std::hex << status;
        ASSERT_TRUE(events.WaitFor([&] { return events.connectResults > 0; }));
    }
};

TEST_F(TlsE2eTest, GoodServerCarriesLargeTransfersBothWays)
{
    CreateSocket(true);
    StartServer("good");
    Connect();
    ASSERT_TRUE(events.connected) << std::hex << events.connectStatus;

    std::string up = Pattern(4 << 20, 7), down = Pattern((3 << 20) + 777, 9);
    for (size_t at = 0; at < up.size(); at += 100000)
        ASSERT_TRUE(ZelTransportConnectionSend(connection, up.data() + at, std::min<size_t>(100000, up.size() - at)));
    server.Send(down);
    ASSERT_TRUE(events.WaitFor([&] { return events.received.size() >= down.size(); }));
    EXPECT_EQ(Sha1(events.received), Sha1(down));
    /* s_server writes what it got as it goes; wait until all of it is there. */
    std::string got;
    for (int i = 0; i < 6000 && (got = server.Output()).size() < up.size(); ++i)
        poll(nullptr, 0, 10);
    EXPECT_EQ(got.size(), up.size());
    EXPECT_EQ(Sha1(got), Sha1(up));
}

TEST_F(TlsE2eTest, AddressHostsCheckAgainstAddressEntries)
{
    CreateSocket(true);
    StartServer("good");
    Connect("127.0.0.1");
    EXPECT_TRUE(events.connected) << std::hex << events.connectStatus;
}

TEST_F(TlsE2eTest, BadServersFailWithTheirStatus)
{
    struct Case
    {
        const char* certificate;
        bool trustCa;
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
        CreateSocket(c.trustCa);
        StartServer(c.certificate);
        Connect();
        EXPECT_FALSE(events.connected);
        EXPECT_EQ(events.connectStatus, c.status);
        ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
        ZelTransportDestroySocket(&tls.base, socket);
        socket = nullptr;
        server.Stop();
        events.connectResults = 0;
    }
}

TEST_F(TlsE2eTest, PreSharedKeyAgainstServerWithoutCertificate)
{
    /* 16 bytes 00..0f, as Base64 for us and as hex for the server. */
    CreateSocket(false, "AAECAwQFBgcICQoLDA0ODw==");
    ASSERT_TRUE(server.Start(dir, {"-psk", "000102030405060708090a0b0c0d0e0f", "-nocert", "-tls1_2"}));
    Connect();
    ASSERT_TRUE(events.connected) << std::hex << events.connectStatus;
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "ping\n", 5));
    server.Send("pong\n");
    ASSERT_TRUE(events.WaitFor([&] { return events.received == "pong\n"; }));
    std::string got;
    for (int i = 0; i < 6000 && (got = server.Output()).size() < 5; ++i)
        poll(nullptr, 0, 10);
    EXPECT_EQ(got, "ping\n");
}

TEST_F(TlsE2eTest, ServerGoingAwayIsReported)
{
    CreateSocket(true);
    StartServer("good");
    Connect();
    ASSERT_TRUE(events.connected);
    server.Stop();
    ASSERT_TRUE(events.WaitFor([&] { return events.closed; }));
}

} // namespace
