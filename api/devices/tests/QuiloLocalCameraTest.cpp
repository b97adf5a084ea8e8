/*
 * The tests drive a local camera, built either over a V4L2 capturer on a fake device node or as a
 * virtual camera with recorded start and stop callbacks, and check what reaches fake renderer
 * streams. Adding or removing a stream, or changing a constraint, queues a job on the fake
 * endpoint, and the capture starts, stops or restarts when the test runs that job. Frames pushed
 * in by the test are cut, cropped and converted to I420, on the calling thread for small captures
 * or by a ring of worker threads for larger ones, and then compared with libyuv's own conversion.
 * The camera, capturer, endpoint and renderers live in one fixture whose flags tell the teardown
 * what was built, while the recorded streams are kept by the fakes and cleared before each test.
 * The tests at the end cover pan, tilt and zoom, digital and physical, including control from the
 * far end.
 */
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalCameraImpl.h"
#include "api/devices/ZelResourceManagerProbe.h"
#include "api/QuiloVideoSourceInfo.h"
#include "api/include/quilo/QuiloLocalCamera.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDeviceManager.h"
#include "model/contacts/ZelChatMessage.h"
#include "tests/devices/FakeVideoDevices.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// Frame intervals are in nanoseconds, and this one is a thirtieth of a second rounded down. Its
// multiples carry the rounding with them: four times it is 133333332, not 133333333, which matters
// where an interval is compared as text.
const int64_t k30Fps = 33333333;

/* The lines the default resource profile grants one camera on this machine, asked as the camera asks
   it under an endpoint of the default profile. */
uint32_t GrantedHeight_()
{
    // Zero stands for every way this can fail: no constraints, no operating point, a failed probe
    // or a refused one. The caller therefore has to rule out zero before it reads the result as a
    // number of lines.
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    ZelVideoSourceConstraints constraints;
    if (QuiloVideoSourceInfoConstructDefault(&constraints, ZelAllocatorGetDefault()) == NULL)
        return 0;
    uint32_t height = 0;
    ZelVideoSourceConfiguration point;
    // The point is destructed inside this branch because it exists only when its construction
    // succeeded, and its height is copied out before that.
    if (ZelResourceManagerOperatingPointConstruct_(&point, ZelAllocatorGetDefault()) != NULL)
    {
        ZelBool granted = ZEL_FALSE;
        if (ZelResourceManagerProbe(&point, &constraints, &config, 100, &granted, ZelAllocatorGetDefault()) && granted)
            height = point.height;
        ZelVideoSourceConfigurationDestruct(&point);
    }
    ZelVideoSourceConstraintsDestruct(&constraints);
    return height;
}

// The part must lie within a single line. It is a plain substring test, so a part ending in
// "remote" is also found in a line that names "remote2"; checks for absence should use the longer
// name.
bool Contains(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

/* A YUYV frame whose luma is the row number plus seed and whose chroma varies along the row. */
void MakeYuyv(ZelVideoFrame* frame, uint32_t width, uint32_t height, uint8_t seed, int64_t elapsed = 0)
{
    // A failing ASSERT leaves this helper but not the test that called it, so the test goes on
    // with whatever the helper had done so far. The same holds for the construction helpers of the
    // fixture.
    ASSERT_NE(nullptr, ZelVideoFrameConstruct(frame, ZelVideoFormatCode("YUYV"), width, height, NULL, 0, NULL,
                                              ZelAllocatorGetDefault()));
    // Rows are addressed through the plane's own pitch, because a row may be longer than its width
    // x 2 bytes of samples.
    uint8_t* data = ZelVideoFrameGetPlaneData(frame, 0);
    const uint32_t pitch = ZelVideoFrameGetPlanePitch(frame, 0);
    // Even bytes are luma and odd bytes chroma. The luma makes each row recognizable in the
    // output: with seed 10, row 0 holds 10 and row 96 holds 106. The sum is cut to eight bits, so
    // with the same seed row 250 holds 4.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * 2; ++x)
            data[(size_t)y * pitch + x] = (x % 2 == 0) ? (uint8_t)(y + seed) : (uint8_t)(x * 7 + y);
    ZelMediaFrameSetElapsedTimeAndTimestamp(frame, elapsed, elapsed);
}

// The handles are plain storage that the tests fill in, so the fixture cannot tell from them
// whether they were constructed. The two flags say so, and a test that destructs the camera itself
// must clear its flag or the teardown destructs it a second time.
class LocalCameraTest : public ::testing::Test
{
protected:
    // Log, audio and device manager come up before anything that belongs to a device, and the
    // teardown takes them down in the opposite order.
    void SetUp() override
    {
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelDeviceManagerInitialize());
        // The recorded streams belong to no fixture object, so those of an earlier test would
        // otherwise still stand at index 0, where these tests look for their own.
        QuiloFakeStreamsClear();
        ASSERT_NE(nullptr, QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium));
        // The endpoint records events as text and needs a way from a device to its name; this
        // gives the "Fake Camera" at the end of "0 2 Fake Camera".
        QuiloFakeEndpointSetNameOf(&endpoint, [](const ZelSharedPtr* device)
                                   { return std::string(ZelStringCStr(QuiloLocalCameraGetName(device))); });
        QuiloFakeRendererConstruct(&remote, "remote");
        QuiloFakeRendererConstruct(&remote2, "remote2");
        QuiloFakeRendererConstruct(&local, "local");
    }
    void TearDown() override
    {
        // The camera goes first, as it was built over the capturer and the endpoint and has
        // streams on the renderers. It is disabled before its last reference is given up.
        if (haveCamera)
        {
            QuiloLocalCameraDisable(&camera);
            QuiloLocalCameraDestruct(&camera);
        }
        if (haveCapturer)
            ZelVideoCapturerDestruct(&capturer);
        ZelSharedPtrDestruct(&local);
        ZelSharedPtrDestruct(&remote2);
        ZelSharedPtrDestruct(&remote);
        // Some tests end with jobs still queued. They are run here while the endpoint still
        // exists, after the camera and the renderers have been released.
        QuiloFakeEndpointRunJobs(&endpoint);
        ZelSharedPtrDestruct(&endpoint);
        ZelDeviceManagerUninitialize();
        ZelAudioUninitialize();
        ZelLogUninitialize();
    }
    // Builds the capturer over a fake device node and the camera over the capturer. Each flag is
    // set right after its object exists, so if the camera fails to construct, the teardown still
    // destructs the capturer and leaves the camera alone.
    void ConstructPlatform(const FakeVideoDevices::Camera& fake)
    {
        const std::string path = devices.AddNode("video0", &fake);
        ZelString id;
        ZelStringConstructCStr(&id, path.c_str(), ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, ZelVideoCapturerConstruct(&capturer, &id, NULL, ZelAllocatorGetDefault()));
        ZelStringDestruct(&id);
        haveCapturer = true;
        ASSERT_NE(nullptr, QuiloLocalCameraConstruct(&camera, &endpoint, &capturer, ZelAllocatorGetDefault()));
        haveCamera = true;
        // The node's path is also the capturer's id and the key under which tests reach the fake
        // device again through devices.With.
        devicePath = path;
    }
    /* A virtual camera offering these sizes, each at 30 frames per second. */
    void ConstructVirtual(std::vector<std::pair<uint32_t, uint32_t>> sizes, ZelBool suspended = ZEL_FALSE)
    {
        // Each size becomes one capability holding one range, and the range holds one format,
        // I420. The range is given as 66666666 and 33333333 nanoseconds, that is 15 to 30 frames
        // per second.
        ZelVector_QuiloVideoCapability capabilities;
        ZelVector_QuiloVideoCapabilityConstructN(&capabilities, 0, NULL, ZelAllocatorGetDefault());
        for (auto& size : sizes)
        {
            const QuiloMediaFormat i420 = QUILO_MEDIAFORMAT_I420;
            ZelVector_QuiloMediaFormat formats;
            ZelVector_QuiloMediaFormatConstructN(&formats, 1, &i420, ZelAllocatorGetDefault());
            QuiloVideoCapabilityRange range;
            ASSERT_NE(nullptr, QuiloVideoCapabilityRangeConstruct(&range, k30Fps * 2, k30Fps, 0, &formats,
                                                                  ZelAllocatorGetDefault()));
            ZelVector_QuiloVideoCapabilityRange ranges;
            ZelVector_QuiloVideoCapabilityRangeConstructN(&ranges, 1, &range, ZelAllocatorGetDefault());
            QuiloVideoCapability capability;
            ASSERT_NE(nullptr, QuiloVideoCapabilityConstruct(&capability, size.first, size.second, &ranges,
                                                             ZelAllocatorGetDefault()));
            ZelVector_QuiloVideoCapabilityPushBack(&capabilities, &capability);
            // The four locals are destructed in the reverse order of their construction within the
            // same round, since the next size constructs them anew.
            QuiloVideoCapabilityDestruct(&capability);
            ZelVector_QuiloVideoCapabilityRangeDestruct(&ranges);
            QuiloVideoCapabilityRangeDestruct(&range);
            ZelVector_QuiloMediaFormatDestruct(&formats);
        }
        // The same function serves as both start callbacks, so either of them is recorded as
        // "start". The fixture itself is the callbacks' user data, which means the camera must be
        // gone before the fixture is.
        ASSERT_NE(nullptr, QuiloLocalCameraConstructVirtual(&camera, &endpoint, "v-id", "Virtual",
                                                            QUILO_LOCALCAMERAPOSITION_Front, suspended, &capabilities,
                                                            VirtualStart, VirtualStart, VirtualStop, this,
                                                            ZelAllocatorGetDefault()));
        ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
        haveCamera = true;
    }
    // Records the requested configuration, such as "start 1280x720@33333333", and answers true so
    // that the start counts as done. Tests compare the whole list, so an extra start or an
    // unexpected stop shows as well.
    static ZelBool VirtualStart(const QuiloLocalCamera*, uint32_t width, uint32_t height, int64_t interval, uint32_t,
                                void* data)
    {
        auto* self = static_cast<LocalCameraTest*>(data);
        self->virtualCalls.push_back("start " + std::to_string(width) + "x" + std::to_string(height) + "@" +
                                     std::to_string(interval));
        return ZEL_TRUE;
    }
    static void VirtualStop(const QuiloLocalCamera*, void* data)
    {
        static_cast<LocalCameraTest*>(data)->virtualCalls.push_back("stop");
    }
    // Looks the record up from the current handle on each call, which keeps it right in tests that
    // destruct the camera and build another. It may be used only while a camera is constructed.
    QuiloLocalCameraImpl* Impl() { return QuiloLocalCameraImpl_(&camera); }
    std::vector<std::string> Events() { return QuiloFakeEndpointEvents(&endpoint); }

    // As a member, the fake device set is destroyed after TearDown has run, so the node is still
    // there when the capturer and the camera are destructed.
    FakeVideoDevices devices;
    std::string devicePath;
    // Valid only while haveCapturer is set; a virtual camera has none.
    ZelVideoCapturer capturer;
    bool haveCapturer = false;
    QuiloLocalCamera camera;
    bool haveCamera = false;
    QuiloEndpoint endpoint;
    ZelSharedPtr remote, remote2, local;
    std::vector<std::string> virtualCalls;
};

