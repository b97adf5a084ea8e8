/*
 * Drives the resource manager's update step from outside: a test fills an input, an update or a
 * recommendation, hands it to the manager inside a FakeOwner, then checks the stored state, the
 * recorded callbacks and the captured log lines. The owner carries the manager's clock, which the
 * start-up test moves by hand instead of waiting. Inputs, updates and recommendations are built
 * with Construct calls and need the matching Destruct. A log capture has to exist before the call
 * whose lines it should hold, and recorded callbacks pile up until a test clears them.
 */
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelResourceManagerReze.h"
#include "Zel/Client/ZelResourceManagerUpdate.h"
#include "Zel/Video/Common/ZelRezeRecommendation.h"
#include "Zel/Client/tests/ZelResourceManagerFixture.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

// Counts the messages that begin with prefix. rfind with position 0 can match only at the very
// start, so a message that contains the prefix further on is not counted, and the variable tail of
// a log line does not matter.
int Count(const std::vector<std::string>& messages, const std::string& prefix)
{
    return (int)std::count_if(messages.begin(), messages.end(),
                              [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

TEST(ResourceUpdate, CpuChangesMoveTheDistribution)
{
    // High usage scales the distribution down, low usage scales it up, and the result stays within
    // 1 to 100. At 95 it loses a fifth, 100 to 80, while 1.0 would become 0.8 and is held at 1. At
    // 69 it gains a tenth, 50 to 55; the same tenth would take 98 to 107.8, but it ends at 100. A
    // usage of 80 moves nothing.
    struct Case
    {
        uint32_t usage;
        float distribution;
        bool changes;
        float expected;
    } cases[] = {
        {95, 100.0f, true, 80.0f}, {95, 1.0f, true, 1.0f}, {95, 0.5f, true, 1.0f},
        {60, 98.0f, true, 100.0f}, {60, 100.0f, false, 100.0f}, {80, 50.0f, false, 50.0f},
        {69, 50.0f, true, 55.0f},
    };
    for (const Case& c : cases)
    {
        FakeOwner owner;
        ZelResourceManagerConstraints* store = &owner.m.constraints;
        // The start value goes into layer 1 together with its presence bit, since the manager has
        // to see the limit as set before it can scale it.
        ZelLayeredLimitSet<float>(&store->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution, store->cpuDistribution, 1,
                                  c.distribution);
        // Writing the slot directly makes the start value exactly the one in the table, whatever
        // the set call stored, including 0.5, which lies below the lower bound.
        store->cpuDistribution[1] = c.distribution;
        ZelResourceManagerInput input;
        ZelResourceManagerInputConstructDefault(&input, ZelAllocatorGetDefault());
        // The presence bit is what makes cpuUsage count as supplied. No other bit is set here, so
        // the update is a pure CPU one.
        ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_Cpu);
        input.cpuUsage = c.usage;
        ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates), {ZEL_LOGLEVEL_INFO});
        ZelResourceManagerProcessUpdate(&owner.m, &input);
        ZelResourceManagerInputDestruct(&input);
        EXPECT_FLOAT_EQ(store->cpuDistribution[1], c.expected) << c.usage << " at " << c.distribution;
        // The log line marks an attempt, not a moved value: 95 at 1.0 logs one and still ends at
        // 1.0, whereas 60 at 100 is already at the top and logs none.
        EXPECT_EQ(Count(log.Messages(), "Cpu Update, attempting"), c.changes ? 1 : 0) << c.usage;
    }
}

