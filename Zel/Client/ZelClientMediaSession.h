#ifndef ZEL_CLIENT_ZELCLIENTMEDIASESSION_H
#define ZEL_CLIENT_ZELCLIENTMEDIASESSION_H

#include "Zel/Client/ZelClientReceiver.h"
#include "Zel/Client/ZelCodecTable.h"
#include "Zel/Client/ZelResourceManager.h"
#include "Zel/Ice/ZelAba.h"
#include "Zel/Ice/ZelEnergyRanker.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Os/ZelCallbackGuard.h"
#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelStopGuard.h"
#include "Zel/Os/ZelTimer.h"
#include "Zel/Rtp/ZelBandwidthManager.h"
#include "schemas/Protocol/ZelShowParameters.h"

/* The media engine of one room, call or local participant, held by value by its owner: the ICE
   session, one media connection per negotiated connection, the senders of the local sources and
   the receivers of the remote ones, send shaping, bandwidth estimation and the resource manager.
   Locks: localSourcesLock before lock, never the reverse; remoteSourcesLock alone. No lock is held
   while an owner callback runs; callbacks that network threads trigger run inside stopGuard. */

typedef struct ZelClientMediaSession ZelClientMediaSession;
typedef struct ZelClientSender ZelClientSender;
typedef struct ZelSource ZelSource;
typedef struct ZelVideoSourceConstraints ZelVideoSourceConstraints;

/* Owner callbacks; a NULL slot is skipped. The session is always the first argument. */
typedef struct ZelClientMediaSessionCallbacks
{
    void (*processMedia)(ZelClientMediaSession* session, const ZelSource* source, uint32_t primarySsrc, void* userData,
                         uintptr_t index, uint32_t payloadType, const ZelSharedPtr* frame);
    void (*transportEvent)(ZelClientMediaSession* session, const char* transportKind, uint32_t value1, uint32_t value2,
                           void* userData);
    ZelBool (*rtpFilter)(ZelClientMediaSession* session, const ZelRtpHeader* header, const ZelDataBuffer* packet,
                         uint32_t value, void* userData);
    ZelBool (*nackFilter)(ZelClientMediaSession* session, const ZelSource* source, uint32_t ssrc,
                          uint16_t sequenceNumber, void* userData);
    ZelBool (*firFilter)(ZelClientMediaSession* session, const ZelSource* source, uint32_t ssrc, void* userData);
    void (*senderEvent)(ZelClientMediaSession* session, uint32_t index, void* userData);
    void (*receiverEvent)(ZelClientMediaSession* session, uintptr_t index, void* userData);
    ZelBool (*sendFilter)(ZelClientMediaSession* session, int32_t sourceType, const ZelRtpHeader* header,
                          const ZelDataBuffer* extension, const ZelDataBuffer* payload, ZelTime wallTime,
                          ZelBool cacheable, ZelBool intra, ZelBool intraStart, ZelBool shaping);
    ZelBool (*firSend)(ZelClientMediaSession* session, const ZelSource* source, uint32_t primarySsrc);
    ZelBool (*unknownSsrc)(ZelClientMediaSession* session, uint32_t ssrc, ZelMediaConnection* connection,
                           uint32_t payloadType, void* userData);
    void (*mediaStarted)(ZelClientMediaSession* session, void* userData);
    /* Instead of mediaStarted when a connection's start-up failed (no candidate at all, a relay-only
       one whose relay was refused): such a connection can never carry media. Called from the timer
       thread, never inside a connection's callback. NULL: mediaStarted. */
    void (*mediaStartFailed)(ZelClientMediaSession* session, void* userData);
    void (*connectivityComplete)(ZelClientMediaSession* session, ZelBool result, void* userData);
    void (*rtpValue)(ZelClientMediaSession* session, const void* value, void* userData);
    void (*sourceUpdated)(ZelClientMediaSession* session, void* ownUserData, void* sourceContext,
                          const ZelVideoEncoderConfiguration* configuration, void* encoder);
    void (*resourceEventA)(ZelClientMediaSession* session, void* ownUserData, const void* value);
    void (*resourceEventB)(ZelClientMediaSession* session, void* ownUserData, uint32_t value);
    void (*resourcesChanged)(ZelClientMediaSession* session, void* ownUserData);
    void (*receiverNotice)(ZelClientMediaSession* session, uint32_t primarySsrc, uintptr_t index, void* ownUserData);
    void* sourceUpdatedUserData;
    void* resourceEventAUserData;
    void* resourceEventBUserData;
    void* resourcesChangedUserData;
    void* receiverNoticeUserData;
} ZelClientMediaSessionCallbacks;

/* The index a receiver reports back is whatever its registration gave: an owner passes the address
   of a record of its own. */

/* One entry of a listener vector; the callback's type is the vector's. */
typedef struct ZelClientMediaSessionListener
{
    void (*callback)(void);
    void* userData;
} ZelClientMediaSessionListener;

