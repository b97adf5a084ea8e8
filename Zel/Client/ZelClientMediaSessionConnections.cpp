/*
 * Keeps the list of media connections of a client session and tells the owner how their start-up
 * and connectivity checks end. SetLocalTransportAddresses opens the start-up phase and
 * OnStartupProgress counts its reports; Connect opens the check phase and OnSetDestinationComplete
 * counts those. Shared counters in s->startup and pending flags in the entries tie them together,
 * under the session lock. Nested calls take that lock again, so it must be recursive, and a
 * connection's own lock is taken inside it. Connections are stopped and the owner is called
 * without the session lock. Local addresses arriving during ICE activity are buffered until no
 * entry is pending.
 */
#include "Zel/Client/ZelClientMediaSession.h"

#include "Zel/Client/ZelClient.h"
#include "Zel/Ice/ZelIceMultimediaSession.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"

// 100,000,000 ns is a tenth of a second; Connect starts the session's tick timer with it.
static const ZelTime kTickPeriod_ = 100000000; /* ns */

static int Category_(void)
{
    return ZelClientGetLogCategory(ZEL_CLIENT_LOG_Client);
}

static const char* TrueFalse_(ZelBool value)
{
    return value ? "TRUE" : "FALSE";
}

// Gets from an RTP session to its client session through two owner pointers, first the connection
// impl, then the session. The reference taken here keeps the impl alive for the length of a
// callback, so a caller that gets a session must release connection. On NULL there is nothing to
// release.
ZelClientMediaSession* ZelClientMediaSessionFromRtpSession_(ZelRtpSession* rtp, ZelMediaConnection* connection)
{
    ZelMediaConnectionImpl* impl = static_cast<ZelMediaConnectionImpl*>(rtp->owner);
    if (!ZelMediaConnectionAcquire(connection, impl))
        return NULL;
    return static_cast<ZelClientMediaSession*>(impl->owner);
}

/* Under the session lock. */
static ZelClientMediaConnectionEntry* FindEntry_(ZelClientMediaSession* s, const ZelMediaConnection* connection)
{
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        if (ZelMediaConnectionEqual(&e->connection, connection))
            return e;
    return NULL;
}

// Call under the session lock. The result points into the vector's storage, so it holds only until
// an entry is added or erased or the lock is let go. If two entries share an id, the first is
// found.
static ZelClientMediaConnectionEntry* FindEntryById_(ZelClientMediaSession* s, uint32_t connectionId)
{
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        if (e->connection.impl->connectionId == connectionId)
            return e;
    return NULL;
}

/* An owner callback from a network thread: only while the session is not stopping. */
template <typename Call>
static void Guarded_(ZelClientMediaSession* s, Call call)
{
    // Once the session is stopping the call is silently dropped, so code after Guarded_ cannot
    // count on the owner having been told.
    if (!ZelStopGuardEnter(&s->stopGuard))
        return;
    call();
    ZelStopGuardLeave(&s->stopGuard);
}

// Clears the start-up phase only: the check counters, the entries' pending flags and the buffered
// addresses stay as they are. A report that has already taken startFailedDue is out of reach here,
// so a caller that drops connections also waits in AwaitStartFailedReport_ once it has released
// the lock.
void ZelClientMediaSessionResetStartup_(ZelClientMediaSession* s)
{
    ZelMutexAssertHeld(&s->lock);
    s->startup.starting = ZEL_FALSE;
    s->startup.startupPending = s->startup.startupDone = 0;
    s->startup.startupFailed = 0;
    /* A report still on its way belongs to connections the owner has let go. */
    s->startup.startFailedDue = ZEL_FALSE;
}

// Call under the session lock. It folds the failures of a phase into one due report: with
// startupFailed at 2 it returns ZEL_TRUE, sets the count to 0 and marks startFailedDue once. With
// 0 it leaves an earlier due report standing.
ZelBool ZelClientMediaSessionTakeStartupFailed_(ZelClientMediaSession* s)
{
    ZelBool failed = s->startup.startupFailed != 0;
    s->startup.startupFailed = 0;
    if (failed)
        s->startup.startFailedDue = ZEL_TRUE;
    return failed;
}

/* The owner answers a failed start by removing the connections, which it cannot do from inside one of
   their callbacks: the report comes from the timer thread. */
void ZelClientMediaSessionReportStarted_(ZelClientMediaSession* s, ZelBool failed, ZelBool inCallback)
{
    // An owner without a mediaStartFailed callback gets mediaStarted even for a failure, so it
    // still learns that the phase is over.
    if (!failed || s->ownerCallbacks.mediaStartFailed == NULL)
    {
        if (s->ownerCallbacks.mediaStarted != NULL)
            s->ownerCallbacks.mediaStarted(s, s->userData);
        return;
    }
    // The delay has the unit of kTickPeriod_, so 1 is a single nanosecond: the timer is used for
    // its thread, not for a wait.
    if (ZelTimerStart(&s->startFailedTimer, 1))
        return;
    /* The report stays due: the owner's own call may take it now, the session's tick else. */
    if (inCallback)
    {
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
                "Could not schedule the report of a failed media start; the next tick reports it");
        return;
    }
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(),
            "Could not schedule the report of a failed media start; reporting it now");
    ZelClientMediaSessionReportStartFailed_(s);
}