TEST_F(LocalCameraTest, PlatformCameraTakesItsNameAndFormatsFromTheCapturer)
{
    ConstructPlatform(FakeVideoDevices::YuyvAndMjpg());
    EXPECT_STREQ("Fake Camera", ZelStringCStr(QuiloLocalCameraGetName(&camera)));
    EXPECT_EQ(devicePath, ZelStringCStr(QuiloLocalCameraGetId(&camera)));
    EXPECT_STREQ("Preview", ZelStringCStr(QuiloLocalCameraGetPreviewLabel(&camera)));
    ZelVector_QuiloVideoCapability capabilities;
    ZelVector_QuiloVideoCapabilityConstructN(&capabilities, 0, NULL, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloLocalCameraGetVideoCapabilities(&camera, &capabilities));
    // One capability for YUYV and one for MJPG, as the fake device offers them.
    EXPECT_EQ(2u, (size_t)(capabilities.end - capabilities.begin));
    ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
    /* The default profile asks for the lines this machine's processors are granted: 360 on most (640 x
       480 is the closest that reaches them), 720 where many fast cores are (1280 x 720). */
    const uint32_t granted = GrantedHeight_();
    ASSERT_NE(0u, granted);
    EXPECT_EQ(granted < 720 ? 640u : 1280u, Impl()->captureWidth) << granted << " lines granted";
    EXPECT_EQ(granted < 720 ? 480u : 720u, Impl()->captureHeight) << granted << " lines granted";
    // The id that far-end control messages must carry is made during construction, before any
    // stream exists.
    EXPECT_EQ(12u, ZelStringLength(&Impl()->remoteControlId));
    EXPECT_TRUE(QuiloLocalCameraIsVideoCapturer(&camera, &capturer));
    /* The flags the endpoint's advanced selection and camera control keep on the camera. */
    EXPECT_FALSE(QuiloLocalCameraGetSelectedAdvanced(&camera));
    QuiloLocalCameraSetSelectedAdvanced(&camera, ZEL_TRUE);
    EXPECT_TRUE(QuiloLocalCameraGetSelectedAdvanced(&camera));
    // The starting value is read and then negated, so the check does not depend on whether the
    // fake camera counts as physically controllable.
    const ZelBool physical = QuiloLocalCameraGetPhysicalControl(&camera);
    QuiloLocalCameraSetPhysicalControl(&camera, !physical);
    EXPECT_EQ(QuiloLocalCameraGetPhysicalControl(&camera), !physical);
    ZelSharedPtr self;
    // The weak pointer must lead back to the very record behind the handle. The shared pointer
    // made from it is a further reference and has to be released, or the camera would outlive its
    // own destruct.
    ASSERT_NE(ZelSharedPtrConstructFromWeakPtr(&self, QuiloLocalCameraGetSelfWeak_(&camera)), nullptr);
    EXPECT_EQ(self.object, camera.object);
    ZelSharedPtrDestruct(&self);
    EXPECT_EQ(QuiloLocalCameraGetSelfWeak_(nullptr), nullptr);
}

// Adding and removing streams does not touch the capturer directly: the calls update the stream
// list and queue a job, and the job compares what is wanted with what is running.
TEST_F(LocalCameraTest, StreamsStartAndStopTheCaptureThroughTheJob)
{
    ConstructPlatform(FakeVideoDevices::YuyvAndMjpg());
    // The capture starts after the camera was built, so the lines found in it come from the calls
    // below and not from the construction.
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    EXPECT_EQ(1u, QuiloFakeStreams().size()) << "a second add only reschedules";
    // Jobs are not merged: two adds of the same renderer leave one stream but two jobs. The second
    // job finds the camera running and changes nothing, which is why a single event follows.
    EXPECT_EQ(2u, QuiloFakeEndpointRunJobs(&endpoint));
    EXPECT_TRUE(Impl()->started);
    EXPECT_TRUE(ZelVideoCapturerIsRunning(&capturer));
    EXPECT_EQ((std::vector<std::string>{"0 2 Fake Camera"}), Events());
    EXPECT_TRUE(Contains(log.Messages(), "QuiloLocalCameraAddToRemoteRenderer Fake Camera > remote"));

    /* Never added: nothing logged, the job still runs and changes nothing. */
    EXPECT_TRUE(QuiloLocalCameraRemoveFromRemoteRenderer(&camera, &remote2))
        << "the reconfiguration was queued";
    EXPECT_EQ(1u, QuiloFakeEndpointRunJobs(&endpoint));
    EXPECT_FALSE(Contains(log.Messages(), "remote2"));
    EXPECT_EQ(1u, Events().size());

    // The last stream is gone, so the job stops the capture and raises event 3 where the start
    // raised event 2. The stream stays at index 0 of the recorded list with enabled off, and can
    // still be examined.
    EXPECT_TRUE(QuiloLocalCameraRemoveFromRemoteRenderer(&camera, &remote));
    EXPECT_EQ(1u, QuiloFakeEndpointRunJobs(&endpoint));
    EXPECT_FALSE(Impl()->started);
    EXPECT_FALSE(QuiloFakeStreams()[0].enabled);
    EXPECT_EQ((std::vector<std::string>{"0 2 Fake Camera", "0 3 Fake Camera"}), Events());
    EXPECT_TRUE(Contains(log.Messages(), "QuiloLocalCameraRemoveFromRemoteRenderer Fake Camera < remote"));
}

TEST_F(LocalCameraTest, PreviewStreamsFollowTheLabelAndStopWithTheCamera)
{
    ConstructPlatform(FakeVideoDevices::YuyvAndMjpg());
    /* The answer names the renderer's stream, the one already there when shown again. */
    EXPECT_EQ(7u, QuiloLocalCameraAddToLocalRenderer(&camera, &local));
    EXPECT_EQ(7u, QuiloLocalCameraAddToLocalRenderer(&camera, &local));
    // The label is changed after the stream was made, and the existing stream must follow; it is
    // not read just once when the preview is added.
    EXPECT_TRUE(QuiloLocalCameraSetPreviewLabel(&camera, "Me"));
    EXPECT_EQ("Me", QuiloFakeStreams()[0].label);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(Impl()->started);
    /* A layout change of the renderer asks for a reconfiguration. */
    QuiloFakeRendererChangeStream(&local);
    // Counted before the jobs are run. The queue was emptied just above, so this one job can only
    // come from the renderer's change.
    EXPECT_EQ(1u, QuiloFakeEndpointPendingJobs(&endpoint));
    QuiloFakeEndpointRunJobs(&endpoint);
    {
        ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_WARNING});
        // The remote renderer never received a preview of this camera, so there is no stream to
        // place. The call answers false and leaves a warning that names both sides.
        EXPECT_FALSE(QuiloLocalCameraSetPositionInLocalRenderer(&camera, &remote, 0, 0, 320, 180, 0));
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                      "QuiloLocalCameraSetPositionInLocalRenderer Unable to find stream for Fake "
                                      "Camera > remote"}));
    }

    ZelSharedPtr refusing;
    QuiloFakeRendererConstruct(&refusing, "refusing");
    QuiloFakeRendererSetRefusesStreams(&refusing, true);
    // Zero is the answer when the renderer gives no stream, in contrast to the stream number that
    // the successful calls above return. The refusing renderer belongs to this test alone and is
    // released here.
    EXPECT_EQ(0u, QuiloLocalCameraAddToLocalRenderer(&camera, &refusing));
    ZelSharedPtrDestruct(&refusing);

    // The camera is disabled only when the capturer passed in is the one it was built over, and
    // the true answer comes just once. A caller can thus tell whether this call did the disabling.
    EXPECT_FALSE(QuiloLocalCameraDisableIfVideoCapturer(&camera, nullptr)) << "another capturer";
    EXPECT_TRUE(QuiloLocalCameraDisableIfVideoCapturer(&camera, &capturer));
    EXPECT_FALSE(QuiloLocalCameraDisableIfVideoCapturer(&camera, &capturer)) << "already disabled";
    EXPECT_FALSE(QuiloLocalCameraDisable(&camera)) << "a platform camera answers false";
#if ZEL_TEST_HOOKS
    /* The previews stop while the camera still has its formats, right after its workers go. */
    bool capabilitiesFreed = false, stoppedBeforeThat = false;
    // The first hook notes at the moment a preview stops whether the formats had already been
    // freed. The hooks refer to the two flags above, so the scope is declared after them and ends
    // before they do.
    ZelTestHookScope hooks(
        {{"QuiloLocalRendererStreamStop", [&] { stoppedBeforeThat = !capabilitiesFreed; }},
         {"QuiloLocalCameraImplDestruct_Capabilities", [&] { capabilitiesFreed = true; }}});
#endif
    QuiloLocalCameraDestruct(&camera);
    // The camera was destructed by hand, and the teardown must not do it again.
    haveCamera = false;
    EXPECT_TRUE(QuiloFakeStreams()[0].stopped) << "the last release stops every preview";
#if ZEL_TEST_HOOKS
    EXPECT_TRUE(capabilitiesFreed);
    EXPECT_TRUE(stoppedBeforeThat);
#endif
}

// With no format to choose from, the construction gives up and returns null. The flag stays unset,
// so the teardown does not touch the handle.
TEST_F(LocalCameraTest, AVirtualCameraWithoutFormatsIsNotBuiltAndNothingIsTornDown)
{
    ZelVector_QuiloVideoCapability none;
    ZelVector_QuiloVideoCapabilityConstructN(&none, 0, NULL, ZelAllocatorGetDefault());
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
    EXPECT_EQ(nullptr, QuiloLocalCameraConstructVirtual(&camera, &endpoint, "v-id", "Virtual",
                                                        QUILO_LOCALCAMERAPOSITION_Front, ZEL_FALSE, &none,
                                                        VirtualStart, VirtualStart, VirtualStop, this,
                                                        ZelAllocatorGetDefault()));
    ZelVector_QuiloVideoCapabilityDestruct(&none);
    // The whole list is compared, not one line searched for: a second informational or error line,
    // such as one from taking down a camera that was never finished, would fail the test.
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"QuiloLocalCameraConstruct Virtual failed to find closest capability"}));
}

