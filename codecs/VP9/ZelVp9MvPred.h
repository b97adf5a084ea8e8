#ifndef CODECS_VP9_ZELVP9MVPRED_H
#define CODECS_VP9_ZELVP9MVPRED_H

#include "codecs/VP9/ZelVp9BlockInfo.h"

/* The candidate vectors of an inter block from its neighbours and the previous frame's co-located
   unit: nearest, near and the inter-mode context. Records are addressed from the block's own with a
   row stride; a neighbour at (column + c, row + r) is usable below the column and row limits. */

/* (column, row) offsets in units of the eight neighbours, by block size (2 log2 width + log2 height - 8;
   1 for 8x8 and smaller), unit rows available above (0 to 3) and unit columns to the left (0 to 3). */
extern const int8_t (&ZelVp9MvRefBlocks)[11][4][4][8][2];
/* By mode, padded to 16 so that a mask, not a division, keeps a mode's index in the table. */
extern const uint8_t ZelVp9Mode2Counter[16];
extern const uint8_t ZelVp9CounterToContext[19];

/* The inter-mode context alone: the modes of the first two neighbours the candidate search visits. */
inline uint8_t ZelVp9InterModeContext(const ZelVp9ModeInfo* modeInfo, int32_t stride, uint32_t column,
                                      uint32_t row, uint32_t log2Width, uint32_t log2Height,
                                      uint32_t columnLimit, uint32_t rowLimit, uint32_t above, uint32_t left)
{
    const uint32_t size = log2Width < 3 || log2Height < 3 ? 1 : 2 * log2Width + log2Height - 8;
    const int8_t(&positions)[8][2] = ZelVp9MvRefBlocks[size][above > 3 ? 3 : above][left > 3 ? 3 : left];
    uint32_t counter = 0;
    for (uint32_t k = 0; k < 2; ++k)
    {
        const int32_t c = positions[k][0], r = positions[k][1];
        if ((c == 0 && r == 0) || uint32_t(int32_t(column) + c) >= columnLimit ||
            uint32_t(int32_t(row) + r) >= rowLimit)
            continue;
        counter += ZelVp9Mode2Counter[modeInfo[static_cast<ptrdiff_t>(r) * stride + c].subModes[3] & 15];
    }
    return ZelVp9CounterToContext[counter < 19 ? counter : 18];
}

/* The column limit is the tile's end; the candidates are clamped to the frame's width in units
   (frameColumns, 0 when the tile spans the frame). */

/* The two-entry list for one reference frame (zero where nothing is found), and the mode context
   unless modeContext is NULL. subBlocks names the neighbour quarters read at the first two positions
   (3, 3 for whole blocks). */
void ZelVp9FindMvRefs(const ZelVp9FrameHeader* header, const ZelVp9ModeInfo* modeInfo,
                      const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previous, int32_t stride,
                      int32_t referenceFrame, uint32_t column, uint32_t row, uint32_t log2Width,
                      uint32_t log2Height, uint32_t columnLimit, uint32_t rowLimit, uint32_t above,
                      uint32_t left, const uint8_t subBlocks[2], ZelVp9Mv list[2], uint8_t* modeContext,
                      uint32_t frameColumns = 0, uint32_t wanted = 2);
/* Per reference of the block that is not 0: nearest, near and best (= nearest) with their precision
   lowered as the frame requires, and the mode context unless modeContexts is NULL. With wanted 1 the search
   ends at the first candidate, and near is left at zero. */
void ZelVp9FindBestRefMvs(const ZelVp9FrameHeader* header, const ZelVp9ModeInfo* modeInfo,
                          const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previous, int32_t stride,
                          const int8_t referenceFrames[2], uint32_t column, uint32_t row, uint32_t log2Width,
                          uint32_t log2Height, uint32_t columnLimit, uint32_t rowLimit, uint32_t above,
                          uint32_t left, ZelVp9Mv nearest[2], ZelVp9Mv nearMv[2], ZelVp9Mv best[2],
                          uint8_t modeContexts[2], uint32_t frameColumns = 0, uint32_t wanted = 2);
/* Nearest and near of sub-block 0 to 3 of an 8x8 unit for reference index 0 or 1; the sub-blocks
   before it must hold their vectors already. */
void ZelVp9AppendSub8x8Mvs(const ZelVp9FrameHeader* header, const ZelVp9ModeInfo* modeInfo,
                           const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previous, int32_t stride,
                           uint32_t column, uint32_t row, uint32_t columnLimit, uint32_t rowLimit,
                           uint32_t above, uint32_t left, uint32_t subBlock, uint32_t referenceIndex,
                           ZelVp9Mv* nearest, ZelVp9Mv* nearMv, uint32_t frameColumns = 0);

#endif
