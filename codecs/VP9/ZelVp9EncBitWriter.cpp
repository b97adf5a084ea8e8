/*
 * Writes the two headers of a VP9 frame: the uncompressed one as plain bits, the compressed one
 * through a boolean arithmetic coder. The compressed header turns symbol counts into branch counts
 * per tree node, weighs the bits a new probability would save against the bits needed to send it,
 * and codes a flag and perhaps a delta for each. Accepted probabilities are stored back into the
 * context, so it ends up as a reader of the header would have it. The uncompressed header records
 * where its size field lies, so that the field can be patched once the length of the compressed
 * header is known. Running out of space is remembered rather than stopping the writing, and is
 * reported in the result.
 */
#include "codecs/VP9/ZelVp9EncBitWriter.h"

#include "codecs/H264/ZelH264BitWriter.h"
#include "codecs/VP9/ZelVp9EncTreeCosts.h"
#include "codecs/VP9/ZelVp9Encoder.h"
#include "codecs/VP9/ZelVp9Tables.h"

namespace
{

/* Left shift that brings a range of 1 to 255 back to 128 or more. */
constexpr struct Norm_
{
    // Entry 0 stays 0 and is not a valid range.
    uint8_t shift[256] = {};
    constexpr Norm_()
    {
        // Counts doublings until 128 is reached: 1 needs 7, 100 needs 1, and 128 or more needs
        // none.
        for (uint32_t r = 1; r < 256; ++r)
            for (uint32_t v = r; v < 128; v <<= 1)
                ++shift[r];
    }
} kNorm_;

/* Delta index of each recentred value 1..254: every thirteenth value first (the cheapest to code),
   then the rest in order. */
constexpr struct Map_
{
    uint8_t index[256] = {};
    constexpr Map_()
    {
        uint32_t n = 0;
        // The values 7, 20, ... 254 take indices 0 to 19.
        for (uint32_t v = 7; v <= 254; v += 13)
            index[v] = static_cast<uint8_t>(n++);
        // The others continue at 20: 1 gets 20, 6 gets 25, 8 gets 26 and 253 gets 253. For v below
        // 7 the unsigned subtraction wraps, but the remainder is still nonzero, so none of them is
        // skipped.
        for (uint32_t v = 1; v <= 253; ++v)
            if ((v - 7) % 13 != 0)
                index[v] = static_cast<uint8_t>(n++);
    }
} kMap_;

/* Bits of the sub-exponential code of a delta index. */
constexpr uint32_t UpdateBits_(uint32_t index)
{
    // Must agree with the prefixes and literals of ZelVp9EncWriteSubexpDelta_: 1+4, 2+4, 3+5, 3+7
    // and 3+7+1 bits. If the two drift apart, the searches choose updates by a wrong price.
    return index < 16 ? 5 : index < 32 ? 6 : index < 64 ? 8 : index - 64 < 65 ? 10 : 11;
}

// Probability, out of 256, that an update flag is 0. Leaving a probability alone is therefore
// cheap and changing it costs several bits for the flag alone.
constexpr uint32_t kUpdateProb_ = 252;
// Five bits at 512 units a bit, the price of the shortest delta.
constexpr int32_t kEarlyStop_ = 2560;

// A tree holds a pair of entries per node. A positive entry is the offset of the next pair, while
// zero or a negative one is a leaf whose negation indexes the counts. Here bit 0 at the root ends
// at count 2, bits 1,0 at count 0, and bits 1,1 go on to the pair at offset 4.
constexpr int8_t kInterModeTree_[6] = {-2, 2, 0, 4, -1, -3}; /* counts: NEAREST, NEAR, ZERO, NEW */
constexpr int8_t kInterpFilterTree_[4] = {0, 2, -1, -2};

uint32_t ProbFromCounts_(uint32_t ct0, uint32_t ct1)
{
    // Widened because the sum of two 32-bit counts, and a count times 256, can pass 32 bits.
    const uint64_t total = uint64_t(ct0) + ct1;
    if (total == 0)
        return 128;
    // Rounded share of zeros out of 256: counts 3 and 1 give (768 + 2) / 4 = 192. The clamp keeps
    // both branches possible, since 0 or 256 would leave one of them without any range in the
    // coder.
    const uint64_t p = (uint64_t(ct0) * 256 + total / 2) / total;
    return p < 1 ? 1 : p > 255 ? 255 : uint32_t(p);
}

/* Header fields, each bounded by the capacity: the shared writer stores five bytes from the current
   one, so near the end the bits go one at a time and those past the capacity are dropped. */
void PutBits_(ZelBitstream* bs, uint32_t value, uint32_t n)
{
    // Compared in 64 bits so that a position near the top of the 32-bit range cannot wrap and pass
    // the test.
    if (uint64_t(bs->bytePos) + 5 <= bs->capacity)
    {
        ZelBitWriterPutBits(bs, value, n);
        return;
    }
    while (n--)
    {
        if (bs->bytePos < bs->capacity)
        {
            uint8_t& byte = bs->data[bs->bytePos];
            const uint32_t shift = 7 - uint32_t(bs->bitOffset);
            // Clears the current bit and everything below it before setting the bit, so stale
            // buffer content does not leak in. At bit offset 3 the mask 0x1F is cleared and the
            // new bit lands at shift 4.
            byte = uint8_t((byte & ~(0xFFu >> bs->bitOffset)) | (((value >> n) & 1u) << shift));
        }
        // The position advances even for dropped bits. That is how
        // ZelVp9EncWriteUncompressedHeader_ learns that the header did not fit.
        ++bs->bitPos;
        bs->bytePos = bs->bitPos >> 3;
        bs->bitOffset = int32_t(bs->bitPos & 7);
    }
}

void PutSigned_(ZelBitstream* bs, int32_t value, uint32_t n)
{
    // Magnitude first, then the sign: -5 in 6 bits becomes 000101 followed by 1. The magnitude
    // must fit in n bits.
    PutBits_(bs, uint32_t(value < 0 ? -value : value), n);
    PutBits_(bs, value < 0, 1);
}

void PutFrameSize_(ZelBitstream* bs, const ZelVp9EncoderSLyr* sLyr)
{
    // Stored minus one, so 16 bits cover 1 to 65536; a dimension of 0 cannot be expressed.
    PutBits_(bs, sLyr->width - 1, 16);
    PutBits_(bs, sLyr->height - 1, 16);
}

void PutProb_(ZelBitstream* bs, uint8_t p)
{
    // 255 is the value implied by a 0 flag, so it is not spelled out.
    PutBits_(bs, p != 255, 1);
    if (p != 255)
        PutBits_(bs, p, 8);
}

void PutLoopFilter_(ZelBitstream* bs, const ZelVp9EncFrameHeader* header)
{
    const ZelVp9FrameHeader* h = &header->base;
    PutBits_(bs, h->loopFilterLevel, 6);
    PutBits_(bs, h->loopFilterSharpness, 3);
    PutBits_(bs, h->loopFilterDeltaEnabled, 1);
    if (!h->loopFilterDeltaEnabled)
        return;
    PutBits_(bs, h->loopFilterDeltaUpdate, 1);
    if (!h->loopFilterDeltaUpdate)
        return;
    for (int8_t delta : h->loopFilterRefDeltas)
    {
        // One flag speaks for the whole group: either each reference delta is sent or none is. The
        // mode deltas below follow the same pattern with their own flag.
        PutBits_(bs, header->refDeltasUpdate, 1);
        if (header->refDeltasUpdate)
            PutSigned_(bs, delta, 6);
    }
    for (int8_t delta : h->loopFilterModeDeltas)
    {
        PutBits_(bs, header->modeDeltasUpdate, 1);
        if (header->modeDeltasUpdate)
            PutSigned_(bs, delta, 6);
    }
}

void PutDeltaQ_(ZelBitstream* bs, int8_t delta)
{
    PutBits_(bs, delta != 0, 1);
    // Four magnitude bits limit the delta to -15 to 15.
    if (delta != 0)
        PutSigned_(bs, delta, 4);
}

void PutSegmentation_(ZelBitstream* bs, const ZelVp9FrameHeader* h)
{
    // Width and signedness per segment feature. A width of 0 marks a feature that is only switched
    // on and carries no value.
    static const uint32_t kFeatureBits[ZEL_VP9_SEG_FEATURES] = {8, 6, 2, 0};
    static const bool kFeatureSigned[ZEL_VP9_SEG_FEATURES] = {true, true, false, false};
    PutBits_(bs, h->segmentationEnabled, 1);
    if (!h->segmentationEnabled)
        return;
    PutBits_(bs, h->segmentationUpdateMap, 1);
    if (h->segmentationUpdateMap)
    {
        for (uint8_t p : h->segmentationTreeProbs)
            PutProb_(bs, p);
        // Temporal prediction concerns the segment map, so its flag is present only when the map
        // is updated.
        PutBits_(bs, h->segmentationTemporalUpdate, 1);
        if (h->segmentationTemporalUpdate)
            for (uint8_t p : h->segmentationPredProbs)
                PutProb_(bs, p);
    }
    PutBits_(bs, h->segmentationUpdateData, 1);
    if (!h->segmentationUpdateData)
        return;
    PutBits_(bs, h->segmentationAbsOrDeltaUpdate, 1);
    for (uint32_t s = 0; s < ZEL_VP9_MAX_SEGMENTS; ++s)
        for (uint32_t f = 0; f < ZEL_VP9_SEG_FEATURES; ++f)
        {
            PutBits_(bs, h->featureEnabled[s][f], 1);
            if (!h->featureEnabled[s][f] || kFeatureBits[f] == 0)
                continue;
            if (kFeatureSigned[f])
                PutSigned_(bs, h->featureData[s][f], kFeatureBits[f]);
            else
                PutBits_(bs, uint32_t(h->featureData[s][f]), kFeatureBits[f]);
        }
}

void PutTileInfo_(ZelBitstream* bs, const ZelVp9EncoderSLyr* sLyr)
{
    // Unary code above the minimum, ended by a 0 unless the maximum is reached, where the end is
    // implied. With minimum 0, maximum 4 and value 2 the bits are 1, 1, 0; with maximum 2 they are
    // 1, 1.
    for (uint32_t log2 = sLyr->minLog2TileCols; log2 < sLyr->log2TileCols; ++log2)
        PutBits_(bs, 1, 1);
    if (sLyr->log2TileCols < sLyr->maxLog2TileCols)
        PutBits_(bs, 0, 1);
    // Row values 0, 1 and 2 become 0, 10 and 11.
    PutBits_(bs, sLyr->log2TileRows != 0, 1);
    if (sLyr->log2TileRows != 0)
        PutBits_(bs, sLyr->log2TileRows > 1, 1);
}

} // namespace

