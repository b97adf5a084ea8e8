#ifndef CODECS_VP9_ZELVP9DECODER_H
#define CODECS_VP9_ZELVP9DECODER_H

#include "Zel/Os/ZelDataBuffer.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Video/Common/ZelDecodedImageInfo.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoFrameInterpolator.h"
#include "codecs/VP9/ZelVp9DecCfg.h"
#include "codecs/VP9/ZelVp9DecSyntax.h"

/* The VP9 decoder of up to eight spatial layers of one stream. The layers share the reference slots,
   the saved probabilities, the previous segment ids and the memory of the last frame; each has its
   own pictures and arrays. Decoding runs on the caller's thread; the mutex guards the controls and
   picture output. */

typedef struct ZelThreadPool ZelThreadPool;

#define ZEL_VP9_MAX_SLYRS 8
#define ZEL_VP9_MAX_CONTEXTS 16

typedef struct ZelVp9Decoder
{
    uint32_t maxThreads;
    uint32_t maxSLyrs;
    uint32_t speedMode;
    uint32_t interpolationType;
    uint32_t numSLyrsToDecode;
    ZelVp9DecSLyrData* layers[ZEL_VP9_MAX_SLYRS];
    uint32_t decodedLayers; /* spatial id + 1 of the last decoded layer of this picture */
    ZelVp9FrameHeader header;
    uint8_t usePrevFrameMvs;
    ZelVp9LastFrameInfo lastFrame;
    uint8_t anyFrameDecoded;
    ZelVp9ProbContext savedProbs[4];
    ZelVp9ProbContext probs; /* the working copy of the frame being decoded */
    ZelVp9SymbolCounts counts;
    ZelPaddedImage* refSlots[ZEL_VP9_REF_SLOTS];
    ZelPaddedImage* activeRefs[3];
    ZelPaddedImage* orphans[ZEL_VP9_POOL_MAX_PICTURES];
    uint32_t orphanCount;
    uint32_t segMapWidth;
    uint32_t segMapHeight;
    uint32_t segMapValidWidth;
    uint32_t segMapValidHeight;
    uint8_t* segMap;
    ZelVp9MvInfo* prevFrameMvs;
    uint32_t prevFrameMvsWidth;
    uint32_t prevFrameMvsHeight;
    ZelVp9ThreadScratch* contexts[ZEL_VP9_MAX_CONTEXTS];
    ZelVideoFrameInterpolator* interpolator; /* only while interpolation is on */
    ZelDecodedImageInfo imageInfo;
    ZelAlignedAllocator allocator;
    ZelAllocator* baseAllocator;
    ZelMutex mutex;
    ZelThreadPool* threadPool; /* kept; decoding runs on the caller's thread */
    uint8_t prevImagePending;
    ZelMovementAlertConfig movementAlertConfig;
} ZelVp9Decoder;

/* Null on a bad configuration or when memory runs out, with nothing left allocated. */
ZelVp9Decoder* ZelVp9DecoderConstruct(ZelVp9Decoder* decoder, const ZelVp9DecCfg* cfg, ZelThreadPool* threadPool,
                                      ZelAllocator* allocator);
void ZelVp9DecoderDestruct(ZelVp9Decoder* decoder);

/* Decodes one spatial layer's coded data (a frame or a superframe) into that layer; on success
   decodedLayers = spatialLayerId + 1. */
ZelVp9CodecResult ZelVp9DecoderDecode(ZelVp9Decoder* decoder, const ZelDataBuffer* data, uint32_t timestamp,
                                      uint32_t temporalLayerId, uint32_t spatialLayerId,
                                      uint8_t computeMovement, uint32_t* decodedLayers);
/* The picture of a layer: its frame is assigned to frame and its information copied; layers above the
   last decoded one are concealed first. more says whether another picture follows for this call. */
ZelVp9CodecResult ZelVp9DecoderGetVideoFrame(ZelVp9Decoder* decoder, uint32_t layerIndex,
                                             ZelVideoFrame* frame, ZelDecodedImageInfo* imageInfo,
                                             uint8_t* more);

/* Controls; an out-of-range count or index is logged and gives 8 (0 for the getters). */
ZelVp9CodecResult ZelVp9DecoderSetNumSLyrsToDecode(ZelVp9Decoder* decoder, uint32_t count);
/* Forgets the layers decoded for the current picture and gives back their pictures that no reference
   slot holds. */
ZelVp9CodecResult ZelVp9DecoderFrameReset(ZelVp9Decoder* decoder);
ZelVp9CodecResult ZelVp9DecoderSetInterpolationType(ZelVp9Decoder* decoder, uint32_t type);
uint32_t ZelVp9DecoderGetInterpolationType(ZelVp9Decoder* decoder);
uint32_t ZelVp9DecoderGetMaxSLyrs(ZelVp9Decoder* decoder);
void ZelVp9DecoderSetMovementAlertConfig(ZelVp9Decoder* decoder, const ZelMovementAlertConfig* config);
void ZelVp9DecoderGetMovementAlertConfig(ZelVp9Decoder* decoder, ZelMovementAlertConfig* config);
/* Frame and render sizes of a layer's last header; 0 for a layer not decoded or past those decoded. */
uint32_t ZelVp9DecoderGetSLyrWidth(ZelVp9Decoder* decoder, uint32_t layerIndex);
uint32_t ZelVp9DecoderGetSLyrHeight(ZelVp9Decoder* decoder, uint32_t layerIndex);
uint32_t ZelVp9DecoderGetSLyrDisplayWidth(ZelVp9Decoder* decoder, uint32_t layerIndex);
uint32_t ZelVp9DecoderGetSLyrDisplayHeight(ZelVp9Decoder* decoder, uint32_t layerIndex);

/* The layer's last decoded or concealed picture, or null. */
ZelPaddedImage* ZelVp9DecoderGetCurrentPicture(ZelVp9Decoder* decoder, uint32_t layerIndex);

/* Builds one layer's picture from the half-size layer below it: 0, 4, 23 or 28. */
ZelVp9CodecResult ZelVp9ConcealSLyr(ZelVp9Decoder* decoder, uint32_t layerIndex, ZelVp9ThreadScratch* context,
                                    ZelPaddedImage** activeRefs);

#endif
