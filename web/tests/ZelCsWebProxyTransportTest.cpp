#include "web/ZelCsWebProxyTransport.h"

#include "FakeStreamTransport.h"
#include "Zel/Os/ZelBase64.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "web/ZelCsTlsTransport.h"
#include "web/ZelCsWebProxyNtlm.h"

#include "tests/support/AwaitWaiter.h"

#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

struct Text
{
    ZelString s;
    explicit Text(const std::string& t = "")
    {
        ZelStringConstructCStrLen(&s, t.data(), (uint32_t)t.size(), ZelAllocatorGetDefault());
    }
    ~Text() { ZelStringDestruct(&s); }
    std::string Str() const { return std::string(ZelStringCStr(&s), ZelStringLength(&s)); }
};

std::string B64(const std::string& bytes)
{
    std::string out(ZelBase64EncodedLength(bytes.size()) + 1, '\0');
    size_t n = ZelBase64Encode(bytes.data(), bytes.size(), &out[0], ZEL_FALSE);
    out.resize(n);
    return out;
}

/* A 48-byte NTLM CHALLENGE. */
std::string NtlmChallenge()
{
    std::string c(48, '\0');
    memcpy(&c[0], "NTLMSSP", 7);
    c[8] = 2;
    uint32_t flags = 0x00088205u;
    for (int i = 0; i < 4; ++i)
        c[20 + i] = (char)(flags >> (8 * i));
    for (int i = 0; i < 8; ++i)
        c[24 + i] = (char)(0x11 * (i + 1));
    return c;
}

struct Upper
{
    ZelTransportReceiver head;
    ZelTransportReceiverPlugIn table;
    std::vector<std::string> events;
    std::function<void()> onData;     /* runs inside ProcessData, after the data is recorded */
    std::function<void()> onComplete; /* runs inside ConnectComplete, after the result is recorded */

    Upper()
    {
        ZelTransportReceiverPlugInConstruct(
            &table, NULL, NULL, NULL,
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, uint8_t success, ZelStatusCode status)
            {
                char text[64];
                snprintf(text, sizeof text, "complete %d %x", success, (unsigned)status);
                Upper* u = reinterpret_cast<Upper*>(r);
                u->events.push_back(text);
                if (u->onComplete)
                    u->onComplete();
            },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, ZelStatusCode)
            { reinterpret_cast<Upper*>(r)->events.push_back("closed"); },
            [](ZelTransportReceiver* r, ZelTransportConnection*, void*, const uint8_t* data, size_t length,
               uint8_t, const ZelSocketPacketInfo*)
            {
                Upper* u = reinterpret_cast<Upper*>(r);
                u->events.push_back("data " + std::string((const char*)data, length));
                if (u->onData)
                    u->onData();
            },
            NULL);
        head.plugIn = &table;
    }
};

class ZelCsWebProxyTransportTest : public ::testing::Test
{
  protected:
    FakeTransport base;
    ZelCsWebProxyTransport proxy;
    bool constructed = false;
    Upper upper;
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;

    void SetUp() override { ASSERT_TRUE(ZelCsWebProxyInitialize()); }
    void TearDown() override
    {
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        if (socket != nullptr)
            ZelTransportDestroySocket(ZelCsWebProxyTransportGetTransport(&proxy), socket);
        if (constructed)
            ZelCsWebProxyTransportDestruct(&proxy);
        ZelCsWebProxyUninitialize();
    }

    ZelCsWebProxyTransport* Construct(const char* credentials)
    {
        Text proxyText("proxy.test:3128");
        Text auth(credentials != nullptr ? credentials : "");
        ZelCsWebProxyTransport* made = ZelCsWebProxyTransportConstruct(
            &proxy, NULL, base.Get(), ZEL_FALSE, ZEL_FALSE, NULL, NULL, &proxyText.s,
            credentials != nullptr ? &auth.s : NULL, ZelAllocatorGetDefault());
        constructed = made != nullptr;
        return made;
    }

