#ifndef QUILO_QUILOSTATS_H
#define QUILO_QUILOSTATS_H

/* Statistics snapshots: plain value records, one per kind of object that reports, forming a tree
   under QuiloEndpointStats. Each record's strings and vectors are bound to the allocator given to
   its Construct; copies are deep and independent of the objects they describe. Record operations
   never fail: a string or vector that cannot be copied stays empty. Frame intervals are unsigned
   nanosecond counts; 9223372036854775807 stands for unlimited or unknown. */

#include "QuiloMediaFormat.h"
#include "QuiloTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuiloLocalRendererStats
{
    ZelString name;
    ZelString id;
    uint32_t width;
    uint32_t height;
    uint64_t frameIntervalSet;
    uint64_t frameIntervalMeasured;
    uint32_t totalFrames;
    uint32_t totalPixels;
    QuiloMediaFormat format;
} QuiloLocalRendererStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloLocalRendererStats
{
    ZelAllocator* allocator;
    QuiloLocalRendererStats* begin;
    QuiloLocalRendererStats* end;
    QuiloLocalRendererStats* capacityEnd;
} ZelVector_QuiloLocalRendererStats;

typedef struct QuiloLocalRendererStreamStats
{
    ZelString name;
    ZelString id;
    uint32_t width;
    uint32_t height;
    uint32_t bufferSize;
    uint32_t bufferDropped;
} QuiloLocalRendererStreamStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloLocalRendererStreamStats
{
    ZelAllocator* allocator;
    QuiloLocalRendererStreamStats* begin;
    QuiloLocalRendererStreamStats* end;
    QuiloLocalRendererStreamStats* capacityEnd;
} ZelVector_QuiloLocalRendererStreamStats;

typedef struct QuiloRemoteRendererStreamStats
{
    ZelString name;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint32_t fpsInput;
    uint32_t fpsSent;
    uint32_t framesDropped;
    uint32_t lastWidth;
    uint32_t lastHeight;
    ZelString codecName;
    uint32_t codecIFrames;
    uint32_t codecFir;
    uint32_t codecNacks;
    uint32_t codecLayers;
    uint32_t sendNetworkBitRate;
    uint64_t sendNetworkRtt;
} QuiloRemoteRendererStreamStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloRemoteRendererStreamStats
{
    ZelAllocator* allocator;
    QuiloRemoteRendererStreamStats* begin;
    QuiloRemoteRendererStreamStats* end;
    QuiloRemoteRendererStreamStats* capacityEnd;
} ZelVector_QuiloRemoteRendererStreamStats;

typedef struct QuiloLocalVideoSourceStats
{
    ZelString name;
    ZelString id;
    uint32_t width;
    uint32_t height;
    uint64_t frameIntervalSet;
    uint64_t frameIntervalMeasured;
    uint32_t totalFrames;
    QuiloMediaFormat format;
    ZelVector_QuiloLocalRendererStreamStats localRendererStreams;
    ZelVector_QuiloRemoteRendererStreamStats remoteRendererStreams;
} QuiloLocalVideoSourceStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloLocalVideoSourceStats
{
    ZelAllocator* allocator;
    QuiloLocalVideoSourceStats* begin;
    QuiloLocalVideoSourceStats* end;
    QuiloLocalVideoSourceStats* capacityEnd;
} ZelVector_QuiloLocalVideoSourceStats;

typedef struct QuiloRemoteVideoSourceStats
{
    ZelString name;
    ZelString id;
    uint32_t width;
    uint32_t height;
    ZelString showState;
    uint32_t maxStreamWidth;
    uint32_t maxStreamHeight;
    uint32_t maxStreamFrameRate;
    uint32_t showWidth;
    uint32_t showHeight;
    uint32_t showFrameRate;
    uint64_t showPixelRate;
    uint32_t fpsDecoderInput;
    uint32_t fpsDecoded;
    uint32_t fpsRendered;
    ZelString codecName;
    uint32_t codecIFrames;
    uint32_t codecFir;
    uint32_t codecNacks;
    uint32_t codecLayers;
    uint32_t receiveNetworkPacketsLost;
    uint32_t receiveNetworkPacketsConcealed;
    uint32_t receiveNetworkPacketsReordered;
    uint32_t receiveNetworkBitRate;
    uint32_t receiveNetworkRecoveredWithFec;
    ZelVector_QuiloLocalRendererStreamStats localRendererStreams;
} QuiloRemoteVideoSourceStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloRemoteVideoSourceStats
{
    ZelAllocator* allocator;
    QuiloRemoteVideoSourceStats* begin;
    QuiloRemoteVideoSourceStats* end;
    QuiloRemoteVideoSourceStats* capacityEnd;
} ZelVector_QuiloRemoteVideoSourceStats;

typedef struct QuiloLocalSpeakerStats
{
    ZelString name;
    ZelString id;
    uint32_t sampleRateSet;
    uint32_t sampleRateMeasured;
    uint32_t bitsPerSample;
    uint32_t numberOfChannels;
    QuiloMediaFormat format;
} QuiloLocalSpeakerStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloLocalSpeakerStats
{
    ZelAllocator* allocator;
    QuiloLocalSpeakerStats* begin;
    QuiloLocalSpeakerStats* end;
    QuiloLocalSpeakerStats* capacityEnd;
} ZelVector_QuiloLocalSpeakerStats;

typedef struct QuiloLocalSpeakerStreamStats
{
    ZelString name;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t numberOfChannels;
    QuiloMediaFormat format;
    uint64_t delay;
    uint64_t lowestThreshold;
    uint64_t lowThreshold;
    uint64_t highThreshold;
    uint64_t highestThreshold;
    uint64_t maxThreshold;
    uint64_t played;
    uint64_t underrun;
    uint64_t overrun;
    uint64_t lastPlayed;
    int32_t lastEnergy;
} QuiloLocalSpeakerStreamStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloLocalSpeakerStreamStats
{
    ZelAllocator* allocator;
    QuiloLocalSpeakerStreamStats* begin;
    QuiloLocalSpeakerStreamStats* end;
    QuiloLocalSpeakerStreamStats* capacityEnd;
} ZelVector_QuiloLocalSpeakerStreamStats;

typedef struct QuiloRemoteSpeakerStreamStats
{
    ZelString name;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t numberOfChannels;
    ZelString codecName;
    uint32_t codecQualitySetting;
    uint32_t codecDtx;
    uint32_t sendNetworkBitRate;
    uint64_t sendNetworkRtt;
} QuiloRemoteSpeakerStreamStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloRemoteSpeakerStreamStats
{
    ZelAllocator* allocator;
    QuiloRemoteSpeakerStreamStats* begin;
    QuiloRemoteSpeakerStreamStats* end;
    QuiloRemoteSpeakerStreamStats* capacityEnd;
} ZelVector_QuiloRemoteSpeakerStreamStats;

typedef struct QuiloLocalMicrophoneStats
{
    ZelString name;
    ZelString id;
    uint32_t sampleRateSet;
    uint32_t sampleRateMeasured;
    uint32_t bitsPerSample;
    uint32_t numberOfChannels;
    QuiloMediaFormat format;
    uint32_t aecEchoCoupling;
    uint32_t agcAverageGain;
    uint32_t noiseSuppressionSnr;
    ZelVector_QuiloLocalSpeakerStreamStats localSpeakerStreams;
    ZelVector_QuiloRemoteSpeakerStreamStats remoteSpeakerStreams;
} QuiloLocalMicrophoneStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloLocalMicrophoneStats
{
    ZelAllocator* allocator;
    QuiloLocalMicrophoneStats* begin;
    QuiloLocalMicrophoneStats* end;
    QuiloLocalMicrophoneStats* capacityEnd;
} ZelVector_QuiloLocalMicrophoneStats;

typedef struct QuiloRemoteMicrophoneStats
{
    ZelString name;
    ZelString id;
    uint32_t sampleRateSet;
    uint32_t sampleRateMeasured;
    uint32_t bitsPerSample;
    uint32_t numberOfChannels;
    ZelString codecName;
    uint32_t codecQualitySetting;
    uint32_t codecDtx;
    uint32_t receiveNetworkBitRate;
    uint32_t receiveNetworkJitter;
    uint32_t receiveNetworkDroppedPackets;
    uint64_t receiveNetworkDelay;
    ZelVector_QuiloLocalSpeakerStreamStats localSpeakerStreams;
} QuiloRemoteMicrophoneStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloRemoteMicrophoneStats
{
    ZelAllocator* allocator;
    QuiloRemoteMicrophoneStats* begin;
    QuiloRemoteMicrophoneStats* end;
    QuiloRemoteMicrophoneStats* capacityEnd;
} ZelVector_QuiloRemoteMicrophoneStats;

typedef struct QuiloParticipantStats
{
    ZelString name;
    ZelString id;
    ZelString userId;
    ZelVector_QuiloRemoteVideoSourceStats remoteCameraStats;
    ZelVector_QuiloRemoteMicrophoneStats remoteMicrophoneStats;
    ZelVector_QuiloRemoteVideoSourceStats remoteWindowShareStats;
} QuiloParticipantStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloParticipantStats
{
    ZelAllocator* allocator;
    QuiloParticipantStats* begin;
    QuiloParticipantStats* end;
    QuiloParticipantStats* capacityEnd;
} ZelVector_QuiloParticipantStats;

typedef struct QuiloParticipantGenerationStats
{
    ZelString name;
    ZelString id;
    ZelString cameraName;
    ZelString cameraId;
    uint32_t width;
    uint32_t height;
    uint64_t frameInterval;
    uint64_t pixelRate;
    uint8_t enabled;
} QuiloParticipantGenerationStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloParticipantGenerationStats
{
    ZelAllocator* allocator;
    QuiloParticipantGenerationStats* begin;
    QuiloParticipantGenerationStats* end;
    QuiloParticipantGenerationStats* capacityEnd;
} ZelVector_QuiloParticipantGenerationStats;

