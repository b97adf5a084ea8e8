/*
 * Carries one macroblock from source samples and prediction to quantised levels, and from the
 * levels back to reconstructed samples, besides picking intra modes by SAD. The stages meet in
 * ZelH264EncoderMbWork: a search or the caller supplies the prediction, the residual is written
 * into the level arrays, transform and quantisation overwrite it there, and cbpLuma and
 * chromaState then tell the inverse path which blocks hold levels. Luma levels sit as four 8x8
 * quarters of 64 values with stride 8, chroma as eight 4x4 blocks of 16, Cb before Cr. Chroma DC
 * travels apart from the AC in chromaDc and decodedDc. Enhancement-layer reconstruction can add a
 * lower layer's coefficients, or its residual, to what this layer coded.
 */
#include "codecs/h264enc/ZelH264EncoderRecon.h"

#include "codecs/H264/ZelH264Cavlc.h"
#include "codecs/H264/ZelH264IntraPrediction.h"
#include "codecs/H264/ZelH264TransformKernels.h"
#include "codecs/h264enc/ZelH264EncoderOptimizedFunctions.h"

#include <smmintrin.h>
#include <string.h>

namespace
{

/* Neighbours each intra mode reads (availability flags: 8 left, 4 upper, 1 upper left). */
constexpr uint32_t kNeeds4x4_[9] = {4, 8, 0, 4, 13, 13, 13, 4, 8};
// Indexed by 16x16 mode: vertical needs the upper row, horizontal the left column, DC nothing, and
// plane the left, upper and corner samples, 8 + 4 + 1 = 13.
constexpr uint32_t kNeeds16x16_[4] = {4, 8, 0, 13};
// The chroma mode numbers run differently from the luma ones: 0 is DC, 1 horizontal, 2 vertical
// and 3 plane, so this table can't be swapped with the 16x16 one.
constexpr uint32_t kNeedsChroma_[4] = {0, 8, 4, 13};
// Length in bits of the Exp-Golomb code for each chroma mode number: 0 takes one bit, 1 and 2 take
// three, 3 takes five. The chroma search multiplies these by lambda.
constexpr uint32_t kChromaModeBits_[4] = {1, 3, 3, 5};

// A mode passes when all the flags it needs are present; extra flags do no harm. Plane (13) fails
// with neighbours 12, because the corner bit is missing.
bool Permitted_(uint32_t needs, uint32_t neighbours)
{
    return (neighbours & needs) == needs;
}

/* The 4x4 modes whose neighbours each combination of flags provides, a bit per mode. */
struct Permitted4x4_
{
    // Indexed by the low four neighbour flags. With only the upper row (4), modes 0, 2, 3 and 7
    // qualify, which gives 1 + 4 + 8 + 128 = 141. Entry 0 still holds bit 2, since DC needs no
    // neighbour.
    uint16_t modes[16];
};

constexpr Permitted4x4_ MakePermitted4x4_()
{
    Permitted4x4_ t{};
    // Flag 2, the upper right, is required by no mode, so entries n and n | 2 come out equal. The
    // modes that read those four samples stay permitted without them, as the predictor then works
    // from a substitute.
    for (uint32_t n = 0; n < 16; ++n)
        for (uint32_t m = 0; m < 9; ++m)
            if ((n & kNeeds4x4_[m]) == kNeeds4x4_[m])
                t.modes[n] = uint16_t(t.modes[n] | 1u << m);
    return t;
}

constexpr Permitted4x4_ kPermitted4x4_ = MakePermitted4x4_();

/* 4x4 chroma block k of an 8x8 component: its offset at the given stride. */
inline int32_t ChromaBlock_(uint32_t k, int32_t stride)
{
    // Blocks run left to right, then down: block 3 at stride 8 starts at 1 * 4 * 8 + 4 = 36.
    return int32_t(k / 2) * 4 * stride + int32_t(k % 2) * 4;
}

/* The DC scale of each QP, taken from the decoder's table once: every coded chroma block asks. */
struct DcScales_
{
    int32_t scale[52];
    DcScales_()
    {
        // Position (0, 0) of the scaling matrix for the QP's remainder, doubled for every six QP
        // steps. QP 28 takes the entry of remainder 4 shifted left by 4.
        for (uint32_t qp = 0; qp < 52; ++qp)
            scale[qp] = ZelH264NormAdjust4x4(qp % 6, 0, 0) << (qp / 6);
    }
};

const DcScales_ kDcScales_;

/* The scaled chroma DC level (before the 2x2 transform) of a level at the component's QP. */
inline int16_t ScaledDc_(int16_t level, uint32_t qp)
{
    // The table covers QP 0 to 51; a larger QP is worked out directly with the same formula
    // instead of reading past the table. The product is cut to 16 bits, the width of the
    // coefficient planes it is stored in.
    return int16_t(level * (qp < 52 ? kDcScales_.scale[qp] : ZelH264NormAdjust4x4(qp % 6, 0, 0) << (qp / 6)));
}

// Position 0 is left out because a chroma block's DC is coded through chromaDc. Whatever remains
// at position 0 of chromaLevels must not count as AC.
bool HasAc_(const int16_t* block)
{
    for (uint32_t i = 1; i < 16; ++i)
        if (block[i] != 0)
            return true;
    return false;
}

/* Chroma state from what the levels hold: AC at positions 1..15, else a DC level. */
uint32_t ChromaState_(const ZelH264EncoderMbWork* work)
{
    // AC is looked for first because state 2 outranks state 1: a macroblock with AC levels reports
    // 2 whether or not it has DC levels too.
    for (uint32_t k = 0; k < 8; ++k)
        if (HasAc_(work->chromaLevels + 16 * k))
            return 2;
    for (uint32_t k = 0; k < 8; ++k)
        if (work->chromaDc[k] != 0)
            return 1;
    return 0;
}

uint32_t LumaBits_(const ZelH264EncoderMbWork* work)
{
    uint32_t bits = 0;
    // One bit per 8x8 quarter, set at the first nonzero value. The 64 values of a quarter are
    // contiguous whichever transform was used, so the same scan serves 4x4 and 8x8 blocks.
    for (uint32_t q = 0; q < 4; ++q)
        for (uint32_t v = 0; v < 64; ++v)
            if (work->lumaLevels[64 * q + v] != 0)
            {
                bits |= 1u << q;
                break;
            }
    return bits;
}

/* Drops the levels a restricted scan range does not carry: 4x4 positions outside start..end, the
   matching four-fold range of the 8x8 scan, and the chroma DC unless the range starts at 0. */
void RestrictScan_(ZelH264EncoderMbWork* work, ZelBool transform8x8, uint32_t start, uint32_t end)
{
    if (start == 0 && end >= 15)
        return;
    for (uint32_t q = 0; q < 4; ++q)
    {
        int16_t* block8 = work->lumaLevels + 64 * q;
        if (transform8x8)
        {
            // One 4x4 scan position stands for four consecutive positions of the 8x8 scan. A range
            // of 2 to 5 keeps 8x8 positions 8 to 23 and clears the rest.
            for (uint32_t i = 0; i < 64; ++i)
                if (i < 4 * start || i > 4 * end + 3)
                    block8[ZelH264Zigzag8x8[i]] = 0;
            continue;
        }
        for (uint32_t b = 0; b < 4; ++b)
        {
            // The four 4x4 blocks of a quarter are interleaved at stride 8, so block 3 starts at
            // 32 + 4 = 36. The scan table gives positions in a packed 4x4 block, hence the
            // conversion below: packed position 6 is row 1, column 2, and lands at 1 * 8 + 2 = 10.
            int16_t* block = block8 + (b / 2) * 32 + (b % 2) * 4;
            for (uint32_t i = 0; i < 16; ++i)
                if (i < start || i > end)
                    block[(ZelH264Zigzag4x4[i] / 4) * 8 + ZelH264Zigzag4x4[i] % 4] = 0;
        }
    }
    // Starts at 1 because position 0 is not a chroma AC level; the DC levels are handled as a
    // whole by the test on start that follows.
    for (uint32_t k = 0; k < 8; ++k)
        for (uint32_t i = 1; i < 16; ++i)
            if (i < start || i > end)
                work->chromaLevels[16 * k + ZelH264Zigzag4x4[i]] = 0;
    if (start > 0)
        memset(work->chromaDc, 0, sizeof(work->chromaDc));
}

/* Decoded chroma DC values of both components from their levels. */
/* The 16 values of a 4x4 block, four per row, OR'ed together; withDc false leaves position 0 out. */
inline uint64_t Any4x4_(const int16_t* block, int32_t stride, bool withDc)
{
    uint64_t rows[4];
    for (uint32_t i = 0; i < 4; ++i)
        memcpy(&rows[i], block + ptrdiff_t(i) * stride, sizeof(rows[i]));
    // x86 is little-endian, so the first coefficient is the low 16 bits of the first row's word.
    // Masking them out turns the test into one for AC alone.
    if (!withDc)
        rows[0] &= ~uint64_t(0xFFFF);
    return rows[0] | rows[1] | rows[2] | rows[3];
}

inline void Fill4x4_(int16_t* block, int32_t stride, int16_t value)
{
    // The multiplication copies the 16-bit value into all four lanes of the row. The cast to
    // unsigned comes first so that a negative value doesn't spread its sign into the upper lanes:
    // -1 becomes 0xFFFF and then a row of four -1 values.
    const uint64_t row = uint64_t(uint16_t(value)) * 0x0001000100010001ull;
    for (uint32_t i = 0; i < 4; ++i)
        memcpy(block + ptrdiff_t(i) * stride, &row, sizeof(row));
}

/* A 4x4 block whose only coefficient is dc inverse-transforms to (dc + 32) >> 6 everywhere: each pass
   passes dc on unchanged. */
inline void InvTransDcOnly_(int16_t dc, int16_t* samples, int32_t stride)
{
    // A DC of 100 gives 132 >> 6 = 2 in all sixteen samples, and -33 gives -1 >> 6 = -1, the
    // rounding the full transform would apply.
    Fill4x4_(samples, stride, int16_t((dc + 32) >> 6));
}

// Entries 0 to 3 belong to Cb and 4 to 7 to Cr, each with its own QP. The result goes to decodedDc
// so that the levels in chromaDc survive; ZelH264EncoderReconInter_ scales them again afterwards.
void DecodeChromaDc_(ZelH264EncoderMbWork* work, uint32_t qpCb, uint32_t qpCr)
{
    ZelDequantInvTrans2x2Dc_(work->chromaDc, work->decodedDc, qpCb);
    ZelDequantInvTrans2x2Dc_(work->chromaDc + 4, work->decodedDc + 4, qpCr);
}

/* The picture predictors themselves, over a copy of the available neighbours. */
void Intra4x4PredSadC_(const uint8_t* src, int32_t srcStride, const uint8_t* picture, int32_t pictureStride,
                       uint32_t neighbours, uint8_t* predictions, uint32_t* sads)
{
    // A 16-wide scratch picture: the corner at 0, the upper row at 1 to 4, the upper right at 5 to
    // 8, and the left column at the start of rows 1 to 4. The block itself would begin at 17,
    // which is the address handed to the predictor.
    alignas(16) uint8_t edges[5 * 16];
    // Samples that are not available keep 128, so no memory outside the available neighbours of
    // the picture is read.
    memset(edges, 128, sizeof(edges));
    const uint8_t* top = picture - pictureStride;
    if (neighbours & 1)
        edges[0] = top[-1];
    if (neighbours & 4)
        memcpy(edges + 1, top, 4);
    if (neighbours & 2)
        memcpy(edges + 5, top + 4, 4);
    if (neighbours & 8)
        for (int32_t y = 0; y < 4; ++y)
            edges[16 * (y + 1)] = picture[y * pictureStride - 1];
    const uint32_t avail = ZelIntraPredAvailFlags_(neighbours);
    // All nine modes are predicted and measured, including those whose neighbours are missing.
    // Their SADs mean nothing, and ZelH264EncoderIntra4x4Search_ masks them out before comparing.
    for (uint32_t m = 0; m < 9; ++m)
    {
        uint8_t* pred = predictions + 16 * m;
        ZelIntraLuma4x4Predict_(edges + 17, 16, pred, m | avail);
        uint32_t sad = 0;
        for (uint32_t i = 0; i < 16; ++i)
        {
            const uint8_t v = src[int32_t(i / 4) * srcStride + int32_t(i % 4)];
            sad += uint32_t(v > pred[i] ? v - pred[i] : pred[i] - v);
        }
        sads[m] = sad;
    }
}

/* Every directional mode's samples are a few (a + b + 1) >> 1 or (a + 2b + c + 2) >> 2 of adjacent
   edge samples, or edge samples themselves: one vector of each for the whole edge row, then a byte
   shuffle per source and mode places them. The 3-tap form is avg(b, floor((a + c) / 2)), exact in
   bytes. Shuffle masks name edge (E), 2-tap (H) and 3-tap (Q) positions; -1 takes nothing. */
__attribute__((target("sse4.1"))) void Intra4x4PredSadSse41i_(const uint8_t* src, int32_t srcStride,
                                                              const uint8_t* picture, int32_t pictureStride,
                                                              uint32_t neighbours, uint8_t* predictions,
                                                              uint32_t* sads)
{
    // Position i names byte i of the edge row in E, the average of bytes i and i + 1 in H, and the
    // filter centred on byte i + 1 in Q. Negative entries yield zero bytes, so the partial blocks
    // of modes 5 to 8 can be merged with OR; for that, each output byte must be named by exactly
    // one of the mode's masks.
    alignas(16) static const int8_t kMasks[13][16] = {
        {6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9, 6, 7, 8, 9},            /* 0: E */
        {4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1},            /* 1: E */
        {6, 7, 8, 9, 7, 8, 9, 10, 8, 9, 10, 11, 9, 10, 11, 12},      /* 3: Q */
        {4, 5, 6, 7, 3, 4, 5, 6, 2, 3, 4, 5, 1, 2, 3, 4},            /* 4: Q */
        {5, 6, 7, 8, -1, -1, -1, -1, -1, 5, 6, 7, -1, -1, -1, -1},   /* 5: H */
        {-1, -1, -1, -1, 4, 5, 6, 7, 3, -1, -1, -1, 2, 4, 5, 6},     /* 5: Q */
        {4, -1, -1, -1, 3, -1, 4, -1, 2, -1, 3, -1, 1, -1, 2, -1},   /* 6: H */
        {-1, 4, 5, 6, -1, 3, -1, 4, -1, 2, -1, 3, -1, 1, -1, 2},     /* 6: Q */
        {6, 7, 8, 9, -1, -1, -1, -1, 7, 8, 9, 10, -1, -1, -1, -1},   /* 7: H */
        {-1, -1, -1, -1, 6, 7, 8, 9, -1, -1, -1, -1, 7, 8, 9, 10},   /* 7: Q */
        {3, -1, 2, -1, 2, -1, 1, -1, 1, -1, -1, -1, -1, -1, -1, -1}, /* 8: H */
        {-1, 2, -1, 1, -1, 1, -1, 0, -1, 0, -1, -1, -1, -1, -1, -1}, /* 8: Q */
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0},  /* 8: E */
    };
    const auto mask = [](uint32_t i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks[i])); };
    /* The edge row in one register, the way the predictors see it: p[-1,3] twice, p[-1,2..0], p[-1,-1],
       p[0..7,-1] (the upper-right four p[3,-1] when missing) and p[7,-1] twice; what is not available
       reads as 128, which only modes that are not permitted see. Built from scalars, so its load
       waits for no byte stores. */
    const uint8_t* top = picture - pictureStride;
    // The low byte is the bottom sample of the left column and the high byte the top one, because
    // the edge row runs from the bottom left up to the corner and then along the top.
    uint64_t left = 0x80808080u;
    if (neighbours & 8)
        left = uint64_t(picture[3 * pictureStride - 1]) | uint64_t(picture[2 * pictureStride - 1]) << 8 |
               uint64_t(picture[pictureStride - 1]) << 16 | uint64_t(picture[-1]) << 24;
    const uint64_t corner = (neighbours & 1) ? top[-1] : 128;
    // Without the upper row this stays at 128, and the upper right derived from it by repeating
    // its last sample is then 128 as well.
    uint32_t up = 0x80808080u, upRight;
    if (neighbours & 4)
        memcpy(&up, top, 4);
    if (neighbours & 2)
        memcpy(&upRight, top + 4, 4);
    else
        upRight = (up >> 24) * 0x01010101u;
    const uint64_t last = upRight >> 24;
    // Bytes 0 and 1 both hold the bottom left sample, bytes 2 to 4 the rest of the left column
    // going up, byte 5 the corner, and bytes 6 and 7 the first two upper samples. Doubling the end
    // sample lets the 3-tap filter at position 0 produce the (a + 3b + 2) >> 2 that mode 8 needs
    // at its end.
    const uint64_t lo = (left & 0xff) | left << 8 | corner << 40 | uint64_t(up & 0xffff) << 48;
    // Bytes 8 and 9 finish the upper row, 10 to 13 are the upper right, and 14 and 15 repeat its
    // last sample. Position 12 of the 3-tap filter, the bottom right sample of mode 3, relies on
    // that repeat.
    const uint64_t hi = uint64_t(up >> 16) | uint64_t(upRight) << 16 | last << 48 | last << 56;
    const __m128i e = _mm_set_epi64x(int64_t(hi), int64_t(lo));
    const __m128i e1 = _mm_srli_si128(e, 1), e2 = _mm_srli_si128(e, 2);
    const __m128i h = _mm_avg_epu8(e, e1);
    // The average instruction rounds up, so one is taken off where a + c is odd. With a = 3, b =
    // 10 and c = 6 the rounded average is 5 and the floor 4; averaging 4 with 10 gives 7, the same
    // as (3 + 20 + 6 + 2) >> 2.
    const __m128i floorAc =
        _mm_sub_epi8(_mm_avg_epu8(e, e2), _mm_and_si128(_mm_xor_si128(e, e2), _mm_set1_epi8(1)));
    const __m128i q = _mm_avg_epu8(floorAc, e1);
    uint32_t dc = 128;
    const uint32_t sumUp = (up & 0xff) + ((up >> 8) & 0xff) + ((up >> 16) & 0xff) + (up >> 24);
    const uint32_t sumLeft =
        uint32_t((left & 0xff) + ((left >> 8) & 0xff) + ((left >> 16) & 0xff) + (left >> 24));
    // DC averages whichever sides exist: eight samples when both do, four when one does, and 128
    // when neither does. The sums above may contain placeholder values, but those cases don't use
    // them.
    switch (neighbours & 12)
    {
    case 12:
        dc = (sumUp + sumLeft + 4) >> 3;
        break;
    case 8:
        dc = (sumLeft + 2) >> 2;
        break;
    case 4:
        dc = (sumUp + 2) >> 2;
        break;
    default:
        break;
    }
    __m128i p[9];
    p[0] = _mm_shuffle_epi8(e, mask(0));
    p[1] = _mm_shuffle_epi8(e, mask(1));
    p[2] = _mm_set1_epi8(char(dc));
    p[3] = _mm_shuffle_epi8(q, mask(2));
    p[4] = _mm_shuffle_epi8(q, mask(3));
    p[5] = _mm_or_si128(_mm_shuffle_epi8(h, mask(4)), _mm_shuffle_epi8(q, mask(5)));
    p[6] = _mm_or_si128(_mm_shuffle_epi8(h, mask(6)), _mm_shuffle_epi8(q, mask(7)));
    p[7] = _mm_or_si128(_mm_shuffle_epi8(h, mask(8)), _mm_shuffle_epi8(q, mask(9)));
    p[8] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(h, mask(10)), _mm_shuffle_epi8(q, mask(11))),
                        _mm_shuffle_epi8(e, mask(12)));
    int32_t rows[4];
    // Copies exactly four bytes per row, so nothing to the right of the source block is read.
    for (int32_t y = 0; y < 4; ++y)
        memcpy(&rows[y], src + y * srcStride, 4);
    const __m128i b = _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
    __m128i s[9];
    for (uint32_t m = 0; m < 9; ++m)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(predictions + 16 * m), p[m]);
        s[m] = _mm_sad_epu8(p[m], b);
    }
    /* Each SAD is two 64-bit halves: four modes' halves gathered in two registers and added. */
    for (uint32_t m = 0; m < 8; m += 4)
    {
        // Each half of a SAD covers two rows and is at most 8 * 255 = 2040. It fits in 32 bits, so
        // the next mode's value can be shifted into the empty upper half of each 64-bit lane
        // without a collision.
        const __m128i ab = _mm_or_si128(s[m], _mm_slli_epi64(s[m + 1], 32));
        const __m128i cd = _mm_or_si128(s[m + 2], _mm_slli_epi64(s[m + 3], 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sads + m),
                         _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd)));
    }
    // The ninth mode doesn't fit the groups of four, so its two halves are added on their own.
    sads[8] = uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(s[8], _mm_unpackhi_epi64(s[8], s[8]))));
}

} // namespace

