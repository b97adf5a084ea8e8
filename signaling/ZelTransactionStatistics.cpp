/*
 * Counts the traffic with one remote and keeps the smoothed round-trip estimate from which
 * retransmission timeouts are derived. Valid response samples feed the average and deviation, and
 * the timeout calculation reads them. Asking for the timeout of a resend also doubles the stored
 * average, so that call changes state and must be made once per send. Nothing here takes a lock.
 */
#include "signaling/ZelTransactionStatistics.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelRandom.h"
#include "signaling/ZelSignaling.h"

#include <string.h>

#define ZEL_MS_ (1000LL * 1000)
// One minute in nanoseconds, the ceiling for the doubling of the average.
#define ZEL_MAX_RTT_ (60LL * 1000 * ZEL_MS_)

ZelTransactionStatistics* ZelTransactionStatisticsConstruct(ZelTransactionStatistics* statistics)
{
    memset(statistics, 0, sizeof(*statistics));
    return statistics;
}

// Three sends of one item, with counts 1, 2 and 3, leave first at 1, resent at 1 and resends at 2.
static void CountSend_(uint32_t* first, uint32_t* resent, uint32_t* resends, uint32_t sendCount)
{
    if (sendCount == 1)
    {
        ++*first;
        return;
    }
    ++*resends;
    if (sendCount == 2)
        ++*resent;
}

void ZelTransactionStatisticsCountRequestSend(ZelTransactionStatistics* statistics, uint32_t sendCount)
{
    CountSend_(&statistics->requestsSent, &statistics->requestsResent, &statistics->requestResends, sendCount);
}

void ZelTransactionStatisticsCountResponseSend(ZelTransactionStatistics* statistics, uint32_t sendCount)
{
    CountSend_(&statistics->responsesSent, &statistics->responsesResent, &statistics->responseResends, sendCount);
}

void ZelTransactionStatisticsResponseReceived(ZelTransactionStatistics* statistics, ZelBool validSample,
                                              ZelTime roundTrip)
{
    ++statistics->responsesReceived;
    if (!validSample)
        return;
    // Neither the configured starting value nor a backoff sets initialized, so the first valid
    // sample replaces them outright. A first sample of 100 ms gives average 100 and deviation 50.
    if (!statistics->initialized)
    {
        statistics->rttAverage = roundTrip;
        statistics->rttDeviation = roundTrip / 2;
        statistics->initialized = 1;
    }
    else
    {
        statistics->rttAverage = (7 * statistics->rttAverage + roundTrip) / 8;
        // The difference is taken from the average just updated. After 100 and 50, a sample of 180
        // ms gives average 110, difference 70 and deviation 52.5.
        ZelTime difference = statistics->rttAverage - roundTrip;
        if (difference < 0)
            difference = -difference;
        statistics->rttDeviation = (7 * statistics->rttDeviation + difference) / 8;
    }
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelProtocolStackGetRttLogCategory(), "Round-trip time %d ms. avg=%d, dev=%d",
            (int)(roundTrip / ZEL_MS_), (int)(statistics->rttAverage / ZEL_MS_),
            (int)(statistics->rttDeviation / ZEL_MS_));
}

ZelTime ZelTransactionStatisticsGetRetransTimeout(ZelTransactionStatistics* statistics,
                                                  const ZelProtocolStackConfig* config, ZelBool firstSend)
{
    int category = ZelProtocolStackGetRttLogCategory();
    // Zero means that there is no estimate yet; initialized stays clear, so this value only serves
    // until a sample arrives.
    if (statistics->rttAverage == 0)
    {
        statistics->rttAverage = config->initialRoundTrip;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "RTT estimate initialized to %d ms",
                (int)(statistics->rttAverage / ZEL_MS_));
    }
    ZelTime base = statistics->rttAverage;
    if (!firstSend)
    {
        ZelTime old = statistics->rttAverage;
        // The bumped value is stored, so successive resends keep backing off: 100 ms, 200 ms, 400
        // ms, up to the ceiling.
        ZelTime bumped = old > ZEL_MAX_RTT_ / 2 ? ZEL_MAX_RTT_ : 2 * old;
        statistics->rttAverage = bumped;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Retrans timeout expired. Bumping RTT estimate to %d ms",
                (int)(bumped / ZEL_MS_));
        uint8_t r = 0;
        ZelRandomGetBytes(&r, 1);
        // A random byte spreads the base between the old average (0) and the bumped one (255), so
        // that peers that lost packets together do not resend together.
        base = old + (bumped - old) * r / 255;
    }
    // Average 100 ms and deviation 50 ms give 300 ms before the configured limits are applied.
    ZelTime timeout = base + 4 * statistics->rttDeviation;
    if (timeout > config->maxRetransTimeout)
        timeout = config->maxRetransTimeout;
    else if (timeout < config->minRetransTimeout)
        timeout = config->minRetransTimeout;
    ZEL_LOG(ZEL_LOGLEVEL_INFO, category, "Retrans timeout = %d ms", (int)(timeout / ZEL_MS_));
    return timeout;
}
