/*
 * Turns a target rate into a QP for a frame and then for its macroblocks, feeding the coded size
 * back into the next choice. ZelRCConstruct sets up the state; ZelRCSetFrameParams_ runs before a
 * frame is coded, ZelRCMbQp_ while its macroblocks are coded and ZelRCUpdate_ after it, and the
 * next frame relies on the bits, QP and complexity stored there per temporal id. The new-block
 * tests mark macroblocks whose motion breaks away from a still neighbour, and the marks lower
 * their QP. A long-term average of the QP drives the spatial filter level. Ratios and weights are
 * Q20, so 1048576 stands for 1.0.
 */
#include "codecs/h264enc/ZelH264RateControl.h"

#include "Zel/Os/ZelLog.h"
#include "codecs/H264/ZelH264NeighborCache.h"
#include "codecs/h264enc/ZelGracefulDegradation.h"
#include "codecs/h264enc/ZelH264Encoder.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"
#include "codecs/h264enc/ZelH264EncoderPreAnalysis.h"

#include <immintrin.h>
#include <stddef.h>
#include <string.h>

/* Q20 weights 0.6, 0.2, 0.1 and the buffer fractions 0.05 and 0.125. */
static const int32_t kQ20Weights_[4] = {629146, 629146, 209715, 104858};
static const int64_t kQ20Buffer_ = 52428;
static const int64_t kQ20BufferFb2_ = 131072;

// Multiplies by a Q20 factor; the added 524288 is one half in Q20, so the shift rounds to nearest.
// With a = 26 and b = 629146 the product is 15.6 in Q20 and the result 16.
static int32_t RoundQ20_(int64_t a, int64_t b)
{
    return int32_t((a * b + 524288) >> 20);
}

ZelH264RateControl* ZelRCConstruct(ZelH264RateControl* rc, int32_t method, int32_t temporalMode,
                                   int32_t qpInit, int32_t startQp, int32_t argThird, int32_t argFourth,
                                   int32_t qpMin, int32_t qpMax, int32_t argFirst, int32_t argSecond)
{
    // Everything not assigned below starts at zero, among it frameCount and atbaState.
    // ZelRCFrameQp_ relies on frameCount 0 to recognise the first frame, and state 0 makes the
    // first weight adjustment load the configured weights.
    memset(rc, 0, sizeof(*rc));
    rc->ctorArgFirst = argFirst;
    rc->ctorArgSecond = argSecond;
    rc->ctorArgThird = argThird;
    rc->ctorArgFourth = argFourth;
    rc->method = method;
    rc->temporalMode = temporalMode;
    rc->qpInit = qpInit;
    rc->qp = rc->unclippedQp = rc->startQp = startQp;
    rc->qpMin = qpMin;
    rc->qpMax = qpMax;
    rc->targetRate = 100;
    // The interval is in nanoseconds, as the divisions by 1000000000 show: 66666666 is about 15
    // frames a second.
    rc->frameInterval = rc->frameIntervalCopy = 66666666;
    rc->complexity = 750;
    for (int t = 0; t < 4; ++t)
    {
        rc->lastComplexity[t] = 250;
        rc->auxA[t] = 6000;
        rc->auxB[t] = 15000;
        rc->lastQp[t] = qpInit;
        rc->weights[t] = rc->configuredWeights[t] = kQ20Weights_[t];
    }
    rc->maxTl0Weight = kQ20Weights_[0];
    rc->maxTopWeight = kQ20Weights_[3];
    rc->refreshPeriod = 37;
    // The middle of the 0 to 100000 scale of ZelRCAverageLayers_, and between the two thresholds
    // of ZelRCStepFilterLevel_, so no step is taken before real QPs have moved the average.
    rc->longTermAvgQp = 50000;

    /* The first allocation, before any weight adjustment. */
    const int64_t k = temporalMode == 2 ? 2 : temporalMode == 3 || temporalMode == 4 ? 4 : 1;
    // The budget covers the k frames of one temporal group, not one frame. At the start values
    // mode 4 gives 100 * 4 * 66666666 / 1000000000 = 26, split into 16, 16, 5 and 3.
    const int64_t f = int64_t(rc->targetRate) * k * rc->frameInterval / 1000000000;
    rc->frameBits = int32_t(f);
    switch (temporalMode)
    {
    case 2:
        rc->targetBits[0] = rc->targetBits[1] = rc->frameBits;
        break;
    case 3:
        rc->targetBits[0] = RoundQ20_(f, kQ20Weights_[0]);
        rc->targetBits[1] = RoundQ20_(f, kQ20Weights_[2]);
        rc->targetBits[2] = RoundQ20_(f, kQ20Weights_[3]);
        break;
    case 4:
        rc->targetBits[0] = rc->targetBits[1] = RoundQ20_(f, kQ20Weights_[0]);
        rc->targetBits[2] = RoundQ20_(f, kQ20Weights_[2]);
        rc->targetBits[3] = RoundQ20_(f, kQ20Weights_[3]);
        break;
    default:
        rc->targetBits[0] = rc->frameBits;
        break;
    }
    for (int t = 0; t < 4; ++t)
        rc->lastBits[t] = rc->targetBits[t];
    // The target is a divisor in ZelRCFrameQp_, so it is kept from being zero.
    rc->currentTargetB = rc->targetBits[0] != 0 ? rc->targetBits[0] : 1;
    // With rate 100 the size is 5, or 13 for method 3, whose fraction is larger.
    rc->bufferSize = RoundQ20_(rc->targetRate, method == 3 ? kQ20BufferFb2_ : kQ20Buffer_);
    rc->bufferFloor = -rc->bufferSize;
    rc->savedBaseComplexity = 250;
    rc->savedBaseBits = rc->targetBits[0];
    rc->savedBaseQp = qpInit;
    return rc;
}

void ZelRCSetMinimalTopLayer(ZelH264RateControl* rc, uint8_t on)
{
    // Only the flag changes here; the targets follow at the next ZelRCAllocateTemporalBits.
    rc->minimalTopLayer = on;
}

/* ---- tables ---- */

/* round(16384 * 2^(q/6)) */
static constexpr int32_t kQstep_[52] = {
    16384,   18390,   20643,   23170,   26008,   29193,   32768,   36781,   41285,   46341,   52016,
    58386,   65536,   73562,   82570,   92682,   104032,  116772,  131072,  147123,  165140,  185364,
    208064,  233544,  262144,  294247,  330281,  370728,  416128,  467088,  524288,  588493,  660561,
    741455,  832255,  934175,  1048576, 1176987, 1321123, 1482910, 1664511, 1868350, 2097152, 2353974,
    2642246, 2965821, 3329021, 3736700, 4194304, 4707947, 5284492, 5931642};

/* log2(1 + 2^-k) * 2^32 for k = 1..32 */
static constexpr int64_t kLog_[32] = {
    2512394810, 1382670639, 729822324, 375650043, 190671291, 96069025, 48220695, 24157255,
    12090400,   6048149,    3024812,   1512591,   756342,    378182,   189094,   94548,
    47274,      23637,      11819,     5909,      2955,      1477,     739,      369,
    185,        92,         46,        23,        12,        6,        3,        1};

/* The first uncovered age of each relief level. */
static constexpr int32_t kMinAge_[52] = {0,   1,   3,   5,   7,   9,   11,  14,  17,  20,  23,  26,  29,
                                         33,  37,  41,  45,  49,  53,  57,  61,  66,  71,  76,  82,  87,
                                         92,  97,  102, 107, 112, 117, 122, 127, 132, 137, 142, 147, 151,
                                         156, 161, 166, 171, 176, 181, 186, 191, 196, 201, 206, 211, 216};

