#ifndef TESTS_FUZZ_FUZZDECODERECORDS_H
#define TESTS_FUZZ_FUZZDECODERECORDS_H

/* Packet records into a decoder's Decode slot, as the decode fuzz targets read them: sequence (2),
   timestamp (4), marker byte (1), payload length (1) and the payload; a short last payload is cut. */

#include "Zel/Ice/ZelMedia.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "codecs/ZelMediaPlugIn.h"
#include "codecs/plugins/ZelVideoDecoderPlugIn.h"
#include "tests/support/MediaFrameBytes.h"

#include <stddef.h>

enum FuzzMarkerByte
{
    FUZZ_MARKER_BIT0,            /* bit 0 the marker */
    FUZZ_MARKER_AND_PAYLOAD_TYPE /* bit 7 the marker, the rest the payload type */
};

inline void FuzzDecodeRecords(const ZelMediaDecoderOps* ops, ZelMediaDecoder* decoder, const uint8_t* data,
                              size_t size, ZelMediaType type, FuzzMarkerByte markerByte)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    size_t at = 0;
    while (at + 8 <= size)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = (uint16_t)(data[at] << 8 | data[at + 1]);
        header.timestamp = (uint32_t)data[at + 2] << 24 | (uint32_t)data[at + 3] << 16 |
                           (uint32_t)data[at + 4] << 8 | data[at + 5];
        if (markerByte == FUZZ_MARKER_BIT0)
            header.marker = data[at + 6] & 1;
        else
        {
            header.marker = data[at + 6] >> 7;
            header.payloadType = data[at + 6] & 0x7F;
        }
        size_t length = data[at + 7];
        at += 8;
        if (length > size - at)
            length = size - at;
        ZelSharedPtr packet = MediaFrameFromBytes(data + at, length, "#PKT", type, allocator);
        ops->Decode(decoder, &header, &packet);
        ZelSharedPtrDestruct(&packet);
        ZelRtpHeaderDestruct(&header);
        at += length;
    }
}

inline void FuzzNoRepair(void*, uint32_t, uint16_t) {}

/* A video decoder plug-in for the binding name, fed the records and released; none built, nothing fed. */
inline void FuzzDecodeVideoRecords(const char* name, const ZelMediaDecoderOps* ops, const uint8_t* data,
                                   size_t size)
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelSharedPtr medium;
    ZelSharedPtr_ZelMediaConstruct(&medium, ZEL_MEDIA_TYPE_Video, name, allocator);
    ZelSharedPtr_ZelMediaGet(&medium)->clockRate = 90000;
    ZelMediaDecoder* decoder = ops->Construct(NULL, &medium, NULL, NULL, allocator);
    if (decoder != NULL)
    {
        ZelVideoDecoderSetRepairListener(reinterpret_cast<ZelVideoDecoderPlugIn*>(decoder), FuzzNoRepair,
                                         NULL);
        FuzzDecodeRecords(ops, decoder, data, size, ZEL_MEDIATYPE_Video, FUZZ_MARKER_BIT0);
        ZelMediaDecoderRelease(decoder);
    }
    ZelSharedPtrDestruct(&medium);
}

#endif
