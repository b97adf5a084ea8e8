/*
 * Takes media sessions through construction with and without ICE, the start of media, the stop and
 * the teardown, and checks what their owner hears and on which thread. Sessions report through
 * ownerCallbacks, which the tests replace after construction; the replacement lambdas capture
 * nothing, so the state they need sits in a static or a global. Several tests reach past the
 * public calls into the session's lock, stop guard and start-up counters to stage a moment that
 * timing alone would seldom give. Every session that was built is torn down before the allocator,
 * owner or timer loop it was given.
 */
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
    // Both rounds expect the same bandwidth figures; what differs is the ICE session, and with it
    // whether a STUN server can be set.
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
        // Matched as a substring, so the shaper's name may carry more text around this part.
        EXPECT_NE(strstr(ZelBandwidthManagerGetShaperName(&s.bandwidthManager, 1), "Int-Video"), nullptr);
        EXPECT_NE(strstr(ZelBandwidthManagerGetShaperName(&s.bandwidthManager, 2), "Non-int Video"), nullptr);
        // Without an ICE session there is nothing to take the server, and the call answers false
        // instead of keeping the address for later.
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
    // The capture has to exist before the constructor runs, since the message is written during
    // construction. The whole list is compared below, so a second error line would fail the test
    // too.
    ZelLogCapture log(ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client), {ZEL_LOGLEVEL_ERROR});
    ZelTestAllocator allocator;
    ZelClientMediaSession s;
    // A failed constructor returns null, and the session is not destructed afterwards.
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
    // The callback lambda captures nothing, so it reaches the local variable through this static
    // pointer.
    static std::thread::id* sReporter;
    sReporter = &reporter;
    s.ownerCallbacks.mediaStarted = [](ZelClientMediaSession* session, void* userData)
    {
        /* The lock is free again when the owner hears of it. */
        EXPECT_FALSE(ZelMutexIsHeldByCurrentThread(&session->lock));
        *sReporter = std::this_thread::get_id();
        // Passing the call on keeps the owner's own count going, which is checked below.
        SessionOwner::OnMediaStarted(session, userData);
    };
    EXPECT_TRUE(ZelClientMediaSessionStartMedia(&s));
    EXPECT_EQ(owner.MediaStarted(), 1);
    // A default thread id equals that of no running thread, so this also fails if the callback did
    // not run.
    EXPECT_EQ(reporter, caller);
    Finish(&s);
}

// Each round lets one more allocation through than the last, until construction succeeds. A round
// that fails must have given back all it took, whichever step it had reached.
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
            // Healed before the teardown, so that an allocation made there is not refused.
            allocator.Heal();
            Finish(&s);
            EXPECT_EQ(allocator.LiveCount(), 0u);
            break;
        }
        ++failures;
        EXPECT_EQ(allocator.LiveCount(), 0u) << "after failing allocation " << n;
        // Ends the test if construction keeps failing however many allocations are let through;
        // without it the loop would have no end.
        ASSERT_LT(n, 10000);
    }
    // Shows that construction really draws on this allocator: if it did not, the very first round
    // would succeed and leave the count at 0.
    EXPECT_GT(failures, 10);
}

/* Held inside the stop guard: a transport event on another thread whose owner callback waits. */
struct HeldCallback
{
    // m guards the three flags. cv serves both directions: the callback signals entered, the test
    // signals release. calls is atomic because it is raised before m is taken.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, release = false, left = false;
    std::atomic<int> calls{0};
};
HeldCallback* gHeld;