typedef struct QuiloBandwidthStats
{
    uint32_t availableBandwidth;
    uint32_t targetEncoderBitRate;
    uint32_t actualEncoderBitRate;
    uint32_t retransmitBitRate;
    uint32_t totalTransmitBitRate;
    uint32_t leakyBucketDelay;
} QuiloBandwidthStats;

typedef struct QuiloRateShaperStats
{
    uint32_t delayNormal;
    uint32_t packetsNormal;
    uint32_t dropNormal;
    uint32_t delayRetransmit;
    uint32_t packetsRetransmit;
} QuiloRateShaperStats;

typedef struct QuiloTransportInformationStats
{
    uint32_t connectionId;
    ZelString componentType;
    ZelString connectionType;
    ZelString internalLocalAddr;
    ZelString internalRemoteAddr;
    ZelString externalLocalAddr;
    ZelString externalRemoteAddr;
    ZelString interfaceName;
    ZelString interfaceType;
    ZelString addressType;
    ZelString transportPlugIn;
} QuiloTransportInformationStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloTransportInformationStats
{
    ZelAllocator* allocator;
    QuiloTransportInformationStats* begin;
    QuiloTransportInformationStats* end;
    QuiloTransportInformationStats* capacityEnd;
} ZelVector_QuiloTransportInformationStats;

typedef struct QuiloRoomStats
{
    ZelString id;
    uint32_t cpuUsage;
    uint64_t maxEncodePixelRate;
    uint64_t currentCpuEncodePixelRate;
    uint64_t currentBandwidthEncodePixelRate;
    uint64_t maxDecodePixelRate;
    uint64_t currentCpuDecodePixelRate;
    uint64_t currentBandwidthDecodePixelRate;
    uint64_t sendBitRateTotal;
    uint64_t sendBitRateAvailable;
    uint64_t receiveBitRateTotal;
    uint64_t receiveBitRateAvailable;
    uint32_t maxVideoSources;
    uint32_t staticSources;
    QuiloBandwidthStats bandwidthAudio;
    QuiloBandwidthStats bandwidthVideo;
    QuiloBandwidthStats bandwidthApp;
    QuiloRateShaperStats rateShaperAudio;
    QuiloRateShaperStats rateShaperVideo;
    QuiloRateShaperStats rateShaperApp;
    ZelVector_QuiloParticipantStats participantStats;
    ZelVector_QuiloParticipantGenerationStats participantGenerationStats;
    ZelString reflectorId;
    ZelString conferenceId;
    ZelVector_QuiloTransportInformationStats transportInformation;
} QuiloRoomStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloRoomStats
{
    ZelAllocator* allocator;
    QuiloRoomStats* begin;
    QuiloRoomStats* end;
    QuiloRoomStats* capacityEnd;
} ZelVector_QuiloRoomStats;

typedef struct QuiloUserStats
{
    ZelString id;
    ZelString serviceType;
    ZelString host;
    uint32_t port;
    ZelVector_QuiloRoomStats roomStats;
} QuiloUserStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloUserStats
{
    ZelAllocator* allocator;
    QuiloUserStats* begin;
    QuiloUserStats* end;
    QuiloUserStats* capacityEnd;
} ZelVector_QuiloUserStats;

typedef struct QuiloNetworkInterfaceStats
{
    ZelString name;
    ZelString type;
    uint8_t isUp;
} QuiloNetworkInterfaceStats;

/* Elements by value in [begin, end); all three pointers NULL without storage. */
typedef struct ZelVector_QuiloNetworkInterfaceStats
{
    ZelAllocator* allocator;
    QuiloNetworkInterfaceStats* begin;
    QuiloNetworkInterfaceStats* end;
    QuiloNetworkInterfaceStats* capacityEnd;
} ZelVector_QuiloNetworkInterfaceStats;

typedef struct QuiloEndpointStats
{
    ZelString id;
    ZelString timeStamp;
    ZelString applicationTag;
    ZelString libraryVersion;
    ZelString buildTag;
    ZelString osName;
    ZelString osVersion;
    ZelString processorBrand;
    ZelString processorModel;
    uint32_t processorSpeed;
    uint32_t processorPhysicalCores;
    uint32_t processorLogicalCores;
    ZelVector_QuiloNetworkInterfaceStats networkInterfaceStats;
    ZelVector_QuiloUserStats userStats;
    ZelVector_QuiloLocalVideoSourceStats localCameraStats;
    ZelVector_QuiloLocalMicrophoneStats localMicrophoneStats;
    ZelVector_QuiloLocalSpeakerStats localSpeakerStats;
    ZelVector_QuiloLocalRendererStats localRendererStats;
    ZelVector_QuiloLocalVideoSourceStats localWindowShareStats;
    ZelVector_QuiloLocalVideoSourceStats localMonitorStats;
    uint64_t bytesSentTcp;
    uint64_t bytesSentUdp;
    uint64_t bytesReceivedTcp;
    uint64_t bytesReceivedUdp;
    ZelString connectTime;
    uint64_t loginTimeConsumedMs;
    uint64_t roomEnterTimeConsumedMs;
    uint64_t mediaRouteAcquireTimeConsumedMs;
    uint64_t mediaEnableTimeConsumedMs;
    uint64_t maxEncodePixelRateInitial;
} QuiloEndpointStats;

/* Record operations: Construct binds every string and vector to the allocator; Assign to itself
   changes nothing; Destruct releases every string and vector and the records inside. */
