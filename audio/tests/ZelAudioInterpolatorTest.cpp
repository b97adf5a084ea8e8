#include "audio/ZelAudioInterpolator.h"

#include "audio/tests/ZelAudioTestSupport.h"

#include <math.h>
#include <vector>

namespace
{

class ZelAudioInterpolatorTest : public ZelAudioTest
{
protected:
    ZelAudioInterpolator interpolator;
    bool built = false;
    void Build(const char* format, uint32_t channels)
    {
        ZelMediaFormat f = ZelAudioTestFormat(format);
        ASSERT_NE(ZelAudioInterpolatorConstruct(&interpolator, channels, &f, ZelAllocatorGetDefault()), nullptr);
        built = true;
    }
    void TearDown() override
    {
        if (built)
            ZelAudioInterpolatorDestruct(&interpolator);
        ZelAudioTest::TearDown();
    }
    template <typename T>
    bool Resample(const std::vector<T>& in, std::vector<T>& out, uint32_t channels = 1)
    {
        ZelMediaFormat f = ZelAudioTestFormat(sizeof(T) == 2 ? "in16" : "fl32");
        return ZelAudioInterpolatorResample(&interpolator, in.data(), (uint32_t)in.size(), out.data(),
                                            (uint32_t)out.size(), channels, &f);
    }
};

/* Least-squares fit of a sine of known frequency; the residual is noise plus distortion. */
double SinadDb(const std::vector<double>& x, double frequency, double rate)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, x1 = 0, s1 = 0, c1 = 0;
    size_t n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        double s = sin(2 * M_PI * frequency * i / rate), c = cos(2 * M_PI * frequency * i / rate);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c, x1 += x[i], s1 += s, c1 += c;
    }
    /* Solve the 3x3 normal equations for a sin + b cos + d. */
    double m[3][4] = {{ss, sc, s1, xs}, {sc, cc, c1, xc}, {s1, c1, (double)n, x1}};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
        {
            double f = m[j][i] / m[i][i];
            for (int k = i; k < 4; ++k)
                m[j][k] -= f * m[i][k];
        }
    double coef[3];
    for (int i = 2; i >= 0; --i)
    {
        double v = m[i][3];
        for (int k = i + 1; k < 3; ++k)
            v -= m[i][k] * coef[k];
        coef[i] = v / m[i][i];
    }
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i)
    {
        double fit = coef[0] * sin(2 * M_PI * frequency * i / rate) + coef[1] * cos(2 * M_PI * frequency * i / rate) +
                     coef[2];
        signal += fit * fit;
        noise += (x[i] - fit) * (x[i] - fit);
    }
    return 10 * log10(signal / noise);
}

TEST_F(ZelAudioInterpolatorTest, RowsAndPhasesFollowTheRatio)
{
    struct Case
    {
        uint32_t e, g, phases, firstLeft, firstRight, maxTaps;
    };
    const Case cases[] = {
        {480, 160, 1, 48, 49, 97}, {160, 480, 3, 16, 17, 33}, {441, 160, 160, 0, 0, 89}, {160, 441, 441, 16, 17, 33}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.e << " -> " << c.g);
        Build("fl32", 1);
        std::vector<float> in(c.e, 0.0f), out(c.g);
        ASSERT_TRUE(Resample(in, out));
        EXPECT_EQ(interpolator.numberOfPhases, c.phases);
        EXPECT_EQ(interpolator.rowsBuilt, c.phases);
        uint32_t maxTaps = 0;
        for (uint32_t p = 0; p < c.phases; ++p)
            maxTaps = std::max(maxTaps, interpolator.leftCounts[p] + interpolator.rightCounts[p]);
        EXPECT_LE(maxTaps, c.maxTaps);
        if (c.firstLeft != 0)
        {
            EXPECT_EQ(interpolator.leftCounts[0], c.firstLeft);
            EXPECT_EQ(interpolator.rightCounts[0], c.firstRight);
        }
        if (c.e == 160 && c.g == 480)
        {
            const float* rows = static_cast<const float*>(interpolator.rows);
            EXPECT_FLOAT_EQ(rows[16], 0.83f); /* the centre weight of the on-sample phase */
            for (uint32_t p = 1; p < 3; ++p)
            {
                EXPECT_EQ(interpolator.leftCounts[p], 16u);
                EXPECT_EQ(interpolator.rightCounts[p], 16u);
            }
        }
        ZelAudioInterpolatorDestruct(&interpolator);
        built = false;
    }
}

TEST_F(ZelAudioInterpolatorTest, RefusesRatiosAndShapesItCannotServe)
{
    Build("fl32", 2);
    struct Case
    {
        uint32_t e, g, channels;
        bool ok;
    };
    const Case cases[] = {{1000, 100, 2, false}, {1018, 1024, 2, true},  {509, 512, 1, false},
                          {1021 * 2, 1024 * 2, 2, false}, {481, 160, 2, false}, {480, 160, 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.e << " -> " << c.g << " x" << c.channels);
        std::vector<float> in(c.e, 0.0f), out(c.g);
        EXPECT_EQ(Resample(in, out, c.channels), c.ok);
    }
    ZelMediaFormat other = ZelAudioTestFormat("I420");
    ZelAudioInterpolator bad;
    EXPECT_EQ(ZelAudioInterpolatorConstruct(&bad, 1, &other, ZelAllocatorGetDefault()), nullptr);
}

