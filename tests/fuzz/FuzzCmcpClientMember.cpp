/* Package documents, as arbitrary bytes, handed to the notify slot of a member that is in its
   conference; the first byte picks the package (participant, selected participant, mesh). */
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpClientMember.h"
#include "signaling/ZelCmcpClientMemberNotifications.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelCmcpModule.h"
#include "tests/fuzz/FuzzCmcpPeer.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{

typedef FuzzCmcpPeer Peer;

// The entries are positional and must follow the field order of ZelCmcpMemberUserOps. The two
// filled slots give the session "s" and the name "alice@x".
const ZelCmcpMemberUserOps kUserOps = {
    [](ZelCmcpMemberUser*, ZelString* session) -> ZelBool
    { return ZelStringAssignCStr(session, "s") != NULL; },
    NULL,
    [](ZelCmcpMemberUser*, ZelString* name) -> ZelBool
    { return ZelStringAssignCStr(name, "alice@x") != NULL; },
    NULL,
    NULL,
    NULL,
};

std::atomic<size_t> gSeen{0}; /* keeps the walks from being optimised away */

// Reads the strings and the source count of each entry, so that the lists handed to the listener
// are really visited and not merely received.
void Touch_(const ZelVector<ZelParticipantInfo>* list)
{
    for (const ZelParticipantInfo* p = list->begin; p != list->end; ++p)
        gSeen += ZelStringLength(&p->id) + ZelStringLength(&p->secondaryId) + ZelStringLength(&p->label) +
                 ZelVectorSize(&p->sources);
}

void TouchFoci_(const ZelVector<ZelFocusInfo>* list)
{
    for (const ZelFocusInfo* f = list->begin; f != list->end; ++f)
    {
        gSeen += ZelStringLength(&f->id) + ZelStringLength(&f->gateway) + ZelVectorSize(&f->departed);
        for (const ZelMeshInfo* m = f->meshes.begin; m != f->meshes.end; ++m)
            gSeen += ZelStringLength(&m->reference) + ZelStringLength(&m->contactUri.text);
    }
}

// Also positional. The callbacks walk their arguments during the call and keep no pointer to them.
// The full and the changed lists go through the same walkers.
const ZelCmcpMemberListenerOps kListenerOps = {
    NULL,
    NULL,
    NULL,
    [](ZelCmcpMemberListener*, ZelCmcpMember*, const ZelVector<ZelParticipantInfo>* list) { Touch_(list); },
    [](ZelCmcpMemberListener*, ZelCmcpMember*, const ZelVector<ZelParticipantInfo>* joined,
       const ZelVector<ZelParticipantInfo>* updated, const ZelVector<ZelParticipantInfo>* left)
    {
        Touch_(joined);
        Touch_(updated);
        Touch_(left);
    },
    [](ZelCmcpMemberListener*, ZelCmcpMember*, const ZelString* ids, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            gSeen += ZelStringLength(&ids[i]);
    },
    [](ZelCmcpMemberListener*, ZelCmcpMember*, const ZelVector<ZelFocusInfo>* foci) { TouchFoci_(foci); },
    [](ZelCmcpMemberListener*, ZelCmcpMember*, const ZelVector<ZelFocusInfo>* added,
       const ZelVector<ZelFocusInfo>* updated, const ZelVector<ZelString>* removed)
    {
        TouchFoci_(added);
        TouchFoci_(updated);
        gSeen += ZelVectorSize(removed);
    },
    NULL,
    NULL,
};

// Lives on the heap for the whole process and must not move: the manager and the member are given
// the addresses of user, listener and peer.iface.
struct World
{
    ZelCmcpManager manager;
    Peer peer;
    ZelCmcpMemberUser user = {&kUserOps};
    ZelCmcpMemberListener listener = {&kListenerOps};
    ZelCmcpMember* member = NULL;
};

// Built once and shared by all inputs, so whatever the member keeps from one document is still
// there for the next.
World* gWorld = NULL;

