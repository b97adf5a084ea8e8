#ifndef CODECS_VP9_ZELVP9ENCODER_H
#define CODECS_VP9_ZELVP9ENCODER_H

#include "Zel/Os/ZelAllocator.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelSemaphore.h"
#include "Zel/Os/ZelThreadPool.h"
#include "Zel/Video/Common/ZelVideoTemporalFilterBand.h"
#include "codecs/H264/ZelPaddedImage.h"
#include "codecs/VP9/ZelVp9BlockInfo.h"
#include "codecs/VP9/ZelVp9CodecResult.h"
#include "codecs/VP9/ZelVp9EncBitWriter.h"
#include "codecs/VP9/ZelVp9EncRateControl_.h"
#include "codecs/VP9/ZelVp9EncoderConfig.h"
#include "codecs/VP9/ZelVp9FramePool.h"
#include "codecs/VP9/ZelVp9LoopFilter.h"
#include "codecs/h264enc/ZelAdaptiveFrameRate.h"
#include "codecs/h264enc/ZelGracefulDegradation.h"
#include "codecs/h264enc/ZelHme.h"

#define ZEL_VP9_ENC_MAX_THREADS 16
#define ZEL_VP9_ENC_MAX_TILE_COLS 16
/* completion, the seven analysis phases, and the spatial filter's wait for the in-place temporal
   filter of the neighbouring shares */
#define ZEL_VP9_ENC_BARRIERS 10
#define ZEL_VP9_ENC_INTERNAL_LAYERS 4
#define ZEL_VP9_ENC_SAD_BINS 120

struct ZelVp9Encoder;

/* The coefficients of one superblock with their nonzero counts: luma 64 x 64 (stride 64), U and V
   32 x 32 (stride 32), then the counts per 4x4 position (luma 16 x 16, U and V 8 x 8). */
#define ZEL_VP9_ENC_SB_COEFS 6528
#define ZEL_VP9_ENC_SB_U 4096
#define ZEL_VP9_ENC_SB_V 5120
#define ZEL_VP9_ENC_SB_Y_NZ 6144
#define ZEL_VP9_ENC_SB_U_NZ 6400
#define ZEL_VP9_ENC_SB_V_NZ 6464
typedef struct ZelVp9EncSbCoefs
{
    int16_t values[ZEL_VP9_ENC_SB_COEFS];
} ZelVp9EncSbCoefs;

/* The decision of the superblock coders for one 8x8 unit. */
typedef struct ZelVp9EncBlockDecision
{
    uint32_t cost, secondCost;
    uint8_t sub8x8Partition;
    uint8_t depth; /* 0 64x64 to 3 8x8 */
    uint8_t yModes[4];
    uint8_t uvMode;
    int8_t refFrame[2];
    ZelVp9Mv mv[4][2];
    uint8_t isStatic;
    ZelVp9Mv bestMv; /* eighths of a sample */
} ZelVp9EncBlockDecision;

/* Per 16x16 block of a layer: analysis flags (low three bits 7: static), a byte the projection carries
   up from the layer below, the static run, the block's vector in quarter samples and its
   motion-compensated SAD. */
typedef struct ZelVp9EncBlockInfo
{
    uint8_t flags;
    uint8_t copied; /* sits in the flags' padding: the record keeps its size */
    uint32_t staticRun;
    int16_t mv[2];
    uint32_t sad;
} ZelVp9EncBlockInfo;

/* The header values a layer writes; the per-frame ones are set by the frame coder. */
typedef struct ZelVp9EncoderSLyrHeader
{
    uint8_t frameType; /* 0 KEY_FRAME, 1 NON_KEY_FRAME */
    uint8_t showFrame;
    uint8_t errorResilientMode;
    uint8_t resetFrameContext;
    uint8_t refreshFrameContext;
    uint8_t frameParallelDecodingMode;
    uint8_t intraOnly;
    uint8_t baseQIndex;
} ZelVp9EncoderSLyrHeader;