void ZelClientMediaSessionReportStartFailed_(ZelClientMediaSession* s)
{
    /* Entered before the report is taken: a reset that comes too late to clear it waits for it. */
    if (!ZelCallbackGuardEnter(&s->startFailedReport))
        return;
    ZelBool due;
    {
        ZelMutexHold hold(&s->lock);
        // The flag is read and cleared in one hold, so if the timer and another caller both get
        // here, only the first finds it set. It is cleared even when no callback is registered.
        due = s->startup.startFailedDue && s->ownerCallbacks.mediaStartFailed != NULL;
        s->startup.startFailedDue = ZEL_FALSE;
    }
    if (due)
    {
        ZEL_TEST_HOOK("ZelClientMediaSessionReportStartFailed_");
        // The session lock is free again by now, which the owner needs in order to remove the
        // connections in its answer.
        Guarded_(s, [&] { s->ownerCallbacks.mediaStartFailed(s, s->userData); });
    }
    ZelCallbackGuardLeave(&s->startFailedReport);
}

// For use after a reset has cleared startFailedDue: a report that took the flag before that may
// still be inside the owner's callback, and this waits for it to return. The lock must be free
// because the report takes it on its way.
void ZelClientMediaSessionAwaitStartFailedReport_(ZelClientMediaSession* s)
{
    ZelMutexAssertNotHeld(&s->lock);
    ZelCallbackGuardAwaitRunning(&s->startFailedReport);
}

void ZelClientMediaSessionOnStartFailedTimer_(ZelTimer*, void* data)
{
    ZelClientMediaSession* s = static_cast<ZelClientMediaSession*>(data);
    ZEL_TEST_HOOK("ZelClientMediaSessionOnStartFailedTimer_");
    ZelClientMediaSessionReportStartFailed_(s);
}

/* Under the session lock: an erased entry takes its pending start-up and check with it, so the
   counters still come out even. Returns whether that finished the start-up; the caller takes its
   failures. */
static ZelBool EraseEntry_(ZelClientMediaSession* s, ZelClientMediaConnectionEntry* e)
{
    ZelBool started = ZEL_FALSE;
    // The session's startupPending is the number of reports the phase expects, not the number
    // still missing; startupDone counts up to it. Erasing an entry that has yet to report lowers
    // the target: 2 done of 3 becomes 2 of 2, and the start-up must end here because no further
    // report would end it. An entry that has already reported stays counted on both sides.
    if (e->startupPending && s->startup.startupPending > 0)
    {
        --s->startup.startupPending;
        if (s->startup.starting && s->startup.startupDone == s->startup.startupPending)
        {
            started = ZEL_TRUE;
            s->startup.starting = ZEL_FALSE;
            s->startup.startupPending = s->startup.startupDone = 0;
        }
    }
    // The test against zero matters when the phase has already ended on a failure: the counters
    // are then reset while some entries still carry their flag.
    if (e->checkPending && s->startup.checksPending > 0)
        --s->startup.checksPending;
    ZelVectorErase(&s->connections, e);
    return started;
}

/* ---- the connection list ---- */

ZelBool ZelClientMediaSessionAddConnection_(ZelClientMediaSession* s, const ZelConnection* connection)
{
    ZelClientMediaConnectionEntry entry = {};
    if (ZelMediaConnectionConstruct(&entry.connection, &s->rtpCallbacks, connection, NULL,
                                    ZelStringCStr(&s->participantId), ZelStringCStr(&s->displayName), 1,
                                    s->useIce ? &s->iceSession : NULL, &s->receiveRate, s, s->allocator) == NULL)
        return ZEL_FALSE;
    entry.allocator = s->allocator;
    ZelMutexHold hold(&s->lock);
    // The list holds a reference of its own, so the local handle is released below whether or not
    // the push worked.
    ZelBool ok = ZelVectorPushBack(&s->connections, &entry);
    // Both handles refer to one impl, so precedences set through the local one reach the listed
    // entry as well. A media type beyond the table gets none.
    if (ok && connection->mediaType < ZEL_ARRAY_SIZE(s->mediaTransportSettings))
        ZelMediaConnectionSetPrecedences(&entry.connection, s->mediaTransportSettings[connection->mediaType].values);
    hold.Release();
    ZelMediaConnectionRelease(&entry.connection);
    return ok;
}

// Replaces the list as a whole: if one connection cannot be added, those already added are removed
// again and the result is ZEL_FALSE.
ZelBool ZelClientMediaSessionSetConnections(ZelClientMediaSession* s, const ZelVector<ZelConnection>* connections)
{
    ZelMutexLock(&s->lock);
    if (ZelVectorSize(&s->connections) != 0)
    {
        // Removing stops the connections and waits for their callbacks, so it cannot run under the
        // lock.
        ZelMutexUnlock(&s->lock);
        ZelClientMediaSessionRemoveAllConnections(s);
        ZelMutexLock(&s->lock);
    }
    ZelClientMediaSessionResetStartup_(s);
    for (const ZelConnection* c = connections->begin; c != connections->end; ++c)
        if (!ZelClientMediaSessionAddConnection_(s, c))
        {
            ZelMutexUnlock(&s->lock);
            ZelClientMediaSessionRemoveAllConnections(s);
            return ZEL_FALSE;
        }
    ZelMutexUnlock(&s->lock);
    // Waits out a failure report about the previous connections, which is possible only now that
    // the lock is free.
    ZelClientMediaSessionAwaitStartFailedReport_(s);
    return ZEL_TRUE;
}

