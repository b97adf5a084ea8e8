/* The stack, its remotes and the framed protocol over the fake transport: lifecycle, packet
   assembly, source URIs, tunnels, the safe handling of what peers send, stream framing and the
   accounting of inbound connections. */
#include "signaling/tests/StackFixture.h"

#include "Zel/Os/ZelPoolAllocator.h"
#include "tests/support/E2eSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

using namespace stacktest;

namespace
{
namespace QUILO_UNITY_ID
{

class ProtocolStackTest : public StackTest
{
protected:
    /* An inbound stream connection from the address, accepted by the listener. */
    FakeConnection* Accept(const char* from)
    {
        auto* c = new FakeConnection{{ConnectionTable()}, &holder->socket, FakeAddress(from), nullptr};
        holder->socket.AddConnection(c);
        ZelTransportReceiver* r = holder->socket.receiver;
        c->userData = r->plugIn->NewConnection(r, &holder->socket.base, &c->base, &transport.base);
        if (c->userData == nullptr)
        {
            holder->socket.RemoveConnection(&c->base);
            return nullptr;
        }
        return c;
    }

    bool Alive(FakeConnection* c)
    {
        for (FakeConnection* x : holder->socket.Connections())
            if (x == c)
                return true;
        return false;
    }

    void Bytes(FakeConnection* c, const std::string& bytes)
    {
        holder->DeliverData(c, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }

    static std::string Framed(const std::string& text)
    {
        uint32_t n = (uint32_t)text.size();
        std::string header = {'Z', 'E', 0, 0, (char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
        return header + text;
    }

    /* Sent packets with their frame headers taken off. */
    std::vector<std::string> SentTexts()
    {
        std::vector<std::string> out;
        for (std::string s : Sent())
            out.push_back(transport.stream ? s.substr(8) : s);
        return out;
    }
};

TEST_F(ProtocolStackTest, RegistrationsListenersAndRemoteLifetime)
{
    Build();
    ZelTransportAddress local;
    ZelTransportAddressConstructFromString(&local, &transport.base, "127.0.0.1:40001", 15);
    /* Started: registrations and listeners are refused, a second start too. */
    ZelProtocolStackAddTransport(&stack, &transport.base, &config);
    EXPECT_EQ(ZelVectorSize(&stack.registrations), 1u);
    EXPECT_EQ(ZelProtocolStackAddListener(&stack, "test:two", &transport.base, &local), nullptr);
    EXPECT_FALSE(ZelProtocolStackStart(&stack));
    ZelProtocolStackStop(&stack);
    FakeTransport other(false);
    EXPECT_EQ(ZelProtocolStackAddListener(&stack, "test:two", &other.base, &local), nullptr);
    ZelTransportAddressDestruct(&local);
    ZelMutexLock(&stack.lock);
    EXPECT_EQ(ZelProtocolStackCreateRemoteByTunnel(&stack, "test:t", nullptr), nullptr);
    ZelMutexUnlock(&stack.lock);
    EXPECT_TRUE(Logged("Could not initiate connection. Tunnel mode not configured."));
    EXPECT_TRUE(ZelProtocolStackStart(&stack));

    /* One remote per URI, counted; the last release takes it out and destroys it on the thread. */
    ZelRemoteEntity* a = Remote();
    ZelRemoteEntity* b = Remote();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refs, 2);
    ZelRemoteEntityDelete(a);
    EXPECT_EQ(ZelProtocolStackGetRemoteCount(&stack), 1u);
    ZelRemoteEntityDelete(b);
    EXPECT_EQ(ZelProtocolStackGetRemoteCount(&stack), 0u);
    EXPECT_TRUE(e2e::PollUntil([&] { return ZelQueueGetSize(&stack.deletionQueue) == 0; }));

    /* A remote held across a stop stays; destruct reports it, and its holder (a session of the
       client layer) still releases it afterwards, twice here. */
    ZelLogCapture objects(ZelProtocolStackGetObjectsLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ZelRemoteEntity* kept = Remote();
    ZelRemoteEntityAddReference(kept);
    ZelProtocolStackStop(&stack);
    EXPECT_EQ(ZelProtocolStackGetRemoteCount(&stack), 1u);
    ZelProtocolStackDestruct(&stack);
    built = false;
    EXPECT_EQ(objects.Messages(), std::vector<std::string>{"Remotes not deleted: 1"});
    ZelRemoteEntityDelete(kept);
    ZelRemoteEntityDelete(kept);
}

/* A remote still held when its stack is destroyed keeps nothing of it: every use but a reference and a
   release is refused, with a warning, and touches none of what went with the stack. */
TEST_F(ProtocolStackTest, ARemoteItsStackLeftBehindRefusesEverythingButItsReleases)
{
    Build();
    ZelRemoteEntity* kept = Remote();
    ZelProtocolStackStop(&stack);
    ZelProtocolStackDestruct(&stack);
    built = false;
    ASSERT_EQ(kept->stack, nullptr);

    ZelLogCapture objects(ZelProtocolStackGetObjectsLogCategory(), {ZEL_LOGLEVEL_WARNING});
    envelope::Message request(true, "q"), response(false, "a");
    ZelString text;
    ZelStringConstructCStr(&text, "x", ZelAllocatorGetDefault());
    EXPECT_EQ(ZelRemoteEntitySendRequest(kept, &request.base, Completions::Callback, &done), nullptr);
    EXPECT_FALSE(ZelRemoteEntitySendResponse(kept, &response.base, nullptr));
    EXPECT_FALSE(ZelRemoteEntitySendMessage(kept, "<m/>"));
    EXPECT_FALSE(ZelRemoteEntitySendTransaction(kept, nullptr));
    EXPECT_FALSE(ZelRemoteEntitySendPacket(kept));
    ZelTimer* timer = nullptr;
    EXPECT_EQ(ZelRemoteEntityAddTransaction(kept, nullptr, &text, &timer, ZEL_TRUE), ZEL_REMOTE_ENTITY_ADD_FAILED);
    EXPECT_EQ(timer, nullptr);
    ZelRemoteEntityProcessRequest(kept, &request.base);
    ZelRemoteEntityProcessResponse(kept, &response.base);
    ZelRemoteEntityProcessResponseAck(kept, 1);
    ZelRemoteEntityUpdateSourceUri(kept, "test:elsewhere");
    ZelRemoteEntityAppendSourceUri(kept, ";x");
    ZelRemoteEntityTunnelSendComplete(kept, ZEL_TRUE, nullptr);
    EXPECT_FALSE(ZelRemoteEntityIsSecure(kept));
    ZelRemoteEntityLogStatistics(kept);
    EXPECT_STREQ(ZelRemoteEntityGetUri(kept), "");
    EXPECT_FALSE(ZelRemoteEntityGetLocalUri(kept, &text));
    EXPECT_EQ(ZelStringCStr(&text), std::string("x"));
    ZelStringDestruct(&text);
    EXPECT_EQ(objects.Messages().size(), 16u);
    EXPECT_TRUE(done.responses.empty());

    ZelRemoteEntityAddReference(kept);
    ZelRemoteEntityDelete(kept);
    ZelRemoteEntityDelete(kept);
}

TEST_F(ProtocolStackTest, ARemoteHeldAcrossARestartMakesWayForASuccessor)
{
    Build();
    ZelLogCapture objects(ZelProtocolStackGetObjectsLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ZelRemoteEntity* kept = Remote();
    ZelRemoteEntity* twice = Remote();
    ZelProtocolStackStop(&stack);
    /* While stopped the table hands out the stopped remote: nothing could send anyway. */
    ZelRemoteEntity* whileStopped = Remote();
    EXPECT_EQ(whileStopped, kept);
    ZelRemoteEntityDelete(whileStopped);
    EXPECT_EQ(ZelProtocolStackRenewRemote(&stack, kept), kept);
    ZelRemoteEntityDelete(kept);

    ASSERT_TRUE(ZelProtocolStackStart(&stack));
    ZelRemoteEntity* fresh = Remote();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, kept);
    EXPECT_EQ(fresh->stopped, 0);
    EXPECT_EQ(ZelProtocolStackGetRemoteCount(&stack), 1u);
    /* The held one renews to the successor; a running one renews to itself. */
    ZelRemoteEntity* renewed = ZelProtocolStackRenewRemote(&stack, kept);
    EXPECT_EQ(renewed, fresh);
    ZelRemoteEntity* same = ZelProtocolStackRenewRemote(&stack, fresh);
    EXPECT_EQ(same, fresh);
    EXPECT_EQ(fresh->refs, 3);
    ZelRemoteEntityDelete(same);
    ZelRemoteEntityDelete(renewed);

    /* Releasing the retired one counts on it alone, and its last release frees it. */
    ZelRemoteEntityDelete(kept);
    EXPECT_EQ(ZelVectorSize(&stack.retired), 1u);
    EXPECT_EQ(fresh->refs, 1);
    ZelRemoteEntityDelete(twice);
    EXPECT_EQ(ZelVectorSize(&stack.retired), 0u);
    EXPECT_EQ(ZelProtocolStackGetRemoteCount(&stack), 1u);
    EXPECT_TRUE(e2e::PollUntil([&] { return ZelQueueGetSize(&stack.deletionQueue) == 0; }));

    /* One still held at destruct is reported, and its holder's release afterwards frees it. */
    ZelProtocolStackStop(&stack);
    ASSERT_TRUE(ZelProtocolStackStart(&stack));
    ZelRemoteEntity* next = Remote();
    EXPECT_NE(next, fresh);
    ZelRemoteEntityDelete(next);
    ZelProtocolStackDestruct(&stack);
    built = false;
    EXPECT_EQ(objects.Messages(), std::vector<std::string>{"Retired remotes not deleted: 1"});
    ZelRemoteEntityDelete(fresh);
}

TEST_F(ProtocolStackTest, PacketsGatherUntilTheirDelayCountOrSize)
{
    config.packetDelay = 20 * kMs;
    config.maxPacketSize = 400;
    Build();
    ZelRemoteEntity* remote = Remote();
    envelope::Message request(true, "q");
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    EXPECT_TRUE(Sent().empty());
    /* One packet timer; the three leave together when it fires. */
    FireNext();
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_NE(Sent()[0].find("<request id=\"1\">q</request><request id=\"2\">q</request><request id=\"3\">q</request>"),
              std::string::npos);

    /* A text that would overflow the packet sends what is buffered first. */
    std::string big(200, 'x');
    envelope::Message large(true, big);
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &large.base, Completions::Callback, &done), nullptr);
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &large.base, Completions::Callback, &done), nullptr);
    EXPECT_EQ(Sent().size(), 2u);
    /* One that cannot fit any packet is refused. */
    envelope::Message huge(true, std::string(400, 'y'));
    EXPECT_EQ(ZelRemoteEntitySendRequest(remote, &huge.base, Completions::Callback, &done), nullptr);
    EXPECT_TRUE(Logged("Message exceeds maximum packet size"));
    FireNext();
    EXPECT_EQ(Sent().size(), 3u);
    ZelRemoteEntityDelete(remote);
}

TEST_F(ProtocolStackTest, SixteenthTransactionSendsThePacketAtOnce)
{
    config.packetDelay = 20 * kMs;
    Build();
    ZelRemoteEntity* remote = Remote();
    envelope::Message request(true, "q");
    for (int i = 0; i < 15; ++i)
        ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done);
    EXPECT_TRUE(Sent().empty());
    ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_NE(Sent()[0].find("<request id=\"16\">"), std::string::npos);
    /* Its timer went with it; every request is now waiting for its response. */
    for (uint32_t i = 1; i <= 16; ++i)
    {
        ZelTransaction* t = ZelTransactionManagerGetTransaction(&remote->manager, i, ZEL_TRUE, ZEL_FALSE);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(ZelTransactionGetState(t), ZEL_TRANSACTION_REQUEST_SENT);
        ZelTransactionRemoveReference(t);
    }
    ZelRemoteEntityDelete(remote);
}

