#include "Zel/Ice/ZelRtxPayload.h"

#include <string.h>

ZelRtxPayload* ZelRtxPayloadConstruct(ZelRtxPayload* rtx, uint16_t originalSeq, const ZelDataBuffer* payload)
{
    rtx->originalSeq = originalSeq;
    memset(&rtx->payload, 0, sizeof rtx->payload);
    if (payload != NULL)
        ZelDataBufferAssign(&rtx->payload, payload);
    return rtx;
}

void ZelRtxPayloadDestruct(ZelRtxPayload* rtx)
{
    ZelDataBufferDestruct(&rtx->payload);
}

ZelRtxPayload* ZelRtxPayloadParse(ZelRtxPayload* rtx, const ZelDataBuffer* packet)
{
    memset(rtx, 0, sizeof *rtx);
    if (packet->size < 2)
        return NULL;
    rtx->originalSeq = (uint16_t)((packet->data[0] << 8) | packet->data[1]);
    if (packet->size > 2 && ZelDataBufferConstructSubBuffer(&rtx->payload, packet, 2, packet->size - 2) == NULL)
        return NULL;
    return rtx;
}

ZelBool ZelRtxPayloadWrite(const ZelRtxPayload* rtx, ZelDataBuffer* buffer, ZelAllocator* allocator)
{
    uint32_t size = rtx->payload.size + 2;
    if (size < 2 || !ZelDataBufferEnsureExclusiveCapacityDiscard(buffer, size, allocator))
        return ZEL_FALSE;
    buffer->data[0] = (uint8_t)(rtx->originalSeq >> 8);
    buffer->data[1] = (uint8_t)rtx->originalSeq;
    if (rtx->payload.size > 0)
        memcpy(buffer->data + 2, rtx->payload.data, rtx->payload.size);
    buffer->size = size;
    buffer->bitPos = 0;
    return ZEL_TRUE;
}
