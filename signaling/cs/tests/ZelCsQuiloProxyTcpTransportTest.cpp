/*
 * Tests a transport that carries TCP data through a proxy by wrapping it in proxy messages, with a
 * fake stream transport as the link underneath. A test connects through the tunnel, plays the
 * proxy by delivering framed bytes on the fake link, and compares what the upper layer was told
 * and what was written to the link. A connection passes through two waits, first for the link and
 * then for the proxy's answer to the open request; many tests differ only in which of these is
 * interrupted. Accepted connections are not tunnelled and carry raw bytes.
 */
#include "signaling/cs/ZelCsQuiloProxyTcpTransport.h"

#include "web/ZelCsQuiloProxy.h"
#include "signaling/cs/tests/CsTestSupport.h"
#include "web/tests/FakeStreamTransport.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace cstest;

// Lets the tests leave out the payload for messages that consist of a header alone.
std::string Message(uint32_t type, const std::string& payload = "")
{
    return ProxyMessage(type, payload);
}

struct Sent
{
    uint32_t type;
    std::string payload;
};

/* What the transport wrote to the proxy link, message by message. */
std::vector<Sent> Decode(const std::string& bytes)
{
    std::vector<Sent> out;
    size_t at = 0;
    // Each frame starts with eight bytes: a four-byte marker and the length of the packet that
    // follows.
    while (bytes.size() - at >= 8)
    {
        EXPECT_EQ(bytes.substr(at, 4), std::string("ZE\0\0", 4));
        // The length is big-endian. The casts to uint8_t keep bytes from 0x80 up from being
        // sign-extended where char is signed. An open request for "target.example:5061" has 16
        // header bytes and 19 of text, so its last length byte is 35 and the others are 0.
        uint32_t length = ((uint8_t)bytes[at + 4] << 24) | ((uint8_t)bytes[at + 5] << 16) |
                          ((uint8_t)bytes[at + 6] << 8) | (uint8_t)bytes[at + 7];
        std::string packet = bytes.substr(at + 8, length);
        at += 8 + length;
        // The payload starts after the 16-byte message header; for that request substr(16) yields
        // the 19 characters of the target.
        out.push_back({ZelCsQuiloProxyGetMessageType(packet.data(), (uint32_t)packet.size()), packet.substr(16)});
    }
    // Leftover bytes too few for another frame header end the loop, and fail here instead of being
    // ignored.
    EXPECT_EQ(at, bytes.size());
    return out;
}

// The user of the transport: it turns every report into a line of text, collects received data,
// and can run a test's hook from inside a report.
struct Upper
{
    // Must stay the first member, because Of casts the receiver pointer it is handed straight back
    // to the enclosing Upper.
    ZelTransportReceiver receiver;
    std::vector<std::string> events;
    std::string data;
    // How many bytes the link had been given when the connect result was reported. Equality with
    // the final size shows that the queue was flushed before the report.
    size_t sentAtComplete = 0;
    FakeTransport* fake = nullptr;
    // What the user returns for an incoming connection. Any non-null value accepts it and is never
    // dereferenced here; null refuses.
    void* acceptAs = (void*)0x1;
    std::function<void(ZelTransportConnection*)> onComplete;
    std::function<void(ZelTransportConnection*)> onData;

    static Upper* Of(ZelTransportReceiver* r) { return reinterpret_cast<Upper*>(r); }
    Upper()
    {
        // The entries are matched by position, so their order must follow the plug-in structure,
        // with null for reports these tests do not take. The table is shared by all objects, so
        // the lambdas find theirs through Of.
        static const ZelTransportReceiverPlugIn table = {
            [](ZelTransportReceiver* r, ZelTransportSocket*, ZelTransportConnection*, ZelTransport*) -> void* {
                Of(r)->events.push_back("new");
                return Of(r)->acceptAs;
            },
            nullptr,
            nullptr,
            [](ZelTransportReceiver* r, ZelTransportConnection* c, void*, uint8_t success, ZelStatusCode status) {
                char text[64];
                // A successful connect reads "complete 1 0x0"; the tests compare these texts
                // literally.
                snprintf(text, sizeof text, "complete %d 0x%x", success, status);
                Of(r)->events.push_back(text);
                if (Of(r)->fake && Of(r)->fake->Last())
                    Of(r)->sentAtComplete = Of(r)->fake->Last()->sent.size();
                // The hook runs last, after everything has been recorded, since it may destroy the
                // connection this report is about.
                if (Of(r)->onComplete)
                    Of(r)->onComplete(c);
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode status) {
                char text[64];
                snprintf(text, sizeof text, "closed 0x%x", status);
                Of(r)->events.push_back(text);
            },
            [](ZelTransportReceiver* r, ZelTransportConnection* c, void*, const uint8_t* data, size_t length, uint8_t,
               const ZelSocketPacketInfo*) {
                Of(r)->data.append((const char*)data, length);
                // The data is stored before the hook runs, so what was delivered is on record even
                // when the hook destroys the connection.
                if (Of(r)->onData)
                    Of(r)->onData(c);
            },
            nullptr,
        };
        receiver.plugIn = &table;
    }
};

class ZelCsQuiloProxyTcpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Layers are built from the bottom up: proxy module, tunnel transport on the fake, socket,
        // then the receiver attached by starting the socket. TearDown takes them down in reverse.
        ASSERT_TRUE(ZelCsQuiloProxyInitialize());
        ZelStringConstructCStr(&proxyText, "proxy.example:4443", ZelMallocAllocatorGetDefault());
        ASSERT_NE(ZelCsQuiloProxyTcpTransportConstruct(&transport, NULL, fake.Get(), 0, 0, NULL, &proxyText,
                                                       ZelMallocAllocatorGetDefault()),
                  nullptr);
        upper.fake = &fake;
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, Tunnel()), nullptr);
        ZelStatusCode status = 1;
        socket = ZelTransportCreateSocket(Tunnel(), &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(socket, &upper.receiver, &status));
    }
    void TearDown() override
    {
        // Null when a test has already destroyed the socket from inside a report, in which case
        // its connection is gone as well.
        if (socket != nullptr)
        {
            // The connection is destroyed before its socket, and the socket before the transport
            // that created it.
            if (connection != nullptr)
                ZelTransportSocketDestroyConnection(socket, connection);
            ZelTransportSocketStop(socket);
            ZelTransportDestroySocket(Tunnel(), socket);
        }
        ZelCsQuiloProxyTcpTransportDestruct(&transport);
        ZelStringDestruct(&proxyText);
        ZelCsQuiloProxyUninitialize();
    }
    ZelTransport* Tunnel() { return ZelCsQuiloProxyTcpTransportGetTransport(&transport); }

    /* Replaces the fixture's connection. */
    ZelTransportConnection* Connect(const char* target, int32_t* progress = nullptr, ZelStatusCode* status = nullptr)
    {
        // The fixture holds one connection at a time, so calling this again in a test first ends
        // the previous one.
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
        ZelTransportAddress remote;
        EXPECT_NE(ZelTransportAddressConstructFromString(&remote, Tunnel(), target, strlen(target)), nullptr);
        // Both outputs start with recognisable values, and the caller gets them only if it asked.
        int32_t p = -1;
        ZelStatusCode s = 0;
        // The user data is just a marker; the recording callbacks ignore it.
        connection = ZelTransportSocketCreateConnection(socket, &remote, (void*)0x77, &p, &s);
        ZelTransportAddressDestruct(&remote);
        if (progress)
            *progress = p;
        if (status)
            *status = s;
        return connection;
    }
    /* A connection whose tunnel is open. */
    void Open()
    {
        // Works only while the fake link connects at once. With a link still connecting, the
        // answer delivered next would be dropped and no completion reported.
        ASSERT_NE(Connect("target.example:5061"), nullptr);
        fake.Deliver(fake.Last(), Framed(Message(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)));
        ASSERT_EQ(upper.events, std::vector<std::string>{"complete 1 0x0"});
        // The completion is checked and then removed, so callers see only what happens on the open
        // tunnel.
        upper.events.clear();
    }

    FakeTransport fake;
    ZelString proxyText;
    ZelCsQuiloProxyTcpTransport transport;
    Upper upper;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;
};

