/* The TURN client against a real TURN server on loopback: allocate, refresh, release, a wrong password
   answered by the server's own reason, datagrams relayed to and from a peer socket through permissions and
   channels, TCP relay connections both ways, and the "TURN UDP" transport over it all. */
#include "Zel/Os/ZelLog.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTurnClient.h"
#include "transport/ZelTurnTransport.h"
#include "transport/ZelUdpTransport.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "tests/support/CoturnServer.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/ScriptedTurnServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Drives the TURN client, and the transport built on it, over loopback, and checks both what the
// caller is told and which bytes reach plain sockets that play the peer. The fixture builds a
// server, a socket loop, a UDP transport, a client and a destination, and takes them down in
// reverse. Library callbacks land in one of two recorders, which store under a mutex and notify; a
// test waits on a predicate over those fields and then checks them. Later tests put a scripted
// server in front of the real one to hold back, garble or count its answers. A failing ASSERT
// returns early, so holder structs release things in their destructors and must be declared after
// the recorder they report to.
sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // INADDR_LOOPBACK and port are both in host order, while the socket calls want network order,
    // so both are swapped. Port 0 is a valid argument: PeerSocket passes it to let the system
    // choose.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// Turns a library address into the form the socket calls take. The address bytes are copied as
// they stand, in network order already, while the port is kept in host order and has to be
// swapped. It handles IPv4 alone: the family is fixed and four bytes are copied.
sockaddr_in ToSockaddr(const ZelSocketAddress& a)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    memcpy(&sa.sin_addr, a.address, 4);
    sa.sin_port = htons(a.port);
    return sa;
}

ZelSocketAddress PeerAddress(uint16_t port)
{
    ZelSocketAddress a;
    std::string text = "127.0.0.1:" + std::to_string(port);
    ZelSocketAddressConstructFromString(&a, text.c_str());
    return a;
}

/* A plain socket of the test standing for the peer behind the relay. */
struct PeerSocket
{
    int fd = -1;
    uint16_t port = 0;

    // Binds to port 0 so that the system picks a free port and tests running side by side do not
    // collide. A stream socket is also put in the listening state here, so that the server can
    // connect to it before the test calls Accept.
    explicit PeerSocket(int type)
    {
        fd = ::socket(AF_INET, type, 0);
        sockaddr_in sa = Loopback(0);
        bind(fd, (sockaddr*)&sa, sizeof sa);
        socklen_t len = sizeof sa;
        // Overwrites sa with the address really bound, which is the way to learn the port the
        // system chose. len goes in as the room available and comes out as the size used.
        getsockname(fd, (sockaddr*)&sa, &len);
        port = ntohs(sa.sin_port);
        if (type == SOCK_STREAM)
            listen(fd, 4);
    }
    // The struct owns its descriptor. A copy would close the same descriptor a second time, so
    // hand a PeerSocket on by pointer or reference.
    ~PeerSocket() { close(fd); }

    // With one descriptor, poll returns 1 when it is ready, 0 when the time is up and -1 on an
    // error, so the last two both read as false. On a listening socket, readable means that a
    // connection is waiting, which Accept relies on.
    bool Readable(int milliseconds = 10000)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, milliseconds) == 1;
    }
    // Takes one datagram and gives its sender's port in host order, by which a test tells that the
    // bytes came from the relayed address. When nothing arrives in time, the text "(nothing)"
    // comes back and fromPort is left as it was, so a failed comparison shows the cause.
    std::string ReceiveFrom(uint16_t* fromPort)
    {
        if (!Readable())
            return "(nothing)";
        char buffer[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (sockaddr*)&from, &len);
        *fromPort = ntohs(from.sin_port);
        // recvfrom gives -1 on an error, which would become a huge length if passed on as it is.
        // An error and an empty datagram therefore both come back as an empty string.
        return std::string(buffer, n > 0 ? n : 0);
    }
    // Sends from the peer's bound socket, so the server sees the peer's own port as the source,
    // and that is the port the tests later expect to be reported with the data.
    void SendTo(const ZelSocketAddress& to, const std::string& bytes)
    {
        sockaddr_in sa = ToSockaddr(to);
        sendto(fd, bytes.data(), bytes.size(), 0, (sockaddr*)&sa, sizeof sa);
    }
    // Gives a new descriptor that the caller has to close, or -1 when no connection comes in time.
    // The listening socket stays with the struct.
    int Accept()
    {
        return Readable() ? accept(fd, nullptr, nullptr) : -1;
    }
};

/* Reads until the stream has given n bytes or stays quiet too long. */
std::string ReadStream(int fd, size_t n)
{
    std::string out;
    // A stream may split the bytes anywhere: of "welcome" with n = 7, "wel" and "come" would take
    // two rounds. The condition asks for at least n, so surplus bytes that came with the last read
    // are returned too and make a comparison for equality fail.
    while (out.size() < n)
    {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds start anew with each read, so a stream that trickles may take longer in
        // total. On a timeout the bytes read so far are returned, and the caller sees a string
        // that is too short.
        if (poll(&p, 1, 10000) != 1)
            break;
        char buffer[2048];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // 0 means that the other end closed in an orderly way and -1 that reading failed. Neither
        // can bring more bytes, so the loop ends with what it has.
        if (got <= 0)
            break;
        out.append(buffer, got);
    }
    return out;
}

/* What the allocation reported, and the TURN log lines. */
struct Events
{
    // Has to stay the first member. A callback gets a pointer to this listener, and Of() turns it
    // into the Events by a plain cast, which works only while both begin at the same address.
    ZelTurnListener listener;
    // The callback table lives in the object itself and listener points at it, so an Events must
    // stay where it is for as long as an allocation reports to it.
    ZelTurnAllocationListener table;
    ZelLogListener log;
    // Guards the records below. The callbacks take it for every write, and WaitFor hands it to the
    // wait together with changed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    // Every captured line, with time and thread, to be printed when a test fails. lines, above,
    // gets just the messages of the TURN category, so that CountLines is not misled by other
    // layers.
    std::vector<std::string> trace;
    int completes = 0;
    bool success = false;
    // Starts at -1, not 0, so that a test expecting reason 0 cannot pass on a report that never
    // came. closeReason and connectionReason start the same way.
    int32_t reason = -1;
    int closes = 0;
    int32_t closeReason = -1;
    int credentialRequests = 0;
    std::string realm;
    int permissionReports = 0;
    bool permissionSuccess = false;
    int channelCompletes = 0;
    bool channelSuccess = false;
    std::vector<int32_t> channelCloses;
    struct Datagram
    {
        std::string bytes;
        bool onChannel;
        uint16_t port;
    };
    std::vector<Datagram> datagrams;
    int connectionCompletes = 0;
    bool connectionSuccess = false;
    int32_t connectionReason = -1;
    std::vector<int32_t> connectionCloses;
    std::vector<ZelSharedPtr> accepted; /* kept by the owner, as NewConnection asks */
    std::string streamBytes;
    // What came over connections that the peer opened. Bytes from connections that the test opened
    // itself go to streamBytes, so the two directions can be checked apart.
    std::string acceptedBytes;

