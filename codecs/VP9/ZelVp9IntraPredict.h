#ifndef CODECS_VP9_ZELVP9INTRAPREDICT_H
#define CODECS_VP9_ZELVP9INTRAPREDICT_H

#include "Zel/Os/ZelTypes.h"

/* Intra prediction of one square block (log2 size 2 to 5) by its mode from the reconstruction around
   it. The above-right flag selects the 4x4 D45 and D63 kernels that read eight above samples. A mode
   above 9 predicts nothing. */
void ZelVp9IntraPredict(uint8_t* destination, int32_t destinationStride, const uint8_t* origin,
                        int32_t reconstructionStride, uint32_t log2Size, ZelBool hasAbove, ZelBool hasLeft,
                        ZelBool aboveRight, uint32_t mode);
/* The same with the numbers of samples that exist above (from the block's left edge on) and to the
   left (from its top edge on); 0 means the edge is missing. A shorter edge than the mode needs is
   extended with its last sample. */
void ZelVp9IntraPredictLimited(uint8_t* destination, int32_t destinationStride, const uint8_t* origin,
                               int32_t reconstructionStride, uint32_t log2Size, uint32_t availableAbove,
                               uint32_t availableLeft, ZelBool aboveRight, uint32_t mode);

/* The encoder's names: a transform block with short edges extended, and a block predicted in place
   from whole edges. */
void ZelVp9PredictIntraBlock(uint8_t* destination, int32_t destinationStride, const uint8_t* origin,
                             int32_t reconstructionStride, uint32_t log2Size, uint32_t availableAbove,
                             uint32_t availableLeft, ZelBool aboveRight, uint32_t mode);
void ZelVp9PredictIntraBlockInPlace(uint8_t* destination, int32_t destinationStride, const uint8_t* origin,
                                    int32_t reconstructionStride, uint32_t log2Size, ZelBool hasAbove,
                                    ZelBool hasLeft, ZelBool aboveRight, uint32_t mode);

#endif