    void Open(const char* credentials, int32_t baseState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
    {
        ASSERT_NE(Construct(credentials), nullptr);
        ZelTransport* t = ZelCsWebProxyTransportGetTransport(&proxy);
        ZelTransportAddress local, remote;
        ASSERT_NE(ZelTransportAddressConstruct(&local, t), nullptr);
        ZelStatusCode status = -1;
        socket = ZelTransportCreateSocket(t, &local, &status);
        ZelTransportAddressDestruct(&local);
        ASSERT_NE(socket, nullptr) << std::hex << status;
        ASSERT_TRUE(ZelTransportSocketStart(socket, &upper.head, &status));
        base.connectState = baseState;
        ASSERT_NE(ZelTransportAddressConstructFromString(&remote, t, "media.test:443", 14), nullptr);
        int32_t state = -1;
        connection = ZelTransportSocketCreateConnection(socket, &remote, nullptr, &state, &status);
        ZelTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING);
    }

    std::string TakeSent(FakeConnection* c)
    {
        std::string s = c->sent;
        c->sent.clear();
        return s;
    }
};

TEST_F(ZelCsWebProxyTransportTest, CredentialsSplitAtTheFirstColonWithAnOptionalDomain)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* domain;
        const char* user;
        const char* password;
    } cases[] = {
        {"user:pa:ss", true, "", "user", "pa:ss"},
        {"dom\\user:pw", true, "dom", "user", "pw"},
        {"pw:dom\\x", true, "", "pw", "dom\\x"},
        {"nocolon", false, "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ZelLogCapture errors(ZelLogRegisterCategory("ZelCsWebProxy", "Web Proxy Client"),
                             {ZEL_LOGLEVEL_ERROR});
        ZelCsWebProxyTransport* made = Construct(c.text);
        ASSERT_EQ(made != nullptr, c.ok);
        if (made == nullptr)
        {
            /* The text may be a password: the line gives only its length. */
            EXPECT_EQ(errors.Messages(),
                      std::vector<std::string>{"ProxyTransportConstruct: Bad authInfo format (7 bytes)."});
            continue;
        }
        EXPECT_TRUE(errors.Messages().empty());
        EXPECT_STREQ(ZelStringCStr(&proxy.domain), c.domain);
        EXPECT_STREQ(ZelStringCStr(&proxy.user), c.user);
        EXPECT_STREQ(ZelStringCStr(&proxy.password), c.password);
        EXPECT_TRUE(proxy.basicAllowed);
        EXPECT_FALSE(proxy.negotiateAllowed);
        ZelCsWebProxyTransportDestruct(&proxy);
        constructed = false;
    }
}