    // The kind of allocation decides the table. A TCP one gets the connection and stream callbacks
    // and null for the channel and datagram ones; a UDP one gets the reverse. The first four
    // callbacks serve both.
    explicit Events(bool tcp = false)
    {
        if (tcp)
            ZelTurnAllocationListenerConstruct(&table, Complete, Credentials, Closed, Permission, NULL, NULL, NULL,
                                               NewConnection, ConnectionComplete, ConnectionClosed, StreamData);
        else
            ZelTurnAllocationListenerConstruct(&table, Complete, Credentials, Closed, Permission, Channel,
                                               ChannelClosed, Data, NULL, NULL, NULL, NULL);
        listener.table = &table;
        // Capture sorts lines by this number, so the tests that count TURN lines need the category
        // to be valid.
        EXPECT_GE(ZelTurnGetLogCategory(), 0);
        ZelLogListenerConstruct(&log, Capture, this, ZelAllocatorGetDefault());
        /* Every layer's story is kept for a failure report; only TURN lines are counted. */
        EXPECT_TRUE(ZelLogListenerApplyFilter(&log, "all@ZelTurn info", ZEL_FALSE));
        EXPECT_TRUE(ZelLogAddListener(&log));
    }
    ~Events()
    {
        // The listener comes off the log before trace is printed and the members it writes to are
        // destroyed. The log is printed on failure alone, which keeps a passing run quiet.
        ZelLogRemoveListener(&log);
        if (::testing::Test::HasFailure())
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const std::string& line : trace)
                fprintf(stderr, "client: %s\n", line.c_str());
        }
        ZelLogListenerDestruct(&log);
        // Gives back the references that NewConnection took, one for each entry.
        for (ZelSharedPtr& c : accepted)
            ZelSharedPtrDestruct(&c);
    }

    static Events* Of(ZelTurnListener* l) { return reinterpret_cast<Events*>(l); }
    // Counts as well as stores. success and reason are overwritten by a later report, so only the
    // count shows whether the outcome was told more than once.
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
        // The realm may be null, and a std::string must not be assigned a null pointer. The
        // placeholder also makes a missing realm visible in a failed comparison.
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
    // The addresses are not looked at: the tests ask for a permission for one address and wait for
    // one report, so the result alone is enough.
    static void Permission(ZelTurnListener* l, const ZelSharedPtr*, const ZelVector<ZelIpAddress>*, ZelBool success)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->permissionReports++;
        Of(l)->permissionSuccess = success;
        Of(l)->changed.notify_all();
    }
    static void Channel(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*, ZelBool success, int32_t)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->channelCompletes++;
        Of(l)->channelSuccess = success;
        Of(l)->changed.notify_all();
    }
    static void ChannelClosed(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*, int32_t reason)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->channelCloses.push_back(reason);
        Of(l)->changed.notify_all();
    }
    // A null channel means that the datagram came as a Data indication, a channel that is set
    // means that it came as channel data. The bytes are copied with their length, so zero bytes
    // among them survive.
    static void Data(ZelTurnListener* l, const ZelSharedPtr*, const uint8_t* data, uint32_t length,
                     const ZelSharedPtr* channel, const ZelSocketAddress* peer, const ZelSocketPacketInfo*)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->datagrams.push_back({std::string((const char*)data, length), channel != nullptr, peer->port});
        Of(l)->changed.notify_all();
    }
    // Takes a counted reference with ConstructCopy, then stores it by a plain copy of the struct,
    // which counts nothing. The entry in accepted thus takes over the reference held by kept, so
    // kept is not destructed here; the destructor of Events does that.
    static void* NewConnection(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr* connection)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        ZelSharedPtr kept;
        ZelSharedPtrConstructCopy(&kept, connection);
        Of(l)->accepted.push_back(kept);
        Of(l)->changed.notify_all();
        return Of(l);
    }
    static void ConnectionComplete(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*, ZelBool success,
                                   int32_t reason)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->connectionCompletes++;
        Of(l)->connectionSuccess = success;
        Of(l)->connectionReason = reason;
        Of(l)->changed.notify_all();
    }
    static void ConnectionClosed(ZelTurnListener* l, const ZelSharedPtr*, const ZelSharedPtr*, int32_t reason)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        Of(l)->connectionCloses.push_back(reason);
        Of(l)->changed.notify_all();
    }
    // One callback serves all connections of the allocation, so the sender is looked up by object
    // pointer among the accepted ones. NewConnection has to have stored a connection before its
    // first bytes come, or they are counted in streamBytes.
    static void StreamData(ZelTurnListener* l, const ZelSharedPtr*, const uint8_t* data, uint32_t length,
                           const ZelSharedPtr* connection)
    {
        std::lock_guard<std::mutex> lock(Of(l)->mutex);
        bool isAccepted = false;
        for (const ZelSharedPtr& c : Of(l)->accepted)
            isAccepted = isAccepted || c.object == connection->object;
        (isAccepted ? Of(l)->acceptedBytes : Of(l)->streamBytes).append((const char*)data, length);
        Of(l)->changed.notify_all();
    }
    static void Capture(ZelLogListener* l, const ZelLogRecord* record)
    {
        // userData is the pointer that the constructor gave to ZelLogListenerConstruct. The log
        // listener is not the first member, so the cast that Of() uses would not work here.
        Events* self = static_cast<Events*>(l->userData);
        std::lock_guard<std::mutex> lock(self->mutex);
        if ((int)record->category == ZelTurnGetLogCategory())
            self->lines.push_back(record->message);
        // Shortens the time stamp for reading: the remainder drops the leading digits and the
        // division the last three, so 1234567890123456 prints as 567890123. The thread name may be
        // null, which must not reach the string addition.
        self->trace.push_back(std::to_string(record->time % 1000000000000LL / 1000) + " " +
                              (record->threadName ? record->threadName : "?") + ": " + record->message);
        self->changed.notify_all();
    }

    template <typename Pred>
    bool WaitFor(Pred pred)
    {
        // Wakes when a callback notifies changed. A new callback has to notify too, or a test that
        // waits on its field may sleep through the change until the limit. The result is false
        // when the limit passes, so callers wrap it in ASSERT_TRUE or EXPECT_TRUE.
        return e2e::WaitFor(mutex, changed, pred, 30);
    }
    // Takes no lock itself. Callers hold mutex already or use it inside a predicate of WaitFor,
    // and a std::mutex must not be locked twice by one thread.
    int CountLines(const std::string& prefix)
    {
        int n = 0;
        // rfind with position 0 can match at the start of the line and nowhere else, so a line
        // that merely contains the prefix further on is not counted.
        for (const std::string& line : lines)
            n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

/* Ends the allocation before the listener it reports to goes, however the test ends. */
struct Allocation
{
    ZelSharedPtr ref = {};
    // Relies on the order of declaration: locals are destroyed in reverse, so an Allocation
    // declared after its Events goes first, also when an ASSERT leaves the test early. A test that
    // has stopped the allocation itself still comes through here, which ends it at once and drops
    // the reference.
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
    e2e::TurnServer server;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTransport* transport = nullptr;
    ZelTransportSocket* socket = nullptr;
    ZelSharedPtr client;
    ZelSharedPtr destination;

    // Builds from the bottom up, since each step uses the one before: server, modules, loop,
    // transport on the loop's engine, bound socket, client on that socket. When an ASSERT fails
    // here, gtest skips the test body but still calls TearDown.
    void SetUp() override
    {
        dir = e2e::MakeTempDir("zelturne2e");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(server.Start(dir)) << "turnserver did not answer a binding request";
        ASSERT_TRUE(ZelStunModuleInitialize());
        ASSERT_TRUE(ZelTurnClientSoftwareInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "Sockets-1", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        transport = ZelUdpTransportGetTransport(&udp);
        // The text names an address without a port, and 9 is its length. The port is left to the
        // system; a test that needs it asks the socket.
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstructFromString(&local, transport, "127.0.0.1", 9), nullptr);
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(transport, &local, &status);
        // Released before the result is checked, because a failing ASSERT returns at once and
        // would skip anything after it.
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

    // Undoes SetUp from the top down: the client before the socket it sends on, the socket before
    // its transport. The loop is stopped before the transport goes, but destructed after it,
    // because the transport was built on the loop's socket engine.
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
        // The server is stopped before its log is read below, and the directory goes last because
        // the log lies in it.
        server.Stop();
        if (HasFailure())
        {
            /* From the first client on: the start-up lines say nothing about the failure. */
            std::ifstream log(dir + "/turn.log");
            bool started = false;
            for (std::string line; std::getline(log, line);)
            {
                started = started || line.find("connected to") != std::string::npos;
                if (started)
                    fprintf(stderr, "turnserver: %s\n", line.c_str());
            }
        }
        e2e::RemoveTempDir(dir);
    }

    // Starts a UDP allocation from the fixture's client. Credentials belong to destination, so a
    // test sets them before this call, or leaves them out to see them asked for. A failing ASSERT
    // in here ends this helper, not the test that called it.
    void Allocate(Events* events, ZelSharedPtr* allocation)
    {
        ASSERT_NE(ZelTurnAllocationConstruct(allocation, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_FALSE, NULL,
                                             &destination, &events->listener),
                  nullptr);
        int32_t reason = -1;
        ASSERT_TRUE(ZelTurnAllocationStart(allocation, &reason));
    }
};

// Takes one allocation through its whole life and checks the state, the addresses and the TURN log
// lines at each stage. The log lines are the means to see the refused first request and the
// refresh, neither of which is reported to the listener.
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
    // No address translation lies between client and server here, so the address the server saw
    // must carry the very port of the client's own socket.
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
    // A refresh is not a change of state: the allocation has to read as allocated before and after
    // it.
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Allocated, ZelTurnAllocationGetState(&allocation));

    ZelTurnAllocationStop(&allocation);
    ASSERT_TRUE(events.WaitFor([&] { return events.closes > 0; }));
    EXPECT_EQ(0, events.closeReason);
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Ended, ZelTurnAllocationGetState(&allocation));
    // Checked after the end on purpose: the stop is told through Closed alone, and Complete must
    // not have been called a second time.
    EXPECT_EQ(1, events.completes);
}

// A refused password is not a failure of the allocation. It goes into a waiting state, asks the
// listener for credentials and reports no completion, so completes stays 0 until the right
// password has been set.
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
        // "wrong" is the password set above. A TURN log line that contains it would have written
        // the password into the log.
        for (const std::string& line : events.lines)
            EXPECT_EQ(std::string::npos, line.find("wrong")) << line;
    }

    // Setting credentials on the destination is enough to move the waiting allocation on. The test
    // neither starts it again nor builds a new one.
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "secret1"));
    ASSERT_TRUE(events.WaitFor([&] { return events.completes > 0; }));
    EXPECT_TRUE(events.success) << events.reason;
    ZelTurnAllocationStop(&allocation);
    ASSERT_TRUE(events.WaitFor([&] { return events.closes > 0; }));
    EXPECT_EQ(0, events.closeReason);
}