/* True when expat (python's pyexpat) takes the text as a well-formed document. */
bool WellFormed(const std::string& text)
{
    char path[] = "/tmp/quilo-envelope-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
        return false;
    close(fd);
    std::string command = std::string("python3 -c \"import sys, xml.parsers.expat as e; "
                                      "e.ParserCreate().Parse(open(sys.argv[1], 'rb').read(), True)\" ") +
                          path + " >/dev/null 2>&1";
    int status = system(command.c_str());
    unlink(path);
    return status == 0;
}

TEST_F(ProtocolStackTest, SourceUriFollowsThePeerAndStaysEscaped)
{
    Build();
    ZelRemoteEntity* remote = Remote();
    envelope::Message request(true, "q");
    ZelTransaction* first = ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ZelTransactionGetNumber(first), 1u);

    /* The peer calls us by another URI, one that holds markup characters. */
    const std::string tricky = "test:me\" evil=\"1<x>";
    std::string escaped = "test:me&quot; evil=&quot;1&lt;x>";
    Datagram(Packet(Response(1, "a"), "test:peer", escaped));
    ZelTransaction* second = ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ZelTransactionGetNumber(second), 2u);
    std::string packet = Sent().back();
    EXPECT_TRUE(WellFormed(packet)) << packet;
    ZelSharedPtr* parsed = ZelEnvPacketParse(packet.data(), packet.size(), 0, ZelAllocatorGetDefault());
    ASSERT_NE(parsed, nullptr) << packet;
    EXPECT_EQ(std::string(ZelStringCStr(&envelope::Attributes(parsed)->srcUri)), tricky);
    EXPECT_EQ(std::string(ZelStringCStr(&envelope::Attributes(parsed)->dstUri)), "test:peer");
    ZelEnvPacketDelete(parsed);

    /* The last destination wins. */
    Datagram(Packet("", "test:peer", "test:final"));
    ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done);
    EXPECT_NE(Sent().back().find("srcUri=\"test:final\" dstUri=\"test:peer\""), std::string::npos) << Sent().back();
    ZelRemoteEntityAppendSourceUri(remote, ";x=<1>");
    ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done);
    EXPECT_NE(Sent().back().find("srcUri=\"test:final;x=&lt;1>\""), std::string::npos) << Sent().back();
    ZelRemoteEntityDelete(remote);
}

