#ifndef ZEL_ICE_ZELLOSSEVENTTRACKER_H
#define ZEL_ICE_ZELLOSSEVENTTRACKER_H

#include "Zel/Os/ZelTypes.h"

/* Receiver-side loss measurement of TCP-Friendly Rate Control (RFC 5348 section 5) over the 24-bit
   session sequence numbers, with RFC 3550 received/expected counts over the same space. */

#define ZEL_LOSS_EVENT_RECENT 3
#define ZEL_LOSS_EVENT_INTERVALS 9

typedef struct ZelLossEventPacket
{
    uint32_t seq;
    ZelTime arrival;
    uint32_t rtt;  /* microseconds */
    uint8_t valid; /* 0: a gap that may still be filled */
} ZelLossEventPacket;

typedef struct ZelLossInterval
{
    uint32_t startSeq;
    uint32_t endSeq;
    ZelTime startTime;
} ZelLossInterval;

typedef struct ZelLossEventTracker
{
    ZelLossEventPacket recent[ZEL_LOSS_EVENT_RECENT];
    uint32_t numRecent;
    uint32_t latestIndex;
    ZelLossEventPacket beforeRecent;
    uint8_t haveBeforeRecent;
    ZelLossInterval intervals[ZEL_LOSS_EVENT_INTERVALS];
    uint32_t numIntervals;
    uint32_t currentInterval;
    uint32_t lossEventRtt;
    uint32_t maxSeq;
    uint64_t cycles;
    uint64_t baseSeq;
    uint64_t badSeq;
    uint64_t received;
} ZelLossEventTracker;

ZelLossEventTracker* ZelLossEventTrackerConstruct(ZelLossEventTracker* tracker);
void ZelLossEventTrackerDestruct(ZelLossEventTracker* tracker);
void ZelLossEventTrackerReset(ZelLossEventTracker* tracker);

/* rtt in microseconds, arrival in monotonic nanoseconds. */
void ZelLossEventTrackerUpdate(ZelLossEventTracker* tracker, uint32_t seq, uint32_t rtt, ZelTime arrival,
                               ZelBool* newLossEvent);
/* A fraction of 2^32; 0 before the first loss event, 0xFFFFFFFF for a rate of 1. */
uint32_t ZelLossEventTrackerGetLossEventRate(const ZelLossEventTracker* tracker);
uint64_t ZelLossEventTrackerGetReceived(const ZelLossEventTracker* tracker);
uint64_t ZelLossEventTrackerGetExpected(const ZelLossEventTracker* tracker);
/* k = 0 is the open interval. */
uint32_t ZelLossEventTrackerGetIntervalLength(const ZelLossEventTracker* tracker, uint32_t k);

uint32_t ZelSeq24Next(uint32_t s);
uint32_t ZelSeq24Previous(uint32_t s);
ZelBool ZelSeq24Before(uint32_t a, uint32_t b);
/* (b - a) mod 2^24 */
uint32_t ZelSeq24Distance(uint32_t a, uint32_t b);
/* The shorter way round. */
uint32_t ZelSeq24AbsDistance(uint32_t a, uint32_t b);

#endif
