#ifndef CODECS_PAYLOAD_ZELH264RTP_H
#define CODECS_PAYLOAD_ZELH264RTP_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelVector.h"

/* H.264 RTP payloads (single NAL unit, STAP-A, FU-A) and the SVC NAL unit header and PACSI NAL unit
   of the scalable extension, read from and written to data buffers. */

/* Packet types: the NAL unit type of the payload's first byte, folded. */
#define ZEL_H264_PACKET_UNKNOWN 0
#define ZEL_H264_PACKET_SINGLE_VCL 1
#define ZEL_H264_PACKET_SINGLE_NON_VCL 2
#define ZEL_H264_PACKET_STAP_A 24
#define ZEL_H264_PACKET_STAP_B 25
#define ZEL_H264_PACKET_MTAP16 26
#define ZEL_H264_PACKET_MTAP24 27
#define ZEL_H264_PACKET_FU_A 28
#define ZEL_H264_PACKET_FU_B 29
#define ZEL_H264_PACKET_PACSI 30
#define ZEL_H264_PACKET_EMPTY 33
#define ZEL_H264_PACKET_NI_MTAP 34

/* The module: the video payload module, "ZelH264Payload" and "ZelH264SvcPacketTracker". */
ZelBool ZelH264PayloadModuleInitialize(void);
void ZelH264PayloadModuleUninitialize(void);
int ZelH264PayloadGetLogCategory(void);
int ZelH264SvcPacketTrackerGetLogCategory(void);

uint32_t ZelH264RtpPacketGetType(const ZelDataBuffer* payload);
const char* ZelH264PacketTypeToString(uint32_t type);

/* Every NAL unit between 1 and 65535 bytes, of a single-unit type (a PACSI only first); the output
   is replaced. */
ZelBool ZelH264RtpPacketBuildStapA(const ZelVector<ZelDataBuffer>* nals, ZelDataBuffer* out, ZelAllocator* allocator);
/* False, with the vector left empty, for anything but a well-formed STAP-A. */
ZelBool ZelH264RtpPacketParseStapA(const ZelDataBuffer* payload, ZelVector<ZelDataBuffer>* nals);
/* The reader is a copy of the payload at bit 0 before the first call. False at the end; *error then
   tells a malformed end from a clean one. */
ZelBool ZelH264RtpPacketGetNextNalFromStapA(ZelDataBuffer* reader, ZelDataBuffer* nal, ZelBool* error);

/* One fragment of the NAL unit's bytes [start, end); the header byte is never carried. */
ZelBool ZelH264RtpPacketBuildFuA(const ZelDataBuffer* nal, uint32_t start, uint32_t end, ZelDataBuffer* out,
                                 ZelAllocator* allocator);
ZelBool ZelH264RtpPacketParseFuA(const ZelDataBuffer* payload, ZelDataBuffer* fragment, uint8_t* startBit,
                                 uint8_t* endBit, uint8_t* nalHeader);

/* An IDR picture, an SVC IDR slice (prefix, extension or PACSI with idr_flag) or a parameter set. */
ZelBool ZelH264RtpPacketContainsIntraOrParameterSet(const ZelDataBuffer* payload);

typedef struct ZelH264SvcNalHeader
{
    uint8_t forbidden_zero_bit;
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    uint8_t idr_flag;
    uint8_t priority_id;
    uint8_t no_inter_layer_pred_flag;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t temporal_id;
    uint8_t use_ref_base_pic_flag;
    uint8_t discardable_flag;
    uint8_t output_flag;
} ZelH264SvcNalHeader;

ZelH264SvcNalHeader* ZelH264SvcNalHeaderConstructDefault(ZelH264SvcNalHeader* header);
ZelH264SvcNalHeader* ZelH264SvcNalHeaderConstructCopy(ZelH264SvcNalHeader* header, const ZelH264SvcNalHeader* other);
ZelH264SvcNalHeader* ZelH264SvcNalHeaderAssign(ZelH264SvcNalHeader* header, const ZelH264SvcNalHeader* other);
void ZelH264SvcNalHeaderDestruct(ZelH264SvcNalHeader* header);
/* The four bytes at the buffer's start; NULL when short, without the extension flag or with reserved
   bits other than 11. */
ZelH264SvcNalHeader* ZelH264SvcNalHeaderParse(ZelH264SvcNalHeader* header, const ZelDataBuffer* buffer);
/* The same from the reader's position, which moves past the header on success. */
ZelH264SvcNalHeader* ZelH264SvcNalHeaderParseBits(ZelH264SvcNalHeader* header, ZelDataBuffer* reader);
/* The buffer is replaced by the four bytes. */
ZelBool ZelH264SvcNalHeaderWrite(const ZelH264SvcNalHeader* header, ZelDataBuffer* buffer, ZelAllocator* allocator);
/* False, field unchanged, above 3, 63, 7, 15 and 7. */
ZelBool ZelH264SvcNalHeaderSetNalRefIdc(ZelH264SvcNalHeader* header, uint8_t value);
ZelBool ZelH264SvcNalHeaderSetPriorityId(ZelH264SvcNalHeader* header, uint8_t value);
ZelBool ZelH264SvcNalHeaderSetDependencyId(ZelH264SvcNalHeader* header, uint8_t value);
ZelBool ZelH264SvcNalHeaderSetQualityId(ZelH264SvcNalHeader* header, uint8_t value);
ZelBool ZelH264SvcNalHeaderSetTemporalId(ZelH264SvcNalHeader* header, uint8_t value);

typedef struct ZelH264Pacsi
{
    ZelH264SvcNalHeader header; /* nal_unit_type 30 */
    uint8_t X;
    uint8_t Y;
    uint8_t A;
    uint8_t P;
    uint8_t C;
    uint8_t S;
    uint8_t E;
    uint8_t TL0PICIDX;
    uint16_t IDRPICID;
    ZelAllocator* allocator;
    ZelVector<ZelDataBuffer> nals; /* carried NAL units, views */
} ZelH264Pacsi;

ZelH264Pacsi* ZelH264PacsiConstruct(ZelH264Pacsi* pacsi, ZelAllocator* allocator);
ZelH264Pacsi* ZelH264PacsiConstructCopy(ZelH264Pacsi* pacsi, const ZelH264Pacsi* other);
ZelH264Pacsi* ZelH264PacsiAssign(ZelH264Pacsi* pacsi, const ZelH264Pacsi* other);
void ZelH264PacsiDestruct(ZelH264Pacsi* pacsi);
/* The whole buffer is the PACSI NAL unit; on failure the carried units are emptied. */
ZelH264Pacsi* ZelH264PacsiParse(ZelH264Pacsi* pacsi, const ZelDataBuffer* buffer, ZelAllocator* allocator);
/* T is written 0, without DONC. */
ZelBool ZelH264PacsiWrite(const ZelH264Pacsi* pacsi, ZelDataBuffer* out, ZelAllocator* allocator);
/* An index with bit 15 set appends; below the count inserts before that entry. */
ZelBool ZelH264PacsiInsertNal(ZelH264Pacsi* pacsi, const ZelDataBuffer* nal, uint32_t index);
ZelBool ZelH264PacsiRemoveNal(ZelH264Pacsi* pacsi, uint32_t index);

#endif
