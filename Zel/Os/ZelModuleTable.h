#ifndef ZEL_OS_ZELMODULETABLE_H
#define ZEL_OS_ZELMODULETABLE_H

#include "Zel/Os/ZelTypes.h"

typedef ZelBool (*ZelModuleInitializeFunc)(void);
typedef void (*ZelModuleUninitializeFunc)(void);

/* A NULL init counts as success; a NULL uninit is skipped. */
typedef struct ZelModuleTableEntry
{
    ZelModuleInitializeFunc init;
    ZelModuleUninitializeFunc uninit;
} ZelModuleTableEntry;

/* The first start runs the table in order and, when an entry fails, stops the ones already
 * started, last first, and leaves the counter as it was. Later starts only count. Starts and
 * stops happen on one thread at a time. */
ZelBool ZelModuleTableInitialize(const ZelModuleTableEntry* table, size_t count, int32_t* counter);
/* The stop that takes the counter from 1 runs the uninit functions last first. */
void ZelModuleTableUninitialize(const ZelModuleTableEntry* table, size_t count, int32_t* counter);

ZelBool ZelModuleTableRunInitializers_(const ZelModuleTableEntry* table, size_t count);
void ZelModuleTableRunUninitializers_(const ZelModuleTableEntry* table, size_t count);

#endif