// Writes a delta index as a prefix of up to three bits that names its class, followed by the
// offset inside that class. Small indices are shortest, which is why kMap_ gives them to the
// preferred values.
void ZelVp9EncWriteSubexpDelta_(ZelVp9BoolEncoder* e, uint32_t index)
{
    auto literal = [e](uint32_t v, uint32_t n)
    {
        while (n--)
            ZelVp9BoolWriteBit(e, (v >> n) & 1);
    };
    if (index < 16)
    {
        ZelVp9BoolWriteBit(e, 0);
        literal(index, 4);
        return;
    }
    ZelVp9BoolWriteBit(e, 1);
    if (index < 32)
    {
        ZelVp9BoolWriteBit(e, 0);
        literal(index - 16, 4);
        return;
    }
    ZelVp9BoolWriteBit(e, 1);
    if (index < 64)
    {
        ZelVp9BoolWriteBit(e, 0);
        literal(index - 32, 5);
        return;
    }
    ZelVp9BoolWriteBit(e, 1);
    const uint32_t w = index - 64;
    if (w < 65)
    {
        literal(w, 7);
        return;
    }
    // Seven-bit values 0 to 64 were complete above; 65 to 127 announce one more bit. Index 200
    // gives w = 136, so 65 + (71 >> 1) = 100 is written and then the low bit 1. The largest index
    // of kMap_, 253, gives 127 and 0, so the field does not overflow.
    literal(65 + ((w - 65) >> 1), 7);
    ZelVp9BoolWriteBit(e, (w - 65) & 1);
}

