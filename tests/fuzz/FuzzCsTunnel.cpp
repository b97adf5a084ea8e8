/* Bytes from the proxy tunnel server into the tunnel transport's connections: the first byte picks a
   connection waiting for the open reply or one already open, and where the rest is split. */
#include "signaling/cs/ZelCsQuiloProxyTcpTransport.h"
#include "web/ZelCsQuiloProxy.h"
#include "web/tests/FakeStreamTransport.h"

#include <string.h>

namespace
{
struct Sink
{
    ZelTransportReceiver receiver;
};

const ZelTransportReceiverPlugIn kUpper = {
    [](ZelTransportReceiver*, ZelTransportSocket*, ZelTransportConnection*, ZelTransport*) -> void* { return NULL; },
    nullptr,
    nullptr,
    [](ZelTransportReceiver*, ZelTransportConnection*, void*, uint8_t, ZelStatusCode) {},
    [](ZelTransportReceiver*, ZelTransportConnection*, void*, ZelStatusCode) {},
    [](ZelTransportReceiver*, ZelTransportConnection* c, void*, const uint8_t*, size_t, uint8_t,
       const ZelSocketPacketInfo*) { ZelTransportConnectionSend(c, "x", 1); },
    nullptr,
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelCsQuiloProxyInitialize();
    if (!started || size == 0)
        return 0;
    FakeTransport fake;
    ZelString proxy;
    ZelStringConstructCStr(&proxy, "proxy.example:443", ZelMallocAllocatorGetDefault());
    ZelCsQuiloProxyTcpTransport transport;
    if (ZelCsQuiloProxyTcpTransportConstruct(&transport, NULL, fake.Get(), 0, 0, NULL, &proxy,
                                             ZelMallocAllocatorGetDefault()) == NULL)
        return 0;
    ZelTransport* tunnel = ZelCsQuiloProxyTcpTransportGetTransport(&transport);
    ZelTransportAddress local, remote;
    ZelTransportAddressConstruct(&local, tunnel);
    ZelTransportSocket* socket = ZelTransportCreateSocket(tunnel, &local, NULL);
    Sink sink = {{&kUpper}};
    ZelTransportSocketStart(socket, &sink.receiver, NULL);
    ZelTransportAddressConstructFromString(&remote, tunnel, "target.example:1", 16);
    ZelTransportConnection* connection = ZelTransportSocketCreateConnection(socket, &remote, NULL, NULL, NULL);
    if (connection != NULL)
    {
        FakeConnection* link = fake.Last();
        std::string opened("ZE\0\0\0\0\0\x10\0\0\x4e\x2a\0\0\0\0\0\0\0\0\0\0\0\0", 24); /* 20010 */
        if (data[0] & 1)
            fake.Deliver(link, opened);
        size_t split = size > 1 ? data[0] % size : 0;
        std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
        fake.Deliver(link, rest.substr(0, split));
        fake.Deliver(link, rest.substr(split < rest.size() ? split : rest.size()));
        ZelTransportSocketDestroyConnection(socket, connection);
    }
    ZelTransportAddressDestruct(&remote);
    ZelTransportAddressDestruct(&local);
    ZelTransportSocketStop(socket);
    ZelTransportDestroySocket(tunnel, socket);
    ZelCsQuiloProxyTcpTransportDestruct(&transport);
    ZelStringDestruct(&proxy);
    return 0;
}
