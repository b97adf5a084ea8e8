#ifndef SIGNALING_CS_ZELCSCONFDATATABLE_H
#define SIGNALING_CS_ZELCSCONFDATATABLE_H

#include "Zel/Os/ZelHashMap.h"
#include "signaling/cs/ZelCsConfDataMessage.h"

/* What the four conference-data tables share: string-keyed indexes of entry pointers and the
   procedure that applies one table of a received message. */

typedef ZelHashMap<ZelString, void*> ZelCsConfDataIndex;
typedef ZelHashMapNode<ZelString, void*> ZelCsConfDataIndexNode;

ZelCsConfDataIndex* ZelCsConfDataIndexConstruct(ZelCsConfDataIndex* index, ZelAllocator* allocator);
/* The new node, or NULL when the key is present (*holder then names its entry) or memory runs out. */
ZelCsConfDataIndexNode* ZelCsConfDataIndexInsert(ZelCsConfDataIndex* index, const ZelString* key, void* entry,
                                                 void** holder);
ZelCsConfDataIndexNode* ZelCsConfDataIndexInsertMulti(ZelCsConfDataIndex* index, const ZelString* key, void* entry);
void* ZelCsConfDataIndexFind(const ZelCsConfDataIndex* index, const ZelString* key);
/* Appends the entries filed under key; one that cannot be listed stays filed and is left out. */
void ZelCsConfDataIndexCollect(ZelCsConfDataIndex* index, const ZelString* key, ZelVector<void*>* taken);

/* A text field: a copy of the given text, or empty for none. */
ZelString* ZelCsConfDataTextConstruct(ZelString* text, const ZelString* value, ZelAllocator* allocator);
const char* ZelCsConfDataTextOrNull(const ZelString* text);
/* True when the optional id is absent or equals the stored one. */
ZelBool ZelCsConfDataIdMatches(const ZelString* given, const ZelString* stored);

/* One table's part of ZelCsConfDataRecvdNotify. */
typedef struct ZelCsConfDataNotifyOps
{
    const char* operation; /* "ConfDataCameraDataRecvdNotify" */
    const char* one;       /* "camera" */
    const char* many;      /* "cameras" */
    ZelBool (*getFull)(const ZelCsConfDataMessage*, ZelBool*);
    ZelBool (*getTable)(const ZelCsConfDataMessage*, const ZelCsConfDataItemList**);
    ZelBool (*addTable)(ZelCsConfDataMessage*, ZelBool, const ZelCsConfDataItemList*);
    void (*clearAll)(void* table);
    ZelBool (*clearFocus)(void* table, const ZelString* focusId, ZelCsConfDataItemList* resultList);
    /* The item's type, or -1 when it cannot be read; *applied says whether the operation succeeded. */
    int32_t (*applyItem)(void* table, const ZelCsConfDataItemList* items, uint32_t index, const ZelString* focusId,
                         const ZelString* originId, ZelCsConfDataItemList* resultList, ZelBool* applied);
} ZelCsConfDataNotifyOps;

/* file: the source file that the table's lines name. */
ZelBool ZelCsConfDataTableRecvdNotify(const ZelCsConfDataNotifyOps* ops, const char* file, void* table,
                                      const ZelCsConfDataMessage* message, const ZelString* focusId,
                                      const ZelString* originId, ZelCsConfDataMessage* resultMessage,
                                      ZelBool* updated);

/* Add with replacement, for tables that report an Add after filing it. */
typedef struct ZelCsConfDataAddOps
{
    const char* operation; /* "ZelCsConfDataRouterDataAddWithResultList" */
    const char* noun;      /* "Router" */
    const char* lower;     /* "router" */
    const char* replacing; /* the "Error replacing" line, with the operation, noun and key */
    ZelBool (*insert)(void* table, void* entry, void** holder);
    ZelBool (*remove)(void* table, void* entry);
    void (*destroy)(void* entry);
    ZelBool (*appendAdd)(ZelCsConfDataItemList* resultList, const void* entry, const void* context);
} ZelCsConfDataAddOps;

/* Files the new entry, replacing the one that holds its key, and reports it; on failure the new
   entry is destroyed and the old one restored, or destroyed and logged as lost. */
ZelBool ZelCsConfDataTableAdd(const ZelCsConfDataAddOps* ops, const char* file, void* table, void* entry,
                              const char* key, ZelCsConfDataItemList* resultList, const void* context);

#define ZEL_CS_CONF_DATA_LOG_(level, ...) ZEL_LOG((level), ZelCsConfDataGetLogCategory(), __VA_ARGS__)

#endif
