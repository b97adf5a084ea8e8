/*
 * Predicts a square block from the samples bordering it, by turning the caller's description of
 * the edges into pointers and handing them to the kernel of the mode. A missing edge travels as a
 * null pointer. One entry point takes flags and reads whole edges straight from the
 * reconstruction; the limited one takes sample counts and first pads a short edge in a local
 * buffer. Both end in CallKernel_, whose step is the distance between left samples: the
 * reconstruction stride, or 1 for a padded copy.
 */
#include "codecs/VP9/ZelVp9IntraPredict.h"

#include "codecs/VP9/ZelVp9IntraKernels.h"

#include <string.h>

namespace
{

/* The kernel of a mode with its edges; above[-1] is the corner. Without an above row the 4x4
   above-right kernels, which read one, give way to the plain ones. */
void CallKernel_(uint8_t* d, int32_t ds, uint32_t n, const uint8_t* above, const uint8_t* left, int32_t step,
                 ZelBool aboveRight, uint32_t mode)
{
    switch (mode)
    {
    case ZEL_VP9_INTRA_DC:
        ZelVp9IntraGetPredDC_(d, ds, n, above, left, step);
        break;
    case ZEL_VP9_INTRA_V:
        ZelVp9IntraGetPredV(d, ds, n, above);
        break;
    case ZEL_VP9_INTRA_H:
        ZelVp9IntraGetPredH(d, ds, n, left, step);
        break;
    case ZEL_VP9_INTRA_D45:
        if (aboveRight && above != NULL)
            ZelVp9IntraGetPredD45_4x4_AR_(d, ds, above);
        else
            ZelVp9IntraGetPredD45_(d, ds, n, above);
        break;
    case ZEL_VP9_INTRA_D135:
        ZelVp9IntraGetPredD135_(d, ds, n, above, left, step);
        break;
    case ZEL_VP9_INTRA_D117:
        ZelVp9IntraGetPredD117_(d, ds, n, above, left, step);
        break;
    case ZEL_VP9_INTRA_D153:
        ZelVp9IntraGetPredD153_(d, ds, n, above, left, step);
        break;
    case ZEL_VP9_INTRA_D207:
        ZelVp9IntraGetPredD207_(d, ds, n, left, step);
        break;
    case ZEL_VP9_INTRA_D63:
        if (aboveRight && above != NULL)
            ZelVp9IntraGetPredD63_4x4_AR_(d, ds, above);
        else
            ZelVp9IntraGetPredD63_(d, ds, n, above);
        break;
    case ZEL_VP9_INTRA_TM:
        ZelVp9IntraGetPredTM_(d, ds, n, above, left, step);
        break;
    default:
        break;
    }
}

// V, D45 and D63 work from the row above alone, so a short left column needs no padding for them.
// The list must agree with the calls in CallKernel_ that pass no left pointer.
bool NeedsLeft_(uint32_t mode)
{
    return mode != ZEL_VP9_INTRA_V && mode != ZEL_VP9_INTRA_D45 && mode != ZEL_VP9_INTRA_D63;
}

// The above edge a mode reads, in block widths. H and D207 get no above pointer, hence 0. Two
// widths make the eight samples of an above-right kernel at n = 4.
uint32_t AboveBlocks_(uint32_t mode, ZelBool aboveRight)
{
    if (mode == ZEL_VP9_INTRA_H || mode == ZEL_VP9_INTRA_D207)
        return 0;
    return aboveRight && (mode == ZEL_VP9_INTRA_D45 || mode == ZEL_VP9_INTRA_D63) ? 2 : 1;
}

} // namespace

void ZelVp9IntraPredict(uint8_t* destination, int32_t destinationStride, const uint8_t* origin,
                        int32_t reconstructionStride, uint32_t log2Size, ZelBool hasAbove, ZelBool hasLeft,
                        ZelBool aboveRight, uint32_t mode)
{
    const bool aboveRightKernel = aboveRight && (mode == ZEL_VP9_INTRA_D45 || mode == ZEL_VP9_INTRA_D63);
    // The above-right kernels get the row pointer even when hasAbove is false, so that row must be
    // readable for them. In the limited function a count of 0 gives null and so the plain kernel.
    const uint8_t* above = hasAbove || aboveRightKernel ? origin - reconstructionStride : NULL;
    const uint8_t* left = hasLeft ? origin - 1 : NULL;
    CallKernel_(destination, destinationStride, 1u << log2Size, above, left, reconstructionStride, aboveRight,
                mode);
}

