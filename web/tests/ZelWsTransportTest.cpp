/*
 * Exercises the WebSocket transport over a fake stream transport, with the test playing the server
 * by hand. The fixture builds the transport on the fake, starts one socket and lets a Receiver
 * record the callbacks. A test opens a connection with Connect, answers its upgrade request with
 * Handshake, then feeds server frames through base.Deliver and reads what the client wrote from
 * base.Last()->sent. The last two tests destroy the connection while its data callback is running,
 * from inside that callback and from a second thread.
 */
#include "web/ZelWsTransport.h"

#include "web/ZelWeb.h"
#include "tests/support/AwaitWaiter.h"
#include "web/tests/FakeStreamTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// The callbacks receive only a ZelTransportReceiver pointer and cast it back to Receiver, so head
// must stay the first member. head also points at this object's own table, so a copied Receiver
// would still use the table of the one it was copied from.
struct Receiver
{
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    // Success flag and status in order of arrival: {1, 0} for an opened connection, {0, 404} for
    // one the server refused.
    std::vector<std::pair<uint8_t, ZelStatusCode>> connects;
    std::vector<std::pair<std::string, uint8_t>> data;
    int closes = 0;
    /* Set to destroy the connection from inside its data callback. */
    ZelTransportSocket* destroyFrom = nullptr;
    // Runs last in the data callback, after the payload is recorded.
    std::function<void()> onData;

    Receiver()
    {
        ZelTransportReceiverPlugInConstruct(
            &table, nullptr, nullptr, nullptr,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status) {
                reinterpret_cast<Receiver*>(r)->connects.push_back({success, status});
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode) { ++reinterpret_cast<Receiver*>(r)->closes; },
            [](ZelTransportReceiver* r, ZelTransportConnection* c, void*, const uint8_t* bytes, size_t length,
               uint8_t complete, const ZelSocketPacketInfo*) {
                Receiver* self = reinterpret_cast<Receiver*>(r);
                // The bytes are copied before anything below can destroy the connection, so the
                // record does not depend on their lifetime.
                self->data.push_back({std::string(reinterpret_cast<const char*>(bytes), length), complete});
                if (self->destroyFrom != nullptr)
                    ZelTransportSocketDestroyConnection(self->destroyFrom, c);
                if (self->onData)
                    self->onData();
            },
            nullptr);
        head.plugIn = &table;
    }
};

// One unmasked, final text frame as a server sends it. The size goes straight into the 7-bit
// length field, so a payload may hold at most 125 bytes: "<open/>" becomes 0x81, 0x07 and its
// seven characters.
std::string ServerText(const std::string& payload)
{
    return std::string(1, char(0x81)) + char(payload.size()) + payload;
}

class WsTransportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelWebInitialize()); }
    static void TearDownTestSuite() { ZelWebUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(ZelWsTransportConstruct(&ws, base.Get(), nullptr, "xmpp", ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
        transport = ZelWsTransportGetTransport(&ws);
        ZelTransportAddress local;
        ASSERT_NE(ZelTransportAddressConstruct(&local, transport), nullptr);
        socket = ZelTransportCreateSocket(transport, &local, nullptr);
        // Destructed ahead of the assertion, which returns from SetUp on failure and would skip
        // it.
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(socket, &receiver.head, nullptr));
    }
    // Releases from the top down: connection, socket, transport. A test that destroys its
    // connection itself must leave the member null, or it would be destroyed a second time here.
    void TearDown() override
    {
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        ZelTransportSocketStop(socket);
        ZelTransportDestroySocket(transport, socket);
        ZelWsTransportDestruct(&ws);
    }

    // adjust edits the settings of the remote address before the connection is made from it. The
    // address is gone when this returns, so the connection has to manage without it.
    ZelTransportConnection* Connect(const char* url, ZelWsTransportAddressData** dataOut = nullptr,
                                    void (*adjust)(ZelWsTransportAddressData*) = nullptr)
    {
        ZelTransportAddress remote;
        EXPECT_NE(ZelTransportAddressConstructFromString(&remote, transport, url, strlen(url)), nullptr);
        if (adjust != nullptr)
            adjust(ZelWsTransportAddressGetData(&remote));
        (void)dataOut;
        int32_t state = -1;
        ZelTransportConnection* c = ZelTransportSocketCreateConnection(socket, &remote, this, &state, nullptr);
        // Even when the stream beneath connects at once, a new connection is still connecting,
        // because the upgrade has yet to be answered.
        EXPECT_EQ(state, c != nullptr ? ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING : ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
        ZelTransportAddressDestruct(&remote);
        return c;
    }

    // Answers the upgrade request as the server. The accept value must be computed from the key
    // the client really sent; a status other than 101 plays a refusal.
    void Handshake(const std::string& status = "101 Switching Protocols")
    {
        const std::string& sent = base.Last()->sent;
        // 19 is the length of the header name with its colon and space; the key after it is 16
        // bytes in base64, thus 24 characters.
        size_t at = sent.find("Sec-Websocket-Key: ") + 19;
        std::string key = sent.substr(at, 24);
        char accept[ZEL_WEBSOCKET_ACCEPT_LENGTH + 1];
        ASSERT_TRUE(ZelWebsocketMakeAcceptValue(key.data(), 24, accept));
        base.Deliver(base.Last(), "HTTP/1.1 " + status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: " + accept + "\r\nContent-Length: 0\r\n\r\n");
        // Dropping the request lets the tests index frames from offset 0.
        base.Last()->sent.clear();
    }

    FakeTransport base;
    ZelWsTransport ws;
    ZelTransport* transport = nullptr;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;
    Receiver receiver;
};

TEST_F(WsTransportTest, DescribesItselfAndKeepsUrlsInItsAddresses)
{
    EXPECT_STREQ(ZelTransportGetAddressType(transport), "WS");
    EXPECT_STREQ(ZelTransportGetPlugInName(transport), "WS/FAKE");
    EXPECT_TRUE(ZelTransportIsStream(transport));
    EXPECT_TRUE(ZelTransportPreservesMessageBoundaries(transport));
    ZelTransportAddress a, b;
    const char url[] = "wss://chat.example.test:5443/ws";
    ASSERT_NE(ZelTransportAddressConstructFromString(&a, transport, url, sizeof(url) - 1), nullptr);
    ZelWsTransportAddressDataSetSubprotocol(ZelWsTransportAddressGetData(&a), "other");
    ASSERT_NE(ZelTransportAddressConstructCopy(&b, &a), nullptr);
    // The original goes first, so the URL and subprotocol read below must belong to the copy.
    ZelTransportAddressDestruct(&a);
    char text[64];
    EXPECT_EQ(ZelTransportAddressGetAddressAsStr(&b, text, sizeof(text)), sizeof(url) - 1);
    EXPECT_STREQ(text, url);
    ZelWsTransportAddressData* data = ZelWsTransportAddressGetData(&b);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->subprotocolSet && data->subprotocolPresent);
    EXPECT_STREQ(ZelStringCStr(&data->subprotocol), "other");
    ZelTransportAddressDestruct(&b);
}

TEST_F(WsTransportTest, MessagesTravelAsFramesOfOneWebsocket)
{
    connection = Connect("ws://chat.example.test/ws");
    ASSERT_NE(connection, nullptr);
    EXPECT_NE(base.Last()->sent.find("\r\nSec-WebSocket-Protocol: xmpp\r\n"), std::string::npos);
    Handshake();
    ASSERT_EQ(receiver.connects.size(), 1u);
    EXPECT_EQ(receiver.connects[0], std::make_pair(uint8_t(1), ZelStatusCode(0)));

    base.Deliver(base.Last(), ServerText("<open/>"));
    ASSERT_EQ(receiver.data.size(), 1u);
    EXPECT_EQ(receiver.data[0], std::make_pair(std::string("<open/>"), uint8_t(1)));

    ASSERT_TRUE(ZelTransportConnectionSend(connection, "<a/>", 4));
    // A reference, so it follows the clear and the second send below.
    const std::string& sent = base.Last()->sent;
    // Two header bytes, a four-byte mask, as client frames are masked, and four payload bytes.
    ASSERT_EQ(sent.size(), 2u + 4 + 4);
    EXPECT_EQ(uint8_t(sent[0]), 0x81) << "text, final";
    base.Last()->sent.clear();
    ZelTransportBuffer pieces[2] = {{"<b>", 3}, {"</b>", 4}};
    ASSERT_TRUE(ZelTransportConnectionSendMsg(connection, pieces, 2));
    // Each piece becomes a frame of its own: 9 bytes, then 10, so the second starts at offset 9.
    // 0x01 is text with more to follow, 0x80 the final continuation.
    ASSERT_EQ(sent.size(), (2u + 4 + 3) + (2u + 4 + 4));
    EXPECT_EQ(uint8_t(sent[0]), 0x01);
    EXPECT_EQ(uint8_t(sent[9]), 0x80);

    // Starts at a value that is neither true nor false, so the 0 below must have been written by
    // the call.
    uint8_t secure = 7;
    EXPECT_TRUE(ZelTransportConnectionGetSecure(connection, &secure));
    EXPECT_EQ(secure, 0);
    EXPECT_TRUE(ZelTransportConnectionSetSecure(connection, 0));
    EXPECT_FALSE(ZelTransportConnectionSetSecure(connection, 1));

    // A close frame with a two-byte body: 0x03E8 is status 1000, normal closure.
    base.Deliver(base.Last(), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_EQ(receiver.closes, 1);
}

TEST_F(WsTransportTest, RefusedOrFailedOpeningsReportAStatus)
{
    connection = Connect("ws://chat.example.test/ws");
    Handshake("404 Not Found");
    ASSERT_EQ(receiver.connects.size(), 1u);
    EXPECT_EQ(receiver.connects[0], std::make_pair(uint8_t(0), ZelStatusCode(404)));
    // A refused connection still belongs to the caller, and destroying it takes the stream beneath
    // along.
    ZelTransportSocketDestroyConnection(socket, connection);
    EXPECT_TRUE(base.Last()->destroyed);

    // Keeps the stream beneath pending until Complete decides its outcome.
    base.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    connection = Connect("ws://chat.example.test/ws");
    base.Complete(base.Last(), false, -1);
    ASSERT_EQ(receiver.connects.size(), 2u);
    EXPECT_EQ(receiver.connects[1], std::make_pair(uint8_t(0), ZelStatusCode(500)));
    ZelTransportSocketDestroyConnection(socket, connection);

    /* Refused at once beneath (a name that does not resolve): no connection, and the WebSocket
       it was to carry is released once. */
    base.connectState = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    connection = Connect("ws://chat.example.test/ws");
    EXPECT_EQ(connection, nullptr);
    // Still two: an immediate refusal is told by the null return, not by a callback.
    EXPECT_EQ(receiver.connects.size(), 2u);
}

TEST_F(WsTransportTest, AddressSettingsOverrideTheTransports)
{
    /* A remote address without one falls back to the socket's. */
    ZelTransportConnection* fallback =
        Connect("ws://h/", nullptr, [](ZelWsTransportAddressData* d) { ZelWsTransportAddressDataSetSubprotocol(d, nullptr); });
    ASSERT_NE(fallback, nullptr);
    EXPECT_NE(base.Last()->sent.find("\r\nSec-WebSocket-Protocol: xmpp\r\n"), std::string::npos);
    ZelTransportSocketDestroyConnection(socket, fallback);
    // Unlike null, an empty subprotocol counts as a setting: the header is sent with an empty
    // value instead of "xmpp".
    connection = Connect("ws://h/", nullptr, [](ZelWsTransportAddressData* d) {
        ZelWsTransportAddressDataSetSubprotocol(d, "");
        ZelWsTransportAddressDataSetText(d, ZEL_FALSE);
    });
    ASSERT_NE(connection, nullptr);
    EXPECT_NE(base.Last()->sent.find("\r\nSec-WebSocket-Protocol: \r\n"), std::string::npos);
    Handshake();
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "x", 1));
    EXPECT_EQ(uint8_t(base.Last()->sent[0]), 0x82) << "binary, as the address asked";
}

