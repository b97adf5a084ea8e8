/*
 * Makes the fractional-sample values of motion compensation from 8-bit pictures, one direction per
 * call, with sixteen positions to a sample and eight taps to a position. The exported functions
 * pick an instance of three templates: one phase for a whole block, a phase that moves with each
 * output, or the fixed pair of phases that doubles a size. They share one constant table, expanded
 * at compile time, and keep no other state. A two-dimensional result takes two calls, horizontal
 * into a buffer with extra rows and then vertical over it, as the half-sample search does. Source
 * pointers name the sample at or before the output, so callers must provide readable samples
 * around the block.
 */
#include "codecs/VP9/ZelVp9InterpolationKernels.h"

#include <string.h>

namespace
{

/* Positions 0 to 8 of each kind; 9 to 15 mirror 7 to 1. */
constexpr int16_t kHalfFilters_[4][9][8] = {{{0, 0, 0, 128, 0, 0, 0, 0},
                                             {-3, -1, 32, 64, 38, 1, -3, 0},
                                             {-2, -2, 29, 63, 41, 2, -3, 0},
                                             {-2, -2, 26, 63, 43, 4, -4, 0},
                                             {-2, -3, 24, 62, 46, 5, -4, 0},
                                             {-2, -3, 21, 60, 49, 7, -4, 0},
                                             {-1, -4, 18, 59, 51, 9, -4, 0},
                                             {-1, -4, 16, 57, 53, 12, -4, -1},
                                             {-1, -4, 14, 55, 55, 14, -4, -1}},
                                            {{0, 0, 0, 128, 0, 0, 0, 0},
                                             {0, 1, -5, 126, 8, -3, 1, 0},
                                             {-1, 3, -10, 122, 18, -6, 2, 0},
                                             {-1, 4, -13, 118, 27, -9, 3, -1},
                                             {-1, 4, -16, 112, 37, -11, 4, -1},
                                             {-1, 5, -18, 105, 48, -14, 4, -1},
                                             {-1, 5, -19, 97, 58, -16, 5, -1},
                                             {-1, 6, -19, 88, 68, -18, 5, -1},
                                             {-1, 6, -19, 78, 78, -19, 6, -1}},
                                            {{0, 0, 0, 128, 0, 0, 0, 0},
                                             {-1, 3, -7, 127, 8, -3, 1, 0},
                                             {-2, 5, -13, 125, 17, -6, 3, -1},
                                             {-3, 7, -17, 121, 27, -10, 5, -2},
                                             {-4, 9, -20, 115, 37, -13, 6, -2},
                                             {-4, 10, -23, 108, 48, -16, 8, -3},
                                             {-4, 10, -24, 100, 59, -19, 9, -3},
                                             {-4, 11, -24, 90, 70, -21, 10, -4},
                                             {-4, 11, -23, 80, 80, -23, 11, -4}},
                                            {{0, 0, 0, 128, 0, 0, 0, 0},
                                             {0, 0, 0, 120, 8, 0, 0, 0},
                                             {0, 0, 0, 112, 16, 0, 0, 0},
                                             {0, 0, 0, 104, 24, 0, 0, 0},
                                             {0, 0, 0, 96, 32, 0, 0, 0},
                                             {0, 0, 0, 88, 40, 0, 0, 0},
                                             {0, 0, 0, 80, 48, 0, 0, 0},
                                             {0, 0, 0, 72, 56, 0, 0, 0},
                                             {0, 0, 0, 64, 64, 0, 0, 0}}};

// The full sixteen positions of each kind, unfolded from the half table. The element type is a
// parameter because the same taps are kept at two widths, and only the narrow one needs row 0
// altered.
template <typename T>
struct Filters_
{
    // Indexed by kind, position in sixteenths, then tap; tap 3 falls on the source sample itself
    // and tap 4 on the next one.
    T taps[4][16][8];
    constexpr explicit Filters_(bool rowZeroFits) : taps()
    {
        // A position past the middle is the same distance from the next sample, so it takes the
        // opposite row backwards. Position 9 of kind 1 reads row 7 from its end and becomes -1, 5,
        // -18, 68, 88, -19, 6, -1.
        for (int k = 0; k < 4; ++k)
            for (int p = 0; p < 16; ++p)
                for (int t = 0; t < 8; ++t)
                    taps[k][p][t] =
                        static_cast<T>(p <= 8 ? kHalfFilters_[k][p][t] : kHalfFilters_[k][16 - p][7 - t]);
        // The 128 of position 0 is one more than an int8_t can hold, so a 1 stands there instead.
        // That row then sums to 1 and not 128, and the usual rounding and shift by 7 would turn
        // its output to nearly nothing; users of the narrow table must treat position 0 as a copy.
        if (!rowZeroFits)
            for (int k = 0; k < 4; ++k)
                taps[k][0][3] = 1;
    }
};
constexpr Filters_<int16_t> kFilters_(true);
constexpr Filters_<int8_t> kFiltersInt8_(false);

// Negative taps let a sum leave the byte range at sharp edges. Kind 2 at position 8 over 0, 0, 0,
// 255, 255, 0, 0, 0 gives 160 * 255 = 40800, which rounds and shifts to 319 and is stored as 255.
inline uint8_t Clamp_(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

/* One value from the eight samples p[-3 * step] .. p[4 * step]. */
inline uint8_t Filter_(const uint8_t* p, ptrdiff_t step, const int16_t* f)
{
    // Signed, because the outer taps can pull the sum below zero before the clamp.
    int32_t sum = 0;
    for (int t = 0; t < 8; ++t)
        sum += f[t] * p[(t - 3) * step];
    // The taps of a row sum to 128, so the shift by 7 restores the scale and a flat area comes out
    // unchanged; adding 64 rounds to nearest.
    return Clamp_((sum + 64) >> 7);
}

// What an output does with the block it lands on. As a template argument it is settled at compile
// time, so the sample loop has no such choice to make at run time.
enum Effect_
{
    kStore_,
    kAverage_,
    kSad_
};

/* Along rows (step 1) or columns (step = stride): every output of the block, with its effect. The
   plain kernels skip the six zero taps of the bilinear kind. */
template <bool Horizontal, Effect_ E>
uint32_t Interpolate_(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                      int32_t destinationStride, uint32_t position, uint32_t width, uint32_t height,
                      uint32_t kind)
{
    // Only the sixteenths count here: position 24 selects row 8 and does not move one sample on.
    // The whole-sample part must already be in the source pointer.
    const int16_t* f = kFilters_.taps[kind & 3][(position & 255) & 15];
    const ptrdiff_t step = Horizontal ? 1 : sourceStride;
    // The averaging and SAD forms run all eight taps for this kind too. The values agree, as the
    // skipped taps are zero, but those forms also read three samples before and four after, where
    // the short path reads just the sample and its successor.
    const bool bilinear = E == kStore_ && kind == ZEL_VP9_FILTER_BILINEAR;
    uint32_t sad = 0;
    for (uint32_t r = 0; r < height; ++r)
    {
        // The row is widened to a signed type before the product; an unsigned row times a negative
        // stride would wrap to a huge offset.
        const uint8_t* s = source + static_cast<ptrdiff_t>(r) * sourceStride;
        uint8_t* d = destination + static_cast<ptrdiff_t>(r) * destinationStride;
        for (uint32_t c = 0; c < width; ++c)
        {
            const uint8_t* p = s + c;
            // No clamp is needed with two non-negative taps that sum to 128: the largest result is
            // (128 * 255 + 64) >> 7 = 255. At position 8, samples 10 and 13 give (640 + 832 + 64)
            // >> 7 = 12.
            const uint8_t v = bilinear ? static_cast<uint8_t>((f[3] * p[0] + f[4] * p[step] + 64) >> 7)
                                       : Filter_(p, step, f);
            // Averaging reads the sample already in the destination, so a first prediction must
            // have been stored there; 10 and 13 average to 12, halves rounding up. The SAD case
            // reads the destination as the block to compare and leaves it untouched.
            if (E == kStore_)
                d[c] = v;
            else if (E == kAverage_)
                d[c] = static_cast<uint8_t>((d[c] + v + 1) >> 1);
            else
                sad += static_cast<uint32_t>(d[c] > v ? d[c] - v : v - d[c]);
        }
    }
    // Stays 0 for the storing and averaging forms, whose wrappers drop it.
    return sad;
}

} // namespace

// References to the arrays inside the file-local objects, so other units use the very taps of
// these kernels and not a copy. They are bound at compile time and are therefore valid even during
// another unit's start-up.
const int16_t (&ZelVp9SubPelFilters)[4][16][8] = kFilters_.taps;
const int8_t (&ZelVp9SubPelFiltersInt8)[4][16][8] = kFiltersInt8_.taps;

void ZelVp9InterpolateHorizontal(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                 int32_t destinationStride, uint32_t position, uint32_t width,
                                 uint32_t height, uint32_t kind)
{
    Interpolate_<true, kStore_>(source, sourceStride, destination, destinationStride, position, width, height,
                                kind);
}

// Second half of a compound prediction: the first reference must have been written to the
// destination before this call.
void ZelVp9InterpolateHorizontalAddUint8(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                         int32_t destinationStride, uint32_t position, uint32_t width,
                                         uint32_t height, uint32_t kind)
{
    Interpolate_<true, kAverage_>(source, sourceStride, destination, destinationStride, position, width,
                                  height, kind);
}

uint32_t ZelVp9InterpolateHorizontalWithSad(const uint8_t* source, int32_t sourceStride, const uint8_t* block,
                                            int32_t blockStride, uint32_t position, uint32_t width,
                                            uint32_t height, uint32_t kind)
{
    // The cast only fits the shared signature; the SAD instance never writes through this pointer.
    return Interpolate_<true, kSad_>(source, sourceStride, const_cast<uint8_t*>(block), blockStride, position,
                                     width, height, kind);
}

// As the second pass of a two-dimensional prediction with eight taps, this needs height + 7 rows
// from the horizontal pass, begun three rows above the block. For 8 rows that is 15, and the
// source here is the fourth of them.
void ZelVp9InterpolateVertical(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                               int32_t destinationStride, uint32_t position, uint32_t width, uint32_t height,
                               uint32_t kind)
{
    Interpolate_<false, kStore_>(source, sourceStride, destination, destinationStride, position, width,
                                 height, kind);
}

void ZelVp9InterpolateVerticalAddUint8(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                       int32_t destinationStride, uint32_t position, uint32_t width,
                                       uint32_t height, uint32_t kind)
{
    Interpolate_<false, kAverage_>(source, sourceStride, destination, destinationStride, position, width,
                                   height, kind);
}

uint32_t ZelVp9InterpolateVerticalWithSad(const uint8_t* source, int32_t sourceStride, const uint8_t* block,
                                          int32_t blockStride, uint32_t position, uint32_t width,
                                          uint32_t height, uint32_t kind)
{
    return Interpolate_<false, kSad_>(source, sourceStride, const_cast<uint8_t*>(block), blockStride,
                                      position, width, height, kind);
}

namespace
{

/* The three half-pel planes of an N x N block, built with the plain kernels given, and the eight SADs
   as offsets into them. */
template <uint32_t N>
void HalfPelMultiSad_(uint32_t* sads, const uint8_t* block, int32_t blockStride, const uint8_t* reference,
                      int32_t referenceStride, uint32_t kind, ZelVp9InterpolateKernel* horizontal,
                      ZelVp9InterpolateKernel* vertical)
{
    // Half-sample positions lie on both sides of every sample, so N samples need N + 1 of them.
    // One plane then serves two opposite neighbours, read at an offset of one column or one row.
    constexpr int32_t W = N + 1;
    // The planes are exactly as large as the calls below ask for, so a kernel passed in must
    // accept widths of 5 and 9 and must not write beyond the width it is given.
    uint8_t v[N * (N + 1)], h[W * (N + 8)], hv[W * W];
    // Starting one row up, row r of v lies between reference rows r - 1 and r: row 0 is half a
    // sample above the block and row 1 half a sample below.
    vertical(reference - referenceStride, referenceStride, v, N, 8, N, N + 1, kind);
    // Starting one column left, column 0 is the left half-sample and column 1 the right. Four rows
    // above and four below the block are included because the vertical pass over this plane needs
    // them.
    horizontal(reference - 4 * static_cast<ptrdiff_t>(referenceStride) - 1, referenceStride, h, W, 8, W,
               N + 8, kind);
    // Must follow the horizontal pass, whose output it filters. Row 3 of h is reference row -1;
    // the taps reach from h row 0 to row N + 7, its last, so no row is spare.
    vertical(h + 3 * W, W, hv, W, 8, W, W, kind);
    ZelSadBlockKernel* sad = N == 4 ? ZelSad4x4_ : ZelSad8x8_;
    // The eight neighbours in raster order with the centre left out: above left, above, above
    // right, left, right, below left, below, below right. Callers map the index of the smallest
    // SAD back to a motion offset by this order.
    sads[0] = sad(block, blockStride, hv, W);
    sads[1] = sad(block, blockStride, v, N);
    sads[2] = sad(block, blockStride, hv + 1, W);
    sads[3] = sad(block, blockStride, h + 4 * W, W);
    sads[4] = sad(block, blockStride, h + 4 * W + 1, W);
    sads[5] = sad(block, blockStride, hv + W, W);
    sads[6] = sad(block, blockStride, v + N, N);
    sads[7] = sad(block, blockStride, hv + W + 1, W);
}

} // namespace

// The kernels are parameters so that faster ones can reuse this plane layout; they must give the
// same values as the plain ones for the SADs to agree.
void ZelVp9InterpolateHalfPelMultiSadPlanes(uint32_t* sads, const uint8_t* block, int32_t blockStride,
                                            const uint8_t* reference, int32_t referenceStride, uint32_t kind,
                                            uint32_t n, ZelVp9InterpolateKernel* horizontal,
                                            ZelVp9InterpolateKernel* vertical)
{
    // Every size other than 4 is handled as 8.
    if (n == 4)
        HalfPelMultiSad_<4>(sads, block, blockStride, reference, referenceStride, kind, horizontal, vertical);
    else
        HalfPelMultiSad_<8>(sads, block, blockStride, reference, referenceStride, kind, horizontal, vertical);
}

// With the eight-tap kinds this reads reference rows and columns -4 to 7 around the block's
// origin, a 12 x 12 area.
void ZelVp9InterpolateHalfPelMultiSad4x4(uint32_t* sads, const uint8_t* block, int32_t blockStride,
                                         const uint8_t* reference, int32_t referenceStride, uint32_t kind)
{
    ZelVp9InterpolateHalfPelMultiSadPlanes(sads, block, blockStride, reference, referenceStride, kind, 4,
                                           ZelVp9InterpolateHorizontal, ZelVp9InterpolateVertical);
}

// Reads rows and columns -4 to 11 with the eight-tap kinds, a 16 x 16 area.
void ZelVp9InterpolateHalfPelMultiSad8x8(uint32_t* sads, const uint8_t* block, int32_t blockStride,
                                         const uint8_t* reference, int32_t referenceStride, uint32_t kind)
{
    ZelVp9InterpolateHalfPelMultiSadPlanes(sads, block, blockStride, reference, referenceStride, kind, 8,
                                           ZelVp9InterpolateHorizontal, ZelVp9InterpolateVertical);
}

ZEL_VP9_KERNEL_DEFINE_FORMS_V(ZEL_VP9_KERNELS_INTERPOLATION)

namespace
{

/* Output j of a row (horizontal) or column (vertical) at position start + j * step, with the taps
   of row (position & 15) of the table. */
template <bool Horizontal, bool Average>
void Resize_(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t destinationStride,
             uint32_t start, uint32_t step, uint32_t width, uint32_t height, const int16_t (*filters)[8])
{
    const ptrdiff_t along = Horizontal ? 1 : sourceStride;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t c = 0; c < width; ++c)
        {
            // Positions are in sixteenths of a source sample, so a step of 16 keeps the size and
            // 32 halves it. Start 4 and step 20 give 4, 24 and 44: samples 0, 1 and 2 at phases 4,
            // 8 and 12. Each position comes from the start and not from the one before.
            const uint32_t q = start + (Horizontal ? c : r) * step;
            const uint8_t* p = source + (Horizontal ? static_cast<ptrdiff_t>(r) * sourceStride + (q >> 4)
                                                    : static_cast<ptrdiff_t>(q >> 4) * sourceStride + c);
            // All eight taps are applied even at phase 0 or for the bilinear kind, so the margin
            // of three samples before and four after is needed at every output.
            const uint8_t v = Filter_(p, along, filters[q & 15]);
            uint8_t& d = destination[static_cast<ptrdiff_t>(r) * destinationStride + c];
            d = Average ? static_cast<uint8_t>((d + v + 1) >> 1) : v;
        }
}

/* Source sample k, then the half-sample value after it, for every pair the size holds. */
template <bool Horizontal, bool Average>
void Resize1to2_(const uint8_t* source, int32_t sourceStride, uint8_t* destination, int32_t destinationStride,
                 uint32_t width, uint32_t height, uint32_t kind)
{
    // Doubling meets just phases 0 and 8, and phase 0 is a plain copy, so one row of taps is
    // enough. The result equals the general resize with start 0 and step 8.
    const int16_t* half = kFilters_.taps[kind & 3][8];
    const ptrdiff_t along = Horizontal ? 1 : sourceStride;
    // An odd size along the filter loses its last output: a width of 5 makes two pairs and writes
    // four samples.
    const uint32_t pairs = (Horizontal ? width : height) / 2, lines = Horizontal ? height : width;
    for (uint32_t line = 0; line < lines; ++line)
        for (uint32_t k = 0; k < pairs; ++k)
        {
            const uint8_t* p = source + (Horizontal ? static_cast<ptrdiff_t>(line) * sourceStride + k
                                                    : static_cast<ptrdiff_t>(k) * sourceStride + line);
            const uint8_t values[2] = {p[0], Filter_(p, along, half)};
            for (uint32_t i = 0; i < 2; ++i)
            {
                uint8_t& d = Horizontal
                                 ? destination[static_cast<ptrdiff_t>(line) * destinationStride + 2 * k + i]
                                 : destination[static_cast<ptrdiff_t>(2 * k + i) * destinationStride + line];
                d = Average ? static_cast<uint8_t>((d + values[i] + 1) >> 1) : values[i];
            }
        }
}

} // namespace

