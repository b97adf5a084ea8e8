#ifndef ZEL_RTP_ZELRTCPSESSION_H
#define ZEL_RTP_ZELRTCPSESSION_H

#include "Zel/Os/ZelRand48.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Rtp/ZelRtcpMemberData.h"

/* RTCP of one RTP session: member tables, regular report scheduling on the feedback grid, compound
   building and sending. Times are monotonic ns, ZEL_TIME_INFINITE when unset. */

typedef struct ZelRtcpSession ZelRtcpSession;

typedef void (*ZelRtcpSessionSendCallback)(ZelRtcpSession* session, const ZelString* packet);
typedef void (*ZelRtcpSessionSubpacketCallback)(ZelRtcpSession* session, const ZelRtcpSubpacket* subpacket);
typedef void (*ZelRtcpSessionSsrcCallback)(ZelRtcpSession* session, uint32_t ssrc);
typedef void (*ZelRtcpSessionCompoundCallback)(ZelRtcpSession* session, const ZelRtcpPacket* packet, void* arg1,
                                               void* arg2);

struct ZelRtcpSession
{
    ZelMutex* lock;
    ZelRtcpSessionSendCallback sendPacket;
    ZelRtcpSessionSubpacketCallback subpacketReceived;
    ZelRtcpSessionCompoundCallback compoundReceived;
    ZelRtcpSessionSsrcCallback feedbackAbandoned;
    ZelRtcpSessionSsrcCallback localMemberRemoved;
    ZelRtcpSessionSsrcCallback remoteMemberRemoved;
    ZelTimerManager* timerManager;
    void* owner;
    uint32_t localReceiverSsrc;
    ZelTimer regularTimer;
    ZelTimer feedbackTimer;
    uint64_t bandwidth; /* bits per second; 0 keeps RTCP off */
    uint32_t avgRtcpSize; /* 16 times the mean compound size */
    ZelTime regularInterval;
    ZelRand48 random;
    ZelTime previousRegularTime;
    ZelTime nextRegularTime;
    ZelTime feedbackAnchorTime;
    ZelTime nextFeedbackTime;
    ZelRtcpPacket packet;
    ZelRtcpPacket receivedPacket;
    ZelString networkPacket;
    uint32_t overhead;
    ZelRtcpPacket pendingFeedback;
    ZelRtcpPacket prefix; /* of follow-on datagrams */
    ZelHashMap<uint32_t, ZelRtcpLocalMember> localMembers;
    ZelHashMap<uint32_t, ZelRtcpRemoteMember> remoteMembers;
    ZelAllocator* allocator;
    uint32_t profile;
    ZelBool reducedSize;
    ZelBool running;
    ZelBool localReceiverFixed;
    ZelBool regularPostponed;
    uint32_t firCount;
    uint32_t nackMemberCount;
    uint32_t showCount;
    uint32_t lirCount;
    ZelBool remoteLimitWarned;
    ZelVector<uint32_t> abandoned; /* sources given up while building, told to the owner unlocked */
    ZelRtcpClock clock;
};

/* Senders named by received packets can make no more remote members than this. */
#define ZEL_RTCP_SESSION_MAX_REMOTE_MEMBERS 1024

ZelRtcpSession* ZelRtcpSessionConstruct(ZelRtcpSession* session, uint32_t profile, uint32_t mode,
                                        ZelRtcpSessionSendCallback sendPacket,
                                        ZelRtcpSessionSubpacketCallback subpacketReceived,
                                        ZelRtcpSessionSsrcCallback localMemberRemoved,
                                        ZelRtcpSessionSsrcCallback remoteMemberRemoved, ZelTimerManager* timerManager,
                                        ZelTime regularInterval, ZelBool reducedSize, uint64_t bandwidth, void* owner,
                                        ZelMutex* lock, ZelAllocator* allocator);
void ZelRtcpSessionDestruct(ZelRtcpSession* session);
/* The session's and its members' time source; null (the default) is the monotonic clock. Timers
   started from it expect the same timebase as the timer manager. */
