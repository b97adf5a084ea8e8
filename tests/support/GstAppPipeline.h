/*
 * Feeds byte buffers through a GStreamer pipeline on the calling thread and returns the output as
 * plain copies, so tests hold no GStreamer references. GstChunk is the common form: RtpPacket
 * makes one that can be input to RunPipeline, and ParseRtp reads the bytes of one that came out as
 * an RTP packet. The functions share no state. Most failures are recorded as non-fatal test
 * failures, so a caller still gets a result to look at.
 */
#ifndef TESTS_SUPPORT_GSTAPPPIPELINE_H
#define TESTS_SUPPORT_GSTAPPPIPELINE_H

/* GStreamer pipelines run in the test's process between an appsrc "src" and an appsink "sink", and
   RTP packets taken apart and built with GStreamer's own RTP buffer. Callers link gstreamer-app-1.0
   and gstreamer-rtp-1.0 and call gst_init first. */

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace gstapp
{

typedef std::vector<uint8_t> Bytes;

struct GstChunk
{
    Bytes bytes;
    bool delta = false; /* not a key frame */
    GstClockTime pts = GST_CLOCK_TIME_NONE;
};

/* Runs a pipeline with an optional appsrc "src" and an appsink "sink" until end of stream. */
inline std::vector<GstChunk> RunPipeline(const std::string& description,
                                         const std::vector<GstChunk>& input = {})
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // The parser can set an error and still return a usable pipeline, so the two are checked apart
    // and only a null pipeline ends the run.
    EXPECT_EQ(nullptr, error) << description << ": " << (error ? error->message : "");
    if (pipeline == nullptr)
        return {};
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    EXPECT_NE(GST_STATE_CHANGE_FAILURE, gst_element_set_state(pipeline, GST_STATE_PLAYING));
    // All input is queued before the first sample is pulled, so an appsrc configured to block on a
    // full queue could stall here.
    if (src != nullptr)
    {
        for (const GstChunk& c : input)
        {
            GstBuffer* b = gst_buffer_new_memdup(c.bytes.data(), c.bytes.size());
            GST_BUFFER_PTS(b) = c.pts;
            if (c.delta)
                GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
            // The push takes ownership of the buffer, whatever it returns, so there is no unref.
            EXPECT_EQ(GST_FLOW_OK, gst_app_src_push_buffer(GST_APP_SRC(src), b));
        }
        // Without this the pull loop below would wait forever for more samples.
        gst_app_src_end_of_stream(GST_APP_SRC(src));
    }
    std::vector<GstChunk> out;
    // Each pull blocks until a sample arrives, and gives null once the stream has ended and the
    // queue is drained.
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink)))
    {
        GstBuffer* b = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(b, &map, GST_MAP_READ))
        {
            out.push_back({Bytes(map.data, map.data + map.size),
                           GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT), GST_BUFFER_PTS(b)});
            gst_buffer_unmap(b, &map);
        }
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // This doesn't wait, and reports only the first error. It comes before the change to the NULL
    // state because that flushes a pipeline's bus by default.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (message != nullptr)
    {
        GError* e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        ADD_FAILURE() << description << ": " << e->message;
        g_error_free(e);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (src != nullptr)
        gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

struct Rtp
{
    bool marker;
    uint32_t timestamp;
    Bytes payload;
};

inline Rtp ParseRtp(const Bytes& packet)
{
    GstBuffer* b = gst_buffer_new_memdup(packet.data(), packet.size());
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    Rtp out = {};
    EXPECT_TRUE(gst_rtp_buffer_map(b, GST_MAP_READ, &rtp));
    out.marker = gst_rtp_buffer_get_marker(&rtp);
    out.timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    const uint8_t* p = (const uint8_t*)gst_rtp_buffer_get_payload(&rtp);
    out.payload = Bytes(p, p + gst_rtp_buffer_get_payload_len(&rtp));
    gst_rtp_buffer_unmap(&rtp);
    gst_buffer_unref(b);
    return out;
}

inline GstChunk RtpPacket(uint16_t seq, uint32_t timestamp, bool marker, const Bytes& payload)
{
    GstBuffer* b = gst_rtp_buffer_new_allocate((guint)payload.size(), 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(b, GST_MAP_WRITE, &rtp);
    gst_rtp_buffer_set_payload_type(&rtp, 96);
    gst_rtp_buffer_set_seq(&rtp, seq);
    gst_rtp_buffer_set_timestamp(&rtp, timestamp);
    // Payload type and SSRC are the same in every packet, so successive calls form one stream.
    gst_rtp_buffer_set_ssrc(&rtp, 0x1234);
    gst_rtp_buffer_set_marker(&rtp, marker);
    memcpy(gst_rtp_buffer_get_payload(&rtp), payload.data(), payload.size());
    gst_rtp_buffer_unmap(&rtp);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    GstChunk c;
    c.bytes = Bytes(map.data, map.data + map.size);
    gst_buffer_unmap(b, &map);
    gst_buffer_unref(b);
    // Multiplying first keeps the precision: 3000 ticks give 33333333 ns. Even the largest 32-bit
    // timestamp fits in 64 bits here.
    c.pts = (GstClockTime)timestamp * GST_SECOND / 90000;
    return c;
}

} // namespace gstapp

#endif
