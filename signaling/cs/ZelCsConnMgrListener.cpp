/*
 * Opens and closes the listening socket of one listener: start creates a socket on the transport
 * named by the listener's address and starts it with the listener's receiver, stop tears it down,
 * and destruct stops it before it frees the listener itself. The socket pointer doubles as the
 * running flag.
 */
#include "signaling/cs/ZelCsConnMgrListener.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/cs/ZelCsConnMgr.h"

#define LOG_(level, ...) ZEL_LOG(level, ZelCsConnMgrGetLogCategory(), __VA_ARGS__)

ZelBool ZelCsConnMgrListenerStart(ZelCsConnMgrListener* listener)
{
    ZelStatusCode status = 0;
    listener->socket = ZelTransportCreateSocket(listener->address.transport, &listener->address, &status);
    if (listener->socket == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ZelCsConnMgrListenerStart: Create socket failed for listener %p (statusCode=%d)",
             (void*)listener, (int)status);
        return ZEL_FALSE;
    }
    if (listener->precedence != -1 && !ZelTransportSocketSetDscp(listener->socket, listener->precedence))
        LOG_(ZEL_LOGLEVEL_WARNING,
             "ZelCsConnMgrListenerStart: could not set transport socket's precedence for listener %p",
             (void*)listener);
    ZelTransportSocketStart(listener->socket, listener->receiver, &status);
    return ZEL_TRUE;
}

void ZelCsConnMgrListenerStop(ZelCsConnMgrListener* listener)
{
    if (listener->socket == NULL)
        return;
    ZelTransportSocketStop(listener->socket);
    ZelTransportDestroySocket(listener->address.transport, listener->socket);
    // Lets a second stop, or a destruct after a stop, return early.
    listener->socket = NULL;
}

void ZelCsConnMgrListenerDestruct(ZelCsConnMgrListener* listener)
{
    if (listener == NULL)
        return;
    // Comes first because stopping still reads address.transport to destroy the socket.
    ZelCsConnMgrListenerStop(listener);
    ZelTransportAddressDestruct(&listener->address);
    ZelAllocatorDeallocate(listener->allocator, listener, sizeof *listener);
}
