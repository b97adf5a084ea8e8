/* The RTP session against real peers on loopback: GStreamer's rtpbin (AVPF, retransmission requests)
   and ffmpeg's RTP muxer and SDP input. L16 audio at 8 kHz, payload type 96, 20 ms per packet. */
#include "Zel/Ice/ZelRtpSession.h"

#include "Zel/Ice/tests/RtpSessionTestSupport.h"
#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "Zel/Rtp/ZelRtp.h"
#include "tests/support/E2eSupport.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelUdpTransport.h"

#include <gst/check/gstharness.h>
#include <gst/check/gsttestclock.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

const ZelTime kMillisecond = 1000000LL;
const uint32_t kOurSsrc = 0x5150AB01;
const uint32_t kSamplesPerPacket = 160;

/* The samples of packet n: a pattern that no two neighbouring packets share. */
std::vector<int16_t> Samples(uint32_t n)
{
    std::vector<int16_t> s(kSamplesPerPacket);
    for (uint32_t i = 0; i < kSamplesPerPacket; ++i)
        s[i] = (int16_t)(((n * kSamplesPerPacket + i) * 2654435761u) >> 16);
    return s;
}

std::vector<uint8_t> BigEndian(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t v : samples)
    {
        bytes.push_back((uint8_t)((uint16_t)v >> 8));
        bytes.push_back((uint8_t)v);
    }
    return bytes;
}

std::vector<int16_t> LittleEndianSamples(const std::string& bytes)
{
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = (int16_t)((uint8_t)bytes[2 * i] | (uint8_t)bytes[2 * i + 1] << 8);
    return s;
}

/* The samples of a 16-bit PCM WAV file: the bytes of its data chunk. */
std::vector<int16_t> WavSamples(const std::string& wav)
{
    size_t at = 12;
    while (at + 8 <= wav.size())
    {
        uint32_t size = (uint8_t)wav[at + 4] | (uint8_t)wav[at + 5] << 8 | (uint8_t)wav[at + 6] << 16 |
                        (uint32_t)(uint8_t)wav[at + 7] << 24;
        if (wav.compare(at, 4, "data") == 0)
            return LittleEndianSamples(wav.substr(at + 8, std::min<size_t>(size, wav.size() - at - 8)));
        at += 8 + size + (size & 1);
    }
    return {};
}

class RtpSessionPeerTest : public ::testing::Test
{
  protected:
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelTransport* transport = nullptr;
    RtpObserver observer;
    ZelRtpSession session;
    bool constructed = false;
    std::string dir;
    uint16_t rtpPort = 0, rtcpPort = 0;
    uint16_t seq = 1000;
    uint32_t timestamp = 5000;
    std::vector<int16_t> sent;

