/*
 * Keeps the registry of CMCP dialogs for one signaling stack and turns a peer's batch of commands
 * into a batch of replies. Each command either addresses a registered dialog by number or, for the
 * kinds that open one, gets a new server dialog; that dialog then works on a prebuilt 200 reply.
 * Dialogs are reference counted: the dialog map holds one reference, a server member's entry under
 * its peer name holds another, and lookups and creators hand one more to their caller. A single
 * lock covers the maps, counters and handler pointers, and references are taken under it but
 * dropped after it is let go.
 */
#include "signaling/ZelCmcpManager.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Protocol/ZelSchemaProtocol.h"
#include "schemas/ZelCmcp/ZelSchemaZelCmcp.h"
#include "signaling/ZelCmcpClientConference.h"
#include "signaling/ZelCmcpClientSubscriber.h"
#include "signaling/ZelCmcpServerConference.h"
#include "signaling/ZelCmcpServerMember.h"
#include "signaling/ZelCmcpServerSubscriber.h"
#include "signaling/ZelSignaling.h"

static const uint32_t kBucketHint_ = 16;

// Reads through a handle to the body it holds. A missing handle and a handle without an object
// both give NULL, so lookups can be chained. The cast is unchecked: the caller must name the type
// the handle really holds.
template <typename Body>
static const Body* BodyOf_(const ZelSharedPtr* handle)
{
    return handle != NULL ? static_cast<const Body*>(handle->object) : NULL;
}

// Builds the lock, then the two maps, and on a failure tears down what was already built in
// reverse order. After NULL the manager holds nothing and must not be passed to
// ZelCmcpManagerDestruct.
ZelCmcpManager* ZelCmcpManagerConstruct(ZelCmcpManager* manager, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&manager->lock) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot create the CMCP manager's lock");
        return NULL;
    }
    if (ZelHashMapConstruct(&manager->dialogs, ZelHashMapHashUint, kBucketHint_, allocator, allocator) ==
        NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot create the CMCP dialog map");
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    if (ZelHashMapConstruct(&manager->serverMembers, ZelStringHash, kBucketHint_, allocator, allocator) ==
        NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot create the CMCP member map");
        ZelHashMapDestruct(&manager->dialogs);
        ZelMutexDestruct(&manager->lock);
        return NULL;
    }
    // Plain fields are set once nothing can fail any more. Numbering starts at 1 because a
    // dialog's remote number of 0 means that it is not known yet.
    manager->nextDialogNumber = 1;
    manager->memberHandler = NULL;
    manager->subscribeHandler = NULL;
    manager->conferenceHandler = NULL;
    manager->conferenceHandlerOwner = NULL;
    manager->allocator = allocator;
    manager->peerDialogs = 0;
    return manager;
}

// Takes no lock while draining, so no other thread may still be using the manager. A server member
// sits in both maps with a reference from each, which is why both loops have to run.
void ZelCmcpManagerDestruct(ZelCmcpManager* manager)
{
    /* Dialogs left registered lose the map's reference here rather than leak. One at a time: a
       dialog's release may end others. */
    while (!ZelHashMapEmpty(&manager->dialogs))
    {
        ZelHashMapNode<uint32_t, ZelCmcpDialog*>* node = ZelHashMapBegin(&manager->dialogs);
        // The owner is read before the erase because the node is gone afterwards. Erasing before
        // the release means that a dialog which unregisters itself while ending finds no entry,
        // and the map's reference is not dropped twice.
        ZelRefCounted* owner = node->element.value->owner;
        ZelHashMapErase(&manager->dialogs, node);
        ZelRefCountedRelease(owner);
    }
    while (!ZelHashMapEmpty(&manager->serverMembers))
    {
        ZelHashMapNode<ZelString, void*>* node = ZelHashMapBegin(&manager->serverMembers);
        ZelCmcpServerMember* member = static_cast<ZelCmcpServerMember*>(node->element.value);
        ZelHashMapErase(&manager->serverMembers, node);
        ZelRefCountedRelease(&member->refCount);
    }
    ZelHashMapDestruct(&manager->serverMembers);
    ZelHashMapDestruct(&manager->dialogs);
    ZelMutexDestruct(&manager->lock);
}

