/*
 * Exercises remote cameras and window shares against a fake renderer, with participant functions
 * defined here that stand in for the real ones. Calls that would reach the participant or the
 * remote device leave text lines in a shared journal, and the tests compare those lines in order.
 * Each fixture test builds a device, adds it to one or two renderers, changes streams or state,
 * then reads the journal, the fake stream records or the statistics. Taking the journal empties
 * it, so an expectation covers the calls made since the previous take.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloRemoteCameraImpl.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

/* The participant: a handle over its display name; what the devices ask of it goes to the journal. */
extern "C" const ZelString* QuiloParticipantGetName(const QuiloParticipant* participant)
{
    // The cast relies on SetUp, which stores a ZelString as the participant's object.
    return static_cast<const ZelString*>(participant->object);
}

ZelBool QuiloParticipantUpdateDynamicSources(const QuiloParticipant*)
{
    // Writes no journal line, so an update of dynamic sources can't be seen in any expected list
    // below.
    return ZEL_TRUE;
}

// The journal shows the direction of each count change, not a total, so a test can tell a missing
// or doubled update from a correct one.
ZelBool QuiloParticipantUpdateStaticSourceCount(const QuiloParticipant*, ZelBool increment)
{
    QuiloRemoteDeviceJournal_().Add(increment ? "static +1" : "static -1");
    return ZEL_TRUE;
}

// The interval is written as received, in nanoseconds: 640, 360 and 33333333 give "constraints
// 640x360@33333333".
ZelBool QuiloParticipantUpdateVideoSinkConstraints(const QuiloParticipant*, uint32_t maxWidth, uint32_t maxHeight,
                                                   int64_t minFrameInterval, const ZelRemoteSource*)
{
    QuiloRemoteDeviceJournal_().Add("constraints " + std::to_string(maxWidth) + "x" + std::to_string(maxHeight) +
                                    "@" + std::to_string(minFrameInterval));
    return ZEL_TRUE;
}

ZelBool QuiloParticipantRemoveVideoSinkConstraints(const QuiloParticipant*, const char* sourceId)
{
    QuiloRemoteDeviceJournal_().Add(std::string("remove constraints ") + sourceId);
    return ZEL_TRUE;
}

namespace
{
namespace QUILO_UNITY_ID
{

using Lines = std::vector<std::string>;

// Matches a part of a line, so the rest of a log message can differ without failing the test.
bool Contains(const Lines& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Deleter for the participant's name. The string's content has to be released before the object
// that holds it is deleted.
void DeleteName(void* object, ZelAllocator*)
{
    ZelString* name = static_cast<ZelString*>(object);
    ZelStringDestruct(name);
    delete name;
}

class RemoteVideoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelLogInitialize();
        QuiloFakeStreamsClear();
        // Drops lines left by an earlier test, since the journal is shared by the whole process
        // and would otherwise spoil the first comparison.
        QuiloRemoteDeviceJournal_().Take();
        ZelString* name = new ZelString;
        ZelStringConstructCStr(name, "Alice", ZelAllocatorGetDefault());
        // From here the shared pointer owns the name, and DeleteName runs when its last handle
        // goes.
        ZelSharedPtrConstruct(&participant, name, DeleteName, ZelAllocatorGetDefault());
        QuiloFakeRendererConstruct(&renderer, "tiles");
        QuiloFakeRendererConstruct(&renderer2, "preview");
    }
    // Undoes SetUp in reverse order, with logging shut down last. The camera is not released here.
    void TearDown() override
    {
        ZelSharedPtrDestruct(&renderer2);
        ZelSharedPtrDestruct(&renderer);
        ZelSharedPtrDestruct(&participant);
        ZelLogUninitialize();
    }
    // Builds the camera member in place. TearDown doesn't destruct it, so each test that calls
    // this must destruct the camera itself, and must do so before calling this again.
    void MakeCamera(const std::vector<std::pair<std::string, std::string>>& properties = {})
    {
        ZelRemoteSource source;
        ASSERT_NE(nullptr, world.MakeSource(&source, 2, "cam", "Camera", properties));
        ASSERT_NE(nullptr, QuiloRemoteCameraConstruct(&camera, &source, &participant, ZelAllocatorGetDefault()));
        // The tests go on using the camera after this handle is gone, so the camera has to hold
        // the source through a handle of its own.
        ZelSharedPtrDestruct(&source);
    }
    /* Adds the camera to renderer as a static stream of this size, and takes the journal. */
    uint64_t AddStatic(const ZelSharedPtr* to, uint32_t width, uint32_t height, int64_t interval)
    {
        // The size has to be set before the add, because the add reads the new stream's size from
        // the renderer.
        QuiloFakeRendererSetStreamSize(to, width, height, interval);
        return QuiloRemoteCameraAddToLocalRenderer(&camera, const_cast<ZelSharedPtr*>(to),
                                                   QUILO_REMOTECAMERAMODE_Static);
    }
    // Returns the lines collected so far and empties the journal. Tests that don't care about the
    // lines of an add call this and ignore the result.
    Lines Journal() { return QuiloRemoteDeviceJournal_().Take(); }

