/*
 * Represents one party of a call or a room: turns the media sources the client library reports
 * into camera, window share and microphone devices and tells the owner of changes. A device is
 * listed in the participant and also referenced by a heap handle stored as its source's user data;
 * frames, updates and removals find it through that handle. impl->lock guards the lists and
 * handles, one process-wide lock the link from client participant to public participant. The audio
 * thread holds the participant, so QuiloParticipantStopMedia_ has to run before the last reference
 * can go.
 */
#include "api/QuiloParticipant.h"

#include "api/QuiloClientLog.h"
#include "api/QuiloContact.h"
#include "api/QuiloRoom.h"
#include "api/QuiloUser.h"
#include "api/ZelVideoSinkConstraintsBuilder.h"
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelTime.h"
#include "model/source/ZelSource.h"

#include <new>
#include <string>

namespace
{

// Gives NULL for a null handle, an empty one and an object that is not fully constructed, so
// callers need one test only. It takes no reference: the result is good only as long as the
// caller's handle.
QuiloParticipantImpl* Impl_(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl =
        participant != NULL ? static_cast<QuiloParticipantImpl*>(participant->object) : NULL;
    return impl != NULL && impl->constructed ? impl : NULL;
}

const char* Name_(const QuiloParticipantImpl* impl)
{
    return ZelStringCStr(&impl->name);
}

// Deleter given to the shared pointer in Construct_; it runs on whichever thread drops the last
// strong reference. After a failed construction constructed is still 0, so
// QuiloParticipantImplDestruct returns at once and only the memory is given back.
void Delete_(void* object, ZelAllocator* allocator)
{
    QuiloParticipantImpl* impl = static_cast<QuiloParticipantImpl*>(object);
    QuiloParticipantImplDestruct(impl);
    impl->~QuiloParticipantImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloParticipantImpl));
}

/* For a tenant login the signaling layer spells "name@domain" as "name_domain@tenant". */
bool DisplayUserId_(const ZelString* userId, std::string* out)
{
    std::string text = ZelStringCStr(userId);
    // Both searches run from the end, so underscores in the name survive: "first_last_host@tenant"
    // is cut to "first_last_host" and then becomes "first_last@host". Without an '@', or without a
    // '_' before the last one, the result is false and out keeps its value.
    const size_t at = text.rfind('@');
    if (at == std::string::npos)
        return false;
    text.erase(at);
    const size_t underscore = text.rfind('_');
    if (underscore == std::string::npos)
        return false;
    text[underscore] = '@';
    *out = text;
    return true;
}

uint32_t AudioLevels_(ZelThread*, void* data);

/* The owner of a source event, locked for its duration. */
struct Owner_
{
    QuiloParticipantImpl* impl;
    QuiloRoom room;
    QuiloCall call;
    // room is constructed only when this is set, so the destructor has to test it. call is
    // constructed either way, if only as an empty pointer, and is destructed without a test.
    bool hasRoom = false;
    bool hasCall = false;
    explicit Owner_(QuiloParticipantImpl* i) : impl(i)
    {
        /* The call holds its participant: the participant holds the call weakly, locked per event. */
        if (ZelSharedPtrConstructFromWeakPtr(&call, &impl->call) == NULL)
            ZelSharedPtrConstructDefault(&call);
        // inCall and inRoom exclude each other, so at most one of Call() and Room() gives an
        // owner. Both give NULL when the owner has already gone, and the event then goes
        // unreported.
        hasCall = impl->inCall && call.object != NULL;
        if (!impl->inCall && impl->inRoom)
            hasRoom = QuiloRoomConstructFromWeak(&room, &impl->room) != NULL;
    }
    ~Owner_()
    {
        if (hasRoom)
            QuiloRoomDestruct(&room);
        ZelSharedPtrDestruct(&call);
    }
    QuiloCall* Call() { return hasCall ? &call : NULL; }
    QuiloRoom* Room() { return hasRoom ? &room : NULL; }
    Owner_(const Owner_&) = delete;
    Owner_& operator=(const Owner_&) = delete;
};

/* Holds the endpoint and the user for a removal or an update; neither may have gone. */
struct Keep_
{
    ZelSharedPtr endpoint;
    QuiloUserLocked_ user;
    bool ok;
    explicit Keep_(QuiloParticipantImpl* impl) : user(&impl->user)
    {
        // The endpoint pointer is constructed on both outcomes, as the destructor lets it go
        // without a test. Callers look at ok alone and drop the event when it is false.
        const bool e = ZelSharedPtrConstructFromWeakPtr(&endpoint, &impl->endpoint) != NULL;
        if (!e)
            ZelSharedPtrConstructDefault(&endpoint);
        ok = e && endpoint.object != NULL && user.impl != NULL;
    }
    ~Keep_() { ZelSharedPtrDestruct(&endpoint); }
    Keep_(const Keep_&) = delete;
    Keep_& operator=(const Keep_&) = delete;
};

// A source's user data is the address of a heap-allocated shared pointer, or NULL when it carries
// no device. Read it under impl->lock, since TakeHandle_ clears it there.
ZelSharedPtr* Handle_(const ZelRemoteSource* source)
{
    return static_cast<ZelSharedPtr*>(ZelRemoteSourceGetUserData(source));
}

// The pointer inside is not constructed yet: a device constructor or ZelSharedPtrConstructDefault
// has to fill it before FreeHandle_ may destruct it.
ZelSharedPtr* NewHandle_(ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelSharedPtr));
    return memory != NULL ? new (memory) ZelSharedPtr : NULL;
}

void FreeHandle_(ZelSharedPtr* handle, ZelAllocator* allocator)
{
    ZelSharedPtrDestruct(handle);
    ZelAllocatorDeallocate(allocator, handle, sizeof(ZelSharedPtr));
}

// Compares object addresses, as the list element and the argument are two pointers to one device.
// Stops at the first match and does nothing without one, as when QuiloParticipantStopMedia_ has
// already emptied the list.
void EraseFirst_(QuiloParticipantImpl* impl, ZelList<ZelSharedPtr>* list, const ZelSharedPtr* object)
{
    ZelMutexHold hold(&impl->lock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        if (n->element.object == object->object)
        {
            ZelListErase(list, n);
            return;
        }
}

/* The device handle a source carries, taken from it: whoever takes it frees it. */
ZelSharedPtr* TakeHandle_(QuiloParticipantImpl* impl, const ZelRemoteSource* source)
{
    // Reading the handle and clearing it happen under one lock, so of two threads taking from the
    // same source one gets the handle and the other NULL. Otherwise both would free it.
    ZelMutexHold hold(&impl->lock);
    ZelSharedPtr* handle = Handle_(source);
    if (handle == NULL)
        return NULL;
    ZelRemoteSourceSetUserData(const_cast<ZelRemoteSource*>(source), NULL);
    // The source leaves taggedSources together with its handle. When QuiloParticipantStopMedia_
    // calls, that list has already been swapped out and the loop finds nothing.
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->taggedSources); n != ZelListEnd(&impl->taggedSources);
         n = n->next)
        if (n->element.object == source->object)
        {
            ZelListErase(&impl->taggedSources, n);
            break;
        }
    return handle;
}

