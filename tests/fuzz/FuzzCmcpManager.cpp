/* Conference-control commands from a peer, as arbitrary bytes, answered by a manager that holds a
   scripted dialog (number 1) and a subscription waiting for its answer (number 2), and that takes
   joins (accepted at once; the member has a roster, a selection and foci to send). The first byte
   scripts the parse options and the answers; the replies are written with either name set, read
   again and must write the same. */
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpClientSubscriber.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelCmcpModule.h"
#include "signaling/ZelCmcpServerMember.h"
#include "tests/fuzz/FuzzCmcpPeer.h"
#include "xml/ZelXsdParser.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

/* Every request is failed when the input is done. */
typedef FuzzCmcpPeer Peer;

/* Dialog 1 answers each kind with a code drawn from the script. */
struct Scripted
{
    // Must stay the first member, because the release callback casts the ZelRefCounted pointer
    // straight to Scripted.
    ZelRefCounted count;
    ZelCmcpDialog dialog;
    uint8_t script;
};

void ProcessScripted_(ZelCmcpDialog* dialog, const ZelSharedPtr* command, ZelSharedPtr* reply)
{
    // The table hands over only the embedded dialog, so the enclosing object is found by stepping
    // back by the member's offset.
    const Scripted* self =
        reinterpret_cast<const Scripted*>(reinterpret_cast<const char*>(dialog) - offsetof(Scripted, dialog));
    static const uint32_t kCodes[] = {200, 200, 402, 403, 404, 407, 500, 501};
    // The command kind shifts the script through the table. With script 3 and a kind of value 1,
    // the index is (3 + 1) % 8 = 4, which gives 404. For 200 the reply is left as it was passed
    // in.
    const uint32_t code = kCodes[(self->script + ZelCmcpCommandGetKind(command)) % 8];
    if (code != 200)
        ZelCmcpReplySetResult(reply, code);
}
const ZelCmcpDialogProcessTable kScriptedTable = {ProcessScripted_};

// A global because the listener lambdas become plain function pointers and so cannot capture; it
// is set for each input before the subscriber is created.
int gNotifyResult = 0;
const ZelCmcpClientSubscriberListenerOps kListenerOps = {
    [](ZelCmcpClientSubscriberListener*, ZelCmcpClientSubscriberInterface*, const ZelString*,
       const ZelString*) { return gNotifyResult; },
    [](ZelCmcpClientSubscriberListener*, ZelCmcpClientSubscriberInterface*, ZelBool) {},
    [](ZelCmcpClientSubscriberListener*, ZelCmcpClientSubscriberInterface*, int32_t) {},
};

std::string Written_(const ZelSharedPtr* replies, uint32_t options)
{
    ZelString out;
    ZelStringConstructDefault(&out, ZelAllocatorGetDefault());
    if (!ZelCmcpRepliesWriteDocument(replies, options, &out))
        abort();
    // Copies by size, so the text outlives the ZelString and the comparison covers its full
    // length.
    std::string text(ZelStringCStr(&out), out.size);
    ZelStringDestruct(&out);
    return text;
}

/* One participant for the roster and the selection, one focus for the mesh. */
ZelBool CurrentParticipants_(ZelCmcpServerMemberListener*, ZelCmcpServerMemberInterface*,
                             ZelVector<ZelParticipantInfo>* out)
{
    ZelParticipantInfo info;
    if (ZelParticipantInfoConstruct(&info, "sip:a@x", ZelAllocatorGetDefault()) == NULL)
        return ZEL_FALSE;
    const ZelBool ok = ZelVectorPushBack(out, &info);
    ZelParticipantInfoDestruct(&info);
    return ok;
}

ZelBool CurrentFoci_(ZelCmcpServerMemberListener*, ZelCmcpServerMemberInterface*, ZelVector<ZelFocusInfo>* out)
{
    // The focus is filled in by hand, so every field needs a value before the push and the
    // destruct. The gateway string is constructed even though hasGateway is 0.
    ZelFocusInfo focus;
    ZelAllocator* a = ZelAllocatorGetDefault();
    ZelStringConstructCStr(&focus.id, "f1", a);
    ZelStringConstructCStr(&focus.gateway, "", a);
    focus.hasGateway = 0;
    ZelVectorConstructEmpty(&focus.meshes, a);
    ZelVectorConstructEmpty(&focus.departed, a);
    const ZelBool ok = ZelVectorPushBack(out, &focus);
    ZelFocusInfoDestruct(&focus);
    return ok;
}

// Positional, like the other tables. One function fills both the roster and the selection.
const ZelCmcpServerMemberListenerOps kMemberListenerOps = {
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    CurrentParticipants_, CurrentParticipants_, CurrentFoci_, NULL,
};
ZelCmcpServerMemberListener gMemberListener = {&kMemberListenerOps};

int32_t Authorize_(ZelCmcpServerMemberHandler*, ZelCmcpServerMemberInterface* member, const ZelString*,
                   ZelCmcpServerMemberListener** listener)
{
    *listener = &gMemberListener;
    // The join is accepted from inside the authorisation call, after the listener has been stored,
    // so no later step has to settle it.
    member->ops->accept(member);
    return 0;
}

