#include "api/tests/QuiloRoomTestSupport.h"

#include "api/QuiloCall.h"
#include "api/QuiloParticipant.h"
#include "tests/fakes/QuiloDeviceFakes.h"

#include "tests/support/AllLogLines.h"
#include "tests/support/EventLog.h"
#include "tests/support/ThreadCount.h"
#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fstream>
#include <future>
#include <map>
#include <random>

/* QuiloCallMessageTest.cpp builds it, where the client message's type can be named. */
void QuiloTestConstructClientChatMessage(ZelSharedPtr* handle);

namespace
{
namespace QUILO_UNITY_ID
{

using quilo_room_test::Services;

/* What the application heard, from any thread. */
struct Heard : e2e::EventLog
{
    QuiloCall offered{};
    QuiloCall created{};
    Heard() { limit = std::chrono::seconds(30); }
};
Heard* gHeard = nullptr;

std::string Who_(QuiloCall* call)
{
    return ZelStringCStr(QuiloUserGetId(const_cast<QuiloUser*>(QuiloCallGetUser(call))));
}

void OnInitiated(QuiloCall* call, QuiloCallInitiatedResult result, QuiloParticipant* participant)
{
    gHeard->Add(Who_(call) + " initiated " + std::to_string(result) + " " +
                (participant != nullptr ? "participant" : "none"));
}
/* Set by a test whose application lets go of the caller's call inside the call's own end. */
std::atomic<bool> gReleaseCallerOnEnd{false};

void OnEnded(QuiloCall* call, QuiloParticipant*, QuiloCallEndReason reason)
{
    const std::string line = Who_(call) + " ended " + std::to_string(reason);
    /* The flag first: other tests let go of the caller's call on their own thread meanwhile. */
    if (gReleaseCallerOnEnd && gHeard->created.object == call->object && gReleaseCallerOnEnd.exchange(false))
        ZelSharedPtrClear(&gHeard->created);
    gHeard->Add(line);
}
void OnCreated(QuiloUser*, QuiloCall* call, QuiloUserCallCreateResult result, const ZelString* token)
{
    ZelSharedPtrConstructCopy(&gHeard->created, call);
    gHeard->Add("created " + std::to_string(result) + " " + ZelStringCStr(token));
}
void OnOffered(QuiloUser*, QuiloCall* call, const QuiloContact* caller)
{
    ZelSharedPtrConstructCopy(&gHeard->offered, call);
    gHeard->Add(std::string("offered by ") + (caller != nullptr ? ZelStringCStr(&caller->id) : "nobody"));
}

/* Ann calls Bob: two users of one endpoint over scripted signaling, and the two sessions of the call. */
class CallTest : public ::testing::Test
{
  protected:
    Services services;
    Heard heard;
    QuiloEndpoint endpoint{};
    QuiloUser ann{}, bob{};
    scripted::User* annSignaling = nullptr;
    scripted::User* bobSignaling = nullptr;
    std::unique_ptr<scripted::SessionPair> pair;

    void SetUp() override
    {
        gHeard = &heard;
        QuiloFakeDeviceCallsClear();
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, QUILO_LOCALRENDERERVIEWSTYLE_Default, 0, "error",
                                         nullptr, nullptr, ZelAllocatorGetDefault()),
                  nullptr);
        StartUsers();
    }
    /* Both users logged in, and the two sessions of the next call. */
    void StartUsers()
    {
        ASSERT_NE(QuiloUserConstruct(&ann, &endpoint, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(QuiloUserConstruct(&bob, &endpoint, ZelAllocatorGetDefault()), nullptr);
        LogIn(&ann, "ann", &annSignaling);
        LogIn(&bob, "bob", &bobSignaling);
        pair = std::make_unique<scripted::SessionPair>("ann", "bob");
        annSignaling->sessions = [this](const std::string&) { return pair->caller->Acquire(); };
        QuiloUserRegisterCallEventListener(&bob, OnOffered);
    }
    void TearDown() override
    {
        for (QuiloCall* c : {&heard.offered, &heard.created})
            if (c->object != nullptr)
                QuiloCallHangUp(c);
        if (pair)
            pair->Sync();
        ZelSharedPtrClear(&heard.offered);
        ZelSharedPtrClear(&heard.created);
        if (pair)
            pair->Sync();
        QuiloUserDestruct(&ann);
        QuiloUserDestruct(&bob);
        QuiloEndpointDestruct(&endpoint);
        QuiloUserAwaitReleases_(); /* nothing of the user runs on after the test */
        pair.reset();
        gHeard = nullptr;
        EXPECT_EQ(QuiloClientGetStartCount(), 0) << "a call or user of the test still holds the engine";
    }
    void LogIn(QuiloUser* user, const char* name, scripted::User** signaling)
    {
        ASSERT_TRUE(QuiloUserLogin(user, name, "pw", "example.com", 0, "xmpp", nullptr, nullptr, nullptr,
                                   nullptr, nullptr));
        *signaling = services.Last();
        (*signaling)->LoginCompleted(0);
        for (int i = 0; i < 3000 && QuiloUserGetState_(user) != QUILO_USERSTATE_LoggedIn; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(QuiloUserGetState_(user), QUILO_USERSTATE_LoggedIn);
        (*signaling)->Sync();
    }
    /* Ann's call goes out; Bob is offered it. */
    void Ring()
    {
        ASSERT_TRUE(QuiloUserCreateCall(&ann, "bob", "token-1", OnCreated));
        ASSERT_TRUE(heard.WaitFor("created 0 token-1"));
        ASSERT_EQ(QuiloCallGetState_(&heard.created), QUILO_CALL_Calling);
        ASSERT_TRUE(QuiloCallInitiate(&heard.created, OnInitiated, OnEnded));
        ASSERT_EQ(bobSignaling->Offer(&pair->callee->iface), 0);
        ASSERT_TRUE(heard.WaitFor("offered by ann"));
        ASSERT_EQ(QuiloCallGetState_(&heard.offered), QUILO_CALL_Calling);
    }
    void Answer()
    {
        ASSERT_TRUE(QuiloCallAccept(&heard.offered, OnInitiated, OnEnded));
        ASSERT_TRUE(heard.WaitFor("ann initiated 0 participant"));
        ASSERT_TRUE(heard.WaitFor("bob initiated 0 participant"));
        pair->Sync();
    }
    size_t Count(const char* prefix) { return QuiloFakeDeviceCallsStartingWith(prefix).size(); }
};

TEST_F(CallTest, BothEndsEnterWithTheirPeerAndTheHangUpEndsTheCaller)
{
    Ring();
    ZelVector_QuiloParticipant participants;
    ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&participants),
                              ZelAllocatorGetDefault());
    ZelVector_QuiloRemoteRenderer renderers;
    ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&renderers),
                              ZelAllocatorGetDefault());
    /* Before entering, the getters leave the vectors alone. */
    EXPECT_FALSE(QuiloCallGetParticipants(&heard.created, &participants));
    EXPECT_FALSE(QuiloCallGetRemoteRenderers(&heard.created, &renderers));
    EXPECT_STREQ(QuiloCallGetSubject(&heard.created), "");
    EXPECT_FALSE(QuiloCallSetSubject(&heard.created, "x"));
    Answer();
    for (QuiloCall* c : {&heard.created, &heard.offered})
    {
        EXPECT_EQ(QuiloCallGetState_(c), QUILO_CALL_Entered);
        EXPECT_TRUE(QuiloCallGetParticipants(c, &participants));
        EXPECT_TRUE(QuiloCallGetRemoteRenderers(c, &renderers));
        /* Its weak reference to itself leads back to this handle. */
        ZelSharedPtr self;
        ASSERT_NE(ZelSharedPtrConstructFromWeakPtr(&self, QuiloCallGetSelfWeak_(c)), nullptr);
        EXPECT_EQ(self.object, c->object);
        ZelSharedPtrDestruct(&self);
    }
    EXPECT_EQ(participants.end - participants.begin, 2);
    EXPECT_EQ(Count("QuiloRemoteRendererConstructInCall"), 2u);
    EXPECT_EQ(Count("QuiloRemoteSpeakerConstructInCall"), 2u);

    QuiloCallHangUp(&heard.offered);
    ASSERT_TRUE(heard.WaitFor("ann ended 5"));
    pair->Sync();
    EXPECT_EQ(QuiloCallGetState_(&heard.offered), QUILO_CALL_Ended);
    EXPECT_EQ(QuiloCallGetState_(&heard.created), QUILO_CALL_Ended);
    EXPECT_FALSE(QuiloCallGetRemoteRenderers(&heard.created, &renderers));
    ZelVectorDestruct(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&participants));
    ZelVectorDestruct(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&renderers));
}

