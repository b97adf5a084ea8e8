#include "transport/ZelAsyncSender.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "transport/ZelTransport.h"

#define AS_LOG_(level, ...)                                                  \
    do                                                                       \
    {                                                                        \
        if (ZelLogIsEnabled((level), ZelAsyncSenderGetLogCategory()))        \
            ZEL_LOG((level), ZelAsyncSenderGetLogCategory(), __VA_ARGS__);   \
    } while (0)

static void AsyncSenderSendReady(ZelSocketListener* listener, void* userData);
static void AsyncSenderSendBlocked(ZelSocketListener* listener, void* negativeUserData);

static long long WholeMs_(ZelTime t)
{
    return (long long)(t / 1000000);
}

static long RestNs_(ZelTime t)
{
    return (long)(t % 1000000);
}

static unsigned SocketHandle_(const ZelSocketListener* listener)
{
    return listener != NULL && listener->socket != NULL ? (unsigned)listener->socket->handle : 0u;
}

ZelAsyncSender* ZelAsyncSenderConstruct(ZelAsyncSender* sender, ZelSocketListener* listener,
                                        ZelAsyncSenderCloseCallback closeCallback, void* userData,
                                        ZelAllocator* allocator)
{
    if (ZelStringConstructDefault(&sender->buffer, allocator) == NULL)
        return NULL;
    if (ZelMutexConstruct(&sender->lock) == NULL)
    {
        ZelStringDestruct(&sender->buffer);
        return NULL;
    }
    sender->maxBufferSize = ZEL_ASYNCSENDER_DEFAULT_MAX_BUFFER_SIZE;
    sender->state = ZEL_ASYNCSENDER_STATE_Open;
    sender->listener = listener;
    sender->closeCallback = closeCallback;
    sender->sendStartTime = ZEL_TIME_INFINITE;
    sender->congestionStartTime = ZEL_TIME_INFINITE;
    sender->userData = userData;
    return sender;
}

/* Callback changes happen without the sender's lock: the engine waits for a running callback of
 * the same slot, and that callback may be waiting for the lock. */
static void DoClose(ZelAsyncSender* sender, ZelSocketListener* listener, ZelStatusCode status)
{
    if (listener != NULL)
        ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Writable, NULL);
    if (status != ZEL_SOCKET_STATUS_OK)
        AS_LOG_(ZEL_LOGLEVEL_DEBUG, "Abnormal async sender close: %s", ZelSocketStatusName(status));
    ZelMutexLock(&sender->lock);
    sender->congestionStartTime = ZEL_TIME_INFINITE;
    ZelMutexUnlock(&sender->lock);
    if (sender->closeCallback != NULL)
        sender->closeCallback(sender, status);
}

void ZelAsyncSenderDestruct(ZelAsyncSender* sender)
{
    ZelMutexLock(&sender->lock);
    ZelTime start = sender->sendStartTime;
    uint32_t buffered = ZelStringLength(&sender->buffer);
    ZelMutexUnlock(&sender->lock);
    if (start != ZEL_TIME_INFINITE)
    {
        ZelTime waited = ZelTimeGetCurrentMonotonicTime() - start;
        AS_LOG_(ZEL_LOGLEVEL_WARNING, "Async sender being destructed. Waited for %lld.%06ld ms to send %lu bytes",
                WholeMs_(waited), RestNs_(waited), (unsigned long)buffered);
    }
    ZelAsyncSenderClose(sender);
    ZelStringDestruct(&sender->buffer);
    ZelMutexDestruct(&sender->lock);
}

