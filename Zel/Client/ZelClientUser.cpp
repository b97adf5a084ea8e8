/*
 * Holds the client's user: its settings, its login through a signaling user and the callbacks by
 * which the application hears of both. Login puts the user's listener fields on the signaling
 * user; a report finds the user again from the address of its field and runs inside the upcall
 * guard. Forwarders borrow the signaling user with a reference while logged in. Rooms and calls
 * share the helpers at the top, which can hand a last reference to the timer thread. Destruction
 * stops the guard, waits for the counted releases, detaches and then takes the parts down.
 */
#include "Zel/Client/ZelClientUser.h"

#include "Zel/Client/ZelCall.h"
#include "Zel/Client/ZelClient.h"
#include "Zel/Client/ZelClientMediaSession.h"
#include "Zel/Client/ZelRoom.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelVersion.h"
#include "Zel/Os/ZelWatchdog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelTimer.h"
#include "transport/ZelTransportManager.h"

#include <condition_variable>
#include <mutex>

#include <stddef.h>

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

/* ---- what rooms and calls share ---- */

#define ZEL_CLIENT_KICK_INTERVAL_ 2000000000LL
#define ZEL_CLIENT_TIME_UNSET_ INT64_MAX

// Records the time of received media and restarts the watchdog at most once per interval. With a
// last kick at 10.0 s, packets at 10.5 s and 12.0 s just move the activity time; one at 12.1 s,
// more than 2 s later, kicks again. A time that is not later than the last activity is ignored.
void ZelClientOnMediaActivity_(ZelMutex* lock, std::atomic<int64_t>* lastActivity, std::atomic<int64_t>* lastKick,
                               ZelWatchdog* watchdog, const ZelTime* time)
{
    // A missing time and the unset value both fall back to the clock. The unset value is the
    // largest there is: once stored, no later packet could count as newer.
    int64_t now = time != NULL && *time != ZEL_CLIENT_TIME_UNSET_ ? *time : ZelTimeGetCurrentMonotonicTime();
    /* Most packets bring nothing new: they are turned away before the lock. */
    if (now <= lastActivity->load(std::memory_order_relaxed))
        return;
    ZelBool kick = ZEL_FALSE;
    {
        ZelMutexHold hold(lock);
        // Asked again under the lock, since another thread may have stored a later time after the
        // first test; without this the activity time could go backwards.
        if (now <= lastActivity->load(std::memory_order_relaxed))
            return;
        if (now - lastKick->load(std::memory_order_relaxed) > ZEL_CLIENT_KICK_INTERVAL_)
        {
            lastKick->store(now, std::memory_order_relaxed);
            kick = ZEL_TRUE;
        }
        lastActivity->store(now, std::memory_order_relaxed);
    }
    if (kick)
        ZelWatchdogRestart(watchdog);
}

// Stores the mode and takes the addresses that were waiting for it. They are swapped out under the
// lock, so one call alone gets them, and given to the session after it. With mode 0 they are
// dropped: they leave the pending list but do not reach the session.
void ZelClientSetAddressMode_(ZelMutex* lock, int32_t* addressMode, ZelVector<ZelTransportAddress>* pending,
                              ZelClientMediaSession* session, uint8_t mode)
{
    ZelVector<ZelTransportAddress> waiting;
    ZelVectorConstructDefault(&waiting, session->allocator);
    {
        ZelMutexHold hold(lock);
        *addressMode = mode;
        ZelVectorSwap(&waiting, pending);
    }
    if (ZelVectorSize(&waiting) != 0 && mode != 0)
        ZelClientMediaSessionSetLocalTransportAddresses(session, &waiting);
    ZelVectorDestruct(&waiting);
}


