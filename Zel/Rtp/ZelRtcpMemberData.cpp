/*
 * Keeps the per-source state behind RTCP reports: a local member turns sent RTP into SR, RR and
 * SDES content, and a remote member turns received RTP into report blocks. Sending RTP pairs an
 * NTP time and an RTP timestamp with a clock reading; later SRs and round-trip times extrapolate
 * from that pairing. Receiving RTP moves sequence and jitter counters, which filling a report
 * block reads and then marks as reported, so populating is not a pure read. Functions that can
 * fail return NULL or ZEL_FALSE, and the copying ones copy owned members before plain fields.
 */
#include "Zel/Rtp/ZelRtcpMemberData.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Rtp/ZelRtp.h"

#include <inttypes.h>
#include <string.h>

// Level 4 has to match the ZelLogIsEnabled(4, ...) tests below, which keep the formatting of
// arguments from running when the log is off.
#define ZEL_MEMBER_DEBUG_(...)                                                                               \
    ZelLogPrintf(4, ZelRtcpGetLogCategory(), __FILE__, __LINE__, __func__, __VA_ARGS__)

static const int64_t kNanos_ = 1000000000;
static const uint64_t kNtpTo1970Seconds_ = 2208988800ull;
// One past anything a 16-bit sequence number can reach, so no packet compares equal to it and a
// reset member has no pending jump.
static const uint32_t kNoBadSeq_ = 65537;

// A NULL clock means monotonic time. Stored times are only ever subtracted from a later reading,
// so they make sense only against the same clock.
ZelTime ZelRtcpClockNow(ZelRtcpClock clock)
{
    return clock != NULL ? clock() : ZelTimeGetCurrentMonotonicTime();
}

/* elapsed · 2^32 / 10^9, exact and without overflow however long ago the association was. */
static uint64_t NanosToNtp_(int64_t elapsed)
{
    uint64_t e = (uint64_t)elapsed;
    // The remainder is below 10^9, so shifting it by 32 stays under 2^62. For 1.5 s the seconds
    // give 1 << 32 and the remainder 0x80000000, together 0x180000000.
    return ((e / kNanos_) << 32) + ((e % kNanos_) << 32) / kNanos_;
}

/* rate · elapsed / 10^9 without overflowing on long calls. */
static int64_t NanosToUnits_(int64_t elapsed, uint32_t rate)
{
    // Whole seconds and the remainder are scaled apart, so the second product stays under 2^62 for
    // any 32-bit rate. 2.5 s at 8000 gives 16000 + 4000 = 20000.
    return elapsed / kNanos_ * rate + elapsed % kNanos_ * rate / kNanos_;
}

/* ntp · 10^9 / 2^32 rounded down, for either sign. */
static int64_t NtpToNanos_(int64_t ntp)
{
    // The shift takes the seconds toward minus infinity and the low word is then always a positive
    // fraction. Minus half a second, -2^31, splits into -1 and 0x80000000, giving -10^9 + 5 · 10^8
    // = -5 · 10^8.
    return (ntp >> 32) * kNanos_ + (int64_t)(((uint64_t)ntp & 0xFFFFFFFFull) * kNanos_ >> 32);
}

// The description is the only owned member and is built first, so on failure there is nothing for
// the caller to destruct.
ZelRtcpLirEntry* ZelRtcpLirEntryConstructCopy(ZelRtcpLirEntry* entry, const ZelRtcpLirEntry* source)
{
    if (ZelStringConstructCopy(&entry->description, &source->description) == NULL)
        return NULL;
    entry->layerIndex = source->layerIndex;
    entry->sequenceNumber = source->sequenceNumber;
    entry->payloadType = source->payloadType;
    return entry;
}

// The string is assigned before the numbers; if that fails, the numbers still hold their old
// values.
ZelRtcpLirEntry* ZelRtcpLirEntryAssign(ZelRtcpLirEntry* entry, const ZelRtcpLirEntry* source)
{
    if (ZelStringAssign(&entry->description, &source->description) == NULL)
        return NULL;
    entry->layerIndex = source->layerIndex;
    entry->sequenceNumber = source->sequenceNumber;
    entry->payloadType = source->payloadType;
    return entry;
}

void ZelRtcpLirEntryDestruct(ZelRtcpLirEntry* entry)
{
    ZelStringDestruct(&entry->description);
}

