/*
 * Holds the data layout and the calls for keeping a conference's routers in one table. Each router
 * is filed by routerId, by focusId if it has one, and in up to five heaps, one for each kind of
 * on-join indication. A router carries links back to its own index nodes and heap entries, so the
 * table and its routers describe the same filing from both sides and must change together. The
 * calls ending in WithResultList take a list for reporting changes, and the five update calls each
 * deal with a single kind.
 */
#ifndef SIGNALING_CS_ZELCSCONFDATAROUTERDATA_H
#define SIGNALING_CS_ZELCSCONFDATAROUTERDATA_H

#include "signaling/cs/ZelCsConfDataTable.h"

/* The routers of a conference with their five on-join indications, and per indication a max-heap
   on the local time it began, so that the most recent one is at the root. */

enum
{
    /* These numbers serve as the kind given to ZelCsConfDataRouterTableGetLatest and as positions
       in the arrays sized by ZEL_CS_CONF_DATA_ON_JOIN_KINDS, so they must stay gapless from 0 and
       below that size. */
    ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN = 0,
    ZEL_CS_CONF_DATA_AUDIO_BLOCK_ON_JOIN = 1,
    ZEL_CS_CONF_DATA_SHARE_BLOCK_ON_JOIN = 2,
    ZEL_CS_CONF_DATA_VIDEO_OFF_ON_JOIN = 3,
    ZEL_CS_CONF_DATA_AUDIO_OFF_ON_JOIN = 4
};

typedef struct ZelCsConfDataOnJoinState
{
    int32_t value;      /* 0 Active, 1 Cleared, 2 DC */
    int64_t age;        /* ns, never negative */
    int64_t receivedAt; /* monotonic ns, never negative */
    /* Received at 1000 with an age of 300, an indication began at 700. An age above receivedAt
       gives a negative start, which is valid; as neither operand is negative, the subtraction
       cannot overflow. */
    int64_t since;      /* receivedAt - age */
} ZelCsConfDataOnJoinState;

typedef struct ZelCsConfDataRouter ZelCsConfDataRouter;

/* Ties one router to one heap. The entry knows its slot, so it can be taken from the middle
   without a search, provided that index is rewritten whenever the entry moves. */
typedef struct ZelCsConfDataOnJoinEntry
{
    uint32_t index; /* its slot in the heap */
    /* A separate copy of the start time in the router's state: changing the state alone does not
       reorder the heap. */
    int64_t since;
    ZelCsConfDataRouter* router;
    ZelAllocator* allocator;
} ZelCsConfDataOnJoinEntry;

/* The links needed to unfile a router. Routers may share a focusId, so the node, not the key,
   tells which one to take out. */
typedef struct ZelCsConfDataRouterMembership
{
    void* table; /* NULL: in no table */
    ZelCsConfDataIndexNode* byRouterId;
    ZelCsConfDataIndexNode* byFocus;
    ZelCsConfDataOnJoinEntry* heapEntries[ZEL_CS_CONF_DATA_ON_JOIN_KINDS]; /* NULL while not in that heap */
} ZelCsConfDataRouterMembership;

struct ZelCsConfDataRouter
{
    ZelString routerId;
    ZelString focusId;
    ZelString originId;
    ZelCsConfDataOnJoinState states[ZEL_CS_CONF_DATA_ON_JOIN_KINDS];
    ZelAllocator* allocator;
    ZelCsConfDataRouterMembership membership;
};

/* The slots hold pointers, so entries keep their addresses when they trade places or the array
   grows, and the heapEntries of a router stay valid. Size counts the used slots and never exceeds
   capacity. */
typedef struct ZelCsConfDataOnJoinHeap
{
    ZelCsConfDataOnJoinEntry** entries;
    uint32_t size;
    uint32_t capacity;
} ZelCsConfDataOnJoinHeap;

