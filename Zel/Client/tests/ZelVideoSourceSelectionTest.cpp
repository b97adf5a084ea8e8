/*
 * Checks the selection that gives each video source a capture size, frame interval, encoder thread
 * count, bit rate and operating mode out of a shared encode pixel rate. A test adds sources with
 * Source(), sets their limits and calls Run(), which lists them in the store again, runs the
 * selection and copies the outcome into selected_. The store, the manager and config_ keep their
 * changes between runs of one test, so a test that runs more than once has to undo what it no
 * longer wants. The last test draws random limits and recomputes crop, frame rate and allotment
 * itself to judge the outcome.
 */
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelVideoSourceConfiguration.h"
#include "Zel/Client/tests/ZelClientTestSupport.h"
#include "Zel/Os/ZelSourceType.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "schemas/VideoCodecCommonConfig/ZelSchemaVideoCodecCommonConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

// Frame intervals in nanoseconds, cut to whole numbers: 1000000000 / 30 = 33333333.
const int64_t k30 = 33333333, k15 = 66666666, k10 = 100000000;
// The tests compare these with raw numbers read from an operating mode, so the values matter and
// not just the names.
enum
{
    Low = 0,
    Med = 1,
    High = 2
};

// One outcome as plain values, so that a test can read it after Run() has destroyed the output
// vector. mode is the address of the mode's object, kept only for comparing identity.
struct Selected
{
    std::string id;
    uint32_t width, height;
    int64_t interval;
    uint32_t threads, maxBitrate;
    bool valid;
    uint32_t complexity, bitrate, scalability, framerate;
    const void* mode;
};

/* A store of test sources over a test processor, and the selection run on it. */
class VideoSelection : public ::testing::Test
{
protected:
    VideoSelection() : manager_(TestProcessor(ZEL_PROCESSOR_ARCHITECTURE_X86_64, ZEL_PROCESSOR_VENDOR_INTEL, 23, 8, 3000))
    {
        // Run() passes this copy, so a test changes limits here and not in the manager's own
        // configuration.
        config_ = manager_.m.configuration;
    }
    // Each source has its own heap allocation, so the returned reference stays good while sources_
    // grows. sources_.clear() ends it.
    TestVideoSource& Source(const char* id)
    {
        sources_.push_back(std::make_unique<TestVideoSource>(id));
        return *sources_.back();
    }
    ZelResourceManagerConstraints* Store() { return &manager_.m.constraints; }
    // rate is the encode pixel rate, in pixels per second, that the sources in the store share.
    // Without withManager the selection gets a null manager and has only the store and config_ to
    // go by. selected_ is filled even when the result is false, which lets tests look at refused
    // sources.
    bool Run(uint64_t rate, bool withManager = false)
    {
        // The list is built anew for each run. Otherwise a second run would hold each source
        // twice, and changes made to a record since the last run would be missed.
        ZelVectorClear(&Store()->videoSources);
        for (auto& s : sources_)
            ZelVectorPushBack(&Store()->videoSources, &s->record);
        ZelVector<ZelVideoSourceConfiguration> out;
        ZelVectorConstructDefault(&out, ZelAllocatorGetDefault());
        bool ok = ZelResourceManagerProcessVideoSourceConstraints(withManager ? &manager_.m : nullptr, Store(), &config_,
                                                                  rate, &out);
        // A reference that a test took into selected_ is no longer valid from here on.
        selected_.clear();
        for (const ZelVideoSourceConfiguration* c = out.begin; c != out.end; ++c)
            selected_.push_back({ZelStringCStr(&c->sourceId), c->width, c->height, c->frameInterval, c->encoderThreads,
                                 c->maxBitrate, c->valid != 0, *ZelVideoOperatingModeGetComplexity(&c->operatingMode),
                                 *ZelVideoOperatingModeGetBitrate(&c->operatingMode),
                                 *ZelVideoOperatingModeGetScalability(&c->operatingMode),
                                 *ZelVideoOperatingModeGetFramerate(&c->operatingMode), c->operatingMode.object});
        // The vector may go only now that the loop has copied the ids and numbers out of it.
        ZelVectorDestruct(&out);
        return ok;
    }
    TestManager manager_;
    ZelResourceManagerConfig config_;
    std::vector<std::unique_ptr<TestVideoSource>> sources_;
    std::vector<Selected> selected_;
};