ZEL_VIDEO_KERNEL_DEFINE_FORMS(ZEL_H264_ENCODER_INTRA_KERNELS)

int32_t ZelH264EncoderIntra4x4Search_(const uint8_t* src, int32_t srcStride, const uint8_t* picture,
                                      int32_t pictureStride, uint32_t neighbours, uint32_t lambda,
                                      uint32_t* cost, uint32_t* mode, uint8_t* pred,
                                      uint32_t mostProbableMode, uint32_t allowedModes)
{
    alignas(16) uint8_t candidates[9 * 16];
    uint32_t sads[9];
    // Fills predictions and SADs for all nine modes in one call, so the choice below is pure
    // comparison and the winner's samples only need copying.
    ZelH264Intra4x4PredSad_(src, srcStride, picture, pictureStride, neighbours, candidates, sads);
    /* Only the four neighbour flags the modes need matter. */
    const uint32_t permitted = allowedModes & kPermitted4x4_.modes[neighbours & 15];
    /* The most probable mode costs one bit where any other costs four: cheap enough, it is taken
       without comparing the others. */
    if (mostProbableMode < 9 && ((permitted >> mostProbableMode) & 1) != 0 &&
        4 * lambda >= sads[mostProbableMode])
    {
        *cost = sads[mostProbableMode];
        *mode = mostProbableMode;
        memcpy(pred, candidates + 16 * mostProbableMode, 16);
        // Stopping here loses nothing: another mode costs at least 4 * lambda even with a SAD of
        // zero, which is no less than the SAD just accepted.
        return 0;
    }
    // The 4 * lambda charge shared by the other modes is left out of the comparison and added back
    // at the end, while the most probable mode has it subtracted. With lambda 5, a most probable
    // mode of SAD 60 scores 40 and beats one of SAD 45; its final cost is 20 + 40 = 60.
    int64_t bestRelative = 0;
    // The value 9 means no mode yet. If allowedModes and the neighbours leave none, mode 9 is
    // returned with a cost of 4 * lambda and pred is not written.
    uint32_t best = 9;
    // Walks the set bits from the lowest mode upwards. The comparison is strict, so on a tie the
    // lower mode number stays.
    for (uint32_t left = permitted & 0x1FF; left != 0; left &= left - 1)
    {
        const uint32_t m = uint32_t(__builtin_ctz(left));
        const int64_t relative = int64_t(sads[m]) - (m == mostProbableMode ? 4 * int64_t(lambda) : 0);
        if (best == 9 || relative < bestRelative)
        {
            best = m;
            bestRelative = relative;
        }
    }
    *cost = uint32_t(4 * int64_t(lambda) + bestRelative);
    *mode = best;
    if (best < 9)
        memcpy(pred, candidates + 16 * best, 16);
    return 0;
}