/* A callee the service makes no session for is a failure the application hears only from the
   result: no call object and no onCallCreated. */
TEST_F(CallTest, NoSessionForTheCalleeFailsAndMakesNoCall)
{
    annSignaling->sessions = [](const std::string&) -> ZelSignalingSession* { return nullptr; };
    EXPECT_FALSE(QuiloUserCreateCall(&ann, "bob", "token-2", OnCreated));
    EXPECT_EQ(heard.All(), std::vector<std::string>{});
    EXPECT_EQ(heard.created.object, nullptr);
    ZelVector<ZelSharedPtr> calls;
    ZelVectorConstructDefault(&calls, ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloUserGetCalls_(&ann, &calls));
    EXPECT_EQ(ZelVectorSize(&calls), 0u);
    ZelVectorDestruct(&calls);
}

/* The peer sends a camera only when asked. A renderer that gives the peer's camera a size (a frame
   listener has no tiled layout to process it later) has the call ask the peer for it at once, with
   the size the resource manager settles on. */
TEST_F(CallTest, APeerCameraGivenASizeIsAskedForAtOnce)
{
    /* Bob's description as Ann's session reports it: one camera. */
    pair->caller->remoteOverride = [](ZelSessionDescription* out) {
        ZelString id;
        ZelStringConstructCStr(&id, "4242", ZelAllocatorGetDefault());
        ZelSource camera;
        bool ok = ZelSourceConstruct(&camera, ZEL_SOURCETYPE_InteractiveVideo, &id, ZelAllocatorGetDefault()) != NULL;
        if (ok)
        {
            ZelSourceSetSsrc(&camera, 4242);
            ok = ZelVectorPushBack(&out->sources, &camera);
            out->hasSources = 1;
            out->showOnRequest = 1;
            ZelSourceDestruct(&camera);
        }
        ZelStringDestruct(&id);
        return ok;
    };
    Ring();
    Answer();
    ZelVector<ZelSharedPtr> participants;
    ZelVectorConstructDefault(&participants, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloCallGetParticipants(&heard.created,
                                         reinterpret_cast<ZelVector_QuiloParticipant*>(&participants)));
    ASSERT_EQ(ZelVectorSize(&participants), 1u);
    ZelVector_ZelRemoteSource sources;
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    const ZelRemoteParticipant* remote = QuiloParticipantGetRemoteParticipant(participants.begin);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(ZelRemoteParticipantGetSources(remote, &sources));
    ASSERT_EQ(ZelVectorSize(&sources), 1u);

    EXPECT_EQ(pair->caller->recorder.Count("Show"), 0);
    EXPECT_TRUE(QuiloParticipantUpdateVideoSinkConstraints(participants.begin, 320, 180, 66666666, sources.begin));
    EXPECT_EQ(pair->caller->recorder.Count("Show(4242)"), 1) << ::testing::PrintToString(pair->caller->recorder.Calls());
    ZelVectorDestruct(&sources);
    ZelVectorDestruct(&participants);
}

