/*
 * Runs the life of numbered requests and responses exchanged with one remote: sending,
 * retransmission, timeouts, acknowledgement and the callback that reports a request's end. Each
 * event changes the state under the transaction's lock and notes its consequences, which are
 * carried out after the lock is left. A manager keeps requests and responses in two tables, each
 * with its own lock, count and semaphore. Locks nest in one order, table before transaction before
 * statistics, so nothing that needs a table may run under a transaction's lock. Stopping the
 * manager ends the live transactions and waits until both tables are empty.
 */
#include "signaling/ZelTransaction.h"

#include "Zel/Os/ZelLog.h"
#include "signaling/ZelRemoteEntity.h"
#include "signaling/ZelSignaling.h"

// ZelTime differences divided by this are logged as milliseconds: 2500000 prints as 2.
#define ZEL_MS_ (1000LL * 1000)

typedef ZelHashMapNode<uint32_t, ZelTransaction*> ZelTransactionNode_;

/* What an event does once the transaction's lock is left, in this order. */
typedef struct After_
{
    const char* event;
    ZelBool call;
    // Left NULL when a request ends without an answer, which is how the callback tells failure
    // from success.
    ZelTransactionMessage* response;
    // The timer detached from the transaction by this event, now owned by the event until it is
    // freed.
    ZelTimer* timer;
    ZelBool resend;
    ZelBool clear;
    ZelBool complete;
} After_;

// The node type is private to this file, so the size for a pool of map nodes has to be asked for
// here.
size_t ZelTransactionManagerGetNodeSize(void)
{
    return sizeof(ZelTransactionNode_);
}

/* The time of the remote's stack, so that a clock a test puts on the stack rules every transaction.
   Only live transactions ask, and the stack outlives them. */
static ZelTime Now_(const ZelTransactionManager* m)
{
    return m->remote->stack->clock();
}

// Only logs and leaves the transaction as it is. It reads the state, so it is called with the
// transaction's lock held.
static void Unexpected_(ZelTransaction* t, const char* function)
{
    ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "Unexpected state %d in %s. ID=%u. Mgr=%p", t->state,
            function, t->number, (void*)t->manager);
}

// The innermost lock: it is taken while a transaction's lock is held, so no table or transaction
// lock may be taken inside it.
static void LockStatistics_(ZelTransactionManager* m)
{
    ZelMutexLock(&m->statisticsLock);
}

static void UnlockStatistics_(ZelTransactionManager* m)
{
    ZelMutexUnlock(&m->statisticsLock);
}

// Must run without the transaction's lock. Destructing a timer from outside its callback can wait
// for a running ZelTransactionProcessTimer, which itself needs that lock.
static void FreeTimer_(ZelTransactionManager* m, ZelTimer* timer)
{
    ZelTimerStop(timer);
    ZelTimerDestruct(timer);
    ZelAllocatorDeallocate(m->timerPool, timer, sizeof(ZelTimer));
}

/* Schedules the transaction's timer at an absolute time of the stack's clock. */
static void StartTimer_(ZelTransaction* t, ZelTime at)
{
    // Called under the transaction's lock with t->timer already NULL, since the pointer is
    // overwritten below. A timer that fires at once waits for that lock and so finds t->timer set.
    ZelTransactionManager* m = t->manager;
    ZelTimer* timer = static_cast<ZelTimer*>(ZelAllocatorAllocate(m->timerPool, sizeof(ZelTimer)));
    if (timer == NULL)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Could not create timer for transaction %u",
                t->number);
        return;
    }
    ZelTimerConstruct(timer, ZelTransactionProcessTimer, t, m->timerManager);
    if (!ZelTimerStartAt(timer, at))
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Could not start timer for transaction %u",
                t->number);
    // Stored even if the start failed, so that a later Take_ still hands it over to be freed.
    t->timer = timer;
}

// Detaches the timer so that Finish_ can free it outside the lock. A second call in the same event
// finds NULL and keeps the first timer, as when a failed connect takes the timer and then
// completes.
static void Take_(ZelTransaction* t, After_* a)
{
    if (t->timer != NULL)
    {
        a->timer = t->timer;
        t->timer = NULL;
    }
}

// Ends the transaction without deciding on the callback: each event sets call itself where the
// sender is to be told. Later events find ZEL_TRANSACTION_DONE and cannot complete it again.
static void Complete_(ZelTransaction* t, After_* a)
{
    Take_(t, a);
    t->state = ZEL_TRANSACTION_DONE;
    a->complete = ZEL_TRUE;
}

/* The application timer of a received request gives way to the response linger, or to nothing. */
static void ReplaceApplicationTimer_(ZelTransaction* t, After_* a)
{
    // The linger counts from the receipt of the request, not from the answer. A request received
    // at 100 s with a linger of 30 s gets its timer at 130 s, whether it was answered at 101 s or
    // at 120 s.
    Take_(t, a);
    if (t->manager->config->responseLinger > 0)
        StartTimer_(t, t->created + t->manager->config->responseLinger);
}

/* By an ack element or a tunnel's delivery report: the number lingers as a dead entry. */
static void Acknowledged_(ZelTransaction* t, After_* a)
{
    LockStatistics_(t->manager);
    ++t->manager->statistics.responsesAcked;
    UnlockStatistics_(t->manager);
    Take_(t, a);
    t->state = ZEL_TRANSACTION_RESPONSE_ACKED;
    // Clearing instead of completing keeps the number known in the table, so a late repeat of the
    // request does not reach the application as a new one.
    a->clear = ZEL_TRUE;
}

