#ifndef CODECS_VP9_ZELVP9ENCVARIANCESPLIT_H
#define CODECS_VP9_ZELVP9ENCVARIANCESPLIT_H

#include "codecs/VP9/ZelVp9Encoder.h"

/* The split map of the tile job's current superblock, from the layer's source picture; never a 64x64 block.
 */
void ZelVp9EncVarianceSplit_(const ZelVp9EncoderSLyr* sLyr, const ZelVp9EncTileJob* job, ZelVp9EncSplitMap* map,
                             uint32_t qIndex);

#endif
