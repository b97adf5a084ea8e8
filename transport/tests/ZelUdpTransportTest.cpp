/*
 * Runs the UDP transport over real loopback sockets and checks port selection, bind errors,
 * datagram delivery and the report of a lost local address. Callbacks arrive on other threads; a
 * Sink stores what they bring under its mutex and wakes the test thread, which waits for a count
 * before it looks. Sockets are kept in sockets_ so that TearDown can destroy them before the loop
 * stops. A socket needs a start to receive but not to send, and it is stopped before a Sink local
 * to the test goes away wherever datagrams are the subject.
 */
#include "transport/ZelUdpTransport.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/tests/FakeMachine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <string.h>

namespace
{
namespace QUILO_UNITY_ID
{

struct Packet
{
    std::string data;
    // True if the byte just past the datagram was zero.
    bool terminated;
    ZelSocketAddress source;
    // Not owned; kept only to compare which socket received the datagram.
    ZelTransportSocket* socket;
};

/* Keeps every datagram; ProcessPacket runs on the loop thread. */
struct Sink
{
    // Must stay the first member: the callbacks get a pointer to it and cast that back to the
    // Sink.
    ZelTransportReceiver receiver;
    ZelTransportReceiverPlugIn table;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Packet> packets;
    std::vector<std::pair<ZelTransportSocket*, ZelStatusCode>> closed;
    // Filled together with closed under one lock, so equal indices belong to the same report.
    std::vector<std::string> closedThreads;

    Sink()
    {
        // Only the closed and packet callbacks are supplied; the other slots stay null.
        ZelTransportReceiverPlugInConstruct(&table, nullptr, nullptr, SocketClosed, nullptr, nullptr, nullptr,
                                            ProcessPacket);
        receiver.plugIn = &table;
    }
    static void SocketClosed(ZelTransportReceiver* r, ZelTransportSocket* socket, ZelStatusCode status)
    {
        Sink* s = reinterpret_cast<Sink*>(r);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->closed.emplace_back(socket, status);
        // Has to be read inside the callback, as it names the thread that is running it.
        s->closedThreads.push_back(fake_machine::CurrentThreadName());
        s->changed.notify_all();
    }
    bool WaitForClosed(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so reports that came earlier count too.
        // After 30 seconds without enough of them the result is false, and a broken transport
        // fails the test instead of hanging it.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return closed.size() >= n; });
    }
    static void ProcessPacket(ZelTransportReceiver* r, ZelTransportSocket* socket, const uint8_t* data, size_t length,
                              ZelTransport*, const ZelTransportAddress* source, const ZelSocketPacketInfo* info)
    {
        Sink* s = reinterpret_cast<Sink*>(r);
        std::lock_guard<std::mutex> lock(s->mutex);
        // The string copies the bytes, so the packet does not depend on the receive buffer after
        // the callback returns. Reading data[length] goes one byte past the datagram and relies on
        // the transport to keep room for a terminator there.
        s->packets.push_back(
            Packet{std::string((const char*)data, length), data[length] == 0, source->socketAddress, socket});
        EXPECT_NE(info, nullptr);
        s->changed.notify_all();
    }
    bool WaitForCount(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return packets.size() >= n; });
    }
    // Returns a copy, so the caller can look at it without the lock while more datagrams arrive.
    std::vector<Packet> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
};

class UdpTransportTest : public ::testing::Test
{
protected:
    ZelSocketTimerLoop loop_;
    ZelUdpTransport udp_;
    ZelTransport* transport_ = nullptr;
    // Holds what TearDown must destroy. A test that destroys a socket itself has to take it out,
    // or it would be destroyed twice.
    std::vector<ZelTransportSocket*> sockets_;

