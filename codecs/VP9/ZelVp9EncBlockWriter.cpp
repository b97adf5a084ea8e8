/*
 * Codes the blocks of a VP9 superblock, either into the boolean coder or into symbol counts. One
 * set of templates walks the partitions, then each block's modes and tokens, and hands every
 * symbol to an action object: BlockWriter_ emits it, BlockCounter_ tallies it. The walk reads and
 * updates the tile's above and left contexts, so blocks have to come in coding order, and a count
 * and a write of the same superblock agree only if both start from the same contexts. Where the
 * tile has a context cache, the count fills it, and the write of a frame of kind 1 reads it back,
 * so there the count has to run first.
 */
#include "codecs/VP9/ZelVp9EncBlockWriter.h"

#include "codecs/VP9/ZelVp9DecSyntax.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9MvPred.h"
#include "codecs/VP9/ZelVp9Tables.h"

#include <algorithm>
#include <stdlib.h>
#include <string.h>

namespace
{

/* The tokens after ONE on the Pareto model's probabilities: TWO to CAT6 as (code, bits). */
constexpr uint8_t kTokenCode_[11][2] = {{0, 0}, {0, 0},  {0, 2},  {2, 3},  {3, 3}, {4, 3},
                                        {5, 3}, {12, 4}, {13, 4}, {14, 4}, {15, 4}};
// A positive entry is the index of the next pair of entries; a zero or negative one is a leaf
// holding the negated token. Code 12 in 4 bits (1100) goes through entries 1, 7, 10 and 12 and
// ends at -7, which agrees with token 7 in the table above.
constexpr int8_t kTokenTree_[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
// Smallest magnitude of each category. Together with the bit counts below, the categories join
// without gaps: 5..6, 7..10, 11..18, 19..34, 35..66 and 67..16450.
constexpr uint16_t kCatBase_[6] = {5, 7, 11, 19, 35, 67};
constexpr uint8_t kCatBits_[6] = {1, 2, 3, 4, 5, 14};

// Magnitudes 0 to 4 are their own tokens; larger ones become 5 plus their category. For 20 the
// loop passes the bases 7, 11 and 19 and stops before 35, so the category is 3 and the token 8.
uint32_t Token_(uint32_t magnitude)
{
    if (magnitude <= 4)
        return magnitude;
    uint32_t category = 0;
    // The bound of 5 keeps the look-ahead inside the six bases and leaves everything from 67 up in
    // the last category.
    while (category < 5 && magnitude >= kCatBase_[category + 1])
        ++category;
    return 5 + category;
}

// Depth-first search for the leaf that holds symbol, gathering the branch bits in prefix on the
// way down. In kTokenTree_, token 3 is found by branches 0, 1, 0, which gives value 2 and n 3.
// When the tree lacks the symbol the result is false, and value and n stay as they were.
bool FindCode_(const int8_t* tree, int32_t node, uint32_t symbol, uint32_t prefix, uint32_t depth,
               uint32_t* value, uint32_t* n)
{
    for (uint32_t bit = 0; bit < 2; ++bit)
    {
        const int8_t child = tree[node + int32_t(bit)];
        const uint32_t code = prefix << 1 | bit;
        // A child of 0 can stand for the leaf of symbol 0, because the root is nobody's child.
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
    // A transform is 1 << log2 coefficients wide: size 0 gives 4x4 and 16 positions, size 3 gives
    // 32x32 and 1024.
    const uint32_t log2 = 2 + transformSize, maxEob = 1u << (2 * log2);
    // The intra mode picks the scan for intra luma; chroma and inter blocks ask for the scan of
    // mode 0.
    const ZelVp9ScanOrder* order =
        ZelVp9GetScan(transformSize, plane == 0 && !isInter ? intraMode : 0, NULL, NULL);
    // The first position has no coded coefficients before it, so its context comes from the
    // nonzero flags of the blocks above and to the left.
    uint32_t ctx = ZelVp9GetEntropyContext(above, left, transformSize);
    // The count has to match the nonzero values really present: the end of block is signalled as
    // soon as it reaches 0, so too small a count would drop the coefficients that follow.
    uint32_t n = nonzeroCount;
    bool checkEnd = true;
    uint32_t c = 0;
    for (; c < maxEob; ++c)
    {
        const uint32_t band = bands[c];
        if (checkEnd)
        {
            action.End(band, ctx, n != 0);
            // With nothing left, c is the number of positions coded before the end of block. A
            // block whose last scan position is nonzero leaves by the loop's bound instead and
            // gets no end symbol, since a decoder stops there by itself.
            if (n == 0)
                break;
        }
        const int32_t position = order->scan[c];
        // Scan positions are raster indices within the transform, while the coefficients lie in a
        // wider plane. In an 8x8 transform position 19 is row 2, column 3, so it is read at 2 *
        // stride + 3.
        const int32_t value = coefficients[(position >> log2) * stride + (position & ((1 << log2) - 1))];
        if (value == 0)
        {
            action.Zero(band, ctx);
            tokenCache[position] = 0;
            // A zero token promises a later nonzero one, so a decoder does not look for an end of
            // block after it; signalling one here would put the two out of step.
            checkEnd = false;
        }
        else
        {
            // The value was widened to 32 bits first, so even -32768 has a magnitude.
            const uint32_t magnitude = uint32_t(abs(value));
            const uint32_t token = Token_(magnitude);
            action.Nonzero(band, ctx, token, magnitude, value < 0);
            // Stored by raster position, not by scan index, because the neighbour table used for
            // the next contexts refers to raster positions.
            tokenCache[position] = ZelVp9EnergyClass[token];
            checkEnd = true;
            --n;
        }
        // The next context is the rounded mean of the energy classes of two neighbours already
        // coded: classes 2 and 3 give (1 + 2 + 3) >> 1 = 3. The last position has no successor, so
        // the neighbour table is not read past its end.
        if (c + 1 < maxEob)
            ctx = (1u + tokenCache[order->neighbors[2 * (c + 1)]] +
                   tokenCache[order->neighbors[2 * (c + 1) + 1]]) >>
                  1;
    }
    return c;
}

// Emits tokens with the three probabilities stored for each band and context: whether more
// coefficients follow, whether this one is nonzero, and whether it is above one. The third also
// selects the probabilities of all larger tokens.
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
            // The pivot probability runs from 1 to 255, so the Pareto row is the pivot minus one.
            // The nodes for ZERO and ONE were written above, and this tree starts at TWO.
            ZelVp9BoolWriteTree(e, kTokenTree_, ZelVp9ParetoTable[nodeProbs[2] - 1], kTokenCode_[token][0],
                                kTokenCode_[token][1]);
            if (token >= 5)
            {
                // The offset within the category, sent most significant bit first with one
                // probability per bit. Magnitude 20 is token 8 with base 19, so extra is 1 and the
                // four bits are 0001.
                const uint32_t extra = magnitude - kCatBase_[token - 5], bits = kCatBits_[token - 5];
                const uint8_t* catProbs = ZelVp9CatProbs[token - 5];
                for (uint32_t k = 0; k < bits; ++k)
                    ZelVp9BoolWrite(e, (extra >> (bits - 1 - k)) & 1, catProbs[k]);
            }
        }
        // The sign comes last, after any extra bits, and has no adaptive probability.
        ZelVp9BoolWriteBit(e, negative);
    }
};

