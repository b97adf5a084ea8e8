/*
 * Implements the reference-counted room handle, its weak form, and the accessors and listener
 * registration that work through it. Handles of one room share a ZelSharedPtrRefCount, and each
 * non-empty handle also owns a tracking block of its own. Copies go through Reference_,
 * assignments through AssignHandle_, and a weak handle becomes strong only while the use count is
 * above zero. The last strong release runs the deleter; the count record itself stays until the
 * weak count is used up. Accessors hand out pointers into the room without adding a reference, so
 * the caller's handle must outlive them.
 */
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h"

#include "api/QuiloCVector.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelSharedPtr.h"

/* ---- handles ---- */

static void* TakeTrackingBlock_(ZelAllocator* allocator)
{
    return ZelAllocatorAllocate(allocator, QUILO_ROOM_TRACKING_BLOCK_SIZE);
}

// The size has to match the one in TakeTrackingBlock_, since the allocator is told it again on
// release.
static void GiveTrackingBlock_(ZelAllocator* allocator, void* block)
{
    if (block)
        ZelAllocatorDeallocate(allocator, block, QUILO_ROOM_TRACKING_BLOCK_SIZE);
}

// Copies only what handles of one room have in common. The tracking block and the count are left
// to the caller, which must raise the count for the new handle.
template <typename A, typename B>
static void CopyShared_(A* target, const B* source)
{
    target->implementation = static_cast<QuiloRoomImpl*>(source->implementation);
    target->refCount = source->refCount;
    target->allocator = source->allocator;
    target->deleter = source->deleter;
}

// The plain shared pointer keeps its object untyped, so the cast is right only if that object is a
// QuiloRoomImpl.
static void CopyShared_(QuiloRoom* target, const ZelSharedPtr* source)
{
    target->implementation = static_cast<QuiloRoomImpl*>(source->object);
    target->refCount = source->refCount;
    target->allocator = source->allocator;
    target->deleter = source->deleter;
}

// Releases nothing: it is for raw storage, or for a handle whose fields were saved first.
template <typename H>
static void Clear_(H* handle)
{
    handle->implementation = NULL;
    handle->refCount = NULL;
    handle->trackingBlock = NULL;
    handle->allocator = NULL;
    handle->deleter = NULL;
}

// A result of 1 means that the last weak count has just gone, and with it the last user of the
// record.
static void DropWeakCount_(ZelSharedPtrRefCount* refCount, ZelAllocator* allocator)
{
    if (ZelSharedPtrRefCountDecWeakCount(refCount) == 1)
        ZelAllocatorDeallocate(allocator, refCount, sizeof(ZelSharedPtrRefCount));
}

/* The deleter may drop the room's own last references, so everything it needs is read first. */
static void ReleaseStrong_(QuiloRoomImpl* impl, ZelSharedPtrRefCount* refCount, ZelAllocator* allocator,
                           ZelSharedPtrDeleter deleter)
{
    // All strong references together hold one weak count. With one handle and one weak reference
    // the counts are use 1, weak 2: if the deleter drops that weak reference, weak falls to 1 and
    // the record survives until DropWeakCount_ below frees it.
    if (ZelSharedPtrRefCountDecUseCount(refCount) == 1)
    {
        deleter(impl, allocator);
        DropWeakCount_(refCount, allocator);
    }
}

// Both allocations come before the counts are raised to 1 and the fields are set, so a failure
// returns NULL with the room handle empty and the deleter not run.
QuiloRoom* QuiloRoomConstructWithDeleter_(QuiloRoom* room, QuiloRoomImpl* impl, ZelSharedPtrDeleter deleter,
                                          ZelAllocator* allocator)
{
    Clear_(room);
    ZelSharedPtrRefCount* refCount = ZelAllocatorNew_<ZelSharedPtrRefCount>(allocator);
    if (!refCount)
        return NULL;
    new (refCount) ZelSharedPtrRefCount();
    refCount->useCount.store(0);
    refCount->weakCount.store(0);
    void* block = TakeTrackingBlock_(allocator);
    if (!block)
    {
        ZelAllocatorDeallocate(allocator, refCount, sizeof(ZelSharedPtrRefCount));
        return NULL;
    }
    refCount->useCount.fetch_add(1);
    refCount->weakCount.fetch_add(1);
    room->implementation = impl;
    room->refCount = refCount;
    room->trackingBlock = block;
    room->allocator = allocator;
    room->deleter = deleter;
    return room;
}

QuiloRoom* QuiloRoomConstructFromImpl_(QuiloRoom* room, QuiloRoomImpl* impl, ZelAllocator* allocator)
{
    return QuiloRoomConstructWithDeleter_(room, impl, QuiloRoomImplDelete_, allocator);
}