struct TestTunnel
{
    ZelProtocolTunnel base;
    std::vector<std::string> packets;
    std::vector<ZelVector<ZelTransaction*>*> inFlight;
    bool refuse = false;

    static TestTunnel*& Current()
    {
        static TestTunnel* current = nullptr;
        return current;
    }

    static const ZelProtocolTunnelPlugIn* Table()
    {
        static const ZelProtocolTunnelPlugIn table = {
            [](ZelProtocolTunnel* t, const char* packet, size_t length, ZelVector<ZelTransaction*>* transactions) {
                TestTunnel* self = reinterpret_cast<TestTunnel*>(t);
                if (self->refuse)
                    return (ZelBool)ZEL_FALSE;
                self->packets.emplace_back(packet, length);
                self->inFlight.push_back(transactions);
                return (ZelBool)ZEL_TRUE;
            },
            [](ZelProtocolTunnel* t) {
                TestTunnel* self = reinterpret_cast<TestTunnel*>(t);
                EXPECT_TRUE(self->inFlight.empty());
                Current() = nullptr;
                delete self;
            }};
        return &table;
    }

    static ZelProtocolTunnel* Make(ZelRemoteEntity*, void*, ZelAllocator*)
    {
        TestTunnel* t = new TestTunnel;
        t->base.plugIn = Table();
        Current() = t;
        return &t->base;
    }
};

