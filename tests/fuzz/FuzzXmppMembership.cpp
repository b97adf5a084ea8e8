/* Room presences and invitations over arbitrary bytes into a room membership in each of the states
   a stream alone can put it in. The stream is not connected, so what the membership sends is
   refused. Byte 0: bits 0-1 the membership (being created, discovering an existing room, invited),
   bit 2 a presence to the membership or a message through the service; the rest is the stanza. */
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "tests/fuzz/FuzzXmppUnconnected.h"
#include "xmpp/ZelXmppMembership.h"
#include "xmpp/ZelXmppService.h"

#include <stdlib.h>

namespace
{
void Invited_(ZelSignalingInvitationListener*, ZelSignalingMembership*, const ZelRoomProperties*, const ZelContact*,
              const char*)
{
}
const ZelSignalingInvitationListenerTable kInvitations = {Invited_};
ZelSignalingInvitationListener gInvitations = {&kInvitations};

ZelXmppService* gService;

ZelXmppService* Service_()
{
    if (gService != NULL)
        return gService;
    gService = fuzzxmpp::CreateService("alice@localhost");
    ZelSignalingUser* user = ZelXmppServiceGetUserInterface(gService);
    user->table->SetInvitationListener(user, &gInvitations);
    return gService;
}

ZelSignalingMembership* Membership_(ZelXmppService* s, int kind)
{
    ZelSignalingUser* user = ZelXmppServiceGetUserInterface(s);
    if (kind == 0)
    {
        ZelSignalingMembership* m = user->table->CreateRoomMembership(user, "room", NULL, NULL);
        if (m != NULL)
            m->table->Attach(m, NULL);
        return m;
    }
    ZelSignalingMembership* m = user->table->CreateMembership(user, "room@localhost");
    if (m != NULL && kind == 2)
    {
        ZelString inviter;
        ZelStringConstructCStr(&inviter, "bob@localhost/p", ZelAllocatorGetDefault());
        ZelXmppMembershipProcessInvitation(ZelXmppMembershipFromInterface(m), &inviter, NULL, ZEL_TRUE);
        ZelStringDestruct(&inviter);
    }
    return m;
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
    ZelSignalingMembership* m = Membership_(s, (data[0] & 3) % 3);
    if (m == NULL)
        abort();
    const bool presence = (data[0] & 4) == 0;
    ZelSharedPtr* stanza = (presence ? ZelXmppClientPresenceParse : ZelXmppClientMessageParse)(data + 1, size - 1, 0, a);
    if (stanza != NULL)
    {
        if (presence)
            ZelXmppMembershipProcessPresence(ZelXmppMembershipFromInterface(m), stanza);
        else
            s->handlers.table->ProcessMessage(&s->handlers, stanza);
        (presence ? ZelXmppClientPresenceDelete : ZelXmppClientMessageDelete)(stanza);
    }
    m->table->Leave(m);
    m->table->Stop(m);
    ZelXmppMembershipRelease(ZelXmppMembershipFromInterface(m));
    /* every membership goes with its input: what the registry kept is let go */
    ZelXmppServiceStop(s);
    ZelXmppServiceStart(s);
    return 0;
}
