#include "web/ZelCsQuiloProxyUdpTransport.h"

#include "transport/ZelPacketStreamFramer.h"
#include "web/ZelCsQuiloProxy.h"
#include "web/tests/FakeStreamTransport.h"

#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

ZelBool Append(void*, const ZelTransportBuffer* buffers, uint32_t count, void* out)
{
    for (uint32_t i = 0; i < count; ++i)
        static_cast<std::string*>(out)->append(static_cast<const char*>(buffers[i].data), buffers[i].length);
    return ZEL_TRUE;
}

/* A message of the proxy as it comes down a link. */
std::string FromProxy(uint32_t type, const std::string& payload, uint32_t parameter = 0)
{
    std::string message;
    for (int shift = 24; shift >= 0; shift -= 8)
        message.push_back((char)(type >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        message.push_back((char)(parameter >> shift));
    message.append(8, '\0');
    message += payload;
    std::string framed;
    ZelPacketStreamFramer framer;
    EXPECT_NE(ZelPacketStreamFramerConstruct(&framer, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(ZelStreamFramerFrameBuffer(&framer.header, message.data(), (uint32_t)message.size(), ZEL_TRUE,
                                           Append, &framed));
    ZelPacketStreamFramerDestruct(&framer);
    return framed;
}

/* A proxy socket whose link is played by the test; the ping timer's manager is never driven. */
struct Proxied
{
    FakeTransport link;
    ZelTimerManager timers;
    ZelCsQuiloProxyUdpTransport udp;
    ZelTransportSocket* socket = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    FakeConnection* linkConnection = nullptr;

    Proxied()
    {
        EXPECT_NE(ZelTimerManagerConstruct(&timers, 4, 1, ZelAllocatorGetDefault()), nullptr);
        link.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING;
        link.onConnect = [this](FakeConnection* c) {
            std::lock_guard<std::mutex> lock(mutex);
            linkConnection = c;
            changed.notify_all();
        };
        ZelString proxy;
        ZelStringConstructCStr(&proxy, "proxy.test:443", ZelAllocatorGetDefault());
        EXPECT_NE(ZelCsQuiloProxyUdpTransportConstruct(&udp, "PROXY", link.Get(), ZEL_FALSE, ZEL_FALSE, NULL,
                                                       &proxy, &timers, ZelAllocatorGetDefault()),
                  nullptr);
        ZelStringDestruct(&proxy);
    }
    ~Proxied()
    {
        if (socket != nullptr)
            ZelTransportDestroySocket(&udp.head.transport, socket);
        ZelCsQuiloProxyUdpTransportDestruct(&udp);
        ZelTimerManagerDestruct(&timers);
    }

    ZelTransportSocket* CreateSocket()
    {
        ZelTransportAddress local;
        ZelTransportAddressConstruct(&local, &udp.head.transport);
        ZelStatusCode status = 0;
        ZelTransportSocket* made = ZelTransportCreateSocket(&udp.head.transport, &local, &status);
        ZelTransportAddressDestruct(&local);
        return made;
    }

    /* The proxy's side of a create: the link connects and the proxy socket is granted. */
    FakeConnection* AnswerCreate()
    {
        FakeConnection* c;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return linkConnection != nullptr; });
            c = linkConnection;
        }
        if (c == nullptr)
            return nullptr;
        link.Complete(c, true);
        link.Deliver(c, FromProxy(ZEL_CSQUILOPROXY_CREATE_UDP_SUCCEEDED, "203.0.113.5:61000"));
        return c;
    }
};

/* A create on a thread of its own, as a user's: it reports what it made once `returned` is set. */
struct Creating
{
    std::atomic<bool> returned{false};
    ZelStatusCode status = 0;
    ZelTransportSocket* made = nullptr;
    std::thread thread;

    explicit Creating(Proxied& p)
        : thread(
              [this, &p]
              {
                  ZelTransportAddress local;
                  ZelTransportAddressConstruct(&local, &p.udp.head.transport);
                  made = ZelTransportCreateSocket(&p.udp.head.transport, &local, &status);
                  ZelTransportAddressDestruct(&local);
                  returned = true;
              })
    {
    }
};

/* Orders two threads without synchronising them, so that the race detector still sees a race
 * between them: only the locks of the code under test may make their accesses safe. */
bool AwaitStep(const std::atomic<int>& step, int value)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (step.load(std::memory_order_relaxed) < value)
    {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/* A create that the proxy grants tells each of its steps, in order, from the record to the socket handed out.
 */
TEST(ZelCsQuiloProxyUdpTransport, CreateSocketLogsEachStepUntilTheSocketIsHandedOut)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    {
        ZelLogCapture log(ZelCsQuiloProxyGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        Proxied p;
        std::thread user([&] { p.socket = p.CreateSocket(); });
        FakeConnection* link = p.AnswerCreate();
        user.join();
        ASSERT_NE(link, nullptr);
        ASSERT_NE(p.socket, nullptr);
        const char* const steps[] = {
            ") created",
            ") initiating connection to QuiloProxy server and creating the socket",
            ") connection complete, sending Create Socket request.",
            ") created through proxy server",
            ") created on QuiloProxy server",
            ") created",
        };
        std::vector<std::string> lines;
        for (const std::string& m : log.Messages())
            if (m.rfind("Quilo Proxy UDP", 0) == 0 || m.rfind("QuiloProxyUdpTransportFramerRecv:", 0) == 0)
                lines.push_back(m);
        size_t at = 0;
        for (const char* step : steps)
        {
            SCOPED_TRACE(step);
            const std::string end = step;
            auto ends = [&](const std::string& line) {
                return line.size() >= end.size() &&
                       line.compare(line.size() - end.size(), end.size(), end) == 0;
            };
            while (at < lines.size() && !ends(lines[at]))
                ++at;
            ASSERT_LT(at, lines.size()) << "missing or out of order";
            ++at;
        }
    }
    ZelCsQuiloProxyUninitialize();
}

/* The creating thread waits on a 15 s timer of the transport's timer manager, which the answer
 * makes unnecessary: once the socket is open only the ping tick is due. */
TEST(ZelCsQuiloProxyUdpTransport, CreateSocketWaitsOnAFifteenSecondTimer)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    {
        Proxied p;
        const ZelTime before = ZelTimeGetCurrentMonotonicTime();
        std::thread user([&] { p.socket = p.CreateSocket(); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ZelTimerManagerGetTimerCount(&p.timers, 0) == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ZelTime due = ZelTimerManagerExecute(&p.timers, 0);
        const ZelTime after = ZelTimeGetCurrentMonotonicTime();
        EXPECT_GE(due, before + ZEL_CS_QUILO_PROXY_CREATE_WAIT);
        EXPECT_LE(due, after + ZEL_CS_QUILO_PROXY_CREATE_WAIT);
        FakeConnection* link = p.AnswerCreate();
        user.join();
        ASSERT_NE(link, nullptr);
        ASSERT_NE(p.socket, nullptr);
        EXPECT_EQ(1u, ZelTimerManagerGetTimerCount(&p.timers, 0));
        due = ZelTimerManagerExecute(&p.timers, 0);
        EXPECT_LE(due, ZelTimeGetCurrentMonotonicTime() + ZEL_CS_QUILO_PROXY_PING_TICK);
    }
    ZelCsQuiloProxyUninitialize();
}

/* A proxy that never answers the create: the timer ends the wait after 15 s and the create fails
 * with the status of an unanswered create. */
TEST(ZelCsQuiloProxyUdpTransport, AnUnansweredCreateFailsWhenItsTimerFires)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    {
        Proxied p;
        Creating create(p);
        {
            std::unique_lock<std::mutex> lock(p.mutex);
            p.changed.wait_for(lock, std::chrono::seconds(60), [&] { return p.linkConnection != nullptr; });
        }
        ASSERT_NE(p.linkConnection, nullptr);
        p.link.Complete(p.linkConnection, true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!create.returned && std::chrono::steady_clock::now() < limit)
        {
            ZelTimerManagerExecute(&p.timers, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        create.thread.join();
        EXPECT_EQ(create.made, nullptr);
        EXPECT_EQ(create.status, (ZelStatusCode)ZEL_CS_QUILO_PROXY_UDP_STATUS_NO_ANSWER);
    }
    ZelCsQuiloProxyUninitialize();
}

/* A link that is up at once but refuses the create request: the create still waits for its timer,
 * then fails with the status of a failed send. */
TEST(ZelCsQuiloProxyUdpTransport, ACreateThatCannotBeSentFailsWhenItsTimerFires)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    {
        Proxied p;
        p.link.connectState = ZEL_TRANSPORT_CONNECTION_STATE_CONNECTED;
        p.link.onConnect = [](FakeConnection* c) { c->failSend = true; };
        Creating create(p);
        /* The timers are not driven yet: only the timer can end the wait. */
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(create.returned);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!create.returned && std::chrono::steady_clock::now() < limit)
        {
            ZelTimerManagerExecute(&p.timers, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        create.thread.join();
        EXPECT_EQ(create.made, nullptr);
        EXPECT_EQ(create.status, (ZelStatusCode)ZEL_CS_QUILO_PROXY_UDP_STATUS_SEND_FAILED);
        EXPECT_EQ(0u, ZelTimerManagerGetTimerCount(&p.timers, 0));
    }
    ZelCsQuiloProxyUninitialize();
}

/* Calls of the user's thread that log the socket's link, met by the loss of that link on the
 * network's thread: before the call (which then reads the link fresh) or after it. */
TEST(ZelCsQuiloProxyUdpTransport, LinkLostOnAnotherThreadMeetsTheCallsThatLogIt)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    static const ZelTransportReceiverPlugIn quiet = {};
    ZelTransportReceiver receiver = {&quiet};
    struct Case
    {
        const char* name;
        bool linkLostFirst;
        std::function<void(Proxied&)> call;
    };
    const Case cases[] = {
        {"creating the socket", false,
         [](Proxied& p)
         {
             /* The address is storage to construct: what it held is not read. */
             ZelTransportAddress local;
             memset((void*)&local, 0xA5, sizeof local);
             EXPECT_TRUE(ZelTransportSocketGetLocalAddress(p.socket, &local));
             EXPECT_EQ(local.socketAddress.port, 61000);
             ZelTransportAddressDestruct(&local);
         }},
        {"creating and destroying a connection", false,
         [](Proxied& p)
         {
             ZelTransportAddress remote;
             const char* text = "198.51.100.7:5004";
             ASSERT_NE(
                 ZelTransportAddressConstructFromString(&remote, &p.udp.head.transport, text, strlen(text)),
                 nullptr);
             int32_t state = 0;
             ZelTransportConnection* c =
                 ZelTransportSocketCreateConnection(p.socket, &remote, nullptr, &state, nullptr);
             ZelTransportAddressDestruct(&remote);
             ASSERT_NE(c, nullptr);
             ZelTransportSocketDestroyConnection(p.socket, c);
         }},
        {"starting the socket", true,
         [&](Proxied& p)
         { EXPECT_FALSE(ZelTransportSocketStart(p.socket, &receiver, nullptr)) << "no link left"; }},
        {"destroying the socket", true,
         [](Proxied& p)
         {
             ZelTransportDestroySocket(&p.udp.head.transport, p.socket);
             p.socket = nullptr;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Proxied p;
        std::atomic<int> step{0}; /* 1 socket made, 2 link lost, 3 call made */
        std::thread user([&] {
            p.socket = p.CreateSocket();
            if (p.socket == nullptr)
                return;
            step.store(1, std::memory_order_relaxed);
            if (c.linkLostFirst && !AwaitStep(step, 2))
                return;
            c.call(p);
            step.store(3, std::memory_order_relaxed);
        });
        FakeConnection* link = p.AnswerCreate();
        bool lost = link != nullptr && AwaitStep(step, c.linkLostFirst ? 1 : 3);
        if (lost)
            p.link.Close(link);
        if (c.linkLostFirst)
            step.store(2, std::memory_order_relaxed);
        user.join();
        EXPECT_EQ(step.load(), 3);
        EXPECT_TRUE(lost && link->destroyed);
    }
    ZelCsQuiloProxyUninitialize();
}

/* The link is watched once a second: an answered ping keeps it, an unanswered one opens a second
 * link. The timers are driven by hand until the tick that is awaited has logged its line. */
TEST(ZelCsQuiloProxyUdpTransport, PingsWatchTheLinkAndAnUnansweredOneOpensAReplacement)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    {
        ZelLogCapture log(ZelCsQuiloProxyGetLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
        Proxied p;
        std::thread user([&] { p.socket = p.CreateSocket(); });
        FakeConnection* link = p.AnswerCreate();
        user.join();
        ASSERT_NE(link, nullptr);
        ASSERT_NE(p.socket, nullptr);
        auto logged = [&](const std::string& text)
        {
            for (const std::string& m : log.Messages())
                if (m.find(text) != std::string::npos)
                    return true;
            return false;
        };
        auto tickUntil = [&](const std::string& text)
        {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!logged(text) && std::chrono::steady_clock::now() < limit)
            {
                ZelTimerManagerExecute(&p.timers, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return logged(text);
        };

        EXPECT_TRUE(tickUntil("sending ping request 1."));
        p.link.Deliver(link, FromProxy(ZEL_CSQUILOPROXY_PING_RESPONSE, "", 1));
        EXPECT_TRUE(logged("ping response OK"));
        p.link.Deliver(link, FromProxy(ZEL_CSQUILOPROXY_PING_RESPONSE, "", 1));
        EXPECT_TRUE(logged("old ping response received."));

        {
            std::lock_guard<std::mutex> lock(p.mutex);
            p.linkConnection = nullptr;
        }
        /* The timer of the first tick was replaced by a new one that fires again. */
        EXPECT_TRUE(tickUntil("sending ping request 2."));
        EXPECT_FALSE(logged("will initiate a TCP replacement"));
        EXPECT_TRUE(tickUntil("will initiate a TCP replacement")); /* ping 2 is still unanswered */
        EXPECT_TRUE(logged("initiating replacement TCP connection."));
        std::lock_guard<std::mutex> lock(p.mutex);
        EXPECT_NE(p.linkConnection, nullptr) << "a second link was opened";
        EXPECT_NE(p.linkConnection, link);
    }
    ZelCsQuiloProxyUninitialize();
}

/* A user that destroys its socket from inside the datagram it is handed: the socket goes only
 * once the dispatch is over, and says so in the socket's own terms. */
TEST(ZelCsQuiloProxyUdpTransport, ADestroyFromInsideADatagramWaitsForTheDispatch)
{
    ASSERT_TRUE(ZelCsQuiloProxyInitialize());
    {
        Proxied p;
        ZelLogCapture log(ZelCsQuiloProxyGetLogCategory(), {ZEL_LOGLEVEL_INFO});
        struct Destroyer
        {
            ZelTransportReceiver base;
            Proxied* proxied;
            int packets;
        };
        static const ZelTransportReceiverPlugIn destroying = [] {
            ZelTransportReceiverPlugIn table = {};
            table.ProcessPacket = [](ZelTransportReceiver* receiver, ZelTransportSocket* socket, const uint8_t*,
                                     size_t, ZelTransport*, const ZelTransportAddress*, const ZelSocketPacketInfo*) {
                Destroyer* d = reinterpret_cast<Destroyer*>(receiver);
                ++d->packets;
                ZelTransportDestroySocket(&d->proxied->udp.head.transport, socket);
                d->proxied->socket = nullptr;
            };
            return table;
        }();
        Destroyer receiver = {{&destroying}, &p, 0};
        std::thread user([&] { p.socket = p.CreateSocket(); });
        FakeConnection* link = p.AnswerCreate();
        user.join();
        ASSERT_NE(p.socket, nullptr);
        ASSERT_NE(link, nullptr);
        ASSERT_TRUE(ZelTransportSocketStart(p.socket, &receiver.base, nullptr));

        ZelString source;
        ZelStringConstructCStr(&source, "198.51.100.7:5004", ZelAllocatorGetDefault());
        ZelDataBuffer message;
        ASSERT_NE(ZelCsQuiloProxyUdpDataConstruct(&message, "rtp", 3, &source), nullptr);
        std::string framed;
        ZelPacketStreamFramer framer;
        ASSERT_NE(ZelPacketStreamFramerConstruct(&framer, ZEL_TRUE, ZelAllocatorGetDefault()), nullptr);
        EXPECT_TRUE(ZelStreamFramerFrameBuffer(&framer.header, message.data, message.size, ZEL_TRUE, Append, &framed));
        ZelPacketStreamFramerDestruct(&framer);
        ZelDataBufferDestruct(&message);
        ZelStringDestruct(&source);

        p.link.Deliver(link, framed);
        EXPECT_EQ(receiver.packets, 1);
        EXPECT_EQ(p.socket, nullptr);
        bool delayed = false;
        for (const std::string& line : log.Messages())
            if (line.find("Destroy of Quilo Proxy socket ") == 0)
            {
                delayed = true;
                EXPECT_NE(line.find(" (base "), std::string::npos) << line;
                EXPECT_NE(line.find(") delayed until end of framer callback"), std::string::npos) << line;
            }
        EXPECT_TRUE(delayed);
    }
    ZelCsQuiloProxyUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