void ZelVp9ResizeBlockHorizontal(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                 int32_t destinationStride, uint32_t start, uint32_t step, uint32_t width,
                                 uint32_t height, uint32_t kind)
{
    Resize_<true, false>(source, sourceStride, destination, destinationStride, start, step, width, height,
                         kFilters_.taps[kind & 3]);
}

void ZelVp9ResizeBlockHorizontalAddUint8(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                         int32_t destinationStride, uint32_t start, uint32_t step,
                                         uint32_t width, uint32_t height, uint32_t kind)
{
    Resize_<true, true>(source, sourceStride, destination, destinationStride, start, step, width, height,
                        kFilters_.taps[kind & 3]);
}

// The source must reach well beyond the output height when shrinking. With start 0, step 32 and
// height 8 the last output sits at 224 >> 4 = row 14, so rows -3 to 18 are read.
void ZelVp9ResizeBlockVertical(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                               int32_t destinationStride, uint32_t start, uint32_t step, uint32_t width,
                               uint32_t height, uint32_t kind)
{
    Resize_<false, false>(source, sourceStride, destination, destinationStride, start, step, width, height,
                          kFilters_.taps[kind & 3]);
}

void ZelVp9ResizeBlockVerticalAddUint8(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                       int32_t destinationStride, uint32_t start, uint32_t step,
                                       uint32_t width, uint32_t height, uint32_t kind)
{
    Resize_<false, true>(source, sourceStride, destination, destinationStride, start, step, width, height,
                         kFilters_.taps[kind & 3]);
}

