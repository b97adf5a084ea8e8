/*
 * Estimates the bandwidth of one media session from both ends. For incoming packets it feeds loss,
 * jitter and delay trackers, and after a warm-up runs the receiver algorithm from time to time and
 * passes the result to a callback. For incoming feedback it works out the round trip and a new
 * send rate, which the send path reads through the getters. One lock guards the state that both
 * directions share, and the callback runs after it is released. Construction must succeed before
 * any other call, and destruction comes when no thread uses the object any more.
 */
#include "Zel/Ice/ZelAba.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Ice/ZelRtpExtensionHeader.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"
#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "Zel/Rtp/ZelRtcpFeedback.h"
#include "Zel/Rtp/ZelRtcpPacket.h"

#include <string.h>

// Times here are in nanoseconds, while the fields exchanged with the peer are in microseconds,
// hence the factors of 1000 further down.
#define MS_ 1000000LL
#define SECOND_ 1000000000LL
#define DEFAULT_RATE_ 100000000u
// The largest 24-bit number. It wraps the session sequence and also serves as the longest
// believable round trip, 16777215 µs or about 16.8 seconds.
#define SEQ_MASK_ 0xFFFFFFu

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_Aba);
}

static ZelTime MonotonicClock_(void*)
{
    return ZelTimeGetCurrentMonotonicTime();
}

// Call with the lock held, because ZelAbaSetClock replaces the clock and its context as a pair.
static ZelTime Now_(const ZelAba* aba)
{
    return aba->clock(aba->clockContext);
}

// Takes no lock: the constructor calls it before the lock exists, and ZelAbaReset holds the lock
// already. The switches, feedback mode, clock and callback are left alone, so they survive a
// reset. warmUp at 1 with startTime at 0 means that no packet has been counted yet.
static void ResetFields_(ZelAba* aba)
{
    aba->sendRate = ZEL_ABA_RATE_UNSET;
    aba->receiveRate = ZEL_ABA_RATE_UNSET;
    aba->lastFeedbackTime = 0;
    aba->peerLossRate = 0;
    aba->peerDelayDifference = 0;
    aba->roundTripTime = 0;
    aba->sessionSendCounter = 0;
    aba->haveReceiveRate = 0;
    aba->haveFeedback = 0;
    aba->transit = 0;
    aba->jitter = 0;
    aba->startTime = 0;
    aba->warmUp = 1;
}

ZelAba* ZelAbaConstruct(ZelAba* aba, ZelAbaFeedbackCallback callback, const char* name, void* context,
                        ZelAllocator* allocator)
{
    // Fields not set below start at zero through this, among them trustReceiverRate, clockContext
    // and startBitRateValid.
    memset(static_cast<void*>(aba), 0, sizeof(*aba));
    aba->allocator = allocator;
    aba->callback = callback;
    aba->context = context;
    aba->clock = MonotonicClock_;
    aba->sendEnabled = 1;
    aba->receiveEnabled = 1;
    aba->feedbackMode = 1;
    ResetFields_(aba);
    ZelAbaAlgorithmConstruct(&aba->receiverAlgorithm);
    ZelAbaAlgorithmConstruct(&aba->senderAlgorithm);
    ZelLossEventTrackerConstruct(&aba->lossTracker);
    if (ZelStringConstructCStr(&aba->name, name != NULL ? name : "", allocator) == NULL)
    {
        // There is no name to print yet, so the message identifies the object by its address.
        ZEL_LOG(1, Category_(), "ABA %p: no memory for the name", (void*)aba);
        return NULL;
    }
    if (ZelDelayDiffTrackerConstruct(&aba->delayTracker, allocator) == NULL)
    {
        ZEL_LOG(1, Category_(), "[%s]: ABA delay tracker construction failed", ZelStringCStr(&aba->name));
        ZelStringDestruct(&aba->name);
        return NULL;
    }
    if (ZelMutexConstruct(&aba->lock) == NULL)
    {
        ZEL_LOG(1, Category_(), "[%s]: ABA lock construction failed", ZelStringCStr(&aba->name));
        ZelDelayDiffTrackerDestruct(&aba->delayTracker);
        ZelStringDestruct(&aba->name);
        return NULL;
    }
    return aba;
}

