#include "transport/ZelPacketStreamFramer.h"

#include "Zel/Os/ZelLog.h"
#include "transport/ZelTransport.h"

#include <string.h>

#define ZEL_PACKET_FRAMER_STACK_RANGES_ 16

static uint32_t ZelPacketStreamFramerGet32_(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* Checks a fragment header; on success gives its payload length and whether it ends the packet. */
static ZelBool ZelPacketStreamFramerReadHeader_(const uint8_t* p, uint32_t* length, ZelBool* final)
{
    if (p[0] != 0x5A || p[1] != 0x45 || p[2] != 0 || p[3] > 1)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelTransportGetLogCategory(), "Malformed header on packet stream");
        return ZEL_FALSE;
    }
    *length = ZelPacketStreamFramerGet32_(p + 4);
    *final = p[3] == 0;
    return ZEL_TRUE;
}

static ZelBool ZelPacketStreamFramerFail_(ZelPacketStreamFramer* framer)
{
    framer->abortLink = NULL;
    return ZEL_FALSE;
}

static ZelBool ParseCompleteOnly(ZelStreamFramer* header, void* userData, const void* bytes,
                                 uint32_t length, const ZelSocketPacketInfo* info,
                                 ZelStreamFramerPacketCallback callback, void* callbackData)
{
    (void)header;
    (void)info;
    ZelPacketStreamFramer* framer = static_cast<ZelPacketStreamFramer*>(userData);
    if (!ZelStringAppendCStrLen(&framer->receiveBuffer, static_cast<const char*>(bytes), length))
        return ZEL_FALSE;
    ZelBool aborted = ZEL_FALSE;
    framer->abortLink = &aborted;
    uint8_t* data = reinterpret_cast<uint8_t*>(framer->receiveBuffer.data);
    uint32_t size = framer->receiveBuffer.size;
    uint32_t start = 0; /* first undelivered fragment */
    for (;;)
    {
        uint32_t scan = start;
        uint32_t total = 0;
        uint32_t fragments = 0;
        ZelBool complete = ZEL_FALSE;
        while (!complete)
        {
            uint32_t fragmentLength;
            if (size - scan < ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE)
                break;
            if (!ZelPacketStreamFramerReadHeader_(data + scan, &fragmentLength, &complete))
                return ZelPacketStreamFramerFail_(framer);
            if (fragmentLength > ZEL_PACKET_STREAM_FRAMER_MAX_PACKET - total)
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelTransportGetLogCategory(),
                        "Packet on packet stream exceeds %u bytes", ZEL_PACKET_STREAM_FRAMER_MAX_PACKET);
                return ZelPacketStreamFramerFail_(framer);
            }
            /* Compared by what is left, so that no end offset can overflow. */
            if (fragmentLength > size - scan - ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE)
            {
                complete = ZEL_FALSE;
                break;
            }
            scan += ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE + fragmentLength;
            total += fragmentLength;
            ++fragments;
        }
        if (!complete)
            break;
        if (fragments > 1)
        {
            /* Later payloads move down behind the first; their headers are overwritten. */
            uint32_t from = start;
            uint32_t to = start + ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE;
            for (uint32_t i = 0; i < fragments; ++i)
            {
                uint32_t fragmentLength = ZelPacketStreamFramerGet32_(data + from + 4);
                memmove(data + to, data + from + ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE, fragmentLength);
                from += ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE + fragmentLength;
                to += fragmentLength;
            }
        }
        ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, ZelTransportGetLogCategory(),
                "Calling callback for complete packet received, %lu bytes", (unsigned long)total);
        callback(framer->header.userData, data + start + ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE, total, ZEL_TRUE, NULL,
                 callbackData);
        if (aborted)
            return ZEL_TRUE;
        start = scan;
    }
    ZelStringErase(&framer->receiveBuffer, 0, start);
    framer->abortLink = NULL;
    return ZEL_TRUE;
}

