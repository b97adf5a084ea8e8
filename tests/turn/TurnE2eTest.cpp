/* The TURN client against a real TURN server on loopback: allocate, refresh, release, and a wrong
   password answered by the server's own reason. */
#include "Zel/Os/ZelLog.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTurnClient.h"
#include "transport/ZelUdpTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace
{

uint16_t FreeUdpPort()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&sa, sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd, (sockaddr*)&sa, &len);
    close(fd);
    return ntohs(sa.sin_port);
}

/* True once a binding request to the port gets any STUN answer. */
bool AnswersBinding(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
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

struct TurnServer
{
    pid_t pid = -1;
    uint16_t port = 0;
    std::string dir;

    bool Start(const std::string& directory)
    {
        dir = directory;
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            port = FreeUdpPort();
            uint16_t relayBase = (uint16_t)(50000 + (port % 10000));
            std::ofstream conf(dir + "/turnserver.conf");
            conf << "listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=" << port << "\n"
                 << "min-port=" << relayBase << "\nmax-port=" << relayBase + 200 << "\n"
                 << "realm=test.local\nlt-cred-mech\nuser=alice:secret1\nfingerprint\nno-tls\nno-dtls\nno-cli\n"
                 << "allow-loopback-peers\nmax-allocate-lifetime=4\n"
                 << "pidfile=" << dir << "/turnserver.pid\nlog-file=" << dir << "/turn.log\nsimple-log\nverbose\n"
                 << "userdb=" << dir << "/turndb\n";
            conf.close();
            pid = fork();
            if (pid == 0)
            {
                int out = open((dir + "/turnserver.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(out, 1);
                dup2(out, 2);
                std::string path = dir + "/turnserver.conf";
                execlp("turnserver", "turnserver", "-c", path.c_str(), (char*)nullptr);
                _exit(127);
            }
            for (int i = 0; i < 200; ++i)
            {
                if (waitpid(pid, nullptr, WNOHANG) == pid)
                {
                    pid = -1;
                    break;
                }
                if (AnswersBinding(port))
                    return true;
            }
            Stop();
        }
        return false;
    }

    void Stop()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~TurnServer() { Stop(); }
};

/* What the allocation reported, and the TURN log lines. */
struct Events
{
    ZelTurnListener listener;
    ZelTurnAllocationListener table;
    ZelLogListener log;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    int completes = 0;
    bool success = false;
    int32_t reason = -1;
    int closes = 0;
    int32_t closeReason = -1;
    int credentialRequests = 0;
    std::string realm;

    Events()
    {
        ZelTurnAllocationListenerConstruct(&table, Complete, Credentials, Closed, NULL, Channel, ChannelClosed, Data,
                                           NULL, NULL, NULL, NULL);
        listener.table = &table;
        EXPECT_GE(ZelTurnGetLogCategory(), 0);
        ZelLogListenerConstruct(&log, Capture, this, ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelLogListenerApplyFilter(&log, "all@ZelTurn", ZEL_FALSE));
        EXPECT_TRUE(ZelLogAddListener(&log));
    }
    ~Events()
    {
        ZelLogRemoveListener(&log);
        ZelLogListenerDestruct(&log);
    }

    static Events* Of(ZelTurnListener* l) { return reinterpret_cast<Events*>(l); }
    static void Complete(ZelTurnListener* l, const ZelSharedPtr*, ZelBool success, int32_t reason)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->completes++;
        Of(l)->success = success;
        Of(l)->reason = reason;
        Of(l)->changed.notify_all();
    }
    static void Credentials(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*, const char* realm)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->credentialRequests++;
        Of(l)->realm = realm ? realm : "(none)";
        Of(l)->changed.notify_all();
    }
    static void Closed(ZelTurnListener* l, const ZelSharedPtr*, int32_t reason)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->closes++;
        Of(l)->closeReason = reason;
        Of(l)->changed.notify_all();
    }
    static void Channel(ZelTurnListener*, const ZelSharedPtr*, const ZelSharedPtr*, ZelBool, int32_t) {}
    static void ChannelClosed(ZelTurnListener*, const ZelSharedPtr*, const ZelSharedPtr*, int32_t) {}
    static void Data(ZelTurnListener*, const ZelSharedPtr*, const uint8_t*, uint32_t, const ZelSharedPtr*,
                     const ZelSocketAddress*, const ZelSocketPacketInfo*)
    {
    }
    static void Capture(ZelLogListener* l, const ZelLogRecord* record)
    {
        Events* self = static_cast<Events*>(l->userData);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->lines.push_back(record->message);
        self->changed.notify_all();
    }

    template <typename Pred>
    bool WaitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return pred(); });
    }
    int CountLines(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& line : lines)
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

/* Ends the allocation before the listener it reports to goes, however the test ends. */
struct Allocation
{
    ZelSharedPtr ref = {};
    ~Allocation()
    {
        if (ref.object)
        {
            ZelTurnAllocationStopNow(&ref);
            ZelSharedPtrDestruct(&ref);
        }
    }
};

class TurnE2eTest : public ::testing::Test
{
protected:
    std::string dir;
    TurnServer server;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTransport* transport = nullptr;
    ZelTransportSocket* socket = nullptr;
    ZelSharedPtr client;
    ZelSharedPtr destination;

