/*
 * Runs RTCP for one RTP session: it tracks local and remote sources, sends timed report compounds
 * and earlier feedback, and applies incoming RTCP. Two timers drive the output: SendRegularRtcp
 * sends reports with SDES, and SendRtcpFeedback sends queued messages and unanswered requests
 * sooner. Both go through SendRtcpPacket, whose measured sizes feed the interval behind later send
 * times. Requests live as state in the remote members, and four session counts say how many
 * members have each kind, so code changing that state must adjust its count. The owner's lock
 * guards this state, and must be free while the session stops its timers.
 */
#include "Zel/Rtp/ZelRtcpSession.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTestHook.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Rtp/ZelRtcpFeedback.h"
#include "Zel/Rtp/ZelRtp.h"

#include <stdio.h>

// The three logging macros differ only in their category: session, feedback and NACK. They have to
// be macros, because __LINE__ and __func__ must expand at the place that logs.
#define ZEL_RTCP_SESSION_LOG_(level, ...) \
    ZelLogPrintf((level), ZelRtcpGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define ZEL_RTCP_FEEDBACK_LOG_(level, ...) \
    ZelLogPrintf((level), ZelRtcpFeedbackGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define ZEL_RTP_NACK_LOG_(level, ...)                                                                        \
    ZelLogPrintf((level), ZelRtpNackGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)
// Split a nanosecond time for the format %lld.%09ld. 1005000000 gives 1 and 5000000, printed as
// 1.005000000; without the nine-digit padding it would read 1.5000000.
#define ZEL_SEC_(t) (long long)((t) / 1000000000)
#define ZEL_NSEC_(t) (long)((t) % 1000000000)

// Times here are in nanoseconds, so this is 5 seconds. The constructor uses it as the regular
// interval of profile 1 and ignores the caller's value there.
static const ZelTime kProfile1Interval_ = 5000000000LL;
// 5 ms between the first request and its early compound. Requests made within that time find the
// timer active and leave in the same compound.
static const ZelTime kEarlyFeedbackDelay_ = 5000000;
// Size of one datagram in bytes with s->overhead counted in. With the overhead of 28 set by the
// constructor, 1272 bytes are left for RTCP.
static const uint32_t kDatagramLimit_ = 1300;
static const uint32_t kBlocksPerReport_ = 15;
static const uint32_t kChunksPerSdes_ = 15;
// With more local members than this, a regular SDES describes only the receiver and the members
// that just reported as senders. At exactly 64 the idle ones are still included.
static const uint32_t kAllChunksMemberLimit_ = 64;
// Two steps for a growing queue: above 100 waiting messages DoSendFeedbackPacket only warns, and
// from 256 on it refuses a new one.
static const uint32_t kStuckFeedbackCount_ = 100;
static const uint32_t kMaxPendingFeedback_ = 256;

typedef ZelHashMapNode<uint32_t, ZelRtcpLocalMember> LocalNode_;
typedef ZelHashMapNode<uint32_t, ZelRtcpRemoteMember> RemoteNode_;

static void SendRegularRtcp(ZelTimer* timer, void* data);
static const char* Escape_(const ZelString* text, char* out, size_t size);

// Defines what s->nackMemberCount counts: the remote members for which this is true. Code that may
// change the result has to compare it before and after and correct the count, as WithNackState_
// does.
static ZelBool ZelRtcpSessionHasPacketsToNack_(const ZelRtcpRemoteMember* m)
{
    return m->nackEnabled && m->nackTracker.started && m->nackTracker.outstanding != 0;
}
static void SendRtcpFeedback(ZelTimer* timer, void* data);

// The users divide by 65536, so they rely on a draw between 0 and 65535, which then stands for a
// fraction from 0 to just under 1.
static uint32_t NextDraw_(ZelRtcpSession* s)
{
    return ZelRand48Next(&s->random) >> 16;
}

/* At least 1 ns: an interval of 1 ns (a bandwidth near the average compound's bits times 10^9)
   would otherwise randomize to 0 on every draw, and the grid walks, which start two intervals
   before their end, would never move, holding the session lock. An interval of 0 cannot hang them:
   their walk starts at its end. */
static ZelTime RandomizeInterval(ZelRtcpSession* s, ZelTime x)
{
    // Gives x/2 up to just under 3x/2, which averages to x. For 100 ms a draw of 0 gives 50 ms,
    // 32768 gives 100 ms and 65535 nearly 150 ms. The multiplication must come before the
    // division, since r / 65536 alone would truncate to 0.
    ZelTime r = (ZelTime)NextDraw_(s);
    ZelTime value = x / 2 + (r * x) / 65536;
    return value > 0 ? value : 1;
}

// Members carry their own clock field, so a change has to reach those that already exist. Members
// made later get s->clock when GetOrAddLocalMember_ or GetOrAddRemoteMember_ creates them.
void ZelRtcpSessionSetClock(ZelRtcpSession* s, ZelRtcpClock clock)
{
    ZelMutexHold hold(s->lock);
    s->clock = clock;
    for (LocalNode_* n = ZelHashMapBegin(&s->localMembers); n != ZelHashMapEnd(&s->localMembers); n = n->next)
        n->element.value.clock = clock;
    for (RemoteNode_* n = ZelHashMapBegin(&s->remoteMembers); n != ZelHashMapEnd(&s->remoteMembers); n = n->next)
        n->element.value.clock = clock;
}

// Time that an average compound takes up at the session bandwidth. avgRtcpSize holds 16 times the
// average in bytes, and adding 8 before the shift rounds it. For 1760 that is 110 bytes or 880
// bits, which at a bandwidth of 8800 gives 100 ms. It is 0 before the first compound and at zero
// bandwidth, where a division would fail. An interval above the regular one is logged, not capped.
static ZelTime GetRtcpInterval(ZelRtcpSession* s)
{
    uint64_t avgRtcpBits = (uint64_t)((s->avgRtcpSize + 8) >> 4) * 8;
    ZelTime interval = s->bandwidth == 0 ? 0 : (ZelTime)(avgRtcpBits * 1000000000ULL / s->bandwidth);
    if (interval > s->regularInterval)
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_WARNING,
                               "Session %p: RTCP feedback interval %lld.%09ld is greater than regular interval "
                               "%lld.%09ld, avgRtcpBits=%lu, bw=%lu",
                               (void*)s, ZEL_SEC_(interval), ZEL_NSEC_(interval), ZEL_SEC_(s->regularInterval),
                               ZEL_NSEC_(s->regularInterval), (unsigned long)avgRtcpBits,
                               (unsigned long)s->bandwidth);
    return interval;
}

ZelTime ZelRtcpSessionGetRtcpInterval(ZelRtcpSession* s)
{
    return GetRtcpInterval(s);
}

// Picks nextRegularTime, and with it feedbackAnchorTime, the last step before it on a walk of
// randomized intervals. UpdateFeedbackTimes later uses the anchor to tell whether an early
// compound has come so close that the regular one must move.
static void CalcNextRegularRtcpTime(ZelRtcpSession* s)
{
    ZelMutexAssertHeld(s->lock);
    ZelTime now = ZelRtcpClockNow(s->clock);
    // Covers the first report after a start or restart, as stopping resets previousRegularTime.
    // The anchor stays infinite here, since there is no earlier report to walk from.
    if (s->previousRegularTime == ZEL_TIME_INFINITE)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_DEBUG,
                              "Session %p: never sent RTCP, scheduling regular packet immediately, "
                              "currentTime=%lld.%09ld",
                              (void*)s, ZEL_SEC_(now), ZEL_NSEC_(now));
        s->nextRegularTime = now;
        return;
    }
    ZelTime interval = GetRtcpInterval(s);
    ZelTime regular = s->regularInterval;
    // The same spread as in RandomizeInterval, applied to the regular interval: a 5 s interval
    // becomes 2.5 s to just under 7.5 s after the previous report.
    ZelTime randomizedRegular = regular / 2 + ((ZelTime)NextDraw_(s) * regular) / 65536;
    ZelTime cutoff = s->previousRegularTime + randomizedRegular;
    // When the timer ran late the wanted time may already have passed. The walk below then aims at
    // the present, so missed reports are not made up for in a burst.
    if (cutoff <= now)
        cutoff = now;
    // The walk starts two intervals before the cutoff but not before the previous report. Traced
    // with previous report 100.0 s, cutoff 105.0 s, interval 0.1 s and draws of 32768: t goes
    // 104.8, 104.9, 105.0, so the anchor becomes 104.9 and the next report 105.0.
    ZelTime t = cutoff - 2 * interval;
    if (t <= s->previousRegularTime)
        t = s->previousRegularTime;
    ZelTime grid;
    ZelTime randomized;
    // The body must run at least once: it sets grid and randomized, and it keeps the next report
    // later than the previous one even when t already equals the cutoff.
    do
    {
        grid = t;
        randomized = RandomizeInterval(s, interval);
        t += randomized;
    } while (t < cutoff);
    s->nextRegularTime = t;
    s->feedbackAnchorTime = grid;
    ZEL_RTCP_SESSION_LOG_(
        ZEL_LOGLEVEL_DEBUG,
        "Session=%p: avgRtcpSize=%lu, bw=%lu, interval=%lld.%09ld, randomized=%lld.%09ld, "
        "regularInterval=%lld.%09ld, randomizedRegular=%lld.%09ld, previousTime=%lld.%09ld, "
        "currentTime=%lld.%09ld, cutoffTime=%lld.%09ld, nextTime=%lld.%09ld",
        (void*)s, (unsigned long)((s->avgRtcpSize + 8) >> 4), (unsigned long)s->bandwidth, ZEL_SEC_(interval),
        ZEL_NSEC_(interval), ZEL_SEC_(randomized), ZEL_NSEC_(randomized), ZEL_SEC_(regular), ZEL_NSEC_(regular),
        ZEL_SEC_(randomizedRegular), ZEL_NSEC_(randomizedRegular), ZEL_SEC_(s->previousRegularTime),
        ZEL_NSEC_(s->previousRegularTime), ZEL_SEC_(now), ZEL_NSEC_(now), ZEL_SEC_(cutoff), ZEL_NSEC_(cutoff),
        ZEL_SEC_(t), ZEL_NSEC_(t));
}

// Asks only about requests that are repeated until cleared. One-shot messages wait in
// pendingFeedback and are tested separately by the callers that need to know about them.
static ZelBool HasOutstanding_(const ZelRtcpSession* s)
{
    return s->firCount != 0 || s->nackMemberCount != 0 || s->showCount != 0 || s->lirCount != 0;
}

// Decides whether a feedback timer is worth starting and leaves the time for it in
// nextFeedbackTime. The caller starts the timer itself.
static ZelBool CanScheduleEarlyFeedback(ZelRtcpSession* s)
{
    ZelMutexAssertHeld(s->lock);
    // The next permitted feedback would not come before the regular compound, and that one carries
    // the queue and the requests anyway, so no timer is needed.
    if (s->nextFeedbackTime != ZEL_TIME_INFINITE && s->nextFeedbackTime >= s->nextRegularTime)
        return ZEL_FALSE;
    ZelTime now = ZelRtcpClockNow(s->clock);
    // A time that is unset or past is replaced by one 5 ms from now. A time still ahead is kept,
    // because UpdateFeedbackTimes chose it to hold early compounds about an interval apart.
    if (s->nextFeedbackTime == ZEL_TIME_INFINITE || s->nextFeedbackTime < now)
        s->nextFeedbackTime = now + kEarlyFeedbackDelay_;
    return ZEL_TRUE;
}

// Called after a send to set the earliest time for the next early compound. Either there is still
// room before the regular report, or the compound just sent has used up that room and the regular
// report moves back.
static void UpdateFeedbackTimes(ZelRtcpSession* s)
{
    ZelMutexAssertHeld(s->lock);
    ZelTime interval = GetRtcpInterval(s);
    ZelTime fb = s->nextFeedbackTime;
    if (s->feedbackAnchorTime != ZEL_TIME_INFINITE && fb < s->feedbackAnchorTime)
    {
        // Walks from two intervals back until it reaches the feedback time, then takes one more
        // step. With fb 10.0 s, an interval of 0.1 s and draws of 32768, t goes 9.8, 9.9, 10.0 and
        // the next feedback is 10.1 s, or the regular time if that comes first.
        ZelTime t = fb - 2 * interval;
        if (s->previousRegularTime != ZEL_TIME_INFINITE && t <= s->previousRegularTime)
            t = s->previousRegularTime;
        while (t < fb)
            t += RandomizeInterval(s, interval);
        ZelTime next = t + RandomizeInterval(s, interval);
        s->nextFeedbackTime = next < s->nextRegularTime ? next : s->nextRegularTime;
        return;
    }
    // Shifts the regular report by one randomized interval and sets the feedback time equal to it.
    // CanScheduleEarlyFeedback then refuses early compounds until the regular one has gone. The
    // timer still holds the old time, and regularPostponed tells SendRegularRtcp to start it again
    // for the new one.
    s->feedbackAnchorTime = s->nextRegularTime;
    s->nextRegularTime += RandomizeInterval(s, interval);
    s->regularPostponed = ZEL_TRUE;
    s->nextFeedbackTime = s->nextRegularTime;
}

