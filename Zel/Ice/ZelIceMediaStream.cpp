/*
 * Keeps the ICE state of one media stream as a set of instances, each with its own credentials,
 * role and components, under the session's lock. The stream holds a current instance, perhaps an
 * active one, and a list of previous ones; a restart puts a fresh instance in the current place
 * and keeps the old one until it is closed. Within a component, local and remote candidates are
 * paired into checks, succeeded checks yield valid pairs, and a selected pair sets the default
 * candidates and decides which media packets are accepted. Callbacks taken from a replaced
 * instance run after the lock is released.
 */
#include "Zel/Ice/ZelIceMediaStream.h"

#include "Zel/Ice/ZelIceBindingMessage.h"
#include "Zel/Ice/ZelIceMediaStreamNetwork.h"
#include "Zel/Ice/ZelIcePriority.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"

#include <new>
#include <stdio.h>
#include <string.h>

// Stays a macro because the file, line and function are taken where it is used; a function would
// log its own place each time.
#define ICE_LOG_(level, ...) ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)
/* A line of a step that a helper does for one of the stream's operations carries that operation's name. */
#define ICE_LOG_AS_(function, level, ...)                                                                    \
    ZelLogPrintf((level), ZelIceGetLogCategory(), __FILE__, __LINE__, (function), __VA_ARGS__)

/* ---- candidates ---- */

ZelIceLocalCandidate* ZelIceLocalCandidateConstruct(ZelIceLocalCandidate* candidate, const ZelSharedPtr* instance,
                                                    const ZelTransportAddress* address, uint32_t componentId,
                                                    uint8_t defaultInterface)
{
    // The only step here whose failure is reported, so it comes first: on NULL nothing has been
    // constructed that the caller would have to destruct.
    if (!ZelTransportAddressConstructCopy(&candidate->address, address))
        return NULL;
    // A weak reference, because the instance owns its candidates through its component lists: a
    // strong one would be a cycle that keeps the instance alive for good.
    ZelWeakPtrConstructFromSharedPtr(&candidate->instance, instance);
    candidate->componentId = componentId;
    candidate->part.host = NULL;
    candidate->part.reflexive = NULL;
    candidate->temporary = 1;
    candidate->inProgress = 0;
    candidate->defaultInterface = defaultInterface;
    // A starting value. AddLocalCandidate overwrites it right after this returns and before it
    // counts the candidate, so the component's counters see the state that was asked for.
    candidate->state = ZEL_TRANSPORT_ADDRESS_STATE_VALID;
    candidate->addressIndex = -1;
    candidate->base = NULL;
    candidate->pair = NULL;
    return candidate;
}

// Takes over what describes the candidate, but neither its socket part nor its progress. The
// result is what a list stores when a candidate is pushed, so anything that must survive the push
// has to be copied here or be set on the list's element afterwards.
ZelIceLocalCandidate* ZelIceLocalCandidateConstructCopy(ZelIceLocalCandidate* candidate,
                                                        const ZelIceLocalCandidate* other)
{
    if (!ZelTransportAddressConstructCopy(&candidate->address, &other->address))
        return NULL;
    ZelWeakPtrConstructCopy(&candidate->instance, &other->instance);
    candidate->componentId = other->componentId;
    /* A temporary owns nothing: the part stays with the candidate it belongs to. */
    candidate->part.host = NULL;
    candidate->part.reflexive = NULL;
    candidate->temporary = 1;
    // The copy starts as not under way whatever the source was, so a pending copy belongs to the
    // component's waiting counter and not to its inProgress counter (see LocalCount_).
    candidate->inProgress = 0;
    candidate->defaultInterface = other->defaultInterface;
    candidate->state = other->state;
    candidate->addressIndex = other->addressIndex;
    // Borrowed pointers to other records. The copy does not keep them alive, and the destruct does
    // not touch them.
    candidate->base = other->base;
    candidate->pair = other->pair;
    return candidate;
}

// Replaces the candidate's value. The copy is built aside first, so when it fails the destination
// still holds its old value and the caller gets NULL.
ZelIceLocalCandidate* ZelIceLocalCandidateAssign(ZelIceLocalCandidate* candidate, const ZelIceLocalCandidate* other)
{
    // More than a shortcut: a copy carries no part and no progress mark, so assigning a candidate
    // to itself would otherwise clear both.
    if (candidate == other)
        return candidate;
    ZelIceLocalCandidate copy;
    if (!ZelIceLocalCandidateConstructCopy(&copy, other))
        return NULL;
    // From here nothing can fail. The old value is released, then the copy's bytes are moved in;
    // the local copy is not destructed, because what it owned now belongs to the destination.
    ZelIceLocalCandidateDestruct(candidate);
    *candidate = copy;
    return candidate;
}

/* The host or server-reflexive part is stopped and torn down apart from its candidate (the close
   step, DestroyHost_, FreeReflexive_): a part can outlive its candidate (hosts must outlive the
   retired pairs that close their connections through the hosts' endpoints) and a host can be
   closed while its candidate stays the selected pair's local one, so tearing it down here would
   free a host still in use or run with the session lock held. */
void ZelIceLocalCandidateDestruct(ZelIceLocalCandidate* candidate)
{
    ZelWeakPtrDestruct(&candidate->instance);
    ZelTransportAddressDestruct(&candidate->address);
}

// Makes a candidate as signalled by the peer, in state VALID. A NULL return means the address
// could not be copied and nothing needs to be destructed.
ZelIceRemoteCandidate* ZelIceRemoteCandidateConstruct(ZelIceRemoteCandidate* candidate,
                                                      const ZelTransportAddress* address, const ZelSharedPtr* instance,
                                                      uint32_t componentId)
{
    if (!ZelTransportAddressConstructCopy(&candidate->address, address))
        return NULL;
    ZelWeakPtrConstructFromSharedPtr(&candidate->instance, instance);
    candidate->componentId = componentId;
    // Zero stands for a signalled candidate. AddRemotePeerReflexiveCandidate sets the mark to 1 on
    // its temporary afterwards for a source known just from a request.
    candidate->learnedFromRequest = 0;
    candidate->state = ZEL_TRANSPORT_ADDRESS_STATE_VALID;
    return candidate;
}

// Unlike the copy of a local candidate, this one carries the whole record.
// AddRemotePeerReflexiveCandidate depends on it: it marks a temporary as learned, pushes it into
// the list and destructs it, so the mark has to travel with the copy.
ZelIceRemoteCandidate* ZelIceRemoteCandidateConstructCopy(ZelIceRemoteCandidate* candidate,
                                                          const ZelIceRemoteCandidate* other)
{
    if (!ZelTransportAddressConstructCopy(&candidate->address, &other->address))
        return NULL;
    ZelWeakPtrConstructCopy(&candidate->instance, &other->instance);
    candidate->componentId = other->componentId;
    candidate->learnedFromRequest = other->learnedFromRequest;
    candidate->state = other->state;
    return candidate;
}

// Same order as for a local candidate: copy aside, release the old value, move the bytes in. A
// failed copy leaves the destination as it was.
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

ZelIcePendingPair* ZelIcePendingPairConstruct(ZelIcePendingPair* pending, ZelIceLocalCandidate* local,
                                              const ZelTransportAddress* source, const ZelDataBuffer* remoteUfrag,
                                              uint32_t priority, ZelBool useCandidate)
{
    if (ZelTransportAddressConstructCopy(&pending->source, source) == NULL)
        return NULL;
    ZelDataBufferConstructCopy(&pending->remoteUfrag, remoteUfrag);
    // Borrowed and later compared by pointer, so the candidate's record must stay where it is
    // while requests are kept. That holds through retirement too, since RemoveLocalCandidate moves
    // the list node whole.
    pending->local = local;
    pending->priority = priority;
    pending->useCandidate = useCandidate;
    return pending;
}

ZelIcePendingPair* ZelIcePendingPairConstructCopy(ZelIcePendingPair* pending, const ZelIcePendingPair* other)
{
    return ZelIcePendingPairConstruct(pending, other->local, &other->source, &other->remoteUfrag, other->priority,
                                      other->useCandidate);
}

ZelIcePendingPair* ZelIcePendingPairAssign(ZelIcePendingPair* pending, const ZelIcePendingPair* other)
{
    if (pending == other)
        return pending;
    ZelIcePendingPair copy;
    if (ZelIcePendingPairConstructCopy(&copy, other) == NULL)
        return NULL;
    ZelIcePendingPairDestruct(pending);
    // A move, not a second copy: the ufrag buffer and the source address now belong to pending, so
    // the local record is left without a destruct.
    memcpy((void*)pending, (const void*)&copy, sizeof copy);
    return pending;
}

void ZelIcePendingPairDestruct(ZelIcePendingPair* pending)
{
    ZelDataBufferDestruct(&pending->remoteUfrag);
    ZelTransportAddressDestruct(&pending->source);
}

ZelIceComponent* ZelIceComponentConstruct(ZelIceComponent* component, ZelAllocator* allocator)
{
    // Sets the counters, the default-candidate pointers and the DSCP mark to zero at once. It has
    // to come before the lists are constructed, whose set-up it would wipe out.
    memset((void*)component, 0, sizeof(*component));
    ZelListConstructDefault(&component->localCandidates, allocator);
    ZelListConstructDefault(&component->retiredLocalCandidates, allocator);
    ZelListConstructDefault(&component->remoteCandidates, allocator);
    ZelListConstructDefault(&component->retiredRemoteCandidates, allocator);
    ZelIceComponentChecksConstruct(&component->checks, allocator);
    ZelListConstructDefault(&component->pending, allocator);
    return component;
}

// Refuses to copy. Pairs and kept requests point at candidates inside the component's own lists,
// so the copy's pointers would lead into the original. NULL makes a container operation that needs
// a copy fail, which is why a vector of components gets its full size when it is made.
ZelIceComponent* ZelIceComponentConstructCopy(ZelIceComponent*, const ZelIceComponent*)
{
    return NULL;
}

// Refused for the same reason as a copy; the destination keeps its value.
ZelIceComponent* ZelIceComponentAssign(ZelIceComponent*, const ZelIceComponent*)
{
    return NULL;
}

void ZelIceComponentDestruct(ZelIceComponent* component)
{
    /* Last made, first gone: pending requests and pairs point at candidates. */
    ZelListClear(&component->pending);
    ZelIceComponentChecksDestruct(&component->checks);
    ZelListClear(&component->retiredRemoteCandidates);
    ZelListClear(&component->remoteCandidates);
    ZelListClear(&component->retiredLocalCandidates);
    ZelListClear(&component->localCandidates);
}

// The raw pointer is good as long as the stream holds its session handle, which its destruct gives
// up last.
static ZelIceMultimediaSession* SessionOf_(const ZelIceMediaStream* stream)
{
    return static_cast<ZelIceMultimediaSession*>(stream->session.object);
}

static ZelIceInstanceState* Instance_(const ZelSharedPtr* handle)
{
    return static_cast<ZelIceInstanceState*>(handle->object);
}

// Ends an instance that got at least as far as its strings. The guard is disabled before the
// network side, the timers and the components go, and is itself destructed last, so it exists for
// as long as anything it covers. A failed construct calls this too, with netDestroy still NULL
// from the initial memset.
static void InstanceDestruct_(ZelIceInstanceState* instance)
{
    ZelCallbackGuardDisable(&instance->guard);
    if (instance->netDestroy != NULL)
        instance->netDestroy(instance);
    ZelIceInstanceTimersDestruct_(instance);
    ZelVectorDestruct(&instance->components);
    ZelStringDestruct(&instance->remotePassword);
    ZelStringDestruct(&instance->remoteUfrag);
    ZelStringDestruct(&instance->localPassword);
    ZelStringDestruct(&instance->localUfrag);
    ZelWeakPtrDestruct(&instance->self);
    ZelCallbackGuardDestruct(&instance->guard);
}

// The deleter of the shared handle: it runs on whichever thread drops the last one, and that
// thread may then wait for the instance's callbacks. The size must be the one
// ZelIceInstanceStateCreate allocated.
static void InstanceDelete_(void* object, ZelAllocator* allocator)
{
    InstanceDestruct_(static_cast<ZelIceInstanceState*>(object));
    ZelAllocatorDeallocate(allocator, object, sizeof(ZelIceInstanceState));
}