TEST(ResourceUpdate, FrameRateSteps)
{
    // Steps land on fixed rates rather than scaling the current one, so a rate between two steps
    // goes to the neighbour: 7 up to 7.5, 29 up to 30. The lowest step is a floor, which is why a
    // step "down" from 5 gives 7.5, a higher rate than it started from.
    struct Case
    {
        bool up;
        float from, to;
    } cases[] = {{true, 7, 7.5f},      {true, 7.5f, 10},     {true, 20, 22.5f},  {true, 29, 30},
                 {false, 30, 22.5f},   {false, 22.5f, 15},   {false, 10, 7.5f},  {false, 5, 7.5f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.up ? ZelResourceManagerNextFrameRateStepUp_(c.from, 30)
                             : ZelResourceManagerNextFrameRateStepDown_(c.from, 30),
                        c.to)
            << (c.up ? "up from " : "down from ") << c.from;
}

TEST(ResourceUpdate, SendStepChoosesTheNearestStandardFormat)
{
    FakeOwner owner;
    TestVideoSource camera("camera");
    const ZelVector<ZelVideoCapability>* formats =
        ZelResourceManagerConstraintsGetDefaultCapabilities(&owner.m.constraints, &camera.record);
    // Both cases start from 640 x 360 at 33333333 ns, which is 30 frames a second. The expected
    // interval equals the starting one: with sizes free to change, a step in either direction
    // moves the size and leaves the frame rate alone.
    struct Case
    {
        bool up;
        uint32_t width, height;
        int64_t interval;
    } cases[] = {{true, 800, 450, 33333333}, {false, 480, 270, 33333333}};
    for (const Case& c : cases)
    {
        const ZelVideoCapability* best =
            ZelResourceManagerChooseSendCandidate(formats, &camera.record, 640, 360, 33333333, 30.0f, c.up);
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->width, c.width) << c.up;
        EXPECT_EQ(best->height, c.height) << c.up;
        EXPECT_EQ(best->frameInterval, c.interval) << c.up;
    }
    // Limits leave only frame-rate steps at 640 x 360: down from 30 goes to 15 (nearest 22.5 within 1 fps: none).
    camera.Set(camera.record.maxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth, 640u).Set(camera.record.minWidth,
                                                                                ZEL_VIDEOSOURCE_BIT_MinWidth, 640u);
    // With minimum and maximum width both 640 no other size qualifies, so a null result is the
    // correct answer for "no step possible" and callers have to be ready for it.
    EXPECT_EQ(ZelResourceManagerChooseSendCandidate(formats, &camera.record, 640, 360, 33333333, 30.0f, ZEL_FALSE),
              nullptr);
    // Upwards there is nothing either, because the current rate already equals the 30 fps passed
    // as the maximum.
    EXPECT_EQ(ZelResourceManagerChooseSendCandidate(formats, &camera.record, 640, 360, 33333333, 30.0f, ZEL_TRUE),
              nullptr);
    const ZelVideoCapability* up =
        ZelResourceManagerChooseSendCandidate(formats, &camera.record, 640, 360, 1000000000 / 10, 30.0f, ZEL_TRUE);
    ASSERT_NE(up, nullptr); // 10 fps steps up to 15
    // The division truncates to 66666666, so the expected value is written as the same integer
    // division rather than as a rounded interval.
    EXPECT_EQ(up->frameInterval, 1000000000 / 15);
}

/* Sink configurations with live contexts, as a solve returns them. */
struct Sinks
{
    // Holds one reference to each context for the lifetime of the object, besides the reference
    // carried by the configuration in list.
    std::vector<ZelSharedPtr> contexts;
    ZelVector<ZelVideoSinkConfiguration> list;
    Sinks() { ZelVectorConstructDefault(&list, ZelAllocatorGetDefault()); }
    // The list goes first and gives up its configurations with their context references; after
    // that the references held here are released.
    ~Sinks()
    {
        ZelVectorDestruct(&list);
        for (ZelSharedPtr& c : contexts)
            ZelSharedPtrDestruct(&c);
    }
    // Appends one configuration. Apart from name, pixelRate and a context of its own, every sink
    // gets the same values, so a test controls what differs between two lists through these two
    // arguments.
    void Add(const char* name, uint64_t pixelRate)
    {
        ZelVideoSinkConfiguration c = {};
        c.kind = ZEL_VIDEOSINKTARGET_SOURCEID;
        ZelStringConstructCStr(&c.sinkId, name, ZelAllocatorGetDefault());
        c.slot = 0xFFFFFFFFu;
        // The empty slot is added first and the context is then created in place, so the reference
        // that contexts owns needs no extra copy or release.
        contexts.emplace_back();
        ZelVideoSinkContextCreate(&contexts.back(), c.kind, &c.sinkId, c.slot, nullptr, ZelAllocatorGetDefault());
        ZelSharedPtrConstructCopy(&c.context, &contexts.back());
        c.width = 640;
        c.height = 360;
        c.frameInterval = 33333333;
        c.pixelRate = pixelRate;
        c.bitrate = UINT64_MAX;
        ZelVectorPushBack(&list, &c);
        // Releases the local's name and context reference. This relies on the list keeping its own
        // copy of what was pushed.
        ZelVideoSinkConfigurationDestruct(&c);
    }
};

