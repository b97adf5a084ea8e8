/*
 * Sends CMCP commands on behalf of a dialog and brings each answer back to the caller's
 * completion. A body is wrapped in a content choice and a command, then put under the dialog's
 * header in a commands element and handed to the peer transport. A pending record travels with the
 * request as its user data and holds a reference on the dialog's owner; the transport's callback
 * uses it to find the dialog, runs the completion and then gives both up. The functions here start
 * remoteNumber at 0 and afterwards only read it, and until it is set only the opening kinds can be
 * sent.
 */
#include "signaling/ZelCmcpDialog.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Protocol/ZelSchemaProtocol.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpManager.h"
#include "signaling/ZelSignaling.h"

// ZelCmcpDialogSendCommand asks this when the peer's number is still 0: a subscribe (16) goes out,
// an unsubscribe (17) is refused.
ZelBool ZelCmcpCommandKindOpensDialog(int32_t kind)
{
    return kind == ZEL_CMCP_COMMAND_CONFERENCE_CREATE || kind == ZEL_CMCP_COMMAND_CONFERENCE_JOIN ||
                   kind == ZEL_CMCP_COMMAND_SUBSCRIBE
               ? ZEL_TRUE
               : ZEL_FALSE;
}

void ZelCmcpPeerTransportAcquire(ZelCmcpPeerTransport* transport)
{
    ZelRefCountedAcquire(transport->refCount);
}

void ZelCmcpPeerTransportRelease(ZelCmcpPeerTransport* transport)
{
    ZelRefCountedRelease(transport->refCount);
}

// The "" fallback lets the log calls pass the result straight to %s.
const char* ZelCmcpPeerTransportGetPeerNameCStr(ZelCmcpPeerTransport* transport)
{
    const ZelString* name = transport->ops->getPeerName(transport);
    return name != NULL ? ZelStringCStr(name) : "";
}

template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

int32_t ZelCmcpCommandGetKind(const ZelSharedPtr* command)
{
    const ZelCmcpCommandBody* body = BodyOf_<ZelCmcpCommandBody>(command);
    // A command whose content is not set yet also gives 0, a value that no command kind uses.
    return body != NULL && body->content.object != NULL ? ZelCmcpCommandContentGetKind(&body->content) : 0;
}

uint32_t ZelCmcpReplyGetResult(const ZelSharedPtr* reply)
{
    const ZelCmcpReplyBody* body = BodyOf_<ZelCmcpReplyBody>(reply);
    const ZelCmcpReplyAttrsBody* attrs = body != NULL ? BodyOf_<ZelCmcpReplyAttrsBody>(&body->attrs) : NULL;
    // A reply without attributes gives 0 as well, so 0 cannot be told apart from a missing result.
    return attrs != NULL ? attrs->result : 0;
}

uint32_t ZelCmcpReplyGetRemoteNumber(const ZelSharedPtr* reply)
{
    // Each level down to the dialog id's content may be missing, and a NULL is passed along to the
    // last test. Bit 0 of presence tells whether the remote number was given.
    const ZelCmcpReplyBody* body = BodyOf_<ZelCmcpReplyBody>(reply);
    const ZelProtocolHeaderInfoBody* header =
        body != NULL ? BodyOf_<ZelProtocolHeaderInfoBody>(&body->headerInfo) : NULL;
    const ZelProtocolHeaderInfoContentBody* content =
        header != NULL ? BodyOf_<ZelProtocolHeaderInfoContentBody>(&header->content) : NULL;
    const ZelProtocolDialogIdBody* id =
        content != NULL ? BodyOf_<ZelProtocolDialogIdBody>(&content->dialogId) : NULL;
    const ZelProtocolDialogIdContentBody* numbers =
        id != NULL ? BodyOf_<ZelProtocolDialogIdContentBody>(&id->content) : NULL;
    return numbers != NULL && (numbers->presence & 1u) != 0 ? numbers->remote : 0;
}

ZelBool ZelCmcpDialogConstruct(ZelCmcpDialog* dialog, const char* name, uint32_t number, ZelRefCounted* owner,
                               ZelCmcpPeerTransport* peer, ZelCmcpManager* manager,
                               const ZelCmcpDialogProcessTable* processCommand)
{
    // The name comes first because it is the only step that can fail: at that point no peer
    // reference has been taken. The other fields are then still unwritten, and
    // ZelCmcpDialogDestruct reads peer, so a dialog that failed here must not be passed to it as
    // it is.
    if (ZelStringConstructCStr(&dialog->name, name != NULL ? name : "", manager->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot copy the name of dialog %u",
                number);
        return ZEL_FALSE;
    }
    dialog->localNumber = number;
    dialog->remoteNumber.store(0);
    // Kept without taking a reference. The count belongs to the record that embeds this dialog, so
    // a reference held here would keep that record from ever reaching 0.
    dialog->owner = owner;
    dialog->peer = peer;
    ZelCmcpPeerTransportAcquire(peer);
    dialog->manager = manager;
    dialog->processCommand = processCommand;
    dialog->openedByPeer = 0;
    return ZEL_TRUE;
}

