#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioNS.h"

#include <math.h>
#include <random>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioNoiseSuppressorTest : public ZelAudioTest
{
protected:
    ZelTestAllocator allocator;
};

TEST_F(ZelAudioNoiseSuppressorTest, SizesPerRate)
{
    struct Case
    {
        uint32_t rate, input, frame, window, fft, bands;
    } cases[] = {
        {8000, 80, 80, 160, 256, 32},      {11025, 110, 110, 220, 256, 32},   {16000, 320, 160, 320, 512, 48},
        {22050, 220, 220, 440, 512, 48},   {24000, 240, 240, 480, 512, 48},   {32000, 320, 320, 640, 1024, 64},
        {44100, 441, 441, 882, 1024, 64},  {48000, 960, 480, 960, 1024, 64},
    };
    for (const Case& c : cases)
    {
        ZelAudioNS ns;
        ASSERT_NE(nullptr, ZelAudioNSConstruct(&ns, c.input, c.rate, allocator.get())) << c.rate;
        EXPECT_EQ(c.frame, ns.frame) << c.rate;
        EXPECT_EQ(c.window, ns.windowLength) << c.rate;
        EXPECT_EQ(c.fft, ns.fftLength) << c.rate;
        EXPECT_EQ(c.bands, ns.bands) << c.rate;
        /* The bands end exactly at the highest bin. */
        EXPECT_EQ(c.fft / 2, ns.bandEnd[c.bands - 1]) << c.rate;
        ZelAudioNSDestruct(&ns);
    }
    /* 20 ms at 22050 Hz is two frames of 220 and one sample more, which is passed through as it is. */
    ZelAudioNS ns;
    ASSERT_NE(nullptr, ZelAudioNSConstruct(&ns, 441, 22050, allocator.get()));
    std::vector<int16_t> in(441, 500), out(441, 0);
    in[440] = 1234;
    EXPECT_TRUE(ZelAudioNSProcessInt16(&ns, in.data(), nullptr, out.data()));
    EXPECT_EQ(1234, out[440]);
    ZelAudioNSDestruct(&ns);
    {
        ZelLogCapture log(gZelAudioNoiseSuppressionLogCategory, {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(nullptr, ZelAudioNSConstruct(&ns, 120, 12000, allocator.get()));
        EXPECT_TRUE(log.Messages().empty());
        /* Less than one frame per call would never produce output. */
        EXPECT_EQ(nullptr, ZelAudioNSConstruct(&ns, 159, 16000, allocator.get()));
        EXPECT_EQ(nullptr, ZelAudioNSConstruct(&ns, 0, 16000, allocator.get()));
        EXPECT_EQ(2u, log.Messages().size());
    }
    for (int fail = 0; fail < 40; ++fail)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        if (ZelAudioNSConstruct(&ns, 320, 16000, failing.get()) != nullptr)
        {
            ZelAudioNSDestruct(&ns);
            break;
        }
    }
}

TEST_F(ZelAudioNoiseSuppressorTest, SwitchesLevelsAndVoiceGaps)
{
    EXPECT_FALSE(ZelAudioNSIsEnabled(nullptr));
    EXPECT_EQ(0.0f, ZelAudioNSGetNsLevel(nullptr));
    ZelAudioNS ns;
    ASSERT_NE(nullptr, ZelAudioNSConstruct(&ns, 160, 16000, allocator.get()));
    EXPECT_FALSE(ZelAudioNSIsEnabled(&ns));
    ZelAudioNSEnable(&ns);
    EXPECT_TRUE(ZelAudioNSIsEnabled(&ns));
    EXPECT_FLOAT_EQ(0.5f, ZelAudioNSGetNsLevel(&ns));

    std::vector<int16_t> loud(160, 1000), out(160);
    struct Case
    {
        float set, level, attenuation;
        const char* message;
    } cases[] = {{1.0f, 1.0f, 10.0f, "ns level set to: 1.00"},
                 {0.0f, 0.0f, 22.0f, "ns level set to: 0.00"},
                 {1.5f, 0.0f, 22.0f, "ns level set to: 1.50"}};
    for (const Case& c : cases)
    {
        ZelLogCapture log(gZelAudioProcessingLogCategory, {ZEL_LOGLEVEL_INFO});
        ZelAudioNSSetNsLevel(&ns, c.set);
        EXPECT_FLOAT_EQ(c.level, ZelAudioNSGetNsLevel(&ns));
        int32_t flag = 0;
        ZelAudioNSProcessInt16(&ns, loud.data(), &flag, out.data());
        EXPECT_FLOAT_EQ(c.attenuation, ns.maximumAttenuation) << c.set;
        ASSERT_EQ(1u, log.Messages().size());
        EXPECT_EQ(c.message, log.Messages()[0]);
    }

    /* Flags 1, 0, 1 over three frames: the gap is filled. */
    ZelAudioNSReset(&ns);
    for (int32_t flag : {1, 0, 1})
        ZelAudioNSProcessInt16(&ns, loud.data(), &flag, out.data());
    EXPECT_EQ(1, ns.voiceHistory[0]);
    EXPECT_EQ(1, ns.voiceHistory[1]);
    EXPECT_EQ(1, ns.voiceHistory[2]);
    ZelAudioNSDestruct(&ns);
}

/* Sub-1 input in the int16 scale skips the gains and the comfort noise: what comes out is the input
   of one frame earlier, through analysis and synthesis alone. */
TEST_F(ZelAudioNoiseSuppressorTest, QuietFramesPassThroughAnalysisAndSynthesis)
{
    ZelAudioNS ns;
    ASSERT_NE(nullptr, ZelAudioNSConstruct(&ns, 320, 16000, allocator.get()));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.9f / 32768.0f, 0.9f / 32768.0f);
    std::vector<float> previous(320, 0.0f);
    int32_t flags[2] = {0, 0};
    for (int call = 0; call < 5; ++call)
    {
        std::vector<float> in(320), out(320);
        for (float& v : in)
            v = uniform(random);
        ASSERT_TRUE(ZelAudioNSProcessFloat(&ns, in.data(), flags, out.data()));
        for (uint32_t i = 0; i < 160; ++i)
            ASSERT_NEAR(call == 0 ? 0.0f : previous[160 + i], out[i], 1e-9f) << call << " " << i;
        for (uint32_t i = 160; i < 320; ++i)
            ASSERT_NEAR(in[i - 160], out[i], 1e-9f) << call << " " << i;
        previous = in;
    }
    EXPECT_EQ(0, ns.frameCounter);
    ZelAudioNSDestruct(&ns);
}

