/*
 * Tests the audio stream as a buffer between inserted and pulled frames, alone and attached to a
 * mixer that activates it. A stream must be started before it takes frames, and its debug file
 * setting may only change while it is stopped. Time comes from a stepped clock that the fixture
 * moves with each insert, so charging can be followed without waiting. The debug file tests run in
 * a temporary working folder, because the stream writes its files relative to the current one, and
 * they read back the counts stored in them.
 */
#include "audio/ZelAudioStream.h"

#include "Zel/Os/tests/ZelLogCapture.h"
#include "Zel/Os/tests/ZelTestAllocator.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioMixer.h"
#include "audio/tests/ZelAudioPlaybackTestSupport.h"

#include <fstream>
#include <sys/stat.h>

namespace
{
namespace QUILO_UNITY_ID
{

// ZelTime counts nanoseconds, so this is one millisecond.
const ZelTime kMs = 1000000;

class ZelAudioStreamTest : public ZelAudioTest
{
protected:
    ZelAudioSteppedClock clock;
    ZelMediaFormat in16 = ZelAudioTestFormat("in16");

    ZelBool Insert(ZelAudioStream* stream, int64_t elapsedMs)
    {
        ZelAudioTestFrame frame;
        ZelAudioTestMakeFrame(&frame, "in16", 16000, 1, 20, elapsedMs, 1000);
        // The clock moves by one frame length before each insert, also when the stream then
        // refuses the frame. Three inserts in a row therefore happen at 0, 20 and 40 ms counted
        // from the first.
        clock.Step(20 * kMs);
        return ZelAudioStreamInsertAudioFrame(stream, &frame);
    }
};

/* Runs the body in a fresh working folder. */
struct InTempDir
{
    // As a member it is destroyed after the destructor body, so the process has already left the
    // folder when it is removed.
    ZelAudioTempDir dir;
    char previous[4096];
    InTempDir()
    {
        EXPECT_NE(getcwd(previous, sizeof(previous)), nullptr);
        EXPECT_EQ(chdir(dir.path.c_str()), 0);
    }
    ~InTempDir() { EXPECT_EQ(chdir(previous), 0); }
};

// Reads the count that heads a debug file: four bytes, lowest first, so 44, 1, 0, 0 gives 44 + 256
// = 300. A file that is absent or shorter than four bytes gives UINT32_MAX, which keeps it apart
// from a file with a count of 0. The size is set in either case.
uint32_t CountAt(const std::string& path, size_t* size)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *size = bytes.size();
    if (bytes.size() < 4)
        return UINT32_MAX;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // The top byte is cast before the shift, since a value of 128 or more shifted by 24 would not
    // fit in an int.
    return b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
}

TEST_F(ZelAudioStreamTest, RefusesBadDurationsSecondStartsAndStoppedInserts)
{
    ZelAudioStream stream;
    ASSERT_NE(ZelAudioStreamConstruct(&stream, nullptr, ZEL_TRUE, "s", ZelAllocatorGetDefault()), nullptr);
    ZelLogCapture log(gZelAudioStreamLogCategory, {ZEL_LOGLEVEL_ERROR, ZEL_LOGLEVEL_WARNING});
    // Before the first start there is no buffer: inserting is refused, and both a pull and the
    // statistics give null.
    EXPECT_FALSE(Insert(&stream, 20));
    EXPECT_EQ(ZelAudioStreamGetAudioFrame(&stream), nullptr);
    EXPECT_EQ(ZelAudioStreamGetStatistics(&stream), nullptr);
    EXPECT_FALSE(ZelAudioStreamStart(&stream, 16000, 1, &in16, ZEL_FALSE, 15 * kMs));
    EXPECT_EQ(ZelAudioTestCount(log.Messages(), "Stream s: duration should be a multiple of 10ms"), 1u);
    // The refused start with 15 ms leaves the stream stopped, so a valid start still works on the
    // same object.
    ASSERT_TRUE(ZelAudioStreamStart(&stream, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    EXPECT_FALSE(ZelAudioStreamStart(&stream, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    EXPECT_EQ(ZelAudioTestCount(log.Messages(), "Stream s has is already started."), 1u);
    EXPECT_FALSE(ZelAudioStreamSetDebugFiles(&stream, ZEL_TRUE));
    ZelAudioStreamStop(&stream);
    EXPECT_FALSE(Insert(&stream, 40));
    ZelAudioStreamDestruct(&stream);
}

TEST_F(ZelAudioStreamTest, ActivatesOnTheFirstInsertAfterCharging)
{
    ZelAudioMixer mixer;
    ASSERT_NE(ZelAudioMixerConstruct(&mixer, "m", ZEL_FALSE, ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelAudioMixerStart(&mixer, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    ZelAudioStream stream;
    // The stream is handed over unconstructed; adding it sets it up and ties it to the mixer, but
    // the test still destructs it.
    ASSERT_NE(ZelAudioMixerAddStream(&mixer, &stream, ZEL_TRUE, "s"), nullptr);
    /* T1 is 40 ms after the first insert: the third 20 ms frame ends charging. */
    const bool activeAfter[] = {false, false, true};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(Insert(&stream, 20 + 20 * i));
        EXPECT_EQ((bool)ZelAudioMixerIsStreamActive(&mixer, &stream), activeAfter[i]) << i;
    }
    EXPECT_EQ(ZelVectorSize(&static_cast<ZelAudioMixerImpl*>(mixer.object)->active), 1u);
    EXPECT_EQ(ZelAudioStreamGetBufferedDuration(&stream), 0); /* nothing pulled yet: nothing published */
    EXPECT_NE(ZelAudioMixerGetFrame(&mixer), nullptr);
    // Three frames of 20 ms went in and the mixer's pull took one out, which leaves 40 ms. The
    // figure is refreshed by the pull and not by the inserts.
    EXPECT_EQ(ZelAudioStreamGetBufferedDuration(&stream), 40 * kMs);
    EXPECT_EQ(ZelAudioStreamGetTargetDuration(&stream), 60 * kMs);

    /* A stream outliving its mixer skips activation. */
    ZelAudioMixerDestruct(&mixer);
    // Clears the flag left from the mixer's time, so that the check after the inserts can only see
    // a new activation.
    ZelAudioStreamSetActive(&stream, ZEL_FALSE);
    // Being accepted shows that the stream was no longer running, as a start on a running stream
    // is refused.
    ASSERT_TRUE(ZelAudioStreamStart(&stream, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    // Four inserts are one more than ended charging above, so the stream has had its chance to
    // activate.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(Insert(&stream, 100 + 20 * i));
    EXPECT_FALSE(ZelAudioStreamIsActive(&stream));
    ZelAudioStreamDestruct(&stream);
}

TEST_F(ZelAudioStreamTest, DebugFilesCountInsertsAndPulls)
{
    InTempDir here;
    ZelAudioStream stream;
    /* A remote's name never leaves the folder. */
    ASSERT_NE(ZelAudioStreamConstruct(&stream, nullptr, ZEL_FALSE, "../peer/1", ZelAllocatorGetDefault()), nullptr);
    // Has to come before the start, and it outlasts a stop: the second start below writes files
    // again without another call.
    ASSERT_TRUE(ZelAudioStreamSetDebugFiles(&stream, ZEL_TRUE));
    ASSERT_TRUE(ZelAudioStreamStart(&stream, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Insert(&stream, 20 + 20 * i));
    int filled = 0;
    // Five pulls meet three buffered frames, so the last two return null.
    for (int i = 0; i < 5; ++i)
        filled += ZelAudioStreamGetAudioFrame(&stream) != nullptr;
    EXPECT_EQ(filled, 3);
    ZelAudioStreamStop(&stream);
    size_t size = 0;
    // In the file name the leading dot and both slashes of "../peer/1" have become underscores;
    // the second dot is harmless inside a name and stays.
    EXPECT_EQ(CountAt(here.dir.File("_._peer_1_input.zel"), &size), 3u);
    EXPECT_EQ(size, 4u + 3 * 22);
    // Empty pulls are recorded too, with a record as long as a filled one: 4 + 5 * 33 = 169 bytes
    // for five pulls of which three gave a frame.
    EXPECT_EQ(CountAt(here.dir.File("_._peer_1_output.zel"), &size), 5u);
    EXPECT_EQ(size, 4u + 5 * 33);

    /* Counts restart with every start. */
    ASSERT_TRUE(ZelAudioStreamStart(&stream, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    ASSERT_TRUE(Insert(&stream, 200));
    ZelAudioStreamStop(&stream);
    EXPECT_EQ(CountAt(here.dir.File("_._peer_1_input.zel"), &size), 1u);
    // No pull happened after the restart, yet the file must exist with a written count of 0; a
    // missing one would read as UINT32_MAX.
    EXPECT_EQ(CountAt(here.dir.File("_._peer_1_output.zel"), &size), 0u);
    ZelAudioStreamDestruct(&stream);
}

TEST_F(ZelAudioStreamTest, DebugFileThatCannotBeOpenedIsLoggedAndSkipped)
{
    InTempDir here;
    // A folder already bearing the file's name makes the open fail whatever rights the test runs
    // with, which removing write permission would not do for root.
    ASSERT_EQ(mkdir(here.dir.File("blocked_input.zel").c_str(), 0700), 0);
    ZelAudioStream stream;
    ASSERT_NE(ZelAudioStreamConstruct(&stream, nullptr, ZEL_FALSE, "blocked", ZelAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(ZelAudioStreamSetDebugFiles(&stream, ZEL_TRUE));
    ZelLogCapture log(gZelAudioStreamLogCategory, {ZEL_LOGLEVEL_ERROR});
    ASSERT_TRUE(ZelAudioStreamStart(&stream, 16000, 1, &in16, ZEL_FALSE, 20 * kMs));
    EXPECT_EQ(ZelAudioTestCount(log.Messages(), "unable to open debug file blocked_input.zel"), 1u);
    ASSERT_TRUE(Insert(&stream, 20));
    EXPECT_NE(ZelAudioStreamGetAudioFrame(&stream), nullptr);
    ZelAudioStreamStop(&stream);
    size_t size = 0;
    // Only the input file is lost; the output file is still opened and counts the pull.
    EXPECT_EQ(CountAt(here.dir.File("blocked_output.zel"), &size), 1u);
    ZelAudioStreamDestruct(&stream);
}

/* A start whose debug writer cannot be set up fails and leaves the stream stopped; every other
   allocation failure of a start also fails it, or (a debug file that does not open) is skipped. */
TEST_F(ZelAudioStreamTest, StartFailsWhenTheDebugFilesCannotBeSet)
{
    InTempDir here;
    ZelTestAllocator allocator;
    ZelAudioStream stream;
    ASSERT_NE(ZelAudioStreamConstruct(&stream, nullptr, ZEL_FALSE, "w", allocator.get()), nullptr);
    ASSERT_TRUE(ZelAudioStreamSetDebugFiles(&stream, ZEL_TRUE));
    bool writerFailed = false, started = false;
    // Each round lets the allocator fail at a later point, so the sweep walks the failure through
    // the allocations of a start. It ends at the first start that both succeeds and logs no error.
    // 500 is only a bound against looping forever.
    for (int n = 0; n < 500 && !started; ++n)
    {
        SCOPED_TRACE(n);
        ZelLogCapture log(gZelAudioStreamLogCategory, {ZEL_LOGLEVEL_ERROR});
        allocator.FailAfter(n);
        const ZelBool ok = ZelAudioStreamStart(&stream, 16000, 1, &in16, ZEL_FALSE, 20 * kMs);
        // Healed before the checks, so that they and the stop do not run into the planned failure.
        allocator.Heal();
        const bool writer = ZelAudioTestCount(log.Messages(), "Stream w unable to set debug files") > 0;
        writerFailed = writerFailed || writer;
        if (writer)
            EXPECT_FALSE(ok);
        // Statistics exist exactly when the start succeeded, so a failed start may not leave a
        // half built buffer behind.
        EXPECT_EQ(ok != ZEL_FALSE, ZelAudioStreamGetStatistics(&stream) != nullptr);
        if (!ok)
            EXPECT_FALSE(Insert(&stream, 20));
        // Success alone does not end the sweep: a start that skipped an unopened debug file also
        // succeeds, but has logged it.
        started = ok && log.Messages().empty();
        // Without this stop the next round would be refused as already started and would test
        // nothing.
        ZelAudioStreamStop(&stream);
    }
    EXPECT_TRUE(started);
    // Guards the test itself: if no round hit the writer's setup, the check for it above would
    // never have run.
    EXPECT_TRUE(writerFailed);
    ZelAudioStreamDestruct(&stream);
}

} // namespace QUILO_UNITY_ID
} // namespace
