/*
 * Runs STUN requests, responses and indications over one transport socket, retransmitting requests
 * and matching answers to them. Received bytes pass from the transport's callbacks through framing
 * and reassembly to StunPacketReceived, which decides under the lock what a packet is;
 * ZelStunDeliverPacket_ then acts on it with the lock released. The lock guards the transaction
 * table and connection state, a per-connection turn keeps a connection in place during an unlocked
 * send, and callback guards let closing and destroying wait for running callbacks. A request is
 * ended by whichever path claims it first: an answer, its timer, a failed send, a stop or too many
 * bad answers.
 */
#include "transport/ZelStunEndpoint.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelModuleTable.h"
#include "Zel/Os/ZelOs.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Os/ZelUtilityModule.h"
#include "transport/ZelCrypto.h"
#include "Zel/Os/ZelLogCategoryCache.h"

#include <string.h>

static ZelLogCategoryCache gStunCategory_ =
    ZEL_LOG_CATEGORY_CACHE_INIT("ZelStun", "Session Traversal Utilities for NAT (STUN)");

#define ZEL_STUN_EP_LOG_(level, ...) \
    ZelLogPrintf((level), ZelLogCategoryCacheGet(&gStunCategory_), __FILE__, __LINE__, __func__, __VA_ARGS__)

static const ZelTime kStunBaseWait_ = 100 * 1000 * 1000;
// In nanoseconds, and equal to the whole unreliable schedule: 100 + 200 + 400 + 800 + 1600 + 3200
// ms, then a last 1600 ms, makes 7900 ms. A request thus times out after the same span on both
// kinds of transport. The LL is needed because 7.9e9 does not fit a 32-bit int.
static const ZelTime kStunReliableWait_ = 7900LL * 1000 * 1000;
static const ZelTime kStunLastUnreliableWait_ = 1600LL * 1000 * 1000;
static const uint32_t kStunUnreliableSends_ = 7;
/* A message transport's pieces are collected up to this; a STUN message is at most 64 KiB, so a peer
   sending pieces that never complete would otherwise grow the buffer without bound. */
static const uint32_t kStunMaxReassembly_ = 256 * 1024;

/* ---- module ---- */

static int32_t gStunModuleCount_ = 0;

static ZelBool ZelStunRegisterLogCategory_(void)
{
    // A negative category makes this row of the module table fail.
    return ZelLogCategoryCacheGet(&gStunCategory_) >= 0;
}

static const ZelModuleTableEntry kStunModuleTable_[] = {
    {ZelBaseModuleInitialize, ZelBaseModuleUninitialize},
    {ZelOsModuleInitialize, ZelOsModuleUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelCryptoInitialize, ZelCryptoUninitialize},
    {ZelStunRegisterLogCategory_, NULL},
};

ZelBool ZelStunModuleInitialize(void)
{
    // The 5 is the number of rows in kStunModuleTable_. It is repeated in the uninitialize call,
    // so adding a row means changing both.
    return ZelModuleTableInitialize(kStunModuleTable_, 5, &gStunModuleCount_);
}

void ZelStunModuleUninitialize(void)
{
    ZelModuleTableUninitialize(kStunModuleTable_, 5, &gStunModuleCount_);
}

int ZelStunGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gStunCategory_);
}

/* ---- transaction keys ---- */

ZelBool ZelStunTransactionKeyEqual(const ZelStunTransactionKey* a, const ZelStunTransactionKey* b)
{
    return memcmp(a->bytes, b->bytes, sizeof(a->bytes)) == 0;
}

uint32_t ZelStunTransactionKeyHash(const ZelStunTransactionKey* key)
{
    // XORs the ID's big-endian 32-bit words, so the key size must be a multiple of 4. The words
    // 00000001 and 00000003 give 2, in either order: different keys can collide, and
    // ZelStunTransactionKeyEqual tells them apart.
    uint32_t h = 0;
    for (uint32_t i = 0; i < sizeof(key->bytes); i += 4)
        h ^= (uint32_t)key->bytes[i] << 24 | (uint32_t)key->bytes[i + 1] << 16 | (uint32_t)key->bytes[i + 2] << 8 |
             key->bytes[i + 3];
    return h;
}

static ZelBool ZelStunKeyFromBuffer_(ZelStunTransactionKey* key, const ZelDataBuffer* id)
{
    // An ID of another length cannot be a key. Senders refuse such a request, and lookups treat
    // the ID as unknown.
    if (id->size != ZEL_STUN_TRANSACTION_ID_SIZE)
        return ZEL_FALSE;
    memcpy(key->bytes, id->data, ZEL_STUN_TRANSACTION_ID_SIZE);
    return ZEL_TRUE;
}

/* ---- log helpers ---- */

typedef struct ZelStunText_
{
    // Belongs to the caller and must outlive the log call that prints it. A log line with several
    // such texts needs one buffer for each, or the later text would overwrite the earlier.
    char text[128];
} ZelStunText_;

static const char* ZelStunIdText_(const ZelDataBuffer* id, ZelStunText_* out)
{
    if (!id || id->size == 0)
        out->text[0] = '\0';
    else
        ZelStunTransactionIdFormat(id, out->text, sizeof(out->text));
    return out->text;
}

static const char* ZelStunSocketText_(ZelStunEndpoint* ep, ZelStunText_* out)
{
    // Left empty when the socket cannot tell its local address, so the log line still has a string
    // to print.
    out->text[0] = '\0';
    ZelTransportAddress local;
    if (ZelTransportSocketGetLocalAddress(ep->socket, &local))
    {
        ZelTransportAddressGetAddressAsStr(&local, out->text, sizeof(out->text));
        ZelTransportAddressDestruct(&local);
    }
    return out->text;
}

static const char* ZelStunConnectionText_(ZelTransportConnection* tc, ZelStunText_* out)
{
    // Returns a literal and leaves out unwritten, so callers must print the returned pointer and
    // not out->text.
    if (!tc)
        return "[deleted]";
    out->text[0] = '\0';
    ZelTransportConnectionGetRemoteAddressStr(tc, out->text, sizeof(out->text));
    return out->text;
}

static const char* ZelStunClassNameOf_(uint16_t type)
{
    return ZelStunMessageClassName(type & ZEL_STUN_CLASS_MASK);
}

static ZelBool ZelStunLogOn_(int32_t level)
{
    return ZelLogIsEnabled(level, ZelLogCategoryCacheGet(&gStunCategory_));
}

/* ---- default owner callbacks ---- */

static void ZelStunDefaultStartComplete_(ZelStunEndpoint*, ZelBool, ZelStatusCode) {}
static void ZelStunDefaultSocketClosed_(ZelStunEndpoint*, ZelStatusCode) {}
static void* ZelStunDefaultNewConnection_(ZelStunEndpoint*, ZelStunEndpointConnection* connection)
{
    // The result must not be NULL, because EndpointTransportNewConnection takes a NULL user value
    // as a refusal. Without an owner callback, the connection stands in for its own user value.
    return connection;
}
static void ZelStunDefaultConnectComplete_(ZelStunEndpoint*, ZelStunEndpointConnection*, void*, ZelBool,
                                           ZelStatusCode)
{
}
static void ZelStunDefaultConnectionClosed_(ZelStunEndpoint*, ZelStunEndpointConnection*, void*, ZelStatusCode) {}

/* ---- connections ---- */

static int32_t ZelStunFramingOf_(ZelTransport* transport)
{
    // NONE is a stream's starting state: it still needs the owner's framer or the endpoint's own.
    // Datagram and message transports keep packet limits themselves and stay without a framer.
    if (ZelTransportIsDatagram(transport))
        return ZEL_STUN_FRAMING_DATAGRAM;
    if (ZelTransportPreservesMessageBoundaries(transport))
        return ZEL_STUN_FRAMING_MESSAGE;
    return ZEL_STUN_FRAMING_NONE;
}

static ZelStunEndpointConnection* ZelStunConnectionAllocate_(ZelStunEndpoint* ep, void* user, int32_t framing)
{
    ZelStunEndpointConnection* c =
        static_cast<ZelStunEndpointConnection*>(ZelAllocatorAllocate(ep->allocator, sizeof(*c)));
    if (!c)
        return NULL;
    // Zero is the starting state of what is not set below: no framer, no transport connection,
    // nobody holding the turn, and closed, temporary and passthrough all off. The caller fills in
    // the transport connection.
    memset(static_cast<void*>(c), 0, sizeof(*c));
    if (!ZelCallbackGuardConstruct(&c->guard, ep->allocator))
    {
        ZelAllocatorDeallocate(ep->allocator, c, sizeof(*c));
        return NULL;
    }
    c->endpoint = ep;
    c->user = user;
    c->framingState = framing;
    ZelDataBufferConstruct(&c->reassembly, 0, NULL);
    return c;
}

static ZelBool ZelStunConnectionUseOwnFramer_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c)
{
    // On failure framer and framingState keep their values, so each caller decides whether the
    // connection is refused, marked FAILED or left for another try.
    if (!ZelStunStreamFramerConstruct(&c->ownFramer, ep->allocator))
        return ZEL_FALSE;
    c->framer = &c->ownFramer.header;
    c->framingState = ZEL_STUN_FRAMING_OWN;
    return ZEL_TRUE;
}

static void ZelStunConnectionDropOwnFramer_(ZelStunEndpointConnection* c)
{
    // Destroys just the framer built by ZelStunConnectionUseOwnFramer_; one supplied by the owner
    // is merely forgotten and stays the owner's. framingState is not changed here, so a caller
    // that keeps the connection must set a new one in the same turn, or it would go on naming a
    // framer that is gone.
    if (c->framingState == ZEL_STUN_FRAMING_OWN)
        ZelStunStreamFramerDestruct(&c->ownFramer);
    c->framer = NULL;
}

/* Lock held. A request whose connection goes away fails at its next transmission. */
static void ZelStunForgetConnection_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c)
{
    ZelMutexAssertHeld(&ep->lock);
    // A NULL connection also stops answers from matching, since ZelStunFromRequestDestination_
    // refuses a request without a destination. The request is not reported here: its timer finds
    // the NULL and ends it with SEND_FAILED.
    for (auto* n = ZelHashMapBegin(&ep->transactions); n != ZelHashMapEnd(&ep->transactions); n = n->next)
        if (n->element.value->connection == c)
            n->element.value->connection = NULL;
}

/* Lock held. A transport send runs without the lock, so the connection's transport connection and
   framer must stay as they are until that send is over: whoever sends, changes the framer, closes or
   frees the connection has its turn first. False when another thread has the turn; a thread that has
   it already (a send from inside its own send) may go on. */
static ZelBool ZelStunTurnTry_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c)
{
    ZelMutexAssertHeld(&ep->lock);
    ZelThreadId self = ZelThreadGetCurrentId();
    if (c->turnDepth != 0 && c->turnHolder != self)
        return ZEL_FALSE;
    // A depth and not a flag, because a thread may take the turn again inside its own send. The
    // depth then goes 1, 2, 1, 0, and other threads get in only at 0.
    c->turnHolder = self;
    ++c->turnDepth;
    return ZEL_TRUE;
}

