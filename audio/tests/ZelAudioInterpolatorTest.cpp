/*
 * Checks the sample-rate interpolator: its filter tables, the ratios it accepts, its limiter, its
 * state across calls and its sound quality. Most tests construct the fixture's interpolator
 * through Build and feed it blocks, while the quality test uses a local one for each tone. Quality
 * is measured by fitting a sine of known frequency to the output: what the fit leaves over is
 * noise, and a fit at an alias or image frequency gives the level of that spur. Sox resamples the
 * same tones for comparison, but its figures are only printed.
 */
#include "audio/ZelAudioInterpolator.h"

#include "audio/tests/ZelAudioTestSupport.h"

#include <math.h>
#include <stdio.h>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioInterpolatorTest : public ZelAudioTest
{
protected:
    ZelAudioInterpolator interpolator;
    // True while the fixture's interpolator is constructed. A test that destructs it early must
    // clear this, or TearDown would destruct it a second time.
    bool built = false;
    void Build(const char* format, uint32_t channels)
    {
        ZelMediaFormat f = ZelAudioTestFormat(format);
        // A failed assertion returns from Build alone, before built is set, so TearDown leaves the
        // unconstructed object alone.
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
        // The format follows from the sample size: two bytes mean in16, anything else fl32. It has
        // to agree with the one given to Build.
        ZelMediaFormat f = ZelAudioTestFormat(sizeof(T) == 2 ? "in16" : "fl32");
        return ZelAudioInterpolatorResample(&interpolator, in.data(), (uint32_t)in.size(), out.data(),
                                            (uint32_t)out.size(), channels, &f);
    }
};

struct SineFit
{
    double amplitude;
    double sinadDb;
};

/* Least-squares fit of a sine of known frequency; the residual is noise plus distortion. */
SineFit FitSine(const std::vector<double>& x, double frequency, double rate)
{
    // Running sums for the normal equations: products of sine and cosine with each other, with the
    // signal, and with the constant one.
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, x1 = 0, s1 = 0, c1 = 0;
    size_t n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        double s = sin(2 * M_PI * frequency * i / rate), c = cos(2 * M_PI * frequency * i / rate);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c, x1 += x[i], s1 += s, c1 += c;
    }
    /* Solve the 3x3 normal equations for a sin + b cos + d. */
    double m[3][4] = {{ss, sc, s1, xs}, {sc, cc, c1, xc}, {s1, c1, (double)n, x1}};
    // Forward elimination without row swaps. It relies on non-zero pivots, which hold when the
    // samples cover enough of the wave to tell sine, cosine and constant apart. An empty signal
    // divides zero by zero and ends in NaN.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
        {
            double f = m[j][i] / m[i][i];
            for (int k = i; k < 4; ++k)
                m[j][k] -= f * m[i][k];
        }
    double coef[3];
    // Back substitution from the last row up, since each coefficient needs the ones after it.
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
        // The power of the whole fit, constant included, is set against the power of what the fit
        // misses.
        signal += fit * fit;
        noise += (x[i] - fit) * (x[i] - fit);
    }
    // Combining both coefficients makes the amplitude independent of the phase, so the filter's
    // delay does not matter. The constant is left out of it.
    return {sqrt(coef[0] * coef[0] + coef[1] * coef[1]), 10 * log10(signal / noise)};
}

double SinadDb(const std::vector<double>& x, double frequency, double rate)
{
    return FitSine(x, frequency, rate).sinadDb;
}