// An array cannot be returned from a function, so the struct carries it out of MakeAge_. The 221
// entries match the clamp of the age to 220 in ZelRCUncoveredRegionQp_.
struct AgeTable_
{
    uint8_t v[221];
};
// Inverts kMinAge_ at compile time: the level of age n is the last one whose first age is not
// above n. Age 13 gives level 6, since level 6 starts at 11 and level 7 at 14.
static constexpr AgeTable_ MakeAge_()
{
    AgeTable_ t{};
    for (int n = 0; n < 221; ++n)
    {
        int level = 0;
        while (level + 1 < 52 && kMinAge_[level + 1] <= n)
            ++level;
        t.v[n] = uint8_t(level);
    }
    return t;
}
/* The relief level of each uncovered age. */
static constexpr AgeTable_ kAge_ = MakeAge_();
static_assert(kAge_.v[13] == 6 && kAge_.v[14] == 7 && kAge_.v[215] == 50 && kAge_.v[216] == 51);

/* New-block QP for the enhancer's qpDelta 100. */
static constexpr uint8_t kNewBlockQp_[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 15, 16, 17, 18, 18, 19, 20, 20, 21, 22,
    23, 24, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 35, 35, 36, 37, 38, 39, 40, 41, 42, 43, 43, 44};

/* Lowest QP that a frame of temporal id t keeps with a low complexity. */
static constexpr int32_t kFb2Threshold_[4] = {27, 27, 29, 30};

static const int64_t kQ20One_ = 1048576;

// If lo is above hi, values below lo still return lo; callers that need hi to win must check it
// again.
static int32_t Clamp_(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* ---- fixed point ---- */

int64_t ZelRCSqrtQ20_(int64_t x)
{
    if (x <= 0)
        return 0;
    // Newton's iteration on r = sqrt(x * 2^20), which is the Q20 root of a Q20 number: 4.0
    // (4194304) gives 2.0 (2097152). The shift by 20 needs x below 2^43; ZelRCFrameQp_ passes at
    // most 5242880.
    int64_t r = x >> 1;
    // For x = 1 the half is zero, and the first step would divide by it.
    if (r == 0)
        r = 1;
    for (int i = 0; i < 32; ++i)
        r = (r + ((x << 20) / r)) >> 1;
    return r;
}

// Returns log2 of the plain integer v as a Q20 number: v = 2^24 gives 24 << 20. Zero and negative
// input return 1 instead of failing.
int64_t ZelRCLog2Q20(int64_t v)
{
    if (v <= 0)
        return 1;
    int64_t e = 0;
    // These two loops bring v into [2^20, 2^21), a Q20 mantissa from 1 up to 2, and count the
    // removed powers of two in e.
    while (v >= (int64_t(1) << 21))
    {
        v >>= 1;
        ++e;
    }
    while (v < (int64_t(1) << 20))
    {
        v <<= 1;
        --e;
    }
    int64_t acc = 0;
    // The mantissa is taken apart into factors (1 + 2^-k). Each one that fits is divided out and
    // its logarithm, cut from 32 to 20 fraction bits, is added. Going from large to small factors
    // leaves a rest too small to matter.
    for (int k = 1; k <= 19; ++k)
    {
        const int64_t d = (int64_t(1) << 20) + (int64_t(1) << (20 - k));
        if (v > d)
        {
            v = (v << 20) / d;
            acc += kLog_[k - 1] >> 12;
        }
    }
    return ((e + 20) << 20) + acc;
}

uint64_t ZelRCFramesInWindow_(int64_t interval)
{
    // The window is 211/39 seconds, about 5.4, counted in frames and rounded up: 66666666 ns gives
    // 15 frames a second and (15 * 211 + 38) / 39 = 82. An interval above one second gives
    // perSecond 0 and so a window of 1.
    const uint64_t perSecond = interval > 0 ? uint64_t(1000000000) / uint64_t(interval) : 0;
    const uint64_t w = (perSecond * 211 + 38) / 39;
    /* Intervals above about 5.4 s would make the window empty; the average divides by it. */
    return w != 0 ? w : 1;
}

/* ---- bit allocation ---- */

int32_t ZelRCSetMaxTl0Percentage(ZelRateControl* rc, uint32_t percent)
{
    // A refused percentage returns 3 and leaves the old cap in force. An accepted one is stored in
    // Q20, 60 becoming 629145, and acts when ZelRCAdjustBitAllocation next raises the base share.
    if (percent > 80)
        return 3;
    rc->maxTl0Weight = int32_t((uint64_t(percent) << 20) / 100);
    return 0;
}

// Sets the target of a frame at each temporal id from the budget of one group of m frames, taking
// m = 3 as four frames too. The weights satisfy w[0] + w[2] + 2 * w[3] = 1.0, so a four-frame
// budget is used up by one base, one middle and two top frames: 133 splits into 80 + 27 + 13 + 13.
int32_t ZelRCAllocateTemporalBits(ZelRateControl* rc, int32_t m, int32_t layerIndex, int32_t s)
{
    (void)layerIndex;
    const int64_t base = int64_t(rc->targetRate) * rc->frameInterval;
    const int32_t* w = rc->weights;
    int32_t* tb = rc->targetBits;
    const ZelBool minimalTop = rc->minimalTopLayer && rc->upperLayerRc == NULL;
    switch (m)
    {
    case 1:
        rc->frameBits = int32_t(base / 1000000000);
        tb[0] = rc->frameBits;
        break;
    case 2:
        rc->frameBits = int32_t(2 * base / 1000000000);
        // With two frames per group the four shares are folded into two: 0.6 + 0.1 for the base
        // and 0.2 + 0.1 for the other. Where s is not 0, the second share goes to index 2 and
        // index 1 repeats the base.
        tb[0] = RoundQ20_(rc->frameBits, int64_t(w[0]) + w[3]);
        if (s == 0)
        {
            tb[1] = RoundQ20_(rc->frameBits, int64_t(w[2]) + w[3]);
            tb[2] = 0;
        }
        else
        {
            tb[1] = tb[0];
            tb[2] = RoundQ20_(rc->frameBits, int64_t(w[2]) + w[3]);
        }
        tb[3] = 0;
        break;
    case 3:
    case 4:
    {
        rc->frameBits = int32_t(4 * base / 1000000000);
        if (minimalTop)
        {
            /* The top temporal layer of the top spatial layer gets a fixed minimal budget. */
            rc->frameBits -= 288;
            int32_t* middle = m == 3 ? &tb[1] : &tb[2];
            tb[m == 3 ? 2 : 3] = 144;
            tb[0] = RoundQ20_(rc->frameBits, w[0]);
            if (m == 4)
                tb[1] = tb[0];
            *middle = RoundQ20_(rc->frameBits, w[2]);
            // What the weights left over goes back to the lower layers. A frameBits of 1000 gives
            // base 600 and middle 200, so r = 1000 - 600 - 200 - 144 = 56, of which 34 go to the
            // base and 22 to the middle.
            const int32_t r = rc->frameBits - tb[0] - *middle - 144;
            if (r > 0)
            {
                const int32_t a = RoundQ20_(r, w[0]);
                tb[0] += a;
                *middle += r - a;
            }
        }
        else if (m == 3)
        {
            tb[0] = RoundQ20_(rc->frameBits, w[0]);
            tb[1] = RoundQ20_(rc->frameBits, w[2]);
            tb[2] = RoundQ20_(rc->frameBits, w[3]);
            if (!rc->minimalTopLayer)
                tb[3] = tb[2];
        }
        else
        {
            tb[0] = tb[1] = RoundQ20_(rc->frameBits, w[0]);
            tb[2] = RoundQ20_(rc->frameBits, w[2]);
            tb[3] = RoundQ20_(rc->frameBits, w[3]);
        }
        break;
    }
    default:
        // An unknown m returns before the targets, the history and the buffer are touched; they
        // keep their earlier values.
        rc->frameBits = int32_t(base / 1000000000);
        return 2;
    }
    // Before the first update there are no real sizes, so the targets stand in for them. The ratio
    // of last bits to target then starts near 1 instead of following stale numbers.
    if (rc->frameCount == 0)
        for (int t = 0; t < 4; ++t)
            rc->lastBits[t] = tb[t];
    rc->bufferSize = RoundQ20_(rc->targetRate, rc->method == 3 ? kQ20BufferFb2_ : kQ20Buffer_);
    rc->bufferFloor = -rc->bufferSize;
    return 0;
}

// Applies the change that atbaState asks for: 0 loads the configured weights, 2 raises the base
// share, 3 lowers it, and other values make all four equal. It then recomputes the targets and
// sets state 1, so one request moves the weights only once.
int32_t ZelRCAdjustBitAllocation(ZelRateControl* rc, int32_t m, int32_t layerIndex, int32_t s)
{
    int32_t* w = rc->weights;
    const int32_t step = 52428;
    switch (rc->atbaState)
    {
    case 0:
        w[0] = w[1] = rc->configuredWeights[0];
        w[2] = rc->configuredWeights[2];
        w[3] = rc->configuredWeights[3];
        break;
    case 2:
    {
        // A step is 0.05, shortened so that w[0] ends at the cap; if w[0] is already above the
        // cap, f is negative and brings it down. With the cap at 838860, w[0] goes from 629146 to
        // 681574.
        int32_t f = step;
        if (uint32_t(rc->maxTl0Weight) < uint32_t(w[0] + step))
            f = rc->maxTl0Weight - w[0];
        w[0] += f;
        w[1] += f;
        // Taking a third of f from w[2] and from w[3] balances the group, because w[3] is spent
        // twice: f - f/3 - 2 * f/3 = 0. A change to one of these lines must keep that sum.
        w[2] -= (f + 1) / 3;
        w[3] -= (f + 1) / 3;
        break;
    }
    case 3:
    {
        int32_t f = step;
        // The base share stops at 209715, which is 0.2; the last step is shortened to land on it.
        if (uint32_t(w[0] - step) < 209715u)
            f = w[0] - 209715;
        w[0] -= f;
        w[1] -= f;
        w[2] += (f + 1) / 3;
        w[3] += (f + 1) / 3;
        break;
    }
    default:
        w[0] = w[1] = w[2] = w[3] = 262144;
        break;
    }
    // The top share is capped when a higher spatial layer exists. Its excess e is added to w[0]
    // and to w[2], which keeps the group sum because w[3] counts twice.
    if (rc->minimalTopLayer && rc->upperLayerRc != NULL && w[3] > rc->maxTopWeight)
    {
        const int32_t e = w[3] - rc->maxTopWeight;
        w[0] += e;
        w[1] += e;
        w[2] += e;
        w[3] = rc->maxTopWeight;
    }
    ZelRCAllocateTemporalBits(rc, m, layerIndex, s);
    rc->atbaState = 1;
    return 1;
}

// Despite its name it also acts: differing weights are overwritten with the configured ones, so a
// second call in a row returns false. A caller that gets true has to recompute the targets.
ZelBool ZelRCWeightsChanged_(ZelRateControl* rc)
{
    ZelBool changed = ZEL_FALSE;
    for (int i = 0; i < 4; ++i)
        if (rc->weights[i] != rc->configuredWeights[i])
        {
            rc->weights[i] = rc->configuredWeights[i];
            changed = ZEL_TRUE;
        }
    return changed;
}

/* ---- frame QP ---- */

static ZelH264EncoderMbAnalysis* Analysis_(const ZelH264EncoderSqLyr* layer, uint32_t i)
{
    return ZelH264EncoderMbAnalysisAt(layer->mbAnalysis, i);
}

uint32_t ZelRCComplexity_(const ZelH264EncoderSqLyr* layer, int32_t layerIndex)
{
    // Each macroblock holds two costs; the second is read only for layer index 0 with costSelector
    // 2.
    const uint32_t which = layerIndex == 0 && layer->costSelector == 2 ? 1 : 0;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < layer->mbCount; ++i)
        sum += Analysis_(layer, i)->cost[which];
    return sum;
}