void ZelAbaDestruct(ZelAba* aba)
{
    ZelMutexDestruct(&aba->lock);
    ZelDelayDiffTrackerDestruct(&aba->delayTracker);
    ZelLossEventTrackerDestruct(&aba->lossTracker);
    ZelStringDestruct(&aba->name);
}

// Everything is cleared under one lock, so no packet meets fresh fields with old trackers. The
// warm-up starts over as well, and with it at least a second without outgoing feedback.
void ZelAbaReset(ZelAba* aba)
{
    ZelMutexLock(&aba->lock);
    ResetFields_(aba);
    ZelAbaAlgorithmReset(&aba->receiverAlgorithm);
    ZelAbaAlgorithmReset(&aba->senderAlgorithm);
    ZelDelayDiffTrackerReset(&aba->delayTracker);
    ZelLossEventTrackerReset(&aba->lossTracker);
    ZelMutexUnlock(&aba->lock);
}

// NULL brings back the monotonic clock. startTime and lastFeedbackTime are not converted to the
// new clock, so set it before packets arrive or reset afterwards.
void ZelAbaSetClock(ZelAba* aba, ZelAbaClock clock, void* clockContext)
{
    ZelMutexLock(&aba->lock);
    aba->clock = clock != NULL ? clock : MonotonicClock_;
    aba->clockContext = clockContext;
    ZelMutexUnlock(&aba->lock);
}

void ZelAbaSetThresholds(ZelAba* aba, uint32_t algorithmLevel, uint32_t trackerLevel)
{
    ZelMutexLock(&aba->lock);
    ZelAbaAlgorithmSetThresholds(&aba->receiverAlgorithm, algorithmLevel);
    ZelAbaAlgorithmSetThresholds(&aba->senderAlgorithm, algorithmLevel);
    ZelDelayDiffTrackerSetThresholds(&aba->delayTracker, trackerLevel);
    ZelMutexUnlock(&aba->lock);
}

// field must belong to aba, whose lock protects the write.
static void SetByte_(ZelAba* aba, uint8_t* field, ZelBool value)
{
    ZelMutexLock(&aba->lock);
    *field = value ? 1 : 0;
    ZelMutexUnlock(&aba->lock);
}

void ZelAbaSetSendEnabled(ZelAba* aba, ZelBool enabled)
{
    SetByte_(aba, &aba->sendEnabled, enabled);
}

// While this is off, packets still reach the loss tracker, but the delay tracker, the warm-up and
// outgoing feedback stand still.
void ZelAbaSetReceiveEnabled(ZelAba* aba, ZelBool enabled)
{
    SetByte_(aba, &aba->receiveEnabled, enabled);
}

void ZelAbaSetTrustReceiverRate(ZelAba* aba, ZelBool trust)
{
    SetByte_(aba, &aba->trustReceiverRate, trust);
}

void ZelAbaSetFeedbackMode(ZelAba* aba, uint32_t mode)
{
    ZelMutexLock(&aba->lock);
    aba->feedbackMode = mode;
    ZelMutexUnlock(&aba->lock);
}

static void UpdateJitter_(ZelAba* aba, ZelTime arrivalTime, uint32_t sendTime)
{
    // The two clocks need not agree. Their constant offset sits in each transit value and cancels
    // when two are subtracted, also across a 32-bit wrap.
    int32_t transit = (int32_t)((uint32_t)(arrivalTime / 1000) - sendTime);
    // The caller sets startTime only after this call, so the first packet lands here: it has no
    // earlier transit to compare with and just stores its own.
    if (aba->warmUp && aba->startTime == 0)
    {
        aba->transit = transit;
        return;
    }
    int32_t d = (int32_t)((uint32_t)transit - (uint32_t)aba->transit);
    aba->transit = transit;
    // Negating as unsigned also works for the lowest 32-bit value, which has no positive signed
    // counterpart.
    uint32_t magnitude = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
    // jitter holds 16 times the average, so a sixteenth can be taken off with a shift. From 0, a
    // difference of 160 gives 160, read as 10; a second one gives 160 + 160 - 10 = 310, read as
    // 19.
    aba->jitter += magnitude - ((aba->jitter + 8) >> 4);
}

