#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioAecDelayEstimator.h"

#include <random>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

const uint32_t kBins = 65; /* split spectra of a 128-point transform */

class ZelAudioAecDelayEstimatorTest : public ZelAudioTest
{
protected:
    ZelTestAllocator allocator;
    ZelAudioAecDelayEstimator est;
    std::mt19937 random{7};
    std::vector<std::vector<float>> far; /* newest last */
    void SetUp() override
    {
        ZelAudioTest::SetUp();
        ASSERT_NE(nullptr, ZelAudioAecDelayEstimatorConstruct(&est, allocator.get()));
    }
    void TearDown() override
    {
        ZelAudioAecDelayEstimatorDestruct(&est);
        ZelAudioTest::TearDown();
    }
    /* A fresh random far block and, as the near block, the far block of `delay` blocks ago. */
    int32_t Step(uint32_t delay, bool voiced)
    {
        std::normal_distribution<float> normal(0.0f, 1000.0f);
        std::vector<float> block(2 * kBins, 0.0f);
        for (float& v : block)
            v = normal(random);
        far.push_back(block);
        const std::vector<float>& near = far.size() > delay ? far[far.size() - 1 - delay] : far.front();
        return ZelAudioAecDelayEstimatorInsert(&est, near.data(), far.back().data(), kBins,
                                               voiced ? ZEL_TRUE : ZEL_FALSE);
    }
};

TEST_F(ZelAudioAecDelayEstimatorTest, ResetValuesAndRange)
{
    EXPECT_EQ(13, est.delay);
    EXPECT_EQ(0, est.searchStart);
    EXPECT_EQ(130, est.searchEnd);
    EXPECT_EQ(1, est.maximumCount);
    EXPECT_EQ(1, est.upperMargin);
    EXPECT_EQ(0, est.lowerMargin);
    struct Case
    {
        int32_t start, end;
        bool taken;
    } cases[] = {{10, 20, true}, {-1, 20, false}, {20, 20, false}, {30, 20, false}, {0, 131, false}, {0, 130, true}};
    for (const Case& c : cases)
    {
        ZelAudioAecDelayEstimatorSetRange(&est, 5, 6);
        ZelAudioAecDelayEstimatorSetRange(&est, c.start, c.end);
        EXPECT_EQ(c.taken ? c.start : 5, est.searchStart) << c.start << " " << c.end;
        EXPECT_EQ(c.taken ? c.end : 6, est.searchEnd) << c.start << " " << c.end;
    }
    Step(0, true);
    ZelAudioAecDelayEstimatorReset(&est);
    EXPECT_EQ(13, est.delay);
    EXPECT_EQ(0, est.position);
    EXPECT_EQ(0, est.searchStart);
    EXPECT_EQ(130, est.searchEnd);
}

/* Far-end echo at a known lag: unvoiced blocks never move the delay; the first voiced block does,
   reporting the edge of the range it moved to. */
TEST_F(ZelAudioAecDelayEstimatorTest, FindsTheLagAndReportsEdges)
{
    struct Case
    {
        uint32_t lag;
        int32_t report;
    } cases[] = {{40, 0}, {3, 65}, {4, 65}, {5, 0}, {126, -65}, {125, 0}};
    for (const Case& c : cases)
    {
        ZelAudioAecDelayEstimatorReset(&est);
        far.clear();
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(0, Step(c.lag, false));
        EXPECT_EQ(13, est.delay) << c.lag;
        EXPECT_EQ(c.report, Step(c.lag, true)) << c.lag;
        EXPECT_EQ((int32_t)c.lag, est.delay) << c.lag;
        EXPECT_GT(est.countAtDelay, 40) << c.lag;
        for (int i = 0; i < 30; ++i)
            EXPECT_EQ(0, Step(c.lag, true)) << c.lag;
        EXPECT_EQ((int32_t)c.lag, est.delay) << c.lag;
    }
}

/* The lead of the better candidate must hold in every recent column by the lower margin. */
TEST_F(ZelAudioAecDelayEstimatorTest, LowerMarginHoldsTheDelay)
{
    for (int32_t held : {1, 0})
    {
        ZelAudioAecDelayEstimatorReset(&est);
        far.clear();
        for (int i = 0; i < 200; ++i)
            Step(40, false);
        est.lowerMargin = 7;
        int32_t lead = held ? 3 : 30;
        for (uint32_t column = 0; column < ZEL_AUDIO_AEC_DELAY_COLUMNS; ++column)
        {
            est.counts[40][column] = lead;
            est.counts[13][column] = 0;
        }
        Step(40, true);
        EXPECT_EQ(held ? 13 : 40, est.delay) << held;
    }
}

/* Three moves by one block in one direction make a step of skew. */
TEST_F(ZelAudioAecDelayEstimatorTest, CreepingDelayBuildsSkew)
{
    for (int i = 0; i < 200; ++i)
        Step(60, false);
    Step(60, true);
    ASSERT_EQ(60, est.delay);
    int32_t lag = 60;
    for (int move = 0; move < 6; ++move)
    {
        ++lag;
        for (int i = 0; i < 40 && est.delay != lag; ++i)
            Step((uint32_t)lag, true);
        ASSERT_EQ(lag, est.delay) << move;
    }
    EXPECT_EQ(2, est.skew);
    EXPECT_EQ(0, est.step);
}

} // namespace QUILO_UNITY_ID
} // namespace