// Picks a starting QP for an intra frame from the picture size and b2, which the caller passes as
// twice the buffer size. For 396 macroblocks and b2 = 60000 the first row applies and 60000 is
// below 75000, giving 28. A value equal to a bound falls into the next, lower QP.
static int32_t IntraTableQp_(uint32_t mbs, int64_t b2)
{
    static constexpr int32_t kQp[8] = {36, 32, 30, 28, 26, 24, 22, 20};
    static constexpr int64_t kBounds[3][7] = {{10000, 25000, 50000, 75000, 100000, 150000, 200000},
                                              {10000, 50000, 100000, 150000, 200000, 300000, 400000},
                                              {20000, 100000, 200000, 300000, 400000, 600000, 800000}};
    const int row = mbs <= 400 ? 0 : mbs <= 1200 ? 1 : 2;
    for (int k = 0; k < 7; ++k)
        if (b2 < kBounds[row][k])
            return kQp[k];
    return kQp[7];
}

/* FrameBased2: the buffer drains once per base frame over the frames since the last drain. */
static void DrainFb2_(ZelH264RateControl* rc, const ZelH264EncoderSqLyr* layer)
{
    const int64_t e = int64_t(15) * rc->bufferSize / 8;
    if (rc->pendingFrames != 0)
    {
        // The bits that the target rate allows for the collected frames: rate 1000 with two frames
        // of 33333333 ns drains 66. Fullness 100 with 80 pending bits then becomes 114; it does
        // not fall below zero.
        const int64_t drained =
            int64_t(rc->targetRate) * rc->pendingFrames * rc->frameIntervalCopy / 1000000000;
        const int64_t f = int64_t(rc->bufferFullness) + rc->pendingBits - drained;
        rc->bufferFullness = int32_t(f < 0 ? 0 : f);
        rc->pendingFrames = rc->pendingBits = 0;
    }
    ZelH264RateControl* up = layer->upperLyr != NULL ? layer->upperLyr->rc : NULL;
    // If the layer above skipped frames while this buffer is over 15/8 of its size, half of the
    // budget of those frames is used to relieve this buffer. The same amount is booked as pending
    // bits above, limited to what this buffer holds. Clearing the skip count makes the transfer
    // happen once.
    if (up != NULL && up->pendingSkippedFrames != 0 && e < rc->bufferFullness)
    {
        const int64_t d =
            int64_t(up->targetRate) * up->pendingSkippedFrames * up->frameIntervalCopy / 1000000000 / 2;
        up->pendingSkippedFrames = 0;
        if (rc->bufferFullness < d)
        {
            up->pendingBits += rc->bufferFullness;
            rc->bufferFullness = 0;
        }
        else
        {
            up->pendingBits += int32_t(d);
            rc->bufferFullness -= int32_t(d);
        }
    }
    /* What stays above twice the buffer is not carried: the same ceiling as the other methods. */
    if (rc->bufferFullness > 2 * rc->bufferSize)
        rc->bufferFullness = 2 * rc->bufferSize;
}