namespace
{

/* One node: flag, and the delta when it saves bits. */
void ZelVp9EncUpdateBinaryProb_(ZelVp9BoolEncoder* e, uint8_t* probability, uint32_t ct0, uint32_t ct1,
                                bool noUpdates)
{
    // The search begins at the probability that fits the counts and replaces it with the most
    // profitable one.
    uint32_t best = ProbFromCounts_(ct0, ct1), index = 0;
    const int32_t saving =
        noUpdates ? 0
                  : ZelVp9ProbDiffUpdateSavingsSearch(ct0, ct1, *probability, kUpdateProb_, &best, &index);
    // With noUpdates the saving is 0, yet the flag is still written, because the syntax has one
    // for this node either way.
    if (saving > 0)
    {
        ZelVp9BoolWrite(e, 1, kUpdateProb_);
        ZelVp9EncWriteSubexpDelta_(e, index);
        *probability = uint8_t(best);
    }
    else
        ZelVp9BoolWrite(e, 0, kUpdateProb_);
}

/* Every node of a tree from its leaf counts, each with UpdateNode. */
template <void (*UpdateNode)(ZelVp9BoolEncoder*, uint8_t*, uint32_t, uint32_t, bool)>
void UpdateTree_(ZelVp9BoolEncoder* e, const int8_t* tree, uint8_t* probabilities, const uint32_t* leafCounts,
                 uint32_t nodes, bool noUpdates)
{
    // Room for ten nodes, as many as the motion vector class tree has; a tree with more would need
    // a larger array.
    uint32_t branches[10][2] = {};
    ZelVp9TreeBranchCounts(0, tree, leafCounts, branches);
    for (uint32_t n = 0; n < nodes; ++n)
        UpdateNode(e, &probabilities[n], branches[n][0], branches[n][1], noUpdates);
}

void ZelVp9EncUpdateTreeProbs_(ZelVp9BoolEncoder* e, const int8_t* tree, uint8_t* probabilities,
                               const uint32_t* leafCounts, uint32_t nodes, bool noUpdates)
{
    UpdateTree_<ZelVp9EncUpdateBinaryProb_>(e, tree, probabilities, leafCounts, nodes, noUpdates);
}

void ZelVp9EncUpdateMvProb_(ZelVp9BoolEncoder* e, uint8_t* probability, uint32_t ct0, uint32_t ct1,
                            bool noUpdates)
{
    const uint32_t total = ct0 + ct1;
    uint32_t p = total == 0 ? 128 : uint32_t((uint64_t(ct0) * 256 + total / 2) / total);
    // Only the upper seven bits are sent and the lowest is implied to be 1, so the candidate is
    // made odd before it is priced. A raw 200 becomes 201, is sent as 100 and reads back as 2 *
    // 100 + 1.
    p = p == 0 ? 1 : p > 255 ? 255 : (p | 1);
    if (!noUpdates && ZelVp9ProbUpdateWorthwhile(ct0, ct1, *probability, kUpdateProb_, p))
    {
        ZelVp9BoolWrite(e, 1, kUpdateProb_);
        for (uint32_t k = 7; k-- > 0;)
            ZelVp9BoolWriteBit(e, (p >> (k + 1)) & 1);
        *probability = uint8_t(p);
    }
    else
        ZelVp9BoolWrite(e, 0, kUpdateProb_);
}

void ZelVp9EncUpdateMvTreeProbs_(ZelVp9BoolEncoder* e, const int8_t* tree, uint8_t* probabilities,
                                 const uint32_t* leafCounts, uint32_t nodes, bool noUpdates)
{
    UpdateTree_<ZelVp9EncUpdateMvProb_>(e, tree, probabilities, leafCounts, nodes, noUpdates);
}

/* The coefficient probabilities of one transform size: all or nothing behind one bit. */
void ZelVp9EncUpdateCoefProbs_(ZelVp9BoolEncoder* e, uint8_t (*coef)[2][6][6][3],
                               const ZelVp9SymbolCounts* counts, uint32_t tx)
{
    struct Node_
    {
        uint32_t index;
        uint8_t best;
        bool update;
    };
    // Band 0 has 3 contexts and the other five have 6, which makes 33 for each plane type and
    // reference type, 132 in all.
    static constexpr uint32_t kContexts = 2 * 2 * (3 + 5 * 6);
    // Decisions are kept because the leading bit depends on the total saving, which is known only
    // after each node has been searched. Nothing is written and coef is unchanged until then.
    Node_ nodes[kContexts][3];
    int64_t total = 0;
    bool any = false;
    uint32_t c = 0;
    for (uint32_t plane = 0; plane < 2; ++plane)
        for (uint32_t ref = 0; ref < 2; ++ref)
            for (uint32_t band = 0; band < 6; ++band)
                for (uint32_t ctx = 0; ctx < (band == 0 ? 3u : 6u); ++ctx, ++c)
                {
                    uint32_t branches[11][2] = {};
                    ZelVp9TreeBranchCounts(0, ZelVp9CoefTokenTree,
                                           counts->coefTokens[tx][plane][ref][band][ctx], branches);
                    // The tree counts assume the end-of-block node is coded for each token, but
                    // VP9 skips that check after a zero token. The 1 side is therefore rebuilt
                    // from the checks made: 10 checks with 4 ends give 6. The clamp prevents an
                    // unsigned wrap.
                    const uint32_t checks = counts->eobBranch[tx][plane][ref][band][ctx];
                    branches[0][1] = checks > branches[0][0] ? checks - branches[0][0] : 0;
                    const uint8_t* old = coef[plane][ref][band][ctx];
                    for (uint32_t n = 0; n < 3; ++n)
                    {
                        uint32_t best = ProbFromCounts_(branches[n][0], branches[n][1]), index = 0;
                        // The third probability also selects the tail probabilities of the
                        // remaining nodes, so its search prices them all together, trying every
                        // fourth value.
                        const int32_t s =
                            n == 2 ? ZelVp9ProbDiffUpdateSavingsSearchModel(branches, 4, old, kUpdateProb_,
                                                                            &best, &index)
                                   : ZelVp9ProbDiffUpdateSavingsSearch(branches[n][0], branches[n][1], old[n],
                                                                       kUpdateProb_, &best, &index);
                        const bool update = s > 0 && best != old[n];
                        nodes[c][n] = {index, uint8_t(best), update};
                        if (update)
                        {
                            total += s;
                            any = true;
                        }
                    }
                }
    // Savings are in 1/512 bit; a total below 12 is not taken.
    total -= 12;
    if (!any || total < 0)
    {
        ZelVp9BoolWriteBit(e, 0);
        return;
    }
    ZelVp9BoolWriteBit(e, 1);
    // The loops must visit contexts in the same order as the first pass, since c is the only link
    // to the stored decisions.
    c = 0;
    for (uint32_t plane = 0; plane < 2; ++plane)
        for (uint32_t ref = 0; ref < 2; ++ref)
            for (uint32_t band = 0; band < 6; ++band)
                for (uint32_t ctx = 0; ctx < (band == 0 ? 3u : 6u); ++ctx, ++c)
                    for (uint32_t n = 0; n < 3; ++n)
                    {
                        const Node_& node = nodes[c][n];
                        ZelVp9BoolWrite(e, node.update, kUpdateProb_);
                        if (!node.update)
                            continue;
                        ZelVp9EncWriteSubexpDelta_(e, node.index);
                        coef[plane][ref][band][ctx][n] = node.best;
                    }
}

void WriteMvProbs_(ZelVp9BoolEncoder* e, ZelVp9ProbContext* p, const ZelVp9SymbolCounts* counts,
                   bool noUpdates)
{
    // The order is fixed by the bitstream: joints first, then sign, classes, class 0 bit and the
    // ten magnitude bits for each component. The fractions come in a second loop, after both
    // components are through the first.
    ZelVp9EncUpdateMvTreeProbs_(e, ZelVp9FourLeafTree, p->mvJoint, counts->mvJoint, 3, noUpdates);
    for (uint32_t i = 0; i < 2; ++i)
    {
        ZelVp9EncUpdateMvProb_(e, &p->mvSign[i], counts->mvSign[i][0], counts->mvSign[i][1], noUpdates);
        ZelVp9EncUpdateMvTreeProbs_(e, ZelVp9MvClassTree, p->mvClass[i], counts->mvClass[i], 10, noUpdates);
        ZelVp9EncUpdateMvProb_(e, &p->mvClass0Bit[i], counts->mvClass0Bit[i][0], counts->mvClass0Bit[i][1],
                               noUpdates);
        for (uint32_t b = 0; b < 10; ++b)
            ZelVp9EncUpdateMvProb_(e, &p->mvBits[i][b], counts->mvBits[i][b][0], counts->mvBits[i][b][1],
                                   noUpdates);
    }
    for (uint32_t i = 0; i < 2; ++i)
    {
        for (uint32_t k = 0; k < 2; ++k)
            ZelVp9EncUpdateMvTreeProbs_(e, ZelVp9FourLeafTree, p->mvClass0Fraction[i][k],
                                        counts->mvClass0Fraction[i][k], 3, noUpdates);
        ZelVp9EncUpdateMvTreeProbs_(e, ZelVp9FourLeafTree, p->mvFraction[i], counts->mvFraction[i], 3,
                                    noUpdates);
    }
}

} // namespace

