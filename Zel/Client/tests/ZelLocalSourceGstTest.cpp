#include "Zel/Client/tests/ZelClientMediaSessionFixture.h"

#include "Zel/Client/ZelLocalSource.h"
#include "Zel/Client/ZelMediaEncoderHost.h"
#include "Zel/Os/tests/ZelTestSanitizers.h"
#include "audio/ZelAudioFrame.h"
#include "tests/support/TestCodecPlugIn.h"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

namespace
{
namespace QUILO_UNITY_ID
{

void ToSender(ZelMediaEncoder* encoder, const ZelDataBuffer* packet, const ZelEncodedFrameInfo* info, void*)
{
    ZelMediaEncoderHostDeliverFrame(encoder, packet, info, 0, 0);
}

uint32_t Number(void* numbers, const ZelLocalSource*)
{
    std::vector<uint32_t>* list = static_cast<std::vector<uint32_t>*>(numbers);
    uint32_t n = list->front();
    list->erase(list->begin());
    return n;
}

/* The far end: our socket under udpsrc, every RTP packet to one appsink and its depayloaded samples
   to another. */
struct GstReceiver
{
    GstElement* pipeline = nullptr;
    GstElement* rtpSink = nullptr;
    GstElement* pcmSink = nullptr;

    GstReceiver(int fd, uint32_t payloadType)
    {
        gst_init(nullptr, nullptr);
        char text[512];
        snprintf(text, sizeof text,
                 "udpsrc name=src caps=\"application/x-rtp,media=audio,clock-rate=8000,encoding-name=L16,"
                 "channels=1,payload=%u\" ! tee name=t "
                 "t. ! queue ! appsink name=rtp sync=false "
                 "t. ! queue ! rtpL16depay ! appsink name=pcm sync=false",
                 (unsigned)payloadType);
        GError* error = nullptr;
        pipeline = gst_parse_launch(text, &error);
        if (pipeline == nullptr)
        {
            ADD_FAILURE() << (error != nullptr ? error->message : "pipeline");
            return;
        }
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        GSocket* socket = g_socket_new_from_fd(dup(fd), nullptr);
        g_object_set(src, "socket", socket, "close-socket", TRUE, nullptr);
        g_object_unref(socket);
        gst_object_unref(src);
        rtpSink = gst_bin_get_by_name(GST_BIN(pipeline), "rtp");
        pcmSink = gst_bin_get_by_name(GST_BIN(pipeline), "pcm");
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~GstReceiver()
    {
        if (pipeline == nullptr)
            return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(rtpSink);
        gst_object_unref(pcmSink);
        gst_object_unref(pipeline);
    }
    static GstSample* Pull(GstElement* sink)
    {
        GstSample* sample = nullptr;
        g_signal_emit_by_name(sink, "try-pull-sample", (guint64)(20 * GST_SECOND), &sample);
        return sample;
    }
};

TEST_F(MediaSessionTest, GStreamerReceivesALocalAudioSourceAsSent)
{
#ifdef ZEL_TEST_THREAD_SANITIZER
    GTEST_SKIP() << "GStreamer's threads use locks the thread sanitizer cannot see";
#endif
    testcodec::TestCodecConfig config;
    config.deliverPacket = ToSender;
    ZelCodecTable table;
    ASSERT_NE(ZelCodecTableConstruct(&table, ZelAllocatorGetDefault()), nullptr);
    ZelCodecTableSetEncoder(&table, "L16", &testcodec::kAudioEncoderOps, &config);
    SessionOwner owner;
    ZelClientMediaSession s;
    ASSERT_TRUE(Build(&s, &owner, false, &table));
    ConnectionList local;
    local.Add(transport, 1, ZEL_MEDIA_TYPE_Audio, {{"L16", 8000}});
    ASSERT_TRUE(ZelConnectionAddOwnExtensionHeaders(local.v.begin, ZelAllocatorGetDefault()));
    ASSERT_TRUE(ZelClientMediaSessionSetConnections(&s, &local.v));
    ASSERT_TRUE(ZelClientMediaSessionStartMedia(&s));
    ASSERT_TRUE(owner.Wait([&] { return owner.mediaStarted == 1; }));

    /* Our own description answered back, pointed at the receiver's socket. */
    SilentPeer far, farRtcp;
    ZelVector<ZelConnection> remote;
    ZelVectorConstructDefault(&remote, ZelAllocatorGetDefault());
    ZelClientMediaSessionGetConnections(&s, &remote);
    for (ZelConnectionComponent* part = remote.begin->components.begin; part != remote.begin->components.end; ++part)
        for (ZelTransportAddress* t = part->candidates.begin; t != part->candidates.end; ++t)
            t->socketAddress.port = part == remote.begin->components.begin ? far.port : farRtcp.port;
    ZelConnectionPayloadType l16 = *remote.begin->payloadTypes.begin;
    GstReceiver receiver(far.fd, l16.number);
    ASSERT_NE(receiver.pipeline, nullptr);
    ASSERT_TRUE(ZelClientMediaSessionConnect(&s, &remote, 0));
    uint8_t energyId = ZelMediaConnectionGetExtensionId(&s.connections.begin->connection, ZEL_MEDIACONNECTION_EXT_Energy);
    ASSERT_LT(energyId, 15);

    std::vector<uint32_t> numbers = {5, 6};
    ZelLocalSourceHost host = {Number, nullptr, nullptr, nullptr, nullptr, &numbers};
    ZelLocalSource source;
    ASSERT_NE(ZelLocalSourceConstruct(&source, 0, nullptr, "microphone", nullptr, &s, &host, ZelAllocatorGetDefault()),
              nullptr);
    ASSERT_EQ(ZelLocalSourceEnable(&source), 0u);
    ASSERT_TRUE(ZelLocalSourceSelectCodec(&source, &l16.format, l16.number));
    ZelLocalSourceShow_(&source, nullptr);

    const int kFrames = 5;
    std::vector<int16_t> all;
    for (int f = 0; f < kFrames; ++f)
    {
        std::vector<int16_t> samples(160);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (int16_t)((f * 1000 + (int)i * 37) * (i % 2 ? -1 : 1));
        all.insert(all.end(), samples.begin(), samples.end());
        ZelMediaFormat format;
        ZelMediaFormatConstructCStr(&format, "in16");
        ZelAudioFrame frame;
        ZelAudioFrameConstruct(&frame, &format, samples.data(), 320, 160, 8000, 1, nullptr, ZelAllocatorGetDefault());
        ZelAudioFrameSetEnergy(&frame, -(10 + f));
        ZelAudioFrameSetSpeechDetected(&frame, f % 2 == 0);
        EXPECT_EQ(ZelLocalSourceEncodeFrame(&source, &frame), ZEL_CLIENTSENDER_OK);
        ZelAudioFrameDestruct(&frame);
    }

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
        EXPECT_EQ(gst_rtp_buffer_get_payload_type(&rtp), l16.number);
        EXPECT_EQ(gst_rtp_buffer_get_ssrc(&rtp), 5u);
        int seq = gst_rtp_buffer_get_seq(&rtp);
        if (previous >= 0)
            EXPECT_EQ(seq, (previous + 1) & 0xFFFF);
        previous = seq;
        gpointer data = nullptr;
        guint size = 0;
        ASSERT_TRUE(gst_rtp_buffer_get_extension_onebyte_header(&rtp, energyId, 0, &data, &size));
        ASSERT_EQ(size, 1u);
        EXPECT_EQ(*static_cast<uint8_t*>(data), (uint8_t)((10 + f) | (f % 2 == 0 ? 0x80 : 0)));
        gst_rtp_buffer_unmap(&rtp);
        gst_sample_unref(sample);
    }
    std::vector<int16_t> received;
    while (received.size() < all.size())
    {
        GstSample* sample = GstReceiver::Pull(receiver.pcmSink);
        ASSERT_NE(sample, nullptr);
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        for (gsize i = 0; i + 1 < map.size; i += 2)
            received.push_back((int16_t)(uint16_t)(map.data[i] << 8 | map.data[i + 1])); /* S16BE */
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    EXPECT_EQ(received, all);

    ZelLocalSourceDisable(&source);
    ZelSharedPtrDestruct(&source);
    ZelVectorDestruct(&remote);
    Finish(&s);
    ZelCodecTableDestruct(&table);
}

} // namespace QUILO_UNITY_ID
} // namespace
