/*
 * Predicts a block's motion vectors from vectors already decoded around it. ZelVp9FindMvRefs
 * collects up to two distinct candidates in a fixed order: neighbours with the same reference, the
 * entry passed as previous, then vectors of other references, turned round where the sign bias
 * differs. ZelVp9FindBestRefMvs runs it for each reference of a block and lowers the precision;
 * ZelVp9AppendSub8x8Mvs runs it for one quarter and mixes in the block's own earlier quarters.
 * Encoder and decoder must get the same list, so the search order and the early stops cannot
 * change freely.
 */
#include "codecs/VP9/ZelVp9MvPred.h"

namespace
{

/* The neighbours of each size in (column, row), in search order. */
constexpr int8_t kPositions_[11][8][2] = {
    {},
    {{0, -1}, {-1, 0}, {-1, -1}, {0, -2}, {-2, 0}, {-1, -2}, {-2, -1}, {-2, -2}}, /* 8x8 */
    {{-1, 0}, {0, -1}, {-1, 1}, {-1, -1}, {-2, 0}, {0, -2}, {-1, -2}, {-2, -1}},  /* 8x16 */
    {{0, -1}, {-1, 0}, {1, -1}, {-1, -1}, {0, -2}, {-2, 0}, {-2, -1}, {-1, -2}},  /* 16x8 */
    {{0, -1}, {-1, 0}, {1, -1}, {-1, 1}, {-1, -1}, {0, -3}, {-3, 0}, {-3, -3}},   /* 16x16 */
    {{-1, 0}, {0, -1}, {-1, 2}, {-1, -1}, {1, -1}, {-3, 0}, {0, -3}, {-3, -3}},   /* 16x32 */
    {{0, -1}, {-1, 0}, {2, -1}, {-1, -1}, {-1, 1}, {0, -3}, {-3, 0}, {-3, -3}},   /* 32x16 */
    {{1, -1}, {-1, 1}, {2, -1}, {-1, 2}, {-1, -1}, {0, -3}, {-3, 0}, {-3, -3}},   /* 32x32 */
    {{-1, 0}, {0, -1}, {-1, 4}, {2, -1}, {-1, -1}, {-3, 0}, {0, -3}, {-1, 2}},    /* 32x64 */
    {{0, -1}, {-1, 0}, {4, -1}, {-1, 2}, {-1, -1}, {0, -3}, {-3, 0}, {2, -1}},    /* 64x32 */
    {{3, -1}, {-1, 3}, {4, -1}, {-1, 4}, {-1, -1}, {0, -1}, {-1, 0}, {6, -1}},    /* 64x64 */
};

// The positions for each size, each count of usable units above (0 to 3) and to the left (0 to 3),
// worked out at compile time. A position out of reach becomes (0, 0), which no real neighbour has
// and the search skips.
struct MvRefBlocks_
{
    int8_t t[11][4][4][8][2] = {};
    constexpr MvRefBlocks_()
    {
        for (int s = 1; s < 11; ++s)
            for (int m = 0; m < 4; ++m)
                for (int o = 0; o < 4; ++o)
                    for (int k = 0; k < 8; ++k)
                    {
                        const int8_t c = kPositions_[s][k][0], r = kPositions_[s][k][1];
                        // With one unit above, m is 1 and a neighbour at row -3 is out; with m at
                        // 0 each row above is.
                        const bool outside = r < -m || c < -o;
                        t[s][m][o][k][0] = outside ? 0 : c;
                        t[s][m][o][k][1] = outside ? 0 : r;
                    }
    }
};

constexpr MvRefBlocks_ kMvRefBlocks_;

/* Collects up to two distinct vectors. */
struct List_
{
    // Entries the search never fills stay zero vectors, and callers receive them as such.
    ZelVp9Mv mv[2] = {};
    uint32_t count = 0;
    bool Full() const { return count == 2; }
};

bool Equal_(ZelVp9Mv a, ZelVp9Mv b)
{
    return a.x == b.x && a.y == b.y;
}

/* A second entry only when it differs from the first; the search ends with two. */
void ZelVp9AddMvRef_(List_* list, ZelVp9Mv v)
{
    if (list->count == 0)
        list->mv[list->count++] = v;
    else if (list->count == 1 && !Equal_(list->mv[0], v))
        list->mv[list->count++] = v;
}

ZelVp9Mv Negated_(ZelVp9Mv v)
{
    return {static_cast<int16_t>(-v.x), static_cast<int16_t>(-v.y)};
}

int16_t Clamp_(int32_t v, int32_t low, int32_t high)
{
    return static_cast<int16_t>(v < low ? low : (v > high ? high : v));
}

/* A neighbour's vectors for references other than R, sign-corrected. */
void AddOtherReferences_(List_* list, const ZelVp9MvInfo* n, int32_t r, const uint8_t* signBias)
{
    // Values of 0 or less name no reference to borrow a vector from.
    const int8_t first = n->refFrame[0], second = n->refFrame[1];
    if (first > 0 && first != r)
    {
        const ZelVp9Mv v = n->mv[3][0];
        // Differing sign bias means the two references lie in opposite directions in time, so (12,
        // -8) is taken as (-12, 8).
        ZelVp9AddMvRef_(list, signBias[first & 3] != signBias[r & 3] ? Negated_(v) : v);
    }
    // The two stored vectors are compared before any sign change. If they become equal only
    // through negation, ZelVp9AddMvRef_ drops the second one.
    if (!list->Full() && second > 0 && second != r && !Equal_(n->mv[3][1], n->mv[3][0]))
    {
        const ZelVp9Mv v = n->mv[3][1];
        ZelVp9AddMvRef_(list, signBias[second & 3] != signBias[r & 3] ? Negated_(v) : v);
    }
}

void LowerPrecision_(ZelVp9Mv* v, bool allowHighPrecision)
{
    // Vectors count eighths of a sample, so 64 is 8 samples. Both components must be below that,
    // or both lose their lowest bit.
    const bool small = v->x > -64 && v->x < 64 && v->y > -64 && v->y < 64;
    if (allowHighPrecision && small)
        return;
    // An odd value moves one step towards zero and becomes even: 65 to 64, -65 to -64.
    if (v->x & 1)
        v->x = static_cast<int16_t>(v->x + (v->x > 0 ? -1 : 1));
    if (v->y & 1)
        v->y = static_cast<int16_t>(v->y + (v->y > 0 ? -1 : 1));
}

} // namespace

