#ifndef CODECS_VP9_ZELVP9DEBLOCKKERNELS_H
#define CODECS_VP9_ZELVP9DEBLOCKKERNELS_H

/* The in-loop deblocking filter on one segment of a block edge; its slots are rows of the kernel table.
   The pointer addresses the first sample beyond the edge; p7 .. p0 lie before it. Ranges in which the
   forms agree: filterSize 1 to 3, limit 0 to 126, blimit 0 to 254, thresh 0 to 127. */
#include "codecs/VP9/ZelVp9CodecCommonOptimizedFunctions.h"

#endif