static void CountRequestSendFailure_(ZelTransactionManager* m)
{
    LockStatistics_(m);
    ++m->statistics.requestSendFailures;
    UnlockStatistics_(m);
}

// Runs with the transaction's lock free, so the callback may use functions that take it. The timer
// holds no reference on the transaction, so it is freed before the clear or complete step, either
// of which gives up the table's reference.
static void Finish_(ZelTransaction* t, const After_* a, ZelTransactionCallback callback, void* userData)
{
    ZelTransactionManager* m = t->manager;
    if (a->call && callback != NULL)
        callback(t, a->response, userData);
    ZelMutexAssertNotHeld(&t->lock);
    if (a->timer != NULL)
        FreeTimer_(m, a->timer);
    if (a->resend)
        m->resend(t, m->remote);
    if (a->clear)
        ZelTransactionManagerClearResponse(m, t, t->created + m->config->responseLinger);
    if (a->complete)
        ZelTransactionManagerRemoveTransaction(m, t);
}

/* Runs an event body under the lock, then its consequences. */
template <typename Body>
static void Event_(ZelTransaction* t, const char* event, Body body)
{
    // Starts with no consequences set, so a body that returns early, or meets an unexpected state,
    // leaves Finish_ nothing to do.
    After_ a = {};
    a.event = event;
    ZelMutexLock(&t->lock);
    body(&a);
    // Copied under the lock so that function and user data belong together even if
    // ZelTransactionSetCallback runs right after.
    ZelTransactionCallback callback = t->callback;
    void* userData = t->userData;
    ZelMutexUnlock(&t->lock);
    Finish_(t, &a, callback, userData);
}

ZelTransaction* ZelTransactionConstruct(ZelTransaction* t, uint32_t number, ZelBool isRequest,
                                        ZelTransactionManager* manager)
{
    if (ZelMutexConstruct(&t->lock) == NULL)
        return NULL;
    // Nothing but the lock and the string exists at this point, so a failure undoes just these two
    // and no reference on the remote has to be returned.
    if (ZelStringConstructDefault(&t->text, manager->allocator) == NULL || !ZelStringReserve(&t->text, 255))
    {
        ZelStringDestruct(&t->text);
        ZelMutexDestruct(&t->lock);
        return NULL;
    }
    t->number = number;
    t->isRequest = isRequest ? 1 : 0;
    t->state = isRequest ? ZEL_TRANSACTION_REQUEST_CREATED : ZEL_TRANSACTION_RESPONSE_CREATED;
    // The first reference becomes the table's. ZelTransactionManagerGetTransaction adds one for
    // its caller, so a new transaction is handed out with 2.
    t->refs = 1;
    t->timer = NULL;
    t->manager = manager;
    // The request timeout and the response linger are both measured from this moment, so time
    // spent queued or waiting for a connection uses them up.
    t->created = Now_(manager);
    t->sendCount = 0;
    t->callback = NULL;
    t->userData = NULL;
    t->firstSend = 0;
    /* An application may hold a transaction after it left its table: its remote must outlive it. */
    ZelRemoteEntityAddReference(manager->remote);
    return t;
}

// Leaves the reference on the remote alone. ZelTransactionRemoveReference returns it after the
// memory is freed.
void ZelTransactionDestruct(ZelTransaction* t)
{
    ZelStringDestruct(&t->text);
    ZelMutexDestruct(&t->lock);
}

void ZelTransactionAddReference(ZelTransaction* t)
{
    ZelMutexLock(&t->lock);
    int32_t refs = ++t->refs;
    ZelMutexUnlock(&t->lock);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelProtocolStackGetObjectsLogCategory(), "Transaction %u: refs = %d", t->number, refs);
}

void ZelTransactionRemoveReference(ZelTransaction* t)
{
    ZelMutexLock(&t->lock);
    int32_t refs = --t->refs;
    ZelMutexUnlock(&t->lock);
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelProtocolStackGetObjectsLogCategory(), "Transaction %u: refs = %d", t->number, refs);
    if (refs == 0)
    {
        // Both are read out first because the transaction is gone by the time they are needed. The
        // remote is released last, after the pool has taken the block back.
        ZelAllocator* pool = t->manager->transactionPool;
        ZelRemoteEntity* remote = t->manager->remote;
        ZelTransactionDestruct(t);
        ZelAllocatorDeallocate(pool, t, sizeof(ZelTransaction));
        ZelRemoteEntityDelete(remote);
    }
}

void ZelTransactionSetCallback(ZelTransaction* t, ZelTransactionCallback callback, void* userData)
{
    // An event that has already copied the old pair still calls the old callback after this
    // returns.
    ZelMutexLock(&t->lock);
    t->callback = callback;
    t->userData = userData;
    ZelMutexUnlock(&t->lock);
}

uint32_t ZelTransactionGetNumber(const ZelTransaction* t)
{
    return t->number;
}

int32_t ZelTransactionGetState(ZelTransaction* t)
{
    ZelMutexLock(&t->lock);
    // A snapshot: another thread may move the transaction on as soon as the lock is left.
    int32_t state = t->state;
    ZelMutexUnlock(&t->lock);
    return state;
}

