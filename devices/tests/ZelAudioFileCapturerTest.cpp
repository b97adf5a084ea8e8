/*
 * Tests of a capturer that reads a sound file and hands it out as timed packets, like a
 * microphone. Each test has sox write a one-second tone into a temporary directory, starts the
 * capturer on it and lets the two callbacks record what arrives in FilePackets_. The test thread
 * waits on that record's condition variable for the end of the file, stops the capturer and then
 * checks the record.
 */
#include "devices/tests/ZelDevicesTestSupport.h"

#include "Zel/Ice/ZelMediaFrame.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>

namespace
{
namespace QUILO_UNITY_ID
{

// The vectors grow together, one entry per packet, so one index describes the same packet in each
// of them. The mutex guards all of it, as the callbacks write while the test waits.
struct FilePackets_
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ZelTime> elapsed;
    std::vector<int32_t> energy;
    std::vector<bool> speech;
    std::vector<uint32_t> samples;
    std::vector<bool> silent;
    uint32_t ends = 0;
    // Marks where the file's own packets stop and those of a pause or a second pass begin.
    size_t packetsAtFirstEnd = 0;

    // done is called with the mutex held, so it may read the fields directly and must not lock
    // again. The result is false if it still does not hold after 30 seconds.
    template <typename P>
    bool Wait(P done)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(30), done);
    }
};

void OnFilePacket_(ZelAudioFileCapturer*, ZelAudioFrame* frame, void* data)
{
    FilePackets_* p = static_cast<FilePackets_*>(data);
    std::lock_guard<std::mutex> hold(p->mutex);
    p->elapsed.push_back(ZelMediaFrameGetElapsedTime(frame));
    p->energy.push_back(ZelAudioFrameGetEnergy(frame));
    // Preset to true, so a false in the record can only have been written by the getter.
    ZelBool speech = ZEL_TRUE;
    ZelAudioFrameGetSpeechDetected(frame, &speech);
    p->speech.push_back(speech != 0);
    p->samples.push_back(ZelAudioFrameGetNumberOfSamples(frame));
    const uint8_t* bytes = static_cast<const uint8_t*>(ZelAudioFrameGetBuffer(frame));
    // Zero is all zero bytes in 16-bit and in float samples alike, so one test serves both
    // formats. A packet without data would count as silent too.
    p->silent.push_back(std::all_of(bytes, bytes + ZelAudioFrameGetDataSize(frame), [](uint8_t b) { return b == 0; }));
    p->changed.notify_all();
}

void OnFileEnd_(ZelAudioFileCapturer*, void* data)
{
    FilePackets_* p = static_cast<FilePackets_*>(data);
    std::lock_guard<std::mutex> hold(p->mutex);
    // The old value is compared, so only the first end since ends was last zero stores the packet
    // count.
    if (p->ends++ == 0)
        p->packetsAtFirstEnd = p->elapsed.size();
    p->changed.notify_all();
}

class ZelAudioFileCapturerTest : public ZelDevicesTest
{
protected:
    void SetUp() override
    {
        ZelDevicesTest::SetUp();
        ASSERT_NE(nullptr, ZelAudioFileCapturerConstruct(&capturer_, ZelAllocatorGetDefault()));
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zelfilecapturer-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
    }
    void TearDown() override
    {
        ZelAudioFileCapturerDestruct(&capturer_);
        std::filesystem::remove_all(dir_);
        ZelDevicesTest::TearDown();
    }
    /* One second of a 440 Hz tone at 16 kHz mono made by sox, in the given encoding. */
    std::string MakeWav(const char* encoding)
    {
        // The name is the same for each encoding, so a second call in one test would replace the
        // first file. The error output of sox is dropped; a missing sox shows only as a non-zero
        // status.
        const std::string path = dir_ + "/tone.wav";
        const std::string command = "sox -n -r 16000 -c 1 " + std::string(encoding) + " " + path +
                                    " synth 1 sine 440 vol 0.5 2>/dev/null";
        EXPECT_EQ(0, system(command.c_str()));
        return path;
    }
    ZelAudioFileCapturer capturer_;
    FilePackets_ packets_;
    std::string dir_;
};

TEST_F(ZelAudioFileCapturerTest, AOneSecondFileGivesFiftyPacketsThenEnds)
{
    const std::string wav = MakeWav("-e signed-integer -b 16");
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    EXPECT_FALSE(ZelAudioFileCapturerStart(&capturer_, wav.c_str(), OnFilePacket_, OnFileEnd_, 25, &in16, ZEL_FALSE, 0,
                                           &packets_));
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, wav.c_str(), OnFilePacket_, OnFileEnd_, 20, &in16, ZEL_FALSE, 0,
                                          &packets_));
    EXPECT_FALSE(ZelAudioFileCapturerStart(&capturer_, wav.c_str(), OnFilePacket_, OnFileEnd_, 20, &in16, ZEL_FALSE,
                                           0, &packets_))
        << "already running";
    ASSERT_TRUE(packets_.Wait([&] { return packets_.ends == 1; }));
    // Stopped before the mutex is taken, as a callback still in progress needs that mutex to
    // finish.
    ZelAudioFileCapturerStop(&capturer_);
    std::lock_guard<std::mutex> hold(packets_.mutex);
    EXPECT_EQ(50u, packets_.elapsed.size()) << "nothing after the end without loop";
    // One second in 20 ms packets makes 50, each of 16000 * 0.02 = 320 samples; the last one, i =
    // 49, starts at 980000000 ns.
    for (size_t i = 0; i < packets_.elapsed.size(); ++i)
    {
        EXPECT_EQ((ZelTime)i * 20000000, packets_.elapsed[i]) << i;
        EXPECT_EQ(320u, packets_.samples[i]);
        EXPECT_FALSE(packets_.speech[i]) << "16-bit files carry no voice decision";
    }
    EXPECT_FALSE(packets_.silent[10]);
}

TEST_F(ZelAudioFileCapturerTest, LoopsAndStopsDuringAPause)
{
    const std::string wav = MakeWav("-e floating-point -b 32");
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    // 30 ms does not divide a second evenly: 33 packets cover 990 ms and 10 ms are left. The test
    // therefore waits for ends and does not count packets.
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, wav.c_str(), OnFilePacket_, OnFileEnd_, 30, &fl32, ZEL_TRUE, 0,
                                          &packets_));
    ASSERT_TRUE(packets_.Wait([&] { return packets_.ends == 2; })) << "a loop without pause restarts at once";
    ZelAudioFileCapturerStop(&capturer_);
    // Only the end count is reset; the vectors keep the first run's packets. The next end then
    // counts as a first one and stores a new packetsAtFirstEnd. With 70 packets kept and 50 more
    // from the file it becomes 120, and the wait below asks for at least 122, two of them from the
    // pause.
    packets_.ends = 0;
    ASSERT_TRUE(ZelAudioFileCapturerStart(&capturer_, wav.c_str(), OnFilePacket_, OnFileEnd_, 20, &fl32, ZEL_TRUE,
                                          3600, &packets_));
    ASSERT_TRUE(packets_.Wait([&] { return packets_.ends == 1 && packets_.elapsed.size() > packets_.packetsAtFirstEnd + 1; }));
    const auto stopAt = std::chrono::steady_clock::now();
    ZelAudioFileCapturerStop(&capturer_);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(5)) << "the pause does not hold Stop";
    std::lock_guard<std::mutex> hold(packets_.mutex);
    EXPECT_TRUE(packets_.silent.back()) << "the pause is silence";
    EXPECT_FALSE(packets_.speech.back());
}

}
}
