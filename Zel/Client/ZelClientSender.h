#ifndef ZEL_CLIENT_ZELCLIENTSENDER_H
#define ZEL_CLIENT_ZELCLIENTSENDER_H

#include "Zel/Ice/ZelEnergyRanker.h"
#include "Zel/Ice/ZelMediaConnection.h"
#include "Zel/Ice/ZelRtpPacketCache.h"
#include "Zel/Ice/ZelUlpFecPacket.h"
#include "Zel/Rtp/ZelMediaTools.h"
#include "Zel/Rtp/ZelRateTracker.h"
#include "Zel/Rtp/ZelRtpHeader.h"
#include "codecs/ZelMediaPlugIn.h"
#include "model/source/ZelSource.h"
#include "schemas/Protocol/ZelShowParameters.h"

#include <atomic>

/* The send side of one local source inside a media session: its encoder, the RTP streams of its
   primary and secondary SSRC, the packets kept for retransmission and its statistics. Counted; the
   media session's maps hold the references. Lock order: sender, then an encoder's lock, the media
   connection's or the session's. */

typedef struct ZelClientMediaSession ZelClientMediaSession;

typedef struct ZelClientSenderStats
{
    uint32_t inputFramesPerSecond;
    uint32_t sentFramesPerSecond;
    uint32_t packetsSent;
    uint32_t cumulativeLost; /* sign-extended 24-bit value */
    uint32_t packetsCached;
    uint32_t payloadBytesSent;
    uint32_t reserved1;
    uint32_t bitsPerSecond;
    uint32_t firsAccepted;
    uint32_t nacksReceived;
    uint32_t packetsNacked;
    uint32_t packetsRetransmitted;
    uint32_t intraStartsSent;
    uint32_t reserved2;
    uint32_t roundTripTimeLow; /* ns, 64-bit, low word first */
    uint32_t roundTripTimeHigh;
    uint32_t width;
    uint32_t height;
    uint32_t fractionLost;
    uint32_t reserved3;
} ZelClientSenderStats;

static_assert(sizeof(ZelClientSenderStats) == 20 * sizeof(uint32_t), "20 statistics words");

typedef enum ZelClientSenderStatus
{
    ZEL_CLIENTSENDER_OK = 0,
    ZEL_CLIENTSENDER_NOT_REGISTERED = 1,
    ZEL_CLIENTSENDER_NOT_CONNECTED = 2,
    ZEL_CLIENTSENDER_DISABLED = 3,
    ZEL_CLIENTSENDER_PAUSED = 4,
    ZEL_CLIENTSENDER_NO_ENCODER = 5,
    ZEL_CLIENTSENDER_ENCODE_FAILED = 6,
    ZEL_CLIENTSENDER_NO_CONNECTION = 7,
    ZEL_CLIENTSENDER_NOT_SHARED = 8
} ZelClientSenderStatus;

/* What an encoder hands with each encoded payload. */
typedef ZelEncodedFrameInfo ZelClientSenderFrameInfo;

typedef struct ZelClientSender
{
    ZelMutex lock;
    ZelSource source;
    ZelRtpStreamHeader primaryStream;
    ZelRtpStreamHeader secondaryStream;
    ZelClientSenderStats stats;
    ZelRateTracker inputFrames;
    ZelFrameRateTracker sentFrames;
    ZelRateTracker sentBits;
    ZelRtpPacketCache packetCache;
    ZelEnergyRankerCandidate energyCandidate;
    ZelUlpFecEncoder fecGenerator;
    ZelTime lastFecPacketTime; /* 0: none yet */
    ZelSharedPtr* fecMedia;    /* NULL when none */
    ZelSharedPtr* rtxMedia;    /* NULL when none */
    uint8_t speechDetected;
    ZelMediaEncoder* encoder;        /* one counted reference; NULL before a selection */
    ZelMediaEncoder* pendingEncoder; /* parked while another selection installs */
    uint8_t changingEncoder;
    std::atomic<uint8_t> enabled;
    std::atomic<uint8_t> paused;
    uint8_t fecOn;
    ZelShowParameters serverParameters;
    uint32_t targetBitRate;
    std::atomic<uint32_t> maxEncodeBitRate; /* all ones: no limit */
    uint8_t hasSent;
    uint8_t startAccounted;
    uint8_t payloadType; /* 255: none */
    ZelMediaConnection connection;
    uint8_t firSeen;
    uint8_t lastFirSequence;
    ZelTime lastFirTime;
    uint32_t queuedIntraSlices; /* kept by the media session under localSourcesLock */
    std::atomic<int32_t> referenceCount;
    ZelClientMediaSession* mediaSession;
    uint32_t index;
    ZelAllocator* allocator;
    uint32_t shaperClass;
    /* Beside the fields above: the encoder is active (the media session's), the current allocation,
       the last intra send time and the byte counter. */
    std::atomic<uint8_t> encoderActive;
    std::atomic<uint32_t> currentAllocation;
    ZelTime lastIntraSendTime;
    /* RTP bytes the media session sent for this source: headers counted, IP and UDP not. */
    uint64_t bytesSent;
    /* The device data of the local source that registered the sender: the owner reference of the
       stream that feeds it, which the encoder-created callback needs to find that stream. */
    std::atomic<void*> sourceOwner;
} ZelClientSender;

