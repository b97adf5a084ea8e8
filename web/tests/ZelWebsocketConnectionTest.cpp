/*
 * Drives the websocket client against a fake transport, with no network. A test opens a
 * connection, feeds server bytes in with Deliver, and judges the result by three things: the bytes
 * recorded in the fake connection's sent, the callbacks recorded in Events, and the connection's
 * state. Answer and ServerFrame build what the server says, and ParseFrames takes apart what the
 * client said. The opening request and the frames share one record, so sent has to be cleared
 * after the handshake before ParseFrames can read it.
 */
#include "web/ZelWebsocketConnection.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"

#include "web/ZelWeb.h"
#include "web/tests/FakeStreamTransport.h"

#include "tests/support/AwaitWaiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Frame
{
    bool fin;
    int opcode;
    bool masked;
    std::string payload;
    // Counts everything before the payload, the four bytes of mask key included: a masked frame of
    // 125 bytes has 6, one of 126 has 8.
    size_t headerSize;
};

/* Splits what the client sent after its opening request into frames, unmasking them. */
std::vector<Frame> ParseFrames(const std::string& bytes)
{
    std::vector<Frame> frames;
    size_t p = 0;
    // Callers pass only whole frames: the loop tests for the two fixed header bytes and takes the
    // length field, key and payload as present.
    while (p + 2 <= bytes.size())
    {
        const uint8_t* d = reinterpret_cast<const uint8_t*>(bytes.data()) + p;
        Frame f;
        f.fin = (d[0] & 0x80) != 0;
        f.opcode = d[0] & 0x0F;
        f.masked = (d[1] & 0x80) != 0;
        uint64_t length = d[1] & 0x7F;
        size_t h = 2;
        if (length == 126)
        {
            // Lengths are sent high byte first: 126 arrives as 00 7E, 65535 as FF FF.
            length = (uint64_t(d[2]) << 8) | d[3];
            h = 4;
        }
        else if (length == 127)
        {
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | d[2 + i];
            h = 10;
        }
        // The key sits right behind the length field, so its address is taken before h moves past
        // it. Without the mask bit these bytes are already payload and the pointer goes unused.
        const uint8_t* key = d + h;
        if (f.masked)
            h += 4;
        f.headerSize = h;
        f.payload.assign(reinterpret_cast<const char*>(d + h), length);
        if (f.masked)
            for (size_t i = 0; i < length; ++i)
                f.payload[i] = char(f.payload[i] ^ key[i % 4]);
        frames.push_back(f);
        p += h + length;
    }
    return frames;
}

/* A server frame, unmasked unless asked. */
std::string ServerFrame(int opcode, const std::string& payload, bool fin = true, uint8_t extraBits = 0)
{
    std::string f;
    // Fin, reserved bits and opcode share the first byte: opcode 1 with fin and extraBits 0x40
    // gives 0xC1.
    f += char((fin ? 0x80 : 0) | extraBits | opcode);
    // The shortest length form that fits is picked: 125 takes one byte, 126 becomes 7E 00 7E, and
    // 65536 takes 7F and eight bytes. Tests that need a longer form than necessary therefore write
    // their headers by hand.
    if (payload.size() < 126)
        f += char(payload.size());
    else if (payload.size() < 65536)
    {
        f += char(126);
        f += char(payload.size() >> 8);
        f += char(payload.size() & 0xFF);
    }
    else
    {
        f += char(127);
        for (int i = 7; i >= 0; --i)
            f += char((uint64_t(payload.size()) >> (8 * i)) & 0xFF);
    }
    return f + payload;
}

std::string Status(uint16_t status, const std::string& reason = "")
{
    // A close payload is the status, high byte first, then the reason: 1000 with "bye" gives 03 E8
    // 62 79 65.
    return std::string(1, char(status >> 8)) + char(status & 0xFF) + reason;
}

// What the callbacks reported, in order of arrival. The connection holds this object's address as
// its user pointer, so tests reset it by assigning a fresh Events, which leaves the address as it
// was.
struct Events
{
    std::vector<std::pair<bool, uint32_t>> connects; /* success, response status (0: none) */
    struct Piece
    {
        std::string bytes;
        bool text;
        bool complete;
    };
    std::vector<Piece> pieces;
    struct Closed
    {
        uint16_t status;
        // Tells a null reason from an empty one, since both leave the string below empty.
        bool hasReason;
        std::string reason;
    };
    std::vector<Closed> closes;
};

void OnConnect(ZelSharedPtr*, ZelBool success, const ZelHttpResponse* response, void* user)
{
    // A null response is recorded as status 0, so a test can tell "no answer to show" from an
    // answer that was read and refused.
    static_cast<Events*>(user)->connects.push_back({success != 0, response ? ZelHttpResponseGetStatusCode(response) : 0});
}

void OnData(ZelSharedPtr*, const ZelDataBuffer* payload, ZelBool text, ZelBool complete, void* user)
{
    // The bytes are copied out, so tests can compare them after the callback has returned.
    static_cast<Events*>(user)->pieces.push_back(
        {std::string(reinterpret_cast<const char*>(payload->data), payload->size), text != 0, complete != 0});
}

void OnClosed(ZelSharedPtr*, uint16_t status, const ZelString* reason, void* user)
{
    static_cast<Events*>(user)->closes.push_back(
        {status, reason != nullptr, reason ? std::string(ZelStringCStr(reason), ZelStringLength(reason)) : ""});
}