    void SetUp() override
    {
        ASSERT_TRUE(ZelTransportInitialize());
        ASSERT_TRUE(ZelRtpInitialize());
        ASSERT_NE(ZelSocketTimerLoopConstruct(&loop, "RtpPeer", 0, ZelAllocatorGetDefault()), nullptr);
        ASSERT_NE(ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop),
                                           ZelAllocatorGetDefault()),
                  nullptr);
        transport = ZelUdpTransportGetTransport(&udp);
        dir = e2e::MakeTempDir("rtppeer");
        ASSERT_FALSE(dir.empty());
        RtpDescription local;
        AddressList addresses;
        addresses.Add(transport, "127.0.0.1:0");
        ASSERT_NE(observer.Construct(&session, local, addresses, nullptr,
                                     ZelSocketTimerLoopGetTimerManager(&loop), 500 * kMillisecond, nullptr,
                                     nullptr, ZEL_FALSE),
                  nullptr);
        constructed = true;
        ASSERT_TRUE(
            ZelRtcpSessionSetLocalMemberSdesItem(&session.rtcp, kOurSsrc, ZEL_RTCP_SDES_CNAME, "quilo@test"));
        ZelBool complete = ZEL_FALSE;
        ASSERT_TRUE(ZelRtpSessionStart(&session, nullptr, nullptr, nullptr, &complete));
        ASSERT_TRUE(complete);
        rtpPort = LocalPort(session.sockets.rtpSocket);
        rtcpPort = LocalPort(session.sockets.rtcpSocket);
    }
    void TearDown() override
    {
        if (constructed)
            ZelRtpSessionDestruct(&session);
        ZelSocketTimerLoopStop(&loop);
        ZelUdpTransportDestruct(&udp);
        ZelSocketTimerLoopDestruct(&loop);
        e2e::RemoveTempDir(dir);
        ZelRtpUninitialize();
        ZelTransportUninitialize();
    }

    static uint16_t LocalPort(ZelTransportSocket* socket)
    {
        ZelTransportAddress a;
        EXPECT_TRUE(ZelTransportSocketGetLocalAddress(socket, &a));
        uint16_t port = a.socketAddress.port;
        ZelTransportAddressDestruct(&a);
        return port;
    }
    void Destinations(uint16_t peerRtp, uint16_t peerRtcp)
    {
        AddressList rtp, rtcp;
        rtp.Add(transport, ("127.0.0.1:" + std::to_string(peerRtp)).c_str());
        rtcp.Add(transport, ("127.0.0.1:" + std::to_string(peerRtcp)).c_str());
        RtpDescription remote;
        ZelBool started = ZEL_FALSE, connected = ZEL_FALSE;
        ASSERT_TRUE(ZelRtpSessionSetDestinations(&session, &rtp.v, &rtcp.v, &remote.c, nullptr, nullptr,
                                                 &started, &connected));
    }
    /* The next 20 ms packet; a skipped one advances the numbering without being sent. */
    void SendPacket(bool skip = false)
    {
        uint32_t n = seq;
        std::vector<int16_t> samples = Samples(n);
        RtpHeader h(kOurSsrc, seq++);
        h.h.timestamp = timestamp;
        timestamp += kSamplesPerPacket;
        if (skip)
            return;
        std::vector<uint8_t> payload = BigEndian(samples);
        ASSERT_TRUE(ZelRtpSessionSendRtp(&session, &h.h, payload.data(), (uint32_t)payload.size(),
                                         ZelTimeGetCurrentWallTime()));
        sent.insert(sent.end(), samples.begin(), samples.end());
    }
    /* Paced on the media clock rather than by a fixed pause, so that packets arrive when their
       timestamps say; a peer's jitter buffer would take a late one as lost. */
    void Pace(ZelTime start, uint32_t packets)
    {
        ZelTime due = start + (ZelTime)packets * 20 * kMillisecond;
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (due > now)
            poll(nullptr, 0, (int)((due - now) / kMillisecond));
    }
    uint32_t PeerSsrc()
    {
        std::lock_guard<std::mutex> hold(observer.m);
        return observer.rtp.empty() ? 0 : observer.rtp.front().ssrc;
    }
    /* Reads a member's state under the session lock; false when the member is unknown. */
    template <typename F>
    bool Member(uint32_t ssrc, F check)
    {
        ZelMutexLock(&session.lock);
        ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(&session.rtcp, ssrc);
        bool ok = m != nullptr && check(m);
        ZelMutexUnlock(&session.lock);
        return ok;
    }
    std::string Cname(uint32_t ssrc)
    {
        ZelString cname;
        ZelStringConstructDefault(&cname, ZelAllocatorGetDefault());
        std::string text;
        if (ZelRtcpSessionGetRemoteMemberCname(&session.rtcp, ssrc, &cname))
            text = ZelStringCStr(&cname) ? ZelStringCStr(&cname) : "";
        ZelStringDestruct(&cname);
        return text;
    }
};

