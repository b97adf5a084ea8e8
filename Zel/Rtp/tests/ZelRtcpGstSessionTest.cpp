/* A GStreamer session element as the peer that sends the RTCP: what it emits parses here whole. Its
   report timer runs on a test clock of ours, so every compound it sends follows from the steps below. */
#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/tests/RtcpTestSupport.h"

#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
namespace QUILO_UNITY_ID
{

const uint32_t kTheirSsrc = 0x6A570001;

/* Packet n of a 20 ms audio stream of SSRC kTheirSsrc, payload type 96. */
GstBuffer* MediaPacket(uint16_t n)
{
    uint32_t timestamp = 160u * n;
    std::string bytes = Hex("8060") + std::string{(char)(n >> 8), (char)n} +
                        std::string{(char)(timestamp >> 24), (char)(timestamp >> 16), (char)(timestamp >> 8),
                                    (char)timestamp} +
                        std::string{(char)(kTheirSsrc >> 24), (char)(kTheirSsrc >> 16), (char)(kTheirSsrc >> 8),
                                    (char)kTheirSsrc} +
                        std::string(160, '\0');
    return gst_buffer_new_memdup(bytes.data(), bytes.size());
}

/* The retransmission request a jitter buffer sends upstream for a missing packet. */
GstEvent* RetransmissionRequest(uint16_t seqnum)
{
    return gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                gst_structure_new("GstRTPRetransmissionRequest", "seqnum", G_TYPE_UINT, (guint)seqnum,
                                                  "ssrc", G_TYPE_UINT, (guint)kTheirSsrc, "running-time",
                                                  G_TYPE_UINT64, (guint64)0, "delay", G_TYPE_UINT, 0u, "deadline",
                                                  G_TYPE_UINT, 600000u, "retry", G_TYPE_UINT, 0u, NULL));
}

/* The count of generic NACKs on the wire of a compound. */
int WireNacks(const std::string& bytes)
{
    int nacks = 0;
    for (size_t at = 0; at + 4 <= bytes.size();)
    {
        if ((uint8_t)bytes[at + 1] == ZEL_RTCP_RTPFB && (bytes[at] & 0x1F) == ZEL_RTCP_RTPFB_NACK)
            ++nacks;
        at += 4 + 4 * ((uint8_t)bytes[at + 2] << 8 | (uint8_t)bytes[at + 3]);
    }
    return nacks;
}

TEST(GstRtpSession, ItsNackOfSeveralPairsReachesUsWhole)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see";
#endif
    gst_init(NULL, NULL);
    /* The session element times its reports on the system clock: that clock is ours while it lives. */
    GstClock* clock = gst_test_clock_new();
    gst_system_clock_set_default(clock);
    GstElement* element = gst_element_factory_make("rtpsession", NULL);
    ASSERT_NE(element, nullptr);
    g_object_set(element, "rtp-profile", 3 /* AVPF */, NULL);
    GstHarness* reports = gst_harness_new_with_element(element, NULL, "send_rtcp_src");
    GstHarness* received = gst_harness_new_with_element(element, "recv_rtp_sink", "recv_rtp_src");
    gst_object_unref(element);
    gst_harness_set_src_caps_str(received, "application/x-rtp,media=audio,clock-rate=8000,encoding-name=L16,"
                                           "payload=96");

    /* Losses more than 16 apart, across the wrap of the sequence numbers, asked for in one go. */
    const std::set<uint16_t> lost = {65530, 65535, 2, 5, 100, 101, 116, 117, 140, 300, 316};
    for (uint16_t n = 65500; n != 400; ++n)
        if (lost.count(n) == 0)
            ASSERT_EQ(gst_harness_push(received, MediaPacket(n)), GST_FLOW_OK);
    for (uint16_t n = 65500; n != 400; ++n)
        if (lost.count(n) != 0)
            ASSERT_TRUE(gst_harness_push_upstream_event(received, RetransmissionRequest(n)));

    /* Each turn lets its report timer fire once, then waits until it waits again: by then the compound
       of that turn, if any, is out. */
    std::string withNack;
    GstTestClock* test = GST_TEST_CLOCK(clock);
    bool waiting = gst_test_clock_timed_wait_for_multiple_pending_ids(test, 1, 30000, NULL);
    for (int turn = 0; turn < 50 && waiting && withNack.empty(); ++turn)
    {
        gst_test_clock_crank(test);
        waiting = gst_test_clock_timed_wait_for_multiple_pending_ids(test, 1, 30000, NULL);
        while (GstBuffer* compound = gst_harness_try_pull(reports))
        {
            GstMapInfo map;
            gst_buffer_map(compound, &map, GST_MAP_READ);
            std::string bytes((const char*)map.data, map.size);
            gst_buffer_unmap(compound, &map);
            gst_buffer_unref(compound);
            if (WireNacks(bytes) != 0)
                withNack = bytes;
        }
    }
    gst_harness_teardown(reports);
    gst_harness_teardown(received);
    gst_system_clock_set_default(NULL);
    gst_object_unref(clock);

    ASSERT_TRUE(waiting) << "its report timer stopped";
    /* All of it in one NACK of several pairs, beside its receiver report. */
    ASSERT_FALSE(withNack.empty());
    ASSERT_EQ(WireNacks(withNack), 1) << ToHex(withNack);
    Packet packet;
    ASSERT_TRUE(packet.Parse(withNack)) << ToHex(withNack);
    ASSERT_EQ(packet[0].packetType, (uint32_t)ZEL_RTCP_RR);
    ASSERT_EQ(ZelVectorSize(&packet[0].rr.reportBlocks), 1u);
    EXPECT_EQ(packet[0].rr.reportBlocks.begin[0].ssrc, kTheirSsrc);
    std::set<uint16_t> named;
    size_t nacks = 0;
    for (size_t i = 0; i < packet.size(); ++i)
    {
        if (packet[i].packetType != ZEL_RTCP_RTPFB)
            continue;
        const ZelRtcpRtpfb& fb = packet[i].rtpfb;
        ASSERT_EQ(fb.fmt, (uint32_t)ZEL_RTCP_RTPFB_NACK);
        EXPECT_EQ(fb.mediaSsrc, kTheirSsrc);
        EXPECT_EQ(fb.senderSsrc, packet[0].rr.ssrc);
        ++nacks;
        named.insert(fb.nack.pid);
        for (int bit = 0; bit < 16; ++bit)
            if (fb.nack.blp & (1u << bit))
                named.insert((uint16_t)(fb.nack.pid + bit + 1));
    }
    EXPECT_GT(nacks, 1u);
    EXPECT_EQ(named, lost);
}

} // namespace QUILO_UNITY_ID
} // namespace