TEST_F(VideoSelection, WeighsOutOfRangeAndAbsentPreferencesAsFive)
{
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_DEBUG});
    TestVideoSource& zero = Source("zero");
    zero.Set(zero.record.preference, ZEL_VIDEOSOURCE_BIT_Preference, 0u);
    TestVideoSource& eleven = Source("eleven");
    eleven.Set(eleven.record.preference, ZEL_VIDEOSOURCE_BIT_Preference, 11u);
    // No preference is set here, so this source covers the absent case beside 0 and 11, which lie
    // outside 1 to 10.
    Source("absent");
    TestVideoSource& two = Source("two");
    two.Set(two.record.preference, ZEL_VIDEOSOURCE_BIT_Preference, 2u, 1);
    // The weights are 5 + 5 + 5 + 2 = 17, so 17000000 gives 1000000 for each point of weight and
    // the expected numbers come out without rounding.
    Run(17000000);
    std::vector<std::string> allocations;
    // rfind() with position 0 matches only at the start of a message. Other debug messages drop
    // out and the order of the allocations is kept.
    for (const std::string& m : log.Messages())
        if (m.rfind("Pixel rate allocation", 0) == 0)
            allocations.push_back(m);
    EXPECT_EQ(allocations, (std::vector<std::string>{"Pixel rate allocation for source zero: 5000000",
                                                     "Pixel rate allocation for source eleven: 5000000",
                                                     "Pixel rate allocation for source absent: 5000000",
                                                     "Pixel rate allocation for source two: 2000000"}));
}

TEST_F(VideoSelection, LeavesEverySourceInvalidWithoutAnEncodePixelRate)
{
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_INFO});
    Source("a");
    // The last two arguments are the longest and the shortest frame interval. Equal values mean
    // one fixed rate, here 30 frames per second.
    Source("b").AddCapability(320, 180, k30, k30);
    // With a rate of 0 even 320x180 is refused. Both sources still get an entry, filled with the
    // values checked below, and the result as a whole is false.
    EXPECT_FALSE(Run(0));
    // The loop below would pass without checking anything if selected_ were empty, so a wrong size
    // has to stop the test here.
    ASSERT_EQ(selected_.size(), 2u);
    for (const Selected& s : selected_)
    {
        EXPECT_FALSE(s.valid);
        EXPECT_EQ(s.width, 0u);
        EXPECT_EQ(s.interval, INT64_MAX);
        EXPECT_EQ(s.threads, 1u);
        EXPECT_EQ(s.maxBitrate, 0u);
        EXPECT_EQ(std::vector<uint32_t>({s.complexity, s.bitrate, s.scalability, s.framerate}),
                  std::vector<uint32_t>({Low, Low, Low, Med}));
    }
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Video source Id a does not have valid capability",
                                                        "Video source Id b does not have valid capability"}));
}

TEST_F(VideoSelection, KeepsTheFirstOfEquallyScoredCapabilities)
{
    // One height only: every height percentage is the same and the two sizes tie.
    config_.video.minHeight = config_.video.maxHeight = 180;
    Source("cam").AddCapability(640, 480, k30, k30).AddCapability(480, 640, k30, k30);
    ASSERT_TRUE(Run(1000000000));
    EXPECT_EQ(selected_[0].width, 640u);
    // The same two sizes in the opposite order: the winner changes with the order, which shows
    // that position breaks the tie and not width or height.
    sources_.clear();
    Source("cam").AddCapability(480, 640, k30, k30).AddCapability(640, 480, k30, k30);
    ASSERT_TRUE(Run(1000000000));
    EXPECT_EQ(selected_[0].width, 480u);
}