// Eleven nodes over leaves 0 to 11. The root ends at leaf 11, the end of the block, or moves on;
// the next two nodes split off leaves 0 and 1.
const int8_t ZelVp9CoefTokenTree[22] = {-11, 2,  0,  4,  -1, 6,  8,  12, -2, 10, -3,
                                        -4,  14, 16, -5, -6, 18, 20, -7, -8, -9, -10};

void ZelVp9BoolEncoderStart(ZelVp9BoolEncoder* e, ZelBitstream* bitstream)
{
    // This is the state after the 0 marker bit that opens a VP9 partition: from range 255 an
    // even-chance 0 leaves 1 + (254 * 128 >> 8) = 128. ZelVp9BoolWriteBit also relies on this
    // start, because it keeps the range from ever being 255.
    e->range = 128;
    e->low = 0;
    e->count = 0;
    // The stream must be byte aligned here. Carries stop at this position, so they cannot reach
    // the header bytes in front of the partition.
    e->start = bitstream->bytePos;
    e->bitstream = bitstream;
    e->overflow = 0;
}

// Appends one byte, with bit 8 of the argument being a carry into the bytes already written.
// Returns the bits written, 8, or 0 when the buffer is full.
uint32_t ZelVp9BoolPutByte(ZelBitstream* bs, uint32_t byte, uint32_t start)
{
    if (byte > 0xFF)
    {
        /* the carry: the partition's earlier bytes absorb it, its first byte never overflows */
        uint32_t x = bs->bytePos;
        if (x > start && x <= bs->capacity)
        {
            --x;
            // Adding one to 0xFF gives 0 and moves the carry one byte back: 12 FF FF becomes 13 00
            // 00.
            while (x > start && bs->data[x] == 0xFF)
                bs->data[x--] = 0;
            ++bs->data[x];
        }
    }
    if (bs->bytePos >= bs->capacity)
        return 0;
    bs->data[bs->bytePos++] = uint8_t(byte);
    bs->bitPos += 8;
    return 8;
}

