#include "codecs/payload/ZelH264Rtp.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "codecs/payload/ZelVideoPayload.h"

#include <string.h>

namespace
{

ZelLogCategoryCache category_ = ZEL_LOG_CATEGORY_CACHE_INIT("ZelH264Payload", "H.264 Payload Formatting");
ZelLogCategoryCache trackerCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT(
    "ZelH264SvcPacketTracker", "State of received and non-received packets in an H.264 SVC RTP stream");

#define LOG_(level, ...) ZEL_LOG((level), ZelLogCategoryCacheGet(&category_), __VA_ARGS__)

ZelBool RegisterCategory_(void)
{
    return ZelLogCategoryCacheGet(&category_) >= 0;
}

ZelBool RegisterTrackerCategory_(void)
{
    return ZelLogCategoryCacheGet(&trackerCategory_) >= 0;
}

int32_t startCount_ = 0;

const ZelModuleTableEntry kModules_[] = {
    {ZelUtilityModuleInitialize, ZelUtilityModuleUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelVideoPayloadModuleInitialize, ZelVideoPayloadModuleUninitialize},
    {RegisterCategory_, NULL},
    {RegisterTrackerCategory_, NULL},
};

const uint8_t kStapA_ = 24;
const uint8_t kFuA_ = 28;

uint8_t Type_(uint8_t nalHeader)
{
    return nalHeader & 0x1F;
}

/* Replaces the buffer's content by an empty exclusive block of at least that many bytes. */
bool Reserve_(ZelDataBuffer* out, uint32_t bytes, ZelAllocator* allocator)
{
    if (!ZelDataBufferEnsureExclusiveCapacityDiscard(out, bytes, allocator))
        return false;
    out->size = 0;
    out->bitPos = 0;
    return true;
}

bool QualifiesAsIntra_(uint8_t header, uint8_t next)
{
    switch (Type_(header))
    {
    case 5:
    case 7:
    case 8:
    case 13:
    case 15:
        return true;
    case 14:
    case 20:
    case 30:
        return (next & 0x40) != 0;
    default:
        return false;
    }
}

} // namespace

ZelBool ZelH264PayloadModuleInitialize(void)
{
    return ZelModuleTableInitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

void ZelH264PayloadModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kModules_, ZEL_ARRAY_SIZE(kModules_), &startCount_);
}

int ZelH264PayloadGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&category_);
}

int ZelH264SvcPacketTrackerGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&trackerCategory_);
}

uint32_t ZelH264RtpPacketGetType(const ZelDataBuffer* payload)
{
    if (payload->size == 0)
        return ZEL_H264_PACKET_UNKNOWN;
    uint32_t t = Type_(payload->data[0]);
    if (t == 31)
    {
        if (payload->size < 2)
            return ZEL_H264_PACKET_UNKNOWN;
        t = 32 + (payload->data[1] >> 3);
    }
    if ((t >= 1 && t <= 5) || t == 20)
        return ZEL_H264_PACKET_SINGLE_VCL;
    if ((t >= 6 && t <= 19) || (t >= 21 && t <= 23))
        return ZEL_H264_PACKET_SINGLE_NON_VCL;
    if ((t >= 24 && t <= 30) || t == 33 || t == 34)
        return t;
    return ZEL_H264_PACKET_UNKNOWN;
}

const char* ZelH264PacketTypeToString(uint32_t type)
{
    switch (type)
    {
    case ZEL_H264_PACKET_SINGLE_VCL:
        return "single VCL NAL unit";
    case ZEL_H264_PACKET_SINGLE_NON_VCL:
        return "single non-VCL NAL unit";
    case ZEL_H264_PACKET_STAP_A:
        return "STAP-A";
    case ZEL_H264_PACKET_STAP_B:
        return "STAP-B";
    case ZEL_H264_PACKET_MTAP16:
        return "MTAP16";
    case ZEL_H264_PACKET_MTAP24:
        return "MTAP24";
    case ZEL_H264_PACKET_FU_A:
        return "FU-A";
    case ZEL_H264_PACKET_FU_B:
        return "FU-B";
    case ZEL_H264_PACKET_PACSI:
        return "PACSI";
    case ZEL_H264_PACKET_EMPTY:
        return "empty NAL unit";
    case ZEL_H264_PACKET_NI_MTAP:
        return "NI-MTAP";
    default:
        return "unknown H.264 packet type";
    }
}