// An unknown id counts as removed and gives ZEL_TRUE. The entry leaves the list before the stop,
// so a late report of the connection no longer finds it. Erasing it may finish the start-up of the
// others, and the owner hears of that after the stop.
ZelBool ZelClientMediaSessionRemoveConnection(ZelClientMediaSession* s, uint32_t connectionId)
{
    ZelMediaConnection handle;
    ZelMediaConnectionConstructEmpty(&handle);
    ZelBool started = ZEL_FALSE, failed = ZEL_FALSE;
    {
        ZelMutexHold hold(&s->lock);
        ZelClientMediaConnectionEntry* e = FindEntryById_(s, connectionId);
        if (e == NULL)
            return ZEL_TRUE;
        // The copy keeps the impl alive past the erase, so that it can be stopped after the lock
        // is released.
        ZelMediaConnectionConstructCopy(&handle, &e->connection);
        started = EraseEntry_(s, e);
        if (started)
            failed = ZelClientMediaSessionTakeStartupFailed_(s);
    }
    /* Stopping waits for the connection's callbacks, which take the session lock. */
    ZelMediaConnectionStop(&handle);
    ZelMediaConnectionRelease(&handle);
    if (started)
        ZelClientMediaSessionReportStarted_(s, failed, ZEL_FALSE);
    return ZEL_TRUE;
}

// Stops the connections while they are still listed, then empties the list and resets both phases
// in one hold. Waiting for a running failure report comes last, after the reset has made sure that
// no new one can take the flag.
ZelBool ZelClientMediaSessionRemoveAllConnections(ZelClientMediaSession* s)
{
    ZelClientMediaSessionStopConnections_(s);
    {
        ZelMutexHold hold(&s->lock);
        while (ZelVectorSize(&s->connections) != 0)
            ZelVectorPopBack(&s->connections);
        ZelClientMediaSessionResetStartup_(s);
        // ResetStartup_ leaves the check phase alone, so it is closed here. Otherwise a later
        // Connect would add its checks to a leftover count and wait for reports of connections
        // that are gone.
        s->startup.checking = ZEL_FALSE;
        s->startup.checksPending = s->startup.checksDone = 0;
    }
    ZelClientMediaSessionAwaitStartFailedReport_(s);
    return ZEL_TRUE;
}

// Appends to out and keeps what it already holds.
void ZelClientMediaSessionGetConnections(ZelClientMediaSession* s, ZelVector<ZelConnection>* out)
{
    ZelMutexHold hold(&s->lock);
    ZelVectorReserve(out, ZelVectorSize(out) + ZelVectorSize(&s->connections));
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
    {
        ZelMediaConnectionImpl* impl = e->connection.impl;
        ZelMutexHold connectionHold(&impl->lock);
        // Brings impl->local up to date under the connection's lock before it is copied out.
        ZelMediaConnectionUpdateConnection_(impl);
        ZelVectorPushBack(out, &impl->local);
    }
}

// Ends at the first connection that fails, so after ZEL_FALSE out may cover only the connections
// before it.
ZelBool ZelClientMediaSessionGetConnectionStatistics(ZelClientMediaSession* s,
                                                     ZelVector<ZelNetworkConnectionStats>* out)
{
    ZelMutexHold hold(&s->lock);
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        if (!ZelMediaConnectionGetNetworkStatistics(&e->connection, out))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

// Without ICE the server is not passed on and the result is ZEL_FALSE.
ZelBool ZelClientMediaSessionSetStunServer(ZelClientMediaSession* s, const char* name, uint16_t port)
{
    return s->useIce && ZelIceMultimediaSessionSetStunServer(&s->iceSession, name, port);
}

// The values are stored as well as applied: present connections of the media type get them here,
// later ones in AddConnection_. A media type outside the table is ignored.
void ZelClientMediaSessionSetMediaTransportSettings(ZelClientMediaSession* s, uint32_t mediaType, int32_t value0,
                                                   int32_t value1, int32_t value2, int32_t value3)
{
    if (mediaType >= ZEL_ARRAY_SIZE(s->mediaTransportSettings))
        return;
    ZelMutexHold hold(&s->lock);
    ZelClientMediaTransportSettings* settings = &s->mediaTransportSettings[mediaType];
    settings->values[0] = value0;
    settings->values[1] = value1;
    settings->values[2] = value2;
    settings->values[3] = value3;
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        if (e->connection.impl->mediaType == mediaType)
            ZelMediaConnectionSetPrecedences(&e->connection, settings->values);
}

// The search goes on after a match, so a second entry with the same id gets the attachment too. If
// no memory can be had, the entry stays without one and only the log tells of it.
void ZelClientMediaSessionSetConnectionAttachment(ZelClientMediaSession* s, uint32_t connectionId,
                                                  const ZelSharedPtr* media)
{
    ZelMutexHold hold(&s->lock);
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
    {
        if (e->connection.impl->connectionId != connectionId)
            continue;
        // The slot is allocated on first use and assigned to after that. Fresh memory has to be
        // copy-constructed, since an assignment would first let go of a pointer that was never
        // there.
        if (e->attachment != NULL)
            ZelSharedPtrAssign(e->attachment, media);
        else if ((e->attachment = static_cast<ZelSharedPtr*>(ZelAllocatorAllocate(s->allocator, sizeof(ZelSharedPtr)))) !=
                 NULL)
            ZelSharedPtrConstructCopy(e->attachment, media);
        else
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not attach the FEC format to connection %u",
                    (unsigned)connectionId);
    }
}