TEST_F(CallTest, StateTransitionsAsATable)
{
    Ring();
    QuiloCall* call = &heard.offered;
    struct Step
    {
        const char* what;
        std::function<void()> run;
        QuiloCallState state;
        size_t renderersBuilt;
    };
    const Step steps[] = {
        {"calling changes nothing", [&] { EXPECT_TRUE(QuiloCallSetState_(call, QUILO_CALL_Calling)); },
         QUILO_CALL_Calling, 0},
        /* Both ends enter: one pair each. */
        {"accept enters", [&] { Answer(); }, QUILO_CALL_Entered, 2},
        {"enable twice is refused", [&] { EXPECT_FALSE(QuiloCallEnableMedia(call)); }, QUILO_CALL_Entered, 2},
        {"a second enter builds no second pair",
         [&] { EXPECT_TRUE(QuiloCallSetState_(call, QUILO_CALL_Entered)); }, QUILO_CALL_Entered, 2},
        {"end reason 7 passes through", [&] { QuiloCallEnded_(call, static_cast<QuiloCallEndReason>(7)); },
         QUILO_CALL_Ended, 2},
        {"ending twice is harmless", [&] { EXPECT_TRUE(QuiloCallSetState_(call, QUILO_CALL_Ended)); },
         QUILO_CALL_Ended, 2},
        {"a session end after the end is not reported",
         [&] { QuiloCallEnded_(call, QUILO_CALLENDREASON_Ended); }, QUILO_CALL_Ended, 2},
    };
    for (const Step& s : steps)
    {
        s.run();
        EXPECT_EQ(QuiloCallGetState_(call), s.state) << s.what;
        EXPECT_EQ(Count("QuiloRemoteRendererConstructInCall"), s.renderersBuilt) << s.what;
    }
    EXPECT_TRUE(heard.WaitFor("bob ended 7"));
    const std::vector<std::string> lines = heard.All();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("bob ended", 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
}

/* A hang-up tells the application nothing itself: the session's end after it is its one end report. */
TEST_F(CallTest, TheSessionEndAfterAHangUpIsReportedOnce)
{
    Ring();
    Answer();
    QuiloCallHangUp(&heard.offered);
    pair->Sync();
    QuiloCallEnded_(&heard.offered, QUILO_CALLENDREASON_Ended);
    QuiloCallEnded_(&heard.offered, QUILO_CALLENDREASON_ConnectionLost);
    const std::vector<std::string> lines = heard.All();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("bob ended", 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(QuiloCallGetState_(&heard.offered), QUILO_CALL_Ended);
}

TEST_F(CallTest, DevicesWaitForEnteringAndThePeerReachesLocalRenderers)
{
    QuiloLocalCamera camera;
    QuiloLocalWindowShare share;
    QuiloLocalRenderer renderer;
    QuiloFakeObjectConstruct(&camera, "cam");
    QuiloFakeObjectConstruct(&share, "share");
    QuiloFakeObjectConstruct(&renderer, "view");
    Ring();
    QuiloCallAddLocalCamera(&heard.offered, &camera);
    QuiloCallAddLocalCamera(&heard.offered, &camera); /* listed once */
    QuiloCallAddLocalWindowShare(&heard.offered, &share);
    EXPECT_EQ(Count("QuiloLocalCameraAddToRemoteRenderer"), 0u);
    Answer();
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloLocal"),
              (std::vector<std::string>{"QuiloLocalCameraAddToRemoteRenderer cam remote renderer",
                                        "QuiloLocalWindowShareAddToRemoteRenderer share remote renderer"}));
    QuiloCallDisableMedia(&heard.offered);
    EXPECT_EQ(Count("QuiloLocalCameraRemoveFromRemoteRenderer"), 1u);
    QuiloCallRemoveLocalCamera(&heard.offered, &camera);
    EXPECT_EQ(Count("QuiloLocalCameraRemoveFromRemoteRenderer"), 1u);
    QuiloCallRemoveLocalCamera(&heard.offered, &camera); /* no longer listed: nothing */
    QuiloCallAddLocalRenderer(&heard.offered, &renderer);
    EXPECT_EQ(Count("QuiloRemoteWindowShareAddToLocalRenderer"), 0u);
    /* The static count never goes below zero. */
    QuiloCallUpdateStaticSourceCount_(&heard.offered, ZEL_FALSE);
    EXPECT_EQ(static_cast<QuiloCallImpl*>(heard.offered.object)->staticSourceCount, 0u);
    QuiloCallUpdateStaticSourceCount_(&heard.offered, ZEL_TRUE);
    EXPECT_EQ(static_cast<QuiloCallImpl*>(heard.offered.object)->staticSourceCount, 1u);
    /* A device selected while media is off waits for it: enabling attaches it once, not twice. */
    QuiloLocalMicrophone microphone;
    QuiloFakeObjectConstruct(&microphone, "mic");
    QuiloCallAddLocalMicrophone(&heard.offered, &microphone);
    EXPECT_EQ(Count("QuiloLocalMicrophoneAddToRemoteSpeaker"), 0u);
    EXPECT_TRUE(QuiloCallEnableMedia(&heard.offered));
    EXPECT_EQ(Count("QuiloLocalMicrophoneAddToRemoteSpeaker"), 1u);
    QuiloCallRemoveLocalMicrophone(&heard.offered, &microphone);
    EXPECT_EQ(Count("QuiloLocalMicrophoneRemoveFromRemoteSpeaker"), 1u);
    QuiloCallRemoveLocalWindowShare(&heard.offered, &share);
    QuiloCallRemoveLocalRenderer(&heard.offered, &renderer);
    for (ZelSharedPtr* d : {&camera, &share, &renderer, &microphone})
        ZelSharedPtrDestruct(d);
}

/* The names of the devices a room lists, through one of its typed getters. */
template <typename Vector>
std::vector<std::string> RoomLists_(QuiloRoom* room, void (*get)(QuiloRoom*, Vector*))
{
    Vector devices;
    ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&devices), ZelAllocatorGetDefault());
    get(room, &devices);
    std::vector<std::string> names;
    for (ZelSharedPtr* d = devices.begin; d != devices.end; ++d)
        names.push_back(QuiloFakeObjectName(d));
    ZelVectorDestruct(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&devices));
    return names;
}

