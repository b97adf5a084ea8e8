/*
 * Runs one peer: its current connection, the reconnect timer, messages queued while that timer
 * runs, and a table of pending requests. A request is registered, then sent or queued, and ends
 * once, by a reported completion, by its timeout, by a failed send or by deletion of the contact.
 * The contact lock guards this state. Connection, reconnect timer and transactions hold a contact
 * reference each, so work on them is split: detach under the lock, then cancel without it, because
 * cancelling releases that reference and takes the lock again.
 */
#include "signaling/cs/ZelCsContactMgrContact.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/cs/ZelCsContactMgr.h"

#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, ZelCsContactMgrGetLogCategory(), __VA_ARGS__)

typedef ZelHashMapNode<uint32_t, ZelCsContactMgrTransaction*> TransactionNode_;

static void ZelCsContactMgrContactDestroy(ZelCsContactMgrContact* contact);
static void ZelCsContactMgrContactReconExpired(ZelTimer* timer, void* data);
static void ZelCsContactMgrContactTransactionTimedOut(ZelTimer* timer, void* data);

/* ---- stored strings ---- */

/* Replaces a stored optional string: given, it is copied; NULL, it is stored as absent. */
static ZelBool Store_(ZelString* storage, ZelString** pointer, const ZelString* value)
{
    // The pointer doubles as the presence flag: it is NULL or points at the storage, and the
    // storage is constructed exactly while it is not NULL. Both must change together.
    if (value == NULL)
    {
        if (*pointer != NULL)
            ZelStringDestruct(storage);
        *pointer = NULL;
        return ZEL_TRUE;
    }
    // Already constructed, so the text is assigned; constructing again would lose the old buffer.
    if (*pointer != NULL)
        return ZelStringAssign(storage, value) != NULL;
    // The pointer is set only after a successful copy, so a failed one leaves the string absent
    // and nothing to destruct.
    if (ZelStringConstructCopy(storage, value) == NULL)
        return ZEL_FALSE;
    *pointer = storage;
    return ZEL_TRUE;
}

static void Drop_(ZelString* storage, ZelString** pointer)
{
    // Storing NULL destructs a present string and does nothing to an absent one, so repeated drops
    // are harmless.
    Store_(storage, pointer, NULL);
}

/* ---- life ---- */

