/*
 * Drives the camera capturer and the camera list against scripted V4L2 devices, from reading
 * formats and controls to streaming frames. A test describes a camera, adds it as a node,
 * constructs the capturer from the node's path, and then reads or changes the device's side
 * through With. Frames and list events arrive in static callbacks, which record them under a mutex
 * while the test waits with Eventually_. The fixture owns the devices and the storage for one
 * capturer, but a test that constructs the capturer has to destruct it itself.
 */
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "audio/ZelAudio.h"
#include "devices/ZelDeviceManager.h"
#include "devices/ZelVideoCapturerManager.h"
#include "tests/devices/FakeVideoDevices.h"
#include "tests/devices/PulseServerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class VideoDevicesTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, but TearDown still runs. The device
    // manager comes up after audio and goes down before it, so keep the two methods mirrored.
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelDeviceManagerInitialize());
    }
    void TearDown() override
    {
        ZelDeviceManagerUninitialize();
        ZelAudioUninitialize();
    }
    // Builds the capturer in the fixture's camera member and passes on the construct call's
    // result, null when the node is refused. The id string is gone when this returns, yet tests
    // read the capturer's id afterwards. After a non-null result the caller owes a
    // ZelVideoCapturerDestruct, since TearDown does none.
    ZelVideoCapturer* Construct(const std::string& path)
    {
        ZelString id;
        ZelStringConstructCStrLen(&id, path.c_str(), (uint32_t)path.size(), ZelAllocatorGetDefault());
        ZelVideoCapturer* made = ZelVideoCapturerConstruct(&camera, &id, NULL, ZelAllocatorGetDefault());
        ZelStringDestruct(&id);
        return made;
    }
    // Turns a four-character name into a format, so that expectations can compare codes without
    // spelling out their numbers.
    static ZelMediaFormat Format(const char* text)
    {
        ZelMediaFormat f;
        ZelMediaFormatConstructCStr(&f, text);
        return f;
    }
    FakeVideoDevices devices;
    // Raw storage until Construct returns non-null; before that, and after the destruct, its
    // getters must not be called.
    ZelVideoCapturer camera;
};

// The camera offers the same sizes in two pixel formats. The capturer is expected to fold these
// into one capability per size, with both formats listed in each interval range.
TEST_F(VideoDevicesTest, CapabilitiesAreMergedBySizeWithThePreferredFormatFirst)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    const std::string path = devices.AddNode("video0", &fake);
    ASSERT_NE(nullptr, Construct(path));
    EXPECT_STREQ("Fake Camera", ZelStringCStr(ZelVideoCapturerGetName(&camera)));
    EXPECT_STREQ("fakecam", ZelStringCStr(ZelVideoCapturerGetManufacturer(&camera)));
    EXPECT_STREQ(path.c_str(), ZelStringCStr(ZelVideoCapturerGetId(&camera)));
    ASSERT_EQ(2u, ZelVideoCapturerGetNumCapabilities(&camera));
    struct Expected
    {
        uint32_t width, height;
        std::vector<int64_t> intervals;
    };
    // Intervals are nanoseconds per frame, cut to whole numbers: 15 frames a second gives
    // 66666666, 30 gives 33333333 and 10 gives 100000000. The slower rate of a size comes first.
    const Expected expected[] = {{640, 480, {66666666, 33333333}}, {1280, 720, {100000000}}};
    for (size_t i = 0; i < 2; ++i)
    {
        const ZelVideoCapturerCapability* c = ZelVideoCapturerGetCapability(&camera, i);
        EXPECT_EQ(expected[i].width, c->width);
        EXPECT_EQ(expected[i].height, c->height);
        // A fatal check, because the loop below indexes the ranges by the expected count.
        ASSERT_EQ(expected[i].intervals.size(), ZelVectorSize(&c->ranges));
        for (size_t r = 0; r < expected[i].intervals.size(); ++r)
        {
            const ZelVideoCapturerFrameIntervalRange* range = &c->ranges.begin[r];
            EXPECT_EQ(expected[i].intervals[r], range->minimumInterval) << "a discrete interval is a range of one";
            EXPECT_EQ(range->minimumInterval, range->maximumInterval);
            // Fatal for the same reason: two entries are read next.
            ASSERT_EQ(2u, ZelVectorSize(&range->formats));
            EXPECT_EQ(Format("MJPG").code, range->formats.begin[0].code);
            EXPECT_EQ(Format("YUYV").code, range->formats.begin[1].code);
        }
    }
    ZelVideoCapturerDestruct(&camera);
}