// The new member has no NTP/RTP pairing: recentTime at ZEL_TIME_INFINITE is the mark for that, and
// recentNtp and recentRtp mean nothing as a pair until it changes.
ZelRtcpLocalMember* ZelRtcpLocalMemberConstruct(ZelRtcpLocalMember* member, uint32_t ssrc,
                                                ZelAllocator* allocator)
{
    ZelVectorConstructDefault(&member->sdesItems, allocator);
    if (ZelStringConstructDefault(&member->byeReason, allocator) == NULL)
        return NULL;
    if (ZelStringConstructDefault(&member->reportExtension, allocator) == NULL)
    {
        ZelStringDestruct(&member->byeReason);
        return NULL;
    }
    member->ssrc = ssrc;
    member->sampleRate = 0;
    member->packetCount = 0;
    member->octetCount = 0;
    member->recentNtp = 0;
    member->recentRtp = 0;
    member->recentTime = ZEL_TIME_INFINITE;
    member->clock = NULL;
    member->isSender = ZEL_FALSE;
    member->isLeaving = ZEL_FALSE;
    return member;
}

ZelRtcpLocalMember* ZelRtcpLocalMemberConstructCopy(ZelRtcpLocalMember* member,
                                                    const ZelRtcpLocalMember* source)
{
    // Assign and Destruct both need constructed members, so the copy starts as an empty member on
    // the source's allocator and is then assigned.
    if (ZelRtcpLocalMemberConstruct(member, source->ssrc, source->byeReason.allocator) == NULL)
        return NULL;
    if (ZelRtcpLocalMemberAssign(member, source) == NULL)
    {
        ZelRtcpLocalMemberDestruct(member);
        return NULL;
    }
    return member;
}

ZelRtcpLocalMember* ZelRtcpLocalMemberAssign(ZelRtcpLocalMember* member, const ZelRtcpLocalMember* source)
{
    if (member == source)
        return member;
    // Owned members go first. A failure here can leave some of them already replaced, while the
    // counters and the timestamp pairing are still the old ones.
    if (ZelVectorAssign(&member->sdesItems, &source->sdesItems) == NULL ||
        ZelStringAssign(&member->byeReason, &source->byeReason) == NULL ||
        ZelStringAssign(&member->reportExtension, &source->reportExtension) == NULL)
        return NULL;
    member->ssrc = source->ssrc;
    member->sampleRate = source->sampleRate;
    member->packetCount = source->packetCount;
    member->octetCount = source->octetCount;
    member->recentNtp = source->recentNtp;
    member->recentRtp = source->recentRtp;
    member->recentTime = source->recentTime;
    member->clock = source->clock;
    member->isSender = source->isSender;
    member->isLeaving = source->isLeaving;
    return member;
}

void ZelRtcpLocalMemberDestruct(ZelRtcpLocalMember* member)
{
    ZelVectorDestruct(&member->sdesItems);
    ZelStringDestruct(&member->byeReason);
    ZelStringDestruct(&member->reportExtension);
}

// Counts one sent packet and, when the caller knows its wall time, renews the pairing that SRs
// extrapolate from. Passing a sampleRate of 0 keeps the rate already known.
ZelBool ZelRtcpLocalMemberUpdateFromRtp(ZelRtcpLocalMember* member, const ZelRtpHeader* header,
                                        const ZelDataBuffer* payload, uint32_t payloadSize, ZelTime wallTime,
                                        uint32_t sampleRate)
{
    (void)payload;
    if (sampleRate != 0)
        member->sampleRate = sampleRate;
    // A zero rate is only logged and the packet still counts. Until a rate is given, the RTP
    // timestamp of an SR then stays at recentRtp, because the elapsed time scales to 0 units.
    if (member->sampleRate == 0)
        ZelLogPrintf(1, ZelRtpGetLogCategory(), "Zel/Rtp/ZelRtcpMemberDataInline", __LINE__, __func__,
                     "Sending RTP for a packet with sample rate 0");
    if (wallTime != ZEL_TIME_INFINITE)
    {
        // Converts wall time in nanoseconds since 1970 to 32.32 NTP. For 1.5 s, seconds is 1 and
        // fraction is 0x80000000, so the upper word becomes 2208988801. The cast to 32 bits lets
        // the seconds wrap as the NTP format does.
        int64_t seconds = wallTime / kNanos_;
        uint64_t fraction = ((uint64_t)(wallTime - seconds * kNanos_) << 32) / kNanos_;
        // The clock reading, the RTP timestamp and the NTP time must describe the same packet, so
        // the three are replaced together.
        member->recentTime = ZelRtcpClockNow(member->clock);
        member->recentRtp = header->timestamp;
        member->recentNtp = ((uint64_t)(uint32_t)(seconds + kNtpTo1970Seconds_) << 32) | (uint32_t)fraction;
    }
    else if (member->recentTime == ZEL_TIME_INFINITE)
        member->recentRtp = header->timestamp;
    member->packetCount++;
    member->octetCount += payloadSize;
    // Makes the next SR possible; PopulateSr clears it again.
    member->isSender = ZEL_TRUE;
    return ZEL_TRUE;
}