// Returns the local member in whose name reports and feedback go out. If none is fixed, the first
// in the map is chosen and stays fixed until it is removed, so the receiver SSRC does not change
// from one compound to the next.
static ZelRtcpLocalMember* GetLocalReceiver(ZelRtcpSession* s)
{
    ZelMutexAssertHeld(s->lock);
    if (s->localReceiverFixed)
        return ZelRtcpSessionFindLocalMember(s, s->localReceiverSsrc);
    if (ZelHashMapEmpty(&s->localMembers))
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_DEBUG, "No local member available to be RTCP receiver");
        return NULL;
    }
    LocalNode_* first = ZelHashMapBegin(&s->localMembers);
    s->localReceiverSsrc = first->element.key;
    s->localReceiverFixed = ZEL_TRUE;
    return &first->element.value;
}

// Local members come into being on first use, through a sent packet, an SDES item, timestamps or
// the choice of receiver. Null means that construction or insertion failed.
static ZelRtcpLocalMember* GetOrAddLocalMember_(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelRtcpLocalMember* found = ZelRtcpSessionFindLocalMember(s, ssrc);
    if (found != NULL)
        return found;
    ZelHashMapEntry<uint32_t, ZelRtcpLocalMember> entry;
    entry.key = ssrc;
    if (ZelRtcpLocalMemberConstruct(&entry.value, ssrc, s->allocator) == NULL)
        return NULL;
    entry.value.clock = s->clock;
    ZelHashMapNode<uint32_t, ZelRtcpLocalMember>* node = ZelHashMapInsert(&s->localMembers, &entry).first;
    // The entry is a local temporary and is destructed whether or not the insert worked. The
    // pointer handed back leads into the map's node, not to this entry.
    ZelRtcpLocalMemberDestruct(&entry.value);
    return node == NULL ? NULL : &node->element.value;
}

// Finds a remote source or creates it. Callers that learn of a source through RTCP or a feedback
// request pass a sample rate of 0, because they know none.
static ZelRtcpRemoteMember* GetOrAddRemoteMember_(ZelRtcpSession* s, uint32_t ssrc, uint32_t sampleRate)
{
    ZelRtcpRemoteMember* found = ZelRtcpSessionFindRemoteMember(s, ssrc);
    if (found != NULL)
        return found;
    // Sources arrive from the network, so their number is capped. The limit applies only to new
    // ones, as known sources were returned above. The warning is given once, or each further
    // packet from an ignored source would log it again.
    if (ZelHashMapSize(&s->remoteMembers) >= ZEL_RTCP_SESSION_MAX_REMOTE_MEMBERS)
    {
        if (!s->remoteLimitWarned)
            ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_WARNING, "Session %p: %u remote members, ignoring new sources",
                                  (void*)s, (unsigned)ZEL_RTCP_SESSION_MAX_REMOTE_MEMBERS);
        s->remoteLimitWarned = ZEL_TRUE;
        return NULL;
    }
    ZelHashMapEntry<uint32_t, ZelRtcpRemoteMember> entry;
    entry.key = ssrc;
    if (ZelRtcpRemoteMemberConstruct(&entry.value, ssrc, sampleRate, s->allocator) == NULL)
        return NULL;
    entry.value.clock = s->clock;
    entry.value.arrivalBase = ZelRtcpClockNow(s->clock);
    ZelHashMapNode<uint32_t, ZelRtcpRemoteMember>* node = ZelHashMapInsert(&s->remoteMembers, &entry).first;
    ZelRtcpRemoteMemberDestruct(&entry.value);
    return node == NULL ? NULL : &node->element.value;
}

/* Places `sub` at `*index` of the compound being built, reusing the slot's storage. */
static ZelBool Place_(ZelRtcpSession* s, uint32_t* index, const ZelRtcpSubpacket* sub)
{
    // The index moves on only after success. Slots behind it may still hold subpackets of the
    // previous compound, so a builder that uses this has to finish with ZelRtcpPacketTruncate.
    if (!ZelRtcpPacketSetSubpacket(&s->packet, *index, sub))
        return ZEL_FALSE;
    ++*index;
    return ZEL_TRUE;
}

// Starts an RR without report blocks. After success the caller owns it and has to destruct it;
// after failure nothing needs cleaning up.
static ZelBool StartEmptyRr_(ZelRtcpSession* s, ZelRtcpSubpacket* sub, uint32_t ssrc)
{
    if (ZelRtcpRrConstructDefault(&sub->rr, s->allocator) == NULL)
        return ZEL_FALSE;
    sub->rr.ssrc = ssrc;
    return ZEL_TRUE;
}

/* SHOW and SHOW ACK have no constructors: they start from their smallest wire form. */
static ZelBool ConstructAfb_(ZelRtcpSession* s, ZelRtcpSubpacket* sub, uint32_t kind)
{
    static const char show[] = "\x8f\xce\x00\x04\0\0\0\0\0\0\0\0Qz\x00\x03\0\0\0\0";
    static const char lir[] = "\x8f\xce\x00\x06\0\0\0\0\0\0\0\0Qz\x00\x05\0\0\0\0\x05\x60\x00\x03" "abc\0";
    static const char ack[] = "\x8f\xce\x00\x05\0\0\0\0\0\0\0\0Qz\x00\x04\0\0\0\0\0\0\0\0";
    ZelString wire;
    // The lengths are passed because the text contains null bytes, and they leave out the
    // terminator that C adds to each literal. A kind other than SHOW or LIR gets the ACK form.
    ZelString* made = kind == ZEL_RTCP_AFB_KIND_SHOW ? ZelStringConstructCStrLen(&wire, show, 20, s->allocator)
                      : kind == ZEL_RTCP_AFB_KIND_LIR ? ZelStringConstructCStrLen(&wire, lir, 28, s->allocator)
                                                      : ZelStringConstructCStrLen(&wire, ack, 24, s->allocator);
    if (made == NULL)
        return ZEL_FALSE;
    ZelRtcpPacket parsed;
    ZelBool ok = ZelRtcpPacketConstructFromBuffer(&parsed, &wire, s->allocator) != NULL;
    ZelStringDestruct(&wire);
    if (!ok)
        return ZEL_FALSE;
    // Only a parse into exactly one subpacket is accepted. The caller gets its own copy, must fill
    // in the SSRCs and the sequence number, and must destruct it.
    ok = ZelVectorSize(&parsed) == 1 && ZelRtcpSubpacketConstructCopy(sub, parsed.begin) != NULL;
    ZelRtcpPacketDestruct(&parsed);
    return ok;
}

/* Drops the FIR, NACK and LIR requests of a source; SHOW stays. True when any was outstanding. */
static ZelBool GiveUpFeedback_(ZelRtcpSession* s, ZelRtcpRemoteMember* m)
{
    // Each count falls by one per member, not per request: a source with three layers in
    // lirRequests takes one off lirCount. The NACK test has to come before the reset, which would
    // make it false.
    ZelBool any = ZEL_FALSE;
    if (m->firPending)
    {
        m->firPending = ZEL_FALSE;
        --s->firCount;
        any = ZEL_TRUE;
    }
    if (ZelRtcpSessionHasPacketsToNack_(m))
    {
        ZelNackTrackerReset(&m->nackTracker);
        --s->nackMemberCount;
        any = ZEL_TRUE;
    }
    if (!ZelHashMapEmpty(&m->lirRequests))
    {
        ZelHashMapClear(&m->lirRequests);
        --s->lirCount;
        any = ZEL_TRUE;
    }
    return any;
}