const ZelCmcpServerMemberHandlerOps kMemberHandlerOps = {Authorize_};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return ZelCmcpInitialize() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    ZelAllocator* allocator = ZelAllocatorGetDefault();
    const uint8_t script = data[0];
    // The script bits overlap on purpose of economy: bits 0 and 1 choose the parse options, bits 2
    // and up the dialog's codes, bits 4 and 5 the notify result, bit 7 the remote number. Byte
    // 0x93 gives both option groups, script 36, notify result 1 and a remote number.
    const uint32_t options = (script & 1 ? ZEL_XSD_PARSER_FLAG_UNORDERED : 0) |
                             (script & 2 ? ZEL_XSD_PARSER_FLAG_VALIDATE | ZEL_XSD_PARSER_FLAG_STRICT : 0);
    ZelSharedPtr* commands = ZelCmcpCommandsParse(data + 1, size - 1, options, allocator);
    if (commands == NULL)
        return 0;

    ZelCmcpManager manager;
    if (ZelCmcpManagerConstruct(&manager, allocator) == NULL)
        abort();
    ZelCmcpServerMemberHandler memberHandler = {&kMemberHandlerOps};
    ZelCmcpManagerSetServerMemberHandler(&manager, &memberHandler);
    Peer* peer = new Peer;
    // The cast back to Peer works because count sits at offset 0, which the peer's header asserts.
    ZelRefCountedConstruct(&peer->count, [](ZelRefCounted* c) { delete reinterpret_cast<Peer*>(c); });
    peer->iface = {&peer->count, &kFuzzCmcpPeerOps};
    ZelStringConstructCStr(&peer->local, "alice", allocator);
    ZelStringConstructCStr(&peer->remote, "bob", allocator);

    Scripted* scripted = new Scripted;
    scripted->script = script >> 2;
    ZelRefCountedConstruct(&scripted->count,
                           [](ZelRefCounted* c)
                           {
                               Scripted* self = reinterpret_cast<Scripted*>(c);
                               // The dialog is embedded, so it is destructed before the memory
                               // around it is deleted.
                               ZelCmcpDialogDestruct(&self->dialog);
                               delete self;
                           });
    // This takes the manager's first dialog number and must stay ahead of the subscriber's
    // creation, since the removal at the end names dialog 1.
    if (!ZelCmcpDialogConstruct(&scripted->dialog, NULL, ZelCmcpManagerNextDialogNumber(&manager),
                                &scripted->count, &peer->iface, &manager, &kScriptedTable) ||
        !ZelCmcpManagerAddDialog(&manager, &scripted->dialog))
        abort();
    if (script & 0x80)
        scripted->dialog.remoteNumber.store(1);

    gNotifyResult = (script >> 4) & 3;
    ZelCmcpClientSubscriberListener listener = {&kListenerOps};
    ZelCmcpClientSubscriberInterface* subscriber =
        ZelCmcpManagerCreateClientSubscriber(&manager, NULL, "participant", NULL, &listener, &peer->iface);
    // The subscription's request stays in peer->pending while the commands are processed and is
    // failed afterwards.
    if (subscriber == NULL || !subscriber->ops->subscribe(subscriber))
        abort();

    ZelSharedPtr replies;
    // replies is used and destructed only when processing succeeded.
    if (ZelCmcpManagerProcessCommands(&manager, &peer->iface, commands, &replies))
    {
        for (uint32_t names : {0u, 1u})
        {
            const std::string text = Written_(&replies, names);
            ZelSharedPtr* again = ZelCmcpRepliesParse(text.data(), text.size(), 0, allocator);
            // The text is read back with options 0 whichever name set wrote it, then written with
            // the same set again; a refusal or any difference aborts.
            if (again == NULL || Written_(again, names) != text)
                abort();
            ZelCmcpRepliesFree(again);
        }
        ZelSharedPtrDestruct(&replies);
    }
    ZelCmcpCommandsFree(commands);

    /* Whatever was sent fails now; then everything is let go. */
    std::vector<Peer::Pending> pending;
    // Swapped out so that a completion that sends again does not change the vector being walked.
    pending.swap(peer->pending);
    for (const Peer::Pending& p : pending)
        p.completion(&peer->iface, NULL, &peer->pending, ZEL_FALSE, p.userData);
    // From here the order matters: the subscriber, the dialog and the manager were all given the
    // peer, so its strings and its last reference go after them.
    subscriber->ops->terminate(subscriber);
    ZelCmcpClientSubscriberRelease(subscriber);
    ZelCmcpManagerRemoveDialog(&manager, 1);
    ZelRefCountedRelease(&scripted->count);
    ZelCmcpManagerDestruct(&manager);
    ZelStringDestruct(&peer->local);
    ZelStringDestruct(&peer->remote);
    ZelRefCountedRelease(&peer->count);
    return 0;
}
