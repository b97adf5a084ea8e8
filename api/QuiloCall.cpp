/*
 * Implements the public call over a client-layer call, as a reference-counted handle to a record
 * that joins the user, the endpoint, the remote participant and the devices. Client events enter
 * through the slots that QuiloCallInstallSlots_ sets; most find their record in the user's call
 * map through Locked_, then change state or tell the application. QuiloCallSetState_ is the
 * centre: entering announces a remote renderer and speaker and attaches local devices, and ending
 * undoes this. Where both are needed, the endpoint is locked first and the record's lock taken
 * second. The record holds its user strongly and its endpoint weakly.
 */
#include "api/QuiloCall.h"

#include "api/QuiloCallMessage.h"
#include "api/QuiloClientLog.h"
#include "api/QuiloEndpoint.h"
#include "api/QuiloParticipant.h"
#include "api/QuiloRoom.h" /* the sink configuration's show, shared with the room */
#include "api/QuiloUser.h"
#include "api/renderers/QuiloRemoteRenderer.h"
#include "Zel/Client/ZelResourceUpdate.h"

#include <new>
#include <string>

namespace
{

// Gives NULL both for a NULL handle and for a handle that QuiloCallDestruct has cleared, so one
// test of the result covers both cases in the public functions.
QuiloCallImpl* Impl_(const QuiloCall* call)
{
    return call != NULL ? static_cast<QuiloCallImpl*>(call->object) : NULL;
}

// The text belongs to the record and is used for log lines; impl must not be NULL, and its id must
// already be constructed.
const char* Id_(const QuiloCallImpl* impl)
{
    return ZelStringCStr(&impl->id);
}

/* The endpoint while it lives, held as its lower layers hold it. */
struct Endpoint_
{
    // Holds a reference only while ok is true; otherwise it must be neither used nor released.
    QuiloEndpoint handle;
    bool ok;
    explicit Endpoint_(QuiloCallImpl* impl)
    {
        // The record has only a weak reference, so this fails once the endpoint is gone. Callers
        // test ok before they touch handle.
        ok = QuiloEndpointLockForCallback_(&handle, &impl->endpoint) != NULL;
    }
    ~Endpoint_()
    {
        // Gives back the reference through the counterpart of the lock function. Where a
        // ZelMutexHold is declared after this object in the same scope, C++ destroys the hold
        // first, so the endpoint is let go only after the call's lock is free.
        if (ok)
            QuiloEndpointReleaseFromCallback_(&handle);
    }
    // A copy would release the one reference a second time in its own destructor.
    Endpoint_(const Endpoint_&) = delete;
    Endpoint_& operator=(const Endpoint_&) = delete;
};

/* The public call of a client call: found in its user's call map, so that an upcall racing the
   call's release never reads a record that is gone. */
struct Locked_
{
    QuiloCall handle;
    // Stays NULL when the user is gone, no client call was given, or the map has no such call;
    // upcalls return early on that.
    QuiloCallImpl* impl = NULL;
    Locked_(void* userSelf, const ZelCall* zelCall)
    {
        ZelSharedPtrConstructDefault(&handle);
        // Held only for the lookup: the user is let go at the end of the constructor, and from
        // then on the reference in handle is what keeps the record alive.
        QuiloUserLocked_ user(userSelf);
        if (user.impl != NULL && zelCall != NULL && QuiloUserFindCall_(&user.handle, zelCall, &handle))
        {
            // Counts this upcall in with the users' releases. It happens only when a call was
            // found, and the destructor uses impl to tell whether a matching leave is due.
            QuiloReleasesEnter_(QuiloUserReleases_());
            impl = Impl_(&handle);
        }
    }
    /* The application may let go of the call inside the upcall, and the call may hold its user's
       last reference: the call, and the user with it, then go on the users' release thread, never
       under the client user's own upcall. */
    ~Locked_()
    {
        // The handle itself is passed on, so on this path it is not destructed here; the empty
        // handle of a failed lookup has nothing to defer and goes at once.
        if (impl != NULL)
            QuiloReleasesLeave_(QuiloUserReleases_(), &handle);
        else
            ZelSharedPtrDestruct(&handle);
    }
    Locked_(const Locked_&) = delete;
    Locked_& operator=(const Locked_&) = delete;
};

/* The public participant a client participant carries, locked. */
bool PublicOf_(const ZelRemoteParticipant* remote, QuiloParticipant* out)
{
    // On true, out holds a reference that the caller must destruct.
    return QuiloParticipantConstructFromRemote_(out, remote, NULL) != ZEL_FALSE;
}

/* The id the call is known by: its session's, else its far end's. */
bool CopyId_(const ZelCall* zelCall, ZelString* id)
{
    // The client call's object is read without a test, so the caller must have checked it. An
    // empty session id counts as no id and falls through to the contact; false means that neither
    // source gave text, and the call cannot be built.
    ZelCallImpl* client = ZelCallGetImpl(zelCall);
    if (client->session != NULL && client->session->table->GetId(client->session, id, ZEL_TRUE) &&
        ZelStringLength(id) != 0)
        return true;
    const ZelContact* contact = ZelCallGetId(zelCall);
    return contact != NULL && ZelStringAssign(id, &contact->id) != NULL && ZelStringLength(id) != 0;
}

// The deleter of the shared handle, run when the last strong reference goes. It also runs for a
// record whose construction failed, where QuiloCallImplDestruct sees constructed as 0 and returns
// at once.
void Delete_(void* object, ZelAllocator* allocator)
{
    QuiloCallImpl* impl = static_cast<QuiloCallImpl*>(object);
    QuiloCallImplDestruct(impl);
    // The record was made by placement new, so its C++ destructor must be called by hand, after
    // the C-style teardown and before the memory is returned with the size it was allocated with.
    impl->~QuiloCallImpl();
    ZelAllocatorDeallocate(allocator, impl, sizeof(QuiloCallImpl));
}

// Indexed by the end reason, so the order must follow the reason values: reason 3 logs
// ParticipantBusy. Each entry takes a pointer and a string, in that order. The range test in
// QuiloCallOnEndedCallback has to change together with the number of entries.
const char* const kEndReasons_[] = {
    "QuiloCallOnEndedCallback QUILO_CALLENDREASON_Ended %p %s",
    "QuiloCallOnEndedCallback QUILO_CALLENDREASON_ConnectionFailed %p %s",
    "QuiloCallOnEndedCallback QUILO_CALLENDREASON_ConnectionLost %p %s",
    "QuiloCallOnEndedCallback QUILO_CALLENDREASON_ParticipantBusy %p %s",
    "QuiloCallOnEndedCallback QUILO_CALLENDREASON_ParticipantRejected %p %s",
    "QuiloCallOnEndedCallback QUILO_CALLENDREASON_ParticipantEnded %p %s",
    "QuiloCallOnEndedCallback QUILO_CALLENDREASON_MiscError %p %s",
};

/* Under the lock: the renderer and speaker leave the endpoint and the call. */
void Withdraw_(QuiloCallImpl* impl, QuiloEndpoint* endpoint, const QuiloCall* call)
{
    // With the endpoint gone there is nobody to tell, but the record's own handles are still
    // cleared. The endpoint is told first because it is given those very handles. The record's
    // destructor passes NULL for call, as no strong handle exists by then.
    if (endpoint != NULL)
    {
        QuiloEndpointOnRemoteRendererRemoved_(endpoint, &impl->remoteRenderer, &impl->user, call, NULL);
        QuiloEndpointOnRemoteSpeakerRemoved_(endpoint, &impl->remoteSpeaker, &impl->user, call, NULL);
    }
    ZelSharedPtrClear(&impl->remoteRenderer);
    ZelSharedPtrClear(&impl->remoteSpeaker);
}

// These overloads do nothing, and the type of the slot they are assigned to selects the one that
// fits. A change to a slot's signature therefore shows up as a build error in
// QuiloCallInstallSlots_.
void QuiloCallEmptyCallback_(ZelClientUser*, void*) {}
void QuiloCallEmptyCallback_(ZelClientUser*, const ZelSharedPtr*, const ZelLocalSource*,
                             const ZelShowParameters*, void*)
{
}
void QuiloCallEmptyCallback_(ZelClientUser*, const ZelSharedPtr*, const ZelLocalSource*, void*) {}

// Shared body of the three source events. It runs apply on the public participant linked to the
// remote one, and keeps the call referenced until apply has returned. If the call or the
// participant cannot be found, the event is dropped.
template <typename Apply>
void WithPeerParticipant_(void* userSelf, const ZelCall* zelCall, const ZelRemoteParticipant* remote,
                          Apply apply)
{
    Locked_ locked(userSelf, zelCall);
    if (locked.impl == NULL)
        return;
    QuiloParticipant participant;
    if (!PublicOf_(remote, &participant))
        return;
    apply(&participant);
    // Released before locked goes out of scope, so the participant's reference is dropped while
    // the call is still held.
    ZelSharedPtrDestruct(&participant);
}

void QuiloCallSourceAddedCallback_(ZelClientUser*, const ZelSharedPtr* zelCall, const ZelRemoteParticipant* remote,
                  const ZelRemoteSource* source, void* userSelf)
{
    // The lambda captures only the source pointer, which is enough because apply runs before this
    // callback returns.
    WithPeerParticipant_(userSelf, zelCall, remote,
                         [source](QuiloParticipant* p) { QuiloParticipantAddRemoteSource(p, source); });
}

void QuiloCallSourceUpdatedCallback_(ZelClientUser*, const ZelSharedPtr* zelCall, const ZelRemoteParticipant* remote,
                    const ZelRemoteSource* source, void* userSelf)
{
    WithPeerParticipant_(userSelf, zelCall, remote,
                         [source](QuiloParticipant* p) { QuiloParticipantUpdateRemoteSource(p, source); });
}

void QuiloCallSourceRemovedCallback_(ZelClientUser*, const ZelSharedPtr* zelCall, const ZelRemoteParticipant* remote,
                    const ZelRemoteSource* source, void* userSelf)
{
    WithPeerParticipant_(userSelf, zelCall, remote,
                         [source](QuiloParticipant* p) { QuiloParticipantRemoveRemoteSource(p, source); });
}

/* The media path: the source's participant alone decides, the call is not looked up per frame. */
void QuiloCallMediaReceivedCallback_(ZelClientUser*, const ZelSharedPtr*, const ZelRemoteSource* source,
                    const ZelSharedPtr* frame, void*)
{
    // The user argument is ignored and no Locked_ is made, which spares each frame the map lookup
    // and its release accounting. The participant reference taken here keeps it alive while it
    // handles the frame.
    QuiloParticipant participant;
    if (source == NULL || !PublicOf_(ZelRemoteSourceGetParticipant(source), &participant))
        return;
    QuiloParticipantMediaReceived(&participant, source, frame);
    ZelSharedPtrDestruct(&participant);
}

// Brings the answer into QuiloCallOnInitiatedCallback, which enters the call. The application's
// own onInitiated is called later, from the peer-created event.
void Answered_(ZelClientUser* user, const ZelSharedPtr* zelCall, void* userSelf)
{
    QuiloCallOnInitiatedCallback(user, zelCall, userSelf);
}

void Ended_(ZelClientUser* user, const ZelSharedPtr* zelCall, int32_t reason, void* userSelf)
{
    QuiloCallOnEndedCallback(user, zelCall, reason, userSelf);
}

void PeerCreated_(ZelClientUser* user, const ZelSharedPtr* zelCall, const ZelRemoteParticipant* peer,
                  void* userSelf)
{
    QuiloCallPeerCreatedCallback(user, zelCall, peer, userSelf);
}

void PeerDestroyed_(ZelClientUser* user, const ZelSharedPtr* zelCall, const ZelRemoteParticipant* peer,
                    void* userSelf)
{
    QuiloCallPeerDestroyedCallback(user, zelCall, peer, userSelf);
}

} // namespace