TEST_F(VideoDevicesTest, ARangeOfSizesOffersItsEndsOverTheRangeOfIntervals)
{
    FakeVideoDevices::Camera fake;
    // The flag at the end marks the two sizes and the two intervals as the ends of ranges rather
    // than as separate choices. One sixtieth of a second becomes 16666666 ns and one fifth becomes
    // 200000000 ns.
    FakeVideoDevices::Format nv12 = {V4L2_PIX_FMT_NV12, {{160, 120}, {1920, 1080}}, {{{1, 60}, {1, 5}}}, true};
    FakeVideoDevices::Format bgr = {V4L2_PIX_FMT_BGR24, {{160, 120}}, {{{1, 30}}}, false};
    // The device lists BGR first, yet its range is expected second for the small size, so the
    // order of the ranges does not follow the order of the device's formats.
    fake.formats = {bgr, nv12};
    ASSERT_NE(nullptr, Construct(devices.AddNode("video0", &fake)));
    // Two sizes come out although three are listed: 160x120 is offered by both formats and is
    // counted once.
    ASSERT_EQ(2u, ZelVideoCapturerGetNumCapabilities(&camera));
    const ZelVideoCapturerCapability* small = ZelVideoCapturerGetCapability(&camera, 0);
    const ZelVideoCapturerCapability* large = ZelVideoCapturerGetCapability(&camera, 1);
    EXPECT_EQ(160u, small->width);
    EXPECT_EQ(1080u, large->height);
    ASSERT_EQ(1u, ZelVectorSize(&large->ranges));
    EXPECT_EQ(16666666, large->ranges.begin[0].minimumInterval);
    EXPECT_EQ(200000000, large->ranges.begin[0].maximumInterval);
    EXPECT_EQ(1000000, large->ranges.begin[0].step);
    // The two formats share this size but not their intervals, a fixed 1/30 against 1/60 to 1/5,
    // so they stay in separate ranges instead of sharing one.
    ASSERT_EQ(2u, ZelVectorSize(&small->ranges)) << "the BGR range and the NV12 range";
    EXPECT_EQ(Format("24BG").code, small->ranges.begin[1].formats.begin[0].code) << "BGR24 is \"24BG\"";
    ZelVideoCapturerDestruct(&camera);
}

TEST_F(VideoDevicesTest, ANodeThatCapturesNothingOrOffersNoFormatIsNoCamera)
{
    const std::string metadata = devices.AddNode("video1", nullptr);
    EXPECT_EQ(nullptr, Construct(metadata));
    FakeVideoDevices::Camera empty;
    FakeVideoDevices::Camera zero = FakeVideoDevices::YuyvAndMjpg();
    zero.formats.resize(1);
    // These terms cover a zero numerator, a zero denominator and both at once. With one format
    // left and none of its intervals usable, no capability remains and the whole camera is
    // refused.
    zero.formats[0].intervals = {{{0, 30}, {1, 0}}, {{0, 0}}};
    // Refused constructs leave nothing to destruct, which is why this test ends without a destruct
    // call.
    EXPECT_EQ(nullptr, Construct(devices.AddNode("video2", &empty)));
    EXPECT_EQ(nullptr, Construct(devices.AddNode("video3", &zero))) << "zero interval terms are refused";
}

// Keeps a copy of each delivered frame handle. A kept copy holds on to the device buffer behind
// it, so the test decides when a buffer goes back by destructing the copy.
struct Frames_
{
    std::mutex lock;
    std::vector<ZelVideoFrame> kept;
    std::atomic<uint32_t> count{0};
    static void Callback(ZelVideoCapturer*, ZelVideoFrame* frame, void* data)
    {
        Frames_* self = static_cast<Frames_*>(data);
        std::lock_guard<std::mutex> hold(self->lock);
        // The handle is pushed as plain bytes and not destructed here, so the vector's element now
        // owns it. The vector knows nothing of that: each element needs its own
        // ZelVideoFrameDestruct before it is erased or cleared.
        ZelVideoFrame copy;
        ZelVideoFrameConstructCopy(&copy, frame);
        self->kept.push_back(copy);
        // Raised after the push, so a test that reads a count of n finds n frames stored.
        self->count.fetch_add(1);
    }
};

