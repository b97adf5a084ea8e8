#include "Zel/Ice/ZelMedia.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/tests/ZelTestHookScope.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalSpeakerImpl.h"
#include "api/devices/QuiloRemoteMicrophoneImpl.h"
#include "api/devices/tests/QuiloRemoteDeviceFixture.h"
#include "codecs/ZelMediaPlugIn.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using Lines = std::vector<std::string>;

void DeleteName(void* object, ZelAllocator*)
{
    ZelString* name = static_cast<ZelString*>(object);
    ZelStringDestruct(name);
    delete name;
}

/* What a virtual speaker was given: streams by name, frames per stream. */
struct SpeakerLog
{
    std::mutex lock;
    std::vector<std::string> added;
    std::atomic<int> frames{0};
};

void* StreamAdded(const QuiloLocalSpeaker*, const QuiloParticipant* participant, const ZelSharedPtr* source,
                  void* data)
{
    SpeakerLog* log = static_cast<SpeakerLog*>(data);
    std::lock_guard<std::mutex> hold(log->lock);
    log->added.push_back(std::string(participant != nullptr ? "participant " : "local ") +
                         ZelStringCStr(QuiloDeviceGetName(source)));
    return log;
}

void StreamFrame(const QuiloLocalSpeaker*, const QuiloParticipant*, const ZelSharedPtr*, void*, void* context,
                 const ZelSharedPtr*)
{
    ++static_cast<SpeakerLog*>(context)->frames;
}

class RemoteMicrophoneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZelLogInitialize();
        QuiloRemoteDeviceJournal_().Take();
        QuiloFakeDeviceSetNameOf(
            [](const ZelSharedPtr* derived, uint32_t kind)
            {
                const ZelString* name = kind == 7 ? QuiloRemoteMicrophoneGetName(derived) : nullptr;
                return std::string(name != nullptr ? ZelStringCStr(name) : "?");
            });
        QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium);
        ZelString* name = new ZelString;
        ZelStringConstructCStr(name, "Alice", ZelAllocatorGetDefault());
        ZelSharedPtrConstruct(&participant, name, DeleteName, ZelAllocatorGetDefault());
        ZelRemoteSource source;
        ASSERT_NE(nullptr, world.MakeSource(&source, 1, "mic", "Mic", {}, "unprocessed"));
        ASSERT_NE(nullptr, QuiloRemoteMicrophoneConstruct(&microphone, &participant, &source, ZelAllocatorGetDefault()));
        ZelSharedPtrDestruct(&source);
        for (int i = 0; i < 2; ++i)
            ASSERT_NE(nullptr, QuiloLocalSpeakerConstructVirtual(&speakers[i], &endpoint, "v", i == 0 ? "A" : "B",
                                                                 nullptr, nullptr, StreamAdded, nullptr, StreamFrame,
                                                                 &logs[i], ZelAllocatorGetDefault()));
    }
    void TearDown() override
    {
        /* A stream's source holds its microphone: the streams go first. */
        for (auto& s : speakers)
            QuiloRemoteMicrophoneRemoveFromLocalSpeaker(&microphone, &s);
        QuiloRemoteMicrophoneDestruct(&microphone);
        for (auto& s : speakers)
            QuiloLocalSpeakerDestruct(&s);
        QuiloFakeEndpointRunJobs(&endpoint);
        ZelSharedPtrDestruct(&endpoint);
        ZelSharedPtrDestruct(&participant);
        QuiloFakeDeviceSetNameOf(nullptr);
        ZelLogUninitialize();
    }
    Lines Journal() { return QuiloRemoteDeviceJournal_().Take(); }

    QuiloRemoteDeviceWorld world;
    QuiloEndpoint endpoint;
    QuiloParticipant participant;
    QuiloRemoteMicrophone microphone;
    SpeakerLog logs[2];
    QuiloLocalSpeaker speakers[2];
};

TEST_F(RemoteMicrophoneTest, TheFullNameNamesTheParticipantAndTheMicrophone)
{
    EXPECT_STREQ("Mic", ZelStringCStr(QuiloRemoteMicrophoneGetName(&microphone)));
    EXPECT_STREQ("Alice (Mic)", ZelStringCStr(QuiloRemoteMicrophoneGetFullName(&microphone)));
}

