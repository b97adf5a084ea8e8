/*
 * Predicts square blocks from the row above and the column to the left, and scores ten 4x4
 * predictions against a source block. A null edge pointer selects fixed substitute values, and the
 * left column is read at a caller-given step, so it may be packed or lie in a picture. D45, D63
 * and D207 filter one edge into sequences and copy each row as a sliding window, while D135, D117
 * and D153 compute the border samples and copy the rest from rows already written. The 4x4 search
 * runs these predictors at stride 4 and sums differences after each one. The only data kept
 * between calls is a constant table.
 */
#include "codecs/VP9/ZelVp9IntraKernels.h"

#include <string.h>

namespace
{

// Takes 32-bit operands so the sum cannot wrap at 8 bits; halves round up, so 1 and 2 give 2.
inline uint8_t Avg2_(int32_t a, int32_t b)
{
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// Weights the middle sample double and rounds to nearest: 10, 20, 40 gives (10 + 40 + 40 + 2) >> 2
// = 23. The weights total 4, so the result stays within a byte without clamping.
inline uint8_t Avg3_(int32_t a, int32_t b, int32_t c)
{
    return static_cast<uint8_t>((a + 2 * b + c + 2) >> 2);
}

void Fill_(uint8_t* destination, int32_t stride, uint32_t n, uint8_t value)
{
    for (uint32_t r = 0; r < n; ++r)
        memset(destination + static_cast<ptrdiff_t>(r) * stride, value, n);
}

/* The edges with their missing-edge values: a[0] is the corner, a[1 + i] = A(i); l[r] = L(r). Only
   the first aboveCount and leftCount samples of present edges are read, and the corner only when both
   edges are present. */
struct Edges_
{
    // The array sizes limit n to 32: a corner plus 32 above samples, and 32 left samples.
    uint8_t a[33];
    uint8_t l[32];
    Edges_(uint32_t aboveCount, uint32_t leftCount, const uint8_t* above, const uint8_t* left, int32_t step)
    {
        // Both arrays are filled with the substitutes first, so a missing edge needs no further
        // work; with above missing the corner therefore stays 127, even if left is present.
        memset(a, 127, sizeof(a));
        memset(l, 129, sizeof(l));
        if (above != NULL)
        {
            memcpy(a + 1, above, aboveCount);
            // above[-1] is touched only when both edges exist; with left missing the corner takes
            // the left substitute instead.
            a[0] = left != NULL ? above[-1] : 129;
        }
        if (left != NULL)
            for (uint32_t r = 0; r < leftCount; ++r)
                l[r] = left[static_cast<ptrdiff_t>(r) * step];
    }
    int32_t A(int32_t i) const { return a[1 + i]; } /* A(-1) is the corner */
    // Index -1 gives the corner here as well, so a filter running up the left column can cross
    // into the corner without a special case.
    int32_t L(int32_t r) const { return r < 0 ? a[0] : l[r]; }
};

inline uint8_t* Row_(uint8_t* destination, int32_t stride, uint32_t r)
{
    // Widening r before the multiplication keeps the product signed: unsigned 32-bit arithmetic
    // would turn a negative stride into a huge forward offset.
    return destination + static_cast<ptrdiff_t>(r) * stride;
}

// Rounds up, so it is exact only for powers of two: 8 gives 3, but 6 also gives 3.
uint32_t Log2_(uint32_t n)
{
    uint32_t k = 0;
    while ((1u << k) < n)
        ++k;
    return k;
}

/* Every row of the block a window of one sequence: row r starts at first - r * shift. */
void Windows_(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* sequence, int32_t first,
              int32_t shift)
{
    for (uint32_t r = 0; r < n; ++r)
        memcpy(Row_(destination, stride, r), sequence + first - static_cast<int32_t>(r) * shift, n);
}

} // namespace

// Averages whichever edges are present. With n = 4, above all 10 and left all 20, the sum is 120
// over 8 samples, and (120 + 4) >> 3 = 15. The shift equals a division only while n is a power of
// two.
void ZelVp9IntraGetPredDC(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above,
                          const uint8_t* left, int32_t step)
{
    uint32_t sum = 0, count = 0;
    if (above != NULL)
    {
        for (uint32_t i = 0; i < n; ++i)
            sum += above[i];
        count += n;
    }
    if (left != NULL)
    {
        for (uint32_t r = 0; r < n; ++r)
            sum += left[static_cast<ptrdiff_t>(r) * step];
        count += n;
    }
    // The zero count is handled apart because no sample exists to average; the result is then
    // mid-grey 128.
    const uint8_t value = count == 0 ? 128 : static_cast<uint8_t>((sum + count / 2) >> Log2_(count));
    memset(destination, value, n);
    for (uint32_t r = 1; r < n; ++r)
        memcpy(Row_(destination, stride, r), destination, n);
}

void ZelVp9IntraGetPredV(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above)
{
    if (above == NULL)
        return Fill_(destination, stride, n, 127);
    for (uint32_t r = 0; r < n; ++r)
        memcpy(Row_(destination, stride, r), above, n);
}

void ZelVp9IntraGetPredH(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* left, int32_t step)
{
    if (left == NULL)
        return Fill_(destination, stride, n, 129);
    for (uint32_t r = 0; r < n; ++r)
        memset(Row_(destination, stride, r), left[static_cast<ptrdiff_t>(r) * step], n);
}

// Adds the left sample's difference from the corner to each above sample. The fallbacks match the
// substitute values: with left missing, 129 - 129 leaves the above row, and with above missing,
// 127 - 127 leaves the left column.
void ZelVp9IntraGetPredTM(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above,
                          const uint8_t* left, int32_t step)
{
    // This test must come first: with both edges missing the next one would lead to V and fill
    // 127, whereas 129 - 127 + 127 gives 129.
    if (left == NULL && above == NULL)
        return Fill_(destination, stride, n, 129);
    if (left == NULL)
        return ZelVp9IntraGetPredV(destination, stride, n, above);
    if (above == NULL)
        return ZelVp9IntraGetPredH(destination, stride, n, left, step);
    const int32_t z = above[-1];
    for (uint32_t r = 0; r < n; ++r)
    {
        const int32_t base = left[static_cast<ptrdiff_t>(r) * step] - z;
        uint8_t* row = Row_(destination, stride, r);
        for (uint32_t c = 0; c < n; ++c)
        {
            // The value can run from -255 to 510, hence the clamp: left 250, corner 100 and above
            // 200 give 350, stored as 255.
            const int32_t v = base + above[c];
            row[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void ZelVp9IntraGetPredD45(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above)
{
    if (above == NULL)
        return Fill_(destination, stride, n, 127);
    /* Row 0 followed by A(n - 1) for the samples that later rows shift in. */
    uint8_t sequence[64];
    const int32_t last = static_cast<int32_t>(n) - 1;
    // Reads past the edge repeat its last sample, so no more than n above samples are needed.
    auto e = [&](int32_t i) { return static_cast<int32_t>(above[i < last ? i : last]); };
    // Fills 2n - 1 values, just enough for the last row, which starts at n - 1. With above 10, 20,
    // 30, 40 the sequence is 20, 30, 38, 40, 40, 40, 40, so row 0 is 20, 30, 38, 40 and row 1 is
    // 30, 38, 40, 40.
    for (int32_t i = 0; i < 2 * last + 1; ++i)
        sequence[i] = Avg3_(e(i), e(i + 1), e(i + 2));
    Windows_(destination, stride, n, sequence, 0, -1);
}

void ZelVp9IntraGetPredD45_4x4_AR(uint8_t* destination, int32_t stride, const uint8_t* above)
{
    uint8_t sequence[7];
    for (int32_t i = 0; i < 6; ++i)
        sequence[i] = Avg3_(above[i], above[i + 1], above[i + 2]);
    // A seventh filtered value would need above[8], beyond the eight samples, so the bottom-right
    // sample is above[7] unfiltered.
    sequence[6] = above[7];
    Windows_(destination, stride, 4, sequence, 0, -1);
}

namespace
{

/* D63 over e(0 ..): the AVG2 row pairs with the AVG3 row, each pair one sample left of the pair above. */
template <typename E>
void D63_(uint8_t* destination, int32_t stride, uint32_t n, E e)
{
    // 48 is n + n / 2 at n = 32. The last row starts at n / 2 - 1 and ends at n + n / 2 - 2,
    // inside the filled part.
    uint8_t even[48], odd[48];
    for (uint32_t i = 0; i < n + n / 2; ++i)
    {
        even[i] = Avg2_(e(i), e(i + 1));
        odd[i] = Avg3_(e(i), e(i + 1), e(i + 2));
    }
    for (uint32_t r = 0; r < n; ++r)
        memcpy(Row_(destination, stride, r), (r & 1 ? odd : even) + r / 2, n);
}

} // namespace

void ZelVp9IntraGetPredD63(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above)
{
    if (above == NULL)
        return Fill_(destination, stride, n, 127);
    const uint32_t last = n - 1;
    D63_(destination, stride, n,
         [&](uint32_t i) { return static_cast<int32_t>(above[i < last ? i : last]); });
}

void ZelVp9IntraGetPredD63_4x4_AR(uint8_t* destination, int32_t stride, const uint8_t* above)
{
    /* Rows 2 and 3 end at A(6): the window never reaches A(7). */
    uint8_t even[5], odd[5];
    for (int32_t i = 0; i < 5; ++i)
    {
        even[i] = Avg2_(above[i], above[i + 1]);
        odd[i] = Avg3_(above[i], above[i + 1], above[i + 2]);
    }
    memcpy(destination, even, 4);
    memcpy(Row_(destination, stride, 1), odd, 4);
    memcpy(Row_(destination, stride, 2), even + 1, 4);
    memcpy(Row_(destination, stride, 3), odd + 1, 4);
}

void ZelVp9IntraGetPredD135(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above,
                            const uint8_t* left, int32_t step)
{
    const Edges_ e(n, n, above, left, step);
    uint8_t* row0 = destination;
    row0[0] = Avg3_(e.L(0), e.A(-1), e.A(0));
    // At c = 1 the unsigned c - 2 wraps and converts to -1, which selects the corner.
    for (uint32_t c = 1; c < n; ++c)
        row0[c] = Avg3_(e.A(c - 2), e.A(c - 1), e.A(c));
    for (uint32_t r = 1; r < n; ++r)
    {
        uint8_t* row = Row_(destination, stride, r);
        /* Signed before subtracting: L(-1), the corner, was reached only by an unsigned wrap. */
        const int32_t y = static_cast<int32_t>(r);
        row[0] = Avg3_(e.L(y - 2), e.L(y - 1), e.L(y));
        // Each row is the row above moved right by one, so rows must be written top down; only
        // column 0 brings in a new left sample.
        memcpy(row + 1, row - stride, n - 1);
    }
}

void ZelVp9IntraGetPredD117(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above,
                            const uint8_t* left, int32_t step)
{
    // The lowest row filters up to L(n - 2), so n - 1 left samples are enough.
    const Edges_ e(n, n - 1, above, left, step);
    uint8_t* row0 = destination;
    uint8_t* row1 = Row_(destination, stride, 1);
    for (uint32_t c = 0; c < n; ++c)
        row0[c] = Avg2_(e.A(c - 1), e.A(c));
    row1[0] = Avg3_(e.L(0), e.A(-1), e.A(0));
    for (uint32_t c = 1; c < n; ++c)
        row1[c] = Avg3_(e.A(c - 2), e.A(c - 1), e.A(c));
    for (uint32_t r = 2; r < n; ++r)
    {
        uint8_t* row = Row_(destination, stride, r);
        // At r = 2 the first index wraps to -1, so the filter takes the corner, L(0) and L(1).
        row[0] = Avg3_(e.L(r - 3), e.L(r - 2), e.L(r - 1));
        // The source is two rows up because averaged and filtered rows alternate; rows 0 and 1
        // must both be complete before this loop.
        memcpy(row + 1, row - 2 * static_cast<ptrdiff_t>(stride), n - 1);
    }
}

void ZelVp9IntraGetPredD153(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* above,
                            const uint8_t* left, int32_t step)
{
    // Row 0 ends with a filter over A(n - 2), so the last above sample is never read.
    const Edges_ e(n - 1, n, above, left, step);
    uint8_t* row0 = destination;
    row0[0] = Avg2_(e.A(-1), e.L(0));
    row0[1] = Avg3_(e.L(0), e.A(-1), e.A(0));
    for (uint32_t c = 2; c < n; ++c)
        row0[c] = Avg3_(e.A(c - 3), e.A(c - 2), e.A(c - 1));
    for (uint32_t r = 1; r < n; ++r)
    {
        uint8_t* row = Row_(destination, stride, r);
        row[0] = Avg2_(e.L(r - 1), e.L(r));
        row[1] = Avg3_(e.L(r - 2), e.L(r - 1), e.L(r));
        // Two new samples enter at the left of each row and the row above moves right by two.
        memcpy(row + 2, row - stride, n - 2);
    }
}

void ZelVp9IntraGetPredD207(uint8_t* destination, int32_t stride, uint32_t n, const uint8_t* left,
                            int32_t step)
{
    if (left == NULL)
        return Fill_(destination, stride, n, 129);
    const uint32_t last = n - 1;
    auto f = [&](uint32_t i)
    { return static_cast<int32_t>(left[static_cast<ptrdiff_t>(i < last ? i : last) * step]); };
    /* Row r is the sequence of AVG2 and AVG3 values from 2r on. */
    uint8_t sequence[128];
    // Left 10, 20, 30, 40 gives 15, 20, 25, 30, 35, 38, 40, 40 and so on: row 0 is 15, 20, 25, 30
    // and row 1, two further, is 25, 30, 35, 38. Past the end the last left sample repeats.
    for (uint32_t i = 0; i < n + n / 2 + 1; ++i)
    {
        sequence[2 * i] = Avg2_(f(i), f(i + 1));
        sequence[2 * i + 1] = Avg3_(f(i), f(i + 1), f(i + 2));
    }
    Windows_(destination, stride, n, sequence, 0, -2);
}

namespace
{

/* The ten 4x4 predictions without either edge. */
struct NoEdgeBlocks_
{
    uint8_t block[10][16];
    constexpr NoEdgeBlocks_() : block()
    {
        // Indexed by mode number; the three zeros are placeholders for modes whose blocks are not
        // flat, and the pattern loop overwrites them.
        const uint8_t fill[10] = {128, 127, 129, 127, 0, 0, 0, 129, 127, 129};
        const char* const patterns[3] = {"aaaabaaacaaacbaa", "baaacbaaccbacccb", "bbaaccbbcccccccc"};
        const int modes[3] = {ZEL_VP9_INTRA_D117, ZEL_VP9_INTRA_D135, ZEL_VP9_INTRA_D153};
        for (int m = 0; m < 10; ++m)
            for (int i = 0; i < 16; ++i)
                block[m][i] = fill[m];
        // Letters a, b and c stand for 127, 128 and 129. D135 starts with b because left 129,
        // corner 127 and above 127 filter to 128.
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < 16; ++i)
                block[modes[p]][i] = static_cast<uint8_t>(127 + (patterns[p][i] - 'a'));
    }
};
constexpr NoEdgeBlocks_ kNoEdge_;

/* The ten predictions and sums; with Keep the predictions stay in out, else one scratch block serves. */
template <bool Keep>
void MultiPred_(uint8_t* out, uint32_t* sads, const uint8_t* source, int32_t sourceStride,
                const uint8_t* above, uint8_t aboveRight, const uint8_t* left, int32_t step)
{
    uint8_t scratch[16];
    // Without Keep every mode shares scratch, so each sum must be taken before the next prediction
    // overwrites it.
    auto block = [&](int mode) { return Keep ? out + 16 * mode : scratch; };
    auto sum = [&](int mode, const uint8_t* prediction)
    { sads[mode] = ZelSad4x4_(source, sourceStride, prediction, 4); };
    // The V block without edges is flat 127, so this one sum serves V, D45 and D63 whenever above
    // is missing.
    const uint32_t sad127 = ZelSad4x4_(source, sourceStride, kNoEdge_.block[ZEL_VP9_INTRA_V], 4);
    if (above == NULL && left == NULL)
    {
        for (int m = 0; m < 10; ++m)
        {
            sum(m, kNoEdge_.block[m]);
            if (Keep)
                memcpy(block(m), kNoEdge_.block[m], 16);
        }
        return;
    }
    ZelVp9IntraGetPredDC(block(ZEL_VP9_INTRA_DC), 4, 4, above, left, step);
    sum(ZEL_VP9_INTRA_DC, block(ZEL_VP9_INTRA_DC));
    ZelVp9IntraGetPredH(block(ZEL_VP9_INTRA_H), 4, 4, left, step);
    sum(ZEL_VP9_INTRA_H, block(ZEL_VP9_INTRA_H));
    if (above != NULL)
    {
        ZelVp9IntraGetPredV(block(ZEL_VP9_INTRA_V), 4, 4, above);
        sum(ZEL_VP9_INTRA_V, block(ZEL_VP9_INTRA_V));
        // The flag decides whether above[4] to above[7] may be read; without it the general
        // kernels repeat above[3].
        if (aboveRight)
            ZelVp9IntraGetPredD45_4x4_AR(block(ZEL_VP9_INTRA_D45), 4, above);
        else
            ZelVp9IntraGetPredD45(block(ZEL_VP9_INTRA_D45), 4, 4, above);
        sum(ZEL_VP9_INTRA_D45, block(ZEL_VP9_INTRA_D45));
        if (aboveRight)
            ZelVp9IntraGetPredD63_4x4_AR(block(ZEL_VP9_INTRA_D63), 4, above);
        else
            ZelVp9IntraGetPredD63(block(ZEL_VP9_INTRA_D63), 4, 4, above);
        sum(ZEL_VP9_INTRA_D63, block(ZEL_VP9_INTRA_D63));
    }
    else
        for (int m : {ZEL_VP9_INTRA_V, ZEL_VP9_INTRA_D45, ZEL_VP9_INTRA_D63})
        {
            sads[m] = sad127;
            if (Keep)
                memset(block(m), 127, 16);
        }
    ZelVp9IntraGetPredD135(block(ZEL_VP9_INTRA_D135), 4, 4, above, left, step);
    sum(ZEL_VP9_INTRA_D135, block(ZEL_VP9_INTRA_D135));
    ZelVp9IntraGetPredD117(block(ZEL_VP9_INTRA_D117), 4, 4, above, left, step);
    sum(ZEL_VP9_INTRA_D117, block(ZEL_VP9_INTRA_D117));
    ZelVp9IntraGetPredD153(block(ZEL_VP9_INTRA_D153), 4, 4, above, left, step);
    sum(ZEL_VP9_INTRA_D153, block(ZEL_VP9_INTRA_D153));
    ZelVp9IntraGetPredD207(block(ZEL_VP9_INTRA_D207), 4, 4, left, step);
    sum(ZEL_VP9_INTRA_D207, block(ZEL_VP9_INTRA_D207));
    ZelVp9IntraGetPredTM(block(ZEL_VP9_INTRA_TM), 4, 4, above, left, step);
    sum(ZEL_VP9_INTRA_TM, block(ZEL_VP9_INTRA_TM));
}

} // namespace

void ZelVp9IntraGetMultiPredSad4x4(uint32_t* sads, const uint8_t* source, int32_t sourceStride,
                                   const uint8_t* above, uint8_t aboveRight, const uint8_t* left,
                                   int32_t step)
{
    MultiPred_<false>(NULL, sads, source, sourceStride, above, aboveRight, left, step);
}

// predictions must hold 160 bytes: mode m occupies the 16 bytes from 16 * m, with rows packed four
// bytes apart.
void ZelVp9IntraGetMultiPredWithSad4x4(uint8_t* predictions, uint32_t* sads, const uint8_t* source,
                                       int32_t sourceStride, const uint8_t* above, uint8_t aboveRight,
                                       const uint8_t* left, int32_t step)
{
    MultiPred_<true>(predictions, sads, source, sourceStride, above, aboveRight, left, step);
}

ZEL_VP9_KERNEL_DEFINE_FORMS(ZEL_VP9_KERNELS_INTRA)
