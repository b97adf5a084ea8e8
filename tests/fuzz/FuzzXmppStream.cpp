/* The XMPP stream with its connection, over a transport without sockets, fed arbitrary bytes. The
   first byte sets how the bytes are cut into reads. The connection has sent its stream header and
   takes whatever comes; SASL is allowed in the clear so that every mechanism's path is reached.
   Sends go nowhere; timers never fire. */
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelSignaling.h"
#include "tests/support/SocketlessTransport.h"
#include "transport/ZelTransportAddress.h"
#include "xmpp/ZelXmppSignalingConnection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelSignalingInitialize() && socketless::Start();
    socketless::State& fake = socketless::Get();
    /* The first byte picks the chunk size, the second the credential kind. */
    if (!started || size < 2)
        return 0;
    size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 16, 1, allocator);
    socketless::Transport transport;
    ZelXmppSignalingStack stack;
    ZelXmppSignalingStackConstruct(&stack, &timers, allocator);
    ZelTransportAddress address;
    ZelTransportAddressConstructFromString(&address, &transport.base, "127.0.0.1:5222", 14);
    ZelUri uri;
    ZelUriConstructCStr(&uri, "xmpp://localhost", allocator);
    ZelLoginCredentials credentials;
    ZelLoginCredentialsConstruct(&credentials, "alice@localhost", "secret1", data[0] % 6, "app", allocator);
    ZelXmppSignalingConnection connection;
    bool built = ZelXmppSignalingConnectionConstruct(&connection, NULL, NULL, &stack, &uri, &address, &credentials,
                                                     &timers, allocator) != NULL;
    if (built)
    {
        ZelXmppSignalingConnectionAllowUnencryptedAuth(&connection, ZEL_TRUE);
        ZelXmppSignalingStackStart(&stack);
        fake.connection = NULL;
        connection.interface.table->Login(&connection.interface);
        for (size_t at = 0; at < size && fake.connection != NULL; at += chunk)
            fake.receiver->plugIn->ProcessData(fake.receiver, fake.connection, fake.userData, data + at,
                                               size - at < chunk ? size - at : chunk, 0, NULL);
        ZelXmppSignalingStackStop(&stack);
        ZelXmppSignalingConnectionDestruct(&connection);
    }
    ZelXmppSignalingStackDestruct(&stack);
    ZelLoginCredentialsDestruct(&credentials);
    ZelUriDestruct(&uri);
    ZelTransportAddressDestruct(&address);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