/* The source announces no medium here; what plays is what its decoder turned out to be, however late. */
TEST_F(RemoteMicrophoneTest, TheDecoderGivesTheFormatOfWhatPlays)
{
    ASSERT_TRUE(QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[0], QUILO_REMOTEMICROPHONEMODE_Static));
    QuiloAudioCapability capability;
    QuiloAudioCapabilityConstructDefault(&capability);
    ASSERT_TRUE(QuiloRemoteMicrophoneGetCapability(&microphone, &capability));
    EXPECT_EQ(32000u, capability.sampleRate) << "the default";
    ZelMediaDecoder decoder{};
    ASSERT_NE(nullptr, ZelSharedPtr_ZelMediaConstruct(&decoder.media, ZEL_MEDIA_TYPE_Audio, "SPEEX",
                                                      ZelAllocatorGetDefault()));
    ZelSharedPtr_ZelMediaGet(&decoder.media)->clockRate = 16000;
    ZelSharedPtr_ZelMediaGet(&decoder.media)->channels = 1;
    QuiloRemoteMicrophoneOnDecoderCreated_(&microphone, &decoder);
    ASSERT_TRUE(QuiloRemoteMicrophoneGetCapability(&microphone, &capability));
    EXPECT_EQ(16000u, capability.sampleRate);
    EXPECT_EQ(1u, capability.numberOfChannels);
    QuiloRemoteMicrophoneStats stats;
    QuiloRemoteMicrophoneStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloRemoteMicrophoneGetStats(&microphone, &stats));
    EXPECT_EQ(16000u, stats.sampleRateSet);
    EXPECT_EQ(1u, stats.numberOfChannels);
    QuiloRemoteMicrophoneStatsDestruct(&stats);
    QuiloAudioCapabilityDestruct(&capability);
    ZelSharedPtrDestruct(&decoder.media);
}

/* A speaker stream that plays nothing yet has no statistics, and no record is listed for it. */
TEST_F(RemoteMicrophoneTest, StatisticsListOnlyTheSpeakerStreamsThatPlay)
{
    ASSERT_TRUE(QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[0], QUILO_REMOTEMICROPHONEMODE_Static));
    QuiloRemoteMicrophoneStats stats;
    QuiloRemoteMicrophoneStatsConstruct(&stats, ZelAllocatorGetDefault());
    ASSERT_TRUE(QuiloRemoteMicrophoneGetStats(&microphone, &stats));
    EXPECT_STREQ("Mic", ZelStringCStr(&stats.name));
    EXPECT_EQ(stats.localSpeakerStreams.end - stats.localSpeakerStreams.begin, 0);
    QuiloRemoteMicrophoneStatsDestruct(&stats);
    /* The lip synchronisation asks the same on a vector of its own. */
    ZelVector_QuiloLocalSpeakerStreamStats own;
    ZelVector_QuiloLocalSpeakerStreamStatsConstructN(&own, 0, nullptr, ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloRemoteMicrophoneGetSpeakerStreamStats(&microphone, &own));
    EXPECT_EQ(own.end - own.begin, 0);
    ZelVector_QuiloLocalSpeakerStreamStatsDestruct(&own);
}

TEST_F(RemoteMicrophoneTest, TheSourceIsShownWhileASpeakerPlaysItStaticBeforeDynamic)
{
    EXPECT_EQ(QUILO_DEVICEAUDIOSIGNALTYPE_Unprocessed, QuiloRemoteMicrophoneGetSignalType(&microphone));
    EXPECT_EQ(2, QuiloRemoteMicrophoneGetVisibility_(&microphone)) << "shown automatically at first";
    ASSERT_TRUE(QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[0], QUILO_REMOTEMICROPHONEMODE_Static));
    ASSERT_TRUE(QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[1], QUILO_REMOTEMICROPHONEMODE_Dynamic));
    EXPECT_EQ((Lines{"show"}), Journal());
    EXPECT_EQ(Lines{"participant Mic"}, logs[0].added) << "a stream per speaker, named after the microphone";
    ASSERT_TRUE(QuiloRemoteMicrophoneRemoveFromLocalSpeaker(&microphone, &speakers[0]));
    EXPECT_EQ((Lines{"show auto"}), Journal());
    ASSERT_TRUE(QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[1], QUILO_REMOTEMICROPHONEMODE_Static));
    EXPECT_EQ((Lines{"show"}), Journal()) << "a second add only changes the mode";
    EXPECT_EQ(1u, logs[1].added.size());
    ASSERT_TRUE(QuiloRemoteMicrophoneRemoveFromLocalSpeaker(&microphone, &speakers[1]));
    EXPECT_EQ((Lines{"hide"}), Journal());
    EXPECT_TRUE(QuiloRemoteMicrophoneRemoveFromLocalSpeaker(&microphone, &speakers[1])) << "no such stream: still true";
    EXPECT_EQ(Lines{}, Journal());
}