// Chooses by SAD alone, with no charge for the mode. The list of candidates is built first, with
// DC at its end, so a result always exists. The neighbours are read around rec, while the
// predictions go to a separate buffer and leave rec untouched. The winner's 256 samples end up in
// pred.
int32_t ZelH264EncoderIntra16x16Search_(const uint8_t* src, int32_t srcStride, const uint8_t* rec,
                                        int32_t recStride, uint32_t neighbours, uint32_t* cost,
                                        uint32_t* mode, uint8_t* pred, uint32_t allowedModes, ZelBool fixedDc)
{
    const uint32_t avail = ZelIntraPredAvailFlags_(neighbours);
    uint32_t order[4], count = 0;
    const bool top = (neighbours & 4) != 0, left = (neighbours & 8) != 0;
    if (!fixedDc && top)
    {
        order[count++] = 0;
        if (left && (allowedModes & 2))
            order[count++] = 1;
        // The plane mode reads the corner sample too, so having the upper row and left column is
        // not enough.
        if (left && Permitted_(kNeeds16x16_[3], neighbours) && (allowedModes & 8))
            order[count++] = 3;
    }
    else if (!fixedDc && left && (allowedModes & 2))
        order[count++] = 1;
    // DC needs no neighbours and is the only candidate when fixedDc is set. Being last, it loses
    // ties to the directional modes.
    order[count++] = 2;
    alignas(16) uint8_t candidate[256];
    uint32_t bestCost = 0, best = 4;
    for (uint32_t i = 0; i < count; ++i)
    {
        ZelIntraLuma16x16Predict_(rec, recStride, candidate, order[i] | avail);
        const uint32_t c = ZelSad16x16_(src, srcStride, candidate, 16);
        if (best == 4 || c < bestCost)
        {
            best = order[i];
            bestCost = c;
            memcpy(pred, candidate, 256);
        }
    }
    *cost = bestCost;
    *mode = best;
    return 0;
}

