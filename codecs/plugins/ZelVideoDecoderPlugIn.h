#ifndef CODECS_PLUGINS_ZELVIDEODECODERPLUGIN_H
#define CODECS_PLUGINS_ZELVIDEODECODERPLUGIN_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThreadPool.h"
#include "Zel/Video/Common/ZelClockRateTracker.h"
#include "Zel/Video/Common/ZelDecodedImageInfo.h"
#include "Zel/Video/Common/ZelVideoFrame.h"
#include "codecs/ZelMediaPlugIn.h"

/* What the layered video decoder plug-ins share: a receive cache of RTP packets by sequence number,
   the state of the frame being decoded and of the last base-layer (TL0) frame, the layers learnt
   from the stream, the checks that decide whether a cached packet is decoded now, waits or is
   useless, and the display decision. The receive pipeline over it (ZelSvcDecoderPipeline.h) takes
   the codec's own steps. A codec embeds the record at its start. */

#define ZEL_VIDEO_DECODER_CACHE_SIZE 1024
#define ZEL_VIDEO_DECODER_RECEIVING 64
#define ZEL_VIDEO_DECODER_TEMPORAL_LEVELS 8
#define ZEL_VIDEO_DECODER_MAX_SPATIAL 128
#define ZEL_VIDEO_DECODER_NEED_INTRA 8
#define ZEL_VIDEO_DECODER_NEED_ANY 9

typedef struct ZelVideoDecoderSettings
{
    ZelTime maxPacketAge;
    ZelTime maxDisplayLagInteractive; /* source type 2; INT64_MAX: no limit */
    ZelTime maxDisplayLagOther;
    uint8_t clockRateCheck;
    uint32_t clockRateLimit;  /* samples per second */
    uint32_t clockRateCutoff; /* frames */
    uint8_t multipleConcealment;
    uint8_t dropEveryPacket;
} ZelVideoDecoderSettings;

/* Replaces a codec's settings record under the one lock the codecs share. */
void ZelVideoDecoderSettingsSet(ZelVideoDecoderSettings* settings, const ZelVideoDecoderSettings* value);

typedef struct ZelVideoDecoderCacheEntry
{
    ZelDataBuffer payload; /* the RTP payload */
    ZelTime receiveTime;
    uint32_t kind;
    uint32_t timestamp;
    uint16_t sequenceNumber;
    uint8_t valid;
    uint8_t dispatched;
    uint8_t intra;
    uint16_t idrPicId; /* 65535 unknown */
    uint8_t tl0PicIdx; /* 255 unknown */
    uint8_t indexInfo;
    uint8_t tid, did, qid;
    uint8_t layerInfo;
    uint8_t layerSync;
    uint8_t enhancement;
    uint8_t marker;
    uint8_t start, end, seInfo;
    uint8_t reserved;
    uint8_t fragmentStart, fragmentEnd;
    uint8_t alone;         /* decodes while no other unit does, and none joins it */
    uint8_t discarded;     /* emptied by a check that refused it: it was never decoded */
    uint32_t headerLength; /* payload bytes before the codec data */
} ZelVideoDecoderCacheEntry;

typedef struct ZelVideoDecoderLayerId
{
    uint8_t did, qid;
} ZelVideoDecoderLayerId;

/* Instead of a receiver: what the decoder asks for, for a plug-in used on its own. */
typedef enum ZelVideoDecoderRepair : uint32_t
{
    ZEL_VIDEO_DECODER_REPAIR_FIR = 0,
    ZEL_VIDEO_DECODER_REPAIR_NACK = 1,
    ZEL_VIDEO_DECODER_REPAIR_CLEAR_NACK = 2,
    ZEL_VIDEO_DECODER_REPAIR_CLEAR_FIR = 3,
    /* not a request: a decoded picture that was not shown (the sequence number is 1 when interpolated) */
    ZEL_VIDEO_DECODER_REPAIR_NOT_DISPLAYED = 4,
} ZelVideoDecoderRepair;
typedef void (*ZelVideoDecoderRepairListener)(void* context, uint32_t repair, uint16_t sequenceNumber);

