/* Arbitrary datagrams delivered to a host candidate of a checking ICE instance, as its socket
   delivers them: requests are checked and answered, learnt sources are bounded, anything else is
   filtered before it could reach the owner. The length picks one of a few sources, so that the
   corpus of check requests stays valid as it is. Every source is a loopback address: answers go back
   to it, and no answer may leave the machine. */
#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "transport/ZelSocketTimerLoop.h"
#include "transport/ZelStunEndpoint.h"
#include "transport/ZelUdpTransport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

ZelBool Packet_(ZelIceMediaStream*, uint32_t, const void*, uint32_t, const ZelSocketAddress*, const void*)
{
    return ZEL_TRUE;
}

/* One agent for the whole run, checking towards a remote that never answers. */
struct Agent_
{
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelSharedPtr session;
    ZelIceMediaStream stream;
    ZelTransportAddress sources[3];

    Agent_()
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        if (!ZelTransportInitialize() || !ZelStunModuleInitialize() || !ZelIceModuleInitialize() ||
            !ZelSocketTimerLoopConstruct(&loop, "FuzzIce", 0, a) ||
            !ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), a) ||
            !ZelIceMultimediaSessionCreate(&session, ZelSocketTimerLoopGetTimerManager(&loop), a))
            abort();
        /* The credentials of the check-request corpus. */
        ZelIceMultimediaSession* s = static_cast<ZelIceMultimediaSession*>(session.object);
        ZelStringAssignCStr(&s->ufrag, "locl");
        ZelStringAssignCStr(&s->password, "localpassword012345678");
        ZelTransport* transport = ZelUdpTransportGetTransport(&udp);
        ZelVector<ZelTransportAddress> interfaces;
        ZelVectorConstructDefault(&interfaces, a);
        ZelTransportAddress loopback;
        ZelTransportAddressConstructFromString(&loopback, transport, "127.0.0.1", 9);
        ZelVector_ZelTransportAddressPushBack(&interfaces, &loopback);
        if (!ZelIceMediaStreamConstruct(&stream, 1, &session, &interfaces, NULL, Packet_, NULL, NULL, a))
            abort();
        ZelSharedPtr handle;
        ZelSharedPtrConstructDefault(&handle);
        ZelString ufrag, password;
        ZelStringConstructCStr(&ufrag, "rmte", a);
        ZelStringConstructCStr(&password, "remotepassword01234567", a);
        const char* texts[3] = {"127.0.0.1:9", "127.0.0.1:7", "127.0.0.2:4000"};
        for (int i = 0; i < 3; ++i)
        {
            ZelSocketAddress address;
            ZelSocketAddressConstructFromString(&address, texts[i]);
            ZelTransportAddressConstructFromSocketAddress(&sources[i], transport, &address);
        }
        ZelVector<ZelTransportAddress> remotes;
        ZelVectorConstructDefault(&remotes, a);
        ZelTransportAddress remote;
        ZelTransportAddressConstructCopy(&remote, &sources[0]);
        ZelTransportAddressSetFoundation(&remote, "R1", a);
        remote.priority = 0x7EFFFFFF;
        remote.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        ZelVector_ZelTransportAddressPushBack(&remotes, &remote);
        if (!ZelIceMediaStreamStartAddressGathering(&stream, &handle, NULL, NULL, NULL) ||
            !ZelIceMediaStreamSetRemoteIceState(&stream, &ufrag, &password, ZEL_FALSE, ZEL_FALSE, &handle) ||
            !ZelIceMediaStreamSetRemoteAddresses(&stream, 1, &handle, &remotes) ||
            !ZelIceMediaStreamStartConnectivityChecking(&stream, &handle, NULL, NULL))
            abort();
        ZelTransportAddressDestruct(&remote);
        ZelTransportAddressDestruct(&loopback);
        ZelVectorDestruct(&remotes);
        ZelVectorDestruct(&interfaces);
        ZelStringDestruct(&ufrag);
        ZelStringDestruct(&password);
        ZelSharedPtrDestruct(&handle);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Agent_* agent = new Agent_();
    if (size > 1500)
        return 0;
    ZelIceMediaStreamDeliverDatagram_(&agent->stream, 1, data, size, &agent->sources[size % 3]);
    return 0;
}
