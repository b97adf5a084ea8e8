/* Two sessions over loopback: one sends audio with its bandwidth extensions, the other measures it and
   answers in the feedback format the sender's description asked for. */
#include "Zel/Client/tests/ZelSenderFixture.h"

#include "Zel/Rtp/ZelRtcpPacket.h"
#include "tests/support/E2eSupport.h"

#include <algorithm>
#include <mutex>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace senderfixture;

/* The feedback that reached the sending session's RTP session, as it arrived. */
struct FeedbackSeen
{
    // NoteFeedback writes the fields below while the test reads them, so both sides take this
    // lock; a count and its rate then always change together.
    std::mutex m;
    int count[3] = {0, 0, 0}; /* by mode: old format, ABA feedback, available link bit rate */
    uint32_t lastOldRate = 0;
    uint32_t lastAlbr = 0;
    int Count(uint32_t mode)
    {
        // The mode is the index itself, so it must be 0, 1 or 2; there is no range check.
        std::lock_guard<std::mutex> hold(m);
        return count[mode];
    }
};

// NoteFeedback gets no user pointer, so it finds its record through this global. It dereferences
// it unchecked, which means SetUp must set it before a session can deliver feedback.
FeedbackSeen* g_seen = nullptr;

void NoteFeedback(ZelRtpSession*, const ZelRtcpPacket* packet, const ZelTransportAddress*,
                  const ZelSocketPacketInfo*)
{
    std::lock_guard<std::mutex> hold(g_seen->m);
    // One compound packet may carry several subpackets. Each match counts, so a single call can
    // raise a count by more than one, and the last matching subpacket decides the remembered rate.
    for (const ZelRtcpSubpacket* p = packet->begin; p != packet->end; ++p)
        if (p->packetType == ZEL_RTCP_RTPFB && p->rtpfb.fmt == ZEL_RTCP_RTPFB_OLD_ABAFB)
        {
            ++g_seen->count[0];
            g_seen->lastOldRate = p->rtpfb.oldAbafb.rate;
        }
        else if (p->packetType == ZEL_RTCP_PSFB && p->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
                 p->psfb.afb.kind == ZEL_RTCP_AFB_KIND_ABAFB)
            ++g_seen->count[1];
        else if (p->packetType == ZEL_RTCP_PSFB && p->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
                 p->psfb.afb.kind == ZEL_RTCP_AFB_KIND_ALBR)
        {
            ++g_seen->count[2];
            g_seen->lastAlbr = p->psfb.afb.albr.bitrate;
        }
}

struct Heard
{
    std::mutex m;
    std::vector<uint32_t> values;
    std::vector<uint32_t> Values()
    {
        // The copy is made under the lock, so a caller can search the result while Hear goes on
        // appending.
        std::lock_guard<std::mutex> hold(m);
        return values;
    }
};

void Hear(ZelClientMediaSession*, uint32_t value, void* user)
{
    Heard* heard = static_cast<Heard*>(user);
    std::lock_guard<std::mutex> hold(heard->m);
    heard->values.push_back(value);
}

/* The newest sample of a ring, read under the manager's lock. */
uint32_t NewestAvailable(ZelResourceManager* manager, bool send)
{
    ZelMutexHold hold(&manager->managerLock);
    uint32_t index = send ? manager->sendSampleIndex : manager->receiveSampleIndex;
    const ZelResourceManagerBandwidthSample* ring = send ? manager->sendSamples : manager->receiveSamples;
    // The index names the slot to be written next, so the newest sample lies one before it. Adding
    // the slot count first keeps the unsigned subtraction from wrapping: index 0 leads to the last
    // slot.
    const ZelResourceManagerBandwidthSample& newest =
        ring[(index + ZEL_RM_BANDWIDTH_SAMPLE_SLOTS - 1) % ZEL_RM_BANDWIDTH_SAMPLE_SLOTS];
    // A time of 0 marks a slot that was never filled; the caller then gets 0xFFFFFFFF instead of a
    // stale or zero bandwidth.
    return newest.time != 0 ? newest.available : 0xFFFFFFFFu;
}

