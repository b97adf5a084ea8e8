#include "api/QuiloClientLog.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloUser.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "api/tests/QuiloRoomTestSupport.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "tests/fakes/QuiloDeviceFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace quilo_room_test;
using Lines = std::vector<std::string>;

std::mutex gHeardLock;
Lines gHeard;

void Heard(const std::string& line)
{
    std::lock_guard<std::mutex> hold(gHeardLock);
    gHeard.push_back(line);
}

void CameraAdded(const QuiloEndpoint*, const QuiloRemoteCamera* camera, const QuiloUser*, const QuiloCall*,
                 const QuiloRoom* room, const QuiloParticipant* participant)
{
    Heard(std::string("camera added ") + QuiloFakeObjectName(camera) + (room ? " in room" : "") + " of " +
          ZelStringCStr(QuiloParticipantGetName(participant)));
}
void CameraRemoved(const QuiloEndpoint*, const QuiloRemoteCamera* camera, const QuiloUser*, const QuiloCall*,
                   const QuiloRoom*, const QuiloParticipant*)
{
    Heard(std::string("camera removed ") + QuiloFakeObjectName(camera));
}
void CameraState(const QuiloEndpoint*, const QuiloRemoteCamera* camera, const QuiloUser*, const QuiloCall*,
                 const QuiloRoom*, const QuiloParticipant*, QuiloDeviceState state)
{
    Heard(std::string("camera ") + QuiloFakeObjectName(camera) + " state " + std::to_string(state));
}

class QuiloParticipantTest : public RoomFixture
{
protected:
    QuiloRemoteDeviceWorld world;

    void SetUp() override
    {
        QuiloFakeDeviceCallsClear();
        {
            std::lock_guard<std::mutex> hold(gHeardLock);
            gHeard.clear();
        }
        ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
        QuiloEndpointRegisterRemoteCameraEventListener(&endpoint, CameraAdded, CameraRemoved, CameraState);
    }
    void TearDown() override
    {
        QuiloEndpointUnregisterRemoteCameraEventListener(&endpoint);
        RoomFixture::TearDown();
    }
    ZelRemoteParticipant Remote(const char* id, const char* name, const char* userId, bool local = false)
    {
        return RemoteParticipant(id, name, userId, local);
    }
    QuiloParticipant Make(const ZelRemoteParticipant* remote)
    {
        QuiloParticipant p;
        EXPECT_NE(nullptr, QuiloParticipantConstructInRoom(&p, QuiloRoomGetWeakReference(&room), remote,
                                                           ZelAllocatorGetDefault()));
        return p;
    }
    void Release(QuiloParticipant* p)
    {
        QuiloParticipantStopMedia_(p);
        QuiloParticipantDestruct(p);
    }
    Lines TakeHeard()
    {
        std::lock_guard<std::mutex> hold(gHeardLock);
        return std::exchange(gHeard, {});
    }
    ZelSharedPtr AudioFrame()
    {
        ZelMediaFormat fl32;
        ZelMediaFormatConstructCStr(&fl32, "fl32");
        ZelAudioFrame frame;
        EXPECT_NE(nullptr, ZelAudioFrameConstruct(&frame, &fl32, nullptr, 160 * 4, 160, 16000, 1, nullptr,
                                                  ZelAllocatorGetDefault()));
        ZelAudioFrameSetEnergy(&frame, -20);
        return frame;
    }
};

TEST_F(QuiloParticipantTest, UserIdsReadForTenantLogins)
{
    struct Case
    {
        bool tenant;
        const char* userId;
        const char* shown;
    };
    const Case cases[] = {
        {true, "bob_example.com@acme", "bob@example.com"},
        {true, "a_b_example.com@acme", "a_b@example.com"},
        {true, "bob@acme", "bob@acme"},         /* no "_" */
        {true, "bob_example.com", "bob_example.com"}, /* no "@" */
        {false, "bob_example.com@acme", "bob_example.com@acme"},
        {true, nullptr, ""},
    };
    for (const Case& c : cases)
    {
        static_cast<QuiloUserImpl*>(user.object)->tenantLogin = c.tenant;
        ZelRemoteParticipant remote = Remote("p1", "Bob", c.userId);
        QuiloParticipant p = Make(&remote);
        EXPECT_STREQ(c.shown, ZelStringCStr(QuiloParticipantGetUserId(&p))) << (c.userId ? c.userId : "null");
        QuiloParticipantStats stats;
        QuiloParticipantStatsConstruct(&stats, ZelAllocatorGetDefault());
        ASSERT_TRUE(QuiloParticipantGetStats(&p, &stats));
        EXPECT_STREQ(c.userId ? c.userId : "", ZelStringCStr(&stats.userId)) << "statistics keep the signaled id";
        QuiloParticipantStatsDestruct(&stats);
        Release(&p);
        ZelSharedPtrDestruct(&remote);
    }
    static_cast<QuiloUserImpl*>(user.object)->tenantLogin = false;
}