const int8_t (&ZelVp9MvRefBlocks)[11][4][4][8][2] = kMvRefBlocks_.t;
const uint8_t ZelVp9Mode2Counter[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 3, 1, 9, 9};
const uint8_t ZelVp9CounterToContext[19] = {2, 3, 4, 1, 3, 9, 0, 9, 9, 5, 5, 9, 5, 9, 9, 9, 9, 9, 6};

// mvInfo points at the block's own entry, and neighbours are reached from it by stride. wanted
// ends the search early: with 1 the later sources are not read once a vector is found, and the
// second entry may be left at zero.
void ZelVp9FindMvRefs(const ZelVp9FrameHeader* header, const ZelVp9ModeInfo* modeInfo,
                      const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previous, int32_t stride,
                      int32_t referenceFrame, uint32_t column, uint32_t row, uint32_t log2Width,
                      uint32_t log2Height, uint32_t columnLimit, uint32_t rowLimit, uint32_t above,
                      uint32_t left, const uint8_t subBlocks[2], ZelVp9Mv list[2], uint8_t* modeContext,
                      uint32_t frameColumns, uint32_t wanted)
{
    // Maps the size to a row of the position table: 8x8 gives 6 + 3 - 8 = 1, 16x8 gives 8 + 3 - 8
    // = 3 and 64x64 gives 12 + 6 - 8 = 10. Anything under 8 samples uses the 8x8 row.
    const uint32_t size = log2Width < 3 || log2Height < 3 ? 1 : 2 * log2Width + log2Height - 8;
    // No position reaches further than 3 units up or left, so larger counts need no entries of
    // their own.
    const int8_t(&positions)[8][2] = ZelVp9MvRefBlocks[size][above > 3 ? 3 : above][left > 3 ? 3 : left];
    /* Found as the search reaches them: a search that ends early leaves the rest unread, and one that
       looks further, at other references, has been through all eight. */
    const ZelVp9MvInfo* neighbours[8] = {};
    List_ found;
    for (uint32_t k = 0; k < 8 && found.count < wanted; ++k)
    {
        const int32_t c = positions[k][0], r = positions[k][1];
        // The cast turns a negative position into a huge number, so one comparison catches both
        // ends.
        if ((c == 0 && r == 0) || uint32_t(int32_t(column) + c) >= columnLimit ||
            uint32_t(int32_t(row) + r) >= rowLimit)
            continue;
        const ZelVp9MvInfo* n = neighbours[k] = mvInfo + static_cast<ptrdiff_t>(r) * stride + c;
        /* The first two neighbours touch the block: their nearest quarter speaks for it. */
        const uint32_t quarter = k < 2 ? (subBlocks[k] & 3) : 3;
        // A neighbour gives at most one vector in this round, its first reference being asked
        // first.
        if (n->refFrame[0] == referenceFrame)
            ZelVp9AddMvRef_(&found, n->mv[quarter][0]);
        else if (n->refFrame[1] == referenceFrame)
            ZelVp9AddMvRef_(&found, n->mv[quarter][1]);
    }
    if (found.count < wanted && previous != NULL)
    {
        if (previous->refFrame[0] == referenceFrame)
            ZelVp9AddMvRef_(&found, previous->mv[3][0]);
        else if (previous->refFrame[1] == referenceFrame)
            ZelVp9AddMvRef_(&found, previous->mv[3][1]);
    }
    // Each position has a negative row or column, so with nothing above or to the left no
    // neighbour was recorded.
    if (above != 0 || left != 0)
        for (uint32_t k = 0; k < 8 && found.count < wanted; ++k)
            if (neighbours[k] != NULL)
                AddOtherReferences_(&found, neighbours[k], referenceFrame, header->refFrameSignBias);
    if (found.count < wanted && previous != NULL)
        AddOtherReferences_(&found, previous, referenceFrame, header->refFrameSignBias);
    if (modeContext != NULL)
        *modeContext = ZelVp9InterModeContext(modeInfo, stride, column, row, log2Width, log2Height,
                                              columnLimit, rowLimit, above, left);
    /* At most 16 samples beyond the frame. */
    const uint32_t clampColumns = frameColumns != 0 ? frameColumns : columnLimit;
    const int32_t width = 1 << log2Width, height = 1 << log2Height;
    const int32_t col = static_cast<int32_t>(column), rw = static_cast<int32_t>(row);
    for (uint32_t i = 0; i < 2; ++i)
    {
        // Column 8, width 64 and a frame of 10 units give an upper bound of 8 * (80 - 64 - 64) +
        // 128 = -256. Even a zero vector becomes -256 there, which leaves the block's right edge
        // 16 samples beyond the frame.
        list[i].x = Clamp_(found.mv[i].x, -64 * col - 128,
                           8 * (8 * static_cast<int32_t>(clampColumns) - width - 8 * col) + 128);
        list[i].y = Clamp_(found.mv[i].y, -64 * rw - 128,
                           8 * (8 * static_cast<int32_t>(rowLimit) - height - 8 * rw) + 128);
    }
}