const char* ZelClientSenderStatusName(int32_t status);

/* storage is the allocator's, sizeof(ZelClientSender); on failure nothing is left to free but it. */
ZelClientSender* ZelClientSenderConstruct(ZelClientSender* sender, const ZelSource* source,
                                          ZelClientMediaSession* session, const ZelMediaConnection* connection,
                                          uint32_t index, ZelAllocator* allocator);
void ZelClientSenderDestruct(ZelClientSender* sender);
/* A sender built in allocator storage; NULL (storage freed) on failure. */
ZelClientSender* ZelClientSenderCreate(const ZelSource* source, ZelClientMediaSession* session,
                                       const ZelMediaConnection* connection, uint32_t index, ZelAllocator* allocator);
void ZelClientSenderRetain(ZelClientSender* sender);
/* True when it was the last reference: the sender is destructed and its storage freed. */
ZelBool ZelClientSenderRelease(ZelClientSender* sender);

ZelBool ZelClientSenderSelectCodec(ZelClientSender* sender, const ZelSharedPtr* media, uint32_t payloadType);
void ZelClientSenderClearEncoder(ZelClientSender* sender);
ZelMediaEncoder* ZelClientSenderGetEncoder(ZelClientSender* sender);
/* The device data of the local source whose sender built the encoder; NULL for an encoder of no sender. */
void* ZelClientSenderGetSourceOwner(const ZelMediaEncoder* encoder);
void ZelClientSenderReleaseEncoder(ZelClientSender* sender, ZelMediaEncoder* encoder);
int32_t ZelClientSenderEncode(ZelClientSender* sender, const ZelSharedPtr* frame);
ZelBool ZelClientSenderGetMedia(ZelClientSender* sender, ZelSharedPtr* out);
uint32_t ZelClientSenderGetClockRate(ZelClientSender* sender);
const ZelMediaEncoderOps* ZelClientSenderFindEncoder(ZelClientSender* sender, const ZelSharedPtr* media,
                                                     void** context);
void ZelClientSenderUpdateAudioEnergy(ZelClientSender* sender, const ZelSharedPtr* frame);
void ZelClientSenderProcessReceiverReport(ZelClientSender* sender, uint32_t reporter, const ZelRtcpReportBlock* block);
uint32_t ZelClientSenderGetSendBitRate(ZelClientSender* sender);
ZelBool ZelClientSenderSetPacketCacheSize(ZelClientSender* sender, uint32_t packets);
ZelBool ZelClientSenderIsSending(ZelClientSender* sender);
ZelBool ZelClientSenderSetInteractive(ZelClientSender* sender, ZelBool interactive);
ZelBool ZelClientSenderIsSecondarySsrc(const ZelClientSender* sender, uint32_t ssrc);
uint32_t ZelClientSenderGetPrimarySsrc(const ZelClientSender* sender);
/* The statistics with the three rates filled from their trackers. */
void ZelClientSenderGetStats(ZelClientSender* sender, ZelClientSenderStats* out);
/* Stores the parameters and gives them to the encoder (slot 5). */
void ZelClientSenderSetServerParameters(ZelClientSender* sender, const ZelShowParameters* parameters);
/* The payload type the sender's connection gives a medium, 255 when none. */
uint8_t ZelClientSenderFindPayloadType(ZelClientSender* sender, const ZelSharedPtr* media);

/* The RTP send path. */
uint32_t ZelClientSenderSendEncodedFrame(ZelClientSender* sender, const ZelDataBuffer* payload,
                                         const ZelClientSenderFrameInfo* info, void* unused, ZelBool restart);
uint32_t ZelClientSenderSend(ZelClientSender* sender, const ZelRtpHeader* header,
                             const ZelDataBuffer* extension, const ZelDataBuffer* payload,
                             const ZelList<ZelSharedPtr>* packets, ZelTime wallTime, ZelBool retransmission,
                             ZelBool cacheable, ZelBool intra, ZelBool intraStart, uint32_t shapingValue,
                             uint8_t shapingFlag, uint16_t cacheSequence, ZelBool restart);
ZelBool ZelClientSenderMarkRetransmitted(ZelClientSender* sender, uint16_t cacheSequence, ZelTime time);
ZelBool ZelClientSenderNextSecondaryFecHeader(ZelClientSender* sender, ZelRtpHeader* out);
/* The next header of the secondary stream for a retransmission of original; false without an RTX
   medium or a payload type for it. */
ZelBool ZelClientSenderNextRtxHeader(ZelClientSender* sender, ZelRtpHeader* out, const ZelRtpHeader* original);

/* Repair requests of the far receiver, on the RTCP receive thread. A NACK is answered from the packet
   cache (RTX on the secondary stream when negotiated, else the packet as it was) or, when the packet
   is too old or unknown, by an intra frame; a FIR repeated within twice the round trip is ignored. */
void ZelClientSenderProcessNack(ZelClientSender* sender, uint16_t sequenceNumber);
/* The caller holds a reference on encoder. */
void ZelClientSenderProcessNack_(ZelClientSender* sender, ZelMediaEncoder* encoder, uint16_t sequenceNumber);
void ZelClientSenderProcessFir(ZelClientSender* sender, uint8_t sequenceNumber);

#endif