// Codes one bit by narrowing the interval that low and range describe. The probability, 1 to 255,
// is that of a 0, which keeps the lower part. On entry range is at least 128 and count, the number
// of pending shifts, at most 7.
void ZelVp9BoolWrite(ZelVp9BoolEncoder* e, uint32_t bit, uint32_t probability)
{
    const uint32_t split = 1 + (((e->range - 1) * probability) >> 8);
    if (bit)
    {
        e->low += split;
        e->range -= split;
    }
    else
        e->range = split;
    // The shift is at most 7, so count reaches at most 14 and one byte per call is enough.
    const uint32_t shift = kNorm_.shift[e->range];
    e->range <<= shift;
    e->low <<= shift;
    e->count += shift;
    if (e->count > 7)
    {
        // Low holds count + 8 bits with a carry above them. With count 10 the byte is bits 10 to
        // 17 and the carry bit 18; the lower 10 bits stay and count becomes 2.
        const uint32_t carry = (e->low >> (e->count + 8)) & 1;
        const uint32_t byte = (e->low >> e->count) & 0xFF;
        if (!ZelVp9BoolPutByte(e->bitstream, byte | carry << 8, e->start))
            e->overflow = 1;
        e->low &= (1u << e->count) - 1;
        e->count -= 8;
    }
}

// Shortcut for probability 128, where either half needs exactly one shift. Range 201 splits at
// 101: a 0 leaves 101, doubled to 202, and a 1 leaves 100, doubled to 200. This needs a range
// below 255, which holds because a shifted range is even, an unshifted one only shrinks, and the
// start is 128. An odd range is thus at most 253 and rounds up to 254.
void ZelVp9BoolWriteBit(ZelVp9BoolEncoder* e, uint32_t bit)
{
    const uint32_t odd = e->range & 1;
    if (bit)
    {
        e->low += (e->range + 1) >> 1;
        e->range -= odd;
    }
    else
        e->range += odd;
    e->low <<= 1;
    if (++e->count == 8)
    {
        const uint32_t carry = (e->low >> 16) & 1;
        if (!ZelVp9BoolPutByte(e->bitstream, ((e->low >> 8) & 0xFF) | carry << 8, e->start))
            e->overflow = 1;
        e->low &= 0xFF;
        e->count = 0;
    }
}

// Sends the low n bits of value, highest first, as a path from the root. Returns the entry
// reached: zero or negative for a leaf, positive when the path stopped at an inner node.
int32_t ZelVp9BoolWriteTree(ZelVp9BoolEncoder* e, const int8_t* tree, const uint8_t* probabilities,
                            uint32_t value, uint32_t n)
{
    int32_t node = 0;
    while (n--)
    {
        const uint32_t bit = (value >> n) & 1;
        ZelVp9BoolWrite(e, bit, probabilities[node >> 1]);
        node = tree[node + int32_t(bit)];
    }
    return node;
}

void ZelVp9BoolEncoderStop(ZelVp9BoolEncoder* e)
{
    // Zero bits only shift low, so 32 of them push out whatever is pending, as exactly four bytes.
    for (uint32_t i = 0; i < 32; ++i)
        ZelVp9BoolWriteBit(e, 0);
    ZelBitstream* bs = e->bitstream;
    /* a last byte 110xxxxx would read as a superframe marker */
    if (!e->overflow && bs->bytePos > e->start && (bs->data[bs->bytePos - 1] & 0xE0) == 0xC0)
    {
        // An appended zero byte changes the last byte without changing what the coder reads before
        // it.
        if (!ZelVp9BoolPutByte(bs, 0, e->start))
            e->overflow = 1;
    }
    // Leaves the stream byte aligned for whatever is written next.
    bs->bitPos = 8 * bs->bytePos;
    bs->bitOffset = 0;
}