// Tallies the same tokens at two levels of detail. The model counts have four classes (zero, one,
// larger, end of block), while the full counts keep each of the 12 tokens apart.
struct CountTokens_
{
    uint32_t (*model)[6][4];
    uint32_t (*tokens)[6][12];
    uint32_t (*eob)[6];
    void End(uint32_t band, uint32_t ctx, bool more)
    {
        // Counts each position where an end of block was possible, whichever way it went. The
        // zeros and nonzeros coded without that check can be told apart by comparing this with the
        // model counts.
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

// Counts the symbols of one vector difference, which has to be even and nonzero, as without high
// precision; a magnitude below 2 would wrap the subtraction. For 50, o is 48, n is 6 and f is 0,
// so the class is 2 and the integer part 2, as ZelVp9EncWriteMvComponent_ finds for the same
// value.
void CountMvComponent_(ZelVp9SymbolCounts* counts, uint32_t c, int32_t value)
{
    ++counts->mvSign[c][value < 0];
    const uint32_t o = uint32_t(abs(value)) - 2, n = o >> 3, f = (o >> 1) & 3;
    uint32_t k = 0;
    // The class is the position of the highest set bit of n, at most 10. Both 0 and 1 belong to
    // class 0, where a single bit tells them apart.
    if (n > 1)
        while (k < 10 && (n >> (k + 1)) != 0)
            ++k;
    ++counts->mvClass[c][k];
    if (k == 0)
    {
        ++counts->mvClass0Bit[c][n];
        ++counts->mvClass0Fraction[c][n][f];
        // An even difference has 1 as its lowest bit after the writer subtracts one, so the
        // high-precision symbol counts as 1 although the writer, called without high precision,
        // emits nothing for it.
        ++counts->mvClass0Hp[c][1];
        return;
    }
    const uint32_t integer = n - (1u << k); /* above the class's base */
    for (uint32_t j = 0; j < k; ++j)
        ++counts->mvBits[c][j][(integer >> j) & 1];
    ++counts->mvFraction[c][f];
    ++counts->mvHp[c][1];
}

// Leaves are modes relative to NEARESTMV, so the 0 entry is NEARESTMV itself. The codes are ZEROMV
// 0, NEARESTMV 10, NEARMV 110 and NEWMV 111.
constexpr int8_t kInterModeTree_[6] = {-(ZEL_VP9_ZEROMV - ZEL_VP9_NEARESTMV), 2, 0, 4,
                                      -(ZEL_VP9_NEARMV - ZEL_VP9_NEARESTMV),
                                      -(ZEL_VP9_NEWMV - ZEL_VP9_NEARESTMV)};
// Reference numbers as held in refFrame; values of 0 and below count as not inter.
constexpr int8_t kLast_ = 1, kGolden_ = 2, kAltref_ = 3;
// A balanced tree: each segment takes three bits, which are its own number in binary, so segment 5
// is 101.
constexpr int8_t kSegmentTree_[14] = {2, 4, 6, 8, 10, 12, 0, -1, -2, -3, -4, -5, -6, -7};
/* Partition context of a block by its level (0 64x64 to 3 8x8), and of a split 8x8 unit. */
constexpr uint8_t kPartitionContext_[4] = {0, 8, 12, 14};
// Sets the bit of every level. The contexts above set a level's bit when the block is smaller than
// that level, and the split 8x8 unit adds the lowest one.
constexpr uint8_t kSplitPartitionContext_ = 15;

/* What the superblock walk needs beyond its action: the layer's per-unit arrays and the picture. */
struct Frame_
{
    const ZelVp9EncFrameHeader* header;
    // Read by the superblock walk alone; the functions for single blocks are handed the block's
    // own record, and those that count or write tokens only leave this NULL.
    const ZelVp9ModeInfo* modeInfo;
    ZelVp9LoopFilterInfo* loopFilter; /* the writer's, where it records the blocks' edges */
    ZelVp9EncTile* tile;
    const ZelVp9MvInfo* mvs; /* the layer's current motion records, NULL in intra frames */
    const ZelVp9MvInfo* previousMvs; /* the previous frame's, NULL when its vectors are not used */
    // Distance in 8x8 units between rows of the per-unit arrays. It can exceed columns, so edge
    // tests use columns and addressing uses stride.
    int32_t stride;
    uint32_t columns, rows;
};

/* Intra luma mode of a neighbour's quarter: DC where missing or inter. */
uint32_t NeighbourMode_(const ZelVp9ModeInfo* n, uint32_t quarter)
{
    // VP9 numbers its ten intra modes 0 to 9, so anything from 10 up is an inter mode.
    return n == NULL || n->subModes[quarter] >= 10 ? 0 : n->subModes[quarter];
}

bool SegmentHas_(const ZelVp9FrameHeader* h, uint32_t segment, uint32_t feature)
{
    // The mask keeps the index within the eight segments.
    return h->segmentationEnabled && h->featureEnabled[segment & 7][feature];
}

bool IsInterRef_(const ZelVp9MvInfo* m)
{
    return m->refFrame[0] > 0;
}

// Context of the is_inter flag, larger where intra is likelier: 3 for two intra neighbours, 1 for
// one of two, 0 for none. A single available neighbour gives 2 if intra and 0 if inter.
uint32_t IsInterContext_(const ZelVp9MvInfo* above, const ZelVp9MvInfo* left)
{
    if (above && left)
    {
        const bool aboveIntra = !IsInterRef_(above), leftIntra = !IsInterRef_(left);
        return aboveIntra && leftIntra ? 3 : aboveIntra || leftIntra ? 1 : 0;
    }
    if (above || left)
        return IsInterRef_(above ? above : left) ? 0 : 2;
    return 0;
}

/* The reference contexts where every neighbour has a single reference, as in every frame this
   encoder codes (reference_mode is always single). */
uint32_t SingleRefP1Context_(const ZelVp9MvInfo* above, const ZelVp9MvInfo* left)
{
    if (above && left)
    {
        const bool aboveIntra = !IsInterRef_(above), leftIntra = !IsInterRef_(left);
        if (aboveIntra && leftIntra)
            return 2;
        if (aboveIntra || leftIntra)
            return 4 * ((aboveIntra ? left : above)->refFrame[0] == kLast_);
        return 2 * (above->refFrame[0] == kLast_) + 2 * (left->refFrame[0] == kLast_);
    }
    if (above || left)
    {
        const ZelVp9MvInfo* edge = above ? above : left;
        return IsInterRef_(edge) ? 4 * (edge->refFrame[0] == kLast_) : 2;
    }
    return 2;
}

// Context for the second reference bit, GOLDEN or ALTREF, coded when the reference is not LAST. A
// neighbour on LAST says nothing about that choice, so the other one decides: above LAST with left
// GOLDEN gives 4, with left ALTREF 0.
uint32_t SingleRefP2Context_(const ZelVp9MvInfo* above, const ZelVp9MvInfo* left)
{
    if (above && left)
    {
        const bool aboveIntra = !IsInterRef_(above), leftIntra = !IsInterRef_(left);
        if (aboveIntra && leftIntra)
            return 2;
        if (aboveIntra || leftIntra)
        {
            const int8_t r = (aboveIntra ? left : above)->refFrame[0];
            return r == kLast_ ? 3 : 4 * (r == kGolden_);
        }
        const int8_t a = above->refFrame[0], l = left->refFrame[0];
        if (a == kLast_ && l == kLast_)
            return 3;
        if (a == kLast_ || l == kLast_)
            return 4 * ((a == kLast_ ? l : a) == kGolden_);
        return 2 * (a == kGolden_) + 2 * (l == kGolden_);
    }
    if (above || left)
    {
        const ZelVp9MvInfo* edge = above ? above : left;
        // A lone neighbour that is intra or on LAST gives no hint, hence the neutral 2.
        if (!IsInterRef_(edge) || edge->refFrame[0] == kLast_)
            return 2;
        return 4 * (edge->refFrame[0] == kGolden_);
    }
    return 2;
}

/* The writer's and the counter's actions on the symbols of a block; the walks below are shared so that
   both see the same symbols in the same contexts. */
struct BlockWriter_
{
    const ZelVp9ProbContext* p;
    ZelVp9BoolEncoder* e;
    // Set when the contexts kept by an earlier count are to be used in place of deriving them
    // again.
    bool useCache;
    // A compile-time constant, so the shared templates store into the cache in the counter's
    // instance and not in the writer's.
    static constexpr bool kCounts = false;

    void Partition(const Frame_& f, uint32_t ctx, uint32_t symbol, bool hasRows, bool hasCols)
    {
        // Intra frames use fixed tables for partitions and modes; other frames use the adaptive
        // probabilities.
        const uint8_t* probs = f.header->base.intra ? ZelVp9KfPartitionProbs[ctx] : p->partition[ctx];
        ZelVp9EncWritePartition_(e, probs, symbol, hasRows ? ZEL_TRUE : ZEL_FALSE,
                                 hasCols ? ZEL_TRUE : ZEL_FALSE);
    }
    void Segment(const Frame_& f, uint32_t segment)
    {
        ZelVp9EncWriteTreeSymbol_(e, kSegmentTree_, f.header->base.segmentationTreeProbs, segment);
    }
    void Skip(ZelVp9EncCtxCache* cache, uint32_t ctx, uint32_t skip)
    {
        ZelVp9BoolWrite(e, skip, p->skip[useCache && cache ? cache->skipContext : ctx]);
    }
    // The writer emits no symbol for the transform size; the hook is there for the counter.
    void TxTotal(uint32_t) {}
    void KfMode(uint32_t above, uint32_t left, uint32_t mode)
    {
        ZelVp9EncWriteTreeSymbol_(e, ZelVp9IntraModeTree, ZelVp9KfYModeProbs[above][left], mode);
    }
    void KfUvMode(uint32_t yMode, uint32_t uvMode)
    {
        ZelVp9EncWriteTreeSymbol_(e, ZelVp9IntraModeTree, ZelVp9KfUvModeProbs[yMode], uvMode);
    }
    bool ReadsCache(const ZelVp9EncCtxCache* cache) const { return useCache && cache != NULL; }
    void IsInter(uint32_t ctx, uint32_t isInter) { ZelVp9BoolWrite(e, isInter, p->isInter[ctx]); }
    void Mode(uint32_t group, uint32_t mode)
    {
        ZelVp9EncWriteTreeSymbol_(e, ZelVp9IntraModeTree, p->intraMode[group], mode);
    }
    void UvMode(uint32_t yMode, uint32_t uvMode)
    {
        ZelVp9EncWriteTreeSymbol_(e, ZelVp9IntraModeTree, p->uvMode[yMode], uvMode);
    }
    // LAST is the single bit 0, GOLDEN is 10 and ALTREF 11. Each bit has its own context, so both
    // contexts are passed in even when one bit suffices.
    void Reference(uint32_t ctx1, uint32_t ctx2, uint32_t reference)
    {
        ZelVp9BoolWrite(e, reference != kLast_, p->singleRef[ctx1][0]);
        if (reference != kLast_)
            ZelVp9BoolWrite(e, reference == kAltref_, p->singleRef[ctx2][1]);
    }
    void InterMode(uint32_t ctx, uint32_t mode)
    {
        ZelVp9EncWriteTreeSymbol_(e, kInterModeTree_, p->interMode[ctx], mode - ZEL_VP9_NEARESTMV);
    }
    // High precision is off, and a decoder then takes the missing lowest bit as 1. Even
    // differences therefore come back exactly, whereas an odd one such as 3 would be read as 4.
    void Mv(ZelVp9Mv mv, ZelVp9Mv best) { ZelVp9EncWriteMv_(e, p, mv, best, ZEL_FALSE); }
    void Tokens(const int16_t* coefficients, int32_t stride, uint32_t count, uint8_t* tokenCache,
                const uint8_t* bands, const uint8_t* above, const uint8_t* left, uint32_t tx, uint32_t plane,
                ZelBool isInter, uint32_t mode)
    {
        ZelVp9EncWriteTokens_(coefficients, stride, count, tokenCache, bands, above, left, tx, plane, isInter,
                              mode, p, e);
    }
};

// Tallies symbols and, where the tile has a cache, leaves behind the contexts it derived. Hooks
// with an empty body belong to symbols whose probabilities these counts do not adapt.
struct BlockCounter_
{
    ZelVp9SymbolCounts* counts;
    static constexpr bool kCounts = true;

    // The symbol is counted even where the picture's edge leaves the writer a single bit or none.
    void Partition(const Frame_&, uint32_t ctx, uint32_t symbol, bool, bool)
    {
        ++counts->partition[ctx][symbol];
    }
    // Segment ids are coded with the tree probabilities carried in the frame header, not with
    // adaptive ones.
    void Segment(const Frame_&, uint32_t) {}
    void Skip(ZelVp9EncCtxCache* cache, uint32_t ctx, uint32_t skip)
    {
        if (cache)
            cache->skipContext = uint8_t(ctx);
        ++counts->skip[ctx][skip];
    }
    void TxTotal(uint32_t tx) { ++counts->txTotals[tx]; }
    void KfMode(uint32_t, uint32_t, uint32_t) {}
    void KfUvMode(uint32_t, uint32_t) {}
    // The counter derives every context itself, as it is the one that fills the cache.
    bool ReadsCache(const ZelVp9EncCtxCache*) const { return false; }
    void IsInter(uint32_t ctx, uint32_t isInter) { ++counts->isInter[ctx][isInter]; }
    void Mode(uint32_t group, uint32_t mode) { ++counts->intraMode[group][mode]; }
    void UvMode(uint32_t yMode, uint32_t uvMode) { ++counts->uvMode[yMode][uvMode]; }
    /* the encoder never codes a reference choice of its own, so these counts pay for no update */
    void Reference(uint32_t, uint32_t, uint32_t) {}
    void InterMode(uint32_t ctx, uint32_t mode) { ++counts->interMode[ctx][mode - ZEL_VP9_NEARESTMV]; }
    void Mv(ZelVp9Mv mv, ZelVp9Mv best) { ZelVp9EncCountMv_(counts, mv, best); }
    void Tokens(const int16_t* coefficients, int32_t stride, uint32_t count, uint8_t* tokenCache,
                const uint8_t* bands, const uint8_t* above, const uint8_t* left, uint32_t tx, uint32_t plane,
                ZelBool isInter, uint32_t mode)
    {
        ZelVp9EncCountTokens_(coefficients, stride, count, tokenCache, bands, above, left, tx, plane, isInter,
                              mode, counts);
    }
};

/* The transform blocks of one plane of a block, in raster order, within the picture's 8-aligned size;
   each sets the nonzero flags over its width and height (0 beyond the picture). */
template <class Action>
void BlockPlaneTokens_(const Frame_& f, const ZelVp9ModeInfo* mi, ZelBool isInter, uint32_t column,
                       uint32_t row, uint32_t log2Width, uint32_t log2Height, uint32_t plane, uint32_t tx,
                       bool split, Action& action)
{
    ZelVp9EncTile* t = f.tile;
    // Chroma has half the luma resolution in both directions, so an 8x8 cell is two luma 4x4 units
    // wide but one chroma unit.
    const uint32_t shift = plane ? 1 : 0, unitsPerCell = plane ? 1 : 2;
    const uint32_t step = 1u << tx;
    /* in 4x4 units of the plane: the block's size, its place in the superblock and the picture's end */
    const uint32_t width4 = std::max(1u, (1u << (log2Width - 2)) >> shift),
                   height4 = std::max(1u, (1u << (log2Height - 2)) >> shift);
    // Coefficients are stored per superblock, so only the low three bits of the position matter
    // here.
    const uint32_t x0 = (column & 7) * unitsPerCell, y0 = (row & 7) * unitsPerCell;
    // Units left from the block to the picture's end. The block has to start inside the picture,
    // or these unsigned differences would wrap.
    const uint32_t limitX = f.columns * unitsPerCell - column * unitsPerCell,
                   limitY = f.rows * unitsPerCell - row * unitsPerCell;
    const int32_t stride = plane ? 32 : 64, nzStride = plane ? 8 : 16;
    // One array holds the coefficients of the three planes and, further on, the nonzero counts
    // with one entry per 4x4 unit, which is why the two strides differ by a factor of four.
    int16_t* store = t->coefs[t->sbIndex].values;
    const int16_t* coefficients = store + (plane == 0 ? 0 : plane == 1 ? ZEL_VP9_ENC_SB_U : ZEL_VP9_ENC_SB_V);
    const int16_t* nonzero = store + (plane == 0   ? ZEL_VP9_ENC_SB_Y_NZ
                                      : plane == 1 ? ZEL_VP9_ENC_SB_U_NZ
                                                   : ZEL_VP9_ENC_SB_V_NZ);
    // The above flags span the picture's columns, while the left flags cover one superblock's
    // height. The planes start at entry 2 of aboveCtx; entry 0 holds the partition context.
    uint8_t* above = t->aboveCtx[2 + plane] + column * unitsPerCell;
    uint8_t* left = t->leftNonzeroContext[plane] + y0;
    const uint8_t* bands = tx == 0 ? ZelVp9CoefBand4x4 : ZelVp9CoefBand8x8Plus;
    // A transform that starts past the edge is not coded. One that starts inside and reaches over
    // the edge is coded whole.
    for (uint32_t r = 0; r < height4 && r < limitY; r += step)
        for (uint32_t c = 0; c < width4 && c < limitX; c += step)
        {
            const uint32_t x = x0 + c, y = y0 + r;
            // The count of a transform is kept at the unit of its top left corner.
            const uint32_t count = uint32_t(nonzero[int32_t(y) * nzStride + int32_t(x)]);
            // In a split unit each 4x4 luma block has a mode of its own: r and c are 0 or 1, so
            // row 1, column 0 is quarter 2. An unsplit block keeps its mode in the last quarter.
            const uint32_t mode = plane != 0 || isInter ? 0
                                  : split               ? mi->subModes[(r << 1) + c]
                                                        : mi->subModes[3];
            action.Tokens(coefficients + int32_t(4 * y) * stride + int32_t(4 * x), stride, count,
                          t->tokenCache, bands, above + c, left + r, tx, plane, isInter, mode);
            // Done after the tokens, which read the old flags for their first context. With limitX
            // 10, a 32x32 transform at c = 8 flags units 8 and 9 and clears 10 to 15, so both
            // arrays need room for a whole transform beyond the edge.
            for (uint32_t k = 0; k < step; ++k)
            {
                above[c + k] = c + k < limitX && count > 0;
                left[r + k] = r + k < limitY && count > 0;
            }
        }
}

template <class Action>
void BlockTokens_(const Frame_& f, const ZelVp9ModeInfo* mi, ZelBool isInter, uint32_t column, uint32_t row,
                  uint32_t log2Width, uint32_t log2Height, bool split, Action& action)
{
    const uint32_t tx = split ? 0 : mi->txSize;
    const uint32_t halfSide = 1u << (std::min(log2Width, log2Height) - 1);
    // Chroma takes the luma transform size unless it exceeds the halved block, and then one size
    // less. A 32x32 block with 32x32 transforms uses 16x16 for chroma, while a 64x64 block keeps
    // 32x32.
    const uint32_t uvTx = (4u << tx) > halfSide && tx > 0 ? tx - 1 : tx;
    // The bitstream has all luma tokens of a block first, then U, then V.
    BlockPlaneTokens_(f, mi, isInter, column, row, log2Width, log2Height, 0, tx, split, action);
    for (uint32_t plane = 1; plane < 3; ++plane)
        BlockPlaneTokens_(f, mi, isInter, column, row, log2Width, log2Height, plane, uvTx, split, action);
}

// Marks a skipped block as having no coefficients. Without this, later blocks would take their
// first token context from whatever was coded there before. cells is in 8x8 units, each being two
// luma flags and one chroma flag.
void ClearNonzero_(ZelVp9EncTile* t, uint32_t column, uint32_t row, uint32_t cells)
{
    memset(t->aboveCtx[2] + column * 2, 0, cells * 2);
    memset(t->leftNonzeroContext[0] + (row & 7) * 2, 0, cells * 2);
    for (uint32_t plane = 1; plane < 3; ++plane)
    {
        memset(t->aboveCtx[2 + plane] + column, 0, cells);
        memset(t->leftNonzeroContext[plane] + (row & 7), 0, cells);
    }
}

/* The modes of an intra frame's block: the key-frame probabilities of the neighbours' modes. */
template <class Action>
void IntraFrameModes_(const ZelVp9ModeInfo* mi, const ZelVp9ModeInfo* above, const ZelVp9ModeInfo* left,
                      bool split, Action& action)
{
    // Quarters are numbered 0 and 1 on top, 2 and 3 below. Each takes its context from the quarter
    // it touches, in the neighbouring block or in this one: quarter 0 looks at quarter 2 above and
    // quarter 1 to the left. An unsplit block uses those same two.
    if (split)
    {
        uint8_t modes[4];
        for (uint32_t j = 0; j < 4; ++j)
        {
            const uint32_t a = j < 2 ? NeighbourMode_(above, j + 2) : modes[j - 2];
            const uint32_t l = (j & 1) == 0 ? NeighbourMode_(left, j + 1) : modes[j - 1];
            // Kept because the later quarters take their contexts from it.
            modes[j] = mi->subModes[j];
            action.KfMode(a, l, modes[j]);
        }
    }
    else
        action.KfMode(NeighbourMode_(above, 2), NeighbourMode_(left, 1), mi->subModes[3]);
    // The context of the chroma mode is the luma mode of the last quarter, in split units too.
    action.KfUvMode(mi->subModes[3], mi->uvMode);
}

/* The modes of an inter frame's block after its skip flag: is_inter, then the intra modes of the
   block's size group, or the reference, the inter mode and a new vector against the best candidate.
   A split unit is always intra. */
template <class Action>
void InterFrameModes_(const Frame_& f, const ZelVp9ModeInfo* mi, const ZelVp9MvInfo* mv,
                      const ZelVp9MvInfo* previous, ZelVp9EncCtxCache* cache, uint32_t column, uint32_t row,
                      uint32_t log2Width, uint32_t log2Height, bool split, Action& action)
{
    const ZelVp9FrameHeader* h = &f.header->base;
    const ZelVp9EncTile* t = f.tile;
    // Neighbours above are cut off by the picture's top alone, those to the left by the tile's
    // first column, since VP9 tile columns do not depend on one another.
    const ZelVp9MvInfo* above = row > 0 ? mv - f.stride : NULL;
    const ZelVp9MvInfo* left = column > t->colStart ? mv - 1 : NULL;
    const bool readCache = action.ReadsCache(cache);
    const uint32_t segment = mi->segmentId;
    const bool isInter = mi->subModes[3] >= ZEL_VP9_NEARESTMV;
    // A segment with a fixed reference already settles whether the block is inter, so neither this
    // flag nor the reference below is coded.
    if (!SegmentHas_(h, segment, ZEL_VP9_SEG_FEATURE_REF_FRAME))
    {
        const uint32_t ctx = readCache ? cache->isInterContext : IsInterContext_(above, left);
        // Saved for the write of the same block, which may read it in place of looking at the
        // neighbours.
        if (Action::kCounts && cache)
            cache->isInterContext = uint8_t(ctx);
        action.IsInter(ctx, isInter);
    }
    if (!isInter)
    {
        // Split units use size group 0. Others go by the shorter side: 8x8 is group 1, 16x16 group
        // 2, and 32x32 and 64x64 share group 3.
        if (split)
            for (uint32_t j = 0; j < 4; ++j)
                action.Mode(0, mi->subModes[j]);
        else
            action.Mode(std::min(std::min(log2Width, log2Height) - 2, 3u), mi->subModes[3]);
        action.UvMode(mi->subModes[3], mi->uvMode);
        return;
    }
    if (!SegmentHas_(h, segment, ZEL_VP9_SEG_FEATURE_REF_FRAME))
        action.Reference(SingleRefP1Context_(above, left), SingleRefP2Context_(above, left),
                         uint32_t(mv->refFrame[0]));
    uint32_t modeContext;
    ZelVp9Mv best;
    // Reading the cache spares the writer a second candidate search. It holds good as long as the
    // block's motion and its neighbours' have not changed since the count.
    if (readCache)
    {
        modeContext = cache->interModeContext;
        best = cache->bestMv;
    }
    else
    {
        const int8_t references[2] = {mv->refFrame[0], 0};
        ZelVp9Mv nearest[2], nearMv[2], bests[2];
        uint8_t contexts[2] = {};
        ZelVp9FindBestRefMvs(h, mi, mv, previous, f.stride, references, column, row, log2Width, log2Height,
                             t->colEnd, f.rows, std::min(row, 3u), std::min(column - t->colStart, 3u), nearest,
                             nearMv, bests, contexts, f.columns);
        modeContext = contexts[0];
        best = bests[0];
        // Both results of the search are kept, since the writer needs the context for the mode and
        // the candidate for a new vector.
        if (Action::kCounts && cache)
        {
            cache->interModeContext = uint8_t(modeContext);
            cache->bestMv = best;
        }
    }
    // In a segment with the skip feature VP9 implies ZEROMV, so no mode is coded.
    if (!SegmentHas_(h, segment, ZEL_VP9_SEG_FEATURE_SKIP))
        action.InterMode(modeContext, mi->subModes[3]);
    // The other inter modes take their vector from the candidates or are zero; a new one is sent
    // as its difference from best, using the last quarter's vector for the first reference.
    if (mi->subModes[3] == ZEL_VP9_NEWMV)
        action.Mv(mv->mv[3][0], best);
}

/* One block: segment, skip, modes, tokens. mv and previous are the block's motion records of this
   frame and of the previous one (NULL in intra frames, previous NULL when not used). */
template <class Action>
void CodeBlock_(const Frame_& f, const ZelVp9ModeInfo* mi, const ZelVp9MvInfo* mv,
                const ZelVp9MvInfo* previous, uint32_t column, uint32_t row, uint32_t log2Width,
                uint32_t log2Height, bool split, Action& action)
{
    const ZelVp9FrameHeader* h = &f.header->base;
    ZelVp9EncTile* t = f.tile;
    const ZelVp9ModeInfo* above = row > 0 ? mi - f.stride : NULL;
    const ZelVp9ModeInfo* left = column > t->colStart ? mi - 1 : NULL;
    // Indexed like the mode array, by the block's top left unit.
    ZelVp9EncCtxCache* cache = t->ctxCache ? t->ctxCache + int32_t(row) * f.stride + int32_t(column) : NULL;
    // Clears what an earlier frame or attempt left, so that fields this block does not set read as
    // 0.
    if (Action::kCounts && cache)
        memset(cache, 0, sizeof(*cache));
    if (h->segmentationEnabled && h->segmentationUpdateMap)
        action.Segment(f, mi->segmentId);
    const bool skip = mi->skip != 0;
    // The context is the number of skipped neighbours, 0 to 2, which relies on skip being stored
    // as 0 or 1. Where the segment implies skip nothing is coded, yet mi->skip still decides below
    // whether tokens follow, so it has to be set already.
    if (!SegmentHas_(h, mi->segmentId, ZEL_VP9_SEG_FEATURE_SKIP))
        action.Skip(cache, (above ? above->skip : 0u) + (left ? left->skip : 0u), skip);
    // A split unit can use nothing but 4x4 transforms, so it has no say in the choice of transform
    // size.
    if (!split)
        action.TxTotal(mi->txSize);
    if (h->intra || mv == NULL)
        IntraFrameModes_(mi, above, left, split, action);
    else
        InterFrameModes_(f, mi, mv, previous, cache, column, row, split ? 3 : log2Width, split ? 3 : log2Height,
                         split, action);
    // Either branch has to refresh the nonzero flags over the block: coding the tokens does it as
    // it goes, and a skipped block clears them.
    if (!skip)
        BlockTokens_(f, mi, mi->subModes[3] >= ZEL_VP9_NEARESTMV ? ZEL_TRUE : ZEL_FALSE, column, row,
                     log2Width, log2Height, split, action);
    else
        ClearNonzero_(t, column, row, split ? 1 : 1u << (log2Width - 3));
}

void RecordLoopFilter_(const Frame_& f, const ZelVp9ModeInfo* mi, const ZelVp9MvInfo* mvInfo, uint32_t column,
                       uint32_t row, uint32_t log2Width, uint32_t log2Height, bool split)
{
    const ZelVp9FrameHeader* h = &f.header->base;
    // With the filter off, or nowhere to record, the edges are not needed.
    if (h->loopFilterLevel == 0 || f.loopFilter == NULL || f.loopFilter->words == NULL)
        return;
    // The transform sizes are derived just as in BlockTokens_; the two have to agree, or the
    // filter would work on edges other than those of the coded transforms.
    const uint32_t tx = split ? 0 : mi->txSize;
    const uint32_t halfSide = 1u << (std::min(log2Width, log2Height) - 1);
    const uint32_t uvTx = (4u << tx) > halfSide && tx > 0 ? tx - 1 : tx;
    const uint32_t reference = mvInfo && mvInfo->refFrame[0] > 0 ? uint32_t(mvInfo->refFrame[0]) : 0u;
    // A skipped inter block has no residual, and VP9 leaves its inner transform edges unfiltered,
    // so it gets a narrower mask than intra blocks and blocks with tokens.
    const uint32_t edgeMask = mi->skip && reference > 0 ? 3u : ~0u;
    ZelVp9LfRecordBlock(f.loopFilter, column, row, log2Width, log2Height, f.columns, f.rows, tx, uvTx,
                        mi->segmentId, reference, mi->subModes[3], edgeMask);
}

/* The superblock in Z order: the splits down to each block's level, its own partition, the block, and
   the partition contexts over it. */
template <class Action>
void WalkSuperblock_(const Frame_& f, Action& action, bool write)
{
    ZelVp9EncTile* t = f.tile;
    const uint32_t sbColumn = uint32_t(t->sbCol) * 8, sbRow = uint32_t(t->sbRow) * 8;
    // i numbers the 8x8 units in Z order and advances in the body by the size of the block just
    // coded.
    for (uint32_t i = 0; i < 64;)
    {
        uint32_t dx = 0, dy = 0;
        // The even bits of i form the column and the odd bits the row: i = 6 (binary 110) gives dx
        // 2 and dy 1.
        for (uint32_t b = 0; b < 3; ++b)
        {
            dx |= ((i >> (2 * b)) & 1) << b;
            dy |= ((i >> (2 * b + 1)) & 1) << b;
        }
        const uint32_t column = sbColumn + dx, row = sbRow + dy;
        if (column >= f.columns || row >= f.rows)
        {
            ++i; /* a block never covers a unit outside the picture */
            continue;
        }
        const ZelVp9ModeInfo* mi = f.modeInfo + int32_t(row) * f.stride + int32_t(column);
        const uint32_t level = std::min<uint32_t>(mi->blockLevel, 3);
        // The largest block that can begin at i: 64x64 at 0, 32x32 at multiples of 16, 16x16 at
        // multiples of 4. Splits of larger squares were coded with the first block inside them and
        // must not be repeated.
        const uint32_t firstLevel = i == 0 ? 0 : i % 16 == 0 ? 1 : i % 4 == 0 ? 2 : 3;
        uint8_t* abovePartition = t->aboveCtx[0] + column;
        uint8_t* leftPartition = t->leftPartitionContext + dy;
        // Evaluated at each call from the current context bytes. Levels take four contexts each,
        // from 0..3 for 8x8 to 12..15 for 64x64, with the left neighbour weighing 2 and the above
        // one 1.
        auto context = [&](uint32_t l)
        {
            const uint32_t bit = 3 - l;
            return 2 * ((*leftPartition >> bit) & 1) + ((*abovePartition >> bit) & 1) + 4 * bit;
        };
        for (uint32_t l = firstLevel; l < level; ++l)
        {
            // Half the square's side in 8x8 units, 4 for 64x64. If the picture ends before the
            // second half, the partition symbol is shortened or left out.
            const uint32_t half = 4u >> l;
            action.Partition(f, context(l), 3, row + half < f.rows, column + half < f.columns);
        }
        const bool split = level == 3 && mi->partition == 3;
        // Blocks here are either whole (0) or split into 4x4 (3). Passing true twice writes the
        // full symbol, which matches a decoder where the picture reaches past the block's middle;
        // at 8x8 that holds for every unit inside.
        action.Partition(f, context(level), split ? 3 : 0, true, true);
        const uint32_t cells = 8u >> level, log2Size = 6 - level;
        const int32_t at = int32_t(row) * f.stride + int32_t(column);
        const ZelVp9MvInfo* mvInfo = f.mvs ? f.mvs + at : NULL;
        CodeBlock_(f, mi, mvInfo, f.mvs && f.previousMvs ? f.previousMvs + at : NULL, column, row, log2Size,
                   log2Size, split, action);
        // Skipped when counting, so that a superblock counted first and written later enters the
        // sum once. Each block weighs as many 8x8 units as it covers: 64, 16, 4 or 1.
        if (write)
        {
            t->qIndexSum += uint32_t(mi->qIndex) * (64u >> (2 * level));
            RecordLoopFilter_(f, mi, mvInfo, column, row, log2Size, log2Size, split);
        }
        // Stored after the block, because the contexts of its own partition symbols come from
        // these same bytes.
        const uint8_t value = split ? kSplitPartitionContext_ : kPartitionContext_[level];
        memset(abovePartition, value, cells);
        memset(leftPartition, value, cells);
        i += 64u >> (2 * level);
    }
}

/* loopFilter: where the writer records the blocks' edges, NULL when counting. */
Frame_ FrameOf_(const ZelVp9EncoderSLyr* sLyr, ZelVp9LoopFilterInfo* loopFilter, ZelVp9EncTile* tile)
{
    /* intra frames read no motion */
    const bool inter = !sLyr->frameHeader.base.intra;
    // Filled in the order of the members of Frame_, so a change of that order has to be repeated
    // here and in the functions for single blocks below.
    return Frame_{&sLyr->frameHeader,
                  sLyr->modeInfo,
                  loopFilter,
                  tile,
                  inter ? sLyr->mvs[0] : NULL,
                  inter ? tile->previousMvs : NULL,
                  int32_t(sLyr->miColsAligned),
                  sLyr->miCols,
                  sLyr->miRows};
}

} // namespace

// Finds the symbol's code in the tree and writes it. A symbol that the tree lacks writes nothing.
void ZelVp9EncWriteTreeSymbol_(ZelVp9BoolEncoder* e, const int8_t* tree, const uint8_t* probabilities,
                               uint32_t symbol)
{
    uint32_t value = 0, n = 0;
    if (FindCode_(tree, 0, symbol, 0, 0, &value, &n))
        ZelVp9BoolWriteTree(e, tree, probabilities, value, n);
}

// At the picture's edge part of the choice is forced. Without the lower half, a block is either
// cut horizontally or split, one bit on the second probability; without the right half the same
// goes for a vertical cut, on the third. With neither, the split is implied and nothing is
// written.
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

// Writes a nonzero difference as sign, class, integer part, fraction and, if asked for, the
// high-precision bit; 0 would wrap z. For 50, z is 49, the class 2 with base 32, and the offset 17
// splits into integer 2, fraction 0 and high-precision bit 1.
void ZelVp9EncWriteMvComponent_(ZelVp9BoolEncoder* e, const ZelVp9ProbContext* p, uint32_t c, int32_t value,
                                ZelBool useHighPrecision)
{
    const uint32_t z = uint32_t(abs(value)) - 1;
    uint32_t mvClass = 0;
    // Class 0 covers z from 0 to 15, and each further class starts at 8 << class: 16, 32, 64 and
    // so on, up to class 10.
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
    // Lowest bit first, as many bits as the class number, each with its own probability.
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
    // Says which components are nonzero: 1 for the column, 2 for the row, 3 for both. A component
    // that is zero is not written, as the component code has no way to express it.
    const uint32_t joint = (row != 0 ? 2u : 0u) | (column != 0 ? 1u : 0u);
    ZelVp9EncWriteTreeSymbol_(e, ZelVp9FourLeafTree, p->mvJoint, joint);
    if (row != 0)
        ZelVp9EncWriteMvComponent_(e, p, 0, row, useHighPrecision);
    if (column != 0)
        ZelVp9EncWriteMvComponent_(e, p, 1, column, useHighPrecision);
}

// Writes one transform block's tokens and returns the number of scan positions coded. above and
// left point at the block's own flags, which are read here and left for the caller to update.
uint32_t ZelVp9EncWriteTokens_(const int16_t* coefficients, int32_t stride, uint32_t nonzeroCount,
                               uint8_t* tokenCache, const uint8_t* bands, const uint8_t* above,
                               const uint8_t* left, uint32_t transformSize, uint32_t plane, ZelBool isInter,
                               uint32_t intraMode, const ZelVp9ProbContext* p, ZelVp9BoolEncoder* e)
{
    WriteTokens_ action = {p->coef[transformSize][plane > 0][isInter ? 1 : 0], e};
    return WalkTokens_(coefficients, stride, nonzeroCount, tokenCache, bands, above, left, transformSize,
                       plane, isInter, intraMode, action);
}

// Takes the same arguments as the writer and makes the same walk, so it returns the same number of
// positions; the tallies are added to what counts already holds.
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
    // The index is formed as in ZelVp9EncWriteMv_, so each count lands on the symbol that will be
    // written.
    ++counts->mvJoint[(dy != 0 ? 2u : 0u) | (dx != 0 ? 1u : 0u)];
    if (dy != 0)
        CountMvComponent_(counts, 0, dy);
    if (dx != 0)
        CountMvComponent_(counts, 1, dx);
}