ZelBool ZelH264RtpPacketBuildStapA(const ZelVector<ZelDataBuffer>* nals, ZelDataBuffer* out, ZelAllocator* allocator)
{
    uint32_t size = 1;
    uint8_t forbidden = 0;
    uint8_t nri = 0;
    const size_t count = ZelVectorSize(nals);
    for (size_t j = 0; j < count; ++j)
    {
        const ZelDataBuffer* nal = &nals->begin[j];
        if (nal->size == 0 || nal->size > 65535)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Bad NAL length %lu for NAL %d", (unsigned long)nal->size, (int)j);
            return ZEL_FALSE;
        }
        const uint32_t type = ZelH264RtpPacketGetType(nal);
        if (type != ZEL_H264_PACKET_SINGLE_VCL && type != ZEL_H264_PACKET_SINGLE_NON_VCL &&
            !(type == ZEL_H264_PACKET_PACSI && j == 0))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Bad NAL type %d (%d) for NAL unit %lu of STAP", (int)type,
                 (int)Type_(nal->data[0]), (unsigned long)j);
            return ZEL_FALSE;
        }
        size += nal->size + 2;
        forbidden |= nal->data[0] & 0x80;
        if ((nal->data[0] & 0x60) > nri)
            nri = nal->data[0] & 0x60;
    }
    if (!Reserve_(out, size, allocator))
        return ZEL_FALSE;
    ZelDataBufferWriteBits8(out, (uint8_t)(forbidden | nri | kStapA_), 8);
    for (size_t j = 0; j < count; ++j)
    {
        ZelDataBufferWriteBits16(out, (uint16_t)nals->begin[j].size, 16);
        ZelDataBufferWriteBytes(out, nals->begin[j].data, nals->begin[j].size);
    }
    return ZEL_TRUE;
}

ZelBool ZelH264RtpPacketGetNextNalFromStapA(ZelDataBuffer* reader, ZelDataBuffer* nal, ZelBool* error)
{
    *error = ZEL_FALSE;
    if (reader->bitPos == 0 && reader->size != 0)
    {
        if (Type_(reader->data[0]) != kStapA_)
        {
            *error = ZEL_TRUE;
            return ZEL_FALSE;
        }
        reader->bitPos = 8;
    }
    const uint64_t remaining = ZelDataBufferGetRemainingReadableBitCount(reader);
    if (remaining == 0)
        return ZEL_FALSE;
    if (remaining < 16)
    {
        *error = ZEL_TRUE;
        return ZEL_FALSE;
    }
    const uint32_t length = ZelDataBufferReadBits16(reader, 16);
    if (length == 0)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "NAL is zero length");
        *error = ZEL_TRUE;
        return ZEL_FALSE;
    }
    const uint64_t remainingBytes = (remaining - 16) / 8;
    if (length > remainingBytes)
    {
        LOG_(ZEL_LOGLEVEL_DEBUG, "nal length too big for packet: nalLen %lu > remainingBytes %lu",
             (unsigned long)length, (unsigned long)remainingBytes);
        *error = ZEL_TRUE;
        return ZEL_FALSE;
    }
    if (ZelDataBufferTakeBytes(nal, reader, length) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct databuffer for individual NAL");
        *error = ZEL_TRUE;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelH264RtpPacketParseStapA(const ZelDataBuffer* payload, ZelVector<ZelDataBuffer>* nals)
{
    ZelVectorClear(nals);
    if (payload->size == 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Packet is zero length");
        return ZEL_FALSE;
    }
    if (Type_(payload->data[0]) != kStapA_)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Packet is not a STAP-A");
        return ZEL_FALSE;
    }
    ZelDataBuffer reader;
    ZelDataBuffer nal;
    ZelDataBufferConstructCopy(&reader, payload);
    ZelDataBufferConstruct(&nal, 0, NULL);
    ZelBool error = ZEL_FALSE;
    while (ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
    {
        if (!ZelVectorPushBack(nals, &nal))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Unable to append NAL to NAL vector");
            error = ZEL_TRUE;
            break;
        }
    }
    ZelDataBufferDestruct(&nal);
    ZelDataBufferDestruct(&reader);
    if (error)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Error parsing STAP-A NAL %lu", (unsigned long)ZelVectorSize(nals));
        ZelVectorClear(nals);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelH264RtpPacketBuildFuA(const ZelDataBuffer* nal, uint32_t start, uint32_t end, ZelDataBuffer* out,
                                 ZelAllocator* allocator)
{
    const uint32_t first = start > 1 ? start : 1;
    if (nal->size == 0 || end > nal->size || end < first)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Bad FU-A range %lu to %lu of a NAL unit of %lu bytes", (unsigned long)start,
             (unsigned long)end, (unsigned long)nal->size);
        return ZEL_FALSE;
    }
    if (!Reserve_(out, 2 + end - first, allocator))
        return ZEL_FALSE;
    const uint8_t header = nal->data[0];
    const uint8_t startBit = start == 0 ? 0x80 : 0;
    const uint8_t endBit = start != 0 && end == nal->size ? 0x40 : 0;
    ZelDataBufferWriteBits8(out, (uint8_t)((header & 0xE0) | kFuA_), 8);
    ZelDataBufferWriteBits8(out, (uint8_t)(startBit | endBit | Type_(header)), 8);
    ZelDataBufferWriteBytes(out, nal->data + first, end - first);
    return ZEL_TRUE;
}

