/*
 * Keeps one received media stream as a counted handle: construction copies its description,
 * registers it with the owner's media session and gives the receiver the participant's name.
 * Whatever needs the owner's session or table goes between Enter and Leave on the shared owner
 * link, so a detached owner turns such a call into a plain false. Tokens announce a source to a
 * listener: building one runs enter, dropping its last reference runs leave, and a slot's state
 * only moves forward here. The participant's token has to exist before the source's, which finds
 * its listener through it. Enter, leave and the host's functions are called with neither the
 * slot's nor the link's mutex held by this code.
 */
#include "Zel/Client/ZelRemoteSource.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelListenerToken.h"
#include "Zel/Client/ZelRemoteParticipant.h"
#include "Zel/Os/ZelLog.h"

#include <new>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

static ZelRemoteSourceImpl* Impl_(const ZelRemoteSource* source)
{
    return static_cast<ZelRemoteSourceImpl*>(source->object);
}

/* ---- tokens ---- */

/* The listener holder a token reaches its listener through. */
static const ZelSharedPtr* Holder_(const ZelRemoteToken* token)
{
    if (token->holder.object != NULL)
        return &token->holder;
    // One step up is enough: media and source tokens have a participant token as parent, and that
    // one carries the holder itself.
    const ZelRemoteToken* parent = static_cast<const ZelRemoteToken*>(token->parent.object);
    return parent != NULL ? &parent->holder : NULL;
}

// A missing function, a missing holder and a listener that is gone all end quietly, so callers
// need no checks of their own.
static void CallListener_(const ZelRemoteToken* token, ZelRemoteTokenFunc func)
{
    const ZelSharedPtr* holder = Holder_(token);
    if (func == NULL || holder == NULL || holder->object == NULL)
        return;
    const ZelListenerHolder* record = static_cast<const ZelListenerHolder*>(holder->object);
    // The holder has only a weak pointer. The counted one made from it keeps the listener alive
    // until func returns, even if its other references go meanwhile.
    ZelSharedPtr listener;
    if (ZelSharedPtrConstructFromWeakPtr(&listener, &record->listener) == NULL)
        return;
    // func gets the address of the token's own handle, which is good only for the call; a listener
    // that wants to keep the object has to copy the handle.
    if (listener.object != NULL)
        func(&token->object, listener.object);
    ZelSharedPtrDestruct(&listener);
}

// Runs when the last token reference goes, on whichever thread dropped it, and directly from
// BuildToken_ when no handle could be made.
static void DeleteToken_(void* object, ZelAllocator* allocator)
{
    ZelRemoteToken* token = static_cast<ZelRemoteToken*>(object);
    // Leave comes first, while the object and the parent are still held. Dropping interval and
    // parent afterwards may run their own leave, which gives the order source, media, participant.
    CallListener_(token, token->leave);
    ZelSharedPtrDestruct(&token->interval);
    ZelSharedPtrDestruct(&token->parent);
    ZelSharedPtrDestruct(&token->holder);
    ZelSharedPtrDestruct(&token->object);
    token->~ZelRemoteToken();
    ZelAllocatorDeallocate(allocator, token, sizeof(ZelRemoteToken));
}

// Absent pointers become empty ones, so DeleteToken_ can destruct all four members without knowing
// which kind of token it has.
static void CopyOrEmpty_(ZelSharedPtr* to, const ZelSharedPtr* from)
{
    if (from != NULL)
        ZelSharedPtrConstructCopy(to, from);
    else
        ZelSharedPtrConstructDefault(to);
}

