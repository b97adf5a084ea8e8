/*
 * Classifies each macroblock of a frame as moving or background before coding, and prepares the
 * reduced pictures and start vectors the coding reads. ZelH264EncoderPaPrepare_ picks the picture
 * buffers, each thread then takes its band through the numbered phases of
 * ZelH264EncoderPaBandPhase_, and ZelH264EncoderPaFinish_ turns the sums into a scene-change
 * decision and new thresholds. The per-macroblock state lives in paMb for the top layer and in
 * each layer's mbAnalysis, where the background map ends up. Phases must run in order, with all
 * bands through one before the next starts, because several read what neighbouring bands wrote in
 * the phase before.
 */
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderConfig.h"
#include "codecs/h264enc/ZelH264EncoderMb.h"
#include "codecs/h264enc/ZelH264MotionSearch.h"
#include "schemas/VideoCommonConfig/ZelSchemaVideoCommonConfig.h"

#include <string.h>

#include <algorithm>

/* ---- neighbour counts ---- */

/* Missing rows and columns count as passing neighbours, 2 for each direction; then each existing
   neighbour of the 8-neighbourhood that passes adds 1. The records are stride bytes apart; pass gets
   one's address. */
template <typename Pass>
static uint32_t CountNeighbours_(const uint8_t* records, size_t stride, uint32_t i, uint32_t width,
                                 ZelBool above, ZelBool below, ZelBool left, ZelBool right, Pass pass)
{
    // The offsets are signed because half of them point backwards from the current record;
    // computed in size_t, the negative ones would wrap.
    const ptrdiff_t s = ptrdiff_t(stride), row = ptrdiff_t(width) * s;
    const uint8_t* c = records + size_t(i) * stride;
    /* Nearly every macroblock has all eight: counted without the tests, at fixed offsets. */
    if (above && below && left && right)
        return uint32_t(pass(c - row - s)) + uint32_t(pass(c - row)) + uint32_t(pass(c - row + s)) +
               uint32_t(pass(c - s)) + uint32_t(pass(c + s)) + uint32_t(pass(c + row - s)) +
               uint32_t(pass(c + row)) + uint32_t(pass(c + row + s));
    // A top-left corner starts at 4 and can gain 3 from its existing neighbours, so it reaches 7
    // at most; a macroblock on one edge starts at 2 and can gain 5, also 7. Only an inner
    // macroblock can reach 8. A picture one row high still adds 2 for the vertical direction, not
    // 4.
    uint32_t n = (!above || !below ? 2 : 0) + (!left || !right ? 2 : 0);
    // A diagonal neighbour exists only if both its row and its column do. The existence test has
    // to come before pass is called, since the offset of a missing neighbour points outside the
    // records or into the wrong row.
    const struct
    {
        ZelBool exists;
        ptrdiff_t offset;
    } around[8] = {{above, -row},
                   {below, row},
                   {left, -s},
                   {right, s},
                   {above && left, -row - s},
                   {above && right, -row + s},
                   {below && left, row - s},
                   {below && right, row + s}};
    for (const auto& a : around)
        if (a.exists && pass(c + a.offset))
            ++n;
    return n;
}

/* The counts, inlined into the phases that take one a macroblock. */
[[gnu::always_inline]] static inline uint32_t ActivityCount_(uint8_t* paMb, uint32_t i, uint32_t width,
                                                             ZelBool above, ZelBool below, ZelBool left,
                                                             ZelBool right, uint32_t threshold)
{
    // The comparison is strict, so with a threshold of 0 no existing neighbour passes and only the
    // missing ones count.
    return CountNeighbours_(paMb, sizeof(ZelH264EncoderPaMb), i, width, above, below, left, right,
                            [&](const uint8_t* r)
                            { return reinterpret_cast<const ZelH264EncoderPaMb*>(r)->activity < threshold; });
}

[[gnu::always_inline]] static inline uint32_t
BgCount_(uint8_t* paMb, uint32_t i, uint32_t width, ZelBool above, ZelBool below, ZelBool left, ZelBool right)
{
    // Bit 0 of flags is the background decision for the current frame, as UpdateMbState_ leaves
    // it; bit 7, which outlives a single frame, is not looked at here.
    return CountNeighbours_(paMb, sizeof(ZelH264EncoderPaMb), i, width, above, below, left, right,
                            [](const uint8_t* r)
                            { return (reinterpret_cast<const ZelH264EncoderPaMb*>(r)->flags & 1) != 0; });
}

[[gnu::always_inline]] static inline uint32_t UnhitCount_(uint8_t* records, uint32_t i, uint32_t width,
                                                          ZelBool above, ZelBool below, ZelBool left,
                                                          ZelBool right)
{
    return CountNeighbours_(records, ZEL_H264ENC_PA_RECORD_BYTES, i, width, above, below, left, right,
                            [](const uint8_t* r)
                            { return reinterpret_cast<const ZelH264EncoderMbAnalysis*>(r)->hitCount == 0; });
}

// These three wrappers give the inlined counts external linkage, so that they can be called from
// elsewhere with the same results the phases get.
uint32_t ZelH264EncoderPaNeighbourActivityCount_(uint8_t* paMb, uint32_t i, uint32_t width, ZelBool above,
                                                 ZelBool below, ZelBool left, ZelBool right,
                                                 uint32_t threshold)
{
    return ActivityCount_(paMb, i, width, above, below, left, right, threshold);
}

uint32_t ZelH264EncoderPaNeighbourBgCount_(uint8_t* paMb, uint32_t i, uint32_t width, ZelBool above,
                                           ZelBool below, ZelBool left, ZelBool right)
{
    return BgCount_(paMb, i, width, above, below, left, right);
}

uint32_t ZelH264EncoderPaNeighbourUnhitCount_(uint8_t* records, uint32_t i, uint32_t width, ZelBool above,
                                              ZelBool below, ZelBool left, ZelBool right)
{
    return UnhitCount_(records, i, width, above, below, left, right);
}

/* ---- background state ---- */

/* Inlined into the band's loop, which has the record at hand: the call cost a third of the step. */
[[gnu::always_inline]] static inline void UpdateMbState_(uint8_t* paMb, uint32_t m, uint32_t p, uint32_t i,
                                                         uint32_t c, uint32_t d)
{
    // Here m is the count of calm neighbours, p the temporal position, c the activity threshold
    // and d the count that bgCount has to exceed. Flag bit 7 is the decision made at position 0,
    // which positions 1 to 3 can confirm but not create; bit 0 is the decision for this frame.
    ZelH264EncoderPaMb* mb = ZelH264EncoderPaMbAt(paMb, i);
    const uint32_t a = mb->activity;
    const uint8_t f = mb->flags;
    if (p == 0)
    {
        // A macroblock that was static through the whole period counts double. With d at 6 it
        // passes on the fourth frame of position 0 (2, 4, 6, 8), one counting by 1 on the seventh.
        const uint16_t step = mb->staticInPeriod == 3 ? 2 : 1;
        // Three bands of activity give hysteresis. Below c the count grows; from c up to 2 * c it
        // grows only with at least seven calm neighbours; from 2 * c it does not grow unless bit 0
        // is already set. With c = 100, an activity of 150 and m = 5, the count is cleared, unless
        // bit 7 is set or staticRun has reached 150, when it stays as it is.
        if (a < c || (f & 1) != 0 || (a < 2 * c && m > 6))
            mb->bgCount = uint16_t(mb->bgCount + step);
        else if ((f & 0x80) == 0 && (mb->staticRun < 150 || a >= 2 * c))
            mb->bgCount = 0;
        // The neighbour test applies even to a macroblock with a high count, so an isolated still
        // one among moving ones is not called background.
        if (mb->bgCount > d && m > 3)
        {
            mb->flags = uint8_t(f | 0x87);
            mb->framesSinceBg = 0;
        }
        else
        {
            // The mask clears bits 7 and 0 together, so the following positions 1 to 3 cannot call
            // this macroblock background until a later position 0 sets bit 7 again. Bits 1 and 2
            // stay.
            mb->flags = uint8_t(f & 0x7E);
            mb->framesSinceBg = uint16_t(mb->framesSinceBg + 1);
        }
    }
    else if (p <= 3)
    {
        // Between frames of position 0 the limit is the looser 2 * c, and bit 0 alone is enough to
        // pass as long as bit 7 is set.
        if ((f & 0x80) != 0 && (a < 2 * c || (f & 1) != 0))
        {
            mb->flags = uint8_t(f | 7);
            mb->framesSinceBg = 0;
        }
        else
        {
            // Only bit 0 goes; bit 7 stays, so one busy frame at position 1 does not stop position
            // 2 from being background again.
            mb->flags = uint8_t(f & 0xFE);
            mb->framesSinceBg = uint16_t(mb->framesSinceBg + 1);
        }
    }
    // framesSinceBg is 0 exactly when the branches above chose background. The countdown is held
    // at 60 otherwise, and then falls by one a frame to its floor of -24: 60 background frames
    // bring it to 0, 24 more to the floor. For a position above 3 the flags stay untouched but the
    // countdown still moves.
    if (mb->framesSinceBg != 0)
        mb->countdown = 60;
    else
        mb->countdown = int16_t(mb->countdown - 1 > -24 ? mb->countdown - 1 : -24);
}