bool Contains(const std::vector<uint32_t>& values, uint32_t value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

/* The receiver's feedback mode comes from the sender's description: the old-feedback flag, else the
   first of "abafb" and "albr" in its feedback list. */
void AskForMode(ZelConnection* c, uint32_t mode)
{
    // Mode 0 still fills the list below with "abafb" first, so that case also shows that the flag
    // outranks the list.
    c->oldFeedback = mode == 0;
    // Entries already in the description would otherwise come before the ones added here and
    // decide the mode.
    ZelVectorClear(&c->feedbackMessages);
    c->feedbackPresent = 1;
    for (const char* type :
         mode == 2 ? std::vector<const char*>{"albr", "abafb"} : std::vector<const char*>{"abafb", "albr"})
    {
        ZelFeedbackMessage message;
        ZelFeedbackMessageConstruct(&message, type, ZelAllocatorGetDefault());
        ZelVectorPushBack(&c->feedbackMessages, &message);
        ZelFeedbackMessageDestruct(&message);
    }
}

// Builds two sessions with one L16 audio connection each and waits until both have started media.
// They are not connected yet: the test body first edits the description that the receiver will be
// given. The parameter is the feedback mode, numbered like FeedbackSeen's counts.
class AbaFeedbackTest : public MediaSessionTest, public ::testing::WithParamInterface<uint32_t>
{
protected:
    testcodec::TestCodecConfig config;
    ZelCodecTable table;
    SessionOwner ownerA, ownerB;
    ZelClientMediaSession a, b;
    FeedbackSeen seen;
    Heard heardA, heardB;

    void SetUp() override
    {
        MediaSessionTest::SetUp();
        g_seen = &seen;
        config.deliverPacket = DeliverThroughHost;
        ASSERT_NE(ZelCodecTableConstruct(&table, ZelAllocatorGetDefault()), nullptr);
        ZelCodecTableSetEncoder(&table, "L16", &testcodec::kAudioEncoderOps, &config);
        ASSERT_TRUE(Build(&a, &ownerA, false, &table));
        ASSERT_TRUE(Build(&b, &ownerB, false, &table));
        for (ZelClientMediaSession* s : {&a, &b})
        {
            ConnectionList local;
            local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
            ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(local.v.begin, ZelAllocatorGetDefault()));
            ASSERT_TRUE(ZelClientMediaSessionSetConnections(s, &local.v));
            ASSERT_TRUE(ZelClientMediaSessionStartMedia(s));
        }
        // A successful StartMedia only means that the start was accepted; the owner's count tells
        // when media has really started.
        ASSERT_TRUE(ownerA.Wait([&] { return ownerA.mediaStarted == 1; }));
        ASSERT_TRUE(ownerB.Wait([&] { return ownerB.mediaStarted == 1; }));
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body before it unregisters its source, but TearDown
        // still runs, so whatever is left is removed here before the sessions are finished.
        ZelClientMediaSessionUnregisterAllLocalSources(&a);
        Finish(&b);
        Finish(&a);
        // Both sessions were built on this table, so it goes only after both are finished.
        ZelCodecTableDestruct(&table);
        g_seen = nullptr;
        MediaSessionTest::TearDown();
    }
};