static const char* FormatNtp_(uint64_t ntp, char* buffer, size_t size)
{
    // The low word of the NTP value, its fraction, comes first in the structure and the seconds
    // second.
    ZelNtpTimestamp split = {(uint32_t)ntp, (uint32_t)(ntp >> 32)};
    ZelTimeFields fields;
    // An empty string on failure keeps the result valid for a %s argument. On success the text
    // lives in the caller's buffer, so two times in one log call need two buffers.
    if (ZelTimeFieldsSetFromWallLocal(&fields, ZelNtpToWallTime(split)) == NULL ||
        ZelTimeFieldsFormat(&fields, buffer, size) == NULL)
        return "";
    return buffer;
}

// Moves the pending extension into a report. It is cleared only after the copy worked, so a
// failure keeps it for the next try and a success sends it once, in whichever SR or RR comes
// first. RTCP counts in 32-bit words, hence the multiple of 4.
static ZelBool TakeExtension_(ZelRtcpLocalMember* member, ZelString* target)
{
    if (ZelStringLength(&member->reportExtension) % 4 != 0 ||
        ZelStringAssign(target, &member->reportExtension) == NULL)
        return ZEL_FALSE;
    ZelStringClear(&member->reportExtension);
    return ZEL_TRUE;
}

ZelBool ZelRtcpLocalMemberPopulateSr(ZelRtcpLocalMember* member, ZelRtcpSr* sr)
{
    // No RTP was sent since the last successful SR, so there is nothing for a sender report to
    // say; sr is left untouched.
    if (!member->isSender)
        return ZEL_FALSE;
    sr->ssrc = member->ssrc;
    sr->packetCount = member->packetCount;
    sr->octetCount = member->octetCount;
    if (member->recentTime == ZEL_TIME_INFINITE)
    {
        // With no pairing the NTP field is 0, the value RTCP uses when no wall clock time is
        // available.
        sr->ntpTimestamp = 0;
        sr->rtpTimestamp = member->recentRtp;
        ZEL_MEMBER_DEBUG_("Sending SR for source %lu: never associated timestamps.  NTP=%llu, RTP=%lu.",
                          (unsigned long)member->ssrc, 0ull, (unsigned long)sr->rtpTimestamp);
    }
    else
    {
        // Both timestamps are moved forward by the same elapsed time so that they name one
        // instant. 20 ms after the pairing at a rate of 8000, the RTP timestamp grows by 160. The
        // additions wrap at 64 and 32 bits, which is how the wire fields count.
        int64_t elapsed = ZelRtcpClockNow(member->clock) - member->recentTime;
        uint64_t ntpDelta = NanosToNtp_(elapsed);
        uint32_t rtpDelta = (uint32_t)NanosToUnits_(elapsed, member->sampleRate);
        sr->ntpTimestamp = member->recentNtp + ntpDelta;
        sr->rtpTimestamp = member->recentRtp + rtpDelta;
        if (ZelLogIsEnabled(4, ZelRtcpGetLogCategory()))
        {
            char srText[32], recentText[32];
            ZelNtpTimestamp srNtp = {(uint32_t)sr->ntpTimestamp, (uint32_t)(sr->ntpTimestamp >> 32)};
            ZelNtpTimestamp recentNtp = {(uint32_t)member->recentNtp, (uint32_t)(member->recentNtp >> 32)};
            ZEL_MEMBER_DEBUG_(
                "Sending SR for source %lu, NTP=%llu [%lld / \"%s\"], RTP=%lu, recent NTP=%llu [%lld / "
                "\"%s\"], recent RTP=%lu, elapsed = %lld.%09ld, ntpDelta=%llu / %lx:%08lx, rtpDelta=%lu, "
                "sampleRate=%lu",
                (unsigned long)member->ssrc, (unsigned long long)sr->ntpTimestamp,
                (long long)ZelNtpToWallTime(srNtp), FormatNtp_(sr->ntpTimestamp, srText, sizeof(srText)),
                (unsigned long)sr->rtpTimestamp, (unsigned long long)member->recentNtp,
                (long long)ZelNtpToWallTime(recentNtp),
                FormatNtp_(member->recentNtp, recentText, sizeof(recentText)),
                (unsigned long)member->recentRtp, (long long)(elapsed / kNanos_), (long)(elapsed % kNanos_),
                (unsigned long long)ntpDelta, (unsigned long)(ntpDelta >> 32),
                (unsigned long)(uint32_t)ntpDelta, (unsigned long)rtpDelta,
                (unsigned long)member->sampleRate);
        }
    }
    // By now the numeric fields of sr are filled, but a failure returns before isSender is
    // cleared, so the member still counts as a sender and the SR can be tried again.
    if (!TakeExtension_(member, &sr->extension))
        return ZEL_FALSE;
    member->isSender = ZEL_FALSE;
    return ZEL_TRUE;
}