TEST(ResourceUpdate, ReportsOnlyNewAndChangedSinks)
{
    FakeOwner owner;
    Sinks first;
    first.Add("a", 100);
    first.Add("b", 100);
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, ZelAllocatorGetDefault());
    // The same update object is reused throughout the test; assigning replaces its sink list, and
    // the report call then compares that list with the one kept in currentState.
    ZelVectorAssign(&update.videoSinks, &first.list);
    ZelResourceManagerReportSinkConfigurations_(&owner.m, &owner.m.currentState, &update);
    EXPECT_EQ(owner.sinkCalls, (std::vector<std::string>{"a", "b"}));

    // sinkCalls accumulates, so without this the names from the first report would hide whether
    // the second one made any calls.
    owner.sinkCalls.clear();
    ZelResourceManagerReportSinkConfigurations_(&owner.m, &owner.m.currentState, &update); // unchanged
    EXPECT_TRUE(owner.sinkCalls.empty());

    // The new list has c before a, yet both the calls and the stored list are expected with a
    // first, so the order does not follow the update. The vanished b produces no call and is
    // simply dropped from the stored state.
    Sinks second; // a changed, b gone, c new
    second.Add("c", 100);
    second.Add("a", 200);
    ZelVectorAssign(&update.videoSinks, &second.list);
    ZelResourceManagerReportSinkConfigurations_(&owner.m, &owner.m.currentState, &update);
    EXPECT_EQ(owner.sinkCalls, (std::vector<std::string>{"a", "c"}));
    ASSERT_EQ(ZelVectorSize(&owner.m.currentState.videoSinks), 2u);
    EXPECT_STREQ(ZelStringCStr(&owner.m.currentState.videoSinks.begin[0].sinkId), "a");

    // Sink counts: unknown and repeated counts are not reported.
    for (uint32_t count : {0xFFFFFFFFu, 3u, 3u, 0xFFFFFFFFu, 2u})
    {
        update.numVideoSinks = count;
        ZelResourceManagerReportSinkCount_(&owner.m, &owner.m.currentState, &update);
    }
    EXPECT_EQ(owner.sinkCounts, (std::vector<uint32_t>{3, 2}));
    ZelResourceUpdateDestruct(&update);
}

// Builds a recommendation for one source. It is returned by value with its source id inside, and
// the caller has to destruct it. A resolution of 0 leaves the change flag off, and the manager
// then ignores width and height.
ZelRezeRecommendation Recommendation(const char* id, uint8_t resolution, uint32_t width, uint32_t height)
{
    ZelRezeRecommendation rec;
    ZelRezeRecommendationConstruct(&rec, ZelAllocatorGetDefault());
    Id sourceId(id);
    ZelRezeRecommendationSetSourceId(&rec, &sourceId);
    rec.resolutionChange = resolution;
    rec.width = width;
    rec.height = height;
    return rec;
}

TEST(ResourceUpdate, RezeChangesOnlyTheReportedSource)
{
    FakeOwner owner;
    // Only the addresses matter: they give each source a distinct context pointer, and the values
    // are not read here.
    int contexts[3];
    const char* ids[3] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(owner.AddSource(ids[i], &contexts[i]));
    ASSERT_EQ(ZelVectorSize(&owner.m.currentState.videoSources), 3u);
    // The widths before any recommendation, kept so that a and c can later be shown untouched
    // without assuming which size the solver gave them.
    std::vector<uint32_t> widths;
    for (const ZelVideoSourceConfiguration* c = owner.m.currentState.videoSources.begin;
         c != owner.m.currentState.videoSources.end; ++c)
        widths.push_back(c->width);

    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_INFO});
    ZelRezeRecommendation none = Recommendation("b", 0, 320, 180);
    ZelResourceManagerProcessRezeCallback(&owner.m, &none); // no flag: nothing
    ZelRezeRecommendation unknown = Recommendation("z", 1, 320, 180);
    ZelResourceManagerProcessRezeCallback(&owner.m, &unknown); // unknown source: nothing
    // Checked before the valid recommendation is sent, because the log keeps growing and its lines
    // would otherwise be counted too.
    EXPECT_EQ(Count(log.Messages(), "Reze recommends"), 0);

    ZelRezeRecommendation rec = Recommendation("b", 1, 320, 180);
    ZelResourceManagerProcessRezeCallback(&owner.m, &rec);
    // One applied recommendation writes three lines with this beginning. The prefix includes size
    // and source id, so lines about another source would not be counted.
    EXPECT_EQ(Count(log.Messages(), "Reze recommends (320x180) for, sourceId=b"), 3);
    // The entries are read through begin after the callback, so no pointer into the list is held
    // across a call that may rewrite it.
    const ZelVideoSourceConfiguration* c = owner.m.currentState.videoSources.begin;
    EXPECT_EQ(c[0].width, widths[0]);
    EXPECT_EQ(c[1].width, 320u);
    EXPECT_EQ(c[1].height, 180u);
    EXPECT_TRUE(c[1].valid);
    EXPECT_EQ(c[2].width, widths[2]);
    for (ZelRezeRecommendation* r : {&none, &unknown, &rec})
        ZelRezeRecommendationDestruct(r);
}

