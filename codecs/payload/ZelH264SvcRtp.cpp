/*
 * Finds the temporal, dependency and quality layer of a payload according to its packet type. A
 * single NAL unit is read directly, the units of a STAP-A are walked one by one, and for the first
 * fragment of an FU-A the start of the NAL unit is put together again. These paths end in the same
 * header reader, and no state is kept between calls. False covers both a malformed payload and one
 * that simply carries no layer header.
 */
#include "codecs/payload/ZelH264SvcRtp.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/payload/ZelH264Rtp.h"

#define LOG_(level, ...) ZEL_LOG((level), ZelH264PayloadGetLogCategory(), __VA_ARGS__)

static void Put_(uint8_t* out, uint8_t value)
{
    if (out != NULL)
        *out = value;
}

// Reads the output before writing it, so the caller must first set it to a value no layer can
// exceed.
static void Lower_(uint8_t* out, uint8_t value)
{
    if (out != NULL && value < *out)
        *out = value;
}

// Writes the outputs after the header has parsed, so they are untouched on failure. isPacsi must
// not be NULL.
static ZelBool ZelH264SvcRtpNalGetLayerInfo_(const ZelDataBuffer* nal, uint8_t* temporalId, uint8_t* dependencyId,
                                             uint8_t* qualityId, ZelBool* isPacsi)
{
    if (nal->size < 4)
        return ZEL_FALSE;
    const uint32_t type = nal->data[0] & 0x1F;
    // NAL unit types 14, 20 and 30 carry the three-byte SVC extension after their first byte;
    // other types have no layer fields to read.
    if (type != 14 && type != 20 && type != 30)
        return ZEL_FALSE;
    ZelH264SvcNalHeader header;
    if (ZelH264SvcNalHeaderParse(&header, nal) == NULL)
        return ZEL_FALSE;
    Put_(temporalId, header.temporal_id);
    Put_(dependencyId, header.dependency_id);
    Put_(qualityId, header.quality_id);
    *isPacsi = type == 30;
    return ZEL_TRUE;
}

static ZelBool StapALayerInfo_(const ZelDataBuffer* payload, uint8_t* temporalId, uint8_t* dependencyId,
                               uint8_t* qualityId)
{
    ZelDataBuffer reader;
    // The walk moves the reader's bit position, so it works on a copy and leaves the payload as it
    // was.
    if (ZelDataBufferConstructCopy(&reader, payload) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing buffer copy for STAP-A reading");
        return ZEL_FALSE;
    }
    // 255 lies above the largest layer values, so the first unit found replaces it. If no unit has
    // a header, the outputs stay 255 and the result is false.
    Put_(temporalId, 255);
    Put_(dependencyId, 255);
    Put_(qualityId, 255);
    ZelDataBuffer nal;
    ZelDataBufferConstruct(&nal, 0, NULL);
    ZelBool error = ZEL_FALSE;
    bool found = false;
    for (uint32_t i = 0; ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error); ++i)
    {
        uint8_t t = 255, d = 255, q = 255;
        ZelBool isPacsi = ZEL_FALSE;
        if (!ZelH264SvcRtpNalGetLayerInfo_(&nal, &t, &d, &q, &isPacsi))
            continue;
        found = true;
        // The minima are taken separately: units with t/d/q of 0/1/0 and 1/0/2 give 0/0/0, which
        // neither unit has itself.
        Lower_(temporalId, t);
        Lower_(dependencyId, d);
        Lower_(qualityId, q);
        /* A leading PACSI describes the whole packet. */
        if (isPacsi && i == 0)
            break;
    }
    ZelDataBufferDestruct(&nal);
    ZelDataBufferDestruct(&reader);
    // The loop also ends on malformed data, in which case values found before that point are not
    // reported as a success.
    if (error)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error parsing STAP-A");
        return ZEL_FALSE;
    }
    return found;
}

static ZelBool FuALayerInfo_(const ZelDataBuffer* payload, uint8_t* temporalId, uint8_t* dependencyId,
                             uint8_t* qualityId)
{
    ZelDataBuffer fragment;
    ZelDataBufferConstruct(&fragment, 0, NULL);
    uint8_t start = 0, end = 0, header = 0;
    if (!ZelH264RtpPacketParseFuA(payload, &fragment, &start, &end, &header))
    {
        ZelDataBufferDestruct(&fragment);
        LOG_(ZEL_LOGLEVEL_ERROR, "Error parsing FU-A");
        return ZEL_FALSE;
    }
    ZelBool result = ZEL_FALSE;
    // Later fragments hold bytes from inside the NAL unit. The first must bring at least the three
    // extension bytes.
    if (start && fragment.size > 2)
    {
        // A payload without a block has no allocator to borrow, so the default one is used.
        ZelAllocator* allocator = payload->block != NULL ? payload->block->allocator : ZelMallocAllocatorGetDefault();
        ZelDataBuffer nal;
        if (ZelDataBufferConstruct(&nal, 4, allocator) == NULL)
            LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing buffer fragment for FU-A NAL unit");
        else
        {
            // The fragment lacks the NAL unit's header byte; the one rebuilt by the FU-A parser
            // goes in front to form the four bytes the header reader needs.
            ZelDataBufferWriteBits8(&nal, header, 8);
            ZelDataBufferWriteBytes(&nal, fragment.data, 3);
            nal.bitPos = 0;
            ZelBool isPacsi = ZEL_FALSE;
            result = ZelH264SvcRtpNalGetLayerInfo_(&nal, temporalId, dependencyId, qualityId, &isPacsi);
            ZelDataBufferDestruct(&nal);
        }
    }
    ZelDataBufferDestruct(&fragment);
    return result;
}

ZelBool ZelH264SvcRtpPacketGetLayerInfo(const ZelDataBuffer* payload, uint8_t* temporalId, uint8_t* dependencyId,
                                        uint8_t* qualityId)
{
    const uint32_t type = ZelH264RtpPacketGetType(payload);
    ZelBool isPacsi = ZEL_FALSE;
    switch (type)
    {
    case ZEL_H264_PACKET_SINGLE_VCL:
        return ZelH264SvcRtpNalGetLayerInfo_(payload, temporalId, dependencyId, qualityId, &isPacsi);
    // An ordinary case without layer information, so unlike the default branch it logs nothing.
    case ZEL_H264_PACKET_SINGLE_NON_VCL:
        return ZEL_FALSE;
    case ZEL_H264_PACKET_STAP_A:
        return StapALayerInfo_(payload, temporalId, dependencyId, qualityId);
    case ZEL_H264_PACKET_FU_A:
        return FuALayerInfo_(payload, temporalId, dependencyId, qualityId);
    default:
        LOG_(ZEL_LOGLEVEL_ERROR, "Unsupported NAL unit type %d", (int)type);
        return ZEL_FALSE;
    }
}
