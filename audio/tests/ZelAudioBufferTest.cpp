/*
 * Drives a jitter buffer with 20 ms frames on a clock the tests move by hand, and checks when it
 * charges, plays, drops or throws away audio. Frames go in through the insert call, which learns
 * the thresholds from arrival times and checks the elapsed times; fills take them out and book
 * each 20 ms as played or underrun. The tests read the buffer's own ring, calculator and working
 * statistics, so they rely on its internal layout. A longer simulation replays random delay and
 * loss while a second thread reads the published statistics.
 */
#include "audio/ZelAudioBuffer.h"

#include "Zel/Os/ZelProperties.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "audio/ZelAudio.h"
#include "audio/tests/ZelAudioPlaybackTestSupport.h"

#include <algorithm>
#include <random>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// One millisecond as a ZelTime, which therefore counts in nanoseconds.
const ZelTime kMs = 1000000;

class ZelAudioBufferTest : public ZelAudioTest
{
protected:
    // Arrival times come from this clock, so frames inserted without a step in between arrive at
    // the same instant.
    ZelAudioSteppedClock clock;
    ZelAudioBuffer buffer;
    // True while buffer is constructed; TearDown destroys it only then, so a test that destroys it
    // early must clear this.
    bool built = false;
    ZelAudioTestFrame out;

    // Also shapes out to match the buffer: the same format, rate and channels, 20 ms long and
    // without an elapsed time. A test must call this before any insert or fill.
    void Build(uint32_t channels = 1, const char* format = "in16", ZelBool spatial = ZEL_FALSE, uint32_t rate = 16000)
    {
        ZelMediaFormat f = ZelAudioTestFormat(format);
        ASSERT_NE(ZelAudioBufferConstruct(&buffer, rate, channels, &f, 20, 2000, spatial, "peer",
                                          ZelAllocatorGetDefault()),
                  nullptr);
        built = true;
        ZelAudioTestMakeFrame(&out, format, rate, channels, 20, -1, 0);
    }
    void TearDown() override
    {
        if (built)
            ZelAudioBufferDestruct(&buffer);
        ZelAudioTest::TearDown();
    }
    /* A 20 ms frame arriving now, with the given elapsed time and speech mark (-1: none). */
    ZelBool Insert(int64_t elapsedMs, int speech = -1, double value = 100)
    {
        ZelAudioTestFrame frame;
        ZelAudioTestMakeFrame(&frame, "in16", 16000, 1, 20, elapsedMs, value);
        // A mark of 0 is still a mark; only a negative value leaves the property absent from the
        // frame.
        if (speech >= 0)
            ZelAudioFrameSetSpeechDetected(&frame, speech);
        return ZelAudioBufferInsertAudioFrame(&buffer, &frame);
    }
    ZelBool Fill() { return ZelAudioBufferFillAudioFrame(&buffer, &out); }
    // Audio waiting in the ring, which holds whole frames; right only while each of them is 20 ms
    // long.
    ZelTime Buffered() { return (ZelTime)ZelAudioFrameRingGetSize(&buffer.ring.ring) * 20 * kMs; }
};