// An allocation stopped before it ever succeeded has to tell its owner so through Complete, with a
// failure, because that owner is still waiting for an outcome.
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
    // There is no wait here: the failure has to be reported by the time ZelTurnAllocationStop
    // returns.
    ASSERT_EQ(1, events.completes);
    EXPECT_FALSE(events.success);
    EXPECT_EQ(ZEL_TURN_REASON_SHUT_DOWN, events.reason);
    // The stop has begun the end but not finished it. The destructor of holder then ends it at
    // once, before events goes.
    EXPECT_EQ(ZEL_TURN_ALLOCATION_Deallocating, ZelTurnAllocationGetState(&allocation));
}

/* The first of a pair asks for an even port and the next one reserved; the second, started before it,
   waits and then takes that next port by the reservation token. Each allocation needs a 5-tuple of its
   own, so the second goes out from a second socket, as RTCP beside RTP would. */
TEST_F(TurnE2eTest, PortPairTakesTheReservedNextPort)
{
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "secret1"));
    // Declared before the events and allocations below, so it is destroyed after them. It stops
    // its client before it destroys the socket under it, also when an ASSERT leaves the test
    // early, and skips what was not built yet.
    struct SecondClient
    {
        ZelTransport* transport;
        ZelTransportSocket* socket = nullptr;
        ZelSharedPtr client = {};
        ~SecondClient()
        {
            if (client.object)
            {
                ZelTurnClientStop(&client);
                ZelSharedPtrDestruct(&client);
            }
            if (socket)
                ZelTransportDestroySocket(transport, socket);
        }
    } second{transport};
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstructFromString(&local, transport, "127.0.0.1", 9), nullptr);
    ZelStatusCode status = -1;
    second.socket = ZelTransportCreateSocket(transport, &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(second.socket, nullptr) << status;
    ASSERT_NE(ZelTurnClientConstruct(&second.client, transport, second.socket,
                                     ZelSocketTimerLoopGetTimerManager(&loop), NULL, ZelAllocatorGetDefault()),
              nullptr);
    int32_t reason = -1;
    ASSERT_TRUE(ZelTurnClientStart(&second.client, &reason));
    Events evenEvents, oddEvents;
    Allocation even, odd;
    ASSERT_NE(ZelTurnAllocationConstruct(&even.ref, &client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, NULL, &destination,
                                         &evenEvents.listener),
              nullptr);
    // Naming even as the pair is what ties the two together; even itself is built with NULL in
    // that place.
    ASSERT_NE(ZelTurnAllocationConstruct(&odd.ref, &second.client, 1, ZEL_TURN_PROTOCOL_UDP, ZEL_TRUE, &even.ref,
                                         &destination, &oddEvents.listener),
              nullptr);
    ASSERT_TRUE(ZelTurnAllocationStart(&odd.ref, &reason));
    // Checked before even is started, so there is no race: nothing can have handed odd a token
    // yet.
    EXPECT_EQ(ZEL_TURN_ALLOCATION_WaitingForPair, ZelTurnAllocationGetState(&odd.ref));
    ASSERT_TRUE(ZelTurnAllocationStart(&even.ref, &reason));
    ASSERT_TRUE(oddEvents.WaitFor([&] { return oddEvents.completes > 0; }));
    ASSERT_TRUE(evenEvents.WaitFor([&] { return evenEvents.completes > 0; }));
    ASSERT_TRUE(evenEvents.success) << evenEvents.reason;
    ASSERT_TRUE(oddEvents.success) << oddEvents.reason;
    ZelSocketAddress evenAddress, oddAddress;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&even.ref, &evenAddress));
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&odd.ref, &oddAddress));
    // For example 50000 for the first and 50001 for the second. An odd first port fails the first
    // check, a second port from anywhere else the next one.
    EXPECT_EQ(0, evenAddress.port % 2);
    EXPECT_EQ(evenAddress.port + 1, oddAddress.port);
    for (Allocation* a : {&odd, &even})
        ZelTurnAllocationStop(&a->ref);
    ASSERT_TRUE(oddEvents.WaitFor([&] { return oddEvents.closes > 0; }));
    ASSERT_TRUE(evenEvents.WaitFor([&] { return evenEvents.closes > 0; }));
}

// Sends and receives in both forms TURN has for datagrams, first as indications under a bare
// permission, then as channel data. The order matters: once a channel is bound, the peer's data
// comes on it, and the Data indication could no longer be seen.
TEST_F(TurnE2eTest, RelaysDatagramsThroughPermissionsAndChannels)
{
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&destination, "alice", "secret1"));
    Events events;
    Allocation holder;
    ZelSharedPtr& allocation = holder.ref;
    Allocate(&events, &allocation);
    ASSERT_TRUE(events.WaitFor([&] { return events.completes > 0; }));
    ASSERT_TRUE(events.success) << events.reason;
    ZelSocketAddress relayed;
    ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&allocation, &relayed));

    PeerSocket peer(SOCK_DGRAM);
    ZelSocketAddress peerAddress = PeerAddress(peer.port);
    ZelVector<ZelIpAddress> peers;
    ZelVectorConstructEmpty(&peers, ZelAllocatorGetDefault());
    // A permission is for an IP address, so the port is dropped here. It lets any port of that
    // address through.
    ZelVectorPushBack(&peers, ZelSocketAddressGetIp(&peerAddress));
    ASSERT_TRUE(ZelTurnAllocationAddPermissions(&allocation, &peers));
    ZelVectorDestruct(&peers);
    ASSERT_TRUE(events.WaitFor([&] { return events.permissionReports > 0; }));
    ASSERT_TRUE(events.permissionSuccess);

    /* Out through a Send indication on the allocation's own connection, in as a Data indication. */
    ZelTurnClient* c = static_cast<ZelTurnClient*>(client.object);
    ZelTurnAllocation* a = static_cast<ZelTurnAllocation*>(allocation.object);
    // The indication is put together by hand and sent through the client's own STUN endpoint. The
    // message comes first because the address attribute takes its transaction ID. An indication
    // gets no answer, so its arrival at the peer is the only proof that it worked.
    ZelStunMessage send;
    ASSERT_NE(ZelStunMessageConstruct(&send, ZEL_STUN_METHOD_SEND, ZEL_STUN_CLASS_INDICATION, ZelAllocatorGetDefault()),
              nullptr);
    ZelStunAttribute attribute;
    ZelStunAttributeConstructXorAddress(&attribute, ZEL_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &peerAddress,
                                        &send.transactionId, ZelAllocatorGetDefault());
    ZelVector_ZelStunAttributePushBack(&send.attributes, &attribute);
    // The same variable is built again for the data below, so what it holds has to be released
    // first. The push before it gave the message its attribute.
    ZelStunAttributeDestruct(&attribute);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 16, ZelAllocatorGetDefault());
    ZelDataBufferWriteBytes(&payload, "by send", 7);
    ZelStunAttributeConstructData(&attribute, &payload, ZelAllocatorGetDefault());
    ZelVector_ZelStunAttributePushBack(&send.attributes, &attribute);
    ZelStunAttributeDestruct(&attribute);
    ZelDataBufferDestruct(&payload);
    ASSERT_TRUE(ZelStunEndpointSendIndication(&c->endpoint, &send, a->controlConnection));
    ZelStunMessageDestruct(&send);
    uint16_t from = 0;
    EXPECT_EQ("by send", peer.ReceiveFrom(&from));
    // The peer must see the relayed port as the source. The port of the client's own socket would
    // mean that the datagram had not gone through the relay.
    EXPECT_EQ(relayed.port, from);

    peer.SendTo(relayed, "by data indication");
    ASSERT_TRUE(events.WaitFor([&] { return events.datagrams.size() >= 1; }));
    EXPECT_EQ("by data indication", events.datagrams[0].bytes);
    EXPECT_FALSE(events.datagrams[0].onChannel);
    EXPECT_EQ(peer.port, events.datagrams[0].port);

    /* Then through a channel both ways, the data given in two pieces. */
    ZelSharedPtr channel;
    ASSERT_NE(ZelTurnChannelConstruct(&channel, &allocation, &peerAddress, NULL), nullptr);
    ASSERT_TRUE(events.WaitFor([&] { return events.channelCompletes > 0; }));
    ASSERT_TRUE(events.channelSuccess);
    // The first channel of an allocation gets the lowest number, which the log line checked below
    // shows as 0x4000.
    EXPECT_EQ(ZEL_TURN_CHANNEL_FIRST, ZelTurnChannelGetNumber(&channel));
    // The lengths leave out the closing zero and count the space: 8 and 4. Both pieces have to
    // arrive as one datagram of 12 bytes, not as two.
    ZelTransportBuffer pieces[2] = {{"channel ", 8}, {"data", 4}};
    ASSERT_TRUE(ZelTurnChannelSendMsg(&channel, pieces, 2));
    EXPECT_EQ("channel data", peer.ReceiveFrom(&from));
    EXPECT_EQ(relayed.port, from);
    peer.SendTo(relayed, "back on the channel");
    ASSERT_TRUE(events.WaitFor([&] { return events.datagrams.size() >= 2; }));
    EXPECT_EQ("back on the channel", events.datagrams[1].bytes);
    EXPECT_TRUE(events.datagrams[1].onChannel);
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(1, events.CountLines("Successful TURN ChannelBind for UDP channel 0x4000"));
    }

    ZelTurnAllocationStop(&allocation);
    ASSERT_TRUE(events.WaitFor([&] { return events.closes > 0; }));
    EXPECT_EQ(0, events.closeReason);
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // The test never stops the channel itself. Ending the allocation must end it too, and
        // report that once.
        ASSERT_EQ(1u, events.channelCloses.size());
        EXPECT_EQ(ZEL_TURN_REASON_SHUT_DOWN, events.channelCloses[0]);
    }
    EXPECT_EQ(ZEL_TURN_CHANNEL_Stopped, ZelTurnChannelGetState(&channel));
    // The test still holds its reference, so the object can be asked after the allocation has
    // ended. A send on it must then be refused.
    EXPECT_FALSE(ZelTurnChannelSendMsg(&channel, pieces, 2));
    ZelSharedPtrDestruct(&channel);
}