TEST_F(ProtocolStackTest, TunnelsCarryPacketsAndReportDelivery)
{
    Build();
    ZelProtocolStackConfig tunnelConfig;
    ZelProtocolStackConfigConstructStream(&tunnelConfig);
    tunnelConfig.packetDelay = 0;
    ASSERT_TRUE(ZelProtocolStackAddTunnel(&stack, "tunnel:me", &tunnelConfig, TestTunnel::Make));
    ZelRemoteEntity* remote = ZelProtocolStackGetRemoteByTunnel(&stack, "tunnel:peer", nullptr);
    ASSERT_NE(remote, nullptr);
    TestTunnel* tunnel = TestTunnel::Current();
    EXPECT_FALSE(ZelRemoteEntityIsSecure(remote));

    envelope::Message request(true, "q");
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    ASSERT_NE(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    ASSERT_EQ(tunnel->packets.size(), 2u);
    EXPECT_NE(tunnel->packets[0].find("srcUri=\"tunnel:me\" dstUri=\"tunnel:peer\""), std::string::npos);

    /* Delivered: the request still waits for its answer. Lost: it fails. */
    ZelRemoteEntityTunnelSendComplete(remote, ZEL_TRUE, tunnel->inFlight[0]);
    ZelRemoteEntityTunnelSendComplete(remote, ZEL_FALSE, tunnel->inFlight[1]);
    tunnel->inFlight.clear();
    EXPECT_EQ(done.responses, std::vector<std::string>{""});
    ZelProtocolStackProcessPacketFromTunnel(&stack, Packet(Response(1, "a"), "tunnel:peer", "tunnel:me").c_str(),
                                            nullptr);
    EXPECT_EQ(done.responses, (std::vector<std::string>{"", "got:a"}));

    /* A tunnel that refuses the packet fails the request at once. */
    tunnel->refuse = true;
    EXPECT_EQ(ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done), nullptr);
    ZelRemoteEntityDelete(remote);
}

