#include "api/calendar/Platform/QuiloCalendarLibrary.h"

#include <dlfcn.h>
#include <stdio.h>

static void QuiloCalendarLibraryError_(char* error, size_t errorSize)
{
    if (!error || errorSize == 0)
        return;
    const char* text = dlerror();
    snprintf(error, errorSize, "%s", text ? text : "unknown error");
}

QuiloCalendarLibraryModule QuiloCalendarLibraryOpen(const char* path, char* error, size_t errorSize)
{
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        QuiloCalendarLibraryError_(error, errorSize);
    return module;
}

QuiloCalendarLibraryModule QuiloCalendarLibraryRetain(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

void* QuiloCalendarLibraryGetSymbol(QuiloCalendarLibraryModule module, const char* name)
{
    return dlsym(module, name);
}

ZelBool QuiloCalendarLibraryClose(QuiloCalendarLibraryModule module, char* error, size_t errorSize)
{
    if (dlclose(module) == 0)
        return ZEL_TRUE;
    QuiloCalendarLibraryError_(error, errorSize);
    return ZEL_FALSE;
}
