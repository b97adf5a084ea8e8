/*
 * Feeds the echo canceller core directly with synthetic blocks and checks its block buffer,
 * adaptive filters, suppression and gain interpolation. Seeded noise is appended to one running
 * far-end signal, cut into half-overlapping blocks, transformed and inserted; near-end blocks come
 * from that same signal or from fixed samples. The core reads far-end data only once five blocks
 * are buffered, so the near-end tests prime it with inserts before the first Process. Reset
 * returns the core to its start between cases, but the fixture's signal and block lists must be
 * cleared separately.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioAecCore.h"

#include <math.h>
#include <random>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* One 4 ms block as the wrapper hands it over: int16 scale, split spectra. */
struct Block
{
    // Each time vector holds 128 samples. Each spectrum holds 130 floats, 65 real parts followed
    // by 65 imaginary parts. The raw pair is unwindowed; the other pair comes from the windowed
    // samples.
    std::vector<float> rawTime, time, rawSpectrum, spectrum;
};

class ZelAudioAecCoreTest : public ZelAudioTest
{
protected:
    // Declared first, so it is destroyed after the objects that allocate from it.
    ZelTestAllocator allocator;
    ZelAudioAecCore core;
    ZelAudioRFFT fft;
    // The fixed seed makes the noise repeatable, which the numeric bounds in the tests rely on.
    std::mt19937 random{11};
    std::vector<float> signal; /* the far-end signal so far */
    std::vector<Block> far;
    // Handed to each insert by address. The core changes it, so whatever one insert leaves over is
    // still pending at the next.
    int32_t correction = 0;
    void SetUp() override
    {
        ZelAudioTest::SetUp();
        // At 16 kHz a 4 ms block is 64 samples and the transform spans two blocks. The literal 64,
        // 128 and 130 in the helpers hold for this rate only.
        ASSERT_NE(nullptr, ZelAudioAecCoreConstruct(&core, 16000, 16000, allocator.get()));
        ASSERT_NE(nullptr, ZelAudioRFFTConstruct(&fft, 128, allocator.get()));
    }
    void TearDown() override
    {
        ZelAudioRFFTDestruct(&fft);
        ZelAudioAecCoreDestruct(&core);
        ZelAudioTest::TearDown();
    }
    // Needs 128 readable samples: the 64 of the previous block, then 64 new ones. The result owns
    // copies of everything, so it stays valid when the source buffer grows.
    Block MakeBlock(const float* samples)
    {
        Block b;
        b.rawTime.assign(samples, samples + 128);
        b.time.resize(128);
        // The half-sample offset makes the sine window symmetric: samples 0 and 127 are both
        // scaled by about 0.012, samples 63 and 64 by almost 1.
        for (uint32_t i = 0; i < 128; ++i)
            b.time[i] = b.rawTime[i] * sinf((float)M_PI * ((float)i + 0.5f) / 128.0f);
        std::vector<float> packed(128);
        b.rawSpectrum.resize(130);
        b.spectrum.resize(130);
        // Both transforms write to the same packed buffer, so the first result has to be split
        // into its own spectrum before the second one overwrites it.
        ZelAudioRFFTForwardTransform(&fft, b.rawTime.data(), 128, packed.data());
        ZelAudioAecPackedToSplit(packed.data(), 128, 1.0f, b.rawSpectrum.data());
        ZelAudioRFFTForwardTransform(&fft, b.time.data(), 128, packed.data());
        ZelAudioAecPackedToSplit(packed.data(), 128, 1.0f, b.spectrum.data());
        return b;
    }
    /* Appends 64 new noise samples at the given amplitude and inserts the far block. */
    const Block& InsertFar(float amplitude, int32_t voice = 1)
    {
        std::normal_distribution<float> normal(0.0f, amplitude);
        // The first block has no predecessor, so 64 zeros fill its older half. After k inserts the
        // signal holds 64 + 64k samples.
        if (signal.empty())
            signal.assign(64, 0.0f);
        for (int i = 0; i < 64; ++i)
            signal.push_back(normal(random));
        far.push_back(MakeBlock(signal.data() + signal.size() - 128));
        const Block& b = far.back();
        ZelAudioAecCoreInsertFarEnd(&core, b.rawTime.data(), b.rawSpectrum.data(), b.time.data(),
                                    b.spectrum.data(), voice, &correction);
        // The reference points into a vector that may reallocate, so it holds only until the next
        // insert.
        return b;
    }
    int32_t Process(const Block& b, int32_t voice = 1)
    {
        return ZelAudioAecCoreProcess(&core, b.rawTime.data(), b.rawSpectrum.data(), b.spectrum.data(), voice,
                                      ZEL_FALSE);
    }
    /* Near end = the far end `lag` blocks ago, times gain; one far block per near block. */
    int32_t EchoStep(uint32_t lag, float gain, float amplitude = 3000.0f)
    {
        InsertFar(amplitude);
        // With lag 20 the shifted block exists once 21 far blocks are in: the signal then has 64 +
        // 21 * 64 = 1408 samples and the offset is 1408 - 128 - 1280 = 0. Until then the start of
        // the signal is used, which keeps the pointer in range.
        const float* source = far.size() > lag ? signal.data() + signal.size() - 128 - 64 * lag : signal.data();
        std::vector<float> echo(source, source + 128);
        for (float& v : echo)
            v *= gain;
        return Process(MakeBlock(echo.data()));
    }
    // Exact comparison: a single tiny residue fails, and so does a NaN, because NaN differs from
    // 0.
    static bool AllZero(const float* values, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (values[i] != 0.0f)
                return false;
        return true;
    }
};

