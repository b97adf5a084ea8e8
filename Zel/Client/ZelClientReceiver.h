#ifndef ZEL_CLIENT_ZELCLIENTRECEIVER_H
#define ZEL_CLIENT_ZELCLIENTRECEIVER_H

#include "Zel/Ice/ZelEnergyRanker.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Ice/ZelMediaPayload.h"
#include "Zel/Ice/ZelUlpFecReceiver.h"
#include "Zel/Rtp/ZelMediaTools.h"
#include "Zel/Rtp/ZelRateTracker.h"
#include "codecs/ZelMediaPlugIn.h"
#include "model/source/ZelSource.h"

/* The receive side of one remote source inside a media session: the decoder chosen by payload type,
   recovery from the secondary SSRC (RTX and ULP FEC), NACK and FIR requests for the decoder, the
   delivery of decoded frames with audio energy ranking, and statistics.
   Locks: the receiver's before a decoder's or the media connection's, never the reverse; none is
   held while a decoder is built, decodes or goes, nor while listeners or owner callbacks run. */

typedef struct ZelClientMediaSession ZelClientMediaSession;
typedef struct ZelRtcpSr ZelRtcpSr;

/* Payload type of no decoder, RTX or FEC format. */
#define ZEL_CLIENT_RECEIVER_NO_PAYLOAD_TYPE 257u

enum
{
    ZEL_CLIENT_RECEIVER_ROLE_Media = 0,
    ZEL_CLIENT_RECEIVER_ROLE_Fec = 1,
    ZEL_CLIENT_RECEIVER_ROLE_Rtx = 2
};

/* Words 11 to 17, 10, 22 and 23 are filled only in the copy that ZelClientReceiverGetStats gives. */
typedef struct ZelClientReceiverStats
{
    uint32_t bytesReceived;        /* payload and RTP header */
    uint32_t payloadBytesReceived;
    uint32_t packetsReceived;
    uint32_t decoderCounts[3];
    uint32_t firsSent;
    uint32_t nacksSent; /* new and repeated */
    uint32_t newNacks;
    uint32_t nacksTransmitted;
    uint32_t inputFrameRate;
    uint32_t decodedFrameRate;
    uint32_t decodedFrameRateNotInterpolated;
    uint32_t deliveredFrameRate;
    uint32_t deliveredFrameRateNotInterpolated;
    uint32_t packetRate;
    uint32_t bitRate;
    uint32_t width;
    uint32_t height;
    uint32_t packetsLost;
    uint32_t packetsConcealed;
    uint32_t packetsRecovered;
    uint32_t lossFraction; /* 0.32 fixed point */
} ZelClientReceiverStats;

static_assert(sizeof(ZelClientReceiverStats) == 23 * sizeof(uint32_t), "23 words");

typedef struct ZelClientReceiver
{
    ZelMutex lock;
    ZelSource source;
    ZelClientReceiverStats statistics;
    ZelFrameRateTracker inputFrameRate;
    ZelRateTracker decodedFrames;
    ZelRateTracker decodedFramesNotInterpolated;
    ZelRateTracker deliveredFrames;
    ZelRateTracker deliveredFramesNotInterpolated;
    ZelRateTracker packets;
    ZelRateTracker bits;
    ZelEnergyRankerCandidate energyCandidate;
    ZelUlpFecReceiver fecReceiver;
    uint8_t speechDetected;
    ZelString name;
    ZelMediaDecoder* decoder; /* holds one reference */
    uint8_t replacingDecoder;
    uint32_t decoderPayloadType;
    uint32_t rtxPayloadType;
    uint32_t fecPayloadType;
    ZelTime senderReportTime; /* ns since 1970; ZEL_TIME_INFINITE when none */
    uint32_t senderReportRtpTimestamp;
    ZelTime elapsedTime; /* ZEL_TIME_INFINITE until the first call */
    uint32_t lastElapsedTimestamp;
    /* Owned by the session's decoder LRU list under its remoteSourcesLock. */
    ZelListNode<ZelClientReceiver*>* decoderLruNode;
    uint8_t inDecoderLru;
    ZelTime lastPacketTime;
    int32_t referenceCount;
    ZelClientMediaSession* mediaSession; /* not counted */
    uintptr_t index;                     /* given back with every notification to the session's owner */
    ZelAllocator* allocator;
    ZelMediaConnection* mediaConnection; /* a handle record from the allocator */
    ZelString selectedSourceId;
    int32_t generationRank;
    int32_t generationRound;
    int32_t generationSize;
    ZelTime lastRankChange; /* monotonic; ZEL_TIME_INFINITE after a loudest-source notice */
    /* Added by the decoders without the lock. */
    std::atomic<uint32_t> packetsLost;
    std::atomic<uint32_t> packetsConcealed;
    std::atomic<uint32_t> packetsRecovered; /* by FEC */
} ZelClientReceiver;

/* Life cycle. The storage comes from the allocator; the last release gives it back. */
ZelClientReceiver* ZelClientReceiverConstruct(ZelClientReceiver* receiver, const ZelSource* source,
                                              ZelClientMediaSession* session, const ZelMediaConnection* connection,
                                              uintptr_t index, ZelAllocator* allocator);
