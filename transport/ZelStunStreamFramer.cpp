#include "transport/ZelStunStreamFramer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "transport/ZelTransport.h"

static ZelLogCategoryCache gStunCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelStun", "Session Traversal Utilities for NAT (STUN)");

static ZelBool ParsePackets(ZelStreamFramer* header, void* userData, const void* bytes,
                            uint32_t length, const ZelSocketPacketInfo* info,
                            ZelStreamFramerPacketCallback callback, void* callbackData)
{
    (void)header;
    (void)info;
    ZelStunStreamFramer* framer = static_cast<ZelStunStreamFramer*>(userData);
    if (!ZelStringAppendCStrLen(&framer->receiveBuffer, static_cast<const char*>(bytes), length))
        return ZEL_FALSE;
    ZelBool aborted = ZEL_FALSE;
    framer->abortLink = &aborted;
    uint32_t offset = 0;
    for (;;)
    {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(framer->receiveBuffer.data);
        uint32_t available = framer->receiveBuffer.size - offset;
        if (framer->knownLength == 0)
        {
            if (available < 4)
                break;
            if (data[offset] > 63)
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelTransportGetLogCategory(), "Malformed packet on STUN packet stream");
                framer->abortLink = NULL;
                return ZEL_FALSE;
            }
            framer->knownLength = 20 + (uint32_t)((data[offset + 2] << 8) | data[offset + 3]);
        }
        if (available < framer->knownLength)
            break;
        ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, ZelLogCategoryCacheGet(&gStunCategory_),
                "Calling callback for complete packet received, %lu bytes", (unsigned long)framer->knownLength);
        callback(framer->header.userData, data + offset, framer->knownLength, ZEL_TRUE, NULL, callbackData);
        if (aborted)
            return ZEL_TRUE;
        offset += framer->knownLength;
        framer->knownLength = 0;
    }
    ZelStringErase(&framer->receiveBuffer, 0, offset);
    framer->abortLink = NULL;
    return ZEL_TRUE;
}

static ZelBool ZelStunStreamFramerFrame_(ZelStreamFramer* header, void* userData, const ZelTransportBuffer* buffers,
                                         uint32_t count, ZelBool last, ZelStreamFramerSendFunction send,
                                         void* sendData)
{
    (void)header;
    (void)last;
    return send(userData, buffers, count, sendData);
}

static void ZelStunStreamFramerReset_(ZelStreamFramer* header, void* userData)
{
    (void)header;
    ZelStunStreamFramer* framer = static_cast<ZelStunStreamFramer*>(userData);
    ZelStringClear(&framer->receiveBuffer);
    framer->knownLength = 0;
    framer->abortLink = NULL;
}

ZelStunStreamFramer* ZelStunStreamFramerConstruct(ZelStunStreamFramer* framer, ZelAllocator* allocator)
{
    if (!ZelStringConstructDefault(&framer->receiveBuffer, allocator))
        return NULL;
    ZelStreamFramerConstruct(&framer->header, ParsePackets, ZelStunStreamFramerFrame_,
                             ZelStunStreamFramerReset_, framer);
    framer->knownLength = 0;
    framer->abortLink = NULL;
    return framer;
}

void ZelStunStreamFramerDestruct(ZelStunStreamFramer* framer)
{
    if (framer->abortLink)
        *framer->abortLink = ZEL_TRUE;
    ZelStreamFramerDestruct(&framer->header);
    ZelStringDestruct(&framer->receiveBuffer);
}
