/*
 * Runs the life of one message connection, from IDLE through ESTABLISHING to OPEN, then CLOSED and
 * DELETED, with one lock over the state, the timer slots and the transport pointers. An outgoing
 * connection starts in the establish call and is opened there or by a later completion; an
 * accepted one goes straight to OPEN. Received bytes reach the owner as messages, through the
 * framer if one is used. Closing detaches timers and transport objects under the lock and stops
 * them after it is released. An armed timer and a live transport connection each hold a reference,
 * so the memory outlasts their callbacks.
 */
#include "signaling/cs/ZelCsConnMgrConn.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/cs/ZelCsConnMgr.h"
#include "transport/ZelTransportAddress.h"
#include "web/ZelCsTlsConnection.h"
#include "web/ZelCsTlsTransport.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, ZelCsConnMgrGetLogCategory(), __VA_ARGS__)

/* What a close takes out of the connection under its lock, to be stopped without it. */
typedef struct ZelCsConnMgrConnHandBack_
{
    // Each detached timer still carries the connection reference taken when it was armed;
    // cancelling the timer gives that reference back.
    ZelCsTimer* abortTimer;
    ZelCsTimer* autoCloseTimer;
    // Carries a connection reference too, given back once the transport connection has been
    // destroyed.
    ZelTransportConnection* transConn;
    ZelTransportSocket* socket;
    // NULL for an accepted connection, which tells the stop step to leave the socket running.
    ZelTransport* transport;
} ZelCsConnMgrConnHandBack_;

static void ZelCsConnMgrConnDestroy(ZelCsConnMgrConn* connection);
static void ZelCsConnMgrConnAbortExpired(ZelTimer* timer, void* data);
static void ZelCsConnMgrConnAutoCloseExpired(ZelTimer* timer, void* data);