std::string HeaderValue(const std::string& request, const std::string& name)
{
    // The leading line break makes the name match only at the start of a line, never inside
    // another header's name or value. The match is case-sensitive, so callers must spell the
    // header as the client writes it.
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    // Skips the line break, the name, and the colon and space: 2 + 2 beside the name's own length.
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

// Gives each test a client on its own fake transport and one connection handle. The web module is
// started once for the whole suite, which also gives the log captures a category number to listen
// on.
class WebsocketTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZelWebInitialize()); }
    static void TearDownTestSuite() { ZelWebUninitialize(); }

    void SetUp() override
    {
        ASSERT_NE(ZelWebsocketClientConstruct(&client, transport.Get(), nullptr, ZelAllocatorGetDefault()), nullptr);
        // An empty handle can be destructed, so TearDown works for a test that never opens a
        // connection.
        ZelSharedPtrConstructDefault(&handle);
    }
    void TearDown() override
    {
        ZelSharedPtrDestruct(&handle);
        // The handle goes before its client, except in the test that destructs the client itself
        // and sets the flag to keep it from being destructed twice.
        if (!clientDestructed)
            ZelWebsocketClientDestruct(&client);
    }

    bool Open(const char* url = "ws://example.test/chat")
    {
        ZelHttpRequest request;
        ZelHttpRequestConstruct(&request, url, "GET", ZelAllocatorGetDefault());
        ZelHttpRequestAddHeader(&request, "Sec-WebSocket-Protocol", "xmpp");
        // The new connection is written into handle, so a test that opens another one must
        // destruct the handle first.
        bool ok = ZelWebsocketClientCreateConnection(&handle, &client, &request, OnConnect, OnData, OnClosed, &events) !=
                  nullptr;
        // The request is gone before a pending transport connection completes, and the opening
        // request is only sent on completion. Whatever the client needs later must not depend on
        // this local.
        ZelHttpRequestDestruct(&request);
        return ok;
    }

    std::string Answer(const std::string& status = "101 Switching Protocols", const std::string& extra = "")
    {
        // The accept value must fit the key this connection sent, so Answer can only be used after
        // Open and before sent is cleared.
        std::string key = HeaderValue(connection()->sent, "Sec-Websocket-Key");
        char accept[ZEL_WEBSOCKET_ACCEPT_LENGTH + 1];
        EXPECT_TRUE(ZelWebsocketMakeAcceptValue(key.data(), uint32_t(key.size()), accept));
        // The pieces are in a fixed order that tests rely on when they edit the text: the status
        // code starts at offset 9, and cutting the last two bytes reopens the header block. Each
        // line passed in extra must bring its own line break.
        return "HTTP/1.1 " + status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
               accept + "\r\n" + extra + "\r\n";
    }

    /* Opens and completes the handshake; later sends start from an empty record. */
    void OpenFully()
    {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(Open());
        transport.Deliver(connection(), Answer());
        ASSERT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_OPEN);
        connection()->sent.clear();
    }

    // The newest transport connection, so its meaning changes with each Open. The fake's record
    // can still be read after the client has destroyed the connection, which the checks on
    // destroyed depend on.
    FakeConnection* connection() { return transport.Last(); }

    FakeTransport transport;
    ZelWebsocketClient client;
    bool clientDestructed = false;
    ZelSharedPtr handle;
    Events events;
};

TEST_F(WebsocketTest, OpeningRequestCarriesTheHeadersInOrderWithAFreshKey)
{
    ASSERT_TRUE(Open("ws://example.test:8080/chat?x=1"));
    // The port goes to the transport but is left out of the Host header, which the next check
    // pins.
    EXPECT_EQ(transport.lastRemote, "example.test:8080");
    const std::string& sent = connection()->sent;
    EXPECT_EQ(sent.rfind("GET /chat?x=1 HTTP/1.1\r\nHost: example.test\r\n", 0), 0u) << sent;
    size_t protocol = sent.find("Sec-WebSocket-Protocol: xmpp");
    size_t upgrade = sent.find("Upgrade: websocket");
    size_t connectionHeader = sent.find("Connection: Upgrade");
    size_t key = sent.find("Sec-Websocket-Key: ");
    size_t version = sent.find("Sec-Websocket-Version: 13");
    // The caller's own header comes first, then the ones the client adds. A header that is missing
    // gives npos, the largest value, and so fails the comparison in which it stands on the left.
    // Only the last one never stands there, hence its separate check.
    EXPECT_LT(protocol, upgrade);
    EXPECT_LT(upgrade, connectionHeader);
    EXPECT_LT(connectionHeader, key);
    EXPECT_LT(key, version);
    EXPECT_NE(version, std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\r\n");
    std::string first = HeaderValue(sent, "Sec-Websocket-Key");
    // 16 random bytes in base64: six groups of four characters.
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_HANDSHAKE_SENT);

    ZelSharedPtr other;
    ZelHttpRequest request;
    ZelHttpRequestConstruct(&request, "wss://example.test/", "GET", ZelAllocatorGetDefault());
    // A wss URL is turned down on a connection that is not secure, so the fake has to claim to be
    // one.
    transport.secure = 1;
    ASSERT_NE(ZelWebsocketClientCreateConnection(&other, &client, &request, OnConnect, OnData, OnClosed, &events), nullptr);
    // The URL names no port, so the one for wss is filled in.
    EXPECT_EQ(transport.lastRemote, "example.test:443");
    // connection() is now the second one, while first is a copy of the earlier key. Two
    // connections of the same client must not share a key.
    EXPECT_NE(HeaderValue(connection()->sent, "Sec-Websocket-Key"), first);
    ZelHttpRequestDestruct(&request);
    ZelWebsocketConnectionTerminate(&other, 1000, nullptr);
    ZelSharedPtrDestruct(&other);
}

