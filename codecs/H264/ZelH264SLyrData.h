#ifndef CODECS_H264_ZELH264SLYRDATA_H
#define CODECS_H264_ZELH264SLYRDATA_H

#include "codecs/H264/ZelH264DecSyntax.h"
#include "codecs/H264/ZelH264MbData.h"

struct ZelH264Dpb;
struct ZelPaddedImage;

/* The reference positions of one colour component (clause G.6.3 of the scalable extension): for a
   sample at p of the enhancement picture, ((p - offset) x scale + add) >> (shift - 4)) - delta in
   sixteenths of a reference sample. Index 0 horizontal, 1 vertical. */
typedef struct ZelSvcScaling
{
    int32_t offset[2];
    int64_t scale[2];
    int64_t add[2];
    int32_t shift[2];
    int32_t delta[2];
    int32_t refSize[2]; /* the reference component's width and height, for clamping */
} ZelSvcScaling;

/* Where the reference layer lies in a layer, in macroblocks, and the chroma phases and resampling
   parameters derived from it; copied as one block when a picture is concealed. */
typedef struct ZelH264InterLayerGeometry
{
    int32_t cropLeft;
    int32_t cropTop;
    int32_t cropRight;
    int32_t cropBottom;
    int32_t phaseX;    /* chroma_phase_x_plus1_flag - 1 */
    int32_t phaseY;    /* chroma_phase_y_plus1 - 1 */
    int32_t refPhaseX; /* of the reference layer */
    int32_t refPhaseY;
    uint32_t phaseCount[2];    /* per direction: 2 for 2:1, 3 for 3:2 */
    int32_t lumaWeights[2][3]; /* 1/16 sample: horizontal, vertical */
    int32_t chromaWeights[2][3];
    int32_t lumaSteps[2][3]; /* source samples to advance after each output phase */
    int32_t chromaSteps[2][3];
    int32_t threeTwoTaps[3]; /* 0, 5, 11 for 3:2 */
    uint8_t chromaStartColumn;
    uint8_t chromaColumnReduction;
    uint8_t chromaStartRow;
    uint8_t chromaRowReduction;
    /* Reference positions of luma and chroma (offsets in enhancement samples), for the ratios that
       are not 2:1. */
    ZelSvcScaling scaling[2];
} ZelH264InterLayerGeometry;

/* One dependency/quality layer of one of the decoder's two record sets. The syntax block holds the
   NAL unit header, the active parameter sets, the reference and marking fields, the POC syntax and
   the SVC slice fields that slice headers write. */
