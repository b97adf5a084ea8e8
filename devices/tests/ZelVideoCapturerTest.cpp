/*
 * Checks how frame interval ranges and capabilities are sorted and searched, and how a camera over
 * the scripted platform chooses a configuration, starts, delivers and stops. The first test works
 * on a capability built by hand, with small round intervals. The others use a fixture that
 * constructs the camera "cam" and records its events, then compare the camera's answers with the
 * script's start and stop counts. Frames are handed to the camera by the test itself, on its own
 * thread, so plain integers are enough to count them.
 */
#include "devices/tests/ZelDeviceManagersTestSupport.h"

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

ZelMediaFormat Format_(const char* text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructCStr(&f, text);
    return f;
}

// The longest interval comes first, then the shortest, as in the constructor it calls. An empty
// format list is allowed and gives a range that names no format. The caller owns the result and
// has to destruct it.
ZelVideoCapturerFrameIntervalRange Range_(int64_t maximum, int64_t minimum, std::vector<const char*> formats)
{
    ZelVector<ZelMediaFormat> list;
    ZelVectorConstructDefault(&list, ZelAllocatorGetDefault());
    for (const char* f : formats)
    {
        ZelMediaFormat code = Format_(f);
        ZelVectorPushBack(&list, &code);
    }
    ZelVideoCapturerFrameIntervalRange range;
    ZelVideoCapturerFrameIntervalRangeConstruct(&range, maximum, minimum, 0, &list, ZelAllocatorGetDefault());
    ZelVectorDestruct(&list);
    return range;
}

class VideoCapturerTest : public ZelDeviceManagersTest
{
protected:
    void SetUp() override
    {
        // The base starts the device manager module, so it has to come before the camera is
        // constructed; TearDown goes the other way round.
        ZelDeviceManagersTest::SetUp();
        ZelString id;
        ZelStringConstructCStrLen(&id, "cam", 3, ZelAllocatorGetDefault());
        ASSERT_NE(nullptr, ZelVideoCapturerConstruct(&camera, &id, NULL, ZelAllocatorGetDefault()));
        ZelStringDestruct(&id);
        ZelVideoCapturerRegisterCallback(&camera, Event_, this);
    }
    void TearDown() override
    {
        ZelVideoCapturerDestruct(&camera);
        ZelDeviceManagersTest::TearDown();
    }
    static void Event_(ZelVideoCapturer*, uint32_t event, uint32_t, void* data)
    {
        static_cast<VideoCapturerTest*>(data)->events.push_back(event);
    }
    // The data pointer is the counter itself, so each Start can be given its own and the test can
    // tell whose callback ran.
    static void Frame_(ZelVideoCapturer*, ZelVideoFrame*, void* data) { ++*static_cast<int*>(data); }
    ZelVideoCapturer camera;
    std::vector<uint32_t> events;
    ZelScriptedDevicePlatform& script = ZelScriptedDevicePlatformGet();
};