/* Requests are not queued: every compound rebuilds them from the member states until cleared. */
static ZelBool AppendOutstanding_(ZelRtcpSession* s)
{
    // Builds a single FIR with an entry for each member that waits for one. The flags stay set, so
    // the next compound asks again with the same requestSeq until something clears firPending.
    if (s->firCount != 0)
    {
        ZelRtcpSubpacket fir;
        if (ZelRtcpPsfbListConstructDefault(&fir.psfb, ZEL_RTCP_PSFB_FIR, s->localReceiverSsrc, 0, s->allocator) ==
            NULL)
            return ZEL_FALSE;
        ZelBool ok = ZEL_TRUE;
        for (RemoteNode_* n = ZelHashMapBegin(&s->remoteMembers); ok && n != ZelHashMapEnd(&s->remoteMembers);
             n = n->next)
            if (n->element.value.firPending)
            {
                ZelRtcpFirEntry entry = {n->element.value.ssrc, n->element.value.requestSeq};
                ok = ZelVectorPushBack(&fir.psfb.fir.entries, &entry);
            }
        ok = ok && ZelRtcpPacketAppendSubpacket(&s->pendingFeedback, &fir);
        ZelRtcpSubpacketDestruct(&fir);
        if (!ok)
        {
            ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't add outstanding FIR packets");
            return ZEL_FALSE;
        }
    }
    // NACKs need separate packets for each source, which the member's own tracker adds to the
    // queue.
    if (s->nackMemberCount != 0)
        for (RemoteNode_* n = ZelHashMapBegin(&s->remoteMembers); n != ZelHashMapEnd(&s->remoteMembers);
             n = n->next)
            if (ZelRtcpSessionHasPacketsToNack_(&n->element.value) &&
                !ZelNackTrackerAppendNackPackets(&n->element.value.nackTracker, s->localReceiverSsrc,
                                                 n->element.value.ssrc, &s->pendingFeedback))
            {
                ZEL_RTP_NACK_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't add outstanding NACK packets");
                return ZEL_FALSE;
            }
    if (s->showCount != 0)
        for (RemoteNode_* n = ZelHashMapBegin(&s->remoteMembers); n != ZelHashMapEnd(&s->remoteMembers); n = n->next)
        {
            const ZelRtcpRemoteMember* m = &n->element.value;
            if (!m->showPending)
                continue;
            // Each shown source gets its own SHOW with its latest sequence number and parameters.
            // It is repeated until ShowAckReceived sees an ACK with that number.
            ZelRtcpSubpacket show;
            ZelBool ok = ConstructAfb_(s, &show, ZEL_RTCP_AFB_KIND_SHOW);
            if (ok)
            {
                show.psfb.senderSsrc = s->localReceiverSsrc;
                show.psfb.mediaSsrc = m->ssrc;
                show.psfb.afb.show.sequenceNumber = m->showSeq;
                ok = ZelVectorAssign(&show.psfb.afb.show.parameters, &m->showParameters) != NULL &&
                     ZelRtcpPacketAppendSubpacket(&s->pendingFeedback, &show);
                ZelRtcpSubpacketDestruct(&show);
            }
            if (!ok)
            {
                ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't add outstanding SHOW packets");
                return ZEL_FALSE;
            }
        }
    if (s->lirCount != 0)
    {
        ZelRtcpSubpacket lir;
        ZelBool ok = ConstructAfb_(s, &lir, ZEL_RTCP_AFB_KIND_LIR);
        if (ok)
        {
            lir.psfb.senderSsrc = s->localReceiverSsrc;
            lir.psfb.mediaSsrc = 0;
            // Removes the requests that came with the parsed form, so that only those of the
            // members are sent. One LIR packet then carries the layers of all sources.
            ZelVectorClear(&lir.psfb.afb.lir.requests);
            for (RemoteNode_* n = ZelHashMapBegin(&s->remoteMembers); ok && n != ZelHashMapEnd(&s->remoteMembers);
                 n = n->next)
            {
                ZelHashMap<uint32_t, ZelRtcpLirEntry>* entries = &n->element.value.lirRequests;
                for (ZelHashMapNode<uint32_t, ZelRtcpLirEntry>* e = ZelHashMapBegin(entries);
                     ok && e != ZelHashMapEnd(entries); e = e->next)
                {
                    ZelRtcpLirRequest request = {n->element.value.ssrc, e->element.value.sequenceNumber,
                                                 e->element.value.payloadType, e->element.value.description};
                    ok = ZelVectorPushBack(&lir.psfb.afb.lir.requests, &request);
                }
            }
            ok = ok && ZelRtcpPacketAppendSubpacket(&s->pendingFeedback, &lir);
            ZelRtcpSubpacketDestruct(&lir);
        }
        if (!ok)
        {
            ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't add outstanding LIR packets");
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

// Makes sure that what was just queued or requested will be sent. It also returns true when no
// timer is started, because one is already active or the regular compound comes first; false means
// that the timer could not be started.
static ZelBool ArmFeedback_(ZelRtcpSession* s)
{
    ZelMutexAssertHeld(s->lock);
    if (ZelTimerIsActive(&s->feedbackTimer) || !CanScheduleEarlyFeedback(s))
        return ZEL_TRUE;
    return ZelTimerStartAt(&s->feedbackTimer, s->nextFeedbackTime);
}

/* Reporting ends a sender's period, so the SDES step learns who sent from this list. */
static ZelBool BuildReportSrRr(ZelRtcpSession* s, ZelRtcpLocalMember* receiver, uint32_t* index,
                               uint32_t* remoteSenders, ZelVector<uint32_t>* senders)
{
    ZelRtcpSubpacket report;
    // Read once and kept, because populating the SR ends the sender period and would change the
    // answer. For the same reason the SSRC goes into senders before that.
    ZelBool isSr = receiver->isSender;
    if (isSr && !ZelVectorPushBack(senders, &receiver->ssrc))
        return ZEL_FALSE;
    if (isSr ? ZelRtcpSrConstructDefault(&report.sr, s->allocator) == NULL
             : ZelRtcpRrConstructDefault(&report.rr, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelBool ok = isSr ? ZelRtcpLocalMemberPopulateSr(receiver, &report.sr)
                      : ZelRtcpLocalMemberPopulateRr(receiver, &report.rr);
    ZelVector<ZelRtcpReportBlock>* blocks = isSr ? &report.sr.reportBlocks : &report.rr.reportBlocks;
    for (RemoteNode_* n = ZelHashMapBegin(&s->remoteMembers); ok && n != ZelHashMapEnd(&s->remoteMembers);
         n = n->next)
    {
        ZelRtcpRemoteMember* member = &n->element.value;
        // A source that sent nothing since the last report gets no block, and its FIR, NACK and
        // LIR requests are dropped, as there is no stream left to repair. Its SSRC is only noted
        // here; SendRegularRtcp tells the owner once the lock is free.
        if (!member->receivedSinceReport)
        {
            if (GiveUpFeedback_(s, member) && s->feedbackAbandoned != NULL &&
                !ZelVectorPushBack(&s->abandoned, &member->ssrc))
                ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_ERROR, "Error pushing source onto abandoned feedback vector");
            continue;
        }
        // The test comes before a block is added, so a continuation starts only when there is a
        // block to put in it. 32 active sources give reports with 15, 15 and 2 blocks, and 15
        // sources give just one report.
        if (ZelVectorSize(blocks) == kBlocksPerReport_)
        {
            /* Continuations are RRs of the same receiver. */
            ok = Place_(s, index, &report);
            ZelRtcpSubpacketDestruct(&report);
            if (!ok || !StartEmptyRr_(s, &report, receiver->ssrc))
                return ZEL_FALSE;
            // Must be aimed again: the old report is destructed, and the new one is an RR even if
            // the first was an SR.
            blocks = &report.rr.reportBlocks;
        }
        ZelRtcpReportBlock block;
        ok = ZelRtcpRemoteMemberPopulateReportBlock(member, &block) && ZelVectorPushBack(blocks, &block);
        ++*remoteSenders;
    }
    ok = ok && Place_(s, index, &report);
    ZelRtcpSubpacketDestruct(&report);
    return ok;
}

// Reports for the local members besides the receiver: an SR for those that sent, an RR for those
// that only have a report extension, and nothing for the rest. They carry no blocks from here,
// since the receiver's reports already describe the remote sources.
static ZelBool BuildOtherSenderReports(ZelRtcpSession* s, const ZelRtcpLocalMember* receiver, uint32_t* index,
                                       uint32_t* extraSenders, ZelVector<uint32_t>* senders)
{
    for (LocalNode_* n = ZelHashMapBegin(&s->localMembers); n != ZelHashMapEnd(&s->localMembers); n = n->next)
    {
        ZelRtcpLocalMember* member = &n->element.value;
        if (member == receiver || (!member->isSender && ZelStringLength(&member->reportExtension) == 0))
            continue;
        ZelRtcpSubpacket report;
        ZelBool ok;
        if (member->isSender)
        {
            if (!ZelVectorPushBack(senders, &member->ssrc))
                return ZEL_FALSE;
            if (ZelRtcpSrConstructDefault(&report.sr, s->allocator) == NULL)
                return ZEL_FALSE;
            ok = ZelRtcpLocalMemberPopulateSr(member, &report.sr);
            ++*extraSenders;
        }
        else
        {
            if (ZelRtcpRrConstructDefault(&report.rr, s->allocator) == NULL)
                return ZEL_FALSE;
            ok = ZelRtcpLocalMemberPopulateRr(member, &report.rr);
        }
        ok = ok && Place_(s, index, &report);
        ZelRtcpSubpacketDestruct(&report);
        if (!ok)
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Adds a chunk to the SDES being filled. A chunk that would push it past the datagram limit starts a
   new one after it is placed, empty or not; a full one is placed. */
static ZelBool AddSdesChunk_(ZelRtcpSession* s, ZelRtcpSubpacket* sdes, const ZelRtcpSdesChunk* chunk,
                             uint32_t* index)
{
    if (!ZelVectorPushBack(&sdes->sdes.chunks, chunk))
        return ZEL_FALSE;
    // The chunk is added first and measured in place. With an overhead of 28 the SDES may take
    // 1264 bytes; if the new chunk exceeds that, it is taken out again, the SDES is placed without
    // it, and the chunk opens the next one.
    if (ZelRtcpSubpacketGetPacketLength(sdes) > kDatagramLimit_ - 8 - s->overhead)
    {
        ZelVectorPopBack(&sdes->sdes.chunks);
        if (!Place_(s, index, sdes))
            return ZEL_FALSE;
        ZelVectorClear(&sdes->sdes.chunks);
        if (!ZelVectorPushBack(&sdes->sdes.chunks, chunk))
            return ZEL_FALSE;
    }
    if (ZelVectorSize(&sdes->sdes.chunks) == kChunksPerSdes_)
    {
        if (!Place_(s, index, sdes))
            return ZEL_FALSE;
        ZelVectorClear(&sdes->sdes.chunks);
    }
    return ZEL_TRUE;
}

// A plain search of the list made while reporting. The members' own isSender can't be asked at
// this point, because the reports have already ended the sender period.
static ZelBool WasSender_(const ZelVector<uint32_t>* senders, uint32_t ssrc)
{
    for (const uint32_t* p = senders->begin; p != senders->end; ++p)
        if (*p == ssrc)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

// Writes the SDES of the local members, spread over as many packets as AddSdesChunk_ needs. A
// regular compound describes members in full, while a BYE compound takes only the leaving ones
// with a minimal chunk. Members without items are passed over, so there may be no SDES at all.
static ZelBool BuildSdes(ZelRtcpSession* s, uint32_t* index, ZelBool leavingOnly,
                         const ZelVector<uint32_t>* senders)
{
    ZelRtcpSubpacket sdes;
    ZelRtcpSdesChunk chunk;
    if (ZelRtcpSdesConstructDefault(&sdes.sdes, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelVectorConstructDefault(&chunk.items, s->allocator);
    chunk.ssrc = 0;
    ZelBool many = ZelHashMapSize(&s->localMembers) > kAllChunksMemberLimit_;
    ZelBool ok = ZEL_TRUE;
    for (LocalNode_* n = ZelHashMapBegin(&s->localMembers); ok && n != ZelHashMapEnd(&s->localMembers);
         n = n->next)
    {
        const ZelRtcpLocalMember* member = &n->element.value;
        if (ZelVectorSize(&member->sdesItems) == 0)
            continue;
        if (leavingOnly)
        {
            // A leaving member whose minimal chunk can't be made is skipped, so it does not hold
            // up the BYE for the others. In a regular compound such a failure ends the build.
            if (!member->isLeaving || !ZelRtcpLocalMemberPopulateMinimalSdesChunk(member, &chunk))
                continue;
        }
        else
        {
            // In a large session idle members are left out to keep the compound small. The
            // receiver always keeps its chunk, because the reports and feedback go out under its
            // SSRC.
            if (many && !WasSender_(senders, member->ssrc) && !(s->localReceiverFixed && member->ssrc == s->localReceiverSsrc))
                continue;
            ok = ZelRtcpLocalMemberPopulateSdesChunk(member, &chunk);
        }
        ok = ok && AddSdesChunk_(s, &sdes, &chunk, index);
    }
    // AddSdesChunk_ places only packets that are full, so the last, partly filled one is placed
    // here.
    if (ok && ZelVectorSize(&sdes.sdes.chunks) != 0)
        ok = Place_(s, index, &sdes);
    ZelVectorDestruct(&chunk.items);
    ZelRtcpSubpacketDestruct(&sdes);
    return ok;
}

// Builds the timed compound in s->packet: reports, then SDES, then outstanding requests and queued
// messages. The reports have to come before the SDES step, which needs their list of senders, and
// before the requests, since reporting drops those of silent sources.
static ZelBool BuildRegularRtcpPacket(ZelRtcpSession* s)
{
    ZelMutexAssertHeld(s->lock);
    ZelRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (receiver == NULL)
        return ZEL_FALSE;
    uint32_t index = 0;
    uint32_t remoteSenders = 0;
    uint32_t extraSenders = 0;
    ZelVector<uint32_t> senders;
    ZelVectorConstructDefault(&senders, s->allocator);
    // The steps fill slots from index 0 and share the counter. The truncation then cuts off what a
    // longer previous compound left behind, and it must come before feedback is appended at the
    // end.
    ZelBool ok = BuildReportSrRr(s, receiver, &index, &remoteSenders, &senders) &&
                 BuildOtherSenderReports(s, receiver, &index, &extraSenders, &senders) &&
                 BuildSdes(s, &index, ZEL_FALSE, &senders) && ZelRtcpPacketTruncate(&s->packet, index);
    ZelVectorDestruct(&senders);
    if (!ok)
        return ZEL_FALSE;
    if (!AppendOutstanding_(s))
        return ZEL_FALSE;
    uint32_t pending = (uint32_t)ZelVectorSize(&s->pendingFeedback);
    if (!ZelRtcpPacketAppendPacket(&s->packet, &s->pendingFeedback))
        return ZEL_FALSE;
    // The queue is emptied only once its contents are in the compound. If the append fails, the
    // messages stay for a later one.
    ZelVectorClear(&s->pendingFeedback);
    ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_DEBUG,
                          "Session=%p: Built regular RTCP packet, %lu subpackets: %lu local members (%lu extra local "
                          "senders), %lu remote members (%lu remote senders), %lu outstanding FIR, %lu outstanding "
                          "NACK, %lu outstanding SHOW, %lu outstanding LIR, %lu pending feedback.",
                          (void*)s, (unsigned long)ZelVectorSize(&s->packet),
                          (unsigned long)ZelHashMapSize(&s->localMembers), (unsigned long)extraSenders,
                          (unsigned long)ZelHashMapSize(&s->remoteMembers), (unsigned long)remoteSenders,
                          (unsigned long)s->firCount, (unsigned long)s->nackMemberCount,
                          (unsigned long)s->showCount, (unsigned long)s->lirCount, (unsigned long)pending);
    return ZEL_TRUE;
}

/* An SDES holding only the receiver's CNAME; nothing is left constructed on failure. */
static ZelBool ConstructMinimalSdes(ZelRtcpSession* s, const ZelRtcpLocalMember* receiver,
                                    ZelRtcpSubpacket* sub)
{
    if (ZelRtcpSdesConstructDefault(&sub->sdes, s->allocator) == NULL)
        return ZEL_FALSE;
    ZelRtcpSdesChunk chunk;
    ZelVectorConstructDefault(&chunk.items, s->allocator);
    ZelBool ok = ZelRtcpLocalMemberPopulateMinimalSdesChunk(receiver, &chunk);
    if (!ok)
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_ERROR, "Local receiver does not have a CNAME");
    ok = ok && ZelVectorPushBack(&sub->sdes.chunks, &chunk);
    ZelVectorDestruct(&chunk.items);
    if (!ok)
        ZelRtcpSubpacketDestruct(sub);
    return ok;
}

/* [RR without blocks] for a leading SDES, [RR, CNAME-only SDES] for anything else. */
static ZelBool BuildPrefix_(ZelRtcpSession* s, uint32_t firstType)
{
    ZelRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (receiver == NULL)
        return ZEL_FALSE;
    // The prefix is a separate packet kept in the session. SendRtcpPacket can therefore put it
    // before a later datagram without disturbing the indexes of the compound it is splitting.
    ZelVectorClear(&s->prefix);
    ZelRtcpSubpacket sub;
    if (!StartEmptyRr_(s, &sub, receiver->ssrc))
        return ZEL_FALSE;
    ZelBool ok = ZelRtcpPacketAppendSubpacket(&s->prefix, &sub);
    ZelRtcpSubpacketDestruct(&sub);
    if (!ok || firstType == ZEL_RTCP_SDES)
        return ok;
    if (!ConstructMinimalSdes(s, receiver, &sub))
        return ZEL_FALSE;
    ok = ZelRtcpPacketAppendSubpacket(&s->prefix, &sub);
    ZelRtcpSubpacketDestruct(&sub);
    return ok;
}

/* Sends `packet` as datagrams, under the lock: one session's compounds leave in the order built. */
static void SendRtcpPacket(ZelRtcpSession* s)
{
    ZelMutexAssertHeld(s->lock);
    // Room for RTCP in one datagram, 1272 bytes at an overhead of 28. The compound is cut only
    // between subpackets, and next holds the index where the following datagram begins.
    uint32_t limit = kDatagramLimit_ - s->overhead;
    uint32_t count = (uint32_t)ZelVectorSize(&s->packet);
    uint32_t next = 0;
    if (!ZelRtcpPacketGetPartialNetworkPacket(&s->packet, &s->networkPacket, 0, limit, NULL, &next))
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't build network packet for RTCP packet");
        return;
    }
    s->sendPacket(s, &s->networkPacket);
    uint32_t total = ZelStringLength(&s->networkPacket) + s->overhead;
    while (next < count)
    {
        const ZelRtcpPacket* prefix = NULL;
        uint32_t type = s->packet.begin[next].packetType;
        // A later datagram that begins with an SR or RR can stand alone. One that begins with
        // something else gets a leading RR, and a CNAME unless it starts with an SDES, because
        // outside reduced size a compound has to begin with a report.
        if (!s->reducedSize && type != ZEL_RTCP_SR && type != ZEL_RTCP_RR)
        {
            if (!BuildPrefix_(s, type))
            {
                ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't build prefix subpackets for followon RTCP packet");
                return;
            }
            prefix = &s->prefix;
        }
        if (!ZelRtcpPacketGetPartialNetworkPacket(&s->packet, &s->networkPacket, next, limit, prefix, &next))
        {
            ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't build network packet for followon RTCP packet");
            return;
        }
        s->sendPacket(s, &s->networkPacket);
        // The average counts the whole compound, with overhead for each datagram. Two of 1200 and
        // 300 bytes make 1228 + 328 = 1556.
        total += ZelStringLength(&s->networkPacket) + s->overhead;
    }
    // Running average with weight 1/16 for the new compound, stored times 16. After a first
    // compound of 100 bytes it holds 1600; one of 260 makes it 1600 + 260 - 100 = 1760, an average
    // of 110. Zero means that nothing was sent since the start, so the first size is taken whole.
    if (s->avgRtcpSize == 0)
        s->avgRtcpSize = total * 16;
    else
        s->avgRtcpSize = s->avgRtcpSize + total - ((s->avgRtcpSize + 8) >> 4);
}

// Sets up a stopped session that uses the caller's lock, timers and allocator. Null is returned
// for an unsupported profile or mode, or when a map or timer can't be made, and what was built so
// far is then destructed.
ZelRtcpSession* ZelRtcpSessionConstruct(ZelRtcpSession* s, uint32_t profile, uint32_t mode,
                                        ZelRtcpSessionSendCallback sendPacket,
                                        ZelRtcpSessionSubpacketCallback subpacketReceived,
                                        ZelRtcpSessionSsrcCallback localMemberRemoved,
                                        ZelRtcpSessionSsrcCallback remoteMemberRemoved, ZelTimerManager* timerManager,
                                        ZelTime regularInterval, ZelBool reducedSize, uint64_t bandwidth, void* owner,
                                        ZelMutex* lock, ZelAllocator* allocator)
{
    if ((profile != 1 && profile != 2) || mode != 1)
        return NULL;
    ZelRtcpPacketConstruct(&s->packet, allocator);
    ZelRtcpPacketConstruct(&s->receivedPacket, allocator);
    ZelRtcpPacketConstruct(&s->pendingFeedback, allocator);
    ZelRtcpPacketConstruct(&s->prefix, allocator);
    ZelStringConstructDefault(&s->networkPacket, allocator);
    if (ZelHashMapConstruct(&s->localMembers, ZelHashMapHashUint, 0, allocator, allocator) == NULL)
        goto failLocal;
    if (ZelHashMapConstruct(&s->remoteMembers, ZelHashMapHashUint, 0, allocator, allocator) == NULL)
        goto failRemote;
    if (ZelTimerConstruct(&s->regularTimer, SendRegularRtcp, s, timerManager) == NULL)
        goto failRegular;
    if (ZelTimerConstruct(&s->feedbackTimer, SendRtcpFeedback, s, timerManager) == NULL)
        goto failFeedback;
    {
        // The braces limit the life of now. The gotos above jump to labels further down, and C++
        // forbids a jump past an initialized variable that is still in scope at the label.
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelRand48Construct(&s->random, (uint32_t)now, (uint16_t)((uint64_t)now >> 32));
    }
    s->lock = lock;
    s->sendPacket = sendPacket;
    s->subpacketReceived = subpacketReceived;
    s->compoundReceived = NULL;
    s->feedbackAbandoned = NULL;
    s->localMemberRemoved = localMemberRemoved;
    s->remoteMemberRemoved = remoteMemberRemoved;
    s->timerManager = timerManager;
    s->owner = owner;
    s->localReceiverSsrc = 0;
    s->bandwidth = bandwidth;
    s->avgRtcpSize = 0;
    // Profile 1 ignores the caller's regular interval and reduced size. It also turns off most
    // feedback: ZelRtcpSessionSendFir, for one, returns false unless the profile is 2.
    s->regularInterval = profile == 2 ? regularInterval : kProfile1Interval_;
    s->reducedSize = profile == 2 ? reducedSize : ZEL_FALSE;
    s->previousRegularTime = s->nextRegularTime = ZEL_TIME_INFINITE;
    s->feedbackAnchorTime = s->nextFeedbackTime = ZEL_TIME_INFINITE;
    s->overhead = 28;
    s->allocator = allocator;
    s->profile = profile;
    s->running = s->localReceiverFixed = s->regularPostponed = ZEL_FALSE;
    s->firCount = s->nackMemberCount = s->showCount = s->lirCount = 0;
    s->remoteLimitWarned = ZEL_FALSE;
    s->clock = NULL;
    ZelVectorConstructDefault(&s->abandoned, allocator);
    return s;

// Each label undoes the step before the one that failed and falls through to the older ones. A new
// step that can fail needs its own label at the matching place, or something leaks or is
// destructed without having been built.
failFeedback:
    ZelTimerDestruct(&s->regularTimer);
failRegular:
    ZelHashMapDestruct(&s->remoteMembers);
failRemote:
    ZelHashMapDestruct(&s->localMembers);
failLocal:
    ZelStringDestruct(&s->networkPacket);
    ZelRtcpPacketDestruct(&s->prefix);
    ZelRtcpPacketDestruct(&s->pendingFeedback);
    ZelRtcpPacketDestruct(&s->receivedPacket);
    ZelRtcpPacketDestruct(&s->packet);
    return NULL;
}

// The lock must be free, because the timer callbacks take it. The timers go first, since their
// callbacks use the maps and packets destructed after them.
void ZelRtcpSessionDestruct(ZelRtcpSession* s)
{
    ZelMutexAssertNotHeld(s->lock);
    ZelTimerDestruct(&s->feedbackTimer);
    ZelTimerDestruct(&s->regularTimer);
    ZelVectorDestruct(&s->abandoned);
    ZelHashMapDestruct(&s->remoteMembers);
    ZelHashMapDestruct(&s->localMembers);
    ZelStringDestruct(&s->networkPacket);
    ZelRtcpPacketDestruct(&s->prefix);
    ZelRtcpPacketDestruct(&s->pendingFeedback);
    ZelRtcpPacketDestruct(&s->receivedPacket);
    ZelRtcpPacketDestruct(&s->packet);
}

// Starts the regular timer, with the first report due at once. A second call on a running session
// changes nothing and returns true. With zero bandwidth there is no interval to work with, so the
// session does not start.
ZelBool ZelRtcpSessionStartRtcp(ZelRtcpSession* s)
{
    ZelMutexHold hold(s->lock);
    if (s->bandwidth == 0)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: session bandwidth == 0, RTCP not started", (void*)s);
        return ZEL_FALSE;
    }
    if (s->running)
        return ZEL_TRUE;
    s->running = ZEL_TRUE;
    CalcNextRegularRtcpTime(s);
    ZelTime regularTime = s->nextRegularTime;
    ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_INFO, "Session %p: RTCP started, next regular RTCP=%lld.%09ld", (void*)s,
                          ZEL_SEC_(regularTime), ZEL_NSEC_(regularTime));
    // Messages and requests may have gathered while the session was stopped, so the feedback timer
    // is started for them too. Both times are copied to locals because another thread may change
    // the fields once the lock is released.
    ZelBool feedbackDue =
        (ZelVectorSize(&s->pendingFeedback) != 0 || HasOutstanding_(s)) && CanScheduleEarlyFeedback(s);
    ZelTime feedbackTime = s->nextFeedbackTime;
    hold.Release();
    /* Started unlocked: the same order as stopping, which waits for a callback that may want the lock. */
    ZelBool ok = ZelTimerStartAt(&s->regularTimer, regularTime);
    if (feedbackDue && !ZelTimerStartAt(&s->feedbackTimer, feedbackTime))
        ok = ZEL_FALSE;
    return ok;
}

/* Ends `hold`, then waits for the timers: their callbacks take the lock, so a caller that holds it
   once more than `hold` would deadlock here. */
static void StopRtcpAndUnlock(ZelRtcpSession* s, ZelMutexHold* hold)
{
    ZelMutexAssertHeld(s->lock);
    // Cleared before the lock is released: a feedback callback already waiting for the lock then
    // finds the session stopped and sends nothing.
    s->running = ZEL_FALSE;
    // Remote members vanish without a call to remoteMemberRemoved, and their requests with them,
    // so the four counts must go to 0 together. Local members and the queue in pendingFeedback
    // survive the stop.
    ZelHashMapClear(&s->remoteMembers);
    s->firCount = s->nackMemberCount = s->showCount = s->lirCount = 0;
    s->previousRegularTime = s->nextRegularTime = ZEL_TIME_INFINITE;
    s->feedbackAnchorTime = s->nextFeedbackTime = ZEL_TIME_INFINITE;
    // Makes the next compound after a restart set the average afresh, not blend into that of the
    // earlier run.
    s->avgRtcpSize = 0;
    hold->Release();
    ZelMutexAssertNotHeld(s->lock);
    ZelTimerStop(&s->feedbackTimer);
    ZelTimerStop(&s->regularTimer);
}

// Keeps the local members, so the session can be started again later. Because stopping waits for
// the timer callbacks, the caller must not hold the lock.
ZelBool ZelRtcpSessionStopRtcp(ZelRtcpSession* s)
{
    ZelMutexHold hold(s->lock);
    if (!s->running)
        return ZEL_TRUE;
    StopRtcpAndUnlock(s, &hold);
    return ZEL_TRUE;
}

// Besides storing the value, a change to 0 stops a running session, and a change from 0 starts it,
// even if it was never started before. A change between two nonzero values takes effect when the
// next interval is worked out.
ZelBool ZelRtcpSessionSetSessionBandwidth(ZelRtcpSession* s, uint64_t bandwidth)
{
    ZelMutexHold hold(s->lock);
    uint64_t old = s->bandwidth;
    if (old == bandwidth)
        return ZEL_TRUE;
    s->bandwidth = bandwidth;
    if (bandwidth == 0 && s->running)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_INFO,
                              "Stopping RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu", (void*)s,
                              (unsigned long)old, (unsigned long)bandwidth);
        StopRtcpAndUnlock(s, &hold);
        return ZEL_TRUE;
    }
    ZelBool ok = ZEL_TRUE;
    if (old == 0)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_INFO,
                              "Starting RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu", (void*)s,
                              (unsigned long)old, (unsigned long)bandwidth);
        /* Started after the lock: starting the timers waits for a running callback of theirs, which
           may be waiting for the lock. */
        hold.Release();
        ok = ZelRtcpSessionStartRtcp(s);
    }
    return ok;
}