    void SetUp() override
    {
        char pattern[] = "/tmp/zelturne2eXXXXXX";
        dir = mkdtemp(pattern);
        ASSERT_TRUE(server.Start(dir)) << "turnserver did not answer a binding request";
        ASSERT_TRUE(ZelStunModuleInitialize());
        ASSERT_TRUE(ZelTurnClientSoftwareInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-1", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        transport = ZelUdpTransportGetTransport(&udp);
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstructFromString(&local, transport, "127.0.0.1", 9), nullptr);
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(transport, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << status;
        ASSERT_NE(ZelTurnClientConstruct(&client, transport, socket, ZelSocketTimerLoopGetTimerManager(&loop), NULL,
                                         ZelAllocatorGetDefault()),
                  nullptr);
        std::string text = "127.0.0.1:" + std::to_string(server.port);
        ZelTransportAddress serverAddress;
        ASSERT_NE(ZelTransportAddressConstructFromString(&serverAddress, transport, text.c_str(), text.size()),
                  nullptr);
        ASSERT_NE(ZelTurnDestinationConstruct(&destination, &serverAddress, ZelAllocatorGetDefault()), nullptr);
        ZelTransportAddressDestruct(&serverAddress);
        int32_t reason = -1;
        ASSERT_TRUE(ZelTurnClientStart(&client, &reason));
        EXPECT_EQ(0, reason);
    }

    void TearDown() override
    {
        if (client.object)
        {
            ZelTurnClientStop(&client);
            ZelSharedPtrDestruct(&client);
        }
        if (destination.object)
            ZelSharedPtrDestruct(&destination);
        if (socket)
            ZelTransportDestroySocket(transport, socket);
        ZelSocketTimerLoopStop(&loop);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        ZelTurnClientSoftwareUninitialize();
        ZelStunModuleUninitialize();
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    void Allocate(Events* events, ZelSharedPtr* allocation)
    {
        ASSERT_NE(ZelTurnAllocationConstruct(allocation, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_FALSE, NULL,
                                             &destination, &events->listener),
                  nullptr);
        int32_t reason = -1;
        ASSERT_TRUE(ZelTurnAllocationStart(allocation, &reason));
    }
};

TEST_F(TurnE2eTest, AllocatesRefreshesAndReleases)
{
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "secret1"));
    Events events;
    Allocation holder;
    ZelSharedPtr& allocation = holder.ref;
    Allocate(&events, &allocation);
    ASSERT_TRUE(events.WaitFor([&] { return events.completes > 0; }));
    ASSERT_TRUE(events.success) << events.reason;
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Allocated, ZelTurnAllocationGetState(&allocation));
    ZelSocketAddress relayed, mapped;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&allocation, &relayed));
    ASSERT_TRUE(ZelTurnAllocationGetMappedAddress(&allocation, &mapped));
    EXPECT_TRUE(ZelSocketAddressIsLoopback(&relayed));
    EXPECT_NE(0, relayed.port);
    ZelTransportAddress local;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(socket, &local));
    EXPECT_EQ(local.socketAddress.port, mapped.port);
    ZelTransportAddressDestruct(&local);
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        /* The first Allocate carries no credentials and is refused once. */
        EXPECT_EQ(1, events.CountLines("Received error response to ALLOCATE: 401"));
        EXPECT_EQ(1, events.CountLines("Successful TURN Allocation for UDP socket"));
    }

    /* The server grants 4 s, so the client refreshes after 2 s. */
    ASSERT_TRUE(events.WaitFor([&] { return events.CountLines("Successful TURN Refresh for UDP socket") >= 1; }));
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Allocated, ZelTurnAllocationGetState(&allocation));

    ZelTurnAllocationStop(&allocation);
    ASSERT_TRUE(events.WaitFor([&] { return events.closes > 0; }));
    EXPECT_EQ(0, events.closeReason);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Ended, ZelTurnAllocationGetState(&allocation));
    EXPECT_EQ(1, events.completes);
}

TEST_F(TurnE2eTest, WrongPasswordAsksForCredentialsAndNewOnesAllocate)
{
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "wrong"));
    Events events;
    Allocation holder;
    ZelSharedPtr& allocation = holder.ref;
    Allocate(&events, &allocation);
    ASSERT_TRUE(events.WaitFor([&] { return events.credentialRequests > 0; }));
    EXPECT_EQ("test.local", events.realm);
    EXPECT_EQ(0, events.completes);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_WaitingForCredentials, ZelTurnAllocationGetState(&allocation));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        /* Once without credentials, once refused for the wrong key, each with the server's reason. */
        EXPECT_EQ(2, events.CountLines("Received error response to ALLOCATE: 401 "));
        for (const std::string& line : events.lines)
            EXPECT_EQ(std::string::npos, line.find("wrong")) << line;
    }

    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "secret1"));
    ASSERT_TRUE(events.WaitFor([&] { return events.completes > 0; }));
    EXPECT_TRUE(events.success) << events.reason;
    ZelTurnAllocationStop(&allocation);
    ASSERT_TRUE(events.WaitFor([&] { return events.closes > 0; }));
    EXPECT_EQ(0, events.closeReason);
}

TEST_F(TurnE2eTest, StopWhileWaitingForCredentialsReportsShutDown)
{
    Events events;
    Allocation holder;
    ZelSharedPtr& allocation = holder.ref;
    Allocate(&events, &allocation);
    /* No credentials at all: the first 401 asks for them without a resend. */
    ASSERT_TRUE(events.WaitFor([&] { return events.credentialRequests > 0; }));
    EXPECT_EQ("test.local", events.realm);
    ZelTurnAllocationStop(&allocation);
    ASSERT_EQ(1, events.completes);
    EXPECT_FALSE(events.success);
    EXPECT_EQ(ZEL_TURN_REASON_SHUT_DOWN, events.reason);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Deallocating, ZelTurnAllocationGetState(&allocation));
}

} // namespace
