/* A server-role SCIP signaling stack fed arbitrary bytes. The first byte picks the road: a SCIP
   protocol stream on a connection of a transport without sockets (the second byte sets how the
   bytes are cut into reads), or a packet parsed and handed to ZelScipProtocolProcessMessage for a
   remote. A registration listener accepts every register and routes to any registered user, so
   that requests reach registrations, relaying and subscriptions. Every input also goes through
   the packet-line masking, which must keep its length. */
#include "Zel/Os/ZelTimer.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelScipServerSignalingConnector.h"
#include "signaling/ZelScipSignalingStack.h"
#include "tests/support/SocketlessTransport.h"
#include "transport/ZelTransportAddress.h"

#include <stdlib.h>

#include <string>

namespace
{

ZelScipRegistrationInterface* gLast_ = NULL;

int32_t Authorize_(ZelScipRegistrationListener*, ZelScipRegistrationInterface* registration,
                   const ZelLoginCredentials* credentials, ZelString* userId, ZelLoginTokens*)
{
    gLast_ = registration;
    ZelStringAssign(userId, &credentials->userName);
    return ZelStringLength(&credentials->userName) > 0 ? 0 : 1;
}

const ZelScipRegistrationListenerTable kListener_ = {
    Authorize_,
    [](ZelScipRegistrationListener*, ZelScipRegistrationInterface*, const ZelString*) {},
    [](ZelScipRegistrationListener*, ZelScipRegistrationInterface*, const ZelString*, const ZelString*,
       ZelScipRegistrationInterface** target) -> ZelBool
    {
        *target = gLast_;
        return gLast_ != NULL;
    },
    [](ZelScipRegistrationListener*, ZelScipRegistrationInterface*, const ZelString*) {},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = ZelScipSignalingInitialize() && socketless::Start();
    static ZelScipRegistrationListener listener = {&kListener_};
    socketless::State& fake = socketless::Get();
    if (!started || size < 2)
        return 0;
    const uint8_t road = data[0] % 2;
    const size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    ZelAllocator* allocator = ZelAllocatorGetDefault();
    ZelTimerManager timers;
    ZelTimerManagerConstruct(&timers, 16, 1, allocator);
    ZelScipSignalingStack stack;
    if (ZelScipSignalingStackConstructServer(&stack, &timers, allocator) == NULL)
    {
        ZelTimerManagerDestruct(&timers);
        return 0;
    }
    gLast_ = NULL;
    stack.protocol.base.maxStreamPacket = 4096;
    ZelScipSignalingStackSetRegistrationListener(&stack, &listener);
    socketless::Transport transport;
    transport.stream = true;
    ZelScipUri uri;
    ZelScipUriConstruct(&uri, NULL, "127.0.0.1", 40000, "TCP", allocator);
    ZelTransportAddress local;
    ZelTransportAddressConstructFromString(&local, &transport.base, "127.0.0.1:40000", 15);
    ZelScipSignalingStackListen(&stack, &uri, &local);
    ZelScipSignalingStackStart(&stack);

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
    else
    {
        void* packet = ZelScipProtocolParsePacket(&stack.protocol.base, text.c_str(), text.size());
        ZelRemoteEntity* remote =
            packet != NULL ? ZelProtocolStackGetRemote(&stack.protocolStack, "scip:peer@127.0.0.1", &transport.base,
                                                       &local)
                           : NULL;
        if (remote != NULL)
        {
            ZelScipProtocolProcessMessage(&stack.protocol.base, remote, packet);
            ZelRemoteEntityDelete(remote);
        }
        if (packet != NULL)
            ZelScipProtocolDeletePacket(&stack.protocol.base, packet);
    }
    ZelString masked;
    ZelStringConstructDefault(&masked, allocator);
    if (ZelScipProtocolRedact(&stack.protocol.base, text.c_str(), text.size(), &masked) &&
        ZelStringLength(&masked) != text.size())
        abort();
    ZelStringDestruct(&masked);

    ZelScipSignalingStackStop(&stack);
    ZelTransportAddressDestruct(&local);
    ZelScipUriDestruct(&uri);
    ZelScipSignalingStackDestruct(&stack);
    ZelTimerManagerDestruct(&timers);
    return 0;
}
