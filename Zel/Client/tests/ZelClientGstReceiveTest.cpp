/* GStreamer's rtpbin (AVPF) as the far sender of one remote source: L16 with an rtprtxsend aux sender
   whose maps put retransmissions on the source's secondary SSRC and our "rtx" payload type. A relay
   between them drops chosen packets; the test decoder asks for what it misses through the host. */
#include "Zel/Client/tests/ZelReceiveFixture.h"

#include "Zel/Client/ZelClientSender.h"
#include "Zel/Client/ZelMediaEncoderHost.h"

#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "tests/support/E2eSupport.h"

#include <gst/gst.h>

#include <map>
#include <set>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

using namespace receivefixture;

#ifdef ZEL_TEST_THREAD_SANITIZER
// GTEST_SKIP returns from the function it stands in, so this macro works only directly in a test
// body. The other branch is an empty expression, so the same call with its semicolon compiles in
// both builds.
#define SKIP_UNDER_THREAD_SANITIZER_() GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see"
#else
#define SKIP_UNDER_THREAD_SANITIZER_() (void)0
#endif

// The receiver is registered with both SSRCs, and the relay tells media from retransmissions by
// them. 160 samples are 20 ms at 8000 Hz, or 320 bytes of 16-bit audio.
const uint32_t kSsrc = 1000;
const uint32_t kRtxSsrc = 2000;
const uint32_t kSamples = 160;

/* Forwards datagrams to our RTP port, leaving out the first copy of each chosen packet of the
   primary SSRC, and the first retransmission of one of them. */
struct Relay
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    sockaddr_in to{};
    std::set<uint16_t> drop;
    // Compared with the original sequence number that a retransmission carries in its payload, not
    // with the number in its own header.
    uint16_t dropRetransmissionOf;
    // Guards dropped and retransmissionsDropped, which the worker writes while the test may read
    // them.
    std::mutex m;
    // Both the record that the tests check and the memory of which packets have already lost their
    // first copy.
    std::set<uint16_t> dropped;
    int retransmissionsDropped = 0;
    std::atomic<bool> stop{false};
    std::thread worker;

    // Binding to port 0 lets the system choose a port, and getsockname reads it back. The copy of
    // that address already has the family and loopback host, so only the port changes for the
    // target. The thread starts last because Run uses fd, to and the drop choices at once.
    Relay(uint16_t target, std::set<uint16_t> toDrop, uint16_t retransmission)
        : drop(std::move(toDrop)), dropRetransmissionOf(retransmission)
    {
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&self, sizeof self);
        socklen_t length = sizeof self;
        getsockname(fd, (sockaddr*)&self, &length);
        port = ntohs(self.sin_port);
        to = self;
        to.sin_port = htons(target);
        worker = std::thread([this] { Run(); });
    }
    // The worker may still be in poll or recv on fd, so it is joined before the socket closes.
    // Joining can take about 50 ms, the poll timeout.
    ~Relay()
    {
        stop = true;
        worker.join();
        close(fd);
    }
    void Run()
    {
        uint8_t buffer[2048];
        while (!stop)
        {
            pollfd p = {fd, POLLIN, 0};
            // The timeout is what lets the loop see stop when no traffic arrives.
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // 14 bytes are the 12-byte RTP header and the two bytes read below as the original
            // sequence number. Anything shorter is not forwarded.
            if (n < 14)
                continue;
            uint32_t ssrc = (uint32_t)buffer[8] << 24 | (uint32_t)buffer[9] << 16 | (uint32_t)buffer[10] << 8 | buffer[11];
            uint16_t seq = (uint16_t)(buffer[2] << 8 | buffer[3]);
            {
                std::lock_guard<std::mutex> hold(m);
                // The order of the conditions matters: insert runs only for a chosen packet of the
                // primary SSRC, and it succeeds once per number. The first packet 47 is inserted
                // and left out; a second 47 finds its number in the set and goes through.
                if (ssrc == kSsrc && drop.count(seq) != 0 && dropped.insert(seq).second)
                    continue;
                // A retransmission starts its payload with the sequence number of the packet it
                // repeats. In other packets these bytes are plain payload, so the value counts
                // only together with the SSRC test. The fixed offset 12 holds for headers without
                // CSRCs or extensions.
                uint16_t original = (uint16_t)(buffer[12] << 8 | buffer[13]);
                if (ssrc == kRtxSsrc && original == dropRetransmissionOf && retransmissionsDropped == 0)
                {
                    ++retransmissionsDropped;
                    continue;
                }
            }
            // Sent after the lock is released, so a test reading the counters does not wait for
            // the socket.
            sendto(fd, buffer, (size_t)n, 0, (sockaddr*)&to, sizeof to);
        }
    }
};