/* Per media type (0 audio, 1 video, 2 application): send types 0 to 2 and RTCP, -1 unset. */
typedef struct ZelClientMediaTransportSettings
{
    int32_t values[4];
} ZelClientMediaTransportSettings;

/* One media connection of the session. The four flags belong to the connection but change under
   the session lock, not the connection's own: setting local addresses holds a connection's lock
   across its RTP session's call, which may report checks complete at once, and that report reads
   every connection's flags to apply buffered addresses; per-connection locks would be taken in both
   orders (a lock-order inversion under ThreadSanitizer). */
typedef struct ZelClientMediaConnectionEntry
{
    ZelMediaConnection connection;
    uint32_t enableCount;    /* enabled senders using it */
    ZelSharedPtr* attachment; /* the senders' FEC medium; NULL when none */
    ZelAllocator* allocator;
    ZelBool destinationSet;
    ZelBool startupPending;
    ZelBool checkPending;
    ZelBool rejected;
} ZelClientMediaConnectionEntry;

ZelClientMediaConnectionEntry* ZelClientMediaConnectionEntryConstructCopy(ZelClientMediaConnectionEntry* entry,
                                                                          const ZelClientMediaConnectionEntry* other);
ZelClientMediaConnectionEntry* ZelClientMediaConnectionEntryAssign(ZelClientMediaConnectionEntry* entry,
                                                                   const ZelClientMediaConnectionEntry* other);
void ZelClientMediaConnectionEntryDestruct(ZelClientMediaConnectionEntry* entry);

template <>
struct ZelElementTraits<ZelClientMediaConnectionEntry>
    : ZelRecordElementTraits<ZelClientMediaConnectionEntry, ZelClientMediaConnectionEntryConstructCopy,
                             ZelClientMediaConnectionEntryAssign, ZelClientMediaConnectionEntryDestruct>
{
};

/* What one bandwidth reallocation saw and decided, in kbit/s; per class audio, interactive and
   non-interactive video. Kept in a ring of ten and logged when an encoder has to pause. */
typedef struct ZelBandwidthReallocationSnapshot
{
    uint32_t txBr[3];
    uint32_t alloc[3];
    uint32_t encBr[3];
    uint32_t tar[3];
    uint32_t max[3];
    uint32_t sources[3];
    uint32_t intDelay;
    uint32_t nonintDelay;
    uint32_t prosp;
    uint32_t quality;
    uint32_t totalTxBr;
    uint32_t totalAlloc;
    uint32_t totalEncBr;
    uint32_t maxBw;
    uint32_t remoteBw;
    uint32_t availBw;
} ZelBandwidthReallocationSnapshot;

static_assert(sizeof(ZelBandwidthReallocationSnapshot) == 28 * sizeof(uint32_t), "28 values");

#define ZEL_BANDWIDTH_SNAPSHOT_COUNT 10u

/* values: the 28 values in the record's field order. */
ZelBandwidthReallocationSnapshot* ZelBandwidthReallocationSnapshotConstruct(ZelBandwidthReallocationSnapshot* snapshot,
                                                                            const uint32_t values[28]);
ZelBandwidthReallocationSnapshot* ZelBandwidthReallocationSnapshotConstructCopy(
    ZelBandwidthReallocationSnapshot* snapshot, const ZelBandwidthReallocationSnapshot* other);
void ZelBandwidthReallocationSnapshotDestruct(ZelBandwidthReallocationSnapshot* snapshot);

typedef struct ZelClientMediaSessionStartup
{
    ZelBool starting; /* a media start is in progress */
    ZelBool checking; /* a connectivity check is in progress */
    uint32_t startupPending;
    uint32_t startupDone;
    uint32_t startupFailed; /* connections of this start whose start-up failed */
    uint32_t checksPending;
    uint32_t checksDone;
    ZelVector<ZelTransportAddress> bufferedAddresses; /* kept back while ICE work is pending */
    ZelBool startFailedDue; /* the start that ended last failed and the owner has not heard yet */
} ZelClientMediaSessionStartup;

