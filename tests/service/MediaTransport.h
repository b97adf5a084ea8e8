#ifndef TESTS_SERVICE_MEDIATRANSPORT_H
#define TESTS_SERVICE_MEDIATRANSPORT_H

/* The UDP transport that media candidates name, on a socket loop of the caller's, registered with
   the default transport manager as an endpoint registers it: the client core builds its addresses on
   it and the Jingle translation finds it by name. Stop it before its loop stops. */
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTransportManager.h"
#include "transport/ZelUdpTransport.h"

namespace service
{

struct MediaTransport
{
    ZelUdpTransport udp;
    bool built = false, registered = false;

    bool Start(ZelSocketTimerLoop* loop)
    {
        built = ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(loop), ZelAllocatorGetDefault()) !=
                nullptr;
        registered = built && ZelTransportManagerRegisterTransport(ZelTransportManagerGetDefault(),
                                                                   ZelUdpTransportGetTransport(&udp));
        return registered;
    }

    void Stop()
    {
        if (registered)
            ZelTransportManagerUnregisterTransport(ZelTransportManagerGetDefault(), ZelUdpTransportGetTransport(&udp));
        if (built)
            ZelUdpTransportDestruct(&udp);
        built = registered = false;
    }
};

} // namespace service

#endif
