#ifndef API_CALENDAR_QUILOMEETING_H
#define API_CALENDAR_QUILOMEETING_H

#include "api/include/quilo/QuiloCalendar.h"
#include "api/include/quilo/QuiloCalendarPlugin.h"

/* A meeting from one plug-in record, read during the call; NULL when memory runs out. */
QuiloMeeting* QuiloMeetingConstructFromPluginMeeting(QuiloMeeting* meeting, const QuiloCalendarClientPluginMeeting* record,
                                                     ZelAllocator* allocator);

#endif
