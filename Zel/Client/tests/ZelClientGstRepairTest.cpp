/* GStreamer's rtpbin (AVPF) as the far receiver of one local audio source: its jitter buffer asks for
   what a relay dropped, and an rtprtxreceive aux receiver turns our RTX back into the packets. */
#include "Zel/Client/tests/ZelSenderFixture.h"
#include "Zel/Client/tests/ZelGstFixture.h"

#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "tests/support/E2eSupport.h"

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace senderfixture;

// The second SSRC carries repairs only when the session has an "rtx" format.
const uint32_t kSsrc = 3000;
const uint32_t kRtxSsrc = 3001;
const uint32_t kSamples = 160;
// 120 frames of 20 ms are 2.4 seconds. The last drop is at index 90, so packets follow it and make
// the gap visible to the jitter buffer.
const uint32_t kFrames = 120;
/* Packet indices from the first one sent; the first two share a NACK pair, the others do not. */
const std::set<uint32_t> kDrops = {20, 21, 47, 90};

/* Every audio packet goes into the sender's cache. Audio has no key frame to wait for, so the test
   encoder repairs every packet asked for. */
void DeliverCached(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                   void*)
{
    testcodec::Encoder_(encoder)->keyFrameWanted.store(false);
    // The info is const, so the cache flag is set on a copy. A packet not in the cache could not
    // be repaired later.
    ZelEncodedFrameInfo cached = *info;
    cached.cachePacket = 1;
    ZelMediaEncoderHostDeliverFrame(encoder, packet, &cached, 0, 0);
}

// The sample index runs on from frame to frame and the product wraps at 32 bits, so a missing,
// swapped or repeated frame shows in the comparison. For n = 0, sample 1 is 2246822519 >> 15 =
// 68567, which the cast to 16 bits turns into 3031.
std::vector<int16_t> SamplesOf(uint32_t n)
{
    std::vector<int16_t> s(kSamples);
    for (uint32_t i = 0; i < kSamples; ++i)
        s[i] = (int16_t)(((n * kSamples + i) * 2246822519u) >> 15);
    return s;
}

// Reads two bytes in network order without a length check, so the caller must know that both are
// there.
uint16_t Be16(const uint8_t* p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}

/* Between our session and GStreamer: RTCP passes, the first copy of each chosen packet of the primary
   SSRC stays behind (a later copy is compared with it), and what the RTX SSRC repairs is noted. */
struct Relay
{
    // Both RTP and RTCP of our session arrive at this one socket, and Run tells them apart.
    SilentPeer in;
    uint16_t rtpPort, rtcpPort;
    // Guards what the worker records below, since the test reads it while the thread still runs.
    std::mutex m;
    // Wider than a sequence number, so that -1 can mean that no primary packet has come yet.
    int32_t firstSeq = -1;
    // Only chosen indices get an entry; other packets pass uncounted.
    std::map<uint32_t, int> copies;       /* by index */
    std::multiset<uint32_t> rtxOf;        /* indices the RTX packets carry */
    std::map<uint32_t, std::string> held; /* the dropped copies */
    std::set<uint32_t> resentAsSent;
    std::atomic<bool> stop{false};
    std::thread worker;

