#include "Zel/Os/ZelLogCategoryCache.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

int ZelLogCategoryCacheGet(ZelLogCategoryCache* cache)
{
    int number = cache->number.load(std::memory_order_relaxed);
    const char* name = number >= 0 ? ZelLogGetCategoryName(number) : NULL;
    if (name != NULL && strcmp(name, cache->name) == 0)
        return number;
    number = ZelLogRegisterCategory(cache->name, cache->description);
    cache->number.store(number, std::memory_order_relaxed);
    return number;
}
