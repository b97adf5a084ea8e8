/*
 * Feeds hand-made capture and playback power spectra into an adaptive echo filter and checks the
 * learned echo path, the gain per bin and the refusals. The fixture builds one filter and two
 * segments of matching length from one test allocator; a test fills the segments' bins, inserts
 * the pair and reads the filter's arrays directly. The filter keeps its estimates between inserts,
 * so the order of inserts and resets within a test matters.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioFDAF.h"

#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioFDAFTest : public ZelAudioTest
{
protected:
    ZelTestAllocator allocator;
    ZelAudioFDAF fdaf;
    ZelAudioSegment capture, playback;
    void SetUp() override
    {
        ZelAudioTest::SetUp();
        // A frame length of 8 gives 8 / 2 + 1 = 5 bins, which is why the tests pass five values
        // per spectrum.
        ASSERT_NE(nullptr, ZelAudioFDAFConstruct(&fdaf, 8, 250.0f, 1.0f, allocator.get()));
        ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&capture, 8, 8, 0, 0, ZEL_FALSE, allocator.get()));
        ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&playback, 8, 8, 0, 0, ZEL_FALSE, allocator.get()));
    }
    void TearDown() override
    {
        ZelAudioSegmentDestruct(&playback);
        ZelAudioSegmentDestruct(&capture);
        ZelAudioFDAFDestruct(&fdaf);
        ZelAudioTest::TearDown();
    }
    // power needs at least spectrumLength values, since the index is unchecked. One noise value
    // serves every bin.
    static void Fill(ZelAudioSegment* s, std::vector<float> power, float noise)
    {
        for (uint32_t k = 0; k < s->spectrumLength; ++k)
        {
            s->power[k] = power[k];
            s->noiseFloor[k] = noise;
        }
    }
    // Returns a copy, so a gain taken before an insert can be compared with the one after it.
    std::vector<float> Gain() const
    {
        return std::vector<float>(ZelAudioFDAFGetGain(&fdaf), ZelAudioFDAFGetGain(&fdaf) + fdaf.spectrumLength);
    }
};

TEST_F(ZelAudioFDAFTest, IdenticalSpectraGiveEchoPathThreeAndGainZeroInMaskedBins)
{
    // 1 / 250, from the constructor's third argument.
    EXPECT_FLOAT_EQ(0.004f, fdaf.smoothing);
    EXPECT_EQ(std::vector<float>(5, 1.0f), Gain());
    /* Bin 4 is within twice the noise floor and keeps gain 1. */
    Fill(&capture, {4, 9, 16, 25, 1.5f}, 1.0f);
    Fill(&playback, {4, 9, 16, 25, 1.5f}, 1.0f);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(ZelAudioFDAFInsertSegment(&fdaf, &capture, &playback, 8));
    for (uint32_t k = 0; k < 5; ++k)
        EXPECT_NEAR(3.0f, fdaf.echoPath[k], 1e-4f) << k;
    EXPECT_EQ((std::vector<float>{0, 0, 0, 0, 1}), Gain());

}

TEST_F(ZelAudioFDAFTest, SilentPlaybackKeepsEveryEstimateAndGain)
{
    Fill(&capture, {100, 100, 100, 100, 100}, 1.0f);
    Fill(&playback, {4, 4, 4, 4, 4}, 1.0f);
    ASSERT_TRUE(ZelAudioFDAFInsertSegment(&fdaf, &capture, &playback, 8));
    std::vector<float> gain = Gain();
    std::vector<float> cross(fdaf.crossPower, fdaf.crossPower + 5);
    // From here the capture power and noise differ from the first insert, so an update of the
    // estimates would show in the comparisons below.
    playback.silent = 1;
    Fill(&capture, {1, 2, 3, 4, 5}, 0.0f);
    ASSERT_TRUE(ZelAudioFDAFInsertSegment(&fdaf, &capture, &playback, 8));
    EXPECT_EQ(1, fdaf.referenceSilent);
    EXPECT_EQ(gain, Gain());
    EXPECT_EQ(cross, std::vector<float>(fdaf.crossPower, fdaf.crossPower + 5));
    /* A reset forgets the path but keeps the gain. */
    ZelAudioFDAFReset(&fdaf);
    EXPECT_EQ(gain, Gain());
    EXPECT_FLOAT_EQ(1.0f, fdaf.echoPath[3]);
    EXPECT_FLOAT_EQ(0.0f, fdaf.referencePower[3]);
}

TEST_F(ZelAudioFDAFTest, RefusesSegmentsOfAnotherLength)
{
    ZelAudioSegment other;
    ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&other, 8, 16, 0, 0, ZEL_FALSE, allocator.get()));
    ZelLogCapture log(gZelAudioFDAFLogCategory, {ZEL_LOGLEVEL_ERROR});
    // Three mismatches in turn: the length argument, the capture segment, the playback segment.
    // Each must log its own message, compared in call order.
    EXPECT_FALSE(ZelAudioFDAFInsertSegment(&fdaf, &capture, &playback, 16));
    EXPECT_FALSE(ZelAudioFDAFInsertSegment(&fdaf, &other, &playback, 8));
    EXPECT_FALSE(ZelAudioFDAFInsertSegment(&fdaf, &capture, &other, 8));
    EXPECT_EQ((std::vector<std::string>{"framelength of capSigAfter and ZelAudioFDAF don't match.\n",
                                        "framelength of ZelAudioFDAF and capAs don't match.\n",
                                        "framelength of ZelAudioFDAF and pbAs don't match.\n"}),
              log.Messages());
    ZelAudioSegmentDestruct(&other);
    // Lets the first, second and so on up to the ninth allocation fail, which stops construction
    // at a different point each time.
    for (int fail = 0; fail < 9; ++fail)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        // f is not initialised here, so the insert below relies on the failed constructor leaving
        // its fields in a defined state.
        ZelAudioFDAF f;
        EXPECT_EQ(nullptr, ZelAudioFDAFConstruct(&f, 8, 250.0f, 1.0f, failing.get())) << fail;
        /* A filter left without its arrays refuses segments instead of adapting through them. */
        ZelLogCapture refused(gZelAudioFDAFLogCategory, {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(ZelAudioFDAFInsertSegment(&f, &capture, &playback, 8)) << fail;
        EXPECT_EQ(std::vector<std::string>{"problem adapting filter.\n"}, refused.Messages()) << fail;
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
