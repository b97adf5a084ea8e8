#ifndef CODECS_H264_ZELH264DECODER_H
#define CODECS_H264_ZELH264DECODER_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Video/Common/ZelDecodedImageInfo.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "Zel/Video/Common/ZelVideoCommon.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264Cabac.h"
#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264ScalabilityInfo.h"
#include "codecs/H264/ZelH264Sei.h"

struct ZelH264SLyrData;
struct ZelH264DecSliceCtx;
struct ZelVideoFrameInterpolator;

/* The value record a decoder is constructed from; the decoder copies what it needs. */
typedef struct ZelH264DecCfg
{
    uint32_t maxThreads;        /* slice-decoding contexts, one per thread decoding at once */
    uint32_t maxSLyrs;          /* dependency/quality layers with records */
    uint32_t decLoopMode;       /* 0 single loop, 1 multi-loop at TL0 and IDR, 2 multi-loop always */
    uint8_t annexB;             /* input with start codes */
    uint32_t interpolationType; /* non-zero: decoded frames pass a frame interpolator */
} ZelH264DecCfg;

ZelH264DecCfg* ZelH264DecCfgConstruct(ZelH264DecCfg* cfg);
ZelH264DecCfg* ZelH264DecCfgConstructCopy(ZelH264DecCfg* cfg, const ZelH264DecCfg* other);
ZelH264DecCfg* ZelH264DecCfgAssign(ZelH264DecCfg* cfg, const ZelH264DecCfg* other);
void ZelH264DecCfgDestruct(ZelH264DecCfg* cfg);
uint32_t ZelH264DecCfgGetMaxThreads(const ZelH264DecCfg* cfg);
uint32_t ZelH264DecCfgGetMaxSLyrs(const ZelH264DecCfg* cfg);
uint32_t ZelH264DecCfgGetDecLoopMode(const ZelH264DecCfg* cfg);
uint8_t ZelH264DecCfgGetAnnexB(const ZelH264DecCfg* cfg);
uint32_t ZelH264DecCfgGetInterpolationType(const ZelH264DecCfg* cfg);
/* Counts above 16 threads or 6 layers are logged and leave the old value. */
void ZelH264DecCfgSetMaxThreads(ZelH264DecCfg* cfg, uint32_t count);
void ZelH264DecCfgSetMaxSLyrs(ZelH264DecCfg* cfg, uint32_t count);
void ZelH264DecCfgSetDecLoopMode(ZelH264DecCfg* cfg, uint32_t mode);
void ZelH264DecCfgSetAnnexB(ZelH264DecCfg* cfg, uint32_t flag);
void ZelH264DecCfgSetInterpolationType(ZelH264DecCfg* cfg, uint32_t type);

#define ZEL_H264_DECODER_MAX_THREADS 16u
#define ZEL_H264_DECODER_MAX_LAYERS 6u
#define ZEL_H264_DECODER_MAX_CODEC_VERSION 5u

/* The AVC/SVC decoder. One mutex guards it; callers' threads decode slices on their own contexts. */
typedef struct ZelH264Decoder
{
    uint32_t maxThreads;
    uint32_t maxSLyrs;
    uint32_t decLoopMode;
    uint8_t annexB;
    uint32_t interpolationType;
    uint8_t auTl0Flag;
    uint8_t baseTl0Flag;
    uint8_t outputPrepared;
    uint8_t layerChange;
    uint8_t frameListStatus;
    uint32_t numSLyrsToDecode;
    struct ZelH264SLyrData* layers[2][ZEL_H264_DECODER_MAX_LAYERS];
    uint32_t layersComplete[2];
    uint32_t currentSet;
    ZelH264Sps spsList[ZEL_H264_MAX_SPS];
    ZelH264Sps subsetSpsList[ZEL_H264_MAX_SPS];
    ZelH264Pps ppsList[ZEL_H264_MAX_PPS];
    uint8_t scalabilityInfoSeen;
    ZelSvcLayerMap layerMap;
    ZelH264LayerParamTable scalabilityInfo;
    uint8_t scalabilityInfoValid;
    ZelH264SeiLayersNotPresent seiLayersNotPresent;
    ZelH264SeiScalableNesting seiScalableNesting;
    ZelH264SeiTlSwitchingPoint seiTlSwitchingPoint;
    ZelH264SeiTl0PicIdx seiTl0PicIdx;
    ZelH264SeiDisplayOrientation seiDisplayOrientation;
    struct ZelH264DecSliceCtx* sliceCtx[ZEL_H264_DECODER_MAX_THREADS];
    uint32_t pendingNumSLyrs;
    uint32_t pendingLoopMode;
    struct ZelVideoFrameInterpolator* interpolator;
    ZelDecodedImageInfo imageInfo;
    ZelAlignedAllocator* allocator; /* the next field */
    ZelAlignedAllocator alignedAllocator;
    ZelMutex mutex;
    uint8_t prefixNal;
    uint8_t interpolatedFrameOutstanding;
    uint32_t codecVersion;
    ZelMovementAlertConfig movementAlert;
    uint32_t maxUnitSize; /* bytes: what the levels of the parameter sets read allow a unit */
} ZelH264Decoder;

