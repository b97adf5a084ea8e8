/* Packet sequences into the VP8 decoder plug-in's Decode slot. Input: records of sequence (2),
   timestamp (4), marker (1), payload length (1) and the payload. */
#include "codecs/plugins/ZelVp8DecoderPlugIn.h"
#include "codecs/plugins/ZelVp8EncoderPlugIn.h"
#include "tests/fuzz/FuzzDecodeRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelVp8PlugInsInitialize();
    if (!started)
        return 0;
    FuzzDecodeVideoRecords("VP8", ZelVp8DecoderPlugInGetOps(), data, size);
    return 0;
}