TEST_F(CallTest, AdvancedSelectionReachesEveryRoomAndCallOfEveryUser)
{
    QuiloRoom room{};
    ASSERT_NE(
        QuiloRoomConstructFromId(&room, &ann, "room@conference.test", nullptr, ZelAllocatorGetDefault()),
        nullptr);
    QuiloUserAddRoom_(&ann, &room, &room.implementation->id); /* as entering would */
    Ring();
    Answer();
    QuiloLocalCamera camera;
    QuiloLocalMicrophone microphone;
    QuiloLocalSpeaker speaker;
    QuiloLocalRenderer renderer;
    QuiloLocalWindowShare share;
    QuiloLocalMonitor monitor;
    for (auto [d, name] : {std::pair<ZelSharedPtr*, const char*>{&camera, "cam"},
                           {&microphone, "mic"},
                           {&speaker, "spk"},
                           {&renderer, "view"},
                           {&share, "share"},
                           {&monitor, "mon"}})
        QuiloFakeObjectConstruct(d, name);
    QuiloFakeDeviceCallsClear();
    /* The room lists each kind through its endpoint-side entry; both users' calls list it. */
    QuiloEndpointLocalCameraSelectAdvanced(&endpoint, &camera);
    QuiloEndpointLocalMicrophoneSelectAdvanced(&endpoint, &microphone, ZEL_FALSE);
    QuiloEndpointLocalSpeakerSelectAdvanced(&endpoint, &speaker);
    QuiloEndpointLocalRendererSelectAdvanced(&endpoint, &renderer);
    QuiloEndpointLocalWindowShareSelectAdvanced(&endpoint, &share);
    QuiloEndpointLocalMonitorSelectAdvanced(&endpoint, &monitor);
    EXPECT_EQ(RoomLists_(&room, QuiloRoomGetSelectedLocalCameras), std::vector<std::string>{"cam"});
    EXPECT_EQ(RoomLists_(&room, QuiloRoomGetSelectedLocalMicrophones), std::vector<std::string>{"mic"});
    EXPECT_EQ(RoomLists_(&room, QuiloRoomGetSelectedLocalSpeakers), std::vector<std::string>{"spk"});
    EXPECT_EQ(RoomLists_(&room, QuiloRoomGetSelectedLocalRenderers), std::vector<std::string>{"view"});
    EXPECT_EQ(RoomLists_(&room, QuiloRoomGetSelectedLocalWindowShares), std::vector<std::string>{"share"});
    EXPECT_EQ(RoomLists_(&room, QuiloRoomGetSelectedLocalMonitors), std::vector<std::string>{"mon"});
    /* Selected for echo cancellation, the microphone pairs with the room's speaker. */
    EXPECT_EQ(Count("QuiloLocalMicrophonePairWithSpeaker_ mic spk 1"), 1u);
    for (const char* sent :
         {"QuiloLocalCameraAddToRemoteRenderer cam", "QuiloLocalMicrophoneAddToRemoteSpeaker mic",
          "QuiloLocalWindowShareAddToRemoteRenderer share", "QuiloLocalMonitorAddToRemoteRenderer mon"})
        EXPECT_EQ(Count(sent), 2u) << sent;
    for (QuiloCall* c : {&heard.created, &heard.offered})
    {
        QuiloCallImpl* impl = static_cast<QuiloCallImpl*>(c->object);
        for (ZelVector<ZelSharedPtr>* list :
             {&impl->localCameras, &impl->localMicrophones, &impl->localSpeakers, &impl->localRenderers,
              &impl->localWindowShares, &impl->localMonitors})
            EXPECT_EQ(list->end - list->begin, 1);
    }

    /* Added again, the devices stay listed once; an unselect takes them out again, the camera as
       unselected, the microphone as gone. */
    QuiloRoomAddLocalCamera(&room, &camera, ZEL_FALSE);
    QuiloRoomAddLocalMicrophone(&room, &microphone, ZEL_FALSE, ZEL_TRUE);
    ASSERT_EQ(RoomLists_(&room, QuiloRoomGetSelectedLocalCameras), std::vector<std::string>{"cam"});
    ASSERT_EQ(RoomLists_(&room, QuiloRoomGetSelectedLocalMicrophones), std::vector<std::string>{"mic"});
    QuiloFakeDeviceCallsClear();
    QuiloEndpointLocalCameraUnselectAdvanced(&endpoint, &camera);
    QuiloEndpointLocalMicrophoneUnselectAdvanced_(&endpoint, &microphone, ZEL_TRUE);
    EXPECT_TRUE(RoomLists_(&room, QuiloRoomGetSelectedLocalCameras).empty());
    EXPECT_TRUE(RoomLists_(&room, QuiloRoomGetSelectedLocalMicrophones).empty());
    EXPECT_EQ(Count("QuiloLocalCameraRemoveFromRemoteRenderer cam"), 2u);
    EXPECT_EQ(Count("QuiloLocalMicrophoneRemoveFromRemoteSpeaker mic"), 2u);
    for (QuiloCall* c : {&heard.created, &heard.offered})
    {
        QuiloCallImpl* impl = static_cast<QuiloCallImpl*>(c->object);
        EXPECT_EQ(impl->localCameras.end - impl->localCameras.begin, 0);
        EXPECT_EQ(impl->localMicrophones.end - impl->localMicrophones.begin, 0);
    }
    QuiloEndpointLocalSpeakerUnselectAdvanced(&endpoint, &speaker);
    QuiloEndpointLocalRendererUnselectAdvanced_(&endpoint, &renderer, ZEL_FALSE);
    QuiloEndpointLocalWindowShareUnselectAdvanced(&endpoint, &share);
    QuiloEndpointLocalMonitorUnselectAdvanced(&endpoint, &monitor);
    for (QuiloCall* c : {&heard.created, &heard.offered})
    {
        QuiloCallImpl* impl = static_cast<QuiloCallImpl*>(c->object);
        for (ZelVector<ZelSharedPtr>* list :
             {&impl->localCameras, &impl->localMicrophones, &impl->localSpeakers, &impl->localRenderers,
              &impl->localWindowShares, &impl->localMonitors})
            EXPECT_EQ(list->end - list->begin, 0);
    }
    QuiloRoomDestruct(&room);
    for (ZelSharedPtr* d : {&camera, &microphone, &speaker, &renderer, &share, &monitor})
        ZelSharedPtrDestruct(d);
}

TEST_F(CallTest, PeerSourceEventsDoNothingOnceTheEndpointIsGone)
{
    Ring();
    Answer();
    QuiloCall* call = &heard.offered;
    QuiloLocalRenderer renderer;
    QuiloLocalSpeaker speaker;
    QuiloRemoteCamera camera;
    QuiloRemoteWindowShare share;
    QuiloRemoteMicrophone microphone;
    for (auto [d, name] : {std::pair<ZelSharedPtr*, const char*>{&renderer, "view"},
                           {&speaker, "spk"},
                           {&camera, "peer cam"},
                           {&share, "peer share"},
                           {&microphone, "peer mic"}})
        QuiloFakeObjectConstruct(d, name);
    QuiloCallAddLocalRenderer(call, &renderer);
    QuiloCallAddLocalSpeaker(call, &speaker);
    /* The user holds the endpoint, so only the call's own reference can be one that no longer locks. */
    ZelSharedPtr stand;
    QuiloFakeObjectConstruct(&stand, "gone");
    ZelWeakPtr gone;
    ZelWeakPtrConstructFromSharedPtr(&gone, &stand);
    ZelSharedPtrDestruct(&stand);
    QuiloCallImpl* impl = static_cast<QuiloCallImpl*>(call->object);
    std::swap(impl->endpoint, gone);
    QuiloFakeDeviceCallsClear();
    QuiloCallOnRemoteCameraAdded_(call, &camera, nullptr);
    QuiloCallOnRemoteCameraUpdated_(call, &camera, nullptr, QUILO_DEVICESTATE_Paused);
    QuiloCallOnRemoteCameraRemoved_(call, &camera, nullptr);
    QuiloCallOnRemoteWindowShareAdded_(call, &share, nullptr);
    QuiloCallOnRemoteWindowShareUpdated_(call, &share, nullptr, QUILO_DEVICESTATE_Paused);
    QuiloCallOnRemoteWindowShareRemoved_(call, &share, nullptr);
    QuiloCallOnRemoteMicrophoneAdded_(call, &microphone, nullptr);
    QuiloCallOnRemoteMicrophoneUpdated_(call, &microphone, nullptr, QUILO_DEVICESTATE_Paused);
    QuiloCallOnRemoteMicrophoneRemoved_(call, &microphone, nullptr);
    EXPECT_EQ(QuiloFakeDeviceCalls(), std::vector<std::string>{});
    std::swap(impl->endpoint, gone);
    ZelWeakPtrDestruct(&gone);
    /* With the endpoint back, the same event reaches the call's renderer. */
    QuiloCallOnRemoteCameraAdded_(call, &camera, nullptr);
    EXPECT_EQ(Count("QuiloRemoteCameraAddToLocalRenderer peer cam view"), 1u);
    QuiloCallOnRemoteCameraRemoved_(call, &camera, nullptr);
    QuiloCallRemoveLocalRenderer(call, &renderer);
    QuiloCallRemoveLocalSpeaker(call, &speaker);
    for (ZelSharedPtr* d : {&renderer, &speaker, &camera, &share, &microphone})
        ZelSharedPtrDestruct(d);
}

