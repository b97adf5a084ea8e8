/*
 * Sends a local microphone source's audio over real UDP and checks that two outside receivers, a
 * GStreamer pipeline and an ffmpeg process, recover it sample for sample. The fixture builds a
 * session, takes the session's own connection description, rewrites its ports to the receiver's
 * and hands it back as the remote one. Frames then go from SendFrames through the source and the
 * test encoder to ToSender, which returns them to the encoder host. The receiver's socket must be
 * bound before SendFrames runs, because UDP repeats nothing.
 */
#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"

#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "audio/ZelAudioFrame.h"
#include "tests/support/E2eSupport.h"
#include "tests/support/TestCodecPlugIn.h"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
namespace QUILO_UNITY_ID
{

// Installed as config.deliverPacket, so each packet the test encoder produces re-enters the host
// here.
void ToSender(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info, void*)
{
    ZelMediaEncoderHostDeliverFrame(encoder, packet, info, 0, 0);
}

// Hands out the fixture's numbers from the front and removes each one, so the first call gives 5
// and the second 6. The list must not be empty: front() has no defined result then, so a test that
// makes the source ask a third time needs a longer list.
uint32_t Number(void* numbers, const ZelLocalSource*)
{
    std::vector<uint32_t>* list = static_cast<std::vector<uint32_t>*>(numbers);
    uint32_t n = list->front();
    list->erase(list->begin());
    return n;
}

/* The far end: our socket under udpsrc, every RTP packet to one appsink and, through rtpbin's
   session and jitter buffer, the depayloaded samples to another. */
struct GstReceiver
{
    GstElement* pipeline = nullptr;
    GstElement* rtpSink = nullptr;
    GstElement* pcmSink = nullptr;

    // Parses the pipeline, gives udpsrc the caller's bound socket and starts playing. If parsing
    // fails, the failure is recorded and pipeline stays null, which the caller has to check
    // because a constructor cannot return a result.
    GstReceiver(int fd, uint32_t payloadType)
    {
        gst_init(nullptr, nullptr);
        char text[640];
        // The queue after each tee branch gives it a thread of its own, so one sink cannot stall
        // the other. sync=false hands samples over on arrival instead of at their clock time. The
        // caps must name the negotiated payload type, as raw UDP data carries no description of
        // itself.
        snprintf(text, sizeof text,
                 "rtpbin name=bin udpsrc name=src caps=\"application/x-rtp,media=audio,clock-rate=8000,"
                 "encoding-name=L16,channels=1,payload=%u\" ! tee name=t "
                 "t. ! queue ! appsink name=rtp sync=false "
                 "t. ! queue ! bin.recv_rtp_sink_0 "
                 "bin. ! rtpL16depay ! appsink name=pcm sync=false",
                 (unsigned)payloadType);
        GError* error = nullptr;
        pipeline = gst_parse_launch(text, &error);
        if (pipeline == nullptr)
        {
            ADD_FAILURE() << (error != nullptr ? error->message : "pipeline");
            return;
        }
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        // GSocket takes ownership of the descriptor it gets, and close-socket makes udpsrc close
        // it. The dup leaves the caller's own fd open and still the caller's to close.
        GSocket* socket = g_socket_new_from_fd(dup(fd), nullptr);
        g_object_set(src, "socket", socket, "close-socket", TRUE, nullptr);
        // The element holds its own reference after g_object_set, so the local one is dropped
        // here.
        g_object_unref(socket);
        gst_object_unref(src);
        rtpSink = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
        pcmSink = gst_bin_get_by_name(GST_BIN(pipeline), "pcm");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~GstReceiver()
    {
        // After a failed parse neither sink was looked up, so there is nothing to release.
        if (pipeline == nullptr)
            return;
        // The pipeline has to reach NULL before its last reference goes, which also stops its
        // streaming threads.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(rtpSink);
        gst_object_unref(pcmSink);
        gst_object_unref(pipeline);
    }
    // Waits up to 20 seconds for a sample and returns null on timeout or end of stream. The caller
    // owns the result and must unref it.
    static GstSample* Pull(GstElement* sink)
    {
        GstSample* sample = nullptr;
        g_signal_emit_by_name(sink, "try-pull-sample", (guint64)(20 * GST_SECOND), &sample);
        return sample;
    }
};

/* A session with one L16 audio connection and a microphone source numbered 5 and 6, sent to
   whichever far end a test connects. */
class LocalAudioSendTest : public MediaSessionTest
{
protected:
    testcodec::TestCodecConfig config;
    ZelCodecTable table;
    SessionOwner owner;
    ZelClientMediaSession s;
    bool built = false;
    ZelVector<ZelConnection> remote;
    // Must outlive the source's use of host, which keeps a pointer to this vector.
    std::vector<uint32_t> numbers = {5, 6};
    ZelLocalSourceHost host = {Number, nullptr, nullptr, nullptr, nullptr, &numbers};
    ZelLocalSource source;
    bool haveSource = false;

