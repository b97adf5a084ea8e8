/*
 * Drives a protocol stack by hand: SetUp prepares logging, the clock and a datagram configuration,
 * Build wires the stack to the fake socket and starts it, and TearDown undoes both. Packets made
 * with Packet, Request and Response go in through Datagram, requests come out in the requests list
 * and go on to onRequest, and what the stack sends is read with Sent. The stack's time stands
 * still until a test moves gNow or calls FireNext. gNow, gLinkState and CurrentSocket are shared
 * by the whole process, since they are read from plain functions that capture nothing.
 */
#ifndef SIGNALING_TESTS_STACKFIXTURE_H
#define SIGNALING_TESTS_STACKFIXTURE_H

/* One protocol stack over the fake transport of the transport tests, with timers fired by hand
   and a clock the test moves. The peer is played by the test: it injects packets and reads what
   the stack sent. */

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/ZelTime.h"
#include "signaling/ZelSignaling.h"
#include "signaling/ZelStackConnection.h"
#include "signaling/tests/EnvelopeProtocol.h"
#include "transport/tests/FakeTransport.h"

#include <atomic>
#include <functional>
#include <memory>

namespace stacktest
{

inline std::atomic<ZelTime> gNow{1000LL * 1000 * 1000 * 1000};
inline ZelTime Clock()
{
    return gNow.load();
}
// Times are in nanoseconds: kMs is 1,000,000 and kS 1,000,000,000, so 1000 * kS is the value gNow
// starts with.
inline constexpr ZelTime kMs = 1000LL * 1000;
inline constexpr ZelTime kS = 1000 * kMs;

/* Connections of the fake answer GetState with the socket's connectState, so a test can hold an
   outbound connection in "connecting". */
inline int32_t gLinkState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;

inline const ZelTransportConnectionPlugIn* ConnectionTable()
{
    // Copied from the fake's table once, on first use. The replaced GetState reads gLinkState at
    // the time of the call, so changing it also affects connections that already exist.
    static ZelTransportConnectionPlugIn table = [] {
        ZelTransportConnectionPlugIn t = *FakeConnectionTable();
        t.GetState = [](ZelTransportConnection*) { return gLinkState; };
        return t;
    }();
    return &table;
}

inline const ZelTransportSocketPlugIn* SocketTable()
{
    static ZelTransportSocketPlugIn table = [] {
        ZelTransportSocketPlugIn t = *FakeSocketTable();
        t.CreateConnection = [](ZelTransportSocket* s, const ZelTransportAddress* remote, void* userData,
                                int32_t* state, ZelStatusCode* status) -> ZelTransportConnection* {
            // The fake creates the connection first; a NULL result passes through with the state
            // and status the fake set.
            ZelTransportConnection* c = FakeSocketTable()->CreateConnection(s, remote, userData, state, status);
            if (c != nullptr)
            {
                // Swaps in the table above and reports the same state GetState will give, so the
                // stack sees one consistent answer.
                c->plugIn = ConnectionTable();
                *state = gLinkState;
            }
            return c;
        };
        return t;
    }();
    return &table;
}

struct Received
{
    ZelRemoteEntity* remote;
    ZelTransaction* transaction;
    std::string body;
    uint32_t id;
};

/* A completion recorder for requests. */
struct Completions
{
    std::vector<std::string> responses; /* "" for a NULL response */

    static void Callback(ZelTransaction*, ZelTransactionMessage* response, void* user)
    {
        // A response with an empty body is recorded as "got:", which keeps it apart from the empty
        // text for no response.
        static_cast<Completions*>(user)->responses.push_back(
            response != nullptr ? "got:" + envelope::Message::Of(response)->body : "");
    }
};

class StackTest : public ::testing::Test
{
protected:
    FakeTransport transport{false};
    std::unique_ptr<FakeSocketHolder> holder;
    ManualTimers timers;
    ZelQuiloProtocol protocol;
    ZelProtocolStack stack;
    // Set once the stack is constructed, so TearDown leaves an unbuilt stack alone.
    bool built = false;
    // Filled in SetUp and handed to the stack in Build; a test that wants other settings changes
    // it in between.
    ZelProtocolStackConfig config;
    std::vector<Received> requests;
    /* What the request handler does; by default it answers "re:" + body. */
    std::function<void(const Received&)> onRequest;
    std::unique_ptr<ZelLogCapture> log;
    Completions done; /* outlives the stack, whose stop may still call back */

    // A static slot because the CreateSocket function in Build captures nothing and gets no
    // pointer to the fixture.
    static FakeSocket*& CurrentSocket()
    {
        static FakeSocket* socket = nullptr;
        return socket;
    }

    void SetUp() override
    {
        ASSERT_TRUE(ZelSignalingInitialize());
        /* Far ahead of the real clock, so that only FireNext runs the timers. */
        gNow = ZelTimeGetCurrentMonotonicTime() + 1000000 * kS;
        gLinkState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        log = std::make_unique<ZelLogCapture>(ZelSignalingGetLogCategory(),
                                              std::initializer_list<int32_t>{ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING,
                                                                             ZEL_LOGLEVEL_INFO});
        ZelProtocolStackConfigConstructDatagram(&config);
        config.packetDelay = 0;
    }