// Cb and Cr share one mode, so their SADs are added before comparing. Mode 0 needs no neighbours,
// so at least one candidate is measured. The winner's samples are left in work->predCb and
// work->predCr, where ZelH264EncoderReconChroma_ takes them from; the two calls must use the same
// work.
uint32_t ZelH264EncoderIntraChromaSearch_(const uint8_t* srcCb, const uint8_t* srcCr, int32_t srcStride,
                                          const uint8_t* recCb, const uint8_t* recCr, int32_t recStride,
                                          uint32_t neighbours, uint32_t lambda, uint32_t* mode,
                                          ZelH264EncoderMbWork* work)
{
    const uint32_t avail = ZelIntraPredAvailFlags_(neighbours);
    alignas(16) uint8_t cb[64], cr[64];
    uint32_t bestCost = 0, best = 4;
    for (uint32_t m = 0; m < 4; ++m)
    {
        if (!Permitted_(kNeedsChroma_[m], neighbours))
            continue;
        ZelIntraChroma8x8Predict_(recCb, recStride, cb, m | avail);
        ZelIntraChroma8x8Predict_(recCr, recStride, cr, m | avail);
        // The charge depends on the code length of the mode: at lambda 10, mode 0 adds 10, modes 1
        // and 2 add 30 and mode 3 adds 50.
        const uint32_t c = ZelSad8x8_(srcCb, srcStride, cb, 8) + ZelSad8x8_(srcCr, srcStride, cr, 8) +
                           lambda * kChromaModeBits_[m];
        if (best == 4 || c < bestCost)
        {
            best = m;
            bestCost = c;
            memcpy(work->predCb, cb, 64);
            memcpy(work->predCr, cr, 64);
        }
    }
    *mode = best;
    return bestCost;
}