QuiloLocalRendererStats* QuiloLocalRendererStatsConstruct(QuiloLocalRendererStats* record, ZelAllocator* allocator);
QuiloLocalRendererStats* QuiloLocalRendererStatsConstructCopy(QuiloLocalRendererStats* record, const QuiloLocalRendererStats* source);
QuiloLocalRendererStats* QuiloLocalRendererStatsAssign(QuiloLocalRendererStats* record, const QuiloLocalRendererStats* source);
void QuiloLocalRendererStatsDestruct(QuiloLocalRendererStats* record);
QuiloLocalRendererStreamStats* QuiloLocalRendererStreamStatsConstruct(QuiloLocalRendererStreamStats* record, ZelAllocator* allocator);
QuiloLocalRendererStreamStats* QuiloLocalRendererStreamStatsConstructCopy(QuiloLocalRendererStreamStats* record, const QuiloLocalRendererStreamStats* source);
QuiloLocalRendererStreamStats* QuiloLocalRendererStreamStatsAssign(QuiloLocalRendererStreamStats* record, const QuiloLocalRendererStreamStats* source);
void QuiloLocalRendererStreamStatsDestruct(QuiloLocalRendererStreamStats* record);
QuiloRemoteRendererStreamStats* QuiloRemoteRendererStreamStatsConstruct(QuiloRemoteRendererStreamStats* record, ZelAllocator* allocator);
QuiloRemoteRendererStreamStats* QuiloRemoteRendererStreamStatsConstructCopy(QuiloRemoteRendererStreamStats* record, const QuiloRemoteRendererStreamStats* source);
QuiloRemoteRendererStreamStats* QuiloRemoteRendererStreamStatsAssign(QuiloRemoteRendererStreamStats* record, const QuiloRemoteRendererStreamStats* source);
void QuiloRemoteRendererStreamStatsDestruct(QuiloRemoteRendererStreamStats* record);
QuiloLocalVideoSourceStats* QuiloLocalVideoSourceStatsConstruct(QuiloLocalVideoSourceStats* record, ZelAllocator* allocator);
QuiloLocalVideoSourceStats* QuiloLocalVideoSourceStatsConstructCopy(QuiloLocalVideoSourceStats* record, const QuiloLocalVideoSourceStats* source);
QuiloLocalVideoSourceStats* QuiloLocalVideoSourceStatsAssign(QuiloLocalVideoSourceStats* record, const QuiloLocalVideoSourceStats* source);
void QuiloLocalVideoSourceStatsDestruct(QuiloLocalVideoSourceStats* record);
QuiloRemoteVideoSourceStats* QuiloRemoteVideoSourceStatsConstruct(QuiloRemoteVideoSourceStats* record, ZelAllocator* allocator);
QuiloRemoteVideoSourceStats* QuiloRemoteVideoSourceStatsConstructCopy(QuiloRemoteVideoSourceStats* record, const QuiloRemoteVideoSourceStats* source);
QuiloRemoteVideoSourceStats* QuiloRemoteVideoSourceStatsAssign(QuiloRemoteVideoSourceStats* record, const QuiloRemoteVideoSourceStats* source);
void QuiloRemoteVideoSourceStatsDestruct(QuiloRemoteVideoSourceStats* record);
QuiloLocalSpeakerStats* QuiloLocalSpeakerStatsConstruct(QuiloLocalSpeakerStats* record, ZelAllocator* allocator);
QuiloLocalSpeakerStats* QuiloLocalSpeakerStatsConstructCopy(QuiloLocalSpeakerStats* record, const QuiloLocalSpeakerStats* source);
QuiloLocalSpeakerStats* QuiloLocalSpeakerStatsAssign(QuiloLocalSpeakerStats* record, const QuiloLocalSpeakerStats* source);
void QuiloLocalSpeakerStatsDestruct(QuiloLocalSpeakerStats* record);
QuiloLocalSpeakerStreamStats* QuiloLocalSpeakerStreamStatsConstruct(QuiloLocalSpeakerStreamStats* record, ZelAllocator* allocator);
QuiloLocalSpeakerStreamStats* QuiloLocalSpeakerStreamStatsConstructCopy(QuiloLocalSpeakerStreamStats* record, const QuiloLocalSpeakerStreamStats* source);
QuiloLocalSpeakerStreamStats* QuiloLocalSpeakerStreamStatsAssign(QuiloLocalSpeakerStreamStats* record, const QuiloLocalSpeakerStreamStats* source);
void QuiloLocalSpeakerStreamStatsDestruct(QuiloLocalSpeakerStreamStats* record);
QuiloRemoteSpeakerStreamStats* QuiloRemoteSpeakerStreamStatsConstruct(QuiloRemoteSpeakerStreamStats* record, ZelAllocator* allocator);
QuiloRemoteSpeakerStreamStats* QuiloRemoteSpeakerStreamStatsConstructCopy(QuiloRemoteSpeakerStreamStats* record, const QuiloRemoteSpeakerStreamStats* source);
QuiloRemoteSpeakerStreamStats* QuiloRemoteSpeakerStreamStatsAssign(QuiloRemoteSpeakerStreamStats* record, const QuiloRemoteSpeakerStreamStats* source);
void QuiloRemoteSpeakerStreamStatsDestruct(QuiloRemoteSpeakerStreamStats* record);
QuiloLocalMicrophoneStats* QuiloLocalMicrophoneStatsConstruct(QuiloLocalMicrophoneStats* record, ZelAllocator* allocator);
QuiloLocalMicrophoneStats* QuiloLocalMicrophoneStatsConstructCopy(QuiloLocalMicrophoneStats* record, const QuiloLocalMicrophoneStats* source);
QuiloLocalMicrophoneStats* QuiloLocalMicrophoneStatsAssign(QuiloLocalMicrophoneStats* record, const QuiloLocalMicrophoneStats* source);
void QuiloLocalMicrophoneStatsDestruct(QuiloLocalMicrophoneStats* record);
QuiloRemoteMicrophoneStats* QuiloRemoteMicrophoneStatsConstruct(QuiloRemoteMicrophoneStats* record, ZelAllocator* allocator);
QuiloRemoteMicrophoneStats* QuiloRemoteMicrophoneStatsConstructCopy(QuiloRemoteMicrophoneStats* record, const QuiloRemoteMicrophoneStats* source);
QuiloRemoteMicrophoneStats* QuiloRemoteMicrophoneStatsAssign(QuiloRemoteMicrophoneStats* record, const QuiloRemoteMicrophoneStats* source);
void QuiloRemoteMicrophoneStatsDestruct(QuiloRemoteMicrophoneStats* record);
QuiloParticipantStats* QuiloParticipantStatsConstruct(QuiloParticipantStats* record, ZelAllocator* allocator);
QuiloParticipantStats* QuiloParticipantStatsConstructCopy(QuiloParticipantStats* record, const QuiloParticipantStats* source);
QuiloParticipantStats* QuiloParticipantStatsAssign(QuiloParticipantStats* record, const QuiloParticipantStats* source);
void QuiloParticipantStatsDestruct(QuiloParticipantStats* record);
QuiloParticipantGenerationStats* QuiloParticipantGenerationStatsConstruct(QuiloParticipantGenerationStats* record, ZelAllocator* allocator);
QuiloParticipantGenerationStats* QuiloParticipantGenerationStatsConstructCopy(QuiloParticipantGenerationStats* record, const QuiloParticipantGenerationStats* source);
QuiloParticipantGenerationStats* QuiloParticipantGenerationStatsAssign(QuiloParticipantGenerationStats* record, const QuiloParticipantGenerationStats* source);
void QuiloParticipantGenerationStatsDestruct(QuiloParticipantGenerationStats* record);
QuiloBandwidthStats* QuiloBandwidthStatsConstruct(QuiloBandwidthStats* record, ZelAllocator* allocator);
QuiloBandwidthStats* QuiloBandwidthStatsConstructCopy(QuiloBandwidthStats* record, const QuiloBandwidthStats* source);
QuiloBandwidthStats* QuiloBandwidthStatsAssign(QuiloBandwidthStats* record, const QuiloBandwidthStats* source);
void QuiloBandwidthStatsDestruct(QuiloBandwidthStats* record);
QuiloRateShaperStats* QuiloRateShaperStatsConstruct(QuiloRateShaperStats* record, ZelAllocator* allocator);
QuiloRateShaperStats* QuiloRateShaperStatsConstructCopy(QuiloRateShaperStats* record, const QuiloRateShaperStats* source);
QuiloRateShaperStats* QuiloRateShaperStatsAssign(QuiloRateShaperStats* record, const QuiloRateShaperStats* source);
void QuiloRateShaperStatsDestruct(QuiloRateShaperStats* record);
QuiloTransportInformationStats* QuiloTransportInformationStatsConstruct(QuiloTransportInformationStats* record, ZelAllocator* allocator);
QuiloTransportInformationStats* QuiloTransportInformationStatsConstructCopy(QuiloTransportInformationStats* record, const QuiloTransportInformationStats* source);
QuiloTransportInformationStats* QuiloTransportInformationStatsAssign(QuiloTransportInformationStats* record, const QuiloTransportInformationStats* source);
void QuiloTransportInformationStatsDestruct(QuiloTransportInformationStats* record);
QuiloRoomStats* QuiloRoomStatsConstruct(QuiloRoomStats* record, ZelAllocator* allocator);
QuiloRoomStats* QuiloRoomStatsConstructCopy(QuiloRoomStats* record, const QuiloRoomStats* source);
QuiloRoomStats* QuiloRoomStatsAssign(QuiloRoomStats* record, const QuiloRoomStats* source);
void QuiloRoomStatsDestruct(QuiloRoomStats* record);
QuiloUserStats* QuiloUserStatsConstruct(QuiloUserStats* record, ZelAllocator* allocator);
QuiloUserStats* QuiloUserStatsConstructCopy(QuiloUserStats* record, const QuiloUserStats* source);
QuiloUserStats* QuiloUserStatsAssign(QuiloUserStats* record, const QuiloUserStats* source);
void QuiloUserStatsDestruct(QuiloUserStats* record);
QuiloNetworkInterfaceStats* QuiloNetworkInterfaceStatsConstruct(QuiloNetworkInterfaceStats* record, ZelAllocator* allocator);
QuiloNetworkInterfaceStats* QuiloNetworkInterfaceStatsConstructCopy(QuiloNetworkInterfaceStats* record, const QuiloNetworkInterfaceStats* source);
QuiloNetworkInterfaceStats* QuiloNetworkInterfaceStatsAssign(QuiloNetworkInterfaceStats* record, const QuiloNetworkInterfaceStats* source);
void QuiloNetworkInterfaceStatsDestruct(QuiloNetworkInterfaceStats* record);
QuiloEndpointStats* QuiloEndpointStatsConstruct(QuiloEndpointStats* record, ZelAllocator* allocator);
QuiloEndpointStats* QuiloEndpointStatsConstructCopy(QuiloEndpointStats* record, const QuiloEndpointStats* source);
QuiloEndpointStats* QuiloEndpointStatsAssign(QuiloEndpointStats* record, const QuiloEndpointStats* source);
void QuiloEndpointStatsDestruct(QuiloEndpointStats* record);

QuiloNetworkInterfaceStats* QuiloNetworkInterfaceStatsConstructFromValues(QuiloNetworkInterfaceStats* record,
                                                                          const char* name, const char* type,
                                                                          ZelBool isUp, ZelAllocator* allocator);

/* Vector operations. Constructs, Assign, Reserve, PushBack, Insert*, Resize and Swap allocate: a
   failed one returns NULL or 0; a failed construct or Assign leaves the vector empty without
   storage, any other leaves it as it was. PushBack and Insert grow to twice the size (2 when
   empty); Resize upwards reserves the old size plus n. Erase returns the position, EraseRange the
   `last` it was given. Positions must lie in the vector or at its end. */
ZelVector_QuiloLocalRendererStats* ZelVector_QuiloLocalRendererStatsConstructN(ZelVector_QuiloLocalRendererStats* vector, size_t count, const QuiloLocalRendererStats* value, ZelAllocator* allocator);
ZelVector_QuiloLocalRendererStats* ZelVector_QuiloLocalRendererStatsConstructRange(ZelVector_QuiloLocalRendererStats* vector, const QuiloLocalRendererStats* first, const QuiloLocalRendererStats* last, ZelAllocator* allocator);
ZelVector_QuiloLocalRendererStats* ZelVector_QuiloLocalRendererStatsConstructCopy(ZelVector_QuiloLocalRendererStats* vector, const ZelVector_QuiloLocalRendererStats* source);
void ZelVector_QuiloLocalRendererStatsDestruct(ZelVector_QuiloLocalRendererStats* vector);
ZelVector_QuiloLocalRendererStats* ZelVector_QuiloLocalRendererStatsAssign(ZelVector_QuiloLocalRendererStats* vector, const ZelVector_QuiloLocalRendererStats* source);
ZelBool ZelVector_QuiloLocalRendererStatsSwap(ZelVector_QuiloLocalRendererStats* a, ZelVector_QuiloLocalRendererStats* b);
ZelBool ZelVector_QuiloLocalRendererStatsReserve(ZelVector_QuiloLocalRendererStats* vector, size_t count);
ZelBool ZelVector_QuiloLocalRendererStatsPushBack(ZelVector_QuiloLocalRendererStats* vector, const QuiloLocalRendererStats* value);
QuiloLocalRendererStats* ZelVector_QuiloLocalRendererStatsInsert(ZelVector_QuiloLocalRendererStats* vector, QuiloLocalRendererStats* position, const QuiloLocalRendererStats* value);
ZelBool ZelVector_QuiloLocalRendererStatsInsertN(ZelVector_QuiloLocalRendererStats* vector, QuiloLocalRendererStats* position, size_t count, const QuiloLocalRendererStats* value);
ZelBool ZelVector_QuiloLocalRendererStatsInsertRange(ZelVector_QuiloLocalRendererStats* vector, QuiloLocalRendererStats* position, const QuiloLocalRendererStats* first, const QuiloLocalRendererStats* last);
QuiloLocalRendererStats* ZelVector_QuiloLocalRendererStatsErase(ZelVector_QuiloLocalRendererStats* vector, QuiloLocalRendererStats* position);
QuiloLocalRendererStats* ZelVector_QuiloLocalRendererStatsEraseRange(ZelVector_QuiloLocalRendererStats* vector, QuiloLocalRendererStats* first, QuiloLocalRendererStats* last);
void ZelVector_QuiloLocalRendererStatsClear(ZelVector_QuiloLocalRendererStats* vector);
ZelBool ZelVector_QuiloLocalRendererStatsResize(ZelVector_QuiloLocalRendererStats* vector, size_t count, const QuiloLocalRendererStats* value);

