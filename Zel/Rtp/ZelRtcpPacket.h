#ifndef ZEL_RTP_ZELRTCPPACKET_H
#define ZEL_RTP_ZELRTCPPACKET_H

#include "Zel/Rtp/ZelRtcpFeedback.h"

/* RTCP compound packets (RFC 3550): a vector of tagged subpackets whose operations are dispatched
   through constant tables by packet type, feedback FMT and own message kind. Wire data lives in
   ZelString byte strings; every value is big-endian. */

#define ZEL_RTCP_SR 200
#define ZEL_RTCP_RR 201
#define ZEL_RTCP_SDES 202
#define ZEL_RTCP_BYE 203
#define ZEL_RTCP_APP 204
#define ZEL_RTCP_RTPFB 205
#define ZEL_RTCP_PSFB 206

#define ZEL_RTCP_SDES_CNAME 1
#define ZEL_RTCP_SDES_PRIV 8

typedef struct ZelRtcpReportBlock
{
    uint32_t ssrc;
    uint8_t fractionLost;
    int32_t cumulativeLost; /* the low 24 bits travel */
    uint32_t highestSequence;
    uint32_t jitter;
    uint32_t lastSr;
    uint32_t delaySinceLastSr;
} ZelRtcpReportBlock;

typedef struct ZelRtcpSdesItem
{
    uint32_t type; /* 1 CNAME to 8 PRIV */
    ZelString value;
} ZelRtcpSdesItem;

ZelRtcpSdesItem* ZelRtcpSdesItemConstructCopy(ZelRtcpSdesItem* item, const ZelRtcpSdesItem* source);
ZelRtcpSdesItem* ZelRtcpSdesItemAssign(ZelRtcpSdesItem* item, const ZelRtcpSdesItem* source);
void ZelRtcpSdesItemDestruct(ZelRtcpSdesItem* item);

template <>
struct ZelElementTraits<ZelRtcpSdesItem>
    : ZelRecordElementTraits<ZelRtcpSdesItem, ZelRtcpSdesItemConstructCopy, ZelRtcpSdesItemAssign,
                             ZelRtcpSdesItemDestruct>
{
};

typedef struct ZelRtcpSdesChunk
{
    uint32_t ssrc;
    ZelVector<ZelRtcpSdesItem> items;
} ZelRtcpSdesChunk;

ZelRtcpSdesChunk* ZelRtcpSdesChunkConstructCopy(ZelRtcpSdesChunk* chunk, const ZelRtcpSdesChunk* source);
ZelRtcpSdesChunk* ZelRtcpSdesChunkAssign(ZelRtcpSdesChunk* chunk, const ZelRtcpSdesChunk* source);
void ZelRtcpSdesChunkDestruct(ZelRtcpSdesChunk* chunk);

template <>
struct ZelElementTraits<ZelRtcpSdesChunk>
    : ZelRecordElementTraits<ZelRtcpSdesChunk, ZelRtcpSdesChunkConstructCopy, ZelRtcpSdesChunkAssign,
                             ZelRtcpSdesChunkDestruct>
{
};

/* The split form of a PRIV item: prefix length, prefix, value. */
typedef struct ZelRtcpSdesPrivItem
{
    uint8_t prefixLength;
    ZelString prefix;
    ZelString value;
} ZelRtcpSdesPrivItem;

typedef struct ZelRtcpUnknown
{
    uint32_t packetType; /* anything but 200 to 206 */
    uint8_t subtype;     /* the 5-bit count field */
    ZelString data;      /* whole 32-bit words */
} ZelRtcpUnknown;

typedef struct ZelRtcpSr
{
    uint32_t packetType;
    uint32_t ssrc;
    uint64_t ntpTimestamp; /* seconds in the high word */
    uint32_t rtpTimestamp;
    uint32_t packetCount;
    uint32_t octetCount;
    ZelVector<ZelRtcpReportBlock> reportBlocks;
    ZelString extension;
} ZelRtcpSr;

typedef struct ZelRtcpRr
{
    uint32_t packetType;
    uint32_t ssrc;
    ZelVector<ZelRtcpReportBlock> reportBlocks;
    ZelString extension;
} ZelRtcpRr;

typedef struct ZelRtcpSdes
{
    uint32_t packetType;
    ZelVector<ZelRtcpSdesChunk> chunks;
} ZelRtcpSdes;

typedef struct ZelRtcpBye
{
    uint32_t packetType;
    ZelVector<uint32_t> sources; /* 1 to 31 */
    ZelString reason;            /* at most 255 bytes; empty for none */
} ZelRtcpBye;

typedef struct ZelRtcpApp
{
    uint32_t packetType;
    uint32_t ssrc;
    ZelString name; /* 4 bytes */
    ZelString data;
} ZelRtcpApp;

/* Tagged by its first field: the packet type selects the member. */
union ZelRtcpSubpacket
{
    uint32_t packetType;
    ZelRtcpUnknown unknown;
    ZelRtcpSr sr;
    ZelRtcpRr rr;
    ZelRtcpSdes sdes;
    ZelRtcpBye bye;
    ZelRtcpApp app;
    ZelRtcpRtpfb rtpfb;
    ZelRtcpPsfb psfb;
};