// Follows the buffers through one run and a second one: three frames take the three buffers, one
// is given back for a fourth frame, and the rest outlive the stop. The second run has the device
// deliver short buffers first.
TEST_F(VideoDevicesTest, FramesLieInTheMappedBuffersAndOutliveTheRun)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    // Makes the device skip sequence numbers; the dropped-frame count after the stop is checked
    // against this gap.
    fake.jumpAt = 1;
    const std::string path = devices.AddNode("video0", &fake);
    ASSERT_NE(nullptr, Construct(path));
    ZelMediaFormat yuyv = Format("YUYV");
    Frames_ frames;
    // An interval of 0 leaves the rate to the capturer, which is expected to take the fastest one
    // for this size and format.
    ASSERT_TRUE(ZelVideoCapturerStart(&camera, 640, 480, 0, &yuyv, Frames_::Callback, &frames));
    devices.With(path, [](FakeVideoDevices::Camera& c) {
        EXPECT_EQ(V4L2_PIX_FMT_YUYV, c.format.pixelformat);
        EXPECT_EQ(640u, c.format.width);
        // The device is given the interval in units of 100 ns: 33333333 ns becomes 333333, which
        // is 1/30 of a second.
        EXPECT_EQ(333333u, c.timePerFrame.numerator) << "the fastest YUYV rate";
        c.pending = 3; /* every buffer ends up held by a frame */
    });
    ASSERT_TRUE(Eventually_([&] { return frames.count.load() == 3; }));
    /* Every buffer is held now, which drivers report as an error; a frame given back brings one
       buffer back to the device and the run goes on. */
    {
        // The capture thread pushes into the same vector, so the erase needs the lock. The
        // destruct comes first because erasing alone would not release the buffer.
        std::lock_guard<std::mutex> hold(frames.lock);
        ZelVideoFrameDestruct(&frames.kept[0]);
        frames.kept.erase(frames.kept.begin());
    }
    devices.With(path, [](FakeVideoDevices::Camera& c) { c.pending = 1; });
    ASSERT_TRUE(Eventually_([&] { return frames.count.load() == 4; }));
    // After the stop, the kept frames are read without the lock.
    ZelVideoCapturerStop(&camera);
    EXPECT_EQ(4u, ZelVideoCapturerGetNumFrames(&camera));
    EXPECT_EQ(2u, ZelVideoCapturerGetNumDroppedFrames(&camera)) << "the sequence jumped by two";
    EXPECT_EQ(3u, devices.Mapped()) << "held frames keep their mappings after the stream is off";
    // The first frame was given back, so these are the last bytes of the second, third and fourth
    // frames, in order of arrival.
    const uint8_t written[] = {3, 4, 5};
    for (size_t i = 0; i < frames.kept.size(); ++i)
    {
        uint8_t* data = ZelVideoFrameGetPlaneData(&frames.kept[i], 0);
        EXPECT_TRUE(devices.IsMapped(data)) << "no copy: the frame lies in a mapped buffer";
        // YUYV takes two bytes a pixel, so the plane holds 614400 bytes and the last one is at
        // index 614399.
        EXPECT_EQ(640u * 480 * 2, ZelVideoFrameGetImpl(&frames.kept[i])->planes[0].size);
        EXPECT_EQ(written[i], data[640 * 480 * 2 - 1]) << "the bytes the device wrote";
        ZelVideoFrameDestruct(&frames.kept[i]);
    }
    EXPECT_EQ(0u, devices.Mapped()) << "the last frame gave the buffers back";

    /* A short buffer is refused and goes back to the device; the run goes on. */
    frames.kept.clear();
    // The kept frames were destructed in the loop above, so clearing the vector released nothing
    // more. The count goes back to 0 with it, so that it matches the vector's size again.
    frames.count.store(0);
    ASSERT_TRUE(ZelVideoCapturerStart(&camera, 640, 480, 0, &yuyv, Frames_::Callback, &frames));
    devices.With(path, [](FakeVideoDevices::Camera& c) {
        c.shortBy = 2;
        c.pending = 2;
    });
    // Waits until the device has used up both short deliveries and holds its three buffers again.
    // Without this wait, the full-sized frame below could be requested before the refused buffers
    // were back.
    ASSERT_TRUE(Eventually_([&] {
        bool done = false;
        devices.With(path, [&](FakeVideoDevices::Camera& c) { done = c.pending == 0 && c.queued.size() == 3; });
        return done;
    }));
    devices.With(path, [](FakeVideoDevices::Camera& c) {
        c.shortBy = 0;
        c.pending = 1;
    });
    // Exactly 1 also shows that the short buffers never reached the callback; had they done so,
    // the count would already stand at 2.
    ASSERT_TRUE(Eventually_([&] { return frames.count.load() == 1; }));
    ZelVideoCapturerStop(&camera);
    for (ZelVideoFrame& f : frames.kept)
        ZelVideoFrameDestruct(&f);
    ZelVideoCapturerDestruct(&camera);
    EXPECT_EQ(0u, devices.Mapped());
}

