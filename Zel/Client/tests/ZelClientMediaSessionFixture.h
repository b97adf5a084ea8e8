#ifndef ZEL_CLIENT_TESTS_ZELCLIENTMEDIASESSIONFIXTURE_H
#define ZEL_CLIENT_TESTS_ZELCLIENTMEDIASESSIONFIXTURE_H

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelTurnTransport.h"
#include "transport/ZelUdpTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

/* A format of a description: encoding name and clock rate. */
struct SessionFormat
{
    const char* name;
    uint32_t clockRate;
};

/* A connection description with an RTP and an RTCP component of one candidate each: the given one,
   else a loopback address of the transport. */
inline bool BuildConnection(ZelConnection* c, ZelTransport* transport, uint32_t id, uint32_t mediaType,
                            const std::vector<SessionFormat>& formats, const ZelTransportAddress* candidate = nullptr)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    if (ZelConnectionConstruct(c, id, mediaType, 2, allocator) == nullptr)
        return false;
    for (uint32_t component = 0; component < 2; ++component)
    {
        ZelVector<ZelTransportAddress> candidates;
        ZelVectorConstructDefault(&candidates, allocator);
        if (candidate != nullptr)
            ZelVector_ZelTransportAddressPushBack(&candidates, candidate);
        else
        {
            ZelSocketAddress socketAddress;
            ZelSocketAddressConstructFromString(&socketAddress, "127.0.0.1:0");
            ZelTransportAddress a;
            ZelTransportAddressConstructFromSocketAddress(&a, transport, &socketAddress);
            ZelVector_ZelTransportAddressPushBack(&candidates, &a);
            ZelTransportAddressDestruct(&a);
        }
        ZelConnectionComponent part;
        ZelConnectionComponentConstruct(&part, component, &candidates, allocator);
        ZelVectorPushBack(&c->components, &part);
        ZelConnectionComponentDestruct(&part);
        ZelVectorDestruct(&candidates);
    }
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructDefault(&list, allocator);
    for (const SessionFormat& f : formats)
    {
        ZelSharedPtr handle;
        ZelSharedPtr_ZelMediaConstruct(&handle, mediaType, f.name, allocator);
        ZelSharedPtr_ZelMediaGet(&handle)->clockRate = f.clockRate;
        ZelVectorPushBack(&list, &handle);
        ZelSharedPtrDestruct(&handle);
    }
    bool ok = formats.empty() || ZelConnectionSetPayloadFormats(c, &list);
    ZelVectorDestruct(&list);
    return ok;
}

/* A vector of descriptions that lives for a scope. */
struct ConnectionList
{
    ZelVector<ZelConnection> v;
    ConnectionList() { ZelVectorConstructDefault(&v, ZelAllocatorGetDefault()); }
    ~ConnectionList() { ZelVectorDestruct(&v); }
    ConnectionList(const ConnectionList&) = delete;
    ConnectionList& operator=(const ConnectionList&) = delete;
    void Add(ZelTransport* transport, uint32_t id, uint32_t mediaType, const std::vector<SessionFormat>& formats,
             const ZelTransportAddress* candidate = nullptr)
    {
        ZelConnection c;
        ASSERT_TRUE(BuildConnection(&c, transport, id, mediaType, formats, candidate));
        ASSERT_TRUE(ZelVectorPushBack(&v, &c));
        ZelConnectionDestruct(&c);
    }
    size_t Size() const { return ZelVectorSize(&v); }
};

/* What the owner callbacks heard; they come on network threads. */
struct SessionOwner
{
    std::mutex m;
    std::condition_variable cv;
    int mediaStarted = 0;
    int mediaStartFailed = 0;
    std::vector<bool> complete;

    static SessionOwner* Of(void* userData) { return static_cast<SessionOwner*>(userData); }
    static void OnMediaStarted(ZelClientMediaSession*, void* userData)
    {
        SessionOwner* o = Of(userData);
        std::lock_guard<std::mutex> hold(o->m);
        ++o->mediaStarted;
        o->cv.notify_all();
    }
    static void OnMediaStartFailed(ZelClientMediaSession*, void* userData)
    {
        SessionOwner* o = Of(userData);
        std::lock_guard<std::mutex> hold(o->m);
        ++o->mediaStartFailed;
        o->cv.notify_all();
    }
    static void OnConnectivityComplete(ZelClientMediaSession*, ZelBool result, void* userData)
    {
        SessionOwner* o = Of(userData);
        std::lock_guard<std::mutex> hold(o->m);
        o->complete.push_back(result != 0);
        o->cv.notify_all();
    }
    template <typename F>
    bool Wait(F done, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(seconds), done);
    }
    int MediaStarted()
    {
        std::lock_guard<std::mutex> hold(m);
        return mediaStarted;
    }
    std::vector<bool> Complete()
    {
        std::lock_guard<std::mutex> hold(m);
        return complete;
    }
};

