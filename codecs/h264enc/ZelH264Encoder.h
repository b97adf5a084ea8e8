#ifndef CODECS_H264ENC_ZELH264ENCODER_H
#define CODECS_H264ENC_ZELH264ENCODER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelBitVector.h"
#include "Zel/Os/ZelBitstream.h"
#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThreadPool.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264Dpb.h"
#include "codecs/H264/ZelH264MbData.h"
#include "codecs/H264/ZelH264NeighborCache.h"
#include "codecs/H264/ZelH264SLyrData.h"
#include "codecs/H264/ZelH264ScalabilityInfo.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/h264enc/ZelAdaptiveFrameRate.h"
#include "codecs/h264enc/ZelGracefulDegradation.h"
#include "codecs/h264enc/ZelH264EncoderCabac.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/h264enc/ZelH264EncoderRecon.h"
#include "codecs/h264enc/ZelH264MotionSearch.h"
#include "codecs/h264enc/ZelH264RateControl.h"
#include "codecs/h264enc/ZelHme.h"

struct ZelH264Dpb;
typedef struct ZelH264Encoder ZelH264Encoder;

#define ZEL_H264ENC_MAX_SQ_LAYERS 6
#define ZEL_H264ENC_MAX_DEPENDENCY_LAYERS 3
#define ZEL_H264ENC_MAX_QUALITY_LAYERS 2
#define ZEL_H264ENC_MAX_THREADS 16
#define ZEL_H264ENC_BARRIERS 8
#define ZEL_H264ENC_MAX_LAYER_MBS 400000u
#define ZEL_H264ENC_PARAMETER_SET_BYTES 1024u

/* Result codes of the H.264 codec result list used by the encoder. */
enum : int32_t
{
    ZEL_H264ENC_OK = 0,
    ZEL_H264ENC_REVERTED = 1,
    ZEL_H264ENC_INVALID_VALUE = 2,
    ZEL_H264ENC_NO_MEMORY = 4,
    ZEL_H264ENC_INVALID_CODEC = 6,
    ZEL_H264ENC_INVALID_DEPENDENCY_LAYER = 7,
    ZEL_H264ENC_INVALID_QUALITY_LAYER = 8,
    ZEL_H264ENC_INVALID_SQ_LAYER = 9,
    ZEL_H264ENC_INVALID_TEMPORAL_LAYER = 10,
    ZEL_H264ENC_BUFFER_TOO_SMALL = 12,
    ZEL_H264ENC_TOO_MANY_PPS = 13,
    ZEL_H264ENC_INVALID_SIZE = 14,
    ZEL_H264ENC_MISSING_REFERENCE = 16,
    ZEL_H264ENC_UNSUPPORTED_MB_MODE = 32,
    ZEL_H264ENC_UNSUPPORTED_VERSION = 60,
    ZEL_H264ENC_RESOLUTION_MISMATCH = 61,
    ZEL_H264ENC_WRONG_TL0_REFERENCES = 62,
    ZEL_H264ENC_NOT_I420 = 63,
};

typedef ZelDataBuffer* (*ZelH264EncoderGetBuffer)(uint32_t thread, uint32_t* maxPayload, void* userData);
typedef void (*ZelH264EncoderDeliver)(uint32_t thread, ZelDataBuffer* buffer, void* userData);
typedef uint32_t (*ZelH264EncoderPacketOverheadCallback)(void* userData);
typedef void (*ZelH264EncoderMovementAlertCallback)(const ZelMovementAlertData* alert, void* userData);

