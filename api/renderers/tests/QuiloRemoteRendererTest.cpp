#include "api/include/quilo/QuiloRemoteRenderer.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "api/QuiloTransport.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloRendererStreams.h"
#include "api/renderers/QuiloDevice.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "api/renderers/tests/RemoteRendererTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace remote_renderer_test;

TEST_F(QuiloRemoteRendererTest, TheRendererIsNamedAfterItsRoomAndReachesIt)
{
    EXPECT_STREQ(ZelStringCStr(QuiloRemoteRendererGetId(&renderer)), "room@conference.test");
    EXPECT_STREQ(ZelStringCStr(QuiloRemoteRendererGetName(&renderer)), "room@conference.test");
    EXPECT_TRUE(QuiloRemoteRendererIsEnabled(&renderer));
    QuiloRoom again;
    ASSERT_NE(QuiloRoomConstructFromWeak(&again, QuiloRemoteRendererGetWeakRoom(&renderer)), nullptr);
    EXPECT_EQ(again.implementation, room.implementation);
    QuiloRoomDestruct(&again);
    /* The endpoint locks it from the plain reference; a room's renderer has no call. */
    ASSERT_NE(QuiloRoomConstructFromWeakPtr_(&again, QuiloRemoteRendererGetRoom_(&renderer)), nullptr);
    EXPECT_EQ(again.implementation, room.implementation);
    QuiloRoomDestruct(&again);
    ZelSharedPtr call;
    EXPECT_EQ(ZelSharedPtrConstructFromWeakPtr(&call, QuiloRemoteRendererGetCall_(&renderer)), nullptr);
    int value = 0;
    QuiloRemoteRendererSetUserData(&renderer, &value);
    EXPECT_EQ(QuiloRemoteRendererGetUserData(&renderer), &value);
    /* Without a room there is no renderer. */
    QuiloRemoteRenderer none;
    QuiloRoom empty{};
    EXPECT_EQ(QuiloRemoteRendererConstructFromRoom(&none, &empty, ZelAllocatorGetDefault()), nullptr);
}

TEST_F(QuiloRemoteRendererTest, AStreamStartsWithNothingAllowedAndUnshared)
{
    QuiloRemoteRendererStream stream;
    ASSERT_NE(Stream(&stream, "cam"), nullptr);
    EXPECT_STREQ(ZelStringCStr(QuiloRemoteRendererStreamGetName(&stream)), "cam");
    EXPECT_EQ(QuiloRemoteRendererStreamGetWidth(&stream), 0u);
    EXPECT_EQ(QuiloRemoteRendererStreamGetHeight(&stream), 0u);
    EXPECT_EQ(QuiloRemoteRendererStreamGetFrameInterval(&stream), INT64_MAX);
    /* Never shared: disabling has nothing to undo. */
    EXPECT_TRUE(QuiloRemoteRendererStreamDisable(&stream));
    QuiloRemoteRendererStreamSetWidth(&stream, 640);
    QuiloRemoteRendererStreamSetHeight(&stream, 360);
    QuiloRemoteRendererStreamSetFrameInterval(&stream, 33333333);
    EXPECT_EQ(QuiloRemoteRendererStreamGetWidth(&stream), 640u);
    EXPECT_EQ(QuiloRemoteRendererStreamGetHeight(&stream), 360u);
    EXPECT_EQ(QuiloRemoteRendererStreamGetFrameInterval(&stream), 33333333);
    EXPECT_TRUE(QuiloRemoteRendererStreamSetMaxBitRate(&stream, 500000));
    ZelString control = Text("camera-1");
    EXPECT_TRUE(QuiloRemoteRendererStreamPublishCameraControl(&stream, &control));
    ZelStringDestruct(&control);
    QuiloRemoteRendererStreamDestruct(&stream);
}

TEST_F(QuiloRemoteRendererTest, AFailedShareLeavesTheStreamUnsharedAndIsTriedAgain)
{
    QuiloRemoteRendererStream stream;
    ASSERT_NE(Stream(&stream, "cam"), nullptr);
    /* No connection to send on: the share fails, and fails again on a second try. */
    EXPECT_FALSE(QuiloRemoteRendererStreamEnable(&stream));
    EXPECT_FALSE(QuiloRemoteRendererStreamEnable(&stream));
    EXPECT_TRUE(QuiloRemoteRendererStreamDisable(&stream));
    /* Once there is one, the next try shares it. */
    Connect();
    EXPECT_TRUE(QuiloRemoteRendererStreamEnable(&stream));
    EXPECT_TRUE(QuiloRemoteRendererStreamEnable(&stream)); /* already shared */
    EXPECT_NE(QuiloRemoteRendererStreamGetSourceSsrc(&stream), 0u);
    EXPECT_TRUE(QuiloRemoteRendererStreamDisable(&stream));
    EXPECT_TRUE(QuiloRemoteRendererStreamDisable(&stream));
    QuiloRemoteRendererStreamDestruct(&stream);
    Disconnect();
}

