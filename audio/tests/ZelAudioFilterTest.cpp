/*
 * Checks the audio filter building blocks against hand-computed values or a slow direct
 * calculation: pre-emphasis, one-pole filter, windows, signal divider, biquad cascade, FFT filter
 * and QMF. Most of them hold state, so the tests split a signal over several calls and expect the
 * same result as for one unbroken run. Each test builds its objects on the stack with a test
 * allocator, which can also be told to fail, and destructs them by hand. The last test writes
 * inputs and outputs to text files for an outside comparison.
 */
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioFilter.h"

#include <math.h>
#include <random>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioFilterTest : public ZelAudioTest
{
};

TEST_F(ZelAudioFilterTest, PreEmphasisAndOnePoleCarryStateAcrossCalls)
{
    // Each output is x minus 0.9 times the previous input: 1 - 0 = 1, then 1 - 0.9 = 0.1. The
    // single sample in b also gives 0.1 because the last input of a is remembered.
    ZelAudioPreEmphasis pre;
    ZelAudioPreEmphasisConstruct(&pre, 0.9f);
    float a[] = {1, 1}, b[] = {1};
    ZelAudioPreEmphasisProcess(&pre, a, 2);
    ZelAudioPreEmphasisProcess(&pre, b, 1);
    EXPECT_FLOAT_EQ(1.0f, a[0]);
    EXPECT_FLOAT_EQ(0.1f, a[1]);
    EXPECT_FLOAT_EQ(0.1f, b[0]);

    ZelAudioOnePoleFilter pole;
    ZelAudioOnePoleFilterConstruct(&pole, 2.0f, 3.0f);
    float x[] = {1, 1, 1};
    // Each step outputs the current state and then sets it to state / 2 + x, so an input first
    // shows one sample later. After the third input, 2.25 / 2 + 1 = 2.125 is left for the next
    // call.
    ZelAudioOnePoleFilterProcessInPlace(&pole, x, 3);
    EXPECT_FLOAT_EQ(3.0f, x[0]);   /* the initial state leads */
    EXPECT_FLOAT_EQ(2.5f, x[1]);   /* 3/2 + 1 */
    EXPECT_FLOAT_EQ(2.25f, x[2]);  /* 2.5/2 + 1 */
    EXPECT_FLOAT_EQ(2.125f, pole.state);
}

TEST_F(ZelAudioFilterTest, WindowsValuesAndRefusals)
{
    ZelTestAllocator allocator;
    ZelAudioProcessingWindow window;
    ASSERT_NE(nullptr, ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_HAMMING, 5, allocator.get()));
    // 0.54 - 0.46 * cos(2 * pi * i / 4): the divisor is length - 1, so both ends are 0.08.
    const float hamming[] = {0.08f, 0.54f, 1.0f, 0.54f, 0.08f};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(hamming[i], window.values[i], 1e-6) << i;
    float data[5] = {2, 2, 2, 2, 2};
    EXPECT_FALSE(ZelAudioProcessingWindowApplyWindowInPlace(&window, data, 4));
    ASSERT_TRUE(ZelAudioProcessingWindowApplyWindowInPlace(&window, data, 5));
    EXPECT_NEAR(0.16f, data[0], 1e-6);
    // Undoes the window by division, 0.16 / 0.08 = 2, which works here because no Hamming value is
    // zero.
    ASSERT_TRUE(ZelAudioProcessingWindowDeApplyWindowInPlace(&window, data, 5));
    for (float v : data)
        EXPECT_NEAR(2.0f, v, 1e-5);
    ZelAudioProcessingWindowDestruct(&window);

    ASSERT_NE(nullptr, ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_SINE, 4, allocator.get()));
    // sin(pi * i / 4) divides by the length, not by length - 1, so the window starts at 0 but does
    // not return to it.
    const float sine[] = {0.0f, 0.7071068f, 1.0f, 0.7071068f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(sine[i], window.values[i], 1e-6) << i;
    ZelAudioProcessingWindowDestruct(&window);

    EXPECT_EQ(nullptr, ZelAudioProcessingWindowConstruct(&window, 3, 5, allocator.get()));
    EXPECT_EQ(nullptr, ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_SINE, 0, allocator.get()));
    // The same arguments succeeded above, so a null result here can only come from the failed
    // allocation.
    allocator.FailAfter(0);
    EXPECT_EQ(nullptr, ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_SINE, 4, allocator.get()));
}