TEST_F(ZelAudioInterpolatorTest, RowsAndPhasesFollowTheRatio)
{
    struct Case
    {
        uint32_t e, g, phases, firstLeft, firstRight, maxTaps;
    };
    // The phase count is the output size divided by the common divisor: 160 -> 480 reduces to 1:3
    // and has 3 phases, while 441 and 160 share no factor and need all 160. Going down widens the
    // filter by the ratio: 16 per side becomes 48 at 3:1, and 16 * 441 / 160 = 44.1 gives 44 per
    // side plus the centre, 89. A firstLeft of 0 means that the first row is not checked.
    const Case cases[] = {
        {480, 160, 1, 48, 49, 97}, {160, 480, 3, 16, 17, 33}, {441, 160, 160, 0, 0, 89}, {160, 441, 441, 16, 17, 33}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.e << " -> " << c.g);
        Build("fl32", 1);
        // Silence is enough, because only the tables are examined. One block visits each phase at
        // least once, so all rows are built afterwards.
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
            // The first row has 16 weights left of the centre, at indexes 0 to 15, so the centre
            // is at 16 and counts to the right side, hence 17. The two phases between samples have
            // no centre weight and are even, 16 and 16.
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
    // 1018 -> 1024 reduces to 509:512 and is served, while 2042 -> 2048 only reduces to 1021:1024
    // and is refused. The rows with one channel fail because the interpolator was built for two;
    // 480 -> 160 itself is a good ratio. The accepted row comes after a refused one, so a refusal
    // must leave the object usable.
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
        // A full-scale square wave of 16 samples per period. A block of 160 holds ten whole
        // periods, so blocks join without a break, and the filter's overshoot at the edges goes
        // past 1.0.
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (i / 8) % 2 ? 1.0f : -1.0f;
        ASSERT_TRUE(Resample(in, out));
        for (float v : out)
            peak = std::max(peak, fabsf(v));
    }
    EXPECT_LE(peak, 1.0f + 1e-6f); /* the overload itself is scaled to full scale */
    // The gain is still reduced after the last block, which proves that the limiter was at work
    // and that recovery is gradual.
    EXPECT_LT(interpolator.limiterGain, 1.0f);
    std::fill(in.begin(), in.end(), 0.0f);
    for (int block = 0; block < 4; ++block) /* 1920 quiet outputs: not yet recovered */
        ASSERT_TRUE(Resample(in, out));
    EXPECT_LT(interpolator.limiterGain, 1.0f);
    // Two more blocks bring the quiet outputs to 2880. The gain must then be exactly 1, not merely
    // close to it.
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
        // An edge spans one input step, or three outputs, so a straight rise of 65535 moves about
        // 21845 per output. That stays below the 40000 limit, while a wrapped value would jump by
        // far more.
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
    // Reaching both ends of the range shows that the input really drove the output into
    // saturation.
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
        // Integer samples are rounded to the nearest step, since a plain cast would cut towards
        // zero and add distortion to the test tone.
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
            // Units of 10 ms, for example 441 in and 480 out for 44100 -> 48000; 50 of them make
            // half a second.
            const uint32_t e = r.from / 100, g = r.to / 100, blocks = 50;
            // Results are kept as bytes, so one comparison serves both sample types and demands
            // bit-exact equality.
            std::vector<uint8_t> whole, pieces, mixed;
            /* mixed: blocks of one and two units in turn, so the block size changes at every call. */
            auto run = [&](auto sample, uint32_t blockIn, uint32_t blockOut, bool mixed = false) {
                using T = decltype(sample);
                // The sample argument only supplies the type; its value is not used.
                auto tone = Tone<T>(997, r.from, (size_t)e * blocks, 0.5);
                std::vector<T> out((size_t)g * blocks);
                // Each run starts with a newly built interpolator, so no history from the previous
                // run can leak into the comparison.
                Build(format, 1);
                ZelMediaFormat f = ZelAudioTestFormat(format);
                for (uint32_t at = 0, to = 0, n = 0; at < tone.size(); at += blockIn, to += blockOut, ++n)
                {
                    if (mixed)
                    {
                        // Odd calls take two units if two are left. For 50 units, 16 pairs of 1 +
                        // 2 cover 48; call 32 takes one, and call 33 would need 51, so it takes
                        // one as well and the total is exact. The loop header then advances by the
                        // sizes chosen here.
                        const uint32_t units = n % 2 == 1 && at + 2 * e <= tone.size() ? 2 : 1;
                        blockIn = units * e;
                        blockOut = units * g;
                    }
                    EXPECT_TRUE(ZelAudioInterpolatorResample(&interpolator, tone.data() + at, blockIn, out.data() + to,
                                                             blockOut, 1, &f));
                }
                ZelAudioInterpolatorDestruct(&interpolator);
                built = false;
                return std::vector<uint8_t>((uint8_t*)out.data(), (uint8_t*)(out.data() + out.size()));
            };
            if (format[0] == 'f')
            {
                whole = run(0.0f, e * blocks, g * blocks);
                pieces = run(0.0f, e, g);
                mixed = run(0.0f, e, g, true);
            }
            else
            {
                whole = run((int16_t)0, e * blocks, g * blocks);
                pieces = run((int16_t)0, e, g);
                mixed = run((int16_t)0, e, g, true);
            }
            // Equality holds only if filter history, phase and limiter state carry over from one
            // call to the next.
            EXPECT_TRUE(whole == pieces);
            EXPECT_TRUE(whole == mixed);
        }
}