TEST_P(AbaFeedbackTest, TheReceiverAnswersInTheAskedFormatAndBothSidesFeedTheirListenersAndResourceManagers)
{
    const uint32_t mode = GetParam();
    // The callback and both listeners are in place before the sessions connect, so even the first
    // feedback and the first estimate are recorded.
    ZelRtpSessionSetCompoundReceivedCallback(&a.connections.begin->connection.impl->session, NoteFeedback);
    // The cast drops Hear's signature, so the compiler no longer checks it against what the
    // listener list calls.
    ZelClientMediaSessionListener toA = {reinterpret_cast<void (*)(void)>(Hear), &heardA};
    ZelClientMediaSessionListener toB = {reinterpret_cast<void (*)(void)>(Hear), &heardB};
    ZelVectorPushBack(&a.availableBandwidthListeners, &toA);
    ZelVectorPushBack(&b.receiveBandwidthListeners, &toB);

    ZelVector<ZelConnection> fromA, fromB;
    ZelVectorConstructDefault(&fromA, ZelAllocatorGetDefault());
    ZelVectorConstructDefault(&fromB, ZelAllocatorGetDefault());
    ZelClientMediaSessionGetConnections(&a, &fromA);
    ZelClientMediaSessionGetConnections(&b, &fromB);
    // Only a's description is changed, and b receives it below: b measures the audio, so b must
    // learn which format a wants.
    AskForMode(fromA.begin, mode);
    ASSERT_TRUE(ZelClientMediaSessionConnect(&a, &fromB, 0));
    ASSERT_TRUE(ZelClientMediaSessionConnect(&b, &fromA, 0));
    ZelSharedPtr l16;
    // The format and payload number are taken out here because the descriptions are destructed
    // before the codec is selected.
    ZelSharedPtrConstructCopy(&l16, &fromA.begin->payloadTypes.begin->format);
    uint32_t number = fromA.begin->payloadTypes.begin->number;
    ZelVectorDestruct(&fromA);
    ZelVectorDestruct(&fromB);
    ZelSource source = MakeSource(0, "mic", 10, 0, false);
    uint32_t status = 99;
    ASSERT_NE(ZelClientMediaSessionRegisterLocalSource(&a, &source, 0, &status), nullptr) << status;
    ASSERT_TRUE(ZelClientMediaSessionSelectCodec(&a, &source, &l16, number));
    ZelSharedPtrDestruct(&l16);
    ZelClientMediaSessionEnableEncoder(&a, &source, nullptr);

    /* The receiver measures for a second before its first feedback: 20 ms frames until a few came. */
    auto enough = [&]
    { return seen.Count(mode) >= 3 && !heardB.Values().empty() && (mode == 0 || !heardA.Values().empty()); };
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    // At 20 ms a frame, 3000 frames limit the wait to about a minute.
    for (uint32_t n = 0; n < 3000 && !enough(); ++n)
    {
        // 160 samples at 8,000 a second make one 20 ms frame.
        ZelAudioFrame frame = AudioFrame(std::vector<int16_t>(160, (int16_t)n), -30, true);
        EXPECT_EQ(ZelClientMediaSessionSendFrame(&a, &source, &frame), ZEL_CLIENTSENDER_OK);
        ZelAudioFrameDestruct(&frame);
        WaitForFrame(start, n);
    }
    // The loop also ends when its frames run out, so the condition is checked again. Mode 0 does
    // not wait for heardA, which stays empty there.
    ASSERT_TRUE(enough());
    for (uint32_t other = 0; other < 3; ++other)
        if (other != mode)
            EXPECT_EQ(seen.Count(other), 0) << other;

    /* Each side's resource manager took the value its listeners heard last. */
    uint32_t receiveSample = NewestAvailable(&b.resourceManager, false);
    // Measuring may continue between the two reads, so the sample is looked for anywhere in the
    // list, not just at its end.
    EXPECT_TRUE(Contains(heardB.Values(), receiveSample)) << receiveSample;
    EXPECT_NE(ZelClientMediaSessionGetReceiveBandwidthEstimate(&b), 0xFFFFFFFFu);
    std::vector<uint32_t> toSender = heardA.Values();
    /* The old format only reallocates: the sender's listeners hear own feedback alone. */
    if (mode == 0)
        EXPECT_TRUE(toSender.empty());
    else
    {
        uint32_t sendSample = NewestAvailable(&a.resourceManager, true);
        EXPECT_TRUE(Contains(toSender, sendSample)) << sendSample;
        EXPECT_TRUE(
            std::none_of(toSender.begin(), toSender.end(), [](uint32_t v) { return v == 0xFFFFFFFFu; }));
    }

    /* Once the last feedback is in, the sender's available bandwidth is what the feedback said. */
    if (mode == 0)
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                // Newer feedback may be noted before the session has applied its rate, hence the
                // polling. The lock keeps the noted rate still during each comparison.
                std::lock_guard<std::mutex> hold(seen.m);
                return ZelClientMediaSessionGetAvailableBandwidth(&a) == seen.lastOldRate;
            }));
    else if (mode == 2)
        EXPECT_TRUE(e2e::PollUntil(
            [&]
            {
                std::lock_guard<std::mutex> hold(seen.m);
                return ZelClientMediaSessionGetAvailableBandwidth(&a) == seen.lastAlbr;
            }));
    else
        EXPECT_NE(ZelClientMediaSessionGetAvailableBandwidth(&a), 0xFFFFFFFFu);
    /* The round trip the feedback measured is kept by the connection; ALBR measures none. */
    if (mode != 2)
        EXPECT_TRUE(e2e::PollUntil(
            [&] {
                return a.connections.begin->connection.impl->roundTripTime.load() ==
                       ZelAbaGetRoundTripTime(&a.aba);
            }));
    // The session must let go of the source before the source is destructed.
    ZelClientMediaSessionUnregisterLocalSource(&a, &source);
    ZelSourceDestruct(&source);
}

INSTANTIATE_TEST_SUITE_P(Modes, AbaFeedbackTest, ::testing::Values(0u, 1u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) -> std::string {
                             return info.param == 0   ? "OldFormat"
                                    : info.param == 1 ? "AbaFeedback"
                                                      : "LinkBitRate";
                         });

} // namespace QUILO_UNITY_ID
} // namespace