struct ZelClientMediaSession
{
    ZelAllocator* allocator;
    ZelBool useIce;
    ZelSharedPtr iceSession; /* empty without ICE */
    ZelRtpSessionCallbacks rtpCallbacks;
    ZelClientMediaTransportSettings mediaTransportSettings[3];
    ZelVector<ZelClientMediaConnectionEntry> connections;
    ZelBandwidthManager bandwidthManager;
    uint32_t targetBitRates[3]; /* per delay class */
    ZelTimer tickTimer;
    ZelTimer startFailedTimer; /* reports a failed start outside the connection's callback; never stopped
                                  before the end, so that arming it fails only without memory */
    ZelCallbackGuard startFailedReport; /* from taking a report to the owner's answer */
    uint32_t reallocationMemory;
    uint32_t maxSendBandwidth;
    uint32_t sessionBandwidth;
    uint32_t remoteBandwidth;
    ZelMutex localSourcesLock;
    ZelMutex remoteSourcesLock;
    ZelMutex lock;
    ZelHashMap<ZelString, ZelClientSender*> localSources;
    ZelHashMap<ZelString, ZelClientReceiver*> remoteSources;
    ZelHashMap<uint32_t, ZelClientSender*> localSsrcs;
    ZelHashMap<uint32_t, ZelClientReceiver*> remoteSsrcs;
    ZelList<ZelClientReceiver*> decoderLru; /* least recently used first */
    uint32_t decoderLruCount;
    ZelTime decoderExpiry;
    ZelString participantId; /* the CNAME of every local SSRC */
    ZelString displayName;
    ZelEnergyRanker localEnergyRanker;
    ZelEnergyRanker remoteEnergyRanker;
    uint32_t minReceiveBuffer;
    uint32_t minSendBuffer;
    ZelAba aba;
    ZelRateTracker receiveRate;
    ZelStopGuard stopGuard;
    ZelTimerManager* timerManager; /* the owner's */
    ZelVector<ZelClientMediaSessionListener> encoderCreatedListeners;
    ZelVector<ZelClientMediaSessionListener> encoderReleasedListeners;
    ZelVector<ZelClientMediaSessionListener> decoderCreatedListeners;
    ZelVector<ZelClientMediaSessionListener> decoderReleasedListeners;
    ZelVector<ZelClientMediaSessionListener> availableBandwidthListeners;
    ZelVector<ZelClientMediaSessionListener> receiveBandwidthListeners;
    ZelVector<ZelClientMediaSessionListener> showSourceListeners;
    ZelVector<ZelClientMediaSessionListener> hideSourceListeners;
    ZelClientMediaSessionCallbacks ownerCallbacks; /* written by the owner after construction */
    ZelCodecTable* codecTable;                     /* the endpoint's; not owned */
    ZelSrtpFactory* mediaContext;                  /* given to every RTP session */
    std::atomic<ZelBool> destroying;
    void* userData; /* the owner */
    ZelClientMediaSessionStartup startup;
    ZelResourceManager resourceManager;
    /* Serialises reallocations (reallocationMemory is theirs); taken before every other lock. */
    ZelMutex reallocationLock;
    ZelBandwidthReallocationSnapshot snapshots[ZEL_BANDWIDTH_SNAPSHOT_COUNT]; /* under lock */
    uint32_t snapshotIndex;                                                 /* the next to write */
    ZelBool remoteTechnology; /* the peer runs this same technology; under lock */
};

/* Listener registration: a pair that cannot be stored is dropped without a word. */
typedef void (*ZelClientMediaSessionEncoderListener)(ZelClientMediaSession* session, const ZelSource* source,
                                                     uint32_t primarySsrc, ZelMediaEncoder* encoder, void* userData,
                                                     uint32_t index);
typedef void (*ZelClientMediaSessionDecoderListener)(ZelClientMediaSession* session, const ZelSource* source,
                                                     uint32_t primarySsrc, ZelMediaDecoder* decoder, void* userData,
                                                     uintptr_t index);
typedef void (*ZelClientMediaSessionShowListener)(ZelClientMediaSession* session, const ZelSource* source,
                                                  const ZelSourceShowParameters* parameters, void* userData);
typedef void (*ZelClientMediaSessionHideListener)(ZelClientMediaSession* session, const ZelSource* source,
                                                  void* userData);
void ZelClientMediaSessionAddEncoderCreatedListener(ZelClientMediaSession* session,
                                                    ZelClientMediaSessionEncoderListener callback, void* userData);
void ZelClientMediaSessionAddEncoderReleasedListener(ZelClientMediaSession* session,
                                                     ZelClientMediaSessionEncoderListener callback, void* userData);
void ZelClientMediaSessionAddDecoderCreatedListener(ZelClientMediaSession* session,
                                                    ZelClientMediaSessionDecoderListener callback, void* userData);
void ZelClientMediaSessionAddDecoderReleasedListener(ZelClientMediaSession* session,
                                                     ZelClientMediaSessionDecoderListener callback, void* userData);
void ZelClientMediaSessionAddShowSourceListener(ZelClientMediaSession* session,
                                                ZelClientMediaSessionShowListener callback, void* userData);
void ZelClientMediaSessionAddHideSourceListener(ZelClientMediaSession* session,
                                                ZelClientMediaSessionHideListener callback, void* userData);
void ZelClientMediaSessionSetRemoteTechnology(ZelClientMediaSession* session, ZelBool same);
ZelBool ZelClientMediaSessionGetRemoteTechnology(ZelClientMediaSession* session);

/* Media types of a source type: 0 and 1 audio, 2 video, anything else application. */
uint32_t ZelClientMediaSessionMediaTypeOfSourceType(int32_t sourceType);

/* participantId and displayName are C strings; stunServerName may be NULL. resourceFlag and the two
   resource configurations go to the resource manager unchanged (NULL: its defaults). */