void ZelH264EncoderPaUpdateMbState_(uint8_t* paMb, uint32_t m, uint32_t p, uint32_t i, uint32_t c, uint32_t d)
{
    UpdateMbState_(paMb, m, p, i, c, d);
}

/* ---- walks ---- */

struct Position_
{
    // Whether the rows and columns next to a macroblock exist in the picture, not whether they
    // belong to the thread's band: a neighbour in another band counts as existing.
    ZelBool above, below, left, right;
};

/* A band's walk a row at a time, in address order as the plain walk: between a row's edge macroblocks
   the position is known, and the step's tests on it fold away. */
template <typename Step>
static void WalkRows_(uint32_t first, uint32_t last, uint32_t w, uint32_t h, Step step)
{
    // The row of a macroblock comes from a division by w, so an empty picture has to leave here.
    if (w == 0)
        return;
    for (uint32_t i = first; i <= last;)
    {
        // With w = 10 and a band from 5 to 23, the first turn does 5 to 9, the second 10 to 19 and
        // the third 20 to 23. A band may thus start and end in the middle of a row.
        const uint32_t y = i / w, rowEnd = (y + 1) * w - 1, end = std::min(last, rowEnd);
        const ZelBool above = y > 0, below = y + 1 < h;
        // Only a macroblock in column 0 takes this step. In a picture one column wide it is the
        // right edge too, so it gets no right neighbour and the rest of the turn finds nothing to
        // do.
        if (i % w == 0)
            step(i++, Position_{above, below, ZEL_FALSE, w > 1});
        // If the row's last macroblock is in the band it is left for the right-edge step below; if
        // the band ends earlier, its last macroblock is an inner one and belongs to the loops. In
        // the example, inner is 9 for the first row and 24 for the third.
        const uint32_t inner = rowEnd <= last ? end : end + 1;
        if (above && below)
            for (; i < inner; ++i)
                step(i, Position_{ZEL_TRUE, ZEL_TRUE, ZEL_TRUE, ZEL_TRUE});
        for (; i < inner; ++i)
            step(i, Position_{above, below, ZEL_TRUE, ZEL_TRUE});
        if (i <= end)
            step(i++, Position_{above, below, ZEL_TRUE, ZEL_FALSE});
    }
}

/* ---- uncovered regions ---- */

/* One macroblock of the filling and thinning pass. */
[[gnu::always_inline]] static inline void SettleHit_(uint8_t* records, uint32_t i, uint32_t widthMbs,
                                                     ZelBool above, ZelBool below, ZelBool left,
                                                     ZelBool right)
{
    // The pass works in place: the neighbours above and to the left are already settled, those to
    // the right and below are not. The result therefore depends on going through the macroblocks
    // in address order.
    const uint32_t n = UnhitCount_(records, i, widthMbs, above, below, left, right);
    ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(records, i);
    // The index is computed by the caller even when the neighbour is missing and may have wrapped;
    // the existence test keeps it from being used.
    const auto unhit = [&](ZelBool exists, uint32_t k)
    { return !exists || ZelH264EncoderMbAnalysisAt(records, k)->hitCount == 0; };
    if (a->hitCount == 0)
    {
        // Missing neighbours count as unhit, so n is 0 only for an inner macroblock with eight hit
        // neighbours. Holes at the picture's edge are never filled.
        if (n == 0)
        {
            a->hitCount = 1;
            a->uncovered = 0;
        }
    }
    else if (n > 5 || (unhit(above, i - widthMbs) && unhit(below, i + widthMbs) && unhit(left, i - 1) &&
                       unhit(right, i + 1)))
    {
        // A hit is dropped when at least six of the eight neighbours are unhit, or when the four
        // direct ones are, even if all the diagonal ones were hit.
        a->hitCount = 0;
        a->uncovered = 1;
    }
}

// Moves each macroblock of the last coded picture along its vector and counts where it lands. What
// nothing lands on is marked uncovered, and the settling pass then removes single holes and stray
// hits.
void ZelH264EncoderDetectUncoveredRegions_(uint8_t* records, uint32_t widthMbs, uint32_t heightMbs,
                                           uint32_t firstMb, uint32_t lastMb)
{
    if (widthMbs == 0 || heightMbs == 0)
        return;
    // The reset has to finish for the whole band before the first hit is recorded, because a
    // vector can land on a macroblock further on. It can also land outside the band, on a record
    // not reset here, so the caller passes the whole layer.
    for (uint32_t i = firstMb; i <= lastMb; ++i)
    {
        ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(records, i);
        a->hitCount = 0;
        a->uncovered = 1;
    }
    for (uint32_t i = firstMb; i <= lastMb; ++i)
    {
        const ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(records, i);
        // Intra macroblocks have no vector to follow, and only vectors into the reference with
        // index 0 are taken; both kinds leave their target without a hit.
        if (a->lastRefIdx != 0 || a->lastIntra != 0)
            continue;
        const ZelH264EncoderMv16 v = a->lastVector;
        /* Most content stays where it was: the position is divided out only for the rest. */
        uint32_t target = i;
        if ((v.x >> 2) != 0 || (v.y >> 2) != 0)
        {
            // The vector is in quarter samples, so the shift by 2 gives whole ones, and adding 8
            // before the shift by 4 rounds to the nearest macroblock. For x = 5 and v.x = 40: 80 -
            // 10 + 8 = 78, which gives column 4; with v.x = 28 it is 81, and column 5 stays.
            const int32_t x = int32_t(i % widthMbs), y = int32_t(i / widthMbs);
            int32_t tx = (16 * x - (v.x >> 2) + 8) >> 4;
            int32_t ty = (16 * y - (v.y >> 2) + 8) >> 4;
            // Content that moved out of the picture is credited to the nearest edge macroblock,
            // which also keeps target inside the records.
            tx = tx < 0 ? 0 : tx >= int32_t(widthMbs) ? int32_t(widthMbs) - 1 : tx;
            ty = ty < 0 ? 0 : ty >= int32_t(heightMbs) ? int32_t(heightMbs) - 1 : ty;
            target = uint32_t(ty) * widthMbs + uint32_t(tx);
        }
        ZelH264EncoderMbAnalysis* t = ZelH264EncoderMbAnalysisAt(records, target);
        // Four slots, but the count stops at 3. The first three hits fill slots 0 to 2, the fourth
        // goes to slot 3, and later ones overwrite slot 3. A hitCount of 3 therefore means three
        // or more.
        const uint32_t s = t->hitCount < 3 ? t->hitCount : 3;
        t->hitVectors[s] = ZelH264EncoderMv16{int16_t(2 * v.x), int16_t(2 * v.y)};
        t->hitCount = t->hitCount + 1 == 4 ? 3 : t->hitCount + 1;
        t->uncovered = 0;
    }
    // Settling has to wait until all hits are in, since it judges a macroblock by the counts of
    // neighbours on every side.
    WalkRows_(
        firstMb, lastMb, widthMbs, heightMbs, [&](uint32_t i, Position_ a) __attribute__((always_inline)) {
            SettleHit_(records, i, widthMbs, a.above, a.below, a.left, a.right);
        });
}