/* Enter runs once the record is whole; a handle that cannot be built leaves at once. */
static ZelBool BuildToken_(ZelSharedPtr* out, const ZelSharedPtr* object, const ZelSharedPtr* holder,
                           const ZelSharedPtr* parent, const ZelSharedPtr* interval, ZelRemoteTokenFunc enter,
                           ZelRemoteTokenFunc leave, ZelAllocator* allocator)
{
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelRemoteToken));
    // Without memory neither enter nor leave runs. Past this point each enter is matched by a
    // leave, also when the handle fails.
    if (memory == NULL)
        return ZEL_FALSE;
    ZelRemoteToken* token = new (memory) ZelRemoteToken;
    CopyOrEmpty_(&token->object, object);
    CopyOrEmpty_(&token->holder, holder);
    CopyOrEmpty_(&token->parent, parent);
    CopyOrEmpty_(&token->interval, interval);
    token->leave = leave;
    CallListener_(token, enter);
    if (ZelSharedPtrConstruct(out, token, DeleteToken_, allocator) == NULL)
    {
        DeleteToken_(token, allocator);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

void ZelRemoteTokenSlotConstruct_(ZelRemoteTokenSlot* slot)
{
    slot->state = ZEL_REMOTE_TOKEN_None;
    ZelSharedPtrConstructDefault(&slot->token);
}

// Takes no lock: the slot's owner is being destroyed and nobody else can reach the slot.
void ZelRemoteTokenSlotDestruct_(ZelRemoteTokenSlot* slot)
{
    ZelSharedPtrDestruct(&slot->token);
}

void ZelRemoteTokenSlotCreate_(ZelMutex* lock, ZelRemoteTokenSlot* slot, const ZelSharedPtr* object,
                               const ZelSharedPtr* holder, const ZelSharedPtr* parent, const ZelSharedPtr* interval,
                               ZelRemoteTokenFunc enter, ZelRemoteTokenFunc leave, ZelAllocator* allocator)
{
    {
        // The state is tested and claimed under one hold, so of two threads creating at once one
        // goes on and the other sees 1 and returns.
        ZelMutexHold hold(lock);
        if (slot->state != ZEL_REMOTE_TOKEN_None)
            return;
        slot->state = ZEL_REMOTE_TOKEN_Creating;
    }
    // Built with the lock free because enter is foreign code and may ask the same object for
    // something that takes this lock.
    ZelSharedPtr token;
    ZelBool built = BuildToken_(&token, object, holder, parent, interval, enter, leave, allocator);
    ZelMutexHold hold(lock);
    // Set even when the build failed. The slot then counts as created with an empty token: Get
    // answers NULL and a later Create does not try again.
    slot->state = ZEL_REMOTE_TOKEN_Created;
    if (built)
    {
        // The slot was empty, so the pointer destructed after the swap is empty too and no leave
        // runs under the lock.
        ZelSharedPtrSwap(&slot->token, &token);
        ZelSharedPtrDestruct(&token);
    }
}

// On NULL out is left untouched and must not be destructed; otherwise the caller owns the copy,
// and leave waits until that copy is gone as well.
ZelSharedPtr* ZelRemoteTokenSlotGet_(ZelMutex* lock, ZelRemoteTokenSlot* slot, ZelSharedPtr* out)
{
    ZelMutexHold hold(lock);
    if (slot->state != ZEL_REMOTE_TOKEN_Created || slot->token.object == NULL)
        return NULL;
    return ZelSharedPtrConstructCopy(out, &slot->token);
}

void ZelRemoteTokenSlotRelease_(ZelMutex* lock, ZelRemoteTokenSlot* slot)
{
    ZelSharedPtr token;
    ZelSharedPtrConstructDefault(&token);
    {
        ZelMutexHold hold(lock);
        // A slot that never got its token, or was released before, is left alone: the first
        // release moves 2 to 3, a second one sees 3 and returns.
        if (slot->state != ZEL_REMOTE_TOKEN_Created)
            return;
        // Released rather than None, so that Create cannot announce the same object a second time.
        slot->state = ZEL_REMOTE_TOKEN_Released;
        ZelSharedPtrSwap(&slot->token, &token);
    }
    /* Leave runs here when this was the last reference, outside the lock. */
    ZelSharedPtrDestruct(&token);
}

/* ---- owner link ---- */

static void DeleteOwnerLink_(void* object, ZelAllocator* allocator)
{
    ZelRemoteOwnerLink* link = static_cast<ZelRemoteOwnerLink*>(object);
    ZelConditionDestruct(&link->idle);
    ZelMutexDestruct(&link->lock);
    link->~ZelRemoteOwnerLink();
    ZelAllocatorDeallocate(allocator, link, sizeof(ZelRemoteOwnerLink));
}

ZelSharedPtr* ZelRemoteOwnerLinkConstruct(ZelSharedPtr* out, ZelClientMediaSession* session,
                                          const ZelRemoteSourceHost* const* host, ZelAllocator* allocator)
{
    // Made empty first, so that a caller whose link could not be allocated still has a pointer
    // that Detach and Enter accept.
    ZelSharedPtrConstructDefault(out);
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelRemoteOwnerLink));
    if (memory == NULL)
        return NULL;
    ZelRemoteOwnerLink* link = new (memory) ZelRemoteOwnerLink;
    if (ZelMutexConstruct(&link->lock) == NULL)
    {
        link->~ZelRemoteOwnerLink();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRemoteOwnerLink));
        return NULL;
    }
    if (ZelConditionConstruct(&link->idle, &link->lock) == NULL)
    {
        // The condition is tied to the mutex, hence it is built after the mutex and destructed
        // before it.
        ZelMutexDestruct(&link->lock);
        link->~ZelRemoteOwnerLink();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRemoteOwnerLink));
        return NULL;
    }
    link->users = 0;
    link->detached = ZEL_FALSE;
    link->mediaSession = session;
    link->host = host;
    if (ZelSharedPtrConstruct(out, link, DeleteOwnerLink_, allocator) == NULL)
    {
        DeleteOwnerLink_(link, allocator);
        return NULL;
    }
    return out;
}