// Scales the quantiser step of the last frame with the same temporal id by the complexity ratio
// and by the root of its bits over the target, then limits the move. The first frame and intra
// frames return early and leave the weights, residues and targets alone.
int32_t ZelRCFrameQp_(ZelH264RateControl* rc, ZelH264EncoderSqLyr* layer, int32_t m, const ZelGdState* gd,
                      int32_t layerIndex)
{
    const uint32_t t = layer->temporalId & 3;
    // A base frame coded in several passes predicts from the savedBase values, which ZelRCUpdate_
    // stores under the same layer conditions.
    const ZelBool twoPassBase = t == 0 && layer->syntheticLowRate && layer->passCount > 1;
    const int64_t x = rc->bufferSize;
    const int64_t e = 15 * x / 8;
    const int32_t prevQp = twoPassBase ? rc->savedBaseQp : rc->lastQp[t];
    const ZelBool fb2 = rc->method == 3;

    // The drain belongs to base frames only; it settles all frames that ZelRCUpdate_ has collected
    // since the previous base frame.
    if (fb2 && t == 0)
        DrainFb2_(rc, layer);

    rc->complexitySum = ZelRCComplexity_(layer, layerIndex);
    const uint32_t perMb = layer->mbCount != 0 ? rc->complexitySum / layer->mbCount : rc->complexitySum;
    // The floor of 10 matters later too: this value becomes lastComplexity, the divisor of the
    // next ratio.
    rc->complexity = perMb > 10 ? perMb : 10;

    if (rc->frameCount == 0)
        return rc->qpInit + (uint64_t(rc->targetRate) <= uint64_t(1000) * layer->lowNominalRate ? 4 : 0);

    if (layer->frameType == 3)
    {
        int32_t q = 26;
        if (fb2)
            q = layer->lowerLyr != NULL && layer->lowerLyr->rc != NULL
                    ? layer->lowerLyr->rc->qp + 2
                    : IntraTableQp_(layer->mbCount, 2 * int64_t(rc->bufferSize));
        if (rc->replayMode)
            return prevQp + 2 < 26 ? prevQp + 2 : 26;
        // An intra frame gets at least the last QP plus 2: with q = 26 and prevQp = 30 the result
        // is 32. In replay mode 26 is the upper limit instead.
        const int32_t qp = q > prevQp + 2 ? q : prevQp + 2;
        return qp < 51 ? qp : 51;
    }

    int64_t r = kQ20One_;
    // The complexity ratio is used only once five frames are counted; until then it is 1.0. A
    // complexity of 900 after 750 gives 1.2. The shift by 40 needs a complexity below 2^23.
    if (rc->frameCount >= 5)
    {
        const int64_t prevComplexity = twoPassBase ? rc->savedBaseComplexity : rc->lastComplexity[t];
        r = prevComplexity > 0 ? ((int64_t(rc->complexity) << 40) / prevComplexity) >> 20 : kQ20One_;
    }

    if (gd->temporalLevel != 0)
        rc->atbaState = 4;
    // With atba on, weights move only at a base frame with a request pending, so the frames of one
    // group share one split. With atba off, changed configured weights are picked up at whichever
    // frame comes next.
    if (t == 0 && rc->atbaState != 1)
    {
        if (!rc->atba)
        {
            if (ZelRCWeightsChanged_(rc))
                ZelRCAllocateTemporalBits(rc, m, layerIndex, 1);
        }
        else
            ZelRCAdjustBitAllocation(rc, m, layerIndex, 1);
    }
    else if (!rc->atba && ZelRCWeightsChanged_(rc))
        ZelRCAllocateTemporalBits(rc, m, layerIndex, 1);

    rc->currentTargetB = rc->targetBits[t];
    if (rc->halveBaseTarget == 1 && t == 0)
        rc->currentTargetB = int32_t(uint32_t(rc->currentTargetB) >> 1);

    // The ratio is held between 0.7 and 3.3, so one unusual frame cannot swing the QP too far;
    // synthetic low-rate layers have no upper limit.
    if (r < 734003)
        r = 734003;
    if (!layer->syntheticLowRate && r > 3460300)
        r = 3460300;

    if (rc->method == 1 || rc->method == 2)
    {
        // The buffer corrects the target by at most 60 percent. For target 1000, a fullness of 800
        // leaves 1000 - 600 = 400, while a credit of -100 raises it to 1100.
        const int32_t d = RoundQ20_(rc->currentTargetB, 629145);
        if (rc->bufferFullness > 0)
            rc->currentTargetB -= d < rc->bufferFullness ? d : rc->bufferFullness;
        else
            rc->currentTargetB -= -d > rc->bufferFullness ? -d : rc->bufferFullness;
    }
    if (rc->currentTargetB == 0)
    {
        rc->currentTargetB = 1;
        ZEL_LOG(ZEL_LOGLEVEL_WARNING, ZelH264EncoderStsLogCategory(), "rc->currentTargetB == 0");
    }

    const int64_t prevBits = twoPassBase ? rc->savedBaseBits : rc->lastBits[t];
    int64_t b = ((prevBits << 40) / rc->currentTargetB) >> 20;
    const ZelBool atMin = gd->temporalLevel == gd->minTemporalLevel;
    // The bit ratio is limited to 0.3 to 3 at the lowest temporal level and to 0.2 to 5 elsewhere.
    const int64_t bLo = atMin ? 314572 : 209715, bHi = atMin ? 3145728 : 5242880;
    /* Unsigned comparisons: a negative ratio counts as large. */
    if (uint64_t(b) < uint64_t(bLo))
        b = bLo;
    else if (uint64_t(b) > uint64_t(bHi))
        b = bHi;

    const int32_t a = RoundQ20_(ZelRCSqrtQ20_(b), r);
    // The step is 2^18 * 2^(QP/6), so six times its logarithm is QP + 108, which explains the 108
    // subtracted below. With prevQp 30, four times the target bits and equal complexity, a is 2.0,
    // sq is 2^24 and the QP is 6 * 24 - 108 = 36.
    const int64_t stepQ = int64_t(kQstep_[Clamp_(prevQp, 0, 51)]) * 16;
    const int64_t sq = (int64_t(a) * stepQ + 524288) >> 20;
    const int64_t l = ZelRCLog2Q20(sq);
    const int64_t v = 6 * l - rc->qpResidue[t];
    // The QP is rounded up and the excess is kept for the next frame of this temporal id: 143.3
    // becomes 144 and 0.7 is subtracted next time. Without the residue, rounding up would push the
    // QP higher on average.
    const int64_t q = (v + 1048575) >> 20;
    rc->qpResidue[t] = (q << 20) - v;
    int32_t qp = int32_t(q - 108);

    int32_t lo, hi;
    if (fb2)
    {
        lo = t == 3 ? -2 : -3;
        hi = -lo;
        // A complex picture or an already high QP may not rise any further in one frame; it can
        // still fall by up to 3, or by 2 at temporal id 3.
        if (e > 0 && (rc->complexity >= 800 || prevQp >= kFb2Threshold_[t]))
            hi = 0;
        qp = Clamp_(qp, prevQp + lo, prevQp + hi);
        if (t != 0 && qp <= rc->lastQp[0] + 1)
            qp += 2;
    }
    else if (rc->method == 1 || rc->method == 2)
    {
        lo = prevQp < 28 ? -2 : t == 3 ? -3 : -5;
        hi = t == 3 ? 6 : 10;
        if (qp < prevQp + lo)
            qp = prevQp + lo;
        if (!layer->syntheticLowRate && qp > prevQp + hi)
            qp = prevQp + hi;
        // These corrections come after the step limits, so an overfull buffer can add 3 beyond
        // them.
        if (rc->bufferFullness > rc->bufferSize)
            qp += 3;
        else if (rc->bufferFullness < rc->bufferFloor)
            qp -= 1;
    }

    // Kept before qpMin and qpMax are applied, so it shows what the control asked for.
    rc->unclippedQp = Clamp_(qp, 0, 51);
    qp = Clamp_(qp, rc->qpMin, rc->qpMax);
    // Makes qpMax win when qpMin is set above it, a case where Clamp_ alone could return qpMin.
    if (qp > rc->qpMax)
        qp = rc->qpMax;
    // A frame above the base temporal layer is not given a finer QP than the last base frame. As
    // this comes after the clamp, it also overrides qpMax.
    if (t != 0 && qp < rc->lastQp[0])
        qp = rc->lastQp[0];
    rc->qp = qp;

    if (rc->frameCount > 4 && (rc->temporalMode & 3) == 3)
    {
        int32_t d;
        ZelBool lower;
        if (rc->minimalTopLayer)
        {
            d = rc->lastQp[2] - rc->lastQp[0];
            lower = d > 3;
        }
        else
        {
            d = qp - rc->lastQp[0];
            lower = d > 6;
        }
        // The QP gap to the base decides the next weight change. A base QP of 28 against 36 gives
        // d = 8, which lowers the base share; a gap below 2 raises it; anything between holds it.
        // ZelRCUpdate_ may still cancel the request.
        rc->atbaState = lower ? 3 : d < 2 ? 2 : 1;
    }
    return qp;
}