TEST(ResourceUpdate, SourceConfigurationReportsWhatChanged)
{
    FakeOwner owner;
    int context = 0;
    ZelVideoSourceConfiguration current = {};
    ZelStringConstructCStr(&current.sourceId, "screen", ZelAllocatorGetDefault());
    current.width = 1280;
    current.height = 720;
    current.frameInterval = 100000000;
    ZelSharedPtr_ZelVideoOperatingModeConstruct(&current.operatingMode, 2, 2, 1, 1, ZelAllocatorGetDefault());
    current.encoderThreads = 2;
    current.maxBitrate = 1000;
    current.valid = ZEL_TRUE;
    // The manager hands this pointer back with the source callback, which is how the checks below
    // tell that the call was for this source.
    current.sourceContext = &context;
    ZelVectorPushBack(&owner.m.currentState.videoSources, &current);
    owner.sourceType = ZEL_SOURCETYPE_NoninteractiveVideo;

    // bits is the change mask given to the callback: bit 0 for size, bit 1 for complexity, bit 2
    // for encoder threads, bit 3 for maximum bitrate. Several changes combine, so threads plus
    // maximum give 4 + 8 = 12. result is the return value, false when the mask is empty.
    struct Case
    {
        const char* name;
        void (*change)(ZelVideoSourceConfiguration*);
        uint32_t bits;
        bool result;
    } cases[] = {
        {"same levels, other mode object",
         [](ZelVideoSourceConfiguration* n) {
             // The old reference is released before the slot is constructed anew. The new mode
             // differs in its last argument, 0 instead of 1, and that difference must not count as
             // a change.
             ZelSharedPtrDestruct(&n->operatingMode);
             ZelSharedPtr_ZelVideoOperatingModeConstruct(&n->operatingMode, 2, 2, 1, 0, ZelAllocatorGetDefault());
         },
         0, false},
        {"size", [](ZelVideoSourceConfiguration* n) { n->width = 640; }, 1u << 0, true},
        {"threads and maximum", [](ZelVideoSourceConfiguration* n) {
             n->encoderThreads = 1;
             n->maxBitrate = 2000;
         },
         (1u << 2) | (1u << 3), true},
        {"complexity", [](ZelVideoSourceConfiguration* n) { ZelVideoOperatingModeSetComplexity(&n->operatingMode, 0); },
         1u << 1, true},
    };
    for (const Case& c : cases)
    {
        ZelVideoSourceConfiguration next;
        // Starting from the stored entry each time leaves the case's own edit as the sole
        // difference, whatever an earlier case did to the stored state.
        ZelVideoSourceConfigurationConstructCopy(&next, &owner.m.currentState.videoSources.begin[0]);
        ZelSharedPtr mode;
        // Gives next a mode object of its own. If it shared the stored entry's object, setting the
        // complexity could alter both sides of the comparison and the change would go unseen. The
        // local reference is dropped once next holds one.
        ZelSharedPtr_ZelVideoOperatingModeConstructDeepCopy(&mode, &next.operatingMode);
        ZelSharedPtrAssign(&next.operatingMode, &mode);
        ZelSharedPtrDestruct(&mode);
        c.change(&next);
        ZelResourceUpdate update;
        ZelResourceUpdateConstruct(&update, ZelAllocatorGetDefault());
        ZelVectorPushBack(&update.videoSources, &next);
        owner.sourceCalls.clear();
        EXPECT_EQ(ZelResourceManagerUpdateSourceConfiguration(&owner.m, &owner.m.currentState.videoSources,
                                                              &update, ZEL_FALSE, ZEL_TRUE),
                  c.result)
            << c.name;
        // The callback is expected once even in the case with no changed bits; there only the mask
        // and the return value show that nothing differs.
        ASSERT_EQ(owner.sourceCalls.size(), 1u) << c.name;
        EXPECT_EQ(owner.sourceCalls[0].bits, c.bits) << c.name;
        EXPECT_EQ(owner.sourceCalls[0].context, &context) << c.name;
        ZelResourceUpdateDestruct(&update);
        ZelVideoSourceConfigurationDestruct(&next);
    }
    // A configuration turning invalid: 0 x 0 at INT64_MAX, bit 0 only.
    ZelVideoSourceConfiguration invalid;
    ZelVideoSourceConfigurationConstructCopy(&invalid, &owner.m.currentState.videoSources.begin[0]);
    invalid.width = invalid.height = 0;
    invalid.frameInterval = INT64_MAX;
    invalid.valid = ZEL_FALSE;
    ZelResourceUpdate update;
    ZelResourceUpdateConstruct(&update, ZelAllocatorGetDefault());
    ZelVectorPushBack(&update.videoSources, &invalid);
    owner.sourceCalls.clear();
    // The return value says whether a source was told of the failure, which decides if the owner's
    // update callback has to follow.
    EXPECT_TRUE(ZelResourceManagerNotifySourceFail(&owner.m, &owner.m.currentState.videoSources, &update));
    ASSERT_EQ(owner.sourceCalls.size(), 1u);
    EXPECT_EQ(owner.sourceCalls[0].bits, 1u);
    EXPECT_EQ(owner.sourceCalls[0].interval, INT64_MAX);
    // Without a callback nothing was told, so the owner's update callback must not follow.
    owner.m.sourceConfigurationCallback = NULL;
    EXPECT_FALSE(ZelResourceManagerNotifySourceFail(&owner.m, &owner.m.currentState.videoSources, &update));
    ZelResourceUpdateDestruct(&update);
    ZelVideoSourceConfigurationDestruct(&invalid);
    ZelVideoSourceConfigurationDestruct(&current);
}

