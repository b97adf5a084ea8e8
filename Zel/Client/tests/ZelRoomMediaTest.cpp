#include "Zel/Client/tests/ZelRoomFixture.h"

#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "model/session/ZelSessionDescription.h"
#include "tests/support/ScriptedTurnServer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

ZelMediaRoute* Properties(ZelMediaRoute* route, const char* reflector)
{
    ZelString r, c;
    ZelStringConstructCStr(&r, reflector, ZelAllocatorGetDefault());
    ZelStringConstructCStr(&c, "conf", ZelAllocatorGetDefault());
    ZelMediaRoute* made = ZelMediaRouteConstruct(route, &r, &c, ZelAllocatorGetDefault());
    ZelStringDestruct(&c);
    ZelStringDestruct(&r);
    return made;
}

TEST_F(RoomTest, EnableThenConnectionsThenRouteSendsMediaOnOnceWithTheStoredProperties)
{
    Enter();
    ZelMediaRoute properties;
    ASSERT_NE(Properties(&properties, "reflector-a"), nullptr);
    ConnectionList local;
    LocalConnections(&local);
    ASSERT_TRUE(ZelRoomEnableMedia(&room, &properties, &local.v));
    ZelMediaRouteDestruct(&properties); /* the room keeps its own copy */
    EXPECT_EQ(membership->recorder.Count("AcquireMediaRoute"), 1);
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Pending);
    EXPECT_EQ(membership->recorder.Count("EnableMedia"), 0);
    /* A second enable, and the application's own route and connection steps, are refused now. */
    EXPECT_FALSE(ZelRoomEnableMedia(&room, nullptr, nullptr));
    EXPECT_FALSE(ZelRoomAcquireMediaRoute(&room));
    EXPECT_FALSE(ZelRoomOnMediaReflectorAcquired(&room, &local.v));

    membership->RouteAcquired();
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabling);
    EXPECT_EQ(membership->recorder.Count("EnableMedia"), 1);
    {
        std::lock_guard<std::mutex> hold(membership->m);
        EXPECT_EQ(membership->lastEnableReflector, "reflector-a");
    }
    EXPECT_EQ(log.Count("MediaReflectorAcquired"), 0); /* only when asked from Idle */
    membership->RouteAcquired();
    EXPECT_EQ(membership->recorder.Count("EnableMedia"), 1);

    membership->MediaEnabled();
    EXPECT_EQ(log.Lines().back(), "MediaEnabled");
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabled);
    membership->MediaEnabled();
    EXPECT_EQ(log.Count("MediaEnabled"), 1);
}

TEST_F(RoomTest, APreparedRouteAndConnectionsLeaveTheRoomReadyForTheCallersProperties)
{
    Enter();
    ASSERT_TRUE(ZelRoomAcquireMediaRoute(&room));
    EXPECT_FALSE(ZelRoomAcquireMediaRoute(&room));
    membership->RouteAcquired();
    EXPECT_EQ(log.Lines().back(), "MediaReflectorAcquired");
    ConnectionList local;
    LocalConnections(&local);
    ASSERT_TRUE(ZelRoomOnMediaReflectorAcquired(&room, &local.v)); /* starts at once without ICE */
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Ready);
    EXPECT_EQ(membership->recorder.Count("EnableMedia"), 0);

    ZelMediaRoute properties;
    ASSERT_NE(Properties(&properties, "reflector-b"), nullptr);
    EXPECT_TRUE(ZelRoomEnableMedia(&room, &properties, nullptr));
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabling);
    {
        std::lock_guard<std::mutex> hold(membership->m);
        EXPECT_EQ(membership->lastEnableProperties, &properties);
    }
    EXPECT_EQ(membership->recorder.Count("AcquireMediaRoute"), 1);
    ZelMediaRouteDestruct(&properties);

    /* Connections coming up again while enabled re-send the local description. */
    membership->MediaEnabled();
    EXPECT_EQ(membership->recorder.Count("UpdateLocalCapabilities"), 0);
    MediaStarted();
    EXPECT_EQ(membership->recorder.Count("UpdateLocalCapabilities"), 1);
    membership->LocalDescriptionNeeded();
    EXPECT_EQ(membership->recorder.Count("UpdateLocalCapabilities"), 2);
}