// A generic device handle leads back to a camera only if it was made from one. The way back yields
// the same object rather than a second camera.
TEST_F(LocalCameraTest, GenericDeviceHandlesOfOtherKindsGiveNoCamera)
{
    ConstructVirtual({{1280, 720}});
    QuiloDevice device;
    ASSERT_NE(nullptr, QuiloDeviceConstructFromLocalCamera(&device, &camera, ZelAllocatorGetDefault()));
    QuiloLocalCamera back;
    ASSERT_NE(nullptr, QuiloLocalCameraFromDevice(&back, &device));
    EXPECT_EQ(back.object, camera.object);
    ZelSharedPtrDestruct(&back);
    // The same variable is constructed again just below, so the first handle has to be released
    // before that.
    ZelSharedPtrDestruct(&device);
    /* A microphone's handle over the same object is still no camera. */
    ASSERT_NE(nullptr, QuiloDeviceConstructFromLocalMicrophone(&device, &camera, ZelAllocatorGetDefault()));
    EXPECT_EQ(nullptr, QuiloLocalCameraFromDevice(&back, &device));
    ZelSharedPtrDestruct(&device);
}

// Suspension holds back the start, not the stream: the add is accepted and its job runs, but the
// camera stays stopped. Resuming merely lifts the suspension; it takes another job to start the
// capture.
TEST_F(LocalCameraTest, SuspendedCameraStaysStoppedUntilTheNextJobAfterResuming)
{
    ConstructVirtual({{1280, 720}}, ZEL_TRUE);
    // A virtual camera takes its size from its streams and does not start without one, so the size
    // has to be set before the job runs.
    QuiloFakeRendererSetStreamSize(&remote, 1280, 720, k30Fps);
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_FALSE(Impl()->started);
    QuiloLocalCameraSetSuspended(&camera, ZEL_FALSE);
    EXPECT_FALSE(Impl()->started);
    EXPECT_TRUE(QuiloLocalCameraScheduleReconfigure_(&camera));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_TRUE(Impl()->started);
    // Exactly one start is recorded, which also proves that the job run during the suspension
    // never reached the start callback.
    EXPECT_EQ((std::vector<std::string>{"start 1280x720@33333333"}), virtualCalls);
}

// The renderer is given no stream size here, so the job finds nothing to start the camera with.
// The failure raises event 14 in place of the start's event 2, and the start callback is not
// called.
TEST_F(LocalCameraTest, VirtualCameraWithoutSizedStreamsFailsToStart)
{
    ConstructVirtual({{1280, 720}});
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_FALSE(Impl()->started);
    EXPECT_EQ((std::vector<std::string>{"0 14 Virtual"}), Events());
    EXPECT_TRUE(Contains(log.Messages(), "none of the streams have valid width or height"));
    EXPECT_TRUE(virtualCalls.empty());
}

// A 640 x 480 capture is shown as 16:9, which leaves 640 x 9 / 16 = 360 rows. The 120 rows too
// many are taken off evenly, 60 at the top and 60 at the bottom.
TEST_F(LocalCameraTest, NormalizationCutsToTheAspectLikeLibyuvOfTheMiddleRows)
{
    ConstructVirtual({{640, 480}});
    QuiloFakeRendererSetStreamSize(&remote, 640, 480, k30Fps);
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->started);
    // Without workers the frame is converted inside the call that adds it, so the stream can be
    // read straight afterwards with no waiting.
    ASSERT_FALSE(Impl()->workersStarted) << "480 lines are normalized on the capture thread";
    ZelVideoFrame frame;
    MakeYuyv(&frame, 640, 480, 3);
    ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frame));
    // I420 at this size takes 640 x 360 = 230400 bytes of luma and two chroma planes of 320 x 180
    // = 57600 each, 345600 in all.
    std::vector<uint8_t> expected(640 * 360 * 3 / 2);
    // Starts at row 60, the first row kept by the cut. With seed 3 its luma is 63, so a cut placed
    // one row off would already differ in the first byte.
    const uint8_t* rows = ZelVideoFrameGetPlaneData(&frame, 0) + 60 * ZelVideoFrameGetPlanePitch(&frame, 0);
    libyuv::YUY2ToI420(rows, (int)ZelVideoFrameGetPlanePitch(&frame, 0), expected.data(), 640,
                       expected.data() + 640 * 360, 320, expected.data() + 640 * 360 + 320 * 180, 320, 640, 360);
    ZelVideoFrameDestruct(&frame);
    const auto streams = QuiloFakeStreams();
    ASSERT_EQ(1u, streams[0].frames.size());
    EXPECT_EQ(640u, streams[0].frames[0].width);
    EXPECT_EQ(360u, streams[0].frames[0].height);
    EXPECT_EQ(ZelVideoFormatCode("I420"), streams[0].frames[0].format);
    EXPECT_TRUE(streams[0].frames[0].bytes == expected);
}

// Three frames are offered and two are counted: the one refused while paused does not reach the
// callback either. A camera that has not started still takes frames and shows them to the
// callback.
TEST_F(LocalCameraTest, PausedCameraRefusesFramesAndTheRawCallbackSeesEveryOther)
{
    ConstructVirtual({{640, 480}});
    // The callback is given as a function without captures, so the counter has to be static. It is
    // set to zero by hand because a static keeps its value if the test is repeated in the same
    // process.
    static std::atomic<int> seen;
    seen = 0;
    QuiloLocalCameraSetVideoFrameCallback(&camera, [](const QuiloLocalCamera*, const ZelSharedPtr*) { ++seen; });
    ZelVideoFrame frame;
    MakeYuyv(&frame, 640, 480, 0);
    EXPECT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frame)) << "not started: taken and seen, sent nowhere";
    QuiloLocalCameraPause(&camera);
    EXPECT_FALSE(QuiloLocalCameraAddVideoFrame(&camera, &frame));
    QuiloLocalCameraResume(&camera);
    EXPECT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frame));
    ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(2, seen.load());
}

// With 1080 lines the ring has three workers that can convert at the same time, yet the frames
// must leave in the order they came in. The first send is blocked to give the later frames every
// chance to overtake it.
TEST_F(LocalCameraTest, RingOfThreeSendsInCaptureOrderWhileTheFirstSenderIsHeldBack)
{
    ConstructVirtual({{1920, 1080}});
    ASSERT_EQ(1080u, Impl()->captureHeight);
    QuiloFakeRendererSetStreamSize(&remote, 1920, 1080, k30Fps);
    std::mutex lock;
    std::condition_variable changed;
    bool release = false, firstHeld = false;
    int sends = 0;
    // Runs on the sending thread. Only the first send waits, and the wait gives up the lock, so
    // the test can take it to see firstHeld and to set release. The function refers to locals of
    // the test, which is why all sends are awaited before the test ends.
    QuiloFakeRendererSetOnSend(&remote,
                               [&]
                               {
                                   std::unique_lock<std::mutex> hold(lock);
                                   if (sends++ == 0)
                                   {
                                       firstHeld = true;
                                       changed.notify_all();
                                       changed.wait(hold, [&] { return release; });
                                   }
                               });
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->workersStarted);
    ASSERT_EQ(3u, Impl()->workerCount);
    // The seeds are 10, 20, 30 and 40, so the first luma byte of a sent frame tells which frame it
    // was.
    ZelVideoFrame frames[4];
    for (int i = 0; i < 4; ++i)
        MakeYuyv(&frames[i], 1920, 1080, (uint8_t)(10 * (i + 1)), i * k30Fps);
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frames[0]));
    {
        // Makes sure worker 0 is really stuck in its send before more frames are added. The time
        // limit turns a send that never comes into a failure rather than a hang.
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return firstHeld; }));
    }
    EXPECT_EQ(1u, Impl()->nextWorker);
    for (int i = 1; i < 4; ++i)
        ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frames[i]));
    // Four frames in a ring of three: 4 mod 3 = 1. The fourth goes to worker 0, which is still
    // held in its first send and nevertheless takes it, so nothing is dropped.
    EXPECT_EQ(1u, Impl()->nextWorker) << "frames 1 to 4 went to workers 0, 1, 2, 0";
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    }
    // The workers finish on their own threads, so the result is polled for. The deadline ends the
    // loop if a frame is lost, and the count below then reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QuiloFakeStreams()[0].frames.size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const auto sent = QuiloFakeStreams()[0].frames;
    ASSERT_EQ(4u, sent.size());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(1920u, sent[i].width);
        EXPECT_EQ(1080u, sent[i].height);
        // A capture of 1920 x 1080 is already 16:9 and loses no rows, so the first byte is row 0
        // and equals the seed.
        EXPECT_EQ((uint8_t)(10 * (i + 1)), sent[i].bytes[0]) << "frame " << i + 1 << " out of order";
    }
    // No warning means that no worker was found busy, even with the first one held.
    EXPECT_TRUE(log.Messages().empty());
    for (auto& frame : frames)
        ZelVideoFrameDestruct(&frame);
    EXPECT_EQ(4u, Impl()->frameCount.load());
}