TEST_F(VideoDevicesTest, AChosenStartTakesTheFastestRateAndThePreferredFormat)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    const std::string path = devices.AddNode("video0", &fake);
    ASSERT_NE(nullptr, Construct(path));
    // The camera has no such size. The refused start must leave the capturer able to start with a
    // size it does offer.
    EXPECT_FALSE(ZelVideoCapturerStart(&camera, 800, 600, 0, NULL, NULL, NULL));
    // No interval, no format and no callback: the capturer chooses the first two itself and runs
    // without the third.
    ASSERT_TRUE(ZelVideoCapturerStart(&camera, 640, 480, 0, NULL, NULL, NULL));
    EXPECT_EQ(Format("MJPG").code, ZelVideoCapturerGetConfiguration(&camera)->format.code);
    EXPECT_EQ(33333333, ZelVideoCapturerGetConfiguration(&camera)->frameInterval);
    devices.With(path, [](FakeVideoDevices::Camera& c) { EXPECT_EQ(V4L2_PIX_FMT_MJPEG, c.format.pixelformat); });
    ZelVideoCapturerDestruct(&camera);
}

TEST_F(VideoDevicesTest, ControlsMapOntoTheDeviceRanges)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    // Each entry gives the control's id, minimum, maximum, step, present value and flags. Privacy
    // therefore starts switched on, and contrast starts inactive.
    fake.controls = {{V4L2_CID_PAN_ABSOLUTE, -36000, 36000, 1, 0, 0},
                     {V4L2_CID_TILT_ABSOLUTE, -36000, 36000, 1, 3600, 0},
                     {V4L2_CID_BRIGHTNESS, 0, 255, 10, 0, 0},
                     {V4L2_CID_CONTRAST, 0, 255, 1, 0, V4L2_CTRL_FLAG_INACTIVE},
                     {V4L2_CID_PRIVACY, 0, 1, 1, 1, 0}};
    const std::string path = devices.AddNode("video0", &fake);
    ASSERT_NE(nullptr, Construct(path));
    double degrees = 99;
    ASSERT_TRUE(ZelVideoCapturerGetPan(&camera, &degrees));
    EXPECT_EQ(0.0, degrees);
    // Degrees from -180 to 180 are spread over the device's own range, so 90 of 180 becomes half
    // of 36000, which is 18000.
    EXPECT_TRUE(ZelVideoCapturerSetPan(&camera, 90));
    // 200 lies outside the degrees accepted. Neither axis may be written, although a tilt of 0
    // would be fine by itself.
    EXPECT_FALSE(ZelVideoCapturerSetPanTilt(&camera, 200, 0));
    {
        ZelLogCapture log(gZelDeviceManagerLogCategory, {ZEL_LOGLEVEL_INFO});
        // Half of 0 to 255 is 127.5, and the control moves in steps of 10, so the nearest value it
        // can take is 130.
        EXPECT_TRUE(ZelVideoCapturerSetBrightness(&camera, 50));
        EXPECT_EQ(std::vector<std::string>{"Setting brightness on video capturer " +
                                           std::string(ZelStringCStr(&camera.name)) + " to 130"},
                  log.Messages());
    }
    EXPECT_FALSE(ZelVideoCapturerSetContrast(&camera, 50)) << "a control in automatic mode is not set by hand";
    EXPECT_FALSE(ZelVideoCapturerHasHue(&camera));
    EXPECT_TRUE(ZelVideoCapturerIsPrivacyModeOn(&camera));
    EXPECT_FALSE(ZelVideoCapturerHasZoom(&camera));
    double low = 0, high = 0;
    // The range is still answered for a camera without zoom, with 10 and 600 in place of device
    // limits.
    EXPECT_TRUE(ZelVideoCapturerGetZoomRange_(&camera, &low, &high));
    EXPECT_EQ(10, low);
    EXPECT_EQ(600, high);
    ASSERT_TRUE(ZelVideoCapturerSetPanTilt(&camera, -90, 45));
    devices.With(path, [](FakeVideoDevices::Camera& c) {
        // The refused calls leave no entry in this list. The last two entries are -90 and 45
        // degrees on the same scale: -18000 and 9000.
        const std::vector<std::pair<uint32_t, int32_t>> expected = {{V4L2_CID_PAN_ABSOLUTE, 18000},
                                                                   {V4L2_CID_BRIGHTNESS, 130},
                                                                   {V4L2_CID_PAN_ABSOLUTE, -18000},
                                                                   {V4L2_CID_TILT_ABSOLUTE, 9000}};
        EXPECT_EQ(expected, c.writes);
    });
    ZelVideoCapturerDestruct(&camera);
}