TEST_F(RoomTest, ALostMediaConnectionIsTheReasonOfTheFollowingDisableOrFailure)
{
    Enter();
    /* While enabled: slot 16, then whatever code the membership gives. */
    EnableMedia();
    Connectivity(true);
    EXPECT_EQ(membership->recorder.Count("DisableMedia"), 0);
    Connectivity(false);
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Failing);
    EXPECT_EQ(membership->recorder.Count("DisableMedia"), 1);
    EXPECT_FALSE(ZelRoomDisableMedia(&room));
    membership->MediaDisabled(0);
    EXPECT_EQ(log.Lines().back(), "MediaDisabled:2");
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Idle);
    EXPECT_FALSE(ZelWatchdogIsRunning(&Impl()->sessionWatchdog));

    /* While enabling: the failure report carries the same reason. */
    ConnectionList local;
    LocalConnections(&local);
    ASSERT_TRUE(ZelRoomEnableMedia(&room, nullptr, &local.v));
    membership->RouteAcquired();
    ASSERT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabling);
    Connectivity(false);
    membership->MediaEnableFailed(1);
    EXPECT_EQ(log.Lines().back(), "MediaEnableFailed:3");
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Idle);
    /* Nothing started: a further failure or disable report is ignored. */
    membership->MediaEnableFailed(1);
    membership->MediaDisabled(0);
    EXPECT_EQ(log.Count("MediaEnableFailed:3"), 1);
    EXPECT_EQ(log.Count("MediaDisabled:2"), 1);
}

TEST_F(RoomTest, DisablingAsksTheMembershipAndOnlyOutsideIdle)
{
    EXPECT_FALSE(ZelRoomDisableMedia(&room));
    EXPECT_EQ(membership->recorder.Count("DisableMedia"), 0);
    Enter();
    EnableMedia();
    EXPECT_TRUE(ZelRoomDisableMedia(&room));
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Disabling);
    EXPECT_FALSE(ZelRoomDisableMedia(&room));
    EXPECT_EQ(membership->recorder.Count("DisableMedia"), 1);
    membership->MediaDisabled(5);
    EXPECT_EQ(log.Lines().back(), "MediaDisabled:6");
    /* A new interval starts over from the route. */
    EXPECT_TRUE(ZelRoomAcquireMediaRoute(&room));
    EXPECT_EQ(membership->recorder.Count("AcquireMediaRoute"), 2);
}

/* The user's location reaches the membership as the user holds it, not rounded; none while unset. */
TEST_F(RoomTest, TheRouteIsAskedWithTheUsersLocationWholeOrWithNone)
{
    Enter();
    EnableMedia();
    ASSERT_TRUE(ZelRoomDisableMedia(&room));
    membership->MediaDisabled(0);
    ZelLocation here;
    ZelLocationConstruct(&here, 48.12345678912, -73.98765432109, 25.0);
    ZelClientUserSetLocation(&user, &here);
    ASSERT_TRUE(ZelRoomAcquireMediaRoute(&room));
    std::vector<std::string> asked;
    for (const std::string& call : membership->recorder.Calls())
        if (call.rfind("AcquireMediaRoute", 0) == 0)
            asked.push_back(call);
    EXPECT_EQ(asked, (std::vector<std::string>{"AcquireMediaRoute",
                                               "AcquireMediaRoute(48.123456789119999,-73.987654321090005)"}));
}

TEST_F(RoomTest, AMediaEnabledReportBeforeEntryIsIgnoredAndNoDisableComesWithoutIt)
{
    ConnectionList local;
    LocalConnections(&local);
    ASSERT_TRUE(ZelRoomEnableMedia(&room, nullptr, &local.v));
    membership->RouteAcquired();
    membership->MediaEnabled();
    membership->MediaDisabled(0);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabling);
}

/* A room whose blocks come from an allocator the test can make refuse. */
class RoomOnTestAllocatorTest : public RoomTest
{
  protected:
    ZelTestAllocator allocator;
    void SetUp() override
    {
        roomAllocator = allocator.get();
        RoomTest::SetUp();
    }
};

