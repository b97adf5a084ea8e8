#ifndef ZEL_CALENDAR_ZELVTIMEZONE_H
#define ZEL_CALENDAR_ZELVTIMEZONE_H

#include "Zel/Calendar/ZelCalendarEvent.h"
#include "Zel/Os/ZelList.h"

enum
{
    ZEL_VTIMEZONE_STANDARD = 0,
    ZEL_VTIMEZONE_DAYLIGHT = 1
};

/* One STANDARD or DAYLIGHT sub-component: its onsets and the offsets around them. */
typedef struct ZelVTimezoneObservance
{
    int32_t kind;
    ZelCalendarEvent onsets;
    ZelTime offsetTo;
    ZelTime offsetFrom;
    ZelString name;
    ZelSharedPtr zoneFrom;
} ZelVTimezoneObservance;

ZelVTimezoneObservance* ZelVTimezoneObservanceConstructCopy(ZelVTimezoneObservance* self,
                                                            const ZelVTimezoneObservance* other);
ZelVTimezoneObservance* ZelVTimezoneObservanceAssign(ZelVTimezoneObservance* self,
                                                     const ZelVTimezoneObservance* other);
void ZelVTimezoneObservanceDestruct(ZelVTimezoneObservance* self);

template <>
struct ZelElementTraits<ZelVTimezoneObservance>
    : ZelRecordElementTraits<ZelVTimezoneObservance, ZelVTimezoneObservanceConstructCopy,
                             ZelVTimezoneObservanceAssign, ZelVTimezoneObservanceDestruct>
{
    static ZelBool Less(const ZelVTimezoneObservance*, const ZelVTimezoneObservance*) { return ZEL_FALSE; }
    static ZelBool Equal(const ZelVTimezoneObservance*, const ZelVTimezoneObservance*) { return ZEL_FALSE; }
};

typedef struct ZelVTimezoneImpl
{
    ZelTimezone base;
    ZelList<ZelVTimezoneObservance> observances;
    ZelString tzid;
    ZelDateTime earliestOnset;
    uint8_t earliestOnsetSet;
    ZelTime offsetBeforeEarliestOnset;
} ZelVTimezoneImpl;

/* Module start entry of the VTIMEZONE zone kind. */
ZelBool ZelVTimezoneModuleInitialize(void);

/* Lookups refresh the onset search state: a zone answers one thread at a time. `stop` (optional)
   receives where parsing stopped: after the END:VTIMEZONE line, or the unterminated rest. */
ZelSharedPtr* ZelVTimezoneConstruct(ZelSharedPtr* zone, const char* text, const char** stop, ZelAllocator* allocator);
ZelBool ZelVTimezoneGetTzid(const ZelSharedPtr* zone, ZelString* string);
ZelBool ZelVTimezoneImplSetFromString(ZelVTimezoneImpl* self, const char* text, const char** stop);

/* Signed nanoseconds of a UTC-OFFSET value (+hhmm or +hhmmss), or ZEL_TIME_INFINITE. */
ZelTime ParseUtcOffset(const ZelString* value);

#endif