// Stores the pointer without taking a reference, so the handler must outlive its use here. While
// it is NULL, CreatePeerDialog_ answers a join that names no dialog with 501.
void ZelCmcpManagerSetServerMemberHandler(ZelCmcpManager* manager, ZelCmcpServerMemberHandler* handler)
{
    ZelMutexHold hold(&manager->lock);
    manager->memberHandler = handler;
}

// Unlike the other two handlers, this one is not checked before a dialog is created: a subscribe
// gets its server dialog even while the pointer is NULL.
void ZelCmcpManagerSetSubscribeHandler(ZelCmcpManager* manager, ZelCmcpSubscribeHandler* handler)
{
    ZelMutexHold hold(&manager->lock);
    manager->subscribeHandler = handler;
}

void ZelCmcpManagerSetConferenceHandler(ZelCmcpManager* manager, ZelCmcpConferenceHandler* handler,
                                        void* owner)
{
    // Handler and owner change under one hold, so a reader that takes the lock sees a matching
    // pair. With a NULL handler, a create that names no dialog is answered with 501.
    ZelMutexHold hold(&manager->lock);
    manager->conferenceHandler = handler;
    manager->conferenceHandlerOwner = owner;
}

uint32_t ZelCmcpManagerNextDialogNumber(ZelCmcpManager* manager)
{
    ZelMutexHold hold(&manager->lock);
    // The value before the increment is handed out. After 4294967295 the counter wraps to 0 and is
    // moved on to 1; should such a number still be registered, ZelCmcpManagerAddDialog refuses the
    // second dialog.
    uint32_t number = manager->nextDialogNumber++;
    if (manager->nextDialogNumber == 0) /* 0 stands for an unknown number */
        manager->nextDialogNumber = 1;
    return number;
}

ZelBool ZelCmcpManagerAddDialog(ZelCmcpManager* manager, ZelCmcpDialog* dialog)
{
    // The local number is the key, so it must be final before registration and stay unchanged
    // while the dialog is in the map.
    ZelHashMapEntry<uint32_t, ZelCmcpDialog*> entry = {dialog->localNumber, dialog};
    {
        ZelMutexHold hold(&manager->lock);
        ZelPair<ZelHashMapNode<uint32_t, ZelCmcpDialog*>*, ZelBool> inserted =
            ZelHashMapInsert(&manager->dialogs, &entry);
        if (inserted.second)
        {
            // Taken under the same hold as the insert. Otherwise another thread could remove the
            // dialog in between and release a reference that the map had not yet acquired.
            ZelRefCountedAcquire(dialog->owner);
            if (dialog->openedByPeer)
                ++manager->peerDialogs;
            return ZEL_TRUE;
        }
    }
    // Reached only after the inner block has released the lock, so logging does not hold up other
    // threads. No reference was taken, and the caller still owns the dialog.
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot register dialog %u",
            dialog->localNumber);
    return ZEL_FALSE;
}

ZelCmcpDialog* ZelCmcpManagerFindDialog(ZelCmcpManager* manager, uint32_t number)
{
    ZelMutexHold hold(&manager->lock);
    ZelHashMapNode<uint32_t, ZelCmcpDialog*>* node = ZelHashMapFind(&manager->dialogs, &number);
    if (node == ZelHashMapEnd(&manager->dialogs))
        return NULL;
    // Acquired before the lock is dropped: a concurrent ZelCmcpManagerRemoveDialog could otherwise
    // release the last reference between the lookup and this line. The caller must release the
    // dialog's owner when done.
    ZelRefCountedAcquire(node->element.value->owner);
    return node->element.value;
}