    Relay(uint16_t gstRtp, uint16_t gstRtcp) : rtpPort(gstRtp), rtcpPort(gstRtcp)
    {
        // Started in the constructor body, when all members that Run uses are initialised.
        worker = std::thread([this] { Run(); });
    }
    // The thread uses the members of this object, so it must have ended before they are destroyed.
    // It notices stop within the 50 ms poll timeout.
    ~Relay()
    {
        stop = true;
        worker.join();
    }
    void Run()
    {
        uint8_t buffer[2048];
        while (!stop)
        {
            pollfd p = {in.fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = recv(in.fd, buffer, sizeof buffer, 0);
            // Pass reads the first 12 bytes without checking, so shorter datagrams must stop here.
            if (n < 12)
                continue;
            // The second byte of an RTCP packet is its type. In RTP that byte holds the marker bit
            // and the payload type, and would fall into this range only for a marked packet of
            // type 72 to 78.
            bool rtcp = buffer[1] >= 200 && buffer[1] <= 206;
            // RTCP does not reach Pass, so reports can neither be dropped nor disturb the packet
            // indices.
            if (!rtcp && !Pass(buffer, (size_t)n))
                continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(rtcp ? rtcpPort : rtpPort);
            sendto(in.fd, buffer, (size_t)n, 0, (sockaddr*)&to, sizeof to);
        }
    }
    bool Pass(const uint8_t* b, size_t n)
    {
        uint32_t ssrc = (uint32_t)b[8] << 24 | (uint32_t)b[9] << 16 | (uint32_t)b[10] << 8 | b[11];
        uint16_t seq = Be16(b + 2);
        std::lock_guard<std::mutex> hold(m);
        // The first primary packet sets the base for the indices, because the sender's first
        // sequence number is not known beforehand.
        if (firstSeq < 0 && ssrc == kSsrc)
            firstSeq = seq;
        // The first two payload bytes of an RTX packet are the original sequence number. The cast
        // keeps the difference right when numbers wrap: with a first number of 65530, original 14
        // gives index 20. The length test protects the read of those two bytes.
        if (ssrc == kRtxSsrc && n >= 14 && firstSeq >= 0)
            rtxOf.insert((uint16_t)(Be16(b + 12) - firstSeq));
        if (ssrc != kSsrc)
            return true;
        uint32_t index = (uint16_t)(seq - firstSeq);
        if (kDrops.count(index) == 0)
            return true;
        std::string bytes(reinterpret_cast<const char*>(b), n);
        // The first copy is kept for comparison and held back; later copies go on to GStreamer.
        if (++copies[index] == 1)
        {
            held[index] = bytes;
            return false;
        }
        // The whole datagram is compared, header included, so a copy with a new sequence number or
        // timestamp would not count as sent again unchanged.
        if (held[index] == bytes)
            resentAsSent.insert(index);
        return true;
    }
};

/* What GStreamer's session sends: the sequence numbers its NACKs ask for, and the loss its last
   report block about our stream gives. */
struct NackLog
{
    // The pad probe fills this log on a GStreamer thread while the test reads it.
    std::mutex m;
    // Counts each number in each NACK, repeats included, while distinct holds a number once.
    uint32_t asked = 0;
    std::set<uint16_t> distinct;
    // -1 means that no report block about our stream has come yet.
    int32_t reportedLost = -1;
};

void ReadPacket(GstRTCPPacket* packet, NackLog* log)
{
    GstRTCPType type = gst_rtcp_packet_get_type(packet);
    std::lock_guard<std::mutex> hold(log->m);
    // Receiver reports and sender reports both carry report blocks. The loss count in a block is
    // cumulative, so keeping the last value is enough.
    if (type == GST_RTCP_TYPE_RR || type == GST_RTCP_TYPE_SR)
        for (guint i = 0; i < gst_rtcp_packet_get_rb_count(packet); ++i)
        {
            guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
            guint8 fraction = 0;
            gint32 lost = 0;
            gst_rtcp_packet_get_rb(packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
            if (ssrc == kSsrc)
                log->reportedLost = lost;
        }
    // From here on only generic NACKs about our primary SSRC count; other feedback is left out of
    // the log.
    if (type != GST_RTCP_TYPE_RTPFB || gst_rtcp_packet_fb_get_type(packet) != GST_RTCP_RTPFB_TYPE_NACK ||
        gst_rtcp_packet_fb_get_media_ssrc(packet) != kSsrc)
        return;
    const guint8* fci = gst_rtcp_packet_fb_get_fci(packet);
    // The length is in 32-bit words and one NACK entry is one word, so w counts entries and 4 * w
    // is the byte offset.
    guint16 words = gst_rtcp_packet_fb_get_fci_length(packet);
    for (guint16 w = 0; w < words; ++w)
    {
        uint16_t pid = Be16(fci + 4 * w), blp = Be16(fci + 4 * w + 2);
        // An entry names the packet pid itself and, with bit i - 1 of blp, the packet pid + i. A
        // pid of 20 with blp 1 asks for 20 and 21. Packet 47 is more than 16 beyond 20 and needs
        // an entry of its own. Testing i == 0 first avoids a shift by i - 1 there.
        for (uint32_t i = 0; i <= 16; ++i)
            if (i == 0 || (blp & (1u << (i - 1))) != 0)
            {
                ++log->asked;
                log->distinct.insert((uint16_t)(pid + i));
            }
    }
}

GstPadProbeReturn ReadNacks(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    gstfixture::ForEachRtcpPacket(GST_PAD_PROBE_INFO_BUFFER(info),
                                  [&](GstRTCPPacket* packet) { ReadPacket(packet, static_cast<NackLog*>(data)); });
    // The buffer goes on unchanged, so our session gets the same reports that were logged.
    return GST_PAD_PROBE_OK;
}

// The numbers come from our session's description. rtx stays 0 when the session has no "rtx"
// format.
struct PayloadTypes
{
    guint media;
    guint rtx;
};

GstCaps* MapPayloadType(GstElement*, guint, guint pt, gpointer data)
{
    const PayloadTypes* types = static_cast<const PayloadTypes*>(data);
    if (pt == types->media)
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate",
                                   G_TYPE_INT, 8000, "encoding-name", G_TYPE_STRING, "L16", "channels",
                                   G_TYPE_INT, 1, nullptr);
    // apt names the payload type that these packets repair. The caps field is a G_TYPE_INT, so the
    // unsigned number is cast to match the variable argument.
    if (pt == types->rtx)
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate",
                                   G_TYPE_INT, 8000, "encoding-name", G_TYPE_STRING, "RTX", "apt", G_TYPE_INT,
                                   (int)types->media, nullptr);
    // rtpbin gets no caps for a payload type that our session did not describe.
    return nullptr;
}