/* One spatial layer (or the pre-pass layer). */
typedef struct ZelVp9EncoderSLyr
{
    ZelAlignedAllocator* allocator;
    ZelVp9EncoderSLyrHeader header;
    ZelVp9EncFrameHeader frameHeader;
    uint8_t frameKind; /* 1 counted with probability updates, 3 neither */
    /* links into the active configuration, re-pointed after every reconfiguration */
    const ZelSharedPtr* config;
    const ZelSharedPtr* backgroundRefresh;
    const ZelSharedPtr* dLyrCfg;
    const ZelSharedPtr* basicDLyrCfg;
    const ZelSharedPtr* qLyrCfg;
    const ZelSharedPtr* rateController;
    uint32_t width, height;
    uint32_t frameWidth, frameHeight;
    uint32_t miCols, miRows, sbCols, sbRows, miCount;
    uint32_t mbCols, mbRows, mbCount;
    uint32_t minLog2TileCols, maxLog2TileCols, log2TileCols;
    uint32_t log2TileRows; /* 0: the tile writer cuts columns only */
    ZelVp9EncBlockInfo* blockInfo;
    struct ZelVp9EncoderSLyr* higher;
    struct ZelVp9EncoderSLyr* lower;
    uint8_t hasOwnSource;
    ZelPaddedImage scaledSource;
    ZelPaddedImage filteredSource;
    uint32_t sIndex;
    ZelVp9FramePool temporalState;
    ZelHme* hme;            /* layer 0 and the pre-pass layer */
    ZelPaddedImage* quarter; /* layer 0 and the pre-pass layer */
    uint32_t miColsAligned, miRowsAligned;
    ZelVp9ModeInfo* modeInfo;
    ZelVp9MvInfo* mvs[2];
    uint8_t* aboveCtx[5];
    uint32_t aboveCtxBytes[5];
    ZelVp9LoopFilterInfo loopFilter; /* one word per aligned 8x8 unit */
    ZelVp9RateControl* rc;
    uint32_t* kfModeCosts;
    uint32_t* modeCostsAux;
    int32_t startQ, currentQ; /* the layer's starting q and the q of its latest frame */
    uint32_t temporalLayer; /* of the frame being coded */
    uint32_t nominalKbps, highKbps; /* bit-rate model estimates */
    uint8_t rateLimited;            /* maxTargetLayerRate cut the layer this frame */
    /* per frame, set by the frame driver before the analysis */
    uint32_t pictureType; /* ZEL_VP9_ENC_KEY_PICTURE for a key picture */
    uint8_t sceneChangeLevel;
    uint32_t tl0SinceIntra; /* TL0 frames since the last key picture or scene conversion */
    ZelPaddedImage* recon;
    uint8_t isReference; /* this frame's reconstruction is kept as a reference */
    uint32_t costMethod;
    int16_t searchRangeX, searchRangeY; /* whole samples of the diamond search */
    uint8_t subpelSearch;               /* vectors refined to half and quarter samples */
    uint8_t lowFpsScreen; /* synthetic content while the adaptive frame rate runs low */
    uint32_t intraCodingMode; /* of the frame's temporal layer; BaseOnly guides a higher layer by the one below */
    uint8_t guided; /* this frame is coded from the decisions of the layer below (or of the pre-pass) */
    uint8_t reconstructOff; /* nothing will see this frame's picture: inter blocks are coded without it */
    uint8_t skipped;        /* this frame's picture was not coded: neither deblocked nor kept */
    /* segment ids of the block classes static-and-skipped, static, inter-layer and intra (8: unused) */
    uint8_t segmentIds[4];
    const uint32_t* rdMult;     /* lambda by q index: the key-picture table or the other one */
    uint8_t temporalRefIndex;   /* 1 LAST */
    uint8_t interLayerRefIndex; /* 2 GOLDEN above spatial layer 0, else 0 */
    ZelPaddedImage source; /* view of the planes this layer codes this frame */
    uint32_t packetOverheadBits; /* nominal, of this frame's temporal layer */
} ZelVp9EncoderSLyr;

#define ZEL_VP9_ENC_KEY_PICTURE 3u

