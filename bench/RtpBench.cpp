/* RTP headers and a typical RTCP compound (SR with three report blocks, SDES, NACK), parsed and written
   by us and by GStreamer's RTP library in one run; the closing table gives ours over theirs. */
#include "BenchSupport.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/ZelRtpHeader.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <string.h>

#include <string>

namespace
{

/* An RTP packet with two CSRCs, a one-word extension and 1000 payload bytes. */
std::string RtpPacket_()
{
    // The explicit length of 28 is needed because the literal holds zero bytes; without it the
    // string would stop at the first of them. It is the sum of the 12 fixed bytes, 8 for two
    // CSRCs, 4 for the extension's own header and 4 for its single word.
    std::string packet("\x92\x60\x12\x34\x00\x01\x00\x00\xde\xad\xbe\xef"
                       "\x11\x11\x11\x11\x22\x22\x22\x22\xbe\xde\x00\x01\x10\x61\x00\x00",
                       28);
    return packet + std::string(1000, 'p');
}

// The header object and both buffers are set up once and reused, so the timed loop holds the parse
// alone and none of the construction.
void RtpParseZel(benchmark::State& state)
{
    std::string bytes = RtpPacket_();
    ZelDataBuffer packet, payload;
    ZelDataBufferConstruct(&packet, (uint32_t)bytes.size(), ZelAllocatorGetDefault());
    memcpy(packet.data, bytes.data(), bytes.size());
    packet.size = (uint32_t)bytes.size();
    // Starts with size 0 and no allocator because it is only the parse's output; its size is read
    // back in the loop.
    ZelDataBufferConstruct(&payload, 0, NULL);
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        bool ok = ZelRtpHeaderParse(&header, &packet, 0, &payload);
        benchmark::DoNotOptimize(ok);
        // Summing the results makes the compiler keep the parse. Index 1 is the last valid CSRC,
        // so the test packet must carry at least two.
        benchmark::DoNotOptimize(header.ssrc + header.csrcs[1] + payload.size);
    }
    ZelRtpHeaderDestruct(&header);
    ZelDataBufferDestruct(&payload);
    ZelDataBufferDestruct(&packet);
    // Counts the 28 header bytes and leaves out the 1000 of payload, which a header parse has no
    // need to read. The GStreamer side uses the same figure, so the two rates compare directly.
    state.SetBytesProcessed((int64_t)state.iterations() * 28);
}

// GStreamer checks the header while mapping and then decodes a field when its accessor is called.
// The loop therefore maps, reads the fields one by one and unmaps in each pass, to match a parse
// that fills a whole struct.
void RtpParseGst(benchmark::State& state)
{
    std::string bytes = RtpPacket_();
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    for (auto _ : state)
    {
        // Mapping expects a freshly initialized struct, so it is declared inside the loop.
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        bool ok = gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp);
        benchmark::DoNotOptimize(ok);
        guint16 bits;
        gpointer data;
        guint words;
        // The length comes back in 32-bit words, which is 1 for this packet.
        gst_rtp_buffer_get_extension_data(&rtp, &bits, &data, &words);
        benchmark::DoNotOptimize(gst_rtp_buffer_get_ssrc(&rtp) + gst_rtp_buffer_get_csrc(&rtp, 1) +
                                 gst_rtp_buffer_get_seq(&rtp) + gst_rtp_buffer_get_timestamp(&rtp) +
                                 gst_rtp_buffer_get_payload_type(&rtp) + gst_rtp_buffer_get_payload_len(&rtp) + words);
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_buffer_unref(buffer);
    state.SetBytesProcessed((int64_t)state.iterations() * 28);
}

// Payload type, SSRC and CSRCs are set once, while sequence number and timestamp move on in each
// pass, as they would in a stream; the write still has to produce the full header.
void RtpWriteZel(benchmark::State& state)
{
    ZelRtpHeader header;
    ZelRtpHeaderConstruct(&header, ZelAllocatorGetDefault());
    header.payloadType = 96;
    header.ssrc = 0xdeadbeef;
    ZelRtpHeaderAppendCsrc(&header, 1);
    ZelRtpHeaderAppendCsrc(&header, 2);
    // Larger than needed: the header written here takes 12 + 2 * 4 = 20 bytes.
    uint8_t area[64];
    for (auto _ : state)
    {
        ++header.sequenceNumber;
        header.timestamp += 3000;
        uint8_t* end = ZelRtpHeaderWrite(&header, area);
        benchmark::DoNotOptimize(end);
        // Makes the compiler treat the bytes in the area as read, so that it cannot drop the
        // stores.
        benchmark::ClobberMemory();
    }
    ZelRtpHeaderDestruct(&header);
    state.SetBytesProcessed((int64_t)state.iterations() * 20);
}