TEST_F(LocalCameraTest, ABusyWorkerDropsTheFrameWithAWarningAndTakesTheNextOne)
{
    /* 900 lines: a ring of one, whose worker is held while it sends the first frame. */
    ConstructVirtual({{1600, 900}});
    QuiloFakeRendererSetStreamSize(&remote, 1600, 900, k30Fps);
    std::mutex lock;
    std::condition_variable changed;
    bool release = false, firstHeld = false;
    int sends = 0;
    QuiloFakeRendererSetOnSend(&remote,
                               [&]
                               {
                                   std::unique_lock<std::mutex> hold(lock);
                                   // Counting and waiting happen under the same lock, so just the
                                   // first send is held, whichever thread gets here.
                                   if (sends++ == 0)
                                   {
                                       firstHeld = true;
                                       changed.notify_all();
                                       changed.wait(hold, [&] { return release; });
                                   }
                               });
    static std::atomic<int> seen;
    seen = 0;
    // The callback is set before the first frame is added, so it can be checked that it sees
    // frames whether or not a worker is free for them.
    QuiloLocalCameraSetVideoFrameCallback(&camera, [](const QuiloLocalCamera*, const ZelSharedPtr*) { ++seen; });
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->workersStarted);
    ASSERT_EQ(1u, Impl()->workerCount);
    ZelVideoFrame frames[3];
    for (int i = 0; i < 3; ++i)
        MakeYuyv(&frames[i], 1600, 900, (uint8_t)(10 * (i + 1)), i * k30Fps);
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frames[0]));
    {
        // The second frame may be added only once the first is being sent. Earlier, the worker
        // could still be busy converting and the second frame would be the one dropped.
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return firstHeld; }));
    }
    /* The worker takes the second frame while it sends, and is busy with it for the third. */
    ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frames[1]));
    EXPECT_TRUE(log.Messages().empty());
    ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frames[2])) << "a dropped frame is still taken";
    // One warning for one dropped frame; the second frame was taken without any. The text is
    // compared in full, spelling included.
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{
                  "QuiloVideoFrameNormalizationDataAddFrame Nomalization thread is not ready. Falling behind."}));
    // A ring of one comes back to the same worker after each frame: (0 + 1) mod 1 = 0.
    EXPECT_EQ(0u, Impl()->nextWorker);
    EXPECT_EQ(3, seen.load()) << "the raw callback sees the dropped frame too";
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (QuiloFakeStreams()[0].frames.size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const auto sent = QuiloFakeStreams()[0].frames;
    // Of three frames the first two arrive, with seeds 10 and 20. The third was dropped when it
    // was added and is not made up for later.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(10, sent[0].bytes[0]);
    EXPECT_EQ(20, sent[1].bytes[0]);
    for (auto& frame : frames)
        ZelVideoFrameDestruct(&frame);
}

/* 768 lines: a ring of one, whose worker is its own next. Torn down while that worker holds itself
   as next, the ring must not leave the worker the last reference to its own record, which would
   join its own thread and free the record it runs on. */
TEST_F(LocalCameraTest, ARingOfOneTornDownWhileItsWorkerHoldsItselfAsNext)
{
    ZEL_TEST_NEEDS_HOOKS();
#if ZEL_TEST_HOOKS
    ConstructVirtual({{1024, 768}});
    QuiloFakeRendererSetStreamSize(&remote, 1024, 768, k30Fps);
    // The ring is built by the job, and 768 lines are enough for one worker but not for more.
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_EQ(768u, Impl()->captureHeight);
    ASSERT_EQ(1u, Impl()->workerCount);
    std::mutex lock;
    std::condition_variable changed;
    bool clearerStarted = false, clearerHeld = false;
    std::thread clearer;
    ZelVideoFrame frame;
    MakeYuyv(&frame, 1024, 768, 10);
    {
        // Called from two places, whichever comes first: by the clearing thread when the ring is
        // gone, or by the hook in the stop routine when the clearing has reached it and is about
        // to wait for the worker. Either one lets the worker go on.
        auto held = [&] {
            std::lock_guard<std::mutex> hold(lock);
            clearerHeld = true;
            changed.notify_all();
        };
        ZelTestHookScope hooks({{"QuiloVideoFrameNormalizationRun",
                                 [&] {
                                     // The lock is held while the clearing thread is started, so
                                     // that thread cannot report before this one waits: the
                                     // notification cannot be missed.
                                     std::unique_lock<std::mutex> hold(lock);
                                     // The ring is cleared from a third thread because clearing
                                     // may have to wait for this very worker. Called here
                                     // directly, it would have the worker wait for itself.
                                     clearer = std::thread([&, held] {
                                         QuiloLocalCameraClearWorkers_(&camera);
                                         held();
                                     });
                                     clearerStarted = true;
                                     changed.notify_all();
                                     /* Until the ring is gone or waits for this worker. */
                                     EXPECT_TRUE(
                                         changed.wait_for(hold, std::chrono::seconds(60), [&] { return clearerHeld; }));
                                 }},
                                {"QuiloVideoFrameNormalizationDataStop_", held}});
        ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frame));
        {
            // The thread object is assigned on the worker's thread. The test must see
            // clearerStarted under the lock before it joins, or it might join a thread that does
            // not exist yet.
            std::unique_lock<std::mutex> hold(lock);
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return clearerStarted; }));
        }
        // Joined inside the block, so the hooks and what they refer to are still there while the
        // clearing thread runs.
        clearer.join();
    }
    EXPECT_FALSE(Impl()->workersStarted);
    EXPECT_EQ(0u, ZelVectorSize(&Impl()->workers));
    ASSERT_EQ(1u, QuiloFakeStreams()[0].frames.size());
    // At 16:9 a width of 1024 keeps 576 of the 768 rows, starting at row (768 - 576) / 2 = 96.
    // With seed 10 the first byte is 106. The frame that was under way is still delivered although
    // its ring was taken down meanwhile.
    EXPECT_EQ(10 + 96, QuiloFakeStreams()[0].frames[0].bytes[0]) << "the middle 576 rows, normalized";
    ZelVideoFrameDestruct(&frame);
#endif
}

/* A forced restart that fails leaves no ring behind: the next start builds its own, and its frames
   reach the new workers only. */
TEST_F(LocalCameraTest, AFailedForcedRestartTearsDownItsRing)
{
    FakeVideoDevices::Camera fake;
    // A single size is offered, so the choice of format does not depend on the machine, and its
    // 768 lines are enough to get a worker.
    fake.formats = {{V4L2_PIX_FMT_YUYV, {{1024, 768}}, {{{1, 30}}}}};
    ConstructPlatform(fake);
    ASSERT_TRUE(QuiloLocalCameraSetMaxConstraint(&camera, 1024, 768, k30Fps));
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->started);
    ASSERT_EQ(768u, Impl()->currentHeight);
    ASSERT_EQ(1u, ZelVectorSize(&Impl()->workers));
    // Kept so that the device can be given its formats back for the second start.
    const std::vector<FakeVideoDevices::Format> formats = fake.formats;
    // Emptying the device's format list makes the next start fail at the device, although the
    // camera has already chosen its format.
    devices.With(devicePath, [](FakeVideoDevices::Camera& c) { c.formats.clear(); });
    // Forces the job to restart a camera that already runs with the wanted format; without the
    // flag the job would have no reason to stop it.
    Impl()->restartPending = true;
    QuiloLocalCameraScheduleReconfigure_(&camera);
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_FALSE(Impl()->started) << "the restart was to fail";
    EXPECT_FALSE(Impl()->workersStarted);
    EXPECT_EQ(0u, ZelVectorSize(&Impl()->workers)) << "the failed restart's workers stay";
    devices.With(devicePath, [&](FakeVideoDevices::Camera& c) { c.formats = formats; });
    QuiloLocalCameraScheduleReconfigure_(&camera);
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->started);
    EXPECT_EQ(1u, Impl()->workerCount);
    // Both the count and the list are checked, because a leftover worker would show as a second
    // entry in the list while the new ring still counts one.
    EXPECT_EQ(1u, ZelVectorSize(&Impl()->workers)) << "the next start added its ring to the old one";
}

// The width given to the limit does not take part in the choice. The height picks a band, and the
// band then picks the capture format.
TEST_F(LocalCameraTest, MaxConstraintChoosesTheBandByHeightAlone)
{
    ConstructVirtual({{320, 180}, {480, 270}, {640, 360}, {1280, 720}, {1920, 1080}});
    struct Case
    {
        uint32_t width, height, expectedWidth, expectedHeight;
    };
    // 719 lines fall just short of 720 and get 640 x 360 in spite of the width of 1280. A width of
    // 4000 with 200 lines still gives 320 x 180, a width of 10 with 300 lines gives 480 x 270, and
    // 2160 lines end at the largest format there is.
    const Case cases[] = {{1280, 719, 640, 360}, {1920, 1080, 1920, 1080}, {4000, 200, 320, 180},
                          {10, 300, 480, 270}, {640, 2160, 1920, 1080}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(QuiloLocalCameraSetMaxConstraint(&camera, c.width, c.height, k30Fps)) << c.height;
        EXPECT_EQ(c.expectedWidth, Impl()->captureWidth) << c.height;
        EXPECT_EQ(c.expectedHeight, Impl()->captureHeight) << c.height;
        EXPECT_TRUE(Impl()->restartPending);
    }
    // The jobs are deliberately not run between the cases, so one job for each of the five changes
    // is still queued.
    EXPECT_EQ(5u, QuiloFakeEndpointPendingJobs(&endpoint)) << "each change schedules a reconfiguration";
}

// Calls the search directly with lists of its own. Each round needs a fresh camera, built with one
// ordinary size because a camera without formats is not constructed at all.
TEST_F(LocalCameraTest, ClosestCapabilityPrefersFormatsReachingTheTarget)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        uint32_t width, height;
        bool acceptSmaller, found;
        uint32_t expectedWidth, expectedHeight;
    };
    // The first two cases differ only in the order of the list, which must not decide the result.
    // In the third and fourth the list is the same, and the flag alone decides whether 1920 x 1080
    // may stand in for 1280 x 720.
    const Case cases[] = {
        {{{1280, 720}, {1920, 1080}}, 1280, 720, false, true, 1280, 720},
        {{{1920, 1080}, {1280, 720}}, 1280, 720, false, true, 1280, 720},
        {{{1920, 1080}}, 1280, 720, false, false, 0, 0}, /* larger in both dimensions */
        {{{1920, 1080}}, 1280, 720, true, true, 1920, 1080},
        {{{320, 180}, {640, 360}}, 1280, 720, false, true, 640, 360}, /* the best smaller one */
        {{{640, 480}, {640, 360}}, 640, 360, false, true, 640, 360},
    };
    for (const Case& c : cases)
    {
        ConstructVirtual({{1280, 720}});
        // Replaces the formats the camera got from its construction, so the search sees the list
        // of the case and nothing else.
        ZelVectorClear(&Impl()->capturerCapabilities);
        for (auto& size : c.sizes)
        {
            ZelVideoCapturerCapability capability;
            ASSERT_NE(nullptr, ZelVideoCapturerCapabilityConstruct(&capability, size.first, size.second, NULL,
                                                                   ZelAllocatorGetDefault()));
            ZelVideoCapturerFrameIntervalRange range;
            ASSERT_NE(nullptr, ZelVideoCapturerFrameIntervalRangeConstruct(&range, k30Fps * 2, k30Fps, 0, NULL,
                                                                           ZelAllocatorGetDefault()));
            ZelVideoCapturerCapabilityAddRange(&capability, &range);
            ZelVideoCapturerFrameIntervalRangeDestruct(&range);
            ZelVectorPushBack(&Impl()->capturerCapabilities, &capability);
            ZelVideoCapturerCapabilityDestruct(&capability);
        }
        ZelVideoCapturerCapability chosen;
        const ZelBool found =
            QuiloLocalCameraFindClosestCapability_(Impl(), &chosen, c.width, c.height, k30Fps, c.acceptSmaller);
        EXPECT_EQ(c.found, (bool)found) << c.sizes.size();
        // The chosen capability is constructed only when something was found, so it may be read
        // and destructed only then.
        if (found)
        {
            EXPECT_EQ(c.expectedWidth, chosen.width);
            EXPECT_EQ(c.expectedHeight, chosen.height);
            ZelVideoCapturerCapabilityDestruct(&chosen);
        }
        // Done at the end of each round because the next one constructs into the same handle. If
        // an assertion ends the test earlier, the flag is still set and the teardown destructs the
        // camera.
        QuiloLocalCameraDestruct(&camera);
        haveCamera = false;
    }
}