typedef struct ZelVp9EncAnalysisJob
{
    uint32_t threadIndex;
    struct ZelVp9Encoder* encoder;
    const ZelVideoFrame* frame;
    uint32_t historyRef, historyCur;
    uint32_t firstBlock[ZEL_VP9_ENC_INTERNAL_LAYERS], lastBlock[ZEL_VP9_ENC_INTERNAL_LAYERS];
    uint32_t rowShare[ZEL_VP9_ENC_INTERNAL_LAYERS], rowOffset[ZEL_VP9_ENC_INTERNAL_LAYERS];
    uint8_t notFirst, notLast;
    uint8_t* scratch; /* 1096 bytes */
    uint32_t backgroundBlocks, maxAsd, sadSum;
} ZelVp9EncAnalysisJob;

struct ZelVp9EncTile;
struct ZelVp9EncTileJob;

/* The fixed partition of a key picture's superblock on the base layer, from how much the means of its
   4x4 blocks vary. Grids are the superblock's 8x8 cells in raster order (cell (col, row) at
   row * 8 + col); only a block's top-left cell is meaningful. */
typedef struct ZelVp9EncSplitMap
{
    uint8_t depth[64];  /* 1 32x32, 2 16x16, 3 8x8 */
    uint8_t sub8x8[64]; /* depth 3: 0 a whole 8x8 block, 2 four 4x4 blocks */
} ZelVp9EncSplitMap;

/* A tile job's superblock work area, reused superblock after superblock. */
typedef struct ZelVp9EncSbWorkArea
{
    const struct ZelVp9EncTileJob* job; /* its owner, which the block operations take */
    ZelVp9EncBlockDecision records[64]; /* per 8x8 of the superblock, raster order */
    ZelVp9EncSplitMap splitMap;         /* key pictures */
} ZelVp9EncSbWorkArea;

/* The work of one tile column; the tile coder extends it. */
typedef struct ZelVp9EncTileJob
{
    uint32_t tileIndex;
    struct ZelVp9Encoder* encoder;
    struct ZelVp9EncoderSLyr* sLyr; /* the layer being coded */
    struct ZelVp9EncTile* tile;
    ZelVp9EncSbWorkArea* workArea;
    ZelVp9SymbolCounts counts; /* this tile's, added to the frame's when its count job ends */
} ZelVp9EncTileJob;

/* The contexts the counting pass derived for a block, kept at its top-left 8x8 unit for the writer. */
typedef struct ZelVp9EncCtxCache
{
    uint8_t skipContext;
    uint8_t txSizeContext;
    uint8_t isInterContext;
    uint8_t interModeContext;
    uint8_t subModeContexts[4];
    ZelVp9Mv bestMv; /* eighths of a sample */
    uint8_t filterContext;
} ZelVp9EncCtxCache;

/* A tile column: its range, the frame's stores it reads while counting and writing, its left
   contexts, and its own bit writer buffer (none for tile 0, which writes into the output). */
typedef struct ZelVp9EncTile
{
    ZelVp9CodecResult result; /* of the last job */
    uint32_t tileSize;        /* bytes the write job left in bitstream */
    ZelBitstream bitstream;
    int64_t startTime, elapsed; /* ns, of the last job */
    uint8_t* buffer;
    size_t capacity;
    uint16_t colStart, colEnd, rowStart, rowEnd; /* 8x8 units, end exclusive */
    const ZelVp9MvInfo* previousMvs;             /* or NULL */
    ZelVp9EncSbCoefs* coefs;                     /* per superblock of the layer, raster order */
    ZelVp9EncCtxCache* ctxCache;                 /* per 8x8 unit, the mode-info stride */
    uint8_t* aboveCtx[5]; /* partition, segment prediction, nonzero Y (2 per unit), U, V */
    uint8_t leftPartitionContext[8];
    uint8_t leftNonzeroContext[3][16];
    uint8_t tokenCache[32 * 32];
    uint32_t qIndexSum;
    uint16_t sbIndex, sbCol, sbRow;
} ZelVp9EncTile;

/* Called with the encode's user data after each layer picture is put, under the encoder's lock. */
typedef uint32_t (*ZelVp9EncoderOverheadCallback)(void* userData);

