#ifndef ZEL_RTP_ZELNACKTRACKER_H
#define ZEL_RTP_ZELNACKTRACKER_H

#include "Zel/Os/ZelVector.h"

union ZelRtcpSubpacket;

/* Slot states of the window ring. */
enum
{
    ZEL_NACK_SLOT_UNKNOWN = 0,
    ZEL_NACK_SLOT_RECEIVED = 1,
    ZEL_NACK_SLOT_WANTED = 2,
    ZEL_NACK_SLOT_REQUESTED = 3,
};

/* The last N sequence numbers of one remote source: which arrived, which are wanted again and
   which of those were already asked for. Numbers compare in 16-bit serial arithmetic. */
typedef struct ZelNackTracker
{
    ZelVector<uint32_t> slots; /* indexed by extended sequence number modulo N */
    uint32_t outstanding;      /* slots wanted or requested */
    uint32_t received;         /* slots received */
    uint32_t nacksSent;
    uint16_t earliest; /* first number the loss fraction covers */
    uint16_t latest;
    ZelBool started;
    ZelBool earliestValid;
    /* `latest` counted across wraps, so that a window over the wrap keeps consecutive slots
       whether or not N divides 65536. */
    uint64_t extendedLatest;
} ZelNackTracker;

/* A window of 0 is refused: it means tracking off, which the member decides. */
ZelNackTracker* ZelNackTrackerConstruct(ZelNackTracker* tracker, uint32_t n, ZelAllocator* allocator);
ZelNackTracker* ZelNackTrackerConstructCopy(ZelNackTracker* tracker, const ZelNackTracker* source);
ZelNackTracker* ZelNackTrackerAssign(ZelNackTracker* tracker, const ZelNackTracker* source);
void ZelNackTrackerDestruct(ZelNackTracker* tracker);
void ZelNackTrackerReset(ZelNackTracker* tracker);
ZelBool ZelNackTrackerResize(ZelNackTracker* tracker, uint32_t n);

ZelBool ZelNackTrackerPacketReceived(ZelNackTracker* tracker, uint16_t seq);
ZelBool ZelNackTrackerSendNack(ZelNackTracker* tracker, uint16_t seq);
ZelBool ZelNackTrackerIsNackPending(const ZelNackTracker* tracker, uint16_t seq);
ZelBool ZelNackTrackerClearNack(ZelNackTracker* tracker, uint16_t seq);
ZelBool ZelNackTrackerClearNacks(ZelNackTracker* tracker, uint16_t first, uint16_t end);
ZelBool ZelNackTrackerClearNacksBefore(ZelNackTracker* tracker, uint16_t end);
/* One generic NACK per run of wanted numbers that fits PID and BLP, in window order. */
ZelBool ZelNackTrackerAppendNackPackets(ZelNackTracker* tracker, uint32_t senderSsrc, uint32_t mediaSsrc,
                                        ZelVector<ZelRtcpSubpacket>* feedback);
/* 0.32 fixed point, saturated. */
uint32_t ZelNackTrackerGetLossFraction(const ZelNackTracker* tracker);

ZelBool ZelNackTrackerIsBefore(uint16_t a, uint16_t b);
uint32_t ZelNackTrackerGetSize(const ZelNackTracker* tracker);
uint16_t ZelNackTrackerGetWindowStart(const ZelNackTracker* tracker);
ZelBool ZelNackTrackerIsInWindow(const ZelNackTracker* tracker, uint16_t seq);
ZelBool ZelNackTrackerIsNotTooOld(const ZelNackTracker* tracker, uint16_t seq);
uint32_t ZelNackTrackerGetIndex(const ZelNackTracker* tracker, uint16_t seq);
ZelBool ZelNackTrackerIsNackState(uint32_t state);
/* Moves `latest` forward to a later number, clearing the slots that leave the window. */
void ZelNackTrackerAdvance(ZelNackTracker* tracker, uint16_t seq);

#endif