int32_t ZelRCSetFrameParams_(ZelH264RateControl* rc, ZelH264EncoderSqLyr* layer, int32_t m,
                             const ZelGdState* gd, int32_t layerIndex, int32_t temporalMode)
{
    if (rc->method > 3)
        return 40;
    rc->temporalMode = temporalMode;
    if (rc->method == 0)
    {
        const ZelBool intra =
            layer->sliceData != NULL && layer->numSlices != 0 &&
            (layer->sliceData[0].header.slice_type == 2 || layer->sliceData[0].header.slice_type == 12);
        const ZelVideoEncoderTemporalLayerConfigContentBody* tl =
            ZelVideoEncoderTemporalLayerConfigView(layer->temporalConfig);
        // The temporal layer's delta applies to inter frames only; intra frames use intraQp as it
        // is.
        const int32_t delta = tl != NULL ? tl->qpDelta : 0;
        rc->qp = Clamp_(intra ? layer->intraQp : layer->interQp + delta, 0, 51);
    }
    else
        rc->qp = ZelRCFrameQp_(rc, layer, m, gd, layerIndex);
    // In these three cases ZelRCFrameQp_ was not called or returned before it set unclippedQp, so
    // it is set here.
    if (rc->method == 0 || rc->frameCount == 0 || layer->frameType == 3)
        rc->unclippedQp = Clamp_(rc->qp, 0, 51);
    layer->qp = uint32_t(rc->qp);
    return 0;
}

/* ---- macroblock QP ---- */

int32_t ZelRCUncoveredRegionQp_(ZelH264RateControl* rc, ZelH264EncoderSqLyr* layer,
                                ZelH264EncoderMbAnalysis* mbPreAnalysis)
{
    ZelH264EncoderMbAnalysis* pa = mbPreAnalysis;
    const int32_t qp = rc->qp;
    // Advances on each call in temporal mode 0, before the early returns, so macroblocks without
    // an age count too. With a period of 37, one call in 38 meets the period and skips the ageing
    // below.
    if (rc->temporalMode == 0)
        rc->refreshCounter = rc->refreshCounter == rc->refreshPeriod ? 0 : rc->refreshCounter + 1;
    if (!layer->uncoveredEnable)
        pa->bgFlags &= uint8_t(~0x10u);
    const int32_t a = pa->bgAge;
    if (rc->temporalMode != 0 || a == 0)
        return qp;
    const int32_t step = layer->uncoveredQpStep, minQp = layer->uncoveredMinQp;
    // The size of bgAge is the age and its sign is separate information, put back when the age is
    // stored. 220 is the last index of kAge_.
    int32_t n = a < 0 ? -a : a;
    if (n > 220)
        n = 220;
    // If the relief for this age would go under the layer's minimum, none is given. With qpMax 40,
    // step 1 and age 14 the relief QP is 33, so a minimum of 34 returns the frame QP.
    if (minQp > rc->qpMax - kAge_.v[n] * step)
        return qp;
    const int32_t sign = a < 0 ? -1 : 1;
    // The age counts down, and the relief weakens with it, only while the QP is close to its
    // maximum or the buffer holds less than 3 percent of the target as credit.
    if ((qp > rc->qpMax - 2 || int64_t(rc->bufferFullness) > -3 * int64_t(rc->currentTargetB) / 100) &&
        rc->refreshCounter != rc->refreshPeriod)
    {
        n -= 1;
        pa->bgAge = sign * n;
    }
    // Without a step there are no relief levels, and the division by step below would fail, so the
    // age is dropped.
    if (step == 0)
    {
        pa->bgAge = 0;
        return qp;
    }
    int32_t v = rc->qpMax - kAge_.v[n] * step;
    const int32_t floor = qp < minQp ? qp : minQp;
    if (v < floor)
        v = floor;
    if (v > 51)
        v = 51;
    if (v > qp)
        v = qp;
    // If the frame QP was already finer than the relief, the age is raised to the first age of the
    // level in use. With qpMax 40, step 1, frame QP 35 and age 3, v is cut from 38 to 35, k is 5
    // and the age becomes 9.
    const int32_t k = (rc->qpMax - v) / step;
    const int32_t m = kMinAge_[Clamp_(k, 0, 51)];
    if (n < m)
        n = m;
    pa->bgAge = sign * n;
    return v;
}

static int32_t NewBlockQp_(const ZelH264EncoderSqLyr* layer, int32_t qp)
{
    // A delta of 100 selects the table instead of a subtraction. For QP 30 the table gives 26, as
    // a plain delta of 4 would.
    if (layer->newBlockQpDelta == 100)
        return kNewBlockQp_[Clamp_(qp, 0, 51)];
    return Clamp_(qp - layer->newBlockQpDelta, 0, 51);
}

/* The neighbours of macroblock i that exist, in the order top, left, right, bottom. */
/* Only neighbours inside [first, last], the band of the slice thread: another thread may be coding the
   macroblocks beyond it at this moment. */
static uint32_t Neighbours_(const ZelH264EncoderSqLyr* layer, uint32_t i, uint32_t first, uint32_t last,
                            const ZelH264MbData* n[4])
{
    const uint32_t w = layer->widthMbs, x = i % w, y = i / w;
    const uint32_t h = layer->mbCount / (w != 0 ? w : 1);
    // The mask bits 4, 8, 16 and 32 follow the order of n, as MaskNeighbours_ expects; change both
    // together.
    uint32_t mask = 0;
    n[0] = n[1] = n[2] = n[3] = NULL;
    if (y > 0 && i - w >= first)
    {
        mask |= 4;
        n[0] = &layer->mbCoding[i - w];
    }
    if (x > 0 && i - 1 >= first)
    {
        mask |= 8;
        n[1] = &layer->mbCoding[i - 1];
    }
    if (x + 1 < w && i + 1 <= last)
    {
        mask |= 16;
        n[2] = &layer->mbCoding[i + 1];
    }
    if (y + 1 < h && i + w <= last)
    {
        mask |= 32;
        n[3] = &layer->mbCoding[i + w];
    }
    return mask;
}

/* Neighbours_'s neighbours of macroblock i at column x, row y of a layer h rows high, only the inter
   ones: all that the plain test reads, found without the mask. */
static void InterNeighbours_(const ZelH264EncoderSqLyr* layer, uint32_t i, uint32_t x, uint32_t y, uint32_t h,
                             uint32_t first, uint32_t last, const ZelH264MbData* n[4])
{
    const uint32_t w = layer->widthMbs;
    const ZelH264MbData* mbs = layer->mbCoding;
    // The existence test comes first, so an index that wrapped below zero is never used to read a
    // record.
    const auto inter = [mbs](bool exists, uint32_t j) -> const ZelH264MbData*
    { return exists && mbs[j].typeCode > 30 ? &mbs[j] : NULL; };
    n[0] = inter(y > 0 && i - w >= first, i - w);
    n[1] = inter(x > 0 && i - 1 >= first, i - 1);
    n[2] = inter(x + 1 < w && i + 1 <= last, i + 1);
    n[3] = inter(y + 1 < h && i + w <= last, i + w);
}

int32_t ZelRCMbQp_(ZelH264RateControl* rc, ZelH264EncoderSqLyr* layer, uint32_t mbIndex,
                   const ZelH264MbData* mb, ZelH264EncoderMbAnalysis* mbPreAnalysis, uint32_t sliceFirstMb,
                   uint32_t sliceLastMb)
{
    const int32_t qp = rc->qp;
    if (rc->method == 0)
        return qp;
    ZelH264EncoderMbAnalysis* pa = mbPreAnalysis;
    // -1 means that this kind of relief does not apply. If both apply the lower QP is taken,
    // otherwise the one that exists, otherwise the frame QP.
    int32_t q1 = -1, q2 = -1;
    if (layer->uncoveredRegionSwitch)
        q1 = ZelRCUncoveredRegionQp_(rc, layer, pa);
    if (layer->frameType == 3)
        pa->bgAge = 0;
    else if (layer->newBlockEnable)
    {
        ZelH264EncoderMbAnalysis* mark = Analysis_(layer, mbIndex);
        // Upper spatial layers test the macroblock now, from its own motion. A lowest layer
        // instead reads the mark left earlier by ZelRCUpdate_ or ZelH264EncoderNewBlockPrePass_,
        // and only at temporal id 0 outside the IDR frame.
        if (layer->lowerLyr != NULL)
        {
            mark->newBlockMark = 0;
            if ((rc->temporalMode & 3) == 0 && mb->typeCode > 30)
            {
                const ZelH264MbData* n[4];
                if (layer->uncoveredRegionOn)
                {
                    const uint32_t mask = Neighbours_(layer, mbIndex, sliceFirstMb, sliceLastMb, n);
                    mark->newBlockMark = ZelRCIsNewBlockMb_(mb, n, mask, layer->newBlockThresh, ZEL_TRUE);
                }
                else
                {
                    const uint32_t w = layer->widthMbs;
                    InterNeighbours_(layer, mbIndex, mbIndex % w, mbIndex / w, layer->mbCount / w,
                                     sliceFirstMb, sliceLastMb, n);
                    mark->newBlockMark = ZelH264NewBlockEdges_(mb, n, layer->newBlockThresh);
                }
                if (mark->newBlockMark)
                    q2 = NewBlockQp_(layer, qp);
            }
        }
        else if (layer->temporalId == 0 && layer->framesSinceIdr != 0 && mark->newBlockMark)
            q2 = NewBlockQp_(layer, qp);
    }
    if (q1 < 0)
        return q2 >= 0 ? q2 : qp;
    return q2 >= 0 && q2 < q1 ? q2 : q1;
}