TEST_F(QuiloRemoteRendererTest, ADisabledRendererNeitherSharesNorUnshares)
{
    Connect();
    QuiloRemoteRendererStream shared, unshared;
    ASSERT_NE(Stream(&shared, "cam"), nullptr);
    ASSERT_NE(Stream(&unshared, "screen", 3), nullptr);
    ASSERT_TRUE(QuiloRemoteRendererStreamEnable(&shared));
    QuiloRemoteRendererDisable(&renderer);
    EXPECT_FALSE(QuiloRemoteRendererIsEnabled(&renderer));
    EXPECT_FALSE(QuiloRemoteRendererStreamEnable(&unshared));
    EXPECT_FALSE(QuiloRemoteRendererStreamDisable(&shared));
    EXPECT_TRUE(QuiloRemoteRendererStreamDisable(&unshared));
    /* Disabling for good: a second disable changes nothing. */
    QuiloRemoteRendererDisable(&renderer);
    EXPECT_FALSE(QuiloRemoteRendererStreamEnable(&unshared));
    /* A stream left shared does not leave its source registered behind it. */
    EXPECT_EQ(LocalSources(), 1u);
    QuiloRemoteRendererStreamDestruct(&shared);
    EXPECT_EQ(LocalSources(), 0u);
    QuiloRemoteRendererStreamDestruct(&unshared);
    Disconnect();
}

TEST_F(QuiloRemoteRendererTest, AStreamKnowsItsRendererThroughAnyCopyOnly)
{
    QuiloRemoteRendererStream stream;
    ASSERT_NE(Stream(&stream, "cam"), nullptr);
    QuiloRemoteRenderer copy;
    ZelSharedPtrConstructCopy(&copy, &renderer);
    QuiloRemoteRenderer later;
    ASSERT_NE(QuiloRemoteRendererConstructFromRoom(&later, &room, ZelAllocatorGetDefault()), nullptr);
    EXPECT_TRUE(QuiloRemoteRendererStreamIsForRenderer(&stream, &renderer));
    EXPECT_TRUE(QuiloRemoteRendererStreamIsForRenderer(&stream, &copy));
    EXPECT_FALSE(QuiloRemoteRendererStreamIsForRenderer(&stream, &later));
    QuiloRemoteRenderer empty;
    ZelSharedPtrConstructDefault(&empty);
    EXPECT_FALSE(QuiloRemoteRendererStreamIsForRenderer(&stream, &empty));
    /* The stream keeps its renderer alive after every other holder let go. */
    QuiloRemoteRendererDestruct(&copy);
    QuiloRemoteRendererDestruct(&renderer);
    rendererBuilt = false;
    EXPECT_STREQ(ZelStringCStr(QuiloRemoteRendererGetName(&QuiloRemoteRendererStreamGetImpl_(&stream)->renderer)),
                 "room@conference.test");
    QuiloRemoteRendererStreamDestruct(&stream);
    QuiloRemoteRendererDestruct(&later);
}

/* With its conference gone a stream is still built, without a local source: it has nothing to share
   or send through, and every operation that would reach the source answers safely. */