ZelRtcpSubpacket* ZelRtcpSubpacketConstructCopy(ZelRtcpSubpacket* record, const ZelRtcpSubpacket* source);
void ZelRtcpSubpacketDestruct(ZelRtcpSubpacket* record);
/* Across kinds the record is rebuilt with its own allocator; on failure it is left as it was. */
ZelRtcpSubpacket* ZelRtcpSubpacketAssign(ZelRtcpSubpacket* record, const ZelRtcpSubpacket* source);
uint32_t ZelRtcpSubpacketGetPacketLength(const ZelRtcpSubpacket* record);
const ZelRtcpSubpacketOps* ZelRtcpSubpacketOpsForType(uint32_t packetType);
const ZelRtcpSubpacketOps* ZelRtcpSubpacketGetOps(const ZelRtcpSubpacket* record);
/* Equal types, or two types outside 200 to 206. */
ZelBool ZelRtcpPacketTypesMatch(uint32_t a, uint32_t b);

template <>
struct ZelElementTraits<ZelRtcpSubpacket>
    : ZelRecordElementTraits<ZelRtcpSubpacket, ZelRtcpSubpacketConstructCopy, ZelRtcpSubpacketAssign,
                             ZelRtcpSubpacketDestruct>
{
};

typedef ZelVector<ZelRtcpSubpacket> ZelRtcpPacket;

/* The operations of each standard kind, as the main table holds them. */
#define ZEL_RTCP_DECLARE_KIND_OPERATIONS(Name, Record)                                                         \
    Record* Name##ConstructCopy(Record* record, const Record* source, ZelAllocator* allocator);               \
    void Name##Destruct(Record* record);                                                                      \
    Record* Name##Assign(Record* record, const Record* source);                                               \
    ZelAllocator* Name##GetAllocator(const Record* record);                                                   \
    ZelBool Name##WritePacket(const Record* record, ZelString* output, ZelBool padding);                      \
    uint32_t Name##GetPacketLength(const Record* record);                                                     \
    ZelBool Name##ConstructFromBuffer(Record* record, const ZelString* buffer, uint32_t start, uint32_t end,  \
                                      uint32_t packetType, uint32_t count, ZelAllocator* allocator);          \
    ZelBool Name##AssignFromBuffer(Record* record, const ZelString* buffer, uint32_t start, uint32_t end,     \
                                   uint32_t packetType, uint32_t count);

ZEL_RTCP_DECLARE_KIND_OPERATIONS(ZelRtcpUnknown, ZelRtcpUnknown)
ZEL_RTCP_DECLARE_KIND_OPERATIONS(ZelRtcpSr, ZelRtcpSr)
ZEL_RTCP_DECLARE_KIND_OPERATIONS(ZelRtcpRr, ZelRtcpRr)
ZEL_RTCP_DECLARE_KIND_OPERATIONS(ZelRtcpSdes, ZelRtcpSdes)
ZEL_RTCP_DECLARE_KIND_OPERATIONS(ZelRtcpBye, ZelRtcpBye)
ZEL_RTCP_DECLARE_KIND_OPERATIONS(ZelRtcpApp, ZelRtcpApp)

ZelRtcpUnknown* ZelRtcpUnknownConstructFull(ZelRtcpUnknown* record, uint32_t packetType, uint8_t subtype,
                                            const ZelString* data, ZelAllocator* allocator);
ZelBool ZelRtcpUnknownSetSubtype(ZelRtcpUnknown* record, uint8_t subtype);
ZelBool ZelRtcpUnknownSetData(ZelRtcpUnknown* record, const ZelString* data);
ZelRtcpSr* ZelRtcpSrConstructDefault(ZelRtcpSr* record, ZelAllocator* allocator);
ZelRtcpRr* ZelRtcpRrConstructDefault(ZelRtcpRr* record, ZelAllocator* allocator);
ZelRtcpSdes* ZelRtcpSdesConstructDefault(ZelRtcpSdes* record, ZelAllocator* allocator);
ZelRtcpBye* ZelRtcpByeConstructFull(ZelRtcpBye* record, const ZelVector<uint32_t>* sources, const ZelString* reason,
                                    ZelAllocator* allocator);
ZelBool ZelRtcpByeSetSources(ZelRtcpBye* record, const ZelVector<uint32_t>* sources);
ZelBool ZelRtcpByeSetReason(ZelRtcpBye* record, const ZelString* reason);
ZelRtcpApp* ZelRtcpAppConstructFull(ZelRtcpApp* record, uint32_t ssrc, const ZelString* name, const ZelString* data,
                                    ZelAllocator* allocator);

/* Refuses a value shorter than 2 bytes or a prefix length that runs past the value. */
ZelRtcpSdesPrivItem* ZelRtcpSdesPrivItemConstructFromItem(ZelRtcpSdesPrivItem* priv, const ZelRtcpSdesItem* item);
ZelBool ZelRtcpSdesPrivItemToItem(const ZelRtcpSdesPrivItem* priv, ZelRtcpSdesItem* item);
void ZelRtcpSdesPrivItemDestruct(ZelRtcpSdesPrivItem* priv);

