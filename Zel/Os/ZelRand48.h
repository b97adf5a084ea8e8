/*
 * Declares a small generator state and a source that pairs it with a table of operations, so that
 * a caller can fill a buffer through the table.
 */
#ifndef ZEL_OS_ZELRAND48_H
#define ZEL_OS_ZELRAND48_H

#include "Zel/Os/ZelTypes.h"

/* The 48-bit linear congruential state of the drand48 family; not for secrets. */
typedef struct ZelRand48
{
    /* Bits 0 to 31 of the state; the other field holds bits 32 to 47. */
    uint32_t low;
    uint32_t high; /* low 16 bits used */
} ZelRand48;

typedef struct ZelRand48Source ZelRand48Source;

typedef struct ZelRand48SourceOps
{
    void (*fill)(ZelRand48Source* source, void* buffer, size_t count);
} ZelRand48SourceOps;

struct ZelRand48Source
{
    /* Set by ZelRand48SourceConstruct, which must run before a call through the table. */
    const ZelRand48SourceOps* ops;
    ZelRand48 state;
};

ZelRand48* ZelRand48Construct(ZelRand48* state, uint32_t seedLow, uint16_t seedHigh);
ZelRand48* ZelRand48ConstructCopy(ZelRand48* state, const ZelRand48* source);
ZelRand48* ZelRand48Assign(ZelRand48* state, const ZelRand48* source);
void ZelRand48Destruct(ZelRand48* state);
uint32_t ZelRand48Next(ZelRand48* state);

ZelRand48Source* ZelRand48SourceConstruct(ZelRand48Source* source, uint32_t seedLow, uint16_t seedHigh);
void ZelRand48SourceDestruct(ZelRand48Source* source);
const ZelRand48SourceOps** ZelRand48SourceGetBase(ZelRand48Source* source);
void ZelRand48SourceFill(ZelRand48Source* source, void* buffer, size_t count);

#endif