void ZelVp9EncWriteSuperblock_(ZelVp9EncoderSLyr* sLyr, ZelVp9EncTile* tile,
                               const ZelVp9ProbContext* probabilities, ZelVp9BoolEncoder* encoder)
{
    // The cache is trusted for frames of kind 1 alone, and then it has to hold the count of this
    // same superblock; in other frames the contexts are derived anew.
    BlockWriter_ action = {probabilities, encoder, sLyr->frameKind == 1 && tile->ctxCache != NULL};
    WalkSuperblock_(FrameOf_(sLyr, &sLyr->loopFilter, tile), action, true);
}

// Walks the superblock as the writer will, advancing the tile's partition and nonzero contexts as
// it goes; a write that follows needs them put back first. The result is 0 in every case.
uint32_t ZelVp9EncCountSuperblock_(const ZelVp9EncoderSLyr* sLyr, ZelVp9EncTile* tile,
                                   ZelVp9SymbolCounts* counts)
{
    BlockCounter_ action = {counts};
    WalkSuperblock_(FrameOf_(sLyr, NULL, tile), action, false);
    return 0;
}

/* The block functions take the frame's kind from the header: in an inter frame mvInfo must be the
   block's own motion record. */
void ZelVp9EncWriteBlock_(const ZelVp9EncFrameHeader* header, ZelVp9EncoderSLyr* sLyr, ZelVp9EncTile* tile,
                          const ZelVp9ModeInfo* modeInfo, const ZelVp9MvInfo* mvInfo,
                          const ZelVp9MvInfo* previousMvInfo, int32_t stride, uint32_t column, uint32_t row,
                          uint32_t log2Width, uint32_t log2Height, uint32_t pictureColumns,
                          uint32_t pictureRows, const ZelVp9ProbContext* probabilities,
                          ZelVp9BoolEncoder* encoder)
{
    // Here mvs is the block's own record and not the start of the layer's array. That is enough,
    // because the block code works from the pointers passed to it and leaves this field alone.
    const Frame_ f = {header, sLyr->modeInfo, &sLyr->loopFilter, tile, mvInfo, previousMvInfo,
                      stride, pictureColumns,    pictureRows};
    BlockWriter_ action = {probabilities, encoder, sLyr->frameKind == 1 && tile->ctxCache != NULL};
    // Codes no partition symbol and leaves the partition contexts untouched; both are up to the
    // caller.
    CodeBlock_(f, modeInfo, header->base.intra ? NULL : mvInfo, previousMvInfo, column, row, log2Width,
               log2Height, false, action);
    RecordLoopFilter_(f, modeInfo, mvInfo, column, row, log2Width, log2Height, false);
}