TEST_F(VideoSelection, PrefersACropThatKeepsTwoThirdsOfTheFrame)
{
    // 1280x1280 cropped to 16:9 keeps 56%; the smaller, slower 640x480 keeps 75% and wins.
    TestVideoSource& s = Source("cam").AddCapability(1280, 1280, k30, k30).AddCapability(640, 480, k15, k15);
    // Both halves of the aspect share one presence bit, so the pair has to be set together.
    s.Set(s.record.aspectWidth, ZEL_VIDEOSOURCE_BIT_Aspect, 16u);
    s.Set(s.record.aspectHeight, ZEL_VIDEOSOURCE_BIT_Aspect, 9u);
    ASSERT_TRUE(Run(1000000000));
    EXPECT_EQ(selected_[0].width, 640u);
    EXPECT_EQ(selected_[0].height, 480u); // the capture size, not the cropped one
}

TEST_F(VideoSelection, CropsToTheAspectAndRefusesAZeroSide)
{
    // The size limits are pinned to the expected crop, so a capability passes only when cropped exactly so.
    struct Case
    {
        uint32_t aw, ah;
        uint32_t width, height;
        uint32_t croppedWidth, croppedHeight; // 0: refused
    } cases[] = {
        {16, 9, 640, 480, 640, 360}, {4, 3, 1280, 720, 960, 720}, {0, 9, 640, 480, 0, 0},
        {16, 0, 640, 480, 0, 0},     {0, 0, 640, 480, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.aw << ":" << c.ah << " on " << c.width << "x" << c.height);
        // The capture is made anew for each case, so the count below sees only this case's
        // messages.
        ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main),
                          {ZEL_LOGLEVEL_DEBUG, ZEL_LOGLEVEL_INFO});
        sources_.clear();
        TestVideoSource& s = Source("cam").AddCapability(c.width, c.height, k30, k30);
        s.Set(s.record.aspectWidth, ZEL_VIDEOSOURCE_BIT_Aspect, c.aw);
        s.Set(s.record.aspectHeight, ZEL_VIDEOSOURCE_BIT_Aspect, c.ah);
        // A refused case gets no size limits, so the zero side of its aspect is the only thing
        // left that can refuse it.
        bool refused = c.croppedWidth == 0;
        if (!refused)
        {
            s.Set(s.record.minWidth, ZEL_VIDEOSOURCE_BIT_MinWidth, c.croppedWidth);
            s.Set(s.record.maxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth, c.croppedWidth);
            s.Set(s.record.minHeight, ZEL_VIDEOSOURCE_BIT_MinHeight, c.croppedHeight);
            s.Set(s.record.maxHeight, ZEL_VIDEOSOURCE_BIT_MaxHeight, c.croppedHeight);
        }
        // 1280x720 at 30 needs about 27.6 million pixels per second. With 1000000000 to spend, the
        // rate does not decide any of these cases.
        EXPECT_EQ(Run(1000000000), !refused);
        ASSERT_EQ(selected_.size(), 1u);
        std::string refusal = "Resolution: " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                              " not supported. Ignoring.";
        std::vector<std::string> messages = log.Messages();
        // A refused size is reported exactly once, and a size that is merely cropped is not
        // reported at all.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), refusal), refused ? 1 : 0);
        if (refused)
        {
            EXPECT_FALSE(selected_[0].valid);
            EXPECT_EQ(messages.back(), "Video source Id cam does not have valid capability");
        }
        else
        {
            EXPECT_TRUE(selected_[0].valid);
            EXPECT_EQ(selected_[0].width, c.width); // the capture size, not the cropped one
            EXPECT_EQ(selected_[0].height, c.height);
        }
    }
}