ZelBool ZelCmcpManagerRemoveDialog(ZelCmcpManager* manager, uint32_t number)
{
    ZelCmcpDialog* dialog = NULL;
    {
        ZelMutexHold hold(&manager->lock);
        ZelHashMapNode<uint32_t, ZelCmcpDialog*>* node = ZelHashMapFind(&manager->dialogs, &number);
        if (node == ZelHashMapEnd(&manager->dialogs))
            return ZEL_FALSE;
        dialog = node->element.value;
        // Only the thread that erases the entry goes on to lower the count and release, so of two
        // concurrent removals one returns false and changes nothing. The flag can still be read
        // because the map's reference has not been dropped yet.
        ZelHashMapErase(&manager->dialogs, node);
        if (dialog->openedByPeer)
            --manager->peerDialogs;
    }
    // Released outside the lock, since this may be the last reference and a dialog that ends may
    // call back into the manager.
    ZelRefCountedRelease(dialog->owner);
    return ZEL_TRUE;
}

ZelCmcpClientSubscriberInterface*
ZelCmcpManagerCreateClientSubscriber(ZelCmcpManager* manager, const char* name, const char* package,
                                     const ZelVector<ZelString>* resources,
                                     ZelCmcpClientSubscriberListener* listener, ZelCmcpPeerTransport* peer)
{
    ZelCmcpClientSubscriber* subscriber = static_cast<ZelCmcpClientSubscriber*>(
        ZelAllocatorAllocate(manager->allocator, sizeof(ZelCmcpClientSubscriber)));
    if (subscriber == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot allocate a %s subscriber",
                package != NULL ? package : "");
        return NULL;
    }
    // The number is drawn before construction and is not given back on failure, so gaps in the
    // numbering are normal. A failed construct leaves only raw memory to return.
    if (ZelCmcpClientSubscriberConstruct(subscriber, name, ZelCmcpManagerNextDialogNumber(manager), package,
                                         resources, listener, peer, manager, manager->allocator) == NULL)
    {
        ZelAllocatorDeallocate(manager->allocator, subscriber, sizeof(ZelCmcpClientSubscriber));
        return NULL;
    }
    // From here the object is fully constructed, so a failure drops its reference instead of
    // freeing the memory directly. On success two references exist: the map's and the one that
    // goes to the caller with the interface.
    if (!ZelCmcpManagerAddDialog(manager, &subscriber->dialog))
    {
        ZelRefCountedRelease(&subscriber->refCount);
        return NULL;
    }
    return &subscriber->iface;
}

ZelCmcpClientConferenceInterface* ZelCmcpManagerCreateClientConference(ZelCmcpManager* manager, const char* name,
                                                                       ZelCmcpClientConferenceListener* listener,
                                                                       ZelCmcpPeerTransport* peer)
{
    ZelCmcpClientConference* conference = static_cast<ZelCmcpClientConference*>(
        ZelAllocatorAllocate(manager->allocator, sizeof(ZelCmcpClientConference)));
    if (conference == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot allocate a conference dialog");
        return NULL;
    }
    // Follows the same ownership steps as the subscriber: deallocate if construction fails,
    // release if registration fails, and otherwise leave the construction reference to the caller.
    if (ZelCmcpClientConferenceConstruct(conference, name, ZelCmcpManagerNextDialogNumber(manager), listener, peer,
                                         manager, manager->allocator) == NULL)
    {
        ZelAllocatorDeallocate(manager->allocator, conference, sizeof(ZelCmcpClientConference));
        return NULL;
    }
    if (!ZelCmcpManagerAddDialog(manager, &conference->dialog))
    {
        ZelRefCountedRelease(&conference->refCount);
        return NULL;
    }
    return &conference->iface;
}

/* The dialog a peer's command names: only over the peer that holds it, and only with the number
   that peer gave it. Returns it with a reference, or NULL and the code. */