// Neither tests nor clears isSender, so filling an RR does not use up a due SR. It does take the
// pending extension.
ZelBool ZelRtcpLocalMemberPopulateRr(ZelRtcpLocalMember* member, ZelRtcpRr* rr)
{
    rr->ssrc = member->ssrc;
    return TakeExtension_(member, &rr->extension);
}

ZelBool ZelRtcpLocalMemberPopulateSdesChunk(const ZelRtcpLocalMember* member, ZelRtcpSdesChunk* chunk)
{
    // A member without SDES items gives no chunk. The SSRC is written only once the items are
    // copied.
    if (ZelVectorSize(&member->sdesItems) == 0 || ZelVectorAssign(&chunk->items, &member->sdesItems) == NULL)
        return ZEL_FALSE;
    chunk->ssrc = member->ssrc;
    return ZEL_TRUE;
}

// Returns the first match, or NULL. The pointer leads into the vector itself, so it must not be
// used after items are added or erased.
static ZelRtcpSdesItem* FindItem_(const ZelRtcpLocalMember* member, uint32_t type)
{
    for (ZelRtcpSdesItem* item = member->sdesItems.begin; item != member->sdesItems.end; ++item)
        if (item->type == type)
            return item;
    return NULL;
}

ZelBool ZelRtcpLocalMemberPopulateMinimalSdesChunk(const ZelRtcpLocalMember* member, ZelRtcpSdesChunk* chunk)
{
    // The CNAME is the one SDES item that RTCP requires, so without it there is no minimal chunk
    // and the passed one stays as it was.
    const ZelRtcpSdesItem* cname = FindItem_(member, ZEL_RTCP_SDES_CNAME);
    if (cname == NULL)
        return ZEL_FALSE;
    ZelVectorClear(&chunk->items);
    if (!ZelVectorPushBack(&chunk->items, cname))
        return ZEL_FALSE;
    chunk->ssrc = member->ssrc;
    return ZEL_TRUE;
}

// The text belongs to the member and holds only until that item is changed or removed. NULL means
// there is no such item.
const char* ZelRtcpLocalMemberGetSdesItem(const ZelRtcpLocalMember* member, uint32_t type)
{
    const ZelRtcpSdesItem* item = FindItem_(member, type);
    return item != NULL ? ZelStringCStr(&item->value) : NULL;
}

// Adds, replaces or removes the item of a type, keeping at most one of each; NULL or empty text
// removes. *changed is written only on success and tells whether the stored items differ from
// before.
ZelBool ZelRtcpLocalMemberSetSdesItem(ZelRtcpLocalMember* member, uint32_t type, const char* text,
                                      ZelBool* changed)
{
    size_t length = text != NULL ? strlen(text) : 0;
    // The length of an SDES item is a single octet on the wire, so 255 bytes is the limit.
    if (length > 255)
        return ZEL_FALSE;
    ZelRtcpSdesItem* item = FindItem_(member, type);
    ZelBool result = ZEL_FALSE;
    // Handling empty text first also means that the comparison in the next branch never sees a
    // NULL text.
    if (item != NULL && length == 0)
    {
        ZelVectorErase(&member->sdesItems, item);
        result = ZEL_TRUE;
    }
    else if (item != NULL && !ZelStringEqualCStr(&item->value, text))
    {
        if (ZelStringAssignCStr(&item->value, text) == NULL)
            return ZEL_FALSE;
        result = ZEL_TRUE;
    }
    else if (item == NULL && length != 0)
    {
        ZelRtcpSdesItem added;
        added.type = type;
        if (ZelStringConstructCStr(&added.value, text, member->byeReason.allocator) == NULL)
            return ZEL_FALSE;
        ZelBool pushed = ZelVectorPushBack(&member->sdesItems, &added);
        // The local string is this function's to release, whether or not the push worked.
        ZelStringDestruct(&added.value);
        if (!pushed)
            return ZEL_FALSE;
        result = ZEL_TRUE;
    }
    if (changed != NULL)
        *changed = result;
    return ZEL_TRUE;
}