typedef struct ZelVideoDecoderPlugIn ZelVideoDecoderPlugIn;
/* Takes one recording event at a time: its type byte, then its fields (little-endian). Called under the
   decoder's lock. */
typedef void (*ZelVideoDecoderRecordWriter)(void* context, const uint8_t* bytes, uint32_t size);

struct ZelVideoDecoderPlugIn
{
    ZelMediaDecoder head;
    ZelMutex lock; /* guards everything below */
    uint32_t maxSpatialLayers;
    uint32_t sourceType;
    uint32_t sourceId;
    void* context;
    ZelAllocator* allocator;
    void* receiver;
    uint32_t clockRate;
    const ZelVideoDecoderSettings* settings;
    /* dispatch */
    ZelThreadPool dispatcher; /* "Video decoder (source %u)", a thread only without the receiver's pool */
    ZelThreadPool* pool;      /* the pool tasks go to, once one was chosen */
    ZelThreadPool* externalPool;
    uint32_t queuedTasks;
    uint32_t queuedIntraTasks;
    /* The received packets' tasks, oldest first, each waiting for a worker's turn (the pipeline's). */
    void* receivedFirst;
    void* receivedLast;
    /* Numbers whose receive tasks are queued or running, 0x10000 | number at number % size (0: none). */
    uint32_t receiving[ZEL_VIDEO_DECODER_RECEIVING];
    /* Numbers refused when they came, kept the same way: nothing usable comes under them. */
    uint32_t refused[ZEL_VIDEO_DECODER_RECEIVING];
    uint8_t wakeupMissed; /* the pool was full: the task that posted it runs the pass */
    uint8_t passAfterDecode; /* a pass stopped at the running decodes: the last of them runs it again */
    /* cache position */
    uint8_t cacheInitialized;
    uint16_t latestSequenceNumber;
    uint32_t latestTimestamp;
    ZelVideoDecoderCacheEntry* cache;
    /* processing start */
    uint16_t lastProcessed;
    uint8_t lastProcessedSet;
    uint8_t heldBackSet;
    uint16_t heldBack;
    uint8_t intraStartSet;
    uint16_t intraStart;
    uint32_t neededTemporalLayer;
    uint8_t somethingDecoded;
    /* The last frame that asked for an intra frame: it asks once, and its own packets do not withdraw it. */
    uint8_t intraAskedSet;
    uint32_t intraAskedTimestamp;
    /* decode tasks */
    uint8_t frameInProgress;
    uint32_t runningTasks;
    uint32_t frameTasks;
    uint32_t taskTimestamp;
    uint8_t taskDid, taskQid;
    uint8_t idrStart;
    uint8_t waitingForTasks;
    ZelSemaphore semaphore;
    /* current frame */
    uint32_t frameTimestamp;
    uint32_t frameCompleted;
    uint32_t frameCompletedAtCheck;
    uint8_t frameIntra;
    uint32_t frameTemporalLevel;
    /* current TL0 frame */
    uint32_t tl0Timestamp;
    uint32_t tl0Completed;
    /* TL0 indices, per spatial layer */
    uint8_t tl0Index[ZEL_VIDEO_DECODER_MAX_SPATIAL];
    uint16_t tl0IdrPicId[ZEL_VIDEO_DECODER_MAX_SPATIAL];
    uint8_t tl0Known[ZEL_VIDEO_DECODER_MAX_SPATIAL];
    /* layer table */
    uint32_t layerCount[ZEL_VIDEO_DECODER_TEMPORAL_LEVELS];
    ZelVideoDecoderLayerId layers[ZEL_VIDEO_DECODER_TEMPORAL_LEVELS][ZEL_VIDEO_DECODER_MAX_SPATIAL];
    uint32_t temporalLevels; /* 0: no table */
    uint8_t activeLayers;
    uint8_t targetLayers;
    uint32_t tl0Width[ZEL_VIDEO_DECODER_MAX_SPATIAL];
    uint32_t tl0Height[ZEL_VIDEO_DECODER_MAX_SPATIAL];
    double tl0FrameRate[ZEL_VIDEO_DECODER_MAX_SPATIAL];
    uint32_t tl0Layers;
    /* display */
    ZelClockRateTracker clockRateTracker;
    uint32_t tooFastCount;
    ZelVideoDecoderRecordWriter recordWriter;
    void* recordContext;
    ZelVideoDecoderRepairListener repairListener;
    void* repairContext;
    const struct ZelSvcDecoderSteps* steps;
};