// Handles an 8x8 unit split into 4x4 blocks. The two unnamed size arguments are ignored, as the
// unit is 8x8 in any case.
void ZelVp9EncWriteSub8x8Block_(const ZelVp9EncFrameHeader* header, ZelVp9EncoderSLyr* sLyr,
                                ZelVp9EncTile* tile, const ZelVp9ModeInfo* modeInfo,
                                const ZelVp9MvInfo* mvInfo, const ZelVp9MvInfo* previousMvInfo, int32_t stride,
                                uint32_t column, uint32_t row, uint32_t, uint32_t, uint32_t pictureColumns,
                                uint32_t pictureRows, const ZelVp9ProbContext* probabilities,
                                ZelVp9BoolEncoder* encoder)
{
    const Frame_ f = {header, sLyr->modeInfo, &sLyr->loopFilter, tile, mvInfo, previousMvInfo,
                      stride, pictureColumns,    pictureRows};
    BlockWriter_ action = {probabilities, encoder, sLyr->frameKind == 1 && tile->ctxCache != NULL};
    CodeBlock_(f, modeInfo, header->base.intra ? NULL : mvInfo, previousMvInfo, column, row, 3, 3, true,
               action);
    RecordLoopFilter_(f, modeInfo, mvInfo, column, row, 3, 3, true);
}

