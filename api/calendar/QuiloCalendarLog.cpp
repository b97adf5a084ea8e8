#include "api/calendar/QuiloCalendarLog.h"

#include "Zel/Os/ZelLogCategoryCache.h"

static ZelLogCategoryCache gCategory_ = ZEL_LOG_CATEGORY_CACHE_INIT("QuiloCalendar", "Calendar client library");

int QuiloCalendarGetLogCategory(void)
{
    return ZelLogCategoryCacheGet(&gCategory_);
}