/* The media interval's token cannot be built: nobody hears of media enabled, so nobody hears of it
   disabled either, and the next media-enabled report opens an interval as usual. */
TEST_F(RoomOnTestAllocatorTest, AnIntervalWhoseTokenCouldNotBeBuiltLetsTheNextOneOpen)
{
    Enter();
    log.Clear();
    ConnectionList local;
    LocalConnections(&local);
    ASSERT_TRUE(ZelRoomEnableMedia(&room, nullptr, &local.v));
    membership->RouteAcquired();
    ASSERT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabling);
    allocator.FailNow();
    membership->MediaEnabled();
    allocator.Heal();
    EXPECT_EQ(log.Count("MediaEnabled"), 0);
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Enabled);

    membership->MediaDisabled(0);
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Idle);
    EXPECT_EQ(Impl()->mediaNotificationState, ZEL_ROOMMEDIANOTIFICATIONSTATE_None);
    EXPECT_TRUE(log.Lines().empty());

    EnableMedia();
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"MediaEnabled"});
    membership->MediaDisabled(0);
    EXPECT_EQ(log.Count("MediaDisabled:0"), 1);
}

TEST_F(RoomTest, LocalAddressesWaitForTheRemoteDescriptionWhichMayDropThem)
{
    ConnectionList local;
    LocalConnections(&local);
    ZelVector<ZelTransportAddress> addresses;
    ZelVectorConstructCopy(&addresses, &local.v.begin[0].components.begin[0].candidates);
    Enter();
    EnableMedia();
    EXPECT_TRUE(ZelRoomSetLocalTransportAddresses(&room, &addresses));
    EXPECT_EQ(ZelVectorSize(&Impl()->pendingLocalAddresses), 1u);

    ZelSessionDescription remote;
    ZelSessionDescriptionConstruct(&remote, ZelAllocatorGetDefault());
    remote.iceRestartSupported = 0;
    membership->RemoteDescription(&remote);
    EXPECT_EQ(ZelVectorSize(&Impl()->pendingLocalAddresses), 0u);
    /* Address updates are off from now on. */
    EXPECT_FALSE(ZelRoomSetLocalTransportAddresses(&room, &addresses));
    EXPECT_EQ(ZelVectorSize(&Impl()->pendingLocalAddresses), 0u);
    ZelSessionDescriptionDestruct(&remote);
    ZelVectorDestruct(&addresses);
}

TEST_F(RoomTest, TheRemoteTechnologyIsReadOnceMediaIsEnabled)
{
    {
        std::lock_guard<std::mutex> hold(membership->m);
        membership->remoteProperties = {{"Other", "2.0"}, {"QuiloTechnology", "2.0"}};
    }
    /* Asked under the room lock, once the interval counts as open: nothing of the room moves
       between the two. */
    bool held = false;
    ZelRoomMediaNotificationState state = ZEL_ROOMMEDIANOTIFICATIONSTATE_None;
    membership->onRemoteProperties = [&] {
        held = ZelMutexIsHeldByCurrentThread(&Impl()->lock);
        state = Impl()->mediaNotificationState;
    };
    Enter();
    EXPECT_FALSE(ZelClientMediaSessionGetRemoteTechnology(&Impl()->mediaSession));
    EnableMedia();
    EXPECT_EQ(membership->recorder.Count("GetRemoteSessionProperties"), 1);
    EXPECT_TRUE(ZelClientMediaSessionGetRemoteTechnology(&Impl()->mediaSession));
    EXPECT_TRUE(held);
    EXPECT_EQ(state, ZEL_ROOMMEDIANOTIFICATIONSTATE_Created);
    membership->onRemoteProperties = nullptr;
}

/* A room whose media session gathers ICE candidates; a relay its connections may use outlives them. */
class IceRoomTest : public RoomTest
{
  protected:
    std::unique_ptr<RelayTransport> relay;

