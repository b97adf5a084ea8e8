/* Stanzas over arbitrary bytes through the XMPP service's four handlers, on a client or a component
   stream and in each role: whatever arrives is routed, answered or dropped without harm. The stream
   is not connected, so what the service sends is refused. Byte 0: bit 0 component stream, bits 1-3
   the role, bits 4-5 message, presence or iq; the rest is the stanza. */
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "tests/fuzz/FuzzXmppUnconnected.h"
#include "xmpp/ZelXmppService.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <stdlib.h>

namespace
{
void Chat_(ZelSignalingMessageListener*, const ZelChatMessage*, ZelBool* sendReceipt)
{
    *sendReceipt = ZEL_TRUE;
}
void Delivered_(ZelSignalingMessageListener*, const ZelString*, uint64_t) {}
void Fecc_(ZelSignalingFeccListener*, const ZelSharedPtr*) {}
void Hello_(ZelSignalingHelloListener*, const ZelString*, const ZelSharedPtr*) {}

const ZelSignalingMessageListenerTable kMessages = {Chat_, Delivered_};
const ZelSignalingFeccListenerTable kFecc = {Fecc_};
const ZelSignalingHelloListenerTable kHello = {Hello_};
ZelSignalingMessageListener gMessages = {&kMessages};
ZelSignalingFeccListener gFecc = {&kFecc};
ZelSignalingHelloListener gHello = {&kHello};

ZelXmppService* Service_(int32_t role)
{
    static ZelXmppService* services[5];
    if (services[role] != NULL)
        return services[role];
    ZelXmppService* s = fuzzxmpp::CreateService("alice@localhost", "QuiloUser", role);
    ZelSignalingUser* user = ZelXmppServiceGetUserInterface(s);
    user->table->SetMessageListener(user, &gMessages);
    user->table->SetFeccListener(user, &gFecc);
    user->table->SetHelloListener(user, &gHello);
    return services[role] = s;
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
    const uint8_t script = data[0];
    const int32_t role = ((script >> 1) & 7) % 5;
    ZelXmppService* s = Service_(role);
    s->connection.component = script & 1;
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelXmppConnectionHandlers* h = &s->handlers;
    const int kind = (script >> 4) & 3;
    if (kind < 2)
    {
        /* Messages and presences need no answer. */
        ZelSharedPtr* stanza =
            (kind == 0 ? ZelXmppClientMessageParse : ZelXmppClientPresenceParse)(data + 1, size - 1, 0, a);
        if (stanza == NULL)
            return 0;
        (kind == 0 ? h->table->ProcessMessage : h->table->ProcessPresence)(h, stanza);
        (kind == 0 ? ZelXmppClientMessageDelete : ZelXmppClientPresenceDelete)(stanza);
        return 0;
    }
    ZelSharedPtr* iq = ZelXmppClientIqParse(data + 1, size - 1, 0, a);
    if (iq == NULL)
        return 0;
    ZelSharedPtr response;
    const ZelString* id = ZelXmppIqGetId(iq);
    if (ZelXmppIqConstruct(&response, id != NULL ? ZelStringCStr(id) : "", 2u, a) == NULL)
        abort();
    h->table->ProcessIq(h, iq, &response);
    /* What the connection would send must write. */
    ZelString text;
    ZelStringConstructDefault(&text, a);
    if (!ZelXmppClientIqWrite(&response, 0, &text))
        abort();
    ZelStringDestruct(&text);
    ZelSharedPtrDestruct(&response);
    ZelXmppClientIqDelete(iq);
    return 0;
}