void ZelAbaRtpPacketReceived(ZelAba* aba, const ZelRtpExtensionTfrc* tfrc, const ZelRtpExtensionSessionSeq* sessionSeq,
                             ZelTime arrivalTime, uint32_t measuredRate, const ZelRtpHeader* packet, uint32_t,
                             uint32_t sourceType)
{
    if (tfrc == NULL)
        return;
    uint32_t rtt = tfrc->rtt;
    uint32_t sendTime = tfrc->sendTime;
    ZelTime rttNs = (ZelTime)rtt * 1000;

    ZelMutexLock(&aba->lock);
    ZelTime now = Now_(aba);
    ZelBool newLossEvent = ZEL_FALSE;
    // Loss and jitter come before the checks that may return early, so they also see packets that
    // lead to no feedback.
    if (sessionSeq != NULL)
        ZelLossEventTrackerUpdate(&aba->lossTracker, sessionSeq->value, rtt, arrivalTime, &newLossEvent);
    UpdateJitter_(aba, arrivalTime, sendTime);
    if (!aba->receiveEnabled)
    {
        ZelMutexUnlock(&aba->lock);
        return;
    }
    if (aba->warmUp)
    {
        // startTime at 0 marks the first packet. The warm-up ends with the first packet that comes
        // a second or more later.
        if (aba->startTime == 0)
            aba->startTime = now;
        else if (now - aba->startTime >= SECOND_)
            aba->warmUp = 0;
    }
    const char* name = ZelStringCStr(&aba->name);
    // Runs during the warm-up too, so that the averages have some history when the first feedback
    // is due.
    ZelDelayDiffTrackerCalculateDelayDiff(&aba->delayTracker, sendTime, name, arrivalTime, packet, sourceType, rttNs);
    ZelTime avgDD = ZelDelayDiffTrackerGetUseCapped(&aba->delayTracker)
                        ? ZelDelayDiffTrackerGetAvgCappedDelayDifference(&aba->delayTracker)
                        : ZelDelayDiffTrackerGetAvgDelayDifference(&aba->delayTracker);
    ZelTime avgArrivalDiff = ZelDelayDiffTrackerGetAvgArrivalDifference(&aba->delayTracker);
    // One round trip between messages, but at most half a second: 80 ms stays 80 ms and 900 ms
    // becomes 500 ms.
    ZelTime interval = rttNs < 500 * MS_ ? rttNs : 500 * MS_;
    if (aba->warmUp)
    {
        ZelMutexUnlock(&aba->lock);
        return;
    }
    // A new loss event is reported at once. Without one, the packet only leads to feedback when
    // more than the interval has passed.
    if (!newLossEvent)
    {
        ZelTime elapsed = now - aba->lastFeedbackTime;
        if (elapsed < 0)
            elapsed = 0;
        if (elapsed <= interval)
        {
            ZelMutexUnlock(&aba->lock);
            return;
        }
    }
    uint32_t lossRate = ZelLossEventTrackerGetLossEventRate(&aba->lossTracker);
    if (aba->receiveRate == ZEL_ABA_RATE_UNSET)
        aba->receiveRate = DEFAULT_RATE_;
    uint32_t oldRate = aba->haveReceiveRate ? aba->receiveRate : DEFAULT_RATE_;
    aba->lastFeedbackTime = now;
    uint32_t newRate = 0;
    // If the algorithm reaches no decision, the earlier rate stays and the feedback still goes out
    // with it.
    if (ZelAbaAlgorithmCalculateBandwidth(&aba->receiverAlgorithm, measuredRate, oldRate, name, &newRate, NULL,
                                          arrivalTime, 0, avgDD, avgArrivalDiff, lossRate))
        aba->receiveRate = newRate;
    aba->haveReceiveRate = 1;
    // These are copied while locked, so the callback can run without the lock and may call back
    // into this object.
    uint32_t receiveRate = aba->receiveRate;
    uint32_t feedbackMode = aba->feedbackMode;
    ZelAbaFeedbackCallback callback = aba->callback;
    void* context = aba->context;
    ZelMutexUnlock(&aba->lock);

    // Below 1000 ns the value becomes 0 µs in the message, and ZelAbaFeedbackReceived makes no use
    // of feedback with a zero arrival difference for its rate.
    if (avgArrivalDiff < 1000)
        ZEL_LOG(1, Category_(), "The arrivalDifference is < 1 us (%lld ns) in the feedback message being sent",
                (long long)avgArrivalDiff);
    if (callback != NULL)
        callback(context, sendTime, 0, measuredRate, lossRate, receiveRate, (int32_t)(avgDD / 1000),
                 (int32_t)(avgArrivalDiff / 1000), feedbackMode);
}

