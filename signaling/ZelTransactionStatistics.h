#ifndef SIGNALING_ZELTRANSACTIONSTATISTICS_H
#define SIGNALING_ZELTRANSACTIONSTATISTICS_H

#include "signaling/ZelProtocolStackConfig.h"

/* Counters of one remote and the round-trip estimator behind its retransmission timeouts. The
   owner serialises every call. */
typedef struct ZelTransactionStatistics
{
    uint32_t connections;
    uint32_t connectionFailures;
    uint32_t requestsSent;
    uint32_t requestsResent;
    uint32_t requestResends;
    uint32_t requestSendFailures;
    uint32_t responsesReceived;
    uint32_t requestsTimedOut;
    ZelTime rttAverage;
    ZelTime rttDeviation;
    uint8_t initialized;
    uint32_t requestsReceived;
    uint32_t responsesSent;
    uint32_t responsesResent;
    uint32_t responseResends;
    uint32_t responseSendFailures;
    uint32_t responsesAcked;
    uint32_t responsesTimedOut;
    uint32_t requestsIgnored;
    uint32_t requestsNotAnswered;
} ZelTransactionStatistics;

ZelTransactionStatistics* ZelTransactionStatisticsConstruct(ZelTransactionStatistics* statistics);

/* A send count of 1 is a first send; any other a resend, and 2 also counts the item as resent. */
void ZelTransactionStatisticsCountRequestSend(ZelTransactionStatistics* statistics, uint32_t sendCount);
void ZelTransactionStatisticsCountResponseSend(ZelTransactionStatistics* statistics, uint32_t sendCount);

/* An invalid sample (the request went out more than once) only counts the response. */
void ZelTransactionStatisticsResponseReceived(ZelTransactionStatistics* statistics, ZelBool validSample,
                                              ZelTime roundTrip);
/* The timeout of a request send that may be followed by a resend; a later send backs the
   estimate off first. */
ZelTime ZelTransactionStatisticsGetRetransTimeout(ZelTransactionStatistics* statistics,
                                                  const ZelProtocolStackConfig* config, ZelBool firstSend);

#endif