/* Answers every pending request with the replies text, or with none when it is empty. */
void AnswerPending_(World* w, const char* replies)
{
    std::vector<Peer::Pending> pending;
    // The list is taken out first because a completion may send another request, which would
    // append to peer.pending and could invalidate the iteration. Such new requests wait for the
    // next call.
    pending.swap(w->peer.pending);
    for (const Peer::Pending& p : pending)
    {
        ZelSharedPtr* parsed =
            replies[0] != '\0' ? ZelCmcpRepliesParse(replies, strlen(replies), 0, ZelAllocatorGetDefault())
                               : NULL;
        // The third argument is the same handle the peer's send slot returned for the request. The
        // parsed replies are freed only after the completion has run.
        p.completion(&w->peer.iface, parsed, &w->peer.pending, ZEL_FALSE, p.userData);
        if (parsed != NULL)
            ZelCmcpRepliesFree(parsed);
    }
}

/* A member of conference "room" with a mesh, joined and accepted. */
World* Build_()
{
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    World* w = new World;
    if (ZelCmcpManagerConstruct(&w->manager, allocator) == NULL)
        abort();
    // The release callback is empty because the peer is a member of World and has no allocation of
    // its own.
    ZelRefCountedConstruct(&w->peer.count, [](ZelRefCounted*) {});
    w->peer.iface = {&w->peer.count, &kFuzzCmcpPeerOps};
    ZelStringConstructCStr(&w->peer.local, "alice", allocator);
    ZelStringConstructCStr(&w->peer.remote, "bob", allocator);
    w->member = ZelCmcpManagerCreateClientMember(&w->manager, "room", "mesh-1", &w->user, &w->peer.iface);
    if (w->member == NULL || !w->member->ops->join(w->member, &w->listener))
        abort();
    // The join has left a request pending, and this reply completes it, pairing the member's
    // dialog number 1 with the peer's number 900.
    AnswerPending_(
        w, "<replies xmlns=\"" ZEL_CMCP_NAMESPACE "\" version=\"5\"><from>bob</from><reply result=\"200\">"
           "<dialogId xmlns=\"https://quilo.example/ns/ZelProtocol.xsd\"><local>1</local><remote>900"
           "</remote></dialogId></reply></replies>");
    // The peer now speaks, so the numbers change sides: its local is 900 and its remote is 1. The
    // pair must match the reply above for the command to find the member's dialog.
    const std::string accept =
        "<commands xmlns=\"" ZEL_CMCP_NAMESPACE "\" version=\"5\"><from>bob</from><command>"
        "<dialogId xmlns=\"https://quilo.example/ns/ZelProtocol.xsd\"><local>900</local>"
        "<remote>1</remote></dialogId><conferenceAccept/></command></commands>";
    ZelSharedPtr* commands = ZelCmcpCommandsParse(accept.data(), accept.size(), 0, allocator);
    ZelSharedPtr replies;
    if (commands == NULL || !ZelCmcpManagerProcessCommands(&w->manager, &w->peer.iface, commands, &replies))
        abort();
    ZelSharedPtrDestruct(&replies);
    ZelCmcpCommandsFree(commands);
    /* The subscriptions fail: the notify slot is fed directly. */
    AnswerPending_(w, "");
    // The inputs are meant for a member inside its conference; a handshake that ends in another
    // state stops the run at start-up.
    if (ZelCmcpClientMemberFromInterface(w->member)->state != ZEL_CMCP_MEMBER_IN_CONFERENCE)
        abort();
    return w;
}

} // namespace

// libFuzzer calls this once before the first input. The module is initialised before Build_, which
// already parses documents and creates a member.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!ZelCmcpInitialize())
        return 1;
    gWorld = Build_();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    ZelCmcpClientMember* record = ZelCmcpClientMemberFromInterface(gWorld->member);
    // The order fixes which package a first byte selects: 5 % 3 = 2 is the mesh subscriber.
    ZelCmcpClientSubscriberInterface* subscribers[] = {record->participantSubscriber,
                                                       record->selectedSubscriber, record->meshSubscriber};
    ZelString resource, event;
    ZelStringConstructCStr(&resource, "room", ZelAllocatorGetDefault());
    if (ZelStringConstructCStrLen(&event, reinterpret_cast<const char*>(data + 1), (uint32_t)(size - 1),
                                  ZelAllocatorGetDefault()) != NULL)
    {
        const int result = ZelCmcpClientMemberNotify(&record->subscriberListener, subscribers[data[0] % 3],
                                                     &resource, &event);
        // Arbitrary bytes may be taken or refused, but 0 and 2 are the only results accepted here;
        // another value aborts.
        if (result != 0 && result != 2)
            abort();
        ZelStringDestruct(&event);
    }
    ZelStringDestruct(&resource);
    return 0;
}