/* What a remote-device listener hears when it registers: "<device> user:<id> call:<owner> room:<owner>
   [participant:<owner>]", the owners named by the test. */
std::map<const void*, std::string> gOwnerNames;
std::vector<std::string> gReplayed;

std::string OwnerName_(const void* object)
{
    auto it = gOwnerNames.find(object);
    return object == nullptr ? "NULL" : it != gOwnerNames.end() ? it->second : "?";
}
void ReplayedSink_(const QuiloEndpoint*, const ZelSharedPtr* device, const QuiloUser* user, const QuiloCall* call,
                   const QuiloRoom* room)
{
    gReplayed.push_back(std::string(QuiloFakeObjectName(device)) +
                        " user:" + (user != nullptr ? ZelStringCStr(QuiloUserGetId(const_cast<QuiloUser*>(user))) : "NULL") +
                        " call:" + OwnerName_(call != nullptr ? call->object : nullptr) +
                        " room:" + OwnerName_(room != nullptr ? room->implementation : nullptr));
}
void ReplayedSource_(const QuiloEndpoint* endpoint, const ZelSharedPtr* device, const QuiloUser* user,
                     const QuiloCall* call, const QuiloRoom* room, const QuiloParticipant* participant)
{
    ReplayedSink_(endpoint, device, user, call, room);
    gReplayed.back() += " participant:" + OwnerName_(participant != nullptr ? participant->object : nullptr);
}
std::vector<std::string> TakeReplayed_()
{
    std::vector<std::string> lines = std::exchange(gReplayed, {});
    std::sort(lines.begin(), lines.end());
    return lines;
}

/* A listener registered late hears every remote device the endpoint lists with its owners: the room of
   the device's participant or sink while that room lives, else its call and the call's user. */
TEST_F(CallTest, RemoteDevicesAreReplayedWithTheirRoomOrElseTheirCall)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    Ring();
    Answer();
    QuiloRoom room{}, goneRoom{};
    ASSERT_NE(QuiloRoomConstructFromId(&room, &ann, "room@conference.test", nullptr, a), nullptr);
    ASSERT_NE(QuiloRoomConstructFromId(&goneRoom, &ann, "gone@conference.test", nullptr, a), nullptr);
    /* Bob in Ann's call, and two members of Ann's rooms. */
    ZelVector<ZelSharedPtr> participants;
    ZelVectorConstructDefault(&participants, a);
    ASSERT_TRUE(QuiloCallGetParticipants(&heard.created, reinterpret_cast<ZelVector_QuiloParticipant*>(&participants)));
    ASSERT_EQ(ZelVectorSize(&participants), 1u);
    ZelRemoteParticipant carol = quilo_room_test::RemoteParticipant("p1", "Carol", nullptr);
    ZelRemoteParticipant dave = quilo_room_test::RemoteParticipant("p2", "Dave", nullptr);
    QuiloParticipant inRoom, inGoneRoom;
    ASSERT_NE(QuiloParticipantConstructInRoom(&inRoom, QuiloRoomGetWeakReference(&room), &carol, a), nullptr);
    ASSERT_NE(QuiloParticipantConstructInRoom(&inGoneRoom, QuiloRoomGetWeakReference(&goneRoom), &dave, a), nullptr);
    gOwnerNames = {{heard.created.object, "ann's call"}, {heard.offered.object, "bob's call"},
                   {room.implementation, "room"},        {participants.begin->object, "bob"},
                   {inRoom.object, "carol"},             {inGoneRoom.object, "dave"}};

    /* Beside the renderers of both calls: one of the room, and one of Bob's call whose room goes. */
    QuiloRemoteRenderer roomRenderer, callRenderer;
    QuiloFakeObjectConstruct(&roomRenderer, "room renderer");
    QuiloFakeObjectConstruct(&callRenderer, "call renderer");
    QuiloFakeObjectSetRoom(&roomRenderer, &room);
    QuiloFakeObjectSetRoom(&callRenderer, &goneRoom);
    QuiloFakeObjectSetCall(&callRenderer, &heard.offered);
    QuiloEndpointOnRemoteRendererAdded_(&endpoint, &roomRenderer, &ann, nullptr, &room);
    QuiloEndpointOnRemoteRendererAdded_(&endpoint, &callRenderer, &bob, &heard.offered, nullptr);
    QuiloRemoteCamera callCamera, roomCamera, goneCamera;
    const std::pair<QuiloRemoteCamera*, const QuiloParticipant*> cameras[] = {
        {&callCamera, participants.begin}, {&roomCamera, &inRoom}, {&goneCamera, &inGoneRoom}};
    QuiloFakeObjectConstruct(&callCamera, "call camera");
    QuiloFakeObjectConstruct(&roomCamera, "room camera");
    QuiloFakeObjectConstruct(&goneCamera, "gone camera");
    for (auto [camera, participant] : cameras)
    {
        QuiloFakeObjectSetParticipant(camera, participant);
        QuiloEndpointOnRemoteCameraAdded_(&endpoint, camera, nullptr, nullptr, nullptr, participant);
    }
    QuiloRoomDestruct(&goneRoom);
    ASSERT_EQ(QuiloRoomConstructFromWeakPtr_(&goneRoom, QuiloParticipantGetRoom(&inGoneRoom)), nullptr);

    {
        /* Every recorded renderer is announced, also to a listener without onAdded. */
        e2e::AllLog log;
        ASSERT_TRUE(QuiloEndpointRegisterRemoteRendererEventListener(&endpoint, nullptr, nullptr));
        EXPECT_EQ(log.Containing("QuiloEndpointOnRemoteRendererAdded"), 4u);
    }
    gReplayed.clear();
    ASSERT_TRUE(QuiloEndpointRegisterRemoteRendererEventListener(&endpoint, ReplayedSink_, nullptr));
    EXPECT_EQ(TakeReplayed_(), (std::vector<std::string>{"call renderer user:bob call:bob's call room:NULL",
                                                         "remote renderer user:ann call:ann's call room:NULL",
                                                         "remote renderer user:bob call:bob's call room:NULL",
                                                         "room renderer user:ann call:NULL room:room"}));
    ASSERT_TRUE(QuiloEndpointRegisterRemoteCameraEventListener(&endpoint, ReplayedSource_, nullptr, nullptr));
    EXPECT_EQ(TakeReplayed_(),
              (std::vector<std::string>{"call camera user:ann call:ann's call room:NULL participant:bob",
                                        "gone camera user:NULL call:NULL room:NULL participant:dave",
                                        "room camera user:ann call:NULL room:room participant:carol"}));

    QuiloEndpointUnregisterRemoteRendererEventListener(&endpoint);
    QuiloEndpointUnregisterRemoteCameraEventListener(&endpoint);
    for (auto [camera, participant] : cameras)
    {
        QuiloEndpointOnRemoteCameraRemoved_(&endpoint, camera, nullptr, nullptr, nullptr, participant);
        ZelSharedPtrDestruct(camera);
    }
    for (QuiloRemoteRenderer* r : {&roomRenderer, &callRenderer})
    {
        QuiloEndpointOnRemoteRendererRemoved_(&endpoint, r, nullptr, nullptr, nullptr);
        ZelSharedPtrDestruct(r);
    }
    for (QuiloParticipant* p : {&inRoom, &inGoneRoom})
    {
        QuiloParticipantStopMedia_(p);
        QuiloParticipantDestruct(p);
    }
    ZelSharedPtrDestruct(&carol);
    ZelSharedPtrDestruct(&dave);
    ZelVectorDestruct(&participants);
    QuiloRoomDestruct(&room);
    gOwnerNames.clear();
}

