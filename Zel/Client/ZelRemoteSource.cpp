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
    const ZelRemoteToken* parent = static_cast<const ZelRemoteToken*>(token->parent.object);
    return parent != NULL ? &parent->holder : NULL;
}

static void CallListener_(const ZelRemoteToken* token, ZelRemoteTokenFunc func)
{
    const ZelSharedPtr* holder = Holder_(token);
    if (func == NULL || holder == NULL || holder->object == NULL)
        return;
    const ZelListenerHolder* record = static_cast<const ZelListenerHolder*>(holder->object);
    ZelSharedPtr listener;
    if (ZelSharedPtrConstructFromWeakPtr(&listener, &record->listener) == NULL)
        return;
    if (listener.object != NULL)
        func(&token->object, listener.object);
    ZelSharedPtrDestruct(&listener);
}

static void DeleteToken_(void* object, ZelAllocator* allocator)
{
    ZelRemoteToken* token = static_cast<ZelRemoteToken*>(object);
    CallListener_(token, token->leave);
    ZelSharedPtrDestruct(&token->interval);
    ZelSharedPtrDestruct(&token->parent);
    ZelSharedPtrDestruct(&token->holder);
    ZelSharedPtrDestruct(&token->object);
    token->~ZelRemoteToken();
    ZelAllocatorDeallocate(allocator, token, sizeof(ZelRemoteToken));
}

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

void ZelRemoteTokenSlotDestruct_(ZelRemoteTokenSlot* slot)
{
    ZelSharedPtrDestruct(&slot->token);
}

void ZelRemoteTokenSlotCreate_(ZelMutex* lock, ZelRemoteTokenSlot* slot, const ZelSharedPtr* object,
                               const ZelSharedPtr* holder, const ZelSharedPtr* parent, const ZelSharedPtr* interval,
                               ZelRemoteTokenFunc enter, ZelRemoteTokenFunc leave, ZelAllocator* allocator)
{
    {
        ZelMutexHold hold(lock);
        if (slot->state != ZEL_REMOTE_TOKEN_None)
            return;
        slot->state = ZEL_REMOTE_TOKEN_Creating;
    }
    ZelSharedPtr token;
    ZelBool built = BuildToken_(&token, object, holder, parent, interval, enter, leave, allocator);
    ZelMutexHold hold(lock);
    slot->state = ZEL_REMOTE_TOKEN_Created;
    if (built)
    {
        ZelSharedPtrSwap(&slot->token, &token);
        ZelSharedPtrDestruct(&token);
    }
}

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
        if (slot->state != ZEL_REMOTE_TOKEN_Created)
            return;
        slot->state = ZEL_REMOTE_TOKEN_Released;
        ZelSharedPtrSwap(&slot->token, &token);
    }
    /* Leave runs here when this was the last reference, outside the lock. */
    ZelSharedPtrDestruct(&token);
}

/* ---- construction ---- */

