/*
 * Pings a remote XMPP entity on a timer and merges the answers with the owner's traffic reports
 * into one available or unavailable state. Start arms the timer, OnPingTimer sends an iq, and
 * OnPingResponse judges the answer, picks the next interval and arms the timer again, so the cycle
 * runs from answer to answer. Reports that enter through Update can change the same state and
 * timing without a ping. A ping carries the reference-counted link instead of the monitor, so an
 * answer that arrives after the destroy still has valid memory to look at.
 */
#include "xmpp/ZelXmppConnectivityMonitor.h"

#include "Zel/Os/ZelLog.h"
#include "schemas/Xmpp/ZelSchemaXmpp.h"
#include "signaling/ZelSignaling.h"
#include "xmpp/ZelXmppSignalingConnection.h"

#include <atomic>
#include <new>

#define SIG_LOG_(level, ...) ZEL_LOG((level), ZelSignalingGetLogCategory(), __VA_ARGS__)

/* The shortest longest interval that Start accepts is just above this. */
#define ZEL_XMPP_MONITOR_MIN_INTERVAL_ 30

struct ZelXmppMonitorLink
{
    ZelMutex lock; /* held while an answer is at work, so that a destroy elsewhere waits for it */
    ZelXmppConnectivityMonitor* monitor; /* NULL once destroyed */
    // One reference for the monitor itself and one for each ping in flight.
    std::atomic<int32_t> refs;
    // Kept here because the last release may come when the monitor is already gone.
    ZelAllocator* allocator;
};

static void ReleaseLink_(ZelXmppMonitorLink* link)
{
    // fetch_sub returns the count before the subtraction. With two holders the first release sees
    // 2 and leaves, the second sees 1 and frees the link.
    if (link->refs.fetch_sub(1) != 1)
        return;
    ZelMutexDestruct(&link->lock);
    // The counter was made with placement new in raw memory, so its destructor has to be called by
    // hand.
    link->refs.~atomic();
    ZelAllocatorDeallocate(link->allocator, link, sizeof(ZelXmppMonitorLink));
}

/* The signaling connection has public callbacks of the same names; these stay in this file. */
namespace monitor_
{
static void OnPingTimer(ZelTimer* timer, void* data);
static void OnPingResponse(ZelTransaction* transaction, const ZelSharedPtr* response, void* userData);
} // namespace monitor_

// Returns NULL on failure, after undoing the steps already done. On success the monitor must stay
// at its address, because the link and the timer both hold a pointer to it.
ZelXmppConnectivityMonitor* ZelXmppConnectivityMonitorConstruct(ZelXmppConnectivityMonitor* m, const ZelString* name,
                                                                ZelXmppSignalingConnection* connection,
                                                                ZelTimerManager* timerManager,
                                                                ZelXmppConnectivityCallback callback, void* userData)
{
    if (ZelStringConstructCopy(&m->name, name) == NULL)
        return NULL;
    if (ZelMutexConstruct(&m->lock) == NULL)
    {
        ZelStringDestruct(&m->name);
        return NULL;
    }
    ZelAllocator* allocator = connection->allocator;
    m->link = static_cast<ZelXmppMonitorLink*>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppMonitorLink)));
    if (m->link == NULL || ZelMutexConstruct(&m->link->lock) == NULL)
    {
        if (m->link != NULL)
            ZelAllocatorDeallocate(allocator, m->link, sizeof(ZelXmppMonitorLink));
        ZelMutexDestruct(&m->lock);
        ZelStringDestruct(&m->name);
        return NULL;
    }
    m->link->monitor = m;
    // The first reference is the monitor's own, given up in the destruct.
    new (&m->link->refs) std::atomic<int32_t>(1);
    m->link->allocator = allocator;
    m->longestInterval = m->shortestInterval = m->currentInterval = 0;
    m->outstanding = 0;
    m->errorCount = 0;
    m->connection = connection;
    // Starting as available makes the first failed ping a change, so the owner hears of it.
    m->availability = ZEL_XMPP_CONNECTIVITY_AVAILABLE;
    m->callback = callback;
    m->started = 0;
    m->userData = userData;
    ZelTimerConstruct(&m->timer, monitor_::OnPingTimer, m, timerManager);
    return m;
}

void ZelXmppConnectivityMonitorDestruct(ZelXmppConnectivityMonitor* m)
{
    ZelTimerDestruct(&m->timer);
    /* An answer at work on another thread finishes first; later ones find no monitor. */
    ZelMutexLock(&m->link->lock);
    m->link->monitor = NULL;
    ZelMutexUnlock(&m->link->lock);
    // Drops only the monitor's reference. If a ping is still in flight, its answer frees the link.
    ReleaseLink_(m->link);
    ZelMutexDestruct(&m->lock);
    ZelStringDestruct(&m->name);
}