static ZelIceInstanceState* ZelIceInstanceStateConstruct(ZelIceInstanceState* instance, ZelIceMediaStream* stream,
                                               uint32_t componentCount, ZelAllocator* allocator)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    memset((void*)instance, 0, sizeof(*instance));
    instance->allocator = allocator;
    // The early steps undo themselves by hand: failing here leaves nothing behind, and failing at
    // the guard releases just the components. Once the strings are constructed, InstanceDestruct_
    // can take down the whole record.
    if (ZelVectorConstructFilled_(&instance->components, componentCount, allocator,
                                  [allocator](ZelIceComponent* slot, size_t)
                                  { return ZelIceComponentConstruct(slot, allocator); }) == NULL)
        return NULL;
    if (!ZelCallbackGuardConstruct(&instance->guard, allocator))
    {
        ZelVectorDestruct(&instance->components);
        return NULL;
    }
    ZelIceInstanceTimersConstruct_(instance, session->timerManager);
    instance->componentCountInUse = componentCount;
    ZelWeakPtrConstructDefault(&instance->self);
    ZelStringConstructDefault(&instance->remoteUfrag, allocator);
    ZelStringConstructDefault(&instance->remotePassword, allocator);
    ZelStringConstructDefault(&instance->localUfrag, allocator);
    ZelStringConstructDefault(&instance->localPassword, allocator);

    // The stream's construct and a restart come here with this lock already held, so the code
    // relies on the session lock being one that the same thread can take again.
    ZelMutexLock(&session->lock);
    ZelBool ok = ZelStringAssign(&instance->localUfrag, &session->ufrag) != NULL &&
                 ZelStringAssign(&instance->localPassword, &session->password) != NULL;
    if (ok)
    {
        // The server addresses are copied by value, so an instance keeps the ones it was made with
        // when the session's pointers change later.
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
        // Numbers count up under the lock from the 1 that the stream starts with, so they are
        // unique within a stream. A number is used up even if making the handle fails afterwards;
        // gaps are harmless, repeats would make log lines ambiguous.
        instance->number = stream->nextInstanceNumber++;
        for (uint32_t i = 0; i < componentCount; ++i)
        {
            // Gives the check records the names they need to report a selected pair on their own.
            // Component ids count from 1 while the array counts from 0: the element at index 0 is
            // component 1.
            instance->components.begin[i].checks.stream = stream;
            instance->components.begin[i].checks.instanceNumber = instance->number;
            instance->components.begin[i].checks.componentId = i + 1;
        }
    }
    ZelMutexUnlock(&session->lock);
    if (!ok)
    {
        InstanceDestruct_(instance);
        return NULL;
    }
    instance->gathering = ZEL_ICEPHASE_STARTUP;
    instance->checking = ZEL_ICEPHASE_STARTUP;
    // A provisional role: ZelIceMediaStreamSetRemoteIceState settles it when the peer's
    // description arrives, and until then ZelIceMediaStreamApplyRequestRole_ sees no conflict.
    instance->controlling = 1;
    // Assumed until the description says otherwise. SetRemoteAddressesBeforeChecking_ reads this
    // flag, so candidates that arrive ahead of the description must carry a foundation and a
    // priority.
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
    // A failed construct has already released what it made, so just the raw storage is given back
    // here.
    if (!ZelIceInstanceStateConstruct(instance, stream, componentCount, allocator))
    {
        ZelAllocatorDeallocate(allocator, storage, sizeof(ZelIceInstanceState));
        return NULL;
    }
    if (!ZelSharedPtrConstruct(out, instance, InstanceDelete_, allocator))
    {
        // The instance is complete by now, so it needs the whole deleter: destruct first, then
        // free.
        InstanceDelete_(instance, allocator);
        return NULL;
    }
    // The instance keeps a weak reference to itself, from which code that has just the record can
    // make a real handle. A strong one would keep the instance alive for ever.
    ZelWeakPtr self;
    ZelWeakPtrConstructFromSharedPtr(&self, out);
    ZelWeakPtrAssign(&instance->self, &self);
    ZelWeakPtrDestruct(&self);
    return out;
}

/* ---- stream ---- */

static void NoReceiveActivity_(ZelIceMediaStream*, uint32_t, const void*) {}

// Builds the stream with its first instance and enters it into the session, or returns NULL with
// all of it undone. At least one component and one interface are required. The session's lock is
// held from the first field to the registration, so no other thread that takes the lock sees a
// half-made stream.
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
    // Empty until an instance becomes active. Meanwhile Target_ falls back to the current instance
    // for calls without a handle.
    ZelSharedPtrConstructDefault(&stream->active);
    ZelListConstructDefault(&stream->previous, allocator);
    // The stream belongs to no session slot yet; the pacing and checking marks below start off
    // likewise.
    stream->index = -1;
    stream->gatheringPacing = 0;
    stream->checkingPacing = 0;
    stream->checking = 0;
    stream->pins = 0;
    // A missing activity callback is replaced by an empty function, so callers need no test. The
    // other two callbacks are stored as given, NULL included.
    stream->receiveActivityCallback = receiveActivityCallback ? receiveActivityCallback : NoReceiveActivity_;
    stream->packetCallback = packetCallback;
    stream->componentClosedCallback = componentClosedCallback;
    stream->userData = userData;
    if (!ZelIceInstanceStateCreate(&stream->current, stream, componentCount, allocator))
        goto noInstance;
    // Last, because the session's walks can find the stream from here on and expect a current
    // instance in it.
    if (!ZelIceMultimediaSessionAddStream_(session, stream))
        goto noRegistration;
    ZelMutexUnlock(&session_->lock);
    return stream;

// The labels undo the steps in reverse and fall through from one to the next. A new step in the
// construct needs its undo at the matching place here.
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
    /* Out of the session before it stops: a blocking gathering or checking that walked the session's
       streams between the stop and the removal would start the stopped instance again, with its
       sockets open and its answers unheard behind the guard the stop disabled. Removal waits for a
       walk that holds the stream, and no walk finds it afterwards. */
    ZelIceMultimediaSessionRemoveStream_(&stream->session, stream);
    ZEL_TEST_HOOK("ZelIceMediaStreamDestruct");
    ZelIceMediaStreamStop(stream);
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    // The handles move into locals by plain copy and the stream's fields are reset below, so no
    // reference count changes while the lock is held. The references are dropped after the unlock.
    ZelSharedPtr current = stream->current, active = stream->active;
    ZelList<ZelSharedPtr> previous;
    ZelListConstructDefault(&previous, stream->allocator);
    ZelListSwap(&previous, &stream->previous);
    // Each node pointer leads into the list that is cleared below. An instance that another handle
    // keeps alive must not be left with a pointer to a freed node.
    for (ZelListNode<ZelSharedPtr>* n = ZelListBegin(&previous); n != ZelListEnd(&previous); n = n->next)
        Instance_(&n->element)->previousNode = NULL;
    ZelSharedPtrConstructDefault(&stream->current);
    ZelSharedPtrConstructDefault(&stream->active);
    ZelMutexUnlock(&session->lock);
    /* Instances may wait for their own callbacks: they go outside the lock. */
    ZelMutexAssertNotHeld(&session->lock);
    ZelListClear(&previous);
    ZelSharedPtrDestruct(&active);
    ZelSharedPtrDestruct(&current);
    ZelVectorDestruct(&stream->interfaces);
    // Last, since the session's lock was in use until a moment ago and the instances may still
    // need the session while they are torn down.
    ZelSharedPtrDestruct(&stream->session);
}

/* The default instance is the active one, else the current one. */
ZelIceInstanceState* Target_(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    if (handle == NULL || handle->object == NULL)
        return Instance_(stream->active.object != NULL ? &stream->active : &stream->current);
    ZelIceInstanceState* instance = Instance_(handle);
    // A handle to another stream's instance gives NULL, so a caller that passes on a handle from
    // outside has to test the result.
    return instance->stream == stream ? instance : NULL;
}

/* Runs read(instance) on the instance the handle names, under the lock; failure without one. */
template <typename R, typename Read>
static R ReadInstance_(ZelIceMediaStream* stream, const ZelSharedPtr* handle, R failure, Read read)
{
    // The function passed in runs with the lock held, so it may change the instance as well as
    // read it, as ZelIceMediaStreamSetComponentCount does. The result is returned by value after
    // the unlock and should not point into the instance.
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    R result = instance != NULL ? read(instance) : failure;
    ZelMutexUnlock(&session->lock);
    return result;
}

// The number of component slots of the current instance, not the count in use that
// ZelIceMediaStreamGetComponentCount reports. A stream made with 2 components and cut to 1 in use
// still gives 2 here.
uint32_t ZelIceMediaStreamGetNumComponents(ZelIceMediaStream* stream)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    uint32_t count = ZelIceInstanceStateComponentCount(Instance_(&stream->current));
    ZelMutexUnlock(&session->lock);
    return count;
}

// Gives 0 for a handle of another stream, but also once FormInitialCheckLists found no remote
// candidates, so 0 alone does not tell the two apart.
uint32_t ZelIceMediaStreamGetComponentCount(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    return ReadInstance_<uint32_t>(stream, handle, 0u, [&](ZelIceInstanceState* instance) { return instance->componentCountInUse; });
}

// Sets how many components take part, between 1 and the number of slots. A different count is
// accepted only while checking is in its STARTUP phase, since check lists are formed from it;
// repeating the present count succeeds in any phase. With 2 slots, 0 and 3 are refused.
ZelBool ZelIceMediaStreamSetComponentCount(ZelIceMediaStream* stream, const ZelSharedPtr* handle, uint32_t count)
{
    return ReadInstance_<ZelBool>(
        stream, handle, ZEL_FALSE,
        [&](ZelIceInstanceState* instance)
        {
            if (count < 1 || count > ZelIceInstanceStateComponentCount(instance) ||
                (count != instance->componentCountInUse && instance->checking != ZEL_ICEPHASE_STARTUP))
                return ZEL_FALSE;
            instance->componentCountInUse = count;
            return ZEL_TRUE;
        });
}

// NONE means that the handle names an instance of another stream.
ZelIcePhase ZelIceMediaStreamGetGatheringState(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    return ReadInstance_<ZelIcePhase>(stream, handle, ZEL_ICEPHASE_NONE, [&](ZelIceInstanceState* instance) { return instance->gathering; });
}

ZelIcePhase ZelIceMediaStreamGetCheckingState(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    return ReadInstance_<ZelIcePhase>(stream, handle, ZEL_ICEPHASE_NONE, [&](ZelIceInstanceState* instance) { return instance->checking; });
}

ZelBool ZelIceMediaStreamHasRemoteIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    return ReadInstance_<ZelBool>(stream, handle, ZEL_FALSE, [&](ZelIceInstanceState* instance) { return (ZelBool)instance->remoteStateSet; });
}

ZelBool ZelIceMediaStreamIsControlling(ZelIceMediaStream* stream, const ZelSharedPtr* handle)
{
    return ReadInstance_<ZelBool>(stream, handle, ZEL_FALSE, [&](ZelIceInstanceState* instance) { return (ZelBool)instance->controlling; });
}

// The local side reports itself as not lite, even when the call fails. Both texts are copied under
// the lock, so they belong to the same instance and remain the caller's after a restart.
ZelBool ZelIceMediaStreamGetLocalIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelString* ufrag,
                                          ZelString* password, uint8_t* lite)
{
    *lite = 0;
    return ReadInstance_<ZelBool>(stream, handle, ZEL_FALSE, [&](ZelIceInstanceState* instance) {
        return (ZelBool)(ZelStringAssign(ufrag, &instance->localUfrag) != NULL &&
                         ZelStringAssign(password, &instance->localPassword) != NULL);
    });
}

ZelBool ZelIceMediaStreamGetRemoteIceState(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelString* ufrag,
                                           ZelString* password, uint8_t* lite)
{
    return ReadInstance_<ZelBool>(stream, handle, ZEL_FALSE, [&](ZelIceInstanceState* instance) {
        // False tells the caller that no description has arrived yet; the outputs are then left
        // alone.
        if (!instance->remoteStateSet)
            return ZEL_FALSE;
        // A description without credentials is still a description: the call succeeds with both
        // texts cleared, which is how a caller tells a peer without ICE from one not heard from.
        if (!instance->remoteHasCredentials)
        {
            ZelStringClear(ufrag);
            ZelStringClear(password);
            *lite = 0;
            return ZEL_TRUE;
        }
        *lite = instance->remoteIsLite;
        return (ZelBool)(ZelStringAssign(ufrag, &instance->remoteUfrag) != NULL &&
                         ZelStringAssign(password, &instance->remotePassword) != NULL);
    });
}

// Replaces the contents of out with copies of the component's remote candidates, learned ones
// included. No candidates is a success with an empty vector; when a push fails, out holds the
// candidates copied so far.
ZelBool ZelIceMediaStreamGetRemoteCandidates(ZelIceMediaStream* stream, uint32_t component,
                                             const ZelSharedPtr* handle, ZelVector<ZelTransportAddress>* out)
{
    return ReadInstance_<ZelBool>(
        stream, handle, ZEL_FALSE,
        [&](ZelIceInstanceState* instance)
        {
            // Checked against both instances, because the handle may name one whose number of
            // slots differs from the current one's. The vector is cleared after this test, so a
            // bad component number leaves the caller's contents alone.
            if (component < 1 || component > ZelIceInstanceStateComponentCount(Instance_(&stream->current)) ||
                component > ZelIceInstanceStateComponentCount(instance))
                return ZEL_FALSE;
            ZelVectorClear(out);
            ZelList<ZelIceRemoteCandidate>* list =
                &instance->components.begin[component - 1].remoteCandidates;
            for (ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(list); n != ZelListEnd(list);
                 n = n->next)
                if (!ZelVector_ZelTransportAddressPushBack(out, &n->element.address))
                    return ZEL_FALSE;
            return ZEL_TRUE;
        });
}

