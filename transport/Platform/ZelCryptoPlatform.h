#ifndef TRANSPORT_PLATFORM_ZELCRYPTOPLATFORM_H
#define TRANSPORT_PLATFORM_ZELCRYPTOPLATFORM_H

#include "Zel/Os/ZelTypes.h"

/* Processor features the crypto kernels are chosen by. */
ZelBool ZelCryptoCpuHasSsse3(void);
ZelBool ZelCryptoCpuHasSse41(void);
ZelBool ZelCryptoCpuHasAesNi(void);
ZelBool ZelCryptoCpuHasShaNi(void);

/* Fills the buffer from the kernel's random source; false when it cannot. */
ZelBool ZelCryptoPlatformGetRandom(void* buffer, size_t bytes);
/* True when the kernel's random source answers at all. */
ZelBool ZelCryptoPlatformRandomAvailable(void);

/* Raw clock readings, mixed into generator seeds. */
int64_t ZelCryptoPlatformGetWallTime(void);
int64_t ZelCryptoPlatformGetCounter(void);

/* A wipe the compiler may not drop because the buffer is never read again. */
void ZelCryptoWipe(void* buffer, size_t bytes);

#endif