ZelCsContactMgrContact* ZelCsContactMgrContactCreate(const ZelString* id, uint8_t isSecure,
                                                     ZelTimerManager* timerManager,
                                                     const ZelCsContactMgrCallbacks* callbacks,
                                                     ZelCsContactMgr* owner, void* user, ZelAllocator* allocator)
{
    if (id == NULL || timerManager == NULL || callbacks == NULL || callbacks->messageReceived == NULL ||
        callbacks->requestTimedOut == NULL || allocator == NULL)
        return NULL;
    ZelCsContactMgrContact* contact = ZelAllocatorNew_<ZelCsContactMgrContact>(allocator);
    if (contact == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrContactCreate failed: could not allocate contact.");
        return NULL;
    }
    // Zero is the starting state for all that follows: no connection, no timer, no stored strings,
    // not deleted, no reconnects.
    memset((void*)contact, 0, sizeof *contact);
    if (ZelStringConstructCopy(&contact->id, id) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrContactCreate failed: could not copy id string.");
        ZelAllocatorDeallocate(allocator, contact, sizeof *contact);
        return NULL;
    }
    if (ZelMutexConstruct(&contact->lock) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrContactCreate failed: could not construct mutex.");
        ZelStringDestruct(&contact->id);
        ZelAllocatorDeallocate(allocator, contact, sizeof *contact);
        return NULL;
    }
    // Each failing step from here unwinds the earlier ones in reverse order. It uses the allocator
    // parameter because contact->allocator is not set yet.
    if (ZelCsCallbackGuardConstruct(&contact->guard, ZEL_FALSE, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrContactCreate failed: could not construct callback guard.");
        ZelMutexDestruct(&contact->lock);
        ZelStringDestruct(&contact->id);
        ZelAllocatorDeallocate(allocator, contact, sizeof *contact);
        return NULL;
    }
    ZelPointerListConstruct(&contact->queue, allocator);
    if (ZelHashMapConstruct(&contact->transactions, ZelHashMapHashUint, 10, allocator, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgrContactCreate failed: could not construct transaction table.");
        ZelCsCallbackGuardDestruct(&contact->guard);
        ZelMutexDestruct(&contact->lock);
        ZelStringDestruct(&contact->id);
        ZelAllocatorDeallocate(allocator, contact, sizeof *contact);
        return NULL;
    }
    contact->owner = owner;
    contact->timerManager = timerManager;
    contact->allocator = allocator;
    contact->callbacks = *callbacks;
    // The creator's reference. More are added by the manager's table, a connection, a running
    // reconnect timer and each transaction: a contact in the table with one connection and one
    // pending request stands at 1 + 1 + 1 + 1 = 4.
    contact->refCount = 1;
    contact->isSecure = isSecure ? 1 : 0;
    contact->user = user;
    LOG_(ZEL_LOGLEVEL_INFO, "Contact %p created (id=%s, isSecure=%d, timerMgr=%p, owner=%p)", (void*)contact,
         contact->id.data != NULL ? contact->id.data : "", contact->isSecure, (void*)timerManager, (void*)owner);
    return contact;
}

ZelCsContactMgrContact* ZelCsContactMgrContactAddRef(ZelCsContactMgrContact* contact)
{
    if (contact == NULL)
        return NULL;
    // The caller must already hold a reference, or hold the manager lock with the contact in the
    // table; otherwise the contact could be freed before this lock is reached. Code that has the
    // contact lock increments refCount directly instead.
    ZelMutexLock(&contact->lock);
    ++contact->refCount;
    ZelMutexUnlock(&contact->lock);
    return contact;
}

ZelBool ZelCsContactMgrContactRelease(ZelCsContactMgrContact* contact)
{
    if (contact == NULL)
        return ZEL_FALSE;
    ZelMutexLock(&contact->lock);
    // The decision is made under the lock, so exactly one release sees zero. Destruction waits
    // until after the unlock because it destructs this same mutex.
    ZelBool last = --contact->refCount == 0;
    ZelMutexUnlock(&contact->lock);
    if (last)
        ZelCsContactMgrContactDestroy(contact);
    return last;
}

static void ZelCsContactMgrContactQueueClear_(ZelCsContactMgrContact* contact)
{
    // The queue owns its messages, so each is freed before its node goes. Erasing returns the next
    // node, which keeps the walk valid. The caller holds the lock or, in the destruction, the last
    // reference.
    for (ZelPointerListNode* node = ZelListBegin(&contact->queue); node != ZelListEnd(&contact->queue);
         node = ZelPointerListErase(&contact->queue, node))
    {
        ZelDataBuffer* message = static_cast<ZelDataBuffer*>(node->element);
        ZelDataBufferDestruct(message);
        ZelAllocatorDeallocate(contact->allocator, message, sizeof *message);
    }
}

static void ZelCsContactMgrContactDestroy(ZelCsContactMgrContact* contact)
{
    LOG_(ZEL_LOGLEVEL_INFO, "Contact %p destroyed", (void*)contact);
    if (!contact->deleted)
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactMgr Contact that has not been deleted is being destroyed.");
    // No transaction can still be in the table here, since each one holds a contact reference and
    // the count has reached zero.
    ZelHashMapDestruct(&contact->transactions);
    ZelCsContactMgrContactQueueClear_(contact);
    ZelCsCallbackGuardDestruct(&contact->guard);
    ZelMutexDestruct(&contact->lock);
    Drop_(&contact->caList, &contact->caListPtr);
    Drop_(&contact->certificate, &contact->certificatePtr);
    Drop_(&contact->privateKey, &contact->privateKeyPtr);
    Drop_(&contact->password, &contact->passwordPtr);
    Drop_(&contact->address, &contact->addressPtr);
    ZelStringDestruct(&contact->id);
    ZelAllocatorDeallocate(contact->allocator, contact, sizeof *contact);
}

/* ---- the connection ---- */

/* Lock held. */
static ZelBool ZelCsContactMgrContactConnEstablish(ZelCsContactMgrContact* contact, ZelCsConnMgr* connMgr,
                                                   const ZelString* address, int64_t connectTimeout,
                                                   const ZelString* caList, const ZelString* certificate,
                                                   const ZelString* privateKey, const ZelString* password,
                                                   uint8_t tls12Only)
{
    // The contact is handed over as the connection's user pointer, which is how later events find
    // their way back to it.
    ZelCsConnMgrConn* connection = ZelCsConnMgrNewConn(connMgr, contact->isSecure, contact);
    if (connection == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactConnEstablish %p failed, ConnMgrNewConn failed.", (void*)contact);
        return ZEL_FALSE;
    }
    // Set before the connect starts. An event on another thread waits for the contact lock and
    // then finds its connection already in place; otherwise it would be ignored as stale.
    contact->connection = connection;
    // Reference for the connection's user pointer, dropped by ZelCsContactMgrContactConnCancel. It
    // is incremented directly because AddRef would take the lock that is already held.
    ++contact->refCount;
    contact->connectTimeout = connectTimeout;
    contact->connMgr = connMgr;
    // Start of the attempt, not of the open connection; ZelCsContactMgrContactConnClosed measures
    // the reconnect delay from here.
    contact->lastConnectTime = contact->owner->clock();
    uint8_t now = 0;
    ZelBool ok = contact->isSecure
                     ? ZelCsConnMgrEstablishConnSecure(connMgr, connection, address, connectTimeout, 0, caList,
                                                       certificate, privateKey, password, NULL, NULL, NULL, tls12Only,
                                                       &now)
                     : ZelCsConnMgrEstablishConn(connMgr, connection, address, connectTimeout, 0, &now);
    if (ok)
    {
        /* A connect that completes at once reports no established event. */
        if (now)
            contact->connected = contact->hasConnected = 1;
        return ZEL_TRUE;
    }
    LOG_(ZEL_LOGLEVEL_ERROR, "ContactConnEstablish %p failed, %s failed.", (void*)contact,
         contact->isSecure ? "EstablishConnSecure" : "EstablishConn");
    // Undoes the steps above. The direct decrement cannot reach zero, because the caller or the
    // running event still holds a reference of its own.
    ZelCsConnMgrDeleteConn(connMgr, connection);
    ZelCsConnMgrConnRelease(connection);
    contact->connection = NULL;
    --contact->refCount;
    return ZEL_FALSE;
}

/* Lock held: with the stored address and settings. */
static ZelBool EstablishStored_(ZelCsContactMgrContact* contact)
{
    // The contact's connMgr is NULL until a connection has been created or adopted, so the owner's
    // embedded manager stands in. For a contact that is not secure, the TLS settings are passed
    // along but not used.
    return ZelCsContactMgrContactConnEstablish(contact, contact->connMgr != NULL ? contact->connMgr
                                                                                 : &contact->owner->connMgr,
                                               contact->addressPtr, contact->connectTimeout, contact->caListPtr,
                                               contact->certificatePtr, contact->privateKeyPtr, contact->passwordPtr,
                                               contact->tls12Only);
}

/* Without the lock: deletes a detached connection and drops the contact reference it held. */
static void ZelCsContactMgrContactConnCancel(ZelCsContactMgrContact* contact, ZelCsConnMgr* connMgr,
                                             ZelCsConnMgrConn* connection)
{
    if (connection == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "ContactConnCancel %p on %p.", (void*)connection, (void*)contact);
    // Deleting a connection waits for callbacks running on other threads, and those take the
    // contact lock; with the lock held here, the two could wait for each other. The reference is
    // released last, since it may be what keeps the contact alive.
    ZelCsConnMgrDeleteConn(connMgr, connection);
    ZelCsConnMgrConnRelease(connection);
    ZelCsContactMgrContactRelease(contact);
}

/* Lock held. */
static ZelCsConnMgrConn* ZelCsContactMgrContactConnStop(ZelCsContactMgrContact* contact)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "ContactConnStop %p (connection=%p).", (void*)contact, (void*)contact->connection);
    // Only detaches: the caller must pass the result to ZelCsContactMgrContactConnCancel after
    // unlocking. Once detached, late events of the old connection fail the comparison with
    // contact->connection and are ignored. hasConnected stays as it is, because the close handling
    // still reads it.
    ZelCsConnMgrConn* connection = contact->connection;
    contact->connection = NULL;
    contact->connected = 0;
    return connection;
}