uint32_t ZelVp9BranchCost(uint32_t ct0, uint32_t ct1, uint32_t p)
{
    // Each zero costs cost[p] and each one cost[256 - p], in the 512-per-bit units used for the
    // delta prices, so both can be added and compared.
    const uint16_t* cost = ZelVp9ProbCostTable();
    return ct0 * cost[p] + ct1 * cost[256 - p];
}

uint32_t ZelVp9RecenterNonneg(uint32_t v, uint32_t m)
{
    // Renumbers values by distance from m, alternating below and above. With m = 10, 9 gives 1, 11
    // gives 2, 0 gives 19 and 20 gives 20; beyond 2 * m there is no partner below, so the value
    // stays.
    if (v > 2 * m)
        return v;
    return v >= m ? (v - m) << 1 : ((m - v) << 1) - 1;
}

uint32_t ZelVp9RemapProb(uint32_t newP, uint32_t oldP)
{
    const uint32_t m = oldP - 1;
    // An old probability above 128 is mirrored so that the alternation runs out at the nearer end
    // and the result stays within 254. From 100, a new 96 gives 7 and index 0, while 104 gives 8
    // and index 26. Equal probabilities give 0, which has no index of its own, so callers must not
    // send them.
    const uint32_t v =
        (m << 1) <= 255 ? ZelVp9RecenterNonneg(newP - 1, m) : ZelVp9RecenterNonneg(255 - newP, 254 - m);
    return kMap_.index[v];
}

int32_t ZelVp9ProbDiffUpdateCost(uint32_t newP, uint32_t oldP, uint32_t* outIndex)
{
    *outIndex = ZelVp9RemapProb(newP, oldP);
    return int32_t(UpdateBits_(*outIndex) * 512);
}

// Finds the probability whose use saves the most after paying for the flag and the delta. Returns
// that saving, or 0 with the old probability in inoutBestP and outIndex untouched.
int32_t ZelVp9ProbDiffUpdateSavingsSearch(uint32_t ct0, uint32_t ct1, uint32_t oldP, uint32_t updP,
                                          uint32_t* inoutBestP, uint32_t* outIndex)
{
    const uint16_t* cost = ZelVp9ProbCostTable();
    // Only the extra price of a 1 flag over a 0 flag counts, as one of the two is written anyway.
    const int32_t flagDiff = int32_t(cost[256 - updP]) - int32_t(cost[updP]);
    const int64_t oldCost = ZelVp9BranchCost(ct0, ct1, oldP);
    const uint32_t start = *inoutBestP;
    *inoutBestP = oldP;
    // Even if the symbols became free, the saving could not cover the flag and the shortest delta.
    if (start == oldP || oldCost <= flagDiff + kEarlyStop_)
        return 0;
    int64_t best = 0;
    const int32_t step = start > oldP ? -1 : 1;
    // Walks from the best fit towards the old value, which is excluded: a nearer value fits the
    // counts less well but may have a cheaper delta. On a tie the value closer to the fit is kept.
    for (uint32_t p = start; p != oldP; p = uint32_t(int32_t(p) + step))
    {
        uint32_t index = 0;
        const int64_t saving = oldCost - int64_t(ZelVp9BranchCost(ct0, ct1, p)) -
                               ZelVp9ProbDiffUpdateCost(p, oldP, &index) - flagDiff;
        if (saving > best)
        {
            best = saving;
            *inoutBestP = p;
            *outIndex = index;
        }
    }
    return best > INT32_MAX ? INT32_MAX : int32_t(best);
}

int32_t ZelVp9ProbDiffUpdateSavingsSearchModel(const uint32_t (*ct)[2], uint32_t step, const uint8_t* oldP,
                                               uint32_t updP, uint32_t* inoutBestP, uint32_t* outIndex)
{
    const uint16_t* cost = ZelVp9ProbCostTable();
    const int32_t flagDiff = int32_t(cost[256 - updP]) - int32_t(cost[updP]);
    const uint32_t pivot = oldP[2];
    auto modelCost = [ct](uint32_t p)
    {
        // Row p - 1 holds the probabilities of nodes 3 to 10 that follow from p at node 2. Nodes 0
        // and 1 do not depend on it and are left out.
        const uint8_t* tail = ZelVp9ParetoTable[p - 1];
        int64_t sum = ZelVp9BranchCost(ct[2][0], ct[2][1], p);
        for (uint32_t i = 3; i < 11; ++i)
            sum += ZelVp9BranchCost(ct[i][0], ct[i][1], tail[i - 3]);
        return sum;
    };
    const int64_t oldCost = modelCost(pivot);
    const uint32_t start = *inoutBestP;
    *inoutBestP = pivot;
    if (start == pivot || oldCost <= flagDiff + kEarlyStop_)
        return 0;
    int64_t best = 0;
    const int32_t delta = start > pivot ? -int32_t(step) : int32_t(step);
    // The comparison is by side rather than by equality, because steps can jump over the pivot:
    // from 60 towards 50 by 4 it tries 60, 56 and 52.
    for (int32_t p = int32_t(start); start > pivot ? p > int32_t(pivot) : p < int32_t(pivot); p += delta)
    {
        if (p < 1 || p > 255)
            continue;
        uint32_t index = 0;
        const int64_t saving = oldCost - modelCost(uint32_t(p)) -
                               ZelVp9ProbDiffUpdateCost(uint32_t(p), pivot, &index) - flagDiff;
        if (saving > best)
        {
            best = saving;
            *inoutBestP = uint32_t(p);
            *outIndex = index;
        }
    }
    return best > INT32_MAX ? INT32_MAX : int32_t(best);
}