// Takes the taps from the caller in place of a kind. The table needs sixteen rows, each summing to
// 128 with tap 3 on the source sample, or the shared rounding changes the brightness.
void ZelVp9ResizeBlockVerticalWithFilter(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                         int32_t destinationStride, uint32_t start, uint32_t step,
                                         uint32_t width, uint32_t height, const int16_t (*filters)[8])
{
    Resize_<false, false>(source, sourceStride, destination, destinationStride, start, step, width, height,
                          filters);
}

// Width and height are those of the output; only half as many source samples are stepped over in
// the filtered direction.
void ZelVp9ResizeBlockHorizontal1to2(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                     int32_t destinationStride, uint32_t width, uint32_t height,
                                     uint32_t kind)
{
    Resize1to2_<true, false>(source, sourceStride, destination, destinationStride, width, height, kind);
}

void ZelVp9ResizeBlockHorizontal1to2AddUint8(const uint8_t* source, int32_t sourceStride,
                                             uint8_t* destination, int32_t destinationStride, uint32_t width,
                                             uint32_t height, uint32_t kind)
{
    Resize1to2_<true, true>(source, sourceStride, destination, destinationStride, width, height, kind);
}

void ZelVp9ResizeBlockVertical1to2(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                   int32_t destinationStride, uint32_t width, uint32_t height, uint32_t kind)
{
    Resize1to2_<false, false>(source, sourceStride, destination, destinationStride, width, height, kind);
}

void ZelVp9ResizeBlockVertical1to2AddUint8(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                                           int32_t destinationStride, uint32_t width, uint32_t height,
                                           uint32_t kind)
{
    Resize1to2_<false, true>(source, sourceStride, destination, destinationStride, width, height, kind);
}

ZEL_VP9_KERNEL_DEFINE_FORMS(ZEL_VP9_KERNELS_RESIZE)
