#include "audio/ZelAudioRFFT.h"

#include "Zel/Os/ZelLog.h"
#include "audio/ZelAudio.h"

#include <initializer_list>
#include <math.h>
#include <string.h>

#define LOG_(level, ...) ZEL_LOG(level, gZelAudioRfftLogCategory, __VA_ARGS__)

/* Work space of the largest transform, kept on the stack. */
#define WORK_FLOATS_ 8384

static ZelAudioComplexArray* ZelAudioComplexArrayAllocateObjects(ZelAudioComplexArray* array, uint32_t n,
                                                                 ZelAllocator* allocator)
{
    array->allocator = allocator;
    array->n = n;
    array->n2 = 2 * n;
    array->data = static_cast<float*>(ZelAllocatorAllocate(allocator, (size_t)array->n2 * sizeof(float)));
    if (array->data == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't allocate complex array data.");
        return NULL;
    }
    memset(array->data, 0, (size_t)array->n2 * sizeof(float));
    return array;
}

ZelAudioComplexArray* ZelAudioComplexArrayConstruct(ZelAudioComplexArray* array, uint32_t n, ZelAllocator* allocator)
{
    if (ZelAudioComplexArrayAllocateObjects(array, n, allocator) == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't allocate complex array objects.");
        return NULL;
    }
    return array;
}

void ZelAudioComplexArrayDestruct(ZelAudioComplexArray* array)
{
    if (array->data != NULL)
        ZelAllocatorDeallocate(array->allocator, array->data, (size_t)array->n2 * sizeof(float));
    array->data = NULL;
}

ZelBool ZelAudioComplexArrayInsertComplexInput(ZelAudioComplexArray* array, const float* values, uint32_t n)
{
    if (n != array->n)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "complex array input length doesn't match.");
        return ZEL_FALSE;
    }
    memcpy(array->data, values, (size_t)array->n2 * sizeof(float));
    return ZEL_TRUE;
}

static void ZelAudioRFFTFreeObjects_(ZelAudioRFFT* rfft)
{
    ZelAllocator* a = rfft->allocator;
    size_t stages = rfft->numberOfStages;
    for (ZelAudioComplexArray* set : {rfft->forwardTwiddles, rfft->inverseTwiddles})
    {
        if (set == NULL)
            continue;
        for (size_t s = 0; s < stages; ++s)
            ZelAudioComplexArrayDestruct(&set[s]);
        ZelAllocatorDeallocate(a, set, stages * sizeof(ZelAudioComplexArray));
    }
    if (rfft->bitReversal != NULL)
        ZelAllocatorDeallocate(a, rfft->bitReversal, (size_t)rfft->length * sizeof(uint32_t));
    if (rfft->inverseIndex != NULL)
        ZelAllocatorDeallocate(a, rfft->inverseIndex, (size_t)rfft->length * sizeof(uint32_t));
    rfft->forwardTwiddles = rfft->inverseTwiddles = NULL;
    rfft->bitReversal = rfft->inverseIndex = NULL;
}