/* ---- receive media ---- */

void ZelClientMediaSessionUpdateConnectionReceiveMedia_(ZelClientMediaSession* s, ZelClientMediaConnectionEntry* e)
{
    // Sets the connection's payload formats as its receive media, plus an rtx format for those
    // whose encoder uses rtx. Formats A and B with only A using rtx give A, B and rtx for A; if
    // the list already has rtx for A, nothing is added. On an error nothing is set, so the earlier
    // receive media stay in force.
    ZelMutexAssertHeld(&s->lock);
    ZelVector<ZelSharedPtr> formats, list;
    ZelVectorConstructDefault(&formats, s->allocator);
    ZelVectorConstructDefault(&list, s->allocator);
    ZelMediaConnectionImpl* impl = e->connection.impl;
    ZelMutexLock(&impl->lock);
    ZelBool ok = ZelConnectionGetPayloadFormats(&impl->local, &formats);
    ZelMutexUnlock(&impl->lock);
    ok = ok && ZelVectorAssign(&list, &formats) != NULL;
    // Walks formats while appending to list: an append may move the storage of list, and the added
    // rtx formats must not be visited themselves.
    for (const ZelSharedPtr* f = formats.begin; ok && f != formats.end; ++f)
    {
        const ZelMedia* media = ZelSharedPtr_ZelMediaGet(f);
        void* context = NULL;
        // Without a codec table ops stays NULL for every format, and the plain formats are set
        // with no rtx added.
        const ZelMediaEncoderOps* ops =
            s->codecTable != NULL ? ZelCodecTableGetEncoder(s->codecTable, &media->encodingName, &context) : NULL;
        if (ops == NULL || ops->UsesRtx == NULL || !ops->UsesRtx(f) || ZelVector_ZelMediaFindRtx(&list, f, NULL))
            continue;
        ZelSharedPtr rtx;
        if (ZelSharedPtr_ZelMediaConstructRtx(&rtx, media->mediaType, media->clockRate, s->allocator) == NULL)
        {
            ok = ZEL_FALSE;
            break;
        }
        ok = ZelVectorPushBack(&ZelSharedPtr_ZelMediaGet(&rtx)->associatedFormats, f) &&
             ZelVectorPushBack(&list, &rtx);
        // The list has its own reference, so the local one goes on success and failure alike.
        ZelSharedPtrDestruct(&rtx);
    }
    if (ok)
        ZelMediaConnectionSetLocalReceiveMedia(&e->connection, &list);
    else
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not add rtx receive media to connection %u",
                (unsigned)impl->connectionId);
    ZelVectorDestruct(&list);
    ZelVectorDestruct(&formats);
}

void ZelClientMediaSessionUpdateLocalReceiveMedia(ZelClientMediaSession* s)
{
    ZelMutexHold hold(&s->lock);
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        ZelClientMediaSessionUpdateConnectionReceiveMedia_(s, e);
}

// Sets the given formats as they are; unlike the update above it adds no rtx. An unknown id is
// ignored.
void ZelClientMediaSessionSetConnectionReceiveMedia(ZelClientMediaSession* s, uint32_t connectionId,
                                                    const ZelVector<ZelSharedPtr>* media)
{
    ZelMutexHold hold(&s->lock);
    ZelClientMediaConnectionEntry* e = FindEntryById_(s, connectionId);
    if (e != NULL)
        ZelMediaConnectionSetLocalReceiveMedia(&e->connection, media);
}

// Hands out a copy made under the lock, because a pointer into the list could go stale as soon as
// the lock is released. ZEL_FALSE stands for an unknown id as well as for a failed copy.
ZelBool ZelClientMediaSessionFindConnection_(ZelClientMediaSession* s, uint32_t connectionId,
                                             ZelClientMediaConnectionEntry* out)
{
    ZelMutexHold hold(&s->lock);
    ZelClientMediaConnectionEntry* e = FindEntryById_(s, connectionId);
    return e != NULL && ZelClientMediaConnectionEntryConstructCopy(out, e) != NULL;
}

// Makes out an empty handle first, so that it is valid even when ZEL_FALSE is returned. A sole
// connection is taken whatever its type. Otherwise the types are tried in the order of a kOrder
// row: a video source with only audio and application connections gets the audio one.
ZelBool ZelClientMediaSessionFindConnectionForSourceType_(ZelClientMediaSession* s, int32_t sourceType,
                                                          ZelMediaConnection* out)
{
    // The row is picked by the numeric media type, so the rows must follow the values of the
    // constants and mediaType must be below 3.
    static const uint32_t kOrder[3][3] = {
        {ZEL_MEDIA_TYPE_Audio, ZEL_MEDIA_TYPE_Video, ZEL_MEDIA_TYPE_Application},
        {ZEL_MEDIA_TYPE_Video, ZEL_MEDIA_TYPE_Audio, ZEL_MEDIA_TYPE_Application},
        {ZEL_MEDIA_TYPE_Application, ZEL_MEDIA_TYPE_Video, ZEL_MEDIA_TYPE_Audio},
    };
    ZelMediaConnectionConstructEmpty(out);
    uint32_t mediaType = ZelClientMediaSessionMediaTypeOfSourceType(sourceType);
    ZelMutexHold hold(&s->lock);
    if (ZelVectorSize(&s->connections) == 1)
    {
        ZelMediaConnectionConstructCopy(out, &s->connections.begin->connection);
        return ZEL_TRUE;
    }
    for (uint32_t wanted : kOrder[mediaType])
        for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
            if (e->connection.impl->mediaType == wanted)
            {
                ZelMediaConnectionConstructCopy(out, &e->connection);
                return ZEL_TRUE;
            }
    return ZEL_FALSE;
}