TEST_F(ZelAudioFilterTest, DeApplyRefusesWindowsLongerThanItsWorkArray)
{
    ZelTestAllocator allocator;
    ZelAudioProcessingWindow window;
    ASSERT_NE(nullptr, ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_HAMMING, 8193, allocator.get()));
    std::vector<float> data(8193, 1.0f);
    // Applying the window is not bound by the work array and still succeeds at this length; only
    // undoing it is refused.
    EXPECT_TRUE(ZelAudioProcessingWindowApplyWindowInPlace(&window, data.data(), 8193));
    EXPECT_FALSE(ZelAudioProcessingWindowDeApplyWindowInPlace(&window, data.data(), 8193));
    ZelAudioProcessingWindowDestruct(&window);
}

// Passes the same block until the divider returns null, since the divider itself tracks how far it
// has read. Each frame is copied at once, because the next call may reuse the memory behind the
// pointer.
std::vector<std::vector<float>> Frames_(ZelAudioSignalDivider* divider, const float* input, uint32_t n)
{
    std::vector<std::vector<float>> frames;
    while (const float* frame = ZelAudioSignalDividerNext(divider, input, n))
        frames.emplace_back(frame, frame + divider->frameLength);
    return frames;
}

TEST_F(ZelAudioFilterTest, SignalDividerOverlapsAndSkips)
{
    ZelTestAllocator allocator;
    ZelAudioSignalDivider divider;
    const float input[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    // Frame length 4, step 2. The first frame is led by 4 - 2 = 2 zeros, so every 2 samples
    // complete a frame and 6 inputs give 3 frames.
    ASSERT_NE(nullptr, ZelAudioSignalDividerConstruct(&divider, 4, 2, allocator.get()));
    using F = std::vector<std::vector<float>>;
    EXPECT_EQ((F{{0, 0, 1, 2}, {1, 2, 3, 4}, {3, 4, 5, 6}}), Frames_(&divider, input, 6));
    EXPECT_EQ((F{{5, 6, 7, 8}}), Frames_(&divider, input + 6, 2)); /* continues across blocks */
    // Brings the leading zeros back; without it the next frame would begin with the 7, 8 kept for
    // overlap.
    ZelAudioSignalDividerReset(&divider);
    EXPECT_EQ((F{{0, 0, 1, 2}}), Frames_(&divider, input, 2));
    ZelAudioSignalDividerDestruct(&divider);

    // A step longer than the frame leaves gaps. After {6, 7} the samples 8, 9 and 10 are to be
    // dropped; the block ends at 8, so skip carries the remaining 2 into the next call.
    ASSERT_NE(nullptr, ZelAudioSignalDividerConstruct(&divider, 2, 5, allocator.get()));
    EXPECT_EQ((F{{1, 2}, {6, 7}}), Frames_(&divider, input, 8));
    EXPECT_EQ(2u, divider.skip);
    EXPECT_EQ((F{{11, 12}}), Frames_(&divider, input + 8, 8)); /* 16 waits in the frame */
    ZelAudioSignalDividerDestruct(&divider);

    // Step equal to length: no overlap, no gap and no leading zeros. 7 waits until 8 and 9
    // complete its frame.
    ASSERT_NE(nullptr, ZelAudioSignalDividerConstruct(&divider, 3, 3, allocator.get()));
    EXPECT_EQ((F{{1, 2, 3}, {4, 5, 6}}), Frames_(&divider, input, 7));
    EXPECT_EQ((F{{7, 8, 9}}), Frames_(&divider, input + 7, 2));
    ZelAudioSignalDividerDestruct(&divider);

    allocator.FailAfter(0);
    EXPECT_EQ(nullptr, ZelAudioSignalDividerConstruct(&divider, 4, 2, allocator.get()));
}

TEST_F(ZelAudioFilterTest, BiquadCascadeMatchesDirectRecursionPerChannel)
{
    ZelTestAllocator allocator;
    ZelAudioBiquadCascade cascade;
    ASSERT_NE(nullptr, ZelAudioBiquadCascadeConstruct(&cascade, 2, 2, allocator.get()));
    // Six values per section: b0 b1 b2 a0 a1 a2. The first section has a0 = 2, so the division by
    // a0 is covered too.
    const float coefficients[] = {1, -2, 1, 2, -1.8f, 0.82f, 0.5f, 0.5f, 0, 1, -0.5f, 0};
    ZelAudioBiquadCascadeSetCoefficients(&cascade, 4.0f, coefficients);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> data(64);
    for (float& v : data)
        v = uniform(random);
    /* Reference: y = b * x / a per section, gain^(1/2) in each. */
    std::vector<double> expected(data.begin(), data.end());
    // Channels are interleaved, so channel c takes every second value from index c. Section 1
    // reads what section 0 wrote into expected, and each pass starts with an empty history.
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 2; ++j)
        {
            const float* s = coefficients + 6 * j;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (size_t i = c; i < expected.size(); i += 2)
            {
                double x = expected[i] * 2.0; /* sqrt(4) */
                double y = (s[0] * x + s[1] * x1 + s[2] * x2 - s[4] * y1 - s[5] * y2) / s[3];
                // The order matters: x2 and y2 must take the old x1 and y1 before those are
                // overwritten.
                x2 = x1, x1 = x, y2 = y1, y1 = y;
                expected[i] = y;
            }
        }
    // The count is in interleaved values, so 32 means 16 per channel. Splitting the run in two
    // shows that the section state survives between calls.
    ZelAudioBiquadCascadeProcess(&cascade, data.data(), 32);
    ZelAudioBiquadCascadeProcess(&cascade, data.data() + 32, 32);
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_NEAR(expected[i], data[i], 1e-3) << i;
    ZelAudioBiquadCascadeDestruct(&cascade);
    for (int fail = 0; fail < 3; ++fail)
    {
        ZelTestAllocator failing;
        failing.FailAfter(fail);
        EXPECT_EQ(nullptr, ZelAudioBiquadCascadeConstruct(&cascade, 2, 2, failing.get()));
    }
}

