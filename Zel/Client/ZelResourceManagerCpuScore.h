#ifndef ZEL_CLIENT_ZELRESOURCEMANAGERCPUSCORE_H
#define ZEL_CLIENT_ZELRESOURCEMANAGERCPUSCORE_H

#include "Zel/Os/ZelTypes.h"

typedef struct ZelProcessor ZelProcessor;

/* How much video work the processor can do; never 0. */
uint32_t ZelResourceManagerGetCpuScore(const ZelProcessor* processor);
/* The same for a given Windows version word (major in the lowest byte, minor in the next). */
uint32_t ZelResourceManagerComputeCpuScore(const ZelProcessor* processor, uint32_t windowsVersion);

#endif
