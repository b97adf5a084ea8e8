#include "Zel/Client/tests/ZelRoomFixture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

TEST_F(RoomTest, SignalingCodesMapWithADefaultForEveryUnknownCode)
{
    struct Case
    {
        int32_t code;
        int create, enter, exit, del, set, fail, disable;
    };
    /* code → create, enter, exit, delete, set-properties, media fail, media disable */
    const Case cases[] = {
        {0, 0, 7, 1, 0, 0, 0, 0},  {1, 1, 0, 2, 1, 1, 1, 1}, {2, 2, 1, 3, 2, 2, 4, 3},  {3, 3, 8, 5, 3, 3, 5, 4},
        {4, 4, 2, 6, 4, 4, 4, 5},  {5, 5, 3, 5, 4, 5, 4, 6}, {6, 4, 4, 5, 4, 6, 4, 7},  {7, 4, 5, 5, 4, 7, 4, 8},
        {8, 4, 6, 5, 4, 6, 4, 7},  {10, 4, 8, 5, 4, 6, 4, 7}, {-1, 4, 7, 5, 4, 6, 4, 7}, {99, 4, 7, 5, 4, 6, 4, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ZelRoomCreateResultFromSignaling(c.code), c.create);
        EXPECT_EQ(ZelRoomEnterResultFromSignaling(c.code), c.enter);
        EXPECT_EQ(ZelRoomExitReasonFromSignaling(c.code), c.exit);
        EXPECT_EQ(ZelRoomDeleteResultFromSignaling(c.code), c.del);
        EXPECT_EQ(ZelRoomSetPropertiesResultFromSignaling(c.code), c.set);
        EXPECT_EQ(ZelRoomMediaFailReasonFromSignaling(c.code), c.fail);
        EXPECT_EQ(ZelRoomMediaDisableReasonFromSignaling(c.code), c.disable);
    }
}

TEST_F(RoomTest, EnterFailuresReportTheMappedResultAndLeaveTheRoomIdle)
{
    membership->Created(9);
    membership->Entered(4);
    membership->Entered(10);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"RoomCreated:4", "RoomEnterFailed:2", "RoomEnterFailed:8"}));
    EXPECT_EQ(ZelRoomGetEnterState(&room), ZEL_ROOMENTERSTATE_Idle);
    /* Still enterable. */
    Enter();
    EXPECT_EQ(log.Lines().back(), "RoomEntered");
}

TEST_F(RoomTest, EnteringOnceSendsTheStoredAudioMaximumAndStartsTheMembershipWatchdog)
{
    /* Before entry the value is only kept. */
    EXPECT_TRUE(ZelRoomSetMaxAudioSources(&room, 3));
    EXPECT_EQ(membership->recorder.Count("SetMaxAudioSources"), 0);
    Enter();
    EXPECT_EQ(membership->recorder.Count("SetMaxAudioSources(3)"), 1);
    EXPECT_TRUE(ZelWatchdogIsRunning(&Impl()->membershipWatchdog));
    EXPECT_FALSE(ZelWatchdogIsRunning(&Impl()->sessionWatchdog));
    EXPECT_FALSE(Impl()->mediaSession.resourceManager.option);
    /* A second entered report changes nothing. */
    membership->Entered(0);
    EXPECT_EQ(membership->recorder.Count("SetMaxAudioSources"), 1);
    EXPECT_EQ(log.Count("RoomEntered"), 1);
    /* Once entered the value goes at once. */
    EXPECT_TRUE(ZelRoomSetMaxAudioSources(&room, 5));
    EXPECT_EQ(membership->recorder.Count("SetMaxAudioSources(5)"), 1);
}