/* A reference of its own to the device a source carries, or an empty one: the handle itself may be
   freed by a removal on another thread as soon as the lock is left. */
ZelSharedPtr CopyHandle_(QuiloParticipantImpl* impl, const ZelRemoteSource* source)
{
    // The result is constructed on both paths, so the caller destructs it whatever it holds. An
    // empty object means that the source carries no device.
    ZelSharedPtr copy;
    ZelMutexHold hold(&impl->lock);
    const ZelSharedPtr* handle = Handle_(source);
    if (handle == NULL || ZelSharedPtrConstructCopy(&copy, handle) == NULL)
        ZelSharedPtrConstructDefault(&copy);
    return copy;
}

/* Guards every client participant's link to its public participant: the public one goes on whichever
   thread lets it go last, so its weak self is only reached, and the link only set and cleared, under it. */
ZelMutex* LinkLock_()
{
    // C++ initialises function-local statics once even when several threads arrive together; built
    // exists to run ZelMutexConstruct within that guarantee.
    static ZelMutex lock;
    static const bool built = ZelMutexConstruct(&lock) != NULL;
    (void)built;
    return &lock;
}

/* Under the link lock. */
void UnlinkRemote_(QuiloParticipantImpl* impl)
{
    const ZelRemoteParticipant* remote = &impl->remoteParticipant;
    // Clears the link only if it still points at this participant's self: a newer public
    // participant may have been linked to the same client one since, and its link must stay.
    if (remote->object != NULL && ZelRemoteParticipantGetUserData(remote) == &impl->self)
        ZelRemoteParticipantSetUserData(const_cast<ZelRemoteParticipant*>(remote), NULL);
}

} // namespace

// Stores the address of the participant's weak self and takes no reference, which is why
// QuiloParticipantImplDestruct clears it before self goes. A NULL participant stores NULL and so
// removes the link.
void QuiloParticipantLinkRemote_(const ZelRemoteParticipant* remote, const QuiloParticipant* participant)
{
    if (remote == NULL || remote->object == NULL)
        return;
    const ZelWeakPtr* weak = participant != NULL ? QuiloParticipantGetWeakSelf(participant) : NULL;
    ZelMutexHold hold(LinkLock_());
    ZelRemoteParticipantSetUserData(const_cast<ZelRemoteParticipant*>(remote), const_cast<ZelWeakPtr*>(weak));
}

// Turns a client participant back into its public one. out is constructed on both outcomes, empty
// on ZEL_FALSE, so the caller destructs it either way. linked tells the failures apart: true
// together with ZEL_FALSE means that a link was there but led to no living participant.
ZelBool QuiloParticipantConstructFromRemote_(QuiloParticipant* out, const ZelRemoteParticipant* remote,
                                             ZelBool* linked)
{
    ZelBool found = ZEL_FALSE, carried = ZEL_FALSE;
    {
        // The strong reference is taken inside the lock. QuiloParticipantImplDestruct clears the
        // link under the same lock before it destructs self, so weak cannot be freed between the
        // read and its use.
        ZelMutexHold hold(LinkLock_());
        const ZelWeakPtr* weak = remote != NULL && remote->object != NULL
                                     ? static_cast<const ZelWeakPtr*>(ZelRemoteParticipantGetUserData(remote))
                                     : NULL;
        carried = weak != NULL;
        found = weak != NULL && ZelSharedPtrConstructFromWeakPtr(out, weak) != NULL;
    }
    if (linked != NULL)
        *linked = carried;
    if (found && out->object != NULL)
        return ZEL_TRUE;
    if (found)
        ZelSharedPtrDestruct(out);
    ZelSharedPtrConstructDefault(out);
    return ZEL_FALSE;
}

// Goes from the source to its client participant and over the link to the public one, because the
// lock that guards the handle is in that participant's impl. device is constructed on each path,
// and empty when there is no participant or no device.
ZelSharedPtr* QuiloParticipantCopySourceDevice_(const ZelRemoteSource* source, ZelSharedPtr* device)
{
    QuiloParticipant participant;
    if (!QuiloParticipantConstructFromRemote_(&participant, ZelRemoteSourceGetParticipant(source), NULL))
    {
        ZelSharedPtrDestruct(&participant);
        return ZelSharedPtrConstructDefault(device);
    }
    QuiloParticipantImpl* impl = Impl_(&participant);
    if (impl != NULL)
        *device = CopyHandle_(impl, source);
    else
        ZelSharedPtrConstructDefault(device);
    ZelSharedPtrDestruct(&participant);
    return device;
}

namespace
{

// Appends to out and leaves what it already holds. A caller can then work on the devices after the
// lock is left, as QuiloParticipantSyncSources does.
void CopyList_(QuiloParticipantImpl* impl, const ZelList<ZelSharedPtr>* list, ZelVector<ZelSharedPtr>* out)
{
    ZelMutexHold hold(&impl->lock);
    for (const ZelListNode<ZelSharedPtr>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        ZelVectorPushBack(out, &n->element);
}

// Routes a state to the owner's function for the kind of device. With neither a call nor a room,
// or with another source type, nothing happens.
void QuiloParticipantNotifySourceUpdated_(Owner_* owner, QuiloParticipant* participant, int32_t type, ZelSharedPtr* object,
                          QuiloDeviceState state)
{
    QuiloCall* call = owner->Call();
    QuiloRoom* room = owner->Room();
    switch (type)
    {
    case ZEL_SOURCETYPE_InteractiveVideo:
        if (call)
            QuiloCallOnRemoteCameraUpdated_(call, object, participant, state);
        else if (room)
            QuiloRoomRemoteCameraUpdated_(room, object, participant, state);
        break;
    case ZEL_SOURCETYPE_NoninteractiveVideo:
        if (call)
            QuiloCallOnRemoteWindowShareUpdated_(call, object, participant, state);
        else if (room)
            QuiloRoomRemoteWindowShareUpdated_(room, object, participant, state);
        break;
    case ZEL_SOURCETYPE_InteractiveAudio:
        if (call)
            QuiloCallOnRemoteMicrophoneUpdated_(call, object, participant, state);
        else if (room)
            QuiloRoomRemoteMicrophoneUpdated_(room, object, participant, state);
        break;
    default:
        break;
    }
}

/* The camera follows the far end's controllability, and the owner hears of a change. */
void SyncControllable_(Owner_* owner, QuiloParticipant* participant, const ZelRemoteSource* source,
                       ZelSharedPtr* camera)
{
    const ZelBool controllable = ZelRemoteSourceIsControllable(source);
    // Both sides are negated so that two non-zero values count as equal: 1 against 2 is no change,
    // 1 against 0 is. Without a change the owner hears nothing, so this may be called on each
    // update.
    if (!QuiloRemoteCameraIsControllable(camera) == !controllable)
        return;
    // The camera is changed before the owner is told, so that the event does not arrive ahead of
    // the state it reports.
    QuiloRemoteCameraSetControllable(camera, controllable);
    QuiloParticipantNotifySourceUpdated_(owner, participant, ZEL_SOURCETYPE_InteractiveVideo, camera,
                         controllable ? QUILO_DEVICESTATE_Controllable : QUILO_DEVICESTATE_NotControllable);
}

// data is &impl->self, handed over when the thread was constructed. self has to outlive the
// thread, so it is destructed after the join both in the failed construction and in the
// destructor.
uint32_t AudioLevels_(ZelThread*, void* data)
{
    QuiloParticipantUpdateAudioLevels_(static_cast<ZelWeakPtr*>(data));
    return 0;
}

} // namespace

/* ---- construction ---- */

static QuiloParticipant* Construct_(QuiloParticipant* participant, const QuiloCall* call, const QuiloRoomWeakRef* room,
                                    const ZelRemoteParticipant* remoteParticipant, ZelAllocator* allocator)
{
    // The shared pointer is made before the members because impl->self is formed from it. Until it
    // exists a failure frees the memory by hand; from then on destructing the pointer does that
    // through Delete_.
    void* memory = ZelAllocatorAllocate(allocator, sizeof(QuiloParticipantImpl));
    if (memory == NULL)
        return NULL;
    QuiloParticipantImpl* impl = new (memory) QuiloParticipantImpl;
    // Has to be 0 before Delete_ can run, as the destructor reads it to learn whether there are
    // members to undo.
    impl->constructed = 0;
    if (ZelSharedPtrConstruct(participant, impl, Delete_, allocator) == NULL)
    {
        impl->~QuiloParticipantImpl();
        ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloParticipantImpl));
        return NULL;
    }
    if (QuiloParticipantImplConstructAfterSharedPtr(impl, participant, call, room, remoteParticipant, allocator) ==
        NULL)
    {
        ZelSharedPtrDestruct(participant);
        return NULL;
    }
    return participant;
}