// Fills the call-related slots of a client user's table and leaves its other fields alone,
// userData included. The handlers receive that userData as userSelf and look the call up through
// it, so it must identify the public user before events arrive.
void QuiloCallInstallSlots_(ZelClientUserCallbacks* callbacks)
{
    callbacks->CallAnswered = Answered_;
    callbacks->CallEnded = Ended_;
    callbacks->CallWatchdogExpired = NULL;
    callbacks->PeerCreated = PeerCreated_;
    // The slot's type chooses the overload here and for the two local source slots below.
    callbacks->PeerReserved = QuiloCallEmptyCallback_;
    callbacks->PeerDestroyed = PeerDestroyed_;
    callbacks->LocalSourceShown = QuiloCallEmptyCallback_;
    callbacks->LocalSourceHidden = QuiloCallEmptyCallback_;
    callbacks->PeerSourceAdded = QuiloCallSourceAddedCallback_;
    callbacks->PeerSourceUpdated = QuiloCallSourceUpdatedCallback_;
    callbacks->PeerSourceRemoved = QuiloCallSourceRemovedCallback_;
    callbacks->PeerMediaReceived = QuiloCallMediaReceivedCallback_;
}

/* ---- construction ---- */

QuiloCall* QuiloCallHandleConstruct_(QuiloCall* call, ZelAllocator* allocator)
{
    // Makes the handle and an empty record; QuiloCallImplConstruct fills it in. The two steps are
    // separate because the record needs the finished handle to derive its weak self reference.
    void* memory = ZelAllocatorAllocate(allocator, sizeof(QuiloCallImpl));
    if (memory == NULL)
        return NULL;
    QuiloCallImpl* impl = new (memory) QuiloCallImpl();
    // Marks the record as not filled in, so that dropping the handle at this stage only frees
    // memory instead of destructing members that were never constructed.
    impl->constructed = 0;
    if (ZelSharedPtrConstruct(call, impl, Delete_, allocator) == NULL)
    {
        // No handle took ownership, so the deleter will not run and the record is undone by hand.
        impl->~QuiloCallImpl();
        ZelAllocatorDeallocate(allocator, memory, sizeof(QuiloCallImpl));
        return NULL;
    }
    return call;
}