void ZelVp9FindBestRefMvs(const ZelVp9FrameHeader* header, const ZelVp9ModeInfo* modeInfo,
                          const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previous, int32_t stride,
                          const int8_t referenceFrames[2], uint32_t column, uint32_t row, uint32_t log2Width,
                          uint32_t log2Height, uint32_t columnLimit, uint32_t rowLimit, uint32_t above,
                          uint32_t left, ZelVp9Mv nearest[2], ZelVp9Mv nearMv[2], ZelVp9Mv best[2],
                          uint8_t modeContexts[2], uint32_t frameColumns, uint32_t wanted)
{
    static constexpr uint8_t kWhole[2] = {3, 3};
    for (uint32_t i = 0; i < 2; ++i)
    {
        // Reference 0 has no vectors; its entries in the output arrays are left as the caller set
        // them.
        if (referenceFrames[i] == 0)
            continue;
        ZelVp9Mv list[2];
        ZelVp9FindMvRefs(header, modeInfo, mvInfo, previous, stride, referenceFrames[i], column, row,
                         log2Width, log2Height, columnLimit, rowLimit, above, left, kWhole, list,
                         modeContexts != NULL ? &modeContexts[i] : NULL, frameColumns, wanted);
        // Rounding follows the comparison and the clamp, so the two results can end up equal: 65
        // and 64 both become 64.
        LowerPrecision_(&list[0], header->allowHighPrecisionMv != 0);
        LowerPrecision_(&list[1], header->allowHighPrecisionMv != 0);
        nearest[i] = list[0];
        nearMv[i] = list[1];
        best[i] = list[0];
    }
}

