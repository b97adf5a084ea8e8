/*
 * Checks how the manager turns raw CPU and bandwidth samples into usage reports. The CPU tests run
 * one evaluation per simulated second against a scripted processor and watch when a full ring
 * triggers a report. The bandwidth tests first classify hand-filled rings through the inner
 * functions, then drive the send and receive state machines through a FakeOwner, whose clock has
 * to be moved before a hold or window can pass. The last test runs a whole tick and follows a
 * measurement into the log and the constraint store.
 */
#include "Zel/Client/ZelResourceManagerUtilization.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/tests/ZelResourceManagerFixture.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{

// Times are in nanoseconds, so multiplying by this turns milliseconds into clock units.
const ZelTime kMs = 1000000;

/* One CPU evaluation a second, as the default period gives. */
bool EvaluateCpu(FakeOwner* owner, uint32_t* previous = nullptr, uint32_t* current = nullptr)
{
    // The clock moves before the evaluation, so the n-th call on a new owner happens n seconds
    // after its start.
    owner->now += 1000 * kMs;
    ZelBool changed;
    uint32_t p = 0, c = 0;
    // The computation is called directly here, outside the manager's tick, so the caller takes
    // managerLock around it.
    ZelMutexLock(&owner->m.managerLock);
    ZelResourceManagerComputeCpuUtilization(&owner->m, &changed, &p, &c);
    ZelMutexUnlock(&owner->m.managerLock);
    // The usages are handed out after every evaluation, including those that report nothing; a
    // caller that wants the reported values has to read them right after a true result.
    if (previous != nullptr)
        *previous = p;
    if (current != nullptr)
        *current = c;
    return changed;
}

TEST(ResourceManagerCpu, ReportsAfterAFullRingOnOneSideThenKeepsSilent)
{
    FakeOwner owner;
    owner.cpuScript = {95};
    // The ring takes 50 samples. 49 of them over the threshold are not enough, and the next call,
    // which fills the ring, is the first that may report.
    for (int i = 1; i < 50; ++i)
        ASSERT_FALSE(EvaluateCpu(&owner)) << i;
    uint32_t previous, current;
    ASSERT_TRUE(EvaluateCpu(&owner, &previous, &current));
    EXPECT_EQ(previous, 95u);
    EXPECT_EQ(current, 95u);
    // Silent for 10 s after a report, although the ring stays over the threshold.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(EvaluateCpu(&owner)) << i;
    // The eleventh evaluation after the report comes 11 s later. The one at exactly 10 s was still
    // silent, so the quiet time has to be exceeded, not just reached.
    EXPECT_TRUE(EvaluateCpu(&owner));

    // Under the low threshold: the report carries the previous usage.
    FakeOwner low;
    low.cpuScript = {95};
    for (int i = 0; i < 50; ++i)
        EvaluateCpu(&low);
    low.cpuScript = {10};
    // The script is replaced by a shorter one, so its read position goes back to the start.
    low.cpuNext = 0;
    // Moves past the quiet time of the first report, so that a missing report below could only
    // come from the ring's contents.
    low.now += 20000 * kMs;
    int reports = 0;
    for (int i = 0; i < 50; ++i)
        reports += EvaluateCpu(&low, &previous, &current) ? 1 : 0;
    // The ring still holds samples of 95 until the fiftieth 10 has overwritten the last of them,
    // so the single report falls in the final pass, and previous and current are the values of
    // that call.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(current, 10u);
    EXPECT_GT(previous, 10u);
}

TEST(ResourceManagerCpu, MixedSamplesNeverReport)
{
    // A report needs the whole ring on one side. 75 and 85 alternate, a steady 80 counts for
    // neither side, and one 60 after every three 95s spoils an otherwise high ring. The 200
    // evaluations fill the ring four times over.
    for (std::vector<uint32_t> script : {std::vector<uint32_t>{75, 85}, std::vector<uint32_t>{80},
                                         std::vector<uint32_t>{95, 95, 95, 60}})
    {
        FakeOwner owner;
        owner.cpuScript = script;
        for (int i = 0; i < 200; ++i)
            ASSERT_FALSE(EvaluateCpu(&owner)) << script[0] << " sample " << i;
    }
}

