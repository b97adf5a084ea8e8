/*
 * Runs the playback device and the capturer against a real PulseAudio server and checks them from
 * outside, with command-line tools that record, play, list streams and measure. A global
 * environment starts that server once before the tests, and the fixture sets up and takes down the
 * audio modules around each device test. Sound goes into the "micfeed" sink to reach the "mic"
 * source, and out through "spk" to be recorded from its monitor or heard again as "echo". Captured
 * frames arrive in a callback that gathers them under a mutex, and the tests read them under the
 * same lock. The server is shared state, so a test that changes a volume has to put it back. The
 * last test needs no device and checks the arithmetic of a late capture loop.
 */
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Os/tests/ZelLogCapture.h"
#include "audio/ZelAudio.h"
#include "audio/ZelAudioToneGenerator.h"
#include "devices/ZelAudioCapturer.h"
#include "devices/ZelAudioPlaybackDevice.h"
#include "devices/Platform/ZelAudioPulse.h"
#include "devices/tests/ZelDevicesTestFiles.h"
#include "audio/tests/ZelAudioTestSupport.h"
#include "tests/devices/PulseServerFixture.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
/* The sound server's client library is not built for ThreadSanitizer: its own locking inside is
   not seen, and what it reports there is not ours. */
extern "C" const char* __tsan_default_suppressions()
{
    // One suppression to a line, each matched as a pattern against the names in a report's stack.
    // The second carries a version in its name, so it matches only a library file of that version.
    return "race:libpulse.so.0\nrace:libpulsecommon-16.1.so\n";
}
#endif
#endif

namespace
{
namespace QUILO_UNITY_ID
{

// A fatal failure in SetUp makes the test framework skip the tests, so a server that does not come
// up gives one clear message instead of a failure in each test.
class PulseEnvironment_ : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(PulseTestServer().Start()) << "pulseaudio did not come up"; }
    void TearDown() override { PulseTestServer().Stop(); }
};

// Registered while static objects are initialised, so it is in place before the tests are run. The
// framework takes ownership and deletes the environment itself, so nothing here may delete it.
const ::testing::Environment* const gEnvironment_ = ::testing::AddGlobalTestEnvironment(new PulseEnvironment_);

class PulseDevicesTest : public ::testing::Test
{
protected:
    // The audio layer comes up before the playback and capture modules, and TearDown goes through
    // them in the reverse order. A failed assertion here skips the test body, but TearDown still
    // runs.
    void SetUp() override
    {
        ASSERT_TRUE(ZelAudioInitialize());
        ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
        ASSERT_TRUE(ZelAudioCapturerInitialize());
    }
    void TearDown() override
    {
        ZelAudioCapturerUninitialize();
        ZelAudioPlaybackDeviceUninitialize();
        ZelAudioUninitialize();
    }
    // The name serves as both the first and the third text of the description, and must be one the
    // server knows as a sink or source. The caller owns the result and destructs it once the
    // devices made from it are gone.
    static ZelAudioDeviceDescription Describe(const char* name)
    {
        ZelAudioDeviceDescription d;
        ZelAudioDeviceDescriptionConstruct(&d, name, "null", name, 0, ZelAllocatorGetDefault());
        return d;
    }
};