typedef struct ZelVp9Encoder
{
    ZelSharedPtr* config;
    ZelSharedPtr* configSlots[2];
    uint32_t activeSlot;
    ZelAllocator* allocator;
    ZelAlignedAllocator alignedAllocator;
    ZelVp9CodecResult lastResult;
    uint8_t reconfigured;
    ZelPaddedImage inputPicture;
    ZelPaddedImage* refSlots[ZEL_VP9_REF_SLOTS];
    ZelPaddedImage* activeRefs[3];
    ZelPaddedImage* prePassRef;
    uint32_t mbCols, mbRows, mbCount;
    ZelPaddedImage sourceHistory[3];
    uint8_t sourceHistoryBuilt[3];
    uint8_t sourceHistoryValid[2];
    uint32_t miColsAligned, miRowsAligned;
    ZelVp9EncSbCoefs* sbWork;             /* per superblock of the top layer */
    uint32_t sbWorkCount;
    ZelVp9EncBlockDecision* miWork;       /* per aligned 8x8 unit of the top layer */
    ZelVideoPreAnalysisMb* mbAnalysis; /* per 16x16 block of the top layer's input */
    uint32_t* analysisSummary; /* ZEL_VP9_ENC_SAD_BINS bins */
    uint32_t tl0Toggle;
    uint32_t frameSad, backgroundBlocks, maxAsd;
    uint32_t numSLyrs;
    ZelMutex lock;
    ZelMutex threadLock;
    uint32_t layerKbps[3][2];
    uint32_t targetKbps;
    uint32_t frameRate;
    uint32_t numTLyrs;
    int64_t frameIntervalNs;
    uint32_t packetOverheadBits[3][3];
    uint32_t numThreads;
    uint32_t tileCols[ZEL_VP9_ENC_INTERNAL_LAYERS];
    ZelThreadPool* threadPool;
    ZelVp9EncAnalysisJob analysisJobs[ZEL_VP9_ENC_MAX_THREADS];
    ZelVp9EncTileJob* tileJobs[ZEL_VP9_ENC_MAX_TILE_COLS];
    uint32_t barrierCount[ZEL_VP9_ENC_BARRIERS];
    ZelSemaphore barrier[ZEL_VP9_ENC_BARRIERS];
    ZelVp9EncTile* tileWriters[ZEL_VP9_ENC_MAX_TILE_COLS];
    ZelVp9EncoderSLyr* sLyrs[3];
    ZelVp9RateControl* rcs[3];
    ZelVp9EncoderSLyr* prePassLyr;
    uint32_t prePassActive;
    uint8_t configured;
    ZelGdState* gd;
    uint32_t patternDistance;
    uint8_t temporalFilterActive, backgroundRefreshActive;
    ZelAfrState* afr;
    ZelVp9EncoderOverheadCallback overheadCallback;
    /* the frame's probabilities as the compressed header leaves them, and its symbol counts */
    ZelVp9ProbContext probabilities;
    ZelVp9SymbolCounts frameCounts;
    ZelVp9ProbContext savedProbabilities[4]; /* the frame contexts a frame starts from and may refresh */
    uint32_t kfModeCosts[10][10][10];
    uint32_t modeCostsAux[200];
    uint32_t highRatePercent;
    ZelVp9EncCtxCache* ctxCache;     /* per aligned 8x8 unit of the top layer */
    const ZelVp9MvInfo* previousMvs; /* the last coded layer frame's */
    ZelVp9LastFrameInfo lastFrame;
    ZelVideoFrame inputFrame; /* the input copied when its planes have no room for the coded size */
    uint8_t inputFrameBuilt;
} ZelVp9Encoder;

ZelVp9Encoder* ZelVp9EncoderConstruct(ZelVp9Encoder* encoder, const ZelSharedPtr* config, ZelAllocator* allocator);
void ZelVp9EncoderDestruct(ZelVp9Encoder* encoder);
/* out receives a shared handle of the active configuration. */
ZelVp9CodecResult ZelVp9EncoderGetEncoderConfig(ZelVp9Encoder* encoder, ZelSharedPtr* out);
ZelVp9CodecResult ZelVp9EncoderGetEncoderConfigAndLock(ZelVp9Encoder* encoder, ZelSharedPtr* out);
ZelVp9CodecResult ZelVp9EncoderSetEncoderConfigAndUnlock(ZelVp9Encoder* encoder, const ZelSharedPtr* config);
ZelVp9CodecResult ZelVp9EncoderSetEncoderConfig(ZelVp9Encoder* encoder, const ZelSharedPtr* config);
ZelVp9CodecResult ZelVp9EncoderSetEncoderConfig_(ZelVp9Encoder* encoder, const ZelSharedPtr* config);
/* Rebuilds the spatial layers and the threads' data from the active configuration; lastResult holds
   the code of a failure. */
