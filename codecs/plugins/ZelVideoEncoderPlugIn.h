#ifndef CODECS_PLUGINS_ZELVIDEOENCODERPLUGIN_H
#define CODECS_PLUGINS_ZELVIDEOENCODERPLUGIN_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelQueue.h"
#include "Zel/Os/ZelThread.h"
#include "Zel/Rtp/ZelRateTracker.h"
#include "Zel/Video/Common/ZelReze.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/ZelMediaPlugIn.h"

#include <atomic>

/* What every video encoder plug-in shares between the sender and its codec: a two-frame queue to
   the codec's encoder thread, age-based skipping, rate-limited intra requests, frame-rate trackers,
   REZE's inputs, statistics, and the table slots that are the same for every codec. A codec
   embeds the record at its start. */

#define ZEL_VIDEO_ENCODER_MAX_LAYERS 6
#define ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS 16

/* A NAL unit held back until the slice jobs before it have been sent. */
typedef struct ZelVideoEncoderDeferredNal
{
    ZelDataBuffer* unit;
    uint32_t layer;
    uint8_t lastOfJob;
} ZelVideoEncoderDeferredNal;

typedef struct ZelVideoEncoderQueueItem
{
    ZelVideoFrame frame; /* I420 */
    ZelTime timestamp;
    ZelTime elapsedTime;
    ZelTime pushTime; /* monotonic */
    uint32_t pixelWidth;
    uint32_t pixelHeight;
} ZelVideoEncoderQueueItem;

typedef struct ZelVideoEncoderFrameStats
{
    uint8_t qp[3];
    uint32_t coreValue;
    uint8_t droppedByGd[3];
    uint32_t configValue;
    uint32_t spatialLayers;
} ZelVideoEncoderFrameStats;

typedef void (*ZelVideoEncoderStatsCallback)(void* context, const ZelVideoEncoderFrameStats* stats);

/* Drives frame skipping from the size of base-layer frames; eighteen words. */
typedef struct ZelVideoEncoderLayerBudget
{
    uint32_t rate[ZEL_VIDEO_ENCODER_MAX_LAYERS];   /* kbit/s */
    uint32_t budget[ZEL_VIDEO_ENCODER_MAX_LAYERS]; /* bytes per period */
    uint32_t period;                               /* ms */
    uint32_t upper;
    uint32_t lower;
    uint32_t maxLevel;
    uint32_t level;
    uint32_t skipCount;
} ZelVideoEncoderLayerBudget;

typedef struct ZelVideoEncoderPlugIn
{
    ZelMediaEncoder head;
    ZelThread thread; /* built and started by the codec */
    ZelBool threadConstructed;
    std::atomic<bool> threadJoined; /* Stop may come more than once */
    int32_t packetizationMode;
    uint32_t sourceType; /* 2 interactive video, 3 shared content */
    uint32_t sourceId;
    ZelQueue frameQueue;
    ZelMutex lock; /* everything below that changes after construction */
    uint8_t protectBaseLayer; /* packetizer option: FEC on the base layer */
    int32_t layerQp[ZEL_VIDEO_ENCODER_MAX_LAYERS];
    uint8_t startTl0PicIdx;
    uint16_t startPictureId;
    uint8_t tl0PicIdx;
    uint16_t keyIdx;
    uint32_t width;
    uint32_t height;
    ZelTime frameInterval;
    uint32_t temporalLayers;
    uint32_t bitRatePercentage;
    uint32_t maxPacketSize;
    uint32_t clockRate;
    ZelTime startTime;
    ZelTime lastTimestamp;
    ZelTime lastElapsedTime; /* INT64_MAX: none yet */
    uint32_t timestampIncrement;
    uint32_t deliveredBytes;
    uint32_t nalBytes;
    int32_t pendingFrameType; /* 3: the next frame is intra */
    ZelBool intraRequestHeld; /* an intra request within the second after the last intra frame */
    /* packetizer state, the H.264 packetizer's */
    uint8_t firstPacketSent[ZEL_VIDEO_ENCODER_MAX_LAYERS];
    uint32_t finishedJobs[ZEL_VIDEO_ENCODER_MAX_LAYERS];
    uint32_t sliceJobCount; /* deferred-slice vectors in use */
    ZelVideoEncoderDeferredNal* deferred[ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS];
    uint32_t deferredCount[ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS];
    uint8_t jobFinished[ZEL_VIDEO_ENCODER_MAX_SLICE_JOBS];
    uint32_t currentJob;
    ZelVector<ZelDataBuffer> aggregation; /* the pending aggregation group */
    uint32_t aggregationBytes;
    int32_t frameType;
    void* context;
    ZelAllocator* allocator;
    ZelBool thresholdCrossed;
    ZelRateTracker inputFrameRate;
    ZelRateTracker encodedFrameRate;
    ZelRateTracker intraFrameRate;
    uint32_t intraCount;
    ZelTime lastRateMeasureTime;
    uint32_t smoothedAge; /* ms */
    ZelReze reze;
    ZelBool rezeConstructed;
    /* The resource manager's typed callback, reached through the pace's untyped one. */
    std::atomic<ZelMediaEncoderRezeCallback> rezeCallback;
    std::atomic<ZelResourceManager*> rezeManager;
    uint32_t ageThreshold; /* ms */
    ZelBool skipAgedFrames;
    ZelBool resolutionChanged;
    ZelBool encodeSynchronously;
    ZelVideoEncoderStatsCallback statsCallback;
    void* statsContext;
} ZelVideoEncoderPlugIn;