    QuiloRemoteDeviceWorld world;
    QuiloParticipant participant;
    ZelSharedPtr renderer, renderer2;
    QuiloRemoteCamera camera;
};

TEST_F(RemoteVideoTest, ASecondAddGivesTheSameRenderingIdAndBuildsNoStream)
{
    MakeCamera();
    const uint64_t id = AddStatic(&renderer, 640, 360, 33333333);
    EXPECT_NE(0u, id);
    // Same renderer, so the existing stream's id comes back. The single "static +1" below shows
    // that the repeat isn't counted either.
    EXPECT_EQ(id, AddStatic(&renderer, 640, 360, 33333333));
    EXPECT_EQ(1u, QuiloFakeStreams().size());
    EXPECT_TRUE(QuiloFakeStreams()[0].hasParticipant);
    EXPECT_EQ((Lines{"constraints 640x360@33333333", "static +1"}), Journal());
    EXPECT_EQ(id, QuiloRemoteCameraGetLocalRenderingStreamId(&camera, 0));
    EXPECT_EQ(0u, QuiloRemoteCameraGetLocalRenderingStreamId(&camera, 1)) << "an index past the end";
    EXPECT_EQ(QUILO_REMOTECAMERASHOWSTATE_On, QuiloRemoteCameraGetShowState(&camera));
    QuiloRemoteCameraDestruct(&camera);
    // The fake's record outlives the camera, which is why it can still be read here.
    EXPECT_TRUE(QuiloFakeStreams()[0].stopped) << "the last handle stops the streams";
}

TEST_F(RemoteVideoTest, TheLastRemovalResetsHidesAndDecrementsEvenFromAuto)
{
    MakeCamera();
    ASSERT_NE(0u, QuiloRemoteCameraAddToLocalRenderer(&camera, &renderer, QUILO_REMOTECAMERAMODE_Dynamic));
    EXPECT_EQ(QUILO_REMOTECAMERASHOWSTATE_Auto, QuiloRemoteCameraGetShowState(&camera));
    EXPECT_EQ(Lines{}, Journal()) << "already automatic: nothing to tell";
    EXPECT_TRUE(QuiloRemoteCameraRemoveFromLocalRenderer(&camera, &renderer));
    // No "static +1" came before this: the step from Auto to Off on the last removal sends the
    // decrement regardless.
    EXPECT_EQ((Lines{"static -1", "hide", "remove constraints cam"}), Journal());
    EXPECT_EQ(QUILO_REMOTECAMERASHOWSTATE_Off, QuiloRemoteCameraGetShowState(&camera));
    EXPECT_TRUE(QuiloRemoteCameraRemoveFromLocalRenderer(&camera, &renderer)) << "nothing shown: still true";
    EXPECT_EQ(Lines{}, Journal()) << "already off";
    QuiloRemoteCameraDestruct(&camera);
}

#if ZEL_TEST_HOOKS
/* A disable between a stream change's walk and its show lets the camera's source go; the change still
   holds the source it walked for, never a handle already let go. */
TEST_F(RemoteVideoTest, ADisableDuringAStreamChangeLeavesTheChangeASourceOfItsOwn)
{
    MakeCamera();
    {
        // Runs the disable from inside the add, at the named point, so the interleaving is the
        // same on every run without a second thread.
        ZelTestHookScope hook("QuiloRemoteVideoWalkStreams_",
                              [&] { EXPECT_TRUE(QuiloRemoteCameraDisable(&camera)); });
        EXPECT_NE(0u, AddStatic(&renderer, 640, 360, 33333333));
        // Without this check the test would pass even if the add never came to the hook point.
        EXPECT_TRUE(hook.Reached());
    }
    const Lines lines = Journal();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "hide"));
    // False shows that the disable made inside the hook took full effect, even though the add went
    // on and returned an id.
    EXPECT_FALSE(QuiloRemoteCameraDisable(&camera));
    QuiloRemoteCameraDestruct(&camera);
}
#endif