/* 32-bit microsecond arithmetic: the echoed time is the sender's clock cut to 32 bits. */
static uint32_t RoundTrip_(ZelTime now, uint32_t echoed, uint32_t hold)
{
    // With a clock of 5000000 µs, an echo of 4900000 and a hold of 20000, the round trip is 80000
    // µs. A result below zero wraps to a huge number and is returned as 0, like any other beyond
    // the limit.
    uint32_t rtt = (uint32_t)(now / 1000) - echoed - hold;
    return rtt > SEQ_MASK_ ? 0 : rtt;
}

ZelBool ZelAbaFeedbackReceived(ZelAba* aba, const ZelRtcpPsfb* feedback)
{
    if (feedback->packetType != ZEL_RTCP_PSFB || feedback->fmt != ZEL_RTCP_PSFB_AFB ||
        feedback->afb.kind != ZEL_RTCP_AFB_KIND_ABAFB)
    {
        ZEL_LOG(1, Category_(), "[%s]: not an ABA feedback message", ZelStringCStr(&aba->name));
        return ZEL_FALSE;
    }
    const ZelRtcpPsfbAfbAbafb* f = &feedback->afb.abafb;
    uint32_t hold = ZelRtcpPsfbAfbAbafbGetDelay(feedback);

    ZelMutexLock(&aba->lock);
    ZelTime now = Now_(aba);
    const char* name = ZelStringCStr(&aba->name);
    // The unset mark must not reach the algorithm as if it were a previous rate.
    if (aba->sendRate == ZEL_ABA_RATE_UNSET)
        aba->sendRate = DEFAULT_RATE_;
    aba->roundTripTime = RoundTrip_(now, f->timestamp, hold);
    uint32_t previous = aba->sendRate;
    aba->peerLossRate = f->loss;
    aba->peerDelayDifference = f->averageDelayDifference;
    // Round trip, peer loss and peer delay are already stored at this point. Only the rate and
    // haveFeedback stay as they were, and the message still counts as handled.
    if (f->averageArrivalDifference == 0)
    {
        ZelMutexUnlock(&aba->lock);
        ZEL_LOG(1, Category_(), "The average_arrival_difference is zero; not using the ABA feedback");
        return ZEL_TRUE;
    }
    uint32_t newRate = 0;
    // The peer's microseconds are widened before the multiplication, since 3000000 µs in
    // nanoseconds no longer fits a signed 32-bit number.
    ZelBool decided = ZelAbaAlgorithmCalculateBandwidth(
        &aba->senderAlgorithm, f->rate, previous, name, &newRate, "sender", now, 0,
        (ZelTime)f->averageDelayDifference * 1000, (ZelTime)f->averageArrivalDifference * 1000, f->loss);
    aba->haveFeedback = 1;
    if (decided)
        ZEL_LOG(4, Category_(),
                "[%s]: ABA recL delDif %d us, arrDf %u us, rec rate %u, recABA rate %u, plocal ABArate %u, local "
                "ABArate %u (unchng)",
                name, f->averageDelayDifference, f->averageArrivalDifference, f->rate, f->abaRate, previous, newRate);
    else
        ZEL_LOG(4, Category_(),
                "[%s]: ABA rec0 delDif %d us, arrDf %u us, rec rate %u, recvABA rate %u  plocal ABArate %u  local "
                "ABArate %u (unchng)",
                name, f->averageDelayDifference, f->averageArrivalDifference, f->rate, f->abaRate, previous,
                aba->sendRate);
    // A trusted peer's rate wins even over a decision made here. Without trust and without a
    // decision, the old rate stays. The logging above has to come first because it prints that old
    // rate.
    if (aba->trustReceiverRate)
        aba->sendRate = f->abaRate;
    else if (decided)
        aba->sendRate = newRate;
    ZelMutexUnlock(&aba->lock);
    return ZEL_TRUE;
}