// Timer callback for the timed compound. It builds and sends, then plans the next feedback and the
// next report, and starts the timers for them. Only after that does it release the lock and tell
// the owner about abandoned sources.
static void SendRegularRtcp(ZelTimer*, void* data)
{
    ZelRtcpSession* s = (ZelRtcpSession*)data;
    ZelMutexHold hold(s->lock);
    // The regular time was moved back while the timer was still set to the old one. This firing
    // sends nothing and only starts the timer again for the new time.
    if (s->regularPostponed)
    {
        if (!ZelTimerStartAt(&s->regularTimer, s->nextRegularTime))
            ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Timer reset failed");
        s->regularPostponed = ZEL_FALSE;
        return;
    }
    if (!s->running)
        return;
    // A failed build is logged and costs just this one report. The code below still plans the next
    // and starts the timer, or reports would end for good.
    if (!BuildRegularRtcpPacket(s))
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't build RTCP packet");
    else
        SendRtcpPacket(s);
    UpdateFeedbackTimes(s);
    // The compound just sent also carried the requests, but they stay outstanding until cleared.
    // The feedback timer is therefore started again to repeat them before the next regular report.
    if (HasOutstanding_(s) && !ZelTimerIsActive(&s->feedbackTimer) && CanScheduleEarlyFeedback(s) &&
        !ZelTimerStartAt(&s->feedbackTimer, s->nextFeedbackTime))
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_ERROR, "Timer reset failed for feedback");
    // Takes the planned time, not the present one, so a late timer does not push back the reports
    // that follow. It has to come before CalcNextRegularRtcpTime, which measures from it.
    s->previousRegularTime = s->nextRegularTime;
    CalcNextRegularRtcpTime(s);
    if (!ZelTimerStartAt(&s->regularTimer, s->nextRegularTime))
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Timer reset failed");
    ZelVector<uint32_t> abandoned;
    ZelVectorConstructDefault(&abandoned, s->allocator);
    // The swap takes the list away under the lock and leaves an empty one for the next report. The
    // owner's callback then runs without the lock and may call into the session.
    ZelVectorSwap(&abandoned, &s->abandoned);
    ZelRtcpSessionSsrcCallback tell = s->feedbackAbandoned;
    hold.Release();
    ZEL_TEST_HOOK("SendRegularRtcp");
    for (const uint32_t* ssrc = abandoned.begin; tell != NULL && ssrc != abandoned.end; ++ssrc)
        tell(s, *ssrc);
    ZelVectorDestruct(&abandoned);
}