/* ---- new-block tests ---- */

/* ZelMvDistance_'s sum, inline: the new-block test takes it about nine times a macroblock. */
static inline uint32_t Dist_(ZelH264Mv a, ZelH264Mv b)
{
    const int32_t dx = a.x - b.x, dy = a.y - b.y;
    return uint32_t((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
}

static ZelBool IsZero_(ZelH264Mv v)
{
    return v.x == 0 && v.y == 0;
}

static ZelBool Inter_(const ZelH264MbData* mb)
{
    return mb != NULL && mb->typeCode > 30;
}

/* The uncovered-region form shared by both tests. */
static uint8_t NewBlockUncovered_(const ZelH264MbData* mb, const ZelH264MbData* const n[4], int32_t t)
{
    const ZelH264Mv* b = mb->mv;
    // The differences are signed, so only vectors that run towards each other count. The pairs lie
    // on both sides of the macroblock's middle: 1 and 4 across the vertical line, 2 and 8 across
    // the horizontal one.
    if (b[1].x - b[4].x > t || b[9].x - b[12].x > t || b[2].y - b[8].y > t || b[6].y - b[12].y > t)
        return 1;
    const ZelH264MbData *top = n[0], *left = n[1], *right = n[2], *bottom = n[3];
    // One side must push into this macroblock while the other side moves against it. With t = 8, a
    // left vector of 12 beside an own vector of 0 and a right one of -10 marks the macroblock.
    if (Inter_(left) && (left->mv[5].x - b[0].x > t || left->mv[13].x - b[8].x > t) && Inter_(right) &&
        (right->mv[0].x < -t || right->mv[8].x < -t))
        return 1;
    if (Inter_(right) && (b[5].x - right->mv[0].x > t || b[13].x - right->mv[8].x > t) && Inter_(left) &&
        (left->mv[5].x > t || left->mv[13].x > t))
        return 1;
    if (Inter_(top) && (top->mv[10].y - b[0].y > t || top->mv[14].y - b[4].y > t))
    {
        if (bottom == NULL)
            return 0;
        if (Inter_(bottom) && (bottom->mv[0].y < -t || bottom->mv[4].y < -t))
            return 1;
    }
    if (Inter_(bottom) && (b[10].y - bottom->mv[0].y > t || b[14].y - bottom->mv[4].y > t))
        return Inter_(top) && (top->mv[10].y > t || top->mv[14].y < -t) ? 1 : 0;
    return 0;
}

static void MaskNeighbours_(const ZelH264MbData* const in[4], uint32_t mask, const ZelH264MbData* out[4])
{
    for (int k = 0; k < 4; ++k)
        out[k] = (mask & (4u << k)) != 0 ? in[k] : NULL;
}

uint8_t ZelRCIsNewBlockMb_(const ZelH264MbData* mb, const ZelH264MbData* const neighbours[4], uint32_t mask,
                           uint32_t threshold, ZelBool uncovered)
{
    if (!Inter_(mb))
        return 0;
    const ZelH264MbData* n[4];
    MaskNeighbours_(neighbours, mask, n);
    if (uncovered)
        return NewBlockUncovered_(mb, n, int32_t(threshold));
    // ZelH264NewBlockEdges_ does not look at the type of a neighbour, so those that are not inter
    // must become NULL here, as InterNeighbours_ does for the other callers.
    for (int k = 0; k < 4; ++k)
        if (!Inter_(n[k]))
            n[k] = NULL;
    return ZelH264NewBlockEdges_(mb, n, threshold);
}

/* Edge pairs: this macroblock's block against the neighbour's block across the edge, by neighbour. */
static constexpr int kEdgePairs_[4][2][2] = {
    {{0, 10}, {4, 14}}, {{0, 5}, {8, 13}}, {{5, 0}, {13, 8}}, {{10, 0}, {14, 4}}};

// The far pair and the still block may belong to different neighbours. With threshold 8, an own
// vector (6, 4) against a top neighbour's (0, 0) has distance 10 and a still partner, so the
// result is 1.
static uint8_t NewBlockEdgesC_(const ZelH264MbData* mb, const ZelH264MbData* const n[4], uint32_t threshold)
{
    /* Neither flag clears again, so the answer is whether any pair is far and any neighbour's block
       still. Most macroblocks have a still neighbour and no far pair, so all eight distances are
       taken: without branches, which the compiler turns into vector code. A pair without a neighbour
       stands against itself; at distance 0 it is far only at threshold 0, where a neighbour's pair is
       far too. */
    ZelH264Mv a[8], b[8];
    bool still = false;
    for (int k = 0; k < 4; ++k)
    {
        const ZelH264MbData* other = n[k] != NULL ? n[k] : mb;
        for (int p = 0; p < 2; ++p)
        {
            a[2 * k + p] = mb->mv[kEdgePairs_[k][p][0]];
            b[2 * k + p] = other->mv[kEdgePairs_[k][p][n[k] != NULL ? 1 : 0]];
        }
        // Only real neighbours count as still; otherwise a macroblock with its own zero vector at
        // the picture edge would pass.
        still = still || (n[k] != NULL && (IsZero_(b[2 * k]) || IsZero_(b[2 * k + 1])));
    }
    uint32_t far = 0;
    for (int j = 0; j < 8; ++j)
        far |= Dist_(a[j], b[j]) >= threshold;
    return uint8_t(still && far != 0);
}

/* A vector as the 32 bits it holds. */
static inline int32_t MvBits_(ZelH264Mv v)
{
    // Copied with memcpy because reading the struct through an int pointer would break the
    // aliasing rules.
    int32_t bits;
    memcpy(&bits, &v, sizeof(bits));
    return bits;
}

/* The eight pairs in the 32-bit lanes of two vectors, pair p of neighbour k in lane 2k + p: this
   macroblock's side, and the neighbours' side from each neighbour's record, or this side again from
   this record without a neighbour; the distances in 32 bits, as the portable form takes them. The
   sides are read one vector at a time: gathers cost more than the sixteen loads. */
__attribute__((target("avx2"))) static uint8_t
NewBlockEdgesAvx2i_(const ZelH264MbData* mb, const ZelH264MbData* const n[4], uint32_t threshold)
{
    const ZelH264Mv* v = mb->mv;
    const __m256i a = _mm256_setr_epi32(MvBits_(v[0]), MvBits_(v[4]), MvBits_(v[0]), MvBits_(v[8]),
                                        MvBits_(v[5]), MvBits_(v[13]), MvBits_(v[10]), MvBits_(v[14]));
    const auto side = [mb, n](int k, int p)
    { return MvBits_(n[k] != NULL ? n[k]->mv[kEdgePairs_[k][p][1]] : mb->mv[kEdgePairs_[k][p][0]]); };
    const __m256i b = _mm256_setr_epi32(side(0, 0), side(0, 1), side(1, 0), side(1, 1), side(2, 0),
                                        side(2, 1), side(3, 0), side(3, 1));
    // One 64-bit lane covers the two pairs of a neighbour. The mask removes missing neighbours
    // from the still test, where this macroblock's own vector stands in for theirs.
    const __m256i missing = _mm256_setr_epi64x(n[0] == NULL ? -1 : 0, n[1] == NULL ? -1 : 0,
                                               n[2] == NULL ? -1 : 0, n[3] == NULL ? -1 : 0);
    const __m256i still = _mm256_andnot_si256(missing, _mm256_cmpeq_epi32(b, _mm256_setzero_si256()));
    // x is the low half of each lane and y the high half. Shifting left and then right by 16
    // extends the sign of x; the right shift alone does so for y.
    const __m256i dx = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16),
                                        _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16));
    const __m256i dy = _mm256_sub_epi32(_mm256_srai_epi32(a, 16), _mm256_srai_epi32(b, 16));
    const __m256i d = _mm256_add_epi32(_mm256_abs_epi32(dx), _mm256_abs_epi32(dy));
    // AVX2 has no unsigned greater-or-equal, but max(d, threshold) equals d exactly when d is at
    // least the threshold: 10 against 8 passes, 5 against 8 does not.
    const __m256i far = _mm256_cmpeq_epi32(_mm256_max_epu32(d, _mm256_set1_epi32(int32_t(threshold))), d);
    return uint8_t(!_mm256_testz_si256(still, still) && !_mm256_testz_si256(far, far));
}

