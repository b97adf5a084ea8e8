#include "transport/ZelRtpStreamFramer.h"

#include "Zel/Os/ZelLog.h"
#include "transport/ZelTransport.h"

#define ZEL_RTP_FRAMER_STACK_RANGES_ 16

/* mode: complete-only delivers whole packets; partial delivers the pending bytes as they arrive. */
static ZelBool ZelRtpStreamFramerParse_(ZelRtpStreamFramer* framer, const void* bytes, uint32_t length,
                                        ZelBool completeOnly, ZelStreamFramerPacketCallback callback,
                                        void* callbackData)
{
    if (!ZelStringAppendCStrLen(&framer->receiveBuffer, static_cast<const char*>(bytes), length))
        return ZEL_FALSE;
    ZelBool aborted = ZEL_FALSE;
    framer->abortLink = &aborted;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(framer->receiveBuffer.data);
    uint32_t size = framer->receiveBuffer.size;
    uint32_t offset = 0;
    for (;;)
    {
        if (framer->knownLength == 0)
        {
            if (size - offset < 2)
                break;
            framer->knownLength = (uint32_t)((data[offset] << 8) | data[offset + 1]);
            offset += 2;
            continue;
        }
        uint32_t available = size - offset;
        uint32_t n = framer->knownLength;
        if (available < n)
        {
            if (completeOnly || available == 0)
                break;
            n = available;
        }
        framer->knownLength -= n;
        ZelBool complete = framer->knownLength == 0;
        if (completeOnly)
            ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, ZelTransportGetLogCategory(),
                    "Calling callback for complete packet received, %lu bytes", (unsigned long)n);
        else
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

static ZelBool ParseCompleteOnly(ZelStreamFramer* header, void* userData, const void* bytes,
                                 uint32_t length, const ZelSocketPacketInfo* info,
                                 ZelStreamFramerPacketCallback callback, void* callbackData)
{
    (void)header;
    (void)info;
    return ZelRtpStreamFramerParse_(static_cast<ZelRtpStreamFramer*>(userData), bytes, length, ZEL_TRUE, callback,
                                    callbackData);
}

static ZelBool ParsePartial(ZelStreamFramer* header, void* userData, const void* bytes,
                            uint32_t length, const ZelSocketPacketInfo* info,
                            ZelStreamFramerPacketCallback callback, void* callbackData)
{
    (void)header;
    (void)info;
    return ZelRtpStreamFramerParse_(static_cast<ZelRtpStreamFramer*>(userData), bytes, length, ZEL_FALSE, callback,
                                    callbackData);
}

static ZelBool ZelRtpStreamFramerFrame_(ZelStreamFramer* header, void* userData, const ZelTransportBuffer* buffers,
                                        uint32_t count, ZelBool last, ZelStreamFramerSendFunction send,
                                        void* sendData)
{
    (void)header;
    ZelRtpStreamFramer* framer = static_cast<ZelRtpStreamFramer*>(userData);
    ZelString* gathered = &framer->sendBuffer;
    if (!last)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (buffers[i].length > UINT32_MAX ||
                !ZelStringAppendCStrLen(gathered, static_cast<const char*>(buffers[i].data),
                                        (uint32_t)buffers[i].length))
            {
                ZelStringClear(gathered);
                return ZEL_FALSE;
            }
        }
        return ZEL_TRUE;
    }
    uint64_t total = gathered->size;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    if (total > 65535)
    {
        ZelStringClear(gathered);
        return ZEL_FALSE;
    }
    uint8_t prefix[2] = {(uint8_t)(total >> 8), (uint8_t)total};
    ZelTransportBuffer stackRanges[ZEL_RTP_FRAMER_STACK_RANGES_];
    ZelTransportBuffer* ranges = stackRanges;
    uint32_t rangeCount = count + 1 + (gathered->size ? 1 : 0);
    size_t rangeBytes = (size_t)rangeCount * sizeof(ZelTransportBuffer);
    ZelAllocator* allocator = framer->receiveBuffer.allocator;
    if (rangeCount > ZEL_RTP_FRAMER_STACK_RANGES_)
    {
        ranges = static_cast<ZelTransportBuffer*>(ZelAllocatorAllocate(allocator, rangeBytes));
        if (!ranges)
            return ZEL_FALSE;
    }
    uint32_t k = 0;
    ranges[k++] = {prefix, sizeof(prefix)};
    if (gathered->size)
        ranges[k++] = {gathered->data, gathered->size};
    for (uint32_t i = 0; i < count; ++i)
        ranges[k++] = buffers[i];
    ZelBool sent = send(userData, ranges, rangeCount, sendData);
    if (ranges != stackRanges)
        ZelAllocatorDeallocate(allocator, ranges, rangeBytes);
    ZelStringClear(gathered);
    return sent;
}

static void ZelRtpStreamFramerReset_(ZelStreamFramer* header, void* userData)
{
    (void)header;
    ZelRtpStreamFramer* framer = static_cast<ZelRtpStreamFramer*>(userData);
    ZelStringClear(&framer->sendBuffer);
    ZelStringClear(&framer->receiveBuffer);
    framer->knownLength = 0;
    framer->abortLink = NULL;
}

ZelRtpStreamFramer* ZelRtpStreamFramerConstruct(ZelRtpStreamFramer* framer, ZelBool completeOnly,
                                                ZelAllocator* allocator)
{
    if (!ZelStringConstructDefault(&framer->sendBuffer, allocator))
        return NULL;
    if (!ZelStringConstructDefault(&framer->receiveBuffer, allocator))
    {
        ZelStringDestruct(&framer->sendBuffer);
        return NULL;
    }
    ZelStreamFramerConstruct(&framer->header,
                             completeOnly ? ParseCompleteOnly : ParsePartial,
                             ZelRtpStreamFramerFrame_, ZelRtpStreamFramerReset_, framer);
    framer->knownLength = 0;
    framer->abortLink = NULL;
    return framer;
}

void ZelRtpStreamFramerDestruct(ZelRtpStreamFramer* framer)
{
    if (framer->abortLink)
        *framer->abortLink = ZEL_TRUE;
    ZelStreamFramerDestruct(&framer->header);
    ZelStringDestruct(&framer->receiveBuffer);
    ZelStringDestruct(&framer->sendBuffer);
}