/* The client call's resource changes have the endpoint re-plan its local video sources on its worker;
   a client call that outlives its call reaches nothing. */
TEST_F(CallTest, ResourceChangesOfTheClientCallReconfigureTheLocalVideoSources)
{
    QuiloLocalCamera camera;
    QuiloFakeObjectConstruct(&camera, "cam");
    QuiloEndpointDeviceManagerLocalCameraEvent(&endpoint, &camera, QUILO_DEVICESTATE_Added);
    Ring();
    ZelCall zelCall;
    ZelSharedPtrConstructCopy(&zelCall, QuiloCallGetZelCall(&heard.created));
    const ZelCallImpl* client = ZelCallGetImpl(&zelCall);
    /* As the client call raises it when its media session's resources change. */
    auto reconfigured = [&] {
        QuiloFakeDeviceCallsClear();
        if (client->videoSourcesReconfigure != nullptr)
            client->videoSourcesReconfigure(&zelCall, client->videoSourcesReconfigureData);
        /* The worker runs one job at a time, in order: this one runs after any the event queued. */
        static std::promise<void>* gDrained;
        std::promise<void> drained;
        gDrained = &drained;
        ZelProperties none;
        ZelPropertiesConstruct(&none, ZelAllocatorGetDefault());
        EXPECT_TRUE(QuiloEndpointExecuteAsync(&endpoint, [](ZelProperties*) { gDrained->set_value(); }, &none, 0));
        ZelPropertiesDestruct(&none);
        EXPECT_EQ(drained.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return QuiloFakeDeviceCallsStartingWith("QuiloLocalCameraReconfigureAsync");
    };
    EXPECT_EQ(reconfigured(), std::vector<std::string>{"QuiloLocalCameraReconfigureAsync cam"});

    ZelWeakPtr gone;
    ZelWeakPtrConstructFromSharedPtr(&gone, &heard.created);
    QuiloCallHangUp(&heard.created);
    pair->Sync();
    ZelSharedPtrClear(&heard.created);
    ZelSharedPtr still;
    for (int i = 0; i < 6000 && ZelSharedPtrConstructFromWeakPtr(&still, &gone) != nullptr; ++i)
    {
        ZelSharedPtrDestruct(&still);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ZelSharedPtrConstructFromWeakPtr(&still, &gone), nullptr) << "the call record is still held";
    EXPECT_TRUE(reconfigured().empty());
    ZelWeakPtrDestruct(&gone);
    ZelSharedPtrDestruct(&zelCall);
    ZelSharedPtrDestruct(&camera);
}

TEST_F(CallTest, MediaFailureEndsEveryCallAndHangsItUp)
{
    Ring();
    Answer();
    EXPECT_TRUE(QuiloEndpointDeviceManagerMediaFailedEvent(&endpoint));
    EXPECT_TRUE(heard.WaitFor("ann ended 1"));
    EXPECT_TRUE(heard.WaitFor("bob ended 1"));
    pair->Sync();
    EXPECT_EQ(QuiloCallGetState_(&heard.created), QUILO_CALL_Ended);
    EXPECT_EQ(QuiloCallGetState_(&heard.offered), QUILO_CALL_Ended);
}


/* Each round calls, then lets go of both calls, ended first or not, and lets go of two devices and both
   users, the test's own references included, from four threads at points a seeded draw picks, while the
   sessions raise events and the endpoint walks its calls. */
TEST_F(CallTest, ReleasedAtRandomPointsAcrossThreadsLeavesNothingBehind)
{
    QuiloEndpointImpl* endpointImpl = static_cast<QuiloEndpointImpl*>(endpoint.object);
    for (unsigned seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 draw(seed);
        auto point = [&] { return static_cast<int>(draw() % 12); };
        {
            std::lock_guard<std::mutex> hold(heard.m);
            heard.events.clear();
        }
        Ring();
        Answer();
        ASSERT_GE((size_t)e2e::ThreadsNamed("Update audio"), 1u);
        QuiloCall caller, callee;
        ZelSharedPtrConstructCopy(&caller, &heard.created);
        ZelSharedPtrConstructCopy(&callee, &heard.offered);
        ZelSharedPtrClear(&heard.created);
        ZelSharedPtrClear(&heard.offered);
        QuiloLocalCamera camera;
        QuiloLocalMicrophone microphone;
        QuiloRemoteCamera remoteCamera;
        QuiloFakeObjectConstruct(&camera, "cam");
        QuiloFakeObjectConstruct(&microphone, "mic");
        QuiloFakeObjectConstruct(&remoteCamera, "peer cam");
        const int callerAt = point(), calleeAt = point(), devicesAt = point(), annAt = point(),
                  bobAt = point();
        const bool calleeRejects = draw() % 2 == 0;
        /* Each call is ended before it is let go, or only let go. */
        const int callerEnds = static_cast<int>(draw() % 2), calleeEnds = static_cast<int>(draw() % 2);

        /* A call's own thread: media on and off and the peer's camera, until it lets the call go. */
        auto useCall = [&](QuiloCall* call, int releaseAt, bool reject, int end)
        {
            for (int i = 0; i < 12 && i != releaseAt; ++i)
            {
                (i % 2 == 0 ? QuiloCallDisableMedia(call) : (void)QuiloCallEnableMedia(call));
                QuiloCallOnRemoteCameraAdded_(call, &remoteCamera, nullptr);
                QuiloCallOnRemoteCameraRemoved_(call, &remoteCamera, nullptr);
            }
            if (end == 1)
                (reject ? QuiloCallReject : QuiloCallHangUp)(call);
            ZelSharedPtrClear(call);
        };
        std::vector<std::thread> threads;
        threads.emplace_back(useCall, &caller, callerAt, false, callerEnds);
        threads.emplace_back(useCall, &callee, calleeAt, calleeRejects, calleeEnds);
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 12 && i != devicesAt; ++i)
                {
                    QuiloEndpointLocalCameraSelectAdvanced(&endpoint, &camera);
                    QuiloEndpointLocalMicrophoneSelectAdvanced(&endpoint, &microphone, ZEL_FALSE);
                    QuiloEndpointLocalCameraUnselectAdvanced(&endpoint, &camera);
                    QuiloEndpointLocalMicrophoneUnselectAdvanced_(&endpoint, &microphone, i % 2 == 0);
                }
                ZelSharedPtrClear(&camera);
                ZelSharedPtrClear(&microphone);
            });
        threads.emplace_back(
            [&]
            {
                /* Description changes still in flight when a client call is torn down find it gone; the
                   users go at their own points, even while their calls still report on the sessions'
                   thread. */
                for (int i = 0; i < 12; ++i)
                {
                    if (i == annAt)
                        ZelSharedPtrClear(&ann);
                    if (i == bobAt)
                        ZelSharedPtrClear(&bob);
                    pair->caller->Alive();
                    pair->callee->Alive();
                    pair->caller->DescriptionChanged(false);
                    pair->callee->DescriptionChanged(false);
                }
                ZelSharedPtrClear(&ann);
                ZelSharedPtrClear(&bob);
            });
        for (std::thread& t : threads)
            t.join();
        pair->Sync();
        /* A call let go inside an upcall goes on the users' release thread. */
        QuiloUserAwaitReleases_();
        pair->Sync();
        ZelSharedPtrClear(&remoteCamera);
        QuiloUserAwaitReleases_();
        auto usersLeft = [&]
        {
            ZelMutexHold hold(&endpointImpl->deviceLock);
            return endpointImpl->users.end - endpointImpl->users.begin;
        };

        /* No user is left, no audio-level thread runs, the sessions are let go, and the endpoint
           announces no remote renderer or speaker; the engine's start goes with the endpoint. */
        EXPECT_EQ(usersLeft(), 0);
        EXPECT_EQ((size_t)e2e::ThreadsNamed("Update audio"), 0u);
        EXPECT_EQ(pair->caller->RefCount(), 1);
        EXPECT_EQ(pair->callee->RefCount(), 1);
        {
            ZelMutexHold hold(&endpointImpl->deviceLock);
            EXPECT_EQ(endpointImpl->remoteRenderers.end - endpointImpl->remoteRenderers.begin, 0);
            EXPECT_EQ(endpointImpl->remoteSpeakers.end - endpointImpl->remoteSpeakers.begin, 0);
            EXPECT_EQ(endpointImpl->advancedCameras.end - endpointImpl->advancedCameras.begin, 0);
        }
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
        pair.reset();
        StartUsers();
    }
}

