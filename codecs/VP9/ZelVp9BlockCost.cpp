/*
 * Builds a table of cost functions, indexed by method and by the log2 of a block's width and
 * height, and adds or subtracts residual blocks of any size. The table starts with each entry set
 * to a function that returns the greatest cost; ZelVp9BlockCostTablesInit resets it and then fills
 * in the shapes that have functions. From 4x4 up, the SAD and SSD entries are kernel pointers
 * copied at that moment, so the kernels must be chosen first. The SATD and half-SAD entries are
 * templates that put a block's cost together from smaller kernels.
 */
#include "codecs/VP9/ZelVp9BlockCost.h"

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"

namespace
{

// The greatest uint32_t value, so this entry cannot win a comparison for the lowest cost. Adding
// anything to it wraps round to a small number, so test for it before summing.
uint32_t ZelVp9BlockCostUnavailable_(const uint8_t*, int32_t, const uint8_t*, int32_t)
{
    return 0xFFFFFFFFu;
}

// Binds the size as template arguments, which gives the general kernel the four-argument signature
// of a table entry. It serves the shapes with a side of 2, which SadSlot_ does not list.
template <uint32_t W, uint32_t H>
uint32_t SadWxH_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    return ZelSadWxH_(a, as, b, bs, W, H);
}

template <uint32_t W, uint32_t H>
uint32_t SsdWxH_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    return ZelSsdWxH_(a, as, b, bs, W, H);
}

/* The slot of a SAD kernel by shape. */
template <uint32_t W, uint32_t H>
ZelSadBlockKernel* SadSlot_()
{
// Only the branch that matches W and H is compiled. A shape missing from the list yields NULL, and
// Half_ calls the result directly, so each shape it is built for needs its kernel here: 8x16, for
// example, needs 8x8.
#define ZEL_VP9_SAD_SLOT_(w, h)                                                                              \
    if constexpr (W == w && H == h)                                                                          \
        return ZelSad##w##x##h##_;
    ZEL_VP9_SAD_SLOT_(4, 4)
    ZEL_VP9_SAD_SLOT_(4, 8)
    ZEL_VP9_SAD_SLOT_(8, 4)
    ZEL_VP9_SAD_SLOT_(8, 8)
    ZEL_VP9_SAD_SLOT_(8, 16)
    ZEL_VP9_SAD_SLOT_(16, 8)
    ZEL_VP9_SAD_SLOT_(16, 16)
    ZEL_VP9_SAD_SLOT_(16, 32)
    ZEL_VP9_SAD_SLOT_(32, 16)
    ZEL_VP9_SAD_SLOT_(32, 32)
    ZEL_VP9_SAD_SLOT_(32, 64)
    ZEL_VP9_SAD_SLOT_(64, 32)
    ZEL_VP9_SAD_SLOT_(64, 64)
#undef ZEL_VP9_SAD_SLOT_
    return NULL;
}

/* Hadamard cost: the 4x4 and 8x8 kernels, halves of oblong blocks, quadrants of larger squares. */
template <uint32_t W, uint32_t H>
uint32_t Satd_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    // The choice must be made at compile time, as the recursion ends only because the branches not
    // taken are never instantiated. An oblong block is covered by exactly two squares, which holds
    // only for sides in the ratio 2 to 1: 32x16 becomes two 16x16 blocks, and those become eight
    // 8x8 kernel calls.
    if constexpr (W == 4 && H == 4)
        return ZelHad4x4_(a, as, b, bs);
    else if constexpr (W == 8 && H == 8)
        return ZelHad8x8_(a, as, b, bs);
    else if constexpr (W > H)
        return Satd_<H, H>(a, as, b, bs) + Satd_<H, H>(a + H, as, b + H, bs);
    else if constexpr (H > W)
        return Satd_<W, W>(a, as, b, bs) +
               Satd_<W, W>(a + static_cast<ptrdiff_t>(W) * as, as, b + static_cast<ptrdiff_t>(W) * bs, bs);
    else
    {
        constexpr uint32_t N = W / 2;
        // The cast keeps the product signed. N * as would be computed as unsigned, and a negative
        // stride would turn into a huge forward offset.
        const ptrdiff_t da = static_cast<ptrdiff_t>(N) * as, db = static_cast<ptrdiff_t>(N) * bs;
        return Satd_<N, N>(a, as, b, bs) + Satd_<N, N>(a + N, as, b + N, bs) +
               Satd_<N, N>(a + da, as, b + db, bs) + Satd_<N, N>(a + da + N, as, b + db + N, bs);
    }
}

/* Twice the SAD of the even rows, with the kernel of half the height; blocks twice as wide as high
   take the full SAD. */
