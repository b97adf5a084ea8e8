#ifndef CODECS_H264_ZELH264LAYERCOMPLETION_H
#define CODECS_H264_ZELH264LAYERCOMPLETION_H

#include "Zel/Os/ZelTypes.h"

struct ZelH264Decoder;
struct ZelH264SLyrData;
struct ZelH264DecSliceCtx;

/* A complete layer picture (and the unfinished ones below it) deblocked, padded and marked. */
uint32_t ZelFinishLayerPicture_(struct ZelH264SLyrData* layer, struct ZelH264Decoder* decoder, ZelBool multiLoop,
                                ZelBool delayed, ZelBool lastCall, uint8_t tl0);
void ZelDeblockLayerPicture_(struct ZelH264SLyrData* layer, struct ZelH264Decoder* decoder, uint8_t tl0,
                             ZelBool skipSecondStage);
/* The whole picture of a layer concealed from the layer below by inter-layer prediction. */
uint32_t ZelConcealSlice(struct ZelH264Decoder* decoder, struct ZelH264SLyrData* layer,
                         struct ZelH264DecSliceCtx* ctx, uint8_t tl0);
/* Whether an inter macroblock of first..first + count - 1 names a list-0 picture the decoder never had
   (a non-existing frame filling a gap) or one predicted from such a picture. */
ZelBool ZelPredictedFromLostPicture_(const struct ZelH264SLyrData* layer, const struct ZelH264DecSliceCtx* ctx,
                                     uint32_t first, uint32_t count);
/* Finishing or concealing what layer k of the access unit needs before output. */
uint32_t ZelH264DecoderPrepareOutput_(struct ZelH264Decoder* decoder, uint32_t k);
ZelBool ZelIsSingleLoopConstrained_(const struct ZelH264SLyrData* lower, const struct ZelH264SLyrData* upper,
                                    uint32_t loopMode, uint8_t tl0);
ZelBool ZelIsBaseDeblockingDeferred_(const struct ZelH264SLyrData* layer, ZelBool singleLoopConstrained);

#endif