ZelBool ZelXmppConnectivityMonitorStart(ZelXmppConnectivityMonitor* m, int64_t shortestInterval,
                                        int64_t longestInterval)
{
    ZelMutexLock(&m->lock);
    // This copy serves the log line only. The flag is tested again under the lock below, since
    // another thread may start the monitor in between.
    const int started = m->started;
    ZelMutexUnlock(&m->lock);
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "Start monitoring %s (%lld ns %lld ns), already started=%d", ZelStringCStr(&m->name),
             (long long)shortestInterval, (long long)longestInterval, started);
    // A longest interval of 30 is refused and 31 is accepted. The test comes before the one for an
    // earlier start, so a bad value fails on a running monitor too.
    if (longestInterval <= ZEL_XMPP_MONITOR_MIN_INTERVAL_)
        return ZEL_FALSE;
    ZelMutexLock(&m->lock);
    // A second start succeeds but keeps the intervals of the first.
    if (m->started)
    {
        ZelMutexUnlock(&m->lock);
        return ZEL_TRUE;
    }
    m->shortestInterval = shortestInterval;
    m->longestInterval = longestInterval;
    m->currentInterval = longestInterval;
    m->started = 1;
    ZelMutexUnlock(&m->lock);
    ZelTimerStart(&m->timer, longestInterval);
    return ZEL_TRUE;
}

void ZelXmppConnectivityMonitorStop(ZelXmppConnectivityMonitor* m)
{
    ZelTimerStop(&m->timer);
}

int32_t ZelXmppConnectivityMonitorGetAvailability(ZelXmppConnectivityMonitor* m)
{
    ZelMutexLock(&m->lock);
    int32_t availability = m->availability;
    ZelMutexUnlock(&m->lock);
    return availability;
}

static void Report_(ZelXmppConnectivityMonitor* m, int32_t status)
{
    // Callers release the monitor's lock before this, so the callback may ask for the
    // availability, which takes that lock.
    if (m->callback != NULL)
        m->callback(m, m->userData, status);
}

namespace monitor_
{
static void OnPingTimer(ZelTimer*, void* data)
{
    ZelXmppConnectivityMonitor* m = static_cast<ZelXmppConnectivityMonitor*>(data);
    ZelMutexLock(&m->lock);
    // Read and set in one locked step, so two timer runs can't both send a ping.
    const ZelBool outstanding = m->outstanding;
    m->outstanding = 1;
    ZelMutexUnlock(&m->lock);
    if (outstanding)
    {
        SIG_LOG_(ZEL_LOGLEVEL_DEBUG, "OnPingTimer: outstanding ping to %s", ZelStringCStr(&m->name));
        return;
    }
    ZelAllocator* allocator = m->connection->allocator;
    const uint32_t empty = 0;
    ZelSharedPtr payload, iq;
    ZelBool sent = ZEL_FALSE;
    // The reference for the answer is taken before the send, because the answer may arrive and
    // release it before the send returns.
    m->link->refs.fetch_add(1);
    if (ZelXmppIqPayloadConstructPing(&payload, &empty, allocator) != NULL)
    {
        if (ZelXmppIqConstruct(&iq, "", 1u, allocator) != NULL)
        {
            sent = ZelXmppIqSetTo(&iq, &m->name) != NULL && ZelXmppIqSetPayload(&iq, &payload) != NULL &&
                   ZelXmppSignalingConnectionSendRequest(m->connection, &iq, OnPingResponse, m->link) != NULL;
            ZelSharedPtrDestruct(&iq);
        }
        ZelSharedPtrDestruct(&payload);
    }
    // From here the answer owns the reference, and the outstanding flag stays set until it comes.
    if (sent)
        return;
    // No answer will come to release the reference taken above.
    ReleaseLink_(m->link);
    SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Sending ping message from client/component: %s to server: %s failed.",
             ZelStringCStr(&m->connection->boundJid), ZelStringCStr(&m->connection->domain));
    /* No restart: the owner's next traffic report starts the timer again. */
    ZelMutexLock(&m->lock);
    m->outstanding = 0;
    ZelMutexUnlock(&m->lock);
}