ZelBool ZelIceMediaStreamGetCurrentInstance(ZelIceMediaStream* stream, ZelSharedPtr* handle)
{
    // The caller must bring an empty handle. Assigning over a held one would drop its reference
    // under the session's lock, and if that were the last one the instance would be torn down
    // there.
    if (handle == NULL || handle->object != NULL)
        return ZEL_FALSE;
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelBool ok = ZelSharedPtrAssign(handle, &stream->current) != NULL;
    ZelMutexUnlock(&session->lock);
    return ok;
}

// Takes no lock: the number is written while the instance is made and not changed afterwards.
// Numbers start at 1, so -1 cannot be mistaken for one.
int64_t ZelIceMediaStreamGetInstanceNumber(const ZelSharedPtr* handle)
{
    if (handle == NULL || handle->object == NULL)
        return -1;
    return (int64_t)Instance_(handle)->number;
}

/* ---- remote side ---- */

static ZelBool SameText_(const ZelString* stored, const ZelString* given)
{
    return given != NULL ? ZelStringEqual(stored, given) : ZelStringLength(stored) == 0;
}

/* Whether the instance's remote state is this description. */
static ZelBool SameRemoteState_(const ZelIceInstanceState* instance, ZelBool hasCredentials, ZelBool remoteIsLite,
                                const ZelString* ufrag, const ZelString* password)
{
    // Comparing both sides with zero first lets any non-zero truth value match: a caller's 2
    // equals a stored 1.
    if (!instance->remoteStateSet || (instance->remoteHasCredentials != 0) != (hasCredentials != 0))
        return ZEL_FALSE;
    // Two descriptions without credentials are the same one, whatever they say about lite or the
    // texts.
    if (!hasCredentials)
        return ZEL_TRUE;
    return (instance->remoteIsLite != 0) == (remoteIsLite != 0) && SameText_(&instance->remoteUfrag, ufrag) &&
           SameText_(&instance->remotePassword, password);
}

/* An instance of all the current one's components, whatever count was in use, with their DSCP values.
   Under the lock. */
static ZelSharedPtr* ZelIceMediaStreamCreateInstance_(ZelIceMediaStream* stream, ZelSharedPtr* made)
{
    ZelIceInstanceState* current = Instance_(&stream->current);
    // Sized by the slots on purpose: if FormInitialCheckLists had cut the old instance from 2
    // components to 1, the new one starts with 2 again and the peer may bring the second one back.
    if (!ZelIceInstanceStateCreate(made, stream, ZelIceInstanceStateComponentCount(current),
                                   current->allocator))
        return NULL;
    ZelIceInstanceState* instance = Instance_(made);
    for (uint32_t i = 0; i < ZelIceInstanceStateComponentCount(current); ++i)
        if (current->components.begin[i].dscpSet)
        {
            instance->components.begin[i].dscp = current->components.begin[i].dscp;
            instance->components.begin[i].dscpSet = 1;
        }
    return made;
}

// Puts a fresh instance in the current place and hands the old one to the caller, who must
// destruct *old. On failure *old is not written and must not be destructed, and the stream keeps
// its current instance.
ZelBool ZelIceMediaStreamRenewInstance_(ZelIceMediaStream* stream, ZelSharedPtr* old)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* current = Instance_(&stream->current);
    // Comes before the new instance is made, because its construct copies the session's ufrag and
    // password: the other way round, the restart would go on with the old credentials.
    if (!ZelIceMultimediaSessionRenewCredentials_(&stream->session, &current->localUfrag, &current->localPassword))
        return ZEL_FALSE;
    ZelSharedPtr made;
    if (!ZelIceMediaStreamCreateInstance_(stream, &made))
        return ZEL_FALSE;
    *old = stream->current;
    // Both handles move by plain copy, so no count changes: the old reference is now the caller's
    // and the new one is the stream's.
    stream->current = made;
    return ZEL_TRUE;
}

// Puts the instance at the end of the previous list, which then holds a handle of its own. The
// node pointer stored in the record doubles as the mark of membership: adding twice changes
// nothing, and removal needs no search.
ZelBool ZelIceMediaStreamAddPrevious_(ZelIceMediaStream* stream, const ZelSharedPtr* instance)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* record = Instance_(instance);
    if (record->previousNode != NULL)
        return ZEL_TRUE;
    record->previousNode = ZelListInsert(&stream->previous, ZelListEnd(&stream->previous), instance);
    return record->previousNode != NULL;
}

void ZelIceMediaStreamRemovePrevious_(ZelIceMediaStream* stream, ZelIceInstanceState* instance)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelListNode<ZelSharedPtr>* node = instance->previousNode;
    if (node == NULL)
        return;
    // Cleared before the erase: the list's handle goes with the node, and if it were the last one
    // the record could not be written any more.
    instance->previousNode = NULL;
    ZelListErase(&stream->previous, node);
}

ZelIceTerminated* ZelIceTerminatedConstruct(ZelIceTerminated* terminated)
{
    // All zero means no callback to deliver and nothing retired, so finishing an untouched record
    // does nothing but release an empty handle.
    memset((void*)terminated, 0, sizeof(*terminated));
    ZelSharedPtrConstructDefault(&terminated->instance);
    return terminated;
}

// Delivers what a restart took from the replaced instance. Callers run it after releasing the
// session's lock, because it calls out to the application and may drop the last handle. Without an
// instance in the record nothing is called.
void ZelIceTerminatedFinish(ZelIceTerminated* terminated, ZelIceMediaStream* stream)
{
    if (terminated->instance.object != NULL)
    {
        if (terminated->gathering != NULL)
            terminated->gathering(stream, ZEL_TRUE, ZEL_FALSE, &terminated->instance, terminated->gatheringData);
        if (terminated->checking != NULL)
            terminated->checking(stream, ZEL_FALSE, &terminated->instance, terminated->checkingData);
        // Started after the callbacks, so the countdown to closing the old instance begins once
        // its owner has heard of its end. It applies just to an instance that made it onto the
        // previous list.
        if (terminated->retired)
            ZelIceMediaStreamStartCloseInstanceTimer_(&terminated->instance);
    }
    ZelSharedPtrDestruct(&terminated->instance);
}

// Replaces the current instance and prepares the old one's farewell, with the session's lock held
// by the caller. Callbacks still owed are moved into the record for ZelIceTerminatedFinish, and
// phases that were running are marked done so that nothing carries on with them.
ZelBool ZelIceMediaStreamRestartCurrent_(ZelIceMediaStream* stream, ZelIceTerminated* terminated)
{
    ZelIceInstanceState* current = Instance_(&stream->current);
    if (current->gathering == ZEL_ICEPHASE_RUNNING)
    {
        terminated->gathering = current->gatheringCallback;
        terminated->gatheringData = current->gatheringUserData;
        // Taken out of the instance so that it cannot be called a second time through the normal
        // end of gathering. The checking callback below is treated alike.
        current->gatheringCallback = NULL;
        current->gathering = ZEL_ICEPHASE_DONE;
    }
    if (current->checking == ZEL_ICEPHASE_RUNNING)
    {
        terminated->checking = current->checkingCallback;
        terminated->checkingData = current->checkingUserData;
        current->checkingCallback = NULL;
        current->checking = ZEL_ICEPHASE_DONE;
    }
    ZelSharedPtr old;
    if (!ZelIceMediaStreamRenewInstance_(stream, &old))
        return ZEL_FALSE;
    ZelBool kept = ZelIceMediaStreamAddPrevious_(stream, &old);
    if (kept)
    {
        // A second handle to the instance. The list holds one and the record holds one, so
        // dropping old below does not end the instance and it is still there when the callbacks
        // run after the unlock.
        ZelSharedPtrAssign(&terminated->instance, &old);
        terminated->retired = ZEL_TRUE;
    }
    ZelSharedPtrDestruct(&old);
    return kept;
}

// Stores the peer's description. Without a handle it goes to the active instance, else the current
// one; a filled handle names the instance. An empty handle asks for one that fits: an instance
// that already has this description, else a fresh or restarted current one, which the handle then
// receives. Once set, a description is fixed: repeating it returns true, a different one returns
// false.
ZelBool ZelIceMediaStreamSetRemoteIceState(ZelIceMediaStream* stream, const ZelString* remoteUfrag,
                                           const ZelString* remotePassword, ZelBool remoteIsLite,
                                           ZelBool localIsOfferer, ZelSharedPtr* handle)
{
    if (remoteUfrag != NULL && ZelStringLength(remoteUfrag) == 0)
        ICE_LOG_(ZEL_LOGLEVEL_WARNING, "Zero-length remote username fragment");
    if (remotePassword != NULL && ZelStringLength(remotePassword) == 0)
        ICE_LOG_(ZEL_LOGLEVEL_WARNING, "Zero-length remote password");
    // Both texts are needed. One alone counts as a peer without credentials, and both stored texts
    // are then cleared.
    ZelBool hasCredentials = remoteUfrag != NULL && remotePassword != NULL;
    ZelIceMultimediaSession* session = SessionOf_(stream);

    // Filled under the lock and finished after it. Each exit below goes through leave, so
    // callbacks that were taken are not lost and no way out forgets the unlock.
    ZelIceTerminated terminated; /* an instance replaced while at work */
    ZelIceTerminatedConstruct(&terminated);
    ZelBool result = ZEL_FALSE;

    ZelMutexLock(&session->lock);
    ZelIceInstanceState* target = NULL;
    if (handle != NULL && handle->object == NULL)
    {
        ZelIceInstanceState* active = stream->active.object ? Instance_(&stream->active) : NULL;
        // The active instance is asked before the current one, so a description that is merely
        // repeated finds the instance already in use and does not start an ICE restart.
        if (active != NULL && SameRemoteState_(active, hasCredentials, remoteIsLite, remoteUfrag, remotePassword))
            target = active;
        else if (SameRemoteState_(Instance_(&stream->current), hasCredentials, remoteIsLite, remoteUfrag,
                                  remotePassword))
            target = Instance_(&stream->current);
        else
        {
            ZelBool made = ZEL_FALSE, restarted = ZEL_FALSE;
            ZelSharedPtr old;
            // When both are the same instance, it is in use under another description and needs a
            // successor. When they differ, the current one is already a newcomer and may still be
            // waiting for its first description.
            if (stream->active.object == stream->current.object)
            {
                if (!ZelIceMediaStreamRenewInstance_(stream, &old))
                    goto leave;
                ZelSharedPtrDestruct(&old); /* still held as the active instance */
                made = ZEL_TRUE;
            }
            ZelIceInstanceState* current = Instance_(&stream->current);
            // An instance renewed just above has no description, so it is not replaced twice. This
            // is for a newcomer that was given one description and now gets another.
            if (current->remoteStateSet)
            {
                /* Only the remote restart says so: a local one cuts gathering short without a line. */
                if (current->gathering == ZEL_ICEPHASE_RUNNING)
                    ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                             "Restarting ICE: Closing previous instance for ICE stream %p instance %zu.  "
                             "Terminating address gathering",
                             (void*)stream, current->number);
                if (!ZelIceMediaStreamRestartCurrent_(stream, &terminated))
                    goto leave;
                restarted = ZEL_TRUE;
            }
            if (made || restarted)
            {
                // The peer started the restart, so the local side answers whatever the caller
                // passed. This feeds into the role chosen at the end, and the session is told the
                // same.
                localIsOfferer = ZEL_FALSE;
                ZelIceMultimediaSessionSetOfferer(&stream->session, ZEL_FALSE);
                ZelIceInstanceState* now = Instance_(&stream->current);
                ICE_LOG_(ZEL_LOGLEVEL_INFO,
                         "Remote initiated an ICE-restart on stream: %p; remote ufrag: %s, new instance: %zu, new local "
                         "ufrag: %s. Setting local as answerer",
                         (void*)stream, remoteUfrag ? ZelStringCStr(remoteUfrag) : "", now->number,
                         ZelStringCStr(&now->localUfrag));
            }
            if (!ZelSharedPtrAssign(handle, &stream->current))
                goto leave;
            // Read again, because the steps above may have put a different instance in the current
            // place.
            target = Instance_(&stream->current);
        }
    }
    else
        target = Target_(stream, handle);
    if (target == NULL)
        goto leave;

    if (target->remoteStateSet)
    {
        result = SameRemoteState_(target, hasCredentials, remoteIsLite, remoteUfrag, remotePassword);
        if (result)
            ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "Remote ICE state unchanged");
        else
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Attempt to change remote ICE state for specific instance");
        goto leave;
    }
    if (hasCredentials)
    {
        if (!ZelStringAssign(&target->remoteUfrag, remoteUfrag))
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Error assigning remote username fragment");
            goto leave;
        }
        if (!ZelStringAssign(&target->remotePassword, remotePassword))
        {
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Error assigning remote password");
            goto leave;
        }
    }
    else
    {
        ZelStringClear(&target->remoteUfrag);
        ZelStringClear(&target->remotePassword);
    }
    // The flags are stored as plain 0 or 1, which SameRemoteState_ and the getters then compare or
    // return as they are.
    target->remoteHasCredentials = hasCredentials ? 1 : 0;
    target->remoteIsLite = remoteIsLite ? 1 : 0;
    // Set after both texts are in place: if one could not be assigned, the instance still counts
    // as without a description and the call can be repeated.
    target->remoteStateSet = 1;
    // The offerer controls, and so does anyone facing a lite peer. An answerer gets 0 with a full
    // peer and 1 with a lite one. A role conflict can still turn this round later, in
    // ZelIceMediaStreamApplyRequestRole_.
    target->controlling = (localIsOfferer || remoteIsLite) ? 1 : 0;
    result = ZEL_TRUE;