/* [RR without blocks, CNAME-only SDES] (none in reduced size) and every queued message into `packet`. */
static ZelBool BuildRtcpFeedbackPacket(ZelRtcpSession* s)
{
    ZelMutexAssertHeld(s->lock);
    if (GetLocalReceiver(s) == NULL)
        return ZEL_FALSE;
    uint32_t pending = (uint32_t)ZelVectorSize(&s->pendingFeedback);
    // The regular build overwrites slots by index, but this one appends, so the previous compound
    // has to be removed first.
    ZelVectorClear(&s->packet);
    if (!s->reducedSize &&
        !(BuildPrefix_(s, ZEL_RTCP_PSFB) && ZelRtcpPacketAppendPacket(&s->packet, &s->prefix)))
        return ZEL_FALSE;
    if (!ZelRtcpPacketAppendPacket(&s->packet, &s->pendingFeedback))
        return ZEL_FALSE;
    ZelVectorClear(&s->pendingFeedback);
    ZEL_RTCP_SESSION_LOG_(
        ZEL_LOGLEVEL_DEBUG,
        "Session=%p: Built RTCP feedback packet, %lu subpackets: %lu outstanding FIR, %lu "
        "outstanding NACK, %lu outstanding SHOW, %lu outstanding LIR, %lu pending feedback.",
        (void*)s, (unsigned long)ZelVectorSize(&s->packet), (unsigned long)s->firCount,
        (unsigned long)s->nackMemberCount, (unsigned long)s->showCount, (unsigned long)s->lirCount,
        (unsigned long)pending);
    return ZEL_TRUE;
}

// Timer callback for early compounds. Unlike the regular one it sends no report blocks, and it
// starts its timer again only while something is left to send.
static void SendRtcpFeedback(ZelTimer*, void* data)
{
    ZelRtcpSession* s = (ZelRtcpSession*)data;
    ZelMutexHold hold(s->lock);
    // AppendOutstanding_ stands last because it changes the queue: requests are copied in only
    // when the session runs and there is something to send.
    if (s->running && (ZelVectorSize(&s->pendingFeedback) != 0 || HasOutstanding_(s)) && AppendOutstanding_(s))
    {
        if (!BuildRtcpFeedbackPacket(s))
            ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't build RTCP packet");
        else
        {
            SendRtcpPacket(s);
            // The feedback times must be updated before the timer is considered. Without this the
            // time just used would count as past and be replaced by one 5 ms away, and an
            // unanswered request would be repeated at that rate whatever the bandwidth.
            UpdateFeedbackTimes(s);
            if ((ZelVectorSize(&s->pendingFeedback) != 0 || HasOutstanding_(s)) &&
                CanScheduleEarlyFeedback(s) && !ZelTimerStartAt(&s->feedbackTimer, s->nextFeedbackTime))
                ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_ERROR, "Timer reset failed for feedback");
        }
    }
    hold.Release();
}

/* The request state that the debug lines of the feedback requests share. */
static const char* FeedbackState_(ZelRtcpSession* s, char* text, size_t size)
{
    ZelMutexAssertHeld(s->lock);
    // Returns the caller's buffer so that the call can stand among the arguments of a log line.
    // Text that does not fit is cut off.
    snprintf(text, size,
             "feedback timer %s pending, %lu pending feedback packets, %lu outstanding FIR requests, %lu members "
             "with outstanding NACK requests, %lu outstanding SHOW requests, %lu outstanding LIR requests",
             ZelTimerIsActive(&s->feedbackTimer) ? "is" : "is not", (unsigned long)ZelVectorSize(&s->pendingFeedback),
             (unsigned long)s->firCount, (unsigned long)s->nackMemberCount, (unsigned long)s->showCount,
             (unsigned long)s->lirCount);
    return text;
}

/* Queues a one-shot message; with `replaceKind` set, a waiting message of that own kind is
   overwritten in its place instead. */
static ZelBool DoSendFeedbackPacket(ZelRtcpSession* s, const ZelRtcpSubpacket* subpacket,
                                    uint32_t replaceKind)
{
    ZelMutexAssertHeld(s->lock);
    if (ZelVectorSize(&s->pendingFeedback) > kStuckFeedbackCount_)
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_WARNING,
                               "Session %p: %lu pending RTCP feedback packets.  RTCP feedback stuck?", (void*)s,
                               (unsigned long)ZelVectorSize(&s->pendingFeedback));
    if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelRtcpFeedbackGetLogCategory()))
    {
        char state[320];
        ZelTime now = ZelRtcpClockNow(s->clock);
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: %s, now=%lld.%09ld, nextFeedback=%lld.%09ld, "
                               "nextRegular=%lld.%09ld",
                               (void*)s, FeedbackState_(s, state, sizeof state), ZEL_SEC_(now), ZEL_NSEC_(now),
                               ZEL_SEC_(s->nextFeedbackTime), ZEL_NSEC_(s->nextFeedbackTime),
                               ZEL_SEC_(s->nextRegularTime), ZEL_NSEC_(s->nextRegularTime));
    }
    // Messages that report a current value replace a waiting one of the same kind, so only the
    // latest is sent. As this comes before the limit below, a value can still be refreshed in a
    // full queue.
    if (replaceKind != 0)
        for (ZelRtcpSubpacket* p = s->pendingFeedback.begin; p != s->pendingFeedback.end; ++p)
            if (p->packetType == ZEL_RTCP_PSFB && p->psfb.fmt == ZEL_RTCP_PSFB_AFB && p->psfb.afb.kind == replaceKind)
                return ZelRtcpSubpacketAssign(p, subpacket) != NULL && ArmFeedback_(s);
    /* Kept while RTCP is stopped, for the first compound after a start; but nothing drains it then,
       and a stuck timer must not grow it for ever. */
    if (ZelVectorSize(&s->pendingFeedback) >= kMaxPendingFeedback_)
    {
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_WARNING,
                               "Session %p: RTCP feedback dropped, queue full, %lu pending", (void*)s,
                               (unsigned long)ZelVectorSize(&s->pendingFeedback));
        return ZEL_FALSE;
    }
    return ZelRtcpPacketAppendSubpacket(&s->pendingFeedback, subpacket) && ArmFeedback_(s);
}

// Queues a ready-made message without replacing a waiting one. It is refused in profile 1 and when
// the queue is full.
ZelBool ZelRtcpSessionSendFeedbackPacket(ZelRtcpSession* s, const ZelRtcpSubpacket* subpacket)
{
    if (s->profile != 2)
        return ZEL_FALSE;
    ZelMutexHold hold(s->lock);
    ZelBool ok = DoSendFeedbackPacket(s, subpacket, 0);
    return ok;
}

ZelBool ZelRtcpSessionSendAbaFeedback(ZelRtcpSession* s, uint32_t timestamp, uint32_t delay, uint32_t rate,
                                      uint32_t loss, uint32_t abaRate, int32_t averageDelayDifference,
                                      uint32_t averageArrivalDifference)
{
    if (s->profile != 2)
        return ZEL_FALSE;
    ZelMutexHold hold(s->lock);
    ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                           "Session %p: sending ABAFB ts:%lu delay:%lu rate:%lu loss:%lu aba rate:%lu avg dd:%ld "
                           "avg_arrival_diff:%lu",
                           (void*)s, (unsigned long)timestamp, (unsigned long)delay, (unsigned long)rate,
                           (unsigned long)loss, (unsigned long)abaRate, (long)averageDelayDifference,
                           (unsigned long)averageArrivalDifference);
    ZelRtcpSubpacket sub;
    // A delay of 0 means that the caller did not measure one. The record then gets the current
    // time in its place and can include the time it spends in the queue.
    ZelBool ok =
        (delay != 0 ? ZelRtcpPsfbAfbAbafbConstructFull(&sub.psfb, s->localReceiverSsrc, timestamp, delay, rate, loss,
                                                       abaRate, averageDelayDifference, averageArrivalDifference,
                                                       s->allocator)
                    /* The record measures the delay on the monotonic clock when it is written. */
                    : ZelRtcpPsfbAfbAbafbConstructFullWithTime(
                          &sub.psfb, s->localReceiverSsrc, timestamp, ZelTimeGetCurrentMonotonicTime(), rate, loss,
                          abaRate, averageDelayDifference, averageArrivalDifference, s->allocator)) != NULL;
    if (ok)
    {
        // Passing the kind means that at most one such record waits. Calling this more often than
        // compounds leave updates that record and does not lengthen the queue.
        ok = DoSendFeedbackPacket(s, &sub, ZEL_RTCP_AFB_KIND_ABAFB);
        ZelRtcpSubpacketDestruct(&sub);
    }
    return ok;
}

ZelBool ZelRtcpSessionSendOldAbaFeedback(ZelRtcpSession* s, uint32_t timestamp, uint32_t delay, uint32_t rate,
                                         uint32_t loss, uint32_t abaRate)
{
    if (s->profile != 2)
        return ZEL_FALSE;
    ZelMutexHold hold(s->lock);
    ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: sending Old ABAFB ts:%lu delay:%lu rate:%lu loss:%lu",
                           (void*)s, (unsigned long)timestamp, (unsigned long)delay, (unsigned long)rate,
                           (unsigned long)loss);
    ZelRtcpSubpacket sub;
    /* Without a delay, the record measures it on the monotonic clock when it is written. */
    ZelBool ok = (delay != 0 ? ZelRtcpRtpfbOldAbafbConstructFull(&sub.rtpfb, s->localReceiverSsrc, timestamp, delay,
                                                                 rate, loss, abaRate, s->allocator)
                             : ZelRtcpRtpfbOldAbafbConstructFullWithTime(&sub.rtpfb, s->localReceiverSsrc, timestamp,
                                                                         ZelTimeGetCurrentMonotonicTime(), rate,
                                                                         loss, abaRate, s->allocator)) != NULL;
    if (ok)
    {
        // No kind is given, so each call queues its own message. The search for a message to
        // replace looks only at application PSFB messages, and this one is an RTPFB.
        ok = DoSendFeedbackPacket(s, &sub, 0);
        ZelRtcpSubpacketDestruct(&sub);
    }
    return ok;
}

// Only the newest bitrate matters to the peer: a waiting one is overwritten in its place in the
// queue.
ZelBool ZelRtcpSessionSendAvailableLinkBitrate(ZelRtcpSession* s, uint32_t bitrate)
{
    if (s->profile != 2)
        return ZEL_FALSE;
    ZelMutexHold hold(s->lock);
    ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: sending ALBR br:%lu", (void*)s, (unsigned long)bitrate);
    ZelRtcpSubpacket sub;
    ZelBool ok = ZelRtcpPsfbAfbAlbrConstructFull(&sub.psfb, s->localReceiverSsrc, bitrate, s->allocator) != NULL;
    if (ok)
    {
        ok = DoSendFeedbackPacket(s, &sub, ZEL_RTCP_AFB_KIND_ALBR);
        ZelRtcpSubpacketDestruct(&sub);
    }
    return ok;
}

// Feeds the sender statistics that later go into an SR. The first packet with an unknown SSRC
// creates its local member.
void ZelRtcpSessionRtpSent(ZelRtcpSession* s, const ZelRtpHeader* header, const ZelDataBuffer* payload,
                           uint32_t payloadSize, ZelTime wallTime, uint32_t sampleRate)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpLocalMember* member = GetOrAddLocalMember_(s, header->ssrc);
    if (member == NULL)
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't get/add local member");
    else
        ZelRtcpLocalMemberUpdateFromRtp(member, header, payload, payloadSize, wallTime, sampleRate);
}

// Updates the statistics and the NACK state of the source. False means that the source could not
// be added, for example at the member limit, or that the feedback timer failed to start.
ZelBool ZelRtcpSessionRtpReceived(ZelRtcpSession* s, const ZelRtpHeader* header, const ZelDataBuffer* payload,
                                  uint32_t sampleRate)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* member = GetOrAddRemoteMember_(s, header->ssrc, sampleRate);
    if (member == NULL)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't get/add remote member");
        return ZEL_FALSE;
    }
    ZelBool nackBefore = ZelRtcpSessionHasPacketsToNack_(member);
    ZelRtcpRemoteMemberRtpReceived(member, header, payload, sampleRate);
    ZelBool nackAfter = ZelRtcpSessionHasPacketsToNack_(member);
    // The unsigned difference is 1, 0 or 4294967295, and the last wraps to a decrease by one: with
    // a count of 3 and a source that no longer misses packets, 3 + 4294967295 gives 2.
    s->nackMemberCount += (uint32_t)nackAfter - (uint32_t)nackBefore;
    // Looks at the count of the whole session, not at this source alone, so a packet from one
    // source also gets the NACKs of another on their way. When the timer is already active the
    // call costs next to nothing.
    ZelBool ok = s->nackMemberCount == 0 || ArmFeedback_(s);
    return ok;
}

