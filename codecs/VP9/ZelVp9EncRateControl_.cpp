/*
 * Chooses the q of each layer frame and learns from the bits it took. For each frame
 * ZelRCGetFrameQpForVp9 comes first and ZelVp9RcUpdate after coding, since the update files its
 * history under the temporal layer the first call stored. Method 0 uses a fixed q; methods 2 and 3
 * scale the last q of the same temporal layer by bits spent against budget and by complexity.
 * Method 2 moves its buffer level at every update, while method 3 queues bits and frames and
 * settles them at the next base temporal frame.
 */
#include "codecs/VP9/ZelVp9EncRateControl_.h"

#include "codecs/VP9/ZelVp9Encoder.h"

#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelLogCategoryCache.h"
#include "Zel/Video/Common/ZelVideoCodecCommon.h"
#include "codecs/h264enc/ZelGracefulDegradation.h"

#include <math.h>

static ZelLogCategoryCache gStsCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT(
    "ZelVp9EncoderSts", "Background detection, general rate control, and graceful degradation related log");

int ZelVp9EncoderStsLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gStsCategory_);
}

static const int32_t kUnsupportedMethod_ = 26;
// 1.0 in the 20-bit fixed point used for ratios and shares.
static const int64_t kQ20One_ = 1 << 20;

