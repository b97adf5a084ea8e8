#include "audio/ZelAudioResampler.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "audio/ZelAudioRepacketizer.h"

#include "audio/tests/ZelAudioTestSupport.h"

#include <math.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioResamplerTest : public ZelAudioTest
{
};

TEST_F(ZelAudioResamplerTest, StepsAndPhasesFollowTheRates)
{
    const struct
    {
        uint32_t from, to, phases, pushesPerCycle, pullsPerCycle;
    } cases[] = {{48000, 16000, 1, 3, 1}, {16000, 48000, 3, 1, 3}, {44100, 48000, 160, 147, 160},
                 {48000, 44100, 147, 160, 147}, {16000, 16000, 1, 1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        ZelAudioResampler r;
        ASSERT_NE(ZelAudioResamplerConstruct(&r, c.from, c.to, 0, ZelAllocatorGetDefault()), nullptr);
        EXPECT_EQ(r.numberOfPhases, c.phases);
        EXPECT_TRUE(ZelAudioResamplerIsReady(&r)); /* the first call is a pull */
        ZelBool ready = ZEL_TRUE;
        float sample = 0.0f;
        EXPECT_FALSE(ZelAudioResamplerPushData(&r, 0.0f, &ready));
        uint32_t pushes = 0, pulls = 0;
        for (int cycle = 0; cycle < 3; ++cycle)
        {
            pushes = pulls = 0;
            do
            {
                ASSERT_TRUE(ZelAudioResamplerPullData(&r, &sample, &ready));
                ++pulls;
            } while (ready);
            EXPECT_FALSE(ZelAudioResamplerPullData(&r, &sample, &ready));
            while (pulls < c.pullsPerCycle || !ready)
            {
                if (!ready)
                {
                    ASSERT_TRUE(ZelAudioResamplerPushData(&r, (float)(pushes + 1), &ready));
                    ++pushes;
                    continue;
                }
                ASSERT_TRUE(ZelAudioResamplerPullData(&r, &sample, &ready));
                ++pulls;
            }
            EXPECT_EQ(pushes, c.pushesPerCycle);
            EXPECT_EQ(pulls, c.pullsPerCycle);
        }
        if (c.from == c.to)
        {
            ASSERT_TRUE(ZelAudioResamplerPullData(&r, &sample, &ready));
            ASSERT_TRUE(ZelAudioResamplerPushData(&r, 0.25f, &ready));
            ASSERT_TRUE(ZelAudioResamplerPullData(&r, &sample, &ready));
            EXPECT_EQ(sample, 0.25f); /* equal rates pass samples through */
        }
        ZelAudioResamplerDestruct(&r);
    }
}

TEST_F(ZelAudioResamplerTest, MatchesTheBlockInterpolatorOnAStream)
{
    /* Same table, same phases: the streaming path must agree with the block path. */
    ZelAudioResampler r;
    ASSERT_NE(ZelAudioResamplerConstruct(&r, 16000, 48000, 0, ZelAllocatorGetDefault()), nullptr);
    std::vector<float> in(1600), out;
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * (float)sin(2 * M_PI * 997 * i / 16000.0);
    ZelBool ready = ZEL_TRUE;
    size_t at = 0;
    while (at < in.size() || ready)
    {
        float s;
        if (ready)
        {
            ASSERT_TRUE(ZelAudioResamplerPullData(&r, &s, &ready));
            out.push_back(s);
        }
        else
            ASSERT_TRUE(ZelAudioResamplerPushData(&r, in[at++], &ready));
    }
    ZelAudioResamplerDestruct(&r);
    /* Past the filter's warm-up the output follows the tone at three times the rate, 15 samples late. */
    double worst = 0;
    for (size_t k = 200; k < out.size() - 100; ++k)
        worst = std::max(worst, fabs(out[k] - 0.5 * sin(2 * M_PI * 997 * ((double)k / 3 - 15) / 16000.0)));
    EXPECT_LT(worst, 1e-3);
}

struct Sink
{
    std::vector<std::vector<int16_t>> packets;
};

void Collect(ZelAudioRepacketizer*, const void* buffer, uint32_t count, void* user)
{
    const int16_t* s = static_cast<const int16_t*>(buffer);
    static_cast<Sink*>(user)->packets.emplace_back(s, s + count);
}

TEST_F(ZelAudioResamplerTest, RepacketizerDeliversOnePacketPer480Inputs)
{
    ZelMediaFormat fl32 = ZelAudioTestFormat("fl32"), in16 = ZelAudioTestFormat("in16");
    ZelAudioRepacketizerFormat input, output;
    ZelAudioRepacketizerFormatConstruct(&input, 48000, 1, &fl32);
    ZelAudioRepacketizerFormatConstruct(&output, 32000, 1, &in16);
    Sink sink;
    ZelAudioRepacketizer r;
    ASSERT_NE(ZelAudioRepacketizerConstruct(&r, &input, &output, 320, Collect, &sink, "test", ZelAllocatorGetDefault()),
              nullptr);
    std::vector<float> block(480, 2.0f); /* beyond full scale: saturates instead of wrapping */
    for (int i = 1; i <= 5; ++i)
    {
        ASSERT_TRUE(ZelAudioRepacketizerInputData(&r, block.data(), (uint32_t)block.size()));
        EXPECT_EQ(ZelAudioRepacketizerGetNumberOfConsumedSamples(&r), 480u);
        EXPECT_EQ(sink.packets.size(), (size_t)i);
    }
    EXPECT_EQ(sink.packets.back().front(), 32767);
    ZelAudioRepacketizerDestruct(&r);

    /* Stereo in, stereo out is refused; stereo in to mono keeps the left channel, mono to stereo duplicates. */
    ZelAudioRepacketizerFormat stereoIn, stereoOut, monoIn;
    ZelAudioRepacketizerFormatConstruct(&stereoIn, 16000, 2, &in16);
    ZelAudioRepacketizerFormatConstruct(&stereoOut, 16000, 2, &in16);
    ZelAudioRepacketizerFormatConstruct(&monoIn, 16000, 1, &in16);
    {
        /* The refusal is the null result alone. */
        ZelLogCapture log(gZelAudioInterpolatorLogCategory, {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(ZelAudioRepacketizerConstruct(&r, &stereoIn, &stereoOut, 320, Collect, &sink, "x",
                                                ZelAllocatorGetDefault()),
                  nullptr);
        EXPECT_TRUE(log.Messages().empty());
    }
    ZelAudioRepacketizerFormat mono;
    ZelAudioRepacketizerFormatConstruct(&mono, 16000, 1, &in16);
    sink.packets.clear();
    ASSERT_NE(ZelAudioRepacketizerConstruct(&r, &stereoIn, &mono, 4, Collect, &sink, "x", ZelAllocatorGetDefault()),
              nullptr);
    const int16_t lr[] = {100, -1, 200, -2, 300, -3, 400, -4, 500, -5};
    ASSERT_TRUE(ZelAudioRepacketizerInputData(&r, lr, 10));
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], (std::vector<int16_t>{0, 99, 199, 299})); /* one sample late, times 32767/32768 */
    ZelAudioRepacketizerDestruct(&r);
    sink.packets.clear();
    ASSERT_NE(ZelAudioRepacketizerConstruct(&r, &monoIn, &stereoOut, 4, Collect, &sink, "x", ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(ZelAudioRepacketizerInputData(&r, lr, 3));
    ASSERT_EQ(sink.packets.size(), 2u);
    EXPECT_EQ(sink.packets[0], (std::vector<int16_t>{0, 0, 99, 99}));
    EXPECT_EQ(sink.packets[1], (std::vector<int16_t>{0, 0, 199, 199}));
    ZelAudioRepacketizerDestruct(&r);
}

} // namespace QUILO_UNITY_ID
} // namespace