ZelBool ZelVp9EncoderReconstructEncoderConfig(ZelVp9Encoder* encoder);
void ZelVp9EncoderLock(ZelVp9Encoder* encoder);
void ZelVp9EncoderUnlock(ZelVp9Encoder* encoder);
ZelBool ZelVp9EncoderSetOperatingMode(ZelVp9Encoder* encoder, const ZelSharedPtr* operatingMode);
uint32_t ZelVp9EncoderEstimateBitrate(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t temporalLayers);
ZelVp9CodecResult ZelVp9EncoderSetGdCallback(ZelVp9Encoder* encoder, ZelGdResolutionCallback callback,
                                             void* userData);
void ZelVp9EncoderSetOverheadCallback(ZelVp9Encoder* encoder, ZelVp9EncoderOverheadCallback callback);
ZelVp9CodecResult ZelVp9EncoderSetPacketOverhead(ZelVp9Encoder* encoder, uint32_t sLyr, uint32_t tLyr,
                                                 uint32_t bits);
ZelBool ZelVp9EncoderGetGdSkipped(ZelVp9Encoder* encoder);
uint32_t ZelVp9EncoderGetCodedFramesPerSecond(ZelVp9Encoder* encoder);
ZelVp9CodecResult ZelVp9EncoderSetLayerBitrate(ZelVp9Encoder* encoder, uint32_t sLyr, uint32_t qLyr, uint32_t kbps);
ZelVp9CodecResult ZelVp9EncoderSetBitrate(ZelVp9Encoder* encoder, uint32_t kbps);
ZelVp9CodecResult ZelVp9EncoderSetFrameRate(ZelVp9Encoder* encoder, uint32_t fps);
ZelVp9CodecResult ZelVp9EncoderSetFrameInterval(ZelVp9Encoder* encoder, int64_t intervalNs);

/* Runs fn(data) on a pool thread, or on the calling thread when it cannot be queued, so that a
   barrier never waits for a job that does not run. */
void ZelVp9EncoderRunJob_(ZelVp9Encoder* encoder, ZelThreadPoolFunction fn, void* data);

/* The frame's pre-analysis on every analysis thread: background map, filters, the lower layers'
   sources, static flags and the lowest layer's vectors; 0. */
int32_t ZelVp9EncoderAnalyseFrame_(ZelVp9Encoder* encoder, const ZelVideoFrame* frame);
void ZelVp9EncoderAnalyseFrameJob_(void* job);
/* Sets every layer's scene-change level and may turn the frame into a TL0 or key picture; 0. */
int32_t ZelVp9EncoderProcessSceneChange(ZelVp9Encoder* encoder);
/* Makes the layer's frame a key picture (the frame driver completes the header). */
void ZelVp9EncoderSLyrForceIntra_(ZelVp9EncoderSLyr* layer);

/* Carries the static flags of the top layer's 16x16 blocks down to the layers below it (count of
   them in lowerCount); firsts and lasts give this thread's block range per layer, the top layer
   first. allBackground copies the first top block's flags to every lower block. */
void ZelVp9EncoderPropagateStaticFlags_(ZelVp9EncoderSLyr* top, uint32_t lowerCount, const uint32_t* firsts,
                                        const uint32_t* lasts, ZelBool allBackground);

/* Re-points every layer's configuration links into the active configuration. */
void ZelVp9EncoderRelinkSLyrs_(ZelVp9Encoder* encoder);

/* The layers' share of targetKbps (layerKbps), with unset ratios written into the active
   configuration; 0. */
ZelVp9CodecResult ZelVp9EncoderCalculateBitrate_(ZelVp9Encoder* encoder);
/* Shares kbps over layers first..last by their ratios. */
void ZelVp9EncoderRedistributeBitrate_(ZelVp9Encoder* encoder, uint32_t first, uint32_t last, uint32_t kbps);

/* The encoder's module unit. */
ZelBool ZelVp9EncoderStartUp_(void);
ZelBool ZelVp9EncoderInitialize(void);
void ZelVp9EncoderUninitialize(void);

#endif