TEST_F(RemoteVideoTest, StaticStreamsSendConstraintsOnlyWhenTheirMaximaChange)
{
    MakeCamera();
    // The capture must exist before the stream changes whose messages are checked further down.
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_DEBUG});
    AddStatic(&renderer, 0, 0, 33333333);
    EXPECT_EQ((Lines{"static +1"}), Journal()) << "a first 0 x 0 stream sends only the count";
    QuiloFakeRendererSetStreamSize(&renderer, 1280, 0, 33333333);
    QuiloFakeRendererChangeStream(&renderer);
    EXPECT_EQ((Lines{"show"}), Journal()) << "a zero height shows without parameters";
    // An interval of 0 still goes out as constraints once both width and height are set; the log
    // line shows it as fpsMax 999.
    QuiloFakeRendererSetStreamSize(&renderer, 1280, 720, 0);
    QuiloFakeRendererChangeStream(&renderer);
    EXPECT_EQ((Lines{"constraints 1280x720@0"}), Journal());
    EXPECT_TRUE(Contains(log.Messages(), "widthMax: 1280 heightMax: 720 fpsMax: 999 before resource manager"));
    // Width and height stay at 1280 x 720, so the maxima compared are equal and the new interval
    // isn't sent.
    QuiloFakeRendererSetStreamSize(&renderer, 1280, 720, 66666666);
    QuiloFakeRendererChangeStream(&renderer);
    EXPECT_EQ(Lines{}, Journal()) << "the interval alone sends nothing";
    // Mode 2 moves the stream from static to automatic: the static count is given back, and the
    // sink constraints go because the size is no longer fixed.
    QuiloFakeRendererSetStreamMode(&renderer, 2);
    QuiloFakeRendererChangeStream(&renderer);
    EXPECT_EQ((Lines{"static -1", "show auto", "remove constraints cam"}), Journal());
    // Mode 0 from automatic hides without "static -1", unlike the removal of a stream from an
    // automatic camera, which does send it.
    QuiloFakeRendererSetStreamMode(&renderer, 0);
    QuiloFakeRendererChangeStream(&renderer);
    EXPECT_EQ((Lines{"hide", "remove constraints cam"}), Journal());
    QuiloRemoteCameraDestruct(&camera);
}

/* The application places its camera stream; the renderer reports the change back into the camera, as
   a frame listener's renderer does, and the new size goes out as the source's constraints. The
   camera takes its state lock before its streams lock, so the renderer is called without the
   streams lock (ThreadSanitizer reported the inversion). */
TEST_F(RemoteVideoTest, APositionSetByTheApplicationSendsItsSizeThroughTheRenderersCallback)
{
    MakeCamera();
    ASSERT_NE(0u, AddStatic(&renderer, 640, 360, 33333333));
    Journal();
    // Stands in for the renderer's listener. The callback takes the camera's inner object as its
    // context, not the handle.
    QuiloFakeRendererSetOnPosition(&renderer, [this](QuiloLocalRendererStream* stream) {
        QuiloRemoteCameraLocalRendererStreamChangeCallback(stream, camera.object);
    });
    EXPECT_TRUE(QuiloRemoteCameraSetPositionInLocalRenderer(&camera, &renderer, 0, 0, 320, 180, 66666666));
    EXPECT_EQ((Lines{"constraints 320x180@66666666"}), Journal());
    EXPECT_FALSE(QuiloRemoteCameraSetPositionInLocalRenderer(&camera, &renderer2, 0, 0, 320, 180, 66666666))
        << "no stream in that renderer";
    // The lambda uses camera.object, so it is taken off before the camera is destructed.
    QuiloFakeRendererSetOnPosition(&renderer, nullptr);
    QuiloRemoteCameraDestruct(&camera);
}