/* ---- adaptive background threshold ---- */

uint32_t ZelH264EncoderPaBackgroundThreshold_(uint8_t* paMb, uint32_t* histogram, uint32_t percent,
                                              uint32_t count)
{
    // The histogram is not cleared here: it carries over from call to call, so the threshold
    // follows the content gradually.
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t q = ZelH264EncoderPaMbAt(paMb, i)->activity / 4;
        // Bin b holds the activities from 4 * (b + 3) to 4 * (b + 3) + 3. Everything below 16
        // falls into bin 0 and everything from 488 up into bin 119.
        uint32_t bin = q > 3 ? q - 3 : 0;
        bin = bin < 120 ? bin : 119;
        histogram[bin] += 1;
    }
    // The search leaves out bins 0 and 119, which collect all the clipped values and could
    // outweigh the real peak. Of equal peaks the lowest bin wins.
    uint32_t peak = 0, k = 1;
    for (uint32_t b = 1; b <= 118; ++b)
        if (histogram[b] > peak)
        {
            peak = histogram[b];
            k = b;
        }
    // Walks up from the peak to the first bin holding less than percent of it. With a peak of 1000
    // in bin 10, percent 20, 500 in bin 11 and 150 in bin 12, j stops at 12 and the threshold
    // becomes 80. If bins 1 to 118 are all empty, the peak is 0, every bin passes, j runs to 119
    // and the result is the cap.
    uint32_t j = k + 1;
    while (j < 119 && histogram[j] >= peak * percent / 100)
        ++j;
    // Dividing all bins by 4 keeps their proportions, lets old frames fade and keeps the counts
    // from growing without end. It comes after j is found, so this call's result is not affected.
    if (peak > 2 * count)
        for (uint32_t b = 0; b < 120; ++b)
            histogram[b] >>= 2;
    // The result lies 20 above the lowest activity of bin j. The cap of 320 is reached at j = 72.
    const uint32_t t = 4 * j + 32;
    return t < 320 ? t : 320;
}

/* ---- edges ---- */

void ZelH264EncoderExtendRight_(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t yStride, int32_t cbStride,
                                int32_t crStride, uint32_t columns, uint32_t rows)
{
    // The three pointers address the first column to the right of the picture, so at[-1] is the
    // last real sample of the row. Here rows counts luma rows, while columns counts chroma
    // columns.
    for (uint32_t r = 0; r < rows; ++r)
    {
        uint8_t* at = y + ptrdiff_t(r) * yStride;
        memset(at, at[-1], 2 * columns);
    }
    // Chroma has half as many rows, and columns is already in its units, hence no doubling.
    for (uint32_t r = 0; r < rows / 2; ++r)
        for (uint8_t* at : {cb + ptrdiff_t(r) * cbStride, cr + ptrdiff_t(r) * crStride})
            memset(at, at[-1], columns);
}

// The pointers address the first row below the picture, and the row just above it is repeated.
// Unlike in ZelH264EncoderExtendRight_, rows is in chroma units here, so luma gets twice as many;
// width is in luma samples.
void ZelH264EncoderExtendBottom_(uint8_t* y, uint8_t* cb, uint8_t* cr, int32_t yStride, int32_t cbStride,
                                 int32_t crStride, uint32_t rows, uint32_t width)
{
    for (uint32_t r = 0; r < 2 * rows; ++r)
        memcpy(y + ptrdiff_t(r) * yStride, y - yStride, width);
    for (uint32_t r = 0; r < rows; ++r)
    {
        memcpy(cb + ptrdiff_t(r) * cbStride, cb - cbStride, width / 2);
        memcpy(cr + ptrdiff_t(r) * crStride, cr - crStride, width / 2);
    }
}

/* ---- carrying the map down ---- */

static ZelBool IsBg_(uint8_t flags)
{
    // All three low bits have to be set. Clearing only bit 0, as phase 2 does, is therefore enough
    // to take a macroblock out of the background.
    return (flags & 7) == 7;
}

static void AgeStep_(ZelH264EncoderMbAnalysis* a)
{
    // A negative age is made positive before it grows: -5 becomes 6, just as 5 does.
    a->bgAge = (a->bgAge < 0 ? -a->bgAge : a->bgAge) + 1;
}

// Takes the background map from the top layer to the base one pair at a time, so that each lower
// layer is complete before it serves as the upper one of the next pair. The band limits are those
// of the lower layer, and at a 2:1 step the function also writes to the upper layer.
void ZelH264EncoderPaCarryBackgroundDown_(ZelH264EncoderSqLyr* top, uint32_t layersBelow,
                                          const uint32_t* firstMb, const uint32_t* lastMb)
{
    ZelH264EncoderSqLyr* u = top;
    for (uint32_t step = 0; step < layersBelow && u != NULL && u->lowerLyr != NULL; ++step, u = u->lowerLyr)
    {
        ZelH264EncoderSqLyr* l = u->lowerLyr;
        const uint32_t li = layersBelow - 1 - step; /* the SQ number of l counted from the base */
        // Ages advance only with frames of position 0; at other positions the flags are carried
        // and this function steps no age.
        const ZelBool ageing = u->temporalPosition == 0;
        const uint32_t first = firstMb[li], last = lastMb[li];
        if (u->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_TWO)
        {
            // Layers of equal size correspond one to one, so flags and age are copied as they are.
            // The test against mbCount guards against a band that reaches past the layer.
            for (uint32_t i = first; i <= last && i < l->mbCount; ++i)
            {
                ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(u->mbAnalysis, i);
                ZelH264EncoderMbAnalysis* b = ZelH264EncoderMbAnalysisAt(l->mbAnalysis, i);
                b->bgFlags = a->bgFlags;
                b->bgAge = a->bgAge;
                if (ageing)
                {
                    if (IsBg_(a->bgFlags))
                    {
                        AgeStep_(a);
                        AgeStep_(b);
                    }
                    else
                        a->bgAge = b->bgAge = 0;
                }
            }
            continue;
        }
        const uint32_t lw = l->widthMbs, uw = u->widthMbs;
        // With cropFromUpper, the last column of the lower layer covers only one column of the
        // upper. For an upper width of 9 and a lower width of 5, limit is 4, and x = 4 has just
        // column 8 above it.
        const uint32_t limit = l->cropFromUpper ? lw - 1 : lw;
        for (uint32_t i = first; i <= last && i < l->mbCount; ++i)
        {
            const uint32_t x = i % lw, y = i / lw;
            ZelH264EncoderMbAnalysis* group[4];
            uint32_t count = 0;
            // The macroblocks from mbCountCropped on form rows that have only one upper row behind
            // them. Reading the usual second row there would go past the upper layer's picture.
            const ZelBool croppedRow = l->mbCountCropped < l->mbCount && i >= l->mbCountCropped;
            if (croppedRow)
            {
                if (x > limit)
                    continue;
                group[count++] = ZelH264EncoderMbAnalysisAt(u->mbAnalysis, (2 * y) * uw + 2 * x);
                // In the corner both shortages meet, and a single upper macroblock is left.
                if (!(i == l->mbCount - 1 && l->cropFromUpper))
                    group[count++] = ZelH264EncoderMbAnalysisAt(u->mbAnalysis, (2 * y) * uw + 2 * x + 1);
            }
            else if (x < limit)
            {
                // The usual case, a square of two by two. For an upper width of 9, lower x = 1 and
                // y = 1 give the upper macroblocks 20, 21, 29 and 30.
                for (uint32_t k = 0; k < 4; ++k)
                    group[count++] =
                        ZelH264EncoderMbAnalysisAt(u->mbAnalysis, (2 * y + k / 2) * uw + 2 * x + k % 2);
            }
            else if (l->cropFromUpper && x == limit)
            {
                group[count++] = ZelH264EncoderMbAnalysisAt(u->mbAnalysis, (2 * y) * uw + 2 * x);
                group[count++] = ZelH264EncoderMbAnalysisAt(u->mbAnalysis, (2 * y + 1) * uw + 2 * x);
            }
            else
                continue;
            ZelH264EncoderMbAnalysis* b = ZelH264EncoderMbAnalysisAt(l->mbAnalysis, i);
            // Each path that gets here put at least one macroblock into the group, so group[0] can
            // be used below without a test.
            ZelBool all = ZEL_TRUE;
            for (uint32_t k = 0; k < count; ++k)
                all = all && IsBg_(group[k]->bgFlags);
            if (all)
            {
                b->bgFlags = group[0]->bgFlags;
                if (ageing)
                {
                    for (uint32_t k = 0; k < count; ++k)
                        AgeStep_(group[k]);
                    AgeStep_(b);
                }
            }
            else
            {
                // One moving macroblock takes the whole group out of the background, in the upper
                // layer too, so that both layers agree on the same area. This write upwards is why
                // the bands of the carry must not share rows.
                for (uint32_t k = 0; k < count; ++k)
                    group[k]->bgFlags = uint8_t(group[k]->bgFlags & ~7u);
                b->bgFlags = group[0]->bgFlags;
                if (ageing)
                {
                    for (uint32_t k = 0; k < count; ++k)
                        group[k]->bgAge = 0;
                    b->bgAge = 0;
                }
            }
        }
    }
}

