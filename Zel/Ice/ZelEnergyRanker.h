#ifndef ZEL_ICE_ZELENERGYRANKER_H
#define ZEL_ICE_ZELENERGYRANKER_H

#include "Zel/Os/ZelList.h"
#include "Zel/Os/ZelMutex.h"
#include "Zel/Os/ZelString.h"

/* The loudest active audio streams, ranked 1 (loudest) to maxRanks.
   Locking: a candidate's lock, then its ranker's. The fields the ranking walk reads of other
   candidates (energy, active, lastUpdate, logName, rank, node) change only under the ranker's lock,
   so the walk never takes another candidate's lock: that candidate's own update may hold it while it
   waits for the ranker's, and the two updates would deadlock. Names of 64 bytes or more are cut in
   the timeout lines that print the copy. */

#define ZEL_ENERGY_RANKER_LOG_NAME 64

typedef struct ZelEnergyRankerCandidate ZelEnergyRankerCandidate;

typedef struct ZelEnergyRanker
{
    ZelMutex lock;
    ZelAllocator* allocator;
    ZelList<ZelEnergyRankerCandidate*> ranked; /* head: last place; tail: rank 1 */
    uint32_t maxRanks;
} ZelEnergyRanker;

struct ZelEnergyRankerCandidate
{
    ZelAllocator* allocator;
    ZelEnergyRanker* ranker;
    int32_t rank; /* -1: unranked */
    int8_t energy; /* dBFS, -127..0 */
    uint8_t active;
    ZelTime lastUpdate;
    ZelListNode<ZelEnergyRankerCandidate*>* node;
    ZelString name;
    char logName[ZEL_ENERGY_RANKER_LOG_NAME]; /* the name as other candidates' updates print it */
    ZelMutex lock;
    uint8_t vadVaries;
    uint8_t firstUpdate;
    uint8_t firstVad;
};

ZelEnergyRanker* ZelEnergyRankerConstruct(ZelEnergyRanker* ranker, ZelAllocator* allocator);
ZelEnergyRanker* ZelEnergyRankerConstructCopy(ZelEnergyRanker* ranker, const ZelEnergyRanker* source);
void ZelEnergyRankerDestruct(ZelEnergyRanker* ranker);
void ZelEnergyRankerSetMaxRanks(ZelEnergyRanker* ranker, uint32_t maxRanks);
uint32_t ZelEnergyRankerGetMaxRanks(ZelEnergyRanker* ranker);
/* The caller holds the candidate's lock. */
void ZelEnergyRankerUpdateCandidate(ZelEnergyRanker* ranker, ZelEnergyRankerCandidate* candidate);
ZelBool ZelEnergyRankerRemoveCandidate(ZelEnergyRanker* ranker, ZelEnergyRankerCandidate* candidate);

ZelEnergyRankerCandidate* ZelEnergyRankerCandidateConstruct(ZelEnergyRankerCandidate* candidate,
                                                            ZelEnergyRanker* ranker, ZelAllocator* allocator);
/* Same ranker, unranked, with the source's name and readings. */
ZelEnergyRankerCandidate* ZelEnergyRankerCandidateConstructCopy(ZelEnergyRankerCandidate* candidate,
                                                                const ZelEnergyRankerCandidate* source);
ZelEnergyRankerCandidate* ZelEnergyRankerCandidateAssign(ZelEnergyRankerCandidate* candidate,
                                                         const ZelEnergyRankerCandidate* source);
void ZelEnergyRankerCandidateDestruct(ZelEnergyRankerCandidate* candidate);
ZelBool ZelEnergyRankerCandidateSetName(ZelEnergyRankerCandidate* candidate, const char* text);
ZelBool ZelEnergyRankerCandidateGetName(ZelEnergyRankerCandidate* candidate, ZelString* out);
void ZelEnergyRankerCandidateSetRanker(ZelEnergyRankerCandidate* candidate, ZelEnergyRanker* ranker);
void ZelEnergyRankerCandidateDetach(ZelEnergyRankerCandidate* candidate);
int32_t ZelEnergyRankerCandidateGetRank(ZelEnergyRankerCandidate* candidate);
/* energy in dBFS; voiceActivity 0 or 1. */
ZelBool ZelEnergyRankerCandidateUpdate(ZelEnergyRankerCandidate* candidate, int32_t energy, uint8_t voiceActivity,
                                       ZelBool* rankChanged);
/* The same at a given monotonic time (ns). */
ZelBool ZelEnergyRankerCandidateUpdateAt(ZelEnergyRankerCandidate* candidate, int32_t energy, uint8_t voiceActivity,
                                         ZelTime now, ZelBool* rankChanged);

#endif