/* A tone through our interpolator in 10 ms blocks, the first 100 ms dropped as warm-up. */
std::vector<double> ResampleTone(const char* format, double frequency, uint32_t from, uint32_t to, uint32_t blocks)
{
    ZelAudioInterpolator in;
    ZelMediaFormat f = ZelAudioTestFormat(format);
    EXPECT_NE(ZelAudioInterpolatorConstruct(&in, 1, &f, ZelAllocatorGetDefault()), nullptr);
    const uint32_t e = from / 100, g = to / 100;
    auto toneF = Tone<float>(frequency, from, (size_t)e * blocks, 0.5);
    auto toneI = Tone<int16_t>(frequency, from, (size_t)e * blocks, 0.5);
    std::vector<float> bf(g);
    std::vector<int16_t> bi(g);
    std::vector<double> out;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        if (format[0] == 'f')
            EXPECT_TRUE(ZelAudioInterpolatorResample(&in, toneF.data() + b * e, e, bf.data(), g, 1, &f));
        else
            EXPECT_TRUE(ZelAudioInterpolatorResample(&in, toneI.data() + b * e, e, bi.data(), g, 1, &f));
        // Ten blocks of 10 ms are the dropped 100 ms. With 100 blocks going to 16000 Hz, 90 * 160
        // = 14400 values remain.
        for (uint32_t i = 0; b >= 10 && i < g; ++i)
            out.push_back(format[0] == 'f' ? bf[i] : bi[i] / 32768.0);
    }
    ZelAudioInterpolatorDestruct(&in);
    return out;
}

/* The same tone through sox's high-quality rate effect; empty when sox is missing. */
std::vector<double> SoxTone(const char* format, double frequency, uint32_t from, uint32_t to, uint32_t blocks)
{
    ZelAudioTempDir dir;
    const bool isFloat = format[0] == 'f';
    const uint32_t e = from / 100;
    std::string in = dir.File("in.raw"), out = dir.File("out.raw");
    FILE* file = fopen(in.c_str(), "wb");
    if (file == nullptr)
        return {};
    if (isFloat)
    {
        auto tone = Tone<float>(frequency, from, (size_t)e * blocks, 0.5);
        fwrite(tone.data(), sizeof(float), tone.size(), file);
    }
    else
    {
        auto tone = Tone<int16_t>(frequency, from, (size_t)e * blocks, 0.5);
        fwrite(tone.data(), sizeof(int16_t), tone.size(), file);
    }
    fclose(file);
    // Raw files have no header, so type, rate and channel count must be spelled out for input and
    // output.
    const std::string type = isFloat ? "-t f32" : "-t s16";
    int status = -1;
    // The -D option turns off sox's dither, which would otherwise add noise to the 16-bit result.
    ZelAudioRun("sox -D " + type + " -r " + std::to_string(from) + " -c 1 " + in + " " + type + " " + out +
                    " rate -v " + std::to_string(to) + " 2>&1",
                &status);
    std::vector<double> result;
    // A failed run is treated like a missing file and yields an empty result.
    file = status == 0 ? fopen(out.c_str(), "rb") : nullptr;
    if (file == nullptr)
        return result;
    // 100 ms at the output rate, the same warm-up that ResampleTone drops. The same amount is cut
    // from the end: one second at 48000 Hz keeps 48000 - 2 * 4800 = 38400 values.
    const size_t skip = to / 10;
    if (isFloat)
    {
        float v;
        for (size_t i = 0; fread(&v, sizeof v, 1, file) == 1; ++i)
            if (i >= skip)
                result.push_back(v);
    }
    else
    {
        int16_t v;
        for (size_t i = 0; fread(&v, sizeof v, 1, file) == 1; ++i)
            if (i >= skip)
                result.push_back(v / 32768.0);
    }
    fclose(file);
    /* The end of sox's output carries its filter's tail. */
    result.resize(result.size() > skip ? result.size() - skip : 0);
    return result;
}