// The digit goes from the tone generator through the sink to its monitor, from there into a raw
// file, and a DTMF decoder then has to find it. This shows that the sound really left the device,
// which the state of the device alone would not.
TEST_F(PulseDevicesTest, ATonePlayedOnTheSpeakerIsHeardAsItsDigit)
{
    ZelAudioDeviceDescription d = Describe("spk");
    ZelAudioPlaybackDevice device;
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &d, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device));
    EXPECT_GT(ZelAudioPlaybackDeviceGetSampleRate(&device), 0u);
    /* Recorded from before the tone to half a second of sound after it, counted in recorded sound
       rather than in time: a loaded machine starts the recorder and runs the sound threads late. A
       stream listed on the server proves nothing, the fixture's remapped sources being streams on
       the monitors. No assertion returns while the device plays: its thread would outlive the test. */
    const std::string raw = PulseTestServer().Dir() + "/dtmf.raw";
    // One channel of 16-bit samples: 22050 samples of 2 bytes are 44100 bytes a second, so the
    // half second waited for below is 22050 bytes. The decoder expects this same raw format, so
    // the rate here, the recorder's arguments and the decoder belong together.
    const uint64_t bytesPerSecond = 22050 * 2;
    auto recorded = [&raw]
    {
        // A file not yet created counts as zero bytes, so polling can begin before the recorder
        // has opened it.
        std::error_code missing;
        const uintmax_t size = std::filesystem::file_size(raw, missing);
        return missing ? 0 : (uint64_t)size;
    };
    e2e::Process recorder;
    // The first bytes in the file show that the recorder is connected. Without this wait the tone
    // could be over before recording begins.
    const bool recording =
        recorder.Start({"parec", "-d", "spk.monitor", "--raw", "--format=s16le", "--rate=22050", "--channels=1"},
                       "/dev/null", raw, "/dev/null") &&
        recorder.WaitUntil([&] { return recorded() > 0; }, 60);
    EXPECT_TRUE(recording) << "parec never recorded";
    bool played = false;
    if (recording && ZelAudioPlaybackDevicePlayTone(&device, '5', 600))
    {
        // The tone is played by the device's own thread, so its end is polled for. The generator
        // being done does not mean the server has passed on the last samples, hence the further
        // half second: with 88200 bytes recorded at this point, the wait goes on until 110250.
        const bool over = Eventually_([&] { return !ZelAudioToneGeneratorIsActive(&device.toneGenerator); });
        const uint64_t end = recorded() + bytesPerSecond / 2;
        played = over && recorder.WaitUntil([&] { return recorded() >= end; }, 60);
    }
    EXPECT_TRUE(played) << "the tone and half a second after it recorded";
    recorder.Stop();
    // An incomplete recording has already failed the test, and decoding it would only add
    // misleading failures.
    if (played)
    {
        const std::string text = ZelAudioRun("multimon-ng -q -a DTMF -t raw " + raw + " 2>/dev/null");
        EXPECT_NE(std::string::npos, text.find("DTMF: 5")) << text;
        std::istringstream lines(text);
        // The search above proves the digit was heard, and this loop that nothing else was. A gap
        // in the sound could split the tone and give a second line with the same digit, which
        // passes, while a wrong digit fails.
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ("DTMF: 5", line) << "nothing but the one digit";
    }
    ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioDeviceDescriptionDestruct(&d);
}

