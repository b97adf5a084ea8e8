#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "tests/support/E2eSupport.h"

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

TEST_F(MediaSessionTest, AFreshSessionHasItsDefaultsAndWithoutIceNoStunServer)
{
    for (bool useIce : {false, true})
    {
        SCOPED_TRACE(useIce);
        SessionOwner owner;
        ZelClientMediaSession s;
        ASSERT_TRUE(Build(&s, &owner, useIce));
        EXPECT_EQ(ZelClientMediaSessionGetMaxSendBandwidth(&s), 100000000u);
        EXPECT_EQ(ZelClientMediaSessionGetSessionBandwidth(&s), 100000000u);
        EXPECT_EQ(ZelClientMediaSessionGetRemoteBandwidth(&s), 100000000u);
        EXPECT_EQ(ZelClientMediaSessionGetAvailableBandwidth(&s), 4294967295u);
        EXPECT_EQ(ZelClientMediaSessionGetReceiveBandwidthEstimate(&s), 4294967295u);
        ZelClientMediaSessionSetSessionBandwidth(&s, 512000);
        ZelClientMediaSessionSetRemoteBandwidth(&s, 256000);
        EXPECT_EQ(ZelClientMediaSessionGetSessionBandwidth(&s), 512000u);
        EXPECT_EQ(ZelClientMediaSessionGetRemoteBandwidth(&s), 256000u);
        EXPECT_NE(strstr(ZelBandwidthManagerGetShaperName(&s.bandwidthManager, 1), "Int-Video"), nullptr);
        EXPECT_NE(strstr(ZelBandwidthManagerGetShaperName(&s.bandwidthManager, 2), "Non-int Video"), nullptr);
        EXPECT_EQ(ZelClientMediaSessionSetStunServer(&s, "127.0.0.1", 3478), useIce ? ZEL_TRUE : ZEL_FALSE);
        EXPECT_EQ(s.iceSession.object != nullptr, useIce);
        if (useIce)
            EXPECT_TRUE(ZelIceMultimediaSessionGetOfferer(&s.iceSession));
        EXPECT_TRUE(ZelClientMediaSessionDisconnect(&s));
        Finish(&s);
    }
}

TEST_F(MediaSessionTest, AStunServerNameTheIceSessionRejectsFailsConstruction)
{
    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client), {ZEL_LOGLEVEL_ERROR});
    ZelTestAllocator allocator;
    ZelClientMediaSession s;
    EXPECT_EQ(ZelClientMediaSessionConstruct(&s, "p", "d", ZEL_TRUE, "no-such-host.invalid", nullptr, nullptr, Timers(),
                                             ZEL_FALSE, nullptr, nullptr, allocator.get(), nullptr),
              nullptr);
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"Bad stun server name"});
}

TEST_F(MediaSessionTest, StartingMediaWithoutConnectionsReportsAtOnceOnTheCallingThread)
{
    SessionOwner owner;
    ZelClientMediaSession s;
    ASSERT_TRUE(Build(&s, &owner, true));
    std::thread::id caller = std::this_thread::get_id(), reporter;
    static std::thread::id* sReporter;
    sReporter = &reporter;
    s.ownerCallbacks.mediaStarted = [](ZelClientMediaSession* session, void* userData)
    {
        /* The lock is free again when the owner hears of it. */
        EXPECT_FALSE(ZelMutexIsHeldByCurrentThread(&session->lock));
        *sReporter = std::this_thread::get_id();
        SessionOwner::OnMediaStarted(session, userData);
    };
    EXPECT_TRUE(ZelClientMediaSessionStartMedia(&s));
    EXPECT_EQ(owner.MediaStarted(), 1);
    EXPECT_EQ(reporter, caller);
    Finish(&s);
}

TEST_F(MediaSessionTest, ConstructionThatFailsAtAnyAllocationLeavesNothing)
{
    int failures = 0;
    for (int n = 0;; ++n)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(n);
        SessionOwner owner;
        ZelClientMediaSession s;
        if (Build(&s, &owner, true, nullptr, allocator.get()))
        {
            allocator.Heal();
            Finish(&s);
            EXPECT_EQ(allocator.LiveCount(), 0u);
            break;
        }
        ++failures;
        EXPECT_EQ(allocator.LiveCount(), 0u) << "after failing allocation " << n;
        ASSERT_LT(n, 10000);
    }
    EXPECT_GT(failures, 10);
}

/* Held inside the stop guard: a transport event on another thread whose owner callback waits. */
struct HeldCallback
{
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, left = false;
    std::atomic<int> calls{0};
};
HeldCallback* gHeld;

TEST_F(MediaSessionTest, StopWaitsForAGuardedCallbackAndAdmitsNoneAfterwards)
{
    HeldCallback held;
    gHeld = &held;
    SessionOwner owner;
    ZelClientMediaSession s;
    ASSERT_TRUE(Build(&s, &owner, false));
    ConnectionList local;
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}});
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
    s.ownerCallbacks.transportEvent = [](ZelClientMediaSession*, const char*, uint32_t, uint32_t, void*)
    {
        ++gHeld->calls;
        std::unique_lock<std::mutex> lock(gHeld->m);
        gHeld->entered = true;
        gHeld->cv.notify_all();
        gHeld->cv.wait(lock, [] { return gHeld->release; });
        gHeld->left = true;
    };
    ZelRtpSession* rtp = &s.connections.begin->connection.impl->session;
    std::thread network([&] { ZelClientMediaSessionOnTransportEvent_(rtp, 0, 0, 0); });
    {
        std::unique_lock<std::mutex> lock(held.m);
        ASSERT_TRUE(held.cv.wait_for(lock, std::chrono::seconds(60), [&] { return held.entered; }));
    }
    std::atomic<bool> stopped{false};
    bool leftWhenStopped = false;
    std::thread stopper(
        [&]
        {
            ZelClientMediaSessionStop(&s);
            std::lock_guard<std::mutex> hold(held.m);
            leftWhenStopped = held.left;
            stopped = true;
        });
    /* Release the callback only once the stop is under way. */
    ASSERT_TRUE(e2e::PollUntil(
        [&]
        {
            ZelMutexHold hold(&s.stopGuard.lock);
            return s.stopGuard.state != ZEL_STOP_GUARD_OPEN;
        }));
    EXPECT_FALSE(stopped.load());
    {
        std::lock_guard<std::mutex> hold(held.m);
        held.release = true;
        held.cv.notify_all();
    }
    stopper.join();
    network.join();
    EXPECT_TRUE(leftWhenStopped);
    ZelClientMediaSessionOnTransportEvent_(rtp, 0, 0, 0);
    EXPECT_EQ(held.calls.load(), 1);
    ZelClientMediaSessionDestruct(&s);
}

} // namespace QUILO_UNITY_ID
} // namespace
