#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioRFFT.h"

#include <fftw3.h>

#include <math.h>
#include <random>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioRFFTTest : public ZelAudioTest
{
};

TEST_F(ZelAudioRFFTTest, LengthsArePowersOfTwoUpTo4096)
{
    struct Case
    {
        uint32_t length;
        bool accepted;
    } cases[] = {{3, false}, {100, false}, {8192, false}, {0, false}, {1, true}, {2, true}, {4096, true}};
    for (const Case& c : cases)
    {
        ZelTestAllocator allocator;
        ZelAudioRFFT rfft;
        bool accepted = ZelAudioRFFTConstruct(&rfft, c.length, allocator.get()) != nullptr;
        EXPECT_EQ(c.accepted, accepted) << c.length;
        if (accepted)
            ZelAudioRFFTDestruct(&rfft);
    }
}

TEST_F(ZelAudioRFFTTest, AllocationFailureFreesEverything)
{
    for (int fail = 0; fail < 40; ++fail)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(fail);
        ZelAudioRFFT rfft;
        if (ZelAudioRFFTConstruct(&rfft, 256, allocator.get()) != nullptr)
            ZelAudioRFFTDestruct(&rfft);
    }
}

TEST_F(ZelAudioRFFTTest, StageWithTwiddlesOfTheWrongLengthIsRefused)
{
    ZelAudioRFFT rfft;
    ASSERT_NE(nullptr, ZelAudioRFFTConstruct(&rfft, 64, ZelAllocatorGetDefault()));
    std::vector<float> input(64, 0.5f), output(64);
    for (ZelAudioComplexArray* set : {rfft.forwardTwiddles, rfft.inverseTwiddles})
    {
        const uint32_t kept = set[3].n;
        set[3].n = kept - 1;
        ZelLogCapture log(gZelAudioRfftLogCategory, {ZEL_LOGLEVEL_ERROR});
        EXPECT_FALSE(set == rfft.forwardTwiddles ? ZelAudioRFFTForwardTransform(&rfft, input.data(), 64, output.data())
                                                 : ZelAudioRFFTInverseTransform(&rfft, input.data(), 64, output.data()));
        EXPECT_EQ(std::vector<std::string>{"problem with wkn length"}, log.Messages());
        set[3].n = kept;
    }
    EXPECT_TRUE(ZelAudioRFFTForwardTransform(&rfft, input.data(), 64, output.data()));
    ZelAudioRFFTDestruct(&rfft);
}

TEST_F(ZelAudioRFFTTest, KnownSpectra)
{
    ZelAudioRFFT rfft;
    ASSERT_NE(nullptr, ZelAudioRFFTConstruct(&rfft, 8, ZelAllocatorGetDefault()));
    float impulse[8] = {1}, ones[8] = {1, 1, 1, 1, 1, 1, 1, 1}, out[8];
    ASSERT_TRUE(ZelAudioRFFTForwardTransform(&rfft, impulse, 8, out));
    EXPECT_EQ((std::vector<float>{1, 1, 0, 1, 0, 1, 0, 1}), std::vector<float>(out, out + 8));
    ZelAudioRFFTForwardTransform(&rfft, ones, 8, out);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(i == 0 ? 8.0f : 0.0f, out[i], 1e-6f) << i;
    ZelAudioRFFTSetScaleForward(&rfft, ZEL_TRUE);
    ZelAudioRFFTForwardTransform(&rfft, impulse, 8, out);
    EXPECT_EQ((std::vector<float>{0.125f, 0.125f, 0, 0.125f, 0, 0.125f, 0, 0.125f}), std::vector<float>(out, out + 8));

    /* A wrong length fails and is not counted. */
    EXPECT_FALSE(ZelAudioRFFTForwardTransform(&rfft, ones, 4, out));
    EXPECT_FALSE(ZelAudioRFFTInverseTransform(&rfft, ones, 16, out));
    EXPECT_EQ(3u, rfft.forwardCount);
    EXPECT_EQ(0u, rfft.inverseCount);
    ZelAudioRFFTDestruct(&rfft);
}

/* Our packed layout from FFTW's N/2 + 1 complex bins. */
static std::vector<float> Pack_(const fftwf_complex* bins, uint32_t n)
{
    std::vector<float> packed(n);
    packed[0] = bins[0][0];
    if (n == 1)
        return packed;
    for (uint32_t k = 1; k < n / 2; ++k)
    {
        packed[2 * k - 1] = bins[k][0];
        packed[2 * k] = bins[k][1];
    }
    packed[n - 1] = bins[n / 2][0];
    return packed;
}

TEST_F(ZelAudioRFFTTest, MatchesFftwForEveryLengthBothWays)
{
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (uint32_t n = 2; n <= 4096; n *= 2)
    {
        std::vector<float> x(n), ours(n), back(n);
        for (float& v : x)
            v = uniform(random);
        float* in = fftwf_alloc_real(n);
        fftwf_complex* bins = fftwf_alloc_complex(n / 2 + 1);
        float* out = fftwf_alloc_real(n);
        fftwf_plan forward = fftwf_plan_dft_r2c_1d((int)n, in, bins, FFTW_ESTIMATE);
        fftwf_plan inverse = fftwf_plan_dft_c2r_1d((int)n, bins, out, FFTW_ESTIMATE);
        std::copy(x.begin(), x.end(), in);
        fftwf_execute(forward);
        std::vector<float> expected = Pack_(bins, n);

        ZelAudioRFFT rfft;
        ASSERT_NE(nullptr, ZelAudioRFFTConstruct(&rfft, n, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelAudioRFFTForwardTransform(&rfft, x.data(), n, ours.data()));
        /* Float rounding grows with log2 N and the size of the bins (about sqrt N here). */
        float tolerance = 2e-6f * sqrtf((float)n) * log2f((float)n) + 1e-6f;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(expected[i], ours[i], tolerance) << "N=" << n << " i=" << i;

        /* Inverse of the same spectrum: FFTW's c2r does not divide by N, ours does by default. */
        fftwf_execute(inverse);
        ASSERT_TRUE(ZelAudioRFFTInverseTransform(&rfft, ours.data(), n, back.data()));
        for (uint32_t i = 0; i < n; ++i)
        {
            ASSERT_NEAR(out[i] / (float)n, back[i], 1e-5f) << "N=" << n << " i=" << i;
            ASSERT_NEAR(x[i], back[i], 1e-5f) << "N=" << n << " i=" << i;
        }
        /* With the forward scaled instead, the round trip holds too. */
        ZelAudioRFFTSetScaleForward(&rfft, ZEL_TRUE);
        ZelAudioRFFTForwardTransform(&rfft, x.data(), n, ours.data());
        ZelAudioRFFTInverseTransform(&rfft, ours.data(), n, back.data());
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_NEAR(x[i], back[i], 1e-5f) << "scaled forward, N=" << n << " i=" << i;

        ZelAudioRFFTDestruct(&rfft);
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(in);
        fftwf_free(bins);
        fftwf_free(out);
    }
}

} // namespace QUILO_UNITY_ID
} // namespace