/* One slice task: the band a codec thread codes in a layer, its bit writer and header fields. */
typedef struct ZelH264EncoderSlice
{
    ZelH264NeighborCache neighbours; /* shared with the decoder's macroblock loaders */
    ZelBitstream bs;
    uint32_t firstMb, lastMb;
    void* meSearch[3];         /* integer search, sub-pel refinement, reuse refinement */
    ZelH264SliceFields header; /* the header fields as the decoder reads them; qp is the slice QP */
    ZelH264EncoderMbWork work; /* the current macroblock's predictions, levels and coding state */
    ZelH264CabacEncoder cabac;
    ZelCabacCtx contexts[ZEL_CABAC_CONTEXT_COUNT];
    /* The layer coder's per-frame state of the slice. */
    uint8_t codeSkippedFrame;
    int64_t startTime, elapsedTime; /* ns */
    uint32_t bytes;
    uint32_t extraCount;
    uint32_t qpSum;
    uint32_t bufferSize;
    uint32_t codedMbs;
    uint16_t partFirstMb;
    uint8_t deblockingIdc;
    int8_t alphaOffsetDiv2, betaOffsetDiv2;
    uint8_t codeSkippedLayer;
    uint8_t spatialEnhancement;
    uint8_t codecVersion;
    uint8_t forceIntra; /* the refresh plan's entry for the macroblock being coded */
    /* Of the motion decisions: set when one changes the given vectors, and the charge of 4λ more on
       the dispatcher's cost. */
    uint8_t vectorsChanged;
    uint8_t extraCost;
    /* The walk over the upper layer's inherited vectors that this slice thread runs behind its own
       coding: the first lower macroblock not yet coded (read atomically, only ever grows within a
       frame) and the first one the walk has not taken yet. */
    uint32_t walkProgress;
    uint32_t inheritedNext;
    /* The layer picture's settings the macroblock coders read, looked up once per NAL unit rather
       than for every macroblock: a configuration changes between pictures only. */
    const ZelVideoMeConfigContentBody* meConfig;
    uint8_t transformSelection; /* the quality layer's */
    uint8_t intraSkipMode;      /* the temporal layer's row of the intra thresholds */
    ZelH264MeContext me;
    /* NAL units are coded here first and copied into the caller's buffer once they fit, so that no
       write ever passes the caller's capacity; grown to the largest buffer seen plus a margin. */
    uint8_t* staging;
    uint32_t stagingBytes;
} ZelH264EncoderSlice;

/* The SADs of a macroblock's inherited vectors, taken ahead of its coding; they hold for the vectors,
   partition type and reference picture they were taken with. */
typedef struct ZelH264EncoderGivenCost
{
    ZelH264Mv mv[16]; /* the clamped vectors, in partition order */
    uint32_t sad[16]; /* per partition, in partition order */
    uint32_t total;
    const ZelPaddedImage* ref;
    uint8_t type; /* the partition type, 16x16 for the types above 4 */
    uint8_t subTypes[4];
    uint8_t valid;
} ZelH264EncoderGivenCost;