TEST_F(VideoSelection, TradeoffDecidesBetweenAreaAndFrameRate)
{
    struct Case
    {
        const char* name;
        bool tradeoff;
        uint32_t value, levels;
        uint32_t width;
    } cases[] = {
        {"no tradeoff", false, 0, 0, 1280},
        {"neutral", true, 16, 5, 1280},
        {"favour frame rate", true, 8, 5, 640},
        {"favour resolution", true, 30, 5, 1280},
        {"no levels counts as none", true, 0, 0, 1280},
    };
    for (const Case& c : cases)
    {
        sources_.clear();
        // Neither capability is better on both counts. The first is larger, with about 13.8
        // million pixels per second, and the second is faster, with about 6.9 million. Both fit
        // the 100000000 of the run, so only the score separates them.
        TestVideoSource& s = Source("cam").AddCapability(1280, 720, k15, k15).AddCapability(640, 360, k30, k30);
        if (c.tradeoff)
        {
            s.Set(s.record.tradeoff, ZEL_VIDEOSOURCE_BIT_Tradeoff, c.value);
            // The number of levels is written without a presence bit of its own. The last case
            // leaves it at 0 although the tradeoff is present, and expects the same winner as with
            // no tradeoff.
            s.record.tradeoffLevels[0] = c.levels;
        }
        ASSERT_TRUE(Run(100000000)) << c.name;
        EXPECT_EQ(selected_[0].width, c.width) << c.name;
    }
}

// A source without capabilities is served from a default list. 8:6 equals 4:3 as a ratio but is
// not reduced first, so it gets the 16:9 list, as does a source with no aspect.
TEST_F(VideoSelection, ChoosesTheDefaultListByExactAspect)
{
    struct Case
    {
        uint32_t aw, ah;
        uint32_t listW, listH;
    } cases[] = {{8, 6, 16, 9}, {4, 3, 4, 3}, {1, 1, 1, 1}, {0, 0, 16, 9}};
    for (const Case& c : cases)
    {
        sources_.clear();
        TestVideoSource& s = Source("cam");
        if (c.aw != 0)
        {
            s.Set(s.record.aspectWidth, ZEL_VIDEOSOURCE_BIT_Aspect, c.aw);
            s.Set(s.record.aspectHeight, ZEL_VIDEOSOURCE_BIT_Aspect, c.ah);
        }
        ASSERT_TRUE(Run(1920 * 1080 * 30)) << c.aw << ":" << c.ah;
        // Cross multiplication compares the ratios without division: 1920x1080 fits 16:9 because
        // 1920 * 9 and 1080 * 16 are both 17280.
        EXPECT_EQ(selected_[0].width * c.listH, selected_[0].height * c.listW) << c.aw << ":" << c.ah;
    }
}

TEST_F(VideoSelection, FirstValidRoadStretchesTheIntervalToTheAllocation)
{
    manager_.sourceType = ZEL_SOURCETYPE_NoninteractiveVideo;
    Source("share").AddCapability(1920, 1080, k30, k30);
    // This allotment pays for 10 full frames per second. The capability is fixed at 30, yet the
    // source stays valid and its interval grows from 33333333 to 100000000.
    ASSERT_TRUE(Run(1920 * 1080 * 10, true));
    EXPECT_EQ(selected_[0].width, 1920u);
    EXPECT_EQ(selected_[0].interval, k10);
    // An allotment worth 100 frames per second does not shorten the interval below the
    // capability's own 30 per second.
    ASSERT_TRUE(Run(1920 * 1080 * 100, true));
    EXPECT_EQ(selected_[0].interval, 1000000000 / 30);

    // A minimum interval lengthens it further; without a session table the source is not a camera.
    sources_.clear();
    // This capability spans 10 to 30 frames per second. The run below could pay for 30, but the
    // minimum interval of 40000000 holds it at 25.
    TestVideoSource& s = Source("share").AddCapability(1920, 1080, k10, k30);
    s.Set(s.record.minFrameInterval, ZEL_VIDEOSOURCE_BIT_MinFrameInterval, int64_t{40000000});
    manager_.m.mediaSessionOps = nullptr;
    ASSERT_TRUE(Run(1920 * 1080 * 30, true));
    EXPECT_EQ(selected_[0].interval, 40000000);
    // Stretching has its limit: with no pixel rate at all there is no interval that would do.
    EXPECT_FALSE(Run(0, true));

    // The camera takes the scored road, where 1920x1080 at 30 does not fit 10 fps worth of pixels.
    sources_.clear();
    Source("camera").AddCapability(1920, 1080, k30, k30);
    // The session table has to be back before the run, or the source would again not count as a
    // camera.
    manager_.m.mediaSessionOps = &manager_.ops;
    manager_.sourceType = ZEL_SOURCETYPE_InteractiveVideo;
    // 1920x1080 at 30 needs 62208000 pixels per second and the allotment is 20736000. The first
    // run of this test accepted the same size and rate by stretching the interval; here the source
    // is refused.
    EXPECT_FALSE(Run(1920 * 1080 * 10, true));
}

