/* The scripted TURN server: what it answers to an Allocate itself, and what it passes between each
   client and the server behind it, with an Allocate success repeated. */
#include "tests/support/ScriptedTurnServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using Bytes = std::vector<uint8_t>;

/* A STUN message of the given type with a fixed transaction id and no attributes. */
Bytes Message(uint16_t type, uint8_t id)
{
    // The type goes out high byte first, then a length of 0 as no attributes follow, then STUN's
    // fixed magic cookie 0x2112A442. With the 12 bytes added below, the message is a bare 20-byte
    // header.
    Bytes m = {(uint8_t)(type >> 8), (uint8_t)type, 0, 0, 0x21, 0x12, 0xA4, 0x42};
    // The transaction id is a run of consecutive bytes starting at id: 7 gives 7 to 18. Messages
    // with different start values therefore never share a transaction.
    for (int i = 0; i < 12; ++i)
        m.push_back((uint8_t)(id + i));
    return m;
}

// One UDP endpoint on loopback, which plays either a client or the server upstream. It owns its
// descriptor and closes it on destruction, so the tests pass pointers to it, not copies.
struct Socket
{
    int fd = -1;
    uint16_t port = 0;
    Socket() { fd = e2e::BindLoopback(SOCK_DGRAM, &port); }
    ~Socket() { close(fd); }
    void SendTo(uint16_t to, const Bytes& m) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, m.data(), m.size(), 0, (sockaddr*)&a, sizeof a);
    }
    /* The next datagram within the limit, and its sender's port; empty when none came. */
    Bytes Receive(uint16_t* from = nullptr, int milliseconds = 30000) const
    {
        // The poll bounds the wait, so a datagram that never comes gives an empty result and a
        // failed expectation, not a test that hangs.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, milliseconds) != 1)
            return {};
        uint8_t buffer[2048];
        sockaddr_in a{};
        socklen_t length = sizeof a;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (sockaddr*)&a, &length);
        // The port is in host order, ready to be handed back to SendTo for a reply.
        if (from != nullptr)
            *from = ntohs(a.sin_port);
        return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
    }
};

TEST(ScriptedTurnServer, AnswersEachAllocateWithUnreadableSuccessesAndNothingElse)
{
    e2e::ScriptedTurnServer server;
    server.repeats = 2;
    ASSERT_TRUE(server.Start());
    Socket client;
    // Sent ahead of the Allocate so that an answer to it would be the first thing received, and
    // would fail the size or transaction check below.
    client.SendTo(server.port, Message(0x0001, 1)); /* a binding request: no answer */
    const Bytes allocate = Message(0x0003, 7);
    client.SendTo(server.port, allocate);
    for (int i = 0; i < 2; ++i)
    {
        const Bytes answer = client.Receive();
        // 28 bytes are the 20-byte header and the 8 bytes its length field announces.
        ASSERT_EQ(28u, answer.size()) << i;
        EXPECT_EQ(0x0103, (answer[0] << 8) | answer[1]);
        // Bytes 4 to 19 hold the cookie and the transaction id, which a client needs to match the
        // answer to its request.
        EXPECT_EQ(Bytes(allocate.begin() + 4, allocate.end()), Bytes(answer.begin() + 4, answer.begin() + 20))
            << "the request's transaction";
        EXPECT_EQ(8, answer[3]);
        // Byte 23 is the low byte of the first attribute's length: it claims 64 bytes where only 4
        // remain after the attribute's own header.
        EXPECT_EQ(0x40, answer[23]) << "an attribute longer than the message";
    }
    // Silence after two answers shows that repeats is the total and not an extra; the short limit
    // is there because a passing run waits it out in full.
    EXPECT_TRUE(client.Receive(nullptr, 200).empty());
    EXPECT_EQ(1, server.allocateRequests.load());
    EXPECT_EQ(2, server.allocateAnswers.load());
}