static ZelBool ZelAudioRFFTAllocateObjects(ZelAudioRFFT* rfft)
{
    ZelAllocator* a = rfft->allocator;
    size_t stages = rfft->numberOfStages;
    rfft->bitReversal = static_cast<uint32_t*>(ZelAllocatorAllocate(a, (size_t)rfft->length * sizeof(uint32_t)));
    rfft->inverseIndex = static_cast<uint32_t*>(ZelAllocatorAllocate(a, (size_t)rfft->length * sizeof(uint32_t)));
    if (stages != 0)
    {
        rfft->forwardTwiddles =
            static_cast<ZelAudioComplexArray*>(ZelAllocatorAllocate(a, stages * sizeof(ZelAudioComplexArray)));
        rfft->inverseTwiddles =
            static_cast<ZelAudioComplexArray*>(ZelAllocatorAllocate(a, stages * sizeof(ZelAudioComplexArray)));
    }
    for (ZelAudioComplexArray* set : {rfft->forwardTwiddles, rfft->inverseTwiddles})
        for (size_t s = 0; set != NULL && s < stages; ++s)
            set[s].data = NULL;
    if (rfft->bitReversal == NULL || rfft->inverseIndex == NULL ||
        (stages != 0 && (rfft->forwardTwiddles == NULL || rfft->inverseTwiddles == NULL)))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem with allocate objects function inside fft object.\n");
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

/* Per stage b = 2, 4, ..., N the b/2 factors e^(-+2 pi i j / b). */
static ZelBool ZelAudioRFFTConstructWknArray(ZelAudioRFFT* rfft, ZelAudioComplexArray* set, float sign)
{
    uint32_t half = rfft->length / 2;
    float* scratch = static_cast<float*>(ZelAllocatorAllocate(rfft->allocator, (size_t)half * 2 * sizeof(float)));
    if (scratch == NULL)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "problem with allocating inside construct wkn array");
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    uint32_t built = 0;
    for (uint32_t b = 2; b <= rfft->length && ok; b *= 2, ++built)
    {
        for (uint32_t j = 0; j < b / 2; ++j)
        {
            double angle = 2.0 * M_PI * (double)j / (double)b;
            scratch[2 * j] = (float)cos(angle);
            scratch[2 * j + 1] = (float)(sign * sin(angle));
        }
        if (ZelAudioComplexArrayConstruct(&set[built], b / 2, rfft->allocator) == NULL)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "problem with building wkn array");
            ok = ZEL_FALSE;
        }
        else if (!ZelAudioComplexArrayInsertComplexInput(&set[built], scratch, b / 2))
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "problem with filling up wkn array");
            ++built;
            ok = ZEL_FALSE;
        }
    }
    if (ok && built != rfft->numberOfStages)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "something went wrong with creating wkn's the numbers don't add up.");
        ok = ZEL_FALSE;
    }
    ZelAllocatorDeallocate(rfft->allocator, scratch, (size_t)half * 2 * sizeof(float));
    return ok;
}

static void ZelAudioRFFTConstructBitReversal_(ZelAudioRFFT* rfft)
{
    /* The inner complex transform has N/2 points. */
    uint32_t m = rfft->length / 2 ? rfft->length / 2 : 1;
    uint32_t* r = rfft->bitReversal;
    r[0] = 0;
    for (uint32_t a = 1; a < m; a *= 2)
    {
        for (uint32_t i = 0; i < a; ++i)
        {
            r[i] = 2 * r[i];
            r[i + a] = r[i] + 1;
        }
    }
    for (uint32_t i = 0; i < m; ++i)
        rfft->inverseIndex[i] = (i & 1) ? 2 * rfft->length - 2 * r[i] : 2 * r[i];
}

static ZelBool ZelAudioRFFTConstructObjects(ZelAudioRFFT* rfft)
{
    if (!ZelAudioRFFTConstructWknArray(rfft, rfft->forwardTwiddles, -1.0f) ||
        !ZelAudioRFFTConstructWknArray(rfft, rfft->inverseTwiddles, 1.0f))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct wkn array.");
        return ZEL_FALSE;
    }
    ZelAudioRFFTConstructBitReversal_(rfft);
    return ZEL_TRUE;
}

ZelAudioRFFT* ZelAudioRFFTConstruct(ZelAudioRFFT* rfft, uint32_t length, ZelAllocator* allocator)
{
    memset(rfft, 0, sizeof(*rfft));
    if (length == 0 || (length & (length - 1)) != 0)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input length should be a power of 2");
        return NULL;
    }
    if (length > ZEL_AUDIO_RFFT_MAX_LENGTH)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input length should be less than or equal to %u", ZEL_AUDIO_RFFT_MAX_LENGTH);
        return NULL;
    }
    rfft->length = length;
    rfft->allocator = allocator;
    rfft->inverseLength = 1.0f / (float)length;
    rfft->scaleForward = ZEL_FALSE;
    for (uint32_t n = length; n > 1; n /= 2)
        ++rfft->numberOfStages;
    if (!ZelAudioRFFTAllocateObjects(rfft))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't allocate fft objects");
        ZelAudioRFFTFreeObjects_(rfft);
        memset(rfft, 0, sizeof(*rfft));
        return NULL;
    }
    if (!ZelAudioRFFTConstructObjects(rfft))
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "can't construct fft objects.");
        ZelAudioRFFTFreeObjects_(rfft);
        memset(rfft, 0, sizeof(*rfft));
        return NULL;
    }
    return rfft;
}