static ZelCmcpDialog* FindAddressedDialog_(ZelCmcpManager* manager, ZelCmcpPeerTransport* peer,
                                           uint32_t number, uint32_t senderNumber, uint32_t* code)
{
    const int category = ZelSignalingGetLogCategory();
    ZelCmcpDialog* dialog = ZelCmcpManagerFindDialog(manager, number);
    if (dialog == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Unknown dialog %u addressed by %s", number,
                ZelCmcpPeerTransportGetPeerNameCStr(peer));
        *code = 404;
        return NULL;
    }
    // A different transport object is accepted if it reports the same peer name, so a peer can
    // reach its dialog over another transport. If either name is missing the two do not match, so
    // two nameless transports are not taken for one peer.
    if (dialog->peer != peer)
    {
        const ZelString* mine = dialog->peer->ops->getPeerName(dialog->peer);
        const ZelString* theirs = peer->ops->getPeerName(peer);
        if (mine == NULL || theirs == NULL || !ZelStringEqual(mine, theirs))
        {
            // Logged before the release because the message still reads the dialog's peer.
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "Dialog %u of %s addressed by %s", number,
                    ZelCmcpPeerTransportGetPeerNameCStr(dialog->peer),
                    ZelCmcpPeerTransportGetPeerNameCStr(peer));
            // Each refusal after the lookup must give back the reference that
            // ZelCmcpManagerFindDialog added. The peer gets the same 404 as for an unknown number.
            ZelRefCountedRelease(dialog->owner);
            *code = 404;
            return NULL;
        }
    }
    uint32_t known = 0;
    // The first command to arrive fixes the peer's number, atomically, so two racing commands
    // cannot both set it. With 0 stored, a sender number of 9 is saved and accepted; later the
    // exchange fails and loads 9 into known, so 9 still passes while 12 is refused.
    if (!dialog->remoteNumber.compare_exchange_strong(known, senderNumber) && known != senderNumber)
    {
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "Dialog %u is %u at %s, not %u", number, known,
                ZelCmcpPeerTransportGetPeerNameCStr(peer), senderNumber);
        ZelRefCountedRelease(dialog->owner);
        *code = 404;
        return NULL;
    }
    return dialog;
}

/* Inserts the member under its peer name, taking one reference. */
static ZelBool ZelCmcpManagerAddServerMember_(ZelCmcpManager* manager, ZelCmcpServerMember* member)
{
    // The key is the peer name, or an empty string when the transport has none.
    // ZelCmcpManagerRemoveServerMember must build it in the same way or it would not find the
    // entry.
    const ZelString* peerName = member->dialog.peer->ops->getPeerName(member->dialog.peer);
    ZelString key;
    if (ZelStringConstructCStr(&key, peerName != NULL ? ZelStringCStr(peerName) : "", manager->allocator) == NULL)
        return ZEL_FALSE;
    ZelHashMapEntry<ZelString, void*> entry = {key, member};
    ZelBool inserted;
    {
        ZelMutexHold hold(&manager->lock);
        // A multi-insert, because one peer may have members in several conferences, all under the
        // same name.
        inserted = ZelHashMapInsertMulti(&manager->serverMembers, &entry) != NULL ? ZEL_TRUE : ZEL_FALSE;
        if (inserted)
            ZelRefCountedAcquire(&member->refCount);
    }
    ZelStringDestruct(&key);
    return inserted;
}

// The caller needs its own reference, since the member is read here and the one dropped at the end
// may be the last. A second call for the same member finds no entry and releases nothing.
void ZelCmcpManagerRemoveServerMember(ZelCmcpManager* manager, ZelCmcpServerMember* member)
{
    const ZelString* peerName = member->dialog.peer->ops->getPeerName(member->dialog.peer);
    ZelString key;
    if (ZelStringConstructCStr(&key, peerName != NULL ? ZelStringCStr(peerName) : "", manager->allocator) == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot look up the member of %s",
                ZelCmcpPeerTransportGetPeerNameCStr(member->dialog.peer));
        return;
    }
    ZelBool found = ZEL_FALSE;
    {
        ZelMutexHold hold(&manager->lock);
        // The name alone does not identify the entry, so the peer's whole range is searched for
        // this exact pointer.
        auto range = ZelHashMapEqualRange(&manager->serverMembers, &key);
        for (auto node = range.first; node != range.second; node = node->next)
            if (node->element.value == member)
            {
                ZelHashMapErase(&manager->serverMembers, node);
                found = ZEL_TRUE;
                // The loop must stop here: the erased node can no longer supply its next pointer.
                break;
            }
    }
    ZelStringDestruct(&key);
    if (found)
        ZelRefCountedRelease(&member->refCount);
}

