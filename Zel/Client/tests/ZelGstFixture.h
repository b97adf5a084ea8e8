#ifndef ZEL_CLIENT_TESTS_ZELGSTFIXTURE_H
#define ZEL_CLIENT_TESTS_ZELGSTFIXTURE_H

/* GStreamer's rtpbin as the far end of a session: its reports made frequent, and what its session
   sends read back packet by packet. */

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

namespace gstfixture
{

/* Reports every 100 ms rather than every few seconds, so that no NACK waits past its deadline for a
   report to carry it; a received stream counts from its first packet. False when the session is not
   there yet. */
inline bool MakeReportsFrequent(GstElement* rtpbin, guint session)
{
    GObject* internal = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", session, &internal);
    if (internal == nullptr)
        return false;
    g_object_set(internal, "rtcp-min-interval", (guint64)(100 * GST_MSECOND), "bandwidth", (gdouble)1000000,
                 "rtcp-fraction", (gdouble)0.5, "probation", 0u, nullptr);
    g_object_unref(internal);
    return true;
}

/* Session 0's RTCP goes to sink, each compound read by probe on its way, in frequent reports. */
inline bool SendReportsTo(GstElement* rtpbin, GstElement* sink, GstPadProbeCallback probe, gpointer data)
{
    if (!gst_element_link_pads(rtpbin, "send_rtcp_src_0", sink, "sink"))
        return false;
    GstPad* pad = gst_element_get_static_pad(rtpbin, "send_rtcp_src_0");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, data, nullptr);
    gst_object_unref(pad);
    return MakeReportsFrequent(rtpbin, 0);
}

/* Calls f(packet) for each packet of an RTCP compound. */
template <typename F>
void ForEachRtcpPacket(GstBuffer* buffer, F f)
{
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp))
        return;
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet))
        f(&packet);
    gst_rtcp_buffer_unmap(&rtcp);
}

} // namespace gstfixture

#endif
