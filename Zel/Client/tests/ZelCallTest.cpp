#include "Zel/Client/tests/ZelCallEnd.h"

#include "Zel/Client/ZelMediaDecoderHost.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "audio/ZelAudioFrame.h"
#include "tests/support/TestCodecPlugIn.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using End = CallEnd;

/* Two client users and the two sessions of one call between them. */
class CallTest : public ClientUserTest
{
protected:
    testcodec::TestCodecConfig codec;
    End a, b; /* a calls b */
    std::unique_ptr<scripted::SessionPair> pair;

    void SetUp() override
    {
        ClientUserTest::SetUp();
        if (HasFatalFailure())
            return;
        DeliverToHosts(&codec);
        pair = std::make_unique<scripted::SessionPair>("alice@test", "bob@test");
        for (End* e : {&a, &b})
        {
            BuildCallEnd(e, e == &a ? "alice@test" : "bob@test", Timers(), transport, &codec);
            if (HasFatalFailure())
                return;
            e->signaling = scripted::User::Create();
            ASSERT_EQ(ZelClientUserLogin(&e->user, &e->signaling->iface), 0);
            e->signaling->LoginCompleted(0);
            e->signaling->Sync();
        }
        a.signaling->sessions = [this](const std::string&) { return pair->caller->Acquire(); };
    }
    void TearDown() override
    {
        if (pair)
            pair->Sync();
        /* A remote source goes before the call whose media session it uses. */
        for (End* e : {&a, &b})
        {
            for (ZelRemoteSource& s : e->peerSources)
                ZelSharedPtrDestruct(&s);
            e->peerSources.clear();
            ZelSharedPtrClear(&e->call);
        }
        if (pair)
        {
            pair->Sync();
            EXPECT_EQ(scripted::SettledRefCount(pair->caller, 1), 1);
            EXPECT_EQ(scripted::SettledRefCount(pair->callee, 1), 1);
            pair.reset();
        }
        for (End* e : {&a, &b})
        {
            if (e->userBuilt)
                ZelClientUserDestruct(&e->user);
            if (e->signaling != nullptr)
            {
                e->signaling->Sync();
                e->signaling->Release();
            }
        }
        ClientUserTest::TearDown();
    }