// Returns an IDLE connection whose single reference belongs to the caller, or NULL. The callback
// struct is copied, but the timer manager and the allocator are kept as pointers and used later,
// so both must outlive the connection.
ZelCsConnMgrConn* ZelCsConnMgrConnCreate(uint64_t id, ZelTimerManager* timerManager, uint8_t isSecure,
                                         uint8_t useFramer, ZelCsConnMgr* owner, void* user,
                                         const ZelCsConnMgrCallbacks* callbacks, ZelAllocator* allocator)
{
    // The three callbacks are later called without a null check, so a missing one has to be
    // refused here.
    if (timerManager == NULL || callbacks == NULL || callbacks->established == NULL || callbacks->closed == NULL ||
        callbacks->messageReceived == NULL || allocator == NULL)
        return NULL;
    ZelCsConnMgrConn* connection = ZelAllocatorNew_<ZelCsConnMgrConn>(allocator);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgrConnCreate failed: could not allocate connection.");
        return NULL;
    }
    // Later code relies on these zeros: empty timer slots, no socket or transport, and a framer
    // that is not in use.
    memset((void*)connection, 0, sizeof *connection);
    if (ZelMutexConstruct(&connection->lock) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgrConnCreate failed: could not construct mutex.");
        ZelAllocatorDeallocate(allocator, connection, sizeof *connection);
        return NULL;
    }
    // From here on each failure undoes the earlier steps in reverse order, since the destroy
    // function expects a fully built connection.
    if (ZelCsCallbackGuardConstruct(&connection->guard, ZEL_FALSE, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgrConnCreate failed: could not construct callback guard.");
        ZelMutexDestruct(&connection->lock);
        ZelAllocatorDeallocate(allocator, connection, sizeof *connection);
        return NULL;
    }
    if (useFramer && ZelPacketStreamFramerConstruct(&connection->framer, ZEL_TRUE, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgrConnCreate failed: could not construct framer.");
        ZelCsCallbackGuardDestruct(&connection->guard);
        ZelMutexDestruct(&connection->lock);
        ZelAllocatorDeallocate(allocator, connection, sizeof *connection);
        return NULL;
    }
    connection->id = id;
    connection->timerManager = timerManager;
    connection->owner = owner;
    connection->allocator = allocator;
    connection->isSecure = isSecure ? 1 : 0;
    connection->useFramer = useFramer ? 1 : 0;
    connection->callbacks = *callbacks;
    connection->state = ZEL_CS_CONN_MGR_CONN_IDLE;
    connection->refCount = 1;
    connection->user = user;
    LOG_(ZEL_LOGLEVEL_INFO, "Connection %p created (id=%llu, timerMgr=%p, isSecure=%d, owner=%p)", (void*)connection,
         (unsigned long long)id, (void*)timerManager, connection->isSecure, (void*)owner);
    return connection;
}

// Takes the lock itself, so code in this file that already holds the lock raises refCount directly
// instead of calling this.
ZelCsConnMgrConn* ZelCsConnMgrConnAddRef(ZelCsConnMgrConn* connection)
{
    if (connection == NULL)
        return NULL;
    ZelMutexLock(&connection->lock);
    ++connection->refCount;
    ZelMutexUnlock(&connection->lock);
    return connection;
}

// Returns true when this call dropped the last reference and freed the connection; the pointer
// must not be used after that.
ZelBool ZelCsConnMgrConnRelease(ZelCsConnMgrConn* connection)
{
    if (connection == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&connection->lock);
    // The decision is made under the lock, so of two threads releasing at once exactly one sees
    // zero. Destruction waits until after the unlock because it destructs this very mutex.
    ZelBool last = --connection->refCount == 0;
    ZelMutexUnlock(&connection->lock);
    if (last)
        ZelCsConnMgrConnDestroy(connection);
    return last;
}

// Runs once no reference is left, which also means no armed timer and no attached transport
// connection, as both hold one. The owner is expected to have deleted the connection before its
// last release; otherwise an error is logged and the memory is freed all the same.
static void ZelCsConnMgrConnDestroy(ZelCsConnMgrConn* connection)
{
    LOG_(ZEL_LOGLEVEL_INFO, "Connection %p (id=%llu) destroyed", (void*)connection,
         (unsigned long long)connection->id);
    if (connection->state != ZEL_CS_CONN_MGR_CONN_DELETED)
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnMgr Connection that has not been deleted is being destroyed.");
    // The framer was constructed under the same flag, so it must not be destructed without it.
    if (connection->useFramer)
        ZelPacketStreamFramerDestruct(&connection->framer);
    ZelCsCallbackGuardDestruct(&connection->guard);
    ZelMutexDestruct(&connection->lock);
    ZelAllocatorDeallocate(connection->allocator, connection, sizeof *connection);
}

// Callbacks read the user pointer under the lock just before they are called, so one already on
// its way may still get the old value.
void ZelCsConnMgrConnSetUser(ZelCsConnMgrConn* connection, void* user)
{
    if (connection == NULL)
        return;
    ZelMutexLock(&connection->lock);
    connection->user = user;
    ZelMutexUnlock(&connection->lock);
}

// Gives a snapshot: another thread can change the state as soon as the lock is released. The
// connection must not be NULL.
int32_t ZelCsConnMgrConnGetState(ZelCsConnMgrConn* connection)
{
    ZelMutexLock(&connection->lock);
    int32_t state = connection->state;
    ZelMutexUnlock(&connection->lock);
    return state;
}

/* ---- timers ---- */

static ZelBool StartTimer_(ZelCsConnMgrConn* connection, ZelCsTimer** slot, ZelTimerCallback callback, int64_t time,
                           const char* name)
{
    // Zero or a negative time means no timer is wanted. That counts as success, and the slot stays
    // empty.
    if (time <= 0)
        return ZEL_TRUE;
    if (*slot != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s %p failed, timer already running.", name, (void*)connection);
        return ZEL_FALSE;
    }
    ZelCsTimer* timer = ZelCsTimerCreate(callback, connection, connection->timerManager, connection->allocator);
    if (timer == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "%s %p failed, Timer create failed.", name, (void*)connection);
        return ZEL_FALSE;
    }
    // The reference belongs to the timer. The caller holds the lock, and an expiry needs that
    // lock, so a timer firing at once still finds the slot filled and the count raised.
    ++connection->refCount;
    *slot = timer;
    if (!ZelTimerStart(&timer->timer, time))
    {
        *slot = NULL;
        // The timer never started, so no callback will give this reference back.
        --connection->refCount;
        ZelCsTimerDelete(timer);
        LOG_(ZEL_LOGLEVEL_ERROR, "%s %p failed, Timer create failed.", name, (void*)connection);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Limits the time for connecting: on expiry a connection still ESTABLISHING is closed, while one
// that has become OPEN is left alone.
static ZelBool ZelCsConnMgrConnAbortTimerStart(ZelCsConnMgrConn* connection, int64_t time)
{
    return StartTimer_(connection, &connection->abortTimer, ZelCsConnMgrConnAbortExpired, time, "AbortTimerStart");
}

// Limits the lifetime of an open connection. It is armed when the connection becomes OPEN, so time
// spent connecting does not count.
static ZelBool ZelCsConnMgrConnAutoCloseStart(ZelCsConnMgrConn* connection, int64_t time)
{
    return StartTimer_(connection, &connection->autoCloseTimer, ZelCsConnMgrConnAutoCloseExpired, time,
                       "AutoCloseStart");
}

/* Lock held: takes the timer out, unless its own callback is the caller. */
static ZelCsTimer* DetachTimer_(ZelCsTimer** slot)
{
    ZelCsTimer* timer = *slot;
    // Stopping a timer waits for its callback, so a callback that stopped its own timer would wait
    // for itself. NULL leaves that timer, and its reference, to the callback.
    if (timer == NULL || ZelTimerIsRunningOnCurrentThread(&timer->timer))
        return NULL;
    *slot = NULL;
    return timer;
}

// The result has to go to the cancel function once the lock is released; dropping it would leak
// the timer and its connection reference.
static ZelCsTimer* ZelCsConnMgrConnAbortTimerStop(ZelCsConnMgrConn* connection)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "AbortTimerStop %p.", (void*)connection);
    return DetachTimer_(&connection->abortTimer);
}