/* Under the lock. False, with nothing left armed, when the engine refuses a callback. */
static ZelBool ArmWriting_(ZelAsyncSender* sender, const char* context)
{
    ZelMutexAssertHeld(&sender->lock);
    ZelSocketListener* listener = sender->listener;
    if (!ZelSocketListenerSetCallback(listener, AsyncSenderSendReady, ZEL_SOCKETLISTENER_CONDITION_Writable,
                                      sender))
    {
        AS_LOG_(ZEL_LOGLEVEL_ERROR, "%sSet listener callback failed.", context);
        return ZEL_FALSE;
    }
    if (!ZelSocketListenerSetNegativeCallback(listener, AsyncSenderSendBlocked,
                                              ZEL_SOCKETLISTENER_CONDITION_Writable, sender))
    {
        AS_LOG_(ZEL_LOGLEVEL_ERROR, "%sSet negative listener callback failed.", context);
        ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Writable, NULL);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelAsyncSenderSendMsg(ZelAsyncSender* sender, const ZelTransportBuffer* buffers, uint32_t count)
{
    ZelMutexLock(&sender->lock);
    if (sender->state != ZEL_ASYNCSENDER_STATE_Open)
    {
        ZelMutexUnlock(&sender->lock);
        return ZEL_FALSE;
    }
    size_t old = ZelStringLength(&sender->buffer);
    /* Sums that would wrap stop at SIZE_MAX, so huge lengths cannot slip past the check below. */
    size_t added = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        size_t length = buffers[i].length;
        added = length > SIZE_MAX - added ? SIZE_MAX : added + length;
    }
    size_t requested = added > SIZE_MAX - old ? SIZE_MAX : old + added;
    if (requested > sender->maxBufferSize)
    {
        AS_LOG_(ZEL_LOGLEVEL_ERROR,
                "Send failed. Send buffer for async sender %p full: requested send capacity %zu (%zu old + "
                "%zu new) > "
                "max buffer size %zu.",
                (void*)sender, requested, old, added, (size_t)sender->maxBufferSize);
        ZelMutexUnlock(&sender->lock);
        return ZEL_FALSE;
    }
    /* Reserving always moves the block, so only when the bytes do not fit already. */
    if (old + added > ZelStringCapacity(&sender->buffer) && !ZelStringReserve(&sender->buffer, (uint32_t)(old + added)))
    {
        AS_LOG_(ZEL_LOGLEVEL_ERROR, "Send failed. String reserve for async sender %p buffer capacity %zu failed.",
                (void*)sender, old + added);
        ZelMutexUnlock(&sender->lock);
        return ZEL_FALSE;
    }
    for (uint32_t i = 0; i < count; ++i)
        ZelStringAppendCStrLen(&sender->buffer, (const char*)buffers[i].data, (uint32_t)buffers[i].length);
    AS_LOG_(ZEL_LOGLEVEL_DEBUG, "Adding %lu bytes to send buffer", (unsigned long)added);
    if (old != 0 || sender->listener == NULL)
    {
        ZelMutexUnlock(&sender->lock);
        return ZEL_TRUE;
    }
    sender->sendStartTime = ZelTimeGetCurrentMonotonicTime();
    if (!ArmWriting_(sender, "Send failed. "))
    {
        ZelStringClear(&sender->buffer);
        ZelMutexUnlock(&sender->lock);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&sender->lock);
    return ZEL_TRUE;
}

static void AsyncSenderSendReady(ZelSocketListener* listener, void* userData)
{
    ZelAsyncSender* sender = (ZelAsyncSender*)userData;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&sender->lock);
    ZelTime waited = sender->sendStartTime == ZEL_TIME_INFINITE ? 0 : now - sender->sendStartTime;
    if (waited < 0)
        waited = 0;
    if (sender->congestionStartTime != ZEL_TIME_INFINITE)
    {
        ZelTime congested = now - sender->congestionStartTime;
        AS_LOG_(ZEL_LOGLEVEL_INFO, "Socket congestion cleared after %lld.%06ld ms on socket %u", WholeMs_(congested),
                RestNs_(congested), SocketHandle_(listener));
        sender->congestionStartTime = ZEL_TIME_INFINITE;
    }
    size_t buffered = ZelStringLength(&sender->buffer);
    size_t sent = 0;
    ZelStatusCode status = ZEL_SOCKET_STATUS_OK;
    status = ZelSocketSend(listener->socket, sender->buffer.data, buffered, 0, &sent);
    /* The engine saw the socket writable, yet the kernel may still refuse for a moment (under
     * memory pressure, say). Closing then would drop a healthy connection and every byte buffered,
     * so the bytes wait for the next event instead. */
    if (status == ZEL_SOCKET_STATUS_WOULD_BLOCK)
    {
        status = ZEL_SOCKET_STATUS_OK;
        sent = 0;
    }
    AS_LOG_(ZEL_LOGLEVEL_SENT, "Send ready called after %lld.%06ld ms. Bytes sent: %lu, remaining: %lu",
            WholeMs_(waited), RestNs_(waited), (unsigned long)sent, (unsigned long)(buffered - sent));
    if (status != ZEL_SOCKET_STATUS_OK)
    {
        AS_LOG_(ZEL_LOGLEVEL_DEBUG, "Send %lu bytes to socket %u failed: %s", (unsigned long)buffered,
                SocketHandle_(listener), ZelSocketStatusName(status));
        int32_t was = sender->state;
        sender->state = ZEL_ASYNCSENDER_STATE_Closed;
        ZelMutexUnlock(&sender->lock);
        if (was != ZEL_ASYNCSENDER_STATE_Closed)
            DoClose(sender, listener, status);
        return;
    }
    AS_LOG_(ZEL_LOGLEVEL_SENT, "Sent %lu bytes (of %lu buffered) on async sender to socket %u", (unsigned long)sent,
            (unsigned long)buffered, SocketHandle_(listener));
    if (sent != 0)
        ZelStringErase(&sender->buffer, 0, (uint32_t)sent);
    ZelBool close = ZEL_FALSE;
    if (ZelStringLength(&sender->buffer) != 0)
    {
        if (!ZelSocketListenerSetNegativeCallback(listener, AsyncSenderSendBlocked,
                                                  ZEL_SOCKETLISTENER_CONDITION_Writable, sender))
            AS_LOG_(ZEL_LOGLEVEL_ERROR, "Error setting negative write callback for async sender on socket %u",
                    SocketHandle_(listener));
        sender->sendStartTime = now;
    }
    else
    {
        if (sender->state == ZEL_ASYNCSENDER_STATE_Closing)
        {
            sender->state = ZEL_ASYNCSENDER_STATE_Closed;
            close = ZEL_TRUE;
        }
        else
        {
            /* This is the engine thread running this very slot, so the change never waits. */
            ZelSocketListenerSetCallback(listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Writable, NULL);
        }
        sender->sendStartTime = ZEL_TIME_INFINITE;
    }
    ZelMutexUnlock(&sender->lock);
    if (close)
        DoClose(sender, listener, ZEL_SOCKET_STATUS_OK);
}

