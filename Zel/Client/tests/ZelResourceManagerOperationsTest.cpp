/*
 * Drives the manager's public operations through the scripted owner and checks three things: the
 * manager's state, the store's layers and the calls that reached the owner. The tests follow the
 * life of sources, sinks, encoders and show parameters, since the outcome of an operation often
 * depends on what was present before it. Recorded lists are cleared or captures opened midway, so
 * that later counts cover only the step under test. The last tests call the calculations of
 * operating points and of ideal or maximum rates, which need a source record but no session
 * traffic.
 */
#include "Zel/Client/ZelResourceManagerOperations.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/ZelResourceManagerSolver.h"
#include "Zel/Client/ZelResourceManagerUpdate.h"
#include "Zel/Client/ZelResourceManagerUtilization.h"
#include "Zel/Client/tests/ZelResourceManagerFixture.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

// A limit with layers uses neighbouring presence bits, one per layer. Callers add 1 to the bit to
// ask about layer 1, the same layer as index 1 of the value array.
bool HasBit(const ZelResourceManager& m, uint32_t bit)
{
    return ZelBitVectorIsSet(&m.constraints.presence, bit);
}

TEST(ResourceManagerSources, FirstSourceStartsMeasurementAndStartUp)
{
    FakeOwner owner;
    int a = 0, b = 0;
    ASSERT_TRUE(owner.AddSource("a", &a));
    // The store was empty before this add, and that is what switches send measurement on, stamps
    // the time and begins the start-up phase.
    EXPECT_EQ(owner.m.sendState, ZEL_RM_MEASURE_Change);
    EXPECT_EQ(owner.m.sendEnableTime, owner.now);
    EXPECT_TRUE(owner.m.startupPhase);
    EXPECT_EQ(owner.m.sendBandwidthLevel, ZEL_RM_USAGE_Normal);
    EXPECT_TRUE(HasBit(owner.m, ZEL_RMCONSTRAINTS_BIT_CpuDistribution + 1));
    EXPECT_FLOAT_EQ(owner.m.constraints.cpuDistribution[1], 100.0f);
    EXPECT_TRUE(HasBit(owner.m, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate + 1));
    EXPECT_EQ(owner.m.constraints.maxVideoSendBitrate[1], 90000000u);
    EXPECT_EQ(owner.updates, 1);
    EXPECT_EQ(owner.sourceCalls.size(), 1u); // a new source is reported in full

    // A second source changes none of these.
    owner.m.constraints.cpuDistribution[1] = 50.0f;
    // The planted values differ from what a first source would set, 100 percent and start-up on,
    // and the clock moves by one second. If the second add ran the first-source steps again, one
    // of the checks below would show it.
    owner.m.startupPhase = ZEL_FALSE;
    owner.now += 1000000000;
    ASSERT_TRUE(owner.AddSource("b", &b));
    EXPECT_FLOAT_EQ(owner.m.constraints.cpuDistribution[1], 50.0f);
    EXPECT_FALSE(owner.m.startupPhase);
    EXPECT_NE(owner.m.sendEnableTime, owner.now);

    // Removing the last source stops both; an unknown id still solves.
    Id idA("a"), idB("b"), idZ("z");
    // Start-up is switched on again by hand, so that its end can be put down to the removal of the
    // last source.
    owner.m.startupPhase = ZEL_TRUE;
    EXPECT_TRUE(ZelResourceManagerRemoveVideoSourceConstraints(&owner.m, &idA));
    // One source is left, so measurement goes on.
    EXPECT_EQ(owner.m.sendState, ZEL_RM_MEASURE_Change);
    EXPECT_TRUE(ZelResourceManagerRemoveVideoSourceConstraints(&owner.m, &idB));
    EXPECT_EQ(owner.m.sendState, ZEL_RM_MEASURE_Off);
    EXPECT_FALSE(owner.m.startupPhase);
    EXPECT_EQ(ZelVectorSize(&owner.m.sourceEntries), 0u);
    // The store's own removal gives false for an unknown id, but the manager's result is true here
    // even with no source left. It cannot be used to learn whether the id was found.
    EXPECT_TRUE(ZelResourceManagerRemoveVideoSourceConstraints(&owner.m, &idZ));
}