TEST_F(QuiloParticipantTest, SourcesBecomeRemoteDevicesReportedThroughTheRoom)
{
    ZelRemoteParticipant remote = Remote("p1", "Bob", "bob@example.com");
    QuiloParticipant p = Make(&remote);
    ZelRemoteSource camera, microphone, share, other, unbuildable;
    world.MakeSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam", "Cam");
    world.MakeSource(&microphone, ZEL_SOURCETYPE_InteractiveAudio, "mic", "Mic");
    world.MakeSource(&share, ZEL_SOURCETYPE_NoninteractiveVideo, "share", "Share");
    world.MakeSource(&other, ZEL_SOURCETYPE_InteractiveOther, "other", "Other");
    world.MakeSource(&unbuildable, ZEL_SOURCETYPE_InteractiveVideo, "unbuildable", "X");
    ZelRemoteSourceImpl* cameraImpl = static_cast<ZelRemoteSourceImpl*>(camera.object);
    ZelStringAssignCStr(&cameraImpl->description.remoteControl.id, "ptz");

    for (ZelRemoteSource* s : {&camera, &microphone, &share, &other, &unbuildable})
        EXPECT_TRUE(QuiloParticipantAddRemoteSource(&p, s));
    EXPECT_EQ(nullptr, ZelRemoteSourceGetUserData(&other));
    EXPECT_EQ(nullptr, ZelRemoteSourceGetUserData(&unbuildable));
    EXPECT_TRUE(QuiloParticipantHasRemoteCameras(&p));
    EXPECT_EQ((Lines{"camera added cam in room of Bob", "camera cam state 10"}), TakeHeard());

    struct Paused
    {
        std::vector<std::pair<std::string, std::string>> properties;
        Lines heard;
    };
    const Paused updates[] = {
        {{{"paused", "true"}}, {"camera cam state 8"}},
        {{{"paused", "false"}}, {"camera cam state 9"}},
        {{{"paused", "true"}, {"other", "x"}, {"paused", "no"}}, {"camera cam state 9"}},
        {{}, {}},
    };
    for (const Paused& u : updates)
    {
        ZelSourceDestruct(&cameraImpl->description);
        ZelString id;
        ZelStringConstructCStr(&id, "cam", ZelAllocatorGetDefault());
        ZelSourceConstruct(&cameraImpl->description, ZEL_SOURCETYPE_InteractiveVideo, &id, ZelAllocatorGetDefault());
        ZelStringDestruct(&id);
        ZelStringAssignCStr(&cameraImpl->description.remoteControl.id, "ptz");
        for (const auto& [key, value] : u.properties)
        {
            ZelStringPair pair;
            ZelStringPairConstructCStr(&pair, key.c_str(), value.c_str(), ZelAllocatorGetDefault());
            /* Several of one name: the last counts, so set them in order. */
            ZelSourceSetProperty(&cameraImpl->description, &pair);
            ZelStringPairDestruct(&pair);
        }
        QuiloParticipantUpdateRemoteSource(&p, &camera);
        EXPECT_EQ(u.heard, TakeHeard());
    }
    ZelStringAssignCStr(&cameraImpl->description.remoteControl.id, "");
    QuiloParticipantUpdateRemoteSource(&p, &camera);
    EXPECT_EQ((Lines{"camera cam state 11"}), TakeHeard());

    QuiloFakeDeviceCallsClear();
    for (ZelRemoteSource* s : {&camera, &microphone, &share})
        QuiloParticipantRemoveRemoteSource(&p, s);
    EXPECT_EQ((Lines{"camera removed cam"}), TakeHeard());
    EXPECT_EQ((Lines{"QuiloRemoteCameraDisable cam", "QuiloRemoteMicrophoneDisable mic",
                     "QuiloRemoteWindowShareDisable share"}),
              QuiloFakeDeviceCallsStartingWith("QuiloRemote"));
    EXPECT_FALSE(QuiloParticipantHasRemoteCameras(&p));
    EXPECT_EQ(nullptr, ZelRemoteSourceGetUserData(&camera));

    for (ZelRemoteSource* s : {&camera, &microphone, &share, &other, &unbuildable})
        ZelSharedPtrDestruct(s);
    Release(&p);
    ZelSharedPtrDestruct(&remote);
}