TEST_F(WsTransportTest, DestroyFromInsideACallbackIsDeferred)
{
    connection = Connect("ws://chat.example.test/ws");
    Handshake();
    receiver.destroyFrom = socket;
    FakeConnection* under = base.Last();
    // Both frames arrive in one delivery, so the second is already at hand when the callback for
    // the first destroys the connection.
    base.Deliver(under, ServerText("one") + ServerText("two"));
    connection = nullptr;
    ASSERT_EQ(receiver.data.size(), 1u) << "nothing is called after the destroy";
    EXPECT_TRUE(under->destroyed);
    EXPECT_EQ(uint8_t(under->sent[0]), 0x88) << "closed with a close frame";
}

TEST_F(WsTransportTest, DestroyFromAnotherThreadWaitsForTheRunningCallback)
{
    connection = Connect("ws://chat.example.test/ws");
    Handshake();
    FakeConnection* under = base.Last();
    // Reaches into the connection for its guard, so that the callback can see the destroying
    // thread waiting on it.
    ZelCallbackGuard* guard = &reinterpret_cast<ZelWsTransportConnection*>(connection)->guard;
    CallbackRendezvous meeting;
    receiver.onData = [&] { meeting.Inside([&] { return ZelCallbackGuardGetWaiterCount(guard); }); };
    std::thread network([&] { base.Deliver(under, ServerText("one") + ServerText("two")); });
    // The destroy must not start before the callback is running, or there would be nothing to wait
    // for.
    ASSERT_TRUE(meeting.AwaitEntered());
    ZelTransportSocketDestroyConnection(socket, connection);
    connection = nullptr;
    // Checked before the join, after which it would hold in any case.
    EXPECT_TRUE(meeting.Returned()) << "the destroy returned before the call was over";
    network.join();
    EXPECT_TRUE(meeting.SawWaiter());
    EXPECT_EQ(receiver.data.size(), 1u) << "nothing is called after the destroy";
    EXPECT_TRUE(under->destroyed);
}

} // namespace QUILO_UNITY_ID
} // namespace