TEST(ResourceManagerSources, DuplicateKeepsTheFirstRecordAndAddsAnEntry)
{
    FakeOwner owner;
    int a = 0;
    ASSERT_TRUE(owner.AddSource("a", &a));
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_WARNING});
    // The store refuses the second record, yet the operation as a whole succeeds, because the
    // entry is added all the same.
    ASSERT_TRUE(owner.AddSource("a", &a));
    std::vector<std::string> messages = log.Messages();
    // The capture was opened after the first add, so both warnings come from the single duplicate.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Duplicate video source constraint for source a"), 2);
    EXPECT_EQ(ZelVectorSize(&owner.m.constraints.videoSources), 1u);
    EXPECT_EQ(ZelVectorSize(&owner.m.sourceEntries), 2u);
}

/* Of the operations that solve, only adding and removing a source log the store's inputs. */
TEST(ResourceManagerSources, OnlyAddingAndRemovingASourceLogTheInputs)
{
    FakeOwner owner;
    int a = 0;
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Inputs), {ZEL_LOGLEVEL_INFO});
    // Counts the lines that begin with this text; rfind with position 0 looks at the start of the
    // line only. The capture is not emptied, so the counts are running totals.
    auto inputsLogged = [&log]
    {
        std::vector<std::string> m = log.Messages();
        return std::count_if(m.begin(), m.end(),
                             [](const std::string& line)
                             { return line.rfind("video encoder cpu distribution:", 0) == 0; });
    };
    ASSERT_TRUE(owner.AddSource("a", &a));
    EXPECT_EQ(inputsLogged(), 1);

    TestVideoSource changed("a");
    Id id("a");
    ASSERT_TRUE(ZelResourceManagerUpdateVideoSourceConstraints(&owner.m, &changed.record, &id));
    TestSink remote("remote");
    ASSERT_TRUE(ZelResourceManagerUpdateVideoSinkConstraints(&owner.m, &remote.sink));
    ASSERT_TRUE(ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&owner.m));
    ASSERT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 2));
    ASSERT_TRUE(ZelResourceManagerClearMaxSinkCount(&owner.m));
    // Five operations have run since the last check, and the total must not have moved.
    EXPECT_EQ(inputsLogged(), 1);

    ZelResourceManagerRemoveVideoSourceConstraints(&owner.m, &id);
    EXPECT_EQ(inputsLogged(), 2);
}

TEST(ResourceManagerSources, DisabledManagerRefusesEveryConstraintOperation)
{
    // The manager is constructed properly but switched off. Each operation below has to return
    // false, and the store must remain empty.
    FakeOwner owner(nullptr, false);
    int a = 0;
    Id id("a");
    ZelVideoSinkTarget target;
    ZelVideoSinkTargetConstructSourceId(&target, "remote", ZelAllocatorGetDefault());
    EXPECT_FALSE(owner.AddSource("a", &a));
    EXPECT_FALSE(ZelResourceManagerRemoveVideoSourceConstraints(&owner.m, &id));
    EXPECT_FALSE(ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&owner.m));
    EXPECT_FALSE(ZelResourceManagerRemoveVideoSinkConstraints(&owner.m, &target));
    EXPECT_FALSE(ZelResourceManagerSetMaxSinkCount(&owner.m, 3));
    EXPECT_FALSE(ZelResourceManagerClearMaxSinkCount(&owner.m));
    EXPECT_EQ(ZelVectorSize(&owner.m.constraints.videoSources), 0u);
    ZelVideoSinkTargetDestruct(&target);
}