    void SetUp() override
    {
        MediaSessionTest::SetUp();
        ZelVectorConstructDefault(&remote, ZelAllocatorGetDefault());
        config.deliverPacket = ToSender;
        ASSERT_NE(ZelCodecTableConstruct(&table, ZelAllocatorGetDefault()), nullptr);
        ZelCodecTableSetEncoder(&table, "L16", &testcodec::kAudioEncoderOps, &config);
        ASSERT_TRUE(Build(&s, &owner, false, &table));
        built = true;
        ConnectionList local;
        local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
        ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(local.v.begin, ZelAllocatorGetDefault()));
        ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
        ASSERT_TRUE(ZelClientMediaSessionStartMedia(&s));
        // Setup goes on only once the session has reported its media started; the description is
        // read after that.
        ASSERT_TRUE(owner.Wait([&] { return owner.mediaStarted == 1; }));
        ZelClientMediaSessionGetConnections(&s, &remote);
    }
    void TearDown() override
    {
        // The source was constructed on the session, so it is disabled and destroyed before
        // Finish. The codec table goes after the session that was built with it. The two flags
        // keep a setup that stopped halfway from tearing down objects that were not made.
        if (haveSource)
        {
            ZelLocalSourceDisable(&source);
            ZelSharedPtrDestruct(&source);
        }
        ZelVectorDestruct(&remote);
        if (built)
            Finish(&s);
        ZelCodecTableDestruct(&table);
        MediaSessionTest::TearDown();
    }
    uint32_t PayloadType() const { return remote.begin->payloadTypes.begin->number; }
    /* Our own description answered back, pointed at the far end's ports. */
    void ConnectTo(uint16_t rtpPort, uint16_t rtcpPort)
    {
        // The first component is RTP and gets rtpPort; a later one gets rtcpPort. Every candidate
        // is rewritten, so whichever is chosen leads to the far end.
        for (ZelConnectionComponent* part = remote.begin->components.begin; part != remote.begin->components.end;
             ++part)
            for (ZelTransportAddress* t = part->candidates.begin; t != part->candidates.end; ++t)
                t->socketAddress.port = part == remote.begin->components.begin ? rtpPort : rtcpPort;
        ASSERT_TRUE(ZelClientMediaSessionConnect(&s, &remote, 0));
        ASSERT_NE(ZelLocalSourceConstruct(&source, 0, nullptr, "microphone", nullptr, &s, &host,
                                          ZelAllocatorGetDefault()),
                  nullptr);
        haveSource = true;
        ASSERT_EQ(ZelLocalSourceEnable(&source), 0u);
        ASSERT_TRUE(ZelLocalSourceSelectCodec(&source, &remote.begin->payloadTypes.begin->format, PayloadType()));
        ZelLocalSourceShow_(&source, nullptr);
    }
    /* Frame f has energy -(10 + f) and speech on even frames; the samples of all, in order. */
    std::vector<int16_t> SendFrames(int count)
    {
        std::vector<int16_t> all;
        for (int f = 0; f < count; ++f)
        {
            std::vector<int16_t> samples(160);
            // Odd samples are negated, so swapped bytes, lost signs or shifted frames show up in
            // the comparison. Frame 1, sample 3 is -(1000 + 111) = -1111. The largest magnitude in
            // frame f is f * 1000 + 5883, which fits 16 bits up to f = 26.
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = (int16_t)((f * 1000 + (int)i * 37) * (i % 2 ? -1 : 1));
            all.insert(all.end(), samples.begin(), samples.end());
            ZelMediaFormat format;
            ZelMediaFormatConstructCStr(&format, "in16");
            // 160 samples of 2 bytes are 320 bytes, or 20 ms at 8000 Hz. The frame is built over
            // samples.data(), so it is destroyed before the vector leaves scope.
            ZelAudioFrame frame;
            ZelAudioFrameConstruct(&frame, &format, samples.data(), 320, 160, 8000, 1, nullptr,
                                   ZelAllocatorGetDefault());
            ZelAudioFrameSetEnergy(&frame, -(10 + f));
            ZelAudioFrameSetSpeechDetected(&frame, f % 2 == 0);
            EXPECT_EQ(ZelLocalSourceEncodeFrame(&source, &frame), ZEL_CLIENTSENDER_OK);
            ZelAudioFrameDestruct(&frame);
        }
        return all;
    }
};

TEST_F(LocalAudioSendTest, GStreamerReceivesALocalAudioSourceAsSent)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see";
#endif
    // Declared before the receiver so that both sockets outlive the pipeline.
    SilentPeer far, farRtcp;
    GstReceiver receiver(far.fd, PayloadType());
    ASSERT_NE(receiver.pipeline, nullptr);
    ConnectTo(far.port, farRtcp.port);
    uint8_t energyId = ZelMediaConnectionGetExtensionId(&s.connections.begin->connection, ZEL_MEDIACONNECTION_EXT_Energy);
    // One-byte RTP header extensions can use ids 1 to 14; 15 is reserved, and the lookup below
    // reads that form.
    ASSERT_LT(energyId, 15);
    const int kFrames = 5;
    std::vector<int16_t> all = SendFrames(kFrames);