/* The control connection over TCP: a TCP allocation with relay connections out to a peer listener and in
   from a peer that connects to the relayed address. */
TEST_F(TurnE2eTest, RelaysTcpConnectionsBothWays)
{
    ZelTcpTransport tcp;
    ASSERT_NE(ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
              nullptr);
    ZelTransport* tcpTransport = ZelTcpTransportGetTransport(&tcp);
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstruct(&local, tcpTransport), nullptr);
    ZelStatusCode status = -1;
    ZelTransportSocket* tcpSocket = ZelTransportCreateSocket(tcpTransport, &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(tcpSocket, nullptr) << status;
    ZelSharedPtr tcpClient, tcpDestination;
    ASSERT_NE(ZelTurnClientConstruct(&tcpClient, tcpTransport, tcpSocket, ZelSocketTimerLoopGetTimerManager(&loop),
                                     NULL, ZelAllocatorGetDefault()),
              nullptr);
    std::string text = "127.0.0.1:" + std::to_string(server.port);
    ZelTransportAddress serverAddress;
    ASSERT_NE(ZelTransportAddressConstructFromString(&serverAddress, tcpTransport, text.c_str(), text.size()), nullptr);
    ASSERT_NE(ZelTurnDestinationConstruct(&tcpDestination, &serverAddress, ZelAllocatorGetDefault()), nullptr);
    ZelTransportAddressDestruct(&serverAddress);
    ASSERT_TRUE(ZelTurnDestinationSetCredentials(&tcpDestination, "alice", "secret1"));
    ASSERT_TRUE(ZelTurnClientStart(&tcpClient, nullptr));

    {
        // The inner block makes the allocation and its events go before the client below them is
        // stopped.
        Events events(true);
        Allocation holder;
        ZelSharedPtr& allocation = holder.ref;
        ASSERT_NE(ZelTurnAllocationConstruct(&allocation, &tcpClient, 1, ZEL_TURN_PROTOCOL_TCP, ZEL_FALSE, NULL,
                                             &tcpDestination, &events.listener),
                  nullptr);
        ASSERT_TRUE(ZelTurnAllocationStart(&allocation, nullptr));
        ASSERT_TRUE(events.WaitFor([&] { return events.completes > 0; }));
        ASSERT_TRUE(events.success) << events.reason;
        ZelSocketAddress relayed;
        ASSERT_TRUE(ZelTurnAllocationGetRelayedAddress(&allocation, &relayed));
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            // The protocol is part of the log line, so this also tells that the allocation was not
            // made as a UDP one.
            EXPECT_EQ(1, events.CountLines("Successful TURN Allocation for TCP socket"));
        }

        PeerSocket listener(SOCK_STREAM);
        ZelSocketAddress peerAddress = PeerAddress(listener.port);
        ZelVector<ZelIpAddress> peers;
        ZelVectorConstructEmpty(&peers, ZelAllocatorGetDefault());
        ZelVectorPushBack(&peers, ZelSocketAddressGetIp(&peerAddress));
        ASSERT_TRUE(ZelTurnAllocationAddPermissions(&allocation, &peers));
        ZelVectorDestruct(&peers);
        ASSERT_TRUE(events.WaitFor([&] { return events.permissionReports > 0; }));
        ASSERT_TRUE(events.permissionSuccess);

        /* Out: Connect, a data connection, ConnectionBind, then raw bytes both ways. */
        ZelSharedPtr connection;
        ASSERT_NE(ZelTurnConnectionConstruct(&connection, &allocation, &peerAddress, NULL), nullptr);
        // The relay connects to the listener as a result of the Connect request, so the peer's end
        // is there before the connection is complete. The test owns this descriptor and closes it
        // further down.
        int peerEnd = listener.Accept();
        ASSERT_GE(peerEnd, 0);
        ASSERT_TRUE(events.WaitFor([&] { return events.connectionCompletes > 0; }));
        ASSERT_TRUE(events.connectionSuccess) << events.connectionReason;
        EXPECT_EQ(ZEL_TURN_RELAY_CONNECTION_Open, ZelTurnConnectionGetState(&connection));
        /* Starts like ChannelData and like STUN: raw bytes are neither padded nor parsed. */
        std::string up = "@up";
        // The length 4 is needed, since a string built from the bare literal would end at the
        // first zero byte, after two. "down" is added apart because its d would otherwise be read
        // as one more digit of the escape. The whole is 8 bytes.
        std::string down = std::string("\x01\x01\x00\x00", 4) + "down";
        // Points into up without copying it, so up has to live as long as range, which is used
        // once more after the close.
        ZelTransportBuffer range = {up.data(), up.size()};
        ASSERT_TRUE(ZelTurnConnectionSendMsg(&connection, &range, 1));
        EXPECT_EQ(up, ReadStream(peerEnd, up.size()));
        ASSERT_EQ((ssize_t)down.size(), send(peerEnd, down.data(), down.size(), 0));
        ASSERT_TRUE(events.WaitFor([&] { return events.streamBytes.size() >= down.size(); }));
        EXPECT_EQ(down, events.streamBytes);

        /* In: the peer connects to the relayed address; the client is told by CONNECTION-ATTEMPT. */
        int incoming = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = ToSockaddr(relayed);
        ASSERT_EQ(0, connect(incoming, (sockaddr*)&to, sizeof to));
        ASSERT_TRUE(events.WaitFor([&] { return events.accepted.size() > 0; }));
        ZelSharedPtr inbound;
        {
            // The callbacks may still add to accepted, so the entry is copied under the lock. The
            // copy has a reference of its own, dropped below, while that of the entry stays with
            // events.
            std::lock_guard<std::mutex> lock(events.mutex);
            ZelSharedPtrConstructCopy(&inbound, &events.accepted[0]);
        }
        // A connection handed over by NewConnection is already open. No completion is reported for
        // it, so there is nothing more to wait for.
        EXPECT_EQ(ZEL_TURN_RELAY_CONNECTION_Open, ZelTurnConnectionGetState(&inbound));
        ASSERT_EQ(5, send(incoming, "hello", 5, 0));
        ASSERT_TRUE(events.WaitFor([&] { return events.acceptedBytes.size() >= 5; }));
        EXPECT_EQ("hello", events.acceptedBytes);
        ZelTransportBuffer answer = {"welcome", 7};
        ASSERT_TRUE(ZelTurnConnectionSendMsg(&inbound, &answer, 1));
        EXPECT_EQ("welcome", ReadStream(incoming, 7));

        /* The peer closing its end closes the relay connection. */
        close(peerEnd);
        ASSERT_TRUE(events.WaitFor([&] { return events.connectionCloses.size() > 0; }));
        EXPECT_EQ(ZEL_TURN_RELAY_CONNECTION_Closed, ZelTurnConnectionGetState(&connection));
        // The reference outlives the relay connection, so sending on it has to be refused and not
        // merely go nowhere.
        EXPECT_FALSE(ZelTurnConnectionSendMsg(&connection, &range, 1));

        ZelTurnConnectionStop(&inbound);
        ZelSharedPtrDestruct(&inbound);
        ZelSharedPtrDestruct(&connection);
        close(incoming);
        ZelTurnAllocationStop(&allocation);
        ASSERT_TRUE(events.WaitFor([&] { return events.closes > 0; }));
        EXPECT_EQ(0, events.closeReason);
    }
    ZelTurnClientStop(&tcpClient);
    ZelSharedPtrDestruct(&tcpClient);
    ZelSharedPtrDestruct(&tcpDestination);
    ZelTransportDestroySocket(tcpTransport, tcpSocket);
    // tcp is a local of this test and runs on the loop's engine, so the loop has to be stopped
    // before it is destructed. This cannot be left to TearDown, which runs after the local is gone
    // and finds the loop already stopped.
    ZelSocketTimerLoopStop(&loop);
    ZelTcpTransportDestruct(&tcp);
}

/* What a user of the "TURN UDP" transport sees. */
struct TransportEvents
{
    // Has to stay the first member, for the same reason as in Events: Of() casts the receiver
    // pointer straight to the whole struct.
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::mutex mutex;
    std::condition_variable changed;
    int connects = 0;
    bool connected = false;
    std::vector<void*> connectedUsers; /* one entry per successful report */
    std::vector<int32_t> states;       /* of the connection, as each report found it */
    std::vector<std::string> packets;
    std::vector<uint16_t> sources;