void ZelRemoteOwnerLinkDetach(const ZelSharedPtr* out)
{
    ZelRemoteOwnerLink* link = static_cast<ZelRemoteOwnerLink*>(out->object);
    if (link == NULL)
        return;
    // The flag is set under the lock Enter tests it under, so no new use starts from here on and
    // the count can only fall. The wait gives up the lock meanwhile, which lets Leave in.
    ZelMutexHold hold(&link->lock);
    link->detached = ZEL_TRUE;
    while (link->users != 0)
        ZelConditionWait(&link->idle);
}

ZelRemoteOwnerLink* ZelRemoteOwnerLinkEnter(const ZelSharedPtr* out)
{
    ZelRemoteOwnerLink* link = static_cast<ZelRemoteOwnerLink*>(out->object);
    if (link == NULL)
        return NULL;
    ZelMutexHold hold(&link->lock);
    if (link->detached)
        return NULL;
    // The count, not the mutex, marks the use: the lock is dropped on return, so uses on several
    // threads can overlap and a long one does not block the others.
    ++link->users;
    return link;
}

void ZelRemoteOwnerLinkLeave(ZelRemoteOwnerLink* link)
{
    ZelMutexHold hold(&link->lock);
    // Only Detach waits, so nothing is signalled before it has begun. With two uses open, the
    // first Leave takes users from 2 to 1 silently and the second reaches 0 and wakes it.
    if (--link->users == 0 && link->detached)
        ZelConditionNotifyAll(&link->idle);
}

/* ---- construction ---- */

static void DeleteSource_(void* object, ZelAllocator* allocator)
{
    ZelRemoteSourceImpl* impl = static_cast<ZelRemoteSourceImpl*>(object);
    // Read without the lock, as no handle is left through which a refresh could come. The
    // description needs at least one ssrc entry.
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Destroying remote source %u", impl->description.ssrcs.begin[0].ssrc);
    ZelRemoteOwnerLink* link = ZelRemoteOwnerLinkEnter(&impl->ownerLink);
    if (link != NULL)
    {
        // Called before the participant's handle is destructed, because the host is given that
        // handle. Once the owner has detached, the user data is not handed back.
        if (link->host != NULL && *link->host != NULL && (*link->host)->sourceDestroyed != NULL)
            (*link->host)->sourceDestroyed(link->host, &impl->participant, impl->userData);
        ZelRemoteOwnerLinkLeave(link);
    }
    // The slot holds no token by now: a token counts a handle to this source and would have kept
    // it alive.
    ZelRemoteTokenSlotDestruct_(&impl->token);
    ZelSharedPtrDestruct(&impl->participant);
    ZelSharedPtrDestruct(&impl->ownerLink);
    ZelSourceDestruct(&impl->description);
    ZelMutexDestruct(&impl->lock);
    impl->~ZelRemoteSourceImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelRemoteSourceImpl));
}

