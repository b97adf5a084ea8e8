/*
 * Turns one transform block's prediction error into quantised coefficients with a nonzero count
 * and, when asked, adds the decoded error back onto the prediction. The two coders at the end, for
 * luma and for DCT-only blocks, run a forward path and then use the count to decide whether an
 * inverse transform is needed. Forward paths subtract, transform and quantise within the
 * coefficient buffer, through combined kernels for DCT sizes 4 and 8 and separate steps elsewhere.
 * The prediction serves as both input and output, so the forward path has to finish before the
 * inverse one writes.
 */
#include "codecs/VP9/ZelVp9EncResidual.h"

#include "Zel/Video/Common/ZelVideoCommonOptimizedFunctions.h"
#include "codecs/VP9/ZelVp9EncoderOptimizedFunctions.h"
#include "codecs/VP9/ZelVp9InvTransformKernels.h"

#include <string.h>

namespace
{

// The values are VP9's own transform type numbers. The forward and the inverse path of a block
// both have to follow the same type, since a mismatch would reconstruct a picture that differs
// from the decoder's.
enum ZelVp9EncTxType : uint32_t
{
    kDctDct_ = 0,
    kAdstDct_ = 1,
    kDctAdst_ = 2,
    kAdstAdst_ = 3
};

/* By intra mode; inter modes (10..13) and anything else take the DCT. */
constexpr uint8_t kModeTxType_[10] = {kDctDct_,  kAdstDct_, kDctAdst_, kDctDct_,  kAdstAdst_,
                                      kAdstDct_, kDctAdst_, kDctAdst_, kAdstDct_, kAdstAdst_};

// Picks the subtraction kernel by block size. Whatever is not 4, 8 or 16 gets the 32x32 kernel, so
// callers rule out other sizes first; a stray size would read and write a full 32x32 area.
ZelDiffBlockKernel* Diff_(uint32_t size)
{
    return size == 4 ? ZelDiff4x4_ : size == 8 ? ZelDiff8x8_ : size == 16 ? ZelDiff16x16_ : ZelDiff32x32_;
}

// Falls through to the 32x32 quantiser in the same way as Diff_, with the same duty on the caller
// to check the size.
ZelVp9QuantKernel* Quant_(uint32_t size)
{
    return size == 4    ? ZelVp9Quant4x4_
           : size == 8  ? ZelVp9Quant8x8_
           : size == 16 ? ZelVp9Quant16x16_
                        : ZelVp9Quant32x32_;
}

/* Residual, one of three transforms of sizes 4, 8 and 16, then the quantiser. */
void DiffTransformQuant_(ZelVp9FwdKernel* const (&transforms)[3], const uint8_t* source, int32_t sourceStride,
                         const uint8_t* prediction, int32_t predictionStride, int16_t* residual,
                         int32_t residualStride, int16_t* coefficients, int32_t coefficientStride,
                         int32_t acIndex, int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount)
{
    // The table has three entries, for 4, 8 and 16, as VP9 has no ADST at 32x32. Another size
    // leaves the coefficients and the count untouched, so a caller that reads the count afterwards
    // must have set it beforehand.
    if (size != 4 && size != 8 && size != 16)
        return;
    // Each step reads what the one before wrote: residual, then coefficients, then the quantiser
    // with the same buffer as input and output. After this the unquantised coefficients are gone.
    Diff_(size)(source, sourceStride, prediction, predictionStride, residual, residualStride);
    transforms[size == 4 ? 0 : size == 8 ? 1 : 2](residual, residualStride, coefficients, coefficientStride);
    // The quantiser kernels take the DC index before the AC index, the reverse of this function's
    // own parameters. Both are plain int32_t, so a swap would compile and quietly quantise with
    // the wrong steps.
    Quant_(size)(coefficients, coefficientStride, coefficients, coefficientStride, dcIndex, acIndex,
                 nonzeroCount);
}

/* The DCT path of a residual coder, inlined into those that take it for every transform block. */
__attribute__((always_inline)) inline void DiffDctQuant_(const uint8_t* source, int32_t sourceStride,
                                                         const uint8_t* prediction, int32_t predictionStride,
                                                         int16_t* residual, int32_t residualStride,
                                                         int16_t* coefficients, int32_t coefficientStride,
                                                         int32_t acIndex, int32_t dcIndex, uint32_t size,
                                                         uint32_t* nonzeroCount)
{
    // Sizes 4 and 8 go through one kernel that subtracts, transforms and quantises without being
    // given the residual buffer, so a caller must not expect the residual there afterwards. Sizes
    // 16 and 32 fill the residual first and pass it on.
    switch (size)
    {
    case 4:
        ZelVp9DiffDctQuant4x4_(source, sourceStride, prediction, predictionStride, coefficients,
                               coefficientStride, dcIndex, acIndex, nonzeroCount);
        break;
    case 8:
        ZelVp9DiffDctQuant8x8_(source, sourceStride, prediction, predictionStride, coefficients,
                               coefficientStride, dcIndex, acIndex, nonzeroCount);
        break;
    case 16:
    // Both large sizes share the three steps below and differ in the transform chosen; Diff_ and
    // Quant_ select their own kernel from the size.
    case 32:
        Diff_(size)(source, sourceStride, prediction, predictionStride, residual, residualStride);
        (size == 16 ? ZelVp9Dct16x16_ : ZelVp9Dct32x32_)(residual, residualStride, coefficients,
                                                         coefficientStride);
        Quant_(size)(coefficients, coefficientStride, coefficients, coefficientStride, dcIndex, acIndex,
                     nonzeroCount);
        break;
    // An unsupported size does no work, which leaves the count as the caller set it.
    default:
        break;
    }
}

} // namespace