TEST_F(QuiloParticipantTest, ALocalParticipantOrOneWithoutOwnerBuildsNothing)
{
    ZelRemoteParticipant local = Remote("me", "Me", nullptr, true);
    QuiloParticipant p = Make(&local);
    ZelRemoteSource camera;
    world.MakeSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam", "Cam");
    QuiloFakeDeviceCallsClear();
    EXPECT_TRUE(QuiloParticipantAddRemoteSource(&p, &camera));
    EXPECT_EQ(Lines{}, QuiloFakeDeviceCalls());
    EXPECT_EQ(nullptr, ZelRemoteSourceGetUserData(&camera));
    Release(&p);

    QuiloParticipant none;
    EXPECT_EQ(nullptr, QuiloParticipantConstructInRoom(&none, nullptr, &local, ZelAllocatorGetDefault()));
    QuiloRoomWeakRef gone;
    QuiloRoomWeakRefConstructDefault(&gone);
    EXPECT_EQ(nullptr, QuiloParticipantConstructInRoom(&none, &gone, &local, ZelAllocatorGetDefault()))
        << "a room that can no longer be locked";
    QuiloRoomWeakRefDestruct(&gone);
    ZelSharedPtrDestruct(&camera);
    ZelSharedPtrDestruct(&local);
}

TEST_F(QuiloParticipantTest, DelayWindowsFollowTheSpeakersOncePerPeriod)
{
    struct Case
    {
        std::vector<std::vector<int64_t>> delays; /* each microphone's speaker streams */
        const char* window;
    };
    const int64_t ms = 1000000;
    const Case cases[] = {
        {{{300 * ms}, {0}}, "150000000 300000000"}, /* the zero is not counted */
        {{{100 * ms}}, "0 150000000"},
        {{}, "0 75000000"},
        {{{0}}, "0 75000000"},
        {{{900 * ms}}, "500000000 650000000"}, /* the start is clamped at 500 ms */
        {{{200 * ms}, {400 * ms}}, "150000000 300000000"},
        /* Every stream counts once, however the streams are spread over the microphones. */
        {{{300 * ms, 100 * ms}, {600 * ms}}, "183333333 333333333"},
        {{{300 * ms, 0, 100 * ms}}, "50000000 200000000"},
    };
    for (const Case& c : cases)
    {
        ZelRemoteParticipant remote = Remote("p1", "Bob", nullptr);
        QuiloParticipant p = Make(&remote);
        QuiloParticipantImpl* impl = static_cast<QuiloParticipantImpl*>(p.object);
        ZelRemoteSource camera;
        world.MakeSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam", "Cam");
        QuiloParticipantAddRemoteSource(&p, &camera);
        std::vector<ZelRemoteSource> microphones(c.delays.size());
        for (size_t i = 0; i < c.delays.size(); ++i)
        {
            world.MakeSource(&microphones[i], ZEL_SOURCETYPE_InteractiveAudio, ("mic" + std::to_string(i)).c_str(),
                             "Mic");
            QuiloParticipantAddRemoteSource(&p, &microphones[i]);
            QuiloFakeObjectSetSpeakerStreamDelays(
                static_cast<ZelSharedPtr*>(ZelRemoteSourceGetUserData(&microphones[i])), c.delays[i]);
        }
        QuiloFakeDeviceCallsClear();
        impl->lastSourceSync = ZelTimeGetCurrentMonotonicTime() - QUILO_PARTICIPANT_SYNC_PERIOD;
        ZelSharedPtr frame;
        ZelSharedPtrConstructDefault(&frame);
        QuiloParticipantMediaReceived(&p, &camera, &frame);
        QuiloParticipantMediaReceived(&p, &camera, &frame);
        EXPECT_EQ((Lines{std::string("QuiloRemoteCameraSetStreamDelay cam ") + c.window}),
                  QuiloFakeDeviceCallsStartingWith("QuiloRemoteCameraSetStreamDelay"))
            << "two frames within the period synchronise once";
        impl->lastSourceSync = impl->lastSourceSync - QUILO_PARTICIPANT_SYNC_PERIOD;
        QuiloParticipantMediaReceived(&p, &camera, &frame);
        EXPECT_EQ(2u, QuiloFakeDeviceCallsStartingWith("QuiloRemoteCameraSetStreamDelay").size());
        for (ZelRemoteSource& m : microphones)
        {
            QuiloParticipantRemoveRemoteSource(&p, &m);
            ZelSharedPtrDestruct(&m);
        }
        QuiloParticipantRemoveRemoteSource(&p, &camera);
        ZelSharedPtrDestruct(&camera);
        Release(&p);
        ZelSharedPtrDestruct(&remote);
    }
}