static ZelCsTimer* ZelCsConnMgrConnAutoCloseStop(ZelCsConnMgrConn* connection)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "AutoCloseStop %p.", (void*)connection);
    return DetachTimer_(&connection->autoCloseTimer);
}

/* Without the lock: stops (waiting for a callback on another thread) and frees a detached timer. */
static void ZelCsConnMgrConnCancelTimer(ZelCsConnMgrConn* connection, ZelCsTimer* timer)
{
    if (timer == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "CancelTimer %p on %p.", (void*)timer, (void*)connection);
    // An expiry on another thread may be waiting for the connection lock at this moment. Holding
    // that lock here would leave the two waiting for each other.
    ZelTimerStop(&timer->timer);
    ZelCsTimerDelete(timer);
    // Comes after the wait, because a late expiry still touches the connection and depends on the
    // timer's reference until it returns.
    ZelCsConnMgrConnRelease(connection);
}

/* ---- close and stop ---- */

/* Lock held. */
static ZelBool ZelCsConnMgrConnClose(ZelCsConnMgrConn* connection, ZelCsConnMgrConnHandBack_* back)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "ConnClose %p.", (void*)connection);
    // Cleared before the state check, so that a caller may pass back to the stop step even when
    // this returns false.
    memset(back, 0, sizeof *back);
    if (connection->state == ZEL_CS_CONN_MGR_CONN_CLOSED || connection->state == ZEL_CS_CONN_MGR_CONN_DELETED)
        return ZEL_FALSE;
    back->abortTimer = ZelCsConnMgrConnAbortTimerStop(connection);
    back->autoCloseTimer = ZelCsConnMgrConnAutoCloseStop(connection);
    back->transConn = connection->transConn;
    back->socket = connection->socket;
    back->transport = connection->transport;
    connection->transConn = NULL;
    connection->socket = NULL;
    connection->transport = NULL;
    connection->state = ZEL_CS_CONN_MGR_CONN_CLOSED;
    return ZEL_TRUE;
}

/* Without the lock. */
static void ZelCsConnMgrConnStop(ZelCsConnMgrConn* connection, ZelCsConnMgrConnHandBack_* back)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "ConnStop %p (abortTimer=%p, autoCloseTimer=%p, tansConn=%p, socket=%p, transport=%p).",
         (void*)connection, (void*)back->abortTimer, (void*)back->autoCloseTimer, (void*)back->transConn,
         (void*)back->socket, (void*)back->transport);
    ZelCsConnMgrConnCancelTimer(connection, back->abortTimer);
    ZelCsConnMgrConnCancelTimer(connection, back->autoCloseTimer);
    // The transport connection goes first, since destroying it needs the socket it was made on.
    if (back->transConn != NULL)
    {
        ZelTransportSocketDestroyConnection(back->socket, back->transConn);
        ZelCsConnMgrConnRelease(connection);
    }
    // An outgoing connection created its own socket and recorded the transport, so both are torn
    // down here. An accepted connection has no transport recorded, and its socket is left as it
    // is.
    if (back->transport != NULL && back->socket != NULL)
    {
        ZelTransportSocketStop(back->socket);
        ZelTransportDestroySocket(back->transport, back->socket);
    }
}

/* Owner callbacks run inside the guard, with no lock held. */
static void CallClosed_(ZelCsConnMgrConn* connection)
{
    ZelMutexLock(&connection->lock);
    void* user = connection->user;
    ZelMutexUnlock(&connection->lock);
    if (ZelCsCallbackGuardEnter(&connection->guard))
    {
        connection->callbacks.closed(connection, user);
        ZelCsCallbackGuardLeave(&connection->guard);
    }
}

// Closes the connection and tells the owner. Whichever of several closers comes first makes the
// callback; the others get false, so the owner is not told twice.
ZelBool ZelCsConnMgrConnClosed(ZelCsConnMgrConn* connection, ZelStatusCode reason)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ConnClosed %p (reason %d).", (void*)connection, (int)reason);
    ZelCsConnMgrConnHandBack_ back;
    ZelMutexLock(&connection->lock);
    if (!ZelCsConnMgrConnClose(connection, &back))
    {
        ZelMutexUnlock(&connection->lock);
        return ZEL_FALSE;
    }
    // Stopping drops the references of the timers and the transport connection, and the callback
    // may drop the owner's. This one keeps the guard and the lock valid until the end.
    ++connection->refCount;
    ZelMutexUnlock(&connection->lock);
    ZelCsConnMgrConnStop(connection, &back);
    CallClosed_(connection);
    ZelCsConnMgrConnRelease(connection);
    return ZEL_TRUE;
}

