#ifndef CODECS_H264_ZELH264INTERLAYERPREDICTION_H
#define CODECS_H264_ZELH264INTERLAYERPREDICTION_H

#include "codecs/H264/ZelH264CodecCommonOptimizedFunctions.h"
#include "codecs/H264/ZelH264SLyrData.h"

struct ZelPaddedImage;

/* Ratios between a layer and its reference layer that the inter-layer tools support. */
enum : uint32_t
{
    ZEL_SVC_RATIO_SAME = 0,
    ZEL_SVC_RATIO_2TO1 = 1,
    ZEL_SVC_RATIO_3TO2 = 2,
};

/* Where the reference layer lies in the enhancement picture, in macroblocks. A negative offset
   counts as 0. */
typedef struct ZelSvcScaledRegion
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} ZelSvcScaledRegion;

/* Motion and mode inference: the enhancement records first..last (addresses) that lie in the region
   take what the reference records give. With reset each of them is cleared first (the sample
   offsets and the reserved words kept) as type 2, partition byte 1. In an EI slice at 2:1 a record
   inferred from inter data becomes I_BL; the other ratios keep the inferred motion. 0, 35 for a
   reference quadrant with an invalid sub-partition type, 44 for an unknown ratio type. */
uint32_t ZelSvcInferMbRange_(ZelBool eiSlice, const ZelSvcScaledRegion* region, uint32_t ratioType,
                             ZelBool intraCopy, ZelH264MbData* enh, const ZelH264MbData* ref,
                             uint32_t enhWidth, uint32_t enhHeight, uint32_t refWidth, uint32_t refHeight,
                             uint32_t firstMb, uint32_t lastMb, ZelBool reset);
/* The encoder's 2:1 form: the four enhancement records of each reference macroblock first..last at
   once, the region being the whole picture; with oddWidth the enhancement picture is one macroblock
   narrower than twice the reference, so that the last column fills only its left pair. */
uint32_t ZelSvcInferMbRange2To1Split_(uint32_t ratioType, ZelBool oddWidth, const ZelH264MbData* ref,
                                      ZelH264MbData* enh, uint32_t refWidth, uint32_t firstRef,
                                      uint32_t lastRef, ZelBool eiSlice);
void ZelSvcInferMbSameSize_(const ZelH264MbData* ref, ZelH264MbData* enh, ZelBool intraCopy);
/* quadrant: bit 0 right, bit 1 lower. False for an invalid sub-partition type. */
ZelBool ZelSvcInferMb2To1_(const ZelH264MbData* ref, ZelH264MbData* enh, uint32_t quadrant,
                           uint32_t reserved);
/* refs: the reference macroblocks (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1) of the enhancement
   macroblock's first reference macroblock, NULL where the picture ends; phaseCase 0..8. */
void ZelSvcInferMb3To2_(const ZelH264MbData* const* refs, ZelH264MbData* enh, uint32_t phaseCase);

/* Sizes in samples of the component; phases as in the geometry record (0 for luma); the shift
   follows the level. */
void ZelSvcSetScaling_(ZelSvcScaling* scaling, uint32_t refWidth, uint32_t refHeight, uint32_t scaledWidth,
                       uint32_t scaledHeight, int32_t offsetX, int32_t offsetY, int32_t phaseX,
                       int32_t phaseY, int32_t refPhaseX, int32_t refPhaseY, uint32_t levelIdc);
int32_t ZelSvcRefPosition16_(const ZelSvcScaling* scaling, uint32_t direction, int32_t position);

/* Chroma phases, weights and steps of a layer pair for ratio 1 or 2 (the record's four phase values
   are the caller's); any other ratio only clears the chroma start and reduction bytes. */
void ZelSvcSetResamplePhases_(ZelH264InterLayerGeometry* geometry, uint32_t ratioType);
/* What the dyadic kernels read of it. */
void ZelSvcDyadicParams_(const ZelH264InterLayerGeometry* geometry, ZelH264ResampleParams* params);

/* Buffers of inter-layer intra prediction and residual upsampling; one per decoding thread. */
typedef struct ZelSvcWorkArea
{
    uint8_t luma[16 * 16];
    uint8_t cb[8 * 8];
    uint8_t cr[8 * 8];
    int16_t scratch[ZEL_H264_RESAMPLE_SCRATCH_VALUES];
    int16_t filtered[24 * 16];
    int16_t residualLuma[16 * 16];
    int16_t residualChroma[2][8 * 8];
    int16_t window[18 * 18];
    int32_t windowIds[18 * 18];
    int16_t upsampled[16 * 16];
} ZelSvcWorkArea;

/* The reference layer's picture of intra samples (deblocked) and its records. */
typedef struct ZelSvcIntraSource
{
    struct ZelPaddedImage* picture;
    const ZelH264MbData* mbs;
    uint32_t widthInMbs;
    uint32_t heightInMbs;
} ZelSvcIntraSource;

/* Inter-layer intra prediction of the enhancement macroblock at (x, y) relative to the scaled
   region into the destinations (3:2: scaling holds luma then chroma, offsets 0). Unusable neighbouring
   reference samples are constructed: at 2:1 in the work area's windows, at 3:2 in place in the source
   picture. */
void ZelSvcIntraPredict2To1_(const ZelH264InterLayerGeometry* geometry, const ZelSvcIntraSource* source,
                             uint32_t x, uint32_t y, ZelSvcWorkArea* work, ZelBool constrained, uint8_t* dstY,
                             uint8_t* dstCb, uint8_t* dstCr, int32_t lumaStride, int32_t chromaStride);
/* quarterStates (ZelSvcQuarterStateCount_ bytes, cleared whenever the source picture is filled anew,
   or NULL when one thread alone uses the picture) lets slices on several threads share the
   constructed quarters: each is built once, by the first macroblock that reaches it. */
void ZelSvcIntraPredict3To2_(const ZelH264InterLayerGeometry* geometry, const ZelSvcScaling* scaling,
                             const ZelSvcIntraSource* source, uint32_t x, uint32_t y, ZelSvcWorkArea* work,
                             ZelBool constrained, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                             int32_t lumaStride, int32_t chromaStride, uint8_t* quarterStates);
/* The 3:2 quarter states of a reference picture of the given size and luma margin: four per
   macroblock, the macroblocks of the margin included. */
uint64_t ZelSvcQuarterStateCount_(uint32_t widthInMbs, uint32_t heightInMbs, uint32_t lumaPadding);
/* fn(arg) once for *state (0 not started, 1 under way, 2 done) among threads: the first runs it,
   the others wait until it is done. A NULL state runs it. */
void ZelSvcOnceShared_(uint8_t* state, void (*fn)(void*), void* arg);
/* Equal size: the reference macroblock's samples. */
void ZelSvcIntraCopy_(const struct ZelPaddedImage* picture, const ZelH264MbData* ref, uint8_t* dstY,
                      uint8_t* dstCb, uint8_t* dstCr, int32_t lumaStride, int32_t chromaStride);

/* The four-tap luma resampling filter, 16 phases. */
extern const int8_t kZelSvcLumaFilter[16][4];

#endif