TEST_F(ZelAudioAecCoreTest, RefusesRatesWithoutTablesAndCleansUp)
{
    ZelAudioAecCore other;
    for (uint32_t rate : {8000u, 12000u, 44100u, 48000u})
    {
        // A new capture for each rate, so the count of one line applies to that rate alone.
        ZelLogCapture log(gZelAudioAecLogCategory, {ZEL_LOGLEVEL_ERROR});
        EXPECT_EQ(nullptr, ZelAudioAecCoreConstruct(&other, rate, rate, allocator.get())) << rate;
        EXPECT_EQ(1u, log.Messages().size()) << rate;
    }
    ASSERT_NE(nullptr, ZelAudioAecCoreConstruct(&other, 32000, 32000, allocator.get()));
    EXPECT_EQ(128u, other.block);
    EXPECT_EQ(256u, other.length);
    EXPECT_EQ(48u, other.bands);
    // Index 128 is the middle of the 256-sample window, where it peaks.
    EXPECT_FLOAT_EQ(1.0f, other.window[128]);
    ZelAudioAecCoreDestruct(&other);
    // Moves the failing allocation one step further each round until construction succeeds.
    // Destruct runs only after a success, so a failed Construct has to release by itself what it
    // had already taken.
    for (int fail = 0; fail < 60; ++fail)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        if (ZelAudioAecCoreConstruct(&other, 16000, 16000, failing.get()) != nullptr)
        {
            ZelAudioAecCoreDestruct(&other);
            break;
        }
    }
}

TEST_F(ZelAudioAecCoreTest, StartsWithExactlyFiveBufferedBlocks)
{
    for (int i = 0; i < 4; ++i)
        InsertFar(1000.0f);
    // A copy, not a reference: the inserts further down may move the elements of far.
    Block near = far.back();
    // Four blocks are one short of the start level. The near block then gets 0 back, takes nothing
    // from the buffer and is not counted.
    EXPECT_EQ(0, Process(near));
    EXPECT_FALSE(core.started);
    EXPECT_EQ(4u, ZelAudioAecCoreGetBufferedBlocks(&core));
    EXPECT_EQ(0u, core.nearBlocks);
    InsertFar(1000.0f);
    InsertFar(1000.0f);
    Process(near);
    EXPECT_TRUE(core.started);
    /* Six were buffered: the oldest was dropped, then one read. */
    EXPECT_EQ(4u, ZelAudioAecCoreGetBufferedBlocks(&core));
    // Serials count from 0. Block 0 was the one dropped, so the first block read into the history
    // is number 1.
    EXPECT_EQ(1, core.farSerials[core.historyPosition]);
    EXPECT_EQ(1u, core.nearBlocks);
}

TEST_F(ZelAudioAecCoreTest, EmptyBufferRereadsTheLastBlock)
{
    for (int i = 0; i < 5; ++i)
        InsertFar(1000.0f);
    Block near = far.back();
    // The first call finds exactly five blocks, so nothing is dropped; the five calls read serials
    // 0 to 4 and empty the buffer.
    for (int i = 0; i < 5; ++i)
        Process(near);
    EXPECT_EQ(0u, ZelAudioAecCoreGetBufferedBlocks(&core));
    EXPECT_EQ(4, core.farSerials[core.historyPosition]);
    for (int i = 0; i < 3; ++i)
    {
        Process(near);
        EXPECT_EQ(4, core.farSerials[core.historyPosition]);
        EXPECT_EQ(0u, ZelAudioAecCoreGetBufferedBlocks(&core));
    }
    // Rereading must not use up a serial: the next block inserted is number 5 and is picked up at
    // once.
    InsertFar(1000.0f);
    Process(near);
    EXPECT_EQ(5, core.farSerials[core.historyPosition]);
}

