#include "transport/ZelTurnStreamFramer.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "transport/ZelTransport.h"

static ZelLogCategoryCache gTurnCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelTurn", "Traversal Using Relays around NAT (TURN)");

static uint32_t ZelTurnStreamFramerPadding_(uint32_t length)
{
    return (4 - (length & 3)) & 3;
}

/* Parse guard entered. Answers with *aborted set when a callback destructed the framer. */
static ZelBool ParsePackets(ZelTurnStreamFramer* framer, const void* bytes, uint32_t length,
                            ZelStreamFramerPacketCallback callback, void* callbackData,
                            const ZelBool* aborted)
{
    if (!ZelStringAppendCStrLen(&framer->receiveBuffer, static_cast<const char*>(bytes), length))
        return ZEL_FALSE;
    int category = ZelLogCategoryCacheGet(&gTurnCategory_);
    uint32_t offset = 0;
    for (;;)
    {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(framer->receiveBuffer.data);
        uint32_t available = framer->receiveBuffer.size - offset;
        /* Checked on every turn: a callback may switch the connection to raw data. */
        if (framer->passthrough)
        {
            if (available == 0)
                break;
            ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, category, "Calling callback for passthrough data received, %lu bytes",
                    (unsigned long)available);
            callback(framer->header.userData, data + offset, available, ZEL_TRUE, NULL, callbackData);
            if (*aborted)
                return ZEL_TRUE;
            framer->knownLength = 0;
            offset += available;
            continue;
        }
        if (framer->knownLength == 0)
        {
            if (available < 4)
                break;
            uint32_t kind = data[offset] >> 6;
            if (kind > 1)
            {
                ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelTransportGetLogCategory(), "Malformed packet on TURN packet stream");
                return ZEL_FALSE;
            }
            framer->receiveChannelData = kind == 1;
            framer->knownLength = (kind == 1 ? 4 : 20) + (uint32_t)((data[offset + 2] << 8) | data[offset + 3]);
        }
        uint32_t padding = framer->receiveChannelData ? ZelTurnStreamFramerPadding_(framer->knownLength) : 0;
        if (available < framer->knownLength + padding)
            break;
        ZEL_LOG(ZEL_LOGLEVEL_RECEIVED, category, "Calling callback for complete packet received, %lu bytes",
                (unsigned long)framer->knownLength);
        callback(framer->header.userData, data + offset, framer->knownLength, ZEL_TRUE, NULL, callbackData);
        if (*aborted)
            return ZEL_TRUE;
        offset += framer->knownLength + padding;
        framer->knownLength = 0;
    }
    ZelStringErase(&framer->receiveBuffer, 0, offset);
    return ZEL_TRUE;
}

static ZelBool ZelTurnStreamFramerParse_(ZelStreamFramer* header, void* userData, const void* bytes,
                                         uint32_t length, const ZelSocketPacketInfo* info,
                                         ZelStreamFramerPacketCallback callback, void* callbackData)
{
    (void)header;
    (void)info;
    ZelTurnStreamFramer* framer = static_cast<ZelTurnStreamFramer*>(userData);
    /* Refused only while the framer is being destructed: its owner is gone, nothing is wanted. */
    if (!ZelCallbackGuardEnter(&framer->parseGuard))
        return ZEL_TRUE;
    ZelBool aborted = ZEL_FALSE;
    framer->abortLink = &aborted;
    ZelBool ok = ParsePackets(framer, bytes, length, callback, callbackData, &aborted);
    if (aborted)
        return ZEL_TRUE; /* the framer is gone */
    framer->abortLink = NULL;
    ZelCallbackGuardLeave(&framer->parseGuard);
    return ok;
}

static ZelBool ZelTurnStreamFramerFrame_(ZelStreamFramer* header, void* userData, const ZelTransportBuffer* buffers,
                                         uint32_t count, ZelBool last, ZelStreamFramerSendFunction send,
                                         void* sendData)
{
    static const uint8_t kZeros[3] = {0, 0, 0};
    (void)header;
    ZelTurnStreamFramer* framer = static_cast<ZelTurnStreamFramer*>(userData);
    /* Raw relayed bytes: a first byte of 0x40 to 0x7F must not be taken for ChannelData and padded. */
    if (framer->passthrough)
        return send(userData, buffers, count, sendData);
    if (framer->sendCount == 0)
    {
        /* The first byte of the message tells its kind; empty ranges carry none. */
        for (uint32_t i = 0; i < count; ++i)
        {
            if (buffers[i].length > 0)
            {
                framer->sendChannelData = (static_cast<const uint8_t*>(buffers[i].data)[0] >> 6) == 1;
                break;
            }
        }
    }
    uint32_t padding = 0;
    if (framer->sendChannelData)
    {
        for (uint32_t i = 0; i < count; ++i)
            framer->sendCount += (uint32_t)buffers[i].length;
        if (last)
        {
            padding = ZelTurnStreamFramerPadding_(framer->sendCount);
            framer->sendCount = 0;
        }
    }
    else
    {
        framer->sendCount = last ? 0 : 1;
    }
    if (!send(userData, buffers, count, sendData))
        return ZEL_FALSE;
    if (padding == 0)
        return ZEL_TRUE;
    ZelTransportBuffer zeros = {kZeros, padding};
    return send(userData, &zeros, 1, sendData);
}

static void ZelTurnStreamFramerReset_(ZelStreamFramer* header, void* userData)
{
    (void)header;
    ZelTurnStreamFramer* framer = static_cast<ZelTurnStreamFramer*>(userData);
    ZelStringClear(&framer->receiveBuffer);
    framer->knownLength = 0;
    framer->sendCount = 0;
    framer->receiveChannelData = ZEL_FALSE;
    framer->sendChannelData = ZEL_FALSE;
    framer->abortLink = NULL;
}

ZelTurnStreamFramer* ZelTurnStreamFramerConstruct(ZelTurnStreamFramer* framer, ZelAllocator* allocator)
{
    if (!ZelCallbackGuardConstruct(&framer->parseGuard, allocator))
        return NULL;
    if (!ZelStringConstructDefault(&framer->receiveBuffer, allocator))
    {
        ZelCallbackGuardDestruct(&framer->parseGuard);
        return NULL;
    }
    ZelStreamFramerConstruct(&framer->header, ZelTurnStreamFramerParse_, ZelTurnStreamFramerFrame_,
                             ZelTurnStreamFramerReset_, framer);
    framer->knownLength = 0;
    framer->sendCount = 0;
    framer->receiveChannelData = ZEL_FALSE;
    framer->sendChannelData = ZEL_FALSE;
    framer->passthrough = ZEL_FALSE;
    framer->abortLink = NULL;
    return framer;
}

void ZelTurnStreamFramerDestruct(ZelTurnStreamFramer* framer)
{
    /* Returns at once when the parse is this thread's own: a callback is destructing its framer. */
    ZelCallbackGuardDisable(&framer->parseGuard);
    if (framer->abortLink)
        *framer->abortLink = ZEL_TRUE;
    ZelStreamFramerDestruct(&framer->header);
    ZelStringDestruct(&framer->receiveBuffer);
    ZelCallbackGuardDestruct(&framer->parseGuard);
}
