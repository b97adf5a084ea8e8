/* Room-media conf and state iqs over arbitrary bytes into a membership waiting for its conference.
   The stream is not connected, so what the membership sends is refused. Byte 0: bit 0 through the
   service's iq routing (with its sender check) or straight to the membership; the rest is the iq. */
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "tests/fuzz/FuzzXmppUnconnected.h"
#include "xmpp/ZelXmppMembership.h"
#include "xmpp/ZelXmppService.h"

#include <stdlib.h>

namespace
{
ZelXmppService* gService;

ZelXmppService* Service_()
{
    if (gService != NULL)
        return gService;
    gService = fuzzxmpp::CreateService("alice@localhost");
    return gService;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzzxmpp::Initialize();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    ZelXmppService* s = Service_();
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSignalingUser* user = ZelXmppServiceGetUserInterface(s);
    ZelSignalingMembership* m = user->table->CreateMembership(user, "room@localhost");
    if (m == NULL)
        abort();
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    /* as if the start had gone out: the conference is awaited */
    ZelMutexLock(&x->lock);
    x->sessionState = ZEL_XMPP_SESSION_GETTINGCONF;
    ZelStringAssignCStr(&x->occupantJid, "room@localhost/alice");
    ZelMutexUnlock(&x->lock);
    ZelSharedPtr* iq = ZelXmppClientIqParse(data + 1, size - 1, 0, a);
    if (iq != NULL)
    {
        if ((data[0] & 1) != 0)
        {
            ZelSharedPtr response;
            if (ZelXmppIqConstruct(&response, "1", 2, a) != NULL)
            {
                s->handlers.table->ProcessIq(&s->handlers, iq, &response);
                ZelSharedPtrDestruct(&response);
            }
        }
        else if (const ZelSharedPtr* payload = ZelXmppIqGetPayload(iq))
        {
            if (const ZelSharedPtr* conf = ZelXmppIqPayloadGetMediaConference(payload))
                ZelXmppMembershipProcessConference(x, conf);
            else if (const ZelSharedPtr* state = ZelXmppIqPayloadGetMediaState(payload))
                ZelXmppMembershipProcessMediaState(x, state);
        }
        ZelXmppClientIqDelete(iq);
    }
    m->table->Stop(m);
    ZelXmppMembershipRelease(x);
    ZelXmppServiceStop(s);
    ZelXmppServiceStart(s);
    return 0;
}