TEST_F(QuiloParticipantTest, AudioLevelsReachTheCamerasAndAFullQueueDropsThe251stFrame)
{
    ZelRemoteParticipant remote = Remote("p1", "Bob", nullptr);
    QuiloParticipant p = Make(&remote);
    QuiloParticipantImpl* impl = static_cast<QuiloParticipantImpl*>(p.object);
    impl->lastSourceSync = UINT64_MAX; /* no synchronisation takes the lock below */
    ZelRemoteSource camera, microphone;
    world.MakeSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam", "Cam");
    world.MakeSource(&microphone, ZEL_SOURCETYPE_InteractiveAudio, "mic", "Mic");
    QuiloParticipantAddRemoteSource(&p, &camera);
    QuiloParticipantAddRemoteSource(&p, &microphone);
    ZelSharedPtr frame = AudioFrame();

    QuiloFakeDeviceCallsClear();
    QuiloParticipantMediaReceived(&p, &microphone, &frame);
    for (int i = 0; i < 3000 && QuiloFakeDeviceCallsStartingWith("QuiloRemoteCameraSetAudioEnergy").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ((Lines{"QuiloRemoteCameraSetAudioEnergy cam -20"}),
              QuiloFakeDeviceCallsStartingWith("QuiloRemoteCameraSetAudioEnergy"));

    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    {
        /* The thread takes one frame and waits for the lock; then 250 fill the queue. */
        ZelMutexHold hold(&impl->lock);
        QuiloParticipantMediaReceived(&p, &microphone, &frame);
        for (int i = 0; i < 3000 && ZelFifoGetSize(&impl->audioFifo) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int i = 0; i < 250; ++i)
            QuiloParticipantMediaReceived(&p, &microphone, &frame);
        EXPECT_TRUE(capture.Messages().empty());
        QuiloParticipantMediaReceived(&p, &microphone, &frame);
        EXPECT_EQ((Lines{"QuiloParticipantMediaReceived Bob: audio frame fifo is full"}), capture.Messages());
        EXPECT_EQ(250u, ZelFifoGetSize(&impl->audioFifo));
    }
    ZelSharedPtrDestruct(&frame);
    QuiloParticipantRemoveRemoteSource(&p, &camera);
    QuiloParticipantRemoveRemoteSource(&p, &microphone);
    ZelSharedPtrDestruct(&camera);
    ZelSharedPtrDestruct(&microphone);
    Release(&p);
    ZelSharedPtrDestruct(&remote);
}

TEST_F(QuiloParticipantTest, LeavingTheOwnerEndsTheThreadAndFreesTheParticipant)
{
    ZelRemoteParticipant remote = Remote("p1", "Bob", nullptr);
    QuiloParticipant p = Make(&remote);
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, QuiloParticipantGetWeakSelf(&p));
    QuiloParticipantStopMedia_(&p);
    QuiloParticipantStopMedia_(&p); /* a second leave does nothing */
    QuiloParticipantDestruct(&p);
    QuiloParticipant again;
    EXPECT_TRUE(ZelSharedPtrConstructFromWeakPtr(&again, &weak) == nullptr || again.object == nullptr);
    ZelWeakPtrDestruct(&weak);
    ZelSharedPtrDestruct(&remote);
}

/* Frames come on media threads while the signaling thread removes their source: a frame reaches the
   device while it is listed, or nothing, never a freed one. */