// Writes the same 20-byte header through GStreamer's setters. The buffer is allocated once;
// mapping and unmapping stay in the loop because the setters work only on a mapped buffer.
void RtpWriteGst(benchmark::State& state)
{
    // No payload, no padding, two CSRCs. The CSRC count has to be fixed here, since the CSRC
    // setter below only fills slots that already exist.
    GstBuffer* buffer = gst_rtp_buffer_new_allocate(0, 0, 2);
    guint16 seq = 0;
    guint32 timestamp = 0;
    for (auto _ : state)
    {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp);
        // The fields that do not change are set again too, because the other side also writes out
        // the full header in each pass.
        gst_rtp_buffer_set_payload_type(&rtp, 96);
        gst_rtp_buffer_set_ssrc(&rtp, 0xdeadbeef);
        gst_rtp_buffer_set_seq(&rtp, ++seq);
        // The assignment's result is passed on, so the first pass writes 3000 and the next 6000.
        gst_rtp_buffer_set_timestamp(&rtp, timestamp += 3000);
        gst_rtp_buffer_set_csrc(&rtp, 0, 1);
        gst_rtp_buffer_set_csrc(&rtp, 1, 2);
        gst_rtp_buffer_unmap(&rtp);
        benchmark::ClobberMemory();
    }
    gst_buffer_unref(buffer);
    state.SetBytesProcessed((int64_t)state.iterations() * 20);
}

/* SR with three report blocks, SDES with a CNAME, one generic NACK. */
std::string Compound_()
{
    // 1400 is the room available, not the final length. Unmapping after the writes trims the
    // buffer to the bytes in use.
    GstBuffer* buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket p;
    // Adding a packet points p at the new one, so a packet has to be finished before the next is
    // added. The sender report comes first, as a compound must start with a report. It takes 28 +
    // 3 * 24 = 100 bytes.
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &p);
    gst_rtcp_packet_sr_set_sender_info(&p, 0x11111111, 0xaabbccdd01020304ull, 100, 10, 1000);
    for (guint32 i = 0; i < 3; ++i)
        gst_rtcp_packet_add_rb(&p, 0x22222222 + i, 16, 5, 0x10010, 32, 0xaabb0000, 0x1000);
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &p);
    // Opens the chunk for one SSRC; the CNAME entry that follows goes into it, so the order
    // matters.
    gst_rtcp_packet_sdes_add_item(&p, 0x11111111);
    gst_rtcp_packet_sdes_add_entry(&p, GST_RTCP_SDES_CNAME, 16, (const guint8*)"user@example.org");
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &p);
    gst_rtcp_packet_fb_set_type(&p, GST_RTCP_RTPFB_TYPE_NACK);
    gst_rtcp_packet_fb_set_sender_ssrc(&p, 0x11111111);
    gst_rtcp_packet_fb_set_media_ssrc(&p, 0x22222222);
    // The length is in 32-bit words and reserves the space, so it must come before the four bytes
    // are copied in.
    gst_rtcp_packet_fb_set_fci_length(&p, 1);
    memcpy(gst_rtcp_packet_fb_get_fci(&p), "\x00\x64\x00\x03", 4);
    gst_rtcp_buffer_unmap(&rtcp);
    GstMapInfo map;
    // Mapped a second time because the final size is known only after the unmap above; the bytes
    // are then copied out so that the buffer can be released.
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    std::string bytes((const char*)map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    return bytes;
}

// Parses the whole compound into one packet object that is reused from pass to pass.
void RtcpParseZel(benchmark::State& state)
{
    std::string bytes = Compound_();
    ZelString buffer;
    ZelStringConstructCStrLen(&buffer, bytes.data(), (uint32_t)bytes.size(), ZelAllocatorGetDefault());
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, ZelAllocatorGetDefault());
    for (auto _ : state)
    {
        bool ok = ZelRtcpPacketAssignFromBuffer(&packet, &buffer);
        benchmark::DoNotOptimize(ok);
        // The indexes follow the order in which Compound_ adds its packets: 0 is the sender
        // report, 2 the NACK, and report block 2 the last of three. A change there must be carried
        // over here.
        benchmark::DoNotOptimize(packet.begin[0].sr.reportBlocks.begin[2].jitter + packet.begin[2].rtpfb.nack.pid);
    }
    ZelRtcpPacketDestruct(&packet);
    ZelStringDestruct(&buffer);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