TEST_F(ProtocolStackTest, DatagramsSpeakForAKnownRemoteOnlyFromItsAddress)
{
    Build();
    ZelRemoteEntity* remote = Remote();
    /* The same sender URI from elsewhere is dropped. */
    Datagram(Packet(Request(1, "spoof")), "127.0.0.1:6000");
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(Logged("Dropping packet for test:peer from unexpected address 127.0.0.1:6000"));
    Datagram(Packet(Request(1, "real")), "127.0.0.1:5000");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "real");

    /* An unknown sender gets a remote at the address it came from, and the answer goes there. */
    Datagram(Packet(Request(1, "new"), "test:fresh"), "127.0.0.1:7000");
    ASSERT_EQ(requests.size(), 2u);
    char to[64];
    ZelSocketAddressFormatCStr(&holder->socket.sent.back().to, to, sizeof to);
    EXPECT_STREQ(to, "127.0.0.1:7000");

    /* Garbage and packets without a sender are dropped with an error. */
    Datagram("<packet");
    Datagram("<packet xmlns=\"" ZEL_ENV_NAMESPACE "\">" + Request(9, "x") + "</packet>");
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(Logged("Could not parse received message."));
    EXPECT_TRUE(Logged("Dropping received packet without sender URI."));
    ZelRemoteEntityDelete(remote);
}

TEST_F(ProtocolStackTest, PacketLinesAreLoggedThroughTheRedaction)
{
    Build(false, true);
    ZelLogCapture packets(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_SENT, ZEL_LOGLEVEL_RECEIVED});
    Datagram(Packet(Request(1, "login secret=hunter2")));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_NE(Sent()[0].find("hunter2"), std::string::npos); /* the wire is untouched */
    bool sawSecretLine = false;
    for (const std::string& line : packets.Messages())
    {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        sawSecretLine = sawSecretLine || line.find("secret=***") != std::string::npos;
    }
    EXPECT_TRUE(sawSecretLine);
}