leave:
    ZelMutexUnlock(&session->lock);
    ZelIceTerminatedFinish(&terminated, stream);
    return result;
}

static ZelBool SetRemoteAddressesDuringChecking(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                ZelIceComponent* component, uint32_t componentNumber,
                                                const ZelVector<ZelTransportAddress>* candidates);

/* The component's first remote candidates, before checking starts. Under the lock. */
static ZelBool SetRemoteAddressesBeforeChecking_(ZelIceInstanceState* instance, uint32_t component,
                                                 const ZelVector<ZelTransportAddress>* candidates)
{
    ZelIceComponent* target = &instance->components.begin[component - 1];
    ZelSharedPtr locked;
    // The candidates are built from a real handle, which the instance's weak reference to itself
    // provides.
    ZelSharedPtrConstructFromWeakPtr(&locked, &instance->self);
    ZelBool ok = ZEL_TRUE;
    for (const ZelTransportAddress* a = candidates->begin; ok && a != candidates->end; ++a)
    {
        const uint32_t needed = ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION | ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        // With credentials the candidate will be checked, which needs its foundation for freezing
        // and its priority for ordering. Without them a bare address will do. The call fails at
        // the first incomplete candidate, and those ahead of it stay in the list.
        if (instance->remoteHasCredentials && (a->flags & needed) != needed)
        {
            ok = ZEL_FALSE;
            break;
        }
        ZelIceRemoteCandidate candidate;
        if (!ZelIceRemoteCandidateConstruct(&candidate, a, &locked, component))
        {
            ok = ZEL_FALSE;
            break;
        }
        // The list keeps its own copy, so the temporary is destructed whether or not the push
        // succeeded.
        ok = ZelListPushBack(&target->remoteCandidates, &candidate);
        ZelIceRemoteCandidateDestruct(&candidate);
        // The first candidate that carries the default mark wins; later ones do not replace it.
        // The pointer goes to the list's element, since the temporary is already gone.
        if (ok && target->defaultRemote == NULL && (a->flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG))
            target->defaultRemote = &target->remoteCandidates.last->element;
    }
    ZelSharedPtrDestruct(&locked);
    return ok;
}

ZelBool ZelIceMediaStreamSetRemoteAddresses(ZelIceMediaStream* stream, uint32_t component, const ZelSharedPtr* handle,
                                            const ZelVector<ZelTransportAddress>* candidates)
{
    // Just a warning: an empty set is accepted and changes nothing.
    if (ZelVectorSize(candidates) == 0)
        ICE_LOG_(ZEL_LOGLEVEL_WARNING, "Zero remote candidates");
    uint32_t components = ZelIceMediaStreamGetNumComponents(stream);
    if (component < 1 || component > components)
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "Ignoring remote candidates for component %lu: max local component is %lu",
                 (unsigned long)component, (unsigned long)components);
        return ZEL_FALSE;
    }
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelMutexLock(&session->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    // The number was tested against the current instance above, but the handle may name one with
    // fewer slots, or an instance of another stream, for which Target_ gives NULL.
    ZelBool ok = instance != NULL && component <= ZelIceInstanceStateComponentCount(instance);
    ZelSharedPtr held;
    ZelSharedPtrConstructDefault(&held);
    // A real handle, so that the instance outlives the unlock below even if a restart replaces it
    // in between.
    if (instance != NULL)
        ZelSharedPtrConstructFromWeakPtr(&held, &instance->self);
    /* Candidates that arrive once checking runs are paired at once, even as the component's first:
       stored unpaired they would never be checked. */
    if (ok && instance->checking != ZEL_ICEPHASE_DONE &&
        (instance->checking == ZEL_ICEPHASE_RUNNING ||
         !ZelListEmpty(&instance->components.begin[component - 1].remoteCandidates)))
        ok = SetRemoteAddressesDuringChecking(stream, &held, &instance->components.begin[component - 1],
                                              component, candidates);
    else if (ok && instance->checking != ZEL_ICEPHASE_DONE)
        ok = SetRemoteAddressesBeforeChecking_(instance, component, candidates);
    // If checking was already done, neither branch above ran: the candidates are ignored and the
    // call still reports success.
    ZelMutexUnlock(&session->lock);
    // Done outside the lock, and also after a failure, because candidates ahead of the failing one
    // may already have been paired.
    if (held.object != NULL)
        CheckConnectivityProgress(stream, &held);
    ZelSharedPtrDestruct(&held);
    return ok;
}

/* ---- check lists ---- */

static uint32_t ComponentOfPair_(const ZelIceCandidatePair* pair)
{
    return static_cast<const ZelIceLocalCandidate*>(pair->localCandidate)->componentId;
}

uint32_t ComponentChecksOf_(ZelIceInstanceState* instance, uint32_t count, ZelIceComponentChecks** components)
{
    // The callers in this code pass arrays of 64 entries on the stack, so the count is cut to
    // that: 70 would fill 64. The caller has to go on with the returned count, not with the one it
    // asked for.
    count = count < 64 ? count : 64;
    for (uint32_t c = 0; c < count; ++c)
        components[c] = &instance->components.begin[c].checks;
    return count;
}

/* The check list of a component (numbered from 1) of the instance the handle names. */
static ZelIceComponentChecks* ChecksOf_(const ZelSharedPtr* handle, uint32_t component)
{
    return &Instance_(handle)->components.begin[component - 1].checks;
}

// Changes of a pair's state go through here so that the component's per-state counts move along.
// Writing pair->state directly would leave those counts wrong, and HasFrozenOrWaitingChecks and
// the nomination wait read them instead of the lists.
void ChangeCheckState(ZelIceMediaStream*, const ZelSharedPtr* handle, ZelIceCandidatePair* pair,
                      ZelIceCheckState state)
{
    ZelIceComponentChecksSetState(ChecksOf_(handle, ComponentOfPair_(pair)), pair, state);
}

// The candidates need not be the pair's own: CompleteDefaultCandidatesForComponent passes the
// default ones. The priority is therefore computed from the two given here, and the component is
// taken from the local one.
ZelIceValidPair* AddValid(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceLocalCandidate* local,
                          ZelIceRemoteCandidate* remote, ZelIceCandidatePair* pair)
{
    return ZelIceComponentChecksAddValid(ChecksOf_(handle, local->componentId), &local->address,
                                         &remote->address, pair,
                                         ComputePairPriority(stream, handle, local, remote));
}

ZelIceCandidatePair* FindPassivePair(ZelIceMediaStream*, const ZelSharedPtr* handle,
                                     ZelIceLocalCandidate* local)
{
    return ZelIceComponentChecksFindPassive(ChecksOf_(handle, local->componentId), &local->address);
}

// Looks at the components in use and no others, so a pair in a higher slot is not checked until
// the count is raised. The index of the component found is dropped, because the pair names its
// component through its local candidate.
ZelIceCandidatePair* FindNextCheck(ZelIceMediaStream*, const ZelSharedPtr* handle)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceComponentChecks* components[64];
    uint32_t count = ComponentChecksOf_(instance, instance->componentCountInUse, components);
    uint32_t index = 0;
    return ZelIceComponentChecksFindNext(components, count, &index);
}

ZelBool IsLowestComponentWithFoundations(ZelIceMediaStream*, const ZelSharedPtr* handle, uint32_t component,
                                         const char* localFoundation, const char* remoteFoundation)
{
    ZelIceComponentChecks* components[64];
    // Components count from 1, so component - 1 is the number of lower ones: for component 3 the
    // array holds 1 and 2. For component 1 it is empty, so nothing can hold its pair back.
    uint32_t lower = ComponentChecksOf_(Instance_(handle), component - 1, components);
    return ZelIceComponentChecksFoundationsFirst(components, lower, localFoundation, remoteFoundation);
}

const ZelTransportAddress* GetCheckDestinationAddress(ZelIceMediaStream*, const ZelSharedPtr*,
                                                      const ZelTransportAddress* local,
                                                      const ZelTransportAddress* remote,
                                                      const ZelIpPrefix* prefix, ZelTransportAddress* out,
                                                      ZelBool* built)
{
    return ZelIceCheckDestinationAddress(local, remote, prefix, out, built);
}

ZelIceValidPair* FindPairToNominate(ZelIceMediaStream*, const ZelSharedPtr* handle, uint32_t component,
                                    ZelBool succeededOnly)
{
    return ZelIceComponentChecksFindToNominate(ChecksOf_(handle, component), succeededOnly);
}

static ZelBool HasFoundationPairIn_(const ZelIceInstanceState* instance, const char* localFoundation,
                                    const char* remoteFoundation)
{
    // Foundations that start with this sign stand outside the grouping: such a pair neither holds
    // others back nor, in ZelIceMediaStreamUnfreezeFoundation_, is set free by them.
    if (remoteFoundation[0] == '!')
        return ZEL_FALSE;
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
        if (ZelIceCheckListHasFoundations(&instance->components.begin[c].checks.checkList, localFoundation,
                                          remoteFoundation))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Speaks for the current instance alone, and says no unless it is checking: pairs in lists that
// are not being worked on must not hold another stream's pairs back.
ZelBool ZelIceMediaStreamHasFoundationPair_(ZelIceMediaStream* stream, const char* localFoundation,
                                            const char* remoteFoundation)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    const ZelIceInstanceState* current = Instance_(&stream->current);
    return current->checking == ZEL_ICEPHASE_RUNNING &&
           HasFoundationPairIn_(current, localFoundation, remoteFoundation);
}

// Sets free the frozen pairs of these foundations in all component slots and turns on the stream's
// pacing so that they get sent. Nothing happens unless the current instance is checking.
void ZelIceMediaStreamUnfreezeFoundation_(ZelIceMediaStream* stream, const char* localFoundation,
                                          const char* remoteFoundation)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* current = Instance_(&stream->current);
    if (current->checking != ZEL_ICEPHASE_RUNNING || remoteFoundation[0] == '!')
        return;
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(current); ++c)
    {
        ZelIceComponentChecks* checks = &current->components.begin[c].checks;
        ZelList<ZelIceCandidatePair>* list = &checks->checkList;
        for (ZelListNode<ZelIceCandidatePair>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
            if (n->element.state == ZEL_ICECHECKSTATE_FROZEN &&
                strcmp(ZelIceAddressFoundation(n->element.local), localFoundation) == 0 &&
                strcmp(ZelIceAddressFoundation(n->element.remote), remoteFoundation) == 0)
                ChangeCheckState(stream, &stream->current, &n->element, ZEL_ICECHECKSTATE_WAITING);
    }
    // Asks about the whole instance, so pacing is also requested when no pair was set free just
    // now but others are still open. Without pacing a waiting pair would not have its turn.
    if (HasFrozenOrWaitingChecks(stream, &stream->current))
        ZelIceMultimediaSessionSetCheckingPacing_(&stream->session, stream, ZEL_TRUE);
}

static const ZelIceValidPair* CurrentSelectedValid_(ZelIceMediaStream* stream, uint32_t component)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    const ZelIceInstanceState* current = Instance_(&stream->current);
    if (current == NULL || component < 1 || component > ZelIceInstanceStateComponentCount(current))
        return NULL;
    // The lookup goes through the valid pair and not the checked pair's own addresses. The two can
    // differ: with default candidates the valid pair names the defaults, while the checked pair
    // names the base that packets leave from.
    const ZelIceCandidatePair* selected = current->components.begin[component - 1].checks.selected;
    return selected != NULL ? selected->valid : NULL;
}

// Hands out a pointer into a candidate's record, not a copy, so the caller has to hold the lock
// for as long as it uses the address. Without a selected pair the pointer is NULL and the result
// false.
ZelBool ZelIceMediaStreamGetCurrentSelectedLocalAddress_(ZelIceMediaStream* stream, uint32_t component,
                                                         const ZelTransportAddress** address)
{
    const ZelIceValidPair* valid = CurrentSelectedValid_(stream, component);
    *address = valid != NULL ? valid->local : NULL;
    return valid != NULL;
}

ZelBool ZelIceMediaStreamGetCurrentSelectedRemoteAddress_(ZelIceMediaStream* stream, uint32_t component,
                                                          const ZelTransportAddress** address)
{
    const ZelIceValidPair* valid = CurrentSelectedValid_(stream, component);
    *address = valid != NULL ? valid->remote : NULL;
    return valid != NULL;
}