ZelBool ZelRtcpLocalMemberSetReportExtensionBytes(ZelRtcpLocalMember* member, const void* bytes,
                                                  uint32_t length, ZelBool append)
{
    // Each piece must be whole 32-bit words. As appending keeps that true for the sum, the length
    // test in TakeExtension_ holds for anything set here.
    if (length % 4 != 0)
        return ZEL_FALSE;
    if (append)
        return ZelStringAppendCStrLen(&member->reportExtension, (const char*)bytes, length) != NULL;
    return ZelStringAssignCStrLen(&member->reportExtension, (const char*)bytes, length) != NULL;
}

ZelBool ZelRtcpLocalMemberSetReportExtension(ZelRtcpLocalMember* member, const ZelString* extension,
                                             ZelBool append)
{
    return ZelRtcpLocalMemberSetReportExtensionBytes(member, extension->data, ZelStringLength(extension),
                                                     append);
}

int64_t ZelRtcpLocalMemberCalculateRoundTripTime(const ZelRtcpLocalMember* member, uint32_t lsr,
                                                 uint32_t dlsr)
{
    // A peer that has had no SR from this member sends zeros, as PopulateReportBlock does here,
    // and without a pairing there is no NTP time for now. ZEL_TIME_INFINITE stands for no
    // measurement.
    if (lsr == 0 || dlsr == 0 || member->recentTime == ZEL_TIME_INFINITE)
        return ZEL_TIME_INFINITE;
    // lsr holds only the middle 32 bits of an NTP time: 16 bits of seconds and 16 of fraction. The
    // missing upper seconds are borrowed from the recent NTP time.
    uint32_t recentSeconds = (uint32_t)(member->recentNtp >> 32);
    uint32_t seconds = (lsr >> 16) | (recentSeconds & 0xFFFF0000u);
    // The borrowed half is off by one when the low 16 bits of the seconds wrapped between the two
    // times, so the candidate nearest to recentSeconds is taken. With recentSeconds 0x00020001 and
    // 0xFFFF from lsr, the first guess 0x0002FFFF lies too far ahead and becomes 0x0001FFFF.
    if ((int32_t)(seconds - recentSeconds) >= 0x8000)
        seconds -= 0x10000;
    else if ((int32_t)(recentSeconds - seconds) > 0x8000)
        seconds += 0x10000;
    uint64_t lastSrFull = ((uint64_t)seconds << 32) | (uint32_t)(lsr << 16);
    // Now is extrapolated exactly as PopulateSr does it, so it is comparable with the NTP time the
    // peer echoes back.
    uint64_t nowNtp = member->recentNtp + NanosToNtp_(ZelRtcpClockNow(member->clock) - member->recentTime);
    // dlsr counts 1/65536 s; shifted by 16 it is in units of 2^-32 s like the other terms, so
    // 0x8000 becomes half a second. What is left after the peer's holding time is the time on the
    // way.
    int64_t rttNtp = (int64_t)(nowNtp - ((uint64_t)dlsr << 16) - lastSrFull);
    int64_t rtt = NtpToNanos_(rttNtp);
    if (ZelLogIsEnabled(4, ZelRtcpGetLogCategory()))
        ZEL_MEMBER_DEBUG_(
            "Calculated RTT for stream from member %p: lsr = %lx, dlsr = %lx, lastSrFull=%lx:%08lx, "
            "recentNtp=%lx:%08lx, nowNtp=%lx:%08lx, rttNtp=%lx:%08lx, rtt=%lld.%09ld",
            (const void*)member, (unsigned long)lsr, (unsigned long)dlsr, (unsigned long)(lastSrFull >> 32),
            (unsigned long)(uint32_t)lastSrFull, (unsigned long)recentSeconds,
            (unsigned long)(uint32_t)member->recentNtp, (unsigned long)(nowNtp >> 32),
            (unsigned long)(uint32_t)nowNtp, (unsigned long)((uint64_t)rttNtp >> 32),
            (unsigned long)(uint32_t)rttNtp, (long long)(rtt / kNanos_), (long)(rtt % kNanos_));
    return rtt;
}

// Starts counting at seq. received is 0 here and RtpReceived adds the current packet afterwards,
// so the first packet ends with one expected and one received. Transit and jitter are not part of
// the reset.
static void ResetSequence_(ZelRtcpRemoteMember* member, uint16_t seq)
{
    member->baseSeq = seq;
    member->maxSeq = seq;
    member->badSeq = kNoBadSeq_;
    member->cycles = 0;
    member->received = 0;
    member->expectedPrior = 0;
    member->receivedPrior = 0;
}

