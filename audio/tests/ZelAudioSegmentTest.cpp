/*
 * Tests the audio segment, which carries one frame of samples through windowing, transform, power,
 * noise estimate and voice decision. Shape checks, packed power and copying are tested on bare
 * segments with numbers small enough to work out by hand. The later tests push segments through
 * Chain_, which owns the transform, window, noise tracker and voice detector that the steps
 * borrow, and the allocator behind them. A segment built from a chain's allocator is destructed
 * before the chain goes out of scope.
 */
#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "ZelAudioTestSupport.h"
#include "audio/ZelAudioSegment.h"

#include <math.h>
#include <string>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

class ZelAudioSegmentTest : public ZelAudioTest
{
};

TEST_F(ZelAudioSegmentTest, ConstructionChecksItsShape)
{
    struct Case
    {
        uint32_t frame, fft, bins, binLength;
        // A refusal is also the exact text expected in the error log, so rewording a message in
        // the segment code breaks this table. The bins * binLength limit is the fft length and not
        // the frame length: 16 * 16 = 256 passes with a frame of 128, 7 * 8 = 56 fits in 64, and 9
        // * 8 = 72 does not.
        const char* refusal; /* none when accepted */
    } cases[] = {{128, 128, 0, 0, nullptr},
                 {128, 256, 16, 16, nullptr},
                 {0, 128, 0, 0, "Audio segment can't have zero framelength."},
                 {128, 64, 0, 0, "Audio segment fft length can't be smaller than framelength."},
                 {96, 96, 0, 0, "Audio segment fft length must be a power of 2."},
                 {64, 64, 7, 8, nullptr},
                 {64, 64, 9, 8, "number of bins * bin length can't be greater than framelength fft."}};
    for (const Case& c : cases)
    {
        // Each shape is tried with and without the dual buffers, so the verdict and the message
        // must not depend on that flag.
        for (ZelBool dual : {ZEL_FALSE, ZEL_TRUE})
        {
            ZelLogCapture log(gZelAudioSegmentLogCategory, {ZEL_LOGLEVEL_ERROR});
            ZelTestAllocator allocator;
            ZelAudioSegment segment;
            bool accepted = ZelAudioSegmentConstruct(&segment, c.frame, c.fft, c.bins, c.binLength, dual,
                                                     allocator.get()) != nullptr;
            EXPECT_EQ(c.refusal == nullptr, accepted) << c.frame << " " << c.fft << " " << c.bins;
            // The whole message list is compared: an accepted shape must log no error, and a
            // refused one exactly one, so no second check may report the same shape again.
            EXPECT_EQ(log.Messages(), c.refusal == nullptr ? std::vector<std::string>{}
                                                           : std::vector<std::string>{c.refusal});
            if (accepted)
                ZelAudioSegmentDestruct(&segment);
        }
    }
    // The shape is valid here, so a null result can only come from the allocator. Each of the
    // settings 0 to 11 must still make the dual segment fail; a construct that needed fewer
    // allocations would succeed at the higher settings and break this loop. A failed segment is
    // not destructed, so construct has to undo its own partial work.
    for (int fail = 0; fail < 12; ++fail)
    {
        ZelTestAllocator allocator;
        allocator.FailAfter(fail);
        ZelAudioSegment segment;
        EXPECT_EQ(nullptr, ZelAudioSegmentConstruct(&segment, 128, 128, 4, 4, ZEL_TRUE, allocator.get()));
    }
}