    void TearDown() override
    {
        // The stack goes first, while the holder's socket, the timers and the completion recorder
        // it may still use exist.
        if (built)
            ZelProtocolStackDestruct(&stack);
        holder.reset();
        log.reset();
        ZelSignalingUninitialize();
    }

    /* Stream or datagram transport, a listener "test:local" on 127.0.0.1:40000, started. */
    void Build(bool stream = false, bool redacting = false, ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        transport.stream = stream;
        transport.type = stream ? "TCP" : "UDP";
        holder = std::make_unique<FakeSocketHolder>(&transport);
        holder->socket.base.plugIn = SocketTable();
        CurrentSocket() = &holder->socket;
        transport.table.CreateSocket = [](ZelTransport*, const ZelTransportAddress*,
                                          ZelStatusCode* status) -> ZelTransportSocket* {
            *status = 0;
            return &CurrentSocket()->base;
        };
        // The socket belongs to the holder, so there is nothing to free here.
        transport.table.DestroySocket = [](ZelTransport*, ZelTransportSocket*) {};
        ZelQuiloProtocolConstruct(&protocol, envelope::Handler(redacting), allocator);
        ASSERT_NE(ZelProtocolStackConstruct(&stack, &protocol.base, &timers.manager, this, allocator), nullptr);
        // Set before the remaining assertions, so that a failure in one of them still gets the
        // stack destructed.
        built = true;
        ZelProtocolStackSetClock(&stack, Clock);
        stack.requestCallback = [](ZelProtocolStack*, ZelRemoteEntity* remote, ZelTransaction* t,
                                   ZelTransactionMessage* m, void* user) {
            StackTest* self = static_cast<StackTest*>(user);
            envelope::Message* message = envelope::Message::Of(m);
            Received r{remote, t, message->body, message->id};
            // Recorded before the handler runs, so a handler can already find its own request in
            // the list.
            self->requests.push_back(r);
            if (self->onRequest)
                self->onRequest(r);
            else
            {
                envelope::Message response(false, "re:" + message->body);
                ZelRemoteEntitySendResponse(remote, &response.base, t);
            }
        };
        ZelProtocolStackAddTransport(&stack, &transport.base, &config);
        ZelTransportAddress local;
        ZelTransportAddressConstructFromString(&local, &transport.base, "127.0.0.1:40000", 15);
        ASSERT_NE(ZelProtocolStackAddListener(&stack, "test:local", &transport.base, &local), nullptr);
        ZelTransportAddressDestruct(&local);
        ASSERT_TRUE(ZelProtocolStackStart(&stack));
    }

    ZelRemoteEntity* Remote(const char* uri = "test:peer", const char* address = "127.0.0.1:5000")
    {
        ZelTransportAddress a;
        ZelTransportAddressConstructFromString(&a, &transport.base, address, strlen(address));
        ZelRemoteEntity* r = ZelProtocolStackGetRemote(&stack, uri, &transport.base, &a);
        ZelTransportAddressDestruct(&a);
        return r;
    }

    static std::string Packet(const std::string& items, const std::string& from = "test:peer",
                              const std::string& to = "test:local")
    {
        // Items and URIs are inserted without escaping, so they must already be valid XML text.
        // The default addressing is that of a packet arriving from the peer.
        return "<packet xmlns=\"" ZEL_ENV_NAMESPACE "\" srcUri=\"" + from + "\" dstUri=\"" + to + "\">" + items +
               "</packet>";
    }

    static std::string Request(uint32_t id, const std::string& body)
    {
        return "<request id=\"" + std::to_string(id) + "\">" + body + "</request>";
    }

    static std::string Response(uint32_t id, const std::string& body)
    {
        return "<response id=\"" + std::to_string(id) + "\">" + body + "</response>";
    }

    void Datagram(const std::string& text, const char* from = "127.0.0.1:5000")
    {
        holder->Deliver(std::vector<uint8_t>(text.begin(), text.end()), from);
    }

    std::vector<std::string> Sent()
    {
        std::vector<std::string> out;
        for (const FakeSent& s : holder->socket.sent)
            out.emplace_back(s.bytes.begin(), s.bytes.end());
        return out;
    }

    /* Moves the clock to the earliest timer and runs it. */
    ZelTime FireNext()
    {
        ZelTime at = timers.NextExpiry();
        // The clock is not moved back: a timer that is already overdue runs at the present gNow,
        // while its own expiry is still what is returned.
        if (at > gNow.load())
            gNow = at;
        EXPECT_TRUE(timers.FireNext());
        return at;
    }

    bool Logged(const std::string& text)
    {
        for (const std::string& m : log->Messages())
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace stacktest

#endif
