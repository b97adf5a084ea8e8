#ifndef ZEL_RTP_ZELRTCPMEMBERDATA_H
#define ZEL_RTP_ZELRTCPMEMBERDATA_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelHashMap.h"
#include "Zel/Rtp/ZelNackTracker.h"
#include "Zel/Rtp/ZelRtcpAppFeedback.h"
#include "Zel/Rtp/ZelRtcpPacket.h"
#include "Zel/Rtp/ZelRtpHeader.h"

/* Per-SSRC records of an RTCP session, used under the session's lock only. Times are monotonic
   nanoseconds with ZEL_TIME_INFINITE for unset; NTP values are 32.32 from 1900. */

/* Where a session and its members read the time; null reads the monotonic clock. */
typedef ZelTime (*ZelRtcpClock)(void);
ZelTime ZelRtcpClockNow(ZelRtcpClock clock);

typedef struct ZelRtcpLocalMember
{
    uint32_t ssrc;
    uint32_t sampleRate;
    uint32_t packetCount;
    uint32_t octetCount;
    uint64_t recentNtp;
    uint32_t recentRtp;
    ZelTime recentTime; /* of the last timestamp association */
    ZelVector<ZelRtcpSdesItem> sdesItems;
    ZelString byeReason;
    ZelString reportExtension; /* whole 32-bit words */
    ZelBool isSender;
    ZelBool isLeaving;
    ZelRtcpClock clock;
} ZelRtcpLocalMember;

typedef struct ZelRtcpLirEntry
{
    uint32_t layerIndex;
    uint8_t sequenceNumber;
    uint8_t payloadType;
    ZelString description;
} ZelRtcpLirEntry;

ZelRtcpLirEntry* ZelRtcpLirEntryConstructCopy(ZelRtcpLirEntry* entry, const ZelRtcpLirEntry* source);
ZelRtcpLirEntry* ZelRtcpLirEntryAssign(ZelRtcpLirEntry* entry, const ZelRtcpLirEntry* source);
void ZelRtcpLirEntryDestruct(ZelRtcpLirEntry* entry);

template <>
struct ZelElementTraits<ZelRtcpLirEntry>
    : ZelRecordElementTraits<ZelRtcpLirEntry, ZelRtcpLirEntryConstructCopy, ZelRtcpLirEntryAssign,
                             ZelRtcpLirEntryDestruct>
{
};

typedef struct ZelRtcpRemoteMember
{
    uint32_t ssrc;
    uint32_t sampleRate;
    uint64_t lastSrNtp;
    ZelTime lastSrTime;
    ZelTime arrivalBase; /* origin of the arrival clock */
    int64_t rttEstimate; /* 8 times the smoothed round trip */
    uint32_t cycles;
    uint32_t baseSeq;
    uint32_t badSeq;
    uint32_t received;
    uint32_t expectedPrior;
    uint32_t receivedPrior;
    int32_t transit;
    uint32_t jitter; /* times 16 */
    uint16_t maxSeq;
    ZelString cname;
    ZelNackTracker nackTracker; /* valid while nackEnabled */
    ZelBool nackEnabled;
    ZelBool receivedSinceReport;
    ZelBool firPending;
    uint8_t requestSeq; /* shared by FIR and LIR */
    ZelBool showPending;
    uint8_t showSeq;
    ZelVector<ZelRtcpShowParameter> showParameters;
    ZelHashMap<uint32_t, ZelRtcpLirEntry> lirRequests;
    uint32_t lossFraction; /* 0.32 fixed point */
    ZelRtcpClock clock;
} ZelRtcpRemoteMember;

ZelRtcpLocalMember* ZelRtcpLocalMemberConstruct(ZelRtcpLocalMember* member, uint32_t ssrc,
                                                ZelAllocator* allocator);
ZelRtcpLocalMember* ZelRtcpLocalMemberConstructCopy(ZelRtcpLocalMember* member,
                                                    const ZelRtcpLocalMember* source);
ZelRtcpLocalMember* ZelRtcpLocalMemberAssign(ZelRtcpLocalMember* member, const ZelRtcpLocalMember* source);
void ZelRtcpLocalMemberDestruct(ZelRtcpLocalMember* member);
/* wallTime: ns since 1970, ZEL_TIME_INFINITE for none; a sample rate of 0 keeps the current one. */
ZelBool ZelRtcpLocalMemberUpdateFromRtp(ZelRtcpLocalMember* member, const ZelRtpHeader* header,
                                        const ZelDataBuffer* payload, uint32_t payloadSize, ZelTime wallTime,
                                        uint32_t sampleRate);