/* Steady white noise: after 2 s the output is at least 10 dB down, less so at level 0 than at 1;
   loud input is limited and truncated in the int16 form. */
TEST_F(ZelAudioNoiseSuppressorTest, SuppressesSteadyNoise)
{
    double reduction[2] = {0.0, 0.0};
    for (int level = 0; level < 2; ++level)
    {
        ZelAudioNS ns;
        ASSERT_NE(nullptr, ZelAudioNSConstruct(&ns, 160, 16000, allocator.get()));
        ZelAudioNSSetNsLevel(&ns, (float)level);
        std::mt19937 random(9);
        std::normal_distribution<float> normal(0.0f, 0.02f);
        double in = 0.0, out = 0.0;
        for (int call = 0; call < 400; ++call)
        {
            std::vector<float> frame(160), result(160);
            for (float& v : frame)
                v = normal(random);
            int32_t flag = 0;
            ZelAudioNSProcessFloat(&ns, frame.data(), &flag, result.data());
            if (call >= 200)
                for (uint32_t i = 0; i < 160; ++i)
                {
                    in += (double)frame[i] * frame[i];
                    out += (double)result[i] * result[i];
                }
        }
        reduction[level] = 10.0 * log10(in / out);
        EXPECT_GE(reduction[level], 10.0) << level;
        ZelAudioNSDestruct(&ns);
    }
    EXPECT_LT(reduction[0], reduction[1]);

    /* The int16 form is the float form truncated, limited rather than wrapped at full scale. */
    ZelAudioNS a, b;
    ASSERT_NE(nullptr, ZelAudioNSConstruct(&a, 160, 8000, allocator.get()));
    ASSERT_NE(nullptr, ZelAudioNSConstruct(&b, 160, 8000, allocator.get()));
    int32_t flags[2] = {1, 1};
    std::mt19937 random(4);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int call = 0; call < 20; ++call)
    {
        std::vector<int16_t> in(160), out(160);
        std::vector<float> inFloat(160), outFloat(160);
        for (uint32_t i = 0; i < 160; ++i)
        {
            in[i] = (int16_t)((i / 5) % 2 ? 32767 : (call % 2 ? -32768 : sample(random)));
            inFloat[i] = (float)in[i] / 32768.0f;
        }
        ZelAudioNSProcessInt16(&a, in.data(), flags, out.data());
        ZelAudioNSProcessFloat(&b, inFloat.data(), flags, outFloat.data());
        for (uint32_t i = 0; i < 160; ++i)
            ASSERT_EQ((int16_t)truncf(outFloat[i] * 32768.0f), out[i]) << call << " " << i;
    }
    ZelAudioNSDestruct(&b);
    ZelAudioNSDestruct(&a);
}

TEST_F(ZelAudioNoiseSuppressorTest, SharedInterpolationIsContinuous)
{
    const uint32_t centres[] = {3, 6, 10, 14};
    const float gains[] = {0.2f, 1.0f, 0.5f, 0.1f};
    std::vector<float> bins(18, -1.0f);
    ZelAudioNSInterpolateGains(centres, 4, 2, 16, gains, bins.data(), nullptr);
    EXPECT_FLOAT_EQ(0.2f, bins[2]);
    for (uint32_t b = 0; b < 4; ++b)
        EXPECT_FLOAT_EQ(gains[b], bins[centres[b]]) << b;
    EXPECT_FLOAT_EQ(0.75f, bins[8]);
    EXPECT_FLOAT_EQ(0.1f, bins[15]);
    EXPECT_FLOAT_EQ(-1.0f, bins[16]);

    ZelAudioNoiseRule rule = {1.05f, 1e-6f, ZEL_FALSE};
    struct Case
    {
        float noise, target;
        bool settled, speech;
        float expected;
    } cases[] = {
        {10.0f, 2.0f, true, false, 9.6f},   {10.0f, 20.0f, true, false, 10.2f}, {10.0f, 11.0f, true, false, 10.02f},
        {10.0f, 20.0f, true, true, 10.0f},  {10.0f, 2.0f, false, true, 6.0f},   {10.0f, 20.0f, false, false, 11.0f},
        {10.0f, 20.0f, false, true, 10.0f}, {0.0f, 0.0f, false, false, 1e-6f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, ZelAudioNSTrackNoise(&rule, c.noise, c.target, c.settled, c.speech))
            << c.noise << " " << c.target << " " << c.settled << c.speech;
}

} // namespace QUILO_UNITY_ID
} // namespace
