#ifndef API_CALENDAR_QUILOCALENDAR_H
#define API_CALENDAR_QUILOCALENDAR_H

#include "api/include/quilo/QuiloCalendar.h"
#include "api/include/quilo/QuiloCalendarPlugin.h"

/* A calendar of serviceId named calendarName; manager may be NULL. It keeps a weak reference to
   feedback. NULL when memory runs out. */
QuiloCalendar* QuiloCalendarConstruct(QuiloCalendar* calendar, QuiloCalendarFeedback* feedback,
                                      QuiloCalendarManager* manager, const char* serviceId, const char* calendarName,
                                      ZelAllocator* allocator);
/* Creates the service-side client and hands it the calendar's callbacks; operations must outlive it. */
ZelBool QuiloCalendarSetServiceInterface(QuiloCalendar* calendar, const QuiloCalendarClientPluginInterface* operations);

/* Start and stop the date-time layer for the calendar objects. Calendars come and go on any thread,
   and the layer's start and stop must not run on two threads at once. */
ZelBool QuiloCalendarValuesStart(void);
void QuiloCalendarValuesStop(void);

#endif