typedef struct ZelCsConfDataRouterTable
{
    ZelCsConfDataIndex byRouterId;
    ZelCsConfDataIndex byFocus; /* routers with a focusId */
    ZelCsConfDataOnJoinHeap heaps[ZEL_CS_CONF_DATA_ON_JOIN_KINDS];
    ZelAllocator* allocator;
} ZelCsConfDataRouterTable;

ZelCsConfDataRouterTable* ZelCsConfDataRouterTableConstruct(ZelCsConfDataRouterTable* table, ZelAllocator* allocator);
void ZelCsConfDataRouterTableDestruct(ZelCsConfDataRouterTable* table);
void ZelCsConfDataRouterTableClearAll(ZelCsConfDataRouterTable* table);
ZelCsConfDataRouter* ZelCsConfDataRouterTableFind(ZelCsConfDataRouterTable* table, const ZelString* routerId);
/* The router whose indication of that kind began most recently, or NULL. */
ZelCsConfDataRouter* ZelCsConfDataRouterTableGetLatest(const ZelCsConfDataRouterTable* table, uint32_t kind);

ZelBool ZelCsConfDataRouterDataRecvdNotify(ZelCsConfDataRouterTable* table, const ZelCsConfDataMessage* message,
                                           const ZelString* focusId, const ZelString* originId,
                                           ZelCsConfDataMessage* resultMessage, ZelBool* updated);
/* Values and ages are passed by pointer, which lets an absent one differ from 0, itself a valid
   value (Active). */
ZelBool ZelCsConfDataRouterDataAddWithResultList(ZelCsConfDataRouterTable* table, const ZelString* routerId,
                                                 const ZelString* focusId, const ZelString* originId,
                                                 const int32_t* videoBlock, const int64_t* videoBlockAge,
                                                 const int32_t* audioBlock, const int64_t* audioBlockAge,
                                                 const int32_t* shareBlock, const int64_t* shareBlockAge,
                                                 const int32_t* videoOff, const int64_t* videoOffAge,
                                                 const int32_t* audioOff, const int64_t* audioOffAge,
                                                 ZelCsConfDataItemList* resultList);
/* Here focusId comes after the indications and there is no originId, unlike in the Add call. */
ZelBool ZelCsConfDataRouterDataChangeWithResultList(ZelCsConfDataRouterTable* table, const ZelString* routerId,
                                                    const int32_t* videoBlock, const int64_t* videoBlockAge,
                                                    const int32_t* audioBlock, const int64_t* audioBlockAge,
                                                    const int32_t* shareBlock, const int64_t* shareBlockAge,
                                                    const int32_t* videoOff, const int64_t* videoOffAge,
                                                    const int32_t* audioOff, const int64_t* audioOffAge,
                                                    const ZelString* focusId, ZelCsConfDataItemList* resultList);
/* Both ids have the same type, so the compiler does not notice when they are swapped. */
ZelBool ZelCsConfDataRouterDataRemoveWithResultList(ZelCsConfDataRouterTable* table, const ZelString* routerId,
                                                    const ZelString* focusId, ZelCsConfDataItemList* resultList);
ZelBool ZelCsConfDataRouterDataClearWithResultList(ZelCsConfDataRouterTable* table, const ZelString* focusId,
                                                   ZelCsConfDataItemList* resultList);

ZelBool ZelCsConfDataRouterTableUpdateVideoBlockOnJoin(ZelCsConfDataRouterTable* table, ZelCsConfDataRouter* router);
ZelBool ZelCsConfDataRouterTableUpdateAudioBlockOnJoin(ZelCsConfDataRouterTable* table, ZelCsConfDataRouter* router);
ZelBool ZelCsConfDataRouterTableUpdateShareBlockOnJoin(ZelCsConfDataRouterTable* table, ZelCsConfDataRouter* router);
ZelBool ZelCsConfDataRouterTableUpdateVideoOffOnJoin(ZelCsConfDataRouterTable* table, ZelCsConfDataRouter* router);
ZelBool ZelCsConfDataRouterTableUpdateAudioOffOnJoin(ZelCsConfDataRouterTable* table, ZelCsConfDataRouter* router);

#endif