TEST_F(WebsocketTest, AcceptValueMatchesTheProtocolExample)
{
    char accept[ZEL_WEBSOCKET_ACCEPT_LENGTH + 1];
    // Answer computes its accept value with this same function, so an error in it would cancel out
    // in the handshake tests. This known pair from the websocket standard is what pins it down.
    ASSERT_TRUE(ZelWebsocketMakeAcceptValue("dGhlIHNhbXBsZSBub25jZQ==", 24, accept));
    EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST_F(WebsocketTest, AnswerInPiecesOpensTheConnectionAndFramesBehindItAreRead)
{
    ASSERT_TRUE(Open());
    std::string answer = Answer("101 Switching Protocols", "") + ServerFrame(1, "hi");
    // The cut falls inside the status line, after "HTTP/1.1 101 Switchi", so the client has to
    // hold the start and report nothing yet.
    transport.Deliver(connection(), answer.substr(0, 20));
    EXPECT_TRUE(events.connects.empty());
    // The rest of the head and a whole frame arrive together. Bytes behind the blank line belong
    // to the frame reader and would be lost if the handshake dropped its leftovers.
    transport.Deliver(connection(), answer.substr(20));
    ASSERT_EQ(events.connects.size(), 1u);
    EXPECT_TRUE(events.connects[0].first);
    EXPECT_EQ(events.connects[0].second, 101u);
    ASSERT_EQ(events.pieces.size(), 1u);
    EXPECT_EQ(events.pieces[0].bytes, "hi");
}

TEST_F(WebsocketTest, AnswersThatDoNotUpgradeAreRefused)
{
    struct Case
    {
        const char* name;
        std::string (*make)(const std::string& good);
        uint32_t status;
    };
    // Each case spoils one thing in an otherwise good answer. The body case drops the closing
    // blank line, adds a length of 1, and closes the head again before its single byte. The
    // Connection value must be Upgrade alone, so a list that contains it is refused too.
    const Case cases[] = {
        {"status 200", [](const std::string& g) { std::string s = g; return s.replace(9, 3, "200"); }, 200},
        {"a body", [](const std::string& g) { return g.substr(0, g.size() - 2) + "Content-Length: 1\r\n\r\nx"; }, 101},
        {"Connection lists Upgrade among others",
         [](const std::string& g) { std::string s = g; return s.replace(s.find("Connection: Upgrade"), 19, "Connection: keep-alive, Upgrade"); },
         101},
        {"accept differing in case",
         [](const std::string& g) {
             std::string s = g;
             // Steps over the 8 characters of the name's end and separator to the accept value,
             // which is 28 characters long. Only the first letter is flipped, as digits have no
             // case; base64 tells cases apart, so this is a different value.
             size_t at = s.find("Accept: ") + 8;
             for (size_t i = at; i < at + 28; ++i)
                 if (isalpha((unsigned char)s[i]))
                 {
                     s[i] = char(islower((unsigned char)s[i]) ? toupper(s[i]) : tolower(s[i]));
                     break;
                 }
             return s;
         },
         101},
        {"no accept", [](const std::string& g) { std::string s = g; return s.replace(s.find("Sec-WebSocket-Accept"), 20, "X-Other"); },
         101},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        events = Events();
        ZelSharedPtrDestruct(&handle);
        // Leaves a handle TearDown can destruct should Open fail in this round.
        ZelSharedPtrConstructDefault(&handle);
        ASSERT_TRUE(Open());
        /* The refusal reaches the owner through its callback alone; the owner decides what to say. */
        ZelLogCapture log(ZelWebGetWebsocketLogCategory(), {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
        transport.Deliver(connection(), c.make(Answer()));
        EXPECT_TRUE(log.Messages().empty());
        ASSERT_EQ(events.connects.size(), 1u);
        EXPECT_FALSE(events.connects[0].first);
        // Though refused, the response is passed on, so the owner can read its status.
        EXPECT_EQ(events.connects[0].second, c.status);
        EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_FAILED);
        ZelWebsocketConnectionTerminate(&handle, 1000, nullptr);
        // Looked at only after Terminate: a refused connection is in the failed state and is taken
        // down by its owner here.
        EXPECT_TRUE(connection()->destroyed);
    }
}

/* What an answer may make this side hold is bounded: a head that never ends, or one that announces a
   body beyond the bound, ends the connection with no response instead of being gathered. */
TEST_F(WebsocketTest, OversizedAnswersEndTheConnection)
{
    // No blank line ever follows, so the head stays unfinished however much of it arrives.
    const std::string endless = "HTTP/1.1 101 Switching Protocols\r\nX-Filler: " + std::string(70000, 'a');
    for (bool announced : {false, true})
    {
        SCOPED_TRACE(announced ? "announced body" : "endless head");
        events = Events();
        ZelSharedPtrDestruct(&handle);
        ZelSharedPtrConstructDefault(&handle);
        ASSERT_TRUE(Open());
        if (announced)
        {
            std::string good = Answer();
            // Only the length is announced and no body byte is sent, so the decision has to come
            // from the header itself.
            transport.Deliver(connection(),
                              good.substr(0, good.size() - 2) + "Content-Length: 100000000\r\n\r\n");
        }
        else
            transport.Deliver(connection(), endless);
        ASSERT_EQ(events.connects.size(), 1u);
        EXPECT_FALSE(events.connects[0].first);
        // Status 0 means a null response. Together with the closed state this sets a broken bound
        // apart from a refused answer, which shows its response and ends as failed.
        EXPECT_EQ(events.connects[0].second, 0u);
        EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_CLOSED);
        ZelWebsocketConnectionTerminate(&handle, 1000, nullptr);
    }
}

TEST_F(WebsocketTest, HeaderNamesAndUpgradeValuesInAnyCaseAreAccepted)
{
    ASSERT_TRUE(Open());
    std::string answer = Answer();
    // Case is free in names and in these two values, unlike in the accept value. The counts 18 and
    // 19 are the lengths of the texts being replaced.
    answer.replace(answer.find("Upgrade: websocket"), 18, "UPGRADE: WebSocket");
    answer.replace(answer.find("Connection: Upgrade"), 19, "connection: upgrade");
    transport.Deliver(connection(), answer);
    ASSERT_EQ(events.connects.size(), 1u);
    EXPECT_TRUE(events.connects[0].first);
}

TEST_F(WebsocketTest, ClientFramesAreMaskedWithTheRightLengthField)
{
    OpenFully();
    // Both sides of each switch in the length field. The header is 2 bytes plus 4 of key, and 2 or
    // 8 more for the longer forms: 6 up to 125, 8 up to 65535, 14 from 65536.
    const uint32_t lengths[] = {0, 125, 126, 65535, 65536};
    const size_t headers[] = {6, 6, 8, 8, 14};
    for (size_t i = 0; i < 5; ++i)
    {
        std::string payload(lengths[i], 'a');
        // A running alphabet instead of one repeated letter, so bytes that are shifted or swapped
        // show up in the comparison.
        for (size_t j = 0; j < payload.size(); ++j)
            payload[j] = char('a' + j % 26);
        ASSERT_TRUE(ZelWebsocketConnectionSend(&handle, payload.data(), lengths[i], ZEL_FALSE, ZEL_TRUE));
        std::vector<Frame> frames = ParseFrames(connection()->sent);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].headerSize, headers[i]) << lengths[i];
        EXPECT_TRUE(frames[0].masked);
        EXPECT_EQ(frames[0].opcode, 2);
        EXPECT_EQ(frames[0].payload, payload);
        if (lengths[i] > 16)
        {
            // Compares the raw bytes behind the header, before any unmasking, with the plain ones.
            // The empty payload has nothing to compare.
            EXPECT_NE(connection()->sent.substr(headers[i], 16), payload.substr(0, 16));
        }
        connection()->sent.clear();
    }
}