    void SetUp() override
    {
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop_, "Sockets-1", 0, ZelAllocatorGetDefault()), nullptr);
        // The transport works on the loop's socket engine, so the loop has to be constructed
        // first.
        ASSERT_NE(ZelUdpTransportConstruct(&udp_, ZelSocketTimerLoopGetSocketEngine(&loop_), ZelAllocatorGetDefault()),
                  nullptr);
        transport_ = ZelUdpTransportGetTransport(&udp_);
    }
    void TearDown() override
    {
        for (ZelTransportSocket* s : sockets_)
            ZelTransportDestroySocket(transport_, s);
        // The loop is stopped before the transport goes, so its thread no longer works for it, but
        // destructed only afterwards, because the transport still refers to its engine.
        ZelSocketTimerLoopStop(&loop_);
        ZelUdpTransportDestruct(&udp_);
        ZelSocketTimerLoopDestruct(&loop_);
        ZelTransportUninitialize();
    }

    // With port 0 the transport picks a port between min and max; any other port is used as given.
    // The caller destructs the result.
    ZelTransportAddress Local(const char* ip, uint16_t port = 0, uint16_t min = 0, uint16_t max = 65535)
    {
        ZelTransportAddress a;
        EXPECT_NE(ZelTransportAddressConstructFromString(&a, transport_, ip, strlen(ip)), nullptr);
        a.socketAddress.port = port;
        a.minPort = min;
        a.maxPort = max;
        return a;
    }
    // Asks the socket rather than the address it was made from, which may still say port 0.
    uint16_t PortOf(ZelTransportSocket* s)
    {
        ZelTransportAddress a;
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(s, &a));
        uint16_t port = a.socketAddress.port;
        ZelTransportAddressDestruct(&a);
        return port;
    }
    // On success both sockets belong to sockets_ and the ports are filled in; on failure the
    // outputs stay as they were. A null second address leaves the second socket to follow the
    // first.
    bool Pair(ZelTransportAddress* first, ZelTransportAddress* second, uint16_t* port1, uint16_t* port2)
    {
        ZelTransportSocket *s1 = nullptr, *s2 = nullptr;
        // Starts at -1, so a success status must have been written by the call.
        ZelStatusCode st1 = -1, st2 = -1;
        if (!ZelTransportCreateSocketPair(transport_, first, second, &s1, &s2, &st1, &st2))
            return false;
        EXPECT_EQ(st1, ZEL_SOCKET_STATUS_OK);
        EXPECT_EQ(st2, ZEL_SOCKET_STATUS_OK);
        sockets_.push_back(s1);
        sockets_.push_back(s2);
        *port1 = PortOf(s1);
        *port2 = PortOf(s2);
        return true;
    }
};

TEST_F(UdpTransportTest, PairsLandOnAnEvenPortAndTheNext)
{
    ZelTransportAddress any = Local("127.0.0.1");
    uint16_t p1 = 0, p2 = 0;
    for (int i = 0; i < 6; ++i)
    {
        // Earlier pairs stay open, so each round has to find another free even port with a free
        // one after it.
        ASSERT_TRUE(Pair(&any, nullptr, &p1, &p2));
        EXPECT_EQ(p1 % 2, 0) << p1;
        EXPECT_EQ(p2, p1 + 1);
    }

    /* A range: the pair stays inside it. */
    uint16_t lo = (uint16_t)(p1 + 2), hi = (uint16_t)(p1 + 41);
    ZelTransportAddress range = Local("127.0.0.1", 0, lo, hi);
    uint16_t r1 = 0, r2 = 0;
    ASSERT_TRUE(Pair(&range, nullptr, &r1, &r2));
    EXPECT_GE(r1, lo);
    EXPECT_LE(r2, hi);
    EXPECT_EQ(r1 % 2, 0);
    EXPECT_EQ(r2, r1 + 1);

    /* Explicit ports: the first address's port and the next, with no search. */
    for (ZelTransportSocket* s : sockets_)
        ZelTransportDestroySocket(transport_, s);
    sockets_.clear();
    ZelTransportAddress fixed = Local("127.0.0.1", p1);
    // Port 0 in the second address means the first port plus one here, not any free port.
    ZelTransportAddress unset = Local("127.0.0.1");
    uint16_t f1 = 0, f2 = 0;
    ASSERT_TRUE(Pair(&fixed, &unset, &f1, &f2));
    EXPECT_EQ(f1, p1);
    EXPECT_EQ(f2, p1 + 1);

    /* The same ports again are taken: both sockets fail or neither is left open. */
    ZelTransportSocket *s1 = nullptr, *s2 = nullptr;
    ZelStatusCode st1 = -1, st2 = -1;
    // Called directly because Pair does not hand back the statuses of a failure.
    EXPECT_FALSE(ZelTransportCreateSocketPair(transport_, &fixed, &unset, &s1, &s2, &st1, &st2));
    EXPECT_EQ(st1, ZEL_SOCKET_STATUS_ADDRESS_IN_USE);
    // Only the first socket carries the bind error; the second gets the general status.
    EXPECT_EQ(st2, ZEL_SOCKET_STATUS_MISCELLANEOUS);

    for (ZelTransportAddress* a : {&any, &range, &fixed, &unset})
        ZelTransportAddressDestruct(a);
}

