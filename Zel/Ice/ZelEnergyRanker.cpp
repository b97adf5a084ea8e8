/*
 * Keeps a short list of the loudest active audio candidates, last place at the head, so a walk
 * from there meets the lowest places first. A reading enters through a candidate's update, which
 * clamps the energy, decides whether the candidate is active and then walks the list under both
 * locks. The walk moves only the updated candidate up and pushes those it passes down, so silence
 * or age costs a place only when another candidate's update comes by. Candidate and list node
 * point at each other, so a candidate has to leave its old list before its ranker pointer changes
 * or its memory goes.
 */
#include "Zel/Ice/ZelEnergyRanker.h"

#include "Zel/Ice/ZelMediaConnectionLog.h"
#include "Zel/Os/ZelLog.h"
#include "Zel/Os/ZelTime.h"

#include <string.h>

// Half a second in nanoseconds. A listed candidate whose last update is further behind than this
// can be passed whatever its energy.
#define STALE_ 500000000LL
// The fallback test while the voice flag has not yet varied. The comparison is strict: -96 is
// inactive, -95 active.
#define ACTIVE_ENERGY_ (-96)

typedef ZelListNode<ZelEnergyRankerCandidate*> Node_;

static int Category_(void)
{
    return ZelMediaConnectionGetLogCategory(ZEL_MEDIACONNECTION_LOG_EnergyRanker);
}

ZelEnergyRanker* ZelEnergyRankerConstruct(ZelEnergyRanker* ranker, ZelAllocator* allocator)
{
    if (ZelMutexConstruct(&ranker->lock) == NULL)
    {
        ZEL_LOG(1, Category_(), "Energy ranker %p: lock construction failed", (void*)ranker);
        return NULL;
    }
    ranker->allocator = allocator;
    ZelListConstructDefault(&ranker->ranked, allocator);
    ranker->maxRanks = 3;
    return ranker;
}

// Copies the limit but not the list: a candidate has a single node pointer, so it cannot stand in
// two rankers at once.
ZelEnergyRanker* ZelEnergyRankerConstructCopy(ZelEnergyRanker* ranker, const ZelEnergyRanker* source)
{
    if (ZelEnergyRankerConstruct(ranker, source->allocator) == NULL)
        return NULL;
    ranker->maxRanks = source->maxRanks;
    return ranker;
}

void ZelEnergyRankerDestruct(ZelEnergyRanker* ranker)
{
    ZelMutexLock(&ranker->lock);
    // Listed candidates lose their ranker pointer before the nodes go, so their own later
    // destruction does not reach back into this ranker.
    for (Node_* n = ZelListBegin(&ranker->ranked); n != ZelListEnd(&ranker->ranked); n = n->next)
        ZelEnergyRankerCandidateDetach(n->element);
    ZelListClear(&ranker->ranked);
    ZelMutexUnlock(&ranker->lock);
    ZelMutexDestruct(&ranker->lock);
}

// The list is not trimmed here. A lowered limit takes effect as later walks push candidates down.
void ZelEnergyRankerSetMaxRanks(ZelEnergyRanker* ranker, uint32_t maxRanks)
{
    ZelMutexLock(&ranker->lock);
    ranker->maxRanks = maxRanks;
    ZelMutexUnlock(&ranker->lock);
}

uint32_t ZelEnergyRankerGetMaxRanks(ZelEnergyRanker* ranker)
{
    ZelMutexLock(&ranker->lock);
    uint32_t maxRanks = ranker->maxRanks;
    ZelMutexUnlock(&ranker->lock);
    return maxRanks;
}

