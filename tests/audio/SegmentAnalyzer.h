/*
 * Runs one window of a signal at a time through the library's segment steps: windowing, transform,
 * power, noise power and voice decision. The constructor sets up the stages, Analyse refills the
 * single segment, and callers read results from its fields or through Power. The noise tracker and
 * voice detector are kept between calls, so segments belong in time order, with end advanced by
 * hop.
 */
#ifndef TESTS_AUDIO_SEGMENTANALYZER_H
#define TESTS_AUDIO_SEGMENTANALYZER_H

/* Cuts a signal into dual 8 ms segments every 4 ms, as the capture chain does, with the voice
   detector's decision on each. Shared by the audio end-to-end tests. */

#include "audio/ZelAudioSegment.h"

#include <gtest/gtest.h>

#include <vector>

struct SegmentAnalyzer
{
    uint32_t rate, length, hop;
    ZelAudioRFFT fft;
    ZelAudioProcessingWindow window;
    ZelAudioBackgroundNoiseTracker tracker;
    ZelAudioVadInternal vad;
    ZelAudioSegment segment;
    /* At 16000 Hz length is 128 samples, hop 64, and the tracker gets 65 bins. The checks are
       EXPECT because gtest's ASSERT returns from the function, which a constructor doesn't allow;
       a failed stage is recorded and construction goes on. */
    explicit SegmentAnalyzer(uint32_t r) : rate(r), length(r / 125), hop(r / 250)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        EXPECT_NE(nullptr, ZelAudioRFFTConstruct(&fft, length, a));
        EXPECT_NE(nullptr, ZelAudioProcessingWindowConstruct(&window, ZEL_AUDIO_WINDOW_SINE, length, a));
        EXPECT_NE(nullptr, ZelAudioBackgroundNoiseTrackerConstruct(&tracker, rate, 3, 4, length / 2 + 1, a));
        EXPECT_NE(nullptr, ZelAudioVadInternalConstruct(&vad, rate, length, 15, a));
        EXPECT_TRUE(ZelAudioVadInternalSetBandInfo(&vad, kZelAudioVadSpeechBands, 12));
        EXPECT_NE(nullptr, ZelAudioSegmentConstruct(&segment, length, length, 0, 0, ZEL_TRUE, a));
    }
    ~SegmentAnalyzer()
    {
        ZelAudioSegmentDestruct(&segment);
        ZelAudioVadInternalDestruct(&vad);
        ZelAudioBackgroundNoiseTrackerDestruct(&tracker);
        ZelAudioProcessingWindowDestruct(&window);
        ZelAudioRFFTDestruct(&fft);
    }
    /* The destructor releases each stage, so a copy would release the same ones twice. */
    SegmentAnalyzer(const SegmentAnalyzer&) = delete;
    SegmentAnalyzer& operator=(const SegmentAnalyzer&) = delete;
    /* The segment ending at sample end; returns its spectral power. */
    double Analyse(const std::vector<float>& x, size_t end)
    {
        /* end must be at least length and at most x.size(), as nothing checks it here. */
        const float* samples = x.data() + end - length;
        /* Only exact zeros count as silent; the loop stops at the first other sample. */
        bool silent = true;
        for (uint32_t i = 0; i < length && silent; ++i)
            silent = samples[i] == 0.0f;
        segment.silent = silent;
        /* The && chain fixes the order and skips the remaining steps after a failure, which is
           recorded while Power still returns a value. */
        EXPECT_TRUE(ZelAudioSegmentSetTimeDomainData(&segment, samples, length) &&
                    ZelAudioSegmentApplyWindow(&segment, &window) &&
                    ZelAudioSegmentForwardTransform(&segment, &fft) &&
                    ZelAudioSegmentCalculatePower(&segment) &&
                    ZelAudioSegmentCalculateNoisePower(&segment, &tracker) &&
                    ZelAudioSegmentCalculateVad(&segment, &vad));
        return Power();
    }
    double Power() const
    {
        /* Reads what the last Analyse left in the segment; the sum is not divided by length. */
        double sum = 0.0;
        for (uint32_t i = 0; i < length; ++i)
            sum += (double)segment.spectrum[i] * segment.spectrum[i];
        return sum;
    }
};

#endif
