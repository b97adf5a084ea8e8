#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloLocalMicrophoneImpl.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"
#include "api/devices/tests/QuiloRemoteSpeakerFixture.h"
#include "tests/support/E2eSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

} // namespace QUILO_UNITY_ID
} // namespace