TEST(VideoCapturerCapabilityTest, RangesAreFoundByIntervalRateAndFormat)
{
    ZelVideoCapturerCapability c;
    ZelVideoCapturerCapabilityConstruct(&c, 640, 480, NULL, ZelAllocatorGetDefault());
    // The ranges are added out of order on purpose. Once sorted they are 0: 100 to 1000 MJPG, 1:
    // 200 to 1000 YUY2 and I420, 2: 50 to 100 I420, 3: 20 to 40 without formats. The expected
    // indexes below refer to this order.
    ZelVideoCapturerFrameIntervalRange ranges[] = {Range_(100, 50, {"I420"}), Range_(1000, 200, {"YUY2", "I420"}),
                                                   Range_(1000, 100, {"MJPG"}), Range_(40, 20, {})};
    for (ZelVideoCapturerFrameIntervalRange& r : ranges)
    {
        ZelVideoCapturerCapabilityAddRange(&c, &r);
        // The local range is gone before the checks begin, so they rest on what the capability
        // keeps itself.
        ZelVideoCapturerFrameIntervalRangeDestruct(&r);
    }
    /* Sorted: maximum descending, then minimum ascending. */
    ASSERT_EQ(4u, ZelVectorSize(&c.ranges));
    EXPECT_EQ(100, c.ranges.begin[0].minimumInterval);
    EXPECT_EQ(200, c.ranges.begin[1].minimumInterval);
    EXPECT_EQ(50, c.ranges.begin[2].minimumInterval);
    EXPECT_EQ(20, c.ranges.begin[3].minimumInterval);

    const ZelMediaFormat i420 = Format_("I420");
    const ZelMediaFormat choose = Format_("NULL");
    const ZelMediaFormat absent = Format_("NV12");
    struct Case
    {
        int64_t interval;
        const ZelMediaFormat* format;
        int expected; /* index into the sorted ranges, -1 for none */
    };
    // Interval 0 accepts any range and a null format any format, so the first match in sorted
    // order wins: index 0 without a format, index 1 for I420. Interval 30 lies only in range 3,
    // which lists no format to choose. 150 lies in range 0, but that has no NV12.
    const Case find[] = {{0, NULL, 0}, {0, &i420, 1}, {300, &i420, 1}, {60, &i420, 2}, {30, &choose, -1},
                         {150, &absent, -1}, {2000, NULL, -1}};
    for (const Case& k : find)
    {
        const ZelVideoCapturerFrameIntervalRange* r = ZelVideoCapturerCapabilityFindRange(&c, k.interval, k.format);
        EXPECT_EQ(k.expected, r == NULL ? -1 : (int)(r - c.ranges.begin)) << "FindRange " << k.interval;
    }
    // Here 0 asks for the fastest range, so I420 gives index 2 with its minimum of 50, not index 1
    // as in FindRange. 2000 is slower than every range and falls back to index 1, which reaches
    // 1000. 45 is faster than the 50 that I420 allows and finds nothing.
    const Case closest[] = {{0, &i420, 2}, {2000, &i420, 1}, {70, &i420, 2}, {45, &i420, -1}, {300, NULL, 0}};
    for (const Case& k : closest)
    {
        const ZelVideoCapturerFrameIntervalRange* r = ZelVideoCapturerCapabilityFindClosestRange(&c, k.interval, k.format);
        EXPECT_EQ(k.expected, r == NULL ? -1 : (int)(r - c.ranges.begin)) << "FindClosestRange " << k.interval;
    }
    // A rate is turned into an interval of 1e9 / rate, so this one means 75, which lies in the
    // I420 range from 50 to 100.
    EXPECT_EQ(&c.ranges.begin[2], ZelVideoCapturerCapabilityFindRangeByRate(&c, 1e9 / 75, &i420));
    // The minimum spans all ranges, including range 3 without formats.
    EXPECT_EQ(20, ZelVideoCapturerCapabilityGetMinimumInterval(&c));
    EXPECT_EQ(1000, ZelVideoCapturerCapabilityGetMaximumInterval(&c));
    EXPECT_TRUE(ZelVideoCapturerCapabilitySupports(&c, 640, 480, 150, &i420) == 0) << "150 lies in no I420 range";
    EXPECT_TRUE(ZelVideoCapturerCapabilitySupports(&c, 640, 480, 250, &i420));
    EXPECT_FALSE(ZelVideoCapturerCapabilitySupports(&c, 640, 360, 250, &i420));

    ZelVector<ZelVideoCapturerCapability> list;
    ZelVectorConstructDefault(&list, ZelAllocatorGetDefault());
    ZelVectorPushBack(&list, &c);
    c.width = 320;
    ZelVectorPushBack(&list, &c);
    c.width = 640;
    ZelVectorPushBack(&list, &c);
    // The list holds widths 640, 320 and 640. Sorting puts 320 first and the equal entries side by
    // side, and Unique then leaves two.
    ZelVideoCapturerCapabilitiesSort(&list);
    ZelVideoCapturerCapabilitiesUnique(&list);
    ASSERT_EQ(2u, ZelVectorSize(&list));
    EXPECT_EQ(320u, list.begin[0].width);
    EXPECT_EQ(&list.begin[1], ZelVideoCapturerCapabilitiesFind(&list, 640, 480, 250, &i420));
    ZelVectorDestruct(&list);
    ZelVideoCapturerCapabilityDestruct(&c);
}

