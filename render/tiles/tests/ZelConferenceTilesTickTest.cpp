/*
 * Checks what happens over time: when layouts start, how long they animate, and how rates,
 * rotation and strip scrolling develop from tick to tick. Most tests move the fixture's clock by
 * hand with Tick, so durations can be compared with narrow bounds. The two fixture classes first
 * settle a prepared scene, so what a test then sees comes from its own request. The final test
 * uses real threads instead, because it is about view ids handed out at the same time.
 */
#include "render/tiles/tests/TilesTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{
using namespace tiles_test;

/* Ticks every 10 ms for ms milliseconds; returns the start times of the layouts that ran. */
std::vector<double> RunFor(TilesFixture& f, double ms, const std::function<void(double)>& at = nullptr)
{
    std::vector<double> starts;
    for (double t = 0; t < ms; t += 10)
    {
        // Runs before the tick, so a request made at time t can already start a layout in that
        // tick. t counts from the start of this call, not from the clock's zero.
        if (at)
            at(t);
        // A start is the change from 0 to 1 across one tick. A layout that is still running is
        // thus not counted again.
        const uint32_t before = f.tiles.layoutState;
        f.Tick(10);
        if (before == 0 && f.tiles.layoutState == 1)
            starts.push_back(f.tiles.layoutStart);
    }
    return starts;
}

class TickTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(f.built);
        participant = f.Participant("Remote", true);
        f.Settle();
        base = f.clock.now / 1e6;
    }
    TilesFixture f;
    ZelConferenceTilesParticipant* participant = nullptr;
    double base = 0;
};

// The request at 1000 is held back until 4000 ms after the first layout began. The run of 6000 ms
// is long enough to see it, and the 30 ms of slack are three ticks.
TEST_F(TickTest, TwoNonUrgentRequestsLayOutOnce)
{
    std::vector<double> starts = RunFor(f, 6000, [&](double t) {
        if (t == 0 || t == 1000)
            ZelConferenceTilesSetSelectedParticipants(&f.tiles, &participant, 1);
    });
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_GE(starts[1] - starts[0], 4000) << "the second waits for the settle time";
    EXPECT_LT(starts[1] - starts[0], 4030);
}

TEST_F(TickTest, UrgentRequestDuringSettling)
{
    std::vector<double> starts = RunFor(f, 3000, [&](double t) {
        if (t == 0)
            ZelConferenceTilesSetSelectedParticipants(&f.tiles, &participant, 1);
        // Changing the number of large tiles is urgent: the layout starts within 30 ms of 1500
        // instead of waiting for the 4000 of the test above.
        if (t == 1500)
            ZelConferenceTilesSetLargeTileCount(&f.tiles, 1);
    });
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_LT(starts[1] - starts[0], 1530) << "right after the urgent request";
}

TEST_F(TickTest, AnimationSpeedCompounds)
{
    for (double expected : {500.0, 250.0})
    {
        // The factor multiplies the speed already set instead of replacing it: a duration of 1000
        // becomes 500 in the first pass and 250 in the second.
        ZelConferenceTilesSetAnimationSpeed(0.5);
        // Lets the layout of the previous pass finish, so that the next tick starts a new one with
        // the new duration.
        f.Settle();
        ZelConferenceTilesSetSelectedParticipants(&f.tiles, &participant, 1);
        f.Tick(10);
        EXPECT_EQ(f.tiles.layoutState, 1u);
        EXPECT_DOUBLE_EQ(f.tiles.layoutDuration, expected);
    }
}

TEST_F(TickTest, RemovedTileFreedWhenItsAnimationEnds)
{
    ZelConferenceTilesStream* s = f.Stream(participant, "Screen", ZEL_CONFERENCETILES_KIND_SHARE);
    f.Settle();
    const size_t count = ZelVectorSize(&f.tiles.tiles);
    f.DestroyStream(s);
    f.Tick(10);
    ASSERT_EQ(f.tiles.layoutState, 1u);
    const double start = f.tiles.layoutStart;
    while (f.tiles.layoutState == 1)
    {
        // The tile remains in the list for as long as the layout runs, since it is still being
        // moved.
        EXPECT_EQ(ZelVectorSize(&f.tiles.tiles), count) << "kept while it moves off-stage";
        f.Tick(10);
    }
    // The clock counts nanoseconds and the layout times are milliseconds, hence the division by
    // 1e6.
    EXPECT_GE(f.clock.now / 1e6 - start, f.tiles.layoutDuration);
    EXPECT_EQ(ZelVectorSize(&f.tiles.tiles), count - 1);
}

TEST_F(TickTest, RotationTurnsTheIdleCameraAndBars)
{
    ZelConferenceTilesView* view = f.views[0];
    // The camera must be idle at first, or running afterwards could be left over from an earlier
    // animation.
    ASSERT_FALSE(view->cameraAnimation.running);
    ZelConferenceTilesViewSetRotation(view, 2);
    f.Tick(10);
    EXPECT_TRUE(view->cameraAnimation.running) << "a quarter turn is animated, not jumped";
    EXPECT_TRUE(f.tiles.bars[0].animation.running);
    EXPECT_TRUE(f.tiles.bars[1].animation.running);
    f.Settle();
    EXPECT_FALSE(view->cameraAnimation.running);
    EXPECT_NEAR(view->cameraAnimation.values[2], view->cameraAngle, 1e-9);
}