TEST_F(ZelCsQuiloProxyTcpTransportTest, OpensTheTunnelAndCarriesDataBothWays)
{
    EXPECT_STREQ(ZelTransportGetAddressType(Tunnel()), "QuiloProxyTCP");
    EXPECT_STREQ(ZelTransportGetPlugInName(Tunnel()), "ZelCsQuiloProxyTcp/FAKE");
    // The link leads to the proxy; the target appears only inside the open request.
    EXPECT_EQ(fake.lastRemote, "proxy.example:4443");
    int32_t progress = 0;
    ASSERT_NE(Connect("target.example:5061", &progress), nullptr);
    /* The link came up at once, yet the caller sees a connect in progress until the proxy answers. */
    EXPECT_EQ(progress, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
    EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
    std::vector<Sent> sent = Decode(fake.Last()->sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, (uint32_t)ZEL_CSQUILOPROXY_OPEN_TCP);
    EXPECT_EQ(sent[0].payload, "target.example:5061");

    /* The answer and the first data come split across deliveries and coalesced in one. */
    std::string bytes = Framed(Message(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)) +
                        Framed(Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, "hello ")) +
                        Framed(Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, "world"));
    // Five bytes end inside the eight-byte frame header, so the transport has to keep them and
    // continue with the next delivery, which completes three messages.
    fake.Deliver(fake.Last(), bytes.substr(0, 5));
    fake.Deliver(fake.Last(), bytes.substr(5));
    EXPECT_EQ(upper.events, std::vector<std::string>{"complete 1 0x0"});
    EXPECT_EQ(upper.data, "hello world");
    EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);

    ASSERT_TRUE(ZelTransportConnectionSend(connection, "abc", 3));
    // Each buffer becomes a data message of its own. With the open request and "abc" that makes 1
    // + 1 + 3 = 5 messages.
    ZelTransportBuffer three[] = {{"1", 1}, {"22", 2}, {"333", 3}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(connection, three, 3));
    sent = Decode(fake.Last()->sent);
    ASSERT_EQ(sent.size(), 5u);
    const char* expected[] = {"abc", "1", "22", "333"};
    for (size_t i = 0; i < 4; ++i)
    {
        // Index 0 is the open request, so the data messages start at 1.
        EXPECT_EQ(sent[i + 1].type, (uint32_t)ZEL_CSQUILOPROXY_TCP_DATA_CLIENT);
        EXPECT_EQ(sent[i + 1].payload, expected[i]);
    }
}

TEST_F(ZelCsQuiloProxyTcpTransportTest, OpenRequestFollowsTheLinkAndQueuedDataGoesFirst)
{
    fake.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    ASSERT_NE(Connect("10.1.2.3:5061"), nullptr);
    // The open request can only be written once the link is up, so nothing has been sent so far.
    EXPECT_EQ(fake.Last()->sent, "");
    /* Bytes before the link is up are dropped. */
    fake.Deliver(fake.Last(), Framed(Message(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)));
    EXPECT_TRUE(upper.events.empty());
    // Accepted and queued, although not even the link is up. "later" is queued in the second wait,
    // when the link is up but the proxy has not answered; both must come out in the order they
    // were sent.
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "early", 5));
    fake.Complete(fake.Last(), true);
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "later", 5));
    EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
    // Still the open request alone: data must not overtake the proxy's answer.
    ASSERT_EQ(Decode(fake.Last()->sent).size(), 1u);

    fake.Deliver(fake.Last(), Framed(Message(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)));
    std::vector<Sent> sent = Decode(fake.Last()->sent);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].payload, "10.1.2.3:5061");
    EXPECT_EQ(sent[1].payload, "early");
    EXPECT_EQ(sent[2].payload, "later");
    /* The queue was sent before the success was reported. */
    EXPECT_EQ(upper.sentAtComplete, fake.Last()->sent.size());
    EXPECT_EQ(upper.events, std::vector<std::string>{"complete 1 0x0"});

    /* A late connect result from the link closes the connection without a report. */
    fake.Complete(fake.Last(), true);
    EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
    EXPECT_EQ(upper.events.size(), 1u);
}

// Before the tunnel is open, every unexpected answer is a failed connect and never a close. A
// refusal by the proxy has a status of its own, 0x3000008, while early data and a packet too short
// for a header share 0x3000009.
TEST_F(ZelCsQuiloProxyTcpTransportTest, AnswersWhileWaitingForOpen)
{
    struct Case
    {
        std::string message;
        const char* event;
    } cases[] = {
        {Message(ZEL_CSQUILOPROXY_OPEN_TCP_FAILED), "complete 0 0x3000008"},
        {Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, "data"), "complete 0 0x3000009"},
        {std::string("short"), "complete 0 0x3000009"},
    };
    for (const Case& c : cases)
    {
        upper.events.clear();
        ASSERT_NE(Connect("target.example:1"), nullptr);
        fake.Deliver(fake.Last(), Framed(c.message));
        EXPECT_EQ(upper.events, std::vector<std::string>{c.event});
        EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
        EXPECT_FALSE(ZelTransportConnectionSend(connection, "x", 1));
        ZelTransportSocketDestroyConnection(socket, connection);
        // The fake keeps its record after the destroy, so the test can check that the tunnel
        // passed it down to the link.
        EXPECT_TRUE(fake.Last()->destroyed);
        // Already destroyed above; clearing the pointer keeps Connect and TearDown from doing it a
        // second time.
        connection = nullptr;
    }
}