TEST_F(ZelCsWebProxyTransportTest, AnswersOpenTheTunnelOrChooseTheFirstAllowedScheme)
{
    ASSERT_NE(Construct(nullptr), nullptr);
    const std::string challenge = B64("token-bytes");
    struct Case
    {
        const char* name;
        bool basic, ntlm, negotiate;
        std::string head;
        bool ok;
        bool open;
        uint32_t scheme;
        ZelStatusCode status;
    } cases[] = {
        {"200 opens", true, true, false, "HTTP/1.0 200 Connection established\r\n\r\n", true, true, 0, 0},
        {"other 2xx does not", true, true, false, "HTTP/1.1 204 No Content\r\n\r\n", false, false, 0,
         ZEL_CS_WEB_PROXY_STATUS_UNEXPECTED_RESPONSE},
        {"200 in the reason only", true, true, false, "HTTP/1.1 502 Bad Gateway after 200 tries\r\n\r\n",
         false, false, 0, ZEL_CS_WEB_PROXY_STATUS_UNEXPECTED_RESPONSE},
        {"401 refused", true, true, false, "HTTP/1.0 401 Unauthorized\r\n\r\n", false, false, 0,
         ZEL_CS_WEB_PROXY_STATUS_AUTHENTICATION_REFUSED},
        {"no line end", true, true, false, "HTTP/1.0 200 OK", false, false, 0,
         ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE},
        {"Basic listed first wins over NTLM", true, true, false,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\nProxy-Authenticate: NTLM\r\n\r\n",
         true, false, ZEL_CS_WEB_PROXY_AUTH_BASIC, 0},
        {"NTLM listed first wins over Basic", true, true, false,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
         true, false, ZEL_CS_WEB_PROXY_AUTH_NTLM, 0},
        {"Basic listed first wins over Negotiate", true, false, true,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic\r\nProxy-Authenticate: Negotiate\r\n\r\n", true,
         false, ZEL_CS_WEB_PROXY_AUTH_BASIC, 0},
        {"Negotiate not allowed with credentials", true, true, false,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n\r\n", true,
         false, ZEL_CS_WEB_PROXY_AUTH_NTLM, 0},
        {"Negotiate without credentials", false, false, true,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\nproxy-authenticate: Negotiate " +
             challenge + "\r\n\r\n",
         true, false, ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE, 0},
        {"only Basic without credentials", false, false, true,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", false, false, 0,
         ZEL_CS_WEB_PROXY_STATUS_CREDENTIALS_REQUIRED},
        {"no offer", true, true, false, "HTTP/1.1 407 Auth\r\nServer: x\r\n\r\n", false, false, 0,
         ZEL_CS_WEB_PROXY_STATUS_NO_USABLE_SCHEME},
        {"unknown schemes only", true, true, false,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Digest a=b\r\n\r\n", false, false, 0,
         ZEL_CS_WEB_PROXY_STATUS_NO_USABLE_SCHEME},
        {"a longer header name is an unknown offer", true, true, false,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate-Info: x\r\nProxy-Authenticate: NTLM\r\n\r\n", true, false,
         ZEL_CS_WEB_PROXY_AUTH_NTLM, 0},
        {"no delimiter", true, true, false, "HTTP/1.1 407 Auth\r\nProxy-Authenticate NTLM\r\n\r\n", false,
         false, 0, ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE},
        {"offer without data", true, true, false, "HTTP/1.1 407 Auth\r\nProxy-Authenticate:  \r\n\r\n", false,
         false, 0, ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE},
        {"undecodable challenge", true, true, false,
         "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM %%%%\r\n\r\n", false, false, 0,
         ZEL_CS_WEB_PROXY_STATUS_MALFORMED_RESPONSE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        proxy.basicAllowed = c.basic;
        proxy.ntlmAllowed = c.ntlm;
        proxy.negotiateAllowed = c.negotiate;
        Text head(c.head), decoded;
        ZelBool open = ZEL_TRUE;
        uint32_t scheme = 99;
        ZelStatusCode status = 0;
        ASSERT_EQ(ZelCsWebProxyTransportParseConnectResponse(&proxy, &head.s, &open, &scheme, &decoded.s,
                                                             &status) != 0,
                  c.ok);
        if (c.ok)
        {
            EXPECT_EQ(open != 0, c.open);
            EXPECT_EQ(scheme, c.scheme);
        }
        else
        {
            EXPECT_EQ(status, c.status);
        }
        if (c.scheme == ZEL_CS_WEB_PROXY_AUTH_NEGOTIATE)
        {
            EXPECT_EQ(decoded.Str(), "token-bytes");
        }
    }
}

TEST_F(ZelCsWebProxyTransportTest, ReaderFindsTheHeadAcrossBlocksAndKeepsTheRest)
{
    Open("u:p");
    FakeConnection* c = base.Last();
    base.Complete(c, true);
    EXPECT_EQ(TakeSent(c), "CONNECT media.test:443 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n");
    /* Sent before the tunnel opens: held back, then delivered in order. */
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "one,", 4));
    ASSERT_TRUE(ZelTransportConnectionSend(connection, "two", 3));
    EXPECT_EQ(c->sent, "");
    const std::string answer = "noise HTHTTP/1.0 200 Connection established\r\nVia: x\r\n\r\nearly bytes";
    const size_t cut = answer.find("\r\n\r\n") + 2;
    for (size_t at = 0; at < cut; at += 3)
        base.Deliver(c, answer.substr(at, std::min<size_t>(3, cut - at)));
    EXPECT_TRUE(upper.events.empty());
    base.Deliver(c, answer.substr(cut));
    ASSERT_EQ(upper.events.size(), 2u);
    EXPECT_EQ(upper.events[0], "complete 1 0");
    EXPECT_EQ(upper.events[1], "data early bytes");
    EXPECT_EQ(c->sent, "one,two");
    EXPECT_EQ(ZelTransportConnectionGetState(connection), ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
    base.Close(c);
    EXPECT_EQ(upper.events.back(), "closed");
}