ZelBool ZelH264RtpPacketParseFuA(const ZelDataBuffer* payload, ZelDataBuffer* fragment, uint8_t* startBit,
                                 uint8_t* endBit, uint8_t* nalHeader)
{
    if (payload->size <= 1)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Packet is too short for a FU-A");
        return ZEL_FALSE;
    }
    if (ZelH264RtpPacketGetType(payload) != ZEL_H264_PACKET_FU_A)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "Packet is not a FU-A");
        return ZEL_FALSE;
    }
    ZelDataBuffer reader;
    ZelDataBufferConstructCopy(&reader, payload);
    reader.bitPos = 16;
    const bool ok = ZelDataBufferTakeBytes(fragment, &reader, payload->size - 2) != NULL;
    ZelDataBufferDestruct(&reader);
    if (!ok)
        return ZEL_FALSE;
    const uint8_t indicator = payload->data[0];
    const uint8_t header = payload->data[1];
    *startBit = (header >> 7) & 1;
    *endBit = (header >> 6) & 1;
    *nalHeader = (uint8_t)((indicator & 0xE0) | Type_(header));
    return ZEL_TRUE;
}

ZelBool ZelH264RtpPacketContainsIntraOrParameterSet(const ZelDataBuffer* payload)
{
    if (payload->size == 0)
        return ZEL_FALSE;
    const uint32_t type = ZelH264RtpPacketGetType(payload);
    if (type == ZEL_H264_PACKET_SINGLE_VCL || type == ZEL_H264_PACKET_SINGLE_NON_VCL)
        return QualifiesAsIntra_(payload->data[0], payload->size > 1 ? payload->data[1] : 0);
    if (type == ZEL_H264_PACKET_STAP_A)
    {
        ZelDataBuffer reader;
        ZelDataBuffer nal;
        if (ZelDataBufferConstructCopy(&reader, payload) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing packet copy for STAP-A");
            return ZEL_FALSE;
        }
        ZelDataBufferConstruct(&nal, 0, NULL);
        ZelBool error = ZEL_FALSE;
        bool found = false;
        while (!found && ZelH264RtpPacketGetNextNalFromStapA(&reader, &nal, &error))
            found = QualifiesAsIntra_(nal.data[0], nal.size > 1 ? nal.data[1] : 0);
        ZelDataBufferDestruct(&nal);
        ZelDataBufferDestruct(&reader);
        if (error)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error parsing STAP-A");
            return ZEL_FALSE;
        }
        return found;
    }
    if (type == ZEL_H264_PACKET_FU_A)
    {
        ZelDataBuffer fragment;
        ZelDataBufferConstruct(&fragment, 0, NULL);
        uint8_t start = 0, end = 0, header = 0;
        bool found = false;
        const bool parsed = ZelH264RtpPacketParseFuA(payload, &fragment, &start, &end, &header);
        if (parsed)
            found = QualifiesAsIntra_(header, start && fragment.size > 0 ? fragment.data[0] : 0);
        ZelDataBufferDestruct(&fragment);
        if (!parsed)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "Error parsing FU-A");
            return ZEL_FALSE;
        }
        return found;
    }
    LOG_(ZEL_LOGLEVEL_ERROR, "Unsupported NAL unit type %d", (int)type);
    return ZEL_FALSE;
}