static void DeleteSource_(void* object, ZelAllocator* allocator)
{
    ZelRemoteSourceImpl* impl = static_cast<ZelRemoteSourceImpl*>(object);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Destroying remote source %u", impl->description.ssrcs.begin[0].ssrc);
    if (impl->host != NULL && *impl->host != NULL && (*impl->host)->sourceDestroyed != NULL)
        (*impl->host)->sourceDestroyed(impl->host, &impl->participant, impl->userData);
    ZelRemoteTokenSlotDestruct_(&impl->token);
    ZelSharedPtrDestruct(&impl->participant);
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
    ZelSharedPtrConstructCopy(&impl->participant, participant);
    impl->mediaSession = owner->mediaSession;
    impl->host = owner->host;
    ZelRemoteTokenSlotConstruct_(&impl->token);
    impl->userData = NULL;
    impl->allocator = allocator;
    if (ZelSharedPtrConstruct(handle, impl, DeleteSource_, allocator) == NULL)
    {
        /* Not yet a source anyone was told of. */
        impl->host = NULL;
        DeleteSource_(impl, allocator);
        return NULL;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Created remote source %u", ZelRemoteSourceGetFirstNumber(handle));
    /* The session keeps a copy of the handle as the receiver's index; the receiver's event gives it
       back to the owner, once, whenever a receiver was built. */
    void* copyMemory = ZelAllocatorAllocate(allocator, sizeof(ZelSharedPtr));
    if (copyMemory == NULL)
    {
        impl->host = NULL;
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    ZelSharedPtr* copy = static_cast<ZelSharedPtr*>(copyMemory);
    ZelSharedPtrConstructCopy(copy, handle);
    ZelBool taken = ZEL_FALSE;
    ZelClientReceiver* receiver =
        impl->mediaSession != NULL
            ? ZelClientMediaSessionRegisterRemoteSource(impl->mediaSession, description, (uintptr_t)copy, &taken)
            : NULL;
    if (receiver == NULL)
    {
        if (!taken)
        {
            ZelSharedPtrDestruct(copy);
            ZelAllocatorDeallocate(allocator, copyMemory, sizeof(ZelSharedPtr));
        }
        impl->host = NULL;
        ZelSharedPtrDestruct(handle);
        return NULL;
    }
    /* The session holds the receiver's only reference and may let it go on another thread (a media
       teardown): name it through a counted lookup. */
    ZelClientReceiver* named = ZelClientMediaSessionFindReceiver_(impl->mediaSession, &description->id);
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
    return Impl_(source)->description.ssrcs.begin[0].ssrc;
}

const ZelRemoteParticipant* ZelRemoteSourceGetParticipant(const ZelRemoteSource* source)
{
    return &Impl_(source)->participant;
}

int32_t ZelRemoteSourceGetType(const ZelRemoteSource* source)
{
    return Impl_(source)->description.type;
}

const ZelString* ZelRemoteSourceGetSignalType(const ZelRemoteSource* source)
{
    return &Impl_(source)->description.signalType;
}

const ZelSource* ZelRemoteSourceGetSource(const ZelRemoteSource* source)
{
    return &Impl_(source)->description;
}

ZelBool ZelRemoteSourceIsControllable(const ZelRemoteSource* source)
{
    return ZelStringLength(&Impl_(source)->description.remoteControl.id) != 0;
}

void ZelRemoteSourceSetUserData(ZelRemoteSource* source, void* userData)
{
    Impl_(source)->userData = userData;
}

void* ZelRemoteSourceGetUserData(const ZelRemoteSource* source)
{
    return Impl_(source)->userData;
}

ZelBool ZelRemoteSourceSetDescription(ZelRemoteSource* source, const ZelSource* description)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    ZelMutexHold hold(&impl->lock);
    return ZelSourceAssign(&impl->description, description) != NULL;
}

/* ---- host calls ---- */

static const ZelRemoteSourceHost* Host_(const ZelRemoteSource* source)
{
    const ZelRemoteSourceHost* const* host = Impl_(source)->host;
    return host != NULL ? *host : NULL;
}

ZelBool ZelRemoteSourceShow(const ZelRemoteSource* source, const ZelSourceShowParameters* parameters)
{
    const ZelRemoteSourceHost* host = Host_(source);
    return host != NULL && host->show != NULL && host->show(Impl_(source)->host, source, parameters);
}

ZelBool ZelRemoteSourceShowAuto(const ZelRemoteSource* source)
{
    const ZelRemoteSourceHost* host = Host_(source);
    return host != NULL && host->showAuto != NULL && host->showAuto(Impl_(source)->host, source);
}

ZelBool ZelRemoteSourceHide(const ZelRemoteSource* source)
{
    const ZelRemoteSourceHost* host = Host_(source);
    return host != NULL && host->hide != NULL && host->hide(Impl_(source)->host, source);
}

ZelBool ZelRemoteSourceControlCamera(const ZelRemoteSource* source, const void* command)
{
    const ZelRemoteSourceHost* host = Host_(source);
    return host != NULL && host->controlCamera != NULL && host->controlCamera(Impl_(source)->host, source, command);
}

/* ---- receive side ---- */

ZelBool ZelRemoteSourceGetStats(const ZelRemoteSource* source, ZelClientReceiverStats* out)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    return impl->mediaSession != NULL &&
           ZelClientMediaSessionGetReceiverStatistics(impl->mediaSession, &impl->description, out);
}

ZelBool ZelRemoteSourceGetMedia(const ZelRemoteSource* source, ZelSharedPtr* media)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
    return impl->mediaSession != NULL && ZelClientMediaSessionGetDecoder(impl->mediaSession, &impl->description, media);
}

/* ---- tokens ---- */

void ZelRemoteSourceCreateToken(const ZelRemoteSource* source, const ZelSharedPtr* participantToken,
                                const ZelSharedPtr* participantMediaToken, ZelRemoteTokenFunc enter,
                                ZelRemoteTokenFunc leave, ZelAllocator* allocator)
{
    ZelRemoteSourceImpl* impl = Impl_(source);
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
    ZelSharedPtr token;
    if (source == NULL || ZelRemoteSourceGetToken(source, &token) == NULL)
        return NULL;
    ZelSharedPtrDestruct(&token);
    return source;
}