// The one-vector form for records from HmeRecord_, which fill only mv[0]. Without the uncovered
// form it compares those first vectors alone and tests no macroblock types.
uint8_t ZelH264EncoderIsNewBlockMb_(const ZelH264MbData* mb, const ZelH264MbData* const neighbours[4],
                                    uint32_t mask, uint32_t threshold, ZelBool uncovered)
{
    const ZelH264MbData* n[4];
    MaskNeighbours_(neighbours, mask, n);
    if (uncovered)
        return NewBlockUncovered_(mb, n, int32_t(threshold));
    ZelBool far = ZEL_FALSE, still = ZEL_FALSE;
    for (int k = 0; k < 4; ++k)
        if (n[k] != NULL)
        {
            far = far || Dist_(mb->mv[0], n[k]->mv[0]) >= threshold;
            still = still || IsZero_(n[k]->mv[0]);
        }
    return far && still;
}

/* ---- update ---- */

int32_t ZelRCUpdate_(ZelH264RateControl* rc, ZelH264EncoderSqLyr* layer, int32_t layerIndex,
                     int32_t temporalMode, int32_t temporalModeCount, uint32_t frameBits, uint32_t extraBits,
                     uint32_t overheadBits)
{
    (void)layerIndex;
    (void)temporalModeCount;
    if (rc->method > 3)
        return 40;
    rc->temporalMode = temporalMode;
    const uint32_t t = layer->temporalId & 3;
    const ZelBool intra = layer->frameType == 3;
    if (rc->method != 0)
    {
        uint32_t bits = frameBits + overheadBits;
        ZelBool saveBase = ZEL_TRUE;
        // A base intra frame does not replace the stored bits and complexity, so the next base
        // frame is predicted from inter history. Only method 3 remembers its QP.
        if (t == 0 && intra)
        {
            if (rc->method == 3)
                rc->lastQp[0] = rc->qp;
        }
        else
        {
            if (extraBits == 0 && bits < 6)
                bits = 10;
            const uint32_t mbs = layer->mbCount != 0 ? layer->mbCount : 1;
            // The average of the macroblock QPs, rounded to nearest, is stored rather than the
            // frame QP, so relief given to single macroblocks is included.
            rc->lastQp[t] = int32_t((mbs / 2 + uint32_t(rc->mbQpSum)) / mbs);
            if (!rc->minimalTopLayer && (temporalMode & 3) == 3 && rc->atbaState != 1)
            {
                // Must run before lastBits[t] is overwritten, because the current frame enters the
                // sum as a term of its own. If the base took a share more than 0.15 away from its
                // weight, the pending weight change is dropped: 900 of 1000 bits against 0.6 is
                // 0.3 off.
                const int64_t sum = int64_t(rc->lastBits[0]) + rc->lastBits[2] + rc->lastBits[3] + bits;
                const int64_t share = sum > 0 ? ((int64_t(rc->lastBits[0]) << 40) / sum) >> 20 : 0;
                const int64_t dev = share - rc->weights[0];
                if (dev > 157286 || dev < -157286)
                    rc->atbaState = 1;
            }
            rc->lastBits[t] = int32_t(bits > 10 ? bits : 10);
            rc->lastComplexity[t] = int32_t(rc->complexity);
            saveBase = t == 0;
        }
        if (saveBase && layer->syntheticLowRate && layer->passCount > 1)
        {
            rc->savedBaseQp = rc->lastQp[0];
            rc->savedBaseBits = rc->lastBits[0];
            rc->savedBaseComplexity = rc->lastComplexity[0];
        }
        if (rc->method == 3)
        {
            // Method 3 only collects here; DrainFb2_ settles the sum at the next base frame.
            rc->pendingBits += int32_t(bits);
            rc->pendingFrames += 1;
        }
        else
        {
            int64_t f = int64_t(rc->bufferFullness) + bits - rc->targetBits[t];
            if (rc->halveBaseTarget == 1 && t == 0)
                f += bits;
            // At the lowest allowed QP unspent bits do not build up a credit, since a finer QP
            // could not use them.
            if (rc->lastQp[t] == rc->qpMin && !intra && f < 0)
                f = 0;
            // The fullness stays within twice the size above and about the size below. With size
            // 500 the range is -505 to 1000.
            const int64_t ceiling = 2 * int64_t(rc->bufferSize);
            const int64_t floor = int64_t(rc->bufferFloor) + rc->bufferFloor / 100;
            f = f < ceiling ? f : ceiling;
            f = f > floor ? f : floor;
            rc->bufferFullness = int32_t(f);
        }
        // The count stops at 8, since the tests on it only tell apart 0 and the first five frames.
        if (rc->frameCount < 8)
            rc->frameCount += 1;
    }
    /* Base layers mark the macroblocks that get the new-block relief on the next base frame. */
    if (!layer->newBlockUseHmeBL && layer->lowerLyr == NULL && (temporalMode & 3) == 0)
    {
        // With clear set the loop still runs and writes zero marks, so none from before an IDR
        // frame survives.
        const ZelBool clear = layer->framesSinceIdr == 0 || layer->newBlockQpDelta == 0;
        const uint32_t w = layer->widthMbs, h = layer->mbCount / (w != 0 ? w : 1);
        for (uint32_t i = 0, x = 0, y = 0; i < layer->mbCount; ++i)
        {
            uint8_t mark = 0;
            const ZelH264MbData* n[4];
            if (!clear && layer->uncoveredRegionOn)
            {
                const uint32_t mask = Neighbours_(layer, i, 0, layer->mbCount - 1, n);
                mark = ZelRCIsNewBlockMb_(&layer->mbCoding[i], n, mask, layer->newBlockThresh, ZEL_TRUE);
            }
            else if (!clear && Inter_(&layer->mbCoding[i]))
            {
                InterNeighbours_(layer, i, x, y, h, 0, layer->mbCount - 1, n);
                mark = ZelH264NewBlockEdges_(&layer->mbCoding[i], n, layer->newBlockThresh);
            }
            Analysis_(layer, i)->newBlockMark = mark;
            if (++x == w)
                x = 0, ++y;
        }
    }
    return 0;
}

namespace
{

const ZelH264MbData* HmeRecord_(const ZelH264EncoderSqLyr* layer, const ZelH264MbData* mb, ZelH264MbData* out)
{
    // The index comes from the distance to mbCoding, so mb must point into that array. Without a
    // found vector the record keeps the zero vector and counts as still.
    const ZelH264EncoderMbAnalysis* pa = Analysis_(layer, uint32_t(mb - layer->mbCoding));
    memset(out, 0, sizeof(*out));
    out->typeCode = ZEL_H264_MB_P_INTER;
    if (pa->vectorFound)
        out->mv[0] = ZelH264Mv{pa->paVector.x, pa->paVector.y};
    return out;
}

} // namespace

