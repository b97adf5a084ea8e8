#ifndef ZEL_OS_ZELLOGCATEGORYCACHE_H
#define ZEL_OS_ZELLOGCATEGORYCACHE_H

#include "Zel/Os/ZelTypes.h"

#include <atomic>

/* A log category number for code that logs before or without its module's start, and across
   restarts of the log (which renumber the categories): the number is checked against the name on
   each use and registered again when it no longer matches. */
typedef struct ZelLogCategoryCache
{
    std::atomic<int> number;
    const char* name;
    const char* description;
} ZelLogCategoryCache;

#define ZEL_LOG_CATEGORY_CACHE_INIT(name, description) {{-1}, (name), (description)}

/* -1 while the log cannot register it; logging with -1 is dropped. */
int ZelLogCategoryCacheGet(ZelLogCategoryCache* cache);

#endif