// Reads the counts and walks no list. It covers all slots, also those beyond the count in use.
// Pairs in progress do not count, because they have had their turn to start.
ZelBool HasFrozenOrWaitingChecks(ZelIceMediaStream*, const ZelSharedPtr* handle)
{
    const ZelIceInstanceState* instance = Instance_(handle);
    for (uint32_t c = 0; c < ZelIceInstanceStateComponentCount(instance); ++c)
        if (instance->components.begin[c].checks.frozen != 0 ||
            instance->components.begin[c].checks.waiting != 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

/* A pair for a request or a connection of the peer's (triggered) checks at once, unless checking is
   over or a pair is selected, or only waits for the peer's request on a connection it opened. An
   ordinary pair waits when its foundations are first in this session and this instance. */
ZelIceCandidatePair* AddCheck(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                              ZelIceLocalCandidate* local, ZelIceRemoteCandidate* remote, ZelBool triggered,
                              const ZelIpPrefix* prefix)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(handle);
    uint32_t component = local->componentId;
    ZelIceComponentChecks* checks = &instance->components.begin[component - 1].checks;
    ZelIceCheckState state;
    // The order of the tests matters: a finished or decided component gives FAILED even for a
    // remote that is still pending. The pair is added all the same, so the caller gets a record
    // for the peer's request and NULL keeps its meaning of a failure.
    if (triggered)
        state = instance->checking == ZEL_ICEPHASE_DONE || checks->selected != NULL ? ZEL_ICECHECKSTATE_FAILED
                : remote->state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING ? ZEL_ICECHECKSTATE_PASSIVE
                                                                       : ZEL_ICECHECKSTATE_WAITING;
    else
    {
        const char* localFoundation = ZelIceAddressFoundation(&local->address);
        const char* remoteFoundation = ZelIceAddressFoundation(&remote->address);
        // All three must hold. A remote without a foundation starts frozen; so does a pair for
        // which another stream comes first, and a pair of component 2 when component 1 already has
        // one with the same foundations. Frozen pairs are moved to waiting by
        // ZelIceMediaStreamUnfreezeFoundation_.
        ZelBool waiting =
            (remote->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION) &&
            ZelIceMultimediaSessionIsFirstStreamForFoundation_(&stream->session, stream, localFoundation,
                                                               remoteFoundation) &&
            IsLowestComponentWithFoundations(stream, handle, component, localFoundation, remoteFoundation);
        state = waiting ? ZEL_ICECHECKSTATE_WAITING : ZEL_ICECHECKSTATE_FROZEN;
    }
    return ZelIceComponentChecksAddPair(checks, instance, local, remote, state, prefix, "AddCheck");
}

// Adds checks between one local candidate and the remotes of its component. A candidate that is
// not to be paired returns true, so false means just that a check could not be added; pairs added
// before the failure stay.
ZelBool PairLocalCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceLocalCandidate* local,
                           ZelBool nat64Only)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(handle);
    const ZelTransportAddress* address = &local->address;
    if (local->state != ZEL_TRANSPORT_ADDRESS_STATE_VALID)
        return ZEL_TRUE;
    // Packets of a reflexive candidate leave through its base, whose own pairs cover the same
    // path. Pairing both would check that path twice.
    if ((address->flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE) &&
        (address->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX ||
         address->addressType == ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX))
        return ZEL_TRUE;
    // A passive candidate waits for the peer to connect, so it has no check of its own to start.
    // Its pairs come from the peer's connections.
    if ((address->flags & ZEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) &&
        address->connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_PASS)
        return ZEL_TRUE;
    ZelList<ZelIceRemoteCandidate>* remotes =
        &instance->components.begin[local->componentId - 1].remoteCandidates;
    for (ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(remotes); n != ZelListEnd(remotes); n = n->next)
    {
        ZelIcePairing pairing = ZelIceGetPairing(address, &n->element.address, n->element.learnedFromRequest);
        if (pairing == ZEL_ICEPAIRING_DIRECT)
        {
            // With nat64Only the direct pairs are passed over, so the function can run again for a
            // candidate that already has them without adding each a second time.
            if (!nat64Only && AddCheck(stream, handle, local, &n->element, ZEL_FALSE, NULL) == NULL)
                return ZEL_FALSE;
        }
        else if (pairing == ZEL_ICEPAIRING_NAT64 &&
                 !ZelIceMediaStreamAddNat64Checks_(stream, handle, local, &n->element))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Pairs the candidates of all components in use at the start of checking. *noPair stays true when
// no check list has an entry, which is not a failure: false is returned just when a check could
// not be added, and the component count is then left as it was.
ZelBool FormInitialCheckLists(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelBool* noPair)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(handle);
    *noPair = ZEL_TRUE;
    uint32_t last = 0;
    for (uint32_t c = 1; c <= instance->componentCountInUse; ++c)
    {
        ZelIceComponent* component = &instance->components.begin[c - 1];
        if (ZelListEmpty(&component->remoteCandidates))
            continue;
        for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(&component->localCandidates);
             n != ZelListEnd(&component->localCandidates); n = n->next)
            if (!PairLocalCandidate(stream, handle, &n->element, ZEL_FALSE))
                return ZEL_FALSE;
        last = c;
        // Asks whether the list has entries, not whether this call added them, so pairs that were
        // there before count too.
        if (!ZelListEmpty(&component->checks.checkList))
            *noPair = ZEL_FALSE;
    }
    // Cut to the highest component with remote candidates. Of 3 in use, remotes for 1 and 3 keep
    // the count at 3, and component 2 stays in although it was passed over; remotes for 1 alone
    // give 1, none at all give 0. SetRemoteAddressesDuringChecking can raise it again.
    instance->componentCountInUse = last;
    return ZEL_TRUE;
}

/* ---- local candidates ---- */

static uint32_t* LocalCount_(ZelIceComponent* component, int32_t state, uint8_t inProgress)
{
    // Names the counter that a candidate in this state belongs to. A valid one has a single
    // counter, and inProgress matters just for a pending one. Other states are not counted and
    // give NULL, which callers have to test.
    if (state == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
        return &component->valid;
    if (state == ZEL_TRANSPORT_ADDRESS_STATE_PENDING)
        return inProgress ? &component->inProgress : &component->waiting;
    return NULL;
}

static int32_t Kind_(const ZelIceLocalCandidate* candidate)
{
    // The type field has a meaning just when its flag is set, so a candidate without the flag is
    // reported as 0 whatever the field holds.
    return (candidate->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE) ? candidate->address.addressType : 0;
}

/* False when the candidate already was the default. */
static ZelBool SetDefaultLocalCandidate(ZelIceComponent* component, ZelIceLocalCandidate* candidate)
{
    if (component->defaultLocal == candidate)
        return ZEL_FALSE;
    // The mark leaves the old default before the new one gets it, so the two never carry it
    // together. The pointer must therefore lead to a record that still exists, which is why
    // RemoveLocalCandidate resets it.
    if (component->defaultLocal != NULL)
        component->defaultLocal->address.flags &= ~ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    candidate->address.flags |= ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    component->defaultLocal = candidate;
    return ZEL_TRUE;
}

static void UpdateDefaultLocalCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                        ZelIceComponent* component, ZelIceLocalCandidate* candidate)
{
    ZelIceInstanceState* instance = Target_(stream, handle);
    // The default is settled once checking is done or a pair is selected: SelectNominatedPair has
    // then set it to the pair's own candidate, and a late arrival must not displace that.
    // Candidates that are not valid do not compete at all.
    if (instance->checking == ZEL_ICEPHASE_DONE || component->checks.selected != NULL ||
        candidate->state != ZEL_TRANSPORT_ADDRESS_STATE_VALID)
        return;
    ZelIceLocalCandidate* current = component->defaultLocal;
    // With no default the candidate takes the place. A server-reflexive one displaces a host one,
    // since it is the address a peer outside can reach. Within one kind the default interface
    // decides first, then the higher priority. For other mixes of kinds the present default stays.
    ZelBool replace = current == NULL;
    if (!replace && Kind_(current) == ZEL_TRANSPORT_ADDRESS_TYPE_HOST && Kind_(candidate) == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX)
        replace = ZEL_TRUE;
    else if (!replace && Kind_(current) == Kind_(candidate))
        replace = current->defaultInterface != candidate->defaultInterface
                      ? candidate->defaultInterface != 0
                      : candidate->address.priority > current->address.priority;
    // Example: the default is a host on the default interface with priority 100, and a host on
    // another interface comes with 200. The interface marks differ and the newcomer's is 0, so the
    // default stays. With equal marks, 200 over 100 would replace it.
    if (replace)
        SetDefaultLocalCandidate(component, candidate);
}

ZelIceInstanceState* InstanceOfCandidate_(const ZelIceLocalCandidate* candidate, const ZelSharedPtr* handle)
{
    if (handle != NULL && handle->object != NULL)
        return static_cast<ZelIceInstanceState*>(handle->object);
    // Read from the weak reference without making a real handle, so the caller must know that the
    // instance is alive.
    return static_cast<ZelIceInstanceState*>(candidate->instance.object);
}

// Builds a candidate, appends it to its component, counts it and lets it compete for the default.
// The result points at the list's own record, which keeps its address until it is destroyed, also
// after being retired.
ZelIceLocalCandidate* AddLocalCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                        const ZelTransportAddress* address, uint32_t componentId,
                                        uint8_t preferred, int32_t state)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelSharedPtr self;
    ZelSharedPtrConstructFromWeakPtr(&self, &instance->self);
    ZelIceLocalCandidate candidate;
    ZelIceLocalCandidate* made =
        ZelIceLocalCandidateConstruct(&candidate, &self, address, componentId, preferred);
    ZelSharedPtrDestruct(&self);
    if (made == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE local candidate");
        return NULL;
    }
    // Set before the push, because the list stores a copy and the counter below is chosen by the
    // same state.
    candidate.state = state;
    ZelIceComponent* target = &instance->components.begin[componentId - 1];
    ZelBool added = ZelListPushBack(&target->localCandidates, &candidate);
    ZelIceLocalCandidateDestruct(&candidate);
    if (!added)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not insert ICE host candidate into candidate list");
        return NULL;
    }
    ZelIceLocalCandidate* inserted = &target->localCandidates.last->element;
    ++target->total;
    // The new element starts with no work under way, so a pending candidate goes to the waiting
    // counter. This has to agree with what the copy stores, or the first state change would take
    // it off the wrong counter.
    uint32_t* count = LocalCount_(target, state, 0);
    if (count != NULL)
        ++*count;
    // Last, when the record and the counts are in place. A pending candidate is turned away here;
    // ChangeLocalCandidateState asks again when it becomes valid.
    UpdateDefaultLocalCandidate(stream, handle, target, inserted);
    return inserted;
}

void ChangeLocalCandidateState(ZelIceLocalCandidate* candidate, const ZelSharedPtr* handle, int32_t state,
                               uint8_t inProgress)
{
    // Leaving early when nothing changes also keeps the default from being weighed again for a
    // candidate that was valid already.
    if (candidate->state == state && candidate->inProgress == inProgress)
        return;
    ZelIceInstanceState* instance = InstanceOfCandidate_(candidate, handle);
    ZelIceComponent* component = &instance->components.begin[candidate->componentId - 1];
    // The old counter is found from the old state, so it has to be lowered before the fields are
    // overwritten. A pending candidate that starts its work takes 1 off waiting and adds 1 to
    // inProgress, and the sum of the two stays the same.
    uint32_t* count = LocalCount_(component, candidate->state, candidate->inProgress);
    if (count != NULL)
        --*count;
    count = LocalCount_(component, state, inProgress);
    if (count != NULL)
        ++*count;
    candidate->state = state;
    candidate->inProgress = inProgress;
    if (state == ZEL_TRANSPORT_ADDRESS_STATE_VALID)
    {
        // Names the candidate's own instance. Without a handle the update would go to the active
        // instance, which after a restart can be a different one.
        ZelSharedPtr named = InstanceHandle_(instance);
        UpdateDefaultLocalCandidate(instance->stream, &named, component, candidate);
    }
}

// Retires a candidate: it leaves its counter and the live list, but its record lives on in the
// retired list because pairs and kept requests may still point at it. If it was the default,
// another candidate has to take over.
void RemoveLocalCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                          ZelIceLocalCandidate* candidate)
{
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelSharedPtr named = InstanceHandle_(instance);
    ZelIceComponent* component = &instance->components.begin[candidate->componentId - 1];
    ChangeLocalCandidateState(candidate, &named, 0, 0);
    // Nothing should go on waiting for a default that can no longer arrive.
    if (component->awaitedDefault == candidate)
        component->awaitedDefault = NULL;
    ZelList<ZelIceLocalCandidate>* list = &component->localCandidates;
    for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        if (&n->element == candidate)
        {
            /* The node moves whole: pointers to the candidate stay good until it is destroyed. */
            ZelListMoveToBack(&component->retiredLocalCandidates, n);
            break;
        }
    if (component->defaultLocal != candidate)
        return;
    /* A retired default would stay the default: no listed address would carry the mark that the
       description's default address is read from, default-candidate mode would find it dead and never
       connect, and no later candidate of another kind or of lower priority could take its place. The
       best live candidate takes over. */
    candidate->address.flags &= ~ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    // Emptied before the walk, so that the first valid candidate takes the place and the later
    // ones compete with it. After a selection, or once checking is done,
    // UpdateDefaultLocalCandidate declines them all and the default stays empty.
    component->defaultLocal = NULL;
    for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        UpdateDefaultLocalCandidate(stream, &named, component, &n->element);
}