// GStreamer's reader is a cursor over the mapped bytes and decodes on request, so the loop visits
// the report blocks, SDES entries and feedback fields itself to do work comparable to a full
// parse.
void RtcpParseGst(benchmark::State& state)
{
    std::string bytes = Compound_();
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    for (auto _ : state)
    {
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp);
        GstRTCPPacket p;
        // Collects a value from each packet so that the reads cannot be optimized away; the three
        // report blocks, for example, add 3 * 32 = 96 of jitter.
        guint64 sum = 0;
        for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &p); more; more = gst_rtcp_packet_move_to_next(&p))
        {
            switch (gst_rtcp_packet_get_type(&p))
            {
            case GST_RTCP_TYPE_SR:
            {
                guint32 ssrc, rtptime, packets, octets;
                guint64 ntp;
                gst_rtcp_packet_sr_get_sender_info(&p, &ssrc, &ntp, &rtptime, &packets, &octets);
                for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&p); ++i)
                {
                    guint32 s, ehs, jitter, lsr, dlsr;
                    guint8 fraction;
                    gint32 lost;
                    gst_rtcp_packet_get_rb(&p, i, &s, &fraction, &lost, &ehs, &jitter, &lsr, &dlsr);
                    sum += jitter;
                }
                break;
            }
            case GST_RTCP_TYPE_SDES:
                // Two levels: the outer loop walks the chunks, one per SSRC, and the inner one the
                // entries of a chunk. Compound_ gives one of each, so this adds 16, the length of
                // the CNAME.
                for (gboolean item = gst_rtcp_packet_sdes_first_item(&p); item; item = gst_rtcp_packet_sdes_next_item(&p))
                    for (gboolean entry = gst_rtcp_packet_sdes_first_entry(&p); entry;
                         entry = gst_rtcp_packet_sdes_next_entry(&p))
                    {
                        GstRTCPSDESType type;
                        guint8 length;
                        guint8* data;
                        gst_rtcp_packet_sdes_get_entry(&p, &type, &length, &data);
                        sum += length;
                    }
                break;
            // Treats whatever is left as feedback, which holds because Compound_ adds only SR,
            // SDES and RTPFB. Another packet type there would need its own case.
            default:
                sum += gst_rtcp_packet_fb_get_media_ssrc(&p) + GST_READ_UINT16_BE(gst_rtcp_packet_fb_get_fci(&p));
                break;
            }
        }
        benchmark::DoNotOptimize(sum);
        gst_rtcp_buffer_unmap(&rtcp);
    }
    gst_buffer_unref(buffer);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

// Parses the compound once, untimed, to get a filled packet, then times only the writing. The
// output string is kept between passes.
void RtcpWriteZel(benchmark::State& state)
{
    std::string bytes = Compound_();
    ZelString buffer, output;
    ZelStringConstructCStrLen(&buffer, bytes.data(), (uint32_t)bytes.size(), ZelAllocatorGetDefault());
    ZelStringConstructDefault(&output, ZelAllocatorGetDefault());
    ZelRtcpPacket packet;
    ZelRtcpPacketConstruct(&packet, ZelAllocatorGetDefault());
    ZelRtcpPacketAssignFromBuffer(&packet, &buffer);
    for (auto _ : state)
    {
        bool ok = ZelRtcpPacketWrite(&packet, &output);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(output.data);
    }
    ZelRtcpPacketDestruct(&packet);
    ZelStringDestruct(&output);
    ZelStringDestruct(&buffer);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

// GStreamer writes a compound by building it step by step, so a pass is one full run of Compound_,
// including its buffer allocation and the copy into a string. The size comes from one extra run
// before the timing starts.
void RtcpWriteGst(benchmark::State& state)
{
    int64_t size = (int64_t)Compound_().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(Compound_());
    state.SetBytesProcessed((int64_t)state.iterations() * size);
}

} // namespace

// The part before the slash is the same within a pair, and the part after it is one of the two
// names given to the reporter in main; keep both in step when adding a benchmark.
BENCHMARK(RtpParseZel)->Name("RtpHeaderParse/Zel");
BENCHMARK(RtpParseGst)->Name("RtpHeaderParse/GStreamer");
BENCHMARK(RtpWriteZel)->Name("RtpHeaderWrite/Zel");
BENCHMARK(RtpWriteGst)->Name("RtpHeaderWrite/GStreamer");
BENCHMARK(RtcpParseZel)->Name("RtcpCompoundParse/Zel");
BENCHMARK(RtcpParseGst)->Name("RtcpCompoundParse/GStreamer");
BENCHMARK(RtcpWriteZel)->Name("RtcpCompoundWrite/Zel");
BENCHMARK(RtcpWriteGst)->Name("RtcpCompoundWrite/GStreamer");

int main(int argc, char** argv)
{
    // GStreamer must be initialized before a benchmark creates buffers. It gets no arguments,
    // which leaves the command line to the benchmark library.
    gst_init(NULL, NULL);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "GStreamer");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