TEST_F(VideoSelection, SizesEncoderThreadsByCoresAndArea)
{
    struct Case
    {
        const char* name;
        uint32_t architecture, cores;
        // One thread count for each entry of sizes, in the same order, the largest size first.
        uint32_t expected[4];
    } cases[] = {
        {"8 x86 cores", ZEL_PROCESSOR_ARCHITECTURE_X86_64, 8, {6, 6, 3, 1}},
        {"8 Arm cores", ZEL_PROCESSOR_ARCHITECTURE_ARM, 8, {2, 2, 2, 1}},
        {"1 core", ZEL_PROCESSOR_ARCHITECTURE_X86_64, 1, {0, 0, 0, 0}},
    };
    const uint32_t sizes[4][2] = {{3840, 2160}, {1920, 1080}, {640, 360}, {320, 180}};
    for (const Case& c : cases)
    {
        ZelProcessor p = TestProcessor(c.architecture, 0, 0, c.cores, 2000);
        // The store holds only a pointer to p, so it has to be set back to the manager's processor
        // before p is destroyed at the end of the pass.
        Store()->processor = &p;
        for (int i = 0; i < 4; ++i)
        {
            sources_.clear();
            Source("cam").AddCapability(sizes[i][0], sizes[i][1], k30, k30);
            // Even 3840x2160 at 30 needs only about 249 million pixels per second, so each size is
            // accepted and just the thread count varies.
            ASSERT_TRUE(Run(10000000000ull)) << c.name;
            EXPECT_EQ(selected_[0].threads, c.expected[i]) << c.name << " " << sizes[i][0];
        }
        Store()->processor = &manager_.processor;
        ZelProcessorDestruct(&p);
    }
}

TEST_F(VideoSelection, SetsTheOperatingModeAndBitRate)
{
    Source("cam").AddCapability(1280, 720, k30, k30);
    ASSERT_TRUE(Run(1000000000));
    // This reference points into selected_ and is good only until the next Run(), so its checks
    // come first.
    const Selected& plain = selected_[0];
    EXPECT_EQ(std::vector<uint32_t>({plain.complexity, plain.bitrate, plain.scalability, plain.framerate}),
              std::vector<uint32_t>({High, Med, High, Med}));
    // Frames per second times area, divided by 17 and cut to a whole number: 27648000 / 17 =
    // 1626352.
    EXPECT_EQ(plain.maxBitrate, 30u * 1280 * 720 / 17);

    Store()->scalability = 1;
    TestVideoSource& s = *sources_[0];
    // The hints are written straight into the record, so their presence bits have to be set by
    // hand. The next Run() picks up both bits and values.
    ZelBitVectorSet(&s.record.presence, ZEL_VIDEOSOURCE_BIT_FirstContentHint);
    ZelBitVectorSet(&s.record.presence, ZEL_VIDEOSOURCE_BIT_SecondContentHint);
    s.record.firstContentHint = s.record.secondContentHint = 2;
    ASSERT_TRUE(Run(1000000000));
    EXPECT_EQ(std::vector<uint32_t>({selected_[0].complexity, selected_[0].scalability, selected_[0].framerate}),
              std::vector<uint32_t>({Low, Low, High}));

    ZelBitVectorSet(&s.record.presence, ZEL_VIDEOSOURCE_BIT_OperatingMode);
    ASSERT_TRUE(Run(1000000000));
    // A source that brings its own operating mode gets that very object back, so the addresses are
    // compared and not the levels.
    EXPECT_EQ(selected_[0].mode, s.record.operatingMode.object);

    // Scalability goes back to 0, so that the low complexity expected below comes from the larger
    // size alone. 1280x720 had high complexity under the same store settings.
    Store()->scalability = 0;
    sources_.clear();
    Source("big").AddCapability(2560, 1440, k30, k30);
    ASSERT_TRUE(Run(1000000000));
    EXPECT_EQ(selected_[0].complexity, static_cast<uint32_t>(Low));
}

