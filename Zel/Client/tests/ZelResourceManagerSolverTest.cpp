/*
 * Checks the numbers the resource manager's solver produces: CPU pixel budgets, the bit rate cap,
 * the split of the decode rate over sinks and the smoothed sink count. The fixture builds a
 * manager on a fake processor with a known score, and the tests write limits straight into its
 * constraint store. Solve turns a list of subproblem bits into a request, runs the solver under
 * the manager lock and leaves the answers in an update that the test then reads. Several cases use
 * inputs whose products pass 32 bits.
 */
#include "Zel/Client/ZelResourceManagerSolver.h"
#include "Zel/Client/ZelResourceManagerCpuScore.h"
#include "Zel/Client/ZelResourceManagerLog.h"
#include "Zel/Client/tests/ZelClientTestSupport.h"
#include "Zel/Os/tests/ZelLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* An unknown two-core x86 at 2000 MHz scores 2400: every budget below is exact in a float. */
class Solver : public ::testing::Test
{
protected:
    Solver() : manager_(TestProcessor(ZEL_PROCESSOR_ARCHITECTURE_X86_64, 0, 0, 2, 2000))
    {
        // One update and one request serve all solves of a test, so a later solve has to replace
        // the earlier answers, as when nine sinks follow two.
        ZelResourceUpdateConstruct(&update_, ZelAllocatorGetDefault());
        ZelBitVectorConstructDefault(&request_, ZelAllocatorGetDefault());
    }
    ~Solver() override
    {
        ZelBitVectorDestruct(&request_);
        ZelResourceUpdateDestruct(&update_);
    }
    ZelResourceManagerConstraints* Store() { return &manager_.m.constraints; }
    bool Solve(std::initializer_list<uint32_t> bits)
    {
        // Bits left from an earlier call would make the solver work on subproblems the test did
        // not ask for.
        ZelBitVectorClearAll(&request_);
        for (uint32_t bit : bits)
            ZelBitVectorSet(&request_, bit);
        // The store passed in is the manager's own, not a copy, so the lock is held for the whole
        // call.
        ZelMutexLock(&manager_.m.managerLock);
        bool ok = ZelResourceManagerProcessConstraints(&manager_.m, Store(), &request_, &update_);
        ZelMutexUnlock(&manager_.m.managerLock);
        return ok;
    }
    /* A sink of `owner` with the size and rate limits given (0 leaves a limit out). */
    void AddSink(const char* id, const void* owner, uint32_t width, uint32_t height, int64_t minInterval)
    {
        ZelConstraintList list;
        ZelVectorConstructDefault(&list, ZelAllocatorGetDefault());
        if (height != 0)
            AddConstraint<uint32_t>(&list, ZEL_CONSTRAINT_MAX_HEIGHT, owner, height);
        if (width != 0)
            AddConstraint<uint32_t>(&list, ZEL_CONSTRAINT_MAX_WIDTH, owner, width);
        if (minInterval != 0)
            AddConstraint<int64_t>(&list, ZEL_CONSTRAINT_MIN_FRAME_INTERVAL, owner, minInterval);
        ZelVideoSinkTarget target;
        ZelVideoSinkTargetConstructSourceId(&target, id, ZelAllocatorGetDefault());
        ZelSharedPtr context = {};
        ZelVideoSinkConstraints sink;
        ZelVideoSinkConstraintsConstruct(&sink, &list, &context, &target, const_cast<void*>(owner),
                                         ZelAllocatorGetDefault());
        ZelBool added;
        ZelResourceManagerConstraintsUpdateVideoSinkConstraints(Store(), &sink, &added);
        // The sink, its target and the list end here while later solves still read the limits, so
        // the store must not depend on these locals.
        ZelVideoSinkConstraintsDestruct(&sink);
        ZelVideoSinkTargetDestruct(&target);
        ZelVectorDestruct(&list);
    }
    TestManager manager_;
    ZelResourceUpdate update_;
    ZelBitVector request_;
};

