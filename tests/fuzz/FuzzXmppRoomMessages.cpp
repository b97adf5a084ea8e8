/* Room messages over arbitrary bytes into an entered room membership with one known occupant and a
   listener. The stream is not connected, so receipts the membership answers with are refused.
   Byte 0: bit 0 whether the listener leaves the receipt flag set; the rest is the message. */
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "tests/fuzz/FuzzXmppUnconnected.h"
#include "xmpp/ZelXmppMembership.h"
#include "xmpp/ZelXmppService.h"

#include <stdlib.h>
#include <string.h>

/* The model's accessors: its header cannot sit beside the signaling tables. */
const ZelString* ZelChatMessageGetBody(const ZelSharedPtr* handle);
const ZelString* ZelChatMessageGetSenderId(const ZelSharedPtr* handle);

namespace
{
bool gProceed;

/* Reads what each call hands over, so that a bad record shows under the sanitizers. */
void Touch_(const ZelString* s)
{
    if (s != NULL && ZelStringLength(s) != 0 && strlen(ZelStringCStr(s)) > ZelStringLength(s))
        abort();
}

void Subject_(ZelSignalingMembershipListener*, ZelSignalingMembership*, const char* subject)
{
    if (subject == NULL)
        abort();
}

void Message_(ZelSignalingMembershipListener*, ZelSignalingMembership*, const ZelChatMessage* message, ZelBool,
              ZelBool* proceed)
{
    const ZelSharedPtr* chat = reinterpret_cast<const ZelSharedPtr*>(message);
    Touch_(ZelChatMessageGetBody(chat));
    Touch_(ZelChatMessageGetSenderId(chat));
    *proceed = gProceed ? ZEL_TRUE : ZEL_FALSE;
}

void Acknowledged_(ZelSignalingMembershipListener*, ZelSignalingMembership*, const ZelMembershipParticipant* p,
                   uint64_t)
{
    Touch_(&p->id);
}

void State_(ZelSignalingMembershipListener*, ZelSignalingMembership*, const ZelMembershipParticipant* p, int32_t state)
{
    if (state < 0 || state > 4)
        abort();
    Touch_(&p->id);
}

void Participants_(ZelSignalingMembershipListener*, ZelSignalingMembership*, const ZelSignalingParticipants_*,
                   const ZelSignalingParticipants_*, const ZelSignalingParticipants_*)
{
}

void Clearance_(ZelSignalingMembershipListener*, ZelSignalingMembership*, const ZelString*, int32_t) {}

void Code_(ZelSignalingMembershipListener*, ZelSignalingMembership*, int32_t) {}

ZelSignalingMembershipListenerTable Table_()
{
    ZelSignalingMembershipListenerTable t;
    memset(&t, 0, sizeof t);
    t.RoomCreated = Code_;
    t.RoomEntered = Code_;
    t.RoomExited = Code_;
    t.RoomExitedWithReason = Code_;
    t.ParticipantsChanged = Participants_;
    t.ParticipantClearanceChanged = Clearance_;
    t.SubjectChanged = Subject_;
    t.MessageReceived = Message_;
    t.MessageAcknowledged = Acknowledged_;
    t.ChatStateChanged = State_;
    return t;
}

const ZelSignalingMembershipListenerTable kTable = Table_();
ZelSignalingMembershipListener gListener = {&kTable};

ZelXmppService* gService;

ZelXmppService* Service_()
{
    if (gService != NULL)
        return gService;
    gService = fuzzxmpp::CreateService("alice@localhost");
    return gService;
}

const char kOccupant[] = "<presence from='room@localhost/bob'><x xmlns='http://jabber.org/protocol/muc#user'>"
                         "<item affiliation='none' role='participant' jid='bob@localhost/x'/></x></presence>";

/* The membership as entered: what a server's answers would have made of it. */
ZelSignalingMembership* Entered_(ZelXmppService* s)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelString jid;
    ZelStringConstructCStr(&jid, "room@localhost", a);
    ZelSignalingMembership* m = ZelXmppMembershipCreateFromJid(&jid, s, &s->connection, a);
    ZelStringDestruct(&jid);
    if (m == NULL)
        abort();
    ZelXmppMembership* x = ZelXmppMembershipFromInterface(m);
    ZelMutexLock(&x->lock);
    x->roomState = ZEL_XMPP_ROOM_ENTERED;
    x->listener = &gListener;
    ZelStringAssignCStr(&x->nickname, "me");
    ZelStringAssignCStr(&x->occupantJid, "room@localhost/me");
    ZelMutexUnlock(&x->lock);
    ZelSharedPtr* presence = ZelXmppClientPresenceParse(reinterpret_cast<const uint8_t*>(kOccupant),
                                                        sizeof kOccupant - 1, 0, a);
    if (presence == NULL)
        abort();
    ZelXmppMembershipProcessPresence(x, presence);
    ZelXmppClientPresenceDelete(presence);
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
    ZelSignalingMembership* m = Entered_(s);
    gProceed = (data[0] & 1) != 0;
    ZelSharedPtr* stanza = ZelXmppClientMessageParse(data + 1, size - 1, 0, a);
    if (stanza != NULL)
    {
        ZelXmppMembershipProcessMessage(ZelXmppMembershipFromInterface(m), stanza);
        ZelXmppClientMessageDelete(stanza);
    }
    m->table->Stop(m);
    ZelXmppMembershipRelease(ZelXmppMembershipFromInterface(m));
    /* memberships an invitation made go with the input */
    ZelXmppServiceStop(s);
    ZelXmppServiceStart(s);
    return 0;
}