TEST_F(ZelAudioSegmentTest, PowerWalksThePackedSpectrum)
{
    ZelTestAllocator allocator;
    ZelAudioSegment segment;
    ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&segment, 8, 8, 0, 0, ZEL_FALSE, allocator.get()));
    const float spectrum[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The length must match the fft length: 7 values are refused, 8 are taken.
    EXPECT_FALSE(ZelAudioSegmentSetFrequencyDomainData(&segment, spectrum, 7));
    ASSERT_TRUE(ZelAudioSegmentSetFrequencyDomainData(&segment, spectrum, 8));
    ASSERT_TRUE(ZelAudioSegmentCalculatePower(&segment));
    // An fft of 8 gives 8 / 2 + 1 = 5 power values. The first and last packed floats are the
    // purely real lowest and highest bins, and the floats between are real and imaginary pairs: 1
    // * 1 = 1, then 2 * 2 + 3 * 3 = 13 for the pair (2, 3), and 8 * 8 = 64 at the end.
    const float expected[] = {1, 4 + 9, 16 + 25, 36 + 49, 64};
    for (int k = 0; k < 5; ++k)
        EXPECT_FLOAT_EQ(expected[k], ZelAudioSegmentGetPower(&segment)[k]) << k;

    ZelAudioSegment other;
    ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&other, 8, 16, 0, 0, ZEL_FALSE, allocator.get()));
    // A marker value: if the refused assignment had copied even the plain fields, the 5 would show
    // up in segment.energy below. The old power value 64 must survive as well, so the check has to
    // come before any write.
    other.energy = 5.0f;
    EXPECT_EQ(nullptr, ZelAudioSegmentAssign(&segment, &other));
    EXPECT_FLOAT_EQ(0.0f, segment.energy);
    EXPECT_FLOAT_EQ(64.0f, ZelAudioSegmentGetPower(&segment)[4]);
    ZelAudioSegmentDestruct(&other);

    /* Only a dual segment has the raw buffers: one of each kind is no source for the other. */
    ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&other, 8, 8, 0, 0, ZEL_TRUE, allocator.get()));
    other.energy = 5.0f;
    EXPECT_EQ(nullptr, ZelAudioSegmentAssign(&segment, &other));
    EXPECT_FALSE(segment.dual);
    EXPECT_FLOAT_EQ(0.0f, segment.energy);
    EXPECT_EQ(nullptr, ZelAudioSegmentAssign(&other, &segment));
    EXPECT_TRUE(other.dual);
    ZelAudioSegmentDestruct(&other);

    segment.timeStamp = 42;
    segment.voice = 1;
    // The copy needs no earlier construct, and it takes the time stamp, the voice flag and the
    // computed power along with the shape.
    ASSERT_NE(nullptr, ZelAudioSegmentConstructCopy(&other, &segment));
    EXPECT_EQ(42, ZelAudioSegmentGetTimeStamp(&other));
    EXPECT_EQ(1, ZelAudioSegmentGetVad(&other));
    EXPECT_EQ(std::vector<float>(segment.power, segment.power + 5), std::vector<float>(other.power, other.power + 5));
    ZelAudioSegmentDestruct(&other);
    ZelAudioSegmentDestruct(&segment);
}

struct Chain_
{
    // Declared first and therefore destroyed last, after the destructor body has given back what
    // the other members took from it.
    ZelTestAllocator allocator;
    ZelAudioRFFT fft;
    ZelAudioProcessingWindow window;
    ZelAudioBackgroundNoiseTracker tracker;
    ZelAudioVadInternal vad;
    bool Build()
    {
        // The chain stops at the first failure, so a test must assert the result before it calls
        // Run. The tracker gets 65 bins because a 128 point transform yields 128 / 2 + 1 power
        // values.
        return ZelAudioRFFTConstruct(&fft, 128, allocator.get()) &&
               ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_HAMMING, 128, allocator.get()) &&
               ZelAudioBackgroundNoiseTrackerConstruct(&tracker, 16000, 3, 4, 65, allocator.get()) &&
               ZelAudioVadInternalConstruct(&vad, 16000, 128, 15, allocator.get()) &&
               ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadSpeechBands, 12);
    }
    ~Chain_()
    {
        // Torn down in the reverse order of Build.
        ZelAudioVadInternalDestruct(&vad);
        ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
        ZelAudioProcessingWindowDestruct(&window);
        ZelAudioRFFTDestruct(&fft);
    }
    bool Run(ZelAudioSegment* segment, const float* samples)
    {
        // Each step reads what the one before it left in the segment: the window must be applied
        // before the transform, power needs the spectrum, and noise and voice need the power. The
        // first step that fails ends the run with false.
        return ZelAudioSegmentSetTimeDomainData(segment, samples, 128) && ZelAudioSegmentApplyWindow(segment, &window) &&
               ZelAudioSegmentForwardTransform(segment, &fft) && ZelAudioSegmentCalculatePower(segment) &&
               ZelAudioSegmentCalculateNoisePower(segment, &tracker) && ZelAudioSegmentCalculateVad(segment, &vad);
    }
};