/* The client call's resources changed: the endpoint re-plans its local video sources. */
static void QuiloCallVideoSourcesReconfigureCallback_(const ZelCall*, void* data)
{
    // The data is the address of the record's own weak endpoint reference, not a copy, so this
    // callback has to be removed before the record goes; QuiloCallImplDestruct does that first.
    QuiloEndpointReconfigureLocalVideoSourcesOf_(static_cast<const ZelWeakPtr*>(data));
}

// Fills in the record behind an existing handle. createToken must already be constructed, because
// the teardown destructs it. A NULL return leaves constructed at 0 and nothing else to undo, since
// the checks that can fail come before the other members are built.
QuiloCallImpl* QuiloCallImplConstructFromZelCallAfterSharedPtr(QuiloCallImpl* impl, QuiloCall* call,
                                                               QuiloUser* user, const ZelCall* zelCall,
                                                               ZelAllocator* allocator)
{
    if (user == NULL || user->object == NULL || zelCall == NULL || zelCall->object == NULL)
        return NULL;
    ZelStringConstructDefault(&impl->id, allocator);
    if (!CopyId_(zelCall, &impl->id))
    {
        ZelStringDestruct(&impl->id);
        return NULL;
    }
    // A weak reference, since a strong one would make the record keep itself alive for good.
    ZelWeakPtrConstructFromSharedPtr(&impl->self, call);
    impl->allocator = allocator;
    impl->userData = NULL;
    // Strong, so the user outlives its calls, whereas the endpoint below is held weakly and a call
    // alone does not keep it running.
    ZelSharedPtrConstructCopy(&impl->user, user);
    QuiloUserImpl* owner = static_cast<QuiloUserImpl*>(user->object);
    ZelWeakPtrConstructFromSharedPtr(&impl->endpoint, &owner->endpoint);
    impl->onInitiated = NULL;
    impl->onEnded = NULL;
    impl->onSetSubject = NULL;
    impl->onMessageReceived = NULL;
    impl->onMessageAcknowledged = NULL;
    impl->onMessageRead = NULL;
    impl->onMessageTypingIndication = NULL;
    // The record takes its own reference to the client call, so the caller may drop its handle
    // after construction, as QuiloCallConstruct does.
    ZelSharedPtrConstructCopy(&impl->zelCall, zelCall);
    ZelCallSetEncoderConfigurationCallback(&impl->zelCall, QuiloCallEncoderConfigurationCallback_, NULL);
    ZelCallSetVideoSourcesReconfigureCallback(&impl->zelCall, QuiloCallVideoSourcesReconfigureCallback_,
                                              &impl->endpoint);
    /* The peer sends a camera only once asked, with the size the resource manager gives its sink. */
    ZelCallSetVideoSinkConfigChangedCallback(&impl->zelCall, QuiloCallVideoSinkConfigChangedCallback, NULL);
    // lock guards the state, media flag, participant, subject, and renderer and speaker handles;
    // sourceCountLock guards staticSourceCount.
    ZelMutexConstruct(&impl->lock);
    ZelMutexConstruct(&impl->sourceCountLock);
    impl->hasParticipant = 0;
    ZelSharedPtrConstructDefault(&impl->participant);
    impl->state = QUILO_CALL_Calling;
    impl->mediaEnabled = 0;
    impl->endReported = 0;
    ZelStringConstructDefault(&impl->subject, allocator);
    impl->staticSourceCount = 0;
    ZelSharedPtrConstructDefault(&impl->remoteRenderer);
    ZelSharedPtrConstructDefault(&impl->remoteSpeaker);
    for (ZelVector<ZelSharedPtr>* list :
         {&impl->localCameras, &impl->localMicrophones, &impl->localSpeakers, &impl->localRenderers,
          &impl->localWindowShares, &impl->localMonitors})
        ZelVectorConstructDefault(list, allocator);
    // Set before the user learns of the call: from the next line on an upcall may find the record
    // in the map, so every member has to be in place by then.
    impl->constructed = 1;
    QuiloUserOnCallAdded(user, &impl->self, &impl->id);
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallConstruct %p %s", static_cast<void*>(impl), Id_(impl));
    return impl;
}