/* Lock held. Only for a connection that cannot go away meanwhile. */
static void ZelStunTurnTake_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c)
{
    ZelMutexAssertHeld(&ep->lock);
    // The wait lets go of ep->lock, so anything read from the connection or the table before this
    // call may be out of date after it.
    while (!ZelStunTurnTry_(ep, c))
        ZelConditionWait(&ep->turnTaken);
}

/* Lock held. */
static void ZelStunTurnGive_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c)
{
    ZelMutexAssertHeld(&ep->lock);
    // All waiters are woken because one condition serves the turns of all the endpoint's
    // connections: a single wakeup could reach a thread waiting for a different connection and
    // leave the right one asleep.
    if (--c->turnDepth == 0)
        ZelConditionNotifyAll(&ep->turnTaken);
}

// The turn taken and given back waits out a send still running on c; after that the transactions
// no longer point at it. The caller must have made c unreachable for new users, since the rest
// runs without the lock. The transport connection is not destroyed here: callers have destroyed
// it, failed to create it or left it to the transport.
static void ZelStunConnectionFree_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c)
{
    ZelMutexLock(&ep->lock);
    ZelStunTurnTake_(ep, c);
    ZelStunForgetConnection_(ep, c);
    ZelStunTurnGive_(ep, c);
    ZelMutexUnlock(&ep->lock);
    ZelStunConnectionDropOwnFramer_(c);
    ZelDataBufferDestruct(&c->reassembly);
    ZelCallbackGuardDestruct(&c->guard);
    ZelAllocatorDeallocate(ep->allocator, c, sizeof(*c));
}

// A request's end that ZelStunBadAnswer_ leaves on the connection until the receive path is done
// with it. requestUserData has a meaning only while pending is set.
typedef struct ZelStunEnded_
{
    ZelBool pending;
    void* requestUserData;
} ZelStunEnded_;

/* Lock held. */
static void ZelStunTakeEnded_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, ZelStunEnded_* ended)
{
    ZelMutexAssertHeld(&ep->lock);
    ended->pending = c->ended.pending;
    ended->requestUserData = c->ended.requestUserData;
    // Clearing the mark under the lock hands the report to this caller alone and frees the place
    // for the connection's next one.
    c->ended.pending = ZEL_FALSE;
}

/* A request's end told from inside the endpoint's guard, so that a destroy on another thread waits for
   it; one on this thread, from inside the callback, marks the record instead of waiting for itself. */
typedef struct ZelStunReport_
{
    ZelStunEndpoint* endpoint;
    ZelBool gone;
    // The report already running on this thread when this one began, or NULL.
    // ZelStunEndpointDestruct follows the chain to mark every report that belongs to the endpoint
    // it takes down.
    struct ZelStunReport_* outer;
} ZelStunReport_;

// One chain per thread is enough: a destroy made from inside a callback runs on that callback's
// thread, and other threads' reports are waited for instead.
static thread_local constinit ZelStunReport_* tZelStunReports_ = NULL;

/* Inside ep's guard, lock not held. False when the owner let the endpoint go in the callback: the
   caller then touches nothing of it, its guard included. */
static ZelBool ZelStunReportFinished_(ZelStunEndpoint* ep, int32_t status, void* requestUserData)
{
    ZEL_TEST_HOOK("ZelStunReportFinished_");
    ZelMutexAssertNotHeld(&ep->lock);
    ZelStunReport_ report = {ep, ZEL_FALSE, tZelStunReports_};
    tZelStunReports_ = &report;
    // ep may be freed when this returns, so from here on only the record on this stack and the
    // thread's chain are read.
    ep->requestFinished(ep, status, requestUserData);
    tZelStunReports_ = report.outer;
    return !report.gone;
}

/* The last step of a path that may have ended a request, inside ep's guard on a receive path; false as
   ZelStunReportFinished_. */
static ZelBool ZelStunReportEnded_(ZelStunEndpoint* ep, const ZelStunEnded_* ended)
{
    ZEL_TEST_HOOK("ZelStunReportEnded_");
    // With nothing pending the endpoint counts as still there, and the caller goes on to leave its
    // guard.
    return !ended->pending || ZelStunReportFinished_(ep, ZEL_STUN_REQUEST_MALFORMED_ANSWERS, ended->requestUserData);
}

/* Read before leaving: once left, another thread may free a connection it closes. ended, when given,
   takes the request end left on the connection. */
static ZelBool ZelStunConnectionLeave_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, ZelStunEnded_* ended)
{
    ZelMutexLock(&ep->lock);
    ZelBool closed = c->closed;
    if (ended)
        ZelStunTakeEnded_(ep, c, ended);
    ZelMutexUnlock(&ep->lock);
    ZelCallbackGuardLeave(&c->guard);
    // While an outer entry of this thread is still inside the guard it is still using c, so the
    // free is left to that entry's own leave.
    if (closed && !ZelCallbackGuardIsEnteredByCurrentThread(&c->guard))
    {
        ZelStunConnectionFree_(ep, c);
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

/* ---- sending ---- */

static ZelBool ZelStunFramerSend_(void*, const ZelTransportBuffer* buffers, uint32_t count, void* sendData)
{
    ZelStunEndpointConnection* c = static_cast<ZelStunEndpointConnection*>(sendData);
    // Runs inside Frame, in the connection's turn, so no other thread's close can clear
    // transportConnection meanwhile. The NULL test covers a close made by this same thread from
    // within the send: the framer's remaining pieces then fail.
    return c->transportConnection && ZelTransportConnectionSendMsg(c->transportConnection, buffers, count);
}

/* With the connection's turn and without the lock, which no transport send is made under. */
static ZelBool TransmitMessage(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, const ZelDataBuffer* bytes,
                               const ZelDataBuffer* transactionId)
{
    // Copies what the send needs while the lock is held. The turn keeps the copied transport
    // connection and framer valid once the lock is released.
    ZelMutexLock(&ep->lock);
    ZelTransportConnection* tc = c ? c->transportConnection : NULL;
    // A stream can get here without a framer when the owner sends from inside its newConnection
    // callback, before EndpointTransportNewConnection has set one up.
    if (tc && c->framingState == ZEL_STUN_FRAMING_NONE && !ZelStunConnectionUseOwnFramer_(ep, c))
        tc = NULL;
    // A NULL connection, a closed one and a framer that could not be built all become FAILED,
    // which matches no case below and returns false.
    int32_t framing = tc ? c->framingState : ZEL_STUN_FRAMING_FAILED;
    ZelStreamFramer* framer = c ? c->framer : NULL;
    ZelMutexUnlock(&ep->lock);
    if (ZelStunLogOn_(ZEL_LOGLEVEL_SENT))
    {
        ZelStunText_ id, socket, peer;
        // The message type is the first two bytes in network order: 01 01 gives 0x0101. A buffer
        // too short to hold one gets 0xFFFF, so the log does not read past its end.
        uint16_t type = bytes->size >= 2 ? (uint16_t)(bytes->data[0] << 8 | bytes->data[1]) : 0xFFFF;
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_SENT, "STUN endpoint %p: sent %lu byte %s packet%s%s from %s socket %s to plugin connection %s.",
                         (void*)ep, (unsigned long)bytes->size, ZelStunClassNameOf_(type),
                         transactionId ? " transaction ID " : "", ZelStunIdText_(transactionId, &id),
                         ZelTransportGetPlugInName(ep->transport), ZelStunSocketText_(ep, &socket),
                         ZelStunConnectionText_(tc, &peer));
    }
    switch (framing)
    {
    case ZEL_STUN_FRAMING_OWNER:
    case ZEL_STUN_FRAMING_OWN:
        // last is set because a STUN message is handed over whole, as one framed packet.
        return ZelStreamFramerFrameBuffer(framer, bytes->data, bytes->size, ZEL_TRUE, ZelStunFramerSend_, c);
    case ZEL_STUN_FRAMING_DATAGRAM:
    case ZEL_STUN_FRAMING_MESSAGE:
        return ZelTransportConnectionSend(tc, bytes->data, bytes->size);
    }
    return ZEL_FALSE;
}

/* Without the lock, on a connection the caller keeps: one send in the connection's turn. */
static ZelBool ZelStunTransmitInTurn_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, const ZelDataBuffer* bytes,
                                      const ZelDataBuffer* transactionId)
{
    // There is no turn to take without a connection; TransmitMessage still logs the attempt and
    // returns false.
    if (!c)
        return TransmitMessage(ep, NULL, bytes, transactionId);
    ZelMutexLock(&ep->lock);
    ZelStunTurnTake_(ep, c);
    ZelMutexUnlock(&ep->lock);
    ZelBool sent = TransmitMessage(ep, c, bytes, transactionId);
    ZelMutexLock(&ep->lock);
    ZelStunTurnGive_(ep, c);
    ZelMutexUnlock(&ep->lock);
    return sent;
}

static uint32_t ZelStunMaxSends_(ZelStunEndpoint* ep)
{
    // A stream delivers reliably, so one send is enough and the rest of the time is spent waiting
    // for the answer.
    return ZelTransportIsStream(ep->transport) ? 1 : kStunUnreliableSends_;
}

static void ZelStunAdvanceDeadline_(ZelStunEndpoint* ep, ZelStunTransaction* t)
{
    // The count before this send is added to it. On a datagram transport 0 adds 100 ms, 1 adds 200
    // ms, 5 adds 3200 ms and 6, the last send, adds 1600 ms. The time is added to the previous
    // deadline and not to the present time, so a late timer callback does not stretch the
    // schedule.
    uint32_t n = t->transmissionCount;
    if (ZelTransportIsStream(ep->transport))
        t->deadline += kStunReliableWait_;
    else if (n + 1 >= kStunUnreliableSends_)
        t->deadline += kStunLastUnreliableWait_;
    else
        t->deadline += kStunBaseWait_ << n;
}

/* Lock held, with the turn of the transaction's connection: advances and counts the transmission
   and shares the bytes to send once the lock is released. */
static void ZelStunPrepareTransmission_(ZelStunEndpoint* ep, ZelStunTransaction* t, ZelDataBuffer* bytes)
{
    ZelMutexAssertHeld(&ep->lock);
    ZelStunAdvanceDeadline_(ep, t);
    ++t->transmissionCount;
    // The caller destructs bytes after the send. It needs this copy of its own because, on the
    // request's first send, a stop may destroy the transaction while the bytes are still going
    // out.
    ZelDataBufferConstructCopy(bytes, &t->request);
}

// Whatever is still wanted from t, such as requestUserData, must be read first. The caller must
// have claimed or stopped t, so that no other path still works with it. ZelStunTimerFired_ calls
// this from inside the timer's own callback.
static void ZelStunTransactionDestroy_(ZelStunEndpoint* ep, ZelStunTransaction* t)
{
    ZelMutexAssertNotHeld(&ep->lock);
    ZelTimerDestruct(&t->timer);
    ZelDataBufferDestruct(&t->transactionId);
    ZelDataBufferDestruct(&t->request);
    ZelStringDestruct(&t->key);
    ZelAllocatorDeallocate(ep->allocator, t, sizeof(*t));
}