TEST_F(WebsocketTest, FragmentedSendsUseContinuationFrames)
{
    ASSERT_TRUE(Open());
    EXPECT_FALSE(ZelWebsocketConnectionSend(&handle, "x", 1, ZEL_TRUE, ZEL_TRUE)) << "not open yet";
    transport.Deliver(connection(), Answer());
    connection()->sent.clear();
    // The last two arguments are text and complete. The first piece carries the message's opcode,
    // the following ones 0, and only the last has fin set.
    ASSERT_TRUE(ZelWebsocketConnectionSend(&handle, "ab", 2, ZEL_TRUE, ZEL_FALSE));
    ASSERT_TRUE(ZelWebsocketConnectionSend(&handle, "cd", 2, ZEL_TRUE, ZEL_FALSE));
    ASSERT_TRUE(ZelWebsocketConnectionSend(&handle, "ef", 2, ZEL_TRUE, ZEL_TRUE));
    // Once a message is complete, the next send starts a new one with its own opcode, here 2 for
    // binary.
    ASSERT_TRUE(ZelWebsocketConnectionSend(&handle, "g", 1, ZEL_FALSE, ZEL_TRUE));
    std::vector<Frame> f = ParseFrames(connection()->sent);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].opcode, 1);
    EXPECT_FALSE(f[0].fin);
    EXPECT_EQ(f[1].opcode, 0);
    EXPECT_FALSE(f[1].fin);
    EXPECT_EQ(f[2].opcode, 0);
    EXPECT_TRUE(f[2].fin);
    EXPECT_EQ(f[3].opcode, 2);
    EXPECT_EQ(f[0].payload + f[1].payload + f[2].payload, "abcdef");
}

TEST_F(WebsocketTest, DataIsHandedUpAsItArrives)
{
    OpenFully();
    std::string frame = ServerFrame(1, "0123456789");
    // Five bytes are the two of the header and "012", so the first piece is those three characters
    // and is not yet complete.
    transport.Deliver(connection(), frame.substr(0, 5));
    transport.Deliver(connection(), frame.substr(5));
    ASSERT_EQ(events.pieces.size(), 2u);
    EXPECT_EQ(events.pieces[0].bytes, "012");
    EXPECT_FALSE(events.pieces[0].complete);
    EXPECT_EQ(events.pieces[1].bytes, "3456789");
    EXPECT_TRUE(events.pieces[1].complete);
    EXPECT_TRUE(events.pieces[0].text && events.pieces[1].text);

    events.pieces.clear();
    // Three fragments and a binary message in one delivery, with the two bytes of one UTF-8
    // character split over two fragments. The halves are handed up as they come, not held back
    // until the character is whole.
    transport.Deliver(connection(), ServerFrame(1, "ab", false) + ServerFrame(2, "", true).substr(0, 0) +
                                        ServerFrame(0, "c\xC3", false) + ServerFrame(0, "\xA9", true) +
                                        ServerFrame(2, std::string("\x00\xFF", 2)));
    ASSERT_EQ(events.pieces.size(), 4u);
    EXPECT_EQ(events.pieces[0].bytes + events.pieces[1].bytes + events.pieces[2].bytes, "abc\xC3\xA9");
    EXPECT_TRUE(events.pieces[1].text) << "continuations keep the message's type";
    EXPECT_FALSE(events.pieces[1].complete);
    EXPECT_TRUE(events.pieces[2].complete);
    EXPECT_FALSE(events.pieces[3].text);
    // The length is given because the first byte is zero and would end a C string.
    EXPECT_EQ(events.pieces[3].bytes, std::string("\x00\xFF", 2));
    EXPECT_TRUE(events.closes.empty());

    // A masked frame is unmasked whichever side sent it, the key going on across pieces.
    events.pieces.clear();
    std::string masked = std::string("\x81\x83\x01\x02\x03\x04", 6) + std::string{char('x' ^ 1), char('y' ^ 2), char('z' ^ 3)};
    // Seven bytes are the header, the key and one payload byte, so the next delivery must go on
    // with the second key byte. Starting over at the first would turn "yz" into "z{".
    transport.Deliver(connection(), masked.substr(0, 7));
    transport.Deliver(connection(), masked.substr(7));
    ASSERT_EQ(events.pieces.size(), 2u);
    EXPECT_EQ(events.pieces[0].bytes + events.pieces[1].bytes, "xyz");
    EXPECT_TRUE(events.pieces[1].complete);
    EXPECT_TRUE(events.closes.empty());
}

