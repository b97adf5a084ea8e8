#ifndef API_CALENDAR_QUILOCALENDARLOG_H
#define API_CALENDAR_QUILOCALENDARLOG_H

#include "Zel/Os/ZelLog.h"

/* The "QuiloCalendar" category of the manager, calendars, meetings and their plug-in layer. */
int QuiloCalendarGetLogCategory(void);

#define QUILO_CALENDAR_LOG(level, ...) ZEL_LOG((level), QuiloCalendarGetLogCategory(), __VA_ARGS__)

#endif