/* Null on a refused configuration (threads 1..16, layers 1..6, loop mode 0..2) or a failed allocation. */
ZelH264Decoder* ZelH264DecoderConstruct(ZelH264Decoder* decoder, const ZelH264DecCfg* cfg,
                                        ZelAllocator* allocator);
void ZelH264DecoderDestruct(ZelH264Decoder* decoder);
uint32_t ZelH264DecoderGetMaxSLyrs(const ZelH264Decoder* decoder);
uint32_t ZelH264DecoderSetInterpolationType(ZelH264Decoder* decoder, uint32_t type);
uint32_t ZelH264DecoderGetInterpolationType(ZelH264Decoder* decoder);
uint32_t ZelH264DecoderGetCodecVersion(const ZelH264Decoder* decoder);
ZelBool ZelH264DecoderSetCodecVersion(ZelH264Decoder* decoder, uint32_t version);
uint32_t ZelH264DecoderGetMaxCodecVersion(void);
void ZelH264DecoderSetMovementAlertConfig(ZelH264Decoder* decoder, const ZelMovementAlertConfig* config);
void ZelH264DecoderGetMovementAlertConfig(const ZelH264Decoder* decoder, ZelMovementAlertConfig* config);

/* The decoder's kernels: zeroing a macroblock of a 16-bit picture (strides in samples) and the
   coefficient buffers of a slice context. */
typedef void ZelMemSetResYCbCrKernel(int16_t* y, int16_t* cb, int16_t* cr, int32_t yStride,
                                     int32_t chromaStride);
typedef void ZelSliceResetBufKernel(struct ZelH264DecSliceCtx* ctx);

#define ZEL_H264_DECODER_KERNELS_BUFFERS(S, D, V)                                                            \
    S(ZelMemSetResYCbCr_, ZelMemSetResYCbCrKernel, "C Neoni,Neon SSE2i,SSE2", (MemSetResYCbCrC_),            \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (MemSetResYCbCrSse2i_))                                              \
          V("SSE2", ZEL_VIDEO_KERNEL_SSE2, (MemSetResYCbCrSse2_)))                                           \
    S(ZelSliceResetBuf_, ZelSliceResetBufKernel, "C SSE2i", (SliceResetBufC_),                               \
      V("SSE2i", ZEL_VIDEO_KERNEL_SSE2, (SliceResetBufSse2i_)))

/* The residual blocks of a CABAC macroblock, as ZelCabacResidualMb_ reads them (ZelH264Cabac.cpp defines
   the forms): the BMI2 form shifts by the engine's counts without tying them to one register. */
typedef void ZelCabacResidualMbKernel(ZelCabacEngine* e, ZelBitstream* bs, ZelCabacCtx* contexts,
                                      const ZelCabacMbResidual* r);

#define ZEL_H264_DECODER_KERNELS_CABAC(S, D, V)                                                              \
    S(ZelCabacReadResidualMb_, ZelCabacResidualMbKernel, "C BMI2", (ResidualMbC_),                           \
      V("BMI2", ZEL_VIDEO_KERNEL_BMI2, (ResidualMbBmi2_)))

#define ZEL_H264_DECODER_KERNELS(S, D, V)                                                                    \
    ZEL_H264_DECODER_KERNELS_BUFFERS(S, D, V)                                                                \
    ZEL_H264_DECODER_KERNELS_CABAC(S, D, V)

ZEL_H264_DECODER_KERNELS(ZEL_VIDEO_KERNEL_DECLARE_SLOT_, ZEL_VIDEO_KERNEL_DECLARE_DIRECT_,
                         ZEL_VIDEO_KERNEL_IGNORE_)

void ZelH264DecoderOptimizedFunctionsJumpTablesInit(const ZelProcessor* processor);
void ZelH264DecoderOptimizedFunctionsJumpTablesGetInfo(int logCategory);
/* Registers "ZelH264Decoder" and fills the kernel table; the last entry of the decoder module. */
ZelBool ZelH264DecoderInitialize(void);

#endif
