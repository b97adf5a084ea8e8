#include "api/tests/QuiloRoomTestSupport.h"

#include "api/QuiloCall.h"
#include "api/QuiloParticipant.h"
#include "tests/fakes/QuiloDeviceFakes.h"

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

using quilo_room_test::Services;

/* What the application heard, from any thread. */
struct Heard
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lines;
    QuiloCall offered{};
    QuiloCall created{};
    void Note(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m);
        lines.push_back(line);
        cv.notify_all();
    }
    bool WaitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30),
                           [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m);
        return lines;
    }
};
Heard* gHeard = nullptr;

/* The record's own user: the device fakes linked here answer QuiloCallGetUser for calls of theirs. */
std::string Who_(QuiloCall* call)
{
    return ZelStringCStr(QuiloUserGetId(&static_cast<QuiloCallImpl*>(call->object)->user));
}

void OnInitiated(QuiloCall* call, QuiloCallInitiatedResult result, QuiloParticipant* participant)
{
    gHeard->Note(Who_(call) + " initiated " + std::to_string(result) + " " +
                 (participant != nullptr ? "participant" : "none"));
}
void OnEnded(QuiloCall* call, QuiloParticipant*, QuiloCallEndReason reason)
{
    gHeard->Note(Who_(call) + " ended " + std::to_string(reason));
}
void OnCreated(QuiloUser*, QuiloCall* call, QuiloUserCallCreateResult result, const ZelString* token)
{
    ZelSharedPtrConstructCopy(&gHeard->created, call);
    gHeard->Note("created " + std::to_string(result) + " " + ZelStringCStr(token));
}
void OnOffered(QuiloUser*, QuiloCall* call, const QuiloContact* caller)
{
    ZelSharedPtrConstructCopy(&gHeard->offered, call);
    gHeard->Note(std::string("offered by ") + (caller != nullptr ? ZelStringCStr(&caller->id) : "nobody"));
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
        ASSERT_NE(QuiloEndpointConstruct(&endpoint, nullptr, nullptr, 0, "error", nullptr, nullptr,
                                         ZelAllocatorGetDefault()),
                  nullptr);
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
        pair.reset();
        gHeard = nullptr;
    }
    void LogIn(QuiloUser* user, const char* name, scripted::User** signaling)
    {
        ASSERT_TRUE(QuiloUserLogin(user, name, "pw", "example.com", 0, "xmpp", nullptr, nullptr, nullptr, nullptr,
                                   nullptr));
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
        ASSERT_EQ(heard.Lines(), std::vector<std::string>{"created 0 token-1"});
        ASSERT_EQ(QuiloCallGetState_(&heard.created), QUILO_CALL_Calling);
        ASSERT_TRUE(QuiloCallInitiate(&heard.created, OnInitiated, OnEnded));
        ASSERT_EQ(bobSignaling->Offer(&pair->callee->iface), 0);
        ASSERT_TRUE(heard.WaitFor("offered by ann"));
        ASSERT_EQ(QuiloCallGetState_(&heard.offered), QUILO_CALL_Calling);
    }
    void Answer()
    {
        QuiloCallAccept(&heard.offered, OnInitiated, OnEnded);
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
    ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&participants), ZelAllocatorGetDefault());
    ZelVector_QuiloRemoteRenderer renderers;
    ZelVectorConstructDefault(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&renderers), ZelAllocatorGetDefault());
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
    }
    EXPECT_EQ(participants.end - participants.begin, 2);
    EXPECT_EQ(Count("QuiloRemoteRendererConstructInCall"), 2u);
    EXPECT_EQ(Count("QuiloRemoteSpeakerConstructFromCall"), 2u);

    QuiloCallHangUp(&heard.offered);
    ASSERT_TRUE(heard.WaitFor("ann ended 5"));
    pair->Sync();
    EXPECT_EQ(QuiloCallGetState_(&heard.offered), QUILO_CALL_Ended);
    EXPECT_EQ(QuiloCallGetState_(&heard.created), QUILO_CALL_Ended);
    EXPECT_FALSE(QuiloCallGetRemoteRenderers(&heard.created, &renderers));
    ZelVectorDestruct(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&participants));
    ZelVectorDestruct(reinterpret_cast<ZelVector<ZelSharedPtr>*>(&renderers));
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
        {"a second enter builds no second pair", [&] { EXPECT_TRUE(QuiloCallSetState_(call, QUILO_CALL_Entered)); },
         QUILO_CALL_Entered, 2},
        {"end reason 7 passes through", [&] { QuiloCallEnded_(call, static_cast<QuiloCallEndReason>(7)); },
         QUILO_CALL_Ended, 2},
        {"ending twice is harmless", [&] { EXPECT_TRUE(QuiloCallSetState_(call, QUILO_CALL_Ended)); },
         QUILO_CALL_Ended, 2},
    };
    for (const Step& s : steps)
    {
        s.run();
        EXPECT_EQ(QuiloCallGetState_(call), s.state) << s.what;
        EXPECT_EQ(Count("QuiloRemoteRendererConstructInCall"), s.renderersBuilt) << s.what;
    }
    EXPECT_TRUE(heard.WaitFor("bob ended 7"));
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
    QuiloCallRemoveLocalWindowShare(&heard.offered, &share);
    QuiloCallRemoveLocalRenderer(&heard.offered, &renderer);
    for (ZelSharedPtr* d : {&camera, &share, &renderer})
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
    ASSERT_NE(QuiloRoomConstructFromId(&room, &ann, "room@conference.test", nullptr, ZelAllocatorGetDefault()),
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
    QuiloFakeObjectConstruct(&camera, "cam");
    QuiloFakeObjectConstruct(&microphone, "mic");
    QuiloFakeObjectConstruct(&speaker, "spk");
    QuiloFakeObjectConstruct(&renderer, "view");
    QuiloFakeObjectConstruct(&share, "share");
    QuiloFakeObjectConstruct(&monitor, "mon");
    QuiloFakeDeviceCallsClear();
    /* The room hears of each kind through its endpoint-side entry; both users' calls list it. */
    QuiloEndpointLocalCameraSelectAdvanced(&endpoint, &camera);
    QuiloEndpointLocalMicrophoneSelectAdvanced(&endpoint, &microphone, ZEL_FALSE);
    QuiloEndpointLocalSpeakerSelectAdvanced(&endpoint, &speaker);
    QuiloEndpointLocalRendererSelectAdvanced(&endpoint, &renderer);
    QuiloEndpointLocalWindowShareSelectAdvanced(&endpoint, &share);
    QuiloEndpointLocalMonitorSelectAdvanced(&endpoint, &monitor);
    EXPECT_EQ(QuiloFakeDeviceCallsStartingWith("QuiloRoomEndpoint"),
              (std::vector<std::string>{"QuiloRoomEndpointAddLocalCamera_ room@conference.test cam",
                                        "QuiloRoomEndpointAddLocalMicrophone_ room@conference.test mic",
                                        "QuiloRoomEndpointAddLocalSpeaker_ room@conference.test spk",
                                        "QuiloRoomEndpointAddLocalRenderer_ room@conference.test view",
                                        "QuiloRoomEndpointAddLocalWindowShare_ room@conference.test share",
                                        "QuiloRoomEndpointAddLocalMonitor_ room@conference.test mon"}));
    for (const char* sent : {"QuiloLocalCameraAddToRemoteRenderer cam", "QuiloLocalMicrophoneAddToRemoteSpeaker mic",
                             "QuiloLocalWindowShareAddToRemoteRenderer share",
                             "QuiloLocalMonitorAddToRemoteRenderer mon"})
        EXPECT_EQ(Count(sent), 2u) << sent;
    for (QuiloCall* c : {&heard.created, &heard.offered})
    {
        QuiloCallImpl* impl = static_cast<QuiloCallImpl*>(c->object);
        for (ZelVector<ZelSharedPtr>* list : {&impl->localCameras, &impl->localMicrophones, &impl->localSpeakers,
                                              &impl->localRenderers, &impl->localWindowShares, &impl->localMonitors})
            EXPECT_EQ(list->end - list->begin, 1);
    }

    /* The room's entries above are the tests' recorders: the room gets the two devices itself, and an
       unselect takes them out again, the camera as unselected, the microphone as gone. */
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
        for (ZelVector<ZelSharedPtr>* list : {&impl->localCameras, &impl->localMicrophones, &impl->localSpeakers,
                                              &impl->localRenderers, &impl->localWindowShares, &impl->localMonitors})
            EXPECT_EQ(list->end - list->begin, 0);
    }
    QuiloRoomDestruct(&room);
    for (ZelSharedPtr* d : {&camera, &microphone, &speaker, &renderer, &share, &monitor})
        ZelSharedPtrDestruct(d);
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

} // namespace QUILO_UNITY_ID
} // namespace