TEST(ResourceManagerSinks, CallbacksFollowOnlyARenderingUpdate)
{
    FakeOwner owner;
    ZelVideoSinkTarget target, unknown;
    ZelVideoSinkTargetConstructSourceId(&target, "remote", ZelAllocatorGetDefault());
    ZelVideoSinkTargetConstructSourceId(&unknown, "nobody", ZelAllocatorGetDefault());
    // With neither a sink nor a maximum count there is nothing to solve, so removal fails. Further
    // down the same call succeeds because a count is set.
    EXPECT_FALSE(ZelResourceManagerRemoveVideoSinkConstraints(&owner.m, &target)); // no sink, no count
    EXPECT_FALSE(ZelResourceManagerClearMaxSinkCount(&owner.m));

    TestSink remote("remote");
    ASSERT_TRUE(ZelResourceManagerUpdateVideoSinkConstraints(&owner.m, &remote.sink));
    // Updating a sink stores and solves its constraints but tells the owner nothing. The report
    // waits for the rendering update that follows.
    EXPECT_TRUE(owner.sinkCalls.empty());
    ASSERT_TRUE(ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&owner.m));
    EXPECT_EQ(owner.sinkCalls, (std::vector<std::string>{"remote"}));
    EXPECT_EQ(owner.m.constraints.maxVideoReceiveBitrate[1], 90000000u);
    ASSERT_TRUE(ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&owner.m));
    EXPECT_EQ(owner.sinkCalls.size(), 1u); // unchanged: not reported again

    // The sink count: receive measurement on with the first count, a callback with the count.
    ASSERT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 4));
    EXPECT_EQ(owner.m.receiveState, ZEL_RM_MEASURE_Off); // the store already had a sink
    ASSERT_EQ(owner.sinkCounts.size(), 1u);
    ASSERT_TRUE(ZelResourceManagerClearMaxSinkCount(&owner.m));
    // Still one call: clearing the maximum makes no callback, it only returns the current count to
    // all ones.
    EXPECT_EQ(owner.sinkCounts.size(), 1u);
    EXPECT_EQ(owner.m.currentState.numVideoSinks, 0xFFFFFFFFu);

    EXPECT_TRUE(ZelResourceManagerRemoveVideoSinkConstraints(&owner.m, &target));
    EXPECT_EQ(ZelVectorSize(&owner.m.constraints.videoSinks), 0u);
    ASSERT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 2));
    // Now the store has no sinks, so it is the new maximum that switches receive measurement on.
    // Clearing it below leaves neither a sink nor a count, and measurement goes off.
    EXPECT_EQ(owner.m.receiveState, ZEL_RM_MEASURE_Change);
    EXPECT_TRUE(ZelResourceManagerRemoveVideoSinkConstraints(&owner.m, &unknown)); // a count is enough
    ASSERT_TRUE(ZelResourceManagerClearMaxSinkCount(&owner.m));
    EXPECT_EQ(owner.m.receiveState, ZEL_RM_MEASURE_Off);

    ZelVideoSinkTargetDestruct(&unknown);
    ZelVideoSinkTargetDestruct(&target);
}

void PeriodicTick(FakeOwner* owner)
{
    // One update on the calling thread with only the periodic bit present, so its effects are
    // complete when the function returns.
    ZelResourceManagerInput input;
    ZelResourceManagerInputConstructDefault(&input, ZelAllocatorGetDefault());
    ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_Periodic);
    ZelResourceManagerProcessUpdate(&owner->m, &input);
    ZelResourceManagerInputDestruct(&input);
}

/* A maximum of no sinks at all is a maximum: kept, answered with a count of 0, and no failure of the
   solve that set it nor of the periodic ones after it. A periodic tick that also carries a CPU
   change must still hand the sources their new budgets, not tell them they have none. */