// Three threads take part: network sits inside the owner callback, stopper calls the stop, and the
// test's thread releases the callback once it sees the stop waiting.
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
    // A transport event names just the RTP session, so the test needs a connection, whose RTP
    // session leads back to the media session.
    ZelRtpSession* rtp = &s.connections.begin->connection.impl->session;
    std::thread network([&] { ZelClientMediaSessionOnTransportEvent_(rtp, 0, 0, 0); });
    {
        std::unique_lock<std::mutex> lock(held.m);
        // The stop may begin only after the callback is inside. If it came first, the guard would
        // refuse the event and there would be nothing to wait for.
        ASSERT_TRUE(held.cv.wait_for(lock, std::chrono::seconds(60), [&] { return held.entered; }));
    }
    std::atomic<bool> stopped{false};
    bool leftWhenStopped = false;
    std::thread stopper(
        [&]
        {
            ZelClientMediaSessionStop(&s);
            // Read as soon as the stop returns: had it not waited, left would still be false. The
            // result is a plain bool because the test reads it after joining this thread, while
            // stopped is read during the run and is atomic.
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
    // The callback is still waiting for release here, so a stop that had already returned would
    // have ignored it.
    EXPECT_FALSE(stopped.load());
    {
        std::lock_guard<std::mutex> hold(held.m);
        held.release = true;
        held.cv.notify_all();
    }
    stopper.join();
    network.join();
    EXPECT_TRUE(leftWhenStopped);
    // release is still true, so a callback wrongly admitted would return at once and show as a
    // count of 2 rather than hang the test.
    ZelClientMediaSessionOnTransportEvent_(rtp, 0, 0, 0);
    EXPECT_EQ(held.calls.load(), 1);
    ZelClientMediaSessionDestruct(&s);
}

/* A start that ended failed is reported even when its report cannot be put on the timer (the timers'
   memory is out): at once when the owner's own call ended the start, at the session's next tick when a
   connection's report did, as the owner cannot take its connections down inside their callback. */
/* The default allocator, which fails while told to; told from the test's thread while the timers'
   thread allocates. */
struct FailingAllocator
{
    ZelAllocator base;
    std::atomic<bool> failing{false};

    // base keeps this object's address as its user data. The atomic member makes the struct
    // non-copyable, so that address cannot end up in a copy.
    FailingAllocator() { ZelAllocatorConstruct(&base, Allocate, Deallocate, 0xFFFFFFFFu, this); }
    ZelAllocator* get() { return &base; }
    void FailNow() { failing = true; }
    void Heal() { failing = false; }
    static void* Allocate(ZelAllocator* a, size_t bytes)
    {
        // Only new memory is refused; Deallocate ignores the flag, so blocks taken earlier can be
        // returned while allocation fails.
        if (static_cast<FailingAllocator*>(a->userData)->failing)
            return nullptr;
        return ZelAllocatorAllocate(ZelAllocatorGetDefault(), bytes);
    }
    static void Deallocate(ZelAllocator*, void* p, size_t bytes)
    {
        ZelAllocatorDeallocate(ZelAllocatorGetDefault(), p, bytes);
    }
};

TEST_F(MediaSessionTest, AFailedStartIsReportedWhenItsTimerCannotBeArmed)
{
    // Just the timers draw on this allocator. The session gets the default one, so a failure hits
    // the arming of a timer and not the session's own work.
    FailingAllocator timerMemory;
    ZelSocketTimerLoop timers;
    ASSERT_NE(ZelSocketTimerLoopConstruct(&timers, "StartFailed", 0, timerMemory.get()), nullptr);
    SessionOwner owner;
    ZelClientMediaSession s;
    ASSERT_NE(ZelClientMediaSessionConstruct(&s, "localParticipantId", "localDisplayName", ZEL_FALSE, nullptr, nullptr,
                                             nullptr, ZelSocketTimerLoopGetTimerManager(&timers), ZEL_FALSE, nullptr,
                                             nullptr, ZelAllocatorGetDefault(), &owner),
              nullptr);
    s.ownerCallbacks.mediaStarted = SessionOwner::OnMediaStarted;
    s.ownerCallbacks.mediaStartFailed = SessionOwner::OnMediaStartFailed;
    ConnectionList local;
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}});
    local.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VP8", 90000}});
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&s));
    // An ordinary start comes first and is reported once. The count must stay 1 to the end, so a
    // failed start reported as a success would show.
    ASSERT_TRUE(owner.Wait([&] { return owner.mediaStarted == 1; }));
    /* A start-up still running on both connections, one of which has failed. */
    auto failing = [&]
    {
        // The counters belong to the session's lock. The total is counted up with the entries'
        // flags so the two agree: two connections give 2 pending, 0 done, 1 failed.
        ZelMutexHold hold(&s.lock);
        s.startup.starting = ZEL_TRUE;
        s.startup.startupPending = 0;
        for (ZelClientMediaConnectionEntry* e = s.connections.begin; e != s.connections.end; ++e)
        {
            e->startupPending = ZEL_TRUE;
            ++s.startup.startupPending;
        }
        s.startup.startupDone = 0;
        s.startup.startupFailed = 1;
    };

    /* The owner's call: the last pending connection removed. */
    failing();
    // Takes the pending count from 2 to 1, which does not end the start, so memory is cut off only
    // before the next removal.
    ASSERT_TRUE(ZelClientMediaSessionRemoveConnection(&s, 2));
    timerMemory.FailNow();
    ASSERT_TRUE(ZelClientMediaSessionRemoveConnection(&s, 1));
    timerMemory.Heal();
    {
        std::lock_guard<std::mutex> hold(owner.m);
        // Read without waiting: the report must have come from inside the removal, on this thread.
        EXPECT_EQ(owner.mediaStartFailed, 1);
        EXPECT_EQ(owner.mediaStarted, 1);
    }

    /* A connection's report, with the session ticking as once connected. */
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
    // Stages the same state again on the two connections just set anew.
    failing();
    // Started while the timers still have memory; this tick is what later carries the report.
    ASSERT_TRUE(ZelTimerStart(&s.tickTimer, 1));
    ZelMediaConnection first;
    ZelMediaConnectionConstructCopy(&first, &s.connections.begin->connection);
    // The first report leaves one connection pending. The second ends the start and finds no
    // memory for its timer.
    ZelClientMediaSessionOnStartupProgress(&first.impl->session, nullptr, ZEL_TRUE, ZEL_TRUE);
    timerMemory.FailNow();
    ZelClientMediaSessionOnStartupProgress(&s.connections.begin[1].connection.impl->session, nullptr, ZEL_TRUE,
                                           ZEL_TRUE);
    timerMemory.Heal();
    ZelMediaConnectionRelease(&first);
    // This one has to be waited for, as it comes from the tick. The count goes from 1 to 2.
    EXPECT_TRUE(owner.Wait([&] { return owner.mediaStartFailed == 2; }));
    EXPECT_EQ(owner.MediaStarted(), 1);

    // The session goes before the timer loop, whose timer manager it was given.
    ZelClientMediaSessionStop(&s);
    ZelClientMediaSessionDestruct(&s);
    ZelSocketTimerLoopStop(&timers);
    ZelSocketTimerLoopDestruct(&timers);
}

} // namespace QUILO_UNITY_ID
} // namespace