TEST_F(ZelAudioAecCoreTest, FarPowerOfTheLastThreeBlocksIsKeptInRotation)
{
    for (int i = 0; i < 5; ++i)
        InsertFar(1000.0f * (float)(i + 1));
    std::vector<std::vector<float>> kept; /* |X_k|^2 of each processed block, oldest first */
    for (uint32_t n = 0; n < 5; ++n)
    {
        InsertFar(500.0f * (float)(n + 1));
        EXPECT_EQ(n % 3, core.farPowerSlot);
        Process(far.back());
        EXPECT_EQ((n + 1) % 3, core.farPowerSlot);
        // The far block matched to the near end lies delay entries after the current history
        // position, wrapping at the end of the history. The expected power is computed from that
        // entry, not from the block just inserted.
        const int32_t slot = (core.delay + core.historyPosition) % (int32_t)ZEL_AUDIO_AEC_HISTORY;
        const float* X = core.farRawSpectrum + (size_t)slot * core.split;
        std::vector<float> power(core.bins);
        for (uint32_t k = 0; k < core.bins; ++k)
            power[k] = X[k] * X[k] + X[core.bins + k] * X[core.bins + k];
        kept.push_back(power);
        /* The two blocks before this one are still held beside it. */
        for (uint32_t back = 0; back < 3 && back < kept.size(); ++back)
        {
            // Slots are written in the order 0, 1, 2, 0, 1. For n = 4 and back = 2 this gives (4 +
            // 3 - 2) % 3 = 2, the slot that block 2 filled; adding 3 keeps the unsigned difference
            // from going below zero.
            const float* entry = core.farPowerRotation + (size_t)((n + 3 - back) % 3) * core.bins;
            const std::vector<float>& expected = kept[kept.size() - 1 - back];
            for (uint32_t k = 0; k < core.bins; ++k)
                ASSERT_FLOAT_EQ(expected[k], entry[k]) << "block " << n << " back " << back << " bin " << k;
        }
    }
    ZelAudioAecCoreReset(&core);
    EXPECT_EQ(0u, core.farPowerSlot);
    EXPECT_TRUE(AllZero(core.farPowerRotation, (size_t)ZEL_AUDIO_AEC_FAR_POWER_ROTATION * core.bins));
}

TEST_F(ZelAudioAecCoreTest, FullBufferDropsTheOldestAndCorrectionsApplyToUnvoicedBlocks)
{
    ZelLogCapture log(gZelAudioAecLogCategory, {ZEL_LOGLEVEL_WARNING});
    // The buffer holds 250 blocks, so 260 inserts push out serials 0 to 9 and leave 10 as the
    // oldest.
    for (int i = 0; i < 260; ++i)
        InsertFar(100.0f);
    EXPECT_EQ(250u, ZelAudioAecCoreGetBufferedBlocks(&core));
    int32_t oldest = -1;
    // Ring 5 carries the block serials as 4-byte integers, so the read position is scaled to bytes
    // and the value copied out.
    memcpy(&oldest, core.farRings[5].data + core.farRings[5].readPosition * 4, 4);
    EXPECT_EQ(10, oldest);
    EXPECT_TRUE(log.Messages().empty());

    ZelAudioAecCoreReset(&core);
    struct Case
    {
        // A correction of -1 skips storing an unvoiced block and +1 stores it twice; either way it
        // is then used up. A voiced block is stored once and the correction stays pending for a
        // later unvoiced one.
        int32_t correction, voice;
        uint32_t stored;
        int32_t left;
    } cases[] = {{-1, 0, 0, 0}, {-1, 1, 1, -1}, {1, 0, 2, 0}, {1, 1, 1, 1}, {0, 0, 1, 0}};
    for (const Case& c : cases)
    {
        uint32_t before = ZelAudioAecCoreGetBufferedBlocks(&core);
        correction = c.correction;
        InsertFar(100.0f, c.voice);
        EXPECT_EQ(before + c.stored, ZelAudioAecCoreGetBufferedBlocks(&core)) << c.correction << c.voice;
        EXPECT_EQ(c.left, correction) << c.correction << c.voice;
    }
}

