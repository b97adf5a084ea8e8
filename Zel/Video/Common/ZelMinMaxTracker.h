#ifndef ZEL_VIDEO_COMMON_ZELMINMAXTRACKER_H
#define ZEL_VIDEO_COMMON_ZELMINMAXTRACKER_H

#include "Zel/Os/ZelAllocator.h"

/* Largest and smallest of a stream of samples over the current and the previous time window,
   with single outliers damped. Not locked: the owner guards it. Owns nothing, so there is no
   destruct. */
typedef struct ZelMinMaxTracker
{
    ZelAllocator* allocator;
    int64_t window;
    int64_t windowStart; /* INT64_MAX before the first sample */
    int64_t currentMax;
    int64_t previousMax;
    int64_t currentMin;
    int64_t previousMin;
    int64_t average; /* INT64_MAX while unset */
    int64_t outlierCount;
    int64_t outlierAverage; /* INT64_MAX while unset */
} ZelMinMaxTracker;

ZelMinMaxTracker* ZelMinMaxTrackerConstruct(ZelMinMaxTracker* tracker, int64_t window, ZelAllocator* allocator);
ZelMinMaxTracker* ZelMinMaxTrackerConstructCopy(ZelMinMaxTracker* tracker, const ZelMinMaxTracker* other);
ZelMinMaxTracker* ZelMinMaxTrackerAssign(ZelMinMaxTracker* tracker, const ZelMinMaxTracker* other);
/* Folds one (time, value) sample in; always true. */
ZelBool ZelMinMaxTrackerUpdate(ZelMinMaxTracker* tracker, int64_t time, int64_t value);

#endif