TEST_F(ZelCsWebProxyTransportTest, EndlessAnswerFailsAtTheLimit)
{
    Open(nullptr, ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED);
    FakeConnection* c = base.Last();
    EXPECT_NE(TakeSent(c).find("CONNECT media.test:443"), std::string::npos);
    std::string block = "HTTP/1.0 200 OK\r\nX: " + std::string(4096, 'a');
    for (int i = 0; i < 20 && upper.events.empty(); ++i)
        base.Deliver(c, block);
    ASSERT_EQ(upper.events.size(), 1u);
    EXPECT_EQ(upper.events[0], "complete 0 1000008");
}

TEST_F(ZelCsWebProxyTransportTest, CloseWhileTheAnswerIsAwaitedFailsTheConnectOnce)
{
    Open(nullptr);
    FakeConnection* c = base.Last();
    base.Complete(c, true);
    base.Close(c);
    ASSERT_EQ(upper.events.size(), 1u);
    EXPECT_EQ(upper.events[0], "complete 0 0");
    EXPECT_FALSE(ZelTransportConnectionSend(connection, "x", 1));
}

/* Destroyed from inside the user's call, the connection goes once the event is over; the data after
   the tunnel's answer is never handed on. */
TEST_F(ZelCsWebProxyTransportTest, UserMayDestroyTheConnectionInsideItsCallback)
{
    Open(nullptr);
    FakeConnection* c = base.Last();
    base.Complete(c, true);
    base.Deliver(c, "HTTP/1.0 200 Connection established\r\n\r\nfirst");
    upper.onData = [&] {
        ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
    };
    base.Deliver(c, "second");
    EXPECT_TRUE(c->destroyed);
    ASSERT_EQ(upper.events.size(), 3u);
    EXPECT_EQ(upper.events[2], "data second");
}

/* A destroy on another thread waits for the user's call under way on the network's thread. */
TEST_F(ZelCsWebProxyTransportTest, DestroyFromAnotherThreadWaitsForTheRunningCallback)
{
    Open(nullptr);
    FakeConnection* c = base.Last();
    base.Complete(c, true);
    base.Deliver(c, "HTTP/1.0 200 Connection established\r\n\r\n");
    ZelCallbackGuard* guard = &reinterpret_cast<ZelCsWebProxyTransportConnection*>(connection)->guard;
    CallbackRendezvous meeting;
    upper.onData = [&] { meeting.Inside([&] { return ZelCallbackGuardGetWaiterCount(guard); }); };
    std::thread network([&] { base.Deliver(c, "data"); });
    ASSERT_TRUE(meeting.AwaitEntered());
    ZelTransportSocketDestroyConnection(socket, connection);
    connection = nullptr;
    EXPECT_TRUE(meeting.Returned());
    network.join();
    EXPECT_TRUE(meeting.SawWaiter());
    EXPECT_TRUE(c->destroyed);
}

/* Destroyed inside its own callback, the connection lets go of the socket at once: the socket may go
   on another thread while that callback is still running. */
TEST_F(ZelCsWebProxyTransportTest, SocketMayGoBeforeTheCallbackOfADestroyedConnectionEnds)
{
    Open(nullptr);
    FakeConnection* c = base.Last();
    std::promise<void> destroyedInside, socketGone;
    std::shared_future<void> gone = socketGone.get_future().share();
    upper.onComplete = [&]
    {
        ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
        destroyedInside.set_value();
        gone.wait();
    };
    std::thread network([&] { base.Complete(c, false, 7); });
    destroyedInside.get_future().wait();
    ZelTransportDestroySocket(ZelCsWebProxyTransportGetTransport(&proxy), socket);
    socket = nullptr;
    socketGone.set_value();
    network.join();
    EXPECT_TRUE(c->destroyed);
    ASSERT_EQ(upper.events.size(), 1u);
    EXPECT_EQ(upper.events[0], "complete 0 7");
}

