#ifndef CODECS_H264_ZELH264MBLAYER_H
#define CODECS_H264_ZELH264MBLAYER_H

#include "Zel/Os/ZelTypes.h"

struct ZelH264SLyrData;
struct ZelH264DecSliceCtx;

/* macroblock_layer() with the SVC additions, for CAVLC and CABAC slices. The slice loop has set the
   current macroblock, loaded the neighbour caches and cleared the coefficient buffers. The parsers
   leave coefficients at raster positions in the slice context (or, in a layer that serves the layer
   above, in its 16-bit residual picture), the prediction syntax in the macroblock record and the
   motion vectors computed; ctx->qp becomes the macroblock's QP. An I_16x16 macroblock keeps
   Intra16x16PredMode in intraPredModes[0]. */

/* Bits consumed (at least 1; I_PCM: 3072 plus the alignment bits), or 0 when the macroblock is refused. */
uint32_t ZelGetMbDataCavlc(struct ZelH264SLyrData* layer, struct ZelH264DecSliceCtx* ctx, uint32_t mbAddr);
/* 1 (I_PCM: 3072 plus the alignment bits), or 0 when the macroblock is refused. */
uint32_t ZelGetMbDataCabac(struct ZelH264SLyrData* layer, struct ZelH264DecSliceCtx* ctx, uint32_t mbAddr);

#endif
