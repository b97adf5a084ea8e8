/*
 * Checks a remote microphone on its way through a local speaker to a playback device. One test
 * feeds a sine in real time, records the sound server's monitor and measures the level that comes
 * out; the other sets the delays of three streams by hand and checks their average. Adding or
 * removing a speaker takes effect once the fake endpoint's jobs have run, so both tests run them
 * before they look at devices or streams. The participant functions defined first replace the real
 * ones for the whole program.
 */
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloRemoteMicrophoneImpl.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "audio/ZelAudio.h"
#include "devices/ZelAudioPlaybackDevice.h"
#include "devices/ZelAudioPlaybackStream.h"
#include "tests/devices/PulseServerFixture.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <string.h>
#include <thread>
#include <utility>
#include <vector>

/* The participant: a handle over its display name, whose source bookkeeping the sound tests leave alone. */
extern "C" const ZelString* QuiloParticipantGetName(const QuiloParticipant* participant)
{
    // The handle's object is the name string itself, as both tests construct it. A participant
    // made around anything else would be misread here.
    return static_cast<const ZelString*>(participant->object);
}

ZelBool QuiloParticipantUpdateDynamicSources(const QuiloParticipant*)
{
    return ZEL_TRUE;
}

ZelBool QuiloParticipantUpdateStaticSourceCount(const QuiloParticipant*, ZelBool)
{
    return ZEL_TRUE;
}

ZelBool QuiloParticipantUpdateVideoSinkConstraints(const QuiloParticipant*, uint32_t, uint32_t, int64_t,
                                                   const ZelRemoteSource*)
{
    return ZEL_TRUE;
}

ZelBool QuiloParticipantRemoveVideoSinkConstraints(const QuiloParticipant*, const char*)
{
    return ZEL_TRUE;
}

namespace
{
namespace QUILO_UNITY_ID
{

// Runs when the last reference to the participant goes. The string's contents and its memory are
// released separately, and the allocator is not needed because the string came from new.
void DeleteName(void* object, ZelAllocator*)
{
    ZelString* name = static_cast<ZelString*>(object);
    ZelStringDestruct(name);
    delete name;
}

/* The magnitude of one frequency in a block (Goertzel), as the amplitude of a sine. */
double ToneAmplitude(const float* samples, size_t n, double frequency, double rate)
{
    // The phase step per sample. For 1 kHz at 48 kHz it is 2 pi / 48, and a block of 4800 samples
    // holds exactly 100 periods, so no partial period blurs the result.
    const double w = 2 * M_PI * frequency / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double s0 = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // For a sine of amplitude A this comes to (A * n / 2) squared, which the last line turns back
    // into A: 0.25 over 4800 samples gives a root of 600, and 2 * 600 / 4800 = 0.25. Rounding can
    // leave a tiny negative power, so it is held at 0 before the root. n must not be 0.
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / (double)n;
}

// A sine of amplitude A gives A / sqrt(2), so 0.25 gives about 0.177. The sum is divided by n,
// which must not be 0.
double Rms(const float* samples, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (double)samples[i] * samples[i];
    return std::sqrt(sum / (double)n);
}

/* A mono float recording read as it grows, in 100 ms blocks from its second second on (the jitter
   buffer fills meanwhile). A block is whole when none of its 5 ms slices falls below half of its
   loudest: a quieter slice is a dropout, where the stream ran dry because a loaded machine did not
   run the sound threads in time, and it says nothing of the level played. */
class ToneRecording
{
public:
    struct Block
    {
        // The amplitude at the wanted frequency alone, while rms covers all the sound in the
        // block. Comparing the two tells how pure the tone is.
        double tone;
        double rms;
        bool whole;
    };
    ToneRecording(std::string path, uint32_t rate, double frequency)
        : path_(std::move(path)), rate_(rate), frequency_(frequency), next_(rate)
    {
    }
    /* Takes in what was written since the last call. */
    void Update()
    {
        // Opened at its end, so the position is the size. While the recorder has not yet created
        // the file the position is -1, and the check below returns without touching anything.
        std::ifstream in(path_, std::ios::binary | std::ios::ate);
        const std::streamoff size = in.tellg();
        const std::streamoff have = (std::streamoff)(samples_.size() * sizeof(float));
        if (size < have + (std::streamoff)sizeof(float))
            return;
        // Only complete samples are taken. If 10 new bytes are there, two floats are read and the
        // other 2 bytes wait for the next call, which starts at the byte offset that the stored
        // samples amount to.
        const size_t fresh = (size_t)(size - have) / sizeof(float);
        in.seekg(have);
        samples_.resize(samples_.size() + fresh);
        in.read(reinterpret_cast<char*>(&samples_[samples_.size() - fresh]), (std::streamsize)(fresh * sizeof(float)));
        // At 48 kHz a block is 4800 samples and a slice 240, so 20 slices fill a block. The rate
        // must be a multiple of 200, or the last slice would reach past the block.
        const size_t block = rate_ / 10, slice = rate_ / 200;
        for (; next_ + block <= samples_.size(); next_ += block)
        {
            double loudest = 0, quietest = 1e9;
            // A 5 ms slice holds five full periods of a 1 kHz tone, so the slices of a steady tone
            // are equally loud and a drop to below half stands out. A silent block has a loudest
            // slice of 0 and does not count as whole.
            for (size_t at = next_; at < next_ + block; at += slice)
            {
                const double rms = Rms(&samples_[at], slice);
                loudest = std::max(loudest, rms);
                quietest = std::min(quietest, rms);
            }
            blocks_.push_back({ToneAmplitude(&samples_[next_], block, frequency_, rate_),
                               Rms(&samples_[next_], block), loudest > 0 && quietest >= loudest / 2});
        }
    }
    const std::vector<Block>& Blocks() const { return blocks_; }
    size_t WholeBlocks() const
    {
        return (size_t)std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.whole; });
    }

private:
    std::string path_;
    uint32_t rate_;
    double frequency_;
    // Index of the first sample not yet put into a block. It starts one second in, so it can lie
    // beyond the samples read so far; Update then adds samples but no blocks.
    size_t next_;
    std::vector<float> samples_;
    std::vector<Block> blocks_;
};

