#ifndef CODECS_H264_ZELH264MBRECONSTRUCTION_H
#define CODECS_H264_ZELH264MBRECONSTRUCTION_H

#include "Zel/Os/ZelTypes.h"

struct ZelH264SLyrData;
struct ZelH264DecSliceCtx;

/* One parsed or inferred macroblock into the layer's current picture: scaling, inverse transforms,
   intra or inter prediction and the sum. singleLoop: the access unit is single-loop and the reference
   layer is constrained-intra. 0, or the result of a building block (35 for a reference outside its
   list or an I_BL macroblock outside the reference region, 32 for I_BL with level prediction). */
uint32_t ZelReconstructMb(struct ZelH264SLyrData* layer, struct ZelH264DecSliceCtx* ctx, uint32_t mbAddr,
                          ZelBool singleLoop);

/* Table 8-15: QPC of qPI = Clip3(0, 51, QPY + offset). */
uint8_t ZelH264ChromaQp(int32_t qpY, int32_t offset);

void ZelDequantChromaDcFlat_(const int16_t levels[4], int16_t out[4], uint32_t qP);
void ZelDequantChromaDcScaled_(const int16_t levels[4], int32_t out[4], int32_t weight, uint32_t qP);
void ZelInvHadamardChromaDcFlat_(const int16_t in[4], int16_t out[4]);
void ZelInvHadamardChromaDcScaled_(const int32_t in[4], int16_t out[4]);

#endif