// The owner's own way to end a connection: it closes if necessary but does not call the closed
// callback. The caller's reference is not consumed, must be held throughout the call, and has to
// be released separately.
ZelBool ZelCsConnMgrConnDelete(ZelCsConnMgrConn* connection)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ConnDelete %p.", (void*)connection);
    ZelCsConnMgrConnHandBack_ back;
    ZelMutexLock(&connection->lock);
    if (connection->state == ZEL_CS_CONN_MGR_CONN_DELETED)
    {
        ZelMutexUnlock(&connection->lock);
        return ZEL_FALSE;
    }
    // The result can be ignored: for a connection that is already CLOSED, back is all nulls and
    // the stop step finds nothing to do.
    ZelCsConnMgrConnClose(connection, &back);
    connection->state = ZEL_CS_CONN_MGR_CONN_DELETED;
    ZelMutexUnlock(&connection->lock);
    ZelCsConnMgrConnStop(connection, &back);
    // Done without the connection lock, as owner callbacks take that lock while they are inside
    // the guard.
    ZelCsCallbackGuardClose(&connection->guard);
    return ZEL_TRUE;
}

/* ---- timer expiry ---- */

static void Expired_(ZelCsConnMgrConn* connection, ZelTimer* timer, ZelCsTimer** slot, int32_t closingState,
                     const char* name)
{
    LOG_(ZEL_LOGLEVEL_INFO, "%s %p.", name, (void*)connection);
    ZelMutexLock(&connection->lock);
    // An empty or different slot means a close or stop detached this timer first. That thread is
    // waiting for this callback and will free the timer and release its reference, so nothing may
    // be freed here.
    if (*slot == NULL || &(*slot)->timer != timer)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "%s %p timeout ignored.", name, (void*)connection);
        return;
    }
    // The timer leaves its slot before the close step runs, so that step cannot hand it back and
    // have this callback wait for itself. The other timer, if armed, is still handed back and
    // cancelled.
    ZelCsTimer* own = *slot;
    *slot = NULL;
    ZelCsConnMgrConnHandBack_ back;
    // The close step fills back, and it is skipped when the state does not match. For example, an
    // abort timer that expires just after the connection turned OPEN closes nothing.
    ZelBool closed = connection->state == closingState && ZelCsConnMgrConnClose(connection, &back);
    ZelMutexUnlock(&connection->lock);
    if (closed)
    {
        ZelCsConnMgrConnStop(connection, &back);
        CallClosed_(connection);
    }
    /* The timer manager lets a timer go from inside its own callback. */
    ZelCsTimerDelete(own);
    ZelCsConnMgrConnRelease(connection);
}

static void ZelCsConnMgrConnAbortExpired(ZelTimer* timer, void* data)
{
    ZelCsConnMgrConn* connection = static_cast<ZelCsConnMgrConn*>(data);
    Expired_(connection, timer, &connection->abortTimer, ZEL_CS_CONN_MGR_CONN_ESTABLISHING, "ConnAbortExpired");
}

static void ZelCsConnMgrConnAutoCloseExpired(ZelTimer* timer, void* data)
{
    ZelCsConnMgrConn* connection = static_cast<ZelCsConnMgrConn*>(data);
    Expired_(connection, timer, &connection->autoCloseTimer, ZEL_CS_CONN_MGR_CONN_OPEN, "AutoCloseExpired");
}

// Lets an open connection stay open without a time limit. Does nothing if no such timer is armed,
// and may wait for an expiry running on another thread.
void ZelCsConnMgrConnStopAutoClose(ZelCsConnMgrConn* connection)
{
    if (connection == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_INFO, "StopAutoClose %p.", (void*)connection);
    ZelMutexLock(&connection->lock);
    ZelCsTimer* timer = ZelCsConnMgrConnAutoCloseStop(connection);
    ZelMutexUnlock(&connection->lock);
    ZelCsConnMgrConnCancelTimer(connection, timer);
}

/* ---- establishing ---- */

/* The link to the manager is always verified: against the given CA list, else the system's
   authorities, with the host name checked. */