TEST_F(VideoCapturerTest, AChosenStartRunsAtTheFastestRateInTheFirstFormatThatCarriesIt)
{
    ASSERT_EQ(2u, ZelVideoCapturerGetNumCapabilities(&camera));
    EXPECT_EQ(640u, ZelVideoCapturerGetCapability(&camera, 0)->width) << "capabilities are sorted by size";
    EXPECT_EQ(nullptr, ZelVideoCapturerGetCapability(&camera, 2));
    int frames = 0;
    // Nothing is asked for but the size, so the camera chooses. Its shortest interval at 640x480
    // is 33.3 ms, which only YUY2 offers; I420 begins at 66.7 ms.
    ASSERT_TRUE(ZelVideoCapturerStart(&camera, 640, 480, 0, NULL, Frame_, &frames));
    const ZelVideoCapturerConfiguration* c = ZelVideoCapturerGetConfiguration(&camera);
    EXPECT_EQ(33333333, c->frameInterval);
    EXPECT_EQ(Format_("YUY2").code, c->format.code);
    EXPECT_EQ(ZEL_VIDEOCAPTURERSTATE_Started, ZelVideoCapturerGetState(&camera));

    ZelMediaFormat i420 = Format_("I420");
    int other = 0;
    // The camera could serve this request if it were stopped, so the unchanged configuration shows
    // that running is what makes Start leave everything alone. It still returns true.
    EXPECT_TRUE(ZelVideoCapturerStart(&camera, 1280, 720, 100000000, &i420, Frame_, &other));
    EXPECT_EQ(640u, c->width) << "a second Start keeps the running configuration";
    EXPECT_EQ(1, script.cameraStarts);

    ZelVideoFrame frame;
    ZelVideoFrameConstructDefault(&frame, ZelAllocatorGetDefault());
    ZelVideoCapturerDeliverFrame_(&frame, &camera);
    EXPECT_EQ(1, frames);
    EXPECT_EQ(0, other) << "and its callback";
    ZelVideoCapturerStop(&camera);
    ZelVideoCapturerDeliverFrame_(&frame, &camera);
    EXPECT_EQ(1, frames) << "a frame after Stop is counted and dropped";
    EXPECT_EQ(2u, ZelVideoCapturerGetNumFrames(&camera));
    ZelVideoFrameDestruct(&frame);
    // One start and one stop make two events; the second Start and the frames add none.
    EXPECT_EQ((std::vector<uint32_t>{3, 4}), events);
}

TEST_F(VideoCapturerTest, StartsTheCameraCannotServeFailAndStayStopped)
{
    ZelMediaFormat nv12 = Format_("NV12");
    ZelMediaFormat i420 = Format_("I420");
    struct Case
    {
        uint32_t width, height;
        int64_t interval;
        const ZelMediaFormat* format;
    };
    // In turn: a size the camera lacks, 20 ms where the fastest is 33.3 ms, a format it does not
    // offer, and 50 ms where 1280x720 needs at least 100 ms.
    const Case refused[] = {{800, 600, 0, NULL}, {640, 480, 20000000, NULL}, {640, 480, 0, &nv12},
                            {1280, 720, 50000000, &i420}};
    for (const Case& k : refused)
    {
        EXPECT_FALSE(ZelVideoCapturerStart(&camera, k.width, k.height, k.interval, k.format, NULL, NULL));
        EXPECT_EQ(ZEL_VIDEOCAPTURERSTATE_Stopped, ZelVideoCapturerGetState(&camera));
    }
    EXPECT_EQ(0, script.cameraStarts) << "refused before the platform sees it";
    script.cameraStartFails = true;
    // This request passes the capability checks, so the failure comes from the platform.
    EXPECT_FALSE(ZelVideoCapturerStart(&camera, 640, 480, 0, &i420, NULL, NULL));
    EXPECT_EQ(66666667, ZelVideoCapturerGetConfiguration(&camera)->frameInterval)
        << "the failed configuration stays recorded, at the fastest rate I420 has, not the camera's";
    EXPECT_FALSE(ZelVideoCapturerIsRunning(&camera));
    ZelVideoCapturerStop(&camera);
    EXPECT_EQ(0, script.cameraStops) << "Stop of a never started camera does nothing";
    EXPECT_TRUE(events.empty());
}

