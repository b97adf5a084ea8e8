/*
 * Converts video capabilities between the capturer's records and the public ones, sorts interval
 * ranges and resizes frames, checking each result against known values. The conversion tests share
 * one builder and count live allocations, so that a failure halfway shows as a leak or a partial
 * element. The sort is compared with std::sort on pairs. The resize tests read the log as well as
 * the output frame, because the log line tells which crop was chosen. For that the log has to be
 * running before a capture is created.
 */
#include "api/records/QuiloVideoCapabilityConvert.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "api/QuiloClientLog.h"
#include "api/records/QuiloVideoFrameResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// One millisecond in nanoseconds, the unit of the intervals here: 100 * kMs is 10 frames per
// second, 33 * kMs about 30.
const int64_t kMs = 1000000;

/* 1280x720: a slow range in YUY2 and MJPG, a fast one in NV12, given fast first so that the
   constructor's ordering shows. */
void BuildCapturerCapability(ZelVideoCapturerCapability* capability, ZelAllocator* allocator)
{
    // A failed ASSERT returns only from this helper; the calling test carries on after the call.
    ZelVector<ZelVideoCapturerFrameIntervalRange> ranges;
    ZelVectorConstructDefault(&ranges, allocator);
    const struct
    {
        // These are intervals, not rates, so the maximum is the slowest rate: 33 ms down to 16 ms
        // means about 30 up to 62.5 frames per second.
        int64_t maximum, minimum, step;
        std::vector<uint32_t> codes;
    } kRanges[] = {
        {33 * kMs, 16 * kMs, 0, {ZEL_MEDIAFORMAT_NV12}},
        {100 * kMs, 33 * kMs, kMs, {ZEL_MEDIAFORMAT_YUY2, ZEL_MEDIAFORMAT_MJPG}},
    };
    for (const auto& r : kRanges)
    {
        ZelVector<ZelMediaFormat> formats;
        ZelVectorConstructDefault(&formats, allocator);
        for (uint32_t code : r.codes)
        {
            ZelMediaFormat format;
            ZelMediaFormatConstruct(&format, code);
            ASSERT_TRUE(ZelVectorPushBack(&formats, &format));
        }
        ZelVideoCapturerFrameIntervalRange range;
        ASSERT_NE(ZelVideoCapturerFrameIntervalRangeConstruct(&range, r.maximum, r.minimum, r.step, &formats,
                                                              allocator),
                  nullptr);
        ASSERT_TRUE(ZelVectorPushBack(&ranges, &range));
        // The range and its formats are destroyed in every round while the vector is still to be
        // read, so pushing must have stored independent copies.
        ZelVideoCapturerFrameIntervalRangeDestruct(&range);
        ZelVectorDestruct(&formats);
    }
    ASSERT_NE(ZelVideoCapturerCapabilityConstruct(capability, 1280, 720, &ranges, allocator), nullptr);
    ZelVectorDestruct(&ranges);
}