QuiloParticipant* QuiloParticipantConstructInCall(QuiloParticipant* participant, const QuiloCall* call,
                                                  const ZelRemoteParticipant* remoteParticipant,
                                                  ZelAllocator* allocator)
{
    return call != NULL ? Construct_(participant, call, NULL, remoteParticipant, allocator) : NULL;
}

QuiloParticipant* QuiloParticipantConstructInRoom(QuiloParticipant* participant, const QuiloRoomWeakRef* room,
                                                  const ZelRemoteParticipant* remoteParticipant,
                                                  ZelAllocator* allocator)
{
    return room != NULL ? Construct_(participant, NULL, room, remoteParticipant, allocator) : NULL;
}

/* Undoes what the construction built before it failed. */
static void StopThread_(QuiloParticipantImpl* impl)
{
    // Stopping the FIFO ends the pop loop of the audio thread and lets the join return; joining
    // first could wait for ever on a thread still popping.
    ZelFifoStop(&impl->audioFifo);
    ZelThreadJoin(&impl->audioLevelThread);
}

QuiloParticipantImpl* QuiloParticipantImplConstructAfterSharedPtr(QuiloParticipantImpl* impl,
                                                                  QuiloParticipant* participant,
                                                                  const QuiloCall* call, const QuiloRoomWeakRef* room,
                                                                  const ZelRemoteParticipant* remoteParticipant,
                                                                  ZelAllocator* allocator)
{
    // Exactly one owner has to be given: both or neither is refused. No member has been built yet,
    // so this return bypasses the cleanup further down.
    if ((call == NULL) == (room == NULL) || remoteParticipant == NULL || remoteParticipant->object == NULL)
        return NULL;
    impl->allocator = allocator;
    // self has to be in place before the audio thread starts, as the thread takes its strong
    // reference from it.
    ZelWeakPtrConstructFromSharedPtr(&impl->self, participant);
    const ZelString* userId = ZelRemoteParticipantGetUserId(remoteParticipant);
    ZelStringConstructCStr(&impl->id, ZelRemoteParticipantGetIdCStr(remoteParticipant), allocator);
    ZelStringConstructCStr(&impl->name, ZelRemoteParticipantGetNameCStr(remoteParticipant), allocator);
    ZelStringConstructCStr(&impl->userId, userId != NULL ? ZelStringCStr(userId) : "", allocator);
    ZelStringConstructCStr(&impl->displayUserId, "", allocator);
    // The weak pointers and the room reference start out empty so that the failure path can
    // destruct them all, whatever stage was reached.
    ZelWeakPtrConstructDefault(&impl->endpoint);
    ZelWeakPtrConstructDefault(&impl->user);
    ZelWeakPtrConstructDefault(&impl->call);
    QuiloRoomWeakRefConstructDefault(&impl->room);
    ZelWeakPtrConstructDefault(&impl->roomPlain);
    impl->userData = NULL;
    // One of inCall and inRoom is set once the owner's reference is in place. With both 0 the
    // functions that add, remove and update sources return at once.
    impl->inCall = impl->inRoom = impl->hasDisplayUserId = 0;
    // With 0 the first QuiloParticipantSyncSources gets through as soon as the monotonic clock has
    // reached one period.
    impl->lastSourceSync = 0;
    impl->mediaStopped = false;
    ZelSharedPtrConstructCopy(&impl->remoteParticipant, remoteParticipant);
    ZelMutexConstruct(&impl->lock);
    ZelListConstructDefault(&impl->remoteCameras, allocator);
    ZelListConstructDefault(&impl->remoteMicrophones, allocator);
    ZelListConstructDefault(&impl->remoteWindowShares, allocator);
    ZelListConstructDefault(&impl->taggedSources, allocator);

    // fifo and thread record how far the construction got, as ok alone cannot tell the cleanup
    // which of the two exist.
    bool ok = ZelFifoConstruct(&impl->audioFifo, QUILO_PARTICIPANT_AUDIO_FIFO_CAPACITY, allocator) != NULL;
    const bool fifo = ok;
    ok = ok && ZelThreadConstruct(&impl->audioLevelThread, "Update audio levels", 0, 0, AudioLevels_, &impl->self) !=
                   NULL;
    const bool thread = ok;
    ok = ok && ZelThreadStart(&impl->audioLevelThread);
    if (ok && call != NULL)
    {
        // The empty pointer made above is destructed before another is constructed in the same
        // place.
        ZelWeakPtrDestruct(&impl->call);
        ZelWeakPtrConstructFromSharedPtr(&impl->call, call);
        impl->inCall = 1;
        // A call without an endpoint leaves the weak pointer empty and the construction still
        // succeeds, but Keep_ then refuses removals and updates for this participant.
        const ZelWeakPtr* endpoint = QuiloCallGetEndpointWeak_(call);
        const ZelWeakPtr* user = QuiloCallGetUserWeak_(call);
        if (endpoint != NULL)
            ZelWeakPtrAssign(&impl->endpoint, endpoint);
        if (user != NULL)
            ZelWeakPtrAssign(&impl->user, user);
    }
    else if (ok)
    {
        QuiloRoom strong;
        // The room comes as a weak reference and may have gone by now; ok then turns false and the
        // whole construction is undone. strong keeps it alive while its endpoint and user are
        // read.
        ok = QuiloRoomWeakRefAssign(&impl->room, room) != NULL && QuiloRoomConstructFromWeak(&strong, &impl->room);
        if (ok)
        {
            impl->inRoom = 1;
            ZelWeakPtrAssign(&impl->endpoint, QuiloRoomGetEndpointWeakRef_(&strong));
            ZelWeakPtrAssign(&impl->user, QuiloRoomGetUserWeakRef_(&strong));
            // QuiloRoomWeakRef is a type of its own, so an ordinary weak pointer is kept beside it
            // for QuiloParticipantGetRoom. plain is a passing strong pointer, needed only to form
            // that one.
            ZelSharedPtr plain;
            ZelSharedPtrConstructDefault(&plain);
            ZelSharedPtrAssignFromQuiloRoom(&plain, &strong);
            ZelWeakPtrDestruct(&impl->roomPlain);
            ZelWeakPtrConstructFromSharedPtr(&impl->roomPlain, &plain);
            ZelSharedPtrDestruct(&plain);
            QuiloRoomDestruct(&strong);
        }
    }
    if (ok)
    {
        // The display id is set only for a tenant login whose user id has the expected shape.
        // Otherwise hasDisplayUserId stays 0 and QuiloParticipantGetUserId gives the id as it was
        // received.
        QuiloUserLocked_ user(&impl->user);
        std::string display;
        if (user.impl != NULL && QuiloUserIsTenantLogin_(&user.handle) &&
            DisplayUserId_(&impl->userId, &display) &&
            ZelStringAssignCStr(&impl->displayUserId, display.c_str()) != NULL)
            impl->hasDisplayUserId = 1;
    }
    if (!ok)
    {
        // The thread goes first, since it uses the FIFO, the lock, the camera list and self, all
        // of which are destructed after it. constructed stays 0, so the destructor does not undo
        // the members a second time.
        if (thread)
        {
            StopThread_(impl);
            ZelThreadDestruct(&impl->audioLevelThread);
        }
        if (fifo)
            ZelFifoDestruct(&impl->audioFifo);
        ZelListClear(&impl->remoteWindowShares);
        ZelListClear(&impl->remoteMicrophones);
        ZelListClear(&impl->remoteCameras);
        ZelMutexDestruct(&impl->lock);
        ZelSharedPtrDestruct(&impl->remoteParticipant);
        ZelWeakPtrDestruct(&impl->roomPlain);
        QuiloRoomWeakRefDestruct(&impl->room);
        ZelWeakPtrDestruct(&impl->call);
        ZelWeakPtrDestruct(&impl->user);
        ZelWeakPtrDestruct(&impl->endpoint);
        ZelStringDestruct(&impl->displayUserId);
        ZelStringDestruct(&impl->userId);
        ZelStringDestruct(&impl->name);
        ZelStringDestruct(&impl->id);
        ZelWeakPtrDestruct(&impl->self);
        return NULL;
    }
    // Set last: from here on Impl_ accepts the handle and the destructor has members to undo.
    impl->constructed = 1;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloParticipantConstruct %s", Name_(impl));
    return impl;
}

