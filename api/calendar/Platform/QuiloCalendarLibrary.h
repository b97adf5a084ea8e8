#ifndef API_CALENDAR_PLATFORM_QUILOCALENDARLIBRARY_H
#define API_CALENDAR_PLATFORM_QUILOCALENDARLIBRARY_H

#include "Zel/Os/ZelTypes.h"

#include <stddef.h>

/* Calendar service plug-ins are shared libraries, each load counted by the system loader. */
typedef void* QuiloCalendarLibraryModule;

/* Loads path with every symbol bound now and kept private; NULL with the loader's reason in error. */
QuiloCalendarLibraryModule QuiloCalendarLibraryOpen(const char* path, char* error, size_t errorSize);
/* One more count on a library that is loaded already; NULL when it is not. */
QuiloCalendarLibraryModule QuiloCalendarLibraryRetain(const char* path);
void* QuiloCalendarLibraryGetSymbol(QuiloCalendarLibraryModule module, const char* name);
/* Drops one count; the last unmaps the library. */
ZelBool QuiloCalendarLibraryClose(QuiloCalendarLibraryModule module, char* error, size_t errorSize);

#endif