static void AsyncSenderSendBlocked(ZelSocketListener* listener, void* negativeUserData)
{
    ZelAsyncSender* sender = (ZelAsyncSender*)negativeUserData;
    ZelMutexLock(&sender->lock);
    if (sender->congestionStartTime == ZEL_TIME_INFINITE)
        sender->congestionStartTime = ZelTimeGetCurrentMonotonicTime();
    AS_LOG_(ZEL_LOGLEVEL_WARNING, "Socket %u congested, %lu bytes buffered", SocketHandle_(listener),
            (unsigned long)ZelStringLength(&sender->buffer));
    /* Once per arming: the next write re-arms it. */
    ZelSocketListenerSetNegativeCallback(listener, NULL, ZEL_SOCKETLISTENER_CONDITION_Writable, NULL);
    ZelMutexUnlock(&sender->lock);
}

ZelBool ZelAsyncSenderSetSocketListener(ZelAsyncSender* sender, ZelSocketListener* listener)
{
    ZelMutexLock(&sender->lock);
    ZelSocketListener* old = sender->listener;
    if (old == listener)
    {
        ZelMutexUnlock(&sender->lock);
        return ZEL_TRUE;
    }
    sender->congestionStartTime = ZEL_TIME_INFINITE;
    ZelMutexUnlock(&sender->lock);
    if (old != NULL)
        ZelSocketListenerSetCallback(old, NULL, ZEL_SOCKETLISTENER_CONDITION_Writable, NULL);

    ZelBool ok = ZEL_TRUE;
    ZelMutexLock(&sender->lock);
    sender->listener = listener;
    if (sender->state != ZEL_ASYNCSENDER_STATE_Closed && ZelStringLength(&sender->buffer) != 0 && listener != NULL)
        ok = ArmWriting_(sender, "");
    ZelMutexUnlock(&sender->lock);
    return ok;
}

ZelBool ZelAsyncSenderSetMaxBufferSize(ZelAsyncSender* sender, uint32_t size)
{
    ZelMutexLock(&sender->lock);
    sender->maxBufferSize = size;
    ZelBool ok = size < ZelStringCapacity(&sender->buffer) ? ZelStringReserve(&sender->buffer, size) : ZEL_TRUE;
    ZelMutexUnlock(&sender->lock);
    return ok;
}

void ZelAsyncSenderShutDown(ZelAsyncSender* sender)
{
    ZelMutexLock(&sender->lock);
    if (sender->state != ZEL_ASYNCSENDER_STATE_Open)
    {
        ZelMutexUnlock(&sender->lock);
        return;
    }
    if (ZelStringLength(&sender->buffer) != 0)
    {
        sender->state = ZEL_ASYNCSENDER_STATE_Closing;
        ZelMutexUnlock(&sender->lock);
        return;
    }
    sender->state = ZEL_ASYNCSENDER_STATE_Closed;
    ZelSocketListener* listener = sender->listener;
    ZelMutexUnlock(&sender->lock);
    DoClose(sender, listener, ZEL_SOCKET_STATUS_OK);
}

void ZelAsyncSenderClose(ZelAsyncSender* sender)
{
    ZelMutexLock(&sender->lock);
    int32_t was = sender->state;
    sender->state = ZEL_ASYNCSENDER_STATE_Closed;
    ZelStringClear(&sender->buffer);
    sender->sendStartTime = ZEL_TIME_INFINITE;
    ZelSocketListener* listener = sender->listener;
    ZelMutexUnlock(&sender->lock);
    if (was != ZEL_ASYNCSENDER_STATE_Closed)
        DoClose(sender, listener, ZEL_SOCKET_STATUS_OK);
}

uint32_t ZelAsyncSenderGetBufferedSize(ZelAsyncSender* sender)
{
    ZelMutexLock(&sender->lock);
    uint32_t size = ZelStringLength(&sender->buffer);
    ZelMutexUnlock(&sender->lock);
    return size;
}
