#ifndef TESTS_SUPPORT_SCIPLOOPBACKUSER_H
#define TESTS_SUPPORT_SCIPLOOPBACKUSER_H

/* A SCIP signaling user named name@127.0.0.1 over TCP, listening on a loopback port of its own and
 * started: what the tests' SCIP peers and conference router stand on. */
#include "Zel/Os/ZelAllocator.h"
#include "signaling/ZelScipSignalingStack.h"
#include "transport/ZelTransportAddress.h"

namespace e2e
{

/* The started user, or nullptr (with *user set to what was made, for the caller to take down). */
inline ZelScipSignalingUser* StartLoopbackScipUser(ZelTransport* tcp, ZelTimerManager* timers, const char* name,
                                                   ZelScipSignalingUser** user)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelScipUri uri;
    if (ZelScipUriConstruct(&uri, name, "127.0.0.1", 0, "TCP", a) == nullptr)
        return nullptr;
    *user = ZelScipSignalingUserCreate(ZelUriGetCStr(&uri.uri), timers, a);
    ZelTransportAddress local;
    ZelTransportAddressConstructFromString(&local, tcp, "127.0.0.1:0", 11);
    const bool listening = *user != nullptr && ZelScipSignalingStackAddListener(*user, &uri, &local);
    ZelTransportAddressDestruct(&local);
    ZelScipUriDestruct(&uri);
    return listening && ZelScipSignalingUserStart(*user) ? *user : nullptr;
}

} // namespace e2e

#endif