QuiloCallImpl* QuiloCallImplConstruct(QuiloCallImpl* impl, QuiloCall* call, QuiloUser* user, const ZelCall* zelCall,
                                      const ZelString* createToken, ZelAllocator* allocator)
{
    // A call made from a client call has no token and gets a default string, so createToken can be
    // destructed in either case.
    bool ok = (createToken != NULL ? ZelStringConstructCopy(&impl->createToken, createToken)
                                   : ZelStringConstructDefault(&impl->createToken, allocator)) != NULL;
    // After a failed copy the string is made valid again, because the failure path below destructs
    // it.
    if (!ok)
        ZelStringConstructDefault(&impl->createToken, allocator);
    if (ok && QuiloCallImplConstructFromZelCallAfterSharedPtr(impl, call, user, zelCall, allocator) != NULL)
        return impl;
    // The token is released by hand because the deleter skips the teardown of a record that never
    // reached constructed.
    ZelStringDestruct(&impl->createToken);
    /* The handle's deleter gives the record back. */
    ZelSharedPtrDestruct(call);
    return NULL;
}

QuiloCall* QuiloCallConstructFromZelCall(QuiloCall* call, QuiloUser* user, const ZelCall* zelCall,
                                         ZelAllocator* allocator)
{
    if (QuiloCallHandleConstruct_(call, allocator) == NULL)
        return NULL;
    return QuiloCallImplConstruct(Impl_(call), call, user, zelCall, NULL, allocator) != NULL ? call : NULL;
}

// Builds the client call first, wraps it in a public call, and sends it last. On failure the
// handle owns nothing and NULL is returned.
QuiloCall* QuiloCallConstruct(QuiloCall* call, QuiloUser* user, const ZelString* calleeId,
                              const ZelString* createToken, ZelAllocator* allocator)
{
    if (user == NULL || user->object == NULL || calleeId == NULL)
        return NULL;
    ZelCall zelCall;
    ZelSharedPtrConstructDefault(&zelCall);
    if (ZelCallConstruct(&zelCall, QuiloUserGetClientUser_(user), ZelStringCStr(calleeId), NULL, ZEL_TRUE,
                         NULL, NULL, allocator) == NULL)
        return NULL;
    if (QuiloCallHandleConstruct_(call, allocator) == NULL)
    {
        ZelSharedPtrDestruct(&zelCall);
        return NULL;
    }
    QuiloCallImpl* impl = Impl_(call);
    if (QuiloCallImplConstruct(impl, call, user, &zelCall, createToken, allocator) == NULL)
    {
        /* A call built but never sent still has a session to close. */
        ZelCallHangUp(&zelCall);
        ZelSharedPtrDestruct(&zelCall);
        return NULL;
    }
    // Drops the local reference; the record holds its own, which the next line uses.
    ZelSharedPtrDestruct(&zelCall);
    // Sent only now that the record is in the user's map, so the first events of the session can
    // find it.
    ZelCallInitiate(&impl->zelCall);
    return call;
}

// Undoes the construction in an order that cuts off new events first, then media and
// announcements, then the session, and releases the members last. It runs from the deleter, when
// no strong handle to the call remains.
void QuiloCallImplDestruct(QuiloCallImpl* impl)
{
    if (!impl->constructed)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallDestruct %p %s", static_cast<void*>(impl), Id_(impl));
    /* The client call may outlive this record: its later events must not reach the endpoint reference
       released below. */
    ZelCallSetVideoSourcesReconfigureCallback(&impl->zelCall, NULL, NULL);
    // Takes the call out of the user's map, so later upcalls no longer find it. It needs the user,
    // self and id, which are therefore destructed further down.
    QuiloUserOnCallRemoved_(&impl->user, &impl->self, &impl->id);
    /* A call let go while Entered takes its renderer and speaker back from the endpoint, and a call
       not ended yet closes its session: nothing stays announced or open for a call that is gone. */
    {
        // The endpoint may already be gone. Devices are still detached then, and Withdraw_ gets
        // NULL and only clears the handles.
        Endpoint_ endpoint(impl);
        ZelMutexHold hold(&impl->lock);
        if (impl->mediaEnabled)
            QuiloCallAttachLocalDevices_(impl, ZEL_FALSE);
        impl->mediaEnabled = 0;
        if (impl->state == QUILO_CALL_Entered)
            Withdraw_(impl, endpoint.ok ? &endpoint.handle : NULL, NULL);
    }
    // A call that has ended has had its session closed or is having it closed, so only other
    // states hang up here.
    if (impl->state != QUILO_CALL_Ended)
        ZelCallHangUp(&impl->zelCall);
    for (ZelVector<ZelSharedPtr>* list :
         {&impl->localCameras, &impl->localMicrophones, &impl->localSpeakers, &impl->localRenderers,
          &impl->localWindowShares, &impl->localMonitors})
        ZelVectorDestruct(list);
    ZelStringDestruct(&impl->subject);
    ZelSharedPtrDestruct(&impl->remoteRenderer);
    ZelSharedPtrDestruct(&impl->remoteSpeaker);
    ZelMutexDestruct(&impl->sourceCountLock);
    ZelMutexDestruct(&impl->lock);
    // Stopped before the reference is dropped, since the participant's audio-level thread holds a
    // reference of its own and would otherwise keep it alive.
    if (impl->hasParticipant)
        QuiloParticipantStopMedia_(&impl->participant);
    ZelSharedPtrDestruct(&impl->participant);
    ZelSharedPtrDestruct(&impl->zelCall);
    ZelWeakPtrDestruct(&impl->endpoint);
    // Goes through the user's own release function instead of a plain destruct, because this may
    // be the last reference to the user.
    QuiloUserReleaseHeld_(&impl->user);
    ZelWeakPtrDestruct(&impl->self);
    ZelStringDestruct(&impl->id);
    ZelStringDestruct(&impl->createToken);
    impl->constructed = 0;
}