ZelClientMediaSession* ZelClientMediaSessionConstruct(ZelClientMediaSession* session, const char* participantId,
                                                      const char* displayName, ZelBool useIce,
                                                      const char* stunServerName, ZelCodecTable* codecTable,
                                                      ZelSrtpFactory* mediaContext, ZelTimerManager* timerManager,
                                                      ZelBool resourceFlag,
                                                      const ZelResourceManagerConfig* resourceConfigA,
                                                      const ZelResourceManagerConstraints* resourceConfigB,
                                                      ZelAllocator* allocator, void* userData);
void ZelClientMediaSessionDestruct(ZelClientMediaSession* session);
/* Before destruction: waits for guarded callbacks to leave and admits no more, then stops. */
void ZelClientMediaSessionStop(ZelClientMediaSession* session);
ZelBool ZelClientMediaSessionStartMedia(ZelClientMediaSession* session);
/* Stops the connections and senders; the session can be connected again. */
ZelBool ZelClientMediaSessionDisconnect(ZelClientMediaSession* session);

/* Plain reads and writes. */
uint32_t ZelClientMediaSessionGetMaxSendBandwidth(const ZelClientMediaSession* session);
uint32_t ZelClientMediaSessionGetSessionBandwidth(const ZelClientMediaSession* session);
void ZelClientMediaSessionSetSessionBandwidth(ZelClientMediaSession* session, uint32_t bitsPerSecond);
uint32_t ZelClientMediaSessionGetRemoteBandwidth(const ZelClientMediaSession* session);
void ZelClientMediaSessionSetRemoteBandwidth(ZelClientMediaSession* session, uint32_t bitsPerSecond);
/* The estimator's send and receive estimates; 4294967295 while not valid. */
uint32_t ZelClientMediaSessionGetAvailableBandwidth(ZelClientMediaSession* session);
uint32_t ZelClientMediaSessionGetReceiveBandwidthEstimate(ZelClientMediaSession* session);

/* Forwarded to the resource manager unchanged. */
uint64_t ZelClientMediaSessionGetCurrentCpuEncodePixelRate(ZelClientMediaSession* session);
uint64_t ZelClientMediaSessionGetCurrentBandwidthEncodePixelRate(ZelClientMediaSession* session);
uint64_t ZelClientMediaSessionGetCurrentCpuDecodePixelRate(ZelClientMediaSession* session);
uint64_t ZelClientMediaSessionGetCurrentBandwidthDecodePixelRate(ZelClientMediaSession* session);
uint32_t ZelClientMediaSessionGetCpuUsage(ZelClientMediaSession* session);
uint64_t ZelClientMediaSessionGetMaxEncodePixelRate(ZelClientMediaSession* session);
uint64_t ZelClientMediaSessionGetMaxDecodePixelRate(ZelClientMediaSession* session);
ZelBool ZelClientMediaSessionAddVideoSourceConstraints(ZelClientMediaSession* session,
                                                       const ZelVideoSourceConstraints* constraints,
                                                       const ZelResourceManagerSourceEntry* entry);
ZelBool ZelClientMediaSessionUpdateVideoSourceConstraints(ZelClientMediaSession* session,
                                                          const ZelVideoSourceConstraints* constraints,
                                                          const ZelString* sourceId);
ZelBool ZelClientMediaSessionRemoveVideoSourceConstraints(ZelClientMediaSession* session, const ZelString* sourceId);
ZelBool ZelClientMediaSessionClearMaxSinkCount(ZelClientMediaSession* session);
ZelBool ZelClientMediaSessionStartResourceManager(ZelClientMediaSession* session);
ZelBool ZelClientMediaSessionStopResourceManager(ZelClientMediaSession* session);
void ZelClientMediaSessionSetResourceOption(ZelClientMediaSession* session, ZelBool option);

/* Connections. */
ZelBool ZelClientMediaSessionSetConnections(ZelClientMediaSession* session, const ZelVector<ZelConnection>* connections);
ZelBool ZelClientMediaSessionAddConnection_(ZelClientMediaSession* session, const ZelConnection* connection);
ZelBool ZelClientMediaSessionRemoveConnection(ZelClientMediaSession* session, uint32_t connectionId);
ZelBool ZelClientMediaSessionRemoveAllConnections(ZelClientMediaSession* session);
/* Stops every connection outside the session lock: stopping waits for their callbacks, which take it. */
void ZelClientMediaSessionStopConnections_(ZelClientMediaSession* session);
void ZelClientMediaSessionGetConnections(ZelClientMediaSession* session, ZelVector<ZelConnection>* out);
ZelBool ZelClientMediaSessionGetConnectionStatistics(ZelClientMediaSession* session,
                                                     ZelVector<ZelNetworkConnectionStats>* out);
ZelBool ZelClientMediaSessionSetStunServer(ZelClientMediaSession* session, const char* name, uint16_t port);
void ZelClientMediaSessionSetMediaTransportSettings(ZelClientMediaSession* session, uint32_t mediaType,
                                                   int32_t value0, int32_t value1, int32_t value2, int32_t value3);
void ZelClientMediaSessionSetConnectionAttachment(ZelClientMediaSession* session, uint32_t connectionId,
                                                  const ZelSharedPtr* media);