ZelBool ZelRtcpLocalMemberPopulateSr(ZelRtcpLocalMember* member, ZelRtcpSr* sr);
ZelBool ZelRtcpLocalMemberPopulateRr(ZelRtcpLocalMember* member, ZelRtcpRr* rr);
ZelBool ZelRtcpLocalMemberPopulateSdesChunk(const ZelRtcpLocalMember* member, ZelRtcpSdesChunk* chunk);
ZelBool ZelRtcpLocalMemberPopulateMinimalSdesChunk(const ZelRtcpLocalMember* member, ZelRtcpSdesChunk* chunk);
const char* ZelRtcpLocalMemberGetSdesItem(const ZelRtcpLocalMember* member, uint32_t type);
/* A NULL or empty text removes the item. */
ZelBool ZelRtcpLocalMemberSetSdesItem(ZelRtcpLocalMember* member, uint32_t type, const char* text,
                                      ZelBool* changed);
ZelBool ZelRtcpLocalMemberSetReportExtension(ZelRtcpLocalMember* member, const ZelString* extension,
                                             ZelBool append);
ZelBool ZelRtcpLocalMemberSetReportExtensionBytes(ZelRtcpLocalMember* member, const void* bytes,
                                                  uint32_t length, ZelBool append);
/* ns, or ZEL_TIME_INFINITE when the block carries no echo or nothing was associated. */
int64_t ZelRtcpLocalMemberCalculateRoundTripTime(const ZelRtcpLocalMember* member, uint32_t lsr,
                                                 uint32_t dlsr);

ZelRtcpRemoteMember* ZelRtcpRemoteMemberConstruct(ZelRtcpRemoteMember* member, uint32_t ssrc,
                                                  uint32_t sampleRate, ZelAllocator* allocator);
ZelRtcpRemoteMember* ZelRtcpRemoteMemberConstructCopy(ZelRtcpRemoteMember* member,
                                                      const ZelRtcpRemoteMember* source);
ZelRtcpRemoteMember* ZelRtcpRemoteMemberAssign(ZelRtcpRemoteMember* member,
                                               const ZelRtcpRemoteMember* source);
void ZelRtcpRemoteMemberDestruct(ZelRtcpRemoteMember* member);
ZelBool ZelRtcpRemoteMemberRtpReceived(ZelRtcpRemoteMember* member, const ZelRtpHeader* header,
                                       const ZelDataBuffer* payload, uint32_t sampleRate);
ZelBool ZelRtcpRemoteMemberPopulateReportBlock(ZelRtcpRemoteMember* member, ZelRtcpReportBlock* block);
ZelBool ZelRtcpRemoteMemberInitSequence(ZelRtcpRemoteMember* member, uint16_t seq);
ZelBool ZelRtcpRemoteMemberSetCname(ZelRtcpRemoteMember* member, const char* text, ZelBool* changed,
                                    ZelString* oldCname);
ZelBool ZelRtcpRemoteMemberUpdateRoundTripTime(ZelRtcpRemoteMember* member, int64_t sample);
/* 0 turns NACK tracking off; otherwise builds or resizes the tracker. */
ZelBool ZelRtcpRemoteMemberSetNackWindow(ZelRtcpRemoteMember* member, uint32_t n);

/* Clamps to the signed 24-bit field and keeps its two's complement bits. */
void ZelRtcpReportBlockSetCumulativeLost(ZelRtcpReportBlock* block, int64_t lost);

template <>
struct ZelElementTraits<ZelRtcpLocalMember>
    : ZelRecordElementTraits<ZelRtcpLocalMember, ZelRtcpLocalMemberConstructCopy, ZelRtcpLocalMemberAssign,
                             ZelRtcpLocalMemberDestruct>
{
};

template <>
struct ZelElementTraits<ZelRtcpRemoteMember>
    : ZelRecordElementTraits<ZelRtcpRemoteMember, ZelRtcpRemoteMemberConstructCopy, ZelRtcpRemoteMemberAssign,
                             ZelRtcpRemoteMemberDestruct>
{
};

#endif