/* rtprtxreceive in a bin with the pads rtpbin asks for. */
GstElement* MakeAuxReceiver(GstElement*, guint session, gpointer data)
{
    const PayloadTypes* types = static_cast<const PayloadTypes*>(data);
    GstElement* bin = gst_bin_new(nullptr);
    // The element has a name so that the test can find it inside the bin and read its packet
    // count.
    GstElement* rtx = gst_element_factory_make("rtprtxreceive", "rtxreceive");
    // The field name is the media payload type in decimal and its value is the RTX payload type,
    // the same direction as on a sending element.
    GstStructure* map = gst_structure_new("application/x-rtp-pt-map", std::to_string(types->media).c_str(),
                                          G_TYPE_UINT, types->rtx, nullptr);
    g_object_set(rtx, "payload-type-map", map, nullptr);
    gst_structure_free(map);
    gst_bin_add(GST_BIN(bin), rtx);
    for (const char* name : {"sink", "src"})
    {
        GstPad* pad = gst_element_get_static_pad(rtx, name);
        // rtpbin finds the pads by these names, sink_0 and src_0 for session 0.
        std::string ghost = std::string(name) + "_" + std::to_string(session);
        gst_element_add_pad(bin, gst_ghost_pad_new(ghost.c_str(), pad));
        gst_object_unref(pad);
    }
    return bin;
}

/* Only a gap asks for a packet: a packet that is merely late is not asked for. */
void OnNewJitterBuffer(GstElement*, GstElement* jitterBuffer, guint, guint, gpointer)
{
    g_object_set(jitterBuffer, "rtx-next-seqnum", FALSE, nullptr);
}

void LinkDecodedStream(GstElement*, GstPad* pad, gpointer depay)
{
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(depay), "sink");
    // rtpbin reports other new pads through this signal too, so the prefix picks the received
    // media stream. A depayloader that is already linked stays with its first stream.
    if (g_str_has_prefix(GST_PAD_NAME(pad), "recv_rtp_src_0_") && !gst_pad_is_linked(sink))
        gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

enum class Repair
{
    Rtx,        /* an "rtx" format and a secondary SSRC: GStreamer's aux receiver unwraps */
    Resend,     /* no "rtx" format: the packet goes again as it was */
    NotAskedFor /* GStreamer does not ask: its reports count the losses */
};

/* One session with an L16 audio connection sending one microphone through the relay to GStreamer. */
class GstRepairTest : public MediaSessionTest, public ::testing::WithParamInterface<Repair>
{
protected:
    testcodec::TestCodecConfig config;
    ZelCodecTable table;
    SessionOwner owner;
    ZelClientMediaSession s;
    // An assertion in SetUp can stop it before the session exists, and TearDown must then leave
    // the session alone.
    bool built = false;