void ZelClientMediaSessionUpdateLocalReceiveMedia(ZelClientMediaSession* session);
/* Under the session lock. */
void ZelClientMediaSessionUpdateConnectionReceiveMedia_(ZelClientMediaSession* session,
                                                        ZelClientMediaConnectionEntry* entry);
void ZelClientMediaSessionSetConnectionReceiveMedia(ZelClientMediaSession* session, uint32_t connectionId,
                                                    const ZelVector<ZelSharedPtr>* media);
ZelBool ZelClientMediaSessionFindConnection_(ZelClientMediaSession* session, uint32_t connectionId,
                                             ZelClientMediaConnectionEntry* out);
/* A counted handle of the connection a sender of the source type uses; false when none is left. */
ZelBool ZelClientMediaSessionFindConnectionForSourceType_(ZelClientMediaSession* session, int32_t sourceType,
                                                          ZelMediaConnection* out);
/* mode non-zero renumbers the local payload types against the accepted ones. Arms the tick timer. */
ZelBool ZelClientMediaSessionConnect(ZelClientMediaSession* session, const ZelVector<ZelConnection>* accepted,
                                     uint32_t mode);
ZelBool ZelClientMediaSessionSetLocalTransportAddresses(ZelClientMediaSession* session,
                                                        const ZelVector<ZelTransportAddress>* addresses);
ZelBool ZelClientMediaSessionIsIceActivityPending_(ZelClientMediaSession* session);
void ZelClientMediaSessionApplyBufferedAddresses_(ZelClientMediaSession* session);
/* Under the session lock, where a new start-up begins: the counters from zero, and no report of an
   earlier start still due. */
void ZelClientMediaSessionResetStartup_(ZelClientMediaSession* session);
/* Under the session lock, where a start ends: whether a connection of it failed (its report is then
   due); clears the count. */
ZelBool ZelClientMediaSessionTakeStartupFailed_(ZelClientMediaSession* session);
/* Outside the lock: mediaStarted, or mediaStartFailed when the start had a failure. inCallback tells
   that a connection's own callback ended the start. */
void ZelClientMediaSessionReportStarted_(ZelClientMediaSession* session, ZelBool failed, ZelBool inCallback);
/* Gives the owner the failed start's report when one is still due. */
void ZelClientMediaSessionReportStartFailed_(ZelClientMediaSession* session);
/* Outside the lock, after a new start-up began: returns once no report taken before it is still
   on its way to the owner. */
void ZelClientMediaSessionAwaitStartFailedReport_(ZelClientMediaSession* session);
void ZelClientMediaSessionOnStartFailedTimer_(ZelTimer* timer, void* session);
ZelBool ZelClientMediaSessionIsSourceSelectionSupported(ZelClientMediaSession* session);

/* RTP-session callbacks. */
void ZelClientMediaSessionOnStartupProgress(ZelRtpSession* rtp, void* iceInstance, ZelBool complete, ZelBool success);
void ZelClientMediaSessionOnSetDestinationComplete(ZelRtpSession* rtp, void* reserved, ZelBool success);
void HandleSetDestinationSuccess(ZelClientMediaSession* session, ZelMediaConnection* connection);
void ZelClientMediaSessionOnTransportEvent_(ZelRtpSession* rtp, ZelStatusCode status, uint32_t component,
                                            uint32_t reserved);
void ZelClientMediaSessionOnRtpValue_(ZelRtpSession* rtp, const ZelSocketPacketInfo* info);

/* The parts of the session that sources, sending, receiving, RTCP and bandwidth reallocation add. */
void ZelClientMediaSessionUnregisterAllLocalSources(ZelClientMediaSession* session);
void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession* session);
/* Counted references to every sender, taken under localSourcesLock; released with the next call. */
void ZelClientMediaSessionCollectSenders_(ZelClientMediaSession* session, ZelVector<ZelClientSender*>* senders);
void ZelClientMediaSessionReleaseSenders_(ZelClientMediaSession* session, ZelVector<ZelClientSender*>* senders);
/* Gives a sender whose connection is gone or rejected another one of its source type. */
void ZelClientMediaSessionMoveSender_(ZelClientMediaSession* session, ZelClientSender* sender);
void ZelClientMediaSessionStopSender_(ZelClientMediaSession* session, ZelClientSender* sender);
ZelBool ZelClientMediaSessionSendShaped(void* session, void* packet, uint32_t queue, uint32_t rtpTimestamp);
void ZelClientMediaSessionDropShaped(void* session, void* packet);
void ZelClientMediaSessionOnShaperThreshold_(void* session, uint32_t type, uint32_t shaperType, ZelBool crossed);
void ZelClientMediaSessionOnRtpReceived(ZelRtpSession* rtp, const ZelRtpHeader* header, const ZelDataBuffer* payload,
                                        ZelBool accounted, const ZelTransportAddress* source,
                                        const ZelSocketPacketInfo* info);