template <uint32_t W, uint32_t H>
uint32_t Half_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    // Doubling both strides skips the odd rows, and doubling the sum brings it back to the scale
    // of a full SAD. A 16x16 block runs the 16x8 kernel over rows 0, 2 to 14. For 4x4 the half is
    // 4x2, which has no kernel in SadSlot_, so the general function takes it.
    if constexpr (W == 4 && H == 4)
        return 2 * ZelSadWxH_(a, 2 * as, b, 2 * bs, 4, 2);
    else if constexpr (W == 2 * H)
        return SadSlot_<W, H>()(a, as, b, bs);
    else
        return 2 * SadSlot_<W, H / 2>()(a, 2 * as, b, 2 * bs);
}

template <uint32_t W, uint32_t H>
uint32_t Sad_(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs)
{
    return SadSlot_<W, H>()(a, as, b, bs);
}

ZelVp9BlockCostFunc* SsdSlot_(uint32_t w, uint32_t h)
{
#define ZEL_VP9_SSD_SLOT_(ww, hh)                                                                            \
    if (w == ww && h == hh)                                                                                  \
        return ZelSsd##ww##x##hh##_;
    ZEL_VP9_SSD_SLOT_(4, 4)
    ZEL_VP9_SSD_SLOT_(4, 8)
    ZEL_VP9_SSD_SLOT_(8, 4)
    ZEL_VP9_SSD_SLOT_(8, 8)
    ZEL_VP9_SSD_SLOT_(8, 16)
    ZEL_VP9_SSD_SLOT_(16, 8)
    ZEL_VP9_SSD_SLOT_(16, 16)
    ZEL_VP9_SSD_SLOT_(16, 32)
    ZEL_VP9_SSD_SLOT_(32, 16)
    ZEL_VP9_SSD_SLOT_(32, 32)
    ZEL_VP9_SSD_SLOT_(32, 64)
    ZEL_VP9_SSD_SLOT_(64, 32)
    ZEL_VP9_SSD_SLOT_(64, 64)
#undef ZEL_VP9_SSD_SLOT_
    return NULL;
}

// Rounds down and gives 0 for both 0 and 1. The shapes used here are powers of two, so the result
// is exact: 4 gives 2 and 64 gives 6, the last index of a table side.
constexpr uint32_t Log2_(uint32_t v)
{
    return v <= 1 ? 0 : 1 + Log2_(v / 2);
}

// Sets all four methods of one shape, so 16x8 fills [m][4][3] for each m. The array is taken by
// reference to keep its dimensions in the type.
template <uint32_t W, uint32_t H>
void SetShape_(ZelVp9BlockCostFunc* (&table)[4][7][7])
{
    ZelVp9BlockCostFunc** cell[4];
    for (uint32_t m = 0; m < 4; ++m)
        cell[m] = &table[m][Log2_(W)][Log2_(H)];
    *cell[ZEL_VP9_COST_SAD] = SadSlot_<W, H>();
    *cell[ZEL_VP9_COST_SATD] = Satd_<W, H>;
    *cell[ZEL_VP9_COST_SSD] = SsdSlot_(W, H);
    *cell[ZEL_VP9_COST_HALF] = Half_<W, H>;
}

/* Every entry unavailable until the tables are filled, so that no lookup meets null. */
struct Tables_
{
    // Seven entries a side stand for the sizes 1 to 64 by their log2.
    ZelVp9BlockCostFunc* t[4][7][7] = {};
    constexpr Tables_()
    {
        for (auto& method : t)
            for (auto& row : method)
                for (auto& entry : row)
                    entry = ZelVp9BlockCostUnavailable_;
    }
};

// Filled at compile time, so even a lookup from another file's static initialisation finds a
// function it can call.
constinit Tables_ tables_;

} // namespace

// Refers to the storage inside tables_, which is assigned in place and never moved, so the
// reference stays valid when the tables are filled again.
ZelVp9BlockCostFunc* (&ZelVp9BlockCostTable)[4][7][7] = tables_.t;