    void SetUp() override
    {
        MediaSessionTest::SetUp();
        config.deliverPacket = DeliverCached;
        // Room for more than the 120 frames sent, so an early packet is still there when it is
        // asked for late.
        config.packetCacheSize = 512;
        ASSERT_NE(ZelCodecTableConstruct(&table, ZelAllocatorGetDefault()), nullptr);
        ZelCodecTableSetEncoder(&table, "L16", &testcodec::kAudioEncoderOps, &config);
        ASSERT_TRUE(Build(&s, &owner, false, &table));
        built = true;
        ConnectionList local;
        local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {});
        std::vector<SessionFormat> formats = {{"L16", 8000}};
        // The format is what separates the two kinds of repair: with it the sender wraps repairs
        // in RTX, without it the packet is sent again on the primary SSRC.
        if (GetParam() == Repair::Rtx)
            formats.push_back({"rtx", 8000});
        receivefixture::AddFormats(&local.v.begin[0], ZEL_MEDIA_TYPE_Audio, formats);
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
        ASSERT_TRUE(ZelClientMediaSessionStartMedia(&s));
        ASSERT_TRUE(owner.Wait([&] { return owner.mediaStarted == 1; }));
    }
    void TearDown() override
    {
        if (built)
        {
            // The sources go first, then the session, then the codec table that the session's
            // encoders come from.
            ZelClientMediaSessionUnregisterAllLocalSources(&s);
            Finish(&s);
        }
        ZelCodecTableDestruct(&table);
        MediaSessionTest::TearDown();
    }
};