static ZelBool ApplySecurity_(ZelCsConnMgrConn* connection, ZelTransportAddress* local,
                              const ZelCsConnMgrSecurity* security)
{
    const ZelString* caList = security->caList != NULL && security->caList->size > 0 ? security->caList : NULL;
    // A CA list that contains PEM text is passed on as the certificates themselves; other content
    // goes in the separate argument before it. The search stops at a zero byte, so the string has
    // to be zero-terminated.
    ZelBool pem = caList != NULL && strstr(caList->data, "-----BEGIN") != NULL;
    if (!ZelCsTlsTransportAddressSetTlsInfo(local, security->certificate, security->privateKey, security->password,
                                            pem ? NULL : caList, pem ? caList : NULL, ZEL_FALSE, ZEL_TRUE))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablish %p failed, could not add security information.", (void*)connection);
        return ZEL_FALSE;
    }
    ZelCsTlsTransportAddressSetVerifyHostName(local);
    ZelCsTlsTransportAddressSetTls12Only(local, security->tls12Only);
    // A pre-shared key is set when an identity is given; an empty identity counts as none, and the
    // key and hint are then ignored.
    if (security->pskIdentity != NULL && security->pskIdentity->size > 0 &&
        !ZelCsTlsTransportAddressSetTlsPreSharedKey(local, security->pskKey, security->pskIdentity, security->pskHint))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablish %p failed, could not add pre-shared key information.",
             (void*)connection);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// Starts an outgoing connection. True with establishedNow 0 means the connect is in progress and
// its completion is reported later; true with establishedNow 1 means it is open already, and the
// established callback is not made. A false return makes no closed callback.
ZelBool ZelCsConnMgrConnEstablish(ZelCsConnMgrConn* connection, ZelTransport* transport,
                                  ZelTransportReceiver* receiver, const ZelString* remoteAddress, int64_t abortTime,
                                  int64_t autoCloseTime, const ZelCsConnMgrSecurity* security, int32_t precedence,
                                  uint8_t* establishedNow)
{
    if (connection == NULL || transport == NULL || receiver == NULL || remoteAddress == NULL ||
        establishedNow == NULL)
        return ZEL_FALSE;
    // Values outside 0 to 255 turn into -1, which leaves the socket's marking alone: 46 is
    // applied, 300 is not.
    if (precedence < 0 || precedence > 255)
        precedence = -1;
    *establishedNow = 0;
    LOG_(ZEL_LOGLEVEL_INFO, "Connection %p establishing to %s (connAbortTime=%lld, autoCloseTime=%lld)",
         (void*)connection, remoteAddress->data != NULL ? remoteAddress->data : "", (long long)abortTime,
         (long long)autoCloseTime);
    // Held from the state check until the connect has been started, so two threads cannot both
    // find the connection IDLE and start it twice.
    ZelMutexLock(&connection->lock);
    if (connection->state != ZEL_CS_CONN_MGR_CONN_IDLE)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "Connection %p already active, can not establish a connection.", (void*)connection);
        return ZEL_FALSE;
    }
    ZelTransportAddress remote;
    if (ZelTransportAddressConstructFromString(&remote, transport, remoteAddress->data != NULL ? remoteAddress->data : "",
                                               remoteAddress->size) == NULL)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablish %p failed, could not create transport address.", (void*)connection);
        return ZEL_FALSE;
    }
    ZelTransportAddress local;
    if (ZelTransportAddressConstruct(&local, transport) == NULL)
    {
        ZelTransportAddressDestruct(&remote);
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablish %p failed, could not construct default transport address.",
             (void*)connection);
        return ZEL_FALSE;
    }
    if (connection->isSecure && security != NULL && !ApplySecurity_(connection, &local, security))
    {
        ZelTransportAddressDestruct(&local);
        ZelTransportAddressDestruct(&remote);
        ZelMutexUnlock(&connection->lock);
        return ZEL_FALSE;
    }
    ZelStatusCode status = 0;
    ZelTransportSocket* socket = ZelTransportCreateSocket(transport, &local, &status);
    ZelTransportAddressDestruct(&local);
    if (socket == NULL)
    {
        ZelTransportAddressDestruct(&remote);
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablish %p failed, could not create transport socket (statusCode=%d).",
             (void*)connection, (int)status);
        return ZEL_FALSE;
    }
    // Failing to set the precedence is tolerated: the connection goes on without it.
    if (precedence != -1 && !ZelTransportSocketSetDscp(socket, precedence))
        LOG_(ZEL_LOGLEVEL_WARNING, "ConnEstablish %p: could not set precedence", (void*)connection);
    ZelTransportSocketStart(socket, receiver, &status);
    connection->socket = socket;
    connection->transport = transport;
    // Armed before the connect begins, so that the attempt is never without its limit. Failures up
    // to and including this one leave the state IDLE, and the connection can be tried again; later
    // ones end in CLOSED.
    if (!ZelCsConnMgrConnAbortTimerStart(connection, abortTime))
    {
        connection->socket = NULL;
        connection->transport = NULL;
        ZelTransportAddressDestruct(&remote);
        ZelMutexUnlock(&connection->lock);
        ZelTransportSocketStop(socket);
        ZelTransportDestroySocket(transport, socket);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablish %p failed, could not start abort timer.", (void*)connection);
        return ZEL_FALSE;
    }
    int32_t progress = 0;
    /* The establishing state is set first: a connect completing on the engine thread waits for the
       lock and must find it. */
    connection->state = ZEL_CS_CONN_MGR_CONN_ESTABLISHING;
    // Kept for a connect that completes later, when the auto close timer is armed by the
    // completion handler instead of here.
    connection->autoCloseTime = autoCloseTime;
    connection->transConn = ZelTransportSocketCreateConnection(socket, &remote, connection, &progress, &status);
    ZelTransportAddressDestruct(&remote);
    ZelCsConnMgrConnHandBack_ back;
    if (connection->transConn == NULL)
    {
        // Hands back the abort timer, the socket and the transport. With no transport connection,
        // the stop step releases no reference for one, which fits, as the count is raised further
        // down.
        ZelCsConnMgrConnClose(connection, &back);
        ZelMutexUnlock(&connection->lock);
        ZelCsConnMgrConnStop(connection, &back);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablish %p failed, could not create transport connection (statusCode=%d).",
             (void*)connection, (int)status);
        return ZEL_FALSE;
    }
    // This reference belongs to the transport connection and is released after that has been
    // destroyed.
    ++connection->refCount;
    if (progress == ZEL_TRANSPORT_CONNECTION_STATE_CONNECTING)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ConnEstablish %p in progress.", (void*)connection);
        return ZEL_TRUE;
    }
    ZelTransportConnectionSetFlag(connection->transConn, 1);
    // The connect completed at once, so the lifetime starts now. Unlike the later completion, a
    // failure to arm the timer here fails the whole call.
    if (!ZelCsConnMgrConnAutoCloseStart(connection, autoCloseTime))
    {
        ZelCsConnMgrConnClose(connection, &back);
        ZelMutexUnlock(&connection->lock);
        ZelCsConnMgrConnStop(connection, &back);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablish %p failed, could not start autoclose timer.", (void*)connection);
        return ZEL_FALSE;
    }
    // Detached under the lock and cancelled after it. An expiry already waiting for the lock will
    // find the slot empty and do nothing.
    ZelCsTimer* abort = ZelCsConnMgrConnAbortTimerStop(connection);
    connection->state = ZEL_CS_CONN_MGR_CONN_OPEN;
    *establishedNow = 1;
    ZelMutexUnlock(&connection->lock);
    ZelCsConnMgrConnCancelTimer(connection, abort);
    LOG_(ZEL_LOGLEVEL_INFO, "ConnEstablish %p established complete connection.", (void*)connection);
    return ZEL_TRUE;
}