ZelCmcpServerMember* ZelCmcpManagerFindServerMember(ZelCmcpManager* manager, const ZelString* peerName,
                                                    const ZelString* conference)
{
    // The conference comparison runs under this lock, so it must not wait for anything that needs
    // the manager. The lock also keeps a match alive until its reference is added.
    ZelMutexHold hold(&manager->lock);
    auto range = ZelHashMapEqualRange(&manager->serverMembers, peerName);
    for (auto node = range.first; node != range.second; node = node->next)
    {
        ZelCmcpServerMember* member = static_cast<ZelCmcpServerMember*>(node->element.value);
        if (ZelCmcpServerMemberConferenceEquals(member, conference))
        {
            ZelRefCountedAcquire(&member->refCount);
            return member;
        }
    }
    return NULL;
}

/* A server member, conference or subscriber for a join, create or subscribe that names no dialog, registered and with
   one reference for the caller; NULL when it cannot be built or registered. */
static ZelCmcpDialog* CreateServerDialog_(ZelCmcpManager* manager, ZelCmcpPeerTransport* peer, int32_t kind,
                                          const ZelString* sender, uint32_t senderNumber)
{
    ZelAllocator* allocator = manager->allocator;
    const uint32_t number = ZelCmcpManagerNextDialogNumber(manager);
    ZelCmcpDialog* dialog = NULL;
    // Stays NULL except for a join, and so later tells whether the dialog also needs an entry in
    // the member map.
    ZelCmcpServerMember* member = NULL;
    if (kind == ZEL_CMCP_COMMAND_CONFERENCE_JOIN)
    {
        member = static_cast<ZelCmcpServerMember*>(ZelAllocatorAllocate(allocator, sizeof(ZelCmcpServerMember)));
        if (member != NULL && ZelCmcpServerMemberConstruct(member, number, peer, sender, manager, allocator) == NULL)
        {
            ZelAllocatorDeallocate(allocator, member, sizeof(ZelCmcpServerMember));
            member = NULL;
        }
        dialog = member != NULL ? &member->dialog : NULL;
    }
    else if (kind == ZEL_CMCP_COMMAND_CONFERENCE_CREATE)
    {
        ZelCmcpServerConference* conference =
            static_cast<ZelCmcpServerConference*>(ZelAllocatorAllocate(allocator, sizeof(ZelCmcpServerConference)));
        if (conference != NULL &&
            ZelCmcpServerConferenceConstruct(conference, number, peer, sender, manager, allocator) == NULL)
        {
            ZelAllocatorDeallocate(allocator, conference, sizeof(ZelCmcpServerConference));
            conference = NULL;
        }
        dialog = conference != NULL ? &conference->dialog : NULL;
    }
    else
    {
        // Takes every kind other than join and create. CreatePeerDialog_ has already turned away
        // the kinds that cannot open a dialog.
        ZelCmcpServerSubscriber* subscriber =
            static_cast<ZelCmcpServerSubscriber*>(ZelAllocatorAllocate(allocator, sizeof(ZelCmcpServerSubscriber)));
        if (subscriber != NULL &&
            ZelCmcpServerSubscriberConstruct(subscriber, number, peer, sender, manager, allocator) == NULL)
        {
            ZelAllocatorDeallocate(allocator, subscriber, sizeof(ZelCmcpServerSubscriber));
            subscriber = NULL;
        }
        dialog = subscriber != NULL ? &subscriber->dialog : NULL;
    }
    if (dialog == NULL)
        return NULL;
    // Must be set before registration, where it decides whether the dialog is counted. Set
    // afterwards, the removal would subtract a dialog that was never added, and an unsigned count
    // of 0 would wrap and block all further peer dialogs.
    dialog->openedByPeer = 1;
    // Stored before the dialog can be found by number, so no other command can claim the unset
    // remote number first.
    dialog->remoteNumber.store(senderNumber);
    if (!ZelCmcpManagerAddDialog(manager, dialog))
    {
        ZelRefCountedRelease(dialog->owner);
        return NULL;
    }
    if (member != NULL && !ZelCmcpManagerAddServerMember_(manager, member))
    {
        // Undoes the registration, which drops the map's reference and the peer count; the release
        // after it drops the construction reference and so ends the member.
        ZelCmcpManagerRemoveDialog(manager, number);
        ZelRefCountedRelease(dialog->owner);
        return NULL;
    }
    return dialog;
}