ZelVector_QuiloLocalRendererStreamStats* ZelVector_QuiloLocalRendererStreamStatsConstructN(ZelVector_QuiloLocalRendererStreamStats* vector, size_t count, const QuiloLocalRendererStreamStats* value, ZelAllocator* allocator);
ZelVector_QuiloLocalRendererStreamStats* ZelVector_QuiloLocalRendererStreamStatsConstructRange(ZelVector_QuiloLocalRendererStreamStats* vector, const QuiloLocalRendererStreamStats* first, const QuiloLocalRendererStreamStats* last, ZelAllocator* allocator);
ZelVector_QuiloLocalRendererStreamStats* ZelVector_QuiloLocalRendererStreamStatsConstructCopy(ZelVector_QuiloLocalRendererStreamStats* vector, const ZelVector_QuiloLocalRendererStreamStats* source);
void ZelVector_QuiloLocalRendererStreamStatsDestruct(ZelVector_QuiloLocalRendererStreamStats* vector);
ZelVector_QuiloLocalRendererStreamStats* ZelVector_QuiloLocalRendererStreamStatsAssign(ZelVector_QuiloLocalRendererStreamStats* vector, const ZelVector_QuiloLocalRendererStreamStats* source);
ZelBool ZelVector_QuiloLocalRendererStreamStatsSwap(ZelVector_QuiloLocalRendererStreamStats* a, ZelVector_QuiloLocalRendererStreamStats* b);
ZelBool ZelVector_QuiloLocalRendererStreamStatsReserve(ZelVector_QuiloLocalRendererStreamStats* vector, size_t count);
ZelBool ZelVector_QuiloLocalRendererStreamStatsPushBack(ZelVector_QuiloLocalRendererStreamStats* vector, const QuiloLocalRendererStreamStats* value);
QuiloLocalRendererStreamStats* ZelVector_QuiloLocalRendererStreamStatsInsert(ZelVector_QuiloLocalRendererStreamStats* vector, QuiloLocalRendererStreamStats* position, const QuiloLocalRendererStreamStats* value);
ZelBool ZelVector_QuiloLocalRendererStreamStatsInsertN(ZelVector_QuiloLocalRendererStreamStats* vector, QuiloLocalRendererStreamStats* position, size_t count, const QuiloLocalRendererStreamStats* value);
ZelBool ZelVector_QuiloLocalRendererStreamStatsInsertRange(ZelVector_QuiloLocalRendererStreamStats* vector, QuiloLocalRendererStreamStats* position, const QuiloLocalRendererStreamStats* first, const QuiloLocalRendererStreamStats* last);
QuiloLocalRendererStreamStats* ZelVector_QuiloLocalRendererStreamStatsErase(ZelVector_QuiloLocalRendererStreamStats* vector, QuiloLocalRendererStreamStats* position);
QuiloLocalRendererStreamStats* ZelVector_QuiloLocalRendererStreamStatsEraseRange(ZelVector_QuiloLocalRendererStreamStats* vector, QuiloLocalRendererStreamStats* first, QuiloLocalRendererStreamStats* last);
void ZelVector_QuiloLocalRendererStreamStatsClear(ZelVector_QuiloLocalRendererStreamStats* vector);
ZelBool ZelVector_QuiloLocalRendererStreamStatsResize(ZelVector_QuiloLocalRendererStreamStats* vector, size_t count, const QuiloLocalRendererStreamStats* value);

ZelVector_QuiloRemoteRendererStreamStats* ZelVector_QuiloRemoteRendererStreamStatsConstructN(ZelVector_QuiloRemoteRendererStreamStats* vector, size_t count, const QuiloRemoteRendererStreamStats* value, ZelAllocator* allocator);
ZelVector_QuiloRemoteRendererStreamStats* ZelVector_QuiloRemoteRendererStreamStatsConstructRange(ZelVector_QuiloRemoteRendererStreamStats* vector, const QuiloRemoteRendererStreamStats* first, const QuiloRemoteRendererStreamStats* last, ZelAllocator* allocator);
ZelVector_QuiloRemoteRendererStreamStats* ZelVector_QuiloRemoteRendererStreamStatsConstructCopy(ZelVector_QuiloRemoteRendererStreamStats* vector, const ZelVector_QuiloRemoteRendererStreamStats* source);
void ZelVector_QuiloRemoteRendererStreamStatsDestruct(ZelVector_QuiloRemoteRendererStreamStats* vector);
ZelVector_QuiloRemoteRendererStreamStats* ZelVector_QuiloRemoteRendererStreamStatsAssign(ZelVector_QuiloRemoteRendererStreamStats* vector, const ZelVector_QuiloRemoteRendererStreamStats* source);
ZelBool ZelVector_QuiloRemoteRendererStreamStatsSwap(ZelVector_QuiloRemoteRendererStreamStats* a, ZelVector_QuiloRemoteRendererStreamStats* b);
ZelBool ZelVector_QuiloRemoteRendererStreamStatsReserve(ZelVector_QuiloRemoteRendererStreamStats* vector, size_t count);
ZelBool ZelVector_QuiloRemoteRendererStreamStatsPushBack(ZelVector_QuiloRemoteRendererStreamStats* vector, const QuiloRemoteRendererStreamStats* value);
QuiloRemoteRendererStreamStats* ZelVector_QuiloRemoteRendererStreamStatsInsert(ZelVector_QuiloRemoteRendererStreamStats* vector, QuiloRemoteRendererStreamStats* position, const QuiloRemoteRendererStreamStats* value);
ZelBool ZelVector_QuiloRemoteRendererStreamStatsInsertN(ZelVector_QuiloRemoteRendererStreamStats* vector, QuiloRemoteRendererStreamStats* position, size_t count, const QuiloRemoteRendererStreamStats* value);
ZelBool ZelVector_QuiloRemoteRendererStreamStatsInsertRange(ZelVector_QuiloRemoteRendererStreamStats* vector, QuiloRemoteRendererStreamStats* position, const QuiloRemoteRendererStreamStats* first, const QuiloRemoteRendererStreamStats* last);
QuiloRemoteRendererStreamStats* ZelVector_QuiloRemoteRendererStreamStatsErase(ZelVector_QuiloRemoteRendererStreamStats* vector, QuiloRemoteRendererStreamStats* position);
QuiloRemoteRendererStreamStats* ZelVector_QuiloRemoteRendererStreamStatsEraseRange(ZelVector_QuiloRemoteRendererStreamStats* vector, QuiloRemoteRendererStreamStats* first, QuiloRemoteRendererStreamStats* last);
void ZelVector_QuiloRemoteRendererStreamStatsClear(ZelVector_QuiloRemoteRendererStreamStats* vector);
ZelBool ZelVector_QuiloRemoteRendererStreamStatsResize(ZelVector_QuiloRemoteRendererStreamStats* vector, size_t count, const QuiloRemoteRendererStreamStats* value);

ZelVector_QuiloLocalVideoSourceStats* ZelVector_QuiloLocalVideoSourceStatsConstructN(ZelVector_QuiloLocalVideoSourceStats* vector, size_t count, const QuiloLocalVideoSourceStats* value, ZelAllocator* allocator);
ZelVector_QuiloLocalVideoSourceStats* ZelVector_QuiloLocalVideoSourceStatsConstructRange(ZelVector_QuiloLocalVideoSourceStats* vector, const QuiloLocalVideoSourceStats* first, const QuiloLocalVideoSourceStats* last, ZelAllocator* allocator);
ZelVector_QuiloLocalVideoSourceStats* ZelVector_QuiloLocalVideoSourceStatsConstructCopy(ZelVector_QuiloLocalVideoSourceStats* vector, const ZelVector_QuiloLocalVideoSourceStats* source);
void ZelVector_QuiloLocalVideoSourceStatsDestruct(ZelVector_QuiloLocalVideoSourceStats* vector);
ZelVector_QuiloLocalVideoSourceStats* ZelVector_QuiloLocalVideoSourceStatsAssign(ZelVector_QuiloLocalVideoSourceStats* vector, const ZelVector_QuiloLocalVideoSourceStats* source);
ZelBool ZelVector_QuiloLocalVideoSourceStatsSwap(ZelVector_QuiloLocalVideoSourceStats* a, ZelVector_QuiloLocalVideoSourceStats* b);
ZelBool ZelVector_QuiloLocalVideoSourceStatsReserve(ZelVector_QuiloLocalVideoSourceStats* vector, size_t count);
ZelBool ZelVector_QuiloLocalVideoSourceStatsPushBack(ZelVector_QuiloLocalVideoSourceStats* vector, const QuiloLocalVideoSourceStats* value);
QuiloLocalVideoSourceStats* ZelVector_QuiloLocalVideoSourceStatsInsert(ZelVector_QuiloLocalVideoSourceStats* vector, QuiloLocalVideoSourceStats* position, const QuiloLocalVideoSourceStats* value);
ZelBool ZelVector_QuiloLocalVideoSourceStatsInsertN(ZelVector_QuiloLocalVideoSourceStats* vector, QuiloLocalVideoSourceStats* position, size_t count, const QuiloLocalVideoSourceStats* value);
ZelBool ZelVector_QuiloLocalVideoSourceStatsInsertRange(ZelVector_QuiloLocalVideoSourceStats* vector, QuiloLocalVideoSourceStats* position, const QuiloLocalVideoSourceStats* first, const QuiloLocalVideoSourceStats* last);
QuiloLocalVideoSourceStats* ZelVector_QuiloLocalVideoSourceStatsErase(ZelVector_QuiloLocalVideoSourceStats* vector, QuiloLocalVideoSourceStats* position);
QuiloLocalVideoSourceStats* ZelVector_QuiloLocalVideoSourceStatsEraseRange(ZelVector_QuiloLocalVideoSourceStats* vector, QuiloLocalVideoSourceStats* first, QuiloLocalVideoSourceStats* last);
void ZelVector_QuiloLocalVideoSourceStatsClear(ZelVector_QuiloLocalVideoSourceStats* vector);
ZelBool ZelVector_QuiloLocalVideoSourceStatsResize(ZelVector_QuiloLocalVideoSourceStats* vector, size_t count, const QuiloLocalVideoSourceStats* value);

