#include "Zel/Os/tests/ZelLogCapture.h"
#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloDeviceObjects.h"
#include "api/devices/QuiloLocalMicrophoneImpl.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"
#include "api/devices/tests/QuiloRemoteSpeakerFixture.h"
#include "tests/fakes/QuiloRendererStreamFakes.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace QUILO_UNITY_ID
{

/* A speaker joins while the application sets the microphone's capability: the new speaker's stream
   takes the capability under the lock it is written under, and ends with the one set (the threads meet
   as e2e::AwaitRelaxed says). */
TEST(QuiloLocalMicrophoneTest, ASpeakerJoiningWhileTheCapabilityIsSetEndsWithIt)
{
    QuiloLocalMicrophone microphone{};
    ASSERT_NE(QuiloLocalMicrophoneConstructVirtual(&microphone, NULL, "mic-id", "mic", NULL, NULL, NULL,
                                                   ZelAllocatorGetDefault()),
              nullptr);
    QuiloRemoteSpeakerOfNoRoom remote;
    QuiloAudioCapability capability;
    QuiloAudioCapabilityConstruct(&capability, 0x32336C66 /* "fl32" */, 48000, 2, 10000000);
    std::atomic<bool> joined{false};
    std::thread application(
        [&]
        {
            EXPECT_TRUE(e2e::AwaitRelaxed(joined));
            QuiloLocalMicrophoneSetCapability(&microphone, &capability);
        });
    QuiloLocalMicrophoneAddToRemoteSpeaker(&microphone, &remote.speaker);
    joined.store(true, std::memory_order_relaxed);
    application.join();

    QuiloLocalMicrophoneImpl* impl = static_cast<QuiloLocalMicrophoneImpl*>(microphone.object);
    ASSERT_FALSE(ZelListEmpty(&impl->remoteSpeakerStreams));
    QuiloRemoteSpeakerStreamStats stats;
    QuiloRemoteSpeakerStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloRemoteSpeakerGetStreamStats(&ZelListBegin(&impl->remoteSpeakerStreams)->element, &stats));
    EXPECT_EQ(stats.sampleRate, 48000u);
    EXPECT_EQ(stats.numberOfChannels, 2u);
    QuiloRemoteSpeakerStreamStatsDestruct(&stats);
    ZelSharedPtrDestruct(&microphone);
}

/* A virtual microphone logs its start and stop as a capturer-based one does; an application that cannot
   start its source leaves it stopped with ConfigureError. */
TEST(QuiloLocalMicrophoneTest, VirtualStartAndStopAreLoggedAndRaised)
{
    ASSERT_TRUE(ZelLogInitialize());
    QuiloEndpoint endpoint;
    ASSERT_NE(nullptr, QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium));
    QuiloFakeEndpointSetNameOf(&endpoint, [](const ZelSharedPtr* device)
                               { return std::string(ZelStringCStr(QuiloLocalMicrophoneGetName(device))); });
    for (const bool startFails : {false, true})
    {
        static bool fails;
        fails = startFails;
        QuiloLocalMicrophone microphone{};
        ASSERT_NE(QuiloLocalMicrophoneConstructVirtual(
                      &microphone, &endpoint, "mic-id", "mic",
                      [](const QuiloLocalMicrophone*, uint32_t, uint32_t, uint32_t, int64_t, void*) -> ZelBool
                      { return !fails; },
                      [](const QuiloLocalMicrophone*, void*) {}, NULL, ZelAllocatorGetDefault()),
                  nullptr);
        ZelLogCapture log(QuiloDeviceObjectLogCategory(), {ZEL_LOGLEVEL_INFO, ZEL_LOGLEVEL_ERROR});
        const size_t before = QuiloFakeEndpointEvents(&endpoint).size();
        QuiloLocalMicrophoneSetSelectedAdvanced(&microphone, ZEL_TRUE);
        EXPECT_TRUE(QuiloLocalMicrophoneResume(&microphone));
        QuiloFakeEndpointRunJobs(&endpoint);
        QuiloLocalMicrophoneSetSelectedAdvanced(&microphone, ZEL_FALSE);
        EXPECT_TRUE(QuiloLocalMicrophoneResume(&microphone));
        QuiloFakeEndpointRunJobs(&endpoint);
        const std::vector<std::string> started = {"QuiloLocalMicrophone mic Started with sampleRate: 32000 "
                                                  "channels:1 mediaFormat:fl32 frameInterval:20",
                                                  "QuiloLocalMicrophone mic Stopped"};
        const std::vector<std::string> failed = {
            "QuiloLocalMicrophone mic failed to start with sampleRate: 32000 channels:1 mediaFormat:fl32 "
            "frameInterval:20"};
        EXPECT_EQ(log.Messages(), startFails ? failed : started);
        const std::vector<std::string> events = QuiloFakeEndpointEvents(&endpoint);
        EXPECT_EQ(std::vector<std::string>(events.begin() + before, events.end()),
                  startFails ? (std::vector<std::string>{"1 14 mic"})
                             : (std::vector<std::string>{"1 2 mic", "1 3 mic"}));
        ZelSharedPtrDestruct(&microphone);
        QuiloFakeEndpointRunJobs(&endpoint);
    }
    ZelSharedPtrDestruct(&endpoint);
    ZelLogUninitialize();
}