// Estimates how much a block's levels are worth keeping. Each level of 1 or -1 adds a cost that
// shrinks with the run of zeros before it in scan order. Levels 1, 0, 0, -1 cost 3 + 2 = 5. Zeros
// after the last level add nothing. Passing position 1 skips the DC, as chroma blocks need.
uint32_t ZelH264EncoderCoefCost4x4_(const int16_t* levels, int32_t stride, uint32_t position)
{
    static const uint8_t kCost[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t cost = 0, run = 0;
    for (uint32_t i = position; i < 16; ++i)
    {
        const uint32_t raster = ZelH264Zigzag4x4[i];
        const int32_t v = levels[int32_t(raster / 4) * stride + int32_t(raster % 4)];
        if (v == 0)
        {
            ++run;
            continue;
        }
        // A larger level makes the block worth keeping by itself: 255 lies far above the
        // thresholds the caller compares with.
        if (v > 1 || v < -1)
            return 255;
        cost += kCost[run];
        run = 0;
    }
    return cost;
}

uint32_t ZelH264EncoderCoefCost8x8_(const int16_t* levels, uint32_t count, int32_t stride)
{
    static const uint8_t kCost[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The low seven bits can hold a count up to 64. TransQuantRest_ passes just the quarter's luma
    // bit, which is enough to skip a quarter without levels.
    if ((count & 0x7f) == 0)
        return 0;
    uint32_t cost = 0;
    for (uint32_t group = 0; group < 4; ++group)
    {
        uint32_t run = 0;
        for (uint32_t i = 0; i < 16; ++i)
        {
            // The 64 scan positions are split into four interleaved runs of 16, so group 1 takes
            // positions 1, 5, 9 and so on. Each group starts with a zero run of its own, which
            // keeps the run index below 16.
            const uint32_t raster = ZelH264Zigzag8x8[4 * i + group];
            const int32_t v = levels[int32_t(raster / 8) * stride + int32_t(raster % 8)];
            if (v == 0)
            {
                ++run;
                continue;
            }
            if (v > 1 || v < -1)
                return 255;
            cost += kCost[run];
            run = 0;
        }
    }
    return cost;
}

namespace
{

/* What ZelH264EncoderTransQuantChroma_ does after the luma and chroma 4x4 kernels, whose findings are
   cbp, cbAc and crAc. */
uint32_t TransQuantRest_(ZelH264EncoderMbWork* work, uint8_t cbp, uint8_t cbAc, uint8_t crAc, uint32_t qp,
                         uint32_t qpCb, uint32_t qpCr, ZelBool intra, ZelBool transform8x8, ZelBool zeroing,
                         uint32_t scanStart, uint32_t scanEnd)
{
    uint32_t countCb, countCr;
    // Quantises the chroma DC in place, so from here on chromaDc holds levels and no longer
    // residual sums.
    ZelTransQuant4x2Dc(work->chromaDc, work->chromaDc, qpCb, qpCr, &countCb, &countCr, intra ? 1 : 0);
    if (scanStart == 0 && scanEnd >= 15)
    {
        /* Nothing is dropped, so the kernels' findings are what a scan of the levels would give. */
        work->cbpLuma = cbp;
        work->chromaState = uint8_t((cbAc | crAc) != 0 ? 2 : ((countCb | countCr) & 0x1f) != 0 ? 1 : 0);
    }
    else
    {
        // The levels have to be dropped before they are scanned, because the kernels' findings may
        // count levels that lie outside the range.
        RestrictScan_(work, transform8x8, scanStart, scanEnd);
        work->cbpLuma = uint8_t(LumaBits_(work));
        work->chromaState = uint8_t(ChromaState_(work));
    }

    /* Zeroing is for inter macroblocks with coded luma; chroma of one without is kept. */
    const bool zeroingHere = zeroing && !intra && work->cbpLuma != 0;
    // The decision is taken once, before luma is thinned out. The chroma step further down
    // therefore still runs when this step clears the last luma quarter.
    if (zeroingHere)
    {
        uint32_t total = 0, marked = 0;
        for (uint32_t q = 0; q < 4; ++q)
        {
            const int16_t* block8 = work->lumaLevels + 64 * q;
            uint32_t cost = 0;
            if (transform8x8)
                cost = ZelH264EncoderCoefCost8x8_(block8, (work->cbpLuma >> q) & 1, 8);
            else
                for (uint32_t b = 0; b < 4; ++b)
                    cost += ZelH264EncoderCoefCost4x4_(block8 + (b / 2) * 32 + (b % 2) * 4, 8, 0);
            total += cost;
            if (cost <= 4)
                marked |= 1u << q;
        }
        // A total of 5 or less clears all luma; above that, just the quarters costing 4 or less
        // go. Costs 3, 3, 6 and 0 total 12 and keep quarter 2 alone, while 2, 1, 0 and 2 total 5
        // and keep nothing.
        const uint32_t zeroed = total > 5 ? marked : 15u;
        for (uint32_t q = 0; q < 4; ++q)
            if ((zeroed >> q) & 1)
                memset(work->lumaLevels + 64 * q, 0, 64 * sizeof(int16_t));
        // The bits must follow the cleared levels, since the inverse path trusts cbpLuma and does
        // not look at the levels of a quarter whose bit is off.
        work->cbpLuma = uint8_t(work->cbpLuma & ~zeroed);
    }
    if (zeroingHere && work->chromaState == 2)
    {
        for (uint32_t c = 0; c < 2; ++c)
        {
            uint32_t sum = 0;
            for (uint32_t k = 0; k < 4; ++k)
                sum += ZelH264EncoderCoefCost4x4_(work->chromaLevels + 64 * c + 16 * k, 4, 1);
            // Each component is judged on its own four blocks. Position 0 is not cleared, and the
            // DC levels in chromaDc are unaffected.
            if (sum < 4)
                for (uint32_t k = 0; k < 4; ++k)
                    memset(work->chromaLevels + 64 * c + 16 * k + 1, 0, 15 * sizeof(int16_t));
        }
        // Clearing AC can turn state 2 into 1 or 0, or leave it at 2 when the other component
        // keeps its levels, so the state is read again from the levels.
        work->chromaState = uint8_t(ChromaState_(work));
        if (qp <= 17 && work->chromaState == 1)
        {
            uint8_t state = 1;
            ZelZeroCoefChroma(work->chromaDc, &state);
            work->chromaState = state;
        }
    }
    // The coded block pattern, with luma in bits 0 to 3 and chroma above them: chroma state 2 with
    // luma quarters 0 and 2 gives 32 + 5 = 37.
    return 16u * work->chromaState + work->cbpLuma;
}

} // namespace

// Handles luma as well as chroma. On entry the level arrays must hold the residual and chromaDc
// its DC sums, as ZelH264EncoderInterResidual_ leaves them; all three are overwritten by levels.
// The residual is gone afterwards, so a second attempt at another QP needs it computed again.
uint32_t ZelH264EncoderTransQuantChroma_(ZelH264EncoderMbWork* work, uint32_t qp, uint32_t qpCb,
                                         uint32_t qpCr, ZelBool intra, ZelBool transform8x8, ZelBool zeroing,
                                         uint32_t temporalId, uint32_t scanStart, uint32_t scanEnd)
{
    (void)temporalId;
    uint8_t cbp = 0;
    if (transform8x8)
        ZelTransQuantLuma8x8(work->lumaLevels, qp, intra ? 1 : 0, &cbp);
    else
        ZelTransQuantLuma4x4(work->lumaLevels, qp, intra ? 1 : 0, &cbp);
    uint8_t cbAc = 0, crAc = 0;
    ZelTransQuantChroma4x4(work->chromaLevels, qpCb, qpCr, intra ? 1 : 0, &cbAc, &crAc);
    return TransQuantRest_(work, cbp, cbAc, crAc, qp, qpCb, qpCr, intra, transform8x8, zeroing, scanStart,
                           scanEnd);
}

// The first half of a two-step path: coefficients replace the residual in place, and
// ZelH264EncoderQuantizeMb_ then turns them into levels. Chroma DC is transformed from chromaDc,
// independently of position 0 of the chroma blocks. The transform size must be the same in both
// calls.
void ZelH264EncoderTransformMb_(ZelH264EncoderMbWork* work, ZelBool transform8x8)
{
    for (uint32_t q = 0; q < 4; ++q)
    {
        int16_t* block8 = work->lumaLevels + 64 * q;
        if (transform8x8)
            ZelTrans8x8(block8, 8, block8, 8);
        else
            for (uint32_t b = 0; b < 4; ++b)
                ZelTrans4x4(block8 + (b / 2) * 32 + (b % 2) * 4, 8, block8 + (b / 2) * 32 + (b % 2) * 4, 8);
    }
    for (uint32_t k = 0; k < 8; ++k)
        ZelTrans4x4(work->chromaLevels + 16 * k, 4, work->chromaLevels + 16 * k, 4);
    ZelTrans2x2Dc(work->chromaDc, work->chromaDc);
    ZelTrans2x2Dc(work->chromaDc + 4, work->chromaDc + 4);
}

// Works on what ZelH264EncoderTransformMb_ left, and sets cbpLuma and chromaState afresh from the
// kernels' counts. Unlike TransQuantRest_, it applies no scan range and no cost-based zeroing.
void ZelH264EncoderQuantizeMb_(ZelH264EncoderMbWork* work, uint32_t qp, uint32_t qpCb, uint32_t qpCr,
                               ZelBool intra, ZelBool transform8x8)
{
    const uint32_t in = intra ? 1 : 0;
    uint32_t count;
    work->cbpLuma = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        int16_t* block8 = work->lumaLevels + 64 * q;
        if (transform8x8)
        {
            ZelQuant8x8(block8, 8, block8, 8, qp, in, &count);
            // A count of 64 needs seven bits, hence 0x7f here against 0x1f for blocks of 16
            // coefficients.
            if (count & 0x7f)
                work->cbpLuma |= uint8_t(1u << q);
            continue;
        }
        for (uint32_t b = 0; b < 4; ++b)
        {
            int16_t* block = block8 + (b / 2) * 32 + (b % 2) * 4;
            ZelQuant4x4(block, 8, block, 8, qp, in, &count);
            if (count & 0x1f)
                work->cbpLuma |= uint8_t(1u << q);
        }
    }
    work->chromaState = 0;
    for (uint32_t k = 0; k < 8; ++k)
    {
        int16_t* block = work->chromaLevels + 16 * k;
        ZelQuant4x4(block, 4, block, 4, k < 4 ? qpCb : qpCr, in, &count);
        // The block still carries a DC coefficient that is coded elsewhere. Bit 7 of the count is
        // taken as one for a nonzero DC, so AC exists when the count differs from it: 0x81 is a
        // lone DC, 0x83 has two AC levels.
        if ((count & 0x1f) != ((count >> 7) & 1))
            work->chromaState = 2;
    }
    uint32_t countCb, countCr;
    ZelQuant2x2Dc(work->chromaDc, work->chromaDc, qpCb, in, &countCb);
    ZelQuant2x2Dc(work->chromaDc + 4, work->chromaDc + 4, qpCr, in, &countCr);
    // DC levels may raise the state from 0 to 1 but must not lower a 2 found in the AC blocks.
    if (work->chromaState != 2 && ((countCb | countCr) & 0x1f) != 0)
        work->chromaState = 1;
    if (qp <= 17 && work->chromaState == 1)
    {
        uint8_t state = 1;
        ZelZeroCoefChroma(work->chromaDc, &state);
        work->chromaState = state;
    }
}

// Leaves the luma residual in lumaLevels, the chroma residual in chromaLevels and the chroma DC
// sums in chromaDc, ready for the transform. With residualPrediction the base layer's residual is
// part of the difference; ZelH264EncoderReconInterEl_ must then be called with the same flag,
// because it adds that residual back.
void ZelH264EncoderInterResidual_(const uint8_t* srcLuma, const uint8_t* srcCb, const uint8_t* srcCr,
                                  int32_t lumaStride, int32_t chromaStride, ZelH264EncoderMbWork* work,
                                  ZelBool residualPrediction)
{
    if (residualPrediction)
    {
        ZelDiff16x16Uint8WithUint8Int16PitchDst8_(srcLuma, lumaStride, work->predLuma, work->baseResidualLuma,
                                                  work->lumaLevels);
        ZelDiff8x8Uint8WithUint8Int16PitchDst4_(srcCb, chromaStride, work->predCb, work->baseResidualCb,
                                                work->chromaLevels, work->chromaDc);
        ZelDiff8x8Uint8WithUint8Int16PitchDst4_(srcCr, chromaStride, work->predCr, work->baseResidualCr,
                                                work->chromaLevels + 64, work->chromaDc + 4);
        return;
    }
    ZelDiff16x16PitchDst8_(srcLuma, lumaStride, work->predLuma, work->lumaLevels);
    ZelDiff8x8PitchDst4_(srcCb, chromaStride, work->predCb, work->chromaLevels, work->chromaDc);
    ZelDiff8x8PitchDst4_(srcCr, chromaStride, work->predCr, work->chromaLevels + 64, work->chromaDc + 4);
}

void ZelH264EncoderDequantInvLuma4x4_(uint32_t cbpLuma, uint32_t qp, const int16_t* levels,
                                      int32_t levelStride, int16_t* coef, int32_t coefStride,
                                      int16_t* samples, int32_t sampleStride)
{
    // The planes are zeroed instead of left alone, so neither output keeps values from a
    // macroblock handled earlier.
    if ((cbpLuma & 15) == 0)
    {
        ZelMemZero16x16Int16_(coef, coefStride);
        ZelMemZero16x16Int16_(samples, sampleStride);
        return;
    }
    for (uint32_t k = 0; k < 16; ++k)
    {
        const int32_t x = int32_t(ZelH264EncoderBlockX(k)), y = int32_t(ZelH264EncoderBlockY(k));
        int16_t* c = coef + y * coefStride + x;
        int16_t* s = samples + y * sampleStride + x;
        if (((cbpLuma >> (k / 4)) & 1) == 0)
        {
            /* A whole 8x8 block without levels at once; k is its first 4x4 block. */
            ZelMemZero8x8Int16_(c, coefStride);
            ZelMemZero8x8Int16_(s, sampleStride);
            // Together with the loop's own increment this moves to the next quarter: from k = 4
            // the next block is 8.
            k += 3;
            continue;
        }
        const int16_t* l = levels + ZelH264EncoderLumaLevelOffset(k);
        /* Zero levels dequantise and transform to zeros, and a DC alone to a flat block. */
        if (Any4x4_(l, levelStride, true) == 0)
        {
            Fill4x4_(c, coefStride, 0);
            Fill4x4_(s, sampleStride, 0);
            continue;
        }
        ZelDequant4x4_(l, levelStride, c, coefStride, qp);
        // The levels are tested, not the coefficients, and the DC shortcut takes its value after
        // dequantisation from c[0].
        if (Any4x4_(l, levelStride, false) != 0)
            ZelInvTrans4x4_(c, coefStride, s, sampleStride);
        else
            InvTransDcOnly_(c[0], s, sampleStride);
    }
}

void ZelH264EncoderDequantInvLuma8x8_(uint32_t cbpLuma, uint32_t qp, const int16_t* levels,
                                      int32_t levelStride, int16_t* coef, int32_t coefStride,
                                      int16_t* samples, int32_t sampleStride)
{
    if ((cbpLuma & 15) == 0)
    {
        ZelMemZero16x16Int16_(coef, coefStride);
        ZelMemZero16x16Int16_(samples, sampleStride);
        return;
    }
    for (uint32_t q = 0; q < 4; ++q)
    {
        const int32_t x = int32_t(8 * (q % 2)), y = int32_t(8 * (q / 2));
        int16_t* c = coef + y * coefStride + x;
        int16_t* s = samples + y * sampleStride + x;
        // The quarter's bit decides alone, so levels present under a cleared bit would be ignored.
        if ((cbpLuma >> q) & 1)
        {
            ZelDequant8x8_(levels + 64 * q, levelStride, c, coefStride, qp);
            ZelInvTrans8x8_(c, coefStride, s, sampleStride);
        }
        else
        {
            ZelMemZero8x8Int16_(c, coefStride);
            ZelMemZero8x8Int16_(s, sampleStride);
        }
    }
}

// Adds the lower layer in the coefficient domain, before the inverse transform. No cbp is
// consulted, since the lower layer may contribute where this one codes nothing; levels of uncoded
// blocks must therefore really be zero, as the memset in TransQuantRest_ makes them.
void ZelH264EncoderDequantAddInvLuma4x4_(uint32_t qp, const int16_t* levels, int32_t levelStride,
                                         const int16_t* lower, int32_t lowerStride, int16_t* coef,
                                         int32_t coefStride, int16_t* samples, int32_t sampleStride)
{
    for (uint32_t k = 0; k < 16; ++k)
    {
        const int32_t x = int32_t(ZelH264EncoderBlockX(k)), y = int32_t(ZelH264EncoderBlockY(k));
        const uint32_t offset = ZelH264EncoderLumaLevelOffset(k);
        int16_t* c = coef + y * coefStride + x;
        ZelDequant4x4_(levels + offset, levelStride, c, coefStride, qp);
        ZelAdd4x4Int16_(c, coefStride, lower + y * lowerStride + x, lowerStride, c, coefStride);
        ZelInvTrans4x4_(c, coefStride, samples + y * sampleStride + x, sampleStride);
    }
}

void ZelH264EncoderDequantAddInvLuma8x8_(uint32_t qp, const int16_t* levels, int32_t levelStride,
                                         const int16_t* lower, int32_t lowerStride, int16_t* coef,
                                         int32_t coefStride, int16_t* samples, int32_t sampleStride)
{
    for (uint32_t q = 0; q < 4; ++q)
    {
        const int32_t x = int32_t(8 * (q % 2)), y = int32_t(8 * (q / 2));
        int16_t* c = coef + y * coefStride + x;
        ZelDequant8x8_(levels + 64 * q, levelStride, c, coefStride, qp);
        // The sum is written over this layer's own coefficients, so the transform below sees both
        // layers at once.
        ZelAdd8x8Int16_(c, coefStride, lower + y * lowerStride + x, lowerStride, c, coefStride);
        ZelInvTrans8x8_(c, coefStride, samples + y * sampleStride + x, sampleStride);
    }
}

void ZelH264EncoderDequantInvChroma_(uint32_t chromaState, uint32_t qpCb, uint32_t qpCr,
                                     const int16_t* cbLevels, const int16_t* crLevels, const int16_t* cbDc,
                                     const int16_t* crDc, int16_t* coefCb, int16_t* coefCr,
                                     int32_t coefStride, int16_t* samplesCb, int16_t* samplesCr,
                                     int32_t sampleStride)
{
    // With state 0 the DC arguments are not read, which is why callers may leave decodedDc unset
    // in that case.
    if (chromaState == 0)
    {
        ZelMemZero8x8Int16_(coefCb, coefStride);
        ZelMemZero8x8Int16_(coefCr, coefStride);
        ZelMemZero8x8Int16_(samplesCb, sampleStride);
        ZelMemZero8x8Int16_(samplesCr, sampleStride);
        return;
    }
    for (uint32_t c = 0; c < 2; ++c)
    {
        const int16_t* levels = c == 0 ? cbLevels : crLevels;
        const int16_t* dc = c == 0 ? cbDc : crDc;
        int16_t* coef = c == 0 ? coefCb : coefCr;
        int16_t* samples = c == 0 ? samplesCb : samplesCr;
        for (uint32_t k = 0; k < 4; ++k)
        {
            int16_t* block = coef + ChromaBlock_(k, coefStride);
            int16_t* out = samples + ChromaBlock_(k, sampleStride);
            const int16_t* l = levels + 16 * k;
            /* Without AC levels the block is its DC alone. */
            if (Any4x4_(l, 4, false) == 0)
            {
                InvTransDcOnly_(dc[k], out, sampleStride);
                Fill4x4_(block, coefStride, 0);
                block[0] = dc[k];
                continue;
            }
            ZelDequant4x4_(l, 4, block, coefStride, c == 0 ? qpCb : qpCr);
            // Replaces whatever the dequantiser produced at position 0 with the DC that already
            // went through the 2x2 transform; this must happen before the inverse transform.
            block[0] = dc[k];
            ZelInvTrans4x4_(block, coefStride, out, sampleStride);
        }
    }
}

// Codes one macroblock from its source and prediction and, on request, rebuilds it. The prediction
// is taken from the arguments, not from work. The returned pattern is the same with or without
// reconstruction.
uint32_t ZelH264EncoderReconInter_(const ZelH264EncoderPlanes* source, const ZelH264EncoderResidualSet* coef,
                                   const ZelH264EncoderResidualSet* samples, const ZelH264EncoderPlanes* rec,
                                   const uint8_t* predLuma, const uint8_t* predCb, const uint8_t* predCr,
                                   ZelH264EncoderMbWork* work, uint32_t qp, uint32_t qpCb, uint32_t qpCr,
                                   ZelBool intra, ZelBool transform8x8, ZelBool zeroing, ZelBool reconstruct,
                                   uint32_t temporalId, uint32_t scanStart, uint32_t scanEnd)
{
    (void)temporalId;
    /* The packed forms give the same levels and 16-bit DC sums as a difference per block; the luma
       difference goes straight into the transform. */
    uint8_t lumaCbp = 0;
    (transform8x8 ? ZelH264DiffTransQuantLuma8x8_ : ZelH264DiffTransQuantLuma4x4_)(
        source->luma, source->lumaStride, predLuma, work->lumaLevels, qp, intra ? 1 : 0, &lumaCbp);
    uint8_t cbAc = 0, crAc = 0;
    ZelH264DiffTransQuantChroma_(source->cb, source->cr, source->chromaStride, predCb, predCr,
                                 work->chromaLevels, work->chromaDc, qpCb, qpCr, intra ? 1 : 0, &cbAc, &crAc);
    const uint32_t cbp = TransQuantRest_(work, lumaCbp, cbAc, crAc, qp, qpCb, qpCr, intra, transform8x8,
                                         zeroing, scanStart, scanEnd);
    // Up to here coef, samples and rec have not been touched, so a caller that needs just the
    // levels can stop at this point.
    if (!reconstruct)
        return cbp;

    if (transform8x8)
        ZelH264EncoderDequantInvLuma8x8_(work->cbpLuma, qp, work->lumaLevels, 8, coef->luma, coef->lumaStride,
                                         samples->luma, samples->lumaStride);
    else
        ZelH264EncoderDequantInvLuma4x4_(work->cbpLuma, qp, work->lumaLevels, 8, coef->luma, coef->lumaStride,
                                         samples->luma, samples->lumaStride);
    // Without luma levels the residual is zero, so copying the prediction gives the same picture
    // as adding it.
    if (work->cbpLuma != 0)
        ZelAdd16x16_(predLuma, 16, samples->luma, samples->lumaStride, rec->luma, rec->lumaStride);
    else
        ZelCopy16x16_(predLuma, 16, rec->luma, rec->lumaStride);

    if (work->chromaState != 0)
        DecodeChromaDc_(work, qpCb, qpCr);
    ZelH264EncoderDequantInvChroma_(work->chromaState, qpCb, qpCr, work->chromaLevels,
                                    work->chromaLevels + 64, work->decodedDc, work->decodedDc + 4, coef->cb,
                                    coef->cr, coef->chromaStride, samples->cb, samples->cr,
                                    samples->chromaStride);
    if (work->chromaState != 0)
    {
        ZelAdd8x8_(predCb, 8, samples->cb, samples->chromaStride, rec->cb, rec->chromaStride);
        ZelAdd8x8_(predCr, 8, samples->cr, samples->chromaStride, rec->cr, rec->chromaStride);
        // Position 0 of each block held the DC after the 2x2 transform. It is replaced by the
        // scaled value before that transform, because ZelH264EncoderReconInterEl_ adds a lower
        // layer's DC to its own at that stage. This comes after the samples were added to the
        // prediction.
        for (uint32_t k = 0; k < 4; ++k)
        {
            coef->cb[ChromaBlock_(k, coef->chromaStride)] = ScaledDc_(work->chromaDc[k], qpCb);
            coef->cr[ChromaBlock_(k, coef->chromaStride)] = ScaledDc_(work->chromaDc[4 + k], qpCr);
        }
    }
    else
    {
        ZelCopy8x8_(predCb, 8, rec->cb, rec->chromaStride);
        ZelCopy8x8_(predCr, 8, rec->cr, rec->chromaStride);
    }
    return cbp;
}

// Rebuilds a macroblock from levels already in work, with two independent contributions from
// below: lowerCoefficients adds coefficients before the inverse transform, residualPrediction adds
// samples after it. The lower set is dereferenced only when lowerCoefficients is set.
void ZelH264EncoderReconInterEl_(const ZelH264EncoderResidualSet* lower,
                                 const ZelH264EncoderResidualSet* coef,
                                 const ZelH264EncoderResidualSet* samples, const ZelH264EncoderPlanes* rec,
                                 ZelH264EncoderMbWork* work, uint32_t qp, uint32_t qpCb, uint32_t qpCr,
                                 ZelBool transform8x8, ZelBool residualPrediction, ZelBool lowerCoefficients)
{
    if (!lowerCoefficients)
    {
        if (transform8x8)
            ZelH264EncoderDequantInvLuma8x8_(work->cbpLuma, qp, work->lumaLevels, 8, coef->luma,
                                             coef->lumaStride, samples->luma, samples->lumaStride);
        else
            ZelH264EncoderDequantInvLuma4x4_(work->cbpLuma, qp, work->lumaLevels, 8, coef->luma,
                                             coef->lumaStride, samples->luma, samples->lumaStride);
    }
    else if (transform8x8)
        ZelH264EncoderDequantAddInvLuma8x8_(qp, work->lumaLevels, 8, lower->luma, lower->lumaStride,
                                            coef->luma, coef->lumaStride, samples->luma, samples->lumaStride);
    else
        ZelH264EncoderDequantAddInvLuma4x4_(qp, work->lumaLevels, 8, lower->luma, lower->lumaStride,
                                            coef->luma, coef->lumaStride, samples->luma, samples->lumaStride);

    /* Scaled DC levels, with the lower layer's added, then the 2x2 transform. */
    int16_t scaled[8];
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
        {
            scaled[4 * c + k] = ScaledDc_(work->chromaDc[4 * c + k], c == 0 ? qpCb : qpCr);
            if (lowerCoefficients)
                scaled[4 * c + k] =
                    int16_t(scaled[4 * c + k] +
                            (c == 0 ? lower->cb : lower->cr)[ChromaBlock_(k, lower->chromaStride)]);
        }
    for (uint32_t c = 0; c < 2; ++c)
    {
        const int16_t* s = scaled + 4 * c;
        int16_t* d = work->decodedDc + 4 * c;
        // The 2x2 transform of the DCs with its halving. Scaled values 40, 8, 0 and 0 give 24, 16,
        // 24 and 16. The addition of the lower layer had to come first, as the shift makes the
        // result of two separate transforms differ from that of their sum.
        d[0] = int16_t((s[0] + s[1] + s[2] + s[3]) >> 1);
        d[1] = int16_t((s[0] - s[1] + s[2] - s[3]) >> 1);
        d[2] = int16_t((s[0] + s[1] - s[2] - s[3]) >> 1);
        d[3] = int16_t((s[0] - s[1] - s[2] + s[3]) >> 1);
    }
    const bool separate = coef->cb != samples->cb;
    if (!lowerCoefficients)
    {
        ZelH264EncoderDequantInvChroma_(work->chromaState, qpCb, qpCr, work->chromaLevels,
                                        work->chromaLevels + 64, work->decodedDc, work->decodedDc + 4,
                                        coef->cb, coef->cr, coef->chromaStride, samples->cb, samples->cr,
                                        samples->chromaStride);
        if (work->chromaState != 0 && separate)
            for (uint32_t k = 0; k < 4; ++k)
            {
                coef->cb[ChromaBlock_(k, coef->chromaStride)] = scaled[k];
                coef->cr[ChromaBlock_(k, coef->chromaStride)] = scaled[4 + k];
            }
    }
    else
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < 4; ++k)
            {
                int16_t* block = (c == 0 ? coef->cb : coef->cr) + ChromaBlock_(k, coef->chromaStride);
                const int16_t* low = (c == 0 ? lower->cb : lower->cr) + ChromaBlock_(k, lower->chromaStride);
                ZelDequant4x4_(work->chromaLevels + 64 * c + 16 * k, 4, block, coef->chromaStride,
                               c == 0 ? qpCb : qpCr);
                ZelAdd4x4Int16_(block, coef->chromaStride, low, lower->chromaStride, block,
                                coef->chromaStride);
                block[0] = work->decodedDc[4 * c + k];
                ZelInvTrans4x4_(block, coef->chromaStride,
                                (c == 0 ? samples->cb : samples->cr) + ChromaBlock_(k, samples->chromaStride),
                                samples->chromaStride);
                // The scaled DC is put back for the same use as in ZelH264EncoderReconInter_. When
                // coefficients and samples share a buffer, position 0 now holds a residual sample
                // that the final addition still needs, so it is left alone.
                if (separate)
                    block[0] = scaled[4 * c + k];
            }

    if (residualPrediction)
    {
        // The choice depends on codecVersion: 4 and above add the base residual with the clipping
        // kernels, lower values with the plain ones.
        const bool clip = work->codecVersion > 3;
        (clip ? ZelAdd16x16Int16Clip_ : ZelAdd16x16Int16_)(samples->luma, samples->lumaStride,
                                                           work->baseResidualLuma, 16, samples->luma,
                                                           samples->lumaStride);
        (clip ? ZelAdd8x8Int16Clip_ : ZelAdd8x8Int16_)(
            samples->cb, samples->chromaStride, work->baseResidualCb, 8, samples->cb, samples->chromaStride);
        (clip ? ZelAdd8x8Int16Clip_ : ZelAdd8x8Int16_)(
            samples->cr, samples->chromaStride, work->baseResidualCr, 8, samples->cr, samples->chromaStride);
    }
    /* A plane without levels of its own or added residual has zero samples: its prediction is its
       reconstruction. */
    const bool ownOnly = !lowerCoefficients && !residualPrediction;
    // A zero cbpLuma proves nothing once a lower layer has contributed, so the shortcut is limited
    // to macroblocks with neither addition.
    if (ownOnly && (work->cbpLuma & 15) == 0)
        ZelCopy16x16_(work->predLuma, 16, rec->luma, rec->lumaStride);
    else
        ZelAdd16x16_(work->predLuma, 16, samples->luma, samples->lumaStride, rec->luma, rec->lumaStride);
    if (ownOnly && work->chromaState == 0)
    {
        ZelCopy8x8_(work->predCb, 8, rec->cb, rec->chromaStride);
        ZelCopy8x8_(work->predCr, 8, rec->cr, rec->chromaStride);
        return;
    }
    ZelAdd8x8_(work->predCb, 8, samples->cb, samples->chromaStride, rec->cb, rec->chromaStride);
    ZelAdd8x8_(work->predCr, 8, samples->cr, samples->chromaStride, rec->cr, rec->chromaStride);
}