/* One spatial/quality layer of the encoder. */
typedef struct ZelH264EncoderSqLyr
{
    ZelAlignedAllocator* allocator;
    /* NAL header values of the current frame, in the order the prefix and SVC headers carry them */
    uint8_t nalRefIdc;
    uint8_t nalUnitType; /* 5 IDR, 1 non-IDR base slice, 20 enhancement slice */
    uint8_t idrFlag;
    uint8_t priorityId;
    uint8_t noInterLayerPredFlag;
    uint8_t dependencyId;
    uint8_t qualityId;
    uint8_t temporalId;
    uint8_t useRefBasePicFlag;
    uint8_t discardableFlag;
    uint8_t outputFlag;
    ZelH264Sps* sps;
    ZelH264Pps* pps;
    ZelH264RateControl* rc;
    ZelH264RefPicMarking refSyntax;
    ZelH264RefBasePicMarking refBaseSyntax;
    struct ZelH264Dpb* refManager;
    uint32_t inputMode; /* 0 the encoder's input picture, 1 a picture of its own, 2 its lower layer's */
    ZelPaddedImage* inputPic;
    ZelPaddedImage* curPic;
    ZelPaddedImage* residualPic;
    ZelPaddedImage* upsampledPic;
    ZelPaddedImage ownInput;
    ZelH264MbData* mbCoding;
    uint8_t* mbAnalysis; /* pre-analysis records, one per macroblock */
    uint32_t mbAnalysisBytes;
    ZelH264EncoderSlice* sliceData;
    uint32_t numSlices;
    uint32_t alignedWidth, alignedHeight;
    uint16_t widthMbs, heightMbs;
    uint32_t pixelWidth, pixelHeight;
    uint32_t mbCount;
    uint32_t mbCountCropped;
    uint8_t cropFromUpper;
    uint16_t frameNum;
    uint32_t framesSinceIdr;
    uint32_t rcMethod;
    uint32_t mbWalkStep;
    uint8_t mbWalkOn;
    uint32_t qp;
    uint8_t qpInit;
    uint16_t idrPicId;
    uint8_t interLayerDeblockingIdc;
    int8_t interLayerAlphaOffset;
    int8_t interLayerBetaOffset;
    uint8_t constrainedIntraResampling;
    uint8_t storeRefBasePicFlag;
    uint8_t refLayerDqId;
    uint8_t dqId;
    uint8_t tl0DepRepIdx;
    uint8_t deblockingMode; /* low bits the configured mode; bit 7 relaxes higher temporal layers */
    uint32_t spatialMode;
    uint32_t numRefFrames;
    uint8_t uncoveredRegionOn;
    uint8_t* mbNeighbours; /* availability bits: 8 left, 4 above */
    uint8_t* mbNeighboursSaved;
    uint8_t* mbNeighboursCleared;
    uint8_t* baseExtra; /* base layer only: the macroblock-walk intra refresh of the next TL0 frame */
    /* Top layer: the frames each macroblock stayed still, since it last moved (short) and within the
       frames since the last TL0 frame (long). */
    uint32_t* stillShort;
    uint32_t* stillLong;
    uint32_t mbWalkPhase;
    struct ZelH264EncoderSqLyr* lowerLyr;
    struct ZelH264EncoderSqLyr* upperLyr;
    struct ZelH264EncoderSqLyr* interLayerBase;
    /* A layer above another: its inherited vectors' costs. */
    ZelH264EncoderGivenCost* givenCosts;
    /* This frame's costs were taken by the lower layer's slice threads while they coded it. */
    uint8_t inheritedFollowed;
    /* Tests: the costs are taken once the lower layer is complete, by the encoding thread. */
    uint8_t inheritedFollowOff;
    ZelH264InterLayerGeometry interLayerTables;
    int16_t* mvLimitsX[2];
    int16_t* mvLimitsY[2];
    uint32_t* mbWords;
    ZelHme hme;
    uint8_t hmeBuilt;
    ZelPaddedImage* quarterPic;
    const ZelSharedPtr* config;
    const ZelSharedPtr* dependencyConfig;
    const ZelSharedPtr* qualityConfig;
    const ZelSharedPtr* temporalConfig;
    uint8_t reconstruct;
    uint8_t firstPass;
    uint8_t lirMode;
    uint8_t temporalFilterOn;
    uint8_t uncoveredRegionSwitch;
    uint32_t packetOverhead; /* bits a NAL unit costs the transport */
    uint8_t sliceIdCounter;  /* NAL units coded this frame, the next one's slice id */
    uint8_t sceneChangeState;
    int64_t overrunBits; /* under degradation: bits spent beyond the layer's target */
    /* What the per-layer frame parameters set for the rate control and the layer coder. */
    uint32_t frameType; /* 3 IDR, 1 a TL0 frame that adds a reference, 0 other */
    uint32_t temporalPosition;
    uint8_t syntheticLowRate;
    uint8_t forceSkip; /* the base coder leaves every skip-bound macroblock a P_Skip */
    uint32_t passCount;
    uint32_t lowNominalRate, highNominalRate; /* kbps */
    uint8_t rateCapped; /* its rate was capped; the base layer then filters by its own average */
    uint8_t costSelector;
    uint8_t newBlockEnable, newBlockUseHmeBL;
    int32_t newBlockQpDelta;
    uint32_t newBlockThresh;
    int32_t uncoveredQpStep, uncoveredMinQp;
    uint8_t uncoveredEnable;
    int32_t intraQp, interQp;
    uint32_t tl0FrameCount;
    uint32_t availableTl0Refs;
    uint8_t deblockingOffset;
    uint8_t codedSinceIdr;
    uint16_t effectiveIdrPicId;
    ZelPaddedImage* picture; /* the DPB picture handed out for the frame */
    ZelH264RefPicListMod refListMod;
} ZelH264EncoderSqLyr;