/* Lock held: takes the transaction out of the current map when it is still there. */
static void ZelStunTransactionRemove_(ZelStunEndpoint* ep, ZelStunTransaction* t)
{
    ZelMutexAssertHeld(&ep->lock);
    ZelStunTransactionKey key;
    if (!ZelStunKeyFromBuffer_(&key, &t->transactionId))
        return;
    auto* n = ZelHashMapFind(&ep->transactions, &key);
    // The same ID may by now lead to another request: once ZelStunEndpointStopAllRequests has
    // swapped the tables, the owner can send a new one under it. Comparing the pointer leaves that
    // one in place.
    if (n != ZelHashMapEnd(&ep->transactions) && n->element.value == t)
        ZelHashMapErase(&ep->transactions, n);
}

/* Lock held. The one that ends the transaction takes it out of the table at once, so no stop or
   answer ends it again once the lock is let go. */
static void ZelStunTransactionClaim_(ZelStunEndpoint* ep, ZelStunTransaction* t)
{
    // Unlike ZelStunTransactionStop_ this leaves the timer alone, because the timer callback is
    // what calls it and stopping the timer would wait for that very callback.
    t->stopping = ZEL_TRUE;
    ZelStunTransactionRemove_(ep, t);
}

/* Lock held, and held again on return. The transaction answers nothing more, its timer is stopped
   without the lock (its callback takes it) and it leaves the table. */
static void ZelStunTransactionStop_(ZelStunEndpoint* ep, ZelStunTransaction* t)
{
    // Set before the lock is let go, so that a path finding the transaction in the table during
    // the gap leaves it alone. Other table and connection state can change in that gap, so callers
    // must not rely on what they read before the call.
    t->stopping = ZEL_TRUE;
    ZelMutexUnlock(&ep->lock);
    ZelMutexAssertNotHeld(&ep->lock);
    ZelTimerStop(&t->timer);
    ZelMutexLock(&ep->lock);
    ZelStunTransactionRemove_(ep, t);
}

/* Lock held. */
static ZelStunTransaction* ZelStunTransactionFind_(ZelStunEndpoint* ep, const ZelDataBuffer* id)
{
    ZelMutexAssertHeld(&ep->lock);
    ZelStunTransactionKey key;
    if (!ZelStunKeyFromBuffer_(&key, id))
        return NULL;
    auto* n = ZelHashMapFind(&ep->transactions, &key);
    return n == ZelHashMapEnd(&ep->transactions) ? NULL : n->element.value;
}

static void ZelStunTimerFired_(ZelTimer*, void* data)
{
    ZelStunTransaction* t = static_cast<ZelStunTransaction*>(data);
    ZelStunEndpoint* ep = t->endpoint;
    // With the guard disabled the endpoint is being stopped or destroyed, and the transaction is
    // left to that.
    if (!ZelCallbackGuardEnter(&ep->guard))
        return;
    ZelMutexLock(&ep->lock);
    ZelBool finished = ZEL_FALSE;
    int32_t status = ZEL_STUN_REQUEST_TIMED_OUT;
    ZelStunEndpointConnection* c = NULL;
    ZelDataBuffer bytes;
    /* A stop waits for this callback, so the transaction outlives the waits for a turn. */
    while (!t->stopping && !finished && !c)
    {
        // Decided afresh after each wait, as the count, the connection and stopping can all have
        // changed. The first send has already made the count 1, so on a datagram transport the
        // first six callbacks send again and the seventh finds 7 and times out, unless the owner's
        // own retransmissions use up sends sooner. On a stream the first callback times out.
        if (t->transmissionCount >= ZelStunMaxSends_(ep))
            finished = ZEL_TRUE;
        else if (!t->connection)
        {
            finished = ZEL_TRUE;
            status = ZEL_STUN_REQUEST_SEND_FAILED;
        }
        else if (ZelStunTurnTry_(ep, t->connection))
        {
            // Holding the turn keeps c in existence during the unlocked send below, because
            // ZelStunConnectionFree_ waits for the turn before it frees.
            c = t->connection;
            ZelStunPrepareTransmission_(ep, t, &bytes);
        }
        else
            ZelConditionWait(&ep->turnTaken);
    }
    /* Claimed where it is decided: once the lock is let go, a stop would take it for its own. */
    if (finished)
        ZelStunTransactionClaim_(ep, t);
    ZelMutexUnlock(&ep->lock);
    ZEL_TEST_HOOK("ZelStunTimerFired_");
    if (c)
    {
        ZelBool sent = TransmitMessage(ep, c, &bytes, &t->transactionId);
        ZelDataBufferDestruct(&bytes);
        ZelMutexLock(&ep->lock);
        ZelStunTurnGive_(ep, c);
        // When a stop or an answer came in during the send, the request's end is theirs to tell,
        // even if this send failed. t can still be read because they wait for this callback before
        // destroying it.
        if (!sent && !t->stopping)
        {
            finished = ZEL_TRUE;
            status = ZEL_STUN_REQUEST_SEND_FAILED;
            ZelStunTransactionClaim_(ep, t);
        }
        ZelMutexUnlock(&ep->lock);
        /* A stop meanwhile waits for this callback and makes the restart fail. */
        if (sent)
            ZelTimerStartAt(&t->timer, t->deadline);
    }
    if (finished)
    {
        /* The callback comes last: it may release the endpoint's last owner, and the endpoint with it. */
        void* requestUserData = t->requestUserData;
        // Destroyed before the report, since it needs the endpoint's allocator and the endpoint
        // may be gone once the owner has been told.
        ZelStunTransactionDestroy_(ep, t);
        // False means the guard went with the endpoint, so it must not be left.
        if (!ZelStunReportFinished_(ep, status, requestUserData))
            return;
    }
    ZelCallbackGuardLeave(&ep->guard);
}

// Builds the transaction without the lock, enters it in the table with its timer running, then
// sends with the lock released. False means the request is not reported through any callback, and
// status tells a refusal from a failed send. True leaves the outcome to messageReceived or
// requestFinished, which may even have run before this returns. The caller must keep the
// connection from being freed during the call.
ZelBool ZelStunEndpointSendRequest(ZelStunEndpoint* ep, const ZelStunMessage* request,
                                   ZelStunEndpointConnection* connection, const void* key, uint32_t keyLength,
                                   ZelBool acceptErrorResponseWithoutIntegrity, void* requestUserData,
                                   int32_t* status)
{
    int32_t scratch;
    if (!status)
        status = &scratch;
    *status = ZEL_STUN_SEND_STATUS_REFUSED;
    // Other classes expect no answer and would leave a transaction waiting for nothing; they have
    // send functions of their own.
    if (ZelStunMessageGetClass(request) != ZEL_STUN_CLASS_REQUEST)
        return ZEL_FALSE;
    ZelStunTransactionKey tkey;
    if (!ZelStunKeyFromBuffer_(&tkey, &request->transactionId))
        return ZEL_FALSE;
    ZelStunTransaction* t = static_cast<ZelStunTransaction*>(ZelAllocatorAllocate(ep->allocator, sizeof(*t)));
    if (!t)
        return ZEL_FALSE;
    memset(static_cast<void*>(t), 0, sizeof(*t));
    ZelDataBufferConstruct(&t->request, 0, NULL);
    ZelDataBufferConstructCopy(&t->transactionId, &request->transactionId);
    ZelBool built = ZelTimerConstruct(&t->timer, ZelStunTimerFired_, t, ep->timerManager) != NULL;
    // The construct stands to the left of && so that it runs even when the timer could not be
    // built, and t->key is not skipped before the common cleanup.
    if (key && keyLength)
        built = ZelStringConstructCStrLen(&t->key, static_cast<const char*>(key), keyLength, ep->allocator) && built;
    else
        ZelStringConstructDefault(&t->key, ep->allocator);
    t->acceptErrorResponseWithoutIntegrity = acceptErrorResponseWithoutIntegrity;
    t->connection = connection;
    t->endpoint = ep;
    t->requestUserData = requestUserData;
    built = built && ZelStunMessageSerialize(request, &t->request, ep->allocator);

    ZelMutexLock(&ep->lock);
    // The schedule starts now; ZelStunPrepareTransmission_ adds the first wait to it, 100 ms on a
    // datagram transport or 7900 ms on a stream.
    t->deadline = ZelTimeGetCurrentMonotonicTime();
    /* After a stop the guard is off, so the request's timer could never end it: it would never be
       reported. */
    if (!built || ep->closing)
    {
        ZelMutexUnlock(&ep->lock);
        ZelStunTransactionDestroy_(ep, t);
        return ZEL_FALSE;
    }
    /* Taken before the transaction is seen: once it is, a stop may end it at any time. */
    if (connection)
        ZelStunTurnTake_(ep, connection);
    ZelHashMapEntry<ZelStunTransactionKey, ZelStunTransaction*> entry = {tkey, t};
    // Fails when a request with the same transaction ID is still in flight. The new one is
    // refused, since an answer could not be told to belong to one or the other.
    if (!ZelHashMapInsert(&ep->transactions, &entry).second)
    {
        if (connection)
            ZelStunTurnGive_(ep, connection);
        ZelMutexUnlock(&ep->lock);
        ZelStunTransactionDestroy_(ep, t);
        return ZEL_FALSE;
    }
    ZelDataBuffer bytes;
    ZelStunPrepareTransmission_(ep, t, &bytes);
    /* Started before the request goes out: its response stops the timer. */
    ZelTimerStartAt(&t->timer, t->deadline);
    ZelMutexUnlock(&ep->lock);
    // Takes the ID from the caller's message and not from t: with the lock released, a stop or an
    // answer may already have destroyed t.
    ZelBool sent = TransmitMessage(ep, connection, &bytes, &request->transactionId);
    ZelDataBufferDestruct(&bytes);
    ZelBool failed = ZEL_FALSE;
    ZelMutexLock(&ep->lock);
    if (connection)
        ZelStunTurnGive_(ep, connection);
    /* A stop or the timer may have taken the transaction meanwhile: then it reports the end. */
    auto* n = sent ? ZelHashMapEnd(&ep->transactions) : ZelHashMapFind(&ep->transactions, &tkey);
    // t may have been freed by now, so it is read only after the table has shown that it still
    // holds this very pointer.
    if (n != ZelHashMapEnd(&ep->transactions) && n->element.value == t && !t->stopping)
    {
        // Claimed under the lock, so that neither the timer nor a stop also ends it while it is
        // taken down below.
        t->stopping = ZEL_TRUE;
        ZelHashMapErase(&ep->transactions, n);
        failed = ZEL_TRUE;
    }
    ZelMutexUnlock(&ep->lock);
    // Also true when the send failed but another path took the request first. That path reports
    // the end, and a false here would tell the owner of it twice.
    if (!failed)
    {
        *status = ZEL_STUN_SEND_STATUS_OK;
        return ZEL_TRUE;
    }
    *status = ZEL_STUN_SEND_STATUS_TRANSMIT_FAILED;
    ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_INFO, "STUN endpoint %p: request transmission failed, status=%d", (void*)ep,
                     *status);
    ZelMutexAssertNotHeld(&ep->lock);
    // Waits for a timer callback that is already running, which may still be reading t; that
    // callback needs the lock, so it must be free here.
    ZelTimerStop(&t->timer);
    ZelStunTransactionDestroy_(ep, t);
    return ZEL_FALSE;
}