TEST_F(RtpSessionPeerTest, GStreamerDepaysOurStreamAndReportsOnIt)
{
    uint16_t peer = e2e::FreePortPair();
    ASSERT_NE(peer, 0);
    std::string wav = dir + "/received.wav";
    std::string caps =
        "application/x-rtp,media=audio,clock-rate=8000,encoding-name=L16,channels=1,payload=96";
    e2e::Process gst;
    /* Sending and RTCP first: the bare "rb." of the receive branch takes the next free source pad. */
    ASSERT_TRUE(gst.Start(
        {"gst-launch-1.0", "-e", "rtpbin", "name=rb", "rtp-profile=avpf", "do-retransmission=true",
         /* A packet that comes after its deadline is taken as lost and dropped: on a
            loaded machine our sender or GStreamer is held up for longer than the
            default 200 ms now and then. */
         "latency=1000", "audiotestsrc", "is-live=true", "!", "audioconvert", "!",
         "audio/x-raw,format=S16BE,rate=8000,channels=1", "!", "rtpL16pay", "pt=96", "!",
         "rb.send_rtp_sink_0", "rb.send_rtp_src_0", "!", "udpsink", "host=127.0.0.1",
         "port=" + std::to_string(rtpPort), "sync=false", "async=false", "udpsrc",
         "port=" + std::to_string(peer + 1), "!", "rb.recv_rtcp_sink_0", "rb.send_rtcp_src_0", "!", "udpsink",
         "host=127.0.0.1", "port=" + std::to_string(rtcpPort), "sync=false", "async=false", "udpsrc",
         "port=" + std::to_string(peer), "caps=" + caps, "!", "rb.recv_rtp_sink_0", "rb.", "!", "rtpL16depay",
         "!", "audioconvert", "!", "wavenc", "!", "filesink",
         /* Each buffer reaches the file as it comes: its size tells what has passed. */
         "buffer-mode=unbuffered", "location=" + wav},
        "/dev/null", dir + "/gst.log"));
    ASSERT_TRUE(
        gst.WaitUntil([&] { return e2e::PortListening(peer, true) && e2e::PortListening(peer + 1, true); }))
        << e2e::ReadFile(dir + "/gst.log");
    Destinations(peer, peer + 1);

    /* 20 ms packets, with one left out; on until GStreamer has reported on us and sent its own. */
    const std::set<uint16_t> skipped = {(uint16_t)(seq + 105)};
    uint32_t peerSsrc = 0;
    auto done = [&]
    {
        peerSsrc = PeerSsrc();
        std::lock_guard<std::mutex> hold(observer.m);
        return seq >= 1000 + 200 && peerSsrc != 0;
    };
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    for (uint32_t i = 0;
         i < 3000 &&
         !(done() && Member(peerSsrc, [](ZelRtcpRemoteMember* m)
                            { return m->rttEstimate != ZEL_TIME_INFINITE && m->lastSrNtp != 0; }));
         ++i)
    {
        SendPacket(skipped.count(seq) != 0);
        Pace(start, i + 1);
    }
    ASSERT_NE(peerSsrc, 0u);
    EXPECT_TRUE(Member(peerSsrc, [](ZelRtcpRemoteMember* m) { return m->rttEstimate != ZEL_TIME_INFINITE; }));
    EXPECT_TRUE(Member(peerSsrc, [](ZelRtcpRemoteMember* m) { return m->lastSrNtp != 0; }));
    EXPECT_FALSE(Cname(peerSsrc).empty());
    {
        /* What its jitter buffer asks for depends on its timing: every number it names was sent, or is
           the one due next, which its timer takes for late when a busy machine delays our pacing. */
        std::lock_guard<std::mutex> hold(observer.m);
        for (uint16_t n : observer.nackPids)
            EXPECT_LE((uint16_t)(n - 1000), (uint16_t)(seq - 1000)) << n;
    }

    /* An interrupt ends it with EOS, which finishes the WAV file; the end of stream would pass packets
       still in the socket or the jitter buffer, so it waits until the file holds every sample sent
       (after the header of at least 44 bytes that wavenc writes first). */
    const uintmax_t whole = 44 + 2 * sent.size();
    auto written = [&]
    {
        std::error_code missing;
        const uintmax_t size = std::filesystem::file_size(wav, missing);
        return missing ? 0 : size;
    };
    EXPECT_TRUE(gst.WaitUntil([&] { return written() >= whole; }, 120))
        << written() << " of " << whole << " bytes " << e2e::ReadFile(dir + "/gst.log");
    kill(gst.pid, SIGINT);
    EXPECT_EQ(gst.Wait(), 0) << e2e::ReadFile(dir + "/gst.log");
    std::vector<int16_t> received = WavSamples(e2e::ReadFile(wav));
    EXPECT_EQ(received.size(), sent.size());
    const size_t first = (size_t)(std::mismatch(received.begin(), received.end(), sent.begin(), sent.end()).first -
                                  received.begin());
    EXPECT_TRUE(received == sent) << "from sent packet " << first / kSamplesPerPacket << " of "
                                  << sent.size() / kSamplesPerPacket << " on";
}

/* GStreamer's own threads (RTCP, timers) synchronise through GLib locks the sanitizer cannot see. */
#ifdef ZEL_TEST_THREAD_SANITIZER
#define SKIP_UNDER_THREAD_SANITIZER_() GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see"
#else
#define SKIP_UNDER_THREAD_SANITIZER_() (void)0
#endif

