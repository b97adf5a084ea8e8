#include "Zel/Ice/ZelIceMediaStream.h"

#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Os/ZelLog.h"

#include <new>
#include <string.h>

#define ICE_LOG_(level, ...) ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

/* ---- candidates ---- */

ZelIceLocalCandidate* ZelIceLocalCandidateConstruct(ZelIceLocalCandidate* candidate, const ZelSharedPtr* instance,
                                                    const ZelTransportAddress* address, uint32_t componentId,
                                                    uint8_t defaultInterface)
{
    if (!ZelTransportAddressConstructCopy(&candidate->address, address))
        return NULL;
    ZelWeakPtrConstructFromSharedPtr(&candidate->instance, instance);
    candidate->componentId = componentId;
    candidate->temporary = 1;
    candidate->inProgress = 0;
    candidate->defaultInterface = defaultInterface;
    candidate->state = ZEL_TRANSPORT_ADDRESS_STATE_VALID;
    return candidate;
}

ZelIceLocalCandidate* ZelIceLocalCandidateConstructCopy(ZelIceLocalCandidate* candidate,
                                                        const ZelIceLocalCandidate* other)
{
    if (!ZelTransportAddressConstructCopy(&candidate->address, &other->address))
        return NULL;
    ZelWeakPtrConstructCopy(&candidate->instance, &other->instance);
    candidate->componentId = other->componentId;
    candidate->temporary = 1;
    candidate->inProgress = 0;
    candidate->defaultInterface = other->defaultInterface;
    candidate->state = other->state;
    return candidate;
}

ZelIceLocalCandidate* ZelIceLocalCandidateAssign(ZelIceLocalCandidate* candidate, const ZelIceLocalCandidate* other)
{
    if (candidate == other)
        return candidate;
    ZelIceLocalCandidate copy;
    if (!ZelIceLocalCandidateConstructCopy(&copy, other))
        return NULL;
    ZelIceLocalCandidateDestruct(candidate);
    *candidate = copy;
    return candidate;
}

void ZelIceLocalCandidateDestruct(ZelIceLocalCandidate* candidate)
{
    ZelWeakPtrDestruct(&candidate->instance);
    ZelTransportAddressDestruct(&candidate->address);
}

ZelIceRemoteCandidate* ZelIceRemoteCandidateConstruct(ZelIceRemoteCandidate* candidate,
                                                      const ZelTransportAddress* address, const ZelSharedPtr* instance,
                                                      uint32_t componentId)
{
    if (!ZelTransportAddressConstructCopy(&candidate->address, address))
        return NULL;
    ZelWeakPtrConstructFromSharedPtr(&candidate->instance, instance);
    candidate->componentId = componentId;
    candidate->learnedFromRequest = 0;
    return candidate;
}

ZelIceRemoteCandidate* ZelIceRemoteCandidateConstructCopy(ZelIceRemoteCandidate* candidate,
                                                          const ZelIceRemoteCandidate* other)
{
    if (!ZelTransportAddressConstructCopy(&candidate->address, &other->address))
        return NULL;
    ZelWeakPtrConstructCopy(&candidate->instance, &other->instance);
    candidate->componentId = other->componentId;
    candidate->learnedFromRequest = other->learnedFromRequest;
    return candidate;
}

ZelIceRemoteCandidate* ZelIceRemoteCandidateAssign(ZelIceRemoteCandidate* candidate,
                                                   const ZelIceRemoteCandidate* other)
{
    if (candidate == other)
        return candidate;
    ZelIceRemoteCandidate copy;
    if (!ZelIceRemoteCandidateConstructCopy(&copy, other))
        return NULL;
    ZelIceRemoteCandidateDestruct(candidate);
    *candidate = copy;
    return candidate;
}

void ZelIceRemoteCandidateDestruct(ZelIceRemoteCandidate* candidate)
{
    ZelWeakPtrDestruct(&candidate->instance);
    ZelTransportAddressDestruct(&candidate->address);
}

/* ---- components and instances ---- */

ZelIceComponent* ZelIceComponentConstruct(ZelIceComponent* component, ZelAllocator* allocator)
{
    memset((void*)component, 0, sizeof(*component));
    ZelListConstructDefault(&component->localCandidates, allocator);
    ZelListConstructDefault(&component->remoteCandidates, allocator);
    ZelIceComponentChecksConstruct(&component->checks, allocator);
    return component;
}