// Each threshold counts on its own: with the low one above the high one, a sample between them is
// both over and under, and a ring all below the low threshold reports.
TEST(ResourceManagerCpu, CountsEachThresholdOnItsOwn)
{
    FakeOwner owner;
    owner.m.configuration.cpu.highThreshold = 60;
    owner.m.configuration.cpu.lowThreshold = 80;
    // The script repeats, so 50 samples hold 25 of each value. 50 is only under the low threshold
    // of 80, while 70 is also over the high one of 60, giving 25 over and 50 under.
    owner.cpuScript = {50, 70};
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_DEBUG});
    for (int i = 1; i < 50; ++i)
        ASSERT_FALSE(EvaluateCpu(&owner)) << i;
    EXPECT_TRUE(EvaluateCpu(&owner));
    std::vector<std::string> messages = log.Messages();
    EXPECT_NE(
        std::find(
            messages.begin(), messages.end(),
            "Number of Samples over threshold: 25, Number of Samples Under Threshold: 50, Number of Cpu "
            "Samples: 50.  CPU update triggered."),
        messages.end());
}

// A sampler that cannot read the times is reported, and its evaluation leaves the ring as it was.
TEST(ResourceManagerCpu, AnUnreadableSamplerIsLoggedAndWritesNoSample)
{
    FakeOwner owner;
    owner.cpuScript = {95};
    for (int i = 1; i < 50; ++i)
        ASSERT_FALSE(EvaluateCpu(&owner)) << i;
    ZelProcessorSystemTimesSampler sampler = owner.processor.getSystemTimes;
    // The replacement fails without touching the times it was given, so any sample written after
    // it would be made up from stale data.
    owner.processor.getSystemTimes = [](void*, ZelProcessorTimes*) -> ZelBool { return ZEL_FALSE; };
    {
        ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main),
                          {ZEL_LOGLEVEL_WARNING});
        EXPECT_FALSE(EvaluateCpu(&owner));
        EXPECT_EQ(log.Messages(), std::vector<std::string>{"Failed to read the processor times"});
    }
    owner.processor.getSystemTimes = sampler;
    // This works only if the failed call left the 49 samples alone: a sample with any value that
    // is not high would keep the ring from being all over the threshold and suppress the report.
    EXPECT_TRUE(EvaluateCpu(&owner)); // the 50th sample fills the ring
}

struct Sample
{
    // Age before the evaluation time, in milliseconds; a larger number is an older sample.
    ZelTime ageMs;
    uint32_t usage, available;
};

// Writes the samples in the given order and leaves next one past the newest, wrapping at the end
// of the ring. The reading side starts from next and walks backwards, so the list has to run from
// oldest to newest.
void FillRing(ZelResourceManagerBandwidthSample* ring, uint32_t* next, ZelTime now, std::initializer_list<Sample> samples)
{
    for (const Sample& s : samples)
    {
        ring[*next] = {s.usage, s.available, now - s.ageMs * kMs};
        *next = (*next + 1) % ZEL_RM_BANDWIDTH_SAMPLE_SLOTS;
    }
}