/* Under the ranker's lock: reads other candidates only through the fields that lock guards. */
static void Rerank_(ZelEnergyRanker* ranker, ZelEnergyRankerCandidate* c)
{
    // The first place has nobody above it to pass, so a leader that falls from -20 to -60 stays
    // first until another active candidate's update overtakes it. An inactive candidate likewise
    // keeps the place it has but cannot gain one.
    if (c->rank == 1 || !c->active)
        return;
    ZelList<ZelEnergyRankerCandidate*>* list = &ranker->ranked;
    // A listed candidate starts at its neighbour one place better; a newcomer starts at last
    // place. With three ranks and C -50, B -40, A -20 from the head, a newcomer at -30 drops C off
    // the list, moves B to 3, stops at A and takes rank 2.
    Node_* node = c->node != NULL ? c->node->next : ZelListBegin(list);
    while (node != ZelListEnd(list))
    {
        ZelEnergyRankerCandidate* s = node->element;
        if (s == c)
        {
            node = node->next;
            continue;
        }
        // Age is measured against c's own update time, not the clock, so the outcome depends only
        // on the times the updates carried.
        ZelBool stale = c->lastUpdate - s->lastUpdate > STALE_;
        if (stale)
            ZEL_LOG(4, Category_(), "Timeout for candidate %s in ranker %p and rank %d", s->logName, (void*)ranker,
                    s->rank);
        // Only a fresh, active and strictly louder candidate stops the walk; on equal energy the
        // one being updated goes ahead.
        if (!stale && s->active && s->energy > c->energy)
        {
            // A candidate that is still listed has passed nobody and stays put. A newcomer goes
            // directly before s, towards the head, provided the limit leaves room for the rank
            // below s.
            if (c->node == NULL && (int64_t)s->rank + 1 <= (int64_t)ranker->maxRanks)
            {
                c->node = ZelListInsert(list, node, &c);
                if (c->node == NULL)
                    ZEL_LOG(1, Category_(), "Energy ranker %p: no memory to rank candidate %s", (void*)ranker,
                            c->logName);
                else
                    c->rank = s->rank + 1;
            }
            return;
        }
        if (c->node != NULL)
        {
            /* Leaving its place, the candidate meets s again as a newcomer and pushes it down. */
            ZelListErase(list, c->node);
            c->node = NULL;
            c->rank = -1;
            continue;
        }
        // Taken before the erase below, after which node can no longer be followed.
        Node_* next = node->next;
        // Both sides are widened so that the signed rank and the unsigned limit compare by value.
        if ((int64_t)s->rank + 1 <= (int64_t)ranker->maxRanks)
            s->rank += 1;
        else
        {
            ZelListErase(list, node);
            s->node = NULL;
            s->rank = -1;
        }
        node = next;
    }
    // Still listed here means nobody stood beyond c, so its place is unchanged.
    if (c->node != NULL)
        return;
    // The walk ran off the tail: everyone met was passed and pushed down, which leaves rank 1
    // free.
    c->node = ZelListInsert(list, ZelListEnd(list), &c);
    if (c->node == NULL)
    {
        ZEL_LOG(1, Category_(), "Energy ranker %p: no memory to rank candidate %s", (void*)ranker, c->logName);
        c->rank = -1;
        return;
    }
    c->rank = 1;
}

void ZelEnergyRankerUpdateCandidate(ZelEnergyRanker* ranker, ZelEnergyRankerCandidate* candidate)
{
    ZelMutexLock(&ranker->lock);
    Rerank_(ranker, candidate);
    ZelMutexUnlock(&ranker->lock);
}

static void LogRemoval_(ZelEnergyRanker* ranker, const ZelEnergyRankerCandidate* c)
{
    ZEL_LOG(4, Category_(), "Removing candidate %s in ranker %p with energy %d and rank %d", c->logName,
            (void*)ranker, (int)c->energy, c->rank);
}

/* Ranker lock held. */
static void RemoveLocked_(ZelEnergyRanker* ranker, ZelEnergyRankerCandidate* c)
{
    if (c->node == NULL)
        return;
    ZelList<ZelEnergyRankerCandidate*>* list = &ranker->ranked;
    // Those between the head and c each move up one place; those beyond c keep theirs. Removing B
    // from C 3, B 2, A 1 starts at 2, gives C rank 2 and stops at B's node.
    int32_t rank = ZelListBegin(list)->element->rank - 1;
    for (Node_* n = ZelListBegin(list); n != c->node; n = n->next)
        n->element->rank = rank--;
    ZelListErase(list, c->node);
    c->node = NULL;
}