void QuiloParticipantImplDestruct(QuiloParticipantImpl* impl)
{
    // A failed construction has already cleaned up after itself; going on would destruct its
    // members twice.
    if (!impl->constructed)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloParticipantDestruct %s", Name_(impl));
    /* A link still pointing here (its owner went without a leave) would point into freed memory. */
    {
        ZelMutexHold hold(LinkLock_());
        UnlinkRemote_(impl);
    }
    ZelListClear(&impl->remoteWindowShares);
    ZelListClear(&impl->remoteMicrophones);
    ZelListClear(&impl->remoteCameras);
    ZelListClear(&impl->taggedSources);
    ZelMutexDestruct(&impl->lock);
    ZelSharedPtrDestruct(&impl->remoteParticipant);
    ZelWeakPtrDestruct(&impl->user);
    ZelWeakPtrDestruct(&impl->endpoint);
    ZelWeakPtrDestruct(&impl->roomPlain);
    QuiloRoomWeakRefDestruct(&impl->room);
    ZelWeakPtrDestruct(&impl->call);
    /* The thread held the participant until its FIFO stopped, so it has ended: joining is immediate. */
    StopThread_(impl);
    // Only after the join may the thread object, the FIFO it pops from and, at the very end, the
    // self it was given be destructed.
    ZelThreadDestruct(&impl->audioLevelThread);
    ZelFifoDestruct(&impl->audioFifo);
    ZelStringDestruct(&impl->displayUserId);
    ZelStringDestruct(&impl->userId);
    ZelStringDestruct(&impl->name);
    ZelStringDestruct(&impl->id);
    ZelWeakPtrDestruct(&impl->self);
    impl->constructed = 0;
}

void QuiloParticipantDestruct(QuiloParticipant* participant)
{
    if (participant != NULL)
        ZelSharedPtrClear(participant); /* a later call on the handle finds no object */
}

/* ---- accessors ---- */

const ZelString* QuiloParticipantGetName(const QuiloParticipant* participant)
{
    // The string returned lies inside the participant, so the pointer is good only while the
    // caller keeps a reference. The same holds for the id and the user id.
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL ? &impl->name : NULL;
}

const ZelString* QuiloParticipantGetId(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL ? &impl->id : NULL;
}

const ZelString* QuiloParticipantGetUserId(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL)
        return NULL;
    // Prefers the "name@domain" spelling worked out during construction. QuiloParticipantGetStats
    // reports the id as received instead, so the two may differ.
    return impl->hasDisplayUserId ? &impl->displayUserId : &impl->userId;
}

QuiloContact* QuiloParticipantGetContact(const QuiloParticipant* participant, QuiloContact* contact)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    // NULL when the handle is empty or the client participant has no contact; no contact is
    // constructed in that case.
    const ZelContact* clientContact = impl != NULL ? ZelRemoteParticipantGetContact(&impl->remoteParticipant) : NULL;
    return clientContact != NULL ? QuiloContactConstructFromZelContact(contact, clientContact, impl->allocator) : NULL;
}

// Like the three questions that follow, passed on to the client participant. An empty handle
// answers false, which cannot be told from a real no.
ZelBool QuiloParticipantIsLocal(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL && ZelRemoteParticipantIsLocal(&impl->remoteParticipant);
}

ZelBool QuiloParticipantIsRecording(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL && ZelRemoteParticipantIsRecording(&impl->remoteParticipant);
}

ZelBool QuiloParticipantIsHidden(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL && ZelRemoteParticipantIsHidden(&impl->remoteParticipant);
}

ZelBool QuiloParticipantIsSelectable(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL && ZelRemoteParticipantIsSelectable(&impl->remoteParticipant);
}

// The pointer is stored as given and the destructor does not release it, so what it points to
// remains the caller's to free.
void QuiloParticipantSetUserData(QuiloParticipant* participant, void* userData)
{
    if (QuiloParticipantImpl* impl = Impl_(participant))
        impl->userData = userData;
}

void* QuiloParticipantGetUserData(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    // userData is atomic, so it may be set and read on different threads without impl->lock.
    return impl != NULL ? impl->userData.load() : NULL;
}