ZelVideoDecoderPlugIn* ZelVideoDecoderConstruct(ZelVideoDecoderPlugIn* decoder, void* host, const ZelSharedPtr* media,
                                                void* receiver, const ZelMediaDecoderOps* ops, void* context,
                                                ZelAllocator* allocator);
/* Waits for queued and running tasks first. */
void ZelVideoDecoderDestruct(ZelVideoDecoderPlugIn* decoder);
void ZelVideoDecoderReset(ZelVideoDecoderPlugIn* decoder);
void ZelVideoDecoderRequestIntra(ZelVideoDecoderPlugIn* decoder);
/* Under the lock. A frame asks for an intra frame once, whether its packets fail the checks or its slices
   fail to decode one after another: true the first time the frame of timestamp asks, which it records. */
ZelBool ZelVideoDecoderFirstIntraRequestOfFrame(ZelVideoDecoderPlugIn* decoder, uint32_t timestamp);
/* Under the lock, after a unit failed to decode: one of an upper temporal level makes the level below
   it the needed one; any other needs an intra frame and asks for it (once per frame with oncePerFrame). */
void ZelVideoDecoderNeedLowerLevel(ZelVideoDecoderPlugIn* decoder, ZelBool intra, uint32_t temporalLevel,
                                   uint32_t timestamp, int logCategory, ZelBool oncePerFrame);
int32_t ZelVideoDecoderGetLayerIndex(ZelVideoDecoderPlugIn* decoder, uint32_t temporalLevel, uint8_t did, uint8_t qid);
int32_t ZelVideoDecoderGetLayerCount(ZelVideoDecoderPlugIn* decoder, uint32_t temporalLevel);
void ZelVideoDecoderCheckAndPurgeCacheEntry(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry,
                                            uint16_t sequenceNumber);
void ClearCacheBefore(ZelVideoDecoderPlugIn* decoder, uint16_t sequenceNumber);
void ZelVideoDecoderMarkPacketDecoded(ZelVideoDecoderPlugIn* decoder, uint16_t sequenceNumber);
void ZelVideoDecoderMarkPacketRangeDecoded(ZelVideoDecoderPlugIn* decoder, uint16_t first, uint16_t last);
ZelBool ZelVideoDecoderFragmentMatch(ZelVideoDecoderPlugIn* decoder, const ZelVideoDecoderCacheEntry* first,
                                     const ZelVideoDecoderCacheEntry* other, ZelBool compareIntra,
                                     const char* direction);
ZelVideoDecoderCacheEntry* ZelVideoDecoderGetEntry(ZelVideoDecoderPlugIn* decoder, uint16_t sequenceNumber);
ZelBool ZelVideoDecoderEntryIsEmpty(const ZelVideoDecoderCacheEntry* entry);
void ZelVideoDecoderEmptyEntry(ZelVideoDecoderCacheEntry* entry);

/* The checks; each refusal is logged once. */
ZelBool ZelVideoDecoderCheckTl0Index(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry,
                                     ZelBool lenient);
ZelBool ZelVideoDecoderCheckPacketAge(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry, ZelTime now);
ZelBool ZelVideoDecoderCheckTLayer(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry);
ZelBool ZelVideoDecoderCheckDqLayer(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry, ZelBool* late);
ZelBool ZelVideoDecoderCheckIntra(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry);
ZelBool ZelVideoDecoderCheckCurrentDecode(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderCacheEntry* entry,
                                          ZelBool* late);

/* True when the picture is shown; displayRate receives the measured clock rate (-1 interpolated). */
ZelBool ZelVideoDecoderDisplayCurrentFrame(ZelVideoDecoderPlugIn* decoder, const ZelDecodedImageInfo* info, ZelTime now,
                                           int64_t* displayRate);