/* A dialog for a command that names none. */
static ZelCmcpDialog* CreatePeerDialog_(ZelCmcpManager* manager, ZelCmcpPeerTransport* peer, int32_t kind,
                                        const ZelString* sender, uint32_t senderNumber, uint32_t* code)
{
    const int category = ZelSignalingGetLogCategory();
    if (!ZelCmcpCommandKindOpensDialog(kind))
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s from %s names no dialog",
                ZelCmcpCommandContentGetKindName(kind), ZelCmcpPeerTransportGetPeerNameCStr(peer));
        *code = 404;
        return NULL;
    }
    ZelBool handled;
    {
        ZelMutexHold hold(&manager->lock);
        // The limit counts dialogs from all peers together. With 4095 registered a further one is
        // let through, with 4096 it is refused with 500.
        if (manager->peerDialogs >= ZEL_CMCP_MANAGER_PEER_DIALOG_LIMIT)
        {
            // Lets go of the lock early so that the warning is written without it.
            hold.Release();
            ZEL_LOG(ZEL_LOGLEVEL_WARNING, category, "%s from %s refused: %u dialogs opened by peers",
                    ZelCmcpCommandContentGetKindName(kind), ZelCmcpPeerTransportGetPeerNameCStr(peer),
                    ZEL_CMCP_MANAGER_PEER_DIALOG_LIMIT);
            *code = 500;
            return NULL;
        }
        // Only the presence of a handler is sampled here, under the lock; the pointer itself is
        // not kept. Kinds other than create and join count as handled.
        handled = kind == ZEL_CMCP_COMMAND_CONFERENCE_CREATE ? manager->conferenceHandler != NULL
                  : kind == ZEL_CMCP_COMMAND_CONFERENCE_JOIN ? manager->memberHandler != NULL
                                                             : ZEL_TRUE;
    }
    if (!handled)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "%s from %s: no handler", ZelCmcpCommandContentGetKindName(kind),
                ZelCmcpPeerTransportGetPeerNameCStr(peer));
        *code = 501;
        return NULL;
    }
    ZelCmcpDialog* dialog = CreateServerDialog_(manager, peer, kind, sender, senderNumber);
    if (dialog == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Cannot create a dialog for %s from %s",
                ZelCmcpCommandContentGetKindName(kind), ZelCmcpPeerTransportGetPeerNameCStr(peer));
        *code = 404;
    }
    return dialog;
}

/* The dialog id a command carries, or NULL when it has no header. */
static const ZelSharedPtr* CommandDialogId_(const ZelSharedPtr* command)
{
    // Walks from the command through its header info and header content to the dialog ID, and
    // gives up with NULL at the first empty level. The result points into the command, so it is
    // valid only as long as the command is.
    const ZelCmcpCommandBody* body = BodyOf_<ZelCmcpCommandBody>(command);
    const ZelProtocolHeaderInfoBody* header =
        body != NULL ? BodyOf_<ZelProtocolHeaderInfoBody>(&body->headerInfo) : NULL;
    const ZelProtocolHeaderInfoContentBody* content =
        header != NULL ? BodyOf_<ZelProtocolHeaderInfoContentBody>(&header->content) : NULL;
    // An empty dialog ID handle also counts as none, which lets ProcessCommand_ read the body
    // behind a returned handle without another check.
    return content != NULL && content->dialogId.object != NULL ? &content->dialogId : NULL;
}