// Quarters must be handled in order, each one's vector stored in mvInfo before the next call:
// quarters 1 and 2 read quarter 0, and quarter 3 reads the other three.
void ZelVp9AppendSub8x8Mvs(const ZelVp9FrameHeader* header, const ZelVp9ModeInfo* modeInfo,
                           const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previous, int32_t stride,
                           uint32_t column, uint32_t row, uint32_t columnLimit, uint32_t rowLimit,
                           uint32_t above, uint32_t left, uint32_t subBlock, uint32_t referenceIndex,
                           ZelVp9Mv* nearest, ZelVp9Mv* nearMv, uint32_t frameColumns)
{
    /* The quarters of the unit above and of the unit to the left that touch each sub-block. */
    static constexpr uint8_t kTouching[4][2] = {{2, 1}, {3, 1}, {2, 3}, {3, 3}};
    subBlock &= 3;
    referenceIndex &= 1;
    ZelVp9Mv list[2];
    /* The sub-blocks read their modes with the block's context. */
    ZelVp9FindMvRefs(header, modeInfo, mvInfo, previous, stride, mvInfo->refFrame[referenceIndex], column,
                     row, 3, 3, columnLimit, rowLimit, above, left, kTouching[subBlock], list, NULL,
                     frameColumns);
    const ZelVp9Mv zero = {0, 0};
    // The first quarter has no earlier one in its block, so it takes the list as found.
    if (subBlock == 0)
    {
        *nearest = list[0];
        *nearMv = list[1];
        return;
    }
    ZelVp9Mv candidates[4];
    uint32_t count = 0;
    // Quarter 3 starts from quarter 2 and tries quarters 1 and 0 before the list.
    if (subBlock == 3)
    {
        *nearest = mvInfo->mv[2][referenceIndex];
        candidates[count++] = mvInfo->mv[1][referenceIndex];
        candidates[count++] = mvInfo->mv[0][referenceIndex];
    }
    else
        *nearest = mvInfo->mv[0][referenceIndex];
    candidates[count++] = list[0];
    candidates[count++] = list[1];
    *nearMv = zero;
    // The first candidate that differs from nearest wins. With quarters 2 and 1 at (4, 0) and
    // quarter 0 at (8, 0), nearMv is (8, 0); if none differs it stays zero.
    for (uint32_t i = 0; i < count; ++i)
        if (!Equal_(candidates[i], *nearest))
        {
            *nearMv = candidates[i];
            break;
        }
}