// The two directions are checked against the server's own tool: the speaker's volume is set
// through the device and read with pactl, the microphone's is set with pactl and read through the
// capturer. A value merely remembered inside the device would not pass.
TEST_F(PulseDevicesTest, MasterVolumesAreTheEndpointsVolumes)
{
    ZelAudioDeviceDescription spk = Describe("spk");
    ZelAudioDeviceDescription mic = Describe("mic");
    ZelAudioPlaybackDevice device;
    ZelAudioCapturer capturer;
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &spk, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &mic, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelAudioPlaybackDeviceSetMasterVolume(&device, 75));
    EXPECT_NE(std::string::npos, ZelAudioRun("pactl get-sink-volume spk").find("75%"));
    uint32_t percent = 0;
    ASSERT_TRUE(ZelAudioPlaybackDeviceGetMasterVolume(&device, &percent));
    EXPECT_EQ(75u, percent);
    ZelAudioRun("pactl set-source-volume mic 40%");
    ASSERT_TRUE(ZelAudioCapturerGetMasterVolume(&capturer, &percent));
    EXPECT_EQ(40u, percent);
    /* A level between two percents reads as the lower one; a percent set reads back as itself
       although the server's volume steps are not whole percents. */
    ZelAudioRun("pactl set-source-volume mic 49800");
    ASSERT_TRUE(ZelAudioCapturerGetMasterVolume(&capturer, &percent));
    EXPECT_EQ(75u, percent) << "49800 of 65536 is 75.99%";
    // These values are sensitive to rounding. One percent is 655.36 of 65536 steps: stored as 655
    // it would read back as 0, since reading rounds down, while 656 reads as 1. In the same way 29
    // percent is 19005.44, and 19005 would read as 28.
    for (uint32_t set : {1u, 29u, 57u, 58u, 99u})
    {
        ASSERT_TRUE(ZelAudioPlaybackDeviceSetMasterVolume(&device, set));
        ASSERT_TRUE(ZelAudioPlaybackDeviceGetMasterVolume(&device, &percent));
        EXPECT_EQ(set, percent);
    }
    // Back to full volume on both endpoints, because the server keeps the levels for the tests
    // that follow, and some of them measure loudness.
    ZelAudioRun("pactl set-source-volume mic 100%");
    ZelAudioPlaybackDeviceSetMasterVolume(&device, 100);
    for (uint32_t mode : {0u, 1u, 2u})
        EXPECT_FALSE(ZelAudioPlaybackDeviceSetMode(&device, mode));
    ZelAudioDeviceDescription monitor = Describe("spk.monitor");
    ZelAudioCapturer refused;
    // The construction is expected to fail, so there is no capturer to destruct afterwards, only
    // its description.
    EXPECT_EQ(nullptr, ZelAudioCapturerConstruct(&refused, &monitor, ZelAllocatorGetDefault()))
        << "a sink's monitor is no microphone";
    ZelAudioDeviceDescriptionDestruct(&monitor);
    ZelAudioCapturerDestruct(&capturer);
    ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioDeviceDescriptionDestruct(&mic);
    ZelAudioDeviceDescriptionDestruct(&spk);
}

// What a capturer delivered, filled by OnHeard_ and read by the tests. Energies and speech marks
// get one entry per packet, while the samples of the packets are joined end to end, so packet p is
// found by its length. It must outlive the callbacks, since the capturer is given its address.
struct Heard_
{
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<int32_t> energies;
    std::vector<bool> speech;
    // The rate of the latest packet; zero means that none has come yet.
    uint32_t rate = 0;
};

// Works only for capturers started with the "fl32" format and one channel, since it reads the
// buffer as floats and takes the number of samples as its length. The last argument is the Heard_
// that was handed to the start.
void OnHeard_(ZelAudioCapturer*, ZelAudioFrame* frame, void* data)
{
    Heard_* h = static_cast<Heard_*>(data);
    std::lock_guard<std::mutex> hold(h->mutex);
    const float* s = static_cast<const float*>(ZelAudioFrameGetBuffer(frame));
    h->samples.insert(h->samples.end(), s, s + ZelAudioFrameGetNumberOfSamples(frame));
    h->energies.push_back(ZelAudioFrameGetEnergy(frame));
    ZelBool speech = ZEL_FALSE;
    ZelAudioFrameGetSpeechDetected(frame, &speech);
    h->speech.push_back(speech != 0);
    h->rate = ZelAudioFrameGetSampleRate(frame);
}

