/* Sequences of jingle requests, with the client's operations between them, to one Jingle session of
   an XMPP service, through the service's routing: whatever arrives changes the session's state as
   its table allows and is answered, and the session ends cleanly. The stream is not connected, so
   what the session sends fails and ends it as a failed send does.
   Byte 0: the incoming-session listener's code (bits 0-2) and the session's start (bit 3: offered
   by a session-initiate of the input, else idle); byte 1: start state and update states when idle.
   The rest: requests separated by NUL bytes, each led by one byte naming an operation to run first
   (0 none, 1 Accept, 2 Terminate, 3 capabilities, 4 accept the update, 5 reject it, 6 Show, 7 Stop). */
#include "schemas/XmppClient/ZelSchemaXmppClient.h"
#include "tests/fuzz/FuzzXmppUnconnected.h"
#include "xmpp/Jingle/PlugIn/ZelJingleSession.h"
#include "xmpp/ZelXmppService.h"
#include "xmpp/ZelXmppSignalingStack.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

namespace
{
int32_t gCode = 0;
std::vector<ZelSignalingSession*> gSessions; /* of this input, one reference each */

int32_t Offered_(ZelSignalingIncomingSessionListener*, ZelSignalingSession* session, ZelBool)
{
    ZelRefCountedAcquire(static_cast<ZelRefCounted*>(session->refs));
    gSessions.push_back(session);
    return gCode;
}
const ZelSignalingIncomingSessionListenerTable kOffers = {Offered_};
ZelSignalingIncomingSessionListener gOffers = {&kOffers};

const ZelSignalingSessionListenerTable kListener = {
    [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*, int32_t) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*, ZelBool) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*, ZelBool) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*, const ZelString*, const ZelViewParameters*) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*, const ZelString*) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*, int32_t, int32_t, const char*,
       const char*) -> ZelBool { return ZEL_FALSE; },
    [](ZelSignalingSessionListener*, ZelSignalingSession*) {},
    [](ZelSignalingSessionListener*, ZelSignalingSession*) -> int64_t { return 0; },
};
ZelSignalingSessionListener gListener = {&kListener};

ZelXmppService* Service_()
{
    static ZelXmppService* service;
    if (service != NULL)
        return service;
    service = fuzzxmpp::CreateService("alice@localhost");
    ZelSignalingUser* user = ZelXmppServiceGetUserInterface(service);
    user->table->SetSessionListener(user, &gOffers);
    return service;
}

void Route_(ZelXmppService* s, const uint8_t* text, size_t size)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelSharedPtr* iq = ZelXmppClientIqParse(text, size, 0, a);
    if (iq == NULL)
        return;
    ZelSharedPtr response;
    const ZelString* id = ZelXmppIqGetId(iq);
    if (ZelXmppIqConstruct(&response, id != NULL ? ZelStringCStr(id) : "", 2u, a) == NULL)
        abort();
    s->handlers.table->ProcessIq(&s->handlers, iq, &response);
    ZelString written;
    ZelStringConstructDefault(&written, a);
    if (!ZelXmppClientIqWrite(&response, 0, &written))
        abort();
    ZelStringDestruct(&written);
    ZelSharedPtrDestruct(&response);
    ZelXmppClientIqDelete(iq);
}

void Operate_(ZelSignalingSession* session, uint8_t op)
{
    ZelAllocator* a = ZelAllocatorGetDefault();
    switch (op)
    {
    case 1: session->table->Accept(session); break;
    case 2: session->table->Terminate(session); break;
    case 3:
    {
        ZelSessionDescription d;
        if (ZelSessionDescriptionConstruct(&d, a) == NULL)
            abort();
        session->table->SetLocalCapabilities(session, &d);
        ZelSessionDescriptionDestruct(&d);
        break;
    }
    case 4:
    case 5: session->table->AnswerUpdate(session, op == 4); break;
    case 6:
    {
        ZelString id;
        ZelStringConstructCStr(&id, "v", a);
        ZelViewParameters p = {};
        p.flags = ZEL_VIEW_SIZE;
        session->table->Show(session, &id, &p);
        ZelStringDestruct(&id);
        break;
    }
    case 7: session->table->Stop(session); break;
    default: break;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return fuzzxmpp::Initialize();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    ZelXmppService* s = Service_();
    gCode = data[0] & 7;
    if ((data[0] & 8) == 0)
    {
        ZelAllocator* a = ZelAllocatorGetDefault();
        ZelString sid, peer;
        ZelStringConstructCStr(&sid, "fz", a);
        ZelStringConstructCStr(&peer, "bob@localhost/x", a);
        ZelJingleSession* j = ZelXmppServiceCreateIncomingSession(s, &sid, NULL, &peer);
        ZelStringDestruct(&peer);
        ZelStringDestruct(&sid);
        if (j == NULL)
            abort();
        /* a start state as the table reaches it, the listener of a call */
        j->state = data[1] % 4 == 2 ? ZEL_JINGLE_SESSION_ACTIVE : data[1] % 4;
        j->inUpdateState = (data[1] >> 2) % 5;
        j->inUpdatePending = (data[1] >> 5) & 1;
        j->outUpdateState = (data[1] >> 6) & 1 ? ZEL_JINGLE_UPDATE_WAIT_REMOTE_ACCEPT : ZEL_JINGLE_UPDATE_IDLE;
        j->outUpdatePending = (data[1] >> 7) & 1;
        j->listener = &gListener;
        gSessions.push_back(&j->iface);
    }
    size_t at = 2;
    while (at < size)
    {
        const uint8_t* end = static_cast<const uint8_t*>(memchr(data + at, 0, size - at));
        const size_t length = end != NULL ? (size_t)(end - (data + at)) : size - at;
        if (length > 0)
        {
            /* the operation goes to the first session of the input */
            if (!gSessions.empty())
                Operate_(gSessions[0], data[at] & 7);
            Route_(s, data + at + 1, length - 1);
        }
        at += length + 1;
    }
    /* as the client ends the calls it holds */
    for (ZelSignalingSession* session : gSessions)
    {
        session->table->Stop(session);
        ZelRefCountedRelease(static_cast<ZelRefCounted*>(session->refs));
    }
    gSessions.clear();
    /* nothing of this input stays registered */
    if (ZelHashMapSize(&s->sessions) != 0)
        abort();
    return 0;
}