/* True when the RTCP compound holds a packet of the type. */
bool CompoundHas(GstBuffer* buffer, GstRTCPType type)
{
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return false;
    bool found = false;
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more && !found;
         more = gst_rtcp_packet_move_to_next(&packet))
        found = gst_rtcp_packet_get_type(&packet) == type;
    gst_rtcp_buffer_unmap(&rtcp);
    return found;
}

/* Hands a GStreamer session's compounds to our RTCP port from the loopback address, as they would
   arrive from a peer at our destination; each is released once sent. */
struct CompoundForwarder
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    explicit CompoundForwarder(uint16_t rtcpPort)
    {
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&to, sizeof to);
        to.sin_port = htons(rtcpPort);
    }
    ~CompoundForwarder() { close(fd); }
    void Forward(GstBuffer* compound)
    {
        GstMapInfo map;
        gst_buffer_map(compound, &map, GST_MAP_READ);
        sendto(fd, map.data, map.size, 0, (sockaddr*)&to, sizeof to);
        gst_buffer_unmap(compound, &map);
        gst_buffer_unref(compound);
    }
};

/* An rtpsession element that reports early and often, with the harness of its RTCP output. */
GstElement* ShortIntervalSession(GstHarness** reports)
{
    GstElement* element = gst_element_factory_make("rtpsession", NULL);
    if (element == nullptr)
        return nullptr;
    g_object_set(element, "rtcp-min-interval", (guint64)(100 * GST_MSECOND), NULL);
    *reports = gst_harness_new_with_element(element, NULL, "send_rtcp_src");
    return element;
}

TEST_F(RtpSessionPeerTest, GStreamerSessionEndingItsStreamSaysByeAndItsMemberGoes)
{
    SKIP_UNDER_THREAD_SANITIZER_();
    gst_init(NULL, NULL);
    const uint32_t theirSsrc = 0x6A570001;
    uint16_t peer = e2e::FreePortPair();
    ASSERT_NE(peer, 0);
    Destinations(peer, peer + 1);
    CompoundForwarder forwarder(rtcpPort);

    /* An rtpsession element driven from this thread: a short stream on its send path, then EOS. */
    GstHarness* reports = nullptr;
    GstElement* element = ShortIntervalSession(&reports);
    ASSERT_NE(element, nullptr);
    GstHarness* media = gst_harness_new_with_element(element, "send_rtp_sink", "send_rtp_src");
    gst_object_unref(element);
    gst_harness_set_src_caps_str(media, "application/x-rtp,media=audio,clock-rate=8000,encoding-name=L16,"
                                        "payload=96");
    for (uint16_t n = 0; n < 10; ++n)
    {
        GstBuffer* buffer = gst_rtp_buffer_new_allocate(320, 0, 0);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
        gst_rtp_buffer_set_ssrc(&rtp, theirSsrc);
        gst_rtp_buffer_set_seq(&rtp, (guint16)(100 + n));
        gst_rtp_buffer_set_timestamp(&rtp, 160u * n);
        gst_rtp_buffer_set_payload_type(&rtp, 96);
        gst_rtp_buffer_unmap(&rtp);
        GST_BUFFER_PTS(buffer) = n * 20 * GST_MSECOND;
        ASSERT_EQ(gst_harness_push(media, buffer), GST_FLOW_OK);
    }
    /* Every compound it sends goes to our RTCP port: its sender report first, which makes it a
       member here, then, once its stream has ended, its BYE. */
    auto known = [&] { return Member(theirSsrc, [](ZelRtcpRemoteMember*) { return true; }); };
    for (int i = 0; i < 20 && !known(); ++i)
    {
        GstBuffer* compound = gst_harness_pull(reports);
        if (compound == nullptr)
            break;
        forwarder.Forward(compound);
        e2e::PollUntil(known, 1);
    }
    ASSERT_TRUE(known());
    ASSERT_TRUE(gst_harness_push_event(media, gst_event_new_eos()));
    bool bye = false;
    for (int i = 0; i < 20 && !bye; ++i)
    {
        GstBuffer* compound = gst_harness_pull(reports);
        if (compound == nullptr)
            break;
        bye = CompoundHas(compound, GST_RTCP_TYPE_BYE);
        forwarder.Forward(compound);
    }
    gst_harness_teardown(reports);
    gst_harness_teardown(media);
    ASSERT_TRUE(bye);
    EXPECT_TRUE(observer.Wait([&] { return observer.byes > 0; }));
    EXPECT_TRUE(e2e::PollUntil([&] { return !known(); }, 30));
}