ZelRemoteSource* ZelRemoteSourceConstruct(ZelRemoteSource* handle, const ZelSource* description,
                                          const ZelRemoteParticipant* participant, ZelAllocator* allocator)
{
    const ZelRemoteParticipantImpl* owner = static_cast<const ZelRemoteParticipantImpl*>(participant->object);
    void* memory = ZelAllocatorAllocate(allocator, sizeof(ZelRemoteSourceImpl));
    if (memory == NULL)
        return NULL;
    ZelRemoteSourceImpl* impl = new (memory) ZelRemoteSourceImpl;
    if (ZelMutexConstruct(&impl->lock) == NULL)
    {
        impl->~ZelRemoteSourceImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRemoteSourceImpl));
        return NULL;
    }
    if (ZelSourceConstructCopy(&impl->description, description) == NULL)
    {
        ZelMutexDestruct(&impl->lock);
        impl->~ZelRemoteSourceImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelRemoteSourceImpl));
        return NULL;
    }
    // The source keeps its participant alive. While the participant's list also holds the source,
    // the two hold each other until the source is taken from that list.
    ZelSharedPtrConstructCopy(&impl->participant, participant);
    ZelSharedPtrConstructCopy(&impl->ownerLink, &owner->ownerLink);
    ZelRemoteTokenSlotConstruct_(&impl->token);
    // Still NULL on the failure paths below, where DeleteSource_ passes it to sourceDestroyed; the
    // host's function has to accept that.
    impl->userData = NULL;
    impl->allocator = allocator;
    if (ZelSharedPtrConstruct(handle, impl, DeleteSource_, allocator) == NULL)
    {
        DeleteSource_(impl, allocator);
        return NULL;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Created remote source %u", ZelRemoteSourceGetFirstNumber(handle));
    /* The session keeps a copy of the handle as the receiver's index; the receiver's event gives it
       back to the owner, once, whenever a receiver was built. */
    void* copyMemory = ZelAllocatorAllocate(allocator, sizeof(ZelSharedPtr));
    if (copyMemory == NULL)
    {
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    // The index is this allocated copy's address, not that of the caller's handle, which may move
    // or go while the receiver lives. The copy also counts as a reference to the source.
    ZelSharedPtr* copy = static_cast<ZelSharedPtr*>(copyMemory);
    ZelSharedPtrConstructCopy(copy, handle);
    ZelBool taken = ZEL_FALSE;
    ZelRemoteOwnerLink* link = ZelRemoteOwnerLinkEnter(&impl->ownerLink);
    ZelClientReceiver* receiver =
        link != NULL && link->mediaSession != NULL
            ? ZelClientMediaSessionRegisterRemoteSource(link->mediaSession, description, (uintptr_t)copy, &taken)
            : NULL;
    if (receiver == NULL)
    {
        if (link != NULL)
            ZelRemoteOwnerLinkLeave(link);
        // Registration can fail after the session took the copy. It then comes back through the
        // receiver's event, and freeing it here would free it twice.
        if (!taken)
        {
            ZelSharedPtrDestruct(copy);
            ZelAllocatorDeallocate(allocator, copyMemory, sizeof(ZelSharedPtr));
        }
        // Drops the caller's reference. If the session took the copy, the source lives on until
        // that copy is given back.
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    /* The session holds the receiver's only reference and may let it go on another thread (a media
       teardown): name it through a counted lookup. */
    ZelClientReceiver* named = ZelClientMediaSessionFindReceiver_(link->mediaSession, &description->id);
    // The lookup above needs the session and so stays inside the use; the naming below needs only
    // the counted receiver. When the receiver has already gone, the source is still returned, just
    // without a named receiver.
    ZelRemoteOwnerLinkLeave(link);
    if (named != NULL)
    {
        ZelClientReceiverSetName(named, ZelStringCStr(&owner->name));
        ZelClientReceiverRelease(named);
    }
    return handle;
}

/* ---- accessors ---- */

const ZelString* ZelRemoteSourceGetId(const ZelRemoteSource* source)
{
    return &Impl_(source)->description.id;
}

const char* ZelRemoteSourceGetIdCStr(const ZelRemoteSource* source)
{
    const char* text = ZelStringCStr(ZelRemoteSourceGetId(source));
    return text != NULL ? text : "";
}

uint32_t ZelRemoteSourceGetFirstNumber(const ZelRemoteSource* source)
{
    /* A refresh of the description gives its entries new storage: read them under its lock. */
    ZelRemoteSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return impl->description.ssrcs.begin[0].ssrc;
}

const ZelRemoteParticipant* ZelRemoteSourceGetParticipant(const ZelRemoteSource* source)
{
    return &Impl_(source)->participant;
}

int32_t ZelRemoteSourceGetType(const ZelRemoteSource* source)
{
    /* Decoding threads ask while the room refreshes the description from the conference. */
    ZelRemoteSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return impl->description.type;
}

const ZelString* ZelRemoteSourceGetSignalType(const ZelRemoteSource* source)
{
    return &Impl_(source)->description.signalType;
}

ZelSource* ZelRemoteSourceGetSource(const ZelRemoteSource* source, ZelSource* copy)
{
    // The lock covers the whole copy, so the result never mixes fields from before and after a
    // refresh.
    ZelRemoteSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return ZelSourceConstructCopy(copy, &impl->description);
}

ZelString* ZelRemoteSourceConstructName(const ZelRemoteSource* source, ZelString* name,
                                        ZelAllocator* allocator)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    if (ZelStringConstructCopy(name, &impl->description.name) != NULL)
        return name;
    return ZelStringConstructDefault(name, allocator);
}

ZelBool ZelRemoteSourceIsControllable(const ZelRemoteSource* source)
{
    /* Under the lock, as a refresh may rewrite the control id meanwhile. */
    ZelRemoteSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return ZelStringLength(&impl->description.remoteControl.id) != 0;
}

void ZelRemoteSourceSetUserData(ZelRemoteSource* source, void* userData)
{
    // The source does not own this pointer: it never frees it, only gives it to sourceDestroyed at
    // the end.
    Impl_(source)->userData = userData;
}

void* ZelRemoteSourceGetUserData(const ZelRemoteSource* source)
{
    return Impl_(source)->userData;
}

// The new description must carry the same id, since ZelRemoteSourceGetId hands out a pointer to it
// without the lock.
ZelBool ZelRemoteSourceSetDescription(ZelRemoteSource* source, const ZelSource* description)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return ZelSourceAssign(&impl->description, description) != NULL;
}

