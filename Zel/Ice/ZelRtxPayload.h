#ifndef ZEL_ICE_ZELRTXPAYLOAD_H
#define ZEL_ICE_ZELRTXPAYLOAD_H

#include "Zel/Os/ZelDataBuffer.h"

/* A retransmission payload: the original sequence number, big-endian, then the original payload. */
typedef struct ZelRtxPayload
{
    uint16_t originalSeq;
    ZelDataBuffer payload;
} ZelRtxPayload;

ZelRtxPayload* ZelRtxPayloadConstruct(ZelRtxPayload* rtx, uint16_t originalSeq, const ZelDataBuffer* payload);
void ZelRtxPayloadDestruct(ZelRtxPayload* rtx);
/* The payload becomes a view of the packet's bytes after the sequence number; NULL below 2 bytes. */
ZelRtxPayload* ZelRtxPayloadParse(ZelRtxPayload* rtx, const ZelDataBuffer* packet);
ZelBool ZelRtxPayloadWrite(const ZelRtxPayload* rtx, ZelDataBuffer* buffer, ZelAllocator* allocator);

#endif