// With dejitter off there is no charging: a single frame plays at once. An empty ring then only
// makes the fill return false, with neither an error in the log nor underrun in the statistics.
TEST_F(ZelAudioBufferTest, WithoutDejitterTheFirstFramePlaysAndAnEmptyRingIsQuiet)
{
    Build();
    ASSERT_TRUE(ZelAudioBufferSetDejitter(&buffer, ZEL_FALSE));
    ZelLogCapture errors(gZelAudioBufferLogCategory, {ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(Insert(20, -1, 1234));
    EXPECT_TRUE(Fill());
    EXPECT_EQ(static_cast<int16_t*>(ZelAudioFrameGetBuffer(&out))[5], 1234);
    EXPECT_FALSE(Fill());
    EXPECT_TRUE(errors.Messages().empty());
    EXPECT_EQ(buffer.working.played, 20 * kMs);
    EXPECT_EQ(buffer.working.underrun, 0);
}

TEST_F(ZelAudioBufferTest, StatisticsCarryTheEnergyOfTheFrameHandedIn)
{
    Build();
    /* Charging: nothing is read into the frame, and an empty handle has no energy to read. */
    ZelAudioFrame empty;
    ZelSharedPtrConstructDefault(&empty);
    EXPECT_FALSE(ZelAudioBufferFillAudioFrame(&buffer, &empty));
    EXPECT_EQ(ZelAudioBufferGetStatistics(&buffer)->energy, ZEL_AUDIO_FRAME_ENERGY_ABSENT);
    ZelSharedPtrDestruct(&empty);
    ASSERT_TRUE(ZelAudioFrameSetEnergy(&out, -20));
    // The fill fails while charging and leaves out untouched, so the statistics must show the -20
    // set just before and not an energy from the ring.
    EXPECT_FALSE(Fill());
    EXPECT_EQ(ZelAudioBufferGetStatistics(&buffer)->energy, -20);
}

// Playing starts only when more than T1 (40 ms) is buffered. With one frame arriving per fill, 20
// ms and then exactly 40 ms are not enough and each failed fill books 20 ms of underrun; at 60 ms
// the third fill plays. It leaves two frames, which the last fills use up before the ring runs
// empty.
TEST_F(ZelAudioBufferTest, ChargesPastFortyMillisecondsCountingUnderrun)
{
    Build();
    const struct
    {
        bool plays;
        ZelTime underrun;
    } steps[] = {{false, 20 * kMs}, {false, 40 * kMs}, {true, 40 * kMs}};
    for (size_t i = 0; i < 3; ++i)
    {
        clock.Step(20 * kMs);
        ASSERT_TRUE(Insert(20 + 20 * (int64_t)i));
        // No jitter has been measured after a single frame, so these are the thresholds T0 to T4
        // the buffer starts from.
        if (i == 0)
        {
            const ZelTime first[] = {20 * kMs, 40 * kMs, 80 * kMs, 100 * kMs, 140 * kMs};
            EXPECT_TRUE(std::equal(first, first + 5, buffer.calculator.thresholds));
        }
        EXPECT_EQ(Fill(), steps[i].plays) << i;
        EXPECT_EQ(buffer.working.underrun, steps[i].underrun) << i;
    }
    /* Underrun on an empty ring: charging again. */
    EXPECT_TRUE(Fill());
    EXPECT_TRUE(Fill());
    EXPECT_FALSE(Fill());
    EXPECT_EQ(ZelAudioBufferGetState(&buffer), ZEL_AUDIO_BUFFER_STATE_CHARGING);
}

// Above T4 a fill throws frames away before it hands one out. It stops below T2, or sooner at a
// speech frame, but only if the speech marks differ between frames; marks that are all 0 tell it
// nothing.
TEST_F(ZelAudioBufferTest, BurstDischargesBelowT2AndStopsAtSpeechWhenMarksVary)
{
    for (bool varying : {false, true})
    {
        Build();
        ZelLogCapture info(gZelAudioBufferLogCategory, {ZEL_LOGLEVEL_INFO});
        /* Twelve frames at once: 240 ms, above T4 (140 ms). */
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(Insert(20 + 20 * i, varying ? (i == 6) : 0));
        /* The first fill ends charging and plays; the second finds 220 ms above T4. */
        ASSERT_TRUE(Fill());
        EXPECT_EQ(buffer.working.discharged, 0);
        // Without varying marks 7 of the 11 waiting frames go (140 ms), the eighth is handed out
        // and 3 stay, which is 60 ms. With speech at i = 6, the frames i = 1 to 5 go (100 ms), i =
        // 6 is handed out and i = 7 to 11 stay.
        ASSERT_TRUE(Fill());
        if (!varying)
        {
            /* Thrown away until below T2 (80 ms). */
            EXPECT_EQ(Buffered(), 60 * kMs);
            EXPECT_EQ(buffer.working.discharged, 140 * kMs);
        }
        else
        {
            /* Frames 2 ... 6 thrown away; frame 6 is speech and is handed out. */
            ZelBool speech = ZEL_FALSE;
            EXPECT_TRUE(ZelAudioFrameGetSpeechDetected(&out, &speech) && speech);
            EXPECT_EQ(buffer.working.discharged, 100 * kMs);
            EXPECT_EQ(Buffered(), 100 * kMs);
        }
        EXPECT_EQ(ZelAudioTestCount(info.Messages(), "discharged"), 1u);
        // The next round constructs into the same member, so it has to be destroyed here; the flag
        // keeps TearDown from doing it again if that round fails to build.
        ZelAudioBufferDestruct(&buffer);
        built = false;
    }
}

// An arrival that is late beyond the fluke limit must not be learned as jitter, or a single stall
// would raise the thresholds and with them the delay of the audio that follows.
TEST_F(ZelAudioBufferTest, FlukeDelayIsIgnored)
{
    Build();
    ASSERT_TRUE(Insert(20));
    clock.Step(20 * kMs);
    ASSERT_TRUE(Insert(40));
    ZelTime before[5];
    std::copy(buffer.calculator.thresholds, buffer.calculator.thresholds + 5, before);
    ZelLogCapture info(gZelAudioBufferLogCategory, {ZEL_LOGLEVEL_INFO});
    // 1220 ms since the last arrival, less the 20 ms by which the elapsed time moved on, is a
    // delay of 1200 ms and so above the limit of 1000 ms.
    clock.Step(1220 * kMs);
    ASSERT_TRUE(Insert(60));
    EXPECT_EQ(ZelAudioTestCount(info.Messages(), "Large delay detected on input - 1200 ms is larger than fluke delay 1000 ms"),
              1u);
    EXPECT_TRUE(std::equal(before, before + 5, buffer.calculator.thresholds));
    EXPECT_EQ(ZelAudioJitterTrackerGetMaximum(&buffer.calculator.tracker), 0);
}

// Follows the time the buffer expects next, which is the elapsed time of the last frame plus its
// duration. Insert returns true for dropped frames as well, so only the ring size and the warnings
// show what became of a frame.
TEST_F(ZelAudioBufferTest, ContinuityChecksAfterDeactivation)
{
    Build();
    ZelLogCapture warnings(gZelAudioBufferLogCategory, {ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(Insert(20));
    /* A gap in normal running is taken: lost frames do not cost the next one. */
    ASSERT_TRUE(Insert(80));
    EXPECT_EQ(Buffered(), 40 * kMs);
    /* A frame behind newer audio is dropped. */
    ASSERT_TRUE(Insert(60));
    EXPECT_EQ(Buffered(), 40 * kMs);
    EXPECT_EQ(ZelAudioTestCount(warnings.Messages(), "received out of order frame, expected time 100msec, current time 60msec"),
              1u);
    /* After deactivation a jump ahead is dropped and the contiguous frame after it taken. */
    ZelAudioBufferSetActiveStatus(&buffer, ZEL_FALSE);
    // Setting the same status twice must leave the stricter check in force for the next frame.
    ZelAudioBufferSetActiveStatus(&buffer, ZEL_FALSE);
    ASSERT_TRUE(Insert(500));
    EXPECT_EQ(Buffered(), 40 * kMs);
    EXPECT_EQ(ZelAudioTestCount(warnings.Messages(), "missing frame(s). Current elapsed time 500msec, expected time 100msec"),
              1u);
    // The dropped frame at 500 still moved the expected time on to 520, so this one counts as
    // contiguous.
    ASSERT_TRUE(Insert(520));
    EXPECT_EQ(Buffered(), 60 * kMs);
    /* A sender that starts again from the beginning is not shut out. */
    ASSERT_TRUE(Insert(20));
    // 20 lies 520 ms behind the expected 540, which is still treated as out of order and dropped.
    EXPECT_EQ(Buffered(), 60 * kMs);
    ASSERT_TRUE(Insert(20 + 5000));
    // Now 20 lies 5020 ms behind the expected 5040 and is taken as a new start, so both this frame
    // and the one before it are in the ring.
    ASSERT_TRUE(Insert(20));
    EXPECT_EQ(Buffered(), 100 * kMs);
    /* A frame without an elapsed time still moves the expected time on, by its duration. */
    ASSERT_TRUE(Insert(-1));
    EXPECT_EQ(Buffered(), 120 * kMs);
    // The restart left the expected time at 0 and the frame without a time moved it on by 20 ms,
    // so 10 is behind it and dropped.
    ASSERT_TRUE(Insert(10));
    EXPECT_EQ(Buffered(), 120 * kMs);
    EXPECT_EQ(ZelAudioTestCount(warnings.Messages(),
                                "received out of order frame, expected time 20msec, current time 10msec"),
              1u);
}

// Azimuths are first folded into one turn and then limited to 80 degrees either side: 270 becomes
// -90 and then -80, and 725 becomes 5. Elevations are limited to 45. What remains goes to the
// nearest direction available, the first one on a tie, so 30 gives 25 and an elevation of -30
// gives -22.5.
TEST_F(ZelAudioBufferTest, DirectionsAreFoldedAndLimited)
{
    Build(2, "fl32", ZEL_TRUE, 48000);
    ASSERT_TRUE(buffer.spatial);
    const struct
    {
        double azimuth, elevation; /* NAN: absent */
        float azimuthInUse, elevationInUse;
    } cases[] = {
        {270, 100, -80, 45}, {-270, 0, 80, 0}, {30, 10, 25, 0}, {725, -30, 5, -22.5f},
        {INFINITY, 0, -5, 0}, /* a non-finite angle counts as absent: 0, and -5 is the first nearest */
        {NAN, NAN, -5, 0},    /* both absent: nothing changes */
    };
    // The cases share one buffer and their order matters: the last one expects the direction left
    // by the case before it.
    for (const auto& c : cases)
    {
        ZelAudioTestFrame frame;
        ZelAudioTestMakeFrame(&frame, "fl32", 48000, 2, 20, -1, 0.1);
        ZelProperties* store = &ZelAudioFrameGetImpl(&frame)->base.properties;
        if (!std::isnan(c.azimuth))
            ZelPropertiesSetFloat32CStr(store, "direction-azimuth", (float)c.azimuth, ZEL_TRUE);
        if (!std::isnan(c.elevation))
            ZelPropertiesSetFloat32CStr(store, "direction-elevation", (float)c.elevation, ZEL_TRUE);
        ASSERT_TRUE(ZelAudioBufferInsertAudioFrame(&buffer, &frame));
        EXPECT_EQ(buffer.spatialTransformation.azimuthInUse, c.azimuthInUse) << c.azimuth;
        EXPECT_EQ(buffer.spatialTransformation.elevationInUse, c.elevationInUse) << c.elevation;
    }
}

// A few values far above the rest are held back, and only a fourth one proves that the jitter has
// really grown. Insert takes a time and a value, and the window is 1000 long in the same time
// unit.
TEST_F(ZelAudioBufferTest, JitterTrackerKeepsOutliersOutUntilTheFourth)
{
    ZelAudioJitterTracker t;
    ZelAudioJitterTrackerConstruct(&t, 1000, ZelAllocatorGetDefault());
    ZelAudioJitterTrackerInsert(&t, 0, 10);
    ZelAudioJitterTrackerInsert(&t, 1, 10);
    for (int i = 0; i < 3; ++i)
        ZelAudioJitterTrackerInsert(&t, 2 + i, 1000);
    EXPECT_EQ(ZelAudioJitterTrackerGetMaximum(&t), 10);
    ZelAudioJitterTrackerInsert(&t, 6, 1000);
    EXPECT_GT(ZelAudioJitterTrackerGetMaximum(&t), 10);
    /* A new window forgets the old extremes after one more window. */
    ZelAudioJitterTrackerInsert(&t, 1500, 20);
    // 1500 and 2600 each lie beyond the window before them. The 10 from times 0 and 1 outlives the
    // first change and is gone after the second, so the minimum becomes 20.
    ZelAudioJitterTrackerInsert(&t, 2600, 20);
    ZelAudioJitterTrackerInsert(&t, 2601, 20);
    EXPECT_EQ(ZelAudioJitterTrackerGetMinimum(&t), 20);
}

/* 20 ms frames with bounded random delay, reordering and loss, and a consumer on a 20 ms clock. */
struct JitterTotals
{
    // The thresholds are those in force at the end of the run; the other times are sums over the
    // whole run.
    ZelTime t1, t4, played, underrun, discharged;
    // outOfOrder is counted by the simulation's own model and dropWarnings from the buffer's log,
    // so the two can be compared. Lost frames are never inserted.
    size_t outOfOrder, dropWarnings, lost;
};

// Lays out all arrivals and fills as timed events first, then replays them in time order on this
// thread by setting the clock. The seed fixes the whole sequence, so a run can be repeated; only
// the timing of the reader thread varies.
JitterTotals RunJitter(ZelAudioSteppedClock* clock, ZelTime maxDelay, unsigned seed)
{
    JitterTotals totals = {};
    ZelAudioBuffer buffer;
    ZelMediaFormat f = ZelAudioTestFormat("in16");
    // EXPECT and not ASSERT, because ASSERT returns without a value and can not be used in a
    // function that returns one.
    EXPECT_NE(ZelAudioBufferConstruct(&buffer, 16000, 1, &f, 20, 2000, ZEL_FALSE, "jitter", ZelAllocatorGetDefault()),
              nullptr);
    ZelAudioTestFrame out;
    ZelAudioTestMakeFrame(&out, "in16", 16000, 1, 20, -1, 0);
    ZelLogCapture warnings(gZelAudioBufferLogCategory, {ZEL_LOGLEVEL_WARNING});

    std::atomic<bool> done{false};
    std::atomic<size_t> reads{0};
    std::thread reader([&] {
        /* Some reads at least, however the threads are scheduled. */
        while (!done.load() || reads.load() < 100)
        {
            const ZelAudioBufferStatistics* s = ZelAudioBufferGetStatistics(&buffer);
            /* A whole record: its fields agree with each other. */
            EXPECT_EQ(s->bufferedMs * kMs, s->buffered);
            EXPECT_TRUE(std::is_sorted(s->thresholds, s->thresholds + 5));
            // A fill adds its 20 ms either to played or to underrun, so a sum that is not a
            // multiple of 20 ms would mean a record caught half written.
            EXPECT_EQ((s->played + s->underrun) % (20 * kMs), 0);
            reads.fetch_add(1);
            std::this_thread::yield();
        }
    });

    std::mt19937 random(seed);
    const int frames = 1500;
    struct Event
    {
        ZelTime time;
        int kind; /* 0 fill, 1 insert */
        int64_t elapsedMs;
    };
    std::vector<Event> events;
    const ZelTime start = clock->Now().load();
    for (int i = 0; i < frames; ++i)
    {
        // About one frame in 50 is lost, some 30 of the 1500. No delay is drawn for it, but its
        // elapsed time is skipped, so the buffer sees a gap.
        if (random() % 50 == 0)
        {
            ++totals.lost;
            continue;
        }
        ZelTime delay = (ZelTime)(random() % (uint64_t)(maxDelay + 1));
        // Frames are sent 20 ms apart, so only a delay above 20 ms can let a later frame overtake
        // an earlier one.
        events.push_back({start + i * 20 * kMs + delay, 1, 20 + 20 * (int64_t)i});
    }
    /* The consumer stalls for 400 ms once: the audio piles up and must be discharged. */
    for (int i = 0; i < frames + 20; ++i)
        if (i < 700 || i >= 720)
            events.push_back({start + 7 * kMs + i * 20 * kMs, 0, 0});
    // Stable, so that events at the same time keep the order in which they were added, with
    // inserts ahead of fills, and each run stays repeatable.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });

    int64_t expected = 0;
    bool charging = true;
    for (const Event& e : events)
    {
        clock->Set(e.time);
        if (e.kind == 1)
        {
            /* The buffer's rule: a frame behind the last taken one is out of order. */
            if (expected != 0 && e.elapsedMs < expected)
                ++totals.outOfOrder;
            else
                expected = e.elapsedMs + 20;
            ZelAudioTestFrame frame;
            ZelAudioTestMakeFrame(&frame, "in16", 16000, 1, 20, e.elapsedMs, 100);
            EXPECT_TRUE(ZelAudioBufferInsertAudioFrame(&buffer, &frame.frame));
            continue;
        }
        // Taken before the fill, which removes frames; the rule for leaving the charging state
        // applies to what was buffered when the fill began.
        const ZelTime bufferedBefore = (ZelTime)ZelAudioFrameRingGetSize(&buffer.ring.ring) * 20 * kMs;
        const ZelTime dischargedBefore = buffer.working.discharged;
        ZelBool played = ZelAudioBufferFillAudioFrame(&buffer, &out.frame);
        if (played && charging)
        {
            EXPECT_GT(bufferedBefore, buffer.working.thresholds[1]);
        }
        if (buffer.working.discharged != dischargedBefore)
        {
            EXPECT_LT((ZelTime)ZelAudioFrameRingGetSize(&buffer.ring.ring) * 20 * kMs, buffer.working.thresholds[2]);
        }
        // A fill that plays nothing means the buffer is charging, so the next one that plays must
        // again have found more than T1.
        charging = !played;
    }
    // The reader uses the local buffer, so it has to be stopped and joined before the buffer is
    // destroyed.
    done.store(true);
    reader.join();
    EXPECT_GT(reads.load(), 0u);
    totals.t1 = buffer.calculator.thresholds[1];
    totals.t4 = buffer.calculator.thresholds[4];
    totals.played = buffer.working.played;
    totals.underrun = buffer.working.underrun;
    totals.discharged = buffer.working.discharged;
    totals.dropWarnings = ZelAudioTestCount(warnings.Messages(), "received out of order frame");
    ZelAudioBufferDestruct(&buffer);
    return totals;
}

TEST_F(ZelAudioBufferTest, LargerJitterRaisesTheThresholds)
{
    JitterTotals previous = {};
    // The same seed loses the same frames in each round, since the loss draws do not depend on
    // maxDelay; only the delays grow.
    for (ZelTime maxDelay : {10 * kMs, 40 * kMs, 100 * kMs})
    {
        JitterTotals t = RunJitter(&clock, maxDelay, 7);
        printf("jitter up to %lld ms: T1 %lld ms, T4 %lld ms, played %lld ms, underrun %lld ms, discharged %lld ms, "
               "lost %zu, out of order %zu\n",
               (long long)(maxDelay / kMs), (long long)(t.t1 / kMs), (long long)(t.t4 / kMs),
               (long long)(t.played / kMs), (long long)(t.underrun / kMs), (long long)(t.discharged / kMs), t.lost,
               t.outOfOrder);
        EXPECT_EQ(t.dropWarnings, t.outOfOrder);
        EXPECT_GT(t.played, 0);
        // The stall of the consumer piles up 400 ms of audio, so a discharge is expected even with
        // little jitter.
        EXPECT_GT(t.discharged, 0);
        if (maxDelay > 20 * kMs)
        {
            EXPECT_GT(t.outOfOrder, 0u);
        }
        // T1 is still 0 in the first round, which has nothing to be compared with.
        if (previous.t1 != 0)
        {
            EXPECT_GT(t.t1, previous.t1);
            EXPECT_GT(t.t4, previous.t4);
        }
        previous = t;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