TEST_F(QuiloRemoteRendererTest, AStreamBuiltOnceTheRoomIsGoneHasNoSourceAndSendsNothing)
{
    QuiloRoomDestruct(&room);
    roomBuilt = false;
    /* The user may still hold the room; the renderer outlives its last holder's release only weakly. */
    QuiloRoom still;
    bool gone = QuiloRoomConstructFromWeak(&still, QuiloRemoteRendererGetWeakRoom(&renderer)) == nullptr;
    if (!gone)
    {
        QuiloRoomDestruct(&still);
        GTEST_SKIP() << "the user still holds the room";
    }
    EXPECT_EQ(QuiloRoomConstructFromWeakPtr_(&still, QuiloRemoteRendererGetRoom_(&renderer)), nullptr);
    QuiloRemoteRendererStream stream;
    ZelSharedPtrConstructDefault(&stream);
    ASSERT_NE(Stream(&stream, "cam"), nullptr);
    EXPECT_EQ(QuiloRemoteRendererStreamGetImpl_(&stream)->source.object, nullptr);
    EXPECT_FALSE(QuiloRemoteRendererStreamEnable(&stream));
    EXPECT_TRUE(QuiloRemoteRendererStreamDisable(&stream));
    EXPECT_TRUE(QuiloRemoteRendererStreamSetMaxBitRate(&stream, 512000));
    ZelString control = Text("camera-1");
    EXPECT_FALSE(QuiloRemoteRendererStreamPublishCameraControl(&stream, &control));
    ZelStringDestruct(&control);
    EXPECT_EQ(QuiloRemoteRendererStreamGetSourceSsrc(&stream), 0u);
    ZelVideoSourceConstraints constraints;
    ZelVideoSourceConstraintsConstructDefault(&constraints, ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloRemoteRendererStreamSetConstraints(&stream, &constraints));
    ZelVideoSourceConstraintsDestruct(&constraints);

    QuiloRemoteRendererStreamStats stats;
    QuiloRemoteRendererStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    ZelStringAssignCStr(&stats.codecName, "caller");
    EXPECT_TRUE(QuiloRemoteRendererStreamGetStats(&stream, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.codecName), "caller");
    QuiloRemoteRendererStreamStatsDestruct(&stats);

    /* A frame within every limit reaches no source. */
    QuiloRemoteRendererStreamSetWidth(&stream, 640);
    QuiloRemoteRendererStreamSetHeight(&stream, 480);
    ZelVideoFrame frame;
    std::vector<uint8_t> pixels(640 * 480 * 3 / 2, 0x80);
    ASSERT_NE(ZelVideoFrameConstruct(&frame, ZelVideoFormatCode("I420"), 640, 480, pixels.data(),
                                     pixels.size(), nullptr, ZelAllocatorGetDefault()),
              nullptr);
    QuiloRemoteRendererStreamSendFrame(&stream, &frame);
    ZelVideoFrameDestruct(&frame);
    QuiloRemoteRendererStreamDestruct(&stream);
}

TEST_F(QuiloRemoteRendererTest, StatisticsComeFromTheStreamAndKeepTheCallersValuesWithoutASender)
{
    QuiloRemoteRendererStream stream;
    ASSERT_NE(Stream(&stream, "cam"), nullptr);
    int32_t mode = ZelLogGetObscureMode();
    ZelLogSetObscureMode(0);
    QuiloRemoteRendererStreamStats stats;
    QuiloRemoteRendererStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    ZelStringAssignCStr(&stats.codecName, "caller");
    stats.fpsSent = 7;
    ASSERT_TRUE(QuiloRemoteRendererStreamGetStats(&stream, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.name), "cam");
    EXPECT_EQ(stats.width, 0u);
    EXPECT_EQ(stats.fps, 0u); /* unlimited interval */
    EXPECT_STREQ(ZelStringCStr(&stats.codecName), "caller");
    EXPECT_EQ(stats.fpsSent, 7u);
    EXPECT_EQ(stats.codecLayers, 0u);
    QuiloRemoteRendererStreamSetWidth(&stream, 1280);
    QuiloRemoteRendererStreamSetHeight(&stream, 720);
    QuiloRemoteRendererStreamSetFrameInterval(&stream, 33333333);
    ZelLogSetObscureMode(1);
    ASSERT_TRUE(QuiloRemoteRendererStreamGetStats(&stream, &stats));
    ZelLogSetObscureMode(mode);
    EXPECT_EQ(stats.width, 1280u);
    EXPECT_EQ(stats.height, 720u);
    EXPECT_EQ(stats.fps, 30u);
    /* Obscured: a digest's hex text, never the name itself. */
    std::string name = ZelStringCStr(&stats.name);
    EXPECT_NE(name, "cam");
    EXPECT_TRUE(name.empty() || (name.size() == 40 && name.find_first_not_of("0123456789abcdef") == std::string::npos))
        << name;
    QuiloRemoteRendererStreamStatsDestruct(&stats);
    QuiloRemoteRendererStreamDestruct(&stream);
}

/* The names the devices call the stream by: new limits go to the local source as its owner's, far-end
   control is advertised there, and the encoder's interval reads 0 until one is asked for. */