ZelBool ZelAbaOldFeedbackReceived(ZelAba* aba, const ZelRtcpRtpfb* oldFeedback)
{
    if (oldFeedback->fmt != ZEL_RTCP_RTPFB_OLD_ABAFB)
    {
        ZEL_LOG(1, Category_(), "[%s]: not an old ABA feedback message", ZelStringCStr(&aba->name));
        return ZEL_FALSE;
    }
    const ZelRtcpRtpfbOldAbafb* f = &oldFeedback->oldAbafb;
    uint32_t hold = ZelRtcpRtpfbOldAbafbGetDelay(oldFeedback);
    ZelMutexLock(&aba->lock);
    aba->roundTripTime = RoundTrip_(Now_(aba), f->timestamp, hold);
    ZEL_LOG(4, Category_(), "[%s]: Old ABA Feedback received with bandwidth %u", ZelStringCStr(&aba->name), f->rate);
    // Taken over directly: neither the sender algorithm nor trustReceiverRate has a say for the
    // old format.
    aba->sendRate = f->rate;
    /* The old format carries the rate itself: without this its owner would never use it. */
    aba->haveFeedback = 1;
    ZelMutexUnlock(&aba->lock);
    return ZEL_TRUE;
}

// Returns 0 until feedback has arrived, and also when the last measurement was out of range.
uint32_t ZelAbaGetRoundTripTime(ZelAba* aba)
{
    ZelMutexLock(&aba->lock);
    uint32_t rtt = aba->roundTripTime;
    ZelMutexUnlock(&aba->lock);
    return rtt;
}

uint32_t ZelAbaNextSessionSequence_(ZelAba* aba)
{
    ZelMutexLock(&aba->lock);
    // Counts up before use, so the first number after a reset is 1, and 16777215 is followed by 0.
    aba->sessionSendCounter = (aba->sessionSendCounter + 1) & SEQ_MASK_;
    uint32_t value = aba->sessionSendCounter;
    ZelMutexUnlock(&aba->lock);
    return value;
}

uint32_t ZelAbaGetSendRate(ZelAba* aba)
{
    ZelMutexLock(&aba->lock);
    uint32_t rate = !aba->sendEnabled ? ZEL_ABA_RATE_UNSET
                                      : (aba->sendRate == ZEL_ABA_RATE_UNSET ? DEFAULT_RATE_ : aba->sendRate);
    ZelMutexUnlock(&aba->lock);
    return rate;
}

uint32_t ZelAbaGetReceiveRate(ZelAba* aba)
{
    ZelMutexLock(&aba->lock);
    uint32_t rate = aba->receiveRate == ZEL_ABA_RATE_UNSET ? DEFAULT_RATE_ : aba->receiveRate;
    ZelMutexUnlock(&aba->lock);
    return rate;
}

uint32_t ZelAbaGetJitter(ZelAba* aba)
{
    ZelMutexLock(&aba->lock);
    // Removes the factor of 16 that UpdateJitter_ keeps in the field.
    uint32_t jitter = aba->jitter >> 4;
    ZelMutexUnlock(&aba->lock);
    return jitter;
}