/* ---- band work ---- */

static ZelBool NotIdr_(const ZelH264Encoder* e)
{
    return e->sqLyr[0]->idrFlag == 0;
}

static ZelBool SyntheticLow_(const ZelH264Encoder* e, const ZelH264EncoderConfigContentBody* c)
{
    return c->synthetic && e->afr->highFrameRate == 0;
}

static ZelVideoFilterOutput Output_(const ZelPaddedImage* p)
{
    // The fields are set by position, so the order has to match the structure's. Both chroma
    // planes share one stride.
    return ZelVideoFilterOutput{p->luma, p->u, p->v, p->lumaStride, p->chromaStride};
}

static ZelVideoFilterPlanes Planes_(const ZelPaddedImage* p)
{
    return ZelVideoFilterPlanes{p->luma, p->u, p->v, p->lumaStride, p->chromaStride};
}

static void Phase0_(ZelH264EncoderThreadData* t, ZelH264Encoder* e, const ZelH264EncoderConfigContentBody* c)
{
    ZelH264EncoderSqLyr* top = e->sqLyr[e->numSqLyrs - 1];
    const uint32_t n = e->numSqLyrs - 1;
    const ZelVideoFrame* f = t->frame;
    // Phase 0 reads the caller's frame rather than one of the encoder's own pictures; the pitch of
    // plane 1 is used for both chroma planes.
    const ZelVideoFilterPlanes input = {
        ZelVideoFrameGetPlaneData(f, 0), ZelVideoFrameGetPlaneData(f, 1), ZelVideoFrameGetPlaneData(f, 2),
        int32_t(ZelVideoFrameGetPlanePitch(f, 0)), int32_t(ZelVideoFrameGetPlanePitch(f, 1))};
    const ZelVideoFilterPlanes previous = Planes_(&e->origPicture[t->prevPicture]);
    const ZelVideoFilterOutput current = Output_(&e->origPicture[t->curPicture]);
    const ZelVideoFilterOutput filtered = Output_(&e->filteredPicture);
    const ZelBool detectionOnly =
        e->gd->lowFrameRateTopLayer && c->efficientEnhancementLayerEncoding == 1 && top->temporalId == 3;
    // The filter sees the paMb records through its own type, so the two structures must keep the
    // same layout. The background count and the largest difference stay with the thread here, so
    // that bands do not write to a shared sum.
    t->backgroundCount = ZelVideoTemporalFilterAnalyzeBand(
        reinterpret_cast<ZelVideoPreAnalysisMb*>(e->paMb), &c->temporalFilter, &c->dynamicRange, &input,
        &previous, &filtered, t->workRow, &current, t->firstMb[n], t->lastMb[n], top->widthMbs, 4,
        e->origPictureValid[t->prevPicture], top->rc->spatialFilterLevel, detectionOnly, &t->maxAsd,
        e->temporalFilterOn);
}

static void Phase1_(ZelH264EncoderThreadData* t, ZelH264Encoder* e, const ZelH264EncoderConfigContentBody* c)
{
    const ZelH264EncoderSqLyr* top = e->sqLyr[e->numSqLyrs - 1];
    const uint32_t n = e->numSqLyrs - 1, w = top->widthMbs, h = top->heightMbs;
    const uint16_t* threshold = ZelTemporalFilterGetBackgroundDetectionLumaBlockThreshold(&c->temporalFilter);
    // Without a configured threshold, 0 is used, and then no activity counts as below it.
    const uint32_t cth = threshold != NULL ? *threshold : 0;
    // Without preprocessing the limit is 0, so a single calm frame of position 0 is enough for the
    // background if the neighbours agree.
    const uint32_t p = top->temporalPosition, limit = c->preprocess ? 6 : 0;
    const ZelBool state = !SyntheticLow_(e, c);
    /* The state machine reaches the layers only after the fifth TL0 frame. */
    const bool settled = top->tl0FrameCount > 5;
    uint8_t* const paMb = e->paMb;
    const auto step = [&](uint32_t i, Position_ a) __attribute__((always_inline))
    {
        const uint32_t m = ActivityCount_(paMb, i, w, a.above, a.below, a.left, a.right, cth);
        ZelH264EncoderPaMb* mb = ZelH264EncoderPaMbAt(paMb, i);
        if (p == 0)
            mb->flags |= 8;
        // This takes the flags from before the update. They stay in the map while the stream is
        // young, and are replaced by the updated ones below once it has settled.
        mb->mapFlags = mb->flags & 0x0F;
        if (state)
            UpdateMbState_(paMb, m, p, i, cth, limit);
        if (settled)
            mb->mapFlags = mb->flags & 0x0F;
    };
    // The step reads the neighbours' activity but writes only its own record and leaves activity
    // alone, so the bands can run side by side.
    WalkRows_(t->firstMb[n], t->lastMb[n], w, h, step);
}