// The order matters: QuiloRoomImplDestruct needs the members alive, the C++ destructor then ends
// them, and only after that may the memory go.
void QuiloRoomImplDelete_(void* impl, ZelAllocator* allocator)
{
    QuiloRoomImpl* room = static_cast<QuiloRoomImpl*>(impl);
    QuiloRoomImplDestruct(room);
    room->~QuiloRoomImpl();
    ZelAllocatorDeallocate(allocator, room, sizeof(QuiloRoomImpl));
}

/* A new reference of the source's room: its own tracking block and one more of the given count.
   An empty source gives an empty reference without allocating. */
template <typename T, typename S>
static T* Reference_(T* target, const S* source, std::atomic<int32_t> ZelSharedPtrRefCount::*count)
{
    // The target counts as raw storage, so a reference it still held would be lost. The count
    // argument selects the kind of reference: useCount for a strong one, weakCount for a weak one.
    if (!target)
        return NULL;
    Clear_(target);
    if (!source)
        return NULL;
    if (!source->refCount)
        return target;
    // Taken before anything is copied, so a failed allocation leaves the target empty and the
    // counts unchanged. The plain increment further down is enough because the source already
    // holds the count being raised, or a strong reference that implies a weak one; going from weak
    // to strong needs QuiloRoomConstructFromWeak.
    void* block = TakeTrackingBlock_(source->allocator);
    if (!block)
        return NULL;
    CopyShared_(target, source);
    target->trackingBlock = block;
    (target->refCount->*count).fetch_add(1);
    return target;
}

QuiloRoom* QuiloRoomConstructCopy(QuiloRoom* room, const QuiloRoom* source)
{
    return Reference_(room, source, &ZelSharedPtrRefCount::useCount);
}

QuiloRoom* QuiloRoomConstructCopy_(QuiloRoom* room, const QuiloRoom* source)
{
    return QuiloRoomConstructCopy(room, source);
}

void QuiloRoomDestruct(QuiloRoom* room)
{
    if (!room || !room->refCount)
        return;
    // The handle is emptied before the release, so code run by the deleter finds no reference in
    // it, and destructing it a second time does nothing.
    QuiloRoom gone = *room;
    Clear_(room);
    GiveTrackingBlock_(gone.allocator, gone.trackingBlock);
    ReleaseStrong_(gone.implementation, gone.refCount, gone.allocator, gone.deleter);
}

/* Within one room only the shared fields are refreshed and the target keeps its tracking block.
   Otherwise the source is held first: releasing the target may destroy what owns the source. */
template <typename H, H* (*Copy)(H*, const H*), void (*Destruct)(H*)>
static H* AssignHandle_(H* target, const H* source)
{
    if (!target || !source)
        return NULL;
    // Two empty handles also meet here, as both counts are NULL.
    if (target->refCount == source->refCount)
    {
        target->implementation = source->implementation;
        target->allocator = source->allocator;
        target->deleter = source->deleter;
        return target;
    }
    H copy;
    // On a failed copy the target still gives up its old room, so NULL comes back with an empty
    // target, not an unchanged one.
    if (!Copy(&copy, source))
    {
        Destruct(target);
        return NULL;
    }
    // The reference held by the local copy moves to the target as plain fields, which is why the
    // copy is not destructed. If the target held the last reference to its room, that room is
    // destroyed here.
    Destruct(target);
    *target = copy;
    return target;
}

QuiloRoom* QuiloRoomAssign(QuiloRoom* room, const QuiloRoom* source)
{
    return AssignHandle_<QuiloRoom, QuiloRoomConstructCopy, QuiloRoomDestruct>(room, source);
}

QuiloRoom* QuiloRoomAssign_(QuiloRoom* room, const QuiloRoom* source)
{
    return QuiloRoomAssign(room, source);
}

QuiloRoom* QuiloRoomConstructFromWeak(QuiloRoom* room, const QuiloRoomWeakRef* weak)
{
    if (!room)
        return NULL;
    Clear_(room);
    if (!weak || !weak->refCount)
        return NULL;
    // Allocating first means that no use count has to be taken back if the allocation fails.
    void* block = TakeTrackingBlock_(weak->allocator);
    if (!block)
        return NULL;
    int32_t count = weak->refCount->useCount.load();
    // Raises the use count only if it is still positive. A failed exchange reloads count: if it
    // was read as 1 and another thread then released the room, count becomes 0 and the loop ends
    // without reviving it. With 2 handles left it goes from 2 to 3.
    while (count > 0 && !weak->refCount->useCount.compare_exchange_weak(count, count + 1))
    {
    }
    if (count <= 0)
    {
        GiveTrackingBlock_(weak->allocator, block);
        return NULL;
    }
    CopyShared_(room, weak);
    room->trackingBlock = block;
    return room;
}