// nackTracker stays unconstructed: nackEnabled tells whether it exists, and the other functions
// must test it before touching the tracker.
ZelRtcpRemoteMember* ZelRtcpRemoteMemberConstruct(ZelRtcpRemoteMember* member, uint32_t ssrc,
                                                  uint32_t sampleRate, ZelAllocator* allocator)
{
    if (ZelStringConstructDefault(&member->cname, allocator) == NULL)
        return NULL;
    if (ZelHashMapConstruct(&member->lirRequests, ZelHashMapHashUint, 16, allocator, allocator) == NULL)
    {
        ZelStringDestruct(&member->cname);
        return NULL;
    }
    ZelVectorConstructDefault(&member->showParameters, allocator);
    member->ssrc = ssrc;
    member->sampleRate = sampleRate;
    member->lastSrNtp = 0;
    member->lastSrTime = ZEL_TIME_INFINITE;
    member->clock = NULL;
    // Origin for arrival times. Its value does not matter to the jitter, which uses only
    // differences between transits.
    member->arrivalBase = ZelRtcpClockNow(member->clock);
    member->rttEstimate = ZEL_TIME_INFINITE;
    ResetSequence_(member, 0);
    member->transit = 0;
    member->jitter = 0;
    member->nackEnabled = ZEL_FALSE;
    member->receivedSinceReport = ZEL_FALSE;
    member->firPending = ZEL_FALSE;
    member->requestSeq = 255;
    member->showPending = ZEL_FALSE;
    member->showSeq = 255;
    member->lossFraction = 0;
    return member;
}

/* Every field but the owned containers, which the caller has already copied. */
static void CopyPlainFields_(ZelRtcpRemoteMember* member, const ZelRtcpRemoteMember* source)
{
    // nackEnabled is not copied here, as Assign sets it along with the state of the tracker.
    member->ssrc = source->ssrc;
    member->sampleRate = source->sampleRate;
    member->lastSrNtp = source->lastSrNtp;
    member->lastSrTime = source->lastSrTime;
    member->arrivalBase = source->arrivalBase;
    member->rttEstimate = source->rttEstimate;
    member->cycles = source->cycles;
    member->baseSeq = source->baseSeq;
    member->badSeq = source->badSeq;
    member->received = source->received;
    member->expectedPrior = source->expectedPrior;
    member->receivedPrior = source->receivedPrior;
    member->transit = source->transit;
    member->jitter = source->jitter;
    member->maxSeq = source->maxSeq;
    member->receivedSinceReport = source->receivedSinceReport;
    member->firPending = source->firPending;
    member->requestSeq = source->requestSeq;
    member->showPending = source->showPending;
    member->showSeq = source->showSeq;
    member->lossFraction = source->lossFraction;
    member->clock = source->clock;
}

ZelRtcpRemoteMember* ZelRtcpRemoteMemberConstructCopy(ZelRtcpRemoteMember* member,
                                                      const ZelRtcpRemoteMember* source)
{
    if (ZelRtcpRemoteMemberConstruct(member, source->ssrc, source->sampleRate, source->cname.allocator) ==
        NULL)
        return NULL;
    if (ZelRtcpRemoteMemberAssign(member, source) == NULL)
    {
        ZelRtcpRemoteMemberDestruct(member);
        return NULL;
    }
    return member;
}

ZelRtcpRemoteMember* ZelRtcpRemoteMemberAssign(ZelRtcpRemoteMember* member, const ZelRtcpRemoteMember* source)
{
    if (member == source)
        return member;
    if (ZelStringAssign(&member->cname, &source->cname) == NULL ||
        ZelVectorAssign(&member->showParameters, &source->showParameters) == NULL ||
        ZelHashMapAssign(&member->lirRequests, &source->lirRequests) == NULL)
        return NULL;
    // The tracker exists only while nackEnabled is set, giving three cases that need work: assign
    // to an existing one, construct a copy where there was none, or destruct one the source lacks.
    // The member's flag changes only after that succeeded, so it matches the tracker even on
    // failure.
    if (source->nackEnabled)
    {
        if (member->nackEnabled
                ? ZelNackTrackerAssign(&member->nackTracker, &source->nackTracker) == NULL
                : ZelNackTrackerConstructCopy(&member->nackTracker, &source->nackTracker) == NULL)
            return NULL;
    }
    else if (member->nackEnabled)
        ZelNackTrackerDestruct(&member->nackTracker);
    member->nackEnabled = source->nackEnabled;
    CopyPlainFields_(member, source);
    return member;
}

void ZelRtcpRemoteMemberDestruct(ZelRtcpRemoteMember* member)
{
    if (member->nackEnabled)
        ZelNackTrackerDestruct(&member->nackTracker);
    // The flag goes with the tracker, so it never claims one that has been destructed.
    member->nackEnabled = ZEL_FALSE;
    ZelHashMapDestruct(&member->lirRequests);
    ZelVectorDestruct(&member->showParameters);
    ZelStringDestruct(&member->cname);
}