/* A reply under a header that holds the given dialog id. */
static ZelSharedPtr* ConstructReply_(ZelSharedPtr* reply, const ZelSharedPtr* dialogId, uint32_t code,
                                     ZelAllocator* allocator)
{
    ZelSharedPtr header;
    if (ZelProtocolHeaderInfoConstruct(&header, dialogId, allocator) == NULL)
        return NULL;
    ZelSharedPtr* result = ZelCmcpReplyConstruct(reply, &header, code, allocator);
    // The header is only needed to build the reply and is dropped whether or not that worked. On
    // NULL the reply was not constructed and must not be destructed.
    ZelSharedPtrDestruct(&header);
    return result;
}

/* One command: its reply is appended to the list unless it cannot be built. Returns the code. */
static uint32_t ProcessCommand_(ZelCmcpManager* manager, ZelCmcpPeerTransport* peer, const ZelString* sender,
                                const ZelSharedPtr* command, ZelVector<ZelSharedPtr>* replies)
{
    ZelAllocator* allocator = manager->allocator;
    // The numbers in a command are seen from the sender's side: its local number is the peer's
    // own, its remote number is the one this manager gave out. They are therefore swapped when
    // looking up a dialog.
    const int32_t kind = ZelCmcpCommandGetKind(command);
    const ZelSharedPtr* receivedId = CommandDialogId_(command);
    const ZelProtocolDialogIdContentBody* numbers =
        receivedId != NULL
            ? BodyOf_<ZelProtocolDialogIdContentBody>(&BodyOf_<ZelProtocolDialogIdBody>(receivedId)->content)
            : NULL;
    // Stands when the command carries no dialog ID. Otherwise the helpers set the code whenever
    // they return no dialog.
    uint32_t code = 404;
    ZelCmcpDialog* dialog = NULL;
    if (numbers == NULL)
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "%s from %s without a dialog ID",
                ZelCmcpCommandContentGetKindName(kind), ZelCmcpPeerTransportGetPeerNameCStr(peer));
    else if ((numbers->presence & 1u) != 0)
        dialog = FindAddressedDialog_(manager, peer, numbers->remote, numbers->local, &code);
    else
        dialog = CreatePeerDialog_(manager, peer, kind, sender, numbers->local, &code);

    ZelSharedPtr reply, id;
    ZelSharedPtr* built = NULL;
    if (dialog != NULL)
    {
        // The reply keeps the sender's point of view. If a peer opens a dialog with local number 7
        // and it is registered here as 3, the reply carries local 7 and remote 3, which tells the
        // peer the number to address from then on.
        if (ZelProtocolDialogIdConstruct(&id, numbers->local, allocator) != NULL)
        {
            if (ZelProtocolDialogIdSetRemote(&id, dialog->localNumber) != NULL)
                built = ConstructReply_(&reply, &id, 200, allocator);
            ZelSharedPtrDestruct(&id);
        }
        // The dialog sees the command only once a reply exists to hold its result; without one the
        // command is not carried out and the code is 500.
        if (built != NULL)
        {
            // Runs without the manager's lock. The reference held here keeps the dialog alive even
            // if the command makes it unregister itself. The code is read back afterwards because
            // processing may replace the initial 200.
            dialog->processCommand->process(dialog, command, &reply);
            code = ZelCmcpReplyGetResult(&reply);
        }
        else
            code = 500;
        // Balances the reference that came from either the lookup or the creation.
        ZelRefCountedRelease(dialog->owner);
    }
    else if (receivedId != NULL)
        built = ConstructReply_(&reply, receivedId, code, allocator);
    else if (ZelProtocolDialogIdConstruct(&id, 0, allocator) != NULL)
    {
        // Without a received ID to echo, the error reply goes out under a dialog ID with local
        // number 0.
        built = ConstructReply_(&reply, &id, code, allocator);
        ZelSharedPtrDestruct(&id);
    }

    if (built == NULL || !ZelVectorPushBack(replies, &reply))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Cannot build the %u reply to %s from %s",
                code, ZelCmcpCommandContentGetKindName(kind), ZelCmcpPeerTransportGetPeerNameCStr(peer));
    // The local reply is dropped whether or not it reached the list, but only if it was built, as
    // it is otherwise unconstructed.
    if (built != NULL)
        ZelSharedPtrDestruct(&reply);
    return code;
}

