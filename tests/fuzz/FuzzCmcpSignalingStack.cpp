/* A CMCP signaling stack fed arbitrary bytes. The first byte picks the road: a CMCP protocol
   stream on a connection of a transport without sockets (the second byte sets how the bytes are
   cut into reads), a packet parsed and handed to ZelCmcpProtocolProcessMessage for a tunnel
   remote, or a tunnel packet. A conference handler accepts every command, so that requests reach
   the dialogs; the carrier reports every packet delivered once the input is spent. */
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelCmcpServerConference.h"
#include "signaling/ZelCmcpSignalingStack.h"
#include "signaling/ZelRemoteEntity.h"
#include "tests/support/SocketlessTransport.h"
#include "transport/ZelTransportAddress.h"

#include <string>
#include <utility>
#include <vector>

namespace
{

std::vector<std::pair<ZelCmcpCarrierCompletion, void*>> gPending_;

ZelBool Send_(ZelCmcpCarrier*, const char*, const char*, size_t, ZelCmcpCarrierCompletion completion,
              void* context)
{
    gPending_.emplace_back(completion, context);
    return ZEL_TRUE;
}

int32_t Accept_(ZelCmcpConferenceHandler*, ZelCmcpConferenceCreateParams*, ZelCmcpServerConferenceInterface*)
{
    return 0;
}

const ZelCmcpConferenceHandlerOps kHandlerOps_ = {
    Accept_,
    [](ZelCmcpConferenceHandler*, const ZelSharedPtr*, const ZelCmcpConferenceProfile*) -> int32_t
    { return 0; },
    [](ZelCmcpConferenceHandler*, const ZelSharedPtr*) -> int32_t { return 0; },
    [](ZelCmcpConferenceHandler*, void*, const ZelString*, const ZelString*, const ZelString*,
       const ZelString*, const ZelString*) -> int32_t { return 0; },
    [](ZelCmcpConferenceHandler*, const ZelString*, const ZelString*, const ZelString*, const ZelString*,
       const ZelString*) -> int32_t { return 0; },
    [](ZelCmcpConferenceHandler*, const ZelString*, const ZelString*, const ZelString*) -> int32_t
    { return 3; },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelCmcpInitialize() && socketless::Start();
    static ZelRefCounted carrierCount;
    static const ZelCmcpCarrierOps carrierOps = {Send_, NULL};
    static ZelCmcpCarrier carrier = {ZelRefCountedConstruct(&carrierCount, [](ZelRefCounted*) {}),
                                     &carrierOps};
    static ZelCmcpConferenceHandler handler = {&kHandlerOps_};
    socketless::State& fake = socketless::Get();
    if (!started || size < 2)
        return 0;
    const uint8_t road = data[0] % 3;
    const size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 16, 1, allocator);
    ZelCmcpSignalingStack stack;
    if (ZelCmcpSignalingStackConstruct(&stack, &timers, allocator) == NULL)
    {
        ZelTimerManagerDestruct(&timers);
        return 0;
    }
    stack.protocol.base.maxStreamPacket = 4096;
    ZelCmcpManagerSetConferenceHandler(&stack.manager, &handler, NULL);
    ZelUri name;
    if (ZelUriConstructCStr(&name, "fuzz:local", allocator) != NULL)
    {
        ZelCmcpSignalingStackAddListener(&stack, &name);
        ZelUriDestruct(&name);
    }
    socketless::Transport transport;
    transport.stream = true;
    ZelProtocolStackConfig config;
    ZelProtocolStackConfigConstructStream(&config);
    config.packetDelay = 0;
    ZelProtocolStackAddTransport(&stack.protocolStack, &transport.base, &config);
    ZelTransportAddress local;
    ZelTransportAddressConstructFromString(&local, &transport.base, "127.0.0.1:40000", 15);
    ZelProtocolStackAddListener(&stack.protocolStack, "fuzz:local", &transport.base, &local);
    ZelCmcpSignalingStackStart(&stack);

    const std::string text(reinterpret_cast<const char*>(data), size); /* packets arrive NUL-terminated */
    if (road == 0)
    {
        ZelTransportConnection* c = socketless::NewConnection();
        void* user = fake.receiver->plugIn->NewConnection(fake.receiver, &fake.socket, c, &transport.base);
        if (user == NULL)
            socketless::DeleteConnection(c);
        else
            for (size_t at = 0; at < size; at += chunk)
                fake.receiver->plugIn->ProcessData(fake.receiver, c, user, data + at,
                                                   size - at < chunk ? size - at : chunk, 0, NULL);
    }
    else if (road == 1)
    {
        void* packet = ZelCmcpProtocolParsePacket(&stack.protocol.base, text.c_str(), text.size());
        ZelRemoteEntity* remote =
            packet != NULL ? ZelProtocolStackGetRemoteByTunnel(&stack.protocolStack, "fuzz:peer", &carrier)
                           : NULL;
        if (remote != NULL)
        {
            ZelCmcpProtocolProcessMessage(&stack.protocol.base, remote, packet);
            ZelRemoteEntityDelete(remote);
        }
        if (packet != NULL)
            ZelCmcpProtocolDeletePacket(&stack.protocol.base, packet);
    }
    else
        ZelCmcpSignalingStackProcessPacketFromTunnel(&stack, text.c_str(), &carrier);

    ZelCmcpSignalingStackStop(&stack);
    /* Delivered after the fact, as a carrier on its own thread would report. */
    while (!gPending_.empty())
    {
        std::pair<ZelCmcpCarrierCompletion, void*> done = gPending_.back();
        gPending_.pop_back();
        done.first(done.second, ZEL_TRUE);
    }
    ZelTransportAddressDestruct(&local);
    ZelCmcpSignalingStackDestruct(&stack);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