// Clears row by row because the stride may be wider than the block, and the values between the
// rows belong to neighbouring blocks. The row offset is computed as ptrdiff_t so that the product
// is not limited to 32 bits.
void ZelCoefBlockClear(int16_t* block, int32_t stride, uint32_t width, uint32_t height)
{
    for (uint32_t r = 0; r < height; ++r)
        memset(block + ptrdiff_t(r) * stride, 0, width * sizeof(int16_t));
}

// The callable form of the inlined DCT path. It does not reset the count itself, so an unsupported
// size returns with the caller's old value in it.
void ZelVp9EncDiffDctQuant_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                            int32_t predictionStride, int16_t* residual, int32_t residualStride,
                            int16_t* coefficients, int32_t coefficientStride, int32_t acIndex,
                            int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount)
{
    DiffDctQuant_(source, sourceStride, prediction, predictionStride, residual, residualStride, coefficients,
                  coefficientStride, acIndex, dcIndex, size, nonzeroCount);
}

// Uses the ADST in both directions. The kernel list is ordered by size, 4 then 8 then 16, because
// DiffTransformQuant_ indexes it that way; size 8 takes entry 1.
void ZelVp9EncDiffAdstQuant_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                             int32_t predictionStride, int16_t* residual, int32_t residualStride,
                             int16_t* coefficients, int32_t coefficientStride, int32_t acIndex,
                             int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount)
{
    ZelVp9FwdKernel* const transforms[3] = {ZelVp9Adst4x4_, ZelVp9Adst8x8_, ZelVp9Adst16x16_};
    DiffTransformQuant_(transforms, source, sourceStride, prediction, predictionStride, residual,
                        residualStride, coefficients, coefficientStride, acIndex, dcIndex, size,
                        nonzeroCount);
}

// Differs from its neighbours in the kernels alone. The luma coder reaches it for intra modes 1, 5
// and 8, which the mode table maps to type 1.
void ZelVp9EncDiffAdstDctQuant_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                int32_t predictionStride, int16_t* residual, int32_t residualStride,
                                int16_t* coefficients, int32_t coefficientStride, int32_t acIndex,
                                int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount)
{
    ZelVp9FwdKernel* const transforms[3] = {ZelVp9AdstDct4x4_, ZelVp9AdstDct8x8_, ZelVp9AdstDct16x16_};
    DiffTransformQuant_(transforms, source, sourceStride, prediction, predictionStride, residual,
                        residualStride, coefficients, coefficientStride, acIndex, dcIndex, size,
                        nonzeroCount);
}

// The counterpart for type 2, reached from the luma coder for intra modes 2, 6 and 7.
void ZelVp9EncDiffDctAdstQuant_(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                int32_t predictionStride, int16_t* residual, int32_t residualStride,
                                int16_t* coefficients, int32_t coefficientStride, int32_t acIndex,
                                int32_t dcIndex, uint32_t size, uint32_t* nonzeroCount)
{
    ZelVp9FwdKernel* const transforms[3] = {ZelVp9DctAdst4x4_, ZelVp9DctAdst8x8_, ZelVp9DctAdst16x16_};
    DiffTransformQuant_(transforms, source, sourceStride, prediction, predictionStride, residual,
                        residualStride, coefficients, coefficientStride, acIndex, dcIndex, size,
                        nonzeroCount);
}