/* Our 20 ms L16 packet n of SSRC ssrc as GStreamer buffers it, timed by its number. */
GstBuffer* OurPacket(uint32_t ssrc, uint16_t n)
{
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(320, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_ssrc(&rtp, ssrc);
    gst_rtp_buffer_set_seq(&rtp, n);
    gst_rtp_buffer_set_timestamp(&rtp, 160u * n);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_unmap(&rtp);
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer) = n * 20 * GST_MSECOND;
    return buffer;
}

TEST_F(RtpSessionPeerTest, GStreamerAsksForExactlyThePacketsLeftOut)
{
    SKIP_UNDER_THREAD_SANITIZER_();
    gst_init(NULL, NULL);
    const char* caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=L16,payload=96";
    /* Within one PID and its bitmask: a NACK with several of them does not parse here. */
    const std::set<uint16_t> leftOut = {5, 11, 12, 20};
    const uint16_t count = 40;

    /* Its jitter buffer on a clock of the test's: what it asks for follows from the packets alone. */
    GstHarness* jitter = gst_harness_new("rtpjitterbuffer");
    g_object_set(jitter->element, "do-retransmission", TRUE, "rtx-next-seqnum", FALSE, "latency", 2000, NULL);
    gst_harness_use_testclock(jitter);
    gst_harness_set_src_caps_str(jitter, caps);
    std::vector<GstEvent*> requests;
    auto takeRequests = [&]
    {
        while (GstEvent* event = gst_harness_try_pull_upstream_event(jitter))
        {
            const GstStructure* s = gst_event_get_structure(event);
            if (s != nullptr && gst_structure_has_name(s, "GstRTPRetransmissionRequest"))
                requests.push_back(event);
            else
                gst_event_unref(event);
        }
    };
    GstTestClock* clock = gst_harness_get_testclock(jitter);
    for (uint16_t n = 0; n < count; ++n)
    {
        if (leftOut.count(n) != 0)
            continue;
        gst_harness_set_time(jitter, n * 20 * GST_MSECOND);
        ASSERT_EQ(gst_harness_push(jitter, OurPacket(kOurSsrc, n)), GST_FLOW_OK);
        takeRequests();
    }
    /* Its timers, up to the end of its latency after the last packet. */
    for (int i = 0; i < 200 && gst_test_clock_timed_wait_for_multiple_pending_ids(clock, 1, 1000, NULL); ++i)
    {
        if (gst_clock_get_time(GST_CLOCK(clock)) > (count * 20 + 2200) * GST_MSECOND)
            break;
        gst_harness_crank_single_clock_wait(jitter);
        takeRequests();
    }
    gst_object_unref(clock);
    std::set<uint16_t> asked;
    for (GstEvent* e : requests)
    {
        guint seqnum = 0;
        gst_structure_get_uint(gst_event_get_structure(e), "seqnum", &seqnum);
        asked.insert((uint16_t)seqnum);
    }
    EXPECT_EQ(asked, leftOut);

    /* Its session turns the requests into NACKs, which reach our session. */
    uint16_t peer = e2e::FreePortPair();
    ASSERT_NE(peer, 0);
    Destinations(peer, peer + 1);
    CompoundForwarder forwarder(rtcpPort);
    /* Reporting early and often, its feedback goes out before the requests expire. */
    GstHarness* reports = nullptr;
    GstElement* element = ShortIntervalSession(&reports);
    ASSERT_NE(element, nullptr);
    g_object_set(element, "rtp-profile", 3 /* AVPF */, NULL);
    GstHarness* received = gst_harness_new_with_element(element, "recv_rtp_sink", "recv_rtp_src");
    gst_object_unref(element);
    gst_harness_set_src_caps_str(received, caps);
    for (uint16_t n = 0; n < count; ++n)
    {
        if (leftOut.count(n) != 0)
            continue;
        ASSERT_EQ(gst_harness_push(received, OurPacket(kOurSsrc, n)), GST_FLOW_OK);
    }
    /* In rtpbin its SSRC demuxer names the source of each request on the way up. Its retries came
       later on the test's clock: their shorter deadlines would expire the first requests here. */
    for (GstEvent* e : requests)
    {
        guint retry = 0;
        gst_structure_get_uint(gst_event_get_structure(e), "retry", &retry);
        if (retry != 0)
        {
            gst_event_unref(e);
            continue;
        }
        gst_structure_set(gst_event_writable_structure(e), "ssrc", G_TYPE_UINT, kOurSsrc, NULL);
        EXPECT_TRUE(gst_harness_push_upstream_event(received, e));
    }
    requests.clear();
    auto named = [&]
    {
        std::lock_guard<std::mutex> hold(observer.m);
        return std::set<uint16_t>(observer.nackPids.begin(), observer.nackPids.end());
    };
    /* Every compound it sends goes to our RTCP port until ours has heard of every gap. */
    e2e::PollUntil(
        [&]
        {
            while (GstBuffer* compound = gst_harness_try_pull(reports))
                forwarder.Forward(compound);
            return named() == leftOut;
        },
        30);
    gst_harness_teardown(reports);
    gst_harness_teardown(received);
    gst_harness_teardown(jitter);
    EXPECT_EQ(named(), leftOut);
}