uint16_t FreeUdpPort()
{
    return e2e::FreePort(SOCK_DGRAM);
}

// Given to the signal handler by pointer, so the object must live as long as rtpbin can call
// MakeAuxSender.
struct AuxMaps
{
    uint8_t payloadType;
    uint8_t rtxPayloadType;
};

/* rtprtxsend in a bin with the pads rtpbin asks for. */
GstElement* MakeAuxSender(GstElement*, guint session, gpointer data)
{
    const AuxMaps* maps = static_cast<const AuxMaps*>(data);
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* rtx = gst_element_factory_make("rtprtxsend", nullptr);
    // The field name is the primary SSRC in decimal and its value is the SSRC for the
    // retransmissions, here "1000" to 2000. The payload type map below has the same form.
    GstStructure* ssrcMap = gst_structure_new("application/x-rtp-ssrc-map", std::to_string(kSsrc).c_str(),
                                              G_TYPE_UINT, kRtxSsrc, nullptr);
    GstStructure* ptMap = gst_structure_new("application/x-rtp-pt-map", std::to_string(maps->payloadType).c_str(),
                                            G_TYPE_UINT, (guint)maps->rtxPayloadType, nullptr);
    // The history of 500 packets covers 10 seconds at 20 ms each, so a packet asked for a second
    // time is still there. The element copies both structures, which is why they are freed right
    // after.
    g_object_set(rtx, "ssrc-map", ssrcMap, "payload-type-map", ptMap, "max-size-packets", 500, nullptr);
    gst_structure_free(ssrcMap);
    gst_structure_free(ptMap);
    gst_bin_add(GST_BIN(bin), rtx);
    // rtpbin finds the pads of an aux element by these names, with the session number at the end:
    // sink_0 and src_0 for session 0.
    std::string sink = "sink_" + std::to_string(session), src = "src_" + std::to_string(session);
    GstPad* pad = gst_element_get_static_pad(rtx, "sink");
    // The ghost pad makes the inner pad reachable from outside the bin. gst_element_get_static_pad
    // returned a reference of our own, which is released once the ghost pad exists.
    gst_element_add_pad(bin, gst_ghost_pad_new(sink.c_str(), pad));
    gst_object_unref(pad);
    pad = gst_element_get_static_pad(rtx, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new(src.c_str(), pad));
    gst_object_unref(pad);
    return bin;
}

// The sample index runs on from frame to frame and the product wraps at 32 bits, so frames differ
// and a lost, swapped or repeated one shows in a comparison. For n = 0, sample 0 is 0 and sample 1
// is 2654435761 >> 16 = 40503, which as int16_t is -25033.
std::vector<int16_t> SamplesOf(uint32_t n)
{
    std::vector<int16_t> s(kSamples);
    for (uint32_t i = 0; i < kSamples; ++i)
        s[i] = (int16_t)(((n * kSamples + i) * 2654435761u) >> 16);
    return s;
}