// A budget is score x factor / 100 x weight, scaled by the distribution percentage if there is
// one. A session factor of 0 selects the default, 2970 for encoding. With 1000 the encode budget
// is 2400 x 1000 / 100 x 45 = 1080000, and decoding keeps its own factor.
TEST_F(Solver, SharesTheCpuByWeightAndDistribution)
{
    struct Case
    {
        const char* name;
        float distribution; // 0: absent
        uint32_t encodeFactor;
        uint64_t encode, decode;
    } cases[] = {
        // 2400 x 2970 / 100 x 45 and 2400 x 8910 / 100 x 45.
        {"defaults", 0, 0, 3207600, 9622800},
        {"distribution 50", 50, 0, 1603800, 4811400},
        {"session factor", 0, 1000, 1080000, 9622800},
    };
    for (const Case& c : cases)
    {
        // Each layer of the limit has its own presence bit, and the rows write layer 1. Without
        // this reset the 50 of the second row would also halve the third.
        ZelBitVectorUnset(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution + 1);
        if (c.distribution != 0)
            ZelLayeredLimitSet<float>(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution,
                                      Store()->cpuDistribution, 1, c.distribution);
        manager_.encodeFactor = c.encodeFactor;
        // With a true last argument the answer is the CPU budget; the bit rate cap is what comes
        // back for false, as the next test shows.
        EXPECT_EQ(ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_TRUE, ZEL_TRUE), c.encode) << c.name;
        EXPECT_EQ(ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_FALSE, ZEL_TRUE), c.decode) << c.name;
    }
    // Explicit weights: video encode gets 10 of 100.
    ZelBitVectorUnset(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution + 1);
    manager_.encodeFactor = 0;
    // The first weight belongs to video encoding: 2400 x 2970 / 100 x 10 = 712800.
    uint32_t weights[4] = {10, 80, 5, 5};
    std::copy(weights, weights + 4, Store()->cpuWeights);
    ZelBitVectorSet(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_CpuWeights);
    EXPECT_EQ(ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_TRUE, ZEL_TRUE), 712800u);
}

// The cap is 17 pixels for each bit of the send bit rate. With no limit in the store the rate
// counts as 90 Mbit/s, which gives 1530000000.
TEST_F(Solver, CapsTheEncodeRateByTheSendBitRate)
{
    EXPECT_EQ(ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_TRUE, ZEL_FALSE), 17ull * 90000000);
    ZelLayeredLimitSet<uint32_t>(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate,
                                 Store()->maxVideoSendBitrate, 0, 1000000);
    EXPECT_EQ(ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_TRUE, ZEL_FALSE), 17000000u);
    // Above 252 Mbit/s the cap no longer fits 32 bits; wrapped, it would be 805032704.
    ZelLayeredLimitSet<uint32_t>(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate,
                                 Store()->maxVideoSendBitrate, 0, 300000000);
    EXPECT_EQ(ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_TRUE, ZEL_FALSE), 17ull * 300000000);
    ZelLayeredLimitSet<uint32_t>(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSendBitrate,
                                 Store()->maxVideoSendBitrate, 0, 1000000);

    // A large machine: its CPU budget exceeds the cap, and the solve uses the cap.
    manager_.encodeFactor = 100000;
    // The capture has to exist before the solve, because the chosen rate is checked through the
    // log. The CPU budget is 2400 x 100000 / 100 x 45 = 108000000, so the smaller 17000000 wins;
    // the line gives the result first and both candidates in brackets.
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Updates), {ZEL_LOGLEVEL_INFO});
    EXPECT_TRUE(Solve({ZEL_RM_SUBPROBLEM_Encode}));
    ASSERT_FALSE(log.Messages().empty());
    EXPECT_EQ(log.Messages()[0], "Enc Pixel Rate: 17000000 (108000000, 17000000); Dec Pixel Rate: 9622800 (1, 0, 0)");
}

/* A 32-thread Core i at 3 GHz: its score times either factor passes 32 bits. Wrapped, the encode
   product would read 195672704 and every budget would shrink to a small fraction. */
TEST_F(Solver, BudgetsOfALargeMachineDoNotWrap)
{
    // The manager was built with the small processor. Changing the fields afterwards works because
    // the score is computed from them when a budget is asked for.
    ZelProcessor* p = &manager_.processor;
    p->vendor = ZEL_PROCESSOR_VENDOR_INTEL;
    p->model = 25;
    p->numLogicalCores = 32;
    p->speed = 3000;
    p->arch.x86.htt = 1;
    ASSERT_EQ(ZelResourceManagerGetCpuScore(&manager_.processor), 1512000u);
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_DEBUG});
    EXPECT_TRUE(Solve({ZEL_RM_SUBPROBLEM_Encode}));
    ASSERT_FALSE(log.Messages().empty());
    // A match at position 0 tests only the start of the message, so the rest of the line may vary.
    // 1512000 x 2970 = 4490640000 is just past 2^32.
    EXPECT_EQ(log.Messages()[0].rfind("Video Encoding Rate: 4490640000, ", 0), 0u) << log.Messages()[0];
    // 1512000 x 2970 / 100 x 45 and 1512000 x 8910 / 100 x 45, within a float's precision.
    EXPECT_NEAR((double)ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_TRUE, ZEL_TRUE), 2020788000.0,
                2000.0);
    EXPECT_NEAR((double)ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_FALSE, ZEL_TRUE), 6062364000.0,
                6000.0);
    uint64_t ideal = 0;
    ZelVector<ZelVideoSourceConfiguration> out;
    ZelVectorConstructDefault(&out, ZelAllocatorGetDefault());
    ZelResourceManagerProcessConstraintsIdeal(Store(), nullptr, &out, &ideal);
    EXPECT_NEAR((double)ideal, 2020788000.0, 2000.0);
    ZelVectorDestruct(&out);
}