TEST_F(PulseDevicesTest, AToneIntoTheMicrophoneReachesTheCapturerUnchanged)
{
    const std::string wav = PulseTestServer().Dir() + "/tone.wav";
    // Three seconds of 1000 Hz at half amplitude, in a format other than the one captured: 48000
    // Hz stereo here, 32000 Hz mono there. The capture path therefore has to convert both rate and
    // channels without changing pitch or level.
    ASSERT_EQ(0, system(("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 3 sine 1000 vol 0.5 2>/dev/null").c_str()));
    ZelAudioDeviceDescription mic = Describe("mic");
    ZelAudioCapturer capturer;
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &mic, ZelAllocatorGetDefault()));
    // With the processing chain bypassed, the level that comes out can be compared with the level
    // of the file.
    ASSERT_TRUE(ZelAudioCapturerSetSignalType(&capturer, 1));
    Heard_ heard;
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    // Set up before the start, so that warnings from the first packets are caught as well.
    ZelLogCapture warnings(ZelLogFindCategory("ZelAudioCapturerCoreAudio"), {ZEL_LOGLEVEL_WARNING});
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 32000, 1, &fl32, 20, OnHeard_, &heard));
    std::thread player([&] { ZelAudioRun("paplay -d micfeed " + wav); });
    player.join();
    ZelAudioCapturerStop(&capturer);
    /* The server's count of what is at hand takes in the packet being read. */
    for (const std::string& line : warnings.Messages())
        EXPECT_EQ(std::string::npos, line.find("Frames mismatch")) << line;
    // Held to the end of the test, over the capturer's destruct too. That rests on the stop above:
    // a callback still to come would wait for this mutex.
    std::lock_guard<std::mutex> hold(heard.mutex);
    EXPECT_EQ(32000u, heard.rate);
    /* Packet by packet, so that a late wake-up of the loaded machine does not blur the result:
       the median of the packets that carry the tone. */
    ASSERT_GT(heard.energies.size(), 100u);
    std::vector<double> frequencies;
    std::vector<int32_t> energies;
    for (size_t p = 0; p < heard.energies.size(); ++p)
    {
        // Leaves out the silence before and after the tone. A sine of amplitude 0.5 has an RMS of
        // about 0.354, or -9 dB, so packets with the tone lie far above this limit.
        if (heard.energies[p] < -30)
            continue;
        size_t crossings = 0;
        // 20 ms at 32000 Hz are 640 samples, so packet 2 covers samples 1280 to 1919. Starting one
        // later keeps both samples of a pair inside the packet, and a jump between packets is not
        // counted as a crossing.
        for (size_t i = p * 640 + 1; i < (p + 1) * 640; ++i)
            crossings += (heard.samples[i - 1] < 0) != (heard.samples[i] < 0);
        // A sine crosses zero twice a period: about 40 crossings in 0.02 s give 40 / 2 / 0.02 =
        // 1000 Hz. One crossing more or less shifts the result by 25 Hz, so the tolerance of 50 Hz
        // below allows for two.
        frequencies.push_back(crossings / 2.0 / 0.02);
        energies.push_back(heard.energies[p]);
    }
    ASSERT_GT(frequencies.size(), 50u) << "about three seconds of tone";
    std::sort(frequencies.begin(), frequencies.end());
    std::sort(energies.begin(), energies.end());
    EXPECT_NEAR(1000.0, frequencies[frequencies.size() / 2], 50.0);
    // Measures the second second of the first channel, well inside the tone. The stat effect
    // writes to standard error, so that has to be redirected to be read.
    const std::string stat = ZelAudioRun("sox " + wav + " -n trim 1 1 remix 1 stat 2>&1");
    const size_t at = stat.find("RMS     amplitude:");
    ASSERT_NE(std::string::npos, at) << stat;
    const double rms = atof(stat.c_str() + at + strlen("RMS     amplitude:"));
    // The energy of a packet is compared as decibels relative to full scale, so the linear RMS is
    // converted first: 0.354 becomes about -9.
    EXPECT_NEAR(20.0 * log10(rms), energies[energies.size() / 2], 1.0);
    ZelAudioCapturerDestruct(&capturer);
    ZelAudioDeviceDescriptionDestruct(&mic);
}

/* A tone asked for just before the device goes, while the sound server's threads and the device's
   own are at work (ThreadSanitizer watches). */
/* The microphone's stream is opened with the capturer and kept, corked, between a stop and the
   next start; only the destruct closes it. */