static void Phase2_(ZelH264EncoderThreadData* t, ZelH264Encoder* e, const ZelH264EncoderConfigContentBody* c)
{
    ZelH264EncoderSqLyr* top = e->sqLyr[e->numSqLyrs - 1];
    const uint32_t n = e->numSqLyrs - 1, w = top->widthMbs, h = top->heightMbs;
    // An IDR frame skips the map, but the filtering below still has to run, since the layers may
    // code the filtered luma.
    if (NotIdr_(e))
    {
        const bool settled = top->tl0FrameCount > 5;
        uint8_t* const paMb = e->paMb;
        uint8_t* const records = top->mbAnalysis;
        const auto step = [&](uint32_t i, Position_ a) __attribute__((always_inline))
        {
            const uint32_t bg = BgCount_(paMb, i, w, a.above, a.below, a.left, a.right);
            ZelH264EncoderPaMb* mb = ZelH264EncoderPaMbAt(paMb, i);
            // An inner macroblock needs six of its eight neighbours as background. In a corner, 4
            // are given, so two of the three real ones are enough.
            if (settled && bg < 6)
                mb->mapFlags &= 0xFE;
            ZelH264EncoderMbAnalysisAt(records, i)->bgFlags = mb->mapFlags;
            // The count goes into the high four bits, where its largest value, 8, just fits. It is
            // added after the copy to bgFlags, so the layers' map holds the flags alone, and later
            // readers of mapFlags have to mask it off.
            mb->mapFlags = uint8_t(mb->mapFlags | (bg << 4));
        };
        WalkRows_(t->firstMb[n], t->lastMb[n], w, h, step);
    }
    const ZelVideoFilterPlanes previous = Planes_(&e->origPicture[t->prevPicture]);
    const ZelVideoFilterOutput current = Output_(&e->origPicture[t->curPicture]);
    const ZelVideoFilterOutput filtered = Output_(&e->filteredPicture);
    const int32_t level = top->rc->spatialFilterLevel;
    ZelVideoTemporalFilterApplyBand(reinterpret_cast<ZelVideoPreAnalysisMb*>(e->paMb), &c->temporalFilter,
                                    &c->dynamicRange, &current, &previous, &filtered, t->workRow,
                                    t->firstMb[n], t->lastMb[n], w, h, 4, e->origPictureValid[t->prevPicture],
                                    level, e->temporalFilterOn);
}

/* Background in the top layer's map; outside the band the value from before smoothing, so that the
   result does not depend on how far the neighbouring band has got. */
static ZelBool SmoothBg_(ZelH264Encoder* e, const ZelH264EncoderSqLyr* top, uint32_t k, uint32_t first,
                         uint32_t last)
{
    const uint8_t flags = k >= first && k <= last
                              ? ZelH264EncoderMbAnalysisAt(top->mbAnalysis, k)->bgFlags
                              : uint8_t(ZelH264EncoderPaMbAt(e->paMb, k)->mapFlags & 0x0F);
    return IsBg_(flags);
}

static void Smooth_(ZelH264EncoderThreadData* t, ZelH264Encoder* e, const ZelH264EncoderConfigContentBody* c)
{
    const ZelH264EncoderSqLyr* top = e->sqLyr[e->numSqLyrs - 1];
    const uint32_t n = e->numSqLyrs - 1, w = top->widthMbs, h = top->heightMbs;
    const uint32_t first = t->firstMb[n], last = t->lastMb[n];
    const ZelBool synthetic = SyntheticLow_(e, c);
    const auto step = [&](uint32_t i, Position_ a) __attribute__((always_inline))
    {
        ZelH264EncoderMbAnalysis* mb = ZelH264EncoderMbAnalysisAt(top->mbAnalysis, i);
        const auto bg = [&](ZelBool exists, uint32_t k)
        { return exists && SmoothBg_(e, top, k, first, last); };
        const auto missingOrBg = [&](ZelBool exists, uint32_t k)
        { return !exists || SmoothBg_(e, top, k, first, last); };
        if (IsBg_(mb->bgFlags))
        {
            // A background macroblock goes if both neighbours above and below, or both left and
            // right, exist and are moving. At the picture's edge the pair across that edge is
            // incomplete and cannot remove it.
            if ((a.above && a.below && !bg(a.above, i - w) && !bg(a.below, i + w)) ||
                (a.left && a.right && !bg(a.left, i - 1) && !bg(a.right, i + 1)))
                mb->bgFlags &= uint8_t(~7u);
        }
        else if (missingOrBg(a.above, i - w) && missingOrBg(a.below, i + w) && missingOrBg(a.left, i - 1) &&
                 missingOrBg(a.right, i + 1))
            mb->bgFlags |= 7;
        // Comes last so that it overrides the smoothing: synthetic content without any activity is
        // background whatever surrounds it.
        if (synthetic && ZelH264EncoderPaMbAt(e->paMb, i)->activity == 0)
            mb->bgFlags |= 7;
    };
    WalkRows_(first, last, w, h, step);
}

static void Downscale_(ZelH264EncoderThreadData* t, ZelH264Encoder* e)
{
    ZelBool firstPair = ZEL_TRUE;
    // Goes from the top down, because the picture made for one layer is the source for the next.
    for (uint32_t n = e->numSqLyrs - 1; n > 0; --n)
    {
        ZelH264EncoderSqLyr* u = e->sqLyr[n];
        ZelH264EncoderSqLyr* l = e->sqLyr[n - 1];
        if (u->spatialMode != ZEL_SPATIAL_MODE_ONE_TO_TWO || u->inputPic == NULL || l->inputPic == NULL)
            continue;
        const ZelPaddedImage* s = u->inputPic;
        const ZelPaddedImage* d = l->inputPic;
        // The rows are counted in chroma rows of the lower layer. With f = 8, chroma is read from
        // row 16 and written to row 8, and luma is read from row 32 and written to row 16.
        const uint32_t r = t->bandRows[n - 1], f = t->bandFirstRow[n - 1];
        // Only for the first reduction do the flags report neighbouring bands. After that the
        // source is itself being written in this phase by all threads, so another band's rows may
        // not be there yet.
        const ZelBool above = firstPair && t->isNotFirst, below = firstPair && t->isNotLast;
        ZelLpfResizeBlk4To1_(s->luma + ptrdiff_t(4 * f) * s->lumaStride, s->lumaStride,
                             d->luma + ptrdiff_t(2 * f) * d->lumaStride, d->lumaStride, l->pixelWidth, 2 * r,
                             above, below);
        ZelLpfResizeBlk4To1_(s->u + ptrdiff_t(2 * f) * s->chromaStride, s->chromaStride,
                             d->u + ptrdiff_t(f) * d->chromaStride, d->chromaStride, l->pixelWidth / 2, r,
                             above, below);
        ZelLpfResizeBlk4To1_(s->v + ptrdiff_t(2 * f) * s->chromaStride, s->chromaStride,
                             d->v + ptrdiff_t(f) * d->chromaStride, d->chromaStride, l->pixelWidth / 2, r,
                             above, below);
        firstPair = ZEL_FALSE;
        if (l->sps != NULL)
        {
            // The crop offsets count pairs of luma samples in 4:2:0, the same unit the extension
            // functions take for columns and rows.
            const uint32_t c1 = l->sps->frame_crop_left_offset + l->sps->frame_crop_right_offset;
            if (c1 != 0 && l->pixelWidth != 0)
                ZelH264EncoderExtendRight_(d->luma + ptrdiff_t(2 * f) * d->lumaStride + l->pixelWidth,
                                           d->u + ptrdiff_t(f) * d->chromaStride + l->pixelWidth / 2,
                                           d->v + ptrdiff_t(f) * d->chromaStride + l->pixelWidth / 2,
                                           d->lumaStride, d->chromaStride, d->chromaStride, c1, 2 * r);
            const uint32_t c2 = l->sps->frame_crop_top_offset + l->sps->frame_crop_bottom_offset;
            // Only the last band owns the rows that are repeated downwards. The right edge is
            // extended first, so the copied row of alignedWidth samples already has its extension.
            if (c2 != 0 && !t->isNotLast && l->pixelHeight != 0)
                ZelH264EncoderExtendBottom_(d->luma + ptrdiff_t(l->pixelHeight) * d->lumaStride,
                                            d->u + ptrdiff_t(l->pixelHeight / 2) * d->chromaStride,
                                            d->v + ptrdiff_t(l->pixelHeight / 2) * d->chromaStride,
                                            d->lumaStride, d->chromaStride, d->chromaStride, c2, l->alignedWidth);
        }
    }
}

/* The carry's bands: whole base rows, doubled at every 2:1 step up. A thread then touches the same
   rows of a layer as the lower and as the upper layer of a pair, and no row of another thread's,
   which the bands of the other phases, split by macroblock count per layer, do not promise. */