TEST(ScriptedTurnServer, PassesEachClientThroughItsOwnUpstreamAndRepeatsAllocateSuccesses)
{
    Socket upstream;
    e2e::ScriptedTurnServer server;
    server.mode = e2e::ScriptedTurnServer::REPEATED_ALLOCATE_SUCCESS;
    server.upstreamPort = upstream.port;
    server.repeats = 50;
    ASSERT_TRUE(server.Start());
    Socket first, second;
    uint16_t sources[2] = {};
    const Socket* clients[2] = {&first, &second};
    for (int c = 0; c < 2; ++c)
    {
        const Bytes allocate = Message(0x0003, (uint8_t)(10 * c));
        clients[c]->SendTo(server.port, allocate);
        // The source port noted here is the one upstream must answer to: it is what ties a reply
        // to its client.
        ASSERT_EQ(allocate, upstream.Receive(&sources[c]));
    }
    EXPECT_NE(sources[0], sources[1]) << "each client has a source of its own upstream";
    /* The first client's success comes back 50 times; an error and other traffic once. */
    upstream.SendTo(sources[0], Message(0x0103, 0));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Message(0x0103, 0), first.Receive()) << i;
    upstream.SendTo(sources[1], Message(0x0113, 10));
    // Channel number 0x4000, length 2, then the payload. The leading 0x40 sets it apart from STUN,
    // whose first two bits are zero.
    const Bytes data = {0x40, 0x00, 0x00, 0x02, 'h', 'i'}; /* channel data */
    upstream.SendTo(sources[1], data);
    EXPECT_EQ(Message(0x0113, 10), second.Receive());
    EXPECT_EQ(data, second.Receive());
    // The way back: the same source port as for this client's Allocate shows that its upstream
    // socket is kept.
    second.SendTo(server.port, data);
    uint16_t from = 0;
    EXPECT_EQ(data, upstream.Receive(&from));
    EXPECT_EQ(sources[1], from);
    EXPECT_TRUE(first.Receive(nullptr, 200).empty());
    EXPECT_TRUE(second.Receive(nullptr, 200).empty());
    EXPECT_EQ(2, server.allocateRequests.load());
    // 50 copies of the first client's success and the second's single error; channel data does not
    // count.
    EXPECT_EQ(51, server.allocateAnswers.load());
}

TEST(ScriptedTurnServer, KeepsBackChannelBindAnswersWhenAskedAndPassesTheRest)
{
    Socket upstream;
    e2e::ScriptedTurnServer server;
    server.mode = e2e::ScriptedTurnServer::REPEATED_ALLOCATE_SUCCESS;
    server.upstreamPort = upstream.port;
    server.dropChannelBindAnswers = true;
    ASSERT_TRUE(server.Start());
    Socket client;
    // ChannelBind: 0x0009 is the request, 0x0109 its success and 0x0119 its error.
    const Bytes bind = Message(0x0009, 3);
    client.SendTo(server.port, bind);
    uint16_t source = 0;
    ASSERT_EQ(bind, upstream.Receive(&source)) << "the request still reaches the server";
    upstream.SendTo(source, Message(0x0109, 3));
    upstream.SendTo(source, Message(0x0119, 3));
    // Sent last as a marker: when it is the first to arrive, both earlier answers were held back,
    // with no need to wait for a timeout.
    const Bytes allocated = Message(0x0103, 5);
    upstream.SendTo(source, allocated);
    EXPECT_EQ(allocated, client.Receive()) << "neither bind answer came before it";
    EXPECT_TRUE(client.Receive(nullptr, 200).empty());
}

TEST(ScriptedTurnServer, HoldsChannelBindAnswersBackUntilReleased)
{
    Socket upstream;
    e2e::ScriptedTurnServer server;
    server.mode = e2e::ScriptedTurnServer::REPEATED_ALLOCATE_SUCCESS;
    server.upstreamPort = upstream.port;
    server.holdChannelBindAnswers = true;
    ASSERT_TRUE(server.Start());
    Socket client;
    client.SendTo(server.port, Message(0x0009, 3));
    uint16_t source = 0;
    ASSERT_EQ(Message(0x0009, 3), upstream.Receive(&source));
    upstream.SendTo(source, Message(0x0109, 3));
    const Bytes allocated = Message(0x0103, 5);
    upstream.SendTo(source, allocated);
    EXPECT_EQ(allocated, client.Receive()) << "the bind's answer waits";
    // Until this call the bind's answer stays in the server, so the Allocate success sent after it
    // arrives first.
    server.ReleaseHeld();
    EXPECT_EQ(Message(0x0109, 3), client.Receive());
    EXPECT_EQ(1, server.channelBindRequests.load());
}