TEST_F(PulseDevicesTest, TheCapturersStreamLivesFromConstructToDestruct)
{
    /* The server's own remapping streams read sources too: only the streams named after the device count. */
    auto corked = []
    {
        const std::string list = ZelAudioRun("pactl list source-outputs");
        size_t count = 0, yes = 0;
        for (size_t at = list.find("Source Output #"); at != std::string::npos;)
        {
            // A block reaches from one heading to the next, or to the end of the text. The search
            // begins one character on, or it would find the same heading again and never advance.
            const size_t end = list.find("Source Output #", at + 1);
            const std::string block =
                list.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (block.find("media.name = \"mic\"") != std::string::npos)
            {
                ++count;
                yes += block.find("Corked: yes") != std::string::npos;
            }
            at = end;
        }
        // First the number of the device's streams, then how many of them are corked: (1, 1) is an
        // open but idle stream, (1, 0) one that delivers.
        return std::make_pair(count, yes);
    };
    ASSERT_EQ(0u, corked().first) << "no stream on the server before the capturer";
    ZelAudioDeviceDescription mic = Describe("mic");
    ZelAudioCapturer capturer;
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &mic, ZelAllocatorGetDefault()));
    // Compared at once, without waiting: the stream has to be on the server, corked, by the time
    // the construct returns. The check after each stop is as strict, while start and destruct are
    // given time to take effect.
    EXPECT_EQ(std::make_pair(size_t{1}, size_t{1}), corked()) << "opened, not delivering";
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    // The second run shows that a stream kept through a stop delivers again. Each run has its own
    // Heard_, so packets of the first cannot satisfy the second, and the stop has to come before
    // it goes out of scope.
    for (int run = 0; run < 2; ++run)
    {
        Heard_ heard;
        ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 32000, 1, &fl32, 20, OnHeard_, &heard)) << run;
        EXPECT_TRUE(Eventually_([&] { return corked() == std::make_pair(size_t{1}, size_t{0}); })) << run;
        EXPECT_TRUE(Eventually_(
            [&]
            {
                std::lock_guard<std::mutex> hold(heard.mutex);
                return heard.energies.size() >= 5;
            }))
            << "samples flow in run " << run;
        ZelAudioCapturerStop(&capturer);
        EXPECT_EQ(std::make_pair(size_t{1}, size_t{1}), corked()) << "the stop keeps the stream, run " << run;
    }
    ZelAudioCapturerDestruct(&capturer);
    EXPECT_TRUE(Eventually_([&] { return corked().first == 0; })) << "the destruct closes it";
    ZelAudioDeviceDescriptionDestruct(&mic);
}

// Neither device is stopped before its destruct, which therefore has to end the running threads
// and the 200 ms tone by itself. The round is repeated because a clash between threads depends on
// timing.
TEST_F(PulseDevicesTest, DevicesDestroyedRightAfterATone)
{
    ZelAudioDeviceDescription spk = Describe("spk");
    ZelAudioDeviceDescription mic = Describe("mic");
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    for (int i = 0; i < 3; ++i)
    {
        ZelAudioPlaybackDevice device;
        ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &spk, ZelAllocatorGetDefault()));
        EXPECT_TRUE(ZelAudioPlaybackDeviceStart(&device));
        EXPECT_TRUE(ZelAudioPlaybackDevicePlayTone(&device, '1', 200));
        ZelAudioPlaybackDeviceDestruct(&device);

        ZelAudioCapturer capturer;
        ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &mic, ZelAllocatorGetDefault()));
        Heard_ heard;
        EXPECT_TRUE(ZelAudioCapturerStart(&capturer, 32000, 1, &fl32, 20, OnHeard_, &heard));
        // Waits for the first packet, so that the capture thread is known to be at work when the
        // tone is asked for and the destruct follows.
        EXPECT_TRUE(Eventually_([&] {
            std::lock_guard<std::mutex> hold(heard.mutex);
            return !heard.energies.empty();
        }));
        EXPECT_TRUE(ZelAudioCapturerPlayTone(&capturer, '1', 200));
        // Has to end the callbacks before it returns, since the Heard_ they write to goes out of
        // scope right after.
        ZelAudioCapturerDestruct(&capturer);
    }
    ZelAudioDeviceDescriptionDestruct(&mic);
    ZelAudioDeviceDescriptionDestruct(&spk);
}