// Compares keeping with replacing, flag included. The 3584 units are the seven literal bits that
// ZelVp9EncUpdateMvProb_ sends, at 512 each.
ZelBool ZelVp9ProbUpdateWorthwhile(uint32_t ct0, uint32_t ct1, uint32_t oldP, uint32_t updP, uint32_t newP)
{
    const uint16_t* cost = ZelVp9ProbCostTable();
    const uint64_t before = uint64_t(ZelVp9BranchCost(ct0, ct1, oldP)) + cost[updP];
    const uint64_t after = uint64_t(ZelVp9BranchCost(ct0, ct1, newP)) + cost[256 - updP] + 3584;
    return before > after ? ZEL_TRUE : ZEL_FALSE;
}

uint32_t ZelVp9TreeBranchCounts(int32_t node, const int8_t* tree, const uint32_t* leafCounts,
                                uint32_t (*out)[2])
{
    uint32_t sides[2];
    for (int32_t bit = 0; bit < 2; ++bit)
    {
        const int8_t child = tree[node + bit];
        // Zero counts as a leaf, since the root is never a child. For kInterModeTree_ with counts
        // 5, 3, 10, 2 the last node gets 3 and 2, the middle one 5 and 5, the root 10 and 10, and
        // 20 is returned.
        sides[bit] = child <= 0 ? leafCounts[-child] : ZelVp9TreeBranchCounts(child, tree, leafCounts, out);
    }
    out[node >> 1][0] = sides[0];
    out[node >> 1][1] = sides[1];
    return sides[0] + sides[1];
}

ZelVp9CodecResult ZelVp9EncWriteUncompressedHeader_(ZelVp9EncFrameHeader* header,
                                                    const ZelVp9EncoderSLyr* sLyr, ZelBitstream* bs,
                                                    ZelBool explicitSize)
{
    const ZelVp9FrameHeader* h = &header->base;
    // Stays 0 when an existing frame is shown, as that header has no size field.
    header->headerSizeBitPos = 0;
    PutBits_(bs, 2, 2);
    PutBits_(bs, 0, 2); /* profile 0 */
    PutBits_(bs, h->showExistingFrame, 1);
    if (h->showExistingFrame)
        PutBits_(bs, h->frameToShowMapIdx, 3);
    else
    {
        PutBits_(bs, h->frameType, 1);
        PutBits_(bs, h->showFrame, 1);
        PutBits_(bs, h->errorResilientMode, 1);
        if (h->frameType == 0)
        {
            PutBits_(bs, 0x498342, 24);
            PutBits_(bs, h->colorSpace, 3);
            PutBits_(bs, h->colorRange, 1);
            PutFrameSize_(bs, sLyr);
            PutBits_(bs, 0, 1);
        }
        else
        {
            const bool intraOnly = h->intra != 0;
            // A shown frame carries no intra-only bit and is read as an inter frame, so an intra
            // frame that is not a key frame has to be hidden for the header to match.
            if (!h->showFrame)
                PutBits_(bs, intraOnly, 1);
            if (!h->errorResilientMode)
                PutBits_(bs, h->resetFrameContext, 2);
            if (intraOnly)
            {
                PutBits_(bs, 0x498342, 24);
                PutBits_(bs, h->refreshFrameFlags, 8);
                PutFrameSize_(bs, sLyr);
                PutBits_(bs, 0, 1);
            }
            else
            {
                PutBits_(bs, h->refreshFrameFlags, 8);
                for (uint32_t i = 0; i < 3; ++i)
                {
                    PutBits_(bs, h->refFrameIdx[i], 3);
                    PutBits_(bs, h->refFrameSignBias[1 + i], 1);
                }
                if (explicitSize)
                {
                    // One 0 for each reference says that none supplies the size. In the other
                    // branch a single 1 takes it from the first reference.
                    PutBits_(bs, 0, 3);
                    PutFrameSize_(bs, sLyr);
                }
                else
                    PutBits_(bs, 1, 1);
                PutBits_(bs, 0, 1);
                PutBits_(bs, h->allowHighPrecisionMv, 1);
                if (h->interpFilter == ZEL_VP9_FILTER_SWITCHABLE)
                    PutBits_(bs, 1, 1);
                else
                    PutBits_(bs, h->interpFilter, 3);
            }
        }
        if (!h->errorResilientMode)
        {
            PutBits_(bs, h->refreshFrameContext, 1);
            PutBits_(bs, h->frameParallelDecodingMode, 1);
        }
        PutBits_(bs, h->frameContextIdx, 2);
        PutLoopFilter_(bs, header);
        PutBits_(bs, h->baseQIdx, 8);
        PutDeltaQ_(bs, h->deltaQYDc);
        PutDeltaQ_(bs, h->deltaQUvDc);
        PutDeltaQ_(bs, h->deltaQUvAc);
        PutSegmentation_(bs, h);
        PutTileInfo_(bs, sLyr);
        // Position of the 16-bit size, kept for ZelVp9EncoderWriteHeaderSize_; it must be taken
        // before the field is written.
        header->headerSizeBitPos = bs->bitPos;
        PutBits_(bs, h->headerSizeInBytes, 16);
    }
    // The boolean coder starts at a whole byte, so the rest of this one is filled with zeros.
    if (bs->bitOffset != 0)
        PutBits_(bs, 0, 8 - uint32_t(bs->bitOffset));
    // Equal to the capacity means exactly full; only dropped bits push the position past it.
    return bs->bytePos > bs->capacity ? ZEL_VP9_RESULT_BUFFER_TOO_SMALL : ZEL_VP9_RESULT_OK;
}