/* The media session is asked for its factors with the manager lock left, by the getters (which copy
   the store under it) and by a solve: its answer may stop an encoder whose thread waits for the lock
   (SenderTest.AFactorReadThatStopsAnEncoderDoesNotHoldTheManagerLock). */
TEST_F(Solver, AsksTheFactorsWithTheManagerLockLeft)
{
    // Static, because the hooks are plain function pointers and a capturing lambda cannot become
    // one. It is cleared so that a repeated run in one process starts empty.
    static std::vector<bool> held;
    held.clear();
    manager_.ops.getCpuEncodeFactor = [](void* s)
    {
        held.push_back(ZelMutexIsHeldByCurrentThread(&static_cast<TestManager*>(s)->m.managerLock) != 0);
        return 0u;
    };
    manager_.ops.getCpuDecodeFactor = manager_.ops.getCpuEncodeFactor;
    ZelResourceManagerGetPixelRateLimit_(&manager_.m, ZEL_TRUE, ZEL_TRUE);
    ZelBitVectorClearAll(&request_);
    ZelBitVectorSet(&request_, ZEL_RM_SUBPROBLEM_Encode);
    // Called directly, since Solve would enter with the manager lock already held.
    EXPECT_TRUE(ZelResourceManagerProcessConstraints(&manager_.m, Store(), &request_, &update_));
    // The comparison fixes the count as well as the content: four questions from the getter and
    // the solve together, none under the lock.
    EXPECT_EQ(held, std::vector<bool>(4, false));
}

// A sink weighs width x height x frame rate. Here that is 27648000 against 6912000, or 4 to 1, so
// 9622800 splits into 7698240 and 1924560.
TEST_F(Solver, DistributesTheDecodeRateOverSinksByTheirPixelRates)
{
    int owner = 0;
    AddSink("big", &owner, 1280, 720, 33333333);
    AddSink("small", &owner, 640, 360, 33333333);
    ASSERT_TRUE(Solve({ZEL_RM_SUBPROBLEM_Decode}));
    ASSERT_EQ(ZelVectorSize(&update_.videoSinks), 2u);
    EXPECT_EQ(update_.decodePixelRate, 9622800u);
    const uint64_t sum = 1280ull * 30 * 720 + 640ull * 30 * 360;
    const ZelVideoSinkConfiguration* big = &update_.videoSinks.begin[0];
    EXPECT_STREQ(ZelStringCStr(&big->sinkId), "big");
    EXPECT_EQ(big->width, 1280u);
    EXPECT_EQ(big->frameInterval, 33333333);
    EXPECT_EQ(big->pixelRate, 1280ull * 720 * 1000000000 / 33333333 * 9622800 / sum);
    EXPECT_EQ(big->bitrate, UINT64_MAX);
    EXPECT_EQ(update_.videoSinks.begin[1].pixelRate, 640ull * 360 * 1000000000 / 33333333 * 9622800 / sum);

    // Nine 4K sinks at 60 fps weigh more than 32 bits hold; wrapped, each would get 26025515.
    ZelVectorClear(&Store()->videoSinks);
    // Each sink weighs about 497664000, and nine make 4478976000. Equal sinks must get equal
    // shares: 9622800 / 9 = 1069200.
    for (int i = 0; i < 9; ++i)
        AddSink(("uhd" + std::to_string(i)).c_str(), &owner, 3840, 2160, 16666666);
    ASSERT_TRUE(Solve({ZEL_RM_SUBPROBLEM_Decode}));
    ASSERT_EQ(ZelVectorSize(&update_.videoSinks), 9u);
    for (const ZelVideoSinkConfiguration* c = update_.videoSinks.begin; c != update_.videoSinks.end; ++c)
        EXPECT_EQ(c->pixelRate, 1069200u) << ZelStringCStr(&c->sinkId);

    // The store keeps one decode-rate constraint of its own, updated by each solve.
    ZelLayeredLimitSet<float>(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_CpuDistribution, Store()->cpuDistribution, 0,
                              50.0f);
    ASSERT_TRUE(Solve({ZEL_RM_SUBPROBLEM_Decode}));
    // This is the third solve on the same store, so a solve that appended its constraint would
    // leave three. The value follows the halved budget.
    ASSERT_EQ(ZelVectorSize(&Store()->constraints), 1u);
    EXPECT_EQ(ZelConstraintGet(Store()->constraints.begin)->value.u64, 4811400u);
}