void ZelRtcpSessionSetClock(ZelRtcpSession* session, ZelRtcpClock clock);
ZelBool ZelRtcpSessionSetSessionBandwidth(ZelRtcpSession* session, uint64_t bandwidth);
ZelBool ZelRtcpSessionStartRtcp(ZelRtcpSession* session);
ZelBool ZelRtcpSessionStopRtcp(ZelRtcpSession* session);
void ZelRtcpSessionRtpSent(ZelRtcpSession* session, const ZelRtpHeader* header, const ZelDataBuffer* payload,
                           uint32_t payloadSize, ZelTime wallTime, uint32_t sampleRate);
ZelBool ZelRtcpSessionRtpReceived(ZelRtcpSession* session, const ZelRtpHeader* header, const ZelDataBuffer* payload,
                                  uint32_t sampleRate);
ZelBool ZelRtcpSessionSetLocalMemberSdesItem(ZelRtcpSession* session, uint32_t ssrc, uint32_t type, const char* text);
ZelBool ZelRtcpSessionSetLocalReceiver(ZelRtcpSession* session, uint32_t ssrc);
ZelBool ZelRtcpSessionGetLocalReceiver(ZelRtcpSession* session, uint32_t* ssrc);
uint32_t ZelRtcpSessionGetNumLocalMembers(ZelRtcpSession* session);
/* For callers that hold the lock. */
ZelRtcpLocalMember* ZelRtcpSessionFindLocalMember(ZelRtcpSession* session, uint32_t ssrc);
ZelRtcpRemoteMember* ZelRtcpSessionFindRemoteMember(ZelRtcpSession* session, uint32_t ssrc);
void ZelRtcpSessionRtcpReceived(ZelRtcpSession* session, const uint8_t* data, uint32_t length, void* arg1, void* arg2);
ZelBool ZelRtcpSessionGetRemoteMemberCname(ZelRtcpSession* session, uint32_t ssrc, ZelString* cname);
/* A NULL reason sends none. */
ZelBool ZelRtcpSessionRemoveLocalMember(ZelRtcpSession* session, uint32_t ssrc, const char* reason);
ZelBool ZelRtcpSessionRemoveAllLocalMembers(ZelRtcpSession* session, const char* reason);
ZelBool ZelRtcpSessionRemoveRemoteMember(ZelRtcpSession* session, uint32_t ssrc);
ZelBool ZelRtcpSessionSendFir(ZelRtcpSession* session, uint32_t ssrc);
ZelBool ZelRtcpSessionIsFirPending(ZelRtcpSession* session, uint32_t ssrc);
ZelBool ZelRtcpSessionClearFir(ZelRtcpSession* session, uint32_t ssrc);
ZelBool ZelRtcpSessionSetNackWindow(ZelRtcpSession* session, uint32_t ssrc, uint32_t window);
ZelBool ZelRtcpSessionSendNack(ZelRtcpSession* session, uint32_t ssrc, uint16_t seq);
ZelBool ZelRtcpSessionIsNackPending(ZelRtcpSession* session, uint32_t ssrc, uint16_t seq);
ZelBool ZelRtcpSessionClearNack(ZelRtcpSession* session, uint32_t ssrc, uint16_t seq);
ZelBool ZelRtcpSessionClearNacks(ZelRtcpSession* session, uint32_t ssrc, uint16_t first, uint16_t end);
ZelBool ZelRtcpSessionClearNacksBefore(ZelRtcpSession* session, uint32_t ssrc, uint16_t end);
uint32_t ZelRtcpSessionGetNackCount(ZelRtcpSession* session, uint32_t ssrc);
/* 0.32 fixed point: the tracker's loss while tracking, else the last reported fraction. */
uint32_t ZelRtcpSessionGetLossFraction(ZelRtcpSession* session, uint32_t ssrc);
ZelBool ZelRtcpSessionHasPendingLirs(ZelRtcpSession* session, uint32_t ssrc);
void ZelRtcpSessionSetLocalMemberTimestamps(ZelRtcpSession* session, uint32_t ssrc, uint32_t rtpTimestamp,
                                            uint64_t ntpTimestamp);
