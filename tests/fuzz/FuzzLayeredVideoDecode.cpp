/* Packet sequences into the Decode slots of the H.264 and VP9 decoder plug-ins. Input: one byte that
   picks the decoder (0 "H264-SVC", 1 "H264", 2 "preVP9"), then records of sequence (2), timestamp (4),
   marker (1), payload length (1) and the payload. */
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"
#include "tests/fuzz/FuzzDecodeRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelH264SvcPlugInsInitialize() && ZelVp9SvcPlugInsInitialize();
    if (!started || size < 1)
        return 0;
    static const char* const kNames[3] = {"H264-SVC", "H264", "preVP9"};
    const uint32_t pick = data[0] % 3;
    FuzzDecodeVideoRecords(kNames[pick],
                           pick == 2 ? ZelVp9SvcDecoderPlugInGetOps() : ZelH264SvcDecoderPlugInGetOps(),
                           data + 1, size - 1);
    return 0;
}