// Completion of a connect that was in progress. It opens the connection once: a late completion
// after an abort or a delete is refused quietly, and a second one while OPEN is refused as an
// error.
ZelBool ZelCsConnMgrConnEstablished(ZelCsConnMgrConn* connection)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ConnEstablished %p.", (void*)connection);
    ZelMutexLock(&connection->lock);
    if (connection->state == ZEL_CS_CONN_MGR_CONN_CLOSED || connection->state == ZEL_CS_CONN_MGR_CONN_DELETED)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ConnEstablished %p not accepted - connection already closed.", (void*)connection);
        return ZEL_FALSE;
    }
    if (connection->state != ZEL_CS_CONN_MGR_CONN_ESTABLISHING)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablished %p failed, unexpected state.", (void*)connection);
        return ZEL_FALSE;
    }
    if (connection->transConn != NULL)
        ZelTransportConnectionSetFlag(connection->transConn, 1);
    // Without this timer the connection is still usable, so the failure is logged and the
    // connection opens with no time limit.
    if (!ZelCsConnMgrConnAutoCloseStart(connection, connection->autoCloseTime))
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnEstablished %p could not start autoclose timer.", (void*)connection);
    ZelCsTimer* abort = ZelCsConnMgrConnAbortTimerStop(connection);
    // Keeps the connection alive across the unlocked part, where the abort timer's reference is
    // dropped and the owner's callback may release others.
    ++connection->refCount;
    connection->state = ZEL_CS_CONN_MGR_CONN_OPEN;
    void* user = connection->user;
    ZelMutexUnlock(&connection->lock);
    ZelCsConnMgrConnCancelTimer(connection, abort);
    if (ZelCsCallbackGuardEnter(&connection->guard))
    {
        connection->callbacks.established(connection, user);
        ZelCsCallbackGuardLeave(&connection->guard);
    }
    ZelCsConnMgrConnRelease(connection);
    return ZEL_TRUE;
}