void ZelCmcpDialogDestruct(ZelCmcpDialog* dialog)
{
    if (dialog->peer != NULL)
        ZelCmcpPeerTransportRelease(dialog->peer);
    dialog->peer = NULL;
    ZelStringDestruct(&dialog->name);
}

/* What a pending send remembers until its transport completes. */
typedef struct ZelCmcpDialogPending_
{
    ZelCmcpDialog* dialog;
    int32_t kind;
    ZelCmcpDialogCompletion completion;
    void* userData;
} ZelCmcpDialogPending_;

static void FinishPending_(ZelCmcpDialogPending_* pending)
{
    // The order matters. The owner is read out before the record that leads to it is freed, and
    // the release comes last because it may free the dialog, through which the allocator is
    // reached.
    ZelRefCounted* owner = pending->dialog->owner;
    ZelAllocatorDeallocate(pending->dialog->manager->allocator, pending, sizeof *pending);
    ZelRefCountedRelease(owner);
}

// Turns the transport's outcome into the dialog's. The completion sees a reply, or NULL with
// timedOut set for a missing answer, or NULL with it clear for another failure or an answer that
// held no reply.
static void ZelCmcpDialogSendCommandComplete_(ZelCmcpPeerTransport* transport, const ZelSharedPtr* replies,
                                              void* request, ZelBool timedOut, void* userData)
{
    (void)transport;
    ZelCmcpDialogPending_* pending = static_cast<ZelCmcpDialogPending_*>(userData);
    ZelCmcpDialog* dialog = pending->dialog;
    const ZelSharedPtr* reply = NULL;
    if (replies != NULL)
    {
        const ZelCmcpRepliesBody* body = BodyOf_<ZelCmcpRepliesBody>(replies);
        const ZelCmcpRepliesContentBody* content =
            body != NULL ? BodyOf_<ZelCmcpRepliesContentBody>(&body->content) : NULL;
        const ZelCmcpRepliesContentChoiceBody* choice =
            content != NULL ? BodyOf_<ZelCmcpRepliesContentChoiceBody>(&content->choice) : NULL;
        // Only the first reply is taken, since ConstructCommands_ puts a single command in each
        // element. The pointer leads into the replies element and is borrowed for the length of
        // the completion.
        if (choice != NULL && choice->kind == 1 && ZelVectorSize(&choice->value.reply) > 0)
            reply = choice->value.reply.begin;
        else
            /* Completed anyway, without a reply: no dialog keeps a timer of its own, so a join,
               subscribe or leave answered this way would otherwise wait for its outcome forever. */
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "%s to %s answered without a reply",
                    ZelCmcpCommandContentGetKindName(pending->kind),
                    ZelCmcpPeerTransportGetPeerNameCStr(dialog->peer));
        // An answer did arrive, so the request cannot count as timed out, whatever the transport
        // passed.
        timedOut = ZEL_FALSE;
    }
    // Runs before FinishPending_, while the pending reference still keeps the dialog alive.
    if (pending->completion != NULL)
        pending->completion(dialog, reply, request, timedOut, pending->userData);
    FinishPending_(pending);
}

/* The dialog's header: its own number, and the peer's once known. */
static ZelSharedPtr* ConstructHeader_(ZelSharedPtr* header, uint32_t local, uint32_t remote,
                                      ZelAllocator* allocator)
{
    ZelSharedPtr id;
    if (ZelProtocolDialogIdConstruct(&id, local, allocator) == NULL)
        return NULL;
    ZelSharedPtr* result = NULL;
    // With local 7 and remote 0 the id carries 7 alone; with remote 12 it carries both. If the
    // remote number cannot be set, result stays NULL and the id is still destructed below.
    if (remote == 0 || ZelProtocolDialogIdSetRemote(&id, remote) != NULL)
        result = ZelProtocolHeaderInfoConstruct(header, &id, allocator);
    ZelSharedPtrDestruct(&id);
    return result;
}

