/* One stream of 1,200-byte media packets protected in groups of four: our FEC accumulator and
   writer beside GStreamer's rtpulpfecenc (percentage 25, several packets per FEC packet), and the
   XOR kernel's SIMD variants beside its portable one. */
#include "BenchSupport.h"

#include "Zel/Ice/ZelUlpFecPacket.h"
#include "Zel/Os/ZelProcessor.h"
#include "Zel/Video/Common/ZelUlpFecXorKernels.h"
#include "Zel/Video/Common/ZelVideoCommon.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <string.h>

#include <vector>

namespace
{

// A multiple of four, so each pass over the stream ends on a complete group and the next pass
// starts with an empty one: 24 groups per iteration.
const int kPackets = 96;
const uint32_t kPayloadSize = 1200;
const uint32_t kSsrc = 0x0BE4C400;

// Holds the same packets in two forms: header and payload apart for our encoder, and serialized in
// wire for GStreamer. Both sides thus protect identical data.
struct Stream
{
    std::vector<ZelRtpHeader> headers;
    std::vector<ZelDataBuffer> payloads;
    std::vector<std::vector<uint8_t>> wire;

    Stream()
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        headers.resize(kPackets);
        payloads.resize(kPackets);
        wire.resize(kPackets);
        for (int i = 0; i < kPackets; ++i)
        {
            ZelRtpHeaderConstruct(&headers[i], a);
            headers[i].sequenceNumber = (uint16_t)(1000 + i);
            // Four packets share a timestamp, so packets 0 to 3 have 0 and packets 4 to 7 have
            // 3000. On the 90 kHz video clock that is 30 frames per second.
            headers[i].timestamp = 3000u * (uint32_t)(i / 4);
            headers[i].payloadType = 96;
            // Marks the last packet of each frame, at indexes 3, 7 and so on, which is also where
            // the FEC groups end.
            headers[i].marker = i % 4 == 3;
            headers[i].ssrc = kSsrc;
            ZelDataBufferConstruct(&payloads[i], kPayloadSize, a);
            for (uint32_t k = 0; k < kPayloadSize; ++k)
                payloads[i].data[k] = (uint8_t)(k * 13 + i);
            payloads[i].size = kPayloadSize;
            // The header is written at its exact size first and the payload appended after it, so
            // each entry is one complete RTP packet.
            wire[i].resize(ZelRtpHeaderGetSize(&headers[i]));
            ZelRtpHeaderWrite(&headers[i], wire[i].data());
            wire[i].insert(wire[i].end(), payloads[i].data, payloads[i].data + kPayloadSize);
        }
    }
};

// Built on first use, before the timed loops, and shared by both encoders, which only read it.
const Stream& TheStream()
{
    static Stream stream;
    return stream;
}

void FecEncodeZel(benchmark::State& state)
{
    const Stream& s = TheStream();
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelUlpFecEncoder encoder;
    ZelUlpFecEncoderConstruct(&encoder, a);
    ZelList<ZelSharedPtr> completed;
    ZelListConstructDefault(&completed, a);
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, NULL);
    ZelRtpHeader fecHeader;
    ZelRtpHeaderConstruct(&fecHeader, a);
    fecHeader.payloadType = 100;
    fecHeader.ssrc = kSsrc;
    std::vector<uint8_t> packet(2048);
    for (auto _ : state)
    {
        for (int i = 0; i < kPackets; ++i)
        {
            // The fourth argument closes the group on every fourth packet, so one pass closes 24
            // groups. Completed FEC packets are put in the list.
            if (!ZelUlpFecEncoderAddPacket(&encoder, &s.headers[i], &s.payloads[i], i % 4 == 3, NULL, &completed))
                state.SkipWithError("add");
            for (ZelListNode<ZelSharedPtr>* p = ZelListBegin(&completed); p != ZelListEnd(&completed);
                 p = p->next)
            {
                // Serializes the FEC payload into a buffer that is used again for each packet,
                // then copies it behind a freshly written RTP header. That makes the result a
                // whole packet, as the GStreamer element also produces.
                ZelUlpFecPacketWrite(static_cast<ZelUlpFecPacket*>(p->element.object), &out, a);
                uint8_t* body = ZelRtpHeaderWrite(&fecHeader, packet.data());
                memcpy(body, out.data, out.size);
                benchmark::DoNotOptimize(packet.data());
            }
            // Emptied after every packet, or the FEC packets of earlier groups would be written
            // again.
            ZelListClear(&completed);
        }
    }
    // Counts the media bytes protected, 96 times 1200 or 115,200 per iteration, and not the FEC
    // bytes produced. The GStreamer run counts the same way.
    state.SetBytesProcessed(state.iterations() * kPackets * kPayloadSize);
    ZelRtpHeaderDestruct(&fecHeader);
    ZelDataBufferDestruct(&out);
    ZelListClear(&completed);
    ZelUlpFecEncoderDestruct(&encoder);
}

// A chain function owns the buffer it is given, so dropping it means releasing it here; otherwise
// each packet would leak.
GstFlowReturn Drop_(GstPad*, GstObject*, GstBuffer* buffer)
{
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
}

/* Buffers are pushed straight into the element's pads from this thread, so that only its own work
   is timed. It rewrites sequence numbers, so each push hands it a buffer of its own. */