TEST(ResourceManagerSinks, AMaximumOfNoSinksGivesNoSinksWithoutFailing)
{
    FakeOwner owner;
    int a = 0;
    ASSERT_TRUE(owner.AddSource("a", &a));
    ZelLogCapture errors(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 3));
    ASSERT_EQ(owner.sinkCounts, (std::vector<uint32_t>{3}));

    // Zero is a value like others, so presence must be told by the bit and not by a non-zero
    // count.
    EXPECT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 0));
    EXPECT_TRUE(HasBit(owner.m, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount));
    EXPECT_EQ(owner.sinkCounts, (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(owner.m.currentState.numVideoSinks, 0u);

    ZelResourceManagerInput input;
    ZelResourceManagerInputConstructDefault(&input, ZelAllocatorGetDefault());
    ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_Periodic);
    ZelResourceManagerProcessUpdate(&owner.m, &input);
    EXPECT_EQ(owner.m.currentState.numVideoSinks, 0u);
    // The periodic solve arrives at 0 again; an unchanged count is not reported a second time.
    EXPECT_EQ(owner.sinkCounts.size(), 2u);

    // Drops the calls made so far, so that the loop below judges only those caused by the CPU
    // change.
    owner.sourceCalls.clear();
    // The input still has its periodic bit from before, so this one update carries both reasons at
    // once.
    ZelBitVectorSet(&input.presence, ZEL_RMINPUT_BIT_Cpu);
    input.cpuUsage = 100;
    ZelResourceManagerProcessUpdate(&owner.m, &input);
    ZelResourceManagerInputDestruct(&input);
    // Full CPU usage lowers the share in layer 1 below 100, which shows that the change was really
    // taken up.
    EXPECT_LT(owner.m.constraints.cpuDistribution[1], 100.0f);
    for (const FakeOwner::SourceCall& call : owner.sourceCalls)
        EXPECT_NE(call.width, 0u) << "the source was told it has no configuration";
    EXPECT_TRUE(errors.Messages().empty()) << ::testing::PrintToString(errors.Messages());

    /* Sinks allowed again count from the tiling's first sample, not from the 0 that held meanwhile. */
    ASSERT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 2));
    EXPECT_EQ(owner.sinkCounts, (std::vector<uint32_t>{3, 0, 2}));

    /* Cleared, there is no maximum left to give a count. */
    EXPECT_TRUE(ZelResourceManagerClearMaxSinkCount(&owner.m));
    EXPECT_FALSE(HasBit(owner.m, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount));
}

/* A clear leaves the current count unknown (all ones); the smoothing that follows a new maximum
   starts from that unknown count, and must still never report more sinks than the maximum,
   wherever in the 30-tick cycle the new maximum lands. */
TEST(ResourceManagerSinks, ANewMaximumAfterAClearNeverReportsMoreSinks)
{
    // Clears the maximum at the start, middle and end of the 30-tick cycle, since the smoothing
    // depends on the position in it.
    for (int ticksBefore : {0, 1, 2, 15, 29})
    {
        SCOPED_TRACE(ticksBefore);
        FakeOwner owner;
        ASSERT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 3));
        for (int i = 0; i < ticksBefore; ++i)
            PeriodicTick(&owner);
        ASSERT_TRUE(ZelResourceManagerClearMaxSinkCount(&owner.m));
        ASSERT_EQ(owner.m.currentState.numVideoSinks, 0xFFFFFFFFu);

        ASSERT_TRUE(ZelResourceManagerSetMaxSinkCount(&owner.m, 2));
        // 31 ticks pass through a whole cycle of 30 and one tick beyond, wherever it started.
        for (int i = 0; i < 31; ++i)
        {
            PeriodicTick(&owner);
            uint32_t now = owner.m.currentState.numVideoSinks;
            // All ones is far above 2 as a number, so the unknown count needs its own exception
            // until a real one replaces it.
            EXPECT_TRUE(now == 0xFFFFFFFFu || now <= 2u) << "tick " << i << ": " << now;
        }
        for (uint32_t count : owner.sinkCounts)
            EXPECT_LE(count, 3u);
        /* Within one cycle the unknown count gives way to one within the new maximum. */
        EXPECT_LE(owner.m.currentState.numVideoSinks, 2u);
        EXPECT_GE(owner.m.currentState.numVideoSinks, 1u);
        ASSERT_GE(owner.sinkCounts.size(), 2u);
        EXPECT_LE(owner.sinkCounts.back(), 2u);
    }
}