typedef struct ZelH264SLyrData
{
    ZelH264LayerFields syntax;
    struct ZelH264Dpb* frameList; /* shared with the sibling and with quality layers stacked on it */
    struct ZelPaddedImage* currentPicture;
    struct ZelPaddedImage* residual;       /* 16-bit: residual accumulated for the layer above */
    struct ZelPaddedImage* residualChroma; /* 16-bit companion with extended borders */
    struct ZelPaddedImage* interLayerIntraSource;
    struct ZelPaddedImage* intraSamples; /* the layer's intra macroblocks for constrained prediction */
    int32_t* chromaDcCb;                 /* four per macroblock */
    int32_t* chromaDcCr;
    /* Four per macroblock, cleared with the residual: whether a single-loop AU's rebuild of that
       quadrant's residual from its levels is done (2) or under way (1); 2 also where the macroblock
       left its whole residual itself. */
    uint8_t* quadrantsRebuilt;
    /* ZelSvcQuarterStateCount_ bytes, cleared whenever the intra samples are copied: which unusable
       quarters of the intra samples a 3:2 layer above has constructed. */
    uint8_t* quartersConstructed;
    ZelH264MbData* mbs; /* on a cache line, inside mbsBlock */
    void* mbsBlock;
    uint32_t allocWidth; /* allocation markers: the sample size once every buffer exists */
    uint32_t allocHeight;
    uint32_t width;
    uint32_t height;
    uint16_t widthInMbs;
    uint16_t heightInMbs;
    uint32_t totalMbs;
    uint32_t frame_num;
    uint32_t mbsDecoded;
    uint8_t owner;
    uint8_t hasBuffers;
    uint8_t newPicture;
    uint32_t spatialRatio; /* 0 same size as the reference layer, 1 twice as large, 2 one and a half times */
    uint8_t*
        availDefault; /* per macroblock: bit 0 upper-left, 1 upper-right, 2 upper, 3 left, 4 right, 5 lower */
    uint8_t* availCurrent;
    uint8_t* sliceStart;
    /* Per macroblock, while recordsLazy is set: 1 once its record was reset for the current picture.
       The others count as reset and are written so when the records are next read whole. */
    uint8_t* recordFresh;
    int32_t prevPocMsb;
    int32_t prevPocLsb;
    int32_t frameNumOffset;
    int32_t poc;
    uint8_t concealed;
    struct ZelH264SLyrData* sibling;
    struct ZelH264SLyrData* lower;
    struct ZelH264SLyrData* upper;
    int32_t scaling4x4[6][16];
    int32_t scaling8x8[2][64];
    ZelH264InterLayerGeometry geometry;
    int16_t* mvLimitsX[2]; /* per macroblock column: minimum, maximum (quarter samples) */
    int16_t* mvLimitsY[2]; /* per macroblock row */
    uint8_t layerFinished;
    uint8_t intraCopied;
    uint8_t interLayerDeblocked;
    uint8_t secondStageDeblocked;
    uint8_t sliceCount;
    uint8_t intraSlice;
    uint8_t recordsLazy;
    /* While set, a slice that follows on from the macroblocks decoded in order, with no other slice
       being decoded beside it, deblocks each row as soon as the row below it is decoded, while its
       samples and records are still cached. */
    uint8_t deblockInLoop;
    uint32_t mbsInOrder;         /* decoded from the first on without a gap */
    uint32_t mbsDeblockedInLoop; /* the first macroblocks of the picture, deblocked already */
    ZelAlignedAllocator* allocator;
} ZelH264SLyrData;

/* Refused before anything is allocated. */
#define ZEL_H264_MAX_LAYER_MBS 400000u

ZelH264SLyrData* ZelH264SLyrDataConstruct_(ZelH264SLyrData* layer, ZelAlignedAllocator* allocator);
ZelH264SLyrData* ZelH264SLyrDataConstructSibling_(ZelH264SLyrData* target, const ZelH264SLyrData* source);
void ZelH264SLyrDataDestruct_(ZelH264SLyrData* layer);
/* The intra samples were copied anew: constructions on them are to be redone. */
void ZelH264SLyrDataIntraSamplesChanged_(ZelH264SLyrData* layer);
/* Whether a picture has the layer's size and the strides its macroblock offsets were made for; a
   stream whose layers change size or lose their parameter sets can hand a layer another's picture. */
ZelBool ZelH264SLyrDataPictureFits_(const ZelH264SLyrData* layer, const struct ZelPaddedImage* picture);
/* A new picture of a layer with a layer above: no residual of the last one may leak into the next. */
void ZelH264SLyrDataClearResidual_(ZelH264SLyrData* layer);
ZelH264SLyrData* ZelH264SLyrDataAllocInterLayerBuffers_(ZelH264SLyrData* layer,
                                                        ZelAlignedAllocator* allocator);
void ZelMvLimitsInit_(uint32_t width, uint32_t height, int16_t* const* limitsX, int16_t* const* limitsY);
void ZelMbAvailabilityMapInit_(uint8_t* map, uint32_t widthInMbs, uint32_t heightInMbs);
void ZelMbSampleOffsetsInit_(uint32_t width, uint32_t height, ZelH264MbData* mbs, int32_t lumaStride,
                             int32_t chromaStride);

#endif