// Codes and rebuilds one 4x4 block in place in the picture, since later blocks predict from its
// samples; blocks must therefore be handled in coding order. Bits of cbpLuma are only ever added
// here, so it has to be cleared before the first block. Block 6 belongs to quarter 1 and sets bit
// 1.
uint32_t ZelH264EncoderReconIntra4x4Block_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                           uint8_t* rec, int32_t recStride, uint32_t k, uint32_t qp,
                                           ZelH264EncoderMbWork* work)
{
    const uint32_t count = ZelH264ReconIntra4x4_(src, srcStride, pred, rec, recStride,
                                                 work->lumaLevels + ZelH264EncoderLumaLevelOffset(k), 8, qp);
    if ((count & 0x1f) != 0)
        work->cbpLuma |= uint8_t(1u << (k / 4));
    return count;
}

uint32_t ZelH264EncoderReconIntra8x8Block_(const uint8_t* src, int32_t srcStride, const uint8_t* pred,
                                           uint8_t* rec, int32_t recStride, uint32_t k, uint32_t qp,
                                           ZelH264EncoderMbWork* work)
{
    int16_t* levels = work->lumaLevels + 64 * k;
    ZelDiff8x8_(src, srcStride, pred, 8, levels, 8);
    ZelTrans8x8(levels, 8, levels, 8);
    uint32_t count;
    ZelQuant8x8(levels, 8, levels, 8, qp, 1, &count);
    // With no level left the prediction is the result, and the quarter's bit is not set. The
    // levels stay in work as zeros.
    if ((count & 0x7f) == 0)
    {
        ZelCopy8x8_(pred, 8, rec, recStride);
        return count;
    }
    work->cbpLuma |= uint8_t(1u << k);
    alignas(16) int16_t residual[64];
    ZelDequantInvTrans8x8_(levels, 8, residual, 8, qp);
    ZelAdd8x8_(pred, 8, residual, 8, rec, recStride);
    return count;
}

