#ifndef API_CALENDAR_QUILOCALENDARMANAGER_H
#define API_CALENDAR_QUILOCALENDARMANAGER_H

#include "api/include/quilo/QuiloCalendar.h"

/* The plug-in library every default service loads, from the working directory. */
#define QUILO_CALENDAR_PLUGIN_LIBRARY "QuiloCalendarPluginWrapper.so"

/* The name of a QUILO_CALENDARMANAGERDEFAULTSERVICES_ value; "" for any other. */
const char* QuiloCalendarManagerGetDefaultServiceName(uint32_t service);
/* Adds a service whose plug-in is library; a name already there keeps its first record. */
ZelBool QuiloCalendarManagerRegisterCalendarService(QuiloCalendarManager* manager, const char* name, const char* library);
/* Loads every registered service's plug-in; false at the first that fails. */
ZelBool QuiloCalendarManagerLoadSvcLibrary(QuiloCalendarManager* manager);
/* The status of a registered service; Init for an unknown name. */
QuiloCalendarServiceStatus QuiloCalendarManagerGetServiceStatus(QuiloCalendarManager* manager, const char* name);

#endif
