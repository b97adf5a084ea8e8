/*
 * Turns one averaged delay measurement per call into a new bit rate, a hold, or a raise. A call
 * first folds the measured bandwidth into a long-term average, then compares the delay difference
 * with three thresholds to pick its branch. The time and kind of the last decision are kept in the
 * struct, so a decision also limits what later calls may do for half a second. Construction sets
 * the thresholds before the reset, and the reset leaves them alone.
 */
#include "Zel/Ice/ZelAbaAlgorithm.h"

#include "Zel/Ice/ZelDelayDiffTracker.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelLog.h"

#include <string.h>

#define MS_ 1000000LL
#define SECOND_ 1000000000LL
#define MIN_ELAPSED_ 4882812LL
#define MIN_RATE_ 50000ULL
/* Delay differences beyond this are far outside any threshold; bounding them keeps products in range. */
#define DD_LIMIT_ (1LL << 52)

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_AbaAlgorithm);
}

static uint64_t Min_(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

static uint64_t Max_(uint64_t a, uint64_t b)
{
    return a > b ? a : b;
}

static uint32_t Rate_(uint64_t v)
{
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
}

ZelAbaAlgorithm* ZelAbaAlgorithmConstruct(ZelAbaAlgorithm* a)
{
    memset(a, 0, sizeof(*a));
    ZelAbaAlgorithmSetThresholds(a, 0);
    ZelAbaAlgorithmReset(a);
    return a;
}

void ZelAbaAlgorithmReset(ZelAbaAlgorithm* a)
{
    a->sampleCount = 0;
    a->lastDecisionTime = 0;
    a->lastWasClear = 0;
    a->longTermBandwidth = 0;
    a->lastDelayDifference = 0;
    a->probePercent = 110;
    a->lastClearRate = 0;
    a->rateMark = 20000000;
    a->probing = 1;
    a->lastSampleTime = 0;
}

void ZelAbaAlgorithmSetThresholds(ZelAbaAlgorithm* a, uint32_t level)
{
    ZelDelayThresholdsForLevel(level, &a->congestionThreshold, &a->clearThreshold, &a->drainThreshold);
}

// The first nine samples are halved into the average from zero: measuring 1000 gives 500, then
// 750. Later samples get weight 1/q with q covering about 20 seconds, so samples 100 ms apart
// weigh 1/200 each.
static void UpdateLongTerm_(ZelAbaAlgorithm* a, uint32_t measured, uint32_t oldRate, int64_t elapsed)
{
    a->sampleCount += 1;
    if (a->sampleCount < 10)
    {
        a->longTermBandwidth = (a->longTermBandwidth + (int64_t)measured) >> 1;
        return;
    }
    int64_t q = elapsed >= MIN_ELAPSED_ ? 20 * SECOND_ / elapsed : 4096;
    // A gap above 20 seconds would give q = 0 and a division by zero below; the floor of 2 lets a
    // late sample count for half.
    if (q < 2)
        q = 2;
    int64_t sample = a->lastWasClear ? (int64_t)Min_(oldRate, (uint64_t)measured * 120 / 100) : (int64_t)measured;
    a->longTermBandwidth = ((q - 1) * a->longTermBandwidth + q / 2 + sample) / q;
}

ZelBool ZelAbaAlgorithmCalculateBandwidth(ZelAbaAlgorithm* a, uint32_t measured, uint32_t oldRate, const char* name,
                                          uint32_t* newRate, const char* tag, ZelTime now, uint32_t,
                                          ZelTime avgDD, ZelTime avgArrivalDiff, uint32_t lossRate)
{
    uint32_t millionths = (uint32_t)(((uint64_t)lossRate * 1000000u) >> 32);
    uint32_t lossWhole = millionths >= 1000000u ? 1 : 0;
    uint32_t lossFraction = millionths >= 1000000u ? 0 : millionths;
    ZelBool tagged = tag != NULL && tag[0] != '\0';
    int32_t level = tagged ? 3 : 4;
    const char* space = tagged ? " " : "";
    if (!tagged)
        tag = "";
    if (name == NULL)
        name = "";

    // Subtracting as unsigned avoids signed overflow; a clock that stood still or went back is
    // replaced by the smallest interval.
    int64_t elapsed = (int64_t)((uint64_t)now - (uint64_t)a->lastSampleTime);
    if (elapsed <= 0)
        elapsed = MIN_ELAPSED_;
    UpdateLongTerm_(a, measured, oldRate, elapsed);
    a->lastSampleTime = now;
    a->lastDelayDifference = avgDD;
    if (avgArrivalDiff > SECOND_)
        avgArrivalDiff = SECOND_;
    avgDD = avgDD > DD_LIMIT_ ? DD_LIMIT_ : (avgDD < -DD_LIMIT_ ? -DD_LIMIT_ : avgDD);
    int64_t sinceDecision = (int64_t)((uint64_t)now - (uint64_t)a->lastDecisionTime);

    if (avgDD > a->congestionThreshold)
    {
        // Zero would divide by zero below; one second takes its place and leads to a small cut.
        if (avgArrivalDiff == 0)
        {
            ZEL_LOG(1, Category_(), "average_arrival_difference is zero!!! Error in the ABA feedback message.");
            avgArrivalDiff = SECOND_;
        }
        /* A negative quotient read as unsigned lands on the upper bound. */
        uint64_t percent = (uint64_t)(avgDD * 110 / avgArrivalDiff);
        // A delay difference of 30 ms over 200 ms gives 30 * 110 / 200 = 16 percent, so a base of
        // 1000000 bps becomes 840000.
        percent = percent < 5 ? 5 : (percent > 25 ? 25 : percent);
        if (oldRate < a->rateMark)
            a->rateMark = oldRate;
        uint64_t base = Min_(measured, oldRate);
        uint64_t rate = Max_(base - base * percent / 100, MIN_RATE_);
        // Repeated cuts wait 500 ms, but congestion right after a clear decision acts at once. The
        // rate mark above has been lowered even when this returns.
        if (sinceDecision <= 500 * MS_ && !a->lastWasClear)
            return ZEL_FALSE;
        *newRate = (uint32_t)rate;
        ZEL_LOG(level, Category_(),
                "[%s %s%s]: Congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss rate "
                "%u.%06u: new BW %u bps, bw lowered by %d percent",
                name, space, tag, a->sampleCount, (int)(avgDD / MS_), measured, oldRate, lossWhole, lossFraction,
                *newRate, (int)percent);
        a->lastDecisionTime = now;
        a->lastWasClear = 0;
        return ZEL_TRUE;
    }
    // With thresholds of 20, 10 and 10 ms, both 15 ms and -12 ms hold the rate, while 5 ms goes on
    // to the clear branch.
    if (avgDD >= a->clearThreshold || avgDD <= -a->drainThreshold)
        return ZEL_FALSE;

    if (a->longTermBandwidth < (int64_t)measured)
        a->longTermBandwidth = measured;
    a->lastClearRate = oldRate;
    if (oldRate > a->rateMark)
        a->rateMark = oldRate;
    if (sinceDecision <= 500 * MS_)
        return ZEL_FALSE;
    a->probing = (int64_t)oldRate + 10000 >= a->longTermBandwidth ? 1 : 0;
    uint64_t floor = Max_(measured, oldRate) + 10000;
    uint64_t rate;
    if (a->probing)
    {
        uint64_t probe = Max_(Min_((uint64_t)measured * a->probePercent / 100, (uint64_t)oldRate * a->probePercent / 100),
                              floor);
        // With measured and old rate both 1000000 and 110 percent, this gives 1100000. If only
        // 500000 was measured, the last bound keeps the rate at 1000000.
        rate = Min_(Min_((uint64_t)oldRate + 200000, probe), Max_(oldRate, ((uint64_t)measured * 120 + 50) / 100));
    }
    else
        rate = Max_((uint64_t)((int64_t)oldRate + (a->longTermBandwidth - (int64_t)oldRate) / 4), floor);
    *newRate = Rate_(rate);
    if (*newRate != oldRate)
        ZEL_LOG(level, Category_(),
                "[%s %s%s]: No congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss rate "
                "%u.%06u: new BW %u bps, avgLongTermBandwidth %d bps, %s ",
                name, space, tag, a->sampleCount, (int)(avgDD / MS_), measured, oldRate, lossWhole, lossFraction,
                *newRate, (int)a->longTermBandwidth, a->probing ? "probing" : "recovery");
    // Recorded even when the rate came out unchanged, so the 500 ms wait restarts.
    a->lastDecisionTime = now;
    a->lastWasClear = 1;
    return ZEL_TRUE;
}

int64_t ZelAbaAlgorithmGetLongTermBandwidth(const ZelAbaAlgorithm* a)
{
    return a->longTermBandwidth;
}

uint32_t ZelAbaAlgorithmGetRateMark(const ZelAbaAlgorithm* a)
{
    return a->rateMark;
}

uint32_t ZelAbaAlgorithmGetLastClearRate(const ZelAbaAlgorithm* a)
{
    return a->lastClearRate;
}

ZelTime ZelAbaAlgorithmGetDelayDifference(const ZelAbaAlgorithm* a)
{
    return a->lastDelayDifference;
}