TEST_F(ZelCsWebProxyTransportTest, BasicRetriedOnAFreshConnectionAndRefusedWhenAskedAgain)
{
    Open("dom\\user:pw");
    FakeConnection* first = base.Last();
    base.Complete(first, true);
    TakeSent(first);
    /* The retry is under way before the connection that asked for it goes. */
    bool firstAliveAtRetry = false;
    base.onConnect = [&](FakeConnection*) { firstAliveAtRetry = !first->destroyed; };
    base.Deliver(first, "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n");
    base.onConnect = nullptr;
    EXPECT_TRUE(firstAliveAtRetry);
    EXPECT_TRUE(first->destroyed);
    FakeConnection* second = base.Last();
    ASSERT_NE(second, first);
    base.Complete(second, true);
    /* The header carries the credentials text exactly as configured. */
    EXPECT_NE(TakeSent(second).find("Proxy-Authorization: Basic " + B64("dom\\user:pw") + "\r\n\r\n"),
              std::string::npos);
    base.Deliver(second, "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n");
    ASSERT_EQ(upper.events.size(), 1u);
    EXPECT_EQ(upper.events[0], "complete 0 100000e");
}

TEST_F(ZelCsWebProxyTransportTest, NtlmRoundAnswersTheChallengeOnTheSameConnection)
{
    if (!ZelCsWebProxyNtlmPermitted())
        GTEST_SKIP() << "no MD4 or DES in this crypto library";
    Open("DOM\\user:pw");
    FakeConnection* first = base.Last();
    base.Complete(first, true);
    EXPECT_EQ(TakeSent(first).find("Proxy-Authorization"), std::string::npos);
    base.Deliver(first,
                 "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=x\r\n"
                 "Content-Length: 0\r\n\r\n");
    FakeConnection* second = base.Last();
    ASSERT_NE(second, first);
    base.Complete(second, true);
    std::string negotiate = TakeSent(second);
    const std::string prefix = "Proxy-Authorization: NTLM ";
    size_t at = negotiate.find(prefix);
    ASSERT_NE(at, std::string::npos);
    Text token;
    std::string encoded =
        negotiate.substr(at + prefix.size(), negotiate.find("\r\n", at) - at - prefix.size());
    ASSERT_TRUE(ZelBase64DecodeAppend(encoded.data(), encoded.size(), &token.s));
    ASSERT_EQ(token.Str().size(), 32u);
    EXPECT_EQ(token.Str()[8], 1); /* NEGOTIATE */

    base.Deliver(second,
                 "HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " + B64(NtlmChallenge()) + "\r\n\r\n");
    EXPECT_FALSE(second->destroyed);
    std::string authenticate = TakeSent(second);
    at = authenticate.find(prefix);
    ASSERT_NE(at, std::string::npos);
    Text message;
    encoded = authenticate.substr(at + prefix.size(), authenticate.find("\r\n", at) - at - prefix.size());
    ASSERT_TRUE(ZelBase64DecodeAppend(encoded.data(), encoded.size(), &message.s));
    EXPECT_EQ(message.Str()[8], 3); /* AUTHENTICATE */

    base.Deliver(second, "HTTP/1.1 200 Connection established\r\n\r\n");
    ASSERT_EQ(upper.events.size(), 1u);
    EXPECT_EQ(upper.events[0], "complete 1 0");
    EXPECT_EQ(proxy.rememberedScheme.load(), (uint32_t)ZEL_CS_WEB_PROXY_AUTH_NTLM);
}