TEST_F(QuiloParticipantTest, FramesArrivingWhileTheirSourceIsRemovedReachNoFreedDevice)
{
    ZelRemoteParticipant remote = Remote("p1", "Bob", nullptr);
    QuiloParticipant p = Make(&remote);
    ZelSharedPtr frame = AudioFrame();
    for (int round = 0; round < 40; ++round)
    {
        ZelRemoteSource microphone;
        world.MakeSource(&microphone, ZEL_SOURCETYPE_InteractiveAudio, "mic", "Mic");
        ASSERT_TRUE(QuiloParticipantAddRemoteSource(&p, &microphone));
        std::atomic<bool> started{false};
        std::thread media([&] {
            for (int i = 0; i < 100; ++i)
            {
                QuiloParticipantMediaReceived(&p, &microphone, &frame);
                started = true;
            }
        });
        while (!started)
            std::this_thread::yield();
        QuiloParticipantRemoveRemoteSource(&p, &microphone);
        media.join();
        EXPECT_EQ(nullptr, ZelRemoteSourceGetUserData(&microphone));
        ZelSharedPtrDestruct(&microphone);
    }
    ZelSharedPtrDestruct(&frame);
    Release(&p);
    ZelSharedPtrDestruct(&remote);
}

/* A source announced while the participant leaves must not tie the participant to its device again. */
TEST_F(QuiloParticipantTest, ASourceAddedAfterLeavingBuildsNoDeviceAndTheParticipantIsFreed)
{
    ZelRemoteParticipant remote = Remote("p1", "Bob", nullptr);
    QuiloParticipant p = Make(&remote);
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, QuiloParticipantGetWeakSelf(&p));
    ZelRemoteSource camera, microphone;
    world.MakeSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam", "Cam");
    world.MakeSource(&microphone, ZEL_SOURCETYPE_InteractiveAudio, "mic", "Mic");
    QuiloParticipantStopMedia_(&p);
    for (ZelRemoteSource* s : {&camera, &microphone})
    {
        EXPECT_TRUE(QuiloParticipantAddRemoteSource(&p, s));
        EXPECT_EQ(nullptr, ZelRemoteSourceGetUserData(s));
        ZelSharedPtrDestruct(s);
    }
    EXPECT_FALSE(QuiloParticipantHasRemoteCameras(&p));
    EXPECT_TRUE(TakeHeard().empty());
    QuiloParticipantDestruct(&p);
    QuiloParticipant again;
    EXPECT_TRUE(ZelSharedPtrConstructFromWeakPtr(&again, &weak) == nullptr || again.object == nullptr);
    ZelWeakPtrDestruct(&weak);
    ZelSharedPtrDestruct(&remote);
}

/* The end of a call can take a source from the peer while the report of its removal is refused (its
   user is going): the participant's leave still lets go of the device that source holds. */
TEST_F(QuiloParticipantTest, LeavingLetsGoOfDevicesWhoseRemovalWasNeverReported)
{
    ZelRemoteParticipant remote = Remote("p1", "Bob", nullptr);
    QuiloParticipant p = Make(&remote);
    ZelWeakPtr weak;
    ZelWeakPtrConstructCopy(&weak, QuiloParticipantGetWeakSelf(&p));
    ZelRemoteSource camera, microphone, share;
    world.MakeSource(&camera, ZEL_SOURCETYPE_InteractiveVideo, "cam", "Cam");
    world.MakeSource(&microphone, ZEL_SOURCETYPE_InteractiveAudio, "mic", "Mic");
    world.MakeSource(&share, ZEL_SOURCETYPE_NoninteractiveVideo, "share", "Share");
    for (ZelRemoteSource* s : {&camera, &microphone, &share})
        EXPECT_TRUE(QuiloParticipantAddRemoteSource(&p, s));
    TakeHeard();
    QuiloParticipantStopMedia_(&p);
    for (ZelRemoteSource* s : {&camera, &microphone, &share})
    {
        EXPECT_EQ(nullptr, ZelRemoteSourceGetUserData(s));
        ZelSharedPtrDestruct(s);
    }
    QuiloParticipantDestruct(&p);
    QuiloParticipant again;
    EXPECT_TRUE(ZelSharedPtrConstructFromWeakPtr(&again, &weak) == nullptr || again.object == nullptr);
    ZelWeakPtrDestruct(&weak);
    ZelSharedPtrDestruct(&remote);
}

} // namespace QUILO_UNITY_ID
} // namespace