/* ---- reconnect timer ---- */

/* Lock held. */
static ZelBool ZelCsContactMgrContactReconStart(ZelCsContactMgrContact* contact, int64_t delay)
{
    // Zero or less means no timer is wanted, and this counts as success. A true result therefore
    // does not prove that a timer is running.
    if (delay <= 0)
        return ZEL_TRUE;
    if (contact->reconnectTimer != NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ReconTimerStart %p failed, timer already running.", (void*)contact);
        return ZEL_FALSE;
    }
    ZelCsTimer* timer =
        ZelCsTimerCreate(ZelCsContactMgrContactReconExpired, contact, contact->timerManager, contact->allocator);
    if (timer == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ReconTimerStart %p failed, Timer create failed.", (void*)contact);
        return ZEL_FALSE;
    }
    // Reference and pointer are in place before the start. A timer that fires at once waits for
    // the lock in ZelCsContactMgrContactReconExpired and then recognizes itself.
    ++contact->refCount;
    contact->reconnectTimer = timer;
    if (!ZelTimerStart(&timer->timer, delay))
    {
        // Takes back pointer and reference before the timer is deleted; the caller still holds a
        // reference, so the count stays above zero.
        contact->reconnectTimer = NULL;
        --contact->refCount;
        ZelCsTimerDelete(timer);
        LOG_(ZEL_LOGLEVEL_ERROR, "ReconTimerStart %p failed, Timer create failed.", (void*)contact);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Lock held. */
static ZelCsTimer* ZelCsContactMgrContactReconStop(ZelCsContactMgrContact* contact)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "ReconTimerStop %p.", (void*)contact);
    ZelCsTimer* timer = contact->reconnectTimer;
    // A timer whose callback is running on this very thread is left to that callback, which
    // deletes it itself.
    if (timer == NULL || ZelTimerIsRunningOnCurrentThread(&timer->timer))
        return NULL;
    contact->reconnectTimer = NULL;
    return timer;
}

static void ZelCsContactMgrContactReconCancel(ZelCsContactMgrContact* contact, ZelCsTimer* timer)
{
    if (timer == NULL)
        return;
    LOG_(ZEL_LOGLEVEL_DEBUG, "CancelTimer %p on %p.", (void*)timer, (void*)contact);
    // Runs without the contact lock: the expiry handler needs that lock, and so does the release
    // that drops the timer's reference below.
    ZelTimerStop(&timer->timer);
    ZelCsTimerDelete(timer);
    ZelCsContactMgrContactRelease(contact);
}

static void ZelCsContactMgrContactReconExpired(ZelTimer* timer, void* data)
{
    ZelCsContactMgrContact* contact = static_cast<ZelCsContactMgrContact*>(data);
    LOG_(ZEL_LOGLEVEL_INFO, "ContactReconExpired %p.", (void*)contact);
    ZelMutexLock(&contact->lock);
    ZelCsTimer* own = contact->reconnectTimer;
    // A deletion may have detached the timer before this callback got the lock. Whoever detached
    // it also deletes it and drops its reference, so nothing is freed on this path.
    if (own == NULL || &own->timer != timer)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ContactReconExpired %p timeout ignored.", (void*)contact);
        return;
    }
    // Cleared before the attempt for two reasons: a new timer can be started below, which
    // ReconStart refuses while one is set, and later requests go to the connection instead of the
    // queue.
    contact->reconnectTimer = NULL;
    if (EstablishStored_(contact))
    {
        // Sends the waiting messages in the order they were queued. The lock stays held
        // throughout, so a new request cannot overtake them. Their transactions are separate and
        // keep running on their own timers.
        for (ZelPointerListNode* node = ZelListBegin(&contact->queue); node != ZelListEnd(&contact->queue);
             node = ZelPointerListErase(&contact->queue, node))
        {
            ZelDataBuffer* message = static_cast<ZelDataBuffer*>(node->element);
            ZelCsConnMgrConnSendMsg(contact->connection, message->data, message->size);
            ZelDataBufferDestruct(message);
            ZelAllocatorDeallocate(contact->allocator, message, sizeof *message);
        }
    }
    else
    {
        // The messages are dropped, but their transactions stay registered and end by timeout.
        ZelCsContactMgrContactQueueClear_(contact);
        // With a limit of 3, a close after a good connection sets reconnects to 1 and starts the
        // timer. If that attempt fails, 1 < 3 gives 2; the next failure, 2 < 3, gives 3; after the
        // third failure 3 < 3 is false and no timer is started. Without a limit the count has no
        // effect.
        if (!contact->limitReconnects || contact->reconnects < contact->maxReconnects)
        {
            ++contact->reconnects;
            LOG_(ZEL_LOGLEVEL_INFO, "ReconTimerExpired %p ContactConnEstablish failed, will try again.",
                 (void*)contact);
            if (!ZelCsContactMgrContactReconStart(contact, contact->reconnectDelay))
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "ReconTimerExpired %p reconnect timer failed, no further reconnects will be attemped.",
                     (void*)contact);
        }
    }
    ZelMutexUnlock(&contact->lock);
    // The timer is no longer reachable through the contact, so this callback deletes it and drops
    // the reference taken when it was started. That release may free the contact, so nothing may
    // touch it afterwards.
    ZelCsTimerDelete(own);
    ZelCsContactMgrContactRelease(contact);
}

