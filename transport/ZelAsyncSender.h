#ifndef TRANSPORT_ZELASYNCSENDER_H
#define TRANSPORT_ZELASYNCSENDER_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"
#include "transport/ZelSocketEngine.h"

/* Sends of a stream connection never block: bytes are appended to a bounded buffer that the
 * engine thread writes out whenever the socket is writable. */
typedef struct ZelAsyncSender ZelAsyncSender;

/* Status 0 is a normal close; otherwise the socket status of the failed write. */
typedef void (*ZelAsyncSenderCloseCallback)(ZelAsyncSender* sender, ZelStatusCode status);

enum
{
    ZEL_ASYNCSENDER_STATE_Open = 0,
    ZEL_ASYNCSENDER_STATE_Closing = 1, /* flush, then close */
    ZEL_ASYNCSENDER_STATE_Closed = 2
};

#define ZEL_ASYNCSENDER_DEFAULT_MAX_BUFFER_SIZE 0xA00000u

struct ZelAsyncSender
{
    ZelMutex lock;
    ZelString buffer; /* accepted and not yet sent, in order */
    uint32_t maxBufferSize;
    int32_t state;
    ZelSocketListener* listener; /* NULL while none is set */
    ZelAsyncSenderCloseCallback closeCallback;
    ZelTime sendStartTime;       /* when the buffered data started waiting; ZEL_TIME_INFINITE: none */
    ZelTime congestionStartTime; /* when the socket was first found not writable; ZEL_TIME_INFINITE: none */
    void* userData;
};

ZelAsyncSender* ZelAsyncSenderConstruct(ZelAsyncSender* sender, ZelSocketListener* listener,
                                        ZelAsyncSenderCloseCallback closeCallback, void* userData,
                                        ZelAllocator* allocator);
/* Closes as ZelAsyncSenderClose does, dropping what is still buffered. The listener must already
 * be out of its engine or the sender's callbacks must not be able to run any more. */
void ZelAsyncSenderDestruct(ZelAsyncSender* sender);
/* All or nothing: false, with nothing buffered, when the sender is not open or the buffer would
 * grow beyond its maximum. */
ZelBool ZelAsyncSenderSendMsg(ZelAsyncSender* sender, const ZelTransportBuffer* buffers, uint32_t count);
ZelBool ZelAsyncSenderSetSocketListener(ZelAsyncSender* sender, ZelSocketListener* listener);
ZelBool ZelAsyncSenderSetMaxBufferSize(ZelAsyncSender* sender, uint32_t size);
/* Graceful: closes once the buffer has been written. */
void ZelAsyncSenderShutDown(ZelAsyncSender* sender);
/* Immediate: buffered data is dropped. */
void ZelAsyncSenderClose(ZelAsyncSender* sender);
uint32_t ZelAsyncSenderGetBufferedSize(ZelAsyncSender* sender);

#endif