// Sends an outstanding request again at the owner's wish, leaving its timer and current deadline
// alone. The send counts towards the limit and moves the schedule on: after a first send and one
// of these the count is 2, so the timer's next step is 400 ms and not 200 ms. A stream request is
// refused, as its first send used up the only one allowed.
ZelBool ZelStunEndpointRetransmitRequest(ZelStunEndpoint* ep, const ZelDataBuffer* transactionId)
{
    ZelStunText_ id;
    ZelStunIdText_(transactionId, &id);
    ZelMutexLock(&ep->lock);
    ZelStunEndpointConnection* c = NULL;
    ZelBool send = ZEL_FALSE;
    ZelDataBuffer bytes;
    /* Looked up again after each wait for a turn: a stop meanwhile may have ended it. */
    for (;;)
    {
        ZelStunTransaction* t = ZelStunTransactionFind_(ep, transactionId);
        if (!t)
            ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG,
                             "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                             (void*)ep, id.text);
        else if (t->stopping)
            ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG,
                             "STUN endpoint %p: transaction is stopping, not retransmitting transaction ID %s.",
                             (void*)ep, id.text);
        else if (t->transmissionCount >= ZelStunMaxSends_(ep))
            ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG,
                             "STUN endpoint %p: max retransmission count reached, not retransmitting transaction "
                             "ID %s.",
                             (void*)ep, id.text);
        else if (t->connection && !ZelStunTurnTry_(ep, t->connection))
        {
            ZelConditionWait(&ep->turnTaken);
            continue;
        }
        else
        {
            ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN endpoint %p: retransmitting transaction ID %s.", (void*)ep,
                             id.text);
            // Stays NULL when the request's connection has gone. No turn was taken then, and
            // TransmitMessage returns false.
            c = t->connection;
            // Taken under the lock, as an answer or a stop may destroy the transaction and its
            // request bytes while the send runs.
            ZelDataBufferConstructCopy(&bytes, &t->request);
            send = ZEL_TRUE;
        }
        break;
    }
    ZelMutexUnlock(&ep->lock);
    if (!send)
        return ZEL_FALSE;
    ZelBool result = TransmitMessage(ep, c, &bytes, transactionId);
    ZelDataBufferDestruct(&bytes);
    ZelMutexLock(&ep->lock);
    if (c)
        ZelStunTurnGive_(ep, c);
    /* Only a send that went out uses up one of the request's transmissions; the request may have
       ended meanwhile, so it is looked up again. */
    ZelStunTransaction* t = result ? ZelStunTransactionFind_(ep, transactionId) : NULL;
    if (t && !t->stopping)
        ++t->transmissionCount;
    ZelMutexUnlock(&ep->lock);
    return result;
}

// Ends one request and reports it as STOPPED on the calling thread before returning. False means
// there was nothing to stop here: the ID is unknown, or another path is already ending the request
// and will see to it.
ZelBool ZelStunEndpointStopRequest(ZelStunEndpoint* ep, const ZelDataBuffer* transactionId)
{
    ZelStunText_ id;
    ZelStunIdText_(transactionId, &id);
    ZelMutexLock(&ep->lock);
    ZelStunTransaction* t = ZelStunTransactionFind_(ep, transactionId);
    if (!t)
    {
        ZelMutexUnlock(&ep->lock);
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG,
                         "STUN endpoint %p: transaction ID %s does not match any outstanding requests.", (void*)ep,
                         id.text);
        return ZEL_FALSE;
    }
    if (t->stopping)
    {
        ZelMutexUnlock(&ep->lock);
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN endpoint %p: transaction ID %s is already stopping.", (void*)ep,
                         id.text);
        return ZEL_FALSE;
    }
    ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN endpoint %p: stopping transaction ID %s.", (void*)ep, id.text);
    ZelStunTransactionStop_(ep, t);
    // t can still be read after the lock was let go inside the stop: stopping was set, so other
    // paths left it to this one.
    void* userData = t->requestUserData;
    ZelMutexUnlock(&ep->lock);
    ZelStunTransactionDestroy_(ep, t);
    // The last use of ep, so the owner may let the endpoint go from inside this callback.
    ep->requestFinished(ep, ZEL_STUN_REQUEST_STOPPED, userData);
    return ZEL_TRUE;
}

// Stops what is in flight at the moment of the swap and reports each request as STOPPED. False
// means that nothing was stopped, either because the table was empty or because the spare one
// could not be built or swapped in.
ZelBool ZelStunEndpointStopAllRequests(ZelStunEndpoint* ep)
{
    ZelMutexLock(&ep->lock);
    if (ZelHashMapEmpty(&ep->transactions))
    {
        ZelMutexUnlock(&ep->lock);
        return ZEL_FALSE;
    }
    // The full table is exchanged for an empty one, so a request the owner sends from inside
    // requestFinished goes into the new table and is not stopped by this walk.
    ZelHashMap<ZelStunTransactionKey, ZelStunTransaction*> old;
    if (!ZelHashMapConstruct(&old, ZelStunTransactionKeyHash, (uint32_t)ZelVectorSize(&ep->transactions.buckets),
                             ep->allocator, ep->allocator))
    {
        ZelMutexUnlock(&ep->lock);
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to construct new (empty) transaction map");
        return ZEL_FALSE;
    }
    if (!ZelHashMapSwap(&old, &ep->transactions))
    {
        ZelMutexUnlock(&ep->lock);
        ZelHashMapDestruct(&old);
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_ERROR, "Unable to swap (empty) transaction map");
        return ZEL_FALSE;
    }
    /* All are claimed before the lock is first let go: one already stopping belongs to whoever stops
       it and may be gone by the time the walk reaches it, and a timer or an answer arriving meanwhile
       must not end one of the others a second time. */
    for (auto* n = ZelHashMapBegin(&old); n != ZelHashMapEnd(&old);)
    {
        ZelStunTransaction* t = n->element.value;
        if (t->stopping)
            n = ZelHashMapErase(&old, n);
        else
        {
            t->stopping = ZEL_TRUE;
            n = n->next;
        }
    }
    // old is local and other paths search only the endpoint's table, so its nodes stay put while
    // the lock is let go. Each node keeps a pointer to a destroyed transaction until the map is
    // destructed, and it is not followed again.
    for (auto* n = ZelHashMapBegin(&old); n != ZelHashMapEnd(&old); n = n->next)
    {
        ZelStunTransaction* t = n->element.value;
        ZelStunText_ id;
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN endpoint %p: stopping transaction ID %s.", (void*)ep,
                         ZelStunIdText_(&t->transactionId, &id));
        ZelMutexUnlock(&ep->lock);
        ZEL_TEST_HOOK("ZelStunEndpointStopAllRequests");
        ZelMutexAssertNotHeld(&ep->lock);
        ZelTimerStop(&t->timer);
        void* requestUserData = t->requestUserData;
        ZelStunTransactionDestroy_(ep, t);
        // Called without the lock, so that the owner can send or stop requests from inside it.
        ep->requestFinished(ep, ZEL_STUN_REQUEST_STOPPED, requestUserData);
        ZelMutexLock(&ep->lock);
    }
    ZelMutexUnlock(&ep->lock);
    ZelHashMapDestruct(&old);
    return ZEL_TRUE;
}

// Sends a message that has no transaction behind it. Nothing repeats it or reports on it later, so
// the result is the one sign that it did not go out.
static ZelBool ZelStunSendMessage_(ZelStunEndpoint* ep, const ZelStunMessage* message,
                                   ZelStunEndpointConnection* connection)
{
    ZelDataBuffer bytes;
    ZelDataBufferConstruct(&bytes, 0, NULL);
    ZelBool ok = ZelStunMessageSerialize(message, &bytes, ep->allocator) &&
                 ZelStunTransmitInTurn_(ep, connection, &bytes, &message->transactionId);
    ZelDataBufferDestruct(&bytes);
    return ok;
}

ZelBool ZelStunEndpointSendResponse(ZelStunEndpoint* ep, const ZelStunMessage* message,
                                    ZelStunEndpointConnection* connection)
{
    uint16_t c = ZelStunMessageGetClass(message);
    // A request sent this way would have no transaction, and its answer would match nothing.
    if (c != ZEL_STUN_CLASS_SUCCESS_RESPONSE && c != ZEL_STUN_CLASS_ERROR_RESPONSE)
        return ZEL_FALSE;
    return ZelStunSendMessage_(ep, message, connection);
}

ZelBool ZelStunEndpointSendIndication(ZelStunEndpoint* ep, const ZelStunMessage* message,
                                      ZelStunEndpointConnection* connection)
{
    if (ZelStunMessageGetClass(message) != ZEL_STUN_CLASS_INDICATION)
        return ZEL_FALSE;
    return ZelStunSendMessage_(ep, message, connection);
}

ZelBool ZelStunEndpointSendMsg(ZelStunEndpoint* ep, const ZelTransportBuffer* buffers, uint32_t count,
                               ZelStunEndpointConnection* c)
{
    if (!c)
        return ZEL_FALSE;
    ZelMutexLock(&ep->lock);
    // Fields are read after the turn is taken, because waiting for it lets the lock go and a close
    // or a new framer may have come first.
    ZelStunTurnTake_(ep, c);
    ZelTransportConnection* tc = c->transportConnection;
    int32_t framing = c->framingState;
    ZelStreamFramer* framer = c->framer;
    ZelMutexUnlock(&ep->lock);
    ZelBool ok = ZEL_FALSE;
    if (tc)
    {
        switch (framing)
        {
        case ZEL_STUN_FRAMING_DATAGRAM:
        case ZEL_STUN_FRAMING_MESSAGE:
            // A single range goes out by the plain send; several go together in one call, so that
            // they make up one packet.
            ok = count == 1 ? ZelTransportConnectionSend(tc, buffers[0].data, buffers[0].length)
                            : ZelTransportConnectionSendMsg(tc, buffers, count);
            break;
        case ZEL_STUN_FRAMING_OWNER:
            // Calls Frame directly and not through ZelStreamFramerFrameBuffer, which takes just
            // one block. The ranges are framed together as one complete packet.
            ok = framer->Frame(framer, framer->userData, buffers, count, ZEL_TRUE, ZelStunFramerSend_, c);
            break;
        default:
            break; /* the endpoint's own framer carries STUN only */
        }
    }
    ZelMutexLock(&ep->lock);
    ZelStunTurnGive_(ep, c);
    ZelMutexUnlock(&ep->lock);
    return ok;
}

ZelBool ZelStunEndpointSend(ZelStunEndpoint* ep, const void* bytes, uint32_t length, ZelStunEndpointConnection* c)
{
    // Wraps the block as a list of one, so that both forms of sending follow the same rules about
    // turn and framing.
    ZelTransportBuffer range = {bytes, length};
    return ZelStunEndpointSendMsg(ep, &range, 1, c);
}