/* ---- connect ---- */

static ZelBool ContainsId_(const ZelVector<ZelConnection>* list, uint32_t id)
{
    for (const ZelConnection* c = list->begin; c != list->end; ++c)
        if (c->id == id)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

/* Under the session lock, with the senders collected before it was taken. */
static ZelBool DeleteRejectedConnections_(ZelClientMediaSession* s, const ZelVector<ZelConnection>* accepted,
                                          ZelVector<ZelClientSender*>* senders)
{
    // Erases the entries whose id is not in accepted and returns whether that finished the
    // start-up. An empty accepted list rejects nothing.
    ZelMutexAssertHeld(&s->lock);
    if (ZelVectorSize(accepted) == 0)
        return ZEL_FALSE;
    ZelVector<uint32_t> ids;
    ZelVector<ZelSharedPtr> collected, formats;
    ZelVectorConstructDefault(&ids, s->allocator);
    ZelVectorConstructDefault(&collected, s->allocator);
    ZelVectorConstructDefault(&formats, s->allocator);
    for (const ZelConnection* c = accepted->begin; c != accepted->end; ++c)
        ZelVectorPushBack(&ids, &c->id);
    ZelBool erased = ZEL_FALSE, started = ZEL_FALSE;
    for (size_t i = 0; i < ZelVectorSize(&s->connections);)
    {
        ZelClientMediaConnectionEntry* e = s->connections.begin + i;
        ZelMediaConnectionImpl* impl = e->connection.impl;
        ZelMutexLock(&impl->lock);
        ZelMediaConnectionUpdateConnection_(impl);
        // Formats are gathered from kept and rejected connections alike, because a sole survivor
        // takes over receiving for the others below.
        if (ZelConnectionGetPayloadFormats(&impl->local, &formats))
            ZelVectorInsertRange(&collected, collected.end, formats.begin, formats.end);
        ZelMutexUnlock(&impl->lock);
        uint32_t* id = ids.begin;
        while (id != ids.end && *id != impl->connectionId)
            ++id;
        if (id != ids.end)
        {
            // An id is used up by its first match. Only a kept entry advances i, since after an
            // erase the next entry has moved into slot i. With 1, 2, 3 listed and 1, 3 accepted, i
            // stays at 1 when 2 is erased and then meets 3.
            ZelVectorErase(&ids, id);
            ++i;
            continue;
        }
        e->rejected = ZEL_TRUE;
        started |= EraseEntry_(s, e);
        erased = ZEL_TRUE;
    }
    // When a single connection is left, it must be ready to receive the formats of the dropped
    // ones too. With two or more left, the receive media stay as they are.
    if (erased && ZelVectorSize(&s->connections) == 1 && ZelVector_ZelMediaRemoveDuplicates(&collected))
        ZelMediaConnectionSetLocalReceiveMedia(&s->connections.begin->connection, &collected);
    // Done only when the list has its final shape, so that no sender is moved to an entry about to
    // be erased.
    for (ZelClientSender** sender = senders->begin; sender != senders->end; ++sender)
        ZelClientMediaSessionMoveSender_(s, *sender);
    ZelVectorDestruct(&formats);
    ZelVectorDestruct(&collected);
    ZelVectorDestruct(&ids);
    return started;
}

// Drops the connections not in accepted, connects the listed ones and opens the check phase. The
// return value tells only whether the tick timer started; a failed connect reaches the owner as
// connectivityComplete with ZEL_FALSE.
ZelBool ZelClientMediaSessionConnect(ZelClientMediaSession* s, const ZelVector<ZelConnection>* accepted,
                                     uint32_t mode)
{
    // Without ICE there is no negotiated role to ask for, and the session acts as offerer.
    ZelBool offerer = s->useIce ? ZelIceMultimediaSessionGetOfferer(&s->iceSession) : ZEL_TRUE;
    /* A rejected connection's RTP session can drop its destination only by stopping, and a stop waits
       for the session's timers, whose callbacks take the session lock: so on copies, before the lock. */
    if (ZelVectorSize(accepted) != 0)
    {
        ZelVector<ZelMediaConnection> rejected;
        ZelVectorConstructDefault(&rejected, s->allocator);
        {
            ZelMutexHold hold(&s->lock);
            for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
                if (!ContainsId_(accepted, e->connection.impl->connectionId))
                {
                    e->rejected = ZEL_TRUE;
                    ZelVectorPushBack(&rejected, &e->connection);
                }
        }
        for (ZelMediaConnection* c = rejected.begin; c != rejected.end; ++c)
            ZelMediaConnectionStop(c);
        ZelVectorDestruct(&rejected);
    }
    ZelVector<ZelClientSender*> senders;
    ZelVectorConstructDefault(&senders, s->allocator);
    ZelClientMediaSessionCollectSenders_(s, &senders);

    // Held until checking is set below: a check that ends on a network thread in the meantime
    // waits for the lock, so its report meets the final counters.
    ZelMutexLock(&s->lock);
    ZelBool started = DeleteRejectedConnections_(s, accepted, &senders);
    ZelBool startFailed = started && ZelClientMediaSessionTakeStartupFailed_(s);
    ZelBool finishedAtOnce = ZEL_FALSE, failed = ZEL_FALSE;
    for (const ZelConnection* c = accepted->begin; c != accepted->end; ++c)
    {
        ZelClientMediaConnectionEntry* e = FindEntryById_(s, c->id);
        if (e == NULL)
            continue;
        // Read before connecting, so that the choices below rest on the entry's earlier state. A
        // repeated Connect must neither set up a known destination again nor count a check twice
        // that is still running.
        ZelBool destinationSet = e->destinationSet, checkPending = e->checkPending;
        ZelBool inPlace = ZEL_FALSE;
        if (!ZelMediaConnectionConnect(&e->connection, c, mode != 0, offerer ? (void*)1 : NULL, &inPlace))
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Connecting media connection %u failed", (unsigned)c->id);
            failed = ZEL_TRUE;
            continue;
        }
        // The entry's enableCount may ask for an enabled connection while the impl is not enabled;
        // this brings the two in line once it is connected.
        if (!e->connection.impl->enabled.load() && e->enableCount > 0)
            ZelMediaConnectionEnable(&e->connection);
        {
            // The session has one aba for its connections, so the last one connected in this loop
            // decides the mode. Its lock nests inside the session lock.
            ZelMutexHold abaHold(&s->aba.lock);
            ZelAbaSetFeedbackMode(&s->aba, c->oldFeedback ? 0 : ZelConnectionGetBandwidthFeedbackKind(c));
        }
        // A connect done in place is not counted as a check to wait for, so its success is handled
        // here and the owner is told below.
        if (inPlace && !destinationSet)
        {
            HandleSetDestinationSuccess(s, &e->connection);
            finishedAtOnce = ZEL_TRUE;
        }
        else if (!inPlace && !checkPending)
        {
            e->checkPending = ZEL_TRUE;
            ++s->startup.checksPending;
        }
    }
    ZelBool complete = ZEL_FALSE, result = ZEL_TRUE;
    if (failed)
    {
        /* A connection that cannot connect never reports: the check phase ends here. */
        complete = ZEL_TRUE;
        result = ZEL_FALSE;
        s->startup.checking = ZEL_FALSE;
        s->startup.checksPending = s->startup.checksDone = 0;
        // With the flags cleared, late reports of the connections that did connect are no longer
        // counted, and the entries no longer hold back buffered addresses.
        for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
            e->checkPending = ZEL_FALSE;
    }
    else if (s->startup.checksPending > 0)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Media connectivity checking in progress for %d connections",
                (int)s->startup.checksPending);
        s->startup.checking = ZEL_TRUE;
    }
    else if (finishedAtOnce)
        complete = ZEL_TRUE;
    ZelMutexUnlock(&s->lock);
    ZelClientMediaSessionReleaseSenders_(s, &senders);
    ZelVectorDestruct(&senders);
    if (started)
        ZelClientMediaSessionReportStarted_(s, startFailed, ZEL_FALSE);
    if (complete && s->ownerCallbacks.connectivityComplete != NULL)
        s->ownerCallbacks.connectivityComplete(s, result, s->userData);
    return ZelTimerStart(&s->tickTimer, kTickPeriod_);
}