TEST_F(RemoteMicrophoneTest, FramesReachEverySpeakerUntilDisabledAndTheSourceIsLetGo)
{
    QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[0], QUILO_REMOTEMICROPHONEMODE_Static);
    QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[1], QUILO_REMOTEMICROPHONEMODE_Static);
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelAudioFrame frame;
    ASSERT_NE(nullptr, ZelAudioFrameConstruct(&frame, &fl32, nullptr, 640 * 4, 640, 32000, 1, nullptr,
                                              ZelAllocatorGetDefault()));
    EXPECT_TRUE(QuiloRemoteMicrophoneMediaReceived(&microphone, &frame));
    EXPECT_EQ(1, logs[0].frames.load());
    EXPECT_EQ(1, logs[1].frames.load());
    EXPECT_EQ(0, QuiloRemoteMicrophoneGetPlaybackDelay(&microphone)) << "virtual speakers report no delay";
    Journal();
    EXPECT_TRUE(QuiloRemoteMicrophoneDisable(&microphone));
    EXPECT_EQ((Lines{"hide"}), Journal());
    EXPECT_FALSE(QuiloRemoteMicrophoneDisable(&microphone));
    QuiloRemoteMicrophoneStats stats;
    QuiloRemoteMicrophoneStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_FALSE(QuiloRemoteMicrophoneGetStats(&microphone, &stats));
    QuiloRemoteMicrophoneStatsDestruct(&stats);
    QuiloRemoteMicrophoneRemoveFromLocalSpeaker(&microphone, &speakers[0]);
    EXPECT_EQ(Lines{}, Journal()) << "a disabled microphone no longer shows or hides";
    ZelSharedPtrDestruct(&frame);
}

#if ZEL_TEST_HOOKS
/* A disable between a speaker change's decision and its show lets the microphone's source go; the
   change still holds the source it decided on, never a handle already let go. */
TEST_F(RemoteMicrophoneTest, ADisableDuringASpeakerChangeLeavesTheChangeASourceOfItsOwn)
{
    Journal();
    ZelTestHookScope hook("QuiloRemoteMicrophoneStreamChange_",
                          [&] { EXPECT_TRUE(QuiloRemoteMicrophoneDisable(&microphone)); });
    ASSERT_TRUE(
        QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[0], QUILO_REMOTEMICROPHONEMODE_Static));
    EXPECT_TRUE(hook.Reached());
    const Lines lines = Journal();
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ("hide", lines.empty() ? "" : lines.front());
    EXPECT_FALSE(QuiloRemoteMicrophoneDisable(&microphone));
}
#endif

TEST_F(RemoteMicrophoneTest, FramesFlowWhileSpeakersComeAndGo)
{
    ZelMediaFormat fl32;
    ZelMediaFormatConstructCStr(&fl32, "fl32");
    ZelAudioFrame frame;
    ASSERT_NE(nullptr, ZelAudioFrameConstruct(&frame, &fl32, nullptr, 640 * 4, 640, 32000, 1, nullptr,
                                              ZelAllocatorGetDefault()));
    std::atomic<bool> stop{false};
    std::thread receiver(
        [&]
        {
            while (!stop)
                QuiloRemoteMicrophoneMediaReceived(&microphone, &frame);
        });
    for (int i = 0; i < 200; ++i)
    {
        QuiloRemoteMicrophoneAddToLocalSpeaker(&microphone, &speakers[i % 2], QUILO_REMOTEMICROPHONEMODE_Static);
        QuiloRemoteMicrophoneRemoveFromLocalSpeaker(&microphone, &speakers[(i + 1) % 2]);
    }
    stop = true;
    receiver.join();
    const int before = logs[1].frames.load();
    QuiloRemoteMicrophoneMediaReceived(&microphone, &frame);
    EXPECT_EQ(before + 1, logs[1].frames.load()) << "the speaker added last plays";
    ZelSharedPtrDestruct(&frame);
}

}
}