void ZelIceComponentDestruct(ZelIceComponent* component)
{
    /* Pairs point at candidates: they go first. */
    ZelIceComponentChecksDestruct(&component->checks);
    ZelListClear(&component->remoteCandidates);
    ZelListClear(&component->localCandidates);
}

static ZelIceMultimediaSession* SessionOf_(const ZelIceMediaStream* stream)
{
    return static_cast<ZelIceMultimediaSession*>(stream->session.object);
}

static ZelIceInstanceState* Instance_(const ZelSharedPtr* handle)
{
    return static_cast<ZelIceInstanceState*>(handle->object);
}

static void InstanceDestruct_(ZelIceInstanceState* instance)
{
    ZelCallbackGuardDisable(&instance->guard);
    for (uint32_t i = instance->componentCount; i > 0; --i)
        ZelIceComponentDestruct(&instance->components[i - 1]);
    ZelAllocatorDeallocate(instance->allocator, instance->components,
                           sizeof(ZelIceComponent) * instance->componentCount);
    ZelStringDestruct(&instance->remotePassword);
    ZelStringDestruct(&instance->remoteUfrag);
    ZelStringDestruct(&instance->localPassword);
    ZelStringDestruct(&instance->localUfrag);
    ZelWeakPtrDestruct(&instance->self);
    ZelCallbackGuardDestruct(&instance->guard);
}

static void InstanceDelete_(void* object, ZelAllocator* allocator)
{
    InstanceDestruct_(static_cast<ZelIceInstanceState*>(object));
    ZelAllocatorDeallocate(allocator, object, sizeof(ZelIceInstanceState));
}

static ZelIceInstanceState* InstanceConstruct_(ZelIceInstanceState* instance, ZelIceMediaStream* stream,
                                               uint32_t componentCount, ZelAllocator* allocator)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    memset((void*)instance, 0, sizeof(*instance));
    instance->allocator = allocator;
    instance->components =
        static_cast<ZelIceComponent*>(ZelAllocatorAllocate(allocator, sizeof(ZelIceComponent) * componentCount));
    if (instance->components == NULL)
        return NULL;
    if (!ZelCallbackGuardConstruct(&instance->guard, allocator))
    {
        ZelAllocatorDeallocate(allocator, instance->components, sizeof(ZelIceComponent) * componentCount);
        return NULL;
    }
    for (uint32_t i = 0; i < componentCount; ++i)
        ZelIceComponentConstruct(&instance->components[i], allocator);
    instance->componentCount = componentCount;
    instance->componentCountInUse = componentCount;
    ZelWeakPtrConstructDefault(&instance->self);
    ZelStringConstructDefault(&instance->remoteUfrag, allocator);
    ZelStringConstructDefault(&instance->remotePassword, allocator);
    ZelStringConstructDefault(&instance->localUfrag, allocator);
    ZelStringConstructDefault(&instance->localPassword, allocator);

    ZelMutexLock(&session->lock);
    ZelBool ok = ZelStringAssign(&instance->localUfrag, &session->ufrag) != NULL &&
                 ZelStringAssign(&instance->localPassword, &session->password) != NULL;
    if (ok)
    {
        if (session->stunServerIpv4 != NULL)
        {
            instance->stunServerIpv4 = *session->stunServerIpv4;
            instance->hasStunServerIpv4 = 1;
        }
        if (session->stunServerIpv6 != NULL)
        {
            instance->stunServerIpv6 = *session->stunServerIpv6;
            instance->hasStunServerIpv6 = 1;
        }
        instance->tieBreaker = session->tieBreaker;
        instance->number = stream->nextInstanceNumber++;
    }
    ZelMutexUnlock(&session->lock);
    if (!ok)
    {
        InstanceDestruct_(instance);
        return NULL;
    }
    instance->gathering = ZEL_ICEPHASE_STARTUP;
    instance->checking = ZEL_ICEPHASE_STARTUP;
    instance->controlling = 1;
    instance->remoteHasCredentials = 1;
    instance->stream = stream;
    return instance;
}

