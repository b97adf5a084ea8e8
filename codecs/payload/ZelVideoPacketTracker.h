#ifndef CODECS_PAYLOAD_ZELVIDEOPACKETTRACKER_H
#define CODECS_PAYLOAD_ZELVIDEOPACKETTRACKER_H

#include "Zel/Os/ZelAllocator.h"

/* Which missing packets of one received video stream deserve a retransmission request. A ring of
   entries over sequence numbers; every entry that was reported needed gets exactly one not-needed
   report when it leaves the missing states. The codec trackers build on these operations. */

typedef enum ZelVideoPacketState : uint32_t
{
    ZEL_VIDEO_PACKET_UNMENTIONED = 0,
    ZEL_VIDEO_PACKET_MISSING = 1,
    ZEL_VIDEO_PACKET_TENTATIVE_MISSING = 2,
    ZEL_VIDEO_PACKET_RECEIVED = 3,
    ZEL_VIDEO_PACKET_NOT_NEEDED = 4,
} ZelVideoPacketState;

/* Reasons of the not-needed report. */
typedef enum ZelVideoPacketReason : uint32_t
{
    ZEL_VIDEO_PACKET_REASON_UNMENTIONED = 0,
    ZEL_VIDEO_PACKET_REASON_MISSING = 1,
    ZEL_VIDEO_PACKET_REASON_TENTATIVE_MISSING = 2,
    ZEL_VIDEO_PACKET_REASON_RECEIVED = 3,
    ZEL_VIDEO_PACKET_REASON_NOT_NEEDED = 4,
    ZEL_VIDEO_PACKET_REASON_PURGED = 5,
    ZEL_VIDEO_PACKET_REASON_TENTATIVE_PURGED = 6,
    ZEL_VIDEO_PACKET_REASON_DESTRUCTED = 7,
} ZelVideoPacketReason;

const char* ZelVideoPacketReasonToString(uint32_t reason);

typedef struct ZelVideoPacketTracker ZelVideoPacketTracker;
typedef void (*ZelVideoPacketTrackerNeededCallback)(ZelVideoPacketTracker* tracker, uint16_t sequenceNumber);
typedef void (*ZelVideoPacketTrackerNotNeededCallback)(ZelVideoPacketTracker* tracker, uint16_t sequenceNumber,
                                                       uint32_t reason);

#define ZEL_VIDEO_PACKET_UNKNOWN_BOUND 255

typedef struct ZelVideoPacketTrackerEntry
{
    uint32_t state;
    uint16_t sequenceNumber;
    uint8_t deferredRequest; /* a request is due but not yet sent */
    uint8_t requested;       /* reported needed and not yet reported not needed */
    uint16_t pictureId;      /* H.264: IDR picture id; VP8: the picture id */
    uint8_t tl0PicIdx;
    uint8_t start;
    uint8_t end; /* end of the layer frame, or the marker */
    uint8_t temporalLayer;
    uint8_t dependencyId;
    uint8_t dq; /* dependency and quality of the packet */
    uint8_t qualityId;
    uint8_t hasExclusionList;
    uint8_t lowerBound; /* 255 unknown */
    uint8_t upperBound;
    uint8_t keyFrame;
    uint8_t reserved2[3];
} ZelVideoPacketTrackerEntry;

struct ZelVideoPacketTracker
{
    ZelVideoPacketTrackerEntry* entries;
    ZelVideoPacketTrackerNeededCallback neededCallback;
    ZelVideoPacketTrackerNotNeededCallback notNeededCallback;
    uint16_t watchedSequenceNumber;
    uint8_t watchArmed;
    uint8_t watchActive;
    uint8_t completed;
    uint8_t started; /* an entry has been stored since the last reset */
    uint8_t layerTablePresent; /* the codec tracker holds the stream's layer table */
    uint8_t sseiSequenceKnown;
    uint16_t lastSseiSequenceNumber;
    uint32_t newest;
    uint32_t lastCompleted;
    uint32_t size;
    void* owner;
    ZelAllocator* allocator;
};

ZelBool ZelVideoPacketTrackerInitialize(void);
int ZelVideoPacketTrackerGetLogCategory(void);

/* NULL for a size of 0 or above 32767, or without memory. */
ZelVideoPacketTracker* ZelVideoPacketTrackerConstruct(ZelVideoPacketTracker* tracker, uint32_t size,
                                                      ZelVideoPacketTrackerNeededCallback needed,
                                                      ZelVideoPacketTrackerNotNeededCallback notNeeded, void* owner,
                                                      ZelAllocator* allocator);
