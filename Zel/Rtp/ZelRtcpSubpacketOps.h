#ifndef ZEL_RTP_ZELRTCPSUBPACKETOPS_H
#define ZEL_RTP_ZELRTCPSUBPACKETOPS_H

#include "Zel/Os/ZelAllocator.h"

typedef struct ZelString ZelString;
typedef union ZelRtcpSubpacket ZelRtcpSubpacket;

/* One row of a kind table: by packet type, by feedback FMT or by own message kind. Every operation
   takes the whole subpacket, so that a row may rebuild it as another kind. Body offsets count from
   the buffer's first byte; the body follows the 4-byte common header.
   - constructCopy leaves nothing constructed on failure;
   - constructFromBuffer always leaves a valid record, filled or not, which the caller destructs;
   - assign and assignFromBuffer leave a valid record, partly changed on failure. */
typedef struct ZelRtcpSubpacketOps
{
    uint32_t key; /* 0 marks an absent row */
    ZelRtcpSubpacket* (*constructCopy)(ZelRtcpSubpacket* record, const ZelRtcpSubpacket* source,
                                       ZelAllocator* allocator);
    void (*destruct)(ZelRtcpSubpacket* record);
    ZelRtcpSubpacket* (*assign)(ZelRtcpSubpacket* record, const ZelRtcpSubpacket* source);
    ZelAllocator* (*getAllocator)(const ZelRtcpSubpacket* record);
    ZelBool (*writePacket)(const ZelRtcpSubpacket* record, ZelString* output, ZelBool padding);
    uint32_t (*getPacketLength)(const ZelRtcpSubpacket* record); /* 0: cannot be written */
    ZelBool (*constructFromBuffer)(ZelRtcpSubpacket* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                   uint32_t packetType, uint32_t count, ZelAllocator* allocator);
    ZelBool (*assignFromBuffer)(ZelRtcpSubpacket* record, const ZelString* buffer, uint32_t start, uint32_t end,
                                uint32_t packetType, uint32_t count);
} ZelRtcpSubpacketOps;

#endif
