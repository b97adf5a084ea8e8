/* A protocol stack over a transport without sockets, fed arbitrary bytes. The first byte picks
   datagram processing or a stream connection; on a stream the second byte sets how the bytes
   are cut into reads. Sends go nowhere; timers never fire. */
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelSignaling.h"
#include "signaling/tests/EnvelopeProtocol.h"
#include "tests/support/SocketlessTransport.h"
#include "transport/ZelTransportAddress.h"

#include <string.h>

namespace
{

// Builds a new stack, protocol, timer manager and transport for each input and plays the socket's
// part itself: it takes the receiver from the shared socketless state and hands it the bytes, as
// one datagram or as a series of stream reads. A request that gets through comes back to Answer_,
// which passes no response message for an odd id and an "ok" message for an even one. The receiver
// is used only after the listener is added and the stack started.
void Answer_(ZelProtocolStack*, ZelRemoteEntity* remote, ZelTransaction* t, ZelTransactionMessage* m, void*)
{
    /* Every other request is declined, the rest answered. */
    if (envelope::Message::Of(m)->id & 1)
    {
        ZelRemoteEntitySendResponse(remote, NULL, t);
        return;
    }
    envelope::Message response(false, "ok");
    ZelRemoteEntitySendResponse(remote, &response.base, t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelSignalingInitialize() && socketless::Start();
    socketless::State& fake = socketless::Get();
    if (!started || size < 2)
        return 0;
    bool stream = data[0] & 1;
    // Gives reads of 1 to 64 bytes: a second byte of 130 leaves 2 after the modulo, so reads are 3
    // bytes long and 8 bytes arrive as 3, 3 and 2.
    size_t chunk = 1 + data[1] % 64;
    // Both leading bytes are taken off in datagram mode too, so the payload starts at the same
    // place in either mode.
    data += 2;
    size -= 2;

    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 16, 1, allocator);
    socketless::Transport transport;
    transport.stream = stream;
    ZelQuiloProtocol protocol;
    ZelQuiloProtocolConstruct(&protocol, envelope::Handler(false), allocator);
    protocol.maxStreamPacket = 4096;
    ZelProtocolStack stack;
    ZelProtocolStackConstruct(&stack, &protocol.base, &timers, NULL, allocator);
    // Set before the stack starts, so that it is in place for the first request.
    stack.requestCallback = Answer_;
    ZelProtocolStackConfig config;
    ZelProtocolStackConfigConstructDatagram(&config);
    config.packetDelay = 0;
    ZelProtocolStackAddTransport(&stack, &transport.base, &config);
    ZelTransportAddress local;
    // The last argument is the length of the text, 15 characters here and 14 for the source below;
    // it has to change with the address.
    ZelTransportAddressConstructFromString(&local, &transport.base, "127.0.0.1:40000", 15);
    ZelProtocolStackAddListener(&stack, "fuzz:local", &transport.base, &local);
    ZelProtocolStackStart(&stack);

    ZelTransportAddress source;
    ZelTransportAddressConstructFromString(&source, &transport.base, "127.0.0.1:5000", 14);
    if (!stream)
    {
        // The copy supplies the NUL, while the size passed on does not count it.
        std::string text(reinterpret_cast<const char*>(data), size); /* datagrams arrive NUL-terminated */
        fake.receiver->plugIn->ProcessPacket(fake.receiver, &fake.socket,
                                             reinterpret_cast<const uint8_t*>(text.c_str()), text.size(),
                                             &transport.base, &source, NULL);
    }
    else
    {
        ZelTransportConnection* c = socketless::NewConnection();
        // The returned pointer identifies the connection to the receiver and goes back to it with
        // each read. NULL means the connection was not taken, and then it is deleted here;
        // otherwise this function leaves it alone.
        void* user = fake.receiver->plugIn->NewConnection(fake.receiver, &fake.socket, c, &transport.base);
        if (user == NULL)
            socketless::DeleteConnection(c);
        else
            for (size_t at = 0; at < size; at += chunk)
                fake.receiver->plugIn->ProcessData(fake.receiver, c, user, data + at,
                                                   size - at < chunk ? size - at : chunk, 0, NULL);
    }
    ZelTransportAddressDestruct(&source);
    ZelTransportAddressDestruct(&local);
    // The stack was given pointers to the protocol, the timers and the transport, so it goes
    // before the timer manager and while the other two still exist.
    ZelProtocolStackDestruct(&stack);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