QuiloRoomWeakRef* QuiloRoomWeakRefConstructDefault(QuiloRoomWeakRef* weak)
{
    if (!weak)
        return NULL;
    Clear_(weak);
    return weak;
}

// The new reference keeps the count record alive, not the room.
QuiloRoomWeakRef* QuiloRoomWeakRefConstructFromRoom(QuiloRoomWeakRef* weak, const QuiloRoom* room)
{
    return Reference_(weak, room, &ZelSharedPtrRefCount::weakCount);
}

QuiloRoomWeakRef* QuiloRoomWeakRefConstructCopy(QuiloRoomWeakRef* weak, const QuiloRoomWeakRef* source)
{
    return Reference_(weak, source, &ZelSharedPtrRefCount::weakCount);
}

// The implementation is not touched, since it may be long gone; only the block and the weak count
// are given back.
void QuiloRoomWeakRefDestruct(QuiloRoomWeakRef* weak)
{
    if (!weak || !weak->refCount)
        return;
    QuiloRoomWeakRef gone = *weak;
    Clear_(weak);
    GiveTrackingBlock_(gone.allocator, gone.trackingBlock);
    DropWeakCount_(gone.refCount, gone.allocator);
}

QuiloRoomWeakRef* QuiloRoomWeakRefAssign(QuiloRoomWeakRef* weak, const QuiloRoomWeakRef* source)
{
    return AssignHandle_<QuiloRoomWeakRef, QuiloRoomWeakRefConstructCopy, QuiloRoomWeakRefDestruct>(weak, source);
}

QuiloRoom* QuiloRoomConstructFromSharedPtr(QuiloRoom* room, const ZelSharedPtr* source)
{
    return Reference_(room, source, &ZelSharedPtrRefCount::useCount);
}

QuiloRoom* QuiloRoomConstructFromWeakPtr_(QuiloRoom* room, const ZelWeakPtr* weak)
{
    if (!room)
        return NULL;
    Clear_(room);
    ZelSharedPtr plain;
    // Locks through a temporary plain pointer and then makes the room handle from it. With one
    // handle elsewhere the use count goes 1, 2, 3 and back to 2 once the temporary is destructed,
    // which happens whether or not the room handle could be made.
    if (weak == NULL || ZelSharedPtrConstructFromWeakPtr(&plain, weak) == NULL)
        return NULL;
    QuiloRoom* made = QuiloRoomConstructFromSharedPtr(room, &plain);
    ZelSharedPtrDestruct(&plain);
    return made;
}

// A plain shared pointer has no tracking block, so only the use count changes and no allocation
// can fail. An empty room handle releases what the target held and leaves it empty.
ZelSharedPtr* ZelSharedPtrAssignFromQuiloRoom(ZelSharedPtr* target, const QuiloRoom* room)
{
    if (!target || !room)
        return NULL;
    if (target->refCount == room->refCount)
    {
        target->object = room->implementation;
        target->allocator = room->allocator;
        target->deleter = room->deleter;
        return target;
    }
    if (room->refCount)
        room->refCount->useCount.fetch_add(1);
    ZelSharedPtrDestruct(target);
    target->refCount = room->refCount;
    target->object = room->implementation;
    target->allocator = room->allocator;
    target->deleter = room->deleter;
    return target;
}

/* ---- accessors ---- */

/* NULL for a NULL handle as for an empty one: the caller's mistake must not become a crash. */
static QuiloRoomImpl* RoomImpl_(const QuiloRoom* room)
{
    return room ? room->implementation : NULL;
}

void* QuiloRoomGetUserData(const QuiloRoom* room)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    // NULL can mean either no room or no user data set.
    return impl ? impl->userData.load() : NULL;
}

void QuiloRoomSetUserData(QuiloRoom* room, void* userData)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    if (impl)
        impl->userData.store(userData);
}

const ZelString* QuiloRoomGetId(const QuiloRoom* room)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    if (!impl)
        return NULL;
    /* Under the state lock: two first readers would otherwise both assign the cache. */
    ZelMutexHold hold(&impl->stateLock);
    // Fills the cache on the first call that finds an id in the client room; until then the caller
    // gets an empty string, not NULL. A cached id is not replaced here.
    if (ZelStringLength(&impl->id) == 0 && impl->clientRoom.refCount)
    {
        const ZelString* clientId = ZelRoomGetId(&impl->clientRoom);
        if (clientId && ZelStringLength(clientId) > 0)
            ZelStringAssign(&impl->id, clientId);
    }
    return &impl->id;
}

QuiloRoomType QuiloRoomGetType(const QuiloRoom* room)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    return impl ? impl->type : QUILO_ROOMTYPE_Unknown;
}

