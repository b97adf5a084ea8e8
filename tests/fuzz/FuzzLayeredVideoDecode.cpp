/* Packet sequences into the Decode slots of the H.264 and VP9 decoder plug-ins. Input: one byte that
   picks the decoder (0 "H264-SVC", 1 "H264", 2 "preVP9"), then records of sequence (2), timestamp (4),
   marker (1), payload length (1) and the payload. */
#include "Zel/Ice/ZelMedia.h"
#include "Zel/Ice/ZelMediaFrame.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "codecs/plugins/ZelH264SvcDecoderPlugIn.h"
#include "codecs/plugins/ZelH264SvcEncoderPlugIn.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "codecs/plugins/ZelVp9SvcDecoderPlugIn.h"
#include "tests/support/MediaFrameBytes.h"

#include <string.h>

namespace
{

void NoRepair_(void*, uint32_t, uint16_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelH264SvcPlugInsInitialize() && ZelVp9SvcPlugInsInitialize();
    if (!started || size < 1)
        return 0;
    static const char* const kNames[3] = {"H264-SVC", "H264", "preVP9"};
    const uint32_t pick = data[0] % 3;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, kNames[pick], allocator);
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
    const ZelMediaDecoderOps* ops = pick == 2 ? ZelVp9SvcDecoderPlugInGetOps() : ZelH264SvcDecoderPlugInGetOps();
    ZelMediaDecoder* decoder = ops->Construct(NULL, &medium, NULL, NULL, allocator);
    if (decoder == NULL)
    {
        ZelSharedPtrDestruct(&medium);
        return 0;
    }
    ZelVideoDecoderSetRepairListener(reinterpret_cast<ZelVideoDecoderPlugIn*>(decoder), NoRepair_, NULL);
    size_t at = 1;
    while (at + 8 <= size)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = (uint16_t)(data[at] << 8 | data[at + 1]);
        header.timestamp = (uint32_t)data[at + 2] << 24 | (uint32_t)data[at + 3] << 16 | (uint32_t)data[at + 4] << 8 |
                           data[at + 5];
        header.marker = data[at + 6] & 1;
        size_t length = data[at + 7];
        at += 8;
        if (length > size - at)
            length = size - at;
        ZelSharedPtr frame = MediaFrameFromBytes(data + at, length, "#PKT", ZEL_MEDIATYPE_Video, allocator);
        ops->Decode(decoder, &header, &frame);
        ZelSharedPtrDestruct(&frame);
        ZelRtpHeaderDestruct(&header);
        at += length;
    }
    ZelMediaDecoderRelease(decoder);
    ZelSharedPtrDestruct(&medium);
    return 0;
}