TEST_F(VideoCapturerTest, ListenersAreRemovedOneEntryAtATime)
{
    // SetUp already registered the same pair, so the list now holds it twice. Two removals
    // succeed, the third finds nothing, and the Start below has no listener left to tell.
    EXPECT_TRUE(ZelVideoCapturerRegisterCallback(&camera, Event_, this));
    EXPECT_TRUE(ZelVideoCapturerUnregisterCallback(&camera, Event_, this));
    EXPECT_TRUE(ZelVideoCapturerUnregisterCallback(&camera, Event_, this));
    EXPECT_FALSE(ZelVideoCapturerUnregisterCallback(&camera, Event_, this));
    ASSERT_TRUE(ZelVideoCapturerStart(&camera, 640, 480, 0, NULL, NULL, NULL));
    EXPECT_TRUE(events.empty());
}

TEST_F(VideoCapturerTest, ACameraWithoutCapabilitiesConstructsAndRefusesEveryStart)
{
    ZelString id;
    ZelStringConstructCStrLen(&id, "none", 4, ZelAllocatorGetDefault());
    ZelVideoCapturer bare;
    ASSERT_NE(nullptr, ZelVideoCapturerConstruct(&bare, &id, NULL, ZelAllocatorGetDefault()));
    const ZelVideoCapturerConfiguration* c = ZelVideoCapturerGetConfiguration(&bare);
    EXPECT_EQ(0u, c->width);
    EXPECT_EQ(1, c->frameInterval);
    EXPECT_EQ(Format_("NULL").code, c->format.code);
    // 0x0 equals the size in the recorded configuration, yet without a capability there is nothing
    // to start.
    EXPECT_FALSE(ZelVideoCapturerStart(&bare, 0, 0, 0, NULL, NULL, NULL));
    EXPECT_FALSE(ZelVideoCapturerEqual(&bare, &camera));
    // Destructed before its storage is used again. The construction from "broken" returns null, so
    // no second destruct follows.
    ZelVideoCapturerDestruct(&bare);
    ZelStringAssignCStr(&id, "broken");
    EXPECT_EQ(nullptr, ZelVideoCapturerConstruct(&bare, &id, NULL, ZelAllocatorGetDefault()));
    ZelStringDestruct(&id);
}

TEST_F(VideoCapturerTest, NudgeStepsAreChecked)
{
    // Taken together, the calls show the bounds: a first step of 0 is refused and 180 accepted, a
    // second step of 181 is refused, and the third may be 0 but not 1.5.
    EXPECT_FALSE(ZelVideoCapturerSetNudgeSteps(&camera, 0, 10, 0.5)) << "the pan step must be positive";
    EXPECT_FALSE(ZelVideoCapturerSetNudgeSteps(&camera, 10, 181, 0.5));
    EXPECT_FALSE(ZelVideoCapturerSetNudgeSteps(&camera, 10, 10, 1.5));
    EXPECT_TRUE(ZelVideoCapturerSetNudgeSteps(&camera, 180, 10, 0));
    EXPECT_FALSE(ZelVideoCapturerSetPanTilt(&camera, 200, 0));
}

}
}