// The ladder lists the sizes offered to the streams for one capture format, already cut to 16:9:
// 640 x 480 therefore ends at 640 x 360.
TEST_F(LocalCameraTest, LaddersOfTheCaptureFormat)
{
    struct Case
    {
        uint32_t width, height;
        uint32_t maxWidth, maxHeight;
        std::vector<std::pair<uint32_t, uint32_t>> rungs; /* the first rung comes four times */
    };
    const Case cases[] = {
        {640, 480, 640, 360, {{320, 180}, {480, 270}, {640, 360}}},
        {320, 180, 320, 180, {{160, 90}, {320, 180}}},
        {1280, 720, 1280, 720, {{320, 180}, {480, 270}, {640, 360}, {960, 540}, {1280, 720}}},
    };
    for (const Case& c : cases)
    {
        ZelVideoSourceConstraints constraints;
        ZelVideoSourceConstraintsConstructDefault(&constraints, ZelAllocatorGetDefault());
        ASSERT_TRUE(QuiloLocalCameraBuildLadder_(&constraints, c.width, c.height, 16, 9, k30Fps,
                                                 ZelAllocatorGetDefault()));
        EXPECT_EQ(c.maxWidth, ZelVideoSourceConstraintsGetMaxWidth(&constraints));
        EXPECT_EQ(c.maxHeight, ZelVideoSourceConstraintsGetMaxHeight(&constraints));
        EXPECT_EQ(0u, ZelVideoSourceConstraintsGetMinHeight(&constraints));
        const auto& ranges = constraints.capabilityRanges;
        // The lowest rung appears four times, which makes three entries more than there are rungs:
        // three rungs give 6 entries and the five of 1280 x 720 give 8.
        ASSERT_EQ(c.rungs.size() + 3, ZelVectorSize(&ranges)) << c.height;
        for (size_t i = 0; i < ZelVectorSize(&ranges); ++i)
        {
            // Entries 0 to 3 all belong to rung 0, entry 4 to rung 1, entry 5 to rung 2 and so on.
            const size_t rung = i < 4 ? 0 : i - 3;
            EXPECT_EQ(c.rungs[rung].first, ranges.begin[i].width);
            EXPECT_EQ(c.rungs[rung].second, ranges.begin[i].height);
            // The four lowest entries slow down step by step, with intervals of 33333333,
            // 66666666, 99999999 and 133333332 nanoseconds. The larger sizes are offered at 30
            // frames per second alone, and each interval is both minimum and maximum.
            const int64_t interval = i < 4 ? k30Fps * (int64_t)(i + 1) : k30Fps;
            ASSERT_EQ(1u, ZelVectorSize(&ranges.begin[i].frameIntervals));
            EXPECT_EQ(interval, ranges.begin[i].frameIntervals.begin[0].minimum);
            EXPECT_EQ(interval, ranges.begin[i].frameIntervals.begin[0].maximum);
        }
        // The loop reads through a reference into these constraints, so they are destructed after
        // it.
        ZelVideoSourceConstraintsDestruct(&constraints);
    }
}

// The two profiles are kept in separate hints of the constraints. High for the frame rate is
// stored as 2 and Low for the resolution as 0, and each getter must give back what its setter was
// given.
TEST_F(LocalCameraTest, TradeOffProfilesAreStoredInvertedAndReadBack)
{
    ConstructVirtual({{1280, 720}});
    EXPECT_EQ(QUILO_LOCALCAMERATRADEOFFPROFILE_Medium, QuiloLocalCameraGetFramerateTradeOffProfile(&camera));
    ASSERT_TRUE(QuiloLocalCameraSetFramerateTradeOffProfile(&camera, QUILO_LOCALCAMERATRADEOFFPROFILE_High));
    EXPECT_EQ(2u, Impl()->constraints.firstContentHint);
    EXPECT_EQ(QUILO_LOCALCAMERATRADEOFFPROFILE_High, QuiloLocalCameraGetFramerateTradeOffProfile(&camera));
    ASSERT_TRUE(QuiloLocalCameraSetResolutionTradeOffProfile(&camera, QUILO_LOCALCAMERATRADEOFFPROFILE_Low));
    EXPECT_EQ(0u, Impl()->constraints.secondContentHint);
    EXPECT_EQ(QUILO_LOCALCAMERATRADEOFFPROFILE_Low, QuiloLocalCameraGetResolutionTradeOffProfile(&camera));
    /* With only a preview, a constraint change reconfigures instead of informing a stream. */
    ASSERT_TRUE(QuiloLocalCameraAddToLocalRenderer(&camera, &local));
    // Empties the queue, so the one job counted below can only come from the change that follows.
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(QuiloLocalCameraSetFramerateTradeOffProfile(&camera, QUILO_LOCALCAMERATRADEOFFPROFILE_Low));
    EXPECT_EQ(1u, QuiloFakeEndpointPendingJobs(&endpoint));
}

/* A public capability of width x height with one range per (begin, end) pair. */
void PushCapability(ZelVector_QuiloVideoCapability* capabilities, uint32_t width, uint32_t height,
                    std::vector<std::pair<int64_t, int64_t>> intervals)
{
    // An empty list of intervals gives a capability without ranges. The ranges name no format, and
    // the pairs are passed on in the order given, with nothing sorted.
    ZelVector_QuiloVideoCapabilityRange ranges;
    ZelVector_QuiloVideoCapabilityRangeConstructN(&ranges, 0, NULL, ZelAllocatorGetDefault());
    for (auto& interval : intervals)
    {
        QuiloVideoCapabilityRange range;
        ASSERT_NE(nullptr, QuiloVideoCapabilityRangeConstruct(&range, interval.first, interval.second, 0, NULL,
                                                              ZelAllocatorGetDefault()));
        ZelVector_QuiloVideoCapabilityRangePushBack(&ranges, &range);
        QuiloVideoCapabilityRangeDestruct(&range);
    }
    QuiloVideoCapability capability;
    ASSERT_NE(nullptr, QuiloVideoCapabilityConstruct(&capability, width, height, &ranges, ZelAllocatorGetDefault()));
    ZelVector_QuiloVideoCapabilityPushBack(capabilities, &capability);
    QuiloVideoCapabilityDestruct(&capability);
    ZelVector_QuiloVideoCapabilityRangeDestruct(&ranges);
}