void ZelVideoPacketTrackerDestruct(ZelVideoPacketTracker* tracker);
/* With report, every outstanding request is withdrawn: purged (5, 6), or 7 when destructed. */
void ZelVideoPacketTrackerReset(ZelVideoPacketTracker* tracker, ZelBool report, ZelBool destructed);

/* Ring arithmetic. */
uint32_t ZelVideoPacketTrackerIndexAdd(const ZelVideoPacketTracker* tracker, uint32_t index, int32_t delta);
/* How far index lies after from, 0 .. size - 1. */
uint32_t ZelVideoPacketTrackerDistance(const ZelVideoPacketTracker* tracker, uint32_t from, uint32_t index);
uint16_t ZelVideoPacketTrackerGetSequenceNumber(const ZelVideoPacketTracker* tracker, uint32_t index);
/* The start of the window: the last completed entry, or the oldest one of the ring before any. */
uint32_t ZelVideoPacketTrackerGetWindowStart(const ZelVideoPacketTracker* tracker);
/* The state of a sequence number the ring still holds, up to the newest; unmentioned for any other. */
uint32_t ZelVideoPacketTrackerGetState(const ZelVideoPacketTracker* tracker, uint16_t sequenceNumber);

/* Every index passed over becomes missing with a deferred request; requests still open there from
   the previous round of the ring are withdrawn as purged. */
void ZelVideoPacketTrackerAdvance(ZelVideoPacketTracker* tracker, uint32_t newest);
/* From index - 1 back to the window start: tentative missing, requested now. */
void ZelVideoPacketTrackerMarkTentativeBefore(ZelVideoPacketTracker* tracker, uint32_t index);
/* Tentative-missing entries after index up to the newest become missing. */
void ZelVideoPacketTrackerConfirmMissingAfter(ZelVideoPacketTracker* tracker, uint32_t index);
/* Missing and tentative-missing entries from index - 1 back to the window start become not needed. */
void ZelVideoPacketTrackerAbandonBefore(ZelVideoPacketTracker* tracker, uint32_t index);
/* Two received packets of one picture that enclose a whole layer frame boundary: what lies between and
   was not received is not needed. */
void ZelVideoPacketTrackerAbandonBetween(ZelVideoPacketTracker* tracker, uint32_t first, uint32_t last);
/* The same between index and its nearest received neighbour before, or after, it. */
void ZelVideoPacketTrackerCheckCompleteBackward(ZelVideoPacketTracker* tracker, uint32_t index);
void ZelVideoPacketTrackerCheckCompleteForward(ZelVideoPacketTracker* tracker, uint32_t index);
/* -1 when none: before index down to the window start, or after it up to the newest. */
int32_t ZelVideoPacketTrackerFindReceivedBackward(const ZelVideoPacketTracker* tracker, uint32_t index);
int32_t ZelVideoPacketTrackerFindReceivedForward(const ZelVideoPacketTracker* tracker, uint32_t index);
/* Received with the start (end) flag while its known lower (upper) bound is its own layer. */
ZelBool ZelVideoPacketTrackerIsFrameStart(const ZelVideoPacketTracker* tracker, uint32_t index);
ZelBool ZelVideoPacketTrackerIsFrameEnd(const ZelVideoPacketTracker* tracker, uint32_t index);
void ZelVideoPacketTrackerInheritBounds(ZelVideoPacketTracker* tracker, uint32_t index);
/* For an intra frame start at index: when it is newer than the last one (or the first), what is missing
   before it is not needed, after the first one the tentatively missing entries behind it become
   missing, and decoding resumes there. */
void ZelVideoPacketTrackerRecordIntraStart(ZelVideoPacketTracker* tracker, uint32_t index);
/* Sends the deferred requests of the window. */
void ZelVideoPacketTrackerFlushReports(ZelVideoPacketTracker* tracker);
ZelBool ZelVideoPacketTrackerUpdateLastCompleted(ZelVideoPacketTracker* tracker, uint32_t index);

/* Withdraws the entry's open request with the reason, if it has one. */
void ZelVideoPacketTrackerReportNotNeeded(ZelVideoPacketTracker* tracker, uint32_t index, uint32_t reason);

#endif