/* ---- receiving ---- */

enum
{
    // The message is constructed with MESSAGE_ and ERROR_RESPONSE_, and the receiver of the result
    // must destruct it then. With the other two there is no message to destruct.
    ZEL_STUN_DELIVER_NOTHING_ = 0,
    ZEL_STUN_DELIVER_MESSAGE_ = 1,
    ZEL_STUN_DELIVER_NON_STUN_ = 2,
    ZEL_STUN_DELIVER_ERROR_RESPONSE_ = 3 /* the message is the endpoint's answer to a broken request */
};

static const char* ZelStunRemoteText_(ZelStunEndpointConnection* c, ZelStunText_* out)
{
    out->text[0] = '\0';
    // The address kept on the connection is preferred, as it does not depend on the transport
    // connection still being there.
    if (c->remoteKnown)
        ZelSocketAddressFormatCStr(&c->remote, out->text, sizeof(out->text));
    else if (c->transportConnection)
        ZelTransportConnectionGetRemoteAddressStr(c->transportConnection, out->text, sizeof(out->text));
    return out->text;
}

/* A response counts only from where its request went: the same connection, or the same address.
   Otherwise anyone who sees a request's transaction ID (an on-path sender, or a guess within a
   burst) could answer it from elsewhere and plant a mapped address or a relayed one. */
static ZelBool ZelStunFromRequestDestination_(ZelStunEndpointConnection* received, ZelStunEndpointConnection* sent)
{
    if (!sent)
        return ZEL_FALSE;
    if (received == sent)
        return ZEL_TRUE;
    // On a datagram socket each packet comes in on a temporary connection, which is not the one
    // the request left by, so the addresses decide. When either address is unknown the answer does
    // not count.
    return received->remoteKnown && sent->remoteKnown && ZelSocketAddressEqual(&received->remote, &sent->remote);
}

/* Lock held. One more answer to t that cannot be read or authenticated, received on c; past the bound
   the request ends: t, taken out of the map, for the caller to destroy, its report left on c for the
   end of the receive path. One such end per connection at a time: its report must come last. */
static ZelStunTransaction* ZelStunBadAnswer_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, ZelStunTransaction* t)
{
    ZelMutexAssertHeld(&ep->lock);
    // The count rises even while another request's end is waiting on c. A request that passes the
    // bound in that time goes on, and ends with its next bad answer once the waiting report has
    // been taken.
    if (++t->malformedAnswers < ZEL_STUN_MAX_MALFORMED_ANSWERS || c->ended.pending)
        return NULL;
    ZelStunText_ socket, id;
    ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_WARNING,
                     "STUN endpoint %p: %u answers on %s socket %s to transaction ID %s could not be read or "
                     "authenticated; the request fails.",
                     (void*)ep, (unsigned)t->malformedAnswers, ZelTransportGetPlugInName(ep->transport),
                     ZelStunSocketText_(ep, &socket), ZelStunIdText_(&t->transactionId, &id));
    // Left on the connection before ZelStunTransactionStop_, which lets the lock go for a while.
    c->ended.pending = ZEL_TRUE;
    c->ended.requestUserData = t->requestUserData;
    ZelStunTransactionStop_(ep, t);
    return t;
}

/* Lock held. The request a packet that does not parse claims to answer: a response's header with the
   transaction ID of one in flight, from where it went. */
static ZelStunTransaction* ZelStunUnreadableAnswerTo_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c,
                                                      const ZelDataBuffer* packet)
{
    ZelMutexAssertHeld(&ep->lock);
    // STUN messages begin with two zero bits. A first byte of 0x80, for example, gives 0x80 under
    // the mask and is not taken for an answer. The size test covers the reads of the type and ID
    // below.
    if (packet->size < ZEL_STUN_HEADER_SIZE || (packet->data[0] & 0xC0) != 0)
        return NULL;
    const uint16_t cls = (uint16_t)(((packet->data[0] << 8) | packet->data[1]) & ZEL_STUN_CLASS_MASK);
    if (cls != ZEL_STUN_CLASS_SUCCESS_RESPONSE && cls != ZEL_STUN_CLASS_ERROR_RESPONSE)
        return NULL;
    ZelStunTransactionKey key;
    // The ID follows the 2-byte type and the 2-byte length, hence the offset of 4. It is read from
    // the raw bytes because the message could not be parsed.
    memcpy(key.bytes, packet->data + 4, ZEL_STUN_TRANSACTION_ID_SIZE);
    auto* n = ZelHashMapFind(&ep->transactions, &key);
    if (n == ZelHashMapEnd(&ep->transactions))
        return NULL;
    ZelStunTransaction* t = n->element.value;
    return t->stopping || !ZelStunFromRequestDestination_(c, t->connection) ? NULL : t;
}

/* bad: set to the request that ends because its answers cannot be authenticated. */
static ZelStunTransaction* StunResponseReceived(ZelStunEndpoint* ep, ZelStunEndpointConnection* c,
                                                ZelStunMessage* message, const ZelDataBuffer* packet,
                                                ZelStunTransaction** bad)
{
    ZelMutexAssertHeld(&ep->lock);
    ZelStunTransaction* t = ZelStunTransactionFind_(ep, &message->transactionId);
    if (!t || t->stopping || !ZelStunFromRequestDestination_(c, t->connection))
    {
        // An answer to a request already being ended is passed over silently: a second copy after
        // a retransmission is normal.
        if (!t || (!t->stopping && ZelStunLogOn_(ZEL_LOGLEVEL_DEBUG)))
        {
            ZelStunText_ from, socket, id;
            ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG,
                             t ? "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s "
                                 "did not come from the request's destination."
                               : "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s "
                                 "does not match any outstanding requests.",
                             (void*)ep, ZelStunRemoteText_(c, &from), ZelTransportGetPlugInName(ep->transport),
                             ZelStunSocketText_(ep, &socket), ZelStunIdText_(&message->transactionId, &id));
        }
        return NULL;
    }
    // A request sent without a key asks for no integrity check, and a matching answer from its
    // destination ends it as it is.
    if (ZelStringLength(&t->key))
    {
        // A failed check does not end the request at once, or one forged answer could cut it off.
        // It is counted as a bad answer, and a genuine one can still arrive before the bound or
        // the timeout.
        if (!ZelStunMessageCheckMessageIntegrity(message, packet, ZelStringCStr(&t->key), ZelStringLength(&t->key),
                                                 t->acceptErrorResponseWithoutIntegrity))
        {
            ZelStunText_ from, socket, id;
            ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG,
                             "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s failed "
                             "HMAC validation.",
                             (void*)ep, ZelStunRemoteText_(c, &from), ZelTransportGetPlugInName(ep->transport),
                             ZelStunSocketText_(ep, &socket), ZelStunIdText_(&message->transactionId, &id));
            *bad = ZelStunBadAnswer_(ep, c, t);
            return NULL;
        }
        // Attributes placed after the integrity attribute are not covered by its check, so they
        // are taken out before the owner sees the message.
        ZelStunMessageRemoveAttributesAfterIntegrity(message);
    }
    // Lets the lock go while the timer stops. The returned transaction is out of the table and
    // belongs to the caller, which destroys it once the lock is released.
    ZelStunTransactionStop_(ep, t);
    return t;
}

/* Lock held. */
static int32_t StunPacketReceived(ZelStunEndpoint* ep, ZelStunEndpointConnection* c,
                                  const ZelDataBuffer* packet, ZelStunMessage* message,
                                  void** requestUserData, ZelStunTransaction** finished)
{
    ZelMutexAssertHeld(&ep->lock);
    *requestUserData = NULL;
    *finished = NULL;
    // Passthrough hands over even packets that look like STUN. Answers arriving on this connection
    // are then not matched to requests.
    if (c->passthrough)
        return ZEL_STUN_DELIVER_NON_STUN_;
    ZelBool sendError = ZEL_FALSE;
    // There are three outcomes. False: the packet is not a readable message. True with sendError:
    // message holds the error response to send back. True without it: message is what the peer
    // sent.
    if (!ZelStunMessageConstructFromBuffer(message, packet, ep->requireMagicCookie, &sendError, ep->allocator))
    {
        ZelStunTransaction* t = ZelStunUnreadableAnswerTo_(ep, c, packet);
        // An unreadable packet goes to the owner as foreign data unless it claims to answer a
        // request in flight, in which case it counts against that request.
        if (!t)
            return ZEL_STUN_DELIVER_NON_STUN_;
        ZelStunText_ socket, from;
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_INFO, "STUN endpoint %p: unreadable %lu byte answer on %s socket %s from %s.",
                         (void*)ep, (unsigned long)packet->size, ZelTransportGetPlugInName(ep->transport),
                         ZelStunSocketText_(ep, &socket), ZelStunRemoteText_(c, &from));
        *finished = ZelStunBadAnswer_(ep, c, t);
        return ZEL_STUN_DELIVER_NOTHING_;
    }
    ZelStunText_ socket, from, id;
    if (sendError)
    {
        // Signed with the endpoint's own key, when it has one, so that the peer can authenticate
        // the error.
        if (ZelStringLength(&ep->responseKey))
            ZelStunMessageAddMessageIntegrity(message, ZelStringCStr(&ep->responseKey),
                                              ZelStringLength(&ep->responseKey), ep->allocator);
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_INFO,
                         "STUN endpoint %p: error parsing %lu byte packet on %s socket %s from %s with transaction ID "
                         "%s; sending error response.",
                         (void*)ep, (unsigned long)packet->size, ZelTransportGetPlugInName(ep->transport),
                         ZelStunSocketText_(ep, &socket), ZelStunRemoteText_(c, &from),
                         ZelStunIdText_(&message->transactionId, &id));
        return ZEL_STUN_DELIVER_ERROR_RESPONSE_;
    }
    if (ZelStunLogOn_(ZEL_LOGLEVEL_RECEIVED))
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_RECEIVED,
                         "STUN endpoint %p: received %lu byte %s packet transaction ID %s on %s socket %s from %s.",
                         (void*)ep, (unsigned long)packet->size, ZelStunClassNameOf_(message->type),
                         ZelStunIdText_(&message->transactionId, &id), ZelTransportGetPlugInName(ep->transport),
                         ZelStunSocketText_(ep, &socket), ZelStunRemoteText_(c, &from));
    uint16_t cls = ZelStunMessageGetClass(message);
    // These start an exchange from the peer's side, so they are delivered without looking at the
    // table and with requestUserData left NULL.
    if (cls == ZEL_STUN_CLASS_REQUEST || cls == ZEL_STUN_CLASS_INDICATION)
        return ZEL_STUN_DELIVER_MESSAGE_;
    ZelStunTransaction* bad = NULL;
    ZelStunTransaction* t = StunResponseReceived(ep, c, message, packet, &bad);
    if (!t)
    {
        // NOTHING_ tells the caller that there is no message left to destruct, so it has to happen
        // here.
        ZelStunMessageDestruct(message);
        *finished = bad;
        return ZEL_STUN_DELIVER_NOTHING_;
    }
    *requestUserData = t->requestUserData;
    *finished = t;
    return ZEL_STUN_DELIVER_MESSAGE_;
}

