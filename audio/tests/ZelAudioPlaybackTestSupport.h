/*
 * Gives playback tests a clock they move by hand and frames filled with one sample value.
 * ZelAudioSteppedClock installs its reader on construction and passes nullptr on destruction,
 * while ZelAudioTestFrame owns a frame that ZelAudioTestMakeFrame can refill. ZelAudioTestCount
 * counts the log messages that contain a text.
 */
#ifndef AUDIO_TESTS_ZELAUDIOPLAYBACKTESTSUPPORT_H
#define AUDIO_TESTS_ZELAUDIOPLAYBACKTESTSUPPORT_H

#include "audio/Platform/ZelAudioPlatformClock.h"
#include "audio/tests/ZelAudioTestSupport.h"

#include <atomic>
#include <vector>

/* The performance counter stands still until the test steps it. */
struct ZelAudioSteppedClock
{
    /* The time lives in one function-local static because the installed reader is a plain function
       without an object. Two clocks alive at once would therefore share and overwrite the same
       time. */
    static std::atomic<ZelTime>& Now()
    {
        static std::atomic<ZelTime> now{1000000000};
        return now;
    }
    static ZelTime Read() { return Now().load(); }
    ZelAudioSteppedClock()
    {
        Now().store(1000000000);
        ZelAudioPlatformSetClock(Read);
    }
    ~ZelAudioSteppedClock() { ZelAudioPlatformSetClock(nullptr); }
    void Set(ZelTime t) { Now().store(t); }
    void Step(ZelTime t) { Now().fetch_add(t); }
};

/* An owned frame handle. */
struct ZelAudioTestFrame
{
    ZelAudioFrame frame;
    ZelAudioTestFrame() { ZelAudioFrameConstructDefault(&frame, ZelAllocatorGetDefault()); }
    ZelAudioTestFrame(const ZelAudioTestFrame&) = delete;
    ZelAudioTestFrame& operator=(const ZelAudioTestFrame&) = delete;
    ~ZelAudioTestFrame() { ZelAudioFrameDestruct(&frame); }
    /* Lets &frame be passed straight to the C functions; the wrapper's own address needs
       std::addressof. */
    ZelAudioFrame* operator&() { return &frame; }
};

/* A frame of ms milliseconds, every sample value (scaled to ±1.0 for "fl32"), with an elapsed time
   when elapsedMs is not negative. */
inline void ZelAudioTestMakeFrame(ZelAudioFrame* out, const char* format, uint32_t rate, uint32_t channels,
                                  uint32_t ms, int64_t elapsedMs, double value)
{
    ZelMediaFormat f = ZelAudioTestFormat(format);
    /* Multiplying before dividing keeps rates such as 44100 exact: 44100 x 10 / 1000 = 441 samples
       per channel. */
    const uint32_t samples = rate * ms / 1000 * channels;
    const bool isFloat = ZelAudioFormatGetBytesPerSample(&f) == 4;
    std::vector<float> floats(samples, (float)value);
    std::vector<int16_t> shorts(samples, (int16_t)value);
    /* The old content is released before the new frame is built over it, so out must already hold
       a constructed frame. */
    ZelAudioFrameDestruct(out);
    ASSERT_NE(ZelAudioFrameConstruct(out, &f, isFloat ? (const void*)floats.data() : (const void*)shorts.data(),
                                     samples * ZelAudioFormatGetBytesPerSample(&f), samples, rate, channels, nullptr,
                                     ZelAllocatorGetDefault()),
              nullptr);
    if (elapsedMs >= 0)
        ZelMediaFrameSetElapsedTimeAndTimestamp(out, elapsedMs * 1000000, 0);
}

inline size_t ZelAudioTestCount(const std::vector<std::string>& messages, const char* part)
{
    size_t n = 0;
    for (const std::string& m : messages)
        n += m.find(part) != std::string::npos;
    return n;
}

#endif