TEST_F(RoomTest, AnExitDuringRoomEnteredClosesRightAfterItAndNoWatchdogRuns)
{
    log.hook = [&](const std::string& line) {
        if (line == "RoomEntered")
            membership->Exited(2);
    };
    ASSERT_TRUE(ZelRoomEnter(&room));
    membership->Entered(0);
    log.hook = nullptr;
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"RoomEntered", "RoomExited:3"}));
    EXPECT_EQ(ZelRoomGetEnterState(&room), ZEL_ROOMENTERSTATE_Exited);
    EXPECT_FALSE(ZelWatchdogIsRunning(&Impl()->membershipWatchdog));
}

TEST_F(RoomTest, ExitsKeepTheFirstReasonAndAnIdleExitRaisesNothing)
{
    membership->Exited(0);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(ZelRoomGetEnterState(&room), ZEL_ROOMENTERSTATE_Exited);
    membership->Entered(0); /* never entered twice */
    EXPECT_TRUE(log.Lines().empty());

    DropRoom();
    membership->Release();
    BuildRoom();
    Enter();
    membership->Exited(2);
    membership->Left();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"RoomEntered", "RoomExited:3"}));
    EXPECT_FALSE(ZelWatchdogIsRunning(&Impl()->membershipWatchdog));
}

TEST_F(RoomTest, RoomExitedComesLastWhateverHandlesTheApplicationHolds)
{
    Enter();
    EnableMedia();
    membership->Join({"p1", "p2"});
    membership->Conference({{"p1", {{"s1", 101}}}}, {}, {});
    ZelVector_ZelRemoteParticipant held;
    ZelVectorConstructDefault(&held, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRoomGetParticipants(&room, &held));
    EXPECT_EQ(ZelVectorSize(&held), 2u);
    log.Clear();
    ZelRoomTerminate(&room);
    std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "RoomExited:0");
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("RemoteSourceRemoved:p1/s1"), at("MediaDisabled:4"));
    EXPECT_LT(at("RemoteSourceRemoved:p1/s1"), at("ParticipantRemoved:p1"));
    EXPECT_LT(at("RemoteMediaDisable:p1"), at("MediaDisabled:4"));
    EXPECT_LT(at("ParticipantRemoved:p2"), static_cast<long>(lines.size()));
    EXPECT_LT(at("MediaDisabled:4"), at("RoomExited:0"));
    EXPECT_EQ(lines.size(), 6u);
    ZelVectorDestruct(&held);
}

TEST_F(RoomTest, MediaActivityRestartsTheSessionWatchdogAtMostEveryTwoSecondsOfMediaTime)
{
    Enter();
    EnableMedia();
    ZelRoomImpl* impl = Impl();
    const ZelTime s = 1000000000;
    const ZelTime b = ZelTimeGetCurrentMonotonicTime() + 1000 * s; /* ahead of the clock */
    struct Step
    {
        ZelTime time;
        ZelTime kick;
        ZelTime last;
    };
    /* Each time, then the kick and activity times it leaves. */
    const Step steps[] = {{b, b, b},          {b, b, b},          {b - s, b, b},
                          {b + s, b, b + s}, {b + 2 * s, b, b + 2 * s}, {b + 2 * s + 1, b + 2 * s + 1, b + 2 * s + 1}};
    for (const Step& step : steps)
    {
        ZelRoomOnMediaActivity(impl, &step.time);
        EXPECT_EQ(impl->lastWatchdogKick.load(), step.kick) << step.time;
        EXPECT_EQ(impl->lastMediaActivity.load(), step.last) << step.time;
    }
    /* Without a time the clock stands in; a stale one still changes nothing. */
    ZelTime unset = INT64_MAX;
    ZelRoomOnMediaActivity(impl, &unset);
    EXPECT_EQ(impl->lastMediaActivity.load(), b + 2 * s + 1);
}