    bool UseIce() override { return true; }
    void ExpectALateReportToLeaveTheNextEnable(const char* point, std::function<bool()> letGo);
    /* The relay, on a TURN server that refuses every allocation (its answers cannot be read). */
    void UseRefusingRelay(e2e::ScriptedTurnServer* refusing)
    {
        refusing->repeats = 3; /* refused at the first request */
        ASSERT_TRUE(refusing->Start());
        relay = std::make_unique<RelayTransport>();
        ASSERT_TRUE(relay->Start(transport, refusing->port, Timers()));
    }
    void TearDown() override
    {
        DropRoom();
        relay.reset();
        RoomTest::TearDown();
    }
};

/* A relay-only call whose relay refuses every allocation (its answers cannot be read): the room says
   media enabling failed, as for a lost media connection, and never offers the conference media over
   nothing. A route asked of the membership is withdrawn (slot 16), whose answer then finds nothing
   left to end; connections started without a route fail all the same. */
TEST_F(IceRoomTest, ARelayOnlyCallWhoseRelayIsRefusedFailsToEnableMedia)
{
    e2e::ScriptedTurnServer refusing;
    ASSERT_NO_FATAL_FAILURE(UseRefusingRelay(&refusing));
    Enter();
    for (bool enable : {true, false})
    {
        SCOPED_TRACE(enable ? "media enabled" : "connections only");
        log.Clear();
        const int disables = membership->recorder.Count("DisableMedia");
        ConnectionList local;
        local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}}, &relay->candidate);
        local.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {{"VID", 90000}}, &relay->candidate);
        if (enable)
        {
            ASSERT_TRUE(ZelRoomEnableMedia(&room, nullptr, &local.v));
            membership->RouteAcquired();
        }
        else
            ASSERT_TRUE(ZelRoomOnMediaReflectorAcquired(&room, &local.v));
        ASSERT_TRUE(log.WaitFor("MediaEnableFailed:3")) << ::testing::PrintToString(log.Lines());
        EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Idle);
        EXPECT_EQ(membership->recorder.Count("EnableMedia"), 0);
        EXPECT_EQ(membership->recorder.Count("DisableMedia"), disables + (enable ? 1 : 0));
        membership->MediaEnableFailed(0); /* the answer to the withdrawal */
        EXPECT_EQ(1, log.Count("MediaEnableFailed:3"));
        EXPECT_EQ(0, log.Count("MediaEnableFailed:0"));
    }
}

/* A start that failed is reported from the timer thread. When the room let those connections go
   and enabled media anew before the report reached it, the report is the old start's: the new enable
   goes on, as if the report had never been due. The connection-only start over the refusing relay is
   held at the point named until the hold's own condition or the next enable lets it go. */
void IceRoomTest::ExpectALateReportToLeaveTheNextEnable(const char* point, std::function<bool()> letGo)
{
    e2e::ScriptedTurnServer refusing;
    ASSERT_NO_FATAL_FAILURE(UseRefusingRelay(&refusing));
    Enter();
    ZelClientMediaSession* session = &Impl()->mediaSession;
    std::atomic<bool> held{false}, release{false};
    ZelTestHookScope late(point,
                          [&]
                          {
                              held = true;
                              e2e::PollUntil([&] { return release.load() || letGo(); }, 30);
                          });
    ConnectionList refused;
    refused.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}}, &relay->candidate);
    ASSERT_TRUE(ZelRoomOnMediaReflectorAcquired(&room, &refused.v));
    ASSERT_TRUE(e2e::PollUntil([&] { return held.load(); }, 30));
    /* The membership ends the connection-only interval before the report runs. */
    membership->MediaEnableFailed(1);
    ASSERT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Idle);
    log.Clear();

    /* A report still held runs while the next enable asks for its route, before it starts its
       connections. */
    membership->onAcquireMediaRoute = [&]
    {
        release = true;
        EXPECT_TRUE(e2e::PollUntil([&] { return !ZelTimerIsActive(&session->startFailedTimer); }, 30));
    };
    ConnectionList local;
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}});
    ASSERT_TRUE(ZelRoomEnableMedia(&room, nullptr, &local.v));
    membership->onAcquireMediaRoute = nullptr;
    EXPECT_TRUE(release.load());
    EXPECT_EQ(ZelRoomGetMediaState(&room), ZEL_ROOMMEDIASTATE_Pending);
    EXPECT_EQ(membership->recorder.Count("DisableMedia"), 0);
    membership->RouteAcquired();
    ASSERT_TRUE(e2e::PollUntil([&] { return ZelRoomGetMediaState(&room) == ZEL_ROOMMEDIASTATE_Enabling; }, 30))
        << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(membership->recorder.Count("EnableMedia"), 1);
    EXPECT_EQ(log.Count("MediaEnableFailed:3"), 0);
}