void ZelVp9EncCountBlock_(const ZelVp9EncFrameHeader* header, ZelVp9EncTile* tile,
                          const ZelVp9ModeInfo* modeInfo, const ZelVp9MvInfo* mvInfo,
                          const ZelVp9MvInfo* previousMvInfo, int32_t stride, uint32_t column, uint32_t row,
                          uint32_t log2Width, uint32_t log2Height, uint32_t pictureColumns,
                          uint32_t pictureRows, ZelVp9SymbolCounts* counts)
{
    // No mode array or filter is needed: neighbours are reached from modeInfo through stride, and
    // counting records no edges.
    const Frame_ f = {header, NULL, NULL, tile, mvInfo, previousMvInfo, stride, pictureColumns, pictureRows};
    BlockCounter_ action = {counts};
    CodeBlock_(f, modeInfo, header->base.intra ? NULL : mvInfo, previousMvInfo, column, row, log2Width,
               log2Height, false, action);
}

void ZelVp9EncCountSub8x8Block_(const ZelVp9EncFrameHeader* header, ZelVp9EncTile* tile,
                                const ZelVp9ModeInfo* modeInfo, const ZelVp9MvInfo* mvInfo,
                                const ZelVp9MvInfo* previousMvInfo, int32_t stride, uint32_t column,
                                uint32_t row, uint32_t, uint32_t, uint32_t pictureColumns, uint32_t pictureRows,
                                ZelVp9SymbolCounts* counts)
{
    const Frame_ f = {header, NULL, NULL, tile, mvInfo, previousMvInfo, stride, pictureColumns, pictureRows};
    BlockCounter_ action = {counts};
    // Size 3, 3 with the split flag makes the walk use 4x4 transforms and four luma modes.
    CodeBlock_(f, modeInfo, header->base.intra ? NULL : mvInfo, previousMvInfo, column, row, 3, 3, true,
               action);
}