static ZelBool ParsePartial(ZelStreamFramer* header, void* userData, const void* bytes,
                            uint32_t length, const ZelSocketPacketInfo* info,
                            ZelStreamFramerPacketCallback callback, void* callbackData)
{
    (void)header;
    (void)info;
    ZelPacketStreamFramer* framer = static_cast<ZelPacketStreamFramer*>(userData);
    if (!ZelStringAppendCStrLen(&framer->receiveBuffer, static_cast<const char*>(bytes), length))
        return ZEL_FALSE;
    ZelBool aborted = ZEL_FALSE;
    framer->abortLink = &aborted;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(framer->receiveBuffer.data);
    uint32_t size = framer->receiveBuffer.size;
    uint32_t offset = 0;
    for (;;)
    {
        if (framer->pending == 0)
        {
            if (size - offset < ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE)
                break;
            if (!ZelPacketStreamFramerReadHeader_(data + offset, &framer->pending, &framer->finalFragment))
                return ZelPacketStreamFramerFail_(framer);
            offset += ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE;
            continue;
        }
        uint32_t available = size - offset;
        if (available == 0)
            break;
        uint32_t n = available < framer->pending ? available : framer->pending;
        framer->pending -= n;
        ZelBool complete = framer->finalFragment && framer->pending == 0;
        ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, ZelTransportGetLogCategory(),
                "Calling callback for partial packet received, %lu bytes, complete=%s", (unsigned long)n,
                complete ? "TRUE" : "FALSE");
        callback(framer->header.userData, data + offset, n, complete, NULL, callbackData);
        if (aborted)
            return ZEL_TRUE;
        offset += n;
    }
    ZelStringErase(&framer->receiveBuffer, 0, offset);
    framer->abortLink = NULL;
    return ZEL_TRUE;
}

static ZelBool ZelPacketStreamFramerFrame_(ZelStreamFramer* header, void* userData,
                                           const ZelTransportBuffer* buffers, uint32_t count, ZelBool last,
                                           ZelStreamFramerSendFunction send, void* sendData)
{
    (void)header;
    ZelPacketStreamFramer* framer = static_cast<ZelPacketStreamFramer*>(userData);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    if (total > UINT32_MAX)
        return ZEL_FALSE;
    uint8_t fragmentHeader[ZEL_PACKET_STREAM_FRAMER_HEADER_SIZE] = {
        0x5A, 0x45, 0, (uint8_t)(last ? 0 : 1),
        (uint8_t)(total >> 24), (uint8_t)(total >> 16), (uint8_t)(total >> 8), (uint8_t)total};
    ZelTransportBuffer stackRanges[ZEL_PACKET_FRAMER_STACK_RANGES_];
    ZelTransportBuffer* ranges = stackRanges;
    size_t rangeBytes = ((size_t)count + 1) * sizeof(ZelTransportBuffer);
    ZelAllocator* allocator = framer->receiveBuffer.allocator;
    if (count + 1 > ZEL_PACKET_FRAMER_STACK_RANGES_)
    {
        ranges = static_cast<ZelTransportBuffer*>(ZelAllocatorAllocate(allocator, rangeBytes));
        if (!ranges)
            return ZEL_FALSE;
    }
    ranges[0].data = fragmentHeader;
    ranges[0].length = sizeof(fragmentHeader);
    for (uint32_t i = 0; i < count; ++i)
        ranges[i + 1] = buffers[i];
    ZelBool sent = send(userData, ranges, count + 1, sendData);
    if (ranges != stackRanges)
        ZelAllocatorDeallocate(allocator, ranges, rangeBytes);
    return sent;
}

static void ZelPacketStreamFramerReset_(ZelStreamFramer* header, void* userData)
{
    (void)header;
    ZelPacketStreamFramer* framer = static_cast<ZelPacketStreamFramer*>(userData);
    ZelStringClear(&framer->receiveBuffer);
    framer->pending = 0;
    framer->abortLink = NULL;
    framer->finalFragment = ZEL_FALSE;
}

ZelPacketStreamFramer* ZelPacketStreamFramerConstruct(ZelPacketStreamFramer* framer, ZelBool completeOnly,
                                                      ZelAllocator* allocator)
{
    if (!ZelStringConstructDefault(&framer->receiveBuffer, allocator))
        return NULL;
    ZelStreamFramerConstruct(&framer->header,
                             completeOnly ? ParseCompleteOnly : ParsePartial,
                             ZelPacketStreamFramerFrame_, ZelPacketStreamFramerReset_, framer);
    framer->pending = 0;
    framer->abortLink = NULL;
    framer->finalFragment = ZEL_FALSE;
    return framer;
}

void ZelPacketStreamFramerDestruct(ZelPacketStreamFramer* framer)
{
    if (framer->abortLink)
        *framer->abortLink = ZEL_TRUE;
    ZelStreamFramerDestruct(&framer->header);
    ZelStringDestruct(&framer->receiveBuffer);
}