void QuiloCallDestruct(QuiloCall* call)
{
    if (call != NULL)
        ZelSharedPtrClear(call); /* a later call on the handle finds no object */
}

/* ---- accessors ---- */

const ZelString* QuiloCallGetId(const QuiloCall* call)
{
    // The result points into the record, so it is valid only while the caller holds the call. The
    // accessors below follow the same rule and also give NULL for an empty handle.
    QuiloCallImpl* impl = Impl_(call);
    return impl != NULL ? &impl->id : NULL;
}

const QuiloUser* QuiloCallGetUser(const QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    return impl != NULL ? &impl->user : NULL;
}

void QuiloCallSetUserData(QuiloCall* call, void* userData)
{
    // Stored without taking the lock; the getter reads the value back with an atomic load.
    if (QuiloCallImpl* impl = Impl_(call))
        impl->userData = userData;
}

void* QuiloCallGetUserData(const QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    return impl != NULL ? impl->userData.load() : NULL;
}

const ZelString* QuiloCallGetCreateToken(const QuiloCall* call)
{
    // For a live call this is never NULL; a call made without a token gives the
    // default-constructed string.
    QuiloCallImpl* impl = Impl_(call);
    return impl != NULL ? &impl->createToken : NULL;
}

const ZelCall* QuiloCallGetZelCall(const QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    return impl != NULL ? &impl->zelCall : NULL;
}

const ZelWeakPtr* QuiloCallGetWeak_(const QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    return impl != NULL ? &impl->self : NULL;
}

const ZelWeakPtr* QuiloCallGetSelfWeak_(const QuiloCall* call)
{
    return QuiloCallGetWeak_(call);
}

const ZelWeakPtr* QuiloCallGetEndpointWeak_(const QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    return impl != NULL ? &impl->endpoint : NULL;
}

const ZelWeakPtr* QuiloCallGetUserWeak_(const QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    return impl != NULL ? QuiloUserGetWeakRef_(&impl->user) : NULL;
}

// Reads the state under the lock. The handle must hold a call, as impl is not tested here.
QuiloCallState QuiloCallGetState_(const QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    ZelMutexHold hold(&impl->lock);
    return impl->state;
}

/* ---- state ---- */

ZelBool QuiloCallSetState_(QuiloCall* call, QuiloCallState state)
{
    // Returns false, with the state unchanged, when the endpoint is gone or the renderer and
    // speaker cannot both be built. It takes the call's lock itself, so callers release theirs
    // first.
    QuiloCallImpl* impl = Impl_(call);
    Endpoint_ endpoint(impl);
    if (!endpoint.ok)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    switch (state)
    {
    case QUILO_CALL_Entered:
    {
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallSetState_ QUILO_CALL_Entered %p %s",
                         static_cast<void*>(impl), Id_(impl));
        /* Entering again would announce a second pair and orphan the first. */
        if (impl->state == QUILO_CALL_Entered)
            break;
        QuiloRemoteRenderer renderer;
        QuiloRemoteSpeaker speaker;
        ZelSharedPtrConstructDefault(&renderer);
        ZelSharedPtrConstructDefault(&speaker);
        bool built = QuiloRemoteRendererConstructInCall(&renderer, call, impl->allocator) != NULL;
        // A failed construct does not leave a handle to rely on, so it is set back to empty before
        // the common cleanup destructs it.
        if (!built)
            ZelSharedPtrConstructDefault(&renderer);
        else if (QuiloRemoteSpeakerConstructInCall(&speaker, call, impl->allocator) == NULL)
        {
            ZelSharedPtrConstructDefault(&speaker);
            built = false;
        }
        // Both objects must exist before either is announced; if only the speaker fails, the
        // finished renderer is dropped too, so the endpoint never learns of half a pair.
        if (!built)
        {
            ZelSharedPtrDestruct(&renderer);
            ZelSharedPtrDestruct(&speaker);
            return ZEL_FALSE;
        }
        // The swap moves the new objects into the record and whatever it held into the locals,
        // which are destructed right after.
        ZelSharedPtrSwap(&impl->remoteRenderer, &renderer);
        ZelSharedPtrSwap(&impl->remoteSpeaker, &speaker);
        ZelSharedPtrDestruct(&renderer);
        ZelSharedPtrDestruct(&speaker);
        // Announced only once the record holds them, since the endpoint is given the record's own
        // handles. Withdraw_ later removes the pair through the same members.
        QuiloEndpointOnRemoteRendererAdded_(&endpoint.handle, &impl->remoteRenderer, &impl->user, call, NULL);
        QuiloEndpointOnRemoteSpeakerAdded_(&endpoint.handle, &impl->remoteSpeaker, &impl->user, call, NULL);
        impl->state = QUILO_CALL_Entered;
        impl->mediaEnabled = 1;
        QuiloCallAttachLocalDevices_(impl, ZEL_TRUE);
        break;
    }
    case QUILO_CALL_Ended:
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallSetState_ QUILO_CALL_Ended %p %s",
                         static_cast<void*>(impl), Id_(impl));
        // Devices are detached before the renderer and speaker are withdrawn. Clearing the flag
        // makes a second ending skip this step.
        if (impl->mediaEnabled)
        {
            QuiloCallAttachLocalDevices_(impl, ZEL_FALSE);
            impl->mediaEnabled = 0;
        }
        // Only an entered call has announced anything; one that ends while still calling has
        // nothing to withdraw.
        if (impl->state == QUILO_CALL_Entered)
            Withdraw_(impl, &endpoint.handle, call);
        impl->state = QUILO_CALL_Ended;
        break;
    case QUILO_CALL_Calling:
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallSetState_ QUILO_CALL_Calling %p %s",
                         static_cast<void*>(impl), Id_(impl));
        // Calling is the state set at construction, so this request is only logged and never moves
        // a call back.
        break;
    default:
        break;
    }
    return ZEL_TRUE;
}