TEST(QuiloVideoCapabilityConvertTest, CapturerToPublicAndBackRoundTrips)
{
    ZelTestAllocator allocator;
    ZelVector<ZelVideoCapturerCapability> capturer, back;
    ZelVectorConstructDefault(&capturer, allocator.get());
    ZelVectorConstructDefault(&back, allocator.get());
    ZelVideoCapturerCapability one;
    BuildCapturerCapability(&one, allocator.get());
    ASSERT_TRUE(ZelVectorPushBack(&capturer, &one));
    ZelVideoCapturerCapabilityDestruct(&one);

    ZelVector_QuiloVideoCapability capabilities;
    // A count of 0 needs no element to copy from, hence the null pointer; the conversion then
    // fills the empty vector.
    ASSERT_NE(ZelVector_QuiloVideoCapabilityConstructN(&capabilities, 0, nullptr, allocator.get()), nullptr);
    ASSERT_TRUE(ZelVector_QuiloVideoCapabilityFromCapturer_(&capabilities, &capturer, allocator.get()));
    ASSERT_EQ(capabilities.end - capabilities.begin, 1);
    const QuiloVideoCapability* c = capabilities.begin;
    EXPECT_EQ(c->width, 1280u);
    EXPECT_EQ(c->height, 720u);
    ASSERT_EQ(c->ranges.end - c->ranges.begin, 2);
    /* The capturer's order (slowest first), begin the longest interval. */
    EXPECT_EQ(c->ranges.begin[0].range.begin, 100 * kMs);
    EXPECT_EQ(c->ranges.begin[0].range.end, 33 * kMs);
    EXPECT_EQ(c->ranges.begin[0].step, kMs);
    ASSERT_EQ(c->ranges.begin[0].formats.end - c->ranges.begin[0].formats.begin, 2);
    EXPECT_EQ(c->ranges.begin[0].formats.begin[0], QUILO_MEDIAFORMAT_YUY2);
    EXPECT_EQ(c->ranges.begin[0].formats.begin[1], QUILO_MEDIAFORMAT_MJPG);
    // NV12 was supplied first but comes second, as its longest interval is 33 ms against 100 ms.
    EXPECT_EQ(c->ranges.begin[1].formats.begin[0], QUILO_MEDIAFORMAT_NV12);

    ASSERT_TRUE(ZelVector_ZelVideoCapturerCapabilityFromPublic_(&back, &capabilities, allocator.get()));
    ASSERT_EQ(ZelVectorSize(&back), 1u);
    // Compares whole records, so sizes, intervals, steps and formats are meant to survive both
    // conversions.
    EXPECT_TRUE(ZelVideoCapturerCapabilityEqual(back.begin, capturer.begin));

    ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
    ZelVectorDestruct(&back);
    ZelVectorDestruct(&capturer);
}

TEST(QuiloVideoCapabilityConvertTest, RunningOutOfMemoryLeavesOutWholeCapabilitiesAndSaysSo)
{
    ZelTestAllocator allocator;
    ZelVector<ZelVideoCapturerCapability> capturer;
    ZelVectorConstructDefault(&capturer, allocator.get());
    ZelVideoCapturerCapability one;
    BuildCapturerCapability(&one, allocator.get());
    ASSERT_TRUE(ZelVectorPushBack(&capturer, &one));
    ZelVideoCapturerCapabilityDestruct(&one);
    ZelVector_QuiloVideoCapability capabilities;
    ZelVector_QuiloVideoCapabilityConstructN(&capabilities, 0, nullptr, allocator.get());
    ASSERT_TRUE(ZelVector_QuiloVideoCapabilityFromCapturer_(&capabilities, &capturer, allocator.get()));
    // Counts what the two source vectors hold. Both live through the whole loop, so each round
    // must come back to exactly this number.
    size_t held = allocator.LiveCount();

    // Every round tries both directions with the same budget: first a single capability, then a
    // whole vector. They may need different numbers of allocations, so the loop goes on until both
    // succeed in one round.
    for (int k = 0;; ++k)
    {
        SCOPED_TRACE(k);
        QuiloVideoCapability single;
        allocator.FailAfter(k);
        bool built =
            QuiloVideoCapabilityConstructFromCapturer_(&single, capturer.begin, allocator.get()) != nullptr;
        // Lifts the limit straight after the tested call, so that only this call meets the failure
        // and the next setup starts from a working allocator.
        allocator.Heal();
        if (built)
            QuiloVideoCapabilityDestruct(&single);
        EXPECT_EQ(allocator.LiveCount(), held);

        ZelVector<ZelVideoCapturerCapability> back;
        ZelVectorConstructDefault(&back, allocator.get());
        allocator.FailAfter(k);
        bool all = ZelVector_ZelVideoCapturerCapabilityFromPublic_(&back, &capabilities, allocator.get());
        allocator.Heal();
        // All or nothing: a capability whose conversion fails halfway must not stay in the vector,
        // and the return value has to report that it was left out.
        EXPECT_EQ(ZelVectorSize(&back), all ? 1u : 0u);
        // The vector was constructed before the limit was set, so it is destroyed whether or not
        // the conversion succeeded.
        ZelVectorDestruct(&back);
        EXPECT_EQ(allocator.LiveCount(), held);
        if (built && all)
            break;
        // Ends the test if some conversion still fails at a budget of 100, instead of looping on.
        ASSERT_LT(k, 100);
    }
    ZelVector_QuiloVideoCapabilityDestruct(&capabilities);
    ZelVectorDestruct(&capturer);
}