// Retires the candidates from first up to, but not including, end, in list order. An end that is
// not in the list, such as NULL, retires the rest of it; a first that is not in the list retires
// nothing. The component is read from first, so it cannot be NULL.
void RemoveLocalCandidateRange(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                               ZelIceLocalCandidate* first, const ZelIceLocalCandidate* end)
{
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelList<ZelIceLocalCandidate>* list = &instance->components.begin[first->componentId - 1].localCandidates;
    ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list);
    while (n != ZelListEnd(list) && &n->element != first)
        n = n->next;
    while (n != ZelListEnd(list) && &n->element != end)
    {
        // Read before the removal, which moves the node to the retired list: its next pointer
        // would then lead through that list instead.
        ZelListNode<ZelIceLocalCandidate>* next = n->next;
        RemoveLocalCandidate(stream, handle, &n->element);
        n = next;
    }
}

void ZelIceMediaStreamGetGatherProgress_(const ZelIceInstanceState* instance, ZelBool* complete, ZelBool* success,
                                         ZelBool* waiting)
{
    *complete = ZEL_TRUE;
    *success = ZEL_TRUE;
    *waiting = ZEL_FALSE;
    // Success and completion are separate: success asks for one valid candidate in each component
    // in use, completion for no open work. With component 1 at 2 valid and component 2 at 0 valid
    // and 1 in progress, all three results are false. With no component in use, the starting
    // values stand.
    for (uint32_t c = 0; c < instance->componentCountInUse; ++c)
    {
        const ZelIceComponent* component = &instance->components.begin[c];
        if (component->waiting != 0 || component->inProgress != 0 || component->resolving != 0)
            *complete = ZEL_FALSE;
        if (component->waiting != 0)
            *waiting = ZEL_TRUE;
        if (component->valid == 0)
            *success = ZEL_FALSE;
    }
}

/* ---- non-STUN packet filter ---- */

static ZelBool HasSocketAddress_(const ZelTransportAddress* address)
{
    return address->socketAddress.family == ZEL_AF_INET || address->socketAddress.family == ZEL_AF_INET6;
}

/* Address texts are formatted only on the logging paths: media packets take the accept paths. */
typedef struct AddressText_
{
    // Wrapped in a struct so that each address in a log call has its own buffer; one shared buffer
    // would show the same text for all.
    char text[256];
} AddressText_;

static const char* AddressTextOf_(AddressText_* out, const ZelTransportAddress* address)
{
    // The returned text lives in the caller's record, so it is good for as long as that record is.
    ZelTransportAddressGetAddressAsStr(address, out->text, sizeof out->text);
    return out->text;
}

static ZelBool SameSource_(const ZelTransportAddress* a, const ZelTransportAddress* b)
{
    // Stricter than TransportsMatch: it must be the same plug-in object, not just one of the same
    // type. Two addresses that both lack an IP and port count as equal on the same transport.
    return a->transport == b->transport && HasSocketAddress_(a) == HasSocketAddress_(b) &&
           (!HasSocketAddress_(a) || ZelSocketAddressEqual(&a->socketAddress, &b->socketAddress));
}

/* A check the peer sent before its description reached us was answered and kept: it carried our
   password, so its source is authenticated. */
static ZelBool IsPendingRequestSource_(const ZelIceComponent* component, const ZelIceLocalCandidate* host,
                                       const ZelTransportAddress* source)
{
    const ZelList<ZelIcePendingPair>* list = &component->pending;
    // The local candidate has to match as well as the source: a request answered on one local
    // address does not open another one to that peer.
    for (const ZelListNode<ZelIcePendingPair>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        if (n->element.local == host && SameSource_(&n->element.source, source))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

static ZelIceRemoteCandidate*
FindRemoteCandidateByAddress(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelTransport* transport,
                             const ZelSocketAddress* address, uint32_t componentId)
{
    // The handle must name an instance of this stream. Learned candidates are found as well as
    // signalled ones, and TransportsMatch accepts another plug-in of the same address type.
    ZelList<ZelIceRemoteCandidate>* remotes =
        &Target_(stream, handle)->components.begin[componentId - 1].remoteCandidates;
    for (ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(remotes); n != ZelListEnd(remotes); n = n->next)
    {
        const ZelTransportAddress* remote = &n->element.address;
        if (HasSocketAddress_(remote) && TransportsMatch(remote->transport, transport) &&
            ZelSocketAddressEqual(&remote->socketAddress, address))
            return &n->element;
    }
    return NULL;
}

ZelIcePacketVerdict ZelIceMediaStreamFilterNonStunPacket_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                                          const ZelIceLocalCandidate* host,
                                                          const ZelTransportAddress* source,
                                                          const ZelTransportAddress* expected)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    // Nothing has been started for this instance yet, so the packet is dropped without a log line.
    if (instance->gathering == ZEL_ICEPHASE_STARTUP)
        return ZEL_ICEPACKET_DROP;
    if (source == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG, "Ignoring non-STUN packet: could not get source address");
        return ZEL_ICEPACKET_IGNORE;
    }
    ZelIceComponent* component = &instance->components.begin[host->componentId - 1];
    const ZelIceCandidatePair* selected = component->checks.selected;
    // From here the answer depends on whether a pair is selected: before that, any known remote
    // address of the component will do; afterwards the packet must come in on the selected local
    // address and from the expected source.
    if (selected == NULL)
    {
        /* Until a pair is chosen, media is taken only from an address the peer signalled or
           authenticated (a check of its, answered, even one kept until checking starts): anyone else
           could inject packets into the stream. */
        ZelSharedPtr named = InstanceHandle_(instance);
        if (HasSocketAddress_(source) &&
            (FindRemoteCandidateByAddress(stream, &named, source->transport, &source->socketAddress,
                                          host->componentId) != NULL ||
             IsPendingRequestSource_(component, host, source)))
            return ZEL_ICEPACKET_ACCEPT;
        AddressText_ text;
        ICE_LOG_(ZEL_LOGLEVEL_INFO, "Ignoring non-STUN packet: arrived from %s %s, not a remote candidate",
                 ZelTransportGetAddressType(source->transport), AddressTextOf_(&text, source));
        return ZEL_ICEPACKET_IGNORE;
    }
    // Compared by pointer. A pair's local address is the one inside the candidate's record, so
    // another candidate with the same text does not pass.
    if (selected->local != &host->address)
    {
        AddressText_ here, there;
        ZelTransport* mine = host->address.transport;
        ZelTransport* chosen = selected->local->transport;
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Ignoring non-STUN packet: arrived on local address %s %s (plug-in %s, foundation %s), not "
                 "selected "
                 "local candidate %s %s (plug-in %s, foundation %s)",
                 ZelTransportGetAddressType(mine), AddressTextOf_(&here, &host->address),
                 ZelTransportGetPlugInName(mine), ZelIceAddressFoundation(&host->address),
                 ZelTransportGetAddressType(chosen), AddressTextOf_(&there, selected->local),
                 ZelTransportGetPlugInName(chosen), ZelIceAddressFoundation(selected->local));
        return ZEL_ICEPACKET_IGNORE;
    }
    if (expected == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Ignoring non-STUN packet: could not get expected source address from transport connection");
        return ZEL_ICEPACKET_IGNORE;
    }
    // The two tests for an IP and port come before the comparison, which has nothing to compare
    // without them.
    if (!HasSocketAddress_(source))
    {
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Ignoring non-STUN packet: source transport address did not include an IP and port");
        return ZEL_ICEPACKET_IGNORE;
    }
    if (!HasSocketAddress_(expected))
    {
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Ignoring non-STUN packet: expected source transport address did not include an IP and port");
        return ZEL_ICEPACKET_IGNORE;
    }
    if (ZelSocketAddressEqual(&source->socketAddress, &expected->socketAddress))
        return ZEL_ICEPACKET_ACCEPT;
    AddressText_ from, want;
    // With credentials the peer's address has been confirmed by checks, so media from elsewhere is
    // refused.
    if (instance->remoteHasCredentials)
    {
        const char* foundation = ZelIceAddressFoundation(selected->remote);
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "Ignoring non-STUN packet: arrived from remote address %s %s (plug-in %s), not selected remote "
                 "candidate address %s %s (plug-in %s, foundation %s)",
                 ZelTransportGetAddressType(source->transport), AddressTextOf_(&from, source),
                 ZelTransportGetPlugInName(source->transport), ZelTransportGetAddressType(expected->transport),
                 AddressTextOf_(&want, expected), ZelTransportGetPlugInName(expected->transport),
                 foundation[0] != '\0' ? foundation : "-");
        return ZEL_ICEPACKET_IGNORE;
    }
    // Without credentials no check has confirmed where the peer really sends from, and a NAT may
    // give its media another source than the described default. The packet is let through and the
    // difference is logged.
    ICE_LOG_(ZEL_LOGLEVEL_WARNING, "Non-STUN packet arrived from remote address %s %s, not default remote address %s %s",
             ZelTransportGetAddressType(source->transport), AddressTextOf_(&from, source),
             ZelTransportGetAddressType(expected->transport), AddressTextOf_(&want, expected));
    return ZEL_ICEPACKET_ACCEPT;
}

/* ---- remote candidates learnt from requests ---- */

static uint32_t LearnedCount_(const ZelIceComponent* component)
{
    uint32_t count = 0;
    const ZelList<ZelIceRemoteCandidate>* remotes = &component->remoteCandidates;
    // Counts the marks instead of keeping a counter, so a candidate that
    // SetRemoteAddressesDuringChecking turns into a signalled one makes room for another by
    // itself.
    for (const ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(remotes); n != ZelListEnd(remotes); n = n->next)
        count += n->element.learnedFromRequest != 0;
    return count;
}

/* The source's priority is the caller's: the request's PRIORITY. */
static ZelIceRemoteCandidate* AddRemotePeerReflexiveCandidate(ZelIceMediaStream* stream,
                                                              const ZelSharedPtr* handle,
                                                              uint32_t componentId,
                                                              const ZelTransportAddress* source)
{
    ZelIceMultimediaSession* session = SessionOf_(stream);
    ZelIceInstanceState* instance = Target_(stream, handle);
    ZelIceComponent* component = &instance->components.begin[componentId - 1];
    // The counter belongs to the session, so each learned candidate gets a foundation of its own
    // and its pairs are not grouped with those of another. The buffer fits the longest case: 2
    // characters, up to 20 digits of a 64-bit number and the terminator make 23.
    char foundation[24];
    snprintf(foundation, sizeof foundation, "*P%lu", (unsigned long)session->peerReflexiveFoundations++);
    ZelTransportAddress address;
    if (ZelTransportAddressConstructCopy(&address, source) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct transport address for ICE remote peer-reflexive candidate");
        return NULL;
    }
    ZelIceRemoteCandidate* added = NULL;
    if (!ZelTransportAddressSetFoundation(&address, foundation, stream->allocator))
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not set foundation for ICE remote peer-reflexive candidate");
    else
    {
        address.addressType = ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX;
        address.flags |= ZEL_TRANSPORT_ADDRESS_HAS_ADDRESS_TYPE;
        // A copied source may bring a related address along. For a learned candidate nothing is
        // known of one, so the flag is cleared.
        address.flags &= ~ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS;
        ZelSharedPtr self;
        ZelSharedPtrConstructFromWeakPtr(&self, &instance->self);
        ZelIceRemoteCandidate candidate;
        if (ZelIceRemoteCandidateConstruct(&candidate, &address, &self, componentId) == NULL)
            ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE remote peer-reflexive candidate");
        else
        {
            // Marked before the push, because the list stores a copy of this temporary.
            candidate.learnedFromRequest = 1;
            if (ZelListPushBack(&component->remoteCandidates, &candidate))
                added = &component->remoteCandidates.last->element;
            else
                ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Could not construct ICE remote peer-reflexive candidate");
            ZelIceRemoteCandidateDestruct(&candidate);
        }
        ZelSharedPtrDestruct(&self);
    }
    ZelTransportAddressDestruct(&address);
    return added;
}