TEST_F(ZelAudioAecCoreTest, BlownUpFilterIsCleared)
{
    for (int i = 0; i < 5; ++i)
        InsertFar(3000.0f);
    for (uint32_t f = 0; f < 2; ++f)
        for (uint32_t i = 0; i < ZEL_AUDIO_AEC_PARTITIONS * core.split; ++i)
            core.weights[f][i] = 1000.0f;
    // Zeroes the first value of each partition in the second filter only, so the two filters do
    // not start out identical.
    for (uint32_t p = 0; p < ZEL_AUDIO_AEC_PARTITIONS; ++p)
        core.weights[1][p * core.split] = 0.0f;
    /* Give the history far-end blocks so that the blown-up filters produce output. */
    for (uint32_t s = 0; s < ZEL_AUDIO_AEC_HISTORY; ++s)
        memcpy(core.farRawSpectrum + s * core.split, far.back().rawSpectrum.data(), core.split * sizeof(float));
    std::vector<float> quiet(128, 10.0f);
    // The near end is a faint constant 10, far below what weights of 1000 produce from the far-end
    // history. Both filters must come back entirely zero, not just scaled down.
    Process(MakeBlock(quiet.data()));
    EXPECT_TRUE(AllZero(core.weights[0], ZEL_AUDIO_AEC_PARTITIONS * core.split));
    EXPECT_TRUE(AllZero(core.weights[1], ZEL_AUDIO_AEC_PARTITIONS * core.split));
}

/* A strong echo drives coherence up: the delay follows the lag, the overdrive target stays above
   its floor for the level, and the canceller removes most of the echo. */
TEST_F(ZelAudioAecCoreTest, CancelsAnEchoAndBoundsTheOverdrive)
{
    for (float level : {0.0f, 1.0f})
    {
        ZelAudioAecCoreReset(&core);
        core.level = level;
        // Without clearing these, EchoStep would find lagged blocks from the previous level in the
        // signal, although the core has been reset and no longer holds them.
        far.clear();
        signal.clear();
        for (int i = 0; i < 5; ++i)
            InsertFar(3000.0f);
        double nearEnergy = 0.0, errorEnergy = 0.0;
        for (int i = 0; i < 600; ++i)
        {
            EchoStep(20, 0.5f);
            // The first 400 blocks are left for the filters to converge; only the last 200 enter
            // the energy ratio.
            if (i >= 400)
            {
                for (uint32_t n = 0; n < core.block; ++n)
                {
                    nearEnergy += (double)core.nearTime[n] * core.nearTime[n];
                    errorEnergy += (double)core.error[0][n] * core.error[0][n];
                }
            }
        }
        /* Four blocks of the lag are spent in the block buffer. */
        EXPECT_EQ(20 - 4, core.estimator.delay) << level;
        // The floor rises with the level: 1 at level 0 and 4 at level 1.
        EXPECT_GE(core.targetOverdrive, 1.0f + 3.0f * level) << level;
        EXPECT_NE(2.0f, core.targetOverdrive) << level;
        // More than 10 dB means that less than a tenth of the near-end energy is left. The added 1
        // keeps the division defined if the error vanishes.
        EXPECT_GT(10.0 * log10(nearEnergy / (errorEnergy + 1.0)), 10.0) << level;
    }
}

/* A voiced block whose suppressed output is 15 dB below its input is echo only; only a loud one
   is cleared. */
TEST_F(ZelAudioAecCoreTest, EchoOnlyBlocks)
{
    struct Case
    {
        float amplitude;
        bool cleared;
    } cases[] = {{3000.0f, true}, {1000.0f, false}};
    for (const Case& c : cases)
    {
        ZelAudioAecCoreReset(&core);
        far.clear();
        signal.clear();
        for (int i = 0; i < 5; ++i)
            InsertFar(c.amplitude);
        int32_t result = 0;
        for (int i = 0; i < 300; ++i)
            result = EchoStep(20, 1.0f, c.amplitude);
        EXPECT_EQ(-1, result) << c.amplitude;
        // 9000000 is 3000 squared. Both amplitudes return -1, but only at or above this power is
        // the output spectrum zeroed and the stored voice decision turned to -1.
        EXPECT_EQ(c.cleared, core.nearPower >= 9000000.0f) << c.amplitude;
        EXPECT_EQ(c.cleared, AllZero(core.errorSpectrum, core.split)) << c.amplitude;
        EXPECT_EQ(c.cleared ? -1 : 1, core.nearVoice[1]) << c.amplitude;
    }
    /* Unvoiced, the same block is never echo only. */
    int32_t result = 0;
    // Continues from the state of the quieter case without a reset, so the filters are still
    // adapted to this lag and only the voice flag differs.
    for (int i = 0; i < 5; ++i)
    {
        InsertFar(1000.0f);
        const float* source = signal.data() + signal.size() - 128 - 64 * 20;
        result = Process(MakeBlock(source), 0);
    }
    EXPECT_EQ(0, result);
}