/* A property's mode is its automatic switch; manual keeps the value it had. A property without a
   switch, or a mode that is neither, is refused with the mode's name. */
TEST_F(VideoDevicesTest, PropertyModesSwitchTheAutomaticControl)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    // Hue has an automatic switch beside it, now on, while contrast has none.
    fake.controls = {{V4L2_CID_HUE, -180, 180, 1, 42, 0},
                     {V4L2_CID_HUE_AUTO, 0, 1, 1, 1, 0},
                     {V4L2_CID_CONTRAST, 0, 255, 1, 7, 0}};
    const std::string path = devices.AddNode("video0", &fake);
    ASSERT_NE(nullptr, Construct(path));
    const std::string name = ZelStringCStr(&camera.name);
    // Mode 1 is automatic and 2 is manual. Going to manual writes the switch first and the present
    // value, 42, after it; both refusals write nothing. Error 0x16 is 22, EINVAL.
    const struct
    {
        const char* key;
        uint32_t mode;
        bool set;
        std::vector<std::pair<uint32_t, int32_t>> writes;
        std::string line;
    } cases[] = {
        {"hue", 2, true, {{V4L2_CID_HUE_AUTO, 0}, {V4L2_CID_HUE, 42}}, "Setting hue mode on video capturer " + name + " to Manual"},
        {"hue", 1, true, {{V4L2_CID_HUE_AUTO, 1}}, "Setting hue mode on video capturer " + name + " to Automatic"},
        {"hue", 0, false, {}, "Unable to set hue mode on video capturer " + name + " to Invalid: Invalid argument (0x16)"},
        {"contrast", 1, false, {}, "Unable to set contrast mode on video capturer " + name + " to Automatic: Invalid argument (0x16)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        // The same device serves the cases in turn, so the writes of the case before have to go
        // first.
        devices.With(path, [](FakeVideoDevices::Camera& cam) { cam.writes.clear(); });
        // A new capture for each pass, so the messages compared below are those of one call alone.
        ZelLogCapture log(gZelDeviceManagerLogCategory, {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_WARNING});
        EXPECT_EQ(c.set, CapturerImplementationSetPropertyMode_(&camera, c.key, c.mode) != ZEL_FALSE);
        EXPECT_EQ(std::vector<std::string>{c.line}, log.Messages());
        devices.With(path, [&](FakeVideoDevices::Camera& cam) { EXPECT_EQ(c.writes, cam.writes); });
    }
    EXPECT_FALSE(CapturerImplementationSetPropertyMode_(&camera, "Hue", 1)) << "keys are compared exactly";
    ZelVideoCapturerDestruct(&camera);
}