TEST_F(PulseDevicesTest, SpeechIsMarkedAndTheDebugRecordingsAreWavFiles)
{
    /* A folder of its own each run: the server's folder outlives a repeated run, whose files are not
       this run's. */
    std::string folder = PulseTestServer().Dir() + "/debugXXXXXX";
    // Replaces the six X characters in the string itself, so from here on the folder holds the
    // real name.
    ASSERT_NE(nullptr, mkdtemp(folder.data()));
    const std::string speech = PulseTestServer().Dir() + "/speech.wav";
    ASSERT_EQ(0, system(("espeak-ng -w " + speech +
                         " 'The quick brown fox jumps over the lazy dog. Speech is marked as speech.' 2>/dev/null")
                            .c_str()));
    ZelAudioDeviceDescription mic = Describe("mic");
    ZelAudioDeviceDescription spk = Describe("spk");
    ZelAudioCapturer capturer;
    ZelAudioPlaybackDevice device;
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &mic, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &spk, ZelAllocatorGetDefault()));
    // Joins the two devices, whose names are both looked for in the device info file at the end.
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    /* The recordings write into the working folder. */
    ASSERT_EQ(0, chdir(folder.c_str()));
    ASSERT_TRUE(ZelAudioCapturerEnableAudioDebug(&capturer, ""));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device));
    Heard_ heard;
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 32000, 1, &fl32, 20, OnHeard_, &heard));
    ZelAudioRun("paplay -d micfeed " + speech);
    ZelAudioCapturerStop(&capturer);
    ZelAudioPlaybackDeviceStop(&device);
    // Only after both devices have stopped, since the working folder belongs to the whole process
    // and the recordings depend on it. The speech file is not affected, as its path is absolute.
    ASSERT_EQ(0, chdir(cwd));
    {
        std::lock_guard<std::mutex> hold(heard.mutex);
        const size_t marked = std::count(heard.speech.begin(), heard.speech.end(), true);
        // A low bar on purpose of the measure: the packets before, between and after the words
        // count in the total too. Of 300 packets, more than 30 must be marked.
        EXPECT_GT(marked, heard.speech.size() / 10) << marked << " of " << heard.speech.size();
    }
    size_t wavs = 0;
    std::string info;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        const std::string path = entry.path().string();
        // The length is tested first, because the subtraction is unsigned and would wrap around
        // for a shorter path.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".wav") == 0)
        {
            int status = -1;
            // The tool fails on a file whose header it cannot read, so a zero status shows a
            // readable sound file. The status begins at -1, so a run that does not set it fails
            // too.
            const std::string out = ZelAudioRun("soxi '" + path + "' 2>&1", &status);
            EXPECT_EQ(0, status) << path << "\n" << out;
            ++wavs;
        }
        if (path.find("_device_info.dat") != std::string::npos)
            info = path;
    }
    EXPECT_EQ(6u, wavs) << "five of the capture and the playback's";
    const std::vector<std::string> texts = ZelDevicesTestReadTexts(info);
    // Ends the test here if the count is wrong, since the next lines index into the list.
    ASSERT_EQ(5u, texts.size());
    EXPECT_EQ("mic", texts[0]);
    EXPECT_EQ("spk", texts[1]);
    ZelAudioCapturerDestruct(&capturer);
    ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioDeviceDescriptionDestruct(&spk);
    ZelAudioDeviceDescriptionDestruct(&mic);
}