TEST_F(ZelAudioInterpolatorTest, LimiterHoldsFullScaleAndRecovers)
{
    Build("fl32", 1);
    std::vector<float> in(160), out(480);
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (i / 8) % 2 ? 1.0f : -1.0f;
        ASSERT_TRUE(Resample(in, out));
        for (float v : out)
            peak = std::max(peak, fabsf(v));
    }
    EXPECT_LE(peak, 1.0f + 1e-6f); /* the overload itself is scaled to full scale */
    EXPECT_LT(interpolator.limiterGain, 1.0f);
    std::fill(in.begin(), in.end(), 0.0f);
    for (int block = 0; block < 4; ++block) /* 1920 quiet outputs: not yet recovered */
        ASSERT_TRUE(Resample(in, out));
    EXPECT_LT(interpolator.limiterGain, 1.0f);
    for (int block = 0; block < 2; ++block)
        ASSERT_TRUE(Resample(in, out));
    EXPECT_EQ(interpolator.limiterGain, 1.0f);
}

TEST_F(ZelAudioInterpolatorTest, Int16OutputSaturatesInsteadOfWrapping)
{
    Build("in16", 1);
    std::vector<int16_t> in(160), out(480);
    int16_t low = 0, high = 0;
    for (int block = 0; block < 10; ++block)
    {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (i / 8) % 2 ? 32767 : -32768;
        ASSERT_TRUE(Resample(in, out));
        for (size_t i = 1; i < out.size(); ++i)
        {
            /* A wrap shows as a jump across nearly the whole range between neighbours. */
            ASSERT_LT(abs(out[i] - out[i - 1]), 40000) << "at " << i;
            low = std::min(low, out[i]);
            high = std::max(high, out[i]);
        }
    }
    EXPECT_EQ(high, 32767);
    EXPECT_EQ(low, -32768);
}

struct Rates
{
    uint32_t from, to;
};

template <typename T>
std::vector<T> Tone(double frequency, double rate, size_t n, double amplitude)
{
    std::vector<T> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        double x = amplitude * sin(2 * M_PI * frequency * i / rate);
        v[i] = sizeof(T) == 2 ? (T)lrint(x * 32767) : (T)x;
    }
    return v;
}

TEST_F(ZelAudioInterpolatorTest, BlocksJoinExactlyAsOneBlock)
{
    const Rates rates[] = {{48000, 16000}, {16000, 48000}, {44100, 48000}, {48000, 44100}};
    for (const Rates& r : rates)
        for (const char* format : {"fl32", "in16"})
        {
            SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to << " " << format);
            const uint32_t e = r.from / 100, g = r.to / 100, blocks = 50;
            std::vector<uint8_t> whole, pieces;
            auto run = [&](auto sample, uint32_t blockIn, uint32_t blockOut) {
                using T = decltype(sample);
                auto tone = Tone<T>(997, r.from, (size_t)e * blocks, 0.5);
                std::vector<T> out((size_t)g * blocks);
                Build(format, 1);
                ZelMediaFormat f = ZelAudioTestFormat(format);
                for (uint32_t at = 0, to = 0; at < tone.size(); at += blockIn, to += blockOut)
                    EXPECT_TRUE(ZelAudioInterpolatorResample(&interpolator, tone.data() + at, blockIn, out.data() + to,
                                                             blockOut, 1, &f));
                ZelAudioInterpolatorDestruct(&interpolator);
                built = false;
                return std::vector<uint8_t>((uint8_t*)out.data(), (uint8_t*)(out.data() + out.size()));
            };
            if (format[0] == 'f')
            {
                whole = run(0.0f, e * blocks, g * blocks);
                pieces = run(0.0f, e, g);
            }
            else
            {
                whole = run((int16_t)0, e * blocks, g * blocks);
                pieces = run((int16_t)0, e, g);
            }
            EXPECT_TRUE(whole == pieces);
        }
}

TEST_F(ZelAudioInterpolatorTest, ToneKeepsItsQuality)
{
    const Rates rates[] = {{48000, 16000}, {16000, 48000}, {44100, 48000}, {48000, 44100}};
    for (const Rates& r : rates)
    {
        SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
        const uint32_t e = r.from / 100, g = r.to / 100, blocks = 100;
        auto toneF = Tone<float>(997, r.from, (size_t)e * blocks, 0.5);
        auto toneI = Tone<int16_t>(997, r.from, (size_t)e * blocks, 0.5);
        std::vector<double> outF, outI;
        for (const char* format : {"fl32", "in16"})
        {
            Build(format, 1);
            ZelMediaFormat f = ZelAudioTestFormat(format);
            std::vector<float> bf(g);
            std::vector<int16_t> bi(g);
            for (uint32_t b = 0; b < blocks; ++b)
            {
                if (format[0] == 'f')
                {
                    ASSERT_TRUE(ZelAudioInterpolatorResample(&interpolator, toneF.data() + b * e, e, bf.data(), g, 1, &f));
                    if (b >= 10)
                        outF.insert(outF.end(), bf.begin(), bf.end());
                }
                else
                {
                    ASSERT_TRUE(ZelAudioInterpolatorResample(&interpolator, toneI.data() + b * e, e, bi.data(), g, 1, &f));
                    if (b >= 10)
                        for (int16_t v : bi)
                            outI.push_back(v / 32768.0);
                }
            }
            ZelAudioInterpolatorDestruct(&interpolator);
            built = false;
        }
        double sinadF = SinadDb(outF, 997, r.to), sinadI = SinadDb(outI, 997, r.to);
        printf("%u -> %u: SINAD fl32 %.1f dB, in16 %.1f dB\n", r.from, r.to, sinadF, sinadI);
        EXPECT_GE(sinadF, 90.0);
        EXPECT_GE(sinadI, 75.0);
    }
}

} // namespace