void ZelVp9BlockCostTablesInit(void)
{
    // Drops whatever an earlier call stored. Until the lines below have run, every shape reads as
    // unavailable, so no other thread should look up costs meanwhile.
    tables_ = Tables_();
    // Shapes with a side of 2 get SAD and SSD only; their SATD and half-SAD entries stay
    // unavailable. The indices are log2 values, so [1][2] is 2 wide and 4 high.
    ZelVp9BlockCostTable[ZEL_VP9_COST_SAD][1][1] = SadWxH_<2, 2>;
    ZelVp9BlockCostTable[ZEL_VP9_COST_SAD][1][2] = SadWxH_<2, 4>;
    ZelVp9BlockCostTable[ZEL_VP9_COST_SAD][2][1] = SadWxH_<4, 2>;
    ZelVp9BlockCostTable[ZEL_VP9_COST_SSD][1][1] = SsdWxH_<2, 2>;
    ZelVp9BlockCostTable[ZEL_VP9_COST_SSD][1][2] = SsdWxH_<2, 4>;
    ZelVp9BlockCostTable[ZEL_VP9_COST_SSD][2][1] = SsdWxH_<4, 2>;
    SetShape_<4, 4>(ZelVp9BlockCostTable);
    SetShape_<4, 8>(ZelVp9BlockCostTable);
    SetShape_<8, 4>(ZelVp9BlockCostTable);
    SetShape_<8, 8>(ZelVp9BlockCostTable);
    SetShape_<8, 16>(ZelVp9BlockCostTable);
    SetShape_<16, 8>(ZelVp9BlockCostTable);
    SetShape_<16, 16>(ZelVp9BlockCostTable);
    SetShape_<16, 32>(ZelVp9BlockCostTable);
    SetShape_<32, 16>(ZelVp9BlockCostTable);
    SetShape_<32, 32>(ZelVp9BlockCostTable);
    SetShape_<32, 64>(ZelVp9BlockCostTable);
    SetShape_<64, 32>(ZelVp9BlockCostTable);
    SetShape_<64, 64>(ZelVp9BlockCostTable);
}

void ZelVp9AddResidualWxH(const uint8_t* prediction, int32_t predictionStride, const int16_t* residual,
                          int32_t residualStride, uint8_t* destination, int32_t destinationStride,
                          uint32_t width, uint32_t height)
{
    // Stays NULL for oblong blocks and for squares without a kernel, which sends them to the
    // general function. The kernels take no size, so the case must match the kernel exactly.
    ZelAddBlockKernel* kernel = NULL;
    if (width == height)
        switch (width)
        {
        case 4:
            kernel = ZelAdd4x4_;
            break;
        case 8:
            kernel = ZelAdd8x8_;
            break;
        case 16:
            kernel = ZelAdd16x16_;
            break;
        case 32:
            kernel = ZelAdd32x32_;
            break;
        case 64:
            kernel = ZelAdd64x64_;
            break;
        default:
            break;
        }
    if (kernel != NULL)
        kernel(prediction, predictionStride, residual, residualStride, destination, destinationStride);
    else
        ZelAddWxH_(prediction, predictionStride, residual, residualStride, destination, destinationStride,
                   width, height);
}

void ZelVp9DiffWxH(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* difference,
                   int32_t differenceStride, uint32_t width, uint32_t height)
{
    // Chosen as in ZelVp9AddResidualWxH, but there is no case for 64: a 64x64 difference goes
    // through ZelDiffWxH_.
    ZelDiffBlockKernel* kernel = NULL;
    if (width == height)
        switch (width)
        {
        case 4:
            kernel = ZelDiff4x4_;
            break;
        case 8:
            kernel = ZelDiff8x8_;
            break;
        case 16:
            kernel = ZelDiff16x16_;
            break;
        case 32:
            kernel = ZelDiff32x32_;
            break;
        default:
            break;
        }
    if (kernel != NULL)
        kernel(a, aStride, b, bStride, difference, differenceStride);
    else
        ZelDiffWxH_(a, aStride, b, bStride, difference, differenceStride, width, height);
}

uint32_t ZelVp9ScaleByQpDelta_(uint32_t value, int32_t a, int32_t b)
{
    /* 2^(d/3) as multiplier / 2^shift for d = -12 .. 19 */
    static constexpr uint8_t kMultiplier[32] = {1, 5,  3, 1,  5, 3,  1,  5,  13, 1,  5,  3,  1,  5,  3,  2,
                                                5, 3,  4, 5, 25, 8, 10, 25, 16, 20, 25, 32, 40, 51, 64, 81};
    static constexpr uint8_t kShift[32] = {4, 6, 5, 3, 5, 4, 2, 4, 5, 1, 3, 2, 0, 2, 1, 0,
                                           1, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Only the low byte of each argument counts, so -1 is read as 255.
    int32_t d = (a & 255) - (b & 255);
    /* the table's ends serve the deltas it does not cover, rather than a read outside it */
    d = d < -12 ? -12 : d > 19 ? 19 : d;
    // Adding 12 moves d to the table index 0 to 31. With value 100, a 10 and b 6, d is 4 and index
    // 16 holds 5 and 1: 500 >> 1 = 250, close to 100 * 2^(4/3) = 252. The shift rounds down.
    return (value * kMultiplier[d + 12]) >> kShift[d + 12];
}