TEST(ResourceManagerBandwidth, ClassifiesSendWindows)
{
    // Usage and available are averages over the samples within the windows. In "room everywhere"
    // the 900 ms old sample is too old, which leaves (100000 + 300000) / 2 = 200000. HIGH in the
    // first measured case needs available, 500000, below both the 600000 limit and the usage of
    // 800000. In the last case 900000 misses the 950000 that LOW requires, however little is sent.
    struct Case
    {
        const char* name;
        std::initializer_list<Sample> samples; // oldest first
        bool measured;
        uint32_t level, usage, available;
    } cases[] = {
        {"empty", {}, false, ZEL_RM_USAGE_Normal, 0, 0},
        {"one sample", {{100, 100000, 2000000}}, false, ZEL_RM_USAGE_Normal, 0, 0},
        {"older than the windows", {{900, 100000, 2000000}, {800, 100000, 2000000}}, false, ZEL_RM_USAGE_Normal, 0, 0},
        {"below 60 % of nominal and below usage", {{300, 800000, 500000}, {100, 800000, 500000}}, true,
         ZEL_RM_USAGE_High, 800000, 500000},
        {"room everywhere", {{900, 1, 1}, {300, 100000, 2000000}, {100, 300000, 2000000}}, true, ZEL_RM_USAGE_Low,
         200000, 2000000},
        {"room with nothing sent", {{300, 0, 2000000}, {100, 0, 2000000}}, true, ZEL_RM_USAGE_Low, 0, 2000000},
        {"no room", {{300, 1950000, 2000000}, {100, 100000, 2000000}}, true, ZEL_RM_USAGE_Normal, 1025000, 2000000},
        {"room but little bandwidth", {{300, 100000, 900000}, {100, 100000, 900000}}, true, ZEL_RM_USAGE_Normal,
         100000, 900000},
    };
    for (const Case& c : cases)
    {
        static ZelResourceManagerBandwidthSample ring[ZEL_RM_BANDWIDTH_SAMPLE_SLOTS];
        // The ring is static and keeps its contents between cases, so it is cleared to stop old
        // samples from reaching the next one.
        std::fill(ring, ring + ZEL_RM_BANDWIDTH_SAMPLE_SLOTS, ZelResourceManagerBandwidthSample{0, 0, 0});
        uint32_t next = 0;
        // Outside a manager's measurement the windows are aged on the monotonic clock; the nearest
        // sample lies 200 ms inside its window.
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        FillRing(ring, &next, now, c.samples);
        ZelBool measured;
        uint32_t usage = 0, available = 0, level;
        // Nominal 1 Mbit/s (limit 600 kbit/s), preferred 1 Mbit/s: LOW needs more than 950 kbit/s.
        ZelResourceManagerComputeSendBandwidthUsage_(ring, 1000000, 1000000, 500, 500, next, &measured,
                                                     &usage, &available, &level);
        EXPECT_EQ(measured, c.measured) << c.name;
        // Checked even when nothing was measured: level has no starting value here, so the
        // function has to set it to NORMAL in that case as well. Usage and available are compared
        // only after a measurement.
        EXPECT_EQ(level, c.level) << c.name;
        if (c.measured)
        {
            EXPECT_EQ(usage, c.usage) << c.name;
            EXPECT_EQ(available, c.available) << c.name;
        }
    }
}

TEST(ResourceManagerBandwidth, ClassifiesReceiveWindows)
{
    // Receiving has no nominal or preferred rate to compare with, so the level follows from usage
    // against available alone: 100000 of 500000 is LOW, 480000 is NORMAL and 800000 is HIGH. In
    // the last case the newest sample has no estimate; the walk begins there and stops at once, so
    // the two good samples behind it are not used.
    struct Case
    {
        const char* name;
        std::initializer_list<Sample> samples;
        bool measured;
        uint32_t level;
    } cases[] = {
        {"available below usage", {{300, 800000, 500000}, {100, 800000, 500000}}, true, ZEL_RM_USAGE_High},
        {"room", {{300, 100000, 500000}, {100, 100000, 500000}}, true, ZEL_RM_USAGE_Low},
        {"no room", {{300, 480000, 500000}, {100, 480000, 500000}}, true, ZEL_RM_USAGE_Normal},
        {"no estimate stops the walk", {{300, 1, 500000}, {200, 1, 500000}, {100, 1, 0xFFFFFFFFu}}, false,
         ZEL_RM_USAGE_Normal},
    };
    for (const Case& c : cases)
    {
        static ZelResourceManagerBandwidthSample ring[ZEL_RM_BANDWIDTH_SAMPLE_SLOTS];
        std::fill(ring, ring + ZEL_RM_BANDWIDTH_SAMPLE_SLOTS, ZelResourceManagerBandwidthSample{0, 0, 0});
        uint32_t next = 0;
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        FillRing(ring, &next, now, c.samples);
        ZelBool measured;
        uint32_t usage, available, level;
        ZelResourceManagerComputeRecvBandwidthUsage_(ring, 500, 500, next, &measured, &usage, &available,
                                                     &level);
        EXPECT_EQ(measured, c.measured) << c.name;
        EXPECT_EQ(level, c.level) << c.name;
    }
}