/* A new receiver from the allocator, or NULL. */
ZelClientReceiver* ZelClientReceiverCreate(const ZelSource* source, ZelClientMediaSession* session,
                                           const ZelMediaConnection* connection, uintptr_t index,
                                           ZelAllocator* allocator);
void ZelClientReceiverRetain(ZelClientReceiver* receiver);
ZelBool ZelClientReceiverRelease(ZelClientReceiver* receiver);
void ZelClientReceiverDestruct(ZelClientReceiver* receiver);

/* Decoders. GetDecoder gives a reference the caller releases with ZelMediaDecoderRelease. */
ZelMediaDecoder* ZelClientReceiverGetDecoder(ZelClientReceiver* receiver, uint32_t payloadType, ZelBool isSecondary);
void ZelClientReceiverClearDecoder(ZelClientReceiver* receiver);
const ZelMediaDecoderOps* ZelClientReceiverFindDecoder(ZelClientReceiver* receiver, const ZelSharedPtr* media,
                                                       void** context);
ZelBool ZelClientReceiverGetMedia(ZelClientReceiver* receiver, ZelSharedPtr* media);
uint32_t ZelClientReceiverGetClockRate(ZelClientReceiver* receiver);
int32_t ZelClientReceiverGetDecoderLoad(ZelClientReceiver* receiver);
uint32_t ZelClientReceiverGetPayloadTypeRole(ZelClientReceiver* receiver, uint32_t payloadType);
/* Under the lock. */
void ZelClientReceiverUpdateRepairPayloadTypes(ZelClientReceiver* receiver);

/* Time. */
void ZelClientReceiverProcessSenderReport(ZelClientReceiver* receiver, const ZelRtcpSr* report);
/* An NTP time (seconds since 1900 and their 2^-32 fraction) as ns since 1970, negative before it. */
ZelTime* ZelTimeFromNtp(ZelTime* time, uint32_t fraction, uint32_t seconds);
ZelTime ZelClientReceiverTimestampToTime(ZelClientReceiver* receiver, uint32_t rtpTimestamp);
ZelTime ZelClientReceiverGetElapsedTime(ZelClientReceiver* receiver, uint32_t rtpTimestamp, uint32_t clockRate);

/* Statistics and small accessors. */
void ZelClientReceiverGetStats(ZelClientReceiver* receiver, ZelClientReceiverStats* out);
void ZelClientReceiverAddDecoderCount(ZelClientReceiver* receiver, uint32_t index, uint32_t amount);
ZelBool ZelClientReceiverSetName(ZelClientReceiver* receiver, const char* name);
/* The session keeps no shared decoder pool: always NULL, and decoders run their own. */
void* ZelClientReceiverGetThreadPool(ZelClientReceiver* receiver);
const ZelSource* ZelClientReceiverGetSource(const ZelClientReceiver* receiver);
uint32_t ZelClientReceiverGetSsrc(const ZelClientReceiver* receiver);
uint32_t ZelClientReceiverGetPrimarySsrc(const ZelClientReceiver* receiver);
int32_t ZelClientReceiverGetSourceType(const ZelClientReceiver* receiver);

/* The packet path, for every packet of the source on either SSRC. */
void ZelClientReceiverReceivePacket(ZelClientReceiver* receiver, const ZelMediaConnection* connection,
                                    const ZelRtpHeader* header, ZelMediaPayload* payload);
void ZelClientReceiverOnFecRecovered(ZelUlpFecReceiver* fecReceiver, void* receiver, const ZelRtpHeader* header,
                                     const ZelDataBuffer* payload);

/* Requests to the sender, for the primary SSRC. */
void ZelClientReceiverSendFir(ZelClientReceiver* receiver);
void ZelClientReceiverClearFir(ZelClientReceiver* receiver);
ZelBool ZelClientReceiverSendNack(ZelClientReceiver* receiver, uint32_t sequenceNumber);
ZelBool ZelClientReceiverClearNack(ZelClientReceiver* receiver, uint32_t sequenceNumber);
ZelBool ZelClientReceiverClearNacks(ZelClientReceiver* receiver, uint32_t first, uint32_t last);
ZelBool ZelClientReceiverClearNacksBefore(ZelClientReceiver* receiver, uint32_t sequenceNumber);
ZelBool ZelClientReceiverIsNackPending(ZelClientReceiver* receiver, uint32_t sequenceNumber);
ZelBool ZelClientReceiverSetNackWindow(ZelClientReceiver* receiver, uint32_t count);
ZelBool ZelClientReceiverSetNackWindowUnlocked_(ZelClientReceiver* receiver, uint32_t count);

/* Delivery of decoded frames. */
void ZelClientReceiverProcessMedia(ZelClientReceiver* receiver, const ZelSharedPtr* frame);
void ZelClientReceiverCountDecodedFrame(ZelClientReceiver* receiver, ZelBool interpolated);
void ZelClientReceiverCalculateEnergy(ZelClientReceiver* receiver, ZelSharedPtr* frame);

#endif