static void CarryBands_(const ZelH264EncoderThreadData* t, const ZelH264Encoder* e, uint32_t* firstMb,
                        uint32_t* lastMb)
{
    // With 3 threads and 17 base rows, the share is 5: thread 1 gets rows 5 to 9, which become 10
    // to 19 at the next 2:1 step. The last thread has no fixed end and takes whatever remains, 10
    // to 16 in the base. With more threads than rows the share is 0 and the last thread does
    // everything.
    const uint32_t threads = e->numThreads == 0 ? 1 : e->numThreads, k = t->index;
    const uint32_t share = e->sqLyr[0]->heightMbs / threads;
    uint32_t firstRow = k * share, endRow = k + 1 == threads ? UINT32_MAX : (k + 1) * share;
    for (uint32_t n = 0; n < e->numSqLyrs; ++n)
    {
        const ZelH264EncoderSqLyr* l = e->sqLyr[n];
        if (n > 0 && l->spatialMode == ZEL_SPATIAL_MODE_ONE_TO_TWO)
        {
            firstRow *= 2;
            // The marker for an open end must not be doubled, or it would turn into an ordinary
            // number just below it.
            endRow = endRow == UINT32_MAX ? endRow : 2 * endRow;
        }
        const uint32_t end = std::min(endRow, uint32_t(l->heightMbs));
        firstMb[n] = std::min(firstRow, end) * l->widthMbs;
        /* An empty band has its last before its first. */
        lastMb[n] = end * l->widthMbs - 1;
        // For an end of 0 the subtraction above has wrapped to the largest value; the pair 1 and 0
        // replaces it, so that a loop from first to last does nothing.
        if (end * l->widthMbs == firstMb[n])
        {
            firstMb[n] = 1;
            lastMb[n] = 0;
        }
    }
}

static void Phase4_(ZelH264EncoderThreadData* t, ZelH264Encoder* e)
{
    const uint32_t n = e->numSqLyrs - 1;
    ZelH264EncoderSqLyr* top = e->sqLyr[n];
    uint32_t carryFirst[ZEL_H264ENC_MAX_SQ_LAYERS], carryLast[ZEL_H264ENC_MAX_SQ_LAYERS];
    CarryBands_(t, e, carryFirst, carryLast);
    // The carry uses its own bands, the rest of the phase those of the thread. Base flags read
    // here could therefore still be in another thread's hands, which is why the marks for the
    // search wait for phase 5.
    ZelH264EncoderPaCarryBackgroundDown_(top, n, carryFirst, carryLast);
    ZelH264EncoderSqLyr* base = e->sqLyr[0];
    if (base->frameType == 3)
        return;
    const ZelPaddedImage* ref = base->refManager->listSize[0] != 0 ? base->refManager->list[0][0] : NULL;
    const ZelPaddedImage* in = base->inputPic;
    /* The band, the pictures and the kernel in locals, and the position stepped: through the kernel's
       call, every macroblock would reload them. */
    const uint32_t first = t->firstMb[0], last = t->lastMb[0], w = base->widthMbs;
    uint8_t* const records = base->mbAnalysis;
    uint32_t sum = 0;
    if (ref != NULL && in != NULL && first <= last)
    {
        ZelSadBlockKernel* const sad = ZelSad16x16_;
        const uint8_t* const src = in->luma;
        const uint8_t* const at = ref->luma;
        const int32_t srcStride = in->lumaStride, refStride = ref->lumaStride;
        uint32_t x = first % w, y = first / w;
        for (uint32_t i = first; i <= last; ++i)
        {
            ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(records, i);
            const uint8_t* const s = src + ptrdiff_t(16 * y) * srcStride + 16 * x;
            const uint8_t* const r = at + ptrdiff_t(16 * y) * refStride + 16 * x;
            /* Both pictures stream from memory, sixteen lines a macroblock: each macroblock asks for a
               quarter of the rows two lines ahead, so that every line is asked for before it is read. */
            for (uint32_t k = 4 * (x & 3); k < 4 * (x & 3) + 4; ++k)
            {
                // For x = 5 these are rows 4 to 7. Four macroblocks span 64 bytes and together ask
                // for all sixteen rows. A prefetch past the end of a row or picture does not
                // fault.
                __builtin_prefetch(s + ptrdiff_t(k) * srcStride + 128);
                __builtin_prefetch(r + ptrdiff_t(k) * refStride + 128);
            }
            a->zeroSad = sad(s, srcStride, r, refStride);
            sum += a->zeroSad;
            if (++x == w)
                x = 0, ++y;
        }
    }
    // With a single layer there was no pair to carry, so the ages have not been stepped yet. With
    // several, the carry has done it, and doing it here again would count the frame twice.
    if (top->temporalPosition == 0 && base->upperLyr == NULL)
        for (uint32_t i = first; i <= last; ++i)
        {
            ZelH264EncoderMbAnalysis* a = ZelH264EncoderMbAnalysisAt(records, i);
            if (IsBg_(a->bgFlags))
                AgeStep_(a);
            else
                a->bgAge = 0;
        }
    /* Without the hierarchical search the frame's SAD is that of the zero vector. */
    t->sadSum = sum;
}

/* ---- hierarchical pre-search ---- */

ZelBool ZelH264EncoderPaHierarchical_(const ZelH264EncoderSqLyr* base)
{
    // A missing temporal layer or motion configuration means no hierarchical search.
    const ZelVideoEncoderTemporalLayerConfigContentBody* tl =
        ZelVideoEncoderTemporalLayerConfigView(base->temporalConfig);
    const ZelVideoMeConfigContentBody* me = tl != NULL ? ZelVideoMeConfigView(&tl->MeConfig) : NULL;
    return me != NULL && me->method == ZEL_ME_METHOD_HIERARCHICAL;
}

/* The picture the base layer's macroblocks search first; its companion is what the pre-search reads. */
static ZelPaddedImage* HmeReference_(const ZelH264EncoderSqLyr* base)
{
    const ZelH264Dpb* dpb = base->refManager;
    return dpb != NULL && dpb->listSize[0] != 0 ? dpb->list[0][0] : NULL;
}

static ZelBool HmeReady_(const ZelH264EncoderSqLyr* base)
{
    return base->hmeBuilt && base->quarterPic != NULL && base->inputPic != NULL && base->refManager != NULL;
}

void ZelH264EncoderPaQuarterBand_(ZelH264EncoderThreadData* t)
{
    ZelH264EncoderSqLyr* base = t->encoder->sqLyr[0];
    if (!HmeReady_(base) || t->quarterBandRows == 0)
        return;
    // The band is measured in rows of the quarter picture, and one such row is made from four rows
    // of the source. The base layer's input has to be finished by then, so this has to follow the
    // downscaling.
    const uint32_t first = t->quarterBandFirstRow, rows = t->quarterBandRows, width = base->quarterPic->width;
    const auto reduce = [&](const ZelPaddedImage* from, ZelPaddedImage* to)
    {
        ZelResizeBlk16To1_(from->luma + ptrdiff_t(4 * first) * from->lumaStride, from->lumaStride,
                           to->luma + ptrdiff_t(first) * to->lumaStride, to->lumaStride, width, rows);
    };
    reduce(base->inputPic, base->quarterPic);
    const ZelH264Dpb* dpb = base->refManager;
    for (uint32_t i = 0; i < dpb->listSize[0]; ++i)
    {
        const ZelPaddedImage* ref = dpb->list[0][i];
        ZelPaddedImage* quarter = ref != NULL ? ref->next : NULL;
        /* A companion made from an earlier picture of the same buffer is stale: the mark says which
           companions still show their picture. */
        if (quarter == NULL || ref->chainByte != 0 || quarter->width != width)
            continue;
        reduce(ref, quarter);
        const uint32_t margin = quarter->lumaPadding < 32 ? quarter->lumaPadding : 32;
        // Each band pads its own rows, and only the first and last bands are told to pad at the
        // top and bottom. The margin is limited to what the picture has, and to 32.
        ZelPaddedImagePadBand(quarter->luma + ptrdiff_t(first) * quarter->lumaStride, quarter->lumaStride,
                              width, rows, !t->isNotFirst, !t->isNotLast, margin);
    }
}