uint32_t ZelH264EncoderReconIntra16x16_(const uint8_t* src, int32_t srcStride, uint8_t* rec,
                                        int32_t recStride, uint32_t qp, ZelH264EncoderMbWork* work)
{
    // The prediction must already be in work->predLuma. The residual goes into lumaLevels, where
    // the DC sums are read before the kernel below overwrites it.
    ZelDiff16x16PitchDst8_(src, srcStride, work->predLuma, work->lumaLevels);
    /* A block's transformed DC is its residual's sum, taken here because the whole-macroblock kernel
       quantises it in place; its quantised DC is then discarded. */
    alignas(16) int16_t dc[16];
    for (uint32_t k = 0; k < 16; k += 2)
    {
        /* Blocks k and k + 1 side by side: four rows of eight summed column-wise, then each half. */
        const int16_t* rows = work->lumaLevels + ZelH264EncoderLumaLevelOffset(k);
        int32_t columns[8];
        for (uint32_t j = 0; j < 8; ++j)
            columns[j] = rows[j] + rows[8 + j] + rows[16 + j] + rows[24 + j];
        // The DCs are arranged as a 4x4 block in raster order, not coding order: block 6 lies at x
        // = 8, y = 4 and goes to index 4 + 2 = 6.
        const uint32_t at = ZelH264EncoderBlockY(k) + ZelH264EncoderBlockX(k) / 4;
        dc[at] = int16_t(columns[0] + columns[1] + columns[2] + columns[3]);
        dc[at + 1] = int16_t(columns[4] + columns[5] + columns[6] + columns[7]);
    }
    uint8_t cbp;
    ZelTransQuantLuma4x4(work->lumaLevels, qp, 1, &cbp);
    uint32_t count;
    ZelTransQuant4x4Dc(dc, 4, work->lumaDc, 4, qp, &count);
    uint32_t acBlocks = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        /* Tested before the DC is cleared: a load spanning that narrow store would wait for it. */
        int16_t* block = work->lumaLevels + ZelH264EncoderLumaLevelOffset(k);
        if (Any4x4_(block, 8, false) != 0)
            acBlocks |= 1u << k;
        // The DC is coded through lumaDc, so it must not also appear among the block's own levels.
        block[0] = 0;
    }
    // A 16x16 intra macroblock can signal luma AC just as all or nothing, so a single block with
    // AC sets all four bits. DC levels alone leave 0, yet they still take part in the
    // reconstruction below.
    work->cbpLuma = acBlocks != 0 ? 15 : 0;
    alignas(16) int16_t decoded[16], samples[256];
    ZelInvTransDequant4x4Dc_(work->lumaDc, 4, decoded, 4, qp);
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint32_t x = ZelH264EncoderBlockX(k), y = ZelH264EncoderBlockY(k);
        /* Without AC levels a block is its decoded DC alone. */
        if (((acBlocks >> k) & 1) == 0)
        {
            InvTransDcOnly_(decoded[y + x / 4], samples + 16 * y + x, 16);
            continue;
        }
        // The DC handed over is already dequantised and transformed, so this kernel scales the AC
        // levels alone.
        ZelDequantInvTrans4x4NoDcDequant_(work->lumaLevels + ZelH264EncoderLumaLevelOffset(k), 8,
                                          samples + 16 * y + x, 16, qp, decoded[y + x / 4]);
    }
    ZelAdd16x16_(work->predLuma, 16, samples, 16, rec, recStride);
    return work->cbpLuma;
}