void ZelClientMediaSessionOnRtcpReceived(ZelRtpSession* rtp, const ZelRtcpSubpacket* subpacket);
void ZelClientMediaSessionSendAbaFeedback_(void* session, uint32_t echoedSendTime, uint32_t zero, uint32_t measuredRate,
                                           uint32_t lossEventRate, uint32_t receiveRate, int32_t avgDelayDifference,
                                           int32_t avgArrivalDifference, uint32_t feedbackMode);
void ZelClientMediaSessionReallocateBandwidth(ZelClientMediaSession* session);
void ZelClientMediaSessionProcessReportBlocks_(ZelClientMediaSession* session, uint32_t reporter,
                                               const ZelVector<ZelRtcpReportBlock>* blocks);
/* Calls availableBandwidthListeners (session, bandwidth, userData), then feeds the resource manager. */
void ZelClientMediaSessionNotifyAvailableBandwidth_(ZelClientMediaSession* session, uint32_t bandwidth);
/* A counted handle of the connection that carries the estimator's feedback: the only one, else the
   first video, audio or application connection. */
ZelBool ZelClientMediaSessionPickFeedbackConnection_(ZelClientMediaSession* session, ZelMediaConnection* out);

/* Encode bit-rate targets and the bandwidth reallocation. Delay classes: 0 audio, 1 interactive video,
   2 non-interactive video. */
void ZelClientMediaSessionSetTargetEncodeBitRate(ZelClientMediaSession* session, uint32_t delayClass,
                                                 uint32_t bitRate);
void ZelClientMediaSessionSetMaxSendBandwidth(ZelClientMediaSession* session, uint32_t bitRate);
void ZelClientMediaSessionSetAbaThreshold(ZelClientMediaSession* session, uint32_t level);
void ZelClientMediaSessionGetBandwidthAdvice(ZelClientMediaSession* session, ZelString* out);
ZelBool ZelClientMediaSessionSetAvailableBandwidthIfUnknown(ZelClientMediaSession* session, uint32_t bitRate);
/* Adds the encoder ranges of every sender of the class, enabled or not; saturating. */
void ZelClientMediaSessionSumEncoderRange_(ZelClientMediaSession* session, uint32_t delayClass, uint32_t* minimum,
                                           uint32_t* maximum);
/* The sum of the enabled senders' maximum bit rates; saturating. */
uint32_t ZelClientMediaSessionSumMaxBitRate_(ZelClientMediaSession* session, uint32_t delayClass);
/* The maximum encode bit rate when set, else the encoder's preferred rate, else 4294967295. */
uint32_t ZelClientMediaSessionGetSenderMaxBitRate_(ZelClientSender* sender);
void ZelClientMediaSessionBandwidthReallocationSnapshotLog(const ZelBandwidthReallocationSnapshot* snapshot);
/* The text of that log message. */
ZelBool ZelClientMediaSessionFormatSnapshot_(const ZelBandwidthReallocationSnapshot* snapshot, ZelString* out);
/* The clock of the process-wide snapshot period (NULL: the monotonic clock); forgets the last time. */
void ZelClientMediaSessionSetSnapshotClock_(ZelTime (*clock)(void));
/* The response curve: a delay in ms to a percentage. */
uint32_t ZelBandwidthReallocationCurve_(uint32_t delay);

/* Send side: local sources, their senders and the send path. */
/* A packet waiting in a shaper: flag1 is the intra flag, flag2 the retransmission flag (its payload
   is built when it leaves), word the real sequence number; fecPackets the protection list. */
typedef ZelMediaConnectionQueuedPacket ZelShapedRtpPacket;

/* Register status codes. */
#define ZEL_REGISTER_OK 0u
#define ZEL_REGISTER_NO_CONNECTION 1u
#define ZEL_REGISTER_DUPLICATE 2u
#define ZEL_REGISTER_NO_SENDER 3u
#define ZEL_REGISTER_NO_MEMORY 4u

/* A new SSRC for a local source: random, never 0, and none this session already knows as a local or
   remote SSRC, nor avoid (a number handed out but not registered yet; 0 for none). Every member
   of a room numbering from one would make SSRCs collide, and feedback reach the wrong senders. */
uint32_t ZelClientMediaSessionNewLocalSsrc(ZelClientMediaSession* session, uint32_t avoid);
ZelClientSender* ZelClientMediaSessionRegisterLocalSource(ZelClientMediaSession* session, const ZelSource* source,
                                                          uint32_t senderOption, uint32_t* status);
void ZelClientMediaSessionUnregisterLocalSource(ZelClientMediaSession* session, const ZelSource* source);
void ZelClientMediaSessionEnableEncoder(ZelClientMediaSession* session, const ZelSource* source,
                                        const ZelShowParameters* parameters);
void ZelClientMediaSessionDisableEncoder(ZelClientMediaSession* session, const ZelSource* source);
void ZelClientMediaSessionDisableAllEncoders(ZelClientMediaSession* session);
ZelBool ZelClientMediaSessionSetSourceShowParameters(ZelClientMediaSession* session, const ZelSource* source,
                                                     const ZelShowParameters* parameters);