/* ---- control ---- */

ZelBool QuiloCallEnableMedia(QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return ZEL_FALSE;
    Endpoint_ endpoint(impl);
    if (!endpoint.ok)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    if (impl->mediaEnabled)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallEnableMedia %p %s", static_cast<void*>(impl), Id_(impl));
    QuiloCallAttachLocalDevices_(impl, ZEL_TRUE);
    impl->mediaEnabled = 1;
    return ZEL_TRUE;
}

void QuiloCallDisableMedia(QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return;
    Endpoint_ endpoint(impl);
    if (!endpoint.ok)
        return;
    ZelMutexHold hold(&impl->lock);
    if (!impl->mediaEnabled)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallDisableMedia %p %s", static_cast<void*>(impl), Id_(impl));
    // The flag and the devices change under one hold of the lock, so others that take the lock
    // never see them disagree.
    impl->mediaEnabled = 0;
    QuiloCallAttachLocalDevices_(impl, ZEL_FALSE);
}

ZelBool QuiloCallInitiate(QuiloCall* call, QuiloCallOnInitiated onInitiated, QuiloCallOnEnded onEnded)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return ZEL_FALSE;
    // The call was already sent when it was constructed; this only stores the callbacks and turns
    // media on. The result of enabling media is ignored, so true means that the call exists, not
    // that devices are attached.
    impl->onInitiated = onInitiated;
    impl->onEnded = onEnded;
    QuiloCallEnableMedia(call);
    return ZEL_TRUE;
}

ZelBool QuiloCallAccept(QuiloCall* call, QuiloCallOnInitiated onInitiated, QuiloCallOnEnded onEnded)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return ZEL_FALSE;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallAccept %p %s", static_cast<void*>(impl), Id_(impl));
    // Stored before the call is entered and accepted, so events that follow from the answer find
    // them in place.
    impl->onInitiated = onInitiated;
    impl->onEnded = onEnded;
    /* Entering shares the call's devices, which register on its media connections: an answer from
       inside the offer's report comes before the offer has started them. */
    ZelCallStartOfferedMedia(&impl->zelCall);
    QuiloCallSetState_(call, QUILO_CALL_Entered);
    // After a successful entry media is already on and this does nothing. It matters when the
    // renderer or speaker could not be built: the devices are then attached all the same.
    QuiloCallEnableMedia(call);
    return ZelCallAccept(&impl->zelCall);
}

void QuiloCallReject(QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallReject %p %s", static_cast<void*>(impl), Id_(impl));
    // Ends the public side first, so devices and announcements are gone before the rejection is
    // sent.
    QuiloCallSetState_(call, QUILO_CALL_Ended);
    ZelCallReject(&impl->zelCall);
}

void QuiloCallHangUp(QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallHangUp %p %s", static_cast<void*>(impl), Id_(impl));
    QuiloCallSetState_(call, QUILO_CALL_Ended);
    /* The endpoint may be gone, which leaves the state alone: the call still ends. */
    {
        // QuiloCallSetState_ has released the lock again, so it can be taken here. When the state
        // was already set, the assignment repeats it harmlessly.
        ZelMutexHold hold(&impl->lock);
        impl->state = QUILO_CALL_Ended;
    }
    // Called with the lock free, since closing the session may lead to an end event that needs it.
    ZelCallHangUp(&impl->zelCall);
}

/* ---- peer, renderers, speakers ---- */

ZelBool QuiloCallGetParticipants(QuiloCall* call, ZelVector_QuiloParticipant* participants)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL || participants == NULL)
        return ZEL_FALSE;
    // Appends to the caller's vector, which must be constructed and is not cleared first. False
    // means there is no peer yet, the peer has gone, or the append failed.
    ZelMutexHold hold(&impl->lock);
    if (!impl->hasParticipant)
        return ZEL_FALSE;
    return ZelVectorPushBack(reinterpret_cast<ZelVector<ZelSharedPtr>*>(participants), &impl->participant);
}

ZelBool QuiloCallGetRemoteRenderers(QuiloCall* call, ZelVector_QuiloRemoteRenderer* renderers)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL || renderers == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    // The renderer handle is filled only while the call is entered; in other states an empty
    // handle would be appended. The speaker getter below follows the same rule.
    if (impl->state != QUILO_CALL_Entered)
        return ZEL_FALSE;
    return ZelVectorPushBack(reinterpret_cast<ZelVector<ZelSharedPtr>*>(renderers), &impl->remoteRenderer);
}