    /* Alice calls, Bob is offered the session and takes it. */
    void Connect()
    {
        ASSERT_NE(ZelCallConstruct(&a.call, &a.user, "bob@test", nullptr, ZEL_TRUE, nullptr, nullptr,
                                   ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(ZelCallInitiate(&a.call));
        ASSERT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
        ASSERT_EQ(b.log.Lines(), std::vector<std::string>{"InviteToCall"});
        ASSERT_TRUE(ZelCallAccept(&b.call));
        pair->Sync();
        ASSERT_EQ(ZelCallGetState(&a.call), ZEL_CALLSTATE_Connected);
        ASSERT_EQ(ZelCallGetState(&b.call), ZEL_CALLSTATE_Connected);
    }
    /* Only Alice's side, over the caller session, initiated; Bob's side is a bare description. */
    void Initiate()
    {
        CalleeDescribes(1);
        ASSERT_NE(ZelCallConstruct(&a.call, &a.user, "bob@test", nullptr, ZEL_TRUE, nullptr, nullptr,
                                   ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(ZelCallInitiate(&a.call));
    }
    /* Bob's side as the callee's description, sources given. */
    void CalleeDescribes(uint8_t showOnRequest)
    {
        auto d = std::shared_ptr<ZelSessionDescription>(new ZelSessionDescription, [](ZelSessionDescription* p) {
            ZelSessionDescriptionDestruct(p);
            delete p;
        });
        ZelSessionDescriptionConstruct(d.get(), ZelAllocatorGetDefault());
        d->showOnRequest = showOnRequest;
        std::lock_guard<std::mutex> hold(pair->callee->m);
        pair->callee->local = d;
    }
    /* Bob's microphone, enabled, reaches Alice as a peer source she shows. */
    void ShowBobsMicrophoneToAlice(ZelLocalSource* mic)
    {
        ASSERT_NE(ZelCallConstructLocalSource(&b.call, mic, 0, nullptr, "microphone", nullptr,
                                              ZelAllocatorGetDefault()),
                  nullptr);
        ASSERT_EQ(ZelLocalSourceEnable(mic), ZEL_REGISTER_OK);
        pair->Sync();
        ASSERT_TRUE(a.log.WaitFor("PeerSourceAdded:bob@test/" + std::string(ZelLocalSourceGetIdCStr(mic))));
        pair->callee->DescriptionChanged(false);
        pair->Sync();
        ASSERT_EQ(a.peerSources.size(), 1u);
        ASSERT_TRUE(ZelRemoteSourceShow(&a.peerSources[0], nullptr));
        pair->Sync();
    }
    void Answer()
    {
        pair->caller->Raise([this](ZelSignalingSessionListener* l, const ZelSignalingSessionListenerTable* t) {
            t->SessionAccepted(l, &pair->caller->iface);
        });
        pair->Sync();
    }
};

TEST_F(CallTest, TwoCallsConnectOutAndInExchangeMediaAndEndInOrder)
{
    Connect();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(a.Lines(), (std::vector<std::string>{"CallAnswered", "PeerCreated:bob@test"}));
    EXPECT_EQ(b.Lines(), (std::vector<std::string>{"InviteToCall", "PeerCreated:alice@test"}));
    /* Calls, outgoing and incoming alike, run their resource manager with the option a room leaves off. */
    EXPECT_TRUE(ZelCallGetImpl(&a.call)->mediaSession.resourceManager.option);
    EXPECT_TRUE(ZelCallGetImpl(&b.call)->mediaSession.resourceManager.option);
    EXPECT_EQ(pair->callee->recorder.Count("SetListener"), 1);
    ZelRemoteParticipant peer;
    ASSERT_NE(ZelCallGetPeer(&a.call, &peer), nullptr);
    EXPECT_STREQ(ZelRemoteParticipantGetNameCStr(&peer), "bob@test name");
    ZelSharedPtrDestruct(&peer);

    /* Bob's microphone reaches Alice as a peer source; she asks to see it. */
    ZelLocalSource mic;
    ASSERT_NE(ZelCallConstructLocalSource(&b.call, &mic, 0, nullptr, "microphone", nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    pair->Sync();
    const std::string micId = ZelLocalSourceGetIdCStr(&mic);
    ASSERT_TRUE(a.log.WaitFor("PeerSourceAdded:bob@test/" + micId));
    pair->callee->DescriptionChanged(false); /* Alice's side again: the microphone takes its codec */
    pair->Sync();
    ASSERT_EQ(a.peerSources.size(), 1u);
    ASSERT_TRUE(ZelRemoteSourceShow(&a.peerSources[0], nullptr));
    pair->Sync();
    EXPECT_EQ(b.log.Count("LocalSourceShown:" + micId), 1);

    std::vector<int16_t> sent = SendTestAudio(&mic, 25);
    {
        std::unique_lock<std::mutex> lock(a.m);
        ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(30), [&] { return a.samples.size() >= sent.size(); }))
            << a.samples.size() << " of " << sent.size() << " samples";
        EXPECT_EQ(a.samples, sent);
    }

    /* The room's media-session and resource-manager queries, on the call's media session. */
    ZelClientMediaSession* session = &ZelCallGetImpl(&a.call)->mediaSession;
    ZelVector<ZelConnection> connections, direct;
    ZelVectorConstructDefault(&connections, ZelAllocatorGetDefault());
    ZelVectorConstructDefault(&direct, ZelAllocatorGetDefault());
    EXPECT_TRUE(ZelCallGetMediaConnections(&a.call, &connections));
    ZelClientMediaSessionGetConnections(session, &direct);
    EXPECT_EQ(ZelVectorSize(&connections), ZelVectorSize(&direct));
    ZelVectorDestruct(&direct);
    ZelVectorDestruct(&connections);
    EXPECT_EQ(ZelCallGetMaxEncodePixelRate(&a.call), ZelClientMediaSessionGetMaxEncodePixelRate(session));
    EXPECT_EQ(ZelCallGetMaxDecodePixelRate(&a.call), ZelClientMediaSessionGetMaxDecodePixelRate(session));
    ZelResourceManager* manager = &session->resourceManager;
    EXPECT_TRUE(ZelCallSetMaxSinkCount(&a.call, 2));
    EXPECT_EQ(manager->constraints.maxVideoSinkCount, 2u);
    EXPECT_TRUE(ZelCallClearMaxSinkCount(&a.call));
    EXPECT_FALSE(ZelBitVectorIsSet(&manager->constraints.presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount));

    /* Alice hangs up: her peer's source, the peer, then the call; Bob hears that she ended it. */
    a.log.Clear();
    b.log.Clear();
    ASSERT_TRUE(ZelCallHangUp(&a.call));
    pair->Sync();
    EXPECT_EQ(a.Lines(), (std::vector<std::string>{"PeerSourceRemoved:bob@test/" + micId, "PeerDestroyed:bob@test",
                                                   "CallEnded:0"}));
    EXPECT_EQ(b.Lines(), (std::vector<std::string>{"PeerDestroyed:alice@test", "CallEnded:5"}));
    EXPECT_EQ(ZelCallGetPeer(&a.call, &peer), nullptr);
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

TEST_F(CallTest, TheLastHandleDroppedInsideAMediaUpcallReleasesTheCallAfterIt)
{
    Connect();
    if (HasFatalFailure())
        return;
    ZelLocalSource mic;
    ShowBobsMicrophoneToAlice(&mic);
    if (HasFatalFailure())
        return;
    a.dropOnMedia = true;
    SendTestAudio(&mic, 25);
    {
        std::unique_lock<std::mutex> lock(a.m);
        ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(30), [&] { return a.dropped; }));
    }
    /* The call goes on the timer thread once the upcall has returned. */
    AwaitDeferredReleases(&a.user);
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* Another holder lets the call go while a media upcall ends: the upcall's own handle is then the
   last, and the call must still go on the timer thread, not under the media frames of that upcall. */
TEST_F(CallTest, AHolderLettingGoAsAMediaUpcallEndsStillLeavesTheCallToTheTimerThread)
{
    ZEL_TEST_NEEDS_HOOKS();
    Connect();
    if (HasFatalFailure())
        return;
    ZelLocalSource mic;
    ShowBobsMicrophoneToAlice(&mic);
    if (HasFatalFailure())
        return;
    ZelWeakPtr weak;
    ZelWeakPtrConstructFromSharedPtr(&weak, &a.call);
    ZelCall other; /* another thread's handle, let go inside the window */
    ZelSharedPtrConstructCopy(&other, &a.call);
    std::atomic<bool> otherGone{false};
    {
        ZelTestHookScope window({{"ZelClientUserUpcallWith_.release",
                                  [&]
                                  {
                                      {
                                          std::lock_guard<std::mutex> hold(a.m);
                                          if (!a.dropped || a.droppedOn != std::this_thread::get_id())
                                              return;
                                      }
                                      if (!otherGone.exchange(true))
                                          ZelSharedPtrDestruct(&other);
                                  },
                                  true}});
        a.dropOnMedia = true;
        SendTestAudio(&mic, 25);
        {
            std::unique_lock<std::mutex> lock(a.m);
            ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(30), [&] { return a.dropped; }));
        }
        const ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + 60000000000LL;
        while (!otherGone.load() && ZelTimeGetCurrentMonotonicTime() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(otherGone.load());
    }
    AwaitDeferredReleases(&a.user);
    ZelSharedPtr gone;
    EXPECT_EQ(ZelSharedPtrConstructFromWeakPtr(&gone, &weak), nullptr);
    ZelWeakPtrDestruct(&weak);
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* The application may let its user go before a call of that user has ended: the call's end, when
   its session reports it later, releases the peer's decoder without reaching the user that is gone. */
TEST_F(CallTest, ADecoderReleasedAfterItsUserHasGoneReachesNoUpcall)
{
    Connect();
    if (HasFatalFailure())
        return;
    a.user.callbacks.DecoderDestroyed = [](ZelClientUser*, const ZelRemoteSource*, void*, void* d) {
        CallEnd::Of(d)->log.Note("DecoderDestroyed");
    };
    ZelLocalSource mic;
    ShowBobsMicrophoneToAlice(&mic);
    if (HasFatalFailure())
        return;
    const std::vector<int16_t> sent = SendTestAudio(&mic, 5);
    {
        std::unique_lock<std::mutex> lock(a.m);
        ASSERT_TRUE(a.cv.wait_for(lock, std::chrono::seconds(30), [&] { return a.samples.size() >= sent.size(); }));
    }

    ZelClientUserDestruct(&a.user);
    a.userBuilt = false;
    a.log.Clear();
    ASSERT_TRUE(ZelCallHangUp(&b.call));
    pair->Sync();
    EXPECT_EQ(ZelCallGetState(&a.call), ZEL_CALLSTATE_Ended);
    EXPECT_EQ(a.Lines(), std::vector<std::string>{});
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* The application may keep its peer and peer-source handles after it let the call go. */
TEST_F(CallTest, PeerHandlesKeptAfterTheCallIsFreedAnswerFalseAndGoQuietly)
{
    Connect();
    if (HasFatalFailure())
        return;
    ZelLocalSource mic;
    ASSERT_NE(ZelCallConstructLocalSource(&b.call, &mic, 0, nullptr, "microphone", nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    pair->Sync();
    const std::string micId = ZelLocalSourceGetIdCStr(&mic);
    ASSERT_TRUE(a.log.WaitFor("PeerSourceAdded:bob@test/" + micId));
    ZelRemoteParticipant peer;
    ASSERT_NE(ZelCallGetPeer(&a.call, &peer), nullptr);
    ZelRemoteSource kept;
    {
        std::lock_guard<std::mutex> hold(a.m);
        ASSERT_EQ(a.peerSources.size(), 1u);
        ZelSharedPtrConstructCopy(&kept, &a.peerSources[0]);
        for (ZelRemoteSource& s : a.peerSources)
            ZelSharedPtrDestruct(&s);
        a.peerSources.clear();
    }
    ZelWeakPtr call;
    ZelWeakPtrConstructFromSharedPtr(&call, &a.call);
    ASSERT_TRUE(ZelCallHangUp(&a.call));
    pair->Sync();
    ZelSharedPtrClear(&a.call);
    AwaitDeferredReleases(&a.user);
    ZelSharedPtr gone;
    ASSERT_EQ(ZelSharedPtrConstructFromWeakPtr(&gone, &call), nullptr); /* the call is freed */
    ZelWeakPtrDestruct(&call);

    ZelClientReceiverStats stats;
    ZelSharedPtr media;
    EXPECT_FALSE(ZelRemoteSourceShow(&kept, nullptr));
    EXPECT_FALSE(ZelRemoteSourceHide(&kept));
    EXPECT_FALSE(ZelRemoteSourceGetStats(&kept, &stats));
    EXPECT_FALSE(ZelRemoteSourceGetMedia(&kept, &media));
    EXPECT_EQ(ZelRemoteSourceGetIdCStr(&kept), micId);
    EXPECT_STREQ(ZelRemoteParticipantGetIdCStr(&peer), "bob@test");
    /* The last handles go after their call (AddressSanitizer checks nothing of it is touched). */
    ZelSharedPtrDestruct(&kept);
    ZelSharedPtrDestruct(&peer);
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* The media-session options reach the call's media session as given. */
TEST_F(CallTest, TheMediaSessionFlagReachesTheResourceManager)
{
    for (ZelBool flag : {ZEL_FALSE, ZEL_TRUE})
    {
        ZelCall call;
        ASSERT_NE(ZelCallConstruct(&call, &a.user, "bob@test", nullptr, flag, nullptr, nullptr,
                                   ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(ZelCallGetImpl(&call)->mediaSession.resourceManager.enabled, flag);
        ZelCallHangUp(&call);
        ZelSharedPtrDestruct(&call);
    }
}

TEST_F(CallTest, ReplacingACallbackWaitsForItsRunningRaise)
{
    ASSERT_NE(ZelCallConstruct(&a.call, &a.user, "bob@test", nullptr, ZEL_TRUE, nullptr, nullptr,
                               ZelAllocatorGetDefault()),
              nullptr);
    ZelCallImpl* impl = ZelCallGetImpl(&a.call);
    ZelClientMediaSessionCallbacks* c = &impl->mediaSession.ownerCallbacks;
    RunningCallback::Expect([&](void (*callback)(const ZelSharedPtr*, void*), void* data)
                            { ZelCallSetVideoSourcesReconfigureCallback(&a.call, callback, data); },
                            [&] { c->resourcesChanged(&impl->mediaSession, c->resourcesChangedUserData); },
                            [&] { return ZelCallbackGuardGetWaiterCount(&impl->callbackGuard) > 0; });
}

/* The application lets its last handle go inside a callback its call's media session raises: the
   callback's own handle is then the last, and the call goes on the timer thread once the session
   has left its guard; after the user has gone too, without it. */
TEST_F(CallTest, TheLastHandleDroppedInsideAMediaSessionCallbackReleasesTheCallAfterIt)
{
    for (const bool userGone : {false, true})
    {
        SCOPED_TRACE(userGone ? "after the user has gone" : "while the user lives");
        ASSERT_NE(ZelCallConstruct(&a.call, &a.user, "bob@test", nullptr, ZEL_TRUE, nullptr, nullptr,
                                   ZelAllocatorGetDefault()),
                  nullptr);
        ZelWeakPtr weak;
        ZelWeakPtrConstructFromSharedPtr(&weak, &a.call);
        ZelClientMediaSession* session = &ZelCallGetImpl(&a.call)->mediaSession;
        ZelCallSetVideoSourcesReconfigureCallback(
            &a.call, [](const ZelSharedPtr*, void* d) { ZelSharedPtrClear(&CallEnd::Of(d)->call); }, &a);
        if (userGone)
        {
            ZelClientUserDestruct(&a.user);
            a.userBuilt = false;
        }
        RaiseResourcesChangedInsideTheSession(session);
        if (userGone)
            EXPECT_TRUE(e2e::PollUntil([&] { return weak.refCount->useCount.load() == 0; }, 30));
        else
        {
            AwaitDeferredReleases(&a.user);
            EXPECT_EQ(weak.refCount->useCount.load(), 0);
        }
        ZelWeakPtrDestruct(&weak);
    }
}

/* A callee the service makes no session for (a portal calls its own users itself) leaves no call
   and no line. */
TEST_F(CallTest, NoSessionForTheCalleeMakesNoCall)
{
    a.signaling->sessions = [](const std::string&) -> ZelSignalingSession* { return nullptr; };
    EXPECT_EQ(ZelCallConstruct(&a.call, &a.user, "bob@test", nullptr, ZEL_TRUE, nullptr, nullptr,
                               ZelAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(a.call.object, nullptr);
    EXPECT_EQ(a.Lines(), std::vector<std::string>{});
}

/* A raise that a network thread begins while the application replaces the callback is not lost: it
   runs the new callback, as every raise after the setter does. */
TEST_F(CallTest, ARaiseBegunWhileACallbackIsReplacedRunsTheNewOne)
{
    ASSERT_NE(ZelCallConstruct(&a.call, &a.user, "bob@test", nullptr, ZEL_TRUE, nullptr, nullptr,
                               ZelAllocatorGetDefault()),
              nullptr);
    ZelCallImpl* impl = ZelCallGetImpl(&a.call);
    ZelClientMediaSessionCallbacks* c = &impl->mediaSession.ownerCallbacks;
    struct Raises
    {
        std::function<void()> inOld; /* runs inside the old callback */
        std::atomic<int> old{0}, replacement{0};
    };
    static Raises* raises = nullptr;
    Raises r;
    raises = &r;
    auto raise = [&] { c->resourcesChanged(&impl->mediaSession, c->resourcesChangedUserData); };
    r.inOld = [&]
    {
        /* The setter waits for this raise; another network thread raises meanwhile. */
        ASSERT_TRUE(e2e::PollUntil([&] { return ZelCallbackGuardGetWaiterCount(&impl->callbackGuard) > 0; }, 30));
        std::thread(raise).join();
    };
    ZelCallSetVideoSourcesReconfigureCallback(
        &a.call,
        [](const ZelSharedPtr*, void*)
        {
            ++raises->old;
            raises->inOld();
        },
        nullptr);
    std::thread first(raise);
    ASSERT_TRUE(e2e::PollUntil([&] { return r.old.load() == 1; }, 30));
    ZelCallSetVideoSourcesReconfigureCallback(&a.call, [](const ZelSharedPtr*, void*) { ++raises->replacement; },
                                              nullptr);
    first.join();
    EXPECT_EQ(r.old.load(), 1);
    EXPECT_EQ(r.replacement.load(), 1) << "the raise begun while the setter waited";
    ZelCallSetVideoSourcesReconfigureCallback(&a.call, nullptr, nullptr);
    raises = nullptr;
}

TEST_F(CallTest, ACallEndedBeforeItConnectedEndsAtOnceWithTheMappedReason)
{
    Initiate();
    pair->caller->Terminated(4);
    pair->Sync();
    EXPECT_EQ(a.Lines(), std::vector<std::string>{"CallEnded:3"});
    EXPECT_EQ(ZelCallGetState(&a.call), ZEL_CALLSTATE_Ended);
    /* Nothing after the end: an answer that comes late connects nothing. */
    Answer();
    EXPECT_EQ(a.Lines(), std::vector<std::string>{"CallEnded:3"});
}

/* The call's watchdog on, as for a user with ICE; its timer is fired by hand below. */
ZelWatchdog* WatchdogOn(const ZelCall* call)
{
    ZelWatchdog* watchdog = &ZelCallGetImpl(call)->watchdog;
    ZelWatchdogEnable(watchdog);
    return watchdog;
}

/* What the timer manager does when the watchdog's half minute is over. */
void FireWatchdogTimer(ZelWatchdog* watchdog)
{
    watchdog->timer.callback(&watchdog->timer, watchdog->timer.data);
}

TEST_F(CallTest, AnEndDuringTheOutboundConnectClosesEverythingItOpened)
{
    Initiate();
    ZelWatchdog* watchdog = WatchdogOn(&a.call);
    /* The end arrives while the connect is raising CallAnswered. */
    a.log.hook = [this](const std::string& line) {
        if (line != "CallAnswered")
            return;
        ZelCallImpl* impl = ZelCallGetImpl(&a.call);
        impl->sessionListener->SessionTerminated(reinterpret_cast<ZelSignalingSessionListener*>(&impl->sessionListener),
                                                 &pair->caller->iface, 7);
    };
    Answer();
    EXPECT_EQ(a.Lines(), (std::vector<std::string>{"CallAnswered", "PeerCreated:bob@test", "PeerDestroyed:bob@test",
                                                   "CallEnded:5"}));
    EXPECT_EQ(ZelCallGetState(&a.call), ZEL_CALLSTATE_Ended);
    ZelRemoteParticipant peer;
    EXPECT_EQ(ZelCallGetPeer(&a.call, &peer), nullptr);
    a.log.hook = nullptr;
    /* The ended call keeps its watchdog stopped: it never reports expired. */
    EXPECT_FALSE(ZelWatchdogIsRunning(watchdog));
    FireWatchdogTimer(watchdog);
    EXPECT_EQ(a.log.Count("CallWatchdogExpired:1"), 0);
}

TEST_F(CallTest, AnEndDuringTheInboundConnectFailsTheAcceptAndStartsNoWatchdog)
{
    ASSERT_NE(ZelCallConstruct(&a.call, &a.user, "bob@test", nullptr, ZEL_TRUE, nullptr, nullptr,
                               ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(ZelCallInitiate(&a.call));
    ASSERT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
    ZelWatchdog* watchdog = WatchdogOn(&b.call);
    /* Alice hangs up while Bob's accept is raising PeerCreated. */
    b.log.hook = [this](const std::string& line)
    {
        if (line != "PeerCreated:alice@test")
            return;
        ZelCallImpl* impl = ZelCallGetImpl(&b.call);
        impl->sessionListener->SessionStopped(
            reinterpret_cast<ZelSignalingSessionListener*>(&impl->sessionListener), &pair->callee->iface);
    };
    EXPECT_FALSE(ZelCallAccept(&b.call));
    b.log.hook = nullptr;
    pair->Sync();
    EXPECT_EQ(b.Lines(), (std::vector<std::string>{"InviteToCall", "PeerCreated:alice@test",
                                                   "PeerDestroyed:alice@test", "CallEnded:0"}));
    EXPECT_EQ(ZelCallGetState(&b.call), ZEL_CALLSTATE_Ended);
    EXPECT_FALSE(ZelWatchdogIsRunning(watchdog));
    FireWatchdogTimer(watchdog);
    EXPECT_EQ(b.log.Count("CallWatchdogExpired:1"), 0);
}

TEST(CallEndReasons, SignalingCodesMapToReasons)
{
    const std::pair<int32_t, ZelCallEndReason> cases[] = {
        {0, ZEL_CALLENDREASON_ConnectionFailed},    {1, ZEL_CALLENDREASON_ConnectionLost},
        {2, ZEL_CALLENDREASON_MiscError},           {4, ZEL_CALLENDREASON_ParticipantBusy},
        {5, ZEL_CALLENDREASON_ParticipantRejected}, {6, ZEL_CALLENDREASON_ParticipantRejected},
        {7, ZEL_CALLENDREASON_ParticipantEnded},    {11, ZEL_CALLENDREASON_Ended},
        {8, ZEL_CALLENDREASON_MiscError},           {-1, ZEL_CALLENDREASON_MiscError}};
    for (const auto& [code, reason] : cases)
        EXPECT_EQ(ZelCallEndReasonFromSignaling(code), reason) << code;
}

TEST_F(CallTest, APeerThatShowsNothingOnRequestHasEveryLocalSourceShown)
{
    Initiate();
    ZelLocalSource first, second;
    ASSERT_NE(ZelCallConstructLocalSource(&a.call, &first, 0, nullptr, "microphone", nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&first), ZEL_REGISTER_OK);
    EXPECT_EQ(a.log.Count(std::string("LocalSourceShown:") + ZelLocalSourceGetIdCStr(&first)), 0);
    CalleeDescribes(0);
    Answer();
    EXPECT_EQ(a.log.Count(std::string("LocalSourceShown:") + ZelLocalSourceGetIdCStr(&first)), 1);
    /* A source added later is shown as it comes. */
    ASSERT_NE(ZelCallConstructLocalSource(&a.call, &second, 0, nullptr, "line in", nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&second), ZEL_REGISTER_OK);
    EXPECT_EQ(a.log.Count(std::string("LocalSourceShown:") + ZelLocalSourceGetIdCStr(&second)), 1);
    for (ZelLocalSource* s : {&first, &second})
    {
        ZelLocalSourceDisable(s);
        ZelSharedPtrDestruct(s);
    }
}

TEST_F(CallTest, APeerThatShowsOnRequestLeavesLocalSourcesHidden)
{
    Initiate();
    ZelLocalSource mic;
    ASSERT_NE(ZelCallConstructLocalSource(&a.call, &mic, 0, nullptr, "microphone", nullptr, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    CalleeDescribes(1);
    Answer();
    EXPECT_EQ(a.Lines(), (std::vector<std::string>{"CallAnswered", "PeerCreated:bob@test"}));
    ZelLocalSourceDisable(&mic);
    ZelSharedPtrDestruct(&mic);
}

/* The answer to the peer's update is built on the signaling thread while a camera is enabled: when
   the camera's description reaches the session first, the answer's, built before it, must not be
   the last the session takes, or the peer never hears of the camera. */
TEST_F(CallTest, ACameraEnabledWhileAnAnswerIsOnItsWayIsInTheLastDescription)
{
    Initiate();
    ZelLocalSource mic, camera;
    ASSERT_NE(ZelCallConstructLocalSource(&a.call, &mic, 0, nullptr, "microphone", nullptr,
                                          ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(ZelCallConstructLocalSource(&a.call, &camera, 2, nullptr, "camera", nullptr,
                                          ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&mic), ZEL_REGISTER_OK);
    Answer();
    bool overtaken = false;
    pair->caller->beforeLocal = [&](const ZelSessionDescription*)
    {
        if (!overtaken)
        {
            overtaken = true;
            EXPECT_EQ(ZelLocalSourceEnable(&camera), ZEL_REGISTER_OK);
        }
    };
    pair->caller->DescriptionChanged(true);
    pair->Sync();
    pair->caller->beforeLocal = nullptr;
    EXPECT_TRUE(overtaken);
    {
        std::lock_guard<std::mutex> hold(pair->caller->m);
        ASSERT_TRUE(pair->caller->local != nullptr);
        EXPECT_EQ(ZelVectorSize(&pair->caller->local->sources), 2u)
            << "the last description the session took";
    }
    for (ZelLocalSource* s : {&camera, &mic})
    {
        ZelLocalSourceDisable(s);
        ZelSharedPtrDestruct(s);
    }
}

TEST_F(CallTest, LocalAddressesWaitForTheFirstRemoteDescription)
{
    Initiate();
    ZelCallImpl* impl = ZelCallGetImpl(&a.call);
    ZelVector<ZelTransportAddress> addresses;
    ZelVectorConstructDefault(&addresses, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelClientUserBuildLocalAddresses(&a.user, &addresses));
    /* Before any description, whatever the media state. */
    EXPECT_TRUE(ZelCallSetLocalTransportAddresses(&a.call, &addresses));
    EXPECT_EQ(ZelVectorSize(&impl->pendingLocalAddresses), ZelVectorSize(&addresses));
    /* A description that takes no address updates drops them, and refuses later ones. */
    CalleeDescribes(1);
    pair->callee->local->iceRestartSupported = 0;
    pair->caller->DescriptionChanged(false);
    pair->Sync();
    EXPECT_EQ(ZelVectorSize(&impl->pendingLocalAddresses), 0u);
    EXPECT_EQ(impl->addressMode, 0);
    EXPECT_FALSE(ZelCallSetLocalTransportAddresses(&a.call, &addresses));
    ZelVectorDestruct(&addresses);
}

TEST_F(CallTest, AnAnswerGivenInsideTheInvitationCarriesTheCallsMediaConnections)
{
    /* The application answers before the incoming path has started the call's media. */
    b.log.hook = [this](const std::string& line) {
        if (line == "InviteToCall")
            EXPECT_TRUE(ZelCallAccept(&b.call));
    };
    ASSERT_NE(ZelCallConstruct(&a.call, &a.user, "bob@test", nullptr, ZEL_TRUE, nullptr, nullptr,
                               ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(ZelCallInitiate(&a.call));
    EXPECT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
    b.log.hook = nullptr;
    pair->Sync();
    EXPECT_EQ(ZelCallGetState(&b.call), ZEL_CALLSTATE_Connected);
    /* The answer is what Alice's side reads as Bob's description: it names his connection. */
    std::lock_guard<std::mutex> hold(pair->callee->m);
    ASSERT_TRUE(pair->callee->local != nullptr);
    EXPECT_TRUE(pair->callee->local->hasConnections);
    EXPECT_EQ(ZelVectorSize(&pair->callee->local->connections), 1u);
}

TEST_F(CallTest, AnIncomingSessionIsAnsweredByWhetherItsMediaStarts)
{
    /* Media starts: 0, and the application got the call first. */
    ASSERT_EQ(b.signaling->Offer(&pair->callee->iface), 0);
    EXPECT_EQ(b.Lines(), std::vector<std::string>{"InviteToCall"});
    ASSERT_NE(b.call.object, nullptr);
    EXPECT_EQ(ZelCallGetState(&b.call), ZEL_CALLSTATE_Idle);
    ZelSharedPtrClear(&b.call);

    /* Media cannot start (a connection without any candidate): 6. */
    ConnectionList broken;
    broken.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
    for (ZelConnectionComponent* c = broken.v.begin[0].components.begin; c != broken.v.begin[0].components.end; ++c)
        ZelVectorClear(&c->candidates);
    ZelVectorAssign(&b.user.mediaConnections, &broken.v);
    b.log.Clear();
    EXPECT_EQ(b.signaling->Offer(&pair->callee->iface), 6);
    EXPECT_EQ(b.Lines(), std::vector<std::string>{"InviteToCall"});
    ZelSharedPtrClear(&b.call);

    /* No session to build a call around: 5, and nothing raised. */
    b.log.Clear();
    EXPECT_EQ(b.signaling->Offer(nullptr), 5);
    EXPECT_TRUE(b.Lines().empty());
}

} // namespace QUILO_UNITY_ID
} // namespace
