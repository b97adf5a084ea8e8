#ifndef TESTS_AUDIO_ECHOHARNESSTEST_H
#define TESTS_AUDIO_ECHOHARNESSTEST_H

/* The fixture of the echo end-to-end tests: the audio module started, and a temporary folder for
   the speech and noise the harness makes, removed afterwards. */

#include "audio/ZelAudio.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <unistd.h>

class EchoHarnessTest : public ::testing::Test
{
protected:
    std::string dir;
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        char pattern[] = "/tmp/echoharness-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(nullptr, made);
        dir = made;
    }
    void TearDown() override
    {
        if (!dir.empty())
            (void)!system(("rm -rf '" + dir + "'").c_str());
        ZelAudioUninitialize();
    }
};

#endif