ZelBool ZelEnergyRankerRemoveCandidate(ZelEnergyRanker* ranker, ZelEnergyRankerCandidate* candidate)
{
    LogRemoval_(ranker, candidate);
    ZelMutexLock(&ranker->lock);
    RemoveLocked_(ranker, candidate);
    ZelMutexUnlock(&ranker->lock);
    return ZEL_TRUE;
}

// Cuts to 63 bytes and a terminator, so a 70-byte name loses its last 7 bytes in the copy while
// the full name stays intact.
static void CopyLogName_(ZelEnergyRankerCandidate* c)
{
    const char* text = ZelStringCStr(&c->name);
    size_t length = strlen(text);
    if (length >= sizeof(c->logName))
        length = sizeof(c->logName) - 1;
    memcpy(c->logName, text, length);
    c->logName[length] = '\0';
}

/* Candidate lock held. */
static void Unrank_(ZelEnergyRankerCandidate* c)
{
    if (c->ranker == NULL)
        return;
    // Whether c is listed may change during another candidate's walk, so node is tested only once
    // this lock is held.
    ZelMutexLock(&c->ranker->lock);
    /* Only a listed candidate is removed, and so told of. */
    if (c->node != NULL)
    {
        LogRemoval_(c->ranker, c);
        RemoveLocked_(c->ranker, c);
    }
    // RemoveLocked_ clears the node but not the rank, so the rank is reset here.
    c->rank = -1;
    ZelMutexUnlock(&c->ranker->lock);
}

ZelEnergyRankerCandidate* ZelEnergyRankerCandidateConstruct(ZelEnergyRankerCandidate* c, ZelEnergyRanker* ranker,
                                                            ZelAllocator* allocator)
{
    // Expects raw storage: on a live candidate this would wipe the mutex, the name and the link to
    // its list node.
    memset(static_cast<void*>(c), 0, sizeof(*c));
    if (ZelMutexConstruct(&c->lock) == NULL)
    {
        ZEL_LOG(1, Category_(), "Energy ranker candidate %p: lock construction failed", (void*)c);
        return NULL;
    }
    ZelStringConstructDefault(&c->name, allocator);
    c->allocator = allocator;
    c->ranker = ranker;
    c->rank = -1;
    // The lowest value the update's clamp allows.
    c->energy = -127;
    c->lastUpdate = ZelTimeGetCurrentMonotonicTime();
    c->firstUpdate = 1;
    return c;
}

// The part of a candidate that a copy takes over. Rank and node are absent because they belong to
// one place in one list.
typedef struct Readings_
{
    int8_t energy;
    uint8_t active;
    ZelTime lastUpdate;
    uint8_t vadVaries;
    uint8_t firstUpdate;
    uint8_t firstVad;
} Readings_;

static void ApplyReadings_(ZelEnergyRankerCandidate* c, const Readings_* r)
{
    c->energy = r->energy;
    c->active = r->active;
    c->lastUpdate = r->lastUpdate;
    c->vadVaries = r->vadVaries;
    c->firstUpdate = r->firstUpdate;
    c->firstVad = r->firstVad;
}

/* Reads the source under its own lock only, so two candidates are never locked together. */
static ZelBool ReadSource_(const ZelEnergyRankerCandidate* source, Readings_* r, ZelEnergyRanker** ranker,
                           ZelString* name, ZelAllocator* allocator)
{
    ZelEnergyRankerCandidate* s = const_cast<ZelEnergyRankerCandidate*>(source);
    ZelMutexLock(&s->lock);
    *r = Readings_{s->energy, s->active, s->lastUpdate, s->vadVaries, s->firstUpdate, s->firstVad};
    *ranker = s->ranker;
    ZelBool ok = ZelStringConstructCStr(name, ZelStringCStr(&s->name), allocator) != NULL;
    ZelMutexUnlock(&s->lock);
    // On failure no name was constructed, so the callers return without destroying it.
    if (!ok)
        ZEL_LOG(1, Category_(), "Energy ranker candidate %p: no memory for the name", (void*)source);
    return ok;
}