static void OnPingResponse(ZelTransaction*, const ZelSharedPtr* response, void* userData)
{
    ZelXmppMonitorLink* link = static_cast<ZelXmppMonitorLink*>(userData);
    ZelMutexLock(&link->lock);
    ZelXmppConnectivityMonitor* m = link->monitor;
    if (m == NULL)
    {
        ZelMutexUnlock(&link->lock);
        ReleaseLink_(link);
        return;
    }
    const uint32_t* type = response != NULL ? ZelXmppIqGetType(response) : NULL;
    // A missing response, a response without a type and type 0 all count as a failure.
    const ZelBool failed = type == NULL || *type == 0u;
    // The link's lock is taken before the monitor's. Keep that order, or two threads could block
    // each other.
    ZelMutexLock(&m->lock);
    ZelBool changed = ZEL_FALSE;
    if (failed && m->availability == ZEL_XMPP_CONNECTIVITY_AVAILABLE)
    {
        m->availability = ZEL_XMPP_CONNECTIVITY_UNAVAILABLE;
        // The doubling below applies to this value as well. With a shortest interval of 10 and a
        // longest of 60, the pings after this failure follow at 20, 40, 60 and then stay at 60,
        // whether they fail or succeed.
        m->currentInterval = m->shortestInterval;
        m->errorCount = 0;
        changed = ZEL_TRUE;
    }
    else if (!failed && m->availability == ZEL_XMPP_CONNECTIVITY_UNAVAILABLE)
    {
        m->availability = ZEL_XMPP_CONNECTIVITY_AVAILABLE;
        changed = ZEL_TRUE;
    }
    const int32_t availability = m->availability;
    m->outstanding = 0;
    m->currentInterval = m->currentInterval * 2 > m->longestInterval ? m->longestInterval : m->currentInterval * 2;
    const int64_t next = m->currentInterval;
    ZelMutexUnlock(&m->lock);
    ZelTimerStart(&m->timer, next);
    /* Last: the owner's callback may destroy the monitor. */
    if (changed)
    {
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "Ping %s from component %s to component %s (marking %s)",
                 failed ? "failed" : "success", ZelStringCStr(&m->connection->boundJid), ZelStringCStr(&m->name),
                 availability == ZEL_XMPP_CONNECTIVITY_AVAILABLE ? "available" : "unavailable");
        Report_(m, availability);
    }
    // Only the link may be touched from here on. This ping's reference keeps it alive even if the
    // callback destroyed the monitor.
    ZelMutexUnlock(&link->lock);
    ReleaseLink_(link);
}
} // namespace monitor_

static void ProcessConnectivitySuccess(ZelXmppConnectivityMonitor* m)
{
    ZelMutexLock(&m->lock);
    // Real traffic goes straight to the longest interval, without the stepwise doubling of ping
    // answers.
    m->currentInterval = m->longestInterval;
    m->errorCount = 0;
    const ZelBool wasUnavailable = m->availability == ZEL_XMPP_CONNECTIVITY_UNAVAILABLE;
    m->availability = ZEL_XMPP_CONNECTIVITY_AVAILABLE;
    const int64_t next = m->currentInterval;
    ZelMutexUnlock(&m->lock);
    if (wasUnavailable)
    {
        SIG_LOG_(ZEL_LOGLEVEL_INFO, "Traffic success from component %s (marking available)", ZelStringCStr(&m->name));
        Report_(m, ZEL_XMPP_CONNECTIVITY_AVAILABLE);
    }
    ZelTimerStart(&m->timer, next);
}

static void ProcessConnectivityError(ZelXmppConnectivityMonitor* m)
{
    ZelMutexLock(&m->lock);
    ++m->errorCount;
    // From a count of 0, the first error is only counted and the second marks the entity
    // unavailable. Further errors while it is unavailable raise the count but report nothing and
    // leave the timer alone.
    const ZelBool mark = m->errorCount >= 2 && m->availability == ZEL_XMPP_CONNECTIVITY_AVAILABLE;
    if (mark)
    {
        m->currentInterval = m->shortestInterval;
        m->availability = ZEL_XMPP_CONNECTIVITY_UNAVAILABLE;
    }
    // Used without doubling, unlike after a failed ping: with a shortest interval of 10 the next
    // ping is due after 10, and its answer then sets 20.
    const int64_t next = m->shortestInterval;
    ZelMutexUnlock(&m->lock);
    if (!mark)
        return;
    SIG_LOG_(ZEL_LOGLEVEL_INFO, "Too many errors from component %s (marking unavailable)", ZelStringCStr(&m->name));
    Report_(m, ZEL_XMPP_CONNECTIVITY_UNAVAILABLE);
    ZelTimerStart(&m->timer, next);
}

// An unknown status is logged and changes neither state nor timer.
ZelBool ZelXmppConnectivityMonitorUpdate(ZelXmppConnectivityMonitor* m, int32_t status)
{
    if (status == 0)
        ProcessConnectivitySuccess(m);
    else if (status == 1)
        ProcessConnectivityError(m);
    else
        SIG_LOG_(ZEL_LOGLEVEL_ERROR, "Unknown connectivity status update: %d", status);
    return ZEL_TRUE;
}