ZelRtcpPacket* ZelRtcpPacketConstruct(ZelRtcpPacket* packet, ZelAllocator* allocator);
/* Readers of the parts that reports and descriptions share: *offset moves past what was read, which
   must end by end. */
ZelBool ZelRtcpReportBlocksRead(const ZelString* buffer, uint32_t* offset, uint32_t end, uint32_t count,
                                ZelVector<ZelRtcpReportBlock>* blocks);
/* The items of one chunk up to its null octet and the padding after it. */
ZelBool ZelRtcpSdesItemsRead(const ZelString* buffer, uint32_t* offset, uint32_t end, ZelRtcpSdesChunk* chunk);

ZelRtcpPacket* ZelRtcpPacketConstructCopy(ZelRtcpPacket* packet, const ZelRtcpPacket* source);
ZelRtcpPacket* ZelRtcpPacketConstructCopyWithAllocator(ZelRtcpPacket* packet, const ZelRtcpPacket* source,
                                                       ZelAllocator* allocator);
ZelRtcpPacket* ZelRtcpPacketConstructFromBuffer(ZelRtcpPacket* packet, const ZelString* buffer,
                                                ZelAllocator* allocator);
void ZelRtcpPacketDestruct(ZelRtcpPacket* packet);
ZelRtcpPacket* ZelRtcpPacketAssign(ZelRtcpPacket* packet, const ZelRtcpPacket* source);
ZelBool ZelRtcpPacketAssignNonEmpty(ZelRtcpPacket* packet, const ZelRtcpPacket* source);
/* Parses a whole datagram, reusing the packet's records. On failure every record stays valid and
   the packet is not shrunk; its content is then not to be used. A generic NACK of several pairs
   becomes one NACK subpacket per pair. */
ZelBool ZelRtcpPacketAssignFromBuffer(ZelRtcpPacket* packet, const ZelString* buffer);
ZelBool ZelRtcpPacketWrite(const ZelRtcpPacket* packet, ZelString* output);
uint32_t ZelRtcpPacketGetLength(const ZelRtcpPacket* packet);
/* Writes the prefix and then subpackets from start while they fit in maxSize (at least one);
   *next is where the following network packet starts. */
ZelBool ZelRtcpPacketGetPartialNetworkPacket(const ZelRtcpPacket* packet, ZelString* output, uint32_t start,
                                             uint32_t maxSize, const ZelRtcpPacket* prefix, uint32_t* next);
ZelBool ZelRtcpPacketSetSubpacket(ZelRtcpPacket* packet, uint32_t index, const ZelRtcpSubpacket* subpacket);
ZelBool ZelRtcpPacketAppendSubpacket(ZelRtcpPacket* packet, const ZelRtcpSubpacket* subpacket);
ZelBool ZelRtcpPacketAppendPacket(ZelRtcpPacket* packet, const ZelRtcpPacket* source);
ZelBool ZelRtcpPacketTruncate(ZelRtcpPacket* packet, uint32_t n);

template <>
struct ZelElementTraits<ZelRtcpPacket>
    : ZelRecordElementTraits<ZelRtcpPacket, ZelRtcpPacketConstructCopy, ZelRtcpPacketAssign, ZelRtcpPacketDestruct>
{
};

/* The common header and the bounded byte readers and writers of every kind. */
ZelBool ZelRtcpHeaderWrite(ZelString* output, ZelBool padding, uint32_t count, uint32_t packetType,
                           uint32_t totalLength);
ZelBool ZelRtcpHeaderRead(const ZelString* buffer, uint32_t* offset, ZelBool* padding, uint32_t* count,
                          uint32_t* packetType, uint32_t* bodyLength);
/* One subpacket; of a generic NACK, the first pair. */
ZelBool ZelRtcpSubpacketParse(ZelRtcpSubpacket* record, const ZelString* buffer, uint32_t* offset, ZelBool* padding,
                              ZelBool reuse, ZelAllocator* allocator);
ZelBool ZelRtcpReadUint32(const ZelString* buffer, uint32_t* offset, uint32_t limit, uint32_t* value);
ZelBool ZelRtcpReadUint16(const ZelString* buffer, uint32_t* offset, uint32_t limit, uint16_t* value);
ZelBool ZelRtcpWriteUint32(uint32_t value, ZelString* output);
ZelBool ZelRtcpWriteUint16(uint16_t value, ZelString* output);
inline uint32_t ZelRtcpPaddingLength(uint32_t n)
{
    return (4 - n % 4) % 4;
}

/* NTP time (32.32 from 1900) as nanoseconds since 1970. */
typedef struct ZelNtpTimestamp
{
    uint32_t fraction;
    uint32_t seconds;
} ZelNtpTimestamp;

int64_t ZelNtpToWallTime(ZelNtpTimestamp ntp);

#endif
