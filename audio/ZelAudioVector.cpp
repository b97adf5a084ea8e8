/*
 * Runs loops over float, 64-bit integer and byte-mask arrays owned by the caller, most of them
 * through one macro that visits n elements and then returns true. Nothing is allocated and no
 * state survives a call, so the caller must supply arrays that really hold n elements. The
 * reductions write a single value through a pointer, and the column minimum is built from repeated
 * in-place minimums.
 */
#include "audio/ZelAudioVector.h"

#include "audio/ZelAudioUtils.h"

#include <float.h>
#include <math.h>

/* Element-wise loops the compiler vectorises; aliasing of dst and src is allowed. */
#define EACH_(expr)                      \
    for (uint32_t i = 0; i < n; ++i)     \
        expr;                            \
    return ZEL_TRUE

ZelBool ZelAudioVectorAddScalar(const float* src, float x, float* dst, uint32_t n) { EACH_(dst[i] = src[i] + x); }
ZelBool ZelAudioVectorAddScalarInPlace(float x, float* a, uint32_t n) { EACH_(a[i] += x); }
ZelBool ZelAudioVectorAddScalarUint64InPlace(uint64_t x, uint64_t* a, uint32_t n) { EACH_(a[i] += x); }
ZelBool ZelAudioVectorUint64ToFloat(const uint64_t* a, float* dst, uint32_t n) { EACH_(dst[i] = (float)a[i]); }
ZelBool ZelAudioVectorDivideScalar(float x, const float* src, float* dst, uint32_t n) { EACH_(dst[i] = x / src[i]); }
ZelBool ZelAudioVectorDivideInPlace(const float* a, float* b, uint32_t n) { EACH_(b[i] = a[i] / b[i]); }
ZelBool ZelAudioVectorReciprocal(const float* src, float* dst, uint32_t n) { EACH_(dst[i] = 1.0f / src[i]); }
ZelBool ZelAudioVectorReciprocalInPlace(float* a, uint32_t n) { EACH_(a[i] = 1.0f / a[i]); }
ZelBool ZelAudioVectorScale(const float* src, float x, float* dst, uint32_t n) { EACH_(dst[i] = src[i] * x); }
ZelBool ZelAudioVectorSquare(const float* src, float* dst, uint32_t n) { EACH_(dst[i] = src[i] * src[i]); }
ZelBool ZelAudioVectorSquareInPlace(float* a, uint32_t n) { EACH_(a[i] = a[i] * a[i]); }
ZelBool ZelAudioVectorSubtract(const float* a, const float* b, float* dst, uint32_t n) { EACH_(dst[i] = a[i] - b[i]); }
ZelBool ZelAudioVectorSubtractFromScalar(float x, const float* src, float* dst, uint32_t n) { EACH_(dst[i] = x - src[i]); }
ZelBool ZelAudioVectorMinimum(const float* a, const float* b, float* dst, uint32_t n)
{
    EACH_(dst[i] = b[i] < a[i] ? b[i] : a[i]);
}
ZelBool ZelAudioVectorMinimumInPlace(const float* a, float* b, uint32_t n) { EACH_(b[i] = a[i] < b[i] ? a[i] : b[i]); }
ZelBool ZelAudioVectorGreater(const float* a, const float* b, uint8_t* mask, uint32_t n)
{
    EACH_(mask[i] = b[i] > a[i] ? 1 : 0);
}
ZelBool ZelAudioVectorSelect(const float* src, const uint8_t* mask, float* dst, uint32_t n)
{
    // An unselected element keeps what dst held before, so the caller must have filled dst.
    EACH_(dst[i] = mask[i] != 0 ? src[i] : dst[i]);
}
ZelBool ZelAudioVectorAndMask(const uint8_t* src, uint8_t* dst, uint32_t n) { EACH_(dst[i] &= src[i]); }

ZelBool ZelAudioVectorColumnMinimum(const float* rows, float* dst, uint32_t n, uint32_t total)
{
    // Tested first because total % n would divide by zero; zero columns are accepted only for zero
    // elements.
    if (n == 0)
        return total == 0 ? ZEL_TRUE : ZEL_FALSE;
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = FLT_MAX;
    if (total % n != 0)
        return ZEL_FALSE;
    // Rows {4, 1, 5} and {2, 3, 9} give {2, 1, 5}. Since n divides total, row lands exactly on
    // total and cannot step past it. With total 0 the loop is skipped and dst stays at FLT_MAX.
    for (uint32_t row = 0; row < total; row += n)
        ZelAudioVectorMinimumInPlace(rows + row, dst, n);
    return ZEL_TRUE;
}

/* (((s + a0²) + a1²) + a2²) + a3² per step of four, then the rest one by one. */
static float SumOfSquaresInOrder_(const float* a, uint32_t n)
{
    float s = 0.0f;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        s = (((s + a[i] * a[i]) + a[i + 1] * a[i + 1]) + a[i + 2] * a[i + 2]) + a[i + 3] * a[i + 3];
    for (; i < n; ++i)
        s += a[i] * a[i];
    return s;
}

ZelBool ZelAudioVectorMean(const float* a, float* result, uint32_t n)
{
    // An empty input succeeds without writing the result, so the caller must not read it then.
    if (n == 0)
        return ZEL_TRUE;
    float sum;
    ZelAudioUtilsSum(a, &sum, n);
    *result = sum / (float)n;
    return ZEL_TRUE;
}

ZelBool ZelAudioProcessingMaxAbs_(const float* a, float* result, uint32_t n)
{
    // Also guards the read of a[0]; the result stays unwritten for an empty input.
    if (n == 0)
        return ZEL_TRUE;
    float m = fabsf(a[0]);
    for (uint32_t i = 1; i < n; ++i)
        m = fabsf(a[i]) > m ? fabsf(a[i]) : m;
    *result = m;
    return ZEL_TRUE;
}

// Unlike the mean and the maximum, an empty input does write a result here, 0.
ZelBool ZelAudioProcessingSumOfSquares_(const float* a, float* result, uint32_t n)
{
    *result = SumOfSquaresInOrder_(a, n);
    return ZEL_TRUE;
}