ZelBool ZelRtcpRemoteMemberInitSequence(ZelRtcpRemoteMember* member, uint16_t seq)
{
    ResetSequence_(member, seq);
    return ZEL_TRUE;
}

ZelBool ZelRtcpRemoteMemberRtpReceived(ZelRtcpRemoteMember* member, const ZelRtpHeader* header,
                                       const ZelDataBuffer* payload, uint32_t sampleRate)
{
    (void)payload;
    uint16_t seq = header->sequenceNumber;
    ZelBool initialising = ZEL_FALSE;
    // The very first packet sets the base. After a report has been filled, received is no longer 0
    // and counting continues.
    if (member->received == 0 && !member->receivedSinceReport)
    {
        ResetSequence_(member, seq);
        initialising = ZEL_TRUE;
    }
    // Distance ahead of the highest number, modulo 65536. Below 3000 it is a step forward,
    // possibly with a gap; above 65436 it is a packet up to 99 behind, which only gets counted;
    // between them it is a jump.
    uint16_t udelta = (uint16_t)(seq - member->maxSeq);
    if (udelta < 3000)
    {
        // A forward step to a smaller number means the 16 bits wrapped: after 65534, number 1 is 3
        // ahead and adds one cycle.
        if (seq < member->maxSeq)
            member->cycles += 65536;
        member->maxSeq = seq;
    }
    else if (udelta <= 65536 - 100)
    {
        // A jump is believed only when the next number follows it. With maxSeq 100, packet 5000
        // just sets badSeq to 5001; if 5001 then arrives, counting restarts there as if a new
        // stream had begun.
        if (seq == member->badSeq)
        {
            ResetSequence_(member, seq);
            initialising = ZEL_TRUE;
        }
        else
            member->badSeq = (seq + 1u) & 0xFFFFu;
    }
    // Duplicates and late packets count too, so received can exceed expected and the loss can come
    // out negative.
    member->received++;
    member->receivedSinceReport = ZEL_TRUE;
    if (sampleRate != 0)
        member->sampleRate = sampleRate;

    // Arrival in RTP units, after any new sample rate is stored so that it matches the units of
    // the header's timestamp.
    uint32_t arrival =
        (uint32_t)NanosToUnits_(ZelRtcpClockNow(member->clock) - member->arrivalBase, member->sampleRate);
    int32_t transit = (int32_t)(arrival - header->timestamp);
    // The difference is taken unsigned, so a wrap of either 32-bit clock does not show up as a
    // huge delay change.
    int32_t d = (int32_t)((uint32_t)transit - (uint32_t)member->transit);
    uint32_t magnitude = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
    member->transit = transit;
    // jitter is kept 16 times too large so that integer steps lose little. From 160, meaning 10
    // units, a change of 26 gives 160 + 26 - 10 = 176, meaning 11. A restarted sequence has no
    // earlier transit to compare with and is skipped.
    if (!initialising)
        member->jitter += magnitude - ((member->jitter + 8) >> 4);
    if (member->nackEnabled)
        ZelNackTrackerPacketReceived(&member->nackTracker, seq);
    return ZEL_TRUE;
}

void ZelRtcpReportBlockSetCumulativeLost(ZelRtcpReportBlock* block, int64_t lost)
{
    // The field is a signed 24-bit number, so the loss is held to its range and then stored as its
    // low 24 bits: -1 becomes 0xFFFFFF.
    if (lost < -8388608)
        lost = -8388608;
    else if (lost > 0x7FFFFF)
        lost = 0x7FFFFF;
    block->cumulativeLost = (int32_t)((uint32_t)lost & 0xFFFFFFu);
}