/* ---- local addresses ---- */

ZelBool ZelClientMediaSessionIsIceActivityPending_(ZelClientMediaSession* s)
{
    // Without ICE, pending start-ups and checks do not hold back new addresses.
    if (!s->useIce)
        return ZEL_FALSE;
    ZelMutexHold hold(&s->lock);
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
        if (e->startupPending || e->checkPending)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Restarts the start-up phase on new addresses. With no connections the addresses are not kept,
// and the result is still ZEL_TRUE.
ZelBool ZelClientMediaSessionSetLocalTransportAddresses(ZelClientMediaSession* s,
                                                        const ZelVector<ZelTransportAddress>* addresses)
{
    ZelMutexHold hold(&s->lock);
    if (ZelVectorSize(&s->connections) == 0)
        return ZEL_TRUE;
    ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Setting new set of local transport addresses on client media session");
    if (ZelClientMediaSessionIsIceActivityPending_(s))
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Buffering set local addresses on media session: %p since there is pending ICE activity", (void*)s);
        // Only one set waits: a newer one replaces it. ApplyBufferedAddresses_ picks it up when no
        // entry is pending.
        if (ZelVectorAssign(&s->startup.bufferedAddresses, addresses) == NULL)
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Could not keep the new local addresses");
        return ZEL_TRUE;
    }
    ZelClientMediaSessionResetStartup_(s);
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
    {
        ZelMediaConnectionImpl* impl = e->connection.impl;
        ZelBool complete = ZEL_FALSE;
        ZelMutexLock(&impl->lock);
        ZelBool ok = ZelRtpSessionSetLocalTransportAddresses(&impl->session, addresses, addresses, &impl->iceInstance,
                                                             &complete);
        ZelMutexUnlock(&impl->lock);
        if (!ok)
        {
            ZEL_LOG(ZEL_LOGLEVEL_ERROR, Category_(), "Set receive address on RTP session failed for media connection: %s",
                    ZelStringCStr(&impl->name));
            continue;
        }
        // A session that finished within the call is not waited for. With 3 connections of which 1
        // completes at once, the phase expects 2 reports.
        if (!complete)
        {
            e->startupPending = ZEL_TRUE;
            ++s->startup.startupPending;
        }
    }
    // Set in the same hold as the counts, so a report from a network thread cannot be compared
    // with a target that is still growing.
    s->startup.starting = ZEL_TRUE;
    if (s->useIce)
    {
        // Connect reads this role back from the ICE session.
        ZelIceMultimediaSessionSetOfferer(&s->iceSession, ZEL_TRUE);
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(),
                "Setting the client as offerer since setting new local addresses will initiate ICE restart");
    }
    ZelBool started = ZEL_FALSE;
    if (s->startup.startupPending > 0)
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(), "Media startup begun for %d connections",
                (int)s->startup.startupPending);
    else
    {
        // With no report to wait for, nothing else would close the phase, so it ends here.
        started = ZEL_TRUE;
        s->startup.starting = ZEL_FALSE;
    }
    // This gives up only the method's own hold. A caller that held the lock as well would have the
    // owner called under it.
    hold.Release();
    if (started)
        ZelClientMediaSessionReportStarted_(s, ZEL_FALSE, ZEL_FALSE);
    return ZEL_TRUE;
}