int32_t ZelClientMediaSessionSendFrame(ZelClientMediaSession* session, const ZelSource* source,
                                       const ZelSharedPtr* frame);
/* entries: (parameter, value) pairs of a received SHOW; false without the enable parameter 1. */
ZelBool ZelClientMediaSessionProcessShowHideLocalSource(ZelClientMediaSession* session, const ZelSource* source,
                                                        uint32_t ssrc, const ZelVector<ZelRtcpShowParameter>* entries);
/* Lookups with a reference for the caller. */
ZelClientSender* ZelClientMediaSessionFindSender_(ZelClientMediaSession* session, const ZelString* sourceId);
ZelClientSender* ZelClientMediaSessionFindSenderBySsrc_(ZelClientMediaSession* session, uint32_t ssrc,
                                                        ZelBool* secondary);
/* Forwarders to the sender of a source id. */
ZelBool ZelClientMediaSessionSelectCodec(ZelClientMediaSession* session, const ZelSource* source,
                                         const ZelSharedPtr* media, uint32_t payloadType);
void ZelClientMediaSessionStopSender(ZelClientMediaSession* session, const ZelSource* source);
uint32_t ZelClientMediaSessionGetSenderAllocation(ZelClientMediaSession* session, const ZelSource* source);
uint32_t ZelClientMediaSessionGetEncoderNominalBitRate(ZelClientMediaSession* session, const ZelSource* source);
uint32_t ZelClientMediaSessionGetSourceType(ZelClientMediaSession* session, const ZelSource* source);
void* ZelClientMediaSessionAcquireEncoder(ZelClientMediaSession* session, const ZelSource* source);
void ZelClientMediaSessionReleaseEncoder(ZelClientMediaSession* session, const ZelSource* source, void* encoder);
uint32_t ZelClientMediaSessionGetEncoderActualBitRate(ZelClientMediaSession* session, const ZelSource* source);
uint32_t ZelClientMediaSessionGetPrimarySsrc(ZelClientMediaSession* session, const ZelSource* source);
void ZelClientMediaSessionSetSourceCname(ZelClientMediaSession* session, const ZelSource* source, const char* name);
ZelBool ZelClientMediaSessionIsSending(ZelClientMediaSession* session, const ZelSource* source);
/* Encoder slot 6 of the source's sender. */
void ZelClientMediaSessionSetEncoderRezeInput(ZelClientMediaSession* session, const ZelSource* source,
                                              const ZelString* rezeSource, ZelMediaEncoderRezeCallback callback,
                                              ZelResourceManager* manager, const ZelVideoResolutionAndRate* current,
                                              const ZelVector<ZelVideoResolutionAndRate>* inputs);
/* Encoder slot 13 of the first sender of that id whose encoder is active; false when none is. */
ZelBool ZelClientMediaSessionSetEncoderResolutionRange(ZelClientMediaSession* session, const char* sourceId,
                                                       const ZelMediaEncoderVideoFormat* format,
                                                       uint32_t temporalLayers, ZelMediaEncoderBitRateRange* out);
/* Pauses a video sender's active encoder (slot 24); audio keeps going whatever its share. */
void ZelClientMediaSessionPauseEncoder_(ZelClientSender* sender);
/* Aggregates over the senders. */
uint64_t ZelClientMediaSessionSumNominalBitRate(ZelClientMediaSession* session, uint32_t sourceType);
int64_t ZelClientMediaSessionSumPreferredBitRate(ZelClientMediaSession* session, uint32_t sourceType);
uint32_t ZelClientMediaSessionGetVideoEncoderAverage(ZelClientMediaSession* session);
uint32_t ZelClientMediaSessionMaxEncoderQuality(ZelClientMediaSession* session, uint32_t sourceType);
uint32_t ZelClientMediaSessionCountEnabledSenders(ZelClientMediaSession* session, uint32_t delayClass);
void ZelClientMediaSessionSetMaxEncodeBitRateSource(ZelClientMediaSession* session, const ZelSource* source,
                                                    uint32_t bitRate);
uint32_t ZelClientMediaSessionGetMaxBitRateSource(ZelClientMediaSession* session, const ZelSource* source);
/* The resource manager's view of the session. */
extern const ZelResourceManagerMediaSessionOps ZelClientMediaSessionResourceOps;

/* The send path: the wire size handed over, 0 when nothing was. */
uint32_t ZelClientMediaSessionSendRtp(ZelClientMediaSession* session, ZelMediaConnection* connection,
                                      ZelBool shaperUse, const ZelRtpHeader* header,
                                      const ZelDataBuffer* firstPart, const ZelDataBuffer* payload,
                                      const ZelList<ZelSharedPtr>* protection, ZelTime wallTime,
                                      uint32_t sendType, ZelBool retransmission, ZelBool intra,
                                      uint32_t shaperOption, uint16_t realSequence);
void ZelClientMediaSessionRecordSent_(ZelClientMediaSession* session, uint32_t bits, const ZelRtpHeader* header,
                                      uint32_t delayClass, uint32_t kind, ZelTime now);