ZelEnergyRankerCandidate* ZelEnergyRankerCandidateConstructCopy(ZelEnergyRankerCandidate* c,
                                                                const ZelEnergyRankerCandidate* source)
{
    Readings_ r;
    ZelEnergyRanker* ranker;
    ZelString name;
    if (!ReadSource_(source, &r, &ranker, &name, source->allocator))
        return NULL;
    if (ZelEnergyRankerCandidateConstruct(c, ranker, source->allocator) == NULL)
    {
        ZelStringDestruct(&name);
        return NULL;
    }
    // The swap hands over the name already read, leaving nothing that can fail; the empty string
    // swapped out is destroyed next.
    ZelStringSwap(&c->name, &name);
    ZelStringDestruct(&name);
    ApplyReadings_(c, &r);
    CopyLogName_(c);
    return c;
}

ZelEnergyRankerCandidate* ZelEnergyRankerCandidateAssign(ZelEnergyRankerCandidate* c,
                                                         const ZelEnergyRankerCandidate* source)
{
    // Without this, assigning a candidate to itself would cost it its rank.
    if (c == source)
        return c;
    Readings_ r;
    ZelEnergyRanker* ranker;
    ZelString name;
    // Read before c is touched, so a failure leaves c with its old name, ranker and rank. The name
    // uses c's allocator because it ends up in c.
    if (!ReadSource_(source, &r, &ranker, &name, c->allocator))
        return NULL;
    ZelMutexLock(&c->lock);
    // Has to come before the ranker pointer is replaced, since it locks and edits the list of the
    // old ranker.
    Unrank_(c);
    c->ranker = ranker;
    c->rank = -1;
    ZelStringSwap(&c->name, &name);
    ApplyReadings_(c, &r);
    CopyLogName_(c);
    ZelMutexUnlock(&c->lock);
    ZelStringDestruct(&name);
    return c;
}

void ZelEnergyRankerCandidateDestruct(ZelEnergyRankerCandidate* c)
{
    // Once unranked, c is in no list, so no other candidate's walk can reach it while it is torn
    // down.
    ZelMutexLock(&c->lock);
    Unrank_(c);
    ZelMutexUnlock(&c->lock);
    ZelStringDestruct(&c->name);
    ZelMutexDestruct(&c->lock);
}

ZelBool ZelEnergyRankerCandidateSetName(ZelEnergyRankerCandidate* c, const char* text)
{
    ZelMutexLock(&c->lock);
    ZelBool ok = ZelStringAssignCStr(&c->name, text != NULL ? text : "") != NULL;
    // The full name needs only the candidate's lock, but walks started by other candidates print
    // logName, so that copy is written under the ranker's lock too.
    if (c->ranker != NULL)
        ZelMutexLock(&c->ranker->lock);
    CopyLogName_(c);
    if (c->ranker != NULL)
        ZelMutexUnlock(&c->ranker->lock);
    ZelMutexUnlock(&c->lock);
    if (!ok)
        ZEL_LOG(1, Category_(), "Energy ranker candidate %p: no memory for the name", (void*)c);
    return ok;
}

ZelBool ZelEnergyRankerCandidateGetName(ZelEnergyRankerCandidate* c, ZelString* out)
{
    ZelMutexLock(&c->lock);
    ZelBool ok = ZelStringAssign(out, &c->name) != NULL;
    ZelMutexUnlock(&c->lock);
    return ok;
}