// May run only when all threads have finished their quarter bands: a mark set earlier would make a
// slower thread skip its part of the companion.
void ZelH264EncoderPaMarkQuartersCurrent_(ZelH264Encoder* e)
{
    const ZelH264EncoderSqLyr* base = e->sqLyr[0];
    if (!HmeReady_(base))
        return;
    const ZelH264Dpb* dpb = base->refManager;
    for (uint32_t i = 0; i < dpb->listSize[0]; ++i)
        if (dpb->list[0][i] != NULL && dpb->list[0][i]->next != NULL)
            ZelPaddedImageSetChainByte(dpb->list[0][i], 1);
}

/* Phase 5: the band's background marks. */
static void HmeBackgroundMarks_(ZelH264EncoderThreadData* t, ZelH264EncoderSqLyr* base)
{
    /* In locals: a byte store would make every mark reload them. */
    const uint32_t last = t->lastMb[0], count = base->hme.count;
    uint8_t* const marks = base->hme.bgMarks;
    uint8_t* const records = base->mbAnalysis;
    for (uint32_t i = t->firstMb[0]; i <= last && i < count; ++i)
        marks[i] = IsBg_(ZelH264EncoderMbAnalysisAt(records, i)->bgFlags) ? 1 : 0;
}

/* Phase 7 after the propagation: the vectors become the start candidates of the macroblock search, in
   quarter samples of the full picture. */
static void HmeCandidates_(ZelH264EncoderThreadData* t, ZelH264EncoderSqLyr* base)
{
    const ZelHme* hme = &base->hme;
    /* In locals, as in HmeBackgroundMarks_. */
    const uint32_t last = t->lastMb[0], count = hme->count;
    const uint8_t* const marks = hme->bgMarks;
    const uint32_t* const vectors = hme->vectors;
    ZelH264MbData* const coding = base->mbCoding;
    for (uint32_t i = t->firstMb[0]; i <= last && i < count; ++i)
    {
        ZelH264MbData* mb = &coding[i];
        // Clears the vectors of the previous use, so that a background macroblock starts from
        // zero.
        memset(mb->mv, 0, sizeof(mb->mv));
        if (marks[i])
        {
            mb->mb_type = 0;
            continue;
        }
        mb->mb_type = 3;
        const uint32_t v = vectors[i];
        // Each packed vector has x in the low and y in the high 16 bits, both signed. One sample
        // of the quarter picture is 4 in the full picture, or 16 quarter samples: 0xFFFE0003 holds
        // (3, -2) and becomes (48, -32).
        const ZelH264Mv given = {int16_t(16 * int16_t(v & 0xFFFF)), int16_t(16 * int16_t(v >> 16))};
        for (uint32_t q = 0; q < 4; ++q)
            mb->mv[4 * q] = given;
    }
}

static void HmePhase_(ZelH264EncoderThreadData* t, ZelH264Encoder* e, uint32_t phase)
{
    ZelH264EncoderSqLyr* base = e->sqLyr[0];
    if (!ZelH264EncoderPaHierarchical_(base) || !HmeReady_(base) || base->mbCoding == NULL)
        return;
    const ZelPaddedImage* ref = HmeReference_(base);
    const ZelPaddedImage* quarter = ref != NULL ? ref->next : NULL;
    ZelHme* hme = &base->hme;
    const uint32_t first = t->firstMb[0], last = t->lastMb[0];
    // The marks are made even when there is no reference to search, since they depend on the map
    // alone. The search itself also needs a quarter reference and a search range that is not zero.
    if (phase == 5)
        HmeBackgroundMarks_(t, base);
    else if (quarter != NULL && first <= last && (hme->srX != 0 || hme->srY != 0))
    {
        if (phase == 6)
            ZelHmeSearch(hme, base->quarterPic, quarter, first, last, ZelH264MeSkipThresholds);
        else
        {
            ZelHmePropagate(hme, base->quarterPic, quarter, first, last, ZEL_FALSE);
            // Follows the propagation directly, because that can still change the vectors of this
            // band.
            HmeCandidates_(t, base);
        }
    }
    // On each early return here and below, sadSum keeps the zero-vector sum that phase 4 stored.
    if (phase != 7 || ref == NULL || first > last || base->frameType == 3)
        return;
    /* The frame's SAD follows the vectors found, where the rate control or the new-block relief reads them. */
    const bool frameBased =
        base->rcMethod == ZEL_RC_METHOD_FRAME_BASED1 || base->rcMethod == ZEL_RC_METHOD_FRAME_BASED2;
    // The context is borrowed from the slice with the thread's own index, so a thread without such
    // a slice cannot take part.
    if ((!frameBased && !base->newBlockUseHmeBL) || base->sliceData == NULL || t->index >= base->numSlices)
        return;
    /* The thread's own slice of the base layer is idle until the layers are coded, which set its
       reference up afresh. */
    ZelH264MeContext* ctx = &base->sliceData[t->index].me;
    ctx->refPixels = ref->luma;
    ctx->refStride = ref->lumaStride;
    if (frameBased)
        t->sadSum = ZelH264PaCheckGivenVectors_(base, ctx, first, last);
    if (base->newBlockUseHmeBL)
    {
        /* The refinement reads the found marks, which only the check sets: without it they would
           be those of an earlier frame. */
        if (!frameBased)
            ZelH264PaCheckGivenVectors_(base, ctx, first, last);
        // Replaces the sum of the check, so that with both options on, the refined vectors decide
        // the frame's SAD.
        t->sadSum = ZelH264PaRefineVectors_(base, ctx, first, last);
    }
}

void ZelH264EncoderPaBandPhase_(ZelH264EncoderThreadData* t, uint32_t phase)
{
    ZelH264Encoder* e = t->encoder;
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(e->activeConfig);
    // An IDR frame runs only phase 0, the filtering of phase 2 and the downscaling of phase 3;
    // everything that compares with earlier frames or searches in them is left out.
    const ZelBool notIdr = NotIdr_(e);
    switch (phase)
    {
    case 0:
        Phase0_(t, e, c);
        break;
    case 1:
        if (notIdr)
            Phase1_(t, e, c);
        break;
    case 2:
        Phase2_(t, e, c);
        break;
    case 3:
        if (notIdr)
            Smooth_(t, e, c);
        Downscale_(t, e);
        break;
    case 4:
        if (notIdr)
            Phase4_(t, e);
        break;
    case 5:
    case 6:
    case 7:
        if (notIdr)
            HmePhase_(t, e, phase);
        break;
    default:
        break;
    }
}

/* ---- the schedule's steps around the band work ---- */

void ZelH264EncoderPaPrepare_(ZelH264Encoder* e)
{
    const ZelH264EncoderSqLyr* base = e->sqLyr[0];
    const uint32_t p = base->temporalPosition;
    // At positions 1 to 3 the current picture goes to the other buffer than at position 0 with the
    // same pingPong values; at position 3 the previous one changes as well.
    const uint32_t current = uint32_t(e->pingPong[1] ^ (p >= 1 && p <= 3 ? 1 : 0));
    const uint32_t previous = uint32_t(e->pingPong[0] ^ (p == 3 ? 1 : 0));
    ZelPaddedImageCopyPlanes(&e->inputPicture, &e->origPicture[current]);
    /* The spatially filtered luma is what the layers code; phase 2 writes it before anyone reads it. */
    if (e->sqLyr[e->numSqLyrs - 1]->rc->spatialFilterLevel != 0)
    {
        e->inputPicture.luma = e->filteredPicture.luma;
        e->inputPicture.lumaStride = e->filteredPicture.lumaStride;
    }
    // All threads need the same pair, and ZelH264EncoderPaFinish_ reads it back from thread 0.
    for (uint32_t k = 0; k < e->numThreads; ++k)
    {
        e->threadData[k].curPicture = current;
        e->threadData[k].prevPicture = previous;
    }
    // Runs over the whole base layer before the bands start, since a vector can lead into any
    // band. The last index is inclusive.
    if (base->idrFlag == 0 && (p == 0 || p == 2))
        ZelH264EncoderDetectUncoveredRegions_(base->mbAnalysis, base->widthMbs, base->heightMbs, 0,
                                              base->mbCount - 1);
}