TEST_F(WebsocketTest, PingIsAnsweredWhenWholeAndPongIgnored)
{
    OpenFully();
    std::string ping = ServerFrame(9, "abc");
    // Three bytes are the header and "a": a ping, unlike data, is held until its payload is
    // complete, because the answer must repeat all of it.
    transport.Deliver(connection(), ping.substr(0, 3));
    EXPECT_TRUE(connection()->sent.empty());
    transport.Deliver(connection(), ping.substr(3) + ServerFrame(10, "zz"));
    std::vector<Frame> f = ParseFrames(connection()->sent);
    // The pong that came along must not produce an answer of its own.
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].opcode, 10);
    EXPECT_EQ(f[0].payload, "abc");
    EXPECT_TRUE(events.pieces.empty());
}

TEST_F(WebsocketTest, PeerCloseIsReportedAndEchoed)
{
    OpenFully();
    transport.Deliver(connection(), ServerFrame(8, Status(1000, "bye")));
    ASSERT_EQ(events.closes.size(), 1u);
    EXPECT_EQ(events.closes[0].status, 1000);
    EXPECT_EQ(events.closes[0].reason, "bye");
    // A close from the peer is answered with the same status and reason before the transport
    // connection is taken down.
    std::vector<Frame> f = ParseFrames(connection()->sent);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].opcode, 8);
    EXPECT_EQ(f[0].payload, Status(1000, "bye"));
    EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_CLOSED);
    EXPECT_TRUE(connection()->destroyed);

    events = Events();
    ZelSharedPtrDestruct(&handle);
    OpenFully();
    transport.Deliver(connection(), ServerFrame(8, ""));
    ASSERT_EQ(events.closes.size(), 1u);
    // An empty close frame carries no status, which is reported as 0 with a null reason.
    EXPECT_EQ(events.closes[0].status, 0);
    EXPECT_FALSE(events.closes[0].hasReason);
}

/* The peer's close is handled on the network's thread; the client may be destructed on another
   thread meanwhile, and must not go while that thread still takes its transport connection down. */
TEST_F(WebsocketTest, ClientDestructWaitsForARemovalUnderWay)
{
    OpenFully();
    std::mutex mutex;
    std::condition_variable changed;
    bool destroying = false;
    std::atomic<bool> sawWaiter{false}, destroyDone{false};
    // Runs on the network thread in the middle of taking the transport connection down. It
    // announces that it has started and then holds the removal open until the other thread is seen
    // waiting.
    connection()->onDestroy = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            destroying = true;
        }
        changed.notify_all();
        /* Returns only once the client's destruct waits for this removal. */
        sawWaiter = AwaitWaiter([&] {
            // The count is read under the client's lock, so the destruct has to let go of that
            // lock while it waits, or this could never see it.
            ZelMutexLock(&client.lock);
            int32_t waiters = client.removed.waiterCount;
            ZelMutexUnlock(&client.lock);
            return waiters;
        });
        // Set as the very last step: a destruct that returned too early would find it still false.
        destroyDone = true;
    };
    // Fetched before the thread starts, so the thread does not have to ask the fixture for it.
    FakeConnection* c = connection();
    std::thread network([&] { transport.Deliver(c, ServerFrame(8, Status(1000, "bye"))); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Destructing only after the hook has begun guarantees a removal under way. The flag is
        // tested under the mutex, so a signal sent before this wait is not lost.
        changed.wait(lock, [&] { return destroying; });
    }
    ZelWebsocketClientDestruct(&client);
    // TearDown skips the client now but still releases the handle, which here outlives its client.
    clientDestructed = true;
    EXPECT_TRUE(sawWaiter.load());
    EXPECT_TRUE(destroyDone.load());
    // The closed callback writes to events on the network thread, so the join has to come before
    // events is read.
    network.join();
    EXPECT_EQ(events.closes.size(), 1u);
}

TEST_F(WebsocketTest, CloseStartedHereEndsSilentlyOnThePeersAnswer)
{
    OpenFully();
    ASSERT_TRUE(ZelWebsocketConnectionClose(&handle, 1000, "done"));
    std::vector<Frame> f = ParseFrames(connection()->sent);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].payload, Status(1000, "done"));
    // Sending the close does not end the connection. It waits for the peer's close, and meanwhile
    // further sends are refused.
    EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_CLOSING);
    EXPECT_FALSE(ZelWebsocketConnectionSend(&handle, "x", 1, ZEL_TRUE, ZEL_TRUE));
    // The late data frame is dropped but must be read past in full, or the close behind it would
    // not be found.
    transport.Deliver(connection(), ServerFrame(1, "late") + ServerFrame(8, Status(1000)));
    EXPECT_TRUE(events.pieces.empty());
    // The owner asked for this close, so it gets no closed callback, unlike with a close the peer
    // began.
    EXPECT_TRUE(events.closes.empty());
    EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_CLOSED);
    EXPECT_TRUE(connection()->destroyed);
}

TEST_F(WebsocketTest, ACloseReasonIsCutToWhatAControlFrameHolds)
{
    OpenFully();
    const std::string reason(200, 'r');
    ASSERT_TRUE(ZelWebsocketConnectionClose(&handle, 1001, reason.c_str()));
    std::vector<Frame> f = ParseFrames(connection()->sent);
    ASSERT_EQ(f.size(), 1u);
    // A control frame holds 125 bytes at most; two go to the status, which leaves 123 of the 200
    // for the reason. The call still succeeds.
    EXPECT_EQ(f[0].payload, Status(1001, reason.substr(0, 123)));
}