// Writes a block's tokens without its modes. The skip flag is not looked at, so the caller decides
// whether the block has tokens at all.
void ZelVp9EncWriteBlockTokens_(const ZelVp9EncFrameHeader* header, ZelVp9EncTile* tile,
                                const ZelVp9ModeInfo* modeInfo, uint32_t column, uint32_t row,
                                uint32_t log2Width, uint32_t log2Height, uint32_t pictureColumns,
                                uint32_t pictureRows, const ZelVp9ProbContext* probabilities,
                                ZelVp9BoolEncoder* encoder)
{
    // The stride can be 0 because tokens take their contexts from the tile and not from
    // neighbouring mode records.
    const Frame_ f = {header, NULL, NULL, tile, NULL, NULL, 0, pictureColumns, pictureRows};
    BlockWriter_ action = {probabilities, encoder, false};
    // A width below 8 stands for a split unit, which is then handled as a whole 8x8 with 4x4
    // transforms.
    const bool split = log2Width < 3;
    BlockTokens_(f, modeInfo, modeInfo->subModes[3] >= ZEL_VP9_NEARESTMV ? ZEL_TRUE : ZEL_FALSE, column, row,
                 split ? 3 : log2Width, split ? 3 : log2Height, split, action);
}

// The counting twin of the function above. It updates the tile's nonzero flags just the same, so a
// later write of the block has to start from the earlier flags.
void ZelVp9EncCountBlockTokens_(const ZelVp9EncFrameHeader* header, ZelVp9EncTile* tile,
                                const ZelVp9ModeInfo* modeInfo, uint32_t column, uint32_t row,
                                uint32_t log2Width, uint32_t log2Height, uint32_t pictureColumns,
                                uint32_t pictureRows, ZelVp9SymbolCounts* counts)
{
    const Frame_ f = {header, NULL, NULL, tile, NULL, NULL, 0, pictureColumns, pictureRows};
    BlockCounter_ action = {counts};
    const bool split = log2Width < 3;
    BlockTokens_(f, modeInfo, modeInfo->subModes[3] >= ZEL_VP9_NEARESTMV ? ZEL_TRUE : ZEL_FALSE, column, row,
                 split ? 3 : log2Width, split ? 3 : log2Height, split, action);
}
