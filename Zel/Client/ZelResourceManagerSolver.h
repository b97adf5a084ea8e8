#ifndef ZEL_CLIENT_ZELRESOURCEMANAGERSOLVER_H
#define ZEL_CLIENT_ZELRESOURCEMANAGERSOLVER_H

#include "Zel/Client/ZelResourceManager.h"

/* Subproblems a solve is asked for, as bits of a ZelBitVector. */
enum
{
    ZEL_RM_SUBPROBLEM_Encode = 0,       /* video source configurations */
    ZEL_RM_SUBPROBLEM_Decode = 1,       /* sink configurations and the decode pixel rate */
    ZEL_RM_SUBPROBLEM_NumVideoSinks = 4 /* the number of sinks to decode */
};

/* Turns the CPU score, the distribution and the bit-rate limits into budgets and the budgets into
   the update. The store is the caller's private copy, or the live one under the manager lock. True
   when every requested subproblem succeeded. */
ZelBool ZelResourceManagerProcessConstraints(ZelResourceManager* manager, ZelResourceManagerConstraints* store,
                                             const ZelBitVector* request, ZelResourceUpdate* update);
/* What each video source would get from the CPU score alone; the result of the selection. */
ZelBool ZelResourceManagerProcessConstraintsIdeal(const ZelResourceManagerConstraints* store,
                                                  const ZelResourceManagerConfig* config,
                                                  ZelVector<ZelVideoSourceConfiguration>* out,
                                                  uint64_t* encodePixelRate);
/* The CPU (cpu set) or bit-rate budget of encoding or decoding. */
uint64_t ZelResourceManagerGetPixelRateLimit_(ZelResourceManager* manager, ZelBool encode, ZelBool cpu);
/* The smoothed number of sinks for a decode pixel rate; false without a maximum. */
ZelBool ZelResourceManagerProcessNumVideoSinks(ZelResourceManager* manager, const ZelResourceManagerConstraints* store,
                                               const ZelResourceManagerConfig* config, uint64_t decodePixelRate,
                                               uint32_t* count);
/* Distributes the store's decode pixel rate over its sinks; true with nothing to do without sinks. */
ZelBool ZelResourceManagerProcessVideoSinkConstraints_(ZelResourceManager* manager,
                                                      const ZelResourceManagerConstraints* store,
                                                      const ZelResourceManagerConfig* config,
                                                      ZelVector<ZelVideoSinkConfiguration>* out);

#endif