/* The application lets go of its user, then of that user's call inside the call's end: the call held
   the user's last reference, and both go without the client user being destroyed under the upcall
   that reported the end. */
TEST_F(CallTest, ACallHoldingItsUsersLastReferenceMayGoInsideItsEnd)
{
    QuiloEndpointImpl* endpointImpl = static_cast<QuiloEndpointImpl*>(endpoint.object);
    auto usersLeft = [&]
    {
        ZelMutexHold hold(&endpointImpl->deviceLock);
        return endpointImpl->users.end - endpointImpl->users.begin;
    };
    Ring();
    Answer();
    ZelSharedPtrClear(&ann);
    EXPECT_EQ(usersLeft(), 2) << "the call keeps its user";
    gReleaseCallerOnEnd = true;
    QuiloCallHangUp(&heard.offered);
    ASSERT_TRUE(heard.WaitFor("ann ended 5"));
    pair->Sync();
    QuiloUserAwaitReleases_();
    EXPECT_FALSE(gReleaseCallerOnEnd);
    EXPECT_EQ(heard.created.object, nullptr);
    EXPECT_EQ(usersLeft(), 1) << "the caller's user went with its call";
}

void OnCallMessage(QuiloCall* call, QuiloParticipant* participant, QuiloChatMessage* message)
{
    gHeard->Add(Who_(call) + " message " + ZelStringCStr(&message->body) + " from " +
                ZelStringCStr(&message->userId) + " id " + std::to_string(message->id) +
                (participant != nullptr ? " with participant" : " alone"));
}

/* The peer's chat message reaches the call's message listener with the call's participant; a
   call that has none yet reports none. */