// Codes the probability updates in the fixed VP9 order and stores the accepted ones in p. The
// caller starts and stops the coder; stopping writes more bytes and can set overflow after this
// result was returned.
ZelVp9CodecResult ZelVp9EncWriteCompressedHeader_(const ZelVp9EncFrameHeader* header, ZelVp9ProbContext* p,
                                                  const ZelVp9SymbolCounts* counts, ZelVp9BoolEncoder* e,
                                                  ZelBool noUpdates)
{
    const ZelVp9FrameHeader* h = &header->base;
    const bool none = noUpdates != 0;
    // A lossless frame has only the smallest transform, so no transform mode is sent and a single
    // coefficient set follows.
    const bool lossless = h->baseQIdx == 0 && h->deltaQYDc == 0 && h->deltaQUvDc == 0 && h->deltaQUvAc == 0;
    if (!lossless)
    {
        // Modes 3 and above share the two-bit value 3 and are told apart by one further bit.
        const uint32_t mode = h->txMode < 3 ? h->txMode : 3;
        ZelVp9BoolWriteBit(e, mode >> 1);
        ZelVp9BoolWriteBit(e, mode & 1);
        if (h->txMode >= 3)
            ZelVp9BoolWriteBit(e, h->txMode == ZEL_VP9_TX_MODE_SELECT);
        if (h->txMode == ZEL_VP9_TX_MODE_SELECT)
            for (uint32_t i = 0; i < 2 + 2 * 2 + 2 * 3; ++i)
                ZelVp9BoolWrite(e, 0, kUpdateProb_);
    }
    const uint32_t largest = lossless ? 0 : h->txMode < 3 ? h->txMode : 3;
    for (uint32_t tx = 0; tx <= largest; ++tx)
    {
        // Sizes used fewer than 21 times are not searched; their single 0 bit leaves the whole set
        // unchanged.
        if (none || counts->txTotals[tx] < 21)
            ZelVp9BoolWriteBit(e, 0);
        else
            ZelVp9EncUpdateCoefProbs_(e, p->coef[tx], counts, tx);
    }
    for (uint32_t i = 0; i < 3; ++i)
        ZelVp9EncUpdateBinaryProb_(e, &p->skip[i], counts->skip[i][0], counts->skip[i][1], none);
    // The header of an intra frame ends with the skip probabilities.
    if (!h->intra)
    {
        for (uint32_t i = 0; i < 7; ++i)
            ZelVp9EncUpdateTreeProbs_(e, kInterModeTree_, p->interMode[i], counts->interMode[i], 3, none);
        if (h->interpFilter == ZEL_VP9_FILTER_SWITCHABLE)
            for (uint32_t i = 0; i < 4; ++i)
                ZelVp9EncUpdateTreeProbs_(e, kInterpFilterTree_, p->interpFilter[i], counts->interpFilter[i],
                                          2, none);
        for (uint32_t i = 0; i < 4; ++i)
            ZelVp9EncUpdateBinaryProb_(e, &p->isInter[i], counts->isInter[i][0], counts->isInter[i][1], none);
        /* with differing sign biases the decoder reads a reference mode: always single here */
        const uint8_t* bias = h->refFrameSignBias;
        if (bias[2] != bias[1] || bias[3] != bias[1])
            ZelVp9BoolWriteBit(e, 0);
        for (uint32_t i = 0; i < 5; ++i)
            for (uint32_t j = 0; j < 2; ++j)
                ZelVp9EncUpdateBinaryProb_(e, &p->singleRef[i][j], counts->singleRef[i][j][0],
                                           counts->singleRef[i][j][1], none);
        for (uint32_t i = 0; i < 4; ++i)
            ZelVp9EncUpdateTreeProbs_(e, ZelVp9IntraModeTree, p->intraMode[i], counts->intraMode[i], 9, none);
        for (uint32_t i = 0; i < 16; ++i)
            ZelVp9EncUpdateTreeProbs_(e, ZelVp9FourLeafTree, p->partition[i], counts->partition[i], 3, none);
        WriteMvProbs_(e, p, counts, none);
    }
    return e->overflow ? ZEL_VP9_RESULT_BUFFER_TOO_SMALL : ZEL_VP9_RESULT_OK;
}

// Patches the size into a finished header, highest bit first. The field need not be byte aligned,
// so bits are set or cleared one by one and their neighbours survive: position 13 begins at byte 1
// with mask 0x04.
void ZelVp9EncoderWriteHeaderSize_(uint8_t* data, uint32_t bitPos, uint16_t value)
{
    for (uint32_t k = 0; k < 16; ++k, ++bitPos)
    {
        const uint8_t mask = uint8_t(0x80u >> (bitPos & 7));
        if ((value >> (15 - k)) & 1)
            data[bitPos >> 3] |= mask;
        else
            data[bitPos >> 3] &= uint8_t(~mask);
    }
}