TEST_F(ZelAudioInterpolatorTest, QualityBesideSox)
{
    // The shell prints a path when sox is found and nothing otherwise. Without it the whole test
    // is skipped, including the limits on our own output.
    if (ZelAudioRun("command -v sox").empty())
        GTEST_SKIP() << "sox is not installed";
    const uint32_t blocks = 100;
    const Rates rates[] = {{48000, 16000}, {16000, 48000}, {44100, 48000}, {48000, 44100}};
    for (const char* format : {"fl32", "in16"})
    {
        const bool isFloat = format[0] == 'f';
        for (const Rates& r : rates)
        {
            SCOPED_TRACE(testing::Message() << format << " " << r.from << " -> " << r.to);
            double ours = SinadDb(ResampleTone(format, 997, r.from, r.to, blocks), 997, r.to);
            // If sox fails, the empty signal turns this into NaN, which is only printed.
            double sox = SinadDb(SoxTone(format, 997, r.from, r.to, blocks), 997, r.to);
            printf("%s %5u -> %5u 997 Hz SINAD: ours %6.1f dB, sox %6.1f dB\n", format, r.from, r.to, ours, sox);
            // The 16-bit limit is lower because rounding to integer steps adds noise of its own.
            EXPECT_GE(ours, isFloat ? 90.0 : 75.0);
        }
        /* 10 kHz folds to 6 kHz going down to 16 kHz; 6 kHz images at 10 kHz going up to 48 kHz. */
        const struct
        {
            uint32_t from, to;
            double tone, spur;
        } spurs[] = {{48000, 16000, 10000, 6000}, {16000, 48000, 6000, 10000}};
        // The fit is made at the spur's frequency, not the tone's. Going down, the 10 kHz tone
        // lies above the 8 kHz that the output can carry, so what appears at 6 kHz is leakage.
        // Going up, the 6 kHz tone is still present but completes whole cycles in the measured
        // stretch, so it does not disturb the fit at 10 kHz.
        for (const auto& c : spurs)
        {
            SCOPED_TRACE(testing::Message() << format << " " << c.from << " -> " << c.to);
            auto ours = ResampleTone(format, c.tone, c.from, c.to, blocks);
            auto sox = SoxTone(format, c.tone, c.from, c.to, blocks);
            /* Relative to the input tone's amplitude of 0.5. */
            double oursDb = 20 * log10(FitSine(ours, c.spur, c.to).amplitude / 0.5);
            double soxDb = sox.empty() ? 0.0 : 20 * log10(FitSine(sox, c.spur, c.to).amplitude / 0.5);
            printf("%s %5u -> %5u %5.0f Hz tone, spur at %5.0f Hz: ours %6.1f dB, sox %6.1f dB\n", format, c.from,
                   c.to, c.tone, c.spur, oursDb, soxDb);
            // -100 dB below 0.5 is an amplitude of 0.000005; -70 dB is about 0.00016, roughly five
            // integer steps.
            EXPECT_LE(oursDb, isFloat ? -100.0 : -70.0);
        }
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