/* ---- connect, events ---- */

ZelBool ZelCsContactMgrContactConnectTo(ZelCsContactMgrContact* contact, ZelCsConnMgr* connMgr,
                                        const ZelString* address, int64_t connectTimeout, int64_t reconnectDelay,
                                        uint8_t limitReconnects, uint32_t maxReconnects, uint8_t useSettings,
                                        const ZelString* caList, const ZelString* certificate,
                                        const ZelString* privateKey, const ZelString* password, uint8_t tls12Only)
{
    if (contact == NULL || connMgr == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "ContactConnectTo %p (address=%s).", (void*)contact,
         address != NULL && address->data != NULL ? address->data : "NULL");
    ZelMutexLock(&contact->lock);
    // One connection or pending reconnect at a time. While the reconnect timer runs, a new connect
    // is refused, although no connection exists.
    if (contact->deleted || contact->connection != NULL || contact->reconnectTimer != NULL)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ContactConnectTo %p not currently allowed.", (void*)contact);
        return ZEL_FALSE;
    }
    // The new policy replaces the old one and the reconnect count starts again. From here on the
    // contact counts as one that dials by itself, so ZelCsContactMgrContactUseConn refuses to give
    // it a foreign connection.
    contact->limitReconnects = limitReconnects ? 1 : 0;
    contact->maxReconnects = maxReconnects;
    contact->reconnectDelay = reconnectDelay;
    contact->reconnectEnabled = 1;
    contact->connected = 0;
    contact->hasConnected = 0;
    contact->reconnects = 0;
    // A NULL address means the one stored by an earlier successful call.
    const ZelString* to = address != NULL ? address : contact->addressPtr;
    if (to == NULL)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactConnectTo %p failed, no address.", (void*)contact);
        return ZEL_FALSE;
    }
    // The caller's TLS settings count only for a secure contact with useSettings set; a secure
    // contact without them uses the stored ones.
    ZelBool given = contact->isSecure && useSettings;
    ZelBool ok = contact->isSecure
                     ? ZelCsContactMgrContactConnEstablish(
                           contact, connMgr, to, connectTimeout, given ? caList : contact->caListPtr,
                           given ? certificate : contact->certificatePtr, given ? privateKey : contact->privateKeyPtr,
                           given ? password : contact->passwordPtr, given ? tls12Only : contact->tls12Only)
                     : ZelCsContactMgrContactConnEstablish(contact, connMgr, to, connectTimeout, NULL, NULL, NULL,
                                                           NULL, 0);
    if (!ok)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactConnectTo %p failed, ContactConnEstablish failed.", (void*)contact);
        return ZEL_FALSE;
    }
    // Stored only once the attempt has started, so a failed call leaves the earlier address and
    // settings for the next try. The comparison avoids assigning the stored string to itself.
    if (address != NULL && address != contact->addressPtr)
        Store_(&contact->address, &contact->addressPtr, address);
    // Later reconnects use these. The set is replaced as a whole: a text given as NULL clears the
    // stored one rather than keeping it.
    if (given)
    {
        contact->tls12Only = tls12Only ? 1 : 0;
        Store_(&contact->caList, &contact->caListPtr, caList);
        Store_(&contact->certificate, &contact->certificatePtr, certificate);
        Store_(&contact->privateKey, &contact->privateKeyPtr, privateKey);
        Store_(&contact->password, &contact->passwordPtr, password);
    }
    ZelMutexUnlock(&contact->lock);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactConnConnected(ZelCsContactMgrContact* contact, ZelCsConnMgrConn* connection)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ContactConnConnected %p (connection=%p).", (void*)contact, (void*)connection);
    ZelMutexLock(&contact->lock);
    // An event can be late, from a connection that has since been replaced or detached; it must
    // not mark the current one as connected.
    if (contact->deleted || contact->connection != connection)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ContactConnConnected %p (connection=%p) connected event ignored.", (void*)contact,
             (void*)connection);
        return ZEL_FALSE;
    }
    contact->connected = 1;
    // Unlike connected, this survives the close and permits a contact with limited reconnects to
    // try again.
    contact->hasConnected = 1;
    ZelMutexUnlock(&contact->lock);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactConnClosed(ZelCsContactMgrContact* contact, ZelCsConnMgrConn* connection)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ContactConnClosed %p (connection=%p).", (void*)contact, (void*)connection);
    ZelMutexLock(&contact->lock);
    if (contact->deleted || contact->connection != connection)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ContactConnClosed %p (connection=%p) close event ignored.", (void*)contact,
             (void*)connection);
        return ZEL_FALSE;
    }
    // Read before a new attempt can store another value; the old connection must be deleted
    // through the manager it was last used with.
    ZelCsConnMgr* connMgr = contact->connMgr;
    ZelCsConnMgrConn* old = ZelCsContactMgrContactConnStop(contact);
    // Without a limit, every close leads to another attempt. With one, the contact must have
    // connected since its last fresh start and have attempts left, so a first connect that fails
    // is not repeated here; the next request tries again instead. A contact that only adopts
    // connections has reconnectEnabled at 0 and just loses this one.
    if (contact->reconnectEnabled &&
        (!contact->limitReconnects || (contact->hasConnected && contact->reconnects < contact->maxReconnects)))
    {
        ++contact->reconnects;
        // Attempts start at least reconnectDelay apart, counted from the start of the previous
        // one. With a delay of 5000 and 2000 elapsed, the timer gets the remaining 3000; with 7000
        // elapsed, the contact reconnects at once. While the timer runs, requests are queued.
        int64_t elapsed = contact->owner->clock() - contact->lastConnectTime;
        if (elapsed < contact->reconnectDelay)
        {
            LOG_(ZEL_LOGLEVEL_INFO, "ContactConnClosed %p reconnect delayed.", (void*)contact);
            if (!ZelCsContactMgrContactReconStart(contact, contact->reconnectDelay - elapsed))
                LOG_(ZEL_LOGLEVEL_ERROR,
                     "ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.",
                     (void*)contact);
        }
        else
        {
            LOG_(ZEL_LOGLEVEL_INFO, "ContactConnClosed %p reconnecting.", (void*)contact);
            if (!EstablishStored_(contact))
            {
                LOG_(ZEL_LOGLEVEL_ERROR, "ContactConnClosed %p reconnect failed, will try again.", (void*)contact);
                // The attempt was made just now, so the whole delay applies, not a remainder.
                if (!ZelCsContactMgrContactReconStart(contact, contact->reconnectDelay))
                    LOG_(ZEL_LOGLEVEL_ERROR,
                         "ContactConnClosed %p reconnect timer failed, no further reconnects will be attemped.",
                         (void*)contact);
            }
        }
    }
    ZelMutexUnlock(&contact->lock);
    // The old connection is cancelled in all cases and only after the unlock. A new connection has
    // its own contact reference, so the release in here concerns the old one alone.
    ZelCsContactMgrContactConnCancel(contact, connMgr, old);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactRecvMsg(ZelCsContactMgrContact* contact, ZelCsConnMgrConn* connection,
                                      const uint8_t* data, uint32_t length)
{
    if (data == NULL || length == 0)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_DEBUG, "ContactRecvMsg %p (connection=%p, msgBufLen=%lu).", (void*)contact, (void*)connection,
         (unsigned long)length);
    ZelMutexLock(&contact->lock);
    // A message from a connection the contact no longer uses is dropped.
    if (contact->deleted || contact->connection != connection)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ContactRecvMsg %p (connection=%p) RecvMsg event ignored.", (void*)contact,
             (void*)connection);
        return ZEL_FALSE;
    }
    // The callback may delete the contact and release its last outside reference; this one keeps
    // the memory valid until the guard has been left.
    ++contact->refCount;
    void* user = contact->user;
    ZelMutexUnlock(&contact->lock);
    // Entering fails when ZelCsContactMgrContactDelete has closed the guard, and the message is
    // then dropped. The callback runs without the contact lock, so it can complete this request or
    // send another one.
    ZelBool ran = ZelCsCallbackGuardEnter(&contact->guard);
    if (ran)
    {
        contact->callbacks.messageReceived(contact, user, connection, data, length);
        ZelCsCallbackGuardLeave(&contact->guard);
    }
    ZelCsContactMgrContactRelease(contact);
    return ran;
}