// Sets an SDES item and creates the member if needed. The rest of the code is there to log a
// changed CNAME with both values, since peers identify a source by it.
ZelBool ZelRtcpSessionSetLocalMemberSdesItem(ZelRtcpSession* s, uint32_t ssrc, uint32_t type, const char* text)
{
    ZelString old;
    if (ZelStringConstructDefault(&old, s->allocator) == NULL)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't construct ZelString for old Cname");
        return ZEL_FALSE;
    }
    ZelMutexHold hold(s->lock);
    ZelRtcpLocalMember* member = GetOrAddLocalMember_(s, ssrc);
    ZelBool hadCname = ZEL_FALSE;
    if (member != NULL && type == ZEL_RTCP_SDES_CNAME)
    {
        const char* current = ZelRtcpLocalMemberGetSdesItem(member, ZEL_RTCP_SDES_CNAME);
        hadCname = current != NULL && *current != 0;
        // The old value is copied before the update, as the pointer leads into the member and its
        // text may be gone afterwards.
        if (hadCname && ZelStringAssignCStr(&old, current) == NULL)
        {
            hold.Release();
            ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't construct ZelString for old Cname");
            ZelStringDestruct(&old);
            return ZEL_FALSE;
        }
    }
    ZelBool changed = ZEL_FALSE;
    ZelBool ok = member != NULL && ZelRtcpLocalMemberSetSdesItem(member, type, text, &changed);
    // The warning is written without the lock. By then it needs only the local copy, the caller's
    // text and the SSRC.
    hold.Release();
    if (ok && changed && hadCname && text != NULL)
    {
        char was[256], now[256];
        ZelString given;
        ZelStringConstructCStr(&given, text, s->allocator);
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_WARNING, "RTCP session %p: local source %lu changed CNAME (was %s, now %s)",
                              (void*)s, (unsigned long)ssrc, Escape_(&old, was, sizeof was),
                              Escape_(&given, now, sizeof now));
        ZelStringDestruct(&given);
    }
    ZelStringDestruct(&old);
    return ok;
}

// Fixes the member in whose name reports and feedback go out, creating it if it does not exist. If
// that fails, the earlier choice stands.
ZelBool ZelRtcpSessionSetLocalReceiver(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    ZelBool ok = GetOrAddLocalMember_(s, ssrc) != NULL;
    if (ok)
    {
        s->localReceiverSsrc = ssrc;
        s->localReceiverFixed = ZEL_TRUE;
    }
    return ok;
}

// Not a pure query: when no receiver is fixed yet, this picks the first local member and fixes it.
// Without local members it returns false and leaves *ssrc alone.
ZelBool ZelRtcpSessionGetLocalReceiver(ZelRtcpSession* s, uint32_t* ssrc)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (receiver != NULL)
        *ssrc = receiver->ssrc;
    return receiver != NULL;
}

uint32_t ZelRtcpSessionGetNumLocalMembers(ZelRtcpSession* s)
{
    ZelMutexHold hold(s->lock);
    uint32_t n = ZelHashMapSize(&s->localMembers);
    return n;
}

// The caller must hold the lock and go on holding it while it uses the result, because another
// thread could otherwise remove the member. Null means unknown.
ZelRtcpLocalMember* ZelRtcpSessionFindLocalMember(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexAssertHeld(s->lock);
    LocalNode_* node = ZelHashMapFind(&s->localMembers, &ssrc);
    return node == ZelHashMapEnd(&s->localMembers) ? NULL : &node->element.value;
}

// Works under the same terms as the local search. Note that stopping the session clears this map,
// so a pointer does not outlive a stop.
ZelRtcpRemoteMember* ZelRtcpSessionFindRemoteMember(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexAssertHeld(s->lock);
    RemoteNode_* node = ZelHashMapFind(&s->remoteMembers, &ssrc);
    return node == ZelHashMapEnd(&s->remoteMembers) ? NULL : &node->element.value;
}

/* Outside text goes into the log with everything unprintable as \xNN. */
static const char* Escape_(const ZelString* text, char* out, size_t size)
{
    return ZelLogEscapeText(ZelStringCStr(text), ZelStringLength(text), out, size);
}

// Peers report on many sources, and only blocks about our own local members matter here. Each of
// those can give a round trip time to the sender of the report.
static void ReportBlocksReceived_(ZelRtcpSession* s, ZelRtcpRemoteMember* sender,
                                  const ZelVector<ZelRtcpReportBlock>* blocks)
{
    for (const ZelRtcpReportBlock* b = blocks->begin; b != blocks->end; ++b)
    {
        const ZelRtcpLocalMember* local = ZelRtcpSessionFindLocalMember(s, b->ssrc);
        if (local == NULL)
            continue;
        // The round trip follows from the SR that the peer names and the time the peer held it
        // before replying. An infinite result means that none could be worked out, and the earlier
        // value is kept.
        int64_t rtt = ZelRtcpLocalMemberCalculateRoundTripTime(local, b->lastSr, b->delaySinceLastSr);
        if (rtt != ZEL_TIME_INFINITE)
            ZelRtcpRemoteMemberUpdateRoundTripTime(sender, rtt);
    }
}

// Each chunk makes its source a remote member, even before RTP has arrived from it. Its sample
// rate is 0 until then.
static void SdesReceived(ZelRtcpSession* s, const ZelRtcpSdes* sdes)
{
    for (const ZelRtcpSdesChunk* c = sdes->chunks.begin; c != sdes->chunks.end; ++c)
    {
        ZelRtcpRemoteMember* member = GetOrAddRemoteMember_(s, c->ssrc, 0);
        if (member == NULL)
        {
            ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't get/add remote member");
            continue;
        }
        for (const ZelRtcpSdesItem* item = c->items.begin; item != c->items.end; ++item)
        {
            // Of the SDES items only the CNAME is stored. The others reach the owner through
            // subpacketReceived.
            if (item->type != ZEL_RTCP_SDES_CNAME)
                continue;
            ZelString old;
            if (ZelStringConstructDefault(&old, s->allocator) == NULL)
            {
                ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't construct ZelString for old Cname");
                return;
            }
            ZelBool changed = ZEL_FALSE;
            if (!ZelRtcpRemoteMemberSetCname(member, ZelStringCStr(&item->value), &changed, &old))
                ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't set remote member SDES");
            else if (changed)
            {
                char was[256], now[256];
                ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_WARNING,
                                      "Remote member %lu changed CNAMEs (was %s, now %s) -- SSRC collision?",
                                      (unsigned long)c->ssrc, Escape_(&old, was, sizeof(was)),
                                      Escape_(&member->cname, now, sizeof(now)));
            }
            ZelStringDestruct(&old);
        }
    }
}

// Removes a source with its requests. An unknown SSRC is ignored, so a repeated BYE does no harm.
// remoteMemberRemoved is called with the lock held.
static void EraseRemoteMember_(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexAssertHeld(s->lock);
    RemoteNode_* node = ZelHashMapFind(&s->remoteMembers, &ssrc);
    if (node == ZelHashMapEnd(&s->remoteMembers))
        return;
    // The counts must be corrected while the member still exists. If one were missed, it would
    // never return to 0, and HasOutstanding_ would keep the feedback timer running for a source
    // that is gone.
    const ZelRtcpRemoteMember* m = &node->element.value;
    s->firCount -= m->firPending ? 1 : 0;
    s->showCount -= m->showPending ? 1 : 0;
    s->lirCount -= ZelHashMapEmpty(&m->lirRequests) ? 0 : 1;
    s->nackMemberCount -= ZelRtcpSessionHasPacketsToNack_(m) ? 1 : 0;
    ZelHashMapErase(&s->remoteMembers, node);
    s->remoteMemberRemoved(s, ssrc);
}

static ZelBool DoSendFeedbackPacket(ZelRtcpSession* s, const ZelRtcpSubpacket* subpacket,
                                    uint32_t replaceKind);

/* At most one ACK waits per shown source; a newer request, or one from another show sender, replaces it. */
static void DoSendShowAck(ZelRtcpSession* s, uint32_t shown, uint32_t showSender, uint8_t seq)
{
    // Looks for an ACK that still waits for the same shown source. Its senderSsrc is the shown
    // source, because the ACK is sent in that source's name.
    for (ZelRtcpSubpacket* p = s->pendingFeedback.begin; p != s->pendingFeedback.end; ++p)
    {
        if (p->packetType != ZEL_RTCP_PSFB || p->psfb.fmt != ZEL_RTCP_PSFB_AFB ||
            p->psfb.afb.kind != ZEL_RTCP_AFB_KIND_SHOW_ACK || p->psfb.senderSsrc != shown)
            continue;
        ZelRtcpPsfbAfbShowAck* waiting = &p->psfb.afb.showAck;
        if (waiting->showSenderSsrc == showSender)
        {
            // Compares 8-bit numbers that wrap around: a difference of 0 is a repeat and 128 or
            // more is older. With 250 waiting, 3 gives 9 and counts as newer; with 3 waiting, 250
            // gives 247 and is ignored.
            if ((uint8_t)(seq - waiting->sequenceNumber) == 0 || (uint8_t)(seq - waiting->sequenceNumber) >= 128)
            {
                ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_DEBUG,
                                      "Session %p: not acknowledging a SHOW for ssrc %lu with seq %d, when an ACK for "
                                      "a SHOW with seq %d is already pending.",
                                      (void*)s, (unsigned long)shown, seq, waiting->sequenceNumber);
                return;
            }
            ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_DEBUG,
                                  "Session %p: sending acknowledgment for SHOW for ssrc %lu with seq %d, updating "
                                  "pending acknowledgment with seq %d.",
                                  (void*)s, (unsigned long)shown, seq, waiting->sequenceNumber);
        }
        else
            ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_INFO,
                                  "Session %p: acknowledging a SHOW for ssrc %lu from remote SHOW sender %lu (seq %d), "
                                  "when an ACK for a SHOW from sender %lu (seq %d) is already pending.  Ignoring old "
                                  "SHOW.",
                                  (void*)s, (unsigned long)shown, (unsigned long)showSender, seq,
                                  (unsigned long)waiting->showSenderSsrc, waiting->sequenceNumber);
        // Changed in place, with no call to ArmFeedback_: that was done when the waiting ACK was
        // queued.
        waiting->showSenderSsrc = showSender;
        waiting->sequenceNumber = seq;
        return;
    }
    ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: sending SHOW ACK mediaSource:%lu seq:%d", (void*)s,
                           (unsigned long)shown, seq);
    ZelRtcpSubpacket ack;
    if (!ConstructAfb_(s, &ack, ZEL_RTCP_AFB_KIND_SHOW_ACK))
        return;
    ack.psfb.senderSsrc = shown;
    ack.psfb.mediaSsrc = 0;
    ack.psfb.afb.showAck.sequenceNumber = seq;
    ack.psfb.afb.showAck.showSenderSsrc = showSender;
    DoSendFeedbackPacket(s, &ack, 0);
    ZelRtcpSubpacketDestruct(&ack);
}

// Ends the repetition of a SHOW, but only for the latest request. An ACK for an earlier sequence
// number is ignored, since the parameters have changed since then and the peer has not confirmed
// the new ones.
static void ShowAckReceived(ZelRtcpSession* s, const ZelRtcpPsfb* ack)
{
    ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ack->senderSsrc);
    uint8_t seq = ack->afb.showAck.sequenceNumber;
    if (m == NULL)
    {
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: Got SHOW ACK for unknown remote source %lu; ignoring.",
                               (void*)s, (unsigned long)ack->senderSsrc);
        return;
    }
    // Only worth a note: the receiver may have changed after the SHOW was sent, and the ACK still
    // counts if its sequence number matches.
    if (ack->afb.showAck.showSenderSsrc != s->localReceiverSsrc)
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_INFO,
                               "Session %p: Received SHOW ACK with show sender %lu when local receiver is %lu.  Local "
                               "receiver change?",
                               (void*)s, (unsigned long)ack->afb.showAck.showSenderSsrc,
                               (unsigned long)s->localReceiverSsrc);
    if (!m->showPending)
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                               "Session %p: Got SHOW ACK for remote source %lu which is not sending show; ignoring.",
                               (void*)s, (unsigned long)m->ssrc);
    else if (seq != m->showSeq)
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                               "Session %p: Got SHOW ACK for remote source %lu seq %d when latest seq is %d; ignoring.",
                               (void*)s, (unsigned long)m->ssrc, seq, m->showSeq);
    else
    {
        ZelVectorClear(&m->showParameters);
        m->showPending = ZEL_FALSE;
        --s->showCount;
    }
}

static void SrReceived(ZelRtcpSession* s, const ZelRtcpSr* sr)
{
    ZelRtcpRemoteMember* sender = GetOrAddRemoteMember_(s, sr->ssrc, 0);
    if (sender == NULL)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't get/add remote member");
        return;
    }
    // The SR's timestamp is stored together with its arrival time on the session clock. The two
    // belong together and have to be updated as a pair.
    sender->lastSrNtp = sr->ntpTimestamp;
    sender->lastSrTime = ZelRtcpClockNow(s->clock);
    ReportBlocksReceived_(s, sender, &sr->reportBlocks);
}

/* An RR without blocks says nothing about us: its sender is not even made a member. */
static void RrReceived(ZelRtcpSession* s, const ZelRtcpRr* rr)
{
    if (ZelVectorSize(&rr->reportBlocks) == 0)
        return;
    ZelRtcpRemoteMember* sender = GetOrAddRemoteMember_(s, rr->ssrc, 0);
    if (sender == NULL)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_ERROR, "Couldn't get/add remote member");
        return;
    }
    ReportBlocksReceived_(s, sender, &rr->reportBlocks);
}

// One BYE may name several sources, and each is removed separately.
static void ByeReceived(ZelRtcpSession* s, const ZelRtcpBye* bye)
{
    for (const uint32_t* ssrc = bye->sources.begin; ssrc != bye->sources.end; ++ssrc)
        EraseRemoteMember_(s, *ssrc);
}