// Points to the weak pointer inside the participant, or is NULL for one in a room. The caller has
// to lock it and reckon with a call that has gone.
const ZelWeakPtr* QuiloParticipantGetCall(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL && impl->inCall ? &impl->call : NULL;
}

// Gives the ordinary weak pointer; QuiloParticipantGetRoomWeakRef_ gives the typed reference to
// the same room. Both are NULL for a participant in a call.
const ZelWeakPtr* QuiloParticipantGetRoom(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL && impl->inRoom ? &impl->roomPlain : NULL;
}

const QuiloRoomWeakRef* QuiloParticipantGetRoomWeakRef_(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL && impl->inRoom ? &impl->room : NULL;
}

const ZelRemoteParticipant* QuiloParticipantGetRemoteParticipant(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL ? &impl->remoteParticipant : NULL;
}

// The address of the member itself, not a copy: UnlinkRemote_ compares against it to tell whose
// link a client participant carries.
const ZelWeakPtr* QuiloParticipantGetWeakSelf(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    return impl != NULL ? &impl->self : NULL;
}

// The pointer to member lets the three getters share one body. Devices are appended, so whatever
// the caller left in the vector stays there.
static ZelBool AppendList_(const QuiloParticipant* participant, ZelList<ZelSharedPtr> QuiloParticipantImpl::*list,
                           void* vector)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL || vector == NULL)
        return ZEL_FALSE;
    CopyList_(impl, &(impl->*list), static_cast<ZelVector<ZelSharedPtr>*>(vector));
    return ZEL_TRUE;
}

// AppendList_ casts the public vector types to ZelVector<ZelSharedPtr>, and the build stops here
// if their sizes drift apart. Equal size does not prove equal layout, so the order of the members
// has to be kept in step as well.
static_assert(sizeof(ZelVector_QuiloRemoteCamera) == sizeof(ZelVector<ZelSharedPtr>));
static_assert(sizeof(ZelVector_QuiloRemoteMicrophone) == sizeof(ZelVector<ZelSharedPtr>));
static_assert(sizeof(ZelVector_QuiloRemoteWindowShare) == sizeof(ZelVector<ZelSharedPtr>));

ZelBool QuiloParticipantGetRemoteCameras(const QuiloParticipant* participant, ZelVector_QuiloRemoteCamera* cameras)
{
    return AppendList_(participant, &QuiloParticipantImpl::remoteCameras, cameras);
}

ZelBool QuiloParticipantGetRemoteMicrophones(const QuiloParticipant* participant,
                                             ZelVector_QuiloRemoteMicrophone* microphones)
{
    return AppendList_(participant, &QuiloParticipantImpl::remoteMicrophones, microphones);
}

ZelBool QuiloParticipantGetRemoteWindowShares(const QuiloParticipant* participant,
                                              ZelVector_QuiloRemoteWindowShare* shares)
{
    return AppendList_(participant, &QuiloParticipantImpl::remoteWindowShares, shares);
}

ZelBool QuiloParticipantHasRemoteCameras(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL)
        return ZEL_FALSE;
    // Locked because devices are listed and erased on other threads. The answer may be out of date
    // as soon as it is returned.
    ZelMutexHold hold(&impl->lock);
    return !ZelListEmpty(&impl->remoteCameras);
}

/* The statistics of every device of one kind that has any, appended to the participant's record. */
template <typename Stats, auto Construct, auto Get, auto PushBack, auto Destruct, typename Vector>
static void AppendStats_(ZelList<ZelSharedPtr>* devices, Vector* out, ZelAllocator* allocator)
{
    // Takes no lock itself, so the caller has to hold the one that guards the list. An entry is
    // destructed whether or not Get filled it, and reaches the vector only if Get did.
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(devices); n != ZelListEnd(devices); n = n->next)
    {
        Stats entry;
        Construct(&entry, allocator);
        if (Get(&n->element, &entry))
            PushBack(out, &entry);
        Destruct(&entry);
    }
}

ZelBool QuiloParticipantGetStats(const QuiloParticipant* participant, QuiloParticipantStats* stats)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL || stats == NULL)
        return ZEL_FALSE;
    // The name goes out obscured, while the id and the user id are passed on in full.
    ZelLogObscureString(&impl->name, &stats->name);
    ZelStringAssign(&stats->id, &impl->id);
    ZelStringAssign(&stats->userId, &impl->userId);
    ZelMutexHold hold(&impl->lock);
    AppendStats_<QuiloRemoteVideoSourceStats, QuiloRemoteVideoSourceStatsConstruct, QuiloRemoteCameraGetStats,
                 ZelVector_QuiloRemoteVideoSourceStatsPushBack, QuiloRemoteVideoSourceStatsDestruct>(
        &impl->remoteCameras, &stats->remoteCameraStats, impl->allocator);
    AppendStats_<QuiloRemoteMicrophoneStats, QuiloRemoteMicrophoneStatsConstruct, QuiloRemoteMicrophoneGetStats,
                 ZelVector_QuiloRemoteMicrophoneStatsPushBack, QuiloRemoteMicrophoneStatsDestruct>(
        &impl->remoteMicrophones, &stats->remoteMicrophoneStats, impl->allocator);
    AppendStats_<QuiloRemoteVideoSourceStats, QuiloRemoteVideoSourceStatsConstruct, QuiloRemoteWindowShareGetStats,
                 ZelVector_QuiloRemoteVideoSourceStatsPushBack, QuiloRemoteVideoSourceStatsDestruct>(
        &impl->remoteWindowShares, &stats->remoteWindowShareStats, impl->allocator);
    return ZEL_TRUE;
}

/* ---- source events ---- */