ZelBool ZelCsContactMgrContactUseConn(ZelCsContactMgrContact* contact, ZelCsConnMgr* connMgr,
                                      ZelCsConnMgrConn* connection)
{
    if (contact == NULL || connMgr == NULL || connection == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_INFO, "ContactUseConn %p (connection=%p).", (void*)contact, (void*)connection);
    ZelMutexLock(&contact->lock);
    // Refused for a contact that dials by itself, and for a secure contact offered a connection
    // that is not secure. A contact that is not secure accepts either kind.
    if (contact->deleted || contact->reconnectEnabled || (contact->isSecure && !connection->isSecure))
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactUseConn %p failed, not allowed.", (void*)contact);
        return ZEL_FALSE;
    }
    // Kept because the old connection has to be deleted through its own manager, not through the
    // new one.
    ZelCsConnMgr* oldMgr = contact->connMgr;
    ZelCsConnMgrConn* old = ZelCsContactMgrContactConnStop(contact);
    contact->connMgr = connMgr;
    // The contact takes its own connection reference, which ZelCsContactMgrContactConnCancel later
    // releases; the caller keeps the one it had.
    contact->connection = ZelCsConnMgrConnAddRef(connection);
    // From now on this connection's events reach the contact instead of the contactless path. The
    // increment below is the reference that goes with this pointer.
    ZelCsConnMgrConnSetUser(connection, contact);
    ++contact->refCount;
    contact->connected = 1;
    contact->hasConnected = 1;
    ZelMutexUnlock(&contact->lock);
    // The connection now has an owner that keeps it, so its auto-close timer must not end it. This
    // and the cancelling of the old connection happen after the unlock.
    ZelCsConnMgrConnStopAutoClose(connection);
    ZelCsContactMgrContactConnCancel(contact, oldMgr, old);
    return ZEL_TRUE;
}