ZelBool ZelRtcpSessionGetLocalMemberSdesItem(ZelRtcpSession* session, uint32_t ssrc, uint32_t type, ZelString* text);
uint32_t ZelRtcpSessionGetLocalMemberSampleRate(ZelRtcpSession* session, uint32_t ssrc);
uint32_t ZelRtcpSessionGetRemoteMemberSampleRate(ZelRtcpSession* session, uint32_t ssrc);
ZelBool ZelRtcpSessionSetLocalMemberReportExtension(ZelRtcpSession* session, uint32_t ssrc, const ZelString* extension,
                                                    ZelBool append);
ZelBool ZelRtcpSessionSetLocalMemberReportExtensionBytes(ZelRtcpSession* session, uint32_t ssrc, const void* bytes,
                                                         uint32_t length, ZelBool append);
/* Each compound as one datagram, outside the average size. */
ZelBool ZelRtcpSessionSendPackets(ZelRtcpSession* session, const ZelVector<ZelRtcpPacket>* packets);
/* Stops the FIR, NACK and LIR requests of a source without telling the owner. */
ZelBool ZelRtcpSessionClearFeedback(ZelRtcpSession* session, uint32_t ssrc);
/* Periodic per-source feedback and its values belong to a session mode other than the one this
   session runs (mode 1): the switch refuses, and no remote source is active in it. */
ZelBool ZelRtcpSessionSetSourceFeedback(ZelRtcpSession* session, uint32_t ssrc, uint32_t value);
uint32_t ZelRtcpSessionGetSourceValue(ZelRtcpSession* session, uint32_t ssrc);
uint32_t ZelRtcpSessionGetSourceRate(ZelRtcpSession* session, uint32_t ssrc);
/* Refused while a FIR is pending for the source; a layer asked again keeps its payload type and description. */
ZelBool ZelRtcpSessionSendLir(ZelRtcpSession* session, uint32_t ssrc, uint32_t layer, uint8_t payloadType,
                              const ZelString* description);
ZelBool ZelRtcpSessionIsLirPending(ZelRtcpSession* session, uint32_t ssrc, uint32_t layer);
ZelBool ZelRtcpSessionClearLir(ZelRtcpSession* session, uint32_t ssrc, uint32_t layer);
ZelBool ZelRtcpSessionClearAllLir(ZelRtcpSession* session, uint32_t ssrc);
/* Repeated in every compound until the source acknowledges this request (any profile). */
ZelBool ZelRtcpSessionSendShow(ZelRtcpSession* session, uint32_t ssrc, const ZelVector<ZelRtcpShowParameter>* parameters);
/* Link reports go out once, with the next compound; a delay of 0 is measured until then. */
ZelBool ZelRtcpSessionSendAbaFeedback(ZelRtcpSession* session, uint32_t timestamp, uint32_t delay, uint32_t rate,
                                      uint32_t loss, uint32_t abaRate, int32_t averageDelayDifference,
                                      uint32_t averageArrivalDifference);
ZelBool ZelRtcpSessionSendOldAbaFeedback(ZelRtcpSession* session, uint32_t timestamp, uint32_t delay, uint32_t rate,
                                         uint32_t loss, uint32_t abaRate);
ZelBool ZelRtcpSessionSendAvailableLinkBitrate(ZelRtcpSession* session, uint32_t bitrate);
/* Queues a ready-made feedback message for the next compound. */
ZelBool ZelRtcpSessionSendFeedbackPacket(ZelRtcpSession* session, const ZelRtcpSubpacket* subpacket);

/* Mean feedback spacing from the average compound size; only meaningful while running. */
ZelTime ZelRtcpSessionGetRtcpInterval(ZelRtcpSession* session);

#endif
