/* GStreamer's rtpbin as the far sender: its sender reports, read back from what it sends, give our
   receiver the wall-clock time of the stream's RTP timestamps. */
#include "Zel/Client/tests/ZelReceiveFixture.h"
#include "Zel/Client/tests/ZelGstFixture.h"

#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "tests/support/E2eSupport.h"


#include <poll.h>
#include <time.h>

#include <mutex>
#include <set>

namespace
{
namespace QUILO_UNITY_ID
{

// One SSRC ties the two sides together: the payloader stamps it on its packets, the receiver is
// registered under it, and the probe keeps only reports that carry it.
const uint32_t kSsrc = 4000;
// Samples in one buffer: at 8000 Hz, 160 samples last 20 ms, and at two bytes each they fill 320
// bytes.
const uint32_t kSamples = 160;

struct Report
{
    uint64_t ntp;
    uint32_t rtp;
};

// GStreamer's own threads append here while the test thread searches, so both sides take the
// mutex.
struct Reports
{
    std::mutex m;
    std::vector<Report> sent;
    // Needs an exact timestamp match and copies the entry out under the lock, because a later
    // append may move the vector's storage. Leaves *out untouched when it returns false.
    bool Find(uint32_t rtp, Report* out)
    {
        std::lock_guard<std::mutex> hold(m);
        for (const Report& r : sent)
            if (r.rtp == rtp)
            {
                *out = r;
                return true;
            }
        return false;
    }
};

GstPadProbeReturn ReadSenderReports(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    Reports* reports = static_cast<Reports*>(data);
    // RTCP packets travel in compounds, so one buffer can hold other packet types beside the
    // sender report; those are skipped.
    gstfixture::ForEachRtcpPacket(GST_PAD_PROBE_INFO_BUFFER(info),
                                  [&](GstRTCPPacket* packet)
                                  {
                                      if (gst_rtcp_packet_get_type(packet) != GST_RTCP_TYPE_SR)
                                          return;
                                      guint32 ssrc = 0, rtpTime = 0, packets = 0, octets = 0;
                                      guint64 ntp = 0;
                                      gst_rtcp_packet_sr_get_sender_info(packet, &ssrc, &ntp, &rtpTime, &packets,
                                                                         &octets);
                                      std::lock_guard<std::mutex> hold(reports->m);
                                      if (ssrc == kSsrc)
                                          reports->sent.push_back({ntp, rtpTime});
                                  });
    // The buffer goes on unchanged. Since the probe runs before that, a report is in the list
    // before our receiver can have it.
    return GST_PAD_PROBE_OK;
}

/* Nanoseconds since 1970 of a 32.32 NTP time, fractions rounded down. */
int64_t NtpNanoseconds(uint64_t ntp)
{
    // NTP counts from 1900, and 2208988800 seconds lie between that and 1970.
    int64_t seconds = (int64_t)(ntp >> 32) - 2208988800LL;
    // The low 32 bits are a binary fraction of a second: 0x80000000 gives 500000000 ns. The
    // product stays below 2^62, so it fits 64 bits before the shift.
    return seconds * 1000000000LL + (int64_t)(((ntp & 0xFFFFFFFFu) * 1000000000ull) >> 32);
}

TEST_F(ReceiveTest, GStreamersSenderReportsMapTheirRtpTimestampsToTheirNtpTimes)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see";
#endif
    gst_init(nullptr, nullptr);
    BuildSession();
    ZelClientReceiver* receiver = Register(0, "mic", kSsrc);
    ASSERT_NE(receiver, nullptr);
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&session));
    ASSERT_TRUE(e2e::PollUntil([&] { return owner.mediaStarted.load() == 1; }));
    /* Our own reports go where nobody reads. */
    SilentPeer far;
    uint16_t ourRtp = 0, ourRtcp = 0;
    ASSERT_TRUE(ConnectTo(far.port, &ourRtp, &ourRtcp));

    // Minimum and maximum packet time are both 20 ms, so one pushed buffer becomes one packet. The
    // sinks neither sync to the clock nor wait for a first buffer; the loop below sets the pace.
    std::string description = "rtpbin name=rb rtp-profile=avpf "
                              "appsrc name=src is-live=true format=time "
                              "caps=audio/x-raw,format=S16BE,rate=8000,channels=1,layout=interleaved "
                              "! rtpL16pay name=pay min-ptime=20000000 max-ptime=20000000 pt=" +
                              std::to_string(kL16) + " ssrc=" + std::to_string(kSsrc) +
                              " "
                              "udpsink name=rtpout host=127.0.0.1 sync=false async=false port=" +
                              std::to_string(ourRtp) +
                              " "
                              "udpsink name=rtcpout host=127.0.0.1 sync=false async=false port=" +
                              std::to_string(ourRtcp);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    auto byName = [&](const char* name) { return gst_bin_get_by_name(GST_BIN(pipeline), name); };
    // Every lookup returns a reference of its own, given back at the end of the test.
    GstElement *rtpbin = byName("rb"), *pay = byName("pay"), *rtpout = byName("rtpout"),
               *rtcpout = byName("rtcpout"), *src = byName("src");
    // rtpbin creates these pads on request, and send_rtp_src_0 exists only once send_rtp_sink_0
    // has been asked for, so the order of the two links matters.
    ASSERT_TRUE(gst_element_link_pads(pay, "src", rtpbin, "send_rtp_sink_0"));
    ASSERT_TRUE(gst_element_link_pads(rtpbin, "send_rtp_src_0", rtpout, "sink"));
    Reports reports;
    // Attached before the pipeline plays, so that the first report is recorded too.
    ASSERT_TRUE(gstfixture::SendReportsTo(rtpbin, rtcpout, ReadSenderReports, &reports));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    /* The report our receiver holds, checked once: its own timestamp, one second later, 10 ms earlier
       and almost half the timestamp range ahead. */
    std::set<uint32_t> checked;
    auto checkHeld = [&]
    {
        uint32_t held;
        {
            // The time and the RTP timestamp belong to one report and are looked at under one hold
            // of the lock.
            ZelMutexHold hold(&receiver->lock);
            /* The clock rate comes with the decoder. */
            if (receiver->senderReportTime == ZEL_TIME_INFINITE || receiver->decoder == nullptr)
                return;
            held = receiver->senderReportRtpTimestamp;
        }
        Report report;
        if (checked.count(held) != 0)
            return;
        if (!reports.Find(held, &report))
        {
            ADD_FAILURE() << "a report GStreamer did not send: " << held;
            // Marked as checked as well, so an unknown report fails the test once and not on every
            // later round.
            checked.insert(held);
            return;
        }
        // At 8000 ticks a second, 8000 ticks are 1 s and 80 ticks are 10 ms. 0x7FFFFFF0 ticks are
        // 268435.454 s, just under half of the 32-bit range, so the timestamp still counts as
        // ahead of the report even where the addition wraps.
        struct
        {
            uint32_t rtp;
            int64_t offset;
        } cases[] = {{held, 0},
                     {held + 8000, 1000000000},
                     {held - 80, -10000000},
                     {held + 0x7FFFFFF0u, (int64_t)0x7FFFFFF0 * 1000000000 / 8000}};
        ZelTime got[4];
        // Converted without holding the lock, so a new report may arrive between two conversions;
        // the results are compared only if the held timestamp is still the same afterwards.
        for (size_t i = 0; i < 4; ++i)
            got[i] = ZelClientReceiverTimestampToTime(receiver, cases[i].rtp);
        ZelMutexHold hold(&receiver->lock);
        if (receiver->senderReportRtpTimestamp != held)
            return; /* a newer report came between: the next round checks that one */
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], NtpNanoseconds(report.ntp) + cases[i].offset) << i;
        checked.insert(held);
    };
    /* Paced 20 ms buffers until three reports were checked. */
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    // At 20 ms a buffer, 3000 rounds bound the wait to about a minute if reports stay away.
    for (uint32_t n = 0; n < 3000 && checked.size() < 3; ++n)
    {
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kSamples * 2, nullptr);
        gst_buffer_memset(buffer, 0, (guint8)n, kSamples * 2);
        GST_BUFFER_PTS(buffer) = n * 20 * GST_MSECOND;
        GST_BUFFER_DURATION(buffer) = 20 * GST_MSECOND;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        // The push-buffer signal does not take over the caller's reference, unlike the function of
        // similar name.
        gst_buffer_unref(buffer);
        checkHeld();
        WaitForFrame(start, n);
    }
    // Stopping the pipeline ends its streaming threads before the elements are released and before
    // the report list, which the probe points to, goes out of scope.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* e : {rtpbin, pay, rtpout, rtcpout, src})
        gst_object_unref(e);
    gst_object_unref(pipeline);
    EXPECT_EQ(checked.size(), 3u);

    /* GStreamer writes its NTP times from the wall clock: ours reads them on the same epoch. */
    Report first;
    {
        std::lock_guard<std::mutex> hold(reports.m);
        ASSERT_FALSE(reports.sent.empty());
        first = reports.sent.front();
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t wall = (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
    // Ten minutes leave ample room for the run itself, while mixing up the 1900 and 1970 epochs
    // would miss by some seventy years.
    EXPECT_LT(std::llabs(wall - NtpNanoseconds(first.ntp)), 600LL * 1000000000LL);
}

} // namespace QUILO_UNITY_ID
} // namespace