TEST_F(CallTest, APeerMessageReachesTheMessageListener)
{
    ZelSharedPtr message;
    QuiloTestConstructClientChatMessage(&message);
    const ZelChatMessage* raw = reinterpret_cast<const ZelChatMessage*>(&message);
    Ring();
    ASSERT_TRUE(
        QuiloCallRegisterMessageEventListener(&heard.created, OnCallMessage, nullptr, nullptr, nullptr));
    QuiloCallPeerReceiveMessageCallback(QuiloUserGetClientUser_(&ann), QuiloCallGetZelCall(&heard.created),
                                        raw);
    Answer();
    QuiloCallPeerReceiveMessageCallback(QuiloUserGetClientUser_(&ann), QuiloCallGetZelCall(&heard.created),
                                        raw);
    /* Bob's client call is not Ann's: nothing is heard for it. */
    QuiloCallPeerReceiveMessageCallback(QuiloUserGetClientUser_(&ann), QuiloCallGetZelCall(&heard.offered),
                                        raw);
    std::vector<std::string> messages;
    for (const std::string& line : heard.All())
        if (line.find(" message ") != std::string::npos)
            messages.push_back(line);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "ann message hello there from ann@example.com id 42 alone",
                            "ann message hello there from ann@example.com id 42 with participant"}));
    ZelSharedPtrDestruct(&message);
}

/* A call let go of without hanging up goes, and hangs up on its way: its peer participant does not
   keep it. */
TEST_F(CallTest, ACallLetGoOfWithoutHangingUpGoesAndEndsThePeer)
{
    QuiloEndpointImpl* endpointImpl = static_cast<QuiloEndpointImpl*>(endpoint.object);
    struct Case
    {
        const char* what;
        bool dropCaller, dropCallee;
        const char* peerEnded; /* what the end that stays hears, if one stays */
    };
    const Case cases[] = {
        {"the caller lets go", true, false, "bob ended 5"},
        {"the callee lets go", false, true, "ann ended 5"},
        {"both let go", true, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> hold(heard.m);
            heard.events.clear();
        }
        Ring();
        Answer();
        ZelWeakPtr weak[2];
        ZelWeakPtrConstructFromSharedPtr(&weak[0], &heard.created);
        ZelWeakPtrConstructFromSharedPtr(&weak[1], &heard.offered);
        if (c.dropCaller)
            ZelSharedPtrClear(&heard.created);
        if (c.dropCallee)
            ZelSharedPtrClear(&heard.offered);
        if (c.peerEnded != nullptr)
            EXPECT_TRUE(heard.WaitFor(c.peerEnded));
        pair->Sync();
        /* The last reference may have gone inside an upcall: the call then goes on the release thread. */
        QuiloUserAwaitReleases_();
        for (int i = 0; i < 2; ++i)
        {
            QuiloCall locked;
            const bool alive =
                ZelSharedPtrConstructFromWeakPtr(&locked, &weak[i]) != NULL && locked.object != NULL;
            if (alive)
                ZelSharedPtrDestruct(&locked);
            EXPECT_EQ(alive, i == 0 ? !c.dropCaller : !c.dropCallee) << (i == 0 ? "caller" : "callee");
            ZelWeakPtrDestruct(&weak[i]);
        }
        ZelSharedPtrClear(&heard.created);
        ZelSharedPtrClear(&heard.offered);
        pair->Sync();
        EXPECT_EQ((size_t)e2e::ThreadsNamed("Update audio"), 0u);
        {
            ZelMutexHold hold(&endpointImpl->deviceLock);
            EXPECT_EQ(endpointImpl->remoteRenderers.end - endpointImpl->remoteRenderers.begin, 0);
            EXPECT_EQ(endpointImpl->remoteSpeakers.end - endpointImpl->remoteSpeakers.begin, 0);
        }
        /* The users go with their last handles, and the sessions with them. */
        ZelSharedPtrClear(&ann);
        ZelSharedPtrClear(&bob);
        QuiloUserAwaitReleases_();
        {
            ZelMutexHold hold(&endpointImpl->deviceLock);
            EXPECT_EQ(endpointImpl->users.end - endpointImpl->users.begin, 0);
        }
        EXPECT_EQ(scripted::SettledRefCount(pair->caller, 1), 1);
        EXPECT_EQ(scripted::SettledRefCount(pair->callee, 1), 1);
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
        pair.reset();
        StartUsers();
    }
    /* The engine's start goes with the endpoint: the fixture checks it. */
}

TEST_F(CallTest, AnOfferNobodyKeepsIsRejectedAndLeavesNoEntry)
{
    QuiloUserUnregisterCallEventListener(&bob);
    ASSERT_TRUE(QuiloUserCreateCall(&ann, "bob", nullptr, OnCreated));
    QuiloCallInitiate(&heard.created, OnInitiated, OnEnded);
    ASSERT_EQ(bobSignaling->Offer(&pair->callee->iface), 0);
    pair->Sync();
    ZelVector<ZelSharedPtr> calls;
    ZelVectorConstructDefault(&calls, ZelAllocatorGetDefault());
    QuiloUserGetCalls_(&bob, &calls);
    EXPECT_EQ(calls.end - calls.begin, 0);
    QuiloUserGetCalls_(&ann, &calls);
    EXPECT_EQ(calls.end - calls.begin, 1);
    ZelVectorDestruct(&calls);
}

/* A NULL or empty handle is refused by every control function; nothing is dereferenced. */
TEST(CallHandleTest, ControlFunctionsRefuseANullOrEmptyHandle)
{
    QuiloCall empty{};
    for (QuiloCall* call : {static_cast<QuiloCall*>(nullptr), &empty})
    {
        EXPECT_FALSE(QuiloCallInitiate(call, OnInitiated, OnEnded));
        EXPECT_FALSE(QuiloCallAccept(call, OnInitiated, OnEnded));
        QuiloCallReject(call);
        QuiloCallHangUp(call);
        EXPECT_FALSE(QuiloCallEnableMedia(call));
        QuiloCallDisableMedia(call);
        EXPECT_EQ(QuiloCallGetSubject(call), nullptr);
        EXPECT_FALSE(QuiloCallSetSubject(call, "x"));
        EXPECT_FALSE(QuiloCallSendMessage(call, "x"));
    }
}

/* A call has no message route: a message is refused, not reported as sent. */
TEST_F(CallTest, AMessageIsRefusedAsNothingCarriesIt)
{
    Ring();
    Answer();
    EXPECT_FALSE(QuiloCallSendMessage(&heard.created, "hello"));
    EXPECT_FALSE(QuiloCallSendMessage(&heard.offered, "hello"));
}

} // namespace QUILO_UNITY_ID
} // namespace