// The complete sink comes first, so answers kept from before the failure would show up in the
// list. The total decode rate does not depend on the split and is set even though the solve fails.
TEST_F(Solver, SinkDistributionIsAllOrNothing)
{
    ZelLogCapture log(ZelResourceManagerGetLogCategory(ZEL_RESOURCEMANAGER_LOG_Main), {ZEL_LOGLEVEL_WARNING});
    int owner = 0;
    AddSink("whole", &owner, 1280, 720, 33333333);
    AddSink("nowidth", &owner, 0, 720, 33333333);
    EXPECT_FALSE(Solve({ZEL_RM_SUBPROBLEM_Decode}));
    EXPECT_EQ(ZelVectorSize(&update_.videoSinks), 0u);
    EXPECT_EQ(update_.decodePixelRate, 9622800u);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"source nowidth has no max width constraint; skipping"}));
}

// Having no sinks to share a rate is no error, but a sink count needs a maximum in the store.
// After that failure the count reads 0xFFFFFFFF, so the result must be checked before the count is
// used.
TEST_F(Solver, SucceedsWithoutSinksAndFailsWithoutASinkMaximum)
{
    EXPECT_TRUE(Solve({ZEL_RM_SUBPROBLEM_Encode, ZEL_RM_SUBPROBLEM_Decode}));
    EXPECT_EQ(ZelVectorSize(&update_.videoSinks), 0u);
    EXPECT_FALSE(Solve({ZEL_RM_SUBPROBLEM_NumVideoSinks}));
    EXPECT_EQ(update_.numVideoSinks, 0xFFFFFFFFu);
}

// A rise covers a quarter of the distance to the average, rounded up, and a fall covers half of
// it: from 4 towards 8 gives 5, from 5 towards 1 gives 3.
TEST_F(Solver, SmoothsTheSinkCount)
{
    Store()->maxVideoSinkCount = 10;
    ZelBitVectorSet(&Store()->presence, ZEL_RMCONSTRAINTS_BIT_MaxVideoSinkCount);
    // Budgets are given as multiples of the rate of one sink, so step(n) offers exactly enough for
    // n sinks.
    const uint64_t perSink = manager_.m.configuration.video.sinkPixelRate;
    uint32_t count = 0;
    // Each answer becomes the current count, as the update processing would make it.
    auto step = [&](uint64_t sinks) {
        EXPECT_TRUE(ZelResourceManagerProcessNumVideoSinks(&manager_.m, Store(), &manager_.m.configuration,
                                                           sinks * perSink, &count));
        manager_.m.currentState.numVideoSinks = count;
        return count;
    };
    EXPECT_EQ(step(4), 4u); // at once
    EXPECT_EQ(step(8), 4u); // averaged with 29 samples of 4
    // The answer holds through 29 more samples, although the average is already rising, and moves
    // only on the next one.
    for (int i = 1; i < 30; ++i)
        ASSERT_EQ(step(8), 4u) << i;
    EXPECT_EQ(step(8), 5u); // up by a quarter of 4, rounded up
    for (int i = 1; i < 30; ++i)
        step(1);
    EXPECT_EQ(step(1), 3u); // down by half of 4
    for (int i = 1; i < 30; ++i)
        step(100);
    EXPECT_EQ(step(100), 5u); // samples are limited to the maximum: 3 + ceil(7 / 4)
    // The new state, not the last answer, is the base of the next move: 9 + ceil(1 / 4) = 10,
    // where starting from 5 would give 7.
    manager_.m.currentState.numVideoSinks = 9;
    for (int i = 1; i < 30; ++i)
        step(100);
    EXPECT_EQ(step(100), 10u); // never above the maximum
    // A single empty sample right after a move does not lower the count.
    EXPECT_EQ(step(0), 10u);
}

TEST_F(Solver, IdealComputationUsesTheScoreAlone)
{
    TestVideoSource cam("cam");
    ZelVectorPushBack(&Store()->videoSources, &cam.record);
    ZelVector<ZelVideoSourceConfiguration> out;
    ZelVectorConstructDefault(&out, ZelAllocatorGetDefault());
    uint64_t rate = 0;
    EXPECT_TRUE(ZelResourceManagerProcessConstraintsIdeal(Store(), nullptr, &out, &rate));
    EXPECT_EQ(rate, 3207600u);
    ASSERT_EQ(ZelVectorSize(&out), 1u);
    EXPECT_TRUE(out.begin[0].valid);
    // Both sides are scaled by 100, so the integer division keeps hundredths of a frame per
    // second: 33333333 ns gives 3000. Unscaled, the lost fraction could hide a configuration
    // slightly over the budget.
    EXPECT_LE(100000000000ull / (uint64_t)out.begin[0].frameInterval * out.begin[0].width * out.begin[0].height,
              rate * 100);
    ZelVectorDestruct(&out);
}

} // namespace QUILO_UNITY_ID
} // namespace