// Called after a report has cleared its entry's flag; it does nothing while another entry is still
// pending.
void ZelClientMediaSessionApplyBufferedAddresses_(ZelClientMediaSession* s)
{
    ZelVector<ZelTransportAddress> addresses;
    ZelVectorConstructDefault(&addresses, s->allocator);
    {
        ZelMutexHold hold(&s->lock);
        if (ZelClientMediaSessionIsIceActivityPending_(s) || ZelVectorSize(&s->startup.bufferedAddresses) == 0)
        {
            ZelVectorDestruct(&addresses);
            return;
        }
        // The swap empties the buffer under the lock, so two reports that end together cannot both
        // apply the same set.
        ZelVectorSwap(&addresses, &s->startup.bufferedAddresses);
    }
    // Outside the hold because this may call the owner. If ICE activity has begun again since the
    // check above, the call puts the addresses back into the buffer.
    ZelClientMediaSessionSetLocalTransportAddresses(s, &addresses);
    ZelVectorDestruct(&addresses);
}

// One connection whose description has the message is enough.
ZelBool ZelClientMediaSessionIsSourceSelectionSupported(ZelClientMediaSession* s)
{
    ZelMutexHold hold(&s->lock);
    for (ZelClientMediaConnectionEntry* e = s->connections.begin; e != s->connections.end; ++e)
    {
        ZelMediaConnectionImpl* impl = e->connection.impl;
        ZelMutexHold connectionHold(&impl->lock);
        if (ZelConnectionFindFeedbackMessage(&impl->local, "show") != NULL)
        {
            ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "Peer supports Feedback Message SHOW");
            return ZEL_TRUE;
        }
    }
    return ZEL_FALSE;
}

/* ---- reports of the RTP sessions ---- */

void HandleSetDestinationSuccess(ZelClientMediaSession* s, ZelMediaConnection* connection)
{
    // Connect gets here with the lock already held, the completion callback without it.
    ZelMutexHold hold(&s->lock);
    ZelClientMediaConnectionEntry* e = FindEntry_(s, connection);
    ZelMediaConnectionImpl* impl = connection->impl;
    // The buffers are only ever raised: with a minimum of 65536, a size of 8192 is lifted and one
    // of 131072 is left alone. The sign is tested before the cast, which would turn a negative
    // size into a huge one.
    int32_t size = 0;
    if (ZelRtpSessionGetRtpReceiveBufferSize(&impl->session, &size) && size >= 0 &&
        (uint32_t)size < s->minReceiveBuffer)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "RTP receive buffer for connection %d: was %zu bytes, increasing to %zu",
                (int)impl->connectionId, (size_t)size, (size_t)s->minReceiveBuffer);
        ZelRtpSessionSetRtpReceiveBufferSize(&impl->session, (int32_t)s->minReceiveBuffer);
    }
    if (ZelRtpSessionGetRtpSendBufferSize(&impl->session, &size) && size >= 0 && (uint32_t)size < s->minSendBuffer)
    {
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, Category_(), "RTP send buffer for connection %d: was %zu bytes, increasing to %zu",
                (int)impl->connectionId, (size_t)size, (size_t)s->minSendBuffer);
        ZelRtpSessionSetRtpSendBufferSize(&impl->session, (int32_t)s->minSendBuffer);
    }
    // The entry may have been erased while the report was on its way. The flag keeps a later
    // in-place Connect from doing this work again.
    if (e != NULL)
        e->destinationSet = ZEL_TRUE;
}