// Goes through the three ways to set constraints on a live stream: bounds alone, bounds with
// formats, and formats alone. Each must keep what it does not mention.
TEST_F(LocalCameraTest, ApplicationConstraintsReachTheStreamsOverTheLadder)
{
    ConstructVirtual({{1280, 720}});
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    // Adding the stream may already have published constraints to it, so later publications are
    // counted from here.
    const size_t published = QuiloFakeStreams()[0].constraintMaxHeights.size();
    // Points at the camera's own constraints and not at a copy, so the checks see the effect of
    // each later call through it.
    const ZelVideoSourceConstraints* c = &Impl()->constraints;

    // The longest interval is passed before the shortest, here 133333332 and then 33333333. The
    // aspect of 4:3 and the trade-off of 12 differ from the values used elsewhere, so a setter
    // that ignored them would be noticed.
    ASSERT_TRUE(QuiloLocalCameraSetBoundsConstraint(&camera, 160, 90, 960, 540, 4 * k30Fps, k30Fps, 4, 3, 12));
    EXPECT_EQ(ZelVideoSourceConstraintsGetMinWidth(c), 160u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMinHeight(c), 90u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxWidth(c), 960u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxHeight(c), 540u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxFrameInterval(c), 4 * k30Fps);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMinFrameInterval(c), k30Fps);
    EXPECT_EQ(ZelVideoSourceConstraintsGetAspectWidth(c), 4u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetAspectHeight(c), 3u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetTemporalSpatialTradeoff(c), 12u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetTradeoffLevels(c), 5u) << "defaulted by the setter";
    // The ladder of 1280 x 720 has five rungs with the lowest one repeated three times more, hence
    // 8. The new maximum of 540 lines does not shorten the list.
    EXPECT_EQ(ZelVectorSize(&c->capabilityRanges), 8u) << "bounds alone keep the ladder of 1280 x 720";
    auto streams = QuiloFakeStreams();
    EXPECT_EQ(streams[0].constraintMaxHeights.size(), published + 1);
    EXPECT_EQ(streams[0].constraintMaxHeights.back(), 540u);

    /* The 32-bit form with formats: one range per capability, one interval range per public range. */
    ZelVector_QuiloVideoCapability capabilities;
    ZelVector_QuiloVideoCapabilityConstructN(&capabilities, 0, NULL, ZelAllocatorGetDefault());
    PushCapability(&capabilities, 640, 360, {{2 * k30Fps, k30Fps}, {4 * k30Fps, 3 * k30Fps}});
    PushCapability(&capabilities, 1280, 720, {{k30Fps, k30Fps}});
    ASSERT_TRUE(QuiloLocalCameraSetConstraints(&camera, 0, 0, 1280, 720, 100000000, 33333333, 16, 9, 16,
                                               &capabilities));
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxFrameInterval(c), 100000000);
    ASSERT_EQ(ZelVectorSize(&c->capabilityRanges), 2u);
    // Refers into the list of ranges, so it may be used only until the next call that sets
    // formats.
    const ZelVideoCapabilityRange& first = c->capabilityRanges.begin[0];
    EXPECT_EQ(first.width, 640u);
    EXPECT_EQ(first.height, 360u);
    ASSERT_EQ(ZelVectorSize(&first.frameIntervals), 2u);
    // The first value of a pair is stored as minimum and the second as maximum, just as they were
    // passed: the second pair gives 133333332 and 99999999.
    EXPECT_EQ(first.frameIntervals.begin[1].minimum, 4 * k30Fps);
    EXPECT_EQ(first.frameIntervals.begin[1].maximum, 3 * k30Fps);
    // The stream is told one span for both ranges of the capability, from the largest interval,
    // 133333332, to the smallest, 33333333.
    EXPECT_EQ(QuiloFakeStreams()[0].constraintCapabilities.back(), "640x360 133333332-33333333");

    /* An empty list changes only the trade-off; the formats set before stay. */
    ZelVector_QuiloVideoCapability none;
    ZelVector_QuiloVideoCapabilityConstructN(&none, 0, NULL, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloLocalCameraSetCapabilitiesConstraint(&camera, &none, 20));
    EXPECT_EQ(ZelVideoSourceConstraintsGetTemporalSpatialTradeoff(c), 20u);
    EXPECT_EQ(ZelVectorSize(&c->capabilityRanges), 2u);
    // The vector is used again for a different list. The trade-off stays at 20, so what changes
    // now is the formats alone.
    ZelVector_QuiloVideoCapabilityClear(&capabilities);
    PushCapability(&capabilities, 320, 180, {{k30Fps, k30Fps}});
    ASSERT_TRUE(QuiloLocalCameraSetCapabilitiesConstraint(&camera, &capabilities, 20));
    ASSERT_EQ(ZelVectorSize(&c->capabilityRanges), 1u);
    EXPECT_EQ(c->capabilityRanges.begin[0].width, 320u);
    EXPECT_EQ(ZelVideoSourceConstraintsGetMaxHeight(c), 720u) << "the bounds set before stay";
    ZelVector_QuiloVideoCapabilityDestruct(&none);
    ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
    EXPECT_FALSE(QuiloLocalCameraSetBoundsConstraint(NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

// Statistics are given only for a running camera: the call answers false before the start and
// again after the camera is disabled.
TEST_F(LocalCameraTest, StatisticsOfARunningCameraAndItsStreams)
{
    ConstructVirtual({{640, 480}});
    QuiloLocalVideoSourceStats stats;
    QuiloLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloLocalCameraCollectStats(&camera, &stats)) << "not started";
    // The refused call has left the structure as it was constructed, so it can be passed to the
    // later call.
    EXPECT_EQ(ZelStringLength(&stats.name), 0u);
    QuiloFakeRendererSetStreamSize(&remote, 640, 480, k30Fps);
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    ASSERT_TRUE(QuiloLocalCameraAddToLocalRenderer(&camera, &local));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->started);
    // The frames are stamped 40, 80 and 120 milliseconds, slower than the configured 33.3, so the
    // measured interval cannot be confused with the set one.
    for (int i = 1; i <= 3; ++i)
    {
        ZelVideoFrame frame;
        MakeYuyv(&frame, 640, 480, 0, i * 40000000LL);
        ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frame));
        ZelVideoFrameDestruct(&frame);
    }
    ASSERT_TRUE(QuiloLocalCameraCollectStats(&camera, &stats));
    EXPECT_STREQ(ZelStringCStr(&stats.name), "Virtual");
    EXPECT_STREQ(ZelStringCStr(&stats.id), "v-id");
    EXPECT_EQ(stats.width, 640u);
    // The size reported is that of the capture, 480 lines, and not the 360 that the streams get
    // after the cut to 16:9.
    EXPECT_EQ(stats.height, 480u);
    EXPECT_EQ(stats.frameIntervalSet, (uint64_t)k30Fps);
    EXPECT_EQ(stats.frameIntervalMeasured, 40000000u);
    EXPECT_EQ(stats.totalFrames, 3u);
    EXPECT_EQ(stats.format, QUILO_MEDIAFORMAT_NULL) << "a virtual camera takes any format";
    ASSERT_EQ(stats.localRendererStreams.end - stats.localRendererStreams.begin, 1);
    EXPECT_STREQ(ZelStringCStr(&stats.localRendererStreams.begin[0].name), "local");
    ASSERT_EQ(stats.remoteRendererStreams.end - stats.remoteRendererStreams.begin, 1);
    EXPECT_STREQ(ZelStringCStr(&stats.remoteRendererStreams.begin[0].name), "remote");
    QuiloLocalVideoSourceStatsDestruct(&stats);
    EXPECT_TRUE(QuiloLocalCameraDisable(&camera)) << "a virtual camera answers true";
    // Constructed again, so the last check starts from an empty structure.
    QuiloLocalVideoSourceStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloLocalCameraCollectStats(&camera, &stats)) << "disabled";
    QuiloLocalVideoSourceStatsDestruct(&stats);
}

// The frame rate check lowers the wanted format and queues a job, and the job does the restart.
// Until it has run, captureHeight already shows the new choice while currentHeight still shows
// what is running.
TEST_F(LocalCameraTest, WatchdogLowersASlowCameraAndTheJobRestartsIt)
{
    ConstructPlatform(FakeVideoDevices::YuyvAndMjpg());
    ASSERT_TRUE(QuiloLocalCameraSetMaxConstraint(&camera, 1280, 720, k30Fps));
    EXPECT_EQ(720u, Impl()->captureHeight);
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->started);
    EXPECT_EQ(720u, Impl()->currentHeight);
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
    /* Four frames a second over five seconds, then the timer fires. */
    Impl()->framesSinceStart = 20;
    Impl()->startTime = ZelTimeGetCurrentMonotonicTime() - 5000000000LL;
    QuiloLocalCameraFrameRateTimerCallback(&Impl()->frameRateTimer, Impl());
    EXPECT_TRUE(Contains(log.Messages(), "Failed keep framerate above 5 at 1280x720"));
    EXPECT_TRUE(Impl()->restartPending);
    EXPECT_EQ(480u, Impl()->captureHeight) << "the 360-line band's closest format";
    /* A second check before the restart leaves it alone. */
    QuiloLocalCameraFrameRateTimerCallback(&Impl()->frameRateTimer, Impl());
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_FALSE(Impl()->restartPending);
    EXPECT_EQ(480u, Impl()->currentHeight);
    EXPECT_TRUE(Contains(log.Messages(), "Lowering resolution due to low framerate new configuration is 640x480"));
    // The restart begins a new measurement; with the old count and start time the next check would
    // judge the new format by the old one's frames.
    EXPECT_EQ(0u, Impl()->framesSinceStart.load());
    // The one event is from the first start.
    EXPECT_EQ((std::vector<std::string>{"0 2 Fake Camera"}), Events()) << "a restart raises no event";
}

// One thread feeds frames while the main thread keeps adding and removing a preview and changing
// the height limit. Streams are changed and jobs are run by the main thread alone; just the frames
// come from the side.
TEST_F(LocalCameraTest, FramesGoThroughTheRingWhileStreamsAndConstraintsChange)
{
    ConstructVirtual({{1280, 720}, {1920, 1080}});
    ASSERT_TRUE(QuiloLocalCameraSetMaxConstraint(&camera, 1920, 1080, k30Fps));
    QuiloFakeEndpointRunJobs(&endpoint);
    QuiloFakeRendererSetStreamSize(&remote, 1920, 1080, k30Fps);
    QuiloFakeRendererSetStreamSize(&local, 1920, 1080, k30Fps);
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->workersStarted);
    std::atomic<bool> done{false};
    std::thread feeder(
        [&]
        {
            ZelVideoFrame frame;
            MakeYuyv(&frame, 1920, 1080, 1);
            // The answers are ignored, because a frame that meets a ring being rebuilt may be
            // dropped.
            for (int i = 0; i < 64; ++i)
                QuiloLocalCameraAddVideoFrame(&camera, &frame);
            ZelVideoFrameDestruct(&frame);
            done = true;
        });
    // Neighbouring entries fall into different bands, also from the last back to the first, so
    // each round asks for another format than the one before.
    const uint32_t heights[] = {719, 1080, 360, 1080};
    // Goes on for as long as the feeder runs, and for at least four rounds, so each of the heights
    // is used even if the feeder is done early.
    for (int round = 0; !done || round < 4; ++round)
    {
        QuiloLocalCameraAddToLocalRenderer(&camera, &local);
        QuiloLocalCameraSetMaxConstraint(&camera, 1920, heights[round % 4], k30Fps);
        QuiloFakeEndpointRunJobs(&endpoint);
        QuiloLocalCameraRemoveFromLocalRenderer(&camera, &local);
        QuiloFakeEndpointRunJobs(&endpoint);
        std::this_thread::yield();
    }
    feeder.join();
    /* Frames arriving mid-rebuild may all be dropped on a loaded machine; once the ring is stable one must get
       through. */
    ZelVideoFrame frame;
    MakeYuyv(&frame, 1920, 1080, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Impl()->frameCount.load() == 0 && std::chrono::steady_clock::now() < deadline)
    {
        QuiloLocalCameraAddVideoFrame(&camera, &frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ZelVideoFrameDestruct(&frame);
    // The preview was removed in the last round, so this is the last stream, and the job that
    // follows has to stop the camera and take its workers down.
    QuiloLocalCameraRemoveFromRemoteRenderer(&camera, &remote);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_FALSE(Impl()->started);
    EXPECT_FALSE(Impl()->workersStarted);
    EXPECT_GT(Impl()->frameCount.load(), 0u);
}

/* Commands of one kind each, "<kind> <parameter> <value>". */
void AddCommand(ZelVector_ZelFeccCommand* commands, const std::string& kind, const char* parameter, double value)
{
    // The value is not used for "stop" and is cut to a whole number for "nudge". A kind that is
    // not recognized becomes a "set", so the command is constructed on each path before it is
    // pushed.
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelFeccCommand command;
    if (kind == "go")
    {
        ZelFeccGo go;
        ZelFeccGoConstructCStr(&go, parameter, value, a);
        ZelFeccCommandConstructGo(&command, &go);
        ZelFeccGoDestruct(&go);
    }
    else if (kind == "stop")
    {
        ZelFeccStop stop;
        ZelFeccStopConstructCStr(&stop, parameter, a);
        ZelFeccCommandConstructStop(&command, &stop);
        ZelFeccStopDestruct(&stop);
    }
    else if (kind == "nudge")
    {
        ZelFeccNudge nudge;
        ZelFeccNudgeConstructCStr(&nudge, parameter, (int32_t)value, a);
        ZelFeccCommandConstructNudge(&command, &nudge);
        ZelFeccNudgeDestruct(&nudge);
    }
    else
    {
        ZelFeccSet set;
        ZelFeccSetConstructCStr(&set, parameter, value, a);
        ZelFeccCommandConstructSet(&command, &set);
        ZelFeccSetDestruct(&set);
    }
    ZelVectorPushBack(commands, &command);
    ZelFeccCommandDestruct(&command);
}

// Gives the crop as "width x height @ left,top" without the spaces, or "none" when there is
// nothing to crop, as at zoom 0.
std::string Crop(const ZelDigitalPtz* ptz, uint32_t width, uint32_t height)
{
    ZelRectangle r;
    const bool cropped = ZelDigitalPtzGetCrop(ptz, width, height, &r);
    return cropped ? std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "@" +
                         std::to_string(r.left) + "," + std::to_string(r.top)
                   : "none";
}

// The steps act on one state and build on each other, so a step's expected crop depends on all
// those before it.
TEST(DigitalPtzTest, CommandsMoveTheAxesAndTheCropFollows)
{
    struct Step
    {
        const char* kind;
        const char* parameter;
        double value;
        const char* crop; /* of 1280 x 720 after the step */
    };
    // The sizes fit a side of 1 - 0.75 x zoom, rounded down to an even number: 0.5 gives 800 x 450
    // and 1.0 gives 320 x 180. Pan 0 is the left edge and pan 1 the right, 1280 - 990 = 290. Tilt
    // 0 is the bottom, 720 - 556 = 164, and tilt 1 the top. Zoom below 0 ends at 0, and a
    // parameter other than the three axes changes nothing.
    const Step steps[] = {
        {"nudge", "zoom", 3, "990x556@0,164"}, /* 0.1 x 3 lies a little above 0.3 */
        {"set", "pan", 1.0, "990x556@290,164"},
        {"set", "tilt", 1.0, "990x556@290,0"},
        {"set", "zoom", 0.5, "800x450@480,0"},
        {"nudge", "zoom", 20, "320x180@960,0"}, /* stops at 1.0 */
        {"set", "zoom", -4, "none"},
        {"nudge", "focus", 5, "none"},
    };
    ZelDigitalPtz ptz;
    ZelDigitalPtzConstruct(&ptz);
    EXPECT_EQ(Crop(&ptz, 1280, 720), "none");
    for (const Step& s : steps)
    {
        // Names the step in a failure message, since all steps share the same check.
        SCOPED_TRACE(std::string(s.kind) + " " + s.parameter);
        ZelVector_ZelFeccCommand commands;
        ZelVectorConstructDefault(&commands, ZelAllocatorGetDefault());
        AddCommand(&commands, s.kind, s.parameter, s.value);
        ZelDigitalPtzApplyCommands(&ptz, &commands);
        ZelVectorDestruct(&commands);
        EXPECT_EQ(Crop(&ptz, 1280, 720), s.crop);
    }
}

TEST(DigitalPtzTest, VelocitiesApproachAThirdOfTheTargetAndStopAtTheBounds)
{
    ZelDigitalPtz ptz;
    ZelDigitalPtzConstruct(&ptz);
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, ZelAllocatorGetDefault());
    AddCommand(&commands, "go", "pan", 0.3);
    AddCommand(&commands, "go", "tilt", -0.3);
    ZelDigitalPtzApplyCommands(&ptz, &commands);
    ZelVectorDestruct(&commands);
    // Moving the time stamp back stands in for a real wait. The little time that passes until the
    // next call adds to it, so the position is compared with a tolerance.
    ptz.lastUpdate -= 1000000000; /* the last batch came one second ago */
    ZelDigitalPtzAdvance(&ptz);
    // From rest, one step takes the velocity to a third of the target, 0.3 / 3 = 0.1, and one
    // second at that speed moves the pan by 0.1.
    EXPECT_DOUBLE_EQ(ptz.pan.velocity, 0.1);
    EXPECT_NEAR(ptz.pan.position, 0.1, 0.01);
    /* Tilt ran into its lower bound: clamped and at rest. */
    EXPECT_EQ(ptz.tilt.position, 0.0);
    EXPECT_EQ(ptz.tilt.velocity, 0.0);
    EXPECT_EQ(ptz.tilt.targetVelocity, 0.0);
    ZelVectorConstructDefault(&commands, ZelAllocatorGetDefault());
    AddCommand(&commands, "stop", "pan", 0);
    ZelDigitalPtzApplyCommands(&ptz, &commands);
    ZelVectorDestruct(&commands);
    // A stop clears the target; the check says nothing about the velocity, which follows the
    // target in later steps.
    EXPECT_EQ(ptz.pan.targetVelocity, 0.0);
}

