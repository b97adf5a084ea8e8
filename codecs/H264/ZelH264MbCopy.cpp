/*
 * Moves samples one macroblock at a time between two padded pictures, either for a single record
 * or for the intra ones in an array of records.
 */
#include "codecs/H264/ZelH264MbCopy.h"

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/H264/ZelPaddedImage.h"

void ZelMbCopy_(const ZelPaddedImage* source, ZelPaddedImage* destination, const ZelH264MbData* mb)
{
    // One offset serves both pictures, so their strides have to be equal for it to name the same
    // macroblock in each.
    ZelCopy16x16_(source->luma + mb->lumaOffset, source->lumaStride, destination->luma + mb->lumaOffset,
                  destination->lumaStride);
    ZelCopy8x8_(source->u + mb->chromaOffset, source->chromaStride, destination->u + mb->chromaOffset,
                destination->chromaStride);
    ZelCopy8x8_(source->v + mb->chromaOffset, source->chromaStride, destination->v + mb->chromaOffset,
                destination->chromaStride);
}

uint32_t ZelMbCopyIntraMbs_(const ZelPaddedImage* source, ZelPaddedImage* destination,
                            const ZelH264MbData* mbs, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        if (mbs[k].typeCode < ZEL_H264_MB_P_INTER)
            ZelMbCopy_(source, destination, &mbs[k]);
    return 0;
}