static int64_t Clamp_(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Multiplies by a Q20 fraction, rounding to nearest: 10000 by 629146 (0.6) gives 6000.
static int64_t RoundQ20_(int64_t a, int64_t b)
{
    return (a * b + (kQ20One_ >> 1)) >> 20;
}

ZelVp9RateControl* ZelVp9RateControlConstruct(ZelVp9RateControl* rc, int32_t method, int32_t numTl, int32_t q,
                                              int32_t spatialIndex)
{
    *rc = ZelVp9RateControl{};
    // The assignment above has cleared the whole record, so the links to the lower and higher
    // spatial layers must be set after construction.
    ZelRCConstruct(&rc->base, method, numTl, q, q, 0, 255, 75, 185, spatialIndex, 0);
    rc->floorQ = 0;
    rc->ceilingQ = 255;
    // 1 means settled: no change of the temporal shares is requested.
    rc->tl2Spread = 1;
    rc->keptSlot = 0xFF;
    return rc;
}

/* ---- frame quantiser ---- */

/* round(16384 * 2^(k / 6)) */
static int64_t QStep_(int64_t k)
{
    return llround(16384.0 * exp2(double(k) / 6.0));
}

// Selects a separate history for such base frames, so that one is compared with the previous one
// of its kind and not with an ordinary base frame.
static ZelBool SavedCase_(const ZelVp9RateControl* rc)
{
    return rc->frameTl == 0 && rc->lowRateScreen && rc->sceneLevel >= 2;
}

static void ZelRcSetFrameBudgets_(ZelVp9RateControl* rc, uint32_t numTl, uint32_t spatialIndex)
{
    ZelRCAllocateTemporalBits(&rc->base, int32_t(numTl), int32_t(spatialIndex), 0);
}

// Gives a key picture's starting q. An upper spatial layer builds on the q of the layer below,
// which must therefore be chosen first.
static int32_t KeyQ_(const ZelVp9RateControl* rc, uint32_t spatialIndex, int64_t f)
{
    if (rc->base.method != 3)
        return 130;
    if (spatialIndex > 0 && rc->lower != NULL)
        return rc->lower->base.qp + 10;
    static const int64_t kBelow[7][3] = {{10000, 10000, 20000},   {25000, 50000, 100000},  {50000, 100000, 200000},
                                         {75000, 150000, 300000}, {100000, 200000, 400000}, {150000, 300000, 600000},
                                         {200000, 400000, 800000}};
    static const int32_t kQ[7] = {180, 160, 150, 140, 130, 120, 110};
    const uint32_t n = (rc->miCount + 2) / 4;
    const int column = n <= 400 ? 0 : n <= 1200 ? 1 : 2;
    // The room left up to twice the buffer size; less room gives a coarser q. With bufferSize
    // 100000, f 80000 and the middle column, 120000 is first below 150000, so q is 140.
    const int64_t a = 2 * int64_t(rc->base.bufferSize) - f;
    for (int row = 0; row < 7; ++row)
        if (a < kBelow[row][column])
            return kQ[row];
    return 100;
}

// Writes qp, unclippedQp and, for a predicted picture, the budget. The first frame and key
// pictures return early, before complexity and budget are touched.
static int32_t ZelVp9RcFrameQpModel_(ZelVp9RateControl* rc, uint32_t numTl, const ZelGdState* gd, uint32_t spatialIndex)
{
    ZelRateControl* b = &rc->base;
    const int32_t t = rc->frameTl;
    const ZelBool saved = SavedCase_(rc);
    const int64_t d = saved ? b->savedBaseQp : b->lastQp[t];
    const int64_t e = 15 * int64_t(b->bufferSize) / 8;

    if (b->method == 3 && t == 0)
    {
        if (b->pendingFrames != 0)
        {
            int64_t level = int64_t(b->bufferFullness) + b->pendingBits;
            // Drains what the target rate allowed over the queued frames: 500000 bps, 4 frames of
            // 33333333 ns give 66666 bits. Stopping at 0 means unused rate is not saved up.
            level -= int64_t(b->targetRate) * b->pendingFrames * b->frameInterval / 1000000000;
            b->bufferFullness = int32_t(level < 0 ? 0 : level);
            b->pendingFrames = b->pendingBits = 0;
        }
        ZelVp9RateControl* h = rc->higher;
        // When the higher layer skipped frames and this buffer is above 15/8 of its size, half the
        // bits those frames would have had pay off this level. They are charged to the higher
        // layer's queue, and clearing its skip count keeps them from being used twice.
        if (h != NULL && h->base.pendingSkippedFrames > 0 && b->bufferFullness > e)
        {
            const int64_t half = (int64_t(h->base.targetRate) * h->base.pendingSkippedFrames *
                                  h->base.frameInterval / 1000000000) /
                                 2;
            h->base.pendingSkippedFrames = 0;
            const int64_t moved = half < b->bufferFullness ? half : b->bufferFullness;
            b->bufferFullness -= int32_t(moved);
            h->base.pendingBits += int32_t(moved);
        }
    }
    int64_t f = 0;
    if (b->method == 3)
    {
        f = b->bufferFullness;
        if (f > b->bufferSize)
        {
            const int64_t x = f - b->bufferSize;
            // Splits the excess over the temporal layers: 10000 bits over give cuts of up to 6000,
            // 2000 and 1000.
            rc->excessShare[0] = 6 * x / 10;
            rc->excessShare[1] = 2 * x / 10;
            rc->excessShare[2] = (f - 2 * x / 10 - 6 * x / 10 - b->bufferSize) / 2;
        }
        else
            rc->excessShare[0] = rc->excessShare[1] = rc->excessShare[2] = 0;
    }

    // Tested before the key picture case, so a first key picture takes qpInit.
    if (b->frameCount == 0)
    {
        b->qp = b->unclippedQp = b->qpInit;
        return 0;
    }
    if (rc->keyPicture)
    {
        const int64_t q = KeyQ_(rc, spatialIndex, f);
        b->qp = b->unclippedQp = int32_t(Clamp_(d + 10 > q ? d + 10 : q, 0, rc->ceilingQ));
        return 0;
    }

    const uint32_t avgSad = rc->sadBlocks != 0 ? rc->sadSum / rc->sadBlocks : 0;
    // The floor of 10 keeps later complexity ratios away from zero.
    b->complexity = avgSad > 10 ? avgSad : 10;
    int64_t c = kQ20One_;
    if (b->frameCount >= 5)
    {
        const int64_t r = saved ? b->savedBaseComplexity : b->lastComplexity[t];
        c = r > 0 ? (int64_t(b->complexity) << 20) / r : kQ20One_;
    }
    // Limits the complexity ratio to 0.7 to 3.3; with lowRateScreen the upper limit is lifted.
    c = c < 734003 ? 734003 : (!rc->lowRateScreen && c > 3460300 ? 3460300 : c);

    const ZelBool degraded = gd != NULL && gd->temporalLevel != 0;
    if (degraded)
        rc->tl2Spread = 4;
    // A spread requested by an earlier frame is acted on here, at a base frame, so the shares do
    // not change midway between two base frames.
    if (t == 0 && rc->tl2Spread != 1)
    {
        if (b->atba)
        {
            /* the shared allocation steps the shares by the spread and settles it */
            b->atbaState = rc->tl2Spread;
            ZelRCAdjustBitAllocation(b, int32_t(numTl), int32_t(spatialIndex), 0);
            rc->tl2Spread = b->atbaState;
        }
        else if (ZelRCWeightsChanged_(b))
            ZelRcSetFrameBudgets_(rc, numTl, spatialIndex);
    }
    else if (t != 0 && !b->atba && ZelRCWeightsChanged_(b))
        ZelRcSetFrameBudgets_(rc, numTl, spatialIndex);

    int64_t budget = b->targetBits[t];
    if (t == 0 && b->halveBaseTarget == 1)
        budget /= 2;
    if (b->method != 3)
    {
        const int64_t a = RoundQ20_(budget, 629146);
        // Corrects the budget by the buffer level, by at most 60%: a budget of 10000 at level 8000
        // becomes 4000, and at level -2000 becomes 12000.
        budget -= Clamp_(b->bufferFullness, -a, a);
    }
    else if (f > b->bufferSize)
    {
        int64_t cut = RoundQ20_(budget, 629146);
        cut = rc->excessShare[t] < cut ? rc->excessShare[t] : cut;
        // The cut is the smallest of the layer's share of the excess, 60% of the budget and 10000
        // bits.
        budget -= cut < 10000 ? cut : 10000;
    }
    // The budget is a divisor below.
    if (budget <= 0)
        budget = 1;
    b->currentTargetB = int32_t(budget);

    const int64_t u = saved ? b->savedBaseBits : b->lastBits[t];
    int64_t rho = (u << 20) / budget;
    // Bits spent over budget, held to 0.3 to 3.0, or 0.2 to 5.0 when degraded or with
    // lowRateScreen, so one odd frame cannot throw q too far.
    rho = degraded || rc->lowRateScreen ? Clamp_(rho, 209715, 5242880) : Clamp_(rho, 314573, 3145728);

    // Maps q to a step index at about five q units per index: 100 gives 20.
    const int64_t k = Clamp_(((d + 3) * 3276) >> 14, 0, 51);
    const int64_t m = RoundQ20_(ZelRCSqrtQ20_(rho), c);
    // 30 q units per doubling of the step. At ratio 1 and index 0 the logarithm is 18, and 30 x 18
    // = 540 is the offset removed below. Index 20 thus returns to about 100.
    const int64_t x = 30 * ZelRCLog2Q20((m * QStep_(k) * 16 + (kQ20One_ >> 1)) >> 20) - b->qpResidue[t];
    int64_t i = (x + kQ20One_ - 1) >> 20;
    // Keeps what rounding up added and takes it off this layer's next result, so that rounding
    // does not push q upwards over time.
    b->qpResidue[t] = (i << 20) - x;
    i -= 540;

    if (b->method == 3)
    {
        const int64_t rise = t == 2 ? 10 : 15, fall = rise;
        i = Clamp_(i, d - fall, d + rise);
        static const int64_t kThreshold[3] = {135, 145, 150};
        if (b->complexity < 800)
        {
            // For low complexity, q may not rise from a high value while the buffer has room, nor
            // fall from a low value once the buffer is over a quarter full. At t = 0, d = 140 and
            // f below e, a result of 150 is held at 140.
            if (d >= kThreshold[t] && f < e)
                i = Clamp_(i, d - 15, d);
            else if (d < kThreshold[t] && f > b->bufferSize / 4)
                i = Clamp_(i, d, d + 15);
        }
        else if (f < e)
            i = Clamp_(i, d - 15, d);
        // Keeps higher temporal layers coarser than the base: with a base q of 120, 123 becomes
        // 133. This and the next step come after the limits, so they may exceed them.
        if (t > 0 && i <= b->lastQp[0] + 5)
            i += 10;
        if (f >= 2 * int64_t(b->bufferSize))
            i += 15;
    }
    else
    {
        const int64_t rise = t == 2 ? 30 : 50;
        const int64_t fall = t == 2 ? (d > 139 ? 15 : 10) : (d > 139 ? 25 : 10);
        // With lowRateScreen only the fall is limited, so q can jump as far as needed.
        i = rc->lowRateScreen ? (i < d - fall ? d - fall : i) : Clamp_(i, d - fall, d + rise);
        if (b->bufferFullness > b->bufferSize)
            i += 15;
        if (b->bufferFullness < b->bufferFloor)
            i -= 5;
    }
    b->unclippedQp = int32_t(Clamp_(i, rc->floorQ, rc->ceilingQ));
    int64_t q = Clamp_(i, b->qpMin, b->qpMax);
    // Applied after the clamp, so the base layer's q wins even over qpMax.
    if (t > 0 && q < b->lastQp[0])
        q = b->lastQp[0];
    b->qp = int32_t(q);
    if (b->frameCount >= 5 && t == 2)
    {
        const int64_t spread = q - b->lastQp[0];
        // Requests a change of shares for the next base frame when the top temporal layer drifts
        // from the base: base 120 and q 155 differ by 35, giving 3.
        rc->tl2Spread = spread > 30 ? 3 : spread < 10 ? 2 : 1;
    }
    return 0;
}

// Stores the temporal layer, capped at 2 because the histories hold three, and clears the q sum
// before the frame's blocks are coded. The chosen q is copied to the layer.
int32_t ZelRCGetFrameQpForVp9(ZelVp9RateControl* rc, ZelVp9EncoderSLyr* layer, uint32_t numTl,
                              const ZelGdState* gd, uint32_t spatialIndex, uint32_t tl)
{
    ZelRateControl* b = &rc->base;
    rc->frameTl = int32_t(tl < 3 ? tl : 2);
    b->mbQpSum = 0;
    const int64_t delta = rc->keyPicture ? 0 : rc->qpDelta;
    if (b->method != 0)
        ZelRcSetFrameBudgets_(rc, numTl, spatialIndex);
    ZEL_LOG(ZEL_LOGLEVEL_INFO, ZelVp9EncoderStsLogCategory(), "Current spatial layer (%d) rate = %d bps, for fps = %d",
            int(spatialIndex), int(b->targetRate), b->frameInterval > 0 ? int(1000000000 / b->frameInterval) : 0);
    switch (b->method)
    {
    case 0:
        b->qp = int32_t(Clamp_(layer->startQ + delta, rc->floorQ, rc->ceilingQ));
        break;
    case 2:
    case 3:
        ZelVp9RcFrameQpModel_(rc, numTl, gd, spatialIndex);
        break;
    default:
        layer->currentQ = b->qp;
        return kUnsupportedMethod_;
    }
    layer->currentQ = b->qp;
    return 0;
}

// Turns the coded frame into history for the next frame of its temporal layer, then moves the
// buffer level or queues the bits.
static void ZelVp9RcUpdateModel_(ZelVp9RateControl* rc, int64_t a, uint32_t statistic)
{
    ZelRateControl* b = &rc->base;
    const int32_t t = rc->frameTl;
    const ZelBool tl0Key = t == 0 && rc->keyPicture;
    if (!tl0Key)
    {
        const int64_t n = rc->miCount != 0 ? rc->miCount : 1;
        // The q the blocks really used, averaged and rounded, can differ from the frame's q.
        const int64_t mean = (int64_t(uint32_t(b->mbQpSum)) + n / 2) / n;
        b->lastQp[t] = int32_t(mean < rc->ceilingQ ? mean : rc->ceilingQ);
        if (statistic == 0 && a <= 5)
            a = 10;
        if (t == 2 && rc->tl2Spread != 1)
        {
            const int64_t all = int64_t(b->lastBits[0]) + b->lastBits[1] + b->lastBits[2] + a;
            const int64_t share = all > 0 ? (int64_t(b->lastBits[0]) << 20) / all : 0;
            // Drops the request when the base layer's real share of the bits is more than 0.15
            // away from its planned weight.
            if (share - b->weights[0] > 157286 || b->weights[0] - share > 157286)
                rc->tl2Spread = 1;
        }
    }
    else if (b->method == 3)
        b->lastQp[0] = b->qp;
    // At least 10, so the next ratio has a positive numerator.
    b->lastBits[t] = int32_t(a > 10 ? a : 10);
    b->lastComplexity[t] = int32_t(b->complexity);
    // Must follow the updates above, as it copies the values just stored.
    if (SavedCase_(rc))
    {
        b->savedBaseQp = b->lastQp[0];
        b->savedBaseBits = b->lastBits[0];
        b->savedBaseComplexity = b->lastComplexity[0];
    }
    if (b->method == 3)
    {
        b->pendingBits += int32_t(a);
        b->pendingFrames += 1;
        return;
    }
    int64_t level = int64_t(b->bufferFullness) + a - b->targetBits[t];
    // Counts a halved base frame twice, matching its halved budget: with a target of 10000, a
    // frame of 5000 bits leaves the level unchanged.
    if (t == 0 && b->halveBaseTarget == 1)
        level += a;
    // At the smallest q the unspent bits cannot buy quality, so no credit is built up.
    if (b->lastQp[t] == b->qpMin && !rc->keyPicture && level < 0)
        level = 0;
    // The lower limit lies 1% past bufferFloor: for -50000 the level can reach -50500, which lets
    // the model's test for a lower q succeed.
    const int64_t top = 2 * int64_t(b->bufferSize), floor = int64_t(b->bufferFloor) + b->bufferFloor / 100;
    level = level < top ? level : top;
    b->bufferFullness = int32_t(level > floor ? level : floor);
}

int32_t ZelVp9RcUpdate(ZelVp9RateControl* rc, ZelVp9EncoderSLyr* layer, uint32_t spatialIndex,
                       int32_t degradation, uint32_t bits, uint32_t statistic, uint32_t overhead)
{
    (void)layer;
    (void)spatialIndex;
    (void)degradation;
    ZelRateControl* b = &rc->base;
    if (b->method == 2 || b->method == 3)
        ZelVp9RcUpdateModel_(rc, int64_t(bits) + overhead, statistic);
    else if (b->method != 0)
        return kUnsupportedMethod_;
    // Stops at the maximum; wrapping to 0 would make the model treat the next frame as the first.
    if (b->frameCount < 0xFFFFFFFFu)
        b->frameCount += 1;
    return 0;
}