    std::vector<ZelStatusCode> closes; /* of the socket */
    /* Each datagram gets a short-lived connection to its source, as a STUN endpoint opens, answered
       through it when asked. */
    bool connectionPerDatagram = false;
    bool answerDatagrams = false;
    /* Those connections are left open, for the test to use and destroy. */
    bool keepDatagramConnections = false;
    std::vector<ZelTransportConnection*> kept;

    TransportEvents()
    {
        ZelTransportReceiverPlugInConstruct(&table, NULL, NULL, Closed, Connect, NULL, NULL, Packet);
        head.plugIn = &table;
    }
    static void Closed(ZelTransportReceiver* r, ZelTransportSocket*, ZelStatusCode status)
    {
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->closes.push_back(status);
        Of(r)->changed.notify_all();
    }
    static TransportEvents* Of(ZelTransportReceiver* r) { return reinterpret_cast<TransportEvents*>(r); }
    static void Connect(ZelTransportReceiver* r, ZelTransportConnection* connection, void* user, uint8_t success,
                        ZelStatusCode)
    {
        /* A report reaches a connection that is still there: a receiver reads it. */
        int32_t state = ZelTransportConnectionGetState(connection);
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->states.push_back(state);
        // Counts failures as well, so a test can wait for an outcome of either kind; connected
        // then says which it was, and connectedUsers lists successes alone.
        Of(r)->connects++;
        Of(r)->connected = success;
        if (success)
            Of(r)->connectedUsers.push_back(user);
        Of(r)->changed.notify_all();
    }
    static void Packet(ZelTransportReceiver* r, ZelTransportSocket* socket, const uint8_t* data, size_t length,
                       ZelTransport*, const ZelTransportAddress* source, const ZelSocketPacketInfo*)
    {
        if (Of(r)->connectionPerDatagram)
        {
            int32_t state = -1;
            ZelStatusCode status = -1;
            ZelTransportConnection* c = ZelTransportSocketCreateConnection(socket, source, NULL, &state, &status);
            if (c && Of(r)->answerDatagrams)
                ZelTransportConnectionSend(c, "answer", 6);
            // A kept connection passes to the test, which has to destroy it. Otherwise it is
            // destroyed right here, within the callback that created it.
            if (c && Of(r)->keepDatagramConnections)
            {
                std::lock_guard<std::mutex> lock(Of(r)->mutex);
                Of(r)->kept.push_back(c);
            }
            else if (c)
                ZelTransportSocketDestroyConnection(socket, c);
        }
        // The packet is recorded last. A test that waits for the count of packets therefore knows
        // that the connection to the source was already made, answered through and dropped or
        // kept.
        std::lock_guard<std::mutex> lock(Of(r)->mutex);
        Of(r)->packets.emplace_back((const char*)data, length);
        Of(r)->sources.push_back(source->socketAddress.port);
        Of(r)->changed.notify_all();
    }
    template <typename Pred>
    bool WaitFor(Pred pred)
    {
        return e2e::WaitFor(mutex, changed, pred, 30);
    }
};

/* A "TURN UDP" transport over `over` to the loopback server at port. */
bool ConstructTurnUdp(ZelTurnTransport* turn, ZelTransport* over, uint16_t port, ZelTimerManager* timers)
{
    std::string text = "127.0.0.1:" + std::to_string(port);
    ZelTransportAddress server;
    if (ZelTransportAddressConstructFromString(&server, over, text.c_str(), text.size()) == nullptr)
        return false;
    // Uses the name and password with which the tests above allocate successfully, so a refusal in
    // the tests below does not come from the credentials.
    bool built = ZelTurnUdpTransportConstruct(turn, over, NULL, &server, "alice", "secret1", timers,
                                              ZelAllocatorGetDefault()) != nullptr;
    ZelTransportAddressDestruct(&server);
    return built;
}

ZelTransportSocket* CreateTurnSocket(ZelTransport* t, ZelStatusCode* status)
{
    ZelTransportAddress local;
    // On this path status is left untouched, so callers set it to -1 first and do not take a stale
    // 0 for success.
    if (ZelTransportAddressConstruct(&local, t) == nullptr)
        return nullptr;
    ZelTransportSocket* socket = ZelTransportCreateSocket(t, &local, status);
    ZelTransportAddressDestruct(&local);
    return socket;
}

/* A "TURN UDP" transport and one socket of it, taken down in order however the test ends. */
struct TurnUdpSocket
{
    ZelTurnTransport turn;
    ZelTransport* t = nullptr;
    ZelTransportSocket* socket = nullptr;
    // Set as the steps of Open succeed. The destructor undoes just the steps that were done, so
    // Open may stop halfway.
    bool initialized = false;
    bool constructed = false;

    // Each ASSERT stores its result and checks it in one go, so the flags are right even when the
    // step fails. A failure returns from Open alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void Open(ZelTransport* over, uint16_t port, ZelTimerManager* timers)
    {
        ASSERT_TRUE(initialized = ZelTurnModuleInitialize());
        ASSERT_TRUE(constructed = ConstructTurnUdp(&turn, over, port, timers));
        t = ZelTurnTransportGetTransport(&turn);
        ZelStatusCode status = -1;
        socket = CreateTurnSocket(t, &status);
        ASSERT_NE(socket, nullptr) << status;
    }
    // Goes from the socket to the transport to the module. Connections have to be destroyed by the
    // test before this runs, since they belong to the socket. Declare the struct after the
    // receiver and the scripted server that it works with, so that it goes first.
    ~TurnUdpSocket()
    {
        if (socket)
        {
            ZelTransportSocketStop(socket);
            ZelTransportDestroySocket(t, socket);
        }
        if (constructed)
            ZelTurnUdpTransportDestruct(&turn);
        if (initialized)
            ZelTurnModuleUninitialize();
    }
};

/* A TURN socket started through a scripted server in front of the real one at serverPort; front's
   other settings are the caller's. */
void StartThroughFront(e2e::ScriptedTurnServer& front, uint16_t serverPort, ZelTransport* transport,
                       ZelSocketTimerLoop* loop, TransportEvents& events, TurnUdpSocket& turn)
{
    front.mode = e2e::ScriptedTurnServer::REPEATED_ALLOCATE_SUCCESS;
    front.upstreamPort = serverPort;
    // The scripted server has to run before the transport is opened, because the transport is
    // built with its port.
    ASSERT_TRUE(front.Start());
    ASSERT_NO_FATAL_FAILURE(turn.Open(transport, front.port, ZelSocketTimerLoopGetTimerManager(loop)));
    ZelStatusCode status = -1;
    ASSERT_TRUE(ZelTransportSocketStart(turn.socket, &events.head, &status)) << status;
}

/* The peer socket at port as an address of the transport t. */
bool ConstructPeerAddress(ZelTransportAddress* address, ZelTransport* t, uint16_t port)
{
    // On false nothing was built, and the callers return without destructing the address. On true
    // it is theirs to destruct.
    ZelSocketAddress socketAddress = PeerAddress(port);
    return ZelTransportAddressConstructFromSocketAddress(address, t, &socketAddress) != nullptr;
}

// Uses the relay as an ordinary transport: nothing here touches allocations, permissions or
// channels, which the socket and its connections deal with underneath.
TEST_F(TurnE2eTest, TurnUdpTransportSendsAndReceives)
{
    TransportEvents events;
    TurnUdpSocket turn;
    ASSERT_NO_FATAL_FAILURE(turn.Open(transport, server.port, ZelSocketTimerLoopGetTimerManager(&loop)));
    EXPECT_EQ(std::string("TURN UDP/") + ZelTransportGetPlugInName(transport),
              ZelTransportGetPlugInName(turn.t));
    EXPECT_STREQ("UDP", ZelTransportGetAddressType(turn.t));
    EXPECT_TRUE(ZelTransportIsRelayed(turn.t));

    ZelStatusCode status = -1;
    ZelTransportAddress relayed;
    // There is no local address before the start, since it is the relayed one and the server has
    // not given it yet. Right after the start it has to be there without a wait, so the start
    // returns only when the allocation is done.
    EXPECT_FALSE(ZelTransportSocketGetLocalAddress(turn.socket, &relayed));
    ASSERT_TRUE(ZelTransportSocketStart(turn.socket, &events.head, &status)) << status;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(turn.socket, &relayed));
    EXPECT_TRUE(ZelSocketAddressIsLoopback(&relayed.socketAddress));
    EXPECT_TRUE(relayed.flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS);

    PeerSocket peer(SOCK_DGRAM);
    ZelTransportAddress peerAddress;
    ASSERT_TRUE(ConstructPeerAddress(&peerAddress, turn.t, peer.port));
    /* A peer is reached at an address of the plain transport; one of a TURN transport is relayed. */
    ZelTransportAddress plainPeer;
    ASSERT_TRUE(ConstructPeerAddress(&plainPeer, transport, peer.port));
    EXPECT_TRUE(ZelTransportSocketAcceptsAddress(turn.socket, &plainPeer));
    ZelTransportAddressDestruct(&plainPeer);
    EXPECT_FALSE(ZelTransportSocketAcceptsAddress(turn.socket, &peerAddress));
    int32_t state = -1;
    ZelTransportConnection* connection =
        ZelTransportSocketCreateConnection(turn.socket, &peerAddress, NULL, &state, &status);
    ZelTransportAddressDestruct(&peerAddress);
    ASSERT_NE(connection, nullptr);
    /* The bind's answer may come back before the creation returns: the state says so, not a report. */
    if (state != ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
    {
        EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING, state);
        ASSERT_TRUE(events.WaitFor([&] { return events.connects > 0; }));
        ASSERT_TRUE(events.connected);
    }
    EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED, ZelTransportConnectionGetState(connection));

    ASSERT_TRUE(ZelTransportConnectionSend(connection, "through the plug-in", 19));
    uint16_t from = 0;
    EXPECT_EQ("through the plug-in", peer.ReceiveFrom(&from));
    // The address that the socket calls its own is the one the peer sees as the source.
    EXPECT_EQ(relayed.socketAddress.port, from);
    peer.SendTo(relayed.socketAddress, "and back");
    ASSERT_TRUE(events.WaitFor([&] { return events.packets.size() > 0; }));
    EXPECT_EQ("and back", events.packets[0]);
    EXPECT_EQ(peer.port, events.sources[0]);

    // Shutting down changes the state but does not release the connection, which still has to be
    // destroyed, and before its socket.
    ZelTransportConnectionShutDown(connection);
    EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED, ZelTransportConnectionGetState(connection));
    ZelTransportSocketDestroyConnection(turn.socket, connection);
    ZelTransportAddressDestruct(&relayed);
}