void ZelClientMediaSessionResetClassThresholds_(ZelClientMediaSession* session, ZelClientSender* sender);
uint32_t ZelClientMediaSessionGetSendRate(ZelClientMediaSession* session, uint32_t sourceType);
uint32_t ZelClientMediaSessionGetTotalSendRate(ZelClientMediaSession* session);
uint32_t ZelClientMediaSessionGetReceiveRate(ZelClientMediaSession* session, uint32_t sourceType);
uint32_t ZelClientMediaSessionGetTotalReceiveRate(ZelClientMediaSession* session);
uint32_t ZelClientMediaSessionGetClassFrameRate(ZelClientMediaSession* session, uint32_t delayClass);
uint32_t ZelClientMediaSessionGetSourceTypeFrameRate(ZelClientMediaSession* session, uint32_t sourceType);
/* The shaper figures of the source type's class, in bit/s but the last: sent, the shaper's
   available rate, the class target, offered, retransmitted, and the queue delay in ms (queue and
   delay kind as the two options). Nothing is written for a type without a class. */
void ZelClientMediaSessionGetShaperStats(ZelClientMediaSession* session, uint32_t sourceType, uint32_t queue,
                                         uint32_t delayKind, uint32_t* sent, uint32_t* available, uint32_t* target,
                                         uint32_t* offered, uint32_t* retransmitted, uint32_t* delay);
/* The packet counters of the given stream in the two video class shapers ("Int-Video", then "Non-int
   Video"): the first one's delay (ms), packets and drops, the second one's delay and packets. Each
   stays 0 where a shaper has nothing to tell (no statistics, an empty or unknown queue); the drops
   are the shaper's whatever the queue. */
void ZelClientMediaSessionGetShaperPacketStats(ZelClientMediaSession* session, uint32_t streamKind,
                                               uint32_t* intDelay, uint32_t* intPackets, uint32_t* intDropped,
                                               uint32_t* nonIntDelay, uint32_t* nonIntPackets);

/* Remote sources. index comes back in the receiver's notifications to the owner; when registration
   fails, *indexTaken (may be NULL) tells whether a receiver was built, whose receiverEvent then
   reported the index already. */
ZelClientReceiver* ZelClientMediaSessionRegisterRemoteSource(ZelClientMediaSession* session, const ZelSource* source,
                                                             uintptr_t index, ZelBool* indexTaken);
void ZelClientMediaSessionUnregisterRemoteSource(ZelClientMediaSession* session, const ZelSource* source);
/* Lookups give a reference the caller releases. */
ZelClientReceiver* ZelClientMediaSessionFindReceiver_(ZelClientMediaSession* session, const ZelString* sourceId);
ZelClientReceiver* ZelClientMediaSessionFindReceiverBySsrc_(ZelClientMediaSession* session, uint32_t ssrc);
/* NULL with *isSecondary set when the SSRC is a receiver's secondary one. */
ZelClientReceiver* ZelClientMediaSessionFindPrimaryReceiverBySsrc_(ZelClientMediaSession* session, uint32_t ssrc,
                                                                   ZelBool* isSecondary);
void ZelClientMediaSessionClearDecoder(ZelClientMediaSession* session, const ZelSource* source);
ZelBool ZelClientMediaSessionGetReceiverStatistics(ZelClientMediaSession* session, const ZelSource* source,
                                                   ZelClientReceiverStats* out);
/* The media format handle of the receiver's current decoder. */
ZelBool ZelClientMediaSessionGetDecoder(ZelClientMediaSession* session, const ZelSource* source, ZelSharedPtr* out);
ZelBool ZelClientMediaSessionShowSource(ZelClientMediaSession* session, const ZelSource* source,
                                        const ZelSourceShowParameters* parameters);
ZelBool ZelClientMediaSessionHideSource(ZelClientMediaSession* session, const ZelSource* source);
/* The average of the non-zero decoder load figures of the video receivers; 0 when none. */
uint32_t ZelClientMediaSessionGetVideoDecoderAverage(ZelClientMediaSession* session);

/* The receive path. */
ZelBool ZelMediaPayloadConstructFromPayload(ZelMediaPayload* payload, const ZelRtpHeader* header,
                                            const ZelDataBuffer* packet, const ZelMediaConnection* connection,
                                            ZelAllocator* allocator);
ZelBool ParseExtensionHeader(const ZelMediaConnection* connection, const ZelRtpHeader* header,
                             ZelMediaPayload* payload);
void ZelClientMediaSessionUpdateDecoderLruCache(ZelClientMediaSession* session, ZelClientReceiver* receiver,
                                                ZelTime arrival);
void ZelClientMediaSessionNotifyReceiveBandwidth_(ZelClientMediaSession* session, uint32_t estimate);

/* The session of an RTP session's media connection, with a counted handle of the connection; NULL
   when the connection is already going. */
ZelClientMediaSession* ZelClientMediaSessionFromRtpSession_(ZelRtpSession* rtp, ZelMediaConnection* connection);

#endif