#define ZEL_VIDEO_DECODER_SHOWN_LAYERS 8

/* What the core tells of a shown picture beyond its pixels. */
typedef struct ZelVideoDecoderShownPicture
{
    uint32_t pixelWidth, pixelHeight; /* the stream's pixel aspect ratio; 1:1 when either is 0 */
    uint32_t layers;                  /* entries below that hold the core's answer */
    /* per spatial layer: the visible size, the coded size the scalability information describes (0 when the
       core has none) and the quantiser */
    uint32_t width[ZEL_VIDEO_DECODER_SHOWN_LAYERS], height[ZEL_VIDEO_DECODER_SHOWN_LAYERS];
    uint32_t codedWidth[ZEL_VIDEO_DECODER_SHOWN_LAYERS], codedHeight[ZEL_VIDEO_DECODER_SHOWN_LAYERS];
    int32_t qp[ZEL_VIDEO_DECODER_SHOWN_LAYERS];
} ZelVideoDecoderShownPicture;

/* Sets the frame's properties and hands it to the receiver; without shown (VP8) the layers keep the
   scalability information's sizes at 1:1. */
ZelBool ZelVideoDecoderDisplayVideoFrame(ZelVideoDecoderPlugIn* decoder, ZelVideoFrame* frame,
                                         uint32_t timestamp, uint32_t activeLayers, uint32_t maxLayers,
                                         uint32_t temporalLayer, int32_t quality, ZelBool interpolated,
                                         ZelBool concealed, int64_t displayRate,
                                         const ZelVideoDecoderShownPicture* shown);
/* Writes one event of size bytes of fields when a writer is installed; under the lock. */
void ZelVideoDecoderRecord(ZelVideoDecoderPlugIn* decoder, uint32_t event, const uint8_t* fields, uint32_t size);
ZelBool ZelVideoDecoderIsRecording(const ZelVideoDecoderPlugIn* decoder);

/* Host requests, or the repair listener without a receiver. */
void ZelVideoDecoderSendFir(ZelVideoDecoderPlugIn* decoder);
void ZelVideoDecoderClearFir(ZelVideoDecoderPlugIn* decoder);
void ZelVideoDecoderSendNack(ZelVideoDecoderPlugIn* decoder, uint16_t sequenceNumber);
void ZelVideoDecoderClearNack(ZelVideoDecoderPlugIn* decoder, uint16_t sequenceNumber);
/* A decoded picture the display decision held back still counts in the receiver's decoded frames. */
void ZelVideoDecoderCountNotDisplayed(ZelVideoDecoderPlugIn* decoder, ZelBool interpolated);
/* A packet tracker's verdicts, logged in the codec's NACK category as "<codec> tracker indicated ...": a
   needed packet is asked for again; a packet not needed has its request withdrawn unless it arrived,
   and a purged one asks for an intra frame. */
void ZelVideoDecoderTrackerPacketNeeded(ZelVideoDecoderPlugIn* decoder, const char* codec, int logCategory,
                                        uint16_t sequenceNumber);
void ZelVideoDecoderTrackerPacketNotNeeded(ZelVideoDecoderPlugIn* decoder, const char* codec, int logCategory,
                                           uint16_t sequenceNumber, uint32_t reason);
void ZelVideoDecoderSetRepairListener(ZelVideoDecoderPlugIn* decoder, ZelVideoDecoderRepairListener listener,
                                      void* context);
/* Tasks go to this pool instead of the receiver's or the plug-in's own; before the first packet. */
void ZelVideoDecoderSetThreadPool(ZelVideoDecoderPlugIn* decoder, ZelThreadPool* pool);

/* "LI", "L0", "S2": the layer letter and the intra mark or temporal level of an entry. */
char ZelVideoDecoderLayerLetter(const ZelVideoDecoderCacheEntry* entry);
char ZelVideoDecoderLevelChar(const ZelVideoDecoderCacheEntry* entry);

#endif