/* A commands element that carries one command under the dialog's header. */
static ZelSharedPtr* ConstructCommands_(ZelCmcpDialog* dialog, const ZelSharedPtr* command, uint32_t remote,
                                        ZelSharedPtr* commands)
{
    ZelAllocator* allocator = dialog->manager->allocator;
    ZelSharedPtr header, headed;
    if (ConstructHeader_(&header, dialog->localNumber, remote, allocator) == NULL)
        return NULL;
    ZelSharedPtrConstructCopy(&headed, command);
    // From here failures are gathered in ok instead of returning at once, so the header, the
    // headed command and the list are destructed on every path.
    ZelBool ok = ZelCmcpCommandSetHeaderInfo(&headed, &header) != NULL;
    ZelSharedPtrDestruct(&header);
    ZelVector<ZelSharedPtr> list;
    ZelVectorConstructEmpty(&list, allocator);
    ok = ok && ZelVectorPushBack(&list, &headed);
    ZelSharedPtrDestruct(&headed);
    const ZelString* localName = dialog->peer->ops->getLocalName(dialog->peer);
    // Stands in when the transport gives no local name. It is constructed in either case, so it
    // can be destructed without a test.
    ZelString empty;
    ZelStringConstructDefault(&empty, allocator);
    ok = ok && ZelCmcpCommandsConstruct(commands, localName != NULL ? localName : &empty, &list,
                                        ZelCmcpCommandsGetCurrentVersion(), allocator) != NULL;
    ZelStringDestruct(&empty);
    ZelVectorDestruct(&list);
    if (!ok)
        return NULL;
    // By now commands exists, so a failure here has to destruct it, unlike the return above.
    if (ZelStringLength(&dialog->name) > 0 && ZelCmcpCommandsSetAttrsFrom(commands, &dialog->name) == NULL)
    {
        ZelSharedPtrDestruct(commands);
        return NULL;
    }
    return commands;
}

int ZelCmcpDialogSendCommand(ZelCmcpDialog* dialog, const ZelSharedPtr* command,
                             ZelCmcpDialogCompletion completion, void* userData)
{
    const int category = ZelSignalingGetLogCategory();
    const int32_t kind = ZelCmcpCommandGetKind(command);
    // Loaded once, so the check below and the header built later agree even if the number is
    // stored in between.
    const uint32_t remote = dialog->remoteNumber.load();
    if (remote == 0 && !ZelCmcpCommandKindOpensDialog(kind))
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "%s missing remote dialog ID",
                ZelCmcpCommandContentGetKindName(kind));
        return 0;
    }
    ZelSharedPtr commands;
    if (ConstructCommands_(dialog, command, remote, &commands) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Cannot build %s of dialog %u",
                ZelCmcpCommandContentGetKindName(kind), dialog->localNumber);
        return 0;
    }
    // FinishPending_ frees this with the same allocator and size, so the two have to be changed
    // together.
    ZelCmcpDialogPending_* pending = static_cast<ZelCmcpDialogPending_*>(
        ZelAllocatorAllocate(dialog->manager->allocator, sizeof(ZelCmcpDialogPending_)));
    if (pending == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Cannot keep %s of dialog %u",
                ZelCmcpCommandContentGetKindName(kind), dialog->localNumber);
        ZelSharedPtrDestruct(&commands);
        return 0;
    }
    *pending = {dialog, kind, completion, userData};
    // Taken before the send because the completion may run before sendCommands returns, and it
    // ends by releasing this reference. Once the send has succeeded, pending belongs to the
    // callback and must not be touched here.
    ZelRefCountedAcquire(dialog->owner);
    void* request =
        dialog->peer->ops->sendCommands(dialog->peer, &commands, ZelCmcpDialogSendCommandComplete_, pending);
    ZelSharedPtrDestruct(&commands);
    // NULL means that no completion will come, so the record and the reference are given up here.
    // The log call reads the dialog and therefore comes first.
    if (request == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Cannot send %s of dialog %u to %s",
                ZelCmcpCommandContentGetKindName(kind), dialog->localNumber,
                ZelCmcpPeerTransportGetPeerNameCStr(dialog->peer));
        FinishPending_(pending);
        return 0;
    }
    return 1;
}

int ZelCmcpDialogSendBody(ZelCmcpDialog* dialog, ZelCmcpCommandContentMake make, const ZelSharedPtr* body,
                          ZelCmcpDialogCompletion completion, void* userData)
{
    ZelAllocator* allocator = dialog->manager->allocator;
    ZelSharedPtr content, command;
    // A return of 0, here or further down, means the completion does not run, so whatever userData
    // refers to is still the caller's to clean up.
    if (make(&content, body, allocator) == NULL)
        return 0;
    int sent = 0;
    if (ZelCmcpCommandConstruct(&command, allocator) != NULL)
    {
        if (ZelCmcpCommandSetContent(&command, &content) != NULL)
            sent = ZelCmcpDialogSendCommand(dialog, &command, completion, userData);
        // The local handles are given up whether or not the send worked; a transport that needs
        // the commands longer holds its own share.
        ZelSharedPtrDestruct(&command);
    }
    ZelSharedPtrDestruct(&content);
    return sent;
}