TEST_F(ZelAudioAecCoreTest, NoiseSuppressionOnly)
{
    /* An all-zero block leaves the estimates and the spectrum alone. */
    std::vector<float> zero(128, 0.0f);
    Block silent = MakeBlock(zero.data());
    // Silence must not count as a noise measurement, or the estimate would be pulled towards zero;
    // the band noise therefore keeps its starting value of 0.1.
    ZelAudioAecCoreProcessNs(&core, silent.rawTime.data(), silent.rawSpectrum.data(), silent.spectrum.data(), 0);
    EXPECT_EQ(0u, core.ringCounter);
    EXPECT_EQ(0u, core.noiseFrameCounter);
    EXPECT_TRUE(AllZero(core.binNoise, core.bins));
    EXPECT_FLOAT_EQ(0.1f, core.bandNoise[0]);

    /* Loud steady noise is brought down by the 12 dB that the tracking allows at any level; quieter
       noise by less at level 0 than at level 1. */
    struct Case
    {
        float amplitude, level;
        double reduction;
    } cases[] = {{300.0f, 0.0f, 12.0}, {300.0f, 1.0f, 12.0}, {10.0f, 0.0f, 7.0}, {10.0f, 1.0f, 12.0}};
    for (const Case& c : cases)
    {
        ZelAudioAecCoreReset(&core);
        core.nsLevel = c.level;
        double in = 0.0, out = 0.0;
        for (int i = 0; i < 500; ++i)
        {
            // InsertFar serves here as the noise source; its return value is used as the near-end
            // block before the next insert can move it.
            const Block& b = InsertFar(c.amplitude);
            ZelAudioAecCoreProcessNs(&core, b.rawTime.data(), b.rawSpectrum.data(), b.spectrum.data(), 0);
            // Skips 300 blocks while the noise estimate settles, then sums real and imaginary
            // parts alike, leaving out only the first value.
            if (i >= 300)
                for (uint32_t k = 1; k < core.split; ++k)
                {
                    in += (double)b.spectrum[k] * b.spectrum[k];
                    out += (double)core.errorSpectrum[k] * core.errorSpectrum[k];
                }
        }
        EXPECT_EQ(50u, core.noiseFrameCounter);
        // A reduction of 12 dB is a power ratio of about 16, and 7 dB one of about 5.
        EXPECT_NEAR(c.reduction, 10.0 * log10(in / out), 2.0) << c.amplitude << " " << c.level;
    }
}

TEST_F(ZelAudioAecCoreTest, GainInterpolationIsContinuousAndFlagsCorruption)
{
    // Prefilled with -5, so a bin that the interpolation leaves out fails the check for
    // non-negative gains.
    std::vector<float> bandGains(core.bands), binGains(core.bins, -5.0f);
    // The gains cycle through 0.1, 0.5 and 0.9. Neighbouring bands always differ, so a centre that
    // is off by one band shows up.
    for (uint32_t b = 0; b < core.bands; ++b)
        bandGains[b] = 0.1f + 0.8f * (float)(b % 3) / 2.0f;
    NsGainInterpolate(&core, bandGains.data(), binGains.data());
    /* Band b's centre is bin 2b + 1 (band 0: bin 1). */
    for (uint32_t b = 0; b < core.bands; ++b)
        EXPECT_FLOAT_EQ(bandGains[b], binGains[2 * b + 1]) << b;
    // The last centre is bin 63, so bin 64 has no band above it to interpolate towards and takes
    // the last gain unchanged.
    EXPECT_FLOAT_EQ(bandGains[31], binGains[64]);
    for (uint32_t k = 1; k < core.bins; ++k)
        EXPECT_GE(binGains[k], 0.0f) << k;

    ZelLogCapture log(gZelAudioAecLogCategory, {ZEL_LOGLEVEL_WARNING});
    bandGains[10] = NAN;
    bandGains[31] = -1.0f;
    NsGainInterpolate(&core, bandGains.data(), binGains.data());
    std::vector<std::string> lines = log.Messages();
    /* NaN in band 10 spoils bins 19 .. 22; the negative last gain spoils bin 62 on the way down and
       bins 63 and 64. */
    ASSERT_EQ(7u, lines.size());
    // Lines come in bin order: the first four belong to the NaN, the last three to the negative
    // gain, ending with bin 64.
    EXPECT_EQ(0u, lines[0].find("one or more of gain ("));
    EXPECT_EQ(0u, lines[6].find("one or more of band magnitude (-1.000000) or interpolatedMag (-1.000000)"));
}

} // namespace QUILO_UNITY_ID
} // namespace