TEST(QuiloVideoCapabilityConvertTest, RangeSortOrdersByBeginThenEnd)
{
    std::mt19937 random(11);
    // Covers the empty and single-element cases. With 4 possible begins and 3 ends there are 12
    // distinct pairs, so 40 elements must contain duplicates.
    for (size_t n : {0, 1, 2, 3, 7, 40})
    {
        SCOPED_TRACE(n);
        std::vector<QuiloVideoCapabilityRange> ranges(n);
        std::vector<std::pair<int64_t, int64_t>> model;
        for (QuiloVideoCapabilityRange& r : ranges)
        {
            /* Few distinct values, so that ties on begin and whole duplicates occur. */
            QuiloVideoCapabilityRangeConstruct(&r, int64_t(random() % 4), int64_t(random() % 3), 1, nullptr,
                                               ZelAllocatorGetDefault());
            // Reads the stored values back instead of drawing them first: C++ leaves open which of
            // the two random() arguments is evaluated first.
            model.emplace_back(r.range.begin, r.range.end);
        }
        QuiloVideoFrameIntervalRangeSort_(ranges.data(), ranges.data() + n);
        // Pairs compare by first and then by second, which is the ascending begin-then-end order
        // expected of the sort.
        std::sort(model.begin(), model.end());
        std::vector<std::pair<int64_t, int64_t>> sorted;
        for (QuiloVideoCapabilityRange& r : ranges)
        {
            sorted.emplace_back(r.range.begin, r.range.end);
            // Each slot is destroyed once after sorting, so the sort must only rearrange the
            // elements, neither dropping nor doubling one.
            QuiloVideoCapabilityRangeDestruct(&r);
        }
        EXPECT_EQ(sorted, model);
    }
}

/* The client category is numbered once the log runs, before a capture asks for it. */
struct LogRunning
{
    LogRunning() { ZelLogInitialize(); }
    ~LogRunning() { ZelLogUninitialize(); }
};

/* The resize's own lines: other threads may log in the same category meanwhile. */
std::vector<std::string> ResizeLines(ZelLogCapture* capture)
{
    std::vector<std::string> lines;
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    for (const std::string& m : capture->Messages())
        if (m.rfind("QuiloVideoFrameResizeFrame", 0) == 0)
            lines.push_back(m);
    return lines;
}

/* 1280x720 I420: luma 235 in the outer 160 columns on each side, 16 between. */
struct SidebarFrame
{
    ZelVideoFrame frame{};
    SidebarFrame()
    {
        const uint32_t w = 1280, h = 720;
        // I420 has a full-size luma plane and two quarter-size chroma planes, hence w * h * 3 / 2,
        // here 1382400 bytes. The fill value 128 is neutral chroma; the loop then overwrites only
        // the luma.
        std::vector<uint8_t> pixels(w * h * 3 / 2, 128);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                pixels[y * w + x] = (x < 160 || x >= 1120) ? 235 : 16;
        EXPECT_NE(ZelVideoFrameConstruct(&frame, ZEL_MEDIAFORMAT_I420, w, h, pixels.data(), pixels.size(),
                                         nullptr, ZelAllocatorGetDefault()),
                  nullptr);
    }
    ~SidebarFrame() { ZelVideoFrameDestruct(&frame); }
};