int32_t ZelH264EncoderPaFinish_(ZelH264Encoder* e)
{
    ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigEdit(e->activeConfig);
    if (c == NULL)
        return ZEL_H264ENC_NO_MEMORY;
    const ZelH264EncoderSqLyr* base = e->sqLyr[0];
    const ZelH264EncoderSqLyr* top = e->sqLyr[e->numSqLyrs - 1];
    const uint32_t p = base->temporalPosition;
    // Taken from the thread data rather than computed again: a scene change below may flip
    // pingPong and reset the position. For the same reason p is read before it.
    const uint32_t current = e->threadData[0].curPicture, previous = e->threadData[0].prevPicture;
    const ZelVideoAdaptiveFrameRateConfigContentBody* afr =
        ZelVideoAdaptiveFrameRateConfigView(&c->adaptiveFrameRate);
    // Comes before the scene change, which looks at highFrameRate in the same afr state.
    if (c->synthetic && afr != NULL && afr->enable)
        ZelAfrUpdateFpsMode_(e->afr, e->paBackgroundCount, top->mbCount, e->paSadSum, base->mbCount,
                             e->frameInterval, e->frameRate, e->paMaxAsd);
    if (c->synthetic || c->temporalMode >= ZEL_TEMPORAL_MODE_2)
    {
        const int32_t result = ZelH264EncoderProcessSceneChange(e);
        if (result != 0)
            return result;
    }
    // Every fourth frame after an IDR, at 4, 8, 12 and so on, the threshold is renewed. It is
    // stored in the configuration, where phase 1 of the next frames reads it.
    if (top->framesSinceIdr != 0 && top->framesSinceIdr % 4 == 0)
    {
        const ZelH264EncoderSqLyr* counted = e->sqLyr[e->numDependencyLayers - 1];
        const uint32_t threshold =
            ZelH264EncoderPaBackgroundThreshold_(e->paMb, e->paHistogram, 20, counted->mbCount);
        ZelTemporalFilterSetBackgroundDetectionLumaBlockThreshold(&c->temporalFilter, uint16_t(threshold));
    }
    const uint8_t* on = ZelTemporalFilterGetOn(&c->temporalFilter);
    const uint16_t* sad = ZelTemporalFilterGetSadAllowedForBackgroundY(&c->temporalFilter);
    // With neither the filter nor a background SAD in use, both stored pictures are declared
    // invalid, so the next frame does not compare with them. Otherwise even positions mark the
    // pair valid, and odd ones leave the marks alone.
    if (!((on != NULL && *on && e->temporalFilterOn) || (sad != NULL && *sad != 0)))
        e->origPictureValid[0] = e->origPictureValid[1] = 0;
    else if (p % 2 == 0)
        e->origPictureValid[current] = e->origPictureValid[previous] = 1;
    return 0;
}

/* ---- scene change ---- */

int32_t ZelH264EncoderProcessSceneChange(ZelH264Encoder* e)
{
    // Below 2 the result is only noted in the layers. From 2 on, a frame at another position can
    // be turned into one of position 0, so that later frames refer to the new scene rather than
    // the old one.
    const ZelH264EncoderConfigContentBody* c = ZelH264EncoderConfigView(e->activeConfig);
    const uint32_t d = e->numDependencyLayers;
    ZelH264EncoderSqLyr* base = e->sqLyr[0];
    const uint32_t s = ZelVideoSceneChangeDetection(e->paBackgroundCount, e->sqLyr[d - 1]->mbCount,
                                                    e->paSadSum, base->mbCount, SyntheticLow_(e, c));
    if (s < 2)
    {
        for (uint32_t n = 0; n < d; ++n)
            e->sqLyr[n]->sceneChangeState = uint8_t(s);
        return 0;
    }
    const uint32_t p = base->temporalPosition;
    // A frame of type 3 is not converted, nor is one within the first five frames of position 0
    // since the count last restarted.
    if (p != 0 && base->frameType != 3 && base->tl0FrameCount > 5)
    {
        ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelH264EncoderStsLogCategory(), "Convert TL%u to TL0 frame", p);
        // Keeps the picture in its buffer. If pingPong[1] was 0, position 1 had chosen buffer 1;
        // after the flip, position 0 chooses buffer 1 by the same formula in
        // ZelH264EncoderPaPrepare_.
        e->pingPong[0] ^= 1;
        e->pingPong[1] ^= 1;
        for (uint32_t n = 0; n < d; ++n)
        {
            ZelH264EncoderSqLyr* l = e->sqLyr[n];
            ZelH264Dpb* dpb = l->refManager;
            dpb->cycleCounter = 4;
            l->tl0DepRepIdx = uint8_t(l->tl0DepRepIdx + 1);
            l->frameType = 1;
            /* A picture of position 2 is held as a reference; let the manager hand it out again. */
            if (l->picture != NULL && l->picture->cyclePosition == 2)
                l->picture->inUse = 0;
            /* Requested as a layer's TL0 picture is, mode "4" unmarking included. */
            ZelPaddedImage* picture = ZelH264DpbGetEncodePicture(
                dpb, c->temporalMode, &l->refSyntax, &l->refBaseSyntax, l->frameNum, ZEL_TRUE, 1, c->allRef,
                l->qualityId != 0, ZEL_TRUE, c->activeCodecVersion > 4 || c->temporalMode == ZEL_TEMPORAL_MODE_4);
            // Layers already handled in this loop stay converted when a later one finds no
            // picture; the caller passes the error on.
            if (picture == NULL)
                return ZEL_H264ENC_MISSING_REFERENCE;
            picture->inUse = 1;
            l->picture = l->curPic = picture;
            l->temporalPosition = 0;
            l->nalRefIdc = 2;
            l->temporalId = 0;
            if (c->decodingLoopMode == ZEL_DECODING_LOOP_NORMAL_WITH_MISMATCH_ON_NON_TL0)
                l->pps = &e->pps[2 * n];
            // Restarting the count blocks another conversion until more than five frames of
            // position 0 have passed, and makes phases 1 and 2 treat the new scene as not yet
            // settled.
            l->tl0FrameCount = 0;
            // A frame from position 3 gets its reference lists prepared anew for its new place,
            // with as many references as are available and allowed, but at least one.
            if (p == 3)
            {
                const uint32_t refs =
                    l->availableTl0Refs < l->numRefFrames ? l->availableTl0Refs : l->numRefFrames;
                ZelH264DpbPrepareLists(dpb, c->temporalMode, &l->refListMod, picture, l->frameNum, ZEL_FALSE,
                                       0, ZEL_FALSE, ZEL_FALSE, c->allRef, ZEL_FALSE, refs != 0 ? refs : 1);
            }
            // Only a result of 3 also changes the slice types; with 2 the frame keeps them and
            // changes just its place in the structure.
            if (s == 3)
                for (uint32_t k = 0; k < l->numSlices; ++k)
                    l->sliceData[k].header.slice_type = n == 0 ? 2 : 12;
        }
    }
    // The position is read again, so a frame converted above counts too. One that stayed at
    // another position leaves the layers' earlier state in place.
    if (base->temporalPosition == 0)
        for (uint32_t n = 0; n < d; ++n)
            e->sqLyr[n]->sceneChangeState = uint8_t(s);
    return 0;
}