/* ---- transactions ---- */

static ZelCsContactMgrTransaction* ZelCsContactMgrTransactionCreate_(ZelCsContactMgrContact* contact,
                                                                     uint32_t requestNum, int32_t requestType,
                                                                     void* requestData, int64_t timeout)
{
    ZelCsContactMgrTransaction* transaction = ZelAllocatorNew_<ZelCsContactMgrTransaction>(contact->allocator);
    if (transaction == NULL)
        return NULL;
    memset((void*)transaction, 0, sizeof *transaction);
    if (ZelTimerConstruct(&transaction->timer, ZelCsContactMgrContactTransactionTimedOut, transaction,
                          contact->timerManager) == NULL)
    {
        ZelAllocatorDeallocate(contact->allocator, transaction, sizeof *transaction);
        return NULL;
    }
    transaction->requestNum = requestNum;
    transaction->requestType = requestType;
    transaction->requestData = requestData;
    transaction->contact = contact;
    transaction->allocator = contact->allocator;
    transaction->timedOut = ZelCsContactMgrContactTransactionTimedOut;
    // Started last, because the expiry handler reads the contact and the request fields from the
    // transaction. The caller holds the contact lock, so even an immediate expiry waits until the
    // transaction is registered or marked completed.
    if (!ZelTimerStart(&transaction->timer, timeout))
    {
        ZelTimerDestruct(&transaction->timer);
        ZelAllocatorDeallocate(contact->allocator, transaction, sizeof *transaction);
        return NULL;
    }
    return transaction;
}

static void ZelCsContactMgrTransactionDestroy_(ZelCsContactMgrTransaction* transaction)
{
    ZelTimerStop(&transaction->timer);
    ZelTimerDestruct(&transaction->timer);
    ZelAllocatorDeallocate(transaction->allocator, transaction, sizeof *transaction);
}

static ZelBool ZelCsContactMgrTransactionTableAdd_(ZelCsContactMgrContact* contact,
                                                   ZelCsContactMgrTransaction* transaction)
{
    ZelHashMapEntry<uint32_t, ZelCsContactMgrTransaction*> entry = {transaction->requestNum, transaction};
    ZelPair<TransactionNode_*, ZelBool> inserted = ZelHashMapInsert(&contact->transactions, &entry);
    // The request number is already pending. The earlier transaction stays, and this one keeps a
    // NULL node.
    if (!inserted.second)
        return ZEL_FALSE;
    // Kept so that completion can erase the entry without a search.
    transaction->node = inserted.first;
    return ZEL_TRUE;
}

/* Lock held. */
static ZelCsContactMgrTransaction* ZelCsContactMgrContactTransactionStart(ZelCsContactMgrContact* contact,
                                                                          uint32_t requestNum, int32_t requestType,
                                                                          void* requestData, int64_t timeout)
{
    ZelCsContactMgrTransaction* transaction =
        ZelCsContactMgrTransactionCreate_(contact, requestNum, requestType, requestData, timeout);
    if (transaction == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactTransactionStart %p failed, TransactionCreate failed.", (void*)contact);
        return NULL;
    }
    // Taken before the table insert, so that ZelCsContactMgrContactTransactionCancel can drop it
    // in the failure case too.
    ++contact->refCount;
    if (!ZelCsContactMgrTransactionTableAdd_(contact, transaction))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactTransactionStart %p failed, TransactionTableAdd failed.", (void*)contact);
        // A refused duplicate is returned, not freed, since cancelling it needs the contact lock
        // open. The mark tells the caller to cancel it and makes an expiry that is waiting for the
        // lock ignore it. Callers must check for both NULL and completed.
        transaction->completed = 1;
    }
    return transaction;
}

/* Lock held. */
static ZelBool ZelCsContactMgrContactTransactionComplete(ZelCsContactMgrContact* contact,
                                                         ZelCsContactMgrTransaction* transaction)
{
    // Completion, timeout, failed send and deletion may compete for one transaction. The one that
    // changes completed from 0 to 1 under the lock gets true and must cancel it afterwards; the
    // others leave it alone. NULL is accepted for a request number that was not found.
    if (transaction == NULL || transaction->completed)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_DEBUG, "ContactTransactionComplete %p (requestNum=%u).", (void*)contact,
         transaction->requestNum);
    transaction->completed = 1;
    if (transaction->node != NULL)
        ZelHashMapErase(&contact->transactions, transaction->node);
    // The erased node must not be used again.
    transaction->node = NULL;
    return ZEL_TRUE;
}

/* Without the lock. */
static void ZelCsContactMgrContactTransactionCancel(ZelCsContactMgrContact* contact,
                                                    ZelCsContactMgrTransaction* transaction)
{
    LOG_(ZEL_LOGLEVEL_DEBUG, "ContactTransactionCancel %u on %p.", transaction->requestNum, (void*)contact);
    // The transaction is gone after this call. The release then drops the reference it held and
    // may free the contact, so a caller that still needs the contact must have a reference of its
    // own.
    ZelCsContactMgrTransactionDestroy_(transaction);
    ZelCsContactMgrContactRelease(contact);
}