/* A virtual microphone has no capturer: a pause stops the application's source at the next
   reconfigure and a resume starts it again; the capturer's controls answer nothing; echo cancellation
   succeeds for it, and once it is disabled only a request to turn it off does. */
TEST(QuiloLocalMicrophoneTest, AVirtualMicrophonePausesItsSourceAndHasNoCapturerControls)
{
    ASSERT_TRUE(ZelLogInitialize());
    QuiloEndpoint endpoint;
    ASSERT_NE(nullptr, QuiloFakeEndpointConstruct(&endpoint, QUILO_ENDPOINTTRADEOFFPROFILE_Medium));
    QuiloFakeEndpointSetNameOf(&endpoint, [](const ZelSharedPtr* device)
                               { return std::string(ZelStringCStr(QuiloLocalMicrophoneGetName(device))); });
    static int starts, stops;
    starts = stops = 0;
    QuiloLocalMicrophone microphone{};
    ASSERT_NE(QuiloLocalMicrophoneConstructVirtual(
                  &microphone, &endpoint, "mic-id", "mic",
                  [](const QuiloLocalMicrophone*, uint32_t, uint32_t, uint32_t, int64_t, void*) -> ZelBool
                  {
                      ++starts;
                      return ZEL_TRUE;
                  },
                  [](const QuiloLocalMicrophone*, void*) { ++stops; }, NULL, ZelAllocatorGetDefault()),
              nullptr);
    const size_t before = QuiloFakeEndpointEvents(&endpoint).size();
    QuiloLocalMicrophoneSetSelectedAdvanced(&microphone, ZEL_TRUE);
    const struct
    {
        ZelBool (*step)(QuiloLocalMicrophone*);
        int starts, stops;
        ZelBool paused;
    } steps[] = {{QuiloLocalMicrophoneResume, 1, 0, ZEL_FALSE},
                 {QuiloLocalMicrophonePause, 1, 1, ZEL_TRUE},
                 {QuiloLocalMicrophonePause, 1, 1, ZEL_TRUE},
                 {QuiloLocalMicrophoneResume, 2, 1, ZEL_FALSE}};
    for (const auto& s : steps)
    {
        EXPECT_TRUE(s.step(&microphone));
        QuiloFakeEndpointRunJobs(&endpoint);
        EXPECT_EQ(starts, s.starts);
        EXPECT_EQ(stops, s.stops);
        EXPECT_EQ(QuiloLocalMicrophoneIsPaused(&microphone), s.paused);
    }

    EXPECT_EQ(QuiloLocalMicrophoneGetVolume(&microphone), 0u);
    EXPECT_FALSE(QuiloLocalMicrophoneSetVolume(&microphone, 50));
    EXPECT_FALSE(QuiloLocalMicrophoneGetAutoGain(&microphone));
    EXPECT_TRUE(QuiloLocalMicrophoneSetAutoGain(&microphone, ZEL_TRUE)) << "the requested value, unchanged";
    EXPECT_FALSE(QuiloLocalMicrophoneSetVoiceProcessing(&microphone, ZEL_FALSE));
    EXPECT_EQ(QuiloLocalMicrophoneGetSignalType(&microphone), QUILO_DEVICEAUDIOSIGNALTYPE_Voice);
    EXPECT_FALSE(QuiloLocalMicrophonePlayTone(&microphone, '5'));
    EXPECT_FALSE(QuiloLocalMicrophoneIsDebugRecordingEnabled(&microphone));

    EXPECT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, NULL, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalMicrophoneDisable(&microphone)) << "a virtual microphone answers true";
    EXPECT_FALSE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, NULL, ZEL_TRUE));
    EXPECT_TRUE(QuiloLocalMicrophoneSetEchoCancellation(&microphone, NULL, ZEL_FALSE));
    const std::vector<std::string> events = QuiloFakeEndpointEvents(&endpoint);
    EXPECT_EQ(std::vector<std::string>(events.begin() + before, events.end()),
              (std::vector<std::string>{"1 2 mic", "1 3 mic", "1 2 mic", "1 14 mic"}));

    ZelSharedPtrDestruct(&microphone);
    QuiloFakeEndpointRunJobs(&endpoint);
    ZelSharedPtrDestruct(&endpoint);
    ZelLogUninitialize();
}

} // namespace QUILO_UNITY_ID
} // namespace