// The other source of base-layer marks, used when newBlockUseHmeBL is set; ZelRCUpdate_ then
// leaves the marks alone. It works from the pre-analysis, so it has to run before ZelRCMbQp_ reads
// the marks.
void ZelH264EncoderNewBlockPrePass_(ZelH264EncoderSqLyr* layer, int32_t temporalMode, ZelBool flatBackgroundCleanup)
{
    if (!layer->newBlockUseHmeBL || layer->lowerLyr != NULL || (temporalMode & 3) != 0)
        return;
    const ZelBool clear = layer->framesSinceIdr == 0 || layer->newBlockQpDelta == 0;
    for (uint32_t i = 0; i < layer->mbCount; ++i)
    {
        ZelH264EncoderMbAnalysis* pa = Analysis_(layer, i);
        uint8_t mark = 0;
        /* A macroblock the search matched well, or a background one, is no new block. */
        const uint32_t cost = pa->vectorFound ? pa->paCost : pa->zeroSad;
        if (!clear && cost >= 500 && (pa->bgFlags & 1) == 0)
        {
            /* The frame is not coded yet: its records carry the pre-analysis vector as their first. */
            const ZelH264MbData* n[4];
            const uint32_t mask = Neighbours_(layer, i, 0, layer->mbCount - 1, n);
            ZelH264MbData own, around[4];
            const ZelH264MbData* aroundOf[4] = {};
            HmeRecord_(layer, &layer->mbCoding[i], &own);
            for (int k = 0; k < 4; ++k)
                if (n[k] != NULL)
                    aroundOf[k] = HmeRecord_(layer, n[k], &around[k]);
            mark = ZelH264EncoderIsNewBlockMb_(&own, aroundOf, mask, layer->newBlockThresh,
                                               layer->uncoveredRegionOn);
        }
        /* Background that has not changed at all is cleaned up with the new blocks. */
        if (!clear && temporalMode > 1 && flatBackgroundCleanup && pa->zeroSad == 0)
            mark |= 1;
        pa->newBlockMark = mark;
    }
}

void ZelH264EncoderMbWalkRefresh_(ZelH264EncoderSqLyr* layer)
{
    const uint32_t w = layer->mbWalkStep;
    if (w == 0 || layer->lowerLyr != NULL || layer->temporalId != 0 || layer->baseExtra == NULL)
        return;
    // The start moves on by mbCount modulo the step at each base frame. With 99 macroblocks and
    // step 10, phase 0 becomes 9 and selects 9, 19 and so on; the next base frame starts at 8.
    layer->mbWalkPhase = (layer->mbWalkPhase + layer->mbCount) % w;
    uint32_t next = layer->mbWalkPhase;
    for (uint32_t i = 0; i < layer->mbCount; ++i)
    {
        ZelH264EncoderMbAnalysis* pa = Analysis_(layer, i);
        const bool due = i == next || (layer->uncoveredRegionOn && pa->newBlockMark);
        layer->baseExtra[i] = layer->mbCoding[i].typeCode >= 31 && due ? 1 : 0;
        // A selected macroblock gives up its mark, so a later ZelRCMbQp_ does not lower its QP for
        // it as well.
        if (layer->baseExtra[i])
            pa->newBlockMark = 0;
        if (i == next)
            next += w;
    }
}

/* ---- long-term average QP ---- */

uint32_t ZelRCAverageLayers_(ZelRateControl* const* rcs, const ZelBool* skip, uint32_t count, uint64_t window,
                             ZelBool dropped, ZelBool reset, uint32_t keep)
{
    const int64_t w = int64_t(window != 0 ? window : 1);
    uint32_t best = 0;
    ZelBool taken = ZEL_FALSE;
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelRateControl* rc = rcs[i];
        if (rc == NULL)
            continue;
        if (reset)
            rc->longTermAvgQp = 50000;
        // A dropped frame counts as the worst QP for every layer, even a skipped one.
        int64_t f = 100000;
        if (!dropped)
        {
            // Skipped layers neither move their average nor take part in the maximum. An empty QP
            // range is left out because it is the divisor below.
            if (skip[i] || rc->qpMax - rc->qpMin < 1)
                continue;
            f = int64_t(rc->qp - rc->qpMin) * 100000 / (rc->qpMax - rc->qpMin);
        }
        // A running average in which a new value weighs 1/w. With w = 82, average 50000 and QP 40
        // in a range of 20 to 45, f is 80000 and the result 50365.
        rc->longTermAvgQp = uint32_t(((w - 1) * rc->longTermAvgQp + f) / w);
        if (rc->longTermAvgQp > best)
        {
            best = rc->longTermAvgQp;
            taken = ZEL_TRUE;
        }
    }
    return taken ? best : keep;
}

void ZelRCStepFilterLevel_(ZelRateControl* rc, int32_t limit, int category, const char* up, const char* down)
{
    // After a step the average returns to the middle, so another step needs a new long drift. The
    // message must be written before that reset to show the value that caused the step.
    if (rc->longTermAvgQp >= 63636 && rc->spatialFilterLevel < limit)
    {
        rc->spatialFilterLevel += 1;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, up, int(rc->longTermAvgQp >> 10), int(rc->spatialFilterLevel));
        rc->longTermAvgQp = 50000;
    }
    else if (rc->longTermAvgQp <= 36363 && rc->spatialFilterLevel > 0)
    {
        rc->spatialFilterLevel -= 1;
        ZEL_LOG(ZEL_LOGLEVEL_INFO, category, down, int(rc->longTermAvgQp >> 10), int(rc->spatialFilterLevel));
        rc->longTermAvgQp = 50000;
    }
}

static const char kFilterUp_[] = "Long-term average QP = %d, increasing spatial filtering filtering level %d";
static const char kFilterDown_[] =
    "Long-term average QP = %d, decreasing spatial filtering filtering level %d";

int32_t ZelRCCalculateLongTermAvgQp(ZelH264Encoder* encoder)
{
    ZelGdState* gd = encoder->gd;
    const uint32_t n = encoder->numSqLyrs;
    if (n == 0)
        return 0;
    ZelBool skip[ZEL_H264ENC_MAX_SQ_LAYERS];
    // Only frames at temporal id 0 enter the average, unless the frame was dropped.
    for (uint32_t i = 0; i < n; ++i)
        skip[i] = encoder->sqLyr[i]->temporalId != 0;
    gd->longTermAvgQp =
        ZelRCAverageLayers_(encoder->rc, skip, n, ZelRCFramesInWindow_(encoder->frameInterval),
                            gd->frameDropped, gd->resetAverage, gd->longTermAvgQp);
    gd->resetAverage = 0;

    ZelH264RateControl* top = encoder->rc[n - 1];
    if (top != NULL && encoder->sqLyr[n - 1]->upperLyr == NULL)
    {
        const int32_t m = gd->temporalModeCount;
        // Lets the filter level change at one temporal mode per group: 3 with four modes, 2 with
        // two, and at each frame with one. Other counts leave the level alone.
        const ZelBool run = m == 4 ? top->temporalMode == 3 : m == 2 ? top->temporalMode == 2 : m == 1;
        if (run)
            switch (top->spatialFilterMode)
            {
            case 0:
                top->spatialFilterLevel = 0;
                break;
            case 1:
                ZelRCStepFilterLevel_(top, 3, ZelH264EncoderStsLogCategory(), kFilterUp_, kFilterDown_);
                break;
            case 2:
            case 3:
                top->spatialFilterLevel = top->spatialFilterMode;
                break;
            default:
                break;
            }
    }
    ZelH264RateControl* base = encoder->rc[0];
    // With a single layer, base and top are the same object; a step taken above has reset its
    // average to 50000, which lies between both thresholds, so it does not step twice.
    if (base != NULL && top != NULL && encoder->sqLyr[0]->rateCapped && top->spatialFilterMode >= 1)
        ZelRCStepFilterLevel_(base, 4, ZelH264EncoderStsLogCategory(), kFilterUp_, kFilterDown_);
    return 0;
}

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_ENCODER_RATE_KERNELS)