// Finds the remote candidate behind a request's source, or learns it as a new one within the
// limit. *changed reports a new candidate or a changed priority, so the caller can tell when pairs
// are affected. NULL means the limit was reached or a step failed.
ZelIceRemoteCandidate*
ZelIceMediaStreamLearnRemoteCandidate_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                       uint32_t component, const ZelTransportAddress* source,
                                       uint32_t priority, ZelBool* changed, const char* function)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    *changed = ZEL_FALSE;
    ZelIceComponent* target = &instance->components.begin[component - 1];
    ZelSharedPtr named = InstanceHandle_(instance);
    ZelIceRemoteCandidate* remote =
        FindRemoteCandidateByAddress(stream, &named, source->transport, &source->socketAddress, component);
    if (remote == NULL)
    {
        /* Each new source would cost a candidate and its pairs: a flood of spoofed sources must
           not grow the lists without bound. */
        if (LearnedCount_(target) >= ZEL_ICE_MAX_LEARNED_REMOTE_CANDIDATES)
        {
            ICE_LOG_(ZEL_LOGLEVEL_WARNING,
                     "Not learning remote peer-reflexive candidate for component %lu of stream %p, instance %zu: "
                     "limit of %u reached",
                     (unsigned long)component, (void*)stream, instance->number,
                     (unsigned)ZEL_ICE_MAX_LEARNED_REMOTE_CANDIDATES);
            return NULL;
        }
        ZelTransportAddress prioritised;
        if (ZelTransportAddressConstructCopy(&prioritised, source) == NULL)
        {
            ICE_LOG_AS_("AddRemotePeerReflexiveCandidate", ZEL_LOGLEVEL_ERROR,
                        "Could not construct transport address for ICE remote peer-reflexive candidate");
            return NULL;
        }
        // Set on a copy, because source belongs to the caller and the priority comes from the
        // request, not from the address.
        prioritised.priority = priority;
        prioritised.flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        remote = AddRemotePeerReflexiveCandidate(stream, &named, component, &prioritised);
        ZelTransportAddressDestruct(&prioritised);
        if (remote == NULL)
            return NULL;
        *changed = ZEL_TRUE;
        return remote;
    }
    ZelTransportAddress* address = &remote->address;
    // A signalled candidate without a priority takes the request's. One that has a priority keeps
    // it, whatever the request says; only a learned candidate follows the peer's later requests.
    if (!(address->flags & ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY))
    {
        address->priority = priority;
        address->flags |= ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
        *changed = ZEL_TRUE;
    }
    else if (remote->learnedFromRequest && address->priority != priority)
    {
        ICE_LOG_AS_(function, ZEL_LOGLEVEL_WARNING,
                    "Remote peer-reflexive candidate priority changed from %lu to %lu",
                    (unsigned long)address->priority, (unsigned long)priority);
        // For a learned candidate the latest request is the only word on its priority. Pairs made
        // earlier are not touched here; *changed tells the caller about them.
        address->priority = priority;
        *changed = ZEL_TRUE;
    }
    return remote;
}

/* ---- requests kept until checking starts ---- */

ZelBool QueuePendingRequestActions(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                   ZelIceLocalCandidate* local, const ZelTransportAddress* source,
                                   const ZelDataBuffer* remoteUfrag, uint32_t priority, ZelBool useCandidate)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceComponent* component = &instance->components.begin[local->componentId - 1];
    ZelList<ZelIcePendingPair>* list = &component->pending;
    for (ZelListNode<ZelIcePendingPair>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
    {
        ZelIcePendingPair* kept = &n->element;
        // One entry for each local candidate and source. A repeated request refreshes its entry
        // instead of adding one, so retransmissions do not use up the limit.
        if (kept->local != local || !SameSource_(&kept->source, source))
            continue;
        ZelDataBufferAssign(&kept->remoteUfrag, remoteUfrag);
        kept->priority = priority;
        // The wish to use the candidate sticks: a first request with it and a second without leave
        // it set, so a nomination sent before checking started is not lost.
        kept->useCandidate = kept->useCandidate || useCandidate;
        return ZEL_TRUE;
    }
    /* Before checking nothing bounds what a peer may send: the queue must not grow with it. */
    if (component->pendingCount >= ZEL_ICE_MAX_PENDING_REQUESTS)
    {
        ICE_LOG_(ZEL_LOGLEVEL_WARNING,
                 "Not keeping connectivity check received on component %lu of stream %p, instance %zu: limit of %u "
                 "pending requests reached",
                 (unsigned long)local->componentId, (void*)stream, instance->number,
                 (unsigned)ZEL_ICE_MAX_PENDING_REQUESTS);
        return ZEL_FALSE;
    }
    ZelIcePendingPair pending;
    if (ZelIcePendingPairConstruct(&pending, local, source, remoteUfrag, priority, useCandidate) == NULL)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct pending pair");
        return ZEL_FALSE;
    }
    ZelBool ok = ZelListPushBack(list, &pending);
    // The list holds its own copy by now, or the push failed; either way the temporary's buffers
    // go here.
    ZelIcePendingPairDestruct(&pending);
    if (!ok)
    {
        ICE_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to add pending pair");
        return ZEL_FALSE;
    }
    // Kept in step with the list by hand: raised after a push that worked, and reset when
    // ZelIceMediaStreamTakePendingRequests_ empties the list.
    ++component->pendingCount;
    return ZEL_TRUE;
}

// Empties the component's queue. Requests that carried the signalled remote ufrag go to out in the
// order they came; others are logged and dropped, since they do not belong to the peer's present
// description. That description must be set before this is called.
void ZelIceMediaStreamTakePendingRequests_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                           uint32_t component, ZelList<ZelIcePendingPair>* out)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceComponent* target = &instance->components.begin[component - 1];
    ZelList<ZelIcePendingPair>* list = &target->pending;
    const ZelString* signalled = &instance->remoteUfrag;
    // The erase stands in the loop's step and yields the next node, so both ways through the body,
    // the continue included, remove the entry just handled.
    for (ZelListNode<ZelIcePendingPair>* n = ZelListBegin(list); n != ZelListEnd(list); n = ZelListErase(list, n))
    {
        const ZelDataBuffer* ufrag = &n->element.remoteUfrag;
        // The sizes are compared first, so memcmp reads no further than either text, and an empty
        // ufrag never reaches it, where the data pointer might be NULL.
        if (ufrag->size == ZelStringLength(signalled) &&
            (ufrag->size == 0 || memcmp(ufrag->data, ZelStringCStr(signalled), ufrag->size) == 0))
        {
            if (!ZelListPushBack(out, &n->element))
                ICE_LOG_AS_("ProcessPendingTriggeredChecks", ZEL_LOGLEVEL_ERROR,
                            "Unable to add pending pair");
            continue;
        }
        // The request's bytes come from the network and need not end in a zero, so they are logged
        // by length and escaped. The temporaries that hold the texts live until the whole call is
        // over.
        ICE_LOG_AS_(
            "ProcessPendingTriggeredChecks", ZEL_LOGLEVEL_DEBUG,
            "Ignoring triggered check: STUN remote uFrag was \"%s\", signaled remote uFrag is \"%s\".",
            ZelLogEscaped(ufrag->data, ufrag->size).text,
            ZelLogEscaped(ZelStringCStr(signalled), ZelStringLength(signalled)).text);
    }
    target->pendingCount = 0;
}

/* ---- selection ---- */

static ZelIceLocalCandidate* LocalByAddress_(ZelIceComponent* component, const ZelTransportAddress* address)
{
    // Matches the address by pointer, not by content. A candidate that has been retired is in
    // another list and gives NULL, so callers have to expect that even for a pair that works.
    ZelList<ZelIceLocalCandidate>* list = &component->localCandidates;
    for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        if (&n->element.address == address)
            return &n->element;
    return NULL;
}

static ZelIceRemoteCandidate* RemoteByAddress_(ZelIceComponent* component, const ZelTransportAddress* address)
{
    // By pointer as well, and among the live candidates alone.
    ZelList<ZelIceRemoteCandidate>* list = &component->remoteCandidates;
    for (ZelListNode<ZelIceRemoteCandidate>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
        if (&n->element.address == address)
            return &n->element;
    return NULL;
}

/* False when the candidate already was the default. */
static ZelBool SetDefaultRemoteCandidate(ZelIceComponent* component, ZelIceRemoteCandidate* candidate)
{
    if (component->defaultRemote == candidate)
        return ZEL_FALSE;
    // Same rule as for the local default: the old one gives up its mark before the new one is
    // marked, so the pointer must lead to a record that still exists.
    if (component->defaultRemote != NULL)
        component->defaultRemote->address.flags &= ~ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    candidate->address.flags |= ZEL_TRANSPORT_ADDRESS_SCEL_FLAG;
    component->defaultRemote = candidate;
    return ZEL_TRUE;
}

static void LogSelected_(ZelIceMediaStream* stream, const ZelIceInstanceState* instance, uint32_t component,
                         const ZelIceCandidatePair* pair)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelIceGetLogCategory()))
        return;
    // Must be set, which SelectNominatedPair tests before it comes here. The valid pair gives the
    // addresses that were confirmed, the checked pair the bases they go through.
    const ZelIceValidPair* valid = pair->valid;
    AddressText_ texts[4];
    ICE_LOG_AS_(
        "SelectNominatedPair", ZEL_LOGLEVEL_INFO,
        "ICE Connectivity established using %s between %s (base %s) and %s (base %s) using transport plug-in "
        "%s "
        "for component %zu of stream %p (instance %zu). (Foundations %s/%s, base foundations %s/%s, priority "
        "0x%x/0x%x.)",
        ZelTransportGetAddressType(valid->remote->transport), AddressTextOf_(&texts[0], valid->local),
        AddressTextOf_(&texts[1], pair->local), AddressTextOf_(&texts[2], valid->remote),
        AddressTextOf_(&texts[3], pair->remote), ZelTransportGetPlugInName(valid->local->transport),
        (size_t)component, (void*)stream, instance->number, ZelIceAddressFoundation(valid->local),
        ZelIceAddressFoundation(valid->remote), ZelIceAddressFoundation(pair->local),
        ZelIceAddressFoundation(pair->remote), (unsigned)valid->local->priority,
        (unsigned)valid->remote->priority);
}

// Ends the open checks of one component and leaves those of the others alone. Pairs that
// succeeded, are nominating or are selected stay as they are, so it can be called right after a
// selection.
void StopComponentChecks(ZelIceMediaStream* stream, const ZelSharedPtr* handle, uint32_t component)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceComponentChecks* checks = &instance->components.begin[component - 1].checks;
    if (checks->frozen == 0 && checks->waiting == 0 && checks->inProgress == 0)
        return;
    ZelList<ZelIceCandidatePair>* list = &checks->checkList;
    for (ZelListNode<ZelIceCandidatePair>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
    {
        ZelIceCandidatePair* pair = &n->element;
        // Lists the states in which a check is still open. A pair that already failed is passed
        // over, so it is neither stopped nor logged twice.
        if (pair->state != ZEL_ICECHECKSTATE_FROZEN && pair->state != ZEL_ICECHECKSTATE_WAITING &&
            pair->state != ZEL_ICECHECKSTATE_PASSIVE && pair->state != ZEL_ICECHECKSTATE_INPROGRESS)
            continue;
        ICE_LOG_(ZEL_LOGLEVEL_DEBUG,
                 "Stopping ICE connectivity check %s/%s of component %lu of stream %p, instance %zu",
                 ZelIceAddressFoundation(pair->local), ZelIceAddressFoundation(pair->remote),
                 (unsigned long)component, (void*)stream, instance->number);
        ZelIceCandidatePairStop_(pair);
        ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_FAILED);
    }
}

// Makes the pair its component's selected one and brings the rest into line: the default
// candidates, the log and the checks that are no longer needed. False means that nothing was
// changed.
ZelBool SelectNominatedPair(ZelIceMediaStream* stream, const ZelSharedPtr* handle, ZelIceCandidatePair* pair)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(handle);
    uint32_t component = static_cast<const ZelIceLocalCandidate*>(pair->localCandidate)->componentId;
    ZelIceComponent* target = &instance->components.begin[component - 1];
    ZelIceComponentChecks* checks = &target->checks;
    ZelIceCandidatePair* old = checks->selected;
    // A pair without a valid pair cannot be selected, and one of lower priority does not displace
    // the present choice. With 500 selected, 400 is refused while 500 or 600 takes over. Selecting
    // the same pair again goes through.
    if (pair->valid == NULL || (old != NULL && old != pair && old->priority > pair->priority))
        return ZEL_FALSE;
    // The old pair steps back to SUCCEEDED before the new one enters SELECTED, because entering
    // SELECTED replaces checks->selected and the old pair must leave the selected count.
    if (old != NULL && old != pair)
        ChangeCheckState(stream, handle, old, ZEL_ICECHECKSTATE_SUCCEEDED);
    ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_SELECTED);
    // The defaults follow the selection, so that they name the addresses really in use. If a
    // candidate has been retired meanwhile, the lookup finds nothing and the former default stays.
    ZelIceLocalCandidate* local = LocalByAddress_(target, pair->valid->local);
    if (local != NULL)
        SetDefaultLocalCandidate(target, local);
    ZelIceRemoteCandidate* remote = RemoteByAddress_(target, pair->remote);
    if (remote != NULL)
        SetDefaultRemoteCandidate(target, remote);
    LogSelected_(stream, instance, component, pair);
    // After the state change: the pair is now SELECTED and is passed over when the open checks are
    // failed. Done earlier, it could be failed along with them.
    StopComponentChecks(stream, handle, component);
    return ZEL_TRUE;
}