TEST_F(ZelCsWebProxyTransportTest, AddressesOfAnotherTransportAreRefused)
{
    Open(nullptr);
    ZelTransport* t = ZelCsWebProxyTransportGetTransport(&proxy);
    /* The TLS address carries plug-in data of its own, which must not be read as a web-proxy one. */
    ZelCsTlsTransport tls;
    ASSERT_NE(ZelCsTlsTransportConstruct(&tls, NULL, base.Get(), NULL, ZelAllocatorGetDefault()), nullptr);
    ZelTransport* others[] = {base.Get(), &tls.base};
    size_t connectionsBefore = base.connections.size();
    for (ZelTransport* other : others)
    {
        SCOPED_TRACE(ZelTransportGetPlugInName(other));
        ZelTransportAddress foreign;
        ASSERT_NE(ZelTransportAddressConstructFromString(&foreign, other, "127.0.0.1:443", 13), nullptr);
        ZelStatusCode status = 0;
        EXPECT_EQ(ZelTransportCreateSocket(t, &foreign, &status), nullptr);
        EXPECT_EQ(status, ZEL_CS_WEB_PROXY_STATUS_WRONG_TRANSPORT);
        status = 0;
        int32_t state = -1;
        EXPECT_EQ(ZelTransportSocketCreateConnection(socket, &foreign, nullptr, &state, &status), nullptr);
        EXPECT_EQ(status, ZEL_CS_WEB_PROXY_STATUS_WRONG_TRANSPORT);
        EXPECT_EQ(state, ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED);
        ZelTransportAddressDestruct(&foreign);
    }
    EXPECT_EQ(base.connections.size(), connectionsBefore);
    ZelCsTlsTransportDestruct(&tls);
}

/* Over a real TCP transport, whose addresses are looked up by name. */
class ZelCsWebProxyTransportOverTcpTest : public ZelCsWebProxyTransportTest
{
  protected:
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    bool loopBuilt = false, tcpBuilt = false;

    void SetUp() override
    {
        ZelCsWebProxyTransportTest::SetUp();
        loopBuilt = ZelSocketTimerLoopConstruct(&loop, "Sockets-1", 0, ZelAllocatorGetDefault()) != NULL;
        ASSERT_TRUE(loopBuilt);
        tcpBuilt = ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop),
                                            ZelAllocatorGetDefault()) != NULL;
        ASSERT_TRUE(tcpBuilt);
    }
    void TearDown() override
    {
        /* The proxy's sockets go before the transport they stand on. */
        if (socket != nullptr)
            ZelTransportDestroySocket(ZelCsWebProxyTransportGetTransport(&proxy), socket);
        socket = nullptr;
        if (constructed)
            ZelCsWebProxyTransportDestruct(&proxy);
        constructed = false;
        if (loopBuilt)
            ZelSocketTimerLoopStop(&loop);
        if (tcpBuilt)
            ZelTcpTransportDestruct(&tcp);
        if (loopBuilt)
            ZelSocketTimerLoopDestruct(&loop);
        ZelCsWebProxyTransportTest::TearDown();
    }
};

TEST_F(ZelCsWebProxyTransportOverTcpTest, LocalAddressNamedByHostBecomesAnAddressOfTheBase)
{
    Text proxyText("localhost:3128");
    ASSERT_NE(ZelCsWebProxyTransportConstruct(&proxy, NULL, ZelTcpTransportGetTransport(&tcp), ZEL_FALSE,
                                              ZEL_FALSE, NULL, NULL, &proxyText.s, NULL,
                                              ZelAllocatorGetDefault()),
              nullptr);
    constructed = true;
    ZelTransport* t = ZelCsWebProxyTransportGetTransport(&proxy);
    ZelTransportAddress local;
    ASSERT_NE(ZelTransportAddressConstructFromString(&local, t, "localhost:0", 11), nullptr);
    ZelStatusCode status = -1;
    socket = ZelTransportCreateSocket(t, &local, &status);
    EXPECT_NE(socket, nullptr) << std::hex << status;
    const ZelCsWebProxyTransportAddressData* data =
        static_cast<const ZelCsWebProxyTransportAddressData*>(local.plugInData);
    EXPECT_TRUE(data->targetReady);
    EXPECT_NE(data->targetAddress.flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS, 0u);
    EXPECT_TRUE(ZelSocketAddressIsLoopback(&data->targetAddress.socketAddress));
    /* CONNECT still asks for the text as given. */
    EXPECT_EQ(std::string(data->targetText.data, data->targetText.size), "localhost:0");
    ZelTransportAddressDestruct(&local);
}

} // namespace QUILO_UNITY_ID
} // namespace