// Attaches an incoming transport connection to an IDLE connection and opens it directly, with no
// abort timer and no established callback. On false nothing was taken over, and transConn and
// socket stay with the caller.
ZelBool ZelCsConnMgrConnAccepted(ZelCsConnMgrConn* connection, ZelTransportConnection* transConn,
                                 ZelTransportSocket* socket, int64_t autoCloseTime)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ConnAccepted %p (socket=%p, autoCloseTime=%lld).", (void*)connection, (void*)socket,
         (long long)autoCloseTime);
    ZelMutexLock(&connection->lock);
    if (connection->state != ZEL_CS_CONN_MGR_CONN_IDLE)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnAccepted %p already active, can not accept a connection.", (void*)connection);
        return ZEL_FALSE;
    }
    // The transport connection's reference, as for an outgoing connection. The transport field
    // stays NULL, so a later close destroys transConn but not the socket.
    ++connection->refCount;
    connection->socket = socket;
    connection->transConn = transConn;
    connection->state = ZEL_CS_CONN_MGR_CONN_OPEN;
    if (!ZelCsConnMgrConnAutoCloseStart(connection, autoCloseTime))
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnAccepted %p could not start autoclose timer.", (void*)connection);
    ZelMutexUnlock(&connection->lock);
    return ZEL_TRUE;
}

/* ---- messages ---- */

/* Lock held; the lock is released around the owner's callback. */
static void ZelCsConnMgrConnFramerRecv(void*, const uint8_t* packet, uint32_t length, ZelBool complete,
                                       const ZelSocketPacketInfo*, void* callbackData)
{
    ZelCsConnMgrConn* connection = static_cast<ZelCsConnMgrConn*>(callbackData);
    if (!complete || length == 0)
    {
        LOG_(ZEL_LOGLEVEL_WARNING, "FramerRecv %p provided incomplete or zero length message.", (void*)connection);
        return;
    }
    // One received block can hold several packets. If the owner closes the connection while
    // handling the first, the rest are dropped here.
    if (connection->state == ZEL_CS_CONN_MGR_CONN_CLOSED || connection->state == ZEL_CS_CONN_MGR_CONN_DELETED)
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "FramerRecv %p complete message received (len=%lu).", (void*)connection,
         (unsigned long)length);
    void* user = connection->user;
    ZelMutexUnlock(&connection->lock);
    if (ZelCsCallbackGuardEnter(&connection->guard))
    {
        connection->callbacks.messageReceived(connection, user, packet, length);
        ZelCsCallbackGuardLeave(&connection->guard);
    }
    ZelMutexLock(&connection->lock);
}

// Takes received bytes and hands them to the owner. It also accepts data while ESTABLISHING, since
// bytes can arrive before the completion has been handled. False means the data was refused or
// could not be parsed; the state is not changed here.
ZelBool ZelCsConnMgrConnRecvMsg(ZelCsConnMgrConn* connection, const uint8_t* data, size_t length)
{
    // The framer and the callback take 32-bit lengths, so a larger block is refused rather than
    // cut short by the casts below.
    if (data == NULL || length == 0 || length > UINT32_MAX)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_DEBUG, "ConnRecvMsg %p (msgBufLen=%lu).", (void*)connection, (unsigned long)length);
    ZelMutexLock(&connection->lock);
    if (connection->state != ZEL_CS_CONN_MGR_CONN_ESTABLISHING && connection->state != ZEL_CS_CONN_MGR_CONN_OPEN)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnRecvMsg %p not open or connecting, can not receive messages.",
             (void*)connection);
        return ZEL_FALSE;
    }
    // The lock is released during the owner's callback, so a second receive could otherwise enter
    // the parser halfway through a block. Such a call, from another thread or from the callback
    // itself, is refused and its data is not parsed.
    if (connection->inFramer)
    {
        ZelMutexUnlock(&connection->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnRecvMsg %p failed, framer already in use.", (void*)connection);
        return ZEL_FALSE;
    }
    // The framer lives inside the connection, so the memory must last until parsing ends even if
    // the callback deletes and releases the connection.
    ++connection->refCount;
    ZelBool result = ZEL_TRUE;
    if (connection->useFramer)
    {
        connection->inFramer = 1;
        result = connection->framer.header.Parse(&connection->framer.header, connection->framer.header.userData, data,
                                                 (uint32_t)length, NULL, ZelCsConnMgrConnFramerRecv, connection);
        if (!result)
            LOG_(ZEL_LOGLEVEL_ERROR, "ConnRecvMsg %p StreamFramer error, data probably invalid or corrupted.",
                 (void*)connection);
        connection->inFramer = 0;
        ZelMutexUnlock(&connection->lock);
    }
    else
    {
        // Without a framer there is no reassembly: each received block is delivered as one
        // message, whatever its size.
        LOG_(ZEL_LOGLEVEL_DEBUG, "ConnRecvMsg %p message received (len=%lu).", (void*)connection,
             (unsigned long)length);
        void* user = connection->user;
        ZelMutexUnlock(&connection->lock);
        if (ZelCsCallbackGuardEnter(&connection->guard))
        {
            connection->callbacks.messageReceived(connection, user, data, (uint32_t)length);
            ZelCsCallbackGuardLeave(&connection->guard);
        }
    }
    ZelCsConnMgrConnRelease(connection);
    return result;
}