// Sends one update that carries just the send bandwidth group. Usage and available stay the same
// in every call, so the manager's reaction depends on level and on the owner's clock.
void SendInput(FakeOwner* owner, uint32_t level)
{
    ZelResourceManagerInput input;
    ZelResourceManagerInputConstructDefault(&input, ZelAllocatorGetDefault());
    ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_SendBandwidth);
    input.sendLevel = level;
    input.sendUsage = 100000;
    input.sendAvailable = 2000000;
    ZelResourceManagerProcessUpdate(&owner->m, &input);
    ZelResourceManagerInputDestruct(&input);
}

TEST(ResourceUpdate, StartUpEndsAfterTheLevelSettlesAtNormal)
{
    const ZelTime ms = 1000000;
    FakeOwner owner;
    int a = 0;
    ASSERT_TRUE(owner.AddSource("a", &a)); // counts as becoming NORMAL now
    ASSERT_TRUE(owner.m.startupPhase);
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates), {ZEL_LOGLEVEL_INFO});
    // Exactly 10000 ms after the source was added. The comparison is strict, so the phase is still
    // on at this point and ends with the first NORMAL input after it.
    owner.now += 10000 * ms;
    SendInput(&owner, ZEL_RM_USAGE_Normal); // not more than the settle time
    EXPECT_TRUE(owner.m.startupPhase);
    EXPECT_EQ(Count(log.Messages(), "Bandwidth update attempt"), 0); // NORMAL never steps

    // Without a configured source a step has nothing to move, so only the level and the clock change.
    FakeOwner idle;
    // No source was added to this owner, so the phase and its starting time are set by hand.
    idle.m.startupPhase = ZEL_TRUE;
    idle.m.normalLevelTime = idle.now;
    SendInput(&idle, ZEL_RM_USAGE_High); // restarts the clock at the next NORMAL input
    EXPECT_EQ(idle.m.sendBandwidthLevel, ZEL_RM_USAGE_High);
    // The capture was opened before either owner received input and covers both, so this also
    // shows that the first owner logged no decrease.
    EXPECT_EQ(Count(log.Messages(), "Bandwidth update attempt decrease"), 1);
    idle.now += 20000 * ms;
    // 20000 ms have passed since the original time stamp, more than enough to end the phase, but
    // the HIGH input came in between. This NORMAL input therefore just restarts the clock, and
    // 10001 ms more are needed.
    SendInput(&idle, ZEL_RM_USAGE_Normal);
    EXPECT_TRUE(idle.m.startupPhase);
    EXPECT_EQ(idle.m.normalLevelTime, idle.now);
    idle.now += 10001 * ms;
    SendInput(&idle, ZEL_RM_USAGE_Normal);
    EXPECT_FALSE(idle.m.startupPhase);
}