// Turns a weak reference to a room or call into a strong one. On true the caller owns out and has
// to release it; on false nothing is left in it to destruct, as a handle without an object is
// destructed here.
ZelBool ZelClientLockSelf_(const ZelWeakPtr* self, ZelSharedPtr* out)
{
    if (ZelSharedPtrConstructFromWeakPtr(out, self) == NULL)
        return ZEL_FALSE;
    if (out->object == NULL)
    {
        ZelSharedPtrDestruct(out);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// One last reference on its way to the timer thread. It keeps the timer, the handle and the
// allocator it came from together until ReleaseDeferred_ frees it.
typedef struct ZelClientDeferredRelease_
{
    ZelTimer timer;
    ZelSharedPtr handle;
    ZelClientUser* user; /* counts it until it is done; NULL once the user had gone */
    ZelAllocator* allocator;
} ZelClientDeferredRelease_;

/* Every handed-over release, whether a user counts it or not: the application's teardown waits for
   them all, since a room or call still going holds the engine it was built on. Never destroyed: a
   timer thread may still be leaving when the process exits. */
struct ZelClientDeferredReleases_
{
    std::mutex lock;
    std::condition_variable done;
    int32_t pending = 0;
};
static ZelClientDeferredReleases_& gDeferred_ = *new ZelClientDeferredReleases_;
static thread_local int32_t tReleasing_ = 0; /* inside a deferred release: waiting would wait for itself */

// Ends one release in the process-wide count; whoever waits is woken when none is pending.
static void DeferredReleaseDone_(void)
{
    std::lock_guard<std::mutex> hold(gDeferred_.lock);
    if (--gDeferred_.pending == 0)
        gDeferred_.done.notify_all();
}

// Blocks until no handed-over release is pending, including ones added while it waits. Called from
// inside a release it returns at once.
void ZelClientAwaitDeferredReleases(void)
{
    if (tReleasing_ != 0)
        return;
    std::unique_lock<std::mutex> hold(gDeferred_.lock);
    gDeferred_.done.wait(hold, [] { return gDeferred_.pending == 0; });
}

// Runs as the timer's callback and drops the reference, which may destroy the room or call. The
// timer and the record go next, and only then is the user told, since it may be destroyed as soon
// as its count is zero. The process-wide count falls last, when nothing here needs the user, the
// handle or the allocator any more.
static void ReleaseDeferred_(ZelTimer*, void* data)
{
    ZelClientDeferredRelease_* d = static_cast<ZelClientDeferredRelease_*>(data);
    ZelClientUser* user = d->user;
    // Raised just around the destruction, so that a teardown started from within it does not wait
    // for this very release.
    ++tReleasing_;
    ZelSharedPtrDestruct(&d->handle);
    --tReleasing_;
    ZelTimerDestruct(&d->timer);
    ZelAllocatorDeallocate(d->allocator, d, sizeof *d);
    if (user != NULL)
    {
        // Count and notification share the lock: ZelClientUserDestruct may go on once the lock is
        // free, and nothing here touches the user after that.
        ZelMutexHold hold(&user->lock);
        --user->pendingReleases;
        ZelConditionNotifyAll(&user->releasesDone);
    }
    DeferredReleaseDone_();
}

/* Dropping the last reference of a room or call inside a callback of something it owns would
   destroy that owned object under the callback's frames: the timer thread drops it instead. Only the
   room's or call's own timer manager and allocator are used, as the user may be gone; a user given
   here lives for the call and counts the release until it is done. False when the last one cannot
   be handed over. */
static ZelBool DeferLastRelease_(ZelClientUser* user, ZelTimerManager* timerManager, ZelAllocator* allocator,
                                 ZelSharedPtr* handle)
{
    if (timerManager == NULL)
        return ZEL_FALSE;
    ZelClientDeferredRelease_* d =
        static_cast<ZelClientDeferredRelease_*>(ZelAllocatorAllocate(allocator, sizeof(ZelClientDeferredRelease_)));
    if (d == NULL)
        return ZEL_FALSE;
    // The timer is constructed before the counts are raised, so that a failure up to here has no
    // count to take back; the handle is still the caller's.
    if (ZelTimerConstruct(&d->timer, ReleaseDeferred_, d, timerManager) == NULL)
    {
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return ZEL_FALSE;
    }
    d->user = user;
    d->allocator = allocator;
    // The reference moves by plain copy: after success it belongs to the record, and the caller
    // must not destruct its handle.
    d->handle = *handle;
    if (user != NULL)
    {
        // Both counts rise before the timer starts, as the release may run and count down before
        // the start call has returned.
        ZelMutexHold hold(&user->lock);
        ++user->pendingReleases;
    }
    {
        std::lock_guard<std::mutex> hold(gDeferred_.lock);
        ++gDeferred_.pending;
    }
    // After a successful start the timer thread may free the record at any time, so it is not
    // touched again. On failure the handle goes back to the caller and both counts are undone.
    if (ZelTimerStart(&d->timer, 1)) /* the earliest a timer takes */
        return ZEL_TRUE;
    *handle = d->handle;
    ZelTimerDestruct(&d->timer);
    ZelAllocatorDeallocate(allocator, d, sizeof *d);
    if (user != NULL)
    {
        ZelMutexHold hold(&user->lock);
        --user->pendingReleases;
    }
    DeferredReleaseDone_();
    return ZEL_FALSE;
}

/* Another holder may let go at any moment, so whether this handle is the last is decided in the
   release itself, and only the last one goes to the timer thread. */
static void ReleaseLast_(ZelClientUser* user, ZelTimerManager* timerManager, ZelAllocator* allocator,
                         ZelSharedPtr* handle)
{
    if (ZelSharedPtrReleaseUnlessLast(handle))
        return;
    // Without a timer manager, memory or a started timer the last reference is dropped on this
    // thread after all, since keeping it would leak the room or call.
    if (!DeferLastRelease_(user, timerManager, allocator, handle))
        ZelSharedPtrDestruct(handle);
}

/* Inside the user's upcall guard: the user lives throughout. */
static void ReleaseUpcallHandle_(ZelClientUser* user, ZelSharedPtr* handle)
{
    ZEL_TEST_HOOK("ZelClientUserUpcallWith_.release");
    ReleaseLast_(user, user->timerManager, user->allocator, handle);
}

/* The upcall guard also names its user, for reports that carry only the guard: its rooms' and
   calls' media sessions may report after the user has gone, when the stopped guard refuses them. */
struct UpcallGuard_
{
    ZelStopGuard stop; /* first: the handle's object is also the stop guard */
    ZelClientUser* user;
};
static_assert(offsetof(UpcallGuard_, stop) == 0, "the guard handle's object is its stop guard");

// Releases a handle that a room or call took on itself. The guard tells whether the user still
// lives: inside it the user counts a handed-over release, and once it is stopped the release runs
// without a user, in the process-wide count alone.
void ZelClientReleaseSelf_(ZelSharedPtr* handle, const ZelSharedPtr* upcallGuard, ZelTimerManager* timerManager,
                           ZelAllocator* allocator)
{
    ZEL_TEST_HOOK("ZelClientReleaseSelf_.release");
    // With other holders left the handle is simply released, and neither the guard nor the timer
    // is needed.
    if (ZelSharedPtrReleaseUnlessLast(handle))
        return;
    /* The user's destruction waits for the releases it counts; one that finds it gone counts on nobody. */
    UpcallGuard_* guard = static_cast<UpcallGuard_*>(upcallGuard->object);
    if (!ZelStopGuardEnter(&guard->stop))
    {
        ReleaseLast_(NULL, timerManager, allocator, handle);
        return;
    }
    ReleaseLast_(guard->user, timerManager, allocator, handle);
    ZelStopGuardLeave(&guard->stop);
}

// Runs when the last handle of the guard goes, which may be after the user was destroyed, because
// rooms and calls keep the guard too. It therefore must not follow the user pointer.
static void DeleteUpcallGuard_(void* object, ZelAllocator* allocator)
{
    ZelStopGuardDestruct(&static_cast<UpcallGuard_*>(object)->stop);
    ZelAllocatorDeallocate(allocator, object, sizeof(UpcallGuard_));
}

// Builds the guard with one handle, the user's own. Once the stop guard stands, a failure goes
// through DeleteUpcallGuard_, which undoes both it and the allocation.
static ZelBool ConstructUpcallGuard_(ZelSharedPtr* handle, ZelClientUser* user, ZelAllocator* allocator)
{
    UpcallGuard_* guard = static_cast<UpcallGuard_*>(ZelAllocatorAllocate(allocator, sizeof(UpcallGuard_)));
    if (guard == NULL)
        return ZEL_FALSE;
    if (ZelStopGuardConstruct(&guard->stop, ZEL_TRUE, allocator) == NULL)
    {
        ZelAllocatorDeallocate(allocator, guard, sizeof(UpcallGuard_));
        return ZEL_FALSE;
    }
    guard->user = user;
    if (ZelSharedPtrConstruct(handle, guard, DeleteUpcallGuard_, allocator) != NULL)
        return ZEL_TRUE;
    DeleteUpcallGuard_(guard, allocator);
    return ZEL_FALSE;
}

/* Runs use(user) while the user of that upcall guard lives. */
template <typename Use>
static void WithGuardedUser_(void* upcallGuard, Use use)
{
    // The listener data is the address of a guard handle, as ZelClientUserAddCodecListeners_
    // registers it. The user pointer is used after the guard has been entered, when the user is
    // known to live.
    UpcallGuard_* guard = static_cast<UpcallGuard_*>(static_cast<const ZelSharedPtr*>(upcallGuard)->object);
    if (!ZelStopGuardEnter(&guard->stop))
        return;
    use(guard->user);
    ZelStopGuardLeave(&guard->stop);
}

// Raises one application callback for a room or call with a strong handle to it. The guard is
// entered first, then the weak self is locked; if either fails, the callback is skipped. A null
// name suppresses the log lines. The handle is released inside the guard, as that release uses the
// user's timer manager and allocator.
void ZelClientUserUpcallWith_(ZelClientUser* user, const ZelSharedPtr* upcallGuard, const ZelWeakPtr* self,
                              const char* name, ZelClientUserUpcallFunc_ raise, void* context)
{
    /* The user may be gone already: only the guard, which the room or call keeps, is asked first. */
    ZelStopGuard* guard = static_cast<ZelStopGuard*>(upcallGuard->object);
    if (!ZelStopGuardEnter(guard))
        return;
    ZelSharedPtr handle;
    if (ZelClientLockSelf_(self, &handle))
    {
        if (name != NULL)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Enter %s callback", name);
        raise(user, &handle, user->callbacks.userData, context);
        if (name != NULL)
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Leave %s callback", name);
        ReleaseUpcallHandle_(user, &handle);
    }
    ZelStopGuardLeave(guard);
}


// The two log lines bracket the callback even when the application has set none.
static void OnEncoderCreated(ZelClientMediaSession*, const ZelSource* source, uint32_t, ZelMediaEncoder* encoder,
                             void* userData, uint32_t)
{
    WithGuardedUser_(userData, [&](ZelClientUser* u) {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Enter EncoderCreated callback");
        if (u->callbacks.EncoderCreated != NULL)
            u->callbacks.EncoderCreated(u, source, encoder, u->callbacks.userData);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Leave EncoderCreated callback");
    });
}

static void OnEncoderDestroyed(ZelClientMediaSession*, const ZelSource* source, uint32_t, ZelMediaEncoder* encoder,
                               void* userData, uint32_t)
{
    WithGuardedUser_(userData, [&](ZelClientUser* u) {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Enter EncoderDestroyed callback");
        if (u->callbacks.EncoderDestroyed != NULL)
            u->callbacks.EncoderDestroyed(u, source, encoder, u->callbacks.userData);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Leave EncoderDestroyed callback");
    });
}

/* Decoders come and go with every remote source: their pair is a trace, the encoders' is detail. */
static void OnDecoderCreated(ZelClientMediaSession*, const ZelSource*, uint32_t, ZelMediaDecoder* decoder,
                             void* userData, uintptr_t index)
{
    // The remote source comes packed in the index; an index that yields no announced source is not
    // reported.
    const ZelRemoteSource* source = ZelRemoteSourceAnnouncedFromIndex(index);
    if (source == NULL)
        return;
    WithGuardedUser_(userData,
                     [&](ZelClientUser* u)
                     {
                         ZEL_LOG(ZEL_LOGLEVEL_ENTER, Category_(), "Enter DecoderCreated callback");
                         if (u->callbacks.DecoderCreated != NULL)
                             u->callbacks.DecoderCreated(u, source, decoder, u->callbacks.userData);
                         ZEL_LOG(ZEL_LOGLEVEL_LEAVE, Category_(), "Leave DecoderCreated callback");
                     });
}

static void OnDecoderDestroyed(ZelClientMediaSession*, const ZelSource*, uint32_t, ZelMediaDecoder* decoder,
                               void* userData, uintptr_t index)
{
    const ZelRemoteSource* source = ZelRemoteSourceAnnouncedFromIndex(index);
    if (source == NULL)
        return;
    WithGuardedUser_(userData,
                     [&](ZelClientUser* u)
                     {
                         ZEL_LOG(ZEL_LOGLEVEL_ENTER, Category_(), "Enter DecoderDestroyed callback");
                         if (u->callbacks.DecoderDestroyed != NULL)
                             u->callbacks.DecoderDestroyed(u, source, decoder, u->callbacks.userData);
                         ZEL_LOG(ZEL_LOGLEVEL_LEAVE, Category_(), "Leave DecoderDestroyed callback");
                     });
}

// Registers the codec reports of one session. The address of the handle itself is registered, so
// the handle has to stay in place for as long as the session may report.
void ZelClientUserAddCodecListeners_(const ZelSharedPtr* upcallGuard, ZelClientMediaSession* session)
{
    void* guard = const_cast<ZelSharedPtr*>(upcallGuard);
    ZelClientMediaSessionAddEncoderCreatedListener(session, OnEncoderCreated, guard);
    ZelClientMediaSessionAddEncoderReleasedListener(session, OnEncoderDestroyed, guard);
    ZelClientMediaSessionAddDecoderCreatedListener(session, OnDecoderCreated, guard);
    ZelClientMediaSessionAddDecoderReleasedListener(session, OnDecoderDestroyed, guard);
}

/* ---- counted signaling objects ---- */

void ZelSignalingMembershipAcquire(ZelSignalingMembership* membership)
{
    // The count sits in owner; a membership without one is left alone, and so is a null pointer.
    if (membership != NULL && membership->owner != NULL)
        ZelRefCountedAcquire(static_cast<ZelRefCounted*>(membership->owner));
}

void ZelSignalingMembershipRelease(ZelSignalingMembership* membership)
{
    if (membership != NULL && membership->owner != NULL)
        ZelRefCountedRelease(static_cast<ZelRefCounted*>(membership->owner));
}

void ZelSignalingSessionAcquire(ZelSignalingSession* session)
{
    // Sessions keep their count in refs instead of owner; otherwise as for memberships.
    if (session != NULL && session->refs != NULL)
        ZelRefCountedAcquire(static_cast<ZelRefCounted*>(session->refs));
}

void ZelSignalingSessionRelease(ZelSignalingSession* session)
{
    if (session != NULL && session->refs != NULL)
        ZelRefCountedRelease(static_cast<ZelRefCounted*>(session->refs));
}

void ZelSignalingUserAcquire(ZelSignalingUser* user)
{
    if (user != NULL && user->owner != NULL)
        ZelRefCountedAcquire(static_cast<ZelRefCounted*>(user->owner));
}

void ZelSignalingUserRelease(ZelSignalingUser* user)
{
    if (user != NULL && user->owner != NULL)
        ZelRefCountedRelease(static_cast<ZelRefCounted*>(user->owner));
}

/* ---- result codes ---- */

const char* ZelClientUserRequestResultToString(ZelClientUserRequestResult result)
{
    switch (result)
    {
    case ZEL_CLIENTUSERREQUESTRESULT_OK:
        return "OK";
    case ZEL_CLIENTUSERREQUESTRESULT_NoResponse:
        return "No response";
    case ZEL_CLIENTUSERREQUESTRESULT_Unauthorized:
        return "Unauthorized";
    case ZEL_CLIENTUSERREQUESTRESULT_MiscLocalError:
        return "Miscellaneous local error";
    case ZEL_CLIENTUSERREQUESTRESULT_MiscRemoteError:
        return "Miscellaneous remote error";
    }
    return "Miscellaneous local error";
}

// Lets 0, 1, 2 and 4 through as they are and turns other codes into a local error: 3 and 17 both
// become MiscLocalError.
ZelClientUserRequestResult ZelClientUserRequestResultFromSignaling(int32_t code)
{
    switch (code)
    {
    case 0:
    case 1:
    case 2:
    case 4:
        return static_cast<ZelClientUserRequestResult>(code);
    default:
        return ZEL_CLIENTUSERREQUESTRESULT_MiscLocalError;
    }
}

/* ---- listener tables ---- */

#define USER_FROM_(field, listener) \
    reinterpret_cast<ZelClientUser*>(reinterpret_cast<char*>(listener) - offsetof(ZelClientUser, field))

static void DetachLocked_(ZelClientUser* user, ZelSignalingUser** detached);
static void DetachFrom_(ZelClientUser* user, ZelSignalingUser* signalingUser);

/* A call of the signaling user's listeners, which the destruction waits for: a login result that
   detached the signaling user itself still runs when the destruction finds nothing left to detach.
   The guard is held by a reference of the call's own, as the owner told inside the call may destroy
   the user there. */
template <typename Use>
static ZelBool Heard_(ZelClientUser* user, Use use)
{
    // If the handle cannot be copied, use does not run and the answer is false, just as with a
    // stopped guard.
    ZelSharedPtr guard;
    if (ZelSharedPtrConstructCopy(&guard, &user->upcallGuard) == NULL)
        return ZEL_FALSE;
    const ZelBool heard = ZelClientUserWith_(user, &guard, [&](ZelClientUser*) { use(); });
    ZelSharedPtrDestruct(&guard);
    return heard;
}

// Handles the outcome of a login. 0 makes the user logged in, provided a signaling user is still
// attached; other results log it out and detach. The application is told last, with the user's
// lock free, so that it can call back into the user.
static void LoginCompleted_(ZelSignalingConnectionListener* listener, ZelSignalingConnection* connection,
                            int32_t result)
{
    // The listener is a field of the user, so its address less the field's offset gives the user.
    // The other listeners below find theirs the same way.
    ZelClientUser* user = USER_FROM_(connectionListener, listener);
    Heard_(user,
           [&]
           {
               /* Asked first: the connection may go with the signaling user's last reference. */
               ZelBool secure = connection != NULL && connection->table->IsSecure != NULL
                                    ? connection->table->IsSecure(connection)
                                    : ZEL_FALSE;
               ZelSignalingUser* detached = NULL;
               {
                   ZelMutexHold hold(&user->lock);
                   // A success that arrives after the signaling user was detached must not bring
                   // the state back to logged in.
                   if (result == 0 && user->signalingUser != NULL)
                       user->state = ZEL_CLIENTUSER_LoggedIn;
                   else if (result != 0)
                       DetachLocked_(user, &detached);
               }
               if (detached != NULL)
               {
                   // The listeners are taken off outside the lock, and the reference is dropped
                   // last because DetachFrom_ still uses the object.
                   DetachFrom_(user, detached);
                   ZelSignalingUserRelease(detached);
               }
               ZEL_TEST_HOOK("ZelClientUserLoginCompleted");
               if (user->callbacks.LoginComplete != NULL)
                   user->callbacks.LoginComplete(user, result, secure, user->callbacks.userData);
           });
}

// Whatever the reason, the user ends logged out. If a detach came first, nothing is left to
// release, but the application still hears the result.
static void LogoutCompleted_(ZelSignalingConnectionListener* listener, ZelSignalingConnection*, int32_t reason)
{
    ZelClientUser* user = USER_FROM_(connectionListener, listener);
    Heard_(user,
           [&]
           {
               ZelSignalingUser* detached = NULL;
               {
                   ZelMutexHold hold(&user->lock);
                   DetachLocked_(user, &detached);
               }
               if (detached != NULL)
               {
                   DetachFrom_(user, detached);
                   ZelSignalingUserRelease(detached);
               }
               if (user->callbacks.LogoutComplete != NULL)
                   user->callbacks.LogoutComplete(user, reason, user->callbacks.userData);
           });
}

static void CredentialsReceived_(ZelSignalingConnectionListener* listener, ZelSignalingConnection*,
                                 const ZelLoginCredentials* credentials)
{
    ZelClientUser* user = USER_FROM_(connectionListener, listener);
    Heard_(user,
           [&]
           {
               if (user->callbacks.TokenReceived != NULL)
                   user->callbacks.TokenReceived(user, credentials, user->callbacks.userData);
           });
}

static void ConnectionNotice_(ZelSignalingConnectionListener* listener, ZelSignalingConnection*)
{
    ZelClientUser* user = USER_FROM_(connectionListener, listener);
    Heard_(user,
           [&]
           {
               if (user->callbacks.UserNotification != NULL)
                   user->callbacks.UserNotification(user, user->callbacks.userData);
           });
}

static void ConnectionStatusChanged_(ZelSignalingConnectionListener* listener, ZelSignalingConnection*, int32_t status)
{
    ZelClientUser* user = USER_FROM_(connectionListener, listener);
    Heard_(user,
           [&]
           {
               if (user->callbacks.ConnectionStatusChanged != NULL)
                   user->callbacks.ConnectionStatusChanged(user, status, user->callbacks.userData);
           });
}

// The entries fill the table by position, so their order has to follow the fields of the table
// type; the same holds for the tables below.
static const ZelSignalingConnectionListenerTable kConnectionListener_ = {
    LoginCompleted_, LogoutCompleted_, CredentialsReceived_, ConnectionNotice_, ConnectionStatusChanged_};

// Splits one roster report into a callback per contact, updates before removals: 3 contacts and 1
// removed id make 4 calls. Either list may be null.
static void RosterReceived_(ZelSignalingContactsListener* listener, ZelSignalingContacts*,
                            const ZelVector<ZelContact>* contacts, const ZelVector<ZelString>* removed)
{
    ZelClientUser* user = USER_FROM_(contactListener, listener);
    Heard_(user,
           [&]
           {
               if (contacts != NULL && user->callbacks.RosterContactUpdated != NULL)
                   for (const ZelContact* c = contacts->begin; c != contacts->end; ++c)
                       user->callbacks.RosterContactUpdated(user, c, user->callbacks.userData);
               if (removed != NULL && user->callbacks.RosterContactRemoved != NULL)
                   for (const ZelString* id = removed->begin; id != removed->end; ++id)
                       user->callbacks.RosterContactRemoved(user, id, user->callbacks.userData);
           });
}

static void ContactUpdated_(ZelSignalingContactsListener* listener, ZelSignalingContacts*, const ZelContact* contact)
{
    ZelClientUser* user = USER_FROM_(contactListener, listener);
    Heard_(user,
           [&]
           {
               if (user->callbacks.RosterContactUpdated != NULL)
                   user->callbacks.RosterContactUpdated(user, contact, user->callbacks.userData);
           });
}

static void ContactRemoved_(ZelSignalingContactsListener* listener, ZelSignalingContacts*, const ZelString* id)
{
    ZelClientUser* user = USER_FROM_(contactListener, listener);
    Heard_(user,
           [&]
           {
               if (user->callbacks.RosterContactRemoved != NULL)
                   user->callbacks.RosterContactRemoved(user, id, user->callbacks.userData);
           });
}

// The outcomes of adding and removing are not passed on; the empty functions fill their places in
// the table.
static void AddContactCompleted_(ZelSignalingContactsListener*, ZelSignalingContacts*, const ZelContact*, ZelBool) {}
static void RemoveContactCompleted_(ZelSignalingContactsListener*, ZelSignalingContacts*, const ZelString*, ZelBool) {}

static const ZelSignalingContactsListenerTable kContactListener_ = {RosterReceived_, ContactUpdated_, ContactRemoved_,
                                                                    AddContactCompleted_, RemoveContactCompleted_};

// sendReceipt is passed on to the application; without a callback it keeps the value the caller
// gave it.
static void ChatMessageReceived_(ZelSignalingMessageListener* listener, const ZelChatMessage* message,
                                 ZelBool* sendReceipt)
{
    ZelClientUser* user = USER_FROM_(eventListener, listener);
    Heard_(user,
           [&]
           {
               if (user->callbacks.DirectMessageReceived != NULL)
                   user->callbacks.DirectMessageReceived(user, message, sendReceipt, user->callbacks.userData);
           });
}

static void MessageDelivered_(ZelSignalingMessageListener* listener, const ZelString* sender, uint64_t messageId)
{
    ZelClientUser* user = USER_FROM_(eventListener, listener);
    Heard_(user,
           [&]
           {
               if (user->callbacks.DirectMessageReceipt != NULL)
                   user->callbacks.DirectMessageReceipt(user, sender, messageId, user->callbacks.userData);
           });
}

static const ZelSignalingMessageListenerTable kEventListener_ = {ChatMessageReceived_, MessageDelivered_};

static void FeccReceived_(ZelSignalingFeccListener* listener, const ZelSharedPtr* message)
{
    ZelClientUser* user = USER_FROM_(cameraControlListener, listener);
    Heard_(user,
           [&]
           {
               if (user->callbacks.RemoteCameraControl != NULL)
                   user->callbacks.RemoteCameraControl(user, message, user->callbacks.userData);
           });
}

static const ZelSignalingFeccListenerTable kCameraControlListener_ = {FeccReceived_};

// Turns an offered session into a call. The call gets the user's connections before the
// application is asked and applies them afterwards, so what InviteToCall does to the call comes
// first. Returns 0 when they were applied, 5 when the call cannot be built or given the
// connections, and 6 when applying them fails.
static int32_t SessionOfferedIn_(ZelClientUser* user, ZelSignalingSession* session)
{
    ZelCall call;
    if (ZelCallConstructFromSession(&call, user, session, ZEL_TRUE, &user->resourceConfig, NULL,
                                    user->allocator) == NULL)
        return 5;
    ZelBool copied;
    {
        ZelCallImpl* impl = ZelCallGetImpl(&call);
        // The list is copied under the lock, since ZelClientUserSetMediaConnections may swap it on
        // another thread.
        ZelMutexHold hold(&user->lock);
        copied = ZelVectorAssign(&impl->connections, &user->mediaConnections) != NULL;
    }
    if (!copied)
    {
        ZelSharedPtrDestruct(&call);
        return 5;
    }
    if (user->callbacks.InviteToCall != NULL)
        user->callbacks.InviteToCall(user, &call, user->callbacks.userData);
    ZelBool started = ZelCallApplyConnections(&call);
    // Drops this function's own handle; the call lives on if another reference was taken, in the
    // callback for one.
    ZelSharedPtrDestruct(&call);
    return started ? 0 : 6;
}

static int32_t SessionOffered_(ZelSignalingIncomingSessionListener* listener, ZelSignalingSession* session, ZelBool)
{
    ZelClientUser* user = USER_FROM_(incomingCallListener, listener);
    // The answer that stands when the guard refuses the user and SessionOfferedIn_ does not run.
    int32_t result = 5;
    Heard_(user, [&] { result = SessionOfferedIn_(user, session); });
    return result;
}

static const ZelSignalingIncomingSessionListenerTable kIncomingCallListener_ = {SessionOffered_};

static void InvitedIn_(ZelClientUser* user, ZelSignalingMembership* membership, const ZelRoomProperties* properties,
                       const ZelContact* inviter, const char* text);

static void Invited_(ZelSignalingInvitationListener* listener, ZelSignalingMembership* membership,
                     const ZelRoomProperties* properties, const ZelContact* inviter, const char* text)
{
    ZelClientUser* user = USER_FROM_(roomInvitationListener, listener);
    Heard_(user, [&] { InvitedIn_(user, membership, properties, inviter, text); });
}

// Wraps the membership in a room for the application. When the room cannot be built, the
// invitation ends without a callback.
static void InvitedIn_(ZelClientUser* user, ZelSignalingMembership* membership, const ZelRoomProperties* properties,
                       const ZelContact* inviter, const char* text)
{
    ZelRoom room;
    if (ZelRoomConstructFromMembership(&room, user, membership, ZEL_TRUE, &user->resourceConfig, NULL,
                                       user->allocator) == NULL)
        return;
    // Name and properties go in before the application gets the room, as it may use the room at
    // once in the callback.
    ZelClientUserConfigureMembership(user, membership);
    if (user->callbacks.InviteToRoom != NULL)
        user->callbacks.InviteToRoom(user, &room, properties, inviter, text, user->callbacks.userData);
    ZelSharedPtrDestruct(&room);
}

static const ZelSignalingInvitationListenerTable kRoomInvitationListener_ = {Invited_};

// Copies the callback and its data in one hold, so that the two belong together, and calls without
// the lock so that the application may use the user. The number counts the interfaces as reported,
// while ZelClientUserGetNetworkInterfaces leaves out loopback and those that are down.
static void OnNetworkChange_(ZelNetworkInterfaceManager*, const ZelVector<ZelNetworkInterface>* interfaces,
                             void* userData)
{
    ZelClientUser* user = static_cast<ZelClientUser*>(userData);
    void (*changed)(ZelClientUser*, int32_t, void*);
    void* data;
    {
        ZelMutexHold hold(&user->lock);
        changed = user->callbacks.NetworkInterfacesChanged;
        data = user->callbacks.userData;
    }
    if (changed != NULL)
        changed(user, static_cast<int32_t>(ZelVectorSize(interfaces)), data);
}

/* ---- construction ---- */

enum
{
    // Stages of construction, in the order they are reached. A stage stands for everything up to
    // it, which lets Undo_ compare with >=; a new part needs its place in both.
    BUILT_LOCK_ = 1,
    BUILT_STRINGS_,
    BUILT_CODECS_,
    BUILT_MANAGER_,
    BUILT_CONFIG_,
    BUILT_ALL_
};

// Takes down what was built, newest first. With built at BUILT_CODECS_ it destructs the codec
// table, the strings and the lock group, and leaves the interface manager and the connections
// alone, as they do not stand yet. With 0 it does nothing.
static void Undo_(ZelClientUser* user, int built)
{
    // Stopped before the rest, because its reports take the user's lock and read the callbacks.
    if (built >= BUILT_ALL_)
        ZelNetworkInterfaceManagerStop(&user->networkInterfaceManager);
    if (built >= BUILT_CONFIG_)
        ZelVectorDestruct(&user->mediaConnections);
    if (built >= BUILT_MANAGER_)
        ZelNetworkInterfaceManagerDestruct(&user->networkInterfaceManager);
    if (built >= BUILT_CODECS_)
        ZelCodecTableDestruct(&user->codecTable);
    if (built >= BUILT_STRINGS_)
    {
        ZelStringDestruct(&user->stunServer);
        ZelVectorDestruct(&user->sessionProperties);
        ZelStringDestruct(&user->displayName);
    }
    if (built >= BUILT_LOCK_)
    {
        // Rooms and calls may still hold the guard; this gives up the user's own handle.
        ZelSharedPtrDestruct(&user->upcallGuard);
        ZelConditionDestruct(&user->releasesDone);
        ZelMutexDestruct(&user->lock);
    }
}

// Builds the user in stages; on failure it undoes the ones reached and returns NULL. The caller
// provides the memory and keeps the timer manager, the media context and the allocator alive as
// long as the user, which stores just their pointers.
ZelClientUser* ZelClientUserConstruct(ZelClientUser* user, ZelTimerManager* timerManager, ZelSrtpFactory* mediaContext,
                                      const ZelResourceManagerConfig* resourceConfig, void* userData,
                                      ZelAllocator* allocator)
{
    user->connectionListener = &kConnectionListener_;
    user->contactListener = &kContactListener_;
    user->eventListener = &kEventListener_;
    user->cameraControlListener = &kCameraControlListener_;
    user->incomingCallListener = &kIncomingCallListener_;
    user->roomInvitationListener = &kRoomInvitationListener_;
    int built = 0;
    if (ZelMutexConstruct(&user->lock) == NULL)
        return NULL;
    // Until the first stage is reached each failure undoes its predecessors by hand, since Undo_
    // could not tell them apart.
    if (ZelConditionConstruct(&user->releasesDone, &user->lock) == NULL)
    {
        ZelMutexDestruct(&user->lock);
        return NULL;
    }
    if (!ConstructUpcallGuard_(&user->upcallGuard, user, allocator))
    {
        ZelConditionDestruct(&user->releasesDone);
        ZelMutexDestruct(&user->lock);
        return NULL;
    }
    user->pendingReleases = 0;
    built = BUILT_LOCK_;
    user->state = ZEL_CLIENTUSER_LoggedOut;
    user->signalingUser = NULL;
    ZelLocationConstructDefault(&user->location);
    user->locationSet = 0;
    if (ZelStringConstructDefault(&user->displayName, allocator) == NULL)
        goto fail;
    ZelVectorConstructDefault(&user->sessionProperties, allocator);
    if (ZelStringConstructDefault(&user->stunServer, allocator) == NULL)
    {
        // Parts finished since the last stage are destructed here; fail then handles the stages
        // before them.
        ZelVectorDestruct(&user->sessionProperties);
        ZelStringDestruct(&user->displayName);
        goto fail;
    }
    built = BUILT_STRINGS_;
    if (ZelCodecTableConstruct(&user->codecTable, allocator) == NULL)
        goto fail;
    built = BUILT_CODECS_;
    if (ZelNetworkInterfaceManagerConstruct(&user->networkInterfaceManager, allocator) == NULL)
        goto fail;
    built = BUILT_MANAGER_;
    ZelVectorConstructDefault(&user->mediaConnections, allocator);
    if ((resourceConfig != NULL ? ZelResourceManagerConfigConstructCopy(&user->resourceConfig, resourceConfig)
                                : ZelResourceManagerConfigConstructDefault(&user->resourceConfig)) == NULL)
    {
        ZelVectorDestruct(&user->mediaConnections);
        goto fail;
    }
    built = BUILT_CONFIG_;
    user->iceEnabled = 1;
    // From here on a missing callback is NULL, which the upcalls test for. It must be done before
    // the interface manager starts, as its report reads the table.
    memset(&user->callbacks, 0, sizeof(user->callbacks));
    user->timerManager = timerManager;
    user->mediaContext = mediaContext;
    user->userData = userData;
    user->allocator = allocator;
    // Needs the lock, the property list and the allocator field, so it comes after them.
    if (!ZelClientUserAddSessionProperty(user, "QuiloTechnology", ZelVersionGetString()))
        goto fail;
    // Started last, since OnNetworkChange_ may run from now on and needs a complete user.
    if (!ZelNetworkInterfaceManagerStart(&user->networkInterfaceManager, OnNetworkChange_, user))
        goto fail;
    built = BUILT_ALL_;
    return user;
fail:
    Undo_(user, built);
    return NULL;
}

// Waits for what may still use the user and then takes it down. The order matters: with the guard
// stopped no new upcall starts and no further release can count on this user, so the count, once
// it has fallen to zero, stays there.
void ZelClientUserDestruct(ZelClientUser* user)
{
    /* An upcall in flight may still hand its room's or call's last reference to the timer thread:
       it is counted below once the guard lets it go. */
    ZelStopGuardStop(static_cast<ZelStopGuard*>(user->upcallGuard.object));
    {
        /* Rooms and calls released on the timer thread still reach their user. */
        ZelMutexHold hold(&user->lock);
        // A loop, because each release notifies, not just the last one, so a wait may end with
        // others still pending.
        while (user->pendingReleases > 0)
            ZelConditionWait(&user->releasesDone);
    }
    ZelClientUserDetachSignalingUser(user);
    Undo_(user, BUILT_ALL_);
}

/* ---- settings ---- */

void ZelClientUserSetCallbacks(ZelClientUser* user, const ZelClientUserCallbacks* callbacks)
{
    ZelMutexHold hold(&user->lock);
    // The whole table is replaced, so callbacks left NULL in the new one are switched off.
    user->callbacks = *callbacks;
}

ZelBool ZelClientUserAddSessionProperty(ZelClientUser* user, const char* name, const char* value)
{
    ZelSessionProperty property;
    if (ZelSessionPropertyConstructCStr(&property, name, value != NULL ? value : "", user->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool pushed;
    {
        ZelMutexHold hold(&user->lock);
        pushed = ZelVectorPushBack(&user->sessionProperties, &property);
    }
    ZelSessionPropertyDestruct(&property);
    return pushed;
}

ZelVector<ZelSessionProperty>* ZelClientUserGetSessionProperties(ZelClientUser* user, ZelVector<ZelSessionProperty>* out)
{
    ZelMutexHold hold(&user->lock);
    return ZelVectorAssign(out, &user->sessionProperties);
}

void ZelClientUserSetDisplayName(ZelClientUser* user, const char* name)
{
    ZelMutexHold hold(&user->lock);
    // Null clears the name. It is read when a membership is configured, so it has to be set before
    // that to go in.
    ZelStringAssignCStr(&user->displayName, name != NULL ? name : "");
}

void ZelClientUserSetStunServer(ZelClientUser* user, const char* name)
{
    ZelMutexHold hold(&user->lock);
    // Null or an empty name means no STUN server: media sessions created afterwards get NULL for
    // it.
    ZelStringAssignCStr(&user->stunServer, name != NULL ? name : "");
}

void ZelClientUserSetIceEnabled(ZelClientUser* user, ZelBool enabled)
{
    ZelMutexHold hold(&user->lock);
    // Read when a media session is created, so a change counts for the sessions created after it.
    user->iceEnabled = enabled ? 1 : 0;
}

void ZelClientUserSetLocation(ZelClientUser* user, const ZelLocation* location)
{
    ZelMutexHold hold(&user->lock);
    ZelLocationAssign(&user->location, location);
    user->locationSet = 1;
}

void ZelClientUserClearLocation(ZelClientUser* user)
{
    ZelMutexHold hold(&user->lock);
    ZelLocationConstructDefault(&user->location);
    user->locationSet = 0;
}

ZelLocation* ZelClientUserGetLocation(ZelClientUser* user, ZelLocation* out)
{
    ZelMutexHold hold(&user->lock);
    if (!user->locationSet)
        return NULL;
    return ZelLocationAssign(out, &user->location);
}

const ZelResourceManagerConfig* ZelClientUserGetResourceManagerConfig(ZelClientUser* user)
{
    return &user->resourceConfig;
}

int32_t ZelClientUserGetState(ZelClientUser* user)
{
    ZelMutexHold hold(&user->lock);
    return user->state;
}

/* ---- local addresses and connection descriptions ---- */

ZelVector<ZelNetworkInterface>* ZelClientUserGetNetworkInterfaces(ZelClientUser* user,
                                                                  ZelVector<ZelNetworkInterface>* out)
{
    // Appends the usable interfaces to out: those that are up and not loopback. NULL means that
    // the manager is not started, the list could not be read or an append failed, and out may then
    // hold some of them. Finding none is no failure.
    if (!ZelNetworkInterfaceManagerIsStarted(&user->networkInterfaceManager))
        return NULL;
    ZelVector<ZelNetworkInterface> all;
    ZelVectorConstructDefault(&all, user->allocator);
    ZelVector<ZelNetworkInterface>* result = NULL;
    if (ZelNetworkInterfaceManagerGetInterfaces(&user->networkInterfaceManager, &all))
    {
        result = out;
        for (const ZelNetworkInterface* i = all.begin; i != all.end; ++i)
            if (i->up && i->type != ZEL_NETWORKINTERFACETYPE_Loopback && !ZelVectorPushBack(out, i))
            {
                result = NULL;
                break;
            }
    }
    ZelVectorDestruct(&all);
    return result;
}

// Appends one address per interface for the given transport and stops at the first failure,
// leaving the earlier ones in out.
static ZelBool AppendAddresses_(ZelTransport* transport, const ZelVector<ZelNetworkInterface>* interfaces,
                                ZelVector<ZelTransportAddress>* out)
{
    for (const ZelNetworkInterface* i = interfaces->begin; i != interfaces->end; ++i)
    {
        ZelTransportAddress address;
        if (ZelTransportAddressConstructFromSocketAddress(&address, transport, &i->address) == NULL)
            return ZEL_FALSE;
        ZelBool pushed = ZelVectorPushBack(out, &address);
        ZelTransportAddressDestruct(&address);
        if (!pushed)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Needs both transports. Two interfaces give four addresses in this order: the UDP ones of both,
// then the TCP ones of both.
ZelBool ZelClientAppendLocalAddresses_(const ZelVector<ZelNetworkInterface>* interfaces,
                                       ZelVector<ZelTransportAddress>* out)
{
    ZelTransportManager* manager = ZelTransportManagerGetDefault();
    ZelTransport* udp = manager != NULL ? ZelTransportManagerGetTransport(manager, "UDP") : NULL;
    ZelTransport* tcp = manager != NULL ? ZelTransportManagerGetTransport(manager, "TCP") : NULL;
    return udp != NULL && tcp != NULL && AppendAddresses_(udp, interfaces, out) && AppendAddresses_(tcp, interfaces, out);
}

ZelBool ZelClientUserBuildLocalAddresses(ZelClientUser* user, ZelVector<ZelTransportAddress>* out)
{
    ZelVector<ZelNetworkInterface> interfaces;
    ZelVectorConstructDefault(&interfaces, user->allocator);
    ZelBool ok = ZelClientUserGetNetworkInterfaces(user, &interfaces) != NULL &&
                 ZelClientAppendLocalAddresses_(&interfaces, out);
    ZelVectorDestruct(&interfaces);
    // An empty list counts as failure: with nothing but loopback up and nothing in out beforehand,
    // the answer is false.
    return ok && ZelVectorSize(out) > 0;
}

// Completes a description in place. Components that came with candidates keep them, the others get
// the local addresses, and the own header extensions and feedback are added at the end. On false
// the connection may be changed in part, which is why the callers here work on copies.
ZelBool ZelClientUserPrepareConnection(ZelClientUser* user, ZelConnection* connection)
{
    if (connection->transportKind != 2)
        return ZEL_FALSE;
    for (ZelConnectionComponent* c = connection->components.begin; c != connection->components.end; ++c)
    {
        if (ZelVectorSize(&c->candidates) != 0)
            continue;
        ZelVector<ZelTransportAddress> addresses;
        ZelVectorConstructDefault(&addresses, user->allocator);
        // The swap moves the list into the component; what the component held, an empty list, is
        // destructed below.
        ZelBool ok = ZelClientUserBuildLocalAddresses(user, &addresses) && ZelVectorSwap(&c->candidates, &addresses);
        ZelVectorDestruct(&addresses);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZelConnectionAddOwnExtensionHeaders(connection, user->allocator) &&
           ZelConnectionAddOwnFeedback(connection, user->allocator);
}

// The copy is prepared without the lock, as that lists interfaces and builds addresses, and the
// lock is taken for the insertion. If preparing fails, nothing is added.
ZelBool ZelClientUserAddMediaConnection(ZelClientUser* user, const ZelConnection* connection)
{
    ZelConnection copy;
    if (ZelConnectionConstructCopy(&copy, connection) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZelClientUserPrepareConnection(user, &copy);
    if (ok)
    {
        ZelMutexHold hold(&user->lock);
        ok = ZelVectorPushBack(&user->mediaConnections, &copy);
    }
    ZelConnectionDestruct(&copy);
    return ok;
}

void ZelClientUserClearMediaConnections(ZelClientUser* user)
{
    ZelMutexHold hold(&user->lock);
    ZelVectorClear(&user->mediaConnections);
}

// All or nothing: the list is replaced once each description has been prepared, and stays as it
// was if one fails.
ZelBool ZelClientUserSetMediaConnections(ZelClientUser* user, const ZelVector<ZelConnection>* connections)
{
    ZelVector<ZelConnection> prepared;
    if (ZelVectorConstructCopy(&prepared, connections) == NULL)
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    for (ZelConnection* c = prepared.begin; ok && c != prepared.end; ++c)
        ok = ZelClientUserPrepareConnection(user, c);
    if (ok)
    {
        ZelMutexHold hold(&user->lock);
        // After the swap prepared holds the old list, which is thus destructed outside the lock.
        ok = ZelVectorSwap(&user->mediaConnections, &prepared);
    }
    ZelVectorDestruct(&prepared);
    return ok;
}

ZelBool ZelClientUserGetMediaConnections(ZelClientUser* user, ZelVector<ZelConnection>* out)
{
    ZelMutexHold hold(&user->lock);
    return ZelVectorAssign(out, &user->mediaConnections) != NULL;
}

// Puts the same addresses into each component of the stored connections, also into those that came
// with their own. Null asks for the local addresses, which are gathered before the lock is taken.
ZelBool ZelClientUserSetLocalAddresses(ZelClientUser* user, const ZelVector<ZelTransportAddress>* addresses)
{
    ZelVector<ZelTransportAddress> built;
    ZelVectorConstructDefault(&built, user->allocator);
    if (addresses == NULL)
    {
        if (!ZelClientUserBuildLocalAddresses(user, &built))
        {
            ZelVectorDestruct(&built);
            return ZEL_FALSE;
        }
        addresses = &built;
    }
    ZelBool ok = ZEL_TRUE;
    {
        ZelMutexHold hold(&user->lock);
        // The assignment stands left of ok so that it still runs for the remaining components
        // after one has failed; the result is false then.
        for (ZelConnection* c = user->mediaConnections.begin; c != user->mediaConnections.end; ++c)
            for (ZelConnectionComponent* part = c->components.begin; part != c->components.end; ++part)
                ok = ZelVectorAssign(&part->candidates, addresses) != NULL && ok;
    }
    ZelVectorDestruct(&built);
    return ok;
}

/* The descriptions are copied under the lock and handed over after it. Setting them waits for the
   session's failed-start report still running on the timer thread, whose upcall may use this user:
   holding the lock there deadlocks
   (IceRoomTest.ARetryWithTheUsersConnectionsLetsTheRunningFailureUseTheUser). */
ZelBool ZelClientUserApplyMediaConnections(ZelClientUser* user, ZelClientMediaSession* session)
{
    ZelVector<ZelConnection> connections;
    ZelVectorConstructDefault(&connections, user->allocator);
    if (!ZelClientUserGetMediaConnections(user, &connections))
    {
        ZelVectorDestruct(&connections);
        return ZEL_FALSE;
    }
    // The session has its connections before the receive media is updated and media starts. A
    // failure here ends the work before either.
    ZelBool ok = ZelClientMediaSessionSetConnections(session, &connections);
    ZelVectorDestruct(&connections);
    if (!ok)
        return ZEL_FALSE;
    ZelClientMediaSessionUpdateLocalReceiveMedia(session);
    return ZelClientMediaSessionStartMedia(session);
}

ZelClientMediaSession* ZelClientUserCreateMediaSession(ZelClientUser* user, ZelClientMediaSession* session,
                                                       ZelBool resourceFlag,
                                                       const ZelResourceManagerConfig* resourceConfig,
                                                       const ZelResourceManagerConstraints* record, void* owner)
{
    // Held over the whole construction, since the STUN name is passed as a pointer into the user's
    // string, which a setter could replace.
    ZelMutexHold hold(&user->lock);
    const char* stun = ZelStringLength(&user->stunServer) != 0 ? ZelStringCStr(&user->stunServer) : NULL;
    return ZelClientMediaSessionConstruct(session, "localParticipantId", "localDisplayName", user->iceEnabled, stun,
                                          &user->codecTable, user->mediaContext, user->timerManager, resourceFlag,
                                          resourceConfig, record, user->allocator, owner);
}

/* ---- login and logout ---- */

/* Under the lock: logged out, and the attached user handed to the caller to detach and release. */
static void DetachLocked_(ZelClientUser* user, ZelSignalingUser** detached)
{
    user->state = ZEL_CLIENTUSER_LoggedOut;
    *detached = user->signalingUser;
    // Cleared so that a second detach finds nothing and the reference is released once.
    user->signalingUser = NULL;
}

// Takes back the listeners that ZelClientUserLogin set, the connection's last. The caller still
// holds a reference to the signaling user and has let go of the user's lock.
static void DetachFrom_(ZelClientUser* user, ZelSignalingUser* signalingUser)
{
    (void)user;
    const ZelSignalingUserInterface* t = signalingUser->table;
    t->SetInvitationListener(signalingUser, NULL);
    t->SetSessionListener(signalingUser, NULL);
    t->SetMessageListener(signalingUser, NULL);
    t->SetFeccListener(signalingUser, NULL);
    ZelSignalingContacts* contacts = t->GetContactManagement(signalingUser);
    if (contacts != NULL)
        contacts->table->SetListener(contacts, NULL);
    ZelSignalingConnection* connection = t->GetConnection(signalingUser);
    if (connection != NULL)
        connection->table->SetListener(connection, NULL);
}

// Ends in the logged-out state without asking the connection to log out; with nothing attached,
// setting the state is all that happens.
void ZelClientUserDetachSignalingUser(ZelClientUser* user)
{
    ZelSignalingUser* detached = NULL;
    {
        ZelMutexHold hold(&user->lock);
        DetachLocked_(user, &detached);
    }
    if (detached == NULL)
        return;
    DetachFrom_(user, detached);
    ZelSignalingUserRelease(detached);
}

// Starts a login and returns 0 when it is under way; the outcome then comes through
// LoginCompleted_. 1 means that the user is not logged out, 4 that there is no connection, and
// other values come from the connection. After a failed start the signaling user is detached again
// and the same user can try once more.
int32_t ZelClientUserLogin(ZelClientUser* user, ZelSignalingUser* signalingUser)
{
    {
        ZelMutexHold hold(&user->lock);
        if (user->state != ZEL_CLIENTUSER_LoggedOut)
            return 1;
        // Reference and state are set before the listeners and the call, so that a completion
        // reported during Login finds the signaling user attached.
        user->signalingUser = signalingUser;
        ZelSignalingUserAcquire(signalingUser);
        user->state = ZEL_CLIENTUSER_LoggingIn;
    }
    const ZelSignalingUserInterface* t = signalingUser->table;
    ZelSignalingConnection* connection = t->GetConnection(signalingUser);
    ZelSignalingContacts* contacts = t->GetContactManagement(signalingUser);
    int32_t result = 4;
    if (connection != NULL)
    {
        // The listeners must stand before Login, or early reports would be lost. The cast passes
        // the address of the field, from which the listener functions find the user.
        connection->table->SetListener(connection,
                                       reinterpret_cast<ZelSignalingConnectionListener*>(&user->connectionListener));
        if (contacts != NULL)
            contacts->table->SetListener(contacts,
                                         reinterpret_cast<ZelSignalingContactsListener*>(&user->contactListener));
        t->SetMessageListener(signalingUser, reinterpret_cast<ZelSignalingMessageListener*>(&user->eventListener));
        t->SetFeccListener(signalingUser, reinterpret_cast<ZelSignalingFeccListener*>(&user->cameraControlListener));
        t->SetSessionListener(signalingUser,
                              reinterpret_cast<ZelSignalingIncomingSessionListener*>(&user->incomingCallListener));
        t->SetInvitationListener(signalingUser,
                                 reinterpret_cast<ZelSignalingInvitationListener*>(&user->roomInvitationListener));
        result = connection->table->Login(connection);
    }
    if (result == 0)
        return 0;
    ZelSignalingUser* detached = NULL;
    {
        ZelMutexHold hold(&user->lock);
        /* A completion already reported on another thread has detached it. */
        if (user->signalingUser == signalingUser)
            DetachLocked_(user, &detached);
    }
    if (detached != NULL)
    {
        DetachFrom_(user, detached);
        ZelSignalingUserRelease(detached);
    }
    return result;
}

// Asks the connection to log out; 0 means that LogoutCompleted_ finishes it. 2 is returned when
// the user is not logged in, which includes a login still running, or has no connection. If the
// connection refuses, the user is detached and logged out locally all the same.
int32_t ZelClientUserLogout(ZelClientUser* user)
{
    ZelSignalingUser* signalingUser;
    {
        ZelMutexHold hold(&user->lock);
        if (user->state != ZEL_CLIENTUSER_LoggedIn)
            return 2;
        signalingUser = user->signalingUser;
        // A reference of this call's own: LogoutCompleted_ may run inside Logout and release the
        // user's one while the object is still in use here.
        ZelSignalingUserAcquire(signalingUser);
        user->state = ZEL_CLIENTUSER_LoggingOut;
    }
    ZelSignalingConnection* connection = signalingUser->table->GetConnection(signalingUser);
    int32_t result = connection != NULL ? connection->table->Logout(connection) : 2;
    if (result != 0)
    {
        ZelSignalingUser* detached = NULL;
        {
            ZelMutexHold hold(&user->lock);
            if (user->signalingUser == signalingUser)
                DetachLocked_(user, &detached);
        }
        if (detached != NULL)
        {
            DetachFrom_(user, detached);
            ZelSignalingUserRelease(detached);
        }
    }
    ZelSignalingUserRelease(signalingUser);
    return result;
}

/* ---- forwarders ---- */

/* The attached user with a reference for the caller while logged in, else NULL. */
static ZelSignalingUser* TakeUser_(ZelClientUser* user)
{
    ZelMutexHold hold(&user->lock);
    if (user->state != ZEL_CLIENTUSER_LoggedIn || user->signalingUser == NULL)
        return NULL;
    // Taken in the same hold that tests the state, so a logout on another thread cannot release
    // the object in between.
    ZelSignalingUserAcquire(user->signalingUser);
    return user->signalingUser;
}

// Calls the signaling user without the user's lock and returns its result. Until login has
// completed, and again once a logout has begun, the call is not made and refused is returned: a
// message sent while logging in gives false.
template <typename Result, typename Call>
static Result WithUser_(ZelClientUser* user, Result refused, Call call)
{
    ZelSignalingUser* signalingUser = TakeUser_(user);
    if (signalingUser == NULL)
        return refused;
    Result result = call(signalingUser);
    ZelSignalingUserRelease(signalingUser);
    return result;
}

// As WithUser_, one step further in: a signaling user without contact management also answers
// refused.
template <typename Result, typename Call>
static Result WithContacts_(ZelClientUser* user, Result refused, Call call)
{
    return WithUser_(user, refused, [&](ZelSignalingUser* s) {
        ZelSignalingContacts* contacts = s->table->GetContactManagement(s);
        return contacts != NULL ? call(contacts) : refused;
    });
}

template <typename Call>
static ZelBool WithSearch_(ZelClientUser* user, Call call)
{
    return WithUser_(user, ZEL_FALSE, [&](ZelSignalingUser* s) {
        ZelSearchManagement* search = s->table->GetSearchManagement(s);
        return search != NULL ? call(search) : ZEL_FALSE;
    });
}

ZelBool ZelClientUserUpdatePresence(ZelClientUser* user, const ZelContactPresence* presence)
{
    return WithContacts_(user, ZEL_FALSE, [&](ZelSignalingContacts* c) { return c->table->UpdatePresence(c, presence); });
}

// True says that the request was handed over, not that it succeeded: no result of the contacts'
// function is looked at.
ZelBool ZelClientUserAllowSubscriber(ZelClientUser* user, const ZelString* id)
{
    return WithContacts_(user, ZEL_FALSE, [&](ZelSignalingContacts* c) {
        c->table->AllowSubscriber(c, id);
        return ZEL_TRUE;
    });
}

ZelBool ZelClientUserBlockSubscriber(ZelClientUser* user, const ZelString* id)
{
    return WithContacts_(user, ZEL_FALSE, [&](ZelSignalingContacts* c) {
        c->table->BlockSubscriber(c, id);
        return ZEL_TRUE;
    });
}

ZelBool ZelClientUserAddRosterContact(ZelClientUser* user, const ZelContact* contact)
{
    return WithContacts_(user, ZEL_FALSE, [&](ZelSignalingContacts* c) { return c->table->AddContact(c, contact); });
}

ZelBool ZelClientUserRemoveRosterContact(ZelClientUser* user, const ZelString* id)
{
    return WithContacts_(user, ZEL_FALSE, [&](ZelSignalingContacts* c) { return c->table->RemoveContact(c, id); });
}

ZelContact* ZelClientUserGetRosterContact(ZelClientUser* user, const ZelString* id, ZelContact* out)
{
    return WithContacts_(user, static_cast<ZelContact*>(NULL),
                         [&](ZelSignalingContacts* c) { return c->table->GetContact(c, id, out); });
}

// Carries the caller's callback and data through the server request. Once the request is accepted,
// ContactFetched_ owns the record.
typedef struct ZelClientUserContactRequest_
{
    ZelClientUser* user;
    ZelClientUserContactCallback callback;
    void* data;
} ZelClientUserContactRequest_;

// Translates the code before the application sees it, so a code such as 9 arrives as a local
// error. The record is freed after the callback, which still gets its data from it.
static void ContactFetched_(const ZelContact* contact, int32_t result, void* userData)
{
    ZelClientUserContactRequest_* request = static_cast<ZelClientUserContactRequest_*>(userData);
    ZelClientUser* user = request->user;
    if (request->callback != NULL)
        request->callback(user, contact, ZelClientUserRequestResultFromSignaling(result), request->data);
    ZelAllocatorDeallocate(user->allocator, request, sizeof(*request));
}

ZelBool ZelClientUserGetContact(ZelClientUser* user, const ZelString* id, ZelClientUserContactCallback callback,
                                void* data)
{
    return WithContacts_(user, ZEL_FALSE, [&](ZelSignalingContacts* c) {
        void* memory = ZelAllocatorAllocate(user->allocator, sizeof(ZelClientUserContactRequest_));
        if (memory == NULL)
            return ZEL_FALSE;
        ZelClientUserContactRequest_* request = static_cast<ZelClientUserContactRequest_*>(memory);
        request->user = user;
        request->callback = callback;
        request->data = data;
        // On a refusal the record is freed here, so the contacts' function must not also report a
        // request it has refused.
        if (!c->table->GetContactFromServer(c, id, ContactFetched_, request))
        {
            ZelAllocatorDeallocate(user->allocator, request, sizeof(*request));
            return ZEL_FALSE;
        }
        return ZEL_TRUE;
    });
}

ZelBool ZelClientUserSendMessage(ZelClientUser* user, const ZelString* recipient, uint64_t messageId, const char* text)
{
    return WithUser_(user, ZEL_FALSE,
                     [&](ZelSignalingUser* s) { return s->table->SendChatMessage(s, recipient, messageId, text); });
}

ZelBool ZelClientUserGetSearchFields(ZelClientUser* user, const ZelString* service, ZelSearchFieldsCallback callback,
                                     void* data)
{
    return WithSearch_(user, [&](ZelSearchManagement* m) { return m->table->GetFields(m, service, callback, data); });
}

ZelBool ZelClientUserSearchUsers(ZelClientUser* user, const ZelSearchBasicRequest* request, uint32_t index,
                                 uint32_t max)
{
    return WithSearch_(user, [&](ZelSearchManagement* m) { return m->table->SendRequest(m, request, index, max); });
}

ZelBool ZelClientUserGetAdvancedSearchFields(ZelClientUser* user, const ZelString* service, int32_t kind,
                                             ZelSearchFieldsAdvancedCallback callback, void* data)
{
    return WithSearch_(user,
                       [&](ZelSearchManagement* m) { return m->table->GetFieldsAdvanced(m, service, kind, callback, data); });
}

ZelBool ZelClientUserSendSearchQuery(ZelClientUser* user, const ZelSearchRequest* request, uint32_t offset,
                                     uint32_t max)
{
    return WithSearch_(user,
                       [&](ZelSearchManagement* m) { return m->table->SendRequestAdvanced(m, request, offset, max); });
}

// Returns what the signaling user made, or NULL when not logged in. A null callee becomes an empty
// string.
ZelSignalingSession* ZelClientUserCreateSession(ZelClientUser* user, const char* callee)
{
    return WithUser_(user, static_cast<ZelSignalingSession*>(NULL),
                     [&](ZelSignalingUser* s) { return s->table->CreateSession(s, callee != NULL ? callee : ""); });
}

ZelSignalingSession* ZelClientUserFindSession(ZelClientUser* user, const ZelString* sessionId)
{
    return WithUser_(user, static_cast<ZelSignalingSession*>(NULL),
                     [&](ZelSignalingUser* s) { return s->table->FindSession(s, sessionId); });
}

void ZelClientUserConfigureMembership(ZelClientUser* user, ZelSignalingMembership* membership)
{
    /* Under the lock, so that a display name set meanwhile cannot reach the membership half-applied. */
    ZelMutexHold hold(&user->lock);
    // The name is passed as a pointer into the user's string, which a later setter may change once
    // the lock is free.
    membership->table->SetDisplayName(membership, ZelStringCStr(&user->displayName));
    membership->table->SetSessionProperties(membership, &user->sessionProperties);
}

// Creates first and configures after: WithUser_ returns with the user's lock free, which
// ZelClientUserConfigureMembership then takes. A NULL, from the creation or from not being logged
// in, goes to the caller as it is.
template <typename Create>
static ZelSignalingMembership* ConfiguredMembership_(ZelClientUser* user, Create create)
{
    ZelSignalingMembership* membership = WithUser_(user, static_cast<ZelSignalingMembership*>(NULL), create);
    if (membership != NULL)
        ZelClientUserConfigureMembership(user, membership);
    return membership;
}

ZelSignalingMembership* ZelClientUserCreateMembership(ZelClientUser* user, const char* roomId,
                                                      const ZelRoomProperties* properties, const char* service)
{
    return ConfiguredMembership_(
        user, [&](ZelSignalingUser* s) { return s->table->CreateRoomMembership(s, roomId, properties, service); });
}

ZelSignalingMembership* ZelClientUserCreateMembershipFromInvite(ZelClientUser* user, const char* room)
{
    return ConfiguredMembership_(user, [&](ZelSignalingUser* s) { return s->table->CreateMembership(s, room); });
}
