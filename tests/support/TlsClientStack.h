#ifndef QUILO_TESTS_SUPPORT_TLSCLIENTSTACK_H
#define QUILO_TESTS_SUPPORT_TLSCLIENTSTACK_H

/* The layers an end-to-end test's client runs on, as the engine builds them: a socket timer loop,
 * the TCP transport on it and the TLS transport over that, with one client socket and connection.
 * A fixture derives from it, calls Build in SetUp and DropSocket then Destroy in TearDown. */

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelThread.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelTcpTransport.h"
#include "transport/ZelTransport.h"
#include "web/ZelCsTls.h"
#include "web/ZelCsTlsTransport.h"

namespace e2e
{

struct TlsClientStack
{
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelCsTlsTransport tls;
    bool started = false, loopBuilt = false, tcpBuilt = false, tlsBuilt = false;
    ZelTransport* transport = nullptr; /* the one the socket belongs to: TLS unless a test says TCP */
    ZelTransportSocket* socket = nullptr;
    ZelTransportConnection* connection = nullptr;

    /* Builds the layers bottom up; answers nullptr, or the step that failed. */
    const char* Build(ZelAllocator* allocator)
    {
        if (!(started = ZelCsTlsInitialize()))
            return "ZelCsTlsInitialize";
        if (!(loopBuilt = ZelSocketTimerLoopConstruct(&loop, "Sockets-0", ZelThreadGetNormalPriority(),
                                                      allocator) != nullptr))
            return "ZelSocketTimerLoopConstruct";
        if (!(tcpBuilt = ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop),
                                                  allocator) != nullptr))
            return "ZelTcpTransportConstruct";
        if (!(tlsBuilt =
                  ZelCsTlsTransportConstruct(&tls, NULL, ZelTcpTransportGetTransport(&tcp),
                                             ZelSocketTimerLoopGetTimerManager(&loop), allocator) != nullptr))
            return "ZelCsTlsTransportConstruct";
        transport = &tls.base;
        return nullptr;
    }

    void DropSocket()
    {
        if (connection != nullptr)
            ZelTransportSocketDestroyConnection(socket, connection);
        connection = nullptr;
        if (socket != nullptr)
        {
            ZelTransportSocketStop(socket);
            ZelTransportDestroySocket(transport, socket);
        }
        socket = nullptr;
    }

    void Destroy()
    {
        if (tlsBuilt)
            ZelCsTlsTransportDestruct(&tls);
        /* Connections finishing their close on the loop are done once its thread stops. */
        if (loopBuilt)
            ZelSocketTimerLoopStop(&loop);
        if (tcpBuilt)
            ZelTcpTransportDestruct(&tcp);
        if (loopBuilt)
            ZelSocketTimerLoopDestruct(&loop);
        if (started)
            ZelCsTlsUninitialize();
        started = loopBuilt = tcpBuilt = tlsBuilt = false;
    }
};

} // namespace e2e

#endif