TEST_F(ZelAudioSegmentTest, SilentSegmentLeavesEverythingZero)
{
    Chain_ chain;
    ASSERT_TRUE(chain.Build());
    ZelAudioSegment segment;
    ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&segment, 128, 128, 0, 0, ZEL_FALSE, chain.allocator.get()));
    std::vector<float> zeros(128, 0.0f);
    // The flag is set by hand before Run, as the steps are not expected to find out by themselves
    // that the samples are zero.
    segment.silent = 1; /* the owner sees the zeros */
    ASSERT_TRUE(chain.Run(&segment, zeros.data()));
    for (uint32_t k = 0; k < 128; ++k)
        ASSERT_EQ(0.0f, segment.spectrum[k]) << k;
    for (uint32_t k = 0; k < 65; ++k)
    {
        ASSERT_EQ(0.0f, segment.power[k]) << k;
        ASSERT_EQ(0.0f, ZelAudioSegmentGetNoisePower(&segment)[k]) << k;
    }
    EXPECT_EQ(0, ZelAudioSegmentGetVad(&segment));
    EXPECT_EQ(0.0f, ZelAudioSegmentGetVadLevel(&segment));
    ASSERT_TRUE(ZelAudioSegmentInverseTransform(&segment, &chain.fft));
    for (uint32_t k = 0; k < 128; ++k)
        ASSERT_EQ(0.0f, segment.timeData[k]) << k;
    EXPECT_EQ(0u, chain.tracker.frameCount); /* silence never reaches the tracker */
    ZelAudioSegmentDestruct(&segment);
}

TEST_F(ZelAudioSegmentTest, ToneOverQuietNoiseIsVoiceAndTransformsBack)
{
    Chain_ chain;
    ASSERT_TRUE(chain.Build());
    ZelAudioSegment segment;
    ASSERT_NE(nullptr, ZelAudioSegmentConstruct(&segment, 128, 128, 0, 0, ZEL_FALSE, chain.allocator.get()));
    uint32_t seed = 1;
    std::vector<float> samples(128);
    uint64_t n = 0;
    // The generator state and n live outside the lambda, so noise and tone phase run on from frame
    // to frame. seed >> 8 leaves 24 bits, which a float holds exactly; the quotient lies in [0,
    // 1), so the noise stays within 0.001 of zero. At 16000 Hz the 1000 Hz tone repeats every 16
    // samples, eight periods to a frame.
    auto fill = [&](float toneAmplitude) {
        for (float& s : samples)
        {
            seed = seed * 1664525u + 1013904223u;
            float noise = ((float)(seed >> 8) / 16777216.0f - 0.5f) * 0.002f;
            s = noise + toneAmplitude * sinf(2.0f * 3.14159265f * 1000.0f * (float)n++ / 16000.0f);
        }
    };
    // 200 frames of 8 ms give the tracker 1.6 s of plain noise to settle on. Only against that
    // floor can the single loud frame that follows, at 300 times the noise amplitude, be judged.
    for (int i = 0; i < 200; ++i)
    {
        fill(0.0f);
        ASSERT_TRUE(chain.Run(&segment, samples.data()));
    }
    EXPECT_EQ(0, ZelAudioSegmentGetVad(&segment));
    fill(0.3f);
    ASSERT_TRUE(chain.Run(&segment, samples.data()));
    EXPECT_EQ(1, ZelAudioSegmentGetVad(&segment));
    EXPECT_GT(ZelAudioSegmentGetVadLevel(&segment), 20.0f);
    ASSERT_TRUE(ZelAudioSegmentInverseTransform(&segment, &chain.fft));
    // The window is not undone by the inverse transform, so the result is compared with the
    // windowed input and not with the raw samples.
    for (uint32_t k = 0; k < 128; ++k)
        ASSERT_NEAR(samples[k] * chain.window.values[k], segment.timeData[k], 1e-4) << k;
    ZelAudioSegmentDestruct(&segment);
}

} // namespace QUILO_UNITY_ID
} // namespace