void ZelEnergyRankerCandidateSetRanker(ZelEnergyRankerCandidate* c, ZelEnergyRanker* ranker)
{
    ZelMutexLock(&c->lock);
    Unrank_(c);
    c->ranker = ranker;
    c->rank = -1;
    ZelMutexUnlock(&c->lock);
}

// Takes no lock and leaves the node alone: the ranker's destructor calls it while holding its own
// lock and clears the list afterwards.
void ZelEnergyRankerCandidateDetach(ZelEnergyRankerCandidate* c)
{
    c->ranker = NULL;
    c->node = NULL;
    c->rank = -1;
}

int32_t ZelEnergyRankerCandidateGetRank(ZelEnergyRankerCandidate* c)
{
    ZelMutexLock(&c->lock);
    // The candidate's lock keeps this pointer steady against SetRanker; the ranker's lock is
    // needed as well because other candidates' updates change this rank.
    ZelEnergyRanker* ranker = c->ranker;
    if (ranker != NULL)
        ZelMutexLock(&ranker->lock);
    int32_t rank = c->rank;
    if (ranker != NULL)
        ZelMutexUnlock(&ranker->lock);
    ZelMutexUnlock(&c->lock);
    return rank;
}

ZelBool ZelEnergyRankerCandidateUpdateAt(ZelEnergyRankerCandidate* c, int32_t energy, uint8_t voiceActivity,
                                         ZelTime now, ZelBool* rankChanged)
{
    *rankChanged = ZEL_FALSE;
    // Clamped before the narrowing to int8_t, which could not hold a value such as -200; that
    // becomes -127, and 5 becomes 0.
    energy = energy > 0 ? 0 : (energy < -127 ? -127 : energy);
    ZelMutexLock(&c->lock);
    // The first flag is only remembered. Once a later one differs, vadVaries stays set and the
    // flag alone decides activity; a source that reports the same flag each time is judged by
    // energy instead.
    if (c->firstUpdate)
    {
        c->firstUpdate = 0;
        c->firstVad = voiceActivity;
    }
    else if (voiceActivity != c->firstVad)
        c->vadVaries = 1;
    uint8_t active = c->vadVaries ? (voiceActivity ? 1 : 0) : (energy > ACTIVE_ENERGY_ ? 1 : 0);
    ZelEnergyRanker* ranker = c->ranker;
    if (ranker == NULL)
    {
        c->energy = (int8_t)energy;
        c->active = active;
        c->lastUpdate = now;
        ZelMutexUnlock(&c->lock);
        return ZEL_TRUE;
    }
    // The readings are stored only under this lock, because a walk started by another candidate
    // may be comparing them.
    ZelMutexLock(&ranker->lock);
    c->energy = (int8_t)energy;
    c->active = active;
    c->lastUpdate = now;
    CopyLogName_(c);
    int32_t oldRank = c->rank;
    Rerank_(ranker, c);
    int32_t rank = c->rank;
    ZelMutexUnlock(&ranker->lock);
    // Reports a change of c's own rank only. Candidates pushed down by this walk see theirs
    // through GetRank.
    if (rank != oldRank)
        *rankChanged = ZEL_TRUE;
    if (rank == -1)
        ZEL_LOG(4, Category_(), "Updating candidate %s in ranker %p to unranked with energy %d(dBFS) ",
                ZelStringCStr(&c->name), (void*)ranker, (int)energy);
    else
        ZEL_LOG(4, Category_(), "Updating candidate %s in ranker %p to rank %u with energy %d(dBFS) ",
                ZelStringCStr(&c->name), (void*)ranker, (unsigned)rank, (int)energy);
    ZelMutexUnlock(&c->lock);
    return ZEL_TRUE;
}

ZelBool ZelEnergyRankerCandidateUpdate(ZelEnergyRankerCandidate* c, int32_t energy, uint8_t voiceActivity,
                                       ZelBool* rankChanged)
{
    return ZelEnergyRankerCandidateUpdateAt(c, energy, voiceActivity, ZelTimeGetCurrentMonotonicTime(), rankChanged);
}