const QuiloUser* QuiloRoomGetUser(const QuiloRoom* room)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    return impl ? &impl->user : NULL;
}

// This is the room's own weak reference, lent and not copied; to keep it beyond the room's life,
// copy it with QuiloRoomWeakRefConstructCopy.
const QuiloRoomWeakRef* QuiloRoomGetWeakReference(const QuiloRoom* room)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    return impl ? &impl->self : NULL;
}

/* ---- listeners ---- */

ZelBool QuiloRoomRegisterParticipantEventListener(QuiloRoom* room, QuiloRoomOnParticipantJoined onJoined,
                                                  QuiloRoomOnParticipantLeft onLeft,
                                                  QuiloRoomOnDynamicParticipantChanged onDynamicChanged,
                                                  QuiloRoomOnLoudestParticipantChanged onLoudestChanged)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    if (!impl)
        return ZEL_FALSE;
    // All four slots change together while the guard is disabled, so a callback that enters the
    // guard does not meet a mix of old and new listeners.
    ZelCallbackGuardDisable(&impl->participantGuard);
    impl->onJoined = onJoined;
    impl->onLeft = onLeft;
    impl->onDynamicChanged = onDynamicChanged;
    impl->onLoudestChanged = onLoudestChanged;
    ZelCallbackGuardEnable(&impl->participantGuard);
    // Replays the remote participants already in the map to the new listener, so it need not ask
    // who came before it. onJoined runs with participantsLock held.
    ZelMutexHold hold(&impl->participantsLock);
    for (ZelHashMapNode<ZelString, QuiloParticipant>* n = ZelHashMapBegin(&impl->participants);
         n != ZelHashMapEnd(&impl->participants); n = n->next)
    {
        // The local test comes first so that the guard is entered only for a participant to be
        // reported; each successful enter is matched by the leave below. The slot is read inside
        // the guard because it may be NULL or have changed since the last round.
        if (QuiloParticipantIsLocal(&n->element.value) || !ZelCallbackGuardEnter(&impl->participantGuard))
            continue;
        if (impl->onJoined)
            impl->onJoined(room, &n->element.value);
        ZelCallbackGuardLeave(&impl->participantGuard);
    }
    return ZEL_TRUE;
}

ZelBool QuiloRoomUnregisterParticipantEventListener(QuiloRoom* room)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    if (!impl)
        return ZEL_FALSE;
    // The guard is enabled again with empty slots, so whoever enters it must test a slot before
    // calling it.
    ZelCallbackGuardDisable(&impl->participantGuard);
    impl->onJoined = NULL;
    impl->onLeft = NULL;
    impl->onDynamicChanged = NULL;
    impl->onLoudestChanged = NULL;
    ZelCallbackGuardEnable(&impl->participantGuard);
    return ZEL_TRUE;
}

ZelBool QuiloRoomRegisterResourceManagerEventListener(QuiloRoom* room,
                                                      QuiloRoomOnAvailableResourcesChanged onAvailableResourcesChanged,
                                                      QuiloRoomOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged)
{
    QuiloRoomImpl* impl = RoomImpl_(room);
    if (!impl)
        return ZEL_FALSE;
    // These two slots have a guard of their own, so changing them leaves the participant listener
    // alone. Nothing is replayed: the listener hears of later changes only.
    ZelCallbackGuardDisable(&impl->resourceManagerGuard);
    impl->onAvailableResourcesChanged = onAvailableResourcesChanged;
    impl->onMaxRemoteSourcesChanged = onMaxRemoteSourcesChanged;
    ZelCallbackGuardEnable(&impl->resourceManagerGuard);
    return ZEL_TRUE;
}

ZelBool QuiloRoomUnregisterResourceManagerEventListener(QuiloRoom* room)
{
    // Storing NULL in both slots is the whole of unregistering; a room without an implementation
    // gives ZEL_FALSE as in registration.
    return QuiloRoomRegisterResourceManagerEventListener(room, NULL, NULL);
}

/* ---- containers ---- */

static_assert(sizeof(ZelVector_QuiloParticipant) == sizeof(ZelVector<QuiloParticipant>));
// The push below treats the C struct as the template vector, so both must agree in size and in
// where the end pointer lies. A layout change in just one of them that alters either stops the
// build here.
static_assert(offsetof(ZelVector_QuiloParticipant, end) == offsetof(ZelVector<QuiloParticipant>, end));

ZelBool ZelVector_QuiloParticipantPushBack(ZelVector_QuiloParticipant* vector, const QuiloParticipant* participant)
{
    if (!vector || !participant)
        return ZEL_FALSE;
    return ZelVectorPushBack(reinterpret_cast<ZelVector<QuiloParticipant>*>(vector), participant);
}