ZelVector_QuiloRemoteVideoSourceStats* ZelVector_QuiloRemoteVideoSourceStatsConstructN(ZelVector_QuiloRemoteVideoSourceStats* vector, size_t count, const QuiloRemoteVideoSourceStats* value, ZelAllocator* allocator);
ZelVector_QuiloRemoteVideoSourceStats* ZelVector_QuiloRemoteVideoSourceStatsConstructRange(ZelVector_QuiloRemoteVideoSourceStats* vector, const QuiloRemoteVideoSourceStats* first, const QuiloRemoteVideoSourceStats* last, ZelAllocator* allocator);
ZelVector_QuiloRemoteVideoSourceStats* ZelVector_QuiloRemoteVideoSourceStatsConstructCopy(ZelVector_QuiloRemoteVideoSourceStats* vector, const ZelVector_QuiloRemoteVideoSourceStats* source);
void ZelVector_QuiloRemoteVideoSourceStatsDestruct(ZelVector_QuiloRemoteVideoSourceStats* vector);
ZelVector_QuiloRemoteVideoSourceStats* ZelVector_QuiloRemoteVideoSourceStatsAssign(ZelVector_QuiloRemoteVideoSourceStats* vector, const ZelVector_QuiloRemoteVideoSourceStats* source);
ZelBool ZelVector_QuiloRemoteVideoSourceStatsSwap(ZelVector_QuiloRemoteVideoSourceStats* a, ZelVector_QuiloRemoteVideoSourceStats* b);
ZelBool ZelVector_QuiloRemoteVideoSourceStatsReserve(ZelVector_QuiloRemoteVideoSourceStats* vector, size_t count);
ZelBool ZelVector_QuiloRemoteVideoSourceStatsPushBack(ZelVector_QuiloRemoteVideoSourceStats* vector, const QuiloRemoteVideoSourceStats* value);
QuiloRemoteVideoSourceStats* ZelVector_QuiloRemoteVideoSourceStatsInsert(ZelVector_QuiloRemoteVideoSourceStats* vector, QuiloRemoteVideoSourceStats* position, const QuiloRemoteVideoSourceStats* value);
ZelBool ZelVector_QuiloRemoteVideoSourceStatsInsertN(ZelVector_QuiloRemoteVideoSourceStats* vector, QuiloRemoteVideoSourceStats* position, size_t count, const QuiloRemoteVideoSourceStats* value);
ZelBool ZelVector_QuiloRemoteVideoSourceStatsInsertRange(ZelVector_QuiloRemoteVideoSourceStats* vector, QuiloRemoteVideoSourceStats* position, const QuiloRemoteVideoSourceStats* first, const QuiloRemoteVideoSourceStats* last);
QuiloRemoteVideoSourceStats* ZelVector_QuiloRemoteVideoSourceStatsErase(ZelVector_QuiloRemoteVideoSourceStats* vector, QuiloRemoteVideoSourceStats* position);
QuiloRemoteVideoSourceStats* ZelVector_QuiloRemoteVideoSourceStatsEraseRange(ZelVector_QuiloRemoteVideoSourceStats* vector, QuiloRemoteVideoSourceStats* first, QuiloRemoteVideoSourceStats* last);
void ZelVector_QuiloRemoteVideoSourceStatsClear(ZelVector_QuiloRemoteVideoSourceStats* vector);
ZelBool ZelVector_QuiloRemoteVideoSourceStatsResize(ZelVector_QuiloRemoteVideoSourceStats* vector, size_t count, const QuiloRemoteVideoSourceStats* value);

ZelVector_QuiloLocalSpeakerStats* ZelVector_QuiloLocalSpeakerStatsConstructN(ZelVector_QuiloLocalSpeakerStats* vector, size_t count, const QuiloLocalSpeakerStats* value, ZelAllocator* allocator);
ZelVector_QuiloLocalSpeakerStats* ZelVector_QuiloLocalSpeakerStatsConstructRange(ZelVector_QuiloLocalSpeakerStats* vector, const QuiloLocalSpeakerStats* first, const QuiloLocalSpeakerStats* last, ZelAllocator* allocator);
ZelVector_QuiloLocalSpeakerStats* ZelVector_QuiloLocalSpeakerStatsConstructCopy(ZelVector_QuiloLocalSpeakerStats* vector, const ZelVector_QuiloLocalSpeakerStats* source);
void ZelVector_QuiloLocalSpeakerStatsDestruct(ZelVector_QuiloLocalSpeakerStats* vector);
ZelVector_QuiloLocalSpeakerStats* ZelVector_QuiloLocalSpeakerStatsAssign(ZelVector_QuiloLocalSpeakerStats* vector, const ZelVector_QuiloLocalSpeakerStats* source);
ZelBool ZelVector_QuiloLocalSpeakerStatsSwap(ZelVector_QuiloLocalSpeakerStats* a, ZelVector_QuiloLocalSpeakerStats* b);
ZelBool ZelVector_QuiloLocalSpeakerStatsReserve(ZelVector_QuiloLocalSpeakerStats* vector, size_t count);
ZelBool ZelVector_QuiloLocalSpeakerStatsPushBack(ZelVector_QuiloLocalSpeakerStats* vector, const QuiloLocalSpeakerStats* value);
QuiloLocalSpeakerStats* ZelVector_QuiloLocalSpeakerStatsInsert(ZelVector_QuiloLocalSpeakerStats* vector, QuiloLocalSpeakerStats* position, const QuiloLocalSpeakerStats* value);
ZelBool ZelVector_QuiloLocalSpeakerStatsInsertN(ZelVector_QuiloLocalSpeakerStats* vector, QuiloLocalSpeakerStats* position, size_t count, const QuiloLocalSpeakerStats* value);
ZelBool ZelVector_QuiloLocalSpeakerStatsInsertRange(ZelVector_QuiloLocalSpeakerStats* vector, QuiloLocalSpeakerStats* position, const QuiloLocalSpeakerStats* first, const QuiloLocalSpeakerStats* last);
QuiloLocalSpeakerStats* ZelVector_QuiloLocalSpeakerStatsErase(ZelVector_QuiloLocalSpeakerStats* vector, QuiloLocalSpeakerStats* position);
QuiloLocalSpeakerStats* ZelVector_QuiloLocalSpeakerStatsEraseRange(ZelVector_QuiloLocalSpeakerStats* vector, QuiloLocalSpeakerStats* first, QuiloLocalSpeakerStats* last);
void ZelVector_QuiloLocalSpeakerStatsClear(ZelVector_QuiloLocalSpeakerStats* vector);
ZelBool ZelVector_QuiloLocalSpeakerStatsResize(ZelVector_QuiloLocalSpeakerStats* vector, size_t count, const QuiloLocalSpeakerStats* value);

ZelVector_QuiloLocalSpeakerStreamStats* ZelVector_QuiloLocalSpeakerStreamStatsConstructN(ZelVector_QuiloLocalSpeakerStreamStats* vector, size_t count, const QuiloLocalSpeakerStreamStats* value, ZelAllocator* allocator);
ZelVector_QuiloLocalSpeakerStreamStats* ZelVector_QuiloLocalSpeakerStreamStatsConstructRange(ZelVector_QuiloLocalSpeakerStreamStats* vector, const QuiloLocalSpeakerStreamStats* first, const QuiloLocalSpeakerStreamStats* last, ZelAllocator* allocator);
ZelVector_QuiloLocalSpeakerStreamStats* ZelVector_QuiloLocalSpeakerStreamStatsConstructCopy(ZelVector_QuiloLocalSpeakerStreamStats* vector, const ZelVector_QuiloLocalSpeakerStreamStats* source);
void ZelVector_QuiloLocalSpeakerStreamStatsDestruct(ZelVector_QuiloLocalSpeakerStreamStats* vector);
ZelVector_QuiloLocalSpeakerStreamStats* ZelVector_QuiloLocalSpeakerStreamStatsAssign(ZelVector_QuiloLocalSpeakerStreamStats* vector, const ZelVector_QuiloLocalSpeakerStreamStats* source);
ZelBool ZelVector_QuiloLocalSpeakerStreamStatsSwap(ZelVector_QuiloLocalSpeakerStreamStats* a, ZelVector_QuiloLocalSpeakerStreamStats* b);
ZelBool ZelVector_QuiloLocalSpeakerStreamStatsReserve(ZelVector_QuiloLocalSpeakerStreamStats* vector, size_t count);
ZelBool ZelVector_QuiloLocalSpeakerStreamStatsPushBack(ZelVector_QuiloLocalSpeakerStreamStats* vector, const QuiloLocalSpeakerStreamStats* value);
QuiloLocalSpeakerStreamStats* ZelVector_QuiloLocalSpeakerStreamStatsInsert(ZelVector_QuiloLocalSpeakerStreamStats* vector, QuiloLocalSpeakerStreamStats* position, const QuiloLocalSpeakerStreamStats* value);
ZelBool ZelVector_QuiloLocalSpeakerStreamStatsInsertN(ZelVector_QuiloLocalSpeakerStreamStats* vector, QuiloLocalSpeakerStreamStats* position, size_t count, const QuiloLocalSpeakerStreamStats* value);
ZelBool ZelVector_QuiloLocalSpeakerStreamStatsInsertRange(ZelVector_QuiloLocalSpeakerStreamStats* vector, QuiloLocalSpeakerStreamStats* position, const QuiloLocalSpeakerStreamStats* first, const QuiloLocalSpeakerStreamStats* last);
QuiloLocalSpeakerStreamStats* ZelVector_QuiloLocalSpeakerStreamStatsErase(ZelVector_QuiloLocalSpeakerStreamStats* vector, QuiloLocalSpeakerStreamStats* position);
QuiloLocalSpeakerStreamStats* ZelVector_QuiloLocalSpeakerStreamStatsEraseRange(ZelVector_QuiloLocalSpeakerStreamStats* vector, QuiloLocalSpeakerStreamStats* first, QuiloLocalSpeakerStreamStats* last);
void ZelVector_QuiloLocalSpeakerStreamStatsClear(ZelVector_QuiloLocalSpeakerStreamStats* vector);
ZelBool ZelVector_QuiloLocalSpeakerStreamStatsResize(ZelVector_QuiloLocalSpeakerStreamStats* vector, size_t count, const QuiloLocalSpeakerStreamStats* value);