/* A whole packet on a connection whose guards are held. */
static void ZelStunDeliverPacket_(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, const ZelDataBuffer* packet,
                                  const ZelSocketPacketInfo* info)
{
    ZelStunMessage message;
    void* requestUserData;
    ZelStunTransaction* finished;
    // The decision is made under the lock and acted on after it is released, so the owner can
    // send, stop or close from inside the callbacks.
    ZelMutexLock(&ep->lock);
    int32_t what = StunPacketReceived(ep, c, packet, &message, &requestUserData, &finished);
    void* user = c->user;
    ZelMutexUnlock(&ep->lock);
    // Set both for an answered request and for one ended by bad answers, so the cleanup does not
    // depend on what is delivered. The request's user data was copied out beforehand.
    if (finished)
        ZelStunTransactionDestroy_(ep, finished);
    if (what == ZEL_STUN_DELIVER_MESSAGE_)
    {
        // requestUserData is the value given with the request when this is its answer, and
        // otherwise NULL. The message and the packet are released after the call, so the owner
        // must copy what it wants to keep.
        ep->messageReceived(ep, &message, packet, c, user, requestUserData, info);
        ZelStunMessageDestruct(&message);
    }
    else if (what == ZEL_STUN_DELIVER_NON_STUN_ && ep->nonStunReceived)
        ep->nonStunReceived(ep, packet->data, packet->size, c, user, info);
    else if (what == ZEL_STUN_DELIVER_ERROR_RESPONSE_)
    {
        // Sent back on the connection the broken request came in on. The message already has the
        // error response class, so it passes the class test there.
        if (!ZelStunEndpointSendResponse(ep, &message, c))
            ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_ERROR, "Error sending STUN parse error response");
        ZelStunMessageDestruct(&message);
    }
}

static void EndpointProcessFramedData(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, const uint8_t* data,
                                      uint32_t length, ZelBool complete, const ZelSocketPacketInfo* info)
{
    uint32_t size = c->reassembly.size;
    // The sum is made in 64 bits so that a huge length cannot wrap round below the limit. With
    // 262000 bytes held, 200 more make 262200, over the limit of 262144: both the held bytes and
    // the new piece are dropped, and collecting starts again from empty.
    if (size + (uint64_t)length > kStunMaxReassembly_)
    {
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_WARNING, "STUN endpoint %p: dropping a received packet of more than %lu bytes",
                         (void*)ep, (unsigned long)kStunMaxReassembly_);
        ZelDataBufferDestruct(&c->reassembly);
        ZelDataBufferConstruct(&c->reassembly, 0, NULL);
        return;
    }
    if (!ZelDataBufferEnsureExclusiveCapacity(&c->reassembly, size + length, ep->allocator))
    {
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing buffer for received packet");
        return;
    }
    // An empty piece may come with a NULL pointer, which memcpy must not be given. Such a piece
    // can still complete the packet.
    if (length)
        memcpy(c->reassembly.data + size, data, length);
    c->reassembly.size = size + length;
    if (ZelStunLogOn_(ZEL_LOGLEVEL_RECEIVED))
    {
        ZelStunText_ peer, socket;
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_RECEIVED,
                         "STUN endpoint %p: received %lu bytes from plugin connection %s on %s socket %s (%s).",
                         (void*)ep, (unsigned long)length, ZelStunConnectionText_(c->transportConnection, &peer),
                         ZelTransportGetPlugInName(ep->transport), ZelStunSocketText_(ep, &socket),
                         complete ? "complete" : "incomplete");
    }
    if (!complete)
        return;
    // The struct is handed over by plain copy and the connection gets a fresh empty buffer before
    // the delivery. A packet collected while the owner's callback runs, for example by a framer
    // flush, then does not append to the one being delivered, and the bytes are released just
    // once.
    ZelDataBuffer packet = c->reassembly;
    ZelDataBufferConstruct(&c->reassembly, 0, NULL);
    ZelStunDeliverPacket_(ep, c, &packet, info);
    ZelDataBufferDestruct(&packet);
}

static void ZelStunFramedPacket_(void*, const uint8_t* packet, uint32_t length, ZelBool complete,
                                 const ZelSocketPacketInfo* info, void* callbackData)
{
    // The connection was passed to Parse as callbackData, so the same function serves the owner's
    // framers and the endpoint's own.
    ZelStunEndpointConnection* c = static_cast<ZelStunEndpointConnection*>(callbackData);
    EndpointProcessFramedData(c->endpoint, c, packet, length, complete, info);
}

static ZelStunEndpoint* ZelStunEndpointOf_(ZelTransportReceiver* receiver)
{
    // The transport gives back the base pointer it was started with. The cast relies on base being
    // the first member of ZelStunEndpointReceiver.
    return reinterpret_cast<ZelStunEndpointReceiver*>(receiver)->endpoint;
}

static void EndpointTransportProcessData(ZelTransportReceiver* receiver, ZelTransportConnection*,
                                         void* userData, const uint8_t* data, size_t length,
                                         uint8_t messageComplete, const ZelSocketPacketInfo* info)
{
    ZelStunEndpoint* ep = ZelStunEndpointOf_(receiver);
    ZelStunEndpointConnection* c = static_cast<ZelStunEndpointConnection*>(userData);
    // c is the value returned by EndpointTransportNewConnection or given at creation; it is NULL
    // for a refused connection. The endpoint's guard is entered before the connection's and left
    // after it, since leaving the connection can free it through the endpoint's allocator.
    if (!c || !ZelCallbackGuardEnter(&ep->guard))
        return;
    if (!ZelCallbackGuardEnter(&c->guard))
    {
        ZelCallbackGuardLeave(&ep->guard);
        return;
    }
    // In the NONE and FAILED states there is no framer to read the bytes, so they are dropped.
    switch (c->framingState)
    {
    case ZEL_STUN_FRAMING_DATAGRAM:
    case ZEL_STUN_FRAMING_MESSAGE:
        EndpointProcessFramedData(ep, c, data, (uint32_t)length, messageComplete != 0, info);
        break;
    case ZEL_STUN_FRAMING_OWNER:
    case ZEL_STUN_FRAMING_OWN:
        if (!c->framer->Parse(c->framer, c->framer->userData, data, (uint32_t)length, info, ZelStunFramedPacket_, c))
        {
            ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_WARNING, "Error unframing received data");
            // The owner may close c from inside this callback. The guard held here defers the free
            // to ZelStunConnectionLeave_, so c can still be used below.
            ep->connectionClosed(ep, c, c->user, -1);
            ZelMutexLock(&ep->lock);
            ZelStunTurnTake_(ep, c);
            ZelStunConnectionDropOwnFramer_(c);
            // Later data is then ignored and sends fail, until ZelStunEndpointConnectionSetFramer
            // gives the connection a new framer.
            c->framingState = ZEL_STUN_FRAMING_FAILED;
            ZelStunTurnGive_(ep, c);
            ZelMutexUnlock(&ep->lock);
        }
        break;
    default:
        break;
    }
    ZelStunEnded_ ended;
    // The connection is left, and perhaps freed, before the report: the report may take the
    // endpoint away, and with it what the connection needs to be freed.
    ZelStunConnectionLeave_(ep, c, &ended);
    if (ZelStunReportEnded_(ep, &ended))
        ZelCallbackGuardLeave(&ep->guard);
}

static void EndpointTransportProcessPacket(ZelTransportReceiver* receiver, ZelTransportSocket* socket,
                                           const uint8_t* data, size_t length, ZelTransport* transport,
                                           const ZelTransportAddress* source, const ZelSocketPacketInfo* info)
{
    ZelStunEndpoint* ep = ZelStunEndpointOf_(receiver);
    if (!ZelCallbackGuardEnter(&ep->guard))
        return;
    // A packet from an unconnected datagram socket gets a connection that lasts for this call, so
    // the owner can answer it like one on a lasting connection.
    ZelStunEndpointConnection* c = ZelStunConnectionAllocate_(ep, NULL, ZEL_STUN_FRAMING_DATAGRAM);
    if (!c)
    {
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_ERROR,
                         "STUN endpoint %p: transport=%p, socket=%p, address=%p: ZelCallbackGuardConstruct failed.",
                         (void*)ep, (void*)transport, (void*)socket, (const void*)source);
        ZelCallbackGuardLeave(&ep->guard);
        return;
    }
    // Tells ZelStunEndpointCloseConnection to leave the free to this function, which still uses c
    // after the owner's callback.
    c->temporary = ZEL_TRUE;
    // The sender's address is kept so that an answer can be matched with the request sent there
    // from another connection.
    if (source->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
        c->remoteKnown = ZelSocketAddressConstructCopy(&c->remote, &source->socketAddress) != NULL;
    int32_t state = 0;
    ZelStatusCode status = 0;
    c->transportConnection = ZelTransportSocketCreateConnection(ep->socket, source, c, &state, &status);
    if (!c->transportConnection)
    {
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_ERROR,
                         "STUN endpoint %p: transport=%p, socket=%p, address=%p: ZelTransportSocketCreateConnection "
                         "failed: statusCode %d.",
                         (void*)ep, (void*)transport, (void*)socket, (const void*)source, status);
        ZelStunConnectionFree_(ep, c);
        ZelCallbackGuardLeave(&ep->guard);
        return;
    }
    ZelDataBuffer packet;
    if (!ZelDataBufferConstruct(&packet, (uint32_t)length, ep->allocator))
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_ERROR, "Error constructing received packet");
    else
    {
        if (length)
            memcpy(packet.data, data, length);
        packet.size = (uint32_t)length;
        // Entered without a test, as c was just made and its guard has not been disabled.
        // ZelStunEndpointCloseConnection then finds this thread inside it.
        ZelCallbackGuardEnter(&c->guard);
        ZelStunDeliverPacket_(ep, c, &packet, info);
        ZelCallbackGuardLeave(&c->guard);
        ZelDataBufferDestruct(&packet);
    }
    /* The owner may have closed it already while answering. */
    ZelStunEnded_ ended;
    ZelMutexLock(&ep->lock);
    ZelStunTakeEnded_(ep, c, &ended);
    // Waiting for the turn lets a send begun by another thread finish before its transport
    // connection is destroyed. A close by the owner has already set the field to NULL, so the
    // connection is not destroyed a second time.
    ZelStunTurnTake_(ep, c);
    ZelTransportConnection* tc = c->transportConnection;
    c->transportConnection = NULL;
    ZelStunTurnGive_(ep, c);
    ZelMutexUnlock(&ep->lock);
    if (tc)
        ZelTransportSocketDestroyConnection(ep->socket, tc);
    // Requests sent on this connection lose it here. They have no destination afterwards and fail
    // at their next transmission.
    ZelStunConnectionFree_(ep, c);
    if (ZelStunReportEnded_(ep, &ended))
        ZelCallbackGuardLeave(&ep->guard);
}