TEST_F(VideoDevicesTest, ANudgeOnASpeedOnlyCameraDrivesThenStops)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    // Pan and tilt can only be driven at a speed, while zoom takes a position, so one nudge has to
    // use both ways.
    fake.controls = {{V4L2_CID_PAN_SPEED, -8, 8, 1, 0, 0},
                     {V4L2_CID_TILT_SPEED, -4, 4, 1, 0, 0},
                     {V4L2_CID_ZOOM_ABSOLUTE, 100, 500, 1, 300, 0}};
    const std::string path = devices.AddNode("video0", &fake);
    ASSERT_NE(nullptr, Construct(path));
    // The writes are compared as soon as this returns, so the drive and the stop after it both
    // have to happen within the call.
    ZelVideoCapturerNudge(&camera, -1, 0, 1);
    devices.With(path, [](FakeVideoDevices::Camera& c) {
        // Pan -1 drives at -8, tilt 0 writes a speed of 0, and then both speeds are set to 0. Zoom
        // spans 400, of which 0.05 is 20, so 300 becomes 320.
        const std::vector<std::pair<uint32_t, int32_t>> expected = {
            {V4L2_CID_PAN_SPEED, -8}, {V4L2_CID_TILT_SPEED, 0}, {V4L2_CID_PAN_SPEED, 0},
            {V4L2_CID_TILT_SPEED, 0}, {V4L2_CID_ZOOM_ABSOLUTE, 320}};
        EXPECT_EQ(expected, c.writes) << "minus the pan speed, then a stop; zoom one step of 0.05";
    });
    ZelVideoCapturerDestruct(&camera);
}

/* The camera list over a watched directory. */

struct Seen_
{
    std::mutex lock;
    std::vector<std::pair<uint32_t, std::string>> events;
    // Kind 0 reports a camera that came and 1 one that went. The id is stored as a string of its
    // own, so the record does not depend on the capturer after the callback.
    static void Callback(ZelVideoCapturerManager*, uint32_t kind, ZelVideoCapturer* capturer, void* data)
    {
        Seen_* self = static_cast<Seen_*>(data);
        std::lock_guard<std::mutex> hold(self->lock);
        self->events.push_back({kind, ZelStringCStr(ZelVideoCapturerGetId(capturer))});
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events.size();
    }
};

TEST_F(VideoDevicesTest, NodesComingAndGoingAreReportedAndMetadataNodesAreNot)
{
    FakeVideoDevices::Camera fake = FakeVideoDevices::YuyvAndMjpg();
    const std::string first = devices.AddNode("video0", &fake);
    ZelVideoCapturerManager handle;
    Seen_ seen;
    ZelVideoCapturerManagerConstruct(&handle, NULL);
    ASSERT_TRUE(ZelVideoCapturerManagerStart(&handle, Seen_::Callback, &seen));
    // Checked without waiting: cameras already present have to be reported before the start
    // returns.
    ASSERT_EQ(1u, seen.Count());

    const std::string second = devices.AddNode("video2", &fake);
    ASSERT_TRUE(Eventually_([&] { return seen.Count() == 2; }));
    devices.RemoveNode("video2");
    ASSERT_TRUE(Eventually_([&] { return seen.Count() == 3; }));
    /* The metadata node comes first: by the time the camera after it is reported, the list that
       held the metadata node has been read. */
    devices.AddNode("video4", nullptr);
    const std::string third = devices.AddNode("video5", &fake);
    ASSERT_TRUE(Eventually_([&] { return seen.Count() >= 4; }));
    ZelVideoCapturerManagerStop(&handle);
    // The list is compared in place, so the lock is held to the end of the test.
    std::lock_guard<std::mutex> hold(seen.lock);
    // The stop reports the cameras still listed as gone, newest first: third, then first. The
    // metadata node of video4 appears nowhere.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0, first}, {0, second}, {1, second}, {0, third}, {1, third}, {1, first}};
    EXPECT_EQ(expected, seen.events);
}

}
}