ZelVector_QuiloRemoteSpeakerStreamStats* ZelVector_QuiloRemoteSpeakerStreamStatsConstructN(ZelVector_QuiloRemoteSpeakerStreamStats* vector, size_t count, const QuiloRemoteSpeakerStreamStats* value, ZelAllocator* allocator);
ZelVector_QuiloRemoteSpeakerStreamStats* ZelVector_QuiloRemoteSpeakerStreamStatsConstructRange(ZelVector_QuiloRemoteSpeakerStreamStats* vector, const QuiloRemoteSpeakerStreamStats* first, const QuiloRemoteSpeakerStreamStats* last, ZelAllocator* allocator);
ZelVector_QuiloRemoteSpeakerStreamStats* ZelVector_QuiloRemoteSpeakerStreamStatsConstructCopy(ZelVector_QuiloRemoteSpeakerStreamStats* vector, const ZelVector_QuiloRemoteSpeakerStreamStats* source);
void ZelVector_QuiloRemoteSpeakerStreamStatsDestruct(ZelVector_QuiloRemoteSpeakerStreamStats* vector);
ZelVector_QuiloRemoteSpeakerStreamStats* ZelVector_QuiloRemoteSpeakerStreamStatsAssign(ZelVector_QuiloRemoteSpeakerStreamStats* vector, const ZelVector_QuiloRemoteSpeakerStreamStats* source);
ZelBool ZelVector_QuiloRemoteSpeakerStreamStatsSwap(ZelVector_QuiloRemoteSpeakerStreamStats* a, ZelVector_QuiloRemoteSpeakerStreamStats* b);
ZelBool ZelVector_QuiloRemoteSpeakerStreamStatsReserve(ZelVector_QuiloRemoteSpeakerStreamStats* vector, size_t count);
ZelBool ZelVector_QuiloRemoteSpeakerStreamStatsPushBack(ZelVector_QuiloRemoteSpeakerStreamStats* vector, const QuiloRemoteSpeakerStreamStats* value);
QuiloRemoteSpeakerStreamStats* ZelVector_QuiloRemoteSpeakerStreamStatsInsert(ZelVector_QuiloRemoteSpeakerStreamStats* vector, QuiloRemoteSpeakerStreamStats* position, const QuiloRemoteSpeakerStreamStats* value);
ZelBool ZelVector_QuiloRemoteSpeakerStreamStatsInsertN(ZelVector_QuiloRemoteSpeakerStreamStats* vector, QuiloRemoteSpeakerStreamStats* position, size_t count, const QuiloRemoteSpeakerStreamStats* value);
ZelBool ZelVector_QuiloRemoteSpeakerStreamStatsInsertRange(ZelVector_QuiloRemoteSpeakerStreamStats* vector, QuiloRemoteSpeakerStreamStats* position, const QuiloRemoteSpeakerStreamStats* first, const QuiloRemoteSpeakerStreamStats* last);
QuiloRemoteSpeakerStreamStats* ZelVector_QuiloRemoteSpeakerStreamStatsErase(ZelVector_QuiloRemoteSpeakerStreamStats* vector, QuiloRemoteSpeakerStreamStats* position);
QuiloRemoteSpeakerStreamStats* ZelVector_QuiloRemoteSpeakerStreamStatsEraseRange(ZelVector_QuiloRemoteSpeakerStreamStats* vector, QuiloRemoteSpeakerStreamStats* first, QuiloRemoteSpeakerStreamStats* last);
void ZelVector_QuiloRemoteSpeakerStreamStatsClear(ZelVector_QuiloRemoteSpeakerStreamStats* vector);
ZelBool ZelVector_QuiloRemoteSpeakerStreamStatsResize(ZelVector_QuiloRemoteSpeakerStreamStats* vector, size_t count, const QuiloRemoteSpeakerStreamStats* value);

ZelVector_QuiloLocalMicrophoneStats* ZelVector_QuiloLocalMicrophoneStatsConstructN(ZelVector_QuiloLocalMicrophoneStats* vector, size_t count, const QuiloLocalMicrophoneStats* value, ZelAllocator* allocator);
ZelVector_QuiloLocalMicrophoneStats* ZelVector_QuiloLocalMicrophoneStatsConstructRange(ZelVector_QuiloLocalMicrophoneStats* vector, const QuiloLocalMicrophoneStats* first, const QuiloLocalMicrophoneStats* last, ZelAllocator* allocator);
ZelVector_QuiloLocalMicrophoneStats* ZelVector_QuiloLocalMicrophoneStatsConstructCopy(ZelVector_QuiloLocalMicrophoneStats* vector, const ZelVector_QuiloLocalMicrophoneStats* source);
void ZelVector_QuiloLocalMicrophoneStatsDestruct(ZelVector_QuiloLocalMicrophoneStats* vector);
ZelVector_QuiloLocalMicrophoneStats* ZelVector_QuiloLocalMicrophoneStatsAssign(ZelVector_QuiloLocalMicrophoneStats* vector, const ZelVector_QuiloLocalMicrophoneStats* source);
ZelBool ZelVector_QuiloLocalMicrophoneStatsSwap(ZelVector_QuiloLocalMicrophoneStats* a, ZelVector_QuiloLocalMicrophoneStats* b);
ZelBool ZelVector_QuiloLocalMicrophoneStatsReserve(ZelVector_QuiloLocalMicrophoneStats* vector, size_t count);
ZelBool ZelVector_QuiloLocalMicrophoneStatsPushBack(ZelVector_QuiloLocalMicrophoneStats* vector, const QuiloLocalMicrophoneStats* value);
QuiloLocalMicrophoneStats* ZelVector_QuiloLocalMicrophoneStatsInsert(ZelVector_QuiloLocalMicrophoneStats* vector, QuiloLocalMicrophoneStats* position, const QuiloLocalMicrophoneStats* value);
ZelBool ZelVector_QuiloLocalMicrophoneStatsInsertN(ZelVector_QuiloLocalMicrophoneStats* vector, QuiloLocalMicrophoneStats* position, size_t count, const QuiloLocalMicrophoneStats* value);
ZelBool ZelVector_QuiloLocalMicrophoneStatsInsertRange(ZelVector_QuiloLocalMicrophoneStats* vector, QuiloLocalMicrophoneStats* position, const QuiloLocalMicrophoneStats* first, const QuiloLocalMicrophoneStats* last);
QuiloLocalMicrophoneStats* ZelVector_QuiloLocalMicrophoneStatsErase(ZelVector_QuiloLocalMicrophoneStats* vector, QuiloLocalMicrophoneStats* position);
QuiloLocalMicrophoneStats* ZelVector_QuiloLocalMicrophoneStatsEraseRange(ZelVector_QuiloLocalMicrophoneStats* vector, QuiloLocalMicrophoneStats* first, QuiloLocalMicrophoneStats* last);
void ZelVector_QuiloLocalMicrophoneStatsClear(ZelVector_QuiloLocalMicrophoneStats* vector);
ZelBool ZelVector_QuiloLocalMicrophoneStatsResize(ZelVector_QuiloLocalMicrophoneStats* vector, size_t count, const QuiloLocalMicrophoneStats* value);