/* A pair is built whole or not at all: when the second socket cannot bind, the first goes too and
   neither status reads as a success. */
TEST_F(TurnE2eTest, TurnUdpSocketPairWhoseSecondCannotBindLeavesNeitherAndFailsBoth)
{
    TurnUdpSocket turn;
    ASSERT_NO_FATAL_FAILURE(turn.Open(transport, server.port, ZelSocketTimerLoopGetTimerManager(&loop)));
    ZelTransportAddress taken, first, second;
    // This is the address of the fixture's own UDP socket, which stays open during the test, so a
    // second bind to it has to fail.
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(socket, &taken));
    ASSERT_NE(ZelTransportAddressConstruct(&first, turn.t), nullptr);
    ASSERT_NE(ZelTransportAddressConstruct(&second, turn.t), nullptr);
    ASSERT_TRUE(second.flags & ZEL_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA);
    // Goes into the plug-in part of the TURN address to fix the local address of the UDP socket
    // underneath. first is left without this, so the first socket of the pair can be built and the
    // second cannot.
    auto* data = static_cast<ZelTurnTransportAddressData*>(second.plugInData);
    data->ownLocalBinding = 1;
    data->addressPresent = ZelTransportAddressConstructCopy(&data->address, &taken) != nullptr;
    ASSERT_TRUE(data->addressPresent);
    // The fixture's socket is already in this count, so the test compares with the count before
    // the pair and not with a fixed number.
    const int32_t underlyingSockets = udp.engines[0].sockets;

    ZelTransportSocket *a = nullptr, *b = nullptr;
    ZelStatusCode st1 = -1, st2 = -1;
    EXPECT_FALSE(ZelTransportCreateSocketPair(turn.t, &first, &second, &a, &b, &st1, &st2));
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    // The second status names the real cause. The first socket had no fault of its own, yet it
    // must not read 0, so it gets a general error.
    EXPECT_EQ(st1, ZEL_SOCKET_STATUS_MISCELLANEOUS);
    EXPECT_EQ(st2, ZEL_SOCKET_STATUS_ADDRESS_IN_USE);
    EXPECT_EQ(udp.engines[0].sockets, underlyingSockets) << "the first socket's UDP socket was left open";

    // One address serves both sockets, as it asks for no particular local port. The count then
    // rises by 2, one UDP socket for each TURN socket, which shows that the check above would have
    // noticed one left open.
    ASSERT_TRUE(ZelTransportCreateSocketPair(turn.t, &first, &first, &a, &b, &st1, &st2));
    EXPECT_EQ(st1, 0);
    EXPECT_EQ(st2, 0);
    EXPECT_EQ(udp.engines[0].sockets, underlyingSockets + 2);
    ZelTransportDestroySocket(turn.t, b);
    ZelTransportDestroySocket(turn.t, a);
    for (ZelTransportAddress* address : {&taken, &first, &second})
        ZelTransportAddressDestruct(address);
}

/* Connections to one peer share its channel. A stream endpoint opens a short-lived one for every
   datagram it receives: the channel that one started is the one a later connection gets, and each
   must learn the bind's outcome once, by its report or, once bound, by its state at creation. */
TEST_F(TurnE2eTest, TurnUdpConnectionsToOnePeerEachLearnTheirSharedChannelIsBound)
{
    TransportEvents events;
    TurnUdpSocket turn;
    ASSERT_NO_FATAL_FAILURE(turn.Open(transport, server.port, ZelSocketTimerLoopGetTimerManager(&loop)));
    ZelStatusCode status = -1;
    ASSERT_TRUE(ZelTransportSocketStart(turn.socket, &events.head, &status)) << status;

    PeerSocket peer(SOCK_DGRAM);
    ZelTransportAddress peerAddress;
    ASSERT_TRUE(ConstructPeerAddress(&peerAddress, turn.t, peer.port));
    // Only the addresses of these matter: each is the user pointer of one connection and tells the
    // reports apart.
    int first = 1, second = 2, third = 3;
    int32_t state = -1;
    ZelTransportConnection* shortLived =
        ZelTransportSocketCreateConnection(turn.socket, &peerAddress, &first, &state, &status);
    ASSERT_NE(shortLived, nullptr);
    int32_t secondState = -1;
    ZelTransportConnection* kept =
        ZelTransportSocketCreateConnection(turn.socket, &peerAddress, &second, &secondState, &status);
    ASSERT_NE(kept, nullptr);
    // Destroyed while the bind may still be under way. The channel has to outlive the connection
    // that started it, or kept would never learn the outcome.
    ZelTransportSocketDestroyConnection(turn.socket, shortLived);
    // Both outcomes are right. If the answer had not come when kept was created, a report has to
    // follow; if it had, the state said so and waiting for a report would run into the limit.
    if (secondState == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
        ASSERT_TRUE(events.WaitFor(
            [&]
            {
                return std::find(events.connectedUsers.begin(), events.connectedUsers.end(),
                                 (void*)&second) != events.connectedUsers.end();
            }));
    else
        EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED, secondState);
    EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED, ZelTransportConnectionGetState(kept));

    int32_t thirdState = -1;
    ZelTransportConnection* late =
        ZelTransportSocketCreateConnection(turn.socket, &peerAddress, &third, &thirdState, &status);
    ZelTransportAddressDestruct(&peerAddress);
    ASSERT_NE(late, nullptr);
    // kept has just been seen connected, so the shared channel is bound and a newcomer has to
    // learn that from its state at once.
    EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED, thirdState);
    ASSERT_TRUE(ZelTransportConnectionSend(late, "on the shared channel", 21));
    uint16_t from = 0;
    EXPECT_EQ("on the shared channel", peer.ReceiveFrom(&from));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // A report to first is allowed but not required, since it may have been destroyed before
        // the answer came. One to third would be wrong: its state at creation already said
        // connected.
        for (void* user : events.connectedUsers)
            EXPECT_TRUE(user == &first || user == &second) << "reported twice or after its state said so";
        // None when the state at creation said connected, otherwise exactly the one waited for
        // above.
        EXPECT_LE(std::count(events.connectedUsers.begin(), events.connectedUsers.end(), (void*)&second), 1);
    }

    ZelTransportSocketDestroyConnection(turn.socket, late);
    ZelTransportSocketDestroyConnection(turn.socket, kept);
}

/* A connection destroyed on its owner's thread while the bind of its channel is being reported to it
   on the socket thread: the destruction waits for the report under way, which no longer reaches the
   record that goes. */