TEST_F(ZelAudioFilterTest, FftFilterEqualsDirectConvolutionAcrossBlocks)
{
    struct Case
    {
        // The expected length is the smallest power of two holding block + taps - 1: 160 + 146 - 1
        // = 305 gives 512, 64 + 64 - 1 = 127 gives 128, and 1 gives 1.
        uint32_t block, taps, fftLength;
    } cases[] = {{160, 146, 512}, {64, 64, 128}, {1, 1, 1}};
    for (const Case& c : cases)
    {
        ZelTestAllocator allocator;
        ZelAudioFftFilter filter;
        ASSERT_NE(nullptr, ZelAudioFftFilterConstruct(&filter, c.block, c.taps, allocator.get()));
        EXPECT_EQ(c.fftLength, filter.fftLength);
        std::mt19937 random(c.block);
        std::uniform_real_distribution<float> uniform(-1, 1);
        std::vector<float> taps(c.taps), signal(3 * c.block);
        for (float& v : taps)
            v = uniform(random);
        for (float& v : signal)
            v = uniform(random);
        EXPECT_FALSE(ZelAudioFftFilterSetFilter(&filter, taps.data(), c.taps + 1));
        ASSERT_TRUE(ZelAudioFftFilterSetFilter(&filter, taps.data(), c.taps));
        std::vector<float> out = signal;
        // A refused call must leave both the data and the filter history alone, or the comparison
        // below would fail.
        EXPECT_FALSE(ZelAudioFftFilterProcess(&filter, out.data(), c.block + 1));
        for (uint32_t b = 0; b < 3; ++b)
            ASSERT_TRUE(ZelAudioFftFilterProcess(&filter, out.data() + b * c.block, c.block));
        for (size_t i = 0; i < signal.size(); ++i)
        {
            double sum = 0;
            // k <= i treats samples before the start as zero. With more than one tap, sums early
            // in a block reach into the block before it, which tests the carried history.
            for (size_t k = 0; k < taps.size() && k <= i; ++k)
                sum += taps[k] * signal[i - k];
            ASSERT_NEAR(sum, out[i], 1e-4) << c.block << " " << i;
        }
        ZelAudioFftFilterDestruct(&filter);
    }
    ZelAudioFftFilter filter;
    ZelTestAllocator allocator;
    EXPECT_EQ(nullptr, ZelAudioFftFilterConstruct(&filter, 160, 0, allocator.get()));
}

TEST_F(ZelAudioFilterTest, QmfSplitsAndRebuildsWithHaarFilters)
{
    ZelTestAllocator allocator;
    ZelAudioQMF qmf;
    EXPECT_EQ(nullptr, ZelAudioQMFConstruct(&qmf, 31, allocator.get()));
    ASSERT_NE(nullptr, ZelAudioQMFConstruct(&qmf, 2, allocator.get()));
    // Analysis turns each input pair into one value per band: (1, 3) gives low 0.5 * 1 + 0.5 * 3 =
    // 2 and high -0.5 * 1 + 0.5 * 3 = 1, and (5, -1) gives 2 and -3.
    const float h0[] = {0.5f, 0.5f}, h1[] = {-0.5f, 0.5f}, g0[] = {1, 1}, g1[] = {1, -1};
    EXPECT_FALSE(ZelAudioQMFSetFilters(&qmf, h0, h1, g0, g1, 4));
    ASSERT_TRUE(ZelAudioQMFSetFilters(&qmf, h0, h1, g0, g1, 2));
    EXPECT_FLOAT_EQ(1.0f, qmf.dcGain);
    const float in[] = {1, 3, 2, 2, 5, -1};
    float low[3], high[3], out[6];
    ASSERT_EQ(3u, ZelAudioQMFAnalysis(&qmf, in, low, high, 6));
    EXPECT_FLOAT_EQ(2.0f, low[0]);
    EXPECT_FLOAT_EQ(1.0f, high[0]);
    EXPECT_FLOAT_EQ(2.0f, low[2]);
    EXPECT_FLOAT_EQ(-3.0f, high[2]);
    // The count is per band, so 3 gives 6 samples. The first pair returns as 2 - 1 = 1 and 2 + 1 =
    // 3.
    ASSERT_EQ(6u, ZelAudioQMFSynthesis(&qmf, low, high, out, 3));
    /* The odd halves come first: low - high, then low + high. */
    const float rebuilt[] = {1, 3, 2, 2, 5, -1};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(rebuilt[i], out[i]) << i;
    ZelAudioQMFDestruct(&qmf);
}