// Each call closes an interval: it stores the counts as the new prior values and clears
// receivedSinceReport, so a second call without new RTP returns ZEL_FALSE and leaves the block
// untouched.
ZelBool ZelRtcpRemoteMemberPopulateReportBlock(ZelRtcpRemoteMember* member, ZelRtcpReportBlock* block)
{
    if (!member->receivedSinceReport)
        return ZEL_FALSE;
    uint32_t extendedMax = member->cycles + member->maxSeq;
    uint32_t expected = extendedMax - member->baseSeq + 1;
    uint32_t expectedInterval = expected - member->expectedPrior;
    member->expectedPrior = expected;
    uint32_t receivedInterval = member->received - member->receivedPrior;
    member->receivedPrior = member->received;
    int64_t lostInterval = (int64_t)expectedInterval - (int64_t)receivedInterval;
    uint8_t fraction = 0;
    member->lossFraction = 0;
    // Only late or duplicate packets may have arrived, making expectedInterval 0, and extras can
    // push the loss below 1; both report no loss. With 50 expected and 45 received, the fraction
    // is 5 · 256 / 50 = 25.
    if (expectedInterval != 0 && lostInterval >= 1)
    {
        fraction = (uint8_t)(uint32_t)(((uint64_t)lostInterval << 8) / expectedInterval);
        // The same ratio in 1/2^32 for finer use than the 8-bit field; the cap keeps total loss
        // inside 32 bits.
        uint64_t wide = ((uint64_t)lostInterval << 32) / expectedInterval;
        member->lossFraction = wide > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)wide;
    }
    block->ssrc = member->ssrc;
    block->fractionLost = fraction;
    ZelRtcpReportBlockSetCumulativeLost(block, (int64_t)expected - (int64_t)member->received);
    block->highestSequence = extendedMax;
    block->jitter = member->jitter >> 4;
    if (member->lastSrTime == ZEL_TIME_INFINITE)
    {
        block->lastSr = 0;
        block->delaySinceLastSr = 0;
    }
    else
    {
        // The middle 32 bits of the SR's NTP time, the form CalculateRoundTripTime expects back,
        // and the delay since its arrival in 1/65536 s: 250 ms gives 16384.
        block->lastSr = (uint32_t)(member->lastSrNtp >> 16);
        block->delaySinceLastSr =
            (uint32_t)((ZelRtcpClockNow(member->clock) - member->lastSrTime) * 65536 / kNanos_);
    }
    member->receivedSinceReport = ZEL_FALSE;
    return ZEL_TRUE;
}

// Learning the first CNAME does not count as a change; only replacing a different one sets
// *changed. The old name goes to oldCname only if both pointers are given.
ZelBool ZelRtcpRemoteMemberSetCname(ZelRtcpRemoteMember* member, const char* text, ZelBool* changed,
                                    ZelString* oldCname)
{
    if (changed != NULL)
        *changed = ZEL_FALSE;
    if (ZelStringLength(&member->cname) == 0)
        return ZelStringAssignCStr(&member->cname, text) != NULL;
    if (ZelStringEqualCStr(&member->cname, text))
        return ZEL_TRUE;
    // The old name has to be saved before the assignment below overwrites it.
    if (changed != NULL && oldCname != NULL && ZelStringAssign(oldCname, &member->cname) == NULL)
        return ZEL_FALSE;
    if (ZelStringAssignCStr(&member->cname, text) == NULL)
        return ZEL_FALSE;
    if (changed != NULL)
        *changed = ZEL_TRUE;
    return ZEL_TRUE;
}

ZelBool ZelRtcpRemoteMemberUpdateRoundTripTime(ZelRtcpRemoteMember* member, int64_t sample)
{
    if (sample == ZEL_TIME_INFINITE)
        return ZEL_TRUE;
    // The estimate is stored times 8, so each sample weighs one eighth. A first sample of 80 ms
    // stores 640; a second of 160 gives 640 - 80 + 160 = 720, which reads as 90 ms.
    if (member->rttEstimate == ZEL_TIME_INFINITE)
        member->rttEstimate = 8 * sample;
    else
        member->rttEstimate = member->rttEstimate - member->rttEstimate / 8 + sample;
    if (ZelLogIsEnabled(4, ZelRtcpGetLogCategory()))
    {
        int64_t smoothed = member->rttEstimate / 8;
        ZEL_MEMBER_DEBUG_("Updating round-trip time for member %p: new = %lld.%09ld, est = %lld.%09ld",
                          (void*)member, (long long)(sample / kNanos_), (long)(sample % kNanos_),
                          (long long)(smoothed / kNanos_), (long)(smoothed % kNanos_));
    }
    return ZEL_TRUE;
}

// A window of 0 turns NACK tracking off and any other value turns it on or resizes it. The flag is
// set only after the tracker is constructed, so a failure leaves tracking off.
ZelBool ZelRtcpRemoteMemberSetNackWindow(ZelRtcpRemoteMember* member, uint32_t n)
{
    if (!member->nackEnabled)
    {
        if (n == 0)
            return ZEL_TRUE;
        if (ZelNackTrackerConstruct(&member->nackTracker, n, member->cname.allocator) == NULL)
            return ZEL_FALSE;
        member->nackEnabled = ZEL_TRUE;
        return ZEL_TRUE;
    }
    if (n != 0)
        return ZelNackTrackerResize(&member->nackTracker, n);
    ZelNackTrackerDestruct(&member->nackTracker);
    member->nackEnabled = ZEL_FALSE;
    return ZEL_TRUE;
}