    int previous = -1;
    for (int f = 0; f < kFrames; ++f)
    {
        /* RTCP shares the port when it is multiplexed: only RTP maps as RTP. */
        GstSample* sample = nullptr;
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        while ((sample = GstReceiver::Pull(receiver.rtpSink)) != nullptr &&
               !gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp))
            gst_sample_unref(sample);
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(gst_rtp_buffer_get_payload_type(&rtp), PayloadType());
        EXPECT_EQ(gst_rtp_buffer_get_ssrc(&rtp), 5u);
        int seq = gst_rtp_buffer_get_seq(&rtp);
        // Sequence numbers are 16 bits wide, so 65535 is followed by 0. The first packet may carry
        // any number.
        if (previous >= 0)
            EXPECT_EQ(seq, (previous + 1) & 0xFFFF);
        previous = seq;
        gpointer data = nullptr;
        guint size = 0;
        ASSERT_TRUE(gst_rtp_buffer_get_extension_onebyte_header(&rtp, energyId, 0, &data, &size));
        ASSERT_EQ(size, 1u);
        // The top bit flags speech and the low seven hold the level without its minus sign: frame
        // 0 gives 10 | 0x80 = 0x8A, frame 1 gives 11. The pointer leads into the mapped buffer, so
        // it is read before the unmap.
        EXPECT_EQ(*static_cast<uint8_t*>(data), (uint8_t)((10 + f) | (f % 2 == 0 ? 0x80 : 0)));
        gst_rtp_buffer_unmap(&rtp);
        gst_sample_unref(sample);
    }
    std::vector<int16_t> received;
    // Counts samples rather than buffers, so the test does not depend on how the depayloader
    // splits the stream.
    while (received.size() < all.size())
    {
        GstSample* sample = GstReceiver::Pull(receiver.pcmSink);
        ASSERT_NE(sample, nullptr);
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        // Bytes 0x04 0x57 give 0x0457 = 1111. An odd last byte would be skipped.
        for (gsize i = 0; i + 1 < map.size; i += 2)
            received.push_back((int16_t)(uint16_t)(map.data[i] << 8 | map.data[i + 1])); /* S16BE */
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    EXPECT_EQ(received, all);
}

// Looks for a local IPv4 UDP socket on the port in the kernel's table. An unreadable table counts
// as not bound.
bool UdpPortBound(uint16_t port)
{
    std::ifstream table("/proc/net/udp");
    char needle[16];
    snprintf(needle, sizeof needle, ":%04X ", (unsigned)port);
    std::string line;
    // Ports are printed as four hex digits, so 5004 is searched as ":138C ". In a usual row the
    // local port's colon is at offset 15 and the remote one's at 29; the limit of 20 accepts the
    // local column alone.
    while (std::getline(table, line))
        if (line.find(needle) != std::string::npos && line.find(needle) < 20)
            return true;
    return false;
}

TEST_F(LocalAudioSendTest, FfmpegReceivesALocalAudioSourceThroughAnSdpDescription)
{
    if (access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    uint16_t port = e2e::FreePortPair();
    ASSERT_NE(port, 0);
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char directory[] = "/tmp/quilo-ffmpeg-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string sdp = std::string(directory) + "/in.sdp", out = std::string(directory) + "/out.raw";
    {
        // The inner scope closes the stream, so the description is on disk before ffmpeg opens it.
        std::ofstream file(sdp);
        file << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=quilo\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
             << "m=audio " << port << " RTP/AVP " << PayloadType() << "\r\n"
             << "a=rtpmap:" << PayloadType() << " L16/8000/1\r\n";
    }
    const int kFrames = 5;
    std::string frames = std::to_string(kFrames);
    // The frame limit makes ffmpeg exit by itself after five audio frames. The whitelist is needed
    // because the SDP input opens UDP and RTP in turn.
    const char* argv[] = {"ffmpeg", "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp",
                          "-i", sdp.c_str(), "-frames:a", frames.c_str(), "-c:a", "pcm_s16le", "-f", "s16le",
                          "-y", out.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so success is 0.
    ASSERT_EQ(posix_spawn(&pid, "/usr/bin/ffmpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    /* Sent before ffmpeg listens, a packet is lost for good. */
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!UdpPortBound(port) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(UdpPortBound(port));
    SilentPeer farRtcp;
    ConnectTo(port, farRtcp.port);
    std::vector<int16_t> all = SendFrames(kFrames);

    // As a wait status, -1 does not read as a normal exit, so the check after the loop also fails
    // if waitpid reports an error and leaves it untouched.
    int status = -1;
    limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > limit)
        {
            // The second, blocking waitpid reaps the killed child, so no zombie remains.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "ffmpeg did not finish";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream raw(out, std::ios::binary);
    std::vector<int16_t> received;
    for (int16_t sample; raw.read(reinterpret_cast<char*>(&sample), 2);)
        received.push_back(sample); /* S16LE on this machine */
    EXPECT_EQ(received, all);
    // rmdir takes an empty directory only, so both files go first.
    unlink(sdp.c_str());
    unlink(out.c_str());
    rmdir(directory);
}

} // namespace QUILO_UNITY_ID
} // namespace