TEST_P(GstRepairTest, GStreamerGetsEveryDroppedPacketBackOrReportsItLost)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see";
#endif
    const Repair repair = GetParam();
    gst_init(nullptr, nullptr);

    /* Our description, its ports and numbers. */
    ZelVector<ZelConnection> described;
    ZelVectorConstructDefault(&described, ZelAllocatorGetDefault());
    ZelClientMediaSessionGetConnections(&s, &described);
    ASSERT_EQ(ZelVectorSize(&described), 1u);
    // Component 1 is RTCP. Its port is read now because all ports in this description are later
    // replaced by the relay's.
    uint16_t ourRtcp = described.begin->components.begin[1].candidates.begin[0].socketAddress.port;
    PayloadTypes types = {0, 0};
    ZelSharedPtr l16;
    ZelSharedPtrConstructDefault(&l16);
    for (const ZelConnectionPayloadType* p = described.begin->payloadTypes.begin;
         p != described.begin->payloadTypes.end; ++p)
    {
        const char* name = ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&p->format)->encodingName);
        if (strcmp(name, "L16") == 0)
        {
            types.media = p->number;
            // Holds a reference of its own, because the description is destroyed before the codec
            // is selected.
            ZelSharedPtrAssign(&l16, &p->format);
        }
        else if (strcmp(name, "rtx") == 0)
            types.rtx = p->number;
    }
    ASSERT_NE(l16.object, nullptr);
    // Checks that the session offers RTX in exactly the one case that should use it.
    ASSERT_EQ(types.rtx != 0, repair == Repair::Rtx);

    /* GStreamer reads from two sockets of ours; the relay sends to them. */
    SilentPeer gstRtp, gstRtcp;
    Relay relay(gstRtp.port, gstRtcp.port);
    std::string caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=L16,channels=1,payload=" +
                       std::to_string(types.media);
    // A latency of one second gives a repair time to arrive before its packet is due for playout.
    // Turning off do-retransmission is what makes the NotAskedFor case. GStreamer's RTCP goes
    // directly to our port, so the relay cannot lose a NACK.
    std::string description =
        std::string("rtpbin name=rb rtp-profile=avpf latency=1000 do-retransmission=") +
        (repair == Repair::NotAskedFor ? "false" : "true") + " udpsrc name=rtpin caps=\"" + caps +
        "\" udpsrc name=rtcpin "
        "udpsink name=rtcpout host=127.0.0.1 sync=false async=false port=" +
        std::to_string(ourRtcp) + " rtpL16depay name=depay ! appsink name=pcm sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    auto byName = [&](const char* name) { return gst_bin_get_by_name(GST_BIN(pipeline), name); };
    GstElement *rtpbin = byName("rb"), *rtpin = byName("rtpin"), *rtcpin = byName("rtcpin"),
               *rtcpout = byName("rtcpout"), *depay = byName("depay"), *pcm = byName("pcm");
    for (auto [element, fd] : {std::pair{rtpin, gstRtp.fd}, std::pair{rtcpin, gstRtcp.fd}})
    {
        // The GSocket closes the descriptor it is given, so it gets a duplicate, and the
        // SilentPeer keeps the original. The element holds its own reference to the socket, so
        // ours is released.
        GSocket* socket = g_socket_new_from_fd(dup(fd), nullptr);
        g_object_set(element, "socket", socket, "close-socket", TRUE, nullptr);
        g_object_unref(socket);
    }
    g_signal_connect(rtpbin, "request-pt-map", G_CALLBACK(MapPayloadType), &types);
    // rtpbin asks for the aux receiver while it creates recv_rtp_sink_0, so this has to be
    // connected before that pad is linked below.
    if (repair == Repair::Rtx)
        g_signal_connect(rtpbin, "request-aux-receiver", G_CALLBACK(MakeAuxReceiver), &types);
    g_signal_connect(rtpbin, "pad-added", G_CALLBACK(LinkDecodedStream), depay);
    g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(OnNewJitterBuffer), nullptr);
    ASSERT_TRUE(gst_element_link_pads(rtpin, "src", rtpbin, "recv_rtp_sink_0"));
    ASSERT_TRUE(gst_element_link_pads(rtcpin, "src", rtpbin, "recv_rtcp_sink_0"));
    NackLog nacks;
    ASSERT_TRUE(gstfixture::SendReportsTo(rtpbin, rtcpout, ReadNacks, &nacks));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    /* Both our components go to the relay, whether or not RTCP is multiplexed. */
    for (ZelConnectionComponent* part = described.begin->components.begin;
         part != described.begin->components.end; ++part)
        for (ZelTransportAddress* t = part->candidates.begin; t != part->candidates.end; ++t)
            t->socketAddress.port = relay.in.port;
    ASSERT_TRUE(ZelClientMediaSessionConnect(&s, &described, 0));
    ZelVectorDestruct(&described);
    ZelSource source = MakeSource(0, "mic", kSsrc, kRtxSsrc, true);
    uint32_t status = 99;
    ZelClientSender* sender = ZelClientMediaSessionRegisterLocalSource(&s, &source, 0, &status);
    ASSERT_NE(sender, nullptr) << status;
    ASSERT_TRUE(ZelClientMediaSessionSelectCodec(&s, &source, &l16, types.media));
    ZelSharedPtrDestruct(&l16);
    ZelClientMediaSessionEnableEncoder(&s, &source, nullptr);

    /* 20 ms frames on their clock, as a microphone gives them. */
    std::vector<int16_t> expected;
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    for (uint32_t n = 0; n < kFrames; ++n)
    {
        std::vector<int16_t> samples = SamplesOf(n);
        // When nothing is repaired the dropped frames are missing from the output: 116 frames or
        // 18560 samples instead of 120 frames or 19200.
        if (repair != Repair::NotAskedFor || kDrops.count(n) == 0)
            expected.insert(expected.end(), samples.begin(), samples.end());
        ZelAudioFrame frame = AudioFrame(samples, -20, true);
        EXPECT_EQ(ZelClientMediaSessionSendFrame(&s, &source, &frame), ZEL_CLIENTSENDER_OK);
        ZelAudioFrameDestruct(&frame);
        WaitForFrame(start, n);
    }

    /* What GStreamer played out: every frame in order, none twice. */
    std::vector<int16_t> received;
    // Ends when enough samples have come, or when none comes for 20 seconds; the size check below
    // then reports the shortfall.
    while (received.size() < expected.size())
    {
        GstSample* sample = nullptr;
        g_signal_emit_by_name(pcm, "try-pull-sample", (guint64)(20 * GST_SECOND), &sample);
        if (sample == nullptr)
            break;
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ))
        {
            // Testing i + 1 keeps the two-byte read inside the buffer for an odd size too. The
            // depayloader gives samples in network byte order.
            for (gsize i = 0; i + 1 < map.size; i += 2)
                received.push_back((int16_t)Be16(map.data + i));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    EXPECT_EQ(received.size(), expected.size());
    // Compared as a single truth value, so a failure does not print thousands of samples.
    EXPECT_TRUE(received == expected);

    // Takes a new snapshot on each call, which the polling below needs.
    auto stats = [&]
    {
        ZelClientSenderStats out;
        ZelClientSenderGetStats(sender, &out);
        return out;
    };
    // Loss reaches our sender only through GStreamer's reports, so this wait comes while the
    // pipeline still plays. The value must be exactly the 4 dropped packets.
    if (repair == Repair::NotAskedFor)
        EXPECT_TRUE(e2e::PollUntil([&] { return stats().cumulativeLost == kDrops.size(); }))
            << stats().cumulativeLost << ", GStreamer's last report: " <<
            [&]
        {
            std::lock_guard<std::mutex> hold(nacks.m);
            return nacks.reportedLost;
        }();
    else
        EXPECT_TRUE(e2e::PollUntil([&] { return stats().packetsRetransmitted >= kDrops.size(); }));
    uint32_t rtxAssociated = 0;
    if (repair == Repair::Rtx)
    {
        GstElement* rtxReceive = gst_bin_get_by_name(GST_BIN(pipeline), "rtxreceive");
        ASSERT_NE(rtxReceive, nullptr);
        // Read while the pipeline still exists; it is compared with the relay's own count at the
        // end.
        g_object_get(rtxReceive, "num-rtx-assoc-packets", &rtxAssociated, nullptr);
        gst_object_unref(rtxReceive);
    }
    // After this GStreamer sends no more NACKs, so the logged counts are final.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* e : {rtpbin, rtpin, rtcpin, rtcpout, depay, pcm})
        gst_object_unref(e);
    gst_object_unref(pipeline);

    /* Every NACK GStreamer sent is counted once it arrives. */
    uint32_t asked;
    size_t distinct;
    {
        // The values are copied so that the lock is not held during the wait that follows.
        std::lock_guard<std::mutex> hold(nacks.m);
        asked = nacks.asked;
        distinct = nacks.distinct.size();
    }
    // Our counter must reach the same total as the log, in which one NACK entry can stand for
    // several packets and repeats count.
    EXPECT_TRUE(e2e::PollUntil([&] { return stats().nacksReceived == asked; })) << stats().nacksReceived;
    ZelClientSenderStats final = stats();
    // The relay thread still runs, so its records are read under the lock. The lock is declared
    // after the relay and so is released before the relay's destructor joins a thread that may
    // want it.
    std::lock_guard<std::mutex> hold(relay.m);
    // Copies on the primary SSRC only: the held one and, for Resend, the repeated one. An RTX
    // repair travels on the other SSRC and leaves the count at 1.
    for (uint32_t index : kDrops)
        EXPECT_EQ(relay.copies[index], repair == Repair::Resend ? 2 : 1) << index;
    if (repair == Repair::NotAskedFor)
    {
        EXPECT_EQ(asked, 0u);
        EXPECT_EQ(final.packetsNacked, 0u);
        EXPECT_EQ(final.packetsRetransmitted, 0u);
    }
    else
    {
        // Repeated requests can raise asked above 4, but the distinct numbers and the sender's
        // counts of packets nacked and retransmitted must each be exactly 4.
        EXPECT_EQ(distinct, kDrops.size());
        EXPECT_GE(asked, kDrops.size());
        EXPECT_EQ(final.packetsNacked, kDrops.size());
        EXPECT_EQ(final.packetsRetransmitted, kDrops.size());
    }
    if (repair == Repair::Resend)
        EXPECT_EQ(relay.resentAsSent, kDrops);
    if (repair == Repair::Rtx)
    {
        /* Every dropped packet comes back over RTX, and nothing else does; GStreamer asks again when an
           answer is late on a loaded machine, and each asking is answered. */
        EXPECT_EQ(std::set<uint32_t>(relay.rtxOf.begin(), relay.rtxOf.end()),
                  std::set<uint32_t>(kDrops.begin(), kDrops.end()));
        // One asking brings at most one RTX packet, and GStreamer must have matched each RTX
        // packet that passed the relay to a request of its own.
        EXPECT_LE(relay.rtxOf.size(), (size_t)asked);
        EXPECT_EQ(rtxAssociated, relay.rtxOf.size());
    }
    else
        EXPECT_TRUE(relay.rtxOf.empty());
    ZelSourceDestruct(&source);
}

INSTANTIATE_TEST_SUITE_P(Repairs, GstRepairTest,
                         ::testing::Values(Repair::Rtx, Repair::Resend, Repair::NotAskedFor),
                         [](const ::testing::TestParamInfo<Repair>& info) -> std::string {
                             // Gives the runs readable names in place of indices; test names must
                             // be unique and must not contain spaces.
                             return info.param == Repair::Rtx      ? "Rtx"
                                    : info.param == Repair::Resend ? "Resend"
                                                                   : "NotAskedFor";
                         });

} // namespace QUILO_UNITY_ID
} // namespace