ZelBool QuiloParticipantAddRemoteSource(QuiloParticipant* participant, const ZelRemoteSource* source)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    // ZEL_FALSE is kept for bad arguments and a participant without an owner. A local participant,
    // a source of another type and a device that could not be built or listed give ZEL_TRUE, so
    // that result does not prove that a device exists.
    if (impl == NULL || source == NULL || (!impl->inCall && !impl->inRoom))
        return ZEL_FALSE;
    // Taken before the device is built, so the owner stays alive until it is told of the device at
    // the end.
    Owner_ owner(impl);
    if (ZelRemoteParticipantIsLocal(&impl->remoteParticipant))
        return ZEL_TRUE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloParticipantAddRemoteSource %s", Name_(impl));
    const int32_t type = ZelRemoteSourceGetType(source);
    if (type != ZEL_SOURCETYPE_InteractiveVideo && type != ZEL_SOURCETYPE_NoninteractiveVideo &&
        type != ZEL_SOURCETYPE_InteractiveAudio)
        return ZEL_TRUE;
    // This handle holds one reference to the device and the participant's list another. On success
    // the handle becomes the source's user data and is freed by whoever takes it from there.
    ZelSharedPtr* handle = NewHandle_(impl->allocator);
    if (handle == NULL)
        return ZEL_TRUE;
    bool built = false;
    ZelList<ZelSharedPtr>* list = NULL;
    if (type == ZEL_SOURCETYPE_InteractiveVideo)
    {
        built = QuiloRemoteCameraConstruct(handle, source, participant, impl->allocator) != NULL;
        list = &impl->remoteCameras;
    }
    else if (type == ZEL_SOURCETYPE_NoninteractiveVideo)
    {
        built = QuiloRemoteWindowShareConstruct(handle, source, participant, impl->allocator) != NULL;
        list = &impl->remoteWindowShares;
    }
    else
    {
        // The microphone constructor takes the participant before the source, the reverse of the
        // two video constructors.
        built = QuiloRemoteMicrophoneConstruct(handle, participant, source, impl->allocator) != NULL;
        list = &impl->remoteMicrophones;
    }
    bool listed = false;
    if (built)
    {
        /* A participant that has left would never let go of a device it listed now: the device holds
           its participant, and the source the device. */
        ZelMutexHold hold(&impl->lock);
        const bool left = impl->mediaStopped;
        // Listing and tagging succeed together or not at all: if tagging fails, the list entry is
        // taken back. The source gets its handle last, so a handle found on a source belongs to a
        // device that was listed.
        ZelListNode<ZelSharedPtr>* node = left ? NULL : ZelListInsert(list, ZelListEnd(list), handle);
        listed = node != NULL && ZelListPushBack(&impl->taggedSources, source);
        if (node != NULL && !listed)
            ZelListErase(list, node);
        if (listed)
            ZelRemoteSourceSetUserData(const_cast<ZelRemoteSource*>(source), handle);
    }
    if (!listed)
    {
        // FreeHandle_ destructs the pointer, so one whose device constructor failed is made an
        // empty pointer first.
        if (!built)
            ZelSharedPtrConstructDefault(handle);
        FreeHandle_(handle, impl->allocator);
        return ZEL_TRUE;
    }
    // The owner is told after the lock has been left, so its handler can ask this participant for
    // its devices.
    QuiloCall* call = owner.Call();
    QuiloRoom* room = owner.Room();
    if (type == ZEL_SOURCETYPE_InteractiveVideo)
    {
        if (call)
            QuiloCallOnRemoteCameraAdded_(call, handle, participant);
        else if (room)
            QuiloRoomRemoteCameraAdded_(room, handle, participant);
        // Follows the added event, so the owner knows the camera before it hears that the far end
        // lets it be controlled.
        SyncControllable_(&owner, participant, source, handle);
    }
    else if (type == ZEL_SOURCETYPE_NoninteractiveVideo)
    {
        if (call)
            QuiloCallOnRemoteWindowShareAdded_(call, handle, participant);
        else if (room)
            QuiloRoomRemoteWindowShareAdded_(room, handle, participant);
    }
    else if (call)
        QuiloCallOnRemoteMicrophoneAdded_(call, handle, participant);
    else if (room)
        QuiloRoomRemoteMicrophoneAdded_(room, handle, participant);
    return ZEL_TRUE;
}

void QuiloParticipantRemoveRemoteSource(QuiloParticipant* participant, const ZelRemoteSource* source)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL || source == NULL || (!impl->inCall && !impl->inRoom))
        return;
    Owner_ owner(impl);
    // If the endpoint or the user has gone, the removal is dropped and the source keeps its
    // handle, which is then left for QuiloParticipantStopMedia_ to free.
    Keep_ keep(impl);
    if (!keep.ok || ZelRemoteParticipantIsLocal(&impl->remoteParticipant))
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloParticipantRemoveRemoteSource %s", Name_(impl));
    // From here on this call owns the handle. NULL means that the source never got a device or
    // that another thread took it first, so the owner is not told twice of one removal.
    ZelSharedPtr* handle = TakeHandle_(impl, source);
    if (handle == NULL)
        return;
    QuiloCall* call = owner.Call();
    QuiloRoom* room = owner.Room();
    switch (ZelRemoteSourceGetType(source))
    {
    case ZEL_SOURCETYPE_InteractiveVideo:
        // The owner hears of the removal while the device is still listed, and before it is
        // disabled here. handle keeps the device alive through all the steps, even after the list
        // has let go of it.
        if (call)
            QuiloCallOnRemoteCameraRemoved_(call, handle, participant);
        else if (room)
            QuiloRoomRemoteCameraRemoved_(room, handle, participant);
        // Both video cases withdraw the sink constraints kept under this source id; the microphone
        // case has no such step.
        QuiloParticipantRemoveVideoSinkConstraints(participant, ZelRemoteSourceGetIdCStr(source));
        QuiloRemoteCameraDisable(handle);
        EraseFirst_(impl, &impl->remoteCameras, handle);
        break;
    case ZEL_SOURCETYPE_NoninteractiveVideo:
        if (call)
            QuiloCallOnRemoteWindowShareRemoved_(call, handle, participant);
        else if (room)
            QuiloRoomRemoteWindowShareRemoved_(room, handle, participant);
        QuiloParticipantRemoveVideoSinkConstraints(participant, ZelRemoteSourceGetIdCStr(source));
        QuiloRemoteWindowShareDisable(handle);
        EraseFirst_(impl, &impl->remoteWindowShares, handle);
        break;
    case ZEL_SOURCETYPE_InteractiveAudio:
        if (call)
            QuiloCallOnRemoteMicrophoneRemoved_(call, handle, participant);
        else if (room)
            QuiloRoomRemoteMicrophoneRemoved_(room, handle, participant);
        QuiloRemoteMicrophoneDisable(handle);
        EraseFirst_(impl, &impl->remoteMicrophones, handle);
        break;
    default:
        break;
    }
    // Reached from each case, the default included, so the handle taken above is freed whatever
    // type the source reports.
    FreeHandle_(handle, impl->allocator);
}

void QuiloParticipantUpdateRemoteSource(QuiloParticipant* participant, const ZelRemoteSource* source)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL || source == NULL || (!impl->inCall && !impl->inRoom))
        return;
    Owner_ owner(impl);
    Keep_ keep(impl);
    if (!keep.ok || ZelRemoteParticipantIsLocal(&impl->remoteParticipant))
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloParticipantUpdateRemoteSource %s", Name_(impl));
    // A reference of its own keeps the device alive if another thread removes the source while
    // this function runs.
    ZelSharedPtr device = CopyHandle_(impl, source);
    ZelSharedPtr* handle = &device;
    if (device.object == NULL)
    {
        ZelSharedPtrDestruct(&device);
        return;
    }
    const int32_t type = ZelRemoteSourceGetType(source);
    // -1 stands for a source without a "paused" property, and the owner is then told nothing about
    // it. Only the value "true" means paused: "false" or an empty text gives Resumed. If the
    // property occurs twice, the last one decides.
    int32_t paused = -1;
    ZelSource description;
    // description needs destructing only if this succeeds, which is why that is done inside the
    // block.
    if (ZelRemoteSourceGetSource(source, &description) != NULL)
    {
        for (const ZelStringPair* p = description.properties.begin; p != description.properties.end; ++p)
            if (ZelStringEqualCStr(&p->first, "paused"))
                paused = ZelStringEqualCStr(&p->second, "true") ? QUILO_DEVICESTATE_Paused : QUILO_DEVICESTATE_Resumed;
        ZelSourceDestruct(&description);
    }
    if (paused >= 0)
        QuiloParticipantNotifySourceUpdated_(&owner, participant, type, handle, static_cast<QuiloDeviceState>(paused));
    // Runs whether or not a pause state was given, as controllability is asked of the source and
    // not read from its properties.
    if (type == ZEL_SOURCETYPE_InteractiveVideo)
        SyncControllable_(&owner, participant, source, handle);
    ZelSharedPtrDestruct(&device);
}