TEST_F(RtpSessionPeerTest, FfmpegStreamAndSenderReportsAreReceivedAndMapped)
{
    uint16_t peer = e2e::FreePortPair();
    ASSERT_NE(peer, 0);
    Destinations(peer, peer + 1);
    ASSERT_EQ(rtcpPort, rtpPort + 1);
    e2e::Process ffmpeg;
    ASSERT_TRUE(ffmpeg.Start({"ffmpeg", "-nostdin", "-hide_banner", "-re", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=8000:duration=4", "-ac", "1", "-c:a",
                              "pcm_s16be", "-payload_type", "96", "-f", "rtp",
                              "rtp://127.0.0.1:" + std::to_string(rtpPort) + "?localrtpport=" +
                                  std::to_string(peer) + "&localrtcpport=" + std::to_string(peer + 1)},
                             "/dev/null", dir + "/ffmpeg.log"));
    uint32_t peerSsrc = 0;
    EXPECT_TRUE(e2e::PollUntil(
        [&]
        {
            peerSsrc = PeerSsrc();
            return peerSsrc != 0 && Member(peerSsrc, [](ZelRtcpRemoteMember* m)
                                           { return m->lastSrNtp != 0 && m->sampleRate == 8000; });
        }))
        << e2e::ReadFile(dir + "/ffmpeg.log");
    EXPECT_EQ(ffmpeg.Wait(), 0) << e2e::ReadFile(dir + "/ffmpeg.log");
    std::lock_guard<std::mutex> hold(observer.m);
    ASSERT_FALSE(observer.rtp.empty());
    EXPECT_EQ(observer.rtp.front().payloadType, 96);
    EXPECT_EQ(observer.rtp.front().payload.size() % 2, 0u);
}

TEST_F(RtpSessionPeerTest, FfmpegDecodesOurStreamFromAnSdpFileToTheSamplesWeSent)
{
    uint16_t peer = e2e::FreePortPair();
    ASSERT_NE(peer, 0);
    std::string sdp = dir + "/stream.sdp";
    ASSERT_TRUE(
        e2e::WriteFile(sdp, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=quilo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio " +
                                std::to_string(peer) + " RTP/AVP 96\r\na=rtpmap:96 L16/8000/1\r\n"));
    std::string raw = dir + "/decoded.raw";
    e2e::Process ffmpeg;
    /* Two seconds of output are the 100 packets we send; then it ends by itself. */
    ASSERT_TRUE(ffmpeg.Start({"ffmpeg", "-nostdin", "-hide_banner", "-protocol_whitelist", "file,udp,rtp",
                              "-i", sdp, "-t", "2", "-f", "s16le", "-y", raw},
                             "/dev/null", dir + "/ffmpeg.log"));
    ASSERT_TRUE(ffmpeg.WaitUntil([&] { return e2e::PortListening(peer, true); }))
        << e2e::ReadFile(dir + "/ffmpeg.log");
    Destinations(peer, peer + 1);
    /* A few more than it keeps, so that its two seconds fill. */
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    for (uint32_t i = 0; i < 150 && !ffmpeg.Exited(); ++i)
    {
        SendPacket();
        Pace(start, i + 1);
    }
    EXPECT_TRUE(e2e::PollUntil([&] { return ffmpeg.Exited(); }, 30)) << e2e::ReadFile(dir + "/ffmpeg.log");
    sent.resize(std::min<size_t>(sent.size(), 100 * kSamplesPerPacket));
    std::vector<int16_t> decoded = LittleEndianSamples(e2e::ReadFile(raw));
    EXPECT_EQ(decoded.size(), sent.size());
    EXPECT_TRUE(decoded == sent);
}

} // namespace QUILO_UNITY_ID
} // namespace