TEST_F(ReceiveTest, GStreamerRetransmitsEveryDroppedPacketAndTheOwnerGetsExactlyTheSamplesSent)
{
    SKIP_UNDER_THREAD_SANITIZER_();
    gst_init(nullptr, nullptr);
    config.nackWindow = 128;
    recorder.nackGaps = true;
    BuildSession();
    ASSERT_NE(Register(0, "mic", kSsrc, kRtxSsrc), nullptr);
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&session));
    ASSERT_TRUE(e2e::PollUntil([&] { return owner.mediaStarted.load() == 1; }));

    /* Our ports, and the peer's RTCP port as our destination. */
    uint16_t ourRtp = 0, ourRtcp = 0, peerRtcp = FreeUdpPort();
    // The relay needs our RTP port and the pipeline needs our RTCP port, so the connection is made
    // before either exists. Our NACKs go to peerRtcp, where the pipeline's udpsrc listens.
    ASSERT_TRUE(ConnectTo(peerRtcp, &ourRtp, &ourRtcp));

    // 20 and 21 form one gap of two packets, 47 and 90 are single gaps. The first retransmission
    // of 47 is lost as well, so that packet has to be asked for at least twice.
    const std::set<uint16_t> drop = {20, 21, 47, 90};
    Relay relay(ourRtp, drop, 47);
    AuxMaps maps = {kL16, kRtx};
    // With a packet time of exactly 20 ms each 160-sample buffer becomes one packet, and with
    // seqnum-offset=0 buffer n is packet n; the relay's choices and sentBySeq depend on both. RTP
    // goes through the relay, while RTCP goes straight to our port.
    std::string description =
        "rtpbin name=rb rtp-profile=avpf "
        "appsrc name=src is-live=true format=time "
        "caps=audio/x-raw,format=S16BE,rate=8000,channels=1,layout=interleaved "
        "! rtpL16pay name=pay min-ptime=20000000 max-ptime=20000000 pt=" + std::to_string(kL16) +
        " ssrc=" + std::to_string(kSsrc) + " seqnum-offset=0 "
        "udpsink name=rtpout host=127.0.0.1 sync=false async=false port=" + std::to_string(relay.port) + " "
        "udpsink name=rtcpout host=127.0.0.1 sync=false async=false port=" + std::to_string(ourRtcp) + " "
        "udpsrc name=rtcpin address=127.0.0.1 port=" + std::to_string(peerRtcp);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(pipeline), "rb");
    // Must be connected before send_rtp_sink_0 is requested below, because rtpbin asks for the aux
    // sender while it creates that pad.
    g_signal_connect(rtpbin, "request-aux-sender", G_CALLBACK(MakeAuxSender), &maps);
    auto byName = [&](const char* name) { return gst_bin_get_by_name(GST_BIN(pipeline), name); };
    GstElement *pay = byName("pay"), *rtpout = byName("rtpout"), *rtcpout = byName("rtcpout"),
               *rtcpin = byName("rtcpin"), *src = byName("src");
    // Linking to send_rtp_sink_0 creates session 0 and with it send_rtp_src_0, so this link has to
    // come before the next one.
    ASSERT_TRUE(gst_element_link_pads(pay, "src", rtpbin, "send_rtp_sink_0"));
    ASSERT_TRUE(gst_element_link_pads(rtpbin, "send_rtp_src_0", rtpout, "sink"));
    ASSERT_TRUE(gst_element_link_pads(rtpbin, "send_rtcp_src_0", rtcpout, "sink"));
    // Our NACKs enter rtpbin here; without this link nothing would be retransmitted.
    ASSERT_TRUE(gst_element_link_pads(rtcpin, "src", rtpbin, "recv_rtcp_sink_0"));
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    /* 20 ms buffers, paced on their clock, until every dropped packet came back or the limit. */
    std::vector<int16_t> sent;
    std::map<uint16_t, std::vector<int16_t>> sentBySeq;
    auto recovered = [&]
    {
        std::set<uint16_t> decoded;
        for (const Decoded& d : recorder.Decodes())
            decoded.insert(d.seq);
        for (uint16_t s : drop)
            if (decoded.count(s) == 0)
                return false;
        return true;
    };
    ZelTime start = ZelTimeGetCurrentMonotonicTime();
    uint32_t n = 0;
    // At least 120 buffers are sent, so packets follow the last gap at 90 and reveal it. After
    // that the loop goes on only while a dropped packet is still missing, up to 3000 buffers or
    // one minute.
    for (; n < 3000 && !(n >= 120 && recovered()); ++n)
    {
        std::vector<int16_t> samples = SamplesOf(n);
        sentBySeq[(uint16_t)n] = samples;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kSamples * 2, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (uint32_t i = 0; i < kSamples; ++i)
        {
            // The caps say S16BE, so the high byte goes first: -25033 is 0x9E37 and is written as
            // 9E 37.
            map.data[2 * i] = (uint8_t)((uint16_t)samples[i] >> 8);
            map.data[2 * i + 1] = (uint8_t)samples[i];
        }
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = n * 20 * GST_MSECOND;
        GST_BUFFER_DURATION(buffer) = 20 * GST_MSECOND;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(src, "push-buffer", buffer, &flow);
        // The push-buffer signal takes its own reference, unlike gst_app_src_push_buffer, so ours
        // is released here.
        gst_buffer_unref(buffer);
        // The due time is counted from the start and not from the previous buffer, so delays do
        // not add up. Buffer 2 is followed by a wait until 60 ms after the start; a loop that is
        // late does not wait at all.
        ZelTime due = start + (ZelTime)(n + 1) * 20000000;
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (due > now)
            poll(nullptr, 0, (int)((due - now) / 1000000));
    }
    // Stopping the pipeline ends its streaming threads before the references from byName are given
    // back and the pipeline is released.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstElement* e : {pay, rtpout, rtcpout, rtcpin, src, rtpbin})
        gst_object_unref(e);
    gst_object_unref(pipeline);

    // The loop also ends at its limit, so the result is asked for once more here.
    ASSERT_TRUE(recovered());
    {
        // The relay thread is still running, hence the lock.
        std::lock_guard<std::mutex> hold(relay.m);
        EXPECT_EQ(relay.dropped, drop);
        EXPECT_EQ(relay.retransmissionsDropped, 1);
    }
    /* Each dropped packet came back as itself, and every frame carries the samples of its packet. */
    std::vector<Decoded> decoded = recorder.Decodes();
    std::lock_guard<std::mutex> hold(owner.m);
    // Samples and decodes are matched by position below, which works only if each decode gave
    // exactly one frame.
    ASSERT_EQ(owner.samples.size(), decoded.size() * kSamples);
    std::set<uint16_t> seen;
    for (size_t i = 0; i < decoded.size(); ++i)
    {
        const Decoded& d = decoded[i];
        EXPECT_EQ(d.ssrc, kSsrc);
        EXPECT_EQ(d.payloadType, kL16);
        /* A packet asked for again before its first copy came back may come twice (the decoders drop
           the later copy); any other packet comes once. */
        EXPECT_TRUE(seen.insert(d.seq).second || drop.count(d.seq) == 1) << "decoded twice: " << d.seq;
        // Stops at an unknown number before the operator[] below could insert an empty entry for
        // it.
        ASSERT_EQ(sentBySeq.count(d.seq), 1u) << d.seq;
        // Frame i takes samples i * 160 up to (i + 1) * 160, so frame 2 is samples 320 to 479.
        std::vector<int16_t> frame(owner.samples.begin() + (long)(i * kSamples),
                                   owner.samples.begin() + (long)((i + 1) * kSamples));
        EXPECT_EQ(frame, sentBySeq[d.seq]) << d.seq;
    }
    ZelSource source;
    // The statistics are looked up by source, so this one is built with the same values as the
    // registered one.
    MakeSource(&source, 0, "mic", kSsrc, kRtxSsrc);
    ZelClientReceiverStats stats;
    ASSERT_TRUE(ZelClientMediaSessionGetReceiverStatistics(&session, &source, &stats));
    ZelSourceDestruct(&source);
    EXPECT_GE(stats.packetsReceived, decoded.size());
    EXPECT_GE(stats.payloadBytesReceived, decoded.size() * kSamples * 2);
    // The overhead must be exactly the fixed 12-byte RTP header for each packet counted.
    EXPECT_EQ(stats.bytesReceived - stats.payloadBytesReceived, stats.packetsReceived * 12u);
    // newNacks counts a missing packet once, so it is 4 here. nacksSent includes repeated requests
    // and must be greater because of packet 47.
    EXPECT_EQ(stats.newNacks, drop.size());
    EXPECT_GT(stats.nacksSent, stats.newNacks) << "the packet whose retransmission was lost was asked again";
}