void QuiloParticipantMediaReceived(QuiloParticipant* participant, const ZelRemoteSource* source,
                                   const ZelSharedPtr* frame)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL)
        return;
    ZelSharedPtr device;
    // CopyHandle_ reads from the source, so a null one gets an empty device instead. There is no
    // early return for it, because the sync at the end is still to run.
    if (source != NULL)
        device = CopyHandle_(impl, source);
    else
        ZelSharedPtrConstructDefault(&device);
    ZelSharedPtr* handle = &device;
    if (device.object != NULL && frame != NULL && !ZelRemoteParticipantIsLocal(&impl->remoteParticipant))
    {
        switch (ZelRemoteSourceGetType(source))
        {
        case ZEL_SOURCETYPE_InteractiveVideo:
            QuiloRemoteCameraMediaReceived(handle, frame);
            break;
        case ZEL_SOURCETYPE_NoninteractiveVideo:
            QuiloRemoteWindowShareMediaReceived(handle, frame);
            break;
        case ZEL_SOURCETYPE_InteractiveAudio:
        {
            ZelAudioFrame audio;
            if (ZelAudioFrameConstructFromMediaFrame(&audio, frame) == NULL)
                break;
            QuiloRemoteMicrophoneMediaReceived(handle, &audio);
            // The microphone gets the frame on this thread, while the energy is worked out on the
            // audio thread. When the FIFO is full the frame is left out of the level display only,
            // and the media thread does not wait.
            if (!ZelFifoTryPush(&impl->audioFifo, &audio))
                QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloParticipantMediaReceived %s: audio frame fifo is full",
                                 Name_(impl));
            ZelAudioFrameDestruct(&audio);
            break;
        }
        default:
            break;
        }
    }
    ZelSharedPtrDestruct(&device);
    // Arriving frames drive the sync in place of a timer; the period test inside it keeps the work
    // rare.
    QuiloParticipantSyncSources(participant);
}

// Body of the audio thread. The strong reference taken here lasts for the whole loop, so dropping
// the outside handles does not destroy the participant until the FIFO has been stopped.
void QuiloParticipantUpdateAudioLevels_(ZelWeakPtr* weakSelf)
{
    QuiloParticipant participant;
    if (ZelSharedPtrConstructFromWeakPtr(&participant, weakSelf) == NULL)
        return;
    // Cast directly instead of going through Impl_: the thread may get here before constructed is
    // set, and Impl_ would then give NULL and end it at once.
    QuiloParticipantImpl* impl = static_cast<QuiloParticipantImpl*>(participant.object);
    if (impl != NULL)
    {
        ZelAudioFrame frame;
        ZelSharedPtrConstructDefault(&frame);
        // Any status other than OK ends the loop, as after the ZelFifoStop in StopThread_.
        while (ZelFifoPop(&impl->audioFifo, &frame) == ZEL_QUEUE_STATUS_OK)
        {
            const int32_t energy = ZelAudioFrameGetEnergy(&frame);
            // Lets go of the audio before the cameras are visited and leaves frame empty for the
            // next pop.
            ZelSharedPtrClear(&frame);
            ZelMutexHold hold(&impl->lock);
            // Each camera of the participant gets the same energy, as an audio frame is not tied
            // to one of them. The lock is taken anew for each frame, so cameras can come and go in
            // between.
            for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteCameras);
                 n != ZelListEnd(&impl->remoteCameras); n = n->next)
                QuiloRemoteCameraSetAudioEnergy(&n->element, static_cast<uint32_t>(energy));
        }
        ZelSharedPtrDestruct(&frame);
    }
    ZelSharedPtrDestruct(&participant);
}

void QuiloParticipantSyncSources(QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL)
        return;
    const uint64_t now = ZelTimeGetCurrentMonotonicTime();
    // The test for now < last guards the unsigned subtraction: 5 - 8 would wrap to a huge number
    // and pass for a period gone by. last can be ahead when another thread stored a later time
    // after this one had read the clock.
    uint64_t last = impl->lastSourceSync.load();
    /* One frame thread wins the period; the others leave. */
    if (now < last || now - last < QUILO_PARTICIPANT_SYNC_PERIOD ||
        !impl->lastSourceSync.compare_exchange_strong(last, now))
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_DEBUG, "QuiloParticipantSyncSources %s", Name_(impl));
    ZelVector_QuiloLocalSpeakerStreamStats streamStats;
    ZelVector_QuiloLocalSpeakerStreamStatsConstructN(&streamStats, 0, NULL, impl->allocator);
    {
        ZelMutexHold hold(&impl->lock);
        // Gathers the speaker streams of all the microphones in one vector, so that a single
        // average covers the whole participant.
        for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteMicrophones);
             n != ZelListEnd(&impl->remoteMicrophones); n = n->next)
            QuiloRemoteMicrophoneGetSpeakerStreamStats_(&n->element, &streamStats);
    }
    const int64_t average = QuiloParticipantAverageStreamDelay_(&streamStats);
    ZelVector_QuiloLocalSpeakerStreamStatsDestruct(&streamStats);
    // An average of 0 counts as no data and leaves the window at 0 to
    // QUILO_PARTICIPANT_DELAY_NO_DATA.
    int64_t minimum = 0, maximum = QUILO_PARTICIPANT_DELAY_NO_DATA;
    if (average != 0)
    {
        // The window reaches one width back from the average, with its start held between 0 and
        // the limit. Were the width 40 and the limit 100, an average of 90 would give 50 to 90,
        // one of 30 would give 0 to 40 and one of 200 would give 100 to 140.
        minimum = average - QUILO_PARTICIPANT_DELAY_WIDTH;
        minimum = minimum < 0 ? 0 : minimum > QUILO_PARTICIPANT_DELAY_MIN_LIMIT ? QUILO_PARTICIPANT_DELAY_MIN_LIMIT
                                                                                 : minimum;
        maximum = minimum + QUILO_PARTICIPANT_DELAY_WIDTH;
    }
    ZelVector<ZelSharedPtr> cameras;
    ZelVectorConstructDefault(&cameras, impl->allocator);
    // The cameras are gathered first so that setting the delay runs without impl->lock.
    CopyList_(impl, &impl->remoteCameras, &cameras);
    for (ZelSharedPtr* c = cameras.begin; c != cameras.end; ++c)
        QuiloRemoteCameraSetStreamDelay(c, minimum, maximum);
    ZelVectorDestruct(&cameras);
}