ZelH264SvcNalHeader* ZelH264SvcNalHeaderConstructDefault(ZelH264SvcNalHeader* header)
{
    memset(header, 0, sizeof *header);
    return header;
}

ZelH264SvcNalHeader* ZelH264SvcNalHeaderConstructCopy(ZelH264SvcNalHeader* header, const ZelH264SvcNalHeader* other)
{
    *header = *other;
    return header;
}

ZelH264SvcNalHeader* ZelH264SvcNalHeaderAssign(ZelH264SvcNalHeader* header, const ZelH264SvcNalHeader* other)
{
    *header = *other;
    return header;
}

void ZelH264SvcNalHeaderDestruct(ZelH264SvcNalHeader*) {}

ZelH264SvcNalHeader* ZelH264SvcNalHeaderParseBits(ZelH264SvcNalHeader* header, ZelDataBuffer* reader)
{
    if (ZelDataBufferGetRemainingReadableBitCount(reader) < 32)
        return NULL;
    const uint32_t start = reader->bitPos;
    ZelH264SvcNalHeader h;
    h.forbidden_zero_bit = ZelDataBufferReadBits8(reader, 1);
    h.nal_ref_idc = ZelDataBufferReadBits8(reader, 2);
    h.nal_unit_type = ZelDataBufferReadBits8(reader, 5);
    const uint8_t extension = ZelDataBufferReadBits8(reader, 1);
    h.idr_flag = ZelDataBufferReadBits8(reader, 1);
    h.priority_id = ZelDataBufferReadBits8(reader, 6);
    h.no_inter_layer_pred_flag = ZelDataBufferReadBits8(reader, 1);
    h.dependency_id = ZelDataBufferReadBits8(reader, 3);
    h.quality_id = ZelDataBufferReadBits8(reader, 4);
    h.temporal_id = ZelDataBufferReadBits8(reader, 3);
    h.use_ref_base_pic_flag = ZelDataBufferReadBits8(reader, 1);
    h.discardable_flag = ZelDataBufferReadBits8(reader, 1);
    h.output_flag = ZelDataBufferReadBits8(reader, 1);
    const uint8_t reserved = ZelDataBufferReadBits8(reader, 2);
    if (extension != 1 || reserved != 3)
    {
        reader->bitPos = start;
        return NULL;
    }
    *header = h;
    return header;
}

ZelH264SvcNalHeader* ZelH264SvcNalHeaderParse(ZelH264SvcNalHeader* header, const ZelDataBuffer* buffer)
{
    ZelDataBuffer reader;
    ZelDataBufferConstructCopy(&reader, buffer);
    ZelH264SvcNalHeader* result = ZelH264SvcNalHeaderParseBits(header, &reader);
    ZelDataBufferDestruct(&reader);
    return result;
}

static void WriteSvcNalHeader_(const ZelH264SvcNalHeader* h, ZelDataBuffer* out)
{
    ZelDataBufferWriteBits8(out, h->forbidden_zero_bit & 1, 1);
    ZelDataBufferWriteBits8(out, h->nal_ref_idc & 3, 2);
    ZelDataBufferWriteBits8(out, h->nal_unit_type & 0x1F, 5);
    ZelDataBufferWriteBits8(out, 1, 1);
    ZelDataBufferWriteBits8(out, h->idr_flag & 1, 1);
    ZelDataBufferWriteBits8(out, h->priority_id & 0x3F, 6);
    ZelDataBufferWriteBits8(out, h->no_inter_layer_pred_flag & 1, 1);
    ZelDataBufferWriteBits8(out, h->dependency_id & 7, 3);
    ZelDataBufferWriteBits8(out, h->quality_id & 0xF, 4);
    ZelDataBufferWriteBits8(out, h->temporal_id & 7, 3);
    ZelDataBufferWriteBits8(out, h->use_ref_base_pic_flag & 1, 1);
    ZelDataBufferWriteBits8(out, h->discardable_flag & 1, 1);
    ZelDataBufferWriteBits8(out, h->output_flag & 1, 1);
    ZelDataBufferWriteBits8(out, 3, 2);
}