ZelBool ZelTransactionOnRcvdRequest(ZelTransaction* t)
{
    // Becomes true just for the first receipt, so the application is given a request once. A
    // repeat that arrives while the application is still working on it is logged and not
    // dispatched.
    ZelBool dispatch = ZEL_FALSE;
    Event_(t, __func__, [&](After_* a) {
        ZelTransactionManager* m = t->manager;
        switch (t->state)
        {
        case ZEL_TRANSACTION_RESPONSE_CREATED:
            StartTimer_(t, Now_(m) + m->config->appResponseTimeout);
            LockStatistics_(m);
            ++m->statistics.requestsReceived;
            UnlockStatistics_(m);
            t->state = ZEL_TRANSACTION_RESPONSE_APPLICATION;
            dispatch = ZEL_TRUE;
            break;
        case ZEL_TRANSACTION_RESPONSE_SENT:
            // The answer has gone out already, so the repeat is met by sending it again. The
            // linger timer from the first send keeps running and is not extended.
            t->state = ZEL_TRANSACTION_RESPONSE_RESEND;
            a->resend = ZEL_TRUE;
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
    return dispatch;
}

ZelBool ZelTransactionOnRcvdResponse(ZelTransaction* t, ZelTransactionMessage* response)
{
    // Stays false for a response that comes in an unexpected state, such as a second one after
    // completion. The callback is not called for such a response either.
    ZelBool acknowledge = ZEL_FALSE;
    Event_(t, __func__, [&](After_* a) {
        ZelTransactionManager* m = t->manager;
        const ZelProtocolStackConfig* config = m->config;
        switch (t->state)
        {
        case ZEL_TRANSACTION_REQUEST_CREATED:
        case ZEL_TRANSACTION_REQUEST_DEFERRED:
            /* Answered before its send was reported: it did leave, once. */
            LockStatistics_(m);
            // Recorded as one send with a round trip of 0, so that the counts of requests sent and
            // responses received stay in step.
            ZelTransactionStatisticsCountRequestSend(&m->statistics, 1);
            ZelTransactionStatisticsResponseReceived(&m->statistics, ZEL_TRUE, 0);
            UnlockStatistics_(m);
            break;
        case ZEL_TRANSACTION_REQUEST_WAIT_CONNECTED:
        case ZEL_TRANSACTION_REQUEST_QUEUED:
        case ZEL_TRANSACTION_REQUEST_SENT:
        case ZEL_TRANSACTION_REQUEST_RESEND:
        {
            /* One still waiting for its first connection has no send time to count from. */
            ZelTime roundTrip = t->sendCount > 0 ? Now_(m) - t->firstSend : 0;
            ZelTransactionStatistics snapshot;
            LockStatistics_(m);
            // After a resend nobody can tell which copy was answered, so the flag says whether
            // there was exactly one send. First sent at 10 ms, resent at 510 ms and answered at
            // 530 ms, a request passes a false flag and a round trip of 520 ms.
            ZelTransactionStatisticsResponseReceived(&m->statistics, t->sendCount == 1, roundTrip);
            // The copy lets the warning below be written without holding the statistics lock.
            snapshot = m->statistics;
            UnlockStatistics_(m);
            if (roundTrip > config->slowResponseWarning)
                ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(),
                        "Request %u: Response took %d ms. Requests sent/ok/failed = %u/%u/%u. Avg response time = "
                        "%d ms. Deviation = %d ms.",
                        t->number, (int)(roundTrip / ZEL_MS_), snapshot.requestsSent, snapshot.responsesReceived,
                        snapshot.requestSendFailures, (int)(snapshot.rttAverage / ZEL_MS_),
                        (int)(snapshot.rttDeviation / ZEL_MS_));
            break;
        }
        default:
            Unexpected_(t, a->event);
            return;
        }
        a->call = ZEL_TRUE;
        a->response = response;
        Complete_(t, a);
        // Acknowledgements are asked for only where the configuration allows retransmission at
        // all.
        acknowledge = config->retransLimit > 0;
    });
    return acknowledge;
}

void ZelTransactionOnRcvdResponseAck(ZelTransaction* t)
{
    Event_(t, __func__, [&](After_* a) {
        switch (t->state)
        {
        // These are the states in which an answer exists. An ack while the application still holds
        // the request is unexpected and changes nothing.
        case ZEL_TRANSACTION_RESPONSE_WAIT_CONNECTED:
        case ZEL_TRANSACTION_RESPONSE_QUEUED:
        case ZEL_TRANSACTION_RESPONSE_SENT:
        case ZEL_TRANSACTION_RESPONSE_RESEND:
            Acknowledged_(t, a);
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
}

void ZelTransactionQueued(ZelTransaction* t)
{
    Event_(t, __func__, [&](After_* a) {
        switch (t->state)
        {
        case ZEL_TRANSACTION_REQUEST_CREATED:
        case ZEL_TRANSACTION_REQUEST_DEFERRED:
        case ZEL_TRANSACTION_REQUEST_RESEND:
            // No timer is started for a queued request here. Its retransmission timer begins with
            // ZelTransactionSent, once the request has really left.
            t->state = ZEL_TRANSACTION_REQUEST_QUEUED;
            break;
        case ZEL_TRANSACTION_RESPONSE_APPLICATION:
            // The application has answered, so its timeout must not fire any more. A response
            // being resent, handled below, went through this step or its equivalent earlier and
            // keeps the timer it has.
            ReplaceApplicationTimer_(t, a);
            t->state = ZEL_TRANSACTION_RESPONSE_QUEUED;
            break;
        case ZEL_TRANSACTION_RESPONSE_RESEND:
            t->state = ZEL_TRANSACTION_RESPONSE_QUEUED;
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
}

void ZelTransactionSent(ZelTransaction* t)
{
    Event_(t, __func__, [&](After_* a) {
        ZelTransactionManager* m = t->manager;
        const ZelProtocolStackConfig* config = m->config;
        ZelTime now = Now_(m);
        switch (t->state)
        {
        case ZEL_TRANSACTION_REQUEST_CREATED:
        case ZEL_TRANSACTION_REQUEST_DEFERRED:
        case ZEL_TRANSACTION_REQUEST_QUEUED:
        case ZEL_TRANSACTION_REQUEST_RESEND:
        {
            // The hard end of the request, however often it is sent.
            ZelTime expiry = t->created + config->requestTimeout;
            ++t->sendCount;
            if (t->sendCount == 1)
                t->firstSend = now;
            // Unless another send is allowed, the timer is set to the expiry, where
            // ZelTransactionProcessTimer gives the request up.
            ZelTime next = expiry;
            LockStatistics_(m);
            ZelTransactionStatisticsCountRequestSend(&m->statistics, t->sendCount);
            // A limit of 2 allows three sends in all: after sends 1 and 2 a retransmission is
            // timed, after send 3 the wait lasts until the expiry.
            if (t->sendCount <= config->retransLimit)
            {
                next = now + ZelTransactionStatisticsGetRetransTimeout(&m->statistics, config, t->sendCount == 1);
                // Retransmissions stay within a window after the first send. With the first send
                // at 0 s, a window of 4 s and an expiry of 10 s, a send at 3.9 s with a timeout of
                // 1 s would come due at 4.9 s, so it waits until 10 s instead.
                if (next > t->firstSend + config->retransWindow || next > expiry)
                    next = expiry;
            }
            UnlockStatistics_(m);
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelSignalingGetLogCategory(), "Send %u of request #%u. Next timeout at %d ms",
                    t->sendCount, t->number, (int)((next - t->created) / ZEL_MS_));
            // Any timer still attached has to be detached before StartTimer_ overwrites the
            // pointer.
            Take_(t, a);
            StartTimer_(t, next);
            t->state = ZEL_TRANSACTION_REQUEST_SENT;
            break;
        }
        case ZEL_TRANSACTION_RESPONSE_APPLICATION:
        case ZEL_TRANSACTION_RESPONSE_QUEUED:
        case ZEL_TRANSACTION_RESPONSE_RESEND:
        {
            ZelTime elapsed = now - t->created;
            ++t->sendCount;
            LockStatistics_(m);
            ZelTransactionStatisticsCountResponseSend(&m->statistics, t->sendCount);
            UnlockStatistics_(m);
            if (t->state == ZEL_TRANSACTION_RESPONSE_APPLICATION && elapsed > config->slowProcessingWarning)
                ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelSignalingGetLogCategory(), "Processing of request %u took %d ms.",
                        t->number, (int)(elapsed / ZEL_MS_));
            // With a linger of 30 s, an answer sent 5 s after receipt is kept for 25 s more to
            // serve repeats. One sent after 30 s or later, or with a linger of 0, completes at
            // once.
            if (config->responseLinger > elapsed)
            {
                // A response that was queued or resent already had its timer changed to the
                // linger, so only the direct path from the application does it here.
                if (t->state == ZEL_TRANSACTION_RESPONSE_APPLICATION)
                {
                    Take_(t, a);
                    StartTimer_(t, t->created + config->responseLinger);
                }
                t->state = ZEL_TRANSACTION_RESPONSE_SENT;
            }
            else
                Complete_(t, a);
            break;
        }
        // A failure report, a timeout or a shutdown can end the transaction before its send is
        // recorded, so this is no surprise worth logging.
        case ZEL_TRANSACTION_DONE:
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
}

void ZelTransactionSendFailed(ZelTransaction* t)
{
    Event_(t, __func__, [&](After_* a) {
        ZelTransactionManager* m = t->manager;
        switch (t->state)
        {
        case ZEL_TRANSACTION_REQUEST_CREATED:
            /* It never left: its sender learns that from the NULL result, not from the callback. */
            CountRequestSendFailure_(m);
            Complete_(t, a);
            break;
        case ZEL_TRANSACTION_REQUEST_DEFERRED:
        case ZEL_TRANSACTION_REQUEST_QUEUED:
        case ZEL_TRANSACTION_REQUEST_RESEND:
            // The response stays NULL, so the callback learns that no answer will come.
            a->call = ZEL_TRUE;
            CountRequestSendFailure_(m);
            Complete_(t, a);
            break;
        case ZEL_TRANSACTION_RESPONSE_APPLICATION:
        case ZEL_TRANSACTION_RESPONSE_QUEUED:
        case ZEL_TRANSACTION_RESPONSE_RESEND:
            LockStatistics_(m);
            ++m->statistics.responseSendFailures;
            UnlockStatistics_(m);
            // Without a linger the number leaves the table now, so a repeat of the request can be
            // created and dispatched afresh.
            Complete_(t, a);
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
}

void ZelTransactionSendAcked(ZelTransaction* t, ZelBool success)
{
    Event_(t, __func__, [&](After_* a) {
        ZelTransactionManager* m = t->manager;
        switch (t->state)
        {
        case ZEL_TRANSACTION_DONE:
            break;
        /* A tunnel completing on its own thread can report before the send itself is recorded: a
           failure then ends the request at once, and the late report of the send finds it done. */
        case ZEL_TRANSACTION_REQUEST_CREATED:
        case ZEL_TRANSACTION_REQUEST_QUEUED:
        case ZEL_TRANSACTION_REQUEST_SENT:
        case ZEL_TRANSACTION_REQUEST_RESEND:
            // Delivery is not an answer: the request goes on waiting for its response under its
            // current timer.
            if (success)
                break;
            a->call = ZEL_TRUE;
            CountRequestSendFailure_(m);
            Complete_(t, a);
            break;
        case ZEL_TRANSACTION_RESPONSE_QUEUED:
        case ZEL_TRANSACTION_RESPONSE_SENT:
        case ZEL_TRANSACTION_RESPONSE_RESEND:
            Acknowledged_(t, a);
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
}

void ZelTransactionIgnore(ZelTransaction* t)
{
    Event_(t, __func__, [&](After_* a) {
        // Ignoring works only while the application still owes an answer. In other states the call
        // does nothing and logs nothing.
        if (t->state != ZEL_TRANSACTION_RESPONSE_APPLICATION)
            return;
        LockStatistics_(t->manager);
        ++t->manager->statistics.requestsIgnored;
        UnlockStatistics_(t->manager);
        // No dead entry is kept, so a later repeat of the same number is treated as a new request.
        Complete_(t, a);
    });
}

void ZelTransactionDefer(ZelTransaction* t)
{
    Event_(t, __func__, [&](After_* a) {
        // From here on a failed send is reported through the callback. In
        // ZEL_TRANSACTION_REQUEST_CREATED it would end without one.
        if (t->state == ZEL_TRANSACTION_REQUEST_CREATED)
            t->state = ZEL_TRANSACTION_REQUEST_DEFERRED;
        else
            Unexpected_(t, a->event);
    });
}

void ZelTransactionWaitConnected(ZelTransaction* t)
{
    Event_(t, __func__, [&](After_* a) {
        switch (t->state)
        {
        case ZEL_TRANSACTION_REQUEST_CREATED:
        case ZEL_TRANSACTION_REQUEST_DEFERRED:
        case ZEL_TRANSACTION_REQUEST_RESEND:
            Take_(t, a);
            // The wait for a connection shares the request's own deadline and gets no extra time.
            // With a timeout of 10 s and a wait that begins 2 s after creation, 8 s remain.
            StartTimer_(t, t->created + t->manager->config->requestTimeout);
            t->state = ZEL_TRANSACTION_REQUEST_WAIT_CONNECTED;
            break;
        case ZEL_TRANSACTION_RESPONSE_APPLICATION:
            ReplaceApplicationTimer_(t, a);
            t->state = ZEL_TRANSACTION_RESPONSE_WAIT_CONNECTED;
            break;
        case ZEL_TRANSACTION_RESPONSE_RESEND:
            // The linger timer that the first attempt started still runs and bounds this wait as
            // well.
            t->state = ZEL_TRANSACTION_RESPONSE_WAIT_CONNECTED;
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
}

void ZelTransactionOnConnectComplete(ZelTransaction* t, ZelBool success)
{
    Event_(t, __func__, [&](After_* a) {
        switch (t->state)
        {
        case ZEL_TRANSACTION_REQUEST_CREATED:
        case ZEL_TRANSACTION_REQUEST_DEFERRED:
        case ZEL_TRANSACTION_REQUEST_WAIT_CONNECTED:
            // The connect deadline is over either way. On success the next timer is set when the
            // resend is reported through ZelTransactionSent.
            Take_(t, a);
            if (success)
            {
                t->state = ZEL_TRANSACTION_REQUEST_RESEND;
                a->resend = ZEL_TRUE;
            }
            else
            {
                a->call = ZEL_TRUE;
                Complete_(t, a);
            }
            break;
        case ZEL_TRANSACTION_RESPONSE_WAIT_CONNECTED:
            // After a failed connect a response with a linger stays in this state until its timer
            // removes it. With a linger of 0 no timer is running, so it has to be completed here
            // or it would stay in the table.
            if (success)
            {
                t->state = ZEL_TRANSACTION_RESPONSE_RESEND;
                a->resend = ZEL_TRUE;
            }
            else if (t->manager->config->responseLinger == 0)
                Complete_(t, a);
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
}

void ZelTransactionOnManagerShutdown(ZelTransaction* t)
{
    Event_(t, __func__, [&](After_* a) {
        int32_t state = t->state;
        // A range test, so it depends on the order of the state constants: a state added between
        // these two would also be reported to the callback. Other states are ended too, but logged
        // and without a callback.
        if (state >= ZEL_TRANSACTION_REQUEST_WAIT_CONNECTED && state <= ZEL_TRANSACTION_REQUEST_RESEND)
            a->call = ZEL_TRUE;
        else
            Unexpected_(t, a->event);
        Take_(t, a);
        t->state = ZEL_TRANSACTION_DONE;
        // If the state was already done, the event that set it removes the transaction itself. The
        // old state is compared because t->state has just been overwritten.
        a->complete = state != ZEL_TRANSACTION_DONE;
    });
}

void ZelTransactionProcessTimer(ZelTimer* timer, void* data)
{
    ZelTransaction* t = static_cast<ZelTransaction*>(data);
    Event_(t, __func__, [&](After_* a) {
        if (t->timer != timer)
            return; /* replaced meanwhile; whoever took it frees it */
        ZelTransactionManager* m = t->manager;
        // Cleared before the timer is freed, so that the Take_ inside Complete_ does not hand the
        // same timer to Finish_ a second time.
        t->timer = NULL;
        /* Under the lock on purpose: from its own callback the destruct does not wait. */
        ZelTimerDestruct(timer);
        ZelAllocatorDeallocate(m->timerPool, timer, sizeof(ZelTimer));
        switch (t->state)
        {
        case ZEL_TRANSACTION_REQUEST_WAIT_CONNECTED:
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "Connect failed for request #%u", t->number);
            a->call = ZEL_TRUE;
            Complete_(t, a);
            break;
        case ZEL_TRANSACTION_REQUEST_SENT:
            // One timer serves both purposes. Created at 0 s with a timeout of 10 s, a request
            // whose timer fires at 0.5 s is resent, and one whose timer fires at 10 s has timed
            // out.
            if (Now_(m) < t->created + m->config->requestTimeout)
            {
                t->state = ZEL_TRANSACTION_REQUEST_RESEND;
                a->resend = ZEL_TRUE;
                break;
            }
            ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelSignalingGetLogCategory(), "No response received for request #%u",
                    t->number);
            LockStatistics_(m);
            ++m->statistics.requestsTimedOut;
            UnlockStatistics_(m);
            a->call = ZEL_TRUE;
            Complete_(t, a);
            break;
        case ZEL_TRANSACTION_RESPONSE_APPLICATION:
            LockStatistics_(m);
            ++m->statistics.requestsNotAnswered;
            UnlockStatistics_(m);
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Application did not respond to request #%u",
                    t->number);
            Complete_(t, a);
            break;
        case ZEL_TRANSACTION_RESPONSE_WAIT_CONNECTED:
        case ZEL_TRANSACTION_RESPONSE_QUEUED:
        case ZEL_TRANSACTION_RESPONSE_SENT:
        case ZEL_TRANSACTION_RESPONSE_RESEND:
            // An answer that never went out is not counted as one whose acknowledgement failed to
            // come.
            if (t->sendCount > 0)
            {
                LockStatistics_(m);
                ++m->statistics.responsesTimedOut;
                UnlockStatistics_(m);
            }
            // The linger is over: the entry leaves the table and its number may be used again.
            Complete_(t, a);
            break;
        default:
            Unexpected_(t, a->event);
        }
    });
}

/* ---- Manager ---- */

static ZelBool TableConstruct_(ZelTransactionTable* table, ZelAllocator* allocator, ZelAllocator* nodePool)
{
    if (ZelMutexConstruct(&table->lock) == NULL)
        return ZEL_FALSE;
    // The semaphore stands for an empty table. The first entry takes its single count and the last
    // one gives it back, which lets ZelTransactionManagerStop wait for the table to drain.
    if (ZelSemaphoreConstruct(&table->semaphore, 1) == NULL)
    {
        ZelMutexDestruct(&table->lock);
        return ZEL_FALSE;
    }
    if (ZelHashMapConstruct(&table->map, ZelHashMapHashUint, 50, allocator, nodePool) == NULL)
    {
        ZelSemaphoreDestruct(&table->semaphore);
        ZelMutexDestruct(&table->lock);
        return ZEL_FALSE;
    }
    table->count = 0;
    table->shutDown = 0;
    return ZEL_TRUE;
}

static void TableDestruct_(ZelTransactionTable* table)
{
    ZelHashMapDestruct(&table->map);
    ZelSemaphoreDestruct(&table->semaphore);
    ZelMutexDestruct(&table->lock);
}

ZelTransactionManager*
ZelTransactionManagerConstruct(ZelTransactionManager* m, const ZelProtocolStackConfig* config,
                               ZelTimerManager* timerManager, ZelAllocator* allocator,
                               ZelAllocator* transactionPool, ZelAllocator* nodePool, ZelAllocator* timerPool,
                               ZelTransactionResendFunction resend, ZelRemoteEntity* remote)
{
    // Each failure undoes the earlier steps in reverse order, so a NULL result leaves nothing
    // constructed.
    if (!TableConstruct_(&m->requests, allocator, nodePool))
        return NULL;
    if (!TableConstruct_(&m->responses, allocator, nodePool))
    {
        TableDestruct_(&m->requests);
        return NULL;
    }
    ZelHeapConstructDefault(&m->linger, allocator);
    if (ZelMutexConstruct(&m->statisticsLock) == NULL)
    {
        ZelHeapDestruct(&m->linger);
        TableDestruct_(&m->responses);
        TableDestruct_(&m->requests);
        return NULL;
    }
    ZelTransactionStatisticsConstruct(&m->statistics);
    // The configuration, pools and timer manager are kept as pointers and must outlive the
    // manager.
    m->config = config;
    m->timerManager = timerManager;
    m->allocator = allocator;
    m->transactionPool = transactionPool;
    m->nodePool = nodePool;
    m->timerPool = timerPool;
    m->resend = resend;
    // No reference is taken here. Each transaction and each table in use holds its own.
    m->remote = remote;
    return m;
}

void ZelTransactionManagerDestruct(ZelTransactionManager* m)
{
    // Entries are not walked or released here, so live transactions must have left before, as they
    // have after ZelTransactionManagerStop.
    ZelMutexDestruct(&m->statisticsLock);
    ZelHeapDestruct(&m->linger);
    TableDestruct_(&m->responses);
    TableDestruct_(&m->requests);
}

static const char* KindName_(ZelBool isRequest)
{
    return isRequest ? "request" : "response";
}

/* The table's hold on the remote ends with its last entry. */
static void TableEmptied_(ZelTransactionManager* m, ZelTransactionTable* table)
{
    // Called with the table's lock released. This may wake a thread waiting in
    // ZelTransactionManagerStop.
    ZelSemaphoreRelease_(&table->semaphore);
    ZelRemoteEntityDelete(m->remote);
}

ZelTransaction* ZelTransactionManagerGetTransaction(ZelTransactionManager* m, uint32_t number, ZelBool isRequest,
                                                    ZelBool create)
{
    // No timer sweeps the dead response numbers, so this lookup does it. It comes before the lock
    // below because the sweep takes the same one.
    if (!isRequest)
        ZelTransactionManagerRemoveExpiredResponses(m);
    ZelTransactionTable* table = isRequest ? &m->requests : &m->responses;
    ZelTransaction* t = NULL;
    ZelMutexLock(&table->lock);
    if (table->shutDown)
    {
        ZelMutexUnlock(&table->lock);
        return NULL;
    }
    ZelTransactionNode_* node = ZelHashMapFind(&table->map, &number);
    // A dead entry is found with a NULL value, so the result is NULL even when create is set: a
    // repeat of an acknowledged request makes no new transaction.
    if (node != ZelHashMapEnd(&table->map))
        t = node->element.value;
    else if (create)
    {
        t = static_cast<ZelTransaction*>(ZelAllocatorAllocate(m->transactionPool, sizeof(ZelTransaction)));
        if (t == NULL || ZelTransactionConstruct(t, number, isRequest, m) == NULL)
        {
            if (t != NULL)
                ZelAllocatorDeallocate(m->transactionPool, t, sizeof(ZelTransaction));
            ZelMutexUnlock(&table->lock);
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Could not create %s %u", KindName_(isRequest),
                    number);
            return NULL;
        }
        ZelHashMapEntry<uint32_t, ZelTransaction*> entry = {number, t};
        if (ZelHashMapInsert(&table->map, &entry).first == NULL)
        {
            // Unlocked first, because dropping the only reference also returns a hold on the
            // remote, and the table may have none of its own yet.
            ZelMutexUnlock(&table->lock);
            ZelTransactionRemoveReference(t);
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, ZelSignalingGetLogCategory(), "Could not insert %s %u", KindName_(isRequest),
                    number);
            return NULL;
        }
        if (++table->count == 1)
        {
            // If another thread has just emptied the table but not yet released the semaphore,
            // this waits briefly. That release does not need the table's lock, so the wait ends.
            ZelSemaphoreWait(&table->semaphore);
            ZelRemoteEntityAddReference(m->remote);
        }
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelProtocolStackGetObjectsLogCategory(), "Trans mgr added %s %u. (count = %u)",
                KindName_(isRequest), number, (unsigned)table->count);
    }
    // Taken while the table is locked, so the transaction cannot be removed and freed between
    // being found and being referenced. The caller has to give this reference back.
    if (t != NULL)
        ZelTransactionAddReference(t);
    ZelMutexUnlock(&table->lock);
    return t;
}

void ZelTransactionManagerRemoveTransaction(ZelTransactionManager* m, ZelTransaction* t)
{
    ZelTransactionTable* table = t->isRequest ? &m->requests : &m->responses;
    ZelBool emptied = ZEL_FALSE;
    ZelMutexLock(&table->lock);
    ZelTransactionNode_* node = ZelHashMapFind(&table->map, &t->number);
    /* Only its own entry: a number may be taken by a newer transaction once this one left. */
    if (node != ZelHashMapEnd(&table->map) && node->element.value == t)
    {
        ZelHashMapErase(&table->map, node);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelProtocolStackGetObjectsLogCategory(), "Trans mgr removed %s %u. (count = %u)",
                KindName_(t->isRequest), t->number, (unsigned)(table->count - 1));
        emptied = --table->count == 0;
        // This may free the transaction, but the table's own hold keeps the remote until
        // TableEmptied_ runs after the unlock.
        ZelTransactionRemoveReference(t);
    }
    ZelMutexUnlock(&table->lock);
    if (emptied)
        TableEmptied_(m, table);
}

void ZelTransactionManagerClearResponse(ZelTransactionManager* m, ZelTransaction* t, ZelTime expiry)
{
    ZelTransactionTable* table = &m->responses;
    ZelMutexLock(&table->lock);
    ZelTransactionNode_* node = ZelHashMapFind(&table->map, &t->number);
    if (node != ZelHashMapEnd(&table->map) && node->element.value == t)
    {
        // The entry stays in the map and in the count. Its place on the heap is what later leads
        // to its removal.
        ZelTransactionLinger linger = {t->number, expiry};
        if (!ZelHeapPush(&m->linger, &linger))
        {
            /* Without a place on the heap the number could never leave: forget it now. */
            ZelHashMapErase(&table->map, node);
            ZelBool emptied = --table->count == 0;
            ZelTransactionRemoveReference(t);
            ZelMutexUnlock(&table->lock);
            if (emptied)
                TableEmptied_(m, table);
            return;
        }
        node->element.value = NULL;
        // The transaction may be freed by this, so the log below takes the number from linger.
        ZelTransactionRemoveReference(t);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelProtocolStackGetObjectsLogCategory(),
                "Trans mgr cleared response %u. (count = %u, acked = %u)", linger.number, (unsigned)table->count,
                (unsigned)ZelHeapSize(&m->linger));
    }
    ZelMutexUnlock(&table->lock);
}

void ZelTransactionManagerRemoveExpiredResponses(ZelTransactionManager* m)
{
    ZelTransactionTable* table = &m->responses;
    // Read once, so numbers that expire during the sweep wait for the next one.
    ZelTime now = Now_(m);
    for (;;)
    {
        ZelBool emptied = ZEL_FALSE;
        ZelMutexLock(&table->lock);
        // The head of the heap expires first, so the sweep ends at the first entry still in time.
        // An expiry equal to now counts as expired.
        if (ZelHeapEmpty(&m->linger) || ZelHeapAt(&m->linger, 0)->expiry > now)
        {
            ZelMutexUnlock(&table->lock);
            return;
        }
        uint32_t number = ZelHeapAt(&m->linger, 0)->number;
        ZelTransactionNode_* node = ZelHashMapFind(&table->map, &number);
        // A number whose entry is missing or live again is left alone and only loses its place on
        // the heap.
        if (node != ZelHashMapEnd(&table->map) && node->element.value == NULL)
        {
            ZelHashMapErase(&table->map, node);
            /* A shut-down table counted its dead entries out already. */
            if (!table->shutDown)
                emptied = --table->count == 0;
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, ZelProtocolStackGetObjectsLogCategory(),
                    "Trans mgr removed dead response %u. (count = %u, acked = %u)", number, (unsigned)table->count,
                    (unsigned)(ZelHeapSize(&m->linger) - 1));
        }
        ZelHeapPop(&m->linger);
        ZelMutexUnlock(&table->lock);
        if (emptied)
            TableEmptied_(m, table);
    }
}

static void ZelTransactionManagerShutdownTable_(ZelTransactionManager* m, ZelTransactionTable* table)
{
    // The live transactions are gathered with a reference each and ended after the unlock, because
    // ending one removes it from the table, which takes the table's lock again.
    ZelVector<ZelTransaction*> live;
    ZelVectorConstructDefault(&live, m->allocator);
    ZelBool emptied = ZEL_FALSE;
    ZelMutexLock(&table->lock);
    if (!table->shutDown)
    {
        // From now on ZelTransactionManagerGetTransaction returns NULL for this table, so the
        // count can only fall.
        table->shutDown = 1;
        int32_t dead = 0;
        for (ZelTransactionNode_* n = ZelHashMapBegin(&table->map); n != ZelHashMapEnd(&table->map); n = n->next)
        {
            ZelTransaction* t = n->element.value;
            if (t == NULL)
                ++dead;
            else if (ZelVectorPushBack(&live, &t))
                ZelTransactionAddReference(t);
        }
        // Dead entries no longer hold up the stop. With 5 entries of which 2 are dead, the count
        // becomes 3 and the last live transaction to leave empties the table.
        table->count -= dead;
        // Without dead entries a count of 0 means the table was empty before, so there is no
        // semaphore or remote reference to give back.
        emptied = dead > 0 && table->count == 0;
    }
    ZelMutexUnlock(&table->lock);
    for (size_t i = 0; i < ZelVectorSize(&live); ++i)
    {
        ZelTransactionOnManagerShutdown(live.begin[i]);
        ZelTransactionRemoveReference(live.begin[i]);
    }
    ZelVectorDestruct(&live);
    if (emptied)
        TableEmptied_(m, table);
}

void ZelTransactionManagerStop(ZelTransactionManager* m)
{
    // Both tables are closed before either wait, so they drain together.
    ZelTransactionManagerShutdownTable_(m, &m->requests);
    ZelTransactionManagerShutdownTable_(m, &m->responses);
    // Blocks until the last entry has left, then puts the count back so that the semaphore again
    // reads as empty. A transaction leaves its table only after its callback returns, so a
    // callback of this manager must not call this function.
    ZelSemaphoreWait(&m->requests.semaphore);
    ZelSemaphoreRelease_(&m->requests.semaphore);
    ZelSemaphoreWait(&m->responses.semaphore);
    ZelSemaphoreRelease_(&m->responses.semaphore);
}

void ZelTransactionManagerGetStatistics(ZelTransactionManager* m, ZelTransactionStatistics* statistics)
{
    // The whole structure is copied under the lock, so its counters and averages fit together.
    LockStatistics_(m);
    *statistics = m->statistics;
    UnlockStatistics_(m);
}

void ZelTransactionManagerCountConnection(ZelTransactionManager* m, ZelBool success)
{
    LockStatistics_(m);
    if (success)
        ++m->statistics.connections;
    else
        ++m->statistics.connectionFailures;
    UnlockStatistics_(m);
}