TEST(ResourceManagerEncoders, CreatedDestroyedAndReplaced)
{
    FakeOwner owner;
    int a = 0;
    Id id("a"), other("other");
    ASSERT_TRUE(owner.AddSource("a", &a));
    // Adding the source already caused a report and an update. Clearing both lets the checks below
    // count only what the encoder brings.
    owner.sourceCalls.clear();
    owner.updates = 0;
    int encoder = 0, replacement = 0;
    ZelResourceManagerSetEncoderCreated(&owner.m, &id, &encoder);
    // The list holds pointers to entries, so this one can be followed through the changes of
    // state: 1 with an encoder, 2 after its destruction, 1 again with the replacement.
    ZelResourceManagerSourceEntry* entry = owner.m.sourceEntries.begin[0];
    EXPECT_EQ(entry->encoderState, 1u);
    EXPECT_TRUE(entry->rezeSetUp);
    ASSERT_EQ(owner.sourceCalls.size(), 1u);
    EXPECT_EQ(owner.sourceCalls[0].encoder, &encoder);
    EXPECT_EQ(owner.sourceCalls[0].context, &a);
    EXPECT_TRUE(owner.sourceCalls[0].bits & 1u);
    EXPECT_EQ(owner.updates, 1);
    ASSERT_EQ(owner.rezeCalls.size(), 1u);
    EXPECT_TRUE(owner.rezeCalls[0].callback);
    EXPECT_EQ(owner.rezeCalls[0].encoder, &encoder);
    // The encoder gets its operating points together with the callback, in the same call.
    EXPECT_FALSE(owner.rezeCalls[0].points.empty());

    // While an encoder is in place, news of another one changes nothing; it has to be reported
    // destroyed first.
    ZelResourceManagerSetEncoderCreated(&owner.m, &id, &replacement); // state 1: ignored
    EXPECT_EQ(owner.rezeCalls.size(), 1u);
    ZelResourceManagerSetEncoderDestroyed(&owner.m, &id, &encoder);
    EXPECT_EQ(entry->encoderState, 2u);
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_INFO});
    ZelResourceManagerSetEncoderCreated(&owner.m, &id, &replacement);
    EXPECT_EQ(entry->encoderState, 1u);
    EXPECT_EQ(entry->encoder, &replacement);
    // The count is still the one from the first encoder. Only the reze input is set up again, as
    // it belongs to the encoder and not to the source.
    EXPECT_EQ(owner.sourceCalls.size(), 1u); // the replacement runs with the configuration in force
    ASSERT_EQ(owner.rezeCalls.size(), 2u);
    EXPECT_EQ(owner.rezeCalls[1].encoder, &replacement);
    std::vector<std::string> messages = log.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Reporting encoder change for source: a"), messages.end());
}

TEST(ResourceManagerEncoders, EncoderOfASourceWithoutConfigurationStillGetsReze)
{
    FakeOwner owner;
    int encoder = 0;
    Id id("a");
    ZelResourceManagerSourceEntry entry;
    ZelResourceManagerSourceEntryConstruct(&entry, "a", nullptr, ZelAllocatorGetDefault());
    // An entry without a configuration: the solve has not run for it.
    ZelResourceManagerSourceEntry* own = static_cast<ZelResourceManagerSourceEntry*>(
        ZelAllocatorAllocate(ZelAllocatorGetDefault(), sizeof(ZelResourceManagerSourceEntry)));
    // The entry is pushed into the manager's list and not freed by the test, so it has to come
    // from the allocator the manager was built with.
    ZelResourceManagerSourceEntryConstructCopy(own, &entry);
    ZelVectorPushBack(&owner.m.sourceEntries, &own);
    ZelResourceManagerSetEncoderCreated(&owner.m, &id, &encoder);
    // There is no configuration to report, but the update callback and the reze setup do not
    // depend on one.
    EXPECT_TRUE(owner.sourceCalls.empty());
    EXPECT_EQ(owner.updates, 1);
    EXPECT_EQ(owner.rezeCalls.size(), 1u);
    ZelResourceManagerSourceEntryDestruct(&entry);
}