void ZelAudioRFFTDestruct(ZelAudioRFFT* rfft)
{
    LOG_(ZEL_LOGLEVEL_INFO, "%llu forward, %llu inverse transforms.\n", (unsigned long long)rfft->forwardCount,
         (unsigned long long)rfft->inverseCount);
    ZelAudioRFFTFreeObjects_(rfft);
}

void ZelAudioRFFTSetScaleForward(ZelAudioRFFT* rfft, ZelBool scaleForward)
{
    rfft->scaleForward = scaleForward;
}

/* In-place complex transform of m points already in bit-reversed order; the stage of size b uses
   twiddles[log2 b - 1]. The stages of 2 and 4 run as one radix-4 pass: their factors are 1 and
   -i (forward) or +i (inverse), so they need no multiplication. */
static ZelBool ComplexTransform_(float* z, uint32_t m, const ZelAudioComplexArray* twiddles, float direction)
{
    if (m == 2)
    {
        float ar = z[0], ai = z[1];
        z[0] = ar + z[2];
        z[1] = ai + z[3];
        z[2] = ar - z[2];
        z[3] = ai - z[3];
        return ZEL_TRUE;
    }
    for (uint32_t i = 0; i + 3 < m; i += 4)
    {
        float* q = z + 2 * i;
        float s0r = q[0] + q[2], s0i = q[1] + q[3], d0r = q[0] - q[2], d0i = q[1] - q[3];
        float s1r = q[4] + q[6], s1i = q[5] + q[7], d1r = q[4] - q[6], d1i = q[5] - q[7];
        /* d1 times -i (forward) or +i (inverse) */
        float tr = -direction * d1i, ti = direction * d1r;
        q[0] = s0r + s1r;
        q[1] = s0i + s1i;
        q[4] = s0r - s1r;
        q[5] = s0i - s1i;
        q[2] = d0r + tr;
        q[3] = d0i + ti;
        q[6] = d0r - tr;
        q[7] = d0i - ti;
    }
    uint32_t stage = 2;
    for (uint32_t b = 8; b <= m; b *= 2, ++stage)
    {
        uint32_t h = b / 2;
        if (twiddles[stage].n != h)
        {
            LOG_(ZEL_LOGLEVEL_ERROR, "problem with wkn length");
            return ZEL_FALSE;
        }
        const float* w = twiddles[stage].data;
        for (uint32_t start = 0; start < m; start += b)
        {
            float* lo = z + 2 * start;
            float* hi = lo + 2 * h;
            for (uint32_t j = 0; j < h; ++j)
            {
                float wr = w[2 * j], wi = w[2 * j + 1];
                float tr = hi[2 * j] * wr - hi[2 * j + 1] * wi;
                float ti = hi[2 * j] * wi + hi[2 * j + 1] * wr;
                hi[2 * j] = lo[2 * j] - tr;
                hi[2 * j + 1] = lo[2 * j + 1] - ti;
                lo[2 * j] += tr;
                lo[2 * j + 1] += ti;
            }
        }
    }
    return ZEL_TRUE;
}

/* Checks the length and counts the call; false when there is nothing more to do (a refused
   length, or the one-point transform, done here). */