// A zoom reduces the pixels there are to send, so besides cropping the frames the camera has to
// offer its streams a smaller ladder.
TEST_F(LocalCameraTest, DigitalZoomCropsFramesAndRepublishesTheLadder)
{
    ConstructVirtual({{1280, 720}});
    QuiloFakeRendererSetStreamSize(&remote, 1280, 720, k30Fps);
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->started);
    ASSERT_EQ(Impl()->currentHeight, 720u);
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO});
    ASSERT_TRUE(QuiloLocalCameraControlPTZ(&camera, 0, 0, 3));
    EXPECT_TRUE(Contains(log.Messages(), "QuiloLocalCameraControlPTZ Virtual pan: 0 tilt: 0 zoom: 3"));
    EXPECT_TRUE(Contains(log.Messages(), "reconfiguring resource manager for new resolution"));
    ZelVideoSourceConstraints expected;
    ZelVideoSourceConstraintsConstructDefault(&expected, ZelAllocatorGetDefault());
    // The expected maximum comes from the same ladder function, fed with the cropped size of 990 x
    // 556 in place of the captured 1280 x 720.
    ASSERT_TRUE(QuiloLocalCameraBuildLadder_(&expected, 990, 556, 16, 9, Impl()->currentFrameInterval,
                                             ZelAllocatorGetDefault()));
    EXPECT_EQ(QuiloFakeStreams()[0].constraintMaxHeights.back(), ZelVideoSourceConstraintsGetMaxHeight(&expected));
    ZelVideoSourceConstraintsDestruct(&expected);

    /* The frame keeps 990 x 556 from row 164 of the left edge. */
    ZelVideoFrame frame;
    MakeYuyv(&frame, 1280, 720, 9);
    ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frame));
    // 990 x 556 = 550440 bytes of luma and two chroma planes of 495 x 278 = 137610 each, 825660 in
    // all.
    std::vector<uint8_t> want(990 * 556 + 2 * 495 * 278);
    // The left edge is 0, so skipping 164 rows is enough. The capture is 16:9 already and no cut
    // comes before the crop.
    const uint8_t* rows = ZelVideoFrameGetPlaneData(&frame, 0) + 164 * ZelVideoFrameGetPlanePitch(&frame, 0);
    libyuv::YUY2ToI420(rows, (int)ZelVideoFrameGetPlanePitch(&frame, 0), want.data(), 990, want.data() + 990 * 556,
                       495, want.data() + 990 * 556 + 495 * 278, 495, 990, 556);
    ZelVideoFrameDestruct(&frame);
    const QuiloFakeFrame got = QuiloFakeStreams()[0].frames.at(0);
    EXPECT_EQ(got.width, 990u);
    EXPECT_EQ(got.height, 556u);
    EXPECT_TRUE(got.bytes == want);
    /* A camera that cannot move is always digital. */
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, ZelAllocatorGetDefault());
    AddCommand(&commands, "set", "pan", 1.0);
    QuiloLocalCameraControlProcessPTZ_(&camera, &commands);
    ZelVectorDestruct(&commands);
    // The pan goes to the right edge, 1280 - 990 = 290, while zoom and tilt keep the values they
    // had.
    EXPECT_EQ(Crop(&Impl()->ptz, 1280, 720), "990x556@290,164");
}

/* The zoom's crop lies within the aspect's cut: a 4:3 capture shown 16:9 keeps the middle rows, and
   the crop is placed from the cut's first row, not from the top of the capture. */
TEST_F(LocalCameraTest, DigitalZoomCropsWithinTheAspectCut)
{
    ConstructVirtual({{640, 480}});
    QuiloFakeRendererSetStreamSize(&remote, 640, 480, k30Fps);
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(Impl()->started);
    ASSERT_TRUE(QuiloLocalCameraControlPTZ(&camera, 0, 0, 3));
    ZelRectangle crop;
    // The crop is asked for the 640 x 360 that remain after the aspect's cut, not for the 640 x
    // 480 captured.
    ASSERT_TRUE(ZelDigitalPtzGetCrop(&Impl()->ptz, 640, 360, &crop));
    const uint32_t width = (uint32_t)(crop.right - crop.left), height = (uint32_t)(crop.bottom - crop.top);
    // With a crop at the very top, the offset inside the cut would not be tested at all.
    ASSERT_GT(crop.top, 0);
    ASSERT_EQ(0, crop.left % 2) << "two samples a pixel pair in the capture";

    ZelVideoFrame frame;
    MakeYuyv(&frame, 640, 480, 5);
    ASSERT_TRUE(QuiloLocalCameraAddVideoFrame(&camera, &frame));
    const uint32_t pitch = ZelVideoFrameGetPlanePitch(&frame, 0);
    // Two offsets add up: the 60 rows the cut removes at the top, (480 - 360) / 2, and the crop's
    // own top within the cut. To the side, each pixel takes two bytes.
    const uint8_t* from = ZelVideoFrameGetPlaneData(&frame, 0) + (60 + crop.top) * pitch + 2 * crop.left;
    std::vector<uint8_t> want(width * height + 2 * (width / 2) * (height / 2));
    libyuv::YUY2ToI420(from, (int)pitch, want.data(), (int)width, want.data() + width * height,
                       (int)width / 2, want.data() + width * height + (width / 2) * (height / 2),
                       (int)width / 2, (int)width, (int)height);
    ZelVideoFrameDestruct(&frame);
    const QuiloFakeFrame got = QuiloFakeStreams()[0].frames.at(0);
    EXPECT_EQ(got.width, width);
    EXPECT_EQ(got.height, height);
    EXPECT_TRUE(got.bytes == want);
}

