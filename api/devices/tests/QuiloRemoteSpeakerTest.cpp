#include "Zel/Os/tests/ZelTestAllocator.h"
#include "api/devices/QuiloDeviceObject.h"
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

/* A microphone hands its capability to its speaker streams while the statistics read it, under the
   speaker's lock (the threads meet as e2e::AwaitRelaxed says). */
TEST(QuiloRemoteSpeakerTest, ACapabilityIsWrittenUnderTheSpeakersLock)
{
    QuiloRemoteSpeakerOfNoRoom s(true);
    QuiloAudioCapability capability;
    QuiloAudioCapabilityConstruct(&capability, 0x32336C66 /* "fl32" */, 48000, 2, 10000000);
    std::atomic<bool> written{false};
    std::thread microphone(
        [&]
        {
            EXPECT_TRUE(QuiloRemoteSpeakerStreamSetCapability(&s.stream, &capability));
            written.store(true, std::memory_order_relaxed);
        });
    EXPECT_TRUE(e2e::AwaitRelaxed(written));
    QuiloRemoteSpeakerStreamStats stats;
    QuiloRemoteSpeakerStreamStatsConstruct(&stats, ZelAllocatorGetDefault());
    EXPECT_TRUE(QuiloRemoteSpeakerGetStreamStats(&s.stream, &stats));
    microphone.join();
    EXPECT_EQ(stats.sampleRate, 48000u);
    EXPECT_EQ(stats.numberOfChannels, 2u);
    EXPECT_EQ(stats.bitsPerSample, 32u);
    QuiloRemoteSpeakerStreamStatsDestruct(&stats);
}

/* A speaker belongs to a call or a room; one of neither is refused and leaves nothing allocated. A
   speaker whose call has gone still builds its streams, without a local source. */
TEST(QuiloRemoteSpeakerTest, ASpeakerOfNeitherCallNorRoomIsRefused)
{
    ZelTestAllocator allocator;
    QuiloRemoteSpeaker speaker{};
    QuiloRemoteSpeakerImpl* impl =
        QuiloDeviceObjectNew<QuiloRemoteSpeakerImpl, QuiloRemoteSpeakerRelease_>(&speaker, allocator.get());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(QuiloRemoteSpeakerImplConstructAfterSharedPtr(impl, &speaker, NULL, NULL, allocator.get()),
              nullptr);
    ZelSharedPtrDestruct(&speaker);
    EXPECT_EQ(allocator.LiveCount(), 0u);

    QuiloRemoteSpeakerOfNoRoom gone(true);
    /* Id and name are the call's, kept after the call went. */
    EXPECT_STREQ(ZelStringCStr(QuiloRemoteSpeakerGetId(&gone.speaker)), "call");
    EXPECT_STREQ(ZelStringCStr(QuiloRemoteSpeakerGetName(&gone.speaker)), "call");
    const QuiloRemoteSpeakerStreamImpl* stream =
        static_cast<const QuiloRemoteSpeakerStreamImpl*>(gone.stream.object);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->localSource.object, nullptr);
}

} // namespace QUILO_UNITY_ID
} // namespace