TEST(ResourceManagerShow, EqualParametersAreOnlyForwarded)
{
    FakeOwner owner;
    int a = 0;
    Id id("a");
    ASSERT_TRUE(owner.AddSource("a", &a));
    // A zeroed structure has no parameters present, which equals what the source already has. The
    // call still goes to the owner, and the owner's 7 comes back, but nothing is logged or stored.
    ZelShowParameters show = {};
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_INFO});
    EXPECT_EQ(ZelResourceManagerSetSourceShow(&owner.m, &id, &show), 7u);
    EXPECT_EQ(owner.showCalls, 1);
    EXPECT_TRUE(log.Messages().empty());

    show.presence = ZEL_SHOWPARAMETERS_PREFERENCE | ZEL_SHOWPARAMETERS_TEMPORALSPATIALTRADEOFF;
    show.preference = 3;
    show.temporalSpatialTradeoff = 20;
    EXPECT_EQ(ZelResourceManagerSetSourceShow(&owner.m, &id, &show), 7u);
    EXPECT_EQ(owner.showCalls, 2);
    const ZelVideoSourceConstraints* r = owner.m.constraints.videoSources.begin;
    // Show parameters land in layer 1, beside the values the source brought with it.
    EXPECT_TRUE(ZelBitVectorIsSet(&r->presence, ZEL_VIDEOSOURCE_BIT_Preference + 1));
    EXPECT_EQ(r->preference[1], 3u);
    EXPECT_EQ(r->tradeoff[1], 20u);
    // A tradeoff of 20 is stored as it is and also turned into level 5 for the same layer.
    EXPECT_EQ(r->tradeoffLevels[1], 5u);
    std::vector<std::string> messages = log.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Reporting show param change for source: a"), 1);
}

TEST(ResourceManagerReze, CameraOperatingPointsFromTheStandardFormats)
{
    FakeOwner owner;
    TestVideoSource camera("camera");
    camera.Set(camera.record.minWidth, ZEL_VIDEOSOURCE_BIT_MinWidth, 320u)
        .Set(camera.record.maxWidth, ZEL_VIDEOSOURCE_BIT_MaxWidth, 1280u)
        .Set(camera.record.minHeight, ZEL_VIDEOSOURCE_BIT_MinHeight, 180u)
        .Set(camera.record.maxHeight, ZEL_VIDEOSOURCE_BIT_MaxHeight, 720u);
    ZelVector<ZelVideoResolutionAndRate> points;
    ZelVectorConstructDefault(&points, ZelAllocatorGetDefault());
    // The record is passed directly and never added to the manager, which only lends its
    // constraints and configuration.
    ZelResourceManagerGetRezeOperatingPoints(&owner.m.constraints, &camera.record, &owner.m.configuration, &points);
    ASSERT_FALSE(ZelVectorSize(&points) == 0);
    bool smallest = false, largest = false;
    for (const ZelVideoResolutionAndRate* p = points.begin; p != points.end; ++p)
    {
        // Both ends of the range are allowed; the two flags below check that the smallest and the
        // largest format are indeed offered.
        EXPECT_TRUE(p->width >= 320 && p->width <= 1280 && p->height >= 180 && p->height <= 720)
            << p->width << "x" << p->height;
        // These are 30 divided by 1, 2, 3 and 4 in whole numbers, so the last is 7 and not 7.5.
        EXPECT_TRUE(p->frameRate == 30 || p->frameRate == 15 || p->frameRate == 10 || p->frameRate == 7)
            << p->frameRate;
        smallest |= p->width == 320 && p->height == 180 && p->frameRate == 7;
        largest |= p->width == 1280 && p->height == 720 && p->frameRate == 30;
    }
    EXPECT_TRUE(smallest);
    EXPECT_TRUE(largest);
    // The number of points has to be a multiple of four, in line with four frame rates for each
    // size.
    EXPECT_EQ(ZelVectorSize(&points) % 4, 0u);
    ZelVectorDestruct(&points);
}