// Chooses the type once, then uses it for both the forward switch and the inverse switch. With
// reconstruct set, the prediction is overwritten by the reconstructed block, so it cannot be
// reused afterwards to try another coding of the same block.
void ZelVp9EncCodeLumaResidual_(const uint8_t* source, int32_t sourceStride, uint8_t* prediction,
                                int32_t predictionStride, int16_t* residual, int32_t residualStride,
                                int16_t* coefficients, int32_t coefficientStride, int16_t* dequantised,
                                int32_t dequantisedStride, uint32_t size, int32_t acIndex, int32_t dcIndex,
                                uint8_t reconstruct, uint8_t intraMode, uint32_t* nonzeroCount)
{
    // The mode table has ten entries, so the test for modes of 10 and above also keeps the index
    // in range. Mode 4 at size 8 gives the ADST both ways, while mode 4 at size 32 gives the DCT.
    const ZelVp9EncTxType type =
        size == 32 || intraMode >= 10 ? kDctDct_ : static_cast<ZelVp9EncTxType>(kModeTxType_[intraMode]);
    *nonzeroCount = 0;
    // The count was set to 0 just above because the ADST paths return without writing it for a
    // size they do not support.
    switch (type)
    {
    case kAdstAdst_:
        ZelVp9EncDiffAdstQuant_(source, sourceStride, prediction, predictionStride, residual, residualStride,
                                coefficients, coefficientStride, acIndex, dcIndex, size, nonzeroCount);
        break;
    case kAdstDct_:
        ZelVp9EncDiffAdstDctQuant_(source, sourceStride, prediction, predictionStride, residual,
                                   residualStride, coefficients, coefficientStride, acIndex, dcIndex, size,
                                   nonzeroCount);
        break;
    case kDctAdst_:
        ZelVp9EncDiffDctAdstQuant_(source, sourceStride, prediction, predictionStride, residual,
                                   residualStride, coefficients, coefficientStride, acIndex, dcIndex, size,
                                   nonzeroCount);
        break;
    default:
        DiffDctQuant_(source, sourceStride, prediction, predictionStride, residual, residualStride,
                      coefficients, coefficientStride, acIndex, dcIndex, size, nonzeroCount);
        break;
    }
    // With no nonzero coefficient the decoded error is zero and the prediction already is the
    // reconstruction, so the inverse transform can be skipped.
    if (!reconstruct || *nonzeroCount == 0)
        return;
    // The inverse functions take the AC index before the DC index, unlike the quantiser kernels.
    // They add the decoded error to the prediction in place.
    switch (type)
    {
    case kAdstAdst_:
        ZelVp9InvTransformAddAdstAdst(coefficients, coefficientStride, prediction, predictionStride,
                                      dequantised, dequantisedStride, acIndex, dcIndex, size);
        break;
    case kAdstDct_:
        ZelVp9InvTransformAddAdstDct(coefficients, coefficientStride, prediction, predictionStride,
                                     dequantised, dequantisedStride, acIndex, dcIndex, size);
        break;
    case kDctAdst_:
        ZelVp9InvTransformAddDctAdst(coefficients, coefficientStride, prediction, predictionStride,
                                     dequantised, dequantisedStride, acIndex, dcIndex, size);
        break;
    default:
        ZelVp9InvTransformAddDctDct(coefficients, coefficientStride, prediction, predictionStride,
                                    dequantised, dequantisedStride, acIndex, dcIndex, size);
        break;
    }
}

// Works like the luma coder but with the DCT throughout, and may discard a nearly empty block. The
// decision comes before the reconstruction, so the encoder's picture shows the block as dropped,
// just as a decoder will see it. The two unnamed parameters are not read.
void ZelVp9EncCodeDctResidual_(const uint8_t* source, int32_t sourceStride, uint8_t* prediction,
                               int32_t predictionStride, int16_t* residual, int32_t residualStride,
                               int16_t* coefficients, int32_t coefficientStride, int16_t* dequantised,
                               int32_t dequantisedStride, uint32_t size, int32_t acIndex, int32_t dcIndex,
                               uint8_t reconstruct, uint32_t, uint32_t, uint32_t dropThreshold,
                               uint32_t* nonzeroCount)
{
    *nonzeroCount = 0;
    DiffDctQuant_(source, sourceStride, prediction, predictionStride, residual, residualStride, coefficients,
                  coefficientStride, acIndex, dcIndex, size, nonzeroCount);
    // This is the quantised DC level, as the quantiser wrote its result over the transform output.
    const int32_t dc = coefficients[0];
    // With a threshold of 2, a block of DC 1 and two nonzero coefficients is dropped, whereas one
    // of DC 2 and a single nonzero coefficient is kept. A threshold of 0 turns dropping off.
    if (dropThreshold != 0 && dc >= -1 && dc <= 1 && *nonzeroCount <= dropThreshold)
    {
        *nonzeroCount = 0;
        // The levels have to be cleared along with the count; otherwise the buffer would still
        // hold coefficients for a block reported as empty.
        ZelCoefBlockClear(coefficients, coefficientStride, size, size);
    }
    if (reconstruct && *nonzeroCount != 0)
        ZelVp9InvTransformAddDctDct(coefficients, coefficientStride, prediction, predictionStride,
                                    dequantised, dequantisedStride, acIndex, dcIndex, size);
}