/* ---- host calls ---- */

/* Calls op with the owner's table while the owner lives; false once it went. */
template <typename Op>
static ZelBool WithHost_(const ZelRemoteSource* source, Op op)
{
    // The use stays open while op runs, so a detaching owner waits for a slow host function, and a
    // host function that detached the link would wait for itself.
    ZelRemoteOwnerLink* link = ZelRemoteOwnerLinkEnter(&Impl_(source)->ownerLink);
    if (link == NULL)
        return ZEL_FALSE;
    const ZelRemoteSourceHost* host = link->host != NULL ? *link->host : NULL;
    // False covers a detached link, an owner without a table, an entry left NULL and a refusal by
    // the host; callers cannot tell them apart.
    ZelBool done = host != NULL && op(host, link->host);
    ZelRemoteOwnerLinkLeave(link);
    return done;
}

ZelBool ZelRemoteSourceShow(const ZelRemoteSource* source, const ZelSourceShowParameters* parameters)
{
    return WithHost_(source, [&](const ZelRemoteSourceHost* host, const ZelRemoteSourceHost* const* self) {
        return host->show != NULL && host->show(self, source, parameters);
    });
}

ZelBool ZelRemoteSourceShowWithParameters(const ZelRemoteSource* source,
                                          const ZelSourceShowParameters* parameters)
{
    return ZelRemoteSourceShow(source, parameters);
}

ZelBool ZelRemoteSourceShowAuto(const ZelRemoteSource* source)
{
    return WithHost_(source, [&](const ZelRemoteSourceHost* host, const ZelRemoteSourceHost* const* self) {
        return host->showAuto != NULL && host->showAuto(self, source);
    });
}