/* One codec thread's record: its band in every layer and its pre-analysis results. */
typedef struct ZelH264EncoderThreadData
{
    uint32_t index;
    uint8_t layerByte;
    ZelH264Encoder* encoder;
    const ZelVideoFrame* frame;
    uint8_t isNotFirst, isNotLast;
    uint32_t prevPicture, curPicture;
    uint32_t firstMb[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t lastMb[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t bandRows[ZEL_H264ENC_MAX_SQ_LAYERS]; /* in pairs of luma rows */
    uint32_t bandFirstRow[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint8_t* workRow;
    uint32_t workRowBytes;
    uint32_t quarterBandRows, quarterBandFirstRow;
    uint32_t baseFirstMb, baseLastMb;
    uint32_t backgroundCount, maxAsd, sadSum;
    uint8_t* scratch;
    uint32_t sqLayer; /* the SQ layer the thread is coding */
    /* The slice task of the layer coder. */
    struct ZelH264EncoderSqLyr* sliceLayer;
    ZelH264EncoderSlice* slice;
    ZelH264EncoderGetBuffer getBuffer;
    ZelH264EncoderDeliver putBuffer;
    void* userData;
    uint8_t annexB;
    uint8_t firstPart;
    uint8_t complete; /* the slice being delivered ends the thread's band of the layer */
} ZelH264EncoderThreadData;

/* Work that each codec thread runs between the barriers of the pre-analysis; tests replace it. */
typedef void (*ZelH264EncoderBandPhase)(ZelH264EncoderThreadData* thread, uint32_t phase);

struct ZelH264Encoder
{
    ZelSharedPtr* activeConfig;
    ZelSharedPtr* configSlot[2];
    uint32_t activeSlot;
    ZelAllocator* allocator;
    ZelAlignedAllocator alignedAllocator;
    int32_t lastError;
    uint8_t genBuffersReady, sqLyrsReady, threadsReady;
    uint8_t forceIntra;
    uint32_t numDependencyLayers;
    uint32_t numSqLyrs;
    ZelMutex lock;
    ZelMutex threadLock;
    uint32_t layerTargetRate[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t targetBitrate;
    uint32_t frameRate;
    int64_t frameInterval;
    uint32_t numThreads;
    ZelBitVector threadAffinity;
    uint32_t numThreadsAtFrame;
    ZelThreadPool threadPool;
    ZelH264EncoderThreadData threadData[ZEL_H264ENC_MAX_THREADS];
    ZelPaddedImage inputPicture;
    ZelPaddedImage origPicture[2];
    ZelPaddedImage filteredPicture;
    uint8_t origPictureValid[2];
    uint32_t barrierCount[ZEL_H264ENC_BARRIERS]; /* bands done of the phases up to each barrier */
    ZelSemaphore barrierSem[ZEL_H264ENC_BARRIERS];
    /* The pre-analysis hands its bands to whichever codec thread asks next, so a thread that wakes late
       finds its band taken rather than holding the others at a barrier. */
    uint32_t bandNext[ZEL_H264ENC_BARRIERS]; /* the next band of the phases up to each barrier */
    uint32_t paBands;                        /* bands of the frame */
    uint8_t paBarriers;                      /* bit per phase that ends at a barrier */
    uint32_t paTasks;                        /* pre-analysis tasks handed to the pool, not yet ended */
    ZelH264EncoderSqLyr* sqLyr[ZEL_H264ENC_MAX_SQ_LAYERS];
    ZelH264RateControl* rc[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint8_t* mbInfo[ZEL_H264ENC_MAX_SQ_LAYERS];
    ZelH264Sps sps[32];
    ZelH264Pps pps[256];
    uint32_t spsIdOfLyr[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t ppsIdOfLyr[ZEL_H264ENC_MAX_SQ_LAYERS];
    ZelDataBuffer ppsBuf[ZEL_H264ENC_MAX_SQ_LAYERS][6];
    ZelDataBuffer spsBuf[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t numPpsOfLyr[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t lyrPeriod[ZEL_H264ENC_MAX_SQ_LAYERS];
    uint32_t packetOverheadBits[ZEL_H264ENC_MAX_SQ_LAYERS][4];
    ZelH264LayerParamTable scalabilitySei;
    uint8_t scalabilitySeiReady;
    ZelGdState* gd;
    uint32_t lastFrameBits;
    ZelAfrState* afr;
    uint32_t paBackgroundCount, paSadSum, paMaxAsd;
    ZelMovementAlertConfig movementAlertConfig;
    ZelMovementAlertData movementAlert;
    ZelH264EncoderMovementAlertCallback movementAlertCallback;
    void* movementAlertUserData;
    uint8_t temporalFilterOn, backgroundRefreshOn;
    uint8_t pingPong[2];
    uint8_t frameSizeWindow;
    uint32_t frameBitsWindowSumBefore, frameBitsWindowSum;
    uint32_t frameBits[4];
    uint32_t lastEncodedFrameBits;
    uint8_t lirMode;
    ZelH264EncoderPacketOverheadCallback packetOverheadCallback;
    uint8_t resetTl0IndexAtIdr;
    uint8_t bitrateFrozen;
    uint32_t mbWalkStep;
    uint8_t mbWalkOn;
    uint8_t* paMb;
    uint32_t paMbBytes;
    uint32_t* paHistogram;
    uint32_t highRatePercent;
    uint8_t partialIntra;
    ZelH264EncoderBandPhase bandPhase;
    /* Slice tasks of the layer coder: how many run, how many finished, and the semaphore the last
       one releases once per slice. */
    uint32_t slicesInUse;
    uint32_t slicesFinished;
    ZelSemaphore sliceSem;
};

ZelH264Encoder* ZelH264EncoderConstruct(ZelH264Encoder* encoder, const ZelSharedPtr* config,
                                        ZelAllocator* allocator);
void ZelH264EncoderDestruct(ZelH264Encoder* encoder);
int32_t ZelH264EncoderEncodeFromVideoFrame(ZelH264Encoder* encoder, int32_t frameTypeRequest[6],
                                           const ZelVideoFrame* frame, ZelH264EncoderGetBuffer getBuffer,
                                           ZelH264EncoderDeliver deliver, void* userData,
                                           const int32_t layerHint[6]);

/* Accessors; those marked "no lock" are called from inside the output callbacks. */
int32_t ZelH264EncoderGetEncoderConfig(ZelH264Encoder* encoder, ZelSharedPtr* config);
int32_t ZelH264EncoderSetEncoderConfig(ZelH264Encoder* encoder, const ZelSharedPtr* config);
/* Keeps the lock on success only; SetEncoderConfigAndUnlock releases it. */
int32_t ZelH264EncoderLockAndGetEncoderConfig(ZelH264Encoder* encoder, ZelSharedPtr* config);
int32_t ZelH264EncoderSetEncoderConfigAndUnlock(ZelH264Encoder* encoder, const ZelSharedPtr* config);
void ZelH264EncoderLock(ZelH264Encoder* encoder);
void ZelH264EncoderUnlock(ZelH264Encoder* encoder);
uint32_t ZelH264EncoderEstimateBitrate(uint32_t width, uint32_t height, uint32_t fps,
                                       uint32_t temporalLayers);
ZelBool ZelH264EncoderSetOperatingMode(ZelH264Encoder* encoder, const ZelSharedPtr* operatingMode);
uint32_t ZelH264EncoderGetAfrFrameRate(ZelH264Encoder* encoder);
uint32_t ZelH264EncoderGetActiveCodecVersion(ZelH264Encoder* encoder);
uint32_t ZelH264EncoderGetMbWalkStep(ZelH264Encoder* encoder);
void ZelH264EncoderSetMbWalkPeriod(ZelH264Encoder* encoder, uint32_t period);
ZelBool ZelH264EncoderIsMbWalkOn(ZelH264Encoder* encoder);
void ZelH264EncoderSetMbWalk(ZelH264Encoder* encoder, ZelBool on);
/* 0, or ZEL_H264ENC_INVALID_CODEC when the encoder has no degradation state to hold it. */
int32_t ZelH264EncoderSetGdCallback(ZelH264Encoder* encoder, ZelGdResolutionCallback callback, void* data);
/* The same, under the name the plug-ins know it by. */
int32_t ZelH264EncoderRegisterGdCallback(ZelH264Encoder* encoder, ZelGdResolutionCallback callback,
                                         void* data);
void ZelH264EncoderSetPacketOverheadCallback(ZelH264Encoder* encoder,
                                             ZelH264EncoderPacketOverheadCallback callback);
void ZelH264EncoderSetResetTl0IndexAtIdr(ZelH264Encoder* encoder, uint8_t flag);
int32_t ZelH264EncoderSetEfficientEnhancementLayerEncoding(ZelH264Encoder* encoder, uint32_t value);
ZelBool ZelH264EncoderGetGdFrameSkipped(ZelH264Encoder* encoder);
uint32_t ZelH264EncoderGetGdCodedFrameRate(ZelH264Encoder* encoder);
int32_t ZelH264EncoderSetLayerRateControlParam(ZelH264Encoder* encoder, uint32_t sqLayer, uint32_t value);
int32_t ZelH264EncoderSetPacketOverhead(ZelH264Encoder* encoder, uint32_t sqLayer, uint32_t temporalLevel,
                                        uint32_t bits);
int32_t ZelH264EncoderSetLayerTargetRate(ZelH264Encoder* encoder, uint32_t dependencyLayer,
                                         uint32_t qualityLayer, uint32_t kbps);
int32_t ZelH264EncoderSetTargetBitrate(ZelH264Encoder* encoder, uint32_t kbps);
int32_t ZelH264EncoderSetFrameRate(ZelH264Encoder* encoder, uint32_t fps);
int32_t ZelH264EncoderSetFrameInterval(ZelH264Encoder* encoder, int64_t ns);
uint32_t ZelH264EncoderGetThreadLayerIndex(ZelH264Encoder* encoder, uint32_t thread);
uint8_t ZelH264EncoderGetThreadLayerDone(ZelH264Encoder* encoder, uint32_t thread);
uint32_t ZelH264EncoderGetSqLyrDependencyId(ZelH264Encoder* encoder, uint32_t sqLayer);
uint32_t ZelH264EncoderGetSqLyrQualityId(ZelH264Encoder* encoder, uint32_t sqLayer);
uint32_t ZelH264EncoderGetSqLyrTemporalId(ZelH264Encoder* encoder, uint32_t sqLayer);
uint32_t ZelH264EncoderGetSqLyrIsIdr(ZelH264Encoder* encoder, uint32_t sqLayer);
uint8_t ZelH264EncoderGetSqLyrTl0DepRepIdx(ZelH264Encoder* encoder, uint32_t sqLayer);
uint16_t ZelH264EncoderGetSqLyrIdrPicId(ZelH264Encoder* encoder, uint32_t sqLayer);
uint32_t ZelH264EncoderGetSqLyrQp(ZelH264Encoder* encoder, uint32_t sqLayer);
int32_t ZelH264EncoderWritePrefixNal(ZelH264Encoder* encoder, ZelDataBuffer* buffer);
void ZelH264EncoderSetLirMode(ZelH264Encoder* encoder, uint8_t mode);
void ZelH264EncoderSetMovementAlertConfig(ZelH264Encoder* encoder, const ZelMovementAlertConfig* config);
void ZelH264EncoderGetMovementAlertConfig(ZelH264Encoder* encoder, ZelMovementAlertConfig* config);
void ZelH264EncoderSetMovementAlertCallback(ZelH264Encoder* encoder,
                                            ZelH264EncoderMovementAlertCallback callback, void* data);
/* Samples right of `width` and below `height` of a plane repeat its last column and row, up to the padded
   size (the VP9 encoder prepares its input the same way). */
void ZelVideoExtendPlane(uint8_t* plane, uint32_t pitch, uint32_t width, uint32_t height, uint32_t paddedWidth,
                          uint32_t paddedHeight);
/* The frame at the top layer's aligned size: the caller's when its planes have the room, else a copy
   constructed in `made`; *use names the one to code. 4 when the copy cannot be made. */
int32_t ZelH264EncoderPrepareInput_(ZelH264Encoder* encoder, const ZelVideoFrame* frame, ZelVideoFrame* made,
                                    const ZelVideoFrame** use);
/* Clears the layer's macroblock records firstMb..lastMb for a new frame and sets where each lies in the
   picture; the codec threads clear their bands at the start of the pre-analysis. */
void ZelH264EncoderFillMacroblockOffsets_(ZelH264EncoderSqLyr* layer, uint32_t firstMb, uint32_t lastMb);
/* The alert over the top layer's coded macroblocks, after each coded frame. */
void ZelH264EncoderMovementAlert_(ZelH264Encoder* encoder, uint32_t temporalId);

/* The log category "ZelH264EncoderSts" (-1 while the log is not running). */
int ZelH264EncoderStsLogCategory(void);

/* Configuration changes and rebuilds (run with lock held). */
void ZelH264EncoderSetHmeFromConfig_(ZelH264Encoder* encoder);
int32_t ZelH264EncoderSetEncoderConfig_(ZelH264Encoder* encoder, const ZelSharedPtr* config);
ZelBool ZelH264EncoderReconstructEncoderConfig(ZelH264Encoder* encoder);
int32_t ZelH264EncoderConstructGen_(ZelH264Encoder* encoder);
void ZelH264EncoderDestructGen_(ZelH264Encoder* encoder);
int32_t ZelH264EncoderSetDependencyLayerSizes_(int32_t width, int32_t height, ZelSharedPtr* layers,
                                               uint32_t count);
void ZelH264EncoderRefreshLayerConfig_(ZelH264Encoder* encoder);
int32_t ZelH264EncoderSetGdHighestSpatialLevel_(ZelH264Encoder* encoder, uint32_t sqLayer, int32_t level);
int32_t ZelH264EncoderSetGdLowestSpatialLevel_(ZelH264Encoder* encoder, uint32_t sqLayer, int32_t level);

/* Layers and their parameter sets. */
int32_t ZelH264EncoderConstructSQLyrs_(ZelH264Encoder* encoder);
void ZelH264EncoderDestructSQLyrs_(ZelH264Encoder* encoder);
ZelH264EncoderSqLyr* ZelH264EncoderSqLyrConstruct_(ZelH264EncoderSqLyr* layer, uint32_t maxFrameNum,
                                                   uint32_t refFrames, ZelAlignedAllocator* allocator);
void ZelH264EncoderSqLyrDestruct_(ZelH264EncoderSqLyr* layer);
/* The top layer's size in macroblocks, rounded for 2:1 steps in codec versions up to 2. */
void ZelH264EncoderTopMbSize_(const ZelH264Encoder* encoder, uint32_t* widthMbs, uint32_t* heightMbs);
uint32_t ZelH264EncoderMbWalkStep_(uint32_t mbCount, uint32_t period);
uint32_t ZelH264EncoderAlignMask_(const ZelSharedPtr* config, uint32_t dependencyLayers);
void ZelH264EncoderSqLyrInitSliceHeader_(const ZelH264EncoderSqLyr* layer, ZelH264EncoderSlice* slice);
int32_t ZelH264EncoderWriteSps_(ZelH264Encoder* encoder, uint32_t sqLayer, ZelDataBuffer* buffer);
int32_t ZelH264EncoderWritePps_(ZelH264Encoder* encoder, uint32_t sqLayer, ZelDataBuffer* buffers,
                                uint32_t* count);

/* Layer rates and per-layer frame parameters. */
int32_t ZelH264EncoderCalculateBitrate_(ZelH264Encoder* encoder);
void ZelH264EncoderRedistributeBitrate_(ZelH264Encoder* encoder, uint32_t firstD, uint32_t firstQ,
                                        uint32_t lastD, uint32_t lastQ, uint32_t kbps);
int32_t ZelSetSLyrEncoderParams_(ZelH264EncoderSqLyr* layer, ZelH264Encoder* encoder, uint32_t t,
                                 int32_t request, int32_t layerHint, uint8_t partialIntra);
int32_t ZelH264EncoderBaseQpMax_(int32_t target, int32_t low, int32_t high, int32_t base, int32_t cap,
                                 int32_t add, int32_t floor);
int32_t ZelH264EncoderClampQp_(int32_t value, int32_t low, int32_t high, int32_t offset);
/* The temporal id of a picture at temporal position p of temporal mode tm. */
uint32_t ZelH264EncoderTemporalIdOfPosition_(uint32_t temporalMode, uint32_t p);

/* Codec threads and the pre-analysis schedule. */
int32_t ZelH264EncoderConstructMaxThreads_(ZelH264Encoder* encoder);
void ZelH264EncoderDestructMaxThreads_(ZelH264Encoder* encoder);
int32_t ZelH264EncoderPreAnalyze_(ZelH264Encoder* encoder, const ZelVideoFrame* frame);
void ZelH264EncoderPreAnalyzeBand_(void* encoder);
void ZelH264EncoderBarrier_(ZelH264Encoder* encoder, uint32_t phase);

#endif