static void* EndpointTransportNewConnection(ZelTransportReceiver* receiver, ZelTransportSocket*,
                                            ZelTransportConnection* connection, ZelTransport*)
{
    ZelStunEndpoint* ep = ZelStunEndpointOf_(receiver);
    if (!ZelCallbackGuardEnter(&ep->guard))
        return NULL;
    ZelStunEndpointConnection* c = ZelStunConnectionAllocate_(ep, NULL, ZelStunFramingOf_(ep->transport));
    if (!c)
    {
        ZelCallbackGuardLeave(&ep->guard);
        return NULL;
    }
    c->transportConnection = connection;
    ZelTransportAddress remote;
    if (ZelTransportConnectionGetRemoteAddress(connection, &remote))
    {
        // Needed on connections from the peer's side too, so that an answer can be compared by
        // address.
        if (remote.flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS)
            c->remoteKnown = ZelSocketAddressConstructCopy(&c->remote, &remote.socketAddress) != NULL;
        ZelTransportAddressDestruct(&remote);
    }
    if (ZelStunLogOn_(ZEL_LOGLEVEL_RECEIVED))
    {
        ZelStunText_ peer, socket;
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_RECEIVED, "STUN endpoint %p: new connection from plugin connection %s on %s socket %s.",
                         (void*)ep, ZelStunConnectionText_(c->transportConnection, &peer), ZelTransportGetPlugInName(ep->transport),
                         ZelStunSocketText_(ep, &socket));
    }
    ZelCallbackGuardEnter(&c->guard);
    void* user = ep->newConnection(ep, c);
    // A NULL user value is the owner's way of refusing the connection.
    ZelBool refused = user == NULL;
    // Checked after the callback, in which the owner may have set a framer, or a send of its own
    // may have built the endpoint's one. If neither happened, the stream gets its framer now.
    if (!refused && c->framingState == ZEL_STUN_FRAMING_NONE && !ZelStunConnectionUseOwnFramer_(ep, c))
    {
        // The owner has already accepted the connection, so it must be told that it ends here.
        ep->connectionClosed(ep, c, user, -1);
        refused = ZEL_TRUE;
    }
    c->user = user;
    ZelCallbackGuardLeave(&c->guard);
    if (refused)
    {
        /* The transport destroys a refused connection itself. */
        c->transportConnection = NULL;
        ZelStunConnectionFree_(ep, c);
        c = NULL;
    }
    ZelCallbackGuardLeave(&ep->guard);
    // The transport keeps this as the user data of its later callbacks; the data, connect and
    // close handlers cast it back and skip NULL.
    return c;
}

static void EndpointTransportStartComplete(ZelTransportReceiver* receiver, ZelTransportSocket*,
                                           uint8_t success, ZelStatusCode status)
{
    ZelStunEndpoint* ep = ZelStunEndpointOf_(receiver);
    if (!ZelCallbackGuardEnter(&ep->guard))
        return;
    ZelStunText_ socket;
    ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_RECEIVED, "STUN endpoint %p: socket %s %s start %s: status code %d.", (void*)ep,
                     ZelTransportGetPlugInName(ep->transport), ZelStunSocketText_(ep, &socket),
                     success ? "complete" : "failed", status);
    ep->startComplete(ep, success ? ZEL_TRUE : ZEL_FALSE, status);
    ZelCallbackGuardLeave(&ep->guard);
}

static void EndpointTransportSocketClosed(ZelTransportReceiver* receiver, ZelTransportSocket*,
                                          ZelStatusCode status)
{
    ZelStunEndpoint* ep = ZelStunEndpointOf_(receiver);
    if (!ZelCallbackGuardEnter(&ep->guard))
        return;
    ZelStunText_ socket;
    ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_RECEIVED, "STUN endpoint %p: socket %s %s closed, status %d.", (void*)ep,
                     ZelTransportGetPlugInName(ep->transport), ZelStunSocketText_(ep, &socket), status);
    // Only tells the owner. Requests in flight stay in the table and end by their timers or a
    // stop.
    ep->socketClosed(ep, status);
    ZelCallbackGuardLeave(&ep->guard);
}

static void EndpointTransportConnectComplete(ZelTransportReceiver* receiver, ZelTransportConnection* tc,
                                             void* userData, uint8_t success, ZelStatusCode status)
{
    ZelStunEndpoint* ep = ZelStunEndpointOf_(receiver);
    ZelStunEndpointConnection* c = static_cast<ZelStunEndpointConnection*>(userData);
    if (!c || !ZelCallbackGuardEnter(&ep->guard))
        return;
    if (ZelCallbackGuardEnter(&c->guard))
    {
        ZelStunText_ peer, socket;
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_RECEIVED, "STUN endpoint %p: connect to plugin connection %s from %s socket %s %s: status %d.",
                         (void*)ep, ZelStunConnectionText_(tc, &peer), ZelTransportGetPlugInName(ep->transport),
                         ZelStunSocketText_(ep, &socket), success ? "complete" : "failed", status);
        // After a failed connect c still exists: the owner has to close it, either from inside
        // this callback or later.
        ep->connectComplete(ep, c, c->user, success ? ZEL_TRUE : ZEL_FALSE, status);
        ZelStunConnectionLeave_(ep, c, NULL);
    }
    ZelCallbackGuardLeave(&ep->guard);
}

static void EndpointTransportConnectionClosed(ZelTransportReceiver* receiver, ZelTransportConnection* tc,
                                              void* userData, ZelStatusCode status)
{
    ZelStunEndpoint* ep = ZelStunEndpointOf_(receiver);
    ZelStunEndpointConnection* c = static_cast<ZelStunEndpointConnection*>(userData);
    if (!c || !ZelCallbackGuardEnter(&ep->guard))
        return;
    if (ZelCallbackGuardEnter(&c->guard))
    {
        ZelStunText_ peer, socket;
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_RECEIVED, "STUN endpoint %p: connection closed on plugin connection %s from %s socket %s.",
                         (void*)ep, ZelStunConnectionText_(tc, &peer), ZelTransportGetPlugInName(ep->transport),
                         ZelStunSocketText_(ep, &socket));
        ZelMutexLock(&ep->lock);
        ZelStunTurnTake_(ep, c);
        // The framer goes and the state changes before the owner hears of the close, so a send
        // made from its callback fails at once. Datagram and message connections keep their state,
        // as they have no framer to drop.
        if (c->framingState == ZEL_STUN_FRAMING_OWN || c->framingState == ZEL_STUN_FRAMING_OWNER)
        {
            ZelStunConnectionDropOwnFramer_(c);
            c->framingState = ZEL_STUN_FRAMING_FAILED;
        }
        ZelStunTurnGive_(ep, c);
        ZelMutexUnlock(&ep->lock);
        ep->connectionClosed(ep, c, c->user, status);
        ZelStunConnectionLeave_(ep, c, NULL);
    }
    ZelCallbackGuardLeave(&ep->guard);
}

/* ---- life ---- */

ZelStunEndpoint* ZelStunEndpointConstruct(
    ZelStunEndpoint* ep, ZelTransport* transport, ZelTransportSocket* socket, ZelBool requireMagicCookie,
    const void* responseKey, uint32_t responseKeyLength, ZelStunEndpointMessageReceivedFunc messageReceived,
    ZelStunEndpointNonStunReceivedFunc nonStunReceived, ZelStunEndpointRequestFinishedFunc requestFinished,
    ZelStunEndpointStartCompleteFunc startComplete, ZelStunEndpointSocketClosedFunc socketClosed,
    ZelStunEndpointNewConnectionFunc newConnection, ZelStunEndpointConnectCompleteFunc connectComplete,
    ZelStunEndpointConnectionClosedFunc connectionClosed, ZelTimerManager* timerManager, void* userData,
    ZelAllocator* allocator)
{
    // These are used without a further test. Of the other callbacks, nonStunReceived may stay
    // NULL, in which case such packets are dropped; the rest get a default, so calls to them need
    // no test.
    if (!messageReceived || !requestFinished || !transport || !socket || !timerManager)
        return NULL;
    if (!ZelMutexConstruct(&ep->lock))
        return NULL;
    if (!ZelConditionConstruct(&ep->turnTaken, &ep->lock))
    {
        ZelMutexDestruct(&ep->lock);
        return NULL;
    }
    if (!ZelCallbackGuardConstruct(&ep->guard, allocator))
    {
        ZelConditionDestruct(&ep->turnTaken);
        ZelMutexDestruct(&ep->lock);
        return NULL;
    }
    if (!ZelHashMapConstruct(&ep->transactions, ZelStunTransactionKeyHash, 17, allocator, allocator))
    {
        ZelCallbackGuardDestruct(&ep->guard);
        ZelConditionDestruct(&ep->turnTaken);
        ZelMutexDestruct(&ep->lock);
        return NULL;
    }
    ZelBool keyOk = responseKey && responseKeyLength
                        ? ZelStringConstructCStrLen(&ep->responseKey, static_cast<const char*>(responseKey),
                                                    responseKeyLength, allocator) != NULL
                        : ZelStringConstructDefault(&ep->responseKey, allocator) != NULL;
    if (!keyOk)
    {
        ZelHashMapDestruct(&ep->transactions);
        ZelCallbackGuardDestruct(&ep->guard);
        ZelConditionDestruct(&ep->turnTaken);
        ZelMutexDestruct(&ep->lock);
        return NULL;
    }
    // Borrowed, like the socket and the timer manager: the destructor stops the socket but
    // destroys none of them, so they must outlive the endpoint.
    ep->transport = transport;
    ep->socket = socket;
    ZelTransportReceiverPlugInConstruct(&ep->receiverTable, EndpointTransportNewConnection,
                                        EndpointTransportStartComplete, EndpointTransportSocketClosed,
                                        EndpointTransportConnectComplete, EndpointTransportConnectionClosed,
                                        EndpointTransportProcessData, EndpointTransportProcessPacket);
    // The record now holds pointers into itself, so it must stay at this address until it is
    // destructed.
    ep->receiver.base.plugIn = &ep->receiverTable;
    ep->receiver.endpoint = ep;
    ep->requireMagicCookie = requireMagicCookie;
    ep->closing = ZEL_FALSE;
    ep->socketStopped = ZEL_FALSE;
    // Kept apart because startComplete is given a default below and can no longer show whether the
    // owner supplied one. ZelStunEndpointStart needs that to choose between the two kinds of
    // start.
    ep->ownerStartComplete = startComplete != NULL;
    ep->messageReceived = messageReceived;
    ep->nonStunReceived = nonStunReceived;
    ep->requestFinished = requestFinished;
    ep->startComplete = startComplete ? startComplete : ZelStunDefaultStartComplete_;
    ep->socketClosed = socketClosed ? socketClosed : ZelStunDefaultSocketClosed_;
    ep->newConnection = newConnection ? newConnection : ZelStunDefaultNewConnection_;
    ep->connectComplete = connectComplete ? connectComplete : ZelStunDefaultConnectComplete_;
    ep->connectionClosed = connectionClosed ? connectionClosed : ZelStunDefaultConnectionClosed_;
    ep->timerManager = timerManager;
    ep->userData = userData;
    ep->allocator = allocator;
    return ep;
}

