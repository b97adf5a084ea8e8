#ifndef AUDIO_TESTS_ZELAUDIOTESTSUPPORT_H
#define AUDIO_TESTS_ZELAUDIOTESTSUPPORT_H

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioFrame.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

/* Starts the audio module for the test and stops it afterwards. */
class ZelAudioTest : public ::testing::Test
{
protected:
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
        char pattern[] = "/tmp/zelaudio-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~ZelAudioTempDir()
    {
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
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    int rc = pclose(pipe);
    if (status != nullptr)
        *status = rc;
    return out;
}

#endif