/* Held before the report is taken: letting the connections go clears it. */
TEST_F(IceRoomTest, AFailedStartsLateReportDoesNotFailTheNextEnable)
{
    ZEL_TEST_NEEDS_HOOKS();
    ExpectALateReportToLeaveTheNextEnable("ZelClientMediaSessionOnStartFailedTimer_", [] { return false; });
}

/* Held once taken, on its way to the room: letting the connections go waits for it, so that it finds
   the old start ended rather than the next enable under way. */
TEST_F(IceRoomTest, AFailedStartsReportTakenBeforeTheConnectionsGoDoesNotFailTheNextEnable)
{
    ZEL_TEST_NEEDS_HOOKS();
    ZelCallbackGuard* report = &Impl()->mediaSession.startFailedReport;
    ExpectALateReportToLeaveTheNextEnable("ZelClientMediaSessionReportStartFailed_",
                                          [report] { return ZelCallbackGuardGetWaiterCount(report) > 0; });
}

/* A failed enable is retried from the application's own thread with the user's stored connections,
   while the failure's upcall, still running on the timer thread, uses the user. The retry waits for
   that report before it starts anything; holding the user's lock meanwhile, it would wait for ever. */
TEST_F(IceRoomTest, ARetryWithTheUsersConnectionsLetsTheRunningFailureUseTheUser)
{
    e2e::ScriptedTurnServer refusing;
    ASSERT_NO_FATAL_FAILURE(UseRefusingRelay(&refusing));
    Enter();
    ConnectionList refused, local;
    refused.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}}, &relay->candidate);
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"PCMU", 8000}});
    /* The hook outlives the body: the room's later upcalls still pass through it. */
    struct Heard
    {
        std::atomic<bool> failed{false}, used{false};
    };
    auto heard = std::make_shared<Heard>();
    ZelCallbackGuard* report = &Impl()->mediaSession.startFailedReport;
    ZelClientUser* u = &user;
    log.hook = [heard, report, u](const std::string& line)
    {
        if (line != "MediaEnableFailed:3" || heard->failed.exchange(true))
            return;
        EXPECT_TRUE(e2e::PollUntil([&] { return ZelCallbackGuardGetWaiterCount(report) > 0; }, 30));
        ZelClientUserSetDisplayName(u, "Ann");
        heard->used = true;
    };
    ASSERT_TRUE(ZelRoomOnMediaReflectorAcquired(&room, &refused.v));
    ASSERT_TRUE(e2e::PollUntil([&] { return heard->failed.load(); }, 30))
        << ::testing::PrintToString(log.Lines());
    {
        ZelMutexHold hold(&user.lock);
        ASSERT_NE(ZelVectorAssign(&user.mediaConnections, &local.v), nullptr);
    }
    std::atomic<bool> retried{false};
    std::thread retry(
        [&]
        {
            EXPECT_TRUE(ZelRoomOnMediaReflectorAcquired(&room, nullptr));
            retried = true;
        });
    if (!e2e::PollUntil([&] { return retried.load(); }, 30))
    {
        /* Both threads are stuck, and the teardown would join them. */
        std::fprintf(stderr, "deadlock: the retry holds the user while it waits for the failure's report\n");
        std::abort();
    }
    retry.join();
    EXPECT_TRUE(heard->used.load());
    ZelMutexHold hold(&Impl()->mediaSession.lock);
    EXPECT_EQ(ZelVectorSize(&Impl()->mediaSession.connections), 1u);
}

} // namespace QUILO_UNITY_ID
} // namespace