TEST_F(RemoteVideoTest, CameraControlNeedsAControllableCameraAndKeepsTheOverlayWish)
{
    MakeCamera();
    AddStatic(&renderer, 640, 360, 33333333);
    Journal();
    EXPECT_FALSE(QuiloRemoteCameraControlPTZ(&camera, 1, 0, 0));
    // Returns false because the camera can't be controlled yet, but the wish is stored and applied
    // by the SetControllable call below.
    EXPECT_FALSE(QuiloRemoteCameraShowCameraControl(&camera, ZEL_TRUE));
    EXPECT_FALSE(QuiloFakeStreams()[0].cameraControl);
    QuiloRemoteCameraSetControllable(&camera, ZEL_TRUE);
    EXPECT_TRUE(QuiloFakeStreams()[0].cameraControl) << "the wish is kept until the camera can be controlled";
    EXPECT_TRUE(QuiloRemoteCameraControlPTZ(&camera, 0, 0, 0));
    EXPECT_EQ(Lines{}, Journal()) << "zeros send nothing";
    // An axis at zero is left out of the message: 2, 0, -1 becomes "control pan:2 zoom:-1", with
    // no tilt.
    EXPECT_TRUE(QuiloRemoteCameraControlPTZ(&camera, 2, 0, -1));
    // Input made on the renderer's overlay ends up in the same control messages as a direct
    // ControlPTZ call.
    QuiloFakeRendererWorkCameraControl(&renderer, "tilt", 3);
    EXPECT_EQ((Lines{"control pan:2 zoom:-1", "control tilt:3"}), Journal());
    AddStatic(&renderer2, 640, 360, 33333333);
    EXPECT_TRUE(QuiloFakeStreams()[1].cameraControl) << "a new stream of a controllable camera gets the overlay";
    QuiloRemoteCameraDestruct(&camera);
}

TEST_F(RemoteVideoTest, PositionComesFromTheSourceDescription)
{
    // A missing property and an unrecognised value both have to give Unknown.
    const struct
    {
        std::vector<std::pair<std::string, std::string>> properties;
        QuiloRemoteCameraPosition position;
    } cases[] = {
        {{}, QUILO_REMOTECAMERAPOSITION_Unknown},
        {{{"QuiloCameraPosition", "QUILO_CAMERAPOSITION_Front"}}, QUILO_REMOTECAMERAPOSITION_Front},
        {{{"QuiloCameraPosition", "QUILO_CAMERAPOSITION_Back"}}, QUILO_REMOTECAMERAPOSITION_Back},
        {{{"QuiloCameraPosition", "sideways"}}, QUILO_REMOTECAMERAPOSITION_Unknown},
    };
    for (const auto& c : cases)
    {
        MakeCamera(c.properties);
        EXPECT_EQ(c.position, QuiloRemoteCameraGetPosition(&camera));
        // The full name joins the participant's name with the source's own name in brackets.
        EXPECT_STREQ("Alice (Camera)", ZelStringCStr(QuiloRemoteCameraGetFullName(&camera)));
        QuiloRemoteCameraDestruct(&camera);
    }
}

TEST_F(RemoteVideoTest, DelaysEnergyAndFramesReachEveryStream)
{
    MakeCamera();
    AddStatic(&renderer, 640, 360, 33333333);
    // One static and one dynamic stream, so the loop below proves that the mode doesn't matter for
    // delay and energy.
    QuiloRemoteCameraAddToLocalRenderer(&camera, &renderer2, QUILO_REMOTECAMERAMODE_Dynamic);
    EXPECT_TRUE(QuiloRemoteCameraSetStreamDelay(&camera, -5, 80000000));
    EXPECT_TRUE(QuiloRemoteCameraSetAudioEnergy(&camera, 42));
    for (const QuiloFakeStream& s : QuiloFakeStreams())
    {
        EXPECT_EQ(-5, s.delayMin) << "passed on unchanged";
        EXPECT_EQ(80000000, s.delayMax);
        EXPECT_EQ(42u, s.energy);
    }
    QuiloRemoteCameraDestruct(&camera);
}