// Once the tunnel is open the same kinds of fault are reported as a close. A data message without
// data counts as a protocol error like a second success answer or a short packet; only the proxy's
// own closed message gives 0x300000a.
TEST_F(ZelCsQuiloProxyTcpTransportTest, MessagesThatCloseAnOpenTunnel)
{
    struct Case
    {
        std::string message;
        const char* event;
    } cases[] = {
        {Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY), "closed 0x3000009"},
        {Message(ZEL_CSQUILOPROXY_TCP_CLOSED), "closed 0x300000a"},
        {Message(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED), "closed 0x3000009"},
        {std::string("tiny"), "closed 0x3000009"},
    };
    for (const Case& c : cases)
    {
        upper.events.clear();
        Open();
        /* Whatever follows the closing message in the same delivery is not reported. */
        fake.Deliver(fake.Last(), Framed(c.message) + Framed(Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, "after")));
        EXPECT_EQ(upper.events, std::vector<std::string>{c.event});
        // No case may let "after" through. The string is never cleared in the loop, so a leak in
        // any round would show up.
        EXPECT_EQ(upper.data, "");
        ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
    }
}

TEST_F(ZelCsQuiloProxyTcpTransportTest, LinkClosedReportsByState)
{
    fake.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    ASSERT_NE(Connect("t:1"), nullptr);
    // First loss: the link never came up. The second comes after the link is up but before the
    // proxy has answered. The user was still waiting for a connect both times, so both read as a
    // failed completion with status 0.
    fake.Close(fake.Last());
    ASSERT_NE(Connect("t:1"), nullptr);
    fake.Complete(fake.Last(), true);
    fake.Close(fake.Last());
    EXPECT_EQ(upper.events, (std::vector<std::string>{"complete 0 0x0", "complete 0 0x0"}));
    upper.events.clear();
    // Open needs a link that connects at once.
    fake.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    Open();
    fake.Close(fake.Last());
    // A repeated close from the link is not reported again, so the list still holds a single line.
    fake.Close(fake.Last());
    EXPECT_EQ(upper.events, std::vector<std::string>{"closed 0x0"});
}

TEST_F(ZelCsQuiloProxyTcpTransportTest, SendsThatCannotBeBuiltFail)
{
    fake.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    ASSERT_NE(Connect("t:1"), nullptr);
    // An empty send is refused in all three phases: before the link is up, while waiting for the
    // proxy, and on the open tunnel. An empty data message would be a protocol error on the
    // receiving side.
    EXPECT_FALSE(ZelTransportConnectionSend(connection, "", 0));
    EXPECT_FALSE(ZelTransportConnectionSendMsg(connection, nullptr, 0));
    fake.Complete(fake.Last(), true);
    EXPECT_FALSE(ZelTransportConnectionSend(connection, "", 0));
    fake.Deliver(fake.Last(), Framed(Message(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)));
    EXPECT_FALSE(ZelTransportConnectionSend(connection, "", 0));
    EXPECT_FALSE(ZelTransportConnectionSendMsg(connection, nullptr, 0));
    // Only the open request was written, so none of the refused sends left a message behind.
    EXPECT_EQ(Decode(fake.Last()->sent).size(), 1u);
}

TEST_F(ZelCsQuiloProxyTcpTransportTest, EmptyTargetCannotBeOpened)
{
    ZelStatusCode status = 0;
    // With the link up at once the request is built during the call, so the failure comes back as
    // a null connection and a status, and the link already made is destroyed.
    EXPECT_EQ(Connect("", nullptr, &status), nullptr);
    EXPECT_EQ(status, (ZelStatusCode)ZEL_CS_QUILO_PROXY_TCP_STATUS_OPEN_NOT_SENT);
    EXPECT_TRUE(fake.Last()->destroyed);

    fake.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    // With the link still connecting the call succeeds, because the request is not built until
    // later; the same failure then arrives as a report.
    ASSERT_NE(Connect(""), nullptr);
    fake.Complete(fake.Last(), true);
    EXPECT_EQ(upper.events, std::vector<std::string>{"complete 0 0x3000007"});
}

