#ifndef ZEL_OS_ZELLOGCATEGORYENTRY_H
#define ZEL_OS_ZELLOGCATEGORYENTRY_H

#include "Zel/Os/ZelCStr.h"
#include "Zel/Os/ZelVector.h"

/* A registered category as the logger lists it: its name and number. Entries compare by name
   without case, so a listing reads the same whatever case the names were registered in. */
typedef struct ZelLogCategoryEntry
{
    const char* name;
    uint32_t number;
} ZelLogCategoryEntry;

template <>
struct ZelElementTraits<ZelLogCategoryEntry>
{
    static ZelLogCategoryEntry* ConstructCopy(ZelLogCategoryEntry* slot, const ZelLogCategoryEntry* value)
    {
        *slot = *value;
        return slot;
    }
    static ZelLogCategoryEntry* Assign(ZelLogCategoryEntry* element, const ZelLogCategoryEntry* value)
    {
        *element = *value;
        return element;
    }
    static void Destruct(ZelLogCategoryEntry*) {}
    static ZelBool Equal(const ZelLogCategoryEntry* a, const ZelLogCategoryEntry* b)
    {
        return ZelCStrCompareNoCase(a->name, b->name) == 0;
    }
    static ZelBool Less(const ZelLogCategoryEntry* a, const ZelLogCategoryEntry* b)
    {
        return ZelCStrCompareNoCase(a->name, b->name) < 0;
    }
    static constexpr bool bitwiseMovable = true;
};

/* Sorts by name without case; entries with names equal but for case keep no particular order. */
void ZelVector_ZelLogCategoryEntrySort(ZelVector<ZelLogCategoryEntry>* entries);

#endif
