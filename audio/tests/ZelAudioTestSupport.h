/*
 * Shared helpers for the audio tests: a fixture that brackets each test with module start and
 * stop, a temporary folder, a way to run outside commands, and makers of frames and noise. The
 * folder and the frame collection clean up in their destructors, so a test that leaves early
 * through a failed assertion still releases them.
 */
#ifndef AUDIO_TESTS_ZELAUDIOTESTSUPPORT_H
#define AUDIO_TESTS_ZELAUDIOTESTSUPPORT_H

#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioFrame.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

/* Starts the audio module for the test and stops it afterwards. */
class ZelAudioTest : public ::testing::Test
{
protected:
    /* A failed assertion here is fatal, so gtest skips the test body and no test runs on a module
       that did not start. */
    void SetUp() override { ASSERT_TRUE(ZelAudioInitialize()); }
    void TearDown() override { ZelAudioUninitialize(); }
};

inline ZelMediaFormat ZelAudioTestFormat(const char* text)
{
    ZelMediaFormat format;
    ZelMediaFormatConstructCStr(&format, text);
    return format;
}

/* A fresh folder under the system's temporary folder, removed with its files. */
struct ZelAudioTempDir
{
    std::string path;
    ZelAudioTempDir()
    {
        /* An array and not a pointer to the literal, because mkdtemp writes the chosen name over
           the X characters. */
        char pattern[] = "/tmp/zelaudio-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~ZelAudioTempDir()
    {
        /* The path is empty when no folder was made, and then nothing is removed. The negation
           uses the result of system, as some compilers warn about an ignored result despite the
           cast to void. */
        if (!path.empty())
            (void)!system(("rm -rf '" + path + "'").c_str());
    }
    std::string File(const std::string& name) const { return path + "/" + name; }
};

/* Standard output of a command, and its exit status. */
inline std::string ZelAudioRun(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    /* Appending by length keeps zero bytes, so binary output arrives whole. Reading to the end
       before pclose also keeps the command from blocking on a full pipe. */
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    int rc = pclose(pipe);
    if (status != nullptr)
        *status = rc;
    return out;
}

/* Mono "fl32" frames a test makes; Clear destroys them (before the test checks its allocator). */
class ZelAudioTestFrames
{
public:
    explicit ZelAudioTestFrames(ZelAllocator* allocator) : allocator_(allocator) {}
    ~ZelAudioTestFrames() { Clear(); }
    /* The collection keeps ownership: the pointer is valid until Clear or the destructor. The
       timestamp serves as the elapsed time too. */
    ZelAudioFrame* Make(const std::vector<float>& samples, int64_t timestamp, uint32_t rate = 16000)
    {
        ZelMediaFormat format = ZelAudioTestFormat("fl32");
        ZelAudioFrame* frame = new ZelAudioFrame;
        EXPECT_NE(nullptr, ZelAudioFrameConstruct(frame, &format, samples.data(), samples.size() * sizeof(float),
                                                  samples.size(), rate, 1, nullptr, allocator_));
        ZelMediaFrameSetElapsedTimeAndTimestamp(frame, timestamp, timestamp);
        frames_.push_back(frame);
        return frame;
    }
    void Clear()
    {
        for (ZelAudioFrame* f : frames_)
        {
            ZelAudioFrameDestruct(f);
            delete f;
        }
        /* Emptying the list makes a second Clear harmless, as when the destructor runs after an
           explicit one. */
        frames_.clear();
    }

private:
    ZelAllocator* allocator_;
    std::vector<ZelAudioFrame*> frames_;
};

inline std::vector<float> ZelAudioTestSamples(const ZelAudioFrame* frame)
{
    /* The buffer is read as floats without looking at the format, so this suits mono "fl32" frames
       only. */
    const float* p = static_cast<const float*>(ZelAudioFrameGetBuffer(frame));
    return std::vector<float>(p, p + ZelAudioFrameGetNumberOfSamples(frame));
}

/* Deterministic uniform noise at the given amplitude. */
inline std::vector<float> ZelAudioTestNoise(uint32_t n, float amplitude, uint32_t* state)
{
    std::vector<float> x(n);
    for (float& v : x)
    {
        *state = *state * 1664525u + 1013904223u;
        /* 24 bits fit a float exactly, and the result lies in [-amplitude, amplitude). From state
           0 the next state is 1013904223, which gives about -0.528 times the amplitude. The caller
           keeps the state, so further calls continue the sequence. */
        v = amplitude * ((float)(*state >> 8) / (float)(1u << 24) * 2.0f - 1.0f);
    }
    return x;
}

#endif