/* Send state machine with the defaults: change windows 500 ms, change hold 500 ms, steady hold
   2000 ms, change duration 10 s. */
class SendStates : public ::testing::Test
{
protected:
    SendStates()
    {
        // With both sums at 1 Mbit/s, the samples that Measure adds, 100000 used of 2000000
        // available, classify as LOW.
        owner_.nominalSum = 1000000;
        owner_.preferredSum = 1000000;
        // The second argument picks the direction, 0 for send and 1 for receive. Enabling starts
        // the change state and its 10 s duration, so the time is recorded right after it.
        ZelResourceManagerSetBandwidthMeasurement(&owner_.m, 0, ZEL_TRUE);
        enabled_ = owner_.now;
    }
    /* Two fresh samples with room, then one evaluation at now. */
    bool Measure(uint32_t* level, bool withSamples = true)
    {
        if (withSamples)
        {
            // Steps back 100 ms and forward again in two halves, so the samples are 100 and 50 ms
            // old while the clock ends where it began. Callers can therefore set an exact time and
            // then measure. The sample call takes available before usage.
            owner_.now -= 100 * kMs;
            ZelResourceManagerAddSendBandwidthSample(&owner_.m, 2000000, 100000);
            owner_.now += 50 * kMs;
            ZelResourceManagerAddSendBandwidthSample(&owner_.m, 2000000, 100000);
            owner_.now += 50 * kMs;
        }
        ZelBool measured;
        uint32_t usage, available;
        ZelResourceManagerComputeSendBandwidthUtilization(&owner_.m, &measured, &usage, &available, level);
        return measured;
    }
    FakeOwner owner_;
    ZelTime enabled_;
};

TEST_F(SendStates, MovesThroughHoldsAndEndsTheChangeStateInAReportingTick)
{
    uint32_t level;
    EXPECT_EQ(owner_.m.sendState, ZEL_RM_MEASURE_Change);
    // Failing to measure does not use up the state: it stays in change, so the next evaluation can
    // try again.
    EXPECT_FALSE(Measure(&level, false)); // an empty ring measures nothing
    EXPECT_EQ(owner_.m.sendState, ZEL_RM_MEASURE_Change);

    ASSERT_TRUE(Measure(&level));
    EXPECT_EQ(level, ZEL_RM_USAGE_Low);
    EXPECT_EQ(owner_.m.sendState, ZEL_RM_MEASURE_ChangeHold);
    ZelTime held = owner_.now;

    // Fresh samples are added here too, so the false result comes from the hold and not from
    // missing data.
    owner_.now = held + 500 * kMs; // the hold has not yet lasted longer than 500 ms
    EXPECT_FALSE(Measure(&level));
    EXPECT_EQ(owner_.m.sendState, ZEL_RM_MEASURE_ChangeHold);

    owner_.now = held + 600 * kMs; // back to change and measured in the same tick
    ASSERT_TRUE(Measure(&level));
    EXPECT_EQ(owner_.m.sendState, ZEL_RM_MEASURE_ChangeHold);

    // The change duration runs out in a tick that reports LOW: steady hold, not change hold.
    owner_.now = enabled_ + 10001 * kMs;
    // The hold has long passed by now, so this one tick leaves the hold, measures, and finds the
    // duration exceeded, 10001 ms against 10000.
    ASSERT_TRUE(Measure(&level));
    EXPECT_EQ(level, ZEL_RM_USAGE_Low);
    EXPECT_EQ(owner_.m.sendState, ZEL_RM_MEASURE_SteadyHold);
    held = owner_.now;

    // Exactly 2000 ms is still within the steady hold, as with the 500 ms hold above; the next
    // attempt at 2100 ms is past it.
    owner_.now = held + 2000 * kMs;
    EXPECT_FALSE(Measure(&level));
    owner_.now = held + 2100 * kMs;
    // Steady, measured at once; a NORMAL level keeps it steady.
    owner_.now -= 100 * kMs;
    // Added by hand because Measure's own samples would report LOW. 1990000 of 2000000 leaves
    // almost no room and gives NORMAL, and Measure is then told not to add its own.
    ZelResourceManagerAddSendBandwidthSample(&owner_.m, 2000000, 1990000);
    owner_.now += 50 * kMs;
    ZelResourceManagerAddSendBandwidthSample(&owner_.m, 2000000, 1990000);
    owner_.now += 50 * kMs;
    ASSERT_TRUE(Measure(&level, false));
    EXPECT_EQ(level, ZEL_RM_USAGE_Normal);
    EXPECT_EQ(owner_.m.sendState, ZEL_RM_MEASURE_Steady);

    ZelResourceManagerSetBandwidthMeasurement(&owner_.m, 0, ZEL_FALSE);
    EXPECT_EQ(owner_.m.sendState, ZEL_RM_MEASURE_Off);
    // Measure adds two usable samples here, so false shows that the off state blocks the
    // measurement.
    EXPECT_FALSE(Measure(&level));
}