// Works in two stages. Under the lock the datagram is parsed and the session's own state updated;
// after that the owner gets the compound and its subpackets without the lock. When a BYE is in it,
// remoteMemberRemoved therefore comes before the owner sees the BYE.
void ZelRtcpSessionRtcpReceived(ZelRtcpSession* s, const uint8_t* data, uint32_t length, void* arg1, void* arg2)
{
    ZelMutexHold hold(s->lock);
    if (ZelStringAssignCStrLen(&s->networkPacket, (const char*)data, length) == NULL)
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_DEBUG, "Couldn't assign RTCP packet string.");
        return;
    }
    // networkPacket is also the buffer for sending, so it holds this datagram only until the next
    // send. A datagram that can't be parsed is dropped whole.
    if (!ZelRtcpPacketAssignFromBuffer(&s->receivedPacket, &s->networkPacket))
    {
        ZEL_RTCP_SESSION_LOG_(ZEL_LOGLEVEL_DEBUG, "RTCP packet failed to parse.");
        return;
    }
    // Subpackets are applied in the order received, so a BYE at the end also removes a member that
    // an SDES in the same compound has just created. Types not named here, such as a FIR from the
    // peer, change nothing and go to the owner alone.
    for (const ZelRtcpSubpacket* sub = s->receivedPacket.begin; sub != s->receivedPacket.end; ++sub)
    {
        if (sub->packetType == ZEL_RTCP_SR)
            SrReceived(s, &sub->sr);
        else if (sub->packetType == ZEL_RTCP_RR)
            RrReceived(s, &sub->rr);
        else if (sub->packetType == ZEL_RTCP_SDES)
            SdesReceived(s, &sub->sdes);
        else if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
                 sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_SHOW)
            DoSendShowAck(s, sub->psfb.mediaSsrc, sub->psfb.senderSsrc, sub->psfb.afb.show.sequenceNumber);
        else if (sub->packetType == ZEL_RTCP_PSFB && sub->psfb.fmt == ZEL_RTCP_PSFB_AFB &&
                 sub->psfb.afb.kind == ZEL_RTCP_AFB_KIND_SHOW_ACK)
            ShowAckReceived(s, &sub->psfb);
        else if (sub->packetType == ZEL_RTCP_BYE)
            ByeReceived(s, &sub->bye);
    }
    /* The owner sees a copy: the next datagram may arrive while its callbacks run. */
    ZelRtcpPacket received;
    ZelBool copied = ZelRtcpPacketConstructCopy(&received, &s->receivedPacket) != NULL;
    hold.Release();
    if (!copied)
        return;
    // The owner gets the whole compound first, with the two caller arguments, and then the
    // subpackets one by one. The first callback is optional.
    if (s->compoundReceived != NULL)
        s->compoundReceived(s, &received, arg1, arg2);
    for (const ZelRtcpSubpacket* sub = received.begin; sub != received.end; ++sub)
        s->subpacketReceived(s, sub);
    ZelRtcpPacketDestruct(&received);
}

// Copies the name out under the lock, so the caller never holds a pointer into a member that may
// be removed.
ZelBool ZelRtcpSessionGetRemoteMemberCname(ZelRtcpSession* s, uint32_t ssrc, ZelString* cname)
{
    ZelMutexHold hold(s->lock);
    const ZelRtcpRemoteMember* member = ZelRtcpSessionFindRemoteMember(s, ssrc);
    ZelBool ok = member != NULL && ZelStringAssign(cname, &member->cname) != NULL;
    return ok;
}

// Returns true for an unknown source as well: after the call it is gone either way.
ZelBool ZelRtcpSessionRemoveRemoteMember(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    EraseRemoteMember_(s, ssrc);
    return ZEL_TRUE;
}

/* [RR of the receiver, CNAME chunks of the leaving members, BYEs of at most 15 sources]. */
static ZelBool BuildByePacket(ZelRtcpSession* s)
{
    ZelRtcpLocalMember* receiver = GetLocalReceiver(s);
    if (receiver == NULL)
        return ZEL_FALSE;
    uint32_t index = 0;
    ZelRtcpSubpacket sub;
    if (!StartEmptyRr_(s, &sub, receiver->ssrc))
        return ZEL_FALSE;
    ZelBool ok = Place_(s, &index, &sub);
    ZelRtcpSubpacketDestruct(&sub);
    ZelVector<uint32_t> none;
    ZelVectorConstructDefault(&none, s->allocator);
    ok = ok && BuildSdes(s, &index, ZEL_TRUE, &none);
    ZelVectorDestruct(&none);
    ZelVector<uint32_t> batch;
    ZelVectorConstructDefault(&batch, s->allocator);
    const ZelString* reason = NULL;
    // The loop makes one extra pass on the end node to send off a batch that is not full. No
    // member is read there, as each access is guarded by end.
    for (LocalNode_* n = ZelHashMapBegin(&s->localMembers); ok; n = n->next)
    {
        ZelBool end = n == ZelHashMapEnd(&s->localMembers);
        if (!end && !n->element.value.isLeaving)
            continue;
        // A BYE has room for one reason, so the first member of a batch supplies it for the whole
        // batch.
        if (!end && ZelVectorSize(&batch) == 0)
            reason = &n->element.value.byeReason;
        ok = end || ZelVectorPushBack(&batch, &n->element.value.ssrc);
        // 17 leaving members give a BYE of 15 when the batch is full and one of 2 at the end. With
        // exactly 15 the batch is empty at the end, and no second BYE is made.
        if (ok && ZelVectorSize(&batch) != 0 && (end || ZelVectorSize(&batch) == 15))
        {
            /* A reason too long for its byte of length fails the construction. */
            ok = ZelRtcpByeConstructFull(&sub.bye, &batch, reason, s->allocator) != NULL;
            if (ok)
            {
                ok = Place_(s, &index, &sub);
                ZelRtcpSubpacketDestruct(&sub);
            }
            ZelVectorClear(&batch);
        }
        if (end)
            break;
    }
    ZelVectorDestruct(&batch);
    return ok && ZelRtcpPacketTruncate(&s->packet, index);
}

// The mark is what BuildSdes and BuildByePacket look for. The caller may pass a null reason.
static ZelBool MarkLeaving_(ZelRtcpLocalMember* member, const char* reason)
{
    member->isLeaving = ZEL_TRUE;
    return ZelStringAssignCStr(&member->byeReason, reason == NULL ? "" : reason) != NULL;
}

// A stopped session has sent no reports, so it says no goodbye either. If the compound can't be
// built, the members are still removed, only without a BYE.
static void SendBye_(ZelRtcpSession* s)
{
    if (!s->running)
        return;
    if (BuildByePacket(s))
        SendRtcpPacket(s);
}

// Says BYE for one source and removes it. When it was the last local member, the whole session
// stops and forgets its remote members. That path waits for the timers, so the caller must not
// hold the lock.
ZelBool ZelRtcpSessionRemoveLocalMember(ZelRtcpSession* s, uint32_t ssrc, const char* reason)
{
    ZelMutexHold hold(s->lock);
    LocalNode_* node = ZelHashMapFind(&s->localMembers, &ssrc);
    if (node == ZelHashMapEnd(&s->localMembers))
        return ZEL_FALSE;
    // Has to come before the erase: the BYE is built from the marked members still in the map.
    if (MarkLeaving_(&node->element.value, reason))
        SendBye_(s);
    // Released only after the BYE, whose leading RR may still be in this member's name. The next
    // call to GetLocalReceiver then chooses another.
    if (s->localReceiverFixed && s->localReceiverSsrc == ssrc)
        s->localReceiverFixed = ZEL_FALSE;
    ZelHashMapErase(&s->localMembers, node);
    s->localMemberRemoved(s, ssrc);
    if (ZelHashMapEmpty(&s->localMembers))
        StopRtcpAndUnlock(s, &hold);
    else
        hold.Release();
    return ZEL_TRUE;
}

// Marks all members first and sends one BYE compound for them together. Unlike the removal of a
// single member, this does not call localMemberRemoved.
ZelBool ZelRtcpSessionRemoveAllLocalMembers(ZelRtcpSession* s, const char* reason)
{
    ZelMutexHold hold(s->lock);
    if (ZelHashMapEmpty(&s->localMembers))
        return ZEL_FALSE;
    ZelBool marked = ZEL_TRUE;
    for (LocalNode_* n = ZelHashMapBegin(&s->localMembers); n != ZelHashMapEnd(&s->localMembers); n = n->next)
        marked = MarkLeaving_(&n->element.value, reason) && marked;
    if (marked)
        SendBye_(s);
    s->localReceiverFixed = ZEL_FALSE;
    ZelHashMapClear(&s->localMembers);
    StopRtcpAndUnlock(s, &hold);
    return ZEL_TRUE;
}

// Asks a source for a full intra frame. The request is only noted in the member and then repeated
// in each compound until ZelRtcpSessionClearFir or a silent source ends it.
ZelBool ZelRtcpSessionSendFir(ZelRtcpSession* s, uint32_t ssrc)
{
    if (s->profile != 2)
        return ZEL_FALSE;
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = GetOrAddRemoteMember_(s, ssrc, 0);
    ZelBool ok = m != NULL;
    if (ok)
    {
        if (ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelRtcpFeedbackGetLogCategory()))
        {
            char state[320];
            ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: sending FIR for source %lu, %s, nextFeedback=%lld.%09ld",
                                   (void*)s, (unsigned long)ssrc, FeedbackState_(s, state, sizeof state),
                                   ZEL_SEC_(s->nextFeedbackTime), ZEL_NSEC_(s->nextFeedbackTime));
        }
        // A new call is a new request and gets a new number even while the last one is pending,
        // whereas repeats of one request keep theirs. firCount counts sources, so it rises only
        // for the first.
        ++m->requestSeq;
        s->firCount += m->firPending ? 0 : 1;
        m->firPending = ZEL_TRUE;
        // A full intra frame also renews the single layers, so the layer requests are no longer
        // needed. ZelRtcpSessionSendLir keeps the same rule from its side by refusing while a FIR
        // is pending.
        if (!ZelHashMapEmpty(&m->lirRequests))
        {
            ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: Clearing pending LIRs when sending FIR for source %lu",
                                   (void*)s, (unsigned long)ssrc);
            ZelHashMapClear(&m->lirRequests);
            --s->lirCount;
        }
        ok = ArmFeedback_(s);
    }
    return ok;
}

ZelBool ZelRtcpSessionIsFirPending(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    const ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    ZelBool pending = m != NULL && m->firPending;
    return pending;
}

// Called when an intra frame has arrived. It also ends the layer requests, whether or not a FIR
// was pending. An unknown source is no error.
ZelBool ZelRtcpSessionClearFir(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    if (m != NULL)
    {
        if (!ZelHashMapEmpty(&m->lirRequests))
        {
            ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                                   "Session %p: Clearing pending LIRs when clearing FIR for source %lu",
                                   (void*)s, (unsigned long)ssrc);
            ZelHashMapClear(&m->lirRequests);
            --s->lirCount;
        }
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                               m->firPending ? "Session %p: Got Intra, stopping FIR for source %lu"
                                             : "Session %p: Got Intra, no FIR pending for source %lu",
                               (void*)s, (unsigned long)ssrc);
        // The count must be corrected before the flag is cleared, since it depends on the flag.
        s->firCount -= m->firPending ? 1 : 0;
        m->firPending = ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Runs a NACK operation on a known source and keeps the member count right. */
template <typename Op>
static ZelBool WithNackState_(ZelRtcpSession* s, uint32_t ssrc, Op op)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    ZelBool ok = ZEL_FALSE;
    if (m != NULL)
    {
        // The operation may start or end the need for NACKs, and comparing before and after covers
        // both. It runs under the lock and must not change the count itself. An unknown source
        // gives false without running it.
        ZelBool before = ZelRtcpSessionHasPacketsToNack_(m);
        ok = op(m);
        s->nackMemberCount += (uint32_t)ZelRtcpSessionHasPacketsToNack_(m) - (uint32_t)before;
    }
    return ok;
}

ZelBool ZelRtcpSessionSetNackWindow(ZelRtcpSession* s, uint32_t ssrc, uint32_t window)
{
    if (s->profile != 2)
        return ZEL_FALSE;
    // The window can't be set ahead of time: the source must already be a remote member, or this
    // returns false.
    return WithNackState_(s, ssrc, [&](ZelRtcpRemoteMember* m) { return ZelRtcpRemoteMemberSetNackWindow(m, window); });
}

// Requests a packet by hand, in addition to the losses found on reception. It does not start the
// feedback timer; that happens with the next received RTP packet or after the next regular report.
ZelBool ZelRtcpSessionSendNack(ZelRtcpSession* s, uint32_t ssrc, uint16_t seq)
{
    return WithNackState_(s, ssrc,
                          [&](ZelRtcpRemoteMember* m)
                          {
                              ZEL_RTP_NACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                                                "Session %p: Sending NACKs for source %lu packet %d",
                                                (void*)s, (unsigned long)ssrc, (int)seq);
                              return m->nackEnabled && ZelNackTrackerSendNack(&m->nackTracker, seq);
                          });
}

ZelBool ZelRtcpSessionIsNackPending(ZelRtcpSession* s, uint32_t ssrc, uint16_t seq)
{
    return WithNackState_(s, ssrc, [&](ZelRtcpRemoteMember* m) {
        return m->nackEnabled && ZelNackTrackerIsNackPending(&m->nackTracker, seq);
    });
}