ZelSharedPtr* ZelIceInstanceStateCreate(ZelSharedPtr* out, ZelIceMediaStream* stream, uint32_t componentCount,
                                        ZelAllocator* allocator)
{
    void* storage = ZelAllocatorAllocate(allocator, sizeof(ZelIceInstanceState));
    if (storage == NULL)
        return NULL;
    ZelIceInstanceState* instance = static_cast<ZelIceInstanceState*>(storage);
    if (!InstanceConstruct_(instance, stream, componentCount, allocator))
    {
        ZelAllocatorDeallocate(allocator, storage, sizeof(ZelIceInstanceState));
        return NULL;
    }
    if (!ZelSharedPtrConstruct(out, instance, InstanceDelete_, allocator))
    {
        InstanceDelete_(instance, allocator);
        return NULL;
    }
    ZelWeakPtr self;
    ZelWeakPtrConstructFromSharedPtr(&self, out);
    ZelWeakPtrAssign(&instance->self, &self);
    ZelWeakPtrDestruct(&self);
    return out;
}

/* ---- stream ---- */

static void NoReceiveActivity_(ZelIceMediaStream*, uint32_t, const void*) {}

ZelIceMediaStream* ZelIceMediaStreamConstruct(ZelIceMediaStream* stream, uint32_t componentCount,
                                              const ZelSharedPtr* session,
                                              const ZelVector<ZelTransportAddress>* interfaces,
                                              ZelIceMediaStreamReceiveActivityCallback receiveActivityCallback,
                                              ZelIceMediaStreamPacketCallback packetCallback,
                                              ZelIceMediaStreamComponentClosedCallback componentClosedCallback,
                                              void* userData, ZelAllocator* allocator)
{
    if (componentCount == 0)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Zero components when constructing ICE media stream");
        return NULL;
    }
    if (ZelVectorSize(interfaces) == 0)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Zero interfaces when constructing ICE media stream");
        return NULL;
    }
    ZelIceMultimediaSession* session_ = static_cast<ZelIceMultimediaSession*>(session->object);
    ZelMutexLock(&session_->lock);
    if (!ZelVectorConstructCopy(&stream->interfaces, interfaces))
    {
        ZelMutexUnlock(&session_->lock);
        return NULL;
    }
    stream->allocator = allocator;
    stream->nextInstanceNumber = 1;
    /* Instances reach the session through the stream while they are made. */
    ZelSharedPtrConstructCopy(&stream->session, session);
    ZelSharedPtrConstructDefault(&stream->active);
    ZelListConstructDefault(&stream->previous, allocator);
    stream->index = -1;
    stream->gatheringPacing = 0;
    stream->checkingPacing = 0;
    stream->checking = 0;
    stream->receiveActivityCallback = receiveActivityCallback ? receiveActivityCallback : NoReceiveActivity_;
    stream->packetCallback = packetCallback;
    stream->componentClosedCallback = componentClosedCallback;
    stream->userData = userData;
    if (!ZelIceInstanceStateCreate(&stream->current, stream, componentCount, allocator))
        goto noInstance;
    if (!ZelIceMultimediaSessionAddStream_(session, stream))
        goto noRegistration;
    ZelMutexUnlock(&session_->lock);
    return stream;

noRegistration:
    ZelSharedPtrDestruct(&stream->current);
noInstance:
    ZelListClear(&stream->previous);
    ZelSharedPtrDestruct(&stream->active);
    ZelSharedPtrDestruct(&stream->session);
    ZelVectorDestruct(&stream->interfaces);
    ZelMutexUnlock(&session_->lock);
    return NULL;
}

void ZelIceMediaStreamDestruct(ZelIceMediaStream* stream)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceMultimediaSessionRemoveStream_(&stream->session, stream);
    ZelSharedPtr current = stream->current, active = stream->active;
    ZelList<ZelSharedPtr> previous;
    ZelListConstructDefault(&previous, stream->allocator);
    ZelListSwap(&previous, &stream->previous);
    ZelSharedPtrConstructDefault(&stream->current);
    ZelSharedPtrConstructDefault(&stream->active);
    ZelMutexUnlock(&session->lock);
    /* Instances may wait for their own callbacks: they go outside the lock. */
    ZelListClear(&previous);
    ZelSharedPtrDestruct(&active);
    ZelSharedPtrDestruct(&current);
    ZelVectorDestruct(&stream->interfaces);
    ZelSharedPtrDestruct(&stream->session);
}