TEST_F(RoomTest, WithoutIceTheSessionWatchdogIsOffAndMembershipExpiryIsReported)
{
    EXPECT_FALSE(ZelWatchdogIsEnabled(&Impl()->sessionWatchdog));
    EXPECT_TRUE(ZelWatchdogIsEnabled(&Impl()->membershipWatchdog));
    Enter();
    EnableMedia();
    EXPECT_FALSE(ZelWatchdogIsRunning(&Impl()->sessionWatchdog));
    /* A short membership timeout shows the expiry report, even when it runs out before the restart
       that set it is through (the window is held open where the build has hooks). */
    ZelWatchdog* membershipWatchdog = &Impl()->membershipWatchdog;
    std::thread::id restarter = std::this_thread::get_id();
    std::atomic<bool> heldOpen{false};
    {
        ZelTestHookScope window({{"ZelWatchdogArm_.started",
                                  [&] {
                                      /* Other watchdogs of the process pass by. */
                                      if (std::this_thread::get_id() != restarter || heldOpen.exchange(true))
                                          return;
                                      EXPECT_TRUE(e2e::PollUntil(
                                          [&] { return !ZelTimerIsActive(&membershipWatchdog->timer); }, 30));
                                  },
                                  true}});
        ASSERT_TRUE(ZelWatchdogRestartWithCallback(membershipWatchdog, 1000000, nullptr, nullptr));
    }
    EXPECT_TRUE(log.WaitFor("RoomWatchdogExpired:0"));
    EXPECT_EQ(log.Count("RoomWatchdogExpired:1"), 0);
    EXPECT_EQ(ZelRoomGetEnterState(&room), ZEL_ROOMENTERSTATE_Entered);
}

TEST_F(RoomTest, MessagesAndSubjectPassOnlyWhileEntered)
{
    membership->T()->SubjectChanged(membership->L(), &membership->iface, "early");
    EXPECT_TRUE(log.Lines().empty());
    Enter();
    membership->T()->SubjectChanged(membership->L(), &membership->iface, "hello");
    EXPECT_EQ(log.Lines().back(), "SubjectChanged:hello");
}

/* The application may keep a room after its user has gone: the room's reports, and its calls that
   need the user, then reach nothing of the user. */
TEST_F(RoomTest, ARoomThatOutlivesItsUserReachesItNoMore)
{
    Enter();
    log.Clear();
    ZelClientUserDestruct(&user);
    userBuilt = false;
    membership->T()->SubjectChanged(membership->L(), &membership->iface, "after");
    membership->T()->RoomCreated(membership->L(), &membership->iface, 0);
    membership->T()->RoomEntered(membership->L(), &membership->iface, 3);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
    EXPECT_FALSE(ZelRoomSetLocalTransportAddresses(&room, nullptr));
}

/* A room let go (no terminate) while a network thread is inside one of its media session's owner
   callbacks, holding the only reference to its membership: the callback, which goes on to withdraw
   the route, still finds the membership there, and the room lets it go after the callback ended. */
TEST_F(RoomTest, ARoomLetGoKeepsItsMembershipUntilItsMediaCallbacksEnd)
{
    ZEL_TEST_NEEDS_HOOKS();
    Enter();
    EnableMedia();
    membership->Release(); /* the room's is the last */
    membership = nullptr;
    ZelClientMediaSession* session = &Impl()->mediaSession;
    std::atomic<bool> entered{false}, stopping{false};
    std::thread network(
        [&]
        {
            ASSERT_TRUE(ZelStopGuardEnter(&session->stopGuard));
            entered = true;
            ASSERT_TRUE(e2e::PollUntil([&] { return stopping.load(); }, 30));
            session->ownerCallbacks.connectivityComplete(session, ZEL_FALSE, session->userData);
            ZelStopGuardLeave(&session->stopGuard);
        });
    ASSERT_TRUE(e2e::PollUntil([&] { return entered.load(); }, 30));
    {
        ZelTestHookScope window("ZelClientMediaSessionStop_", [&] { stopping = true; });
        ZelSharedPtrDestruct(&room);
        roomBuilt = false;
        EXPECT_TRUE(window.Reached());
    }
    network.join();
    EXPECT_EQ(membershipsDestroyed.load(), 1);
}

} // namespace QUILO_UNITY_ID
} // namespace