/* True with a note when the source has nothing to NACK, so the clear operations can stop there. */
static ZelBool NoActiveNacks_(ZelRtcpSession* s, const ZelRtcpRemoteMember* m)
{
    if (ZelRtcpSessionHasPacketsToNack_(m))
        return ZEL_FALSE;
    ZEL_RTP_NACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: No active NACKs for source %lu", (void*)s,
                      (unsigned long)m->ssrc);
    return ZEL_TRUE;
}

// Call this when a missing packet has arrived. Having nothing to clear counts as success, but an
// unknown source gives false.
ZelBool ZelRtcpSessionClearNack(ZelRtcpSession* s, uint32_t ssrc, uint16_t seq)
{
    return WithNackState_(s, ssrc,
                          [&](ZelRtcpRemoteMember* m)
                          {
                              if (NoActiveNacks_(s, m))
                                  return ZEL_TRUE;
                              ZEL_RTP_NACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                                                "Session %p: Clearing NACKs for source %lu packet %d",
                                                (void*)s, (unsigned long)ssrc, (int)seq);
                              return ZelNackTrackerClearNack(&m->nackTracker, seq);
                          });
}

ZelBool ZelRtcpSessionClearFeedback(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    if (m != NULL)
    {
        // Drops the FIR, NACK and LIR requests and corrects their counts; a SHOW stays pending.
        // The return value does not matter here, as the caller asked for the drop and needs no
        // notice.
        GiveUpFeedback_(s, m);
        // GiveUpFeedback_ resets the tracker only when packets were outstanding. This also clears
        // the history of one that has nothing to request.
        if (m->nackEnabled)
            ZelNackTrackerReset(&m->nackTracker);
    }
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionSetSourceFeedback(ZelRtcpSession* s, uint32_t, uint32_t)
{
    ZelMutexHold hold(s->lock);
    return ZEL_FALSE;
}

uint32_t ZelRtcpSessionGetSourceValue(ZelRtcpSession* s, uint32_t)
{
    ZelMutexHold hold(s->lock);
    return 0;
}

/* A source not active in per-source feedback gives its stored value, which nothing here sets. */
uint32_t ZelRtcpSessionGetSourceRate(ZelRtcpSession* s, uint32_t)
{
    ZelMutexHold hold(s->lock);
    return 0;
}

// Replaces the parameters of a SHOW and repeats it until acknowledged. The number goes up with
// each call, so an ACK for the earlier parameters no longer matches and can't end the new request.
ZelBool ZelRtcpSessionSendShow(ZelRtcpSession* s, uint32_t ssrc, const ZelVector<ZelRtcpShowParameter>* parameters)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = GetOrAddRemoteMember_(s, ssrc, 0);
    ZelBool ok = m != NULL && ZelVectorAssign(&m->showParameters, parameters) != NULL;
    if (ok)
    {
        ++m->showSeq;
        s->showCount += m->showPending ? 0 : 1;
        m->showPending = ZEL_TRUE;
        ok = ArmFeedback_(s);
    }
    return ok;
}

// Asks for an intra frame of a single layer. Requests are kept by layer in the member, so several
// layers of one source can be pending together.
ZelBool ZelRtcpSessionSendLir(ZelRtcpSession* s, uint32_t ssrc, uint32_t layer, uint8_t payloadType,
                              const ZelString* description)
{
    if (s->profile != 2)
        return ZEL_FALSE;
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = GetOrAddRemoteMember_(s, ssrc, 0);
    ZelBool ok = m != NULL;
    if (ok && ZelLogIsEnabled(ZEL_LOGLEVEL_DEBUG, ZelRtcpFeedbackGetLogCategory()))
    {
        char state[320];
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                               "Session %p: sending LIR (idx %u, pt %u) for source %lu, %s, nextFeedback=%lld.%09ld",
                               (void*)s, (unsigned)layer, (unsigned)payloadType, (unsigned long)ssrc,
                               FeedbackState_(s, state, sizeof state), ZEL_SEC_(s->nextFeedbackTime),
                               ZEL_NSEC_(s->nextFeedbackTime));
    }
    // The pending FIR already covers each layer. The caller gets false and nothing is noted.
    if (ok && m->firPending)
    {
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG, "Session %p: Not sending LIR (idx %u) when FIR pending for source %lu",
                               (void*)s, (unsigned)layer, (unsigned long)ssrc);
        ok = ZEL_FALSE;
    }
    if (ok)
    {
        // Read before the insert, because lirCount counts sources and not layers. Requests for
        // layers 1 and 2 of one source raise it from 0 to 1 and leave it there.
        ZelBool wasEmpty = ZelHashMapEmpty(&m->lirRequests);
        ++m->requestSeq;
        ZelHashMapNode<uint32_t, ZelRtcpLirEntry>* node = ZelHashMapFind(&m->lirRequests, &layer);
        // A repeated request for a layer gets only a new number; payload type and description stay
        // those of the first.
        if (node != ZelHashMapEnd(&m->lirRequests))
            node->element.value.sequenceNumber = m->requestSeq;
        else
        {
            ZelHashMapEntry<uint32_t, ZelRtcpLirEntry> entry = {layer,
                                                                {layer, m->requestSeq, payloadType, *description}};
            ok = ZelHashMapInsert(&m->lirRequests, &entry).first != NULL;
            // Takes the number back, as the request was not stored.
            if (!ok)
                --m->requestSeq;
        }
        s->lirCount += (ok && wasEmpty) ? 1 : 0;
        ok = ok && ArmFeedback_(s);
    }
    return ok;
}

ZelBool ZelRtcpSessionIsLirPending(ZelRtcpSession* s, uint32_t ssrc, uint32_t layer)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    ZelBool pending = m != NULL && ZelHashMapFind(&m->lirRequests, &layer) != ZelHashMapEnd(&m->lirRequests);
    return pending;
}

ZelBool ZelRtcpSessionClearLir(ZelRtcpSession* s, uint32_t ssrc, uint32_t layer)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    if (m != NULL)
    {
        ZelHashMapNode<uint32_t, ZelRtcpLirEntry>* node = ZelHashMapFind(&m->lirRequests, &layer);
        const ZelBool found = node != ZelHashMapEnd(&m->lirRequests);
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                               found ? "Session %p: Got Layer Intra, stopping LIR for source %lu layer %u"
                                     : "Session %p: Got Layer Intra, no LIR pending for source %lu layer %u",
                               (void*)s, (unsigned long)ssrc, (unsigned)layer);
        if (found)
        {
            ZelHashMapErase(&m->lirRequests, node);
            // Falls only when the last layer is gone: with layers 1 and 2 pending, clearing 1
            // leaves the count alone and clearing 2 lowers it.
            s->lirCount -= ZelHashMapEmpty(&m->lirRequests) ? 1 : 0;
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionClearAllLir(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    if (m != NULL)
    {
        const ZelBool any = !ZelHashMapEmpty(&m->lirRequests);
        ZEL_RTCP_FEEDBACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                               any ? "Session %p: Got All-Layer Intra, stopping all LIRs for source %lu"
                                   : "Session %p: Got All-Layer Intra, no LIRs pending for source %lu",
                               (void*)s, (unsigned long)ssrc);
        if (any)
        {
            ZelHashMapClear(&m->lirRequests);
            // One source, one step, however many layers were pending. The test of any keeps the
            // count from wrapping below 0 when there were none.
            --s->lirCount;
        }
    }
    return ZEL_TRUE;
}

// The range includes first and excludes end.
ZelBool ZelRtcpSessionClearNacks(ZelRtcpSession* s, uint32_t ssrc, uint16_t first, uint16_t end)
{
    return WithNackState_(s, ssrc,
                          [&](ZelRtcpRemoteMember* m)
                          {
                              if (NoActiveNacks_(s, m))
                                  return ZEL_TRUE;
                              ZEL_RTP_NACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                                                "Session %p: Clearing NACKs for source %lu packets [%d-%d)",
                                                (void*)s, (unsigned long)ssrc, (int)first, (int)end);
                              return ZelNackTrackerClearNacks(&m->nackTracker, first, end);
                          });
}

// For when earlier packets are no longer wanted, such as after the receiver has moved on to end.
ZelBool ZelRtcpSessionClearNacksBefore(ZelRtcpSession* s, uint32_t ssrc, uint16_t end)
{
    return WithNackState_(s, ssrc,
                          [&](ZelRtcpRemoteMember* m)
                          {
                              if (NoActiveNacks_(s, m))
                                  return ZEL_TRUE;
                              ZEL_RTP_NACK_LOG_(ZEL_LOGLEVEL_DEBUG,
                                                "Session %p: Clearing NACKs for source %lu packets before %d",
                                                (void*)s, (unsigned long)ssrc, (int)end);
                              return ZelNackTrackerClearNacksBefore(&m->nackTracker, end);
                          });
}

uint32_t ZelRtcpSessionGetNackCount(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    const ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    uint32_t count = m != NULL && m->nackEnabled ? m->nackTracker.nacksSent : 0;
    return count;
}

// Uses the NACK tracker's figure when NACK is enabled for the source and otherwise the one kept by
// the member. An unknown source gives 0, which can't be told from a source without loss.
uint32_t ZelRtcpSessionGetLossFraction(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    const ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    uint32_t loss = m == NULL        ? 0
                    : m->nackEnabled ? ZelNackTrackerGetLossFraction(&m->nackTracker)
                                     : m->lossFraction;
    return loss;
}

ZelBool ZelRtcpSessionHasPendingLirs(ZelRtcpSession* s, uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    const ZelRtcpRemoteMember* m = ZelRtcpSessionFindRemoteMember(s, ssrc);
    ZelBool pending = m != NULL && !ZelHashMapEmpty(&m->lirRequests);
    return pending;
}

// Stores which RTP and NTP timestamps belong together, along with the session time of that
// pairing. The three must come from one moment, so they are set under one hold of the lock.
void ZelRtcpSessionSetLocalMemberTimestamps(ZelRtcpSession* s, uint32_t ssrc, uint32_t rtpTimestamp,
                                            uint64_t ntpTimestamp)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpLocalMember* member = GetOrAddLocalMember_(s, ssrc);
    if (member != NULL)
    {
        member->recentTime = ZelRtcpClockNow(s->clock);
        member->recentNtp = ntpTimestamp;
        member->recentRtp = rtpTimestamp;
    }
}

ZelBool ZelRtcpSessionGetLocalMemberSdesItem(ZelRtcpSession* s, uint32_t ssrc, uint32_t type, ZelString* text)
{
    ZelMutexHold hold(s->lock);
    const ZelRtcpLocalMember* member = ZelRtcpSessionFindLocalMember(s, ssrc);
    const char* item = member == NULL ? NULL : ZelRtcpLocalMemberGetSdesItem(member, type);
    ZelBool ok = item != NULL && ZelStringAssignCStr(text, item) != NULL;
    return ok;
}

// Shared by the two getters below, which differ only in the search function. That function asserts
// the lock, so the lock is taken before the call. An unknown member gives 0.
template <typename Member>
static uint32_t SampleRateOf_(ZelRtcpSession* s, Member* (*find)(ZelRtcpSession*, uint32_t), uint32_t ssrc)
{
    ZelMutexHold hold(s->lock);
    const Member* member = find(s, ssrc);
    uint32_t rate = member == NULL ? 0 : member->sampleRate;
    return rate;
}

uint32_t ZelRtcpSessionGetLocalMemberSampleRate(ZelRtcpSession* s, uint32_t ssrc)
{
    return SampleRateOf_(s, ZelRtcpSessionFindLocalMember, ssrc);
}

uint32_t ZelRtcpSessionGetRemoteMemberSampleRate(ZelRtcpSession* s, uint32_t ssrc)
{
    return SampleRateOf_(s, ZelRtcpSessionFindRemoteMember, ssrc);
}

// Unlike an SDES item, an extension does not create the member. Once set, it makes
// BuildOtherSenderReports include an RR for this member even when it sends nothing.
ZelBool ZelRtcpSessionSetLocalMemberReportExtension(ZelRtcpSession* s, uint32_t ssrc, const ZelString* extension,
                                                    ZelBool append)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpLocalMember* member = ZelRtcpSessionFindLocalMember(s, ssrc);
    ZelBool ok = member != NULL && ZelRtcpLocalMemberSetReportExtension(member, extension, append);
    return ok;
}

ZelBool ZelRtcpSessionSetLocalMemberReportExtensionBytes(ZelRtcpSession* s, uint32_t ssrc, const void* bytes,
                                                         uint32_t length, ZelBool append)
{
    ZelMutexHold hold(s->lock);
    ZelRtcpLocalMember* member = ZelRtcpSessionFindLocalMember(s, ssrc);
    ZelBool ok = member != NULL && ZelRtcpLocalMemberSetReportExtensionBytes(member, bytes, length, append);
    return ok;
}

// Sends ready-made compounds as they are: no splitting at the datagram limit, no prefix, no check
// that the session runs, and no effect on the average size. One that can't be written is skipped
// and makes the result false, while the rest still go out.
ZelBool ZelRtcpSessionSendPackets(ZelRtcpSession* s, const ZelVector<ZelRtcpPacket>* packets)
{
    ZelMutexHold hold(s->lock);
    ZelBool ok = ZEL_TRUE;
    for (const ZelRtcpPacket* p = packets->begin; p != packets->end; ++p)
    {
        if (ZelRtcpPacketWrite(p, &s->networkPacket))
            s->sendPacket(s, &s->networkPacket);
        else
            ok = ZEL_FALSE;
    }
    hold.Release();
    return ok;
}