// A message moves the camera only if it carries the camera's own control id and the application
// has allowed remote control. The camera answers false otherwise, moves nothing and logs nothing.
TEST_F(LocalCameraTest, FarEndControlAnswersOnlyToItsOwnControlId)
{
    ConstructVirtual({{1280, 720}});
    EXPECT_FALSE(QuiloLocalCameraSetNudgeTimes(&camera, 1, 1, 1)) << "nothing to move";
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, ZelAllocatorGetDefault());
    AddCommand(&commands, "nudge", "zoom", 2);
    ZelString otherId;
    ZelStringConstructCStr(&otherId, "someone-else", ZelAllocatorGetDefault());
    ZelFeccMessageBody other, ours;
    // Both messages have the same sender and the same commands and differ in the camera id alone,
    // so a different outcome can only be due to that id.
    ASSERT_NE(nullptr, ZelFeccMessageBodyConstruct(&other, "", "bob@example", ZEL_FALSE, NULL, &otherId, &commands,
                                                   ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelFeccMessageBodyConstruct(&ours, "", "bob@example", ZEL_FALSE, NULL, &Impl()->remoteControlId,
                                                   &commands, ZelAllocatorGetDefault()));
    ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO});
    EXPECT_FALSE(QuiloLocalCameraControlProcessRemoteFecc_(&camera, reinterpret_cast<const ZelFeccCommand*>(&other)));
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(Impl()->ptz.zoom.position, 0.0);
    EXPECT_STREQ(ZelFeccCommandGetCameraId(reinterpret_cast<const ZelFeccCommand*>(&other)), "someone-else");
    /* Its own id is not enough while the application has not let far ends in. */
    EXPECT_FALSE(
        QuiloLocalCameraControlProcessRemoteFecc_(&camera, reinterpret_cast<const ZelFeccCommand*>(&ours)));
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(Impl()->ptz.zoom.position, 0.0);
    ASSERT_TRUE(QuiloLocalCameraAllowRemoteCameraControl(&camera, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalCameraControlProcessRemoteFecc_(&camera, reinterpret_cast<const ZelFeccCommand*>(&ours)));
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"QuiloLocalCameraControlProcessRemoteFecc_ Virtual being controlled by bob@example"}));
    // Two nudges of 0.1 each. The refused messages before this one left no trace, or the value
    // would be higher.
    EXPECT_NEAR(Impl()->ptz.zoom.position, 0.2, 1e-9);
    ASSERT_TRUE(QuiloLocalCameraAllowRemoteCameraControl(&camera, ZEL_FALSE));
    EXPECT_FALSE(
        QuiloLocalCameraControlProcessRemoteFecc_(&camera, reinterpret_cast<const ZelFeccCommand*>(&ours)));
    EXPECT_NEAR(Impl()->ptz.zoom.position, 0.2, 1e-9) << "taken back, far ends move nothing";
    ZelFeccMessageBodyDestruct(&ours);
    ZelFeccMessageBodyDestruct(&other);
    ZelStringDestruct(&otherId);
    ZelVectorDestruct(&commands);
}

/* Every change of the flag, a disallow as well, advertises far-end control on the streams there are;
   a stream built while it is disallowed carries none. */
TEST_F(LocalCameraTest, EachChangeOfTheRemoteControlFlagAdvertisesOnTheCurrentStreams)
{
    ConstructVirtual({{640, 480}});
    QuiloFakeRendererSetStreamSize(&remote, 640, 480, k30Fps);
    QuiloFakeRendererSetStreamSize(&remote2, 640, 480, k30Fps);
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote));
    // Reads the recorded streams afresh on each call. A stream that does not exist gives -1, which
    // matches no expected count.
    auto offers = [](size_t stream)
    {
        const std::vector<QuiloFakeStream> streams = QuiloFakeStreams();
        return stream < streams.size() ? streams[stream].remoteControlOffers : -1;
    };
    EXPECT_EQ(offers(0), 0) << "not allowed when built";
    // The count rises when the flag changes, to 1 on allowing and to 2 on disallowing. Setting the
    // value it already has does not advertise again.
    const struct
    {
        ZelBool allow;
        int offers;
    } steps[] = {{ZEL_TRUE, 1}, {ZEL_TRUE, 1}, {ZEL_FALSE, 2}, {ZEL_FALSE, 2}};
    for (const auto& step : steps)
    {
        ASSERT_TRUE(QuiloLocalCameraAllowRemoteCameraControl(&camera, step.allow));
        EXPECT_EQ(offers(0), step.offers) << "allow " << step.allow;
    }
    EXPECT_EQ(QuiloFakeStreams()[0].remoteControlId, ZelStringCStr(&Impl()->remoteControlId));
    ASSERT_TRUE(QuiloLocalCameraAddToRemoteRenderer(&camera, &remote2));
    ASSERT_EQ(QuiloFakeStreams().size(), 2u);
    EXPECT_EQ(offers(1), 0) << "built while disallowed";
    // Building the second stream has not advertised anything on the first one either.
    EXPECT_EQ(offers(0), 2);
}

// For a camera with absolute pan, tilt and zoom controls a nudge goes to the device and the
// digital state stays at rest. Once digital control is forced, the same kind of nudge moves the
// digital crop instead.
TEST_F(LocalCameraTest, APhysicalCameraTakesNudgesButNoGoAndTheOverlayDrivesIt)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    fake.controls = {{V4L2_CID_PAN_ABSOLUTE, -36000, 36000, 3600, 0, 0},
                     {V4L2_CID_TILT_ABSOLUTE, -36000, 36000, 3600, 0, 0},
                     {V4L2_CID_ZOOM_ABSOLUTE, 100, 500, 1, 300, 0}};
    ConstructPlatform(fake);
    ASSERT_TRUE(QuiloLocalCameraGetPhysicalControl(&camera));
    EXPECT_TRUE(QuiloLocalCameraSetNudgeTimes(&camera, 1000000, 1000000, 1000000));
    ZelVector_ZelFeccCommand commands;
    ZelVectorConstructDefault(&commands, ZelAllocatorGetDefault());
    AddCommand(&commands, "go", "pan", 0.5);
    QuiloLocalCameraControlProcessPTZ_(&camera, &commands);
    ZelVectorDestruct(&commands);
    // The "go" was not taken up: not even the digital axis received a target.
    EXPECT_EQ(Impl()->ptz.pan.targetVelocity, 0.0);
    std::vector<std::pair<uint32_t, int32_t>> before;
    // The device may have been written to earlier, so the length of the list now marks where the
    // writes of the nudge begin.
    devices.With(devicePath, [&](FakeVideoDevices::Camera& c) { before = c.writes; });
    ASSERT_TRUE(QuiloLocalCameraControlPTZ(&camera, 3, 0, 0));
    std::vector<std::pair<uint32_t, int32_t>> after;
    devices.With(devicePath, [&](FakeVideoDevices::Camera& c) { after = c.writes; });
    ASSERT_GT(after.size(), before.size()) << "a nudge reaches the camera's controls";
    EXPECT_EQ(after[before.size()].first, (uint32_t)V4L2_CID_PAN_ABSOLUTE);
    EXPECT_EQ(Crop(&Impl()->ptz, 1280, 720), "none") << "nothing digital moved";

    /* The preview overlay works the same road once shown; forced digital control crops instead. */
    EXPECT_TRUE(QuiloLocalCameraAddToLocalRenderer(&camera, &local));
    EXPECT_TRUE(QuiloLocalCameraShowCameraControl(&camera, ZEL_TRUE));
    EXPECT_TRUE(QuiloFakeStreams().back().cameraControl);
    QuiloLocalCameraSetControlDigital(&camera, ZEL_TRUE);
    EXPECT_TRUE(QuiloLocalCameraIsControlDigital(&camera));
    // The overlay's nudge comes in through the preview's renderer and now ends in the digital
    // zoom, one step of 0.1.
    QuiloFakeRendererWorkCameraControl(&local, "zoom", 1);
    EXPECT_NEAR(Impl()->ptz.zoom.position, 0.1, 1e-9);
    EXPECT_TRUE(QuiloLocalCameraShowCameraControl(&camera, ZEL_FALSE));
    EXPECT_FALSE(QuiloFakeStreams().back().cameraControl);
    /* Allowing what is already allowed changes nothing, and is still done. */
    EXPECT_TRUE(QuiloLocalCameraAllowRemoteCameraControl(&camera, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalCameraAllowRemoteCameraControl(&camera, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalCameraAllowRemoteCameraControl(&camera, ZEL_FALSE));
}

// Speed controls know no positions, so a nudge sets a speed, waits for the nudge time and sets it
// back to zero, all within the call.
TEST_F(LocalCameraTest, ACameraWithOnlySpeedControlsMovesForTheNudgeTime)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    fake.controls = {{V4L2_CID_PAN_SPEED, -10, 10, 1, 0, 0},
                     {V4L2_CID_TILT_SPEED, -10, 10, 1, 0, 0},
                     {V4L2_CID_ZOOM_CONTINUOUS, -10, 10, 1, 0, 0}};
    ConstructPlatform(fake);
    ASSERT_TRUE(QuiloLocalCameraGetPhysicalControl(&camera));
    // 50 milliseconds, passed on as 50000000 nanoseconds: long enough to measure and short enough
    // not to slow the tests down.
    const auto nudgeTime = std::chrono::milliseconds(50);
    const int64_t nudgeNs = std::chrono::nanoseconds(nudgeTime).count();
    ASSERT_TRUE(QuiloLocalCameraSetNudgeTimes(&camera, nudgeNs, nudgeNs, nudgeNs));
    using Writes = std::vector<std::pair<uint32_t, int32_t>>;
    // Returns the writes after a given point, so each nudge can be compared in full, order
    // included, without those before it.
    auto writesSince = [&](size_t from)
    {
        Writes writes;
        devices.With(devicePath, [&](FakeVideoDevices::Camera& c) { writes.assign(c.writes.begin() + from, c.writes.end()); });
        return writes;
    };
    size_t from = 0;
    devices.With(devicePath, [&](FakeVideoDevices::Camera& c) { from = c.writes.size(); });
    /* Only the direction counts: four steps move as long as one. */
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(QuiloLocalCameraControlPTZ(&camera, 4, 0, 0));
    // Only the lower limit is checked, as a loaded machine may take any amount longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, nudgeTime) << "the nudge returns once the motion stopped";
    // Pan and tilt are written as a pair although only the pan was asked for. Four steps give the
    // full speed of 10, and the pair of zeros afterwards ends the motion.
    EXPECT_EQ(writesSince(from), (Writes{{V4L2_CID_PAN_SPEED, 10}, {V4L2_CID_TILT_SPEED, 0},
                                         {V4L2_CID_PAN_SPEED, 0}, {V4L2_CID_TILT_SPEED, 0}}));
    devices.With(devicePath, [&](FakeVideoDevices::Camera& c) { from = c.writes.size(); });
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(QuiloLocalCameraControlPTZ(&camera, 0, 0, -2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, nudgeTime);
    // The zoom is written by itself. Two steps backwards give -10, the full speed in the other
    // direction, and then the stop.
    EXPECT_EQ(writesSince(from), (Writes{{V4L2_CID_ZOOM_CONTINUOUS, -10}, {V4L2_CID_ZOOM_CONTINUOUS, 0}}));
    EXPECT_EQ(Crop(&Impl()->ptz, 1280, 720), "none") << "nothing digital moved";
}

} // namespace QUILO_UNITY_ID
} // namespace