TEST(QuiloVideoFrameResizeTest, SizesCropsAndConversions)
{
    const struct
    {
        // 640x480 without aspect crops to 720 * 640 / 480 = 960 columns, starting at (1280 - 960)
        // / 2 = 160. With aspect kept, the whole picture shrinks to 640 * 720 / 1280 = 360 rows.
        // For 641x361 the crop follows the requested ratio, 720 * 641 / 361 = 1278 columns at
        // offset 1, while the output is rounded down to even sizes.
        uint32_t width, height, format;
        ZelBool preserveAspect;
        uint32_t outWidth, outHeight;
        const char* debug; /* the logged crop and size, or "" for no resize step */
    } kCases[] = {
        {1280, 720, ZEL_MEDIAFORMAT_I420, ZEL_FALSE, 1280, 720, ""},
        {1280, 720, ZEL_MEDIAFORMAT_BGRA, ZEL_TRUE, 1280, 720, ""},
        {640, 480, ZEL_MEDIAFORMAT_I420, ZEL_FALSE, 640, 480,
         "QuiloVideoFrameResizeFrame Discard Original Aspect with rotation 0 Set Crop to 960x720 at 160x0 "
         "Set Resize "
         "640x480"},
        {640, 480, ZEL_MEDIAFORMAT_I420, ZEL_TRUE, 640, 360,
         "QuiloVideoFrameResizeFrame Preserve Orignial Aspect with rotation 0 Set Crop to 1280x720 Set "
         "Resize 640x360"},
        {641, 361, ZEL_MEDIAFORMAT_I420, ZEL_FALSE, 640, 360,
         "QuiloVideoFrameResizeFrame Discard Original Aspect with rotation 0 Set Crop to 1278x720 at 1x0 Set "
         "Resize "
         "640x360"},
    };
    // Created before the captures and therefore destroyed after them.
    LogRunning log;
    SidebarFrame in;
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.preserveAspect ? " aspect" : ""));
        // A new capture for each case keeps earlier lines out. Warnings are captured too, so an
        // unexpected one from the resize would break the comparison.
        ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_WARNING});
        ZelVideoFrame out;
        ASSERT_TRUE(QuiloVideoFrameResizeFrame(&in.frame, &out, c.width, c.height, c.format, c.preserveAspect,
                                               ZelAllocatorGetDefault()));
        EXPECT_EQ(ZelVideoFrameGetWidth(&out), c.outWidth);
        EXPECT_EQ(ZelVideoFrameGetHeight(&out), c.outHeight);
        EXPECT_EQ(ZelVideoFrameGetFormat(&out), c.format);
        std::vector<std::string> expected;
        if (c.debug[0])
            expected.push_back(c.debug);
        // The lines are compared whole, so any change to the wording of the log message must be
        // made in the table as well.
        EXPECT_EQ(ResizeLines(&capture), expected);
        if (c.format == ZEL_MEDIAFORMAT_I420 && c.debug[0] == 0)
            EXPECT_EQ(out.object, in.frame.object); /* nothing to convert: the picture is shared */
        if (c.outWidth == 640 && c.outHeight == 480)
        {
            /* The bright sides were cropped away before scaling. */
            const uint8_t* luma = ZelVideoFrameGetPlaneData(&out, 0);
            // A row may be longer in memory than the picture is wide, so rows are stepped by pitch
            // and not by 640.
            uint32_t pitch = ZelVideoFrameGetPlanePitch(&out, 0);
            uint8_t brightest = 0;
            for (uint32_t y = 0; y < 480; ++y)
                for (uint32_t x = 0; x < 640; ++x)
                    brightest = std::max(brightest, luma[y * pitch + x]);
            // The middle has luma 16 and the bars 235. The limit of 40 leaves room for scaling
            // effects, yet a bar left in the picture would exceed it.
            EXPECT_LT(brightest, 40);
        }
        ZelVideoFrameDestruct(&out);
    }
}

TEST(QuiloVideoFrameResizeTest, AFormatThatCannotBeMadeFailsWithAWarning)
{
    LogRunning log;
    SidebarFrame in;
    // Captures warnings only, so a debug line about the crop cannot appear in the expected list.
    ZelLogCapture capture(QuiloClientGetLogCategory(), {ZEL_LOGLEVEL_WARNING});
    ZelVideoFrame out;
    EXPECT_FALSE(QuiloVideoFrameResizeFrame(&in.frame, &out, 640, 480, ZEL_MEDIAFORMAT_MJPG, ZEL_FALSE,
                                            ZelAllocatorGetDefault()));
    // The message gives the requested size first and the source size second.
    EXPECT_EQ(ResizeLines(&capture),
              std::vector<std::string>{"QuiloVideoFrameResizeFrame Failed with rotation 0 "
                                       "width/height 640x480 image width/hegiht 1280x720"});
}

} // namespace QUILO_UNITY_ID
} // namespace