TEST_F(TurnE2eTest, ATurnUdpConnectionDestroyedWhileItsBindIsReportedHearsNothing)
{
    ZEL_TEST_NEEDS_HOOKS();
    e2e::ScriptedTurnServer front;
    // Keeps the connection in the connecting state until ReleaseHeld, so the test decides when the
    // report starts.
    front.holdChannelBindAnswers = true;
    TransportEvents events;
    TurnUdpSocket turn;
    ASSERT_NO_FATAL_FAILURE(StartThroughFront(front, server.port, transport, &loop, events, turn));
    PeerSocket peer(SOCK_DGRAM);
    ZelTransportAddress peerAddress;
    ASSERT_TRUE(ConstructPeerAddress(&peerAddress, turn.t, peer.port));
    int32_t state = -1;
    int user = 1;
    ZelStatusCode status = -1;
    ZelTransportConnection* connection =
        ZelTransportSocketCreateConnection(turn.socket, &peerAddress, &user, &state, &status);
    ZelTransportAddressDestruct(&peerAddress);
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING, state) << "the bind's answer is held back";

    std::atomic<bool> destroyed{false};
    std::thread owner;
    {
        // Runs in the midst of the report. It starts the destruction on another thread and gives
        // it time: if that waits as it should, the poll runs out, the report goes on and the
        // destruction ends afterwards. If it did not wait, destroyed would be set while the report
        // is still under way.
        ZelTestHookScope hook("ChannelComplete_",
                              [&]
                              {
                                  owner = std::thread(
                                      [&]
                                      {
                                          ZelTransportSocketDestroyConnection(turn.socket, connection);
                                          destroyed = true;
                                      });
                                  /* Long enough for a destruction that does not wait to be over. */
                                  e2e::PollUntil([&] { return destroyed.load(); }, 1);
                              });
        front.ReleaseHeld();
        // Reached is asked for as well, because the thread to be joined exists only once the hook
        // has run.
        ASSERT_TRUE(e2e::PollUntil([&] { return hook.Reached() && destroyed.load(); }, 30));
        owner.join();
    }
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.connects, 0) << "reported to a connection that was destroyed";
    }
}

// Looks for a single line that both begins with start and finishes with end. The size check comes
// before the subtraction, which would wrap around for a line shorter than end.
static bool Logged(const std::vector<std::string>& lines, const std::string& start, const std::string& end = "")
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line)
                       {
                           return line.compare(0, start.size(), start) == 0 && line.size() >= end.size() &&
                                  line.compare(line.size() - end.size(), end.size(), end) == 0;
                       });
}

/* A server that answers the Allocate with a success that grants no lifetime: the start fails without
   waiting out the retransmissions, and a line where the answer is taken apart says what the server
   did. */
TEST_F(TurnE2eTest, AnAllocateAnsweredWronglyFailsSoonSayingWhatTheServerDid)
{
    struct Case
    {
        e2e::ScriptedTurnServer::Mode mode;
        bool stunLine; /* the STUN endpoint's, else the TURN client's */
        std::string start, end;
    };
    for (const Case& c :
         {Case{e2e::ScriptedTurnServer::ZERO_LIFETIME, false,
               "Allocation refused: the server's success grants a lifetime of 0 s", ""}})
    {
        SCOPED_TRACE(c.mode);
        e2e::ScriptedTurnServer front;
        front.mode = c.mode;
        ASSERT_TRUE(front.Start());
        // Takes errors and warnings of one category and is there before the transport is opened,
        // so that nothing said during the start is missed.
        ZelLogCapture log(c.stunLine ? ZelStunGetLogCategory() : ZelTurnGetLogCategory(),
                          {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
        TransportEvents events;
        TurnUdpSocket turn;
        ASSERT_NO_FATAL_FAILURE(turn.Open(transport, front.port, ZelSocketTimerLoopGetTimerManager(&loop)));
        ZelStatusCode status = -1;
        EXPECT_FALSE(ZelTransportSocketStart(turn.socket, &events.head, &status));
        EXPECT_EQ(ZEL_TURN_REASON_MALFORMED_ANSWERS, status);
        /* Every transmission of an unreliable request would be 7. */
        EXPECT_LE(front.allocateRequests.load(), ZEL_STUN_MAX_MALFORMED_ANSWERS + 1);
        EXPECT_TRUE(Logged(log.Messages(), c.start, c.end)) << ::testing::PrintToString(log.Messages());
        ZelTransportAddress relayed;
        // A refused allocation must not leave a relayed address behind that a caller could take
        // for usable.
        EXPECT_FALSE(ZelTransportSocketGetLocalAddress(turn.socket, &relayed));
    }
}

/* Successes with transaction IDs of their own, all the server gives, answer nothing: the Allocate is
   sent its seven times and times out. */
TEST_F(TurnE2eTest, AnAllocateAnsweredOnlyWithOtherTransactionIdsTimesOut)
{
    e2e::ScriptedTurnServer front;
    front.mode = e2e::ScriptedTurnServer::WRONG_TRANSACTION_ID;
    ASSERT_TRUE(front.Start());
    TransportEvents events;
    TurnUdpSocket turn;
    ASSERT_NO_FATAL_FAILURE(turn.Open(transport, front.port, ZelSocketTimerLoopGetTimerManager(&loop)));
    ZelStatusCode status = -1;
    EXPECT_FALSE(ZelTransportSocketStart(turn.socket, &events.head, &status));
    EXPECT_EQ(ZEL_TURN_REASON_TIMED_OUT, status);
    // Exactly seven: had one of the foreign answers been taken for the reply, the sending would
    // have stopped sooner.
    EXPECT_EQ(7, front.allocateRequests.load());
}

/* Opens a connection to the peer and waits for its bind's outcome; true when bound. */
bool Bind(TransportEvents* events, TurnUdpSocket* turn, uint16_t port, ZelTransportConnection** connection)
{
    ZelTransportAddress peerAddress;
    if (!ConstructPeerAddress(&peerAddress, turn->t, port))
        return false;
    int reports = 0;
    {
        // Counted before the connection is created, because its report may come before the
        // creation returns. The wait for a higher count then still notices it; counting afterwards
        // would miss it.
        std::lock_guard<std::mutex> lock(events->mutex);
        reports = events->connects;
    }
    int32_t state = -1;
    ZelStatusCode status = -1;
    *connection = ZelTransportSocketCreateConnection(turn->socket, &peerAddress, NULL, &state, &status);
    ZelTransportAddressDestruct(&peerAddress);
    if (*connection == nullptr)
        return false;
    // Bound by the time of return. No report follows in this case, so waiting for one would run
    // into the limit.
    if (state == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED)
        return true;
    bool connected = false;
    EXPECT_TRUE(events->WaitFor([&] { return events->connects > reports; }));
    {
        // connected holds the outcome of the latest report, whichever connection it was for, so
        // binds on one TransportEvents have to be made one after another.
        std::lock_guard<std::mutex> lock(events->mutex);
        connected = events->connected;
    }
    // When this is false, *connection may still be set: the bind failed but the connection exists,
    // and the caller has to destroy it.
    return connected;
}

/* In front of the real server, the answers to one channel's bind come garbled: that bind fails, and
   the allocation, a channel bound before it and one bound after it go on relaying. */
TEST_F(TurnE2eTest, AGarbledBindAnswerFailsThatBindOnly)
{
    e2e::ScriptedTurnServer front;
    TransportEvents events;
    TurnUdpSocket turn;
    ASSERT_NO_FATAL_FAILURE(StartThroughFront(front, server.port, transport, &loop, events, turn));
    ZelTransportAddress relayed;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(turn.socket, &relayed));

    PeerSocket before(SOCK_DGRAM), garbled(SOCK_DGRAM), after(SOCK_DGRAM);
    ZelTransportConnection *first = nullptr, *failed = nullptr, *last = nullptr;
    ASSERT_TRUE(Bind(&events, &turn, before.port, &first));
    // Bind returns after the outcome is known, so switching this on and off around the call
    // touches the middle bind and leaves the other two alone.
    front.garbleChannelBindAnswers = true;
    EXPECT_FALSE(Bind(&events, &turn, garbled.port, &failed));
    front.garbleChannelBindAnswers = false;
    ASSERT_TRUE(Bind(&events, &turn, after.port, &last));

    for (auto [connection, peer] : {std::pair{first, &before}, std::pair{last, &after}})
    {
        ASSERT_TRUE(ZelTransportConnectionSend(connection, "still relayed", 13));
        uint16_t from = 0;
        EXPECT_EQ("still relayed", peer->ReceiveFrom(&from));
        EXPECT_EQ(relayed.socketAddress.port, from);
    }
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // A failed bind is a matter of its connection. The socket must not have been reported as
        // closed over it.
        EXPECT_TRUE(events.closes.empty());
    }
    for (ZelTransportConnection* c : {first, failed, last})
        if (c)
            ZelTransportSocketDestroyConnection(turn.socket, c);
    ZelTransportAddressDestruct(&relayed);
}

/* A peer whose datagram was answered through a connection that went at once: the server keeps the
   channel that the answer bound, and what the peer sends later comes on it, to be delivered as before. */