TEST_F(RemoteVideoTest, ADisabledCameraRefusesStatisticsControlAndASecondDisable)
{
    MakeCamera();
    AddStatic(&renderer, 640, 360, 33333333);
    QuiloRemoteCameraSetShowParameters(&camera, 320, 180, 15, 864000);
    QuiloRemoteCameraStats stats;
    QuiloRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloRemoteCameraGetStats(&camera, &stats));
    EXPECT_STREQ("on", ZelStringCStr(&stats.showState));
    EXPECT_EQ(640u, stats.maxStreamWidth);
    // The rate comes from the interval: 1000000000 / 33333333 gives 30.
    EXPECT_EQ(30u, stats.maxStreamFrameRate);
    EXPECT_EQ(320u, stats.showWidth);
    EXPECT_EQ(864000u, stats.showPixelRate);
    EXPECT_EQ(1, stats.localRendererStreams.end - stats.localRendererStreams.begin);
    /* a stream that gives no statistics adds no record */
    AddStatic(&renderer2, 320, 180, 33333333);
    QuiloFakeRendererSetStreamsWithoutStats(&renderer2, true);
    // Starts again from empty statistics, so the record of the first call can't be counted in the
    // second.
    QuiloRemoteVideoSourceStatsDestruct(&stats);
    QuiloRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloRemoteCameraGetStats(&camera, &stats));
    ASSERT_EQ(1, stats.localRendererStreams.end - stats.localRendererStreams.begin);
    EXPECT_STREQ("tiles", ZelStringCStr(&stats.localRendererStreams.begin[0].name));
    Journal();
    // Made controllable first, so that the refusal of ControlPTZ below comes from the disable and
    // not from a camera that can't be controlled.
    QuiloRemoteCameraSetControllable(&camera, ZEL_TRUE);
    EXPECT_TRUE(QuiloRemoteCameraDisable(&camera));
    // Two static streams are shown, yet there is one "static -1": the count follows the camera,
    // not its streams.
    EXPECT_EQ((Lines{"static -1", "hide", "remove constraints cam"}), Journal());
    EXPECT_FALSE(QuiloRemoteCameraGetStats(&camera, &stats));
    EXPECT_FALSE(QuiloRemoteCameraDisable(&camera));
    EXPECT_FALSE(QuiloRemoteCameraControlPTZ(&camera, 1, 1, 1));
    QuiloFakeRendererChangeStream(&renderer);
    EXPECT_EQ(Lines{}, Journal()) << "a disabled camera ignores stream changes";
    QuiloRemoteVideoSourceStatsDestruct(&stats);
    QuiloRemoteCameraDestruct(&camera);
}

/* Reordered packets are the new NACKs the RTCP session did not put on the wire. */
TEST(RemoteVideoStatsTest, ReceiveFiguresAndReorderedPackets)
{
    struct Case
    {
        uint32_t newNacks, nacksTransmitted, reordered;
    };
    // The difference is held at zero. For 3 new and 7 transmitted, plain unsigned subtraction
    // would wrap round to 4294967292 instead of 0.
    for (const Case& c : {Case{9, 4, 5}, Case{4, 4, 0}, Case{3, 7, 0}, Case{1, 0, 1}, Case{0, 0, 0}})
    {
        ZelClientReceiverStats receive = {};
        // The values set from here on differ from field to field, so a figure copied into the
        // wrong place shows up.
        receive.width = 640;
        receive.height = 360;
        receive.firsSent = 2;
        receive.nacksSent = 11;
        receive.newNacks = c.newNacks;
        receive.nacksTransmitted = c.nacksTransmitted;
        receive.packetsLost = 6;
        receive.bitRate = 512000;
        receive.packetsRecovered = 3;
        QuiloRemoteVideoSourceStats stats;
        QuiloRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
        QuiloRemoteVideoSourceStatsFromReceiver_(&receive, &stats);
        EXPECT_EQ(c.reordered, stats.receiveNetworkPacketsReordered) << c.newNacks << " - " << c.nacksTransmitted;
        EXPECT_EQ(640u, stats.width);
        EXPECT_EQ(2u, stats.codecFir);
        EXPECT_EQ(11u, stats.codecNacks);
        EXPECT_EQ(6u, stats.receiveNetworkPacketsLost);
        EXPECT_EQ(512000u, stats.receiveNetworkBitRate);
        EXPECT_EQ(3u, stats.receiveNetworkRecoveredWithFec);
        EXPECT_EQ(0u, stats.codecIFrames);
        EXPECT_EQ(0u, stats.codecLayers);
        QuiloRemoteVideoSourceStatsDestruct(&stats);
    }
}