TEST_F(WebsocketTest, ProtocolViolationsFailTheConnectionWithTheirStatus)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // 0x82 is a final binary frame and 0x7E announces a two-byte length. That length is 0x0064, or
    // 100, which would have fitted the header byte itself.
    std::string shortIn16 = std::string("\x82\x7E\x00\x64", 4) + std::string(100, 'x');
    // In the 64-bit case 0xC8 is 200, which two bytes would have held. A null reason means that
    // the text is not checked, only the status.
    const Case cases[] = {
        {"length 100 in 16 bits", shortIn16, "Value < 126 encoded in 2 bytes"},
        {"length 200 in 64 bits", std::string("\x82\x7F\0\0\0\0\0\0\0\xC8", 10) + std::string(200, 'x'),
         "Value <= 0xfff encoded in 8 bytes"},
        {"unknown opcode 3", ServerFrame(3, "x"), "Unknown opcode"},
        {"unknown opcode 11", ServerFrame(11, ""), "Unknown opcode"},
        /* A control frame is only handled whole, so a long one would have to be held in full. */
        {"control frame over 125 bytes", ServerFrame(9, std::string(126, 'p')), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        events = Events();
        ZelSharedPtrDestruct(&handle);
        OpenFully();
        // A valid text frame follows in the same delivery, to show that reading goes on behind the
        // bad frame without handing anything up.
        transport.Deliver(connection(), c.bytes + ServerFrame(1, "after"));
        ASSERT_EQ(events.closes.size(), 1u);
        EXPECT_EQ(events.closes[0].status, 1002);
        if (c.reason != nullptr)
        {
            EXPECT_EQ(events.closes[0].reason, c.reason);
        }
        std::vector<Frame> f = ParseFrames(connection()->sent);
        ASSERT_EQ(f.size(), 1u) << "the frame is read past, and nothing is answered while closing";
        EXPECT_EQ(f[0].opcode, 8);
        EXPECT_EQ(f[0].payload.substr(0, 2), Status(1002));
        for (const Events::Piece& p : events.pieces)
            EXPECT_NE(p.bytes, "after") << "nothing is handed up after a failure";
        // The failure sends a close frame and then waits for the peer's, so the connection is not
        // closed yet.
        EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_CLOSING);
    }
    /* A length in too many bytes is refused once the header is in, before any byte of the payload. */
    for (const std::string& header :
         {std::string("\x82\x7E\x00\x64", 4), std::string("\x82\x7F\0\0\0\0\0\0\0\xC8", 10)})
    {
        events = Events();
        ZelSharedPtrDestruct(&handle);
        OpenFully();
        transport.Deliver(connection(), header);
        ASSERT_EQ(events.closes.size(), 1u) << header.size();
        EXPECT_EQ(events.closes[0].status, 1002);
    }
}

/* After a length in too many bytes the frame is read like any other: a control frame is taken once
   whole, and a header that comes before any of its payload is read again with the payload. */
TEST_F(WebsocketTest, AFrameWhoseLengthFailedIsStillReadAsOneFrame)
{
    /* Bytes that, read as frame headers, would be frames of an unknown opcode. */
    std::string trap;
    // Each pair is a complete frame: fin, opcode 3, length zero. A reader that lost its place and
    // took payload for headers would log an unknown opcode, which the log check below looks for.
    while (trap.size() < 100)
        trap += std::string("\x83\x00", 2);
    struct Case
    {
        const char* name;
        std::string header;
        std::string payload;
        // Offsets from the start of the payload: {1, 3} over 5 bytes delivers 1, then 2, then the
        // last 2. Empty means the payload comes at once.
        std::vector<size_t> splits; /* where the payload is cut across arrivals */
        int answered;               /* opcode sent back beside the failure's close; -1 none */
        int32_t state;
    };
    // By the time the payload arrives, this side has already sent its close. A peer's close
    // therefore finishes the connection without a second echo, a ping still gets its pong, and
    // binary data is dropped. Length 5 in the close cases is two bytes of status and "bye".
    const Case cases[] = {
        {"close in 16 bits",
         std::string("\x88\x7E\x00\x05", 4),
         Status(1000, "bye"),
         {1},
         -1,
         ZEL_WEBSOCKET_STATE_CLOSED},
        {"close in 64 bits",
         std::string("\x88\x7F\0\0\0\0\0\0\0\x05", 10),
         Status(1000, "bye"),
         {},
         -1,
         ZEL_WEBSOCKET_STATE_CLOSED},
        {"ping in 16 bits",
         std::string("\x89\x7E\x00\x05", 4),
         trap.substr(0, 5),
         {1, 3},
         10,
         ZEL_WEBSOCKET_STATE_CLOSING},
        {"ping in 64 bits",
         std::string("\x89\x7F\0\0\0\0\0\0\0\x05", 10),
         trap.substr(0, 5),
         {},
         10,
         ZEL_WEBSOCKET_STATE_CLOSING},
        {"binary in 16 bits", std::string("\x82\x7E\x00\x64", 4), trap, {}, -1, ZEL_WEBSOCKET_STATE_CLOSING},
        {"binary in 64 bits",
         std::string("\x82\x7F\0\0\0\0\0\0\0\x64", 10),
         trap,
         {40},
         -1,
         ZEL_WEBSOCKET_STATE_CLOSING},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        events = Events();
        ZelSharedPtrDestruct(&handle);
        OpenFully();
        // Begins after the handshake, so the lines counted below come from this one frame.
        ZelLogCapture log(ZelWebGetWebsocketLogCategory(),
                          {ZEL_LOGLEVEL_WARNING, ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_RECEIVED});
        /* The header alone first, then the payload. */
        transport.Deliver(connection(), c.header);
        ASSERT_EQ(events.closes.size(), 1u);
        EXPECT_EQ(events.closes[0].status, 1002);
        // A header of 4 bytes is the 16-bit form and one of 10 bytes the 64-bit form, which
        // decides the expected text.
        EXPECT_EQ(events.closes[0].reason, c.header.size() == 4 ? "Value < 126 encoded in 2 bytes"
                                                                : "Value <= 0xfff encoded in 8 bytes");
        size_t from = 0;
        for (size_t cut : c.splits)
        {
            transport.Deliver(connection(), c.payload.substr(from, cut - from));
            from = cut;
            // The single frame is the close sent for the failure.
            EXPECT_EQ(ParseFrames(connection()->sent).size(), 1u)
                << "nothing is answered before the frame is whole";
        }
        transport.Deliver(connection(), c.payload.substr(from));

        // Still the one from the failure: a peer's close that arrives afterwards is not reported
        // again.
        EXPECT_EQ(events.closes.size(), 1u);
        EXPECT_TRUE(events.pieces.empty()) << "nothing is handed up once closing";
        std::vector<Frame> f = ParseFrames(connection()->sent);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f[0].payload.substr(0, 2), Status(1002));
        EXPECT_EQ(f.size(), c.answered < 0 ? 1u : 2u);
        if (c.answered >= 0 && f.size() >= 2)
        {
            EXPECT_EQ(f[1].opcode, c.answered);
            EXPECT_EQ(f[1].payload, c.payload);
        }
        EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), c.state);
        // The transport connection is kept while closing and goes only once the connection is
        // closed.
        EXPECT_EQ(connection()->destroyed, c.state == ZEL_WEBSOCKET_STATE_CLOSED);
        /* Exactly the one frame is seen: its close line, or its bytes once over. */
        int closeLines = 0;
        size_t dataBytes = 0;
        bool dataComplete = false;
        for (const std::string& m : log.Messages())
        {
            EXPECT_EQ(m.find("unknown opcode"), std::string::npos) << m;
            // Finds lines by their wording, so a change to these log texts has to be made here
            // too.
            if (m.rfind("Received close frame on websocket impl ", 0) == 0)
            {
                EXPECT_EQ(m.find(", status"), std::string::npos) << "not taken as a close while open: " << m;
                ++closeLines;
            }
            else if (m.rfind("Received ", 0) == 0 &&
                     m.find(" binary frame on websocket impl ") != std::string::npos)
            {
                // Skips the 9 characters of "Received " and reads the number behind it. The counts
                // are summed, so with a cut at 40 the 100 bytes may be logged in parts; the flag
                // keeps the value of the last line, which must say complete.
                dataBytes += std::stoul(m.substr(9));
                dataComplete = m.find(" byte complete ") != std::string::npos;
            }
        }
        // The first byte tells the kind: 0x88 is a final close, 0x82 final binary, and the
        // remaining cases are pings.
        EXPECT_EQ(closeLines, c.header[0] == '\x88' ? 1 : 0);
        if (c.header[0] == '\x82')
        {
            EXPECT_EQ(dataBytes, c.payload.size());
            EXPECT_TRUE(dataComplete);
        }
        else
            EXPECT_EQ(dataBytes, 0u);
    }
}