TEST(RemoteMicrophoneSound, ARemoteToneIsPlayedAtItsLevel)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
    QuiloEndpoint endpoint;
    QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium);
    QuiloFakeDeviceSetNameOf([](const ZelSharedPtr*, uint32_t) { return std::string("Mic"); });
    ZelAudioDeviceDescription description;
    ZelAudioDeviceDescriptionConstruct(&description, "spk", "null", "spk", 0, ZelAllocatorGetDefault());
    ZelAudioPlaybackDevice device;
    ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&device, &description, ZelAllocatorGetDefault()));
    ZelAudioPlaybackDeviceDisableSpatialAudio(&device);
    QuiloLocalSpeaker speaker;
    ASSERT_NE(nullptr, QuiloLocalSpeakerConstruct(&speaker, &endpoint, &device, ZelAllocatorGetDefault()));

    QuiloRemoteDeviceWorld world;
    QuiloParticipant participant;
    ZelString* name = new ZelString;
    ZelStringConstructCStr(name, "Alice", ZelAllocatorGetDefault());
    ZelSharedPtrConstruct(&participant, name, DeleteName, ZelAllocatorGetDefault());
    ZelRemoteSource source;
    ASSERT_NE(nullptr, world.MakeSource(&source, 1, "mic", "Mic"));
    QuiloRemoteMicrophone microphone;
    ASSERT_NE(nullptr, QuiloRemoteMicrophoneConstruct(&microphone, &participant, &source, ZelAllocatorGetDefault()));
    ASSERT_TRUE(QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speaker, QUILO_REMOTEMICROPHONEMODE_Static));
    // The device is started by the queued jobs, so the check below holds only after they have run.
    QuiloFakeEndpointRunJobs(&endpoint);
    ASSERT_TRUE(ZelAudioPlaybackDeviceIsStarted(&device));
    {
        QuiloLocalSpeakerImpl* impl = QuiloLocalSpeakerImpl_(&speaker);
        ZelSharedPtr stream;
        // The speaker's list holds weak references. A strong one is taken to look at the stream
        // and dropped before the block ends, so the test does not keep the stream alive.
        ASSERT_NE(nullptr, ZelSharedPtrConstructFromWeakPtr(&stream, &ZelListBegin(&impl->streams)->element));
        EXPECT_STREQ("Alice - Mic", ZelStringCStr(QuiloLocalSpeakerStreamGetName(&stream)));
        EXPECT_EQ(1u, QuiloLocalSpeakerStreamGetPlaybackStream_(&stream)->dejitter.load()) << "a remote source";
        ZelSharedPtrDestruct(&stream);
    }

    /* 1 kHz at -12 dBFS, fed as the network would deliver it: a 20 ms frame every 20 ms. */
    const uint32_t rate = 48000, samplesPerFrame = 960;
    // 20 * log10(0.25) is about -12 dB, and 960 samples at 48000 per second last 20 ms.
    const float amplitude = 0.25f;
    const std::string path = PulseTestServer().Dir() + "/tone.raw";
    std::atomic<bool> stop{false};
    std::thread feeder(
        [&]
        {
            ZelMediaFormat fl32;
            ZelMediaFormatConstructCStr(&fl32, "fl32");
            // Counts samples across all frames, so the sine goes on from one frame to the next
            // without a jump in phase.
            uint64_t n = 0;
            auto next = std::chrono::steady_clock::now();
            while (!stop)
            {
                std::vector<float> samples(samplesPerFrame);
                for (float& s : samples)
                    s = amplitude * (float)std::sin(2 * M_PI * 1000.0 * (double)(n++) / rate);
                ZelAudioFrame frame;
                // The buffer size is in bytes, 960 * 4 = 3840 for one channel of floats. The
                // samples are declared before the frame and outlive the feeder's reference to it.
                ZelAudioFrameConstruct(&frame, &fl32, samples.data(), samplesPerFrame * 4, samplesPerFrame, rate, 1,
                                       nullptr, ZelAllocatorGetDefault());
                QuiloRemoteMicrophoneMediaReceived(&microphone, &frame);
                ZelSharedPtrDestruct(&frame);
                // Sleeping until a fixed time keeps the pace whatever the feeding costs: if a
                // frame takes 3 ms, the sleep is 17 ms. After a delay the missed frames follow
                // without a pause until the schedule is met again.
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        });
    /* Recorded until two seconds of whole blocks are in, however long the recorder takes to start
       and however many dropouts a loaded machine causes on the way. No assertion returns before the
       feeder and the devices are stopped: the playback thread would outlive the test's frame. */
    e2e::Process recorder;
    // The result is kept rather than asserted. A return from here would destroy a thread that has
    // not been joined, which ends the whole program.
    const bool started = recorder.Start({"parec", "-d", "spk.monitor", "--raw", "--format=float32le",
                                         "--rate=48000", "--channels=1"},
                                        "/dev/null", path, "/dev/null");
    ToneRecording recording(path, rate, 1000.0);
    auto twoSeconds = [&]
    {
        recording.Update();
        // Twenty blocks of 100 ms make the two seconds. They need not be adjacent, as dropouts
        // between them are not counted.
        return recording.WholeBlocks() >= 20;
    };
    const bool enough = started && recorder.WaitUntil(twoSeconds, 60);
    recorder.Stop();
    stop = true;
    // The feeder uses the microphone by reference, so it must have ended before the microphone is
    // destroyed.
    feeder.join();
    EXPECT_TRUE(enough) << recording.WholeBlocks() << " whole blocks of " << recording.Blocks().size();
    if (enough)
    {
        /* The median whole block speaks for the steady tone. */
        std::vector<double> levels;
        size_t toneBlocks = 0;
        for (const ToneRecording::Block& b : recording.Blocks())
            if (b.whole)
            {
                levels.push_back(b.tone);
                // For a pure sine, amplitude / sqrt(2) equals the rms. The block counts as tone if
                // the 1 kHz part alone reaches more than 90 % of the block's rms.
                toneBlocks += b.tone / std::sqrt(2.0) > 0.9 * b.rms;
            }
        std::sort(levels.begin(), levels.end());
        // There are at least 20 levels here, so the index is valid. With an even number this is
        // the upper of the two middle values.
        const double median = levels[levels.size() / 2];
        EXPECT_GT(toneBlocks, levels.size() / 2) << "mostly the 1 kHz tone";
        // The ratio in decibels is 0 at the fed level. One decibel either way accepts a median
        // from about 0.223 to 0.281.
        EXPECT_NEAR(0.0, 20 * std::log10(median / amplitude), 1.0) << "at the level it was fed";
    }

    // Taking the microphone off the speaker stops the device, again once the jobs have run.
    QuiloRemoteMicrophoneRemoveFromLocalSpeaker(&microphone, &speaker);
    QuiloFakeEndpointRunJobs(&endpoint);
    EXPECT_FALSE(ZelAudioPlaybackDeviceIsStarted(&device));
    QuiloRemoteMicrophoneDestruct(&microphone);
    ZelSharedPtrDestruct(&source);
    ZelSharedPtrDestruct(&participant);
    // The speaker was built on the device and the endpoint, so it is disabled and destroyed first,
    // and its remaining jobs run before the endpoint goes. The device and its description follow,
    // then the modules in reverse order of their start.
    QuiloLocalSpeakerDisable(&speaker);
    QuiloLocalSpeakerDestruct(&speaker);
    QuiloFakeEndpointRunJobs(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
    // The name function is not tied to any object, so it would stay in force for later tests if it
    // were not reset.
    QuiloFakeDeviceSetNameOf(nullptr);
    ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioDeviceDescriptionDestruct(&description);
    ZelAudioPlaybackDeviceUninitialize();
    ZelAudioUninitialize();
    ZelLogUninitialize();
}

/* The playback delay averages the speakers' streams that report one. A started stream that no frame
   reached is never pulled, so its jitter buffer keeps the target the test gives it. */
TEST(RemoteMicrophoneSound, PlaybackDelayAveragesTheStreamsThatReportOne)
{
    ASSERT_TRUE(ZelLogInitialize());
    ASSERT_TRUE(ZelAudioInitialize());
    ASSERT_TRUE(ZelAudioPlaybackDeviceInitialize());
    QuiloEndpoint endpoint;
    QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium);
    QuiloFakeDeviceSetNameOf([](const ZelSharedPtr*, uint32_t) { return std::string("Mic"); });
    ZelAudioDeviceDescription description;
    ZelAudioDeviceDescriptionConstruct(&description, "spk", "null", "spk", 0, ZelAllocatorGetDefault());
    QuiloRemoteDeviceWorld world;
    QuiloParticipant participant;
    ZelString* name = new ZelString;
    ZelStringConstructCStr(name, "Alice", ZelAllocatorGetDefault());
    ZelSharedPtrConstruct(&participant, name, DeleteName, ZelAllocatorGetDefault());
    ZelRemoteSource source;
    ASSERT_NE(nullptr, world.MakeSource(&source, 1, "mic", "Mic"));
    QuiloRemoteMicrophone microphone;
    ASSERT_NE(nullptr, QuiloRemoteMicrophoneConstruct(&microphone, &participant, &source, ZelAllocatorGetDefault()));
    EXPECT_EQ(0, QuiloRemoteMicrophoneGetPlaybackDelay(&microphone)) << "no speaker";

    // The 0 tells the two ways of averaging apart: leaving it out gives (40 + 60) / 2 = 50 ms,
    // counting it would give about 33 ms.
    const int64_t targetsMs[3] = {0, 40, 60};
    ZelAudioPlaybackDevice devices[3];
    QuiloLocalSpeaker speakers[3];
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE(nullptr, ZelAudioPlaybackDeviceConstruct(&devices[i], &description, ZelAllocatorGetDefault()));
        ASSERT_NE(nullptr, QuiloLocalSpeakerConstruct(&speakers[i], &endpoint, &devices[i], ZelAllocatorGetDefault()));
        ASSERT_TRUE(QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[i], QUILO_REMOTEMICROPHONEMODE_Static));
    }
    // One run of the jobs serves all three speakers, and must come before their devices and
    // streams are examined.
    QuiloFakeEndpointRunJobs(&endpoint);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(ZelAudioPlaybackDeviceIsStarted(&devices[i]));
        QuiloLocalSpeakerImpl* impl = QuiloLocalSpeakerImpl_(&speakers[i]);
        ZelSharedPtr stream;
        ASSERT_NE(nullptr, ZelSharedPtrConstructFromWeakPtr(&stream, &ZelListBegin(&impl->streams)->element));
        ZelAudioPlaybackStream* playback = QuiloLocalSpeakerStreamGetPlaybackStream_(&stream);
        ASSERT_NE(nullptr, playback);
        ZelAudioBuffer* buffer = &playback->jitterBuffer;
        // The target is written into the buffer's published statistics under the lock that guards
        // them, in nanoseconds, so 40 ms becomes 40000000. The check after it confirms that the
        // stream reports this value as its delay, before any averaging.
        ZelAudioSpinLockLock(&buffer->statisticsLock);
        buffer->published.thresholds[1] = buffer->published.thresholds[2] = targetsMs[i] * 1000000;
        ZelAudioSpinLockUnlock(&buffer->statisticsLock);
        EXPECT_EQ(targetsMs[i] * 1000000, QuiloLocalSpeakerStreamGetDelay(&stream));
        ZelSharedPtrDestruct(&stream);
    }
    EXPECT_EQ(50 * 1000000, QuiloRemoteMicrophoneGetPlaybackDelay(&microphone)) << "0 is not a delay";

    for (int i = 0; i < 3; ++i)
        QuiloRemoteMicrophoneRemoveFromLocalSpeaker(&microphone, &speakers[i]);
    QuiloFakeEndpointRunJobs(&endpoint);
    // With the streams removed the delay is 0 again, as it was before the first speaker.
    EXPECT_EQ(0, QuiloRemoteMicrophoneGetPlaybackDelay(&microphone));
    QuiloRemoteMicrophoneDestruct(&microphone);
    ZelSharedPtrDestruct(&source);
    ZelSharedPtrDestruct(&participant);
    for (int i = 0; i < 3; ++i)
    {
        QuiloLocalSpeakerDisable(&speakers[i]);
        QuiloLocalSpeakerDestruct(&speakers[i]);
    }
    // Jobs left by the three speakers run while the endpoint still exists. The devices go only
    // after that, since the speakers were built on them.
    QuiloFakeEndpointRunJobs(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
    QuiloFakeDeviceSetNameOf(nullptr);
    for (auto& device : devices)
        ZelAudioPlaybackDeviceDestruct(&device);
    ZelAudioDeviceDescriptionDestruct(&description);
    ZelAudioPlaybackDeviceUninitialize();
    ZelAudioUninitialize();
    ZelLogUninitialize();
}

}
}
