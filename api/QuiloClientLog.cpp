#include "api/QuiloClientLog.h"

#include "Zel/Os/ZelLogCategoryCache.h"

static ZelLogCategoryCache gCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("QuiloClient", "Application Client library");

int QuiloClientGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategory_);
}