TEST_F(QuiloRemoteRendererTest, TheDevicesNamesReachTheLocalSource)
{
    QuiloRemoteRendererStream stream;
    ASSERT_NE(Stream(&stream, "cam"), nullptr);
    QuiloRemoteRendererStreamImpl* impl = QuiloRemoteRendererStreamGetImpl_(&stream);
    ZelVideoSourceConstraints limits;
    ZelVideoSourceConstraintsConstructDefault(&limits, ZelAllocatorGetDefault());
    limits.maxWidth[0] = 960;
    EXPECT_TRUE(QuiloRemoteRendererStreamSetConstraints(&stream, &limits));
    ZelVideoSourceConstraintsDestruct(&limits);
    const ZelLocalSourceConstraints* held = ZelLocalSourceGetConstraints(&impl->source);
    EXPECT_EQ(held->kind, 0u);
    EXPECT_EQ(held->video.maxWidth[0], 960u);
    EXPECT_EQ(held->video.sourceContext, static_cast<const void*>(QuiloRemoteRendererStreamGetWeak(&stream)));
    EXPECT_FALSE(QuiloRemoteRendererStreamSetConstraints(&stream, nullptr));

    /* The offer is the source's control, named by the camera's id: far ends steer a source only
       when that name is set. */
    ZelString control = Text("camera-1");
    EXPECT_TRUE(QuiloRemoteRendererStreamSetRemoteControl(&stream, &control));
    ZelStringDestruct(&control);
    ZelRemoteControl offer;
    ASSERT_NE(nullptr, ZelRemoteControlConstructCStr(&offer, "camera-1", ZelAllocatorGetDefault()));
    for (const char* axis : {"pan", "tilt", "zoom"})
        ASSERT_TRUE(ZelRemoteControlAddModeCStr(&offer, axis, "nudge"));
    const ZelSource* published = ZelLocalSourceGetSource(&impl->source);
    EXPECT_STREQ(ZelStringCStr(&published->remoteControl.id), "camera-1");
    EXPECT_TRUE(ZelRemoteControlEqual(&published->remoteControl, &offer));
    EXPECT_EQ(ZelVectorSize(&published->properties), 0u);
    ZelRemoteControlDestruct(&offer);

    EXPECT_EQ(QuiloRemoteRendererStreamGetEncodeFrameInterval(&stream), 0);
    QuiloRemoteRendererStreamSetFrameInterval(&stream, 66666666);
    EXPECT_EQ(QuiloRemoteRendererStreamGetEncodeFrameInterval(&stream), 66666666);
    QuiloRemoteRendererStreamDestruct(&stream);
}

/* The room's media enabling builds its renderer and reaches MediaEnabled; its disabling disables it. */
TEST_F(QuiloRemoteRendererTest, TheRoomsMediaEnablingBuildsAndDropsItsRenderer)
{
    ZelClientUser* client = QuiloUserGetClientUser_(&user);
    ZelClientUserCallbacks c = client->callbacks;
    QuiloRoomImpl* impl = room.implementation;
    impl->state.store(QUILO_ROOMSTATE_MediaEnabling);
    c.MediaEnabled(client, &impl->clientRoom, c.userData);
    EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_MediaEnabled);
    QuiloRemoteRenderer built;
    ZelSharedPtrConstructDefault(&built);
    {
        ZelMutexHold hold(&impl->stateLock);
        ZelSharedPtrAssign(&built, &impl->remoteRenderer);
    }
    ASSERT_NE(built.object, nullptr);
    EXPECT_STREQ(ZelStringCStr(QuiloRemoteRendererGetName(&built)), "room@conference.test");
    EXPECT_TRUE(QuiloRemoteRendererIsEnabled(&built));
    c.MediaDisabled(client, &impl->clientRoom, 0, c.userData);
    EXPECT_EQ(QuiloRoomGetState_(&room), QUILO_ROOMSTATE_MediaDisabled);
    EXPECT_FALSE(QuiloRemoteRendererIsEnabled(&built));
    QuiloRemoteRendererDestruct(&built);
}

/* Sharing, unsharing and disabling run on their own threads; the lock keeps each consistent. */
TEST_F(QuiloRemoteRendererTest, SharingRacesDisablingSafely)
{
    Connect();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            QuiloRemoteRendererStream stream;
            std::string name = "cam" + std::to_string(t);
            if (Stream(&stream, name.c_str()) == nullptr)
                return;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 50; ++i)
            {
                QuiloRemoteRendererStreamEnable(&stream);
                QuiloRemoteRendererStreamDisable(&stream);
            }
            QuiloRemoteRendererStreamDestruct(&stream);
        });
    go.store(true);
    QuiloRemoteRendererDisable(&renderer);
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(QuiloRemoteRendererIsEnabled(&renderer));
    Disconnect();
}

} // namespace QUILO_UNITY_ID
} // namespace