TEST_F(ZelCsQuiloProxyTcpTransportTest, AddressesKeepTheirTargetText)
{
    struct Case
    {
        const char* text;
        // Set only for texts that are numeric addresses. A host name is kept as text for the proxy
        // to resolve.
        bool socketAddress;
    } cases[] = {{"conf.example:443", false}, {"192.0.2.7:5061", true}, {"[2001:db8::1]:443", true}};
    for (const Case& c : cases)
    {
        ZelTransportAddress address;
        ASSERT_NE(ZelTransportAddressConstructFromString(&address, Tunnel(), c.text, strlen(c.text)), nullptr);
        char buffer[64];
        // The return value is the length of the full text, whatever the size of the buffer.
        EXPECT_EQ(ZelTransportAddressGetAddressAsStr(&address, buffer, sizeof buffer), strlen(c.text));
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ((address.flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS) != 0, c.socketAddress) << c.text;
        ZelTransportAddress copy;
        ASSERT_NE(ZelTransportAddressConstructCopy(&copy, &address), nullptr);
        // Five bytes hold four characters and the terminator: "conf.example:443" is cut to "conf"
        // while the call still returns 16, which lets a caller notice the truncation.
        char small[5];
        EXPECT_EQ(ZelTransportAddressGetAddressAsStr(&copy, small, sizeof small), strlen(c.text));
        EXPECT_EQ(std::string(small), std::string(c.text, 4));
        ZelTransportAddressDestruct(&copy);
        ZelTransportAddressDestruct(&address);
    }
}

/* A socket whose link cannot tell its address answers false without reading the storage it was
   given or leaving anything in it to destroy. */
TEST_F(ZelCsQuiloProxyTcpTransportTest, ALocalAddressTheLinkCannotTellIsRefusedWithoutTouchingTheStorage)
{
    ZelTransportAddress address;
    // Fills the storage with bytes that are no valid address, so code that treated it as an
    // existing one would be likely to fail. It is not destructed afterwards, as a refused call
    // constructs nothing in it.
    memset((void*)&address, 0xA5, sizeof address);
    EXPECT_FALSE(ZelTransportSocketGetLocalAddress(socket, &address));
}

/* The user destroys the connection and its socket from inside a report; both go once the delivery
   is done, and nothing more is reported. */
TEST_F(ZelCsQuiloProxyTcpTransportTest, DestroyInsideAReportWaitsForTheDelivery)
{
    // The first pass destroys from the data report, the second from the connect report.
    for (int where = 0; where < 2; ++where)
    {
        // The first pass destroyed the fixture's socket, so the second has to make one.
        if (socket == nullptr)
        {
            ZelTransportAddress local;
            ASSERT_NE(ZelTransportAddressConstruct(&local, Tunnel()), nullptr);
            socket = ZelTransportCreateSocket(Tunnel(), &local, nullptr);
            ZelTransportAddressDestruct(&local);
            ASSERT_TRUE(ZelTransportSocketStart(socket, &upper.receiver, nullptr));
        }
        upper.data.clear();
        FakeConnection* link = nullptr;
        // Destroys everything that the running report depends on, in the usual order: connection,
        // then socket.
        auto destroyAll = [&](ZelTransportConnection* c) {
            ZelTransportSocketDestroyConnection(socket, c);
            ZelTransportSocketStop(socket);
            ZelTransportDestroySocket(Tunnel(), socket);
            // The link must outlive the hook, because the delivery that called it is still working
            // on that connection.
            EXPECT_FALSE(link->destroyed);
            socket = nullptr;
            connection = nullptr;
        };
        if (where == 0)
        {
            Open();
            link = fake.Last();
            upper.onData = destroyAll;
            fake.Deliver(link, Framed(Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, "one")) +
                                   Framed(Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, "two")));
            // "two" was in the same delivery but came after the destroy, so it is dropped.
            EXPECT_EQ(upper.data, "one");
        }
        else
        {
            ASSERT_NE(Connect("t:1"), nullptr);
            link = fake.Last();
            upper.onComplete = destroyAll;
            fake.Deliver(link, Framed(Message(ZEL_CSQUILOPROXY_OPEN_TCP_SUCCEEDED)) +
                                   Framed(Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, "lost")));
            EXPECT_EQ(upper.data, "");
        }
        // Checked after Deliver has returned, the point by which the postponed destroy must have
        // been carried out.
        EXPECT_TRUE(link->destroyed);
        EXPECT_EQ(socket, nullptr);
        // The hooks hold references to variables of this pass, which end with it, so they must not
        // stay installed.
        upper.onData = nullptr;
        upper.onComplete = nullptr;
    }
}

