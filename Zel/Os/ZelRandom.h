#ifndef ZEL_OS_ZELRANDOM_H
#define ZEL_OS_ZELRANDOM_H

#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelRand48.h"

typedef struct ZelRandomGenerator ZelRandomGenerator;

typedef struct ZelRandomGeneratorOps
{
    /* Fills the buffer with random bytes; false when the source failed. */
    ZelBool (*generate)(ZelRandomGenerator* generator, void* buffer, size_t count);
} ZelRandomGeneratorOps;

struct ZelRandomGenerator
{
    const ZelRandomGeneratorOps* ops;
};

/* The fast non-cryptographic generator: a 48-bit engine seeded once from the system generator. */
typedef struct ZelRandomDefaultGenerator
{
    ZelRandomGenerator base; /* first: the record is a generator */
    ZelMutex lock;
    ZelRand48Source engine;
} ZelRandomDefaultGenerator;

ZelBool ZelRandomInitialize(void);
void ZelRandomUninitialize(void);
/* Cryptographic bytes; false when the module is not started or the bit generator failed. */
ZelBool ZelRandomGetBytes(void* buffer, size_t count);
ZelRandomGenerator* ZelRandomGetSystemGenerator(ZelRandomGenerator* generator);
ZelRandomGenerator* ZelRandomGetCurrentGenerator(void);
ZelRandomGenerator* ZelRandomGetDefaultGenerator(void);

/* Uniform in 0 .. n - 1; 0 without drawing when n is below 2. */
uint32_t ZelRandomGeneratorGetUintBelow(ZelRandomGenerator* generator, uint32_t n);
/* Uniform in (0, 1). */
double ZelRandomGeneratorGetDouble(ZelRandomGenerator* generator);
double ZelRandomGeneratorGetExponential(ZelRandomGenerator* generator, double mean);

#endif