/* Paces a source on its own clock: returns when frame n, counted from start, is due. */
inline void WaitForFrame(ZelTime start, uint32_t n, ZelTime period = 20000000)
{
    ZelTime due = start + (ZelTime)(n + 1) * period;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (due > now)
        poll(nullptr, 0, (int)((due - now) / 1000000));
}

/* A loopback UDP port that never answers, as an ICE peer that is not there
   or a plain RTP peer that a test reads itself. */
struct SilentPeer
{
    int fd = -1;
    uint16_t port = 0;
    SilentPeer() { fd = e2e::BindLoopback(SOCK_DGRAM, &port); }
    ~SilentPeer() { close(fd); }
};

/* A TURN transport over UDP to a relay on a loopback port (credentials alice/secret1), and the one
   candidate of a relay-only connection: the relay's own address, allocated when its socket starts. */
struct RelayTransport
{
    ZelTurnTransport turn;
    ZelTransportAddress candidate;
    bool initialized = false, built = false;

    /* Ends before whatever used its transport is gone: the sessions stopped, the room dropped. */
    bool Start(ZelTransport* udp, uint16_t port, ZelTimerManager* timers)
    {
        if (!(initialized = ZelTurnModuleInitialize()))
            return false;
        const std::string text = "127.0.0.1:" + std::to_string(port);
        ZelTransportAddress server;
        if (ZelTransportAddressConstructFromString(&server, udp, text.c_str(), text.size()) == nullptr)
            return false;
        built = ZelTurnUdpTransportConstruct(&turn, udp, NULL, &server, "alice", "secret1", timers,
                                             ZelAllocatorGetDefault()) != nullptr;
        ZelTransportAddressDestruct(&server);
        if (built && ZelTransportAddressConstruct(&candidate, ZelTurnTransportGetTransport(&turn)) == nullptr)
        {
            ZelTurnUdpTransportDestruct(&turn);
            built = false;
        }
        return built;
    }
    ~RelayTransport()
    {
        if (built)
        {
            ZelTransportAddressDestruct(&candidate);
            ZelTurnUdpTransportDestruct(&turn);
        }
        if (initialized)
            ZelTurnModuleUninitialize();
    }
};

/* The client module, one socket and timer thread with a UDP transport, and sessions over them. */
class MediaSessionTest : public ::testing::Test
{
protected:
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTransport* transport = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(ZelClientInitialize());
        ASSERT_TRUE(ZelStunModuleInitialize());
        ASSERT_TRUE(ZelIceModuleInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "MediaSession", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()),
                  nullptr);
        transport = ZelUdpTransportGetTransport(&udp);
    }
    void TearDown() override
    {
        ZelSocketTimerLoopStop(&loop);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        EXPECT_EQ(ZelMediaConnectionGetCount(), 0);
        ZelIceModuleUninitialize();
        ZelStunModuleUninitialize();
        ZelClientUninitialize();
    }
    ZelTimerManager* Timers() { return ZelSocketTimerLoopGetTimerManager(&loop); }

    /* A session whose owner callbacks report to `owner`. */
    bool Build(ZelClientMediaSession* s, SessionOwner* owner, bool useIce, ZelCodecTable* codecs = nullptr,
               ZelAllocator* allocator = ZelAllocatorGetDefault())
    {
        if (ZelClientMediaSessionConstruct(s, "localParticipantId", "localDisplayName", useIce, nullptr, codecs,
                                           nullptr, Timers(), ZEL_FALSE, nullptr, nullptr, allocator,
                                           owner) == nullptr)
            return false;
        s->ownerCallbacks.mediaStarted = SessionOwner::OnMediaStarted;
        s->ownerCallbacks.connectivityComplete = SessionOwner::OnConnectivityComplete;
        return true;
    }
    static void Finish(ZelClientMediaSession* s)
    {
        ZelClientMediaSessionStop(s);
        ZelClientMediaSessionDestruct(s);
    }
};

#endif