/* After an Allocate success has reached the client, the server's answers come garbled, its relayed
   data unchanged. */
TEST(ScriptedTurnServer, GarblesEveryAnswerAfterTheAllocationWhenAsked)
{
    Socket upstream;
    e2e::ScriptedTurnServer server;
    server.mode = e2e::ScriptedTurnServer::REPEATED_ALLOCATE_SUCCESS;
    server.upstreamPort = upstream.port;
    server.garbleAfterAllocation = true;
    ASSERT_TRUE(server.Start());
    Socket client;
    client.SendTo(server.port, Message(0x0003, 1));
    uint16_t source = 0;
    ASSERT_EQ(Message(0x0003, 1), upstream.Receive(&source));
    upstream.SendTo(source, Message(0x0113, 1)); /* a 401 before the allocation passes */
    EXPECT_EQ(Message(0x0113, 1), client.Receive());
    // The success that turns the garbling on still arrives intact; only what follows it is
    // changed.
    upstream.SendTo(source, Message(0x0103, 2));
    EXPECT_EQ(Message(0x0103, 2), client.Receive());
    upstream.SendTo(source, Message(0x0109, 3));
    const Bytes garbled = client.Receive();
    // The expected bytes come from the server's own helper, fed with the answer that upstream
    // sent.
    EXPECT_EQ(e2e::ScriptedTurnServer::UnreadableSuccess(Message(0x0109, 3).data()), garbled);
    const Bytes data = {0x40, 0x00, 0x00, 0x02, 'h', 'i'};
    upstream.SendTo(source, data);
    EXPECT_EQ(data, client.Receive());
}

/* Its own Allocate successes, readable: for another transaction, or granting no lifetime. */
TEST(ScriptedTurnServer, AnswersAllocateForAnotherTransactionOrWithALifetimeOfZero)
{
    for (auto mode : {e2e::ScriptedTurnServer::WRONG_TRANSACTION_ID, e2e::ScriptedTurnServer::ZERO_LIFETIME})
    {
        SCOPED_TRACE(mode);
        e2e::ScriptedTurnServer server;
        server.mode = mode;
        ASSERT_TRUE(server.Start());
        Socket client;
        const Bytes allocate = Message(0x0003, 7);
        client.SendTo(server.port, allocate);
        const Bytes answer = client.Receive();
        // The header, then attributes of 12, 12 and 8 bytes: 52 in all, so the length byte checked
        // below is 32.
        ASSERT_EQ(20u + 12 + 12 + 8, answer.size());
        EXPECT_EQ(0x0103, (answer[0] << 8) | answer[1]);
        EXPECT_EQ(answer.size() - 20, answer[3]);
        const bool sameTransaction = Bytes(allocate.begin() + 4, allocate.end()) ==
                                     Bytes(answer.begin() + 4, answer.begin() + 20);
        EXPECT_EQ(mode != e2e::ScriptedTurnServer::WRONG_TRANSACTION_ID, sameTransaction);
        // Type 0x000D with a 4-byte value; the last four bytes of the message are the seconds
        // granted.
        EXPECT_EQ(Bytes({0x00, 0x0D, 0, 4}), Bytes(answer.end() - 8, answer.end() - 4)) << "LIFETIME last";
        // Read high byte first: 0, 0, 2, 0x58 gives 512 + 88 = 600.
        const uint32_t lifetime = (answer[answer.size() - 4] << 24) | (answer[answer.size() - 3] << 16) |
                                  (answer[answer.size() - 2] << 8) | answer[answer.size() - 1];
        EXPECT_EQ(mode == e2e::ScriptedTurnServer::ZERO_LIFETIME ? 0u : 600u, lifetime);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