void FecEncodeGst(benchmark::State& state)
{
    const Stream& s = TheStream();
    GstElement* encoder = gst_element_factory_make("rtpulpfecenc", NULL);
    if (encoder == NULL)
    {
        state.SkipWithError("rtpulpfecenc is missing (gstreamer1.0-plugins-good)");
        return;
    }
    // 25 percent means one FEC packet for four media packets, the same overhead as our groups of
    // four.
    g_object_set(encoder, "pt", 100, "percentage", 25, "multipacket", TRUE, NULL);
    GstPad* src = gst_pad_new("src", GST_PAD_SRC);
    GstPad* sink = gst_pad_new("sink", GST_PAD_SINK);
    gst_pad_set_chain_function(sink, Drop_);
    GstPad* encoderSink = gst_element_get_static_pad(encoder, "sink");
    GstPad* encoderSrc = gst_element_get_static_pad(encoder, "src");
    gst_pad_link(src, encoderSink);
    gst_pad_link(encoderSrc, sink);
    // Inactive pads refuse data, so both outer pads are activated before anything is pushed.
    gst_pad_set_active(src, TRUE);
    gst_pad_set_active(sink, TRUE);
    gst_element_set_state(encoder, GST_STATE_PLAYING);
    // GStreamer expects stream-start, caps and segment in this order ahead of the first buffer.
    gst_pad_push_event(src, gst_event_new_stream_start("fec"));
    gst_pad_push_event(src, gst_event_new_caps(gst_caps_from_string(
                                "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96")));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(src, gst_event_new_segment(&segment));
    for (auto _ : state)
    {
        for (int i = 0; i < kPackets; ++i)
        {
            // The push takes over the buffer even when it fails, so there is nothing to release
            // here. The copy is part of the measured time.
            GstBuffer* buffer = gst_buffer_new_memdup(s.wire[i].data(), s.wire[i].size());
            if (gst_pad_push(src, buffer) != GST_FLOW_OK)
                state.SkipWithError("push");
        }
    }
    state.SetBytesProcessed(state.iterations() * kPackets * kPayloadSize);
    // An element must be back in the NULL state before its last reference is dropped.
    gst_element_set_state(encoder, GST_STATE_NULL);
    gst_pad_set_active(src, FALSE);
    gst_pad_set_active(sink, FALSE);
    gst_object_unref(encoderSink);
    gst_object_unref(encoderSrc);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(encoder);
}

void Xor(benchmark::State& state, ZelUlpFecXorKernel* func)
{
    // One byte longer than the payload, so that a destination starting at offset 1 still has room
    // for all 1200 bytes.
    std::vector<uint8_t> dst(kPayloadSize + 1), src(kPayloadSize + 1);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = (uint8_t)(i * 7);
    for (auto _ : state)
    {
        func(dst.data() + 1, src.data(), kPayloadSize); // one unaligned side, as packets come
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * kPayloadSize);
}

/* The FEC table of ours over GStreamer, then every XOR variant over the portable one. */
class Reporter : public bench::RatioReporter
{
  public:
    Reporter() : RatioReporter("Zel", "GStreamer") {}
    // Called with each batch of finished runs, so the XOR rates are gathered here and printed once
    // in Finalize.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        RatioReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // Failed runs and aggregates such as means are left out, and rfind at position 0
            // serves as a test for the prefix.
            auto it = run.counters.find("bytes_per_second");
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && it != run.counters.end() &&
                run.benchmark_name().rfind("UlpFecXor/", 0) == 0)
                xor_[run.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override
    {
        RatioReporter::Finalize();
        // Without the portable run, for example when a filter left it out, there is nothing to
        // divide by and the table is skipped.
        auto portable = xor_.find("UlpFecXor/C");
        if (portable == xor_.end())
            return;
        printf("\n%-20s %12s %8s\n", "XOR kernel", "MB/s", "ratio");
        // The map yields the variants sorted by name. With the portable kernel at 1000 MB/s, a
        // variant at 4000 shows a ratio of 4.00 and the portable row itself 1.00.
        for (const auto& [name, rate] : xor_)
            printf("%-20s %12.1f %8.2f\n", name.c_str(), rate / 1e6, rate / portable->second);
    }

  private:
    std::map<std::string, double> xor_;
};

} // namespace

// These two register themselves before main starts, while the XOR variants have to wait until the
// processor's features are known.
BENCHMARK(FecEncodeZel)->Name("UlpFecEncode/Zel");
BENCHMARK(FecEncodeGst)->Name("UlpFecEncode/GStreamer");

int main(int argc, char** argv)
{
    gst_init(NULL, NULL);
    if (!ZelVideoCommonInitialize())
        return 1;
    const ZelVideoKernelForms<ZelUlpFecXorKernel>& forms = ZelUlpFecXor_Forms;
    const uint32_t features = ZelVideoKernelGetFeatures(ZelProcessorGetCurrent());
    benchmark::RegisterBenchmark("UlpFecXor/C", Xor, forms.portable);
    // A variant is registered only if the processor has every feature it needs, as running it
    // elsewhere could hit an illegal instruction. One that needs bits 011 on a processor offering
    // 001 gives 001 after the mask, which differs from 011, so it is left out.
    for (uint32_t i = 0; i < forms.variantCount; ++i)
        if ((forms.variants[i].features & features) == forms.variants[i].features)
            benchmark::RegisterBenchmark((std::string("UlpFecXor/") + forms.variants[i].form).c_str(), Xor,
                                         forms.variants[i].function);
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