// Writes one array per line. Nine significant digits are enough to read a float back exactly.
void WriteLine_(FILE* file, const float* values, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        fprintf(file, i ? " %.9g" : "%.9g", (double)values[i]);
    fprintf(file, "\n");
}

/* Writes filter inputs and outputs for the reference comparison run by CTest; skipped elsewhere. */
TEST_F(ZelAudioFilterTest, WritesReferenceFiles)
{
    const char* dir = getenv("ZEL_AUDIO_REFERENCE_DIR");
    if (dir == nullptr)
        GTEST_SKIP() << "ZEL_AUDIO_REFERENCE_DIR not set";
    ZelTestAllocator allocator;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> input(2000);
    for (float& v : input)
        v = uniform(random);

    /* The gain control's high-pass sets: gain, then b0 b1 b2 a0 a1 a2. */
    const float sets[4][7] = {{0.9201f, 1, -2, 1, 1, -1.8837f, 0.8465f},
                              {0.9460f, 1, -2, 1, 1, -1.8890f, 0.8949f},
                              {0.9592f, 1, -2, 1, 1, -1.9167f, 0.9201f},
                              {0.9726f, 1, -2, 1, 1, -1.9445f, 0.9460f}};
    FILE* file = fopen((std::string(dir) + "/cascade.txt").c_str(), "w");
    ASSERT_NE(nullptr, file);
    // Three lines per set: the seven values, the input, the output. With one section the gain is
    // applied whole.
    for (const auto& set : sets)
    {
        ZelAudioBiquadCascade cascade;
        ASSERT_NE(nullptr, ZelAudioBiquadCascadeConstruct(&cascade, 1, 1, allocator.get()));
        ZelAudioBiquadCascadeSetCoefficients(&cascade, set[0], set + 1);
        std::vector<float> output = input;
        ZelAudioBiquadCascadeProcess(&cascade, output.data(), 1000);
        ZelAudioBiquadCascadeProcess(&cascade, output.data() + 1000, 1000);
        WriteLine_(file, set, 7);
        WriteLine_(file, input.data(), input.size());
        WriteLine_(file, output.data(), output.size());
        ZelAudioBiquadCascadeDestruct(&cascade);
    }
    fclose(file);

    file = fopen((std::string(dir) + "/hamming.txt").c_str(), "w");
    ASSERT_NE(nullptr, file);
    for (uint32_t n : {5u, 128u, 384u})
    {
        ZelAudioProcessingWindow window;
        ASSERT_NE(nullptr, ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_HAMMING, n, allocator.get()));
        WriteLine_(file, window.values, n);
        ZelAudioProcessingWindowDestruct(&window);
    }
    fclose(file);

    file = fopen((std::string(dir) + "/fftfilter.txt").c_str(), "w");
    ASSERT_NE(nullptr, file);
    ZelAudioFftFilter filter;
    ASSERT_NE(nullptr, ZelAudioFftFilterConstruct(&filter, 160, 146, allocator.get()));
    std::vector<float> taps(input.begin(), input.begin() + 146);
    ASSERT_TRUE(ZelAudioFftFilterSetFilter(&filter, taps.data(), 146));
    // Samples 200 to 839, clear of the 146 used as taps. output starts as a copy because filtering
    // works in place and the unfiltered blocks are written too.
    std::vector<float> blocks(input.begin() + 200, input.begin() + 200 + 4 * 160), output = blocks;
    for (int b = 0; b < 4; ++b)
        ASSERT_TRUE(ZelAudioFftFilterProcess(&filter, output.data() + b * 160, 160));
    WriteLine_(file, taps.data(), taps.size());
    WriteLine_(file, blocks.data(), blocks.size());
    WriteLine_(file, output.data(), output.size());
    ZelAudioFftFilterDestruct(&filter);
    fclose(file);
}

} // namespace QUILO_UNITY_ID
} // namespace