// Counts the final start-up report of a connection; reports of partial progress are only logged.
// With 2 expected, a failure first gives 1 done and 1 failed; a success then makes it 2 of 2, and
// the phase ends as failed.
void ZelClientMediaSessionOnStartupProgress(ZelRtpSession* rtp, void*, ZelBool complete, ZelBool success)
{
    ZelMediaConnection connection;
    ZelClientMediaSession* s = ZelClientMediaSessionFromRtpSession_(rtp, &connection);
    if (s == NULL)
        return;
    ZelBool started = ZEL_FALSE, failed = ZEL_FALSE, counts;
    {
        ZelMutexHold hold(&s->lock);
        ZelClientMediaConnectionEntry* e = FindEntry_(s, &connection);
        // The entry's flag lets a connection count once, so a repeated final report, or one for an
        // erased entry, changes nothing. The log line adds this report itself, as startupDone is
        // raised only after it.
        counts = e != NULL && e->startupPending && complete;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "Media startup progress for connection %d: complete=%s, success=%s. %d of %d connections complete.",
                (int)connection.impl->connectionId, TrueFalse_(complete), TrueFalse_(success),
                (int)(s->startup.startupDone + (counts ? 1 : 0)), (int)s->startup.startupPending);
        if (counts)
        {
            ++s->startup.startupDone;
            if (!success)
                ++s->startup.startupFailed;
            if (s->startup.starting && s->startup.startupDone == s->startup.startupPending)
            {
                started = ZEL_TRUE;
                s->startup.starting = ZEL_FALSE;
                s->startup.startupPending = s->startup.startupDone = 0;
                failed = ZelClientMediaSessionTakeStartupFailed_(s);
            }
            // Must be cleared before ApplyBufferedAddresses_ runs below, which would otherwise
            // find this entry pending and leave the addresses in the buffer.
            e->startupPending = ZEL_FALSE;
        }
    }
    // This runs inside a callback of the connection, hence the last argument: a failure is then
    // not reported from here but left to the timer or the tick.
    if (started)
        Guarded_(s, [&] { ZelClientMediaSessionReportStarted_(s, failed, ZEL_TRUE); });
    if (counts)
        ZelClientMediaSessionApplyBufferedAddresses_(s);
    ZelMediaConnectionRelease(&connection);
}

// Ends the check phase at the first failure or the last success. With 3 expected and the second
// report a failure, the owner hears ZEL_FALSE at once, and the third report only clears its
// entry's flag.
void ZelClientMediaSessionOnSetDestinationComplete(ZelRtpSession* rtp, void*, ZelBool success)
{
    ZelMediaConnection connection;
    ZelClientMediaSession* s = ZelClientMediaSessionFromRtpSession_(rtp, &connection);
    if (s == NULL)
        return;
    ZelBool complete = ZEL_FALSE;
    {
        ZelMutexHold hold(&s->lock);
        ZEL_LOG(ZEL_LOGLEVEL_INFO, Category_(),
                "Media connectivity complete for connection %d: success=%s. %d of %d connections complete.",
                (int)connection.impl->connectionId, TrueFalse_(success), (int)(s->startup.checksDone + 1),
                (int)s->startup.checksPending);
        ZelClientMediaConnectionEntry* e = FindEntry_(s, &connection);
        if (e != NULL && e->checkPending)
        {
            /* Only the phase still open reports: a failure ends it for the later reports too. */
            if (s->startup.checking)
            {
                ++s->startup.checksDone;
                if (!success || s->startup.checksDone == s->startup.checksPending)
                {
                    complete = ZEL_TRUE;
                    s->startup.checksPending = s->startup.checksDone = 0;
                    s->startup.checking = ZEL_FALSE;
                }
            }
            e->checkPending = ZEL_FALSE;
        }
    }
    // The success of this one report stands for the whole phase: complete is set either by a
    // failure or by the last success with no failure before it.
    if (complete && s->ownerCallbacks.connectivityComplete != NULL)
        Guarded_(s, [&] { s->ownerCallbacks.connectivityComplete(s, success, s->userData); });
    // Also done for a success that arrives after the phase has ended, since that connection still
    // needs its buffers and its flag.
    if (success)
        HandleSetDestinationSuccess(s, &connection);
    ZelClientMediaSessionApplyBufferedAddresses_(s);
    ZelMediaConnectionRelease(&connection);
}

// Component 0 is reported to the owner as RTP, any other value as RTCP.
void ZelClientMediaSessionOnTransportEvent_(ZelRtpSession* rtp, ZelStatusCode status, uint32_t component,
                                            uint32_t reserved)
{
    ZelMediaConnection connection;
    ZelClientMediaSession* s = ZelClientMediaSessionFromRtpSession_(rtp, &connection);
    if (s == NULL)
        return;
    if (s->ownerCallbacks.transportEvent != NULL)
        Guarded_(s,
                 [&]
                 {
                     s->ownerCallbacks.transportEvent(s, component == 0 ? "RTP" : "RTCP", (uint32_t)status, reserved,
                                                      s->userData);
                 });
    ZelMediaConnectionRelease(&connection);
}

void ZelClientMediaSessionOnRtpValue_(ZelRtpSession* rtp, const ZelSocketPacketInfo* info)
{
    ZelMediaConnection connection;
    ZelClientMediaSession* s = ZelClientMediaSessionFromRtpSession_(rtp, &connection);
    if (s == NULL)
        return;
    /* The owner clears it at teardown while packets may still arrive: read it once. */
    auto rtpValue = __atomic_load_n(&s->ownerCallbacks.rtpValue, __ATOMIC_ACQUIRE);
    // The call goes through the local copy, so the pointer tested is the pointer called even if
    // the field is cleared in between.
    if (rtpValue != NULL)
        Guarded_(s, [&] { rtpValue(s, info, s->userData); });
    ZelMediaConnectionRelease(&connection);
}
