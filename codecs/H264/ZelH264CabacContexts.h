#ifndef CODECS_H264_ZELH264CABACCONTEXTS_H
#define CODECS_H264_ZELH264CABACCONTEXTS_H

#include "Zel/Os/ZelTypes.h"

/* The CABAC context variables that the decoder's macroblock parser and the encoder's writer share,
   grouped by syntax element. The base of each group in the array: */
enum : uint32_t
{
    ZEL_CABAC_CTX_MB_SKIP = 0,
    ZEL_CABAC_CTX_MB_TYPE = 3,
    ZEL_CABAC_CTX_SUB_MB_TYPE = 12,
    ZEL_CABAC_CTX_CBP_LUMA = 16,
    ZEL_CABAC_CTX_CBP_CHROMA = 20,
    ZEL_CABAC_CTX_MB_QP_DELTA = 28,
    ZEL_CABAC_CTX_TRANSFORM_8X8 = 32,
    ZEL_CABAC_CTX_INTRA_PRED_MODE = 37, /* prev flag, then rem mode */
    ZEL_CABAC_CTX_INTRA_CHROMA = 39,
    ZEL_CABAC_CTX_REF_IDX = 43,
    ZEL_CABAC_CTX_MVD_X = 49,
    ZEL_CABAC_CTX_MVD_Y = 56,
    ZEL_CABAC_CTX_CODED_BLOCK_FLAG = 63, /* four per ctxBlockCat 0..4 */
    ZEL_CABAC_CTX_BASE_MODE = 298,
    ZEL_CABAC_CTX_MOTION_PRED = 301,
    ZEL_CABAC_CTX_RESIDUAL_PRED = 303,
    ZEL_CABAC_CONTEXT_COUNT = 305,
};

/* Per ctxBlockCat 0..5 (5 is the 8x8 luma block): bases of significant_coeff_flag,
   last_significant_coeff_flag and coeff_abs_level_minus1. */
inline constexpr uint16_t ZelCabacSignificantBase[6] = {83, 99, 113, 143, 147, 128};
inline constexpr uint16_t ZelCabacLastBase[6] = {161, 177, 191, 221, 225, 206};
inline constexpr uint16_t ZelCabacLevelBase[6] = {239, 249, 259, 279, 288, 269};

/* One byte, valMPS in its top bit, so that the decoder takes the whole byte as its table index and a
   slice's contexts fill five cache lines. */
typedef struct ZelCabacCtx
{
    uint8_t pStateIdx : 7;
    uint8_t valMPS : 1;
} ZelCabacCtx;
static_assert(sizeof(ZelCabacCtx) == 1, "a context is one byte");

/* sliceType: 0 P, 1 B, 2 I, plus 10 for the SVC forms. Groups the slice type does not use keep their
   values. */
void ZelCabacInitContexts_(ZelCabacCtx* contexts, uint32_t sliceType, int32_t sliceQp, uint32_t cabacInitIdc);
void ZelCabacInitContext_(ZelCabacCtx* context, int32_t sliceQp, int32_t m, int32_t n);

#endif