ZelBool ZelIceMediaStreamGetDefaultCandidates_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                              uint32_t component, ZelIceLocalCandidate** local,
                                              ZelIceRemoteCandidate** remote)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceComponent* target = &instance->components.begin[component - 1];
    if (ZelListBegin(&target->remoteCandidates) == ZelListEnd(&target->remoteCandidates))
        return ZEL_FALSE;
    // The peer marked no default, so its first candidate takes the place and gets the mark; the
    // next call then finds the same one.
    if (target->defaultRemote == NULL)
        SetDefaultRemoteCandidate(target, &ZelListBegin(&target->remoteCandidates)->element);
    ZelIceLocalCandidate* chosen = target->defaultLocal;
    /* A server-reflexive address is only what the peer sees: packets leave through its base. */
    if (chosen != NULL && Kind_(chosen) == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX)
    {
        // The base is a host candidate on the same transport whose address equals the related
        // address of the reflexive one. If none is found, chosen becomes NULL and the call fails
        // below rather than naming an address that no socket has.
        ZelIceLocalCandidate* base = NULL;
        for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(&target->localCandidates);
             n != ZelListEnd(&target->localCandidates) && base == NULL; n = n->next)
            if (Kind_(&n->element) == ZEL_TRANSPORT_ADDRESS_TYPE_HOST && HasSocketAddress_(&n->element.address) &&
                n->element.address.transport == chosen->address.transport &&
                (chosen->address.flags & ZEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS) &&
                ZelSocketAddressEqual(&n->element.address.socketAddress, &chosen->address.relatedAddress))
                base = &n->element;
        chosen = base;
    }
    // The outputs are written after this test, so a caller that gets false finds its pointers
    // unchanged.
    if (chosen == NULL || chosen->state != ZEL_TRANSPORT_ADDRESS_STATE_VALID ||
        !HasSocketAddress_(&target->defaultRemote->address))
        return ZEL_FALSE;
    *local = chosen;
    *remote = target->defaultRemote;
    return ZEL_TRUE;
}

ZelBool CompleteDefaultCandidatesForComponent(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                              ZelIceCandidatePair* pair)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    ZelIceInstanceState* instance = Instance_(handle);
    uint32_t component = static_cast<const ZelIceLocalCandidate*>(pair->localCandidate)->componentId;
    ZelIceComponent* target = &instance->components.begin[component - 1];
    // The valid pair is made from the default candidates, while the checked pair may go through
    // the base of a reflexive one. It needs both defaults; without them, or when it cannot be
    // added, the pair ends as FAILED.
    ZelIceValidPair* valid = target->defaultLocal != NULL && target->defaultRemote != NULL
                                 ? AddValid(stream, handle, target->defaultLocal, target->defaultRemote, pair)
                                 : NULL;
    if (valid == NULL)
    {
        ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_FAILED);
        return ZEL_FALSE;
    }
    // Set before the pair becomes SELECTED, since lookups of the selected addresses go through the
    // selected pair to this field.
    pair->valid = valid;
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, ZelIceGetLogCategory()))
    {
        AddressText_ texts[4];
        ICE_LOG_(ZEL_LOGLEVEL_INFO,
                 "ICE Connectivity established using %s between %s (base %s) and %s (base %s) using transport "
                 "plug-in %s for component %zu of stream %p (instance %zu). (Default candidates; local "
                 "foundation %s, local base foundation %s, local priority 0x%x.)",
                 ZelTransportGetAddressType(valid->remote->transport), AddressTextOf_(&texts[0], valid->local),
                 AddressTextOf_(&texts[1], pair->local), AddressTextOf_(&texts[2], valid->remote),
                 AddressTextOf_(&texts[3], pair->remote), ZelTransportGetPlugInName(valid->local->transport),
                 (size_t)component, (void*)stream, instance->number, ZelIceAddressFoundation(valid->local),
                 ZelIceAddressFoundation(pair->local), (unsigned)valid->local->priority);
    }
    ChangeCheckState(stream, handle, pair, ZEL_ICECHECKSTATE_SELECTED);
    return ZEL_TRUE;
}

/* ---- nomination timer ---- */

ZelBool ZelIceMediaStreamGetNominationWait_(ZelIceMediaStream* stream, const ZelIceInstanceState* instance,
                                            ZelTime* value)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    // With nothing in use the loop below would find no obstacle, so this case is settled first.
    if (instance->componentCountInUse == 0)
        return ZEL_FALSE;
    ZelTime largest = 0;
    ZelBool waiting = ZEL_FALSE;
    for (uint32_t c = 0; c < instance->componentCountInUse; ++c)
    {
        const ZelIceComponentChecks* checks = &instance->components.begin[c].checks;
        // One component without a valid pair is enough to hold the timer back: better pairs are
        // waited for once all of them could work.
        if (checks->validCount == 0)
            return ZEL_FALSE;
        // This component has made its choice, so its round trips no longer lengthen the wait.
        if (checks->nominating != 0 || checks->selectedCount != 0)
            continue;
        waiting = ZEL_TRUE;
        const ZelList<ZelIceValidPair>* list = &checks->validList;
        // After success a pair's check time is its round-trip time. The largest one over the
        // undecided components sets the wait, so a slow path gets its chance too: 20 ms and 80 ms
        // give 80 ms.
        for (const ZelListNode<ZelIceValidPair>* n = ZelListBegin(list); n != ZelListEnd(list); n = n->next)
            if (n->element.pair != NULL && n->element.pair->checkTime > largest)
                largest = n->element.pair->checkTime;
    }
    // Each component is already nominating or selected, so there is nothing left to wait for.
    if (!waiting)
        return ZEL_FALSE;
    *value = ZelIceNominationTimerValue(largest, SessionOf_(stream)->pacingInterval);
    // The time is in nanoseconds and printed as seconds with three decimals: 1250000000 gives 1
    // for the seconds and 250000000 / 1000000 = 250 for the rest, so 1.250.
    ICE_LOG_AS_("MaybeStartNominationTimer", ZEL_LOGLEVEL_DEBUG,
                "All components of stream %p instance %zu have a confirmed check.  Setting nomination timer "
                "to go off in "
                "%lld.%03ld s",
                (void*)stream, instance->number, (long long)(*value / 1000000000),
                (long)(*value % 1000000000 / 1000000));
    return ZEL_TRUE;
}

/* ---- role conflicts ---- */

ZelBool ZelIceMediaStreamApplyRequestRole_(ZelIceMediaStream* stream, ZelIceInstanceState* instance,
                                           const ZelIceCheckRequest* check)
{
    ZelMutexAssertHeld(&SessionOf_(stream)->lock);
    /* Until the peer's description arrives our role is not settled: nothing to conflict with. */
    if (!instance->remoteStateSet)
        return ZEL_TRUE;
    // The tie-breaker decides between two sides that claim the same role. On a refusal our role
    // stays as it was and the caller gets false.
    ZelIceRoleDecision decision = ZelIceCheckRequestResolveRole(check, instance->controlling, instance->tieBreaker);
    if (decision == ZEL_ICEROLE_REFUSE)
        return ZEL_FALSE;
    if (decision == ZEL_ICEROLE_SWITCH)
    {
        // Takes the opposite of what the request claimed: a peer that claims control makes us
        // controlled, one that claims to be controlled makes us control.
        instance->controlling = check->controlling ? 0 : 1;
        ICE_LOG_AS_("ConnectivityCheckMessageReceived", ZEL_LOGLEVEL_DEBUG,
                    "Role conflict: switching to %s role",
                    instance->controlling ? "controlling" : "controlled");
    }
    return ZEL_TRUE;
}

/* ---- remote candidates that arrive while checking ---- */

static ZelBool SameFamily_(const ZelTransportAddress* a, const ZelTransportAddress* b)
{
    // Addresses without an IP and port are of no family here, so two of them are not the same.
    return HasSocketAddress_(a) && HasSocketAddress_(b) && a->socketAddress.family == b->socketAddress.family;
}

/* Pairs a remote candidate with the component's valid host and relayed candidates of its family;
   with update, pairs it already has get their priority again. */
static ZelBool PairRemoteCandidate(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                   ZelIceRemoteCandidate* remote, ZelBool update)
{
    ZelIceInstanceState* instance = Instance_(handle);
    ZelIceComponent* target = &instance->components.begin[remote->componentId - 1];
    for (ZelListNode<ZelIceLocalCandidate>* n = ZelListBegin(&target->localCandidates);
         n != ZelListEnd(&target->localCandidates); n = n->next)
    {
        ZelIceLocalCandidate* local = &n->element;
        int32_t kind = Kind_(local);
        // Reflexive local candidates are left out because the host candidate they stand on makes
        // the pair for the same path.
        if (local->state != ZEL_TRANSPORT_ADDRESS_STATE_VALID || kind == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX ||
            kind == ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX ||
            !TransportsMatch(local->address.transport, remote->address.transport) ||
            !SameFamily_(&local->address, &remote->address))
            continue;
        // The two may be paired already, for instance by a request that came before the candidate
        // was signalled. A second pair would repeat its check, so at most the priority is worked
        // out again.
        ZelIceCandidatePair* existing = FindPair(stream, handle, local, remote);
        if (existing != NULL)
        {
            if (update)
                existing->priority = ComputePairPriority(stream, handle, local, remote);
            continue;
        }
        if (AddCheck(stream, handle, local, remote, ZEL_FALSE, NULL) == NULL)
            return ZEL_FALSE;
        // Pacing belongs to the stream and works for its current instance, so new pairs of an
        // older one do not ask for it. The new pair needs it, because pacing may have ended when
        // nothing was left to send.
        if (stream->current.object == instance && instance->checking == ZEL_ICEPHASE_RUNNING)
            ZelIceMultimediaSessionSetCheckingPacing_(&stream->session, stream, ZEL_TRUE);
    }
    return ZEL_TRUE;
}

static ZelBool SetRemoteAddressesDuringChecking(ZelIceMediaStream* stream, const ZelSharedPtr* handle,
                                                ZelIceComponent* target, uint32_t component,
                                                const ZelVector<ZelTransportAddress>* candidates)
{
    ZelIceInstanceState* instance = Instance_(handle);
    // False when checking has not started and the component merely has candidates already. They
    // are then stored without pairs, and FormInitialCheckLists pairs them later.
    ZelBool checking = instance->checking == ZEL_ICEPHASE_RUNNING;
    const uint32_t needed = ZEL_TRANSPORT_ADDRESS_HAS_FOUNDATION | ZEL_TRANSPORT_ADDRESS_HAS_PRIORITY;
    for (const ZelTransportAddress* a = candidates->begin; a != candidates->end; ++a)
    {
        // Stops at the first incomplete candidate; those ahead of it have been taken in. Here the
        // demand does not depend on the peer's credentials, unlike in
        // SetRemoteAddressesBeforeChecking_.
        if ((a->flags & needed) != needed)
            return ZEL_FALSE;
        ZelIceRemoteCandidate* known =
            HasSocketAddress_(a)
                ? FindRemoteCandidateByAddress(stream, handle, a->transport, &a->socketAddress, component)
                : NULL;
        // An address signalled before: its record is updated and no pair is added. Changes of
        // foundation or priority are logged, because a peer is expected to repeat them unchanged.
        if (known != NULL && !known->learnedFromRequest)
        {
            AddressText_ text;
            const char* name = ZelTransportGetPlugInName(a->transport);
            if (strcmp(ZelIceAddressFoundation(&known->address), ZelIceAddressFoundation(a)) != 0)
                ICE_LOG_(ZEL_LOGLEVEL_WARNING,
                         "Updated ICE remote candidate %s %s changed foundation from %s to %s", name,
                         AddressTextOf_(&text, a), ZelIceAddressFoundation(&known->address),
                         ZelIceAddressFoundation(a));
            if (known->address.priority != a->priority)
                ICE_LOG_(ZEL_LOGLEVEL_WARNING,
                         "Updated ICE remote candidate %s %s changed priority from %u to %u", name,
                         AddressTextOf_(&text, a), (unsigned)known->address.priority, (unsigned)a->priority);
            // Updated in place, because pairs hold a pointer to this very address; a new record
            // would leave them at the old one.
            if (!ZelTransportAddressAssign(&known->address, a))
                return ZEL_FALSE;
            continue;
        }
        if (known != NULL)
        {
            /* A peer-reflexive candidate now signalled: its pairs take the signalled priority. */
            if (!ZelTransportAddressAssign(&known->address, a))
                return ZEL_FALSE;
            // From now on it counts as signalled: it no longer uses up the limit for learned
            // candidates, and later requests do not change its priority.
            known->learnedFromRequest = 0;
            if (checking && !PairRemoteCandidate(stream, handle, known, ZEL_TRUE))
                return ZEL_FALSE;
            continue;
        }
        ZelIceRemoteCandidate candidate;
        ZelSharedPtr self;
        ZelSharedPtrConstructFromWeakPtr(&self, &instance->self);
        ZelBool made = ZelIceRemoteCandidateConstruct(&candidate, a, &self, component) != NULL;
        ZelSharedPtrDestruct(&self);
        if (!made)
            return ZEL_FALSE;
        ZelBool added = ZelListPushBack(&target->remoteCandidates, &candidate);
        ZelIceRemoteCandidateDestruct(&candidate);
        if (!added)
            return ZEL_FALSE;
        // The element in the list, not the temporary: the default pointer and the pairs have to
        // lead to a record that stays.
        ZelIceRemoteCandidate* remote = &target->remoteCandidates.last->element;
        if (target->defaultRemote == NULL && (a->flags & ZEL_TRANSPORT_ADDRESS_SCEL_FLAG))
            SetDefaultRemoteCandidate(target, remote);
        if (checking)
        {
            // FormInitialCheckLists may have cut the count because this component had no
            // candidates then. With 1 in use, a candidate for component 2 raises it to 2. Without
            // that, FindNextCheck would not look at the pairs added below.
            if (component > instance->componentCountInUse)
                instance->componentCountInUse = component;
            if (!PairRemoteCandidate(stream, handle, remote, ZEL_FALSE))
                return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}