TEST(ConferenceTilesTick, SmoothedRates)
{
    // Rates are in thousandths of a frame per second. A falling rate moves half the way: 60000
    // towards 20000 gives 40000, 30000, 25000.
    uint32_t rate = 60000;
    for (uint32_t expected : {40000u, 30000u, 25000u})
        EXPECT_EQ(rate = ZelConferenceTilesSmoothRate_(rate, 20), expected);
    // A rising rate moves only an eighth of the way: 20000 + 40000 / 8 = 25000, then 25000 + 35000
    // / 8 = 29375.
    rate = 20000;
    for (uint32_t expected : {25000u, 29375u})
        EXPECT_EQ(rate = ZelConferenceTilesSmoothRate_(rate, 60), expected);
    /* Through the tick: 20 frames a second for a few passes. */
    TilesFixture f;
    ASSERT_TRUE(f.built);
    std::vector<uint32_t> seen;
    // 20 ticks of 50 ms make one second, so this covers three seconds and one tick more. Only
    // changes are recorded; the first entry is the value before any smoothing, so the steps start
    // at index 1.
    for (int i = 0; i < 3 * 20 + 1; ++i)
    {
        f.Tick(50);
        if (seen.empty() || seen.back() != f.views[0]->smoothedRate)
            seen.push_back(f.views[0]->smoothedRate);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[1], 40000u);
    EXPECT_EQ(seen[2], 30000u);
}

class FlingTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(f.built);
        // Thirty shares, each from its own participant, make the strip longer than the view, which
        // leaves a range between lowest and highest to scroll in.
        for (int i = 0; i < 30; ++i)
        {
            ZelConferenceTilesParticipant* p = f.Participant(("P" + std::to_string(i)).c_str(), true);
            ZelConferenceTilesParticipantAcquire(p);
            f.Stream(p, "Screen", ZEL_CONFERENCETILES_KIND_SHARE);
            ZelConferenceTilesParticipantRelease(p);
        }
        f.Settle();
        strip = &f.tiles.strips[1];
        ASSERT_EQ(ZelVectorSize(&strip->tiles), 30u);
        ASSERT_LT(strip->lowest, strip->highest) << "a long strip";
    }
    // Puts the strip into the state of having just been let go at the given speed. It is done
    // under the lock, so a tick sees either none or all of it.
    void Release(int32_t scroll, double velocity)
    {
        ZelMutexLock(&f.tiles.lock);
        strip->scroll = scroll;
        strip->velocity = velocity;
        strip->scrollState = 2;
        // Without this the first step would cover all the time since the strip last moved, not
        // just one tick.
        strip->lastStep = f.clock.now;
        ZelMutexUnlock(&f.tiles.lock);
    }
    TilesFixture f;
    ZelConferenceTilesStrip* strip = nullptr;
};

TEST_F(FlingTest, SlowsAndStopsAfterAboutASecond)
{
    // Starts above the middle because the fling runs towards lower values and must not reach the
    // end. A stop after 100 ticks, or 1 s, from 4000 means a deceleration of 4000, and 4000 * 4000
    // / (2 * 4000) = 2000 is the distance.
    Release((strip->lowest + strip->highest) / 2 + 1500, -4000);
    const int32_t start = strip->scroll;
    int steps = 0;
    // The limit on steps turns a fling that never stops into a failed check instead of a hang.
    while (strip->scrollState == 2 && steps < 1000)
    {
        f.Tick(10);
        ++steps;
    }
    EXPECT_GE(steps, 98);
    EXPECT_LE(steps, 102);
    EXPECT_NEAR(start - strip->scroll, 2000, 60) << "v^2 / 2a";
}

TEST_F(FlingTest, SpringsBackToTheEnd)
{
    // Begins 300 past the end and still moving outwards, so the strip has to turn round. It must
    // then rest exactly on lowest, with no remainder.
    Release(strip->lowest - 300, -500);
    int steps = 0;
    while (strip->scrollState == 2 && steps < 2000)
    {
        f.Tick(10);
        ++steps;
    }
    EXPECT_LT(steps, 2000);
    EXPECT_EQ(strip->scroll, strip->lowest);
    EXPECT_EQ(strip->scrollState, 0u);
}

/* Two tiled renderers add their views on their own threads at once. */
TEST(ConferenceTilesViews, ViewsAddedToTwoTilesAtOnceGetDistinctIds)
{
    // Two separate fixtures, so a lock belonging to one of them cannot keep the two threads apart
    // while ids are handed out.
    tiles_test::TilesFixture a, b;
    ASSERT_TRUE(a.built);
    ASSERT_TRUE(b.built);
    std::vector<uint32_t> ids[2];
    auto add = [](tiles_test::TilesFixture* f, std::vector<uint32_t>* out)
    {
        for (int i = 0; i < 200; ++i)
        {
            ZelConferenceTilesView* view = ZelConferenceTilesAddView(&f->tiles);
            // A failed add is left out here and shows up as a size below 200 after the join. Each
            // thread writes only to its own vector, so these need no lock.
            if (view != nullptr)
                out->push_back(view->id);
        }
    };
    std::thread first(add, &a, &ids[0]);
    std::thread second(add, &b, &ids[1]);
    first.join();
    second.join();
    ASSERT_EQ(ids[0].size(), 200u);
    ASSERT_EQ(ids[1].size(), 200u);
    std::set<uint32_t> all(ids[0].begin(), ids[0].end());
    all.insert(ids[1].begin(), ids[1].end());
    // 200 + 200 ids leave 400 in the set only if none occurs twice, within one fixture or across
    // both.
    EXPECT_EQ(all.size(), 400u);
}
} // namespace QUILO_UNITY_ID

} // namespace