ZelBool QuiloCallGetRemoteSpeakers(QuiloCall* call, ZelVector_QuiloRemoteSpeaker* speakers)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL || speakers == NULL)
        return ZEL_FALSE;
    ZelMutexHold hold(&impl->lock);
    if (impl->state != QUILO_CALL_Entered)
        return ZEL_FALSE;
    return ZelVectorPushBack(reinterpret_cast<ZelVector<ZelSharedPtr>*>(speakers), &impl->remoteSpeaker);
}

/* ---- subject and chat ---- */

ZelBool QuiloCallRegisterSubjectEventListener(QuiloCall* call, QuiloCallOnSetSubject onSetSubject)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return ZEL_FALSE;
    // Replaces the earlier listener; NULL switches the report off, since the pointer is tested
    // before it is called.
    impl->onSetSubject = onSetSubject;
    return ZEL_TRUE;
}

ZelBool QuiloCallRegisterMessageEventListener(QuiloCall* call, QuiloCallOnMessageReceived onMessageReceived,
                                              QuiloCallOnMessageAcknowledged onMessageAcknowledged,
                                              QuiloCallOnMessageRead onMessageRead,
                                              QuiloCallOnMessageTypingIndication onMessageTypingIndication)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return ZEL_FALSE;
    // Replaces all four listeners together, so a caller that wants to change one must pass the
    // other three again.
    impl->onMessageReceived = onMessageReceived;
    impl->onMessageAcknowledged = onMessageAcknowledged;
    impl->onMessageRead = onMessageRead;
    impl->onMessageTypingIndication = onMessageTypingIndication;
    return ZEL_TRUE;
}

ZelBool QuiloCallSetSubject(QuiloCall*, const char*)
{
    // Setting a subject is not supported: nothing is stored or sent, and false tells the caller
    // so.
    return ZEL_FALSE;
}

const char* QuiloCallGetSubject(QuiloCall* call)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return NULL;
    ZelMutexHold hold(&impl->lock);
    return ZelStringCStr(&impl->subject);
}

/* The client call has no chat of its own: nothing can be sent, which the caller is told. */
ZelBool QuiloCallSendMessage(QuiloCall* call, const char*)
{
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_WARNING, "QuiloCallSendMessage %p: a call carries no messages",
                     static_cast<void*>(Impl_(call)));
    return ZEL_FALSE;
}

void QuiloCallPeerSubjectChangedCallback(ZelClientUser* clientUser, const ZelCall* zelCall,
                                         const char* subject)
{
    // This event has no userSelf argument, so the public user is taken from the client user's
    // callback table instead.
    Locked_ locked(clientUser != NULL ? clientUser->callbacks.userData : NULL, zelCall);
    QuiloCallImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    {
        // The lock covers only the stored text and is free again before the listener runs, so the
        // listener may call functions that take it, such as QuiloCallGetSubject.
        ZelMutexHold hold(&impl->lock);
        ZelStringAssignCStr(&impl->subject, subject != NULL ? subject : "");
    }
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallPeerSubjectChangedCallback %p %s", static_cast<void*>(impl),
                     Id_(impl));
    // The pointer is copied once, so the test and the call use the same value even if the listener
    // is replaced meanwhile.
    if (QuiloCallOnSetSubject onSetSubject = impl->onSetSubject)
        onSetSubject(&locked.handle, subject != NULL ? subject : "");
}

void QuiloCallPeerReceiveMessageCallback(ZelClientUser* clientUser, const ZelCall* zelCall,
                                         const ZelChatMessage* message)
{
    Locked_ locked(clientUser != NULL ? clientUser->callbacks.userData : NULL, zelCall);
    QuiloCallImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallPeerReceiveMessageCallback %p %s", static_cast<void*>(impl),
                     Id_(impl));
    /* The client layer hands its shared message handle under the signaling layer's name. */
    QuiloChatMessage chatMessage;
    if (QuiloCallMessageConstructChatMessage_(&chatMessage, reinterpret_cast<const ZelSharedPtr*>(message),
                                              impl->allocator) == NULL)
        return;
    QuiloParticipant participant;
    ZelSharedPtrConstructDefault(&participant);
    {
        // Takes a reference under the lock and uses it after the lock is released, so the
        // participant stays valid during the listener even if the peer leaves. Without a peer the
        // listener gets NULL.
        ZelMutexHold hold(&impl->lock);
        if (impl->hasParticipant)
            ZelSharedPtrAssign(&participant, &impl->participant);
    }
    if (QuiloCallOnMessageReceived onMessageReceived = impl->onMessageReceived)
        onMessageReceived(&locked.handle, participant.object != NULL ? &participant : NULL, &chatMessage);
    ZelSharedPtrDestruct(&participant);
    QuiloChatMessageDestruct(&chatMessage);
}

/* ---- client-layer events ---- */

void QuiloCallVideoSinkConfigChangedCallback(const ZelCall* zelCall, void*, const void* value)
{
    // Works from the client call alone: no public record is looked up and the data argument is not
    // used.
    const ZelVideoSinkConfiguration* configuration = static_cast<const ZelVideoSinkConfiguration*>(value);
    ZelSourceShowParameters show;
    /* A call has no dynamic generations: only the peer's own sources are shown. */
    if (configuration == NULL || configuration->kind != 1 || !QuiloVideoSinkShowParameters_(configuration, &show))
        return;
    ZelRemoteParticipant peer;
    if (ZelCallGetPeer(zelCall, &peer) == NULL)
        return;
    ZelVector_ZelRemoteSource sources;
    // The vector holds the source handles that s walks through, so it is destructed only after the
    // loop, and the peer after it.
    ZelVectorConstructDefault(&sources, ZelAllocatorGetDefault());
    if (ZelRemoteParticipantGetSources(&peer, &sources))
        for (const ZelRemoteSource* s = sources.begin; s != sources.end; ++s)
            if (ZelStringEqual(ZelRemoteSourceGetId(s), &configuration->sinkId))
            {
                // The first source whose id equals the sink id is shown and the search stops; if
                // none matches, the change is ignored.
                QuiloShowStaticVideoSink_(s, &show, configuration);
                break;
            }
    ZelVectorDestruct(&sources);
    ZelSharedPtrDestruct(&peer);
}