ZelBool ZelCmcpManagerProcessCommands(ZelCmcpManager* manager, ZelCmcpPeerTransport* peer,
                                      const ZelSharedPtr* commands, ZelSharedPtr* replies)
{
    const int category = ZelSignalingGetLogCategory();
    ZelAllocator* allocator = manager->allocator;
    const ZelCmcpCommandsBody* body = BodyOf_<ZelCmcpCommandsBody>(commands);
    const ZelCmcpCommandsAttrsBody* attrs =
        body != NULL ? BodyOf_<ZelCmcpCommandsAttrsBody>(&body->attrs) : NULL;
    const ZelCmcpCommandsContentBody* content =
        body != NULL ? BodyOf_<ZelCmcpCommandsContentBody>(&body->content) : NULL;
    // Returns before the output is touched, so the caller has no replies to destruct.
    if (attrs == NULL || content == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Empty CMCP commands from %s",
                ZelCmcpPeerTransportGetPeerNameCStr(peer));
        return ZEL_FALSE;
    }

    ZelSharedPtr choice;
    ZelSharedPtr* chosen = NULL;
    // Only an older version is turned away; an equal or newer one is processed. On a mismatch no
    // command runs, yet the function still returns true if the mismatch answer could be built.
    if (attrs->version < ZelCmcpCommandsGetCurrentVersion())
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Invalid CMCP version used by %s",
                ZelCmcpPeerTransportGetPeerNameCStr(peer));
        ZelSharedPtr mismatch;
        if (ZelProtocolVersionMismatchConstructCStr(&mismatch, "CMCP", ZelCmcpRepliesGetCurrentVersion(),
                                                    allocator) != NULL)
        {
            chosen = ZelCmcpRepliesContentChoiceConstructVersionMismatch(&choice, &mismatch, allocator);
            ZelSharedPtrDestruct(&mismatch);
        }
    }
    else
    {
        // Optional attributes are read only when their presence bit is set. The sender falls back
        // to the name in the content, and the mode falls back to 0.
        const ZelString* sender = (attrs->presence & 2u) != 0 ? &attrs->from : &content->from;
        const uint32_t mode = (attrs->presence & 1u) != 0 ? attrs->atomic : 0;
        ZelVector<ZelSharedPtr> list;
        ZelVectorConstructEmpty(&list, allocator);
        // Modes 0 and 1 run every command whatever the results. From 2 on, the first code other
        // than 200 ends the batch: if the second of three commands gives 404, the list has two
        // replies and the third command is not run. Earlier commands are not undone.
        for (const ZelSharedPtr* c = content->command.begin; c != content->command.end; ++c)
            if (ProcessCommand_(manager, peer, sender, c, &list) != 200 && mode >= 2)
                break;
        chosen = ZelCmcpRepliesContentChoiceConstructReply(&choice, &list, allocator);
        ZelVectorDestruct(&list);
    }

    ZelBool ok = ZEL_FALSE;
    // The choice is constructed only when chosen is set, so its use and its destruction both stay
    // inside this branch.
    if (chosen != NULL)
    {
        const ZelString* localName = peer->ops->getLocalName(peer);
        ZelString empty;
        ZelStringConstructDefault(&empty, allocator);
        // The replies become the caller's to destruct only if this succeeds, which is what the
        // returned value reports.
        ok = ZelCmcpRepliesConstruct(replies, localName != NULL ? localName : &empty, &choice,
                                     ZelCmcpRepliesGetCurrentVersion(), allocator) != NULL;
        ZelStringDestruct(&empty);
        ZelSharedPtrDestruct(&choice);
    }
    if (!ok)
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, category, "Cannot build the CMCP replies to %s",
                ZelCmcpPeerTransportGetPeerNameCStr(peer));
    return ok;
}