TEST_F(TurnE2eTest, DataOnAChannelWhoseConnectionWentIsDelivered)
{
    e2e::ScriptedTurnServer front;
    TransportEvents events;
    events.connectionPerDatagram = true;
    events.answerDatagrams = true;
    TurnUdpSocket turn;
    ASSERT_NO_FATAL_FAILURE(StartThroughFront(front, server.port, transport, &loop, events, turn));
    ZelTransportAddress relayed;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(turn.socket, &relayed));
    PeerSocket peer(SOCK_DGRAM), other(SOCK_DGRAM);
    ZelTransportConnection* permission = nullptr;
    // Binding a channel also installs a permission for the peer's IP at the server. Without it the
    // server would drop "first", since nothing has been sent to peer yet.
    ASSERT_TRUE(Bind(&events, &turn, other.port, &permission)) << "a permission for the peers' address";
    // Taken after the bind for other, so a rise in the count below can come only from the channel
    // to peer.
    const int bound = front.channelBindSuccesses.load();

    peer.SendTo(relayed.socketAddress, "first");
    ASSERT_TRUE(events.WaitFor([&] { return events.packets.size() == 1; }));
    uint16_t from = 0;
    EXPECT_EQ("answer", peer.ReceiveFrom(&from));
    // Waits until the server has the channel, so that "second" comes as channel data. Sent
    // earlier, it could come as a Data indication and the test would not see the case it is for.
    ASSERT_TRUE(e2e::PollUntil([&] { return front.channelBindSuccesses.load() > bound; }, 30))
        << "the answer binds the peer's channel at the server";
    peer.SendTo(relayed.socketAddress, "second");
    ASSERT_TRUE(events.WaitFor([&] { return events.packets.size() == 2; }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ("second", events.packets[1]);
        EXPECT_EQ(peer.port, events.sources[1]);
    }
    ZelTransportSocketDestroyConnection(turn.socket, permission);
    ZelTransportAddressDestruct(&relayed);
}

/* Datagrams from ever new ports of a permitted peer, each given a connection by the receiver: those
   left unanswered bind nothing, the answered ones a bounded number of channels, and the real peer
   keeps its channel. */
TEST_F(TurnE2eTest, DatagramsFromNewPortsBindABoundedNumberOfChannels)
{
    e2e::ScriptedTurnServer front;
    TransportEvents events;
    events.connectionPerDatagram = true;
    TurnUdpSocket turn;
    ASSERT_NO_FATAL_FAILURE(StartThroughFront(front, server.port, transport, &loop, events, turn));
    ZelTransportAddress relayed;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(turn.socket, &relayed));
    PeerSocket real(SOCK_DGRAM);
    ZelTransportConnection* connection = nullptr;
    ASSERT_TRUE(Bind(&events, &turn, real.port, &connection));
    // The bind for the real peer is already counted, so whatever comes on top was caused by the
    // new ports.
    const int binds = front.channelBindRequests.load();

    const int kPorts = 40;
    for (bool answer : {false, true})
    {
        SCOPED_TRACE(answer ? "answered" : "unanswered");
        events.answerDatagrams = answer;
        size_t received = 0;
        {
            // packets is not cleared between the rounds. The second one starts at 40 and waits for
            // 41, 42 and so on up to 80.
            std::lock_guard<std::mutex> lock(events.mutex);
            received = events.packets.size();
        }
        for (int i = 0; i < kPorts; ++i)
        {
            PeerSocket flood(SOCK_DGRAM);
            flood.SendTo(relayed.socketAddress, "from a new port");
            /* One at a time, so that each comes from a port of its own. */
            ASSERT_TRUE(events.WaitFor([&] { return events.packets.size() > received + i; }));
        }
        if (!answer)
            EXPECT_EQ(binds, front.channelBindRequests.load());
    }
    EXPECT_GT(front.channelBindRequests.load(), binds);
    // The bound is 24 more requests. A bind for each of the 40 answered datagrams would make at
    // least 40 and fail.
    EXPECT_LE(front.channelBindRequests.load(), binds + 3 * 8) << "each bind is sent at most three times here";
    // The flood must not have pushed out the channel of the real peer, so its connection has to
    // carry data and read as connected.
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "still relayed", 13));
    uint16_t from = 0;
    EXPECT_EQ("still relayed", real.ReceiveFrom(&from));
    EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED, ZelTransportConnectionGetState(connection));
    ZelTransportSocketDestroyConnection(turn.socket, connection);
    ZelTransportAddressDestruct(&relayed);
}

/* A connection that the receiver opened to the source of a relayed datagram and kept, still without a
   channel: the peer is permitted through a channel bound to another of its ports. */
struct DatagramSource
{
    // The order of the members matters: they are destroyed in reverse, so the TURN socket goes
    // before the receiver it reports to and the server it talks to.
    e2e::ScriptedTurnServer front;
    TransportEvents events;
    TurnUdpSocket turn;
    ZelTransportAddress relayed = {};
    bool relayedBuilt = false;
    PeerSocket peer{SOCK_DGRAM};
    PeerSocket other{SOCK_DGRAM};
    ZelTransportConnection* permission = nullptr;
    ZelTransportConnection* connection = nullptr;

    void Open(uint16_t serverPort, ZelTransport* transport, ZelSocketTimerLoop* loop)
    {
        events.connectionPerDatagram = true;
        events.keepDatagramConnections = true;
        ASSERT_NO_FATAL_FAILURE(StartThroughFront(front, serverPort, transport, loop, events, turn));
        ASSERT_TRUE(relayedBuilt = ZelTransportSocketGetLocalAddress(turn.socket, &relayed));
        ASSERT_TRUE(Bind(&events, &turn, other.port, &permission)) << "a permission for the peer's address";
        // peer has no channel, so this comes as a Data indication, and the receiver opens a
        // connection to its source and keeps it.
        peer.SendTo(relayed.socketAddress, "first");
        ASSERT_TRUE(events.WaitFor([&] { return events.kept.size() == 1; }));
        connection = events.kept[0];
        ASSERT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING, ZelTransportConnectionGetState(connection))
            << "no channel until it sends";
    }
    ~DatagramSource()
    {
        // Runs before the members are destroyed, so the socket is still there to give the
        // connections back to. A null entry was never made, or the test has destroyed it itself.
        for (ZelTransportConnection* c : {connection, permission})
            if (c)
                ZelTransportSocketDestroyConnection(turn.socket, c);
        if (relayedBuilt)
            ZelTransportAddressDestruct(&relayed);
    }
};

/* Shut down before it ever sent, such a connection stays down: a later send binds no channel. */
TEST_F(TurnE2eTest, AShutDownConnectionToADatagramsSourceStaysDown)
{
    DatagramSource source;
    ASSERT_NO_FATAL_FAILURE(source.Open(server.port, transport, &loop));
    const int binds = source.front.channelBindRequests.load();

    ZelTransportConnectionShutDown(source.connection);
    EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED,
              ZelTransportConnectionGetState(source.connection));
    EXPECT_FALSE(ZelTransportConnectionSend(source.connection, "after", 5));
    EXPECT_EQ(ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED,
              ZelTransportConnectionGetState(source.connection));

    /* A bind sent after the send reaches the server after anything that send would have sent. */
    PeerSocket later(SOCK_DGRAM);
    ZelTransportConnection* probe = nullptr;
    ASSERT_TRUE(Bind(&source.events, &source.turn, later.port, &probe));
    // One more than before is the probe's own bind. Two would mean that the refused send had bound
    // a channel after all.
    EXPECT_EQ(binds + 1, source.front.channelBindRequests.load())
        << "the shut-down connection bound a channel";
    ZelTransportSocketDestroyConnection(source.turn.socket, probe);
}

/* Two threads send first on such a connection at once: one binds its channel, the other sends on that
   channel, and the connection is on the socket's list once, so that its destruction takes it off. */
TEST_F(TurnE2eTest, TwoFirstSendsOnAConnectionToADatagramsSourceBindItOnce)
{
    ZEL_TEST_NEEDS_HOOKS();
    DatagramSource source;
    ASSERT_NO_FATAL_FAILURE(source.Open(server.port, transport, &loop));

    std::atomic<bool> secondSent{false}, secondOk{false};
    std::thread second;
    bool firstOk = false;
    {
        // Runs within the first send, at the point where it binds. The second send is started
        // there and given time: if it waits for the bind under way, the poll runs out and the
        // first send goes on. If it did not wait, it would bind as well.
        ZelTestHookScope hook("BindOnSend_",
                              [&]
                              {
                                  second = std::thread(
                                      [&]
                                      {
                                          secondOk = ZelTransportConnectionSend(source.connection, "two", 3);
                                          secondSent = true;
                                      });
                                  /* Long enough for a second send that does not wait to bind too. */
                                  e2e::PollUntil([&] { return secondSent.load(); }, 1);
                              });
        firstOk = ZelTransportConnectionSend(source.connection, "one", 3);
        // Joined after the first send has returned, since the second may have been waiting for it.
        // From here on both results can be read.
        second.join();
        EXPECT_TRUE(hook.Reached());
    }
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    std::vector<std::string> received;
    for (int i = 0; i < 2; ++i)
    {
        uint16_t from = 0;
        received.push_back(source.peer.ReceiveFrom(&from));
        EXPECT_EQ(source.relayed.socketAddress.port, from);
    }
    // Either datagram may arrive first, so they are sorted before the comparison. What counts is
    // that both came, once each.
    std::sort(received.begin(), received.end());
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), received);
    // Polled and not read once, as the connection may still be connecting when both datagrams are
    // in.
    ASSERT_TRUE(e2e::PollUntil(
        [&] {
            return ZelTransportConnectionGetState(source.connection) ==
                   ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        },
        30));

    /* Each destruction walks the list that the one before it left. */
    for (ZelTransportConnection** c : {&source.connection, &source.permission})
    {
        ZelTransportSocketDestroyConnection(source.turn.socket, *c);
        *c = nullptr;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