static void ZelCsContactMgrContactTransactionTimedOut(ZelTimer*, void* data)
{
    ZelCsContactMgrTransaction* transaction = static_cast<ZelCsContactMgrTransaction*>(data);
    ZelCsContactMgrContact* contact = transaction->contact;
    LOG_(ZEL_LOGLEVEL_DEBUG, "Contact %p transaction %u expired.", (void*)contact, transaction->requestNum);
    ZelMutexLock(&contact->lock);
    // The deletion reports each pending request itself, so reporting here as well would call the
    // user twice for one request.
    if (contact->deleted)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "Contact %p being deleted, transaction %u expiration ignored.", (void*)contact,
             transaction->requestNum);
        return;
    }
    if (!ZelCsContactMgrContactTransactionComplete(contact, transaction))
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "Contact %p transaction %u expiration ignored.", (void*)contact,
             transaction->requestNum);
        return;
    }
    uint32_t requestNum = transaction->requestNum;
    int32_t requestType = transaction->requestType;
    void* requestData = transaction->requestData;
    // Entered while the lock is still held, unlike for messages. The deletion needs this lock to
    // set its flag and closes the guard only later, so the callback is counted by the guard before
    // a deletion can begin.
    if (!ZelCsCallbackGuardEnter(&contact->guard))
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "Contact %p transaction %u expired guard failed, skipping callback.", (void*)contact,
             requestNum);
        // The transaction is already completed and out of the table, so it is cancelled here even
        // though the user is not called.
        ZelCsContactMgrContactTransactionCancel(contact, transaction);
        return;
    }
    // The transaction's own reference goes away in the cancel below; this one carries the contact
    // through the callback and up to the last line.
    ++contact->refCount;
    void* user = contact->user;
    ZelMutexUnlock(&contact->lock);
    contact->callbacks.requestTimedOut(contact, user, requestNum, requestType, requestData);
    ZelCsCallbackGuardLeave(&contact->guard);
    ZelCsContactMgrContactTransactionCancel(contact, transaction);
    ZelCsContactMgrContactRelease(contact);
}

static ZelBool ZelCsContactMgrContactQueueMsg_(ZelCsContactMgrContact* contact, const void* message, uint32_t length)
{
    ZelDataBuffer* copy = ZelAllocatorNew_<ZelDataBuffer>(contact->allocator);
    if (copy == NULL)
        return ZEL_FALSE;
    if (ZelDataBufferConstruct(copy, length, contact->allocator) == NULL)
    {
        ZelAllocatorDeallocate(contact->allocator, copy, sizeof *copy);
        return ZEL_FALSE;
    }
    // The caller's buffer is needed only for the duration of the call; the copy belongs to the
    // queue until it is sent or cleared.
    memcpy(copy->data, message, length);
    // The flush after a reconnect sends this many bytes, so the size must be set to the message
    // length.
    ZelDataBufferSetSize(copy, length);
    if (ZelPointerListPushBack(&contact->queue, copy) == NULL)
    {
        ZelDataBufferDestruct(copy);
        ZelAllocatorDeallocate(contact->allocator, copy, sizeof *copy);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactSendRequest(ZelCsContactMgrContact* contact, uint32_t requestNum, int32_t requestType,
                                          void* requestData, int64_t timeout, const void* message, uint32_t length)
{
    if (contact == NULL || timeout <= 0 || message == NULL || length == 0)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_DEBUG,
         "ContactSendRequest %p (requestNum=%u, requestType=%d, requestData=%p, timeout=%lld, msgBufLen=%lu).",
         (void*)contact, requestNum, requestType, requestData, (long long)timeout, (unsigned long)length);
    ZelMutexLock(&contact->lock);
    if (contact->deleted)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ContactSendRequest %p failed, contacted deleted.", (void*)contact);
        return ZEL_FALSE;
    }
    // Three situations: with a connection the message is sent, with a running reconnect timer it
    // is queued, and with neither the contact must first get a new connection or give up.
    if (contact->connection == NULL && contact->reconnectTimer == NULL)
    {
        if (!contact->reconnectEnabled)
        {
            ZelMutexUnlock(&contact->lock);
            LOG_(ZEL_LOGLEVEL_INFO, "ContactSendRequest %p failed, no connection.", (void*)contact);
            return ZEL_FALSE;
        }
        // Without a limit, the close handling retries by itself, so having neither connection nor
        // timer means that the retrying has ended.
        if (!contact->limitReconnects)
        {
            ZelMutexUnlock(&contact->lock);
            LOG_(ZEL_LOGLEVEL_ERROR, "ContactSendRequest %p failed, retry mechanism failed.", (void*)contact);
            return ZEL_FALSE;
        }
        LOG_(ZEL_LOGLEVEL_INFO, "ContactSendRequest %p reconnecting.", (void*)contact);
        // With a limit, a new request gives a contact that used up its attempts a fresh start: the
        // count returns to 0, and a successful connect is required again before closes lead to
        // reconnects.
        contact->connected = 0;
        contact->hasConnected = 0;
        contact->reconnects = 0;
        if (!EstablishStored_(contact))
        {
            ZelMutexUnlock(&contact->lock);
            LOG_(ZEL_LOGLEVEL_INFO, "ContactSendRequest %p failed, connection attempt failed.", (void*)contact);
            return ZEL_FALSE;
        }
    }
    // Registered before the message leaves, so that a quick answer finds its request. The timeout
    // runs from now and includes time spent in the queue.
    ZelCsContactMgrTransaction* transaction =
        ZelCsContactMgrContactTransactionStart(contact, requestNum, requestType, requestData, timeout);
    // NULL when the transaction could not be created, completed when the request number is already
    // pending. In the second case it is cancelled after the unlock.
    if (transaction == NULL || transaction->completed)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactSendRequest %p failed, ContactTransactionStart failed.", (void*)contact);
        if (transaction != NULL)
            ZelCsContactMgrContactTransactionCancel(contact, transaction);
        return ZEL_FALSE;
    }
    ZelBool ok = contact->reconnectTimer != NULL ? ZelCsContactMgrContactQueueMsg_(contact, message, length)
                                                 : ZelCsConnMgrConnSendMsg(contact->connection, message, length);
    if (!ok)
    {
        // Completing it under the lock keeps the timeout from reporting it. A false result from
        // this function therefore means that requestTimedOut is not called for this request.
        ZelCsContactMgrContactTransactionComplete(contact, transaction);
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_ERROR, "ContactSendRequest %p failed, Send or QueueMsg failed.", (void*)contact);
        ZelCsContactMgrContactTransactionCancel(contact, transaction);
        return ZEL_FALSE;
    }
    ZelMutexUnlock(&contact->lock);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactRequestComplete(ZelCsContactMgrContact* contact, uint32_t requestNum,
                                              int32_t* requestType, void** requestData)
{
    if (contact == NULL)
        return ZEL_FALSE;
    LOG_(ZEL_LOGLEVEL_DEBUG, "ContactRequestComplete %p (requestNum=%u).", (void*)contact, requestNum);
    ZelMutexLock(&contact->lock);
    if (contact->deleted)
    {
        ZelMutexUnlock(&contact->lock);
        LOG_(ZEL_LOGLEVEL_INFO, "ContactRequestComplete %p (requestNum=%u) ignored, contact deleted.", (void*)contact,
             requestNum);
        return ZEL_FALSE;
    }
    // An unknown number becomes a NULL transaction, which the completion below refuses. An answer
    // that comes after the timeout takes the same path, and the caller gets false.
    TransactionNode_* node = ZelHashMapFind(&contact->transactions, &requestNum);
    ZelCsContactMgrTransaction* transaction =
        node != ZelHashMapEnd(&contact->transactions) ? node->element.value : NULL;
    if (!ZelCsContactMgrContactTransactionComplete(contact, transaction))
    {
        ZelMutexUnlock(&contact->lock);
        return ZEL_FALSE;
    }
    // Read before the cancel, which frees the transaction. Ownership of requestData is not touched
    // here: it is handed back as the pointer given to ZelCsContactMgrContactSendRequest.
    if (requestType != NULL)
        *requestType = transaction->requestType;
    if (requestData != NULL)
        *requestData = transaction->requestData;
    ZelMutexUnlock(&contact->lock);
    ZelCsContactMgrContactTransactionCancel(contact, transaction);
    return ZEL_TRUE;
}