ZelBool ZelStunEndpointStart(ZelStunEndpoint* ep, ZelBool* completed, ZelStatusCode* status)
{
    ZelStatusCode scratch;
    if (!status)
        status = &scratch;
    ZelMutexLock(&ep->lock);
    ZelBool closing = ep->closing;
    ZelMutexUnlock(&ep->lock);
    // closing is not cleared again after construction, so a stopped endpoint cannot be started
    // anew.
    if (closing)
    {
        *status = 0;
        return ZEL_FALSE;
    }
    // The asynchronous start is used only when the owner has a callback to learn the result from
    // and asked whether the start is complete.
    if (ep->ownerStartComplete && completed)
    {
        // Preset so that completed becomes false unless the transport says that the start is done.
        int32_t completion = ZEL_TRANSPORT_START_FAILED;
        ZelBool ok = ZelTransportSocketStartAsync(ep->socket, &ep->receiver.base, &completion, status);
        *completed = completion == ZEL_TRANSPORT_START_COMPLETED;
        return ok;
    }
    // The synchronous form sets completed even when the start fails; the return value tells
    // success from failure.
    ZelBool ok = ZelTransportSocketStart(ep->socket, &ep->receiver.base, status);
    if (completed)
        *completed = ZEL_TRUE;
    return ok;
}

void ZelStunEndpointStop(ZelStunEndpoint* ep)
{
    // The requests are ended first, while the guard still admits their timer callbacks. Disabling
    // it then shuts out transport callbacks, and closing makes later requests, connections and
    // starts fail.
    ZelStunEndpointStopAllRequests(ep);
    ZelMutexAssertNotHeld(&ep->lock);
    ZelCallbackGuardDisable(&ep->guard);
    ZelMutexLock(&ep->lock);
    ep->closing = ZEL_TRUE;
    // Read and set under the lock, so that of a stop, a second stop and the destructor just one
    // stops the socket.
    ZelBool stopSocket = !ep->socketStopped;
    ep->socketStopped = ZEL_TRUE;
    ZelMutexUnlock(&ep->lock);
    // The guard is already off, so what the transport reports while stopping no longer reaches the
    // owner.
    if (stopSocket)
        ZelTransportSocketStop(ep->socket);
}

// Can be called with or without a stop before it, and from inside a requestFinished report.
// Connections must have been closed already: the endpoint keeps no list of them and does not free
// them here, and closing one needs the endpoint's lock.
void ZelStunEndpointDestruct(ZelStunEndpoint* ep)
{
    ZelMutexAssertNotHeld(&ep->lock);
    ZelCallbackGuardDisable(&ep->guard);
    // Entered by this thread means that a callback further up the stack is still running. Waiting
    // for that one would not end, so it is told through its report record instead.
    if (ZelCallbackGuardIsEnteredByCurrentThread(&ep->guard))
    {
        /* From inside a request's end: the reports of this thread learn the endpoint is gone, other
           threads' callbacks are waited for. */
        for (ZelStunReport_* r = tZelStunReports_; r; r = r->outer)
            if (r->endpoint == ep)
                r->gone = ZEL_TRUE;
        ZelCallbackGuardAwaitOthers(&ep->guard);
    }
    ZelMutexLock(&ep->lock);
    ZelBool stopSocket = !ep->socketStopped;
    ep->socketStopped = ZEL_TRUE;
    ep->closing = ZEL_TRUE;
    ZelMutexUnlock(&ep->lock);
    if (stopSocket)
        ZelTransportSocketStop(ep->socket);
    // Requests still in the table are destroyed without a report; an owner that wants each one
    // reported stops the endpoint first.
    for (auto* n = ZelHashMapBegin(&ep->transactions); n != ZelHashMapEnd(&ep->transactions); n = n->next)
        ZelStunTransactionDestroy_(ep, n->element.value);
    ZelHashMapDestruct(&ep->transactions);
    ZelStringDestruct(&ep->responseKey);
    ZelCallbackGuardDestruct(&ep->guard);
    ZelConditionDestruct(&ep->turnTaken);
    ZelMutexDestruct(&ep->lock);
}

ZelStunEndpointConnection* ZelStunEndpointOpenConnection(ZelStunEndpoint* ep, const ZelTransportAddress* remote,
                                                         ZelStreamFramer* framer, void* user, int32_t* state,
                                                         ZelStatusCode* status)
{
    ZelStatusCode scratchStatus;
    int32_t scratchState;
    if (!status)
        status = &scratchStatus;
    if (!state)
        state = &scratchState;
    *status = 0;
    *state = ZEL_TRANSPORT_CONNECTION_STATE_NOT_CONNECTED;
    ZelMutexLock(&ep->lock);
    ZelBool closing = ep->closing;
    ZelMutexUnlock(&ep->lock);
    if (closing)
        return NULL;
    // An address made for another transport is accepted when both name the same address type, and
    // one that names no transport is taken as it is.
    if (remote->transport && remote->transport != ep->transport &&
        strcmp(ZelTransportGetAddressType(remote->transport), ZelTransportGetAddressType(ep->transport)) != 0)
        return NULL;
    ZelStunEndpointConnection* c = ZelStunConnectionAllocate_(ep, user, ZelStunFramingOf_(ep->transport));
    ZelBool ok = c != NULL;
    // Only a stream uses the framer argument. On datagram and message transports it is ignored,
    // since packets arrive with their limits intact.
    if (ok && c->framingState == ZEL_STUN_FRAMING_NONE)
    {
        if (framer)
        {
            c->framer = framer;
            c->framingState = ZEL_STUN_FRAMING_OWNER;
        }
        else
            ok = ZelStunConnectionUseOwnFramer_(ep, c);
    }
    if (ok && (remote->flags & ZEL_TRANSPORT_ADDRESS_HAS_SOCKET_ADDRESS))
        c->remoteKnown = ZelSocketAddressConstructCopy(&c->remote, &remote->socketAddress) != NULL;
    if (ok)
    {
        // c goes to the transport as the user data of its callbacks, so its framing and remote
        // address are set before this call.
        c->transportConnection = ZelTransportSocketCreateConnection(ep->socket, remote, c, state, status);
        ok = c->transportConnection != NULL;
    }
    if (!ok)
    {
        ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN connection open failed");
        // An owner's framer is left untouched on failure, as dropping it from the connection only
        // forgets the pointer.
        if (c)
            ZelStunConnectionFree_(ep, c);
        return NULL;
    }
    ZEL_STUN_EP_LOG_(ZEL_LOGLEVEL_DEBUG, "STUN connection %p open succeeded, transport connection=%p, status=%d",
                     (void*)c, (void*)c->transportConnection, *state);
    // The owner gives this up again through ZelStunEndpointCloseConnection. A result other than
    // NULL need not be connected yet; state tells.
    return c;
}

void ZelStunEndpointCloseConnection(ZelStunEndpoint* ep, ZelStunEndpointConnection* c)
{
    ZelMutexAssertNotHeld(&ep->lock);
    // Shuts out new callbacks on this connection and waits for those on other threads. One on this
    // thread is allowed for below.
    ZelCallbackGuardDisable(&c->guard);
    ZelMutexLock(&ep->lock);
    ZelStunTurnTake_(ep, c);
    // Taken out of the connection in its turn, so no send is using it and no later one finds it;
    // it can then be destroyed with the lock released.
    ZelTransportConnection* tc = c->transportConnection;
    c->transportConnection = NULL;
    ZelStunForgetConnection_(ep, c);
    // The free is left to others in three cases: an earlier close has seen to it, a callback on
    // this thread frees the connection when it leaves the guard, or the packet handler frees its
    // own temporary one. Worked out before closed is set, or each close would look like a second
    // one.
    ZelBool deferred = c->closed || ZelCallbackGuardIsEnteredByCurrentThread(&c->guard) || c->temporary;
    c->closed = ZEL_TRUE;
    ZelStunTurnGive_(ep, c);
    ZelMutexUnlock(&ep->lock);
    if (tc)
        ZelTransportSocketDestroyConnection(ep->socket, tc);
    if (!deferred)
        ZelStunConnectionFree_(ep, c);
}

ZelBool ZelStunEndpointConnectionSetFramer(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, ZelStreamFramer* framer)
{
    ZelMutexLock(&ep->lock);
    int32_t state = c->framingState;
    // Nothing to change: the transport needs no framer, the owner's framer is already this one, or
    // the endpoint's own is in use and the owner asks for it by passing NULL.
    if (state == ZEL_STUN_FRAMING_DATAGRAM || state == ZEL_STUN_FRAMING_MESSAGE ||
        (state == ZEL_STUN_FRAMING_OWNER && c->framer == framer) || (state == ZEL_STUN_FRAMING_OWN && !framer))
    {
        ZelMutexUnlock(&ep->lock);
        return ZEL_TRUE;
    }
    ZelStreamFramer* old = (state == ZEL_STUN_FRAMING_OWNER || state == ZEL_STUN_FRAMING_OWN) ? c->framer : NULL;
    ZelMutexUnlock(&ep->lock);
    /* What the old framer still holds is delivered before the new one takes over. */
    if (old)
        old->Parse(old, old->userData, NULL, 0, NULL, ZelStunFramedPacket_, c);
    ZelMutexLock(&ep->lock);
    ZelStunTurnTake_(ep, c);
    // Destroys the old framer only if it was the endpoint's own; one from the owner is the owner's
    // to destroy after this call.
    ZelStunConnectionDropOwnFramer_(c);
    ZelBool ok = ZEL_TRUE;
    if (framer)
    {
        c->framer = framer;
        c->framingState = ZEL_STUN_FRAMING_OWNER;
    }
    else
    {
        c->framingState = ZEL_STUN_FRAMING_NONE;
        ok = ZelStunConnectionUseOwnFramer_(ep, c);
        // A connection that had no framer before stays in NONE, where the next send tries again to
        // build one. One that lost a working framer becomes FAILED, so its data is ignored and its
        // sends fail.
        if (!ok && state != ZEL_STUN_FRAMING_NONE)
            c->framingState = ZEL_STUN_FRAMING_FAILED;
    }
    ZelStunTurnGive_(ep, c);
    /* A flushed answer may have ended a request; a receive running meanwhile tells its own. */
    ZelStunEnded_ ended = {ZEL_FALSE, NULL};
    if (!ZelCallbackGuardIsEnteredByCurrentThread(&c->guard))
        ZelStunTakeEnded_(ep, c, &ended);
    ZelMutexUnlock(&ep->lock);
    // The result is not needed, because nothing of the endpoint is touched after the report.
    ZelStunReportEnded_(ep, &ended);
    return ok;
}

void ZelStunEndpointConnectionSetPassthrough(ZelStunEndpoint* ep, ZelStunEndpointConnection* c, ZelBool passthrough)
{
    ZelMutexLock(&ep->lock);
    // Set under the lock because StunPacketReceived reads it under the lock. It applies from the
    // next packet examined; one already handed to the owner is not affected.
    c->passthrough = passthrough;
    ZelMutexUnlock(&ep->lock);
}
