#include "Zel/Os/ZelLogCategoryCache.h"

#include "Zel/Os/ZelLog.h"

#include <string.h>

int ZelLogCategoryCacheGet(ZelLogCategoryCache* cache)
{
    int number = cache->number.load(std::memory_order_relaxed);
    const char* name = number >= 0 ? ZelLogGetCategoryName(number) : NULL;
    /* The log keeps the text it was registered with: most often this very pointer, so the
       comparison of the text is rarely needed, also on the hot paths that ask on every event. */
    if (name != NULL && (name == cache->name || strcmp(name, cache->name) == 0))
        return number;
    number = ZelLogRegisterCategory(cache->name, cache->description);
    cache->number.store(number, std::memory_order_relaxed);
    return number;
}