TEST_F(ProtocolStackTest, StreamPacketsParseWhateverTheCuts)
{
    Build(true);
    FakeConnection* c = Accept("127.0.0.1:6000");
    ASSERT_NE(c, nullptr);
    /* Split at every byte; with RECEIVED off nothing of the text is kept meanwhile. */
    std::string one = Framed(Packet(Request(1, "a")));
    auto* stream = reinterpret_cast<ZelQuiloProtocolStream*>(static_cast<ZelStackConnection*>(c->userData)->stream);
    for (size_t i = 0; i < one.size(); ++i)
    {
        Bytes(c, std::string(1, one[i]));
        EXPECT_EQ(stream->received.size, 0u);
    }
    ASSERT_EQ(requests.size(), 1u);
    /* Two packets in one read. */
    Bytes(c, Framed(Packet(Request(2, "b"))) + Framed(Packet(Request(3, "c"))));
    /* A malformed packet does not keep the next from parsing. */
    Bytes(c, Framed(Packet("<request id=\"4\">d</wrong>")) + Framed(Packet(Request(5, "e"))));
    std::vector<std::string> bodies;
    for (const Received& r : requests)
        bodies.push_back(r.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{"a", "b", "c", "e"}));
    EXPECT_TRUE(Logged("Could not parse received message. Line 1"));
    /* Answers go back framed on the same connection. */
    std::vector<std::string> sent = SentTexts();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(Sent()[0].substr(0, 4), std::string("ZE\0\0", 4));
    EXPECT_NE(sent[3].find("<response id=\"5\">re:e</response>"), std::string::npos);
}