TEST(ResourceManagerReze, BothContentHintsTwoDegradeGracefully)
{
    FakeOwner owner;
    int a = 0, encoder = 0;
    Id id("a");
    TestVideoSource camera("a");
    camera.record.firstContentHint = 2;
    camera.record.secondContentHint = 2;
    // The hints were written straight into the record, so their presence bits have to be set by
    // hand.
    ZelBitVectorSet(&camera.record.presence, ZEL_VIDEOSOURCE_BIT_FirstContentHint);
    ZelBitVectorSet(&camera.record.presence, ZEL_VIDEOSOURCE_BIT_SecondContentHint);
    ASSERT_TRUE(owner.AddSource("a", &a, &camera));
    ZelResourceManagerSetEncoderCreated(&owner.m, &id, &encoder);
    // The owner must see the pair 0, 0 first and then 1, 0, in this order.
    EXPECT_EQ(owner.degradations, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 0}}));
}

TEST(ResourceManagerIdeal, ChoosesAStartingConfigurationWithoutAManager)
{
    TestVideoSource camera("camera");
    ZelVideoSourceConfiguration out = {};
    // The string inside the result must be constructed before the call, which fills in the
    // source's id.
    ZelStringConstructDefault(&out.sourceId, ZelAllocatorGetDefault());
    uint64_t rate = 0;
    EXPECT_TRUE(ZelResourceManagerComputeIdealVideoSourceConfiguration(&out, &camera.record, nullptr, 100.0f, &rate,
                                                                       ZelAllocatorGetDefault()));
    EXPECT_GT(rate, 0u);
    EXPECT_STREQ(ZelStringCStr(&out.sourceId), "camera");
    EXPECT_GT(out.width, 0u);
    ZelVideoSourceConfigurationDestruct(&out);
}

/* One source's verdict and rate at a budget, with the height of its granted operating point. */
std::pair<bool, uint64_t> MaxEncodeRateAt(float budget, uint32_t* height = nullptr)
{
    TestVideoSource camera("camera");
    camera.Set<uint32_t>(camera.record.maxHeight, ZEL_VIDEOSOURCE_BIT_MaxHeight, 720);
    ZelVideoSourceConfiguration granted = {};
    ZelStringConstructDefault(&granted.sourceId, ZelAllocatorGetDefault());
    // A start value that is easy to recognise if the calculation returns without writing a rate.
    uint64_t rate = 12345;
    const bool ok = ZelResourceManagerComputeMaxEncodePixelRate(&granted, &camera.record, nullptr, budget, &rate,
                                                                ZelAllocatorGetDefault());
    // The height is read before the configuration is destructed.
    if (height != nullptr)
        *height = granted.height;
    ZelVideoSourceConfigurationDestruct(&granted);
    return {ok, rate};
}

TEST(ResourceManagerIdeal, MaxEncodePixelRateClampsTheBudgetAndGrowsWithIt)
{
    uint32_t height = 0;
    const auto whole = MaxEncodeRateAt(100.0f, &height);
    // The whole budget is the yardstick: if it gave no result, the comparisons below would say
    // little.
    ASSERT_TRUE(whole.first);
    EXPECT_GT(whole.second, 0u);
    EXPECT_GT(height, 0u);
    EXPECT_LE(height, 720u);
    const auto none = MaxEncodeRateAt(0.0f);
    // Budgets above 100 must give the same as 100, and those below 0 the same as 0. NaN compares
    // false with every number, so a simple range check would let it through; it is expected to
    // count as 0.
    const struct
    {
        float budget;
        std::pair<bool, uint64_t> expected;
    } clamped[] = {{250.0f, whole}, {100.5f, whole}, {-20.0f, none}, {std::nanf(""), none}};
    for (const auto& c : clamped)
        EXPECT_EQ(MaxEncodeRateAt(c.budget), c.expected) << c.budget;
    const auto half = MaxEncodeRateAt(50.0f);
    // Neighbouring budgets may give equal rates; a larger budget only must never give a smaller
    // one.
    EXPECT_LE(none.second, half.second);
    EXPECT_LE(half.second, whole.second);
}

} // namespace QUILO_UNITY_ID
} // namespace