/* The client takes frames as the peer shapes them: only the checks above close the connection. */
TEST_F(WebsocketTest, FramesBeyondThoseChecksAreTakenAsTheyCome)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<Events::Piece> pieces;
        std::vector<int> answered; /* opcodes of the frames sent back */
        int closedStatus;          /* -1: no closed callback */
    };
    const std::string big(600, 'm');
    // The top-bit length is 2 to the power 63, so the three bytes that arrive are handed up as an
    // incomplete piece and the connection waits for more. A ping without fin is answered all the
    // same. A continuation with no message before it counts as binary, and a new message inside
    // another brings its own type. One byte is too short for a status, so that close reports 0. C0
    // AF is not valid UTF-8 and is passed on unchecked.
    const Case cases[] = {
        {"reserved bit", ServerFrame(1, "x", true, 0x40), {{"x", true, true}}, {}, -1},
        {"length with the top bit",
         std::string("\x82\x7F\x80\0\0\0\0\0\0\0", 10) + "abc",
         {{"abc", false, false}},
         {},
         -1},
        {"fragmented ping", ServerFrame(9, "p", false), {}, {10}, -1},
        {"one-byte close", ServerFrame(8, "x"), {}, {8}, 0},
        {"continuation without a message", ServerFrame(0, "c"), {{"c", false, true}}, {}, -1},
        {"new message inside a fragmented one",
         ServerFrame(1, "a", false) + ServerFrame(1, "b"),
         {{"a", true, false}, {"b", true, true}},
         {},
         -1},
        {"text that is not UTF-8", ServerFrame(1, "a\xC0\xAF"), {{"a\xC0\xAF", true, true}}, {}, -1},
        {"a large message", ServerFrame(2, big), {{big, false, true}}, {}, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        events = Events();
        ZelSharedPtrDestruct(&handle);
        OpenFully();
        transport.Deliver(connection(), c.bytes);
        // Stops here on a wrong count, as the loop below indexes both lists.
        ASSERT_EQ(events.pieces.size(), c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i)
        {
            EXPECT_EQ(events.pieces[i].bytes, c.pieces[i].bytes) << i;
            EXPECT_EQ(events.pieces[i].text, c.pieces[i].text) << i;
            EXPECT_EQ(events.pieces[i].complete, c.pieces[i].complete) << i;
        }
        std::vector<Frame> f = ParseFrames(connection()->sent);
        ASSERT_EQ(f.size(), c.answered.size());
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_EQ(f[i].opcode, c.answered[i]) << i;
        if (c.closedStatus < 0)
        {
            EXPECT_TRUE(events.closes.empty());
            EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_OPEN);
        }
        else
        {
            ASSERT_EQ(events.closes.size(), 1u);
            EXPECT_EQ(events.closes[0].status, c.closedStatus);
            EXPECT_FALSE(events.closes[0].hasReason);
            EXPECT_EQ(f.back().payload, "x") << "the close is echoed byte for byte";
        }
    }
}

