/* Parsing a received packet's three-element header-extension block (energy, TFRC, session sequence)
   into payload items, beside GStreamer's one-byte-header reader decoding the same packets. */
#include "Zel/Ice/ZelRtpExtensionHeader.h"

#include "BenchSupport.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <string.h>

namespace
{

/* energy 0x85 (id 8), TFRC (id 6), session sequence (id 7), padded to 16 bytes */
const uint8_t kBlock[] = {0x80, 0x85, 0x66, 0x00, 0x01, 0x02, 0x00, 0x00,
                          0x01, 0x00, 0x72, 0x0A, 0x0B, 0x0C, 0x00, 0x00};

// Parser, handlers, block and payload are set up once; a pass clears the payload, parses the block
// into it and looks up one of the resulting items.
void BM_ExtensionZel(benchmark::State& state)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelRtpExtensionHeaderParser parser;
    ZelRtpExtensionHeaderParserConstruct(&parser);
    ZelRtpExtensionHeaderParserAddOwnHandlers(&parser);
    ZelDataBuffer block;
    ZelDataBufferConstruct(&block, sizeof(kBlock), allocator);
    // The constructor is given only the capacity, so the contents and the size are filled in by
    // hand.
    memcpy(block.data, kBlock, sizeof(kBlock));
    block.size = sizeof(kBlock);
    ZelMediaPayload payload;
    ZelMediaPayloadConstruct(&payload, allocator);
    for (auto _ : state)
    {
        // Without this, items from the pass before would still be there and the lookup below could
        // find an old one.
        ZelMediaPayloadClear(&payload);
        if (!ZelRtpExtensionHeaderParserParseExtension(&parser, &block, &payload))
            state.SkipWithError("no items");
        benchmark::DoNotOptimize(ZelMediaPayloadFind(&payload, ZEL_MEDIAPAYLOAD_TFRC));
    }
    state.SetItemsProcessed(state.iterations());
    ZelMediaPayloadDestruct(&payload);
    ZelDataBufferDestruct(&block);
}

// Builds one packet around the same block, then fetches the three elements by id in each pass and
// decodes them by hand into the structs of our own parser.
void BM_ExtensionGStreamer(benchmark::State& state)
{
    GstBuffer* packet = gst_rtp_buffer_new_allocate(4, 0, 0);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    gst_rtp_buffer_map(packet, GST_MAP_READWRITE, &rtp);
    // The length is in 32-bit words, 16 / 4 = 4, so the block has to stay a multiple of four
    // bytes. 0xBEDE marks the one-byte-header form, without which the lookups below find nothing.
    // The call reserves the space; the block is copied in afterwards.
    gst_rtp_buffer_set_extension_data(&rtp, 0xBEDE, sizeof(kBlock) / 4);
    guint16 bits;
    gpointer data;
    guint words;
    gst_rtp_buffer_get_extension_data(&rtp, &bits, &data, &words);
    memcpy(data, kBlock, sizeof(kBlock));
    gst_rtp_buffer_unmap(&rtp);
    for (auto _ : state)
    {
        ZelRtpExtensionEnergy energy = {0, 0};
        ZelRtpExtensionTfrc tfrc = {0, 0};
        ZelRtpExtensionSessionSeq seq = {0};
        GstRTPBuffer view = GST_RTP_BUFFER_INIT;
        gst_rtp_buffer_map(packet, GST_MAP_READ, &view);
        gpointer element;
        guint size;
        // The 0 asks for the first element with this id. The size check guards the read: 0x85
        // gives 5 from the low seven bits and 1 from the top bit.
        if (gst_rtp_buffer_get_extension_onebyte_header(&view, 8, 0, &element, &size) && size == 1)
            energy = {(uint8_t)(*(uint8_t*)element & 0x7F), (uint8_t)(*(uint8_t*)element >> 7)};
        if (gst_rtp_buffer_get_extension_onebyte_header(&view, 6, 0, &element, &size) && size == 7)
        {
            const uint8_t* b = (const uint8_t*)element;
            // Three bytes and then four, both big-endian, make up the 7 checked above. The casts
            // come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
            // signed int.
            tfrc = {ZelRtpExtensionGetUint24(b), (uint32_t)b[3] << 24 | (uint32_t)b[4] << 16 | (uint32_t)b[5] << 8 | b[6]};
        }
        if (gst_rtp_buffer_get_extension_onebyte_header(&view, 7, 0, &element, &size) && size == 3)
            seq.value = ZelRtpExtensionGetUint24((const uint8_t*)element);
        gst_rtp_buffer_unmap(&view);
        benchmark::DoNotOptimize(energy);
        benchmark::DoNotOptimize(tfrc);
        benchmark::DoNotOptimize(seq);
    }
    state.SetItemsProcessed(state.iterations());
    gst_buffer_unref(packet);
}

// SetItemsProcessed yields the items_per_second figure that main names to the reporter.
BENCHMARK(BM_ExtensionZel)->Name("Extension/Zel");
BENCHMARK(BM_ExtensionGStreamer)->Name("Extension/GStreamer");

} // namespace

int main(int argc, char** argv)
{
    // Runs first so that GStreamer takes its own options off the command line before the benchmark
    // library reads the rest.
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter("Zel", "GStreamer", "GStreamer", "items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