/* Random stores: whatever the limits, a valid configuration respects every present one and never
   needs more pixels per second than its source was allotted. */
TEST_F(VideoSelection, ValidConfigurationsMeetTheirSourcesLimits)
{
    // The fixed seed makes a failing round come back when the same build runs again.
    std::mt19937 random(20261214);
    auto chance = [&](int percent) { return (int)(random() % 100) < percent; };
    // Both ends are included. high - low + 1 must not wrap to 0, so the full 32-bit range cannot
    // be asked for.
    auto between = [&](uint32_t low, uint32_t high) { return low + (uint32_t)(random() % (high - low + 1)); };
    int validSeen = 0;
    for (int round = 0; round < 150; ++round)
    {
        sources_.clear();
        int count = 1 + (int)(random() % 3);
        for (int i = 0; i < count; ++i)
        {
            std::string id = "s" + std::to_string(i);
            TestVideoSource& s = Source(id.c_str());
            if (chance(30))
                s.Set(s.record.preference, ZEL_VIDEOSOURCE_BIT_Preference, between(0, 12));
            if (chance(40))
            {
                uint32_t sizes = between(1, 4);
                for (uint32_t k = 0; k < sizes; ++k)
                {
                    int64_t shortest = (int64_t)between(16000000, 100000000);
                    // Sides are multiples of 40, up to 2560x1440. The longest interval is built on
                    // top of the shortest one, so the range is not reversed.
                    s.AddCapability(between(1, 64) * 40, between(1, 36) * 40, shortest + between(0, 100000000), shortest);
                }
            }
            if (chance(40))
            {
                s.Set(s.record.aspectWidth, ZEL_VIDEOSOURCE_BIT_Aspect, between(1, 16));
                s.Set(s.record.aspectHeight, ZEL_VIDEOSOURCE_BIT_Aspect, between(1, 16));
            }
            // The limits are drawn independently and may contradict each other, for example a
            // minimum width of 1920 with a maximum of 160. Such a source may well end up invalid.
            if (chance(30))
                s.Set(s.record.minWidth, ZEL_VIDEOSOURCE_BIT_MinWidth, between(0, 1920), between(0, 1));
            if (chance(30))
                s.Set(s.record.maxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth, between(160, 3840), between(0, 1));
            if (chance(30))
                s.Set(s.record.minHeight, ZEL_VIDEOSOURCE_BIT_MinHeight, between(0, 1080), between(0, 1));
            if (chance(30))
                s.Set(s.record.maxHeight, ZEL_VIDEOSOURCE_BIT_MaxHeight, between(90, 2160), between(0, 1));
            if (chance(30))
                s.Set(s.record.minFrameInterval, ZEL_VIDEOSOURCE_BIT_MinFrameInterval,
                      (int64_t)between(20000000, 100000000));
            if (chance(30))
                s.Set(s.record.maxFrameInterval, ZEL_VIDEOSOURCE_BIT_MaxFrameInterval,
                      (int64_t)between(33333333, 200000000));
            if (chance(20))
                s.Set(s.record.minPixelRate, ZEL_VIDEOSOURCE_BIT_MinPixelRate, between(0, 20000000));
            if (chance(20))
                s.Set(s.record.maxPixelRate, ZEL_VIDEOSOURCE_BIT_MaxPixelRate, between(1000000, 300000000));
            if (chance(30))
            {
                s.Set(s.record.tradeoff, ZEL_VIDEOSOURCE_BIT_Tradeoff, between(0, 32));
                s.record.tradeoffLevels[0] = between(0, 9);
            }
        }
        uint64_t rate = (uint64_t)between(0, 400000) * 1000;
        Run(rate);
        // The checks below pair selected_ with the store by index, which needs one result for each
        // source in the same order.
        ASSERT_EQ(selected_.size(), sources_.size());
        uint64_t weightSum = 0;
        for (auto& s : sources_)
        {
            uint32_t p = ZelVideoSourceConstraintsGetPreference(&s->record);
            // This must follow the same weighting as the selection, or the allotment computed
            // below would be wrong. Each weight is at least 1, so the sum cannot be 0.
            weightSum += p == 0 || p > 10 ? 5 : p;
        }
        for (size_t i = 0; i < selected_.size(); ++i)
        {
            const Selected& c = selected_[i];
            // Only valid results are judged. The test does not claim that a refused source had no
            // possible configuration.
            if (!c.valid)
                continue;
            ++validSeen;
            const ZelVideoSourceConstraints* s = &Store()->videoSources.begin[i];
            SCOPED_TRACE(testing::Message() << "round " << round << " source " << c.id << " " << c.width << "x"
                                            << c.height << " @" << c.interval);
            uint64_t cw = c.width, ch = c.height;
            uint64_t aw = ZelVideoSourceConstraintsGetAspectWidth(s), ah = ZelVideoSourceConstraintsGetAspectHeight(s);
            if (ZelVideoSourceConstraintsHasAspect(s) && aw != 0 && ah != 0)
            {
                // Compares the aspect with the frame without division, then cuts the side that is
                // too long and rounds it down to an even number. 16:9 on 120x120 keeps the width
                // and gives a height of 1080 / 16 = 67, then 66. Limits apply to this cropped
                // size, while the result carries the capture size.
                if (aw * c.height <= ah * c.width)
                    cw = (aw * c.height / ah) & ~1ull;
                else
                    ch = (ah * c.width / aw) & ~1ull;
            }
            // Frames per second in hundredths, so that fractions survive whole-number division: an
            // interval of 66666666 gives 1500. The pixel rates below are multiplied by 100 to
            // match.
            uint64_t hundredths = 100000000000ull / (uint64_t)c.interval;
            if (ZelVideoSourceConstraintsHasMinFrameInterval(s))
            {
                EXPECT_GE(c.interval, ZelVideoSourceConstraintsGetMinFrameInterval(s));
            }
            if (ZelVideoSourceConstraintsHasMaxFrameInterval(s))
            {
                EXPECT_LE(c.interval, ZelVideoSourceConstraintsGetMaxFrameInterval(s));
            }
            if (ZelVideoSourceConstraintsHasMinWidth(s))
            {
                EXPECT_GE(cw, ZelVideoSourceConstraintsGetMinWidth(s));
            }
            if (ZelVideoSourceConstraintsHasMaxWidth(s))
            {
                EXPECT_LE(cw, ZelVideoSourceConstraintsGetMaxWidth(s));
            }
            if (ZelVideoSourceConstraintsHasMinHeight(s))
            {
                EXPECT_GE(ch, ZelVideoSourceConstraintsGetMinHeight(s));
            }
            if (ZelVideoSourceConstraintsHasMaxHeight(s))
            {
                EXPECT_LE(ch, ZelVideoSourceConstraintsGetMaxHeight(s));
            }
            if (ZelVideoSourceConstraintsHasMinPixelRate(s))
            {
                EXPECT_GE(hundredths * cw * ch, (uint64_t)ZelVideoSourceConstraintsGetMinPixelRate(s) * 100);
            }
            if (ZelVideoSourceConstraintsHasMaxPixelRate(s))
            {
                // The cast comes before the multiplication because 300000000 * 100 does not fit in
                // 32 bits.
                EXPECT_LE(hundredths * cw * ch, (uint64_t)ZelVideoSourceConstraintsGetMaxPixelRate(s) * 100);
            }
            uint32_t p = ZelVideoSourceConstraintsGetPreference(s);
            // Multiplying before dividing keeps the rounding to one step. With weights 5 and 2 and
            // a rate of 7000000, the first source gets 5000000.
            uint64_t allocation = (p == 0 || p > 10 ? 5 : p) * rate / weightSum;
            EXPECT_LE(hundredths * cw * ch, allocation * 100);
        }
    }
    // Without this floor the test would also pass if the selection refused everything. At most 450
    // results are possible, three in each of 150 rounds.
    EXPECT_GT(validSeen, 50);
}

} // namespace QUILO_UNITY_ID
} // namespace