ZelBool ZelH264SvcNalHeaderWrite(const ZelH264SvcNalHeader* header, ZelDataBuffer* buffer, ZelAllocator* allocator)
{
    if (!Reserve_(buffer, 4, allocator))
        return ZEL_FALSE;
    WriteSvcNalHeader_(header, buffer);
    return ZEL_TRUE;
}

static ZelBool SetField_(uint8_t* field, uint8_t value, uint8_t maximum)
{
    if (value > maximum)
        return ZEL_FALSE;
    *field = value;
    return ZEL_TRUE;
}

ZelBool ZelH264SvcNalHeaderSetNalRefIdc(ZelH264SvcNalHeader* header, uint8_t value)
{
    return SetField_(&header->nal_ref_idc, value, 3);
}

ZelBool ZelH264SvcNalHeaderSetPriorityId(ZelH264SvcNalHeader* header, uint8_t value)
{
    return SetField_(&header->priority_id, value, 63);
}

ZelBool ZelH264SvcNalHeaderSetDependencyId(ZelH264SvcNalHeader* header, uint8_t value)
{
    return SetField_(&header->dependency_id, value, 7);
}

ZelBool ZelH264SvcNalHeaderSetQualityId(ZelH264SvcNalHeader* header, uint8_t value)
{
    return SetField_(&header->quality_id, value, 15);
}

ZelBool ZelH264SvcNalHeaderSetTemporalId(ZelH264SvcNalHeader* header, uint8_t value)
{
    return SetField_(&header->temporal_id, value, 7);
}

ZelH264Pacsi* ZelH264PacsiConstruct(ZelH264Pacsi* pacsi, ZelAllocator* allocator)
{
    memset(pacsi, 0, sizeof *pacsi);
    pacsi->header.nal_unit_type = ZEL_H264_PACKET_PACSI;
    pacsi->allocator = allocator;
    ZelVectorConstructEmpty(&pacsi->nals, allocator);
    return pacsi;
}

static void CopyFields_(ZelH264Pacsi* pacsi, const ZelH264Pacsi* other)
{
    pacsi->header = other->header;
    pacsi->X = other->X;
    pacsi->Y = other->Y;
    pacsi->A = other->A;
    pacsi->P = other->P;
    pacsi->C = other->C;
    pacsi->S = other->S;
    pacsi->E = other->E;
    pacsi->TL0PICIDX = other->TL0PICIDX;
    pacsi->IDRPICID = other->IDRPICID;
}

ZelH264Pacsi* ZelH264PacsiConstructCopy(ZelH264Pacsi* pacsi, const ZelH264Pacsi* other)
{
    ZelH264PacsiConstruct(pacsi, other->allocator);
    CopyFields_(pacsi, other);
    if (ZelVectorConstructCopy(&pacsi->nals, &other->nals) == NULL)
        return NULL;
    return pacsi;
}

ZelH264Pacsi* ZelH264PacsiAssign(ZelH264Pacsi* pacsi, const ZelH264Pacsi* other)
{
    if (pacsi == other)
        return pacsi;
    if (ZelVectorAssign(&pacsi->nals, &other->nals) == NULL)
        return NULL;
    CopyFields_(pacsi, other);
    return pacsi;
}

void ZelH264PacsiDestruct(ZelH264Pacsi* pacsi)
{
    ZelVectorDestruct(&pacsi->nals);
}