ZelVector_QuiloRemoteMicrophoneStats* ZelVector_QuiloRemoteMicrophoneStatsConstructN(ZelVector_QuiloRemoteMicrophoneStats* vector, size_t count, const QuiloRemoteMicrophoneStats* value, ZelAllocator* allocator);
ZelVector_QuiloRemoteMicrophoneStats* ZelVector_QuiloRemoteMicrophoneStatsConstructRange(ZelVector_QuiloRemoteMicrophoneStats* vector, const QuiloRemoteMicrophoneStats* first, const QuiloRemoteMicrophoneStats* last, ZelAllocator* allocator);
ZelVector_QuiloRemoteMicrophoneStats* ZelVector_QuiloRemoteMicrophoneStatsConstructCopy(ZelVector_QuiloRemoteMicrophoneStats* vector, const ZelVector_QuiloRemoteMicrophoneStats* source);
void ZelVector_QuiloRemoteMicrophoneStatsDestruct(ZelVector_QuiloRemoteMicrophoneStats* vector);
ZelVector_QuiloRemoteMicrophoneStats* ZelVector_QuiloRemoteMicrophoneStatsAssign(ZelVector_QuiloRemoteMicrophoneStats* vector, const ZelVector_QuiloRemoteMicrophoneStats* source);
ZelBool ZelVector_QuiloRemoteMicrophoneStatsSwap(ZelVector_QuiloRemoteMicrophoneStats* a, ZelVector_QuiloRemoteMicrophoneStats* b);
ZelBool ZelVector_QuiloRemoteMicrophoneStatsReserve(ZelVector_QuiloRemoteMicrophoneStats* vector, size_t count);
ZelBool ZelVector_QuiloRemoteMicrophoneStatsPushBack(ZelVector_QuiloRemoteMicrophoneStats* vector, const QuiloRemoteMicrophoneStats* value);
QuiloRemoteMicrophoneStats* ZelVector_QuiloRemoteMicrophoneStatsInsert(ZelVector_QuiloRemoteMicrophoneStats* vector, QuiloRemoteMicrophoneStats* position, const QuiloRemoteMicrophoneStats* value);
ZelBool ZelVector_QuiloRemoteMicrophoneStatsInsertN(ZelVector_QuiloRemoteMicrophoneStats* vector, QuiloRemoteMicrophoneStats* position, size_t count, const QuiloRemoteMicrophoneStats* value);
ZelBool ZelVector_QuiloRemoteMicrophoneStatsInsertRange(ZelVector_QuiloRemoteMicrophoneStats* vector, QuiloRemoteMicrophoneStats* position, const QuiloRemoteMicrophoneStats* first, const QuiloRemoteMicrophoneStats* last);
QuiloRemoteMicrophoneStats* ZelVector_QuiloRemoteMicrophoneStatsErase(ZelVector_QuiloRemoteMicrophoneStats* vector, QuiloRemoteMicrophoneStats* position);
QuiloRemoteMicrophoneStats* ZelVector_QuiloRemoteMicrophoneStatsEraseRange(ZelVector_QuiloRemoteMicrophoneStats* vector, QuiloRemoteMicrophoneStats* first, QuiloRemoteMicrophoneStats* last);
void ZelVector_QuiloRemoteMicrophoneStatsClear(ZelVector_QuiloRemoteMicrophoneStats* vector);
ZelBool ZelVector_QuiloRemoteMicrophoneStatsResize(ZelVector_QuiloRemoteMicrophoneStats* vector, size_t count, const QuiloRemoteMicrophoneStats* value);

ZelVector_QuiloParticipantStats* ZelVector_QuiloParticipantStatsConstructN(ZelVector_QuiloParticipantStats* vector, size_t count, const QuiloParticipantStats* value, ZelAllocator* allocator);
ZelVector_QuiloParticipantStats* ZelVector_QuiloParticipantStatsConstructRange(ZelVector_QuiloParticipantStats* vector, const QuiloParticipantStats* first, const QuiloParticipantStats* last, ZelAllocator* allocator);
ZelVector_QuiloParticipantStats* ZelVector_QuiloParticipantStatsConstructCopy(ZelVector_QuiloParticipantStats* vector, const ZelVector_QuiloParticipantStats* source);
void ZelVector_QuiloParticipantStatsDestruct(ZelVector_QuiloParticipantStats* vector);
ZelVector_QuiloParticipantStats* ZelVector_QuiloParticipantStatsAssign(ZelVector_QuiloParticipantStats* vector, const ZelVector_QuiloParticipantStats* source);
ZelBool ZelVector_QuiloParticipantStatsSwap(ZelVector_QuiloParticipantStats* a, ZelVector_QuiloParticipantStats* b);
ZelBool ZelVector_QuiloParticipantStatsReserve(ZelVector_QuiloParticipantStats* vector, size_t count);
ZelBool ZelVector_QuiloParticipantStatsPushBack(ZelVector_QuiloParticipantStats* vector, const QuiloParticipantStats* value);
QuiloParticipantStats* ZelVector_QuiloParticipantStatsInsert(ZelVector_QuiloParticipantStats* vector, QuiloParticipantStats* position, const QuiloParticipantStats* value);
ZelBool ZelVector_QuiloParticipantStatsInsertN(ZelVector_QuiloParticipantStats* vector, QuiloParticipantStats* position, size_t count, const QuiloParticipantStats* value);
ZelBool ZelVector_QuiloParticipantStatsInsertRange(ZelVector_QuiloParticipantStats* vector, QuiloParticipantStats* position, const QuiloParticipantStats* first, const QuiloParticipantStats* last);
QuiloParticipantStats* ZelVector_QuiloParticipantStatsErase(ZelVector_QuiloParticipantStats* vector, QuiloParticipantStats* position);
QuiloParticipantStats* ZelVector_QuiloParticipantStatsEraseRange(ZelVector_QuiloParticipantStats* vector, QuiloParticipantStats* first, QuiloParticipantStats* last);
void ZelVector_QuiloParticipantStatsClear(ZelVector_QuiloParticipantStats* vector);
ZelBool ZelVector_QuiloParticipantStatsResize(ZelVector_QuiloParticipantStats* vector, size_t count, const QuiloParticipantStats* value);

ZelVector_QuiloParticipantGenerationStats* ZelVector_QuiloParticipantGenerationStatsConstructN(ZelVector_QuiloParticipantGenerationStats* vector, size_t count, const QuiloParticipantGenerationStats* value, ZelAllocator* allocator);
ZelVector_QuiloParticipantGenerationStats* ZelVector_QuiloParticipantGenerationStatsConstructRange(ZelVector_QuiloParticipantGenerationStats* vector, const QuiloParticipantGenerationStats* first, const QuiloParticipantGenerationStats* last, ZelAllocator* allocator);
ZelVector_QuiloParticipantGenerationStats* ZelVector_QuiloParticipantGenerationStatsConstructCopy(ZelVector_QuiloParticipantGenerationStats* vector, const ZelVector_QuiloParticipantGenerationStats* source);
void ZelVector_QuiloParticipantGenerationStatsDestruct(ZelVector_QuiloParticipantGenerationStats* vector);
ZelVector_QuiloParticipantGenerationStats* ZelVector_QuiloParticipantGenerationStatsAssign(ZelVector_QuiloParticipantGenerationStats* vector, const ZelVector_QuiloParticipantGenerationStats* source);
ZelBool ZelVector_QuiloParticipantGenerationStatsSwap(ZelVector_QuiloParticipantGenerationStats* a, ZelVector_QuiloParticipantGenerationStats* b);
ZelBool ZelVector_QuiloParticipantGenerationStatsReserve(ZelVector_QuiloParticipantGenerationStats* vector, size_t count);
ZelBool ZelVector_QuiloParticipantGenerationStatsPushBack(ZelVector_QuiloParticipantGenerationStats* vector, const QuiloParticipantGenerationStats* value);
QuiloParticipantGenerationStats* ZelVector_QuiloParticipantGenerationStatsInsert(ZelVector_QuiloParticipantGenerationStats* vector, QuiloParticipantGenerationStats* position, const QuiloParticipantGenerationStats* value);
ZelBool ZelVector_QuiloParticipantGenerationStatsInsertN(ZelVector_QuiloParticipantGenerationStats* vector, QuiloParticipantGenerationStats* position, size_t count, const QuiloParticipantGenerationStats* value);
ZelBool ZelVector_QuiloParticipantGenerationStatsInsertRange(ZelVector_QuiloParticipantGenerationStats* vector, QuiloParticipantGenerationStats* position, const QuiloParticipantGenerationStats* first, const QuiloParticipantGenerationStats* last);
QuiloParticipantGenerationStats* ZelVector_QuiloParticipantGenerationStatsErase(ZelVector_QuiloParticipantGenerationStats* vector, QuiloParticipantGenerationStats* position);
QuiloParticipantGenerationStats* ZelVector_QuiloParticipantGenerationStatsEraseRange(ZelVector_QuiloParticipantGenerationStats* vector, QuiloParticipantGenerationStats* first, QuiloParticipantGenerationStats* last);
void ZelVector_QuiloParticipantGenerationStatsClear(ZelVector_QuiloParticipantGenerationStats* vector);
ZelBool ZelVector_QuiloParticipantGenerationStatsResize(ZelVector_QuiloParticipantGenerationStats* vector, size_t count, const QuiloParticipantGenerationStats* value);

ZelVector_QuiloTransportInformationStats* ZelVector_QuiloTransportInformationStatsConstructN(ZelVector_QuiloTransportInformationStats* vector, size_t count, const QuiloTransportInformationStats* value, ZelAllocator* allocator);
ZelVector_QuiloTransportInformationStats* ZelVector_QuiloTransportInformationStatsConstructRange(ZelVector_QuiloTransportInformationStats* vector, const QuiloTransportInformationStats* first, const QuiloTransportInformationStats* last, ZelAllocator* allocator);
ZelVector_QuiloTransportInformationStats* ZelVector_QuiloTransportInformationStatsConstructCopy(ZelVector_QuiloTransportInformationStats* vector, const ZelVector_QuiloTransportInformationStats* source);
void ZelVector_QuiloTransportInformationStatsDestruct(ZelVector_QuiloTransportInformationStats* vector);
ZelVector_QuiloTransportInformationStats* ZelVector_QuiloTransportInformationStatsAssign(ZelVector_QuiloTransportInformationStats* vector, const ZelVector_QuiloTransportInformationStats* source);
ZelBool ZelVector_QuiloTransportInformationStatsSwap(ZelVector_QuiloTransportInformationStats* a, ZelVector_QuiloTransportInformationStats* b);
ZelBool ZelVector_QuiloTransportInformationStatsReserve(ZelVector_QuiloTransportInformationStats* vector, size_t count);
ZelBool ZelVector_QuiloTransportInformationStatsPushBack(ZelVector_QuiloTransportInformationStats* vector, const QuiloTransportInformationStats* value);
QuiloTransportInformationStats* ZelVector_QuiloTransportInformationStatsInsert(ZelVector_QuiloTransportInformationStats* vector, QuiloTransportInformationStats* position, const QuiloTransportInformationStats* value);
ZelBool ZelVector_QuiloTransportInformationStatsInsertN(ZelVector_QuiloTransportInformationStats* vector, QuiloTransportInformationStats* position, size_t count, const QuiloTransportInformationStats* value);
ZelBool ZelVector_QuiloTransportInformationStatsInsertRange(ZelVector_QuiloTransportInformationStats* vector, QuiloTransportInformationStats* position, const QuiloTransportInformationStats* first, const QuiloTransportInformationStats* last);
QuiloTransportInformationStats* ZelVector_QuiloTransportInformationStatsErase(ZelVector_QuiloTransportInformationStats* vector, QuiloTransportInformationStats* position);
QuiloTransportInformationStats* ZelVector_QuiloTransportInformationStatsEraseRange(ZelVector_QuiloTransportInformationStats* vector, QuiloTransportInformationStats* first, QuiloTransportInformationStats* last);
void ZelVector_QuiloTransportInformationStatsClear(ZelVector_QuiloTransportInformationStats* vector);
ZelBool ZelVector_QuiloTransportInformationStatsResize(ZelVector_QuiloTransportInformationStats* vector, size_t count, const QuiloTransportInformationStats* value);