void ZelVp9IntraPredictLimited(uint8_t* destination, int32_t destinationStride, const uint8_t* origin,
                               int32_t reconstructionStride, uint32_t log2Size, uint32_t availableAbove,
                               uint32_t availableLeft, ZelBool aboveRight, uint32_t mode)
{
    const uint32_t n = 1u << log2Size;
    const uint32_t needAbove = AboveBlocks_(mode, aboveRight) * n;
    const uint32_t needLeft = NeedsLeft_(mode) ? n : 0;
    /* The corner, then at least the eight samples an above-right kernel reads. */
    uint8_t aboveRow[1 + 64 + 8];
    // Room for the 32 rows of log2Size 5; a larger size would overrun both local buffers.
    uint8_t leftColumn[32];
    const uint8_t* above = availableAbove != 0 ? origin - reconstructionStride : NULL;
    const uint8_t* left = availableLeft != 0 ? origin - 1 : NULL;
    int32_t step = reconstructionStride;
    // A count of 0 stays a null edge, since there is no last sample to repeat. A count that covers
    // the need keeps the direct pointer and copies nothing.
    if (availableAbove != 0 && availableAbove < needAbove)
    {
        // The corner lies in the left neighbour's column, so it is read only when that column
        // exists; 129 takes its place otherwise.
        aboveRow[0] = availableLeft != 0 ? origin[-reconstructionStride - 1] : 129;
        memcpy(aboveRow + 1, above, availableAbove);
        // For a 4x4 D45 block with aboveRight and availableAbove = 4, needAbove is 8: four samples
        // land in aboveRow[1] to [4] and above[3] fills the remaining 68 bytes. The pointer above
        // may move to the buffer only after both copies.
        memset(aboveRow + 1 + availableAbove, above[availableAbove - 1],
               sizeof(aboveRow) - 1 - availableAbove);
        above = aboveRow + 1;
    }
    if (availableLeft != 0 && availableLeft < needLeft)
    {
        // The cast keeps the product signed; an unsigned r times a negative stride would wrap.
        for (uint32_t r = 0; r < availableLeft; ++r)
            leftColumn[r] = left[static_cast<ptrdiff_t>(r) * reconstructionStride];
        // With n = 8 and availableLeft = 5, rows 5 to 7 repeat row 4. The copy is contiguous,
        // hence the step of 1 below.
        memset(leftColumn + availableLeft, leftColumn[availableLeft - 1], n - availableLeft);
        left = leftColumn;
        step = 1;
    }
    CallKernel_(destination, destinationStride, n, above, left, step, aboveRight, mode);
}

// The two edge arguments are sample counts, not flags: a 1 passed here means one real sample,
// repeated along the whole edge.
void ZelVp9PredictIntraBlock(uint8_t* destination, int32_t destinationStride, const uint8_t* origin,
                             int32_t reconstructionStride, uint32_t log2Size, uint32_t availableAbove,
                             uint32_t availableLeft, ZelBool aboveRight, uint32_t mode)
{
    ZelVp9IntraPredictLimited(destination, destinationStride, origin, reconstructionStride, log2Size,
                              availableAbove, availableLeft, aboveRight, mode);
}

// The two edge arguments are flags here and nothing is padded, so an edge declared present must
// hold every sample the mode reads.
void ZelVp9PredictIntraBlockInPlace(uint8_t* destination, int32_t destinationStride, const uint8_t* origin,
                                    int32_t reconstructionStride, uint32_t log2Size, ZelBool hasAbove,
                                    ZelBool hasLeft, ZelBool aboveRight, uint32_t mode)
{
    ZelVp9IntraPredict(destination, destinationStride, origin, reconstructionStride, log2Size, hasAbove,
                       hasLeft, aboveRight, mode);
}