static bool ParsePacsi_(ZelH264Pacsi* pacsi, ZelDataBuffer* reader)
{
    if (ZelH264SvcNalHeaderParseBits(&pacsi->header, reader) == NULL ||
        ZelDataBufferGetRemainingReadableBitCount(reader) < 8)
        return false;
    pacsi->X = ZelDataBufferReadBits8(reader, 1);
    pacsi->Y = ZelDataBufferReadBits8(reader, 1);
    const uint8_t t = ZelDataBufferReadBits8(reader, 1);
    pacsi->A = ZelDataBufferReadBits8(reader, 1);
    pacsi->P = ZelDataBufferReadBits8(reader, 1);
    pacsi->C = ZelDataBufferReadBits8(reader, 1);
    pacsi->S = ZelDataBufferReadBits8(reader, 1);
    pacsi->E = ZelDataBufferReadBits8(reader, 1);
    pacsi->TL0PICIDX = 0;
    pacsi->IDRPICID = 0;
    if (pacsi->Y)
    {
        if (ZelDataBufferGetRemainingReadableBitCount(reader) < 24)
            return false;
        pacsi->TL0PICIDX = ZelDataBufferReadBits8(reader, 8);
        pacsi->IDRPICID = ZelDataBufferReadBits16(reader, 16);
    }
    if (t)
    {
        if (ZelDataBufferGetRemainingReadableBitCount(reader) < 16)
            return false;
        reader->bitPos += 16;
    }
    ZelDataBuffer nal;
    ZelDataBufferConstruct(&nal, 0, NULL);
    bool ok = true;
    while (ok && ZelDataBufferGetRemainingReadableBitCount(reader) >= 16)
    {
        const uint32_t length = ZelDataBufferReadBits16(reader, 16);
        ok = length != 0 && ZelDataBufferTakeBytes(&nal, reader, length) != NULL &&
             ZelVectorPushBack(&pacsi->nals, &nal);
    }
    ZelDataBufferDestruct(&nal);
    return ok && ZelDataBufferGetRemainingReadableBitCount(reader) == 0;
}

ZelH264Pacsi* ZelH264PacsiParse(ZelH264Pacsi* pacsi, const ZelDataBuffer* buffer, ZelAllocator* allocator)
{
    if (pacsi->allocator == NULL)
        pacsi->allocator = pacsi->nals.allocator = allocator;
    ZelVectorClear(&pacsi->nals);
    ZelDataBuffer reader;
    ZelDataBufferConstructCopy(&reader, buffer);
    const bool ok = ParsePacsi_(pacsi, &reader);
    ZelDataBufferDestruct(&reader);
    if (!ok)
    {
        ZelVectorClear(&pacsi->nals);
        return NULL;
    }
    return pacsi;
}

ZelBool ZelH264PacsiWrite(const ZelH264Pacsi* pacsi, ZelDataBuffer* out, ZelAllocator* allocator)
{
    uint64_t size = pacsi->Y ? 8 : 5;
    const size_t count = ZelVectorSize(&pacsi->nals);
    for (size_t i = 0; i < count; ++i)
    {
        if (pacsi->nals.begin[i].size > 65535)
            return ZEL_FALSE;
        size += pacsi->nals.begin[i].size + 2;
    }
    if (size > UINT32_MAX - ZEL_DATABUFFER_SPARE_BYTES || !Reserve_(out, (uint32_t)size, allocator))
        return ZEL_FALSE;
    WriteSvcNalHeader_(&pacsi->header, out);
    const uint8_t flags = (uint8_t)((pacsi->X & 1) << 7 | (pacsi->Y & 1) << 6 | (pacsi->A & 1) << 4 |
                                    (pacsi->P & 1) << 3 | (pacsi->C & 1) << 2 | (pacsi->S & 1) << 1 | (pacsi->E & 1));
    ZelDataBufferWriteBits8(out, flags, 8);
    if (pacsi->Y)
    {
        ZelDataBufferWriteBits8(out, pacsi->TL0PICIDX, 8);
        ZelDataBufferWriteBits16(out, pacsi->IDRPICID, 16);
    }
    for (size_t i = 0; i < count; ++i)
    {
        ZelDataBufferWriteBits16(out, (uint16_t)pacsi->nals.begin[i].size, 16);
        ZelDataBufferWriteBytes(out, pacsi->nals.begin[i].data, pacsi->nals.begin[i].size);
    }
    return ZEL_TRUE;
}

ZelBool ZelH264PacsiInsertNal(ZelH264Pacsi* pacsi, const ZelDataBuffer* nal, uint32_t index)
{
    if (nal->size >= 65536)
        return ZEL_FALSE;
    if (index & 0x8000)
        return ZelVectorPushBack(&pacsi->nals, nal);
    if (index < ZelVectorSize(&pacsi->nals))
        return ZelVectorInsert(&pacsi->nals, pacsi->nals.begin + index, nal) != NULL;
    return ZEL_FALSE;
}

ZelBool ZelH264PacsiRemoveNal(ZelH264Pacsi* pacsi, uint32_t index)
{
    if (index >= ZelVectorSize(&pacsi->nals))
        return ZEL_FALSE;
    ZelVectorErase(&pacsi->nals, pacsi->nals.begin + index);
    return ZEL_TRUE;
}