// Disables the devices but leaves the lists, the handles and the audio thread as they are; a later
// removal or QuiloParticipantStopMedia_ still finds and frees them.
void QuiloParticipantDisableRemoteSources_(QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL)
        return;
    ZelMutexHold hold(&impl->lock);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteCameras); n != ZelListEnd(&impl->remoteCameras);
         n = n->next)
        QuiloRemoteCameraDisable(&n->element);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteMicrophones);
         n != ZelListEnd(&impl->remoteMicrophones); n = n->next)
        QuiloRemoteMicrophoneDisable(&n->element);
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&impl->remoteWindowShares);
         n != ZelListEnd(&impl->remoteWindowShares); n = n->next)
        QuiloRemoteWindowShareDisable(&n->element);
}

// Ends the two things that keep a participant alive without any outside handle: its audio thread
// and the circle of source, device and participant. The caller has to hold participant throughout,
// as the references dropped here may be the last others.
void QuiloParticipantStopMedia_(QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    // The exchange lets one call through and later ones do nothing.
    // QuiloParticipantAddRemoteSource reads the same flag and lists no further device once it is
    // set.
    if (impl == NULL || impl->mediaStopped.exchange(true))
        return;
    // Waits for the audio thread to end, so this function must not be called on that thread.
    StopThread_(impl);
    /* Remote objects hold their participant: sources still carrying them when it leaves would keep
       both alive for ever, so the participant lets go of them here. A source being added has listed
       its device by now, as the flag is read under the same lock, or sees the participant gone. */
    ZelList<ZelSharedPtr> tagged;
    ZelListConstructDefault(&tagged, impl->allocator);
    {
        ZelMutexHold hold(&impl->lock);
        // Swapped out because TakeHandle_ takes impl->lock itself and erases from taggedSources,
        // which would upset a walk over the member list.
        ZelListSwap(&tagged, &impl->taggedSources);
    }
    // TakeHandle_ gives NULL for a source whose removal got there first; that thread then frees
    // the handle.
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&tagged); n != ZelListEnd(&tagged); n = n->next)
        if (ZelSharedPtr* handle = TakeHandle_(impl, &n->element))
            FreeHandle_(handle, impl->allocator);
    ZelListClear(&tagged);
    ZelList<ZelSharedPtr> cameras, microphones, shares;
    ZelListConstructDefault(&cameras, impl->allocator);
    ZelListConstructDefault(&microphones, impl->allocator);
    ZelListConstructDefault(&shares, impl->allocator);
    {
        // The lists are emptied by swapping under the lock and cleared after it, so devices that
        // go with their last reference are not destroyed while the lock is held.
        ZelMutexHold hold(&impl->lock);
        ZelListSwap(&cameras, &impl->remoteCameras);
        ZelListSwap(&microphones, &impl->remoteMicrophones);
        ZelListSwap(&shares, &impl->remoteWindowShares);
    }
    ZelListClear(&shares);
    ZelListClear(&microphones);
    ZelListClear(&cameras);
}

/* ---- relays to the owner ---- */

ZelBool QuiloParticipantUpdateVideoSinkConstraints(const QuiloParticipant* participant, uint32_t maxWidth,
                                                   uint32_t maxHeight, int64_t minFrameInterval,
                                                   const ZelRemoteSource* remoteSource)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL || remoteSource == NULL)
        return ZEL_FALSE;
    // Built for the id of the source, the same key that QuiloParticipantRemoveVideoSinkConstraints
    // takes to withdraw them. They need destructing only if the build succeeded.
    ZelVideoSinkConstraints constraints;
    if (!ZelVideoSinkConstraintsBuildForSource(&constraints, maxWidth, maxHeight, minFrameInterval, NULL,
                                               ZelRemoteSourceGetType(remoteSource) == ZEL_SOURCETYPE_InteractiveVideo,
                                               ZelRemoteSourceGetId(remoteSource), impl->allocator))
        return ZEL_FALSE;
    Owner_ owner(impl);
    // At most one of the two branches runs. If the owner has gone neither does, and the result is
    // still ZEL_TRUE: it means that the request could be made up, not that it was passed on.
    if (QuiloRoom* room = owner.Room())
        QuiloRoomUpdateVideoSinkConstraints_(room, &constraints);
    if (QuiloCall* call = owner.Call())
        QuiloCallUpdateVideoSinkConstraints_(call, &constraints);
    ZelVideoSinkConstraintsDestruct(&constraints);
    return ZEL_TRUE;
}

// QuiloParticipantUpdateVideoSinkConstraints does not call this, so processing is a step the
// caller asks for separately.
ZelBool QuiloParticipantProcessVideoSinkConstraints(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL)
        return ZEL_FALSE;
    Owner_ owner(impl);
    if (QuiloRoom* room = owner.Room())
        QuiloRoomProcessVideoSinkConstraints_(room);
    if (QuiloCall* call = owner.Call())
        QuiloCallProcessVideoSinkConstraintsAfterRenderingUpdate_(call);
    return ZEL_TRUE;
}

/* The renderers' name for the same request. */
ZelBool QuiloParticipantProcessRenderingUpdate_(const QuiloParticipant* participant)
{
    return QuiloParticipantProcessVideoSinkConstraints(participant);
}

// Needs only the source id, not the source. QuiloParticipantRemoveRemoteSource calls it while it
// already holds an Owner_; the one made here is just a further reference to the same owner.
ZelBool QuiloParticipantRemoveVideoSinkConstraints(const QuiloParticipant* participant, const char* sourceId)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL || sourceId == NULL)
        return ZEL_FALSE;
    ZelVideoSinkTarget sink;
    if (ZelVideoSinkTargetConstructSourceId(&sink, sourceId, impl->allocator) == NULL)
        return ZEL_FALSE;
    Owner_ owner(impl);
    if (QuiloRoom* room = owner.Room())
        QuiloRoomRemoveVideoSinkConstraints_(room, &sink);
    if (QuiloCall* call = owner.Call())
        QuiloCallRemoveVideoSinkConstraints_(call, &sink);
    ZelVideoSinkTargetDestruct(&sink);
    return ZEL_TRUE;
}

// The participant keeps no count of its own: increment is handed to the owner as given.
ZelBool QuiloParticipantUpdateStaticSourceCount(const QuiloParticipant* participant, ZelBool increment)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL)
        return ZEL_FALSE;
    Owner_ owner(impl);
    if (QuiloRoom* room = owner.Room())
        QuiloRoomUpdateStaticSourceCount_(room, increment);
    if (QuiloCall* call = owner.Call())
        QuiloCallUpdateStaticSourceCount_(call, increment);
    return ZEL_TRUE;
}

// Only a room acts on this. For a participant in a call nothing is done, and the result is
// ZEL_TRUE all the same.
ZelBool QuiloParticipantUpdateRoomSelection(const QuiloParticipant* participant)
{
    QuiloParticipantImpl* impl = Impl_(participant);
    if (impl == NULL)
        return ZEL_FALSE;
    Owner_ owner(impl);
    if (QuiloRoom* room = owner.Room())
        QuiloRoomUpdateDynamicParticipants_(room, ZEL_FALSE);
    return ZEL_TRUE;
}

// Does the same work as QuiloParticipantUpdateRoomSelection, so it has no effect in a call either.
ZelBool QuiloParticipantUpdateDynamicSources(const QuiloParticipant* participant)
{
    return QuiloParticipantUpdateRoomSelection(participant);
}