TEST_F(UdpTransportTest, SingleSocketBindFailures)
{
    ZelTransportAddress any = Local("127.0.0.1");
    ZelStatusCode status = -1;
    ZelTransportSocket* taken = ZelTransportCreateSocket(transport_, &any, &status);
    ASSERT_NE(taken, nullptr);
    sockets_.push_back(taken);
    uint16_t port = PortOf(taken);

    ZelTransportAddress same = Local("127.0.0.1", port);
    EXPECT_EQ(ZelTransportCreateSocket(transport_, &same, &status), nullptr);
    EXPECT_EQ(status, ZEL_SOCKET_STATUS_ADDRESS_IN_USE);

    /* A one-port range that is taken makes one attempt only. */
    ZelTransportAddress one = Local("127.0.0.1", 0, port, port);
    EXPECT_EQ(ZelTransportCreateSocket(transport_, &one, &status), nullptr);
    EXPECT_EQ(status, ZEL_SOCKET_STATUS_ADDRESS_IN_USE);

    ZelTransportAddress none;
    // Constructed without an IP address, so the failure is the general status and not a bind
    // error.
    ZelTransportAddressConstruct(&none, transport_);
    EXPECT_EQ(ZelTransportCreateSocket(transport_, &none, &status), nullptr);
    EXPECT_EQ(status, ZEL_SOCKET_STATUS_MISCELLANEOUS);
    for (ZelTransportAddress* a : {&any, &same, &one, &none})
        ZelTransportAddressDestruct(a);
}

TEST_F(UdpTransportTest, DatagramsAreExchangedWholeWithTheirSource)
{
    for (const char* ip : {"127.0.0.1", "[::1]"})
    {
        SCOPED_TRACE(ip);
        ZelTransportAddress local = Local(ip);
        ZelStatusCode status = -1;
        ZelTransportSocket* a = ZelTransportCreateSocket(transport_, &local, &status);
        ZelTransportSocket* b = ZelTransportCreateSocket(transport_, &local, &status);
        // Released before the null check, because a skip returns from the test at once.
        ZelTransportAddressDestruct(&local);
        // Only the IPv6 round may skip. The IPv4 round has run by then, but the byte comparison at
        // the end is left out.
        if (a == nullptr && std::string(ip) == "[::1]")
            GTEST_SKIP() << "no IPv6 loopback here";
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        sockets_.push_back(a);
        sockets_.push_back(b);
        Sink sinkB;
        ASSERT_TRUE(ZelTransportSocketStart(b, &sinkB.receiver, &status));

        /* a is never started: it still sends. */
        ZelTransportAddress toB;
        ASSERT_TRUE(ZelTransportSocketGetLocalAddress(b, &toB));
        int32_t state = -1;
        ZelTransportConnection* c = ZelTransportSocketCreateConnection(a, &toB, nullptr, &state, &status);
        ASSERT_NE(c, nullptr);
        // UDP has no handshake, so the connection is usable as soon as it is created.
        EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
        ZelTransportAddressDestruct(&toB);

        // 65535 less 20 bytes of IPv4 header and 8 of UDP header. The different first byte would
        // show data that starts at the wrong offset.
        std::string biggest(65507, 'z'); /* the largest that IPv4 carries */
        biggest[0] = 'A';
        ASSERT_TRUE(ZelTransportConnectionSend(c, "first", 5));
        ZelTransportBuffer pieces[3] = {{"se", 2}, {"co", 2}, {"nd", 2}};
        // The pieces must leave as one datagram: sent separately they would arrive as three, and
        // got[1] would be "se".
        ASSERT_TRUE(ZelTransportConnectionSendMsg(c, pieces, 3));
        ASSERT_TRUE(ZelTransportConnectionSend(c, biggest.data(), biggest.size()));
        ASSERT_TRUE(sinkB.WaitForCount(3));
        // b lives on in sockets_ until TearDown, but sinkB ends with this round, so b is detached
        // from it here.
        ZelTransportSocketStop(b);

        std::vector<Packet> got = sinkB.Get();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].data, "first");
        EXPECT_EQ(got[1].data, "second");
        // Compared inside EXPECT_TRUE, so a mismatch does not print 64 KiB of text.
        EXPECT_TRUE(got[2].data == biggest);
        for (const Packet& p : got)
        {
            EXPECT_TRUE(p.terminated);
            EXPECT_EQ(p.socket, b);
            EXPECT_EQ(p.source.port, PortOf(a));
        }
        ZelTransportSocketDestroyConnection(a, c);
    }
    // Both counters belong to the one transport, and each datagram sent here was also received by
    // one of its sockets.
    EXPECT_EQ(ZelUdpTransportGetBytesSent(&udp_), ZelUdpTransportGetBytesReceived(&udp_));
}