TEST(ResourceManagerBandwidth, EveryReceiveMeasurementHolds)
{
    FakeOwner owner;
    ZelResourceManagerSetBandwidthMeasurement(&owner.m, 1, ZEL_TRUE);
    ZelResourceManagerAddReceiveBandwidthSample(&owner.m, 500000, 490000);
    owner.now += 50 * kMs;
    ZelResourceManagerAddReceiveBandwidthSample(&owner.m, 500000, 490000);
    ZelBool measured;
    uint32_t usage, available, level;
    ZelResourceManagerComputeRecvBandwidthUtilization(&owner.m, &measured, &usage, &available, &level);
    ASSERT_TRUE(measured);
    EXPECT_EQ(level, ZEL_RM_USAGE_Normal);
    // The level was NORMAL and the state still moved to the hold, unlike the steady send state
    // above, which a NORMAL level leaves in place.
    EXPECT_EQ(owner.m.receiveState, ZEL_RM_MEASURE_ChangeHold);
}

/* The tick turns a NORMAL receive measurement into the "current config" line and an input. */
TEST(ResourceManagerBandwidth, TickLogsANormalReceiveMeasurementAsHigh)
{
    FakeOwner owner;
    owner.m.cpuTickCount = owner.m.periodicTickCount = 1000; // only the first tick evaluates them
    // A count of 1 makes the receive evaluation due on every tick, so the single call below is
    // enough to reach it.
    owner.m.receiveChangeTickCount = owner.m.receiveSteadyTickCount = 1;
    ZelResourceManagerSetBandwidthMeasurement(&owner.m, 1, ZEL_TRUE);
    ZelResourceManagerAddReceiveBandwidthSample(&owner.m, 500000, 490000);
    owner.now += 50 * kMs;
    ZelResourceManagerAddReceiveBandwidthSample(&owner.m, 500000, 490000);
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_INFO});
    ZelResourceManagerComputeUtilization(&owner.m);
    std::vector<std::string> messages = log.Messages();
    // The line says HIGH USAGE although 490000 of 500000 classifies as NORMAL: for receiving,
    // NORMAL means that the current configuration already fills the bandwidth.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Reporting Receive bandwidth measurement change, HIGH USAGE for current config, usage: 490000, "
                        "available: 500000."),
              messages.end());
    // The tick also passed its input on: the available bandwidth of 500000 has become the limit
    // for received video.
    EXPECT_EQ(ZelResourceManagerConstraintsGetMaxVideoReceiveBitrate(&owner.m.constraints), 500000u);
}

} // namespace QUILO_UNITY_ID
} // namespace