/* The video plug-ins' module: the core modules and video common first, then the log categories. */
ZelBool ZelVideoPlugInModuleInitialize(void);
void ZelVideoPlugInModuleUninitialize(void);
int ZelVideoEncoderPlugInGetLogCategory(void);
int ZelVideoEncoderPlugInFrameDropGetLogCategory(void);
int ZelVideoDecoderPlugInGetLogCategory(void);

/* The clock of the base and the codecs; NULL restores the monotonic clock. For tests. */
typedef ZelTime (*ZelVideoPlugInClock)(void);
void ZelVideoPlugInSetClock(ZelVideoPlugInClock clock);
ZelTime ZelVideoPlugInNow(void);

/* The source type of the source a plug-in's host sends or receives (host: a ZelSource, or NULL): 3 for
   shared content, else 2. */
uint32_t ZelVideoPlugInSourceTypeOfHost(const void* host);
/* Its primary SSRC, the id the plug-in logs; 0 without a host. */
uint32_t ZelVideoPlugInSourceIdOfHost(const void* host);

ZelVideoEncoderPlugIn* ZelVideoEncoderPlugInConstruct(ZelVideoEncoderPlugIn* plugIn, void* host,
                                                      const ZelSharedPtr* media, void* owner,
                                                      const ZelMediaEncoderOps* ops, void* context,
                                                      uint32_t sliceVectorCount, ZelAllocator* allocator);
void ZelVideoEncoderPlugInDestruct(ZelVideoEncoderPlugIn* plugIn);
/* Frees the NAL units held back for one slice job and its vector. */
void ZelVideoEncoderPlugInDropDeferred(ZelVideoEncoderPlugIn* plugIn, uint32_t job);

/* Hands a frame to the encoder thread; with tryPush a full queue drops it. */
ZelBool ZelVideoEncoderPlugInSendFrameWithQueue_(ZelVideoEncoderPlugIn* plugIn, const ZelVideoFrame* frame,
                                                 ZelBool tryPush);
/* True when the frame is to be skipped. */
ZelBool ZelVideoEncoderPlugHasFrameAged_(ZelVideoEncoderPlugIn* plugIn, const ZelVideoEncoderQueueItem* item,
                                         ZelTime now, ZelTime frameAge);
ZelQueueStatus ZelVideoEncoderPlugInDrainQueue(ZelVideoEncoderPlugIn* plugIn);
void ZelVideoEncoderPlugInFreeQueueItem(ZelVideoEncoderPlugIn* plugIn, ZelVideoEncoderQueueItem* item);
void ZelVideoEncoderPlugInSetStats_(ZelVideoEncoderPlugIn* plugIn, ZelVideoEncoderFrameStats* stats,
                                    uint32_t spatialLayers, uint32_t coreValue, ZelBool dropped,
                                    uint32_t configValue, ZelTime now);
/* A degradation event of the core (signal 1 downsample, 2 upsample; others carry no move) to REZE, with
   each layer's last QP and layerBytes as its statistics; only while REZE has an operating-point callback.
   Under the plug-in's lock. */
void ZelVideoEncoderPlugInPassGdEvent_(ZelVideoEncoderPlugIn* plugIn, int32_t signal, const uint64_t* layerBytes);
void ZelVideoEncoderPlugInConvertInputConfigSettoRezeOperatingPoints(
    ZelReze* pace, const ZelVector<ZelVideoResolutionAndRate>* inputs);

/* The temporal noise filter over three I420 frames of one size. config is a ZelTemporalFilter. */
void ZelVideoEncoderPlugInTemporalFilter(ZelVideoFrame* output, const ZelVideoFrame* reference,
                                         const ZelVideoFrame* source, const ZelSharedPtr* config,
                                         ZelBool copyOnly);

