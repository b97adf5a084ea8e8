#include "api/devices/QuiloDeviceObject.h"
#include "api/devices/QuiloRemoteSpeakerImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

/* A remote speaker of no room or call, and one stream of it. */
struct Speaker
{
    QuiloRemoteSpeaker speaker{};
    QuiloRemoteSpeakerStream stream{};

    Speaker()
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        QuiloRemoteSpeakerImpl* impl =
            QuiloDeviceObjectNew<QuiloRemoteSpeakerImpl, QuiloRemoteSpeakerRelease_>(&speaker, a);
        ZelWeakPtrConstructDefault(&impl->call);
        impl->hasRoom = ZEL_FALSE;
        impl->releaseRoom = NULL;
        ZelWeakPtrConstructDefault(&impl->roomPlain);
        ZelWeakPtrConstructDefault(&impl->clientRoom);
        ZelString id;
        ZelStringConstructCStr(&id, "speaker", a);
        EXPECT_TRUE(QuiloRemoteSpeakerImplConstructAfterSharedPtr(impl, &speaker, &id, a));
        EXPECT_NE(QuiloRemoteSpeakerStreamConstruct(&stream, &speaker, &id, NULL, a), nullptr);
        ZelStringDestruct(&id);
    }
    ~Speaker()
    {
        ZelSharedPtrDestruct(&stream);
        ZelSharedPtrDestruct(&speaker);
    }
};

/* A microphone hands its capability to its speaker streams while the statistics read it, under the
   speaker's lock. The threads meet through relaxed flags, which order them without telling the race
   detector they synchronise: only the locks of the code under test may do that. */
TEST(QuiloRemoteSpeakerTest, ACapabilityIsWrittenUnderTheSpeakersLock)
{
    Speaker s;
    QuiloAudioCapability capability;
    QuiloAudioCapabilityConstruct(&capability, 0x32336C66 /* "fl32" */, 48000, 2, 10000000);
    std::atomic<bool> written{false};
    std::thread microphone(
        [&]
        {
            EXPECT_TRUE(QuiloRemoteSpeakerStreamSetCapability(&s.stream, &capability));
            written.store(true, std::memory_order_relaxed);
        });
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!written.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    QuiloRemoteSpeakerStreamStats stats;
    QuiloRemoteSpeakerStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloRemoteSpeakerStreamGetStats(&s.stream, &stats));
    microphone.join();
    EXPECT_EQ(stats.sampleRate, 48000u);
    EXPECT_EQ(stats.numberOfChannels, 2u);
    EXPECT_EQ(stats.bitsPerSample, 32u);
    QuiloRemoteSpeakerStreamStatsDestruct(&stats);
}

} // namespace QUILO_UNITY_ID
} // namespace
