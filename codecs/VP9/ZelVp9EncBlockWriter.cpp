#include "codecs/VP9/ZelVp9EncBlockWriter.h"

#include "codecs/VP9/ZelVp9DecSyntax.h"
#include "codecs/VP9/ZelVp9Tables.h"

#include <stdlib.h>

namespace
{

/* The tokens after ONE on the Pareto model's probabilities: TWO to CAT6 as (code, bits). */
constexpr uint8_t kTokenCode_[11][2] = {{0, 0}, {0, 0},  {0, 2},  {2, 3},  {3, 3}, {4, 3},
                                        {5, 3}, {12, 4}, {13, 4}, {14, 4}, {15, 4}};
constexpr int8_t kTokenTree_[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
constexpr uint16_t kCatBase_[6] = {5, 7, 11, 19, 35, 67};
constexpr uint8_t kCatBits_[6] = {1, 2, 3, 4, 5, 14};
/* Transform type of an intra luma block by its mode: 0 DCT_DCT, 1 ADST_DCT, 2 DCT_ADST, 3 ADST_ADST. */
constexpr uint8_t kModeTxType_[10] = {0, 1, 2, 0, 3, 1, 2, 2, 1, 3};

uint32_t Token_(uint32_t magnitude)
{
    if (magnitude <= 4)
        return magnitude;
    uint32_t category = 0;
    while (category < 5 && magnitude >= kCatBase_[category + 1])
        ++category;
    return 5 + category;
}

bool FindCode_(const int8_t* tree, int32_t node, uint32_t symbol, uint32_t prefix, uint32_t depth,
               uint32_t* value, uint32_t* n)
{
    for (uint32_t bit = 0; bit < 2; ++bit)
    {
        const int8_t child = tree[node + int32_t(bit)];
        const uint32_t code = prefix << 1 | bit;
        if (child <= 0 && uint32_t(-child) == symbol)
        {
            *value = code;
            *n = depth + 1;
            return true;
        }
        if (child > 0 && FindCode_(tree, child, symbol, code, depth + 1, value, n))
            return true;
    }
    return false;
}

/* The token walk that the writer and the counter share, so that they never disagree: n counts down
   the nonzero coefficients; an end of block may only follow the first position or a nonzero token. */
template <class Action>
uint32_t WalkTokens_(const int16_t* coefficients, int32_t stride, uint32_t nonzeroCount, uint8_t* tokenCache,
                     const uint8_t* bands, const uint8_t* above, const uint8_t* left, uint32_t transformSize,
                     uint32_t plane, ZelBool isInter, uint32_t intraMode, Action& action)
{
    const uint32_t log2 = 2 + transformSize, maxEob = 1u << (2 * log2);
    const uint32_t txType = plane == 0 && !isInter && transformSize < 3 ? kModeTxType_[intraMode % 10] : 0;
    const ZelVp9ScanOrder* order = ZelVp9GetScan(transformSize, txType);
    uint32_t ctx = ZelVp9GetEntropyContext(above, left, transformSize);
    uint32_t n = nonzeroCount;
    bool checkEnd = true;
    uint32_t c = 0;
    for (; c < maxEob; ++c)
    {
        const uint32_t band = bands[c];
        if (checkEnd)
        {
            action.End(band, ctx, n != 0);
            if (n == 0)
                break;
        }
        const int32_t position = order->scan[c];
        const int32_t value = coefficients[(position >> log2) * stride + (position & ((1 << log2) - 1))];
        if (value == 0)
        {
            action.Zero(band, ctx);
            tokenCache[position] = 0;
            checkEnd = false;
        }
        else
        {
            const uint32_t magnitude = uint32_t(abs(value));
            const uint32_t token = Token_(magnitude);
            action.Nonzero(band, ctx, token, magnitude, value < 0);
            tokenCache[position] = ZelVp9EnergyClass[token];
            checkEnd = true;
            --n;
        }
        if (c + 1 < maxEob)
            ctx = (1u + tokenCache[order->neighbors[2 * (c + 1)]] +
                   tokenCache[order->neighbors[2 * (c + 1) + 1]]) >>
                  1;
    }
    return c;
}

struct WriteTokens_
{
    const uint8_t (*probs)[6][3];
    ZelVp9BoolEncoder* e;
    void End(uint32_t band, uint32_t ctx, bool more) { ZelVp9BoolWrite(e, more, probs[band][ctx][0]); }
    void Zero(uint32_t band, uint32_t ctx) { ZelVp9BoolWrite(e, 0, probs[band][ctx][1]); }
    void Nonzero(uint32_t band, uint32_t ctx, uint32_t token, uint32_t magnitude, bool negative)
    {
        const uint8_t* nodeProbs = probs[band][ctx];
        ZelVp9BoolWrite(e, 1, nodeProbs[1]);
        ZelVp9BoolWrite(e, token > 1, nodeProbs[2]);
        if (token > 1)
        {
            ZelVp9BoolWriteTree(e, kTokenTree_, ZelVp9ParetoTable[nodeProbs[2] - 1], kTokenCode_[token][0],
                                kTokenCode_[token][1]);
            if (token >= 5)
            {
                const uint32_t extra = magnitude - kCatBase_[token - 5], bits = kCatBits_[token - 5];
                const uint8_t* catProbs = ZelVp9CatProbs[token - 5];
                for (uint32_t k = 0; k < bits; ++k)
                    ZelVp9BoolWrite(e, (extra >> (bits - 1 - k)) & 1, catProbs[k]);
            }
        }
        ZelVp9BoolWriteBit(e, negative);
    }
};

struct CountTokens_
{
    uint32_t (*model)[6][4];
    uint32_t (*tokens)[6][12];
    uint32_t (*eob)[6];
    void End(uint32_t band, uint32_t ctx, bool more)
    {
        ++eob[band][ctx];
        if (!more)
        {
            ++model[band][ctx][3];
            ++tokens[band][ctx][11];
        }
    }
    void Zero(uint32_t band, uint32_t ctx)
    {
        ++model[band][ctx][0];
        ++tokens[band][ctx][0];
    }
    void Nonzero(uint32_t band, uint32_t ctx, uint32_t token, uint32_t, bool)
    {
        ++model[band][ctx][token > 1 ? 2 : 1];
        ++tokens[band][ctx][token];
    }
};

void CountMvComponent_(ZelVp9SymbolCounts* counts, uint32_t c, int32_t value)
{
    ++counts->mvSign[c][value < 0];
    const uint32_t o = uint32_t(abs(value)) - 2, n = o >> 3, f = (o >> 1) & 3;
    uint32_t k = 0;
    if (n > 1)
        while (k < 10 && (n >> (k + 1)) != 0)
            ++k;
    ++counts->mvClass[c][k];
    if (k == 0)
    {
        ++counts->mvClass0Bit[c][n];
        ++counts->mvClass0Fraction[c][n][f];
        ++counts->mvClass0Hp[c][1];
        return;
    }
    const uint32_t integer = n - (1u << k); /* above the class's base */
    for (uint32_t j = 0; j < k; ++j)
        ++counts->mvBits[c][j][(integer >> j) & 1];
    ++counts->mvFraction[c][f];
    ++counts->mvHp[c][1];
}

} // namespace

void ZelVp9EncWriteTreeSymbol_(ZelVp9BoolEncoder* e, const int8_t* tree, const uint8_t* probabilities,
                               uint32_t symbol)
{
    uint32_t value = 0, n = 0;
    if (FindCode_(tree, 0, symbol, 0, 0, &value, &n))
        ZelVp9BoolWriteTree(e, tree, probabilities, value, n);
}

void ZelVp9EncWritePartition_(ZelVp9BoolEncoder* e, const uint8_t* probabilities, uint32_t partition,
                              ZelBool hasRows, ZelBool hasCols)
{
    if (hasRows && hasCols)
        ZelVp9EncWriteTreeSymbol_(e, ZelVp9FourLeafTree, probabilities, partition);
    else if (hasCols)
        ZelVp9BoolWrite(e, partition == 3, probabilities[1]);
    else if (hasRows)
        ZelVp9BoolWrite(e, partition == 3, probabilities[2]);
}

void ZelVp9EncWriteMvComponent_(ZelVp9BoolEncoder* e, const ZelVp9ProbContext* p, uint32_t c, int32_t value,
                                ZelBool useHighPrecision)
{
    const uint32_t z = uint32_t(abs(value)) - 1;
    uint32_t mvClass = 0;
    if (z >= 16)
    {
        mvClass = 1;
        while (mvClass < 10 && z >= (2u << (mvClass + 3)))
            ++mvClass;
    }
    const uint32_t offset = z - (mvClass ? 2u << (mvClass + 2) : 0u);
    const uint32_t integer = offset >> 3, fraction = (offset >> 1) & 3, hp = offset & 1;
    ZelVp9BoolWrite(e, value < 0, p->mvSign[c]);
    ZelVp9EncWriteTreeSymbol_(e, ZelVp9MvClassTree, p->mvClass[c], mvClass);
    if (mvClass == 0)
    {
        ZelVp9BoolWrite(e, integer, p->mvClass0Bit[c]);
        ZelVp9EncWriteTreeSymbol_(e, ZelVp9FourLeafTree, p->mvClass0Fraction[c][integer], fraction);
        if (useHighPrecision)
            ZelVp9BoolWrite(e, hp, p->mvClass0Hp[c]);
        return;
    }
    for (uint32_t i = 0; i < mvClass; ++i)
        ZelVp9BoolWrite(e, (integer >> i) & 1, p->mvBits[c][i]);
    ZelVp9EncWriteTreeSymbol_(e, ZelVp9FourLeafTree, p->mvFraction[c], fraction);
    if (useHighPrecision)
        ZelVp9BoolWrite(e, hp, p->mvHp[c]);
}

void ZelVp9EncWriteMv_(ZelVp9BoolEncoder* e, const ZelVp9ProbContext* p, ZelVp9Mv mv, ZelVp9Mv reference,
                       ZelBool useHighPrecision)
{
    const int32_t row = int32_t(mv.y) - reference.y, column = int32_t(mv.x) - reference.x;
    const uint32_t joint = (row != 0 ? 2u : 0u) | (column != 0 ? 1u : 0u);
    ZelVp9EncWriteTreeSymbol_(e, ZelVp9FourLeafTree, p->mvJoint, joint);
    if (row != 0)
        ZelVp9EncWriteMvComponent_(e, p, 0, row, useHighPrecision);
    if (column != 0)
        ZelVp9EncWriteMvComponent_(e, p, 1, column, useHighPrecision);
}

uint32_t ZelVp9EncWriteTokens_(const int16_t* coefficients, int32_t stride, uint32_t nonzeroCount,
                               uint8_t* tokenCache, const uint8_t* bands, const uint8_t* above,
                               const uint8_t* left, uint32_t transformSize, uint32_t plane, ZelBool isInter,
                               uint32_t intraMode, const ZelVp9ProbContext* p, ZelVp9BoolEncoder* e)
{
    WriteTokens_ action = {p->coef[transformSize][plane > 0][isInter ? 1 : 0], e};
    return WalkTokens_(coefficients, stride, nonzeroCount, tokenCache, bands, above, left, transformSize,
                       plane, isInter, intraMode, action);
}

uint32_t ZelVp9EncCountTokens_(const int16_t* coefficients, int32_t stride, uint32_t nonzeroCount,
                               uint8_t* tokenCache, const uint8_t* bands, const uint8_t* above,
                               const uint8_t* left, uint32_t transformSize, uint32_t plane, ZelBool isInter,
                               uint32_t intraMode, ZelVp9SymbolCounts* counts)
{
    const uint32_t type = plane > 0, ref = isInter ? 1 : 0;
    CountTokens_ action = {counts->coefModel[transformSize][type][ref],
                           counts->coefTokens[transformSize][type][ref],
                           counts->eobBranch[transformSize][type][ref]};
    return WalkTokens_(coefficients, stride, nonzeroCount, tokenCache, bands, above, left, transformSize,
                       plane, isInter, intraMode, action);
}

void ZelVp9EncCountMv_(ZelVp9SymbolCounts* counts, ZelVp9Mv mv, ZelVp9Mv reference)
{
    const int32_t dy = int32_t(mv.y) - reference.y, dx = int32_t(mv.x) - reference.x;
    ++counts->mvJoint[(dy != 0 ? 2u : 0u) | (dx != 0 ? 1u : 0u)];
    if (dy != 0)
        CountMvComponent_(counts, 0, dy);
    if (dx != 0)
        CountMvComponent_(counts, 1, dx);
}