// Expects the predictions in work->predCb and work->predCr, codes both components against them and
// returns the chroma state 0, 1 or 2. There is no zeroing of cheap levels and no scan range here,
// and coefficients live in local buffers, so none are kept for another layer.
uint32_t ZelH264EncoderReconChroma_(const uint8_t* srcCb, const uint8_t* srcCr, int32_t srcStride,
                                    uint8_t* recCb, uint8_t* recCr, int32_t recStride, uint32_t qpCb,
                                    uint32_t qpCr, ZelBool intra, ZelH264EncoderMbWork* work)
{
    ZelDiff8x8PitchDst4_(srcCb, srcStride, work->predCb, work->chromaLevels, work->chromaDc);
    ZelDiff8x8PitchDst4_(srcCr, srcStride, work->predCr, work->chromaLevels + 64, work->chromaDc + 4);
    uint8_t cbAc = 0, crAc = 0;
    ZelTransQuantChroma4x4(work->chromaLevels, qpCb, qpCr, intra ? 1 : 0, &cbAc, &crAc);
    uint32_t countCb, countCr;
    ZelTransQuant4x2Dc(work->chromaDc, work->chromaDc, qpCb, qpCr, &countCb, &countCr, intra ? 1 : 0);
    // Read from the levels themselves, so a DC left at position 0 of a block does not pass for AC.
    work->chromaState = uint8_t(ChromaState_(work));
    if (work->chromaState == 0)
    {
        ZelCopy8x8_(work->predCb, 8, recCb, recStride);
        ZelCopy8x8_(work->predCr, 8, recCr, recStride);
        return 0;
    }
    DecodeChromaDc_(work, qpCb, qpCr);
    alignas(16) int16_t coef[2][64], samples[2][64];
    ZelH264EncoderDequantInvChroma_(work->chromaState, qpCb, qpCr, work->chromaLevels,
                                    work->chromaLevels + 64, work->decodedDc, work->decodedDc + 4, coef[0],
                                    coef[1], 8, samples[0], samples[1], 8);
    ZelAdd8x8_(work->predCb, 8, samples[0], 8, recCb, recStride);
    ZelAdd8x8_(work->predCr, 8, samples[1], 8, recCr, recStride);
    return work->chromaState;
}

// Distortion is the summed squared error of luma; rate is a cheap estimate from the levels instead
// of a real entropy coding pass. The levels and cbpLuma in work must belong to the reconstruction
// given as rec.
uint32_t ZelH264EncoderRdCost_(const ZelH264EncoderMbWork* work, ZelBool transform8x8, uint32_t qp,
                               const uint8_t* src, int32_t srcStride, const uint8_t* rec, int32_t recStride)
{
    (void)qp;
    uint64_t distortion = 0;
    const uint32_t n = transform8x8 ? 8 : 4;
    for (uint32_t y = 0; y < 16; y += n)
        for (uint32_t x = 0; x < 16; x += n)
        {
            const uint8_t* s = src + int32_t(y) * srcStride + int32_t(x);
            const uint8_t* r = rec + int32_t(y) * recStride + int32_t(x);
            distortion += transform8x8 ? ZelSsd8x8_(s, srcStride, r, recStride)
                                       : ZelSsd4x4_(s, srcStride, r, recStride);
        }
    // With nothing coded the rate term is dropped, so the result is the distortion alone.
    if ((work->cbpLuma & 15) == 0)
        return uint32_t(distortion);
    uint32_t nonZero = 0, trailingZeros = 0, sum = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const int16_t* block = work->lumaLevels + 64 * q;
        bool seen = false;
        for (int32_t i = 63; i >= 0; --i)
        {
            const int32_t v = block[ZelH264Zigzag8x8[i]];
            if (v == 0)
            {
                // Scanning from the end, zeros count as trailing until the first level is met; a
                // quarter without levels contributes 64. The 8x8 scan order is used for both
                // transforms.
                trailingZeros += seen ? 0 : 1;
                continue;
            }
            seen = true;
            ++nonZero;
            sum += uint32_t(v < 0 ? -v : v);
        }
    }
    // Zeros ahead of a quarter's last level cost an eighth each, and a level costs 4 plus its
    // magnitude. If the macroblock holds just 3, 0, -1 in one quarter, trailing zeros are 61 + 192
    // = 253, the first term is 1 >> 3 = 0, and the rate is 8 + 4 = 12; lambda 10 adds 120 to the
    // distortion.
    const uint32_t rate = ((256 - trailingZeros - nonZero) >> 3) + 4 * nonZero + sum;
    return uint32_t(distortion + uint64_t(work->lambda) * rate);
}
