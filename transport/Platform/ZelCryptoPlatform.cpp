/*
 * Answers processor-feature queries from one cached CPUID probe, and wraps the kernel's random
 * source, two clocks and memory wiping. The four feature queries share a function-local static
 * that is filled on first use and only read afterwards. The availability check draws a small
 * sample through the same fill loop that real requests use, then wipes it.
 */
#include "transport/Platform/ZelCryptoPlatform.h"

#include <cpuid.h>
#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

namespace {

struct CpuFeatures_
{
    unsigned ecx1 = 0;
    unsigned ebx7 = 0;

    CpuFeatures_()
    {
        unsigned eax, ebx, edx;
        if (__get_cpuid(1, &eax, &ebx, &ecx1, &edx) == 0)
            ecx1 = 0;
        unsigned ecx7;
        if (__get_cpuid_count(7, 0, &eax, &ebx7, &ecx7, &edx) == 0)
            ebx7 = 0;
    }
};

const CpuFeatures_& CpuFeaturesGet_()
{
    // C++ runs this initialization once, even when several threads race to the first call.
    static const CpuFeatures_ features;
    return features;
}

} // namespace

ZelBool ZelCryptoCpuHasSsse3(void)
{
    return (CpuFeaturesGet_().ecx1 & bit_SSSE3) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCryptoCpuHasSse41(void)
{
    return (CpuFeaturesGet_().ecx1 & bit_SSE4_1) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCryptoCpuHasAesNi(void)
{
    return (CpuFeaturesGet_().ecx1 & bit_AES) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCryptoCpuHasShaNi(void)
{
    return (CpuFeaturesGet_().ebx7 & bit_SHA) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelCryptoPlatformGetRandom(void* buffer, size_t bytes)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // getrandom may deliver less than asked, so a 300-byte request answered with 256 goes round
    // again for 44. On failure the buffer may be partly filled.
    while (bytes > 0)
    {
        ssize_t got = getrandom(out, bytes, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return ZEL_FALSE;
        }
        out += got;
        bytes -= static_cast<size_t>(got);
    }
    return ZEL_TRUE;
}

ZelBool ZelCryptoPlatformRandomAvailable(void)
{
    uint8_t probe[16];
    ZelBool ok = ZelCryptoPlatformGetRandom(probe, sizeof(probe));
    ZelCryptoWipe(probe, sizeof(probe));
    return ok;
}

int64_t ZelCryptoPlatformGetWallTime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ZelCryptoPlatformGetCounter(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void ZelCryptoWipe(void* buffer, size_t bytes)
{
    explicit_bzero(buffer, bytes);
}