ZelBool ZelRemoteSourceHide(const ZelRemoteSource* source)
{
    return WithHost_(source, [&](const ZelRemoteSourceHost* host, const ZelRemoteSourceHost* const* self) {
        return host->hide != NULL && host->hide(self, source);
    });
}

ZelBool ZelRemoteSourceControlCamera(const ZelRemoteSource* source, const void* command)
{
    return WithHost_(source, [&](const ZelRemoteSourceHost* host, const ZelRemoteSourceHost* const* self) {
        return host->controlCamera != NULL && host->controlCamera(self, source, command);
    });
}

/* ---- receive side ---- */

/* Calls op with the owner's media session while the owner lives; false once it went. */
template <typename Op>
static ZelBool WithSession_(const ZelSharedPtr* ownerLink, Op op)
{
    // Takes the link rather than the source. The session pointer is good only until Leave, so op
    // must not keep it.
    ZelRemoteOwnerLink* link = ZelRemoteOwnerLinkEnter(ownerLink);
    if (link == NULL)
        return ZEL_FALSE;
    ZelBool done = link->mediaSession != NULL && op(link->mediaSession);
    ZelRemoteOwnerLinkLeave(link);
    return done;
}

ZelBool ZelRemoteSourceGetStats(const ZelRemoteSource* source, ZelClientReceiverStats* out)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    return WithSession_(&impl->ownerLink, [&](ZelClientMediaSession* session) {
        return ZelClientMediaSessionGetReceiverStatistics(session, &impl->description, out);
    });
}

ZelBool ZelRemoteSourceGetMedia(const ZelRemoteSource* source, ZelSharedPtr* media)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    return WithSession_(&impl->ownerLink, [&](ZelClientMediaSession* session) {
        return ZelClientMediaSessionGetDecoder(session, &impl->description, media);
    });
}

void ZelRemoteSourceUnregister_(const ZelRemoteSource* source)
{
    const ZelRemoteSourceImpl* impl = Impl_(source);
    // With the owner detached there is nothing to do. The source itself survives this call, as the
    // caller's handle still counts.
    WithSession_(&impl->ownerLink, [&](ZelClientMediaSession* session) {
        ZelClientMediaSessionUnregisterRemoteSource(session, &impl->description);
        return ZEL_TRUE;
    });
}

/* ---- tokens ---- */

void ZelRemoteSourceCreateToken(const ZelRemoteSource* source, const ZelSharedPtr* participantToken,
                                const ZelSharedPtr* participantMediaToken, ZelRemoteTokenFunc enter,
                                ZelRemoteTokenFunc leave, ZelAllocator* allocator)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    // No holder is passed, so with an empty participantToken the token is built but neither enter
    // nor leave is called. The slot's token holds the source and the source holds the slot: until
    // ZelRemoteSourceReleaseToken is called, the source keeps itself alive.
    ZelRemoteTokenSlotCreate_(&impl->lock, &impl->token, source, NULL, participantToken, participantMediaToken, enter,
                              leave, allocator);
}

ZelSharedPtr* ZelRemoteSourceGetToken(const ZelRemoteSource* source, ZelSharedPtr* out)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    return ZelRemoteTokenSlotGet_(&impl->lock, &impl->token, out);
}

void ZelRemoteSourceReleaseToken(const ZelRemoteSource* source)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    ZelRemoteTokenSlotRelease_(&impl->lock, &impl->token);
}

const ZelRemoteSource* ZelRemoteSourceAnnouncedFromIndex(uintptr_t index)
{
    const ZelRemoteSource* source = reinterpret_cast<const ZelRemoteSource*>(index);
    // Fetched only as proof that the source is announced. If the slot is released meanwhile, this
    // copy can be the last one, and leave then runs here.
    ZelSharedPtr token;
    if (source == NULL || ZelRemoteSourceGetToken(source, &token) == NULL)
        return NULL;
    ZelSharedPtrDestruct(&token);
    // This is the handle behind the index, with no reference added: it is valid as long as the
    // session's copy exists.
    return source;
}