TEST(ResourceUpdate, SourceConstraintsLogShowsAnAbsentLimitAsZero)
{
    ZelResourceManagerConfig config;
    ZelResourceManagerConfigConstructDefault(&config);
    ZelResourceManagerConstraints store;
    ASSERT_NE(ZelResourceManagerConstraintsConstruct(&store, &config, ZelAllocatorGetDefault()), nullptr);
    TestVideoSource bare("bare");
    TestVideoSource set("set");
    // maxFrameInterval is set twice, the second time with layer 1, so both 200000000 and 100000000
    // are present and the log has to show the smaller. The minimum width stays unset next to a
    // maximum of 1280, which covers a pair with one absent side.
    set.Set(set.record.minFrameInterval, ZEL_VIDEOSOURCE_BIT_MinFrameInterval, (int64_t)33333333)
        .Set(set.record.maxFrameInterval, ZEL_VIDEOSOURCE_BIT_MaxFrameInterval, (int64_t)200000000)
        .Set(set.record.maxFrameInterval, ZEL_VIDEOSOURCE_BIT_MaxFrameInterval, (int64_t)100000000, 1)
        .Set(set.record.preference, ZEL_VIDEOSOURCE_BIT_Preference, 7u)
        .Set(set.record.maxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth, 1280u);
    ASSERT_TRUE(ZelResourceManagerConstraintsAddVideoSourceConstraints(&store, &bare.record));
    ASSERT_TRUE(ZelResourceManagerConstraintsAddVideoSourceConstraints(&store, &set.record));

    // Opened after the sources were added, so that the captured lines come from the logging call
    // alone.
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Inputs), {ZEL_LOGLEVEL_INFO});
    ZelResourceManagerLogVideoSourceConstraints(&store, &config);
    ZelResourceManagerConstraintsDestruct(&store);

    // The lines of one source, from its id up to its preference.
    auto linesOf = [](const std::vector<std::string>& messages, const std::string& id)
    {
        auto first = std::find(messages.begin(), messages.end(), "source id: " + id);
        // A missing id or fewer than nine remaining lines gives an empty vector, so the comparison
        // fails with a readable difference instead of reading past the end.
        if (first == messages.end() || messages.end() - first < 9)
            return std::vector<std::string>();
        return std::vector<std::string>(first, first + 9);
    };
    std::vector<std::string> messages = log.Messages();
    EXPECT_EQ(linesOf(messages, "bare"),
              (std::vector<std::string>{
                  "source id: bare", "No capabilities passed in.", "temporal Spatial Tradeoff: 0",
                  "frame aspect (W:H): 0:0", "min, max width: 0, 0", "min, max height: 0, 0",
                  "min, max frame Interval: 0 , 0", "min, max pixel rate: 0, 0", "preference: 0"}));
    // Present limits print their effective value: the smaller layer when both are set.
    EXPECT_EQ(linesOf(messages, "set"),
              (std::vector<std::string>{"source id: set", "No capabilities passed in.",
                                        "temporal Spatial Tradeoff: 0", "frame aspect (W:H): 0:0",
                                        "min, max width: 0, 1280", "min, max height: 0, 0",
                                        "min, max frame Interval: 33333333 , 100000000",
                                        "min, max pixel rate: 0, 0", "preference: 7"}));
}

} // namespace QUILO_UNITY_ID
} // namespace