ZelVector_QuiloRoomStats* ZelVector_QuiloRoomStatsConstructN(ZelVector_QuiloRoomStats* vector, size_t count, const QuiloRoomStats* value, ZelAllocator* allocator);
ZelVector_QuiloRoomStats* ZelVector_QuiloRoomStatsConstructRange(ZelVector_QuiloRoomStats* vector, const QuiloRoomStats* first, const QuiloRoomStats* last, ZelAllocator* allocator);
ZelVector_QuiloRoomStats* ZelVector_QuiloRoomStatsConstructCopy(ZelVector_QuiloRoomStats* vector, const ZelVector_QuiloRoomStats* source);
void ZelVector_QuiloRoomStatsDestruct(ZelVector_QuiloRoomStats* vector);
ZelVector_QuiloRoomStats* ZelVector_QuiloRoomStatsAssign(ZelVector_QuiloRoomStats* vector, const ZelVector_QuiloRoomStats* source);
ZelBool ZelVector_QuiloRoomStatsSwap(ZelVector_QuiloRoomStats* a, ZelVector_QuiloRoomStats* b);
ZelBool ZelVector_QuiloRoomStatsReserve(ZelVector_QuiloRoomStats* vector, size_t count);
ZelBool ZelVector_QuiloRoomStatsPushBack(ZelVector_QuiloRoomStats* vector, const QuiloRoomStats* value);
QuiloRoomStats* ZelVector_QuiloRoomStatsInsert(ZelVector_QuiloRoomStats* vector, QuiloRoomStats* position, const QuiloRoomStats* value);
ZelBool ZelVector_QuiloRoomStatsInsertN(ZelVector_QuiloRoomStats* vector, QuiloRoomStats* position, size_t count, const QuiloRoomStats* value);
ZelBool ZelVector_QuiloRoomStatsInsertRange(ZelVector_QuiloRoomStats* vector, QuiloRoomStats* position, const QuiloRoomStats* first, const QuiloRoomStats* last);
QuiloRoomStats* ZelVector_QuiloRoomStatsErase(ZelVector_QuiloRoomStats* vector, QuiloRoomStats* position);
QuiloRoomStats* ZelVector_QuiloRoomStatsEraseRange(ZelVector_QuiloRoomStats* vector, QuiloRoomStats* first, QuiloRoomStats* last);
void ZelVector_QuiloRoomStatsClear(ZelVector_QuiloRoomStats* vector);
ZelBool ZelVector_QuiloRoomStatsResize(ZelVector_QuiloRoomStats* vector, size_t count, const QuiloRoomStats* value);

ZelVector_QuiloUserStats* ZelVector_QuiloUserStatsConstructN(ZelVector_QuiloUserStats* vector, size_t count, const QuiloUserStats* value, ZelAllocator* allocator);
ZelVector_QuiloUserStats* ZelVector_QuiloUserStatsConstructRange(ZelVector_QuiloUserStats* vector, const QuiloUserStats* first, const QuiloUserStats* last, ZelAllocator* allocator);
ZelVector_QuiloUserStats* ZelVector_QuiloUserStatsConstructCopy(ZelVector_QuiloUserStats* vector, const ZelVector_QuiloUserStats* source);
void ZelVector_QuiloUserStatsDestruct(ZelVector_QuiloUserStats* vector);
ZelVector_QuiloUserStats* ZelVector_QuiloUserStatsAssign(ZelVector_QuiloUserStats* vector, const ZelVector_QuiloUserStats* source);
ZelBool ZelVector_QuiloUserStatsSwap(ZelVector_QuiloUserStats* a, ZelVector_QuiloUserStats* b);
ZelBool ZelVector_QuiloUserStatsReserve(ZelVector_QuiloUserStats* vector, size_t count);
ZelBool ZelVector_QuiloUserStatsPushBack(ZelVector_QuiloUserStats* vector, const QuiloUserStats* value);
QuiloUserStats* ZelVector_QuiloUserStatsInsert(ZelVector_QuiloUserStats* vector, QuiloUserStats* position, const QuiloUserStats* value);
ZelBool ZelVector_QuiloUserStatsInsertN(ZelVector_QuiloUserStats* vector, QuiloUserStats* position, size_t count, const QuiloUserStats* value);
ZelBool ZelVector_QuiloUserStatsInsertRange(ZelVector_QuiloUserStats* vector, QuiloUserStats* position, const QuiloUserStats* first, const QuiloUserStats* last);
QuiloUserStats* ZelVector_QuiloUserStatsErase(ZelVector_QuiloUserStats* vector, QuiloUserStats* position);
QuiloUserStats* ZelVector_QuiloUserStatsEraseRange(ZelVector_QuiloUserStats* vector, QuiloUserStats* first, QuiloUserStats* last);
void ZelVector_QuiloUserStatsClear(ZelVector_QuiloUserStats* vector);
ZelBool ZelVector_QuiloUserStatsResize(ZelVector_QuiloUserStats* vector, size_t count, const QuiloUserStats* value);

ZelVector_QuiloNetworkInterfaceStats* ZelVector_QuiloNetworkInterfaceStatsConstructN(ZelVector_QuiloNetworkInterfaceStats* vector, size_t count, const QuiloNetworkInterfaceStats* value, ZelAllocator* allocator);
ZelVector_QuiloNetworkInterfaceStats* ZelVector_QuiloNetworkInterfaceStatsConstructRange(ZelVector_QuiloNetworkInterfaceStats* vector, const QuiloNetworkInterfaceStats* first, const QuiloNetworkInterfaceStats* last, ZelAllocator* allocator);
ZelVector_QuiloNetworkInterfaceStats* ZelVector_QuiloNetworkInterfaceStatsConstructCopy(ZelVector_QuiloNetworkInterfaceStats* vector, const ZelVector_QuiloNetworkInterfaceStats* source);
void ZelVector_QuiloNetworkInterfaceStatsDestruct(ZelVector_QuiloNetworkInterfaceStats* vector);
ZelVector_QuiloNetworkInterfaceStats* ZelVector_QuiloNetworkInterfaceStatsAssign(ZelVector_QuiloNetworkInterfaceStats* vector, const ZelVector_QuiloNetworkInterfaceStats* source);
ZelBool ZelVector_QuiloNetworkInterfaceStatsSwap(ZelVector_QuiloNetworkInterfaceStats* a, ZelVector_QuiloNetworkInterfaceStats* b);
ZelBool ZelVector_QuiloNetworkInterfaceStatsReserve(ZelVector_QuiloNetworkInterfaceStats* vector, size_t count);
ZelBool ZelVector_QuiloNetworkInterfaceStatsPushBack(ZelVector_QuiloNetworkInterfaceStats* vector, const QuiloNetworkInterfaceStats* value);
QuiloNetworkInterfaceStats* ZelVector_QuiloNetworkInterfaceStatsInsert(ZelVector_QuiloNetworkInterfaceStats* vector, QuiloNetworkInterfaceStats* position, const QuiloNetworkInterfaceStats* value);
ZelBool ZelVector_QuiloNetworkInterfaceStatsInsertN(ZelVector_QuiloNetworkInterfaceStats* vector, QuiloNetworkInterfaceStats* position, size_t count, const QuiloNetworkInterfaceStats* value);
ZelBool ZelVector_QuiloNetworkInterfaceStatsInsertRange(ZelVector_QuiloNetworkInterfaceStats* vector, QuiloNetworkInterfaceStats* position, const QuiloNetworkInterfaceStats* first, const QuiloNetworkInterfaceStats* last);
QuiloNetworkInterfaceStats* ZelVector_QuiloNetworkInterfaceStatsErase(ZelVector_QuiloNetworkInterfaceStats* vector, QuiloNetworkInterfaceStats* position);
QuiloNetworkInterfaceStats* ZelVector_QuiloNetworkInterfaceStatsEraseRange(ZelVector_QuiloNetworkInterfaceStats* vector, QuiloNetworkInterfaceStats* first, QuiloNetworkInterfaceStats* last);
void ZelVector_QuiloNetworkInterfaceStatsClear(ZelVector_QuiloNetworkInterfaceStats* vector);
ZelBool ZelVector_QuiloNetworkInterfaceStatsResize(ZelVector_QuiloNetworkInterfaceStats* vector, size_t count, const QuiloNetworkInterfaceStats* value);

#ifdef __cplusplus
}
#endif

#endif
