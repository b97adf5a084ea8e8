/*
 * Moves the probabilities of a finished frame towards what its symbol counts show.
 * ZelVp9AdaptProbs picks the steps from the frame header; the coefficient and mode steps read the
 * saved context and the counts and write into the current one. Symbols with more than two values
 * go through a tree walk that turns leaf counts into one pair of branch counts per node, and each
 * pair is blended by the same merge function. The saved slot is overwritten last, because the
 * adaptation still reads it.
 */
#include "codecs/VP9/ZelVp9ProbContext.h"

#include <string.h>

namespace
{

/* Trees as pairs of entries: a leaf (<= 0) holds the negated symbol, a node the index of its pair. */
constexpr int8_t kFourLeafTree_[6] = {0, 2, -1, 4, -2, -3}; /* partition, joint, fraction */
constexpr int8_t kInterpFilterTree_[4] = {0, 2, -1, -2};
constexpr int8_t kIntraModeTree_[18] = {0, 2, -9, 4, -1, 6, 8, 12, -2, 10, -4, -5, -3, 14, -8, 16, -6, -7};
// ZERO is split off first, then NEAREST, then NEAR from NEW. Counts of 5, 7, 11 and 13 give the
// nodes 11 against 25, 5 against 20 and 7 against 13.
constexpr int8_t kInterModeTree_[6] = {-2, 2, 0, 4, -1, -3}; /* counts: NEAREST, NEAR, ZERO, NEW */
constexpr int8_t kMvClassTree_[20] = {0,  2,  -1, 4,  6,  8,  -2, -3, 10, 12,
                                      -4, -5, -6, 14, 16, 18, -7, -8, -9, -10};
constexpr int8_t kTx16Tree_[4] = {0, 2, -1, -2};

constexpr uint32_t kCoefSaturation_ = 24;
constexpr uint32_t kModeSaturation_ = 20;
constexpr uint32_t kModeFactor_ = 128;

// Blends the old probability with the counted one, whose weight grows with the number of symbols
// up to factor / 256. With pre 128, counts 30 and 10, saturation 20 and factor 128, p is 192, f is
// 128 and the result 160.
uint8_t ZelVp9MergeProb_(uint8_t pre, uint32_t c0, uint32_t c1, uint32_t saturation, uint32_t factor)
{
    const uint32_t den = c0 + c1;
    if (den == 0)
        return pre;
    // The product is taken in 64 bits because c0 * 256 leaves 32 bits once c0 reaches 2^24.
    uint32_t p = static_cast<uint32_t>((uint64_t(c0) * 256 + den / 2) / den);
    // A branch that was never taken would give 0 or 256; neither is a valid probability, and 256
    // does not fit the byte.
    p = p < 1 ? 1 : (p > 255 ? 255 : p);
    const uint32_t f = factor * (den < saturation ? den : saturation) / saturation;
    return static_cast<uint8_t>(((256 - f) * pre + f * p + 128) >> 8);
}

uint8_t MergeMode_(uint8_t pre, const uint32_t* counts)
{
    return ZelVp9MergeProb_(pre, counts[0], counts[1], kModeSaturation_, kModeFactor_);
}

uint32_t TreeMerge_(const int8_t* tree, uint32_t node, const uint8_t* pre, const uint32_t* counts,
                    uint8_t* probs)
{
    // Zero counts as a leaf, for symbol 0; this works because no node points back to the root
    // pair.
    const int8_t l = tree[node], r = tree[node + 1];
    const uint32_t left =
        l <= 0 ? counts[-l] : TreeMerge_(tree, static_cast<uint32_t>(l), pre, counts, probs);
    const uint32_t right =
        r <= 0 ? counts[-r] : TreeMerge_(tree, static_cast<uint32_t>(r), pre, counts, probs);
    // Children come first, since their sums are this node's branch counts. A pair starts at an
    // even index, so half of it numbers the probability.
    probs[node >> 1] = ZelVp9MergeProb_(pre[node >> 1], left, right, kModeSaturation_, kModeFactor_);
    return left + right;
}

void Tree_(const int8_t* tree, const uint8_t* pre, const uint32_t* counts, uint8_t* probs)
{
    TreeMerge_(tree, 0, pre, counts, probs);
}

void AdaptCoefficients_(const ZelVp9ProbContext* pre, ZelVp9ProbContext* current,
                        const ZelVp9SymbolCounts* counts, uint32_t factor)
{
    // Band 0 has three contexts; its other three rows in the current context are left untouched.
    for (uint32_t t = 0; t < 4; ++t)
        for (uint32_t i = 0; i < 2; ++i)
            for (uint32_t j = 0; j < 2; ++j)
                for (uint32_t band = 0; band < 6; ++band)
                    for (uint32_t ctx = 0; ctx < (band == 0 ? 3u : 6u); ++ctx)
                    {
                        const uint32_t* model = counts->coefModel[t][i][j][band][ctx];
                        const uint32_t checks = counts->eobBranch[t][i][j][band][ctx];
                        const uint32_t ended = model[3];
                        // No end check follows a zero token, so checks is not the sum of the
                        // tokens. With model {10, 6, 2, 4} and 15 checks the nodes get 4 against
                        // 11, 10 against 8 and 6 against 2. The comparison keeps the unsigned
                        // difference from wrapping.
                        const uint32_t branches[3][2] = {{ended, checks > ended ? checks - ended : 0},
                                                         {model[0], model[1] + model[2]},
                                                         {model[1], model[2]}};
                        const uint8_t* p = pre->coef[t][i][j][band][ctx];
                        uint8_t* out = current->coef[t][i][j][band][ctx];
                        for (uint32_t n = 0; n < 3; ++n)
                            out[n] = ZelVp9MergeProb_(p[n], branches[n][0], branches[n][1], kCoefSaturation_,
                                                      factor);
                    }
}

void AdaptModes_(const ZelVp9ProbContext* pre, ZelVp9ProbContext* cur, const ZelVp9SymbolCounts* counts,
                 const ZelVp9FrameHeader* header)
{
    for (uint32_t i = 0; i < 4; ++i)
        cur->isInter[i] = MergeMode_(pre->isInter[i], counts->isInter[i]);
    for (uint32_t i = 0; i < 5; ++i)
    {
        cur->compound[i][0] = MergeMode_(pre->compound[i][0], counts->compInter[i]);
        cur->compound[i][1] = MergeMode_(pre->compound[i][1], counts->compRef[i]);
        for (uint32_t j = 0; j < 2; ++j)
            cur->singleRef[i][j] = MergeMode_(pre->singleRef[i][j], counts->singleRef[i][j]);
    }
    for (uint32_t i = 0; i < 7; ++i)
        Tree_(kInterModeTree_, pre->interMode[i], counts->interMode[i], cur->interMode[i]);
    for (uint32_t i = 0; i < 4; ++i)
        Tree_(kIntraModeTree_, pre->intraMode[i], counts->intraMode[i], cur->intraMode[i]);
    for (uint32_t i = 0; i < 10; ++i)
        Tree_(kIntraModeTree_, pre->uvMode[i], counts->uvMode[i], cur->uvMode[i]);
    for (uint32_t i = 0; i < 16; ++i)
        Tree_(kFourLeafTree_, pre->partition[i], counts->partition[i], cur->partition[i]);
    // Without a per-block choice the frame codes no such symbols, so the current values stand; the
    // transform sizes below follow the same rule.
    if (header->interpFilter == ZEL_VP9_FILTER_SWITCHABLE)
        for (uint32_t i = 0; i < 4; ++i)
            Tree_(kInterpFilterTree_, pre->interpFilter[i], counts->interpFilter[i], cur->interpFilter[i]);
    if (header->txMode == ZEL_VP9_TX_MODE_SELECT)
        for (uint32_t i = 0; i < 2; ++i)
        {
            cur->tx8x8[i][0] = MergeMode_(pre->tx8x8[i][0], counts->tx8x8[i]);
            Tree_(kTx16Tree_, pre->tx16x16[i], counts->tx16x16[i], cur->tx16x16[i]);
            Tree_(kFourLeafTree_, pre->tx32x32[i], counts->tx32x32[i], cur->tx32x32[i]);
        }
    for (uint32_t i = 0; i < 3; ++i)
        cur->skip[i] = MergeMode_(pre->skip[i], counts->skip[i]);
    Tree_(kFourLeafTree_, pre->mvJoint, counts->mvJoint, cur->mvJoint);
    for (uint32_t c = 0; c < 2; ++c)
    {
        cur->mvSign[c] = MergeMode_(pre->mvSign[c], counts->mvSign[c]);
        Tree_(kMvClassTree_, pre->mvClass[c], counts->mvClass[c], cur->mvClass[c]);
        cur->mvClass0Bit[c] = MergeMode_(pre->mvClass0Bit[c], counts->mvClass0Bit[c]);
        for (uint32_t b = 0; b < 10; ++b)
            cur->mvBits[c][b] = MergeMode_(pre->mvBits[c][b], counts->mvBits[c][b]);
        for (uint32_t k = 0; k < 2; ++k)
            Tree_(kFourLeafTree_, pre->mvClass0Fraction[c][k], counts->mvClass0Fraction[c][k],
                  cur->mvClass0Fraction[c][k]);
        Tree_(kFourLeafTree_, pre->mvFraction[c], counts->mvFraction[c], cur->mvFraction[c]);
        if (header->allowHighPrecisionMv)
        {
            cur->mvClass0Hp[c] = MergeMode_(pre->mvClass0Hp[c], counts->mvClass0Hp[c]);
            cur->mvHp[c] = MergeMode_(pre->mvHp[c], counts->mvHp[c]);
        }
    }
}

} // namespace

const int8_t (&ZelVp9FourLeafTree)[6] = kFourLeafTree_;
const int8_t (&ZelVp9MvClassTree)[20] = kMvClassTree_;
const int8_t (&ZelVp9IntraModeTree)[18] = kIntraModeTree_;

void ZelVp9AdaptProbs(ZelVp9ProbContext* saved, ZelVp9ProbContext* current, const ZelVp9SymbolCounts* counts,
                      const ZelVp9FrameHeader* header, uint32_t lastFrameType)
{
    if (!header->refreshFrameContext)
        return;
    // AdaptModes_ is skipped for intra frames, so the slot receives the default partition
    // probabilities from here.
    if (header->intra)
        memcpy(current->partition, ZelVp9DefaultPartitionProbs, sizeof(current->partition));
    if (!header->errorResilientMode && !header->frameParallelDecodingMode)
    {
        /* Right after a key frame the coefficients move faster. */
        const uint32_t factor = !header->intra && lastFrameType == 0 ? 128 : 112;
        AdaptCoefficients_(saved, current, counts, factor);
        if (!header->intra)
            AdaptModes_(saved, current, counts, header);
    }
    memcpy(saved, current, sizeof(*saved));
}