/* The instance a handle names: the default one (active, else current) without a handle or with an
   empty one; NULL for an instance of another stream. Under the lock. */
static ZelIceInstanceState* Target_(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    if (handle == NULL || handle->object == NULL)
        return Instance_(stream->active.object != NULL ? &stream->active : &stream->current);
    ZelIceInstanceState* instance = Instance_(handle);
    return instance->stream == stream ? instance : NULL;
}

uint32_t ZelIceMediaStreamGetNumComponents(ZelIceMediaStream* stream)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    uint32_t count = Instance_(&stream->current)->componentCount;
    ZelMutexUnlock(&session->lock);
    return count;
}

uint32_t ZelIceMediaStreamGetComponentCount(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    uint32_t count = instance ? instance->componentCountInUse : 0;
    ZelMutexUnlock(&session->lock);
    return count;
}

ZelBool ZelIceMediaStreamSetComponentCount(ZelIceMediaStream* stream, const ZelSharedPtr* handle, uint32_t count)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok = instance != NULL && count >= 1 && count <= instance->componentCount &&
                 (count == instance->componentCountInUse || instance->checking == ZEL_ICEPHASE_STARTUP);
    if (ok)
        instance->componentCountInUse = count;
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelIcePhase ZelIceMediaStreamGetGatheringState(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIcePhase phase = instance ? instance->gathering : ZEL_ICEPHASE_NONE;
    ZelMutexUnlock(&session->lock);
    return phase;
}

ZelIcePhase ZelIceMediaStreamGetCheckingState(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIcePhase phase = instance ? instance->checking : ZEL_ICEPHASE_NONE;
    ZelMutexUnlock(&session->lock);
    return phase;
}

ZelBool ZelIceMediaStreamHasRemoteIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool set = instance ? instance->remoteStateSet : ZEL_FALSE;
    ZelMutexUnlock(&session->lock);
    return set;
}

ZelBool ZelIceMediaStreamIsControlling(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool controlling = instance ? instance->controlling : ZEL_FALSE;
    ZelMutexUnlock(&session->lock);
    return controlling;
}

ZelBool ZelIceMediaStreamGetLocalIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelString* ufrag,
                                          ZelString* password, uint8_t* lite)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok = instance != NULL && ZelStringAssign(ufrag, &instance->localUfrag) != NULL &&
                 ZelStringAssign(password, &instance->localPassword) != NULL;
    *lite = 0;
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamGetRemoteIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelString* ufrag,
                                           ZelString* password, uint8_t* lite)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok = instance != NULL && instance->remoteStateSet;
    if (ok && !instance->remoteHasCredentials)
    {
        ZelStringClear(ufrag);
        ZelStringClear(password);
        *lite = 0;
    }
    else if (ok)
    {
        ok = ZelStringAssign(ufrag, &instance->remoteUfrag) != NULL &&
             ZelStringAssign(password, &instance->remotePassword) != NULL;
        *lite = instance->remoteIsLite;
    }
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamGetRemoteCandidates(ZelIceMediaStream* stream, uint32_t component,
                                             const ZelSharedPtr* handle, ZelVector<ZelTransportAddress>* out)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelBool ok = instance != NULL && component >= 1 && component <= Instance_(&stream->current)->componentCount &&
                 component <= instance->componentCount;
    if (ok)
    {
        ZelVectorClear(out);
        ZelList<ZelIceRemoteCandidate>* list = &instance->components[component - 1].remoteCandidates;
        for (ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(list); ok && n != ZelListEnd(list); n = n->next)
            ok = ZelVector_ZelTransportAddressPushBack(out, &n->element.address);
    }
    ZelMutexUnlock(&session->lock);
    return ok;
}

ZelBool ZelIceMediaStreamGetCurrentInstance(ZelIceMediaStream* stream, ZelSharedPtr* handle)
{
    if (handle == NULL || handle->object != NULL)
        return ZEL_FALSE;
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelBool ok = ZelSharedPtrAssign(handle, &stream->current) != NULL;
    ZelMutexUnlock(&session->lock);
    return ok;
}

int64_t ZelIceMediaStreamGetInstanceNumber(const ZelSharedPtr* handle)
{
    if (handle == NULL || handle->object == NULL)
        return -1;
    return (int64_t)Instance_(handle)->number;
}