// Sends a framed message as one gathered send; sendData is the transport connection passed in by
// the send function.
static ZelBool ZelCsConnMgrConnFramerSend_(void*, const ZelTransportBuffer* buffers, uint32_t count, void* sendData)
{
    return ZelTransportConnectionSendMsg(static_cast<ZelTransportConnection*>(sendData), buffers, count);
}

// Sends one message, framed if the connection uses a framer. Returns false for an empty message or
// when there is no transport connection to send on.
ZelBool ZelCsConnMgrConnSendMsg(ZelCsConnMgrConn* connection, const void* data, uint32_t length)
{
    if (connection == NULL || data == NULL || length == 0)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_DEBUG, "ConnSendMsg %p (msgBufLen=%lu).", (void*)connection, (unsigned long)length);
    // Held during the send, so frames from several threads do not mix. A close also needs this
    // lock to detach the transport connection, so it cannot be destroyed while in use here.
    ZelMutexLock(&connection->lock);
    ZelBool result = ZEL_FALSE;
    if ((connection->state == ZEL_CS_CONN_MGR_CONN_ESTABLISHING || connection->state == ZEL_CS_CONN_MGR_CONN_OPEN) &&
        connection->transConn != NULL)
    {
        if (connection->useFramer)
            result = ZelStreamFramerFrameBuffer(&connection->framer.header, data, length, ZEL_TRUE,
                                                ZelCsConnMgrConnFramerSend_, connection->transConn);
        else
            result = ZelTransportConnectionSend(connection->transConn, data, length);
    }
    ZelMutexUnlock(&connection->lock);
    return result;
}

// Builds the local address as text in string, which must not be constructed yet. On success the
// caller owns it and has to destruct it; when NULL is returned, nothing is left to destruct.
ZelString* ZelCsConnMgrConnGetLocalAddressStr(ZelCsConnMgrConn* connection, ZelString* string)
{
    if (connection == NULL || string == NULL)
        return NULL;
    ZelMutexLock(&connection->lock);
    ZelTransportAddress address;
    ZelBool have = ZEL_FALSE;
    if (connection->state == ZEL_CS_CONN_MGR_CONN_OPEN && connection->transConn != NULL &&
        connection->transConn->plugIn->GetLocalAddress != NULL && connection->socket != NULL)
    {
        // The address is fetched under the lock, while the transport connection is sure to exist,
        // and turned into text after the unlock.
        have = ZelTransportConnectionGetLocalAddress(connection->transConn, &address);
    }
    ZelMutexUnlock(&connection->lock);
    if (!have)
        return NULL;
    ZelString* result = NULL;
    if (ZelStringConstructDefault(string, ZelMallocAllocatorGetDefault()) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnGetLocalAddressStr failed - StringConstructDefault failed.");
        ZelTransportAddressDestruct(&address);
        return NULL;
    }
    if (!ZelStringReserve(string, 128))
        LOG_(ZEL_LOGLEVEL_ERROR, "ConnGetLocalAddressStr failed - StringReserve failed allocating minimum string buffer.");
    else
    {
        uint32_t length = ZelTransportAddressGetAddressAsStr(&address, string->data, 128);
        // A result of 128 or more means the text and its terminator did not fit: 127 characters
        // are accepted at once, 128 lead to a larger buffer and a second pass.
        if (length >= 128)
        {
            if (!ZelStringReserve(string, length))
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "ConnGetLocalAddressStr failed - StringReserve failed reallocating string buffer.");
            else if (ZelTransportAddressGetAddressAsStr(&address, string->data, length + 1) > length)
                LOG_(ZEL_LOGLEVEL_ERROR, "ConnGetLocalAddressStr failed - TransportAddressGetAddressAsStr returned "
                                         "unexpected longer address string.");
            else
                result = string;
        }
        else
            result = string;
        if (result != NULL)
        {
            string->size = length;
            string->data[length] = 0;
        }
    }
    ZelTransportAddressDestruct(&address);
    if (result == NULL)
        ZelStringDestruct(string);
    return result;
}

// Returns NULL unless the connection is OPEN, secure and attached to a transport connection; in
// those cases verifyResult is not written, so the caller should look at the certificate first.
X509* ZelCsConnMgrConnGetPeerCertificate(ZelCsConnMgrConn* connection, long* verifyResult)
{
    if (connection == NULL)
        return NULL;
    X509* certificate = NULL;
    ZelMutexLock(&connection->lock);
    if (connection->state == ZEL_CS_CONN_MGR_CONN_OPEN && connection->isSecure && connection->transConn != NULL)
        certificate = ZelCsTlsTransportConnectionGetPeerCertificate(connection->transConn, verifyResult);
    ZelMutexUnlock(&connection->lock);
    return certificate;
}