TEST_F(ProtocolStackTest, StreamPacketsAreBoundedAndNeedASender)
{
    Build(true);
    protocol.maxStreamPacket = 1000;
    FakeConnection* c = Accept("127.0.0.1:6000");
    ZelLogCapture received(ZelSignalingGetLogCategory(), {ZEL_LOGLEVEL_RECEIVED});
    /* Over the limit in pieces: skipped as a whole, and nothing of it is kept for the log. */
    std::string big = Packet(Request(1, std::string(2000, 'x')));
    uint32_t n = (uint32_t)big.size();
    Bytes(c, std::string{'Z', 'E', 0, 1, 0, 0, (char)(600 >> 8), (char)(600 & 0xFF)} + big.substr(0, 600));
    n -= 600;
    Bytes(c, std::string{'Z', 'E', 0, 0, (char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n} + big.substr(600));
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(Logged("Received packet exceeds 1000 bytes. Skipping it."));
    EXPECT_EQ(stack.newConnectionCount, 1u);
    /* No sender: dropped, the connection stays unbound. */
    Bytes(c, Framed("<packet xmlns=\"" ZEL_ENV_NAMESPACE "\">" + Request(2, "x") + "</packet>"));
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(Logged("Dropping received packet without sender URI."));
    EXPECT_EQ(stack.newConnectionCount, 1u);
    Bytes(c, Framed(Packet(Request(3, "ok"))));
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(stack.newConnectionCount, 0u);
    for (const std::string& line : received.Messages())
        EXPECT_EQ(line.find("xxxx"), std::string::npos);
}

TEST_F(ProtocolStackTest, UnboundConnectionsExpireAndBindOnTheirFirstMessage)
{
    Build(true);
    FakeConnection* silent = Accept("127.0.0.1:6000");
    gNow += 11 * kS;
    FakeConnection* first = Accept("127.0.0.1:6001");
    EXPECT_FALSE(Alive(silent));
    EXPECT_TRUE(Logged("No data received on connection from 127.0.0.1:6000. Closing."));
    ASSERT_TRUE(Alive(first));

    /* Bound by its first message; a second connection from the same host replaces it. */
    Bytes(first, Framed(Packet(Request(1, "a"))));
    ZelRemoteEntity* remote = requests.at(0).remote;
    FakeConnection* second = Accept("127.0.0.1:6002");
    Bytes(second, Framed(Packet(Request(2, "b"))));
    EXPECT_FALSE(Alive(first));
    EXPECT_EQ(remote->inbound->connection, &second->base);

    /* From another host it may not speak for that remote. */
    FakeConnection* stranger = Accept("127.0.0.2:6003");
    Bytes(stranger, Framed(Packet(Request(3, "c"))));
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(Logged("Connection from 127.0.0.2:6003 may not speak for test:peer. Dropping its message."));
    EXPECT_TRUE(Alive(stranger));

    /* Closing: unbound ones leave the list, bound ones their remote. */
    ZelTransportReceiver* r = holder->socket.receiver;
    r->plugIn->ConnectionClosed(r, &stranger->base, stranger->userData, 0);
    EXPECT_FALSE(Alive(stranger));
    EXPECT_EQ(stack.newConnectionCount, 0u);
    r->plugIn->ConnectionClosed(r, &second->base, second->userData, 0);
    EXPECT_FALSE(Alive(second));
    EXPECT_EQ(remote->inbound, nullptr);
}

TEST_F(ProtocolStackTest, UnboundConnectionsAreBoundedInNumber)
{
    Build(true);
    for (int i = 0; i < ZEL_PROTOCOL_STACK_MAX_NEW_CONNECTIONS; ++i)
        ASSERT_NE(Accept("127.0.0.1:6000"), nullptr);
    EXPECT_EQ(Accept("127.0.0.1:6000"), nullptr);
    EXPECT_TRUE(Logged("connections have sent nothing yet. Refusing another."));
}

/* Records the size of every block it gives out. */
struct CountingAllocator
{
    ZelAllocator base;
    std::mutex lock;
    std::map<size_t, int> sizes;

    CountingAllocator() { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        CountingAllocator* self = static_cast<CountingAllocator*>(a->userData);
        std::lock_guard<std::mutex> hold(self->lock);
        ++self->sizes[bytes];
        return malloc(bytes ? bytes : 1);
    }
    static void Deallocate(ZelAllocator*, void* p, size_t) { free(p); }
    int Count(size_t bytes)
    {
        std::lock_guard<std::mutex> hold(lock);
        return sizes.count(bytes) ? sizes[bytes] : 0;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> hold(lock);
        sizes.clear();
    }
};

TEST_F(ProtocolStackTest, WarmRoundTripsTakeTransactionsNodesAndTimersFromThePools)
{
    CountingAllocator counting;
    Build(false, false, &counting.base);
    ZelRemoteEntity* remote = Remote();
    envelope::Message request(true, "q");
    auto roundTrip = [&](uint32_t n) {
        ZelRemoteEntitySendRequest(remote, &request.base, Completions::Callback, &done);
        Datagram(Packet(Response(n, "a")));
        Datagram(Packet(Request(n, "b")));
        Datagram(Packet("<ack>" + std::to_string(n) + "</ack>"));
    };
    roundTrip(1);
    roundTrip(2);
    counting.Reset();
    int pages = ZelPoolAllocatorGetNumPages(stack.transactionPool) + ZelPoolAllocatorGetNumPages(stack.nodePool) +
                ZelPoolAllocatorGetNumPages(stack.timerPool);
    roundTrip(3);
    EXPECT_EQ(done.responses.size(), 3u);
    EXPECT_EQ(requests.size(), 3u);
    /* Nodes and timers are as small as many other blocks, so their pools' pages speak for them. */
    EXPECT_EQ(counting.Count(sizeof(ZelTransaction)), 0);
    EXPECT_EQ(ZelPoolAllocatorGetNumPages(stack.transactionPool) + ZelPoolAllocatorGetNumPages(stack.nodePool) +
                  ZelPoolAllocatorGetNumPages(stack.timerPool),
              pages);
    ZelRemoteEntityDelete(remote);
    ZelProtocolStackDestruct(&stack);
    built = false;
}

} // namespace QUILO_UNITY_ID
} // namespace