TEST_F(WebsocketTest, SecureUrlNeedsASecureTransportConnection)
{
    // The fake now returns a connection that is still pending, and Complete finishes it. This
    // separates creating a connection from sending its opening request.
    transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    ASSERT_TRUE(Open("wss://example.test/x"));
    EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_CONNECTING);
    transport.Complete(connection(), true);
    // The check comes before the handshake, so nothing of the request goes out over a connection
    // that is not secure.
    EXPECT_TRUE(connection()->sent.empty());
    ASSERT_EQ(events.connects.size(), 1u);
    EXPECT_FALSE(events.connects[0].first);
    EXPECT_TRUE(connection()->destroyed);

    // The same pending setup again with a secure connection, which shows that the missing security
    // alone caused the refusal above.
    events = Events();
    ZelSharedPtrDestruct(&handle);
    transport.secure = 1;
    ASSERT_TRUE(Open("wss://example.test/x"));
    transport.Complete(connection(), true);
    EXPECT_EQ(connection()->sent.rfind("GET /x HTTP/1.1", 0), 0u);
    EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_HANDSHAKE_SENT);
}

TEST_F(WebsocketTest, AConnectionTakenDownWhileConnectingIgnoresALateCompletion)
{
    transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    transport.secure = 1;
    ASSERT_TRUE(Open("wss://example.test/x"));
    // Kept by pointer so that the completion can be delivered to it after it has been taken down.
    auto* pending = connection();
    EXPECT_TRUE(ZelWebsocketConnectionTerminate(&handle, 1000, "bye"));
    // Cleared after Terminate, so that only what the late completion causes would be counted.
    events = Events();
    transport.Complete(pending, true);
    EXPECT_TRUE(events.connects.empty());
    EXPECT_TRUE(pending->sent.empty());
}

TEST_F(WebsocketTest, TransportEventsEndTheConnection)
{
    transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
    ASSERT_TRUE(Open());
    // The transport fails to connect, so there is no response to pass on, only a failed connect
    // callback and the closed state.
    transport.Complete(connection(), false, -1);
    ASSERT_EQ(events.connects.size(), 1u);
    EXPECT_FALSE(events.connects[0].first);
    EXPECT_EQ(ZelWebsocketConnectionGetState(&handle), ZEL_WEBSOCKET_STATE_CLOSED);

    events = Events();
    ZelSharedPtrDestruct(&handle);
    // Back to connecting at once, since OpenFully delivers the answer right after Open without a
    // Complete.
    transport.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
    OpenFully();
    transport.Close(connection());
    ASSERT_EQ(events.closes.size(), 1u);
    // The transport went away without a close frame, so there is no status to report and 0 stands
    // in for it.
    EXPECT_EQ(events.closes[0].status, 0);
    EXPECT_TRUE(connection()->destroyed);

    ZelHttpRequest request;
    ZelHttpRequestConstruct(&request, "http://example.test/", "GET", ZelAllocatorGetDefault());
    ZelSharedPtr other;
    // An http URL is not a websocket one, and create itself returns null for it.
    EXPECT_EQ(ZelWebsocketClientCreateConnection(&other, &client, &request, OnConnect, OnData, OnClosed, &events), nullptr);
    ZelHttpRequestDestruct(&request);
}

/* The client lists only connections whose transport connection is open; one it cannot list goes
   back to the transport unused. */
TEST_F(WebsocketTest, AConnectionIsListedOnceItsTransportConnectionIsOpen)
{
    // A separate client with its own transport and allocator, so that a failure can be timed
    // without touching the fixture's client.
    ZelTestAllocator allocator;
    FakeTransport base;
    ZelWebsocketClient own;
    ASSERT_NE(ZelWebsocketClientConstruct(&own, base.Get(), nullptr, allocator.get()), nullptr);
    auto listed = [&]
    {
        ZelMutexLock(&own.lock);
        bool empty = ZelListEmpty(&own.connections);
        ZelMutexUnlock(&own.lock);
        return !empty;
    };
    ZelHttpRequest request;
    ZelHttpRequestConstruct(&request, "ws://example.test/chat", "GET", ZelAllocatorGetDefault());
    for (bool listFails : {false, true})
    {
        SCOPED_TRACE(listFails ? "list append fails" : "listed");
        // Starts as true, so the check after create also fails if the hook never ran.
        bool listedWhileOpening = true;
        // Called while the transport connection is being made. Arming the failure only here lets
        // the allocations before it succeed, so that it hits the step of listing the connection.
        base.onConnect = [&](FakeConnection*)
        {
            listedWhileOpening = listed();
            if (listFails)
                allocator.FailNow();
        };
        ZelSharedPtr made;
        ZelSharedPtr* result =
            ZelWebsocketClientCreateConnection(&made, &own, &request, OnConnect, OnData, OnClosed, &events);
        // Ends the forced failure before the checks and the clean-up.
        allocator.Heal();
        EXPECT_FALSE(listedWhileOpening);
        ASSERT_NE(base.Last(), nullptr);
        if (listFails)
        {
            EXPECT_EQ(result, nullptr);
            // The handle is left empty on failure, so the destruct at the end of the loop suits
            // both rounds.
            EXPECT_EQ(made.object, nullptr);
            EXPECT_FALSE(listed());
            EXPECT_TRUE(base.Last()->destroyed) << "given back to the transport";
            // The opening request is sent only after listing has worked, so here nothing went out.
            EXPECT_TRUE(base.Last()->sent.empty());
        }
        else
        {
            ASSERT_NE(result, nullptr);
            EXPECT_TRUE(listed());
            EXPECT_EQ(ZelWebsocketConnectionGetState(&made), ZEL_WEBSOCKET_STATE_HANDSHAKE_SENT);
            ZelWebsocketConnectionTerminate(&made, 1000, nullptr);
        }
        ZelSharedPtrDestruct(&made);
    }
    ZelHttpRequestDestruct(&request);
    // The failed round is reported by the null return alone, and in the other no answer ever
    // arrived, so neither calls back.
    EXPECT_TRUE(events.connects.empty());
    ZelWebsocketClientDestruct(&own);
}

} // namespace QUILO_UNITY_ID
} // namespace