TEST_F(UdpTransportTest, LargestDatagramArrivesWithATerminatorOverIpv6)
{
    ZelTransportAddress local = Local("[::1]");
    ZelStatusCode status = -1;
    ZelTransportSocket* a = ZelTransportCreateSocket(transport_, &local, &status);
    ZelTransportAddressDestruct(&local);
    if (a == nullptr)
        GTEST_SKIP() << "no IPv6 loopback here";
    sockets_.push_back(a);
    Sink sink;
    ASSERT_TRUE(ZelTransportSocketStart(a, &sink.receiver, &status));
    ZelTransportAddress self;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(a, &self));
    ZelTransportConnection* c = ZelTransportSocketCreateConnection(a, &self, nullptr, nullptr, &status);
    ZelTransportAddressDestruct(&self);
    // 65527 bytes, 20 more than over IPv4, because the IPv6 length field leaves out the IP header.
    // The terminator needs one more byte of buffer after that.
    std::string largest(65535 - 8, 'q'); /* a whole 64 KiB IPv6 payload less the UDP header */
    ASSERT_TRUE(ZelTransportConnectionSend(c, largest.data(), largest.size()));
    ASSERT_TRUE(sink.WaitForCount(1));
    ZelTransportSocketStop(a);
    EXPECT_EQ(sink.Get()[0].data.size(), largest.size());
    EXPECT_TRUE(sink.Get()[0].terminated);
    ZelTransportSocketDestroyConnection(a, c);
}

/* A readable event that finds no datagram ("Would block") is an error like any other but the
 * reset an earlier send's ICMP answer leaves; the socket keeps receiving. */
TEST_F(UdpTransportTest, AReceiveErrorIsLoggedAndTheSocketKeepsReceiving)
{
    ZelLogCapture lines(ZelTransportGetLogCategory(), {ZEL_LOGLEVEL_ERROR});

    ZelTransportAddress local = Local("127.0.0.1");
    ZelStatusCode status = -1;
    ZelTransportSocket* s = ZelTransportCreateSocket(transport_, &local, &status);
    ZelTransportAddressDestruct(&local);
    ASSERT_NE(s, nullptr);
    sockets_.push_back(s);
    Sink sink;
    ASSERT_TRUE(ZelTransportSocketStart(s, &sink.receiver, &status));
    /* Nothing has arrived, so nothing races this call for the engine's receive buffer. */
    ZelSocketPacketInfo info = {};
    // Calls the receive handler by hand, as if the engine had reported the socket readable. The
    // cast holds because this transport creates its sockets as ZelUdpSocket.
    ZelUdpSocketReceive(&((ZelUdpSocket*)s)->listener, &info, s);
    EXPECT_EQ(lines.Messages(), std::vector<std::string>{"Error receiving packet: Would block"});
    EXPECT_TRUE(sink.Get().empty());

    ZelTransportAddress self;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(s, &self));
    ZelTransportConnection* c = ZelTransportSocketCreateConnection(s, &self, nullptr, nullptr, &status);
    ZelTransportAddressDestruct(&self);
    ASSERT_NE(c, nullptr);
    // This datagram takes the normal way through the loop and shows that the error did not end
    // reception.
    ASSERT_TRUE(ZelTransportConnectionSend(c, "after the error", 15));
    ASSERT_TRUE(sink.WaitForCount(1));
    EXPECT_EQ(sink.Get()[0].data, "after the error");
    ZelTransportSocketStop(s);
    ZelTransportSocketDestroyConnection(s, c);
}

/* Every started socket on the address that leaves the machine hears it once, on the interface
 * manager's thread, and stays open; stopped, unstarted and destroyed sockets hear nothing. */
