#include "codecs/VP9/ZelVp9Encoder.h"

static ZelBool IsStatic_(uint8_t flags)
{
    return (flags & 7) == 7;
}

static void UpdateStaticRuns_(ZelVp9EncoderSLyr* l, uint32_t first, uint32_t last)
{
    for (uint32_t b = first; b <= last && b < l->mbCount; ++b)
        l->blockInfo[b].staticRun = IsStatic_(l->blockInfo[b].flags) ? l->blockInfo[b].staticRun + 1 : 0;
}

void ZelVp9EncoderPropagateStaticFlags_(ZelVp9EncoderSLyr* top, uint32_t lowerCount, const uint32_t* firsts,
                                        const uint32_t* lasts, ZelBool allBackground)
{
    const ZelBool tl0 = top->temporalLayer == 0;
    if (tl0)
        UpdateStaticRuns_(top, firsts[0], lasts[0]);
    const uint8_t topFlags = top->blockInfo[firsts[0] < top->mbCount ? firsts[0] : 0].flags;
    const ZelVp9EncoderSLyr* above = top;
    for (uint32_t j = 1; j <= lowerCount && above->lower != NULL; ++j)
    {
        ZelVp9EncoderSLyr* below = above->lower;
        for (uint32_t b = firsts[j]; b <= lasts[j] && b < below->mbCount; ++b)
        {
            uint8_t flags = topFlags;
            if (!allBackground)
            {
                const uint32_t row = b / below->mbCols, col = b % below->mbCols;
                /* an odd size above leaves the last row or column of blocks covered by fewer */
                const uint32_t r0 = 2 * row < above->mbRows ? 2 * row : above->mbRows - 1;
                const uint32_t c0 = 2 * col < above->mbCols ? 2 * col : above->mbCols - 1;
                const uint32_t r1 = r0 + 1 < above->mbRows ? r0 + 1 : r0;
                const uint32_t c1 = c0 + 1 < above->mbCols ? c0 + 1 : c0;
                const ZelVp9EncBlockInfo* bi = above->blockInfo;
                const uint32_t w = above->mbCols;
                flags = bi[r0 * w + c0].flags;
                const ZelBool allStatic = IsStatic_(bi[r0 * w + c0].flags) && IsStatic_(bi[r0 * w + c1].flags) &&
                                          IsStatic_(bi[r1 * w + c0].flags) && IsStatic_(bi[r1 * w + c1].flags);
                if (!allStatic)
                    flags &= uint8_t(~7u);
            }
            below->blockInfo[b].flags = flags;
        }
        if (tl0)
            UpdateStaticRuns_(below, firsts[j], lasts[j]);
        above = below;
    }
}