// The speaker's monitor is the source of "echo", so what the device plays comes straight back to
// the capturers. The processed capture is then compared with an unprocessed one of the same sound,
// which makes the result independent of the absolute level.
TEST_F(PulseDevicesTest, TheEchoOfTheSpeakerIsCancelled)
{
    ZelAudioDeviceDescription spk = Describe("spk");
    ZelAudioDeviceDescription echo = Describe("echo");
    ZelAudioPlaybackDevice device;
    ZelAudioCapturer capturer;
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &spk, ZelAllocatorGetDefault()));
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&capturer, &echo, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelAudioCapturerSetVoiceProcessingComponents(&capturer, 1)) << "no gain control: levels compare";
    /* A second capturer of the same source, its chain bypassed, hears the echo as it comes in. */
    ZelAudioCapturer plain;
    ASSERT_NE(nullptr, ZelAudioCapturerConstruct(&plain, &echo, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelAudioCapturerSetSignalType(&plain, 1));
    ASSERT_TRUE(ZelAudioCapturerRegisterPlaybackDevice(&capturer, &device));
    ASSERT_TRUE(ZelAudioPlaybackDeviceStart(&device));
    const uint32_t rate = ZelAudioPlaybackDeviceGetSampleRate(&device);
    const uint32_t channels = ZelAudioPlaybackDeviceGetNumberOfChannels(&device);
    const std::string speech = PulseTestServer().Dir() + "/far.wav";
    const std::string raw = PulseTestServer().Dir() + "/far.raw";
    // Converted to the device's own rate and channel count, so that the samples can be cut into
    // frames and played as they are.
    ASSERT_EQ(0, system(("espeak-ng -w " + speech +
                         " 'Hello from the far end. This sentence comes back as an echo, and the echo is cancelled.'"
                         " 2>/dev/null && sox " + speech + " -r " + std::to_string(rate) + " -c " +
                         std::to_string(channels) + " -b 16 -e signed-integer -t raw " + raw + " 2>/dev/null")
                            .c_str()));
    std::ifstream in(raw, std::ios::binary);
    // This first pass only finds the size: each byte becomes one element, so 8 bytes give 8
    // elements, and halving leaves room for the 4 samples that the second read fills in. The
    // iterators read from the buffer and leave the stream's state alone, so seeking back works.
    std::vector<int16_t> far((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    far.resize(far.size() / 2);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(far.data()), far.size() * 2);
    ASSERT_GT(far.size(), (size_t)rate * channels);
    ZelAudioPlaybackStream* stream = ZelAudioPlaybackDeviceAddStream(&device, "far", 0);
    ASSERT_NE(nullptr, stream);
    ZelAudioPlaybackStreamSetDejitter(stream, ZEL_FALSE);
    Heard_ heard;
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    Heard_ input;
    ASSERT_TRUE(ZelAudioCapturerStart(&capturer, 32000, 1, &fl32, 20, OnHeard_, &heard));
    ASSERT_TRUE(ZelAudioCapturerStart(&plain, 32000, 1, &fl32, 20, OnHeard_, &input));
    /* Twelve seconds of the sentence over and over, at the pace of a decoder. */
    const uint32_t perFrame = rate / 50 * channels;
    ZelMediaFormat in16;
    ZelMediaFormatConstructCStr(&in16, "in16");
    const auto begin = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < 600; ++i)
    {
        std::vector<int16_t> chunk(perFrame);
        // The sentence repeats without a gap, as the index wraps at its end even within a chunk.
        // The raw file holds whole sample frames, so the channels stay in their order across the
        // wrap.
        for (uint32_t k = 0; k < perFrame; ++k)
            chunk[k] = far[(i * perFrame + k) % far.size()];
        ZelAudioFrame frame;
        ASSERT_NE(nullptr, ZelAudioFrameConstruct(&frame, &in16, chunk.data(), perFrame * 2, perFrame, rate, channels,
                                                  nullptr, ZelAllocatorGetDefault()));
        // The elapsed time is in nanoseconds and goes up by 20 ms a frame, in step with the length
        // of the chunk.
        ZelMediaFrameSetElapsedTimeAndTimestamp(&frame, i * 20000000, 0);
        ZelAudioPlaybackStreamPlayAudioFrame(stream, &frame);
        ZelAudioFrameDestruct(&frame);
        // Each deadline is counted from the beginning, not from the last wake-up, so delays do not
        // add up: after a late frame the next sleep is shorter.
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(20 * (i + 1)));
    }
    ZelAudioCapturerStop(&capturer);
    ZelAudioCapturerStop(&plain);
    ZelAudioPlaybackDeviceStop(&device);
    /* The mean power of the last four seconds. */
    auto tail = [](Heard_& h) {
        std::lock_guard<std::mutex> hold(h.mutex);
        EXPECT_GT(h.samples.size(), 32000u * 8);
        // With 380000 samples the sum starts at 252000 and covers the last 128000. The minimum
        // keeps the unsigned subtraction from wrapping when fewer came, as the expectation above
        // does not end the test.
        const size_t from = h.samples.size() - std::min<size_t>(h.samples.size(), 32000 * 4);
        double power = 0;
        for (size_t i = from; i < h.samples.size(); ++i)
            power += (double)h.samples[i] * h.samples[i];
        return power / std::max<size_t>(1, h.samples.size() - from);
    };
    const double inputPower = tail(input);
    const double outputPower = tail(heard);
    // Without a level to cancel, the ratio below would mean nothing. A mean power above 0.0001 is
    // asked for.
    EXPECT_GT(10.0 * log10(inputPower), -40.0) << "the echo is heard";
    // 20 dB is a hundredfold drop in power, such as from 0.001 to 0.00001. The small floor avoids
    // a division by zero when the output is completely silent. Only the tail is measured, because
    // the canceller needs time to adapt.
    EXPECT_GE(10.0 * log10(inputPower / std::max(outputPower, 1e-12)), 20.0) << "after convergence";
    ZelAudioCapturerDestruct(&plain);
    ZelAudioCapturerDestruct(&capturer);
    ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioDeviceDescriptionDestruct(&echo);
    ZelAudioDeviceDescriptionDestruct(&spk);
}