void QuiloCallOnInitiatedCallback(ZelClientUser*, const ZelCall* zelCall, void* userSelf)
{
    Locked_ locked(userSelf, zelCall);
    QuiloCallImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallOnInitiatedCallback %p %s", static_cast<void*>(impl),
                     Id_(impl));
    {
        ZelMutexHold hold(&impl->sourceCountLock);
        // The count starts again at zero before the call is entered, so sources counted earlier do
        // not carry over.
        impl->staticSourceCount = 0;
    }
    QuiloCallSetState_(&locked.handle, QUILO_CALL_Entered);
}

void QuiloCallOnEndedCallback(ZelClientUser*, const ZelCall* zelCall, int32_t reason, void* userSelf)
{
    Locked_ locked(userSelf, zelCall);
    QuiloCallImpl* impl = locked.impl;
    if (impl == NULL)
        return;
    // Guards the table index only: a reason outside 0 to 6, such as 7, is not logged but still
    // ends the call and reaches the application.
    if (reason >= 0 && reason <= 6)
        QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, kEndReasons_[reason], static_cast<void*>(impl), Id_(impl));
    QuiloCallEnded_(&locked.handle, static_cast<QuiloCallEndReason>(reason));
}

void QuiloCallEnded_(QuiloCall* call, QuiloCallEndReason reason)
{
    QuiloCallImpl* impl = Impl_(call);
    if (impl == NULL)
        return;
    {
        // The inner scope matters: QuiloCallSetState_ below locks the endpoint and the record
        // itself, so both must be released before it is called.
        Endpoint_ endpoint(impl);
        if (!endpoint.ok)
            return;
        ZelMutexHold hold(&impl->lock);
        /* A call ends once for the application: the session's end that follows the endpoint's own end
           report is not told twice. A local hang-up or rejection reports nothing itself, so the
           session's end after it is the one report. */
        if (impl->endReported)
            return;
        // Set before the callback, so an end that follows is already seen as reported. The
        // application is told first, and the teardown of media and renderer comes after.
        impl->endReported = 1;
        if (QuiloCallOnEnded onEnded = impl->onEnded)
            onEnded(call, impl->hasParticipant ? &impl->participant : NULL, reason);
    }
    QuiloCallSetState_(call, QUILO_CALL_Ended);
}

void QuiloCallPeerCreatedCallback(ZelClientUser*, const ZelCall* zelCall, const ZelRemoteParticipant* remote,
                                  void* userSelf)
{
    Locked_ locked(userSelf, zelCall);
    QuiloCallImpl* impl = locked.impl;
    if (impl == NULL || remote == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallPeerCreatedCallback %p %s", static_cast<void*>(impl),
                     Id_(impl));
    QuiloParticipant participant, previous;
    // Starts empty, so swapping it with the old participant also leaves the record's handle empty
    // for the assignment that follows.
    ZelSharedPtrConstructDefault(&previous);
    {
        ZelMutexHold hold(&impl->lock);
        if (QuiloParticipantConstructInCall(&participant, &locked.handle, remote, impl->allocator) == NULL)
            return;
        // Links the client participant to the public one, which is how the source and media events
        // reach it through PublicOf_.
        QuiloParticipantLinkRemote_(remote, &participant);
        if (impl->hasParticipant)
            ZelSharedPtrSwap(&previous, &impl->participant);
        ZelSharedPtrAssign(&impl->participant, &participant);
        impl->hasParticipant = 1;
    }
    // A replaced participant is stopped after the lock is released, so its shutdown does not hold
    // up others that need the call.
    if (previous.object != NULL)
        QuiloParticipantStopMedia_(&previous);
    ZelSharedPtrDestruct(&previous);
    // The application hears that the call is initiated here, because only now is there a
    // participant to pass. The local reference keeps it valid even if the peer is destroyed
    // meanwhile.
    if (QuiloCallOnInitiated onInitiated = impl->onInitiated)
        onInitiated(&locked.handle, QUILO_CALLINITIATEDRESULT_OK, &participant);
    ZelSharedPtrDestruct(&participant);
}

void QuiloCallPeerDestroyedCallback(ZelClientUser*, const ZelCall* zelCall,
                                    const ZelRemoteParticipant* remote, void* userSelf)
{
    Locked_ locked(userSelf, zelCall);
    QuiloCallImpl* impl = locked.impl;
    if (impl == NULL || remote == NULL)
        return;
    QUILO_CLIENT_LOG(ZEL_LOGLEVEL_INFO, "QuiloCallPeerDestroyedCallback %p %s", static_cast<void*>(impl),
                     Id_(impl));
    QuiloParticipant gone, carried;
    ZelSharedPtrConstructDefault(&gone);
    PublicOf_(remote, &carried);
    {
        ZelMutexHold hold(&impl->lock);
        /* One peer per call: whatever the event carries, the call's participant goes, so that the
           participant and its call, which hold each other, are both let go. */
        if (impl->hasParticipant)
            ZelSharedPtrSwap(&gone, &impl->participant);
        // Once unlinked, the client participant no longer leads to a public one, so later source
        // and media events for it are dropped.
        QuiloParticipantLinkRemote_(remote, NULL);
        impl->hasParticipant = 0;
    }
    ZelSharedPtrDestruct(&carried);
    /* Its audio-level thread holds the participant, and the participant its call. */
    if (gone.object != NULL)
        QuiloParticipantStopMedia_(&gone);
    ZelSharedPtrDestruct(&gone);
}