/* Delivery tables of (spatial layer, temporal layer). */
uint32_t ZelVideoEncoderPlugInGetProtectionClass(uint32_t spatial, uint32_t temporal);
uint8_t ZelVideoEncoderPlugInGetPriority(uint32_t sourceType, uint32_t spatial, uint32_t temporal);

/* Layer byte budget. */
void ZelVideoEncoderLayerBudgetInitialize(ZelVideoEncoderLayerBudget* budget, uint32_t period, uint32_t upper,
                                          uint32_t lower, uint32_t maxLevel);
void ZelVideoEncoderLayerBudgetSetPeriod(ZelVideoEncoderLayerBudget* budget, uint32_t period);
void ZelVideoEncoderLayerBudgetSetLayerRate(ZelVideoEncoderLayerBudget* budget, uint32_t layer, uint32_t kbps);
void ZelVideoEncoderLayerBudgetUpdate(ZelVideoEncoderLayerBudget* budget, ZelBool skip, uint32_t layer,
                                      uint32_t value, uint32_t bytes);
ZelBool ZelVideoEncoderLayerBudgetTakeSkip(ZelVideoEncoderLayerBudget* budget);

/* Adds the frame's RTP timestamp increment (1 for the first frame or a time that did not grow, with a
   WARNING in the category) to timestampIncrement and keeps its times; answers the increment. */
uint32_t ZelVideoEncoderPlugInAdvanceTimestamp_(ZelVideoEncoderPlugIn* plugIn, ZelTime timestamp, ZelTime elapsedTime,
                                                int logCategory);

/* Slots 10, 11 and 13 from a row of the bit-rate model (50 and 110 kbit/s before the first frame). */
uint32_t ZelVideoEncoderPlugInGetNominalBitRateOfRow(ZelVideoEncoderPlugIn* plugIn, uint32_t row);
uint32_t ZelVideoEncoderPlugInGetPreferredBitRateOfRow(ZelVideoEncoderPlugIn* plugIn, uint32_t row);
/* The model's high and low columns for a format; the percentage scales the high one (0 leaves it). */
void ZelVideoEncoderPlugInGetBitRateRangeForFormatOfRow(uint32_t row,
                                                        const ZelMediaEncoderVideoFormat* format,
                                                        uint32_t temporalLayers, uint32_t percentage,
                                                        ZelMediaEncoderBitRateRange* out);

/* Shared slots. */
ZelBool ZelVideoEncoderPlugInGetPreferredInputFormats(void* ignored, ZelVector<ZelMediaFormat>* formats);
ZelBool ZelVideoEncoderPlugInGetInputFormats(void* ignored, ZelVector<ZelMediaFormat>* formats);
uint32_t ZelVideoEncoderPlugInGetFrameRate(ZelMediaEncoder* encoder);
ZelBool ZelVideoEncoderPlugInAcceptsRetransmission(ZelMediaEncoder* encoder, uint16_t sequenceNumber);
void ZelVideoEncoderPlugInProcessFir(ZelMediaEncoder* encoder);
/* Makes a held intra request pending once the second after the last intra frame is up. The codecs call it
   under the plug-in's lock before they read pendingFrameType. */
void ZelVideoEncoderPlugInServeHeldIntraRequest_(ZelVideoEncoderPlugIn* plugIn, ZelTime now);
/* Counts an intra frame the codec coded, asked for or of its own accord; under the plug-in's lock. */
void ZelVideoEncoderPlugInIntraFrameCoded_(ZelVideoEncoderPlugIn* plugIn, ZelTime now);
void ZelVideoEncoderPlugInReset(ZelMediaEncoder* encoder);
void ZelVideoEncoderPlugInStop(ZelMediaEncoder* encoder);
void ZelVideoEncoderPlugInSetThresholdCrossed(ZelMediaEncoder* encoder, ZelBool crossed);
void ZelVideoEncoderPlugInPause(ZelMediaEncoder* encoder);
void ZelVideoEncoderPlugInResume(ZelMediaEncoder* encoder);
void ZelVideoEncoderPlugInSetServerParams(ZelMediaEncoder* encoder, const ZelShowParameters* parameters);
void ZelVideoEncoderPlugInSetRezeInput(ZelMediaEncoder* encoder, const ZelString* source,
                                       ZelMediaEncoderRezeCallback callback, ZelResourceManager* callbackData,
                                       const ZelVideoResolutionAndRate* current,
                                       const ZelVector<ZelVideoResolutionAndRate>* inputs);
void ZelVideoEncoderPlugInSetGracefulDegradationLevel(ZelMediaEncoder* encoder, uint32_t kind, uint32_t enable);

#endif