/* The test encoder's audio packets, each protected, in groups of four. */
void DeliverProtected(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info,
                      void* count)
{
    // The info is const, so the protection flags are set on a copy.
    ZelEncodedFrameInfo protectedInfo = *info;
    protectedInfo.fecProtect = 1;
    // The counter is raised before the test, so packets 4 and 8 close a group. Eight audio frames
    // make two full groups, and the dropped packet is the second of the first group.
    protectedInfo.fecGroupEnd = ++*static_cast<uint32_t*>(count) % 4 == 0;
    ZelMediaEncoderHostDeliverFrame(encoder, packet, &protectedInfo, 0, 0);
}

/* Our sender's FEC through a relay that drops one media packet: audio FEC is written as it is made,
   video FEC when it leaves the shaper. */
class FecRelayTest : public ReceiveTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(FecRelayTest, OurSendersFecRebuildsThePacketTheRelayDroppedInOurReceiver)
{
    const bool video = GetParam();
    const uint32_t mediaType = video ? ZEL_MEDIA_TYPE_Video : ZEL_MEDIA_TYPE_Audio;
    const uint32_t connectionId = video ? 2 : 1;
    const char* codec = video ? "VID" : "L16";
    const std::vector<SessionFormat> audioFormats = {{"L16", 8000}, {"PCMU", 8000}, {"rtx", 8000}, {"ulpfec", 8000}};
    const std::vector<SessionFormat> videoFormats = {{"VID", 90000}, {"ulpfec", 90000}};
    recorder.deliver = !video;
    BuildSession(audioFormats, ZelAllocatorGetDefault(), videoFormats);
    ASSERT_NE(Register(video ? 2 : 0, "src", kSsrc, kRtxSsrc), nullptr);
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&session));
    ASSERT_TRUE(e2e::PollUntil([&] { return owner.mediaStarted.load() == 1; }));
    ZelVector<ZelConnection> described;
    ZelVectorConstructDefault(&described, ZelAllocatorGetDefault());
    ZelClientMediaSessionGetConnections(&session, &described);
    // The first component of the connection of our media type carries RTP; its port becomes the
    // relay's target. It has to be read before the loop below overwrites the ports.
    uint16_t ourRtp = 0;
    for (const ZelConnection* c = described.begin; c != described.end; ++c)
        if (c->mediaType == mediaType)
            ourRtp = c->components.begin[0].candidates.begin[0].socketAddress.port;
    /* Our reports go to a port nobody reads. */
    uint16_t peerRtcp = FreeUdpPort();
    for (ZelConnection* c = described.begin; c != described.end; ++c)
        for (ZelConnectionComponent* part = c->components.begin; part != c->components.end; ++part)
            for (ZelTransportAddress* t = part->candidates.begin; t != part->candidates.end; ++t)
                t->socketAddress.port = peerRtcp;
    ASSERT_TRUE(ZelClientMediaSessionConnect(&session, &described, 0));
    ZelVectorDestruct(&described);

    /* The sending session numbers the same formats the same way. */
    uint32_t delivered = 0;
    testcodec::TestCodecConfig encoderConfig;
    encoderConfig.maxPacket = 1000;
    if (!video)
    {
        encoderConfig.deliverPacket = DeliverProtected;
        // The count is shared by all calls of DeliverProtected through this pointer, so the
        // variable must outlive the encoder.
        encoderConfig.user = &delivered;
    }
    else
        encoderConfig.deliverPacket = [](ZelMediaEncoder* encoder, const ZelDataBuffer* packet,
                                         const ZelEncodedFrameInfo* info, void*)
        { ZelMediaEncoderHostDeliverFrame(encoder, packet, info, 0, 0); };
    ZelCodecTable encoders;
    ZelCodecTableConstruct(&encoders, ZelAllocatorGetDefault());
    ZelCodecTableSetEncoder(&encoders, "L16", &testcodec::kAudioEncoderOps, &encoderConfig);
    ZelCodecTableSetEncoder(&encoders, "VID", &testcodec::kVideoEncoderOps, &encoderConfig);
    SessionOwner senderOwner;
    ZelClientMediaSession far;
    ASSERT_TRUE(Build(&far, &senderOwner, false, &encoders));
    ConnectionList local;
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {});
    local.Add(transport, 2, ZEL_MEDIA_TYPE_Video, {});
    AddFormats(&local.v.begin[0], ZEL_MEDIA_TYPE_Audio, audioFormats);
    AddFormats(&local.v.begin[1], ZEL_MEDIA_TYPE_Video, videoFormats);
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&far, &local.v));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&far));
    ASSERT_TRUE(senderOwner.Wait([&] { return senderOwner.mediaStarted == 1; }));

    // 101 is the second of three video packets, or of eight audio packets, so media follows it.
    const uint16_t kFirst = 100, kDropped = 101;
    // The media sent here takes at most eight numbers from 100 on, so 0xFFFF chooses no
    // retransmission to lose.
    Relay relay(ourRtp, {kDropped}, 0xFFFF);
    ZelVector<ZelConnection> remote;
    ZelVectorConstructDefault(&remote, ZelAllocatorGetDefault());
    ZelClientMediaSessionGetConnections(&far, &remote);
    // Every component is pointed at the relay, which forwards all it lets through to the one RTP
    // port of our receiver.
    for (ZelConnection* c = remote.begin; c != remote.end; ++c)
        for (ZelConnectionComponent* part = c->components.begin; part != c->components.end; ++part)
            for (ZelTransportAddress* t = part->candidates.begin; t != part->candidates.end; ++t)
                t->socketAddress.port = relay.port;
    ASSERT_TRUE(ZelClientMediaSessionConnect(&far, &remote, 0));
    ZelSharedPtr media, fec;
    uint32_t mediaNumber = 0;
    // The connections were added with ids 1 and 2, so the id less one is the index. The media
    // format's number is kept for selecting the codec and for checking the payload type of the
    // decoded packets.
    for (ZelConnectionPayloadType* e = remote.begin[connectionId - 1].payloadTypes.begin;
         e != remote.begin[connectionId - 1].payloadTypes.end; ++e)
    {
        const char* name = ZelStringCStr(&ZelSharedPtr_ZelMediaGet(&e->format)->encodingName);
        if (strcmp(name, codec) == 0)
        {
            ZelSharedPtrConstructCopy(&media, &e->format);
            mediaNumber = e->number;
        }
        if (strcmp(name, "ulpfec") == 0)
            ZelSharedPtrConstructCopy(&fec, &e->format);
    }
    ZelClientMediaSessionSetConnectionAttachment(&far, connectionId, &fec);
    ZelSource source;
    MakeSource(&source, video ? 2 : 0, "src", kSsrc, kRtxSsrc);
    uint32_t status = 99;
    ZelClientSender* sender = ZelClientMediaSessionRegisterLocalSource(&far, &source, 0, &status);
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(ZelClientMediaSessionSelectCodec(&far, &source, &media, mediaNumber));
    ZelClientMediaSessionEnableEncoder(&far, &source, nullptr);
    {
        // These fields belong to the running sender, so they are written under its lock. The
        // number is set to 99 because it is raised before use, which gives the first packet 100.
        // This must happen before the first frame is sent.
        ZelMutexHold hold(&sender->lock);
        sender->fecOn = 1;
        sender->primaryStream.header.sequenceNumber = kFirst - 1;
    }

    /* What each packet carries, by its sequence number. */
    std::map<uint16_t, std::string> sent;
    if (video)
    {
        /* The first frame is a key frame: protected in full, in packets of 1000 bytes. */
        std::vector<uint8_t> bytes(2500);
        // The pattern makes the three packets differ from their first byte: 3 at offset 0, 75 at
        // 1000 and 147 at 2000.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (uint8_t)(i * 29 + 3);
        // 2500 bytes give packets 100 and 101 with 1000 bytes each and packet 102 with the
        // remaining 500.
        for (size_t at = 0; at < bytes.size(); at += 1000)
            sent[(uint16_t)(kFirst + at / 1000)] =
                std::string(bytes.begin() + (long)at, bytes.begin() + (long)std::min(bytes.size(), at + 1000));
        ZelSharedPtr frame = testcodec::MakeVideoFrame(bytes);
        EXPECT_EQ(ZelClientMediaSessionSendFrame(&far, &source, &frame), ZEL_CLIENTSENDER_OK);
        ZelSharedPtrDestruct(&frame);
    }
    else
        for (uint16_t n = 0; n < 8; ++n)
        {
            std::vector<int16_t> samples = SamplesOf(n);
            // Each 20 ms frame is expected as one packet, so frames 0 to 7 are packets 100 to 107,
            // kept in the byte order of the wire.
            std::string& bytes = sent[(uint16_t)(kFirst + n)];
            for (int16_t v : samples)
                bytes += L16({v});
            ZelMediaFormat format;
            ZelMediaFormatConstructCStr(&format, "in16");
            ZelAudioFrame frame;
            ZelAudioFrameConstruct(&frame, &format, samples.data(), kSamples * 2, kSamples, 8000, 1, nullptr,
                                   ZelAllocatorGetDefault());
            EXPECT_EQ(ZelClientMediaSessionSendFrame(&far, &source, &frame), ZEL_CLIENTSENDER_OK);
            ZelAudioFrameDestruct(&frame);
        }
    // Rebuilding happens on other threads, so the test waits until there are as many decodes as
    // packets sent.
    EXPECT_TRUE(e2e::PollUntil([&] { return recorder.Decodes().size() >= sent.size(); }));
    {
        std::lock_guard<std::mutex> hold(relay.m);
        // Proves that the loss took place; without it the receiver could pass with nothing to
        // rebuild.
        EXPECT_EQ(relay.dropped, std::set<uint16_t>{kDropped});
    }
    std::set<uint16_t> seen;
    for (const Decoded& d : recorder.Decodes())
    {
        EXPECT_EQ(d.ssrc, kSsrc);
        EXPECT_EQ(d.payloadType, mediaNumber);
        seen.insert(d.seq);
        ASSERT_EQ(sent.count(d.seq), 1u) << d.seq;
        EXPECT_EQ(d.bytes, sent[d.seq]) << d.seq;
    }
    // Each number seen was found in sent, so equal sizes mean that no packet is missing, 101
    // included. Its bytes were compared above like those of the others.
    EXPECT_EQ(seen.size(), sent.size());
    ZelClientReceiverStats stats;
    ASSERT_TRUE(ZelClientMediaSessionGetReceiverStatistics(&session, &source, &stats));
    // Shows that packet 101 came from FEC and not as a late copy.
    EXPECT_EQ(stats.packetsRecovered, 1u);

    // The source leaves the session before the session is finished, and the codec table goes last
    // because the session's encoders come from it.
    ZelClientMediaSessionUnregisterLocalSource(&far, &source);
    ZelSourceDestruct(&source);
    ZelSharedPtrDestruct(&fec);
    ZelSharedPtrDestruct(&media);
    ZelVectorDestruct(&remote);
    Finish(&far);
    ZelCodecTableDestruct(&encoders);
}

// false runs the audio case and true the video case.
INSTANTIATE_TEST_SUITE_P(AudioAndVideo, FecRelayTest, ::testing::Bool());

} // namespace QUILO_UNITY_ID
} // namespace