/* The period the padding lasts is 1000 / (rate / padding) ms, both divisions whole; the loop is behind
   when more than 20 ms beyond it passed since the previous packet. */
TEST(ZelAudioCapturerPulse, FallenBehindIsTheGapBeyondWhatThePaddingLasts)
{
    const ZelTime previous = 5000000000LL, ms = 1000000;
    struct Case
    {
        ZelTime previous;
        // Signed, so that a clock reading earlier than the previous packet can be tried as well.
        int64_t gapMs;
        uint32_t rate, padding, behind;
    };
    // In the first row 48000 / 480 is 100 and 1000 / 100 is 10 ms, so a gap of 31 ms is 21 beyond
    // and is returned whole, not as the 1 ms over the limit. With 48001 frames the inner division
    // gives 0, which must not become a divisor, so the answer is 0.
    const Case cases[] = {
        {previous, 31, 48000, 480, 21}, /* 10 ms of padding */
        {previous, 30, 48000, 480, 0},  /* exactly 20 ms beyond: not yet */
        {previous, 10, 48000, 480, 0},
        {previous, 41, 48000, 960, 21}, /* 20 ms of padding */
        {previous, 40, 44100, 441, 30},
        {previous, 36, 48000, 500, 26}, /* 1000 / (48000 / 500) = 10 ms, both divisions whole */
        {0, 1000, 48000, 480, 0},       /* no previous packet */
        {previous, 1000, 48000, 0, 0},  /* nothing at hand */
        {previous, 1000, 48000, 48001, 0},
        {previous, -100, 48000, 480, 0},
    };
    // The current time is always counted from the fixed start, not from the row's own previous
    // time. The row whose previous time is 0 therefore looks like a gap of 6 seconds, and gives 0
    // only if zero is taken as no packet yet.
    for (const Case& c : cases)
        EXPECT_EQ(c.behind, ZelAudioCapturerFallenBehind_(previous + c.gapMs * ms, c.previous, c.rate, c.padding))
            << c.gapMs << " ms at " << c.rate << " Hz with " << c.padding << " frames";
}

}
}
