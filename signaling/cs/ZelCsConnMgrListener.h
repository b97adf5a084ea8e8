#ifndef SIGNALING_CS_ZELCSCONNMGRLISTENER_H
#define SIGNALING_CS_ZELCSCONNMGRLISTENER_H

#include "transport/ZelPointerList.h"
#include "transport/ZelTransportAddress.h"

/* A listening socket of the connection manager; its address names the transport it listens on. */
typedef struct ZelCsConnMgrListener
{
    ZelTransportSocket* socket; /* NULL while not started */
    ZelTransportAddress address;
    ZelTransportReceiver* receiver;
    ZelAllocator* allocator;
    int32_t precedence; /* -1 for none */
    ZelPointerListNode* node;
} ZelCsConnMgrListener;

ZelBool ZelCsConnMgrListenerStart(ZelCsConnMgrListener* listener);
void ZelCsConnMgrListenerStop(ZelCsConnMgrListener* listener);
void ZelCsConnMgrListenerDestruct(ZelCsConnMgrListener* listener);

#endif