static ZelBool Start_(ZelAudioRFFT* rfft, const float* input, uint32_t length, float* output, float scale,
                      uint64_t* count)
{
    if (length != rfft->length)
    {
        LOG_(ZEL_LOGLEVEL_ERROR, "input length and fft length don't match.");
        return ZEL_FALSE;
    }
    ++*count;
    if (length == 1)
    {
        output[0] = input[0] * scale;
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioRFFTForwardTransform(ZelAudioRFFT* rfft, const float* input, uint32_t length, float* output)
{
    if (!Start_(rfft, input, length, output, rfft->scaleForward ? rfft->inverseLength : 1.0f, &rfft->forwardCount))
        return length == 1 && rfft->length == 1;
    uint32_t n = rfft->length;
    float scale = rfft->scaleForward ? rfft->inverseLength : 1.0f;
    /* Even samples as real parts, odd ones as imaginary parts of an N/2-point transform. */
    uint32_t m = n / 2;
    float z[WORK_FLOATS_];
    for (uint32_t i = 0; i < m; ++i)
    {
        uint32_t r = rfft->bitReversal[i];
        z[2 * i] = input[2 * r];
        z[2 * i + 1] = input[2 * r + 1];
    }
    if (!ComplexTransform_(z, m, rfft->forwardTwiddles, -1.0f))
        return ZEL_FALSE;
    const float* w = rfft->forwardTwiddles[rfft->numberOfStages - 1].data; /* e^(-2 pi i k / N) */
    output[0] = (z[0] + z[1]) * scale;
    output[n - 1] = (z[0] - z[1]) * scale;
    for (uint32_t k = 1; k < m; ++k)
    {
        float ar = z[2 * k], ai = z[2 * k + 1];
        float br = z[2 * (m - k)], bi = -z[2 * (m - k) + 1]; /* conjugate of Z(m - k) */
        float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        /* (Z - conj) / 2i */
        float or_ = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        float wr = w[2 * k], wi = w[2 * k + 1];
        output[2 * k - 1] = (er + or_ * wr - oi * wi) * scale;
        output[2 * k] = (ei + or_ * wi + oi * wr) * scale;
    }
    return ZEL_TRUE;
}

ZelBool ZelAudioRFFTInverseTransform(ZelAudioRFFT* rfft, const float* input, uint32_t length, float* output)
{
    if (!Start_(rfft, input, length, output, rfft->scaleForward ? 1.0f : rfft->inverseLength, &rfft->inverseCount))
        return length == 1 && rfft->length == 1;
    uint32_t n = rfft->length;
    float scale = rfft->scaleForward ? 1.0f : rfft->inverseLength;
    uint32_t m = n / 2;
    const float* w = rfft->inverseTwiddles[rfft->numberOfStages - 1].data; /* e^(+2 pi i k / N) */
    float spectrum[WORK_FLOATS_];
    /* Z(k) = E(k) + i O(k), with E and O the spectra of the even and odd samples, times 2. */
    for (uint32_t k = 0; k < m; ++k)
    {
        float xr, xi, yr, yi; /* X(k) and conj X(m - k) */
        if (k == 0)
        {
            xr = input[0], xi = 0.0f;
            yr = input[n - 1], yi = 0.0f;
        }
        else
        {
            xr = input[2 * k - 1], xi = input[2 * k];
            yr = input[2 * (m - k) - 1], yi = -input[2 * (m - k)];
        }
        float er = xr + yr, ei = xi + yi;
        float dr = xr - yr, di = xi - yi;
        float wr = w[2 * k], wi = w[2 * k + 1];
        float or_ = dr * wr - di * wi, oi = dr * wi + di * wr;
        spectrum[2 * k] = er - oi;
        spectrum[2 * k + 1] = ei + or_;
    }
    float z[WORK_FLOATS_];
    for (uint32_t i = 0; i < m; ++i)
    {
        uint32_t r = rfft->bitReversal[i];
        z[2 * i] = spectrum[2 * r];
        z[2 * i + 1] = spectrum[2 * r + 1];
    }
    if (!ComplexTransform_(z, m, rfft->inverseTwiddles, 1.0f))
        return ZEL_FALSE;
    for (uint32_t i = 0; i < m; ++i)
    {
        output[2 * i] = z[2 * i] * scale;
        output[2 * i + 1] = z[2 * i + 1] * scale;
    }
    return ZEL_TRUE;
}