TEST_F(RemoteVideoTest, AWindowShareIsOffUntilShownAndKeepsItsConstraintsWhenHidden)
{
    ZelRemoteSource source;
    ASSERT_NE(nullptr, world.MakeSource(&source, 3, "app", "Slides"));
    QuiloRemoteWindowShare share;
    ASSERT_NE(nullptr, QuiloRemoteWindowShareConstruct(&share, &source, &participant, ZelAllocatorGetDefault()));
    EXPECT_EQ(QUILO_REMOTECAMERASHOWSTATE_Off, QuiloRemoteWindowShareGetShowState(&share));
    QuiloFakeRendererSetStreamSize(&renderer, 1920, 1080, 0);
    const uint64_t id = QuiloRemoteWindowShareAddToLocalRenderer(&share, &renderer);
    EXPECT_NE(0u, id);
    EXPECT_EQ(1u, QuiloFakeStreams()[0].mode) << "always static";
    EXPECT_EQ(QUILO_REMOTECAMERASHOWSTATE_On, QuiloRemoteWindowShareGetShowState(&share));
    // A camera in the same situation sends constraints with interval 0; a window share falls back
    // to a plain "show".
    EXPECT_EQ((Lines{"show", "static +1"}), Journal()) << "a zero interval shows without parameters";
    EXPECT_EQ(id, QuiloRemoteWindowShareAddToLocalRenderer(&share, &renderer));
    EXPECT_TRUE(QuiloRemoteWindowShareRemoveFromLocalRenderer(&share, &renderer));
    EXPECT_EQ((Lines{"static -1", "hide"}), Journal()) << "the sink constraints stay";
    EXPECT_TRUE(QuiloRemoteWindowShareDisable(&share));
    EXPECT_FALSE(QuiloRemoteWindowShareDisable(&share));
    QuiloRemoteWindowShareDestruct(&share);
    ZelSharedPtrDestruct(&source);
}

// One thread changes parameters, reads statistics and reports stream changes while the other adds
// and removes the stream. The order of events isn't fixed, so only the state after both have
// finished is checked.
TEST_F(RemoteVideoTest, ChangeCallbacksDuringAddsAndRemovesKeepTheCameraConsistent)
{
    MakeCamera();
    QuiloFakeRendererSetStreamSize(&renderer, 640, 360, 33333333);
    std::atomic<bool> stop{false};
    std::thread changer(
        [&]
        {
            while (!stop)
            {
                QuiloRemoteCameraSetShowParameters(&camera, 320, 180, 15, 1);
                // Built and destructed in each round, so no records pile up. The result of
                // GetStats isn't checked, as the camera may or may not be shown at that moment.
                QuiloRemoteCameraStats stats;
                QuiloRemoteVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
                QuiloRemoteCameraGetStats(&camera, &stats);
                QuiloRemoteVideoSourceStatsDestruct(&stats);
                QuiloRemoteCameraSetStreamDelay(&camera, 0, 1);
                /* What the renderer's update thread does when a layout changes. */
                QuiloRemoteCameraLocalRendererStreamChangeCallback(nullptr, camera.object);
            }
        });
    for (int i = 0; i < 200; ++i)
    {
        QuiloRemoteCameraAddToLocalRenderer(&camera, &renderer, QUILO_REMOTECAMERAMODE_Static);
        QuiloRemoteCameraRemoveFromLocalRenderer(&camera, &renderer);
    }
    // Must come before the join, or the loop in the other thread would never end.
    stop = true;
    changer.join();
    // The last round ends with a removal, so the camera must be Off however the calls interleaved.
    EXPECT_EQ(QUILO_REMOTECAMERASHOWSTATE_Off, QuiloRemoteCameraGetShowState(&camera));
    // Only after the join, because the other thread uses the camera until it stops.
    QuiloRemoteCameraDestruct(&camera);
}

}
}