ZelBool ZelCsContactMgrContactDelete(ZelCsContactMgrContact* contact)
{
    LOG_(ZEL_LOGLEVEL_INFO, "ContactDelete %p.", (void*)contact);
    ZelMutexLock(&contact->lock);
    if (contact->deleted)
    {
        ZelMutexUnlock(&contact->lock);
        return ZEL_FALSE;
    }
    // Set first, under the lock. From here connects, sends, completions, connection events and
    // timeouts turn back, so nothing new can be attached while the rest is taken apart.
    contact->deleted = 1;
    ZelCsTimer* timer = ZelCsContactMgrContactReconStop(contact);
    ZelCsConnMgr* connMgr = contact->connMgr;
    ZelCsConnMgrConn* connection = ZelCsContactMgrContactConnStop(contact);
    ZelCsContactMgrContactQueueClear_(contact);
    ZelMutexUnlock(&contact->lock);
    // Both were detached under the lock and are cancelled without it, since handlers on other
    // threads may be waiting for it. The caller's reference keeps the contact alive through these
    // releases.
    ZelCsContactMgrContactReconCancel(contact, timer);
    ZelCsContactMgrContactConnCancel(contact, connMgr, connection);
    /* Every request still pending is reported, on this thread, before the deletion returns. */
    for (;;)
    {
        ZelMutexLock(&contact->lock);
        // Taken from the front in each round, because the lock is opened for the callback. The
        // deleted flag blocks new requests, so the table only shrinks and the loop ends.
        TransactionNode_* node = ZelHashMapBegin(&contact->transactions);
        if (node == ZelHashMapEnd(&contact->transactions))
        {
            ZelMutexUnlock(&contact->lock);
            break;
        }
        ZelCsContactMgrTransaction* transaction = node->element.value;
        ZelCsContactMgrContactTransactionComplete(contact, transaction);
        // Copied out because the transaction is freed before the callback runs.
        uint32_t requestNum = transaction->requestNum;
        int32_t requestType = transaction->requestType;
        void* requestData = transaction->requestData;
        void* user = contact->user;
        // Keeps the contact valid during the callback, which may release references of its own.
        ++contact->refCount;
        ZelMutexUnlock(&contact->lock);
        ZelCsContactMgrContactTransactionCancel(contact, transaction);
        contact->callbacks.requestTimedOut(contact, user, requestNum, requestType, requestData);
        ZelCsContactMgrContactRelease(contact);
    }
    // Comes after the loop, whose callbacks do not pass through the guard. A message or timeout
    // handler that tries to enter afterwards is refused and skips its callback.
    ZelCsCallbackGuardClose(&contact->guard);
    return ZEL_TRUE;
}