/* A destroy from another thread while a report runs returns only after the report. */
TEST_F(ZelCsQuiloProxyTcpTransportTest, DestroyFromAnotherThreadWaitsForTheReport)
{
    Open();
    // Gives access to the connection's guard, whose waiter count shows that the other thread is
    // blocked in the destroy.
    ZelCsQuiloProxyTcpTransportConnection* record = reinterpret_cast<ZelCsQuiloProxyTcpTransportConnection*>(connection);
    std::atomic<bool> destroyed{false};
    std::thread destroyer;
    upper.onData = [&](ZelTransportConnection* c) {
        // The connection pointer is captured by value because the hook's parameter is gone once
        // the hook returns, while the thread still runs. What it captures by reference lives until
        // the join.
        destroyer = std::thread([&, c] {
            ZelTransportSocketDestroyConnection(socket, c);
            destroyed = true;
        });
        // Holds the report open until the destroyer is registered as waiting. Without this,
        // finding the flag false could merely mean that the thread had not started yet.
        WaitFor([&] { return ZelCallbackGuardGetWaiterCount(&record->guard) != 0; });
        EXPECT_FALSE(destroyed.load());
    };
    fake.Deliver(fake.Last(), Framed(Message(ZEL_CSQUILOPROXY_TCP_DATA_PROXY, "x")));
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_TRUE(fake.Last()->destroyed);
    // The other thread destroyed it, so TearDown must not.
    connection = nullptr;
}

TEST_F(ZelCsQuiloProxyTcpTransportTest, IncomingConnectionsPassBytesUnchanged)
{
    FakeConnection* accepted = fake.Accept();
    // The transport attaches its own connection object to the accepted link; the test uses it
    // below to act as the user.
    ASSERT_NE(accepted->userData, nullptr);
    EXPECT_EQ(upper.events, std::vector<std::string>{"new"});
    fake.Deliver(accepted, "raw bytes");
    EXPECT_EQ(upper.data, "raw bytes");
    ZelTransportConnection* incoming = static_cast<ZelTransportConnection*>(accepted->userData);
    EXPECT_EQ(ZelTransportConnectionGetState(incoming), ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
    EXPECT_TRUE(ZelTransportConnectionSend(incoming, "back", 4));
    // No frame or message header is added, in contrast to the connections made through the proxy.
    EXPECT_EQ(accepted->sent, "back");
    // The fixture does not track accepted connections, so the test has to end this one itself.
    ZelTransportSocketDestroyConnection(socket, incoming);
    EXPECT_TRUE(accepted->destroyed);

    upper.acceptAs = nullptr;
    FakeConnection* refused = fake.Accept();
    // When the user returns null, nothing stays attached to the link.
    EXPECT_EQ(refused->userData, nullptr);
}

TEST(ZelCsQuiloProxyTcpTransportConstructTest, NeedsBaseProxyAndAllocator)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    FakeTransport fake;
    ZelString proxy;
    ZelStringConstructCStr(&proxy, "p:1", ZelMallocAllocatorGetDefault());
    ZelCsQuiloProxyTcpTransport transport;
    // The base transport and the proxy text are left out in turn. A refused construction needs no
    // destruct, so the same storage is used again for the next attempt.
    EXPECT_EQ(ZelCsQuiloProxyTcpTransportConstruct(&transport, NULL, NULL, 0, 0, NULL, &proxy,
                                                   ZelMallocAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(ZelCsQuiloProxyTcpTransportConstruct(&transport, NULL, fake.Get(), 0, 0, NULL, NULL,
                                                   ZelMallocAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelCsQuiloProxyTcpTransportConstruct(&transport, "Tunnel", fake.Get(), 0, 0, NULL, &proxy,
                                                   ZelMallocAllocatorGetDefault()),
              nullptr);
    // A name that is passed in becomes the address type; with null, as in the fixture, it is
    // "QuiloProxyTCP".
    EXPECT_STREQ(ZelTransportGetAddressType(ZelCsQuiloProxyTcpTransportGetTransport(&transport)), "Tunnel");
    EXPECT_TRUE(ZelTransportIsStream(ZelCsQuiloProxyTcpTransportGetTransport(&transport)));
    ZelCsQuiloProxyTcpTransportDestruct(&transport);
    ZelCsQuiloProxyTcpTransportDestruct(NULL);
    ZelStringDestruct(&proxy);
    ZelCsQuiloProxyUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
