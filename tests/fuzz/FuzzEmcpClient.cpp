/* Message texts into the EMCP client's processing, on a connection without transport: the first byte
   picks whether the text comes from the manager's contact or from a connection no contact has taken. */
#include "signaling/cs/ZelCsEmcpClient.h"

#include "Zel/Os/ZelTimerLoop.h"

namespace
{
ZelCsEmcpClientCallbacks Handlers_()
{
    ZelCsEmcpClientCallbacks t;
    t.StartUpdates = [](ZelCsEmcpClient* c, void*, const ZelCsEmcpClientCommand* cmd) {
        ZelCsEmcpClientSendStartUpdatesResponse(c, cmd, ZEL_FALSE);
    };
    t.JoinConf = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*, const ZelString*, const ZelString*, ZelBool,
                    const ZelString*, const ZelString*, const ZelString*, const ZelDataBuffer*) {};
    t.LeaveConf = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*) {};
    t.StartRing = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*, const ZelString*, uint32_t,
                     const ZelDataBuffer*) {};
    t.StopRing = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*) {};
    t.StartAlert = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*, const ZelString*, const ZelDataBuffer*) {};
    t.StopAlert = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*, uint32_t) {};
    t.EndpointStatus = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*) {};
    t.AppMsg = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*, const ZelDataBuffer*) {};
    t.Reset = [](ZelCsEmcpClient*, void*, const ZelCsEmcpClientCommand*, uint32_t) {};
    t.JoinAck = [](ZelCsEmcpClient*, void*, void*, ZelBool, uint32_t, const ZelString*, const ZelString*,
                   const ZelString*) {};
    t.ExitAck = [](ZelCsEmcpClient*, void*, void*, ZelBool) {};
    t.HeartbeatAck = [](ZelCsEmcpClient*, void*, void*, ZelBool, uint32_t) {};
    t.EndpointChangedAck = [](ZelCsEmcpClient*, void*, void*, ZelBool, uint32_t) {};
    t.AppEventAck = [](ZelCsEmcpClient*, void*, void*, ZelBool, uint32_t) {};
    t.ConnCheckAck = [](ZelCsEmcpClient*, void*, void*, ZelBool, const ZelString*, const ZelString*) {};
    t.Connect = [](ZelCsEmcpClient*, void*, const ZelString*, const ZelString*, const ZelString*, ZelBool) {};
    return t;
}

struct World
{
    ZelTimerManager timers;
    ZelCsEmcpClient client;
    ZelCsContactMgrContact* contact = nullptr;
    ZelCsConnMgrConn* connection = nullptr;
    bool ready = false;

    World()
    {
        if (!ZelCsEmcpInitialize() || !ZelCsContactMgrInitialize())
            return;
        ZelTimerManagerConstruct(&timers, 16, 1, ZelMallocAllocatorGetDefault());
        ZelString ep, qm;
        ZelStringConstructCStr(&ep, "ep-1", ZelMallocAllocatorGetDefault());
        ZelStringConstructCStr(&qm, "QuiloManager", ZelMallocAllocatorGetDefault());
        ZelCsEmcpClientCallbacks handlers = Handlers_();
        if (ZelCsEmcpClientConstruct(&client, NULL, &ep, &timers, 1, ZelThreadGetNormalPriority(), NULL, -1, ZEL_FALSE,
                                     &handlers, NULL) == NULL)
            return;
        ZelCsEmcpClientStart(&client);
        contact = ZelCsContactMgrNewContact(&client.contactMgr, &qm, 0, &client);
        client.qmContact = contact != NULL ? ZelCsContactMgrContactAddRef(contact) : NULL;
        static const ZelCsConnMgrCallbacks none = {[](ZelCsConnMgrConn*, void*) {}, [](ZelCsConnMgrConn*, void*) {},
                                                   [](ZelCsConnMgrConn*, void*, const uint8_t*, uint32_t) {}};
        connection = ZelCsConnMgrConnCreate(1, &timers, 0, 1, &client.contactMgr.connMgr, NULL, &none,
                                            ZelMallocAllocatorGetDefault());
        ZelStringDestruct(&ep);
        ZelStringDestruct(&qm);
        ready = contact != NULL && connection != NULL;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (!world.ready || size == 0 || size > UINT32_MAX)
        return 0;
    ZelCsEmcpClientProcessMsg(&world.client, (data[0] & 1) ? world.contact : NULL, world.connection,
                              reinterpret_cast<const char*>(data) + 1, (uint32_t)(size - 1));
    return 0;
}