TEST_F(UdpTransportTest, LostAddressIsReportedOnceToEachStartedSocket)
{
    const std::vector<std::string> withLoopback = {"127.0.0.1", "192.0.2.10"};
    const std::vector<std::string> withoutLoopback = {"192.0.2.10"};
    // Set up before any socket starts, so that the watches begin on the fake list of addresses
    // with loopback in it.
    fake_machine::Machine machine(withLoopback);
    Sink sink;
    ZelTransportAddress local = Local("127.0.0.1");
    ZelStatusCode status = -1;
    auto make = [&](bool start) {
        ZelTransportSocket* s = ZelTransportCreateSocket(transport_, &local, &status);
        EXPECT_NE(s, nullptr);
        // EXPECT does not leave the lambda, and ASSERT cannot be used in one that returns a value,
        // so null is returned by hand.
        if (s == nullptr)
            return s;
        sockets_.push_back(s);
        if (start)
        {
            EXPECT_TRUE(ZelTransportSocketStart(s, &sink.receiver, &status));
        }
        return s;
    };
    ZelTransportSocket* single = make(true);
    uint16_t p1 = 0, p2 = 0;
    ASSERT_TRUE(Pair(&local, nullptr, &p1, &p2));
    // Index 0 is single, so the pair sits at 1 and 2; a socket made in between would shift these.
    ZelTransportSocket* rtp = sockets_[1];
    ZelTransportSocket* rtcp = sockets_[2];
    ASSERT_TRUE(ZelTransportSocketStart(rtp, &sink.receiver, &status));
    ASSERT_TRUE(ZelTransportSocketStart(rtcp, &sink.receiver, &status));
    ZelTransportSocket* stopped = make(true);
    ZelTransportSocketStop(stopped);
    ZelTransportSocket* unstarted = make(false);
    ZelTransportSocket* destroyed = make(true);
    ZelTransportDestroySocket(transport_, destroyed);
    // Already destroyed while started, so TearDown must not see it again.
    sockets_.pop_back();
    // Failures inside make do not end the test, so it stops here before a null socket is used.
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(machine.Change(withoutLoopback));
    ASSERT_TRUE(sink.WaitForClosed(3));
    // Loopback is still missing after this second change, which gives a repeated report its chance
    // to appear; the list below must still hold three entries.
    ASSERT_TRUE(machine.Change({"192.0.2.10", "198.51.100.7"}));
    ASSERT_TRUE(machine.Settle());
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        std::vector<std::pair<ZelTransportSocket*, ZelStatusCode>> expected = {
            {single, ZEL_SOCKET_STATUS_NETWORK_DOWN},
            {rtp, ZEL_SOCKET_STATUS_NETWORK_DOWN},
            {rtcp, ZEL_SOCKET_STATUS_NETWORK_DOWN}};
        EXPECT_EQ(sink.closed, expected) << "in the order the watches started, each once";
        EXPECT_EQ(sink.closedThreads, std::vector<std::string>(3, "Network Interface Manager"));
    }

    /* The socket stays open and started: datagrams still arrive. */
    ZelTransportAddress toSingle;
    ASSERT_TRUE(ZelTransportSocketGetLocalAddress(single, &toSingle));
    ZelTransportConnection* c = ZelTransportSocketCreateConnection(unstarted, &toSingle, nullptr, nullptr, &status);
    ZelTransportAddressDestruct(&toSingle);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(ZelTransportConnectionSend(c, "still here", 10));
    ASSERT_TRUE(sink.WaitForCount(1));
    EXPECT_EQ(sink.Get()[0].socket, single);
    ZelTransportSocketDestroyConnection(unstarted, c);

    /* A restart watches the address again. */
    ASSERT_TRUE(machine.Change(withLoopback));
    ZelTransportSocketStop(single);
    ASSERT_TRUE(ZelTransportSocketStart(single, &sink.receiver, &status));
    ASSERT_TRUE(machine.Change(withoutLoopback));
    // rtp and rtcp were reported before and not restarted, so the fourth report must be for
    // single.
    ASSERT_TRUE(sink.WaitForClosed(4));
    EXPECT_EQ(sink.closed.back().first, single);
    // Released last because make refers to it for each socket it creates.
    ZelTransportAddressDestruct(&local);
}

} // namespace QUILO_UNITY_ID
} // namespace
