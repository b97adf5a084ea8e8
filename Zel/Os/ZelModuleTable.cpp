/*
 * Starts a table of modules in order and stops it in reverse, with a counter held by the caller so
 * that nested starts run the table once. A failed start and a normal stop share one backward loop,
 * which differs only in how many entries it is given.
 */
#include "Zel/Os/ZelModuleTable.h"

static void StopFirst_(const ZelModuleTableEntry* table, size_t started)
{
    while (started > 0)
    {
        --started;
        if (table[started].uninit)
            table[started].uninit();
    }
}

ZelBool ZelModuleTableRunInitializers_(const ZelModuleTableEntry* table, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (table[i].init && !table[i].init())
        {
            // i counts the entries before the failed one, so a failure at index 2 stops 1, then 0,
            // and never calls the failed entry's own uninit.
            StopFirst_(table, i);
            return ZEL_FALSE;
        }
    }
    return ZEL_TRUE;
}

void ZelModuleTableRunUninitializers_(const ZelModuleTableEntry* table, size_t count)
{
    StopFirst_(table, count);
}

ZelBool ZelModuleTableInitialize(const ZelModuleTableEntry* table, size_t count, int32_t* counter)
{
    if (*counter <= 0 && !ZelModuleTableRunInitializers_(table, count))
        return ZEL_FALSE;
    ++*counter;
    return ZEL_TRUE;
}

void ZelModuleTableUninitialize(const ZelModuleTableEntry* table, size_t count, int32_t* counter)
{
    // Compares the value before the decrement: going from 2 to 1 runs nothing, from 1 to 0 stops
    // the table.
    if ((*counter)-- == 1)
        ZelModuleTableRunUninitializers_(table, count);
}
